/*
 * Keeps the settings of an Exchange session and turns them into live HTTP and SOAP objects,
 * request headers and error exceptions. Setters store a value and, where it concerns the
 * transport, pass it on to an existing client or session; CheckHTTPClient applies the stored
 * values when it builds or refreshes them. CreateRequest needs an active session and a SOAP
 * client, and leaves the headers to NewRequest; CheckResponseError turns an unsuccessful answer
 * into an exception. Logoff destroys the clients but keeps the settings, so the same session can
 * be activated again. Profile containers copy, check and protect stored settings, working through
 * a session object.
 */
#include "uKvEWS.h"

#include <unicode/timezone.h>

#include <memory>

#include "uKvBase64.h"
#include "uKvCNG.h"
#include "uKvEWS_Logon_Private.h"
#include "uKvHTTPClient_Facades.h"
#include "uKvSOAPClient.h"
#include "uKvSysUtils.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvEWSProfileCustomContainer, u"uKvEWS")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSMsgStores, u"uKvEWS")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSCustomSession, u"uKvEWS")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSServiceSession, u"uKvEWS")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSResponse, u"uKvEWS")

namespace {

// WinINet cannot ignore a wrong usage.
TKvHTTPSecurityFlags WinINetFlags(TKvHTTPSecurityFlags AFlags) {
  // The set arrives by value, so the caller's flags stay complete and only the copy loses the
  // entry.
  AFlags.Exclude(sfIgnoreWrongUsage);
  return AFlags;
}

// The length is passed because ICU does not promise a terminating zero in this buffer; both sides
// count UTF-16 units.
String FromICU(const icu::UnicodeString& AText) {
  return String(reinterpret_cast<const char16_t*>(AText.getBuffer()), static_cast<size_t>(AText.length()));
}

icu::UnicodeString ToICU(const String& AText) {
  return icu::UnicodeString(AText.data(), static_cast<int32_t>(AText.size()));
}

}  // namespace

String KvEWSLocalTimeZoneContext(TKvEWSBaseSession* ATable) {
  // ICU hands over ownership of the zone it creates, hence the unique_ptr here and in the loop
  // below.
  std::unique_ptr<icu::TimeZone> LHost(icu::TimeZone::detectHostTimeZone());
  // An empty result makes NewRequest leave out the TimeZoneContext header.
  if (!LHost || *LHost == icu::TimeZone::getUnknown()) return String();
  icu::UnicodeString LId, LWinId;
  LHost->getID(LId);
  UErrorCode LStatus = U_ZERO_ERROR;
  icu::TimeZone::getWindowsID(LId, LWinId, LStatus);
  // ICU reports success with an empty id when a zone has no Windows equivalent, so the status
  // alone is not enough.
  if (U_SUCCESS(LStatus) && LWinId.length() > 0) {
    String LWin = FromICU(LWinId);
    if (ATable->Timezones()->ContainsKey(LWin)) return LWin;
  }
  // The offset in force now would match zones whose clocks move otherwise;
  // the table's offset is the one the server assumes for the id.
  const int32_t LRaw = LHost->getRawOffset();
  // The name lookup failed or the table lacks the id, so zones are now compared by behaviour:
  // standard offset first, then whether daylight saving is used.
  const bool LDaylight = LHost->useDaylightTime();
  for (Integer i = 0; i < ATable->TimezoneCount(); ++i) {
    String LWin = ATable->GetTimezoneId(i);
    // The table counts minutes and ICU milliseconds: a host at UTC+1 has LRaw 3600000, which a
    // table offset of 60 matches (60 * 60000).
    if (ATable->GetTimezoneOffset(LWin) * 60000 != LRaw) continue;
    icu::UnicodeString LIana;
    // ICU functions return at once when the status already holds a failure, so one failed id would
    // spoil every later round without this reset.
    LStatus = U_ZERO_ERROR;
    icu::TimeZone::getIDForWindowsID(ToICU(LWin), nullptr, LIana, LStatus);
    if (U_FAILURE(LStatus) || LIana.length() == 0) continue;
    std::unique_ptr<icu::TimeZone> LZone(icu::TimeZone::createTimeZone(LIana));
    // The table's offset alone cannot separate two zones at UTC+1 of which one keeps daylight
    // saving. ICU's own data for the id must agree on both points, and the first such id in table
    // order wins.
    if (LZone->getRawOffset() == LRaw && LZone->useDaylightTime() == LDaylight) return LWin;
  }
  return String();
}

// ---------------------------------------------------------------------------
// TKvEWSProfileCustomContainer

String TKvEWSProfileCustomContainer::GetDefaultProfileName() { AbstractError(); }
bool TKvEWSProfileCustomContainer::GetPromptForProfile() { AbstractError(); }
void TKvEWSProfileCustomContainer::SetPromptForProfile(bool) { AbstractError(); }
void TKvEWSProfileCustomContainer::SetDefaultProfileName(const String&) { AbstractError(); }
// ProfileExists and AssignTo depend on this list, so a store that does not override it fails in
// those calls too.
Integer TKvEWSProfileCustomContainer::GetProfileNames(TStrings*) { AbstractError(); }
void TKvEWSProfileCustomContainer::SaveProfile(TKvEWSCustomSession*, const String&) { AbstractError(); }
void TKvEWSProfileCustomContainer::DeleteProfile(const String&) { AbstractError(); }
bool TKvEWSProfileCustomContainer::LoadProfile(TKvEWSCustomSession* ASession, const String& AProfileName) {
  // Either value is enough to reach a mailbox: the URL directly, the address through discovery. A
  // null session skips the check.
  if (ASession && ASession->AutodiscoverEMail().empty() && ASession->ServiceUrl().empty())
    throw EEWSException(Format(
        u"The \"%s\" profile is corrupted.\r\n"
        u"It does not contain a ServiceUrl, nor an Autodiscover email address.\r\n"
        u"Please fix the profile information and try it again.",
        {AProfileName}));
  // This class reads nothing itself, so it reports no loaded profile; a store returns its own
  // result after the check has passed.
  return false;
}

bool TKvEWSProfileCustomContainer::ProfileExists(const String& AProfileName) {
  // Objects made with New are released with KvFree, and the unique_ptr does so even when
  // GetProfileNames raises.
  std::unique_ptr<TStringList, void (*)(TStringList*)> L(New<TStringList>(), [](TStringList* P) { KvFree(P); });
  GetProfileNames(L.get());
  for (Integer i = 0; i < L->Count(); ++i)
    if (SameText(L->Strings(i), AProfileName)) return true;
  return false;
}

void TKvEWSProfileCustomContainer::AssignTo(TPersistent* ADest) {
  auto* D = dynamic_cast<TKvEWSProfileCustomContainer*>(ADest);
  if (!D) {
    TComponent::AssignTo(ADest);
    return;
  }
  // Must come first: the setters below and SaveProfile write into the destination's store, which
  // has to be addressed by then.
  AssignStoreTo(D);
  D->SetDefaultProfileName(GetDefaultProfileName());
  D->SetPromptForProfile(GetPromptForProfile());
  // Both choices are copied before any profile is written, so a SaveProfile that consults them
  // sees the source's values.
  D->FStoreProxyCredentials = FStoreProxyCredentials;
  D->FStoreCredentials = FStoreCredentials;
  std::unique_ptr<TStringList, void (*)(TStringList*)> L(New<TStringList>(), [](TStringList* P) { KvFree(P); });
  GetProfileNames(L.get());
  for (Integer i = 0; i < L->Count(); ++i) {
    // A fresh session per profile: nothing of one profile reaches the next.
    std::unique_ptr<TKvEWSCustomSession, void (*)(TKvEWSCustomSession*)> S(
        New<TKvEWSCustomSession>(nullptr), [](TKvEWSCustomSession* P) { KvFree(P); });
    // A profile whose load returns false is skipped. An exception ends the copy, and profiles
    // saved up to then stay in the destination.
    if (LoadProfile(S.get(), L->Strings(i))) D->SaveProfile(S.get(), L->Strings(i));
  }
}

AnsiString TKvEWSProfileCustomContainer::EncryptPassword(const String& AValue) {
  // Trim serves the test only: a password such as " abc " is encrypted with its blanks.
  if (Trim(AValue).empty()) return AnsiString();
  return KvEncodeBase64(static_cast<TBytes>(TKvDataProtection::Encrypt(TKvBytes::FromString(AValue, false), false)));
}

String TKvEWSProfileCustomContainer::DecryptPassword(const AnsiString& AValue) {
  const std::string LText = AValue.Bytes();
  // Blanks and line breaks around the Base64 text are cut off first. The unsigned cast matters
  // because bytes from 0x80 up would be negative as signed char and count as blanks.
  size_t b = 0, e = LText.size();
  while (b < e && static_cast<unsigned char>(LText[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(LText[e - 1]) <= ' ') --e;
  if (b == e) return String();
  try {
    const TKvBytes LPlain = TKvDataProtection::Decrypt(TKvBytes::Decode(AValue, beBase64));
    return LPlain.ToString(false);
  } catch (const Exception&) {
    // The caller gets the same empty result as for a missing password and cannot tell the two
    // apart, for instance when the text was protected under another user account.
    return String();
  }
}

// ---------------------------------------------------------------------------
// TKvEWSMsgStores

Integer TKvEWSMsgStores::Count() { return FOwner->AdditionalMailboxes()->Count() + 1; }

String TKvEWSMsgStores::GetName(Integer AIndex) {
  // Index 0 is answered without touching the additional mailboxes. With two of those Count gives
  // 3, and index 2 reads Strings(1).
  if (AIndex == 0) return FOwner->DefaultMsgStore();
  return FOwner->AdditionalMailboxes()->Strings(AIndex - 1);
}

// ---------------------------------------------------------------------------
// TKvEWSCustomSession

TKvEWSCustomSession::TKvEWSCustomSession(TComponent* AOwner) : TKvEWSBaseSession(AOwner) {
  FTimeOuts = New<TKvHTTPTimeOuts>();
  FTimeOuts->SetConnectTimeOut(15000);
  FTimeOuts->SetSendTimeOut(15000);
  FTimeOuts->SetReceiveTimeOut(15000);
  // A discovery may try several candidates, and each of its own requests gets 1000 ms per phase
  // instead of 15000.
  FDiscoveryTimeOuts = New<TKvHTTPTimeOuts>();
  FDiscoveryTimeOuts->SetConnectTimeOut(1000);
  FDiscoveryTimeOuts->SetSendTimeOut(1000);
  FDiscoveryTimeOuts->SetReceiveTimeOut(1000);
  FAdditionalMailboxes = New<TStringList>();
  // Lookups in this list treat addresses that differ only in case as the same mailbox.
  FAdditionalMailboxes->SetCaseSensitive(false);
  FMsgStores = New<TKvEWSMsgStores>(this);
  FAutodiscoverResults = New<TDictionary<String, TIntf<IKvDOMDocument>>>();
  FCredentials = New<TKvCredentials>();
  FProxyCredentials = New<TKvCredentials>();
  FOAuth = New<TKvOAuth>();
  // Worked out once, from the base class's zone table; a later change of the host's zone is not
  // noticed. SetCurrentTimeZoneContext replaces the value, and an empty one suppresses the header.
  FCurrentTimeZoneContext = KvEWSLocalTimeZoneContext(this);
}

TKvEWSCustomSession::~TKvEWSCustomSession() {
  KvFree(FAutodiscoverResults);
  KvFree(FMsgStores);
  KvFree(FAdditionalMailboxes);
  KvFree(FCredentials);
  KvFree(FProxyCredentials);
  KvFree(FOAuth);
  KvFree(FTimeOuts);
  KvFree(FDiscoveryTimeOuts);
  // Users go before what they use: the SOAP client sends through the HTTP client, which in turn
  // works on the HTTP session.
  KvFree(FSOAPClient);
  KvFree(FHTTPClient);
  KvFree(FHTTPSession);
}

void TKvEWSCustomSession::BeforeDestruction() {
  // The cached documents are released while the session is still whole; the destructor then frees
  // the emptied dictionary.
  FAutodiscoverResults->Clear();
  TKvEWSBaseSession::BeforeDestruction();
}

void TKvEWSCustomSession::Notification(TComponent* AComponent, TOperation AOperation) {
  TKvEWSBaseSession::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  // The container belongs to someone else. SetProfileContainer asked for this notice so that no
  // dangling pointer remains.
  if (AComponent == FProfileContainer) FProfileContainer = nullptr;
  // Owned objects freed by someone else must not be freed twice.
  if (AComponent == FSOAPClient) FSOAPClient = nullptr;
  if (AComponent == FHTTPClient) FHTTPClient = nullptr;
  if (AComponent == FHTTPSession) FHTTPSession = nullptr;
}

void TKvEWSCustomSession::AssignTo(TPersistent* ADest) {
  auto* D = dynamic_cast<TKvEWSCustomSession*>(ADest);
  if (!D) {
    TKvEWSBaseSession::AssignTo(ADest);
    return;
  }
  D->SetUserAgent(FUserAgent);
  D->SetProxyServer(FProxyServer);
  D->SetProxyServerBypass(FProxyServerBypass);
  D->SetAccessType(FAccessType);
  D->SetSecurityFlags(FSecurityFlags);
  D->FProfileName = FProfileName;
  D->FProfileRequired = FProfileRequired;
  D->FUseAutoDiscover = FUseAutoDiscover;
  D->SetServiceUrl(FServiceUrl);
  // Written to the field directly: SetAutodiscoverEMail would clear the service URL copied just
  // above whenever the address is not empty.
  D->FAutodiscoverEMail = FAutodiscoverEMail;
  D->FConnectingSIDType = FConnectingSIDType;
  D->FConnectingSID = FConnectingSID;
  D->SetNTService(FNTService);
  // The dialog choices follow SetNTService because that call switches both off when its argument
  // is true; here the source's own values must win.
  D->FLogonDialog = FLogonDialog;
  D->FPasswordDialog = FPasswordDialog;
  D->FServerVersion = FServerVersion;
  D->SetParentWnd(FParentWnd);
  D->SetCredentials(GetCredentials());
  D->SetProxyCredentials(FProxyCredentials);
  D->SetOAuth(FOAuth);
  // Last: a logon with the settings just copied, not the old ones.
  D->SetActive(FActive);
}

TServerVersion TKvEWSCustomSession::GetServerVersion() {
  // Before a logon the field holds only its default, Exchange2007_SP1, which says nothing about
  // the real server.
  if (!FActive) throw Exception(_cKvEWSLogonFirstVersion);
  return FServerVersion;
}

TServerVersionInfo TKvEWSCustomSession::ServerVersionInfo() const {
  if (!FActive) throw Exception(_cKvEWSLogonFirstVersion);
  return FServerVersionInfo;
}

String TKvEWSCustomSession::ServerDescription() {
  // Goes through the getter for its logon check, so the raw version fields below are read only in
  // an active session.
  const TServerVersion LVersion = GetServerVersion();
  const TServerVersionInfo& I = FServerVersionInfo;
  const String LNumber =
      Format(u"%d.%d.%d.%d", {I.MajorVersion, I.MinorVersion, I.MajorBuildNumber, I.MinorBuildNumber});
  const char16_t* LFormat = u"Exchange Server (%s)";
  switch (LVersion) {
    case TServerVersion::Exchange2007_SP1: LFormat = u"Exchange Server 2007 SP1 (%s)"; break;
    case TServerVersion::Exchange2010: LFormat = u"Exchange Server 2010 (%s)"; break;
    case TServerVersion::Exchange2010_SP1: LFormat = u"Exchange Server 2010 SP1 (%s)"; break;
    case TServerVersion::Exchange2010_SP2: LFormat = u"Exchange Server 2010 SP2 (%s)"; break;
    case TServerVersion::Exchange2013: LFormat = u"Exchange Server 2013 (%s)"; break;
    case TServerVersion::Exchange2013_SP1: LFormat = u"Exchange Server 2013 SP1 (%s)"; break;
    case TServerVersion::Exchange2015: LFormat = u"Exchange Server 2015 (%s)"; break;
    // Schema versions named by date share the 2016 label: build 15.1.2507.6 gives "Exchange Server
    // 2016 (15.1.2507.6)" for all three values.
    case TServerVersion::Exchange2016:
    case TServerVersion::V2015_10_05:
    case TServerVersion::V2016_01_06: LFormat = u"Exchange Server 2016 (%s)"; break;
    // These values keep the general text, "Exchange Server (...)", with the build number as the
    // only detail.
    case TServerVersion::Exchange2007:
    case TServerVersion::Exchange2009:
    case TServerVersion::Exchange2012: break;
  }
  return Format(LFormat, {LNumber});
}

// The identity falls back in steps: the Autodiscover address, then the user name of the
// credentials, then the name KvGetUserName gives. The last two need not be SMTP addresses.
String TKvEWSCustomSession::DefaultMsgStore() {
  if (!FAutodiscoverEMail.empty()) return FAutodiscoverEMail;
  if (TKvCredentials* C = GetCredentials(); C && !C->UserName().empty()) return C->UserName();
  return KvGetUserName();
}

bool TKvEWSCustomSession::UseAutoDiscover() const {
  if (FServiceUrl.empty()) return true;
  if (FAutodiscoverEMail.empty()) return false;
  return FUseAutoDiscover;
}

// Written only on the session's own thread, read there without the lock.
String TKvEWSCustomSession::GetServiceURL() {
  std::lock_guard LGuard(ValueLock());
  return FServiceUrl;
}

void TKvEWSCustomSession::SetServiceUrl(const String& AValue) {
  // Pairs with the lock in GetServiceURL, so a reader on another thread never meets a half-written
  // string. Call this only on the session's own thread, because other methods there read the field
  // unlocked.
  std::lock_guard LGuard(ValueLock());
  FServiceUrl = AValue;
}

void TKvEWSCustomSession::SetAutodiscoverEMail(const String& AValue) {
  FAutodiscoverEMail = AValue;
  // To keep both values, set the address first and the URL second. An empty address leaves the URL
  // as it is.
  if (!AValue.empty()) SetServiceUrl(String());
}

// This setter and the ones that follow work without a live transport too: the field keeps the
// value until CheckHTTPClient applies it.
void TKvEWSCustomSession::SetUserAgent(const String& AValue) {
  FUserAgent = AValue;
  if (FHTTPSession) FHTTPSession->SetUserAgent(AValue);
}

void TKvEWSCustomSession::SetProxyServer(const String& AValue) {
  FProxyServer = AValue;
  if (FHTTPSession) FHTTPSession->SetProxyServer(AValue);
}

void TKvEWSCustomSession::SetProxyServerBypass(const String& AValue) {
  FProxyServerBypass = AValue;
  if (FHTTPSession) FHTTPSession->SetProxyServerBypass(AValue);
}

void TKvEWSCustomSession::SetAccessType(TKvHTTPAccessType AValue) {
  FAccessType = AValue;
  if (FHTTPSession) FHTTPSession->SetAccessType(AValue);
}

void TKvEWSCustomSession::SetSecurityFlags(TKvHTTPSecurityFlags AValue) {
  // The field keeps the full set even with a WinINet client, so a later change to WinHTTP gets
  // back the flag that WinINetFlags takes out.
  FSecurityFlags = AValue;
  if (!FHTTPClient) return;
  FHTTPClient->SetSecurityFlags(dynamic_cast<TKvWinINetClient*>(FHTTPClient) ? WinINetFlags(AValue) : AValue);
}

void TKvEWSCustomSession::SetCredentials(TKvCredentials* AValue) {
  // Assign copies into the session's own object, so FCredentials never points at the caller's.
  FCredentials->Assign(AValue);
  if (FHTTPClient) FHTTPClient->TKvHTTPClientBase::SetCredentials(AValue);
}

void TKvEWSCustomSession::SetProxyCredentials(TKvCredentials* AValue) {
  FProxyCredentials->Assign(AValue);
  if (FHTTPClient) FHTTPClient->TKvHTTPClientBase::SetProxyCredentials(AValue);
}

void TKvEWSCustomSession::SetOAuth(TKvOAuth* AValue) {
  FOAuth->Assign(AValue);
  if (FHTTPClient) FHTTPClient->TKvHTTPClientBase::SetOAuth(AValue);
}

void TKvEWSCustomSession::SetParentWnd(HWND AValue) {
  FParentWnd = AValue;
  // Only the WinINet client has an error dialog; for WinHTTP the handle is merely remembered.
  if (auto* C = dynamic_cast<TKvWinINetClient*>(FHTTPClient)) C->ErrorDlgParent = AValue;
}

void TKvEWSCustomSession::SetProfileContainer(TKvEWSProfileCustomContainer* AValue) {
  FProfileContainer = AValue;
  // Notification clears the pointer when the container dies. A container replaced earlier may
  // still report its end, which is ignored because the pointers no longer match.
  if (AValue) AValue->FreeNotification(this);
}

void TKvEWSCustomSession::CheckHTTPClient() {
  // FNTService picks the transport only at creation, and existing objects are kept. Changing the
  // kind therefore means freeing client and session together, as SetNTService does.
  if (!FHTTPSession)
    FHTTPSession = FNTService ? static_cast<TKvHTTPTransportSession*>(New<TKvWinHTTPSession>(this))
                              : New<TKvWinINetSession>(this);
  // A proxy server switches the session to atProxy; the access type set
  // after it decides.
  FHTTPSession->SetUserAgent(FUserAgent);
  FHTTPSession->SetProxyServer(FProxyServer);
  FHTTPSession->SetProxyServerBypass(FProxyServerBypass);
  FHTTPSession->SetAccessType(FAccessType);
  // Activated only after agent, proxy and access type are in place.
  FHTTPSession->SetActive(true);

  if (!FHTTPClient)
    FHTTPClient = FNTService ? static_cast<TKvHTTPStackClient*>(New<TKvWinHTTPClient>(this))
                             : New<TKvWinINetClient>(this);
  auto* LWinINet = dynamic_cast<TKvWinINetClient*>(FHTTPClient);
  if (LWinINet)
    LWinINet->OnError = [this](TObject* S, Cardinal C, HWND& P, bool& A) { OnWinINetClientError(S, C, P, A); };
  FHTTPClient->SetSession(static_cast<IKvHTTPSession*>(FHTTPSession));
  FHTTPClient->TKvHTTPClientBase::SetHTTPVersion(HTTP1_1);
  FHTTPClient->SetSecurityFlags(LWinINet ? WinINetFlags(FSecurityFlags) : FSecurityFlags);
  FHTTPClient->TKvHTTPClientBase::SetCredentials(GetCredentials());
  FHTTPClient->TKvHTTPClientBase::SetProxyCredentials(FProxyCredentials);
  FHTTPClient->TKvHTTPClientBase::SetOAuth(FOAuth);
  if (LWinINet) LWinINet->ErrorDlgParent = FParentWnd;
  FHTTPClient->RequestHeaders()->SetAccept(u"text/xml");
  FHTTPClient->OnRequest = [this](TObject* S, IKvHTTPRequest* R) { BeforeSendHTTPRequest(S, R); };
  FHTTPClient->OnResponse = [this](TObject* S, IKvHTTPResponse* R) { OnHTTPResponse(S, R); };
  FHTTPClient->TKvHTTPClientBase::SetTimeOuts(FTimeOuts);
  // An OAuth application id alone decides the scheme: with one set the client uses OAuth 2,
  // otherwise Basic, whatever the credentials contain.
  FHTTPClient->TKvHTTPClientBase::SetAuthentication(FOAuth->AppID().empty() ? authBasic : authOAuth2);
}

TIntf<IKvHTTPClient> TKvEWSCustomSession::CreateHTTPClient(bool AShared) {
  TIntf<IKvHTTPClient> R(New<TKvHTTPClient>(FNTService));
  auto* C = static_cast<TKvHTTPClientBase*>(R->GetAsComponent());
  // Without the session's own client, the rule of CheckHTTPClient.
  const TKvHTTPAuthentication LAuth =
      FHTTPClient ? FHTTPClient->Authentication() : (FOAuth->AppID().empty() ? authBasic : authOAuth2);
  auto* LWinINet = dynamic_cast<TKvWinINetClient*>(C);
  // Without AShared, or before the session has an HTTP session, the new client is not tied to the
  // session's own transport.
  if (AShared && FHTTPSession) R->SetSession(static_cast<IKvHTTPSession*>(FHTTPSession));
  if (LWinINet)
    LWinINet->OnError = [this](TObject* S, Cardinal E, HWND& P, bool& A) { OnWinINetClientError(S, E, P, A); };
  R->SetHTTPVersion(HTTP1_1);
  R->SetSecurityFlags(LWinINet ? WinINetFlags(FSecurityFlags) : FSecurityFlags);
  R->SetAuthentication(LAuth);
  R->SetOAuth(FOAuth);
  R->SetCredentials(GetCredentials());
  R->SetProxyCredentials(FProxyCredentials);
  if (LWinINet) LWinINet->ErrorDlgParent = FParentWnd;
  // This method attaches no request or response handler and sets no timeouts, unlike
  // CheckHTTPClient; in particular it does not route cookies to OnHTTPResponse.
  R->GetRequestHeaders()->SetAccept(u"text/xml");
  // A token that is still valid is handed on so that the new client can start with it. It follows
  // SetOAuth, which could otherwise replace it.
  if (!AccessToken().GetExpired()) R->GetOAuth()->SetAccessToken(AccessToken());
  return R;
}

TKvSOAPClient* TKvEWSCustomSession::CreateSOAPClient(IKvHTTPClient* AHTTPClient) {
  auto* R = New<TKvSOAPClient>(this);
  if (AHTTPClient) R->SetHTTPClient(AHTTPClient->GetAsComponent());
  // The URL is taken at this moment, so it must be known before the call; SetServiceUrl does not
  // update SOAP clients made earlier.
  R->InitSOAPEnv(FServiceUrl, u"soap", KvEWSEnvelopeNamespaces(), encNone);
  return R;
}

void TKvEWSCustomSession::CheckActive() {
  if (!FActive) throw Exception(_cKvEWSLogonFirst);
}

TIntf<IKvSOAPRequest> TKvEWSCustomSession::CreateRequest(TKvSOAPClient* ASOAPClient,
                                                         const String& AQualifiedRequestName,
                                                         const String& AQualifiedResponseName) {
  CheckActive();
  // A caller may bring its own client, for example one for another thread or mailbox; null selects
  // the client of the logon.
  TKvSOAPClient* LClient = ASOAPClient ? ASOAPClient : FSOAPClient;
  if (!LClient) throw Exception(_cKvEWSLogonFirst);
  return NewRequest(LClient, AQualifiedRequestName, AQualifiedResponseName, FRequestVersion, TRequestHeaders::All);
}

TIntf<IKvSOAPRequest> TKvEWSCustomSession::NewRequest(TKvSOAPClient* AClient, const String& AQualifiedRequestName,
                                                      const String& AQualifiedResponseName,
                                                      TServerVersion AVersion, TRequestHeaders AHeaders) {
  // Headers are added in stages with early returns. VersionOnly stops after the version, Probe
  // adds impersonation for the client-credentials grant only, and All adds the time zone, the
  // impersonation where it applies and the routing headers.
  TIntf<IKvSOAPRequest> R = AClient->CreateRequest(AQualifiedRequestName, AQualifiedResponseName);
  R->AddHeader(u"t:RequestServerVersion", String())->SetAttribute(u"Version", KvEWSValueToText(AVersion));
  if (AHeaders == TRequestHeaders::VersionOnly) return R;
  const bool LAll = AHeaders == TRequestHeaders::All;
  if (LAll && !FCurrentTimeZoneContext.empty())
    R->AddHeader(u"t:TimeZoneContext", String())
        ->AddElement(u"t:TimeZoneDefinition")
        ->SetAttribute(u"Id", FCurrentTimeZoneContext);
  if (FOAuth->GrantType() != oagtClientCredentials) {
    if (!LAll) return R;
    // The address learned from the server takes precedence over the one the user typed, which may
    // be an alias. With neither, no anchor is sent.
    if (!FDefaultStoreEmail.empty())
      R->AddHttpHeader(u"X-AnchorMailbox", FDefaultStoreEmail);
    else if (!FAutodiscoverEMail.empty())
      R->AddHttpHeader(u"X-AnchorMailbox", FAutodiscoverEMail);
    return R;
  }
  // An application acts for the mailbox it names.
  const String LAddress = FConnectingSID.empty() ? FAutodiscoverEMail : FConnectingSID;
  R->AddHeader(u"t:ExchangeImpersonation", String())
      ->AddElement(u"t:ConnectingSID")
      ->AddElement(u"t:PrimarySmtpAddress")
      ->SetNodeValue(LAddress);
  // The anchor names the same mailbox as the impersonation. When the address came from
  // Autodiscover instead, or for the probe, neither routing header is added.
  if (LAll && !FConnectingSID.empty()) {
    R->AddHttpHeader(u"X-AnchorMailbox", FConnectingSID);
    R->AddHttpHeader(u"X-PreferServerAffinity", u"true");
  }
  return R;
}

void TKvEWSCustomSession::CheckResponseError(IKvDOMElement* AResponse) {
  // Everything but "Success" raises, so a "Warning" is treated as an error too.
  if (KvEWSResponseClass(AResponse) == u"Success") return;
  const String LCode = AResponse->ElementByName(u"ResponseCode", TKvDOMSelectOptions{soRaise, soLocalName})->GetText();
  const String LText =
      AResponse->ElementByName(u"MessageText", TKvDOMSelectOptions{soCreate, soLocalName})->GetText();
  EEWSException LError(KvServerText(LText), LCode, 0);
  // A busy server says how long to wait.
  if (TIntf<IKvDOMElement> LXml = AResponse->ElementByName(u"MessageXml", TKvDOMSelectOptions{soLocalName}))
    for (TIntf<IKvDOMElement> V = LXml->FirstElement(); V; V = V->NextElement()) {
      // A Value named BackOffMilliseconds with the text "5000" sets a wait of 5000 ms. Text that
      // is no number, or a negative one, is ignored; of several valid entries the last one counts.
      Int64 LValue;
      if (V->GetLocalName() == u"Value" && V->GetAttrib(u"Name") == u"BackOffMilliseconds" &&
          TryStrToInt64(Trim(V->GetText()), LValue) && LValue >= 0)
        LError.SetBackOffMilliseconds(LValue);
    }
  throw LError;
}

void TKvEWSCustomSession::SetNTService(bool AValue) {
  FNTService = AValue;
  // False also when there is no client, which is why the next test checks FHTTPClient itself:
  // without a client nothing is built here.
  const bool LWinHTTP = dynamic_cast<TKvWinHTTPClient*>(FHTTPClient) != nullptr;
  if (FHTTPClient && LWinHTTP != AValue) {
    // The client is freed before the session it works on, and both pointers must be null so that
    // CheckHTTPClient creates the other kind instead of keeping the old one.
    KvFree(FHTTPClient);
    FHTTPClient = nullptr;
    KvFree(FHTTPSession);
    FHTTPSession = nullptr;
    CheckHTTPClient();
  }
  // Switching back to false does not turn the dialogs on again; the caller has to do that.
  if (AValue) {
    FLogonDialog = false;
    FPasswordDialog = false;
  }
}

void TKvEWSCustomSession::SetWaitCursor(bool) {}

// The profile dialogs have no user interface in this class: creating raises, selecting gives no
// name, and editing reports no confirmation. A derived session overrides them to show real ones.
String TKvEWSCustomSession::CreateProfile(const String&) {
  throw EEWSException(String(_cKvEWSCreateProfileFailed));
}

String TKvEWSCustomSession::SelectProfile() { return String(); }

bool TKvEWSCustomSession::EditProfile(const String&) { return false; }

Integer TKvEWSCustomSession::GetProfileNames(TStrings* AStrings) {
  if (!FProfileContainer) return 0;
  // The container fills a private list, so a null AStrings is fine and the caller's list changes
  // only after the names were read.
  std::unique_ptr<TStringList, void (*)(TStringList*)> L(New<TStringList>(), [](TStringList* P) { KvFree(P); });
  const Integer LCount = FProfileContainer->GetProfileNames(L.get());
  if (AStrings) AStrings->Assign(L.get());
  return LCount;
}

bool TKvEWSCustomSession::LoadProfile(const String& AProfileName) {
  if (!FProfileContainer) return false;
  try {
    return FProfileContainer->LoadProfile(this, AProfileName);
  } catch (...) {
    // Any exception, including the completeness check's, leads to the editor if dialogs are
    // allowed. Without a confirmed edit the bare throw passes on the original exception; a plain
    // false from the container never opens the editor.
    if (!FLogonDialog || !EditProfile(AProfileName)) throw;
  }
  // The confirmed settings are already in this session, so they are stored without a second load.
  FProfileContainer->SaveProfile(this, AProfileName);
  return true;
}

void TKvEWSCustomSession::SaveProfile(const String& AProfileName) {
  if (FProfileContainer) FProfileContainer->SaveProfile(this, AProfileName);
}

void TKvEWSCustomSession::DoOnShowProfileDialog(TObject* Sender) {
  if (OnShowProfileDialog) OnShowProfileDialog(Sender);
}

void TKvEWSCustomSession::OnHTTPResponse(TObject*, IKvHTTPResponse* AResponse) {
  // The response's reading keeps the cookie's attributes; the session keeps
  // its value only.
  String LCookie = AResponse->GetCookie(u"exchangecookie");
  // "abc; path=/; secure" becomes "abc"; without a semicolon the whole text stays, since substr
  // accepts npos as length.
  LCookie = LCookie.substr(0, LCookie.find(u';'));
  // An answer without the cookie keeps the stored one; Logoff is what clears it.
  if (!LCookie.empty()) SetExchangeCookie(LCookie);
}

void TKvEWSCustomSession::BeforeSendHTTPRequest(TObject*, IKvHTTPRequest*) {}

void TKvEWSCustomSession::OnWinINetClientError(TObject*, Cardinal AErrorCode, HWND& AErrorDialogParentHandle,
                                               bool&) {
  if ((AErrorCode == 12013 || AErrorCode == 12014 || AErrorCode == 12015) && !FPasswordDialog)
    AErrorDialogParentHandle = nullptr;
}

void TKvEWSCustomSession::OnAutodiscoverError(TObject*, IKvHTTPRequest*, Cardinal AErrorCode) {
  throw EAbort(Format(u"Error: %d", {static_cast<Integer>(AErrorCode)}));
}

void TKvEWSCustomSession::SetActive(bool AValue) {
  // Repeating the current state does nothing, so no logon or logoff event fires twice.
  if (AValue == FActive) return;
  AValue ? Logon() : Logoff();
}

void TKvEWSCustomSession::Logoff() {
  // Runs while the session is still active and its clients exist, so the handler can send last
  // requests. If it raises, the session stays logged on.
  if (BeforeLogoff) BeforeLogoff(this);
  // Back to the values of a new session, so nothing of this server carries over to the next logon.
  FServerVersion = TServerVersion::Exchange2007_SP1;
  FServerVersionInfo = TServerVersionInfo();
  KvFree(FSOAPClient);
  FSOAPClient = nullptr;
  KvFree(FHTTPClient);
  FHTTPClient = nullptr;
  KvFree(FHTTPSession);
  FHTTPSession = nullptr;
  // The next logon may reach another server or mailbox, so it must not start with this one's
  // cookie.
  SetExchangeCookie(String());
  FActive = false;
  if (AfterLogoff) AfterLogoff(this);
}

// ---------------------------------------------------------------------------
// TKvEWSServiceSession

TKvEWSServiceSession::TKvEWSServiceSession(TComponent* AOwner) : TKvEWSCustomSession(AOwner) {
  // The virtual call reaches this class's own override only after its
  // constructor began: make it explicit.
  TKvEWSServiceSession::SetNTService(true);
  SetPasswordDialog(false);
  SetLogonDialog(false);
}

void TKvEWSServiceSession::SetNTService(bool AValue) {
  // Refused before anything changes. AssignTo arrives here through the virtual call, so a session
  // copied into a service session must itself have NTService set.
  if (!AValue) throw Exception(String());
  TKvEWSCustomSession::SetNTService(true);
}

}  // namespace Korvane
