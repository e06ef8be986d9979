#include "uKvNCryptH.h"

#include <cstddef>

#include "WinNCrypt.h"

#include "uKvCNGBinding_Private.h"

namespace Korvane {

namespace {

enum TFn : size_t { fnOpenStorageProvider,
                    fnFreeObject,
                    fnFreeBuffer,
                    fnEnumKeys,
                    fnOpenKey,
                    fnCreatePersistedKey,
                    fnGetProperty,
                    fnSetProperty,
                    fnFinalizeKey,
                    fnDeleteKey,
                    fnImportKey,
                    fnExportKey,
                    fnSignHash,
                    fnKeyDerivation,
                    fnCount };

constexpr const char* const Names[fnCount] = {
    "NCryptOpenStorageProvider", "NCryptFreeObject", "NCryptFreeBuffer", "NCryptEnumKeys", "NCryptOpenKey",
    "NCryptCreatePersistedKey", "NCryptGetProperty", "NCryptSetProperty", "NCryptFinalizeKey", "NCryptDeleteKey",
    "NCryptImportKey", "NCryptExportKey", "NCryptSignHash", "NCryptKeyDerivation"};

TKvCNGLibrary<fnCount> GLib(u"Ncrypt.dll", u"NCrypt", Names);

template <class F>
F Fn(TFn AIndex) {
  return GLib.Get<F>(AIndex);
}

void Check(TFn AIndex, SECURITY_STATUS AStatus) { CheckNCryptError(AsciiToString(Names[AIndex]), AStatus); }

}  // namespace

void CheckNCryptError(const String& AFunctionName, SECURITY_STATUS AStatus) {
  if (AStatus == 0) return;
  throw EKvNCryptException(u"The call to \"%s\" returned the following errorcode: %s!\r\n%s",
                           {AFunctionName, KvStatusCodeText(AStatus), SysErrorMessage(static_cast<DWORD>(AStatus))},
                           AStatus);
}

NCRYPT_PROV_HANDLE NCryptOpenStorageProvider(const String& AProviderName, ULONG AFlags) {
  NCRYPT_PROV_HANDLE h = 0;
  Check(fnOpenStorageProvider, Fn<SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE*, LPCWSTR, ULONG)>(fnOpenStorageProvider)(
                                   &h, AProviderName.empty() ? nullptr : AProviderName.c_str(), AFlags));
  return h;
}

bool NCryptFreeObject(NCRYPT_HANDLE& AObject) {
  bool ok = false;
  try {
    ok = Fn<SECURITY_STATUS (*)(NCRYPT_HANDLE)>(fnFreeObject)(AObject) == 0;
  } catch (...) {
    ok = false;  // never raises
  }
  AObject = 0;
  return ok;
}

void NCryptFreeBuffer(void* ABuffer) {
  if (!ABuffer) return;
  Check(fnFreeBuffer, Fn<SECURITY_STATUS (*)(void*)>(fnFreeBuffer)(ABuffer));
}

// Called with the system's own record type, as it is declared: a call
// through a pointer of another function type is undefined.
static_assert(sizeof(TNCryptKeyName) == sizeof(NCryptKeyName) &&
              offsetof(TNCryptKeyName, dwLegacyKeySpec) == offsetof(NCryptKeyName, dwLegacyKeySpec) &&
              offsetof(TNCryptKeyName, dwFlags) == offsetof(NCryptKeyName, dwFlags));

PNCryptKeyName NCryptEnumKeys(NCRYPT_PROV_HANDLE AProvider, LPCWSTR AScope, void*& AEnumState, ULONG AFlags) {
  NCryptKeyName* name = nullptr;
  const SECURITY_STATUS s = Fn<SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE, LPCWSTR, NCryptKeyName**, void**, ULONG)>(
      fnEnumKeys)(AProvider, AScope, &name, &AEnumState, AFlags);
  if (s == NTE_NO_MORE_ITEMS_STATUS) return nullptr;
  Check(fnEnumKeys, s);
  return reinterpret_cast<PNCryptKeyName>(name);
}

NCRYPT_KEY_HANDLE NCryptOpenKey(NCRYPT_PROV_HANDLE AProvider, LPCWSTR AKeyName, ULONG ALegacyKeySpec, ULONG AFlags) {
  NCRYPT_KEY_HANDLE h = 0;
  Check(fnOpenKey, Fn<SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE*, LPCWSTR, ULONG, ULONG)>(fnOpenKey)(
                       AProvider, &h, AKeyName, ALegacyKeySpec, AFlags));
  return h;
}

NCRYPT_KEY_HANDLE NCryptCreatePersistedKey(NCRYPT_PROV_HANDLE AProvider, LPCWSTR AAlgId, LPCWSTR AKeyName,
                                           ULONG ALegacyKeySpec, ULONG AFlags) {
  NCRYPT_KEY_HANDLE h = 0;
  Check(fnCreatePersistedKey,
        Fn<SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE*, LPCWSTR, LPCWSTR, ULONG, ULONG)>(
            fnCreatePersistedKey)(AProvider, &h, AAlgId, AKeyName, ALegacyKeySpec, AFlags));
  return h;
}

ULONG NCryptGetProperty(NCRYPT_HANDLE AObject, LPCWSTR AProperty, void* AOutput, ULONG AOutputLen, ULONG AFlags) {
  ULONG n = 0;
  Check(fnGetProperty, Fn<SECURITY_STATUS (*)(NCRYPT_HANDLE, LPCWSTR, PUCHAR, ULONG, ULONG*, ULONG)>(fnGetProperty)(
                           AObject, AProperty, static_cast<PUCHAR>(AOutput), AOutputLen, &n, AFlags));
  return n;
}

void NCryptSetProperty(NCRYPT_HANDLE AObject, LPCWSTR AProperty, const void* AInput, ULONG AInputLen, ULONG AFlags) {
  Check(fnSetProperty, Fn<SECURITY_STATUS (*)(NCRYPT_HANDLE, LPCWSTR, PUCHAR, ULONG, ULONG)>(fnSetProperty)(
                           AObject, AProperty, static_cast<PUCHAR>(const_cast<void*>(AInput)), AInputLen, AFlags));
}

void NCryptFinalizeKey(NCRYPT_KEY_HANDLE AKey, ULONG AFlags) {
  Check(fnFinalizeKey, Fn<SECURITY_STATUS (*)(NCRYPT_KEY_HANDLE, ULONG)>(fnFinalizeKey)(AKey, AFlags));
}

void NCryptDeleteKey(NCRYPT_KEY_HANDLE AKey, ULONG AFlags) {
  Check(fnDeleteKey, Fn<SECURITY_STATUS (*)(NCRYPT_KEY_HANDLE, ULONG)>(fnDeleteKey)(AKey, AFlags));
}

NCRYPT_KEY_HANDLE NCryptImportKey(NCRYPT_PROV_HANDLE AProvider, NCRYPT_KEY_HANDLE AImportKey, LPCWSTR ABlobType,
                                  NCryptBufferDesc* AParameterList, const void* AData, ULONG ADataLen, ULONG AFlags) {
  NCRYPT_KEY_HANDLE h = 0;
  Check(fnImportKey,
        Fn<SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, LPCWSTR, NCryptBufferDesc*, NCRYPT_KEY_HANDLE*,
                               PUCHAR, ULONG, ULONG)>(fnImportKey)(AProvider, AImportKey, ABlobType, AParameterList, &h,
                                                                   static_cast<PUCHAR>(const_cast<void*>(AData)),
                                                                   ADataLen, AFlags));
  return h;
}

ULONG NCryptExportKey(NCRYPT_KEY_HANDLE AKey, NCRYPT_KEY_HANDLE AExportKey, LPCWSTR ABlobType,
                      NCryptBufferDesc* AParameterList, void* AOutput, ULONG AOutputLen, ULONG AFlags) {
  ULONG n = 0;
  Check(fnExportKey, Fn<SECURITY_STATUS (*)(NCRYPT_KEY_HANDLE, NCRYPT_KEY_HANDLE, LPCWSTR, NCryptBufferDesc*, PUCHAR,
                                            ULONG, ULONG*, ULONG)>(fnExportKey)(
                         AKey, AExportKey, ABlobType, AParameterList, static_cast<PUCHAR>(AOutput), AOutputLen, &n,
                         AFlags));
  return n;
}

ULONG NCryptSignHash(NCRYPT_KEY_HANDLE AKey, void* APaddingInfo, const void* AHash, ULONG AHashLen, void* ASignature,
                     ULONG ASignatureLen, ULONG AFlags) {
  ULONG n = 0;
  Check(fnSignHash,
        Fn<SECURITY_STATUS (*)(NCRYPT_KEY_HANDLE, void*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG*, ULONG)>(fnSignHash)(
            AKey, APaddingInfo, static_cast<PUCHAR>(const_cast<void*>(AHash)), AHashLen, static_cast<PUCHAR>(ASignature),
            ASignatureLen, &n, AFlags));
  return n;
}

ULONG NCryptKeyDerivation(NCRYPT_KEY_HANDLE AKey, NCryptBufferDesc* AParameterList, void* ADerivedKey,
                          ULONG ADerivedKeyLen, ULONG AFlags) {
  ULONG n = 0;
  Check(fnKeyDerivation,
        Fn<SECURITY_STATUS (*)(NCRYPT_KEY_HANDLE, NCryptBufferDesc*, PUCHAR, ULONG, ULONG*, ULONG)>(fnKeyDerivation)(
            AKey, AParameterList, static_cast<PUCHAR>(ADerivedKey), ADerivedKeyLen, &n, AFlags));
  return n;
}

void KvNCryptHFinalization() { GLib.Unbind(); }

KV_EXCEPTION_DEFINITION(EKvNCryptException, u"uKvNCryptH")

}  // namespace Korvane
