// Unit uKvWinHTTP: HTTP requests over the WinHTTP stack (the transport of
// services): the session, the client and their request and response.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "uKvHTTPClient.h"
#include "uKvWinHTTPH.h"

namespace Korvane {

enum TWinHTTPSecureProtocol : uint8_t { sprotSSL2, sprotSSL3, sprotTLS1, sprotTLS1_1, sprotTLS1_2 };
using TWinHTTPSecureProtocols = TSet<TWinHTTPSecureProtocol>;

class IKvHTTPRequestEx1 : public virtual IKvHTTPRequestEx {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5C300043-697A-4D47-9BEC-53E3FA580ACE}");
  virtual TWINHTTP_AUTH_SCHEME GetFirstAuthScheme() = 0;
  virtual TWINHTTP_AUTH_SCHEME GetFirstProxyAuthScheme() = 0;
};

class TKvWinHTTPConnection : public TKvHTTPConnection {
 public:
  KV_CLASS(TKvWinHTTPConnection, TKvHTTPConnection, u"uKvWinHTTP")
  void CloseConnection() override;
};

class TKvWinHTTPRequestHandle : public TKvHTTPRequestHandle {
 public:
  KV_CLASS(TKvWinHTTPRequestHandle, TKvHTTPRequestHandle, u"uKvWinHTTP")
  using TKvHTTPRequestHandle::TKvHTTPRequestHandle;
  ~TKvWinHTTPRequestHandle() override { TKvWinHTTPRequestHandle::CloseHandle(); }
  void CloseHandle() override;
};

class TKvWinHTTPSession : public TKvHTTPTransportSession {
 public:
  KV_CLASS(TKvWinHTTPSession, TKvHTTPTransportSession, u"uKvWinHTTP")
  explicit TKvWinHTTPSession(TComponent* AOwner);
  ~TKvWinHTTPSession() override;

  void Open() override;
  TWinHTTPSecureProtocols SecureProtocols;

 protected:
  void CloseSessionHandle() override;
  void ApplyCAFile() override;
  void CloseRequestHandle(void* AHandle) override;
  TIntf<IKvHTTPRequestHandle> NewRequestHandle(void* AHandle) override;
};

class TKvWinHTTPClient : public TKvHTTPTransportClient {
 public:
  KV_CLASS(TKvWinHTTPClient, TKvHTTPTransportClient, u"uKvWinHTTP")
  explicit TKvWinHTTPClient(TComponent* AOwner);
  ~TKvWinHTTPClient() override;

  void Notification(TComponent* AComponent, TOperation AOperation) override;

  TKvWinHTTPSession* Session();
  void SetSession(TKvWinHTTPSession* ASession);
  TIntf<IKvHTTPSession> GetSession() override;
  void SetSession(IKvHTTPSession* AValue) override;
  TKvHTTPAccessType GetAccessType() override { return Session()->GetAccessType(); }
  void SetAccessType(TKvHTTPAccessType AValue) override { Session()->SetAccessType(AValue); }
  TWINHTTP_AUTH_SCHEME ProxyAuthentication() const { return FProxyAuthentication; }

  void CheckSession();
  TIntf<IKvHTTPRequestEx> PrepareRequest(TKvHTTPMethod AHTTPMethod, const String& AURL, const UTF8String& ABody,
                                         const String& ABodyContentType) override;
  TIntf<IKvHTTPRequestEx> PrepareRequest(TKvHTTPMethod AHTTPMethod, const String& AURL, TStream* ABody,
                                         const String& ABodyContentType) override;

 private:
  TKvWinHTTPSession* FSession = nullptr;
  bool FOwnsSession = false;
  TWINHTTP_AUTH_SCHEME FProxyAuthentication = asBASIC;
};

} // namespace Korvane
