// Binding to platform libraries by name.
//
// There are no such libraries on Linux: the stand-ins register what they
// export as built-in modules, and LoadLibraryW/GetProcAddress find them
// there. Names compare without regard to ASCII case, as the platform's do.
#pragma once

#include <initializer_list>
#include <utility>

#include "RtlString.h"

namespace Korvane {

using HMODULE = void*;
using FARPROC = void*;

// A module handle, or nil with ERROR_MOD_NOT_FOUND. Each successful load
// takes a reference that FreeLibrary returns.
HMODULE LoadLibraryW(const Char* lpLibFileName);
// The address of an exported function, or nil with ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddress(HMODULE hModule, const char* lpProcName);
bool FreeLibrary(HMODULE hLibModule);

// Registers (or extends) a built-in module with its exports.
void WinRegisterModule(const String& AName, std::initializer_list<std::pair<const char*, FARPROC>> AExports);

// Test hooks: hide a module from LoadLibraryW, or one export from
// GetProcAddress, until shown again.
void WinHideModule(const String& AName, bool AHidden);
void WinHideProc(const String& AModuleName, const char* AProcName, bool AHidden);

}  // namespace Korvane
