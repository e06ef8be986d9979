// CNG key storage binding: the functions of "Ncrypt.dll" bound by name on
// first call, and EKvNCryptException.
#pragma once

#include "Rtl.h"
#include "WinBCrypt.h"

namespace Korvane {

using NCRYPT_HANDLE = uint64_t;
using NCRYPT_PROV_HANDLE = uint64_t;
using SECURITY_STATUS = int32_t;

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

// Forgets the bound functions and frees the library.
void KvNCryptHFinalization();

}  // namespace Korvane
