// Unit uKvAppServerRtti: the typed surface of the application server's
// description document ("API": modules, their methods and events, the
// parameters, documented exceptions and attributes, and the types these
// members use).
//
// Every view is a small record over one element of the document and holds
// nothing else: copies share the element, and the counted element reference
// keeps the whole document alive, so a view may outlive every other
// reference to it. Conventions all views share:
// - Reading a child that is missing creates it, empty, as the last child, so
//   a read-only walk changes the document (kept as the description format
//   has it: nothing a view reads is ever missing).
// - Children and key attributes are matched by local name without regard to
//   ASCII letter case.
// - Typed writes go through the element's typed setters, which write the
//   xsi:type of the value when the document's schema instance is on. The
//   null marker is xsi:nil="true" with empty text; a later typed write of a
//   value removes it.
// - A type reference is the full name of a registered type; reading one
//   looks it up and raises the registry's not-found error for an unknown
//   name or an empty text. A nil type is written as the null marker, which
//   reads back as nil.
// - Keyed look-ups in containers of many items go through a per-thread
//   index that any change to the container's children rebuilds; a key
//   attribute rewritten through the DOM directly (not through a view) is
//   not seen by it until the children change.
// No locking: a document and its views belong to one thread at a time.
#pragma once

#include <vector>

#include "Rtl.h"
#include "uKvInvoker.h"
#include "uKvTypes.h"
#include "uKvXMLDOM.h"
#include "uKvXMLDOMIntf.h"
#include "uKvXSTypes.h"

namespace Korvane {

inline constexpr char16_t SKvASRInvalidFlag[] = u"Invalid Flag";

using TKvASRElement = TIntf<IKvDOMElement>;

// For-in over a collection view: begin() starts from the view's
// GetEnumerator, each step is its MoveNext.
template <class TColl, class TItem>
class TKvASRIterator {
 public:
  TKvASRIterator(const TColl& AEnum, bool AEnd) : FEnum(AEnum), FEnd(AEnd) {
    if (!FEnd) FEnd = !FEnum.MoveNext();
  }
  TItem operator*() const { return FEnum.GetCurrent(); }
  TKvASRIterator& operator++() {
    FEnd = !FEnum.MoveNext();
    return *this;
  }
  bool operator==(const TKvASRIterator& AOther) const { return FEnd == AOther.FEnd; }

 private:
  TColl FEnum;
  bool FEnd;
};

// The part every counted collection shares: the container element and the
// enumeration position. Count and the index count child elements of any name.
struct TKvASRCollectionBase {
  TKvASRElement FElement;
  Integer FIndex = -1;

  TKvASRCollectionBase() = default;
  explicit TKvASRCollectionBase(const TKvASRElement& AElement) : FElement(AElement) {}
  Integer Count() const;

 protected:
  TKvASRElement ItemAt(Integer AIndex) const;
  bool StepNext();
  // The first child named AItemName whose attribute AKeyName equals AKey.
  TKvASRElement FindKeyed(const String& AItemName, const String& AKeyName, const String& AKey) const;
  TKvASRElement Append(const String& AItemName) const;
};

#define KV_ASR_ENUMERATION(TColl, TItem, Getter)                                                           \
  TItem Getter(Integer AIndex) const { return TItem(ItemAt(AIndex)); }                                     \
  TColl GetEnumerator() const {                                                                            \
    TColl r(*this);                                                                                        \
    r.FIndex = -1;                                                                                         \
    return r;                                                                                              \
  }                                                                                                        \
  bool MoveNext() { return StepNext(); }                                                                   \
  TItem GetCurrent() const { return TItem(ItemAt(FIndex)); }                                               \
  TKvASRIterator<TColl, TItem> begin() const { return TKvASRIterator<TColl, TItem>(GetEnumerator(), false); } \
  TKvASRIterator<TColl, TItem> end() const { return TKvASRIterator<TColl, TItem>(*this, true); }

// ---------------------------------------------------------------------------
// The module half

struct TKvASRException {
  TKvASRElement FElement;
  TKvASRException() = default;
  explicit TKvASRException(const TKvASRElement& AElement) : FElement(AElement) {}
  static TKvASRException Create(const TKvASRElement& AElement) { return TKvASRException(AElement); }
  String GetCode() const;
  void SetCode(const String& AValue) const;
  String GetDescription() const;
  void SetDescription(const String& AValue) const;
};

struct TKvASRExceptions : TKvASRCollectionBase {
  using TKvASRCollectionBase::TKvASRCollectionBase;
  static TKvASRExceptions Create(const TKvASRElement& AElement) { return TKvASRExceptions(AElement); }
  KV_ASR_ENUMERATION(TKvASRExceptions, TKvASRException, GetException)
  // Keyed by the code; an existing exception takes the new description.
  TKvASRException Add(const String& ACode, const String& ADescription) const;
};

struct TKvASRAttributes {
  TKvASRElement FElement;
  TKvASRAttributes() = default;
  explicit TKvASRAttributes(const TKvASRElement& AElement) : FElement(AElement) {}
  static TKvASRAttributes Create(const TKvASRElement& AElement) { return TKvASRAttributes(AElement); }
  // The "attribute" children.
  TIntf<IKvDOMElementList> GetAttributes() const;
  // A documentation attribute adds nothing; an invokable-method attribute
  // gets its settings as children, any other its XML serialization.
  void AddAttribute(TCustomAttribute* AAttribute) const;
};

struct TKvASRParameter {
  TKvASRElement FElement;
  TKvASRParameter() = default;
  explicit TKvASRParameter(const TKvASRElement& AElement) : FElement(AElement) {}
  static TKvASRParameter Create(const TKvASRElement& AElement) { return TKvASRParameter(AElement); }
  String GetName() const;
  void SetName(const String& AValue) const;
  String GetDescription() const;
  void SetDescription(const String& AValue) const;
  // False only when "default" holds the null marker.
  bool GetHasDefaultValue() const;
  // Null without a default; an empty value of a structure type reads as Null.
  Variant GetDefaultValue() const;
  // Null writes the null marker.
  void SetDefaultValue(const Variant& AValue) const;
  String GetSignature() const;
  void SetSignature(const String& AValue) const;
  TKvTypeInfo* GetType() const;
  void SetType(TKvTypeInfo* AValue) const;
  TParamFlags GetFlags() const;
  // All seven flags, in the order var, const, array, address, reference, out, result.
  void SetFlags(TParamFlags AValue) const;
};

// With a filter (a flag's child name) Count and the index see only the
// parameters with that flag; enumeration always visits every parameter.
struct TKvASRParameters : TKvASRCollectionBase {
  String FFilter;
  using TKvASRCollectionBase::TKvASRCollectionBase;
  static TKvASRParameters Create(const TKvASRElement& AElement) { return TKvASRParameters(AElement); }
  Integer Count() const;
  TKvASRParameter GetParameter(Integer AIndex) const;
  TKvASRParameters GetEnumerator() const {
    TKvASRParameters r(*this);
    r.FFilter.clear();
    r.FIndex = -1;
    return r;
  }
  bool MoveNext() { return StepNext(); }
  TKvASRParameter GetCurrent() const { return TKvASRParameter(ItemAt(FIndex)); }
  TKvASRIterator<TKvASRParameters, TKvASRParameter> begin() const { return {GetEnumerator(), false}; }
  TKvASRIterator<TKvASRParameters, TKvASRParameter> end() const { return {*this, true}; }
  // Always appends.
  TKvASRParameter Add(const String& AName) const;
  // Of the parameters the view sees (the filtered ones on a filtered view).
  Integer InputCount() const;
  Integer OutputCount() const;
  bool FindParameter(const String& AParamName, TKvASRParameter& Parameter) const;
  // Raises the DOM's not-found error for an unknown name.
  TKvASRParameter ParameterByName(const String& AParamName) const;

 private:
  std::vector<TKvASRElement> Visible() const;
};

struct TKvASRMethod {
  TKvASRElement FElement;
  TKvASRMethod() = default;
  explicit TKvASRMethod(const TKvASRElement& AElement) : FElement(AElement) {}
  static TKvASRMethod Create(const TKvASRElement& AElement) { return TKvASRMethod(AElement); }
  String GetName() const;
  void SetName(const String& AValue) const;
  String GetSummary() const;
  void SetSummary(const String& AValue) const;
  String GetDescription() const;
  void SetDescription(const String& AValue) const;
  String GetSignature() const;
  void SetSignature(const String& AValue) const;
  // A null record when "parent" holds the null marker.
  TXsString GetParent() const;
  void SetParent(const TXsString& AValue) const;
  TMemberVisibility GetVisibility() const;
  void SetVisibility(TMemberVisibility AValue) const;
  // Nil for an empty text (also the null marker that a nil type writes).
  TKvTypeInfo* GetReturnType() const;
  void SetReturnType(TKvTypeInfo* AValue) const;
  String GetReturnTypeDescription() const;
  void SetReturnTypeDescription(const String& AValue) const;
  TMethodKind GetMethodKind() const;
  void SetMethodKind(TMethodKind AValue) const;
  TDispatchKind GetDispatchKind() const;
  void SetDispatchKind(TDispatchKind AValue) const;
  TKvASRParameters GetAllParameters() const;
  // "Invalid Flag" for a value outside pfVar..pfResult.
  TKvASRParameters GetParameters(TParamFlag AFlag) const;
  TKvASRExceptions GetExceptions() const;
  TKvASRAttributes GetAttributes() const;
  // From the invokable-method attribute element; the defaults without one.
  TKvInvokableMethodTypes GetInvokableBy() const;
  TKvInvokableMethodAccess GetAccess() const;
  bool GetSessionRequired() const;

 private:
  TKvASRElement InvokableAttribute() const;
};

struct TKvASRMethods : TKvASRCollectionBase {
  using TKvASRCollectionBase::TKvASRCollectionBase;
  static TKvASRMethods Create(const TKvASRElement& AElement) { return TKvASRMethods(AElement); }
  KV_ASR_ENUMERATION(TKvASRMethods, TKvASRMethod, GetMethod)
  // Always appends: overloads are methods of one name.
  TKvASRMethod Add(const String& AName) const;
};

struct TKvASREvent {
  TKvASRElement FElement;
  TKvASREvent() = default;
  explicit TKvASREvent(const TKvASRElement& AElement) : FElement(AElement) {}
  static TKvASREvent Create(const TKvASRElement& AElement) { return TKvASREvent(AElement); }
  String GetName() const;
  void SetName(const String& AValue) const;
  String GetDescription() const;
  void SetDescription(const String& AValue) const;
  String GetSignature() const;
  void SetSignature(const String& AValue) const;
  TMemberVisibility GetVisibility() const;
  void SetVisibility(TMemberVisibility AValue) const;
  TKvASRParameters GetParameters() const;
  TKvASRAttributes GetAttributes() const;
};

struct TKvASREvents : TKvASRCollectionBase {
  using TKvASRCollectionBase::TKvASRCollectionBase;
  static TKvASREvents Create(const TKvASRElement& AElement) { return TKvASREvents(AElement); }
  KV_ASR_ENUMERATION(TKvASREvents, TKvASREvent, GetEvent)
  // Keyed by the name.
  TKvASREvent Add(const String& AName) const;
};

struct TKvASRModule {
  TKvASRElement FElement;
  TKvASRModule() = default;
  explicit TKvASRModule(const TKvASRElement& AElement) : FElement(AElement) {}
  static TKvASRModule Create(const TKvASRElement& AElement) { return TKvASRModule(AElement); }
  String GetName() const;
  void SetName(const String& AValue) const;
  String GetDescription() const;
  void SetDescription(const String& AValue) const;
  TKvASRMethods GetMethods() const;
  TKvASREvents GetEvents() const;
};

struct TKvASRModules : TKvASRCollectionBase {
  using TKvASRCollectionBase::TKvASRCollectionBase;
  static TKvASRModules Create(const TKvASRElement& AElement) { return TKvASRModules(AElement); }
  KV_ASR_ENUMERATION(TKvASRModules, TKvASRModule, GetModule)
  // Keyed by the name.
  TKvASRModule Add(const String& AName) const;
};

// ---------------------------------------------------------------------------
// The type half

struct TKvASRSchemaName {
  TKvASRElement FElement;
  TKvASRSchemaName() = default;
  explicit TKvASRSchemaName(const TKvASRElement& AElement) : FElement(AElement) {}
  static TKvASRSchemaName Create(const TKvASRElement& AElement) { return TKvASRSchemaName(AElement); }
  String GetName() const;
  void SetName(const String& AValue) const;
  // The deserializer's error for a text that names no schema data type.
  TKvSchemaDataType GetSchemaType() const;
  void SetSchemaType(TKvSchemaDataType AValue) const;
};

struct TKvASREnumName {
  TKvASRElement FElement;
  TKvASREnumName() = default;
  explicit TKvASREnumName(const TKvASRElement& AElement) : FElement(AElement) {}
  static TKvASREnumName Create(const TKvASRElement& AElement) { return TKvASREnumName(AElement); }
  String GetName() const;
  void SetName(const String& AValue) const;
  // 0 for an empty text; the conversion error for one that is no integer.
  Integer GetValue() const;
  void SetValue(Integer AValue) const;
};

struct TKvASREnumType {
  TKvASRElement FElement;
  TKvASREnumType() = default;
  explicit TKvASREnumType(const TKvASRElement& AElement) : FElement(AElement) {}
  static TKvASREnumType Create(const TKvASRElement& AElement) { return TKvASREnumType(AElement); }
  TOrdType GetOrdType() const;
  void SetOrdType(TOrdType AValue) const;
  Integer GetMinValue() const;
  void SetMinValue(Integer AValue) const;
  Integer GetMaxValue() const;
  void SetMaxValue(Integer AValue) const;
  TKvTypeInfo* GetUnderlyingType() const;
  void SetUnderlyingType(TKvTypeInfo* AValue) const;
  std::vector<TKvASREnumName> GetNames() const;
  // Clears "names" first, then adds each in order.
  void SetNames(const std::vector<TKvASREnumName>& AValue) const;
  // Keyed by the ordinal: the first identifier given for it stays.
  TKvASREnumName AddName(const String& AName, Integer AValue) const;
};

struct TKvASRSetType {
  TKvASRElement FElement;
  TKvASRSetType() = default;
  explicit TKvASRSetType(const TKvASRElement& AElement) : FElement(AElement) {}
  static TKvASRSetType Create(const TKvASRElement& AElement) { return TKvASRSetType(AElement); }
  TKvTypeInfo* GetElementType() const;
  void SetElementType(TKvTypeInfo* AValue) const;
  Integer GetByteOffSet() const;
  void SetByteOffSet(Integer AValue) const;
};

struct TKvASRProperty {
  TKvASRElement FElement;
  TKvASRProperty() = default;
  explicit TKvASRProperty(const TKvASRElement& AElement) : FElement(AElement) {}
  static TKvASRProperty Create(const TKvASRElement& AElement) { return TKvASRProperty(AElement); }
  String GetName() const;
  void SetName(const String& AValue) const;
  TKvTypeInfo* GetType() const;
  void SetType(TKvTypeInfo* AValue) const;
  bool GetIsReadable() const;
  void SetIsReadable(bool AValue) const;
  bool GetIsWritable() const;
  void SetIsWritable(bool AValue) const;
  TKvTypeInfo* GetParent() const;
  void SetParent(TKvTypeInfo* AValue) const;
};

struct TKvASRProperties : TKvASRCollectionBase {
  using TKvASRCollectionBase::TKvASRCollectionBase;
  static TKvASRProperties Create(const TKvASRElement& AElement) { return TKvASRProperties(AElement); }
  KV_ASR_ENUMERATION(TKvASRProperties, TKvASRProperty, GetProperty)
  bool HasProperty(const String& AName) const;
  // Keyed by the name.
  TKvASRProperty Add(const String& AName) const;
};

struct TKvASRClassType {
  TKvASRElement FElement;
  TKvASRClassType() = default;
  explicit TKvASRClassType(const TKvASRElement& AElement) : FElement(AElement) {}
  static TKvASRClassType Create(const TKvASRElement& AElement) { return TKvASRClassType(AElement); }
  TKvTypeInfo* GetBaseType() const;
  void SetBaseType(TKvTypeInfo* AValue) const;
  String GetDeclaringUnitName() const;
  void SetDeclaringUnitName(const String& AValue) const;
  TKvTypeInfo* GetMetaClassType() const;
  void SetMetaClassType(TKvTypeInfo* AValue) const;
  TKvASRProperties GetProperties() const;
};

struct TKvASRField {
  TKvASRElement FElement;
  TKvASRField() = default;
  explicit TKvASRField(const TKvASRElement& AElement) : FElement(AElement) {}
  static TKvASRField Create(const TKvASRElement& AElement) { return TKvASRField(AElement); }
  String GetName() const;
  void SetName(const String& AValue) const;
  TKvTypeInfo* GetFieldType() const;
  void SetFieldType(TKvTypeInfo* AValue) const;
  Integer GetOffset() const;
  void SetOffset(Integer AValue) const;
};

struct TKvASRFields : TKvASRCollectionBase {
  using TKvASRCollectionBase::TKvASRCollectionBase;
  static TKvASRFields Create(const TKvASRElement& AElement) { return TKvASRFields(AElement); }
  KV_ASR_ENUMERATION(TKvASRFields, TKvASRField, GetField)
  // Keyed by the name.
  TKvASRField Add(const String& AName) const;
};

struct TKvASRRecordType {
  TKvASRElement FElement;
  TKvASRRecordType() = default;
  explicit TKvASRRecordType(const TKvASRElement& AElement) : FElement(AElement) {}
  static TKvASRRecordType Create(const TKvASRElement& AElement) { return TKvASRRecordType(AElement); }
  TKvASRFields GetFields() const;
};

struct TKvASRArrayType {
  TKvASRElement FElement;
  TKvASRArrayType() = default;
  explicit TKvASRArrayType(const TKvASRElement& AElement) : FElement(AElement) {}
  static TKvASRArrayType Create(const TKvASRElement& AElement) { return TKvASRArrayType(AElement); }
  TKvTypeInfo* GetElementType() const;
  void SetElementType(TKvTypeInfo* AValue) const;
  Integer GetTotalElementCount() const;
  void SetTotalElementCount(Integer AValue) const;
  Integer DimensionCount() const;
  // Nil for an empty text; the list's index error for a missing dimension.
  TKvTypeInfo* GetDimensionType(Integer AIndex) const;
  // Adds the dimensions up to AIndex (null types) first.
  void SetDimensionType(Integer AIndex, TKvTypeInfo* AType) const;
};

struct TKvASRDynArrayType {
  TKvASRElement FElement;
  TKvASRDynArrayType() = default;
  explicit TKvASRDynArrayType(const TKvASRElement& AElement) : FElement(AElement) {}
  static TKvASRDynArrayType Create(const TKvASRElement& AElement) { return TKvASRDynArrayType(AElement); }
  TKvTypeInfo* GetElementType() const;
  void SetElementType(TKvTypeInfo* AValue) const;
  Integer GetElementSize() const;
  void SetElementSize(Integer AValue) const;
  Word GetOleAutoVarType() const;
  void SetOleAutoVarType(Word AValue) const;
  String GetDeclaringUnitName() const;
  void SetDeclaringUnitName(const String& AValue) const;
};

struct TKvASRType {
  TKvASRElement FElement;
  TKvASRType() = default;
  explicit TKvASRType(const TKvASRElement& AElement) : FElement(AElement) {}
  static TKvASRType Create(const TKvASRElement& AElement) { return TKvASRType(AElement); }
  String GetName() const;
  void SetName(const String& AValue) const;
  String GetUnitName() const;
  void SetUnitName(const String& AValue) const;
  String GetQualifiedName() const;
  void SetQualifiedName(const String& AValue) const;
  std::vector<TKvASRSchemaName> GetSchemaNames() const;
  // Clears "schemaNames" first, then adds each in order.
  void SetSchemaNames(const std::vector<TKvASRSchemaName>& AValue) const;
  // Keyed by the name's text.
  TKvASRSchemaName AddSchemaName(const String& AName, TKvSchemaDataType AType) const;
  TTypeKind GetKind() const;
  void SetKind(TTypeKind AValue) const;
  std::vector<String> GetModules() const;
  // Lists a module once.
  void AddModule(const String& AName) const;
  // The registered type of the qualified name; raises when there is none.
  TKvTypeInfo* GetTypeInfo() const;
  TKvASREnumType GetEnumTypeInfo() const { return TKvASREnumType(FElement); }
  TKvASRSetType GetSetTypeInfo() const { return TKvASRSetType(FElement); }
  TKvASRClassType GetClassTypeInfo() const { return TKvASRClassType(FElement); }
  TKvASRRecordType GetRecordType() const { return TKvASRRecordType(FElement); }
  TKvASRArrayType GetArrayType() const { return TKvASRArrayType(FElement); }
  TKvASRDynArrayType GetDynArrayType() const { return TKvASRDynArrayType(FElement); }
};

struct TKvASRTypes : TKvASRCollectionBase {
  using TKvASRCollectionBase::TKvASRCollectionBase;
  static TKvASRTypes Create(const TKvASRElement& AElement) { return TKvASRTypes(AElement); }
  KV_ASR_ENUMERATION(TKvASRTypes, TKvASRType, GetType)
  // Keyed by the name.
  TKvASRType Add(const String& AName) const;
  bool FindType(const String& AName, TKvASRType& AType) const;
  // Describes AType, once per document, with every type it uses, and lists
  // AModuleName among its modules. Answers the registered type; nil for nil.
  // Framework and XML-schema simple types answer without a description.
  TKvTypeInfo* GetTypeInfo(const String& AModuleName, const TRttiType* AType) const;
};

#undef KV_ASR_ENUMERATION

// ---------------------------------------------------------------------------
// The builder

class TKvAppServer;

// A registered module as the builder sees it: its name and the class of its
// instance, copied under the registry's lock so that a module unregistered
// meanwhile leaves nothing dangling.
struct TKvASRModuleEntry {
  String ModuleName;
  TClass InstanceClass = nullptr;
};

// What the builder reads of the module registry: the count once, then each
// index. GetModule answers false for an index no longer there.
class IKvASRModuleRegistry {
 public:
  virtual Integer Count() const = 0;
  virtual bool GetModule(Integer AIndex, TKvASRModuleEntry& AEntry) const = 0;

 protected:
  ~IKvASRModuleRegistry() = default;
};

// The documentation of every KvDocumentation attribute of AObject whose
// type is AName (ASCII case-insensitive), joined with CR LF.
String GetDocumentation(const TRttiObject* AObject, const String& AName);
// "Argument:Name" gives the description; "Argument:Name:Text" also the
// default, converted by the main kind of the parameter's type. Without a
// default ADefault is Unassigned; an empty default text is Null.
void GetArgumentDocumentation(const TRttiObject* AObject, const TRttiParameter* AParam, String& ADescription,
                              Variant& ADefault);
// Published (or opened by an invokable-method attribute naming a protocol),
// and not a property of a framework class nor one of its accessors.
bool IsInvokableMember(const TRttiObject* AMember);

// The description document of the registered modules, built whole by the
// constructor. Copies share the document.
struct TKvAppServerRtti {
  TIntf<IKvDOMDocument> FDocument;

  // An empty AModuleName describes every module; otherwise only the module
  // of exactly that name (case-sensitive, unlike the server's look-up).
  TKvAppServerRtti(const TKvAppServer* AAppServer, const String& AModuleName, const IKvASRModuleRegistry& AModules);
  TKvAppServerRtti(const String& ATargetNameSpace, const String& AModuleName, const IKvASRModuleRegistry& AModules);
  static TKvAppServerRtti Create(const TKvAppServer* AAppServer, const String& AModuleName,
                                 const IKvASRModuleRegistry& AModules) {
    return TKvAppServerRtti(AAppServer, AModuleName, AModules);
  }

  TKvASRModules GetModules() const;
  TKvASRTypes GetTypes() const;
  // Formatted, without a byte-order mark; file errors pass unchanged.
  void SaveToFile(const String& AFileName) const;
};

}  // namespace Korvane
