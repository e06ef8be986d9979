#include "uKvWinINet.h"

#include <algorithm>
#include <vector>

#include "WinNet.h"
#include "uKvHTTPClient_Stack_Private.h"
#include "uKvNetEncoding.h"

namespace Korvane {

// The client's kept Basic value, for its requests.
class TKvWinINetBasicAccess {
 public:
  // Sets it as the list's Authorization line, with no copy of it to wipe.
  static void PutInto(TKvHTTPHeaderList* AList, TKvWinINetClient* AClient, const String& AUser,
                      const String& APassword) {
    std::lock_guard<std::mutex> L(AClient->FBasicLock);
    const String& LValue = Refresh(AClient, AUser, APassword);
    static const String cAuthorization = u"Authorization";
    const Integer I = AList->IndexOfName(cAuthorization);
    if (I >= 0)
      AList->SetValue(I, LValue);
    else
      AList->Add(cAuthorization, LValue);
  }

 private:
  // With the client's lock held.
  static const String& Refresh(TKvWinINetClient* AClient, const String& AUser, const String& APassword) {
    if (AClient->FBasicValue.empty() || AUser != AClient->FBasicUser || APassword != AClient->FBasicPassword) {
      String Plain = AUser + u":" + APassword;
      std::string Bytes = StringToUtf8(Plain);
      KvWipeString(Plain);
      String Encoded = TKvNetEncoding::GetBase64ExEncoding()->EncodeBytesToString(Bytes.data(), Integer(Bytes.size()));
      std::fill(Bytes.begin(), Bytes.end(), '\0');
      KvWipeString(AClient->FBasicValue);
      KvWipeString(AClient->FBasicPassword);
      AClient->FBasicValue = u"Basic " + Encoded;
      KvWipeString(Encoded);
      AClient->FBasicUser = AUser;
      AClient->FBasicPassword = APassword;
    }
    return AClient->FBasicValue;
  }
};

namespace {

constexpr DWORD FLAGS_ERROR_UI_FILTER_FOR_ERRORS = 1;
constexpr DWORD FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS = 2;

// The three in one call; a failure goes the single calls' way, which raises.
void SetTimeOuts(HINTERNET AHandle, const TKvHTTPTimeOuts* ATimeOuts) {
  if (WinNetSetTimeOuts(AHandle, ATimeOuts->ConnectTimeOut(), ATimeOuts->SendTimeOut(), ATimeOuts->ReceiveTimeOut()))
    return;
  DWORD V = ATimeOuts->ConnectTimeOut();
  InternetSetOption(AHandle, INTERNET_OPTION_CONNECT_TIMEOUT, &V, 4);
  V = ATimeOuts->SendTimeOut();
  InternetSetOption(AHandle, INTERNET_OPTION_SEND_TIMEOUT, &V, 4);
  V = ATimeOuts->ReceiveTimeOut();
  InternetSetOption(AHandle, INTERNET_OPTION_RECEIVE_TIMEOUT, &V, 4);
}

// Codes that go to the error dialog.
bool IsDialogError(DWORD AErr) {
  return AErr == 12014 || (AErr >= 12037 && AErr <= 12043) || AErr == 12045 || AErr == 12052 || AErr == 12055 ||
         AErr == 12057 || (AErr >= 12166 && AErr <= 12168) || AErr == 12170;
}

// The flag that ignores a certificate problem, or false.
bool IgnoreFlagFor(DWORD AErr, TKvHTTPSecurityFlag& AFlag) {
  switch (AErr) {
    case 12045: AFlag = sfIgnoreUnknownCA; return true;
    case 12038: AFlag = sfIgnoreInvalidCommonName; return true;
    case 12037: AFlag = sfIgnoreInvalidCertDate; return true;
    case 12055:
    case 12057:
    case 12170: AFlag = sfIgnoreRevocation; return true;
    default: return false;
  }
}

// The answer's status as a number, without a text made for it; a failed
// query goes the text's way, which raises or gives 0 as it did.
Word StatusCodeOf(HINTERNET ARequest) {
  DWORD V = 0, Len = sizeof V;
  if (HttpQueryInfoW(ARequest, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &V, &Len, nullptr)) return Word(V);
  return Word(StrToIntDef(HttpQueryInfo(ARequest, HTTP_QUERY_STATUS_CODE), 0));
}

class TKvWinINetRequest;

class TKvWinINetResponse : public TKvHTTPStackResponse {
 public:
  KV_CLASS(TKvWinINetResponse, TKvHTTPStackResponse, u"uKvWinINet")
  using TKvHTTPStackResponse::TKvHTTPStackResponse;

  // The stack's first occurrence only. A name the query's checks refuse, or
  // a failure other than "not found", goes the query's way, which raises.
  String GetHeader(const String& AName) override {
    HINTERNET H = RequestHandle();
    String Value;
    if (!AName.empty() && AName.size() < 255) {
      if (WinNetQueryAnswerHeader(H, AName, Value)) return Value;
      if (GetLastError() == 12150) return String();
    }
    return HttpQueryInfo(H, HTTP_QUERY_CUSTOM, AName);
  }

 protected:
  Cardinal QueryDataAvailable() override {
    DWORD N = 0;
    if (!InternetQueryDataAvailable(RequestHandle(), &N, 0, 0))
      HttpCheckError(u"InternetQueryDataAvailable", u"URL: " + URL());
    return N;
  }
  Cardinal ReadData(void* ABuffer, Cardinal ACount) override {
    DWORD N = 0;
    if (!InternetReadFile(RequestHandle(), ABuffer, ACount, &N)) HttpCheckError(u"InternetReadFile", u"URL: " + URL());
    return N;
  }
  void RaiseAuthenticationError(Cardinal AErrorCode) override {
    throw EKvWinINetHException(URL(), AErrorCode, String());
  }
};

class TKvWinINetRequest : public TKvHTTPStackRequest {
 public:
  KV_CLASS(TKvWinINetRequest, TKvHTTPStackRequest, u"uKvWinINet")
  TKvWinINetRequest(TKvWinINetClient* AClient, TKvHTTPMethod AMethod, const String& AURL, TStream* ABody,
                    bool AFreeBody, const String& ABodyContentType);

  String GetRequestHeaderText() override {
    if (!FRequestHandle) return TKvHTTPRequestBase::GetRequestHeaderText();
    return KvHideAuthorization(HttpQueryInfo(FRequestHandle->GetHandle(true), HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS));
  }
  // Once the engine's request exists the header goes there too: one added in
  // the request event (a signature over the others) is sent.
  void AddHeader(const String& AName, const String& AValue) override {
    TKvHTTPStackRequest::AddHeader(AName, AValue);
    if (FRequestHandle) HttpAddRequestHeaders(FRequestHandle->GetHandle(true), AName + u": " + AValue + u"\r\n",
                                              {mfAdd, mfReplace});
  }
  void SetClientCertificate(void* ACertContext, Cardinal ACertContextSize) {
    InternetSetOption(FRequestHandle->GetHandle(true), INTERNET_OPTION_CLIENT_CERT_CONTEXT, ACertContext,
                      ACertContextSize);
  }

 protected:
  void RaiseRequestError(const String& AMsg) override { throw EKvWinINetException(AMsg); }
  TIntf<IKvHTTPResponse> DoSend() override;

 private:
  // The dialog of a failed send: true when another attempt is to be made.
  bool ErrorDialog(DWORD AErr, DWORD& ALastErr);

  TKvWinINetClient* FClient;
  TKvHTTPSecurityFlags FSecurityFlags;
  HWND FErrorDlgParent;
  bool FDisableCache;
};

TKvWinINetRequest::TKvWinINetRequest(TKvWinINetClient* AClient, TKvHTTPMethod AMethod, const String& AURL,
                                     TStream* ABody, bool AFreeBody, const String& ABodyContentType)
    : TKvHTTPStackRequest(AClient, AMethod, AURL, ABody, AFreeBody, ABodyContentType,
                          [](void* ASession, const TKvURLData& AURLData, const TKvHTTPTimeOuts* ATimeOuts) {
                            SetTimeOuts(nullptr, ATimeOuts);
                            return InternetConnect(ASession, AURLData.Hostname, INTERNET_PORT(AURLData.Port),
                                                   AURLData.Username, AURLData.Password, stHTTP, false, 0);
                          }),
      FClient(AClient),
      FSecurityFlags(AClient->SecurityFlags()),
      FErrorDlgParent(AClient->ErrorDlgParent),
      FDisableCache(AClient->DisableCache) {
  // No time-outs on the session handle: a new connection takes the stack's
  // process-wide ones (set just before it is opened) and each request handle
  // gets its own in DoSend, so the session's were never read.
}

bool TKvWinINetRequest::ErrorDialog(DWORD AErr, DWORD& ALastErr) {
  HWND Window = FErrorDlgParent;
  bool AllowContinue = true;
  if (FClient->OnError) FClient->OnError(this, AErr, Window, AllowContinue);
  const String Where = u"URL: " + GetURL();
  if (!Window) HttpCheckError(u"HttpSendRequest", AErr, Where);
  DWORD Flags = FLAGS_ERROR_UI_FILTER_FOR_ERRORS | (AllowContinue ? FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS : 0);
  TKvHTTPSecurityFlag Flag;
  bool Cert = IgnoreFlagFor(AErr, Flag);
  if (Cert && FSecurityFlags.Contains(Flag)) {
    // Already ignored: one more attempt, not a second one for the same error.
    bool Again = AErr != ALastErr;
    ALastErr = AErr;
    if (!Again) HttpCheckError(u"HttpSendRequest", AErr, Where);
    return Again;
  }
  DWORD R = InternetErrorDlg(Window, FRequestHandle->GetHandle(true), AErr, Flags, nullptr);
  switch (R) {
    case 0:
      if (Cert) {
        FSecurityFlags.Include(Flag);
        return AllowContinue;
      }
      return false;
    case ERROR_INVALID_HANDLE: throw EKvWinINetInvalidArgument(u"The provided WindowHandle is invalid!");
    case 1223: throw EAbort(u"Cancelled");
    case 12032: return true;
    default: HttpCheckError(u"InternetErrorDlg", R, Where);
  }
  return false;
}

TIntf<IKvHTTPResponse> TKvWinINetRequest::DoSend() {
  const TKvURLData& U = FURLData;
  DWORD Flags = INTERNET_FLAG_KEEP_CONNECTION;
  if (U.Scheme == u"https") Flags |= INTERNET_FLAG_SECURE;
  if (RedirectPolicy() == rdpNever) Flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
  if (RedirectPolicy() == rdpDisallowHttpsToHttp) Flags |= INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS;
  if (CookieHandling() == chManual) Flags |= INTERNET_FLAG_NO_COOKIES;
  if (FDisableCache) Flags |= 0x04000000 | 0x00000100;
  HINTERNET Conn = FConnectionHandle;
  // The credentials that answer this request's challenges. A kept connection
  // is reused only for the same ones (the pool compares them), so it has them.
  if (FNewConnection) {
    InternetSetOption(Conn, INTERNET_OPTION_USERNAME, U.Username.c_str(), DWORD(U.Username.size()));
    InternetSetOption(Conn, INTERNET_OPTION_PASSWORD, U.Password.c_str(), DWORD(U.Password.size()));
    const String& ProxyUser = ProxyCredentials()->UserName();
    const String& ProxyPassword = ProxyCredentials()->Password();
    if (!ProxyUser.empty())
      InternetSetOption(Conn, INTERNET_OPTION_PROXY_USERNAME, ProxyUser.c_str(), DWORD(ProxyUser.size()));
    if (!ProxyPassword.empty())
      InternetSetOption(Conn, INTERNET_OPTION_PROXY_PASSWORD, ProxyPassword.c_str(), DWORD(ProxyPassword.size()));
  }
  const TKvHTTPHeaderList* Rendered = RenderedHeaders();
  HINTERNET H = HttpOpenRequest(Conn, KvHTTPMethod[HTTPMethod()], U.Resource, Flags, KvHTTPVersion[HTTPVersion()],
                                Rendered->ValueOfName(u"Referer"), Rendered->ValueOfName(u"Accept"), 0);
  HoldRequestHandle(H);
  SetTimeOuts(H, TimeOuts());
  std::string Held;
  const std::string_view Body = ReadBody(Held);
  void* LBody = Body.empty() ? nullptr : const_cast<char*>(Body.data());
  DWORD LastErr = 0;
  TKvHTTPStatus Status;
  TWinNetAnswerHead Head;
  bool Answered = false;
  for (;;) {
    HINTERNET Req = FRequestHandle->GetHandle(true);
    const THeaderListPtr Added = AddedHeaders([this](TKvHTTPHeaderList* L) {
      const TKvCredentials* Cred = FClient->Credentials();
      if (FClient->Authentication() != authBasic || Cred->UserName().empty() || Cred->Password().empty()) return;
      TKvWinINetBasicAccess::PutInto(L, FClient, Cred->UserName(), Cred->Password());
    });
    if (Added->Count() > 0) {
      std::vector<StringView> Lines;
      Lines.reserve(size_t(Added->Count()));
      for (Integer I = 0; I < Added->Count(); ++I) Lines.emplace_back(Added->GetLine(I));
      HttpAddRequestHeaderLines(Req, Lines, {mfAdd, mfReplace});
    }
    DWORD Sec = 0;
    if (FSecurityFlags.Contains(sfIgnoreInvalidCertDate)) Sec |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    if (FSecurityFlags.Contains(sfIgnoreUnknownCA)) Sec |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (FSecurityFlags.Contains(sfIgnoreInvalidCommonName)) Sec |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    if (FSecurityFlags.Contains(sfIgnoreRevocation)) Sec |= SECURITY_FLAG_IGNORE_REVOCATION;
    if (Sec) InternetSetOption(Req, INTERNET_OPTION_SECURITY_FLAGS, &Sec, 4);
    FClient->DoOnRequest(this);
    bool Again = false;
    if (!HttpSendRequestW(Req, nullptr, 0, LBody, DWORD(Body.size()))) {
      DWORD Err = GetLastError();
      const String Where = u"URL: " + GetURL();
      if (Err) FClient->DoOnRequestError(this, Err);
      if (Err == 12044 && FClient->OnGetClientCertificate) {
        FClient->OnGetClientCertificate(
            [this](void* ACtx, Cardinal ASize) { SetClientCertificate(ACtx, ASize); });
        if (!HttpSendRequestW(Req, nullptr, 0, LBody, DWORD(Body.size())))
          HttpCheckError(u"HttpSendRequest", Where);
      } else if (IsDialogError(Err)) {
        Again = ErrorDialog(Err, LastErr);
        if (Again) continue;  // no answer to read: straight to the next attempt
        HttpCheckError(u"HttpSendRequest", Err, Where);
      } else {
        HttpCheckError(u"HttpSendRequest", Err, Where);
      }
    }
    // The answer's status, text and head in one query; without an answer the
    // single queries raise as they did.
    Answered = WinNetQueryAnswerHead(Req, Head);
    if (Answered) {
      Status.StatusCode = Word(Head.Status);
      Status.StatusMsg = std::move(Head.StatusText);
    } else {
      Status.StatusCode = StatusCodeOf(Req);
      Status.StatusMsg = HttpQueryInfo(Req, HTTP_QUERY_STATUS_TEXT);
    }
    if (Status.StatusCode == 401 || Status.StatusCode == 407) {
      HWND Window = FErrorDlgParent;
      bool AllowContinue = true;
      if (FClient->OnError) FClient->OnError(this, 12015, Window, AllowContinue);
      if (Window) {
        DWORD R = InternetErrorDlg(Window, Req, GetLastError(),
                                   FLAGS_ERROR_UI_FILTER_FOR_ERRORS |
                                       (AllowContinue ? FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS : 0),
                                   nullptr);
        switch (R) {
          case 0: break;
          case ERROR_INVALID_HANDLE: throw EKvWinINetInvalidArgument(u"The provided WindowHandle is invalid!");
          case 1223: throw EAbort(u"Cancelled");
          case 12032: Again = true; break;
          default: HttpCheckError(u"InternetErrorDlg", R, u"URL: " + GetURL());
        }
      }
    }
    if (!Again) break;
  }
  if (!Answered) Head.Head = HttpQueryInfo(FRequestHandle->GetHandle(true), HTTP_QUERY_RAW_HEADERS_CRLF);
  return Answer(New<TKvWinINetResponse>(FClient, this, FRequestHandle, Status, Head.Head));
}

}  // namespace

// ---------------------------------------------------------------------------

TKvInetConnection::~TKvInetConnection() {}

void TKvInetConnection::CloseConnection() {
  if (FConnection) InternetCloseHandle(FConnection, false);
  FConnection = nullptr;
}

// ---------------------------------------------------------------------------

namespace {

// WinINet takes the proxy after the asynchronous flag.
const TKvHTTPStackCalls cWinINetCalls = {
    [](const String& AAgent, TKvHTTPAccessType AAccessType, const String& AProxy, const String& ABypass, bool AAsync) {
      return InternetOpen(AAgent, AAccessType, AAsync, AProxy, ABypass);
    },
    &InternetCloseHandle, &InternetSetOption};

}  // namespace

TKvWinINetSession::TKvWinINetSession(TComponent* AOwner)
    : TKvHTTPStackSession(AOwner, TKvInetConnection::StaticClass(), u"Korvane WinINet Client", cWinINetCalls) {}

TIntf<IKvHTTPRequestHandle> TKvWinINetSession::NewRequestHandle(void* AHandle) {
  return TIntf<IKvHTTPRequestHandle>(New<TKvInetRequestHandle>(AHandle));
}

// ---------------------------------------------------------------------------

TKvWinINetClient::~TKvWinINetClient() {
  KvWipeString(FBasicValue);
  KvWipeString(FBasicPassword);
}

void TKvWinINetClient::SetSecurityFlags(TKvHTTPSecurityFlags AValue) {
  AValue.Exclude(sfIgnoreWrongUsage);
  TKvHTTPClientBase::SetSecurityFlags(AValue);
}

void TKvWinINetClient::SetAuthentication(TKvHTTPAuthentication AValue) {
  switch (AValue) {
    case authNone:
    case authBasic:
    case authDigest:
    case authNTLM:
    case authOAuth2: break;
    default: AValue = authNone;
  }
  TKvHTTPClientBase::SetAuthentication(AValue);
}

TIntf<IKvHTTPRequestEx> TKvWinINetClient::NewRequest(TKvHTTPMethod AHTTPMethod, const String& AURL, TStream* ABody,
                                                     bool AOwnsBody, const String& ABodyContentType) {
  return TIntf<IKvHTTPRequestEx>(New<TKvWinINetRequest>(this, AHTTPMethod, AURL, ABody, AOwnsBody, ABodyContentType));
}

}  // namespace Korvane
