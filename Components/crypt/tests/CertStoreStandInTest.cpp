// The stores of the CryptoAPI stand-in through the wrappers: system store
// locations and folders, certificates kept as DER by thumbprint, chains and
// issuer checks over the PKITS certificates.
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "KvCertTestTools.h"

using namespace Korvane;
using namespace kvcrypttest;

namespace {

const std::string Pkits = "/usr/lib/python3/dist-packages/cryptography_vectors/x509/PKITS_data/certs/";

class CertStoreStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    UseDefaultKeyFolders();
    setenv("KV_CERTSTORE_MACHINE_DIR", (TestRoot() + "/certstore-machine").c_str(), 1);
  }
};

std::vector<std::pair<String, DWORD>> GLocations;
std::vector<String> GStores;

}  // namespace

TEST_F(CertStoreStandIn, LocationsAndSystemStoreFolders) {
  GLocations.clear();
  CertEnumSystemStoreLocation(nullptr, [](LPCWSTR AName, DWORD AFlags, void*, void*) -> BOOL {
    GLocations.emplace_back(AName, AFlags);
    return 1;
  });
  const std::vector<std::pair<String, DWORD>> want = {
      {u"CurrentUser", 1u << 16}, {u"LocalMachine", 2u << 16}, {u"CurrentService", 4u << 16},
      {u"Services", 5u << 16}, {u"Users", 6u << 16}, {u"CurrentUserGroupPolicy", 7u << 16},
      {u"LocalMachineGroupPolicy", 8u << 16}, {u"LocalMachineEnterprise", 9u << 16}};
  EXPECT_EQ(GLocations, want);

  // A machine store in its own folder, made on first open; the certificate
  // as its DER named by the SHA-1 thumbprint.
  ASSERT_TRUE(CertFixtures().Ok);
  const std::vector<Byte> der = CertFixtures().Der("rsa");
  HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"KvMachineStore");
  CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), static_cast<Cardinal>(der.size()),
                                   CERT_STORE_ADD_NEW, nullptr);
  TRaised r = Catch([&] {
    CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), static_cast<Cardinal>(der.size()),
                                     CERT_STORE_ADD_NEW, nullptr);
  });
  EXPECT_EQ(r.ClassName, u"EKvCRYPT_EXISTS");
  CertCloseStore(s, 0);
  std::string thumb = CertFixtures().Get("rsa.sha1");
  for (char& c : thumb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string folder = TestRoot() + "/certstore-machine/LocalMachine/KvMachineStore";
  EXPECT_EQ(ReadBytes(folder + "/" + thumb + ".cer"), der);
  EXPECT_EQ(ModeOf(folder), 0755u);
  GStores.clear();
  CertEnumSystemStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, nullptr, nullptr,
                      [](const void* AName, DWORD, CERT_SYSTEM_STORE_INFO*, void*, void*) -> BOOL {
                        GStores.emplace_back(static_cast<LPCWSTR>(AName));
                        return 1;
                      });
  EXPECT_EQ(GStores, std::vector<String>{u"KvMachineStore"});
  // A location with no stores yet enumerates nothing and raises nothing.
  GStores.clear();
  EXPECT_NO_THROW(CertEnumSystemStore(CERT_SYSTEM_STORE_USERS, nullptr, nullptr,
                                      [](const void*, DWORD, CERT_SYSTEM_STORE_INFO*, void*, void*) -> BOOL {
                                        GStores.emplace_back(u"?");
                                        return 1;
                                      }));
  EXPECT_TRUE(GStores.empty());

  // Reopened, the store holds it; found by its thumbprint, then deleted with its file.
  s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_OPEN_EXISTING_FLAG,
                    u"KvMachineStore");
  TKvBytes hash = TKvBytes::Decode(AsciiToString(thumb), beHexEncoded);
  CRYPTOAPI_BLOB find{hash.GetSize(), hash.GetBuffer()};
  PCCERT_CONTEXT c = CertFindCertificateInStore(s, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &find, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->cbCertEncoded, der.size());
  CertDeleteCertificateFromStore(c);
  struct stat st;
  EXPECT_NE(stat((folder + "/" + thumb + ".cer").c_str(), &st), 0);
  EXPECT_EQ(CertEnumCertificatesInStore(s, nullptr), nullptr);
  CertCloseStore(s, 0);
  r = Catch([&] {
    CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG,
                  u"KvNeverMade");
  });
  EXPECT_EQ(r.ErrorCode, 2);  // ERROR_FILE_NOT_FOUND
  r = Catch([&] { CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"../escape"); });
  EXPECT_EQ(r.ErrorCode, 87);  // no path outside the location's folder
}

TEST_F(CertStoreStandIn, ChainsAndIssuerChecksOverPkits) {
  const std::vector<Byte> root = ReadBytes(Pkits + "TrustAnchorRootCertificate.crt");
  const std::vector<Byte> ca = ReadBytes(Pkits + "GoodCACert.crt");
  const std::vector<Byte> ee = ReadBytes(Pkits + "ValidCertificatePathTest1EE.crt");
  const std::vector<Byte> badSig = ReadBytes(Pkits + "InvalidEESignatureTest3EE.crt");
  ASSERT_FALSE(root.empty());
  PCCERT_CONTEXT rootC = ContextOf(root), caC = ContextOf(ca), eeC = ContextOf(ee), badC = ContextOf(badSig);
  Cardinal flags = CERT_STORE_SIGNATURE_FLAG;
  EXPECT_TRUE(CertVerifySubjectCertificateContext(eeC, caC, flags));
  EXPECT_EQ(flags, 0u);
  flags = CERT_STORE_SIGNATURE_FLAG;
  EXPECT_FALSE(CertVerifySubjectCertificateContext(badC, caC, flags));
  EXPECT_EQ(flags, CERT_STORE_SIGNATURE_FLAG);
  flags = CERT_STORE_SIGNATURE_FLAG;
  EXPECT_FALSE(CertVerifySubjectCertificateContext(eeC, rootC, flags));  // not its issuer

  // The chain from the end entity, with the CA beside it and the anchor in "Root".
  HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, nullptr);
  CertAddCertificateContextToStore(extra, caC, CERT_STORE_ADD_NEW, nullptr);
  HCERTSTORE rootStore = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"Root");
  CertAddCertificateContextToStore(rootStore, rootC, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  FILETIME when{};  // 2011-01-01, inside the PKITS validity
  const uint64_t ticks = (1293840000ULL + 11644473600ULL) * 10000000ULL;
  when.dwLowDateTime = static_cast<DWORD>(ticks);
  when.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  PCCERT_CHAIN_CONTEXT chain = CertGetCertificateChain(nullptr, eeC, &when, extra, nullptr, 0);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->TrustStatus.dwErrorStatus, 0u);
  ASSERT_EQ(chain->cChain, 1u);
  ASSERT_EQ(chain->rgpChain[0]->cElement, 3u);
  EXPECT_EQ(chain->rgpChain[0]->rgpElement[2]->pCertContext->cbCertEncoded, root.size());
  CertFreeCertificateChain(chain);
  // Without the anchor the chain is partial.
  CertDeleteCertificateFromStore(CertFindCertificateInStore(rootStore, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr));
  chain = CertGetCertificateChain(nullptr, eeC, &when, extra, nullptr, 0);
  EXPECT_NE(chain->TrustStatus.dwErrorStatus, 0u);
  CertFreeCertificateChain(chain);
  CertCloseStore(rootStore, 0);
  CertCloseStore(extra, 0);
  for (PCCERT_CONTEXT c : {rootC, caC, eeC, badC}) CertFreeCertificateContext(c);
}

// Contexts, certificate objects and one shared store used from several
// threads at once.
TEST_F(CertStoreStandIn, SeveralThreadsShareOneStore) {
  ASSERT_TRUE(CertFixtures().Ok);
  const std::vector<std::vector<Byte>> ders = {CertFixtures().Der("rsa"), CertFixtures().Der("ec"),
                                               CertFixtures().Der("noeku")};
  HCERTSTORE shared = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, nullptr);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        try {
          const std::vector<Byte>& der = ders[static_cast<size_t>(t + i) % ders.size()];
          TIntf<IKvCertificate> cert = CertificateOf(der);
          if (Hex(cert->GetSerialNumber()).empty() || cert->GetThumbPrint().GetSize() != 20) ++failures;
          CertAddEncodedCertificateToStore(shared, X509_ASN_ENCODING, der.data(), static_cast<Cardinal>(der.size()),
                                           CERT_STORE_ADD_USE_EXISTING, nullptr);
          int n = 0;
          for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(shared, nullptr); c;
               c = CertEnumCertificatesInStore(shared, c))
            ++n;
          if (n < 1 || n > 3) ++failures;
        } catch (...) {
          ++failures;
        }
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  int n = 0;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(shared, nullptr); c; c = CertEnumCertificatesInStore(shared, c))
    ++n;
  EXPECT_EQ(n, 3);
  CertCloseStore(shared, 0);
}
