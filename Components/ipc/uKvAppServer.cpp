// The application server component: defaults, loggers, activation and the
// session cookie of its responses.
#include "uKvAppServer.h"
#include "uKvAppServer_Modules.h"
#include "uKvAppServer_SessionManager.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>

namespace Korvane {

namespace {

std::atomic<TKvAppServer*> GCurrentAppServer{nullptr};

String ExecutableFolder() {
  char LBuf[4096];
  const ssize_t LLen = readlink("/proc/self/exe", LBuf, sizeof LBuf);
  // readlink adds no terminating zero, so the length counts; a result that fills the buffer may
  // have been cut and is treated like a failure.
  if (LLen <= 0 || size_t(LLen) >= sizeof LBuf) return u"/";
  const std::string LPath(LBuf, size_t(LLen));
  return Utf8ToString(LPath.substr(0, LPath.rfind('/') + 1));
}

String ExecutablePath() {
  char LBuf[4096];
  const ssize_t LLen = readlink("/proc/self/exe", LBuf, sizeof LBuf);
  if (LLen <= 0 || size_t(LLen) >= sizeof LBuf) return String();
  return Utf8ToString(std::string(LBuf, size_t(LLen)));
}

String WithSlash(const String& AValue) { return AValue.ends_with(u'/') ? AValue : AValue + u'/'; }

bool IsFolder(const String& APath) {
  std::error_code LError;
  return !APath.empty() && std::filesystem::is_directory(StringToUtf8(APath), LError);
}

}  // namespace

TKvAppServer* KvCurrentAppServer() { return GCurrentAppServer.load(); }

// The value serves as index, so the table must keep the order of THTTP_VERB, for example 4 for GET
// and 6 for POST. A value beyond the table, or a negative one that the cast turns huge, gives
// Unknown.
String KvHTTPVerbName(THTTP_VERB AVerb) {
  static const char16_t* const CNames[] = {u"Unparsed", u"Unknown", u"Invalid", u"OPTIONS", u"GET",
                                           u"HEAD", u"POST", u"PUT", u"DELETE", u"TRACE",
                                           u"CONNECT", u"TRACK", u"MOVE", u"COPY", u"PROPFIND",
                                           u"PROPPATCH", u"MKCOL", u"LOCK", u"UNLOCK", u"SEARCH"};
  const auto LIndex = size_t(AVerb);
  return LIndex < std::size(CNames) ? String(CNames[LIndex]) : String(u"Unknown");
}

// ---------------------------------------------------------------------------

void TKvAppServerResponse::AddCookie(const String& AName, const String& AValue) {
  TKvHTTPServerResponse::AddCookie(AName, AValue);
  auto* LServer = dynamic_cast<TKvAppServer*>(HTTPServer());
  // The prefix test also takes names that merely begin with X-Auth-Token. A server of another
  // class makes the cast null, and then no second cookie is set.
  if (!LServer || !LServer->UseSessionCookies() || !AName.starts_with(u"X-Auth-Token")) return;
  // A token abc goes out as !abc. A value that begins with deleted passes unmarked, so that both
  // cookies carry the same deletion value.
  TKvHTTPServerResponse::AddCookie(u"X-Session-Id", AValue.starts_with(u"deleted") ? AValue : u"!" + AValue);
}

// ---------------------------------------------------------------------------

void KvDescribeType(TKvTypeTag<TKvAppServer>, TRttiBuilder<TKvAppServer>& B) {
  // Public, not published: only what carries KvInvokableMethod is a web method.
  auto Logon = [] { return New<KvInvokableMethod>(TKvInvokableMethodTypes{invSOAP, invJSON, invREST}, invAuthenticated, false); };
  // Attributes belong to the method named just before them, so the order of the chain counts.
  // Logon() makes a new object at each call, so no two methods share one. GetRttiDocument is
  // registered under the name GetRtti.
  B.Method<&TKvAppServer::GetTargetNameSpace>(u"GetTargetNameSpace", {}, mvPublic)
      .Attribute(Logon())
      .Attribute(New<KvDocumentation>(u"Summary", u"Target namespace used in SOAP calls."))
      .Method<&TKvAppServer::GetModuleName>(u"GetModuleName", {}, mvPublic)
      .Attribute(Logon())
      .Attribute(New<KvDocumentation>(u"Summary", u"Modulename of the appservice."))
      .Method<&TKvAppServer::GetVersion>(u"GetVersion", {}, mvPublic)
      .Attribute(Logon())
      .Attribute(New<KvDocumentation>(u"Summary", u"Version."))
      .Method<&TKvAppServer::GetRttiDocument>(u"GetRtti", {u"AModuleName"}, mvPublic)
      .Attribute(Logon())
      .Method<&TKvAppServer::GetLoadedModules>(u"GetLoadedModules", {}, mvPublic)
      .Attribute(New<KvInvokableMethod>(false))
      .Attribute(New<KvDocumentation>(u"Summary", u"Get the loaded modules."));
}

TKvAppServer::TKvAppServer(TComponent* AOwner)
    : TKvCustomHTTPServer(AOwner), FAllowedOrigins(New<TStringList>()), FResourcesLock(New<TKvCriticalSection>()) {
  for (const auto& [E, T] : std::initializer_list<std::pair<const char16_t*, const char16_t*>>{
           {u".js", u"application/javascript"},
           {u".hta", u"application/hta"},
           {u".css", u"text/css"},
           {u".htm", u"text/html"},
           {u".html", u"text/html"},
           {u".shtml", u"text/html"},
           {u".bmp", u"image/bmp"},
           {u".png", u"image/png"},
           {u".gif", u"image/gif"},
           {u".jpg", u"image/jpg"},
           {u".jpeg", u"image/jpg"},
           {u".ico", u"image/x-icon"},
           {u".svg", u"image/svg+xml"},
           {u".mp4", u"video/mp4"},
           {u".webm", u"video/webm"},
           {u".wsdl", u"application/wsdl+xml"}})
    FMimeTypes.emplace(E, T);
  GCurrentAppServer.store(this);
  FAppRootDir = ExecutableFolder();
  FVersion = GetVersion().FileVersion;
  // An unnamed server logs as "AppServer" until it gets a name.
  ObtainLoggers(Logger()->GetLogger(u"AppServer"));
  // Without this the base server would not make TKvAppServerResponse objects, and the AddCookie
  // above would not run.
  SetResponseClass([](TKvCustomHTTPServer* S, PKvHTTPServerRequest R) -> TKvHTTPServerResponse* {
    return New<TKvAppServerResponse>(S, R);
  });
  FAppServerModule = New<TKvAppServerCustomModule>(this);
  FAppServerModule->SetModuleName(u"AppServer");
}

TKvAppServer::~TKvAppServer() {
  // Serving stops while the dispatcher still stands.
  if (Active()) TKvCustomHTTPServer::SetActive(false);
  // The pointer is emptied first and the registration taken back after, so that a manager freed
  // later does not notify a destroyed server.
  if (TKvAppServerSessionManager* M = FSessionManager.exchange(nullptr)) M->RemoveFreeNotification(this);
  // Leaves the registry while the server it serves is still whole.
  FreeAndNil(FAppServerModule);
  ClearResources();
  FreeAndNil(FResourcesLock);
  FreeAndNil(FAllowedOrigins);
  FSrvLogger = nullptr;
  FReqLogger = nullptr;
  FResLogger = nullptr;
  TKvAppServer* LThis = this;
  // Empties the global only if it still names this server; one constructed later stays. LThis is a
  // variable because a failed exchange writes the value it found into it.
  GCurrentAppServer.compare_exchange_strong(LThis, nullptr);
}

void TKvAppServer::ObtainLoggers(const TIntf<IKvLogger>& AServerLogger) {
  FSrvLogger = AServerLogger;
  FReqLogger = AServerLogger->GetLogger(u"Request");
  FResLogger = AServerLogger->GetLogger(u"Response");
}

void TKvAppServer::SetName(const String& AName) {
  TKvCustomHTTPServer::SetName(AName);
  // Asked again once the base has taken the name, so that the request and response loggers move
  // below the renamed one as well.
  ObtainLoggers(ServerLogger() ? ServerLogger() : Logger()->GetLogger(u"AppServer"));
}

TIntf<IKvLogger> TKvAppServer::SrvLogger() const { return FSrvLogger; }

void TKvAppServer::SetLoggerConfig(IKvLogConfigurator* AConfig) {
  for (const TIntf<IKvLogger>* L : {&FSrvLogger, &FReqLogger, &FResLogger})
    if (*L) (*L)->SetConfig(AConfig);
}

TKvFileVersionInfo TKvAppServer::GetVersion() const { return KvFileVersionInfo(ExecutablePath()); }

void TKvAppServer::SetWebServerRootDir(const String& AValue) {
  String LRoot = WithSlash(AValue);
  // Takes off a version folder that an earlier call put on, as SetCacheGeneratedFiles passes the
  // current root back in. In /srv/www/.V1.2/ the match is at 8, and cutting to 9 characters leaves
  // /srv/www/. Without this the folders would nest.
  const size_t LVersion = LRoot.find(u"/.V");
  if (LVersion != String::npos) LRoot.resize(LVersion + 1);
  FWebServerRootDir = LRoot;
  if (!FCacheGeneratedFiles) return;
  // The cache of one version: the folders of other versions go.
  const String LFolder = LRoot + u".V" + FVersion;
  std::error_code LError;
  const std::filesystem::path LRootPath(StringToUtf8(LRoot));
  // The error_code forms keep a missing root from throwing: the loop then does not run, and
  // create_directories below makes the root along with the folder.
  for (std::filesystem::directory_iterator It(LRootPath, LError), End; !LError && It != End; It.increment(LError)) {
    const std::string LName = It->path().filename().string();
    // A link is not followed: what it points at is not the cache's.
    if (!LName.starts_with(".V") || !It->is_directory(LError) || It->is_symlink(LError)) continue;
    if (LRoot + Utf8ToString(LName) != LFolder) KvRemoveDir(LRoot + Utf8ToString(LName), false);
  }
  std::filesystem::create_directories(StringToUtf8(LFolder), LError);
  FWebServerRootDir = LFolder + u"/";
}

// A path that is no folder empties the setting instead of keeping the former value.
void TKvAppServer::SetResourceDir(const String& AValue) { FResourceDir = IsFolder(AValue) ? WithSlash(AValue) : String(); }

void TKvAppServer::SetCacheGeneratedFiles(bool AValue) {
  FCacheGeneratedFiles = AValue;
  // The flag is set first, because SetWebServerRootDir reads it to add or leave off the version
  // folder.
  SetWebServerRootDir(FWebServerRootDir);
}

void TKvAppServer::SetActive(bool AValue) {
  // A running server keeps its root and its archives.
  if (AValue && Active()) return;
  if (AValue) {
    // Set before the listener starts: its workers read them at once.
    FServiceBinding = WithSlash(Bindings()->Strings(0));
    // The path of the binding: from the first "/" after the host on.
    const size_t LScheme = FServiceBinding.find(u"://");
    // Skips the two slashes of the scheme, which would otherwise be taken for the path. With http
    // the mark is at 4 and the search starts at 7, so a binding that ends in :80/app gives the
    // root path /app/.
    const size_t LFrom = LScheme == String::npos ? 0 : LScheme + 3;
    const size_t LPath = FServiceBinding.find(u'/', LFrom);
    FServiceRootPath = LPath == String::npos ? String(u"/") : FServiceBinding.substr(LPath);
    // The archives are there before the first request is.
    LoadResources();
    try {
      TKvCustomHTTPServer::SetActive(true);
    } catch (...) {
      // The archives were loaded for a start that failed, so they are released before the caller
      // gets the exception.
      ClearResources();
      throw;
    }
  } else if (Active()) {
    // New requests are stopped first, so that none can open a session after the sessions have been
    // closed. The base server is shut down last.
    StopAcceptingRequests();
    if (TKvAppServerSessionManager* M = SessionManager()) M->CloseSessionByName(SKvAllSessions, SKvAllSessions);
    ClearResources();
    TKvCustomHTTPServer::SetActive(false);
  }
}

void TKvAppServer::SetSessionManager(TKvAppServerSessionManager* AValue) {
  TKvAppServerSessionManager* LOld = FSessionManager.exchange(AValue);
  // Setting the same manager again changes nothing and so does not register a second time. Null
  // detaches the current manager, which is not freed here.
  if (LOld == AValue) return;
  if (LOld) LOld->RemoveFreeNotification(this);
  if (AValue) AValue->FreeNotification(this);
}

void TKvAppServer::Notification(TComponent* AComponent, TOperation AOperation) {
  TKvCustomHTTPServer::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent) {
    TKvAppServerSessionManager* LManager = FSessionManager.load();
    // Another thread may have set a new manager since the load; the exchange then fails and leaves
    // that one in place.
    if (LManager && static_cast<TComponent*>(LManager) == AComponent) FSessionManager.compare_exchange_strong(LManager, nullptr);
  }
}

TKvAppServerLoadedModules TKvAppServer::GetLoadedModules() const {
  TKvAppServerLoadedModules R;
  TKvAppServerModules* M = RegisteredModules();
  // Read one by one: a module that leaves meanwhile ends the list early.
  const Integer N = M->Count();
  // Count and GetModule are separate calls, so an index below N can be out of range by the time it
  // is used.
  for (Integer I = 0; I < N; ++I) try {
      R.push_back(M->GetModule(I)->ModuleName());
    } catch (const EListError&) {
      break;
    }
  return R;
}

void TKvAppServer::DoOnResponseRaw(TKvHTTPServerResponseThread* AWorker) {
  // The handler holds a bare pointer to this server, so the server must outlive the worker's call.
  DoOnResponse(AWorker, [this](TKvCustomHTTPServer* S, PKvHTTPServerRequest R, TKvHTTPServerResponse* A) {
    HTTPServerResponse(S, R, A);
  });
}

}  // namespace Korvane
