// A log viewer for the tests of the log-viewer appenders, built as
// "Tarsel.exe": the appenders' pipe writer connects only while a process of
// that name runs. It serves the pipe of the fixed name, an HTTP endpoint on
// 127.0.0.1 at the port given (0: one the system picks), broadcasts its start message once both are
// up, and writes one line per event it received to the record file:
// "pipe <text>" or "http <method> <target> <content-type>|<body>". The
// endpoint's answer is read from the mode file at each request: "200",
// "404" or "hang" (no answer at all); without one it answers 200.
//
//   Tarsel.exe --record FILE [--port N] [--mode-file FILE]
//
// Its first line is "started <pid> <port>" (port -1 without endpoint). It
// runs until SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Rtl.h"
#include "WinBroadcast.h"
#include "uKvNamedPipes.h"

using namespace Korvane;

namespace {

std::atomic<bool> GStop{false};
std::mutex GRecordLock;
FILE* GRecord = nullptr;
std::string GModeFile;

void Record(const std::string& ALine) {
  std::lock_guard LGuard(GRecordLock);
  std::fputs(ALine.c_str(), GRecord);
  std::fputc('\n', GRecord);
  std::fflush(GRecord);
}

std::string Mode() {
  if (GModeFile.empty()) return "200";
  std::ifstream f(GModeFile);
  std::string m;
  f >> m;
  return m.empty() ? "200" : m;
}

// Reads until the connection closes or the stop flag is set; false then.
bool ReadSome(int AFd, std::string& ABuf) {
  while (!GStop.load()) {
    pollfd p{AFd, POLLIN, 0};
    int r = ::poll(&p, 1, 100);
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    char b[4096];
    ssize_t n = ::recv(AFd, b, sizeof b, 0);
    if (n <= 0) return false;
    ABuf.append(b, static_cast<size_t>(n));
    return true;
  }
  return false;
}

std::string Header(const std::string& AHead, const std::string& AName) {
  std::istringstream s(AHead);
  std::string LLine;
  while (std::getline(s, LLine)) {
    if (!LLine.empty() && LLine.back() == '\r') LLine.pop_back();
    size_t c = LLine.find(':');
    if (c == std::string::npos) continue;
    std::string n = LLine.substr(0, c);
    if (strcasecmp(n.c_str(), AName.c_str()) != 0) continue;
    size_t v = LLine.find_first_not_of(' ', c + 1);
    return v == std::string::npos ? std::string() : LLine.substr(v);
  }
  return std::string();
}

void Serve(int AFd) {
  std::string LBuf;
  for (;;) {
    size_t LEnd;
    while ((LEnd = LBuf.find("\r\n\r\n")) == std::string::npos)
      if (!ReadSome(AFd, LBuf)) return ::close(AFd), void();
    std::string LHead = LBuf.substr(0, LEnd);
    size_t LLength = std::strtoul(Header(LHead, "Content-Length").c_str(), nullptr, 10);
    while (LBuf.size() < LEnd + 4 + LLength)
      if (!ReadSome(AFd, LBuf)) return ::close(AFd), void();
    std::string LBody = LBuf.substr(LEnd + 4, LLength);
    LBuf.erase(0, LEnd + 4 + LLength);
    std::istringstream LFirst(LHead);
    std::string LMethod, LTarget;
    LFirst >> LMethod >> LTarget;
    Record("http " + LMethod + " " + LTarget + " " + Header(LHead, "Content-Type") + "|" + LBody);
    std::string LMode = Mode();
    if (LMode == "hang") {
      // Holds the request unanswered until the client gives up.
      while (ReadSome(AFd, LBuf)) {
      }
      ::close(AFd);
      return;
    }
    std::string LStatus = LMode == "404" ? "404 Not Found" : "200 OK";
    std::string LAnswer = "HTTP/1.1 " + LStatus + "\r\nContent-Length: 0\r\n\r\n";
    if (::send(AFd, LAnswer.data(), LAnswer.size(), MSG_NOSIGNAL) < 0) return ::close(AFd), void();
  }
}

void HttpLoop(int AListener) {
  std::vector<std::thread> LThreads;
  while (!GStop.load()) {
    pollfd p{AListener, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int c = ::accept4(AListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) LThreads.emplace_back(Serve, c);
  }
  for (auto& t : LThreads) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  std::string LRecordFile;
  int LPort = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--record") LRecordFile = argv[i + 1];
    if (a == "--port") LPort = std::atoi(argv[i + 1]);
    if (a == "--mode-file") GModeFile = argv[i + 1];
  }
  if (LRecordFile.empty()) {
    std::fprintf(stderr, "usage: Tarsel.exe --record FILE [--port N] [--mode-file FILE]\n");
    return 2;
  }
  GRecord = std::fopen(LRecordFile.c_str(), "a");
  if (!GRecord) return 2;
  struct sigaction LStop {};
  LStop.sa_handler = [](int) { GStop.store(true); };
  sigaction(SIGTERM, &LStop, nullptr);
  sigaction(SIGINT, &LStop, nullptr);

  int LListener = -1;
  std::thread LHttp;
  if (LPort >= 0) {
    LListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int LOn = 1;
    ::setsockopt(LListener, SOL_SOCKET, SO_REUSEADDR, &LOn, sizeof LOn);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(LPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(LListener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(LListener, 16) != 0) {
      std::perror("http endpoint");
      return 2;
    }
    socklen_t LLen = sizeof a;
    ::getsockname(LListener, reinterpret_cast<sockaddr*>(&a), &LLen);
    LPort = ntohs(a.sin_port);
    LHttp = std::thread(HttpLoop, LListener);
  }

  auto* LServer = New<TKvNamedPipeServer>(nullptr);
  LServer->SetPipeName(u"17FE2257-8920-4E50-92C3-1E30D0748C33");
  LServer->SetMaxConnections(0);
  LServer->OnDataReceivedS = [](TKvNamedPipeConnectionID, const String& AData) {
    Record("pipe " + StringToUtf8(AData));
  };
  LServer->OnConnected = [](TKvNamedPipeConnectionID) { Record("connected"); };
  LServer->Start();

  const UINT LStarted = RegisterWindowMessageW(u"17FE2257-8920-4E50-92C3-1E30D0748C33");
  Record("started " + std::to_string(::getpid()) + " " + std::to_string(LPort));
  PostMessageW(HWND_BROADCAST, LStarted, 0, 0);

  while (!GStop.load()) {
    try {
      WinWaitAndPumpMessages(50);
      CheckSynchronize(0);
    } catch (...) {
    }
  }
  try {
    LServer->Stop();
    LServer->Free();
  } catch (...) {
  }
  if (LHttp.joinable()) LHttp.join();
  if (LListener >= 0) ::close(LListener);
  Record("stopped");
  std::fclose(GRecord);
  return 0;
}
