/*
 * Carries out HTTP requests over WinHTTP, answers proxy and server challenges and wraps the
 * outcome in a response object. The request's constructor sets options on the session and gives
 * its base a callback that connects; DoSend then opens the request handle, fills it in, runs the
 * client's events and sends, repeating on the same handle after a 407 or a 401. The response reads
 * headers and data through that same handle, which it shares with the request. The schemes found
 * during a challenge stay in the request, where the response's error check looks them up.
 */
#include "uKvWinHTTP.h"

#include "WinNetBase.h"
#include "uKvHTTPClient_Stack_Private.h"

namespace Korvane {

namespace {

constexpr DWORD WINHTTP_OPTION_SEND_TIMEOUT_ = 5;
constexpr DWORD WINHTTP_OPTION_RECEIVE_TIMEOUT_ = 6;
constexpr DWORD WINHTTP_OPTION_CONNECT_TIMEOUT_ = 3;
constexpr DWORD WINHTTP_OPTION_AUTOLOGON_POLICY = 77;
constexpr DWORD WINHTTP_OPTION_SECURE_PROTOCOLS = 84;

const char16_t* const cHTTP10Auth =
    u"The server requested a NTLM or NEGOTIATE authentication, however, it also responded with a HTTP/1.0!\r\n"
    u"As both the NTLM and NEGOTIATE authentication need the Keep-Alive to work properly and as HTTP/1.0 does not "
    u"support Keep-Alive, the authentication failed.\r\n"
    u"The most common cause for this problem is the server you are trying to reach is located behind a "
    u"proxy/firewall which doesn't support HTTP/1.0\r\n"
    u"A pfSense firewall with Squid configured as reverse proxy is an example of such a firewall.";

// A refused option raises, as WinHttpSetOption here does not return False.
void SetDword(HINTERNET AHandle, DWORD AOption, DWORD AValue) { WinHttpSetOption(AHandle, AOption, &AValue, 4); }

// authNone and authOAuth2 have no scheme of their own and raise, so DoSend sorts them out before
// it calls this.
TWINHTTP_AUTH_SCHEME SchemeOf(TKvHTTPAuthentication A) {
  switch (A) {
    case authBasic: return asBASIC;
    case authDigest: return asDIGEST;
    case authNTLM: return asNTLM;
    case authNEGIOTIATE: return asNEGOTIATE;
    case authPassport: return asPASSPORT;
    default: throw Exception(u"Unsupported Authentication Type");
  }
}

class TKvWinHTTPRequest;

class TKvWinHTTPResponse : public TKvHTTPStackResponse {
 public:
  KV_CLASS(TKvWinHTTPResponse, TKvHTTPStackResponse, u"uKvWinHTTP")
  using TKvHTTPStackResponse::TKvHTTPStackResponse;

  // Every occurrence, one per line.
  String GetHeader(const String& AName) override {
    // A header the response lacks gives an empty string; an empty AName raises.
    return WinHttpQueryHeaders(RequestHandle(), WINHTTP_QUERY_CUSTOM, AName);
  }
  // Looks for an NTLM or NEGOTIATE challenge answered with HTTP/1.0 before the base's check, so
  // that its explanation takes precedence. The schemes are those DoSend queried; where no query
  // was made they are still asBASIC and the test fails, as with a 407 when no proxy credentials
  // were given.
  void CheckError() override {
    const Word S = GetStatus().StatusCode;
    auto* Sent = dynamic_cast<IKvHTTPRequestEx1*>(Request());
    auto Connectionless = [&](TWINHTTP_AUTH_SCHEME AScheme) {
      return (AScheme == asNTLM || AScheme == asNEGOTIATE) &&
             WinHttpQueryHeaders(RequestHandle(), HTTP_QUERY_VERSION, String()) == u"HTTP/1.0";
    };
    if ((S == 407 && Connectionless(Sent->GetFirstProxyAuthScheme())) ||
        (S == 401 && Connectionless(Sent->GetFirstAuthScheme())))
      throw EKvWinHTTPException(cHTTP10Auth);
    TKvHTTPResponseBase::CheckError();
  }

 protected:
  Cardinal QueryDataAvailable() override { return WinHttpQueryDataAvailable(RequestHandle()); }
  Cardinal ReadData(void* ABuffer, Cardinal ACount) override {
    return WinHttpReadData(RequestHandle(), ABuffer, ACount, false);
  }
  void RaiseAuthenticationError(Cardinal AErrorCode) override {
    throw EKvWinHTTPHException(URL(), AErrorCode, String());
  }
};

class TKvWinHTTPRequest : public TKvHTTPStackRequest, public virtual IKvHTTPRequestEx1 {
 public:
  KV_CLASS(TKvWinHTTPRequest, TKvHTTPStackRequest, u"uKvWinHTTP")
  TKvWinHTTPRequest(TKvWinHTTPClient* AClient, TKvHTTPMethod AMethod, const String& AURL, TStream* ABody,
                    bool AFreeBody, const String& ABodyContentType);

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    // The added interface is answered here, other ids by the base.
    if (KvGetInterface<IKvHTTPRequestEx1>(this, AIID, AObj)) return S_OK;
    return TKvHTTPStackRequest::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TKvHTTPStackRequest::_AddRef(); }
  int32_t _Release() override { return TKvHTTPStackRequest::_Release(); }

  String GetRequestHeaderText() override {
    // There is no engine request to ask until DoSend has opened one.
    if (!FRequestHandle) return TKvHTTPRequestBase::GetRequestHeaderText();
    return KvHideAuthorization(WinHttpQueryHeaders(FRequestHandle->GetHandle(true),
                                                   HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS, String()));
  }
  // Once the engine's request exists the header goes there too: one added in
  // the request event (a signature over the others) is sent.
  void AddHeader(const String& AName, const String& AValue) override {
    TKvHTTPStackRequest::AddHeader(AName, AValue);
    // mfReplace together with mfAdd gives a header already on the handle the new value and adds
    // one that is absent.
    if (FRequestHandle)
      WinHttpAddRequestHeaders(FRequestHandle->GetHandle(true), AName + u": " + AValue + u"\r\n",
                               {mfAdd, mfReplace}, true);
  }
  TWINHTTP_AUTH_SCHEME GetFirstAuthScheme() override { return FFirstAuthScheme; }
  TWINHTTP_AUTH_SCHEME GetFirstProxyAuthScheme() override { return FFirstProxyAuthScheme; }

 protected:
  void RaiseRequestError(const String& AMsg) override { throw EKvWinHTTPException(AMsg); }
  TIntf<IKvHTTPResponse> DoSend() override;

 private:
  void SendAndReceive(HINTERNET AReq, std::string_view ABody, TKvHTTPStatus& AStatus, bool AFirst);
  // Works on the held handle, so it can be called only after HoldRequestHandle in DoSend.
  void SetClientCertificate(void* ACtx, Cardinal ASize) {
    WinHttpSetOption(FRequestHandle->GetHandle(true), WINHTTP_OPTION_CLIENT_CERT_CONTEXT, ACtx, ASize);
  }

  TKvWinHTTPClient* FClient;
  // Copied from the client at construction, so a later change there does not touch this request; a
  // Basic or Digest challenge overwrites it in both.
  TKvHTTPAuthentication FAuthentication;
  TWINHTTP_AUTH_SCHEME FProxyAuthentication;
  TWINHTTP_AUTH_SCHEMES FSupportedAuthSchemes, FSupportedProxyAuthSchemes;
  // asBASIC until a challenge has been queried, and again when that query fails.
  TWINHTTP_AUTH_SCHEME FFirstAuthScheme = asBASIC, FFirstProxyAuthScheme = asBASIC;
};

TKvWinHTTPRequest::TKvWinHTTPRequest(TKvWinHTTPClient* AClient, TKvHTTPMethod AMethod, const String& AURL,
                                     TStream* ABody, bool AFreeBody, const String& ABodyContentType)
    : TKvHTTPStackRequest(AClient, AMethod, AURL, ABody, AFreeBody, ABodyContentType,
                          [](void* ASession, const TKvURLData& AURLData, const TKvHTTPTimeOuts* ATimeOuts) {
                            // Set before the connect, since handles made from a session take over
                            // its options.
                            SetDword(ASession, WINHTTP_OPTION_CONNECT_TIMEOUT_, ATimeOuts->ConnectTimeOut());
                            return WinHttpConnect(ASession, AURLData.Hostname, INTERNET_PORT(AURLData.Port));
                          }),
      FClient(AClient),
      FAuthentication(AClient->Authentication()),
      FProxyAuthentication(AClient->ProxyAuthentication()) {
  // The client's other requests write these two options to the same session, so DoSend sets them
  // again on its own request handle.
  const TKvHTTPTimeOuts* T = TimeOuts();
  SetDword(FSession->Handle(), WINHTTP_OPTION_SEND_TIMEOUT_, T->SendTimeOut());
  SetDword(FSession->Handle(), WINHTTP_OPTION_RECEIVE_TIMEOUT_, T->ReceiveTimeOut());
  const TWinHTTPSecureProtocols Protocols = AClient->Session()->SecureProtocols;
  if (!Protocols.IsEmpty()) {
    // Indexed by TWinHTTPSecureProtocol, so both orders must agree. For example, sprotTLS1 and
    // sprotTLS1_2 give 0x80 | 0x800 = 0x880. An empty set leaves the session's option untouched.
    static const DWORD cBits[] = {0x8, 0x20, 0x80, 0x200, 0x800};
    DWORD P = 0;
    for (int I = 0; I < 5; ++I)
      if (Protocols.Contains(TWinHTTPSecureProtocol(I))) P |= cBits[I];
    SetDword(FSession->Handle(), WINHTTP_OPTION_SECURE_PROTOCOLS, P);
  }
}

// Sends the body, waits for the reply and overwrites AStatus, so that DoSend judges the latest
// answer. On the first attempt an error code comes back here for the client's error event; on a
// repeat WinHttpSendRequest raises it at once.
void TKvWinHTTPRequest::SendAndReceive(HINTERNET AReq, std::string_view ABody, TKvHTTPStatus& AStatus, bool AFirst) {
  DWORD Size = DWORD(ABody.size());
  DWORD Code = WinHttpSendRequest(AReq, Size, ABody.empty() ? nullptr : ABody.data(), Size, String(), 0, !AFirst);
  if (Code) {
    FClient->DoOnRequestError(this, Code);
    // 12044 means that the server requires a client certificate. The handler gets a chance to set
    // one and the send is repeated once, now raising on failure; without a handler the code is
    // raised like others.
    if (Code == 12044 && FClient->OnGetClientCertificate) {
      FClient->OnGetClientCertificate([this](void* ACtx, Cardinal ASize) { SetClientCertificate(ACtx, ASize); });
      WinHttpSendRequest(AReq, Size, ABody.empty() ? nullptr : ABody.data(), Size, String(), 0, true);
    } else {
      WinHttpCheckError(u"WinHttpSendRequest", Code, String());
    }
  }
  WinHttpReceiveResponse(AReq, true);
  // A missing or unreadable status becomes 0, which sets off neither retry in DoSend.
  AStatus.StatusCode = Word(StrToIntDef(WinHttpQueryHeaders(AReq, HTTP_QUERY_STATUS_CODE, String()), 0));
  AStatus.StatusMsg = WinHttpQueryHeaders(AReq, HTTP_QUERY_STATUS_TEXT, String());
}

// The order matters: open and hold the handle, set options, headers and credentials, run the
// events, read the body, send. Only then are challenges answered, with at most one repeat for the
// proxy and one for the server.
TIntf<IKvHTTPResponse> TKvWinHTTPRequest::DoSend() {
  const TKvURLData& U = FURLData;
  const TKvHTTPHeaderList* Rendered = RenderedHeaders();
  TWINHTTP_OPENREQUEST_FLAGS OpenFlags;
  if (U.Scheme == u"https") OpenFlags.Include(orSecure);
  HINTERNET H = WinHttpOpenRequest(FConnectionHandle, KvHTTPMethod[HTTPMethod()], U.Resource, OpenFlags,
                                   KvHTTPVersion[HTTPVersion()], Rendered->ValueOfName(u"Referer"),
                                   Rendered->ValueOfName(u"Accept"));
  // Held at once, because the certificate callback and an AddHeader from the request event reach
  // the engine through FRequestHandle.
  HoldRequestHandle(H);
  SetDword(H, WINHTTP_OPTION_SEND_TIMEOUT_, TimeOuts()->SendTimeOut());
  SetDword(H, WINHTTP_OPTION_RECEIVE_TIMEOUT_, TimeOuts()->ReceiveTimeOut());
  if (CookieHandling() == chManual) SetDword(H, WINHTTP_OPTION_DISABLE_FEATURE, 1);
  const String Lines = HeaderLines();
  if (!Lines.empty()) WinHttpAddRequestHeaders(H, Lines, {mfAdd}, true);
  // The bits are gathered for a single call, as a second one would replace the value of the first.
  // With none set the option is not touched.
  DWORD Sec = 0;
  if (SecurityFlags().Contains(sfIgnoreInvalidCertDate)) Sec |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
  if (SecurityFlags().Contains(sfIgnoreUnknownCA)) Sec |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  if (SecurityFlags().Contains(sfIgnoreInvalidCommonName)) Sec |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  if (SecurityFlags().Contains(sfIgnoreWrongUsage)) Sec |= SECURITY_FLAG_IGNORE_WRONG_USAGE;
  if (Sec) SetDword(H, WINHTTP_OPTION_SECURITY_FLAGS, Sec);
  // Revocation checking is requested unless the caller opted out.
  if (!SecurityFlags().Contains(sfIgnoreRevocation)) SetDword(H, WINHTTP_OPTION_ENABLE_FEATURE, 1);
  // A user name or a password alone counts as credentials, while the autologon policy below
  // changes only when both are given.
  const bool HaveCredentials = !U.Username.empty() || !U.Password.empty();
  if (!U.Username.empty() && !U.Password.empty()) SetDword(H, WINHTTP_OPTION_AUTOLOGON_POLICY, 2);
  SetDword(H, WINHTTP_OPTION_REDIRECT_POLICY, DWORD(RedirectPolicy()));
  // The bearer token came with the rendered headers; credentials otherwise.
  if (FAuthentication != authOAuth2 && HaveCredentials) {
    // Digest and Passport match neither branch; their credentials are first set after a 401, with
    // the scheme the server names.
    if (FAuthentication == authBasic || FAuthentication == authNTLM || FAuthentication == authNEGIOTIATE)
      WinHttpSetCredentials(H, authTargetServer, SchemeOf(FAuthentication), U.Username, U.Password);
    else if (FAuthentication == authNone)
      WinHttpSetCredentials(H, authTargetServer, asNEGOTIATE, U.Username, U.Password);
  }
  const TKvCredentials* Proxy = ProxyCredentials();
  const bool HaveProxyCredentials = !Proxy->UserName().empty() || !Proxy->Password().empty();
  if (HaveProxyCredentials)
    WinHttpSetCredentials(H, authTargetProxy, FProxyAuthentication, Proxy->UserName(), Proxy->Password());
  // Asked before the first send whether or not the server wants a certificate; SendAndReceive asks
  // again on 12044.
  if (FClient->OnGetClientCertificate)
    FClient->OnGetClientCertificate([this](void* ACtx, Cardinal ASize) { SetClientCertificate(ACtx, ASize); });
  // Runs once headers and credentials are on the handle and before the body is read, so the
  // handler sees the request nearly as it will go out and can still add headers.
  FClient->DoOnRequest(this);
  // Body may be a view into Held, and the repeats send it again, so Held has to live until the
  // last send.
  std::string Held;
  const std::string_view Body = ReadBody(Held);
  TKvHTTPStatus Status;
  SendAndReceive(H, Body, Status, true);
  auto QuerySchemes = [&](TWINHTTP_AUTH_SCHEMES& ASupported, TWINHTTP_AUTH_SCHEME& AFirst) {
    TWINHTTP_AUTH_TARGET Target;
    try {
      WinHttpQueryAuthSchemes(H, ASupported, AFirst, Target);
    } catch (const Exception&) {
      // A failed query counts as a Basic challenge, which the 401 branch then refuses over plain
      // http unless Basic was chosen.
      ASupported = TWINHTTP_AUTH_SCHEMES();
      AFirst = asBASIC;
    }
  };
  // Without proxy credentials a repeat could bring nothing new, so the 407 goes on to the
  // response. A second 407 does too.
  if (Status.StatusCode == 407 && HaveProxyCredentials) {
    QuerySchemes(FSupportedProxyAuthSchemes, FFirstProxyAuthScheme);
    WinHttpSetCredentials(H, authTargetProxy, FFirstProxyAuthScheme, Proxy->UserName(), Proxy->Password());
    SendAndReceive(H, Body, Status, false);
  }
  // Tests the status anew rather than as an alternative to the 407, so a request that passes the
  // proxy on its repeat and then gets a 401 is handled as well.
  if (Status.StatusCode == 401) {
    QuerySchemes(FSupportedAuthSchemes, FFirstAuthScheme);
    // Basic never goes out over plain http unless the application chose it.
    const bool Refused = FFirstAuthScheme == asBASIC && U.Scheme != u"https" && FAuthentication != authBasic;
    // With authNone over http, a Basic challenge is refused and the 401 stands; over https the
    // same challenge is answered with the credentials.
    if (!Refused) {
      if (HaveCredentials) {
        WinHttpSetCredentials(H, authTargetServer, FFirstAuthScheme, U.Username, U.Password);
        SendAndReceive(H, Body, Status, false);
      }
      // The client keeps the scheme, and its next request copies it at construction. With Basic,
      // that request then sets its credentials before the first send and can spare the round trip
      // of a 401. This is stored even when there were no credentials to repeat with.
      if (FFirstAuthScheme == asBASIC) {
        FAuthentication = authBasic;
        FClient->SetAuthentication(authBasic);
      } else if (FFirstAuthScheme == asDIGEST) {
        FAuthentication = authDigest;
        FClient->SetAuthentication(authDigest);
      }
    }
  }
  String Head = WinHttpQueryHeaders(H, HTTP_QUERY_RAW_HEADERS_CRLF, String());
  // The response gets the request's handle object, not a new one: the body is still unread and
  // comes through it.
  return Answer(New<TKvWinHTTPResponse>(FClient, this, FRequestHandle, Status, Head));
}

}  // namespace

void TKvWinHTTPConnection::CloseConnection() {
  // A failing close is ignored, and clearing the field makes a second call do nothing.
  if (FConnection) WinHttpCloseHandle(FConnection, false);
  FConnection = nullptr;
}

namespace {

// The entries are positional: open, close, set option. The shared session code gets WinHTTP's
// functions through this table.
const TKvHTTPStackCalls cWinHTTPCalls = {&WinHttpOpen, &WinHttpCloseHandle, &WinHttpSetOption};

}  // namespace

TKvWinHTTPSession::TKvWinHTTPSession(TComponent* AOwner)
    : TKvHTTPStackSession(AOwner, TKvWinHTTPConnection::StaticClass(), u"Korvane WinHTTP Client", cWinHTTPCalls) {}

// One engine under both stacks: its process-wide CA file serves both.
void TKvHTTPTransportSession::SetProcessCAFile(const String& AValue) {
  // The null handle makes this a setting of the process rather than of one session; the length is
  // in characters, without the terminator.
  WinHttpSetOption(nullptr, WINNET_OPTION_CA_FILE, AValue.c_str(), DWORD(AValue.size()));
}

TIntf<IKvHTTPRequestHandle> TKvWinHTTPSession::NewRequestHandle(void* AHandle) {
  return TIntf<IKvHTTPRequestHandle>(New<TKvWinHTTPRequestHandle>(AHandle));
}

TIntf<IKvHTTPRequestEx> TKvWinHTTPClient::NewRequest(TKvHTTPMethod AHTTPMethod, const String& AURL, TStream* ABody,
                                                     bool AOwnsBody, const String& ABodyContentType) {
  return TIntf<IKvHTTPRequestEx>(New<TKvWinHTTPRequest>(this, AHTTPMethod, AURL, ABody, AOwnsBody, ABodyContentType));
}

}  // namespace Korvane
