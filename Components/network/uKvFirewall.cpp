#include "uKvFirewall.h"

#include "uKvSysUtils.h"

namespace Korvane {

namespace {

TIntf<INetFwAuthorizedApplications> Applications(INetFwMgr* AMgr) {
  INetFwPolicy* P = nullptr;
  OleCheck(AMgr->get_LocalPolicy(&P));
  TIntf<INetFwPolicy> Policy = TIntf<INetFwPolicy>::Adopt(P);
  INetFwProfile* F = nullptr;
  OleCheck(Policy->get_CurrentProfile(&F));
  TIntf<INetFwProfile> Profile = TIntf<INetFwProfile>::Adopt(F);
  INetFwAuthorizedApplications* A = nullptr;
  OleCheck(Profile->get_AuthorizedApplications(&A));
  return TIntf<INetFwAuthorizedApplications>::Adopt(A);
}

TIntf<INetFwAuthorizedApplication> Lookup(INetFwAuthorizedApplications* AApps, const String& AFileName) {
  INetFwAuthorizedApplication* A = nullptr;
  if (AApps->Item(AFileName, &A) != S_OK) return nullptr;
  return TIntf<INetFwAuthorizedApplication>::Adopt(A);
}

String FilePart(const String& AFileName) {
  const size_t P = AFileName.find_last_of(u"/\\");
  return P == String::npos ? AFileName : AFileName.substr(P + 1);
}

}  // namespace

TIntf<INetFwMgr> KvWindowsFirewall() {
  void* P = nullptr;
  OleCheck(CoCreateInstance(IID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr, &P));
  return TIntf<INetFwMgr>::Adopt(static_cast<INetFwMgr*>(P));
}

bool KvWindowsFirewallEnabled() {
  void* P = nullptr;
  if (CoCreateInstance(IID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr, &P) != S_OK) return false;
  TIntf<INetFwMgr> Mgr = TIntf<INetFwMgr>::Adopt(static_cast<INetFwMgr*>(P));
  INetFwPolicy* Pol = nullptr;
  OleCheck(Mgr->get_LocalPolicy(&Pol));
  TIntf<INetFwPolicy> Policy = TIntf<INetFwPolicy>::Adopt(Pol);
  INetFwProfile* F = nullptr;
  OleCheck(Policy->get_CurrentProfile(&F));
  TIntf<INetFwProfile> Profile = TIntf<INetFwProfile>::Adopt(F);
  bool E = false;
  OleCheck(Profile->get_FirewallEnabled(E));
  return E;
}

bool KvWindowsFirewallAppIsEnabled(const String& AFileName) {
  TIntf<INetFwMgr> Mgr = KvWindowsFirewall();
  try {
    TIntf<INetFwAuthorizedApplications> Apps = Applications(Mgr.get());
    TIntf<INetFwAuthorizedApplication> App = Lookup(Apps.get(), AFileName);
    bool E = false;
    return App && App->get_Enabled(E) == S_OK && E;
  } catch (const Exception&) {
    return false;
  }
}

bool KvWindowsFirewallEnableApp(const String& AFileName) {
  TIntf<INetFwMgr> Mgr = KvWindowsFirewall();
  TIntf<INetFwAuthorizedApplications> Apps = Applications(Mgr.get());
  if (TIntf<INetFwAuthorizedApplication> App = Lookup(Apps.get(), AFileName)) {
    bool E = false;
    OleCheck(App->get_Enabled(E));
    if (!E) OleCheck(App->put_Enabled(true));
    return true;
  }
  void* P = nullptr;
  OleCheck(CoCreateInstance(IID_NetFwAuthorizedApplication, nullptr, CLSCTX_INPROC_SERVER,
                            IID_INetFwAuthorizedApplication, &P));
  TIntf<INetFwAuthorizedApplication> App =
      TIntf<INetFwAuthorizedApplication>::Adopt(static_cast<INetFwAuthorizedApplication*>(P));
  OleCheck(App->put_Name(FilePart(AFileName)));
  OleCheck(App->put_ProcessImageFileName(AFileName));
  OleCheck(App->put_Scope(NET_FW_SCOPE_LOCAL_SUBNET));
  OleCheck(App->put_Enabled(true));
  OleCheck(App->put_IpVersion(NET_FW_IP_VERSION_ANY));
  OleCheck(Apps->Add(App.get()));
  return true;
}

void KvWindowsFirewallRemoveApp(const String& AFileName) {
  TIntf<INetFwMgr> Mgr = KvWindowsFirewall();
  TIntf<INetFwAuthorizedApplications> Apps = Applications(Mgr.get());
  OleCheck(Apps->Remove(AFileName));
}

}  // namespace Korvane
