// A stand-in OpenID Connect provider for the server's logon tests
// (oidc_provider.py on a loopback port), and the shell they drive it with.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "Rtl.h"

// Starts a Python HTTP server as a child process, learns its port from a file in a fresh temporary
// directory, and talks to it by running curl in a shell. The constructor blocks until the port can
// be read or the wait runs out, so a started provider can be asked at once. The destructor stops
// the child first and then removes the directory.
extern char** environ;

namespace kvoidctest {

using namespace Korvane;

// Only standard output comes back: the exit status is dropped, and a command that prints nothing
// gives an empty string, as does a failed popen.
inline std::string Run(const std::string& ACommand) {
  std::string out;
  if (FILE* p = popen(ACommand.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

class TProvider {
 public:
  TProvider() {
    char dir[] = "/tmp/kvoidcXXXXXX";
    if (!mkdtemp(dir)) return;
    FDir = dir;
    const std::string portFile = FDir + "/port";
    std::string a0 = "/usr/bin/python3", a1 = std::string(KV_NETWORK_TEST_DIR) + "/oidc_provider.py", a2 = portFile;
    char* args[] = {a0.data(), a1.data(), a2.data(), nullptr};
    if (posix_spawn(&FPid, a0.c_str(), nullptr, nullptr, args, environ) != 0) FPid = 0;
    // Key generation takes a few seconds on a busy machine.
    for (int i = 0; i < 2400 && FPid; ++i) {
      // Opened afresh each round until it holds a number: 2400 rounds of 25 ms wait about 60
      // seconds, after which FPort is still 0.
      std::ifstream in(portFile);
      if (in >> FPort) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~TProvider() {
    // FPid is 0 when nothing was started, and kill with 0 would signal the test's own process
    // group.
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    if (!FDir.empty()) Run("rm -rf " + FDir);
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort); }
  String BaseW() const { return Utf8ToString(Base()); }
  std::string Post(const std::string& APath, const std::string& AJson) const {
    // The temporary stream closes at the end of this statement, so curl finds the whole body on
    // disk. Every post writes this same file, so posts on one provider must not overlap.
    std::ofstream(FDir + "/req") << AJson;
    return Run("curl -s --noproxy '*' -m 30 -X POST --data-binary @" + FDir + "/req " + Base() + APath);
  }
  std::string Get(const std::string& APath) const { return Run("curl -s --noproxy '*' -m 30 " + Base() + APath); }
  // Signed with the key of ASignWith (AKid's when empty).
  String Mint(const std::string& AAlg, const std::string& AKid, const std::string& AClaims,
              const std::string& ASignWith = "") const {
    // AClaims goes in as raw JSON, such as {"sub":"x"}; the other arguments are put between quotes
    // without escaping.
    return Utf8ToString(Post("/mint", "{\"alg\":\"" + AAlg + "\",\"kid\":\"" + AKid + "\",\"sign_with\":\"" +
                                          (ASignWith.empty() ? AKid : ASignWith) + "\",\"claims\":" + AClaims + "}"));
  }
  // AHeader and APayload byte for byte, signed RS256 with the key of ASignWith.
  String MintRaw(const std::string& AHeader, const std::string& APayload, const std::string& ASignWith) const {
    return Utf8ToString(Post("/mint", "{\"header\":" + Quoted(AHeader) + ",\"payload\":" + Quoted(APayload) +
                                          ",\"sign_with\":\"" + ASignWith + "\"}"));
  }
  // How often the provider served APath.
  int Count(const std::string& APath) const {
    const std::string s = Get("/stats");
    // The quotes keep "/a" from matching "/ab". For "/token" the pattern is 10 characters long (6
    // + 4), and stoi reads the digits that follow it.
    const size_t at = s.find("\"" + APath + "\": ");
    return at == std::string::npos ? 0 : std::stoi(s.substr(at + APath.size() + 4));
  }
  int Port() const { return FPort; }

 private:
  static std::string Quoted(const std::string& AText) {
    std::string out = "\"";
    for (const char ch : AText) {
      if (ch == '"' || ch == '\\')
        out += std::string("\\") + ch;
      else if (ch == '\r')
        out += "\\r";
      else if (ch == '\n')
        out += "\\n";
      else
        out += ch;
    }
    return out + "\"";
  }
  pid_t FPid = 0;
  int FPort = 0;
  std::string FDir;
};

}  // namespace kvoidctest
