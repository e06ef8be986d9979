// The configuration component over the API's service configuration in a
// machine folder of the test's own: the three lists, the records it sends
// (seen through a recording stand-in of the API's calls) and its refusals.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "WinLibLoader.h"
#include "uKvHTTPServer.h"

using namespace Korvane;

namespace {

struct TCall {
  THTTP_SERVICE_CONFIG_ID Id = HttpServiceConfigMax;
  bool Delete = false;
  HTTP_USHORT AddrLength = 0;  // listen list
  std::vector<uint8_t> Addr;   // listen list: the address; SSL: the key
  std::vector<uint8_t> Hash;
  std::u16string Store;
  THTTP_GUID AppId{};
};

std::mutex GLock;
std::vector<TCall> GCalls;
HTTP_ULONG GSslAnswer = 0;  // not 0: the SSL set answers this instead

void Record(THTTP_SERVICE_CONFIG_ID AId, void* AInfo, bool ADelete) {
  TCall C;
  C.Id = AId;
  C.Delete = ADelete;
  if (AId == HttpServiceConfigIPListenList) {
    const auto* P = static_cast<const THTTP_SERVICE_CONFIG_IP_LISTEN_PARAM*>(AInfo);
    C.AddrLength = P->AddrLength;
    const auto* B = static_cast<const uint8_t*>(P->pAddress);
    C.Addr.assign(B, B + P->AddrLength);
  } else if (AId == HttpServiceConfigSSLCertInfo) {
    const auto* S = static_cast<const THTTP_SERVICE_CONFIG_SSL_SET*>(AInfo);
    const auto* K = static_cast<const uint8_t*>(S->KeyDesc.pIpPort);
    C.Addr.assign(K, K + sizeof(sockaddr_in));
    const auto* H = static_cast<const uint8_t*>(S->ParamDesc.pSslHash);
    C.Hash.assign(H, H + S->ParamDesc.SslHashLength);
    if (S->ParamDesc.pSslCertStoreName) C.Store = S->ParamDesc.pSslCertStoreName;
    C.AppId = S->ParamDesc.AppId;
  }
  std::lock_guard<std::mutex> G(GLock);
  GCalls.push_back(C);
}

HTTP_ULONG RecordingSet(HTTP_HANDLE H, THTTP_SERVICE_CONFIG_ID AId, void* AInfo, HTTP_ULONG ALen, THTTP_OVERLAPPED* O) {
  Record(AId, AInfo, false);
  if (AId == HttpServiceConfigSSLCertInfo && GSslAnswer) return GSslAnswer;
  return HttpSetServiceConfiguration(H, AId, AInfo, ALen, O);
}

HTTP_ULONG RecordingDelete(HTTP_HANDLE H, THTTP_SERVICE_CONFIG_ID AId, void* AInfo, HTTP_ULONG ALen,
                           THTTP_OVERLAPPED* O) {
  Record(AId, AInfo, true);
  return HttpDeleteServiceConfiguration(H, AId, AInfo, ALen, O);
}

class ServerConfiguration : public ::testing::Test {
 protected:
  void SetUp() override {
    char T[] = "/tmp/kvsrvcfgXXXXXX";
    ASSERT_NE(mkdtemp(T), nullptr);
    FDir = T;
    const std::string M = FDir + "/machine";
    ASSERT_EQ(HttpKvSetConfigurationFolder(std::u16string(M.begin(), M.end()).c_str()), 0u);
    GCalls.clear();
    GSslAnswer = 0;
    WinRegisterModule(u"Httpapi.dll", {{"HttpSetServiceConfiguration", reinterpret_cast<FARPROC>(&RecordingSet)},
                                       {"HttpDeleteServiceConfiguration", reinterpret_cast<FARPROC>(&RecordingDelete)}});
    FConfig = New<TKvHTTPServerConfiguration>(nullptr);
  }
  void TearDown() override {
    FConfig->Free();
    WinRegisterModule(
        u"Httpapi.dll",
        {{"HttpSetServiceConfiguration", reinterpret_cast<FARPROC>(&::Korvane::HttpSetServiceConfiguration)},
         {"HttpDeleteServiceConfiguration", reinterpret_cast<FARPROC>(&::Korvane::HttpDeleteServiceConfiguration)}});
    HttpKvSetConfigurationFolder(nullptr);
    std::filesystem::remove_all(FDir);
  }
  TCall LastCall() {
    std::lock_guard<std::mutex> G(GLock);
    return GCalls.empty() ? TCall() : GCalls.back();
  }
  std::string FDir;
  TKvHTTPServerConfiguration* FConfig = nullptr;
};

bool IsRoot() { return geteuid() == 0; }

}  // namespace

TEST_F(ServerConfiguration, UrlReservationsAreAddedListedAndDeleted) {
  if (!IsRoot()) GTEST_SKIP() << "changes need root";
  TKvHTTPServerUrlAclList* L = FConfig->UrlAclList();
  EXPECT_EQ(L->Count(), 0);
  const String Prefix = u"http://+:8080/caf\u00e9/\U0001D11E/";
  L->Add(Prefix, u"D:(A;;GX;;;WD)");
  L->Add(u"http://+:9090/b/", u"D:(A;;GA;;;BU)");
  ASSERT_EQ(L->Count(), 2);
  EXPECT_EQ(L->GetItem(0)->UrlPrefix, Prefix);
  EXPECT_EQ(L->GetItem(0)->SecurityDescriptor, u"D:(A;;GX;;;WD)");
  EXPECT_EQ(L->GetItem(1)->UrlPrefix, u"http://+:9090/b/");
  try {
    L->Add(Prefix, u"D:(A;;GX;;;WD)");
    FAIL() << "a reservation twice";
  } catch (const EKvHTTPException& E) {
    EXPECT_EQ(E.Message(), u"System Error: Cannot create a file when that file already exists.!");
    EXPECT_EQ(E.ErrorCode(), 183);
  }
  // A second component (another administration screen) reads the same machine.
  TKvHTTPServerConfiguration* Other = New<TKvHTTPServerConfiguration>(nullptr);
  EXPECT_EQ(Other->UrlAclList()->Count(), 2);
  L->Delete(Prefix, u"D:(A;;GX;;;WD)");
  ASSERT_EQ(L->Count(), 1);
  EXPECT_EQ(L->GetItem(0)->UrlPrefix, u"http://+:9090/b/");
  Other->UrlAclList()->Refresh();
  EXPECT_EQ(Other->UrlAclList()->Count(), 1);
  Other->Free();
  EXPECT_THROW(L->GetItem(1), EListError);
}

TEST_F(ServerConfiguration, TheListenListSendsAddressesOfTheirFamily) {
  if (!IsRoot()) GTEST_SKIP() << "changes need root";
  TKvHTTPServerIPListenList* L = FConfig->IPListenList();
  EXPECT_EQ(L->Count(), 0) << "none listed: empty, no error";

  L->Add(u"127.0.0.1");
  TCall C = LastCall();
  ASSERT_EQ(C.AddrLength, 16);
  const auto* A4 = reinterpret_cast<const sockaddr_in*>(C.Addr.data());
  EXPECT_EQ(A4->sin_family, AF_INET);
  EXPECT_EQ(ntohs(A4->sin_port), 8080);
  EXPECT_EQ(ntohl(A4->sin_addr.s_addr), INADDR_LOOPBACK);

  L->Add(u"::1");
  C = LastCall();
  ASSERT_EQ(C.AddrLength, 28);
  sockaddr_in6 A6;
  std::memcpy(&A6, C.Addr.data(), sizeof A6);
  EXPECT_EQ(A6.sin6_family, AF_INET6);
  EXPECT_EQ(ntohs(A6.sin6_port), 8080);
  EXPECT_EQ(A6.sin6_flowinfo, 0u);
  EXPECT_EQ(A6.sin6_scope_id, 0u);
  EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&A6.sin6_addr));

  // A zone suffix: kept by Delete, not by Add.
  L->Add(u"fe80::1%12");
  C = LastCall();
  ASSERT_EQ(C.AddrLength, 28);
  std::memcpy(&A6, C.Addr.data(), sizeof A6);
  EXPECT_EQ(A6.sin6_scope_id, 0u);
  EXPECT_EQ(L->Count(), 3);
  EXPECT_EQ(L->IndexOf(u"127.0.0.1"), 0);
  EXPECT_EQ(L->IndexOf(u"::1"), 1);
  EXPECT_EQ(L->IndexOf(u"fe80::1"), 2);
  EXPECT_EQ(L->IndexOf(u"10.0.0.1"), -1);
  try {
    L->Delete(u"fe80::1%12");  // stored without the scope: not found
  } catch (const EKvHTTPException& E) {
    EXPECT_EQ(E.ErrorCode(), 2);
  }
  C = LastCall();
  EXPECT_TRUE(C.Delete);
  std::memcpy(&A6, C.Addr.data(), sizeof A6);
  EXPECT_EQ(A6.sin6_scope_id, 12u);
  L->Delete(u"fe80::1");
  L->Delete(Integer(0));
  TStringList* Copy = New<TStringList>();
  L->FillIPList(Copy);
  ASSERT_EQ(Copy->Count(), 1);
  EXPECT_EQ(Copy->Strings(0), u"::1");
  Copy->Free();

  for (const String Bad : {u"", u"not an address", u"1.2.3.4.5", u"::g"}) {
    try {
      L->Add(Bad);
      FAIL() << StringToUtf8(Bad);
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), u"Invalid IPAddress!") << StringToUtf8(Bad);
    }
  }
  EXPECT_EQ(L->Count(), 1);
}

TEST_F(ServerConfiguration, SslBindingsAreMadeForEveryAddressOfThePort) {
  if (!IsRoot()) GTEST_SKIP() << "changes need root";
  TKvHTTPServerSSLList* L = FConfig->SSLList();
  EXPECT_EQ(L->Count(), 0);
  const AnsiString Thumb("A1B2C3D4E5F60718293A4B5C6D7E8F9001122334");
  L->Add(u"Root", Thumb, AnsiString("192.168.1.20"), 8443);
  TCall C = LastCall();
  const auto* K = reinterpret_cast<const sockaddr_in*>(C.Addr.data());
  EXPECT_EQ(K->sin_family, AF_INET);
  EXPECT_EQ(K->sin_addr.s_addr, 0u);
  EXPECT_EQ(ntohs(K->sin_port), 8443);
  ASSERT_EQ(C.Hash.size(), 20u);
  EXPECT_EQ(C.Hash[0], 0xA1);
  EXPECT_EQ(C.Hash[19], 0x34);
  EXPECT_EQ(C.Store, u"Root");
  const THTTP_GUID Want{0xCCAFDD84, 0x764F, 0x4A5A, {0xAA, 0x8B, 0x2F, 0x1A, 0xCE, 0x4A, 0xE9, 0x9F}};
  EXPECT_EQ(std::memcmp(&C.AppId, &Want, sizeof Want), 0);
  // Shown as given until it is read again.
  ASSERT_EQ(L->Count(), 1);
  EXPECT_EQ(L->GetItem(0)->IP.View(), "192.168.1.20");
  EXPECT_EQ(L->GetItem(0)->Port, 8443);
  EXPECT_EQ(L->GetItem(0)->CertThumbPrint.View(), Thumb.Bytes());
  L->Refresh();
  ASSERT_EQ(L->Count(), 1);
  EXPECT_EQ(L->GetItem(0)->IP.View(), "0.0.0.0");
  EXPECT_EQ(L->GetItem(0)->Port, 8443);
  EXPECT_EQ(L->GetItem(0)->CertStoreName, u"Root");
  EXPECT_EQ(L->GetItem(0)->CertThumbPrint.View(), Thumb.Bytes());

  // A binding that names no store is listed with "my".
  THTTP_SERVICE_CONFIG_SSL_SET S{};
  sockaddr_in Key{};
  Key.sin_family = AF_INET;
  Key.sin_port = htons(9443);
  uint8_t Hash[2] = {0xAB, 0xCD};
  S.KeyDesc.pIpPort = &Key;
  S.ParamDesc.SslHashLength = sizeof Hash;
  S.ParamDesc.pSslHash = Hash;
  ASSERT_EQ(HttpSetServiceConfiguration(nullptr, HttpServiceConfigSSLCertInfo, &S, sizeof S, nullptr), 0u);
  L->Refresh();
  ASSERT_EQ(L->Count(), 2);
  EXPECT_EQ(L->GetItem(1)->CertStoreName, u"my");
  EXPECT_EQ(L->GetItem(1)->CertThumbPrint.View(), "ABCD");

  L->Delete(0);
  C = LastCall();
  EXPECT_TRUE(C.Delete);
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(C.Addr.data())->sin_port), 8443);
  EXPECT_EQ(C.Store, u"Root");
  ASSERT_EQ(L->Count(), 1);
  L->Refresh();
  ASSERT_EQ(L->Count(), 1);
  EXPECT_EQ(L->GetItem(0)->Port, 9443);

  // 1312 names its two likely causes; another refusal only itself.
  GSslAnswer = 1312;
  try {
    L->Add(u"my", Thumb, AnsiString("0.0.0.0"), 10443);
    FAIL() << "1312";
  } catch (const EKvHTTPException& E) {
    EXPECT_EQ(E.ErrorCode(), 1312);
    EXPECT_EQ(E.Message(),
              u"System Error: A specified logon session does not exist. It may already have been terminated.!\r\n"
              u"The most common reasons for this error are: \r\n"
              u" - The specified certificate is not placed in the \"LocalComputer\" store, but in the \"User\" store.\r\n"
              u" - The specified certificate does not contain a private key. ");
  }
  GSslAnswer = 5;
  try {
    L->Add(u"my", Thumb, AnsiString("0.0.0.0"), 10443);
    FAIL() << "5";
  } catch (const EKvHTTPException& E) {
    EXPECT_EQ(E.Message(), u"System Error: Access is denied.!");
  }
  EXPECT_EQ(L->Count(), 1);
}
