// A transport over canned answers: the client contract is tested before any
// socket exists. Each request takes the next answer of its client's queue;
// what was sent is kept for the test to look at.
#pragma once

#include <deque>
#include <mutex>

#include "uKvHTTPClient.h"

namespace KvNetTest {

using namespace Korvane;

// Replaces the network by a queue held in the client: a test fills Answers, and each SendRequest
// takes one off the front, records in Sent what would have gone out, and wraps the answer in a
// response object. The session owns the cookie jar that its requests share, so cookies stored from
// one answer are there when a later request builds its headers. A request takes its session when
// it is made, not when it is sent. With the queue empty, sending reports an error and throws.
KV_DECLARE_EXCEPTION(EKvTestHTTPException, EKvHTTPClientApiException, u"KvTestTransport")

struct TCannedAnswer {
  Word Status = 200;
  String StatusText = u"OK";
  String Headers;          // header lines, CR LF separated
  std::string Body;        // the bytes on the wire
  Cardinal BlockSize = 0;  // 0: the whole body in one block
};

struct TSentRequest {
  TKvHTTPMethod Method;
  String URL;
  String HeaderText;
  std::string Body;
};

class TKvTestHTTPSession : public TInterfacedObject, public virtual IKvHTTPSession {
 public:
  KV_CLASS(TKvTestHTTPSession, TInterfacedObject, u"KvTestTransport")
  TKvTestHTTPSession() : FCookies(TKvHTTPCookieList::Create()) {}
  // GetCookies lends out this same list, so its pointer is good only while the session lives.
  ~TKvTestHTTPSession() override { FCookies->Free(); }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvHTTPSession>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  // Both bases declare the counting methods; forwarding them here keeps one count, whichever base
  // a caller holds.
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  bool GetActive() override { return FActive; }
  String GetUserAgent() override { return FUserAgent; }
  TKvHTTPAccessType GetAccessType() override { return FAccessType; }
  String GetProxyServer() override { return FProxyServer; }
  String GetProxyServerBypass() override { return FProxyBypass; }
  TKvHTTPCookieList* GetCookies() override { return FCookies; }
  void SetActive(bool AValue) override { FActive = AValue; }
  void SetUserAgent(const String& AValue) override {
    KvCheckHTTPHeader(u"User-Agent", AValue);
    FUserAgent = AValue;
  }
  // Going back to atDefault forgets the proxy server but keeps the bypass list, so set the access
  // type before the server, not after it.
  void SetAccessType(TKvHTTPAccessType AValue) override {
    FAccessType = AValue;
    if (AValue == atDefault) FProxyServer.clear();
  }
  // A non-empty server switches to atProxy by itself; an empty one leaves the access type as it
  // was.
  void SetProxyServer(const String& AValue) override {
    FProxyServer = AValue;
    if (!AValue.empty()) FAccessType = atProxy;
  }
  void SetProxyServerBypass(const String& AValue) override { FProxyBypass = AValue; }
  String GetCAFile() override { return FCAFile; }
  void SetCAFile(const String& AValue) override { FCAFile = AValue; }

 private:
  String FCAFile;
  TKvHTTPCookieList* FCookies;
  bool FActive = false;
  String FUserAgent;
  TKvHTTPAccessType FAccessType = atDefault;
  String FProxyServer, FProxyBypass;
};

class TKvTestHTTPClient;

class TKvTestHTTPResponse : public TKvHTTPResponseBase {
 public:
  KV_CLASS(TKvTestHTTPResponse, TKvHTTPResponseBase, u"KvTestTransport")
  TKvTestHTTPResponse(TKvHTTPClientBase* AClient, const String& AURL, const TCannedAnswer& AAnswer)
      : TKvHTTPResponseBase(AClient, AURL, TKvHTTPStatus{AAnswer.Status, AAnswer.StatusText},
                            u"HTTP/1.1 " + IntToStr(AAnswer.Status) + u" " + AAnswer.StatusText + u"\r\n" +
                                AAnswer.Headers),
        FBody(AAnswer.Body),
        FBlockSize(AAnswer.BlockSize) {}
  // How often the body was read from the "wire".
  int Reads = 0;

 protected:
  // Announces at most one block. With a body of 10 bytes and a BlockSize of 4, a reader that takes
  // just what is announced sees 4, 4, 2 and then 0, which marks the end.
  Cardinal QueryDataAvailable() override {
    const size_t LLeft = FBody.size() - FPos;
    return static_cast<Cardinal>(FBlockSize && LLeft > FBlockSize ? FBlockSize : LLeft);
  }
  // Bounded by ACount and the bytes left, not by the block size. A call at the end of the body
  // copies nothing but still counts in Reads.
  Cardinal ReadData(void* ABuffer, Cardinal ACount) override {
    ++Reads;
    const size_t n = std::min<size_t>(ACount, FBody.size() - FPos);
    memcpy(ABuffer, FBody.data() + FPos, n);
    FPos += n;
    return static_cast<Cardinal>(n);
  }
  void RaiseAuthenticationError(Cardinal AErrorCode) override {
    throw EKvTestHTTPException(URL(), AErrorCode, u"Error " + IntToStr(AErrorCode), String());
  }

 private:
  std::string FBody;
  size_t FPos = 0;
  Cardinal FBlockSize;
};

class TKvTestHTTPClient : public TKvHTTPTransportClient {
 public:
  KV_CLASS(TKvTestHTTPClient, TKvHTTPTransportClient, u"KvTestTransport")
  explicit TKvTestHTTPClient(TComponent* AOwner) : TKvHTTPTransportClient(AOwner) {}

  // Requests are made on several threads at once: the first makes the session.
  TIntf<IKvHTTPSession> GetSession() override {
    std::lock_guard<std::mutex> G(FSessionLock);
    if (!FSession) FSession = TIntf<IKvHTTPSession>(New<TKvTestHTTPSession>());
    return FSession;
  }
  void SetSession(IKvHTTPSession* AValue) override {
    std::lock_guard<std::mutex> G(FSessionLock);
    // After a nil session, the next GetSession makes a new one with an empty jar. Requests already
    // prepared keep the old one.
    FSession = AValue;
  }
  TKvHTTPAccessType GetAccessType() override { return FAccessType; }
  // Kept in the client alone; the session's access type does not change with it.
  void SetAccessType(TKvHTTPAccessType AValue) override { FAccessType = AValue; }

  TIntf<IKvHTTPRequestEx> PrepareRequest(TKvHTTPMethod AHTTPMethod, const String& AURL, const UTF8String& ABody,
                                         const String& ABodyContentType) override;
  TIntf<IKvHTTPRequestEx> PrepareRequest(TKvHTTPMethod AHTTPMethod, const String& AURL, TStream* ABody,
                                         const String& ABodyContentType) override;

  std::deque<TCannedAnswer> Answers;
  std::vector<TSentRequest> Sent;
  TIntf<IKvHTTPResponse> LastResponse;

 private:
  std::mutex FSessionLock;
  TIntf<IKvHTTPSession> FSession;
  TKvHTTPAccessType FAccessType = atDefault;
};

class TKvTestHTTPRequest : public TKvHTTPRequestBase {
 public:
  KV_CLASS(TKvTestHTTPRequest, TKvHTTPRequestBase, u"KvTestTransport")
  TKvTestHTTPRequest(TKvTestHTTPClient* AClient, TKvHTTPMethod AHTTPMethod, const String& AURL, TStream* ABody,
                     bool AOwnsBody, const String& ABodyContentType)
      : TKvHTTPRequestBase(AClient, AHTTPMethod, AURL, ABody, AOwnsBody, ABodyContentType),
        FSession(AClient->GetSession()),
        FTestClient(AClient) {}

  TIntf<IKvHTTPResponse> SendRequest() override {
    TKvHTTPCookieList* LJar = FSession->GetCookies();
    TKvHTTPHeaderList* LHeaders = BuildHeaders(LJar);
    // The header text is copied before the list is freed, and before DoOnRequest runs, so Sent
    // shows the headers as they were built, without anything a handler does later.
    TSentRequest LSent{HTTPMethod(), GetURL(), LHeaders->Text(), std::string()};
    LHeaders->Free();
    if (TStream* LBody = GetRequestStream()) {
      char b[4096];
      for (Int64 n; (n = LBody->Read(b, sizeof b)) > 0;) LSent.Body.append(b, static_cast<size_t>(n));
    }
    // The handler gets a callback that stores the certificate context in this request, where the
    // test can read it; the callback's second argument is ignored.
    if (Client()->OnGetClientCertificate)
      Client()->OnGetClientCertificate([this](void* AContext, Cardinal) { CertContext = AContext; });
    Client()->DoOnRequest(this);
    // Checked after the OnRequest event, so that event fires even for a request that fails here.
    // Such a request leaves no entry in Sent.
    if (FTestClient->Answers.empty()) {
      Client()->DoOnRequestError(this, 12029);
      throw EKvTestHTTPException(u"TestSendRequest", 12029, u"Error 12029", u"");
    }
    // A copy, because pop_front destroys the queue's own element.
    const TCannedAnswer LAnswer = FTestClient->Answers.front();
    FTestClient->Answers.pop_front();
    FTestClient->Sent.push_back(LSent);
    TIntf<IKvHTTPResponse> LResponse(New<TKvTestHTTPResponse>(Client(), GetURL(), LAnswer));
    // Cookies are stored before the response event, so a handler already finds them in the jar.
    StoreCookies(LJar, LResponse->GetHeaders());
    Client()->DoOnResponse(LResponse.get());
    FTestClient->LastResponse = LResponse;
    return LResponse;
  }
  void* CertContext = nullptr;

 protected:
  void RaiseRequestError(const String& AMsg) override { throw EKvTestHTTPException(AMsg); }

 private:
  // This reference keeps the jar alive until the request goes, even if the client is given another
  // session meanwhile.
  TIntf<IKvHTTPSession> FSession;
  // Not counted: the client must still exist when the request is sent, since Answers and Sent live
  // there.
  TKvTestHTTPClient* FTestClient;
};

inline TIntf<IKvHTTPRequestEx> TKvTestHTTPClient::PrepareRequest(TKvHTTPMethod AHTTPMethod, const String& AURL,
                                                                 const UTF8String& ABody,
                                                                 const String& ABodyContentType) {
  // This stream is made here for the request, which is told to own it (true).
  TKvStringStream* LStream = TKvStringStream::CreateEx(ABody);
  return TIntf<IKvHTTPRequestEx>(New<TKvTestHTTPRequest>(this, AHTTPMethod, AURL, LStream, true, ABodyContentType));
}

inline TIntf<IKvHTTPRequestEx> TKvTestHTTPClient::PrepareRequest(TKvHTTPMethod AHTTPMethod, const String& AURL,
                                                                 TStream* ABody, const String& ABodyContentType) {
  // Passing false leaves the stream with the caller, who must keep it alive until the request has
  // been sent and free it afterwards.
  return TIntf<IKvHTTPRequestEx>(New<TKvTestHTTPRequest>(this, AHTTPMethod, AURL, ABody, false, ABodyContentType));
}

}  // namespace KvNetTest
