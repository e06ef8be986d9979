#include "uKvEWSMessageEx_Calendar.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

#include "uKvDateTimeUtils.h"
#include "uKvEWSClasses.h"
#include "uKvEWSItem_Attachments.h"

namespace Korvane {

void KvDescribeType(TKvTypeTag<TKvEWSCalendarItem>, TRttiBuilder<TKvEWSCalendarItem>& B) {
  using C = TKvEWSCalendarItem;
  using U = TUnindexedFieldURI;
  auto F = [](TUnindexedFieldURI AURI) { return New<KvEWSField>(AURI); };
  B.Property<&C::GetUID>(u"UID").Attribute(F(U::ufucalendar_UID));
  B.Property<&C::GetRecurrenceId>(u"RecurrenceId").Attribute(F(U::ufucalendar_RecurrenceId));
  B.Property<&C::GetDateTimeStamp>(u"DateTimeStamp").Attribute(F(U::ufucalendar_DateTimeStamp));
  // t:Start and t:End.
  B.Property<&C::GetStartDateTime, &C::SetStartDateTime>(u"StartDateTime").Attribute(F(U::ufucalendar_Start));
  B.Property<&C::GetEndDateTime, &C::SetEndDateTime>(u"EndDateTime").Attribute(F(U::ufucalendar_End));
  B.Property<&C::GetOriginalStart, &C::SetOriginalStart>(u"OriginalStart").Attribute(F(U::ufucalendar_OriginalStart));
  B.Property<&C::GetIsAllDayEvent, &C::SetIsAllDayEvent>(u"IsAllDayEvent").Attribute(F(U::ufucalendar_IsAllDayEvent));
  B.Property<&C::GetLegacyFreeBusyStatus, &C::SetLegacyFreeBusyStatus>(u"LegacyFreeBusyStatus")
      .Attribute(F(U::ufucalendar_LegacyFreeBusyStatus));
  B.Property<&C::GetLocation, &C::SetLocation>(u"Location").Attribute(F(U::ufucalendar_Location));
  B.Property<&C::GetWhen, &C::SetWhen>(u"When").Attribute(F(U::ufucalendar_When));
  B.Property<&C::GetIsMeeting>(u"IsMeeting").Attribute(F(U::ufucalendar_IsMeeting));
  B.Property<&C::GetIsCancelled>(u"IsCancelled").Attribute(F(U::ufucalendar_IsCancelled));
  B.Property<&C::GetIsRecurring>(u"IsRecurring").Attribute(F(U::ufucalendar_IsRecurring));
  B.Property<&C::GetMeetingRequestWasSent>(u"MeetingRequestWasSent").Attribute(F(U::ufucalendar_MeetingRequestWasSent));
  B.Property<&C::GetIsResponseRequested>(u"IsResponseRequested").Attribute(F(U::ufucalendar_IsResponseRequested));
  B.Property<&C::GetCalendarItemType>(u"CalendarItemType").Attribute(F(U::ufucalendar_CalendarItemType));
  B.Property<&C::GetMyResponseType>(u"MyResponseType").Attribute(F(U::ufucalendar_MyResponseType));
  B.Property<&C::GetOrganizer>(u"Organizer").Attribute(F(U::ufucalendar_Organizer));
  B.Property<&C::GetRequiredAttendees>(u"RequiredAttendees").Attribute(F(U::ufucalendar_RequiredAttendees));
  B.Property<&C::GetOptionalAttendees>(u"OptionalAttendees").Attribute(F(U::ufucalendar_OptionalAttendees));
  B.Property<&C::GetResources>(u"Resources").Attribute(F(U::ufucalendar_Resources));
  B.Property<&C::GetInboxReminders>(u"InboxReminders").Attribute(F(U::ufucalendar_InboxReminders));
  B.Property<&C::GetConflictingMeetingCount>(u"ConflictingMeetingCount")
      .Attribute(F(U::ufucalendar_ConflictingMeetingCount));
  B.Property<&C::GetAdjacentMeetingCount>(u"AdjacentMeetingCount").Attribute(F(U::ufucalendar_AdjacentMeetingCount));
  B.Property<&C::GetConflictingMeetings>(u"ConflictingMeetings").Attribute(F(U::ufucalendar_ConflictingMeetings));
  B.Property<&C::GetAdjacentMeetings>(u"AdjacentMeetings").Attribute(F(U::ufucalendar_AdjacentMeetings));
  B.Property<&C::GetDuration, &C::SetDuration>(u"Duration").Attribute(F(U::ufucalendar_Duration));
  B.Property<&C::GetTimeZone>(u"TimeZone").Attribute(F(U::ufucalendar_TimeZone));
  B.Property<&C::GetAppointmentReplyTime, &C::SetAppointmentReplyTime>(u"AppointmentReplyTime")
      .Attribute(F(U::ufucalendar_AppointmentReplyTime));
  B.Property<&C::GetAppointmentSequenceNumber>(u"AppointmentSequenceNumber")
      .Attribute(F(U::ufucalendar_AppointmentSequenceNumber));
  B.Property<&C::GetAppointmentState, &C::SetAppointmentState>(u"AppointmentState")
      .Attribute(F(U::ufucalendar_AppointmentState));
  B.Property<&C::GetRecurrence>(u"Recurrence").Attribute(F(U::ufucalendar_Recurrence));
  B.Property<&C::GetFirstOccurrence>(u"FirstOccurrence").Attribute(F(U::ufucalendar_FirstOccurrence));
  B.Property<&C::GetLastOccurrence>(u"LastOccurrence").Attribute(F(U::ufucalendar_LastOccurrence));
  B.Property<&C::GetModifiedOccurrences>(u"ModifiedOccurrences").Attribute(F(U::ufucalendar_ModifiedOccurrences));
  B.Property<&C::GetDeletedOccurrences>(u"DeletedOccurrences").Attribute(F(U::ufucalendar_DeletedOccurrences));
  B.Property<&C::GetMeetingTimeZone>(u"MeetingTimeZone").Attribute(F(U::ufucalendar_MeetingTimeZone));
  B.Property<&C::GetStartTimeZone>(u"StartTimeZone").Attribute(F(U::ufucalendar_StartTimeZone));
  B.Property<&C::GetEndTimeZone>(u"EndTimeZone").Attribute(F(U::ufucalendar_EndTimeZone));
  B.Property<&C::GetConferenceType>(u"ConferenceType").Attribute(F(U::ufucalendar_ConferenceType));
  B.Property<&C::GetAllowNewTimeProposal>(u"AllowNewTimeProposal").Attribute(F(U::ufucalendar_AllowNewTimeProposal));
  B.Property<&C::GetIsOnlineMeeting>(u"IsOnlineMeeting").Attribute(F(U::ufucalendar_IsOnlineMeeting));
  B.Property<&C::GetMeetingWorkspaceUrl>(u"MeetingWorkspaceUrl").Attribute(F(U::ufucalendar_MeetingWorkspaceUrl));
  B.Property<&C::GetNetShowUrl>(u"NetShowUrl").Attribute(F(U::ufucalendar_NetShowUrl));
  B.Property<&C::GetEnhancedLocation>(u"EnhancedLocation").Attribute(F(U::ufucalendar_EnhancedLocation));
  B.Property<&C::GetStartWallClock>(u"StartWallClock").Attribute(F(U::ufucalendar_StartWallClock));
  B.Property<&C::GetEndWallClock>(u"EndWallClock").Attribute(F(U::ufucalendar_EndWallClock));
  B.Property<&C::GetStartTimeZoneId>(u"StartTimeZoneId").Attribute(F(U::ufucalendar_StartTimeZoneId));
  B.Property<&C::GetEndTimeZoneId>(u"EndTimeZoneId").Attribute(F(U::ufucalendar_EndTimeZoneId));
  // No field URI names the intended status.
  B.Property<&C::GetIntendedFreeBusyStatus>(u"IntendedFreeBusyStatus");
  B.Property<&C::GetJoinOnlineMeetingUrl>(u"JoinOnlineMeetingUrl").Attribute(F(U::ufucalendar_JoinOnlineMeetingUrl));
  B.Property<&C::GetOnlineMeetingSettings>(u"OnlineMeetingSettings").Attribute(F(U::ufucalendar_OnlineMeetingSettings));
  B.Property<&C::GetIsOrganizer>(u"IsOrganizer").Attribute(F(U::ufucalendar_IsOrganizer));
  B.Property<&C::GetCalendarActivityData>(u"CalendarActivityData").Attribute(F(U::ufucalendar_CalendarActivityData));
}

namespace {

const TKvDOMSelectOptions CFind{soCaseInsensitive, soLocalName};

TDateTime WholeDay(TDateTime AValue) { return TDateTime(std::trunc(static_cast<double>(AValue))); }

// Days from 1899-12-30 to 1970-01-01.
constexpr double CUnixDay = 25569.0;

// The instant, in the host's local time, of the wall-clock time AValue in
// the Windows zone ATimezoneId. The session's table decides whether the id
// is known (exact case) and gives the base offset; where ICU knows the
// zone, its offset at that wall-clock time counts, daylight saving included.
TDateTime ZoneTimeToLocal(TKvEWSBaseSession* ASession, TDateTime AValue, const String& ATimezoneId) {
  if (!ASession) throw Exception(_cKvEWSNoActiveSession);
  Integer LOffset = ASession->GetTimezoneOffset(ATimezoneId);
  UErrorCode LError = U_ZERO_ERROR;
  icu::UnicodeString LZoneId;
  icu::TimeZone::getIDForWindowsID(
      icu::UnicodeString(ATimezoneId.data(), static_cast<int32_t>(ATimezoneId.size())), nullptr, LZoneId, LError);
  if (U_SUCCESS(LError) && !LZoneId.isEmpty()) {
    std::unique_ptr<icu::TimeZone> LZone(icu::TimeZone::createTimeZone(LZoneId));
    // The wall-clock time read as if it were UTC: getOffset's local form.
    const UDate LWall = std::round((static_cast<double>(AValue) - CUnixDay) * 86400000.0);
    int32_t LRaw = 0, LDst = 0;
    LZone->getOffset(LWall, true, LRaw, LDst, LError);
    if (U_SUCCESS(LError)) LOffset = (LRaw + LDst) / 60000;
  }
  return KvUTCToLocal(TDateTime(static_cast<double>(AValue) - LOffset / 1440.0));
}

}  // namespace

// --- TKvEWSCalendarItem -------------------------------------------------------

TKvEWSCalendarItem::TKvEWSCalendarItem(TComponent* ACreator, const TItemId& AItemId)
    : TBase(ACreator, AItemId, TItemType::tCalendarItem) {}

HRESULT TKvEWSCalendarItem::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSCalendarItem>(this, AIID, AObj)) return S_OK;
  return TBase::QueryInterface(AIID, AObj);
}

TCalendarItemType TKvEWSCalendarItem::GetCalendarItemType() {
  const TCalendarItemType R = Cur()->CalendarItemType();
  if (R == TCalendarItemType::citSingle && Cur()->AsElement()->FindElement(u"Recurrence", CFind))
    return TCalendarItemType::citRecurringMaster;
  return R;
}

void TKvEWSCalendarItem::SetStartDateTime(TDateTime AValue) {
  Cur()->SetStart_(Cur()->IsAllDayEvent() ? WholeDay(AValue) : AValue);
}

void TKvEWSCalendarItem::SetEndDateTime(TDateTime AValue) {
  Cur()->SetEnd_(Cur()->IsAllDayEvent() ? WholeDay(AValue) : AValue);
}

void TKvEWSCalendarItem::SetIsAllDayEvent(bool AValue) {
  Cur()->SetIsAllDayEvent(AValue);
  if (!AValue) return;
  // Only times the item holds: a missing one would read as 1899-12-30.
  auto Holds = [this](const char16_t* AName) {
    TIntf<IKvDOMElement> e = Cur()->AsElement()->FindElement(AName, CFind);
    return e && !Trim(e->GetNodeValue()).empty();
  };
  if (Holds(u"Start")) Cur()->SetStart_(WholeDay(Cur()->Start_()));
  if (Holds(u"End")) Cur()->SetEnd_(WholeDay(Cur()->End_()));
}

void TKvEWSCalendarItem::SetTimezoneStartDateTime(TDateTime AValue, const String& ATimezoneId) {
  const TDateTime LStart = ZoneTimeToLocal(Session(), AValue, ATimezoneId);
  GetStartTimeZone()->SetId(ATimezoneId);
  SetStartDateTime(LStart);
}

void TKvEWSCalendarItem::SetTimezoneEndDateTime(TDateTime AValue, const String& ATimezoneId) {
  const TDateTime LEnd = ZoneTimeToLocal(Session(), AValue, ATimezoneId);
  GetEndTimeZone()->SetId(ATimezoneId);
  SetEndDateTime(LEnd);
}

void TKvEWSCalendarItem::BeforeSaveChanges(IKvSOAPRequest* ARequest) {
  TBase::BeforeSaveChanges(ARequest);
  TIntf<IKvDOMElement> M = KvDOMIntf<IKvDOMElement>(ARequest->GetRequest());
  if (SameText(M->GetLocalName(), u"CreateItem"))
    M->SetAttrib(u"SendMeetingInvitations", u"SendToNone");
  else if (SameText(M->GetLocalName(), u"UpdateItem"))
    M->SetAttrib(u"SendMeetingInvitationsOrCancellations", u"SendToNone");
}

void TKvEWSCalendarItem::SaveChanges(TKvEWSSaveOption ASaveOption) {
  // The server keeps these to itself: a request may not set them.
  for (const char16_t* n : {u"Organizer", u"ModifiedOccurrences", u"DeletedOccurrences", u"ResponseObjects"})
    Cur()->RemoveNode(n);
  if (TIntf<IKvDOMElement> R = Cur()->AsElement()->FindElement(u"Recurrence", CFind))
    PropertyByName(PR_RECURRENCE)->SetDeleted(!R->HasChildElements());
  TBase::SaveChanges(ASaveOption);
}

void TKvEWSCalendarItem::SaveMeeting(TKvEWSSaveOption, TSendMeetingInvitationsOrCancellations) { AbstractError(); }

TIntf<IKvEWSCalendarItem> TKvEWSCalendarItem::GetOccurrence(Integer) { AbstractError(); }

TIntf<IKvEWSCalendarItem> TKvEWSCalendarItem::GetRecurringMaster() { AbstractError(); }

void TKvEWSCalendarItem::ModifyRequiredAttendees(IKvEWSRecipients*) { AbstractError(); }

void TKvEWSCalendarItem::ModifyOptionalAttendees(IKvEWSRecipients*) { AbstractError(); }

TIntf<IKvEwsMeetingResponse> TKvEWSCalendarItem::CreateMeetingResponse(TKvEWSMeetingResponseAction) { AbstractError(); }

// --- Meeting responses --------------------------------------------------------

namespace KvEWSCalendarDetail {

String ResponseElementName(TKvEWSMeetingResponseAction AResponseType) {
  switch (AResponseType) {
    case TKvEWSMeetingResponseAction::raAccept: return u"t:AcceptItem";
    case TKvEWSMeetingResponseAction::raTentativelyAccept: return u"t:TentativelyAcceptItem";
    case TKvEWSMeetingResponseAction::raDecline: return u"t:DeclineItem";
  }
  throw Exception(_cKvEWSUnsupportedResponseType);
}

TComponent* ResponseCreator(IKvEWSItem* AItem, TKvEWSMeetingResponseAction AResponseType) {
  ResponseElementName(AResponseType);
  TIntf<IKvObject> O = KvQueryIntf<IKvObject>(TIntf<IKvEWSItem>(AItem));
  auto* C = O ? dynamic_cast<TComponent*>(O->Implementor()) : nullptr;
  if (!C) throw EIntfCastError(u"Interface not supported");
  return C;
}

String DispositionText(TMessageDispositionType AValue) {
  switch (AValue) {
    case TMessageDispositionType::mdpSaveOnly: return u"SaveOnly";
    case TMessageDispositionType::mdpSendAndSaveCopy: return u"SendAndSaveCopy";
    case TMessageDispositionType::mdbSendOnly: return u"SendOnly";
  }
  throw EArgumentOutOfRangeException(u"Argument out of range");
}

void SetReferenceId(IKvEWSItem* AItem, TEwsItem* AView, const TItemId& AItemId) {
  TIntf<IKvObject> O = KvQueryIntf<IKvObject>(TIntf<IKvEWSItem>(AItem));
  if (auto* E = O ? dynamic_cast<TKvEWSObject*>(O->Implementor()) : nullptr) {
    E->SetId(AItemId);
    return;
  }
  TEwsItemId* LId = AView->ItemId();
  LId->SetId(AItemId.Id);
  LId->SetChangeKey(AItemId.ChangeKey);
}

}  // namespace KvEWSCalendarDetail

HRESULT TKvEwsMeetingResponse::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEwsMeetingResponse>(this, AIID, AObj)) return S_OK;
  return TBase::QueryInterface(AIID, AObj);
}

TDateTime TKvEwsMeetingResponse::GetProposedEnd() {
  KvEWSItemDetail::CheckVersion(this, TServerVersion::Exchange2013, u"GetProposedEnd");
  return Cur()->ProposedEnd();
}

TDateTime TKvEwsMeetingResponse::GetProposedStart() {
  KvEWSItemDetail::CheckVersion(this, TServerVersion::Exchange2013, u"GetProposedStart");
  return Cur()->ProposedStart();
}

void TKvEwsMeetingResponse::SetProposedEnd(TDateTime AValue) {
  KvEWSItemDetail::CheckVersion(this, TServerVersion::Exchange2013, u"SetProposedEnd");
  Cur()->SetProposedEnd(AValue);
}

void TKvEwsMeetingResponse::SetProposedStart(TDateTime AValue) {
  KvEWSItemDetail::CheckVersion(this, TServerVersion::Exchange2013, u"SetProposedStart");
  Cur()->SetProposedStart(AValue);
}

template void TKvEWSBaseItem<TEwsCalendarItem>::KvDescribeMembers(TRttiBuilder<TKvEWSBaseItem<TEwsCalendarItem>>&);

}  // namespace Korvane
