// A certificate's private key, found through each of the context
// properties that may lead to it.
#include <dirent.h>

#include <chrono>
#include <set>
#include <thread>

#include "KvCertTestTools.h"

using namespace Korvane;
using namespace kvcrypttest;

namespace {

class CertificatePrivateKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    UseDefaultKeyFolders();
    setenv("KV_KEYSTORE_MACHINE_DIR", (TestRoot() + "/keys-machine").c_str(), 1);
    setenv("KV_CSP_MACHINE_DIR", (TestRoot() + "/csp-machine").c_str(), 1);
    ASSERT_TRUE(CertFixtures().Ok);
    Store = TKvNCryptKeyStore::Create(u"", false);
    Memory = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, nullptr);
    const std::vector<Byte> der = CertFixtures().Der("rsa");
    CertAddEncodedCertificateToStore(Memory, X509_ASN_ENCODING, der.data(), static_cast<Cardinal>(der.size()),
                                     CERT_STORE_ADD_NEW, &Context);
    StoreObject = TIntf<TKvCertStore>(New<TKvCertStore>(Memory, cstMemory));
  }
  void TearDown() override {
    CertFreeCertificateContext(Context);
    StoreObject = nullptr;
  }

  // The fixture's key in the key store, under a "K" name.
  TIntf<IKvNCryptKey> ImportFixtureKey() {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::vector<Byte> pem = ReadBytes(CertFixtures().Dir + "/rsa.key");
    TIntf<IKvNCryptKey> key = Store->ImportKey(calgRSA, cakfPEM, TKvBytes::FromBuffer(pem.data(), static_cast<Integer>(pem.size())));
    key->GetHandle();
    return key;
  }
  // The certificate object, over a context of its own.
  TIntf<IKvCertificate> Certificate() {
    return TIntf<IKvCertificate>(New<TKvCertificate>(StoreObject.get(), CertDuplicateCertificateContext(Context)));
  }
  // The key matches the certificate: the same public key.
  void ExpectMatches(const TIntf<IKvNCryptKey>& AKey, TIntf<IKvCertificate>& ACert) {
    ASSERT_TRUE(AKey);
    AKey->GetHandle();
    EXPECT_EQ(AKey->ToBytes(caktPublic, cakfCSP), ACert->GetSubjectPublicKey());
  }
  std::set<std::string> KeyFiles() {
    std::set<std::string> names;
    if (DIR* d = opendir((TestRoot() + "/config/korvane/keys").c_str())) {
      while (dirent* e = readdir(d)) names.insert(e->d_name);
      closedir(d);
    }
    return names;
  }

  TIntf<IKvNCryptKeyStore> Store;
  HCERTSTORE Memory = nullptr;
  PCCERT_CONTEXT Context = nullptr;  // the store's, held by the fixture until the store goes
  TIntf<TKvCertStore> StoreObject;
};

}  // namespace

TEST_F(CertificatePrivateKeys, ThroughKeyProviderInformationAndKeyContext) {
  TIntf<IKvNCryptKey> key = ImportFixtureKey();
  const String name = key->GetKeyName();
  CRYPT_KEY_PROV_INFO info{const_cast<LPWSTR>(name.c_str()),
                           const_cast<LPWSTR>(u"Microsoft Software Key Storage Provider"), 0, 0x40, 0, nullptr, 0};
  CertSetCertificateContextProperty(Context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
  // The key storage provider's key by its name alone (property 2).
  {
    TIntf<IKvCertificate> cert = Certificate();
    EXPECT_TRUE(cert->HasAssociatedPrivateKey());
    TIntf<IKvNCryptKey> found = cert->GetPrivKey(true);
    EXPECT_EQ(found->GetKeyName(), name);
    ExpectMatches(found, cert);
    EXPECT_EQ(cert->GetPrivKey(true), found);  // kept
  }
  // With the handle beside it (property 5), which the context keeps: the
  // key object opens one of its own.
  CERT_KEY_CONTEXT kc{sizeof(CERT_KEY_CONTEXT), key->GetHandle(), CERT_NCRYPT_KEY_SPEC};
  CertSetCertificateContextProperty(Context, CERT_KEY_CONTEXT_PROP_ID, 1, &kc);
  {
    TIntf<IKvCertificate> cert = Certificate();
    TIntf<IKvNCryptKey> found = cert->GetPrivKey(true);
    EXPECT_NE(found->GetHandle(), key->GetHandle());
    EXPECT_EQ(found->GetKeyName(), name);
    ExpectMatches(found, cert);
    EXPECT_EQ(cert->ToPEM(expPrivateKey).rfind(u"-----BEGIN RSA PRIVATE KEY-----\r\n", 0), 0u);
  }
  TIntf<IKvCertificate> again = Certificate();
  ExpectMatches(key, again);  // the original handle still works
}

TEST_F(CertificatePrivateKeys, ThroughTheKeyHandleProperty) {
  // A named key: its own handle to the same key.
  TIntf<IKvNCryptKey> key = ImportFixtureKey();
  uint64_t h = key->GetHandle();
  CertSetCertificateContextProperty(Context, CERT_NCRYPT_KEY_HANDLE_PROP_ID, 0, &h);
  {
    TIntf<IKvCertificate> cert = Certificate();
    TIntf<IKvNCryptKey> found = cert->GetPrivKey(true);
    EXPECT_EQ(found->GetKeyName(), key->GetKeyName());
    EXPECT_NE(found->GetHandle(), h);
    ExpectMatches(found, cert);
  }
  // A key in memory only: a copy that the key object owns.
  const TKvBytes blob = key->ToBytes(caktPrivate, cakfCNG);
  NCRYPT_KEY_HANDLE mem = NCryptImportKey(Store->GetHandle(), 0, u"RSAPRIVATEBLOB", nullptr, blob.GetBuffer(),
                                          blob.GetSize(), 0x400);
  const Cardinal policy = 3;
  NCryptSetProperty(mem, u"Export Policy", &policy, 4, 0);
  NCryptFinalizeKey(mem, 0);
  CertSetCertificateContextProperty(Context, CERT_NCRYPT_KEY_HANDLE_PROP_ID, 0, &mem);
  const std::set<std::string> before = KeyFiles();
  {
    TIntf<IKvCertificate> cert = Certificate();
    TIntf<IKvNCryptKey> found = cert->GetPrivKey(true);
    EXPECT_EQ(found->GetKeyName(), u"");
    EXPECT_NE(found->GetHandle(), mem);
    ExpectMatches(found, cert);
  }
  EXPECT_EQ(KeyFiles(), before);
  NCRYPT_HANDLE m = mem;
  NCryptFreeObject(m);
}

// A legacy provider handle: its exchange key becomes an unnamed key in
// memory; the key store's files stay as they were.
TEST_F(CertificatePrivateKeys, ThroughALegacyProviderHandle) {
  const std::vector<Byte> pem = ReadBytes(CertFixtures().Dir + "/rsa.key");
  const TBytes der = DecodePEMData(Utf8ToString(std::string(pem.begin(), pem.end())), pemPrivateKey);
  TIntf<IKvMemoryBuffer> blob = CryptDecodeObjectEx(X509_ASN_ENCODING, StructType(PKCS_RSA_PRIVATE_KEY), der.data(),
                                                    static_cast<Cardinal>(der.size()), 0, nullptr);
  HCRYPTPROV prov = CryptAcquireContext(u"", u"", PROV_RSA_AES, CRYPT_VERIFYCONTEXT, false);
  HCRYPTKEY xk = CryptImportKey(prov, blob->GetBuffer(), static_cast<Cardinal>(blob->GetSize()), 0, CRYPT_EXPORTABLE);
  CryptDestroyKey(xk);
  CertSetCertificateContextProperty(Context, CERT_KEY_PROV_HANDLE_PROP_ID, 0, &prov);
  const std::set<std::string> before = KeyFiles();
  {
    TIntf<IKvCertificate> cert = Certificate();
    EXPECT_TRUE(cert->HasAssociatedPrivateKey());
    TIntf<IKvNCryptKey> found = cert->GetPrivKey(true);
    EXPECT_EQ(found->GetKeyName(), u"");
    ExpectMatches(found, cert);
  }
  EXPECT_EQ(KeyFiles(), before);
  // A provider whose exchange key may not leave it gives no key, and no exception.
  HCRYPTPROV locked = CryptAcquireContext(u"", u"", PROV_RSA_AES, CRYPT_VERIFYCONTEXT, false);
  CryptDestroyKey(CryptImportKey(locked, blob->GetBuffer(), static_cast<Cardinal>(blob->GetSize()), 0, 0));
  CertSetCertificateContextProperty(Context, CERT_KEY_PROV_HANDLE_PROP_ID, 0, &locked);
  {
    TIntf<IKvCertificate> cert = Certificate();
    EXPECT_FALSE(cert->HasAssociatedPrivateKey());
  }
  CryptReleaseContext(locked);
  CryptReleaseContext(prov);
}

TEST_F(CertificatePrivateKeys, NoKeyAtAll) {
  const std::set<std::string> before = KeyFiles();
  TIntf<IKvCertificate> cert = Certificate();
  EXPECT_FALSE(cert->HasAssociatedPrivateKey());
  EXPECT_EQ(cert->GetPrivKey(false), nullptr);
  TRaised r = Catch([&] { cert->GetPrivKey(true); });
  EXPECT_EQ(r.ClassName, u"Exception");
  EXPECT_EQ(r.Message, u"The certificate has no private key, or the private key could not be accessed.");
  r = Catch([&] { cert->ToBytes(expPrivateKey); });
  EXPECT_EQ(r.Message, u"The certificate has no private key, or the private key could not be accessed.");
  EXPECT_EQ(KeyFiles(), before);
}
