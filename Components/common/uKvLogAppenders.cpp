#include "uKvLogAppenders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "WinRegistry.h"
#include "uKvDateTimeUtils.h"
#include "uKvLogLayouts.h"
#include "uKvWindows.h"

namespace Korvane {

namespace {

String ErrnoText(int AErrno) { return Utf8ToString(strerror(AErrno)); }

bool PathExists(const String& AFileName) {
  struct stat st;
  return !AFileName.empty() && lstat(StringToUtf8(AFileName).c_str(), &st) == 0;
}

// A configured number within [0, AMax]; EConvertError otherwise.
Int64 RangeChecked(const Variant& AValue, Int64 AMax, const char16_t* AKey) {
  Int64 v = AValue.AsInt64();
  if (v < 0 || v > AMax) throw EConvertError(Format(u"%d is not a valid value for %s", {v, AKey}));
  return v;
}

// Answers AIID when it is the identity of I's family, with I: the most
// derived interface of the family that the appender implements.
template <class I, class T>
bool AnswerFamily(T* ASelf, const TGUID& AIID, void** AObj) {
  if (!(AIID == I::IID)) return false;
  I* LIntf = ASelf;
  LIntf->_AddRef();
  *AObj = LIntf;
  return true;
}

// The lock of a file, taken without waiting for as long as the file is
// renamed or deleted. Held: another open of the file has it, i.e. an
// appender writes it, here or in another process, and it must stay. A file
// that cannot be opened is held by nobody.
struct TFileClaim {
  explicit TFileClaim(const String& AFileName) {
    FFile = open(StringToUtf8(AFileName).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (FFile >= 0 && flock(FFile, LOCK_EX | LOCK_NB) != 0) {
      Held = errno == EWOULDBLOCK;
      close(FFile);
      FFile = -1;
    }
  }
  ~TFileClaim() {
    if (FFile >= 0) close(FFile);
  }
  TFileClaim(const TFileClaim&) = delete;
  TFileClaim& operator=(const TFileClaim&) = delete;
  bool Held = false;
  int FFile = -1;
};

String InUseText() { return ErrnoText(EWOULDBLOCK); }

[[noreturn]] void RaiseInUse(const String& AFileName) {
  throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {AFileName, InUseText()}));
}

// Guards a member's body with the appender's lock.
struct TAppenderLock {
  explicit TAppenderLock(TKvBaseAppender* A) : FAppender(A) { A->Lock(); }
  ~TAppenderLock() { FAppender->Unlock(); }
  TKvBaseAppender* FAppender;
};

}  // namespace

// ---------------------------------------------------------------------------
// TKvBaseAppender

TKvBaseAppender::TKvBaseAppender(TKvLogger* ALogger, const String& AName) : TKvLogBase(ALogger, AName) {}

TKvBaseAppender::~TKvBaseAppender() = default;

void TKvBaseAppender::AfterConstruction() {
  KvLiveAppenderAdd(this);
  try {
    // Still counted once by construction here, so that references taken
    // and dropped while it configures itself do not free it.
    if (FLogger)
      if (TIntf<IKvLogConfigurator> LConfig = FLogger->Configurator()) SetConfig(LConfig.get());
    TKvLogBase::AfterConstruction();
  } catch (...) {
    KvLiveAppenderRemove(this);
    throw;
  }
}

void TKvBaseAppender::BeforeDestruction() {
  TKvLogBase::BeforeDestruction();
  KvLiveAppenderRemove(this);
  try {
    Close();
  } catch (const Exception& e) {
    ReportFailure(u"closing failed: " + e.ClassName() + u": " + e.Message());
  } catch (...) {
    ReportFailure(u"closing failed");
  }
}

int32_t TKvBaseAppender::_Release() {
  std::lock_guard<std::recursive_mutex> guard(KvLiveAppenderLock());
  return TKvLogBase::_Release();
}

HRESULT TKvBaseAppender::QueryInterface(const TGUID& AIID, void** AObj) {
  if (AnswerFamily<IKvLogAppenderEx>(this, AIID, AObj)) return S_OK;
  return TKvLogBase::QueryInterface(AIID, AObj);
}

void TKvBaseAppender::ReportFailure(const String& AText) {
  KvLogReportLine(u"Log appender \"" + Name() + u"\" (" + ClassName() + u"): " + AText);
}

TIntf<IKvLogLayout> TKvBaseAppender::Layout() {
  TAppenderLock g(this);
  return FLayout;
}

void TKvBaseAppender::Initialize() {
  TAppenderLock g(this);
  FInitialized = true;
}

void TKvBaseAppender::SetConfig(IKvLogConfigurator* AConfig) {
  TAppenderLock g(this);
  const String LLayout = KvVarToStr(AConfig->ReadAppenderValue(Name(), u"Layout", mtkString, Variant(String())));
  if (!LLayout.empty()) SetLayout(LLayout);
}

void TKvBaseAppender::Write(const String&, const String&, TKvLogLevel, const String&, PKvDataRec, TKvLogIndent) {
  TAppenderLock g(this);
  if (!FInitialized) Initialize();
}

void TKvBaseAppender::Close() {
  TAppenderLock g(this);
  FInitialized = false;
}

void TKvBaseAppender::SetLayout(IKvLogLayout* ALayout) {
  TAppenderLock g(this);
  FLayout = ALayout;
  if (auto LInit = KvQueryIntf<_IKvLogLayout>(ALayout)) LInit->Initialize(this);
}

void TKvBaseAppender::SetLayout(TKvLogBaseClass ALayout) {
  Assert(ALayout != nullptr);
  TAppenderLock g(this);
  TKvLogBase* LObject = ALayout->Create(FLogger, ALayout->ClassName());
  TIntf<IKvLogLayout> LLayout = KvQueryIntf<IKvLogLayout>(static_cast<TComponent*>(LObject));
  if (!LLayout) {
    LObject->Free();
    throw EInvalidCast(Format(u"%s is not a layout", {ALayout->ClassName()}));
  }
  SetLayout(LLayout.get());
}

void TKvBaseAppender::SetLayout(const String& ALayout) { SetLayout(RegisteredLayouts()->GetClass(ALayout)); }

// ---------------------------------------------------------------------------
// TKvEventLogAppender

namespace {

struct TEventMapping {
  Word Type;
  DWORD ID;
};

TEventMapping EventMapping(TKvLogLevel ALevel) {
  switch (ALevel) {
    case llInfo: return {EVENTLOG_SUCCESS, 1};
    case llWarn: return {EVENTLOG_WARNING_TYPE, 3};
    case llError:
    case llFatal: return {EVENTLOG_ERROR_TYPE, 4};
    default: return {EVENTLOG_INFORMATION_TYPE, 2};
  }
}

}  // namespace

TKvEventLogAppender::TKvEventLogAppender(TKvLogger* ALogger, const String& AName) : TKvBaseAppender(ALogger, AName) {
  RegisterLogger(KvLogChangeFileExt(KvLogExtractFileName(KvLogExeFileName()), String()));
}

TKvEventLogAppender::~TKvEventLogAppender() {
  if (FHandle) DeregisterEventSource(FHandle);
}

void TKvEventLogAppender::RegisterLogger(const String& ASourceName) {
  TAppenderLock g(this);
  // A name with "\" would reach other keys than its own.
  if (KvGetElevationLevel() == elFull && !ASourceName.empty() && ASourceName.find(u'\\') == String::npos) {
    try {
      TRegistry* LReg = New<TRegistry>(KEY_ALL_ACCESS);
      try {
        LReg->SetRootKey(HKEY_LOCAL_MACHINE);
        const String LKey = Format(u"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\%s", {ASourceName});
        if (!LReg->KeyExists(LKey) && LReg->OpenKey(LKey, true)) {
          LReg->WriteString(u"EventMessageFile", KvLogExeFileName());
          LReg->WriteInteger(u"TypesSupported", 7);
        }
      } catch (...) {
      }
      LReg->Free();
    } catch (...) {
    }
  }
  if (FHandle) DeregisterEventSource(std::exchange(FHandle, nullptr));
  FHandle = RegisterEventSourceW(nullptr, ASourceName.c_str());
}

void TKvEventLogAppender::SetConfig(IKvLogConfigurator* AConfig) {
  TAppenderLock g(this);
  TKvBaseAppender::SetConfig(AConfig);
  // Without a service name the appender keeps its name and its source, so
  // that configuration still finds it by name.
  const String LService =
      KvVarToStr(AConfig->ReadAppenderValue(Name(), u"ServiceName", mtkString, Variant(String())));
  if (LService.empty()) return;
  SetName(LService);
  RegisterLogger(LService);
}

void TKvEventLogAppender::Write(const String& ASender, const String& ALoggerName, TKvLogLevel ALogLevel,
                                const String& ALogMessage, PKvDataRec AValue, TKvLogIndent ALogIndent) {
  TAppenderLock g(this);
  TKvBaseAppender::Write(ASender, ALoggerName, ALogLevel, ALogMessage, AValue, ALogIndent);
  if (!FLayout || !FHandle || ALogLevel == llDoNotLog) return;
  const String LLine = FLayout->FormatLine(ALoggerName, ALogLevel, ALogMessage, AValue, ALogIndent);
  if (LLine.empty()) return;
  const TEventMapping m = EventMapping(ALogLevel);
  const Char* LStrings[] = {LLine.c_str()};
  ReportEventW(FHandle, m.Type, 0, m.ID, nullptr, 1, 0, LStrings, nullptr);
}

// ---------------------------------------------------------------------------
// TKvTextFile

TKvTextFile::TKvTextFile(const String& AFileName) : FFileName(AFileName) {
  KvLogForceDirectories(KvLogExtractFilePath(AFileName));
  const std::string LPath = StringToUtf8(AFileName);
  if (AFileName.find(u'\0') != String::npos)
    throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {AFileName, ErrnoText(EINVAL)}));
  int fd = open(LPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  const bool LCreated = fd >= 0;
  if (!LCreated) {
    if (errno != EEXIST) throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {AFileName, ErrnoText(errno)}));
    fd = open(LPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {AFileName, ErrnoText(errno)}));
  }
  // Others may read it, not write it: the exclusive lock keeps out every
  // open that locks, as the file streams do, in this process and in others
  // (a writer because this one denies writing, one that denies writing
  // because this one writes).
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || lseek(fd, 0, SEEK_END) < 0) {
    int LError = errno;
    close(fd);
    throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {AFileName, ErrnoText(LError)}));
  }
  if (LCreated) {
    // A new file: its creation time is now, also when a file of that name
    // was there moments before.
    try {
      KvSetFileCreated(AFileName, KvLocalToUTC(KvLogNow()));
    } catch (const Exception&) {
      // A file system without extended attributes keeps its own birth time.
    }
  }
  FFile = fd;
}

TKvTextFile::~TKvTextFile() {
  if (FFile >= 0) close(FFile);
}

Cardinal TKvTextFile::Size() {
  struct stat st;
  if (fstat(FFile, &st) != 0) return 0;
  return st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<Cardinal>(st.st_size);
}

void TKvTextFile::WriteBytes(const std::string& ABytes) {
  FCritSect.Enter();
  // After a torn write that could not be taken back the next block begins
  // on a line of its own.
  const std::string LBytes = FTorn ? "\r\n" + ABytes : std::string();
  const std::string& LBlock = FTorn ? LBytes : ABytes;
  size_t at = 0;
  while (at < LBlock.size()) {
    ssize_t n = write(FFile, LBlock.data() + at, LBlock.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int LError = n < 0 ? errno : EIO;
      // The part written goes again: no torn line stays in the file.
      if (at > 0) {
        const off_t LEnd = lseek(FFile, 0, SEEK_CUR);
        const off_t LStart = LEnd - static_cast<off_t>(at);
        if (LEnd < 0 || LStart < 0 || ftruncate(FFile, LStart) != 0 || lseek(FFile, LStart, SEEK_SET) != LStart)
          FTorn = true;
      }
      FCritSect.Leave();
      throw EWriteError(Format(u"Cannot write to file \"%s\". %s", {FFileName, ErrnoText(LError)}));
    }
    at += static_cast<size_t>(n);
  }
  FTorn = false;
  FCritSect.Leave();
}

void TKvTextFile::Write(const String& AValue) { WriteBytes(StringToUtf8(AValue)); }

void TKvTextFile::WriteLn(const String& AValue) {
  std::string LBytes = StringToUtf8(AValue);
  LBytes += "\r\n";
  WriteBytes(LBytes);
}

// ---------------------------------------------------------------------------
// TKvFileAppender

String KvLogDefaultFileName() {
  const String LExe = KvLogExeFileName();
  const String LName = KvLogChangeFileExt(KvLogExtractFileName(LExe), String());
  if (KvGetWindowsVersion() <= 600) return KvLogChangeFileExt(LExe, u".log");
  return KvGetShellFolder(46) + u"/" + LName + u"/" + LName + u".log";
}

TKvFileAppender::TKvFileAppender(TKvLogger* ALogger, const String& AName)
    : TKvBaseAppender(ALogger, AName), FFileName(KvLogDefaultFileName()) {
  KvLogForceDirectories(KvLogExtractFilePath(FFileName));
}

TKvFileAppender::~TKvFileAppender() { CloseFile(); }

HRESULT TKvFileAppender::QueryInterface(const TGUID& AIID, void** AObj) {
  if (AnswerFamily<IKvFileAppender>(this, AIID, AObj)) return S_OK;
  return TKvBaseAppender::QueryInterface(AIID, AObj);
}

void TKvFileAppender::CloseFile() { FreeAndNil(FFileStream); }

void TKvFileAppender::Close() {
  TAppenderLock g(this);
  try {
    if (FLayout && FFileStream) {
      const String LFooter = FLayout->GetFooter();
      if (!LFooter.empty()) FFileStream->Write(LFooter);
    }
  } catch (...) {
    CloseFile();
    TKvBaseAppender::Close();
    throw;
  }
  CloseFile();
  TKvBaseAppender::Close();
}

void TKvFileAppender::SetConfig(IKvLogConfigurator* AConfig) {
  TAppenderLock g(this);
  SetAppendExisting(AConfig->ReadAppenderValue(Name(), u"AppendExisting", mtkBoolean, Variant(true)).AsBoolean());
  const String LName = KvVarToStr(AConfig->ReadAppenderValue(Name(), u"FileName", mtkString, Variant(String())));
  const String LExt = KvVarToStr(AConfig->ReadAppenderValue(Name(), u"FileExt", mtkString, Variant(String())));
  if (!LExt.empty()) SetFileExt(LExt);
  if (!LName.empty()) SetFileName(LName);
  TKvBaseAppender::SetConfig(AConfig);
}

void TKvFileAppender::Initialize() {
  TAppenderLock g(this);
  ++FInitializing;
  try {
    CloseFile();
    if (!Trim(FFileName).empty()) {
      bool LNew = !PathExists(FFileName);
      if (!LNew && !FAppendExisting) {
        TFileClaim LClaim(FFileName);
        if (LClaim.Held) RaiseInUse(FFileName);
        unlink(StringToUtf8(FFileName).c_str());
        LNew = true;
      }
      FFileStream = New<TKvTextFile>(FFileName);
      if (LNew && FLayout) {
        try {
          const String LHeader = FLayout->GetHeader();
          if (!LHeader.empty()) FFileStream->WriteLn(LHeader);
        } catch (...) {
          // Kept, the file would stay without its header: it goes, and the
          // next event starts it anew.
          unlink(StringToUtf8(FFileName).c_str());
          CloseFile();
          throw;
        }
      }
      TKvBaseAppender::Initialize();
    }
  } catch (...) {
    --FInitializing;
    throw;
  }
  --FInitializing;
}

void TKvFileAppender::Write(const String& ASender, const String& ALoggerName, TKvLogLevel ALogLevel,
                            const String& ALogMessage, PKvDataRec AValue, TKvLogIndent ALogIndent) {
  TAppenderLock g(this);
  TKvBaseAppender::Write(ASender, ALoggerName, ALogLevel, ALogMessage, AValue, ALogIndent);
  if (!FLayout || !FFileStream) return;
  const String LLine = FLayout->FormatLine(ALoggerName, ALogLevel, ALogMessage, AValue, ALogIndent);
  if (!LLine.empty()) FFileStream->WriteLn(LLine);
}

void TKvFileAppender::SetLayout(IKvLogLayout* ALayout) {
  TAppenderLock g(this);
  Close();
  if (auto LEx = KvQueryIntf<IKvLogLayoutEx>(ALayout)) SetFileExt(LEx->GetFileExt());
  TKvBaseAppender::SetLayout(ALayout);
}

String TKvFileAppender::GetFileName() {
  TAppenderLock g(this);
  return FFileName;
}

bool TKvFileAppender::GetAppendExisting() {
  TAppenderLock g(this);
  return FAppendExisting;
}

String TKvFileAppender::GetFileExt() {
  TAppenderLock g(this);
  return FFileExt;
}

void TKvFileAppender::SetFileExt(const String& AValue) {
  TAppenderLock g(this);
  if (AValue == FFileExt) return;
  Close();
  const String LOld = FFileExt;
  FFileExt = (!AValue.empty() && AValue[0] == u'.') ? AValue : u"." + AValue;
  // The whole old extension goes, so that ".log" becomes ".log.xml" and back.
  if (!LOld.empty() && FFileName.size() > LOld.size() && FFileName.ends_with(LOld))
    FFileName = FFileName.substr(0, FFileName.size() - LOld.size()) + FFileExt;
  else
    FFileName = KvLogChangeFileExt(FFileName, FFileExt);
}

void TKvFileAppender::SetAppendExisting(bool AValue) {
  TAppenderLock g(this);
  FAppendExisting = AValue;
}

void TKvFileAppender::SetFileName(const String& AValue) {
  TAppenderLock g(this);
  if (AValue == FFileName) return;
  Close();
  const String LExt = KvLogExtractFileExt(AValue);
  if (!LExt.empty()) {
    FFileName = AValue;
    FFileExt = LExt;
  } else {
    FFileName = AValue + FFileExt;
  }
}

// ---------------------------------------------------------------------------
// TKvRollingFileAppender

HRESULT TKvRollingFileAppender::QueryInterface(const TGUID& AIID, void** AObj) {
  if (AnswerFamily<IKvRollingFileAppender>(this, AIID, AObj)) return S_OK;
  return TKvFileAppender::QueryInterface(AIID, AObj);
}

String TKvRollingFileAppender::Folder() { return KvLogExtractFilePath(FFileName); }

String TKvRollingFileAppender::BaseName() {
  const String LName = KvLogExtractFileName(FFileName);
  if (!FFileExt.empty() && LName.size() > FFileExt.size() && LName.ends_with(FFileExt))
    return LName.substr(0, LName.size() - FFileExt.size());
  return KvLogChangeFileExt(LName, String());
}

TKvFileInfo* TKvRollingFileAppender::CreateFileInfo(const String& AFileName) {
  TAppenderLock g(this);
  auto* r = New<TKvFileInfo>();
  const String LBase = BaseName();
  r->FileNameLeft = LBase;
  String LName = KvLogExtractFileName(AFileName);
  String M = (!FFileExt.empty() && LName.size() >= FFileExt.size() && LName.ends_with(FFileExt))
                 ? LName.substr(0, LName.size() - FFileExt.size())
                 : KvLogChangeFileExt(LName, String());
  String LRight = M.size() > LBase.size() ? M.substr(LBase.size()) : String();
  if (!LRight.empty() && LRight[0] == u'.') {
    LRight.erase(0, 1);
    size_t dot = LRight.find(u'.');
    if (dot == String::npos || dot == 0) {
      r->Index = StrToIntDef(LRight, 0);
      r->FileNameRight.clear();
    } else {
      r->Index = StrToIntDef(LRight.substr(0, dot), 0);
      r->FileNameRight = LRight.substr(dot);
    }
  } else {
    r->Index = 0;
    r->FileNameRight = LRight;
  }
  return r;
}

std::vector<std::pair<String, TKvFileInfo*>> TKvRollingFileAppender::ListSet() {
  std::vector<std::pair<String, TKvFileInfo*>> r;
  const String LFolder = Folder();
  const String LBase = BaseName();
  const String LFile = KvLogExtractFileName(FFileName);
  const std::string LSysFolder = LFolder.empty() ? std::string(".") : StringToUtf8(LFolder);
  DIR* d = opendir(LSysFolder.c_str());
  if (!d) return r;
  std::vector<String> LNames;
  while (dirent* e = readdir(d)) {
    const String n = Utf8ToString(e->d_name);
    bool LMember = n == LFile || (n.size() > LBase.size() + FFileExt.size() && n.starts_with(LBase + u".") &&
                                  n.ends_with(FFileExt));
    if (!LMember) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    LNames.push_back(LFolder + n);
  }
  closedir(d);
  std::sort(LNames.begin(), LNames.end());
  try {
    for (const String& n : LNames) r.emplace_back(n, CreateFileInfo(n));
  } catch (...) {
    for (auto& p : r) p.second->Free();
    throw;
  }
  std::stable_sort(r.begin(), r.end(), [](auto& A, auto& B) { return A.second->Index < B.second->Index; });
  return r;
}

bool TKvRollingFileAppender::RenameFile(const String& AFrom, const String& ATo) {
  TFileClaim LFrom(AFrom), LTo(ATo);
  if (LFrom.Held || LTo.Held) {
    ReportFailure(u"could not rename \"" + AFrom + u"\" to \"" + ATo + u"\": " + InUseText());
    return false;
  }
  // Never onto an existing file: that file would be lost.
  const std::string LFrom8 = StringToUtf8(AFrom), LTo8 = StringToUtf8(ATo);
  int LResult = renameat2(AT_FDCWD, LFrom8.c_str(), AT_FDCWD, LTo8.c_str(), RENAME_NOREPLACE);
  if (LResult != 0 && errno == EINVAL) {
    struct stat st;
    if (lstat(LTo8.c_str(), &st) == 0)
      errno = EEXIST;
    else
      LResult = rename(LFrom8.c_str(), LTo8.c_str());
  }
  if (LResult == 0) return true;
  ReportFailure(u"could not rename \"" + AFrom + u"\" to \"" + ATo + u"\": " + ErrnoText(errno));
  return false;
}

void TKvRollingFileAppender::DeleteFile(const String& AFileName) {
  TFileClaim LClaim(AFileName);
  if (LClaim.Held)
    ReportFailure(u"could not delete \"" + AFileName + u"\": " + InUseText());
  else if (unlink(StringToUtf8(AFileName).c_str()) != 0 && errno != ENOENT)
    ReportFailure(u"could not delete \"" + AFileName + u"\": " + ErrnoText(errno));
}

Cardinal TKvRollingFileAppender::GetMaxFileSize() {
  TAppenderLock g(this);
  return FMaxFileSize;
}

Word TKvRollingFileAppender::GetMaxBackupCount() {
  TAppenderLock g(this);
  return FMaxBackupCount;
}

void TKvRollingFileAppender::SetMaxFileSize(Cardinal AValue) {
  TAppenderLock g(this);
  FMaxFileSize = AValue;
}

void TKvRollingFileAppender::SetMaxBackupCount(Word AValue) {
  TAppenderLock g(this);
  FMaxBackupCount = AValue;
  if (AValue == 0 && FFileStream) {
    CloseFile();
    TKvBaseAppender::Close();
  }
  CheckBackupCount();
}

void TKvRollingFileAppender::CheckBackupCount() {
  TAppenderLock g(this);
  auto LSet = ListSet();
  for (size_t i = 0; i < LSet.size(); ++i) {
    if (i >= FMaxBackupCount) DeleteFile(LSet[i].first);
    LSet[i].second->Free();
  }
}

void TKvRollingFileAppender::CheckRollover() {
  TAppenderLock g(this);
  if (FFileStream && FMaxFileSize != 0 && FFileStream->Size() >= FMaxFileSize) RollOver();
}

void TKvRollingFileAppender::NumberedRollOver() {
  TAppenderLock g(this);
  TKvFileAppender::Close();
  auto LSet = ListSet();
  const String LFolder = Folder();
  const String LBase = BaseName();
  for (size_t p = LSet.size(); p-- > 0;) {
    if (p < FMaxBackupCount) {
      const String LTarget = LFolder + LBase + u"." + IntToStr(static_cast<Int64>(p + 1)) +
                             LSet[p].second->FileNameRight + FFileExt;
      // A file that stays blocks the shift of everything below it.
      if (LTarget != LSet[p].first && !RenameFile(LSet[p].first, LTarget)) break;
    } else {
      DeleteFile(LSet[p].first);
    }
  }
  for (auto& s : LSet) s.second->Free();
  if (FInitializing == 0) Initialize();
  CheckBackupCount();
}

void TKvRollingFileAppender::RollOver() { NumberedRollOver(); }

void TKvRollingFileAppender::SetConfig(IKvLogConfigurator* AConfig) {
  TAppenderLock g(this);
  TKvFileAppender::SetConfig(AConfig);
  SetMaxFileSize(static_cast<Cardinal>(RangeChecked(
      AConfig->ReadAppenderValue(Name(), u"MaxFileSize", mtkInteger, Variant(static_cast<Int64>(FMaxFileSize))),
      0xFFFFFFFFll, u"MaxFileSize")));
  SetMaxBackupCount(static_cast<Word>(RangeChecked(
      AConfig->ReadAppenderValue(Name(), u"MaxBackupCount", mtkInteger, Variant(Integer(FMaxBackupCount))),
      0xFFFF, u"MaxBackupCount")));
}

void TKvRollingFileAppender::Write(const String& ASender, const String& ALoggerName, TKvLogLevel ALogLevel,
                                   const String& ALogMessage, PKvDataRec AValue, TKvLogIndent ALogIndent) {
  TAppenderLock g(this);
  if (FMaxBackupCount == 0) return;
  CheckRollover();
  TKvFileAppender::Write(ASender, ALoggerName, ALogLevel, ALogMessage, AValue, ALogIndent);
}

void TKvRollingFileAppender::Initialize() {
  TAppenderLock g(this);
  ++FInitializing;
  try {
    if (!FFileStream && PathExists(FFileName) && !FAppendExisting) {
      // The file another appender writes is not rolled away under it.
      if (TFileClaim(FFileName).Held) RaiseInUse(FFileName);
      RollOver();
    }
    TKvFileAppender::Initialize();
  } catch (...) {
    --FInitializing;
    throw;
  }
  --FInitializing;
}

// ---------------------------------------------------------------------------
// TKvDailyRollingFileAppender

TKvDailyRollingFileAppender::TKvDailyRollingFileAppender(TKvLogger* ALogger, const String& AName)
    : TKvRollingFileAppender(ALogger, AName) {
  FMaxFileSize = 2147483647;
}

HRESULT TKvDailyRollingFileAppender::QueryInterface(const TGUID& AIID, void** AObj) {
  if (AnswerFamily<IKvDailyRollingFileAppender>(this, AIID, AObj)) return S_OK;
  return TKvRollingFileAppender::QueryInterface(AIID, AObj);
}

String TKvDailyRollingFileAppender::Period(TDateTime AValue) {
  // The period names a file: no folder separators or other characters a
  // file name cannot hold.
  return KvCleanupFileName(FormatDateTime(FDatePattern, AValue));
}

void TKvDailyRollingFileAppender::SetConfig(IKvLogConfigurator* AConfig) {
  TAppenderLock g(this);
  TKvRollingFileAppender::SetConfig(AConfig);
  FDatePattern = KvVarToStr(AConfig->ReadAppenderValue(Name(), u"DatePattern", mtkString, Variant(FDatePattern)));
}

void TKvDailyRollingFileAppender::Initialize() {
  TAppenderLock g(this);
  ++FInitializing;
  try {
    struct stat st;
    if (!Trim(FFileName).empty() && stat(StringToUtf8(FFileName).c_str(), &st) == 0) {
      const String LCreated = Period(KvGetFileCreated(FFileName));
      if (Period(KvLogNow()) != LCreated) {
        if (TFileClaim(FFileName).Held) RaiseInUse(FFileName);
        FCurrent = LCreated;
        RollOver();
      }
    }
    TKvRollingFileAppender::Initialize();
    FCurrent = Period(KvLogNow());
  } catch (...) {
    --FInitializing;
    throw;
  }
  --FInitializing;
}

void TKvDailyRollingFileAppender::RollOver() {
  TAppenderLock g(this);
  TKvFileAppender::Close();
  try {
    if (PathExists(FFileName)) {
      struct stat st;
      if (stat(StringToUtf8(FFileName).c_str(), &st) != 0) throw EAbort(u"Failed to get the attributes");
      const String LTarget = Folder() + BaseName() + u"." + Period(KvGetFileCreated(FFileName)) + FFileExt;
      if (PathExists(LTarget)) throw EAbort(u"Already Exists");
      if (!RenameFile(FFileName, LTarget)) throw EAbort(u"Rename failed");
    }
    if (FInitializing == 0) Initialize();
  } catch (...) {
    NumberedRollOver();
  }
}

void TKvDailyRollingFileAppender::CheckRollover() {
  TAppenderLock g(this);
  TKvRollingFileAppender::CheckRollover();
  if (FFileStream && Period(KvLogNow()) != FCurrent) RollOver();
}

TKvFileInfo* TKvDailyRollingFileAppender::CreateFileInfo(const String& AFileName) {
  TAppenderLock g(this);
  TKvFileInfo* r = TKvRollingFileAppender::CreateFileInfo(AFileName);
  if (r->Index == 0) {
    r->FileNameRight.assign(1, u'.');
    r->FileNameRight += KvCleanupFileName(FCurrent);
  }
  return r;
}

String TKvDailyRollingFileAppender::GetDatePattern() {
  TAppenderLock g(this);
  return FDatePattern;
}

void TKvDailyRollingFileAppender::SetDatePattern(const String& AValue) {
  TAppenderLock g(this);
  FDatePattern = AValue;
  if (FFileStream && Period(KvLogNow()) != FCurrent) RollOver();
}

void KvLogAppendersInitialization() {
  TKvLogBaseClassList* r = RegisteredAppenders();
  r->Add(TKvFileAppender::StaticClass());
  r->Add(TKvRollingFileAppender::StaticClass());
  r->Add(TKvDailyRollingFileAppender::StaticClass());
  r->Add(TKvEventLogAppender::StaticClass());
}

}  // namespace Korvane
