// The reference-counted interfaces of the DOM. Other libraries call the DOM
// through them, so the order of the operations in each interface is part
// of the contract and must not change. Interface arguments are borrowed;
// results are counted references, nil for a nil node.
#pragma once

#include "RtlXMLDom.h"
#include "WinCOM.h"
#include "uKvSerializer.h"
#include "uKvXMLDOM.h"

namespace Korvane {

// Declares two parallel families: abstract IKvDOM interfaces, and companion classes that implement
// them together with the class library's IDOM interfaces over the same DOM object. A call enters
// through either face, and the companion casts its FDOMObject to the node class it stands for and
// forwards. Interface arguments become nodes through KvDOMNodeOf or KvDOMAdaptedNodeOf, and nodes
// in results become interfaces through KvDOMIntf. The tree itself holds nearly all state; a
// companion adds only a kept event handler or, for a list, references to its nodes. A list that no
// node owns has to leave through KvDOMHandedOut, which makes it hold its nodes before the caller
// sees it.
inline constexpr char16_t _cKvDOMDocLoadFromStream[] =
    u"The LoadFromStream is not supported by the DOM Document. Use the LoadFromStreamEx instead.";
// The texts are inline, so all units that include this header share one array for each; a plain
// constexpr array at namespace scope would give each unit its own copy.
inline constexpr char16_t _cKvDOMDocSaveToStream[] =
    u"The SaveToStream is not supported by the DOM Document. Use the SaveToStreamEx instead.";
inline constexpr char16_t _cKvDOMAttributesOnly[] = u"Only attributes can be added to the attributes of an element.";
inline constexpr char16_t _cKvDOMElementsOnly[] = u"Only elements can be added to the elements of an element.";
inline constexpr char16_t _cKvDOMCharNodesOnly[] =
    u"Only text, CDATA sections and comments can be added to the character nodes of an element.";
// The scope list is a derived view: an xmlns declaration is an attribute of some element, so a
// namespace comes into scope by changing that element's attributes, not by adding to this list.
inline constexpr char16_t _cKvDOMScopeReadOnly[] =
    u"The namespaces in scope follow the declarations of the elements; change those instead.";

// The interfaces name each other in a circle: a node answers a node list, and a node list answers
// nodes. Declaring them ahead breaks the circle, since an incomplete type is enough for a pointer
// parameter or for the argument of a TIntf result in a declaration.
class IKvDOMNode;
class IKvDOMElement;
class IKvDOMAttribute;
class IKvDOMText;
class IKvDOMCDATA;
class IKvDOMComment;
class IKvDOMDocument;
class IKvDOMNodeList;
class IKvDOMElementList;
class IKvDOMAttrList;

// Inheritance between the interfaces is virtual because a companion reaches this one by several
// routes: TKvDOMElementImpl gets it from TKvDOMNodeImpl and again from IKvDOMElement. Virtual
// bases merge these into one subobject, so the node methods written once in TKvDOMNodeImpl also
// serve the element's interface. With ordinary inheritance the second copy would keep its methods
// abstract and conversions to IKvDOMNode would be ambiguous.
class IKvDOMNode : public virtual IKvSerializable {
 public:
  // The identifier a caller queries by, parsed at compile time, and as much part of the contract
  // as the order of methods. Each interface declares its own IID, which hides the inherited one;
  // an interface added without one would compile and silently stand for its base in any code that
  // reads I::IID.
  static constexpr TGUID IID = TGUID::Parse("{5BA39F9D-B914-4685-9D31-0C7D618FF832}");
  virtual bool GetPreserveSpace() = 0;
  virtual String GetNodeValue() = 0;
  virtual String GetText() = 0;
  virtual String GetNamespaceURI() = 0;
  virtual String GetLocalName() = 0;
  virtual String GetPrefix() = 0;
  virtual String GetQualifiedName() = 0;
  virtual String GetFormattedInnerXML() = 0;
  virtual String GetFormattedXML() = 0;
  virtual String GetInnerXML() = 0;
  virtual String GetXML() = 0;
  virtual TIntf<IKvDOMNodeList> GetChildNodes() = 0;
  virtual TKvDOMNodeType GetNodeType() = 0;
  virtual void SetNodeValue(const String& AValue) = 0;
  virtual void SetPrefix(const String& AValue) = 0;
  virtual void SetQualifiedName(const String& AValue) = 0;
  virtual void SetInnerXML(const String& AValue) = 0;
  virtual void NormalizeTextNodes() = 0;
  // The code page comes from the caller because a fragment has no encoding of its own to go by.
  // The document's companion overrides this method and SaveToStream, as a document carries its own
  // code page and uses LoadFromStreamEx and SaveToStreamEx.
  virtual void LoadFromStream(TStream* AStream, Word AStreamCodePage) = 0;
  virtual void SaveToStream(TStream* AStream, Word AStreamCodePage, bool AFormatted) = 0;
  virtual void Clear() = 0;
  virtual TIntf<IKvDOMNode> CloneNode(bool AIncludeChildNodes) = 0;
  virtual Integer NodeCount() = 0;
  virtual TIntf<IKvDOMNode> AddChild(IKvDOMNode* ANode, IKvDOMNode* ARefNode, TKvDOMPosition APos) = 0;
  virtual void RemoveChild(IKvDOMNode* AChildNode) = 0;
  virtual TIntf<IKvDOMNode> InsertBefore(IKvDOMNode* ANewChild, IKvDOMNode* ARefChild) = 0;
  virtual TIntf<IKvDOMNode> AppendChild(IKvDOMNode* ANewChild) = 0;
  virtual TIntf<IKvDOMNode> SelectSingleNode(const String& ANodePath, TKvDOMSelectOptions ASelectOptions) = 0;
  virtual TIntf<IKvDOMNodeList> CreateNodeList(const String& ANodePath, TKvDOMSelectOptions ASelectOptions) = 0;
  virtual TIntf<IKvDOMNode> NextSibling() = 0;
  virtual TIntf<IKvDOMNode> PreviousSibling() = 0;
  virtual bool HasChilds() = 0;
  virtual bool HasAttributes() = 0;
  virtual void Transform(IKvDOMNode* AStylesheet, String& AOutput) = 0;
  // Two forms of one operation, told apart by their arguments: the form above writes its result as
  // text into AOutput, this one answers a new document interface. A class that overrides just one
  // of them hides the other from calls made through that class, so TKvDOMNodeImpl overrides both.
  virtual TIntf<IKvDOMDocument> Transform(IKvDOMNode* AStylesheet) = 0;
  virtual TIntf<IKvDOMDocument> Document() = 0;
  virtual TIntf<IKvDOMNode> ParentNode() = 0;
  virtual String NodePath(bool ALocalNames, const String& AIdAttribName) = 0;
};

// Adds the typed value, the attributes and the child elements to what any node offers. Many
// operations come in two forms, by a single name with select options or by a namespace URI with a
// name, and the number and types of the arguments decide which one runs.
class IKvDOMElement : public virtual IKvDOMNode {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5124EEBC-8073-47C0-9C06-DB02B4A7E93C}");
  virtual bool GetAsBoolean() = 0;
  virtual TDateTime GetAsDateTime() = 0;
  virtual double GetAsDouble() = 0;
  virtual Int64 GetAsInt64() = 0;
  virtual Integer GetAsInteger() = 0;
  virtual String GetAsString() = 0;
  virtual AnsiString GetAsAnsiString() = 0;
  virtual Variant GetAsVariant() = 0;
  virtual TValue GetAsValue() = 0;
  virtual Variant GetChildElementValue(const Variant& AIndex) = 0;
  // Adds a missing attribute, empty.
  virtual String GetAttrib(const String& AAttribName) = 0;
  virtual String GetAttribNS(const String& ANamespaceURI, const String& ALocalName) = 0;
  // Declared again as abstract, which obliges the element's companion to override it. In
  // TKvDOMElementImpl the method would otherwise have two candidates, this one and that of
  // TKvDOMNodeImpl, neither overriding the other, and the class would not compile. The same holds
  // for HasAttributes below.
  bool GetPreserveSpace() override = 0;
  virtual void SetAsBoolean(bool AValue) = 0;
  virtual void SetAsDateTime(TDateTime AValue) = 0;
  virtual void SetAsDouble(double AValue) = 0;
  virtual void SetAsInt64(Int64 AValue) = 0;
  virtual void SetAsInteger(Integer AValue) = 0;
  virtual void SetAsString(const String& AValue) = 0;
  virtual void SetAsVariant(const Variant& AValue) = 0;
  virtual void SetAsAnsiString(const AnsiString& AValue) = 0;
  virtual void SetAsValue(const TValue& AValue) = 0;
  virtual void SetAttrib(const String& AAttribName, const String& AValue) = 0;
  virtual void SetAttribNS(const String& ANamespaceURI, const String& ALocalName, const String& AValue) = 0;
  // The setter of PreserveSpace; the name is spelled so by contract.
  virtual void SetPreseveSpace(bool AValue) = 0;
  virtual TIntf<IKvDOMCDATA> GetCDATA(Integer AIndex) = 0;
  virtual TIntf<IKvDOMAttrList> GetAttributes() = 0;
  virtual TIntf<IKvDOMElementList> GetElements() = 0;
  virtual TIntf<IKvDOMNodeList> GetCharNodes() = 0;
  virtual TIntf<IKvDOMAttrList> GetNamespaces() = 0;
  virtual Integer ElementCount() = 0;
  virtual Integer AttributeCount() = 0;
  virtual TIntf<IKvDOMComment> AddComment(const String& AComment) = 0;
  virtual TIntf<IKvDOMText> AddText(const String& AValue) = 0;
  virtual TIntf<IKvDOMCDATA> AddCDATA(const String& AValue) = 0;
  virtual TIntf<IKvDOMElement> AddElement(const String& ATagName) = 0;
  // The URI comes first and the qualified name second. Both are Strings, so a swapped call still
  // compiles: AddElement(u"x:item", u"urn:a") would offer the name as a URI. With one argument the
  // form above is taken and no URI is given at all.
  virtual TIntf<IKvDOMElement> AddElement(const String& ANamespaceURI, const String& AQualifiedName) = 0;
  virtual TIntf<IKvDOMAttribute> AddAttribute(const String& AAttibuteName) = 0;
  virtual TIntf<IKvDOMAttribute> AddAttribute(const String& ANamespaceURI, const String& AQualifiedName) = 0;
  // The place is given by APosition relative to ARefChild, and ARefChild is an element. A comment,
  // text or CDATA section can therefore be placed relative to an element through these methods,
  // but not relative to another text; for that, AddChild of the node interface accepts any node as
  // its reference.
  virtual TIntf<IKvDOMComment> InsertComment(const String& AComment, TKvDOMPosition APosition,
                                             IKvDOMElement* ARefChild) = 0;
  virtual TIntf<IKvDOMText> InsertText(const String& AValue, TKvDOMPosition APosition, IKvDOMElement* ARefChild) = 0;
  virtual TIntf<IKvDOMCDATA> InsertCDATA(const String& AValue, TKvDOMPosition APosition,
                                         IKvDOMElement* ARefChild) = 0;
  virtual TIntf<IKvDOMElement> InsertElement(const String& ATagName, TKvDOMPosition APosition,
                                             IKvDOMElement* ARefChild) = 0;
  virtual TIntf<IKvDOMElement> InsertElement(const String& ANamespaceURI, const String& AQualifiedName,
                                             TKvDOMPosition APosition, IKvDOMElement* ARefChild) = 0;
  virtual void RemoveElement(IKvDOMElement* AElement) = 0;
  virtual void RemoveElement(const String& AElementName) = 0;
  virtual void RemoveElement(const String& ANamespaceURI, const String& ALocalName) = 0;
  virtual void RemoveAttribute(IKvDOMAttribute* AAttribute) = 0;
  virtual void RemoveAttribute(const String& AAttribName) = 0;
  virtual void RemoveAttribute(const String& ANamespaceURI, const String& ALocalName) = 0;
  virtual TIntf<IKvDOMElement> FindElement(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) = 0;
  virtual TIntf<IKvDOMElement> FindElement(const String& ANamespaceURI, const String& ALocalName) = 0;
  virtual TIntf<IKvDOMElement> ElementByName(const String& ANamespaceURI, const String& ALocalName,
                                             TKvDOMSelectCheckOption ACheckOption) = 0;
  // The type of the third argument separates this form from the one above: a bool selects this
  // one, a TKvDOMSelectCheckOption the other. The name differs in kind too: this form may have to
  // create the element, so it asks for a qualified name, whose prefix the new element can take,
  // while a pure lookup needs only the local name.
  virtual TIntf<IKvDOMElement> ElementByName(const String& ANamespaceURI, const String& AQualifiedName,
                                             bool ACreateWhenNotFound) = 0;
  virtual TIntf<IKvDOMElement> ElementByName(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) = 0;
  virtual TIntf<IKvDOMAttribute> FindAttribute(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) = 0;
  virtual TIntf<IKvDOMAttribute> FindAttribute(const String& ANamespaceURI, const String& ALocalName) = 0;
  virtual TIntf<IKvDOMAttribute> AttributeByName(const String& ANamespaceURI, const String& ALocalName) = 0;
  // Follows the pattern of ElementByName: with ACreateWhenNotFound the call can change the tree,
  // so a caller that only wants to look should pass false or use FindAttribute.
  virtual TIntf<IKvDOMAttribute> AttributeByName(const String& ANamespaceURI, const String& AQualifiedName,
                                                 bool ACreateWhenNotFound) = 0;
  virtual TIntf<IKvDOMAttribute> AttributeByName(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) = 0;
  virtual bool HasChildElement(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) = 0;
  virtual bool HasChildElement(const String& ANamespaceURI, const String& AQualifiedName) = 0;
  virtual bool HasChildElements() = 0;
  virtual TIntf<IKvDOMElement> FirstElement() = 0;
  virtual TIntf<IKvDOMElement> LastElement() = 0;
  virtual bool HasAttribute(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) = 0;
  virtual bool HasAttribute(const String& ANamespaceURI, const String& AQualifiedName) = 0;
  bool HasAttributes() override = 0;
  virtual TIntf<IKvDOMAttribute> FirstAttribute() = 0;
  virtual TIntf<IKvDOMAttribute> LastAttribute() = 0;
  virtual TIntf<IKvDOMElement> ParentElement() = 0;
  virtual TIntf<IKvDOMElement> NextElement() = 0;
  virtual TIntf<IKvDOMElement> PreviousElement() = 0;
  virtual TIntf<IKvDOMElementList> CreateElementList(const String& ANodeName, bool ARecursive) = 0;
  virtual TIntf<IKvDOMElementList> CreateElementList(const String& ANamespaceURI, const String& ALocalName,
                                                     bool ARecursive) = 0;
  // Three ways to select: by name, by namespace and local name, or by a node path. Both this form
  // and the two-argument one by name start with a String, so it is the second argument, options or
  // a bool, that decides whether the text is read as a path or as a name.
  virtual TIntf<IKvDOMElementList> CreateElementList(const String& ANodePath, TKvDOMSelectOptions ASelectOptions) = 0;
  virtual TIntf<IKvDOMElement> SelectSingleElement(const String& ANodePath, TKvDOMSelectOptions ASelectOptions) = 0;
};

class IKvDOMAttribute : public virtual IKvDOMNode {
 public:
  static constexpr TGUID IID = TGUID::Parse("{EBFBBD41-12CF-4A7A-8435-F65508FE0FFF}");
  virtual bool IsNamespace() = 0;
  virtual String NamespacePrefix() = 0;
  virtual TIntf<IKvDOMAttribute> NextAttribute() = 0;
  virtual TIntf<IKvDOMAttribute> PreviousAttribute() = 0;
};

// Common ground of text, CDATA sections and comments. Offsets here count from 1, unlike those of
// the class library's IDOMCharacterData, which count from 0; the companion converts between the
// two, so code that moves from one interface to the other has to shift its offsets.
class IKvDOMCharacterData : public virtual IKvDOMNode {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6DB6C03E-1155-4BC2-A344-86F1285423BE}");
  // The first character has offset 1, so Substring(1, 2) of "abcd" is "ab", the piece that the
  // class library's substringData(0, 2) names.
  virtual String Substring(Integer AOffset, Integer ACount) = 0;
  virtual void AppendStr(const String& AData) = 0;
  virtual void InsertStr(Integer AOffset, const String& AData) = 0;
  virtual void DeleteStr(Integer AOffset, Integer ACount) = 0;
  virtual void ReplaceStr(Integer AOffset, Integer ACount, const String& AData) = 0;
};

class IKvDOMText : public virtual IKvDOMCharacterData {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7ECBBD06-4665-4435-9BC7-CF2E1FC1A5F4}");
  virtual TIntf<IKvDOMText> SplitTxt(Integer AOffset) = 0;
};

// Adds no operation of its own. It exists for its IID: a query for it tells a CDATA section from
// plain text, while the section still serves wherever an IKvDOMText is wanted, because it derives
// from it.
class IKvDOMCDATA : public virtual IKvDOMText {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E619A337-648C-4CAB-BC08-6E2FC36DA606}");
};

// Derives from the character data and not from the text interface, so a comment can be edited like
// text but has no SplitTxt and does not pass as an IKvDOMText.
class IKvDOMComment : public virtual IKvDOMCharacterData {
 public:
  static constexpr TGUID IID = TGUID::Parse("{DA0D0710-A101-49D2-9D82-B30B63B9096F}");
};

class IKvDOMProcessingInstruction : public virtual IKvDOMNode {
 public:
  static constexpr TGUID IID = TGUID::Parse("{85F62362-3762-47D2-A308-1F1368E68150}");
  virtual String GetData() = 0;
  virtual void SetData(const String& AValue) = 0;
};

class IKvDOMDocument : public virtual IKvDOMNode {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D45D3D71-6B97-4FCD-96A6-DFBBAA9849B8}");
  virtual TIntf<IKvDOMElement> GetRootNode() = 0;
  // Instructions are addressed by their target here, as a name and value pair, so a caller can
  // read or set one without walking the document's children to find its node.
  virtual String GetProcessingInstruction(const String& ATarget) = 0;
  virtual bool GetCaseSensitive() = 0;
  virtual TKvXPathCollationClass GetCollation() = 0;
  virtual TKvDOMSelectMatchOption GetSelectMatchOption() = 0;
  virtual TKvDOMSelectCheckOption GetSelectCheckOption() = 0;
  virtual bool GetUseSchemaInstance() = 0;
  virtual String GetEncoding() = 0;
  virtual Word GetCodePage() = 0;
  virtual String GetDocumentURI() = 0;
  virtual void SetEncoding(const String& AValue) = 0;
  virtual void SetCodePage(Word AValue) = 0;
  virtual void SetProcessingInstruction(const String& ATarget, const String& AValue) = 0;
  virtual void SetCaseSensitive(bool AValue) = 0;
  virtual void SetCollation(TKvXPathCollationClass AValue) = 0;
  virtual void SetSelectMatchOption(TKvDOMSelectMatchOption AValue) = 0;
  virtual void SetSelectCheckOption(TKvDOMSelectCheckOption AValue) = 0;
  virtual void SetUseSchemaInstance(bool AValue) = 0;
  virtual void SetDocumentURI(const String& AValue) = 0;
  virtual TIntf<IKvDOMElement> CreateRootNode(const String& ATagName) = 0;
  virtual TIntf<IKvDOMElement> CreateRootNode(const String& ANamespaceURI, const String& AQualifiedName) = 0;
  virtual TIntf<IKvDOMComment> AddComment(const String& AComment) = 0;
  virtual void LoadXML(const String& AXML) = 0;
  virtual void LoadXML(TStream* AStream) = 0;
  // The number of arguments changes what the String means: with AMode it is the name of a file to
  // open, without it the XML text itself. LoadXML(u"data.xml") therefore tries to parse those
  // eight characters as markup and opens no file.
  virtual void LoadXML(const String& AFileName, Word AMode) = 0;
  // The argument's type picks the form: an AnsiString brings the document as bytes, whose encoding
  // still has to be settled, while the String form below brings text that is already decoded.
  // Converting one to the other just to make a call compile changes which path the load takes.
  virtual void LoadFromXML(const AnsiString& AXML) = 0;
  virtual void LoadFromXML(const String& AXML) = 0;
  virtual void LoadFromStreamEx(TStream* AStream) = 0;
  // Two bools stand side by side, formatting first and the byte order mark second, and the
  // compiler cannot notice when they are swapped. SaveToFile keeps the same order.
  virtual void SaveToStreamEx(TStream* AStream, bool AFormatted, bool AWriteBOM) = 0;
  virtual void LoadFromFile(const String& AFileName, Word AMode) = 0;
  virtual void SaveToFile(const String& AFileName, bool AFormatted, bool AWriteBOM) = 0;
  virtual TIntf<IKvDOMElementList> CreateElementList(const String& ANodePath, TKvDOMSelectOptions ASelectOptions) = 0;
  virtual TIntf<IKvDOMElement> SelectSingleElement(const String& ANodePath, TKvDOMSelectOptions ASelectOptions) = 0;
};

// Derives from IInterface directly, so a list is no node and offers no serialization. Its
// companion accordingly derives from TKvDOMObjectImpl and not from TKvDOMNodeImpl.
class IKvDOMNodeList : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D7121E5A-EB0A-49D1-8E27-7AE65BD913CA}");
  virtual TIntf<IKvDOMNode> GetItem(Integer AIndex) = 0;
  virtual void Clear() = 0;
  virtual TIntf<IKvDOMNode> Add(IKvDOMNode* ANode, IKvDOMNode* ARefNode, TKvDOMPosition APos) = 0;
  virtual TIntf<IKvDOMNode> Add(IKvDOMNode* ANode, TKvDOMPosition APos) = 0;
  // The same arguments as the first Add, with the position and the reference node exchanged. Since
  // one is a pointer and the other is not, the types pick the form, and a nullptr for the
  // reference node is accepted in either place without ambiguity.
  virtual TIntf<IKvDOMNode> Add(IKvDOMNode* ANode, TKvDOMPosition APos, IKvDOMNode* ARefNode) = 0;
  // Answers the removed node as a counted reference, so the caller may go on using it or insert it
  // elsewhere. The answer is nil when the node was not in the list, which makes deleting the same
  // node twice harmless to the list.
  virtual TIntf<IKvDOMNode> Delete(IKvDOMNode* ANode) = 0;
  virtual Integer Count() = 0;
  virtual TIntf<IKvDOMNode> First() = 0;
  virtual TIntf<IKvDOMNode> Last() = 0;
  virtual TIntf<IKvDOMNode> Next(IKvDOMNode* ARefNode) = 0;
  virtual TIntf<IKvDOMNode> Previous(IKvDOMNode* ARefNode) = 0;
  virtual bool ContainsNode(IKvDOMNode* ANode) = 0;
};

// Adds lookup and removal by name. Declaring Delete here hides the base's Delete by node from
// calls through this interface, and the using-declaration brings it back; without that line,
// Delete(node) on a named list would not compile.
class IKvDOMNamedNodeList : public virtual IKvDOMNodeList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{097B7F7F-8C68-41A0-BBDF-39262A80488E}");
  using IKvDOMNodeList::Delete;
  virtual TIntf<IKvDOMNode> Find(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) = 0;
  virtual TIntf<IKvDOMNode> Find(const String& ANamespaceURI, const String& ALocalName) = 0;
  virtual TIntf<IKvDOMNode> Delete(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) = 0;
  virtual TIntf<IKvDOMNode> Delete(const String& ANamespaceURI, const String& ALocalName) = 0;
};

class IKvDOMElementList : public virtual IKvDOMNamedNodeList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9D2F0EBC-7DF0-489E-ADCC-46ACB997589A}");
  // By position or name, as the list's GetItem by Variant.
  virtual TIntf<IKvDOMElement> GetElement(const Variant& AIndex) = 0;
};

class IKvDOMAttrList : public virtual IKvDOMNamedNodeList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7734B7C6-CDC5-49CD-ACE0-3CB47DECB269}");
  virtual TIntf<IKvDOMAttribute> GetAttribute(Integer AIndex) = 0;
  virtual TIntf<IKvDOMAttribute> FindNamespace(const String& ANamespaceURI) = 0;
};

// ---------------------------------------------------------------------------
// The interface companions. Each forwards to its DOM object, turning
// interface arguments back into nodes and nodes in results into interfaces.

// The node behind an interface of the DOM; nil for nil. An interface of
// another kind, or of another implementation, raises EInvalidCast.
TKvDOMObject* KvDOMObjectOf(IInterface* AIntf);
// Turns a borrowed interface argument back into a node of the class T that the operation needs.
// The result is borrowed as well: no reference is added, so it is good only as long as the
// caller's interface, or the tree, keeps the node.
template <class T>
T* KvDOMNodeOf(IInterface* AIntf) {
  TKvDOMObject* o = KvDOMObjectOf(AIntf);
  // Nil has to leave before the cast: dynamic_cast answers nil both for a nil pointer and for a
  // wrong class, and only the second is an error. Thanks to this a missing reference node reaches
  // the DOM method as nil and does not raise.
  if (!o) return nullptr;
  // The check is by class and accepts descendants: for T = TKvDOMNode an element passes and a node
  // list raises, and for T = TKvDOMElement a text node raises. The static casts in the companions
  // do no such check, so arguments from a caller have to come through here.
  T* r = dynamic_cast<T*>(o);
  if (!r) throw EInvalidCast(u"Invalid class typecast");
  return r;
}
// The node behind an interface of the class library's DOM; nil for nil.
// An interface that is not of this DOM raises EIntfCastError, one of this
// DOM that is not a T raises EInvalidCast.
TKvDOMObject* KvDOMAdaptedObjectOf(IInterface* AIntf);
// The counterpart of KvDOMNodeOf for IDOM arguments. Two different exceptions can come out of it:
// one raised inside KvDOMAdaptedObjectOf, when the interface belongs to another DOM, and one
// raised here, when the node is of this DOM but of the wrong kind.
template <class T>
T* KvDOMAdaptedNodeOf(IInterface* AIntf) {
  TKvDOMObject* o = KvDOMAdaptedObjectOf(AIntf);
  if (!o) return nullptr;
  T* r = dynamic_cast<T*>(o);
  if (!r) throw EInvalidCast(u"Invalid class typecast");
  return r;
}
// The interface of a DOM object; nil for nil.
template <class I>
TIntf<I> KvDOMIntf(TKvDOMObject* AObject) {
  // Nil is answered here and never reaches the query. This lets the companions pass on the outcome
  // of a lookup directly: a search that finds nothing becomes a nil interface without a test at
  // each call.
  return AObject ? KvQueryIntf<I>(AObject) : TIntf<I>();
}

// Base of the companions of all node classes. It gives one node two faces, the IKvDOM interface
// and the class library's IDOM interfaces, and both forward to the same methods of Node(), so a
// change made through one is seen at once through the other. It copies nothing of the node, which
// keeps the tree the only source of truth.
class TKvDOMNodeImpl : public TKvDOMObjectImpl,
                       public virtual IKvDOMNode,
                       public virtual IKvSerializable,
                       public virtual IDOMNodeEx,
                       public virtual IDOMNodeSelect,
                       public virtual IDOMPersist {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMNodeImpl, TKvDOMObjectImpl)
  using TKvDOMObjectImpl::TKvDOMObjectImpl;
  // Each companion class below declares its own override, since each one adds interfaces to those
  // of its base. An interface added to a class should be handled in that class's override too, or
  // a caller could not obtain it by query even though the class implements it.
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  // Counting through any interface of the companion ends in the one counter of TKvDOMObjectImpl.
  // The qualified name matters: an unqualified _AddRef() would dispatch virtually and call this
  // same method again without end. _Release below has to lead to the same counter, or the two
  // would never balance.
  int32_t _AddRef() override { return TKvDOMObjectImpl::_AddRef(); }
  int32_t _Release() override { return TKvDOMObjectImpl::_Release(); }
  // An unchecked cast: it relies on this companion being created only for a TKvDOMNode. That is
  // why the companion of the lists does not derive from this class. The pointer is borrowed and
  // adds no reference.
  TKvDOMNode* Node() const { return static_cast<TKvDOMNode*>(FDOMObject); }
  // Whether a query for IKvSerializable is answered.
  virtual bool SerializesItself() const { return true; }

  // XML and JSON: the node's own unformatted XML or JSON text as UTF-8.
  // Other formats go through the serializer framework.
  bool CanSerialize(TKvDataSerializationFormatType AFormat) override;
  TKvSerializedData Serialize(TKvDataSerializationFormatType AFormat, TStrings* AParams) override;
  bool GetPreserveSpace() override { return Node()->GetPreserveSpace(); }
  String GetNodeValue() override { return Node()->GetNodeValue(); }
  String GetText() override { return Node()->GetText(); }
  String GetNamespaceURI() override { return Node()->GetNamespaceURI(); }
  // The result is a String by value, so the caller keeps its own text even when the node is
  // renamed or freed afterwards.
  String GetLocalName() override { return Node()->LocalName(); }
  String GetPrefix() override { return Node()->Prefix(); }
  String GetQualifiedName() override { return Node()->GetQualifiedName(); }
  String GetFormattedInnerXML() override { return Node()->GetFormattedInnerXML(); }
  String GetFormattedXML() override { return Node()->GetFormattedXML(); }
  String GetInnerXML() override { return Node()->GetInnerXML(); }
  String GetXML() override { return Node()->GetXML(); }
  TIntf<IKvDOMNodeList> GetChildNodes() override;
  TKvDOMNodeType GetNodeType() override { return Node()->NodeType(); }
  void SetNodeValue(const String& AValue) override { Node()->SetNodeValue(AValue); }
  void SetPrefix(const String& AValue) override { Node()->SetPrefix(AValue); }
  void SetQualifiedName(const String& AValue) override { Node()->SetQualifiedName(AValue); }
  void SetInnerXML(const String& AValue) override { Node()->SetInnerXML(AValue); }
  void NormalizeTextNodes() override { Node()->NormalizeTextNodes(); }
  // Serves nodes below a document, with the code page named by the caller. TKvDOMDocumentImpl
  // overrides this method and SaveToStream, so these bodies do not run for a document.
  void LoadFromStream(TStream* AStream, Word AStreamCodePage) override { Node()->LoadFromStream(AStream, AStreamCodePage); }
  void SaveToStream(TStream* AStream, Word AStreamCodePage, bool AFormatted) override {
    Node()->SaveToStream(AStream, AStreamCodePage, AFormatted);
  }
  void Clear() override { Node()->Clear(); }
  TIntf<IKvDOMNode> CloneNode(bool AIncludeChildNodes) override;
  Integer NodeCount() override { return Node()->NodeCount(); }
  // Both nodes arrive as interfaces and have to be turned back into nodes before the tree can link
  // them, and a node of a foreign implementation cannot be linked at all. ARefNode may be nil
  // where the position needs no reference.
  TIntf<IKvDOMNode> AddChild(IKvDOMNode* ANode, IKvDOMNode* ARefNode, TKvDOMPosition APos) override;
  void RemoveChild(IKvDOMNode* AChildNode) override;
  TIntf<IKvDOMNode> InsertBefore(IKvDOMNode* ANewChild, IKvDOMNode* ARefChild) override;
  TIntf<IKvDOMNode> AppendChild(IKvDOMNode* ANewChild) override;
  TIntf<IKvDOMNode> SelectSingleNode(const String& ANodePath, TKvDOMSelectOptions ASelectOptions) override;
  TIntf<IKvDOMNodeList> CreateNodeList(const String& ANodePath, TKvDOMSelectOptions ASelectOptions) override;
  TIntf<IKvDOMNode> NextSibling() override;
  TIntf<IKvDOMNode> PreviousSibling() override;
  bool HasChilds() override { return Node()->HasChilds(); }
  bool HasAttributes() override { return Node()->HasAttributes(); }
  void Transform(IKvDOMNode* AStylesheet, String& AOutput) override;
  TIntf<IKvDOMDocument> Transform(IKvDOMNode* AStylesheet) override;
  TIntf<IKvDOMDocument> Document() override;
  TIntf<IKvDOMNode> ParentNode() override;
  String NodePath(bool ALocalNames, const String& AIdAttribName) override {
    return Node()->NodePath(ALocalNames, AIdAttribName);
  }

  // The class library's node.
  String get_nodeName() override { return Node()->GetQualifiedName(); }
  String get_nodeValue() override { return Node()->GetNodeValue(); }
  // The class library's setter lands in the same SetNodeValue as the IKvDOM one, so any rule a
  // node class applies to its value holds for both faces.
  void set_nodeValue(const String& value) override { Node()->SetNodeValue(value); }
  // The number is carried over as it is, with no table in between. The enumerators of
  // TKvDOMNodeType therefore have to keep the values that the class library gives the same kinds;
  // renumbering them, or inserting one in the middle, would still compile and report wrong types
  // to IDOM callers.
  DOMNodeType get_nodeType() override { return static_cast<DOMNodeType>(Node()->NodeType()); }
  TIntf<IDOMNode> get_parentNode() override;
  TIntf<IDOMNodeList> get_childNodes() override;
  TIntf<IDOMNode> get_firstChild() override;
  TIntf<IDOMNode> get_lastChild() override;
  TIntf<IDOMNode> get_previousSibling() override;
  TIntf<IDOMNode> get_nextSibling() override;
  TIntf<IDOMNamedNodeMap> get_attributes() override;
  TIntf<IDOMDocument> get_ownerDocument() override;
  String get_namespaceURI() override { return Node()->GetNamespaceURI(); }
  String get_prefix() override { return Node()->Prefix(); }
  String get_localName() override { return Node()->LocalName(); }
  TIntf<IDOMNode> insertBefore(IDOMNode* newChild, IDOMNode* refChild) override;
  TIntf<IDOMNode> replaceChild(IDOMNode* newChild, IDOMNode* oldChild) override;
  TIntf<IDOMNode> removeChild(IDOMNode* oldChild) override;
  TIntf<IDOMNode> appendChild(IDOMNode* newChild) override;
  bool hasChildNodes() override { return Node()->HasChilds(); }
  TIntf<IDOMNode> cloneNode(bool deep) override;
  void normalize() override { Node()->NormalizeTextNodes(); }
  // Denies every feature and version, whatever is asked, which is why the parameters have no
  // names. A caller that tests for a feature before using it will take its fallback path.
  bool supports(const String&, const String&) override { return false; }
  // IDOMNodeEx
  String get_text() override { return Node()->GetText(); }
  // Reading and writing take different routes: get_text collects GetText, while this setter calls
  // SetNodeValue, exactly as set_nodeValue does. What is read back after a write is thus decided
  // by how the node class derives its text from its value.
  void set_text(const String& value) override { Node()->SetNodeValue(value); }
  String get_xml() override { return Node()->GetXML(); }
  void transformNode(IDOMNode* stylesheet, WideString& output) override;
  void transformNode(IDOMNode* stylesheet, IDOMDocument* output) override;
  // IDOMNodeSelect
  TIntf<IDOMNode> selectNode(const String& nodePath) override;
  TIntf<IDOMNodeList> selectNodes(const String& nodePath) override;
  // IDOMPersist. Loads are synchronous: the handler is kept, never called.
  Integer asyncLoadState() override { return static_cast<Integer>(Node()->LoadState()); }
  bool load(const Variant& source) override;
  bool loadxml(const String& value) override;
  bool loadFromStream(TStream* stream) override;
  bool loadFromStream(IStream* stream) override;
  void save(const Variant& destination) override;
  void saveToStream(TStream* stream) override;
  void saveToStream(IStream* stream) override;
  // The handler comes by value and is moved into the field, which saves a copy and replaces the
  // one set before. The object argument is ignored.
  void set_OnAsyncLoad(TObject*, TAsyncEventHandler EventHandler) override { FEventHandler = std::move(EventHandler); }

 protected:
  // The code page the node is written in: its document's, else UTF-8.
  Word PersistCodePage() const;
  // Lives as long as the companion: whatever the handler has captured is kept alive until another
  // handler replaces it or the companion goes.
  TAsyncEventHandler FEventHandler;
};

// Adds the element's two interfaces to the node companion. IKvDOMNode arrives here twice, through
// the base class and through IKvDOMElement, and the virtual bases make it one, so only the
// element's own operations have to be written here, plus the two that IKvDOMElement declares
// abstract again.
class TKvDOMElementImpl : public TKvDOMNodeImpl, public virtual IKvDOMElement, public virtual IDOMElement {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMElementImpl, TKvDOMNodeImpl)
  using TKvDOMNodeImpl::TKvDOMNodeImpl;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvDOMObjectImpl::_AddRef(); }
  int32_t _Release() override { return TKvDOMObjectImpl::_Release(); }
  // The same object that Node() answers, seen as an element and equally unchecked. It depends on
  // this companion being paired with TKvDOMElement objects only.
  TKvDOMElement* Element() const { return static_cast<TKvDOMElement*>(FDOMObject); }

  bool GetAsBoolean() override { return Element()->GetAsBoolean(); }
  TDateTime GetAsDateTime() override { return Element()->GetAsDateTime(); }
  double GetAsDouble() override { return Element()->GetAsDouble(); }
  Int64 GetAsInt64() override { return Element()->GetAsInt64(); }
  Integer GetAsInteger() override { return Element()->GetAsInteger(); }
  String GetAsString() override { return Element()->AsString(); }
  AnsiString GetAsAnsiString() override { return Element()->GetAsAnsiString(); }
  Variant GetAsVariant() override { return Element()->GetAsVariant(); }
  TValue GetAsValue() override { return Element()->GetAsValue(); }
  Variant GetChildElementValue(const Variant& AIndex) override { return Element()->GetChildElementValue(AIndex); }
  // Not a pure read: a missing attribute is added by it, empty. A caller that must leave the tree
  // unchanged should ask HasAttribute first or use FindAttribute.
  String GetAttrib(const String& AAttribName) override { return Element()->GetAttribute(AAttribName); }
  String GetAttribNS(const String& ANamespaceURI, const String& ALocalName) override {
    return Element()->GetAttributeNS(ANamespaceURI, ALocalName);
  }
  // This override has to stay although the node companion has one of the same shape: IKvDOMElement
  // makes the method abstract again, and without a final version here the class would have two
  // competing overriders and fail to compile.
  bool GetPreserveSpace() override { return Element()->GetPreserveSpace(); }
  void SetAsBoolean(bool AValue) override { Element()->SetAsBoolean(AValue); }
  void SetAsDateTime(TDateTime AValue) override { Element()->SetAsDateTime(AValue); }
  void SetAsDouble(double AValue) override { Element()->SetAsDouble(AValue); }
  void SetAsInt64(Int64 AValue) override { Element()->SetAsInt64(AValue); }
  void SetAsInteger(Integer AValue) override { Element()->SetAsInteger(AValue); }
  void SetAsString(const String& AValue) override { Element()->SetAsString(AValue); }
  void SetAsVariant(const Variant& AValue) override { Element()->SetAsVariant(AValue); }
  void SetAsAnsiString(const AnsiString& AValue) override { Element()->SetAsAnsiString(AValue); }
  void SetAsValue(const TValue& AValue) override { Element()->SetAsValue(AValue); }
  void SetAttrib(const String& AAttribName, const String& AValue) override { Element()->SetAttribute(AAttribName, AValue); }
  void SetAttribNS(const String& ANamespaceURI, const String& ALocalName, const String& AValue) override {
    Element()->SetAttributeNS(ANamespaceURI, ALocalName, AValue);
  }
  void SetPreseveSpace(bool AValue) override { Element()->SetPreserveSpace(AValue); }
  TIntf<IKvDOMCDATA> GetCDATA(Integer AIndex) override;
  TIntf<IKvDOMAttrList> GetAttributes() override;
  TIntf<IKvDOMElementList> GetElements() override;
  TIntf<IKvDOMNodeList> GetCharNodes() override;
  TIntf<IKvDOMAttrList> GetNamespaces() override;
  Integer ElementCount() override { return Element()->ElementCount(); }
  Integer AttributeCount() override { return Element()->AttributeCount(); }
  TIntf<IKvDOMComment> AddComment(const String& AComment) override;
  TIntf<IKvDOMText> AddText(const String& AValue) override;
  TIntf<IKvDOMCDATA> AddCDATA(const String& AValue) override;
  TIntf<IKvDOMElement> AddElement(const String& ATagName) override;
  TIntf<IKvDOMElement> AddElement(const String& ANamespaceURI, const String& AQualifiedName) override;
  TIntf<IKvDOMAttribute> AddAttribute(const String& AAttibuteName) override;
  TIntf<IKvDOMAttribute> AddAttribute(const String& ANamespaceURI, const String& AQualifiedName) override;
  TIntf<IKvDOMComment> InsertComment(const String& AComment, TKvDOMPosition APosition,
                                     IKvDOMElement* ARefChild) override;
  TIntf<IKvDOMText> InsertText(const String& AValue, TKvDOMPosition APosition, IKvDOMElement* ARefChild) override;
  TIntf<IKvDOMCDATA> InsertCDATA(const String& AValue, TKvDOMPosition APosition, IKvDOMElement* ARefChild) override;
  TIntf<IKvDOMElement> InsertElement(const String& ATagName, TKvDOMPosition APosition,
                                     IKvDOMElement* ARefChild) override;
  TIntf<IKvDOMElement> InsertElement(const String& ANamespaceURI, const String& AQualifiedName,
                                     TKvDOMPosition APosition, IKvDOMElement* ARefChild) override;
  void RemoveElement(IKvDOMElement* AElement) override;
  void RemoveElement(const String& AElementName) override { Element()->RemoveElement(AElementName); }
  void RemoveElement(const String& ANamespaceURI, const String& ALocalName) override {
    Element()->RemoveElement(ANamespaceURI, ALocalName);
  }
  void RemoveAttribute(IKvDOMAttribute* AAttribute) override;
  void RemoveAttribute(const String& AAttribName) override { Element()->RemoveAttribute(AAttribName); }
  void RemoveAttribute(const String& ANamespaceURI, const String& ALocalName) override {
    Element()->RemoveAttribute(ANamespaceURI, ALocalName);
  }
  TIntf<IKvDOMElement> FindElement(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) override;
  TIntf<IKvDOMElement> FindElement(const String& ANamespaceURI, const String& ALocalName) override;
  TIntf<IKvDOMElement> ElementByName(const String& ANamespaceURI, const String& ALocalName,
                                     TKvDOMSelectCheckOption ACheckOption) override;
  TIntf<IKvDOMElement> ElementByName(const String& ANamespaceURI, const String& AQualifiedName,
                                     bool ACreateWhenNotFound) override;
  TIntf<IKvDOMElement> ElementByName(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) override;
  TIntf<IKvDOMAttribute> FindAttribute(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) override;
  TIntf<IKvDOMAttribute> FindAttribute(const String& ANamespaceURI, const String& ALocalName) override;
  TIntf<IKvDOMAttribute> AttributeByName(const String& ANamespaceURI, const String& ALocalName) override;
  TIntf<IKvDOMAttribute> AttributeByName(const String& ANamespaceURI, const String& AQualifiedName,
                                         bool ACreateWhenNotFound) override;
  TIntf<IKvDOMAttribute> AttributeByName(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) override;
  bool HasChildElement(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) override {
    return Element()->HasChildElement(ANodeName, ASelectOptions);
  }
  bool HasChildElement(const String& ANamespaceURI, const String& AQualifiedName) override {
    return Element()->HasChildElement(ANamespaceURI, AQualifiedName);
  }
  bool HasChildElements() override { return Element()->HasChildElements(); }
  TIntf<IKvDOMElement> FirstElement() override;
  TIntf<IKvDOMElement> LastElement() override;
  bool HasAttribute(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) override {
    return Element()->HasAttribute(ANodeName, ASelectOptions);
  }
  bool HasAttribute(const String& ANamespaceURI, const String& AQualifiedName) override {
    return Element()->HasAttribute(ANamespaceURI, AQualifiedName);
  }
  bool HasAttributes() override { return Element()->HasAttributes(); }
  TIntf<IKvDOMAttribute> FirstAttribute() override;
  TIntf<IKvDOMAttribute> LastAttribute() override;
  TIntf<IKvDOMElement> ParentElement() override;
  TIntf<IKvDOMElement> NextElement() override;
  TIntf<IKvDOMElement> PreviousElement() override;
  TIntf<IKvDOMElementList> CreateElementList(const String& ANodeName, bool ARecursive) override;
  TIntf<IKvDOMElementList> CreateElementList(const String& ANamespaceURI, const String& ALocalName,
                                             bool ARecursive) override;
  TIntf<IKvDOMElementList> CreateElementList(const String& ANodePath, TKvDOMSelectOptions ASelectOptions) override;
  TIntf<IKvDOMElement> SelectSingleElement(const String& ANodePath, TKvDOMSelectOptions ASelectOptions) override;

  // The class library's element.
  String get_tagName() override { return Element()->GetQualifiedName(); }
  // Shares GetAttribute with GetAttrib, and with it the side effect: asking for an attribute that
  // is not there adds it. An IDOM caller that only wants to know whether it exists should call
  // hasAttribute.
  String getAttribute(const String& name) override { return Element()->GetAttribute(name); }
  void setAttribute(const String& name, const String& value) override { Element()->SetAttribute(name, value); }
  void removeAttribute(const String& name) override { Element()->RemoveAttribute(name); }
  TIntf<IDOMAttr> getAttributeNode(const String& name) override;
  TIntf<IDOMAttr> setAttributeNode(IDOMAttr* newAttr) override;
  TIntf<IDOMAttr> removeAttributeNode(IDOMAttr* oldAttr) override;
  TIntf<IDOMNodeList> getElementsByTagName(const String& name) override;
  String getAttributeNS(const String& namespaceURI, const String& localName) override {
    return Element()->GetAttributeNS(namespaceURI, localName);
  }
  // Here a qualified name such as "x:id" is passed where SetAttribNS above passes what it calls a
  // local name. Both end in the same SetAttributeNS, so a change to that method has to keep both
  // forms of name working.
  void setAttributeNS(const String& namespaceURI, const String& qualifiedName, const String& value) override {
    Element()->SetAttributeNS(namespaceURI, qualifiedName, value);
  }
  void removeAttributeNS(const String& namespaceURI, const String& localName) override;
  TIntf<IDOMAttr> getAttributeNodeNS(const String& namespaceURI, const String& localName) override;
  // One path is enough for both: the attribute node already carries its own namespace and name, so
  // there is nothing more for the NS form to pass on.
  TIntf<IDOMAttr> setAttributeNodeNS(IDOMAttr* newAttr) override { return setAttributeNode(newAttr); }
  TIntf<IDOMNodeList> getElementsByTagNameNS(const String& namespaceURI, const String& localName) override;
  // Asks for a match by qualified name, so the prefix takes part: a search for "id" is not meant
  // to find "x:id". The NS form below goes by the URI instead, whatever prefix the document uses.
  bool hasAttribute(const String& name) override { return Element()->HasAttribute(name, {soQualifiedName}); }
  bool hasAttributeNS(const String& namespaceURI, const String& localName) override {
    return Element()->HasAttribute(namespaceURI, localName);
  }
};

// Inherits IKvSerializable through the node companion but answers false in SerializesItself, so a
// query for that interface is refused: an attribute does not stand as a document of its own.
// Character data and processing instructions do the same, while elements and documents keep the
// base's true.
class TKvDOMAttributeImpl : public TKvDOMNodeImpl, public virtual IKvDOMAttribute, public virtual IDOMAttr {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMAttributeImpl, TKvDOMNodeImpl)
  bool SerializesItself() const override { return false; }
  using TKvDOMNodeImpl::TKvDOMNodeImpl;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvDOMObjectImpl::_AddRef(); }
  int32_t _Release() override { return TKvDOMObjectImpl::_Release(); }
  TKvDOMAttribute* Attribute() const { return static_cast<TKvDOMAttribute*>(FDOMObject); }
  bool IsNamespace() override { return Attribute()->IsNamespace(); }
  String NamespacePrefix() override { return Attribute()->NamespacePrefix(); }
  TIntf<IKvDOMAttribute> NextAttribute() override;
  TIntf<IKvDOMAttribute> PreviousAttribute() override;

  // The class library's attribute.
  String get_name() override { return Attribute()->GetQualifiedName(); }
  // True for every attribute, so the DOM never reports one as a default that was left out of the
  // text, not even one that a read through getAttribute has just added.
  bool get_specified() override { return true; }
  String get_value() override { return Attribute()->GetNodeValue(); }
  void set_value(const String& value) override { Attribute()->SetNodeValue(value); }
  TIntf<IDOMElement> get_ownerElement() override;
};

// Serves two numberings of the same text. The IKvDOM methods pass their offsets through unchanged,
// from 1, and the IDOM methods add 1 on the way in. A new IDOM method with an offset needs that
// step as well, while counts and lengths are the same in both and are never shifted.
class TKvDOMCharacterDataImpl : public TKvDOMNodeImpl,
                                public virtual IKvDOMCharacterData,
                                public virtual IDOMCharacterData {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMCharacterDataImpl, TKvDOMNodeImpl)
  bool SerializesItself() const override { return false; }
  using TKvDOMNodeImpl::TKvDOMNodeImpl;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvDOMObjectImpl::_AddRef(); }
  int32_t _Release() override { return TKvDOMObjectImpl::_Release(); }
  TKvDOMCharacterData* CharData() const { return static_cast<TKvDOMCharacterData*>(FDOMObject); }
  String Substring(Integer AOffset, Integer ACount) override { return CharData()->Substring(AOffset, ACount); }
  void AppendStr(const String& AData) override { CharData()->AppendStr(AData); }
  void InsertStr(Integer AOffset, const String& AData) override { CharData()->InsertStr(AOffset, AData); }
  void DeleteStr(Integer AOffset, Integer ACount) override { CharData()->DeleteStr(AOffset, ACount); }
  void ReplaceStr(Integer AOffset, Integer ACount, const String& AData) override {
    CharData()->ReplaceStr(AOffset, ACount, AData);
  }

  // The class library's character data: offsets from 0, the DOM's from 1.
  String get_data() override { return CharData()->GetNodeValue(); }
  void set_data(const String& data) override { CharData()->SetNodeValue(data); }
  // Measured on the whole node value, so it always agrees with what get_data returns. Offsets for
  // the IDOM methods run from 0 up to this length: for "abcd" it is 4, and the last character has
  // offset 3.
  Integer get_length() override { return static_cast<Integer>(CharData()->GetNodeValue().size()); }
  // Only the offset moves: on "abcdef", substringData(2, 3) becomes Substring(3, 3) and gives
  // "cde". Without the added 1 each piece would start one character early, and offset 0 would name
  // a place before the first character.
  String substringData(Integer offset, Integer count) override { return CharData()->Substring(offset + 1, count); }
  void appendData(const String& data) override { CharData()->AppendStr(data); }
  // Offset 0 becomes 1, the place before the first character. At the other end, the length of the
  // text becomes length + 1, just behind the last: for "abcd", insertData(4, "e") calls
  // InsertStr(5, "e") and the text grows to "abcde".
  void insertData(Integer offset, const String& data) override { CharData()->InsertStr(offset + 1, data); }
  void deleteData(Integer offset, Integer count) override;
  void replaceData(Integer offset, Integer count, const String& data) override {
    CharData()->ReplaceStr(offset + 1, count, data);
  }
};

class TKvDOMTextImpl : public TKvDOMCharacterDataImpl, public virtual IKvDOMText, public virtual IDOMText {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMTextImpl, TKvDOMCharacterDataImpl)
  using TKvDOMCharacterDataImpl::TKvDOMCharacterDataImpl;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvDOMObjectImpl::_AddRef(); }
  int32_t _Release() override { return TKvDOMObjectImpl::_Release(); }
  TIntf<IKvDOMText> SplitTxt(Integer AOffset) override;
  // Takes an offset from 0, where SplitTxt takes one from 1. By the DOM standard, splitText(2) on
  // "abcd" leaves "ab" in this node and answers a new text node with "cd"; the same cut through
  // SplitTxt is named by 3.
  TIntf<IDOMText> splitText(Integer offset) override;
};

// Built on the text companion, as the CDATA interface is built on the text one, so a section
// answers as text too. SerializesItself stays false, inherited from the character data companion,
// and the offset rules are the same.
class TKvDOMCDATAImpl : public TKvDOMTextImpl, public virtual IKvDOMCDATA, public virtual IDOMCDATASection {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMCDATAImpl, TKvDOMTextImpl)
  using TKvDOMTextImpl::TKvDOMTextImpl;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvDOMObjectImpl::_AddRef(); }
  int32_t _Release() override { return TKvDOMObjectImpl::_Release(); }
};

// Follows its interface: character data without the text companion in between, so no split
// operation is reachable from a comment.
class TKvDOMCommentImpl : public TKvDOMCharacterDataImpl, public virtual IKvDOMComment, public virtual IDOMComment {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMCommentImpl, TKvDOMCharacterDataImpl)
  using TKvDOMCharacterDataImpl::TKvDOMCharacterDataImpl;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvDOMObjectImpl::_AddRef(); }
  int32_t _Release() override { return TKvDOMObjectImpl::_Release(); }
};

class TKvDOMProcessingInstructionImpl : public TKvDOMNodeImpl,
                                        public virtual IKvDOMProcessingInstruction,
                                        public virtual IDOMProcessingInstruction {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMProcessingInstructionImpl, TKvDOMNodeImpl)
  bool SerializesItself() const override { return false; }
  using TKvDOMNodeImpl::TKvDOMNodeImpl;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvDOMObjectImpl::_AddRef(); }
  int32_t _Release() override { return TKvDOMObjectImpl::_Release(); }
  TKvDOMProcessingInstruction* PI() const { return static_cast<TKvDOMProcessingInstruction*>(FDOMObject); }
  String GetData() override { return PI()->Data(); }
  void SetData(const String& AValue) override { PI()->SetData(AValue); }
  // The target is kept as the node's name, so get_target and get_nodeName answer the same text,
  // and renaming the node through SetQualifiedName changes the target.
  String get_target() override { return PI()->GetQualifiedName(); }
  String get_data() override { return PI()->Data(); }
  void set_data(const String& value) override { PI()->SetData(value); }
};

// One object plays three parts for the class library: node, document, and the document's own type.
// The type's methods share this class, so an IDOMDocumentType taken from it counts on the
// document's references and keeps the document's companion alive.
class TKvDOMDocumentImpl : public TKvDOMNodeImpl,
                           public virtual IKvDOMDocument,
                           public virtual IDOMDocument,
                           public virtual IDOMDocumentType {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMDocumentImpl, TKvDOMNodeImpl)
  using TKvDOMNodeImpl::TKvDOMNodeImpl;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvDOMObjectImpl::_AddRef(); }
  int32_t _Release() override { return TKvDOMObjectImpl::_Release(); }
  TKvDOMDocument* Doc() const { return static_cast<TKvDOMDocument*>(FDOMObject); }

  // A document reads and writes whole streams through the Ex forms.
  void LoadFromStream(TStream* AStream, Word AStreamCodePage) override;
  // Overrides the node's three-argument form, whose code page would compete with the document's
  // own. SaveToStreamEx has no such argument, so the document's setting decides.
  void SaveToStream(TStream* AStream, Word AStreamCodePage, bool AFormatted) override;

  TIntf<IKvDOMElement> GetRootNode() override;
  String GetProcessingInstruction(const String& ATarget) override { return Doc()->GetProcessingInstruction(ATarget); }
  bool GetCaseSensitive() override { return Doc()->CaseSensitive(); }
  TKvXPathCollationClass GetCollation() override { return Doc()->GetCollation(); }
  TKvDOMSelectMatchOption GetSelectMatchOption() override { return Doc()->GetSelectMatchOption(); }
  TKvDOMSelectCheckOption GetSelectCheckOption() override { return Doc()->SelectCheckOption(); }
  bool GetUseSchemaInstance() override { return Doc()->UseSchemaInstance(); }
  String GetEncoding() override { return Doc()->Encoding(); }
  Word GetCodePage() override { return Doc()->CodePage(); }
  String GetDocumentURI() override { return Doc()->DocumentURI(); }
  void SetEncoding(const String& AValue) override { Doc()->SetEncoding(AValue); }
  void SetCodePage(Word AValue) override { Doc()->SetCodePage(AValue); }
  void SetProcessingInstruction(const String& ATarget, const String& AValue) override {
    Doc()->SetProcessingInstruction(ATarget, AValue);
  }
  void SetCaseSensitive(bool AValue) override { Doc()->SetCaseSensitive(AValue); }
  void SetCollation(TKvXPathCollationClass AValue) override { Doc()->SetCollation(AValue); }
  void SetSelectMatchOption(TKvDOMSelectMatchOption AValue) override { Doc()->SetSelectMatchOption(AValue); }
  void SetSelectCheckOption(TKvDOMSelectCheckOption AValue) override { Doc()->SetSelectCheckOption(AValue); }
  void SetUseSchemaInstance(bool AValue) override { Doc()->SetUseSchemaInstance(AValue); }
  void SetDocumentURI(const String& AValue) override { Doc()->SetDocumentURI(AValue); }
  TIntf<IKvDOMElement> CreateRootNode(const String& ATagName) override;
  TIntf<IKvDOMElement> CreateRootNode(const String& ANamespaceURI, const String& AQualifiedName) override;
  TIntf<IKvDOMComment> AddComment(const String& AComment) override;
  // The text, the stream and the file form each go to the DOM overload of the same shape, so the
  // choice made by the caller's argument types is kept unchanged down to the document.
  void LoadXML(const String& AXML) override { Doc()->LoadXML(AXML); }
  void LoadXML(TStream* AStream) override { Doc()->LoadXML(AStream); }
  void LoadXML(const String& AFileName, Word AMode) override { Doc()->LoadXML(AFileName, AMode); }
  void LoadFromXML(const AnsiString& AXML) override { Doc()->LoadFromXML(AXML); }
  void LoadFromXML(const String& AXML) override { Doc()->LoadFromXML(AXML); }
  // The DOM's LoadFromStream with a single argument is the form meant for whole documents; it
  // takes no code page, so the encoding has to come from the stream or the document. It is not the
  // two-argument form that the node companion calls.
  void LoadFromStreamEx(TStream* AStream) override { Doc()->LoadFromStream(AStream); }
  void SaveToStreamEx(TStream* AStream, bool AFormatted, bool AWriteBOM) override {
    Doc()->SaveToStream(AStream, AFormatted, AWriteBOM);
  }
  void LoadFromFile(const String& AFileName, Word AMode) override { Doc()->LoadFromFile(AFileName, AMode); }
  void SaveToFile(const String& AFileName, bool AFormatted, bool AWriteBOM) override {
    Doc()->SaveToFile(AFileName, AFormatted, AWriteBOM);
  }
  TIntf<IKvDOMElementList> CreateElementList(const String& ANodePath, TKvDOMSelectOptions ASelectOptions) override;
  TIntf<IKvDOMElement> SelectSingleElement(const String& ANodePath, TKvDOMSelectOptions ASelectOptions) override;

  // The class library's document.
  TIntf<IDOMDocumentType> get_doctype() override;
  TIntf<IDOMImplementation> get_domImplementation() override;
  TIntf<IDOMElement> get_documentElement() override;
  void set_documentElement(IDOMElement* element) override;
  TIntf<IDOMElement> createElement(const String& tagName) override;
  TIntf<IDOMDocumentFragment> createDocumentFragment() override;
  TIntf<IDOMText> createTextNode(const String& data) override;
  TIntf<IDOMComment> createComment(const String& data) override;
  TIntf<IDOMCDATASection> createCDATASection(const String& data) override;
  TIntf<IDOMProcessingInstruction> createProcessingInstruction(const String& target, const String& data) override;
  TIntf<IDOMAttr> createAttribute(const String& name) override;
  TIntf<IDOMEntityReference> createEntityReference(const String& name) override;
  TIntf<IDOMNodeList> getElementsByTagName(const String& tagName) override;
  // Unlike appendChild, this works on a node that may belong to another document, so importedNode
  // is a source to copy from; by the DOM standard the original stays where it is and deep decides
  // whether its children are copied too.
  TIntf<IDOMNode> importNode(IDOMNode* importedNode, bool deep) override;
  TIntf<IDOMElement> createElementNS(const String& namespaceURI, const String& qualifiedName) override;
  TIntf<IDOMAttr> createAttributeNS(const String& namespaceURI, const String& qualifiedName) override;
  TIntf<IDOMNodeList> getElementsByTagNameNS(const String& namespaceURI, const String& localName) override;
  TIntf<IDOMElement> getElementById(const String& elementId) override;
  // The document type, served by the document: empty.
  String get_name() override { return String(); }
  TIntf<IDOMNamedNodeMap> get_entities() override;
  TIntf<IDOMNamedNodeMap> get_notations() override;
  // Empty for every document, also for one whose text began with a DOCTYPE, as none of these
  // methods looks at the document. An empty identifier therefore says nothing about whether a
  // document type was declared.
  String get_publicId() override { return String(); }
  String get_systemId() override { return String(); }
  String get_internalSubset() override { return String(); }
};

// Base of the list companions and also the companion of plain lists. The two list interfaces of
// the class library, by position and by name, are served by one object, so a caller can use the
// same list either way. Changes are routed by ownership: a node's list goes through that node, a
// free list changes directly and holds what it takes.
class TKvDOMNodeListImpl : public TKvDOMObjectImpl,
                           public virtual IKvDOMNamedNodeList,
                           public virtual IDOMNodeList,
                           public virtual IDOMNamedNodeMap {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMNodeListImpl, TKvDOMObjectImpl)
  using TKvDOMObjectImpl::TKvDOMObjectImpl;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvDOMObjectImpl::_AddRef(); }
  int32_t _Release() override { return TKvDOMObjectImpl::_Release(); }
  // Unchecked like Node(), and valid only because list companions are paired with
  // TKvDOMNodeListBase objects. The element and attribute list companions below rely on it as
  // well.
  TKvDOMNodeListBase* List() const { return static_cast<TKvDOMNodeListBase*>(FDOMObject); }

  TIntf<IKvDOMNode> GetItem(Integer AIndex) override;
  void Clear() override;
  TIntf<IKvDOMNode> Add(IKvDOMNode* ANode, IKvDOMNode* ARefNode, TKvDOMPosition APos) override;
  TIntf<IKvDOMNode> Add(IKvDOMNode* ANode, TKvDOMPosition APos) override;
  TIntf<IKvDOMNode> Add(IKvDOMNode* ANode, TKvDOMPosition APos, IKvDOMNode* ARefNode) override;
  // All three forms of Delete are overridden in this class, so none is hidden. The result has to
  // be a counted reference taken before the node leaves the list, which is what TakenOut provides.
  TIntf<IKvDOMNode> Delete(IKvDOMNode* ANode) override;
  Integer Count() override { return List()->Count(); }
  TIntf<IKvDOMNode> First() override;
  TIntf<IKvDOMNode> Last() override;
  TIntf<IKvDOMNode> Next(IKvDOMNode* ARefNode) override;
  TIntf<IKvDOMNode> Previous(IKvDOMNode* ARefNode) override;
  bool ContainsNode(IKvDOMNode* ANode) override;
  TIntf<IKvDOMNode> Find(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) override;
  TIntf<IKvDOMNode> Find(const String& ANamespaceURI, const String& ALocalName) override;
  TIntf<IKvDOMNode> Delete(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) override;
  TIntf<IKvDOMNode> Delete(const String& ANamespaceURI, const String& ALocalName) override;

  // The class library's lists.
  TIntf<IDOMNode> get_item(Integer index) override;
  // One override answers for both IDOMNodeList and IDOMNamedNodeMap, and it forwards to the same
  // Count as the IKvDOM side, so the three can never disagree.
  Integer get_length() override { return List()->Count(); }
  TIntf<IDOMNode> getNamedItem(const String& name) override;
  TIntf<IDOMNode> setNamedItem(IDOMNode* arg) override;
  TIntf<IDOMNode> removeNamedItem(const String& name) override;
  TIntf<IDOMNode> getNamedItemNS(const String& namespaceURI, const String& localName) override;
  // As with setAttributeNodeNS, the node brings its namespace and name with it, so the plain form
  // does all that is needed.
  TIntf<IDOMNode> setNamedItemNS(IDOMNode* arg) override { return setNamedItem(arg); }
  TIntf<IDOMNode> removeNamedItemNS(const String& namespaceURI, const String& localName) override;

  // A list of nobody's that is handed out (a selection) holds its nodes, so
  // that they outlive the tree they came from and their removal from it.
  void HoldItems();

 protected:
  // Changes through the interfaces. A list that a node owns changes
  // through the node's own child operations, so that links, counts and
  // lifetimes stay right; the declarations in scope do not change so. A
  // list of nobody's holds a counted reference to each node it takes.
  // AddNode: the positions of the list's Add(node, ref, position).
  void AddNode(TKvDOMNode* ANode, TKvDOMNode* ARefNode, TKvDOMPosition APos);
  // The node must be in the list; the caller holds a reference to it.
  void TakeOut(TKvDOMNode* ANode);
  // Removes a node and answers it as the interface the caller asked for. The order is the point:
  // test membership, take a reference, then remove, and hand that reference on.
  template <class I>
  TIntf<I> TakenOut(TKvDOMNode* ANode) {
    // A nil node, as a failed search gives, and a node from another list both end here with a nil
    // result and nothing changed. This also meets TakeOut's condition that the node is in the
    // list.
    if (!ANode || !List()->ContainsNode(ANode)) return nullptr;
    // Taken before the removal, as TakeOut requires. Where the list held the last reference, the
    // reverse order would free the node first and then make an interface for an object that is
    // gone.
    TIntf<I> r = KvDOMIntf<I>(ANode);
    TakeOut(ANode);
    return r;
  }
  // One counted reference for each node the list holds. The element type is the general IDOMNode,
  // so elements, attributes and text fit alike. The references are given back when the companion
  // goes, which is when nodes that have already left their tree may end.
  std::vector<TIntf<IDOMNode>> FHeld;
};

// A new list that belongs to nobody but its interface, holding its nodes.
template <class I>
TIntf<I> KvDOMHandedOut(TKvDOMNodeListBase* AList) {
  // The interface comes first: until it exists nothing owns the list, while from here on r
  // releases it even if holding the nodes raises. AList must not be nil; KvDOMIntf would accept
  // that, but the next line calls through it.
  TIntf<I> r = KvDOMIntf<I>(AList);
  // Without this step the selection would only point at its nodes, and freeing the tree or
  // removing a node from it would leave the list with dead pointers. The cast also reaches the
  // element and attribute list companions, as they derive from TKvDOMNodeListImpl.
  if (auto* LImpl = dynamic_cast<TKvDOMNodeListImpl*>(AList->DOMImpl())) LImpl->HoldItems();
  return r;
}

// Narrows only the result type: storage, changes and held references are those of the base.
// GetElement takes a Variant so that one method serves both a position and a name.
class TKvDOMElementListImpl : public TKvDOMNodeListImpl, public virtual IKvDOMElementList {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMElementListImpl, TKvDOMNodeListImpl)
  using TKvDOMNodeListImpl::TKvDOMNodeListImpl;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvDOMObjectImpl::_AddRef(); }
  int32_t _Release() override { return TKvDOMObjectImpl::_Release(); }
  TIntf<IKvDOMElement> GetElement(const Variant& AIndex) override;
};

// Used for attributes and for the declarations in scope, as both GetAttributes and GetNamespaces
// answer its interface. The two differ in what may be changed: the scope list is read-only for
// callers.
class TKvDOMAttrListImpl : public TKvDOMNodeListImpl, public virtual IKvDOMAttrList {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMAttrListImpl, TKvDOMNodeListImpl)
  using TKvDOMNodeListImpl::TKvDOMNodeListImpl;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvDOMObjectImpl::_AddRef(); }
  int32_t _Release() override { return TKvDOMObjectImpl::_Release(); }
  TIntf<IKvDOMAttribute> GetAttribute(Integer AIndex) override;
  TIntf<IKvDOMAttribute> FindNamespace(const String& ANamespaceURI) override;
};

// Describes an interface to the run-time type information. The tag has no name because only its
// type counts: it lets overload resolution pick the right function for an interface without an
// object of it. Each interface declared above has one of these, and a new interface needs its own,
// with the same type in the tag and in the builder.
void KvDescribeType(TKvTypeTag<IKvDOMNode>, TRttiBuilder<IKvDOMNode>& B);
void KvDescribeType(TKvTypeTag<IKvDOMElement>, TRttiBuilder<IKvDOMElement>& B);
void KvDescribeType(TKvTypeTag<IKvDOMAttribute>, TRttiBuilder<IKvDOMAttribute>& B);
void KvDescribeType(TKvTypeTag<IKvDOMCharacterData>, TRttiBuilder<IKvDOMCharacterData>& B);
void KvDescribeType(TKvTypeTag<IKvDOMText>, TRttiBuilder<IKvDOMText>& B);
void KvDescribeType(TKvTypeTag<IKvDOMCDATA>, TRttiBuilder<IKvDOMCDATA>& B);
void KvDescribeType(TKvTypeTag<IKvDOMComment>, TRttiBuilder<IKvDOMComment>& B);
void KvDescribeType(TKvTypeTag<IKvDOMProcessingInstruction>, TRttiBuilder<IKvDOMProcessingInstruction>& B);
void KvDescribeType(TKvTypeTag<IKvDOMDocument>, TRttiBuilder<IKvDOMDocument>& B);
void KvDescribeType(TKvTypeTag<IKvDOMNodeList>, TRttiBuilder<IKvDOMNodeList>& B);
void KvDescribeType(TKvTypeTag<IKvDOMNamedNodeList>, TRttiBuilder<IKvDOMNamedNodeList>& B);
void KvDescribeType(TKvTypeTag<IKvDOMElementList>, TRttiBuilder<IKvDOMElementList>& B);
void KvDescribeType(TKvTypeTag<IKvDOMAttrList>, TRttiBuilder<IKvDOMAttrList>& B);

}  // namespace Korvane
