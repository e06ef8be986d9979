#include "uKvEWSMessageEx_Calendar.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

#include "uKvDateTimeUtils.h"
#include "uKvEWSClasses.h"
#include "uKvEWSItem_Attachments.h"
#include "uKvEWSItem_Fields_Private.h"
#include "uKvEWSMsgStore.h"
#include "uKvEWSPropDefs.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvEWSCalendarItem, u"uKvEWSMessageEx")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSCalendarItemEx, u"uKvEWSMessageEx")
KV_CLASS_REFERENCE_DEFINITION(TKvEwsMeetingResponse, u"uKvEWSMessageEx")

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

// --- TKvEWSCalendarItemEx -----------------------------------------------------

namespace {

using TSendMode = TSendMeetingInvitationsOrCancellations;

String SendModeText(TSendMode AValue) {
  switch (AValue) {
    case TSendMode::smiocSendToNone: return u"SendToNone";
    case TSendMode::smiocSendOnlyToAll: return u"SendOnlyToAll";
    case TSendMode::smiocSendToAllAndSaveCopy: return u"SendToAllAndSaveCopy";
    case TSendMode::smiocSendOnlyToChanged: return u"SendOnlyToChanged";
    case TSendMode::smiocSendToChangedAndSaveCopy: return u"SendToChangedAndSaveCopy";
  }
  throw EArgumentOutOfRangeException(u"Argument out of range");
}

// CreateItem knows no "changed" modes: every attendee of a new meeting is new.
TSendMode CreateMode(TSendMode AValue) {
  if (AValue == TSendMode::smiocSendOnlyToChanged) return TSendMode::smiocSendOnlyToAll;
  if (AValue == TSendMode::smiocSendToChangedAndSaveCopy) return TSendMode::smiocSendToAllAndSaveCopy;
  return AValue;
}

EEWSException CalendarError(const char16_t* AText) {
  return EEWSException(String(AText), _cKvEWSErrorCalendarCannotUseIdForRecurringMasterId, 0u);
}

TKvEWSMsgStore* StoreObject(IKvEWSMsgStore* AStore) {
  TIntf<IKvObject> O = KvQueryIntf<IKvObject>(TIntf<IKvEWSMsgStore>(AStore));
  auto* R = O ? dynamic_cast<TKvEWSMsgStore*>(O->Implementor()) : nullptr;
  if (!R) throw EIntfCastError(u"Interface not supported");
  return R;
}

const char16_t* const CAttendeeLists[] = {u"RequiredAttendees", u"OptionalAttendees"};

}  // namespace

void TKvEWSCalendarItemEx::BeforeSaveChanges(IKvSOAPRequest* ARequest) {
  TBase::BeforeSaveChanges(ARequest);
  TIntf<IKvDOMElement> M = KvDOMIntf<IKvDOMElement>(ARequest->GetRequest());
  if (SameText(M->GetLocalName(), u"CreateItem"))
    M->SetAttrib(u"SendMeetingInvitations", SendModeText(CreateMode(FSendMeetingInvitationsOrCancellations)));
  else if (SameText(M->GetLocalName(), u"UpdateItem"))
    M->SetAttrib(u"SendMeetingInvitationsOrCancellations", SendModeText(FSendMeetingInvitationsOrCancellations));
}

void TKvEWSCalendarItemEx::SaveChanges(TKvEWSSaveOption ASaveOption) {
  struct TReset {
    TSendMode& Mode;
    ~TReset() { Mode = TSendMode::smiocSendToNone; }
  } LReset{FSendMeetingInvitationsOrCancellations};
  TBase::SaveChanges(ASaveOption);
}

void TKvEWSCalendarItemEx::SaveMeeting(TKvEWSSaveOption ASaveOption, TSendMode ASendMeetingInvitationsOrCancellations) {
  // A new meeting, or one whose attendees stay: one save with the mode.
  const TKvDOMSelectOptions LFind{soCaseInsensitive, soLocalName};
  std::vector<std::pair<TKvEWSProperty*, TIntf<IKvDOMDocument>>> LKept;
  if (!GetIsNewItem() && !GetID().Id.empty() &&
      ASendMeetingInvitationsOrCancellations != TSendMode::smiocSendToNone) {
    const TKvEWSPropDef* LDefs[] = {&PR_REQUIREDATTENDEES, &PR_OPTIONALATTENDEES};
    bool LChanged = false;
    for (int i = 0; i < 2; ++i) {
      TIntf<IKvDOMElement> C = Cur()->AsElement()->FindElement(CAttendeeLists[i], LFind);
      TIntf<IKvDOMElement> O = Original()->AsElement()->FindElement(CAttendeeLists[i], LFind);
      if (!C && !O) continue;
      TKvEWSProperty* P = PropertyByName(*LDefs[i]);
      LChanged = LChanged || P->GetUpdateStatus() != TKvEWSDataUpdateStatus::dusUnmodified;
      // Only lists that exist are kept: an empty one is no list to the schema.
      LKept.emplace_back(P, C ? KvEWSItemDetail::CloneDocument(C.get()) : TIntf<IKvDOMDocument>());
    }
    if (!LChanged) LKept.clear();
  }
  if (LKept.empty()) {
    FSendMeetingInvitationsOrCancellations = ASendMeetingInvitationsOrCancellations;
    SaveChanges(ASaveOption);
    return;
  }
  for (auto& k : LKept) k.first->SetUpdateStatus(TKvEWSDataUpdateStatus::dusUnmodified);
  try {
    FSendMeetingInvitationsOrCancellations = TSendMode::smiocSendToNone;
    SaveChanges(ASaveOption);
  } catch (...) {
    // The attendee change must still reach the next save.
    for (auto& k : LKept) k.first->SetExplicitUpdateStatus(false);
    throw;
  }
  for (auto& k : LKept) k.first->SetExplicitUpdateStatus(false);
  // The reload left the server's lists: the kept ones go back over them.
  // A list the reload lacks is not fetched again only to be replaced.
  {
    struct TNoFetch {
      TKvXMLSchemaElement* Item;
      TKvXMLSchemaElementOnGetValue Handler;
      ~TNoFetch() { Item->SetOnGetValue(std::move(Handler)); }
    } LNoFetch{Cur(), Cur()->OnGetValue()};
    Cur()->SetOnGetValue(nullptr);
    for (int i = 0; i < 2; ++i) {
      const bool LRequired = i == 0;
      for (auto& k : LKept) {
        if ((k.first->PropDef().PropDefName == PR_REQUIREDATTENDEES.PropDefName) != LRequired) continue;
        TIntf<IKvDOMElement> LNow = Cur()->AsElement()->FindElement(CAttendeeLists[i], LFind);
        if (!k.second) {
          if (LNow) Cur()->RemoveNode(CAttendeeLists[i]);
          continue;
        }
        auto* LCopy = static_cast<TEwsNonEmptyArrayOfAttendees*>(
            KvCreate<TKvXMLSchemaElement>(TEwsNonEmptyArrayOfAttendees::StaticClass(), k.second->GetRootNode().get()));
        try {
          (LRequired ? Cur()->RequiredAttendees() : Cur()->OptionalAttendees())->Assign(LCopy);
        } catch (...) {
          KvFree(LCopy);
          throw;
        }
        KvFree(LCopy);
      }
    }
  }
  FSendMeetingInvitationsOrCancellations = ASendMeetingInvitationsOrCancellations;
  SaveChanges(ASaveOption);
}

TIntf<IKvEWSCalendarItem> TKvEWSCalendarItemEx::GetOccurrence(Integer idx) {
  if (GetCalendarItemType() != TCalendarItemType::citRecurringMaster) throw CalendarError(_cKvEWSNotARecurringAppointment);
  auto* LStore = dynamic_cast<TKvEWSMsgStore*>(GetCreatedBy());
  TIntf<IKvEWSMsgStore> LHeld;
  if (!LStore) {
    LHeld = GetMsgStore();
    LStore = StoreObject(LHeld.get());
  }
  return LStore->GetOccurence(GetID(), idx);
}

TIntf<IKvEWSCalendarItem> TKvEWSCalendarItemEx::GetRecurringMaster() {
  const TCalendarItemType LType = GetCalendarItemType();
  if (LType != TCalendarItemType::citOccurrence && LType != TCalendarItemType::citException)
    throw CalendarError(_cKvEWSNotAnOccurrence);
  TIntf<IKvEWSMsgStore> LStore = GetMsgStore();
  TItemId LFolderId;
  LFolderId.Assign(Cur()->ParentFolderId());
  TIntf<IKvEWSFolder> LFolder = LStore->GetFolder(LFolderId);
  TIntf<IKvEWSItems> LItems = LFolder->GetItems();
  LItems->GetFields()->Add(FLD_ITEM_ITEMID);
  LItems->GetFields()->Add(FLD_CALENDAR_UID);
  TIntf<IKvEWSRestriction> R = LItems->CreateRestriction(TKvEWSRestrictionType::rtCompare);
  auto* LCompare = dynamic_cast<IKvEWSRestrictionCompare*>(R.get());
  LCompare->SetOperator(TKvEWSRestrictionOperator::opIsEqualTo);
  LCompare->SetFieldDef(EFLD_GLOBAL_OBJID);
  LCompare->SetValue(Variant(PropertyByName(EPR_CLEANGLOBAL_OBJID)->AsString()));
  LItems->Filter(R.get());
  LItems->First();
  if (LItems->Eof()) throw CalendarError(_cKvEWSRecurringMasterNotFound);
  // The UID is compared exactly: another series may share the object id's text in other case.
  if (LItems->FieldByName(FLD_CALENDAR_UID)->AsString() != PropertyByName(PR_UID)->AsString())
    throw CalendarError(_cKvEWSRecurringMasterNotFound);
  const TItemId LMaster = LItems->FieldByName(FLD_ITEM_ITEMID)->GetValue<TItemId>();
  TIntf<IKvEWSCalendarItem> LResult = KvQueryIntf<IKvEWSCalendarItem>(LStore->GetItem(LMaster));
  if (!LResult) throw EEWSException(String(_cKvEWSOccurrenceNotACalendarItem), _cKvEWSErrorItemNotFound, 0u);
  return LResult;
}

void TKvEWSCalendarItemEx::ModifyAttendees(const char16_t* AListName, IKvEWSRecipients* ARecipients, const String& AOwner) {
  const TKvDOMSelectOptions LFind{soCaseInsensitive, soLocalName};
  const Integer LCount = ARecipients ? ARecipients->Count() : 0;
  std::vector<TIntf<IKvEWSRecipient>> LWanted;
  for (Integer i = 0; i < LCount; ++i) LWanted.push_back(ARecipients->GetRecipient(i));
  auto Wanted = [&](const String& AAddress) {
    for (auto& r : LWanted)
      if (SameText(r->GetEmailAddress(), AAddress)) return true;
    return false;
  };
  TIntf<IKvDOMElement> LList = Cur()->AsElement()->FindElement(AListName, LFind);
  // Removal, from the last to the first.
  std::vector<String> LKept;
  bool LOwnerAsked = AOwner.empty();
  String LOwner;
  if (LList) {
    std::vector<TIntf<IKvDOMElement>> LAttendees;
    for (TIntf<IKvDOMElement> a = LList->FirstElement(); a; a = a->NextElement()) LAttendees.push_back(a);
    for (auto it = LAttendees.rbegin(); it != LAttendees.rend(); ++it) {
      TIntf<IKvDOMElement> LAddress = (*it)->SelectSingleElement(u"Mailbox/EmailAddress", LFind);
      const String LText = LAddress ? Trim(LAddress->GetNodeValue()) : String();
      bool LStays = Wanted(LText);
      if (!LStays && !AOwner.empty()) {
        // The owner's own entry stays; asked only when it matters.
        if (!LOwnerAsked) {
          LOwnerAsked = true;
          TIntf<IKvEWSRecipient> LIdentity = GetMsgStore()->GetIdentity();
          LOwner = LIdentity ? LIdentity->GetEmailAddress() : String();
        }
        LStays = !LOwner.empty() && SameText(LText, LOwner);
      }
      if (LStays)
        LKept.push_back(LText);
      else
        LList->RemoveChild(it->get());
    }
  }
  // Addition, in the list's order.
  const bool LWithOriginalName = KvEWSItemDetail::ServerVersion(this) >= TServerVersion::Exchange2013;
  for (auto& r : LWanted) {
    const String LAddress = r->GetEmailAddress();
    bool LHas = false;
    for (const String& k : LKept) LHas = LHas || SameText(k, LAddress);
    if (LHas) continue;
    TEwsNonEmptyArrayOfAttendees* LView =
        SameText(AListName, u"RequiredAttendees") ? Cur()->RequiredAttendees() : Cur()->OptionalAttendees();
    TEwsEmailAddressType* M = LView->Attendee()->Add()->Mailbox();
    M->SetName(r->GetName());
    M->SetEmailAddress(LAddress);
    M->SetRoutingType(r->GetRoutingType());
    M->SetMailboxType(r->GetMailboxType());
    const TItemId LId = r->GetItemId();
    if (!LId.Id.empty()) {
      M->ItemId()->SetId(LId.Id);
      if (!LId.ChangeKey.empty()) M->ItemId()->SetChangeKey(LId.ChangeKey);
    }
    // The field exists from Exchange2013 on.
    if (LWithOriginalName) {
      const String LOriginal = r->GetOriginalDisplayName();
      if (!LOriginal.empty()) M->SetOriginalDisplayName(LOriginal);
    }
    LKept.push_back(LAddress);
  }
  // An emptied list goes: the schema has no empty one, and the save deletes the field.
  LList = Cur()->AsElement()->FindElement(AListName, LFind);
  if (LList && !LList->FirstElement()) Cur()->RemoveNode(AListName);
}

void TKvEWSCalendarItemEx::ModifyRequiredAttendees(IKvEWSRecipients* ARecipients) {
  ModifyAttendees(u"RequiredAttendees", ARecipients, u"owner");
}

void TKvEWSCalendarItemEx::ModifyOptionalAttendees(IKvEWSRecipients* ARecipients) {
  ModifyAttendees(u"OptionalAttendees", ARecipients, String());
}

TIntf<IKvEwsMeetingResponse> TKvEWSCalendarItemEx::CreateMeetingResponse(TKvEWSMeetingResponseAction AResponseType) {
  return TIntf<IKvEwsMeetingResponse>(
      New<TKvEwsMeetingResponse>(static_cast<IKvEWSItem*>(this), Cur(), AResponseType));
}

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
