// The DOM's vendor and implementation, and the by-vendor construction
// routines.
#include "uKvXMLDOMVendor.h"

namespace Korvane {

namespace {

inline constexpr char16_t _cKvDOMNoDoctype[] = u"The doctype functionality is not implemented!";
inline constexpr char16_t _cKvDOMNotImplemented[] = u"Not implemented";
inline constexpr char16_t _cKvDOMNoElement[] = u"An element is required.";
inline constexpr char16_t _cKvDOMNoDocument[] = u"A document is required.";
inline constexpr char16_t _cKvDOMNoOwnerDocument[] = u"The element belongs to no document.";
inline constexpr char16_t _cKvDOMVendorNoDocument[] = u"The DOM vendor \"%s\" made no document.";

// The vendor this library registered; nil when another module's was found.
TKvDOMVendor* GVendor = nullptr;

// Both failures raise before anything is created, so the helpers below add nothing when the
// element is null or belongs to no document.
TIntf<IDOMDocument> OwnerDocumentOf(IDOMElement* AElement) {
  if (!AElement) throw EArgumentNilException(_cKvDOMNoElement);
  TIntf<IDOMDocument> d = AElement->get_ownerDocument();
  if (!d) throw EKvDomHierarchyRequest(_cKvDOMNoOwnerDocument);
  return d;
}

// Returns the node that was made, not the result of appendChild, so the caller keeps the specific
// interface type and need not query for it.
template <class I>
TIntf<I> Appended(IDOMElement* AElement, TIntf<I> ANode) {
  AElement->appendChild(ANode.get());
  return ANode;
}

}  // namespace

TIntf<IDOMImplementation> TKvDOMVendor::DOMImplementation() {
  return TIntf<IDOMImplementation>(New<TKvDOMImplementation>());
}

HRESULT TKvDOMImplementation::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IDOMImplementation>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}

// Names and versions compare without regard to case; an empty version matches neither number and
// gives false.
bool TKvDOMImplementation::hasFeature(const String& feature, const String& version) {
  return SameText(feature, u"xml") && (SameText(version, u"1.0") || SameText(version, u"2.0"));
}

TIntf<IDOMDocumentType> TKvDOMImplementation::createDocumentType(const String&, const String&, const String&) {
  throw EKvDomNotSupported(_cKvDOMNotImplemented);
}

TIntf<IDOMDocument> TKvDOMImplementation::createDocument(const String& namespaceURI, const String& qualifiedName,
                                                         IDOMDocumentType* doctype) {
  if (doctype) throw EKvDomNotSupported(_cKvDOMNoDoctype);
  TKvDOMDocument* d = TKvDOMDocument::Create();
  // From here the reference owns the document, also when the rest raises.
  TIntf<IDOMDocument> r = KvDOMIntf<IDOMDocument>(d);
  // A blank name gives a document without a root, and the namespace is then ignored.
  if (!Trim(qualifiedName).empty()) {
    TKvDOMElement* e = d->CreateRootNode(qualifiedName);
    // The namespace is declared on the root itself: p:root gets xmlns:p, a plain root gets xmlns.
    // With a blank namespace no declaration is added.
    if (!Trim(namespaceURI).empty())
      e->SetAttribute(e->Prefix().empty() ? String(u"xmlns") : u"xmlns:" + e->Prefix(), namespaceURI);
  }
  return r;
}

TIntf<IDOMDocument> KvCreateDOM(const String& AVendorName, const String& ANamespaceURI,
                                const String& AQualifiedName) {
  TIntf<IDOMImplementation> LImpl = GetDOM(AVendorName);
  // A missing implementation and an implementation that returns no document end in the same error.
  TIntf<IDOMDocument> d = LImpl ? LImpl->createDocument(ANamespaceURI, AQualifiedName, nullptr) : nullptr;
  if (!d) throw EKvDomException(Format(_cKvDOMVendorNoDocument, {AVendorName}));
  // A vendor may leave the root to the caller; it is then added here from the same names. This
  // library's own implementation has already made it when the name is not blank.
  if (!d->get_documentElement()) {
    TIntf<IDOMElement> e = d->createElementNS(ANamespaceURI, AQualifiedName);
    d->set_documentElement(e.get());
  }
  return d;
}

TIntf<IKvDOMDocument> KvCreateDOM(const String& AXML) {
  return KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(AXML));
}

TIntf<IDOMElement> KvAddElement(IDOMElement* AElement, const String& ATagName) {
  return Appended(AElement, OwnerDocumentOf(AElement)->createElement(ATagName));
}

TIntf<IDOMElement> KvAddElement(IDOMElement* AElement, const String& ANamespaceURI, const String& AQualifiedName) {
  return Appended(AElement, OwnerDocumentOf(AElement)->createElementNS(ANamespaceURI, AQualifiedName));
}

TIntf<IDOMAttr> KvAddAttribute(IDOMElement* AElement, const String& AName) {
  TIntf<IDOMAttr> a = OwnerDocumentOf(AElement)->createAttribute(AName);
  // Attributes are attached through setAttributeNode, not appended as children; by the DOM rules
  // one of the same name is replaced.
  AElement->setAttributeNode(a.get());
  return a;
}

TIntf<IDOMAttr> KvAddAttribute(IDOMElement* AElement, const String& ANamespaceURI, const String& AQualifiedName) {
  TIntf<IDOMAttr> a = OwnerDocumentOf(AElement)->createAttributeNS(ANamespaceURI, AQualifiedName);
  AElement->setAttributeNode(a.get());
  return a;
}

TIntf<IDOMText> KvAddText(IDOMElement* AElement, const String& AText) {
  return Appended(AElement, OwnerDocumentOf(AElement)->createTextNode(AText));
}

TIntf<IDOMCDATASection> KvAddCDATA(IDOMElement* AElement, const String& AText) {
  return Appended(AElement, OwnerDocumentOf(AElement)->createCDATASection(AText));
}

TIntf<IDOMComment> KvAddComment(IDOMElement* AElement, const String& AComment) {
  return Appended(AElement, OwnerDocumentOf(AElement)->createComment(AComment));
}

String KvFormatXML(const String& AXML) {
  TKvDOMDocument* d = TKvDOMDocument::CreateFromXML(AXML);
  // A parse error leaves nothing to free here, because CreateFromXML raises before d is set. From
  // here both ways out free the document.
  try {
    String r = d->FormattedXML();
    d->Free();
    return r;
  } catch (...) {
    d->Free();
    throw;
  }
}

String KvFormatXML(const AnsiString& AXML) { return KvFormatXML(RtlDecodeBytes(AXML)); }

String KvFormatXML(IDOMDocument* ADocument) {
  if (!ADocument) throw EArgumentNilException(_cKvDOMNoDocument);
  // Only the text is taken from the given document and parsed anew, so the document may come from
  // another vendor as long as it offers IDOMNodeEx.
  TIntf<IDOMNodeEx> n = KvQueryIntf<IDOMNodeEx>(ADocument);
  if (!n) throw EIntfCastError(u"Interface not supported");
  return KvFormatXML(n->get_xml());
}

void KvXMLDOMVendorInitialization() {
  // If the name is already registered, GVendor stays null, and that tells the finalization that
  // there is nothing of its own to remove.
  if (DOMVendors().Find(cKvDOMVendorName)) return;
  GVendor = New<TKvDOMVendor>();
  RegisterDOMVendor(GVendor);
}

void KvXMLDOMVendorFinalization() {
  if (!GVendor) return;
  // The registry lets go of the vendor before it is freed; clearing the pointer makes a second
  // call do nothing.
  UnRegisterDOMVendor(GVendor);
  GVendor->Free();
  GVendor = nullptr;
}

}  // namespace Korvane
