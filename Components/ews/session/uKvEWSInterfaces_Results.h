// The objects the session hands out for name resolution, availability and
// mail tips. The resolution set and the mail tips read the answer's XML in
// place; the availability objects copy what they need when built.
#pragma once

#include "uKvDateTimeUtils.h"
#include "uKvEWSInterfaces.h"
#include "uKvSerializerBases.h"

namespace Korvane {

class TEwsMailTips;

void KvDescribeType(TKvTypeTag<TKvEWSUserWorkingPeriod>, TRttiBuilder<TKvEWSUserWorkingPeriod>& B);
void KvDescribeType(TKvTypeTag<TKvTimeZoneInfo>, TRttiBuilder<TKvTimeZoneInfo>& B);

class TKvEWSResolution : public TKvObject, public virtual IKvEWSResolution {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSResolution, TKvObject)
  // Gives AResolution empty Mailbox and Contact children when it lacks them.
  explicit TKvEWSResolution(IKvDOMElement* AResolution);
  ~TKvEWSResolution() override;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }

  TEwsEmailAddressType* Recipient() override { return FRecipient; }
  TEwsContactItem* Contact() override { return FContact; }

 private:
  TIntf<IKvDOMElement> FResolution;
  TEwsEmailAddressType* FRecipient = nullptr;
  TEwsContactItem* FContact = nullptr;
};

class TKvEWSResolutionSet : public TKvObject, public virtual IKvEWSResolutionSet {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSResolutionSet, TKvObject)
  explicit TKvEWSResolutionSet(IKvDOMElement* AResolutions);
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }

  // A new object on every call; EListError outside 0 to Count - 1.
  TIntf<IKvEWSResolution> GetItem(Integer idx) override;
  Integer Count() override;
  bool IncludesLastItemInRange() override;

 private:
  TIntf<IKvDOMElement> FResolutions;
};

// One busy period. Built from a CalendarEvent element; a missing required
// child raises the DOM's missing-child error.
class TKvEWSCalendarEvent : public TObject {
 public:
  KV_DESCRIBED_CLASS_OUT_OF_LINE(TKvEWSCalendarEvent, TObject)
  // For the deserializer: an event without a period.
  TKvEWSCalendarEvent() = default;
  explicit TKvEWSCalendarEvent(IKvDOMElement* ACalendarEventElm);

  TDateTime StartTime() const { return FStartTime; }
  TDateTime EndTime() const { return FEndTime; }
  TLegacyFreeBusy BusyType() const { return FBusyType; }
  bool HasDetails() const { return FHasDetails; }
  String ID() const { return FID; }
  String Subject() const { return FSubject; }
  String Location() const { return FLocation; }
  bool IsMeeting() const { return FIsMeeting; }
  bool IsRecurring() const { return FIsRecurring; }
  bool IsException() const { return FIsException; }
  bool IsReminderSet() const { return FIsReminderSet; }
  bool IsPrivate() const { return FIsPrivate; }

  TKvSerializedData Serialize(TKvDataSerializationFormatType AFormat);
  void Deserialize(TKvDataSerializationFormatType AFormat, const TKvSerializedData& AValue);
  String AsJSON();
  String AsXML(const String& ATargetNamespace, bool AExcludeNamespaces);

 private:
  TDateTime FStartTime;
  TDateTime FEndTime;
  TLegacyFreeBusy FBusyType{};
  bool FHasDetails = false;
  String FID;
  String FSubject;
  String FLocation;
  bool FIsMeeting = false;
  bool FIsRecurring = false;
  bool FIsException = false;
  bool FIsReminderSet = false;
  bool FIsPrivate = false;
};

class TKvEWSUserWorkingHours : public TObject {
 public:
  KV_DESCRIBED_CLASS_OUT_OF_LINE(TKvEWSUserWorkingHours, TObject)
  // Empty working hours: no periods, a zero time-zone record.
  TKvEWSUserWorkingHours() = default;
  explicit TKvEWSUserWorkingHours(IKvDOMElement* AWorkingHoursElm);

  const TKvTimeZoneInfo& TimeZone() const { return FTimeZone; }
  const std::vector<TKvEWSUserWorkingPeriod>& WorkingPeriods() const { return FWorkingPeriods; }

  TKvSerializedData Serialize(TKvDataSerializationFormatType AFormat);
  void Deserialize(TKvDataSerializationFormatType AFormat, const TKvSerializedData& AValue);
  String AsJSON();
  String AsXML(const String& ATargetNamespace, bool AExcludeNamespaces);

 private:
  TKvTimeZoneInfo FTimeZone;
  std::vector<TKvEWSUserWorkingPeriod> FWorkingPeriods;
};

class TKvEWSUserAvailability : public TInterfacedObject, public virtual IKvEWSUserAvailability {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSUserAvailability, TInterfacedObject)
  // AFreeBusyViewElm is one FreeBusyResponse element.
  TKvEWSUserAvailability(const String& AMailbox, IKvDOMElement* AFreeBusyViewElm);
  ~TKvEWSUserAvailability() override;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  String GetEMail() override { return FEMail; }
  String GetError() override { return FError; }
  // Owned by this object, as is the working hours object.
  TObjectList<TKvEWSCalendarEvent>* GetEvents() override { return FEvents; }
  bool GetHasError() override { return FHasError; }
  TKvEWSUserWorkingHours* GetWorkingHours() override { return FWorkingHours; }

 private:
  String FEMail;
  String FError;
  bool FHasError = false;
  TObjectList<TKvEWSCalendarEvent>* FEvents = nullptr;
  TKvEWSUserWorkingHours* FWorkingHours = nullptr;
};

class TKvEWSMailTips : public TKvObject, public virtual IKvEWSMailTips {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSMailTips, TKvObject)
  explicit TKvEWSMailTips(IKvDOMElement* AMailTips);
  ~TKvEWSMailTips() override;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }

  // The three views belong to the schema view; an absent child is created.
  TEwsEmailAddressType* GetRecipientAddress() override;
  TMailTipSet GetPendingMailTips() override;
  TEwsOutOfOfficeMailTip* GetOutOfOffice() override;
  TEwsArrayOfRecipientSuggestions* GetRecipientSuggestions() override;
  String GetCustomMailTip() override;
  bool GetDeliveryRestricted() override;
  Integer GetExternalMemberCount() override;
  bool GetInvalidRecipient() override;
  bool GetIsModerated() override;
  bool GetMailboxFull() override;
  Integer GetMaxMessageSize() override;
  bool GetPreferAccessibleContent() override;
  Integer GetScope() override;
  Integer GetTotalMemberCount() override;

 private:
  TEwsMailTips* FEWSMailTips = nullptr;
};

}  // namespace Korvane
