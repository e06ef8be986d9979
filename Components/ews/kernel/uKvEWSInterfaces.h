// The EWS client's own exception, the version guard, the item id record and
// the two interfaces through which every EWS object reaches the server.
#pragma once

#include <array>
#include <functional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "uKvEWSEnums.h"
#include "uKvEWSProps.h"
#include "uKvHTTPBase.h"
#include "uKvSOAPTypes.h"
#include "uKvXMLDOMIntf.h"
#include "uKvXMLSchema.h"

namespace Korvane {

// Named only: a session hands them out, its units and their callers include
// uKvHTTPClient.h and uKvSOAPClient.h.
class IKvHTTPClient;
class TKvSOAPClient;

// Errors of the EWS service and of the client's own checks. The message of
// the forms with a string code is the text (less one trailing period)
// followed by " (" + code + ").".
class EEWSException : public Exception {
 public:
  // Create(AMsg) and CreateFmt(AFormat, AArgs): the text as given, no codes.
  using Exception::Exception;
  // The code forms are templates so that a braced list of format arguments
  // ({3}, {AText}) never binds to a code: such a call is always CreateFmt.
  template <class TText>
  requires std::is_convertible_v<const TText&, String>
  EEWSException(const String& AMsg, const TText& AEWSErrorCode, Cardinal AHTTPErrorCode)
      : EEWSException(TComposed{}, AMsg, String(AEWSErrorCode), AHTTPErrorCode) {}
  // The message unchanged; no EWS code.
  template <class TCode>
  requires std::is_integral_v<TCode>
  EEWSException(const String& AMsg, TCode AHTTPErrorCode)
      : Exception(AMsg), FHTTPErrorCode(static_cast<Cardinal>(AHTTPErrorCode)) {}
  // The format (less one trailing period) is formatted first and the code
  // appended after: a server's code is text, never a format.
  EEWSException(StringView AMsg, TVarRecs AArgs, const String& AErrorCode);
  // The HTTP status form: AMsg formatted, no EWS code.
  EEWSException(StringView AMsg, TVarRecs AArgs, Cardinal AErrorCode);
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EEWSException, Exception)

  const String& EWSErrorCode() const { return FEWSErrorCode; }
  Cardinal HTTPErrorCode() const { return FHTTPErrorCode; }
  // The wait a busy server asks for before the next request (its
  // MessageXml's BackOffMilliseconds); 0 when it names none.
  Int64 BackOffMilliseconds() const { return FBackOffMilliseconds; }
  void SetBackOffMilliseconds(Int64 AValue) { FBackOffMilliseconds = AValue; }

 private:
  struct TComposed {};
  EEWSException(TComposed, const String& AMsg, const String& AEWSErrorCode, Cardinal AHTTPErrorCode);
  String FEWSErrorCode;
  Cardinal FHTTPErrorCode = 0;
  Int64 FBackOffMilliseconds = 0;
};

inline constexpr char16_t _cKvEWSVersionNotSupported[] =
    u"\"%s\" is not supported by %s. This feature requires Exchange %s!";

// Raises the plain Exception when ACurrentVersion is below ARequiredVersion;
// AFeature names the operation or property that needs the newer server.
void EwsCheckVersion(TServerVersion ARequiredVersion, TServerVersion ACurrentVersion, const String& AFeature);

class TEwsFolderId;
class TEwsItemId;

// The Id and ChangeKey of an item or folder; an empty Id names one the
// server does not have yet. A plain value: it keeps no reference to XML.
struct TItemId {
  String Id;
  String ChangeKey;

  static TItemId Create(const String& AId, const String& AChangeKey) { return TItemId{AId, AChangeKey}; }
  // Copy the element's attributes; an absent one gives "" (the required Id
  // is then added empty to the element, as every read of it does).
  void Assign(TEwsFolderId* AFolderId);
  void Assign(TEwsItemId* AItemId);
  friend bool operator==(const TItemId&, const TItemId&) = default;
};
// Published by the folder (its FolderId and ParentFolderId).
void KvDescribeType(TKvTypeTag<TItemId>, TRttiBuilder<TItemId>& B);

// What a session offers the objects below it. The slot order is a binary
// contract between the libraries: append, never reorder.
class IKvEWSSession : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{207F0B11-F6E1-4597-A766-1F2C5A2270B9}");
  virtual String GetServiceURL() = 0;
  // Owned by the session.
  virtual TKvCredentials* GetCredentials() = 0;
  virtual TServerVersion GetServerVersion() = 0;
  virtual TIntf<IKvHTTPClient> CreateHTTPClient(bool AValue) = 0;
  virtual TKvSOAPClient* CreateSOAPClient(IKvHTTPClient* AHTTPClient) = 0;
  virtual TIntf<IKvSOAPRequest> CreateRequest(TKvSOAPClient* ASOAPClient, const String& AQualifiedRequestName,
                                              const String& AQualifiedResponseName) = 0;
  virtual void CheckResponseError(IKvDOMElement* AResponse) = 0;
};

class IKvEWSObject : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8EE94D55-6E60-4BB4-9E56-DA7208CAE004}");
  virtual TItemId GetID() = 0;
  virtual TComponent* GetCreatedBy() = 0;
};
// Published by the folder (its MsgStore).
void KvDescribeType(TKvTypeTag<IKvEWSObject>, TRttiBuilder<IKvEWSObject>& B);


// ---------------------------------------------------------------------------
// Typed values over an object's two copies: the server's and the working one.

// The types of MAPI array values (TDateTimeDynArray and TExtendedDynArray
// are the type registry's own).
struct TBytesArray : std::vector<TBytes> {
  using std::vector<TBytes>::vector;
};
struct TGUIDDynArray : std::vector<TGUID> {
  using std::vector<TGUID>::vector;
};
struct TInterfacedObjectDynArray : std::vector<TInterfacedObject*> {
  using std::vector<TInterfacedObject*>::vector;
};
void KvDescribeType(TKvTypeTag<TBytesArray>, TRttiBuilder<TBytesArray>& B);
void KvDescribeType(TKvTypeTag<TGUIDDynArray>, TRttiBuilder<TGUIDDynArray>& B);
void KvDescribeType(TKvTypeTag<TInterfacedObjectDynArray>, TRttiBuilder<TInterfacedObjectDynArray>& B);

// Records passed in a TValue (the keys of the value lists).
void KvDescribeType(TKvTypeTag<TKvEWSPropDef>, TRttiBuilder<TKvEWSPropDef>& B);
void KvDescribeType(TKvTypeTag<TKvEWSFieldDef>, TRttiBuilder<TKvEWSFieldDef>& B);

enum class TKvEWSGetDataElmSource : uint8_t { desOriginal,
                                              desCurrent };
enum class TKvEWSDataUpdateStatus : uint8_t { dusUnmodified,
                                              dusModified,
                                              dusInserted,
                                              dusDeleted };
void KvDescribeType(TKvTypeTag<TKvEWSGetDataElmSource>, TRttiBuilder<TKvEWSGetDataElmSource>& B);
void KvDescribeType(TKvTypeTag<TKvEWSDataUpdateStatus>, TRttiBuilder<TKvEWSDataUpdateStatus>& B);

// The owner's copy of itself; nil when it has none and ACreate is false.
// The element is the owner's: callers never free it.
using TKvEWSGetDataElm = std::function<TKvXMLSchemaElement*(TKvEWSGetDataElmSource ASource, bool ACreate)>;

class TKvEWSBaseDataList;

// Marks a property of a mailbox class with the field URI, dictionary entry
// or extended property that holds it.
class KvEWSField : public TCustomAttribute {
 public:
  KV_CLASS_OUT_OF_LINE(KvEWSField, TCustomAttribute)
  explicit KvEWSField(const String& APropDefName);
  explicit KvEWSField(TUnindexedFieldURI AFieldURI);
  KvEWSField(TDictionaryURI ADictionaryURI, const String& AFieldIndex);

  TKvEWSFieldDefType FieldDefType() const { return FURIType; }
  TUnindexedFieldURI UnindexedFieldURI() const { return FUnindexedFieldURI; }
  const String& FieldIndex() const { return FFieldIndex; }
  TDictionaryURI DictionaryURI() const { return FDictionaryURI; }
  // Resolved on first use; lookup errors pass through.
  PKvEWSPropDef PropDef();

 private:
  PKvEWSPropDef FPropDef = nullptr;
  String FPropDefName;
  TKvEWSFieldDefType FURIType;
  TUnindexedFieldURI FUnindexedFieldURI{};
  TDictionaryURI FDictionaryURI{};
  String FFieldIndex;
};

// One typed value of an EWS object. It keeps no data: every access asks the
// owner for its copies again.
class TKvEWSData : public TObject {
 public:
  KV_DESCRIBED_CLASS_OUT_OF_LINE(TKvEWSData, TObject)
  TKvEWSData(TKvEWSBaseDataList* AOwner, TKvEWSGetDataElm AData, const TKvEWSPropDef& APropDef);
  TKvEWSData(TKvEWSBaseDataList* AOwner, TKvEWSGetDataElm AData, PKvEWSPropDef APropDef);
  TKvEWSData(TKvEWSBaseDataList* AOwner, TKvEWSGetDataElm AData, const TKvEWSFieldDef& AFieldDef);
  TKvEWSData(TKvEWSBaseDataList* AOwner, TKvEWSGetDataElm AData, KvEWSField* AField);
  ~TKvEWSData() override;

  TKvEWSFieldDefType URIType() const { return FURIType; }
  const String& Path() const { return FPath; }
  const String& Name() const { return FPropDefName; }
  TKvTypeInfo* TypeInfo() { return GetTypeInfo(); }
  TKvEWSDataUpdateStatus UpdateStatus() { return GetUpdateStatus(); }

  // The value's node in the working copy, created when missing.
  TIntf<IKvDOMElement> GetValueNode();
  TKvTypeInfo* GetTypeInfo();
  virtual TKvEWSDataUpdateStatus GetUpdateStatus();
  TKvEWSPropDef PropDef() const;
  // Appends the value's field-URI element to AParent.
  TKvDOMElement* AddEWS(TKvDOMElement* AParent);
  String AsXML();
  // The serializer framework's forms of this object.
  TKvSerializedData Serialize(TKvDataSerializationFormatType AFormat);
  void Deserialize(TKvDataSerializationFormatType AFormat, const TKvSerializedData& AData);
  TKvSerializedData AsJSON();

  String GetAsString();
  void SetAsString(const String& AValue);
  bool GetAsBoolean();
  void SetAsBoolean(bool AValue);
  Integer GetAsInteger();
  void SetAsInteger(Integer AValue);
  TDateTime GetAsDateTime();
  void SetAsDateTime(TDateTime AValue);
  String AsString() { return GetAsString(); }
  bool AsBoolean() { return GetAsBoolean(); }
  Integer AsInteger() { return GetAsInteger(); }
  TDateTime AsDateTime() { return GetAsDateTime(); }

  const TRttiProperty* Property() const { return FProperty; }

  // The value as T: TItemId (the Id and ChangeKey of the element at the
  // path), IKvDOMElement or IKvDOMNode (that element, which must exist: the
  // DOM's not-found error otherwise), or any type the value converts to.
  template <class T>
  T GetValue();

 protected:
  // Whether a missing schema value asks the owner to load it first.
  virtual bool AsksOwner() const { return true; }

 private:
  void Bind(PKvEWSPropDef ADef);
  void BindPropDef(PKvEWSPropDef ADef);
  void BindFieldDef(const TKvEWSFieldDef& AFieldDef);
  TKvXMLSchemaElement* Current(bool ACreate) const;
  // The value's node below an object's element: at the path, or for an
  // extended value the t:Value (t:Values) of the extended property that
  // names it however the answer spelt its attributes. Nil when absent.
  TIntf<IKvDOMElement> FindNode(IKvDOMElement* AElement) const;
  // The value's element in the working copy when a plain path finds it
  // there, reached without the DOM's interface objects; nil otherwise
  // (GetValueNode then decides: asks the owner, creates, raises).
  TKvDOMElement* PresentValueElement();
  bool MultiValued() const;
  // The node's text; for a multi-valued one its values' texts.
  String NodeTextOf(IKvDOMElement* ANode, const String& ASeparator) const;
  // The element at the path in the working copy (soRaise).
  TIntf<IKvDOMElement> SelectValueElement();
  // The value as its own type: the schema class's property or field, else
  // the text.
  TValue GetTypedValue();
  [[noreturn]] void RaiseValueType(PTypeInfo AExpected, PTypeInfo AFound);
  // What the serializer writes and reads of a value.
  // Name and path identify the value: reading them back must find the same.
  String SerialName() const { return FPropDefName; }
  void SetSerialName(String AValue);
  String SerialPath() const { return FPath; }
  void SetSerialPath(String AValue);
  String SerialText() const { return const_cast<TKvEWSData*>(this)->GetAsString(); }
  void SetSerialText(String AValue) { SetAsString(AValue); }

  TKvEWSBaseDataList* FOwner;
  TKvEWSGetDataElm FData;
  String FPropDefName;
  TKvEWSPropDefNodeType FPropDefNodeType = TKvEWSPropDefNodeType::pdntSimple;
  PKvEWSPropDef FParentPropDef = nullptr;
  String FPath;
  const TRttiProperty* FProperty = nullptr;
  TKvEWSFieldDefType FURIType = TKvEWSFieldDefType::fdtField;
  TUnindexedFieldURI FFieldURI{};
  bool FHasFieldURI = false;
  String FFieldIndex;
  TDictionaryURI FDictionaryURI{};
  const TGUID* FPropSetId = nullptr;
  TKvEWSPropType FPropertyType = TKvEWSPropType::ptNull;
  // An extended value's whole definition, kept so that a record the
  // registry does not hold still names its property; its set points to
  // FSetCopy then.
  TKvEWSPropDef FExtDef;
  TGUID FSetCopy{};
  bool FRegistered = true;
  // Whether FPath is plain child steps (see PresentValueElement).
  bool FPlainPath = false;
  // The type of the working copy's member at FPath for objects of class
  // FMemberOf, the last class GetTypeInfo looked it up in.
  TClass FMemberOf = nullptr;
  PTypeInfo FMemberType = nullptr;
};

template <class T>
T TKvEWSData::GetValue() {
  if constexpr (std::is_same_v<T, TItemId>) {
    TIntf<IKvDOMElement> E = SelectValueElement();
    return TItemId{E->GetAttrib(u"Id"), E->GetAttrib(u"ChangeKey")};
  } else if constexpr (std::is_same_v<T, TIntf<IKvDOMElement>>) {
    return SelectValueElement();
  } else if constexpr (std::is_same_v<T, TIntf<IKvDOMNode>>) {
    return TIntf<IKvDOMNode>(SelectValueElement().get());
  } else {
    GetValueNode();
    TValue V = GetTypedValue();
    if (V.TypeInfo() == ::Korvane::TypeInfo<T>()) return V.AsType<T>();
    T R{};
    if (!TryToType<T>(V, R)) RaiseValueType(::Korvane::TypeInfo<T>(), V.TypeInfo());
    return R;
  }
}

// A field of a result table's row: never asks the owner to load it.
class TKvEWSField : public TKvEWSData {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSField, TKvEWSData)
  using TKvEWSData::TKvEWSData;

 protected:
  bool AsksOwner() const override { return false; }
};

// A property of an item or folder; a state set explicitly wins over the
// computed one.
class TKvEWSProperty : public TKvEWSData {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSProperty, TKvEWSData)
  using TKvEWSData::TKvEWSData;

  TKvEWSDataUpdateStatus GetUpdateStatus() override;
  void SetUpdateStatus(TKvEWSDataUpdateStatus AValue);
  bool ExplicitUpdateStatus() const { return FExplicitUpdateStatus; }
  void SetExplicitUpdateStatus(bool AValue) { FExplicitUpdateStatus = AValue; }
  bool Deleted() { return GetUpdateStatus() == TKvEWSDataUpdateStatus::dusDeleted; }
  bool Inserted() { return GetUpdateStatus() == TKvEWSDataUpdateStatus::dusInserted; }
  bool Modified() { return GetUpdateStatus() == TKvEWSDataUpdateStatus::dusModified; }
  void SetDeleted(bool AValue) { SetFlag(TKvEWSDataUpdateStatus::dusDeleted, AValue); }
  void SetInserted(bool AValue) { SetFlag(TKvEWSDataUpdateStatus::dusInserted, AValue); }
  void SetModified(bool AValue) { SetFlag(TKvEWSDataUpdateStatus::dusModified, AValue); }

 private:
  void SetFlag(TKvEWSDataUpdateStatus AStatus, bool AValue);
  TKvEWSDataUpdateStatus FUpdateStatus = TKvEWSDataUpdateStatus::dusUnmodified;
  bool FExplicitUpdateStatus = false;
};

class TKvEWSBaseDataList : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSBaseDataList, TObject)
  TKvEWSBaseDataList(TObject* ACreator, TKvEWSGetDataElm AData) : FCreator(ACreator), FData(std::move(AData)) {}
  TObject* Creator() const { return FCreator; }
  const TKvEWSGetDataElm& Data() const { return FData; }
  // The serializer framework's forms of this object.
  TKvSerializedData Serialize(TKvDataSerializationFormatType AFormat);
  void Deserialize(TKvDataSerializationFormatType AFormat, const TKvSerializedData& AData);
  TKvSerializedData AsJSON();
  TKvSerializedData AsXML(const String& ANamespace, bool AExcludeNamespaces);

 protected:
  TObject* FCreator;
  TKvEWSGetDataElm FData;
};

// The lookups shared by the lists (by position, path or definition record).
namespace KvEWSDataListDetail {
// The path a key names, or the position (APos >= 0); false for a key kind
// no list can use.
bool KeyPath(const TValue& AKey, String& APath, Int64& APos);
[[noreturn]] void RaiseNotFound(const TValue& AKey);
[[noreturn]] void RaiseUnusableKey();
}  // namespace KvEWSDataListDetail

// Values filed by node path in insertion order. A value stays at its address
// until Clear or the list's end: values that a rebuild drops are retired,
// not freed, so a value a caller holds stays valid.
template <class T>
class TKvEWSDataList : public TKvEWSBaseDataList {
 public:
  KV_GENERIC_CLASS(TKvEWSDataList, TKvEWSBaseDataList, u"uKvEWSInterfaces",
                   KvGenericName(u"TKvEWSDataList", {::Korvane::TypeInfo<T>()}))
  TKvEWSDataList(TObject* ACreator, TKvEWSGetDataElm AData) : TKvEWSBaseDataList(ACreator, std::move(AData)) {}
  ~TKvEWSDataList() override { Clear(); }

  T* AddItem(KvEWSField* AField) { return File(New<T>(this, FData, AField)); }
  T* AddItem(const TKvEWSFieldDef& AFieldDef) { return File(New<T>(this, FData, AFieldDef)); }
  T* AddItem(const TKvEWSPropDef& APropDef) { return File(New<T>(this, FData, APropDef)); }
  T* AddItem(PKvEWSPropDef APropDef) { return File(New<T>(this, FData, APropDef)); }

  T* FindItem(const TValue& AKey) {
    String LPath;
    Int64 LPos = -1;
    if (!KvEWSDataListDetail::KeyPath(AKey, LPath, LPos)) KvEWSDataListDetail::RaiseUnusableKey();
    if (LPos >= 0) return LPos < static_cast<Int64>(FOrder.size()) ? FOrder[static_cast<size_t>(LPos)].second : nullptr;
    return Find(LPath);
  }
  virtual Integer Count() { return static_cast<Integer>(FOrder.size()); }
  void Clear() {
    for (auto& p : FOrder) p.second->Free();
    for (T* v : FRetired) v->Free();
    FOrder.clear();
    FRetired.clear();
    FIndex.clear();
  }

 protected:
  virtual T* GetItem(const TValue& AKey) {
    if (T* LItem = FindItem(AKey)) return LItem;
    KvEWSDataListDetail::RaiseNotFound(AKey);
  }
  T* Find(const String& APath) const {
    auto it = FIndex.find(APath);
    return it == FIndex.end() ? nullptr : FOrder[it->second].second;
  }
  // Files a new value under its definition's path; a path filed already
  // raises the duplicate-key error, frees the new value and keeps the first.
  T* File(T* AValue) {
    const String LKey = GetNodePath(AValue->PropDef());
    if (FIndex.count(LKey)) {
      AValue->Free();
      KvGenerics::RaiseDuplicate();
    }
    FIndex.emplace(LKey, FOrder.size());
    FOrder.emplace_back(LKey, AValue);
    return AValue;
  }
  // Replaces the filed values by AOrder; values left out are retired.
  void Refile(std::vector<std::pair<String, T*>> AOrder) {
    std::unordered_map<T*, bool> LKept;
    for (auto& p : AOrder) LKept[p.second] = true;
    for (auto& p : FOrder)
      if (!LKept.count(p.second)) FRetired.push_back(p.second);
    FOrder = std::move(AOrder);
    FIndex.clear();
    for (size_t i = 0; i < FOrder.size(); ++i) FIndex.emplace(FOrder[i].first, i);
  }
  const std::vector<std::pair<String, T*>>& Order() const { return FOrder; }

 private:
  std::vector<std::pair<String, T*>> FOrder;
  std::unordered_map<String, size_t> FIndex;
  std::vector<T*> FRetired;
};

class TKvEWSFields : public TKvEWSDataList<TKvEWSField> {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSFields, TKvEWSDataList<TKvEWSField>)
  using TKvEWSDataList<TKvEWSField>::TKvEWSDataList;
  // Out of line (as the ones below), so that a unit naming the list does
  // not compile the list template's filing.
  TKvEWSField* Add(const TKvEWSFieldDef& AFieldDef);
  TKvEWSField* FindField(const TKvEWSFieldDef& AFieldDef);
  TKvEWSField* FieldByName(const TKvEWSFieldDef& AFieldDef);
};

class TKvEWSProperties : public TKvEWSDataList<TKvEWSProperty> {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSProperties, TKvEWSDataList<TKvEWSProperty>)
  using TKvEWSDataList<TKvEWSProperty>::TKvEWSDataList;
  TKvEWSProperty* Add(const TKvEWSPropDef& APropDef);
  TKvEWSProperty* FindProperty(const TKvEWSPropDef& APropDef);
  // Finds the value, or creates it (and its node with its type's default).
  TKvEWSProperty* PropertyByName(const TKvEWSPropDef& APropDef);
  bool HasProperty(const TKvEWSPropDef& APropDef);
  TKvEWSProperty* GetItem(const TValue& AKey) override;
  // Files a value for each child of the working copy first, keeping the
  // values (and their states) of paths filed already.
  Integer Count() override;

 private:
  PKvEWSPropDef KeyDef(const TValue& AKey, TKvEWSPropDef& ARecord);
  TKvEWSProperty* CreateItem(const TValue& AKey);
  // The value of P, built (not filed) unless AFiled holds it already.
  TKvEWSProperty* MakeItem(const TKvEWSPropDef& P, const String& AKey);
  // The filed value of an unregistered record that AProperty (a child of
  // AElement) holds; nil when none.
  TKvEWSProperty* FiledUnregistered(IKvDOMElement* AElement, IKvDOMElement* AProperty);
};


// ---------------------------------------------------------------------------
// The public vocabulary of the EWS client.

enum class TIdBaseShape : uint8_t { IdOnly,
                                    Default,
                                    AllProperties };
enum class TFindFolderBasePoint : uint8_t { ffbpBeginning,
                                            ffbpEnd };
enum class TItemType : uint8_t {
  tItem,
  tMessage,
  tCalendarItem,
  tContact,
  tDistributionList,
  tMeetingMessage,
  tMeetingRequest,
  tMeetingResponse,
  tMeetingCancellation,
  tTask,
  tPostItem,
  tReplyToItem,
  tReplyAllToItem,
  tForwardItem
};
enum class TMessageDispositionType : uint8_t { mdpSaveOnly,
                                               mdpSendAndSaveCopy,
                                               mdbSendOnly };
enum class TSearchScope : uint8_t {
  scActiveDirectory,
  scActiveDirectoryContacts,
  scContacts,
  scContactsActiveDirectory
};
enum class TKvEWSRestrictionType : uint8_t {
  rtAnd,
  rtOr,
  rtNot,
  rtExists,
  rtCompare,
  rtCompareFields,
  rtBitmask,
  rtContent
};
enum class TKvEWSRestrictionOperator : uint8_t {
  opIsEqualTo,
  opIsNotEqualTo,
  opIsGreaterThan,
  opIsGreaterThanOrEqualTo,
  opIsLessThan,
  opIsLessThanOrEqualTo
};
enum class TKvEWSContainmentMode : uint8_t { cmFullString,
                                             cmPrefixed,
                                             cmSubstring,
                                             cmPrefixOnWords,
                                             cmExactPhrase };
enum class TKvEWSContainmentComparison : uint8_t {
  ccExact,
  ccIgnoreCase,
  ccIgnoreNonSpacingCharacters,
  ccIgnoreCaseAndNonSpacingCharacters
};
enum class TKvEWSAttachmentType : uint8_t { attFile,
                                            attItem };
enum class TKvEWSSaveOption : uint8_t { soNeverOverwrite,
                                        soAutoResolve,
                                        soAlwaysOverwrite };
enum class TKvEWSResponseAction : uint8_t {
  raNone,
  raAccept,
  raTentativelyAccept,
  raDecline,
  raReply,
  raReplyAll,
  raForward,
  raCancel,
  raRemoveFromCalendar,
  raSuppressReadReceipt,
  raPostReply
};
enum class TKvEWSItemResponseType : uint8_t {
  irtAcceptItem,
  irtTentativelyAcceptItem,
  irtDeclineItem,
  irtReplyToItem,
  irtForwardItem,
  irtReplyAllToItem,
  irtCancelCalendarItem,
  irtRemoveItem,
  irtPostReplyItem,
  irtSuppressReadReceipt,
  irtAcceptSharingInvitation
};
enum class TSendMeetingInvitationsOrCancellations : uint8_t {
  smiocSendToNone,
  smiocSendOnlyToAll,
  smiocSendToAllAndSaveCopy,
  smiocSendOnlyToChanged,
  smiocSendToChangedAndSaveCopy
};
enum class TKvEWSDayOfWeekType : uint8_t {
  dowtSunday,
  dowtMonday,
  dowtTuesday,
  dowtWednesday,
  dowtThursday,
  dowtFriday,
  dowtSaturday,
  dowtDay,
  dowtWeekday,
  dowtWeekendDay
};
enum class TKvEWSAttendeeType : uint8_t { attOrganizer,
                                          attRequired,
                                          attOptional,
                                          attRoom,
                                          attResource };
enum class TKvEWSFreeBusyViewType : uint8_t {
  fbvtNone,
  fbvtMergedOnly,
  fbvtFreeBusy,
  fbvtFreeBusyMerged,
  fbvtDetailed,
  fbvtDetailedMerged
};
enum class TKvEWSMessageFlag : uint8_t { msgflgRead,
                                         msgflgUnmodified,
                                         msgflgUnsent,
                                         msgflgFromMe };
enum class TKvEWSFolderDeleteType : uint8_t { dtHardDelete,
                                              dtSoftDelete,
                                              dtMoveToDeletedItems };
enum class TSizeRequested : uint8_t {
  HR48x48,
  HR64x64,
  HR96X96,
  HR120X120,
  HR240X240,
  HR360X360,
  HR432X432,
  HR504X504,
  HR648X648
};
enum class TKvEWSAddressBookDialogButton : uint8_t { btnTo,
                                                     btnCC,
                                                     btnBCC };

using TKvEWSResponseActions = TSet<TKvEWSResponseAction>;
using TKvEWSItemResponseTypes = TSet<TKvEWSItemResponseType>;
using TKvEWSDayOfWeekTypes = TSet<TKvEWSDayOfWeekType>;
using TKvEWSMessageFlags = TSet<TKvEWSMessageFlag>;
using TKvEWSAddressBookDialogButtons = TSet<TKvEWSAddressBookDialogButton>;

// Their XML texts drop the prefix ("Message", "AcceptItem", "AlwaysOverwrite").
void KvDescribeType(TKvTypeTag<TItemType>, TRttiBuilder<TItemType>& B);
void KvDescribeType(TKvTypeTag<TKvEWSSaveOption>, TRttiBuilder<TKvEWSSaveOption>& B);
void KvDescribeType(TKvTypeTag<TKvEWSItemResponseType>, TRttiBuilder<TKvEWSItemResponseType>& B);
void KvDescribeType(TKvTypeTag<TKvEWSItemResponseTypes>, TRttiBuilder<TKvEWSItemResponseTypes>& B);
void KvDescribeType(TKvTypeTag<TKvEWSDayOfWeekType>, TRttiBuilder<TKvEWSDayOfWeekType>& B);
void KvDescribeType(TKvTypeTag<TKvEWSDayOfWeekTypes>, TRttiBuilder<TKvEWSDayOfWeekTypes>& B);
// The address book's published settings.
void KvDescribeType(TKvTypeTag<TSearchScope>, TRttiBuilder<TSearchScope>& B);
void KvDescribeType(TKvTypeTag<TKvEWSAddressBookDialogButton>, TRttiBuilder<TKvEWSAddressBookDialogButton>& B);
void KvDescribeType(TKvTypeTag<TKvEWSAddressBookDialogButtons>, TRttiBuilder<TKvEWSAddressBookDialogButtons>& B);

struct TServerVersionInfo {
  Integer MajorVersion = 0;
  Integer MinorVersion = 0;
  Integer MajorBuildNumber = 0;
  Integer MinorBuildNumber = 0;
  ShortString Version;
};
struct TKvEwsAlternateId {
  TIdFormat Format{};
  String Id;
  String Mailbox;
};
using TKvEwsAlternateIds = std::vector<TKvEwsAlternateId>;
struct TKvEwsTextBody {
  TBodyType BodyType{};
  String Value;
};
// Published by the item (its TextBody).
void KvDescribeType(TKvTypeTag<TKvEwsTextBody>, TRttiBuilder<TKvEwsTextBody>& B);
struct TKvEWSMailboxData {
  String Email;
  TKvEWSAttendeeType AttendeeType{};
  bool ExcludeConflicts = false;
  bool operator==(const TKvEWSMailboxData&) const = default;
};
// For the list of them the session's availability takes.
void KvDescribeType(TKvTypeTag<TKvEWSAttendeeType>, TRttiBuilder<TKvEWSAttendeeType>& B);
void KvDescribeType(TKvTypeTag<TKvEWSMailboxData>, TRttiBuilder<TKvEWSMailboxData>& B);
struct TKvEWSUserWorkingPeriod {
  TKvEWSDayOfWeekTypes DayOfWeek;
  Integer StartTimeInMinutes = 0;  // after midnight
  Integer EndTimeInMinutes = 0;
};

// Which folders a folder dialog shows; all False at first.
class TKvEWSFolderDialogDisplayTypes : public TPersistent {
 public:
  KV_DESCRIBED_CLASS_OUT_OF_LINE(TKvEWSFolderDialogDisplayTypes, TPersistent)
  bool ShowMessageFolders = false;
  bool ShowCalendarFolders = false;
  bool ShowContactFolders = false;
  bool ShowSearchFolders = false;
  bool ShowTaskFolders = false;
  bool ShowInbox = false;
  bool ShowOutbox = false;
  bool ShowDeletedItems = false;
  bool ShowSentItems = false;
  bool ShowJournal = false;
  bool ShowNotes = false;

 protected:
  void AssignTo(TPersistent* ADest) override;
};


// The subranges: their values keep the ordinals of the full enumerations.
enum class TKvEWSMeetingResponseAction : uint8_t { raAccept = 1,
                                                   raTentativelyAccept,
                                                   raDecline };
enum class TSendMeetingCancellations : uint8_t { smiocSendToNone,
                                                 smiocSendOnlyToAll,
                                                 smiocSendToAllAndSaveCopy };
// Their XML texts drop the prefix ("HardDelete", "SendToNone").
void KvDescribeType(TKvTypeTag<TKvEWSFolderDeleteType>, TRttiBuilder<TKvEWSFolderDeleteType>& B);
void KvDescribeType(TKvTypeTag<TSendMeetingCancellations>, TRttiBuilder<TSendMeetingCancellations>& B);

// The schema classes the interfaces hand out.
class TEwsAbchEmailAddressDictionary;
class TEwsAbchPersonItem;
class TEwsAlternateId;
class TEwsAlternatePublicFolderId;
class TEwsAlternatePublicFolderItemId;
class TEwsApprovalRequestData;
class TEwsArrayOfBinary;
class TEwsArrayOfInboxReminder;
class TEwsArrayOfRecipientSuggestions;
class TEwsArrayOfRecipients;
class TEwsArrayOfStrings;
class TEwsAttachmentId;
class TEwsBody;
class TEwsCalendarActivityData;
class TEwsCalendarItem;
class TEwsCompleteName;
class TEwsContactItem;
class TEwsContactUrlDictionary;
class TEwsEffectiveRights;
class TEwsEmailAddressDictionary;
class TEwsEmailAddressType;
class TEwsEnhancedLocation;
class TEwsEntityExtractionResult;
class TEwsExtendedProperty;
class TEwsFlag;
class TEwsFolderId;
class TEwsImAddressDictionary;
class TEwsItem;
class TEwsItemId;
class TEwsMeetingCancellationMessage;
class TEwsMeetingMessage;
class TEwsMeetingRequestMessage;
class TEwsMeetingResponseMessage;
class TEwsMessage;
class TEwsMessageType_MailboxGuids;
class TEwsMimeContent;
class TEwsNetworkItem;
class TEwsNonEmptyArrayOfAllItems;
class TEwsNonEmptyArrayOfAttendees;
class TEwsNonEmptyArrayOfDeletedOccurrences;
class TEwsNonEmptyArrayOfInternetHeaders;
class TEwsNonEmptyArrayOfOccurrenceInfo;
class TEwsNonEmptyArrayOfResponseObjects;
class TEwsOccurrenceInfo;
class TEwsOnlineMeetingSettings;
class TEwsOutOfOfficeMailTip;
class TEwsPhoneNumberDictionary;
class TEwsPhysicalAddressDictionary;
class TEwsPostItem;
class TEwsRecurrence;
class TEwsReminderMessageData;
class TEwsRetentionTag;
class TEwsRoleMemberItem;
class TEwsSingleRecipient;
class TEwsTask;
class TEwsTaskRecurrence;
class TEwsTimeZone;
class TEwsTimeZoneDefinition;
class TEwsVotingInformation;

// The value classes of the mailbox objects, declared with them.
class TKvEWSAttachments;
class TKvEWSCalendarEvent;
class TKvEWSCategory;
class TKvEWSMembersList;
class TKvEWSRecipient;
class TKvEWSRecipients;
class TKvEWSStrings;
class TKvEWSUserWorkingHours;

class IKvEWSRestriction;
class IKvEWSRestrictionAnd;
class IKvEWSRestrictionOr;
class IKvEWSRestrictionNot;
class IKvEWSRestrictionExists;
class IKvEWSRestrictionCompare;
class IKvEWSRestrictionCompareFields;
class IKvEWSRestrictionBitMask;
class IKvEWSRestrictionContent;
class IKvEWSTableBase;
class IKvEWSFolders;
class IKvEWSItems;
class IKvEWSAttachment;
class IKvEWSFileAttachment;
class IKvEWSItemAttachment;
class IKvEWSRecipient;
class IKvEWSRecipients;
class IKvRecurrencePattern;
class IKvEWSUserAvailability;
class IKvEWSCategories;
class IKvEWSOOF;
class IKvEWSMsgStore;
class IKvEWSImpersonatedMsgStore;
class IKvEWSResolution;
class IKvEWSResolutionSet;
class IKvEWSAddressBookDialog;
class IKvEWSFolderDialog;
class IKvEWSMailTips;
class IKvEwsNonEmptyArrayOfAlternateIds;
class IKvEWSPropObject;
class IKvEWSItem;
class IKvEWSItemEx;
class IKvEWSEMail;
class IKvEWSSmartResponse;
class IKvEWSContact;
class IKvEwsWellKnownResponse;
class IKvEwsMeetingResponse;
class IKvEWSCalendarItem;
class IKvEWSDistributionList;
class IKvEWSTask;
class IKvEWSPostItem;
class IKvEWSFolder;
class IKvEWSCalendarFolder;

using TKvEWSAddressBookDialogButtonNames = std::array<String, 3>;
using TKvEWSAddressBookDialogRecipients = std::array<TIntf<IKvEWSRecipients>, 3>;

// The public interfaces. The slot order of each is a binary contract between
// the libraries: append, never reorder. IKvEWSTableBase's end-of-table test
// is Eof (EOF is the C library's macro).
class IKvEWSRestriction : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6C167A79-8309-4A8E-9D6D-728FA8DDCDEE}");
  virtual TKvEWSRestrictionType GetRestrictionType() = 0;
  virtual void SaveToStream(TKvStringStream*) = 0;
};

class IKvEWSRestrictionAnd : public virtual IKvEWSRestriction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4B8CB2C3-17DC-429C-A2F7-2D07078DAE29}");
  virtual void AddRestriction(IKvEWSRestriction* ARestriction) = 0;
  virtual void RemoveRestriction(IKvEWSRestriction* ARestriction) = 0;
};

class IKvEWSRestrictionOr : public virtual IKvEWSRestriction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{AA82684A-7AF5-432E-9878-FB62B865276B}");
  virtual void AddRestriction(IKvEWSRestriction* ARestriction) = 0;
  virtual void RemoveRestriction(IKvEWSRestriction* ARestriction) = 0;
};

class IKvEWSRestrictionNot : public virtual IKvEWSRestriction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{593C29E1-E457-412C-8810-8CEC20741121}");
  virtual void SetRestriction(IKvEWSRestriction* ARestriction) = 0;
};

class IKvEWSRestrictionExists : public virtual IKvEWSRestriction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9FB7847E-0661-49C1-B628-03435878FCA2}");
  virtual TKvEWSFieldDef GetFieldDef() = 0;
  virtual void SetFieldDef(const TKvEWSFieldDef&) = 0;
};

class IKvEWSRestrictionCompare : public virtual IKvEWSRestriction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{39BA2879-A6F0-482F-BBA1-474E5A13CF73}");
  virtual TKvEWSRestrictionOperator GetOperator() = 0;
  virtual TKvEWSFieldDef GetFieldDef() = 0;
  virtual Variant GetValue() = 0;
  virtual void SetFieldDef(const TKvEWSFieldDef&) = 0;
  virtual void SetOperator(TKvEWSRestrictionOperator) = 0;
  virtual void SetValue(const Variant&) = 0;
};

class IKvEWSRestrictionCompareFields : public virtual IKvEWSRestriction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D9D31F30-582B-4E2E-BDC7-06AD2B5EB1DB}");
  virtual TKvEWSRestrictionOperator GetOperator() = 0;
  virtual TKvEWSFieldDef GetFieldDef1() = 0;
  virtual TKvEWSFieldDef GetFieldDef2() = 0;
  virtual void SetOperator(TKvEWSRestrictionOperator) = 0;
  virtual void SetFieldDef1(const TKvEWSFieldDef&) = 0;
  virtual void SetFieldDef2(const TKvEWSFieldDef&) = 0;
};

class IKvEWSRestrictionBitMask : public virtual IKvEWSRestriction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{063B4DC2-60BD-4387-96C9-26FEB9E7964C}");
  virtual TKvEWSFieldDef GetFieldDef() = 0;
  virtual UInt64 GetBitMask() = 0;
  virtual void SetFieldDef(const TKvEWSFieldDef&) = 0;
  virtual void SetBitMask(UInt64) = 0;
};

class IKvEWSRestrictionContent : public virtual IKvEWSRestriction {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F50D9CD1-AFF8-46ED-BAF0-2557AF453359}");
  virtual TKvEWSContainmentMode GetContainmentMode() = 0;
  virtual TKvEWSContainmentComparison GetContainmentComparison() = 0;
  virtual TKvEWSFieldDef GetFieldDef() = 0;
  virtual String GetValue() = 0;
  virtual void SetContainmentMode(TKvEWSContainmentMode) = 0;
  virtual void SetContainmentComparison(TKvEWSContainmentComparison) = 0;
  virtual void SetFieldDef(const TKvEWSFieldDef&) = 0;
  virtual void SetValue(const String&) = 0;
};

class IKvEWSTableBase : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D11FF8DC-E3FF-437E-A85C-774A15E4E3F9}");
  virtual bool GetActive() = 0;
  virtual TKvEWSFields* GetFields() = 0;
  virtual void SetActive(bool) = 0;
  virtual bool Eof() = 0;
  virtual Integer Count() = 0;
  virtual void Open() = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual TIntf<IKvEWSRestriction> CreateRestriction(TKvEWSRestrictionType ARestrictionType) = 0;
  virtual void Filter(IKvEWSRestriction* ARestriction) = 0;
  virtual bool HasField(const TKvEWSFieldDef& AFieldDef) = 0;
  virtual TKvEWSField* FindField(const TKvEWSFieldDef& AFieldDef) = 0;
  virtual TKvEWSField* FieldByName(const TKvEWSFieldDef& AFieldDef) = 0;
};

class IKvEWSFolders : public virtual IKvEWSTableBase {
 public:
  static constexpr TGUID IID = TGUID::Parse("{52504723-C824-4829-8C50-978591828A0E}");
  virtual TSetFolderFieldType FolderFieldType() = 0;
};

class IKvEWSItems : public virtual IKvEWSTableBase {
 public:
  static constexpr TGUID IID = TGUID::Parse("{46012BE4-437A-45DC-99FB-CF7C2CE20337}");
  virtual TItemId GetItemId() = 0;
};

class IKvEWSAttachment : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7792B159-DD13-46DC-9191-5DD00EF445C4}");
  virtual TKvEWSAttachmentType GetAttachmentType() = 0;
  virtual TEwsAttachmentId* GetAttachmentId() = 0;
  virtual String GetName() = 0;
  virtual String GetContentType() = 0;
  virtual String GetContentId() = 0;
  virtual String GetContentLocation() = 0;
  virtual Integer GetSize() = 0;
  virtual TDateTime GetLastModifiedTime() = 0;
  virtual bool GetIsInline() = 0;
  virtual bool GetModified() = 0;
  virtual void SetName(const String&) = 0;
  virtual void SetContentType(const String&) = 0;
  virtual void SetContentId(const String&) = 0;
  virtual void SetContentLocation(const String&) = 0;
  virtual void SetSize(Integer) = 0;
  virtual void SetLastModifiedTime(TDateTime) = 0;
  virtual void SetIsInline(bool) = 0;
  virtual TIntf<IKvDOMElement> AsElement() = 0;
};

class IKvEWSFileAttachment : public virtual IKvEWSAttachment {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9D8891D0-7401-49A1-A055-3F0E9161FB8A}");
  virtual bool GetIsContactPhoto() = 0;
  virtual void SetIsContactPhoto(bool) = 0;
  virtual void LoadFromStream(TStream* AStream) = 0;
  virtual void LoadFromFile(const String& AFileName) = 0;
  virtual void SaveToStream(TStream* AStream) = 0;
  virtual void SaveToFile(const String& AFileName) = 0;
};

class IKvEWSItemAttachment : public virtual IKvEWSAttachment {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F3BDB469-56F8-462A-8FF8-DFE5960E2490}");
  virtual TItemAttachmentType GetItemAttachmentType() = 0;
  virtual TEwsItem* GetItem() = 0;
  virtual TEwsMessage* GetMessage() = 0;
  virtual TEwsCalendarItem* GetCalendarItem() = 0;
  virtual TEwsContactItem* GetContact() = 0;
  virtual TEwsMeetingMessage* GetMeetingMessage() = 0;
  virtual TEwsMeetingRequestMessage* GetMeetingRequest() = 0;
  virtual TEwsMeetingResponseMessage* GetMeetingResponse() = 0;
  virtual TEwsMeetingCancellationMessage* GetMeetingCancellation() = 0;
  virtual TEwsTask* GetTask() = 0;
  virtual TEwsPostItem* GetPostItem() = 0;
  virtual TEwsRoleMemberItem* GetRoleMember() = 0;
  virtual TEwsNetworkItem* GetNetwork() = 0;
  virtual TEwsAbchPersonItem* GetPerson() = 0;
};

class IKvEWSRecipient : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{98EBF4BB-D888-4854-A1D6-92BAF0E0380B}");
  virtual String GetEmailAddress() = 0;
  virtual TItemId GetItemId() = 0;
  virtual TMailboxType GetMailboxType() = 0;
  virtual String GetName() = 0;
  virtual String GetOriginalDisplayName() = 0;
  virtual String GetRoutingType() = 0;
  virtual void SetEmailAddress(const String&) = 0;
  virtual void SetItemId(const TItemId&) = 0;
  virtual void SetMailboxType(TMailboxType) = 0;
  virtual void SetName(const String&) = 0;
  virtual void SetOriginalDisplayName(const String&) = 0;
  virtual void SetRoutingType(const String&) = 0;
};

class IKvEWSRecipients : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{A3F5A35E-E185-46C6-BDF7-5F6011F31962}");
  virtual TIntf<IKvEWSRecipient> GetRecipient(Integer) = 0;
  virtual String GetAsString() = 0;
  virtual void SetAsString(const String&) = 0;
  virtual Integer Count() = 0;
  virtual void _Add(const String&) = 0;
  virtual void Remove(const String& AEmailAddress) = 0;
  virtual void Delete(Integer idx) = 0;
  virtual void Clear() = 0;
};

class IKvRecurrencePattern : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{BFA2C792-1278-4302-B274-AB72B617B847}");
};

class IKvEWSUserAvailability : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{CA8301F8-2CA5-4BB7-A5A3-735A453CE840}");
  virtual String GetEMail() = 0;
  virtual String GetError() = 0;
  virtual TObjectList<TKvEWSCalendarEvent>* GetEvents() = 0;
  virtual bool GetHasError() = 0;
  virtual TKvEWSUserWorkingHours* GetWorkingHours() = 0;
};

class IKvEWSCategories : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7BE768D2-825B-4472-A9EC-5878919CAB0E}");
  virtual TKvEWSCategory* GetCategory(Integer idx) = 0;
  virtual String GetDefaultCategory() = 0;
  virtual Integer Count() = 0;
};

class IKvEWSOOF : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{665D4CE2-B366-4753-B6E7-716AAA06CFAD}");
  virtual TOofState GetState() = 0;
  virtual TExternalAudience GetExternalAudience() = 0;
  virtual TExternalAudience GetAllowExternalOof() = 0;
  virtual TDateTime GetEndTime() = 0;
  virtual String GetExternalReply() = 0;
  virtual String GetInternalReply() = 0;
  virtual TDateTime GetStartTime() = 0;
  virtual void SetState(TOofState) = 0;
  virtual void SetExternalAudience(TExternalAudience) = 0;
  virtual void SetEndTime(TDateTime) = 0;
  virtual void SetExternalReply(const String&) = 0;
  virtual void SetInternalReply(const String&) = 0;
  virtual void SetStartTime(TDateTime) = 0;
  virtual void Clear() = 0;
  virtual void Apply() = 0;
};

class IKvEWSMsgStore : public virtual IKvEWSObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{BC6777DE-CB35-41C3-90B3-C167DEEE4321}");
  virtual String GetDisplayName() = 0;
  virtual TIntf<IKvEWSRecipient> GetIdentity() = 0;
  virtual TItemId GetFolderId(TDistinguishedFolderIdName AFolderType) = 0;
  virtual bool FindFolderId(TDistinguishedFolderIdName AFolderType, TItemId& FolderId) = 0;
  virtual TIntf<IKvEWSFolder> GetFolder(const TItemId& AFolderId) = 0;
  virtual TIntf<IKvEWSFolder> GetFolder(TEwsFolderId* AFolderId) = 0;
  virtual TIntf<IKvEWSFolder> GetFolder(TDistinguishedFolderIdName AFolderType, const String& AMailbox) = 0;
  virtual TIntf<IKvEWSItem> GetItem(const TItemId& AItemId) = 0;
  virtual TIntf<IKvEWSCategories> GetCategories() = 0;
  virtual TIntf<IKvEWSRecipients> GetRoomLists() = 0;
  virtual TIntf<IKvEWSRecipients> GetRooms(const String& ARoomListEMailAddress) = 0;
  virtual void GetUserPhoto(TStream* APhoto, TSizeRequested ASize) = 0;
  virtual TIntf<IKvEWSOOF> GetOOF() = 0;
};

class IKvEWSImpersonatedMsgStore : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{13E7D5FA-1BEC-4F2E-ACF2-5D723E1101C7}");
  // The request of the store, as IKvEWSSession's CreateRequest gives it.
  virtual TIntf<IKvSOAPRequest> CreateRequest(TKvSOAPClient* ASOAPClient, const String& AQualifiedRequestName,
                                              const String& AQualifiedResponseName) = 0;
};

class IKvEWSResolution : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E858F7C6-F236-4B75-8F60-EBDC6F3A47F8}");
  virtual TEwsEmailAddressType* Recipient() = 0;
  virtual TEwsContactItem* Contact() = 0;
};

class IKvEWSResolutionSet : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{529DE734-2948-4C3D-819B-1F8A692197E3}");
  virtual TIntf<IKvEWSResolution> GetItem(Integer idx) = 0;
  virtual Integer Count() = 0;
  virtual bool IncludesLastItemInRange() = 0;
};

class IKvEWSAddressBookDialog : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{83113639-BB79-4F98-9EBB-5FFC94F819A2}");
  virtual String GetTitle() = 0;
  virtual TSearchScope GetSearchScope() = 0;
  virtual TKvEWSAddressBookDialogButtons GetButtons() = 0;
  virtual String GetButtonName(TKvEWSAddressBookDialogButton) = 0;
  virtual TKvEWSAddressBookDialogButton GetDefaultButton() = 0;
  virtual TIntf<IKvEWSRecipients> GetRecipients(TKvEWSAddressBookDialogButton) = 0;
  virtual void SetTitle(const String&) = 0;
  virtual void SetSearchScope(TSearchScope) = 0;
  virtual void SetButtons(TKvEWSAddressBookDialogButtons) = 0;
  virtual void SetButtonName(TKvEWSAddressBookDialogButton, const String&) = 0;
  virtual void SetDefaultButton(TKvEWSAddressBookDialogButton) = 0;
  virtual void SetRecipients(TKvEWSAddressBookDialogButton, IKvEWSRecipients*) = 0;
  // The modal result of the dialog form.
  virtual Integer ShowModal() = 0;
};

class IKvEWSFolderDialog : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{CDCA2EA2-BB56-46A0-8008-9EE86973B0B6}");
  virtual TItemId GetFolderId() = 0;
  virtual String GetFolderName() = 0;
  virtual String GetMsgStore() = 0;
  virtual String GetTitle() = 0;
  virtual TKvEWSFolderDialogDisplayTypes* GetFolderTypes() = 0;
  virtual bool GetAllowSelectMsgStore() = 0;
  virtual void SetMsgStore(const String&) = 0;
  virtual void SetTitle(const String&) = 0;
  virtual void SetFolderTypes(TKvEWSFolderDialogDisplayTypes*) = 0;
  virtual void SetAllowSelectMsgStore(bool) = 0;
  // The modal result of the dialog form.
  virtual Integer ShowModal() = 0;
};

class IKvEWSMailTips : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9ACFC0C6-C30A-4D54-9F90-DFE25612E342}");
  virtual TEwsEmailAddressType* GetRecipientAddress() = 0;
  virtual TMailTipSet GetPendingMailTips() = 0;
  virtual TEwsOutOfOfficeMailTip* GetOutOfOffice() = 0;
  virtual TEwsArrayOfRecipientSuggestions* GetRecipientSuggestions() = 0;
  virtual String GetCustomMailTip() = 0;
  virtual bool GetDeliveryRestricted() = 0;
  virtual Integer GetExternalMemberCount() = 0;
  virtual bool GetInvalidRecipient() = 0;
  virtual bool GetIsModerated() = 0;
  virtual bool GetMailboxFull() = 0;
  virtual Integer GetMaxMessageSize() = 0;
  virtual bool GetPreferAccessibleContent() = 0;
  virtual Integer GetScope() = 0;
  virtual Integer GetTotalMemberCount() = 0;
};

class IKvEwsNonEmptyArrayOfAlternateIds : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E0A6BB47-B5DD-4811-A1D6-5CBC86717FE5}");
  virtual TKvXMLSchemaElementArray<TEwsAlternateId*>* GetAlternateId() = 0;
  virtual TKvXMLSchemaElementArray<TEwsAlternatePublicFolderId*>* GetAlternatePublicFolderId() = 0;
  virtual TKvXMLSchemaElementArray<TEwsAlternatePublicFolderItemId*>* GetAlternatePublicFolderItemId() = 0;
};

class IKvEWSPropObject : public virtual IKvEWSObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4E285F8E-C110-4B91-8799-91FE7E5BCE7D}");
  virtual TKvEWSProperties* GetProperties() = 0;
  virtual void DisplayProperties() = 0;
  virtual TKvEWSProperty* PropertyByName(const TKvEWSPropDef& APropDef) = 0;
  virtual bool HasProperty(const TKvEWSPropDef& APropDef) = 0;
};

class IKvEWSItem : public virtual IKvEWSPropObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{EA122AAD-C402-423E-B5B6-D852AF817AEB}");
  virtual TEwsRetentionTag* GetArchiveTag() = 0;
  virtual TKvEWSAttachments* GetAttachments() = 0;
  virtual TEwsBody* GetBody() = 0;
  virtual String GetBodyText() = 0;
  virtual TKvEWSStrings* GetCategories() = 0;
  virtual TEwsItemId* GetConversationId() = 0;
  virtual String GetCulture() = 0;
  virtual TDateTime GetDateTimeCreated() = 0;
  virtual TDateTime GetDateTimeReceived() = 0;
  virtual TDateTime GetDateTimeSent() = 0;
  virtual String GetDisplayCc() = 0;
  virtual String GetDisplayTo() = 0;
  virtual TEwsEffectiveRights* GetEffectiveRights() = 0;
  virtual TEwsEntityExtractionResult* GetEntityExtractionResult() = 0;
  virtual TKvXMLSchemaElementArray<TEwsExtendedProperty*>* GetExtendedProperty() = 0;
  virtual TEwsFlag* GetFlag() = 0;
  virtual bool GetHasAttachments() = 0;
  virtual TIconIndex GetIconIndex() = 0;
  virtual TImportanceChoices GetImportance() = 0;
  virtual String GetInReplyTo() = 0;
  virtual AnsiString GetInstanceKey() = 0;
  virtual TEwsNonEmptyArrayOfInternetHeaders* GetInternetMessageHeaders() = 0;
  virtual bool GetIsAssociated() = 0;
  virtual bool GetIsDraft() = 0;
  virtual bool GetIsFromMe() = 0;
  virtual bool GetIsResend() = 0;
  virtual bool GetIsSubmitted() = 0;
  virtual bool GetIsUnmodified() = 0;
  virtual String GetItemClass() = 0;
  virtual String GetLastModifiedName() = 0;
  virtual TDateTime GetLastModifiedTime() = 0;
  virtual TEwsMimeContent* GetMimeContent() = 0;
  virtual TEwsBody* GetNormalizedBody() = 0;
  virtual TEwsFolderId* GetParentFolderId() = 0;
  virtual TEwsRetentionTag* GetPolicyTag() = 0;
  virtual String GetPreview() = 0;
  virtual TDateTime GetReminderDueBy() = 0;
  virtual bool GetReminderIsSet() = 0;
  virtual TDateTime GetReminderNextTime() = 0;
  virtual Integer GetReminderMinutesBeforeStart() = 0;
  virtual TEwsNonEmptyArrayOfResponseObjects* GetResponseObjects() = 0;
  virtual TKvEWSItemResponseTypes GetAllowedResponseTypes() = 0;
  virtual TDateTime GetRetentionDate() = 0;
  virtual TSensitivityChoices GetSensitivity() = 0;
  virtual Integer GetSize() = 0;
  virtual AnsiString GetStoreEntryId() = 0;
  virtual String GetSubject() = 0;
  virtual TKvEwsTextBody GetTextBody() = 0;
  virtual TEwsBody* GetUniqueBody() = 0;
  virtual String GetWebClientEditFormQueryString() = 0;
  virtual String GetWebClientReadFormQueryString() = 0;
  virtual bool GetIsPrivate() = 0;
  virtual void SetBodyText(const String&) = 0;
  virtual void SetCulture(const String&) = 0;
  virtual void SetImportance(TImportanceChoices) = 0;
  virtual void SetInReplyTo(const String&) = 0;
  virtual void SetIsAssociated(bool) = 0;
  virtual void SetItemClass(const String&) = 0;
  virtual void SetPreview(const String&) = 0;
  virtual void SetSensitivity(TSensitivityChoices) = 0;
  virtual void SetReminderDueBy(TDateTime) = 0;
  virtual void SetReminderIsSet(bool) = 0;
  virtual void SetReminderNextTime(TDateTime) = 0;
  virtual void SetReminderMinutesBeforeStart(Integer) = 0;
  virtual void SetSubject(const String&) = 0;
  virtual void SetIsPrivate(bool) = 0;
  virtual TItemType GetItemType() = 0;
  virtual bool GetIsNewItem() = 0;
  virtual bool GetIsSaved() = 0;
  virtual TIntf<IKvEWSMsgStore> GetMsgStore() = 0;
  virtual TIntf<IKvEWSFolder> GetParentFolder() = 0;
  virtual void SaveChanges(TKvEWSSaveOption ASaveOption) = 0;
  virtual void SaveToFile(const String& AFileName) = 0;
};

class IKvEWSItemEx : public virtual IKvEWSItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{440677B7-A5C7-4BF4-99F2-A455E97C6A1B}");
  virtual TIntf<IKvDOMElement> AsElement() = 0;
};

class IKvEWSEMail : public virtual IKvEWSItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{BBC726DF-4A60-47A9-A2B4-DE57FF716D0E}");
  virtual TKvEWSRecipient* GetSender() = 0;
  virtual TKvEWSRecipients* GetToRecipients() = 0;
  virtual TKvEWSRecipients* GetCcRecipients() = 0;
  virtual TKvEWSRecipients* GetBccRecipients() = 0;
  virtual bool GetIsDeliveryReceiptRequested() = 0;
  virtual bool GetIsReadReceiptRequested() = 0;
  virtual AnsiString GetConversationIndex() = 0;
  virtual String GetConversationTopic() = 0;
  virtual TKvEWSRecipient* GetFrom() = 0;
  virtual String GetInternetMessageId() = 0;
  virtual bool GetIsRead() = 0;
  virtual bool GetIsResponseRequested() = 0;
  virtual String GetReferences() = 0;
  virtual TKvEWSRecipients* GetReplyTo() = 0;
  virtual TKvEWSRecipient* GetReceivedBy() = 0;
  virtual TKvEWSRecipient* GetReceivedRepresenting() = 0;
  virtual TEwsApprovalRequestData* GetApprovalRequestData() = 0;
  virtual TEwsVotingInformation* GetVotingInformation() = 0;
  virtual TEwsReminderMessageData* GetReminderMessageData() = 0;
  virtual String GetSenderSMTPAddress() = 0;
  virtual TEwsMessageType_MailboxGuids* GetMailboxGuids() = 0;
  virtual void SetIsDeliveryReceiptRequested(bool) = 0;
  virtual void SetIsReadReceiptRequested(bool) = 0;
  virtual void SetIsRead(bool) = 0;
  virtual void SubmitMessage(bool AMoveToSentItems) = 0;
  virtual TIntf<IKvEWSSmartResponse> CreateReply(bool AReplyAll) = 0;
  virtual TIntf<IKvEWSSmartResponse> CreateForward() = 0;
};

class IKvEWSSmartResponse : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{60920A92-4F21-4F72-B136-E2D34ABD2778}");
  virtual String GetSubject() = 0;
  virtual TEwsBody* GetBody() = 0;
  virtual TKvEWSRecipients* GetToRecipients() = 0;
  virtual TKvEWSRecipients* GetCcRecipients() = 0;
  virtual TKvEWSRecipients* GetBccRecipients() = 0;
  virtual bool GetIsReadReceiptRequested() = 0;
  virtual bool GetIsDeliveryReceiptRequested() = 0;
  virtual TKvEWSRecipient* GetFrom() = 0;
  virtual TEwsItemId* GetReferenceItemId() = 0;
  virtual TEwsBody* GetNewBodyContent() = 0;
  virtual TKvEWSRecipient* GetReceivedBy() = 0;
  virtual TKvEWSRecipient* GetReceivedRepresenting() = 0;
  virtual void SetSubject(const String&) = 0;
  virtual void SetIsReadReceiptRequested(bool) = 0;
  virtual void SetIsDeliveryReceiptRequested(bool) = 0;
  virtual TIntf<IKvEWSEMail> SaveChanges(TKvEWSSaveOption ASaveOption) = 0;
  virtual void SubmitMessage(bool AMoveToSentItems) = 0;
};

class IKvEWSContact : public virtual IKvEWSItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{80AD616B-81DB-4CF0-9033-8CF740745688}");
  virtual TEwsAbchEmailAddressDictionary* GetAbchEmailAddresses() = 0;
  virtual String GetAccountName() = 0;
  virtual String GetAlias() = 0;
  virtual String GetAssistantName() = 0;
  virtual TDateTime GetBirthday() = 0;
  virtual String GetBusinessHomePage() = 0;
  virtual TEwsArrayOfStrings* GetChildren_() = 0;
  virtual Int64 GetCid() = 0;
  virtual String GetComment() = 0;
  virtual TEwsArrayOfStrings* GetCompanies() = 0;
  virtual String GetCompanyName() = 0;
  virtual TEwsCompleteName* GetCompleteName() = 0;
  virtual TContactSource GetContactSource() = 0;
  virtual String GetContactType() = 0;
  virtual String GetDepartment() = 0;
  virtual String GetDirectoryId() = 0;
  virtual TEwsArrayOfRecipients* GetDirectReports() = 0;
  virtual String GetDisplayName() = 0;
  virtual TEwsEmailAddressDictionary* GetEmailAddresses() = 0;
  virtual String GetFileAs() = 0;
  virtual TFileAsMapping GetFileAsMapping() = 0;
  virtual String GetGender() = 0;
  virtual String GetGeneration() = 0;
  virtual String GetGivenName() = 0;
  virtual bool GetHasPicture() = 0;
  virtual TEwsImAddressDictionary* GetImAddresses() = 0;
  virtual String GetInitials() = 0;
  virtual bool GetIsAutoUpdateDisabled() = 0;
  virtual String GetJobTitle() = 0;
  virtual String GetManager() = 0;
  virtual TEwsSingleRecipient* GetManagerMailbox() = 0;
  virtual String GetMiddleName() = 0;
  virtual String GetMileage() = 0;
  virtual TEwsArrayOfBinary* GetMSExchangeCertificate() = 0;
  virtual String GetNickname() = 0;
  virtual String GetNotes() = 0;
  virtual String GetObjectId() = 0;
  virtual String GetOfficeLocation() = 0;
  virtual TEwsPhoneNumberDictionary* GetPhoneNumbers() = 0;
  virtual String GetPhoneticFirstName() = 0;
  virtual String GetPhoneticFullName() = 0;
  virtual String GetPhoneticLastName() = 0;
  virtual AnsiString GetPhoto() = 0;
  virtual TEwsPhysicalAddressDictionary* GetPhysicalAddresses() = 0;
  virtual TPhysicalAddressIndex GetPostalAddressIndex() = 0;
  virtual String GetProfession() = 0;
  virtual String GetSkypeAuthCertificate() = 0;
  virtual String GetSkypeId() = 0;
  virtual String GetSourceId() = 0;
  virtual String GetSpouseName() = 0;
  virtual String GetSurname() = 0;
  virtual TEwsContactUrlDictionary* GetUrls() = 0;
  virtual TEwsArrayOfBinary* GetUserSMIMECertificate() = 0;
  virtual TDateTime GetWeddingAnniversary() = 0;
  virtual String GetYomiNickname() = 0;
  virtual void SetAccountName(const String&) = 0;
  virtual void SetAlias(const String&) = 0;
  virtual void SetAssistantName(const String&) = 0;
  virtual void SetBirthday(TDateTime) = 0;
  virtual void SetBusinessHomePage(const String&) = 0;
  virtual void SetCid(Int64) = 0;
  virtual void SetComment(const String&) = 0;
  virtual void SetCompanyName(const String&) = 0;
  virtual void SetContactSource(TContactSource) = 0;
  virtual void SetContactType(const String&) = 0;
  virtual void SetDepartment(const String&) = 0;
  virtual void SetDirectoryId(const String&) = 0;
  virtual void SetDisplayName(const String&) = 0;
  virtual void SetFileAs(const String&) = 0;
  virtual void SetGender(const String&) = 0;
  virtual void SetGeneration(const String&) = 0;
  virtual void SetGivenName(const String&) = 0;
  virtual void SetHasPicture(bool) = 0;
  virtual void SetInitials(const String&) = 0;
  virtual void SetIsAutoUpdateDisabled(bool) = 0;
  virtual void SetJobTitle(const String&) = 0;
  virtual void SetManager(const String&) = 0;
  virtual void SetMiddleName(const String&) = 0;
  virtual void SetMileage(const String&) = 0;
  virtual void SetNickname(const String&) = 0;
  virtual void SetNotes(const String&) = 0;
  virtual void SetObjectId(const String&) = 0;
  virtual void SetOfficeLocation(const String&) = 0;
  virtual void SetPhoneticFirstName(const String&) = 0;
  virtual void SetPhoneticFullName(const String&) = 0;
  virtual void SetPhoneticLastName(const String&) = 0;
  virtual void SetPhoto(const RawByteString&) = 0;
  virtual void SetPostalAddressIndex(TPhysicalAddressIndex) = 0;
  virtual void SetProfession(const String&) = 0;
  virtual void SetSkypeAuthCertificate(const String&) = 0;
  virtual void SetSkypeId(const String&) = 0;
  virtual void SetSourceId(const String&) = 0;
  virtual void SetSpouseName(const String&) = 0;
  virtual void SetSurname(const String&) = 0;
  virtual void SetWeddingAnniversary(TDateTime) = 0;
  virtual void SetYomiNickname(const String&) = 0;
  virtual void GetUserPhoto(TStream* APhoto) = 0;
  virtual void SetUserPhoto(TStream* APhoto) = 0;
};

class IKvEwsWellKnownResponse : public virtual IKvEWSPropObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{69A6EA5B-270C-48C2-BDBC-8764D42F5924}");
  virtual TKvEWSAttachments* GetAttachments() = 0;
  virtual TKvEWSRecipients* GetBccRecipients() = 0;
  virtual TEwsBody* GetBody() = 0;
  virtual TKvEWSRecipients* GetCcRecipients() = 0;
  virtual TKvEWSRecipient* GetFrom() = 0;
  virtual TEwsNonEmptyArrayOfInternetHeaders* GetInternetMessageHeaders() = 0;
  virtual bool GetIsDeliveryReceiptRequested() = 0;
  virtual bool GetIsReadReceiptRequested() = 0;
  virtual String GetItemClass() = 0;
  virtual String GetObjectName() = 0;
  virtual TEwsItemId* GetReferenceItemId() = 0;
  virtual TKvEWSRecipient* GetSender() = 0;
  virtual TSensitivityChoices GetSensitivity() = 0;
  virtual TKvEWSRecipients* GetToRecipients() = 0;
  virtual void SetIsDeliveryReceiptRequested(bool) = 0;
  virtual void SetIsReadReceiptRequested(bool) = 0;
  virtual void SetItemClass(const String&) = 0;
  virtual void SetObjectName(const String&) = 0;
  virtual void SetSensitivity(TSensitivityChoices) = 0;
  virtual void Submit(TMessageDispositionType AMessageDisposition) = 0;
};

class IKvEwsMeetingResponse : public virtual IKvEwsWellKnownResponse {
 public:
  static constexpr TGUID IID = TGUID::Parse("{540ADB15-8D0D-415D-9B58-E560591FAF51}");
  virtual TDateTime GetProposedEnd() = 0;
  virtual TDateTime GetProposedStart() = 0;
  virtual void SetProposedEnd(TDateTime) = 0;
  virtual void SetProposedStart(TDateTime) = 0;
};

class IKvEWSCalendarItem : public virtual IKvEWSItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8DA4DA2B-D502-4DD9-B1DD-CC3B40A9CAFA}");
  virtual Integer GetAdjacentMeetingCount() = 0;
  virtual TEwsNonEmptyArrayOfAllItems* GetAdjacentMeetings() = 0;
  virtual bool GetAllowNewTimeProposal() = 0;
  virtual TDateTime GetAppointmentReplyTime() = 0;
  virtual Integer GetAppointmentSequenceNumber() = 0;
  virtual Integer GetAppointmentState() = 0;
  virtual TCalendarItemType GetCalendarItemType() = 0;
  virtual Integer GetConferenceType() = 0;
  virtual Integer GetConflictingMeetingCount() = 0;
  virtual TEwsNonEmptyArrayOfAllItems* GetConflictingMeetings() = 0;
  virtual TDateTime GetDateTimeStamp() = 0;
  virtual TEwsNonEmptyArrayOfDeletedOccurrences* GetDeletedOccurrences() = 0;
  virtual String GetDuration() = 0;
  virtual TDateTime GetEndDateTime() = 0;
  virtual TEwsOccurrenceInfo* GetFirstOccurrence() = 0;
  virtual TEwsArrayOfInboxReminder* GetInboxReminders() = 0;
  virtual TLegacyFreeBusy GetIntendedFreeBusyStatus() = 0;
  virtual bool GetIsAllDayEvent() = 0;
  virtual bool GetIsCancelled() = 0;
  virtual bool GetIsMeeting() = 0;
  virtual bool GetIsOnlineMeeting() = 0;
  virtual bool GetIsRecurring() = 0;
  virtual bool GetIsResponseRequested() = 0;
  virtual TEwsOccurrenceInfo* GetLastOccurrence() = 0;
  virtual TLegacyFreeBusy GetLegacyFreeBusyStatus() = 0;
  virtual String GetLocation() = 0;
  virtual bool GetMeetingRequestWasSent() = 0;
  virtual TEwsTimeZone* GetMeetingTimeZone() = 0;
  virtual String GetMeetingWorkspaceUrl() = 0;
  virtual TEwsNonEmptyArrayOfOccurrenceInfo* GetModifiedOccurrences() = 0;
  virtual TResponseType GetMyResponseType() = 0;
  virtual String GetNetShowUrl() = 0;
  virtual TEwsNonEmptyArrayOfAttendees* GetOptionalAttendees() = 0;
  virtual TEwsSingleRecipient* GetOrganizer() = 0;
  virtual TDateTime GetOriginalStart() = 0;
  virtual TEwsRecurrence* GetRecurrence() = 0;
  virtual TDateTime GetRecurrenceId() = 0;
  virtual TEwsNonEmptyArrayOfAttendees* GetRequiredAttendees() = 0;
  virtual TEwsNonEmptyArrayOfAttendees* GetResources() = 0;
  virtual TDateTime GetStartDateTime() = 0;
  virtual String GetTimeZone() = 0;
  virtual String GetUID() = 0;
  virtual String GetWhen() = 0;
  virtual TEwsCalendarActivityData* GetCalendarActivityData() = 0;
  virtual TEwsTimeZoneDefinition* GetEndTimeZone() = 0;
  virtual String GetEndTimeZoneId() = 0;
  virtual TDateTime GetEndWallClock() = 0;
  virtual TEwsEnhancedLocation* GetEnhancedLocation() = 0;
  virtual bool GetIsOrganizer() = 0;
  virtual String GetJoinOnlineMeetingUrl() = 0;
  virtual TEwsOnlineMeetingSettings* GetOnlineMeetingSettings() = 0;
  virtual TEwsTimeZoneDefinition* GetStartTimeZone() = 0;
  virtual String GetStartTimeZoneId() = 0;
  virtual TDateTime GetStartWallClock() = 0;
  virtual void SetAppointmentReplyTime(TDateTime) = 0;
  virtual void SetAppointmentState(Integer) = 0;
  virtual void SetDuration(const String&) = 0;
  virtual void SetEndDateTime(TDateTime) = 0;
  virtual void SetIsAllDayEvent(bool) = 0;
  virtual void SetLegacyFreeBusyStatus(TLegacyFreeBusy) = 0;
  virtual void SetLocation(const String&) = 0;
  virtual void SetOriginalStart(TDateTime) = 0;
  virtual void SetStartDateTime(TDateTime) = 0;
  virtual void SetWhen(const String&) = 0;
  virtual TIntf<IKvEWSCalendarItem> GetOccurrence(Integer idx) = 0;
  virtual TIntf<IKvEWSCalendarItem> GetRecurringMaster() = 0;
  virtual void ModifyRequiredAttendees(IKvEWSRecipients* ARecipients) = 0;
  virtual void ModifyOptionalAttendees(IKvEWSRecipients* ARecipients) = 0;
  virtual void SaveMeeting(TKvEWSSaveOption ASaveOption, TSendMeetingInvitationsOrCancellations ASendMeetingInvitationsOrCancellations) = 0;
  virtual TIntf<IKvEwsMeetingResponse> CreateMeetingResponse(TKvEWSMeetingResponseAction AResponseType) = 0;
  virtual void SetTimezoneStartDateTime(TDateTime AValue, const String& ATimezoneId) = 0;
  virtual void SetTimezoneEndDateTime(TDateTime AValue, const String& ATimezoneId) = 0;
};

class IKvEWSDistributionList : public virtual IKvEWSItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{876FFEE1-6450-4C57-B711-2BD867B470BB}");
  virtual String GetDisplayName() = 0;
  virtual String GetFileAs() = 0;
  virtual TContactSource GetContactSource() = 0;
  virtual TKvEWSMembersList* GetMembers() = 0;
  virtual void SetDisplayName(const String&) = 0;
  virtual void SetFileAs(const String&) = 0;
  virtual void SetContactSource(TContactSource) = 0;
};

class IKvEWSTask : public virtual IKvEWSItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{C2A58C1B-2D87-4988-9D76-3FD165A0D96E}");
  virtual Integer GetActualWork() = 0;
  virtual TDateTime GetAssignedTime() = 0;
  virtual String GetBillingInformation() = 0;
  virtual Integer GetChangeCount() = 0;
  virtual TEwsArrayOfStrings* GetCompanies() = 0;
  virtual TDateTime GetCompleteDate() = 0;
  virtual TEwsArrayOfStrings* GetContacts() = 0;
  virtual TTaskDelegateState GetDelegationState() = 0;
  virtual String GetDelegator() = 0;
  virtual TDateTime GetDueDate() = 0;
  virtual Integer GetIsAssignmentEditable() = 0;
  virtual bool GetIsComplete() = 0;
  virtual bool GetIsRecurring() = 0;
  virtual bool GetIsTeamTask() = 0;
  virtual String GetMileage() = 0;
  virtual String GetTaskOwner() = 0;
  virtual Extended GetPercentComplete() = 0;
  virtual TEwsTaskRecurrence* GetRecurrence() = 0;
  virtual TDateTime GetStartDate() = 0;
  virtual TTaskStatus GetStatus() = 0;
  virtual String GetStatusDescription() = 0;
  virtual Integer GetTotalWork() = 0;
  virtual void SetActualWork(Integer) = 0;
  virtual void SetAssignedTime(TDateTime) = 0;
  virtual void SetBillingInformation(const String&) = 0;
  virtual void SetCompleteDate(TDateTime) = 0;
  virtual void SetDelegationState(TTaskDelegateState) = 0;
  virtual void SetDelegator(const String&) = 0;
  virtual void SetDueDate(TDateTime) = 0;
  virtual void SetIsAssignmentEditable(Integer) = 0;
  virtual void SetIsComplete(bool) = 0;
  virtual void SetIsTeamTask(bool) = 0;
  virtual void SetMileage(const String&) = 0;
  virtual void SetPercentComplete(Extended) = 0;
  virtual void SetStartDate(TDateTime) = 0;
  virtual void SetStatus(TTaskStatus) = 0;
  virtual void SetStatusDescription(const String&) = 0;
  virtual void SetTotalWork(Integer) = 0;
};

class IKvEWSPostItem : public virtual IKvEWSItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{28618587-2460-440B-8E40-B75F3700F277}");
};

class IKvEWSFolder : public virtual IKvEWSPropObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{B6B564DA-E330-4235-AF8D-1DAE7F55C2D2}");
  virtual TIntf<IKvEWSObject> GetMsgStore() = 0;
  virtual TItemId GetParentFolderId() = 0;
  virtual TSetFolderFieldType GetFolderFieldType() = 0;
  virtual Integer GetChildFolderCount() = 0;
  virtual String GetDisplayName() = 0;
  virtual TEwsEffectiveRights* GetEffectiveRights() = 0;
  virtual Integer GetTotalCount() = 0;
  virtual Integer GetUnreadCount() = 0;
  virtual void SetDisplayName(const String&) = 0;
  virtual TIntf<IKvEWSFolders> GetSubFolders() = 0;
  virtual TItemId CreateFolder(TSetFolderFieldType AFolderType, const String& ADisplayName) = 0;
  virtual void EmptyFolder(TKvEWSFolderDeleteType ADeleteType, bool ADeleteSubFolders) = 0;
  virtual void DeleteFolder(const TItemId& AFolderId, TKvEWSFolderDeleteType ADeleteType) = 0;
  virtual void SaveChanges() = 0;
  virtual TIntf<IKvEWSItems> GetItems() = 0;
  virtual TIntf<IKvEWSItem> GetItem(const TItemId& AItemId) = 0;
  virtual TIntf<IKvEWSItem> CreateItem(TItemType AItemType) = 0;
  virtual TItemId CopyItem(TEwsItemId* AItemId, TEwsFolderId* AFolderId) = 0;
  virtual TItemId CopyItem(const TItemId& AItemId, const TItemId& AFolderId) = 0;
  virtual TItemId MoveItem(TEwsItemId* AItemId, TEwsFolderId* AFolderId) = 0;
  virtual TItemId MoveItem(const TItemId& AItemId, const TItemId& AFolderId) = 0;
  virtual void DeleteItem(TEwsItemId* AItemId, TKvEWSFolderDeleteType ADeleteType) = 0;
  virtual void DeleteItem(const TItemId& AItemId, TKvEWSFolderDeleteType ADeleteType) = 0;
  virtual TItemId ImportItem(const String& AFileName, Word ASharingMode, TKvEWSMessageFlags AFlags) = 0;
  virtual TItemId ImportItem(TStream* AStream, TKvEWSMessageFlags AFlags) = 0;
};

class IKvEWSCalendarFolder : public virtual IKvEWSFolder {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6833674D-ACEE-4885-AD0D-53F16B436B99}");
  virtual TIntf<IKvEWSItems> GetCalendarView(TDateTime AStart, TDateTime AEnd, Integer AMaxEntriesReturned) = 0;
  virtual void DeleteMeeting(TEwsItemId* AItemId, TKvEWSFolderDeleteType ADeleteType, TSendMeetingCancellations ASendMeetingCancellations) = 0;
  virtual void DeleteMeeting(const TItemId& AItemId, TKvEWSFolderDeleteType ADeleteType, TSendMeetingCancellations ASendMeetingCancellations) = 0;
};

}  // namespace Korvane
