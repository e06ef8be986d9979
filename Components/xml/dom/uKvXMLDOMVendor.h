// The DOM as a vendor of the class library's XML framework ("Korvane"),
// and the routines that build documents through any vendor's interfaces.
#pragma once

#include "RtlXMLDom.h"
#include "uKvXMLDOMIntf.h"

namespace Korvane {

inline constexpr char16_t cKvDOMVendorName[] = u"Korvane";

class TKvDOMVendor : public TDOMVendor {
 public:
  KV_CLASS(TKvDOMVendor, TDOMVendor, u"uKvXMLDOM")
  String Description() override { return cKvDOMVendorName; }
  // A new implementation for every request.
  TIntf<IDOMImplementation> DOMImplementation() override;
};

// Holds no state; freed with its last reference.
class TKvDOMImplementation : public TKvObject, public virtual IDOMImplementation {
 public:
  KV_CLASS(TKvDOMImplementation, TKvObject, u"uKvXMLDOM")
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }
  // XML 1.0 and 2.0, names without regard to case.
  bool hasFeature(const String& feature, const String& version) override;
  // Document types are not made: EKvDomNotSupported.
  TIntf<IDOMDocumentType> createDocumentType(const String& qualifiedName, const String& publicId,
                                             const String& systemId) override;
  // A blank name gives a document without document element; a namespace
  // URI is declared on the document element (xmlns, or xmlns:prefix).
  TIntf<IDOMDocument> createDocument(const String& namespaceURI, const String& qualifiedName,
                                     IDOMDocumentType* doctype) override;
};

// A document of the vendor registered under AVendorName, always with a
// document element of that name; EDOMVendorNotFound for an unknown vendor.
TIntf<IDOMDocument> KvCreateDOM(const String& AVendorName, const String& ANamespaceURI,
                                const String& AQualifiedName);
// A document of this DOM read from the text.
TIntf<IKvDOMDocument> KvCreateDOM(const String& AXML);

// Each adds a node made by the element's owner document to the element
// (of any vendor) and answers that node, whatever the add answered.
TIntf<IDOMElement> KvAddElement(IDOMElement* AElement, const String& ATagName);
TIntf<IDOMElement> KvAddElement(IDOMElement* AElement, const String& ANamespaceURI, const String& AQualifiedName);
TIntf<IDOMAttr> KvAddAttribute(IDOMElement* AElement, const String& AName);
TIntf<IDOMAttr> KvAddAttribute(IDOMElement* AElement, const String& ANamespaceURI, const String& AQualifiedName);
TIntf<IDOMText> KvAddText(IDOMElement* AElement, const String& AText);
TIntf<IDOMCDATASection> KvAddCDATA(IDOMElement* AElement, const String& AText);
TIntf<IDOMComment> KvAddComment(IDOMElement* AElement, const String& AComment);

// The text reformatted with the XML writer's line breaks and indentation.
String KvFormatXML(const String& AXML);
// 8-bit text in the system code page.
String KvFormatXML(const AnsiString& AXML);
// A document of any vendor, through its XML text.
String KvFormatXML(IDOMDocument* ADocument);

// Registers the vendor unless one of its name is there already; the
// finalization withdraws and frees only a vendor that it registered.
void KvXMLDOMVendorInitialization();
void KvXMLDOMVendorFinalization();

}  // namespace Korvane
