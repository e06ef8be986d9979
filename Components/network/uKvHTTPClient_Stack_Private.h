// The request and response steps both stacks share (WinHTTP and WinINet):
// the pooled connection, the request handle held with the session, the body
// and the header lines the stack adds, and the answer handed to the client.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "uKvHTTPClient.h"

namespace Korvane {

class TKvHTTPStackRequest : public TKvHTTPRequestBase {
 public:
  KV_CLASS(TKvHTTPStackRequest, TKvHTTPRequestBase, u"uKvHTTPClient")
  // The stack's connection of a session handle, made when the pool has none
  // fit for the request; called with the pool locked.
  using TConnectFn = void* (*)(void* ASessionHandle, const TKvURLData& AURLData, const TKvHTTPTimeOuts* ATimeOuts);
  // The URL's credentials, else the client's, answer the request. AClient's
  // session must be open.
  TKvHTTPStackRequest(TKvHTTPStackClient* AClient, TKvHTTPMethod AMethod, const String& AURL, TStream* ABody,
                      bool AOwnsBody, const String& ABodyContentType, TConnectFn AConnect);
  ~TKvHTTPStackRequest() override;

  // A failed send closes the client's connection with the request.
  TIntf<IKvHTTPResponse> SendRequest() override;
  // From any thread: it may come while the sending thread takes its handle.
  void CancelRequest() override;

 protected:
  virtual TIntf<IKvHTTPResponse> DoSend() = 0;
  // Holds the stack's new request handle with the session; EAbort when the
  // session is closing.
  void HoldRequestHandle(void* AHandle);
  // The body once in memory: every attempt sends the same bytes. A request
  // stream in memory is sent from where it is (from its position), any other
  // is read into AHeld; the view lasts while the stream and AHeld do.
  std::string_view ReadBody(std::string& AHeld);
  // The headers to add to the stack's request: BuildHeaders without the
  // ones the stack takes from its open call (User-Agent, Referer, Accept),
  // after AAdjust (when given) has seen them.
  using THeaderListPtr = std::unique_ptr<TKvHTTPHeaderList, void (*)(TKvHTTPHeaderList*)>;
  THeaderListPtr AddedHeaders(const std::function<void(TKvHTTPHeaderList*)>& AAdjust = {});
  // The same as one text of lines, each ending in CRLF.
  String HeaderLines(const std::function<void(TKvHTTPHeaderList*)>& AAdjust = {});
  // The answer: its cookies go into the session's jar, then OnResponse.
  TIntf<IKvHTTPResponse> Answer(TKvHTTPResponseBase* AResponse);

  TKvHTTPTransportSession* FSession;
  TKvHTTPConnection* FConnection = nullptr;
  // The stack's handle of it, taken while the pool was locked: a later
  // request of the client may replace (and free) the pooled connection
  // before this one is sent, which then fails on the closed handle.
  void* FConnectionHandle = nullptr;
  // Opened for this request. A kept connection matched the request's origin,
  // credentials and proxy credentials included, so it already holds them.
  bool FNewConnection = false;
  // Set by the sending thread, read by a cancelling one under FHandleLock.
  TIntf<IKvHTTPRequestHandle> FRequestHandle;
  std::mutex FHandleLock;
  bool FCloseConnection;
  // The request's URL data, the client's credentials in for the URL's own.
  const TKvURLData& FURLData;
};

// The answer of a stack's request: it keeps the request (and so its pooled
// connection) and reads through the request's handle.
class TKvHTTPStackResponse : public TKvHTTPResponseBase {
 public:
  KV_CLASS(TKvHTTPStackResponse, TKvHTTPResponseBase, u"uKvHTTPClient")
  TKvHTTPStackResponse(TKvHTTPClientBase* AClient, IKvHTTPRequestEx* ARequest, TIntf<IKvHTTPRequestHandle> AHandle,
                       const TKvHTTPStatus& AStatus, const String& AHeaderText)
      : TKvHTTPResponseBase(AClient, ARequest->GetURL(), AStatus, AHeaderText),
        FRequest(ARequest),
        FRequestHandle(std::move(AHandle)) {}

 protected:
  IKvHTTPRequestEx* Request() const { return FRequest.get(); }
  // The stack's request handle; EAbort when it has been closed.
  void* RequestHandle() { return FRequestHandle->GetHandle(true); }

 private:
  TIntf<IKvHTTPRequestEx> FRequest;
  TIntf<IKvHTTPRequestHandle> FRequestHandle;
};

}  // namespace Korvane
