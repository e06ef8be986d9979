// Unit uKvAppServer: the application server. An HTTP server whose every
// request passes one dispatcher: it names the worker thread, logs the
// request, adds the cross-origin headers, answers preflight and the policy
// files, picks the protocol from the first path segment below the service
// root, hands the request to that protocol's responder and turns what a
// responder raises into an error reply in the protocol's format.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Rtl.h"
#include "uKvAppServer_QueryParams.h"
#include "uKvAppServer_Resources.h"
#include "uKvHTTPServer.h"
#include "uKvInvoker.h"
#include "uKvLogger.h"
#include "uKvWindows.h"

namespace Korvane {

class IKvAppServerSession;  // client sessions come with the session manager
class TKvAppServer;
class TKvAppServerCustomModule;
class TKvAppServerSessionManager;
struct TKvAppServerRtti;

// The names of the registered modules, in registry order.
using TKvAppServerLoadedModules = std::vector<String>;

KV_DECLARE_EXCEPTION(EKvAppServerException, EKvException, u"uKvAppServer")

// An HTTP error with an error code of the application's own, which error
// replies show as "errorCode".
class EKvAppServerHTTPException : public EKvHTTPException {
 public:
  using EKvHTTPException::EKvHTTPException;
  EKvAppServerHTTPException(const String& AErrorCode, const String& AMessage, Integer AStatus)
      : EKvHTTPException(AMessage, AStatus), FErrorCodeText(AErrorCode) {}
  EKvAppServerHTTPException(const String& AErrorCode, StringView AMessage, TVarRecs AArgs, Integer AStatus)
      : EKvHTTPException(AMessage, AArgs, AStatus), FErrorCodeText(AErrorCode) {}
  KV_EXCEPTION_MEMBERS(EKvAppServerHTTPException, EKvHTTPException, u"uKvAppServer")
  const String& ErrorCodeText() const { return FErrorCodeText; }

 protected:
  String FErrorCodeText;
};

// A SOAP header class of a method: read from the request's Header element.
class KvSOAPHeader : public KvInvokableMethodHeader {
 public:
  KV_CLASS(KvSOAPHeader, KvInvokableMethodHeader, u"uKvAppServer")
  explicit KvSOAPHeader(TKvInvokableMethodHeaderClass AHeaderClass) : KvInvokableMethodHeader(AHeaderClass, shdIn) {}
};

// The prefix and target namespace of a module, method or type in the descriptions.
class KvNamespace : public TCustomAttribute {
 public:
  KV_CLASS(KvNamespace, TCustomAttribute, u"uKvAppServer")
  KvNamespace(const String& APrefix, const String& ATargetNamespace)
      : Prefix(APrefix), TargetNamespace(ATargetNamespace) {}
  String Prefix;
  String TargetNamespace;
};

class KvDocumentation : public TCustomAttribute {
 public:
  KV_CLASS(KvDocumentation, TCustomAttribute, u"uKvAppServer")
  KvDocumentation(const String& ADocumentationType, const String& ADocumentation)
      : DocumentationType(ADocumentationType), Documentation(ADocumentation) {}
  String DocumentationType;
  String Documentation;
};

// Marks a module's event properties.
class KvWebEvent : public TCustomAttribute {
 public:
  KV_CLASS(KvWebEvent, TCustomAttribute, u"uKvAppServer")
};

// The protocol of a request, and the one an API declaration is written for.
enum TKvInvokerMainType : uint8_t { imtHTML,
                                    imtSOAP,
                                    imtJSON,
                                    imtJSONP,
                                    imtREST };

// The default session header of web methods that need a session.
class TKvAppServerSessionHeader : public TKvSessionHeader {
 public:
  KV_CLASS(TKvAppServerSessionHeader, TKvSessionHeader, u"uKvAppServer")
  // The session found for the call, or nil; not described, so that
  // descriptions of the header list only what a client sends.
  IKvAppServerSession* Session = nullptr;
};

// The kind of entry a request came through.
enum TKvAppServerRequestEntry : uint8_t { reqHTML,
                                          reqJSON,
                                          reqREST,
                                          reqDOC,
                                          reqSOAP,
                                          reqWSDL };

using TKvAppServerOnException = std::function<void(const Exception& E, TKvHTTPServerResponse* AResponse)>;

enum TKvAppServerPermission : uint8_t { permOK,
                                        permUnauthorized,
                                        permForbidden };

// The last word on a permission; it may change APermission either way.
using TKvAppServerOnCheckPermission =
    std::function<void(TKvAppServer* ASender, TKvAppServerRequestEntry ARequestEntry, PKvHTTPServerRequest ARequest,
                       TKvAppServerPermission& APermission)>;
// Credentials for a request that brought none; True when it gave some.
using TKvAppServerOnGetDefaultCredentials =
    std::function<bool(TKvCustomHTTPServer* ASender, TKvAppServerRequestEntry ARequestEntry,
                       PKvHTTPServerRequest ARequest, String& AUserName, String& APassword)>;

// Every response of an application server is one of these.
class TKvAppServerResponse : public TKvHTTPServerResponse {
 public:
  KV_CLASS(TKvAppServerResponse, TKvHTTPServerResponse, u"uKvAppServer")
  using TKvHTTPServerResponse::TKvHTTPServerResponse;
  // With UseSessionCookies, an "X-Auth-Token..." cookie brings an
  // "X-Session-Id" cookie along ("!" and the value, or the value itself
  // when it begins with "deleted").
  void AddCookie(const String& AName, const String& AValue) override;
};

// The names of the HTTP Server API verb numbers, as log texts show them.
String KvHTTPVerbName(THTTP_VERB AVerb);

// The most recently created application server that still exists, or nil.
TKvAppServer* KvCurrentAppServer();

class TKvAppServer : public TKvCustomHTTPServer {
 public:
  KV_DESCRIBED_CLASS(TKvAppServer, TKvCustomHTTPServer, u"uKvAppServer")
  explicit TKvAppServer(TComponent* AOwner);
  ~TKvAppServer() override;
  // The server logger of the name, and its children "Request" and "Response".
  void SetName(const String& AName) override;
  // On: serving starts, then the service root is taken from the first
  // binding. Off: requests are no longer taken, then serving stops.
  void SetActive(bool AValue) override;
  void DoOnResponseRaw(TKvHTTPServerResponseThread* AWorker) override;

  // The dispatcher, run on the worker thread of each request.
  virtual void HTTPServerResponse(TKvCustomHTTPServer* ASender, PKvHTTPServerRequest ARequest,
                                  TKvHTTPServerResponse* AResponse);

  // Web methods of the server's own module.
  String GetTargetNameSpace() const { return FTargetNameSpace; }
  String GetModuleName() const { return ModuleName(); }
  TKvAppServerLoadedModules GetLoadedModules() const;

  String TargetNameSpace() const { return FTargetNameSpace; }
  void SetTargetNameSpace(const String& AValue) { FTargetNameSpace = AValue; }
  TKvFileVersionInfo GetVersion() const;
  const String& Version() const { return FVersion; }
  // The first binding with a trailing "/" and its path, set at activation.
  const String& ServiceBinding() const { return FServiceBinding; }
  const String& ServiceRootPath() const { return FServiceRootPath; }
  const String& AppRootDir() const { return FAppRootDir; }
  const String& WebServerRootDir() const { return FWebServerRootDir; }
  // With a trailing "/"; a version folder ("/.V...") given back yields the root above it.
  void SetWebServerRootDir(const String& AValue);
  const String& ResourceDir() const { return FResourceDir; }
  // With a trailing "/" when it names an existing folder, else empty.
  void SetResourceDir(const String& AValue);
  bool CacheGeneratedFiles() const { return FCacheGeneratedFiles; }
  void SetCacheGeneratedFiles(bool AValue);
  const String& Extension() const { return FServicerExtension; }
  void SetExtension(const String& AValue) { FServicerExtension = AValue; }
  const String& AppTitle() const { return FTitle; }
  void SetAppTitle(const String& AValue) { FTitle = AValue; }
  const String& AppDescription() const { return FAppDescription; }
  void SetAppDescription(const String& AValue) { FAppDescription = AValue; }
  const String& TermsOfServiceUrl() const { return FTermsOfServiceUrl; }
  void SetTermsOfServiceUrl(const String& AValue) { FTermsOfServiceUrl = AValue; }
  const String& Contact() const { return FContact; }
  void SetContact(const String& AValue) { FContact = AValue; }
  const String& License() const { return FLicense; }
  void SetLicense(const String& AValue) { FLicense = AValue; }
  const String& LicenseUrl() const { return FLicenseUrl; }
  void SetLicenseUrl(const String& AValue) { FLicenseUrl = AValue; }
  bool UseSessionCookies() const { return FUseSessionCookies; }
  void SetUseSessionCookies(bool AValue) { FUseSessionCookies = AValue; }
  // Origins (compared without regard to case) whose cross-origin requests are answered.
  TStrings* AllowedOrigins() const { return FAllowedOrigins; }
  void SetAllowedOrigins(TStrings* AValue) { FAllowedOrigins->Assign(AValue); }
  const TKvAppServerOnException& OnException() const { return FOnException; }
  void SetOnException(TKvAppServerOnException AValue) { FOnException = std::move(AValue); }
  const TKvHTTPServerOnResponse& OnPrepareResponse() const { return FOnPrepareResponse; }
  void SetOnPrepareResponse(TKvHTTPServerOnResponse AValue) { FOnPrepareResponse = std::move(AValue); }
  // Hands the configurator to the server, request and response loggers.
  void SetLoggerConfig(IKvLogConfigurator* AConfig);
  const TIntf<IKvLogger>& RequestLogger() const { return FReqLogger; }
  const TIntf<IKvLogger>& ResponseLogger() const { return FResLogger; }

  // Not owned; cleared when the manager goes. Deactivation closes its sessions.
  TKvAppServerSessionManager* SessionManager() const { return FSessionManager.load(); }
  void SetSessionManager(TKvAppServerSessionManager* AValue);

  // The server's own module, through which its own web methods are called.
  TKvAppServerCustomModule* AppServerModule() const { return FAppServerModule; }
  String ModuleName() const;
  void SetModuleName(const String& AValue);
  // The description document of the registered modules (all of them for an
  // empty name, else the module of exactly that name).
  TKvAppServerRtti GetRtti(const String& AModuleName) const;
  // Its text, unformatted: what the server's own module answers.
  String GetRttiText(const String& AModuleName) const;
  // The own module's web method "GetRtti": that text as XML (inner XML
  // over SOAP, a JSON string over JSON).
  TValue GetRttiDocument(const String& AModuleName) const;
  // Archive entries are copied into memory: larger ones are refused.
  UInt64 MaxResourceEntrySize() const { return FMaxResourceEntrySize.load(std::memory_order_relaxed); }
  // May change while requests run.
  void SetMaxResourceEntrySize(UInt64 AValue) { FMaxResourceEntrySize.store(AValue, std::memory_order_relaxed); }
  // The archive loaded under this name (compared without regard to case), or nil.
  TKvAppServerResource* FindResource(const String& AName);
  // The MIME type of a file name's extension: the built-in rows, the
  // registry's "Content Type" of the extension's key below
  // HKEY_CLASSES_ROOT, else "text/" and the extension with its dot. The
  // answers are kept (up to 4096 rows).
  String GetFileMimeType(const String& AFileName);
  // A file on disk, else the entry of that name in the thread's current archive.
  TStream* CreateFileStream(const String& APath, const String& AFileName) override;

  // One permission decision: raises EKvHTTPAuthenticationFailure (401) or
  // EKvHTTPForbidden (403) when access is refused. AResponse is nil when a
  // module method asks.
  virtual void DoCheckPermission(TKvAppServerRequestEntry ARequestEntry, TKvAppServerPermission APermission,
                                 PKvHTTPServerRequest ARequest, TKvHTTPServerResponse* AResponse);
  // Checks a password against the stored verifier (an HA1 digest, or the
  // upper-case hex SHA-1 of the password); on success the thread's request
  // becomes authenticated as AUserName.
  virtual bool Authenticate(const String& AUserName, const String& APassword, String& ARoleName);
  const TKvAppServerOnCheckPermission& OnCheckPermission() const { return FOnCheckPermission; }
  void SetOnCheckPermission(TKvAppServerOnCheckPermission AValue) { FOnCheckPermission = std::move(AValue); }
  const TKvAppServerOnGetDefaultCredentials& OnGetDefaultCredentials() const { return FOnGetDefaultCredentials; }
  void SetOnGetDefaultCredentials(TKvAppServerOnGetDefaultCredentials AValue) {
    FOnGetDefaultCredentials = std::move(AValue);
  }

  // Event long polls: a poll's time-out is cut to 0 .. MaxEventWaitTimeOut
  // ms, and at most half of the workers wait at once (beyond, a poll
  // answers at once as a time-out).
  Cardinal MaxEventWaitTimeOut() const { return FMaxEventWaitTimeOut.load(); }
  void SetMaxEventWaitTimeOut(Cardinal AValue) { FMaxEventWaitTimeOut.store(AValue); }
  Integer WaitingEventPolls() const { return FEventPolls.load(); }
  // Hosts (compared without regard to case) that event callbacks may reach
  // besides the session's own remote address and loopback.
  std::vector<String> AllowedEventCallbackHosts() const;
  void SetAllowedEventCallbackHosts(const std::vector<String>& AValue);
  bool IsAllowedEventCallbackHost(const String& AHost) const;

 protected:
  // The responders: each fills the response or raises. ASession may be nil.
  // Without one of its own a protocol answers 501 "Not implemented".
  virtual void HTTPServerHTMLResponse(TKvCustomHTTPServer* ASender, IKvAppServerSession* ASession,
                                      PKvHTTPServerRequest ARequest, TKvAppServerQueryParams* AQueryParams,
                                      TKvHTTPServerResponse* AResponse);
  // JSON and JSONP calls.
  virtual void HTTPServerJSONResponse(TKvCustomHTTPServer* ASender, IKvAppServerSession* ASession,
                                      PKvHTTPServerRequest ARequest, TKvAppServerQueryParams* AQueryParams,
                                      TKvHTTPServerResponse* AResponse);
  virtual void HTTPServerRESTResponse(TKvCustomHTTPServer* ASender, IKvAppServerSession* ASession,
                                      PKvHTTPServerRequest ARequest, TKvAppServerQueryParams* AQueryParams,
                                      TKvHTTPServerResponse* AResponse);
  virtual void HTTPServerSOAPResponse(TKvCustomHTTPServer* ASender, IKvAppServerSession* ASession,
                                      PKvHTTPServerRequest ARequest, TKvAppServerQueryParams* AQueryParams,
                                      TKvHTTPServerResponse* AResponse);
  // The event long poll: plain JSON, or JSONP around ACallback.
  virtual void HTTPServerJSONResponse_Event(TKvCustomHTTPServer* ASender, TKvAppServerRequestEntry AEntry,
                                            PKvHTTPServerRequest ARequest, TKvAppServerQueryParams* AQueryParams,
                                            TKvHTTPServerResponse* AResponse, const AnsiString& ACallback);

  // Whether the JSON responder serves Advise and GetEvent itself: only with
  // a session manager.
  virtual bool ServesSessionEvents();

  // The logger warnings and fatal entries of error replies go to.
  TIntf<IKvLogger> SrvLogger() const;

  // The file responder's steps after the path was mapped to the web root.
  virtual void HTTPServerHTMLResponse_File(TKvCustomHTTPServer* ASender, IKvAppServerSession* ASession,
                                           PKvHTTPServerRequest ARequest, TKvAppServerQueryParams* AQueryParams,
                                           TKvHTTPServerResponse* AResponse);
  // The module registry's lookup: True for a module of that name (without
  // regard to case), with AName set to the name the module holds and
  // AInstance to the resources its archive name is read from. None here:
  // the registry answers it.
  virtual bool FindModule(String& AName, TKvResourceModule& AInstance);
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // Whether the worker thread has a current session.
  virtual bool HasCurrentSession();
  // The session manager's logon with default credentials; raises when it
  // refuses, and when there is no session manager (as here).
  virtual void SessionManagerLogon(const String& AUserName, const String& APassword);

 private:
  friend struct TKvAppServerTestAccess;  // tests and fuzz targets dispatch without a listener
  struct TDispatch;                      // the state of one dispatch
  void ObtainLoggers(const TIntf<IKvLogger>& AServerLogger);
  bool DetailedMode() const;
  void LogRequest(TDispatch& D);
  void LogResponse(TDispatch& D);
  void ErrorReply(TDispatch& D, const Exception& E);
  void Dispatch(TDispatch& D);
  // Finds (or for an authenticated call, creates) the request's session.
  void ResolveSession(TDispatch& D);
  // Archives: the component's resource and the resource folder's "*.rsc".
  void LoadResources();
  void ClearResources();
  // The module's archive (loaded on first use), or nil.
  TKvAppServerResource* ModuleResource(const String& AName0, const String& AName,
                                       const std::optional<TKvResourceModule>& AInstance);
  // The entry AName as the response's stream; False when A has no such entry.
  bool ServeFromResource(TKvAppServerResource* AArchive, const String& AName, TKvHTTPServerResponse* AResponse);
  // Writes the stream's bytes from its position to the file below the web
  // root (through a new file renamed over it); False when it could not.
  bool WriteBelowRoot(const String& AFileName, TStream* AStream);
  void CopyAccessFile(TKvAppServerResource* AArchive, const String& AEntry, const String& ATarget);
  // The SOAP responder's "?WSDL" answer and the ".xsd" answer of module AModuleName.
  void WSDLResponse(PKvHTTPServerRequest ARequest, TKvHTTPServerResponse* AResponse, String AModuleName);
  void SchemaResponse(TKvHTTPServerResponse* AResponse, String AModuleName);

  String FTargetNameSpace = u"http://tempuri.org/";
  String FServiceBinding;
  String FWebServerRootDir = u"/var/www";
  String FAppRootDir;
  String FResourceDir;
  bool FCacheGeneratedFiles = false;
  String FServiceRootPath;
  String FServicerExtension = u".asmx";
  TIntf<IKvLogger> FSrvLogger;  // the server logger, also of an unnamed server
  TIntf<IKvLogger> FReqLogger;
  TIntf<IKvLogger> FResLogger;
  TKvAppServerOnException FOnException;
  String FVersion;
  String FLicenseUrl;
  String FLicense;
  String FTitle;
  String FAppDescription;
  String FContact;
  bool FUseSessionCookies = false;
  String FTermsOfServiceUrl;
  TKvHTTPServerOnResponse FOnPrepareResponse;
  TStringList* FAllowedOrigins;
  std::atomic<UInt64> FMaxResourceEntrySize{CKvDefaultMaxResourceEntrySize};
  // Keys lower-cased; the table owns the archives.
  TKvCriticalSection* FResourcesLock;
  std::unordered_map<String, std::unique_ptr<TKvAppServerResource, void (*)(TKvAppServerResource*)>> FResources;
  std::mutex FMimeTypesLock;
  std::unordered_map<String, String> FMimeTypes;
  TKvAppServerOnCheckPermission FOnCheckPermission;
  TKvAppServerOnGetDefaultCredentials FOnGetDefaultCredentials;
  TKvAppServerCustomModule* FAppServerModule = nullptr;
  std::atomic<Cardinal> FMaxEventWaitTimeOut{300000};
  std::atomic<Integer> FEventPolls{0};
  mutable std::mutex FEventCallbackHostsLock;
  std::vector<String> FAllowedEventCallbackHosts;
  std::atomic<TKvAppServerSessionManager*> FSessionManager{nullptr};
};

}  // namespace Korvane
