// Shared by the DOM units; not for applications.
#pragma once

#include "uKvLoadAccess_Private.h"

#include <initializer_list>

namespace Korvane {

// How many children the sibling steps of this thread have compared to find
// where a node stands among its parent's children. Tests read it to tell a
// walk that costs a step per node from one that searches.
uint64_t KvDOMSiblingProbes();

// Whether A and B have the same qualified name under ACollation, as its
// SameText of the two names made would tell; neither name is made where
// the collation decides unit by unit.
bool KvSameQualifiedNames(TKvXPathCollationClass ACollation, const TKvDOMNode* A, const TKvDOMNode* B);

// ANode as the element it is, as dynamic_cast would find it (only elements
// are of type ntElement), without the cast's walk of the class tree.
// The pieces written whole into a UTF-8 save's own buffer, in one check of
// the room left, when every one is ASCII; else false and nothing written
// (the caller then writes them one by one, with the same bytes).
bool KvDOMTryWriteASCII(TStream* AStream, Word ACodePage, std::initializer_list<StringView> AParts);

inline TKvDOMElement* AsElement(TKvDOMNode* ANode) {
  return ANode && ANode->NodeType() == ntElement ? static_cast<TKvDOMElement*>(ANode) : nullptr;
}

}  // namespace Korvane
