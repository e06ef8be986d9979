// 100-byte GETs on one keep-alive connection to a loopback nginx: both
// transports through IKvHTTPClient beside curl's easy interface.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "uKvHTTPClient_Facades.h"

using namespace Korvane;

namespace {

// nginx in a folder of its own on 127.0.0.1, stopped when the program ends.
class TNginx {
 public:
  // When mkdtemp fails, the constructor stops with Port 0, FPid 0 and an empty FDir, and the
  // destructor then has nothing to stop or delete.
  TNginx() {
    char LDir[] = "/tmp/kvbench-nginxXXXXXX";
    if (!mkdtemp(LDir)) return;
    FDir = LDir;
    int S = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t L = sizeof A;
    // The zeroed sin_port asks the kernel for a free port; getsockname reads the number back for
    // the config and Url(). The socket is closed first so that nginx can bind the port itself.
    bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A);
    getsockname(S, reinterpret_cast<sockaddr*>(&A), &L);
    Port = ntohs(A.sin_port);
    close(S);
    std::ofstream(FDir + "/nginx.conf")
        << "worker_processes 1; pid " << FDir << "/nginx.pid; error_log " << FDir << "/error.log;\n"
        << "events { worker_connections 64; }\n"
        << "http { access_log off; keepalive_requests 1000000; keepalive_timeout 60s;\n"
        << "  client_body_temp_path " << FDir << "; proxy_temp_path " << FDir << "; fastcgi_temp_path " << FDir
        << "; uwsgi_temp_path " << FDir << "; scgi_temp_path " << FDir << ";\n"
        << "  server { listen 127.0.0.1:" << Port << "; location /b { default_type text/plain; return 200 '"
        << std::string(100, 'b') << "'; } } }\n";
    // posix_spawn wants writable char pointers, so each argument lives in a named string until the
    // call is done. "daemon off;" keeps nginx in the foreground, which makes FPid the process that
    // the destructor signals and waits for.
    std::string A0 = "/usr/sbin/nginx", A1 = "-p", A2 = FDir, A3 = "-c", A4 = FDir + "/nginx.conf", A5 = "-g",
                A6 = "daemon off;";
    char* Args[] = {A0.data(), A1.data(), A2.data(), A3.data(), A4.data(), A5.data(), A6.data(), nullptr};
    if (posix_spawn(&FPid, A0.c_str(), nullptr, nullptr, Args, environ) != 0) FPid = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ~TNginx() {
    // The test for a positive pid matters: kill with pid 0 would signal this program's whole
    // process group.
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    if (!FDir.empty()) std::system(("rm -rf " + FDir).c_str());
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port) + "/b"; }
  int Port = 0;

 private:
  pid_t FPid = 0;
  std::string FDir;
};

TNginx& Server() {
  static TNginx LServer;
  return LServer;
}

// Both transports share this loop, and AService picks between them. Each response must be 100
// bytes, so 20,000 iterations have to add up to 2,000,000 or the run is marked as failed.
void KvTransport(benchmark::State& AState, bool AService) {
  TIntf<IKvHTTPClient> Client(New<TKvHTTPClient>(AService));
  Client->SetAccessType(atDirect);
  const String Url = Utf8ToString(Server().Url());
  size_t Bytes = 0;
  for (auto _ : AState) Bytes += Client->Request(httpGET, Url, true)->GetResponse().size();
  if (Bytes != 100 * size_t(AState.iterations())) AState.SkipWithError("wrong body");
}

void BM_KvWinINet(benchmark::State& AState) { KvTransport(AState, false); }
void BM_KvWinHTTP(benchmark::State& AState) { KvTransport(AState, true); }

// curl takes a return value other than the full byte count as a write error and aborts the
// transfer.
size_t Sink(char*, size_t ASize, size_t ACount, void* AUser) {
  *static_cast<size_t*>(AUser) += ASize * ACount;
  return ASize * ACount;
}

void BM_CurlEasy(benchmark::State& AState) {
  CURL* C = curl_easy_init();
  const std::string Url = Server().Url();
  size_t Bytes = 0;
  curl_easy_setopt(C, CURLOPT_URL, Url.c_str());
  curl_easy_setopt(C, CURLOPT_PROXY, "");
  curl_easy_setopt(C, CURLOPT_WRITEFUNCTION, Sink);
  curl_easy_setopt(C, CURLOPT_WRITEDATA, &Bytes);
  // Reusing one handle lets curl keep its connection open between requests. A failed transfer
  // shows up as a short total after the loop.
  for (auto _ : AState) curl_easy_perform(C);
  curl_easy_cleanup(C);
  if (Bytes != 100 * size_t(AState.iterations())) AState.SkipWithError("wrong body");
}

}  // namespace

// The fixed 20,000 requests stay far below the keepalive_requests limit of 1,000,000 in the nginx
// config, so that limit does not close the connection midway.
BENCHMARK(BM_CurlEasy)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KvWinINet)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KvWinHTTP)->Iterations(20000)->Unit(benchmark::kMicrosecond);
