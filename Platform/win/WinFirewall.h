// A model of the platform's firewall manager in the COM model: the manager
// (class CLSID_NetFwMgr), its local policy and current profile, and the
// profile's authorized applications, kept in a file: for root a machine
// folder of its own ($KV_FIREWALL_MACHINE_DIR, else /var/lib/korvane/firewall),
// for other users $XDG_CONFIG_HOME/korvane/firewall (~/.config when unset).
// It filters nothing: the lists are only kept.
#pragma once

#include "Rtl.h"
#include "WinCOM.h"

namespace Korvane {

inline constexpr TGUID CLSID_NetFwMgr = TGUID::Parse("{304CE942-6E39-40D8-943A-B913C40C9CD4}");
inline constexpr TGUID CLSID_NetFwAuthorizedApplication = TGUID::Parse("{EC9846B3-2762-4A6B-A214-6ACB603462D2}");

enum NET_FW_SCOPE : int32_t { NET_FW_SCOPE_ALL, NET_FW_SCOPE_LOCAL_SUBNET, NET_FW_SCOPE_CUSTOM };
enum NET_FW_IP_VERSION : int32_t { NET_FW_IP_VERSION_V4, NET_FW_IP_VERSION_V6, NET_FW_IP_VERSION_ANY };
enum NET_FW_PROFILE_TYPE : int32_t { NET_FW_PROFILE_DOMAIN, NET_FW_PROFILE_STANDARD, NET_FW_PROFILE_CURRENT };

// The result of a lookup for an image file name that is not listed.
constexpr HRESULT HRESULT_FROM_WIN32_FILE_NOT_FOUND = static_cast<HRESULT>(0x80070002u);

class INetFwAuthorizedApplication : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{B5E64FFA-C2C5-444E-A301-FB5E00018050}");
  virtual HRESULT get_Name(String& AName) = 0;
  virtual HRESULT put_Name(const String& AName) = 0;
  virtual HRESULT get_ProcessImageFileName(String& AFileName) = 0;
  virtual HRESULT put_ProcessImageFileName(const String& AFileName) = 0;
  virtual HRESULT get_IpVersion(NET_FW_IP_VERSION& AVersion) = 0;
  virtual HRESULT put_IpVersion(NET_FW_IP_VERSION AVersion) = 0;
  virtual HRESULT get_Scope(NET_FW_SCOPE& AScope) = 0;
  virtual HRESULT put_Scope(NET_FW_SCOPE AScope) = 0;
  virtual HRESULT get_RemoteAddresses(String& AAddresses) = 0;
  virtual HRESULT put_RemoteAddresses(const String& AAddresses) = 0;
  virtual HRESULT get_Enabled(bool& AEnabled) = 0;
  virtual HRESULT put_Enabled(bool AEnabled) = 0;
};

class INetFwAuthorizedApplications : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{644EFD52-CCF9-486C-97A2-39F352570B30}");
  virtual HRESULT get_Count(int32_t& ACount) = 0;
  // Adds or replaces the entry of the application's image file name.
  virtual HRESULT Add(INetFwAuthorizedApplication* AApp) = 0;
  virtual HRESULT Remove(const String& AImageFileName) = 0;
  // HRESULT_FROM_WIN32_FILE_NOT_FOUND when not listed.
  virtual HRESULT Item(const String& AImageFileName, INetFwAuthorizedApplication** AApp) = 0;
};

class INetFwProfile : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{174A0DDA-E9F9-449D-993B-21AB667CA456}");
  virtual HRESULT get_Type(NET_FW_PROFILE_TYPE& AType) = 0;
  virtual HRESULT get_FirewallEnabled(bool& AEnabled) = 0;
  virtual HRESULT put_FirewallEnabled(bool AEnabled) = 0;
  virtual HRESULT get_AuthorizedApplications(INetFwAuthorizedApplications** AApps) = 0;
};

class INetFwPolicy : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D46D2478-9AC9-4008-9DC7-5563CE5536CC}");
  virtual HRESULT get_CurrentProfile(INetFwProfile** AProfile) = 0;
  virtual HRESULT GetProfileByType(NET_FW_PROFILE_TYPE AType, INetFwProfile** AProfile) = 0;
};

class INetFwMgr : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F7898AF5-CAC4-4632-A2EC-DA06E5111AF2}");
  virtual HRESULT get_LocalPolicy(INetFwPolicy** APolicy) = 0;
  virtual HRESULT get_CurrentProfileType(NET_FW_PROFILE_TYPE& AType) = 0;
};

// The model's own controls: the folder of its file now, and a switch that
// makes creating the manager fail with AResult (0: succeed).
String WinFirewallFolder();
void WinFirewallFailCreation(HRESULT AResult);

}  // namespace Korvane
