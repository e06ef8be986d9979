/*
 * Keeps a process-wide table of built-in modules, each a map from export name to address, and
 * answers library loads and symbol lookups from it. WinRegisterModule fills the table.
 * LoadLibraryW hands out the entry's own address as the handle, which GetProcAddress and
 * FreeLibrary look up in the table before they use it. One mutex guards all of it.
 */
#include "WinLibLoader.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "RtlExceptions.h"

namespace Korvane {

namespace {

struct TModule {
  String Name;  // lower case
  std::unordered_map<std::string, FARPROC> Exports;
  // Kept apart from Exports, so a name can be hidden before it is registered and stays hidden when
  // its module is registered again.
  std::unordered_map<std::string, bool> HiddenExports;
  bool Hidden = false;
  int RefCount = 0;
};

struct TModules {
  std::mutex Lock;
  std::vector<std::unique_ptr<TModule>> List;  // entries never move or go away

  TModule* Find(const String& ALowerName) {
    for (auto& m : List)
      if (m->Name == ALowerName) return m.get();
    return nullptr;
  }
  TModule* FindOrAdd(const String& ALowerName) {
    if (TModule* m = Find(ALowerName)) return m;
    List.push_back(std::make_unique<TModule>());
    List.back()->Name = ALowerName;
    return List.back().get();
  }
  // Compares addresses without dereferencing AHandle, so a stray pointer is turned down rather
  // than read. The caller holds Lock.
  bool Owns(HMODULE AHandle) {
    for (auto& m : List)
      if (m.get() == AHandle) return true;
    return false;
  }
};

TModules& Modules() {
  static TModules* LModules = new TModules;  // used until the process ends
  return *LModules;
}

}  // namespace

HMODULE LoadLibraryW(const Char* lpLibFileName) {
  if (!lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  TModules& ms = Modules();
  std::lock_guard<std::mutex> guard(ms.Lock);
  TModule* m = ms.Find(LowerCase(lpLibFileName));
  if (!m || m->Hidden) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Only FreeLibrary's check reads this count; reaching 0 unloads nothing.
  ++m->RefCount;
  return m;
}

FARPROC GetProcAddress(HMODULE hModule, const char* lpProcName) {
  TModules& ms = Modules();
  std::lock_guard<std::mutex> guard(ms.Lock);
  if (!hModule || !lpProcName || !ms.Owns(hModule)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* m = static_cast<TModule*>(hModule);
  // Export names match exactly, case included, unlike module names, which are lowered first.
  auto it = m->Exports.find(lpProcName);
  auto hidden = m->HiddenExports.find(lpProcName);
  if (it == m->Exports.end() || (hidden != m->HiddenExports.end() && hidden->second)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return it->second;
}

bool FreeLibrary(HMODULE hLibModule) {
  TModules& ms = Modules();
  std::lock_guard<std::mutex> guard(ms.Lock);
  // One load allows one free: after LoadLibraryW and FreeLibrary the count is 0, and a second
  // FreeLibrary fails.
  if (!hLibModule || !ms.Owns(hLibModule) || static_cast<TModule*>(hLibModule)->RefCount <= 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  --static_cast<TModule*>(hLibModule)->RefCount;
  return true;
}

void WinRegisterModule(const String& AName, std::initializer_list<std::pair<const char*, FARPROC>> AExports) {
  TModules& ms = Modules();
  std::lock_guard<std::mutex> guard(ms.Lock);
  TModule* m = ms.FindOrAdd(LowerCase(AName));
  // A name registered twice takes the newer address; the module's other exports stay.
  for (auto& [name, proc] : AExports) m->Exports[name] = proc;
}

void WinHideModule(const String& AName, bool AHidden) {
  TModules& ms = Modules();
  std::lock_guard<std::mutex> guard(ms.Lock);
  ms.FindOrAdd(LowerCase(AName))->Hidden = AHidden;
}

void WinHideProc(const String& AModuleName, const char* AProcName, bool AHidden) {
  TModules& ms = Modules();
  std::lock_guard<std::mutex> guard(ms.Lock);
  ms.FindOrAdd(LowerCase(AModuleName))->HiddenExports[AProcName] = AHidden;
}

}  // namespace Korvane
