/*
 * Binds the Wifi functions by name on first use and turns nonzero result codes into exceptions. A
 * wrapper asks Bound for its function pointer, which is found and cached under GLock, and then
 * makes the call after the lock is released. KvWlanUnload must therefore not run while a wrapper
 * is still in a call.
 */
#include "uKvWLAN.h"

#include <mutex>

#include "WinLibLoader.h"
#include "uKvWindows.h"

namespace Korvane {

namespace {

std::mutex GLock;
HMODULE GLib = nullptr;
TWlanOpenHandle GOpenHandle = nullptr;
TWlanCloseHandle GCloseHandle = nullptr;
TWlanEnumInterfaces GEnumInterfaces = nullptr;
TWlanScan GScan = nullptr;
TWlanFreeMemory GFreeMemory = nullptr;

// The caller holds GLock. A failed load leaves GLib null, so the next call tries again.
bool LoadLib() {
  if (!GLib) GLib = LoadLibraryW(u"WlanAPI.dll");
  return GLib != nullptr;
}

template <class F>
F Bound(F& AFn, const char* AName) {
  std::lock_guard<std::mutex> L(GLock);
  LoadLib();
  if (!AFn && GLib) AFn = reinterpret_cast<F>(GetProcAddress(GLib, AName));
  // A library that did not load and a function it lacks both end here.
  Assert(AFn != nullptr, u"There is no function " + Utf8ToString(AName) + u" in the specfied library.");
  return AFn;
}

void Check(DWORD AResult) {
  if (AResult != 0) throw Exception(Format(u"Error: %d", {Integer(AResult)}));
}

}  // namespace

bool WlanAvailable() {
  std::lock_guard<std::mutex> L(GLock);
  return LoadLib();
}

uint64_t WlanOpenHandle(DWORD& ANegotiatedVersion) {
  const DWORD LVersion = KvGetWindowsVersion() < 601 ? 1 : 2;
  uint64_t LHandle = 0;
  Check(Bound(GOpenHandle, "WlanOpenHandle")(LVersion, nullptr, &ANegotiatedVersion, &LHandle));
  return LHandle;
}

// The result code is dropped: a failing close does not raise, an unbound function does.
void WlanCloseHandle(uint64_t AHandle) { Bound(GCloseHandle, "WlanCloseHandle")(AHandle, nullptr); }

PWLAN_INTERFACE_INFO_LIST WlanEnumInterfaces(uint64_t AHandle) {
  PWLAN_INTERFACE_INFO_LIST LList = nullptr;
  Check(Bound(GEnumInterfaces, "WlanEnumInterfaces")(AHandle, nullptr, &LList));
  return LList;
}

void WlanScan(uint64_t AHandle, const TGUID* AInterfaceGuid, PDOT11_SSID ASsid, PWLAN_RAW_DATA AIeData) {
  Check(Bound(GScan, "WlanScan")(AHandle, AInterfaceGuid, ASsid, AIeData, nullptr));
}

void WlanFreeMemory(void* AMemory) { Bound(GFreeMemory, "WlanFreeMemory")(AMemory); }

void KvWlanUnload() {
  std::lock_guard<std::mutex> L(GLock);
  // The pointers lead into the library, so they go before it is freed; a later call binds anew.
  GOpenHandle = nullptr;
  GCloseHandle = nullptr;
  GEnumInterfaces = nullptr;
  GScan = nullptr;
  GFreeMemory = nullptr;
  if (GLib) FreeLibrary(GLib);
  GLib = nullptr;
}

}  // namespace Korvane
