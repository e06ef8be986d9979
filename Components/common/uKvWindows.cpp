#include "uKvWindows.h"

#include <mutex>
#include "uKvWindows_PEImage.h"

#include "WinRegistry.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "WinLibLoader.h"
#include "WinNls.h"
#include "uKvTypes.h"

extern char** environ;

namespace Korvane {

namespace {

std::atomic<Word> GWindowsVersion{640};

// errno in the Windows numbering that EOSError carries.
DWORD ErrnoToWinError(int AErrno) {
  switch (AErrno) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOEXEC: return 193;  // ERROR_BAD_EXE_FORMAT
    case E2BIG: return 206;    // ERROR_FILENAME_EXCED_RANGE
    case ESRCH: return ERROR_INVALID_PARAMETER;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    default: return 31;  // ERROR_GEN_FAILURE
  }
}

[[noreturn]] void RaiseErrno(int AErrno) {
  SetLastError(ErrnoToWinError(AErrno));
  RaiseLastOSError();
}

String FileNamePart(StringView APath) {
  const size_t slash = APath.rfind(u'/');
  return String(slash == StringView::npos ? APath : APath.substr(slash + 1));
}

bool ReadSmallFile(const std::string& APath, std::string& AText) {
  const int fd = open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  AText.clear();
  char buf[4096];
  for (;;) {
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    AText.append(buf, static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

// The target of /proc/<pid>/exe, without the kernel's " (deleted)" mark.
bool ReadExeLink(const std::string& AProcDir, std::string& APath) {
  char buf[PATH_MAX];
  const ssize_t len = readlink((AProcDir + "/exe").c_str(), buf, sizeof buf);
  if (len <= 0 || static_cast<size_t>(len) >= sizeof buf) return false;
  APath.assign(buf, static_cast<size_t>(len));
  static constexpr std::string_view deleted = " (deleted)";
  if (APath.size() > deleted.size() && APath.ends_with(deleted)) APath.resize(APath.size() - deleted.size());
  return true;
}

struct TProcInfo {
  TProcessEntry32 Entry;
  uid_t EffectiveUid = static_cast<uid_t>(-1);
};

// The first number after AKey at the start of a line of /proc/<pid>/status;
// for "Uid:" the second one (the effective user).
bool StatusField(const std::string& AStatus, std::string_view AKey, unsigned long& AValue, int AIndex = 0) {
  size_t at = 0;
  while (at < AStatus.size()) {
    const size_t end = AStatus.find('\n', at);
    std::string_view line(AStatus.data() + at, (end == std::string::npos ? AStatus.size() : end) - at);
    if (line.starts_with(AKey)) {
      std::string rest(line.substr(AKey.size()));
      const char* p = rest.c_str();
      for (int i = 0; i <= AIndex; ++i) {
        char* next = nullptr;
        errno = 0;
        AValue = strtoul(p, &next, 10);
        if (next == p || errno) return false;
        p = next;
      }
      return true;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

// One process from /proc/<pid>; false for processes that are gone or
// already ended (zombies).
bool ReadProcess(pid_t APid, TProcInfo& AInfo) {
  const std::string dir = "/proc/" + std::to_string(APid);
  std::string stat;
  if (!ReadSmallFile(dir + "/stat", stat)) return false;
  // "pid (comm) state ppid ...": the command name may itself hold ")".
  const size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 4 > stat.size())
    return false;
  const char state = stat[close + 2];
  if (state == 'Z' || state == 'X' || state == 'x') return false;
  AInfo = TProcInfo();
  AInfo.Entry.th32ProcessID = static_cast<DWORD>(APid);
  AInfo.Entry.th32ParentProcessID = static_cast<DWORD>(strtoul(stat.c_str() + close + 4, nullptr, 10));
  std::string status;
  if (ReadSmallFile(dir + "/status", status)) {
    unsigned long value = 0;
    if (StatusField(status, "Threads:", value)) AInfo.Entry.cntThreads = static_cast<DWORD>(value);
    if (StatusField(status, "Uid:", value, 1)) AInfo.EffectiveUid = static_cast<uid_t>(value);
  }
  std::string exe;
  if (!ReadExeLink(dir, exe)) exe = stat.substr(open + 1, close - open - 1);
  AInfo.Entry.szExeFile = Utf8ToString(exe);
  return true;
}

std::vector<TProcInfo> TakeSnapshot() {
  std::vector<TProcInfo> result;
  DIR* dir = opendir("/proc");
  if (!dir) return result;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long pid = strtol(e->d_name, &end, 10);
    if (*e->d_name == '\0' || *end != '\0' || pid <= 0 || pid > INT_MAX) continue;
    TProcInfo info;
    if (ReadProcess(static_cast<pid_t>(pid), info)) result.push_back(std::move(info));
  }
  closedir(dir);
  return result;
}

bool Matches(const String& AExeFile, const String& AName, bool ACompareNameFilePart) {
  return SameText(AExeFile, AName) ||
         SameText(FileNamePart(AExeFile), ACompareNameFilePart ? FileNamePart(AName) : AName);
}

// Signals the process APid. Through a pidfd when the kernel has them, and
// only when the process behind the pid still passes ACheck then: a pid
// reused since the snapshot gets nothing.
template <class TCheck>
bool SignalProcess(DWORD APid, int ASignal, TCheck ACheck) {
  if (APid == 0 || APid > static_cast<DWORD>(INT_MAX)) {  // 0 and -1 would mean groups
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const pid_t pid = static_cast<pid_t>(APid);
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    if (errno != ENOSYS) {
      SetLastError(ErrnoToWinError(errno));
      return false;
    }
    if (kill(pid, ASignal) == 0) return true;
    SetLastError(ErrnoToWinError(errno));
    return false;
  }
  TProcInfo now;
  bool ok = ReadProcess(pid, now) && ACheck(now);
  if (ok && syscall(SYS_pidfd_send_signal, fd, ASignal, nullptr, 0) != 0) {
    SetLastError(ErrnoToWinError(errno));
    ok = false;
  } else if (!ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  ::close(fd);
  return ok;
}

// Signals every process of this user that matches; the result of the last
// one, false when none matched.
bool SignalByName(const String& AName, int ASignal, bool ACompareNameFilePart, bool ASpareSelf) {
  const uid_t me = geteuid();
  const DWORD self = static_cast<DWORD>(getpid());
  bool result = false;
  for (const TProcInfo& p : TakeSnapshot()) {
    if (p.EffectiveUid != me || !Matches(p.Entry.szExeFile, AName, ACompareNameFilePart)) continue;
    if (ASpareSelf && p.Entry.th32ProcessID == self) continue;
    result = SignalProcess(p.Entry.th32ProcessID, ASignal, [&](const TProcInfo& ANow) {
      return ANow.EffectiveUid == me && Matches(ANow.Entry.szExeFile, AName, ACompareNameFilePart);
    });
  }
  return result;
}

String OwnExePath() {
  std::string path;
  return ReadExeLink("/proc/self", path) ? Utf8ToString(path) : String();
}

// ---------------------------------------------------------------------------
// Starting programs

struct TSpawnRequest {
  std::vector<std::string> Argv;
  bool SearchPath = false;
  std::string WorkingFolder;
  int OutputFd = -1;  // becomes the child's standard output and error
};

pid_t Spawn(const TSpawnRequest& ARequest) {
  if (ARequest.Argv.empty() || ARequest.Argv[0].empty()) RaiseErrno(ENOENT);
  std::vector<char*> argv;
  for (const std::string& a : ARequest.Argv) {
    if (a.find('\0') != std::string::npos) RaiseErrno(EINVAL);  // would cut the argument short
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and nothing blocked,
  // whatever this process ignores or blocks.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (ARequest.OutputFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, ARequest.OutputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ARequest.OutputFd, STDERR_FILENO);
  }
  if (!ARequest.WorkingFolder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, ARequest.WorkingFolder.c_str());
  pid_t pid = 0;
  const int rc = ARequest.SearchPath ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ)
                                     : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) RaiseErrno(rc);
  return pid;
}

// The exit code, or 128 + the signal that ended the child; 0 when it
// cannot be read.
Integer WaitExitCode(pid_t APid) {
  int status = 0;
  while (waitpid(APid, &status, 0) < 0)
    if (errno != EINTR) return 0;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

// A child nobody waits for is reaped in the background, so that it leaves
// no zombie behind.
void ReapLater(pid_t APid) {
  std::thread([APid] {
    int status = 0;
    while (waitpid(APid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

bool LooksLikeUrl(const std::string& AName) {
  // "scheme:" of two or more characters, so that "C:" is no scheme.
  const size_t colon = AName.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(AName[i]);
    if (!isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return isalpha(static_cast<unsigned char>(AName[0])) != 0;
}

std::vector<std::string> Utf8Args(const std::vector<String>& AParams) {
  std::vector<std::string> result;
  for (const String& p : AParams) result.push_back(StringToUtf8(Trim(p)));
  return result;
}

// What "open" of AFileName runs: the program itself with the parameters,
// or xdg-open with the document, folder or URL.
TSpawnRequest OpenRequest(const String& AFileName, const std::vector<String>& AParams) {
  TSpawnRequest request;
  const std::string file = StringToUtf8(AFileName);
  bool program = false;
  struct stat st;
  if (!file.empty() && stat(file.c_str(), &st) == 0) {
    program = S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0;
  } else if (file.find('/') == std::string::npos && !LooksLikeUrl(file)) {
    program = true;  // a program on PATH, or nothing (ENOENT)
    request.SearchPath = true;
  } else if (!LooksLikeUrl(file)) {
    RaiseErrno(ENOENT);
  }
  if (program) {
    // A bare name that exists here is this folder's file, not PATH's.
    request.Argv.push_back(request.SearchPath || file.find('/') != std::string::npos ? file : "./" + file);
    for (std::string& a : Utf8Args(AParams)) request.Argv.push_back(std::move(a));
  } else {
    request.Argv = {"xdg-open", file};
    request.SearchPath = true;
  }
  return request;
}

void CheckRunAsAdmin(bool ARunAsAdmin) {
  if (ARunAsAdmin && KvGetWindowsVersion() >= 601 && KvGetElevationLevel() == elLimited)
    throw ENotSupportedException(u"Starting a program as administrator is not supported on this system");
}

// Splits a command line by the Windows command-line rules (see the header).
std::vector<String> SplitCommandLine(StringView S) {
  std::vector<String> result;
  const size_t n = S.size();
  auto blank = [](Char c) { return c == u' ' || c == u'\t'; };
  size_t i = 0;
  while (i < n && blank(S[i])) ++i;
  if (i >= n) return result;
  String program;
  if (S[i] == u'"') {
    ++i;
    while (i < n && S[i] != u'"') program += S[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !blank(S[i])) program += S[i++];
  }
  result.push_back(std::move(program));
  for (;;) {
    while (i < n && blank(S[i])) ++i;
    if (i >= n) break;
    String arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(S[i]))) {
      const Char c = S[i];
      if (c == u'\\') {
        size_t k = i;
        while (k < n && S[k] == u'\\') ++k;
        const size_t count = k - i;
        if (k < n && S[k] == u'"') {
          arg.append(count / 2, u'\\');
          if (count % 2) {
            arg += u'"';
            ++k;
          }
        } else {
          arg.append(count, u'\\');
        }
        i = k;
      } else if (c == u'"') {
        if (quoted && i + 1 < n && S[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += c;
        ++i;
      }
    }
    result.push_back(std::move(arg));
  }
  return result;
}

// Decodes output from code page 0 piece by piece; a character whose bytes
// are split between pieces waits for the rest.
class TOutputDecoder {
 public:
  TOutputDecoder() : FCodePage(DefaultSystemCodePage()) {
    TCPInfo info;
    if (FCodePage != CP_UTF8 && GetCPInfo(FCodePage, &info) && info.MaxCharSize == 2)
      for (size_t i = 0; i + 1 < MAX_LEADBYTES && (info.LeadByte[i] || info.LeadByte[i + 1]); i += 2)
        FLeadRanges.emplace_back(info.LeadByte[i], info.LeadByte[i + 1]);
  }

  String Decode(const char* ABytes, size_t ACount) {
    FPending.append(ABytes, ACount);
    const size_t keep = IncompleteTail();
    String result = Convert(FPending.size() - keep);
    FPending.erase(0, FPending.size() - keep);
    return result;
  }
  String Flush() {
    String result = Convert(FPending.size());
    FPending.clear();
    return result;
  }

 private:
  String Convert(size_t ACount) {
    String result;
    for (size_t at = 0; at < ACount;) {  // in slices an Integer can count
      const size_t n = std::min<size_t>(ACount - at, 1 << 24);
      result += TKvEncoding::ConvertA(FPending.data() + at, static_cast<Integer>(n), CP_ACP);
      at += n;
    }
    return result;
  }

  size_t IncompleteTail() const {
    const size_t n = FPending.size();
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(FPending[i]); };
    if (FCodePage == CP_UTF8) {
      for (size_t back = 1; back <= 3 && back <= n; ++back) {
        const unsigned char b = byte(n - back);
        if ((b & 0xC0) == 0x80) continue;
        const size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3
                                        : b >= 0xC0   ? 2
                                                      : 1;
        return need > back ? back : 0;
      }
      return 0;
    }
    if (FLeadRanges.empty()) return 0;
    size_t i = 0;
    while (i < n) {
      if (!IsLeadByte(byte(i))) {
        ++i;
      } else if (i + 1 == n) {
        return 1;
      } else {
        i += 2;
      }
    }
    return 0;
  }

  bool IsLeadByte(unsigned char AByte) const {
    for (auto [lo, hi] : FLeadRanges)
      if (AByte >= lo && AByte <= hi) return true;
    return false;
  }

  Word FCodePage;
  std::vector<std::pair<unsigned char, unsigned char>> FLeadRanges;
  std::string FPending;
};

// Runs the command line with its output into a pipe and hands the output,
// decoded, to AOnText in pieces of at most APieceSize bytes.
void RunAndCapture(const String& ACommandLine, const String& AWorkingFolder, bool AThroughInterpreter,
                   size_t APieceSize, const std::function<void(const String&)>& AOnText) {
  TSpawnRequest request;
  if (AThroughInterpreter) {
    request.Argv = {"/bin/sh", "-c", StringToUtf8(ACommandLine)};
  } else {
    for (const String& a : SplitCommandLine(ACommandLine)) request.Argv.push_back(StringToUtf8(a));
    request.SearchPath = !request.Argv.empty() && request.Argv[0].find('/') == std::string::npos;
  }
  request.WorkingFolder = StringToUtf8(AWorkingFolder);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) RaiseErrno(errno);
  request.OutputFd = fds[1];
  pid_t pid;
  try {
    pid = Spawn(request);
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw;
  }
  ::close(fds[1]);
  TOutputDecoder decoder;
  try {
    std::string buf(APieceSize, '\0');
    for (;;) {
      const ssize_t got = read(fds[0], buf.data(), buf.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      String text = decoder.Decode(buf.data(), static_cast<size_t>(got));
      if (!text.empty()) AOnText(text);
    }
    String rest = decoder.Flush();
    if (!rest.empty()) AOnText(rest);
  } catch (...) {
    // The child may still write: closing the pipe ends that, then reap it.
    ::close(fds[0]);
    WaitExitCode(pid);
    throw;
  }
  ::close(fds[0]);
  WaitExitCode(pid);
}

// %NAME% references to set variables; the others stay as they are.
String ExpandPercentReferences(const String& AText) {
  String result;
  size_t i = 0;
  while (i < AText.size()) {
    if (AText[i] != u'%') {
      result += AText[i++];
      continue;
    }
    const size_t end = AText.find(u'%', i + 1);
    if (end == String::npos) {
      result.append(AText, i);
      break;
    }
    const String name = AText.substr(i + 1, end - i - 1);
    const char* value = nullptr;
    if (!name.empty() && name.find(u'=') == String::npos) value = getenv(StringToUtf8(name).c_str());
    if (value)
      result += Utf8ToString(value);
    else
      result.append(AText, i, end - i + 1);
    i = end + 1;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Exported names of PE images

bool ReadExportNames(TKvPEImage AImage, std::vector<String>& AList) {
  uint32_t exportRva, exportSize;
  if (!AImage.Open() || !AImage.DataDirectory(0, exportRva, exportSize) || exportRva == 0 || exportSize == 0)
    return false;
  uint64_t dir, dirAvailable;
  if (!AImage.RvaToOffset(exportRva, dir, dirAvailable) || dirAvailable < 40) return false;
  uint32_t nameCount, namesRva;
  if (!AImage.U32(dir + 24, nameCount) || !AImage.U32(dir + 32, namesRva) || nameCount == 0) return false;
  uint64_t table, tableAvailable;
  if (!AImage.RvaToOffset(namesRva, table, tableAvailable) || tableAvailable < 4) return false;
  const uint64_t count = std::min<uint64_t>(nameCount, tableAvailable / 4);
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t nameRva;
    uint64_t name, nameAvailable;
    if (!AImage.U32(table + 4 * i, nameRva) || !AImage.RvaToOffset(nameRva, name, nameAvailable)) break;
    const char* text = reinterpret_cast<const char*>(AImage.Data() + name);
    const size_t length = strnlen(text, static_cast<size_t>(std::min<uint64_t>(nameAvailable, INT_MAX)));
    if (length == nameAvailable) break;  // no terminator within the section
    AList.push_back(TKvEncoding::ConvertA(text, static_cast<Integer>(length), CP_ACP));
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Version, elevation and system

Word KvGetWindowsVersion() { return GWindowsVersion.load(std::memory_order_relaxed); }

void KvSetWindowsVersion(Word AVersionCode) { GWindowsVersion.store(AVersionCode, std::memory_order_relaxed); }

TKvElevationLevel KvGetElevationLevel() { return geteuid() == 0 ? elFull : elLimited; }

bool KvGetDllVersion(const String& ADllName, TKvDllVersionInfo& AVersionInfo) {
  using TDllGetVersion = Integer (*)(TKvDllVersionInfo*);  // answers an HRESULT
  HMODULE module = LoadLibraryW(ADllName.c_str());
  if (!module) return false;
  struct TRelease {
    HMODULE Module;
    ~TRelease() { FreeLibrary(Module); }
  } release{module};
  FARPROC proc = GetProcAddress(module, "DllGetVersion");
  if (!proc) return false;
  AVersionInfo = TKvDllVersionInfo{};
  AVersionInfo.cbSize = sizeof(TKvDllVersionInfo);
  return reinterpret_cast<TDllGetVersion>(proc)(&AVersionInfo) >= 0;
}

bool KvGetExportedFunctionNames(const String& AFileName, TStrings* ATargetList) {
  // Non-blocking, so that a FIFO given by name cannot hang the open.
  const int fd = open(StringToUtf8(AFileName).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return false;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return false;
  struct TUnmap {
    void* Map;
    size_t Size;
    ~TUnmap() { munmap(Map, Size); }
  } unmap{map, size};
  std::vector<String> LNames;
  bool LFound = ReadExportNames(TKvPEImage(map, size), LNames);
  for (const String& n : LNames) ATargetList->Add(n);
  return LFound;
}

// Linux programs carry no manifest resource, and there is no comctl32 of
// version 6 that would make a ".manifest" file beside the program count.
String KvGetManifest() { return String(); }

std::vector<String> KvGetWMIprops(const String&, const String&, const String&, const std::vector<String>&) {
  throw ENotSupportedException(u"WMI queries are not supported on this system");
}

String KvGetEnvironmentVar(const String& AName) {
  const char* value = nullptr;
  if (!AName.empty() && AName.find(u'=') == String::npos && AName.find(u'\0') == String::npos)
    value = getenv(StringToUtf8(AName).c_str());
  if (!value) throw Exception(SNoEnvironmentVar, {AName});
  return Utf8ToString(value);
}

String KvExpandEnvVarsAndStrings(const String& AText) {
  String result;
  size_t at = 0;
  for (;;) {
    const size_t start = AText.find(u"$(", at);
    const size_t end = start == String::npos ? String::npos : AText.find(u')', start + 2);
    if (end == String::npos) {
      result.append(AText, at);
      break;
    }
    result.append(AText, at, start - at);
    result += KvGetEnvironmentVar(AText.substr(start + 2, end - start - 2));
    at = end + 1;
  }
  if (result.find(u'%') != String::npos) result = ExpandPercentReferences(result);
  return result;
}

void KvReadMultiLineReg(HKEY ARootKey, TKvBitness ABitness, const String& ASubKey, const String& AValueName,
                        TStrings* ATargetList) {
  REGSAM access = KEY_READ;
  if (sizeof(void*) == 8 && ABitness == bit32) access |= KEY_WOW64_32KEY;
  HKEY key = nullptr;
  if (RegOpenKeyExW(ARootKey, ASubKey.c_str(), 0, access, &key) != ERROR_SUCCESS) return;
  struct TCloser {
    HKEY K;
    ~TCloser() { RegCloseKey(K); }
  } closer{key};
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, AValueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    throw ERegistryException(SRegReadFailure);
  if (type != REG_MULTI_SZ) throw ERegistryException(SRegNotMultiString);
  String data(size / sizeof(Char), u'\0');
  DWORD got = static_cast<DWORD>(data.size() * sizeof(Char));
  if (RegQueryValueExW(key, AValueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got) !=
      ERROR_SUCCESS)
    throw ERegistryException(SRegReadFailure);
  data.resize(got / sizeof(Char));
  // Every character but the very last: a zero ends the current string.
  String current;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] == 0) {
      ATargetList->Add(current);
      current.clear();
    } else {
      current += data[i];
    }
  }
}

void KvReadMultiLineReg(HKEY ARootKey, const String& ASubKey, const String& AValueName,
                        TStrings* ATargetList) {
  KvReadMultiLineReg(ARootKey, sizeof(void*) == 8 ? bit64 : bit32, ASubKey, AValueName, ATargetList);
}

// ---------------------------------------------------------------------------
// Processes and windows

bool KvProcessExists(const String& AExeFileName) {
  TProcessEntry32 entry;
  return KvGetProcessID(AExeFileName, entry);
}

bool KvGetProcessID(const String& AExeFileName, TProcessEntry32& AProcessEntry) {
  for (TProcInfo& p : TakeSnapshot())
    if (Matches(p.Entry.szExeFile, AExeFileName, false)) {
      AProcessEntry = std::move(p.Entry);
      return true;
    }
  return false;
}

void KvCloseProcess(const String& AExeFileName) { SignalByName(AExeFileName, SIGTERM, false, false); }

bool KvKillProcess(const TProcessEntry32& AProcessEntry) {
  return SignalProcess(AProcessEntry.th32ProcessID, SIGKILL, [](const TProcInfo&) { return true; });
}

bool KvKillProcess(const String& AExeFileName) { return SignalByName(AExeFileName, SIGKILL, true, false); }

bool KvKillProcess(HWND) {
  throw ENotSupportedException(u"Windows of other processes are not available on this system");
}

void KvKillRunningInstances() {
  const String self = OwnExePath();
  if (!self.empty()) SignalByName(self, SIGKILL, true, true);
}

bool KvBringToFront(HWND) { throw ENotSupportedException(u"Windows are not available on this system"); }

// ---------------------------------------------------------------------------
// Shell execution

Integer KvShellExec(const String& AVerb, const String& AFileName, const std::vector<String>& AParams) {
  if (SameText(AVerb, u"runas"))
    CheckRunAsAdmin(true);
  else if (!AVerb.empty() && !SameText(AVerb, u"open"))
    throw ENotSupportedException(Format(u"The shell verb \"%s\" is not supported on this system", {AVerb}));
  return WaitExitCode(Spawn(OpenRequest(AFileName, AParams)));
}

Integer KvShellExecRun(const String& AFileName, const std::vector<String>& AParams) {
  return KvShellExec(u"Open", AFileName, AParams);
}

void KvShellExecOpenFile(const String& AFileName, const std::vector<String>& AParams, Integer, bool ARunAsAdmin) {
  CheckRunAsAdmin(ARunAsAdmin);
  ReapLater(Spawn(OpenRequest(AFileName, AParams)));
}

void KvShellExecOpenFile(const String& AFileName, Integer AShowCmd, bool ARunAsAdmin) {
  KvShellExecOpenFile(AFileName, {}, AShowCmd, ARunAsAdmin);
}

void KvShellExecCmd(const String& ACommandLine, bool ARunAsAdmin) {
  CheckRunAsAdmin(ARunAsAdmin);
  TSpawnRequest request;
  request.Argv = {"/bin/sh", "-c", StringToUtf8(ACommandLine)};
  ReapLater(Spawn(request));
}

namespace {

void OpenQuietly(const String& ATarget) {
  try {
    TSpawnRequest request;
    request.Argv = {"xdg-open", StringToUtf8(ATarget)};
    request.SearchPath = true;
    ReapLater(Spawn(request));
  } catch (const Exception&) {
  }
}

}  // namespace

void KvShellExecOpenEMail(const String& AAddress) {
  const String address = Trim(AAddress);
  OpenQuietly(Pos(u"mailto:", LowerCase(address)) > 0 ? address : u"mailto:" + address);
}

namespace {
std::mutex OpenWebSiteHookLock;
std::function<void(const String&)> OpenWebSiteHook;
}  // namespace

void KvSetOpenWebSiteHook(std::function<void(const String& AAddress)> AHook) {
  std::lock_guard<std::mutex> guard(OpenWebSiteHookLock);
  OpenWebSiteHook = std::move(AHook);
}

void KvShellExecOpenWebSite(const String& AAddress) {
  std::function<void(const String&)> hook;
  {
    std::lock_guard<std::mutex> guard(OpenWebSiteHookLock);
    hook = OpenWebSiteHook;
  }
  if (hook) return hook(AAddress);
  const String address = Trim(AAddress);
  OpenQuietly(Pos(u"http", LowerCase(address)) > 0 ? address : u"http://" + address);
}

String KvRunProcessAndCaptureOutput(const String& ACommandLine, const String& AWorkingFolder,
                                    bool AThroughInterpreter) {
  String result;
  RunAndCapture(ACommandLine, AWorkingFolder, AThroughInterpreter, 65536,
                [&](const String& AText) { result += AText; });
  return result;
}

void KvRunProcessAndCaptureOutput(const String& AWorkingFolder, const String& ACommandLine,
                                  const TKvOnCmdOutputProc& AOnOutput, bool AThroughInterpreter) {
  RunAndCapture(ACommandLine, AWorkingFolder, AThroughInterpreter, 255, [&](const String& AText) {
    if (AOnOutput) AOnOutput(AText);
  });
}

namespace {
// Written while a control library loads; only tests read it.
TKvMsgBoxYesNo GKvMsgBoxYesNo = nullptr;
}  // namespace

void SetKvMsgBoxYesNo(TKvMsgBoxYesNo AProc) { GKvMsgBoxYesNo = AProc; }

TKvMsgBoxYesNo KvGetMsgBoxYesNo() { return GKvMsgBoxYesNo; }

// Shared with the file routines of this unit.
DWORD KvErrnoToWinError(int AErrno) { return ErrnoToWinError(AErrno); }

void KvDescribeType(TKvTypeTag<TKvFileVersionInfo>, TRttiBuilder<TKvFileVersionInfo>& B) {
  B.Name(u"uKvWindows", u"TKvFileVersionInfo")
      .Field<&TKvFileVersionInfo::CompanyName>(u"CompanyName")
      .Field<&TKvFileVersionInfo::OriginalFilename>(u"OriginalFilename")
      .Field<&TKvFileVersionInfo::FileDescription>(u"FileDescription")
      .Field<&TKvFileVersionInfo::FileVersion>(u"FileVersion")
      .Field<&TKvFileVersionInfo::ProductVersion>(u"ProductVersion");
}

}  // namespace Korvane
