#include "uKvEWSMessage.h"

#include "uKvBase64.h"
#include "uKvEWSClasses.h"
#include "uKvEWSItem_Attachments.h"

namespace Korvane {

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

TIntf<IKvEWSSmartResponse> TKvEWSEMail::CreateReply(bool) { AbstractError(); }

TIntf<IKvEWSSmartResponse> TKvEWSEMail::CreateForward() { AbstractError(); }

}  // namespace Korvane
