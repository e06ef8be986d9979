// Unit uKvFirewall: whether the firewall is on, and exceptions for a
// program, through the firewall manager's COM interfaces. The caller
// initializes COM on its thread.
#pragma once

#include "WinFirewall.h"

namespace Korvane {

inline constexpr TGUID IID_NetFwMgr = CLSID_NetFwMgr;
inline constexpr TGUID IID_INetFwMgr = INetFwMgr::IID;
inline constexpr TGUID IID_NetFwAuthorizedApplication = CLSID_NetFwAuthorizedApplication;
inline constexpr TGUID IID_INetFwAuthorizedApplication = INetFwAuthorizedApplication::IID;

// The manager; a failure raises the COM error of the result.
TIntf<INetFwMgr> KvWindowsFirewall();
// False when the manager cannot be made; else the current profile's flag.
bool KvWindowsFirewallEnabled();
// Whether the program (by its image path) is an enabled exception; any
// failure after the manager was made gives False.
bool KvWindowsFirewallAppIsEnabled(const String& AFileName);
// Makes sure the program is an enabled exception (a new one: named after
// the file, local subnet, any IP version); True when it is.
bool KvWindowsFirewallEnableApp(const String& AFileName);
void KvWindowsFirewallRemoveApp(const String& AFileName);

}  // namespace Korvane
