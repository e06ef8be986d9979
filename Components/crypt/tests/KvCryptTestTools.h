// Shared by the kvcrypt tests: fresh key folders for the process, and a spy
// that stands between the wrappers and the stand-in's exports.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "uKvBCryptH.h"
#include "uKvNCryptH.h"
#include "uKvWinCrypt.h"
#include "WinLibLoader.h"

namespace kvcrypttest {

using namespace Korvane;

// A folder of its own for this process, readable by every user so that a
// child that switched users reaches the machine folder below it.
inline const std::string& TestRoot() {
  static const std::string* LRoot = [] {  // kept for the exit handler
    char tmpl[] = "/tmp/kvcrypt_tests.XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) std::abort();
    chmod(dir, 0755);
    std::atexit([] {
      std::error_code e;
      std::filesystem::remove_all(TestRoot(), e);
    });
    return new std::string(dir);
  }();
  return *LRoot;
}

// The default key folders of the tests: user keys under XDG_CONFIG_HOME,
// machine keys under KV_DPAPI_MACHINE_DIR.
inline void UseDefaultKeyFolders() {
  setenv("XDG_CONFIG_HOME", (TestRoot() + "/config").c_str(), 1);
  setenv("KV_DPAPI_MACHINE_DIR", (TestRoot() + "/machine").c_str(), 1);
  unsetenv("KV_DPAPI_DIR");
}

inline mode_t ModeOf(const std::string& APath) {
  struct stat st;
  if (lstat(APath.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// What the spy saw of the last call, and how the next calls fail.
struct TSpyState {
  int ProtectCalls = 0;
  int UnprotectCalls = 0;
  DWORD Flags = 0;
  bool HadEntropy = false;
  bool HadPrompt = false;
  CRYPTPROTECT_PROMPTSTRUCT Prompt{};
  String PromptText;
  String Description;
  std::optional<DWORD> FailWith;  // fail without calling the stand-in
};

inline TSpyState& Spy() {
  static TSpyState LState;
  return LState;
}

inline void SpyRecord(DWORD AFlags, const DATA_BLOB* AEntropy, const CRYPTPROTECT_PROMPTSTRUCT* APrompt) {
  TSpyState& s = Spy();
  s.Flags = AFlags;
  s.HadEntropy = AEntropy != nullptr;
  s.HadPrompt = APrompt != nullptr;
  if (APrompt) {
    s.Prompt = *APrompt;
    s.PromptText = APrompt->szPrompt ? String(APrompt->szPrompt) : String();
  }
}

inline BOOL SpyProtect(PDATA_BLOB pDataIn, LPCWSTR szDataDescr, PDATA_BLOB pOptionalEntropy, void* pvReserved,
                       PCRYPTPROTECT_PROMPTSTRUCT pPromptStruct, DWORD dwFlags, PDATA_BLOB pDataOut) {
  ++Spy().ProtectCalls;
  SpyRecord(dwFlags, pOptionalEntropy, pPromptStruct);
  Spy().Description = szDataDescr ? String(szDataDescr) : String();
  if (Spy().FailWith) {
    SetLastError(*Spy().FailWith);
    return 0;
  }
  return WinCryptProtectData(pDataIn, szDataDescr, pOptionalEntropy, pvReserved, pPromptStruct, dwFlags, pDataOut);
}

inline BOOL SpyUnprotect(PDATA_BLOB pDataIn, LPWSTR* ppszDataDescr, PDATA_BLOB pOptionalEntropy, void* pvReserved,
                         PCRYPTPROTECT_PROMPTSTRUCT pPromptStruct, DWORD dwFlags, PDATA_BLOB pDataOut) {
  ++Spy().UnprotectCalls;
  SpyRecord(dwFlags, pOptionalEntropy, pPromptStruct);
  if (Spy().FailWith) {
    SetLastError(*Spy().FailWith);
    return 0;
  }
  return WinCryptUnprotectData(pDataIn, ppszDataDescr, pOptionalEntropy, pvReserved, pPromptStruct, dwFlags,
                               pDataOut);
}

// Puts the spy in place of the two exports for its lifetime.
class TSpyScope {
 public:
  TSpyScope() {
    Spy() = TSpyState();
    KvUnInitializeCrypt();
    WinRegisterModule(u"Crypt32.dll", {{"CryptProtectData", reinterpret_cast<FARPROC>(&SpyProtect)},
                                       {"CryptUnprotectData", reinterpret_cast<FARPROC>(&SpyUnprotect)}});
  }
  ~TSpyScope() {
    WinCryptRegisterModules();
    KvUnInitializeCrypt();
  }
  TSpyScope(const TSpyScope&) = delete;
  TSpyScope& operator=(const TSpyScope&) = delete;
};

// Runs ABody, expecting it to raise; answers the exception's class name,
// message and code (0 for a class without one).
struct TRaised {
  String ClassName;
  String Message;
  Integer ErrorCode = 0;
  bool Raised = false;
};

template <class F>
TRaised Catch(F ABody) {
  TRaised r;
  try {
    ABody();
  } catch (const Exception& e) {
    r.Raised = true;
    r.ClassName = e.ClassName();
    r.Message = e.Message();
    if (auto* c = dynamic_cast<const EKvCryptException*>(&e)) r.ErrorCode = c->ErrorCode();
    if (auto* a = dynamic_cast<const EKvCryptAbort*>(&e)) r.ErrorCode = a->ErrorCode();
    if (auto* b = dynamic_cast<const EKvBCryptException*>(&e)) r.ErrorCode = b->ErrorCode();
    if (auto* n = dynamic_cast<const EKvNCryptException*>(&e)) r.ErrorCode = n->ErrorCode();
  }
  return r;
}

inline String Prefix(const String& AFunction) {
  return u"The following error was raised while trying to execute " + AFunction + u"\r\n";
}

}  // namespace kvcrypttest
