/*
 * Runs a Python server as a child process for the tests and steers it over a control socket. The
 * environment's SetUp creates the one instance; Start makes the certificates, launches the script,
 * waits for its ready line and connects, and only then is the instance published in GServer. Every
 * command is a line of JSON answered by another, under a lock. Each test resets the server first
 * and afterwards checks the requests it logged. The environment's TearDown ends the process and
 * removes its folder.
 */
#include "KvEwsStandIn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace Korvane {

namespace {

// Owned by the environment and set only after a complete start, so a non-null pointer means that
// commands can be sent.
TKvEwsStandIn* GServer = nullptr;
// Why the environment could not start the server ("" when it did).
std::string GStartError;

// Whether a CI run is under way: there a server that cannot start (its
// schemas missing) fails each test instead of skipping them all.
bool UnderCI() {
  const char* V = std::getenv("CI");
  // Unset, empty, "false" and "0" mean no; any other value means yes.
  return V && *V && std::string(V) != "false" && std::string(V) != "0";
}

std::string Setting(const char* AName, const char* ABuilt) {
  const char* V = std::getenv(AName);
  // A variable that is set but empty counts as unset.
  return V && *V ? std::string(V) : std::string(ABuilt);
}

std::string Quote(const std::string& AText) {
  std::string R = "'";
  // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
  // quote added and the quoting reopened: it's becomes 'it'\''s'.
  for (char C : AText) R += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return R + "'";
}

// Runs a shell command with its output in ALog; the output is the error.
void Run(const std::string& ACommand, const std::string& ALog) {
  // The log is appended to, so the error text also shows the output of earlier commands. Rc is a
  // wait status, not an exit code: exit code 1 appears as 256.
  int Rc = std::system((ACommand + " >>" + Quote(ALog) + " 2>&1").c_str());
  if (Rc != 0) {
    std::ifstream F(ALog);
    std::stringstream S;
    S << F.rdbuf();
    throw std::runtime_error("failed (" + std::to_string(Rc) + "): " + ACommand + "\n" + S.str());
  }
}

void WriteFile(const std::string& APath, const std::string& AText) {
  std::ofstream F(APath, std::ios::binary);
  F << AText;
  if (!F) throw std::runtime_error("cannot write " + APath);
}

// A line from AFd within ASeconds; AKeep holds bytes read past it.
bool ReadLine(int AFd, std::string& AKeep, std::string& ALine, int ASeconds) {
  // The deadline is fixed once, so a peer sending small pieces cannot extend it. Kept bytes are
  // looked at before waiting: with "a\nb" in AKeep, the line is "a" and "b" stays for the next
  // call. Timeout, end of stream and errors all give false.
  auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
  for (;;) {
    size_t E = AKeep.find('\n');
    if (E != std::string::npos) {
      ALine = AKeep.substr(0, E);
      AKeep.erase(0, E + 1);
      return true;
    }
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Until - std::chrono::steady_clock::now()).count();
    if (Left <= 0) return false;
    pollfd P{AFd, POLLIN, 0};
    int N = poll(&P, 1, int(Left));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    char Buf[65536];
    ssize_t Got = read(AFd, Buf, sizeof Buf);
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) return false;
    AKeep.append(Buf, size_t(Got));
  }
}

}  // namespace

TKvEwsStandIn& TKvEwsStandIn::Get() {
  if (!GServer)
    throw std::runtime_error("the EWS stand-in server is not running (its environment failed to start it)" +
                             (GStartError.empty() ? std::string() : ": " + GStartError));
  return *GServer;
}

bool TKvEwsStandIn::Running() { return GServer != nullptr; }

std::string TKvEwsStandIn::ScriptPath() { return Setting("KV_EWS_STANDIN_SCRIPT", KV_EWS_STANDIN_SCRIPT); }

void TKvEwsStandIn::Start(const std::string& ADataDir) {
  char Tmpl[] = "/tmp/kv-ews-standin-XXXXXX";
  if (!mkdtemp(Tmpl)) throw std::runtime_error("mkdtemp failed");
  FDir = Tmpl;
  std::string Log = FDir + "/openssl.log";
  // A CA of our own and a server certificate it signs, for 127.0.0.1 and the
  // names tests map to it (the example domain, the hosted JSON service).
  FCAFile = FDir + "/ca.pem";
  std::string CAKey = FDir + "/ca.key", Key = FDir + "/server.key", Csr = FDir + "/server.csr",
              Cert = FDir + "/server.pem", Ext = FDir + "/server.ext";
  // Without -nodes, openssl would ask for a passphrase to encrypt the key, and nobody is there to
  // answer.
  const std::string EC = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  Run("openssl req -x509" + EC + " -keyout " + Quote(CAKey) + " -out " + Quote(FCAFile) +
          " -days 2 -subj '/CN=Korvane EWS Stand-in Test CA'"
          " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'",
      Log);
  Run("openssl req" + EC + " -keyout " + Quote(Key) + " -out " + Quote(Csr) + " -subj '/CN=127.0.0.1'", Log);
  // Clients match the host they connect to against subjectAltName, so a new test host name must be
  // added here. The extensions go in through this file because openssl x509 -req does not copy
  // them from the request by default.
  WriteFile(Ext,
            "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
            "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:example.test,DNS:*.example.test,DNS:outlook.office365.com\n");
  Run("openssl x509 -req -in " + Quote(Csr) + " -CA " + Quote(FCAFile) + " -CAkey " + Quote(CAKey) +
          " -CAcreateserial -days 2 -out " + Quote(Cert) + " -extfile " + Quote(Ext),
      Log);

  std::string Script = ScriptPath();
  std::string Schemas = Setting("KV_EWS_SCHEMAS", KV_EWS_SCHEMAS);
  const std::string& Data = ADataDir;
  int In[2], Out[2];
  // With O_CLOEXEC the child loses its copies of the pipe ends at exec; only the two that dup2
  // puts on 0 and 1 remain. Otherwise it would hold the write end of its own input and never see
  // it close.
  if (pipe2(In, O_CLOEXEC) != 0 || pipe2(Out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t Pid = fork();
  if (Pid < 0) throw std::runtime_error("fork failed");
  if (Pid == 0) {
    dup2(In[0], 0);
    dup2(Out[1], 1);
    execl("/usr/bin/python3", "python3", Script.c_str(), "--cert", Cert.c_str(), "--key", Key.c_str(), "--data",
          Data.c_str(), "--schemas", Schemas.c_str(), static_cast<char*>(nullptr));
    // Reached only if exec failed. _exit skips the exit handlers and buffered output inherited
    // from the test process.
    _exit(127);
  }
  close(In[0]);
  // If the parent kept this end open, a child that died early would not end the stream, and
  // ReadLine would wait the full 60 seconds.
  close(Out[1]);
  FPid = Pid;
  FStdin = In[1];  // closing it (or our death) ends the server
  std::string Keep, Line;
  bool Got = ReadLine(Out[0], Keep, Line, 60);
  close(Out[0]);
  if (!Got || std::sscanf(Line.c_str(), "READY https=%d control=%d", &FHttpsPort, &FControlPort) != 2) {
    Stop();
    throw std::runtime_error("the EWS stand-in server gave no ready line (" + Line + "); see its message above");
  }
  // The dns field is optional; the 5 skips " dns=" so that atoi starts at the digits.
  if (const size_t p = Line.find(" dns="); p != std::string::npos) FDnsPort = std::atoi(Line.c_str() + p + 5);
  FControl = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(uint16_t(FControlPort));
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (FControl < 0 || connect(FControl, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
    Stop();
    throw std::runtime_error("cannot reach the stand-in's control port");
  }
}

void TKvEwsStandIn::Stop() {
  // Closing the control socket and the input pipe comes first, then SIGTERM, up to 100 waits of 50
  // ms (about 5 seconds), and at last SIGKILL. Each field is reset, so a second call does nothing.
  if (FControl >= 0) close(FControl);
  FControl = -1;
  if (FStdin >= 0) close(FStdin);
  FStdin = -1;
  if (FPid > 0) {
    kill(FPid, SIGTERM);
    int Status = 0;
    for (int I = 0; I < 100 && waitpid(FPid, &Status, WNOHANG) == 0; ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Zero means still running. If the loop has already collected the child, waitpid gives -1
    // here, so no signal goes to a process number that may have been reused.
    if (waitpid(FPid, &Status, WNOHANG) == 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, &Status, 0);
    }
  }
  FPid = -1;
  if (!FDir.empty()) {
    std::error_code E;
    // The error code overload keeps a failed removal from throwing. It runs after the child has
    // ended, since the certificate files are in this folder.
    std::filesystem::remove_all(FDir, E);
  }
  FDir.clear();
}

nlohmann::json TKvEwsStandIn::Command(const nlohmann::json& ACommand) {
  // Held from sending until the answer is read, so that threads cannot receive each other's
  // replies.
  std::lock_guard<std::mutex> L(FControlLock);
  std::string Text = ACommand.dump() + "\n";
  for (size_t Done = 0; Done < Text.size();) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed connection
    // into an error instead of a SIGPIPE that would kill the test program.
    ssize_t N = send(FControl, Text.data() + Done, Text.size() - Done, MSG_NOSIGNAL);
    if (N <= 0) throw std::runtime_error("the stand-in's control channel is broken");
    Done += size_t(N);
  }
  std::string Line;
  // Only a hung stand-in is caught here: a command over a store of large
  // items can take minutes on a loaded machine.
  if (!ReadLine(FControl, FPending, Line, 600)) throw std::runtime_error("the stand-in did not answer a command");
  auto R = nlohmann::json::parse(Line);
  // An answer without "ok" counts as refused.
  if (!R.value("ok", false)) throw std::runtime_error("stand-in: " + R.value("error", std::string("failed")));
  return R;
}

void TKvEwsStandIn::Script(const std::string& APath, const nlohmann::json& AAnswers) {
  Command({{"op", "script"}, {"path", APath}, {"answers", AAnswers}});
}

void TKvEwsStandIn::Rules(const std::string& APath, const nlohmann::json& ARules) {
  Command({{"op", "rules"}, {"path", APath}, {"rules", ARules}});
}

nlohmann::json TKvEwsStandIn::Log(bool ATake) { return Command({{"op", "log"}, {"take", ATake}})["entries"]; }

void TKvEwsStandIn::Reset() { Command({{"op", "reset"}}); }

nlohmann::json TKvEwsStandIn::Validate(const std::string& ABody) {
  return Command({{"op", "validate"}, {"body", ABody}});
}

void TKvEwsStandIn::ExpectLoggedRequestsValid() {
  // Only entries marked as validated are judged, and one without "valid" passes. ADD_FAILURE does
  // not stop the loop, so every refused request is reported.
  for (auto& E : Log(true))
    if (E.value("validated", false) && !E.value("valid", true))
      ADD_FAILURE() << "the EWS stand-in refused " << E.value("method", "") << " " << E.value("path", "") << ":\n"
                    << E["errors"].dump(1);
}

void TKvEwsStandInEnvironment::SetUp() {
  auto* S = new TKvEwsStandIn;
  try {
    S->Start(FDataDir);
  } catch (const std::exception& E) {
    delete S;
    // Kept so that Get and each test's SetUp can say why there is no server.
    GStartError = E.what();
    // A fatal failure here skips every test, and a skipped test passes.
    if (UnderCI()) {
      ADD_FAILURE() << E.what();
      return;
    }
    FAIL() << E.what();
  }
  GStartError.clear();
  GServer = S;
}

void TKvEwsStandInEnvironment::TearDown() {
  if (GServer) GServer->Stop();
  delete GServer;
  GServer = nullptr;
}

void TKvEwsStandInTest::SetUp() {
  // A failed assertion returns at once, so Server() is not reached without a server. The reset
  // keeps earlier requests out of this test's final check.
  ASSERT_TRUE(TKvEwsStandIn::Running()) << "the EWS stand-in server is not running: " << GStartError;
  Server().Reset();
}

void TKvEwsStandInTest::TearDown() {
  // googletest calls TearDown even after a fatal failure in SetUp, so the server may be absent
  // here.
  if (TKvEwsStandIn::Running()) Server().ExpectLoggedRequestsValid();
}

}  // namespace Korvane
