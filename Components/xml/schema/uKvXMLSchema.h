// The schema-bound element: a typed view over one DOM element whose
// children and attributes are declared by index. Nothing is copied: reads go
// to the DOM, writes change it, and missing children are created on demand
// in declaration (schema) order.
//
// A generated class derives from TKvXMLSchemaElement, brings the element
// constructor along (using TKvXMLSchemaElement::TKvXMLSchemaElement;),
// declares its children (in its class reference's data, or in
// AfterConstruction after calling the inherited one), and binds its
// properties to the typed accessor pairs through an index.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "uKvClasses.h"
#include "uKvTypes.h"
#include "uKvXMLDOMIntf.h"
#include "uKvXMLSerializer.h"
#include "uKvXMLUtils.h"

namespace Korvane {

inline constexpr char16_t SKvInvalidSchemaIndex[] = u"Invalid Schema Index";
inline constexpr char16_t SKvNodeNameNotInSchema[] = u"The specified nodename (%s) is not part of the Schema!";
inline constexpr char16_t SKvOnlySchemaElementClasses[] = u"Only TKvXMLSchemaElement class types are supported!";

// Binds the prefix of declared names to a namespace, before the first view
// of a vocabulary is made: a child declared "p:Name" is then also found by
// that namespace and local name, whatever prefix a document binds it to (or
// none, as its default namespace). By its qualified name it is found as
// before, whatever the document binds "p" to.
void KvXMLSchemaBindPrefix(const String& APrefix, const String& ANamespaceURI);
// The namespace bound to the prefix of AName, its local name and prefix;
// false (and nothing set) when the prefix is bound to none.
bool KvXMLSchemaResolveName(const String& AName, String& ANamespaceURI, String& ALocalName, String& APrefix);

// The declaration of one child: an element (qualified name) or an attribute.
class TKvXMLSchemaInfo : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvXMLSchemaInfo, TObject)
  TKvXMLSchemaInfo(const String& AName, TKvDOMNodeType ANodeType);

  TKvDOMNodeType NodeType() const { return FNodeType; }
  const String& Name() const { return FName; }
  // The namespace of an element's declared prefix (KvXMLSchemaBindPrefix),
  // empty when it has none; its local name and prefix.
  const String& NamespaceURI() const { return FNamespaceURI; }
  const String& LocalName() const { return FLocalName; }
  const String& Prefix() const { return FPrefix; }
  Integer MinOccurs() const { return FMinOccurs; }
  Integer MaxOccurs() const { return FMaxOccurs; }  // -1: unbounded
  bool Required() const { return FRequired; }
  Integer ChoiceIdx() const { return FChoiceIdx; }  // -1: in no choice group

 private:
  friend class TKvXMLSchemaElement;
  TKvDOMNodeType FNodeType;
  String FName;
  String FNamespaceURI, FLocalName, FPrefix;
  Integer FMinOccurs = 0;
  Integer FMaxOccurs = 1;
  bool FRequired = false;
  Integer FChoiceIdx = -1;
  Integer FPosition = 0;  // in declaration order
  Integer FIndex = 0;
};

// One declared child as data: the arguments of AddSchemaInfo.
struct TKvXMLSchemaDecl {
  Integer Index;
  TKvDOMNodeType NodeType;
  const char16_t* Name;
  Integer MinOccurs;
  Integer MaxOccurs;
  bool Required;
  Integer ChoiceIdx;
};

// The declarations of one element: by index and in declaration order. A
// class's table is built by its first instance and then shared, read-only,
// by all later ones (see TKvXMLSchemaElement::AdoptSchemaTable).
class TKvXMLSchemaTable {
 public:
  TKvXMLSchemaTable() = default;
  // Shares the infos of ABase (which outlives this table) and owns only those added later.
  explicit TKvXMLSchemaTable(const TKvXMLSchemaTable& ABase)
      : FByIndex(ABase.FByIndex),
        FList(ABase.FList),
        FOwnedFrom(ABase.FList.size()),
        FLastDeclarationPlaces(ABase.FLastDeclarationPlaces) {}
  TKvXMLSchemaTable& operator=(const TKvXMLSchemaTable&) = delete;
  ~TKvXMLSchemaTable();

  TKvXMLSchemaInfo* Find(Integer AIndex) const {
    auto it = FByIndex.find(AIndex);
    return it == FByIndex.end() ? nullptr : it->second;
  }
  const std::vector<TKvXMLSchemaInfo*>& List() const { return FList; }

 private:
  friend class TKvXMLSchemaElement;
  std::unordered_map<Integer, TKvXMLSchemaInfo*> FByIndex;
  std::vector<TKvXMLSchemaInfo*> FList;
  size_t FOwnedFrom = 0;
  bool FLastDeclarationPlaces = false;  // see TKvXMLSchemaElement::SetLastDeclarationPlaces
};

// Where a class keeps its shared table: a constant-initialised static, so a
// class costs no static initialiser.
using TKvXMLSchemaTableSlot = std::atomic<const TKvXMLSchemaTable*>;

// The declarations of a class whose reference is data (KV_DATA_CLASS), as
// its TKvClassData::Extra: its own children, its shared table's slot, and
// whether it narrows its base (SetLastDeclarationPlaces). Such a class needs
// no AfterConstruction of its own: TKvXMLSchemaElement's declares them, the
// base classes' first, as the AdoptSchemaTable pattern does.
struct TKvXMLSchemaClassData {
  const TKvXMLSchemaDecl* Children;
  size_t Count;
  TKvXMLSchemaTableSlot* Table;
  bool LastDeclarationPlaces;
};

class TKvXMLSchemaElement;
using TKvXMLSchemaElementOnGetValue = std::function<void(TKvXMLSchemaElement* ASender, TKvXMLSchemaInfo* ASchemaInfo)>;

template <class T>
class TKvXMLSchemaElementArray;
class TKvDOMElement;
class TKvXMLSchemaArrayCore;

// The identity of the object behind a DOM interface; nil for nil.
TObject* KvDOMImplementor(IInterface* AIntf);
// Removes every child node of the element but its attributes.
void KvClearChildNodes(IKvDOMElement* AElement);

class TKvXMLSchemaElement : public TKvObjectEx {
 public:
  KV_CLASS_OUT_OF_LINE(TKvXMLSchemaElement, TKvObjectEx)
  // Every descendant is made from an element alone, through its class reference.
  KV_CONSTRUCTORS(TKvXMLSchemaElement, void(IKvDOMElement*))
  explicit TKvXMLSchemaElement(IKvDOMElement* ADOMElement);
  ~TKvXMLSchemaElement() override;

  IKvDOMElement* AsElement() const { return FDOMElement.get(); }
  // The node behind AsElement when it is this library's own element class
  // (not a subclass, which may answer otherwise than its interface); nil
  // for another DOM.
  TKvDOMElement* NativeElement() const { return FNative; }
  String GetXML() const { return FDOMElement->GetXML(); }
  String XML() const { return GetXML(); }

  TKvXMLSchemaInfo* FindSchemaInfo(const String& ANodeName) const;
  TIntf<IKvDOMNode> FindNode(const String& ANodeName);
  // Whether the element holds the node of the declaration, found as a read
  // finds it; creates nothing and calls no OnGetValue.
  bool HasDeclaredNode(TKvXMLSchemaInfo* AInfo);
  void RemoveNode(const String& ANodeName);
  void Clear();
  void AssignTo(TKvObjectEx* ADest) override;

  const TKvXMLSchemaElementOnGetValue& OnGetValue() const { return FOnGetValue; }
  void SetOnGetValue(TKvXMLSchemaElementOnGetValue AValue) { FOnGetValue = std::move(AValue); }

  // Declarations in schema order (base classes' first).
  const std::vector<TKvXMLSchemaInfo*>& SchemaInfos() const { return FTable->List(); }

  void AddSchemaInfo(Integer AIndex, TKvDOMNodeType ANodeType, const String& AName, Integer AMinOccurs,
                     Integer AMaxOccurs, bool ARequired, Integer AChoiceIdx);
  // AddSchemaInfo for each declaration, in order.
  void AddSchemaInfos(std::span<const TKvXMLSchemaDecl> ADecls);

  void AfterConstruction() override;
  // Shared declarations. A class's AfterConstruction starts with
  //   if (AdoptSchemaTable(CTable)) return;
  // and ends, after its declarations, with PublishSchemaTable(CTable). Once
  // the first instance has published its table, later instances take it
  // (and end their construction as this class's AfterConstruction does)
  // instead of declaring everything again. An element that declared
  // something already adopts nothing.
  bool AdoptSchemaTable(const TKvXMLSchemaTableSlot& ASlot);
  void PublishSchemaTable(TKvXMLSchemaTableSlot& ASlot);
  TIntf<IKvDOMNode> GetNodeByIndex(Integer AIndex, bool ACreate);
  // The decoded value; false (and "") when the node is absent. Never creates.
  bool GetValue(Integer AIndex, String& AValue);
  void SetValue(Integer AIndex, const String& AValue);
  TIntf<IKvDOMNode> GetNode(const String& ANodeName);

  // Typed accessors, one pair per XML-schema simple type.
  Byte GetByteValue(Integer AIndex) const;
  void SetByteValue(Integer AIndex, Byte AValue);
  int16_t GetShortValue(Integer AIndex) const;
  void SetShortValue(Integer AIndex, int16_t AValue);
  Integer GetIntValue(Integer AIndex) const;
  void SetIntValue(Integer AIndex, Integer AValue);
  Integer GetIntegerValue(Integer AIndex) const { return GetIntValue(AIndex); }
  void SetIntegerValue(Integer AIndex, Integer AValue) { SetIntValue(AIndex, AValue); }
  Int64 GetLongValue(Integer AIndex) const;
  void SetLongValue(Integer AIndex, Int64 AValue);
  Int64 GetInt64Value(Integer AIndex) const { return GetLongValue(AIndex); }
  void SetInt64Value(Integer AIndex, Int64 AValue) { SetLongValue(AIndex, AValue); }
  Int64 GetInteger64Value(Integer AIndex) const { return GetLongValue(AIndex); }
  void SetInteger64Value(Integer AIndex, Int64 AValue) { SetLongValue(AIndex, AValue); }
  Byte GetUnsignedByteValue(Integer AIndex) const { return GetByteValue(AIndex); }
  void SetUnsignedByteValue(Integer AIndex, Byte AValue) { SetByteValue(AIndex, AValue); }
  Word GetUnsignedShortValue(Integer AIndex) const;
  void SetUnsignedShortValue(Integer AIndex, Word AValue);
  Cardinal GetUnsignedIntValue(Integer AIndex) const;
  void SetUnsignedIntValue(Integer AIndex, Cardinal AValue);
  Cardinal GetNonNegativeIntegerValue(Integer AIndex) const { return GetUnsignedIntValue(AIndex); }
  void SetNonNegativeIntegerValue(Integer AIndex, Cardinal AValue) { SetUnsignedIntValue(AIndex, AValue); }
  UInt64 GetUnsignedLongValue(Integer AIndex) const;
  void SetUnsignedLongValue(Integer AIndex, UInt64 AValue);
  TDateTime GetDateValue(Integer AIndex) const;
  void SetDateValue(Integer AIndex, TDateTime AValue);
  TDateTime GetTimeValue(Integer AIndex) const;
  void SetTimeValue(Integer AIndex, TDateTime AValue);
  TDateTime GetTimeInstantValue(Integer AIndex) const;
  void SetTimeInstantValue(Integer AIndex, TDateTime AValue);
  TDateTime GetDatetimeValue(Integer AIndex) const;
  void SetDatetimeValue(Integer AIndex, TDateTime AValue);
  String GetDurationValue(Integer AIndex) const { return GetStringValue(AIndex); }
  void SetDurationValue(Integer AIndex, const String& AValue) { SetStringValue(AIndex, AValue); }
  double GetFloatValue(Integer AIndex) const;
  void SetFloatValue(Integer AIndex, double AValue);
  double GetDecimalValue(Integer AIndex) const { return GetFloatValue(AIndex); }
  void SetDecimalValue(Integer AIndex, double AValue) { SetFloatValue(AIndex, AValue); }
  Extended GetDoubleValue(Integer AIndex) const;
  void SetDoubleValue(Integer AIndex, Extended AValue);
  String GetXmlValue(Integer AIndex) const { return GetStringValue(AIndex); }
  void SetXmlValue(Integer AIndex, const String& AValue) { SetStringValue(AIndex, AValue); }
  String GetJsonValue(Integer AIndex) const { return GetStringValue(AIndex); }
  void SetJsonValue(Integer AIndex, const String& AValue) { SetStringValue(AIndex, AValue); }
  String GetStringValue(Integer AIndex) const;
  void SetStringValue(Integer AIndex, const String& AValue);
  String GetLanguageValue(Integer AIndex) const { return GetStringValue(AIndex); }
  void SetLanguageValue(Integer AIndex, const String& AValue) { SetStringValue(AIndex, AValue); }
  String GetAnyValue(Integer AIndex) const { return GetStringValue(AIndex); }
  void SetAnyValue(Integer AIndex, const String& AValue) { SetStringValue(AIndex, AValue); }
  String GetAnyUriValue(Integer AIndex) const { return GetStringValue(AIndex); }
  void SetAnyUriValue(Integer AIndex, const String& AValue) { SetStringValue(AIndex, AValue); }
  // The base64 text itself as UTF-8 bytes, not its decoded bytes.
  RawByteString GetBase64binaryValue(Integer AIndex) const;
  void SetBase64binaryValue(Integer AIndex, const RawByteString& AValue);
  bool GetBooleanValue(Integer AIndex) const;
  void SetBooleanValue(Integer AIndex, bool AValue);
  TGUID GetGuidValue(Integer AIndex) const;
  void SetGuidValue(Integer AIndex, const TGUID& AValue);

  // Generic accessors. A schema-class T is given as a pointer (TBody*); the
  // wrapper returned is borrowed from this element.
  template <class T>
  T GetTypedValue(Integer AIndex);
  template <class T>
  void SetTypedValue(Integer AIndex, const T& AValue);
  template <class T>
  TKvXMLSchemaElementArray<T>* GetElementArray(Integer AIndex);
  // The array view of class AArrayClass (a TKvXMLSchemaElementArray) over
  // the declared children of AIndex: made once, through the class reference.
  TKvXMLSchemaArrayCore* ElementArray(Integer AIndex, TClass AArrayClass);
  // An enumeration child's ordinal, through the texts of the enumeration
  // AType (AFromText / AToText): one function for every enumeration. A read
  // of an absent child gives 0.
  using TKvOrdinalFromText = Int64 (*)(PTypeInfo AType, const String& AText);
  using TKvOrdinalToText = String (*)(PTypeInfo AType, Int64 AOrdinal);
  Int64 GetOrdinalValue(Integer AIndex, PTypeInfo AType, TKvOrdinalFromText AFromText);
  void SetOrdinalValue(Integer AIndex, PTypeInfo AType, Int64 AOrdinal, TKvOrdinalToText AToText);
  // The type model's accessors of child-class and array-view properties,
  // by the property type (KvIndexedAccessBy): one function for all classes.
  static TValue ChildOfType(const void* AInstance, Integer AIndex, PTypeInfo AType);
  static TValue ArrayOfType(const void* AInstance, Integer AIndex, PTypeInfo AType);
  template <class T>
  T GetChoiceValue(Integer AChoiceIdx);
  template <class T>
  void SetChoiceValue(Integer AChoiceIdx);
  // Replaces the present member of the group (only that group's) by the
  // member AValue names, created empty at its schema position.
  template <class T>
  void AssignChoiceValue(Integer AChoiceIdx, const T& AValue);

  // Inspection: handed-out wrappers and array views.
  Integer SubElementCount() const { return static_cast<Integer>(FSubElements.size()); }
  Integer ArrayElementCount() const { return static_cast<Integer>(FArrayElements.size()); }

 protected:
  TKvXMLSchemaInfo* SchemaInfo(Integer AIndex) const;
  // The wrapper of ANode held in FSubElements, or a new one of AClass.
  TKvXMLSchemaElement* SubElement(IKvDOMNode* ANode, TClass AClass);
  void FreeSubElements();
  void FreeArrayElements();
  // The steps of GetNodeByIndex: the handler (once per info at a time), the
  // lookup, whether a read creates, and the creation in schema order.
  void NotifyGetValue(TKvXMLSchemaInfo* AInfo);
  TIntf<IKvDOMNode> LookupNode(TKvXMLSchemaInfo* AInfo);
  static bool CreationForced(TKvXMLSchemaInfo* AInfo);
  TIntf<IKvDOMNode> CreateNode(TKvXMLSchemaInfo* AInfo);
  // A type that narrows its base declares the children it keeps again, in
  // its own order; with this on, only the last declaration of a name
  // places a new element, and earlier ones are passed over as neighbours.
  // It belongs to the declarations: shared with them, and inherited by the
  // tables of derived classes.
  void SetLastDeclarationPlaces(bool AValue);
  bool LastDeclarationPlaces() const { return FTable->FLastDeclarationPlaces; }
  // The child element of AIndex, created when absent, takes AValue's
  // content (none for nil); every wrapper handed out goes.
  void SetChildContent(Integer AIndex, TKvXMLSchemaElement* AValue);
  // Keeps the array view of AInfo's children (FArrayElements).
  void AdoptArray(Integer AIndex, TKvXMLSchemaInfo* AInfo, TKvXMLSchemaArrayCore* AArray);
  // Removes a child node of the wrapped element with the wrappers over it.
  void RemoveChild(IKvDOMNode* ANode);
  // The view of AClass over the declared child element, created when absent.
  TKvXMLSchemaElement* ChildView(Integer AIndex, TClass AClass);
  // The decoded text of the declared node into AText, as GetValue, a read
  // creating what a read creates (ACreate: any missing node). A child that
  // is there already is read without allocating beyond AText's own room.
  bool ReadText(Integer AIndex, bool ACreate, String& AText);
  // A text buffer of this thread that keeps its room between reads.
  static String& Scratch();
  // Children created for a record or a schema value: inner XML and attributes.
  static void CopyContent(IKvDOMElement* ADest, const RawByteString& AXML);

 private:
  TKvXMLSchemaElement* Self() const { return const_cast<TKvXMLSchemaElement*>(this); }
  std::vector<TKvXMLSchemaInfo*> FCreating;
  TIntf<IKvDOMElement> FDOMElement;
  // The node object behind FDOMElement when it is this library's DOM: its
  // children are then found without an interface object for each.
  TKvDOMElement* FNative = nullptr;
  // The declarations in force: shared (a class's published table), or FOwnTable.
  const TKvXMLSchemaTable* FTable;
  TKvXMLSchemaTable* FOwnTable = nullptr;
  std::vector<TKvXMLSchemaElement*> FSubElements;
  std::unordered_map<Integer, TObject*> FArrayElements;
  TKvXMLSchemaElementOnGetValue FOnGetValue;
  // The table this element may change (its own, made on first need).
  TKvXMLSchemaTable* OwnTable();
  // The last declaration of AInfo's name, at or after its position.
  TKvXMLSchemaInfo* LastDeclaration(TKvXMLSchemaInfo* AInfo) const;
  // The declarations of AClass and its ancestors up to this class, from
  // their data (TKvXMLSchemaClassData); ends the construction.
  void DeclareClassChildren(TClass AClass);
  void EndConstruction();
};

// How a schema element converts a value of T (an enumeration or a set) to
// and from its node's text. Unspecialized: as the XML serializer does. A
// vocabulary whose texts differ specializes it with Custom = true and
// static T FromText(const String&) and String ToText(const T&); for an
// enumeration it may also give OrdinalFromText and OrdinalToText (see
// GetOrdinalValue), so that its children cost no code per enumeration.
template <class T, class = void>
struct TKvXMLSchemaText {
  static constexpr bool Custom = false;
};

// What an array view does whatever its items are, written once: the list
// of the direct children of one name below one element, the new child's
// place and the views made over items, by position.
class TKvXMLSchemaArrayCore : public TKvObjectEx {
 public:
  KV_CLASS_OUT_OF_LINE(TKvXMLSchemaArrayCore, TKvObjectEx)
  // Every view is made from the parent element and the items' name, through its class reference.
  KV_CONSTRUCTORS(TKvXMLSchemaArrayCore, void(IKvDOMElement*, const String&))
  TKvXMLSchemaArrayCore(IKvDOMElement* AParentElement, const String& AElmName);
  ~TKvXMLSchemaArrayCore() override;

  Integer Count();
  // How the first item is made when there is none: the owning schema
  // element places it at its schema position (without one, at the end).
  void SetFirstItemMaker(std::function<void()> AMaker) { FFirstItemMaker = std::move(AMaker); }
  void Delete(Integer AIdx);
  // Removes the view's own items; the parent keeps everything else.
  void Clear();
  // Whether the view lists ANode (this library's own element), told from
  // the node alone, without listing the items; nullopt when only the list
  // could tell (an unbound name, a parent of another DOM or a subclass).
  std::optional<bool> ListsNative(const TKvDOMElement* ANode) const;

 protected:
  // The new child follows the last item, so the items stay one run; answers its position.
  Integer AddNode();
  TIntf<IKvDOMElement> ItemElement(Integer AIdx);
  // The view of AClass over item AIdx: made once per position, owned here.
  TObject* ObjectItem(Integer AIdx, TClass AClass);
  // The text of item AIdx as the DOM gives it.
  String ItemText(Integer AIdx);

 private:
  TIntf<IKvDOMElement> FParentElement;
  String FArrayElmName;
  // The items' namespace, local name and declared prefix (KvXMLSchemaResolveName).
  String FNamespaceURI, FLocalName, FPrefix;
  std::map<Integer, TObject*> FObjects;
  std::function<void()> FFirstItemMaker;
  // The child axis: direct children of that name only. The list is kept
  // while the parent's element count stays (items are cached by position
  // on the same terms), so reading every item costs one list.
  std::vector<TIntf<IKvDOMElement>> FItems;
  Integer FItemsCount = -1;
  // The node behind FParentElement when it is this library's own element.
  TKvDOMElement* FNativeParent = nullptr;
  const std::vector<TIntf<IKvDOMElement>>& Items();
  void FreeObjects();
};

// A list view over the direct children of one name below one element.
// Schema-class items are views owned by the array; other items are the
// values their texts give.
template <class T>
class TKvXMLSchemaElementArray : public TKvXMLSchemaArrayCore {
 public:
  KV_GENERIC_DATA_CLASS(TKvXMLSchemaElementArray, TKvXMLSchemaArrayCore, u"uKvXMLSchema", u"TKvXMLSchemaElementArray",
                        std::remove_pointer_t<T>)
  TKvXMLSchemaElementArray(IKvDOMElement* AParentElement, const String& AElmName)
      : TKvXMLSchemaArrayCore(AParentElement, AElmName) {}

  T Add() { return GetItem(AddNode()); }
  T GetItem(Integer AIdx);
  T operator[](Integer AIdx) { return GetItem(AIdx); }

 private:
  static constexpr bool CSchemaClass =
      std::is_pointer_v<T> && std::is_base_of_v<TKvXMLSchemaElement, std::remove_pointer_t<T>>;
};

// An element whose own text is its value.
template <class T>
class TKvXMLSchemaSimpleContentElement : public TKvXMLSchemaElement {
 public:
  KV_GENERIC_CLASS(TKvXMLSchemaSimpleContentElement, TKvXMLSchemaElement, u"uKvXMLSchema",
                   KvGenericName(u"TKvXMLSchemaSimpleContentElement", {TypeInfo<T>()}))
  using TKvXMLSchemaElement::GetValue;
  using TKvXMLSchemaElement::SetValue;
  using TKvXMLSchemaElement::TKvXMLSchemaElement;

  T GetValue() {
    const String s = AsElement()->GetNodeValue();
    if constexpr (std::is_same_v<T, TGUID>) {
      // The schema's form has no braces; a braced text is taken too.
      if (s.size() == 36 && s[0] != u'{') return KvStringToGUID(u"{" + s + u"}");
    }
    if (MainTypeKind(TypeInfo<T>()) == mtkString) return ToType<T>(TValue::From(s));
    return TKvXMLDeserializer::TextToValue<T>(KvStrToXML(s, false, false));
  }
  void SetValue(const T& AValue) {
    if constexpr (std::is_same_v<T, TGUID>)
      AsElement()->SetNodeValue(AValue.ToString().substr(1, 36));
    else if (MainTypeKind(TypeInfo<T>()) == mtkString)
      AsElement()->SetNodeValue(ToType<String>(TValue::From(AValue)));
    else
      AsElement()->SetNodeValue(KvXMLToStr(TKvEncoding::ConvertA(TKvXMLSerializer::ValueToText<T>(AValue), CP_UTF8)));
  }
  T Value() { return GetValue(); }
};

// ---------------------------------------------------------------------------
// Templates

template <class T>
T TKvXMLSchemaElement::GetTypedValue(Integer AIndex) {
  // Refused before the child is looked up (and created).
  if constexpr (std::is_pointer_v<T> && std::is_base_of_v<TObject, std::remove_pointer_t<T>> &&
                !std::is_base_of_v<TKvXMLSchemaElement, std::remove_pointer_t<T>>)
    throw Exception(SKvOnlySchemaElementClasses);
  if constexpr (std::is_pointer_v<T> && std::is_base_of_v<TObject, std::remove_pointer_t<T>>) {
    if constexpr (!std::is_base_of_v<TKvXMLSchemaElement, std::remove_pointer_t<T>>) {
      return nullptr;
    } else {
      return static_cast<T>(ChildView(AIndex, std::remove_pointer_t<T>::StaticClass()));
    }
  } else {
    // A vocabulary's value or an enumeration is never a record: no code for one.
    if constexpr (!TKvXMLSchemaText<T>::Custom && !std::is_enum_v<T>) {
      TKvTypeInfo* ti = TKvTypes::GetTypeInfo(TypeInfo<T>());
      if (ti->TypeKind() == rtkRecord && TypeInfo<T>()->TypeKind() != tkEnumeration && !std::is_same_v<T, TGUID>) {
        TIntf<IKvDOMNode> n = GetNodeByIndex(AIndex, false);
        if (!n) return T{};
        T LResult{};
        TKvDeserializer* d = KvCreateDeserializerEx(TKvSerializeFormat::XML, &LResult, ti);
        TKvOwnedObject<TKvDeserializer> g(d);
        d->Deserialize(TKvSerializedData(TKvEncoding::ConvertW(n->GetXML(), CP_UTF8)));
        return LResult;
      }
    }
    if constexpr (requires { TKvXMLSchemaText<T>::OrdinalFromText; }) {
      return static_cast<T>(GetOrdinalValue(AIndex, TypeInfo<T>(), TKvXMLSchemaText<T>::OrdinalFromText));
    } else {
      String& LText = Scratch();
      if (!ReadText(AIndex, false, LText)) {
        if constexpr (std::is_same_v<T, Variant>)
          return Variant::Null();
        else
          return T{};
      }
      if constexpr (TKvXMLSchemaText<T>::Custom)
        return TKvXMLSchemaText<T>::FromText(LText);
      else
        return TKvXMLDeserializer::TextToValue<T>(KvStrToXML(LText, false, false));
    }
  }
}

template <class T>
void TKvXMLSchemaElement::SetTypedValue(Integer AIndex, const T& AValue) {
  if constexpr (std::is_pointer_v<T> && std::is_base_of_v<TObject, std::remove_pointer_t<T>>) {
    if constexpr (!std::is_base_of_v<TKvXMLSchemaElement, std::remove_pointer_t<T>>) {
      // Refused before anything is freed or changed.
      throw Exception(SKvOnlySchemaElementClasses);
    } else {
      SetChildContent(AIndex, AValue);
    }
  } else if constexpr (requires { TKvXMLSchemaText<T>::OrdinalToText; }) {
    SetOrdinalValue(AIndex, TypeInfo<T>(), static_cast<Int64>(AValue), TKvXMLSchemaText<T>::OrdinalToText);
  } else if constexpr (TKvXMLSchemaText<T>::Custom) {
    GetNodeByIndex(AIndex, true);
    SetValue(AIndex, TKvXMLSchemaText<T>::ToText(AValue));
  } else {
    TKvTypeInfo* ti = TKvTypes::GetTypeInfo(TypeInfo<T>());
    const TTypeKind k = TypeInfo<T>()->TypeKind();
    if (k == tkSet) {
      String s = KvXMLToStr(TKvEncoding::ConvertA(TKvXMLSerializer::ValueToText<T>(AValue), CP_UTF8));
      if (s.size() >= 2) s = s.substr(1, s.size() - 2);
      for (Char& c : s)
        if (c == u',') c = u' ';
      GetNodeByIndex(AIndex, true);
      SetValue(AIndex, s);
    } else if (ti->TypeKind() == rtkRecord && k != tkEnumeration && !std::is_same_v<T, TGUID>) {
      TIntf<IKvDOMElement> e = KvQueryIntf<IKvDOMElement>(GetNodeByIndex(AIndex, true));
      TKvSerializer* w = KvCreateSerializerEx(TKvSerializeFormat::XML, const_cast<T*>(&AValue), ti);
      TKvOwnedObject<TKvSerializer> g(w);
      const TKvSerializedData LData = w->Serialize();
      if (e) CopyContent(e.get(), RawByteString(LData.Bytes(), CP_UTF8));
    } else {
      GetNodeByIndex(AIndex, true);
      // The serializer writes XML text; the DOM escapes what it stores.
      SetValue(AIndex, KvXMLToStr(TKvEncoding::ConvertA(TKvXMLSerializer::ValueToText<T>(AValue), CP_UTF8)));
    }
  }
}

template <class T>
TKvXMLSchemaElementArray<T>* TKvXMLSchemaElement::GetElementArray(Integer AIndex) {
  // ElementArray makes (or finds) an instance of exactly that class.
  return static_cast<TKvXMLSchemaElementArray<T>*>(ElementArray(AIndex, TKvXMLSchemaElementArray<T>::StaticClass()));
}

template <class T>
T TKvXMLSchemaElement::GetChoiceValue(Integer AChoiceIdx) {
  // The first declared member that is present.
  for (TKvXMLSchemaInfo* si : FTable->List()) {
    if (si->ChoiceIdx() != AChoiceIdx) continue;
    if (!FDOMElement->HasChildElement(si->Name(), TKvDOMSelectOptions{})) continue;
    TIntf<IKvDOMElement> e = FDOMElement->ElementByName(si->Name(), TKvDOMSelectOptions{});
    if constexpr (TKvXMLSchemaText<T>::Custom)
      return TKvXMLSchemaText<T>::FromText(e->GetLocalName());
    else
      return TKvXMLDeserializer::TextToValue<T>(e->GetLocalName());
  }
  return static_cast<T>(0);
}

template <class T>
void TKvXMLSchemaElement::AssignChoiceValue(Integer AChoiceIdx, const T& AValue) {
  String LText;
  if constexpr (TKvXMLSchemaText<T>::Custom)
    LText = TKvXMLSchemaText<T>::ToText(AValue);
  else
    LText = KvXMLToStr(TKvEncoding::ConvertA(TKvXMLSerializer::ValueToText<T>(AValue), CP_UTF8));
  TKvXMLSchemaInfo* LMember = nullptr;
  for (TKvXMLSchemaInfo* si : FTable->List()) {
    if (si->ChoiceIdx() != AChoiceIdx) continue;
    const size_t p = si->Name().find(u':');
    if (si->Name().compare(p == String::npos ? 0 : p + 1, String::npos, LText) == 0) {
      LMember = si;
      break;
    }
  }
  // A value that names no member raises before anything changes.
  if (!LMember) throw EListError(SKvInvalidSchemaIndex);
  SetChoiceValue<T>(AChoiceIdx);
  CreateNode(LMember);
}

template <class T>
void TKvXMLSchemaElement::SetChoiceValue(Integer AChoiceIdx) {
  for (TKvXMLSchemaInfo* si : FTable->List()) {
    if (si->ChoiceIdx() != AChoiceIdx) continue;
    while (TIntf<IKvDOMElement> e = FDOMElement->ElementByName(si->Name(), TKvDOMSelectOptions{})) RemoveChild(e.get());
  }
}

template <class T>
T TKvXMLSchemaElementArray<T>::GetItem(Integer AIdx) {
  if constexpr (CSchemaClass)
    return static_cast<T>(ObjectItem(AIdx, std::remove_pointer_t<T>::StaticClass()));
  else if constexpr (TKvXMLSchemaText<T>::Custom)
    return TKvXMLSchemaText<T>::FromText(ItemText(AIdx));
  else
    return TKvXMLDeserializer::TextToValue<T>(KvStrToXML(ItemText(AIdx), false, false));
}

// The type model's accessors of the simple types' pairs (rows of
// TKvIndexedPropertyRow name them), compiled once, in this library, instead
// of in every unit of schema classes.
#define KV_XML_SCHEMA_SIMPLE_ACCESSORS(X)                                                             \
  X(String)                                                                                           \
  X(Boolean) X(Datetime) X(Int) X(Long) X(Base64binary) X(Guid) X(Double) X(Duration) X(Date) X(Time) \
      X(Language) X(AnyUri)
#define KV_XML_SCHEMA_ACCESSORS(Prefix, Kind)                                                                        \
  Prefix template TValue KvRtti::IndexedGet<&TKvXMLSchemaElement::Get##Kind##Value>(const void*, Integer, PTypeInfo); \
  Prefix template void                                                                                               \
  KvRtti::IndexedSet<&TKvXMLSchemaElement::Get##Kind##Value, &TKvXMLSchemaElement::Set##Kind##Value>(                \
      void*, Integer, const TValue&, PTypeInfo);
#define KV_XML_SCHEMA_ACCESSOR_EXTERN(Kind) KV_XML_SCHEMA_ACCESSORS(extern, Kind)
#define KV_XML_SCHEMA_ACCESSOR_INSTANCES(Kind) KV_XML_SCHEMA_ACCESSORS(, Kind)
KV_XML_SCHEMA_SIMPLE_ACCESSORS(KV_XML_SCHEMA_ACCESSOR_EXTERN)
// What every schema class's reference (KV_DATA_CLASS) asks for its constructor.
extern template TKvConstructorFn KvRtti::FindDataConstructor<TKvXMLSchemaElement, IKvDOMElement*>(
    const TKvClassData&, const std::type_info&);
extern template TKvConstructorFn KvRtti::FindDataConstructor<TKvXMLSchemaArrayCore, IKvDOMElement*, const String&>(
    const TKvClassData&, const std::type_info&);
// The shared part of the two roots' virtual constructors, likewise.
extern template TKvXMLSchemaElement* KvRtti::MakeDataInstance<TKvXMLSchemaElement, IKvDOMElement*>(
    size_t, TKvXMLSchemaElement* (*)(void*, IKvDOMElement*), IKvDOMElement*);
extern template TKvXMLSchemaArrayCore* KvRtti::MakeDataInstance<TKvXMLSchemaArrayCore, IKvDOMElement*, const String&>(
    size_t, TKvXMLSchemaArrayCore* (*)(void*, IKvDOMElement*, const String&), IKvDOMElement*, const String&);
// The text list and the text element, which many classes hold.
extern template class TKvXMLSchemaElementArray<String>;
extern template class TKvXMLSchemaSimpleContentElement<String>;
// The descriptions of those pairs' types, which their rows name, likewise.
#define KV_XML_SCHEMA_SIMPLE_TYPES(X) X(String) X(bool) X(TDateTime) X(Integer) X(Int64) X(RawByteString) X(TGUID) X(Extended)
#define KV_XML_SCHEMA_TYPE_EXTERN(T) extern template PTypeInfo TypeInfo<T>();
#define KV_XML_SCHEMA_TYPE_INSTANCE(T) template PTypeInfo TypeInfo<T>();
KV_XML_SCHEMA_SIMPLE_TYPES(KV_XML_SCHEMA_TYPE_EXTERN)

}  // namespace Korvane
