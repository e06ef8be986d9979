// The test log viewer ("Tarsel.exe") run as a child process, and the waits
// of the tests, which dispatch this thread's window messages and
// synchronized calls meanwhile, as the main thread of an application does.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Rtl.h"
#include "WinMessages.h"

extern char** environ;

namespace KvLogViewerTest {

using namespace Korvane;

inline void Pump(int AMs) {
  const auto LEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
  do {
    try {
      WinWaitAndPumpMessages(5);
    } catch (...) {
    }
    CheckSynchronize(0);
  } while (std::chrono::steady_clock::now() < LEnd);
}

// Pumps until ADone or 30 s (a bound for a stuck test, not a time the code must meet).
inline bool PumpUntil(const std::function<bool()>& ADone, int ATimeoutMs = 30000) {
  const auto LEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (!ADone()) {
    if (std::chrono::steady_clock::now() > LEnd) return false;
    Pump(10);
  }
  return true;
}

// One per test process, removed when it ends: the stress records run to tens of MB.
inline std::string TempDir() {
  struct TDir {
    std::string Path;
    TDir() : Path((std::filesystem::temp_directory_path() / ("kvlogviewer." + std::to_string(::getpid()))).string()) {
      std::filesystem::create_directories(Path);
    }
    ~TDir() {
      std::error_code LIgnored;
      std::filesystem::remove_all(Path, LIgnored);
    }
  };
  static const TDir LDir;
  return LDir.Path;
}

class TViewer {
 public:
  explicit TViewer(const std::string& AName) {
    FRecord = TempDir() + "/" + AName + ".record";
    FModeFile = TempDir() + "/" + AName + ".mode";
    std::filesystem::remove(FRecord);
    SetMode("200");
  }
  ~TViewer() { Kill(SIGKILL); }

  void SetMode(const std::string& AMode) {
    std::ofstream f(FModeFile + ".tmp");
    f << AMode << "\n";
    f.close();
    std::filesystem::rename(FModeFile + ".tmp", FModeFile);
  }

  // Starts it and waits for its first line (pumping: its broadcast may
  // reach this process's windows meanwhile).
  void Start() {
    ASSERT_LT(FPid, 0);
    std::filesystem::remove(FRecord);
    std::vector<std::string> LArgs = {KV_LOGVIEWER_EXE, "--record", FRecord, "--port", "0", "--mode-file", FModeFile};
    std::vector<char*> LArgv;
    for (auto& a : LArgs) LArgv.push_back(a.data());
    LArgv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&FPid, LArgv[0], nullptr, nullptr, LArgv.data(), environ), 0);
    ASSERT_TRUE(PumpUntil([&] { return !Lines().empty(); })) << "the viewer did not start";
    const std::string LFirst = Lines()[0];
    ASSERT_EQ(LFirst.rfind("started ", 0), 0u) << LFirst;
    FPort = std::stoi(LFirst.substr(LFirst.rfind(' ') + 1));
  }

  void Kill(int ASignal) {
    if (FPid <= 0) return;
    ::kill(FPid, ASignal);
    int LStatus = 0;
    ::waitpid(FPid, &LStatus, 0);
    FPid = -1;
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> r;
    std::ifstream f(FRecord);
    std::string l;
    while (std::getline(f, l)) r.push_back(l);
    return r;
  }
  // The texts of the events received by one transport ("pipe " or "http ").
  std::vector<std::string> Events(const std::string& AKind) const {
    std::vector<std::string> r;
    for (const std::string& l : Lines())
      if (l.rfind(AKind + " ", 0) == 0) r.push_back(l.substr(AKind.size() + 1));
    return r;
  }
  int Port() const { return FPort; }
  std::string URL(const std::string& APath = "/logviewer") const {
    return "http://127.0.0.1:" + std::to_string(FPort) + APath;
  }
  const std::string& RecordFile() const { return FRecord; }

 private:
  pid_t FPid = -1;
  int FPort = -1;
  std::string FRecord, FModeFile;
};

// The text of an element in one event line, as written (escaped).
inline std::string Field(const std::string& AEvent, const std::string& ATag) {
  const std::string LOpen = "<" + ATag + ">", LClose = "</" + ATag + ">";
  size_t a = AEvent.find(LOpen);
  if (a == std::string::npos) return std::string();
  a += LOpen.size();
  size_t b = AEvent.find(LClose, a);
  return b == std::string::npos ? std::string() : AEvent.substr(a, b - a);
}

}  // namespace KvLogViewerTest
