// The Wi-Fi wrappers: no library on this platform, then a backend of the
// test's own registered under the library's name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "WinLibLoader.h"
#include "uKvWLAN.h"

using namespace Korvane;

namespace {

// Plays the Wi-Fi library with five functions that note their arguments in the shared GBackend,
// and runs the wrappers against them in one test. The test starts without a library, registers the
// functions, and then opens, enumerates, scans, frees and closes. Its steps build on one another:
// the handle and the list from the first calls are used by the later ones.
struct TBackend {
  DWORD AskedVersion = 0;
  uint64_t Closed = 0;
  bool ScanSsidNil = false, ScanDataNil = false;
  TGUID Scanned{};
  DWORD Fail = 0;  // the next call's result
  int Freed = 0;
};
TBackend GBackend;
constexpr TGUID cInterface = TGUID::Parse("{0E2AF2B9-2E51-4F7B-9D4C-0C4B9F3A1D11}");

DWORD OpenHandle(DWORD AVersion, void* AReserved, DWORD* ANegotiated, uint64_t* AHandle) {
  // The reserved argument must arrive as nil, or the call fails and the wrapper raises.
  if (AReserved) return 87;
  GBackend.AskedVersion = AVersion;
  // Takes the planned failure and clears it in one step, so it strikes a single call and the next
  // one succeeds.
  if (const DWORD F = std::exchange(GBackend.Fail, 0)) return F;
  *ANegotiated = AVersion;
  *AHandle = 0x51;
  return 0;
}
DWORD CloseHandle(uint64_t AHandle, void*) {
  GBackend.Closed = AHandle;
  return 1168;  // not examined
}
DWORD EnumInterfaces(uint64_t AHandle, void* AReserved, PWLAN_INTERFACE_INFO_LIST* AList) {
  // Accepts only the handle that OpenHandle gave out, which shows that the wrapper passes it on
  // unchanged.
  if (AHandle != 0x51 || AReserved) return 6;
  if (const DWORD F = std::exchange(GBackend.Fail, 0)) return F;
  // Comes from calloc because FreeMemory releases it with free. The zeroed block has room for one
  // interface.
  auto* L = static_cast<TWLAN_INTERFACE_INFO_LIST*>(std::calloc(1, sizeof(TWLAN_INTERFACE_INFO_LIST)));
  L->dwNumberOfItems = 1;
  L->InterfaceInfo[0].InterfaceGuid = cInterface;
  const char16_t cDesc[] = u"Model Wi-Fi adapter";
  // The size is in bytes and includes the closing zero: 20 characters, 40 bytes.
  std::memcpy(L->InterfaceInfo[0].strInterfaceDescription, cDesc, sizeof cDesc);
  L->InterfaceInfo[0].isState = 1;
  *AList = L;
  return 0;
}
DWORD Scan(uint64_t AHandle, const TGUID* AGuid, const TDOT11_SSID* ASsid, const TWLAN_RAW_DATA* AData, void* AReserved) {
  if (AHandle != 0x51 || !AGuid || AReserved) return 87;
  if (const DWORD F = std::exchange(GBackend.Fail, 0)) return F;
  // Copies the GUID, since the pointer belongs to the caller and may point into a list freed
  // later.
  GBackend.Scanned = *AGuid;
  GBackend.ScanSsidNil = !ASsid;
  GBackend.ScanDataNil = !AData;
  return 0;
}
void FreeMemory(void* P) {
  ++GBackend.Freed;
  std::free(P);
}

TEST(WLAN, WithoutTheLibraryThenWithABackend) {
  EXPECT_FALSE(WlanAvailable());
  DWORD V = 0;
  EXPECT_THROW(WlanOpenHandle(V), EAssertionFailed);

  // The names must match those the wrappers look up. The casts drop the signatures, so each
  // function has to fit the type it is called through.
  WinRegisterModule(u"WlanAPI.dll", {{"WlanOpenHandle", reinterpret_cast<FARPROC>(&OpenHandle)},
                                     {"WlanCloseHandle", reinterpret_cast<FARPROC>(&CloseHandle)},
                                     {"WlanEnumInterfaces", reinterpret_cast<FARPROC>(&EnumInterfaces)},
                                     {"WlanScan", reinterpret_cast<FARPROC>(&Scan)},
                                     {"WlanFreeMemory", reinterpret_cast<FARPROC>(&FreeMemory)}});
  ASSERT_TRUE(WlanAvailable());
  const uint64_t H = WlanOpenHandle(V);
  EXPECT_EQ(H, 0x51u);
  EXPECT_EQ(GBackend.AskedVersion, 2u);  // a current system
  EXPECT_EQ(V, 2u);

  PWLAN_INTERFACE_INFO_LIST L = WlanEnumInterfaces(H);
  // Stops the test here, since the lines below read through the pointer.
  ASSERT_NE(L, nullptr);
  ASSERT_EQ(L->dwNumberOfItems, 1u);
  EXPECT_EQ(L->InterfaceInfo[0].InterfaceGuid, cInterface);
  EXPECT_EQ(String(L->InterfaceInfo[0].strInterfaceDescription), u"Model Wi-Fi adapter");
  // The GUID lies inside the list, so the list is freed only after this call.
  WlanScan(H, &L->InterfaceInfo[0].InterfaceGuid, nullptr, nullptr);
  EXPECT_EQ(GBackend.Scanned, cInterface);
  EXPECT_TRUE(GBackend.ScanSsidNil);
  EXPECT_TRUE(GBackend.ScanDataNil);
  WlanFreeMemory(L);
  EXPECT_EQ(GBackend.Freed, 1);

  // A failing call: "Error: %d" with its code, from each checked wrapper.
  struct TFail {
    const char* Name;
    std::function<void()> Call;
  };
  // Closing and freeing are not listed: the result of the one is ignored, and the other has none.
  const TFail cFails[] = {{"WlanOpenHandle", [&] { WlanOpenHandle(V); }},
                          {"WlanEnumInterfaces", [&] { WlanEnumInterfaces(H); }},
                          {"WlanScan", [&] { WlanScan(H, &cInterface, nullptr, nullptr); }}};
  for (const TFail& F : cFails) {
    // Set again in each round, because the failing call uses it up.
    GBackend.Fail = 1062;  // the service is not running
    try {
      F.Call();
      ADD_FAILURE() << F.Name << ": no exception";
    } catch (const Exception& E) {
      EXPECT_EQ(StringToUtf8(E.Message()), "Error: 1062") << F.Name;
    }
  }
  WlanCloseHandle(H);  // its result is not examined
  EXPECT_EQ(GBackend.Closed, 0x51u);

  // A function the library does not have.
  KvWlanUnload();
  // The library was unloaded just before, so the next call has to look its function up again and
  // finds it hidden.
  WinHideProc(u"WlanAPI.dll", "WlanScan", true);
  try {
    WlanScan(H, &cInterface, nullptr, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const EAssertionFailed& E) {
    const std::string M = StringToUtf8(E.Message());
    // A search limited to position 0 tests how the message begins, letter for letter.
    EXPECT_EQ(M.rfind("There is no function WlanScan in the specfied library.", 0), 0u) << M;
    EXPECT_NE(M.find("uKvWLAN"), std::string::npos) << M;
  }
  WinHideProc(u"WlanAPI.dll", "WlanScan", false);
  // Works again without another unload, so the failed lookup was not remembered.
  WlanScan(H, &cInterface, nullptr, nullptr);
  KvWlanUnload();
}

}  // namespace
