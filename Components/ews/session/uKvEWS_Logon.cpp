// The logon and the logoff of the session: the profile, the service URL,
// the version probe, the server's time zones and the token.
#include <unicode/timezone.h>

#include <memory>

#include "uKvEWS.h"
#include "uKvEWSAutodiscover.h"
#include "uKvEWSTexts.h"
#include "uKvEWS_Logon_Private.h"
#include "uKvLogger.h"
#include "uKvSOAPClient.h"
#include "uKvXMLDOM.h"
#include "uKvXMLUtils.h"

namespace Korvane {

namespace {

const String cTypesNamespace = u"http://schemas.microsoft.com/exchange/services/2006/types";
const TKvDOMSelectOptions cByLocalName{soCaseInsensitive, soLocalName};

// URLs, versions and failures only: never credentials or tokens.
TIntf<IKvLogger> Log() { return Logger()->GetLogger(u"EWS.Logon"); }

// Calls SetWaitCursor(False) once however the steps between end.
class TWaitCursor {
 public:
  explicit TWaitCursor(TKvEWSCustomSession* ASession) : FSession(ASession) { FSession->SetWaitCursor(true); }
  // Reached with a FSession only while an exception leaves the steps: that
  // one comes out, not one of the cursor's.
  ~TWaitCursor() {
    if (!FSession) return;
    try {
      FSession->SetWaitCursor(false);
    } catch (...) {
    }
  }
  // The normal end: an exception of SetWaitCursor itself may come out.
  void Release() {
    TKvEWSCustomSession* S = FSession;
    FSession = nullptr;
    S->SetWaitCursor(false);
  }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;

 private:
  TKvEWSCustomSession* FSession;
};

}  // namespace

const std::vector<String>& KvEWSEnvelopeNamespaces() {
  static const std::vector<String> R = {
      u"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"",
      u"xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"",
      u"xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\"",
      u"xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\""};
  return R;
}

void KvEWSReadServerVersionInfo(IKvSOAPResponse* AResponse, TServerVersionInfo& AInfo) {
  if (!AResponse->HasHeader()) return;
  TKvDOMElement* LHeader = AResponse->GetHeader();
  TKvDOMElement* E = LHeader->ElementByName(cTypesNamespace, u"ServerVersionInfo", coRaise);
  // A missing attribute reads as "", which is 0.
  TServerVersionInfo R;
  R.MajorVersion = KvXMLToInt(E->GetAttribute(u"MajorVersion"));
  R.MinorVersion = KvXMLToInt(E->GetAttribute(u"MinorVersion"));
  R.MajorBuildNumber = KvXMLToInt(E->GetAttribute(u"MajorBuildNumber"));
  R.MinorBuildNumber = KvXMLToInt(E->GetAttribute(u"MinorBuildNumber"));
  R.Version = ShortString(TKvEncoding::ConvertW(E->GetAttribute(u"Version"), CP_UTF8).Bytes());
  AInfo = R;
}

TServerVersion KvEWSMapServerVersion(const TServerVersionInfo& AInfo) {
  const std::string_view LBytes = AInfo.Version.View();
  if (!LBytes.empty()) {
    const String LText = TKvEncoding::ConvertA(LBytes.data(), static_cast<Integer>(LBytes.size()), CP_UTF8);
    try {
      const TServerVersion V = KvEWSTextToValue<TServerVersion>(LText);
      return V > TServerVersion::Exchange2016 ? TServerVersion::Exchange2016 : V;
    } catch (const Exception&) {
      // A text that names no value: the numbers decide.
    }
  }
  const Integer Major = AInfo.MajorVersion, Minor = AInfo.MinorVersion;
  if (Major >= 15 && Minor >= 1) return TServerVersion::Exchange2016;
  if (Major >= 15 && AInfo.MajorBuildNumber >= 847) return TServerVersion::Exchange2013_SP1;
  if (Major >= 15) return TServerVersion::Exchange2013;
  if (Major >= 14 && Minor >= 3) return TServerVersion::Exchange2012;
  if (Major >= 14 && Minor >= 2) return TServerVersion::Exchange2010_SP2;
  if (Major >= 14 && Minor >= 1) return TServerVersion::Exchange2010_SP1;
  if (Major >= 14) return TServerVersion::Exchange2010;
  if (Major >= 8 && Minor >= 1) return TServerVersion::Exchange2007_SP1;
  return TServerVersion::Exchange2007;
}

String KvEWSLocalOffsetText() {
  // The standard offset: in summer the offset in force would name the zone
  // an hour east.
  std::unique_ptr<icu::TimeZone> LHost(icu::TimeZone::detectHostTimeZone());
  const int32_t LMinutes = LHost ? LHost->getRawOffset() / 60000 : 0;
  if (LMinutes == 0) return u"(UTC+00:00)";
  const Integer A = LMinutes < 0 ? -LMinutes : LMinutes;
  return Format(LMinutes < 0 ? u"(UTC-%.2d:%.2d)" : u"(UTC+%.2d:%.2d)", {A / 60, A % 60});
}

String KvEWSChooseTimeZone(TKvDOMElement* AResponse, const String& ACurrent, const String& AOffsetText) {
  TKvDOMNode* N =
      AResponse->SelectSingleNode(u"ResponseMessages/GetServerTimeZonesResponseMessage/TimeZoneDefinitions", cByLocalName);
  auto* LDefinitions = dynamic_cast<TKvDOMElement*>(N);
  if (!LDefinitions) return ACurrent;
  if (LDefinitions->SelectSingleNode(u"TimeZoneDefinition[@Id=\"" + ACurrent + u"\"]", cByLocalName)) return ACurrent;
  for (TKvDOMElement* E = LDefinitions->FirstElement(); E; E = E->NextElement()) {
    TKvDOMAttribute* LName = E->FindAttribute(u"Name", TKvDOMSelectOptions{soCaseSensitive, soQualifiedName});
    if (LName && LName->GetNodeValue().starts_with(AOffsetText)) {
      TKvDOMAttribute* LId = E->FindAttribute(u"Id", TKvDOMSelectOptions{soCaseSensitive, soQualifiedName});
      return LId ? LId->GetNodeValue() : String();
    }
  }
  return ACurrent;
}

// ---------------------------------------------------------------------------
// The session

void TKvEWSCustomSession::LogonProfile() {
  TKvEWSProfileCustomContainer* C = FProfileContainer;
  auto Load = [&](const String& AName) {
    if (!LoadProfile(AName)) throw EEWSException(_cKvEWSLoadProfileFailed, {AName});
  };
  auto Interactive = [&] {
    if (GetProfileNames(nullptr) == 0) {
      const String LName = CreateProfile(String());
      if (LName.empty()) throw EEWSException(String(_cKvEWSCreateProfileFailed));
      SaveProfile(LName);
      C->SetDefaultProfileName(LName);
      C->SetPromptForProfile(false);
      return;
    }
    const String LName = SelectProfile();
    if (LName.empty()) throw EEWSException(String(_cKvEWSNoProfileSelected));
    Load(LName);
  };
  if (FProfileName.empty() && FProfileRequired && !FLogonDialog)
    throw EEWSException(String(_cKvEWSLogonParamsInvalid));
  if (!FProfileName.empty()) {
    Load(FProfileName);
  } else if (FProfileRequired) {
    Interactive();
  } else {
    const String LDefault = C->DefaultProfileName();
    if (LDefault.empty()) {
      Interactive();
    } else if (!LoadProfile(LDefault)) {
      CreateProfile(LDefault);
      SaveProfile(LDefault);
      Load(LDefault);
    }
  }
}

bool TKvEWSCustomSession::ProbeGuessedHost(const String& AURL) {
  try {
    TIntf<IKvHTTPResponse> R = FHTTPClient->Request(httpGET, AURL, false);
    const bool LFound = R->GetStatus().StatusCode == 200;
    (void)R->GetResponse();
    return LFound;
  } catch (...) {
    return false;
  }
}

String TKvEWSCustomSession::PoxServiceUrl(const String& AAddress, Integer& ARedirects, String& ANextAddress) {
  TIntf<IKvDOMDocument> D = Autodiscover(AAddress);
  for (;;) {
    const TKvEWSPoxAccount A = KvEWSReadPoxAccount(D.get());
    if (A.Action == TKvEWSPoxAction::Settings) return A.Value;
    if (++ARedirects > cKvEWSMaxAutodiscoverRedirects)
      throw EEWSException(Format(_cKvEWSADTooManyRedirects, {cKvEWSMaxAutodiscoverRedirects}), _cKvEWSADErrorCode,
                          0u);
    if (A.Action == TKvEWSPoxAction::RedirectAddr) {
      Log()->Info(u"Logon: Autodiscover redirects to the address \"" + A.Value + u"\"");
      ANextAddress = A.Value;
      return String();
    }
    // The credentials go with the POST: https only.
    if (!KvEWSIsHttpsUrl(A.Value))
      throw EEWSException(Format(_cKvEWSADRedirectUrlNotHttps, {A.Value}), _cKvEWSADErrorCode, 0u);
    Log()->Info(u"Logon: Autodiscover redirects to \"" + A.Value + u"\"");
    D = DoAutodiscover(AAddress, A.Value);
  }
}

String TKvEWSCustomSession::DiscoverServiceUrl(const String& AAddress, Integer ARedirects) {
  const String LDomain = KvEWSAddressDomain(AAddress);
  String LUrl, LNextAddress;
  try {
    if (!FOAuth->AppID().empty()) {
      try {
        LUrl = AutodiscoverV2(AAddress, u"Ews");
      } catch (...) {
        LUrl.clear();
      }
    }
    if (LUrl.empty() && !FCredentials->Password().empty()) {
      const String LHost = LookupSrvTarget(u"_autodiscover._tcp." + LDomain);
      // Unauthenticated DNS chose the host: outside the address's domain
      // only when the application allows it.
      if (!LHost.empty() && KvEWSSrvTargetUsable(AAddress, LHost, FAllowForeignSrvTarget))
        LUrl = u"https://" + LHost + u"/ews/exchange.asmx";
    }
    if (LUrl.empty()) LUrl = PoxServiceUrl(AAddress, ARedirects, LNextAddress);
  } catch (const EEWSException& E) {
    if (E.HTTPErrorCode() != 12007) throw;
    // Hosts of the address's own domain, over verified TLS only: a web
    // server there answering 200 becomes the EWS endpoint.
    for (const char16_t* LPrefix : {u"https://mail.", u"https://www."}) {
      const String LURL = LPrefix + LDomain + u"/ews/exchange.asmx";
      if (ProbeGuessedHost(LURL)) return LURL;
    }
    throw;
  }
  // Discovery starts again for the address the answer named.
  if (!LNextAddress.empty()) return DiscoverServiceUrl(LNextAddress, ARedirects);
  return LUrl;
}

void TKvEWSCustomSession::ProbeServerVersion() {
  FSOAPClient->SetHTTPClient(FHTTPClient);
  FSOAPClient->InitSOAPEnv(FServiceUrl, u"soap", KvEWSEnvelopeNamespaces(), encNone);
  // The oldest version: the answer tells which the server speaks.
  TIntf<IKvSOAPRequest> R = NewRequest(FSOAPClient, u"m:ConvertId", String(), TServerVersion::Exchange2007_SP1,
                                       TRequestHeaders::Probe);
  if (FOAuth->GrantType() == oagtClientCredentials) {
    const String LAddress = FConnectingSID.empty() ? FAutodiscoverEMail : FConnectingSID;
    if (TKvCredentials* LCred = FSOAPClient->Credentials(); LCred && LCred->UserName().empty())
      LCred->SetUserName(LAddress);
  }
  TKvDOMElement* LOperation = R->GetRequest();
  LOperation->SetAttribute(u"DestinationFormat", u"HexEntryId");
  TKvDOMElement* LId = LOperation->AddElement(u"m:SourceIds")->AddElement(u"t:AlternateId");
  LId->SetAttribute(u"Format", u"HexEntryId");
  LId->SetAttribute(u"Id", u"00");
  LId->SetAttribute(u"Mailbox", cKvEWSProbeMailbox);
  TIntf<IKvSOAPResponse> LResponse = R->Post(ctSync, nullptr);
  KvEWSReadServerVersionInfo(LResponse.get(), FServerVersionInfo);
  FServerVersion = KvEWSMapServerVersion(FServerVersionInfo);
  FRequestVersion = FServerVersion;
}

void TKvEWSCustomSession::ReadServerTimeZones() {
  if (FServerVersion < TServerVersion::Exchange2010) return;
  try {
    const String LOffset = KvEWSLocalOffsetText();
    TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:GetServerTimeZones", u"m:GetServerTimeZonesResponse");
    R->GetRequest()->SetAttribute(u"ReturnFullTimeZoneData", u"false");
    TIntf<IKvSOAPResponse> LResponse = R->Post(ctSync, nullptr);
    FCurrentTimeZoneContext = KvEWSChooseTimeZone(LResponse->GetResponse(), FCurrentTimeZoneContext, LOffset);
  } catch (...) {
    // The zone is a convenience: the logon stands without it.
  }
}

void TKvEWSCustomSession::Logon() {
  if (FProfileContainer) LogonProfile();
  if (FPasswordDialog && !FParentWnd) throw Exception(_cKvEWSParentWndRequired, {Name()});
  CheckHTTPClient();
  {
    TWaitCursor LCursor(this);
    if (!FAutodiscoverEMail.empty() && FServiceUrl.empty()) {
      const String LFound = DiscoverServiceUrl(FAutodiscoverEMail, 0);
      // The probe would carry the credentials: whoever answered discovery
      // over the network may not send them over plain HTTP. A URL the
      // application sets itself is its own choice.
      if (!KvEWSIsHttpsUrl(LFound)) {
        Log()->Warn(u"Logon: the discovered URL \"" + LFound + u"\" is not https and was refused");
        throw EEWSException(Format(_cKvEWSADServiceUrlNotHttps, {LFound}), _cKvEWSADErrorCode, 0u);
      }
      SetServiceUrl(LFound);
    }
    if (!FSOAPClient) FSOAPClient = New<TKvSOAPClient>(this);
    try {
      Log()->Debug(u"Logon: probing \"" + FServiceUrl + u"\"");
      ProbeServerVersion();
      Log()->Info(u"Logon: \"" + FServiceUrl + u"\" is " + KvEWSValueToText(FServerVersion));
    } catch (const EKvHTTPApiException& E) {
      Log()->Warn(u"Logon: the probe of \"" + FServiceUrl + u"\" failed: " + E.Message());
      FActive = false;
      const String LURL = FServiceUrl;
      SetServiceUrl(String());
      const Integer LCode = E.ErrorCode();
      const Cardinal LHTTP = static_cast<Cardinal>(LCode);
      if (FAutodiscoverEMail.empty()) {
        if (LCode == 12007) throw EKvHTTPApiException(E.ApiFuncName(), Format(_cKvEWSNameNotResolved, {LURL}), LCode);
        if (LCode == 12015) throw EKvHTTPApiException(E.ApiFuncName(), String(_cKvEWSADLoginFailure), LCode);
        // The application named the URL: no discovery took place to fail.
        throw EEWSException(E.Message(), _cKvEWSConnectionFailed, LHTTP);
      }
      if (LCode == 12007)
        throw EEWSException(Format(_cKvEWSADNameNotResolvedUrl, {LURL}), _cKvEWSADErrorCode, LHTTP);
      if (LCode == 12015) throw EEWSException(String(_cKvEWSADLoginFailure), _cKvEWSConnectionFailed, LHTTP);
      throw EEWSException(E.Message(), _cKvEWSADErrorCode, LHTTP);
    } catch (const Exception& E) {
      Log()->Warn(u"Logon: the probe of \"" + FServiceUrl + u"\" failed: " + E.ClassName() + u": " + E.Message());
      FActive = false;
      SetServiceUrl(String());
      throw;
    } catch (...) {
      FActive = false;
      SetServiceUrl(String());
      throw;
    }
    LCursor.Release();
  }
  FActive = true;
  ReadServerTimeZones();
  if (!FOAuth->AppID().empty() && FOAuth->GrantType() != oagtImplicit && FHTTPClient)
    SetAccessToken(FHTTPClient->OAuth()->AccessToken());
  if (AfterLogon) AfterLogon(this);
}

}  // namespace Korvane
