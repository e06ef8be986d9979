// The EWS client's own exception, the version guard, the item id record and
// the two interfaces through which every EWS object reaches the server.
#pragma once

#include <type_traits>

#include "uKvEWSEnums.h"
#include "uKvEWSProps.h"
#include "uKvHTTPBase.h"
#include "uKvHTTPClient.h"
#include "uKvSOAPClient.h"
#include "uKvXMLDOMIntf.h"
#include "uKvXMLSchema.h"

namespace Korvane {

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
  KV_EXCEPTION_MEMBERS(EEWSException, Exception, u"uKvEWSInterfaces")

  const String& EWSErrorCode() const { return FEWSErrorCode; }
  Cardinal HTTPErrorCode() const { return FHTTPErrorCode; }

 private:
  struct TComposed {};
  EEWSException(TComposed, const String& AMsg, const String& AEWSErrorCode, Cardinal AHTTPErrorCode);
  String FEWSErrorCode;
  Cardinal FHTTPErrorCode = 0;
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

enum class TKvEWSGetDataElmSource : uint8_t { desOriginal, desCurrent };
enum class TKvEWSDataUpdateStatus : uint8_t { dusUnmodified, dusModified, dusInserted, dusDeleted };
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
  KV_CLASS(KvEWSField, TCustomAttribute, u"uKvEWSInterfaces")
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
  KV_CLASS(TKvEWSData, TObject, u"uKvEWSInterfaces")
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

 protected:
  // Whether a missing schema value asks the owner to load it first.
  virtual bool AsksOwner() const { return true; }

 private:
  void Bind(PKvEWSPropDef ADef);
  void BindPropDef(PKvEWSPropDef ADef);
  void BindFieldDef(const TKvEWSFieldDef& AFieldDef);
  TKvXMLSchemaElement* Current(bool ACreate) const;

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
};

// A field of a result table's row: never asks the owner to load it.
class TKvEWSField : public TKvEWSData {
 public:
  KV_CLASS(TKvEWSField, TKvEWSData, u"uKvEWSInterfaces")
  using TKvEWSData::TKvEWSData;

 protected:
  bool AsksOwner() const override { return false; }
};

// A property of an item or folder; a state set explicitly wins over the
// computed one.
class TKvEWSProperty : public TKvEWSData {
 public:
  KV_CLASS(TKvEWSProperty, TKvEWSData, u"uKvEWSInterfaces")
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
  KV_CLASS(TKvEWSBaseDataList, TObject, u"uKvEWSInterfaces")
  TKvEWSBaseDataList(TObject* ACreator, TKvEWSGetDataElm AData) : FCreator(ACreator), FData(std::move(AData)) {}
  TObject* Creator() const { return FCreator; }
  const TKvEWSGetDataElm& Data() const { return FData; }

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
  KV_CLASS(TKvEWSFields, TKvEWSDataList<TKvEWSField>, u"uKvEWSInterfaces")
  using TKvEWSDataList<TKvEWSField>::TKvEWSDataList;
  TKvEWSField* Add(const TKvEWSFieldDef& AFieldDef) { return AddItem(AFieldDef); }
  TKvEWSField* FindField(const TKvEWSFieldDef& AFieldDef);
  TKvEWSField* FieldByName(const TKvEWSFieldDef& AFieldDef) { return GetItem(TValue::From(AFieldDef)); }
};

class TKvEWSProperties : public TKvEWSDataList<TKvEWSProperty> {
 public:
  KV_CLASS(TKvEWSProperties, TKvEWSDataList<TKvEWSProperty>, u"uKvEWSInterfaces")
  using TKvEWSDataList<TKvEWSProperty>::TKvEWSDataList;
  TKvEWSProperty* Add(const TKvEWSPropDef& APropDef) { return AddItem(APropDef); }
  TKvEWSProperty* FindProperty(const TKvEWSPropDef& APropDef);
  // Finds the value, or creates it (and its node with its type's default).
  TKvEWSProperty* PropertyByName(const TKvEWSPropDef& APropDef) { return GetItem(TValue::From(APropDef)); }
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
};


// ---------------------------------------------------------------------------
// The public vocabulary of the EWS client.

enum class TIdBaseShape : uint8_t { IdOnly, Default, AllProperties };
enum class TFindFolderBasePoint : uint8_t { ffbpBeginning, ffbpEnd };
enum class TItemType : uint8_t {
  tItem, tMessage, tCalendarItem, tContact, tDistributionList, tMeetingMessage, tMeetingRequest,
  tMeetingResponse, tMeetingCancellation, tTask, tPostItem, tReplyToItem, tReplyAllToItem, tForwardItem
};
enum class TMessageDispositionType : uint8_t { mdpSaveOnly, mdpSendAndSaveCopy, mdbSendOnly };
enum class TSearchScope : uint8_t {
  scActiveDirectory, scActiveDirectoryContacts, scContacts, scContactsActiveDirectory
};
enum class TKvEWSRestrictionType : uint8_t {
  rtAnd, rtOr, rtNot, rtExists, rtCompare, rtCompareFields, rtBitmask, rtContent
};
enum class TKvEWSRestrictionOperator : uint8_t {
  opIsEqualTo, opIsNotEqualTo, opIsGreaterThan, opIsGreaterThanOrEqualTo, opIsLessThan, opIsLessThanOrEqualTo
};
enum class TKvEWSContainmentMode : uint8_t { cmFullString, cmPrefixed, cmSubstring, cmPrefixOnWords, cmExactPhrase };
enum class TKvEWSContainmentComparison : uint8_t {
  ccExact, ccIgnoreCase, ccIgnoreNonSpacingCharacters, ccIgnoreCaseAndNonSpacingCharacters
};
enum class TKvEWSAttachmentType : uint8_t { attFile, attItem };
enum class TKvEWSSaveOption : uint8_t { soNeverOverwrite, soAutoResolve, soAlwaysOverwrite };
enum class TKvEWSResponseAction : uint8_t {
  raNone, raAccept, raTentativelyAccept, raDecline, raReply, raReplyAll, raForward, raCancel,
  raRemoveFromCalendar, raSuppressReadReceipt, raPostReply
};
enum class TKvEWSItemResponseType : uint8_t {
  irtAcceptItem, irtTentativelyAcceptItem, irtDeclineItem, irtReplyToItem, irtForwardItem, irtReplyAllToItem,
  irtCancelCalendarItem, irtRemoveItem, irtPostReplyItem, irtSuppressReadReceipt, irtAcceptSharingInvitation
};
enum class TSendMeetingInvitationsOrCancellations : uint8_t {
  smiocSendToNone, smiocSendOnlyToAll, smiocSendToAllAndSaveCopy, smiocSendOnlyToChanged,
  smiocSendToChangedAndSaveCopy
};
enum class TKvEWSDayOfWeekType : uint8_t {
  dowtSunday, dowtMonday, dowtTuesday, dowtWednesday, dowtThursday, dowtFriday, dowtSaturday, dowtDay,
  dowtWeekday, dowtWeekendDay
};
enum class TKvEWSAttendeeType : uint8_t { attOrganizer, attRequired, attOptional, attRoom, attResource };
enum class TKvEWSFreeBusyViewType : uint8_t {
  fbvtNone, fbvtMergedOnly, fbvtFreeBusy, fbvtFreeBusyMerged, fbvtDetailed, fbvtDetailedMerged
};
enum class TKvEWSMessageFlag : uint8_t { msgflgRead, msgflgUnmodified, msgflgUnsent, msgflgFromMe };
enum class TKvEWSFolderDeleteType : uint8_t { dtHardDelete, dtSoftDelete, dtMoveToDeletedItems };
enum class TSizeRequested : uint8_t {
  HR48x48, HR64x64, HR96X96, HR120X120, HR240X240, HR360X360, HR432X432, HR504X504, HR648X648
};
enum class TKvEWSAddressBookDialogButton : uint8_t { btnTo, btnCC, btnBCC };

using TKvEWSResponseActions = TSet<TKvEWSResponseAction>;
using TKvEWSItemResponseTypes = TSet<TKvEWSItemResponseType>;
using TKvEWSDayOfWeekTypes = TSet<TKvEWSDayOfWeekType>;
using TKvEWSMessageFlags = TSet<TKvEWSMessageFlag>;
using TKvEWSAddressBookDialogButtons = TSet<TKvEWSAddressBookDialogButton>;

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
struct TKvEWSMailboxData {
  String Email;
  TKvEWSAttendeeType AttendeeType{};
  bool ExcludeConflicts = false;
};
struct TKvEWSUserWorkingPeriod {
  TKvEWSDayOfWeekTypes DayOfWeek;
  Integer StartTimeInMinutes = 0;  // after midnight
  Integer EndTimeInMinutes = 0;
};

// Which folders a folder dialog shows; all False at first.
class TKvEWSFolderDialogDisplayTypes : public TPersistent {
 public:
  KV_DESCRIBED_CLASS(TKvEWSFolderDialogDisplayTypes, TPersistent, u"uKvEWSInterfaces")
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

}  // namespace Korvane
