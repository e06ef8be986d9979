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

class TKvWinINetSession : public TKvHTTPTransportSession {
 public:
  KV_CLASS(TKvWinINetSession, TKvHTTPTransportSession, u"uKvWinINet")
  explicit TKvWinINetSession(TComponent* AOwner);
  ~TKvWinINetSession() override;

  void Open() override;

 protected:
  void CloseSessionHandle() override;
  void ApplyCAFile() override;
  void CloseRequestHandle(void* AHandle) override;
  TIntf<IKvHTTPRequestHandle> NewRequestHandle(void* AHandle) override;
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
