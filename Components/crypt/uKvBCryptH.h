// CNG primitives binding: the functions of "Bcrypt.dll" bound by name on
// first call, EKvBCryptException, and the checked wrappers. Each wrapper has
// the system function's name and either returns the useful value or raises
// through CheckBCryptError; the few expected answers that are returned
// instead are said at the wrapper. No CNG library is linked.
#pragma once

#include "Rtl.h"
#include "WinBCrypt.h"

namespace Korvane {

class EKvBCryptException : public Exception {
 public:
  using Exception::Exception;
  EKvBCryptException(const String& AMsg, Integer AErrorCode) : Exception(AMsg), FErrorCode(AErrorCode) {}
  EKvBCryptException(StringView AFormat, TVarRecs AArgs, Integer AErrorCode)
      : Exception(AFormat, AArgs), FErrorCode(AErrorCode) {}
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvBCryptException, Exception)

  // The NTSTATUS that caused it.
  Integer ErrorCode() const { return FErrorCode; }

 protected:
  Integer FErrorCode = 0;
};

// Returns for 0; otherwise raises EKvBCryptException with ErrorCode AStatus:
// "The call to "F" returned the following errorcode: 0xXXXXXXXX (NAME)!\r\n"
// followed by the system's text for the number, or the form without
// " (NAME)" when the status list does not hold the value.
void CheckBCryptError(const String& AFunctionName, NTSTATUS AStatus);

// The status list's name for a value ("" when absent): the first group of the value.
String BCryptStatusName(NTSTATUS AStatus);

// The status list as the deliverable carries it: groups of a value line
// ("0x" and 8 upper-case hex digits), a name line and description lines,
// separated by CR LF.
extern const char NTSTATUSLIST[];

using TBCryptBufferDesc = BCryptBufferDesc;
using TBCryptBuffer = BCryptBuffer;

// Enumerations: True when the system handed out a list (free it with BCryptFreeBuffer).
bool BCryptEnumRegisteredProviders(CRYPT_PROVIDERS*& AProviders);
bool BCryptEnumAlgorithms(ULONG AAlgOperations, ULONG& ACount, BCRYPT_ALGORITHM_IDENTIFIER*& AList);
// A failing status answers False and does not raise.
bool BCryptEnumProviders(const String& AAlgId, ULONG& ACount, BCRYPT_PROVIDER_NAME*& AList);
bool BCryptEnumContexts(CRYPT_CONTEXTS*& AContexts);
bool BCryptEnumContextFunctions(const String& AContext, ULONG AInterface, CRYPT_CONTEXT_FUNCTIONS*& AFunctions);

BCRYPT_ALG_HANDLE BCryptOpenAlgorithmProvider(const String& AAlgId, const String& AImplementation, ULONG AFlags);
ULONG BCryptGetProperty(BCRYPT_HANDLE AObject, const String& AProperty, void* AOutput, ULONG ASize, ULONG AFlags);
void BCryptSetProperty(BCRYPT_HANDLE AObject, const String& AProperty, const void* AInput, ULONG ASize, ULONG AFlags);
// The variable is nil after success.
void BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE& AProvider, ULONG AFlags);
BCRYPT_SECRET_HANDLE BCryptSecretAgreement(BCRYPT_KEY_HANDLE APrivKey, BCRYPT_KEY_HANDLE APubKey, ULONG AFlags);
// STATUS_INVALID_HANDLE is ignored; the variable is nil unless it raised.
void BCryptDestroySecret(BCRYPT_SECRET_HANDLE& ASecret);
void BCryptGenRandom(BCRYPT_ALG_HANDLE AAlgorithm, void* ABuffer, ULONG ASize, ULONG AFlags);
BCRYPT_KEY_HANDLE BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE AAlgorithm, void* AKeyObject, ULONG AKeyObjectSize,
                                             const void* ASecret, ULONG ASecretSize, ULONG AFlags);
BCRYPT_KEY_HANDLE BCryptGenerateKeyPair(BCRYPT_ALG_HANDLE AAlgorithm, ULONG ALength, ULONG AFlags);
ULONG BCryptDeriveKey(BCRYPT_SECRET_HANDLE ASecret, const String& AKDF, TBCryptBufferDesc* AParameterList,
                      void* AOutput, ULONG ASize, ULONG AFlags);
ULONG BCryptKeyDerivation(BCRYPT_KEY_HANDLE AKey, TBCryptBufferDesc* AParameterList, void* AOutput, ULONG ASize,
                          ULONG AFlags);
void BCryptDeriveKeyCapi(BCRYPT_HASH_HANDLE AHash, BCRYPT_ALG_HANDLE ATargetAlg, void* AOutput, ULONG ASize,
                         ULONG AFlags);
void BCryptDeriveKeyPBKDF2(BCRYPT_ALG_HANDLE APrf, const void* APassword, ULONG APasswordSize, const void* ASalt,
                           ULONG ASaltSize, ULONGLONG AIterations, void* AOutput, ULONG ASize, ULONG AFlags);
BCRYPT_KEY_HANDLE BCryptImportKey(BCRYPT_ALG_HANDLE AAlgorithm, BCRYPT_KEY_HANDLE AImportKey, const String& ABlobType,
                                  void* AKeyObject, ULONG AKeyObjectSize, const void* AInput, ULONG AInputSize,
                                  ULONG AFlags);
BCRYPT_KEY_HANDLE BCryptImportKeyPair(BCRYPT_ALG_HANDLE AAlgorithm, BCRYPT_KEY_HANDLE AImportKey,
                                      const String& ABlobType, const void* AInput, ULONG AInputSize, ULONG AFlags);
ULONG BCryptExportKey(BCRYPT_KEY_HANDLE AKey, BCRYPT_KEY_HANDLE AExportKey, const String& ABlobType, void* AOutput,
                      ULONG ASize, ULONG AFlags);
void BCryptFinalizeKeyPair(BCRYPT_KEY_HANDLE AKey, ULONG AFlags);
// STATUS_INVALID_HANDLE is ignored; the variable is nil afterwards.
void BCryptDestroyKey(BCRYPT_KEY_HANDLE& AKey);
BCRYPT_HASH_HANDLE BCryptCreateHash(BCRYPT_ALG_HANDLE AAlgorithm, void* AHashObject, ULONG AHashObjectSize,
                                    const void* ASecret, ULONG ASecretSize, ULONG AFlags);
void BCryptHashData(BCRYPT_HASH_HANDLE AHash, const void* AInput, ULONG ASize, ULONG AFlags);
void BCryptFinishHash(BCRYPT_HASH_HANDLE AHash, void* AOutput, ULONG ASize, ULONG AFlags);
BCRYPT_HASH_HANDLE BCryptDuplicateHash(BCRYPT_HASH_HANDLE AHash, void* AHashObject, ULONG AHashObjectSize,
                                       ULONG AFlags);
void BCryptDestroyHash(BCRYPT_HASH_HANDLE AHash);
ULONG BCryptEncrypt(BCRYPT_KEY_HANDLE AKey, const void* AInput, ULONG AInputSize, void* APaddingInfo, void* AIV,
                    ULONG AIVSize, void* AOutput, ULONG AOutputSize, ULONG AFlags);
ULONG BCryptDecrypt(BCRYPT_KEY_HANDLE AKey, const void* AInput, ULONG AInputSize, void* APaddingInfo, void* AIV,
                    ULONG AIVSize, void* AOutput, ULONG AOutputSize, ULONG AFlags);
// The status comes back in AStatus and is never raised.
ULONG BCryptDecrypt(BCRYPT_KEY_HANDLE AKey, const void* AInput, ULONG AInputSize, void* APaddingInfo, void* AIV,
                    ULONG AIVSize, void* AOutput, ULONG AOutputSize, ULONG AFlags, NTSTATUS& AStatus);
ULONG BCryptSignHash(BCRYPT_KEY_HANDLE AKey, void* APaddingInfo, const void* AHash, ULONG AHashSize, void* AOutput,
                     ULONG AOutputSize, ULONG AFlags);
// False for STATUS_INVALID_SIGNATURE; other failures raise.
bool BCryptVerifySignature(BCRYPT_KEY_HANDLE AKey, void* APaddingInfo, const void* AHash, ULONG AHashSize,
                           const void* ASignature, ULONG ASignatureSize, ULONG AFlags);
// Never raises.
void BCryptFreeBuffer(void* ABuffer);

// The unit's initialization (the status list) and finalization (the list,
// the function table and the library).
void KvBCryptHInitialization();
void KvBCryptHFinalization();

}  // namespace Korvane
