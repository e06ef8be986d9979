// A second, minimal vendor of the framework's DOM, written against the
// interfaces only: enough to build a small tree and write it as XML.
// Whatever it does not need raises ENotImplemented.
#pragma once

#include <vector>

#include "RtlXMLDom.h"
#include "WinCOM.h"

namespace KvTinyDOM {

using namespace Korvane;

// The order counts: QueryInterface takes every kind from Text onwards as character data, so a kind
// that is not character data must stand before Text.
enum class TKind { Doc,
                   Elem,
                   Attr,
                   Text,
                   CData,
                   Comment };

// Serves as the whole body of a method, which lets an unsupported member be declared and refused
// on one line.
#define KV_TINY_NI \
  { throw ENotImplemented(u"tiny"); }

// One class plays every kind of node. It inherits all the interfaces, and Kind decides which of
// them an object admits to and how get_xml writes it.
class TTinyNode : public TInterfacedObject,
                  public virtual IDOMDocument,
                  public virtual IDOMElement,
                  public virtual IDOMAttr,
                  public virtual IDOMCDATASection,
                  public virtual IDOMComment,
                  public virtual IDOMNodeEx {
 public:
  KV_CLASS(TTinyNode, TInterfacedObject, u"TinyDOMVendor")
  TTinyNode(TKind AKind, const String& AName, const String& AValue, TTinyNode* AOwner)
      : Kind(AKind), Name(AName), Value(AValue), Owner(AOwner) {}

  // Checks the kind before handing out an interface. The class implements them all, so without
  // this test an element could be taken for a comment. An element answers to IDOMElement but not
  // to IDOMText, while a CDATA node answers to IDOMText, IDOMCDATASection and IDOMCharacterData. A
  // refusal clears the result pointer.
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    bool LOk = AIID == IInterface::IID || AIID == IDOMNode::IID || AIID == IDOMNodeEx::IID ||
               (Kind == TKind::Doc && AIID == IDOMDocument::IID) || (Kind == TKind::Elem && AIID == IDOMElement::IID) ||
               (Kind == TKind::Attr && AIID == IDOMAttr::IID) ||
               ((Kind == TKind::Text || Kind == TKind::CData) && AIID == IDOMText::IID) ||
               (Kind == TKind::CData && AIID == IDOMCDATASection::IID) ||
               (Kind == TKind::Comment && AIID == IDOMComment::IID) ||
               (Kind >= TKind::Text && AIID == IDOMCharacterData::IID);
    if (LOk && KvGetInterface<IDOMNode, IDOMNodeEx, IDOMDocument, IDOMElement, IDOMAttr, IDOMCharacterData, IDOMText,
                              IDOMCDATASection, IDOMComment>(this, AIID, AObj))
      return S_OK;
    *AObj = nullptr;
    return E_NOINTERFACE;
  }
  // The interface bases and TInterfacedObject each bring these two methods, so they are overridden
  // here once, and every interface of a node shares a single reference count.
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  // Turns an interface into the object behind it by a dynamic_cast from IDOMNode. The result is a
  // plain pointer that holds no reference, so the caller must keep the node alive while using it.
  static TTinyNode* Of(IInterface* AIntf) {
    // Only its own nodes: another vendor's node is refused.
    TIntf<IDOMNode> n = KvQueryIntf<IDOMNode>(AIntf);
    auto* r = dynamic_cast<TTinyNode*>(n.get());
    if (!r) throw EIntfCastError(u"Interface not supported");
    return r;
  }
  // Makes this object the owner of the new node, so it is meant to be called on the document. The
  // node is not yet part of the tree; appendChild or setAttributeNode puts it there.
  TIntf<TTinyNode> NewNode(TKind AKind, const String& AName, const String& AValue = String()) {
    return TIntf<TTinyNode>(New<TTinyNode>(AKind, AName, AValue, this));
  }

  // Nodes
  String get_nodeName() override { return Name; }
  String get_nodeValue() override { return Value; }
  void set_nodeValue(const String& v) override { Value = v; }
  DOMNodeType get_nodeType() override { return 1; }
  // A node keeps no link to its parent or siblings, so walking the tree is refused. The finished
  // tree is read through get_xml instead.
  TIntf<IDOMNode> get_parentNode() override KV_TINY_NI;
  TIntf<IDOMNodeList> get_childNodes() override KV_TINY_NI;
  TIntf<IDOMNode> get_firstChild() override KV_TINY_NI;
  TIntf<IDOMNode> get_lastChild() override KV_TINY_NI;
  TIntf<IDOMNode> get_previousSibling() override KV_TINY_NI;
  TIntf<IDOMNode> get_nextSibling() override KV_TINY_NI;
  TIntf<IDOMNamedNodeMap> get_attributes() override KV_TINY_NI;
  TIntf<IDOMDocument> get_ownerDocument() override { return TIntf<IDOMDocument>(Owner); }
  String get_namespaceURI() override KV_TINY_NI;
  String get_prefix() override KV_TINY_NI;
  String get_localName() override KV_TINY_NI;
  TIntf<IDOMNode> insertBefore(IDOMNode*, IDOMNode*) override KV_TINY_NI;
  TIntf<IDOMNode> replaceChild(IDOMNode*, IDOMNode*) override KV_TINY_NI;
  TIntf<IDOMNode> removeChild(IDOMNode*) override KV_TINY_NI;
  TIntf<IDOMNode> appendChild(IDOMNode* newChild) override {
    // Runs first, so a foreign node raises before the list of children has changed.
    TTinyNode* n = Of(newChild);
    // The list holds a counted reference, which keeps the child alive after the caller lets go of
    // it. The node is not taken out of an earlier parent, so each node should be appended once.
    Children.emplace_back(n);
    return TIntf<IDOMNode>(newChild);
  }
  bool hasChildNodes() override { return !Children.empty(); }
  TIntf<IDOMNode> cloneNode(bool) override KV_TINY_NI;
  void normalize() override KV_TINY_NI;
  bool supports(const String&, const String&) override { return false; }
  String get_text() override KV_TINY_NI;
  void set_text(const String&) override KV_TINY_NI;
  // Builds the text recursively, with no line breaks or indentation of its own, so a test can
  // compare the result exactly. A document is just its children one after another.
  String get_xml() override {
    String r;
    switch (Kind) {
      case TKind::Doc:
        for (auto& c : Children) r += c->get_xml();
        break;
      case TKind::Elem:
        r = u"<" + Name;
        // Attributes come out in the order in which they were set.
        for (auto& a : Attrs) r += u" " + a->Name + u"=\"" + Escaped(a->Value) + u"\"";
        r += u">";
        for (auto& c : Children) r += c->get_xml();
        // An element without children also gets a separate end tag, never the short form.
        r += u"</" + Name + u">";
        break;
      // Used when an attribute node is asked for its own text; an element writes its attributes
      // itself.
      case TKind::Attr: r = Name + u"=\"" + Escaped(Value) + u"\""; break;
      case TKind::Text: r = Escaped(Value); break;
      // The value goes in unescaped, because markup characters stand for themselves inside a CDATA
      // section.
      case TKind::CData: r = u"<![CDATA[" + Value + u"]]>"; break;
      case TKind::Comment: r = u"<!--" + Value + u"-->"; break;
    }
    return r;
  }
  void transformNode(IDOMNode*, WideString&) override KV_TINY_NI;
  void transformNode(IDOMNode*, IDOMDocument*) override KV_TINY_NI;

  // Documents
  TIntf<IDOMDocumentType> get_doctype() override { return nullptr; }
  TIntf<IDOMImplementation> get_domImplementation() override KV_TINY_NI;
  // Answers the first child that is an element, passing over comments and other nodes before it,
  // or nil if there is none.
  TIntf<IDOMElement> get_documentElement() override {
    for (auto& c : Children)
      if (c->Kind == TKind::Elem) return TIntf<IDOMElement>(c.get());
    return nullptr;
  }
  // Appends and does not replace, so it suits a document that has no element yet:
  // get_documentElement would go on answering the earlier one.
  void set_documentElement(IDOMElement* element) override { appendChild(element); }
  TIntf<IDOMElement> createElement(const String& tagName) override {
    // The temporary from NewNode lives until the end of the statement, so the returned interface
    // has taken its own reference before the first one is released.
    return TIntf<IDOMElement>(NewNode(TKind::Elem, tagName).get());
  }
  TIntf<IDOMDocumentFragment> createDocumentFragment() override KV_TINY_NI;
  // Text, comment and CDATA nodes carry their content in Value and have an empty Name.
  TIntf<IDOMText> createTextNode(const String& data) override {
    return TIntf<IDOMText>(NewNode(TKind::Text, String(), data).get());
  }
  TIntf<IDOMComment> createComment(const String& data) override {
    return TIntf<IDOMComment>(NewNode(TKind::Comment, String(), data).get());
  }
  TIntf<IDOMCDATASection> createCDATASection(const String& data) override {
    return TIntf<IDOMCDATASection>(NewNode(TKind::CData, String(), data).get());
  }
  TIntf<IDOMProcessingInstruction> createProcessingInstruction(const String&, const String&) override KV_TINY_NI;
  // The attribute starts with an empty value; set_value or set_nodeValue fills it in.
  TIntf<IDOMAttr> createAttribute(const String& name) override {
    return TIntf<IDOMAttr>(NewNode(TKind::Attr, name).get());
  }
  TIntf<IDOMEntityReference> createEntityReference(const String&) override KV_TINY_NI;
  TIntf<IDOMNodeList> getElementsByTagName(const String&) override KV_TINY_NI;
  TIntf<IDOMNode> importNode(IDOMNode*, bool) override KV_TINY_NI;
  // The namespace address is dropped and the qualified name kept whole, so a name such as p:item
  // is written with its prefix. A namespace declaration appears in the output only if it is added
  // as an attribute.
  TIntf<IDOMElement> createElementNS(const String&, const String& qualifiedName) override {
    return createElement(qualifiedName);
  }
  TIntf<IDOMAttr> createAttributeNS(const String&, const String& qualifiedName) override {
    return createAttribute(qualifiedName);
  }
  TIntf<IDOMNodeList> getElementsByTagNameNS(const String&, const String&) override KV_TINY_NI;
  TIntf<IDOMElement> getElementById(const String&) override KV_TINY_NI;

  // Elements. setAttributeNode answers nil, as for an attribute that
  // replaced nothing.
  String get_tagName() override { return Name; }
  String getAttribute(const String&) override KV_TINY_NI;
  void setAttribute(const String&, const String&) override KV_TINY_NI;
  void removeAttribute(const String&) override KV_TINY_NI;
  TIntf<IDOMAttr> getAttributeNode(const String&) override KV_TINY_NI;
  TIntf<IDOMAttr> setAttributeNode(IDOMAttr* newAttr) override {
    // Appends without looking for an attribute of the same name, so each name should be set once
    // per element.
    Attrs.emplace_back(Of(newAttr));
    return nullptr;
  }
  TIntf<IDOMAttr> removeAttributeNode(IDOMAttr*) override KV_TINY_NI;
  String getAttributeNS(const String&, const String&) override KV_TINY_NI;
  void setAttributeNS(const String&, const String&, const String&) override KV_TINY_NI;
  void removeAttributeNS(const String&, const String&) override KV_TINY_NI;
  TIntf<IDOMAttr> getAttributeNodeNS(const String&, const String&) override KV_TINY_NI;
  // Nodes store no namespace, so there is nothing more to do here than in the plain form.
  TIntf<IDOMAttr> setAttributeNodeNS(IDOMAttr* newAttr) override { return setAttributeNode(newAttr); }
  bool hasAttribute(const String&) override KV_TINY_NI;
  bool hasAttributeNS(const String&, const String&) override KV_TINY_NI;

  // Attributes and character data
  String get_name() override { return Name; }
  bool get_specified() override { return true; }
  String get_value() override { return Value; }
  void set_value(const String& v) override { Value = v; }
  TIntf<IDOMElement> get_ownerElement() override KV_TINY_NI;
  String get_data() override { return Value; }
  void set_data(const String& v) override { Value = v; }
  // Counts UTF-16 units, not characters: a character outside the basic plane counts as 2.
  Integer get_length() override { return static_cast<Integer>(Value.size()); }
  String substringData(Integer, Integer) override KV_TINY_NI;
  void appendData(const String&) override KV_TINY_NI;
  void insertData(Integer, const String&) override KV_TINY_NI;
  void deleteData(Integer, Integer) override KV_TINY_NI;
  void replaceData(Integer, Integer, const String&) override KV_TINY_NI;
  TIntf<IDOMText> splitText(Integer) override KV_TINY_NI;

  TKind Kind;
  String Name, Value;
  // A counted reference here would form a cycle with the document's list of children, and neither
  // side would ever be released.
  TTinyNode* Owner;  // the document; not counted, it outlives its nodes in the tests
  // References run from parent to child only, so releasing the document releases the tree below
  // it, apart from nodes that are still held elsewhere.
  std::vector<TIntf<TTinyNode>> Children, Attrs;

 private:
  // Serves both text and attribute values. The double quote needs replacing only in attributes,
  // which are written between double quotes, but is replaced in text too. Working character by
  // character keeps the ampersands it adds from being escaped again.
  static String Escaped(const String& S) {
    String r;
    for (char16_t c : S) {
      if (c == u'<')
        r += u"&lt;";
      else if (c == u'&')
        r += u"&amp;";
      else if (c == u'"')
        r += u"&quot;";
      else
        r += c;
    }
    return r;
  }
};

#undef KV_TINY_NI

// Its documents never get a document element from createDocument.
class TTinyImplementation : public TInterfacedObject, public virtual IDOMImplementation {
 public:
  KV_CLASS(TTinyImplementation, TInterfacedObject, u"TinyDOMVendor")
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    // Offers the DOM interface first and leaves every other request to the base class.
    if (KvGetInterface<IDOMImplementation>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  bool hasFeature(const String&, const String&) override { return false; }
  TIntf<IDOMDocumentType> createDocumentType(const String&, const String&, const String&) override {
    return nullptr;
  }
  // Ignores its arguments, so the caller has to create the root element and attach it.
  TIntf<IDOMDocument> createDocument(const String&, const String&, IDOMDocumentType*) override {
    auto* d = New<TTinyNode>(TKind::Doc, String(), String(), nullptr);
    // There is no document to pass as owner while the document itself is being made, so the link
    // is set afterwards. With it, get_ownerDocument on the document answers the document itself.
    d->Owner = d;
    return TIntf<IDOMDocument>(d);
  }
};

class TTinyVendor : public TDOMVendor {
 public:
  // The name can be chosen by the caller and is what Description answers, so two vendors can be
  // told apart.
  KV_CLASS(TTinyVendor, TDOMVendor, u"TinyDOMVendor")
  explicit TTinyVendor(const String& AName = u"Tiny") : FName(AName) {}
  String Description() override { return FName; }
  TIntf<IDOMImplementation> DOMImplementation() override {
    // Each call makes a new object; the implementation has no fields, so the instances are
    // interchangeable.
    return TIntf<IDOMImplementation>(New<TTinyImplementation>());
  }

 private:
  String FName;
};

// Registered for the lifetime of a test.
struct TTinyRegistration {
  // Member initializers run before the constructor body, so the vendor exists by the time it is
  // registered.
  TTinyVendor* Vendor = New<TTinyVendor>();
  TTinyRegistration() { RegisterDOMVendor(Vendor); }
  ~TTinyRegistration() {
    // The vendor must be unregistered before it is freed, or the list of vendors would be left
    // pointing at a deleted object.
    UnRegisterDOMVendor(Vendor);
    Vendor->Free();
  }
};

}  // namespace KvTinyDOM
