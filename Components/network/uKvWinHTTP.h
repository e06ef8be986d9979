// Unit uKvWinHTTP: HTTP requests over the WinHTTP stack (the transport of
// services): the session, the client and their request and response.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "uKvHTTPClient.h"
#include "uKvWinHTTPH.h"

namespace Korvane {

// The order is the index into the bit table in TKvWinHTTPRequest's constructor. A new value needs
// an entry there and a higher loop bound.
enum TWinHTTPSecureProtocol : uint8_t { sprotSSL2,
                                        sprotSSL3,
                                        sprotTLS1,
                                        sprotTLS1_1,
                                        sprotTLS1_2 };
using TWinHTTPSecureProtocols = TSet<TWinHTTPSecureProtocol>;

// Lets a response ask its request which scheme a challenge named first; CheckError needs that to
// recognise NTLM or NEGOTIATE over HTTP/1.0.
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

// Hands its base WinHttpCloseHandle as the way to close the handle it holds.
class TKvWinHTTPRequestHandle : public TKvHTTPStackRequestHandle {
 public:
  KV_CLASS(TKvWinHTTPRequestHandle, TKvHTTPStackRequestHandle, u"uKvWinHTTP")
  explicit TKvWinHTTPRequestHandle(void* AHandle) : TKvHTTPStackRequestHandle(AHandle, &WinHttpCloseHandle) {}
};

class TKvWinHTTPSession : public TKvHTTPStackSession {
 public:
  KV_CLASS(TKvWinHTTPSession, TKvHTTPStackSession, u"uKvWinHTTP")
  explicit TKvWinHTTPSession(TComponent* AOwner);
  // Read when a request is constructed, so a change affects later requests. Empty keeps the
  // engine's own choice.
  TWinHTTPSecureProtocols SecureProtocols;

 protected:
  TIntf<IKvHTTPRequestHandle> NewRequestHandle(void* AHandle) override;
};

class TKvWinHTTPClient : public TKvHTTPStackClient {
 public:
  KV_CLASS(TKvWinHTTPClient, TKvHTTPStackClient, u"uKvWinHTTP")
  explicit TKvWinHTTPClient(TComponent* AOwner) : TKvHTTPStackClient(AOwner, TKvWinHTTPSession::StaticClass()) {}

  // The cast relies on the transport session being a TKvWinHTTPSession, the class the constructor
  // names to the base.
  TKvWinHTTPSession* Session() { return static_cast<TKvWinHTTPSession*>(TransportSession()); }
  void SetSession(TKvWinHTTPSession* ASession) { SetTransportSession(ASession); }
  using TKvHTTPStackClient::SetSession;
  TWINHTTP_AUTH_SCHEME ProxyAuthentication() const { return FProxyAuthentication; }

 protected:
  TIntf<IKvHTTPRequestEx> NewRequest(TKvHTTPMethod AHTTPMethod, const String& AURL, TStream* ABody, bool AOwnsBody,
                                     const String& ABodyContentType) override;

 private:
  // Used for proxy credentials set before the first send; after a 407 the scheme that the proxy
  // names is used for the repeat.
  TWINHTTP_AUTH_SCHEME FProxyAuthentication = asBASIC;
};

}  // namespace Korvane
