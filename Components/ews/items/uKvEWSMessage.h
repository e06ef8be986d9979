// The e-mail message: typed fields and live recipient views over its working
// copy, sending (directly as a new message, or stored then sent), the
// save-only disposition of a new message's save, and the "X-Unsent" header of
// a draft's MIME content.
#pragma once

#include "uKvEWSItem.h"
#include "uKvEWSRecipients.h"

namespace Korvane {

inline constexpr char16_t _cKvEWSAlreadySubmitted[] = u"The message has already been submitted!";

class TKvEWSEMail : public TKvEWSBaseItem<TEwsMessage>, public virtual IKvEWSEMail {
  using TBase = TKvEWSBaseItem<TEwsMessage>;

 public:
  KV_CLASS(TKvEWSEMail, TKvEWSBaseItem<TEwsMessage>, u"uKvEWSMessage")
  // An empty id makes a new message (a pending CreateItem); any other loads it.
  TKvEWSEMail(TComponent* ACreator, const TItemId& AItemId);
  ~TKvEWSEMail() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TBase::_AddRef(); }
  int32_t _Release() override { return TBase::_Release(); }

  TItemType GetItemType() override { return TItemType::tMessage; }
  // A draft's content gets "X-Unsent: 1" as its only X-Unsent header line,
  // written into both copies (no change to save); other bytes stay as sent.
  TEwsMimeContent* GetMimeContent() override;
  // The views are built again over the reloaded XML.
  void ReloadItem(const TItemId& AItemId) override;
  // A new message is saved as a draft (MessageDisposition "SaveOnly").
  void SaveChanges(TKvEWSSaveOption ASaveOption) override;

  // IKvEWSEMail: each view shows the XML it was made for; one made before
  // a reload stays valid (over the earlier XML) until the message goes.
  TKvEWSRecipient* GetSender() override {
    return View(FSender, [this] { return Cur()->Sender()->Mailbox(); });
  }
  TKvEWSRecipients* GetToRecipients() override {
    return Views(FToRecipients, [this] { return Cur()->ToRecipients(); });
  }
  TKvEWSRecipients* GetCcRecipients() override {
    return Views(FCcRecipients, [this] { return Cur()->CcRecipients(); });
  }
  TKvEWSRecipients* GetBccRecipients() override {
    return Views(FBccRecipients, [this] { return Cur()->BccRecipients(); });
  }
  bool GetIsDeliveryReceiptRequested() override { return Cur()->IsDeliveryReceiptRequested(); }
  bool GetIsReadReceiptRequested() override { return Cur()->IsReadReceiptRequested(); }
  AnsiString GetConversationIndex() override { return AnsiString(Cur()->ConversationIndex().Bytes()); }
  String GetConversationTopic() override { return Cur()->ConversationTopic(); }
  TKvEWSRecipient* GetFrom() override {
    return View(FFrom, [this] { return Cur()->From()->Mailbox(); });
  }
  String GetInternetMessageId() override { return Cur()->InternetMessageId(); }
  bool GetIsRead() override { return Cur()->IsRead(); }
  bool GetIsResponseRequested() override { return Cur()->IsResponseRequested(); }
  String GetReferences() override { return Cur()->References(); }
  TKvEWSRecipients* GetReplyTo() override {
    return Views(FReplyTo, [this] { return Cur()->ReplyTo(); });
  }
  TKvEWSRecipient* GetReceivedBy() override {
    return View(FReceivedBy, [this] { return Cur()->ReceivedBy()->Mailbox(); });
  }
  TKvEWSRecipient* GetReceivedRepresenting() override {
    return View(FReceivedRepresenting, [this] { return Cur()->ReceivedRepresenting()->Mailbox(); });
  }
  TEwsApprovalRequestData* GetApprovalRequestData() override {
    Need(TServerVersion::Exchange2013, u"ApprovalRequestData");
    return Cur()->ApprovalRequestData();
  }
  TEwsVotingInformation* GetVotingInformation() override {
    Need(TServerVersion::Exchange2013, u"VotingInformation");
    return Cur()->VotingInformation();
  }
  TEwsReminderMessageData* GetReminderMessageData() override {
    Need(TServerVersion::Exchange2013, u"ReminderMessageData");
    return Cur()->ReminderMessageData();
  }
  String GetSenderSMTPAddress() override {
    Need(TServerVersion::Exchange2016, u"SenderSMTPAddress");
    return Cur()->SenderSMTPAddress();
  }
  TEwsMessageType_MailboxGuids* GetMailboxGuids() override {
    Need(TServerVersion::Exchange2016, u"MailboxGuids");
    return Cur()->MailboxGuids();
  }
  void SetIsDeliveryReceiptRequested(bool AValue) override { Cur()->SetIsDeliveryReceiptRequested(AValue); }
  void SetIsReadReceiptRequested(bool AValue) override { Cur()->SetIsReadReceiptRequested(AValue); }
  void SetIsRead(bool AValue) override { Cur()->SetIsRead(AValue); }
  // Sends the message; AMoveToSentItems keeps a copy in Sent Items. A second
  // call raises "The message has already been submitted!" and sends nothing.
  void SubmitMessage(bool AMoveToSentItems) override;
  // The smart responses are not available yet: both raise EAbstractError.
  TIntf<IKvEWSSmartResponse> CreateReply(bool AReplyAll) override;
  TIntf<IKvEWSSmartResponse> CreateForward() override;

  // The pending CreateItem request of a message not saved yet, else nil.
  TIntf<IKvSOAPRequest> PendingCreate();

 private:
  template <class F>
  TKvEWSRecipient* View(TKvEWSRecipient*& AField, F AMailbox) {
    if (!AField) {
      auto* r = New<TKvEWSRecipient>(AMailbox()->AsElement(), u"Mailbox", KvEWSItemDetail::ServerVersion(this));
      r->_AddRef();
      AField = r;
    }
    return AField;
  }
  template <class F>
  TKvEWSRecipients* Views(TKvEWSRecipients*& AField, F AParent) {
    if (!AField) {
      auto* r = New<TKvEWSRecipients>(AParent()->AsElement(), u"Mailbox", KvEWSItemDetail::ServerVersion(this));
      r->_AddRef();
      AField = r;
    }
    return AField;
  }
  void DropViews();

  TKvEWSRecipient* FSender = nullptr;
  TKvEWSRecipient* FFrom = nullptr;
  TKvEWSRecipients* FToRecipients = nullptr;
  TKvEWSRecipients* FCcRecipients = nullptr;
  TKvEWSRecipients* FBccRecipients = nullptr;
  TKvEWSRecipients* FReplyTo = nullptr;
  TKvEWSRecipient* FReceivedBy = nullptr;
  TKvEWSRecipient* FReceivedRepresenting = nullptr;
  // Views of earlier loads, each with its counted reference.
  std::vector<TKvObject*> FRetiredViews;
};

}  // namespace Korvane
