// A loopback peer written in Python for one test: Debian's interpreter runs
// the script with the given arguments; the script prints its port (or any
// first line) on standard output when it is ready. The peer is killed when
// the object goes; a script should also end by itself within a minute.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace KvNetTest {

class TPyPeer {
 public:
  explicit TPyPeer(const std::string& AScript, const std::vector<std::string>& AArgs = {}) {
    char LDir[] = "/tmp/kvnet-peerXXXXXX";
    if (!mkdtemp(LDir)) return;
    FDir = LDir;
    FScript = FDir + "/peer.py";
    std::ofstream(FScript, std::ios::binary) << AScript;
    int LPipe[2];
    if (pipe(LPipe) != 0) return;
    posix_spawn_file_actions_t LActions;
    posix_spawn_file_actions_init(&LActions);
    posix_spawn_file_actions_adddup2(&LActions, LPipe[1], 1);
    posix_spawn_file_actions_addclose(&LActions, LPipe[0]);
    std::vector<std::string> LArgs{"/usr/bin/python3", "-u", FScript};
    LArgs.insert(LArgs.end(), AArgs.begin(), AArgs.end());
    std::vector<char*> LArgv;
    for (std::string& A : LArgs) LArgv.push_back(A.data());
    LArgv.push_back(nullptr);
    if (posix_spawn(&FPid, LArgv[0], &LActions, nullptr, LArgv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&LActions);
    close(LPipe[1]);
    FOut = fdopen(LPipe[0], "r");
    char LLine[256] = {};
    if (FOut && fgets(LLine, sizeof LLine, FOut)) FFirstLine = LLine;
    while (!FFirstLine.empty() && (FFirstLine.back() == '\n' || FFirstLine.back() == '\r')) FFirstLine.pop_back();
  }
  ~TPyPeer() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    if (FOut) fclose(FOut);
    if (!FScript.empty()) unlink(FScript.c_str());
    if (!FDir.empty()) rmdir(FDir.c_str());
  }
  TPyPeer(const TPyPeer&) = delete;
  TPyPeer& operator=(const TPyPeer&) = delete;

  bool Ready() const { return FPid > 0 && !FFirstLine.empty(); }
  const std::string& FirstLine() const { return FFirstLine; }
  int Port() const { return std::atoi(FFirstLine.c_str()); }
  // The next line the script prints; empty at its end.
  std::string ReadLine() {
    char LLine[65536] = {};
    if (!FOut || !fgets(LLine, sizeof LLine, FOut)) return std::string();
    std::string L = LLine;
    while (!L.empty() && (L.back() == '\n' || L.back() == '\r')) L.pop_back();
    return L;
  }
  // Waits for the script's end; its exit status.
  int Wait() {
    int LStatus = -1;
    if (FPid > 0 && waitpid(FPid, &LStatus, 0) == FPid) FPid = -1;
    return WIFEXITED(LStatus) ? WEXITSTATUS(LStatus) : -1;
  }

 private:
  std::string FDir, FScript, FFirstLine;
  pid_t FPid = -1;
  FILE* FOut = nullptr;
};

}  // namespace KvNetTest
