// The companions of the DOM objects as the class library's DOM interfaces:
// each method maps onto the DOM's own operations.
#include <string>

#include "uKvXMLDOMIntf.h"
#include "uKvXMLDOMVendor.h"

namespace Korvane {

namespace {

// Serves the class library's DOM interfaces from the nodes of this DOM. A call unwraps its
// interface arguments to the nodes behind them, runs the operation there and wraps the result in
// an interface again. Nodes taken out of the tree are held by a reference first, because the tree
// no longer keeps them. The factory methods likewise wrap a new node before they fill it. Loading
// from and saving to an IStream pass through a memory stream, so that neither a half-read text is
// parsed nor a half-made one sent.
inline constexpr char16_t _cKvDOMNoAttributes[] = u"This node does not support attributes!";
inline constexpr char16_t _cKvDOMNoFragments[] = u"Document fragments are not supported by Korvane XML DOM!";
inline constexpr char16_t _cKvDOMNoEntityRefs[] = u"Entity references are not supported by Korvane XML DOM!";
inline constexpr char16_t _cKvDOMStreamContents[] = u"Failed to get the contents of the stream.";
inline constexpr char16_t _cKvDOMStreamWrite[] = u"Failed to write the contents to the stream.";
inline constexpr char16_t _cKvDOMNoDestination[] = u"The destination must be a file name or a stream.";
inline constexpr char16_t _cKvDOMNoOutputDocument[] = u"Interface not supported";

// Whatever raises, the stream goes.
struct TStreamGuard {
  TStream* Stream;
  ~TStreamGuard() {
    // Runs on every way out of the scope, return or exception. The guard is therefore the one
    // owner of the stream, and nothing else may free it.
    if (Stream) Stream->Free();
  }
};

// A new list that belongs to nobody but its interface, holding its nodes.
template <class I = IDOMNodeList>
TIntf<I> HandedOut(TKvDOMNodeListBase* AList) {
  return KvDOMHandedOut<I>(AList);
}

TIntf<IDOMNodeList> NewEmptyElementList() { return HandedOut(New<TKvDOMElementList>()); }

// The first element at or below AElement whose id attribute decodes to AId.
TKvDOMElement* FindById(TKvDOMElement* AElement, const String& AId) {
  // Both options matter: the attribute must be named exactly id, so neither ID nor xml:id counts.
  // The comparison uses the node value, not the raw source text.
  TKvDOMAttribute* a = AElement->FindAttribute(u"id", {soQualifiedName, soCaseSensitive});
  if (a && a->GetNodeValue() == AId) return AElement;
  // Depth first in document order, so with duplicate ids the one whose start tag comes first wins.
  // The type test makes the static cast valid; text, comments and other children are passed over.
  // The recursion goes as deep as the elements are nested.
  for (TKvDOMNode* n : AElement->Children())
    if (n->NodeType() == ntElement)
      if (TKvDOMElement* r = FindById(static_cast<TKvDOMElement*>(n), AId)) return r;
  return nullptr;
}

// The node behind a required argument: nil raises.
template <class T>
T* RequiredNodeOf(IInterface* AIntf) {
  // For arguments without which the operation makes no sense. Optional ones, such as refChild in
  // insertBefore or the stylesheet in transformNode, go to KvDOMAdaptedNodeOf directly.
  if (!AIntf) throw EArgumentNilException(u"A node is required.");
  return KvDOMAdaptedNodeOf<T>(AIntf);
}

}  // namespace

// Finds the DOM object behind any interface of it. Null stays null, an interface that does not
// offer IKvObject raises EIntfCastError, and an object of some other class raises EInvalidCast.
// Nodes of another vendor therefore end in an exception instead of a wrong cast.
TKvDOMObject* KvDOMAdaptedObjectOf(IInterface* AIntf) {
  if (!AIntf) return nullptr;
  TIntf<IKvObject> LObject = KvQueryIntf<IKvObject>(AIntf);
  if (!LObject) throw EIntfCastError(u"Interface not supported");
  TObject* o = LObject->Implementor();
  // The implementing object may be a companion or the DOM object itself. A companion is exchanged
  // for its DOM object here, so that one cast below serves both.
  if (auto* LImpl = dynamic_cast<TKvDOMObjectImpl*>(o)) o = LImpl->DOMObject();
  auto* r = dynamic_cast<TKvDOMObject*>(o);
  if (!r) throw EInvalidCast(u"Invalid class typecast");
  return r;
}

// ---------------------------------------------------------------------------
// Nodes

TIntf<IDOMNode> TKvDOMNodeImpl::get_parentNode() { return KvDOMIntf<IDOMNode>(Node()->ParentNode()); }
TIntf<IDOMNodeList> TKvDOMNodeImpl::get_childNodes() { return KvDOMIntf<IDOMNodeList>(Node()->ChildNodes()); }
TIntf<IDOMNode> TKvDOMNodeImpl::get_firstChild() { return KvDOMIntf<IDOMNode>(Node()->ChildNodes()->First()); }
TIntf<IDOMNode> TKvDOMNodeImpl::get_lastChild() { return KvDOMIntf<IDOMNode>(Node()->ChildNodes()->Last()); }
TIntf<IDOMNode> TKvDOMNodeImpl::get_previousSibling() { return KvDOMIntf<IDOMNode>(Node()->PreviousSibling()); }
TIntf<IDOMNode> TKvDOMNodeImpl::get_nextSibling() { return KvDOMIntf<IDOMNode>(Node()->NextSibling()); }

TIntf<IDOMNamedNodeMap> TKvDOMNodeImpl::get_attributes() {
  auto* e = dynamic_cast<TKvDOMElement*>(Node());
  // W3C DOM answers null for nodes other than elements, but this raises. Code that walks mixed
  // nodes has to look at the node type before it asks for attributes.
  if (!e) throw EKvDomNotFound(_cKvDOMNoAttributes);
  return KvDOMIntf<IDOMNamedNodeMap>(e->Attributes());
}

TIntf<IDOMDocument> TKvDOMNodeImpl::get_ownerDocument() { return KvDOMIntf<IDOMDocument>(Node()->Document()); }

TIntf<IDOMNode> TKvDOMNodeImpl::insertBefore(IDOMNode* newChild, IDOMNode* refChild) {
  return KvDOMIntf<IDOMNode>(
      Node()->InsertBefore(RequiredNodeOf<TKvDOMNode>(newChild), KvDOMAdaptedNodeOf<TKvDOMNode>(refChild)));
}

// The new child takes the old one's place: after its previous sibling, or first.
TIntf<IDOMNode> TKvDOMNodeImpl::replaceChild(IDOMNode* newChild, IDOMNode* oldChild) {
  // Both arguments are resolved before the tree is touched, so a null or foreign node raises while
  // the old child is still in place.
  TKvDOMNode* LNew = RequiredNodeOf<TKvDOMNode>(newChild);
  TKvDOMNode* LOld = RequiredNodeOf<TKvDOMNode>(oldChild);
  // Keeps the old child alive between its removal and the end of the call; the catch block below
  // may have to put it back.
  TIntf<IDOMNode> LKeepOld(oldChild);
  TKvDOMNode* LOldPrevious = LOld->PreviousSibling();
  // The new child may itself be the previous sibling, and a node cannot be placed after itself.
  // With children a, b, c and c replaced by b, the previous sibling is b, so the position becomes
  // "after a" and the result is a, b. With b replaced by a, there is nothing before a, so it goes
  // first.
  TKvDOMNode* LPrevious = LOldPrevious == LNew ? LNew->PreviousSibling() : LOldPrevious;
  Node()->RemoveChild(LOld);
  try {
    if (LPrevious)
      Node()->AddChild(LNew, LPrevious, rdpAfter);
    else
      Node()->AddChild(LNew, nullptr, rdpFirst);
  } catch (...) {
    // A new child that may not go here must not cost the old one.
    if (LOldPrevious)
      Node()->AddChild(LOld, LOldPrevious, rdpAfter);
    else
      Node()->AddChild(LOld, nullptr, rdpFirst);
    // The caller sees the original exception, after the old child has been put back.
    throw;
  }
  // Answers the new child, not the one it replaced.
  return TIntf<IDOMNode>(newChild);
}

TIntf<IDOMNode> TKvDOMNodeImpl::removeChild(IDOMNode* oldChild) {
  // Taken before the removal, so that the answer keeps the node alive once the parent has let it
  // go.
  TIntf<IDOMNode> r(oldChild);
  Node()->RemoveChild(RequiredNodeOf<TKvDOMNode>(oldChild));
  return r;
}

TIntf<IDOMNode> TKvDOMNodeImpl::appendChild(IDOMNode* newChild) {
  return KvDOMIntf<IDOMNode>(Node()->AppendChild(RequiredNodeOf<TKvDOMNode>(newChild)));
}

TIntf<IDOMNode> TKvDOMNodeImpl::cloneNode(bool deep) { return KvDOMIntf<IDOMNode>(Node()->CloneNode(deep)); }

void TKvDOMNodeImpl::transformNode(IDOMNode* stylesheet, WideString& output) {
  Node()->Transform(KvDOMAdaptedNodeOf<TKvDOMNode>(stylesheet), output);
}

void TKvDOMNodeImpl::transformNode(IDOMNode* stylesheet, IDOMDocument* output) {
  // Asked before the transformation, so that an output without IDOMPersist fails before any work
  // is done. Handing the result over as text lets the output document belong to any vendor that
  // offers this interface.
  TIntf<IDOMPersist> LOutput = KvQueryIntf<IDOMPersist>(output);
  if (!LOutput) throw EIntfCastError(_cKvDOMNoOutputDocument);
  WideString LText;
  transformNode(stylesheet, LText);
  LOutput->loadxml(LText);
}

TIntf<IDOMNode> TKvDOMNodeImpl::selectNode(const String& nodePath) {
  return KvDOMIntf<IDOMNode>(Node()->SelectSingleNode(nodePath, {soRaise}));
}

TIntf<IDOMNodeList> TKvDOMNodeImpl::selectNodes(const String& nodePath) {
  return HandedOut(Node()->CreateNodeList(nodePath, {}));
}

// The code page for saving: that of the document's encoding, where the document is the node itself
// or else the one it belongs to. UTF-8 stands in when there is no document or when KvCodePage
// answers 0 for the encoding.
Word TKvDOMNodeImpl::PersistCodePage() const {
  auto* d = dynamic_cast<TKvDOMDocument*>(Node());
  if (!d) d = Node()->Document();
  Word r = d ? KvCodePage(d->Encoding()) : Word(CP_UTF8);
  return r ? r : Word(CP_UTF8);
}

// A document reads XML text (beginning with "<") or, for anything else,
// the file of that name when there is one; other nodes take the text as
// their inner XML.
bool TKvDOMNodeImpl::load(const Variant& source) {
  String S = VarToStr(source);
  auto* d = dynamic_cast<TKvDOMDocument*>(Node());
  if (!d) {
    Node()->SetInnerXML(S);
    return true;
  }
  // The very first character decides. Text with a blank before the "<" is taken for a file name,
  // and the answer is false when no such file exists.
  if (!S.starts_with(u'<')) {
    if (S.empty() || !FileExists(S)) return false;
    // fmShareDenyNone lets the file be read while other programs have it open, even for writing.
    d->LoadFromFile(S, fmShareDenyNone);
    return true;
  }
  d->LoadFromXML(S);
  return true;
}

// Text only, never a file name (text may come from anywhere; reading the
// files it names is load's). Text that does not begin with "<" and names no
// file is nothing to load: the document stays as it was. Text that does not
// parse raises.
bool TKvDOMNodeImpl::loadxml(const String& value) {
  auto* d = dynamic_cast<TKvDOMDocument*>(Node());
  if (!d) {
    Node()->SetInnerXML(value);
    return true;
  }
  if (!value.starts_with(u'<')) {
    // FileExists only chooses between two refusals; the file itself is not opened here. A word
    // that names no file answers false. The name of an existing file goes to the parser in a
    // scratch document, which raises before LoadFromXML could touch this one.
    if (value.empty() || !FileExists(value)) return false;
    // Nor is a file's name XML: it is read apart, so that its error costs
    // the document nothing.
    TKvDOMDocument::CreateFromXML(value)->Free();
  }
  d->LoadFromXML(value);
  return true;
}

bool TKvDOMNodeImpl::loadFromStream(TStream* stream) {
  if (!stream) throw EKvDomException(_cKvDOMStreamContents);
  // Does not seek first, unlike the IStream overload: the caller is responsible for where the
  // stream stands.
  Node()->LoadFromStream(stream, CP_UTF8);
  return true;
}

// The whole stream, wherever its position stands.
bool TKvDOMNodeImpl::loadFromStream(IStream* stream) {
  if (!stream) throw EKvDomException(_cKvDOMStreamContents);
  TKvMemoryStream* LMemory = TKvMemoryStream::Create(16);
  TStreamGuard LGuard{LMemory};
  {
    // The false leaves the memory stream to the guard; an owning adapter would free it a second
    // time. The inner block ends the adapter's life before the parse begins.
    TIntf<IStream> LAdapter = WinCreateStreamAdapter(LMemory, false);
    UInt64 LSize = 0;
    // Origin 2 is the end and 0 the start. The position reached at the end is the size, and the
    // second seek returns to the beginning for the copy.
    if (Failed(stream->Seek(0, 2, &LSize)) || Failed(stream->Seek(0, 0, nullptr)))
      throw EKvDomException(_cKvDOMStreamContents);
    UInt64 LRead = 0, LWritten = 0;
    char LBuffer[8192];
    while (LRead < LSize) {
      // The minimum never exceeds the buffer, so the narrowing cast loses nothing. A stream of
      // 20000 bytes is asked for 8192, 8192 and then 3616 bytes.
      Cardinal LWant = static_cast<Cardinal>(std::min<UInt64>(sizeof(LBuffer), LSize - LRead));
      Cardinal LGot = 0, LPut = 0;
      // Counting what was really read allows for short reads. A read of 0 bytes ends the loop,
      // which would otherwise spin forever on a stream shorter than its announced size.
      if (Failed(stream->Read(LBuffer, LWant, &LGot)) || LGot == 0) break;
      LRead += LGot;
      if (Failed(LAdapter->Write(LBuffer, LGot, &LPut))) break;
      LWritten += LPut;
    }
    // The breaks above raise nothing themselves; every failed or incomplete copy is caught here,
    // before the node is loaded.
    if (LRead != LSize || LWritten != LSize) throw EKvDomException(_cKvDOMStreamContents);
  }
  // The copy left the position at the end, where the parser would find nothing to read.
  LMemory->SetPosition(0);
  Node()->LoadFromStream(LMemory, CP_UTF8);
  return true;
}

void TKvDOMNodeImpl::save(const Variant& destination) {
  if (VarIsStr(destination)) {
    String LName = VarToStr(destination);
    if (LName.empty()) throw EArgumentException(_cKvDOMNoDestination);
    // fmCreate empties an existing file at once, before the first byte of the new text is written.
    TFileStream* LFile = New<TFileStream>(LName, fmCreate);
    TStreamGuard LGuard{LFile};
    saveToStream(LFile);
    return;
  }
  if (destination.VarType() == varUnknown) {
    // An interface that is not an IStream falls through to the exception at the end, as does any
    // variant that is neither a string nor varUnknown.
    TIntf<IStream> LStream = KvQueryIntf<IStream>(destination.AsInterface());
    if (LStream) {
      saveToStream(LStream.get());
      return;
    }
  }
  throw EArgumentException(_cKvDOMNoDestination);
}

void TKvDOMNodeImpl::saveToStream(TStream* stream) {
  if (!stream) throw EArgumentNilException(_cKvDOMNoDestination);
  Node()->SaveToStream(stream, PersistCodePage(), false);
}

void TKvDOMNodeImpl::saveToStream(IStream* stream) {
  if (!stream) throw EArgumentNilException(_cKvDOMNoDestination);
  // The text is completed in memory first. If saving the node raises, the caller's stream has
  // received nothing.
  TKvMemoryStream* LMemory = TKvMemoryStream::Create(1024);
  TStreamGuard LGuard{LMemory};
  Node()->SaveToStream(LMemory, PersistCodePage(), false);
  std::string LBytes(static_cast<size_t>(LMemory->Size()), '\0');
  LMemory->SetPosition(0);
  if (!LBytes.empty()) LMemory->ReadBuffer(LBytes.data(), static_cast<Int64>(LBytes.size()));
  // A short or failed write would lose the end of the text silently.
  Cardinal LWritten = 0;
  if (Failed(stream->Write(LBytes.data(), static_cast<Cardinal>(LBytes.size()), &LWritten)) ||
      LWritten != LBytes.size())
    throw EKvDomException(_cKvDOMStreamWrite);
}

// ---------------------------------------------------------------------------
// Elements and attributes

TIntf<IDOMAttr> TKvDOMElementImpl::getAttributeNode(const String& name) {
  return KvDOMIntf<IDOMAttr>(Element()->FindAttribute(name, {soQualifiedName}));
}

TIntf<IDOMAttr> TKvDOMElementImpl::setAttributeNode(IDOMAttr* newAttr) {
  Element()->AddChild(RequiredNodeOf<TKvDOMAttribute>(newAttr), nullptr, rdpAfter);
  return TIntf<IDOMAttr>(newAttr);
}

TIntf<IDOMAttr> TKvDOMElementImpl::removeAttributeNode(IDOMAttr* oldAttr) {
  // The reference comes before the removal, as in removeChild, because the element gives up the
  // attribute.
  TIntf<IDOMAttr> r(oldAttr);
  Element()->RemoveAttribute(RequiredNodeOf<TKvDOMAttribute>(oldAttr));
  return r;
}

TIntf<IDOMNodeList> TKvDOMElementImpl::getElementsByTagName(const String& name) {
  return HandedOut(Element()->CreateElementList(name, true));
}

void TKvDOMElementImpl::removeAttributeNS(const String& namespaceURI, const String& localName) {
  Element()->RemoveAttribute(namespaceURI, localName);
}

TIntf<IDOMAttr> TKvDOMElementImpl::getAttributeNodeNS(const String& namespaceURI, const String& localName) {
  return KvDOMIntf<IDOMAttr>(Element()->AttributeByName(namespaceURI, localName, false));
}

TIntf<IDOMNodeList> TKvDOMElementImpl::getElementsByTagNameNS(const String& namespaceURI, const String& localName) {
  return HandedOut(Element()->CreateElementList(namespaceURI, localName, true));
}

TIntf<IDOMElement> TKvDOMAttributeImpl::get_ownerElement() {
  // An attribute that belongs to no element has no parent that passes the cast, so null is handed
  // on instead of an element.
  return KvDOMIntf<IDOMElement>(dynamic_cast<TKvDOMElement*>(Attribute()->ParentNode()));
}

// ---------------------------------------------------------------------------
// Character data

void TKvDOMCharacterDataImpl::deleteData(Integer offset, Integer count) {
  // The DOM counts characters from 0, DeleteStr from 1: deleteData(0, 3) becomes DeleteStr(1, 3).
  // Any result other than 0 is raised as E_FAIL.
  if (CharData()->DeleteStr(offset + 1, count) != 0) OleError(E_FAIL);
}

TIntf<IDOMText> TKvDOMTextImpl::splitText(Integer offset) {
  return KvDOMIntf<IDOMText>(static_cast<TKvDOMText*>(FDOMObject)->SplitText(offset));
}

// ---------------------------------------------------------------------------
// Documents

TIntf<IDOMDocumentType> TKvDOMDocumentImpl::get_doctype() { return TIntf<IDOMDocumentType>(this); }

TIntf<IDOMImplementation> TKvDOMDocumentImpl::get_domImplementation() {
  return TIntf<IDOMImplementation>(New<TKvDOMImplementation>());
}

TIntf<IDOMElement> TKvDOMDocumentImpl::get_documentElement() {
  return KvDOMIntf<IDOMElement>(Doc()->DocumentElement());
}

void TKvDOMDocumentImpl::set_documentElement(IDOMElement* element) {
  // Null is allowed and just removes the present document element.
  TKvDOMElement* LNew = KvDOMAdaptedNodeOf<TKvDOMElement>(element);
  if (TKvDOMElement* LOld = Doc()->DocumentElement()) {
    // Without this return the element would be removed and appended again, which would move it
    // behind a comment that follows it in the document.
    if (LOld == LNew) return;
    Doc()->RemoveChild(LOld);
  }
  if (LNew) Doc()->AppendChild(LNew);
}

TIntf<IDOMElement> TKvDOMDocumentImpl::createElement(const String& tagName) {
  auto* e = New<TKvDOMElement>();
  // The interface is made before the name is set. Should the setter raise, the reference is
  // already there to let the new node go. The other factory methods keep the same order. None of
  // them inserts the node; that is left to the caller.
  TIntf<IDOMElement> r = KvDOMIntf<IDOMElement>(e);
  e->SetQualifiedName(tagName);
  return r;
}

TIntf<IDOMElement> TKvDOMDocumentImpl::createElementNS(const String& namespaceURI, const String& qualifiedName) {
  auto* e = New<TKvDOMElement>();
  TIntf<IDOMElement> r = KvDOMIntf<IDOMElement>(e);
  // The qualified name, and with it any prefix, is in place before the URI is set, as in
  // createAttributeNS.
  e->SetQualifiedName(qualifiedName);
  e->SetNamespaceURI(namespaceURI);
  return r;
}

TIntf<IDOMAttr> TKvDOMDocumentImpl::createAttribute(const String& name) {
  auto* a = New<TKvDOMAttribute>();
  TIntf<IDOMAttr> r = KvDOMIntf<IDOMAttr>(a);
  a->SetQualifiedName(name);
  return r;
}

TIntf<IDOMAttr> TKvDOMDocumentImpl::createAttributeNS(const String& namespaceURI, const String& qualifiedName) {
  auto* a = New<TKvDOMAttribute>();
  TIntf<IDOMAttr> r = KvDOMIntf<IDOMAttr>(a);
  a->SetQualifiedName(qualifiedName);
  a->SetNamespaceURI(namespaceURI);
  return r;
}

TIntf<IDOMDocumentFragment> TKvDOMDocumentImpl::createDocumentFragment() {
  throw EKvDomNotSupported(_cKvDOMNoFragments);
}

TIntf<IDOMEntityReference> TKvDOMDocumentImpl::createEntityReference(const String&) {
  throw EKvDomNotSupported(_cKvDOMNoEntityRefs);
}

TIntf<IDOMText> TKvDOMDocumentImpl::createTextNode(const String& data) {
  auto* t = New<TKvDOMText>();
  TIntf<IDOMText> r = KvDOMIntf<IDOMText>(t);
  t->SetNodeValue(data);
  return r;
}

TIntf<IDOMComment> TKvDOMDocumentImpl::createComment(const String& data) {
  auto* c = New<TKvDOMComment>();
  TIntf<IDOMComment> r = KvDOMIntf<IDOMComment>(c);
  c->SetNodeValue(data);
  return r;
}

TIntf<IDOMCDATASection> TKvDOMDocumentImpl::createCDATASection(const String& data) {
  auto* c = New<TKvDOMCDATA>();
  TIntf<IDOMCDATASection> r = KvDOMIntf<IDOMCDATASection>(c);
  c->SetNodeValue(data);
  return r;
}

TIntf<IDOMProcessingInstruction> TKvDOMDocumentImpl::createProcessingInstruction(const String& target,
                                                                                 const String& data) {
  auto* p = New<TKvDOMProcessingInstruction>();
  TIntf<IDOMProcessingInstruction> r = KvDOMIntf<IDOMProcessingInstruction>(p);
  p->SetQualifiedName(target);
  p->SetData(data);
  return r;
}

TIntf<IDOMNodeList> TKvDOMDocumentImpl::getElementsByTagName(const String& tagName) {
  TKvDOMElement* e = Doc()->DocumentElement();
  // A document without a document element gives an empty list, so callers can loop without testing
  // for null.
  return e ? HandedOut(e->CreateElementList(tagName, true)) : NewEmptyElementList();
}

TIntf<IDOMNodeList> TKvDOMDocumentImpl::getElementsByTagNameNS(const String& namespaceURI, const String& localName) {
  TKvDOMElement* e = Doc()->DocumentElement();
  return e ? HandedOut(e->CreateElementList(namespaceURI, localName, true)) : NewEmptyElementList();
}

TIntf<IDOMNode> TKvDOMDocumentImpl::importNode(IDOMNode* importedNode, bool deep) {
  TKvDOMNode* n = KvDOMAdaptedNodeOf<TKvDOMNode>(importedNode);
  // Imports a copy; the original stays where it is. Null gives null.
  return n ? KvDOMIntf<IDOMNode>(n->CloneNode(deep)) : TIntf<IDOMNode>();
}

// Compared as data: the value never becomes part of a path.
TIntf<IDOMElement> TKvDOMDocumentImpl::getElementById(const String& elementId) {
  TKvDOMElement* e = Doc()->DocumentElement();
  return KvDOMIntf<IDOMElement>(e ? FindById(e, elementId) : nullptr);
}

TIntf<IDOMNamedNodeMap> TKvDOMDocumentImpl::get_entities() {
  // A new empty map on each call, so whatever a caller adds to it does not reach the document. The
  // same holds for the notations.
  return HandedOut<IDOMNamedNodeMap>(New<TKvDOMNodeList>());
}

TIntf<IDOMNamedNodeMap> TKvDOMDocumentImpl::get_notations() {
  return HandedOut<IDOMNamedNodeMap>(New<TKvDOMNodeList>());
}

// ---------------------------------------------------------------------------
// Lists

TIntf<IDOMNode> TKvDOMNodeListImpl::get_item(Integer index) { return KvDOMIntf<IDOMNode>(List()->GetItem(index)); }

TIntf<IDOMNode> TKvDOMNodeListImpl::getNamedItem(const String& name) {
  return KvDOMIntf<IDOMNode>(List()->Find(name, {soRaise, soQualifiedName}));
}

TIntf<IDOMNode> TKvDOMNodeListImpl::getNamedItemNS(const String& namespaceURI, const String& localName) {
  return KvDOMIntf<IDOMNode>(List()->Find(namespaceURI, localName));
}

// Appended: no namesake is replaced (see AddNode).
TIntf<IDOMNode> TKvDOMNodeListImpl::setNamedItem(IDOMNode* arg) {
  AddNode(RequiredNodeOf<TKvDOMNode>(arg), nullptr, rdpLast);
  return TIntf<IDOMNode>(arg);
}

// The node lives as long as the answer (see TakeOut).
TIntf<IDOMNode> TKvDOMNodeListImpl::removeNamedItem(const String& name) {
  return TakenOut<IDOMNode>(List()->Find(name, {soQualifiedName}));
}

TIntf<IDOMNode> TKvDOMNodeListImpl::removeNamedItemNS(const String& namespaceURI, const String& localName) {
  return TakenOut<IDOMNode>(List()->Find(namespaceURI, localName));
}

void TKvDOMNodeListImpl::HoldItems() {
  // A list with a parent needs no holds, since its nodes live in that parent's tree. One without a
  // parent keeps an interface to each node, so that the nodes last as long as the holds. A further
  // call builds the holds anew from the items then in the list.
  if (List()->Parent()) return;
  FHeld.clear();
  for (TKvDOMNode* n : *List()) FHeld.push_back(KvDOMIntf<IDOMNode>(n));
}

}  // namespace Korvane
