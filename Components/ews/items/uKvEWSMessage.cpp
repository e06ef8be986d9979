#include "uKvEWSMessage.h"

#include "uKvBase64.h"
#include "uKvEWSClasses.h"
#include "uKvEWSItem_Attachments.h"
#include "uKvEWSItem_Fields_Private.h"

namespace Korvane {

void KvDescribeType(TKvTypeTag<TKvEWSEMail>, TRttiBuilder<TKvEWSEMail>& B) {
  using C = TKvEWSEMail;
  using U = TUnindexedFieldURI;
  auto F = [](TUnindexedFieldURI AURI) { return New<KvEWSField>(AURI); };
  B.Property<&C::GetSender>(u"Sender").Attribute(F(U::ufumessage_Sender))
      .Property<&C::GetToRecipients>(u"ToRecipients").Attribute(F(U::ufumessage_ToRecipients))
      .Property<&C::GetCcRecipients>(u"CcRecipients").Attribute(F(U::ufumessage_CcRecipients))
      .Property<&C::GetBccRecipients>(u"BccRecipients").Attribute(F(U::ufumessage_BccRecipients))
      .Property<&C::GetIsReadReceiptRequested, &C::SetIsReadReceiptRequested>(u"IsReadReceiptRequested")
      .Attribute(F(U::ufumessage_IsReadReceiptRequested))
      .Property<&C::GetIsDeliveryReceiptRequested, &C::SetIsDeliveryReceiptRequested>(u"IsDeliveryReceiptRequested")
      .Attribute(F(U::ufumessage_IsDeliveryReceiptRequested))
      .Property<&C::GetConversationIndex>(u"ConversationIndex").Attribute(F(U::ufumessage_ConversationIndex))
      .Property<&C::GetConversationTopic>(u"ConversationTopic").Attribute(F(U::ufumessage_ConversationTopic))
      .Property<&C::GetFrom>(u"From").Attribute(F(U::ufumessage_From))
      .Property<&C::GetInternetMessageId>(u"InternetMessageId").Attribute(F(U::ufumessage_InternetMessageId))
      .Property<&C::GetIsRead, &C::SetIsRead>(u"IsRead").Attribute(F(U::ufumessage_IsRead))
      .Property<&C::GetIsResponseRequested>(u"IsResponseRequested").Attribute(F(U::ufumessage_IsResponseRequested))
      .Property<&C::GetReferences>(u"References").Attribute(F(U::ufumessage_References))
      .Property<&C::GetReplyTo>(u"ReplyTo").Attribute(F(U::ufumessage_ReplyTo))
      .Property<&C::GetReceivedBy>(u"ReceivedBy").Attribute(F(U::ufumessage_ReceivedBy))
      .Property<&C::GetReceivedRepresenting>(u"ReceivedRepresenting").Attribute(F(U::ufumessage_ReceivedRepresenting))
      .Property<&C::GetApprovalRequestData>(u"ApprovalRequestData").Attribute(F(U::ufumessage_ApprovalRequestData))
      .Property<&C::GetVotingInformation>(u"VotingInformation").Attribute(F(U::ufumessage_VotingInformation))
      .Property<&C::GetReminderMessageData>(u"ReminderMessageData").Attribute(F(U::ufumessage_ReminderMessageData))
      // No field URI names these two: only the AllProperties shape returns them.
      .Property<&C::GetSenderSMTPAddress>(u"SenderSMTPAddress")
      .Property<&C::GetMailboxGuids>(u"MailboxGuids");
}

void KvDescribeType(TKvTypeTag<TKvEWSSmartResponse>, TRttiBuilder<TKvEWSSmartResponse>& B) {
  using C = TKvEWSSmartResponse;
  using U = TUnindexedFieldURI;
  auto F = [](TUnindexedFieldURI AURI) { return New<KvEWSField>(AURI); };
  B.Property<&C::GetToRecipients>(u"ToRecipients").Attribute(F(U::ufumessage_ToRecipients))
      .Property<&C::GetCcRecipients>(u"CcRecipients").Attribute(F(U::ufumessage_CcRecipients))
      .Property<&C::GetBccRecipients>(u"BccRecipients").Attribute(F(U::ufumessage_BccRecipients))
      .Property<&C::GetIsReadReceiptRequested, &C::SetIsReadReceiptRequested>(u"IsReadReceiptRequested")
      .Attribute(F(U::ufumessage_IsReadReceiptRequested))
      .Property<&C::GetIsDeliveryReceiptRequested, &C::SetIsDeliveryReceiptRequested>(u"IsDeliveryReceiptRequested")
      .Attribute(F(U::ufumessage_IsDeliveryReceiptRequested))
      .Property<&C::GetFrom>(u"From").Attribute(F(U::ufumessage_From))
      // Only a response element has these, and no field URI names them.
      .Property<&C::GetReferenceItemId>(u"ReferenceItemId")
      .Property<&C::GetNewBodyContent>(u"NewBodyContent")
      .Property<&C::GetReceivedBy>(u"ReceivedBy").Attribute(F(U::ufumessage_ReceivedBy))
      .Property<&C::GetReceivedRepresenting>(u"ReceivedRepresenting").Attribute(F(U::ufumessage_ReceivedRepresenting));
}

namespace {

const TKvDOMSelectOptions CFind{soCaseInsensitive, soLocalName};

template <class T>
void Drop(T*& AView) {
  if (T* v = std::exchange(AView, nullptr)) v->_Release();
}

// AParent's child SavedItemFolderId emptied and naming Sent Items; made as
// the first child when missing.
void SaveInSentItems(IKvDOMElement* AParent, bool AFirst) {
  TIntf<IKvDOMElement> LFolder = AParent->FindElement(u"SavedItemFolderId", CFind);
  if (!LFolder)
    LFolder = AFirst ? AParent->InsertElement(u"m:SavedItemFolderId", rdpFirst, nullptr)
                     : AParent->AddElement(u"m:SavedItemFolderId");
  LFolder->Clear();
  LFolder->AddElement(u"t:DistinguishedFolderId")->SetAttrib(u"Id", u"sentitems");
}

void NoSavedFolder(IKvDOMElement* AParent) {
  if (TIntf<IKvDOMElement> LFolder = AParent->FindElement(u"SavedItemFolderId", CFind))
    AParent->RemoveElement(LFolder.get());
}

bool LineIsBlank(const std::string& S, size_t AStart, size_t AEnd) {
  return AEnd == AStart || (AEnd == AStart + 1 && S[AStart] == '\r');
}

bool IsXUnsentField(const std::string& S, size_t AStart, size_t AEnd) {
  static const char CName[] = "x-unsent";
  size_t i = AStart;
  for (const char* p = CName; *p; ++p, ++i) {
    if (i >= AEnd) return false;
    char c = S[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *p) return false;
  }
  while (i < AEnd && (S[i] == ' ' || S[i] == '\t')) ++i;
  return i < AEnd && S[i] == ':';
}

// The bytes of a draft with "X-Unsent: 1" as the first line and no other
// X-Unsent field (with its folded lines) in the header block, which ends at
// the first empty line; the body and every other byte stay as they are.
std::string WithXUnsent(const std::string& S) {
  const size_t LFirstEnd = S.find('\n');
  const bool LCRLF = LFirstEnd != std::string::npos ? LFirstEnd > 0 && S[LFirstEnd - 1] == '\r' : true;
  std::string R = LCRLF ? "X-Unsent: 1\r\n" : "X-Unsent: 1\n";
  size_t p = 0;
  bool LInHeader = true, LSkipping = false;
  while (p < S.size()) {
    size_t e = S.find('\n', p);
    const size_t LNext = e == std::string::npos ? S.size() : e + 1;
    if (e == std::string::npos) e = S.size();
    const size_t LEnd = e > p && S[e - 1] == '\r' ? e - 1 : e;
    if (LInHeader) {
      if (LineIsBlank(S, p, e)) {
        LInHeader = false;
      } else if (LSkipping && (S[p] == ' ' || S[p] == '\t')) {
        p = LNext;
        continue;
      } else {
        LSkipping = IsXUnsentField(S, p, LEnd);
        if (LSkipping) {
          p = LNext;
          continue;
        }
      }
    }
    R.append(S, p, LNext - p);
    p = LNext;
  }
  return R;
}

}  // namespace

KV_CLASS_REFERENCE_DEFINITION(TKvEWSEMail, u"uKvEWSMessage")

TKvEWSEMail::TKvEWSEMail(TComponent* ACreator, const TItemId& AItemId) : TBase(ACreator, AItemId, TItemType::tMessage) {}

TKvEWSEMail::~TKvEWSEMail() {
  DropViews();
  for (TKvObject* v : FRetiredViews) v->_Release();
}

HRESULT TKvEWSEMail::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSEMail>(this, AIID, AObj)) return S_OK;
  return TBase::QueryInterface(AIID, AObj);
}

void TKvEWSEMail::DropViews() {
  Drop(FSender);
  Drop(FFrom);
  Drop(FToRecipients);
  Drop(FCcRecipients);
  Drop(FBccRecipients);
  Drop(FReplyTo);
  Drop(FReceivedBy);
  Drop(FReceivedRepresenting);
}

TIntf<IKvSOAPRequest> TKvEWSEMail::PendingCreate() {
  if (!GetID().Id.empty()) return TIntf<IKvSOAPRequest>();
  TIntf<IKvSOAPRequest> R = KvQueryIntf<IKvSOAPRequest>(FItem.get());
  if (!R || !SameText(KvDOMIntf<IKvDOMElement>(R->GetRequest())->GetLocalName(), u"CreateItem")) return TIntf<IKvSOAPRequest>();
  return R;
}

void TKvEWSEMail::ReloadItem(const TItemId& AItemId) {
  TBase::ReloadItem(AItemId);
  // Views an application may hold stay valid until the message goes; new
  // ones are made over the reloaded XML.
  for (TKvEWSRecipient** v : {&FSender, &FFrom, &FReceivedBy, &FReceivedRepresenting})
    if (*v) FRetiredViews.push_back(std::exchange(*v, nullptr));
  for (TKvEWSRecipients** v : {&FToRecipients, &FCcRecipients, &FBccRecipients, &FReplyTo})
    if (*v) FRetiredViews.push_back(std::exchange(*v, nullptr));
}

void TKvEWSEMail::SaveChanges(TKvEWSSaveOption ASaveOption) {
  if (TIntf<IKvSOAPRequest> R = PendingCreate()) R->GetRequest()->SetAttribute(u"MessageDisposition", u"SaveOnly");
  TBase::SaveChanges(ASaveOption);
}

TEwsMimeContent* TKvEWSEMail::GetMimeContent() {
  TEwsMimeContent* M = TBase::GetMimeContent();
  if (!Cur()->IsDraft()) return M;
  const String LText = M->AsElement()->GetNodeValue();
  const TBytes LBytes = KvDecodeBase64(RawByteString(TKvEncoding::ConvertW(LText, CP_UTF8).Bytes(), CP_UTF8));
  const std::string LOld(reinterpret_cast<const char*>(LBytes.data()), LBytes.size());
  const std::string LNew = WithXUnsent(LOld);
  if (LNew == LOld) return M;
  const String LEncoded = TKvEncoding::ConvertA(KvEncodeBase64(LNew.data(), static_cast<Cardinal>(LNew.size())), CP_UTF8);
  M->AsElement()->SetNodeValue(LEncoded);
  // The server copy too: the rewrite is no change to save.
  if (TIntf<IKvDOMElement> LOriginal = this->FEWSOBJECT_OLD->AsElement()->FindElement(u"MimeContent", CFind))
    LOriginal->SetNodeValue(LEncoded);
  return M;
}

TKvEWSRecipient* TKvEWSEMail::GetSender() {
  return View(FSender, [this] { return Cur()->Sender()->Mailbox(); });
}

TKvEWSRecipients* TKvEWSEMail::GetToRecipients() {
  return Views(FToRecipients, [this] { return Cur()->ToRecipients(); });
}

TKvEWSRecipients* TKvEWSEMail::GetCcRecipients() {
  return Views(FCcRecipients, [this] { return Cur()->CcRecipients(); });
}

TKvEWSRecipients* TKvEWSEMail::GetBccRecipients() {
  return Views(FBccRecipients, [this] { return Cur()->BccRecipients(); });
}

bool TKvEWSEMail::GetIsDeliveryReceiptRequested() { return Cur()->IsDeliveryReceiptRequested(); }

bool TKvEWSEMail::GetIsReadReceiptRequested() { return Cur()->IsReadReceiptRequested(); }

AnsiString TKvEWSEMail::GetConversationIndex() { return AnsiString(Cur()->ConversationIndex().Bytes()); }

String TKvEWSEMail::GetConversationTopic() { return Cur()->ConversationTopic(); }

TKvEWSRecipient* TKvEWSEMail::GetFrom() {
  return View(FFrom, [this] { return Cur()->From()->Mailbox(); });
}

String TKvEWSEMail::GetInternetMessageId() { return Cur()->InternetMessageId(); }

bool TKvEWSEMail::GetIsRead() { return Cur()->IsRead(); }

bool TKvEWSEMail::GetIsResponseRequested() { return Cur()->IsResponseRequested(); }

String TKvEWSEMail::GetReferences() { return Cur()->References(); }

TKvEWSRecipients* TKvEWSEMail::GetReplyTo() {
  return Views(FReplyTo, [this] { return Cur()->ReplyTo(); });
}

TKvEWSRecipient* TKvEWSEMail::GetReceivedBy() {
  return View(FReceivedBy, [this] { return Cur()->ReceivedBy()->Mailbox(); });
}

TKvEWSRecipient* TKvEWSEMail::GetReceivedRepresenting() {
  return View(FReceivedRepresenting, [this] { return Cur()->ReceivedRepresenting()->Mailbox(); });
}

TEwsApprovalRequestData* TKvEWSEMail::GetApprovalRequestData() {
  Need(TServerVersion::Exchange2013, u"ApprovalRequestData");
  return Cur()->ApprovalRequestData();
}

TEwsVotingInformation* TKvEWSEMail::GetVotingInformation() {
  Need(TServerVersion::Exchange2013, u"VotingInformation");
  return Cur()->VotingInformation();
}

TEwsReminderMessageData* TKvEWSEMail::GetReminderMessageData() {
  Need(TServerVersion::Exchange2013, u"ReminderMessageData");
  return Cur()->ReminderMessageData();
}

String TKvEWSEMail::GetSenderSMTPAddress() {
  Need(TServerVersion::Exchange2016, u"SenderSMTPAddress");
  return Cur()->SenderSMTPAddress();
}

TEwsMessageType_MailboxGuids* TKvEWSEMail::GetMailboxGuids() {
  Need(TServerVersion::Exchange2016, u"MailboxGuids");
  return Cur()->MailboxGuids();
}

void TKvEWSEMail::SetIsDeliveryReceiptRequested(bool AValue) { Cur()->SetIsDeliveryReceiptRequested(AValue); }

void TKvEWSEMail::SetIsReadReceiptRequested(bool AValue) { Cur()->SetIsReadReceiptRequested(AValue); }

void TKvEWSEMail::SetIsRead(bool AValue) { Cur()->SetIsRead(AValue); }

void TKvEWSEMail::SubmitMessage(bool AMoveToSentItems) {
  // Looked up, not read: a read would add the field to a new message.
  if (TIntf<IKvDOMElement> LSubmitted = Cur()->AsElement()->FindElement(u"IsSubmitted", CFind)) {
    const String v = Trim(LSubmitted->GetNodeValue());
    if (v == u"true" || v == u"1") throw Exception(_cKvEWSAlreadySubmitted);
  }
  const TServerVersion LVersion = KvEWSItemDetail::ServerVersion(this);
  bool LSaved = false;
  TKvEWSAttachments* LAttachments = SavedAttachments();
  if ((LVersion < TServerVersion::Exchange2013_SP1 || (LAttachments && LAttachments->Count() > 0)) && PendingCreate()) {
    SaveChanges(TKvEWSSaveOption::soAutoResolve);
    LSaved = true;
  }
  TIntf<IKvDOMElement> LMessage;
  if (TIntf<IKvSOAPRequest> LTemplate = PendingCreate()) {
    // The save's pruned copy (fields only read would go out empty); the
    // template stays pending as it was, for a save after a failed send.
    TIntf<IKvSOAPRequest> R = KvEWSItemDetail::CreateItemCopy(this, LTemplate.get());
    TIntf<IKvDOMElement> M = KvDOMIntf<IKvDOMElement>(R->GetRequest());
    if (AMoveToSentItems) {
      M->SetAttrib(u"MessageDisposition", u"SendAndSaveCopy");
      SaveInSentItems(M.get(), true);
    } else {
      M->SetAttrib(u"MessageDisposition", u"SendOnly");
      NoSavedFolder(M.get());
    }
    LMessage = PostChecked(R.get());
  } else {
    if (!LSaved) SaveChanges(TKvEWSSaveOption::soAutoResolve);
    TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:SendItem", u"m:SendItemResponse");
    TIntf<IKvDOMElement> M = KvDOMIntf<IKvDOMElement>(R->GetRequest());
    const TItemId LId = GetID();
    TIntf<IKvDOMElement> LItemId = M->AddElement(u"m:ItemIds")->AddElement(u"t:ItemId");
    LItemId->SetAttrib(u"Id", LId.Id);
    LItemId->SetAttrib(u"ChangeKey", LId.ChangeKey);
    if (AMoveToSentItems) {
      M->SetAttrib(u"SaveItemToFolder", u"true");
      if (LVersion > TServerVersion::Exchange2013) SaveInSentItems(M.get(), false);
    } else {
      M->SetAttrib(u"SaveItemToFolder", u"false");
      NoSavedFolder(M.get());
    }
    LMessage = PostChecked(R.get());
  }
  // Both copies, and nothing fetched: that this object sent the message is
  // no change to save.
  TKvXMLSchemaElementOnGetValue LFetch = Cur()->OnGetValue();
  Cur()->SetOnGetValue(nullptr);
  try {
    Cur()->SetIsSubmitted(true);
  } catch (...) {
    Cur()->SetOnGetValue(std::move(LFetch));
    throw;
  }
  Cur()->SetOnGetValue(std::move(LFetch));
  this->FEWSOBJECT_OLD->SetIsSubmitted(true);
}

TIntf<IKvEWSSmartResponse> TKvEWSEMail::CreateReply(bool AReplyAll) {
  return TIntf<IKvEWSSmartResponse>(New<TKvEWSSmartResponse>(
      this, AReplyAll ? TKvEWSSmartResponseType::srtReplyAll : TKvEWSSmartResponseType::srtReply));
}

TIntf<IKvEWSSmartResponse> TKvEWSEMail::CreateForward() {
  return TIntf<IKvEWSSmartResponse>(New<TKvEWSSmartResponse>(this, TKvEWSSmartResponseType::srtForward));
}

// --- TKvEWSSmartResponse ------------------------------------------------------

namespace {

TItemType ResponseItemType(TKvEWSSmartResponseType AType) {
  switch (AType) {
    case TKvEWSSmartResponseType::srtReply: return TItemType::tReplyToItem;
    case TKvEWSSmartResponseType::srtReplyAll: return TItemType::tReplyAllToItem;
    case TKvEWSSmartResponseType::srtForward: return TItemType::tForwardItem;
  }
  throw Exception(_cKvEWSResponseTypeNotSupported);
}

}  // namespace

KV_CLASS_REFERENCE_DEFINITION(TKvEWSSmartResponse, u"uKvEWSMessage")

TKvEWSSmartResponse::TKvEWSSmartResponse(TKvEWSEMail* ACreator, TKvEWSSmartResponseType AResponseType)
    : TBase(ACreator, TItemId(), ResponseItemType(AResponseType)), FResponseType(AResponseType) {
  const TItemId LId = ACreator->GetID();
  TEwsItemId* LReference = Cur()->ReferenceItemId();
  LReference->SetId(LId.Id);
  LReference->SetChangeKey(LId.ChangeKey);
  const String LSubject = ACreator->GetSubject();
  SetSubject((AResponseType == TKvEWSSmartResponseType::srtForward ? u"FW: " : u"RE: ") + LSubject);
}

TKvEWSSmartResponse::~TKvEWSSmartResponse() {
  Drop(FFrom);
  Drop(FToRecipients);
  Drop(FCcRecipients);
  Drop(FBccRecipients);
  Drop(FReceivedBy);
  Drop(FReceivedRepresenting);
  for (TKvObject* v : FRetiredViews) v->_Release();
}

HRESULT TKvEWSSmartResponse::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSSmartResponse>(this, AIID, AObj)) return S_OK;
  return TBase::QueryInterface(AIID, AObj);
}

String TKvEWSSmartResponse::GetSubject() { return TBase::GetSubject(); }

TEwsBody* TKvEWSSmartResponse::GetBody() { return TBase::GetBody(); }

void TKvEWSSmartResponse::SetSubject(const String& AValue) { TBase::SetSubject(AValue); }

TKvEWSRecipients* TKvEWSSmartResponse::GetToRecipients() {
  return Views(FToRecipients, [this] { return Cur()->ToRecipients(); });
}

TKvEWSRecipients* TKvEWSSmartResponse::GetCcRecipients() {
  return Views(FCcRecipients, [this] { return Cur()->CcRecipients(); });
}

TKvEWSRecipients* TKvEWSSmartResponse::GetBccRecipients() {
  return Views(FBccRecipients, [this] { return Cur()->BccRecipients(); });
}

bool TKvEWSSmartResponse::GetIsReadReceiptRequested() { return Cur()->IsReadReceiptRequested(); }

bool TKvEWSSmartResponse::GetIsDeliveryReceiptRequested() { return Cur()->IsDeliveryReceiptRequested(); }

TKvEWSRecipient* TKvEWSSmartResponse::GetFrom() {
  return View(FFrom, [this] { return Cur()->From()->Mailbox(); });
}

TEwsItemId* TKvEWSSmartResponse::GetReferenceItemId() { return Cur()->ReferenceItemId(); }

TEwsBody* TKvEWSSmartResponse::GetNewBodyContent() { return Cur()->NewBodyContent(); }

TKvEWSRecipient* TKvEWSSmartResponse::GetReceivedBy() {
  return View(FReceivedBy, [this] { return Cur()->ReceivedBy()->Mailbox(); });
}

TKvEWSRecipient* TKvEWSSmartResponse::GetReceivedRepresenting() {
  return View(FReceivedRepresenting, [this] { return Cur()->ReceivedRepresenting()->Mailbox(); });
}

void TKvEWSSmartResponse::SetIsReadReceiptRequested(bool AValue) { Cur()->SetIsReadReceiptRequested(AValue); }

void TKvEWSSmartResponse::SetIsDeliveryReceiptRequested(bool AValue) { Cur()->SetIsDeliveryReceiptRequested(AValue); }

TItemType TKvEWSSmartResponse::GetItemType() { return ResponseItemType(FResponseType); }

void TKvEWSSmartResponse::ReloadItem(const TItemId& AItemId) {
  TBase::ReloadItem(AItemId);
  for (TKvEWSRecipient** v : {&FFrom, &FReceivedBy, &FReceivedRepresenting})
    if (*v) FRetiredViews.push_back(std::exchange(*v, nullptr));
  for (TKvEWSRecipients** v : {&FToRecipients, &FCcRecipients, &FBccRecipients})
    if (*v) FRetiredViews.push_back(std::exchange(*v, nullptr));
}

void TKvEWSSmartResponse::BeforeSaveChanges(IKvSOAPRequest* ARequest) {
  TBase::BeforeSaveChanges(ARequest);
  TIntf<IKvDOMElement> M = KvDOMIntf<IKvDOMElement>(ARequest->GetRequest());
  if (!SameText(M->GetLocalName(), u"CreateItem")) return;
  // The schema has no place for attachments in a response element.
  if (TIntf<IKvDOMElement> A = Cur()->AsElement()->FindElement(u"Attachments", CFind))
    if (A->HasChildElements()) throw Exception(_cKvEWSResponseAttachments);
  M->SetAttrib(u"MessageDisposition",
               !FSubmitting ? u"SaveOnly" : FMoveToSentItems ? u"SendAndSaveCopy"
                                                             : u"SendOnly");
  TIntf<IKvDOMElement> LTarget = M->SelectSingleElement(u"Items", cKvEWSAnswer)->FirstElement();
  LTarget->SetInnerXML(Cur()->AsElement()->GetInnerXML());
  // Fields only read carry nothing; an empty Boolean or date is refused.
  for (TIntf<IKvDOMElement> c = LTarget->LastElement(); c;) {
    TIntf<IKvDOMElement> LPrev = c->PreviousElement();
    if (KvEWSItemDetail::IsEmptyElement(c.get())) LTarget->RemoveElement(c.get());
    c = LPrev;
  }
}

TIntf<IKvEWSEMail> TKvEWSSmartResponse::SaveResponse(TKvEWSSaveOption) {
  if (FSubmitted) throw Exception(_cKvEWSAlreadySubmitted);
  // Created, never updated: the option has nothing to resolve.
  TBase::SaveChanges(TKvEWSSaveOption::soAutoResolve);
  return KvQueryIntf<IKvEWSEMail>(GetMsgStore()->GetItem(GetID()));
}

void TKvEWSSmartResponse::SubmitMessage(bool AMoveToSentItems) {
  if (FSubmitted) throw Exception(_cKvEWSAlreadySubmitted);
  TIntf<IKvSOAPRequest> LTemplate = KvQueryIntf<IKvSOAPRequest>(FItem.get());
  // Saved, the response stands for the draft, which a CreateItem cannot send.
  if (!FIsNewItem || !LTemplate) throw Exception(_cKvEWSResponseSaved);
  FSubmitting = true;
  FMoveToSentItems = AMoveToSentItems;
  try {
    // The save's pruned copy, then the response check. A sent response has
    // no id in the answer: nothing is read, attached or reloaded after it.
    TIntf<IKvSOAPRequest> R = KvEWSItemDetail::CreateItemCopy(this, LTemplate.get());
    BeforeSaveChanges(R.get());
    PostChecked(R.get());
  } catch (...) {
    FSubmitting = false;
    throw;
  }
  FSubmitting = false;
  FSubmitted = true;
}

template void TKvEWSBaseItem<TEwsMessage>::KvDescribeMembers(TRttiBuilder<TKvEWSBaseItem<TEwsMessage>>&);
template void TKvEWSBaseItem<TEwsSmartResponse>::KvDescribeMembers(
    TRttiBuilder<TKvEWSBaseItem<TEwsSmartResponse>>&);

}  // namespace Korvane
