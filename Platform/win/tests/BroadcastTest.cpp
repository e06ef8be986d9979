// Registered window messages: one number per name in 0xC000..0xFFFF, the
// same in another process; a broadcast reaches the message windows of every
// process that registered it, each on its own thread, and only from
// processes of the same user.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "WinBroadcast.h"

extern char** environ;

using namespace Korvane;
using namespace std::chrono;

namespace {

struct TSeen {
  std::mutex Lock;
  std::multimap<UINT, std::pair<WPARAM, std::thread::id>> Messages;
};
TSeen GSeen;

LRESULT Recorder(HWND, UINT AMsg, WPARAM AWParam, LPARAM) {
  std::lock_guard LGuard(GSeen.Lock);
  GSeen.Messages.insert({AMsg, {AWParam, std::this_thread::get_id()}});
  return 0;
}

std::vector<std::thread::id> SeenOn(UINT AMsg, WPARAM AWParam) {
  std::lock_guard LGuard(GSeen.Lock);
  std::vector<std::thread::id> r;
  auto [a, b] = GSeen.Messages.equal_range(AMsg);
  for (auto it = a; it != b; ++it)
    if (it->second.first == AWParam) r.push_back(it->second.second);
  return r;
}

std::u16string UniqueName(const char16_t* ABase) {
  std::string s = std::to_string(::getpid());
  return ABase + std::u16string(s.begin(), s.end());
}

// A new process (this program, running RegisteredMessagesChild.WritesNumbers)
// registers ANames and writes their numbers to a file.
std::vector<UINT> NumbersInAnotherProcess(const std::vector<std::u16string>& ANames) {
  const std::string LFile = (std::filesystem::temp_directory_path() /
                             ("kvbroadcast." + std::to_string(::getpid()) + ".numbers"))
                                .string();
  std::string LNames;
  for (const auto& n : ANames) LNames += StringToUtf8(String(n)) + "\n";
  std::vector<std::string> LEnv;
  for (char** e = environ; *e; ++e) LEnv.emplace_back(*e);
  LEnv.push_back("KV_BROADCAST_NAMES=" + LNames);
  LEnv.push_back("KV_BROADCAST_OUT=" + LFile);
  std::vector<char*> LEnvp;
  for (auto& v : LEnv) LEnvp.push_back(v.data());
  LEnvp.push_back(nullptr);
  std::string LExe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string LFilter = "--gtest_filter=RegisteredMessagesChild.WritesNumbers";
  char* LArgv[] = {LExe.data(), LFilter.data(), nullptr};
  pid_t c = 0;
  if (posix_spawn(&c, LExe.c_str(), nullptr, nullptr, LArgv, LEnvp.data()) != 0) return {};
  ::waitpid(c, nullptr, 0);
  std::vector<UINT> r;
  std::ifstream f(LFile);
  UINT m;
  while (f >> m) r.push_back(m);
  std::filesystem::remove(LFile);
  return r;
}

}  // namespace

TEST(RegisteredMessages, OneNumberPerNameTheSameInAnotherProcess) {
  const std::vector<std::u16string> LNames = {u"17FE2257-8920-4E50-92C3-1E30D0748C33", u"a", u"WM_HTMLGETOBJECT",
                                              u"Gr\u00FC\u00DFe \U0001F600", u"x-longer-name-of-a-message"};
  std::vector<UINT> LHere;
  for (const auto& n : LNames) {
    const UINT m = RegisterWindowMessageW(n.c_str());
    EXPECT_GE(m, 0xC000u);
    EXPECT_LE(m, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessageW(n.c_str()), m) << "the same number every time";
    LHere.push_back(m);
  }
  EXPECT_EQ(RegisterWindowMessageW(u"17fe2257-8920-4e50-92c3-1e30d0748c33"), LHere[0]) << "ASCII case ignored";
  EXPECT_EQ(RegisterWindowMessageW(u"A"), LHere[1]);
  for (size_t i = 0; i < LHere.size(); ++i)
    for (size_t j = i + 1; j < LHere.size(); ++j) EXPECT_NE(LHere[i], LHere[j]);
  EXPECT_EQ(NumbersInAnotherProcess(LNames), LHere);
  EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
  EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
}

TEST(RegisteredMessages, ABroadcastReachesEveryWindowOnItsOwnThread) {
  const UINT LMsg = RegisterWindowMessageW(UniqueName(u"KvBroadcastTest.").c_str());
  const WPARAM LCookie = WPARAM(::getpid()) * 10 + 1;
  std::atomic<bool> LStop{false};
  std::atomic<int> LReady{0};
  std::vector<std::thread::id> LIds;
  std::vector<std::thread> LThreads;
  for (int i = 0; i < 2; ++i)
    LThreads.emplace_back([&] {
      HWND w = WinCreateMessageWindow(&Recorder);
      ++LReady;
      while (!LStop.load()) WinWaitAndPumpMessages(10);
      DestroyWindow(w);
    });
  while (LReady.load() < 2) std::this_thread::sleep_for(milliseconds(1));
  for (auto& t : LThreads) LIds.push_back(t.get_id());
  EXPECT_GE(WinBroadcastMessage(LMsg, LCookie, 0), 1) << "this process took it";
  const auto LEnd = steady_clock::now() + seconds(30);
  while (SeenOn(LMsg, LCookie).size() < 2 && steady_clock::now() < LEnd) std::this_thread::sleep_for(milliseconds(5));
  LStop = true;
  for (auto& t : LThreads) t.join();
  auto LSeen = SeenOn(LMsg, LCookie);
  ASSERT_EQ(LSeen.size(), 2u);
  EXPECT_NE(LSeen[0], LSeen[1]) << "each window on its own thread";
  for (auto id : LSeen) EXPECT_TRUE(id == LIds[0] || id == LIds[1]);
}

TEST(RegisteredMessages, PostMessageToHwndBroadcastBroadcasts) {
  const UINT LMsg = RegisterWindowMessageW(UniqueName(u"KvBroadcastPost.").c_str());
  const WPARAM LCookie = WPARAM(::getpid()) * 10 + 3;
  HWND w = WinCreateMessageWindow(&Recorder);
  EXPECT_TRUE(PostMessageW(HWND_BROADCAST, LMsg, LCookie, 0));
  const auto LEnd = steady_clock::now() + seconds(30);
  while (SeenOn(LMsg, LCookie).empty() && steady_clock::now() < LEnd) WinWaitAndPumpMessages(10);
  ASSERT_EQ(SeenOn(LMsg, LCookie).size(), 1u);
  EXPECT_EQ(SeenOn(LMsg, LCookie)[0], std::this_thread::get_id());
  DestroyWindow(w);
}

TEST(RegisteredMessagesChild, WritesNumbers) {
  const char* LNames = std::getenv("KV_BROADCAST_NAMES");
  const char* LOut = std::getenv("KV_BROADCAST_OUT");
  if (!LNames || !LOut) GTEST_SKIP() << "runs only as a child of OneNumberPerNameTheSameInAnotherProcess";
  std::ofstream f(LOut);
  std::istringstream s(LNames);
  std::string n;
  while (std::getline(s, n)) f << RegisterWindowMessageW(Utf8ToString(n).c_str()) << "\n";
}

// A new process (the child of ARegisteredNameListensFromTheFirstWindowOn):
// registering opens nothing to listen on; its first window does.
TEST(RegisteredMessagesChild, ListensFromItsFirstWindow) {
  const char* LName = std::getenv("KV_BROADCAST_LISTEN");
  if (!LName) GTEST_SKIP() << "runs only as a child of ARegisteredNameListensFromTheFirstWindowOn";
  const std::string n = LName;
  const UINT LMsg = RegisterWindowMessageW(std::u16string(n.begin(), n.end()).c_str());
  EXPECT_EQ(WinBroadcastMessage(LMsg, 0, 0), 0) << "a process without windows is no receiver";
  HWND w = WinCreateMessageWindow(&Recorder);
  EXPECT_EQ(WinBroadcastMessage(LMsg, 0, 0), 1) << "its first window makes it one";
  DestroyWindow(w);
}

TEST(RegisteredMessages, ARegisteredNameListensFromTheFirstWindowOn) {
  std::vector<std::string> LEnv;
  for (char** e = environ; *e; ++e) LEnv.emplace_back(*e);
  LEnv.push_back("KV_BROADCAST_LISTEN=KvBroadcastListen." + std::to_string(::getpid()));
  std::vector<char*> LEnvp;
  for (auto& v : LEnv) LEnvp.push_back(v.data());
  LEnvp.push_back(nullptr);
  std::string LExe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string LFilter = "--gtest_filter=RegisteredMessagesChild.ListensFromItsFirstWindow";
  char* LArgv[] = {LExe.data(), LFilter.data(), nullptr};
  pid_t c = 0;
  ASSERT_EQ(posix_spawn(&c, LExe.c_str(), nullptr, nullptr, LArgv, LEnvp.data()), 0);
  int LStatus = 0;
  ::waitpid(c, &LStatus, 0);
  EXPECT_TRUE(WIFEXITED(LStatus) && WEXITSTATUS(LStatus) == 0) << "status " << LStatus;
}

// The child of ReachesAnotherProcessOfTheSameUserOnly, a new process: it
// makes a window, registers the name and passes once the message came.
TEST(RegisteredMessagesChild, WaitsForTheBroadcast) {
  const char* LName = std::getenv("KV_BROADCAST_NAME");
  const char* LCookie = std::getenv("KV_BROADCAST_COOKIE");
  if (!LName || !LCookie) GTEST_SKIP() << "runs only as a child of ReachesAnotherProcessOfTheSameUserOnly";
  // The window first: what arrives before a window exists reaches none.
  HWND w = WinCreateMessageWindow(&Recorder);
  const std::string n = LName;
  const UINT LMsg = RegisterWindowMessageW(std::u16string(n.begin(), n.end()).c_str());
  const WPARAM c = std::strtoull(LCookie, nullptr, 10);
  const auto LEnd = steady_clock::now() + seconds(30);
  while (SeenOn(LMsg, c).empty() && steady_clock::now() < LEnd) WinWaitAndPumpMessages(10);
  EXPECT_EQ(SeenOn(LMsg, c).size(), 1u);
  DestroyWindow(w);
}

// The broadcast from here reaches a window of another process that
// registered the name; from a process of another user nothing is taken.
TEST(RegisteredMessages, ReachesAnotherProcessOfTheSameUserOnly) {
  const std::string LName = "KvBroadcastPeer." + std::to_string(::getpid());
  const UINT LMsg = RegisterWindowMessageW(std::u16string(LName.begin(), LName.end()).c_str());
  const WPARAM LCookie = WPARAM(::getpid()) * 10 + 2;
  std::vector<std::string> LEnv;
  for (char** e = environ; *e; ++e) LEnv.emplace_back(*e);
  LEnv.push_back("KV_BROADCAST_NAME=" + LName);
  LEnv.push_back("KV_BROADCAST_COOKIE=" + std::to_string(LCookie));
  std::vector<char*> LEnvp;
  for (auto& v : LEnv) LEnvp.push_back(v.data());
  LEnvp.push_back(nullptr);
  std::string LExe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string LFilter = "--gtest_filter=RegisteredMessagesChild.WaitsForTheBroadcast";
  char* LArgv[] = {LExe.data(), LFilter.data(), nullptr};
  pid_t c = 0;
  ASSERT_EQ(posix_spawn(&c, LExe.c_str(), nullptr, nullptr, LArgv, LEnvp.data()), 0);
  // The peer's socket appears once it registered.
  const auto LEnd = steady_clock::now() + seconds(30);
  while (WinBroadcastMessage(LMsg, 0, 0) < 1 && steady_clock::now() < LEnd) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_GE(WinBroadcastMessage(LMsg, LCookie, 0), 1);
  int LStatus = 0;
  ::waitpid(c, &LStatus, 0);
  EXPECT_TRUE(WIFEXITED(LStatus) && WEXITSTATUS(LStatus) == 0) << "the child saw nothing: status " << LStatus;

  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root to make";
  HWND w = WinCreateMessageWindow(&Recorder);
  const WPARAM LForeign = LCookie + 5;
  pid_t f = ::fork();
  if (f == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    _exit(WinBroadcastMessage(LMsg, LForeign, 0) >= 1 ? 0 : 4);
  }
  ::waitpid(f, &LStatus, 0);
  ASSERT_TRUE(WIFEXITED(LStatus) && WEXITSTATUS(LStatus) == 0) << "the other user reached the socket";
  WinBroadcastMessage(LMsg, LForeign + 1, 0);  // a same-user message after it, as a marker
  const auto LEnd2 = steady_clock::now() + seconds(30);
  while (SeenOn(LMsg, LForeign + 1).empty() && steady_clock::now() < LEnd2) WinWaitAndPumpMessages(10);
  EXPECT_EQ(SeenOn(LMsg, LForeign + 1).size(), 1u);
  EXPECT_TRUE(SeenOn(LMsg, LForeign).empty()) << "another user's broadcast is dropped";
  DestroyWindow(w);
}
