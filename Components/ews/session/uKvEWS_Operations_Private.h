// The session's own operations, their request writers and answer readers,
// apart from the session so that the tests and the fuzz targets reach them
// without a network.
#pragma once

#include <vector>

#include "uKvDateTimeUtils.h"
#include "uKvEWSInterfaces.h"
#include "uKvSOAPTypes.h"

namespace Korvane {

class TKvEWSBaseSession;
class TEwsNonEmptyArrayOfAlternateIds;

inline constexpr char16_t _cKvEWSAvailabilityCount[] =
    u"The call to GetUserAvailability dit not return info for all requested mailboxes!";
inline constexpr char16_t _cKvEWSMailTipsFailed[] = u"Failed to get the mailtips for %s!";

// The converted ids of a ConvertId answer: a copy of every AlternateId,
// AlternatePublicFolderId and AlternatePublicFolderItemId of the response
// messages below the element, in document order, in a document of its own.
class TKvEwsNonEmptyArrayOfAlternateIds : public TKvObject, public virtual IKvEwsNonEmptyArrayOfAlternateIds {
 public:
  KV_CLASS(TKvEwsNonEmptyArrayOfAlternateIds, TKvObject, u"uKvEWS")
  explicit TKvEwsNonEmptyArrayOfAlternateIds(IKvDOMElement* AResponseMessages);
  ~TKvEwsNonEmptyArrayOfAlternateIds() override;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }

  TKvXMLSchemaElementArray<TEwsAlternateId*>* GetAlternateId() override;
  TKvXMLSchemaElementArray<TEwsAlternatePublicFolderId*>* GetAlternatePublicFolderId() override;
  TKvXMLSchemaElementArray<TEwsAlternatePublicFolderItemId*>* GetAlternatePublicFolderItemId() override;

 private:
  TIntf<IKvDOMDocument> FDocument;
  TEwsNonEmptyArrayOfAlternateIds* FIds = nullptr;
};

// The lowest server version of an operation of the session or its message
// stores, by the local name of its request element ("GetMailTips",
// "GetUserAvailabilityRequest"); Exchange2007 for a name the table does not
// hold.
TServerVersion KvEWSOperationVersion(StringView AOperation);
// EwsCheckVersion's error when AServerVersion is below the operation's
// lowest version; AOperation may carry a prefix ("m:GetMailTips").
void KvEWSCheckOperationVersion(StringView AOperation, TServerVersion AServerVersion);

// An answer whose response element is itself an error message
// (ResponseClass other than "Success"), or holds one as its child
// "ResponseMessage", raises it through ASession's CheckResponseError: the
// error of the whole operation, with the server's code and back-off.
void KvEWSCheckWholeAnswer(TKvEWSBaseSession* ASession, TKvDOMElement* AResponse);

// The ConvertId request's operation element: DestinationFormat and one
// t:AlternateId per source id (Format, Id, Mailbox).
void KvEWSWriteConvertIdRequest(TKvDOMElement* AOperation, const TKvEwsAlternateIds& ASourceIds,
                                TIdFormat ADestinationFormat);
// Every message of ResponseMessages (by local name, raising when missing)
// through ASession's CheckResponseError, then the converted ids.
TIntf<IKvEwsNonEmptyArrayOfAlternateIds> KvEWSReadConvertIdAnswer(TKvEWSBaseSession* ASession,
                                                                  TKvDOMElement* AResponse);

// The local zone's standard offset as minutes of UTC minus local time (-60
// an hour east of UTC), whatever the date.
Integer KvEWSLocalStandardBias();
// The t:TimeZone block of a zone, as t:Bias, t:StandardTime, t:DaylightTime.
void KvEWSWriteAvailabilityTimeZone(TKvDOMElement* AOperation, const TKvTimeZoneInfo& AZone, Integer AStandardBias);
// The week of the month a transition names: 5 in the month's last seven
// days (a "last weekday" rule), else 1 to 4.
Integer KvEWSTransitionDayOrder(TDateTime ADate);
void KvEWSWriteAvailabilityRequest(TKvDOMElement* AOperation, const TKvTimeZoneInfo& AZone, Integer AStandardBias,
                                   std::span<const TKvEWSMailboxData> AMailboxes, TDateTime AStartTime,
                                   TDateTime AEndTime, Integer AMergedFreeBusyIntervalInMinutes,
                                   TKvEWSFreeBusyViewType ARequestedView);
// One entry per FreeBusyResponse, matched to AMailboxes by position; a
// count that differs raises EEWSException, and so does an error of the
// whole answer (KvEWSCheckWholeAnswer), with the server's code.
std::vector<TIntf<IKvEWSUserAvailability>> KvEWSReadAvailabilityAnswer(TKvEWSBaseSession* ASession,
                                                                       TKvDOMElement* AResponse,
                                                                       std::span<const TKvEWSMailboxData> AMailboxes);

// The ResolveNames request of the entry form: ReturnFullContactData
// "true", SearchScope, ContactDataShape "Default" from Exchange2010_SP2,
// then m:UnresolvedEntry.
void KvEWSWriteResolveEntryRequest(TKvDOMElement* AOperation, const String& AUnresolvedEntry,
                                   TSearchScope ASearchScope, TServerVersion AServerVersion);
// The set of a ResolveNames answer: "ErrorNameResolutionNoResults" an
// empty set, success and warning every candidate, any other error raises
// through ASession's CheckResponseError.
TIntf<IKvEWSResolutionSet> KvEWSReadResolutionSet(TKvEWSBaseSession* ASession, TKvDOMElement* AResponse);
// A ResolveNames answer applied to one recipient; the result of
// ResolveName (recipient).
bool KvEWSApplyResolution(TKvEWSBaseSession* ASession, TKvDOMElement* AResponse, IKvEWSRecipient* ARecipient,
                          bool ARaiseError);

void KvEWSWriteMailTipsRequest(TKvDOMElement* AOperation, const String& ASendingAs,
                               const std::vector<String>& AMailboxes);
// One entry per MailTipsResponseMessageType; a ResponseCode other than
// "NoError" raises EEWSException naming the address at its position, an
// error of the whole answer with the server's code, and fewer messages
// than addresses naming the first address without one.
std::vector<TIntf<IKvEWSMailTips>> KvEWSReadMailTipsAnswer(TKvEWSBaseSession* ASession, TKvDOMElement* AResponse,
                                                           const std::vector<String>& AMailboxes);

}  // namespace Korvane
