#include "uKvEWSFolder.h"

#include <cstring>
#include <utility>

#include "uKvEWSClasses.h"
#include "uKvEWSMessage.h"
#include "uKvEWSMessageEx.h"
#include "uKvEWSMessage_Task.h"
#include "uKvNetEncoding.h"
#include "uKvXMLSerializer.h"
#include "uKvXMLUtils.h"

namespace Korvane {

void KvDescribeType(TKvTypeTag<TKvEWSFolder>, TRttiBuilder<TKvEWSFolder>& B) {
  using C = TKvEWSFolder;
  using U = TUnindexedFieldURI;
  auto F = [](TUnindexedFieldURI AURI) { return New<KvEWSField>(AURI); };
  B.Property<&C::GetMsgStore>(u"MsgStore")
      .Property<&C::GetFolderFieldType>(u"FolderFieldType")
      .Property<&C::GetID>(u"FolderId").Attribute(F(U::ufufolder_FolderId))
      .Property<&C::GetParentFolderId>(u"ParentFolderId").Attribute(F(U::ufufolder_ParentFolderId))
      .Property<&C::GetDisplayName>(u"DisplayName").Attribute(F(U::ufufolder_DisplayName))
      .Property<&C::GetTotalCount>(u"TotalCount").Attribute(F(U::ufufolder_TotalCount))
      .Property<&C::GetChildFolderCount>(u"ChildFolderCount").Attribute(F(U::ufufolder_ChildFolderCount))
      .Property<&C::GetEffectiveRights>(u"EffectiveRights").Attribute(F(U::ufufolder_EffectiveRights))
      .Property<&C::GetUnreadCount>(u"UnreadCount").Attribute(F(U::ufufolder_UnreadCount));
}

namespace {

template <class E>
String TextOf(E AValue) {
  return TKvEncoding::ConvertA(TKvXMLSerializer::ValueToText<E>(AValue), CP_UTF8);
}

// A t:FolderId or t:ItemId: the change key only where the server reads it.
void AddId(TKvEWSObject* AObject, TKvDOMElement* AParent, const char16_t* AName, const TItemId& AId) {
  TKvDOMElement* e = AParent->AddElement(AName);
  e->SetAttribute(u"Id", AId.Id);
  if (KvEWSItemDetail::ServerVersion(AObject) > TServerVersion::Exchange2013) e->SetAttribute(u"ChangeKey", AId.ChangeKey);
}

TItemId IdAttributes(IKvDOMElement* AElement) { return TItemId{AElement->GetAttrib(u"Id"), AElement->GetAttrib(u"ChangeKey")}; }

// The id element AName below the response message.
TItemId AnsweredId(IKvDOMElement* AMessage, const String& AName) {
  return IdAttributes(AMessage->SelectSingleElement(u"//" + AName, cKvEWSAnswer).get());
}

const char16_t* FolderElementName(TSetFolderFieldType AType) {
  switch (AType) {
    case TSetFolderFieldType::sffCalendarFolder: return u"t:CalendarFolder";
    case TSetFolderFieldType::sffContactsFolder: return u"t:ContactsFolder";
    case TSetFolderFieldType::sffSearchFolder: return u"t:SearchFolder";
    case TSetFolderFieldType::sffTasksFolder: return u"t:TasksFolder";
    default: return u"t:Folder";
  }
}

// PR_MESSAGE_FLAGS of the flags.
Integer FlagsValue(TKvEWSMessageFlags AFlags) {
  Integer R = 0;
  if (AFlags.Contains(TKvEWSMessageFlag::msgflgRead)) R += 1;
  if (AFlags.Contains(TKvEWSMessageFlag::msgflgUnmodified)) R += 2;
  if (AFlags.Contains(TKvEWSMessageFlag::msgflgUnsent)) R += 8;
  if (AFlags.Contains(TKvEWSMessageFlag::msgflgFromMe)) R += 32;
  return R;
}

// The Base64 text of the stream's bytes from position 0; a UTF-8 mark is
// dropped and any other mark refused, the rest goes unchanged.
String MimeText(TStream* AStream) {
  if (!AStream) throw EArgumentNilException(u"AStream");
  AStream->SetPosition(0);
  const Int64 LSize = AStream->Size();
  TBytes LBytes(static_cast<size_t>(LSize));
  if (LSize > 0) AStream->ReadBuffer(LBytes.data(), static_cast<NativeInt>(LSize));
  static const Byte cUtf8[] = {0xEF, 0xBB, 0xBF};
  static const Byte cMarks[][4] = {{0x00, 0x00, 0xFE, 0xFF}, {0xFF, 0xFE, 0x00, 0x00}, {0xFE, 0xFF}, {0xFF, 0xFE}};
  static const size_t cMarkSizes[] = {4, 4, 2, 2};
  size_t LSkip = 0;
  if (LBytes.size() >= 3 && std::memcmp(LBytes.data(), cUtf8, 3) == 0) {
    LSkip = 3;
  } else {
    for (size_t i = 0; i < 4; ++i)
      if (LBytes.size() >= cMarkSizes[i] && std::memcmp(LBytes.data(), cMarks[i], cMarkSizes[i]) == 0)
        throw Exception(u"The specified encoding does not match the BOM of the stream!");
  }
  return TKvNetEncoding::GetBase64ExEncoding()->EncodeBytesToString(LBytes.data() + LSkip,
                                                                    static_cast<Integer>(LBytes.size() - LSkip));
}

}  // namespace

KV_CLASS_REFERENCE_DEFINITION(TKvEWSFolder, u"uKvEWSFolder")

TKvEWSFolder::TKvEWSFolder(TComponent* ACreator, const TItemId& AFolderId) : TBase(ACreator, true) {
  if (ACreator) MsgStore();
  TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:GetFolder", String());
  TKvDOMElement* M = R->GetRequest();
  M->AddElement(u"m:FolderShape")->AddElement(u"t:BaseShape")->SetNodeValue(u"AllProperties");
  AddId(this, M->AddElement(u"m:FolderIds"), u"t:FolderId", AFolderId);
  TIntf<IKvSOAPResponse> LResponse;
  TIntf<IKvDOMElement> LMessage = PostChecked(R.get(), &LResponse);
  TIntf<IKvDOMElement> LFolders = LMessage->SelectSingleElement(u"Folders", cKvEWSAnswer);
  if (LFolders->ElementCount() != 1)
    throw EEWSException(String(_cKvEWSNoFolderIdInResponse), _cKvEWSErrorFolderNotFound, 0u);
  // The working copy is the answer's element: the answer stays.
  FAnswer = TIntf<IInterface>(LResponse.get());
  FFolderElm = LFolders->FirstElement();
  SetPropData(FFolderElm.get());
}

HRESULT TKvEWSFolder::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSFolder>(this, AIID, AObj)) return S_OK;
  return TBase::QueryInterface(AIID, AObj);
}

TIntf<IKvEWSMsgStore> TKvEWSFolder::MsgStore() {
  if (FMsgStore || FMsgStoreSought) return FMsgStore;
  FMsgStoreSought = true;
  for (TComponent* C = GetCreatedBy(); C;) {
    TIntf<IKvEWSObject> O = KvQueryIntf<IKvEWSObject>(C);
    if (!O) break;
    if (TIntf<IKvEWSMsgStore> S = KvQueryIntf<IKvEWSMsgStore>(O)) {
      FMsgStore = S;
      break;
    }
    C = O->GetCreatedBy();
  }
  return FMsgStore;
}

TItemId TKvEWSFolder::GetID() {
  TItemId R;
  R.Assign(Current()->FolderId());
  return R;
}

void TKvEWSFolder::SetId(const TItemId&) {
  throw EEWSException(String(_cKvEWSFolderIdReadOnly), _cKvEWSErrorReadOnly, 0u);
}

TItemId TKvEWSFolder::GetParentFolderId() {
  TItemId R;
  R.Assign(Current()->ParentFolderId());
  return R;
}

TSetFolderFieldType TKvEWSFolder::GetFolderFieldType() {
  return TKvXMLDeserializer::TextToValue<TSetFolderFieldType>(Current()->AsElement()->GetLocalName());
}

Integer TKvEWSFolder::GetChildFolderCount() { return Current()->ChildFolderCount(); }
String TKvEWSFolder::GetDisplayName() { return Current()->DisplayName(); }
TEwsEffectiveRights* TKvEWSFolder::GetEffectiveRights() { return Current()->EffectiveRights(); }
Integer TKvEWSFolder::GetTotalCount() { return Current()->TotalCount(); }
Integer TKvEWSFolder::GetUnreadCount() { return Current()->UnreadCount(); }

void TKvEWSFolder::SetDisplayName(const String& AValue) {
  FProps->GetItem(TValue::From<String>(u"DisplayName"))->SetAsString(AValue);
}

void TKvEWSFolder::SaveChanges() { throw EEWSException(String(_cKvEWSFolderReadOnly), _cKvEWSErrorReadOnly, 0u); }

TIntf<IKvEWSFolders> TKvEWSFolder::GetSubFolders() {
  return TIntf<IKvEWSFolders>(static_cast<IKvEWSFolders*>(New<TKvEWSFolders>(this, GetID())));
}

TIntf<IKvEWSItems> TKvEWSFolder::GetItems() {
  return TIntf<IKvEWSItems>(static_cast<IKvEWSItems*>(New<TKvEWSItems>(this, GetID())));
}

TIntf<IKvEWSItem> TKvEWSFolder::GetItem(const TItemId& AItemId) {
  TIntf<IKvEWSMsgStore> LStore = MsgStore();
  if (!LStore) throw EEWSException(String(_cKvEWSFolderHasNoMsgStore), _cKvEWSErrorFolderNotFound, 0u);
  return LStore->GetItem(AItemId);
}

TIntf<IKvEWSItem> TKvEWSFolder::CreateItem(TItemType AItemType) {
  // The kinds with a class of their own each have their row here; every
  // other kind is the generic item.
  switch (AItemType) {
    case TItemType::tMessage: return TIntf<IKvEWSItem>(static_cast<IKvEWSItem*>(New<TKvEWSEMail>(this, TItemId())));
    case TItemType::tCalendarItem:
      return TIntf<IKvEWSItem>(static_cast<IKvEWSItem*>(New<TKvEWSCalendarItemEx>(this, TItemId())));
    case TItemType::tTask: return TIntf<IKvEWSItem>(static_cast<IKvEWSItem*>(New<TKvEWSTask>(this, TItemId())));
    case TItemType::tContact: return TIntf<IKvEWSItem>(static_cast<IKvEWSItem*>(New<TKvEWSContact>(this, TItemId())));
    default: return TIntf<IKvEWSItem>(static_cast<IKvEWSItem*>(New<TKvEWSItem>(this, TItemId())));
  }
}

TItemId TKvEWSFolder::CreateFolder(TSetFolderFieldType AFolderType, const String& ADisplayName) {
  TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:CreateFolder", String());
  TKvDOMElement* M = R->GetRequest();
  AddId(this, M->AddElement(u"m:ParentFolderId"), u"t:FolderId", GetID());
  M->AddElement(u"m:Folders")->AddElement(FolderElementName(AFolderType))->AddElement(u"t:DisplayName")->SetNodeValue(ADisplayName);
  TIntf<IKvSOAPResponse> LResponse;
  TIntf<IKvDOMElement> LMessage = PostChecked(R.get(), &LResponse);
  return AnsweredId(LMessage.get(), u"FolderId");
}

void TKvEWSFolder::EmptyFolder(TKvEWSFolderDeleteType ADeleteType, bool ADeleteSubFolders) {
  TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:EmptyFolder", String());
  TKvDOMElement* M = R->GetRequest();
  M->SetAttribute(u"DeleteType", TextOf(ADeleteType));
  M->SetAttribute(u"DeleteSubFolders", KvBoolToXML(ADeleteSubFolders));
  AddId(this, M->AddElement(u"m:FolderIds"), u"t:FolderId", GetID());
  PostChecked(R.get());
}

void TKvEWSFolder::DeleteFolder(const TItemId& AFolderId, TKvEWSFolderDeleteType ADeleteType) {
  TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:DeleteFolder", String());
  TKvDOMElement* M = R->GetRequest();
  M->SetAttribute(u"DeleteType", TextOf(ADeleteType));
  AddId(this, M->AddElement(u"m:FolderIds"), u"t:FolderId", AFolderId);
  PostChecked(R.get());
}

TItemId TKvEWSFolder::CopyItem(TEwsItemId* AItemId, TEwsFolderId* AFolderId) {
  TItemId LItem, LFolder;
  LItem.Assign(AItemId);
  LFolder.Assign(AFolderId);
  return CopyItem(LItem, LFolder);
}

TItemId TKvEWSFolder::CopyItem(const TItemId& AItemId, const TItemId& AFolderId) {
  TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:CopyItem", String());
  TKvDOMElement* M = R->GetRequest();
  AddId(this, M->AddElement(u"m:ToFolderId"), u"t:FolderId", AFolderId);
  AddId(this, M->AddElement(u"m:ItemIds"), u"t:ItemId", AItemId);
  TIntf<IKvSOAPResponse> LResponse;
  TIntf<IKvDOMElement> LMessage = PostChecked(R.get(), &LResponse);
  return AnsweredId(LMessage.get(), u"ItemId");
}

TItemId TKvEWSFolder::MoveItem(TEwsItemId* AItemId, TEwsFolderId* AFolderId) {
  TItemId LItem, LFolder;
  LItem.Assign(AItemId);
  LFolder.Assign(AFolderId);
  return MoveItem(LItem, LFolder);
}

TItemId TKvEWSFolder::MoveItem(const TItemId& AItemId, const TItemId& AFolderId) {
  // One request: the server moves the item or leaves it, and the source
  // never passes through a deletion.
  TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:MoveItem", String());
  TKvDOMElement* M = R->GetRequest();
  AddId(this, M->AddElement(u"m:ToFolderId"), u"t:FolderId", AFolderId);
  AddId(this, M->AddElement(u"m:ItemIds"), u"t:ItemId", AItemId);
  TIntf<IKvSOAPResponse> LResponse;
  TIntf<IKvDOMElement> LMessage = PostChecked(R.get(), &LResponse);
  return AnsweredId(LMessage.get(), u"ItemId");
}

void TKvEWSFolder::DeleteItem(TEwsItemId* AItemId, TKvEWSFolderDeleteType ADeleteType) {
  TItemId LItem;
  LItem.Assign(AItemId);
  DeleteItem(LItem, ADeleteType);
}

void TKvEWSFolder::DeleteItem(const TItemId& AItemId, TKvEWSFolderDeleteType ADeleteType) {
  TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:DeleteItem", String());
  TKvDOMElement* M = R->GetRequest();
  M->SetAttribute(u"DeleteType", TextOf(ADeleteType));
  String LCancellations;
  if (KvQueryIntf<IKvEWSMsgStore>(GetCreatedBy())) {
    // Only the class decides: one small request, not the whole item.
    const String LClass = KvEWSItemDetail::ItemClassOf(this, AItemId);
    if (LClass == u"IPM.Appointment" || LClass == u"IPM.Appointment.Occurrence" ||
        LClass == u"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}")
      LCancellations = u"SendToAllAndSaveCopy";
    else if (LClass == u"IPM.Task")
      M->SetAttribute(u"AffectedTaskOccurrences", u"AllOccurrences");
  }
  AddId(this, M->AddElement(u"m:ItemIds"), u"t:ItemId", AItemId);
  const String LOwn = OwnCancellations();
  if (!LOwn.empty())
    LCancellations = LOwn;
  else if (GetFolderFieldType() == TSetFolderFieldType::sffCalendarFolder)
    LCancellations = u"SendToAllAndSaveCopy";
  if (!LCancellations.empty()) M->SetAttribute(u"SendMeetingCancellations", LCancellations);
  PostChecked(R.get());
}

TItemId TKvEWSFolder::ImportItem(const String& AFileName, Word ASharingMode, TKvEWSMessageFlags AFlags) {
  TFileStream* LStream = New<TFileStream>(AFileName, ASharingMode);
  try {
    const TItemId R = ImportItem(LStream, AFlags);
    LStream->Free();
    return R;
  } catch (...) {
    LStream->Free();
    throw;
  }
}

TItemId TKvEWSFolder::ImportItem(TStream* AStream, TKvEWSMessageFlags AFlags) {
  TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:CreateItem", String());
  TKvDOMElement* M = R->GetRequest();
  const bool LMailFolder = GetFolderFieldType() == TSetFolderFieldType::sffFolder;
  bool LDrafts = false;
  if (LMailFolder) {
    M->SetAttribute(u"MessageDisposition", u"SaveOnly");
    TIntf<IKvEWSMsgStore> LStore = MsgStore();
    if (!LStore) throw EEWSException(String(_cKvEWSFolderHasNoMsgStore), _cKvEWSErrorFolderNotFound, 0u);
    LDrafts = LStore->GetFolder(TDistinguishedFolderIdName::dfindrafts, String())->GetID().Id == GetID().Id;
  }
  AddId(this, M->AddElement(u"m:SavedItemFolderId"), u"t:FolderId", GetID());
  TKvDOMElement* LMessage = M->AddElement(u"m:Items")->AddElement(u"t:Message");
  TKvDOMElement* LMime = LMessage->AddElement(u"t:MimeContent");
  LMime->SetAttribute(u"CharacterSet", u"UTF-8");
  Integer LFlags = -1;
  if (!AFlags.IsEmpty())
    LFlags = FlagsValue(AFlags);
  else if (LMailFolder)
    LFlags = LDrafts ? 10 : 2;
  if (LFlags >= 0) {
    TKvDOMElement* LProp = LMessage->AddElement(u"t:ExtendedProperty");
    TKvDOMElement* LURI = LProp->AddElement(u"t:ExtendedFieldURI");
    LURI->SetAttribute(u"PropertyTag", u"3591");
    LURI->SetAttribute(u"PropertyType", u"Integer");
    LProp->AddElement(u"t:Value")->SetNodeValue(IntToStr(LFlags));
  }
  LMime->SetNodeValue(MimeText(AStream));
  TIntf<IKvSOAPResponse> LResponse;
  TIntf<IKvDOMElement> LAnswer = PostChecked(R.get(), &LResponse);
  return AnsweredId(LAnswer.get(), u"ItemId");
}

// ---------------------------------------------------------------------------

KV_CLASS_REFERENCE_DEFINITION(TKvEWSCalendarFolder, u"uKvEWSFolder")

TKvEWSCalendarFolder::TKvEWSCalendarFolder(TComponent* ACreator, const TItemId& AFolderId)
    : TKvEWSFolder(ACreator, AFolderId) {}

HRESULT TKvEWSCalendarFolder::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSCalendarFolder>(this, AIID, AObj)) return S_OK;
  return TKvEWSFolder::QueryInterface(AIID, AObj);
}

String TKvEWSCalendarFolder::OwnCancellations() { return TextOf(FSendMeetingCancellations); }

void TKvEWSCalendarFolder::DeleteItem(TEwsItemId* AItemId, TKvEWSFolderDeleteType ADeleteType) {
  TItemId LItem;
  LItem.Assign(AItemId);
  DeleteItem(LItem, ADeleteType);
}

void TKvEWSCalendarFolder::DeleteItem(const TItemId& AItemId, TKvEWSFolderDeleteType ADeleteType) {
  // Reset also after a failure: a mode nobody asked for again must not stay.
  try {
    TKvEWSFolder::DeleteItem(AItemId, ADeleteType);
  } catch (...) {
    FSendMeetingCancellations = TSendMeetingCancellations::smiocSendToNone;
    throw;
  }
  FSendMeetingCancellations = TSendMeetingCancellations::smiocSendToNone;
}

TIntf<IKvEWSItems> TKvEWSCalendarFolder::GetCalendarView(TDateTime AStart, TDateTime AEnd, Integer AMaxEntriesReturned) {
  FStartDate = AStart;
  FEndDate = AEnd;
  FMaxItemsReturned = AMaxEntriesReturned;
  return TIntf<IKvEWSItems>(static_cast<IKvEWSItems*>(New<TKvEWSCalendarView>(this, GetID())));
}

void TKvEWSCalendarFolder::DeleteMeeting(TEwsItemId* AItemId, TKvEWSFolderDeleteType ADeleteType,
                                         TSendMeetingCancellations ASendMeetingCancellations) {
  TItemId LItem;
  LItem.Assign(AItemId);
  DeleteMeeting(LItem, ADeleteType, ASendMeetingCancellations);
}

void TKvEWSCalendarFolder::DeleteMeeting(const TItemId& AItemId, TKvEWSFolderDeleteType ADeleteType,
                                         TSendMeetingCancellations ASendMeetingCancellations) {
  FSendMeetingCancellations = ASendMeetingCancellations;
  DeleteItem(AItemId, ADeleteType);
}

}  // namespace Korvane
