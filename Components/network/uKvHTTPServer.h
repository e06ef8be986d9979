// Unit uKvHTTPServer: the HTTP server over the platform's HTTP Server API.
// A listen thread per active server receives requests from the API's queue
// and hands each to one of up to 128 reused workers; a worker fills the
// request record, runs the pipeline (security headers, the handler, error
// pages) and sends the response.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Rtl.h"
#include "WinHttpApi.h"
#include "uKvHTTPBase.h"
#include "uKvHTTPClient_Cookies.h"
#include "uKvHTTPServer_Auth.h"
#include "uKvSysUtils_Languages.h"
#include "uKvThreads.h"

namespace Korvane {

class TKvCustomHTTPServer;
class TKvHTTPServerResponse;
class TKvHTTPServerResponseThread;
class TKvStringStream;
class TKvHTTPServerOIDC;

enum TKvHTTPServerVersion : uint8_t { HTTPServerV1,
                                      HTTPServerV2 };

// The headers and URL of a request must fit in this many bytes (the receive
// buffer is this plus the 864 bytes of the request record); a larger head is
// answered 431. Atomic: a starting OAuth flow raises it while other servers'
// listen threads read it.
extern std::atomic<Cardinal> RequestBufferSize;

// Worker limits, queue sizes and the listener's limits of one server, read
// when it starts.
struct TKvHTTPServerSettings {
  Integer MaxWorkerThreadCnt = 128;
  Cardinal QueueLength = 10;
  Cardinal MaxHeaderLines = 100;
  UInt64 MaxEntityBody = UInt64(64) << 20;  // larger bodies 413
  Cardinal HeaderTimeOut = 120000;          // ms until a head must be complete (else 408)
  Cardinal IdleTimeOut = 120000;            // ms a kept-alive connection may idle
  Cardinal BodyTimeOut = 120000;            // ms a body may stall
  Cardinal HandOverTimeOut = 100;           // ms for a worker to be ready for new work
  Cardinal BusyWaitTimeOut = 100;           // ms a request waits for a worker to come idle when all are taken
  // IP addresses (text) the ports of its bindings listen on; empty: those of
  // the machine's IP listen list, or every address when it has none.
  std::vector<String> ListenAddresses;
};

// "System Error: " + the code's text + "!" as EKvHTTPException with the code;
// nothing for 0. AExtra goes on a line of its own.
void CheckResult(Cardinal AResult, const String& AExtra = String());

// The calling thread's current request and response (nil outside a request).
struct TKvHTTPServerRequest;
using PKvHTTPServerRequest = TKvHTTPServerRequest*;
void InitThreadVars();
PKvHTTPServerRequest HTTPRequest();
TKvHTTPServerResponse* HTTPResponse();

// ---------------------------------------------------------------------------
// Exceptions

// The client's connection is gone; the code is the system's error.
class EKvHTTPConnection : public EKvException {
 public:
  using EKvException::EKvException;
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvHTTPConnection, EKvException)
};

class EKvHTTPAuthenticationFailure : public EKvHTTPException {
 public:
  using EKvHTTPException::EKvHTTPException;
  EKvHTTPAuthenticationFailure(TKvHTTPAuthentication AKind, const String& AMsg, Integer AHTTPStatus)
      : EKvHTTPException(AMsg, AHTTPStatus), FAuthenticationType(AKind) {}
  EKvHTTPAuthenticationFailure(TKvHTTPAuthentication AKind, StringView AMsg, TVarRecs AArgs, Integer AHTTPStatus)
      : EKvHTTPException(AMsg, AArgs, AHTTPStatus), FAuthenticationType(AKind) {}
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvHTTPAuthenticationFailure, EKvHTTPException)
  TKvHTTPAuthentication AuthenticationType() const { return FAuthenticationType; }

 protected:
  TKvHTTPAuthentication FAuthenticationType = authNone;
};
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvHTTPLogoff, EKvHTTPAuthenticationFailure)

// ---------------------------------------------------------------------------
// The request body

class IKvBodyContent : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0A0D76B2-EE1C-442B-A879-DC0CC1A608F5}");
  virtual String GetContentType() = 0;
  virtual bool IsEmpty() = 0;
  virtual Int64 GetSize() = 0;
  // Owned by the body object.
  virtual TStream* AsStream(bool AResetPosition) = 0;
  virtual String AsString() = 0;
};

// Owns its stream.
class TKvBodyContent : public TInterfacedObject, public virtual IKvBodyContent {
 public:
  KV_CLASS(TKvBodyContent, TInterfacedObject, u"uKvHTTPServer")
  TKvBodyContent(TKvStringStream* AStream, const String& AContentType);
  ~TKvBodyContent() override;
  String GetContentType() override { return FContentType; }
  bool IsEmpty() override { return GetSize() == 0; }
  Int64 GetSize() override;
  TStream* AsStream(bool AResetPosition) override;
  String AsString() override;
  // The code page the text decodes with.
  Word CodePage() const;

 private:
  TKvStringStream* FStream;
  String FContentType;
};

// ---------------------------------------------------------------------------
// The request record

struct TKvHTTPAuthAttempt {
  Integer Cnt = 0;
  Cardinal LastAttempt = 0;
};

using TKvHTTPAcceptedLanguages = std::vector<PKvLanguageIdent>;

struct TKvHTTPServerRequest {
  PHTTP_REQUEST HTTP_REQUEST = nullptr;
  THTTP_VERB HttpVerb = HttpVerbUnparsed;
  TKvURLData UrlData;
  bool Secure = false;
  String RemoteIp;
  std::function<bool(TIntf<IKvBodyContent>& Body)> GetBody;
  std::function<AnsiString(THTTP_HEADER_ID AHeader)> GetKnownHeaderValue;
  std::function<AnsiString(const String& AHeader)> GetUnknownHeaderValue;
  std::function<AnsiString(Word AHeaderIdx, String& AHeader)> GetUnknownHeaderValueEx;
  std::function<bool(const TKvURLData& AUrlData, const String& ACookieName, String& ACookieValue)> GetCookie;
  std::function<Cardinal(Integer ATimeOut, const std::vector<NativeUInt>& AHandles)> WaitForEvents;
  TKvHTTPAuthentication AuthenticationType = authNone;
  String LogonName;
  String RoleName = u"Anonymous";
  TDateTime PasswordExp{};
  String AuthTokenName = u"X-Auth-Token";
  String AuthTokenId;
  TDateTime AuthTokenExp{};
  TKvHTTPAuthAttempt AuthAttempt;
};

// What WaitForEvents answers besides WAIT_OBJECT_0 + index.
constexpr Cardinal KV_WAIT_TIMEOUT = 258;
constexpr Cardinal KV_WAIT_FAILED = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------
// Threads

class TKvHTTPServerListenThread : public TThread {
 public:
  KV_CLASS(TKvHTTPServerListenThread, TThread, u"uKvHTTPServer")
  explicit TKvHTTPServerListenThread(TKvCustomHTTPServer* AHTTPServer);

 protected:
  void Execute() override;

 private:
  TKvCustomHTTPServer* FHTTPServer;
  HTTP_HANDLE FReqQueue;
};

class TKvHTTPServerResponseThread : public TThread {
 public:
  KV_CLASS(TKvHTTPServerResponseThread, TThread, u"uKvHTTPServer")
  explicit TKvHTTPServerResponseThread(TKvCustomHTTPServer* AHTTPServer);
  ~TKvHTTPServerResponseThread() override;

  // Hands one received request (the buffer becomes the worker's) to this idle worker.
  void ProcessRequest(PHTTP_REQUEST ARequest, HTTP_HANDLE AReqQueue);
  void Terminate();
  void Cleanup();

  Cardinal SendHttpResponse(Cardinal AFlags, PHTTP_RESPONSE AResponse, Cardinal& ABytesSent);
  Cardinal SendHttpResponseEntityBody(Cardinal AFlags, Word AChunkCount, PHTTP_DATA_CHUNK AChunks,
                                      Cardinal& ABytesSent);

  // The accessors behind the request record.
  bool GetBody(TIntf<IKvBodyContent>& ABody);
  AnsiString GetHeaderValue(THTTP_HEADER_ID AHeader);
  AnsiString GetHeaderValue(const String& AHeader);
  AnsiString GetUnknownHeaderValue(Word AIndex, String& AName);
  bool GetCookie(const TKvURLData& AUrlData, const String& ACookieName, String& ACookieValue);
  // Waits for one of the caller's eventfds, the server's stop (n) or the
  // client's going away (n + 1).
  Cardinal WaitForEvents(Integer ATimeOut, const std::vector<NativeUInt>& AHandles);
  TKvHTTPAcceptedLanguages GetAcceptedLanguages();

  PHTTP_REQUEST Request() const { return FHTTP_REQUEST; }
  HTTP_HANDLE ReqQueue() const { return FReqQueue; }
  bool Terminating() const { return Terminated(); }

 protected:
  void Execute() override;

 private:
  friend class TKvCustomHTTPServer;
  void ReadyForRequest();
  bool TakeQueuedRequest();
  TKvCustomHTTPServer* FHTTPServer;
  TKvCriticalSection* FLock;
  HTTP_HANDLE FReqQueue = nullptr;
  int FTerminateEvent;
  TEvent* FIdleEvent;
  PHTTP_REQUEST FHTTP_REQUEST = nullptr;
  THTTP_OVERLAPPED FDisconnectOverlapped{};
  int FDisconnectEvent;
  bool FDisconnectArmed = false;  // set under FLock by a disconnect wait
  TIntf<IKvBodyContent> FBody;
  // The request record of each request this worker runs: its texts keep their
  // room, and each request sets every field anew.
  TKvHTTPServerRequest FRecord;
  bool FCookiesParsed = false;
  TKvCriticalSection* FCookieLock;
  std::map<String, TKvHTTPCookie*> FCookies;  // owned
};

// ---------------------------------------------------------------------------
// The response

enum TKvHTTPServerResponseType : uint8_t { rtText,
                                           rtMemory,
                                           rtStream,
                                           rtFile };

// An extra header of a response (the client's TKvHTTPHeader holds wide text).
struct TKvHTTPServerHeader {
  AnsiString Name;
  AnsiString Value;
};

class TKvHTTPServerResponse : public TObject {
 public:
  KV_CLASS(TKvHTTPServerResponse, TObject, u"uKvHTTPServer")
  TKvHTTPServerResponse(TKvCustomHTTPServer* AHTTPServer, PKvHTTPServerRequest ARequest);
  ~TKvHTTPServerResponse() override;

  Integer StatusCode = 200;
  AnsiString StatusDescription = "OK";
  AnsiString ContentEncoding;
  // Empty: nothing is sent at all.
  AnsiString ContentType = "text/html";
  bool ReleaseContent = false;
  Cardinal MaxChunkSize = 65535;
  AnsiString WwwAuthenticate;
  bool PartialContent = false;
  // Set by the logon stage when it answered itself: the handler is not called.
  bool Handled = false;

  TKvHTTPServerResponseType ResponseType() const { return FResponseType; }
  void SetResponseType(TKvHTTPServerResponseType AValue);
  const UTF8String& ResponseText() const { return FResponseText; }
  void SetResponseText(const UTF8String& AValue);
  void* ResponseBuffer() const { return FResponseBuffer; }
  void SetResponseBuffer(void* AValue);
  UInt64 ResponseBufSize() const { return FResponseBufSize; }
  void SetResponseBufSize(UInt64 AValue);
  TStream* ResponseStream() const { return FResponseStream; }
  void SetResponseStream(TStream* AValue);
  const AnsiString& ResponseFileName() const { return FResponseFileName; }
  void SetResponseFileName(const AnsiString& AValue);

  void AddUnknownHeader(const AnsiString& AName, const AnsiString& AValue);
  const std::vector<TKvHTTPServerHeader>& UnknownHeaders() const { return FUnknownHeaders; }
  // Replaces a Set-Cookie header of the same cookie name.
  virtual void AddCookie(const String& AName, const String& AValue);

  PKvHTTPServerRequest Request() const { return FRequest; }
  TKvCustomHTTPServer* HTTPServer() const { return FHTTPServer; }

 private:
  friend class TKvCustomHTTPServer;
  TKvCustomHTTPServer* FHTTPServer;
  PKvHTTPServerRequest FRequest;
  std::vector<TKvHTTPServerHeader> FUnknownHeaders;
  TKvHTTPServerResponseType FResponseType = rtText;
  UTF8String FResponseText;
  void* FResponseBuffer = nullptr;
  UInt64 FResponseBufSize = 0;
  TStream* FResponseStream = nullptr;
  AnsiString FResponseFileName;
  int FResponseFileHandle = -1;
};

using TKvHTTPServerResponseClass = std::function<TKvHTTPServerResponse*(TKvCustomHTTPServer*, PKvHTTPServerRequest)>;

// ---------------------------------------------------------------------------
// The server

using TKvHTTServerOnGetStoredPassword =
    std::function<bool(TKvCustomHTTPServer* ASender, TKvHTTPAuthentication AAuthType, const String& AUserName,
                       String& APasswordHash, String& ARoleName, String& ASalt, TDateTime& AExpiresOn)>;
using TKvHTTServerOnAuthenticate =
    std::function<void(TKvCustomHTTPServer* ASender, const String& AUserName, bool AAuthenticated)>;

// Marks the current request handled and answers 302 to AURL with the
// meta-refresh page; an error also sets the "X-Auth-Error" cookie to AMessage.
void RedirectTo(TKvHTTPServerResponse* AResponse, const String& AURL, bool AIsError, const String& AMessage);

using TKvHTTPServerOnResponseRaw = std::function<void(TKvCustomHTTPServer* ASender, TKvHTTPServerResponseThread* AResponseThread)>;
using TKvHTTPServerOnResponse =
    std::function<void(TKvCustomHTTPServer* ASender, PKvHTTPServerRequest ARequest, TKvHTTPServerResponse* AResponse)>;

class TKvCustomHTTPServer : public TComponent {
 public:
  KV_CLASS(TKvCustomHTTPServer, TComponent, u"uKvHTTPServer")
  explicit TKvCustomHTTPServer(TComponent* AOwner);
  // The server's logger becomes the one of this name under the root logger,
  // and its token manager's that logger's child "AuthManager".
  void SetName(const String& AName) override;
  ~TKvCustomHTTPServer() override;
  // Stops an active server while the whole object (and its handlers) still stand.
  void BeforeDestruction() override;

  bool Active() const { return FReqQueue != nullptr; }
  virtual void SetActive(bool AValue);
  // The process-wide version.
  TKvHTTPServerVersion ServerVersion() const;
  void SetServerVersion(TKvHTTPServerVersion AValue);
  TStringList* Bindings() const { return FBindings; }
  void SetBindings(TStrings* AValue);
  TKvHTTPServerSettings& Settings() { return FSettings; }
  const TKvHTTPServerOnResponseRaw& OnResponseRaw() const { return FOnResponseRaw; }
  void SetOnResponseRaw(TKvHTTPServerOnResponseRaw AValue);
  const TKvHTTPServerOnResponse& OnResponse() const { return FOnResponse; }
  void SetOnResponse(TKvHTTPServerOnResponse AValue);
  // One Content-Security-Policy header per line; change it under CSPDirectivesLock while active.
  TStringList* CSPDirectives() const { return FCSPDirectives; }
  TKvCriticalSection* CSPDirectivesLock() const { return FCSPDirectivesLock; }
  TMultiReadExclusiveWriteSynchronizer* FileSystemLock() const { return FFileSystemLock; }
  void SetResponseClass(TKvHTTPServerResponseClass AValue) { FResponseClass = std::move(AValue); }
  // Requests received from now on are dropped unanswered, until the next start.
  void StopAcceptingRequests() { FAcceptRequests = false; }
  // Workers that exist now (for tests and monitors).
  Integer WorkerCount();
  // Logon tokens and failed-logon counts; their time-outs run on the scheduler's one thread.
  TKvHTTPServerAuthScheduler* AuthScheduler() const { return FAuthScheduler.get(); }
  TKvHTTPServerAuthTokenManager* AuthTokenManager() const { return FAuthTokenManager.get(); }
  TKvAuthMonitor* AuthMonitor() const { return FAuthMonitor.get(); }
  // The OpenID Connect provider's settings and keys (uKvHTTPServer_OIDC.h).
  TKvHTTPServerOIDC* OIDC() const { return FOIDC.get(); }
  TKvHTTPDigestNonces& DigestNonces() { return FDigestNonces; }
  String AuthenticationRealm() const { return FAuthenticationRealm; }
  void SetAuthenticationRealm(const String& AValue) { FAuthenticationRealm = AValue; }
  String DefaultUrl() const { return FAuthTokenManager->DefaultUrl(); }
  void SetDefaultUrl(const String& AValue) { FAuthTokenManager->SetDefaultUrl(AValue); }
  String LogonUrl() const { return FAuthTokenManager->LogonUrl(); }
  // A leading "/" is added when missing.
  void SetLogonUrl(const String& AValue);
  String LogoffUrl() const { return FAuthTokenManager->LogoffUrl(); }
  void SetLogoffUrl(const String& AValue);
  void SetOnGetStoredPassword(TKvHTTServerOnGetStoredPassword AValue) { FOnGetStoredPassword = std::move(AValue); }
  void SetOnAuthenticate(TKvHTTServerOnAuthenticate AValue) { FOnAuthenticate = std::move(AValue); }
  bool HasOnAuthenticate() const { return bool(FOnAuthenticate); }
  // The logger named after the component; nil while it has no name.
  const TIntf<IKvLogger>& ServerLogger() const { return FLogger; }

  // Counts a failure within a request (429 past six), then tells OnAuthenticate.
  virtual void DoOnAuthenticate(const String& AUserName, bool AAuthenticated);
  // MD5 of user ":" realm ":" password in UTF-8, 32 upper-case hex digits; the salt is not used.
  virtual AnsiString CalculatePasswordHash(const String& AUserName, const String& APassword, const String& ASalt);
  virtual bool GetStoredPassword(TKvCustomHTTPServer* ASender, TKvHTTPAuthentication AAuthType,
                                 const String& AUserName, String& APasswordHash, String& ARoleName, String& ASalt,
                                 TDateTime& AExpiresOn);
  // Basic and Digest Authorization values.
  virtual void DoAuthenticate(TKvHTTPServerResponseThread* AWorker, const AnsiString& AAuthorization,
                              PKvHTTPServerRequest ARequest);

  // The request pipeline; a derived server calls it from DoOnResponseRaw with its own handler.
  virtual void DoOnResponse(TKvHTTPServerResponseThread* AWorker, const TKvHTTPServerOnResponse& AHandler);
  virtual void DoOnResponseRaw(TKvHTTPServerResponseThread* AWorker);
  // Opens path + file name for reading; the caller frees the stream.
  virtual TStream* CreateFileStream(const String& APath, const String& AFileName);
  // Expands the include directives of a .shtml or .htm page into the response's body.
  virtual void ParseSSI(TKvHTTPServerResponse* AResponse);
  // Runs one directive of the page AFileName; only "include" writes anything.
  virtual void ProcessSSI(const String& AFileName, const String& ADirective, TStrings* AParams, TStream* AOutput);

 protected:
  virtual void Initialize();
  virtual void Finalize();

 private:
  friend class TKvHTTPServerListenThread;
  friend class TKvHTTPServerResponseThread;
  friend struct TKvHTTPServerTestAccess;  // tests stage the worker pool's races
  // ASpare: given a spare request buffer for the next receive when one is at
  // hand under the same lock (else left as it is).
  void ProcessRequest(PHTTP_REQUEST ARequest, HTTP_HANDLE AReqQueue, PHTTP_REQUEST* ASpare = nullptr);
  void SendResponse(TKvHTTPServerResponseThread* AWorker, TKvHTTPServerResponse* AResponse);
  struct TAnswer;  // one answer on its way out: the steps of SendResponse

  std::atomic<bool> FAcceptRequests{true};
  HTTP_HANDLE FReqQueue = nullptr;
  HTTP_SERVER_SESSION_ID FServerSessionId = 0;
  HTTP_URL_GROUP_ID FHttpGroupID = 0;
  TStringList* FBindings;
  bool FDefaultSSL = false;
  bool FCustomSSL = false;
  bool FListening = false;
  TKvHTTPServerListenThread* FListenThread = nullptr;
  TKvCriticalSection* FCSPDirectivesLock;
  TStringList* FCSPDirectives;
  TKvHTTPServerOnResponseRaw FOnResponseRaw;
  TKvHTTPServerOnResponse FOnResponse;
  TMultiReadExclusiveWriteSynchronizer* FFileSystemLock;
  TKvCriticalSection* FWorkerThreadLock;
  // Set (automatic) each time a worker lists itself idle.
  TEvent* FWorkerIdled;
  bool FStopping = false;  // under FWorkerThreadLock
  // The listen thread holds a request and waits for a worker to idle.
  std::atomic<bool> FWaitingForWorker{false};
  // The size of every request buffer while the server is active.
  size_t FRequestBytes = 0;
  std::vector<TKvHTTPServerResponseThread*> FWorkerThreads;
  std::vector<TKvHTTPServerResponseThread*> FIdleWorkerThreads;
  // Request buffers answered requests leave for the listen thread's next
  // receives (all of one size while the server is active); under FWorkerThreadLock.
  std::vector<PHTTP_REQUEST> FSpareRequests;
  PHTTP_REQUEST TakeRequestBuffer(size_t ASize);
  void GiveRequestBuffer(PHTTP_REQUEST ABuffer);  // FWorkerThreadLock held
  TKvHTTPServerSettings FSettings;
  TKvHTTPServerResponseClass FResponseClass;
  bool FApiLoaded = false;
  std::unique_ptr<TKvHTTPServerAuthScheduler> FAuthScheduler;
  std::unique_ptr<TKvHTTPServerAuthTokenManager> FAuthTokenManager;
  std::unique_ptr<TKvAuthMonitor> FAuthMonitor;
  std::unique_ptr<TKvHTTPServerOIDC> FOIDC;
  TIntf<IKvLogger> FLogger;
  TKvHTTPDigestNonces FDigestNonces{FAuthScheduler.get()};
  String FAuthenticationRealm = u"Korvane";
  TKvHTTServerOnGetStoredPassword FOnGetStoredPassword;
  TKvHTTServerOnAuthenticate FOnAuthenticate;
  // The logon stage before the handler and the answer to a handler's EKvHTTPAuthenticationFailure.
  void AuthenticationStage(TKvHTTPServerResponseThread* AWorker, TKvHTTPServerRequest& ARequest,
                           TKvHTTPServerResponse* AResponse);
  bool OpenIDCallback(TKvHTTPServerResponseThread* AWorker, TKvHTTPServerRequest& ARequest,
                      TKvHTTPServerResponse* AResponse);
  void AuthenticationReaction(const EKvHTTPAuthenticationFailure& AError, TKvHTTPServerRequest& ARequest,
                              TKvHTTPServerResponse* AResponse);
  String TokenCookieAttributes(const TKvHTTPServerRequest& ARequest) const;
  // 429 while the request's address and this user are throttled.
  void RefuseWhileThrottled(const String& AUserName);
};

class TKvHTTPServer : public TKvCustomHTTPServer {
 public:
  KV_CLASS(TKvHTTPServer, TKvCustomHTTPServer, u"uKvHTTPServer")
  using TKvCustomHTTPServer::TKvCustomHTTPServer;
};

// ---------------------------------------------------------------------------
// The machine's service configuration: URL reservations, the addresses the
// API listens on and SSL certificate bindings. Changes need root.

class TKvHTTPServerConfiguration;

struct TKvHTTPServerUrlAclReservation {
  WideString UrlPrefix;
  WideString SecurityDescriptor;  // access rights in SDDL
};
using PKvHTTPServerUrlAclReservation = TKvHTTPServerUrlAclReservation*;

struct TKvHTTPServerSSLRegistration {
  ShortString IP;
  Integer Port = 0;
  WideString CertStoreName;
  ShortString CertThumbPrint;  // the certificate hash as hex text
};
using PKvHTTPServerSSLRegistration = TKvHTTPServerSSLRegistration*;

// The application id written into every SSL binding made here.
extern const TGUID SSLGUID;

class TKvHTTPServerUrlAclList {
 public:
  explicit TKvHTTPServerUrlAclList(TKvHTTPServerConfiguration* AOwner);
  TKvHTTPServerConfiguration* Owner() const { return FOwner; }
  void Refresh();
  Integer Count() const { return Integer(FList.size()); }
  PKvHTTPServerUrlAclReservation GetItem(Integer AIndex) const;
  void Add(const WideString& APrefix, const WideString& ASecurityDescriptor);
  void Delete(const WideString& APrefix, const WideString& ASecurityDescriptor);

 private:
  TKvHTTPServerConfiguration* FOwner;
  std::vector<std::unique_ptr<TKvHTTPServerUrlAclReservation>> FList;
};

class TKvHTTPServerIPListenList {
 public:
  explicit TKvHTTPServerIPListenList(TKvHTTPServerConfiguration* AOwner);
  TKvHTTPServerConfiguration* Owner() const { return FOwner; }
  ~TKvHTTPServerIPListenList();
  void Refresh();
  Integer Count() const;
  String GetIPAddress(Integer AIndex) const;
  Integer IndexOf(const String& AIPAddress) const;
  void FillIPList(TStrings* AList) const;
  // IPv4 or IPv6 text; anything else raises "Invalid IPAddress!".
  void Add(const String& AIPAddress);
  // As Add; an IPv6 text's "%n" gives the scope id.
  void Delete(const String& AIPAddress);
  void Delete(Integer AIndex);

 private:
  TKvHTTPServerConfiguration* FOwner;
  TStringList* FList;
};

class TKvHTTPServerSSLList {
 public:
  explicit TKvHTTPServerSSLList(TKvHTTPServerConfiguration* AOwner);
  TKvHTTPServerConfiguration* Owner() const { return FOwner; }
  void Refresh();
  Integer Count() const { return Integer(FList.size()); }
  PKvHTTPServerSSLRegistration GetItem(Integer AIndex) const;
  // Binds the certificate to 0.0.0.0:APort (AIP is only shown until the next
  // Refresh); the list is edited in place.
  void Add(const String& ACertStoreName, const AnsiString& ACertThumbPrint, const AnsiString& AIP, Integer APort);
  void Delete(Integer AIndex);

 private:
  TKvHTTPServerConfiguration* FOwner;
  std::vector<std::unique_ptr<TKvHTTPServerSSLRegistration>> FList;
};

class TKvHTTPServerConfiguration : public TComponent {
 public:
  KV_CLASS(TKvHTTPServerConfiguration, TComponent, u"uKvHTTPServer")
  explicit TKvHTTPServerConfiguration(TComponent* AOwner);
  ~TKvHTTPServerConfiguration() override;
  // Each list is made, and read, on first use; the first one loads the API.
  TKvHTTPServerUrlAclList* UrlAclList();
  TKvHTTPServerIPListenList* IPListenList();
  TKvHTTPServerSSLList* SSLList();

 private:
  void CheckInitialized();
  bool FInitialized = false;
  std::unique_ptr<TKvHTTPServerUrlAclList> FUrlAclList;
  std::unique_ptr<TKvHTTPServerIPListenList> FIPListenList;
  std::unique_ptr<TKvHTTPServerSSLList> FSSLList;
};

// The body of an error answer: the text as a JSON string when AAccept holds
// "json", else the HTML page; AContentType receives the type.
UTF8String KvHTTPErrorBody(const String& AText, const AnsiString& AAccept, AnsiString& AContentType);

}  // namespace Korvane
