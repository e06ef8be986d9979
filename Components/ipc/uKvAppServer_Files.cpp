// The application server's files: the resource archives and their table,
// the MIME table, the file streams of file answers and the HTML and file
// responder, which serves the web root and, for what is not on disk, the
// modules' and the server's archives, and can keep what it served from an
// archive below the web root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "WinRegistry.h"
#include "uKvAppServer.h"
#include "uKvAppServer_SessionManager.h"
#include "uKvAppServer_Files_Private.h"
#include "uKvAppServer_Modules.h"

namespace Korvane {

namespace AppServerFiles {

std::string RealPath(const String& APath) {
  char LBuf[PATH_MAX];
  const std::string LPath = StringToUtf8(APath);
  if (LPath.empty() || LPath.find('\0') != std::string::npos || !::realpath(LPath.c_str(), LBuf)) return std::string();
  return LBuf;
}

namespace {
bool Inside(const std::string& AReal, const std::string& ARootReal, bool AOrSame) {
  if (AReal.empty() || ARootReal.empty()) return false;
  if (AReal == ARootReal) return AOrSame;
  const std::string LPrefix = ARootReal == "/" ? ARootReal : ARootReal + "/";
  return AReal.starts_with(LPrefix);
}
}  // namespace

bool IsBelow(const String& APath, const String& ARoot) { return Inside(RealPath(APath), RealPath(ARoot), false); }

bool FileBelow(const String& AFileName, const String& ARoot) {
  struct stat St;
  if (::stat(StringToUtf8(AFileName).c_str(), &St) != 0 || S_ISDIR(St.st_mode)) return false;
  return IsBelow(AFileName, ARoot);
}

bool MakeFolderBelow(const String& AFolder, const String& ARoot) {
  const std::string LRootReal = RealPath(ARoot);
  if (LRootReal.empty() || !AFolder.starts_with(ARoot)) return false;
  const String LRest = AFolder.substr(ARoot.size());
  String LCurrent = ARoot;
  size_t LStart = 0;
  while (LStart < LRest.size()) {
    size_t LEnd = LRest.find(u'/', LStart);
    if (LEnd == String::npos) LEnd = LRest.size();
    const String LSegment = LRest.substr(LStart, LEnd - LStart);
    LStart = LEnd + 1;
    if (LSegment.empty() || LSegment == u"." || LSegment == u"..") return false;
    LCurrent += LSegment + u"/";
    const std::string LPath = StringToUtf8(LCurrent);
    if (::mkdir(LPath.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (!Inside(RealPath(LCurrent), LRootReal, false)) return false;
  }
  return Inside(RealPath(AFolder), LRootReal, true);
}

}  // namespace AppServerFiles

using namespace AppServerFiles;

namespace {

constexpr Int64 CBlock = Int64(1) << 20;
constexpr size_t CMaxMimeRows = 4096;
const char16_t* const CDefaultDocuments[] = {u"index.htm", u"index.html", u"index.shtml"};

AnsiString Utf8Of(const String& S) { return AnsiString(StringToUtf8(S)); }
String FromUtf8(const AnsiString& A) { return Utf8ToString(A.Bytes()); }
AnsiString AnsiOf(const String& S) { return AnsiString(RtlEncodeString(S, 0).Bytes()); }

struct TLockGuard {
  TKvCriticalSection* Lock;
  explicit TLockGuard(TKvCriticalSection* ALock) : Lock(ALock) { Lock->Enter(); }
  ~TLockGuard() { Lock->Leave(); }
};

struct TArchiveGuard {
  TKvAppServerResource* Archive;
  explicit TArchiveGuard(TKvAppServerResource* A) : Archive(A) { Archive->Lock(); }
  ~TArchiveGuard() { Archive->Unlock(); }
};

void FreeResource(TKvAppServerResource* R) {
  if (R) R->Free();
}

// Copies from the stream's position to its end, in blocks.
void CopyToFd(TStream* AStream, int AFd) {
  std::vector<char> LBuf(size_t(std::min<Int64>(CBlock, std::max<Int64>(AStream->Size() - AStream->Position(), 1))));
  for (;;) {
    const Int64 N = AStream->Read(LBuf.data(), Int64(LBuf.size()));
    if (N < 0) throw EStreamError(u"Stream read error");
    if (N == 0) break;
    for (Int64 LDone = 0; LDone < N;) {
      const ssize_t W = ::write(AFd, LBuf.data() + LDone, size_t(N - LDone));
      if (W < 0) {
        if (errno == EINTR) continue;
        throw EStreamError(u"Stream write error");
      }
      LDone += W;
    }
  }
}

// A request path the file system may see: no "." or ".." segment, no empty
// segment but the last, no "\", NUL or control character.
bool IsCleanPath(const String& APath) {
  if (APath.empty() || APath[0] != u'/') return false;
  size_t LStart = 1;
  while (LStart <= APath.size()) {
    size_t LEnd = APath.find(u'/', LStart);
    const bool LLast = LEnd == String::npos;
    if (LLast) LEnd = APath.size();
    const StringView LSegment = StringView(APath).substr(LStart, LEnd - LStart);
    if ((LSegment.empty() && !LLast) || LSegment == u"." || LSegment == u"..") return false;
    for (const Char C : LSegment)
      if (C < 0x20 || C == 0x7F || C == u'\\') return false;
    LStart = LEnd + 1;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The archive table

TKvAppServerResource* TKvAppServer::FindResource(const String& AName) {
  TLockGuard G(FResourcesLock);
  const auto It = FResources.find(LowerCase(AName));
  return It == FResources.end() ? nullptr : It->second.get();
}

void TKvAppServer::ClearResources() {
  if (!FResourcesLock) return;
  TLockGuard G(FResourcesLock);
  FResources.clear();
}

void TKvAppServer::LoadResources() {
  if (!Name().empty()) {
    if (TResourceStream* S = KvFindResource(Name(), RT_RCDATA)) {
      S->Free();
      std::unique_ptr<TKvAppServerResource, void (*)(TKvAppServerResource*)> A(New<TKvAppServerResource>(Name()),
                                                                               FreeResource);
      TLockGuard G(FResourcesLock);
      FResources.insert_or_assign(LowerCase(Name()), std::move(A));
    }
  }
  if (FResourceDir.empty()) return;
  std::error_code LError;
  std::vector<std::string> LFiles;
  for (std::filesystem::directory_iterator It(StringToUtf8(FResourceDir), LError), End; !LError && It != End;
       It.increment(LError)) {
    const std::string LName = It->path().filename().string();
    if (LName.starts_with('.') || LName.size() < 5 || It->is_directory(LError)) continue;
    if (!SameText(Utf8ToString(LName.substr(LName.size() - 4)), u".rsc")) continue;
    LFiles.push_back(LName);
  }
  std::sort(LFiles.begin(), LFiles.end());
  for (const std::string& LFile : LFiles) {
    const String LFileName = Utf8ToString(LFile);
    const String LKey = LFileName.substr(0, LFileName.size() - 4);
    const String LPath = FResourceDir + LFileName;
    TLockGuard G(FResourcesLock);
    if (FResources.count(LowerCase(LKey))) continue;
    char LFirst = 0;
    {
      // Unreadable: the activation fails with the file's error.
      TFileStream* S = New<TFileStream>(LPath, fmOpenRead | fmShareDenyNone);
      const Int64 N = S->Read(&LFirst, 1);
      S->Free();
      if (N != 1 || LFirst != 'P') continue;
    }
    try {
      FResources.insert_or_assign(LowerCase(LKey), std::unique_ptr<TKvAppServerResource, void (*)(TKvAppServerResource*)>(
                                                       New<TKvAppServerResource>(LKey, LPath), FreeResource));
    } catch (const Exception&) {
      FSrvLogger->Warn(u"Failed to load resource: " + LPath);
    }
  }
}

TKvAppServerResource* TKvAppServer::ModuleResource(const String& AName0, const String& AName,
                                                   const std::optional<TKvResourceModule>& AInstance) {
  TLockGuard G(FResourcesLock);
  auto It = FResources.find(LowerCase(AName0));
  if (It == FResources.end() && AName != AName0) It = FResources.find(LowerCase(AName));
  if (It != FResources.end()) return It->second.get();
  const TKvResourceModule LModule = AInstance.value_or(TKvResourceModule::rmLibrary);
  String LFile = GetStringResource(LModule, AName0, 0);
  if (LFile.empty() || !FileExists(FAppRootDir + LFile)) LFile = GetStringResource(LModule, AName, 0);
  if (LFile.empty() || !FileExists(FAppRootDir + LFile)) return nullptr;
  auto LNew = std::unique_ptr<TKvAppServerResource, void (*)(TKvAppServerResource*)>(
      New<TKvAppServerResource>(AName0, FAppRootDir + LFile), FreeResource);
  TKvAppServerResource* R = LNew.get();
  FResources.insert_or_assign(LowerCase(AName), std::move(LNew));
  return R;
}

// ---------------------------------------------------------------------------
// MIME types

String TKvAppServer::GetFileMimeType(const String& AFileName) {
  const String LName = FileNameOf(AFileName);
  const size_t LDot = LName.rfind(u'.');
  const String LExt = LDot == String::npos ? String() : LowerCase(LName.substr(LDot));
  std::lock_guard G(FMimeTypesLock);
  if (const auto It = FMimeTypes.find(LExt); It != FMimeTypes.end()) return It->second;
  String LType;
  if (!LExt.empty()) {
    HKEY K = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, LExt.c_str(), 0, KEY_READ, &K) == 0) {
      Char LBuf[256];
      DWORD LType0 = 0, LSize = sizeof LBuf - sizeof(Char);
      if (RegQueryValueExW(K, u"Content Type", nullptr, &LType0, reinterpret_cast<BYTE*>(LBuf), &LSize) == 0 &&
          (LType0 == REG_SZ || LType0 == REG_EXPAND_SZ)) {
        LType.assign(LBuf, LSize / sizeof(Char));
        while (!LType.empty() && LType.back() == u'\0') LType.pop_back();
      }
      RegCloseKey(K);
    }
  }
  if (LType.empty()) LType = u"text/" + LExt;
  if (FMimeTypes.size() < CMaxMimeRows) FMimeTypes.emplace(LExt, LType);
  return LType;
}

// ---------------------------------------------------------------------------
// File streams

bool TKvAppServer::WriteBelowRoot(const String& AFileName, TStream* AStream) {
  const String LFolder = FolderOf(AFileName);
  if (FileNameOf(AFileName).empty() || !MakeFolderBelow(LFolder, FWebServerRootDir)) return false;
  // A new file renamed over the old one: a reader sees the old file or the new one whole.
  const std::string LTarget = StringToUtf8(AFileName);
  std::string LTemp = StringToUtf8(LFolder) + ".kvtmp-XXXXXX";
  const int Fd = ::mkstemp(LTemp.data());
  if (Fd < 0) return false;
  const Int64 LPos = AStream->Position();
  bool LDone = false;
  try {
    CopyToFd(AStream, Fd);
    LDone = ::fchmod(Fd, 0644) == 0;
  } catch (const Exception&) {
    LDone = false;
  }
  AStream->SetPosition(LPos);
  if (::close(Fd) != 0) LDone = false;
  if (LDone) {
    // The name itself must not be a link or a folder out of the root.
    struct stat St;
    if (::lstat(LTarget.c_str(), &St) == 0 && (S_ISLNK(St.st_mode) || S_ISDIR(St.st_mode))) LDone = false;
  }
  if (LDone && ::rename(LTemp.c_str(), LTarget.c_str()) == 0) return true;
  ::unlink(LTemp.c_str());
  return false;
}

TStream* TKvAppServer::CreateFileStream(const String& APath, const String& AFileName) {
  if (FileExists(APath + AFileName)) return TKvCustomHTTPServer::CreateFileStream(APath, AFileName);
  if (!KvCurrentResource()) {
    String N;
    if (PKvHTTPServerRequest R = HTTPRequest()) {
      const String& LSub = R->UrlData.SubPath;
      const size_t P = LSub.rfind(u'/');
      if (P != String::npos && P > 0) N = LSub.substr(P + 1);
    }
    TKvResourceModule LInstance = TKvResourceModule::rmLibrary;
    if (!N.empty() && FindModule(N, LInstance))
      if (TKvAppServerResource* A = ModuleResource(N, N, LInstance)) KvSetCurrentResource(A, String());
  }
  TStream* LResult = nullptr;
  if (TKvAppServerResource* A = KvCurrentResource()) {
    TArchiveGuard G(A);
    const Integer I = A->IndexOf(AFileName);
    if (I >= 0) {
      LResult = A->Read(I, MaxResourceEntrySize());
      // No file-system lock here: file answers call this under its read side.
      // The renamed new file keeps readers whole.
      if (FCacheGeneratedFiles) WriteBelowRoot(APath + AFileName, LResult);
    }
  }
  if (!LResult) throw EFileNotFoundException(u"The specified file " + APath + AFileName + u" does not exist!");
  return LResult;
}

// ---------------------------------------------------------------------------
// The HTML and file responder

bool TKvAppServer::ServeFromResource(TKvAppServerResource* AArchive, const String& AName,
                                     TKvHTTPServerResponse* AResponse) {
  // Access rules are never served, from a folder or from an archive.
  if (FileNameOf(AName) == u".access") return false;
  const Integer I = AArchive->IndexOf(AName);
  if (I < 0) return false;
  TStream* S = AArchive->Read(I, MaxResourceEntrySize());
  AResponse->StatusCode = 200;
  AResponse->StatusDescription = "OK";
  AResponse->ContentType = AnsiOf(GetFileMimeType(FileNameOf(AName)));
  AResponse->SetResponseType(rtStream);
  AResponse->SetResponseStream(S);
  AResponse->ReleaseContent = true;
  return true;
}

void TKvAppServer::CopyAccessFile(TKvAppServerResource* AArchive, const String& AEntry, const String& ATarget) {
  TArchiveGuard G(AArchive);
  const Integer I = AArchive->IndexOf(AEntry);
  if (I < 0) return;
  std::unique_ptr<TStream, void (*)(TStream*)> S(AArchive->Read(I, MaxResourceEntrySize()),
                                                 [](TStream* X) { X->Free(); });
  WriteBelowRoot(ATarget, S.get());
}

void TKvAppServer::HTTPServerHTMLResponse(TKvCustomHTTPServer* ASender, IKvAppServerSession* ASession,
                                          PKvHTTPServerRequest ARequest, TKvAppServerQueryParams* AQueryParams,
                                          TKvHTTPServerResponse* AResponse) {
  const String& LPath = ARequest->UrlData.FilePath;
  AResponse->SetResponseType(rtText);
  AResponse->ContentType = "text/html";
  if (!IsCleanPath(LPath) || !LPath.starts_with(FServiceRootPath)) {
    // Checked once, before any file or archive is looked at.
    AResponse->StatusCode = 404;
    AResponse->StatusDescription = AnsiString();
  } else {
    // The path below the protocol segment.
    const String LRest = LPath.substr(FServiceRootPath.size());
    const size_t LSlash = LRest.find(u'/');
    const String LRel = LSlash == String::npos ? String() : LRest.substr(LSlash + 1);
    AResponse->StatusCode = 200;
    AResponse->SetResponseFileName(Utf8Of(FWebServerRootDir + LRel));
    HTTPServerHTMLResponse_File(ASender, ASession, ARequest, AQueryParams, AResponse);
  }
  DoCheckPermission(reqHTML, permOK, ARequest, AResponse);
}

void TKvAppServer::HTTPServerHTMLResponse_File(TKvCustomHTTPServer* ASender, IKvAppServerSession*,
                                               PKvHTTPServerRequest ARequest, TKvAppServerQueryParams*,
                                               TKvHTTPServerResponse* AResponse) {
  const String LRoot = FWebServerRootDir;
  auto ServeFile = [&](const String& AFile) {
    AResponse->StatusCode = 200;
    AResponse->SetResponseFileName(Utf8Of(AFile));
    AResponse->PartialContent = true;
    AResponse->ContentType = AnsiOf(GetFileMimeType(AFile));
  };
  auto NotFound = [&] {
    AResponse->StatusCode = 404;
    AResponse->StatusDescription = AnsiString();
    AResponse->SetResponseType(rtText);
  };
  // 1. On disk.
  String F = FromUtf8(AResponse->ResponseFileName());
  struct stat St;
  if (::stat(StringToUtf8(F).c_str(), &St) == 0 && !S_ISDIR(St.st_mode)) {
    if (!IsBelow(F, LRoot)) return NotFound();  // a link out of the web root
    return ServeFile(F);
  }
  // 2. The path's segments below the root path's first and the protocol.
  AResponse->StatusCode = 404;
  F = ARequest->UrlData.Document;
  std::vector<String> LSegments;
  {
    const String& LSub = ARequest->UrlData.SubPath;
    size_t LStart = 0;
    while (!LSub.empty() && LStart <= LSub.size()) {
      size_t LEnd = LSub.find(u'/', LStart);
      if (LEnd == String::npos) LEnd = LSub.size();
      LSegments.push_back(LSub.substr(LStart, LEnd - LStart));
      LStart = LEnd + 1;
    }
  }
  if (LSegments.size() < 2) return NotFound();
  LSegments.erase(LSegments.begin(), LSegments.begin() + 2);
  // 3. Module M and folder S.
  String M, S;
  if (LSegments.empty()) {
    if (F.find(u'.') == String::npos) {
      M = F;
      F.clear();
    }
  } else {
    M = LSegments.front();
    LSegments.erase(LSegments.begin());
  }
  for (const String& X : LSegments) S += X + u"/";
  // 4. Default documents on disk.
  if (F.empty()) {
    for (const char16_t* X : CDefaultDocuments) {
      const String C = M.empty() ? LRoot + S + X : LRoot + M + u"/" + S + X;
      if (FileBelow(C, LRoot)) return ServeFile(C);
    }
  }
  // 5. The module's archive.
  const String M0 = M;
  std::optional<TKvResourceModule> H;
  {
    TKvResourceModule LInstance = TKvResourceModule::rmLibrary;
    String LName = M;
    if (!M.empty() && FindModule(LName, LInstance)) {
      M = LName;
      H = LInstance;
    }
  }
  TKvAppServerResource* LModuleArchive = nullptr;
  if (H || !M0.empty()) {
    if (TKvAppServerResource* A = ModuleResource(M0, M, H)) {
      LModuleArchive = A;
      KvSetCurrentResource(A, S);
      TArchiveGuard G(A);
      if (F.empty()) {
        for (const char16_t* X : CDefaultDocuments)
          if (ServeFromResource(A, S + X, AResponse)) {
            F = LRoot + M + u"/" + S + X;
            break;
          }
      } else if (ServeFromResource(A, S + F, AResponse)) {
        F = LRoot + M + u"/" + S + F;
      }
    }
  }
  // 6. The server's own archive.
  if (AResponse->StatusCode == 404 && !Name().empty()) {
    if (TKvAppServerResource* A = FindResource(Name())) {
      TArchiveGuard G(A);
      const String P = M.empty() ? String() : M + u"/";
      if (F.empty()) {
        for (const char16_t* X : CDefaultDocuments) {
          if (ServeFromResource(A, P + S + X, AResponse)) {
            F = LRoot + P + S + X;
            break;
          }
          if (!M.empty() && ServeFromResource(A, S + X, AResponse)) {
            F = LRoot + S + X;
            break;
          }
        }
      } else {
        const String LName = F;
        if (ServeFromResource(A, P + S + LName, AResponse))
          F = LRoot + P + S + LName;
        else if (ServeFromResource(A, P + S + LName + u".js", AResponse))
          F = LRoot + P + S + LName + u".js";
        else if (!M.empty() && ServeFromResource(A, S + LName, AResponse))
          F = LRoot + S + LName;
        else if (!M.empty() && ServeFromResource(A, S + LName + u".js", AResponse))
          F = LRoot + S + LName + u".js";
      }
    }
  }
  // 7. The cache of generated files.
  if (AResponse->StatusCode == 200 && FCacheGeneratedFiles) {
    const String C = FolderOf(FromUtf8(AResponse->ResponseFileName())) + FileNameOf(F);
    F = C;
    bool LWritten = false;
    FileSystemLock()->BeginWrite();
    try {
      if (AResponse->ResponseType() == rtStream && AResponse->ResponseStream())
        LWritten = WriteBelowRoot(C, AResponse->ResponseStream());
      if (LWritten) {
        // The answer becomes the file's.
        AResponse->SetResponseType(rtText);
        AResponse->SetResponseFileName(Utf8Of(C));
        AResponse->AddUnknownHeader("Fendo-Cached", "True");
      }
    } catch (...) {
      FileSystemLock()->EndWrite();
      throw;
    }
    FileSystemLock()->EndWrite();
    const String LAccess = FolderOf(C) + u".access";
    struct stat LSt;
    if (LModuleArchive && ::lstat(StringToUtf8(LAccess).c_str(), &LSt) != 0)
      CopyAccessFile(LModuleArchive, KvCurrentResourceFolder() + u".access", LAccess);
  }
  // 8. Not found.
  if (AResponse->StatusCode == 200) return;
  if (SameText(FileNameOf(F), u"default.html")) {
    // The last path segment becomes index.html; the query stays.
    const String& LUrl = ARequest->UrlData.URL;
    const size_t LQuery = LUrl.find(u'?');
    const String LBase = LUrl.substr(0, LQuery);
    const String LTail = LQuery == String::npos ? String() : LUrl.substr(LQuery);
    AResponse->StatusCode = 301;
    AResponse->StatusDescription = "Moved Permanently";
    AResponse->AddUnknownHeader("Location", AnsiOf(FolderOf(LBase) + u"index.html" + LTail));
    AResponse->SetResponseType(rtText);
    AResponse->SetResponseText(UTF8String());
    return;
  }
  AResponse->StatusDescription = AnsiOf(Format(u"The requested file %s does not exist!", {F}));
  AResponse->SetResponseType(rtText);
  AResponse->ContentType = "text/html";
  AResponse->SetResponseText(UTF8String());
  if (OnResponse()) OnResponse()(ASender, ARequest, AResponse);
  if (AResponse->StatusCode != 200) {
    if (AResponse->ResponseType() == rtText || AResponse->ResponseType() == rtFile) {
      const UTF8String LText = AResponse->ResponseText();
      AResponse->SetResponseFileName(AnsiString());
      AResponse->SetResponseType(rtText);
      AResponse->SetResponseText(LText);
    }
    FSrvLogger->Warn(Format(u"File %s not found", {F}));
  }
}

// ---------------------------------------------------------------------------
// The module registry's lookup, and seams the sessions fill

bool TKvAppServer::FindModule(String& AName, TKvResourceModule& AInstance) {
  TKvAppServerCustomModule* M = nullptr;
  if (!RegisteredModules()->FindModule(AName, M) || !M) return false;
  AName = M->ModuleName();
  // A module's archive is a resource of the library that holds it.
  AInstance = TKvResourceModule::rmLibrary;
  return true;
}

bool TKvAppServer::HasCurrentSession() { return Session() != nullptr; }

void TKvAppServer::SessionManagerLogon(const String& AUserName, const String& APassword) {
  TKvAppServerSessionManager* M = SessionManager();
  if (!M) throw EKvAppServerException(u"There is no session manager");
  M->Authenticate(AUserName, APassword);
}

}  // namespace Korvane
