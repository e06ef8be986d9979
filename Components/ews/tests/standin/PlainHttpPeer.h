// A plain-HTTP peer on 127.0.0.1 that logs the head of every request it
// gets and answers each with one fixed answer (a Basic challenge unless
// told otherwise), then closes. Tests map host names to its port to see
// what a client sends in clear.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Korvane {

// The constructor binds a loopback socket to a port the system picks and starts one thread, which
// the destructor later stops and joins. That thread takes connections one at a time: it reads a
// request's head, logs it, drains the body and sends the stored answer. The log is shared with the
// test's thread and guarded by a lock, and the stop flag is atomic. A request is logged before its
// answer goes out, so a client that has its answer can count on finding its entry.
class TPlainHttpPeer {
 public:
  struct TEntry {
    std::string Method, Path, Host, Authorization;
  };

  explicit TPlainHttpPeer(std::string AAnswer = "HTTP/1.1 401 Unauthorized\r\n"
                                                "WWW-Authenticate: Basic realm=\"x\"\r\n"
                                                "Content-Length: 0\r\nConnection: close\r\n\r\n")
      : FAnswer(std::move(AAnswer)) {
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, so several peers can run side by side;
    // getsockname below reads back the choice.
    A.sin_port = 0;
    // On failure no thread starts and Port() stays 0.
    if (FSocket < 0 || bind(FSocket, reinterpret_cast<sockaddr*>(&A), sizeof(A)) != 0 || listen(FSocket, 16) != 0)
      return;
    socklen_t L = sizeof(A);
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&A), &L);
    FPort = ntohs(A.sin_port);
    // Started last, when FPort is set and the lock and log exist, because Run uses them from
    // another thread.
    FThread = std::thread([this] { Run(); });
  }
  ~TPlainHttpPeer() {
    // The flag goes up before the join: the thread sees it after a wait of at most 50 ms, or once
    // the connection in hand is done. The socket closes after the join because Run still polls it.
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FSocket >= 0) close(FSocket);
  }
  TPlainHttpPeer(const TPlainHttpPeer&) = delete;
  TPlainHttpPeer& operator=(const TPlainHttpPeer&) = delete;

  int Port() const { return FPort; }
  // The requests seen so far; ATake empties the log.
  std::vector<TEntry> Log(bool ATake = false) {
    std::lock_guard<std::mutex> G(FLock);
    std::vector<TEntry> R = FLog;
    if (ATake) FLog.clear();
    return R;
  }

 private:
  static bool Wait(int AFd, int AMs) {
    pollfd P{AFd, POLLIN, 0};
    return poll(&P, 1, AMs) > 0;
  }
  // Looks only behind line breaks, so the request line is never taken for a field. Names match in
  // any case, the first match wins, and a missing field gives an empty string.
  static std::string Field(const std::string& AHead, const std::string& AName) {
    size_t p = 0;
    while ((p = AHead.find("\r\n", p)) != std::string::npos) {
      p += 2;
      if (strncasecmp(AHead.c_str() + p, (AName + ":").c_str(), AName.size() + 1) == 0) {
        size_t b = p + AName.size() + 1, e = AHead.find("\r\n", b);
        while (b < e && AHead[b] == ' ') ++b;
        return AHead.substr(b, e - b);
      }
    }
    return "";
  }
  void Serve(int AFd) {
    std::string H;
    char B[4096];
    // Waits stay far above what a loaded machine needs: the client decides.
    while (H.find("\r\n\r\n") == std::string::npos && Wait(AFd, 30000)) {
      const ssize_t n = recv(AFd, B, sizeof(B), 0);
      if (n <= 0) break;
      H.append(B, static_cast<size_t>(n));
      if (H[0] == '\x16') return;  // a TLS handshake: not ours
    }
    const size_t LEnd = H.find("\r\n\r\n");
    if (LEnd == std::string::npos) return;
    // The + 2 keeps the last field's own line break, where Field ends its value.
    const std::string LHead = H.substr(0, LEnd + 2);
    TEntry E;
    const size_t s1 = LHead.find(' '), s2 = LHead.find(' ', s1 + 1);
    E.Method = LHead.substr(0, s1);
    E.Path = LHead.substr(s1 + 1, s2 - s1 - 1);
    E.Host = Field(LHead, "Host");
    // Drops the port: localhost:8080 is logged as localhost.
    E.Host = E.Host.substr(0, E.Host.find(':'));
    E.Authorization = Field(LHead, "Authorization");
    {
      std::lock_guard<std::mutex> G(FLock);
      FLog.push_back(E);
    }
    size_t LLength = 0;
    const std::string LLen = Field(LHead, "Content-Length");
    if (!LLen.empty()) LLength = std::stoul(LLen);
    // Body bytes that came along with the head count too: 120 bytes received with the blank line
    // found at 100 leave 120 - 100 - 4 = 16.
    size_t LHave = H.size() - LEnd - 4;
    // The body is read before answering, because closing a socket with unread input can reset the
    // connection and lose the answer.
    while (LHave < LLength && Wait(AFd, 30000)) {
      const ssize_t n = recv(AFd, B, sizeof(B), 0);
      if (n <= 0) break;
      LHave += static_cast<size_t>(n);
    }
    (void)!send(AFd, FAnswer.data(), FAnswer.size(), MSG_NOSIGNAL);
  }
  void Run() {
    while (!FStop) {
      if (!Wait(FSocket, 50)) continue;
      const int C = accept(FSocket, nullptr, nullptr);
      if (C < 0) continue;
      Serve(C);
      shutdown(C, SHUT_RDWR);
      close(C);
    }
  }

  std::string FAnswer;
  int FSocket = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::mutex FLock;
  std::vector<TEntry> FLog;
};

}  // namespace Korvane
