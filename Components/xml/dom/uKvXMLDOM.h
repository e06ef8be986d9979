// The XML document object model (unit uKvXMLDOM): node and list classes,
// collations, the DOM exceptions and the unit-wide defaults.
//
// Ownership. Nodes are plain objects (create them with New<T>, free them
// with Free) that can also be handed out as counted interfaces. The
// interfaces are served by a companion object, the node's Impl, made on the
// first request; while it lives it holds a counted reference to the node's
// parent, so an interface to any node keeps all its ancestors alive.
// - A node with a parent belongs to the parent, which frees it when it is
//   cleared or destroyed unless an interface to the node is held: then the
//   node is only detached, and the last release frees it.
// - A node without a parent is freed by whoever holds it: the code that
//   created it, or the release of its last interface reference once one was
//   taken. So the last release of an interface taken to any node of a tree
//   whose root has no parent and no other reference frees the whole tree.
// - Freeing a node while interface references to it exist raises and leaves
//   it unchanged.
//
// Text is stored escaped: text nodes and attribute values hold their value
// as XML text (references in place); reading a value decodes it, setting
// one escapes it (uKvXMLUtils), and the writers copy stored text unchanged.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Rtl.h"
#include "uKvClasses.h"

#define KV_XML_LOADED_TEXT
#include "uKvLoadedText.h"

namespace Korvane {

// ---------------------------------------------------------------------------
// Enumerations

enum TKvDOMNodeType : uint8_t {
  ntUnknown,
  ntElement,
  ntAttribute,
  ntText,
  ntCDATA,
  ntEntityRef,
  ntEntity,
  ntProcessingInstruction,
  ntComment,
  ntDocument,
  ntDocumentType,
  ntDocumentFragment,
  ntNotation,
};

enum TKvDOMPosition : uint8_t { rdpFirst,
                                rdpLast,
                                rdpBefore,
                                rdpAfter };
using TKvDOMAbsPosition = TKvDOMPosition;  // rdpFirst..rdpLast
using TKvDOMRelPosition = TKvDOMPosition;  // rdpBefore..rdpAfter

// Scoped, with the names as constants: a braced set such as
// {soQualifiedName} must not read as a string of one character.
enum class TKvDOMSelectOption : uint8_t {
  soRaise,
  soCreate,
  soCaseSensitive,
  soCaseInsensitive,
  soLocalName,
  soQualifiedName,
};
inline constexpr TKvDOMSelectOption soRaise = TKvDOMSelectOption::soRaise;
inline constexpr TKvDOMSelectOption soCreate = TKvDOMSelectOption::soCreate;
inline constexpr TKvDOMSelectOption soCaseSensitive = TKvDOMSelectOption::soCaseSensitive;
inline constexpr TKvDOMSelectOption soCaseInsensitive = TKvDOMSelectOption::soCaseInsensitive;
inline constexpr TKvDOMSelectOption soLocalName = TKvDOMSelectOption::soLocalName;
inline constexpr TKvDOMSelectOption soQualifiedName = TKvDOMSelectOption::soQualifiedName;
using TKvDOMSelectOptions = TSet<TKvDOMSelectOption>;
using TKvDOMSelectCaseOption = TKvDOMSelectOption;   // soCaseSensitive..soCaseInsensitive
using TKvDOMSelectMatchOption = TKvDOMSelectOption;  // soLocalName..soQualifiedName

enum TKvDOMSelectCheckOption : uint8_t { coReturnNil,
                                         coCreate,
                                         coRaise };
using TKvDOMSelectCheckOptions = TSet<TKvDOMSelectCheckOption>;

enum TKvDOMNodeNameType : uint8_t { nntLocalName,
                                    nntQualifiedName };

enum TKvDOMLoadState : uint8_t { lsUninitialized,
                                 lsLoading,
                                 lsLoaded,
                                 lsInteractive,
                                 lsComplete };

extern const char16_t* const KvDOMNodeTypes[13];

// ---------------------------------------------------------------------------
// Collations: how two texts compare and where one occurs in another. A
// collation is passed around as a class reference, the address of its one
// constant instance; the instances keep no state and serve any thread.

class TKvXPathCollation;
using TKvXPathCollationClass = const TKvXPathCollation*;

class TKvXPathCollation {
 public:
  // -1 when AValue1 sorts first, 0 when equal, 1 when AValue2 sorts first.
  virtual Integer Compare(const String& AValue1, const String& AValue2) const = 0;
  // 1-based position of the first ASubStr in AStr; 0 when none or ASubStr is empty.
  virtual Integer Pos(const String& ASubStr, const String& AStr) const = 0;
  bool SameText(const String& AValue1, const String& AValue2) const { return IsSame(AValue1, AValue2); }
  virtual String ClassName() const = 0;

 protected:
  constexpr TKvXPathCollation() = default;
  ~TKvXPathCollation() = default;
  // Compare(...) == 0; a collation may know a cheaper test.
  virtual bool IsSame(const String& AValue1, const String& AValue2) const { return Compare(AValue1, AValue2) == 0; }
};

// Linguistic order of the root locale, case-sensitive; equal only for
// identical texts. Pos is an exact search by code units.
class TKvXPathCollationCodepoint final : public TKvXPathCollation {
 public:
  constexpr TKvXPathCollationCodepoint() = default;
  static TKvXPathCollationClass StaticClass();
  Integer Compare(const String& AValue1, const String& AValue2) const override;
  Integer Pos(const String& ASubStr, const String& AStr) const override;
  String ClassName() const override { return u"TKvXPathCollationCodepoint"; }

 protected:
  bool IsSame(const String& AValue1, const String& AValue2) const override { return AValue1 == AValue2; }
};

// The same order ignoring case for every letter (equal exactly when the
// texts are equal under Unicode case folding); Pos lowers A to Z only.
class TKvXPathCollationASCIICI final : public TKvXPathCollation {
 public:
  constexpr TKvXPathCollationASCIICI() = default;
  static TKvXPathCollationClass StaticClass();
  Integer Compare(const String& AValue1, const String& AValue2) const override;
  Integer Pos(const String& ASubStr, const String& AStr) const override;
  String ClassName() const override { return u"TKvXPathCollationASCIICI"; }

 protected:
  bool IsSame(const String& AValue1, const String& AValue2) const override;
};

// ---------------------------------------------------------------------------
// Exceptions

KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvDomException, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvDomStringSize, EKvDomException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvDomHierarchyRequest, EKvDomException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvDomIndexSize, EKvDomException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvDomInUseAttribute, EKvDomException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvDomInvalidAcces, EKvDomException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvDomInvalidCharacter, EKvDomException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvDomInvalidModification, EKvDomException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvDomInvalidState, EKvDomException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvDomNamespace, EKvDomException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvDomNotFound, EKvDomException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvDomNotSupported, EKvDomException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvDomNoDataAllowed, EKvDomException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvDomNoModificationAllowed, EKvDomException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvDomSyntax, EKvDomException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvDomTypeMismatch, EKvDomException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvDomValidation, EKvDomException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvDomWrongDocument, EKvDomException)

// Resource strings.
inline constexpr char16_t _cKvDOMNoInterfaces[] =
    u"DOM Objects do not support interfaces. All interface requests should be handled by the DOMIMpl object.";
inline constexpr char16_t _cKvDOMCharNotInCodePage[] = u"The character U+%.4X cannot be written in code page %d!";
inline constexpr char16_t _cKvDOMSetNodeValueNotSupported[] = u"The SetNodeValue is not supported by the TKvDomNode";
inline constexpr char16_t _cKvDOMSetInnerXMLNotSupported[] = u"The SetInnerXML is not supported by the TKvDomNode";
inline constexpr char16_t _cKvDOMInvalidTypeInfo[] = u"The type attribute does not contain valid typeinfo.";
inline constexpr char16_t _cKvDOMNoCDATAAtIndex[] = u"There is no CDATA element with index %d!";
inline constexpr char16_t _cKvXSINamespaceURI[] = u"http://www.w3.org/2001/XMLSchema-instance";
inline constexpr char16_t _cKvXSNamespaceURI[] = u"http://www.w3.org/2001/XMLSchema";
inline constexpr char16_t _cKvDOMListEmpty[] = u"Failed to get the first node!\r\nThe list contains no nodes.";
inline constexpr char16_t _cKvDOMRefNodeNotInList[] = u"The specified referencenode is not part of this list!";
inline constexpr char16_t _cKvDOMBothCaseOptions[] =
    u"It is not possible to specify both soCaseSensitive and soCaseInsensitive!";
inline constexpr char16_t _cKvDOMNoCreateOption[] = u"It is not possible to specify soCreate!";
inline constexpr char16_t _cKvDOMNoNodeForName[] = u"There is no node for the given name \"%s\".";
inline constexpr char16_t _cKvDOMNoChildElement[] = u"There is no childelement with the name %s!";
inline constexpr char16_t _cKvDOMInvalidIndex[] = u"Invalid idx value";
inline constexpr char16_t _cKvDOMNoChildNS[] = u"There is no child with the localname \"%s\" and namespace \"%s\"!";
inline constexpr char16_t _cKvDOMNotAChild[] = u"The specified ChildNode is not a child of this element!";
inline constexpr char16_t _cKvDOMAddDocument[] = u"A %s cannot be added as a child of another node!";
inline constexpr char16_t _cKvDOMAddToItself[] = u"A node cannot be added below itself or one of its descendants!";
inline constexpr char16_t _cKvDOMNoParentToSplit[] = u"A text node without a parent cannot be split!";
// Path selection.
inline constexpr char16_t _cKvDOMBothRaiseAndCreate[] = u"It is not possible to specify both soRaise and soCreate!";
inline constexpr char16_t _cKvXPathUnexpectedSlash[] = u"The specified nodePath started with an unexpected token (/)!";
inline constexpr char16_t _cKvXPathNoDOMNode[] = u"The XPath expression does not return a DOM Node!";
inline constexpr char16_t _cKvXPathNotValid[] = u"The XPath expression is not valid!";
inline constexpr char16_t _cKvXPathErrorAtDot[] =
    u"The XPath expression contains an error at \"%s\"!\r\na \"/\" or \"[\" was expected after the \"..\".";
inline constexpr char16_t _cKvXPathErrorAtParent[] =
    u"The XPath expression contains an error at \"%s\"!\r\nThe \"//\" cannot be used in combination with \"..\".";
inline constexpr char16_t _cKvXPathErrorAtStar[] =
    u"The XPath expression contains an error at \"%s\"!\r\na \"/\" or \"[\" was expected after the \"*\".";
inline constexpr char16_t _cKvXPathCreateDescendant[] =
    u"The soCreate option cannot be used in combination with the \"//\" search option!";
inline constexpr char16_t _cKvXPathNoNodes[] = u"There are no nodes for the given path \"%s!.";
inline constexpr char16_t _cKvXPathNoNode[] = u"There is no node for the given path \"%s\"!";
inline constexpr char16_t _cKvXPathTooComplex[] = u"The given path \"%s\" was too complex to use the soCreate option!";
inline constexpr char16_t _cKvXPathNoElements[] = u"There are no nodes for the given path \"%s\"!";
inline constexpr char16_t _cKvXPathNoRootNode[] = u"There is no node for the given path \"%s\".";
inline constexpr char16_t _cKvXPathNoRootForXPath[] =
    u"It is not possible to use XPath statements on documents without rootnode!";
inline constexpr char16_t _cKvXPathEmptyPath[] = u"The specified nodePath is empty!";

// The XML namespace, bound to the prefix xml by the Namespaces in XML recommendation.
inline constexpr char16_t cKvXMLNamespaceURI[] = u"http://www.w3.org/XML/1998/namespace";

// ---------------------------------------------------------------------------
// Unit-wide defaults, read by nodes without a document and by every node
// list, and copied by each new document. Change them before building trees.

extern TKvXPathCollationClass DefaultXPathCollation;      // ASCII case-insensitive
extern TKvDOMSelectMatchOption DefaultSelectMatchOption;  // soQualifiedName
extern TKvDOMSelectCheckOption DefaultSelectCheckOption;  // coRaise
extern bool DefaultPreserveCase;                          // false: the default preserve-space flag

// ---------------------------------------------------------------------------

class TKvDOMObject;
class TKvDOMObjectImpl;
class TKvDOMNode;
class TKvDOMNodeList;
class TKvDOMElementList;
class TKvDOMAttrList;
class TKvDOMAttribute;
class TKvDOMElement;
class TKvDOMDocument;
class TKvDOMText;
class IKvSAXLocator;

// A class reference of TKvDOMNode or a descendant.
using TKvDOMNodeClass = TClass;

// Blocks of the DOM's own storage: from the heap, or from the pages of a
// load where its loader gives them.

// A node's children, and the nodes of a node list: a vector of node
// pointers in a single pointer. Count, room and items share one block of
// the DOM's storage, and an empty one has no block, so the leaves (most
// nodes of a document) carry 8 bytes for it instead of a vector's 24.
class TKvDOMNodes {
 public:
  using value_type = TKvDOMNode*;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using reference = TKvDOMNode*&;
  using const_reference = TKvDOMNode* const&;
  using pointer = TKvDOMNode**;
  using const_pointer = TKvDOMNode* const*;
  using iterator = TKvDOMNode**;
  using const_iterator = TKvDOMNode* const*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  TKvDOMNodes() = default;
  TKvDOMNodes(const TKvDOMNodes& AOther);
  TKvDOMNodes(TKvDOMNodes&& AOther) noexcept : FBlock(std::exchange(AOther.FBlock, nullptr)) {}
  TKvDOMNodes& operator=(const TKvDOMNodes& AOther) {
    if (this != &AOther) {
      TKvDOMNodes LCopy(AOther);
      swap(LCopy);
    }
    return *this;
  }
  TKvDOMNodes& operator=(TKvDOMNodes&& AOther) noexcept {
    TKvDOMNodes LTaken(std::move(AOther));
    swap(LTaken);
    return *this;
  }
  ~TKvDOMNodes() { FreeBlock(FBlock); }

  size_t size() const { return FBlock ? FBlock->Size : 0; }
  size_t capacity() const { return FBlock ? FBlock->Capacity : 0; }
  bool empty() const { return size() == 0; }
  pointer data() { return FBlock ? FBlock->Items() : nullptr; }
  const_pointer data() const { return FBlock ? FBlock->Items() : nullptr; }
  iterator begin() { return data(); }
  iterator end() { return data() + size(); }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size(); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  reference operator[](size_t i) { return data()[i]; }
  const_reference operator[](size_t i) const { return data()[i]; }
  reference front() { return data()[0]; }
  const_reference front() const { return data()[0]; }
  reference back() { return data()[size() - 1]; }
  const_reference back() const { return data()[size() - 1]; }

  void reserve(size_t ACapacity) {
    if (ACapacity > capacity()) Grow(ACapacity);
  }
  void push_back(TKvDOMNode* ANode) {
    if (size() == capacity()) Grow(NextCapacity());
    FBlock->Items()[FBlock->Size++] = ANode;
  }
  void pop_back() { --FBlock->Size; }
  iterator insert(const_iterator APos, TKvDOMNode* ANode);
  iterator erase(const_iterator APos);
  // Keeps the block, as a vector keeps its room.
  void clear() {
    if (FBlock) FBlock->Size = 0;
  }
  void swap(TKvDOMNodes& AOther) noexcept { std::swap(FBlock, AOther.FBlock); }

 private:
  struct TBlock {
    uint32_t Size;
    uint32_t Capacity : 31;
    uint32_t Paged : 1;  // in a load's pages, else a heap block
    TKvDOMNode** Items() { return reinterpret_cast<TKvDOMNode**>(this + 1); }
  };
  friend class TKvLoadAccess;
  static size_t BlockBytes(size_t ACapacity) { return sizeof(TBlock) + ACapacity * sizeof(TKvDOMNode*); }
  // Three to start (most elements hold one to three children), then
  // doubling.
  size_t NextCapacity() const { return FBlock && FBlock->Capacity ? size_t(FBlock->Capacity) * 2 : 3; }
  void Grow(size_t ACapacity);
  static void FreeBlock(TBlock* ABlock) {
    if (ABlock) FreeBlockOf(ABlock);
  }
  static void FreeBlockOf(TBlock* ABlock);
  TBlock* FBlock = nullptr;
};

// The base of nodes and node lists. Its own count and automatic destruction
// are off; interface requests go to the Impl.
class TKvDOMObject : public TKvObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMObject, TKvObject)
  // Inline, as are the node classes' own: a large load makes a million of
  // them, and seen whole the compiler writes each vtable pointer once.
  TKvDOMObject() { SetAutoDestroyState(radFalse); }
  ~TKvDOMObject() override;

  TKvDOMDocument* Document() const { return FDOMDocument; }
  TKvDOMObject* Parent() const { return FParent; }
  TKvDOMObjectImpl* DOMImpl() const { return FDOMImpl; }
  bool Destroying() const { return FDestroying; }
  bool CaseSensitive() const { return GetCaseSensitive(); }
  TKvXPathCollationClass Collation() const { return GetCollation(); }
  TKvDOMSelectMatchOption SelectMatchOption() const { return GetSelectMatchOption(); }

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;
  void BeforeDestruction() override;

  virtual TKvDOMObjectImpl* CreateDOMImpl(TKvDOMObject* ADOMObject) = 0;
  // Whether the Impl would answer AIID; a query for anything else makes no Impl.
  virtual bool ImplSupports(const TGUID& AIID) const;
  virtual bool CanAutoDestroy();
  virtual bool GetCaseSensitive() const;
  virtual TKvXPathCollationClass GetCollation() const;
  virtual TKvDOMSelectMatchOption GetSelectMatchOption() const;
  virtual void SetDOMImpl(TKvDOMObjectImpl* AValue);
  virtual void SetDOMDocument(TKvDOMDocument* AValue);
  virtual void SetParentNode(TKvDOMObject* AValue);

 protected:
  // A reference that the DOM takes itself (an Impl on its owner's parent, a
  // node keeping itself alive during an operation): it makes the Impl but
  // does not make the object interface-owned.
  void AddInternalRef();
  // Makes the companion, and those of the ancestors that have none.
  void MakeImpl();
  // These three fill the padding after TKvObject's own fields; the last
  // two belong to TKvDOMNode and are kept here only for the room.
  bool FDestroying : 1 = false;
  bool FNamespaceSet : 1 = false;
  // Made in a load's pages (TKvDOMNode only), which its delete gives the
  // room back to.
  bool FInPages : 1 = false;
  // The rest of the byte, set so that a new node's first write to it needs
  // no read of the memory it is made in (a cache miss in a large load).
  unsigned char FSpareBits : 5 = 0;
  TKvDOMNodeType FNodeType = ntUnknown;
  TKvDOMDocument* FDOMDocument = nullptr;  // not owned
  TKvDOMObject* FParent = nullptr;         // not owned
  TKvDOMObjectImpl* FDOMImpl = nullptr;    // owned

  friend class TKvDOMObjectImpl;
  friend class TKvDOMNodeListBase;
  friend class TKvDOMNode;
  friend class TKvDOMElement;
  friend class TKvLoadAccess;
};

// The interface companion: holds the interface count and a counted
// reference to the owner's parent.
class TKvDOMObjectImpl : public TKvObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMObjectImpl, TKvObject)
  explicit TKvDOMObjectImpl(TKvDOMObject* ADOMObject);
  ~TKvDOMObjectImpl() override;

  TKvDOMObject* DOMObject() const { return FDOMObject; }
  // The DOM object, not the companion, stands behind every interface.
  TObject* Implementor() override { return FDOMObject; }
  int32_t _Release() override;
  void SetParent(TKvDOMObject* AParent);
  TKvDOMObject* ParentObject() const { return FParent; }

 protected:
  TKvDOMObject* FDOMObject;         // not owned
  TKvDOMObject* FParent = nullptr;  // counted
  // Set once a reference came from outside the DOM: only then does the
  // last release free a parentless owner. A tree that its creator holds by
  // pointer is not freed when interfaces to its nodes go.
  bool FExternal = false;
  friend class TKvDOMObject;
};

// The companions of nodes and lists (TKvDOMNodeImpl and the rest) and the
// interfaces they serve are in uKvXMLDOMIntf.h.

// A typed list of DOM object references (the XPath engine's result list).
class TKvDOMObjectList : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMObjectList, TObject)
  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  TKvDOMObject* Item(Integer AIndex) const;
  void Add(TKvDOMObject* AObject) { FItems.push_back(AObject); }
  void Clear() { FItems.clear(); }
  // Clears the list and appends the source's items in order.
  void Assign(const TKvDOMObjectList* ASource);
  const std::vector<TKvDOMObject*>& Items() const { return FItems; }

 private:
  std::vector<TKvDOMObject*> FItems;
};

// ---------------------------------------------------------------------------
// Node lists: ordered references; a list never frees its nodes. Positions
// are 0-based. A list has no document of its own, so it compares names with
// the unit defaults unless told otherwise by the options.

class TKvDOMNodeListBaseEnumerator;

class TKvDOMNodeListBase : public TKvDOMObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMNodeListBase, TKvDOMObject)
  TKvDOMNodeListBase() : FList(FOwnList) {}
  ~TKvDOMNodeListBase() override = default;
  // A request's trees make and free a few lists of a few sizes together:
  // the blocks come from the ones nodes use (freed blocks kept per thread).
  static void* operator new(size_t ASize);
  static void operator delete(void* APtr, size_t ASize);

  TKvDOMObjectImpl* CreateDOMImpl(TKvDOMObject* ADOMObject) override;
  bool ImplSupports(const TGUID& AIID) const override;
  bool CanAutoDestroy() override;

  Integer Count() const { return static_cast<Integer>(FList.size()); }
  // EListError "List index out of bounds (%d)" outside 0..Count-1.
  TKvDOMNode* GetItem(Integer AIndex) const;
  void Clear() {
    FList.clear();
    ++FChanges;
  }
  // rdpFirst inserts first and rdpLast appends whatever ARefNode is;
  // rdpBefore/rdpAfter insert before/after ARefNode, first/last without one.
  TKvDOMNode* Add(TKvDOMNode* ANode, TKvDOMNode* ARefNode, TKvDOMPosition APos);
  // rdpFirst inserts first, any other position appends.
  TKvDOMNode* Add(TKvDOMNode* ANode, TKvDOMPosition APos);
  // ARefNode is required: rdpBefore inserts directly before it, any other
  // position directly after it; a reference not in the list gives first/last.
  TKvDOMNode* Add(TKvDOMNode* ANode, TKvDOMPosition APos, TKvDOMNode* ARefNode);
  // Removes the first occurrence; nil when the node was not in the list.
  TKvDOMNode* Delete(TKvDOMNode* ANode);
  TKvDOMNode* Delete(const String& ANodeName, TKvDOMSelectOptions ASelectOptions);
  TKvDOMNode* Delete(const String& ANamespaceURI, const String& ALocalName);
  // EKvDomNotFound on an empty list.
  TKvDOMNode* First() const;
  TKvDOMNode* Last() const;
  // nil at the ends; EListError for a node that is not in the list.
  TKvDOMNode* Next(TKvDOMNode* ARefNode) const;
  TKvDOMNode* Previous(TKvDOMNode* ARefNode) const;
  bool ContainsNode(TKvDOMNode* ANode) const;
  // The last node whose name matches; see the select options.
  TKvDOMNode* Find(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) const;
  // The last node with that local name and, for a non-empty URI, that namespace URI.
  TKvDOMNode* Find(const String& ANamespaceURI, const String& ALocalName) const;
  // A new enumerator before the first node; the caller frees it.
  TKvDOMNodeListBaseEnumerator* GetEnumerator();

  // What the list is to the node that made it (its Parent): the node's
  // children, one of an element's typed lists, or the declarations in scope
  // at an element (derived from the tree). A list of nobody's is free.
  enum TListRole : uint8_t { lrFree,
                             lrChildren,
                             lrAttributes,
                             lrElements,
                             lrCharNodes,
                             lrScope };
  TListRole Role() const;
  // Whether a typed list of this role takes ANode (any node for the others).
  static bool RoleTakes(TListRole ARole, const TKvDOMNode* ANode);

  // Range access for C++ loops.
  auto begin() const { return FList.begin(); }
  auto end() const { return FList.end(); }

  // The list operations over any storage, for nodes that keep children
  // without a list object. AAccept (may be nil) picks the nodes searched.
  static Integer IndexIn(const TKvDOMNodes& AItems, const TKvDOMNode* ANode);
  static void InsertIn(TKvDOMNodes& AItems, TKvDOMNode* ANode, TKvDOMNode* ARefNode,
                       TKvDOMPosition APos);
  static TKvDOMNode* FindIn(const TKvDOMNodes& AItems, bool (*AAccept)(const TKvDOMNode*),
                            const String& ANodeName, TKvDOMSelectOptions ASelectOptions,
                            TKvXPathCollationClass ACollation, TKvDOMSelectMatchOption AMatchOption);
  static TKvDOMNode* FindIn(const TKvDOMNodes& AItems, bool (*AAccept)(const TKvDOMNode*),
                            const String& ANamespaceURI, const String& ALocalName, TKvXPathCollationClass ACollation);

 protected:
  // A view over storage its owner keeps (a node's children).
  explicit TKvDOMNodeListBase(TKvDOMNodes& AItems) : FList(AItems) {}
  Integer IndexOf(const TKvDOMNode* ANode) const;
  void InsertAt(Integer AIndex, TKvDOMNode* ANode);
  TKvDOMNodes FOwnList;
  TKvDOMNodes& FList;
  // Counts the changes made through the list, so that what is kept about
  // its entries can tell it is out of date.
  uint32_t FChanges = 0;
  friend class TKvDOMNode;
  friend class TKvDOMElement;
};

class TKvDOMNodeListBaseEnumerator : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMNodeListBaseEnumerator, TObject)
  explicit TKvDOMNodeListBaseEnumerator(TKvDOMNodeListBase* AList) : FList(AList) {}
  bool MoveNext() { return ++FIndex < FList->Count(); }
  virtual TKvDOMNode* GetCurrent() { return FList->GetItem(FIndex); }
  TKvDOMNode* Current() { return GetCurrent(); }

 protected:
  Integer FIndex = -1;
  TKvDOMNodeListBase* FList;
};

class TKvDOMNodeList : public TKvDOMNodeListBase {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMNodeList, TKvDOMNodeListBase)
  TKvDOMNodeList() = default;
  explicit TKvDOMNodeList(TKvDOMNodes& AItems) : TKvDOMNodeListBase(AItems) {}
};

class TKvDOMElementListEnumerator;

class TKvDOMElementList : public TKvDOMNodeListBase {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMElementList, TKvDOMNodeListBase)
  TKvDOMObjectImpl* CreateDOMImpl(TKvDOMObject* ADOMObject) override;
  bool ImplSupports(const TGUID& AIID) const override;
  TKvDOMElement* GetElement(Integer AIndex) const;
  // By position (an integer), by name (a string, "." for the owning
  // element), with the select check option of the owner's document.
  TKvDOMElement* GetItem(const Variant& AIndex) const;
  TKvDOMElement* GetItemEx(const Variant& AIndex, TKvDOMSelectCheckOption AOption) const;
  TKvDOMElementListEnumerator* GetEnumerator();
  using TKvDOMNodeListBase::GetItem;
};

class TKvDOMElementListEnumerator : public TKvDOMNodeListBaseEnumerator {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMElementListEnumerator, TKvDOMNodeListBaseEnumerator)
  using TKvDOMNodeListBaseEnumerator::TKvDOMNodeListBaseEnumerator;
  TKvDOMNode* GetCurrent() override;
};

class TKvDOMAttrList : public TKvDOMNodeListBase {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMAttrList, TKvDOMNodeListBase)
  TKvDOMObjectImpl* CreateDOMImpl(TKvDOMObject* ADOMObject) override;
  bool ImplSupports(const TGUID& AIID) const override;
  TKvDOMAttrList() = default;
  ~TKvDOMAttrList() override;
  TKvDOMAttribute* GetAttribute(Integer AIndex) const;
  // The first namespace declaration whose decoded value is ANamespaceURI.
  TKvDOMAttribute* FindNamespace(const String& ANamespaceURI) const;
  // Find(AQualifiedName, [soQualifiedName]): in a long list, by an index
  // of the names made once for as long as the list does not change.
  TKvDOMAttribute* FindQualified(const String& AQualifiedName) const;
  // The key that stands for a name under ACollation: names that compare
  // equal have the same key, others not; false where the collation gives
  // no such key.
  static bool NameKey(TKvXPathCollationClass ACollation, const String& AName, String& AKey);

 private:
  // A scope made by a load holds only its element's own declarations; the
  // rest are FInherited's, less those of the same names, until the whole
  // list is wanted (Flatten). Children then share their parent's entries.
  mutable const TKvDOMAttrList* FInherited = nullptr;
  void Flatten() const;
  TKvDOMAttribute* FindOwnQualified(const String& AQualifiedName) const;
  // FindQualified of APrefix's declaration name ("xmlns", "xmlns:p").
  TKvDOMAttribute* FindDeclaration(const String& APrefix) const;
  friend class TKvDOMElement;
  friend class TKvLoadAccess;
  struct TNameIndex;
  mutable TNameIndex* FNameIndex = nullptr;
  mutable uint32_t FScannedAt = 0;  // FChanges when FScans was counted
  mutable uint8_t FScans = 0;       // lookups without the index since then
};

// ---------------------------------------------------------------------------
// A node's prefix and local name. The nodes a load names alike share one
// (counted; never changed while shared: a change gives the node its own).

class TKvDOMName {
 public:
  // A name that is never freed, for the fixed names of node kinds.
  struct TData {
    TData(const String& APrefix, const String& ALocalName, bool AFixed = false)
        : Refs(AFixed ? -1 : 1), Prefix(APrefix), LocalName(ALocalName) {}
    std::atomic<int32_t> Refs;  // -1: fixed
    // References the loader that made the name counted ahead and has not
    // handed to a node yet (in Refs already); only that loader reads it.
    int32_t Spare = 0;
    String Prefix;
    String LocalName;
  };
  TKvDOMName() = default;
  explicit TKvDOMName(TData* AFixed) : FData(AFixed) {}
  TKvDOMName(const String& APrefix, const String& ALocalName) : FData(new TData(APrefix, ALocalName)) {}
  TKvDOMName(const TKvDOMName& AOther) : FData(AOther.FData) { AddRef(); }
  TKvDOMName& operator=(const TKvDOMName& AOther) {
    if (FData != AOther.FData) {
      AOther.AddRef();
      Release();
      FData = AOther.FData;
    }
    return *this;
  }
  ~TKvDOMName() { Release(); }
  const String& Prefix() const { return FData ? FData->Prefix : Empty(); }
  const String& LocalName() const { return FData ? FData->LocalName : Empty(); }
  void SetPrefix(const String& AValue) { Set(&AValue, nullptr); }
  void SetLocalName(const String& AValue) { Set(nullptr, &AValue); }

  // For an unnamed node of a load: shares AName, a name its loader made,
  // without an interlocked step per node. The loader counts references in
  // batches ahead (so the count is never short, whichever thread releases
  // one) and gives back what it did not hand out with ReturnSpare.
  void SetLoaded(const TKvDOMName& AName) {
    TData* LData = AName.FData;
    FData = LData;
    if (!LData || LData->Refs.load(std::memory_order_relaxed) < 0) return;
    if (LData->Spare == 0) {
      constexpr int32_t cBatch = 256;
      LData->Refs.fetch_add(cBatch, std::memory_order_relaxed);
      LData->Spare = cBatch;
    }
    --LData->Spare;
  }
  void ReturnSpare() {
    if (FData && FData->Spare > 0) {
      const int32_t LSpare = std::exchange(FData->Spare, 0);
      FData->Refs.fetch_sub(LSpare, std::memory_order_acq_rel);
    }
  }

 private:
  static const String& Empty();
  void AddRef() const {
    if (FData && FData->Refs.load(std::memory_order_relaxed) >= 0) FData->Refs.fetch_add(1, std::memory_order_relaxed);
  }
  void Release();
  void Set(const String* APrefix, const String* ALocalName);
  TData* FData = nullptr;
};

// The parts of a node few nodes use: the lists made on request and a
// namespace URI of its own. They share one block made on first use, so a
// loaded node carries a single pointer for all of them. The owner frees the
// lists; a cleared URI keeps its storage, so a reference to it stays valid.
class TKvDOMNodeSide {
 public:
  struct TData {
    String NamespaceURI;
    TKvDOMNodeList* ChildNodes = nullptr;
    TKvDOMAttrList* Attributes = nullptr;
    TKvDOMAttrList* Namespaces = nullptr;
    TKvDOMElementList* Elements = nullptr;
    TKvDOMNodeList* CharNodes = nullptr;
    TKvDOMAttribute* Binding = nullptr;  // an attribute's declaration, not owned
    // From the blocks nodes use: a request's trees free several at once.
    static void* operator new(size_t ASize);
    static void operator delete(void* APtr, size_t ASize);
  };
  TKvDOMNodeSide() = default;
  TKvDOMNodeSide(const TKvDOMNodeSide&) = delete;
  TKvDOMNodeSide& operator=(const TKvDOMNodeSide&) = delete;
  ~TKvDOMNodeSide() { delete FData; }
  TData& Get() {
    if (!FData) FData = new TData;
    return *FData;
  }
  const String& URI() const { return FData ? FData->NamespaceURI : Empty(); }
  void SetURI(const String& AValue) {
    if (FData || !AValue.empty()) Get().NamespaceURI = AValue;
  }
  void ClearURI() {
    if (FData) FData->NamespaceURI.clear();
  }
  TKvDOMNodeList* ChildNodes() const { return FData ? FData->ChildNodes : nullptr; }
  TKvDOMAttrList* Attributes() const { return FData ? FData->Attributes : nullptr; }
  TKvDOMAttrList* Namespaces() const { return FData ? FData->Namespaces : nullptr; }
  TKvDOMElementList* Elements() const { return FData ? FData->Elements : nullptr; }
  TKvDOMNodeList* CharNodes() const { return FData ? FData->CharNodes : nullptr; }
  TKvDOMAttribute* Binding() const { return FData ? FData->Binding : nullptr; }
  void SetBinding(TKvDOMAttribute* AValue) {
    if (FData || AValue) Get().Binding = AValue;
  }

 private:
  static const String& Empty();
  TData* FData = nullptr;
};

// ---------------------------------------------------------------------------
// The generic node.

class TKvDOMNode : public TKvDOMObject {
 public:
  friend class TKvLoadAccess;
  KV_CLASS_OUT_OF_LINE(TKvDOMNode, TKvDOMObject)
  TKvDOMNode() = default;
  ~TKvDOMNode() override;
  // A load may make nodes in its pages, which their delete gives back to.
  static void* operator new(size_t ASize);
  static void operator delete(void* APtr, size_t ASize);

  TKvDOMObjectImpl* CreateDOMImpl(TKvDOMObject* ADOMObject) override;
  bool ImplSupports(const TGUID& AIID) const override;
  bool CanAutoDestroy() override;
  void SetDOMDocument(TKvDOMDocument* AValue) override;
  void SetParentNode(TKvDOMObject* AValue) override;
  void BeforeDestruction() override;

  // The list object is made on the first request; Children is the same
  // content without one.
  TKvDOMNodeList* ChildNodes() const;
  const TKvDOMNodes& Children() const { return FChildren; }
  TKvDOMNodeType NodeType() const { return FNodeType; }
  TKvDOMLoadState LoadState() const;
  TKvDOMNode* ParentNode() const;
  String NamespaceURI() const { return GetNamespaceURI(); }
  const String& Prefix() const { return FName.Prefix(); }
  const String& LocalName() const { return FName.LocalName(); }
  String QualifiedName() const { return GetQualifiedName(); }
  String NodeName() const { return GetQualifiedName(); }
  String NodeValue() const { return GetNodeValue(); }
  String Text() const { return GetText(); }
  String GetQualifiedName() const;
  String XML() const { return GetXML(); }
  String FormattedXML() const { return GetFormattedXML(); }
  String InnerXML() const { return GetInnerXML(); }
  String FormattedInnerXML() const { return GetFormattedInnerXML(); }
  String GetXML() const;
  String GetFormattedXML() const;

  Integer NodeCount() const { return static_cast<Integer>(FChildren.size()); }
  bool HasChilds() const { return NodeCount() >= 1; }
  virtual bool HasAttributes() const { return false; }
  TKvDOMNode* NextSibling() const;
  TKvDOMNode* PreviousSibling() const;
  TKvDOMNode* AppendChild(TKvDOMNode* ANewChild) { return AddChild(ANewChild, nullptr, rdpLast); }
  // A nil reference inserts first.
  TKvDOMNode* InsertBefore(TKvDOMNode* ANewChild, TKvDOMNode* ARefChild) {
    return AddChild(ANewChild, ARefChild, rdpBefore);
  }
  // The path from the top: "/"-separated steps, "@" before an attribute;
  // with AIdAttribName, the last step of an element that has such an
  // attribute carries [@name="value"]. A document answers "".
  String NodePath(bool ALocalNames, const String& AIdAttribName) const;

  virtual bool GetPreserveSpace() const;
  virtual String GetNodeValue() const;
  virtual String GetText() const;
  virtual String GetNamespaceURI() const;
  virtual String GetInnerXML() const;
  virtual String GetFormattedInnerXML() const;
  virtual void SetNodeValue(const String& AValue);
  virtual void SetPrefix(const String& AValue);
  // Splits at the first colon: prefix before, local name after.
  virtual void SetQualifiedName(const String& AValue);
  virtual void SetInnerXML(const String& AValue);
  // This node's own part of a refresh, then that of each node below it,
  // parents first, without recursion.
  virtual void RefreshNamespaces();
  // What a node resolves itself (nothing for most kinds).
  virtual void RefreshOwnNamespaces() {}
  virtual void _SaveToStream(TStream* AStream, Word ACodePage, bool AFormatted, Integer& ALevel);
  // The node as JSON: a member (name, ": ", value) at ALevel; nodes other
  // than elements and attributes write nothing.
  virtual void _SaveToJSONStream(TStream* /*AStream*/, Word /*ACodePage*/, bool /*AFormatted*/,
                                 Integer& /*ALevel*/) {}
  // XSLT 1.0 over this node's XML. The stylesheet may neither read over the
  // network nor write files; failures raise EKvDomException.
  void Transform(const String& AStylesheetFilename, WideString& AOutput);
  void Transform(TKvDOMNode* AStylesheet, WideString& AOutput);
  // A new document of the output; the caller owns it.
  TKvDOMDocument* Transform(const String& AStylesheetFilename);
  TKvDOMDocument* Transform(TKvDOMNode* AStylesheet);
  // The member at level 1; an element wraps it in an object of its own.
  virtual void SaveToJSONStream(TStream* AStream, Word AStreamCodePage, bool AFormatted);
  virtual void NormalizeTextNodes();
  // A new node of the same class and name, without children.
  virtual TKvDOMNode* CreateClone();
  // 1200 writes UTF-16LE units, 65001 UTF-8, any other code page converts;
  // no byte-order mark.
  virtual void SaveToStream(TStream* AStream, Word AStreamCodePage, bool AFormatted);
  virtual void Clear();
  // A copy without parent and document; with AIncludeChildNodes a deep one.
  virtual TKvDOMNode* CloneNode(bool AIncludeChildNodes);
  TKvDOMNode* AddChild(TKvDOMNodeClass ANodeClass, TKvDOMNode* ARefNode, TKvDOMPosition APos);
  // A node that has a parent is taken out of it first. A document, or a
  // node added below itself, raises EKvDomHierarchyRequest.
  virtual TKvDOMNode* AddChild(TKvDOMNode* ANode, TKvDOMNode* ARefNode, TKvDOMPosition APos);
  // Detaches the child and frees it unless an interface to it is held.
  virtual void RemoveChild(TKvDOMNode* AChildNode);
  // Parses XML from the stream and adds what it holds below this node;
  // nothing is removed first. Code page 0: the text's declaration decides.
  virtual void LoadFromStream(TStream* AStream, Word AStreamCodePage);
  // The builder's parse events; set AHandled in the fatal one to let the
  // reader's own error through in place of EKvDomSyntax.
  virtual void DoDOMParseWarning(IKvSAXLocator* ALocator, const String& AErrMsg, bool& AHandled);
  virtual void DoDOMParseError(IKvSAXLocator* ALocator, const String& AErrMsg, bool& AHandled);
  virtual void DoDOMParseFatalError(IKvSAXLocator* ALocator, const String& AErrMsg, bool& AHandled);

  // Child collectors of the XPath engine, in document order. A pattern "*"
  // matches anything; others compare through ACollation's SameText.
  void _SelectAllChildNodes(TKvDOMObjectList* AList, bool ARecursive, TClass AClass);
  void _SelectAllChildTextNodes(TKvDOMObjectList* AList, bool ARecursive, TClass AClass);
  virtual void _SelectAllChildAttributes(TKvDOMObjectList* AList, bool ARecursive, const String& S,
                                         const String& ALocalName, const String& APrefix,
                                         TKvXPathCollationClass ACollation, bool AIncludeNamespaces);
  void _SelectAllChildNodesExceptAttr(TKvDOMObjectList* AList, bool ARecursive, const String& S,
                                      const String& ALocalName, const String& APrefix,
                                      TKvXPathCollationClass ACollation);
  virtual void _SelectAllChildElements(TKvDOMObjectList* AList, bool ARecursive, const String& S,
                                       const String& ALocalName, const String& APrefix,
                                       TKvXPathCollationClass ACollation);

  // Path selection (an abbreviated XPath: unions, steps, "//", ".", "..",
  // "*", "@", node(), text(), groups and predicates; positions count from
  // 0). The caller owns the list. soRaise raises for an empty result,
  // soCreate creates missing elements of plain-name steps.
  TKvDOMNodeList* CreateNodeList(const String& nodePath, TKvDOMSelectOptions ASelectOptions);
  // The first node selected, or nil.
  TKvDOMNode* SelectSingleNode(const String& nodePath, TKvDOMSelectOptions ASelectOptions);
  // The engine: the union level, and one step with the rest of the path.
  void _SelectNodes(TKvDOMNodeListBase* ANodeList, const String& APath, bool ASingle, bool ALocalName, bool ACreate,
                    TKvXPathCollationClass ACollation);
  void _SelectNodes(TKvDOMNodeListBase* ANodeList, const String& APrevStep, const String& APath, bool ASingle,
                    bool ALocalName, bool ADescendant, bool ACreate, TKvXPathCollationClass ACollation);

  // Whether the node's local name and prefix match the patterns.
  bool MatchesName(const String& ALocalName, const String& APrefix, TKvXPathCollationClass ACollation) const;

 protected:
  // A node named by a fixed name of its kind.
  explicit TKvDOMNode(TKvDOMName::TData* AFixedName) : FName(AFixedName) {}
  // Puts a new child into this node's lists / takes one out of them,
  // without touching its links.
  virtual void LinkChild(TKvDOMNode* ANode, TKvDOMNode* ARefNode, TKvDOMPosition APos);
  virtual void UnlinkChild(TKvDOMNode* AChildNode);
  // The writers write no deeper nesting than a load reads: an element at
  // ADepth (1 for the first written) past that raises EKvDomException.
  static void CheckWrittenDepth(Integer ADepth);
  // The same for the elements at and below this node, before any is written.
  void CheckNestingDepth() const;
  // Frees ARoot, detached, and everything below it, none of which any
  // interface refers to (a referenced node's ancestors all have a
  // companion), without recursion.
  static void FreeUnreferenced(TKvDOMNode* ARoot);
  // Appends AText to AStream in ACodePage.
  // A character the code page cannot hold becomes a character reference
  // with AAsReferences (text and attribute values), else raises
  // EKvDomException naming it.
  static void WriteText(TStream* AStream, Word ACodePage, StringView AText, bool AAsReferences = false);
  static void WriteIndent(TStream* AStream, Word ACodePage, Integer ACount);
  // GetQualifiedName written without building it where the code page allows.
  void WriteQualifiedName(TStream* AStream, Word ACodePage) const;

  // Where this node stands among its parent's children, -1 when it is not
  // among them. The search starts where the node stood when last asked and
  // goes outward, so the steps of a walk, which note where the sibling they
  // return stands, and walks after an insert or removal nearby cost a few
  // comparisons each.
  Integer SiblingIndex() const;
  // The sibling a step returns, with where it stands.
  static TKvDOMNode* NoteSibling(TKvDOMNode* ANode, size_t AIndex) {
    ANode->FSiblingHint.store(static_cast<uint32_t>(AIndex), std::memory_order_relaxed);
    return ANode;
  }

  friend class TKvDOMElement;
  friend class TKvDOMAttribute;
  TKvDOMNodes FChildren;
  TKvDOMName FName;
  mutable TKvDOMNodeSide FSide;  // lists owned
  // Only a hint: it is checked before it is believed. Atomic because
  // readers on several threads may step through one tree.
  mutable std::atomic<uint32_t> FSiblingHint{0};
  friend class TKvDOMNodeListBase;
};

// ---------------------------------------------------------------------------
// The stored form of a leaf's or an attribute's value: a string of the
// node's own, or text that its load left in its pages (TKvLoadedText). A
// large load so spares a heap block for most values.

class TKvDOMStoredValue {
 public:
  TKvDOMStoredValue() = default;
  // A copy would point into another node's pages: copy the view instead.
  TKvDOMStoredValue(const TKvDOMStoredValue&) = delete;
  TKvDOMStoredValue& operator=(const TKvDOMStoredValue&) = delete;

  ~TKvDOMStoredValue() {
    LetLoaded();
    ForgetDecoded();
  }

  StringView View() const {
    if (FLoaded) return TKvLoadedText::View(FLoaded);
    return FOwn;
  }
  operator StringView() const { return View(); }
  // The value with its references decoded. A long value that holds any is
  // decoded once and kept until the next change; readers on several
  // threads may ask at once.
  String Decoded() const;
  // The node's own string, made of the loaded units first: for changes.
  String& Own() {
    ForgetDecoded();
    if (FLoaded) {
      FOwn.assign(View());
      LetLoaded();
    }
    return FOwn;
  }
  TKvDOMStoredValue& operator=(String AValue) {
    ForgetDecoded();
    FOwn = std::move(AValue);
    LetLoaded();
    return *this;
  }
  TKvDOMStoredValue& operator=(StringView AValue) { return *this = String(AValue); }

 private:
  friend class TKvLoadAccess;
  void LetLoaded() {
    if (FLoaded) TKvLoadedText::Let(this, std::exchange(FLoaded, nullptr));
  }
  void ForgetDecoded() {
    if (FDecoded.load(std::memory_order_relaxed)) delete FDecoded.exchange(nullptr, std::memory_order_relaxed);
  }
  String FOwn;
  const std::byte* FLoaded = nullptr;
  mutable std::atomic<const String*> FDecoded{nullptr};
};

// ---------------------------------------------------------------------------
// Leaves. Positions of the character-data editing operations are 1-based
// positions in the decoded value.

class TKvDOMCharacterData : public TKvDOMNode {
 public:
  friend class TKvLoadAccess;
  friend class TKvDOMElement;  // stores text that is escaped already
  KV_CLASS_OUT_OF_LINE(TKvDOMCharacterData, TKvDOMNode)
  TKvDOMObjectImpl* CreateDOMImpl(TKvDOMObject* ADOMObject) override;
  bool ImplSupports(const TGUID& AIID) const override;
  TKvDOMCharacterData() : TKvDOMNode(TextName()) { FNodeType = ntText; }

  // The stored (escaped, for text) form.
  StringView StoredValue() const { return FNodeValue; }
  String Data() const { return GetNodeValue(); }
  void SetData(const String& AValue) { SetNodeValue(AValue); }
  String GetNodeValue() const override;
  void SetNodeValue(const String& AValue) override;
  TKvDOMNode* CreateClone() override;

  void AppendStr(const String& AData);
  // Before position AOffset; past the end appends.
  void InsertStr(Integer AOffset, const String& AData);
  // Answers 0.
  Integer DeleteStr(Integer AOffset, Integer ACount);
  void ReplaceStr(Integer AOffset, Integer ACount, const String& AData);
  String Substring(Integer AOffset, Integer ACount) const;

 protected:
  TKvDOMStoredValue FNodeValue;
  static TKvDOMName::TData* TextName();
};

class TKvDOMText : public TKvDOMCharacterData {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMText, TKvDOMCharacterData)
  TKvDOMObjectImpl* CreateDOMImpl(TKvDOMObject* ADOMObject) override;
  bool ImplSupports(const TGUID& AIID) const override;
  // Cuts the decoded value after AOffset characters; the rest goes into a
  // new text node directly after this one, which is answered. A text node
  // without a parent raises EKvDomHierarchyRequest.
  TKvDOMText* SplitText(Integer AOffset);
  void _SaveToStream(TStream* AStream, Word ACodePage, bool AFormatted, Integer& ALevel) override;
};

// A text node whose value is the Base64 (standard alphabet, no line breaks)
// of bytes it holds: large binary content kept in three eighths of the
// memory of its text and written out in pieces. A value set through the
// text interfaces is held as text from then on, as by a plain text node.
class TKvDOMBinaryText : public TKvDOMText {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMBinaryText, TKvDOMText)
  // The bytes; nullptr once the node holds text.
  const std::string* Bytes() const { return FBinary ? &FBytes : nullptr; }
  void SetBytes(std::string&& ABytes) {
    FBytes = std::move(ABytes);
    FNodeValue = String();
    FBinary = true;
  }
  // Hands the bytes out; the node is left empty.
  std::string TakeBytes() {
    std::string r = std::move(FBytes);
    FBytes.clear();
    return r;
  }
  // The length of the Base64 text.
  size_t TextLength() const { return FBinary ? (FBytes.size() + 2) / 3 * 4 : FNodeValue.View().size(); }
  String GetNodeValue() const override;
  void SetNodeValue(const String& AValue) override;
  TKvDOMNode* CreateClone() override;
  void _SaveToStream(TStream* AStream, Word ACodePage, bool AFormatted, Integer& ALevel) override;

 private:
  std::string FBytes;
  bool FBinary = true;
};

// Stored and read as is.
class TKvDOMComment : public TKvDOMCharacterData {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMComment, TKvDOMCharacterData)
  TKvDOMObjectImpl* CreateDOMImpl(TKvDOMObject* ADOMObject) override;
  bool ImplSupports(const TGUID& AIID) const override;
  TKvDOMComment();
  String GetNodeValue() const override { return String(FNodeValue.View()); }
  void SetNodeValue(const String& AValue) override { FNodeValue = AValue; }
  void _SaveToStream(TStream* AStream, Word ACodePage, bool AFormatted, Integer& ALevel) override;
};

// Stored and read as is.
class TKvDOMCDATA : public TKvDOMText {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMCDATA, TKvDOMText)
  TKvDOMObjectImpl* CreateDOMImpl(TKvDOMObject* ADOMObject) override;
  bool ImplSupports(const TGUID& AIID) const override;
  TKvDOMCDATA();
  String GetNodeValue() const override { return String(FNodeValue.View()); }
  void SetNodeValue(const String& AValue) override { FNodeValue = AValue; }
  void _SaveToStream(TStream* AStream, Word ACodePage, bool AFormatted, Integer& ALevel) override;
};

class TKvDOMProcessingInstruction : public TKvDOMNode {
 public:
  KV_CLASS_OUT_OF_LINE(TKvDOMProcessingInstruction, TKvDOMNode)
  TKvDOMObjectImpl* CreateDOMImpl(TKvDOMObject* ADOMObject) override;
  bool ImplSupports(const TGUID& AIID) const override;
  TKvDOMProcessingInstruction();
  String Target() const { return GetQualifiedName(); }
  const String& Data() const { return FData; }
  void SetData(const String& AValue) { FData = AValue; }
  void _SaveToStream(TStream* AStream, Word ACodePage, bool AFormatted, Integer& ALevel) override;

 protected:
  String FData;
};

class TKvDOMAttribute : public TKvDOMNode {
 public:
  friend class TKvLoadAccess;
  KV_CLASS_OUT_OF_LINE(TKvDOMAttribute, TKvDOMNode)
  TKvDOMObjectImpl* CreateDOMImpl(TKvDOMObject* ADOMObject) override;
  bool ImplSupports(const TGUID& AIID) const override;
  TKvDOMAttribute() { FNodeType = ntAttribute; }

  StringView StoredValue() const { return FNodeValue; }
  String GetNodeValue() const override;
  // Escapes double quotes but keeps apostrophes: values are written between
  // double quotes.
  void SetNodeValue(const String& AValue) override;
  // xmlns, or a name with the prefix xmlns (either without regard to case).
  bool IsNamespace() const;
  // The prefix a declaration binds: "" for the default one. Asserts that
  // this is a declaration.
  String NamespacePrefix() const;
  // The declaration binding the prefix, or the XML namespace for xml.
  // Note: an unprefixed attribute reports its element's default namespace
  // (Namespaces in XML would give it none).
  String GetNamespaceURI() const override;
  TKvDOMAttribute* NextAttribute() const;
  TKvDOMAttribute* PreviousAttribute() const;
  TKvDOMNode* CreateClone() override;
  void SetQualifiedName(const String& AValue) override;
  void SetPrefix(const String& AValue) override;
  void SetParentNode(TKvDOMObject* AValue) override;
  void RefreshOwnNamespaces() override;
  void SetNamespaceURI(const String& AValue);
  void _SaveToStream(TStream* AStream, Word ACodePage, bool AFormatted, Integer& ALevel) override;
  void _SaveToJSONStream(TStream* AStream, Word ACodePage, bool AFormatted, Integer& ALevel) override;
  TKvDOMAttribute* Namespace() const { return FSide.Binding(); }

 protected:
  void ResolveNamespace();
  TKvDOMStoredValue FNodeValue;  // the declaration binding it is FSide's
  friend class TKvDOMElement;
};

// ---------------------------------------------------------------------------
// The element. Every child is in ChildNodes and in one typed list by kind:
// attributes, child elements, character data (text, CDATA, comments).

class TKvDOMElement : public TKvDOMNode {
 public:
  friend class TKvLoadAccess;
  KV_CLASS_OUT_OF_LINE(TKvDOMElement, TKvDOMNode)
  TKvDOMObjectImpl* CreateDOMImpl(TKvDOMObject* ADOMObject) override;
  bool ImplSupports(const TGUID& AIID) const override;
  TKvDOMElement() : FPreserveSpace(DefaultPreserveCase) { FNodeType = ntElement; }
  ~TKvDOMElement() override;

  // The typed lists are made on the first request and kept in step from
  // then on; the counts need none of them.
  TKvDOMAttrList* Attributes() const;
  TKvDOMElementList* Elements() const;
  TKvDOMNodeList* CharNodes() const;
  Integer CharNodeCount() const { return static_cast<Integer>(FCharCount); }
  // The declarations in scope here, inherited and own.
  // (made on the first request)
  TKvDOMAttrList* Namespaces() const;
  // The in-scope declaration named ADeclarationName ("xmlns", "xmlns:p"),
  // and the first in-scope declaration of ANamespaceURI; nil when none.
  TKvDOMAttribute* ScopeDeclaration(const String& ADeclarationName) const;
  TKvDOMAttribute* ScopeNamespace(const String& ANamespaceURI) const;
  TKvDOMAttribute* Namespace() const { return FNamespace; }

  void SetParentNode(TKvDOMObject* AValue) override;
  bool GetPreserveSpace() const override { return FPreserveSpace; }
  String GetNamespaceURI() const override;
  void SetPrefix(const String& AValue) override;
  void RefreshOwnNamespaces() override;
  void _SaveToStream(TStream* AStream, Word ACodePage, bool AFormatted, Integer& ALevel) override;
  void _SaveToJSONStream(TStream* AStream, Word ACodePage, bool AFormatted, Integer& ALevel) override;
  void SaveToJSONStream(TStream* AStream, Word AStreamCodePage, bool AFormatted) override;
  // A node that is not a child raises EAssertionFailed.
  void RemoveChild(TKvDOMNode* AChildNode) override;
  void SetNamespaceURI(const String& AValue);
  bool HasAttributes() const override { return FAttrCount > 0; }

  // Text content. NodeValue joins the decoded text and the CDATA children
  // (comments left out); Text also takes the comments, then each child
  // element's Text. SetNodeValue removes text and comments (CDATA stays)
  // and appends one text node holding the value, escaped; SetNodeValueEx
  // stores text that is escaped already.
  String GetNodeValue() const override;
  String GetText() const override;
  void SetNodeValue(const String& AValue) override;
  void SetNodeValueEx(const String& AValue);
  // The same with the text taken over, not copied; TakeNodeValueEx hands
  // out the escaped text of the only character data child, a text node, the
  // same way and removes it (false, nothing changed, for any other content).
  // For large texts that move between documents.
  void SetNodeValueEx(String&& AValue);
  bool TakeNodeValueEx(String& AValue);
  // Binary content: text and comments give way (CDATA stays) to one node
  // that holds ABytes and reads and writes as their Base64. TakeBinaryValue
  // hands the bytes of the only character data child, such a node, out and
  // removes it (false, nothing changed, for any other content); BinaryValue
  // is its bytes, nullptr for any other content.
  TKvDOMBinaryText* SetBinaryValue(std::string&& ABytes);
  bool TakeBinaryValue(std::string& ABytes);
  const std::string* BinaryValue() const;
  // The child elements only, as XML.
  String GetInnerXML() const override;
  String GetFormattedInnerXML() const override;
  // Replaces the child elements (text, CDATA, comments and attributes stay)
  // with what the text parses to.
  void SetInnerXML(const String& AValue) override;
  // Merges runs of adjacent text nodes; comments, CDATA and elements end a run.
  void NormalizeTextNodes() override;
  Integer CDATACount() const { return GetCDATACount(); }
  Integer GetCDATACount() const;
  // Counting CDATA sections from 0; AIndex = CDATACount appends an empty
  // one; others raise EListError "There is no CDATA element with index %d!".
  TKvDOMCDATA* CDATA(Integer AIndex) { return GetCDATA(AIndex); }
  TKvDOMCDATA* GetCDATA(Integer AIndex);

  // Typed values in the XML-schema lexical forms. The getters answer 0,
  // false or 0.0 for text that does not convert. In schema-instance mode
  // (the document's UseSchemaInstance, with the schema-instance and the
  // schema namespaces in scope) the setters also write xsi:type, and a Null
  // or empty value writes xsi:nil="true".
  String AsString() const { return GetNodeValue(); }
  void SetAsString(const String& AValue);
  AnsiString GetAsAnsiString() const;
  void SetAsAnsiString(const AnsiString& AValue);
  AnsiString AsAnsiString() const { return GetAsAnsiString(); }
  bool GetAsBoolean() const;
  void SetAsBoolean(bool AValue);
  bool AsBoolean() const { return GetAsBoolean(); }
  Integer GetAsInteger() const;
  void SetAsInteger(Integer AValue);
  Integer AsInteger() const { return GetAsInteger(); }
  Int64 GetAsInt64() const;
  void SetAsInt64(Int64 AValue);
  Int64 AsInt64() const { return GetAsInt64(); }
  double GetAsDouble() const;
  void SetAsDouble(double AValue);
  double AsDouble() const { return GetAsDouble(); }
  TDateTime GetAsDateTime() const;
  void SetAsDateTime(TDateTime AValue);
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  // Null with xsi:nil; by xsi:type when there is one; else the text as a
  // string, Null without character data. An empty xsi:type raises
  // EKvDomException "The type attribute does not contain valid typeinfo.".
  Variant GetAsVariant() const;
  void SetAsVariant(const Variant& AValue);
  Variant Value() const { return GetAsVariant(); }
  void SetValue(const Variant& AValue) { SetAsVariant(AValue); }
  Variant AsVariant() const { return GetAsVariant(); }
  TValue GetAsValue() const;
  void SetAsValue(const TValue& AValue);
  TValue ValueEx() const { return GetAsValue(); }
  void SetValueEx(const TValue& AValue) { SetAsValue(AValue); }
  // The Value of the child element the index selects (a position or a
  // name); Null when it selects none.
  Variant GetChildElementValue(const Variant& AIndex) const;

  // xml:space: the effective state; setting writes the attribute
  // ("preserve"/"default") and passes the state down to descendants
  // without an xml:space of their own.
  bool PreserveSpace() const { return FPreserveSpace; }
  void SetPreserveSpace(bool AValue);

  // Attributes.
  TKvDOMAttribute* AddAttribute(const String& AAttibuteName);
  TKvDOMAttribute* AddAttribute(const String& ANamespaceURI, const String& AQualifiedName);
  // An attribute the caller knows this element does not have, with a name
  // made before (shared, not parsed) and its value as stored (escaped
  // already): for code that builds the same start of a document again and
  // again. Nothing is looked up or checked; it goes last, as SetAttribute
  // puts a new one. Only while the document loads (EKvDomInvalidState
  // otherwise): the element's scope is bound after, by RefreshNamespaces.
  TKvDOMAttribute* AddKnownAttribute(const TKvDOMName& AName, const String& AStoredValue);
  TKvDOMAttribute* AttributeByName(const String& ANodeName, TKvDOMSelectOptions ASelectOptions,
                                   TKvDOMNodeClass ANodeClass = nullptr);
  TKvDOMAttribute* AttributeByName(const String& ANamespaceURI, const String& ALocalName);
  TKvDOMAttribute* AttributeByName(const String& ANamespaceURI, const String& AQualifiedName,
                                   bool ACreateWhenNotFound);
  TKvDOMAttribute* FindAttribute(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) const;
  TKvDOMAttribute* FindAttribute(const String& ANamespaceURI, const String& ALocalName) const;
  bool HasAttribute(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) const;
  bool HasAttribute(const String& ANamespaceURI, const String& AQualifiedName) const;
  Integer AttributeCount() const { return static_cast<Integer>(FAttrCount); }
  TKvDOMAttribute* FirstAttribute() const;
  TKvDOMAttribute* LastAttribute() const;
  // Note: reading a missing attribute adds it, empty, and it stays.
  String GetAttribute(const String& AAttribName);
  void SetAttribute(const String& AAttribName, const String& AValue);
  // A missing attribute raises EKvDomNotFound.
  String GetAttributeNS(const String& ANamespaceURI, const String& ALocalName);
  // The name may carry a prefix; the namespace is declared when not in scope.
  void SetAttributeNS(const String& ANamespaceURI, const String& ALocalName, const String& AValue);
  void RemoveAttribute(TKvDOMAttribute* AAttribute);
  void RemoveAttribute(const String& AAttribName);
  void RemoveAttribute(const String& ANamespaceURI, const String& ALocalName);
  // The declaration of ANamespaceURI here or on the nearest element above.
  TKvDOMAttribute* FindNamespace(const String& ANamespaceURI) const;

  // Child access.
  TKvDOMElement* AddElement(const String& ATagName);
  TKvDOMElement* AddElement(const String& ANamespaceURI, const String& AQualifiedName);
  TKvDOMElement* InsertElement(const String& ATagName, TKvDOMPosition APosition, TKvDOMElement* ARefChild);
  TKvDOMElement* InsertElement(const String& ANamespaceURI, const String& AQualifiedName,
                               TKvDOMPosition APosition, TKvDOMElement* ARefChild);
  TKvDOMText* AddText(const String& AValue);
  TKvDOMCDATA* AddCDATA(const String& AValue);
  TKvDOMComment* AddComment(const String& AComment);
  TKvDOMText* InsertText(const String& AValue, TKvDOMPosition APosition, TKvDOMNode* ARefChild);
  TKvDOMCDATA* InsertCDATA(const String& AValue, TKvDOMPosition APosition, TKvDOMNode* ARefChild);
  TKvDOMComment* InsertComment(const String& AComment, TKvDOMPosition APosition, TKvDOMNode* ARefChild);
  TKvDOMElement* FindElement(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) const;
  TKvDOMElement* FindElement(const String& ANamespaceURI, const String& ALocalName) const;
  TKvDOMElement* ElementByName(const String& ANodeName, TKvDOMSelectOptions ASelectOptions,
                               TKvDOMNodeClass ANodeClass = nullptr);
  TKvDOMElement* ElementByName(const String& ANamespaceURI, const String& ALocalName,
                               TKvDOMSelectCheckOption ACheckOption);
  TKvDOMElement* ElementByName(const String& ANamespaceURI, const String& AQualifiedName,
                               bool ACreateWhenNotFound);
  bool HasChildElement(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) const;
  bool HasChildElement(const String& ANamespaceURI, const String& AQualifiedName) const;
  bool HasChildElements() const { return FElemCount > 0; }
  Integer ElementCount() const { return static_cast<Integer>(FElemCount); }
  TKvDOMElement* FirstElement() const;
  TKvDOMElement* LastElement() const;
  TKvDOMElement* ParentElement() const;
  TKvDOMElement* NextElement() const;
  TKvDOMElement* PreviousElement() const;
  void RemoveElement(TKvDOMElement* AElement);
  void RemoveElement(const String& AElementName);
  void RemoveElement(const String& ANamespaceURI, const String& ALocalName);
  // This element and (with ARecursive) its descendants that match, in
  // document order; the caller owns the list.
  TKvDOMElementList* CreateElementList(const String& ANodeName, bool ARecursive);
  TKvDOMElementList* CreateElementList(const String& ANamespaceURI, const String& ALocalName, bool ARecursive);
  // The elements a path selects from this element (see CreateNodeList);
  // the caller owns the list.
  TKvDOMElementList* CreateElementList(const String& nodePath, TKvDOMSelectOptions ASelectOptions);
  // The first node selected, which must be an element (EInvalidCast otherwise); nil when none.
  TKvDOMElement* SelectSingleElement(const String& nodePath, TKvDOMSelectOptions ASelectOptions);

  void _SelectAllChildAttributes(TKvDOMObjectList* AList, bool ARecursive, const String& S, const String& ALocalName,
                                 const String& APrefix, TKvXPathCollationClass ACollation,
                                 bool AIncludeNamespaces) override;
  void _SelectAllChildElements(TKvDOMObjectList* AList, bool ARecursive, const String& S, const String& ALocalName,
                               const String& APrefix, TKvXPathCollationClass ACollation) override;

 protected:
  void LinkChild(TKvDOMNode* ANode, TKvDOMNode* ARefNode, TKvDOMPosition APos) override;
  void UnlinkChild(TKvDOMNode* AChildNode) override;
  TKvDOMNodeListBase* TypedListOf(TKvDOMNode* ANode) const;
  // The three lookups shared by attributes and child elements.
  enum TChildKind : uint8_t { ckOther,
                              ckAttribute,
                              ckElement,
                              ckCharData };
  TKvDOMNode* LookupByName(TChildKind AKind, const String& AName, TKvDOMSelectOptions AOptions,
                           TKvDOMNodeClass ANodeClass);
  TKvDOMNode* LookupByNS(TChildKind AKind, const String& ANamespaceURI, const String& ALocalName,
                         TKvDOMSelectCheckOption ACheckOption);
  TKvDOMNode* LookupByQName(TChildKind AKind, const String& ANamespaceURI, const String& AQualifiedName,
                            bool ACreate, TKvDOMNodeClass ANodeClass);
  // The list searches over the attributes or the child elements (AKind),
  // without making their list.
  TKvDOMNode* FindChild(TChildKind AKind, const String& AName, TKvDOMSelectOptions AOptions) const;
  TKvDOMNode* FindChild(TChildKind AKind, const String& ANamespaceURI, const String& ALocalName) const;
  TKvDOMNode* ChildOfKind(TChildKind AKind, bool ALast) const;
  static bool IsAttributeNode(const TKvDOMNode* ANode);
  static bool IsElementNode(const TKvDOMNode* ANode);
  // Sets the state here and below, except in subtrees with their own xml:space.
  void PassPreserveSpaceDown(bool AValue);
  TKvDOMAttribute* OwnXmlSpace() const;
  // The in-scope declaration that binds APrefix ("" for the default one).
  TKvDOMAttribute* BindingOf(const String& APrefix) const;
  // The prefix under which an attribute of ANamespaceURI named with APrefix
  // goes on this element: APrefix, unless declaring it here would rebind
  // something (this element declares the prefix for another URI itself, or
  // a node here other than AAttribute relies on an inherited binding of
  // it); then a fresh one, which the caller declares.
  String AttributePrefixFor(const String& APrefix, const String& ANamespaceURI,
                            const TKvDOMAttribute* AAttribute) const;
  void CollectByName(TKvDOMElementList* AList, const String& APrefix, const String& ALocalName, bool ARecursive);
  void CollectByNS(TKvDOMElementList* AList, const String& ANamespaceURI, const String& ALocalName, bool ARecursive);

  // Which typed list a child belongs in.
  static TChildKind KindOf(const TKvDOMNode* ANode) {
    switch (ANode->NodeType()) {
      case ntAttribute: return ckAttribute;
      case ntElement: return ckElement;
      // The kinds the character-data classes give; a class of another kind
      // decides by what it is.
      case ntText:
      case ntCDATA:
      case ntComment: return ckCharData;
      default: return KindOfOther(ANode);
    }
  }
  static TChildKind KindOfOther(const TKvDOMNode* ANode);
  TKvDOMNodeListBase* MakeTypedList(TChildKind AKind) const;
  // The typed lists live in FSide. The list of declarations in scope is
  // made for an element that declares any or when asked for; without one
  // the scope is the parent's.
  const TKvDOMAttrList* ScopeList() const;
  TKvDOMAttrList* NewScopeList() const;
  // ADeclarations in order into AScope, each replacing the entries of its
  // name; ANamespace, when one of those, becomes nil and ANeedPrefix true.
  // AOnEach (may be empty) sees each declaration before it is applied.
  static void Declare(TKvDOMAttrList* AScope, const std::vector<TKvDOMAttribute*>& ADeclarations,
                      TKvDOMAttribute*& ANamespace, bool& ANeedPrefix,
                      const std::function<void(TKvDOMAttribute*)>& AOnEach = nullptr);
  TKvDOMAttribute* FNamespace = nullptr;  // not owned
  uint32_t FAttrCount = 0;
  uint32_t FElemCount = 0;
  uint32_t FCharCount = 0;
  bool FPreserveSpace;
  // Loaded with a prefix: the own URI is left empty, the binding's value
  // standing for it.
  bool FURIFromBinding = false;
  friend class TKvDOMAttribute;
  friend class TKvDOMAttrList;
};

// ---------------------------------------------------------------------------
// The document, as far as the nodes need it: its comparison settings (taken
// from the unit defaults when it is made), its load state and its top-level
// children.

class TKvDOMDocument : public TKvDOMNode {
 public:
  friend class TKvLoadAccess;
  friend class TKvDOMNode;  // LoadState
  KV_CLASS_OUT_OF_LINE(TKvDOMDocument, TKvDOMNode)
  TKvDOMObjectImpl* CreateDOMImpl(TKvDOMObject* ADOMObject) override;
  bool ImplSupports(const TGUID& AIID) const override;
  TKvDOMDocument();

  TKvXPathCollationClass GetCollation() const override { return FCollation; }
  TKvDOMSelectMatchOption GetSelectMatchOption() const override { return FSelectMatchOption; }
  void SetCollation(TKvXPathCollationClass AValue) { FCollation = AValue; }
  void SetSelectMatchOption(TKvDOMSelectMatchOption AValue) { FSelectMatchOption = AValue; }
  TKvDOMSelectCheckOption SelectCheckOption() const { return FSelectCheckOption; }
  void SetSelectCheckOption(TKvDOMSelectCheckOption AValue) { FSelectCheckOption = AValue; }
  void SetLoadState(TKvDOMLoadState AValue) { FLoadState = AValue; }
  // Set by a load whose document element carries the schema-instance URI.
  bool UseSchemaInstance() const { return FUseSchemaInstance; }
  // The first top-level element, or nil.
  TKvDOMElement* DocumentElement() const;
  TKvDOMElement* RootNode() const { return DocumentElement(); }
  // Paths from the document element; without one, soRaise and soCreate raise.
  TKvDOMElementList* CreateElementList(const String& nodePath, TKvDOMSelectOptions ASelectOptions);
  TKvDOMElement* SelectSingleElement(const String& nodePath, TKvDOMSelectOptions ASelectOptions);
  // A document cannot be cloned: EKvDomNotSupported.
  TKvDOMNode* CreateClone() override;
  void _SaveToStream(TStream* AStream, Word ACodePage, bool AFormatted, Integer& ALevel) override;
  // Each top-level node's JSON; the document as a whole is one object.
  void _SaveToJSONStream(TStream* AStream, Word ACodePage, bool AFormatted, Integer& ALevel) override;
  void SaveToJSONStream(TStream* AStream, Word AStreamCodePage, bool AFormatted) override;
  // UTF-8, with the byte-order mark when asked.
  void SaveToJSONStream(TStream* AStream, bool AFormatted, bool AWriteBOM);
  // The document element as formatted JSON; "{}" without one.
  String AsFormattedJSON();

  // Construction followed by a load; the caller owns the result.
  static TKvDOMDocument* Create() { return New<TKvDOMDocument>(); }
  static TKvDOMDocument* CreateFromFile(const String& AFileName, Word AMode);
  static TKvDOMDocument* CreateFromXML(const String& AXML);
  static TKvDOMDocument* CreateFromStream(TStream* AStream, Word AStreamCodePage);
  // JSON text read as elements (see TKvSAXJSONReader).
  static TKvDOMDocument* CreateFromJSON(const String& AJSON);

  // Called after each complete load.
  virtual void DoXMLLoaded() {}
  // These replace the content: Clear first, nothing more for an empty text.
  void LoadXML(const String& AXML) { LoadFromXML(AXML); }
  void SetXml(const String& AXML) { LoadFromXML(AXML); }
  void LoadFromXML(const String& AXML);
  // The 8-bit text is read in the code page its declaration names.
  void LoadFromXML(const AnsiString& AXML);
  // These add to the content.
  void LoadXML(TStream* AStream) { LoadFromStream(AStream); }
  void LoadXML(const String& AFileName, Word AMode);
  void LoadFromFile(const String& AFileName, Word AMode);
  // The code page from a byte-order mark or the declaration.
  virtual void LoadFromStream(TStream* AStream);
  void LoadFromStream(TStream* AStream, Word AStreamCodePage) override;
  // A declaration naming another code page is written with that code
  // page's name; the stored declaration stays.
  virtual void SaveToStream(TStream* AStream, Word AStreamCodePage, bool AFormatted, bool AWriteBOM);
  virtual void SaveToStream(TStream* AStream, bool AFormatted, bool AWriteBOM);
  void SaveToStream(TStream* AStream, Word AStreamCodePage, bool AFormatted) override {
    SaveToStream(AStream, AStreamCodePage, AFormatted, false);
  }
  void SaveToFile(const String& AFileName, bool AFormatted, bool AWriteBOM);

  void Clear() override;
  virtual TKvDOMElement* CreateRootNode(const String& ATagName);
  virtual TKvDOMElement* CreateRootNode(const String& ANamespaceURI, const String& AQualifiedName);
  TKvDOMComment* AddComment(const String& AComment);
  TKvDOMProcessingInstruction* FindProcessingInstruction(const String& ATarget) const;
  String GetProcessingInstruction(const String& ATarget) const;
  void SetProcessingInstruction(const String& ATarget, const String& AValue);

  bool CaseSensitive() const;
  void SetCaseSensitive(bool AValue);
  void SetUseSchemaInstance(bool AValue);
  // "UTF-8" when none was set.
  String Encoding() const { return FEncoding.empty() ? String(u"UTF-8") : FEncoding; }
  void SetEncoding(const String& AValue);
  Word CodePage() const { return FCodePage; }
  void SetCodePage(Word AValue);
  // Encoding and code page from the xml declaration.
  void ReCalcEncoding();

 protected:
  void ReCalcEncodingAfterLoad();
  // As ReCalcEncoding, from the declaration its callers found already.
  void ReCalcEncoding(TKvDOMProcessingInstruction* ADecl);

 public:
  const String& DocumentURI() const { return FDocumentURI; }
  void SetDocumentURI(const String& AValue) { FDocumentURI = AValue; }
  void DoDOMParseWarning(IKvSAXLocator* ALocator, const String& AErrMsg, bool& AHandled) override;
  void DoDOMParseError(IKvSAXLocator* ALocator, const String& AErrMsg, bool& AHandled) override;
  void DoDOMParseFatalError(IKvSAXLocator* ALocator, const String& AErrMsg, bool& AHandled) override;
  // (ALocator, AErrMsg, AHandled)
  std::function<void(IKvSAXLocator*, const String&, bool&)> OnParseWarning, OnParseError, OnParseFatalError;

 protected:
  TKvXPathCollationClass FCollation;
  TKvDOMSelectMatchOption FSelectMatchOption;
  TKvDOMSelectCheckOption FSelectCheckOption;
  bool FUseSchemaInstance = false;
  TKvDOMLoadState FLoadState = lsUninitialized;
  String FEncoding;
  Word FCodePage = 0;
  String FDocumentURI;
};

}  // namespace Korvane
