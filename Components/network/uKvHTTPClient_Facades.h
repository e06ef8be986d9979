// Unit uKvHTTPClient: the facades that pick a transport by one Boolean and
// are used only through the client and session interfaces.
#pragma once

#include "uKvHTTPClient.h"

namespace Korvane {

// One object stands in for either transport's client. The constructor makes a WinHTTP or a WinINet
// component, and the members below pass their calls on to it through FIntf. No setting is stored
// here: a value written through the facade goes to the component, and a read asks the component
// again.
class TKvHTTPClient : public TInterfacedObject, public virtual IKvHTTPClient {
 public:
  KV_CLASS(TKvHTTPClient, TInterfacedObject, u"uKvHTTPClient")
  // A WinHTTP client for a service (ANTService), else a WinINet client.
  explicit TKvHTTPClient(bool ANTService);
  // FIntf is cleared before FObj is freed. In the other order the interface would release its
  // reference on an object that no longer exists.
  ~TKvHTTPClient() override;

  // Answers IKvHTTPClient with the facade itself, so whoever asks for the client interface holds
  // the facade and keeps it alive. Other IIDs are left to TInterfacedObject.
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  // Reference counting is settled on the counter of TInterfacedObject, whichever base a call comes
  // through. The count is the facade's own and not the component's.
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  // Gives out the transport component, not the facade. TKvOAuth::TestRedirectURL relies on this
  // when it casts the result to TKvHTTPClientBase. The facade frees the component, so the pointer
  // must not outlive it.
  TComponent* GetAsComponent() override { return FObj; }
  TIntf<IKvHTTPSession> GetSession() override { return FIntf->GetSession(); }
  TKvHTTPCookieHandling GetCookieHandling() override { return FIntf->GetCookieHandling(); }
  TKvHTTPAccessType GetAccessType() override { return FIntf->GetAccessType(); }
  TKvHTTPAuthentication GetAuthentication() override { return FIntf->GetAuthentication(); }
  TKvCredentials* GetCredentials() override { return FIntf->GetCredentials(); }
  TKvCredentials* GetProxyCredentials() override { return FIntf->GetProxyCredentials(); }
  TKvOAuth* GetOAuth() override { return FIntf->GetOAuth(); }
  TKvHTTPRequestHeaders* GetRequestHeaders() override { return FIntf->GetRequestHeaders(); }
  TKvHTTPSecurityFlags GetSecurityFlags() override { return FIntf->GetSecurityFlags(); }
  TKvHTTPVersion GetHTTPVersion() override { return FIntf->GetHTTPVersion(); }
  TKvHTTPTimeOuts* GetTimeOuts() override { return FIntf->GetTimeOuts(); }
  TKvHTTRedirectPolicy GetRedirectPolicy() override { return FIntf->GetRedirectPolicy(); }
  TKvHTTPProgress GetOnProgress() override { return FIntf->GetOnProgress(); }
  TKvHTTPOnRequest GetOnRequest() override { return FIntf->GetOnRequest(); }
  TKvHTTPOnRequestError GetOnRequestError() override { return FIntf->GetOnRequestError(); }
  TKvHTTPOnResponse GetOnResponse() override { return FIntf->GetOnResponse(); }
  TKvHTTPOnGetClientCertificate GetOnGetClientCertificate() override { return FIntf->GetOnGetClientCertificate(); }
  // AValue may be a TKvHTTPSession facade as well as a session component: that facade answers a
  // query for IKvObject with the component behind it. Nothing here compares the session's
  // transport with the client's.
  void SetSession(IKvHTTPSession* AValue) override { FIntf->SetSession(AValue); }
  void SetCookieHandling(TKvHTTPCookieHandling AValue) override { FIntf->SetCookieHandling(AValue); }
  void SetAccessType(TKvHTTPAccessType AValue) override { FIntf->SetAccessType(AValue); }
  void SetAuthentication(TKvHTTPAuthentication AValue) override { FIntf->SetAuthentication(AValue); }
  void SetCredentials(TKvCredentials* AValue) override { FIntf->SetCredentials(AValue); }
  void SetProxyCredentials(TKvCredentials* AValue) override { FIntf->SetProxyCredentials(AValue); }
  void SetOAuth(TKvOAuth* AValue) override { FIntf->SetOAuth(AValue); }
  void SetRequestHeaders(TKvHTTPRequestHeaders* AValue) override { FIntf->SetRequestHeaders(AValue); }
  void SetSecurityFlags(TKvHTTPSecurityFlags AValue) override { FIntf->SetSecurityFlags(AValue); }
  void SetHTTPVersion(TKvHTTPVersion AValue) override { FIntf->SetHTTPVersion(AValue); }
  void SetTimeOuts(TKvHTTPTimeOuts* AValue) override { FIntf->SetTimeOuts(AValue); }
  void SetRedirectPolicy(TKvHTTRedirectPolicy AValue) override { FIntf->SetRedirectPolicy(AValue); }
  void SetOnProgress(TKvHTTPProgress AValue) override { FIntf->SetOnProgress(AValue); }
  void SetOnRequest(TKvHTTPOnRequest AValue) override { FIntf->SetOnRequest(AValue); }
  void SetOnRequestError(TKvHTTPOnRequestError AValue) override { FIntf->SetOnRequestError(AValue); }
  void SetOnResponse(TKvHTTPOnResponse AValue) override { FIntf->SetOnResponse(AValue); }
  void SetOnGetClientCertificate(TKvHTTPOnGetClientCertificate AValue) override { FIntf->SetOnGetClientCertificate(AValue); }
  TKvHTTPMethods Options(const String& AURL, TStream* AOutput) override { return FIntf->Options(AURL, AOutput); }
  // The two overloads differ only in the body, UTF-8 text here and a stream in the next, and pass
  // it on with its content type.
  TIntf<IKvHTTPRequestEx> PrepareRequest(TKvHTTPMethod AHTTPMethod, const String& AURL, const UTF8String& ABody, const String& ABodyContentType) override { return FIntf->PrepareRequest(AHTTPMethod, AURL, ABody, ABodyContentType); }
  TIntf<IKvHTTPRequestEx> PrepareRequest(TKvHTTPMethod AHTTPMethod, const String& AURL, TStream* ABody, const String& ABodyContentType) override { return FIntf->PrepareRequest(AHTTPMethod, AURL, ABody, ABodyContentType); }
  // ARaiseError is handed on untouched, as in the other two overloads. The OAuth code passes false
  // to it so that it can read the status and the error body itself.
  TIntf<IKvHTTPResponse> Request(TKvHTTPMethod AHTTPMethod, const String& AURL, TStream* ABody, const String& ABodyContentType, bool ARaiseError) override { return FIntf->Request(AHTTPMethod, AURL, ABody, ABodyContentType, ARaiseError); }
  TIntf<IKvHTTPResponse> Request(TKvHTTPMethod AHTTPMethod, const String& AURL, const UTF8String& ABody, const String& ABodyContentType, bool ARaiseError) override { return FIntf->Request(AHTTPMethod, AURL, ABody, ABodyContentType, ARaiseError); }
  TIntf<IKvHTTPResponse> Request(TKvHTTPMethod AHTTPMethod, const String& AURL, bool ARaiseError) override { return FIntf->Request(AHTTPMethod, AURL, ARaiseError); }

 private:
  // The component, owned by this object: it is made with a null owner and freed in the destructor.
  // It is held as TComponent because the two transports are different classes.
  TComponent* FObj;
  // The same object as FObj, seen through its client interface. Both branches of the constructor
  // set it, so the forwarding members use it without a null test.
  TIntf<IKvHTTPClient> FIntf;
};

// The session counterpart of TKvHTTPClient, built the same way: one component chosen at
// construction, with each session property read from it and written to it.
class TKvHTTPSession : public TInterfacedObject, public virtual IKvHTTPSession {
 public:
  KV_CLASS(TKvHTTPSession, TInterfacedObject, u"uKvHTTPClient")
  // A WinHTTP session for a service (ANTService), else a WinINet session.
  explicit TKvHTTPSession(bool ANTService);
  // Clears FIntf first and then frees FObj, for the same reason as in the client facade.
  ~TKvHTTPSession() override;

  // Unlike the client facade, this one answers IKvObject with the component's identity instead of
  // its own. Code that goes from that interface to the object therefore reaches the real session.
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  bool GetActive() override { return FIntf->GetActive(); }
  String GetUserAgent() override { return FIntf->GetUserAgent(); }
  TKvHTTPAccessType GetAccessType() override { return FIntf->GetAccessType(); }
  String GetProxyServer() override { return FIntf->GetProxyServer(); }
  String GetProxyServerBypass() override { return FIntf->GetProxyServerBypass(); }
  // The jar belongs to the component, so clients that share this session share its cookies too.
  // The pointer is good only while the facade lives.
  TKvHTTPCookieList* GetCookies() override { return FIntf->GetCookies(); }
  void SetActive(bool AValue) override { FIntf->SetActive(AValue); }
  void SetUserAgent(const String& AValue) override { FIntf->SetUserAgent(AValue); }
  void SetAccessType(TKvHTTPAccessType AValue) override { FIntf->SetAccessType(AValue); }
  void SetProxyServer(const String& AValue) override { FIntf->SetProxyServer(AValue); }
  void SetProxyServerBypass(const String& AValue) override { FIntf->SetProxyServerBypass(AValue); }
  String GetCAFile() override { return FIntf->GetCAFile(); }
  void SetCAFile(const String& AValue) override { FIntf->SetCAFile(AValue); }
  // The session component, for a client's SetSession.
  IKvHTTPSession* Component() const { return FIntf.get(); }

 private:
  // Owned and freed in the destructor, after FIntf has let go of it.
  TComponent* FObj;
  // Points at the object in FObj from construction to destruction; Component() lends it out
  // without adding a reference.
  TIntf<IKvHTTPSession> FIntf;
};

}  // namespace Korvane
