/*
 * Carries the steps an HTTP request goes through whichever system stack sends it. A client finds
 * or creates its session, opens it and has a request built, whose constructor takes a fitting
 * connection from the session's pool or opens one through the stack's connect function. The
 * request then registers its handle with the session so that another thread can cancel it,
 * supplies body and headers, and passes the answer on through the cookie jar and the client's
 * event. The session must be open before a request is built, and the pool is locked around lookups
 * and changes.
 */
#include "uKvHTTPClient_Stack_Private.h"

#include <memory>

#include "WinNetBase.h"

namespace Korvane {

// ---------------------------------------------------------------------------
// Session

TKvHTTPStackSession::~TKvHTTPStackSession() {
  if (FSession) Close();
}

void TKvHTTPStackSession::Open() {
  std::lock_guard<std::mutex> L(FHandleLock);
  // A second Open keeps the handle it finds, so CheckSession can call this before each request.
  if (FSession) return;
  FSession = FCalls.Open(FUserAgent, FAccessType, FProxyServer, FProxyServerBypass, false);
  if (FCAFile.empty()) return;
  try {
    ApplyCAFile();
  } catch (...) {
    // A session that could not take the CA file must not stay open: the next Open would return
    // early at the handle and work without the file.
    CloseSessionHandle();
    FSession = nullptr;
    throw;
  }
}

void TKvHTTPStackSession::ApplyCAFile() {
  FCalls.SetOption(FSession, WINNET_OPTION_CA_FILE, FCAFile.c_str(), DWORD(FCAFile.size()));
}

// ---------------------------------------------------------------------------
// Client

TKvHTTPStackClient::TKvHTTPStackClient(TComponent* AOwner, TClass ASessionClass)
    : TKvHTTPTransportClient(AOwner), FSessionClass(ASessionClass) {}

TKvHTTPStackClient::~TKvHTTPStackClient() { SetTransportSession(nullptr); }

void TKvHTTPStackClient::Notification(TComponent* AComponent, TOperation AOperation) {
  TKvHTTPTransportClient::Notification(AComponent, AOperation);
  // The component being removed may be the session itself. Dropping the pointer keeps the
  // destructor and TransportSession from touching it again.
  if (AOperation == opRemove && AComponent == FSession) FSession = nullptr;
}

TKvHTTPTransportSession* TKvHTTPStackClient::TransportSession() {
  if (!FSession) {
    FSession = static_cast<TKvHTTPTransportSession*>(FSessionClass->CreateInstance(this));
    FOwnsSession = true;
  }
  return FSession;
}

void TKvHTTPStackClient::SetTransportSession(TKvHTTPTransportSession* ASession) {
  if (ASession == FSession) return;
  // The old session is left with its own ownership flag, before that flag is overwritten for the
  // new one.
  if (FSession) LeaveSession(FSession, FOwnsSession);
  FSession = ASession;
  FOwnsSession = false;
  if (FSession) FSession->AddClient(this);
}

void TKvHTTPStackClient::SetSession(IKvHTTPSession* AValue) {
  TObject* LSession = AValue ? TKvHTTPTransportSession::ImplementorOf(AValue) : nullptr;
  // Null passes and clears the session. Any other value must be implemented by an object of this
  // client's session class, which is what makes the static_cast below valid.
  if (AValue && !(LSession && LSession->InheritsFrom(FSessionClass))) throw EInvalidCast(u"Invalid class typecast");
  SetTransportSession(static_cast<TKvHTTPTransportSession*>(LSession));
}

void TKvHTTPStackClient::CheckSession() {
  if (!FSession) {
    TransportSession();
    String Agent = RequestHeaders()->UserAgent();
    // Set before Open, which passes the agent to the open call and does nothing on a session
    // already open. A session that was there before keeps its own agent.
    if (!Agent.empty()) FSession->SetUserAgent(Agent);
  }
  FSession->Open();
}

TIntf<IKvHTTPRequestEx> TKvHTTPStackClient::PrepareRequest(TKvHTTPMethod AHTTPMethod, const String& AURL,
                                                           const UTF8String& ABody, const String& ABodyContentType) {
  CheckSession();
  TKvStringStream* S = TKvStringStream::Create(CP_UTF8, 16);
  S->WriteBuffer(ABody.data(), Int64(ABody.size()));
  // Writing left the position at the end, and ReadBody takes the body from the position: without
  // the rewind the request would send nothing.
  S->SetPosition(0);
  return NewRequest(AHTTPMethod, AURL, S, true, ABodyContentType);
}

TIntf<IKvHTTPRequestEx> TKvHTTPStackClient::PrepareRequest(TKvHTTPMethod AHTTPMethod, const String& AURL,
                                                           TStream* ABody, const String& ABodyContentType) {
  CheckSession();
  return NewRequest(AHTTPMethod, AURL, ABody, false, ABodyContentType);
}

// ---------------------------------------------------------------------------
// Request

TKvHTTPStackRequest::TKvHTTPStackRequest(TKvHTTPStackClient* AClient, TKvHTTPMethod AMethod, const String& AURL,
                                         TStream* ABody, bool AOwnsBody, const String& ABodyContentType,
                                         TConnectFn AConnect)
    : TKvHTTPRequestBase(AClient, AMethod, AURL, ABody, AOwnsBody, ABodyContentType),
      FSession(AClient->TransportSession()),
      FCloseConnection(CloseConnection()),
      FURLData(URLData()) {
  TKvHTTPConnections* Pool = FSession->Connections();
  const TKvHTTPTimeOuts* T = TimeOuts();
  Pool->Lock();
  try {
    TKvHTTPConnection* C = Pool->FindConnection(AClient);
    // A pooled connection is reused only for the same origin and the same connect timeout: one
    // made with 5000 is dropped when the request asks for 10000.
    if (C && (!MadeFor(C->FOrigin) || C->FTimeOuts->ConnectTimeOut() != T->ConnectTimeOut())) {
      Pool->RemoveConnection(C);
      C = nullptr;
    }
    if (!C) {
      void* H = AConnect(FSession->Handle(), FURLData, T);
      C = Pool->AddConnection(AClient, H, AClient->TimeOuts(), FURLData.Hostname);
      TKvHTTPConnectionOrigin Origin = ConnectionOrigin();
      C->FOrigin = Origin;
      Origin.Wipe();
      FNewConnection = true;
    }
    FConnection = C;
    FConnectionHandle = C->FConnection;
  } catch (...) {
    Pool->Unlock();
    throw;
  }
  Pool->Unlock();
}

TKvHTTPStackRequest::~TKvHTTPStackRequest() {
  if (FRequestHandle) {
    void* H = FRequestHandle->GetHandle(false);
    if (H) FSession->RemoveRequest(H);
  }
  FRequestHandle = nullptr;
  if (FCloseConnection) {
    TKvHTTPConnections* Pool = FSession->Connections();
    Pool->Lock();
    Pool->RemoveClient(Client());
    Pool->Unlock();
  }
}

TIntf<IKvHTTPResponse> TKvHTTPStackRequest::SendRequest() {
  try {
    return DoSend();
  } catch (...) {
    FCloseConnection = true;
    throw;
  }
}

void TKvHTTPStackRequest::HoldRequestHandle(void* AHandle) {
  TIntf<IKvHTTPRequestHandle> LHandle = FSession->AddRequest(AHandle);
  {
    std::lock_guard LGuard(FHandleLock);
    FRequestHandle = LHandle;
  }
  if (!LHandle) throw EAbort(SKvHandleClosed);
}

void TKvHTTPStackRequest::CancelRequest() {
  TIntf<IKvHTTPRequestHandle> LHandle;
  {
    std::lock_guard LGuard(FHandleLock);
    // The reference is copied under the lock and closed outside it. The copy keeps the handle
    // object alive even if the sending thread replaces its own meanwhile.
    LHandle = FRequestHandle;
  }
  if (LHandle) LHandle->CloseHandle();
}

std::string_view TKvHTTPStackRequest::ReadBody(std::string& AHeld) {
  AHeld.clear();
  TStream* S = GetRequestStream();
  if (!S) return AHeld;
  if (auto* M = dynamic_cast<TKvMemoryStream*>(S)) {
    const Int64 P = M->Position(), N = M->Size();
    if (P >= N) return AHeld;
    // Moves the position as a read would. With 10 bytes and the position at 4, the view covers the
    // 6 bytes from offset 4 and the position ends at 10.
    M->SetPosition(N);
    return std::string_view(static_cast<const char*>(M->Buffer()) + P, size_t(N - P));
  }
  const Int64 LRest = S->Size() - S->Position();
  if (LRest > 0) AHeld.reserve(size_t(LRest));
  char B[65536];
  // The size only served the reserve: the loop reads until nothing comes, so a stream that yields
  // more or less than it announced is still taken to its end.
  for (Int64 N; (N = S->Read(B, sizeof B)) > 0;) AHeld.append(B, size_t(N));
  return AHeld;
}

namespace {

// A line of a field the stack takes from its open call (its name as GetName
// gives it, read in place).
bool IsStackField(StringView ALine) {
  StringView N = ALine.substr(0, ALine.find(u':'));
  while (!N.empty() && N.front() <= u' ') N.remove_prefix(1);
  while (!N.empty() && N.back() <= u' ') N.remove_suffix(1);
  switch (N.size()) {  // the length first: most lines are of other names
    case 10: return SameText(N, u"user-agent");
    case 7: return SameText(N, u"referer");
    case 6: return SameText(N, u"accept");
    default: return false;
  }
}

}  // namespace

TKvHTTPStackRequest::THeaderListPtr TKvHTTPStackRequest::AddedHeaders(
    const std::function<void(TKvHTTPHeaderList*)>& AAdjust) {
  // The rendered lines of those fields are not copied; lines of their names
  // set on top of them (queued headers) are dropped after, the same lines
  // either way.
  THeaderListPtr L(BuildHeaders(FSession->GetCookies(), &IsStackField), [](TKvHTTPHeaderList* l) { l->Free(); });
  // Walked from the end, so that a deletion does not shift the lines still to be looked at.
  for (Integer I = L->Count() - 1; I >= 0; --I)
    if (IsStackField(L->GetLine(I))) L->Delete(I);
  if (AAdjust) AAdjust(L.get());
  return L;
}

// The WinHTTP stack is bound by its functions' names, whose interface takes a
// request's added headers only as one text of CRLF-ended lines
// (WinHttpAddRequestHeaders and the headers argument of the send calls):
// they are rendered into that text here, the one place, and the engine
// parses it back. The WinINet stack hands the engine the list's lines.
String TKvHTTPStackRequest::HeaderLines(const std::function<void(TKvHTTPHeaderList*)>& AAdjust) {
  const THeaderListPtr L = AddedHeaders(AAdjust);
  String Text;
  for (Integer I = 0; I < L->Count(); ++I) Text += L->GetLine(I) + u"\r\n";
  return Text;
}

TIntf<IKvHTTPResponse> TKvHTTPStackRequest::Answer(TKvHTTPResponseBase* AResponse) {
  TIntf<IKvHTTPResponse> Response(AResponse);
  // The cookies are stored before the event runs, so a handler already finds them in the session's
  // jar.
  StoreCookies(FSession->GetCookies(), Response->GetHeaders());
  Client()->DoOnResponse(Response.get());
  return Response;
}

}  // namespace Korvane
