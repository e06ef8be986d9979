// An item's MIME export: a 64 MiB item fetched over loopback HTTP from a
// small server in this process and decoded into a file, beside
// `openssl base64 -d` decoding the same Base64 text from a file into a file.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "EWSTestSession.h"
#include "uKvBase64.h"
#include "uKvEWSItem.h"

using namespace Korvane;

namespace {

// 64 MiB is 67,108,864 bytes, a multiple of 8. Base64Text fills its buffer in steps of 8 bytes, so
// a size that is not a multiple would write past the end.
constexpr size_t cSize = 64u << 20;
const std::string cDir = "/tmp/kv_bench_mimeexport." + std::to_string(::getpid());

const std::string& Base64Text() {
  // Built once, on the first call, and shared by both benchmarks. The fixed seed gives the same
  // bytes in every run, so timings compare the same data.
  static const std::string s = [] {
    std::string b(cSize, '\0');
    std::mt19937_64 r(9);
    for (size_t i = 0; i < cSize; i += 8) {
      const uint64_t v = r();
      std::memcpy(&b[i], &v, 8);
    }
    return KvEncodeBase64(b.data(), static_cast<Cardinal>(b.size())).Bytes();
  }();
  return s;
}

std::string Envelope(const std::string& AItems) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Body><m:GetItemResponse xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
         "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>"
         "<m:GetItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode><m:Items>" +
         AItems + "</m:Items></m:GetItemResponseMessage></m:ResponseMessages></m:GetItemResponse></s:Body></s:Envelope>";
}

// One answer per connection: the MIME answer for a MimeContent request,
// else the item.
class TServer {
 public:
  // Both answers are complete before the thread starts and are not changed afterwards, so Serve
  // reads them without a lock.
  TServer() {
    FMime = Envelope("<t:Message><t:MimeContent CharacterSet=\"UTF-8\">" + Base64Text() +
                     "</t:MimeContent><t:ItemId Id=\"AAMk1\" ChangeKey=\"CK1\"/></t:Message>");
    FItem = Envelope("<t:Message><t:ItemId Id=\"AAMk1\" ChangeKey=\"CK1\"/><t:Subject>Big</t:Subject></t:Message>");
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so the system picks a free one. getsockname reads
    // it back for Port().
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FSocket, 8);
    socklen_t n = sizeof a;
    ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &n);
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this] { Serve(); });
    FThread.detach();
  }
  int Port() const { return FPort; }

 private:
  void Serve() {
    for (;;) {
      const int c = ::accept(FSocket, nullptr, nullptr);
      if (c < 0) return;
      std::string r;
      char b[65536];
      // LBody stays npos until the blank line after the headers has arrived. If the headers end at
      // offset 200 and announce 500 bytes, LBody becomes 204 and the loop reads until r holds 704
      // bytes.
      size_t LBody = std::string::npos, LLength = 0;
      while (LBody == std::string::npos || r.size() < LBody + LLength) {
        const ssize_t n = ::recv(c, b, sizeof b, 0);
        if (n <= 0) break;
        r.append(b, static_cast<size_t>(n));
        if (LBody == std::string::npos && (LBody = r.find("\r\n\r\n")) != std::string::npos) {
          LBody += 4;
          const size_t p = r.find("Content-Length:");
          // 15 is the length of "Content-Length:", and strtoul skips the space after it. Without
          // that header the body counts as empty.
          LLength = p == std::string::npos ? 0 : std::strtoul(r.c_str() + p + 15, nullptr, 10);
        }
      }
      // The search covers the headers and the body. The reference avoids copying an answer of more
      // than 64 MiB for each connection.
      const std::string& LAnswer = r.find("item:MimeContent") != std::string::npos ? FMime : FItem;
      const std::string LHead =
          "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\n"
          "Content-Length: " +
          std::to_string(LAnswer.size()) + "\r\n\r\n";
      Send(c, LHead);
      Send(c, LAnswer);
      ::shutdown(c, SHUT_WR);
      // Reads until the client closes. Closing a socket with unread input can reset the connection
      // and cost the client the end of the answer.
      while (::recv(c, b, sizeof b, 0) > 0) {
      }
      ::close(c);
    }
  }
  static void Send(int ASocket, const std::string& AText) {
    for (size_t i = 0; i < AText.size();) {
      // send may take only part of the text, so the loop goes on from i. MSG_NOSIGNAL turns a
      // connection closed by the client into an error return, where SIGPIPE would end the process.
      const ssize_t n = ::send(ASocket, AText.data() + i, AText.size() - i, MSG_NOSIGNAL);
      if (n <= 0) return;
      i += static_cast<size_t>(n);
    }
  }
  std::string FMime, FItem;
  int FSocket = -1, FPort = 0;
  std::thread FThread;
};

TServer& Server() {
  // Never deleted, because the detached thread uses the object until the process ends.
  static TServer* s = new TServer;
  return *s;
}

void BM_ItemSaveToFileOverLoopback(benchmark::State& AState) {
  TServer& LServer = Server();
  std::system(("mkdir -p " + cDir).c_str());
  TTestLogonSession* S = New<TTestLogonSession>(nullptr);
  S->SetServiceUrl(Utf8ToString("http://127.0.0.1:" + std::to_string(LServer.Port()) + "/EWS/Exchange.asmx"));
  S->FakeLogon(TServerVersion::Exchange2016);
  {
    // The inner block releases the item before S->Free() runs, since the item was made with that
    // session.
    TIntf<IKvEWSItem> I(New<TKvEWSItem>(S, TItemId{u"AAMk1", u"CK1"}));
    const String LFile = Utf8ToString(cDir + "/export.eml");
    for (auto _ : AState) I->SaveToFile(LFile);
  }
  // Counts decoded bytes, not the Base64 text, which is a third longer. The openssl case counts
  // the same way, so the two rates compare directly.
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * cSize));
  S->Free();
}
// Wall time, because the server's share of the work runs on another thread, which the CPU time of
// the benchmark's thread would leave out.
BENCHMARK(BM_ItemSaveToFileOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenSSLBase64DecodeFileToFile(benchmark::State& AState) {
  std::system(("mkdir -p " + cDir).c_str());
  const std::string in = cDir + "/text.b64", out = cDir + "/openssl.eml";
  {
    // The input is written in a block of its own, so the stream is flushed and closed before
    // openssl opens the file.
    std::ofstream f(in, std::ios::binary);
    f << Base64Text();
  }
  // -A makes openssl take the Base64 as one long line.
  const std::string cmd = "openssl base64 -d -A -in " + in + " -out " + out;
  for (auto _ : AState)
    if (std::system(cmd.c_str()) != 0) AState.SkipWithError("openssl failed");
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * cSize));
}
// openssl runs in a child process, so only wall time includes its work.
BENCHMARK(BM_OpenSSLBase64DecodeFileToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
