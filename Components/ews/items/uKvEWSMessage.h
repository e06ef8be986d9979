// The e-mail message: typed fields and live recipient views over its working
// copy, sending (directly as a new message, or stored then sent), the
// save-only disposition of a new message's save, and the "X-Unsent" header of
// a draft's MIME content; replies and forwards of a stored message.
#pragma once

#include "uKvEWSItem.h"
#include "uKvEWSRecipients.h"

namespace Korvane {

inline constexpr char16_t _cKvEWSAlreadySubmitted[] = u"The message has already been submitted!";
inline constexpr char16_t _cKvEWSResponseTypeNotSupported[] = u"The specified responsetype is not supported!";
inline constexpr char16_t _cKvEWSResponseAttachments[] =
    u"A reply or forward can not carry attachments: add them to the saved draft!";
inline constexpr char16_t _cKvEWSResponseSaved[] = u"The response has been saved: submit the saved message!";

class TEwsSmartResponse;

enum class TKvEWSSmartResponseType : uint8_t { srtReply,
                                               srtReplyAll,
                                               srtForward };

class TKvEWSEMail : public TKvEWSBaseItem<TEwsMessage>, public virtual IKvEWSEMail {
  using TBase = TKvEWSBaseItem<TEwsMessage>;

 public:
  // Publishes the message fields, each with its field URI.
  KV_DESCRIBED_CLASS_OUT_OF_LINE(TKvEWSEMail, TKvEWSBaseItem<TEwsMessage>)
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
  TKvEWSRecipient* GetSender() override;
  TKvEWSRecipients* GetToRecipients() override;
  TKvEWSRecipients* GetCcRecipients() override;
  TKvEWSRecipients* GetBccRecipients() override;
  bool GetIsDeliveryReceiptRequested() override;
  bool GetIsReadReceiptRequested() override;
  AnsiString GetConversationIndex() override;
  String GetConversationTopic() override;
  TKvEWSRecipient* GetFrom() override;
  String GetInternetMessageId() override;
  bool GetIsRead() override;
  bool GetIsResponseRequested() override;
  String GetReferences() override;
  TKvEWSRecipients* GetReplyTo() override;
  TKvEWSRecipient* GetReceivedBy() override;
  TKvEWSRecipient* GetReceivedRepresenting() override;
  TEwsApprovalRequestData* GetApprovalRequestData() override;
  TEwsVotingInformation* GetVotingInformation() override;
  TEwsReminderMessageData* GetReminderMessageData() override;
  String GetSenderSMTPAddress() override;
  TEwsMessageType_MailboxGuids* GetMailboxGuids() override;
  void SetIsDeliveryReceiptRequested(bool AValue) override;
  void SetIsReadReceiptRequested(bool AValue) override;
  void SetIsRead(bool AValue) override;
  // Sends the message; AMoveToSentItems keeps a copy in Sent Items. A second
  // call raises "The message has already been submitted!" and sends nothing.
  void SubmitMessage(bool AMoveToSentItems) override;
  // A new reply (to all when AReplyAll) or forward of this message.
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

// IKvEWSSmartResponse's SaveChanges under another name: the generic item's
// SaveChanges takes the same argument and returns nothing.
class TKvEWSSmartResponseSaveSlot : public virtual IKvEWSSmartResponse {
 public:
  TIntf<IKvEWSEMail> SaveChanges(TKvEWSSaveOption ASaveOption) final { return SaveResponse(ASaveOption); }

 protected:
  virtual TIntf<IKvEWSEMail> SaveResponse(TKvEWSSaveOption ASaveOption) = 0;
};

// Described once, in the message's unit.
extern template void TKvEWSBaseItem<TEwsSmartResponse>::KvDescribeMembers(
    TRttiBuilder<TKvEWSBaseItem<TEwsSmartResponse>>&);

// A reply, reply to all or forward of a stored message: only the new part
// and a reference to the message go to the server, which builds the rest.
class TKvEWSSmartResponse : public TKvEWSBaseItem<TEwsSmartResponse>, public TKvEWSSmartResponseSaveSlot {
  using TBase = TKvEWSBaseItem<TEwsSmartResponse>;

 public:
  // Publishes the response's fields; those a message has too with the
  // message's field URIs.
  KV_DESCRIBED_CLASS_OUT_OF_LINE(TKvEWSSmartResponse, TKvEWSBaseItem<TEwsSmartResponse>)
  // A new response to ACreator's message as it is now (its id and change
  // key), subject "RE: " or "FW: " and the message's subject. A type outside
  // the enumeration raises "The specified responsetype is not supported!".
  TKvEWSSmartResponse(TKvEWSEMail* ACreator, TKvEWSSmartResponseType AResponseType);
  ~TKvEWSSmartResponse() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TBase::_AddRef(); }
  int32_t _Release() override { return TBase::_Release(); }

  TItemType GetItemType() override;
  // Sets the disposition of the CreateItem and puts the working element back
  // into it, without the fields that carry nothing.
  void BeforeSaveChanges(IKvSOAPRequest* ARequest) override;
  void ReloadItem(const TItemId& AItemId) override;

  // IKvEWSSmartResponse
  String GetSubject() override;
  TEwsBody* GetBody() override;
  TKvEWSRecipients* GetToRecipients() override;
  TKvEWSRecipients* GetCcRecipients() override;
  TKvEWSRecipients* GetBccRecipients() override;
  bool GetIsReadReceiptRequested() override;
  bool GetIsDeliveryReceiptRequested() override;
  TKvEWSRecipient* GetFrom() override;
  TEwsItemId* GetReferenceItemId() override;
  TEwsBody* GetNewBodyContent() override;
  TKvEWSRecipient* GetReceivedBy() override;
  TKvEWSRecipient* GetReceivedRepresenting() override;
  void SetSubject(const String& AValue) override;
  void SetIsReadReceiptRequested(bool AValue) override;
  void SetIsDeliveryReceiptRequested(bool AValue) override;
  // Sends the response (AMoveToSentItems: "SendAndSaveCopy", else
  // "SendOnly"). The answer names no item: nothing is read or returned. A
  // second call raises "The message has already been submitted!".
  void SubmitMessage(bool AMoveToSentItems) override;

 protected:
  // Saves the response as a draft ("SaveOnly", whatever the option) and
  // returns the draft, loaded through the message store.
  TIntf<IKvEWSEMail> SaveResponse(TKvEWSSaveOption ASaveOption) override;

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

  TKvEWSSmartResponseType FResponseType;
  TKvEWSRecipient* FFrom = nullptr;
  TKvEWSRecipients* FToRecipients = nullptr;
  TKvEWSRecipients* FCcRecipients = nullptr;
  TKvEWSRecipients* FBccRecipients = nullptr;
  TKvEWSRecipient* FReceivedBy = nullptr;
  TKvEWSRecipient* FReceivedRepresenting = nullptr;
  // Views of earlier loads, each with its counted reference.
  std::vector<TKvObject*> FRetiredViews;
  // Decides the disposition of the CreateItem being posted.
  bool FSubmitting = false;
  bool FMoveToSentItems = false;
  bool FSubmitted = false;
};

}  // namespace Korvane
