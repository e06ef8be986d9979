// https ports without PEM files: the SSL binding of the service configuration
// names a certificate of the local machine's store by its thumbprint, and the
// listener presents it with its key from the key storage. Checked with curl,
// which trusts only the root that signed it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "KvTestCerts.h"
#include "KvTestNet.h"
#include "uKvCNG.h"
#include "uKvHTTPServer.h"
#include "uKvNCrypt.h"

using namespace Korvane;

namespace {

TDateTime UtcDays(double AFromNow) { return TDateTime(std::time(nullptr) / 86400.0 + 25569.0 + AFromNow); }

std::string Shell(const std::string& ACmd, int* AStatus = nullptr) {
  FILE* P = popen((ACmd + " 2>/dev/null").c_str(), "r");
  std::string R;
  char B[4096];
  size_t N;
  while ((N = fread(B, 1, sizeof B, P)) > 0) R.append(B, N);
  const int S = pclose(P);
  if (AStatus) *AStatus = WIFEXITED(S) ? WEXITSTATUS(S) : -1;
  return R;
}

std::string Hex(const TKvBytes& ABytes) {
  static const char* Digits = "0123456789ABCDEF";
  std::string R;
  for (Cardinal I = 0; I < ABytes.GetSize(); ++I) {
    R += Digits[ABytes.GetBuffer()[I] >> 4];
    R += Digits[ABytes.GetBuffer()[I] & 15];
  }
  return R;
}

// An environment variable set for the test's life, then put back.
class TEnvVar {
 public:
  TEnvVar(const char* AName, const std::string& AValue) : FName(AName) {
    if (const char* Old = std::getenv(AName)) FOld = Old;
    setenv(AName, AValue.c_str(), 1);
  }
  ~TEnvVar() {
    if (FOld)
      setenv(FName, FOld->c_str(), 1);
    else
      unsetenv(FName);
  }

 private:
  const char* FName;
  std::optional<std::string> FOld;
};

class HTTPServerStoreCertificate : public ::testing::Test {
 protected:
  void SetUp() override {
    char T[] = "/tmp/kvstorecertXXXXXX";
    ASSERT_NE(mkdtemp(T), nullptr);
    FDir = T;
    FCertStores.emplace("KV_CERTSTORE_MACHINE_DIR", FDir + "/certstore");
    FUserKeys.emplace("XDG_CONFIG_HOME", FDir + "/config");
    FMachineKeys.emplace("KV_DPAPI_MACHINE_DIR", FDir + "/machine");
    const std::string M = FDir + "/httpapi";
    ASSERT_EQ(HttpKvSetConfigurationFolder(std::u16string(M.begin(), M.end()).c_str()), 0u);
  }
  void TearDown() override {
    HttpKvSetConfigurationFolder(nullptr);
    FMachineKeys.reset();
    FUserKeys.reset();
    FCertStores.reset();
    std::filesystem::remove_all(FDir);
  }
  std::string FDir;
  std::optional<TEnvVar> FCertStores, FUserKeys, FMachineKeys;
};

}  // namespace

TEST_F(HTTPServerStoreCertificate, BindingOfACreatedCertificateAnswersCurl) {
  if (geteuid() != 0) GTEST_SKIP() << "SSL bindings need root";
  KvHttpApiTest::TTestCerts Files;  // PEM files, for the port's own certificate
  ASSERT_TRUE(Files.Make());
  // A root in memory, and a certificate for localhost it signs, in the local
  // machine's "My" store with its key persisted.
  const TIntf<IKvCertStore> Roots = TKvNCrypt::OpenCertStore();
  const TIntf<IKvCertificate> Root =
      Roots->CreateRootCertificate(1, TKvDN(u"CN=Binding Root"), UtcDays(-1), UtcDays(30), 2048);
  std::ofstream(FDir + "/root.pem") << StringToUtf8(Root->ToPEM(expCert));
  std::string Thumb;
  {
    const TIntf<IKvCertStore> My = TKvNCrypt::OpenCertStore(cslidLocalMachine, u"My");
    const TIntf<IKvCertificate> Leaf = My->CreateCertificate(Root, 7, TKvDN(u"CN=localhost"), UtcDays(-1),
                                                             UtcDays(30), 2048, u"localhost;127.0.0.1");
    Thumb = Hex(Leaf->GetThumbPrint());
  }  // every handle of the key let go: only the store and the key storage know them now

  const uint16_t Port = KvTestNet::FreePort();
  TKvHTTPServerConfiguration* Config = New<TKvHTTPServerConfiguration>(nullptr);
  // The platform's store names are case-blind.
  Config->SSLList()->Add(u"MY", AnsiString(Thumb), AnsiString("127.0.0.1"), Port);
  TKvHTTPServer* S = New<TKvHTTPServer>(nullptr);
  S->Bindings()->Clear();
  S->Bindings()->Add(u"https://localhost:" + IntToStr(Port) + u"/tls/");
  S->SetOnResponse([](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
    R->SetResponseText(UTF8String(Req->Secure ? "secure" : "plain"));
  });
  S->SetActive(true);
  const std::string Url = " https://localhost:" + std::to_string(Port) + "/tls/";
  const std::string Curl = "curl -s --noproxy '*' -m 10 ";
  int Status = -1;
  EXPECT_EQ(Shell(Curl + "--cacert " + FDir + "/root.pem" + Url, &Status), "secure");
  EXPECT_EQ(Status, 0);
  Shell(Curl + Url, &Status);
  EXPECT_EQ(Status, 60) << "trusted without the root";
  const std::string Seen =
      Shell("openssl s_client -connect 127.0.0.1:" + std::to_string(Port) + " -servername localhost </dev/null");
  EXPECT_NE(Seen.find("subject=CN = localhost"), std::string::npos) << Seen.substr(0, 400);
  EXPECT_NE(Seen.find("issuer=CN = Binding Root"), std::string::npos);

  // A binding whose certificate no store holds gives no TLS at all; the
  // change shows at the next connection.
  Config->SSLList()->Delete(0);
  Config->SSLList()->Add(u"My", AnsiString(std::string(40, 'A')), AnsiString("0.0.0.0"), Port);
  Shell(Curl + "--cacert " + FDir + "/root.pem" + Url, &Status);
  EXPECT_NE(Status, 0);
  // PEM files set for the port come first.
  const std::string CertFile = Files.Cert(), KeyFile = Files.Key();
  ASSERT_EQ(HttpKvSetSslCertificateFiles(Port, std::u16string(CertFile.begin(), CertFile.end()).c_str(),
                                         std::u16string(KeyFile.begin(), KeyFile.end()).c_str()),
            0u);
  EXPECT_EQ(Shell(Curl + "--cacert " + Files.CA() + Url, &Status), "secure");
  HttpKvSetSslCertificateFiles(Port, nullptr, nullptr);
  Config->SSLList()->Delete(0);
  S->Free();
  Config->Free();
}
