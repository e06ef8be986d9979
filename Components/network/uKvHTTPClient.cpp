#include "uKvHTTPClient.h"

#include <memory>

#include "HttpFraming.h"
#include "uKvZLib.h"

namespace Korvane {

// ---------------------------------------------------------------------------
// Client base

TKvHTTPClientBase::TKvHTTPClientBase(TComponent* AOwner)
    : TComponent(AOwner),
      FRequestHeaders(New<TKvHTTPRequestHeaders>()),
      FCredentials(New<TKvCredentials>()),
      FProxyCredentials(New<TKvCredentials>()),
      FTimeOuts(New<TKvHTTPTimeOuts>()),
      FOAuth(New<TKvOAuth>()),
      FOAuthEvent(KvCreateSimpleEvent()) {}

TKvHTTPClientBase::~TKvHTTPClientBase() {
  if (FOAuthForm) FOAuthForm->Close();
  FOAuthForm = nullptr;
  KvFree(FRequestHeaders);
  KvFree(FCredentials);
  KvFree(FProxyCredentials);
  KvFree(FTimeOuts);
  KvFree(FOAuth);
  // A URL's text may carry a password.
  KvWipeString(FTargetText);
}

void TKvHTTPClientBase::SetSecurityFlags(TKvHTTPSecurityFlags AValue) { FSecurityFlags = AValue; }
void TKvHTTPClientBase::SetAuthentication(TKvHTTPAuthentication AValue) { FAuthentication = AValue; }

void TKvHTTPClientBase::SetRequestHeaders(TKvHTTPRequestHeaders* AValue) {
  if (AValue) FRequestHeaders->Assign(AValue);
}
void TKvHTTPClientBase::SetCredentials(TKvCredentials* AValue) {
  if (AValue) FCredentials->Assign(AValue);
}
void TKvHTTPClientBase::SetProxyCredentials(TKvCredentials* AValue) {
  if (AValue) FProxyCredentials->Assign(AValue);
}
void TKvHTTPClientBase::SetTimeOuts(TKvHTTPTimeOuts* AValue) {
  if (AValue) FTimeOuts->Assign(AValue);
}
void TKvHTTPClientBase::SetOAuth(TKvOAuth* AValue) {
  if (AValue) FOAuth->Assign(AValue);
}

void TKvHTTPClientBase::DoProgress(TStream* AData, Cardinal ABytesRead, Cardinal ATotalBytes) {
  if (OnProgress) OnProgress(this, AData, static_cast<Integer>(ABytesRead), static_cast<Integer>(ATotalBytes));
}
void TKvHTTPClientBase::DoOnRequest(IKvHTTPRequest* ARequest) {
  if (OnRequest) OnRequest(this, ARequest);
}
void TKvHTTPClientBase::DoOnRequestError(IKvHTTPRequest* ARequest, Cardinal AErrorCode) {
  if (OnRequestError) OnRequestError(this, ARequest, AErrorCode);
}
void TKvHTTPClientBase::DoOnResponse(IKvHTTPResponse* AResponse) {
  if (OnResponse) OnResponse(this, AResponse);
}

TIntf<IKvHTTPResponse> TKvHTTPClientBase::Request(TKvHTTPMethod AHTTPMethod, const String& AURL, TStream* ABody,
                                                  const String& ABodyContentType, bool ARaiseError) {
  TIntf<IKvHTTPRequestEx> LRequest = PrepareRequest(AHTTPMethod, AURL, ABody, ABodyContentType);
  TIntf<IKvHTTPResponse> LResponse = LRequest->SendRequest();
  if (ARaiseError) LResponse->CheckError();
  return LResponse;
}

TIntf<IKvHTTPResponse> TKvHTTPClientBase::Request(TKvHTTPMethod AHTTPMethod, const String& AURL,
                                                  const UTF8String& ABody, const String& ABodyContentType,
                                                  bool ARaiseError) {
  std::unique_ptr<TMemoryStream, void (*)(TMemoryStream*)> LStream(New<TMemoryStream>(),
                                                                   [](TMemoryStream* s) { s->Free(); });
  if (!ABody.empty()) LStream->WriteBuffer(ABody.data(), static_cast<Int64>(ABody.size()));
  LStream->SetPosition(0);
  return Request(AHTTPMethod, AURL, LStream.get(), ABodyContentType, ARaiseError);
}

TIntf<IKvHTTPResponse> TKvHTTPClientBase::Request(TKvHTTPMethod AHTTPMethod, const String& AURL, const String& ABody,
                                                  const String& ABodyContentType, bool ARaiseError) {
  std::unique_ptr<TKvStringStream, void (*)(TKvStringStream*)> LStream(TKvStringStream::Create(CP_UTF8, 4096),
                                                                       [](TKvStringStream* s) { s->Free(); });
  LStream->SetAsString(ABody);
  LStream->SetPosition(0);
  return Request(AHTTPMethod, AURL, LStream.get(), ABodyContentType, ARaiseError);
}

TIntf<IKvHTTPResponse> TKvHTTPClientBase::Request(TKvHTTPMethod AHTTPMethod, const String& AURL, bool ARaiseError) {
  return Request(AHTTPMethod, AURL, static_cast<TStream*>(nullptr), String(), ARaiseError);
}

TKvHTTPMethods TKvHTTPClientBase::Options(const String& AURL, TStream* AOutput) {
  TKvHTTPMethods LResult = cKvAllHTTPMethods;
  TIntf<IKvHTTPRequestEx> LRequest = PrepareRequest(httpOPTIONS, AURL, static_cast<TStream*>(nullptr), String());
  TIntf<IKvHTTPResponse> LResponse = LRequest->SendRequest();
  if (AOutput) LResponse->GetResponseData(AOutput);
  const Word LStatus = LResponse->GetStatus().StatusCode;
  if (LStatus == 404 || LStatus < 400) {
    String LAllow = LResponse->GetHeader(u"Allow");
    if (LAllow.empty()) LAllow = LResponse->GetHeader(u"Access-Control-Allow-Methods");
    if (!LAllow.empty()) {
      LAllow = UpperCase(LAllow);
      for (int m = httpTRACE; m <= httpPATCH; ++m)
        if (LAllow.find(KvHTTPMethod[m]) == String::npos) LResult.Exclude(static_cast<TKvHTTPMethod>(m));
    }
  }
  return LResult;
}


// ---------------------------------------------------------------------------
// Transport client

HRESULT TKvHTTPTransportClient::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvHTTPClient>(this, AIID, AObj)) return S_OK;
  return TComponent::QueryInterface(AIID, AObj);
}

// ---------------------------------------------------------------------------
// Connection pool

TKvHTTPConnection::TKvHTTPConnection() : FTimeOuts(New<TKvHTTPTimeOuts>()) {}

TKvHTTPConnection::~TKvHTTPConnection() {
  FOrigin.Wipe();
  KvFree(FTimeOuts);
}

bool TKvHTTPConnectionOrigin::SameAs(const TKvHTTPConnectionOrigin& AOther) const {
  return Scheme == AOther.Scheme && HostName == AOther.HostName && Port == AOther.Port &&
         SecurityFlags == AOther.SecurityFlags && UserName == AOther.UserName && Password == AOther.Password &&
         ProxyUserName == AOther.ProxyUserName && ProxyPassword == AOther.ProxyPassword;
}

void TKvHTTPConnectionOrigin::Wipe() {
  KvWipeString(Password);
  KvWipeString(ProxyPassword);
}

namespace {

TKvHTTPConnectionClass CheckedConnectionClass(TKvHTTPConnectionClass AClass) {
  if (!AClass || !AClass->InheritsFrom(TKvHTTPConnection::StaticClass()))
    throw EArgumentException(u"The connection class must descend from TKvHTTPConnection!");
  return AClass;
}

}  // namespace

TKvHTTPConnections::TKvHTTPConnections(TKvHTTPConnectionClass AConnectionClass)
    : FConnectionClass(CheckedConnectionClass(AConnectionClass)) {
  FCriticalSection = New<TKvCriticalSection>();
}

TKvHTTPConnections::~TKvHTTPConnections() {
  Clear();
  KvFree(FCriticalSection);
}

void TKvHTTPConnections::FreeConnection(TKvHTTPConnection* AConnection) {
  try {
    AConnection->CloseConnection();
  } catch (...) {
    AConnection->Free();
    throw;
  }
  AConnection->Free();
}

Integer TKvHTTPConnections::Count() {
  TKvCriticalSectionGuard LGuard(FCriticalSection);
  return static_cast<Integer>(FCache.size());
}

TKvHTTPConnection* TKvHTTPConnections::GetConnection(Integer AIndex) {
  if (AIndex < 0 || AIndex >= static_cast<Integer>(FCache.size()))
    throw EListError(Format(SListIndexError, {AIndex}));
  return FCache[static_cast<size_t>(AIndex)];
}

TKvHTTPConnection* TKvHTTPConnections::FindConnection(TObject* AClientId) {
  TKvCriticalSectionGuard LGuard(FCriticalSection);
  for (TKvHTTPConnection* c : FCache)
    if (c->FClientId == AClientId) return c;
  return nullptr;
}

TKvHTTPConnection* TKvHTTPConnections::AddConnection(TObject* AClientId, void* AConnection,
                                                     TKvHTTPTimeOuts* ATimeOuts, const String& AHostName) {
  TKvCriticalSectionGuard LGuard(FCriticalSection);
  for (TKvHTTPConnection* c : FCache)
    if (c->FClientId == AClientId) throw EListError(SKvConnectionInList);
  TObject* LObject = FConnectionClass->CreateInstance();
  auto* LConnection = static_cast<TKvHTTPConnection*>(LObject);
  LConnection->FConnection = AConnection;
  LConnection->FClientId = AClientId;
  LConnection->FHostName = AHostName;
  if (ATimeOuts) LConnection->FTimeOuts->Assign(ATimeOuts);
  try {
    FCache.push_back(LConnection);
  } catch (...) {
    LConnection->Free();
    throw;
  }
  return LConnection;
}

void TKvHTTPConnections::RemoveClient(TObject* AClientId) {
  TKvCriticalSectionGuard LGuard(FCriticalSection);
  for (size_t i = FCache.size(); i-- > 0;) {
    if (FCache[i]->FClientId != AClientId) continue;
    TKvHTTPConnection* c = FCache[i];
    FCache.erase(FCache.begin() + static_cast<ptrdiff_t>(i));
    FreeConnection(c);
  }
}

void TKvHTTPConnections::RemoveConnection(TKvHTTPConnection* AConnection) {
  TKvCriticalSectionGuard LGuard(FCriticalSection);
  for (size_t i = 0; i < FCache.size(); ++i) {
    if (FCache[i] != AConnection) continue;
    FCache.erase(FCache.begin() + static_cast<ptrdiff_t>(i));
    FreeConnection(AConnection);
    return;
  }
}

void TKvHTTPConnections::Clear() {
  TKvCriticalSectionGuard LGuard(FCriticalSection);
  std::vector<TKvHTTPConnection*> LCache;
  LCache.swap(FCache);
  for (TKvHTTPConnection* c : LCache) FreeConnection(c);
}

// ---------------------------------------------------------------------------
// Request handle

// ---------------------------------------------------------------------------

TKvHTTPTransportSession::TKvHTTPTransportSession(TComponent* AOwner, TKvHTTPConnectionClass AConnectionClass,
                                                 const String& AUserAgent)
    : TComponent(AOwner),
      FUserAgent(AUserAgent),
      FConnections(TKvHTTPConnections::Create(AConnectionClass)),
      FCookies(TKvHTTPCookieList::Create()) {}

void TKvHTTPTransportSession::SetCAFile(const String& AValue) {
  // Open reads the file under the same lock.
  std::lock_guard<std::mutex> L(FHandleLock);
  String LOld = FCAFile;
  FCAFile = AValue;
  if (!FSession) return;
  try {
    ApplyCAFile();
  } catch (...) {
    FCAFile = LOld;
    throw;
  }
}

TKvHTTPTransportSession::~TKvHTTPTransportSession() {
  FRequests.clear();
  FCookies->Free();
  FConnections->Free();
}

HRESULT TKvHTTPTransportSession::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvHTTPSession, IKvObject>(this, AIID, AObj)) return S_OK;
  return TComponent::QueryInterface(AIID, AObj);
}

void TKvHTTPTransportClient::LeaveSession(TKvHTTPTransportSession* ASession, bool AOwned) {
  ASession->Connections()->Lock();
  ASession->Connections()->RemoveClient(this);
  ASession->Connections()->Unlock();
  if (AOwned) {
    ASession->Close();
    ASession->Free();
  } else {
    ASession->RemoveClient(this);
  }
}

void TKvHTTPTransportSession::AddClient(TComponent* AClient) {
  std::lock_guard<std::mutex> L(FClientsLock);
  FreeNotification(AClient);
}

void TKvHTTPTransportSession::RemoveClient(TComponent* AClient) {
  std::lock_guard<std::mutex> L(FClientsLock);
  RemoveFreeNotification(AClient);
}

TObject* TKvHTTPTransportSession::ImplementorOf(IKvHTTPSession* AValue) {
  TIntf<IKvObject> Obj;
  return Supports(AValue, Obj) ? Obj->Implementor() : nullptr;
}

void TKvHTTPTransportSession::Close() {
  FClosing = true;
  try {
    {
      std::lock_guard<std::mutex> L(FRequestsLock);
      for (auto It = FRequests.rbegin(); It != FRequests.rend(); ++It) (*It)->CloseHandle();
      FRequests.clear();
    }
    FConnections->Lock();
    FConnections->Clear();
    FConnections->Unlock();
    std::lock_guard<std::mutex> L(FHandleLock);
    if (FSession) CloseSessionHandle();
    FSession = nullptr;
  } catch (...) {
    FClosing = false;
    throw;
  }
  FClosing = false;
}

TIntf<IKvHTTPRequestHandle> TKvHTTPTransportSession::AddRequest(void* AHandle) {
  if (!AHandle) throw EKvHTTPException(u"No RequestHandle provided!", 500);
  // Tested under the list's lock: a handle added after Close emptied the
  // list would outlive the close.
  std::lock_guard<std::mutex> L(FRequestsLock);
  if (FClosing) {
    CloseRequestHandle(AHandle);
    return TIntf<IKvHTTPRequestHandle>();
  }
  for (auto& R : FRequests)
    if (R->GetHandle(false) == AHandle) return R;
  TIntf<IKvHTTPRequestHandle> R = NewRequestHandle(AHandle);
  FRequests.push_back(R);
  return R;
}

void TKvHTTPTransportSession::RemoveRequest(void* AHandle) {
  std::lock_guard<std::mutex> L(FRequestsLock);
  for (auto It = FRequests.begin(); It != FRequests.end(); ++It)
    if ((*It)->GetHandle(false) == AHandle) {
      FRequests.erase(It);
      return;
    }
}

void TKvHTTPTransportSession::SetAccessType(TKvHTTPAccessType AValue) {
  FAccessType = AValue;
  if (AValue == atDefault) FProxyServer.clear();
}

void TKvHTTPTransportSession::SetProxyServer(const String& AValue) {
  FProxyServer = AValue;
  if (!AValue.empty()) FAccessType = atProxy;
}

TKvHTTPRequestHandle::~TKvHTTPRequestHandle() {
  if (FHandle) TKvHTTPRequestHandle::CloseHandle();
}

HRESULT TKvHTTPRequestHandle::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvHTTPRequestHandle>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

void* TKvHTTPRequestHandle::GetHandle(bool ARaiseIfClosed) {
  void* LHandle = FHandle;
  if (!LHandle && ARaiseIfClosed) throw EAbort(SKvHandleClosed);
  return LHandle;
}

std::shared_ptr<const TKvHTTPRequestTarget> TKvHTTPClientBase::RequestTarget(const String& AURL) {
  const String& LUser = FCredentials->UserName();
  const String& LPassword = FCredentials->Password();
  {
    std::lock_guard<std::mutex> L(FTargetLock);
    // The credentials were taken in only where the URL had none; comparing
    // both with the client's is exact either way.
    if (FTarget && FTargetText == AURL && FTarget->Data.Username == LUser && FTarget->Data.Password == LPassword)
      return FTarget;
  }
  auto* LTarget = new TKvHTTPRequestTarget;
  std::shared_ptr<const TKvHTTPRequestTarget> LShared(LTarget, [](const TKvHTTPRequestTarget* t) {
    KvWipeString(const_cast<String&>(t->Data.Password));
    delete t;
  });
  LTarget->URL = Trim(AURL);
  for (Char c : LTarget->URL)
    if (c < 0x20 || c == 0x7F) throw EArgumentException(SKvInvalidURL);
  if (LTarget->URL.empty()) throw EArgumentException(SKvInvalidURL);
  LTarget->Data = KvDecodeURL(LTarget->URL);
  if (LTarget->Data.Username.empty()) LTarget->Data.Username = LUser;
  if (LTarget->Data.Password.empty()) LTarget->Data.Password = LPassword;
  std::lock_guard<std::mutex> L(FTargetLock);
  FTarget = LShared;
  KvWipeString(FTargetText);
  FTargetText = AURL;
  return LShared;
}

// ---------------------------------------------------------------------------
// Request base

TKvHTTPRequestBase::TKvHTTPRequestBase(TKvHTTPClientBase* AClient, TKvHTTPMethod AHTTPMethod, const String& AURL,
                                       TStream* ABody, bool AOwnsBody, const String& ABodyContentType)
    : FClient(AClient),
      FHTTPMethod(AHTTPMethod),
      FHTTPVersion(AClient->HTTPVersion()),
      FSecurityFlags(AClient->SecurityFlags()),
      FRedirectPolicy(AClient->RedirectPolicy()),
      FCookieHandling(AClient->CookieHandling()),
      FAuthentication(AClient->Authentication()),
      FTimeOuts(nullptr),
      FProxyCredentials(nullptr),
      FCloseConnection(false),
      FBody(ABody),
      FOwnsBody(AOwnsBody),
      FBodyContentType(ABodyContentType) {
  try {
    FTarget = AClient->RequestTarget(AURL);
    FHeaders = AClient->RequestHeaders()->Rendered();
    if (!FBodyContentType.empty()) KvCheckHTTPHeader(u"Content-Type", FBodyContentType);
    FCloseConnection = AClient->RequestHeaders()->AssignedValues().Contains(rhfConnection) &&
                       AClient->RequestHeaders()->Connection() == ctClose;
    FTimeOuts = New<TKvHTTPTimeOuts>();
    FTimeOuts->Assign(AClient->TimeOuts());
    FProxyCredentials = New<TKvCredentials>();
    FProxyCredentials->Assign(AClient->ProxyCredentials());
    if (FAuthentication == authOAuth2) FBearerToken = AClient->GetOAuthAccessToken();
  } catch (...) {
    FreeOwned();
    throw;
  }
}

TKvHTTPRequestBase::~TKvHTTPRequestBase() { FreeOwned(); }

void TKvHTTPRequestBase::FreeOwned() {
  FHeaders.reset();
  FTarget.reset();
  FreeAndNil(FTimeOuts);
  FreeAndNil(FProxyCredentials);
  KvWipeString(FBearerToken);
  if (FOwnsBody) FreeAndNil(FBody);
}

TKvHTTPConnectionOrigin TKvHTTPRequestBase::ConnectionOrigin() const {
  TKvHTTPConnectionOrigin LOrigin;
  const TKvURLData& LData = FTarget->Data;
  LOrigin.Scheme = LData.Scheme;
  LOrigin.HostName = LData.Hostname;
  LOrigin.Port = LData.Port;
  LOrigin.SecurityFlags = FSecurityFlags;
  LOrigin.UserName = LData.Username;
  LOrigin.Password = LData.Password;
  LOrigin.ProxyUserName = FProxyCredentials->UserName();
  LOrigin.ProxyPassword = FProxyCredentials->Password();
  return LOrigin;
}

bool TKvHTTPRequestBase::MadeFor(const TKvHTTPConnectionOrigin& AOrigin) const {
  const TKvURLData& LData = FTarget->Data;
  return LData.Scheme == AOrigin.Scheme && LData.Hostname == AOrigin.HostName && LData.Port == AOrigin.Port &&
         FSecurityFlags == AOrigin.SecurityFlags && LData.Username == AOrigin.UserName &&
         LData.Password == AOrigin.Password && FProxyCredentials->UserName() == AOrigin.ProxyUserName &&
         FProxyCredentials->Password() == AOrigin.ProxyPassword;
}

HRESULT TKvHTTPRequestBase::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvHTTPRequestEx, IKvHTTPRequest>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

void TKvHTTPRequestBase::RaiseRequestError(const String& AMsg) { throw EKvHTTPApiException(AMsg); }

void TKvHTTPRequestBase::AddHeader(const String& AName, const String& AValue) {
  KvCheckHTTPHeader(AName, AValue);
  for (TKvHTTPHeader& h : FQueuedHeaders)
    if (SameText(h.Name, AName)) {
      h.Value = AValue;
      return;
    }
  FQueuedHeaders.push_back({AName, AValue});
}

void TKvHTTPRequestBase::AddCookie(const String& AName, const String& AValue) {
  if (FCookieHandling != chManual) RaiseRequestError(SKvAddCookieNotAllowed);
  KvCheckHTTPHeader(AName, AValue);
  // A separator would add a cookie of its own to the header.
  if (AName.find_first_of(u"=;") != String::npos || AValue.find(u';') != String::npos)
    throw EKvHTTPInvalidArgument(Format(SKvInvalidHeaderChar, {AName}));
  FQueuedCookies.push_back({AName, AValue});
}

TKvHTTPHeaderList* TKvHTTPRequestBase::BuildHeaders(TKvHTTPCookieList* AJar, bool (*ADrop)(StringView ALine)) {
  // The names made once.
  static const String cContentType = u"Content-Type", cCookie = u"Cookie", cAuthorization = u"Authorization";
  auto* LList = New<TKvHTTPHeaderList>();
  try {
    // Both only read their source: the shared rendering stays as it is.
    if (ADrop)
      LList->AssignLinesExcept(*FHeaders, ADrop);
    else
      LList->Assign(const_cast<TKvHTTPHeaderList*>(FHeaders.get()));
    auto LSet = [LList](const String& AName, const String& AValue) {
      Integer i = LList->IndexOfName(AName);
      if (i >= 0)
        LList->SetValue(i, AValue);
      else
        LList->Add(AName, AValue);
    };
    if (FBody && !FBodyContentType.empty()) LSet(cContentType, FBodyContentType);
    for (const TKvHTTPHeader& h : FQueuedHeaders) LSet(h.Name, h.Value);
    if (FCookieHandling == chManual) {
      String LCookies = LList->ValueOfName(cCookie);
      auto LAppend = [&LCookies](const String& AName, const String& AValue) {
        if (!LCookies.empty()) LCookies += u"; ";
        LCookies += AName + u"=" + AValue;
      };
      if (AJar) AJar->GetCookies(FTarget->Data, LAppend);
      for (const TKvHTTPHeader& c : FQueuedCookies) LAppend(c.Name, c.Value);
      if (!LCookies.empty()) {
        // Cookies of the jar come from servers: they must not break the request either.
        KvCheckHTTPHeader(cCookie, LCookies);
        LSet(cCookie, LCookies);
      }
    }
    if (FAuthentication == authOAuth2 && !FBearerToken.empty()) LSet(cAuthorization, u"Bearer " + FBearerToken);
  } catch (...) {
    LList->Free();
    throw;
  }
  return LList;
}

String TKvHTTPRequestBase::GetRequestHeaderText() {
  std::unique_ptr<TKvHTTPHeaderList, void (*)(TKvHTTPHeaderList*)> LList(BuildHeaders(nullptr),
                                                                         [](TKvHTTPHeaderList* l) { l->Free(); });
  String LText;
  for (Integer i = 0; i < LList->Count(); ++i) LText += LList->GetLine(i) + u"\r\n";
  return KvHideAuthorization(LText);
}

String KvHideAuthorization(const String& AHeaderText) {
  String LText;
  size_t LPos = 0;
  while (LPos < AHeaderText.size()) {
    size_t LEnd = AHeaderText.find(u'\n', LPos);
    LEnd = LEnd == String::npos ? AHeaderText.size() : LEnd + 1;
    String LLine = AHeaderText.substr(LPos, LEnd - LPos);
    const size_t LColon = LLine.find(u':');
    const String LName = LColon == String::npos ? String() : Trim(LLine.substr(0, LColon));
    if (SameText(LName, u"Authorization") || SameText(LName, u"Proxy-Authorization"))
      LLine = LLine.substr(0, LColon) + u": ***" + (LLine.back() == u'\n' ? u"\r\n" : u"");
    LText += LLine;
    LPos = LEnd;
  }
  return LText;
}

namespace {

// The name of a header line as TKvHTTPHeaderList::GetName gives it, without a copy.
StringView HeaderLineName(const String& ALine) {
  StringView r = StringView(ALine).substr(0, ALine.find(u':'));
  while (!r.empty() && r.front() <= u' ') r.remove_prefix(1);
  while (!r.empty() && r.back() <= u' ') r.remove_suffix(1);
  return r;
}

}  // namespace

void TKvHTTPRequestBase::StoreCookies(TKvHTTPCookieList* AJar, const TKvHTTPHeaderList* AResponseHeaders) const {
  if (!AJar || !AResponseHeaders) return;
  for (Integer i = 0; i < AResponseHeaders->Count(); ++i)
    if (SameText(HeaderLineName(AResponseHeaders->GetLine(i)), u"Set-Cookie"))
      AJar->Add(FTarget->Data, AResponseHeaders->GetValue(i));
}

// ---------------------------------------------------------------------------
// Response base

TKvHTTPResponseBase::TKvHTTPResponseBase(TKvHTTPClientBase* AClient, String AURL, const TKvHTTPStatus& AStatus,
                                         const String& AHeaderText)
    : FClient(AClient), FURL(std::move(AURL)), FStatus(AStatus), FHeaders(New<TKvHTTPHeaderList>()) {
  FHeaders->SetText(AHeaderText);
}

TKvHTTPResponseBase::~TKvHTTPResponseBase() {
  KvFree(FHeaders);
  KvFree(FResponseText);
}

HRESULT TKvHTTPResponseBase::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvHTTPResponse>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

String TKvHTTPResponseBase::GetHeader(const String& AName) { return FHeaders->ValueOfName(AName); }

String TKvHTTPResponseBase::GetCookie(const String& AName) {
  const String LPrefix = AName + u"=";
  for (Integer i = 0; i < FHeaders->Count(); ++i) {
    if (HeaderLineName(FHeaders->GetLine(i)) != u"Set-Cookie") continue;
    const String LValue = FHeaders->GetValue(i);
    if (LValue.compare(0, LPrefix.size(), LPrefix) == 0) return LValue.substr(LPrefix.size());
  }
  return String();
}

void TKvHTTPResponseBase::GetResponseData(TStream* AStream) {
  if (!AStream) throw EArgumentNilException(u"GetResponseData needs a target stream!");
  Cardinal LTotal = 0;
  // The stack has checked the length already; its digits are ASCII.
  // The names made once: a transport's GetHeader takes a String.
  static const String cContentLength = u"Content-Length", cContentEncoding = u"Content-Encoding";
  const String LText = GetHeader(cContentLength);
  char LDigits[64];
  if (!LText.empty() && LText.size() <= sizeof LDigits) {
    for (size_t i = 0; i < LText.size(); ++i) LDigits[i] = LText[i] < 0x80 ? char(LText[i]) : '?';
    THttpLength LLength;
    LLength.Add(THttpLengthForm::List, std::string_view(LDigits, LText.size()));
    if (LLength.Present && LLength.Fault == THttpFault::None && LLength.Value <= 0xFFFFFFFF)
      LTotal = static_cast<Cardinal>(LLength.Value);
  }
  bool LRead = false;
  // Most reads fit the buffer on the stack.
  uint8_t LSmall[16384];
  std::vector<uint8_t> LLarge;
  for (Cardinal LAvailable = QueryDataAvailable(); LAvailable > 0; LAvailable = QueryDataAvailable()) {
    uint8_t* LBuffer = LSmall;
    if (LAvailable > sizeof LSmall) {
      LLarge.resize(LAvailable);
      LBuffer = LLarge.data();
    }
    Cardinal n = ReadData(LBuffer, LAvailable);
    if (n == 0) break;
    AStream->WriteBuffer(LBuffer, n);
    if (LTotal == 0) LTotal = n;
    LRead = true;
    if (FClient) FClient->DoProgress(AStream, n, LTotal);
  }
  if (LRead && SameText(Trim(GetHeader(cContentEncoding)), u"deflate")) {
    std::unique_ptr<TMemoryStream, void (*)(TMemoryStream*)> LInflated(New<TMemoryStream>(),
                                                                       [](TMemoryStream* s) { s->Free(); });
    ZlDecompressStream(AStream, LInflated.get(), true);
    AStream->SetSize(0);
    AStream->SetPosition(0);
    LInflated->SetPosition(0);
    if (LInflated->Size() > 0) AStream->CopyFrom(LInflated.get(), LInflated->Size());
  }
}

String TKvHTTPResponseBase::GetResponse() {
  if (!FResponseText) {
    TKvStringStream* LStream = TKvStringStream::Create(CP_UTF8, 4096);
    try {
      GetResponseData(LStream);
    } catch (...) {
      LStream->Free();
      throw;
    }
    FResponseText = LStream;
  }
  return FResponseText->AsString();
}

void TKvHTTPResponseBase::RaiseAuthenticationError(Cardinal AErrorCode) {
  throw EKvHTTPClientApiException(FURL, AErrorCode, String(), String());
}

void TKvHTTPResponseBase::CheckError() {
  const Word LStatus = FStatus.StatusCode;
  if (LStatus >= 200 && LStatus <= 299) return;
  if (LStatus == 401 || LStatus == 407) RaiseAuthenticationError(cKvHTTPLoginFailure);
  throw EKvHTTPException(GetResponse(), LStatus);
}

}  // namespace Korvane
