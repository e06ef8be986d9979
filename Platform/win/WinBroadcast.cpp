#include "WinBroadcast.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "RtlString.h"

namespace Korvane {

namespace {

#pragma pack(push, 1)
struct TWireMessage {
  uint32_t Msg;
  uint64_t WParam;
  int64_t LParam;
};
#pragma pack(pop)

std::string Prefix(UINT AMsg) {
  char LText[32];
  std::snprintf(LText, sizeof LText, "kv-wm/%04X/", static_cast<unsigned>(AMsg));
  return LText;
}

// Abstract address: a zero byte, then the name (no terminator).
socklen_t MakeAddress(const std::string& AName, sockaddr_un& AAddr) {
  std::memset(&AAddr, 0, sizeof AAddr);
  AAddr.sun_family = AF_UNIX;
  size_t LLen = std::min(AName.size(), sizeof AAddr.sun_path - 1);
  std::memcpy(AAddr.sun_path + 1, AName.data(), LLen);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + LLen);
}

void Listen(int ASocket) {
  for (;;) {
    TWireMessage LMsg;
    iovec LVec{&LMsg, sizeof LMsg};
    alignas(cmsghdr) char LControl[CMSG_SPACE(sizeof(ucred))];
    msghdr LHdr{};
    LHdr.msg_iov = &LVec;
    LHdr.msg_iovlen = 1;
    LHdr.msg_control = LControl;
    LHdr.msg_controllen = sizeof LControl;
    ssize_t n = ::recvmsg(ASocket, &LHdr, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n != static_cast<ssize_t>(sizeof LMsg)) continue;
    bool LSameUser = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&LHdr); c; c = CMSG_NXTHDR(&LHdr, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred LCred;
        std::memcpy(&LCred, CMSG_DATA(c), sizeof LCred);
        LSameUser = LCred.uid == ::geteuid();
      }
    if (!LSameUser) continue;
    WinPostToAllWindows(LMsg.Msg, static_cast<WPARAM>(LMsg.WParam), static_cast<LPARAM>(LMsg.LParam));
  }
}

// The socket on which this process hears broadcasts of AMsg; made once per
// number, its reader runs until the process ends.
void StartListening(UINT AMsg) {
  static std::mutex LLock;
  static std::set<UINT>* LStarted = new std::set<UINT>;  // used until the process ends
  static pid_t LOwner = 0;
  std::lock_guard LGuard(LLock);
  // A forked child inherits the set but neither the sockets' names nor their readers.
  if (LOwner != ::getpid()) {
    LStarted->clear();
    LOwner = ::getpid();
  }
  if (!LStarted->insert(AMsg).second) return;
  int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  int LOn = 1;
  ::setsockopt(s, SOL_SOCKET, SO_PASSCRED, &LOn, sizeof LOn);
  sockaddr_un LAddr;
  socklen_t LLen = MakeAddress(Prefix(AMsg) + std::to_string(::getpid()), LAddr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&LAddr), LLen) != 0) {
    ::close(s);
    return;
  }
  std::thread([s] { Listen(s); }).detach();
}

// The numbers registered so far; a process listens for them only once it
// has a message window, the only thing a broadcast is delivered to, so that
// registering a name (as libraries do when they load) starts no thread.
struct TRegistered {
  std::mutex Lock;
  std::set<UINT> Numbers;
  pid_t WindowsIn = 0;  // the process that made a message window
};
TRegistered& Registered() {
  static TRegistered* LRegistered = new TRegistered;  // used until the process ends
  return *LRegistered;
}

}  // namespace

void WinBroadcastWindowCreated() {
  TRegistered& r = Registered();
  std::set<UINT> LNumbers;
  {
    std::lock_guard LGuard(r.Lock);
    if (r.WindowsIn == ::getpid()) return;
    r.WindowsIn = ::getpid();
    LNumbers = r.Numbers;
  }
  for (UINT n : LNumbers) StartListening(n);
}

UINT RegisterWindowMessageW(const char16_t* AName) {
  if (!AName || !*AName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // FNV-1a over the UTF-16 units, ASCII letters folded to upper case.
  uint32_t h = 2166136261u;
  for (const char16_t* p = AName; *p; ++p) {
    char16_t c = (*p >= u'a' && *p <= u'z') ? char16_t(*p - 32) : *p;
    h = (h ^ (c & 0xFF)) * 16777619u;
    h = (h ^ (c >> 8)) * 16777619u;
  }
  UINT LMsg = 0xC000 + (h % 0x4000);
  TRegistered& r = Registered();
  bool LListen;
  {
    std::lock_guard LGuard(r.Lock);
    r.Numbers.insert(LMsg);
    LListen = r.WindowsIn == ::getpid();
  }
  if (LListen) StartListening(LMsg);
  return LMsg;
}

int WinBroadcastMessage(UINT AMsg, WPARAM AWParam, LPARAM ALParam) {
  // Abstract names appear in the last column of /proc/net/unix behind "@".
  const std::string LPrefix = "@" + Prefix(AMsg);
  std::set<std::string> LPeers;
  std::ifstream LTable("/proc/net/unix");
  std::string LLine;
  while (std::getline(LTable, LLine)) {
    size_t LAt = LLine.rfind(' ');
    if (LAt == std::string::npos) continue;
    std::string LPath = LLine.substr(LAt + 1);
    if (LPath.compare(0, LPrefix.size(), LPrefix) == 0) LPeers.insert(LPath.substr(1));
  }
  if (LPeers.empty()) return 0;
  int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  TWireMessage LMsg{AMsg, static_cast<uint64_t>(AWParam), static_cast<int64_t>(ALParam)};
  int LSent = 0;
  for (const std::string& LPeer : LPeers) {
    sockaddr_un LAddr;
    socklen_t LLen = MakeAddress(LPeer, LAddr);
    if (::sendto(s, &LMsg, sizeof LMsg, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&LAddr), LLen) ==
        static_cast<ssize_t>(sizeof LMsg))
      ++LSent;
  }
  ::close(s);
  return LSent;
}

}  // namespace Korvane
