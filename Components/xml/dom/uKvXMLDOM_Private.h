// Shared by the DOM units; not for applications.
#pragma once

#include "uKvLoadAccess_Private.h"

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
inline TKvDOMElement* AsElement(TKvDOMNode* ANode) {
  return ANode && ANode->NodeType() == ntElement ? static_cast<TKvDOMElement*>(ANode) : nullptr;
}

}  // namespace Korvane
