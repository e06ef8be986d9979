// Unit uKvWLAN: checked access to the platform's Native Wifi API
// ("WlanAPI.dll"), loaded on first use. That library is not part of this
// platform: WlanAvailable answers False until a module of that name is
// registered (as the tests do with a backend of their own).
#pragma once

#include "Rtl.h"

namespace Korvane {

struct TDOT11_SSID {
  uint32_t uSSIDLength;
  uint8_t ucSSID[32];
};
using PDOT11_SSID = TDOT11_SSID*;

struct TWLAN_RAW_DATA {
  uint32_t dwDataSize;
  uint8_t DataBlob[1];
};
using PWLAN_RAW_DATA = TWLAN_RAW_DATA*;

struct TWLAN_INTERFACE_INFO {
  TGUID InterfaceGuid;
  Char strInterfaceDescription[256];
  uint32_t isState;
};

struct TWLAN_INTERFACE_INFO_LIST {
  uint32_t dwNumberOfItems;
  uint32_t dwIndex;
  TWLAN_INTERFACE_INFO InterfaceInfo[1];
};
using PWLAN_INTERFACE_INFO_LIST = TWLAN_INTERFACE_INFO_LIST*;

// The library's functions, as they are looked up by name.
using TWlanOpenHandle = DWORD (*)(DWORD AClientVersion, void* AReserved, DWORD* ANegotiatedVersion,
                                  uint64_t* AClientHandle);
using TWlanCloseHandle = DWORD (*)(uint64_t AClientHandle, void* AReserved);
using TWlanEnumInterfaces = DWORD (*)(uint64_t AClientHandle, void* AReserved,
                                      PWLAN_INTERFACE_INFO_LIST* AInterfaceList);
using TWlanScan = DWORD (*)(uint64_t AClientHandle, const TGUID* AInterfaceGuid, const TDOT11_SSID* ASsid,
                            const TWLAN_RAW_DATA* AIeData, void* AReserved);
using TWlanFreeMemory = void (*)(void* AMemory);

// Loads the library when it is not loaded; whether it is.
bool WlanAvailable();
// Client version 1 before system version 601, else 2.
uint64_t WlanOpenHandle(DWORD& ANegotiatedVersion);
void WlanCloseHandle(uint64_t AHandle);
// The caller releases the list with WlanFreeMemory.
PWLAN_INTERFACE_INFO_LIST WlanEnumInterfaces(uint64_t AHandle);
// ASsid and AIeData may be nil: every network.
void WlanScan(uint64_t AHandle, const TGUID* AInterfaceGuid, PDOT11_SSID ASsid, PWLAN_RAW_DATA AIeData);
void WlanFreeMemory(void* AMemory);

// Clears the bindings and frees the library (the unit's unload).
void KvWlanUnload();

}  // namespace Korvane
