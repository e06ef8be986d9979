// The interface companions of the DOM objects: which object answers which
// interface, and the forwarding of each operation to the node or list.
#include "uKvXMLDOMIntf.h"
#include "uKvXMLDOMBuilder_Private.h"
#include "uKvXMLDOMParser.h"
#include "uKvXMLDOM_Private.h"

namespace Korvane {

// Ties each DOM object to a companion that exposes it through interfaces, and forwards interface
// calls to the node or list behind it. A class names its supported interfaces and creates its
// companion; the companion's QueryInterface tries its own interfaces, then its parent's. Calls
// unwrap interface arguments with KvDOMNodeOf and wrap results with KvDOMIntf, or with
// KvDOMHandedOut for created lists. List companions change the tree through the list's owner,
// except for free lists, whose nodes they keep referenced in FHeld. The last part builds the nodes
// of a load in the load's pages, or by ordinary allocation when there are none.
KV_CLASS_REFERENCE_DEFINITION(TKvDOMNodeImpl, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMElementImpl, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMAttributeImpl, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMCharacterDataImpl, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMTextImpl, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMCDATAImpl, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMCommentImpl, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMProcessingInstructionImpl, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMDocumentImpl, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMNodeListImpl, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMElementListImpl, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMAttrListImpl, u"uKvXMLDOM")

namespace {

// Compares by value, one identifier after another, so the order of a list has no effect on the
// answer and a repeated entry does no harm.
bool SupportsIID(const TGUID& AIID, std::initializer_list<TGUID> AIIDs) {
  for (const TGUID& g : AIIDs)
    if (AIID == g) return true;
  return false;
}


}  // namespace

// Goes from any interface back to the DOM object behind it. Null gives null; an interface of some
// other object raises EInvalidCast, so a null result can only mean that null was passed in.
TKvDOMObject* KvDOMObjectOf(IInterface* AIntf) {
  if (!AIntf) return nullptr;
  // The holder keeps a reference during the cast. The raw pointer returned carries none, so the
  // caller's own interface has to keep the object alive while the pointer is used.
  TIntf<IKvObject> LObject = KvQueryIntf<IKvObject>(AIntf);
  // Two failures end in the same null here: the object does not answer IKvObject, or its
  // implementor is not a TKvDOMObject. Both raise the same exception.
  auto* r = LObject ? dynamic_cast<TKvDOMObject*>(LObject->Implementor()) : nullptr;
  if (!r) throw EInvalidCast(u"Invalid class typecast");
  return r;
}

// ---------------------------------------------------------------------------
// What each object answers, and its companion.

#define KV_DOM_IMPL(TNode, TImpl, ...)                                                                \
  TKvDOMObjectImpl* TNode::CreateDOMImpl(TKvDOMObject* ADOMObject) { return New<TImpl>(ADOMObject); } \
  bool TNode::ImplSupports(const TGUID& AIID) const {                                                 \
    return SupportsIID(AIID, {__VA_ARGS__}) || TKvDOMObject::ImplSupports(AIID);                      \
  }

// What every node's companion answers for the class library's DOM.
#define KV_DOM_NODE_IIDS IDOMNode::IID, IDOMNodeEx::IID, IDOMNodeSelect::IID, IDOMPersist::IID
// Shared by the three list classes. Both shared identifier lists are expanded inside the
// KV_DOM_IMPL lines, so they must stay defined until the last of those.
#define KV_DOM_LIST_IIDS IDOMNodeList::IID, IDOMNamedNodeMap::IID

// Each line has to spell out inherited interfaces too, because the macro falls back to
// TKvDOMObject::ImplSupports and not to the parent node class. TKvDOMText therefore repeats
// IKvDOMCharacterData and IKvDOMNode. An interface added to a companion's QueryInterface needs an
// entry here as well, or ImplSupports and QueryInterface give different answers. IKvSerializable
// is named only for the plain node, the element and the document.
KV_DOM_IMPL(TKvDOMNode, TKvDOMNodeImpl, IKvDOMNode::IID, IKvSerializable::IID, KV_DOM_NODE_IIDS)
KV_DOM_IMPL(TKvDOMElement, TKvDOMElementImpl, IKvDOMElement::IID, IKvDOMNode::IID, IKvSerializable::IID,
            IDOMElement::IID, KV_DOM_NODE_IIDS)
KV_DOM_IMPL(TKvDOMAttribute, TKvDOMAttributeImpl, IKvDOMAttribute::IID, IKvDOMNode::IID, IDOMAttr::IID,
            KV_DOM_NODE_IIDS)
KV_DOM_IMPL(TKvDOMCharacterData, TKvDOMCharacterDataImpl, IKvDOMCharacterData::IID, IKvDOMNode::IID,
            IDOMCharacterData::IID, KV_DOM_NODE_IIDS)
KV_DOM_IMPL(TKvDOMText, TKvDOMTextImpl, IKvDOMText::IID, IKvDOMCharacterData::IID, IKvDOMNode::IID,
            IDOMText::IID, IDOMCharacterData::IID, KV_DOM_NODE_IIDS)
KV_DOM_IMPL(TKvDOMCDATA, TKvDOMCDATAImpl, IKvDOMCDATA::IID, IKvDOMText::IID, IKvDOMCharacterData::IID,
            IKvDOMNode::IID, IDOMCDATASection::IID, IDOMText::IID, IDOMCharacterData::IID, KV_DOM_NODE_IIDS)
KV_DOM_IMPL(TKvDOMComment, TKvDOMCommentImpl, IKvDOMComment::IID, IKvDOMCharacterData::IID, IKvDOMNode::IID,
            IDOMComment::IID, IDOMCharacterData::IID, KV_DOM_NODE_IIDS)
KV_DOM_IMPL(TKvDOMProcessingInstruction, TKvDOMProcessingInstructionImpl, IKvDOMProcessingInstruction::IID,
            IKvDOMNode::IID, IDOMProcessingInstruction::IID, KV_DOM_NODE_IIDS)
KV_DOM_IMPL(TKvDOMDocument, TKvDOMDocumentImpl, IKvDOMDocument::IID, IKvDOMNode::IID, IKvSerializable::IID,
            IDOMDocument::IID, IDOMDocumentType::IID, KV_DOM_NODE_IIDS)
KV_DOM_IMPL(TKvDOMNodeListBase, TKvDOMNodeListImpl, IKvDOMNamedNodeList::IID, IKvDOMNodeList::IID, KV_DOM_LIST_IIDS)
KV_DOM_IMPL(TKvDOMElementList, TKvDOMElementListImpl, IKvDOMElementList::IID, IKvDOMNamedNodeList::IID,
            IKvDOMNodeList::IID, KV_DOM_LIST_IIDS)
KV_DOM_IMPL(TKvDOMAttrList, TKvDOMAttrListImpl, IKvDOMAttrList::IID, IKvDOMNamedNodeList::IID,
            IKvDOMNodeList::IID, KV_DOM_LIST_IIDS)

#undef KV_DOM_NODE_IIDS
#undef KV_DOM_LIST_IIDS
#undef KV_DOM_IMPL

// The plain node, the element and the document serialize themselves; the
// other nodes' companions keep the operations (IKvDOMNode extends
// IKvSerializable) but are not asked for them by the serializer.
HRESULT TKvDOMNodeImpl::QueryInterface(const TGUID& AIID, void** AObj) {
  // This test must come before the lookups: the next one includes IKvSerializable and would hand
  // it out for every node. The output is cleared because COM requires a null pointer along with
  // E_NOINTERFACE.
  if (AIID == IKvSerializable::IID && !SerializesItself()) {
    *AObj = nullptr;
    return E_NOINTERFACE;
  }
  // The first matching group fills AObj and ends the search. What neither group knows goes to
  // TKvDOMObjectImpl, the common base of node and list companions.
  if (KvGetInterface<IKvDOMNode, IKvSerializable>(this, AIID, AObj)) return S_OK;
  if (KvGetInterface<IDOMNode, IDOMNodeEx, IDOMNodeSelect, IDOMPersist>(this, AIID, AObj)) return S_OK;
  return TKvDOMObjectImpl::QueryInterface(AIID, AObj);
}

// Names the two formats that Serialize writes itself. Serialize still accepts others by passing
// them on, so a false here does not mean that it raises an exception.
bool TKvDOMNodeImpl::CanSerialize(TKvDataSerializationFormatType AFormat) {
  return AFormat == TKvDataSerializationFormatType::XML || AFormat == TKvDataSerializationFormatType::JSON;
}

// Writes the node into a temporary UTF-8 stream, as JSON or as XML, and returns the stream's
// content. The string list argument is unnamed and has no effect on the result.
TKvSerializedData TKvDOMNodeImpl::Serialize(TKvDataSerializationFormatType AFormat, TStrings*) {
  const bool LJSON = AFormat == TKvDataSerializationFormatType::JSON;
  // Any third format goes to the general serializer with the node wrapped as an object value. This
  // happens before the stream exists, so there is nothing to free on this path.
  if (!LJSON && AFormat != TKvDataSerializationFormatType::XML)
    return KvSerialize(AFormat, TValue::From<TObject*>(Node()));
  // The stream is a plain pointer without an owner, so both ways out of the try block have to free
  // it.
  TKvStringStream* s = TKvStringStream::Create(CP_UTF8, 16);
  try {
    if (LJSON)
      Node()->SaveToJSONStream(s, CP_UTF8, false);
    else
      Node()->SaveToStream(s, CP_UTF8, false);
  } catch (...) {
    // A save that fails halfway leaves partial text in the stream; it is dropped and the original
    // exception goes on to the caller.
    s->Free();
    throw;
  }
  // The text has to be taken out before Free, since the stream holds it.
  TKvSerializedData r = s->StringData(CP_UTF8);
  s->Free();
  return r;
}
// The pattern of all derived companions: their own interfaces first, then the QueryInterface of
// the parent companion. A request for IDOMNode, for example, finds no match here and is answered
// by TKvDOMNodeImpl.
HRESULT TKvDOMElementImpl::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvDOMElement, IDOMElement>(this, AIID, AObj)) return S_OK;
  return TKvDOMNodeImpl::QueryInterface(AIID, AObj);
}
HRESULT TKvDOMAttributeImpl::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvDOMAttribute, IDOMAttr>(this, AIID, AObj)) return S_OK;
  return TKvDOMNodeImpl::QueryInterface(AIID, AObj);
}
// Base of the text and comment companions, which pass on to it whatever they do not answer
// themselves.
HRESULT TKvDOMCharacterDataImpl::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvDOMCharacterData, IDOMCharacterData>(this, AIID, AObj)) return S_OK;
  return TKvDOMNodeImpl::QueryInterface(AIID, AObj);
}
HRESULT TKvDOMTextImpl::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvDOMText, IDOMText>(this, AIID, AObj)) return S_OK;
  return TKvDOMCharacterDataImpl::QueryInterface(AIID, AObj);
}
// The longest chain here: a request for IDOMCharacterData passes this method and the text
// companion before the character data companion answers it. Skipping a step in the chain would
// lose that step's interfaces.
HRESULT TKvDOMCDATAImpl::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvDOMCDATA, IDOMCDATASection>(this, AIID, AObj)) return S_OK;
  return TKvDOMTextImpl::QueryInterface(AIID, AObj);
}
HRESULT TKvDOMCommentImpl::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvDOMComment, IDOMComment>(this, AIID, AObj)) return S_OK;
  return TKvDOMCharacterDataImpl::QueryInterface(AIID, AObj);
}
HRESULT TKvDOMProcessingInstructionImpl::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvDOMProcessingInstruction, IDOMProcessingInstruction>(this, AIID, AObj)) return S_OK;
  return TKvDOMNodeImpl::QueryInterface(AIID, AObj);
}
// The document's companion also answers IDOMDocumentType, so one object serves as both the
// document and its type.
HRESULT TKvDOMDocumentImpl::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvDOMDocument, IDOMDocument, IDOMDocumentType>(this, AIID, AObj)) return S_OK;
  return TKvDOMNodeImpl::QueryInterface(AIID, AObj);
}
// A list is not a node, so the chain goes straight to TKvDOMObjectImpl and the node interfaces are
// not answered.
HRESULT TKvDOMNodeListImpl::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvDOMNamedNodeList, IKvDOMNodeList, IDOMNodeList, IDOMNamedNodeMap>(this, AIID, AObj)) return S_OK;
  return TKvDOMObjectImpl::QueryInterface(AIID, AObj);
}
// Adds one interface only; the node list companion answers the others, including both of the class
// library's list interfaces.
HRESULT TKvDOMElementListImpl::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvDOMElementList>(this, AIID, AObj)) return S_OK;
  return TKvDOMNodeListImpl::QueryInterface(AIID, AObj);
}
HRESULT TKvDOMAttrListImpl::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvDOMAttrList>(this, AIID, AObj)) return S_OK;
  return TKvDOMNodeListImpl::QueryInterface(AIID, AObj);
}

// ---------------------------------------------------------------------------
// Nodes

TIntf<IKvDOMNodeList> TKvDOMNodeImpl::GetChildNodes() { return KvDOMIntf<IKvDOMNodeList>(Node()->ChildNodes()); }
TIntf<IKvDOMNode> TKvDOMNodeImpl::CloneNode(bool AIncludeChildNodes) {
  return KvDOMIntf<IKvDOMNode>(Node()->CloneNode(AIncludeChildNodes));
}
// Both nodes are unwrapped to their objects before the call, since the tree works on objects and
// not on interfaces. The reference and the position are passed on untouched; the node decides what
// they mean.
TIntf<IKvDOMNode> TKvDOMNodeImpl::AddChild(IKvDOMNode* ANode, IKvDOMNode* ARefNode, TKvDOMPosition APos) {
  return KvDOMIntf<IKvDOMNode>(
      Node()->AddChild(KvDOMNodeOf<TKvDOMNode>(ANode), KvDOMNodeOf<TKvDOMNode>(ARefNode), APos));
}
void TKvDOMNodeImpl::RemoveChild(IKvDOMNode* AChildNode) { Node()->RemoveChild(KvDOMNodeOf<TKvDOMNode>(AChildNode)); }
TIntf<IKvDOMNode> TKvDOMNodeImpl::InsertBefore(IKvDOMNode* ANewChild, IKvDOMNode* ARefChild) {
  return KvDOMIntf<IKvDOMNode>(
      Node()->InsertBefore(KvDOMNodeOf<TKvDOMNode>(ANewChild), KvDOMNodeOf<TKvDOMNode>(ARefChild)));
}
TIntf<IKvDOMNode> TKvDOMNodeImpl::AppendChild(IKvDOMNode* ANewChild) {
  return KvDOMIntf<IKvDOMNode>(Node()->AppendChild(KvDOMNodeOf<TKvDOMNode>(ANewChild)));
}
TIntf<IKvDOMNode> TKvDOMNodeImpl::SelectSingleNode(const String& ANodePath, TKvDOMSelectOptions ASelectOptions) {
  return KvDOMIntf<IKvDOMNode>(Node()->SelectSingleNode(ANodePath, ASelectOptions));
}
// Every method here that creates a list wraps it with KvDOMHandedOut, while the getters of
// existing lists, such as GetChildNodes, use KvDOMIntf. A new list-creating method has to keep to
// this split.
TIntf<IKvDOMNodeList> TKvDOMNodeImpl::CreateNodeList(const String& ANodePath, TKvDOMSelectOptions ASelectOptions) {
  return KvDOMHandedOut<IKvDOMNodeList>(Node()->CreateNodeList(ANodePath, ASelectOptions));
}
TIntf<IKvDOMNode> TKvDOMNodeImpl::NextSibling() { return KvDOMIntf<IKvDOMNode>(Node()->NextSibling()); }
TIntf<IKvDOMNode> TKvDOMNodeImpl::PreviousSibling() { return KvDOMIntf<IKvDOMNode>(Node()->PreviousSibling()); }
// This overload delivers the result as text in AOutput; the other one returns it as a document.
void TKvDOMNodeImpl::Transform(IKvDOMNode* AStylesheet, String& AOutput) {
  Node()->Transform(KvDOMNodeOf<TKvDOMNode>(AStylesheet), AOutput);
}
TIntf<IKvDOMDocument> TKvDOMNodeImpl::Transform(IKvDOMNode* AStylesheet) {
  return KvDOMIntf<IKvDOMDocument>(Node()->Transform(KvDOMNodeOf<TKvDOMNode>(AStylesheet)));
}
TIntf<IKvDOMDocument> TKvDOMNodeImpl::Document() { return KvDOMIntf<IKvDOMDocument>(Node()->Document()); }
TIntf<IKvDOMNode> TKvDOMNodeImpl::ParentNode() { return KvDOMIntf<IKvDOMNode>(Node()->ParentNode()); }

// ---------------------------------------------------------------------------
// Elements

TIntf<IKvDOMCDATA> TKvDOMElementImpl::GetCDATA(Integer AIndex) {
  return KvDOMIntf<IKvDOMCDATA>(Element()->GetCDATA(AIndex));
}
TIntf<IKvDOMAttrList> TKvDOMElementImpl::GetAttributes() { return KvDOMIntf<IKvDOMAttrList>(Element()->Attributes()); }
TIntf<IKvDOMElementList> TKvDOMElementImpl::GetElements() {
  return KvDOMIntf<IKvDOMElementList>(Element()->Elements());
}
TIntf<IKvDOMNodeList> TKvDOMElementImpl::GetCharNodes() { return KvDOMIntf<IKvDOMNodeList>(Element()->CharNodes()); }
TIntf<IKvDOMAttrList> TKvDOMElementImpl::GetNamespaces() { return KvDOMIntf<IKvDOMAttrList>(Element()->Namespaces()); }
TIntf<IKvDOMComment> TKvDOMElementImpl::AddComment(const String& AComment) {
  return KvDOMIntf<IKvDOMComment>(Element()->AddComment(AComment));
}
TIntf<IKvDOMText> TKvDOMElementImpl::AddText(const String& AValue) {
  return KvDOMIntf<IKvDOMText>(Element()->AddText(AValue));
}
TIntf<IKvDOMCDATA> TKvDOMElementImpl::AddCDATA(const String& AValue) {
  return KvDOMIntf<IKvDOMCDATA>(Element()->AddCDATA(AValue));
}
TIntf<IKvDOMElement> TKvDOMElementImpl::AddElement(const String& ATagName) {
  return KvDOMIntf<IKvDOMElement>(Element()->AddElement(ATagName));
}
TIntf<IKvDOMElement> TKvDOMElementImpl::AddElement(const String& ANamespaceURI, const String& AQualifiedName) {
  return KvDOMIntf<IKvDOMElement>(Element()->AddElement(ANamespaceURI, AQualifiedName));
}
TIntf<IKvDOMAttribute> TKvDOMElementImpl::AddAttribute(const String& AAttibuteName) {
  return KvDOMIntf<IKvDOMAttribute>(Element()->AddAttribute(AAttibuteName));
}
TIntf<IKvDOMAttribute> TKvDOMElementImpl::AddAttribute(const String& ANamespaceURI, const String& AQualifiedName) {
  return KvDOMIntf<IKvDOMAttribute>(Element()->AddAttribute(ANamespaceURI, AQualifiedName));
}
// In this and the other Insert methods the reference is unwrapped as an element, not as just any
// node, so a position can be given relative to an element only. AddChild takes any kind of node as
// its reference.
TIntf<IKvDOMComment> TKvDOMElementImpl::InsertComment(const String& AComment, TKvDOMPosition APosition,
                                                      IKvDOMElement* ARefChild) {
  return KvDOMIntf<IKvDOMComment>(
      Element()->InsertComment(AComment, APosition, KvDOMNodeOf<TKvDOMElement>(ARefChild)));
}
TIntf<IKvDOMText> TKvDOMElementImpl::InsertText(const String& AValue, TKvDOMPosition APosition,
                                                IKvDOMElement* ARefChild) {
  return KvDOMIntf<IKvDOMText>(Element()->InsertText(AValue, APosition, KvDOMNodeOf<TKvDOMElement>(ARefChild)));
}
TIntf<IKvDOMCDATA> TKvDOMElementImpl::InsertCDATA(const String& AValue, TKvDOMPosition APosition,
                                                  IKvDOMElement* ARefChild) {
  return KvDOMIntf<IKvDOMCDATA>(Element()->InsertCDATA(AValue, APosition, KvDOMNodeOf<TKvDOMElement>(ARefChild)));
}
TIntf<IKvDOMElement> TKvDOMElementImpl::InsertElement(const String& ATagName, TKvDOMPosition APosition,
                                                      IKvDOMElement* ARefChild) {
  return KvDOMIntf<IKvDOMElement>(
      Element()->InsertElement(ATagName, APosition, KvDOMNodeOf<TKvDOMElement>(ARefChild)));
}
TIntf<IKvDOMElement> TKvDOMElementImpl::InsertElement(const String& ANamespaceURI, const String& AQualifiedName,
                                                      TKvDOMPosition APosition, IKvDOMElement* ARefChild) {
  return KvDOMIntf<IKvDOMElement>(
      Element()->InsertElement(ANamespaceURI, AQualifiedName, APosition, KvDOMNodeOf<TKvDOMElement>(ARefChild)));
}
// Returns nothing, unlike the Delete methods of the list companion, so a caller that still needs
// the element has to hold its own reference.
void TKvDOMElementImpl::RemoveElement(IKvDOMElement* AElement) {
  Element()->RemoveElement(KvDOMNodeOf<TKvDOMElement>(AElement));
}
void TKvDOMElementImpl::RemoveAttribute(IKvDOMAttribute* AAttribute) {
  Element()->RemoveAttribute(KvDOMNodeOf<TKvDOMAttribute>(AAttribute));
}
TIntf<IKvDOMElement> TKvDOMElementImpl::FindElement(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) {
  return KvDOMIntf<IKvDOMElement>(Element()->FindElement(ANodeName, ASelectOptions));
}
TIntf<IKvDOMElement> TKvDOMElementImpl::FindElement(const String& ANamespaceURI, const String& ALocalName) {
  return KvDOMIntf<IKvDOMElement>(Element()->FindElement(ANamespaceURI, ALocalName));
}
TIntf<IKvDOMElement> TKvDOMElementImpl::ElementByName(const String& ANamespaceURI, const String& ALocalName,
                                                      TKvDOMSelectCheckOption ACheckOption) {
  return KvDOMIntf<IKvDOMElement>(Element()->ElementByName(ANamespaceURI, ALocalName, ACheckOption));
}
// The type of the third argument picks the overload: a bool leads here, where the second string is
// a qualified name, and a TKvDOMSelectCheckOption leads to the overload above, where it is a local
// name.
TIntf<IKvDOMElement> TKvDOMElementImpl::ElementByName(const String& ANamespaceURI, const String& AQualifiedName,
                                                      bool ACreateWhenNotFound) {
  return KvDOMIntf<IKvDOMElement>(Element()->ElementByName(ANamespaceURI, AQualifiedName, ACreateWhenNotFound));
}
// The element's own method also wants a class reference, which the interface does not offer.
// TKvDOMElement itself is passed, so callers through the interface cannot ask for a derived class.
TIntf<IKvDOMElement> TKvDOMElementImpl::ElementByName(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) {
  return KvDOMIntf<IKvDOMElement>(Element()->ElementByName(ANodeName, ASelectOptions, TKvDOMElement::StaticClass()));
}
TIntf<IKvDOMAttribute> TKvDOMElementImpl::FindAttribute(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) {
  return KvDOMIntf<IKvDOMAttribute>(Element()->FindAttribute(ANodeName, ASelectOptions));
}
TIntf<IKvDOMAttribute> TKvDOMElementImpl::FindAttribute(const String& ANamespaceURI, const String& ALocalName) {
  return KvDOMIntf<IKvDOMAttribute>(Element()->FindAttribute(ANamespaceURI, ALocalName));
}
TIntf<IKvDOMAttribute> TKvDOMElementImpl::AttributeByName(const String& ANamespaceURI, const String& ALocalName) {
  return KvDOMIntf<IKvDOMAttribute>(Element()->AttributeByName(ANamespaceURI, ALocalName));
}
TIntf<IKvDOMAttribute> TKvDOMElementImpl::AttributeByName(const String& ANamespaceURI, const String& AQualifiedName,
                                                          bool ACreateWhenNotFound) {
  return KvDOMIntf<IKvDOMAttribute>(Element()->AttributeByName(ANamespaceURI, AQualifiedName, ACreateWhenNotFound));
}
// Supplies TKvDOMAttribute as the class, in the same way as ElementByName does for elements.
TIntf<IKvDOMAttribute> TKvDOMElementImpl::AttributeByName(const String& ANodeName,
                                                          TKvDOMSelectOptions ASelectOptions) {
  return KvDOMIntf<IKvDOMAttribute>(
      Element()->AttributeByName(ANodeName, ASelectOptions, TKvDOMAttribute::StaticClass()));
}
TIntf<IKvDOMElement> TKvDOMElementImpl::FirstElement() { return KvDOMIntf<IKvDOMElement>(Element()->FirstElement()); }
TIntf<IKvDOMElement> TKvDOMElementImpl::LastElement() { return KvDOMIntf<IKvDOMElement>(Element()->LastElement()); }
TIntf<IKvDOMAttribute> TKvDOMElementImpl::FirstAttribute() {
  return KvDOMIntf<IKvDOMAttribute>(Element()->FirstAttribute());
}
TIntf<IKvDOMAttribute> TKvDOMElementImpl::LastAttribute() {
  return KvDOMIntf<IKvDOMAttribute>(Element()->LastAttribute());
}
TIntf<IKvDOMElement> TKvDOMElementImpl::ParentElement() {
  return KvDOMIntf<IKvDOMElement>(Element()->ParentElement());
}
TIntf<IKvDOMElement> TKvDOMElementImpl::NextElement() { return KvDOMIntf<IKvDOMElement>(Element()->NextElement()); }
TIntf<IKvDOMElement> TKvDOMElementImpl::PreviousElement() {
  return KvDOMIntf<IKvDOMElement>(Element()->PreviousElement());
}
TIntf<IKvDOMElementList> TKvDOMElementImpl::CreateElementList(const String& ANodeName, bool ARecursive) {
  return KvDOMHandedOut<IKvDOMElementList>(Element()->CreateElementList(ANodeName, ARecursive));
}
TIntf<IKvDOMElementList> TKvDOMElementImpl::CreateElementList(const String& ANamespaceURI, const String& ALocalName,
                                                              bool ARecursive) {
  return KvDOMHandedOut<IKvDOMElementList>(Element()->CreateElementList(ANamespaceURI, ALocalName, ARecursive));
}
// Differs from the first overload by the type of the second argument alone: options make the
// string a node path, a bool makes it a node name with a recursion flag.
TIntf<IKvDOMElementList> TKvDOMElementImpl::CreateElementList(const String& ANodePath,
                                                              TKvDOMSelectOptions ASelectOptions) {
  return KvDOMHandedOut<IKvDOMElementList>(Element()->CreateElementList(ANodePath, ASelectOptions));
}
TIntf<IKvDOMElement> TKvDOMElementImpl::SelectSingleElement(const String& ANodePath,
                                                            TKvDOMSelectOptions ASelectOptions) {
  return KvDOMIntf<IKvDOMElement>(Element()->SelectSingleElement(ANodePath, ASelectOptions));
}

// ---------------------------------------------------------------------------
// Leaves

TIntf<IKvDOMAttribute> TKvDOMAttributeImpl::NextAttribute() {
  return KvDOMIntf<IKvDOMAttribute>(Attribute()->NextAttribute());
}
TIntf<IKvDOMAttribute> TKvDOMAttributeImpl::PreviousAttribute() {
  return KvDOMIntf<IKvDOMAttribute>(Attribute()->PreviousAttribute());
}
// The cast is unchecked. It relies on the KV_DOM_IMPL lines, which pair the text companion with
// TKvDOMText, and on the CDATA companion being attached to a text node as well.
TIntf<IKvDOMText> TKvDOMTextImpl::SplitTxt(Integer AOffset) {
  return KvDOMIntf<IKvDOMText>(static_cast<TKvDOMText*>(FDOMObject)->SplitText(AOffset));
}

// ---------------------------------------------------------------------------
// Documents

void TKvDOMDocumentImpl::LoadFromStream(TStream*, Word) { throw EKvDomNotSupported(_cKvDOMDocLoadFromStream); }
// Only the companion refuses streams. Serialize is not affected, because it calls SaveToStream on
// the node object and not on this method.
void TKvDOMDocumentImpl::SaveToStream(TStream*, Word, bool) { throw EKvDomNotSupported(_cKvDOMDocSaveToStream); }
// What the interface calls the root node is the document object's DocumentElement.
TIntf<IKvDOMElement> TKvDOMDocumentImpl::GetRootNode() { return KvDOMIntf<IKvDOMElement>(Doc()->DocumentElement()); }
TIntf<IKvDOMElement> TKvDOMDocumentImpl::CreateRootNode(const String& ATagName) {
  return KvDOMIntf<IKvDOMElement>(Doc()->CreateRootNode(ATagName));
}
TIntf<IKvDOMElement> TKvDOMDocumentImpl::CreateRootNode(const String& ANamespaceURI, const String& AQualifiedName) {
  return KvDOMIntf<IKvDOMElement>(Doc()->CreateRootNode(ANamespaceURI, AQualifiedName));
}
TIntf<IKvDOMComment> TKvDOMDocumentImpl::AddComment(const String& AComment) {
  return KvDOMIntf<IKvDOMComment>(Doc()->AddComment(AComment));
}
TIntf<IKvDOMElementList> TKvDOMDocumentImpl::CreateElementList(const String& ANodePath,
                                                               TKvDOMSelectOptions ASelectOptions) {
  return KvDOMHandedOut<IKvDOMElementList>(Doc()->CreateElementList(ANodePath, ASelectOptions));
}
// Returns a single element, so it wraps with KvDOMIntf, unlike CreateElementList above.
TIntf<IKvDOMElement> TKvDOMDocumentImpl::SelectSingleElement(const String& ANodePath,
                                                             TKvDOMSelectOptions ASelectOptions) {
  return KvDOMIntf<IKvDOMElement>(Doc()->SelectSingleElement(ANodePath, ASelectOptions));
}

// ---------------------------------------------------------------------------
// Lists

void TKvDOMNodeListImpl::AddNode(TKvDOMNode* ANode, TKvDOMNode* ARefNode, TKvDOMPosition APos) {
  // The list's role decides how a node gets in. A free list takes it directly and holds a
  // reference to it, a scope list refuses, and the other roles hand it to the owner's AddChild, so
  // that adding to the list changes the tree.
  Assert(ANode != nullptr);
  const TKvDOMNodeListBase::TListRole LRole = List()->Role();
  switch (LRole) {
    case TKvDOMNodeListBase::lrFree:
      // The reference is taken before the list is touched: if push_back fails, the list is
      // unchanged. FHeld keeps the order of the calls, not that of the list. Adding A and then B
      // at rdpFirst gives A, B here, while the list reads B, A.
      FHeld.push_back(KvDOMIntf<IDOMNode>(ANode));
      try {
        List()->Add(ANode, ARefNode, APos);
      } catch (...) {
        // Drops the entry just pushed, so that a node the list refused is not kept alive by it.
        FHeld.pop_back();
        throw;
      }
      return;
    case TKvDOMNodeListBase::lrScope: throw EKvDomNotSupported(_cKvDOMScopeReadOnly);
    // These three roles show one kind of node each, so the kind is checked before the owner is
    // asked. An element offered to an lrAttributes list, for example, raises the message
    // _cKvDOMAttributesOnly and leaves the tree as it was.
    case TKvDOMNodeListBase::lrAttributes:
    case TKvDOMNodeListBase::lrElements:
    case TKvDOMNodeListBase::lrCharNodes:
      // Through the owner another kind would turn up among its children
      // but not here.
      if (!TKvDOMNodeListBase::RoleTakes(LRole, ANode))
        throw EKvDomHierarchyRequest(LRole == TKvDOMNodeListBase::lrAttributes ? _cKvDOMAttributesOnly
                                     : LRole == TKvDOMNodeListBase::lrElements ? _cKvDOMElementsOnly
                                                                               : _cKvDOMCharNodesOnly);
      // An accepted node goes on to the placement below, as does a node for lrChildren, whose kind
      // is not checked here.
      break;
    case TKvDOMNodeListBase::lrChildren: break;
  }
  // A reference that is not in this list places the node as the list would:
  // first or last.
  if ((APos == rdpBefore || APos == rdpAfter) && ARefNode && !List()->ContainsNode(ARefNode)) {
    // For example, rdpAfter with a reference outside this list becomes rdpLast with no reference.
    // The reference is cleared because it could still be a child of the owner that this list does
    // not show. With a null reference the condition fails, and rdpBefore or rdpAfter reaches the
    // owner unchanged.
    APos = APos == rdpBefore ? rdpFirst : rdpLast;
    ARefNode = nullptr;
  }
  // Only roles with an owner get here; free and scope lists have left the method by now. The
  // unchecked cast needs the parent of such a list to be a node.
  static_cast<TKvDOMNode*>(List()->Parent())->AddChild(ANode, ARefNode, APos);
}

// The counterpart of AddNode, with the same split by role: a free list drops the node itself, a
// scope list refuses, and for the rest the owner removes its child.
void TKvDOMNodeListImpl::TakeOut(TKvDOMNode* ANode) {
  switch (List()->Role()) {
    case TKvDOMNodeListBase::lrFree: {
      // Taken off the list while FHeld still holds its reference, so the node cannot vanish during
      // the call.
      List()->Delete(ANode);
      // The list's own reference goes last: the caller's keeps the node.
      for (auto it = FHeld.begin(); it != FHeld.end(); ++it)
        if (KvDOMAdaptedObjectOf(it->get()) == ANode) {
          // Erasing invalidates the iterator, so the loop has to end here. One entry goes per
          // removal, matching the one that AddNode pushed per addition.
          FHeld.erase(it);
          break;
        }
      return;
    }
    case TKvDOMNodeListBase::lrScope: throw EKvDomNotSupported(_cKvDOMScopeReadOnly);
    // Covers attributes, elements, character nodes and plain children. Nothing is released here,
    // as FHeld is filled for free lists only.
    default: static_cast<TKvDOMNode*>(List()->Parent())->RemoveChild(ANode);
  }
}

// Empties the list according to its role. For lists with an owner this removes nodes from the
// tree, not just from the list.
void TKvDOMNodeListImpl::Clear() {
  switch (List()->Role()) {
    case TKvDOMNodeListBase::lrFree: {
      // The list forgets its nodes before the references go, so it does not point at nodes that
      // are being destroyed.
      List()->Clear();
      std::vector<TIntf<IDOMNode>> LHeld;
      // After the swap FHeld is already empty when the local vector releases the nodes at the
      // return, so the member is never seen half cleared.
      LHeld.swap(FHeld);
      return;  // the nodes only this list held go here
    }
    case TKvDOMNodeListBase::lrScope: throw EKvDomNotSupported(_cKvDOMScopeReadOnly);
    // The list stands for the owner's children, so the owner's own Clear does the work and no
    // snapshot is needed.
    case TKvDOMNodeListBase::lrChildren: static_cast<TKvDOMNode*>(List()->Parent())->Clear(); return;
    default: {
      // The owner's other children stay. The nodes are held until all have
      // left (a removal may make a declaration, which must not be taken for
      // one of them), then go unless referenced elsewhere.
      auto* LOwner = static_cast<TKvDOMNode*>(List()->Parent());
      // Each entry pairs the plain pointer, used for lookup and removal, with an interface that
      // keeps the node alive. A copy is needed because RemoveChild changes the list that would
      // otherwise be iterated.
      std::vector<std::pair<TKvDOMNode*, TIntf<IDOMNode>>> LNodes;
      for (TKvDOMNode* n : *List()) LNodes.emplace_back(n, KvDOMIntf<IDOMNode>(n));
      // Goes from the last node to the first. The membership test skips a node that has already
      // left the list through an earlier removal.
      for (auto it = LNodes.rbegin(); it != LNodes.rend(); ++it)
        if (List()->ContainsNode(it->first)) LOwner->RemoveChild(it->first);
    }
  }
}

TIntf<IKvDOMNode> TKvDOMNodeListImpl::GetItem(Integer AIndex) { return KvDOMIntf<IKvDOMNode>(List()->GetItem(AIndex)); }
// The interface returned belongs to the node passed in, not to a copy. The position goes to
// AddNode as given, so rdpFirst and rdpLast keep their meaning even with a reference.
TIntf<IKvDOMNode> TKvDOMNodeListImpl::Add(IKvDOMNode* ANode, IKvDOMNode* ARefNode, TKvDOMPosition APos) {
  TKvDOMNode* n = KvDOMNodeOf<TKvDOMNode>(ANode);
  AddNode(n, KvDOMNodeOf<TKvDOMNode>(ARefNode), APos);
  return KvDOMIntf<IKvDOMNode>(n);
}
// Without a reference only the two ends make sense: rdpFirst stays, and every other position
// counts as rdpLast. Even rdpBefore therefore appends.
TIntf<IKvDOMNode> TKvDOMNodeListImpl::Add(IKvDOMNode* ANode, TKvDOMPosition APos) {
  TKvDOMNode* n = KvDOMNodeOf<TKvDOMNode>(ANode);
  AddNode(n, nullptr, APos == rdpFirst ? rdpFirst : rdpLast);
  return KvDOMIntf<IKvDOMNode>(n);
}
// With the reference last, the position only chooses the side. If the reference is in the list,
// rdpFirst places the node directly after it, because anything but rdpBefore means after. The
// overload with the position last would pass rdpFirst on unchanged.
TIntf<IKvDOMNode> TKvDOMNodeListImpl::Add(IKvDOMNode* ANode, TKvDOMPosition APos, IKvDOMNode* ARefNode) {
  TKvDOMNode* n = KvDOMNodeOf<TKvDOMNode>(ANode);
  TKvDOMNode* LRef = KvDOMNodeOf<TKvDOMNode>(ARefNode);
  // A reference is required here, whereas the other overloads can do without one.
  Assert(n != nullptr && LRef != nullptr);
  // Directly before the reference, or directly after it for any other
  // position; first or last when it is not in the list.
  if (List()->ContainsNode(LRef))
    AddNode(n, LRef, APos == rdpBefore ? rdpBefore : rdpAfter);
  else
    AddNode(n, nullptr, APos == rdpBefore ? rdpFirst : rdpLast);
  return KvDOMIntf<IKvDOMNode>(n);
}
TIntf<IKvDOMNode> TKvDOMNodeListImpl::Delete(IKvDOMNode* ANode) {
  return TakenOut<IKvDOMNode>(KvDOMNodeOf<TKvDOMNode>(ANode));
}
TIntf<IKvDOMNode> TKvDOMNodeListImpl::First() { return KvDOMIntf<IKvDOMNode>(List()->First()); }
TIntf<IKvDOMNode> TKvDOMNodeListImpl::Last() { return KvDOMIntf<IKvDOMNode>(List()->Last()); }
TIntf<IKvDOMNode> TKvDOMNodeListImpl::Next(IKvDOMNode* ARefNode) {
  return KvDOMIntf<IKvDOMNode>(List()->Next(KvDOMNodeOf<TKvDOMNode>(ARefNode)));
}
TIntf<IKvDOMNode> TKvDOMNodeListImpl::Previous(IKvDOMNode* ARefNode) {
  return KvDOMIntf<IKvDOMNode>(List()->Previous(KvDOMNodeOf<TKvDOMNode>(ARefNode)));
}
bool TKvDOMNodeListImpl::ContainsNode(IKvDOMNode* ANode) { return List()->ContainsNode(KvDOMNodeOf<TKvDOMNode>(ANode)); }
TIntf<IKvDOMNode> TKvDOMNodeListImpl::Find(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) {
  return KvDOMIntf<IKvDOMNode>(List()->Find(ANodeName, ASelectOptions));
}
TIntf<IKvDOMNode> TKvDOMNodeListImpl::Find(const String& ANamespaceURI, const String& ALocalName) {
  return KvDOMIntf<IKvDOMNode>(List()->Find(ANamespaceURI, ALocalName));
}
// The name is looked up in this list and not among all of the owner's children, so a node of a
// kind the list does not show is not found by it.
TIntf<IKvDOMNode> TKvDOMNodeListImpl::Delete(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) {
  return TakenOut<IKvDOMNode>(List()->Find(ANodeName, ASelectOptions));
}
TIntf<IKvDOMNode> TKvDOMNodeListImpl::Delete(const String& ANamespaceURI, const String& ALocalName) {
  return TakenOut<IKvDOMNode>(List()->Find(ANamespaceURI, ALocalName));
}
// The index is a Variant and is passed on as it came; the element list's GetItem interprets it.
// The unchecked cast relies on the KV_DOM_IMPL line that creates this companion for
// TKvDOMElementList.
TIntf<IKvDOMElement> TKvDOMElementListImpl::GetElement(const Variant& AIndex) {
  return KvDOMIntf<IKvDOMElement>(static_cast<TKvDOMElementList*>(FDOMObject)->GetItem(AIndex));
}
TIntf<IKvDOMAttribute> TKvDOMAttrListImpl::GetAttribute(Integer AIndex) {
  return KvDOMIntf<IKvDOMAttribute>(static_cast<TKvDOMAttrList*>(FDOMObject)->GetAttribute(AIndex));
}
// Searches by namespace URI instead of by attribute name, and returns the attribute that the list
// finds for it.
TIntf<IKvDOMAttribute> TKvDOMAttrListImpl::FindNamespace(const String& ANamespaceURI) {
  return KvDOMIntf<IKvDOMAttribute>(static_cast<TKvDOMAttrList*>(FDOMObject)->FindNamespace(ANamespaceURI));
}

// ---------------------------------------------------------------------------
// Descriptions

void KvDescribeType(TKvTypeTag<IKvDOMNode>, TRttiBuilder<IKvDOMNode>& B) {
  // The descriptions give each interface its unit, its name and its parent for run-time type
  // information. The unit is the same uKvXMLDOM that the class references use.
  B.Name(u"uKvXMLDOM", u"IKvDOMNode").InterfaceParent<IInterface>();
}
void KvDescribeType(TKvTypeTag<IKvDOMElement>, TRttiBuilder<IKvDOMElement>& B) {
  B.Name(u"uKvXMLDOM", u"IKvDOMElement").InterfaceParent<IKvDOMNode>();
}
void KvDescribeType(TKvTypeTag<IKvDOMAttribute>, TRttiBuilder<IKvDOMAttribute>& B) {
  B.Name(u"uKvXMLDOM", u"IKvDOMAttribute").InterfaceParent<IKvDOMNode>();
}
void KvDescribeType(TKvTypeTag<IKvDOMCharacterData>, TRttiBuilder<IKvDOMCharacterData>& B) {
  B.Name(u"uKvXMLDOM", u"IKvDOMCharacterData").InterfaceParent<IKvDOMNode>();
}
void KvDescribeType(TKvTypeTag<IKvDOMText>, TRttiBuilder<IKvDOMText>& B) {
  B.Name(u"uKvXMLDOM", u"IKvDOMText").InterfaceParent<IKvDOMCharacterData>();
}
// The parents form a chain that can be followed upwards: IKvDOMCDATA, IKvDOMText,
// IKvDOMCharacterData, IKvDOMNode, IInterface.
void KvDescribeType(TKvTypeTag<IKvDOMCDATA>, TRttiBuilder<IKvDOMCDATA>& B) {
  B.Name(u"uKvXMLDOM", u"IKvDOMCDATA").InterfaceParent<IKvDOMText>();
}
void KvDescribeType(TKvTypeTag<IKvDOMComment>, TRttiBuilder<IKvDOMComment>& B) {
  B.Name(u"uKvXMLDOM", u"IKvDOMComment").InterfaceParent<IKvDOMCharacterData>();
}
void KvDescribeType(TKvTypeTag<IKvDOMProcessingInstruction>, TRttiBuilder<IKvDOMProcessingInstruction>& B) {
  B.Name(u"uKvXMLDOM", u"IKvDOMProcessingInstruction").InterfaceParent<IKvDOMNode>();
}
void KvDescribeType(TKvTypeTag<IKvDOMDocument>, TRttiBuilder<IKvDOMDocument>& B) {
  B.Name(u"uKvXMLDOM", u"IKvDOMDocument").InterfaceParent<IKvDOMNode>();
}
// Lists have a tree of their own directly below IInterface, apart from the nodes, just as their
// companions do.
void KvDescribeType(TKvTypeTag<IKvDOMNodeList>, TRttiBuilder<IKvDOMNodeList>& B) {
  B.Name(u"uKvXMLDOM", u"IKvDOMNodeList").InterfaceParent<IInterface>();
}
void KvDescribeType(TKvTypeTag<IKvDOMNamedNodeList>, TRttiBuilder<IKvDOMNamedNodeList>& B) {
  B.Name(u"uKvXMLDOM", u"IKvDOMNamedNodeList").InterfaceParent<IKvDOMNodeList>();
}
// Sits below the named list, next to IKvDOMAttrList, so both reach IKvDOMNodeList in two steps.
void KvDescribeType(TKvTypeTag<IKvDOMElementList>, TRttiBuilder<IKvDOMElementList>& B) {
  B.Name(u"uKvXMLDOM", u"IKvDOMElementList").InterfaceParent<IKvDOMNamedNodeList>();
}
void KvDescribeType(TKvTypeTag<IKvDOMAttrList>, TRttiBuilder<IKvDOMAttrList>& B) {
  B.Name(u"uKvXMLDOM", u"IKvDOMAttrList").InterfaceParent<IKvDOMNamedNodeList>();
}

// ---------------------------------------------------------------------------
// Nodes of a load, built here beside the node classes' vtables: seen with
// them, the construction's virtual-base offsets are constants and each
// vtable pointer is one store.

template <class T>
T* TKvLoadAccess::NewDOM(TKvLoadScope* AScope) {
  // Without a scope the node is an ordinary one: New does the whole construction and FInPages is
  // not set here.
  if (!AScope) return New<T>();
  // What New<T> and the node's AfterConstruction come to for a node of a
  // load: no other thread can reach it yet, so its count leaves
  // construction without the interlocked step.
  void* LMemory = AScope->Allocate(sizeof(T));
  // Declared outside the try block because the steps after it still need the pointer.
  T* r;
  try {
    r = ::new (LMemory) T;  // default-initialised: the constructors set every field
  } catch (...) {
    // Placement new does not give back memory it did not allocate, so a throwing constructor would
    // leave the block taken. The size must be the one passed to Allocate.
    TKvNodePages::Free(LMemory, sizeof(T));
    throw;
  }
  // Takes the place of the step that New would have led to. It is valid only while no other thread
  // can see the node, so it has to happen before the pointer is returned.
  r->DropConstructionCount();
  // Records that this memory came from the pages. It may be set on this path only, as a node made
  // by New has its memory from elsewhere.
  static_cast<TKvDOMNode*>(r)->FInPages = true;
  return r;
}

// Tries to grow within the pages first. Ordinary growth follows if the load has no pages or GrowIn
// returns false, so the list gets its room one way or the other.
void TKvLoadAccess::TKvDOMBuilder::GrowLoaded(TKvDOMNodes& AList) {
  if (!FPages || !TKvLoadAccess::GrowIn(*FPages, AList)) TKvLoadAccess::Grow(AList);
}

// FPages may be null, in which case NewDOM returns an ordinary node. The node is not linked to a
// parent here; that is left to the caller.
TKvDOMText* TKvLoadAccess::TKvDOMBuilder::NewLoadedText() { return TKvLoadAccess::NewDOM<TKvDOMText>(FPages); }
TKvDOMProcessingInstruction* TKvLoadAccess::TKvDOMBuilder::NewLoadedInstruction() {
  return TKvLoadAccess::NewDOM<TKvDOMProcessingInstruction>(FPages);
}

// Makes an element with its document and name but without a parent or a namespace binding; the
// caller has to set those. A remembered ChildRoom of 5 reserves room for five children, while 0,
// or a load without pages, leaves the list to grow when needed.
TKvDOMElement* TKvLoadAccess::TKvDOMBuilder::NewChildElement(const TKvDOMName& AName) {
  auto* LElement = TKvLoadAccess::NewDOM<TKvDOMElement>(FPages);
  LElement->FDOMDocument = FDOMNode->Document();
  LElement->FName.SetLoaded(AName);
  // Room for as many children as the last element of the name had: a
  // document repeats its shapes, and the first growth is spared.
  if (const uint32_t LRoom = LoadNameOf(AName).ChildRoom)
    if (FPages) TKvLoadAccess::AdoptRoom(*FPages, LElement->FChildren, LRoom);
  return LElement;
}

// A short cut for a child whose name and binding are already known. Null means that the case does
// not fit and nothing was made, so the caller has to take the general path.
TKvDOMElement* TKvLoadAccess::TKvDOMBuilder::NewKnownChild(const TKvDOMName& AName, const TLinkCache& ALink) {
  // LinkKnownChild's steps; a parent bound apart (which may share the
  // prefix) is left to them.
  auto* LParent = static_cast<TKvDOMElement*>(FDOMNode);
  // The cast above is unchecked: the current node has to be an element, so this must not be called
  // while the document itself is current.
  TKvDOMAttribute* LBinding = ALink.Binding;
  // Compares the binding attributes by pointer, not their URIs. The test comes before the element
  // is created, so a refusal leaves no unattached element behind.
  if (LParent->FNamespace != LBinding) return nullptr;
  TKvDOMElement* LElement = NewChildElement(AName);
  // Parent, binding and space handling are filled in before AttachLinked puts the element into the
  // tree. The child takes over FPreserveSpace from its parent.
  LElement->FParent = LParent;
  LElement->FNamespace = LBinding;
  LElement->FPreserveSpace = LParent->FPreserveSpace;
  AttachLinked(LParent, LElement, ALink.URI);
  return LElement;
}

// Attributes share the FChildren list with the element's other children and are told apart by
// count in FAttrCount. The new one goes to the end of that list.
TKvDOMAttribute* TKvLoadAccess::TKvDOMBuilder::AddLoadedAttribute(TKvDOMElement* AElement, const TKvDOMName& AName) {
  // Room first: the push cannot fail then.
  TKvDOMNodes& LChildren = AElement->FChildren;
  // Were the push to fail after the attribute was made, the attribute would belong to no list. If
  // creating it fails instead, the element has only gained some spare room.
  Room(LChildren);
  auto* LAttr = TKvLoadAccess::NewDOM<TKvDOMAttribute>(FPages);
  LAttr->FParent = AElement;
  LAttr->FDOMDocument = AElement->FDOMDocument;
  LChildren.push_back(LAttr);
  // The count has to follow each push of an attribute, or it would no longer match the attributes
  // in FChildren.
  ++AElement->FAttrCount;
  LAttr->FName.SetLoaded(AName);
  return LAttr;
}

}  // namespace Korvane
