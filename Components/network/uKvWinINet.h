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

class TKvInetRequestHandle : public TKvHTTPRequestHandle {
 public:
  KV_CLASS(TKvInetRequestHandle, TKvHTTPRequestHandle, u"uKvWinINet")
  using TKvHTTPRequestHandle::TKvHTTPRequestHandle;
  ~TKvInetRequestHandle() override { TKvInetRequestHandle::CloseHandle(); }
  void CloseHandle() override;
};

class TKvWinINetSession : public TComponent, public virtual IKvHTTPSession {
 public:
  KV_CLASS(TKvWinINetSession, TComponent, u"uKvWinINet")
  explicit TKvWinINetSession(TComponent* AOwner);
  ~TKvWinINetSession() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TComponent::_AddRef(); }
  int32_t _Release() override { return TComponent::_Release(); }

  void Open();
  void Close();
  // The handle object of a new request handle; nil (the handle closed) while
  // the session closes.
  TIntf<IKvHTTPRequestHandle> AddRequest(HINTERNET AHandle);
  void RemoveRequest(HINTERNET AHandle);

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

  HINTERNET Handle() const { return FSession; }
  TKvHTTPConnections* Connections() const { return FConnections; }

 private:
  HINTERNET FSession = nullptr;
  std::atomic<bool> FClosing{false};  // read by requests sent while another thread closes
  TKvHTTPConnections* FConnections;
  std::mutex FRequestsLock;
  std::vector<TIntf<IKvHTTPRequestHandle>> FRequests;
  TKvHTTPCookieList* FCookies;
  String FUserAgent = u"Korvane WinINet Client";
  String FProxyServerBypass;
  String FProxyServer;
  TKvHTTPAccessType FAccessType = atDefault;
};

using TKvWinINetClientOnError =
    std::function<void(TObject* Sender, Cardinal AErrorCode, HWND& AErrorDialogParentHandle, bool& AAllowContinue)>;

class TKvWinINetClient : public TKvHTTPTransportClient {
 public:
  KV_CLASS(TKvWinINetClient, TKvHTTPTransportClient, u"uKvWinINet")
  explicit TKvWinINetClient(TComponent* AOwner);
  ~TKvWinINetClient() override;

  void Notification(TComponent* AComponent, TOperation AOperation) override;

  TKvWinINetSession* Session();
  void SetSession(TKvWinINetSession* ASession);
  TIntf<IKvHTTPSession> GetSession() override;
  void SetSession(IKvHTTPSession* AValue) override;
  TKvHTTPAccessType GetAccessType() override { return Session()->GetAccessType(); }
  void SetAccessType(TKvHTTPAccessType AValue) override { Session()->SetAccessType(AValue); }
  // WinINet cannot ignore a wrong usage: that flag is dropped.
  void SetSecurityFlags(TKvHTTPSecurityFlags AValue) override;
  // Kinds WinINet does not offer are stored as authNone.
  void SetAuthentication(TKvHTTPAuthentication AValue) override;

  bool DisableCache = false;
  HWND ErrorDlgParent = nullptr;
  TKvWinINetClientOnError OnError;
  void EnableErrorDialog(HWND AParentHandle) { ErrorDlgParent = AParentHandle; }
  void DisableErorDialog() { ErrorDlgParent = nullptr; }

  void CheckSession();
  TIntf<IKvHTTPRequestEx> PrepareRequest(TKvHTTPMethod AHTTPMethod, const String& AURL, const UTF8String& ABody,
                                         const String& ABodyContentType) override;
  TIntf<IKvHTTPRequestEx> PrepareRequest(TKvHTTPMethod AHTTPMethod, const String& AURL, TStream* ABody,
                                         const String& ABodyContentType) override;

 private:
  TKvWinINetSession* FSession = nullptr;
  bool FOwnsSession = false;
};

} // namespace Korvane
