// The CryptoAPI stand-in: the built-in modules "Crypt32.dll", "Advapi32.dll"
// and "MsSign32.dll" for LoadLibraryW/GetProcAddress, data protection
// (CryptProtectData, CryptUnprotectData) and LocalFree for the blocks it
// hands out. Every failure returns FALSE and sets the thread's last error.
//
// Data protection keeps one 32-byte master key per scope:
//   user:    $KV_DPAPI_DIR/user.key, else $XDG_CONFIG_HOME/korvane/dpapi/user.key
//            (~/.config/...); folder 0700, file 0600, owned by the user.
//   machine: $KV_DPAPI_MACHINE_DIR/machine.key, else /var/lib/korvane/dpapi;
//            folder 0755, file 0644: every local user reads it, only its
//            owner writes it.
// A key is made on the first protect of its scope and never replaced; when
// it cannot be made the call fails with ERROR_ACCESS_DENIED. Blobs are this
// system's own: AES-256-GCM under a key derived from the master key and the
// entropy; a blob of another key fails with NTE_BAD_KEY_STATE, a damaged
// blob or a wrong entropy with ERROR_INVALID_DATA.
#pragma once

#include <functional>

#include "RtlExceptions.h"
#include "WinNls.h"
#include "WinUser.h"

namespace Korvane {

using BYTE = uint8_t;
using LPCWSTR = const Char*;
using LPWSTR = Char*;
using HLOCAL = void*;

constexpr DWORD NTE_BAD_KEY_STATE = 0x8009000B;
constexpr DWORD NTE_FAIL = 0x80090020;

constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;
constexpr DWORD CRYPTPROTECT_PROMPT_ON_UNPROTECT = 0x1;
constexpr DWORD CRYPTPROTECT_PROMPT_ON_PROTECT = 0x2;

struct CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using DATA_BLOB = CRYPTOAPI_BLOB;

struct CRYPTPROTECT_PROMPTSTRUCT {
  DWORD cbSize;
  DWORD dwPromptFlags;
  HWND hwndApp;
  LPCWSTR szPrompt;
};
static_assert(sizeof(CRYPTPROTECT_PROMPTSTRUCT) == 24, "the system's layout");

// The exports "CryptProtectData" and "CryptUnprotectData" of "Crypt32.dll".
// On success *pDataOut (and *ppszDataDescr when asked for) are blocks for
// LocalFree; on failure *pDataOut is {0, nil} and nothing is allocated.
BOOL WinCryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy, void* pvReserved,
                         CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut);
BOOL WinCryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy,
                           void* pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                           DATA_BLOB* pDataOut);

// Wipes and frees a block the stand-in handed out: nil on success (and for
// nil); any other pointer is left alone and answered with ERROR_INVALID_HANDLE.
HLOCAL LocalFree(HLOCAL hMem);

// There is no dialog here: a prompt goes to this process-wide hook, which
// answers true to go on and false to cancel (ERROR_CANCELLED). ADescription
// is the blob's description. Without a hook a prompt counts as confirmed. A
// hook that throws fails the call with NTE_FAIL.
using TWinCryptPromptHook =
    std::function<bool(const CRYPTPROTECT_PROMPTSTRUCT& APrompt, bool AProtecting, const String& ADescription)>;
void WinCryptSetPromptHook(TWinCryptPromptHook AHook);

// Registers the three modules with their exports (again after a test
// replaced one).
void WinCryptRegisterModules();

}  // namespace Korvane
