// CNG key storage binding: the functions of "Ncrypt.dll" bound by name on
// first call, and EKvNCryptException.
#pragma once

#include "Rtl.h"
#include "WinBCrypt.h"

namespace Korvane {

using NCRYPT_HANDLE = uint64_t;
using NCRYPT_PROV_HANDLE = uint64_t;
using NCRYPT_KEY_HANDLE = uint64_t;
using SECURITY_STATUS = int32_t;
using NCryptBufferDesc = BCryptBufferDesc;
using NCryptBuffer = BCryptBuffer;

// A key's name record, as the system lays it out.
struct TNCryptKeyName {
  LPWSTR pszName;
  LPWSTR pszAlgid;
  ULONG dwLegacyKeySpec;
  ULONG dwFlags;
};
using PNCryptKeyName = TNCryptKeyName*;

constexpr SECURITY_STATUS NTE_NO_MORE_ITEMS_STATUS = static_cast<SECURITY_STATUS>(0x8009002A);

class EKvNCryptException : public Exception {
 public:
  using Exception::Exception;
  EKvNCryptException(const String& AMsg, Integer AErrorCode) : Exception(AMsg), FErrorCode(AErrorCode) {}
  EKvNCryptException(StringView AFormat, TVarRecs AArgs, Integer AErrorCode)
      : Exception(AFormat, AArgs), FErrorCode(AErrorCode) {}
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvNCryptException, Exception)

  // The SECURITY_STATUS that caused it.
  Integer ErrorCode() const { return FErrorCode; }

 protected:
  Integer FErrorCode = 0;
};

// Returns for 0; otherwise raises EKvNCryptException, always in the short
// form "The call to "F" returned the following errorcode: 0xXXXXXXXX!\r\n"
// and the system's text.
void CheckNCryptError(const String& AFunctionName, SECURITY_STATUS AStatus);

NCRYPT_PROV_HANDLE NCryptOpenStorageProvider(const String& AProviderName, ULONG AFlags);
// True when the system answered 0; the variable is 0 afterwards; never raises.
bool NCryptFreeObject(NCRYPT_HANDLE& AObject);
void NCryptFreeBuffer(void* ABuffer);
// The next key's record (for NCryptFreeBuffer), or nil at the end.
PNCryptKeyName NCryptEnumKeys(NCRYPT_PROV_HANDLE AProvider, LPCWSTR AScope, void*& AEnumState, ULONG AFlags);
NCRYPT_KEY_HANDLE NCryptOpenKey(NCRYPT_PROV_HANDLE AProvider, LPCWSTR AKeyName, ULONG ALegacyKeySpec, ULONG AFlags);
NCRYPT_KEY_HANDLE NCryptCreatePersistedKey(NCRYPT_PROV_HANDLE AProvider, LPCWSTR AAlgId, LPCWSTR AKeyName,
                                           ULONG ALegacyKeySpec, ULONG AFlags);
// The length written, or needed for a nil output.
ULONG NCryptGetProperty(NCRYPT_HANDLE AObject, LPCWSTR AProperty, void* AOutput, ULONG AOutputLen, ULONG AFlags);
void NCryptSetProperty(NCRYPT_HANDLE AObject, LPCWSTR AProperty, const void* AInput, ULONG AInputLen, ULONG AFlags);
void NCryptFinalizeKey(NCRYPT_KEY_HANDLE AKey, ULONG AFlags);
// Frees the handle too.
void NCryptDeleteKey(NCRYPT_KEY_HANDLE AKey, ULONG AFlags);
NCRYPT_KEY_HANDLE NCryptImportKey(NCRYPT_PROV_HANDLE AProvider, NCRYPT_KEY_HANDLE AImportKey, LPCWSTR ABlobType,
                                  NCryptBufferDesc* AParameterList, const void* AData, ULONG ADataLen, ULONG AFlags);
ULONG NCryptExportKey(NCRYPT_KEY_HANDLE AKey, NCRYPT_KEY_HANDLE AExportKey, LPCWSTR ABlobType,
                      NCryptBufferDesc* AParameterList, void* AOutput, ULONG AOutputLen, ULONG AFlags);
ULONG NCryptSignHash(NCRYPT_KEY_HANDLE AKey, void* APaddingInfo, const void* AHash, ULONG AHashLen, void* ASignature,
                     ULONG ASignatureLen, ULONG AFlags);
ULONG NCryptKeyDerivation(NCRYPT_KEY_HANDLE AKey, NCryptBufferDesc* AParameterList, void* ADerivedKey,
                          ULONG ADerivedKeyLen, ULONG AFlags);

// Forgets the bound functions and frees the library.
void KvNCryptHFinalization();

}  // namespace Korvane
