#include "uKvNCryptH.h"

#include "uKvCNGBinding_Private.h"

namespace Korvane {

namespace {

enum TFn : size_t { fnOpenStorageProvider,
                    fnFreeObject,
                    fnCount };

constexpr const char* const Names[fnCount] = {"NCryptOpenStorageProvider", "NCryptFreeObject"};

TKvCNGLibrary<fnCount> GLib(u"Ncrypt.dll", u"NCrypt", Names);

}  // namespace

void CheckNCryptError(const String& AFunctionName, SECURITY_STATUS AStatus) {
  if (AStatus == 0) return;
  throw EKvNCryptException(u"The call to \"%s\" returned the following errorcode: %s!\r\n%s",
                           {AFunctionName, KvStatusCodeText(AStatus), SysErrorMessage(static_cast<DWORD>(AStatus))},
                           AStatus);
}

NCRYPT_PROV_HANDLE NCryptOpenStorageProvider(const String& AProviderName, ULONG AFlags) {
  NCRYPT_PROV_HANDLE h = 0;
  CheckNCryptError(u"NCryptOpenStorageProvider",
                   GLib.Get<SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE*, LPCWSTR, ULONG)>(fnOpenStorageProvider)(
                       &h, AProviderName.empty() ? nullptr : AProviderName.c_str(), AFlags));
  return h;
}

bool NCryptFreeObject(NCRYPT_HANDLE& AObject) {
  bool ok = false;
  try {
    ok = GLib.Get<SECURITY_STATUS (*)(NCRYPT_HANDLE)>(fnFreeObject)(AObject) == 0;
  } catch (...) {
    ok = false;  // never raises
  }
  AObject = 0;
  return ok;
}

void KvNCryptHFinalization() { GLib.Unbind(); }

KV_EXCEPTION_DEFINITION(EKvNCryptException, u"uKvNCryptH")

}  // namespace Korvane
