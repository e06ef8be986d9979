#include "uKvBCryptH.h"

#include <vector>

#include "uKvCNGBinding_Private.h"

namespace Korvane {

namespace {

enum TFn : size_t {
  fnEnumRegisteredProviders,
  fnEnumAlgorithms,
  fnEnumProviders,
  fnEnumContexts,
  fnEnumContextFunctions,
  fnOpenAlgorithmProvider,
  fnGetProperty,
  fnSetProperty,
  fnCloseAlgorithmProvider,
  fnSecretAgreement,
  fnDestroySecret,
  fnGenRandom,
  fnGenerateSymmetricKey,
  fnGenerateKeyPair,
  fnDeriveKey,
  fnKeyDerivation,
  fnDeriveKeyCapi,
  fnDeriveKeyPBKDF2,
  fnImportKey,
  fnImportKeyPair,
  fnExportKey,
  fnFinalizeKeyPair,
  fnDestroyKey,
  fnCreateHash,
  fnHashData,
  fnFinishHash,
  fnDuplicateHash,
  fnDestroyHash,
  fnEncrypt,
  fnDecrypt,
  fnSignHash,
  fnVerifySignature,
  fnFreeBuffer,
  fnCount
};

constexpr const char* const Names[fnCount] = {
    "BCryptEnumRegisteredProviders", "BCryptEnumAlgorithms", "BCryptEnumProviders", "BCryptEnumContexts",
    "BCryptEnumContextFunctions", "BCryptOpenAlgorithmProvider", "BCryptGetProperty", "BCryptSetProperty",
    "BCryptCloseAlgorithmProvider", "BCryptSecretAgreement", "BCryptDestroySecret", "BCryptGenRandom",
    "BCryptGenerateSymmetricKey", "BCryptGenerateKeyPair", "BCryptDeriveKey", "BCryptKeyDerivation",
    "BCryptDeriveKeyCapi", "BCryptDeriveKeyPBKDF2", "BCryptImportKey", "BCryptImportKeyPair", "BCryptExportKey",
    "BCryptFinalizeKeyPair", "BCryptDestroyKey", "BCryptCreateHash", "BCryptHashData", "BCryptFinishHash",
    "BCryptDuplicateHash", "BCryptDestroyHash", "BCryptEncrypt", "BCryptDecrypt", "BCryptSignHash",
    "BCryptVerifySignature", "BCryptFreeBuffer"};

TKvCNGLibrary<fnCount> GLib(u"Bcrypt.dll", u"BCrypt", Names);

// The value and name lines of the status list, read at initialization.
struct TStatusName {
  String Value;
  String Name;
};
std::vector<TStatusName>* GStatusList = nullptr;

void LoadStatusList() {
  auto* list = new std::vector<TStatusName>;
  std::vector<String> lines;
  const String text = AsciiToString(NTSTATUSLIST);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u"\r\n", start);
    if (end == String::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].size() == 10 && lines[i].compare(0, 2, u"0x") == 0) list->push_back({lines[i], lines[i + 1]});
  GStatusList = list;
}

using PULONG = ULONG*;

template <class F, class... A>
NTSTATUS CallB(TFn AIndex, A... AArgs) {
  return GLib.Get<F>(AIndex)(AArgs...);
}

void Check(TFn AIndex, NTSTATUS AStatus) {
  if (AStatus != STATUS_SUCCESS) CheckBCryptError(AsciiToString(Names[AIndex]), AStatus);
}

LPCWSTR TextOrNil(const String& S) { return S.empty() ? nullptr : S.c_str(); }
PUCHAR Bytes(const void* P) { return static_cast<PUCHAR>(const_cast<void*>(P)); }

}  // namespace

String KvStatusCodeText(int32_t AStatus) {
  return u"0x" + IntToHex(static_cast<int64_t>(static_cast<uint32_t>(AStatus)), 8);
}

String BCryptStatusName(NTSTATUS AStatus) {
  if (!GStatusList) return String();
  const String code = KvStatusCodeText(AStatus);
  for (const TStatusName& s : *GStatusList)
    if (SameText(s.Value, code)) return s.Name;
  return String();
}

void CheckBCryptError(const String& AFunctionName, NTSTATUS AStatus) {
  if (AStatus == 0) return;
  const String code = KvStatusCodeText(AStatus);
  const String name = BCryptStatusName(AStatus);
  const String system = SysErrorMessage(static_cast<DWORD>(AStatus));
  if (!name.empty())
    throw EKvBCryptException(u"The call to \"%s\" returned the following errorcode: %s (%s)!\r\n%s",
                             {AFunctionName, code, name, system}, AStatus);
  throw EKvBCryptException(u"The call to \"%s\" returned the following errorcode: %s!\r\n%s",
                           {AFunctionName, code, system}, AStatus);
}

bool BCryptEnumRegisteredProviders(CRYPT_PROVIDERS*& AProviders) {
  AProviders = nullptr;
  ULONG size = 0;
  Check(fnEnumRegisteredProviders,
        CallB<NTSTATUS (*)(PULONG, CRYPT_PROVIDERS**)>(fnEnumRegisteredProviders, &size, &AProviders));
  return AProviders != nullptr;
}

bool BCryptEnumAlgorithms(ULONG AAlgOperations, ULONG& ACount, BCRYPT_ALGORITHM_IDENTIFIER*& AList) {
  ACount = 0;
  AList = nullptr;
  Check(fnEnumAlgorithms, CallB<NTSTATUS (*)(ULONG, PULONG, BCRYPT_ALGORITHM_IDENTIFIER**, ULONG)>(
                              fnEnumAlgorithms, AAlgOperations, &ACount, &AList, 0u));
  Assert((ACount == 0) == (AList == nullptr));
  return AList != nullptr;
}

bool BCryptEnumProviders(const String& AAlgId, ULONG& ACount, BCRYPT_PROVIDER_NAME*& AList) {
  ACount = 0;
  AList = nullptr;
  const NTSTATUS s = CallB<NTSTATUS (*)(LPCWSTR, PULONG, BCRYPT_PROVIDER_NAME**, ULONG)>(
      fnEnumProviders, AAlgId.c_str(), &ACount, &AList, 0u);
  if (s != STATUS_SUCCESS) return false;
  Assert((ACount == 0) == (AList == nullptr));
  return AList != nullptr;
}

bool BCryptEnumContexts(CRYPT_CONTEXTS*& AContexts) {
  AContexts = nullptr;
  ULONG size = 0;
  Check(fnEnumContexts,
        CallB<NTSTATUS (*)(ULONG, PULONG, CRYPT_CONTEXTS**)>(fnEnumContexts, CRYPT_LOCAL, &size, &AContexts));
  Assert((size == 0) == (AContexts == nullptr));
  return AContexts != nullptr;
}

bool BCryptEnumContextFunctions(const String& AContext, ULONG AInterface, CRYPT_CONTEXT_FUNCTIONS*& AFunctions) {
  AFunctions = nullptr;
  ULONG size = 0;
  Check(fnEnumContextFunctions, CallB<NTSTATUS (*)(ULONG, LPCWSTR, ULONG, PULONG, CRYPT_CONTEXT_FUNCTIONS**)>(
                                    fnEnumContextFunctions, CRYPT_LOCAL, AContext.c_str(), AInterface, &size,
                                    &AFunctions));
  Assert((size == 0) == (AFunctions == nullptr));
  return AFunctions != nullptr;
}

BCRYPT_ALG_HANDLE BCryptOpenAlgorithmProvider(const String& AAlgId, const String& AImplementation, ULONG AFlags) {
  BCRYPT_ALG_HANDLE h = nullptr;
  Check(fnOpenAlgorithmProvider, CallB<NTSTATUS (*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG)>(
                                     fnOpenAlgorithmProvider, &h, AAlgId.c_str(), TextOrNil(AImplementation), AFlags));
  Assert(h != nullptr);
  return h;
}

ULONG BCryptGetProperty(BCRYPT_HANDLE AObject, const String& AProperty, void* AOutput, ULONG ASize, ULONG AFlags) {
  ULONG result = 0;
  Check(fnGetProperty, CallB<NTSTATUS (*)(BCRYPT_HANDLE, LPCWSTR, PUCHAR, ULONG, PULONG, ULONG)>(
                           fnGetProperty, AObject, AProperty.c_str(), Bytes(AOutput), ASize, &result, AFlags));
  return result;
}

void BCryptSetProperty(BCRYPT_HANDLE AObject, const String& AProperty, const void* AInput, ULONG ASize,
                       ULONG AFlags) {
  Check(fnSetProperty, CallB<NTSTATUS (*)(BCRYPT_HANDLE, LPCWSTR, PUCHAR, ULONG, ULONG)>(
                           fnSetProperty, AObject, AProperty.c_str(), Bytes(AInput), ASize, AFlags));
}

void BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE& AProvider, ULONG AFlags) {
  Check(fnCloseAlgorithmProvider,
        CallB<NTSTATUS (*)(BCRYPT_ALG_HANDLE, ULONG)>(fnCloseAlgorithmProvider, AProvider, AFlags));
  AProvider = nullptr;
}

BCRYPT_SECRET_HANDLE BCryptSecretAgreement(BCRYPT_KEY_HANDLE APrivKey, BCRYPT_KEY_HANDLE APubKey, ULONG AFlags) {
  BCRYPT_SECRET_HANDLE h = nullptr;
  Check(fnSecretAgreement,
        CallB<NTSTATUS (*)(BCRYPT_KEY_HANDLE, BCRYPT_KEY_HANDLE, BCRYPT_SECRET_HANDLE*, ULONG)>(
            fnSecretAgreement, APrivKey, APubKey, &h, AFlags));
  return h;
}

void BCryptDestroySecret(BCRYPT_SECRET_HANDLE& ASecret) {
  const NTSTATUS s = CallB<NTSTATUS (*)(BCRYPT_SECRET_HANDLE)>(fnDestroySecret, ASecret);
  if (s != STATUS_INVALID_HANDLE) Check(fnDestroySecret, s);
  ASecret = nullptr;
}

void BCryptGenRandom(BCRYPT_ALG_HANDLE AAlgorithm, void* ABuffer, ULONG ASize, ULONG AFlags) {
  Check(fnGenRandom, CallB<NTSTATUS (*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG)>(fnGenRandom, AAlgorithm,
                                                                                  Bytes(ABuffer), ASize, AFlags));
}

BCRYPT_KEY_HANDLE BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE AAlgorithm, void* AKeyObject, ULONG AKeyObjectSize,
                                             const void* ASecret, ULONG ASecretSize, ULONG AFlags) {
  BCRYPT_KEY_HANDLE h = nullptr;
  Check(fnGenerateSymmetricKey,
        CallB<NTSTATUS (*)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG)>(
            fnGenerateSymmetricKey, AAlgorithm, &h, Bytes(AKeyObject), AKeyObjectSize, Bytes(ASecret), ASecretSize,
            AFlags));
  return h;
}

BCRYPT_KEY_HANDLE BCryptGenerateKeyPair(BCRYPT_ALG_HANDLE AAlgorithm, ULONG ALength, ULONG AFlags) {
  BCRYPT_KEY_HANDLE h = nullptr;
  Check(fnGenerateKeyPair, CallB<NTSTATUS (*)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE*, ULONG, ULONG)>(
                               fnGenerateKeyPair, AAlgorithm, &h, ALength, AFlags));
  return h;
}

ULONG BCryptDeriveKey(BCRYPT_SECRET_HANDLE ASecret, const String& AKDF, TBCryptBufferDesc* AParameterList,
                      void* AOutput, ULONG ASize, ULONG AFlags) {
  ULONG result = 0;
  Check(fnDeriveKey,
        CallB<NTSTATUS (*)(BCRYPT_SECRET_HANDLE, LPCWSTR, BCryptBufferDesc*, PUCHAR, ULONG, PULONG, ULONG)>(
            fnDeriveKey, ASecret, AKDF.c_str(), AParameterList, Bytes(AOutput), ASize, &result, AFlags));
  return result;
}

ULONG BCryptKeyDerivation(BCRYPT_KEY_HANDLE AKey, TBCryptBufferDesc* AParameterList, void* AOutput, ULONG ASize,
                          ULONG AFlags) {
  ULONG result = 0;
  Check(fnKeyDerivation, CallB<NTSTATUS (*)(BCRYPT_KEY_HANDLE, BCryptBufferDesc*, PUCHAR, ULONG, PULONG, ULONG)>(
                             fnKeyDerivation, AKey, AParameterList, Bytes(AOutput), ASize, &result, AFlags));
  return result;
}

void BCryptDeriveKeyCapi(BCRYPT_HASH_HANDLE AHash, BCRYPT_ALG_HANDLE ATargetAlg, void* AOutput, ULONG ASize,
                         ULONG AFlags) {
  Check(fnDeriveKeyCapi, CallB<NTSTATUS (*)(BCRYPT_HASH_HANDLE, BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG)>(
                             fnDeriveKeyCapi, AHash, ATargetAlg, Bytes(AOutput), ASize, AFlags));
}

void BCryptDeriveKeyPBKDF2(BCRYPT_ALG_HANDLE APrf, const void* APassword, ULONG APasswordSize, const void* ASalt,
                           ULONG ASaltSize, ULONGLONG AIterations, void* AOutput, ULONG ASize, ULONG AFlags) {
  Check(fnDeriveKeyPBKDF2,
        CallB<NTSTATUS (*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, PUCHAR, ULONG, ULONGLONG, PUCHAR, ULONG, ULONG)>(
            fnDeriveKeyPBKDF2, APrf, Bytes(APassword), APasswordSize, Bytes(ASalt), ASaltSize, AIterations,
            Bytes(AOutput), ASize, AFlags));
}

BCRYPT_KEY_HANDLE BCryptImportKey(BCRYPT_ALG_HANDLE AAlgorithm, BCRYPT_KEY_HANDLE AImportKey, const String& ABlobType,
                                  void* AKeyObject, ULONG AKeyObjectSize, const void* AInput, ULONG AInputSize,
                                  ULONG AFlags) {
  BCRYPT_KEY_HANDLE h = nullptr;
  Check(fnImportKey, CallB<NTSTATUS (*)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR, BCRYPT_KEY_HANDLE*, PUCHAR,
                                        ULONG, PUCHAR, ULONG, ULONG)>(fnImportKey, AAlgorithm, AImportKey,
                                                                      ABlobType.c_str(), &h, Bytes(AKeyObject),
                                                                      AKeyObjectSize, Bytes(AInput), AInputSize,
                                                                      AFlags));
  return h;
}

BCRYPT_KEY_HANDLE BCryptImportKeyPair(BCRYPT_ALG_HANDLE AAlgorithm, BCRYPT_KEY_HANDLE AImportKey,
                                      const String& ABlobType, const void* AInput, ULONG AInputSize, ULONG AFlags) {
  BCRYPT_KEY_HANDLE h = nullptr;
  Check(fnImportKeyPair,
        CallB<NTSTATUS (*)(BCRYPT_ALG_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR, BCRYPT_KEY_HANDLE*, PUCHAR, ULONG, ULONG)>(
            fnImportKeyPair, AAlgorithm, AImportKey, ABlobType.c_str(), &h, Bytes(AInput), AInputSize, AFlags));
  return h;
}

ULONG BCryptExportKey(BCRYPT_KEY_HANDLE AKey, BCRYPT_KEY_HANDLE AExportKey, const String& ABlobType, void* AOutput,
                      ULONG ASize, ULONG AFlags) {
  ULONG result = 0;
  Check(fnExportKey,
        CallB<NTSTATUS (*)(BCRYPT_KEY_HANDLE, BCRYPT_KEY_HANDLE, LPCWSTR, PUCHAR, ULONG, PULONG, ULONG)>(
            fnExportKey, AKey, AExportKey, ABlobType.c_str(), Bytes(AOutput), ASize, &result, AFlags));
  return result;
}

void BCryptFinalizeKeyPair(BCRYPT_KEY_HANDLE AKey, ULONG AFlags) {
  Check(fnFinalizeKeyPair, CallB<NTSTATUS (*)(BCRYPT_KEY_HANDLE, ULONG)>(fnFinalizeKeyPair, AKey, AFlags));
}

void BCryptDestroyKey(BCRYPT_KEY_HANDLE& AKey) {
  const NTSTATUS s = CallB<NTSTATUS (*)(BCRYPT_KEY_HANDLE)>(fnDestroyKey, AKey);
  AKey = nullptr;
  if (s != STATUS_INVALID_HANDLE) Check(fnDestroyKey, s);
}

BCRYPT_HASH_HANDLE BCryptCreateHash(BCRYPT_ALG_HANDLE AAlgorithm, void* AHashObject, ULONG AHashObjectSize,
                                    const void* ASecret, ULONG ASecretSize, ULONG AFlags) {
  BCRYPT_HASH_HANDLE h = nullptr;
  Check(fnCreateHash, CallB<NTSTATUS (*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG)>(
                          fnCreateHash, AAlgorithm, &h, Bytes(AHashObject), AHashObjectSize, Bytes(ASecret),
                          ASecretSize, AFlags));
  return h;
}

void BCryptHashData(BCRYPT_HASH_HANDLE AHash, const void* AInput, ULONG ASize, ULONG AFlags) {
  Check(fnHashData,
        CallB<NTSTATUS (*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG)>(fnHashData, AHash, Bytes(AInput), ASize, AFlags));
}

void BCryptFinishHash(BCRYPT_HASH_HANDLE AHash, void* AOutput, ULONG ASize, ULONG AFlags) {
  Check(fnFinishHash, CallB<NTSTATUS (*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG)>(fnFinishHash, AHash,
                                                                                    Bytes(AOutput), ASize, AFlags));
}

BCRYPT_HASH_HANDLE BCryptDuplicateHash(BCRYPT_HASH_HANDLE AHash, void* AHashObject, ULONG AHashObjectSize,
                                       ULONG AFlags) {
  BCRYPT_HASH_HANDLE h = nullptr;
  Check(fnDuplicateHash, CallB<NTSTATUS (*)(BCRYPT_HASH_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, ULONG)>(
                             fnDuplicateHash, AHash, &h, Bytes(AHashObject), AHashObjectSize, AFlags));
  return h;
}

void BCryptDestroyHash(BCRYPT_HASH_HANDLE AHash) {
  Check(fnDestroyHash, CallB<NTSTATUS (*)(BCRYPT_HASH_HANDLE)>(fnDestroyHash, AHash));
}

namespace {
using TCryptFn = NTSTATUS (*)(BCRYPT_KEY_HANDLE, PUCHAR, ULONG, void*, PUCHAR, ULONG, PUCHAR, ULONG, PULONG, ULONG);
}

ULONG BCryptEncrypt(BCRYPT_KEY_HANDLE AKey, const void* AInput, ULONG AInputSize, void* APaddingInfo, void* AIV,
                    ULONG AIVSize, void* AOutput, ULONG AOutputSize, ULONG AFlags) {
  ULONG result = 0;
  Check(fnEncrypt, CallB<TCryptFn>(fnEncrypt, AKey, Bytes(AInput), AInputSize, APaddingInfo, Bytes(AIV), AIVSize,
                                   Bytes(AOutput), AOutputSize, &result, AFlags));
  return result;
}

ULONG BCryptDecrypt(BCRYPT_KEY_HANDLE AKey, const void* AInput, ULONG AInputSize, void* APaddingInfo, void* AIV,
                    ULONG AIVSize, void* AOutput, ULONG AOutputSize, ULONG AFlags) {
  NTSTATUS s = 0;
  const ULONG result = BCryptDecrypt(AKey, AInput, AInputSize, APaddingInfo, AIV, AIVSize, AOutput, AOutputSize,
                                     AFlags, s);
  Check(fnDecrypt, s);
  return result;
}

ULONG BCryptDecrypt(BCRYPT_KEY_HANDLE AKey, const void* AInput, ULONG AInputSize, void* APaddingInfo, void* AIV,
                    ULONG AIVSize, void* AOutput, ULONG AOutputSize, ULONG AFlags, NTSTATUS& AStatus) {
  ULONG result = 0;
  AStatus = CallB<TCryptFn>(fnDecrypt, AKey, Bytes(AInput), AInputSize, APaddingInfo, Bytes(AIV), AIVSize,
                            Bytes(AOutput), AOutputSize, &result, AFlags);
  return result;
}

ULONG BCryptSignHash(BCRYPT_KEY_HANDLE AKey, void* APaddingInfo, const void* AHash, ULONG AHashSize, void* AOutput,
                     ULONG AOutputSize, ULONG AFlags) {
  ULONG result = 0;
  Check(fnSignHash, CallB<NTSTATUS (*)(BCRYPT_KEY_HANDLE, void*, PUCHAR, ULONG, PUCHAR, ULONG, PULONG, ULONG)>(
                        fnSignHash, AKey, APaddingInfo, Bytes(AHash), AHashSize, Bytes(AOutput), AOutputSize, &result,
                        AFlags));
  return result;
}

bool BCryptVerifySignature(BCRYPT_KEY_HANDLE AKey, void* APaddingInfo, const void* AHash, ULONG AHashSize,
                           const void* ASignature, ULONG ASignatureSize, ULONG AFlags) {
  const NTSTATUS s = CallB<NTSTATUS (*)(BCRYPT_KEY_HANDLE, void*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG)>(
      fnVerifySignature, AKey, APaddingInfo, Bytes(AHash), AHashSize, Bytes(ASignature), ASignatureSize, AFlags);
  if (s == STATUS_INVALID_SIGNATURE) return false;
  Check(fnVerifySignature, s);
  return true;
}

void BCryptFreeBuffer(void* ABuffer) {
  try {
    GLib.Get<void (*)(void*)>(fnFreeBuffer)(ABuffer);
  } catch (...) {
    // never raises
  }
}

void KvBCryptHInitialization() {
  if (!GStatusList) LoadStatusList();
}

void KvBCryptHFinalization() {
  delete GStatusList;
  GStatusList = nullptr;
  GLib.Unbind();
}

KV_EXCEPTION_DEFINITION(EKvBCryptException, u"uKvBCryptH")

}  // namespace Korvane
