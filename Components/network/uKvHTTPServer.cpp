/*
 * Serves HTTP requests from the queue of an HTTP API library loaded at run time. Initialize binds
 * the URLs and starts a listen thread, which receives requests into buffers and hands them to an
 * idle or new worker, or answers 503. The worker fills a request record, runs authentication and
 * the handler, sends the answer, then takes the next queued request or lists itself idle. Worker
 * lists and spare buffers are shared under FWorkerThreadLock, while a worker's FLock covers its
 * own processing. Finalize ends the workers before closing the queue and frees them after the
 * listen thread.
 */
#include "uKvHTTPServer.h"
#include "uKvHTTPServer_OIDC.h"
#include "uKvHTTPServer_Private.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "HttpFraming.h"
#include "WinLibLoader.h"
#include "uKvClasses_Memory.h"
#include "uKvClasses_StringStream.h"
#include "uKvIPHelper.h"
#include "uKvLogger.h"
#include "uKvTypes.h"
#include "uKvZLib.h"

namespace Korvane {

// Room for a request's headers in bytes, on top of the fixed record. Initialize reads it for the
// limits and the buffer size, so a later change does not resize the buffers of a running server.
// GetBody takes sixteen times the value as its step: 2048 gives 32768.
std::atomic<Cardinal> RequestBufferSize{2048};

namespace {

// ---------------------------------------------------------------------------
// The binding

struct TKvHttpApi {
  // The entries are null until LoadHttpApi resolves them, and the version decides which ones are:
  // sessions, URL groups and named request queues only for version 2, CreateHttpHandle and
  // CloseHttpHandle only for version 1. A call must therefore stay on the branch of its version.
  decltype(&::Korvane::HttpInitialize) Initialize = nullptr;
  decltype(&::Korvane::HttpTerminate) Terminate = nullptr;
  decltype(&::Korvane::HttpCreateHttpHandle) CreateHttpHandle = nullptr;
  decltype(&::Korvane::HttpCloseHttpHandle) CloseHttpHandle = nullptr;
  decltype(&::Korvane::HttpAddUrl) AddUrl = nullptr;
  decltype(&::Korvane::HttpRemoveUrl) RemoveUrl = nullptr;
  decltype(&::Korvane::HttpCreateServerSession) CreateServerSession = nullptr;
  decltype(&::Korvane::HttpCloseServerSession) CloseServerSession = nullptr;
  decltype(&::Korvane::HttpCreateUrlGroup) CreateUrlGroup = nullptr;
  decltype(&::Korvane::HttpCloseUrlGroup) CloseUrlGroup = nullptr;
  decltype(&::Korvane::HttpAddUrlToUrlGroup) AddUrlToUrlGroup = nullptr;
  decltype(&::Korvane::HttpRemoveUrlFromUrlGroup) RemoveUrlFromUrlGroup = nullptr;
  decltype(&::Korvane::HttpSetUrlGroupProperty) SetUrlGroupProperty = nullptr;
  decltype(&::Korvane::HttpCreateRequestQueue) CreateRequestQueue = nullptr;
  decltype(&::Korvane::HttpCloseRequestQueue) CloseRequestQueue = nullptr;
  decltype(&::Korvane::HttpSetRequestQueueProperty) SetRequestQueueProperty = nullptr;
  decltype(&::Korvane::HttpWaitForDemandStart) WaitForDemandStart = nullptr;
  decltype(&::Korvane::HttpReceiveHttpRequest) ReceiveHttpRequest = nullptr;
  decltype(&::Korvane::HttpReceiveRequestEntityBody) ReceiveRequestEntityBody = nullptr;
  decltype(&::Korvane::HttpSendHttpResponse) SendHttpResponse = nullptr;
  decltype(&::Korvane::HttpSendResponseEntityBody) SendResponseEntityBody = nullptr;
  decltype(&::Korvane::HttpWaitForDisconnect) WaitForDisconnect = nullptr;
  decltype(&::Korvane::HttpKvCancelDisconnectWait) CancelDisconnectWait = nullptr;
  decltype(&::Korvane::HttpSetServiceConfiguration) SetServiceConfiguration = nullptr;
  decltype(&::Korvane::HttpDeleteServiceConfiguration) DeleteServiceConfiguration = nullptr;
  decltype(&::Korvane::HttpQueryServiceConfiguration) QueryServiceConfiguration = nullptr;
};

TKvHttpApi Api;
HMODULE ApiModule = nullptr;
// Counts the holders of the binding: started servers and callers of KvLoadHttpApi. The module is
// released when the count falls to zero.
Integer ApiRefCount = 0;
// Kept apart from ApiModule because Terminate may only follow an Initialize that succeeded. It
// also locks the server version against changes.
bool ApiInitialized = false;
// One value for the whole process: every server shares it, although it is read and set through a
// server object.
TKvHTTPServerVersion ServerVersionValue = HTTPServerV1;

template <class F>
void GetHttpApiProc(F& AEntry, const char* AName) {
  // ApiModule must be loaded by now. A missing entry raises here, at load time, instead of leaving
  // a null pointer for a later call.
  AEntry = reinterpret_cast<F>(GetProcAddress(ApiModule, AName));
  if (!AEntry) throw EAssertionFailed(u"There is no function " + AsciiToString(AName) + u" in Httpapi.dll.");
}

void LoadHttpApi() {
  // The count goes up before anything can fail, and the catch block takes it back, so a failed
  // load leaves no holder behind.
  ++ApiRefCount;
  if (ApiModule) return;
  try {
    ApiModule = LoadLibraryW(u"Httpapi.dll");
    if (!ApiModule) CheckResult(GetLastError());
    // Initialize and Terminate are resolved before the rest: once Initialize has succeeded, the
    // catch block needs Terminate to undo it.
    GetHttpApiProc(Api.Initialize, "HttpInitialize");
    GetHttpApiProc(Api.Terminate, "HttpTerminate");
    if (ServerVersionValue == HTTPServerV2) {
      CheckResult(Api.Initialize(HTTPAPI_VERSION_2, HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG, nullptr));
      // Set right after the call, so that a missing entry further down still leads to Terminate.
      ApiInitialized = true;
      GetHttpApiProc(Api.CreateServerSession, "HttpCreateServerSession");
      GetHttpApiProc(Api.CloseServerSession, "HttpCloseServerSession");
      GetHttpApiProc(Api.CreateRequestQueue, "HttpCreateRequestQueue");
      GetHttpApiProc(Api.CloseRequestQueue, "HttpCloseRequestQueue");
      GetHttpApiProc(Api.CreateUrlGroup, "HttpCreateUrlGroup");
      GetHttpApiProc(Api.CloseUrlGroup, "HttpCloseUrlGroup");
      GetHttpApiProc(Api.AddUrlToUrlGroup, "HttpAddUrlToUrlGroup");
      GetHttpApiProc(Api.RemoveUrlFromUrlGroup, "HttpRemoveUrlFromUrlGroup");
      GetHttpApiProc(Api.SetUrlGroupProperty, "HttpSetUrlGroupProperty");
      GetHttpApiProc(Api.SetRequestQueueProperty, "HttpSetRequestQueueProperty");
      GetHttpApiProc(Api.WaitForDemandStart, "HttpWaitForDemandStart");
    } else {
      CheckResult(Api.Initialize(HTTPAPI_VERSION_1, HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG, nullptr));
      ApiInitialized = true;
      GetHttpApiProc(Api.CreateHttpHandle, "HttpCreateHttpHandle");
      GetHttpApiProc(Api.CloseHttpHandle, "HttpCloseHttpHandle");
      GetHttpApiProc(Api.SetRequestQueueProperty, "HttpSetRequestQueueProperty");
    }
    GetHttpApiProc(Api.AddUrl, "HttpAddUrl");
    GetHttpApiProc(Api.RemoveUrl, "HttpRemoveUrl");
    GetHttpApiProc(Api.SendHttpResponse, "HttpSendHttpResponse");
    GetHttpApiProc(Api.SendResponseEntityBody, "HttpSendResponseEntityBody");
    GetHttpApiProc(Api.ReceiveHttpRequest, "HttpReceiveHttpRequest");
    GetHttpApiProc(Api.ReceiveRequestEntityBody, "HttpReceiveRequestEntityBody");
    GetHttpApiProc(Api.WaitForDisconnect, "HttpWaitForDisconnect");
    GetHttpApiProc(Api.CancelDisconnectWait, "HttpKvCancelDisconnectWait");
    GetHttpApiProc(Api.SetServiceConfiguration, "HttpSetServiceConfiguration");
    GetHttpApiProc(Api.DeleteServiceConfiguration, "HttpDeleteServiceConfiguration");
    GetHttpApiProc(Api.QueryServiceConfiguration, "HttpQueryServiceConfiguration");
  } catch (...) {
    --ApiRefCount;
    if (ApiRefCount == 0 && ApiModule) {
      if (ApiInitialized) Api.Terminate(HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG, nullptr);
      FreeLibrary(ApiModule);
      ApiModule = nullptr;
      ApiInitialized = false;
      Api = TKvHttpApi();
    }
    throw;
  }
}

void UnloadHttpApi() {
  // Surplus calls do nothing, so the count never goes below zero. Any call but the last holder's
  // just lowers it.
  if (ApiRefCount == 0 || --ApiRefCount > 0) return;
  if (ApiModule) {
    try {
      if (ApiInitialized) Api.Terminate(HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG, nullptr);
      FreeLibrary(ApiModule);
    } catch (...) {
    }
  }
  ApiModule = nullptr;
  ApiInitialized = false;
  // The entries point into the module that has just been freed, so they go back to null with it.
  Api = TKvHttpApi();
}

// Let code called from a handler reach its request and response without being passed them. Each
// worker thread has its own pair, valid only while it answers a request.
thread_local PKvHTTPServerRequest CurrentRequest = nullptr;
thread_local TKvHTTPServerResponse* CurrentResponse = nullptr;

String SystemErrorText(Cardinal ACode) {
  // Only these codes have a text. Any other gives its number, so 50 becomes "System error 50."
  switch (ACode) {
    case 2: return u"The system cannot find the file specified.";
    case 5: return u"Access is denied.";
    case 6: return u"The handle is invalid.";
    case 32: return u"The process cannot access the file because it is being used by another process.";
    case 38: return u"Reached the end of the file.";
    case 87: return u"The parameter is incorrect.";
    case 183: return u"Cannot create a file when that file already exists.";
    case 234: return u"More data is available.";
    case 995: return u"The I/O operation has been aborted because of either a thread exit or an application request.";
    case 1229: return u"An operation was attempted on a nonexistent network connection.";
    case 1312: return u"A specified logon session does not exist. It may already have been terminated.";
    default: return Format(u"System error %d.", {Integer(ACode)});
  }
}

std::string Lower(std::string S) {
  // Changes only A to Z and no other byte, so length and offsets stay those of the source.
  // KvBodyCodePage relies on it: it finds the charset in the lowered copy and cuts its name from
  // the original.
  for (char& C : S)
    if (C >= 'A' && C <= 'Z') C = char(C - 'A' + 'a');
  return S;
}

AnsiString Ansi(const String& S) { return AnsiString(RtlEncodeString(S, 0)); }

void SignalFd(int AFd) {
  // An eventfd takes writes of eight bytes and adds the value to its counter. A counter above zero
  // makes the descriptor readable, which is what poll waits for.
  const uint64_t One = 1;
  ssize_t W = ::write(AFd, &One, sizeof One);
  (void)W;
}

void DrainFd(int AFd) {
  uint64_t V;
  // The descriptors are non-blocking, so the read that finds the counter at zero fails and ends
  // the loop instead of hanging the worker.
  while (::read(AFd, &V, sizeof V) > 0) {
  }
}

std::string JsonString(const std::string& AUtf8) {
  std::string R = "\"";
  for (unsigned char C : AUtf8) {
    switch (C) {
      case '"': R += "\\\""; break;
      case '\\': R += "\\\\"; break;
      case '\b': R += "\\b"; break;
      case '\f': R += "\\f"; break;
      case '\n': R += "\\n"; break;
      case '\r': R += "\\r"; break;
      case '\t': R += "\\t"; break;
      default:
        if (C < 0x20) {
          char B[8];
          snprintf(B, sizeof B, "\\u%04x", C);
          R += B;
        } else {
          R += char(C);
        }
    }
  }
  return R + "\"";
}

std::string HtmlEscape(const std::string& S) {
  std::string R;
  // Works byte by byte, which UTF-8 allows: the four characters replaced are ASCII and cannot
  // occur inside a longer sequence.
  for (char C : S) {
    switch (C) {
      case '<': R += "&lt;"; break;
      case '>': R += "&gt;"; break;
      case '&': R += "&amp;"; break;
      case '"': R += "&quot;"; break;
      default: R += C;
    }
  }
  return R;
}

// The request's Content-Length as the listener hands it on: fields that came
// more than once (with the same number, or it had refused the request) are
// joined into one list.
bool ReadContentLength(const std::string& AText, Int64& AValue) {
  THttpLength L;
  L.Add(THttpLengthForm::List, AText);
  // The length is parsed unsigned and compared with the largest Int64 before it is narrowed, so it
  // cannot turn negative. On false AValue keeps what the caller had in it.
  if (!L.Present || L.Fault != THttpFault::None || L.Value > uint64_t(std::numeric_limits<Int64>::max())) return false;
  AValue = Int64(L.Value);
  return true;
}

}  // namespace

void KvLoadHttpApi() { LoadHttpApi(); }
void KvUnloadHttpApi() { UnloadHttpApi(); }

// Needs a held binding, as do the two functions after it: the entry is null until KvLoadHttpApi or
// a server's Initialize has resolved it.
HTTP_ULONG KvHttpSetServiceConfiguration(THTTP_SERVICE_CONFIG_ID AId, void* AInfo, HTTP_ULONG ALength) {
  return Api.SetServiceConfiguration(nullptr, AId, AInfo, ALength, nullptr);
}

HTTP_ULONG KvHttpDeleteServiceConfiguration(THTTP_SERVICE_CONFIG_ID AId, void* AInfo, HTTP_ULONG ALength) {
  return Api.DeleteServiceConfiguration(nullptr, AId, AInfo, ALength, nullptr);
}

HTTP_ULONG KvHttpQueryServiceConfiguration(THTTP_SERVICE_CONFIG_ID AId, void* AInput, HTTP_ULONG AInputLength,
                                           void* AOutput, HTTP_ULONG AOutputLength, HTTP_ULONG* AReturnLength) {
  return Api.QueryServiceConfiguration(nullptr, AId, AInput, AInputLength, AOutput, AOutputLength, AReturnLength,
                                       nullptr);
}

void CheckResult(Cardinal AResult, const String& AExtra) {
  if (AResult == 0) return;
  String Msg = u"System Error: " + SystemErrorText(AResult) + u"!";
  // AExtra names what the call was about. Initialize passes the URL being bound, so a refused
  // binding can be told from the others.
  if (!AExtra.empty()) Msg += u"\r\n" + AExtra;
  throw EKvHTTPException(Msg, Integer(AResult));
}

void InitThreadVars() {
  CurrentRequest = nullptr;
  CurrentResponse = nullptr;
}
PKvHTTPServerRequest HTTPRequest() { return CurrentRequest; }
void KvSetThreadRequest(PKvHTTPServerRequest ARequest) { CurrentRequest = ARequest; }
TKvHTTPServerResponse* HTTPResponse() { return CurrentResponse; }

UTF8String KvHTTPErrorBody(const String& AText, const AnsiString& AAccept, AnsiString& AContentType) {
  const std::string Text = StringToUtf8(AText);
  // A plain substring test: any Accept value with json in it, such as application/problem+json,
  // gets the text as one JSON string, and everything else gets an HTML page. The text is escaped
  // for the form chosen, as it may repeat what the client sent.
  if (AAccept.Bytes().find("json") != std::string::npos) {
    AContentType = "application/json";
    return UTF8String(JsonString(Text));
  }
  AContentType = "text/html";
  return UTF8String(
      "<HTML><HEAD> <TITLE>Error</TITLE> <META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
      "charset=ISO-8859-1\"></HEAD><BODY><H1>" +
      HtmlEscape(Text) + "</H1></BODY></HTML>");
}

// ---------------------------------------------------------------------------
// TKvBodyContent

TKvBodyContent::TKvBodyContent(TKvStringStream* AStream, const String& AContentType)
    : FStream(AStream), FContentType(AContentType) {}
TKvBodyContent::~TKvBodyContent() { FreeAndNil(FStream); }
Int64 TKvBodyContent::GetSize() { return FStream->Size(); }
// The content keeps the stream and frees it, so a caller must not. Without AResetPosition the
// caller reads on from where the last reader stopped.
TStream* TKvBodyContent::AsStream(bool AResetPosition) {
  if (AResetPosition) FStream->SetPosition(0);
  return FStream;
}
String TKvBodyContent::AsString() { return FStream->AsWidestring(); }
Word TKvBodyContent::CodePage() const { return FStream->CodePage(); }

// ---------------------------------------------------------------------------
// Listen thread

namespace {

TIntf<IKvLogger> ServerLog() { return Logger()->GetLogger(u"HTTPServer"); }

void LogListenError(const Exception& E) {
  // A failing logger must not end the listen loop, so whatever it raises is dropped here.
  try {
    ServerLog()->Error(u"HTTP server listen loop: " + E.ClassName() + u": " + E.Message());
  } catch (...) {
  }
}

// Headers past RequestBufferSize: told so, and the connection closes.
void AnswerHeadTooLarge(HTTP_HANDLE AQueue, PHTTP_REQUEST ABuf) {
  THTTP_RESPONSE Resp{};
  Resp.StatusCode = 431;
  Resp.pReason = "Request Header Fields Too Large";
  Resp.ReasonLength = HTTP_USHORT(strlen(Resp.pReason));
  HTTP_ULONG Sent;
  Api.SendHttpResponse(AQueue, ABuf->RequestId, HTTP_SEND_RESPONSE_FLAG_DISCONNECT, &Resp, nullptr, &Sent, nullptr, 0,
                       nullptr, nullptr);
}

}  // namespace

// The thread is not created suspended, so what Execute reads from the server must be set before
// this point, as Initialize does with FRequestBytes and FAcceptRequests. The queue handle is
// copied, as Finalize clears the server's own field while this thread may still be running.
TKvHTTPServerListenThread::TKvHTTPServerListenThread(TKvCustomHTTPServer* AHTTPServer)
    : TThread(false), FHTTPServer(AHTTPServer), FReqQueue(AHTTPServer->FReqQueue) {}

void TKvHTTPServerListenThread::Execute() {
  // Under version 1 this stays the server's own queue. Under version 2 it is replaced once by a
  // handle that this thread opens, and the comparison with FReqQueue tells whether that has
  // happened.
  HTTP_HANDLE Receive = FReqQueue;
  const bool V2 = ServerVersionValue == HTTPServerV2;
  const size_t Size = FHTTPServer->FRequestBytes;
  PHTTP_REQUEST Spare = nullptr;  // for the next receive, taken with the last hand-over
  while (!Terminated()) {
    try {
      if (V2 && Receive == FReqQueue) {
        // Blocks until the queue has work. A failure, or a stop seen on waking, ends the thread
        // before it has opened a handle of its own.
        if (Api.WaitForDemandStart(FReqQueue, nullptr) != 0 || Terminated()) break;
        // One receive handle, opened by name, for the life of the thread.
        const String Name = FHTTPServer->Name() + u"ReqQueue";
        CheckResult(Api.CreateRequestQueue(HTTPAPI_VERSION_2, Name.c_str(), nullptr,
                                           HTTP_CREATE_REQUEST_QUEUE_FLAG_OPEN_EXISTING, &Receive));
      }
      PHTTP_REQUEST Buf = Spare ? Spare : FHTTPServer->TakeRequestBuffer(Size);
      Spare = nullptr;
      HTTP_ULONG Got = 0;
      const HTTP_ULONG R = Api.ReceiveHttpRequest(Receive, HTTP_NULL_ID, 0, Buf, HTTP_ULONG(Size), &Got, nullptr);
      if (R == 0 && Got >= sizeof(THTTP_REQUEST) && FHTTPServer->FAcceptRequests && !Terminated()) {
        // From here the buffer belongs to ProcessRequest, which passes it to a worker, gives it
        // back or frees it. The paths below still own it and must give it back themselves.
        FHTTPServer->ProcessRequest(Buf, Receive, &Spare);
        continue;
      }
      // More data together with a request id means that the headers did not fit but the request is
      // known, so it can still be answered by its id.
      if (R == HTTPAPI_ERROR_MORE_DATA && Buf->RequestId && FHTTPServer->FAcceptRequests)
        AnswerHeadTooLarge(Receive, Buf);
      // Not accepting: the request is dropped unanswered.
      {
        TKvCriticalSectionGuard Guard(FHTTPServer->FWorkerThreadLock);
        FHTTPServer->GiveRequestBuffer(Buf);
      }
      // These two codes tell that the queue was closed or the receive called off, which is how
      // Finalize ends this loop. More data has been dealt with above and does not count as an
      // error.
      if (R == HTTPAPI_ERROR_OPERATION_ABORTED || R == HTTPAPI_ERROR_INVALID_HANDLE) break;
      if (R != 0 && R != HTTPAPI_ERROR_MORE_DATA && !Terminated()) CheckResult(R);
    } catch (const Exception& E) {
      // An API error does not end the loop; the closed queue does.
      if (Terminated()) break;
      LogListenError(E);
    } catch (...) {
      if (Terminated()) break;
      LogListenError(Exception(u"unknown error"));
    }
  }
  if (Spare) {
    TKvCriticalSectionGuard Guard(FHTTPServer->FWorkerThreadLock);
    FHTTPServer->GiveRequestBuffer(Spare);
  }
  // Only the handle opened by this thread is closed here. The server's own queue is left to
  // Finalize.
  if (V2 && Receive != FReqQueue) Api.CloseRequestQueue(Receive);
}

// ---------------------------------------------------------------------------
// Worker

TKvHTTPServerResponseThread::TKvHTTPServerResponseThread(TKvCustomHTTPServer* AHTTPServer)
    : TThread(true),
      FHTTPServer(AHTTPServer),
      FLock(New<TKvCriticalSection>()),
      FTerminateEvent(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      FIdleEvent(New<TEvent>(true, false)),
      FDisconnectEvent(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      FCookieLock(New<TKvCriticalSection>()) {
  // The descriptor is carried in the handle field as a number, not as an address. WaitForEvents
  // saves this field when it clears the rest of the record.
  FDisconnectOverlapped.hEvent = reinterpret_cast<void*>(intptr_t(FDisconnectEvent));
}

TKvHTTPServerResponseThread::~TKvHTTPServerResponseThread() {
  Terminate();
  // The thread must have ended before anything below is freed: Execute uses the lock, the events
  // and the buffer up to its last step.
  WaitFor();
  // Handed over as the stop came, before the thread woke: dropped unanswered.
  FreeMem(FHTTP_REQUEST);
  FHTTP_REQUEST = nullptr;
  FreeAndNil(FLock);
  FreeAndNil(FIdleEvent);
  ::close(FTerminateEvent);
  ::close(FDisconnectEvent);
  FBody = nullptr;
  FCookieLock->Enter();
  for (auto& [Name, Cookie] : FCookies) Cookie->Free();
  FCookies.clear();
  FCookieLock->Leave();
  FreeAndNil(FCookieLock);
}

void TKvHTTPServerResponseThread::Terminate() {
  // The flag is set before the signals, so a thread woken by either of them already finds
  // Terminated true. The descriptor ends a poll in WaitForEvents, the event ends the wait for
  // work.
  TThread::Terminate();
  SignalFd(FTerminateEvent);
  FIdleEvent->SetEvent();
}

void TKvHTTPServerResponseThread::Cleanup() {
  FBody = nullptr;
  // The cookie objects stay in the map until the next parse frees them. The cleared flag keeps
  // GetCookie from finding those of an earlier request.
  FCookiesParsed = false;
  CurrentRequest = nullptr;
  CurrentResponse = nullptr;
}

void TKvHTTPServerResponseThread::ProcessRequest(PHTTP_REQUEST ARequest, HTTP_HANDLE AReqQueue) {
  // A worker lists itself as idle while it still holds FLock and lets go only after resetting
  // FIdleEvent. Getting the lock here shows that the reset is over, so the signal given below
  // cannot be wiped by it.
  if (!FLock->TryEnter(FHTTPServer->FSettings.HandOverTimeOut))
    throw Exception(
        u"The 100 msec delay is not enough to bridge the gap between the "
        u"\"FHTTPServer.FWorkerThreadLock.Leave;\" and \"FLock.Unlock(Unlock);\"");
  FLock->Leave();
  FReqQueue = AReqQueue;
  FHTTP_REQUEST = ARequest;
  ReadyForRequest();
  // Signalled last: the worker reads the queue, the buffer and the cleared state as soon as it
  // wakes.
  FIdleEvent->SetEvent();
}

void TKvHTTPServerResponseThread::ReadyForRequest() {
  FCookiesParsed = false;
  FBody = nullptr;
  // Only a request that waited for its disconnect can have left it signalled:
  // no system call for the others.
  if (FDisconnectArmed) DrainFd(FDisconnectEvent);
  FDisconnectArmed = false;
}

// Holding FLock, the last request answered and its buffer still ours: the
// next request already queued is taken here, without the hand-over through
// the listen thread (its wake of this thread and this thread's sleep). Not
// while the listen thread holds a request and waits for a worker to idle:
// that request came first and this worker idles for it.
bool TKvHTTPServerResponseThread::TakeQueuedRequest() {
  // Goes round again only when a request was answered as too large or dropped. Every other outcome
  // returns at once.
  for (;;) {
    if (Terminated() || !FHTTPServer->FAcceptRequests ||
        FHTTPServer->FWaitingForWorker.load(std::memory_order_acquire))
      return false;
    HTTP_ULONG Got = 0;
    // Receives into the worker's own buffer, over the request just answered, so nothing may refer
    // to that one any more. The flag makes the call return at once when the queue is empty.
    const HTTP_ULONG R = Api.ReceiveHttpRequest(FReqQueue, HTTP_NULL_ID, HTTP_RECEIVE_REQUEST_FLAG_KV_NO_WAIT,
                                                FHTTP_REQUEST, HTTP_ULONG(FHTTPServer->FRequestBytes), &Got, nullptr);
    if (R == 0 && Got >= sizeof(THTTP_REQUEST) && FHTTPServer->FAcceptRequests && !Terminated()) {
      // On true the caller still holds FLock and the buffer holds a new request, so Execute can go
      // straight back to its top without the idle event.
      ReadyForRequest();
      return true;
    }
    if (R == HTTPAPI_ERROR_MORE_DATA && FHTTP_REQUEST->RequestId && FHTTPServer->FAcceptRequests) {
      AnswerHeadTooLarge(FReqQueue, FHTTP_REQUEST);
      continue;
    }
    // Nothing queued, or the queue closes: idle as usual. A request taken
    // while the server stopped accepting is dropped unanswered, as the
    // listen thread drops its own.
    if (R != 0 && R != HTTPAPI_ERROR_MORE_DATA) return false;
  }
}

namespace {

// Under load a worker that has just idled is handed the next request within
// microseconds. Watching for it a while, giving the core to others between
// looks, saves the futex wake and sleep of the hand-over, dear where a wake
// must rouse a halted core. An idle server pays it once after each request.
constexpr auto cWorkWatch = std::chrono::microseconds(20);

void WatchForWork(TEvent& AIdleEvent) {
  if (!WatchesWorthIt()) return;
  const auto LEnd = std::chrono::steady_clock::now() + cWorkWatch;
  // Ends at a signal, after the time is up or when WatchYield says no, whichever comes first.
  // Leaving early loses nothing: Execute waits on the same event afterwards, and this look does
  // not reset it.
  while (AIdleEvent.WaitFor(0) != wrSignaled && std::chrono::steady_clock::now() < LEnd && WatchYield()) {
  }
}

}  // namespace

void TKvHTTPServerResponseThread::Execute() {
  InitThreadVars();
  // For the first request the event is already set, because the server hands the request over
  // before it starts the thread. It stays set until the reset further down.
  FIdleEvent->WaitFor(INFINITE);
  while (!Terminated()) {
    FLock->Enter();
    // Whatever escapes from the handler ends this one answer, not the worker.
    try {
      FHTTPServer->DoOnResponseRaw(this);
    } catch (...) {
    }
    // Must run before TakeQueuedRequest: the body and the thread's request pointer belong to the
    // buffer that the next receive overwrites.
    Cleanup();
    if (TakeQueuedRequest()) {
      // The lock is taken again at the top of the loop. The worker is not in the idle list in
      // between, so nobody else can hand it work.
      FLock->Leave();
      continue;
    }
    FHTTPServer->FWorkerThreadLock->Enter();
    FHTTPServer->GiveRequestBuffer(FHTTP_REQUEST);
    // The buffer now belongs to the spares. Without the null the destructor would free it a second
    // time.
    FHTTP_REQUEST = nullptr;
    FHTTPServer->FIdleWorkerThreads.push_back(this);
    FHTTPServer->FWorkerThreadLock->Leave();
    // Wakes a listen thread waiting in ProcessRequest. It comes after the listing, so that the
    // woken thread finds this worker.
    FHTTPServer->FWorkerIdled->SetEvent();
    if (Terminated()) {
      FLock->Leave();
      break;
    }
    // Done while FLock is still held. Moved below the Leave, it could clear the signal of a
    // request just handed over, and the worker would sleep with that request in its hands.
    FIdleEvent->ResetEvent();
    // A Terminate between the test above and the reset had its signal
    // cleared by it: seen here, it ends the loop instead of a wait forever.
    if (Terminated()) {
      FLock->Leave();
      break;
    }
    FLock->Leave();
    WatchForWork(*FIdleEvent);
    FIdleEvent->WaitFor(INFINITE, false);
  }
}

Cardinal TKvHTTPServerResponseThread::SendHttpResponse(Cardinal AFlags, PHTTP_RESPONSE AResponse, Cardinal& ABytesSent) {
  HTTP_ULONG Sent = 0;
  const Cardinal R = Api.SendHttpResponse(FReqQueue, FHTTP_REQUEST->RequestId, AFlags, AResponse, nullptr, &Sent,
                                          nullptr, 0, nullptr, nullptr);
  // Set on failure too, to what the library counted up to then, so the result code and not the
  // count tells whether the send worked.
  ABytesSent = Sent;
  return R;
}

Cardinal TKvHTTPServerResponseThread::SendHttpResponseEntityBody(Cardinal AFlags, Word AChunkCount,
                                                                 PHTTP_DATA_CHUNK AChunks, Cardinal& ABytesSent) {
  HTTP_ULONG Sent = 0;
  const Cardinal R = Api.SendResponseEntityBody(FReqQueue, FHTTP_REQUEST->RequestId, AFlags, AChunkCount, AChunks,
                                                &Sent, nullptr, 0, nullptr, nullptr);
  ABytesSent = Sent;
  return R;
}

// The view points into the request buffer and lasts only until the worker takes its next request
// or gives the buffer back. Without a request, for an id outside the table and for a header with
// no value the result is empty, so a caller cannot tell a missing header from an empty one.
std::string_view KvKnownHeaderView(const TKvHTTPServerResponseThread* AWorker, THTTP_HEADER_ID AHeader) {
  const PHTTP_REQUEST R = AWorker->Request();
  if (!R || AHeader < 0 || AHeader >= HttpHeaderRequestMaximum) return {};
  const THTTP_KNOWN_HEADER& H = R->Headers.KnownHeaders[AHeader];
  if (H.RawValueLength == 0 || !H.pRawValue) return {};
  return std::string_view(H.pRawValue, H.RawValueLength);
}

AnsiString TKvHTTPServerResponseThread::GetHeaderValue(THTTP_HEADER_ID AHeader) {
  const std::string_view V = KvKnownHeaderView(this, AHeader);
  return V.empty() ? AnsiString() : AnsiString(std::string(V));
}

// Searches just the headers outside the known table, while known ones are read by id through the
// other overload. Names compare without regard to case, and the first match wins over later ones
// of the same name.
AnsiString TKvHTTPServerResponseThread::GetHeaderValue(const String& AHeader) {
  if (!FHTTP_REQUEST) return AnsiString();
  const THTTP_REQUEST_HEADERS& H = FHTTP_REQUEST->Headers;
  for (Word I = 0; I < H.UnknownHeaderCount; ++I) {
    const THTTP_UNKNOWN_HEADER& U = H.pUnknownHeaders[I];
    if (SameText(RtlDecodeBytes(U.pName, U.NameLength, 0), AHeader))
      return Ansi(KvStripLiterals(RtlDecodeBytes(U.pRawValue, U.RawValueLength, 0)));
  }
  return AnsiString();
}

// Lets a caller walk the headers by index from 0. Past the last one the name comes back empty
// together with the value, which marks the end, while a header with an empty value still has its
// name.
AnsiString TKvHTTPServerResponseThread::GetUnknownHeaderValue(Word AIndex, String& AName) {
  AName.clear();
  if (!FHTTP_REQUEST || AIndex >= FHTTP_REQUEST->Headers.UnknownHeaderCount) return AnsiString();
  const THTTP_UNKNOWN_HEADER& U = FHTTP_REQUEST->Headers.pUnknownHeaders[AIndex];
  AName = Utf8ToString(std::string_view(U.pName, U.NameLength));
  return Ansi(KvStripLiterals(RtlDecodeBytes(U.pRawValue, U.RawValueLength, 0)));
}

// Refills the map, which owns its cookies: the old ones are freed first. From "a=1; b=2; a=3" it
// keeps a with 3 and b with 2, as a later cookie replaces an earlier one of the same name.
// ACookieValue is written only when the wanted name occurs.
bool KvParseRequestCookies(const String& AHeader, const TKvURLData& AUrlData, std::map<String, TKvHTTPCookie*>& ACookies,
                           const String& ACookieName, String& ACookieValue) {
  for (auto& [Name, Cookie] : ACookies) Cookie->Free();
  ACookies.clear();
  bool Found = false;
  size_t Pos = 0;
  while (Pos < AHeader.size() && AHeader[Pos] == u' ') ++Pos;
  while (Pos < AHeader.size()) {
    size_t End = AHeader.find(u';', Pos);
    // The last cookie has no semicolon behind it. The end of the header stands in for one, and Pos
    // then moves past the end and stops the loop.
    if (End == String::npos) End = AHeader.size();
    TKvHTTPCookie* Cookie = TKvHTTPCookie::Create(AUrlData, AHeader.substr(Pos, End - Pos));
    auto It = ACookies.find(Cookie->Name());
    if (It != ACookies.end()) {
      It->second->Free();
      It->second = Cookie;
    } else {
      ACookies[Cookie->Name()] = Cookie;
    }
    if (SameText(Cookie->Name(), ACookieName)) {
      Found = true;
      ACookieValue = Cookie->Value();
    }
    Pos = End + 1;
    while (Pos < AHeader.size() && AHeader[Pos] == u' ') ++Pos;
  }
  return Found;
}

bool TKvHTTPServerResponseThread::GetCookie(const TKvURLData& AUrlData, const String& ACookieName,
                                            String& ACookieValue) {
  ACookieValue.clear();
  TKvCriticalSectionGuard Guard(FCookieLock);
  if (FCookiesParsed) {
    auto It = FCookies.find(ACookieName);
    if (It == FCookies.end()) return false;
    ACookieValue = It->second->Value();
    return true;
  }
  // Set whatever the parse finds, so a request without cookies does not have its header read again
  // at the next call.
  FCookiesParsed = true;
  return KvParseRequestCookies(Utf8ToString(GetHeaderValue(HttpHeaderCookie).Bytes()), AUrlData, FCookies, ACookieName,
                               ACookieValue);
}

// A charset parameter decides first, then xml or json anywhere in the type gives UTF-8 (65001),
// other text gives Latin-1 (28591), and the rest gives 0. So text/xml without a charset is read as
// 65001, because the xml test stands before the one for text.
Word KvBodyCodePage(const std::string& ContentType) {
  const std::string LType = Lower(ContentType);
  const std::string MainType = LType.substr(0, LType.find('/'));
  Word CodePage;
  const size_t CS = LType.find("charset=");
  if (CS != std::string::npos) {
    // The 8 is the length of "charset=". From charset="utf-8"; x=1 the cuts leave the quoted name,
    // and the trimming takes off the quotes.
    std::string Name = ContentType.substr(CS + 8);
    Name = Name.substr(0, Name.find(';'));
    Name.erase(0, Name.find_first_not_of(" \t\""));
    // A name of blanks only is empty by now. The search then returns npos, npos + 1 wraps to 0,
    // and erasing from 0 on an empty string is harmless.
    Name.erase(Name.find_last_not_of(" \t\"") + 1);
    try {
      CodePage = KvCodePage(AsciiToString(Name));
      // A name that was given but yields no code page is treated like one that raises: the body is
      // read as Latin-1 instead of being refused.
      if (CodePage == 0 && !Name.empty()) CodePage = 28591;
    } catch (const Exception&) {
      CodePage = 28591;
    }
  } else if (LType.find("xml") != std::string::npos || LType.find("json") != std::string::npos) {
    CodePage = 65001;
  } else if (MainType == "text") {
    CodePage = 28591;
  } else {
    CodePage = 0;
  }
  return CodePage;
}

// Reads the whole body at the first call and keeps it in FBody for later ones, since the queue
// hands the bytes out only once. The result is false for an empty body, and ABody is null when the
// request announced none at all.
bool TKvHTTPServerResponseThread::GetBody(TIntf<IKvBodyContent>& ABody) {
  if (FBody) {
    ABody = FBody;
    return FBody->GetSize() > 0;
  }
  ABody = nullptr;
  const Int64 Chunk = Int64(RequestBufferSize) * 16;
  Int64 Size = 0;
  if (!ReadContentLength(GetHeaderValue(HttpHeaderContentLength).Bytes(), Size)) Size = 0;
  bool Unknown = false;
  // Without a usable length, or with length 0, only a chunked transfer can still bring a body.
  if (Size == 0) {
    if (!SameText(RtlDecodeBytes(GetHeaderValue(HttpHeaderTransferEncoding)), u"Chunked")) return false;
    Unknown = true;
  }
  const std::string ContentType = GetHeaderValue(HttpHeaderContentType).Bytes();
  const Word CodePage = KvBodyCodePage(ContentType);
  TKvStringStream* Stream = TKvStringStream::Create(CodePage, NativeUInt(Chunk));
  try {
    Int64 Received = 0;
    // An announced length gets its full room at once. A chunked body starts with one step and
    // grows as it comes in.
    Stream->SetSize(Unknown ? Chunk : Size);
    for (;;) {
      if (!Unknown && Received >= Size) break;
      const Int64 Room = Stream->Size() - Received;
      HTTP_ULONG Got = 0;
      // Writes straight into the stream's memory, behind the bytes already there. The cap keeps
      // the cast of the length from cutting off high bits, so a larger body simply takes more
      // turns of the loop.
      const HTTP_ULONG R = Api.ReceiveRequestEntityBody(FReqQueue, FHTTP_REQUEST->RequestId, 0,
                                                        static_cast<char*>(Stream->Buffer()) + Received,
                                                        HTTP_ULONG(std::min<Int64>(Room, 0x7FFFFFFF)), &Got, nullptr);
      Received += Got;
      if (R == 0) {
        // Keeps at least one step free for the next read. With a step of 32768 and 40000 of 65536
        // bytes filled, 25536 are left, so the buffer grows to 98304.
        if (Unknown && Stream->Size() - Received < Chunk) Stream->SetSize(Stream->Size() + Chunk);
        continue;
      }
      // Once the announced length is there, a code that came along with the last bytes no longer
      // matters.
      if (!Unknown && Received >= Size) break;
      // End of file is the normal end of a chunked body. For an announced length it means that
      // bytes are missing, and the check further down raises EAbort.
      if (R == HTTPAPI_ERROR_HANDLE_EOF && Unknown) break;
      // A lost connection gets an exception of its own, which DoOnResponse turns into no answer at
      // all instead of an error page.
      if (R == HTTPAPI_ERROR_CONNECTION_INVALID) throw EKvHTTPConnection(SystemErrorText(R), Integer(R));
      if (Unknown) CheckResult(R);
      if (R == HTTPAPI_ERROR_HANDLE_EOF || Got == 0) throw EAbort(u"Failed to retrieve the complete content!");
      CheckResult(R);
    }
    // Cuts off the room that was added ahead, or the content would end in bytes that never came
    // from the client.
    Stream->SetSize(Received);
    Stream->SetPosition(0);
  } catch (...) {
    Stream->Free();
    throw;
  }
  // The content object takes over the stream here. Up to this point a failure had to free it in
  // the catch block above.
  FBody = TIntf<IKvBodyContent>(New<TKvBodyContent>(Stream, RtlDecodeBytes(ContentType.data(), ContentType.size(), 0)));
  ABody = FBody;
  return FBody->GetSize() > 0;
}

// Returns the position of the descriptor that became ready. The caller's handles come first: with
// two of them, 0 and 1 are the caller's, 2 means that the worker is to stop, and 3 that the client
// has gone.
Cardinal TKvHTTPServerResponseThread::WaitForEvents(Integer ATimeOut, const std::vector<NativeUInt>& AHandles) {
  const void* Event = FDisconnectOverlapped.hEvent;
  FDisconnectOverlapped = THTTP_OVERLAPPED{};
  FDisconnectOverlapped.hEvent = const_cast<void*>(Event);
  // Tells ReadyForRequest to drain the event, or this client's disconnect would be reported for
  // the next request as well.
  FDisconnectArmed = true;
  if (!FHTTP_REQUEST ||
      Api.WaitForDisconnect(FReqQueue, FHTTP_REQUEST->ConnectionId, &FDisconnectOverlapped) != HTTPAPI_ERROR_IO_PENDING)
    return KV_WAIT_FAILED;
  std::vector<pollfd> Fds;
  for (NativeUInt H : AHandles) Fds.push_back({int(H), POLLIN, 0});
  Fds.push_back({FTerminateEvent, POLLIN, 0});
  Fds.push_back({FDisconnectEvent, POLLIN, 0});
  const int N = ::poll(Fds.data(), Fds.size(), ATimeOut < 0 ? -1 : ATimeOut);
  // The wait ends here: the listener must not write our event afterwards.
  Api.CancelDisconnectWait(FReqQueue, &FDisconnectOverlapped);
  if (N == 0) return KV_WAIT_TIMEOUT;
  if (N < 0) return KV_WAIT_FAILED;
  // When several descriptors are ready the lowest position wins, so a caller's handle goes before
  // a stop or a disconnect. If none has input, poll saw only an error condition and the wait
  // counts as failed.
  for (size_t I = 0; I < Fds.size(); ++I)
    if (Fds[I].revents & POLLIN) return Cardinal(I);
  return KV_WAIT_FAILED;
}

TKvHTTPAcceptedLanguages TKvHTTPServerResponseThread::GetAcceptedLanguages() {
  return KvParseAcceptedLanguages(RtlDecodeBytes(GetHeaderValue(HttpHeaderAcceptLanguage)));
}

// Turns the header into languages ordered by weight. From "en;q=0.5,de-CH" it makes de-CH with the
// default weight 1.0, then en with 0.5. An entry that KvGetLanguage finds no match for is left
// out.
TKvHTTPAcceptedLanguages KvParseAcceptedLanguages(const String& AHeader) {
  struct TLang {
    String Language, Sublanguage;
    double Weight = 1.0;
    PKvLanguageIdent Ident = nullptr;
  };
  std::vector<TLang> List;
  // The added comma closes the last entry, so the loop needs no extra step for the end of the
  // text.
  const String Text = AHeader + u",";
  size_t Pos = 0;
  TLang Cur;
  bool InEntry = false;
  auto Assign = [&](const String& AMarked) {
    const String M = Trim(AMarked);
    if (!Cur.Language.empty())
      Cur.Sublanguage = M;
    else if (Cur.Sublanguage.empty())
      Cur.Language = M;
  };
  // Ends one entry and clears Cur, so that neither the sublanguage nor the weight leaks into the
  // next.
  auto Finish = [&] {
    Cur.Ident = Cur.Language.empty() ? nullptr : KvGetLanguage(Cur.Language, Cur.Sublanguage, false);
    if (Cur.Ident) List.push_back(Cur);
    Cur = TLang();
    InEntry = false;
  };
  while (Pos < Text.size()) {
    InEntry = true;
    const size_t Mark = Pos;
    const size_t Sep = Text.find_first_of(u",-;", Pos);
    if (Sep == String::npos) break;
    const String Marked = Text.substr(Mark, Sep - Mark);
    const Char C = Text[Sep];
    if (C == u'-') {
      Cur.Language = Trim(Marked);
      Pos = Sep + 1;
      continue;
    }
    Assign(Marked);
    if (C == u',') {
      Finish();
      Pos = Sep + 1;
      continue;
    }
    // ";": the weight after "=" up to the next ",".
    size_t Eq = Text.find(u'=', Sep);
    size_t Comma = Text.find(u',', Sep);
    // The equals sign counts only if it stands before the next comma. In "fr;x,en;q=0.5" the one
    // found from fr belongs to en, so fr keeps 1.0.
    if (Eq != String::npos && Eq < Comma) Cur.Weight = double(KvStrToFloat(Trim(Text.substr(Eq + 1, Comma - Eq - 1))));
    Finish();
    Pos = Comma == String::npos ? Text.size() : Comma + 1;
  }
  (void)InEntry;
  // Stable, so that entries of equal weight stay in the order the client gave them.
  std::stable_sort(List.begin(), List.end(), [](const TLang& A, const TLang& B) { return A.Weight > B.Weight; });
  TKvHTTPAcceptedLanguages R;
  for (const TLang& L : List) R.push_back(L.Ident);
  // A header that is missing or names no known language still gives one entry, so callers can use
  // the first without a test.
  if (R.empty()) R.push_back(&LANGID_ENGLISH_US);
  return R;
}

// ---------------------------------------------------------------------------
// Response

TKvHTTPServerResponse::TKvHTTPServerResponse(TKvCustomHTTPServer* AHTTPServer, PKvHTTPServerRequest ARequest)
    : FHTTPServer(AHTTPServer), FRequest(ARequest) {}

TKvHTTPServerResponse::~TKvHTTPServerResponse() {
  // ReleaseContent decides whether the buffer or stream belongs to the response. A file handle was
  // opened by the response itself and is closed in any case.
  if (ReleaseContent) {
    if (FResponseType == rtMemory) FreeMem(FResponseBuffer);
    if (FResponseType == rtStream) FreeAndNil(FResponseStream);
  }
  if (FResponseFileHandle >= 0) ::close(FResponseFileHandle);
}

// Leaving a type drops its content, freeing a stream or buffer only when ReleaseContent is set.
// The error answers rely on it to turn a half-built stream or file answer into text.
void TKvHTTPServerResponse::SetResponseType(TKvHTTPServerResponseType AValue) {
  if (FResponseType == rtStream && AValue != rtStream) {
    if (ReleaseContent) FreeAndNil(FResponseStream);
    FResponseStream = nullptr;
  }
  if (FResponseType == rtMemory && AValue != rtMemory) {
    if (ReleaseContent) FreeMem(FResponseBuffer);
    FResponseBuffer = nullptr;
  }
  if (FResponseType == rtFile && AValue != rtFile) {
    if (FResponseFileHandle >= 0) ::close(FResponseFileHandle);
    FResponseFileHandle = -1;
  }
  if (AValue != rtText) FResponseText = UTF8String();
  FResponseType = AValue;
}

void TKvHTTPServerResponse::SetResponseText(const UTF8String& AValue) {
  // Text cannot be laid over a stream, a buffer or an open file, which would then be lost.
  // Switching to rtText through SetResponseType first empties all three.
  if (FResponseStream || FResponseBuffer || FResponseFileHandle >= 0) throw EAssertionFailed(u"Assertion failure");
  FResponseType = rtText;
  FResponseText = AValue;
  ReleaseContent = false;
}

void TKvHTTPServerResponse::SetResponseBuffer(void* AValue) {
  if (FResponseType != rtText && FResponseType != rtMemory) throw EAssertionFailed(u"Assertion failure");
  FResponseType = rtMemory;
  FResponseText = UTF8String();
  FResponseBuffer = AValue;
}

void TKvHTTPServerResponse::SetResponseBufSize(UInt64 AValue) {
  // Accepts what SetResponseBuffer accepts and moves to the same type, so buffer and size can be
  // set in either order.
  if (FResponseType != rtText && FResponseType != rtMemory) throw EAssertionFailed(u"Assertion failure");
  FResponseType = rtMemory;
  FResponseText = UTF8String();
  FResponseBufSize = AValue;
}

void TKvHTTPServerResponse::SetResponseStream(TStream* AValue) {
  if (FResponseType != rtText && FResponseType != rtStream) throw EAssertionFailed(u"Assertion failure");
  FResponseType = rtStream;
  FResponseText = UTF8String();
  // Ownership is not taken here: the stream is freed with the response only if ReleaseContent is
  // set.
  FResponseStream = AValue;
}

void TKvHTTPServerResponse::SetResponseFileName(const AnsiString& AValue) {
  if (FResponseType != rtText && FResponseType != rtFile) throw EAssertionFailed(u"Assertion failure");
  FResponseType = rtFile;
  FResponseText = UTF8String();
  FResponseFileName = AValue;
  ReleaseContent = false;
  // A handle opened for an earlier name is closed and reset, since ContentLength opens a file only
  // when there is no handle yet.
  if (FResponseFileHandle >= 0) ::close(FResponseFileHandle);
  FResponseFileHandle = -1;
}

void TKvHTTPServerResponse::AddUnknownHeader(const AnsiString& AName, const AnsiString& AValue) {
  // Room for the few headers an answer carries at once, not grown one by one.
  if (FUnknownHeaders.capacity() == 0) FUnknownHeaders.reserve(8);
  FUnknownHeaders.push_back({AName, AValue});
}

void TKvHTTPServerResponse::AddCookie(const String& AName, const String& AValue) {
  const AnsiString Text = Ansi(AName + u"=" + AValue);
  // The prefix includes the equals sign, so a new value for id replaces an earlier "id=..." line
  // but leaves "id2=..." alone.
  const std::string Prefix = Ansi(AName).Bytes() + "=";
  for (TKvHTTPServerHeader& H : FUnknownHeaders) {
    if (H.Name.Bytes() == "Set-Cookie" && H.Value.Bytes().compare(0, Prefix.size(), Prefix) == 0) {
      H.Value = Text;
      return;
    }
  }
  FUnknownHeaders.push_back({AnsiString("Set-Cookie"), Text});
}

// ---------------------------------------------------------------------------
// Server

TKvCustomHTTPServer::TKvCustomHTTPServer(TComponent* AOwner)
    : TComponent(AOwner),
      FBindings(New<TStringList>()),
      FCSPDirectivesLock(New<TKvCriticalSection>()),
      FCSPDirectives(New<TStringList>()),
      FFileSystemLock(New<TMultiReadExclusiveWriteSynchronizer>()),
      FWorkerThreadLock(New<TKvCriticalSection>()),
      FWorkerIdled(New<TEvent>(false, false)),
      FAuthScheduler(std::make_unique<TKvHTTPServerAuthScheduler>()),
      FAuthTokenManager(std::make_unique<TKvHTTPServerAuthTokenManager>(this, FAuthScheduler.get())),
      FAuthMonitor(std::make_unique<TKvAuthMonitor>(FAuthScheduler.get())),
      FOIDC(std::make_unique<TKvHTTPServerOIDC>(this)) {
  FBindings->Add(u"http://localhost:8080/localserver/");
  // DoOnResponse makes each response through this factory, so setting another one lets a server
  // answer with a derived class.
  FResponseClass = [](TKvCustomHTTPServer* S, PKvHTTPServerRequest R) { return New<TKvHTTPServerResponse>(S, R); };
}

TKvCustomHTTPServer::~TKvCustomHTTPServer() {
  if (Active()) Finalize();
  FreeAndNil(FBindings);
  FreeAndNil(FCSPDirectives);
  FreeAndNil(FCSPDirectivesLock);
  FreeAndNil(FFileSystemLock);
  FreeAndNil(FWorkerThreadLock);
  FreeAndNil(FWorkerIdled);
}

void TKvCustomHTTPServer::SetName(const String& AName) {
  TComponent::SetName(AName);  // an invalid name raises before the loggers change
  FLogger = AName.empty() ? TIntf<IKvLogger>() : Logger()->GetLogger(AName);
  FAuthTokenManager->SetLogger(FLogger ? FLogger->GetLogger(u"AuthManager") : TIntf<IKvLogger>());
}

void TKvCustomHTTPServer::BeforeDestruction() {
  // Stops a running server while the object is still whole. The destructor tests again, for a
  // destruction that did not come through here.
  if (Active()) Finalize();
  TComponent::BeforeDestruction();
}

TKvHTTPServerVersion TKvCustomHTTPServer::ServerVersion() const { return ServerVersionValue; }

void TKvCustomHTTPServer::SetServerVersion(TKvHTTPServerVersion AValue) {
  // The entries resolved and the handles opened belong to one version, and Finalize chooses its
  // closing calls by it, so the value must hold still while the binding is in use.
  if (ApiInitialized) throw Exception(u"You can not change the version when the Http API is initialized!");
  ServerVersionValue = AValue;
}

void TKvCustomHTTPServer::SetBindings(TStrings* AValue) { FBindings->Assign(AValue); }

void TKvCustomHTTPServer::SetOnResponseRaw(TKvHTTPServerOnResponseRaw AValue) {
  FOnResponseRaw = std::move(AValue);
  // At most one of the two handlers is kept: setting one drops the other, while clearing one
  // leaves the other as it is.
  if (FOnResponseRaw) FOnResponse = nullptr;
}

void TKvCustomHTTPServer::SetOnResponse(TKvHTTPServerOnResponse AValue) {
  FOnResponse = std::move(AValue);
  if (FOnResponse) FOnResponseRaw = nullptr;
}

Integer TKvCustomHTTPServer::WorkerCount() {
  TKvCriticalSectionGuard Guard(FWorkerThreadLock);
  return Integer(FWorkerThreads.size());
}

void TKvCustomHTTPServer::SetActive(bool AValue) {
  if (AValue && !Active())
    Initialize();
  else if (!AValue && Active())
    Finalize();
}

namespace {

// A server's own listen list, set before any binding opens its port.
void SetListenList(const std::vector<String>& AAddresses, HTTP_HANDLE AQueue, HTTP_URL_GROUP_ID AGroup) {
  if (AAddresses.empty()) return;
  // Sized before the loop and never grown: Params holds pointers to these elements, which a
  // reallocation would leave dangling.
  std::vector<sockaddr_storage> Addrs(AAddresses.size());
  std::vector<THTTP_SERVICE_CONFIG_IP_LISTEN_PARAM> Params;
  for (size_t I = 0; I < Addrs.size(); ++I) {
    const std::string T = StringToUtf8(AAddresses[I]);
    auto* V4 = reinterpret_cast<sockaddr_in*>(&Addrs[I]);
    auto* V6 = reinterpret_cast<sockaddr_in6*>(&Addrs[I]);
    if (inet_pton(AF_INET, T.c_str(), &V4->sin_addr) == 1) {
      V4->sin_family = AF_INET;
      Params.push_back({HTTP_USHORT(sizeof(sockaddr_in)), V4});
    } else if (inet_pton(AF_INET6, T.c_str(), &V6->sin6_addr) == 1) {
      V6->sin6_family = AF_INET6;
      Params.push_back({HTTP_USHORT(sizeof(sockaddr_in6)), V6});
    } else
      throw Exception(u"Invalid IPAddress!");
  }
  THTTP_KV_LISTEN_LIST_INFO Info{HTTP_ULONG(Params.size()), Params.data()};
  // Version 1 passes its queue and no group. Version 2 passes a null queue, as its list is set on
  // the URL group before the queue exists.
  if (AQueue)
    CheckResult(Api.SetRequestQueueProperty(AQueue, HttpServerKvListenListProperty, &Info, sizeof Info, 0, nullptr));
  else
    CheckResult(Api.SetUrlGroupProperty(AGroup, HttpServerKvListenListProperty, &Info, sizeof Info));
}

}  // namespace

void TKvCustomHTTPServer::Initialize() {
  if (FBindings->Count() == 0) throw Exception(u"No bindings defined!");
  LoadHttpApi();
  // Records that this server holds one count of the binding, so Finalize gives back exactly that
  // one, also after a start that failed midway.
  FApiLoaded = true;
  try {
    FDefaultSSL = FCustomSSL = false;
    std::vector<String> Urls;
    for (Integer I = 0; I < FBindings->Count(); ++I) Urls.push_back(LowerCase(FBindings->Strings(I)));
    if (ServerVersionValue == HTTPServerV1) {
      CheckResult(Api.CreateHttpHandle(&FReqQueue, 0));
      SetListenList(FSettings.ListenAddresses, FReqQueue, 0);
      for (const String& U : Urls) CheckResult(Api.AddUrl(FReqQueue, U.c_str(), nullptr), U);
    } else {
      CheckResult(Api.CreateServerSession(HTTPAPI_VERSION_2, &FServerSessionId, 0));
      CheckResult(Api.CreateUrlGroup(FServerSessionId, &FHttpGroupID, 0));
      SetListenList(FSettings.ListenAddresses, nullptr, FHttpGroupID);
      for (const String& U : Urls) CheckResult(Api.AddUrlToUrlGroup(FHttpGroupID, U.c_str(), 0, 0), U);
      const String QueueName = Name() + u"ReqQueue";
      THTTP_SECURITY_ATTRIBUTES SA{sizeof(THTTP_SECURITY_ATTRIBUTES), nullptr, 1};
      HTTP_HANDLE Queue = nullptr;
      // The listen thread opens this queue a second time by name, so the name must be built the
      // same way as in its Execute.
      CheckResult(Api.CreateRequestQueue(HTTPAPI_VERSION_2, QueueName.c_str(), &SA,
                                         HTTP_CREATE_REQUEST_QUEUE_FLAG_CONTROLLER, &Queue));
      FReqQueue = Queue;
      THTTP_ENABLED_STATE State = HttpEnabledStateActive;
      CheckResult(Api.SetRequestQueueProperty(FReqQueue, HttpServerStateProperty, &State, sizeof State, 0, nullptr));
      THTTP_503_RESPONSE_VERBOSITY Verbosity = Http503ResponseVerbosityFull;
      CheckResult(
          Api.SetRequestQueueProperty(FReqQueue, HttpServer503VerbosityProperty, &Verbosity, sizeof Verbosity, 0, nullptr));
      THTTP_BINDING_INFO Binding{};
      Binding.Flags.Present = 1;
      Binding.RequestQueueHandle = FReqQueue;
      // Ties the URL group to the queue. Without it the bound URLs would have no queue to deliver
      // their requests to.
      CheckResult(Api.SetUrlGroupProperty(FHttpGroupID, HttpServerBindingProperty, &Binding, sizeof Binding));
    }
    HTTP_ULONG QueueLength = FSettings.QueueLength;
    CheckResult(
        Api.SetRequestQueueProperty(FReqQueue, HttpServerQueueLengthProperty, &QueueLength, sizeof QueueLength, 0, nullptr));
    // The limits are copied here once, so a change to the settings takes effect at the next start,
    // not on a running server.
    THTTP_KV_LIMITS_INFO Limits{RequestBufferSize.load(), FSettings.MaxHeaderLines, FSettings.MaxEntityBody,
                                FSettings.HeaderTimeOut, FSettings.IdleTimeOut, FSettings.BodyTimeOut};
    CheckResult(Api.SetRequestQueueProperty(FReqQueue, HttpServerKvLimitsProperty, &Limits, sizeof Limits, 0, nullptr));
    for (const String& U : Urls) {
      const TKvURLData D = KvDecodeURL(U);
      // The conditional picks the flag that is set: https on 443 sets FDefaultSSL, which also adds
      // the Strict-Transport-Security header to answers, and https on another port such as 8443
      // sets only FCustomSSL.
      if (SameText(D.Scheme, u"https")) (D.Port == 443 ? FDefaultSSL : FCustomSSL) = true;
    }
    FAuthTokenManager->DefaultSSL = FDefaultSSL;
    FListening = true;
    FAcceptRequests = true;
    // Set before the listen thread exists, which reads it once at its start. With the default size
    // this is 2048 bytes for the headers plus the record itself.
    FRequestBytes = RequestBufferSize + sizeof(THTTP_REQUEST);
    FListenThread = New<TKvHTTPServerListenThread>(this);
  } catch (...) {
    // Finalize copes with a start that got only part of the way, as it tests each handle and flag
    // before undoing what stands behind it.
    Finalize();
    throw;
  }
}

void TKvCustomHTTPServer::Finalize() {
  // Only asked to stop here. The thread may be blocked in a receive, which ends when the queue is
  // closed further down, so it is waited for after that.
  if (FListenThread) FListenThread->Terminate();
  std::vector<TKvHTTPServerResponseThread*> Workers;
  {
    // No worker is handed work or made from here on.
    TKvCriticalSectionGuard Guard(FWorkerThreadLock);
    FStopping = true;
    Workers = FWorkerThreads;
  }
  FWorkerIdled->SetEvent();  // a request waiting for a worker gives up
  for (size_t I = Workers.size(); I-- > 0;) Workers[I]->Terminate();
  // The workers finish the answers they are on and need the queue for them, so this wait comes
  // before the queue is closed.
  for (auto* W : Workers) W->WaitFor();
  if (FListening) {
    for (Integer I = 0; I < FBindings->Count(); ++I) {
      const String U = FBindings->Strings(I);
      if (ServerVersionValue == HTTPServerV2 && FHttpGroupID)
        Api.RemoveUrlFromUrlGroup(FHttpGroupID, U.c_str(), 0);
      else if (ServerVersionValue == HTTPServerV1 && FReqQueue)
        Api.RemoveUrl(FReqQueue, U.c_str());
    }
    FListening = false;
  }
  if (FHttpGroupID) Api.CloseUrlGroup(FHttpGroupID);
  if (FServerSessionId) Api.CloseServerSession(FServerSessionId);
  if (FReqQueue) {
    if (ServerVersionValue == HTTPServerV2)
      Api.CloseRequestQueue(FReqQueue);
    else
      Api.CloseHttpHandle(FReqQueue);
  }
  FHttpGroupID = 0;
  FServerSessionId = 0;
  FReqQueue = nullptr;
  if (FListenThread) {
    // Waiting is possible now that the queue is closed: the pending receive fails and the listen
    // loop breaks off.
    FListenThread->WaitFor();
    FreeAndNil(FListenThread);
  }
  // Freed once the listen thread, which hands them work, has ended.
  for (auto* W : Workers) W->Free();
  {
    TKvCriticalSectionGuard Guard(FWorkerThreadLock);
    FWorkerThreads.clear();
    FIdleWorkerThreads.clear();
    for (PHTTP_REQUEST B : FSpareRequests) FreeMem(B);
    FSpareRequests.clear();
    // Lowered again once both lists are empty, so that the server can be started anew.
    FStopping = false;
  }
  if (FApiLoaded) {
    FApiLoaded = false;
    UnloadHttpApi();
  }
}

// Runs on the listen thread and takes over ARequest, which goes to a worker, is freed at a stop,
// or returns to the spares after a 503. ASpare may bring back a buffer for the next receive.
void TKvCustomHTTPServer::ProcessRequest(PHTTP_REQUEST ARequest, HTTP_HANDLE AReqQueue, PHTTP_REQUEST* ASpare) {
  TKvHTTPServerResponseThread* Worker = nullptr;
  // All workers taken: one whose answer is already out is busy only until it
  // lists itself idle, and a kept-alive client's next request can come first.
  // It is waited for a short while before the 503.
  std::chrono::steady_clock::time_point LDeadline{};
  for (bool LFirst = true;; LFirst = false) {
    {
      TKvCriticalSectionGuard Guard(FWorkerThreadLock);
      // Looked at again on every turn, because a stop can come while this thread waits below.
      // Finalize sets the flag under the same lock, so no worker is added after it has copied the
      // list.
      if (FStopping) {
        FWaitingForWorker.store(false, std::memory_order_release);
        FreeMem(ARequest);  // the server stops: dropped unanswered
        return;
      }
      if (!FIdleWorkerThreads.empty()) {
        // The last to idle is taken first: it is still watching for work
        // (WatchForWork) and needs no wake-up, and its stack is warm.
        Worker = FIdleWorkerThreads.back();
        FIdleWorkerThreads.pop_back();
        // The idle worker gave its buffer back: taken here, the next receive
        // needs no lock of its own.
        if (ASpare && !*ASpare && !FSpareRequests.empty()) {
          *ASpare = FSpareRequests.back();
          FSpareRequests.pop_back();
        }
        break;
      }
      // Reached only when no worker is idle. The count and the push below happen under one lock,
      // so the pool does not grow past the limit.
      if (Integer(FWorkerThreads.size()) < FSettings.MaxWorkerThreadCnt) {
        Worker = New<TKvHTTPServerResponseThread>(this);
        FWorkerThreads.push_back(Worker);
        // Handed its request (its lock is free) and started before the lock is
        // let go: a stop that lists the worker must not wait for it mid-start.
        Worker->ProcessRequest(ARequest, AReqQueue);
        Worker->Start();
        FWaitingForWorker.store(false, std::memory_order_release);
        return;
      }
      // Workers ending an answer idle for this request rather than take a
      // newer one from the queue (TakeQueuedRequest).
      FWaitingForWorker.store(true, std::memory_order_release);
    }
    // The wait starts when the first look found every worker taken.
    if (LFirst) LDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FSettings.BusyWaitTimeOut);
    // Rounded up, so that a rest of 0.4 ms waits for 1 ms instead of counting as zero and giving
    // up early.
    const auto LLeft = std::chrono::ceil<std::chrono::milliseconds>(LDeadline - std::chrono::steady_clock::now());
    if (LLeft.count() <= 0) break;
    // A wake-up decides nothing by itself: the signal may be an old one, so the loop looks at the
    // lists again.
    FWorkerIdled->WaitFor(Cardinal(LLeft.count()));
  }
  // The waiting is over, with or without a worker, and the others may take requests from the queue
  // themselves again.
  FWaitingForWorker.store(false, std::memory_order_release);
  if (Worker) {
    try {
      // Called without FWorkerThreadLock, since it can wait for as long as HandOverTimeOut allows
      // and other workers need that lock to list themselves as idle.
      Worker->ProcessRequest(ARequest, AReqQueue);
      return;
    } catch (const Exception& E) {
      // A hand-over that missed its time: answered as when all are busy. The
      // worker is on its way to idle and stays in the pool.
      {
        TKvCriticalSectionGuard Guard(FWorkerThreadLock);
        if (!FStopping) FIdleWorkerThreads.push_back(Worker);
      }
      try {
        ServerLog()->Warn(u"HTTP server: " + E.Message() + u"; answered 503");
      } catch (...) {
      }
    }
  }
  THTTP_RESPONSE Resp{};
  // Reached when the wait ran out or the hand-over failed. This thread then answers by itself,
  // without a worker or the handler.
  Resp.Version = ARequest->Version;
  Resp.StatusCode = 503;
  Resp.pReason = "Server resources exhausted... Try again later.";
  Resp.ReasonLength = HTTP_USHORT(strlen(Resp.pReason));
  HTTP_ULONG Sent = 0;
  Api.SendHttpResponse(AReqQueue, ARequest->RequestId, HTTP_SEND_RESPONSE_FLAG_DISCONNECT, &Resp, nullptr, &Sent,
                       nullptr, 0, nullptr, nullptr);
  TKvCriticalSectionGuard Guard(FWorkerThreadLock);
  // Given back only after the send, which still reads the request's version and id from it.
  GiveRequestBuffer(ARequest);
}

// The buffers are a few kilobytes: malloc serves them from its shared arena,
// which the listen thread and the workers freeing them would contend for.
PHTTP_REQUEST TKvCustomHTTPServer::TakeRequestBuffer(size_t ASize) {
  {
    TKvCriticalSectionGuard Guard(FWorkerThreadLock);
    // All buffers of one run have the same size, and Finalize frees the spares, so a buffer of an
    // older size cannot turn up after a restart.
    if (!FSpareRequests.empty()) {
      PHTTP_REQUEST B = FSpareRequests.back();
      FSpareRequests.pop_back();
      return B;
    }
  }
  return static_cast<PHTTP_REQUEST>(GetMem(ASize));
}

// The caller must hold FWorkerThreadLock, as the method does not take it itself, and must not
// touch the buffer afterwards. Null is ignored, for a worker that has none.
void TKvCustomHTTPServer::GiveRequestBuffer(PHTTP_REQUEST ABuffer) {
  if (ABuffer) FSpareRequests.push_back(ABuffer);
}

void TKvCustomHTTPServer::DoOnResponseRaw(TKvHTTPServerResponseThread* AWorker) {
  // A raw handler gets the worker itself and sends its answer through it. Only the other way
  // builds the request record and a response object.
  if (FOnResponseRaw)
    FOnResponseRaw(this, AWorker);
  else if (FOnResponse)
    DoOnResponse(AWorker, FOnResponse);
}

TStream* TKvCustomHTTPServer::CreateFileStream(const String& APath, const String& AFileName) {
  return New<TFileStream>(APath + AFileName, fmOpenRead | fmShareDenyNone);
}

namespace {

// The text of the request's remote address into AText. A worker's requests
// mostly come from one address: its text is kept for the next one, keyed by
// what the text is made of (address, and scope for IPv6).
void SetRemoteIpText(PHTTP_REQUEST ARaw, String& AText) {
  struct TLast {
    sa_family_t Family = AF_UNSPEC;
    unsigned char Addr[16] = {};
    uint32_t Scope = 0;
    String Text;
  };
  // One for each thread, so it needs no lock.
  thread_local TLast Last;
  const auto* A = static_cast<const sockaddr*>(ARaw->Address.pRemoteAddress);
  const void* Addr = nullptr;
  size_t Size = 0;
  uint32_t Scope = 0;
  if (A && A->sa_family == AF_INET) {
    Addr = &reinterpret_cast<const sockaddr_in*>(A)->sin_addr;
    Size = 4;
  } else if (A && A->sa_family == AF_INET6) {
    const auto* S6 = reinterpret_cast<const sockaddr_in6*>(A);
    Addr = &S6->sin6_addr;
    Size = 16;
    Scope = S6->sin6_scope_id;
  }
  // The family is compared before the bytes, so the 4 bytes of an IPv4 address are never matched
  // against the start of a kept IPv6 address.
  if (Addr && A->sa_family == Last.Family && Scope == Last.Scope && memcmp(Addr, Last.Addr, Size) == 0) {
    AText.assign(Last.Text);
    return;
  }
  try {
    // The text is made before any field of Last changes. If that raises, the kept address and text
    // still belong together, and only this request's text is empty.
    String Text = KvIPAddrToStr(A);
    Last.Family = A->sa_family;
    memcpy(Last.Addr, Addr, Size);
    Last.Scope = Scope;
    Last.Text = Text;
    AText = std::move(Text);
  } catch (const Exception&) {
    AText.clear();
  }
}

constexpr StringView CAuthTokenName = u"X-Auth-Token";

// The name for a port that is neither 80 nor 443: "X-Auth-Token-" and the port.
void SetPortAuthTokenName(String& AName, Word APort) {
  // Room for the name, the dash and the five digits that a port can have at most (65535).
  Char LText[CAuthTokenName.size() + 6];
  std::char_traits<Char>::copy(LText, CAuthTokenName.data(), CAuthTokenName.size());
  size_t LLen = CAuthTokenName.size();
  LText[LLen++] = u'-';
  Char LDigits[5];
  size_t n = 0;
  // The digits come out last first and the next loop writes them backwards: 8081 is collected as
  // 1, 8, 0, 8 and gives X-Auth-Token-8081. The test for n lets 0 still produce one digit.
  for (Cardinal v = APort; n == 0 || v != 0; v /= 10) LDigits[n++] = Char(u'0' + v % 10);
  while (n) LText[LLen++] = LDigits[--n];
  AName.assign(LText, LLen);
}

}  // namespace

void TKvCustomHTTPServer::DoOnResponse(TKvHTTPServerResponseThread* AWorker, const TKvHTTPServerOnResponse& AHandler) {
  PHTTP_REQUEST Raw = AWorker->Request();
  // The worker's record, every field set anew: the texts reuse their room.
  TKvHTTPServerRequest& Req = AWorker->FRecord;
  Req.HTTP_REQUEST = Raw;
  Req.HttpVerb = Raw->Verb;
  if (Raw->CookedUrl.pFullUrl && Raw->CookedUrl.FullUrlLength)
    KvDecodeURLInto(Raw->CookedUrl.pFullUrl, Raw->CookedUrl.FullUrlLength, Req.UrlData);
  else
    Req.UrlData = TKvURLData();
  Req.Secure = SameText(Req.UrlData.Scheme, u"https");
  SetRemoteIpText(Raw, Req.RemoteIp);
  // These callbacks hold the worker, not the request, and read whatever buffer it has at the time.
  // They may be used only while this request is being answered.
  Req.GetBody = [AWorker](TIntf<IKvBodyContent>& B) { return AWorker->GetBody(B); };
  Req.GetKnownHeaderValue = [AWorker](THTTP_HEADER_ID H) { return AWorker->GetHeaderValue(H); };
  Req.GetUnknownHeaderValue = [AWorker](const String& H) { return AWorker->GetHeaderValue(H); };
  Req.GetUnknownHeaderValueEx = [AWorker](Word I, String& N) { return AWorker->GetUnknownHeaderValue(I, N); };
  Req.GetCookie = [AWorker](const TKvURLData& U, const String& N, String& V) { return AWorker->GetCookie(U, N, V); };
  Req.WaitForEvents = [AWorker](Integer T, const std::vector<NativeUInt>& H) { return AWorker->WaitForEvents(T, H); };
  // The record is reused for the next request. A login field left out of this list would carry one
  // client's identity over to another.
  Req.AuthenticationType = authNone;
  Req.LogonName.clear();
  Req.RoleName.assign(u"Anonymous");
  Req.PasswordExp = TDateTime{};
  Req.AuthTokenName.assign(CAuthTokenName);
  Req.AuthTokenId.clear();
  Req.AuthTokenExp = TDateTime{};
  Req.AuthAttempt = TKvHTTPAuthAttempt{};
  CurrentRequest = &Req;
  TKvHTTPServerResponse* Response = FResponseClass(this, &Req);
  CurrentResponse = Response;
  try {
    // Added before authentication and the handler run, so that error answers carry these headers
    // too.
    if (FDefaultSSL) Response->AddUnknownHeader("Strict-Transport-Security", "max-age=31536000; includeSubDomains");
    {
      TKvCriticalSectionGuard Guard(FCSPDirectivesLock);
      for (Integer I = 0; I < FCSPDirectives->Count(); ++I)
        Response->AddUnknownHeader("Content-Security-Policy", Ansi(FCSPDirectives->Strings(I)));
    }
    if (Req.UrlData.Port != 80 && Req.UrlData.Port != 443) SetPortAuthTokenName(Req.AuthTokenName, Req.UrlData.Port);
    auto ErrorAnswer = [&](Integer AStatus, const String& AText) {
      const AnsiString Accept = AWorker->GetHeaderValue(HttpHeaderAccept);
      Response->StatusCode = AStatus;
      Response->StatusDescription = Ansi(HttpStatusMsg(Cardinal(AStatus)));
      // Drops a stream, buffer or file the handler had already set. Without it SetResponseText
      // below would raise an assertion instead of giving the error answer.
      Response->SetResponseType(rtText);
      AnsiString Type;
      const UTF8String Body = KvHTTPErrorBody(AText, Accept, Type);
      Response->ContentType = Type;
      Response->SetResponseText(Body);
    };
    try {
      AuthenticationStage(AWorker, Req, Response);
    } catch (const EKvHTTPConnection& E) {
      Response->StatusCode = E.ErrorCode();
      // An empty content type makes SendResponse return without sending, which is right for a
      // client that is no longer there.
      Response->ContentType = AnsiString();
      Response->Handled = true;
    } catch (const EKvHTTPException& E) {
      // Set so that the handler below is skipped: a request that failed in the authentication
      // stage must not reach it.
      Response->Handled = true;
      const Integer Status = E.HTTPStatus().StatusCode;
      ErrorAnswer(Status, u"ERROR " + IntToStr(Status) + u": " + E.Message());
    } catch (const Exception& E) {
      Response->Handled = true;
      ErrorAnswer(500, E.ClassName() + u": " + E.Message());
    }
    if (!Response->Handled) try {
        // The authentication stage can leave 429 without marking the answer as handled. Raised
        // here, it takes the same way to an error body as an exception from the handler.
        if (Response->StatusCode == 429) throw EKvHTTPException(u"Too many authentication attempts!", 429);
        if (AHandler) AHandler(this, &Req, Response);
      } catch (const EKvHTTPConnection& E) {
        Response->StatusCode = E.ErrorCode();
        Response->ContentType = AnsiString();
      } catch (const EKvHTTPAuthenticationFailure& E) {
        ErrorAnswer(E.HTTPStatus().StatusCode, E.Message());
        // Called after the error answer is complete, so it finds status and body in place and can
        // still change them before they are sent.
        AuthenticationReaction(E, Req, Response);
      } catch (const EKvHTTPException& E) {
        const Integer Status = E.HTTPStatus().StatusCode;
        ErrorAnswer(Status, u"ERROR " + IntToStr(Status) + u": " + E.Message());
      } catch (const Exception& E) {
        ErrorAnswer(500, E.ClassName() + u": " + E.Message());
      } catch (const std::exception& E) {
        ErrorAnswer(500, u"Exception: " + Utf8ToString(E.what()));
      }
  } catch (...) {
    // Until SendResponse takes it over, the response belongs to this method. The thread's pointer
    // is cleared before the object is freed, so it cannot be left dangling.
    CurrentResponse = nullptr;
    Response->Free();
    throw;
  }
  // Takes over the response and frees it on every way out, so it must not be touched after this
  // call.
  SendResponse(AWorker, Response);
}

namespace {

// Digits only, none too many for the answer: a number past any file's size
// is held at the largest Int64.
bool RangeNumber(std::string_view S, Int64& AValue) {
  if (S.empty()) return false;
  AValue = 0;
  for (char Ch : S) {
    if (Ch < '0' || Ch > '9') return false;
    // Tested before multiplying, so no step can overflow. Once the value is at the largest Int64,
    // further digits leave it there.
    AValue = AValue > (std::numeric_limits<Int64>::max() - 9) / 10 ? std::numeric_limits<Int64>::max()
                                                                    : AValue * 10 + (Ch - '0');
  }
  return true;
}

// A Range header against a file of ATotal bytes, read as RFC 9110 reads a
// single byte range: false for one that is not served in part (another
// unit, text that is no range, a last byte before the first, several
// ranges: the whole file goes); else the first byte and count, or
// AUnsatisfiable when no byte of the file is named.
bool ParseRange(const std::string& AHeader, Int64 ATotal, Int64& AStart, Int64& ALength, bool& AUnsatisfiable) {
  AUnsatisfiable = false;
  const size_t Eq = AHeader.find('=');
  if (Eq == std::string::npos) return false;
  std::string Unit = AHeader.substr(0, Eq);
  Unit.erase(0, Unit.find_first_not_of(" \t"));
  Unit.erase(Unit.find_last_not_of(" \t") + 1);
  for (char& Ch : Unit) Ch = char(tolower(static_cast<unsigned char>(Ch)));
  if (Unit != "bytes") return false;
  std::string Spec = AHeader.substr(Eq + 1);
  Spec.erase(0, Spec.find_first_not_of(" \t"));
  Spec.erase(Spec.find_last_not_of(" \t") + 1);
  if (Spec.find(',') != std::string::npos) return false;
  // For a file of 1000 bytes, 0-99 gives start 0 and length 100, 900- gives 900 and 100, and -50
  // gives 950 and 50. 900-2000 is cut to 900 and 100, while 1000- names no byte and is
  // unsatisfiable.
  const size_t Dash = Spec.find('-');
  if (Dash == std::string::npos) return false;
  const std::string_view First = std::string_view(Spec).substr(0, Dash), Last = std::string_view(Spec).substr(Dash + 1);
  Int64 Start = 0, End = 0;
  if (First.empty()) {  // the last bytes
    if (!RangeNumber(Last, End)) return false;
    if (End == 0) {
      AUnsatisfiable = true;
      return true;
    }
    if (ATotal == 0) return false;  // no byte to name: the empty file as it is
    // Asking for the last 5000 bytes of a 1000-byte file gives all of it, where the plain
    // difference would give a negative start.
    AStart = End >= ATotal ? 0 : ATotal - End;
    ALength = ATotal - AStart;
    return true;
  }
  if (!RangeNumber(First, Start)) return false;
  if (Last.empty())
    End = std::numeric_limits<Int64>::max();
  else if (!RangeNumber(Last, End) || End < Start)
    return false;
  if (Start >= ATotal) {
    AUnsatisfiable = true;
    return true;
  }
  // Done before the length is worked out: an open end stands at the largest Int64, and End - Start
  // + 1 would overflow for a start of 0.
  if (End >= ATotal) End = ATotal - 1;
  AStart = Start;
  ALength = End - Start + 1;
  return true;
}

// Stores a pointer, not a copy, so the text must outlive the sending of the head. Literals, the
// fields of the response and the members of TAnswer do, a temporary string would not.
void SetKnown(THTTP_RESPONSE& R, int AId, std::string_view AValue) {
  R.Headers.KnownHeaders[AId].pRawValue = AValue.data();
  R.Headers.KnownHeaders[AId].RawValueLength = HTTP_USHORT(AValue.size());
}

}  // namespace

// One answer on its way out: the head's record with the texts it points
// into, which live until the head is sent, and what the body steps need.
struct TKvCustomHTTPServer::TAnswer {
  TAnswer(TKvHTTPServerResponseThread* AWorker, TKvHTTPServerResponse& AResponse)
      : Worker(AWorker), R(AResponse), Raw(AWorker->Request()) {
    Resp.Version = Raw->Version;
  }
  TKvHTTPServerResponseThread* const Worker;
  TKvHTTPServerResponse& R;
  const PHTTP_REQUEST Raw;
  THTTP_RESPONSE Resp{};
  std::vector<THTTP_UNKNOWN_HEADER> Unknown;
  std::string ContentRange;
  // A member, because the head points into it until it is sent. The longest Int64 has 19 digits
  // and a sign, so 24 characters are enough.
  char LengthText[24];
  Int64 Length = 0;                        // the body's bytes on the wire
  Int64 RangeStart = 0, RangeLength = -1;  // of a file; -1: to its end
  Cardinal BodyFlags = 0;                  // the last send's
  Cardinal Sent = 0;

  // A handler that failed before it had an answer: 500, and the connection goes.
  void SendBareError() {
    THTTP_RESPONSE Bare{};
    Bare.Version = Raw->Version;
    Bare.StatusCode = 500;
    Bare.pReason = R.StatusDescription.data();
    Bare.ReasonLength = HTTP_USHORT(R.StatusDescription.size());
    Worker->SendHttpResponse(HTTP_SEND_RESPONSE_FLAG_DISCONNECT, &Bare, Sent);
  }

  // Content-Encoding as the handler set it; a text answer is deflated here
  // when the client takes deflate.
  void Encode() {
    if (R.ContentEncoding.empty()) return;
    SetKnown(Resp, HttpHeaderContentEncoding, R.ContentEncoding.Bytes());
    if (R.FResponseType != rtText || R.FResponseText.empty() ||
        Worker->GetHeaderValue(HttpHeaderAcceptEncoding).Bytes().find("deflate") == std::string::npos)
      return;
    TKvMemoryStream* Source = TKvMemoryStream::WrapBuffer(R.FResponseText.data(), R.FResponseText.size());
    TKvMemoryStream* Packed = TKvMemoryStream::Create(65536);
    try {
      ZlCompressStream(Source, Packed, TKvZLibCompressionLevel::clDefault, true);
    } catch (...) {
      Source->Free();
      Packed->Free();
      throw;
    }
    Source->Free();
    // Changing the type clears the text, so this waits until the compression is done. The packed
    // stream takes its place and belongs to the response from here on.
    R.SetResponseType(rtStream);
    R.FResponseStream = Packed;
    R.ReleaseContent = true;
  }

  void KeepOrClose() {
    const bool KeepAlive = Raw->Version.MinorVersion != 0 ||
                           SameText(RtlDecodeBytes(Worker->GetHeaderValue(HttpHeaderKeepAlive)), u"Keep-Alive");
    if (KeepAlive) SetKnown(Resp, HttpHeaderKeepAlive, "Keep-Alive");
    // Said in the head: the close comes with the body's last send, after it.
    if (!KeepAlive) SetKnown(Resp, HttpHeaderConnection, "close");
    // Kept for the send that ends the answer: the last one of the body, or the head itself when
    // the request was HEAD.
    BodyFlags = KeepAlive ? 0 : HTTP_SEND_RESPONSE_FLAG_DISCONNECT;
  }

  Int64 ContentLength() const {
    switch (R.FResponseType) {
      case rtText: return Int64(R.FResponseText.size());
      case rtMemory: return Int64(R.FResponseBufSize);
      case rtStream: return R.FResponseStream ? R.FResponseStream->Size() : 0;
      case rtFile: {
        // Opened here, its size read from the handle the body goes from.
        if (R.FResponseFileHandle < 0 && !R.FResponseFileName.empty())
          R.FResponseFileHandle = ::open(R.FResponseFileName.Bytes().c_str(), O_RDONLY | O_CLOEXEC);
        struct stat St;
        return R.FResponseFileHandle >= 0 && fstat(R.FResponseFileHandle, &St) == 0 ? Int64(St.st_size) : 0;
      }
    }
    return 0;
  }

  // A single byte range of a file that allows parts: 206 with the part, 416
  // when no byte of it is named.
  void ApplyRange() {
    const std::string_view RangeView = KvKnownHeaderView(Worker, HttpHeaderRange);
    // Length must hold the size of the whole file on entry, and afterwards holds only the bytes of
    // the part. For any other kind of answer the header is ignored and the whole content goes out.
    if (!R.PartialContent || Raw->Verb != HttpVerbGET || R.FResponseType != rtFile || R.StatusCode < 200 ||
        R.StatusCode > 299 || RangeView.empty())
      return;
    const std::string Range(RangeView);
    bool Unsatisfiable;
    Int64 Start = 0, Len = 0;
    if (!ParseRange(Range, Length, Start, Len, Unsatisfiable)) return;
    if (Unsatisfiable) {
      R.StatusCode = 416;
      R.StatusDescription = Ansi(HttpStatusMsg(416));
      ContentRange = "bytes */" + std::to_string(Length);
      RangeLength = 0;
      Length = 0;
      return;
    }
    // Built before Length is overwritten below, as the total stands after the slash: the first 100
    // of 1000 bytes give "bytes 0-99/1000".
    ContentRange =
        "bytes " + std::to_string(Start) + "-" + std::to_string(Start + Len - 1) + "/" + std::to_string(Length);
    RangeStart = Start;
    RangeLength = Len;
    Length = Len;
    R.StatusCode = 206;
    R.StatusDescription = Ansi(HttpStatusMsg(206));
  }

  // The status line and the headers the answer has by now.
  void FillHead() {
    Resp.StatusCode = HTTP_USHORT(R.StatusCode);
    Resp.pReason = R.StatusDescription.data();
    Resp.ReasonLength = HTTP_USHORT(R.StatusDescription.size());
    if (!R.WwwAuthenticate.empty()) SetKnown(Resp, HttpHeaderWwwAuthenticate, R.WwwAuthenticate.Bytes());
    if (R.FResponseType == rtFile && R.PartialContent) SetKnown(Resp, HttpHeaderAcceptRanges, "bytes");
    SetKnown(Resp, HttpHeaderContentType, R.ContentType.Bytes());
    if (!ContentRange.empty()) SetKnown(Resp, HttpHeaderContentRange, ContentRange);
    for (const TKvHTTPServerHeader& H : R.FUnknownHeaders)
      Unknown.push_back({HTTP_USHORT(H.Name.size()), HTTP_USHORT(H.Value.size()), H.Name.data(), H.Value.data()});
    Resp.Headers.UnknownHeaderCount = HTTP_USHORT(Unknown.size());
    // Taken only after the last push_back, which could move the array and leave this pointer
    // behind.
    Resp.Headers.pUnknownHeaders = Unknown.data();
    const auto LengthEnd = std::to_chars(LengthText, LengthText + sizeof LengthText, Length).ptr;
    SetKnown(Resp, HttpHeaderContentLength, std::string_view(LengthText, size_t(LengthEnd - LengthText)));
  }

  // The file (or its range) goes from its handle; the response closes it.
  void SendFileBody() {
    R.ReleaseContent = true;
    if (R.FResponseFileHandle < 0 || Length == 0) {
      // Even an empty body needs this send: the head went out with the more-data flag, so the
      // answer is not complete before a send without it.
      Worker->SendHttpResponseEntityBody(BodyFlags, 0, nullptr, Sent);
      return;
    }
    THTTP_DATA_CHUNK Chunk{};
    Chunk.DataChunkType = HttpDataChunkFromFileHandle;
    Chunk.FromFileHandle.ByteRange.StartingOffset = UInt64(RangeStart);
    // A RangeLength of -1 means that no range was applied, and Length is then the size of the
    // whole file.
    Chunk.FromFileHandle.ByteRange.Length = UInt64(RangeLength < 0 ? Length : RangeLength);
    Chunk.FromFileHandle.FileHandle = reinterpret_cast<void*>(intptr_t(R.FResponseFileHandle));
    Worker->SendHttpResponseEntityBody(BodyFlags, 1, &Chunk, Sent);
  }

  // A body from memory, a text or a stream, in chunks of at most MaxChunkSize.
  void SendMemoryBody() {
    const Byte* Data = nullptr;
    UInt64 Size = 0;
    std::unique_ptr<TKvStreamReadBuf> StreamBuf;
    switch (R.FResponseType) {
      case rtText:
        Data = reinterpret_cast<const Byte*>(R.FResponseText.data());
        Size = R.FResponseText.size();
        break;
      case rtMemory:
        Data = static_cast<const Byte*>(R.FResponseBuffer);
        Size = R.FResponseBuffer ? R.FResponseBufSize : 0;
        break;
      case rtStream:
        if (R.FResponseStream) {
          // The stream goes out from its start, wherever the handler left the position, to match a
          // Content-Length taken from its full size.
          R.FResponseStream->SetPosition(0);
          StreamBuf = std::make_unique<TKvStreamReadBuf>(R.FResponseStream);
          Data = StreamBuf->Data();
          Size = StreamBuf->Size();
        }
        break;
      default:
        throw Exception(u"Invalid ResponseType");
    }
    // A MaxChunkSize of 0 stands for 65535, so SendChunked never gets a size of zero, with which
    // its loop would not move on.
    const UInt64 ChunkSize = R.MaxChunkSize ? R.MaxChunkSize : 65535;
    // A body of one chunk (most answers) needs no list on the heap.
    if (Size <= ChunkSize) {
      THTTP_DATA_CHUNK C{};
      C.DataChunkType = HttpDataChunkFromMemory;
      C.FromMemory.pBuffer = const_cast<Byte*>(Data);
      C.FromMemory.BufferLength = HTTP_ULONG(Size);
      // An empty body is sent as no chunks at all, which still ends the answer begun with the
      // head.
      Worker->SendHttpResponseEntityBody(BodyFlags, Size ? 1 : 0, Size ? &C : nullptr, Sent);
      return;
    }
    SendChunked(Data, Size, ChunkSize);
  }

  // At most 65535 chunks a send; a larger body takes several sends.
  void SendChunked(const Byte* AData, UInt64 ASize, UInt64 AChunkSize) {
    std::vector<THTTP_DATA_CHUNK> Chunks;
    UInt64 Off = 0;
    do {
      Chunks.clear();
      // The count is passed as a 16-bit Word, hence the limit. With chunks of 65535 bytes one send
      // carries up to 4294836225 bytes.
      while (Off < ASize && Chunks.size() < 65535) {
        THTTP_DATA_CHUNK C{};
        C.DataChunkType = HttpDataChunkFromMemory;
        C.FromMemory.pBuffer = const_cast<Byte*>(AData + Off);
        // The last chunk takes what is left: 150000 bytes in chunks of 65535 give two full ones
        // and one of 18930.
        C.FromMemory.BufferLength = HTTP_ULONG(std::min<UInt64>(AChunkSize, ASize - Off));
        Off += C.FromMemory.BufferLength;
        Chunks.push_back(C);
      }
      const bool Last = Off >= ASize;
      // Every send but the last says that more follows. The last one carries BodyFlags, so that a
      // close comes only after all bytes. A failed send gives up on the rest.
      if (Worker->SendHttpResponseEntityBody(Last ? BodyFlags : HTTP_SEND_RESPONSE_FLAG_MORE_DATA,
                                             Word(Chunks.size()), Chunks.data(), Sent) != 0)
        return;
    } while (Off < ASize);
  }
};

void TKvCustomHTTPServer::SendResponse(TKvHTTPServerResponseThread* AWorker, TKvHTTPServerResponse* AResponse) {
  bool ReadLocked = false;
  // Declared before the lock guard and the answer record, so it is destroyed after them: the
  // response outlives the record that points into its texts, and the lock is released before it
  // goes.
  std::unique_ptr<TKvHTTPServerResponse, void (*)(TKvHTTPServerResponse*)> Owner(AResponse, [](TKvHTTPServerResponse* R) {
    CurrentResponse = nullptr;
    R->Free();
  });
  struct TUnlock {
    TMultiReadExclusiveWriteSynchronizer* Lock;
    bool* Locked;
    ~TUnlock() {
      if (*Locked) Lock->EndRead();
    }
  } Unlock{FFileSystemLock, &ReadLocked};
  TKvHTTPServerResponse& R = *AResponse;
  TAnswer A(AWorker, R);
  if (R.StatusCode < 0) {
    A.SendBareError();
    return;
  }
  if (R.FResponseType == rtFile) {
    // Held until the method returns, so that a writer taking the same lock cannot change the file
    // while it is being measured and sent.
    FFileSystemLock->BeginRead();
    ReadLocked = true;
  }
  if (R.FResponseType == rtFile || R.FResponseType == rtStream) {
    const String Name = LowerCase(RtlDecodeBytes(R.FResponseFileName));
    // Has to come before the length is taken, as any change to the content must be in by then.
    if (Name.ends_with(u".shtml") || Name.ends_with(u".htm")) ParseSSI(&R);
  }
  // A stopping server still sends what its handler answered: the stop waits
  // for this worker, and a sign-in flow stops its listener as soon as the
  // handler has the answer.
  if (R.ContentType.empty()) return;

  // The order matters: Encode may replace the text by a packed stream, ContentLength measures what
  // there is now, ApplyRange narrows that and may change the status, and FillHead writes down the
  // result.
  A.Encode();
  A.KeepOrClose();
  A.Length = A.ContentLength();
  A.ApplyRange();
  A.FillHead();
  if (A.Raw->Verb == HttpVerbHEAD) {
    // The head carries the Content-Length of the full content, but no body follows, so this single
    // send also ends the answer.
    AWorker->SendHttpResponse(A.BodyFlags, &A.Resp, A.Sent);
    return;
  }
  // If the head could not be sent, there is nothing to attach a body to, and the guards above
  // clean up.
  if (AWorker->SendHttpResponse(HTTP_SEND_RESPONSE_FLAG_MORE_DATA, &A.Resp, A.Sent) != 0) return;
  if (R.FResponseType == rtFile)
    A.SendFileBody();
  else
    A.SendMemoryBody();
}

namespace {
struct TKvHTTPServerUnit {
  ~TKvHTTPServerUnit() {
    // An API binding still held when the library unloads is released.
    if (ApiRefCount > 0) {
      // Forced to one, so that a single call releases the binding however many holders are left.
      ApiRefCount = 1;
      UnloadHttpApi();
    }
  }
} HTTPServerUnit;
}  // namespace

KV_EXCEPTION_DEFINITION(EKvHTTPConnection, u"uKvHTTPServer")
KV_EXCEPTION_DEFINITION(EKvHTTPAuthenticationFailure, u"uKvHTTPServer")
KV_EXCEPTION_DEFINITION(EKvHTTPLogoff, u"uKvHTTPServer")

}  // namespace Korvane
