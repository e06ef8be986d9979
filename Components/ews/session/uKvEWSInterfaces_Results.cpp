#include "uKvEWSInterfaces_Results.h"

#include <memory>

#include "uKvEWSBase.h"
#include "uKvEWSClasses.h"
#include "uKvSerializer.h"
#include "uKvSerializerText.h"
#include "uKvXMLSerializer.h"
#include "uKvXMLUtils.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvEWSResolution, u"uKvEWSInterfaces")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSResolutionSet, u"uKvEWSInterfaces")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSCalendarEvent, u"uKvEWSInterfaces")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSUserWorkingHours, u"uKvEWSInterfaces")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSUserAvailability, u"uKvEWSInterfaces")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSMailTips, u"uKvEWSInterfaces")

void KvDescribeType(TKvTypeTag<TKvEWSUserWorkingPeriod>, TRttiBuilder<TKvEWSUserWorkingPeriod>& B) {
  using T = TKvEWSUserWorkingPeriod;
  B.Name(u"uKvEWSInterfaces", u"TKvEWSUserWorkingPeriod")
      .Field<&T::DayOfWeek>(u"DayOfWeek")
      .Field<&T::StartTimeInMinutes>(u"StartTimeInMinutes")
      .Field<&T::EndTimeInMinutes>(u"EndTimeInMinutes");
}

void KvDescribeType(TKvTypeTag<TKvTimeZoneInfo>, TRttiBuilder<TKvTimeZoneInfo>& B) {
  using T = TKvTimeZoneInfo;
  B.Name(u"uKvDateTimeUtils", u"TKvTimeZoneInfo")
      .Field<&T::Bias>(u"Bias")
      .Field<&T::StandardDate>(u"StandardDate")
      .Field<&T::DaylightDate>(u"DaylightDate")
      .Field<&T::DaylightBias>(u"DaylightBias");
}

namespace {

const TKvDOMSelectOptions CByLocalName{soCaseInsensitive, soLocalName};

// A required direct child: the DOM's missing-child error when absent. The
// list's own raising lookup is not used: once it indexes its names it
// raises EKvDomNotFound with another text.
TIntf<IKvDOMElement> Child(IKvDOMElement* AParent, const char16_t* AName) {
  TIntf<IKvDOMElement> LChild =
      KvQueryIntf<IKvDOMElement>(AParent->GetElements()->Find(String(AName), TKvDOMSelectOptions{soLocalName}));
  if (!LChild) throw EListError(Format(_cKvDOMNoChildElement, {String(AName)}));
  return LChild;
}

String Text(IKvDOMElement* AParent, const char16_t* AName) { return Child(AParent, AName)->GetNodeValue(); }
bool Flag(IKvDOMElement* AParent, const char16_t* AName) { return Child(AParent, AName)->GetAsBoolean(); }
Integer Int(IKvDOMElement* AParent, const char16_t* AName) { return Child(AParent, AName)->GetAsInteger(); }

// The time-zone record counts 1 for Monday up to 7 for Sunday. Any other
// text fails as the deserializer fails on a name it does not know, also
// the day kinds ("Weekday") and numbers it would take.
Integer DayNumber(const String& AName) {
  static const char16_t* const CDays[] = {u"Monday", u"Tuesday", u"Wednesday", u"Thursday",
                                          u"Friday", u"Saturday", u"Sunday"};
  for (Integer i = 0; i < 7; ++i)
    if (SameText(AName, CDays[i])) return i + 1;
  (void)TKvXMLDeserializer::TextToValue<TKvEWSDayOfWeekType>(AName);
  throw Exception(String(u"Failed to set propertyvalue ") + AName + u"!\r\n" + SKvEnumValueFailed + AName);
}

template <class T>
T TextValue(const String& AText) {
  return TKvXMLDeserializer::TextToValue<T>(AText);
}

}  // namespace

// --- name resolution ---------------------------------------------------------

TKvEWSResolution::TKvEWSResolution(IKvDOMElement* AResolution) : FResolution(AResolution) {
  SetAutoDestroy(true);
  // Missing children are made in the resolution's own namespace, in schema
  // order (Mailbox first), so that the answer stays a valid one.
  auto LChild = [this](const char16_t* AName, TKvDOMPosition APos) {
    TIntf<IKvDOMElement> r = FResolution->SelectSingleElement(AName, CByLocalName);
    if (r) return r;
    const String LPrefix = FResolution->GetPrefix();
    return FResolution->InsertElement(FResolution->GetNamespaceURI(),
                                      LPrefix.empty() ? String(AName) : LPrefix + u":" + AName, APos, nullptr);
  };
  TIntf<IKvDOMElement> LMailbox = LChild(u"Mailbox", rdpFirst);
  TIntf<IKvDOMElement> LContact = LChild(u"Contact", rdpLast);
  FRecipient = New<TEwsEmailAddressType>(LMailbox.get());
  FContact = New<TEwsContactItem>(LContact.get());
}

TKvEWSResolution::~TKvEWSResolution() {
  KvFree(FContact);
  KvFree(FRecipient);
}

HRESULT TKvEWSResolution::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSResolution>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}

TKvEWSResolutionSet::TKvEWSResolutionSet(IKvDOMElement* AResolutions) : FResolutions(AResolutions) {
  SetAutoDestroy(true);
}

HRESULT TKvEWSResolutionSet::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSResolutionSet>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}

TIntf<IKvEWSResolution> TKvEWSResolutionSet::GetItem(Integer idx) {
  TIntf<IKvDOMElement> LElement = FResolutions->GetElements()->GetElement(Variant(idx));
  return TIntf<IKvEWSResolution>(New<TKvEWSResolution>(LElement.get()));
}

Integer TKvEWSResolutionSet::Count() { return FResolutions->ElementCount(); }

bool TKvEWSResolutionSet::IncludesLastItemInRange() {
  TIntf<IKvDOMAttribute> LAttr = FResolutions->FindAttribute(u"IncludesLastItemInRange", CByLocalName);
  return LAttr && KvXMLToBool(LAttr->GetNodeValue());
}

// --- availability ------------------------------------------------------------

void KvDescribeType(TKvTypeTag<TKvEWSCalendarEvent>, TRttiBuilder<TKvEWSCalendarEvent>& B) {
  using T = TKvEWSCalendarEvent;
  B.Property<&T::FStartTime, &T::FStartTime>(u"StartTime")
      .Property<&T::FEndTime, &T::FEndTime>(u"EndTime")
      .Property<&T::FBusyType, &T::FBusyType>(u"BusyType")
      .Property<&T::FHasDetails, &T::FHasDetails>(u"HasDetails")
      .Property<&T::FID, &T::FID>(u"ID")
      .Property<&T::FSubject, &T::FSubject>(u"Subject")
      .Property<&T::FLocation, &T::FLocation>(u"Location")
      .Property<&T::FIsMeeting, &T::FIsMeeting>(u"IsMeeting")
      .Property<&T::FIsRecurring, &T::FIsRecurring>(u"IsRecurring")
      .Property<&T::FIsException, &T::FIsException>(u"IsException")
      .Property<&T::FIsReminderSet, &T::FIsReminderSet>(u"IsReminderSet")
      .Property<&T::FIsPrivate, &T::FIsPrivate>(u"IsPrivate");
}
KV_RTTI_REGISTER(TKvEWSCalendarEvent)

TKvEWSCalendarEvent::TKvEWSCalendarEvent(IKvDOMElement* ACalendarEventElm) {
  FStartTime = Child(ACalendarEventElm, u"StartTime")->GetAsDateTime();
  FEndTime = Child(ACalendarEventElm, u"EndTime")->GetAsDateTime();
  FBusyType = TextValue<TLegacyFreeBusy>(Text(ACalendarEventElm, u"BusyType"));
  TIntf<IKvDOMElement> LDetails = ACalendarEventElm->SelectSingleElement(u"CalendarEventDetails", CByLocalName);
  FHasDetails = static_cast<bool>(LDetails);
  if (!FHasDetails) return;
  IKvDOMElement* D = LDetails.get();
  FID = Text(D, u"ID");
  FSubject = Text(D, u"Subject");
  FLocation = Text(D, u"Location");
  FIsMeeting = Flag(D, u"IsMeeting");
  FIsRecurring = Flag(D, u"IsRecurring");
  FIsException = Flag(D, u"IsException");
  FIsReminderSet = Flag(D, u"IsReminderSet");
  FIsPrivate = Flag(D, u"IsPrivate");
}

TKvSerializedData TKvEWSCalendarEvent::Serialize(TKvDataSerializationFormatType AFormat) {
  return TKvSerializerClassHelper::Serialize(this, AFormat);
}

void TKvEWSCalendarEvent::Deserialize(TKvDataSerializationFormatType AFormat, const TKvSerializedData& AValue) {
  TKvSerializerClassHelper::Deserialize(this, AFormat, AValue);
}

String TKvEWSCalendarEvent::AsJSON() {
  return TKvEncoding::ConvertA(TKvSerializerClassHelper::AsJSON(this), CP_UTF8);
}

String TKvEWSCalendarEvent::AsXML(const String& ATargetNamespace, bool AExcludeNamespaces) {
  return TKvEncoding::ConvertA(TKvSerializerClassHelper::AsXML(this, ATargetNamespace, AExcludeNamespaces), CP_UTF8);
}

void KvDescribeType(TKvTypeTag<TKvEWSUserWorkingHours>, TRttiBuilder<TKvEWSUserWorkingHours>& B) {
  using T = TKvEWSUserWorkingHours;
  B.Property<&T::FTimeZone, &T::FTimeZone>(u"TimeZone")
      .Property<&T::FWorkingPeriods, &T::FWorkingPeriods>(u"WorkingPeriods");
}
KV_RTTI_REGISTER(TKvEWSUserWorkingHours)

TKvEWSUserWorkingHours::TKvEWSUserWorkingHours(IKvDOMElement* AWorkingHoursElm) {
  TIntf<IKvDOMElement> TZ = Child(AWorkingHoursElm, u"TimeZone");
  TIntf<IKvDOMElement> S = Child(TZ.get(), u"StandardTime");
  TIntf<IKvDOMElement> D = Child(TZ.get(), u"DaylightTime");
  auto LTime = [](IKvDOMElement* AParent) {
    return TTime(KvXMLToTimeDef(Text(AParent, u"Time"), TDateTime(0), tzfNA).Value);
  };
  // The standard block's own Bias is the offset's base, which TimeZone's Bias already is.
  const Integer LBias = Int(TZ.get(), u"Bias");
  const TTime LStdTime = LTime(S.get());
  const Integer LStdOrder = Int(S.get(), u"DayOrder");
  const Integer LStdMonth = Int(S.get(), u"Month");
  const Integer LStdDay = DayNumber(Text(S.get(), u"DayOfWeek"));
  const Integer LDstBias = Int(D.get(), u"Bias");
  const TTime LDstTime = LTime(D.get());
  const Integer LDstOrder = Int(D.get(), u"DayOrder");
  const Integer LDstMonth = Int(D.get(), u"Month");
  const Integer LDstDay = DayNumber(Text(D.get(), u"DayOfWeek"));
  FTimeZone = TKvTimeZoneInfo::Create(LBias, LStdTime, LStdOrder, LStdMonth, LStdDay, LDstBias, LDstTime, LDstOrder,
                                      LDstMonth, LDstDay);
  TIntf<IKvDOMElementList> LPeriods =
      AWorkingHoursElm->CreateElementList(u"WorkingPeriodArray/WorkingPeriod", CByLocalName);
  const Integer n = LPeriods ? LPeriods->Count() : 0;
  FWorkingPeriods.resize(static_cast<size_t>(n));
  for (Integer i = 0; i < n; ++i) {
    TIntf<IKvDOMElement> P = LPeriods->GetElement(Variant(i));
    TKvEWSUserWorkingPeriod& W = FWorkingPeriods[static_cast<size_t>(i)];
    W.DayOfWeek = TextValue<TKvEWSDayOfWeekTypes>(Text(P.get(), u"DayOfWeek"));
    W.StartTimeInMinutes = Int(P.get(), u"StartTimeInMinutes");
    W.EndTimeInMinutes = Int(P.get(), u"EndTimeInMinutes");
  }
}

TKvSerializedData TKvEWSUserWorkingHours::Serialize(TKvDataSerializationFormatType AFormat) {
  return TKvSerializerClassHelper::Serialize(this, AFormat);
}

void TKvEWSUserWorkingHours::Deserialize(TKvDataSerializationFormatType AFormat, const TKvSerializedData& AValue) {
  TKvSerializerClassHelper::Deserialize(this, AFormat, AValue);
}

String TKvEWSUserWorkingHours::AsJSON() {
  return TKvEncoding::ConvertA(TKvSerializerClassHelper::AsJSON(this), CP_UTF8);
}

String TKvEWSUserWorkingHours::AsXML(const String& ATargetNamespace, bool AExcludeNamespaces) {
  return TKvEncoding::ConvertA(TKvSerializerClassHelper::AsXML(this, ATargetNamespace, AExcludeNamespaces), CP_UTF8);
}

TKvEWSUserAvailability::TKvEWSUserAvailability(const String& AMailbox, IKvDOMElement* AFreeBusyViewElm)
    : FEMail(AMailbox) {
  try {
    TIntf<IKvDOMElement> LMessage = Child(AFreeBusyViewElm, u"ResponseMessage");
    FError = Text(LMessage.get(), u"ResponseCode");
    FHasError = KvEWSResponseClass(LMessage.get()) != u"Success";
    FEvents = New<TObjectList<TKvEWSCalendarEvent>>(true);
    TIntf<IKvDOMElement> LView = FHasError ? AFreeBusyViewElm->SelectSingleElement(u"FreeBusyView", CByLocalName)
                                           : Child(AFreeBusyViewElm, u"FreeBusyView");
    // A mailbox the server could not serve still answers, without a view.
    if (!LView) {
      FWorkingHours = New<TKvEWSUserWorkingHours>();
      return;
    }
    // An error answer may carry a view without working hours: its entry
    // still says the error, and the other mailboxes keep theirs.
    TIntf<IKvDOMElement> LHours = FHasError ? LView->SelectSingleElement(u"WorkingHours", CByLocalName)
                                            : Child(LView.get(), u"WorkingHours");
    FWorkingHours = LHours ? New<TKvEWSUserWorkingHours>(LHours.get()) : New<TKvEWSUserWorkingHours>();
    TIntf<IKvDOMElementList> LEvents =
        LView->CreateElementList(u"CalendarEventArray/CalendarEvent", CByLocalName);
    const Integer n = LEvents ? LEvents->Count() : 0;
    for (Integer i = 0; i < n; ++i) {
      std::unique_ptr<TKvEWSCalendarEvent, TKvFreeObject> LEvent(
          New<TKvEWSCalendarEvent>(LEvents->GetElement(Variant(i)).get()));
      FEvents->Add(LEvent.get());
      LEvent.release();
    }
  } catch (...) {
    KvFree(FWorkingHours);
    KvFree(FEvents);
    throw;
  }
}

TKvEWSUserAvailability::~TKvEWSUserAvailability() {
  KvFree(FWorkingHours);
  KvFree(FEvents);
}

HRESULT TKvEWSUserAvailability::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSUserAvailability>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

// --- mail tips ----------------------------------------------------------------

TKvEWSMailTips::TKvEWSMailTips(IKvDOMElement* AMailTips) {
  SetAutoDestroy(true);
  FEWSMailTips = New<TEwsMailTips>(AMailTips);
}

TKvEWSMailTips::~TKvEWSMailTips() { KvFree(FEWSMailTips); }

HRESULT TKvEWSMailTips::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSMailTips>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}

TEwsEmailAddressType* TKvEWSMailTips::GetRecipientAddress() { return FEWSMailTips->RecipientAddress(); }
TMailTipSet TKvEWSMailTips::GetPendingMailTips() { return FEWSMailTips->PendingMailTips(); }
TEwsOutOfOfficeMailTip* TKvEWSMailTips::GetOutOfOffice() { return FEWSMailTips->OutOfOffice(); }
TEwsArrayOfRecipientSuggestions* TKvEWSMailTips::GetRecipientSuggestions() {
  return FEWSMailTips->RecipientSuggestions();
}
String TKvEWSMailTips::GetCustomMailTip() { return FEWSMailTips->CustomMailTip(); }
bool TKvEWSMailTips::GetDeliveryRestricted() { return FEWSMailTips->DeliveryRestricted(); }
Integer TKvEWSMailTips::GetExternalMemberCount() { return FEWSMailTips->ExternalMemberCount(); }
bool TKvEWSMailTips::GetInvalidRecipient() { return FEWSMailTips->InvalidRecipient(); }
bool TKvEWSMailTips::GetIsModerated() { return FEWSMailTips->IsModerated(); }
bool TKvEWSMailTips::GetMailboxFull() { return FEWSMailTips->MailboxFull(); }
Integer TKvEWSMailTips::GetMaxMessageSize() { return FEWSMailTips->MaxMessageSize(); }
bool TKvEWSMailTips::GetPreferAccessibleContent() { return FEWSMailTips->PreferAccessibleContent(); }
Integer TKvEWSMailTips::GetScope() { return FEWSMailTips->Scope(); }
Integer TKvEWSMailTips::GetTotalMemberCount() { return FEWSMailTips->TotalMemberCount(); }

}  // namespace Korvane
