// The calendar item: typed access to the calendar fields with the server
// versions the newer ones need, all-day events kept on whole days, the
// wall-clock time of a Windows time zone turned into the stored instant,
// read-only parts left out of a save, and no meeting mail on a plain save.
// The meeting response: accept, tentatively accept or decline a meeting as
// a pending CreateItem, sent with Submit.
#pragma once

#include <utility>

#include "uKvEWSClasses.h"  // the accessors below read the schema classes inline
#include "uKvEWSItem.h"
#include "uKvEWSRecipients.h"

namespace Korvane {

inline constexpr char16_t _cKvEWSUnsupportedResponseType[] = u"Unsupported ResponseType";
inline constexpr char16_t _cKvEWSResponseObjectName[] =
    u"A meeting response can not carry an ObjectName: the server refuses the attribute!";

// Described once, in uKvEWSMessageEx_Calendar.cpp.
extern template void TKvEWSBaseItem<TEwsCalendarItem>::KvDescribeMembers(
    TRttiBuilder<TKvEWSBaseItem<TEwsCalendarItem>>&);

// A calendar item: an appointment or meeting, an occurrence or exception of
// a series, or a series' master. A version noted on an accessor is the
// server version it needs; below it the accessor raises before it touches
// the XML.
class TKvEWSCalendarItem : public TKvEWSBaseItem<TEwsCalendarItem>, public virtual IKvEWSCalendarItem {
  using TBase = TKvEWSBaseItem<TEwsCalendarItem>;

 public:
  // Publishes the calendar fields, each with its field URI where one names it.
  KV_DESCRIBED_CLASS_OUT_OF_LINE(TKvEWSCalendarItem, TKvEWSBaseItem<TEwsCalendarItem>)
  // An empty id makes a new calendar item (the CreateItem template); any
  // other loads it.
  TKvEWSCalendarItem(TComponent* ACreator, const TItemId& AItemId);

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TBase::_AddRef(); }
  int32_t _Release() override { return TBase::_Release(); }

  TItemType GetItemType() override { return TItemType::tCalendarItem; }
  // A plain save sends no meeting mail: SendMeetingInvitations (create) or
  // SendMeetingInvitationsOrCancellations (update) "SendToNone".
  void BeforeSaveChanges(IKvSOAPRequest* ARequest) override;
  // Leaves the organizer, the occurrence lists and the response objects
  // out (the server keeps them), and sends an emptied recurrence as the
  // deletion of the field.
  void SaveChanges(TKvEWSSaveOption ASaveOption) override;

  // The meeting operations; the meeting class implements them, here each
  // raises EAbstractError.
  void SaveMeeting(TKvEWSSaveOption ASaveOption,
                   TSendMeetingInvitationsOrCancellations ASendMeetingInvitationsOrCancellations) override;
  TIntf<IKvEWSCalendarItem> GetOccurrence(Integer idx) override;
  TIntf<IKvEWSCalendarItem> GetRecurringMaster() override;
  void ModifyRequiredAttendees(IKvEWSRecipients* ARecipients) override;
  void ModifyOptionalAttendees(IKvEWSRecipients* ARecipients) override;
  TIntf<IKvEwsMeetingResponse> CreateMeetingResponse(TKvEWSMeetingResponseAction AResponseType) override;

  // IKvEWSCalendarItem
  Integer GetAdjacentMeetingCount() override { return Cur()->AdjacentMeetingCount(); }
  TEwsNonEmptyArrayOfAllItems* GetAdjacentMeetings() override { return Cur()->AdjacentMeetings(); }
  bool GetAllowNewTimeProposal() override { return Cur()->AllowNewTimeProposal(); }
  TDateTime GetAppointmentReplyTime() override { return Cur()->AppointmentReplyTime(); }
  Integer GetAppointmentSequenceNumber() override { return Cur()->AppointmentSequenceNumber(); }
  Integer GetAppointmentState() override { return Cur()->AppointmentState(); }
  // citRecurringMaster also for an item that carries t:Recurrence but no
  // type, or "Single".
  TCalendarItemType GetCalendarItemType() override;
  Integer GetConferenceType() override { return Cur()->ConferenceType(); }
  Integer GetConflictingMeetingCount() override { return Cur()->ConflictingMeetingCount(); }
  TEwsNonEmptyArrayOfAllItems* GetConflictingMeetings() override { return Cur()->ConflictingMeetings(); }
  TDateTime GetDateTimeStamp() override { return Cur()->DateTimeStamp(); }
  TEwsNonEmptyArrayOfDeletedOccurrences* GetDeletedOccurrences() override { return Cur()->DeletedOccurrences(); }
  String GetDuration() override { return Cur()->Duration(); }
  TDateTime GetEndDateTime() override { return Cur()->End_(); }
  TEwsOccurrenceInfo* GetFirstOccurrence() override { return Cur()->FirstOccurrence(); }
  // Exchange2015.
  TEwsArrayOfInboxReminder* GetInboxReminders() override {
    Need(TServerVersion::Exchange2015, u"InboxReminders");
    return Cur()->InboxReminders();
  }
  TLegacyFreeBusy GetIntendedFreeBusyStatus() override { return Cur()->IntendedFreeBusyStatus(); }
  bool GetIsAllDayEvent() override { return Cur()->IsAllDayEvent(); }
  bool GetIsCancelled() override { return Cur()->IsCancelled(); }
  bool GetIsMeeting() override { return Cur()->IsMeeting(); }
  bool GetIsOnlineMeeting() override { return Cur()->IsOnlineMeeting(); }
  bool GetIsRecurring() override { return Cur()->IsRecurring(); }
  bool GetIsResponseRequested() override { return Cur()->IsResponseRequested(); }
  TEwsOccurrenceInfo* GetLastOccurrence() override { return Cur()->LastOccurrence(); }
  TLegacyFreeBusy GetLegacyFreeBusyStatus() override { return Cur()->LegacyFreeBusyStatus(); }
  String GetLocation() override { return Cur()->Location(); }
  bool GetMeetingRequestWasSent() override { return Cur()->MeetingRequestWasSent(); }
  TEwsTimeZone* GetMeetingTimeZone() override { return Cur()->MeetingTimeZone(); }
  String GetMeetingWorkspaceUrl() override { return Cur()->MeetingWorkspaceUrl(); }
  TEwsNonEmptyArrayOfOccurrenceInfo* GetModifiedOccurrences() override { return Cur()->ModifiedOccurrences(); }
  TResponseType GetMyResponseType() override { return Cur()->MyResponseType(); }
  String GetNetShowUrl() override { return Cur()->NetShowUrl(); }
  TEwsNonEmptyArrayOfAttendees* GetOptionalAttendees() override { return Cur()->OptionalAttendees(); }
  TEwsSingleRecipient* GetOrganizer() override { return Cur()->Organizer(); }
  TDateTime GetOriginalStart() override { return Cur()->OriginalStart(); }
  TEwsRecurrence* GetRecurrence() override { return Cur()->Recurrence(); }
  TDateTime GetRecurrenceId() override { return Cur()->RecurrenceId(); }
  TEwsNonEmptyArrayOfAttendees* GetRequiredAttendees() override { return Cur()->RequiredAttendees(); }
  TEwsNonEmptyArrayOfAttendees* GetResources() override { return Cur()->Resources(); }
  TDateTime GetStartDateTime() override { return Cur()->Start_(); }
  String GetTimeZone() override { return Cur()->TimeZone(); }
  String GetUID() override { return Cur()->UID(); }
  String GetWhen() override { return Cur()->When(); }
  // Exchange2016.
  TEwsCalendarActivityData* GetCalendarActivityData() override {
    Need(TServerVersion::Exchange2016, u"CalendarActivityData");
    return Cur()->CalendarActivityData();
  }
  // Exchange2010.
  TEwsTimeZoneDefinition* GetEndTimeZone() override {
    Need(TServerVersion::Exchange2010, u"EndTimeZone");
    return Cur()->EndTimeZone();
  }
  // The rest of the getters: Exchange2013.
  String GetEndTimeZoneId() override {
    Need(TServerVersion::Exchange2013, u"EndTimeZoneId");
    return Cur()->EndTimeZoneId();
  }
  TDateTime GetEndWallClock() override {
    Need(TServerVersion::Exchange2013, u"EndWallClock");
    return Cur()->EndWallClock();
  }
  TEwsEnhancedLocation* GetEnhancedLocation() override {
    Need(TServerVersion::Exchange2013, u"EnhancedLocation");
    return Cur()->EnhancedLocation();
  }
  bool GetIsOrganizer() override {
    Need(TServerVersion::Exchange2013, u"IsOrganizer");
    return Cur()->IsOrganizer();
  }
  String GetJoinOnlineMeetingUrl() override {
    Need(TServerVersion::Exchange2013, u"JoinOnlineMeetingUrl");
    return Cur()->JoinOnlineMeetingUrl();
  }
  TEwsOnlineMeetingSettings* GetOnlineMeetingSettings() override {
    Need(TServerVersion::Exchange2013, u"OnlineMeetingSettings");
    return Cur()->OnlineMeetingSettings();
  }
  TEwsTimeZoneDefinition* GetStartTimeZone() override {
    Need(TServerVersion::Exchange2013, u"StartTimeZone");
    return Cur()->StartTimeZone();
  }
  String GetStartTimeZoneId() override {
    Need(TServerVersion::Exchange2013, u"StartTimeZoneId");
    return Cur()->StartTimeZoneId();
  }
  TDateTime GetStartWallClock() override {
    Need(TServerVersion::Exchange2013, u"StartWallClock");
    return Cur()->StartWallClock();
  }
  void SetAppointmentReplyTime(TDateTime AValue) override { Cur()->SetAppointmentReplyTime(AValue); }
  void SetAppointmentState(Integer AValue) override { Cur()->SetAppointmentState(AValue); }
  void SetDuration(const String& AValue) override { Cur()->SetDuration(AValue); }
  // On an all-day event the value is cut to its day.
  void SetEndDateTime(TDateTime AValue) override;
  // True also cuts Start and End to their days.
  void SetIsAllDayEvent(bool AValue) override;
  void SetLegacyFreeBusyStatus(TLegacyFreeBusy AValue) override { Cur()->SetLegacyFreeBusyStatus(AValue); }
  void SetLocation(const String& AValue) override { Cur()->SetLocation(AValue); }
  void SetOriginalStart(TDateTime AValue) override { Cur()->SetOriginalStart(AValue); }
  // On an all-day event the value is cut to its day.
  void SetStartDateTime(TDateTime AValue) override;
  void SetWhen(const String& AValue) override { Cur()->SetWhen(AValue); }
  // AValue is the wall-clock time in the Windows time zone ATimezoneId; the
  // start becomes that instant (the zone's offset at that time, daylight
  // saving included) and t:StartTimeZone names the zone (Exchange2013). An
  // id the session does not know raises "The specified TimezoneId is not
  // valid!"; nothing is written then.
  void SetTimezoneStartDateTime(TDateTime AValue, const String& ATimezoneId) override;
  // The same for the end, with t:EndTimeZone (Exchange2010).
  void SetTimezoneEndDateTime(TDateTime AValue, const String& ATimezoneId) override;
};

inline constexpr char16_t _cKvEWSErrorCalendarCannotUseIdForRecurringMasterId[] =
    u"ErrorCalendarCannotUseIdForRecurringMasterId";
inline constexpr char16_t _cKvEWSNotARecurringAppointment[] = u"The calendaritem is not a recurring appointment!";
inline constexpr char16_t _cKvEWSNotAnOccurrence[] = u"The calendaritem is not an occurrence!";
inline constexpr char16_t _cKvEWSRecurringMasterNotFound[] = u"Failed to locate the recurring master via the UID!";
inline constexpr char16_t _cKvEWSOccurrenceNotACalendarItem[] = u"The occurrence is not a calendar item!";

// The calendar item every store and folder makes: a meeting saved so that
// the server sends invitations, updates or cancellations only as asked,
// occurrences and masters of a series, attendee lists replaced by
// recipient lists, and responses to a meeting.
class TKvEWSCalendarItemEx : public TKvEWSCalendarItem {
  using TBase = TKvEWSCalendarItem;

 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSCalendarItemEx, TKvEWSCalendarItem)
  TKvEWSCalendarItemEx(TComponent* ACreator, const TItemId& AItemId) : TBase(ACreator, AItemId) {}

  // The send mode of this save on SendMeetingInvitations (create) or
  // SendMeetingInvitationsOrCancellations (update).
  void BeforeSaveChanges(IKvSOAPRequest* ARequest) override;
  // Every save ends with the send mode back at smiocSendToNone.
  void SaveChanges(TKvEWSSaveOption ASaveOption) override;

  // A new meeting is created once with the mode (the two "changed" modes as
  // their "all" forms: every attendee of a new meeting is new). An existing
  // one whose attendee lists changed is saved twice: first everything but
  // the attendees without mail, then the attendees with the mode; with the
  // lists unchanged it is saved once with the mode.
  void SaveMeeting(TKvEWSSaveOption ASaveOption,
                   TSendMeetingInvitationsOrCancellations ASendMeetingInvitationsOrCancellations) override;
  // The occurrence AIdx (from 1) of a recurring master, through the store.
  TIntf<IKvEWSCalendarItem> GetOccurrence(Integer idx) override;
  // The master of an occurrence or exception, found in its parent folder by
  // the series' global object id and checked by its UID.
  TIntf<IKvEWSCalendarItem> GetRecurringMaster() override;
  // The attendee list becomes ARecipients (addresses compared ignoring
  // case): others go, the rest keep their order, new ones follow in list
  // order. The mailbox owner's own entry stays. Nothing is saved.
  void ModifyRequiredAttendees(IKvEWSRecipients* ARecipients) override;
  // The same without the owner's rule.
  void ModifyOptionalAttendees(IKvEWSRecipients* ARecipients) override;
  TIntf<IKvEwsMeetingResponse> CreateMeetingResponse(TKvEWSMeetingResponseAction AResponseType) override;

  TSendMeetingInvitationsOrCancellations SendMode() const { return FSendMeetingInvitationsOrCancellations; }

 private:
  void ModifyAttendees(const char16_t* AListName, IKvEWSRecipients* ARecipients, const String& AOwner);

  TSendMeetingInvitationsOrCancellations FSendMeetingInvitationsOrCancellations =
      TSendMeetingInvitationsOrCancellations::smiocSendToNone;
};

// A response object (accept, tentative, decline) over the schema class T of
// its element, which lives in a pending CreateItem request below m:Items.
// The response keeps the item it answers alive.
template <class T>
class TKvEwsWellKnownResponse : public TKvEWSPropObject<T>, public virtual IKvEwsWellKnownResponse {
  using TBase = TKvEWSPropObject<T>;

 public:
  KV_GENERIC_CLASS(TKvEwsWellKnownResponse, TKvEWSPropObject<T>, u"uKvEWSMessageEx",
                   KvGenericName(u"TKvEwsWellKnownResponse", {::Korvane::TypeInfo<T*>()}))
  // A type outside raAccept..raDecline raises "Unsupported ResponseType"
  // and makes nothing.
  TKvEwsWellKnownResponse(IKvEWSItem* AReferenceItem, TEwsItem* AReferenceEwsItem,
                          TKvEWSMeetingResponseAction AResponseType);
  ~TKvEwsWellKnownResponse() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvEwsWellKnownResponse>(this, AIID, AObj)) return S_OK;
    return TBase::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TBase::_AddRef(); }
  int32_t _Release() override { return TBase::_Release(); }
  TItemId GetID() override { return TBase::GetID(); }
  TComponent* GetCreatedBy() override { return TBase::GetCreatedBy(); }
  TKvEWSProperties* GetProperties() override { return TBase::GetProperties(); }
  void DisplayProperties() override { TBase::DisplayProperties(); }
  TKvEWSProperty* PropertyByName(const TKvEWSPropDef& APropDef) override { return TBase::PropertyByName(APropDef); }
  bool HasProperty(const TKvEWSPropDef& APropDef) override { return TBase::HasProperty(APropDef); }

  // IKvEwsWellKnownResponse
  TKvEWSAttachments* GetAttachments() override;
  TKvEWSRecipients* GetBccRecipients() override {
    return Views(FBccRecipients, [this] { return Cur()->BccRecipients(); });
  }
  TEwsBody* GetBody() override { return Cur()->Body(); }
  TKvEWSRecipients* GetCcRecipients() override {
    return Views(FCcRecipients, [this] { return Cur()->CcRecipients(); });
  }
  TKvEWSRecipient* GetFrom() override {
    return View(FFrom, [this] { return Cur()->From()->Mailbox(); });
  }
  TEwsNonEmptyArrayOfInternetHeaders* GetInternetMessageHeaders() override { return Cur()->InternetMessageHeaders(); }
  bool GetIsDeliveryReceiptRequested() override { return Cur()->IsDeliveryReceiptRequested(); }
  bool GetIsReadReceiptRequested() override { return Cur()->IsReadReceiptRequested(); }
  String GetItemClass() override { return Cur()->ItemClass(); }
  String GetObjectName() override { return Cur()->ObjectName(); }
  TEwsItemId* GetReferenceItemId() override { return Cur()->ReferenceItemId(); }
  TKvEWSRecipient* GetSender() override {
    return View(FSender, [this] { return Cur()->Sender()->Mailbox(); });
  }
  // t:Sensitivity: the response element has no place for extended
  // properties, so the MAPI property could not be sent.
  TSensitivityChoices GetSensitivity() override { return Cur()->Sensitivity(); }
  TKvEWSRecipients* GetToRecipients() override {
    return Views(FToRecipients, [this] { return Cur()->ToRecipients(); });
  }
  void SetIsDeliveryReceiptRequested(bool AValue) override { Cur()->SetIsDeliveryReceiptRequested(AValue); }
  void SetIsReadReceiptRequested(bool AValue) override { Cur()->SetIsReadReceiptRequested(AValue); }
  void SetItemClass(const String& AValue) override { Cur()->SetItemClass(AValue); }
  // The server refuses the attribute on a meeting response: any name but
  // the empty one raises and nothing is written.
  void SetObjectName(const String& AValue) override;
  void SetSensitivity(TSensitivityChoices AValue) override { Cur()->SetSensitivity(AValue); }
  // Posts the pending CreateItem with the disposition ("SaveOnly",
  // "SendAndSaveCopy", "SendOnly"). An id in the answer becomes the
  // response's; when the answer names the calendar item, its new id and
  // change key go into the item answered too. Nothing guards against a
  // second call: it posts the same request again.
  void Submit(TMessageDispositionType AMessageDisposition) override;

  // The pending CreateItem.
  IKvSOAPRequest* Request() const { return FSOAPRequest.get(); }

 protected:
  T* Cur() const { return this->FEWSOBJECT_NEW; }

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

  TEwsItem* FReferenceEwsItem = nullptr;
  TIntf<IKvEWSItem> FReferenceItem;
  TKvEWSRecipient* FSender = nullptr;
  TKvEWSRecipient* FFrom = nullptr;
  TKvEWSRecipients* FToRecipients = nullptr;
  TKvEWSRecipients* FCcRecipients = nullptr;
  TKvEWSRecipients* FBccRecipients = nullptr;
  TObject* FAttachments = nullptr;
  TIntf<IKvSOAPRequest> FSOAPRequest;
};

namespace KvEWSCalendarDetail {
// The object behind AItem, the response's creator; an unsupported
// AResponseType raises "Unsupported ResponseType" first.
TComponent* ResponseCreator(IKvEWSItem* AItem, TKvEWSMeetingResponseAction AResponseType);
// "t:AcceptItem", "t:TentativelyAcceptItem" or "t:DeclineItem".
String ResponseElementName(TKvEWSMeetingResponseAction AResponseType);
String DispositionText(TMessageDispositionType AValue);
// AItemId into the answered item's working copy (through its object when
// it is one of ours, so that a reload since does not leave it on an old view).
void SetReferenceId(IKvEWSItem* AItem, TEwsItem* AView, const TItemId& AItemId);
}  // namespace KvEWSCalendarDetail

template <class T>
TKvEwsWellKnownResponse<T>::TKvEwsWellKnownResponse(IKvEWSItem* AReferenceItem, TEwsItem* AReferenceEwsItem,
                                                    TKvEWSMeetingResponseAction AResponseType)
    : TBase(KvEWSCalendarDetail::ResponseCreator(AReferenceItem, AResponseType), true),
      FReferenceEwsItem(AReferenceEwsItem),
      FReferenceItem(AReferenceItem) {
  FSOAPRequest = this->CreateRequest(nullptr, u"m:CreateItem", u"m:CreateItemResponse");
  TKvDOMElement* LResponse = FSOAPRequest->GetRequest()->AddElement(u"m:Items")->AddElement(KvEWSCalendarDetail::ResponseElementName(AResponseType));
  TKvDOMElement* LReference = LResponse->AddElement(u"t:ReferenceItemId");
  const TItemId LId = AReferenceItem->GetID();
  LReference->SetAttribute(u"Id", LId.Id);
  if (KvEWSItemDetail::ServerVersion(this) >= TServerVersion::Exchange2013_SP1)
    LReference->SetAttribute(u"ChangeKey", LId.ChangeKey);
  this->SetPropData(KvDOMIntf<IKvDOMElement>(LResponse).get());
}

template <class T>
TKvEwsWellKnownResponse<T>::~TKvEwsWellKnownResponse() {
  for (TKvEWSRecipient** v : {&FSender, &FFrom})
    if (TKvEWSRecipient* r = std::exchange(*v, nullptr)) r->_Release();
  for (TKvEWSRecipients** v : {&FToRecipients, &FCcRecipients, &FBccRecipients})
    if (TKvEWSRecipients* r = std::exchange(*v, nullptr)) r->_Release();
  KvFree(FAttachments);
  FReferenceItem = nullptr;
  FSOAPRequest = nullptr;
}

template <class T>
TKvEWSAttachments* TKvEwsWellKnownResponse<T>::GetAttachments() {
  return KvEWSItemDetail::AttachmentsOf(this, FAttachments, [this] { return Cur()->Attachments(); });
}

template <class T>
void TKvEwsWellKnownResponse<T>::SetObjectName(const String& AValue) {
  if (!AValue.empty()) throw Exception(_cKvEWSResponseObjectName);
}

template <class T>
void TKvEwsWellKnownResponse<T>::Submit(TMessageDispositionType AMessageDisposition) {
  FSOAPRequest->GetRequest()->SetAttribute(u"MessageDisposition",
                                           KvEWSCalendarDetail::DispositionText(AMessageDisposition));
  TIntf<IKvDOMElement> LMessage = this->PostChecked(FSOAPRequest.get());
  TIntf<IKvDOMElement> LId = LMessage->SelectSingleElement(u"//ItemId", TKvDOMSelectOptions{soCaseInsensitive, soLocalName});
  if (!LId) return;
  const TItemId LNew{LId->GetAttrib(u"Id"), LId->GetAttrib(u"ChangeKey")};
  this->SetId(LNew);
  // Another item's id (the response message the server made) is not the
  // calendar item's: written there, the item's next save would change it.
  TIntf<IKvDOMElement> LItem = LId->ParentElement();
  if (LItem && SameText(LItem->GetLocalName(), u"CalendarItem"))
    KvEWSCalendarDetail::SetReferenceId(FReferenceItem.get(), FReferenceEwsItem, LNew);
}

// The response that a calendar item's CreateMeetingResponse makes, with a
// proposed new time (Exchange2013).
class TKvEwsMeetingResponse : public TKvEwsWellKnownResponse<TEwsMeetingRegistrationResponseObject>,
                              public virtual IKvEwsMeetingResponse {
  using TBase = TKvEwsWellKnownResponse<TEwsMeetingRegistrationResponseObject>;

 public:
  KV_CLASS_OUT_OF_LINE(TKvEwsMeetingResponse, TKvEwsWellKnownResponse<TEwsMeetingRegistrationResponseObject>)
  TKvEwsMeetingResponse(IKvEWSItem* AReferenceItem, TEwsItem* AReferenceEwsItem,
                        TKvEWSMeetingResponseAction AResponseType)
      : TBase(AReferenceItem, AReferenceEwsItem, AResponseType) {}

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TBase::_AddRef(); }
  int32_t _Release() override { return TBase::_Release(); }

  // IKvEwsMeetingResponse: each needs Exchange2013 and names itself.
  TDateTime GetProposedEnd() override;
  TDateTime GetProposedStart() override;
  void SetProposedEnd(TDateTime AValue) override;
  void SetProposedStart(TDateTime AValue) override;
};

}  // namespace Korvane
