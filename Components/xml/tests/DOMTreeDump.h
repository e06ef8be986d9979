// A tree as lines of text: everything a load decides about each node, one
// line per node in document order. Two loads that must agree compare these.
#pragma once

#include <string>
#include <vector>

#include "uKvXMLDOM.h"

namespace KvDOMTest {

using namespace Korvane;

inline std::string Describe(TKvDOMAttribute* ADecl) {
  if (!ADecl) return "-";
  return StringToUtf8(ADecl->QualifiedName()) + "=" + StringToUtf8(ADecl->StoredValue());
}

// Everything a load decides about a node, one line per node in document order.
inline void Dump(TKvDOMNode* ANode, int ADepth, std::vector<std::string>& AOut) {
  std::string s = std::to_string(ADepth) + " " + StringToUtf8(ANode->ClassName()) + " " +
                  std::to_string(ANode->NodeType()) + " [" + StringToUtf8(ANode->Prefix()) + "|" +
                  StringToUtf8(ANode->LocalName()) + "] {" + StringToUtf8(ANode->NamespaceURI()) + "}";
  switch (ANode->NodeType()) {
    case ntElement: {
      auto* e = static_cast<TKvDOMElement*>(ANode);
      s += " space=" + std::to_string(e->PreserveSpace()) + " ns=" + Describe(e->Namespace()) +
           " attrs=" + std::to_string(e->AttributeCount()) + " scope:";
      for (TKvDOMNode* n : *e->Namespaces()) s += " " + Describe(static_cast<TKvDOMAttribute*>(n));
      break;
    }
    case ntAttribute: {
      auto* a = static_cast<TKvDOMAttribute*>(ANode);
      s += " value=" + StringToUtf8(a->StoredValue()) + " binding=" + Describe(a->Namespace()) +
           " decl=" + std::to_string(a->IsNamespace());
      break;
    }
    case ntText:
    case ntCDATA:
    case ntComment:
      s += " value=" + StringToUtf8(static_cast<TKvDOMCharacterData*>(ANode)->StoredValue());
      break;
    case ntProcessingInstruction:
      s += " data=" + StringToUtf8(static_cast<TKvDOMProcessingInstruction*>(ANode)->Data());
      break;
    case ntDocument: {
      auto* d = static_cast<TKvDOMDocument*>(ANode);
      s += " enc=" + StringToUtf8(d->Encoding()) + " cp=" + std::to_string(d->CodePage()) +
           " xsi=" + std::to_string(d->UseSchemaInstance()) + " state=" + std::to_string(d->LoadState()) +
           " root=" + (d->RootNode() ? StringToUtf8(d->RootNode()->QualifiedName()) : std::string("-"));
      break;
    }
    default:
      break;
  }
  AOut.push_back(s);
  for (TKvDOMNode* c : ANode->Children()) Dump(c, ADepth + 1, AOut);
}

}  // namespace KvDOMTest
