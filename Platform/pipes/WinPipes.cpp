#include "WinPipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "RtlExceptions.h"
#include "RtlThreads.h"
#include "WinLibLoader.h"

namespace Korvane {

namespace {

using namespace std::chrono;

// The client's first byte: open a connection, or only ask whether an
// instance waits. The server's answer to an open.
constexpr char cHelloOpen = 'O';
constexpr char cHelloProbe = 'P';
constexpr char cAnswerConnected = 'C';
constexpr char cAnswerBusy = 'B';
constexpr char cAnswerDenied = 'D';
constexpr char cAnswerYes = 'Y';
constexpr char cAnswerNo = 'N';

std::atomic<DWORD> GMaxMessage{64u * 1024u * 1024u};

struct TObj {
  virtual ~TObj() = default;
};

struct TEventObj : TObj {
  int Fd = -1;
  bool Manual = true;
  ~TEventObj() override {
    if (Fd >= 0) ::close(Fd);
  }
};

struct TPipeName;

enum class TEndState { Waiting, Connected, Disconnected };

struct TPipeEnd : TObj {
  bool Server = false;
  std::shared_ptr<TPipeName> Name;  // server instances only
  // Guarded by GLock: the state, the socket and a pending connect.
  TEndState Phase = TEndState::Disconnected;
  int Sock = -1;
  std::vector<int> OldSocks;  // closed at destruction: a reader may still poll them
  LPOVERLAPPED PendingConnect = nullptr;
  pid_t PeerPid = 0;
  uid_t PeerUid = static_cast<uid_t>(-1);
  bool PeerKnown = false;
  // Cancellation: CancelIo and CloseHandle count up and signal CancelFd.
  std::atomic<uint64_t> CancelGen{0};
  int CancelFd = -1;
  // The reader's side, used by one reader at a time.
  std::mutex ReadLock;
  uint8_t Hdr[4] = {};
  size_t HdrGot = 0;
  std::vector<uint8_t> Msg;
  size_t MsgGot = 0;  // body bytes received
  bool HaveMsg = false;  // Msg is complete
  size_t MsgPos = 0;  // bytes of it handed out
  LPOVERLAPPED PendingRead = nullptr;
  uint8_t* PendingBuf = nullptr;
  DWORD PendingSize = 0;
  uint64_t PendingGen = 0;  // the cancel count when the read began
  std::mutex WriteLock;

  TPipeEnd() { CancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
  ~TPipeEnd() override;
};

struct TPipeName {
  std::string Path;
  int Listen = -1;
  int StopFd = -1;
  std::thread Broker;
  std::set<TPipeEnd*> Instances;  // guarded by GLock
  bool AllowAll = false;
  ino_t Inode = 0;  // of the socket file we bound: a later server's file is not ours to remove
  ~TPipeName();
};

struct TState {
  // Recursive: completing an operation under it looks up the operation's event.
  std::recursive_mutex Lock;
  std::map<uintptr_t, std::shared_ptr<TObj>> Handles;
  uintptr_t Next = 0x100;
  std::map<std::string, std::weak_ptr<TPipeName>> Names;
  std::set<String> Hosts;  // upper case
  std::vector<std::pair<String, String>> NetConnections;
  std::vector<std::string> SecurityLog;
};

TState& State() {
  static TState* LState = new TState;  // used until the process ends
  return *LState;
}

void Log(std::string ALine) {
  TState& s = State();
  std::lock_guard LGuard(s.Lock);
  s.SecurityLog.push_back(std::move(ALine));
}

HANDLE AddHandle(std::shared_ptr<TObj> AObj) {
  TState& s = State();
  std::lock_guard LGuard(s.Lock);
  uintptr_t LId = s.Next;
  s.Next += 4;
  s.Handles[LId] = std::move(AObj);
  return reinterpret_cast<HANDLE>(LId);
}

std::shared_ptr<TObj> FindHandle(HANDLE AHandle) {
  TState& s = State();
  std::lock_guard LGuard(s.Lock);
  auto it = s.Handles.find(reinterpret_cast<uintptr_t>(AHandle));
  return it == s.Handles.end() ? nullptr : it->second;
}

template <class T>
std::shared_ptr<T> Find(HANDLE AHandle) {
  auto LObj = std::dynamic_pointer_cast<T>(FindHandle(AHandle));
  if (!LObj) SetLastError(ERROR_INVALID_HANDLE);
  return LObj;
}

BOOL Fail(DWORD ACode) {
  SetLastError(ACode);
  return 0;
}

void SignalFd(int AFd) {
  if (AFd < 0) return;
  uint64_t LOne = 1;
  [[maybe_unused]] ssize_t n = ::write(AFd, &LOne, sizeof LOne);
}

void SignalEventHandle(HANDLE AEvent) {
  if (auto LEvent = std::dynamic_pointer_cast<TEventObj>(FindHandle(AEvent))) SignalFd(LEvent->Fd);
}

void ResetEventHandle(HANDLE AEvent) {
  if (auto LEvent = std::dynamic_pointer_cast<TEventObj>(FindHandle(AEvent))) {
    uint64_t LValue;
    while (::read(LEvent->Fd, &LValue, sizeof LValue) > 0) {
    }
  }
}

int EventFd(HANDLE AEvent) {
  auto LEvent = std::dynamic_pointer_cast<TEventObj>(FindHandle(AEvent));
  return LEvent ? LEvent->Fd : -1;
}

void Complete(LPOVERLAPPED AOverlapped, DWORD ACode, DWORD ABytes) {
  if (!AOverlapped) return;
  AOverlapped->InternalHigh = ABytes;
  __atomic_store_n(&AOverlapped->Internal, ACode, __ATOMIC_RELEASE);
  SignalEventHandle(AOverlapped->hEvent);
}

ULONG_PTR StatusOf(LPOVERLAPPED AOverlapped) { return __atomic_load_n(&AOverlapped->Internal, __ATOMIC_ACQUIRE); }

void ClosePeer(int& AFd) {
  if (AFd >= 0) ::close(AFd);
  AFd = -1;
}

TPipeEnd::~TPipeEnd() {
  if (Sock >= 0) ::close(Sock);
  for (int LFd : OldSocks) ::close(LFd);
  if (CancelFd >= 0) ::close(CancelFd);
  if (Name) {
    TState& s = State();
    std::lock_guard LGuard(s.Lock);
    Name->Instances.erase(this);
  }
}

TPipeName::~TPipeName() {
  SignalFd(StopFd);
  if (Broker.joinable()) {
    if (Broker.get_id() == std::this_thread::get_id())
      Broker.detach();
    else
      Broker.join();
  }
  if (Listen >= 0) {
    ::close(Listen);
    struct stat LStat{};
    if (::lstat(Path.c_str(), &LStat) == 0 && LStat.st_ino == Inode) ::unlink(Path.c_str());
  }
  if (StopFd >= 0) ::close(StopFd);
}

// ---------------------------------------------------------------------------
// Names

struct TParsedName {
  String Host;  // "." for this machine
  std::string Path;
  DWORD Error = 0;
};

std::string RuntimeFolder() {
  const char* LRuntime = std::getenv("XDG_RUNTIME_DIR");
  if (LRuntime && *LRuntime) return std::string(LRuntime) + "/korvane";
  return "/tmp/korvane-" + std::to_string(::getuid());
}

// Makes the folder, or checks that it is ours and closed to others.
bool MakeFolder(const std::string& APath, mode_t AMode) {
  if (::mkdir(APath.c_str(), AMode) == 0) {
    ::chmod(APath.c_str(), AMode);
    return true;
  }
  if (errno != EEXIST) return false;
  struct stat LStat{};
  if (::lstat(APath.c_str(), &LStat) != 0 || !S_ISDIR(LStat.st_mode) || LStat.st_uid != ::getuid()) return false;
  return true;
}

bool MakeFolders(bool AAllowAll) {
  std::string LBase = RuntimeFolder();
  if (!MakeFolder(LBase, 0700) || !MakeFolder(LBase + "/pipes", 0700)) return false;
  // Other users must be able to reach a pipe that is open to them.
  if (AAllowAll) {
    ::chmod(LBase.c_str(), 0711);
    ::chmod((LBase + "/pipes").c_str(), 0711);
  }
  return true;
}

bool SameText(const String& A, const char16_t* B) {
  String LB(B);
  if (A.size() != LB.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char16_t a = A[i], b = LB[i];
    if (a >= u'a' && a <= u'z') a = char16_t(a - 32);
    if (b >= u'a' && b <= u'z') b = char16_t(b - 32);
    if (a != b) return false;
  }
  return true;
}

String Upper(const String& A) {
  String L = A;
  for (auto& c : L)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return L;
}

bool HostKnown(const String& AHost) {
  if (AHost == u".") return true;
  TState& s = State();
  std::lock_guard LGuard(s.Lock);
  return s.Hosts.count(Upper(AHost)) != 0;
}

TParsedName ParseName(const Char* AName) {
  TParsedName LResult;
  if (!AName) {
    LResult.Error = ERROR_INVALID_NAME;
    return LResult;
  }
  String LName(AName);
  if (LName.size() < 3 || LName[0] != u'\\' || LName[1] != u'\\') {
    LResult.Error = ERROR_INVALID_NAME;
    return LResult;
  }
  size_t LHostEnd = LName.find(u'\\', 2);
  if (LHostEnd == String::npos || LHostEnd == 2) {
    LResult.Error = ERROR_INVALID_NAME;
    return LResult;
  }
  LResult.Host = LName.substr(2, LHostEnd - 2);
  size_t LPipeEnd = LName.find(u'\\', LHostEnd + 1);
  if (LPipeEnd == String::npos || !SameText(LName.substr(LHostEnd + 1, LPipeEnd - LHostEnd - 1), u"pipe")) {
    LResult.Error = ERROR_INVALID_NAME;
    return LResult;
  }
  String LPipe = LName.substr(LPipeEnd + 1);
  if (LPipe.empty() || LPipe == u"." || LPipe == u".." || LPipe.find(u'/') != String::npos ||
      LPipe.find(u'\0') != String::npos) {
    LResult.Error = ERROR_INVALID_NAME;
    return LResult;
  }
  std::string LPath = RuntimeFolder() + "/pipes/" + StringToUtf8(LPipe);
  if (LPath.size() >= sizeof(sockaddr_un{}.sun_path)) {
    LResult.Error = ERROR_FILENAME_EXCED_RANGE;
    return LResult;
  }
  LResult.Path = std::move(LPath);
  return LResult;
}

sockaddr_un Address(const std::string& APath) {
  sockaddr_un LAddr{};
  LAddr.sun_family = AF_UNIX;
  std::memcpy(LAddr.sun_path, APath.data(), APath.size());
  return LAddr;
}

// Waits for one byte; 0 on time-out or end.
char ReadByte(int AFd, int ATimeoutMs) {
  pollfd LPoll{AFd, POLLIN, 0};
  if (::poll(&LPoll, 1, ATimeoutMs) <= 0) return 0;
  char c = 0;
  return ::recv(AFd, &c, 1, MSG_DONTWAIT) == 1 ? c : 0;
}

void SendByte(int AFd, char AByte) { [[maybe_unused]] ssize_t n = ::send(AFd, &AByte, 1, MSG_NOSIGNAL | MSG_DONTWAIT); }

// Hands one accepted client to a waiting instance.
void Serve(TPipeName* AName, int AFd) {
  char LHello = ReadByte(AFd, 1000);
  TState& s = State();
  if (LHello == cHelloProbe) {
    bool LWaiting = false;
    {
      std::lock_guard LGuard(s.Lock);
      for (TPipeEnd* e : AName->Instances)
        if (e->Phase == TEndState::Waiting) LWaiting = true;
    }
    SendByte(AFd, LWaiting ? cAnswerYes : cAnswerNo);
    ::close(AFd);
    return;
  }
  if (LHello != cHelloOpen) {
    ::close(AFd);
    return;
  }
  ucred LCred{};
  socklen_t LLen = sizeof LCred;
  bool LCredOk = ::getsockopt(AFd, SOL_SOCKET, SO_PEERCRED, &LCred, &LLen) == 0;
  if (!AName->AllowAll && (!LCredOk || LCred.uid != ::getuid())) {
    SendByte(AFd, cAnswerDenied);
    ::close(AFd);
    return;
  }
  std::lock_guard LGuard(s.Lock);
  TPipeEnd* LTarget = nullptr;
  for (TPipeEnd* e : AName->Instances)
    if (e->Phase == TEndState::Waiting) {
      LTarget = e;
      break;
    }
  if (!LTarget) {
    SendByte(AFd, cAnswerBusy);
    ::close(AFd);
    return;
  }
  char LAnswer = cAnswerConnected;
  if (::send(AFd, &LAnswer, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
    ::close(AFd);
    return;
  }
  LTarget->Sock = AFd;
  LTarget->Phase = TEndState::Connected;
  LTarget->PeerKnown = LCredOk;
  LTarget->PeerPid = LCred.pid;
  LTarget->PeerUid = LCred.uid;
  if (LTarget->PendingConnect) Complete(std::exchange(LTarget->PendingConnect, nullptr), 0, 0);
}

void RunBroker(TPipeName* AName) {
  for (;;) {
    pollfd LPoll[2] = {{AName->Listen, POLLIN, 0}, {AName->StopFd, POLLIN, 0}};
    if (::poll(LPoll, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (LPoll[1].revents) return;
    int LFd = ::accept4(AName->Listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (LFd < 0) continue;
    Serve(AName, LFd);
  }
}

// The listening side of a name in this process, made on first use.
std::shared_ptr<TPipeName> OpenName(const std::string& APath, bool AAllowAll, DWORD& AError) {
  TState& s = State();
  std::lock_guard LGuard(s.Lock);
  if (auto LName = s.Names[APath].lock()) return LName;
  if (!MakeFolders(AAllowAll)) {
    AError = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  auto LName = std::make_shared<TPipeName>();
  LName->Path = APath;
  LName->AllowAll = AAllowAll;
  LName->Listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un LAddr = Address(APath);
  if (::bind(LName->Listen, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) != 0) {
    if (errno != EADDRINUSE) {
      AError = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
      ClosePeer(LName->Listen);
      return nullptr;
    }
    // A socket file of a server that is gone is taken over; a live one is not.
    int LProbe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool LLive = ::connect(LProbe, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) == 0;
    ::close(LProbe);
    if (LLive || ::unlink(APath.c_str()) != 0 ||
        ::bind(LName->Listen, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) != 0) {
      AError = ERROR_ACCESS_DENIED;
      ClosePeer(LName->Listen);
      return nullptr;
    }
  }
  ::chmod(APath.c_str(), AAllowAll ? 0666 : 0600);
  struct stat LStat{};
  if (::lstat(APath.c_str(), &LStat) == 0) LName->Inode = LStat.st_ino;
  if (::listen(LName->Listen, 64) != 0) {
    AError = ERROR_ACCESS_DENIED;
    ::close(LName->Listen);
    ::unlink(APath.c_str());
    LName->Listen = -1;
    return nullptr;
  }
  LName->StopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  TPipeName* LRaw = LName.get();
  LName->Broker = std::thread([LRaw] { RunBroker(LRaw); });
  s.Names[APath] = LName;
  return LName;
}

bool CancelledSince(TPipeEnd& AEnd, uint64_t AGen) { return AEnd.CancelGen.load() != AGen; }

// Reads what the socket has of the current message. 0: complete; ERROR_IO_PENDING: more to come; else an error.
DWORD Assemble(TPipeEnd& AEnd, int ASock) {
  while (!AEnd.HaveMsg) {
    if (AEnd.HdrGot < 4) {
      ssize_t n = ::recv(ASock, AEnd.Hdr + AEnd.HdrGot, 4 - AEnd.HdrGot, MSG_DONTWAIT);
      if (n == 0) return ERROR_BROKEN_PIPE;
      if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? ERROR_IO_PENDING : ERROR_BROKEN_PIPE;
      AEnd.HdrGot += size_t(n);
      if (AEnd.HdrGot < 4) continue;
      uint32_t LLen = uint32_t(AEnd.Hdr[0]) | uint32_t(AEnd.Hdr[1]) << 8 | uint32_t(AEnd.Hdr[2]) << 16 |
                      uint32_t(AEnd.Hdr[3]) << 24;
      if (LLen > GMaxMessage.load()) {
        // A peer that breaks the size limit gets no further hearing.
        ::shutdown(ASock, SHUT_RDWR);
        return ERROR_INVALID_DATA;
      }
      AEnd.Msg.assign(LLen, 0);
      AEnd.MsgGot = 0;
      AEnd.MsgPos = 0;
      if (LLen == 0) AEnd.HaveMsg = true;
      continue;
    }
    ssize_t n = ::recv(ASock, AEnd.Msg.data() + AEnd.MsgGot, AEnd.Msg.size() - AEnd.MsgGot, MSG_DONTWAIT);
    if (n == 0) return ERROR_BROKEN_PIPE;
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? ERROR_IO_PENDING : ERROR_BROKEN_PIPE;
    AEnd.MsgGot += size_t(n);
    if (AEnd.MsgGot == AEnd.Msg.size()) AEnd.HaveMsg = true;
  }
  return 0;
}

// Hands out the next part of the complete message: 0 when it is all out, else ERROR_MORE_DATA.
DWORD Deliver(TPipeEnd& AEnd, uint8_t* ABuffer, DWORD ASize, DWORD& ACount) {
  size_t LLeft = AEnd.Msg.size() - AEnd.MsgPos;
  size_t LCount = LLeft < ASize ? LLeft : ASize;
  if (LCount) std::memcpy(ABuffer, AEnd.Msg.data() + AEnd.MsgPos, LCount);
  AEnd.MsgPos += LCount;
  ACount = DWORD(LCount);
  if (AEnd.MsgPos < AEnd.Msg.size()) return ERROR_MORE_DATA;
  AEnd.HaveMsg = false;
  AEnd.HdrGot = 0;
  AEnd.Msg.clear();
  AEnd.MsgPos = 0;
  return 0;
}

int SocketOf(TPipeEnd& AEnd, DWORD& AError) {
  TState& s = State();
  std::lock_guard LGuard(s.Lock);
  if (AEnd.Phase != TEndState::Connected || AEnd.Sock < 0) {
    AError = AEnd.Server && AEnd.Phase == TEndState::Waiting ? ERROR_PIPE_NOT_CONNECTED
                                                               : (AEnd.Server ? ERROR_PIPE_NOT_CONNECTED : ERROR_BROKEN_PIPE);
    return -1;
  }
  return AEnd.Sock;
}

// Waits on the socket, the operation's event and the cancel signal.
// 0: the socket is ready; ERROR_IO_INCOMPLETE: the event was set; ERROR_OPERATION_ABORTED.
DWORD WaitReady(TPipeEnd& AEnd, int ASock, short AEvents, int AEventFd, uint64_t AGen) {
  for (;;) {
    if (CancelledSince(AEnd, AGen)) return ERROR_OPERATION_ABORTED;
    pollfd LPoll[3] = {{ASock, AEvents, 0}, {AEnd.CancelFd, POLLIN, 0}, {AEventFd, POLLIN, 0}};
    int n = ::poll(LPoll, AEventFd >= 0 ? 3 : 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ERROR_OPERATION_ABORTED;
    }
    if (CancelledSince(AEnd, AGen)) return ERROR_OPERATION_ABORTED;
    if (LPoll[0].revents) return 0;
    if (AEventFd >= 0 && LPoll[2].revents) return ERROR_IO_INCOMPLETE;
    if (LPoll[1].revents) {
      // A cancel from before this operation began: used up.
      uint64_t LValue;
      [[maybe_unused]] ssize_t r = ::read(AEnd.CancelFd, &LValue, sizeof LValue);
    }
  }
}

// Runs the pending read of the end; AWait: until it completes or its event is set.
BOOL FinishRead(TPipeEnd& AEnd, LPOVERLAPPED AOverlapped, DWORD* ATransferred, bool AWait) {
  const uint64_t LGen = AEnd.PendingGen;
  for (;;) {
    DWORD LError = 0;
    int LSock = SocketOf(AEnd, LError);
    if (LSock < 0) {
      AEnd.PendingRead = nullptr;
      Complete(AOverlapped, LError, 0);
      return Fail(LError);
    }
    DWORD r = Assemble(AEnd, LSock);
    if (r == 0) {
      DWORD LCount = 0;
      DWORD LCode = Deliver(AEnd, AEnd.PendingBuf, AEnd.PendingSize, LCount);
      AEnd.PendingRead = nullptr;
      Complete(AOverlapped, LCode, LCount);
      if (ATransferred) *ATransferred = LCount;
      return LCode == 0 ? 1 : Fail(LCode);
    }
    if (r != ERROR_IO_PENDING) {
      AEnd.PendingRead = nullptr;
      Complete(AOverlapped, r, 0);
      return Fail(r);
    }
    if (!AWait) return Fail(ERROR_IO_INCOMPLETE);
    DWORD w = WaitReady(AEnd, LSock, POLLIN, AOverlapped ? EventFd(AOverlapped->hEvent) : -1, LGen);
    if (w == ERROR_IO_INCOMPLETE) return Fail(ERROR_IO_INCOMPLETE);
    if (w == ERROR_OPERATION_ABORTED) {
      AEnd.PendingRead = nullptr;
      Complete(AOverlapped, ERROR_OPERATION_ABORTED, 0);
      return Fail(ERROR_OPERATION_ABORTED);
    }
  }
}

std::shared_ptr<TPipeEnd> ConnectClient(const TParsedName& AName, DWORD& AError) {
  struct stat LStat{};
  if (::stat(AName.Path.c_str(), &LStat) != 0) {
    AError = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  int LFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un LAddr = Address(AName.Path);
  if (::connect(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) != 0) {
    AError = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    ::close(LFd);
    return nullptr;
  }
  SendByte(LFd, cHelloOpen);
  char LAnswer = ReadByte(LFd, 5000);
  if (LAnswer != cAnswerConnected) {
    AError = LAnswer == cAnswerDenied ? ERROR_ACCESS_DENIED : ERROR_PIPE_BUSY;
    ::close(LFd);
    return nullptr;
  }
  auto LEnd = std::make_shared<TPipeEnd>();
  LEnd->Sock = LFd;
  LEnd->Phase = TEndState::Connected;
  return LEnd;
}

// Whether an instance of the name waits: 0, ERROR_PIPE_BUSY, or an error for a name without a server.
DWORD Probe(const std::string& APath) {
  struct stat LStat{};
  if (::stat(APath.c_str(), &LStat) != 0) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  int LFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un LAddr = Address(APath);
  if (::connect(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) != 0) {
    DWORD LError = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    ::close(LFd);
    return LError;
  }
  SendByte(LFd, cHelloProbe);
  char LAnswer = ReadByte(LFd, 1000);
  ::close(LFd);
  return LAnswer == cAnswerYes ? 0 : ERROR_PIPE_BUSY;
}

[[maybe_unused]] const bool GRegistered = [] {
  WinRegisterModule(u"Advapi32.dll", {{"AddMandatoryAce", reinterpret_cast<FARPROC>(&AddMandatoryAceModel)},
                                      {"ConvertStringSidToSidA", reinterpret_cast<FARPROC>(&ConvertStringSidToSidAModel)}});
  return true;
}();

}  // namespace

// ---------------------------------------------------------------------------
// Security

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR ADescriptor, DWORD ARevision) {
  if (!ADescriptor || ARevision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_INVALID_PARAMETER);
  *static_cast<SECURITY_DESCRIPTOR*>(ADescriptor) = SECURITY_DESCRIPTOR{static_cast<uint8_t>(ARevision)};
  Log("InitializeSecurityDescriptor " + std::to_string(ARevision));
  return 1;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR ADescriptor, BOOL ADaclPresent, PACL ADacl, BOOL ADefaulted) {
  if (!ADescriptor) return Fail(ERROR_INVALID_PARAMETER);
  auto* d = static_cast<SECURITY_DESCRIPTOR*>(ADescriptor);
  d->DaclPresent = ADaclPresent != 0;
  d->Dacl = ADacl;
  Log(std::string("SetSecurityDescriptorDacl ") + (ADaclPresent ? "present" : "absent") + (ADacl ? " acl" : " null") +
      (ADefaulted ? " defaulted" : ""));
  return 1;
}

BOOL SetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR ADescriptor, BOOL ASaclPresent, PACL ASacl, BOOL ADefaulted) {
  if (!ADescriptor) return Fail(ERROR_INVALID_PARAMETER);
  auto* d = static_cast<SECURITY_DESCRIPTOR*>(ADescriptor);
  d->SaclPresent = ASaclPresent != 0;
  d->Sacl = ASacl;
  Log(std::string("SetSecurityDescriptorSacl ") + (ASaclPresent ? "present" : "absent") + (ASacl ? " acl" : " null") +
      (ADefaulted ? " defaulted" : ""));
  return 1;
}

BOOL InitializeAcl(PACL AAcl, DWORD ALength, DWORD ARevision) {
  if (!AAcl || ALength < 8 || ARevision != ACL_REVISION) return Fail(ERROR_INVALID_PARAMETER);
  *AAcl = ACL{};
  AAcl->AclRevision = static_cast<uint8_t>(ARevision);
  AAcl->AclSize = static_cast<uint16_t>(ALength);
  Log("InitializeAcl " + std::to_string(ALength) + " " + std::to_string(ARevision));
  return 1;
}

BOOL AddMandatoryAceModel(PACL AAcl, DWORD ARevision, DWORD AFlags, DWORD APolicy, PSID ALabelSid) {
  if (!AAcl || !ALabelSid) return Fail(ERROR_INVALID_PARAMETER);
  ++AAcl->AceCount;
  AAcl->Labels = (APolicy << 16) | ((AAcl->Labels & 0xFFFF) + 1);
  Log("AddMandatoryAce " + std::to_string(ARevision) + " " + std::to_string(AFlags) + " " + std::to_string(APolicy) +
      " " + static_cast<const char*>(ALabelSid));
  return 1;
}

BOOL ConvertStringSidToSidAModel(const char* AText, PSID* ASid) {
  if (!AText || !ASid || std::strncmp(AText, "S-1-", 4) != 0) return Fail(1337);  // ERROR_INVALID_SID
  *ASid = ::strdup(AText);
  Log(std::string("ConvertStringSidToSidA ") + AText);
  return 1;
}

void* FreeSid(PSID ASid) {
  std::free(ASid);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Events

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL AManualReset, BOOL AInitialState, const Char*) {
  auto LEvent = std::make_shared<TEventObj>();
  LEvent->Fd = ::eventfd(AInitialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (LEvent->Fd < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  LEvent->Manual = AManualReset != 0;
  return AddHandle(LEvent);
}

BOOL SetEvent(HANDLE AEvent) {
  auto LEvent = Find<TEventObj>(AEvent);
  if (!LEvent) return 0;
  SignalFd(LEvent->Fd);
  return 1;
}

BOOL ResetEvent(HANDLE AEvent) {
  auto LEvent = Find<TEventObj>(AEvent);
  if (!LEvent) return 0;
  ResetEventHandle(AEvent);
  return 1;
}

DWORD WaitForSingleObject(HANDLE AHandle, DWORD AMilliseconds) {
  auto LEvent = Find<TEventObj>(AHandle);
  if (!LEvent) return WAIT_FAILED;
  const auto LEnd = steady_clock::now() + milliseconds(AMilliseconds);
  for (;;) {
    int LTimeout = -1;
    if (AMilliseconds != INFINITE) {
      auto LLeft = duration_cast<milliseconds>(LEnd - steady_clock::now()).count();
      LTimeout = LLeft > 0 ? int(LLeft < INT32_MAX ? LLeft : INT32_MAX) : 0;
    }
    pollfd LPoll{LEvent->Fd, POLLIN, 0};
    int n = ::poll(&LPoll, 1, LTimeout);
    if (n < 0 && errno != EINTR) return WAIT_FAILED;
    if (n > 0) {
      if (LEvent->Manual) return WAIT_OBJECT_0;
      uint64_t LValue;
      if (::read(LEvent->Fd, &LValue, sizeof LValue) > 0) return WAIT_OBJECT_0;
      continue;  // another waiter took it
    }
    if (n == 0 && LTimeout == 0) return WAIT_TIMEOUT;
    if (n == 0 && AMilliseconds != INFINITE && steady_clock::now() >= LEnd) return WAIT_TIMEOUT;
  }
}

// ---------------------------------------------------------------------------
// Pipes

HANDLE CreateNamedPipeW(const Char* AName, DWORD AOpenMode, DWORD APipeMode, DWORD AMaxInstances, DWORD, DWORD,
                        DWORD, LPSECURITY_ATTRIBUTES AAttributes) {
  TParsedName LName = ParseName(AName);
  if (!LName.Error && LName.Host != u".") LName.Error = ERROR_INVALID_NAME;
  if (!LName.Error && ((AOpenMode & PIPE_ACCESS_DUPLEX) == 0 || AMaxInstances == 0 || AMaxInstances > 255 ||
                       (APipeMode & ~DWORD(0xF)) != 0))
    LName.Error = ERROR_INVALID_PARAMETER;
  if (LName.Error) {
    SetLastError(LName.Error);
    return INVALID_PIPE_HANDLE;
  }
  bool LAllowAll = false;
  if (AAttributes && AAttributes->lpSecurityDescriptor) {
    auto* d = static_cast<SECURITY_DESCRIPTOR*>(AAttributes->lpSecurityDescriptor);
    LAllowAll = d->DaclPresent && !d->Dacl;
  }
  DWORD LError = 0;
  auto LPipeName = OpenName(LName.Path, LAllowAll, LError);
  if (!LPipeName) {
    SetLastError(LError);
    return INVALID_PIPE_HANDLE;
  }
  auto LEnd = std::make_shared<TPipeEnd>();
  LEnd->Server = true;
  LEnd->Name = LPipeName;
  {
    TState& s = State();
    std::lock_guard LGuard(s.Lock);
    LEnd->Phase = TEndState::Waiting;
    LPipeName->Instances.insert(LEnd.get());
  }
  return AddHandle(LEnd);
}

BOOL ConnectNamedPipe(HANDLE APipe, LPOVERLAPPED AOverlapped) {
  auto LEnd = Find<TPipeEnd>(APipe);
  if (!LEnd) return 0;
  if (!LEnd->Server) return Fail(ERROR_INVALID_FUNCTION);
  if (AOverlapped) ResetEventHandle(AOverlapped->hEvent);
  TState& s = State();
  {
    std::lock_guard LGuard(s.Lock);
    if (LEnd->Phase == TEndState::Connected) return Fail(ERROR_PIPE_CONNECTED);
    if (LEnd->Phase == TEndState::Disconnected) {
      if (LEnd->Sock >= 0) LEnd->OldSocks.push_back(std::exchange(LEnd->Sock, -1));
      LEnd->Phase = TEndState::Waiting;
    }
    if (AOverlapped) {
      AOverlapped->Internal = ERROR_IO_PENDING;
      AOverlapped->InternalHigh = 0;
      LEnd->PendingConnect = AOverlapped;
      return Fail(ERROR_IO_PENDING);
    }
  }
  // Without an overlapped record: until a client comes or the handle is cancelled.
  uint64_t LGen = LEnd->CancelGen.load();
  for (;;) {
    {
      std::lock_guard LGuard(s.Lock);
      if (LEnd->Phase == TEndState::Connected) return 1;
    }
    if (CancelledSince(*LEnd, LGen)) return Fail(ERROR_OPERATION_ABORTED);
    std::this_thread::sleep_for(milliseconds(5));
  }
}

BOOL DisconnectNamedPipe(HANDLE APipe) {
  auto LEnd = Find<TPipeEnd>(APipe);
  if (!LEnd) return 0;
  if (!LEnd->Server) return Fail(ERROR_INVALID_FUNCTION);
  TState& s = State();
  std::lock_guard LGuard(s.Lock);
  if (LEnd->Sock >= 0) ::shutdown(LEnd->Sock, SHUT_RDWR);
  if (LEnd->PendingConnect) Complete(std::exchange(LEnd->PendingConnect, nullptr), ERROR_PIPE_NOT_CONNECTED, 0);
  LEnd->Phase = TEndState::Disconnected;
  LEnd->CancelGen.fetch_add(1);
  SignalFd(LEnd->CancelFd);
  return 1;
}

BOOL WaitNamedPipeW(const Char* AName, DWORD ATimeOut) {
  TParsedName LName = ParseName(AName);
  if (LName.Error) return Fail(LName.Error);
  if (!HostKnown(LName.Host)) return Fail(ERROR_BAD_NETPATH);
  if (ATimeOut == NMPWAIT_USE_DEFAULT_WAIT) ATimeOut = 5000;
  const auto LEnd = steady_clock::now() + milliseconds(ATimeOut);
  for (;;) {
    DWORD r = Probe(LName.Path);
    if (r == 0) return 1;
    if (r != ERROR_PIPE_BUSY) return Fail(r);
    if (ATimeOut != INFINITE && steady_clock::now() >= LEnd) return Fail(ERROR_PIPE_BUSY);
    std::this_thread::sleep_for(milliseconds(10));
  }
}

HANDLE CreateFileW(const Char* AName, DWORD AAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD ACreation, DWORD, HANDLE) {
  TParsedName LName = ParseName(AName);
  if (!LName.Error && !HostKnown(LName.Host)) LName.Error = ERROR_BAD_NETPATH;
  if (!LName.Error && (ACreation != OPEN_EXISTING || (AAccess & (GENERIC_READ | GENERIC_WRITE)) == 0))
    LName.Error = ERROR_INVALID_PARAMETER;
  if (LName.Error) {
    SetLastError(LName.Error);
    return INVALID_PIPE_HANDLE;
  }
  DWORD LError = 0;
  auto LEnd = ConnectClient(LName, LError);
  if (!LEnd) {
    SetLastError(LError);
    return INVALID_PIPE_HANDLE;
  }
  SetLastError(0);
  return AddHandle(LEnd);
}

BOOL SetNamedPipeHandleState(HANDLE APipe, DWORD* AMode, DWORD*, DWORD*) {
  auto LEnd = Find<TPipeEnd>(APipe);
  if (!LEnd) return 0;
  if (AMode && (*AMode & ~DWORD(PIPE_READMODE_MESSAGE | 1)) != 0) return Fail(ERROR_INVALID_PARAMETER);
  return 1;
}

BOOL ReadFile(HANDLE AFile, void* ABuffer, DWORD AToRead, DWORD* ARead, LPOVERLAPPED AOverlapped) {
  auto LEnd = Find<TPipeEnd>(AFile);
  if (!LEnd) return 0;
  if (ARead) *ARead = 0;
  std::lock_guard LGuard(LEnd->ReadLock);
  if (LEnd->PendingRead) return Fail(ERROR_INVALID_PARAMETER);
  if (AOverlapped) {
    ResetEventHandle(AOverlapped->hEvent);
    AOverlapped->Internal = ERROR_IO_PENDING;
    AOverlapped->InternalHigh = 0;
  }
  LEnd->PendingRead = AOverlapped;
  LEnd->PendingBuf = static_cast<uint8_t*>(ABuffer);
  LEnd->PendingSize = AToRead;
  LEnd->PendingGen = LEnd->CancelGen.load();
  BOOL r = FinishRead(*LEnd, AOverlapped, ARead, AOverlapped == nullptr);
  if (!r && GetLastError() == ERROR_IO_INCOMPLETE) return Fail(ERROR_IO_PENDING);
  return r;
}

BOOL WriteFile(HANDLE AFile, const void* ABuffer, DWORD AToWrite, DWORD* AWritten, LPOVERLAPPED AOverlapped) {
  auto LEnd = Find<TPipeEnd>(AFile);
  if (!LEnd) return 0;
  if (AWritten) *AWritten = 0;
  if (AOverlapped) ResetEventHandle(AOverlapped->hEvent);
  if (AToWrite > GMaxMessage.load() || (AToWrite && !ABuffer)) {
    Complete(AOverlapped, ERROR_INVALID_PARAMETER, 0);
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::lock_guard LGuard(LEnd->WriteLock);
  uint64_t LGen = LEnd->CancelGen.load();
  DWORD LError = 0;
  int LSock = SocketOf(*LEnd, LError);
  if (LSock < 0) {
    Complete(AOverlapped, LError, 0);
    return Fail(LError);
  }
  uint8_t LHdr[4] = {uint8_t(AToWrite), uint8_t(AToWrite >> 8), uint8_t(AToWrite >> 16), uint8_t(AToWrite >> 24)};
  const uint8_t* LParts[2] = {LHdr, static_cast<const uint8_t*>(ABuffer)};
  size_t LSizes[2] = {4, AToWrite};
  for (int p = 0; p < 2 && !LError; ++p) {
    size_t LDone = 0;
    while (LDone < LSizes[p]) {
      ssize_t n = ::send(LSock, LParts[p] + LDone, LSizes[p] - LDone, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        LDone += size_t(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        DWORD w = WaitReady(*LEnd, LSock, POLLOUT, -1, LGen);
        if (w) {
          LError = w;
          break;
        }
        continue;
      }
      LError = ERROR_NO_DATA;
      break;
    }
  }
  if (LError) {
    Complete(AOverlapped, LError, 0);
    return Fail(LError);
  }
  if (AWritten) *AWritten = AToWrite;
  Complete(AOverlapped, 0, AToWrite);
  return 1;
}

BOOL GetOverlappedResult(HANDLE AFile, LPOVERLAPPED AOverlapped, DWORD* ATransferred, BOOL AWait) {
  auto LEnd = Find<TPipeEnd>(AFile);
  if (!LEnd) return 0;
  if (!AOverlapped) return Fail(ERROR_INVALID_PARAMETER);
  if (StatusOf(AOverlapped) == ERROR_IO_PENDING) {
    {
      std::lock_guard LGuard(LEnd->ReadLock);
      if (LEnd->PendingRead == AOverlapped) return FinishRead(*LEnd, AOverlapped, ATransferred, AWait != 0);
    }
    if (!AWait) return Fail(ERROR_IO_INCOMPLETE);
    WaitForSingleObject(AOverlapped->hEvent, INFINITE);
    if (StatusOf(AOverlapped) == ERROR_IO_PENDING) return Fail(ERROR_IO_INCOMPLETE);
  }
  if (ATransferred) *ATransferred = DWORD(AOverlapped->InternalHigh);
  DWORD LCode = DWORD(StatusOf(AOverlapped));
  return LCode == 0 ? 1 : Fail(LCode);
}

BOOL CancelIo(HANDLE AFile) {
  auto LEnd = Find<TPipeEnd>(AFile);
  if (!LEnd) return 0;
  LEnd->CancelGen.fetch_add(1);
  SignalFd(LEnd->CancelFd);
  TState& s = State();
  std::lock_guard LGuard(s.Lock);
  if (LEnd->PendingConnect) Complete(std::exchange(LEnd->PendingConnect, nullptr), ERROR_OPERATION_ABORTED, 0);
  return 1;
}

BOOL CloseHandle(HANDLE AHandle) {
  std::shared_ptr<TObj> LObj;
  {
    TState& s = State();
    std::lock_guard LGuard(s.Lock);
    auto it = s.Handles.find(reinterpret_cast<uintptr_t>(AHandle));
    if (it == s.Handles.end()) return Fail(ERROR_INVALID_HANDLE);
    LObj = std::move(it->second);
    s.Handles.erase(it);
    if (auto* LEnd = dynamic_cast<TPipeEnd*>(LObj.get())) {
      if (LEnd->Sock >= 0) ::shutdown(LEnd->Sock, SHUT_RDWR);
      LEnd->Phase = TEndState::Disconnected;
      if (LEnd->PendingConnect) Complete(std::exchange(LEnd->PendingConnect, nullptr), ERROR_OPERATION_ABORTED, 0);
      LEnd->CancelGen.fetch_add(1);
      SignalFd(LEnd->CancelFd);
    }
  }
  // Freed here or by the last operation still running on it.
  LObj.reset();
  return 1;
}

BOOL GetNamedPipeClientProcessId(HANDLE APipe, DWORD* AProcessId) {
  auto LEnd = Find<TPipeEnd>(APipe);
  if (!LEnd) return 0;
  std::lock_guard LGuard(State().Lock);
  if (!LEnd->Server || !LEnd->PeerKnown || !AProcessId) return Fail(ERROR_INVALID_PARAMETER);
  *AProcessId = DWORD(LEnd->PeerPid);
  return 1;
}

BOOL WinGetNamedPipeClientUid(HANDLE APipe, uid_t* AUid) {
  auto LEnd = Find<TPipeEnd>(APipe);
  if (!LEnd) return 0;
  std::lock_guard LGuard(State().Lock);
  if (!LEnd->Server || !LEnd->PeerKnown || !AUid) return Fail(ERROR_INVALID_PARAMETER);
  *AUid = LEnd->PeerUid;
  return 1;
}

// ---------------------------------------------------------------------------
// WNet

namespace {

String RemoteHost(const Char* AName) {
  if (!AName) return String();
  String LName(AName);
  if (LName.size() < 3 || LName[0] != u'\\' || LName[1] != u'\\') return String();
  size_t LEnd = LName.find(u'\\', 2);
  return LName.substr(2, LEnd == String::npos ? String::npos : LEnd - 2);
}

}  // namespace

DWORD WNetAddConnection2W(NETRESOURCEW* AResource, const Char*, const Char* AUserName, DWORD) {
  if (!AResource || !AResource->lpRemoteName) return ERROR_INVALID_PARAMETER;
  String LHost = RemoteHost(AResource->lpRemoteName);
  if (LHost.empty() || LHost == u"." || !HostKnown(LHost)) return ERROR_BAD_NETPATH;
  TState& s = State();
  std::lock_guard LGuard(s.Lock);
  s.NetConnections.emplace_back(String(AResource->lpRemoteName), AUserName ? String(AUserName) : String());
  return NO_ERROR;
}

DWORD WNetCancelConnection2W(const Char* AName, DWORD, BOOL) {
  if (!AName) return ERROR_INVALID_PARAMETER;
  TState& s = State();
  std::lock_guard LGuard(s.Lock);
  for (auto it = s.NetConnections.begin(); it != s.NetConnections.end(); ++it)
    if (Upper(it->first) == Upper(String(AName))) {
      s.NetConnections.erase(it);
      return NO_ERROR;
    }
  return 2250;  // ERROR_NOT_CONNECTED
}

// ---------------------------------------------------------------------------
// Test hooks

std::string WinPipePath(const String& APipeName) { return ParseName(APipeName.c_str()).Path; }

void WinPipeRegisterHost(const String& AHost) {
  TState& s = State();
  std::lock_guard LGuard(s.Lock);
  s.Hosts.insert(Upper(AHost));
}

void WinPipeUnregisterHost(const String& AHost) {
  TState& s = State();
  std::lock_guard LGuard(s.Lock);
  s.Hosts.erase(Upper(AHost));
}

std::vector<std::pair<String, String>> WinPipeNetConnections() {
  TState& s = State();
  std::lock_guard LGuard(s.Lock);
  return s.NetConnections;
}

void WinPipeSetMaxMessageSize(DWORD ABytes) { GMaxMessage.store(ABytes); }
DWORD WinPipeMaxMessageSize() { return GMaxMessage.load(); }

std::vector<std::string> WinPipeSecurityLog() {
  TState& s = State();
  std::lock_guard LGuard(s.Lock);
  return s.SecurityLog;
}

void WinPipeClearSecurityLog() {
  TState& s = State();
  std::lock_guard LGuard(s.Lock);
  s.SecurityLog.clear();
}

BOOL WinCreatePipePair(HANDLE* AFirst, HANDLE* ASecond) {
  int LFds[2];
  if (!AFirst || !ASecond) return Fail(ERROR_INVALID_PARAMETER);
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, LFds) != 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  HANDLE LHandles[2];
  for (int i = 0; i < 2; ++i) {
    auto LEnd = std::make_shared<TPipeEnd>();
    LEnd->Sock = LFds[i];
    LEnd->Phase = TEndState::Connected;
    LHandles[i] = AddHandle(LEnd);
  }
  *AFirst = LHandles[0];
  *ASecond = LHandles[1];
  return 1;
}

int WinPipeSocket(HANDLE APipe) {
  auto LEnd = std::dynamic_pointer_cast<TPipeEnd>(FindHandle(APipe));
  if (!LEnd) return -1;
  std::lock_guard LGuard(State().Lock);
  return LEnd->Sock;
}

}  // namespace Korvane
