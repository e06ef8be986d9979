// Unit uKvWinINet: HTTP requests over the WinINet stack, the suite's
// default transport: the session, the client and their request and response.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "uKvHTTPClient.h"
#include "uKvWinINetH.h"

namespace Korvane {

class TKvWinINetClient;

// A pooled connection: closing it closes the stack's connection handle.
class TKvInetConnection : public TKvHTTPConnection {
 public:
  KV_CLASS(TKvInetConnection, TKvHTTPConnection, u"uKvWinINet")
  ~TKvInetConnection() override;
  void CloseConnection() override;
};

class TKvInetRequestHandle : public TKvHTTPStackRequestHandle {
 public:
  KV_CLASS(TKvInetRequestHandle, TKvHTTPStackRequestHandle, u"uKvWinINet")
  explicit TKvInetRequestHandle(void* AHandle) : TKvHTTPStackRequestHandle(AHandle, &InternetCloseHandle) {}
};

class TKvWinINetSession : public TKvHTTPStackSession {
 public:
  KV_CLASS(TKvWinINetSession, TKvHTTPStackSession, u"uKvWinINet")
  explicit TKvWinINetSession(TComponent* AOwner);

 protected:
  TIntf<IKvHTTPRequestHandle> NewRequestHandle(void* AHandle) override;
};

using TKvWinINetClientOnError =
    std::function<void(TObject* Sender, Cardinal AErrorCode, HWND& AErrorDialogParentHandle, bool& AAllowContinue)>;

class TKvWinINetClient : public TKvHTTPStackClient {
 public:
  KV_CLASS(TKvWinINetClient, TKvHTTPStackClient, u"uKvWinINet")
  explicit TKvWinINetClient(TComponent* AOwner) : TKvHTTPStackClient(AOwner, TKvWinINetSession::StaticClass()) {}
  ~TKvWinINetClient() override;

  TKvWinINetSession* Session() { return static_cast<TKvWinINetSession*>(TransportSession()); }
  void SetSession(TKvWinINetSession* ASession) { SetTransportSession(ASession); }
  using TKvHTTPStackClient::SetSession;
  // WinINet cannot ignore a wrong usage: that flag is dropped.
  void SetSecurityFlags(TKvHTTPSecurityFlags AValue) override;
  // Kinds WinINet does not offer are stored as authNone.
  void SetAuthentication(TKvHTTPAuthentication AValue) override;

  bool DisableCache = false;
  HWND ErrorDlgParent = nullptr;
  TKvWinINetClientOnError OnError;
  void EnableErrorDialog(HWND AParentHandle) { ErrorDlgParent = AParentHandle; }
  void DisableErorDialog() { ErrorDlgParent = nullptr; }

 protected:
  TIntf<IKvHTTPRequestEx> NewRequest(TKvHTTPMethod AHTTPMethod, const String& AURL, TStream* ABody, bool AOwnsBody,
                                     const String& ABodyContentType) override;

 private:
  friend class TKvWinINetBasicAccess;
  // The Authorization value of Basic for the credentials it was made of:
  // made again only when they change; wiped when replaced and at the end.
  std::mutex FBasicLock;
  String FBasicUser, FBasicPassword, FBasicValue;
};

}  // namespace Korvane
