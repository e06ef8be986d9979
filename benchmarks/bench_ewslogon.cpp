// One EWS request round trip of a logged-on session (CreateRequest, Post,
// CheckResponseError) to the EWS stand-in server over keep-alive HTTPS on
// loopback, beside the SOAP client alone posting the same request and curl's
// easy interface posting the bytes of each (body and headers, as the server
// logged them). Each reports the latency's median
// and 99th percentile in microseconds; the server answers without
// validating, so that its schema checks do not weigh on the figures.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "KvEwsStandIn.h"
#include "uKvEWS.h"
#include "uKvSOAPClient.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

const char* cEws = "/EWS/Exchange.asmx";

const std::string cAnswer =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<s:Header><h:ServerVersionInfo MajorVersion=\"15\" MinorVersion=\"1\" MajorBuildNumber=\"2507\" "
    "MinorBuildNumber=\"6\" Version=\"V2017_07_11\" "
    "xmlns:h=\"http://schemas.microsoft.com/exchange/services/2006/types\"/></s:Header><s:Body>"
    "<m:GetFolderResponse xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
    "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>"
    "<m:GetFolderResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode><m:Folders>"
    "<t:Folder><t:FolderId Id=\"AAMkAD\" ChangeKey=\"AQAAAB\"/><t:DisplayName>Inbox</t:DisplayName></t:Folder>"
    "</m:Folders></m:GetFolderResponseMessage></m:ResponseMessages></m:GetFolderResponse></s:Body></s:Envelope>";

// An answer of the operation with the same header and no content.
std::string Answer(const std::string& AOperation) {
  const size_t b = cAnswer.find("<m:GetFolderResponse ");
  const size_t e = cAnswer.find("</m:GetFolderResponse>") + 22;
  return cAnswer.substr(0, b) + "<m:" + AOperation +
         "Response xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\"/>" + cAnswer.substr(e);
}

// The stand-in for the whole program.
TKvEwsStandIn& Server() {
  static TKvEwsStandInEnvironment* LEnv = [] {
    auto* E = new TKvEwsStandInEnvironment(KV_TEST_DATA);
    E->SetUp();
    TKvHTTPTransportSession::SetProcessCAFile(Utf8ToString(TKvEwsStandIn::Get().CAFile()));
    return E;
  }();
  (void)LEnv;
  return TKvEwsStandIn::Get();
}

void Report(benchmark::State& AState, std::vector<double>& AMicros) {
  std::sort(AMicros.begin(), AMicros.end());
  if (AMicros.empty()) return;
  AState.counters["p50_us"] = AMicros[AMicros.size() / 2];
  AState.counters["p99_us"] = AMicros[std::min(AMicros.size() - 1, AMicros.size() * 99 / 100)];
}

double Micros(const timeval& AValue) { return AValue.tv_sec * 1e6 + AValue.tv_usec; }

// The requests' wall times, and the thread's user and system CPU a request:
// on loopback much of a round trip's CPU is the kernel's.
template <class F>
void Timed(benchmark::State& AState, F AOne) {
  std::vector<double> LMicros;
  rusage r0{}, r1{};
  getrusage(RUSAGE_THREAD, &r0);
  for (auto _ : AState) {
    const auto t0 = std::chrono::steady_clock::now();
    AOne();
    LMicros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  getrusage(RUSAGE_THREAD, &r1);
  if (!LMicros.empty()) {
    AState.counters["user_us"] = (Micros(r1.ru_utime) - Micros(r0.ru_utime)) / double(LMicros.size());
    AState.counters["sys_us"] = (Micros(r1.ru_stime) - Micros(r0.ru_stime)) / double(LMicros.size());
  }
  Report(AState, LMicros);
}

// The stand-in's answers at the service URL: a logon (ALogon) takes the
// probe's answer and the zones' first, every other post gets the folder. Each
// benchmark sets them, so that any one of them runs alone.
void ScriptAnswers(bool ALogon) {
  // The stand-in logs every request; a log of a run's hundred thousand would
  // grow its heap and the collector's passes under every later benchmark.
  Server().Log(true);
  auto A = [](const std::string& ABody) {
    return nlohmann::json{{"status", 200},
                          {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
                          {"body", ABody},
                          {"validate", false}};
  };
  Server().Script(cEws, ALogon ? nlohmann::json::array(
                                     {A(Answer("ConvertId")), A(Answer("GetServerTimeZones")), A(cAnswer)})
                               : nlohmann::json::array({A(cAnswer)}));
}

TKvEWSCustomSession* LoggedOn() {
  ScriptAnswers(true);
  auto* S = New<TKvEWSCustomSession>(nullptr);
  S->SetPasswordDialog(false);
  S->SetServiceUrl(Utf8ToString(Server().URL(cEws)));
  S->Credentials()->SetUserName(u"u");
  S->Credentials()->SetPassword(u"p");
  S->SetCurrentTimeZoneContext(u"W. Europe Standard Time");
  S->SetActive(true);
  return S;
}

// The GetFolder request of the session and of the SOAP client alone.
TIntf<IKvSOAPRequest> SessionRequest(TKvEWSCustomSession* S) {
  TIntf<IKvSOAPRequest> R = S->CreateRequest(nullptr, u"m:GetFolder", u"m:GetFolderResponse");
  R->GetRequest()->AddElement(u"m:FolderShape")->AddElement(u"t:BaseShape")->SetNodeValue(u"Default");
  R->GetRequest()->AddElement(u"m:FolderIds")->AddElement(u"t:DistinguishedFolderId")->SetAttribute(u"Id", u"inbox");
  return R;
}

TIntf<IKvSOAPRequest> ClientRequest(TKvSOAPClient* C) {
  TIntf<IKvSOAPRequest> R = C->CreateRequest(u"m:GetFolder", u"m:GetFolderResponse");
  R->AddHeader(u"t:RequestServerVersion", String())->SetAttribute(u"Version", u"Exchange2016");
  R->GetRequest()->AddElement(u"m:FolderShape")->AddElement(u"t:BaseShape")->SetNodeValue(u"Default");
  R->GetRequest()->AddElement(u"m:FolderIds")->AddElement(u"t:DistinguishedFolderId")->SetAttribute(u"Id", u"inbox");
  return R;
}

TKvSOAPClient* NewClient() {
  TKvSOAPClient* C = New<TKvSOAPClient>(nullptr);
  C->InitSOAPEnv(Utf8ToString(Server().URL(cEws)), u"soap",
                 {u"xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\"",
                  u"xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\""},
                 encNone);
  return C;
}

// One request of each kind is a function of its own (not inlined), so that
// callgrind's --toggle-collect can count the steady requests alone, without
// the logon and the connection before them (the first request, which
// connects, is the instance AConnects = true).
[[gnu::noinline]] void SessionRequestOnce(TKvEWSCustomSession* S) {
  TIntf<IKvSOAPResponse> A = SessionRequest(S)->Post(ctSync, nullptr);
  TIntf<IKvDOMElement> M = KvDOMIntf<IKvDOMElement>(A->GetResponse()->FirstElement()->FirstElement());
  S->CheckResponseError(M.get());
}

void BM_SessionRoundTrip(benchmark::State& AState) {
  TKvEWSCustomSession* S = LoggedOn();
  Timed(AState, [&] { SessionRequestOnce(S); });
  KvFree(S);
}
BENCHMARK(BM_SessionRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

template <bool AConnects>
[[gnu::noinline]] void ClientRequestOnce(TKvSOAPClient* C) {
  TIntf<IKvSOAPResponse> A = ClientRequest(C)->Post(ctSync, nullptr);
  benchmark::DoNotOptimize(A->GetResponse());
}

void BM_SOAPClientAlone(benchmark::State& AState) {
  ScriptAnswers(false);
  TKvSOAPClient* C = NewClient();
  // The connection is made before the timing, as the session's logon makes it.
  ClientRequestOnce<true>(C);
  Timed(AState, [&] { ClientRequestOnce<false>(C); });
  KvFree(C);
}
BENCHMARK(BM_SOAPClientAlone)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

// A request as our side posts it: its body and its headers (but Host and
// Content-Length, which curl writes itself), so that the server does the
// same work for curl's request as for ours.
struct TPosted {
  std::string Body;
  std::vector<std::string> Headers;
};

TPosted Posted(const TIntf<IKvSOAPRequest>& ARequest) {
  TPosted LOut;
  LOut.Body = StringToUtf8(ARequest->GetEnvelope()->GetXML());
  Server().Log(true);
  ARequest->Post(ctSync, nullptr);
  const nlohmann::json LLog = Server().Log(true);
  bool LAccept = false;
  for (const auto& h : LLog.back()["headers"]) {
    std::string k = h[0], v = h[1];
    std::string l = k;
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (l == "host" || l == "content-length") continue;
    // The log keeps the scheme and the user only; the session's password is "p".
    if (l == "authorization") v = v == "Basic u" ? "Basic dTpw" : throw std::runtime_error("logon: " + v);
    LAccept = LAccept || l == "accept";
    LOut.Headers.push_back(k + ": " + v);
  }
  // curl's own Accept, where ours sends none.
  if (!LAccept) LOut.Headers.push_back("Accept:");
  return LOut;
}

TPosted SessionPosted() {
  TKvEWSCustomSession* S = LoggedOn();
  TPosted LOut = Posted(SessionRequest(S));
  KvFree(S);
  return LOut;
}

TPosted ClientPosted() {
  ScriptAnswers(false);
  TKvSOAPClient* C = NewClient();
  TPosted LOut = Posted(ClientRequest(C));
  KvFree(C);
  return LOut;
}

size_t Sink(char* AData, size_t ASize, size_t ACount, void* AOut) {
  static_cast<std::string*>(AOut)->append(AData, ASize * ACount);
  return ASize * ACount;
}

template <bool AConnects>
[[gnu::noinline]] void CurlRequestOnce(benchmark::State& AState, CURL* H, std::string& AOut) {
  AOut.clear();
  if (curl_easy_perform(H) != CURLE_OK) AState.SkipWithError("curl failed");
}

void CurlPosts(benchmark::State& AState, const TPosted& ARequest) {
  ScriptAnswers(false);
  const std::string LURL = Server().URL(cEws), LCA = Server().CAFile();
  CURL* H = curl_easy_init();
  curl_slist* LHeaders = nullptr;
  for (const std::string& h : ARequest.Headers) LHeaders = curl_slist_append(LHeaders, h.c_str());
  std::string LOut;
  curl_easy_setopt(H, CURLOPT_URL, LURL.c_str());
  curl_easy_setopt(H, CURLOPT_CAINFO, LCA.c_str());
  curl_easy_setopt(H, CURLOPT_HTTPHEADER, LHeaders);
  curl_easy_setopt(H, CURLOPT_POSTFIELDS, ARequest.Body.c_str());
  curl_easy_setopt(H, CURLOPT_POSTFIELDSIZE, static_cast<long>(ARequest.Body.size()));
  curl_easy_setopt(H, CURLOPT_WRITEFUNCTION, Sink);
  curl_easy_setopt(H, CURLOPT_WRITEDATA, &LOut);
  CurlRequestOnce<true>(AState, H, LOut);
  Timed(AState, [&] { CurlRequestOnce<false>(AState, H, LOut); });
  curl_slist_free_all(LHeaders);
  curl_easy_cleanup(H);
}

// curl posting the session's request, and the SOAP client's.
void BM_CurlSameBytes(benchmark::State& AState) { CurlPosts(AState, SessionPosted()); }
BENCHMARK(BM_CurlSameBytes)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

void BM_CurlClientsBytes(benchmark::State& AState) { CurlPosts(AState, ClientPosted()); }
BENCHMARK(BM_CurlClientsBytes)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

}  // namespace
