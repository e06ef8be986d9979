// A model of the class library's XML framework DOM: its node, list and
// document interfaces, the DOM implementation interface and the registry of
// DOM vendors, through which code written against these interfaces finds an
// implementation by name.
//
// What it models: the interfaces and the vendor list, nothing behind them;
// an implementation comes from a vendor that some library registers.
// Interface arguments are borrowed; results are counted references, nil for
// no node. Methods report failures by raising.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "Rtl.h"

namespace Korvane {

// No vendor is registered under the name asked for.
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EDOMVendorNotFound, Exception)
inline constexpr char16_t SDOMVendorNotFound[] = u"No DOM vendor is registered under the name \"%s\".";

// COM's stream (the Windows services' stand-in): taken by pointer only.
class IStream;

// The interfaces name each other in their results and arguments, so all of them are declared
// before the first is defined.
class IDOMNode;
class IDOMNodeList;
class IDOMNamedNodeMap;
class IDOMDocument;
class IDOMDocumentType;
class IDOMDocumentFragment;
class IDOMElement;
class IDOMAttr;
class IDOMText;
class IDOMComment;
class IDOMCDATASection;
class IDOMProcessingInstruction;
class IDOMEntityReference;

// The node type numbers of the W3C DOM.
using DOMNodeType = Word;

// The entry point to an implementation, reached through GetDOM or a vendor. A document type is
// made first and then handed to createDocument.
class IDOMImplementation : public virtual IInterface {
 public:
  // Each interface redeclares IID and so hides its base's: T::IID names T itself, even for
  // interfaces that add no method. The ids here differ only in their last digits, so a new
  // interface needs one not yet taken.
  static constexpr TGUID IID = TGUID::Parse("{2B2C8E5A-6C1F-4B7D-9A0E-3F58A1C2D401}");
  virtual bool hasFeature(const String& feature, const String& version) = 0;
  virtual TIntf<IDOMDocumentType> createDocumentType(const String& qualifiedName, const String& publicId,
                                                     const String& systemId) = 0;
  // The W3C DOM lets doctype be null for a document without a document type.
  virtual TIntf<IDOMDocument> createDocument(const String& namespaceURI, const String& qualifiedName,
                                             IDOMDocumentType* doctype) = 0;
};

// Base of the tree's node interfaces. Inheritance is virtual throughout, so an object that
// implements several of them, say IDOMText and IDOMNodeEx, has one IDOMNode and one IInterface
// part, and conversion to either is unambiguous.
class IDOMNode : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B2C8E5A-6C1F-4B7D-9A0E-3F58A1C2D402}");
  virtual String get_nodeName() = 0;
  virtual String get_nodeValue() = 0;
  // In the W3C DOM this has no effect on nodes without a value of their own, such as elements;
  // their text sits in child nodes.
  virtual void set_nodeValue(const String& value) = 0;
  // Tells which derived interface to expect, for example 1 for an element and 3 for text.
  virtual DOMNodeType get_nodeType() = 0;
  // Nil for a document, an attribute, or a node not yet put into a tree.
  virtual TIntf<IDOMNode> get_parentNode() = 0;
  // The W3C DOM makes this list live: removing child 0 turns the former child 1 into child 0, so a
  // loop that removes by index should run from the end.
  virtual TIntf<IDOMNodeList> get_childNodes() = 0;
  virtual TIntf<IDOMNode> get_firstChild() = 0;
  virtual TIntf<IDOMNode> get_lastChild() = 0;
  virtual TIntf<IDOMNode> get_previousSibling() = 0;
  virtual TIntf<IDOMNode> get_nextSibling() = 0;
  // Nil for nodes other than elements.
  virtual TIntf<IDOMNamedNodeMap> get_attributes() = 0;
  virtual TIntf<IDOMDocument> get_ownerDocument() = 0;
  virtual String get_namespaceURI() = 0;
  virtual String get_prefix() = 0;
  virtual String get_localName() = 0;
  // A nil refChild appends at the end. A newChild that already sits in a tree is moved, not
  // copied.
  virtual TIntf<IDOMNode> insertBefore(IDOMNode* newChild, IDOMNode* refChild) = 0;
  // The result is the node taken out, oldChild, not the one put in; holding it keeps the node
  // usable for insertion elsewhere.
  virtual TIntf<IDOMNode> replaceChild(IDOMNode* newChild, IDOMNode* oldChild) = 0;
  virtual TIntf<IDOMNode> removeChild(IDOMNode* oldChild) = 0;
  virtual TIntf<IDOMNode> appendChild(IDOMNode* newChild) = 0;
  virtual bool hasChildNodes() = 0;
  // With deep False the children are left out, but an element's attributes are still copied. The
  // copy has no parent until it is inserted.
  virtual TIntf<IDOMNode> cloneNode(bool deep) = 0;
  // Joins adjacent text nodes, which undoes what splitText does. References held to the merged
  // nodes may then point to nodes outside the tree.
  virtual void normalize() = 0;
  virtual bool supports(const String& feature, const String& version) = 0;
};

// Indices run from 0 to get_length() - 1; the W3C DOM answers an index outside that range with nil
// rather than a failure.
class IDOMNodeList : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B2C8E5A-6C1F-4B7D-9A0E-3F58A1C2D403}");
  virtual TIntf<IDOMNode> get_item(Integer index) = 0;
  virtual Integer get_length() = 0;
};

// Holds nodes by name, such as an element's attributes. The index serves only to walk through
// them: the W3C DOM promises no order.
class IDOMNamedNodeMap : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B2C8E5A-6C1F-4B7D-9A0E-3F58A1C2D404}");
  virtual TIntf<IDOMNode> get_item(Integer index) = 0;
  virtual Integer get_length() = 0;
  virtual TIntf<IDOMNode> getNamedItem(const String& name) = 0;
  // Gives back the node of the same name that was replaced, or nil when the name was new.
  virtual TIntf<IDOMNode> setNamedItem(IDOMNode* arg) = 0;
  virtual TIntf<IDOMNode> removeNamedItem(const String& name) = 0;
  virtual TIntf<IDOMNode> getNamedItemNS(const String& namespaceURI, const String& localName) = 0;
  virtual TIntf<IDOMNode> setNamedItemNS(IDOMNode* arg) = 0;
  virtual TIntf<IDOMNode> removeNamedItemNS(const String& namespaceURI, const String& localName) = 0;
};

// The text operations shared by text, CDATA and comment nodes. Processing instructions stand apart
// and declare their own data methods.
class IDOMCharacterData : public virtual IDOMNode {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B2C8E5A-6C1F-4B7D-9A0E-3F58A1C2D405}");
  virtual String get_data() = 0;
  virtual void set_data(const String& data) = 0;
  // The W3C DOM counts 16-bit units, so a character outside the basic plane counts as 2, and an
  // offset can fall in its middle.
  virtual Integer get_length() = 0;
  // Offsets count from 0.
  virtual String substringData(Integer offset, Integer count) = 0;
  virtual void appendData(const String& data) = 0;
  virtual void insertData(Integer offset, const String& data) = 0;
  virtual void deleteData(Integer offset, Integer count) = 0;
  // Equals deleteData followed by insertData at the same offset: on "abcdef", offset 1, count 2
  // and data "X" give "aXdef".
  virtual void replaceData(Integer offset, Integer count, const String& data) = 0;
};

// An attribute is a node but no child of its element: parent and siblings are nil, and the way
// back is get_ownerElement.
class IDOMAttr : public virtual IDOMNode {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B2C8E5A-6C1F-4B7D-9A0E-3F58A1C2D406}");
  virtual String get_name() = 0;
  // False when the value comes from a default in the document type rather than from the document's
  // text.
  virtual bool get_specified() = 0;
  virtual String get_value() = 0;
  virtual void set_value(const String& value) = 0;
  virtual TIntf<IDOMElement> get_ownerElement() = 0;
};

class IDOMElement : public virtual IDOMNode {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B2C8E5A-6C1F-4B7D-9A0E-3F58A1C2D407}");
  virtual String get_tagName() = 0;
  // An absent attribute and an empty one both read as ""; hasAttribute tells them apart.
  virtual String getAttribute(const String& name) = 0;
  virtual void setAttribute(const String& name, const String& value) = 0;
  virtual void removeAttribute(const String& name) = 0;
  virtual TIntf<IDOMAttr> getAttributeNode(const String& name) = 0;
  // Gives the replaced attribute or nil. An attribute that already belongs to another element has
  // to be cloned first.
  virtual TIntf<IDOMAttr> setAttributeNode(IDOMAttr* newAttr) = 0;
  virtual TIntf<IDOMAttr> removeAttributeNode(IDOMAttr* oldAttr) = 0;
  // Searches all descendants, not just children, in document order; "*" matches every name.
  virtual TIntf<IDOMNodeList> getElementsByTagName(const String& name) = 0;
  virtual String getAttributeNS(const String& namespaceURI, const String& localName) = 0;
  // Writing takes the qualified name, reading and removing the local one: set as "x:id", the
  // attribute is found again as "id" with the same namespaceURI.
  virtual void setAttributeNS(const String& namespaceURI, const String& qualifiedName, const String& value) = 0;
  virtual void removeAttributeNS(const String& namespaceURI, const String& localName) = 0;
  virtual TIntf<IDOMAttr> getAttributeNodeNS(const String& namespaceURI, const String& localName) = 0;
  virtual TIntf<IDOMAttr> setAttributeNodeNS(IDOMAttr* newAttr) = 0;
  virtual TIntf<IDOMNodeList> getElementsByTagNameNS(const String& namespaceURI, const String& localName) = 0;
  virtual bool hasAttribute(const String& name) = 0;
  virtual bool hasAttributeNS(const String& namespaceURI, const String& localName) = 0;
};

class IDOMText : public virtual IDOMCharacterData {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B2C8E5A-6C1F-4B7D-9A0E-3F58A1C2D408}");
  // On "abcdef", offset 2 leaves "ab" in this node and returns a new node with "cdef", placed as
  // its next sibling.
  virtual TIntf<IDOMText> splitText(Integer offset) = 0;
};

class IDOMComment : public virtual IDOMCharacterData {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B2C8E5A-6C1F-4B7D-9A0E-3F58A1C2D409}");
};

// Also an IDOMText, so code that handles text through that interface takes CDATA along;
// get_nodeType tells the two apart.
class IDOMCDATASection : public virtual IDOMText {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B2C8E5A-6C1F-4B7D-9A0E-3F58A1C2D40A}");
};

class IDOMProcessingInstruction : public virtual IDOMNode {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B2C8E5A-6C1F-4B7D-9A0E-3F58A1C2D40B}");
  virtual String get_target() = 0;
  virtual String get_data() = 0;
  virtual void set_data(const String& value) = 0;
};

class IDOMDocumentType : public virtual IDOMNode {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B2C8E5A-6C1F-4B7D-9A0E-3F58A1C2D40C}");
  virtual String get_name() = 0;
  virtual TIntf<IDOMNamedNodeMap> get_entities() = 0;
  virtual TIntf<IDOMNamedNodeMap> get_notations() = 0;
  virtual String get_publicId() = 0;
  virtual String get_systemId() = 0;
  virtual String get_internalSubset() = 0;
};

// A container for moving several nodes at once: inserting it inserts its children in order and
// leaves the fragment itself empty.
class IDOMDocumentFragment : public virtual IDOMNode {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B2C8E5A-6C1F-4B7D-9A0E-3F58A1C2D40D}");
};

class IDOMEntityReference : public virtual IDOMNode {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B2C8E5A-6C1F-4B7D-9A0E-3F58A1C2D40E}");
};

// The factory for the nodes of one tree. A created node belongs to this document from the start
// but appears in it only after appendChild, insertBefore or, for attributes, setAttributeNode.
class IDOMDocument : public virtual IDOMNode {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B2C8E5A-6C1F-4B7D-9A0E-3F58A1C2D40F}");
  virtual TIntf<IDOMDocumentType> get_doctype() = 0;
  virtual TIntf<IDOMImplementation> get_domImplementation() = 0;
  virtual TIntf<IDOMElement> get_documentElement() = 0;
  // An addition to the W3C DOM, where the document element is read-only.
  virtual void set_documentElement(IDOMElement* element) = 0;
  virtual TIntf<IDOMElement> createElement(const String& tagName) = 0;
  virtual TIntf<IDOMDocumentFragment> createDocumentFragment() = 0;
  virtual TIntf<IDOMText> createTextNode(const String& data) = 0;
  virtual TIntf<IDOMComment> createComment(const String& data) = 0;
  virtual TIntf<IDOMCDATASection> createCDATASection(const String& data) = 0;
  virtual TIntf<IDOMProcessingInstruction> createProcessingInstruction(const String& target,
                                                                       const String& data) = 0;
  virtual TIntf<IDOMAttr> createAttribute(const String& name) = 0;
  virtual TIntf<IDOMEntityReference> createEntityReference(const String& name) = 0;
  virtual TIntf<IDOMNodeList> getElementsByTagName(const String& tagName) = 0;
  // Copies a node of another document for use in this one and leaves the source where it was. The
  // copy still has to be inserted.
  virtual TIntf<IDOMNode> importNode(IDOMNode* importedNode, bool deep) = 0;
  virtual TIntf<IDOMElement> createElementNS(const String& namespaceURI, const String& qualifiedName) = 0;
  virtual TIntf<IDOMAttr> createAttributeNS(const String& namespaceURI, const String& qualifiedName) = 0;
  virtual TIntf<IDOMNodeList> getElementsByTagNameNS(const String& namespaceURI, const String& localName) = 0;
  // Goes by attributes known to be of type ID, not by any attribute that happens to be named "id".
  virtual TIntf<IDOMElement> getElementById(const String& elementId) = 0;
};

// Extensions of the framework.
class IDOMNodeEx : public virtual IDOMNode {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B2C8E5A-6C1F-4B7D-9A0E-3F58A1C2D410}");
  virtual String get_text() = 0;
  virtual void set_text(const String& value) = 0;
  virtual String get_xml() = 0;
  // The overloads differ in where the result goes: text into output, or nodes into a document the
  // caller already has.
  virtual void transformNode(IDOMNode* stylesheet, WideString& output) = 0;
  virtual void transformNode(IDOMNode* stylesheet, IDOMDocument* output) = 0;
};

// Not derived from IDOMNode, so path queries are an optional ability that a node object offers
// beside its node interface.
class IDOMNodeSelect : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B2C8E5A-6C1F-4B7D-9A0E-3F58A1C2D411}");
  virtual TIntf<IDOMNode> selectNode(const String& nodePath) = 0;
  virtual TIntf<IDOMNodeList> selectNodes(const String& nodePath) = 0;
};

// (Sender, asyncLoadState)
using TAsyncEventHandler = std::function<void(TObject* Sender, Integer AsyncLoadState)>;

// Loading and saving stand apart from IDOMDocument, so a document object has to offer this
// interface as well.
class IDOMPersist : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2B2C8E5A-6C1F-4B7D-9A0E-3F58A1C2D412}");
  virtual String get_xml() = 0;
  virtual Integer asyncLoadState() = 0;
  virtual bool load(const Variant& source) = 0;
  virtual bool loadxml(const String& value) = 0;
  // The stream overloads differ only in pointer type: a bare nullptr is ambiguous and needs a
  // cast. The same holds for saveToStream.
  virtual bool loadFromStream(TStream* stream) = 0;
  virtual bool loadFromStream(IStream* stream) = 0;
  virtual void save(const Variant& destination) = 0;
  virtual void saveToStream(TStream* stream) = 0;
  virtual void saveToStream(IStream* stream) = 0;
  // The handler is taken by value and may be empty; calling an empty std::function throws, so an
  // implementation tests it first.
  virtual void set_OnAsyncLoad(TObject* Sender, TAsyncEventHandler EventHandler) = 0;
};

// ---------------------------------------------------------------------------
// Vendors

// A DOM implementation known by name (its Description).
class TDOMVendor : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TDOMVendor, TObject)
  virtual String Description() = 0;
  // GetDOM calls this on each request; whether the result is shared or new is up to the vendor.
  virtual TIntf<IDOMImplementation> DOMImplementation() = 0;
};

// The registered vendors, not owned: whoever registers one withdraws and
// frees it. Names compare without regard to ASCII case.
class TDOMVendorList {
 public:
  // Count and Vendor lock separately, so in a loop over both a Remove on another thread can make a
  // late index raise EListError.
  Integer Count() const;
  TDOMVendor* Vendor(Integer AIndex) const;
  // The first vendor registered under the name, or nil.
  TDOMVendor* Find(const String& AVendorID) const;
  // Duplicates are kept. Of two vendors with one name, Find gives the earlier until it is removed.
  void Add(TDOMVendor* AVendor);
  void Remove(TDOMVendor* AVendor);

 private:
  // Mutable so that the const readers can lock. It guards the list, not the vendors: a pointer
  // handed out is used after the lock is gone.
  mutable std::mutex FLock;
  std::vector<TDOMVendor*> FVendors;
};

TDOMVendorList& DOMVendors();
void RegisterDOMVendor(TDOMVendor* AVendor);
void UnRegisterDOMVendor(TDOMVendor* AVendor);
// The implementation of the vendor registered under the name;
// EDOMVendorNotFound when there is none.
TIntf<IDOMImplementation> GetDOM(const String& AVendorDesc);

}  // namespace Korvane
