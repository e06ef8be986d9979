#include "uKvEWSMsgStore.h"

#include <cmath>

#include "uKvEWS.h"
#include "uKvEWSItem.h"
#include "uKvEWSMessage.h"
#include "uKvEWSMessageEx.h"
#include "uKvEWSMessage_Task.h"
#include "uKvEWSRecipients.h"
#include "uKvEWSTexts.h"
#include "uKvEWS_Operations_Private.h"
#include "uKvNetEncoding.h"
#include "uKvTypes.h"
#include "uKvXMLSerializer.h"
#include "uKvXMLUtils.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvEWSCategories, u"uKvEWSMsgStore")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSOOF, u"uKvEWSMsgStore")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSMsgStore, u"uKvEWSMsgStore")

namespace {

const TKvDOMSelectOptions CFind{soCaseSensitive, soLocalName};
const TKvDOMSelectOptions CMake{soCreate, soCaseSensitive, soLocalName};

String AttrOf(IKvDOMElement* AElement, const String& AName) {
  TIntf<IKvDOMAttribute> A = AElement->FindAttribute(AName, TKvDOMSelectOptions{soCaseSensitive});
  return A ? A->GetNodeValue() : String();
}

TKvEWSCustomSession* CustomSession(TKvEWSObject* AObject) {
  auto* S = dynamic_cast<TKvEWSCustomSession*>(AObject->Session());
  if (!S) throw Exception(_cKvEWSNoActiveSession);
  return S;
}

// The size as the messages schema spells it, with a lower-case x.
String SizeText(TSizeRequested ASize) {
  static const char16_t* const CTexts[] = {u"HR48x48",   u"HR64x64",   u"HR96x96",   u"HR120x120", u"HR240x240",
                                           u"HR360x360", u"HR432x432", u"HR504x504", u"HR648x648"};
  const auto i = static_cast<size_t>(ASize);
  if (i >= sizeof(CTexts) / sizeof(CTexts[0])) throw EArgumentOutOfRangeException(u"ASize");
  return CTexts[i];
}

}  // namespace

// --- the master category list ------------------------------------------------

TKvEWSCategories::TKvEWSCategories(IKvDOMElement* AData) {
  SetAutoDestroy(true);
  FCategories = New<TObjectList<TKvEWSCategory>>(true);
  TKvMemoryStream* LStream = nullptr;
  TKvDOMDocument* LDoc = nullptr;
  try {
    auto* LCoder = dynamic_cast<TKvBase64Encoding*>(TKvNetEncoding::GetBase64ExEncoding());
    if (!LCoder) throw Exception(u"The shared Base64 coder is missing!");
    LStream = TKvMemoryStream::Create(4096);
    LCoder->DecodeStringToStream(AData->GetText(), LStream);
    LStream->SetPosition(0);
    const Word LCodePage = KvGetCodePage(LStream);
    if (LCodePage != 0) {
      LDoc = TKvDOMDocument::CreateFromStream(LStream, LCodePage);
    } else {
      // Without a mark the declaration names the encoding (ISO-8859-1 and
      // the like); only a document that names none is read as UTF-8.
      LStream->SetPosition(0);
      LDoc = TKvDOMDocument::Create();
      LDoc->LoadFromStream(LStream);
    }
    TKvDOMElement* LRoot = LDoc->SelectSingleElement(u"/categories", cKvEWSAnswer);
    TKvDOMAttribute* LDefault = LRoot->FindAttribute(u"default", TKvDOMSelectOptions{soCaseSensitive});
    FDefaultCategory = LDefault ? LDefault->GetNodeValue() : String();
    for (TKvDOMElement* E = LRoot->FirstElement(); E; E = E->NextElement()) FCategories->Add(New<TKvEWSCategory>(E));
  } catch (...) {
    KvFree(LDoc);
    KvFree(LStream);
    KvFree(FCategories);
    FCategories = nullptr;
    throw;
  }
  KvFree(LDoc);
  KvFree(LStream);
}

TKvEWSCategories::~TKvEWSCategories() { KvFree(FCategories); }

HRESULT TKvEWSCategories::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSCategories>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}

TKvEWSCategory* TKvEWSCategories::GetCategory(Integer idx) { return FCategories->GetItem(idx); }

Integer TKvEWSCategories::Count() { return FCategories->Count(); }


// --- out-of-office settings --------------------------------------------------

namespace {

String FieldNamed(const String& AMessage, IKvDOMElement* AElement) {
  return AMessage + u" (field \"" + AElement->GetLocalName() + u"\")";
}

// By the EWS texts, exactly: a text that names no value raises naming it
// and its field.
template <class T>
T EnumOf(IKvDOMElement* AElement, T ADefault) {
  if (!AElement) return ADefault;
  try {
    return KvEWSTextToValue<T>(AElement->GetText());
  } catch (const EConvertError& E) {
    throw EConvertError(FieldNamed(E.Message(), AElement));
  }
}

// The answer's times carry their zone; a time set goes as UTC so that it
// keeps its clock time whatever the local zone.
String TimeText(TDateTime AValue) { return KvDateTimeToXML(AValue, tzfUTC); }

// AValue in whole milliseconds, its time of day made as EncodeTime makes it:
// the shift from UTC to local time leaves a rounding error, and a time set
// would not read back equal.
TDateTime WholeMilliseconds(TDateTime AValue) {
  const double v = AValue.Value;
  if (!(v >= 0 && v < 2958466.0)) return AValue;
  double LDay = std::floor(v);
  long long LMs = std::llround((v - LDay) * 86400000.0);
  if (LMs >= 86400000) {
    LDay += 1;
    LMs -= 86400000;
  }
  const auto w = [](long long x) { return static_cast<Word>(x); };
  return TDateTime(LDay + EncodeTime(w(LMs / 3600000), w(LMs / 60000 % 60), w(LMs / 1000 % 60), w(LMs % 1000)).Value);
}

// "" gives 0; any other text must be an xs:dateTime.
TDateTime TimeOf(IKvDOMElement* AElement) {
  if (!AElement) return TDateTime(0);
  const String LText = Trim(AElement->GetText());
  if (LText.empty()) return TDateTime(0);
  const String LError = FieldNamed(u"\"" + LText + u"\" is not a valid xs:dateTime value", AElement);
  if (!KvIsXMLDateTime(LText)) throw EConvertError(LError);
  try {
    return WholeMilliseconds(KvXMLToDateTime(LText, tzfNA));
  } catch (const Exception&) {
    throw EConvertError(LError);
  }
}

// The text of a time as the answer or a setter left it: sent unchanged, the
// instant stays the one read (through local time an instant of the repeated
// autumn hour would come back an hour off).
String SentTimeText(IKvDOMElement* AElement) {
  if (AElement) {
    const String LText = Trim(AElement->GetText());
    if (!LText.empty()) return LText;
  }
  return TimeText(TDateTime(0));
}

}  // namespace

TKvEWSOOF::TKvEWSOOF(TKvEWSMsgStore* AMsgStore, IKvDOMElement* AResponseElm)
    : FMsgStore(AMsgStore), FGetUserOofSettingsResponse(AResponseElm) {
  SetAutoDestroy(true);
  FMsgStore->_AddRef();
}

TKvEWSOOF::~TKvEWSOOF() {
  FGetUserOofSettingsResponse = nullptr;
  if (FMsgStore) FMsgStore->_Release();
}

HRESULT TKvEWSOOF::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSOOF>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}

TIntf<IKvDOMElement> TKvEWSOOF::Find(const String& APath) {
  return FGetUserOofSettingsResponse->SelectSingleElement(APath, CFind);
}

TIntf<IKvDOMElement> TKvEWSOOF::Make(const String& APath) {
  return FGetUserOofSettingsResponse->SelectSingleElement(APath, CMake);
}

TOofState TKvEWSOOF::GetState() { return EnumOf(Find(u"OofSettings/OofState").get(), TOofState::osDisabled); }

TExternalAudience TKvEWSOOF::GetExternalAudience() {
  return EnumOf(Find(u"OofSettings/ExternalAudience").get(), TExternalAudience::eaNone);
}

TExternalAudience TKvEWSOOF::GetAllowExternalOof() {
  return EnumOf(Find(u"AllowExternalOof").get(), TExternalAudience::eaNone);
}

TDateTime TKvEWSOOF::GetEndTime() { return TimeOf(Find(u"OofSettings/Duration/EndTime").get()); }

TDateTime TKvEWSOOF::GetStartTime() { return TimeOf(Find(u"OofSettings/Duration/StartTime").get()); }

String TKvEWSOOF::GetExternalReply() {
  TIntf<IKvDOMElement> E = Find(u"OofSettings/ExternalReply/Message");
  return E ? E->GetAsString() : String();
}

String TKvEWSOOF::GetInternalReply() {
  TIntf<IKvDOMElement> E = Find(u"OofSettings/InternalReply/Message");
  return E ? E->GetAsString() : String();
}

void TKvEWSOOF::SetState(TOofState AValue) { Make(u"OofSettings/OofState")->SetNodeValue(KvEWSValueToText(AValue)); }

void TKvEWSOOF::SetExternalAudience(TExternalAudience AValue) {
  Make(u"OofSettings/ExternalAudience")->SetNodeValue(KvEWSValueToText(AValue));
}

void TKvEWSOOF::SetEndTime(TDateTime AValue) { Make(u"OofSettings/Duration/EndTime")->SetNodeValue(TimeText(AValue)); }

void TKvEWSOOF::SetStartTime(TDateTime AValue) {
  Make(u"OofSettings/Duration/StartTime")->SetNodeValue(TimeText(AValue));
}

void TKvEWSOOF::SetExternalReply(const String& AValue) {
  Make(u"OofSettings/ExternalReply/Message")->SetNodeValue(AValue);
}

void TKvEWSOOF::SetInternalReply(const String& AValue) {
  Make(u"OofSettings/InternalReply/Message")->SetNodeValue(AValue);
}

void TKvEWSOOF::Clear() {
  SetState(TOofState::osDisabled);
  SetExternalAudience(TExternalAudience::eaNone);
  SetInternalReply(String());
  SetExternalReply(String());
  Apply();
}

void TKvEWSOOF::Apply() {
  const TOofState LState = GetState();
  const String LAddress = FMsgStore->GetIdentity()->GetEmailAddress();
  TIntf<IKvSOAPRequest> R =
      FMsgStore->CreateRequest(nullptr, u"m:SetUserOofSettingsRequest", u"m:SetUserOofSettingsResponse");
  TKvDOMElement* M = R->GetRequest();
  TKvDOMElement* LMailbox = M->AddElement(u"t:Mailbox");
  LMailbox->AddElement(u"t:Address")->SetNodeValue(LAddress);
  LMailbox->AddElement(u"t:RoutingType")->SetNodeValue(u"SMTP");
  TKvDOMElement* S = M->AddElement(u"t:UserOofSettings");
  S->AddElement(u"t:OofState")->SetNodeValue(KvEWSValueToText(LState));
  S->AddElement(u"t:ExternalAudience")->SetNodeValue(KvEWSValueToText(GetExternalAudience()));
  if (LState == TOofState::osScheduled) {
    TKvDOMElement* D = S->AddElement(u"t:Duration");
    D->AddElement(u"t:StartTime")->SetNodeValue(SentTimeText(Find(u"OofSettings/Duration/StartTime").get()));
    D->AddElement(u"t:EndTime")->SetNodeValue(SentTimeText(Find(u"OofSettings/Duration/EndTime").get()));
  }
  S->AddElement(u"t:InternalReply")->AddElement(u"t:Message")->SetNodeValue(GetInternalReply());
  S->AddElement(u"t:ExternalReply")->AddElement(u"t:Message")->SetNodeValue(GetExternalReply());
  FMsgStore->PostChecked(R.get());
}

// --- the message store -------------------------------------------------------

TKvEWSMsgStore::TKvEWSMsgStore(TComponent* ASession, const String& ADisplayName)
    : TKvEWSObject(ASession, true), FDisplayName(ADisplayName) {
  SetId(TItemId::Create(ADisplayName, String()));
}

TKvEWSMsgStore::~TKvEWSMsgStore() {
  FCategories = nullptr;
  FIdentity = nullptr;
}

HRESULT TKvEWSMsgStore::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSMsgStore>(this, AIID, AObj)) return S_OK;
  return TKvEWSObject::QueryInterface(AIID, AObj);
}

TItemId TKvEWSMsgStore::GetFolderIdAndType(TDistinguishedFolderIdName AFolderType, String& AKind,
                                           const String& AMailbox, bool ARaise) {
  AKind.clear();
  try {
    TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:GetFolder", String());
    TKvDOMElement* M = R->GetRequest();
    M->AddElement(u"m:FolderShape")->AddElement(u"t:BaseShape")->SetNodeValue(u"IdOnly");
    TKvDOMElement* LId = M->AddElement(u"m:FolderIds")->AddElement(u"t:DistinguishedFolderId");
    LId->SetAttribute(u"Id", KvEWSValueToText(AFolderType));
    if (!AMailbox.empty()) LId->AddElement(u"t:Mailbox")->AddElement(u"t:EmailAddress")->SetNodeValue(AMailbox);
    TIntf<IKvSOAPResponse> LResponse;
    TIntf<IKvDOMElement> LMessage = PostChecked(R.get(), &LResponse);
    TIntf<IKvDOMElement> LFolders = LMessage->SelectSingleElement(u"Folders", cKvEWSAnswer);
    if (LFolders->ElementCount() != 1)
      throw EEWSException(String(_cKvEWSNoFolderIdInResponse), _cKvEWSErrorFolderNotFound, 0u);
    TIntf<IKvDOMElement> LFolderId = LFolders->SelectSingleElement(u"*/FolderId", cKvEWSAnswer);
    TItemId LResult = TItemId::Create(AttrOf(LFolderId.get(), u"Id"), AttrOf(LFolderId.get(), u"ChangeKey"));
    AKind = LFolderId->ParentElement()->GetLocalName();
    return LResult;
  } catch (const EEWSException&) {
    // Only the answer's own "no such folder" is swallowed: a transport error
    // or a refused logon must not read as a missing folder.
    if (ARaise) throw;
    AKind.clear();
    return TItemId();
  }
}

TItemId TKvEWSMsgStore::GetFolderId(TDistinguishedFolderIdName AFolderType) {
  String LKind;
  return GetFolderIdAndType(AFolderType, LKind, String(), true);
}

bool TKvEWSMsgStore::FindFolderId(TDistinguishedFolderIdName AFolderType, TItemId& FolderId) {
  String LKind;
  FolderId = GetFolderIdAndType(AFolderType, LKind, String(), false);
  return !FolderId.Id.empty();
}

String TKvEWSMsgStore::GetDisplayName() {
  if (FDisplayName.empty()) FDisplayName = GetIdentity()->GetName();
  return FDisplayName;
}

TIntf<IKvEWSRecipient> TKvEWSMsgStore::GetIdentity() {
  if (FIdentity) return FIdentity;
  // The identity is a ConvertId's: no request before the version says it can be.
  KvEWSCheckOperationVersion(u"ConvertId", KvEWSItemDetail::ServerVersion(this));
  String LKind;
  const TItemId LInbox = GetFolderIdAndType(TDistinguishedFolderIdName::dfininbox, LKind, String(), true);
  TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:ConvertId", String());
  TKvDOMElement* M = R->GetRequest();
  M->SetAttribute(u"DestinationFormat", u"EwsId");
  TKvDOMElement* LId = M->AddElement(u"m:SourceIds")->AddElement(u"t:AlternateId");
  LId->SetAttribute(u"Format", u"EwsId");
  LId->SetAttribute(u"Id", LInbox.Id);
  LId->SetAttribute(u"Mailbox", _cKvEWSIdentityProbeMailbox);
  TIntf<IKvSOAPResponse> LResponse;
  TIntf<IKvDOMElement> LMessage = PostChecked(R.get(), &LResponse);
  const String LOwner = AttrOf(LMessage->SelectSingleElement(u"AlternateId", cKvEWSAnswer).get(), u"Mailbox");
  TKvEWSCustomSession* S = CustomSession(this);
  TIntf<IKvEWSRecipients> LList = S->CreateRecipients();
  LList->_Add(LOwner);
  TIntf<IKvEWSRecipient> LRecipient = LList->GetRecipient(0);
  S->ResolveName(LRecipient.get(), true);
  FIdentity = LRecipient;
  return FIdentity;
}

TIntf<IKvEWSCategories> TKvEWSMsgStore::GetCategories() {
  KvEWSItemDetail::CheckVersion(this, TServerVersion::Exchange2013, u"GetCategories");
  if (FCategories) return FCategories;
  TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:GetUserConfiguration", String());
  TKvDOMElement* M = R->GetRequest();
  TKvDOMElement* LName = M->AddElement(u"m:UserConfigurationName");
  LName->SetAttribute(u"Name", u"CategoryList");
  LName->AddElement(u"t:DistinguishedFolderId")->SetAttribute(u"Id", u"calendar");
  M->AddElement(u"m:UserConfigurationProperties")->SetNodeValue(u"All");
  TIntf<IKvSOAPResponse> LResponse;
  TIntf<IKvDOMElement> LMessage = PostChecked(R.get(), &LResponse);
  // A configuration without its data is the server's fault, not a DOM one.
  const TKvDOMSelectOptions LLook{soCaseInsensitive, soLocalName};
  TIntf<IKvDOMElement> LConfig = LMessage->SelectSingleElement(u"UserConfiguration", LLook);
  if (!LConfig) throw EEWSException(String(u"The answer of GetUserConfiguration holds no UserConfiguration!"));
  TIntf<IKvDOMElement> LData = LConfig->SelectSingleElement(u"XmlData", LLook);
  if (!LData) throw EEWSException(String(u"The user configuration \"CategoryList\" holds no XmlData!"));
  FCategories = TIntf<IKvEWSCategories>(New<TKvEWSCategories>(LData.get()));
  return FCategories;
}

void TKvEWSMsgStore::GetUserPhoto(TStream* APhoto, TSizeRequested ASize) {
  const String LAddress = GetIdentity()->GetEmailAddress();
  TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:GetUserPhoto", u"m:GetUserPhotoResponse");
  TKvDOMElement* M = R->GetRequest();
  M->AddElement(u"m:Email")->SetNodeValue(LAddress);
  M->AddElement(u"m:SizeRequested")->SetNodeValue(SizeText(ASize));
  TIntf<IKvSOAPResponse> LResponse;
  TIntf<IKvDOMElement> LElm = PostChecked(R.get(), &LResponse);
  const String LData = LElm->SelectSingleElement(u"PictureData", cKvEWSAnswer)->GetText();
  auto* LCoder = dynamic_cast<TKvBase64Encoding*>(TKvNetEncoding::GetBase64ExEncoding());
  if (!LCoder) throw Exception(u"The shared Base64 coder is missing!");
  LCoder->DecodeStringToStream(LData, APhoto);
}

TIntf<IKvEWSOOF> TKvEWSMsgStore::GetOOF() {
  const String LAddress = GetIdentity()->GetEmailAddress();
  TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:GetUserOofSettingsRequest", u"m:GetUserOofSettingsResponse");
  R->GetRequest()->AddElement(u"t:Mailbox")->AddElement(u"t:Address")->SetNodeValue(LAddress);
  TIntf<IKvSOAPResponse> LResponse;
  PostChecked(R.get(), &LResponse);
  TIntf<IKvDOMElement> LElm = KvDOMIntf<IKvDOMElement>(LResponse->GetResponse());
  return TIntf<IKvEWSOOF>(New<TKvEWSOOF>(this, LElm.get()));
}

TIntf<IKvEWSFolder> TKvEWSMsgStore::GetFolder(TDistinguishedFolderIdName AFolderType, const String& AMailbox) {
  String LKind;
  const TItemId LId = GetFolderIdAndType(AFolderType, LKind, AMailbox, true);
  if (LKind == u"CalendarFolder")
    return TIntf<IKvEWSFolder>(static_cast<IKvEWSFolder*>(New<TKvEWSCalendarFolder>(this, LId)));
  return TIntf<IKvEWSFolder>(static_cast<IKvEWSFolder*>(New<TKvEWSFolder>(this, LId)));
}

TIntf<IKvEWSFolder> TKvEWSMsgStore::GetFolder(const TItemId& AFolderId) {
  TIntf<IKvEWSFolder> LFolder(static_cast<IKvEWSFolder*>(New<TKvEWSFolder>(this, AFolderId)));
  if (LFolder->GetFolderFieldType() != TSetFolderFieldType::sffCalendarFolder) return LFolder;
  LFolder = nullptr;
  return TIntf<IKvEWSFolder>(static_cast<IKvEWSFolder*>(New<TKvEWSCalendarFolder>(this, AFolderId)));
}

TIntf<IKvEWSFolder> TKvEWSMsgStore::GetFolder(TEwsFolderId* AFolderId) {
  TItemId LId;
  LId.Assign(AFolderId);
  return GetFolder(LId);
}

namespace {

template <class T>
TIntf<IKvEWSItem> MakeItem(TComponent* ACreator, const TItemId& AItemId) {
  return TIntf<IKvEWSItem>(static_cast<IKvEWSItem*>(New<T>(ACreator, AItemId)));
}

struct TItemClassRow {
  const char16_t* LocalName;
  TKvEWSItemFactory Make;
};

// One row per kind with a class of its own.
const TItemClassRow CItemClasses[] = {
    {u"Message", &MakeItem<TKvEWSEMail>},
    {u"CalendarItem", &MakeItem<TKvEWSCalendarItemEx>},
    {u"Task", &MakeItem<TKvEWSTask>},
    {u"Contact", &MakeItem<TKvEWSContact>},
    {u"DistributionList", &MakeItem<TKvEWSDistributionList>},
};

}  // namespace

TKvEWSItemFactory KvEWSItemFactory(const String& ALocalName) {
  for (const TItemClassRow& r : CItemClasses)
    if (SameText(ALocalName, r.LocalName)) return r.Make;
  return &MakeItem<TKvEWSItem>;
}

TIntf<IKvEWSItem> TKvEWSMsgStore::GetItem(const TItemId& AItemId) {
  TIntf<IKvDOMElement> LItem;
  TIntf<IKvSOAPResponse> LResponse = KvEWSItemDetail::GetItem(this, AItemId, LItem);
  const TKvEWSItemFactory LMake = KvEWSItemFactory(LItem->GetLocalName());
  // The kind's class binds this answer: one GetItem, not two.
  KvEWSItemDetail::TFetchedItem LFetched(AItemId, std::move(LResponse), std::move(LItem));
  return LMake(this, AItemId);
}

TIntf<IKvEWSCalendarItem> TKvEWSMsgStore::GetOccurence(const TItemId& AItemId, Integer AIdx) {
  TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:GetItem", String());
  TKvDOMElement* M = R->GetRequest();
  M->AddElement(u"m:ItemShape")->AddElement(u"t:BaseShape")->SetNodeValue(u"IdOnly");
  TKvDOMElement* LId = M->AddElement(u"m:ItemIds")->AddElement(u"t:OccurrenceItemId");
  LId->SetAttribute(u"RecurringMasterId", AItemId.Id);
  LId->SetAttribute(u"InstanceIndex", IntToStr(AIdx));
  TIntf<IKvSOAPResponse> LResponse;
  TIntf<IKvDOMElement> LMessage = PostChecked(R.get(), &LResponse);
  TIntf<IKvDOMElement> LItems = LMessage->SelectSingleElement(u"Items", cKvEWSAnswer);
  TIntf<IKvDOMElement> LItem = LItems ? LItems->FirstElement() : TIntf<IKvDOMElement>();
  if (!LItem || LItem->NextElement())
    throw EEWSException(String(_cKvEWSNoItemIdInResponse), _cKvEWSErrorItemNotFound, 0u);
  TIntf<IKvDOMElement> LOccurrenceId = LItem->FirstElement();
  if (!SameText(LItem->GetLocalName(), u"CalendarItem") || !LOccurrenceId)
    throw EEWSException(String(_cKvEWSOccurrenceNotACalendarItem), _cKvEWSErrorItemNotFound, 0u);
  const TItemId LOccurrence{LOccurrenceId->GetAttrib(u"Id"), LOccurrenceId->GetAttrib(u"ChangeKey")};
  LItem = nullptr;
  LItems = nullptr;
  LMessage = nullptr;
  LResponse = nullptr;
  // Through GetItem: the answer's kind picks the class, as for every item.
  TIntf<IKvEWSCalendarItem> LResult = KvQueryIntf<IKvEWSCalendarItem>(GetItem(LOccurrence));
  if (!LResult) throw EEWSException(String(_cKvEWSOccurrenceNotACalendarItem), _cKvEWSErrorItemNotFound, 0u);
  return LResult;
}

TIntf<IKvEWSRecipients> TKvEWSMsgStore::GetRoomLists() {
  TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:GetRoomLists", String());
  TIntf<IKvSOAPResponse> LResponse;
  TIntf<IKvDOMElement> LElm = PostChecked(R.get(), &LResponse);
  TIntf<IKvDOMElement> LLists = LElm->SelectSingleElement(u"RoomLists", cKvEWSAnswer);
  return TIntf<IKvEWSRecipients>(
      New<TKvEWSRecipients>(LLists.get(), u"Address", KvEWSItemDetail::ServerVersion(this)));
}

TIntf<IKvEWSRecipients> TKvEWSMsgStore::GetRooms(const String& ARoomListEMailAddress) {
  TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:GetRooms", String());
  R->GetRequest()->AddElement(u"m:RoomList")->AddElement(u"t:EmailAddress")->SetNodeValue(ARoomListEMailAddress);
  TIntf<IKvSOAPResponse> LResponse;
  TIntf<IKvDOMElement> LElm = PostChecked(R.get(), &LResponse);
  TIntf<IKvDOMElement> LRooms = LElm->SelectSingleElement(u"Rooms", cKvEWSAnswer);
  return TIntf<IKvEWSRecipients>(New<TKvEWSRecipients>(LRooms.get(), u"Id", KvEWSItemDetail::ServerVersion(this)));
}

}  // namespace Korvane
