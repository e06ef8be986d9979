// Program exceptions in the firewall model, kept in a folder of the test's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "uKvFirewall.h"

using namespace Korvane;

namespace {

class Firewall : public ::testing::Test {
 protected:
  void SetUp() override {
    char D[] = "/tmp/kvnet-fwXXXXXX";
    ASSERT_NE(mkdtemp(D), nullptr);
    FDir = D;
    // root keeps a machine folder, other users their configuration folder
    setenv("KV_FIREWALL_MACHINE_DIR", (FDir + "/machine").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (FDir + "/user").c_str(), 1);
  }
  void TearDown() override {
    WinFirewallFailCreation(0);
    std::system(("rm -rf " + FDir).c_str());
  }
  std::string FileText() {
    std::ifstream F(StringToUtf8(WinFirewallFolder()) + "/authorized-applications");
    std::stringstream S;
    S << F.rdbuf();
    return S.str();
  }
  TIntf<INetFwAuthorizedApplication> Item(const char16_t* AFile) {
    TIntf<INetFwMgr> M = KvWindowsFirewall();
    INetFwPolicy* P = nullptr;
    EXPECT_EQ(M->get_LocalPolicy(&P), S_OK);
    TIntf<INetFwPolicy> Pol = TIntf<INetFwPolicy>::Adopt(P);
    INetFwProfile* F = nullptr;
    EXPECT_EQ(Pol->get_CurrentProfile(&F), S_OK);
    TIntf<INetFwProfile> Prof = TIntf<INetFwProfile>::Adopt(F);
    INetFwAuthorizedApplications* A = nullptr;
    EXPECT_EQ(Prof->get_AuthorizedApplications(&A), S_OK);
    TIntf<INetFwAuthorizedApplications> Apps = TIntf<INetFwAuthorizedApplications>::Adopt(A);
    INetFwAuthorizedApplication* I = nullptr;
    if (Apps->Item(AFile, &I) != S_OK) return nullptr;
    return TIntf<INetFwAuthorizedApplication>::Adopt(I);
  }
  std::string FDir;
};

TEST_F(Firewall, ProgramExceptions) {
  const std::string Expected = FDir + (geteuid() == 0 ? "/machine" : "/user/korvane/firewall");
  EXPECT_EQ(StringToUtf8(WinFirewallFolder()), Expected);
  EXPECT_FALSE(KvWindowsFirewallEnabled());  // the model filters nothing
  const char16_t* cApp = u"/opt/kv/bin/server";
  EXPECT_FALSE(KvWindowsFirewallAppIsEnabled(cApp));

  EXPECT_TRUE(KvWindowsFirewallEnableApp(cApp));
  TIntf<INetFwAuthorizedApplication> A = Item(cApp);
  ASSERT_TRUE(A);
  String Name;
  NET_FW_SCOPE Scope{};
  NET_FW_IP_VERSION Version{};
  bool Enabled = false;
  A->get_Name(Name);
  A->get_Scope(Scope);
  A->get_IpVersion(Version);
  A->get_Enabled(Enabled);
  EXPECT_EQ(StringToUtf8(Name), "server");
  EXPECT_EQ(Scope, NET_FW_SCOPE_LOCAL_SUBNET);
  EXPECT_EQ(Version, NET_FW_IP_VERSION_ANY);
  EXPECT_TRUE(Enabled);
  EXPECT_TRUE(KvWindowsFirewallAppIsEnabled(cApp));
  const std::string Once = FileText();
  EXPECT_TRUE(KvWindowsFirewallEnableApp(cApp));
  EXPECT_EQ(FileText(), Once);  // nothing changed

  // Listed but disabled: enabled again.
  ASSERT_EQ(A->put_Enabled(false), S_OK);
  EXPECT_FALSE(KvWindowsFirewallAppIsEnabled(cApp));
  EXPECT_TRUE(KvWindowsFirewallEnableApp(cApp));
  EXPECT_TRUE(KvWindowsFirewallAppIsEnabled(cApp));
  EXPECT_EQ(FileText(), Once);

  KvWindowsFirewallRemoveApp(cApp);
  EXPECT_FALSE(KvWindowsFirewallAppIsEnabled(cApp));
  EXPECT_FALSE(Item(cApp));
}

TEST_F(Firewall, AManagerThatCannotBeMade) {
  WinFirewallFailCreation(REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(KvWindowsFirewallEnabled());
  EXPECT_THROW(KvWindowsFirewall(), EOleSysError);
  EXPECT_THROW(KvWindowsFirewallAppIsEnabled(u"/bin/x"), EOleSysError);
  EXPECT_THROW(KvWindowsFirewallEnableApp(u"/bin/x"), EOleSysError);
  WinFirewallFailCreation(0);
  EXPECT_FALSE(KvWindowsFirewallAppIsEnabled(u"/bin/x"));
}

}  // namespace
