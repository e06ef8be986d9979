// Unit uKvHTTPClient: the transport-neutral HTTP client. Its interfaces are
// what every user of the client works through; the client base holds the
// settings, dispatches the events and implements Request and Options on top
// of a transport's PrepareRequest; the request and response bases carry the
// steps that both transports share.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "uKvClasses.h"
#include "uKvHTTPBase.h"
#include "uKvHTTPClient_Cookies.h"
#include "uKvHTTPClient_Headers.h"
#include "uKvHTTPClient_OAuth.h"
#include "uKvHTTPClient_Types.h"

namespace Korvane {

class TKvCustomHTTPServer;
struct TKvHTTPServerRequest;
class TKvHTTPServerResponse;

// Resource strings.
inline constexpr char16_t SKvAddCookieNotAllowed[] =
    u"Adding Cookies is only allowed when the CookieHandling is sset the chManual!";
inline constexpr char16_t SKvConnectionInList[] = u"The client already has a connection in the list!";
inline constexpr char16_t SKvHandleClosed[] = u"The handle has already been closed!";
inline constexpr char16_t SKvOAuthGrantsUnavailable[] =
    u"No valid OAuth 2.0 access token is set and the OAuth 2.0 grants are not available!";

// ---------------------------------------------------------------------------
// Interfaces. Interface parameters are borrowed: a callee that keeps one
// takes its own reference.

class IKvHTTPRequest;
class IKvHTTPRequestEx;
class IKvHTTPResponse;
class IKvHTTPSession;

using TKvHTTPOnRequest = std::function<void(TObject* Sender, IKvHTTPRequest* ARequest)>;
using TKvHTTPOnRequestError = std::function<void(TObject* Sender, IKvHTTPRequest* ARequest, Cardinal AErrorCode)>;
using TKvHTTPOnResponse = std::function<void(TObject* Sender, IKvHTTPResponse* AResponse)>;
using TKvHTTPProgress = std::function<void(TObject* Sender, TStream* AData, Integer BytesRead, Integer TotalBytes)>;
using TKvHTTPSetClientCertificate = std::function<void(void* ACertContext, Cardinal ACertContextSize)>;
using TKvHTTPOnGetClientCertificate = std::function<void(const TKvHTTPSetClientCertificate& SetClientCertificate)>;

class IKvHTTPSession : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6517AD7C-869C-4649-AF5F-5D4F6E6B35E1}");
  virtual bool GetActive() = 0;
  virtual String GetUserAgent() = 0;
  virtual TKvHTTPAccessType GetAccessType() = 0;
  virtual String GetProxyServer() = 0;
  virtual String GetProxyServerBypass() = 0;
  // Owned by the session.
  virtual TKvHTTPCookieList* GetCookies() = 0;
  virtual void SetActive(bool AValue) = 0;
  virtual void SetUserAgent(const String& AValue) = 0;
  virtual void SetAccessType(TKvHTTPAccessType AValue) = 0;
  virtual void SetProxyServer(const String& AValue) = 0;
  virtual void SetProxyServerBypass(const String& AValue) = 0;
  // A PEM file of CA certificates the session trusts beside the system
  // store; empty for none. A file that cannot be opened raises.
  virtual String GetCAFile() = 0;
  virtual void SetCAFile(const String& AValue) = 0;
};

class IKvHTTPClient : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E37C291B-D671-4F63-A042-A21982015483}");
  virtual TComponent* GetAsComponent() = 0;
  virtual TIntf<IKvHTTPSession> GetSession() = 0;
  virtual TKvHTTPCookieHandling GetCookieHandling() = 0;
  virtual TKvHTTPAccessType GetAccessType() = 0;
  virtual TKvHTTPAuthentication GetAuthentication() = 0;
  virtual TKvCredentials* GetCredentials() = 0;
  virtual TKvCredentials* GetProxyCredentials() = 0;
  virtual TKvOAuth* GetOAuth() = 0;
  virtual TKvHTTPRequestHeaders* GetRequestHeaders() = 0;
  virtual TKvHTTPSecurityFlags GetSecurityFlags() = 0;
  virtual TKvHTTPVersion GetHTTPVersion() = 0;
  virtual TKvHTTPTimeOuts* GetTimeOuts() = 0;
  virtual TKvHTTRedirectPolicy GetRedirectPolicy() = 0;
  virtual TKvHTTPProgress GetOnProgress() = 0;
  virtual TKvHTTPOnRequest GetOnRequest() = 0;
  virtual TKvHTTPOnRequestError GetOnRequestError() = 0;
  virtual TKvHTTPOnResponse GetOnResponse() = 0;
  virtual TKvHTTPOnGetClientCertificate GetOnGetClientCertificate() = 0;
  virtual void SetSession(IKvHTTPSession* AValue) = 0;
  virtual void SetCookieHandling(TKvHTTPCookieHandling AValue) = 0;
  virtual void SetAccessType(TKvHTTPAccessType AValue) = 0;
  virtual void SetAuthentication(TKvHTTPAuthentication AValue) = 0;
  virtual void SetCredentials(TKvCredentials* AValue) = 0;
  virtual void SetProxyCredentials(TKvCredentials* AValue) = 0;
  virtual void SetOAuth(TKvOAuth* AValue) = 0;
  virtual void SetRequestHeaders(TKvHTTPRequestHeaders* AValue) = 0;
  virtual void SetSecurityFlags(TKvHTTPSecurityFlags AValue) = 0;
  virtual void SetHTTPVersion(TKvHTTPVersion AValue) = 0;
  virtual void SetTimeOuts(TKvHTTPTimeOuts* AValue) = 0;
  virtual void SetRedirectPolicy(TKvHTTRedirectPolicy AValue) = 0;
  virtual void SetOnProgress(TKvHTTPProgress AValue) = 0;
  virtual void SetOnRequest(TKvHTTPOnRequest AValue) = 0;
  virtual void SetOnRequestError(TKvHTTPOnRequestError AValue) = 0;
  virtual void SetOnResponse(TKvHTTPOnResponse AValue) = 0;
  virtual void SetOnGetClientCertificate(TKvHTTPOnGetClientCertificate AValue) = 0;
  virtual TKvHTTPMethods Options(const String& AURL, TStream* AOutput) = 0;
  virtual TIntf<IKvHTTPRequestEx> PrepareRequest(TKvHTTPMethod AHTTPMethod, const String& AURL,
                                                 const UTF8String& ABody, const String& ABodyContentType) = 0;
  virtual TIntf<IKvHTTPRequestEx> PrepareRequest(TKvHTTPMethod AHTTPMethod, const String& AURL, TStream* ABody,
                                                 const String& ABodyContentType) = 0;
  virtual TIntf<IKvHTTPResponse> Request(TKvHTTPMethod AHTTPMethod, const String& AURL, TStream* ABody,
                                         const String& ABodyContentType, bool ARaiseError) = 0;
  virtual TIntf<IKvHTTPResponse> Request(TKvHTTPMethod AHTTPMethod, const String& AURL, const UTF8String& ABody,
                                         const String& ABodyContentType, bool ARaiseError) = 0;
  virtual TIntf<IKvHTTPResponse> Request(TKvHTTPMethod AHTTPMethod, const String& AURL, bool ARaiseError) = 0;
};

class IKvHTTPRequest : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D987B870-66DB-4E51-B62E-991B93CCA239}");
  // Lines ended by CR LF.
  virtual String GetRequestHeaderText() = 0;
  // Nil for a request without body.
  virtual TStream* GetRequestStream() = 0;
  virtual String GetURL() = 0;
  virtual TKvURLData GetURLData() = 0;
  // Replaces a header of the same name.
  virtual void AddHeader(const String& AName, const String& AValue) = 0;
  // Only with chManual cookie handling.
  virtual void AddCookie(const String& AName, const String& AValue) = 0;
};

class IKvHTTPRequestEx : public virtual IKvHTTPRequest {
 public:
  static constexpr TGUID IID = TGUID::Parse("{07BAA665-C253-4647-9DD0-755759AA555A}");
  virtual TIntf<IKvHTTPResponse> SendRequest() = 0;
  virtual void CancelRequest() = 0;
};

class IKvHTTPResponse : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F80A489E-AFD4-481F-961A-F0A7B87B87EE}");
  virtual TKvHTTPStatus GetStatus() = 0;
  // Owned by the response.
  virtual TKvHTTPHeaderList* GetHeaders() = 0;
  virtual String GetHeader(const String& AName) = 0;
  virtual String GetCookie(const String& AName) = 0;
  virtual void GetResponseData(TStream* AStream) = 0;
  virtual String GetResponse() = 0;
  virtual void CheckError() = 0;
};

class IKvHTTPRequestHandle : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{221505A5-EAD6-4CDA-B550-02DBFD5AD0EE}");
  // With ARaiseIfClosed and the handle closed: EAbort "The handle has already been closed!".
  virtual void* GetHandle(bool ARaiseIfClosed) = 0;
  virtual void CloseHandle() = 0;
};

// ---------------------------------------------------------------------------
// The client base

// A request's URL, trimmed, and its decoded data with the credentials that
// answer it; shared by the requests to the same URL, the password wiped when
// the last of them goes.
struct TKvHTTPRequestTarget {
  String URL;
  TKvURLData Data;
};

class TKvHTTPClientBase : public TComponent {
 public:
  KV_CLASS(TKvHTTPClientBase, TComponent, u"uKvHTTPClient")
  explicit TKvHTTPClientBase(TComponent* AOwner);
  ~TKvHTTPClientBase() override;

  TKvHTTPVersion HTTPVersion() const { return FHTTPVersion; }
  void SetHTTPVersion(TKvHTTPVersion AValue) { FHTTPVersion = AValue; }
  TKvHTTPCookieHandling CookieHandling() const { return FCookieHandling; }
  void SetCookieHandling(TKvHTTPCookieHandling AValue) { FCookieHandling = AValue; }
  TKvHTTRedirectPolicy RedirectPolicy() const { return FRedirectPolicy; }
  void SetRedirectPolicy(TKvHTTRedirectPolicy AValue) { FRedirectPolicy = AValue; }
  TKvHTTPSecurityFlags SecurityFlags() const { return FSecurityFlags; }
  virtual void SetSecurityFlags(TKvHTTPSecurityFlags AValue);
  TKvHTTPAuthentication Authentication() const { return FAuthentication; }
  virtual void SetAuthentication(TKvHTTPAuthentication AValue);
  virtual TKvHTTPAccessType GetAccessType() = 0;
  virtual void SetAccessType(TKvHTTPAccessType AValue) = 0;

  // The client's own objects: change the client by changing them. The
  // setters copy the given object's values in; nil is ignored.
  TKvHTTPRequestHeaders* RequestHeaders() const { return FRequestHeaders; }
  void SetRequestHeaders(TKvHTTPRequestHeaders* AValue);
  TKvCredentials* Credentials() const { return FCredentials; }
  void SetCredentials(TKvCredentials* AValue);
  TKvCredentials* ProxyCredentials() const { return FProxyCredentials; }
  void SetProxyCredentials(TKvCredentials* AValue);
  TKvHTTPTimeOuts* TimeOuts() const { return FTimeOuts; }
  void SetTimeOuts(TKvHTTPTimeOuts* AValue);
  TKvOAuth* OAuth() const { return FOAuth; }
  void SetOAuth(TKvOAuth* AValue);

  // The process-wide hook KvOnGetOAuthAuthorizeForm: setting it on one
  // client sets it for every client.
  TKvHTTPOnGetOAuthAuthorizeForm OnGetOAuthAuthorizeForm() const { return KvOnGetOAuthAuthorizeForm; }
  void SetOnGetOAuthAuthorizeForm(TKvHTTPOnGetOAuthAuthorizeForm AValue) {
    KvOnGetOAuthAuthorizeForm = std::move(AValue);
  }

  TKvHTTPProgress OnProgress;
  TKvHTTPOnRequest OnRequest;
  TKvHTTPOnRequestError OnRequestError;
  TKvHTTPOnResponse OnResponse;
  TKvHTTPOnGetClientCertificate OnGetClientCertificate;

  // Call the assigned handler with the client as Sender.
  virtual void DoProgress(TStream* AData, Cardinal ABytesRead, Cardinal ATotalBytes);
  virtual void DoOnRequest(IKvHTTPRequest* ARequest);
  virtual void DoOnRequestError(IKvHTTPRequest* ARequest, Cardinal AErrorCode);
  virtual void DoOnResponse(IKvHTTPResponse* AResponse);

  virtual TIntf<IKvHTTPRequestEx> PrepareRequest(TKvHTTPMethod AHTTPMethod, const String& AURL,
                                                 const UTF8String& ABody, const String& ABodyContentType) = 0;
  // The caller's stream is sent from its position to its end and must stay
  // alive until the request has been sent.
  virtual TIntf<IKvHTTPRequestEx> PrepareRequest(TKvHTTPMethod AHTTPMethod, const String& AURL, TStream* ABody,
                                                 const String& ABodyContentType) = 0;

  TIntf<IKvHTTPResponse> Request(TKvHTTPMethod AHTTPMethod, const String& AURL, TStream* ABody,
                                 const String& ABodyContentType, bool ARaiseError);
  TIntf<IKvHTTPResponse> Request(TKvHTTPMethod AHTTPMethod, const String& AURL, const UTF8String& ABody,
                                 const String& ABodyContentType, bool ARaiseError);
  TIntf<IKvHTTPResponse> Request(TKvHTTPMethod AHTTPMethod, const String& AURL, const String& ABody,
                                 const String& ABodyContentType, bool ARaiseError);
  TIntf<IKvHTTPResponse> Request(TKvHTTPMethod AHTTPMethod, const String& AURL, bool ARaiseError);

  // The methods the server allows: "Allow" (else
  // "Access-Control-Allow-Methods") of a 404 or a status below 400; all nine
  // otherwise. Never raises for a status.
  TKvHTTPMethods Options(const String& AURL, TStream* AOutput);

  // A valid access token of the OAuth settings: the stored one while it has
  // not expired, else one the settings' grant obtains (and stores).
  String GetOAuthAccessToken();
  // The handler of the loopback listener that catches the sign-in's answer.
  void HTTPServerOnResponse(TKvCustomHTTPServer* ASender, TKvHTTPServerRequest* ARequest,
                            TKvHTTPServerResponse* AResponse);

 private:
  friend class TKvHTTPRequestBase;
  // The target of a request to AURL, its own credentials else the client's:
  // the last one made is kept and shared while the URL text and the
  // credentials stay the same. Raises as TKvHTTPRequestBase does for a bad URL.
  std::shared_ptr<const TKvHTTPRequestTarget> RequestTarget(const String& AURL);

  TKvHTTPVersion FHTTPVersion = HTTP1_1;
  TKvHTTPCookieHandling FCookieHandling = chAutomatic;
  TKvHTTRedirectPolicy FRedirectPolicy = rdpDisallowHttpsToHttp;
  TKvHTTPSecurityFlags FSecurityFlags;
  TKvHTTPAuthentication FAuthentication = authNone;
  TKvHTTPRequestHeaders* FRequestHeaders;
  TKvCredentials* FCredentials;
  TKvCredentials* FProxyCredentials;
  TKvHTTPTimeOuts* FTimeOuts;
  TKvOAuth* FOAuth;
  // State of the OAuth flow.
  TIntf<IKvSimpleEvent> FOAuthEvent;
  TIntf<IKvHTTPOAuthAutorizeForm> FOAuthForm;
  String FOAuthRedirectQuery;
  bool FRequestingToken = false;
  std::mutex FOAuthLock;  // the query and state between the listener's worker and the flow
  String FOAuthState;
  // The last request target, the URL text it was made from and the client's
  // credentials it took in.
  std::mutex FTargetLock;
  std::shared_ptr<const TKvHTTPRequestTarget> FTarget;
  String FTargetText;
};

// The part of a transport client that maps IKvHTTPClient onto the base.
// Each transport adds its session (GetSession, SetSession) and access type.
class TKvHTTPTransportSession;

class TKvHTTPTransportClient : public TKvHTTPClientBase, public virtual IKvHTTPClient {
 public:
  KV_CLASS(TKvHTTPTransportClient, TKvHTTPClientBase, u"uKvHTTPClient")
  using TKvHTTPClientBase::TKvHTTPClientBase;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TComponent::_AddRef(); }
  int32_t _Release() override { return TComponent::_Release(); }

  TComponent* GetAsComponent() override { return this; }
  TKvHTTPCookieHandling GetCookieHandling() override { return CookieHandling(); }
  TKvHTTPAccessType GetAccessType() override = 0;
  TKvHTTPAuthentication GetAuthentication() override { return Authentication(); }
  TKvCredentials* GetCredentials() override { return Credentials(); }
  TKvCredentials* GetProxyCredentials() override { return ProxyCredentials(); }
  TKvOAuth* GetOAuth() override { return OAuth(); }
  TKvHTTPRequestHeaders* GetRequestHeaders() override { return RequestHeaders(); }
  TKvHTTPSecurityFlags GetSecurityFlags() override { return SecurityFlags(); }
  TKvHTTPVersion GetHTTPVersion() override { return HTTPVersion(); }
  TKvHTTPTimeOuts* GetTimeOuts() override { return TimeOuts(); }
  TKvHTTRedirectPolicy GetRedirectPolicy() override { return RedirectPolicy(); }
  TKvHTTPProgress GetOnProgress() override { return OnProgress; }
  TKvHTTPOnRequest GetOnRequest() override { return OnRequest; }
  TKvHTTPOnRequestError GetOnRequestError() override { return OnRequestError; }
  TKvHTTPOnResponse GetOnResponse() override { return OnResponse; }
  TKvHTTPOnGetClientCertificate GetOnGetClientCertificate() override { return OnGetClientCertificate; }
  void SetCookieHandling(TKvHTTPCookieHandling AValue) override { TKvHTTPClientBase::SetCookieHandling(AValue); }
  void SetAccessType(TKvHTTPAccessType AValue) override = 0;
  void SetAuthentication(TKvHTTPAuthentication AValue) override { TKvHTTPClientBase::SetAuthentication(AValue); }
  void SetCredentials(TKvCredentials* AValue) override { TKvHTTPClientBase::SetCredentials(AValue); }
  void SetProxyCredentials(TKvCredentials* AValue) override { TKvHTTPClientBase::SetProxyCredentials(AValue); }
  void SetOAuth(TKvOAuth* AValue) override { TKvHTTPClientBase::SetOAuth(AValue); }
  void SetRequestHeaders(TKvHTTPRequestHeaders* AValue) override { TKvHTTPClientBase::SetRequestHeaders(AValue); }
  void SetSecurityFlags(TKvHTTPSecurityFlags AValue) override { TKvHTTPClientBase::SetSecurityFlags(AValue); }
  void SetHTTPVersion(TKvHTTPVersion AValue) override { TKvHTTPClientBase::SetHTTPVersion(AValue); }
  void SetTimeOuts(TKvHTTPTimeOuts* AValue) override { TKvHTTPClientBase::SetTimeOuts(AValue); }
  void SetRedirectPolicy(TKvHTTRedirectPolicy AValue) override { TKvHTTPClientBase::SetRedirectPolicy(AValue); }
  void SetOnProgress(TKvHTTPProgress AValue) override { OnProgress = std::move(AValue); }
  void SetOnRequest(TKvHTTPOnRequest AValue) override { OnRequest = std::move(AValue); }
  void SetOnRequestError(TKvHTTPOnRequestError AValue) override { OnRequestError = std::move(AValue); }
  void SetOnResponse(TKvHTTPOnResponse AValue) override { OnResponse = std::move(AValue); }
  void SetOnGetClientCertificate(TKvHTTPOnGetClientCertificate AValue) override {
    OnGetClientCertificate = std::move(AValue);
  }
  TKvHTTPMethods Options(const String& AURL, TStream* AOutput) override {
    return TKvHTTPClientBase::Options(AURL, AOutput);
  }
  TIntf<IKvHTTPRequestEx> PrepareRequest(TKvHTTPMethod AHTTPMethod, const String& AURL, const UTF8String& ABody,
                                         const String& ABodyContentType) override = 0;
  TIntf<IKvHTTPRequestEx> PrepareRequest(TKvHTTPMethod AHTTPMethod, const String& AURL, TStream* ABody,
                                         const String& ABodyContentType) override = 0;
  TIntf<IKvHTTPResponse> Request(TKvHTTPMethod AHTTPMethod, const String& AURL, TStream* ABody,
                                 const String& ABodyContentType, bool ARaiseError) override {
    return TKvHTTPClientBase::Request(AHTTPMethod, AURL, ABody, ABodyContentType, ARaiseError);
  }
  TIntf<IKvHTTPResponse> Request(TKvHTTPMethod AHTTPMethod, const String& AURL, const UTF8String& ABody,
                                 const String& ABodyContentType, bool ARaiseError) override {
    return TKvHTTPClientBase::Request(AHTTPMethod, AURL, ABody, ABodyContentType, ARaiseError);
  }
  TIntf<IKvHTTPResponse> Request(TKvHTTPMethod AHTTPMethod, const String& AURL, bool ARaiseError) override {
    return TKvHTTPClientBase::Request(AHTTPMethod, AURL, ARaiseError);
  }
  using TKvHTTPClientBase::Request;

 protected:
  // Leaves ASession: out of its connection pool, then closed and freed when
  // this client made it, else no longer watched.
  void LeaveSession(TKvHTTPTransportSession* ASession, bool AOwned);
  // The session behind an interface, nil for nil; EInvalidCast when it is
  // not a session of type S.
  template <class S>
  static S* SessionOf(IKvHTTPSession* AValue);
};

// ---------------------------------------------------------------------------
// Connection pool

// What a pooled connection was made for. A request may ride on it only
// when all of it matches: a host name alone would send a request to another
// port, or in the clear to a TLS port, and would let a connection whose
// handshake passed under a flag, or that a server tied to one user (NTLM,
// Negotiate), serve a request without them.
struct TKvHTTPConnectionOrigin {
  String Scheme;
  String HostName;
  Word Port = 0;
  TKvHTTPSecurityFlags SecurityFlags;
  String UserName, Password, ProxyUserName, ProxyPassword;

  bool SameAs(const TKvHTTPConnectionOrigin& AOther) const;
  void Wipe();
};

class TKvHTTPConnection : public TObject {
 public:
  KV_CLASS(TKvHTTPConnection, TObject, u"uKvHTTPClient")
  TKvHTTPConnection();
  ~TKvHTTPConnection() override;

  // Closes the transport's handle.
  virtual void CloseConnection() = 0;

  void* FConnection = nullptr;
  TKvHTTPTimeOuts* FTimeOuts;
  String FHostName;
  TObject* FClientId = nullptr;
  TKvHTTPConnectionOrigin FOrigin;
};
// A class reference to TKvHTTPConnection or a descendant.
using TKvHTTPConnectionClass = TClass;

class TKvHTTPConnections : public TObject {
 public:
  KV_CLASS(TKvHTTPConnections, TObject, u"uKvHTTPClient")
  explicit TKvHTTPConnections(TKvHTTPConnectionClass AConnectionClass);
  ~TKvHTTPConnections() override;
  static TKvHTTPConnections* Create(TKvHTTPConnectionClass AConnectionClass) {
    return New<TKvHTTPConnections>(AConnectionClass);
  }

  // Held around a lookup and the replacement that follows it.
  void Lock() { FCriticalSection->Enter(); }
  void Unlock() { FCriticalSection->Leave(); }
  Integer Count();
  // Without locking.
  TKvHTTPConnection* GetConnection(Integer AIndex);
  TKvHTTPConnection* FindConnection(TObject* AClientId);
  // EListError "The client already has a connection in the list!" when the
  // client has one; the pool is then unchanged.
  TKvHTTPConnection* AddConnection(TObject* AClientId, void* AConnection, TKvHTTPTimeOuts* ATimeOuts,
                                   const String& AHostName);
  void RemoveClient(TObject* AClientId);
  void RemoveConnection(TKvHTTPConnection* AConnection);
  void Clear();

 private:
  static void FreeConnection(TKvHTTPConnection* AConnection);
  TKvCriticalSection* FCriticalSection;
  std::vector<TKvHTTPConnection*> FCache;  // owned
  TKvHTTPConnectionClass FConnectionClass;
};

// A transport handle held by a request or a response. The base only forgets
// the handle; a descendant closes the system's handle in its CloseHandle and
// calls CloseHandle in its own destructor (the base's destructor cannot
// reach the override).
class TKvHTTPRequestHandle : public TInterfacedObject, public virtual IKvHTTPRequestHandle {
 public:
  KV_CLASS(TKvHTTPRequestHandle, TInterfacedObject, u"uKvHTTPClient")
  explicit TKvHTTPRequestHandle(void* AHandle) : FHandle(AHandle) {}
  ~TKvHTTPRequestHandle() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  void* GetHandle(bool ARaiseIfClosed) override;
  void CloseHandle() override { FHandle = nullptr; }

 protected:
  // Atomic: a session closing on another thread closes the handle of a
  // request that is still using it.
  std::atomic<void*> FHandle;
};

// The part both stacks' sessions share: the pool, the open requests, the
// cookie jar and the settings. The stack's own handle calls are virtual;
// a derived session closes itself in its destructor (Close needs them).
class TKvHTTPTransportSession : public TComponent, public virtual IKvHTTPSession, public virtual IKvObject {
 public:
  KV_CLASS(TKvHTTPTransportSession, TComponent, u"uKvHTTPClient")
  TKvHTTPTransportSession(TComponent* AOwner, TKvHTTPConnectionClass AConnectionClass, const String& AUserAgent);
  ~TKvHTTPTransportSession() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TComponent::_AddRef(); }
  int32_t _Release() override { return TComponent::_Release(); }
  TObject* Implementor() override { return this; }
  // The session object behind an IKvHTTPSession (asked through IKvObject, so
  // a facade's interface leads to its component); nil when it has none.
  static TObject* ImplementorOf(IKvHTTPSession* AValue);

  virtual void Open() = 0;
  // Closes the open requests (a call blocked on one ends with 12017), the
  // pooled connections and the session handle.
  void Close();
  // The handle object of a new request handle; nil (the handle closed) while
  // the session closes.
  TIntf<IKvHTTPRequestHandle> AddRequest(void* AHandle);
  void RemoveRequest(void* AHandle);

  bool GetActive() override { return FSession && !FClosing; }
  void SetActive(bool AValue) override { AValue ? Open() : Close(); }
  String GetUserAgent() override { return FUserAgent; }
  void SetUserAgent(const String& AValue) override { FUserAgent = AValue; }
  TKvHTTPAccessType GetAccessType() override { return FAccessType; }
  void SetAccessType(TKvHTTPAccessType AValue) override;
  String GetProxyServer() override { return FProxyServer; }
  void SetProxyServer(const String& AValue) override;
  String GetProxyServerBypass() override { return FProxyServerBypass; }
  void SetProxyServerBypass(const String& AValue) override { FProxyServerBypass = AValue; }
  TKvHTTPCookieList* GetCookies() override { return FCookies; }
  String GetCAFile() override {
    std::lock_guard<std::mutex> L(FHandleLock);
    return FCAFile;
  }
  void SetCAFile(const String& AValue) override;
  // A CA file for every session of the process, both stacks; empty for none.
  static void SetProcessCAFile(const String& AValue);

  void* Handle() const { return FSession; }
  TKvHTTPConnections* Connections() const { return FConnections; }

  // A client joins and leaves the session's notification list through
  // these: clients on several threads may do so at once.
  void AddClient(TComponent* AClient);
  void RemoveClient(TComponent* AClient);

 protected:
  // Closes the session handle without raising.
  virtual void CloseSessionHandle() = 0;
  virtual void CloseRequestHandle(void* AHandle) = 0;
  virtual TIntf<IKvHTTPRequestHandle> NewRequestHandle(void* AHandle) = 0;
  // Hands the CA file to the open session handle (a stack without TLS has
  // nothing to hand it to).
  virtual void ApplyCAFile() {}

  // Held by Open and Close around the session handle: clients on several
  // threads open the session they share.
  std::mutex FHandleLock;
  std::atomic<void*> FSession{nullptr};
  String FCAFile;
  String FUserAgent;
  String FProxyServerBypass;
  String FProxyServer;
  TKvHTTPAccessType FAccessType = atDefault;

 private:
  std::atomic<bool> FClosing{false};  // read by requests sent while another thread closes
  TKvHTTPConnections* FConnections;
  std::mutex FRequestsLock;
  std::vector<TIntf<IKvHTTPRequestHandle>> FRequests;
  std::mutex FClientsLock;
  TKvHTTPCookieList* FCookies;
};

template <class S>
S* TKvHTTPTransportClient::SessionOf(IKvHTTPSession* AValue) {
  if (!AValue) return nullptr;
  auto* LSession = dynamic_cast<S*>(TKvHTTPTransportSession::ImplementorOf(AValue));
  if (!LSession) throw EInvalidCast(u"Invalid class typecast");
  return LSession;
}

// The calls a session of one stack makes on it.
struct TKvHTTPStackCalls {
  void* (*Open)(const String& AUserAgent, TKvHTTPAccessType AAccessType, const String& AProxyServer,
                const String& AProxyServerBypass, bool AAsync);
  bool (*CloseHandle)(void* AHandle, bool ARaise);
  bool (*SetOption)(void* AHandle, DWORD AOption, const void* ABuffer, DWORD ALength);
};

// A session of one of the stacks: its handles open and close through the
// stack's calls, which also serve its destructor's Close. A stack adds the
// class of its request handles (NewRequestHandle).
class TKvHTTPStackSession : public TKvHTTPTransportSession {
 public:
  KV_CLASS(TKvHTTPStackSession, TKvHTTPTransportSession, u"uKvHTTPClient")
  TKvHTTPStackSession(TComponent* AOwner, TKvHTTPConnectionClass AConnectionClass, const String& AUserAgent,
                      const TKvHTTPStackCalls& ACalls)
      : TKvHTTPTransportSession(AOwner, AConnectionClass, AUserAgent), FCalls(ACalls) {}
  ~TKvHTTPStackSession() override;

  // A session whose CA file cannot be handed over stays closed.
  void Open() override;

 protected:
  void CloseSessionHandle() override { FCalls.CloseHandle(FSession, false); }
  void ApplyCAFile() override;
  void CloseRequestHandle(void* AHandle) override { FCalls.CloseHandle(AHandle, false); }

 private:
  TKvHTTPStackCalls FCalls;
};

// The part both stacks' clients share: the session the client makes (of
// ASessionClass, owned by the client) or is given, and the steps before a
// request is made. A stack adds its request (NewRequest) and a typed session.
class TKvHTTPStackClient : public TKvHTTPTransportClient {
 public:
  KV_CLASS(TKvHTTPStackClient, TKvHTTPTransportClient, u"uKvHTTPClient")
  TKvHTTPStackClient(TComponent* AOwner, TClass ASessionClass);
  ~TKvHTTPStackClient() override;

  void Notification(TComponent* AComponent, TOperation AOperation) override;

  // The client's session; one of its own is made when it has none.
  TKvHTTPTransportSession* TransportSession();
  TIntf<IKvHTTPSession> GetSession() override { return TIntf<IKvHTTPSession>(TransportSession()); }
  // EInvalidCast when AValue is not a session of this client's stack.
  void SetSession(IKvHTTPSession* AValue) override;
  TKvHTTPAccessType GetAccessType() override { return TransportSession()->GetAccessType(); }
  void SetAccessType(TKvHTTPAccessType AValue) override { TransportSession()->SetAccessType(AValue); }

  // Makes the session when there is none (with the user agent of the request
  // headers) and opens it.
  void CheckSession();
  TIntf<IKvHTTPRequestEx> PrepareRequest(TKvHTTPMethod AHTTPMethod, const String& AURL, const UTF8String& ABody,
                                         const String& ABodyContentType) override;
  TIntf<IKvHTTPRequestEx> PrepareRequest(TKvHTTPMethod AHTTPMethod, const String& AURL, TStream* ABody,
                                         const String& ABodyContentType) override;

 protected:
  // Another session (nil for none): the one the client made is freed.
  void SetTransportSession(TKvHTTPTransportSession* ASession);
  // The stack's request on the open session; ABody with AOwnsBody is the request's.
  virtual TIntf<IKvHTTPRequestEx> NewRequest(TKvHTTPMethod AHTTPMethod, const String& AURL, TStream* ABody,
                                             bool AOwnsBody, const String& ABodyContentType) = 0;

 private:
  TClass FSessionClass;
  TKvHTTPTransportSession* FSession = nullptr;
  bool FOwnsSession = false;
};

// A request handle of a stack: closing it closes the stack's handle, once,
// also when the session and the request close it at once.
class TKvHTTPStackRequestHandle : public TKvHTTPRequestHandle {
 public:
  KV_CLASS(TKvHTTPStackRequestHandle, TKvHTTPRequestHandle, u"uKvHTTPClient")
  using TCloseFn = bool (*)(void* AHandle, bool ARaise);
  TKvHTTPStackRequestHandle(void* AHandle, TCloseFn AClose) : TKvHTTPRequestHandle(AHandle), FClose(AClose) {}
  ~TKvHTTPStackRequestHandle() override { TKvHTTPStackRequestHandle::CloseHandle(); }
  void CloseHandle() override {
    if (void* H = FHandle.exchange(nullptr)) FClose(H, false);
  }

 private:
  TCloseFn FClose;
};

// ---------------------------------------------------------------------------
// Request and response steps shared by the transports

// A request header text with the value of every Authorization line shown as
// "***": header texts end up in logs.
String KvHideAuthorization(const String& AHeaderText);

// A prepared request: a snapshot of the client taken when it is created
// (later changes of the client do not reach it), the headers and cookies
// queued by AddHeader and AddCookie, and the body.
class TKvHTTPRequestBase : public TInterfacedObject, public virtual IKvHTTPRequestEx {
 public:
  KV_CLASS(TKvHTTPRequestBase, TInterfacedObject, u"uKvHTTPClient")
  // The URL is trimmed and decoded; a URL holding a control character raises
  // EArgumentException "The provided URL is not a valid URL!". A header of
  // the client with an invalid character raises EKvHTTPInvalidArgument.
  // ABody with AOwnsBody is freed with the request, or at once when the
  // request cannot be made.
  TKvHTTPRequestBase(TKvHTTPClientBase* AClient, TKvHTTPMethod AHTTPMethod, const String& AURL, TStream* ABody,
                     bool AOwnsBody, const String& ABodyContentType);
  ~TKvHTTPRequestBase() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  String GetRequestHeaderText() override;
  TStream* GetRequestStream() override { return FBody; }
  String GetURL() override { return FTarget->URL; }
  TKvURLData GetURLData() override { return FTarget->Data; }
  // The same without a copy; it lasts as long as the request.
  const TKvURLData& URLData() const { return FTarget->Data; }
  void AddHeader(const String& AName, const String& AValue) override;
  void AddCookie(const String& AName, const String& AValue) override;
  void CancelRequest() override {}

  TKvHTTPClientBase* Client() const { return FClient; }
  TKvHTTPMethod HTTPMethod() const { return FHTTPMethod; }
  TKvHTTPVersion HTTPVersion() const { return FHTTPVersion; }
  TKvHTTPSecurityFlags SecurityFlags() const { return FSecurityFlags; }
  TKvHTTRedirectPolicy RedirectPolicy() const { return FRedirectPolicy; }
  TKvHTTPCookieHandling CookieHandling() const { return FCookieHandling; }
  TKvHTTPAuthentication Authentication() const { return FAuthentication; }
  const TKvHTTPTimeOuts* TimeOuts() const { return FTimeOuts; }
  const TKvCredentials* ProxyCredentials() const { return FProxyCredentials; }
  const String& BodyContentType() const { return FBodyContentType; }
  // The Connection value of the request headers was close.
  bool CloseConnection() const { return FCloseConnection; }
  // What the pooled connection of this request must have been made for.
  TKvHTTPConnectionOrigin ConnectionOrigin() const;
  // ConnectionOrigin().SameAs(AOrigin), without the copies.
  bool MadeFor(const TKvHTTPConnectionOrigin& AOrigin) const;
  // The client's request headers as rendered when the request was made.
  const TKvHTTPHeaderList* RenderedHeaders() const { return FHeaders.get(); }
  const TKvHTTPHeaders& QueuedHeaders() const { return FQueuedHeaders; }

  // Every header line to send: the rendered headers, the content type, the
  // queued headers (each replacing a line of its name), the Cookie header
  // with the matching cookies of AJar (chManual only, AJar may be nil) and
  // the queued cookies, and the bearer token with authOAuth2.
  // With ADrop, the rendered lines it picks are left out.
  TKvHTTPHeaderList* BuildHeaders(TKvHTTPCookieList* AJar, bool (*ADrop)(StringView ALine) = nullptr);
  // Adds each "Set-Cookie" line of an answer to AJar with this request's URL data.
  void StoreCookies(TKvHTTPCookieList* AJar, const TKvHTTPHeaderList* AResponseHeaders) const;

 protected:
  // The transport's exception for a refused request operation.
  [[noreturn]] virtual void RaiseRequestError(const String& AMsg);

 private:
  // Frees what the request owns and wipes its secrets.
  void FreeOwned();
  TKvHTTPClientBase* FClient;
  TKvHTTPMethod FHTTPMethod;
  TKvHTTPVersion FHTTPVersion;
  std::shared_ptr<const TKvHTTPRequestTarget> FTarget;
  // Shared with the client's other requests until its headers change.
  std::shared_ptr<const TKvHTTPHeaderList> FHeaders;
  TKvHTTPSecurityFlags FSecurityFlags;
  TKvHTTRedirectPolicy FRedirectPolicy;
  TKvHTTPCookieHandling FCookieHandling;
  TKvHTTPAuthentication FAuthentication;
  TKvHTTPTimeOuts* FTimeOuts;
  TKvCredentials* FProxyCredentials;
  String FBearerToken;
  bool FCloseConnection;
  TStream* FBody;
  bool FOwnsBody;
  String FBodyContentType;
  TKvHTTPHeaders FQueuedHeaders;
  TKvHTTPHeaders FQueuedCookies;
};

// The answer to one request: status and header lines as received, the body
// read from the transport on demand.
class TKvHTTPResponseBase : public TInterfacedObject, public virtual IKvHTTPResponse {
 public:
  KV_CLASS(TKvHTTPResponseBase, TInterfacedObject, u"uKvHTTPClient")
  // AHeaderText is the raw header block (the status line may lead it).
  TKvHTTPResponseBase(TKvHTTPClientBase* AClient, String AURL, const TKvHTTPStatus& AStatus,
                      const String& AHeaderText);
  ~TKvHTTPResponseBase() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  TKvHTTPStatus GetStatus() override { return FStatus; }
  TKvHTTPHeaderList* GetHeaders() override { return FHeaders; }
  // By default from the header lines; a transport may ask its stack.
  String GetHeader(const String& AName) override;
  // The first "Set-Cookie" line whose value begins with the name and "=";
  // everything after that "=", attributes included.
  String GetCookie(const String& AName) override;
  // Appends the body to AStream block by block, firing OnProgress; a body
  // whose Content-Encoding is deflate is inflated (zlib-wrapped when the
  // first byte is 0x78, raw deflate otherwise) and replaces the stream's
  // content.
  void GetResponseData(TStream* AStream) override;
  // The body as UTF-8 text, read once.
  String GetResponse() override;
  // 200 to 299 pass; 401 and 407 raise the transport's API exception with
  // code 12015 and the URL for the function; any other status raises
  // EKvHTTPException with the body as message and the status as code.
  void CheckError() override;

  const String& URL() const { return FURL; }

 protected:
  // The number of body bytes the transport has ready (0: the body is done).
  virtual Cardinal QueryDataAvailable() = 0;
  // Reads up to ACount bytes; the number read.
  virtual Cardinal ReadData(void* ABuffer, Cardinal ACount) = 0;
  // The transport's API exception for a refused authentication.
  [[noreturn]] virtual void RaiseAuthenticationError(Cardinal AErrorCode);

 private:
  TKvHTTPClientBase* FClient;
  String FURL;
  TKvHTTPStatus FStatus;
  TKvHTTPHeaderList* FHeaders;
  TKvStringStream* FResponseText = nullptr;
};

}  // namespace Korvane
