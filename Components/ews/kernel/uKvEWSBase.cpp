#include "uKvEWSBase.h"

#include "uKvEWS_Operations_Private.h"
#include "uKvSOAPClient.h"

#include <iterator>

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvEWSBaseSession, u"uKvEWSBase")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSObject, u"uKvEWSBase")

constinit TKvShowProperties ShowProperties = nullptr;

namespace {

struct TKvEWSTimeZone {
  const char16_t* Id;
  const char16_t* Offset;
};

// Windows time-zone ids with their standard offsets, in the order the map
// enumerates them (GetTimezoneId exposes it; keep it fixed).
constexpr TKvEWSTimeZone cKvEWSTimeZones[] = {
    {u"Dateline Standard Time", u"(UTC-12:00)"},
    {u"UTC-11", u"(UTC-11:00)"},
    {u"Aleutian Standard Time", u"(UTC-10:00)"},
    {u"Hawaiian Standard Time", u"(UTC-10:00)"},
    {u"Marquesas Standard Time", u"(UTC-09:30)"},
    {u"Alaskan Standard Time", u"(UTC-09:00)"},
    {u"UTC-09", u"(UTC-09:00)"},
    {u"Pacific Standard Time", u"(UTC-08:00)"},
    {u"UTC-08", u"(UTC-08:00)"},
    {u"Pacific Standard Time (Mexico)", u"(UTC-08:00)"},
    {u"Mountain Standard Time (Mexico)", u"(UTC-07:00)"},
    {u"Mountain Standard Time", u"(UTC-07:00)"},
    {u"US Mountain Standard Time", u"(UTC-07:00)"},
    {u"Central Standard Time", u"(UTC-06:00)"},
    {u"Central America Standard Time", u"(UTC-06:00)"},
    {u"Easter Island Standard Time", u"(UTC-06:00)"},
    {u"Central Standard Time (Mexico)", u"(UTC-06:00)"},
    {u"Canada Central Standard Time", u"(UTC-06:00)"},
    {u"Eastern Standard Time (Mexico)", u"(UTC-05:00)"},
    {u"Eastern Standard Time", u"(UTC-05:00)"},
    {u"SA Pacific Standard Time", u"(UTC-05:00)"},
    {u"Haiti Standard Time", u"(UTC-05:00)"},
    {u"Cuba Standard Time", u"(UTC-05:00)"},
    {u"US Eastern Standard Time", u"(UTC-05:00)"},
    {u"Turks And Caicos Standard Time", u"(UTC-04:00)"},
    {u"Venezuela Standard Time", u"(UTC-04:00)"},
    {u"Atlantic Standard Time", u"(UTC-04:00)"},
    {u"Paraguay Standard Time", u"(UTC-04:00)"},
    {u"Central Brazilian Standard Time", u"(UTC-04:00)"},
    {u"SA Western Standard Time", u"(UTC-04:00)"},
    {u"Pacific SA Standard Time", u"(UTC-04:00)"},
    {u"Newfoundland Standard Time", u"(UTC-03:30)"},
    {u"Magallanes Standard Time", u"(UTC-03:00)"},
    {u"Greenland Standard Time", u"(UTC-03:00)"},
    {u"Tocantins Standard Time", u"(UTC-03:00)"},
    {u"E. South America Standard Time", u"(UTC-03:00)"},
    {u"SA Eastern Standard Time", u"(UTC-03:00)"},
    {u"Argentina Standard Time", u"(UTC-03:00)"},
    {u"Montevideo Standard Time", u"(UTC-03:00)"},
    {u"Saint Pierre Standard Time", u"(UTC-03:00)"},
    {u"Bahia Standard Time", u"(UTC-03:00)"},
    {u"Mid-Atlantic Standard Time", u"(UTC-02:00)"},
    {u"UTC-02", u"(UTC-02:00)"},
    {u"Azores Standard Time", u"(UTC-01:00)"},
    {u"Cape Verde Standard Time", u"(UTC-01:00)"},
    {u"GMT Standard Time", u"(UTC+00:00)"},
    {u"Greenwich Standard Time", u"(UTC+00:00)"},
    {u"Morocco Standard Time", u"(UTC+00:00)"},
    {u"Central Europe Standard Time", u"(UTC+01:00)"},
    {u"W. Europe Standard Time", u"(UTC+01:00)"},
    {u"Romance Standard Time", u"(UTC+01:00)"},
    {u"Central European Standard Time", u"(UTC+01:00)"},
    {u"W. Central Africa Standard Time", u"(UTC+01:00)"},
    {u"Namibia Standard Time", u"(UTC+01:00)"},
    {u"Middle East Standard Time", u"(UTC+02:00)"},
    {u"Libya Standard Time", u"(UTC+02:00)"},
    {u"Jordan Standard Time", u"(UTC+02:00)"},
    {u"GTB Standard Time", u"(UTC+02:00)"},
    {u"Egypt Standard Time", u"(UTC+02:00)"},
    {u"E. Europe Standard Time", u"(UTC+02:00)"},
    {u"Syria Standard Time", u"(UTC+02:00)"},
    {u"West Bank Standard Time", u"(UTC+02:00)"},
    {u"South Africa Standard Time", u"(UTC+02:00)"},
    {u"FLE Standard Time", u"(UTC+02:00)"},
    {u"Israel Standard Time", u"(UTC+02:00)"},
    {u"Kaliningrad Standard Time", u"(UTC+02:00)"},
    {u"Turkey Standard Time", u"(UTC+03:00)"},
    {u"Belarus Standard Time", u"(UTC+03:00)"},
    {u"Arabic Standard Time", u"(UTC+03:00)"},
    {u"Arab Standard Time", u"(UTC+03:00)"},
    {u"Russian Standard Time", u"(UTC+03:00)"},
    {u"E. Africa Standard Time", u"(UTC+03:00)"},
    {u"Iran Standard Time", u"(UTC+03:30)"},
    {u"Astrakhan Standard Time", u"(UTC+04:00)"},
    {u"Russia Time Zone 3", u"(UTC+04:00)"},
    {u"Saratov Standard Time", u"(UTC+04:00)"},
    {u"Arabian Standard Time", u"(UTC+04:00)"},
    {u"Azerbaijan Standard Time", u"(UTC+04:00)"},
    {u"Mauritius Standard Time", u"(UTC+04:00)"},
    {u"Georgian Standard Time", u"(UTC+04:00)"},
    {u"Caucasus Standard Time", u"(UTC+04:00)"},
    {u"Afghanistan Standard Time", u"(UTC+04:30)"},
    {u"West Asia Standard Time", u"(UTC+05:00)"},
    {u"Ekaterinburg Standard Time", u"(UTC+05:00)"},
    {u"Pakistan Standard Time", u"(UTC+05:00)"},
    {u"India Standard Time", u"(UTC+05:30)"},
    {u"Sri Lanka Standard Time", u"(UTC+05:30)"},
    {u"Nepal Standard Time", u"(UTC+05:45)"},
    {u"Central Asia Standard Time", u"(UTC+06:00)"},
    {u"Bangladesh Standard Time", u"(UTC+06:00)"},
    {u"Omsk Standard Time", u"(UTC+06:00)"},
    {u"Myanmar Standard Time", u"(UTC+06:30)"},
    {u"Altai Standard Time", u"(UTC+07:00)"},
    {u"N. Central Asia Standard Time", u"(UTC+07:00)"},
    {u"Tomsk Standard Time", u"(UTC+07:00)"},
    {u"SE Asia Standard Time", u"(UTC+07:00)"},
    {u"W. Mongolia Standard Time", u"(UTC+07:00)"},
    {u"North Asia Standard Time", u"(UTC+07:00)"},
    {u"China Standard Time", u"(UTC+08:00)"},
    {u"North Asia East Standard Time", u"(UTC+08:00)"},
    {u"Singapore Standard Time", u"(UTC+08:00)"},
    {u"W. Australia Standard Time", u"(UTC+08:00)"},
    {u"Taipei Standard Time", u"(UTC+08:00)"},
    {u"Ulaanbaatar Standard Time", u"(UTC+08:00)"},
    {u"North Korea Standard Time", u"(UTC+08:30)"},
    {u"Aus Central W. Standard Time", u"(UTC+08:45)"},
    {u"Transbaikal Standard Time", u"(UTC+09:00)"},
    {u"Tokyo Standard Time", u"(UTC+09:00)"},
    {u"Korea Standard Time", u"(UTC+09:00)"},
    {u"Yakutsk Standard Time", u"(UTC+09:00)"},
    {u"Cen. Australia Standard Time", u"(UTC+09:30)"},
    {u"AUS Central Standard Time", u"(UTC+09:30)"},
    {u"E. Australia Standard Time", u"(UTC+10:00)"},
    {u"AUS Eastern Standard Time", u"(UTC+10:00)"},
    {u"West Pacific Standard Time", u"(UTC+10:00)"},
    {u"Tasmania Standard Time", u"(UTC+10:00)"},
    {u"Vladivostok Standard Time", u"(UTC+10:00)"},
    {u"Lord Howe Standard Time", u"(UTC+10:30)"},
    {u"Bougainville Standard Time", u"(UTC+11:00)"},
    {u"Magadan Standard Time", u"(UTC+11:00)"},
    {u"Sakhalin Standard Time", u"(UTC+11:00)"},
    {u"Russia Time Zone 10", u"(UTC+11:00)"},
    {u"Norfolk Standard Time", u"(UTC+11:00)"},
    {u"Central Pacific Standard Time", u"(UTC+11:00)"},
    {u"Russia Time Zone 11", u"(UTC+12:00)"},
    {u"New Zealand Standard Time", u"(UTC+12:00)"},
    {u"UTC+12", u"(UTC+12:00)"},
    {u"Fiji Standard Time", u"(UTC+12:00)"},
    {u"Kamchatka Standard Time", u"(UTC+12:00)"},
    {u"Chatham Islands Standard Time", u"(UTC+12:45)"},
    {u"UTC+13", u"(UTC+13:00)"},
    {u"Tonga Standard Time", u"(UTC+13:00)"},
    {u"Samoa Standard Time", u"(UTC+13:00)"},
    {u"Line Islands Standard Time", u"(UTC+14:00)"},
};

}  // namespace

// ---------------------------------------------------------------------------
// TKvEWSBaseSession

TKvEWSBaseSession::TKvEWSBaseSession(TComponent* AOwner) : TComponent(AOwner) {
  FEWSTimeZones = New<TDictionary<String, String>>();
  for (const TKvEWSTimeZone& z : cKvEWSTimeZones) FEWSTimeZones->Add(z.Id, z.Offset);
}

TKvEWSBaseSession::~TKvEWSBaseSession() {
  KvFree(FEWSTimeZones);
  FAccessToken.Wipe();
}

HRESULT TKvEWSBaseSession::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSSession>(this, AIID, AObj)) return S_OK;
  return TComponent::QueryInterface(AIID, AObj);
}

TKvCredentials* TKvEWSBaseSession::GetCredentials() { AbstractError(); }
String TKvEWSBaseSession::GetServiceURL() { AbstractError(); }
TServerVersion TKvEWSBaseSession::GetServerVersion() { AbstractError(); }
TIntf<IKvHTTPClient> TKvEWSBaseSession::CreateHTTPClient(bool) { AbstractError(); }
TKvSOAPClient* TKvEWSBaseSession::CreateSOAPClient(IKvHTTPClient*) { AbstractError(); }
TIntf<IKvSOAPRequest> TKvEWSBaseSession::CreateRequest(TKvSOAPClient*, const String&, const String&) {
  AbstractError();
}
void TKvEWSBaseSession::SetExchangeCookie(const String& AValue) {
  std::lock_guard LGuard(FValueLock);
  FExchangeCookie = AValue;
}
void TKvEWSBaseSession::SetAccessToken(const TKvOAuthAccessToken& AValue) {
  std::lock_guard LGuard(FValueLock);
  FAccessToken = AValue;
}
String TKvEWSBaseSession::ExchangeCookie() const {
  std::lock_guard LGuard(FValueLock);
  return FExchangeCookie;
}
TKvOAuthAccessToken TKvEWSBaseSession::AccessToken() const {
  std::lock_guard LGuard(FValueLock);
  return FAccessToken;
}
void TKvEWSBaseSession::CheckResponseError(IKvDOMElement*) { AbstractError(); }

Integer TKvEWSBaseSession::GetTimezoneOffset(const String& ATimezoneId) {
  String LText;
  if (!FEWSTimeZones->TryGetValue(ATimezoneId, LText)) throw EEWSException(String(_cKvEWSInvalidTimezoneId));
  // "(UTC" sign hh ":" mm ")"
  const Integer LSign = LText[4] == u'+' ? 1 : -1;
  auto LDigits = [&](size_t AAt) { return (LText[AAt] - u'0') * 10 + (LText[AAt + 1] - u'0'); };
  return LSign * (LDigits(5) * 60 + LDigits(8));
}

Integer TKvEWSBaseSession::TimezoneCount() { return FEWSTimeZones->Count(); }

String TKvEWSBaseSession::GetTimezoneId(Integer AIndex) {
  if (AIndex < 0 || AIndex >= FEWSTimeZones->Count())
    throw EListError(Format(u"List index out of bounds (%d)", {AIndex}));
  return (FEWSTimeZones->begin() + AIndex)->Key;
}

// ---------------------------------------------------------------------------
// TKvEWSObject

namespace {

TKvEWSObject* AsEWSObject(TComponent* AComponent) {
  return AComponent && AComponent->InheritsFrom(TKvEWSObject::StaticClass()) ? static_cast<TKvEWSObject*>(AComponent)
                                                                             : nullptr;
}

TKvEWSBaseSession* AsSession(TComponent* AComponent) {
  return AComponent && AComponent->InheritsFrom(TKvEWSBaseSession::StaticClass())
             ? static_cast<TKvEWSBaseSession*>(AComponent)
             : nullptr;
}

}  // namespace

TKvEWSObject::TKvEWSObject(TComponent* ACreator, bool AKeepCreatorAlive)
    : TKvComponent(nullptr), FCreatedBy(ACreator), FKeepCreatorAlive(AKeepCreatorAlive) {
  SetAutoDestroy(true);
  TKvEWSObject* LCreatorObj = AsEWSObject(ACreator);
  if (LCreatorObj && AKeepCreatorAlive) LCreatorObj->_AddRef();
  TComponent* C = ACreator;
  while (C && !AsSession(C)) {
    TKvEWSObject* LObj = AsEWSObject(C);
    C = LObj ? LObj->FCreatedBy : nullptr;
  }
  if (!C) {
    // No destructor runs for a constructor that raises.
    ReleaseCreator();
    throw Exception(_cKvEWSNoSession);
  }
  FSession = AsSession(C);
  FSession->FreeNotification(this);
  // A creator that is not held may go first; hear of it.
  if (LCreatorObj && !AKeepCreatorAlive) LCreatorObj->FreeNotification(this);
}

// The watched session and creator drop their links in the component's
// destructor.
TKvEWSObject::~TKvEWSObject() { ReleaseCreator(); }

void TKvEWSObject::ReleaseCreator() {
  // The last reference frees the creator.
  if (TKvEWSObject* LCreatorObj = AsEWSObject(FCreatedBy); LCreatorObj && FKeepCreatorAlive) LCreatorObj->_Release();
}

HRESULT TKvEWSObject::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSObject>(this, AIID, AObj)) return S_OK;
  return TKvComponent::QueryInterface(AIID, AObj);
}

void TKvEWSObject::Notification(TComponent* AComponent, TOperation AOperation) {
  TKvComponent::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  if (AComponent == FSession) FSession = nullptr;
  if (AComponent == FCreatedBy) FCreatedBy = nullptr;
}

TKvEWSBaseSession* TKvEWSObject::ActiveSession() const {
  if (!FSession) throw Exception(_cKvEWSNoActiveSession);
  return FSession;
}

TIntf<IKvHTTPClient> TKvEWSObject::CreateHTTPClient(bool AValue) { return ActiveSession()->CreateHTTPClient(AValue); }

TKvSOAPClient* TKvEWSObject::CreateSOAPClient(IKvHTTPClient* AHTTPClient) {
  return ActiveSession()->CreateSOAPClient(AHTTPClient);
}

void TKvEWSObject::CheckResponseError(IKvDOMElement* AResponse) { ActiveSession()->CheckResponseError(AResponse); }

TIntf<IKvDOMElement> TKvEWSObject::PostChecked(IKvSOAPRequest* ARequest, TIntf<IKvSOAPResponse>* AResponse) {
  return KvEWSPostChecked(ActiveSession(), ARequest, AResponse);
}

TIntf<IKvDOMElement> TKvEWSObject::ResponseMessage(IKvSOAPResponse* AResponse) {
  return KvEWSResponseMessage(ActiveSession(), AResponse);
}

TIntf<IKvDOMElement> KvEWSResponseMessage(IKvEWSSession* ASession, IKvSOAPResponse* AResponse) {
  const TKvDOMSelectOptions LFind{soCaseInsensitive, soLocalName};
  TIntf<IKvDOMElement> LMessage = KvDOMIntf<IKvDOMElement>(AResponse->GetResponse());
  if (TIntf<IKvDOMElement> LMessages = LMessage->SelectSingleElement(u"ResponseMessages", LFind))
    LMessage = LMessages->SelectSingleElement(LMessage->GetLocalName() + u"Message", cKvEWSAnswer);
  else if (TIntf<IKvDOMElement> LOne = LMessage->SelectSingleElement(u"ResponseMessage", LFind))
    LMessage = LOne;
  ASession->CheckResponseError(LMessage.get());
  return LMessage;
}

TIntf<IKvDOMElement> KvEWSPostChecked(IKvEWSSession* ASession, IKvSOAPRequest* ARequest,
                                      TIntf<IKvSOAPResponse>* AResponse, TKvSOAPResponseClass AClass) {
  TIntf<IKvSOAPResponse> LResponse = ARequest->Post(ctSync, AClass);
  TIntf<IKvDOMElement> LMessage = KvEWSResponseMessage(ASession, LResponse.get());
  if (AResponse) *AResponse = std::move(LResponse);
  return LMessage;
}

TIntf<IKvSOAPRequest> TKvEWSObject::CreateRequest(TKvSOAPClient* ASOAPClient, const String& AQualifiedRequestName,
                                                  const String& AQualifiedResponseName) {
  if (TKvEWSObject* LCreatorObj = AsEWSObject(FCreatedBy))
    return LCreatorObj->CreateRequest(ASOAPClient, AQualifiedRequestName, AQualifiedResponseName);
  // A creator that went first takes its headers with it: no request
  // leaves without them.
  if (!FSession || FCreatedBy != FSession) throw Exception(_cKvEWSNoActiveSession);
  TIntf<IKvSOAPRequest> R = FSession->CreateRequest(ASOAPClient, AQualifiedRequestName, AQualifiedResponseName);
  // Nothing goes to a server whose version lacks the operation (the
  // session's factory has seen the logon).
  KvEWSCheckOperationVersion(AQualifiedRequestName, FSession->ServerVersion());
  return R;
}

TItemId TKvEWSObject::GetID() { return FID; }

void TKvEWSObject::SetId(const TItemId& AValue) { FID = AValue; }

}  // namespace Korvane
