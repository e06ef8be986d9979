// Keys of the key storage provider: generated and imported keys under "K"
// names, found again without regard to case and by another process,
// exported in every form, checked by openssl; derivations against
// published vectors.
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <thread>

#include <openssl/sha.h>

#include "KvCertTestTools.h"
#include "WinNCrypt.h"

using namespace Korvane;
using namespace kvcrypttest;

namespace {

class NCryptKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    UseDefaultKeyFolders();
    setenv("KV_KEYSTORE_MACHINE_DIR", (TestRoot() + "/keys-machine").c_str(), 1);
    Store = TKvNCryptKeyStore::Create(u"", false);
  }
  // Keys made one after another get names of their own.
  TIntf<IKvNCryptKey> Generate(TKvCryptAlgorithm AAlgorithm, Cardinal ABits, bool AExportable = true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Store->GenerateKey(AAlgorithm, ABits, AExportable);
  }
  TIntf<IKvNCryptKey> Import(TKvCryptAlgorithm AAlgorithm, TKvCryptASymKeyFormat AFormat, const TKvBytes& AData) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Store->ImportKey(AAlgorithm, AFormat, AData);
  }
  std::string KeyDir() const { return TestRoot() + "/config/korvane/keys"; }

  TIntf<IKvNCryptKeyStore> Store;
};

TKvBytes Bytes(const std::string& A) { return TKvBytes::FromBuffer(A.data(), static_cast<Integer>(A.size())); }

void WriteFile(const std::string& APath, const TKvBytes& AData) {
  std::ofstream f(APath, std::ios::binary);
  f.write(reinterpret_cast<const char*>(AData.GetBuffer()), AData.GetSize());
}
void WriteText(const std::string& APath, const String& AText) {
  std::ofstream f(APath, std::ios::binary);
  f << StringToUtf8(AText);
}

TKvBytes Sha256(const std::string& AData) {
  Byte d[32];
  SHA256(reinterpret_cast<const Byte*>(AData.data()), AData.size(), d);
  return TKvBytes::FromBuffer(d, 32);
}

}  // namespace

TEST_F(NCryptKeys, GeneratedKeysByAlgorithm) {
  struct TRow {
    TKvCryptAlgorithm Algorithm;
    Cardinal AskedBits;
    Cardinal Bits;
  };
  const TRow rows[] = {
      {calgRSA, 2048, 2048},
      {calgECDSA_P256, 0, 256},
      {calgECDSA_P384, 1234, 384},  // the length asked for plays no part
      {calgDH, 512, 512},
      {calgDSA, 1024, 1024},
  };
  const double before = std::floor(static_cast<double>(Now()) * 86400000.0);
  for (const TRow& r : rows) {
    SCOPED_TRACE(StringToUtf8(KvCryptAlgorithm[r.Algorithm]));
    TIntf<IKvNCryptKey> key = Generate(r.Algorithm, r.AskedBits);
    const String name = key->GetKeyName();
    ASSERT_TRUE(std::regex_match(StringToUtf8(name), std::regex("K[0-9]+")));
    const double ms = std::stod(StringToUtf8(name.substr(1)));
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, std::floor(static_cast<double>(Now()) * 86400000.0));
    EXPECT_EQ(key->GetAlgorithm(), r.Algorithm);
    EXPECT_EQ(key->GetKeyBitLen(), r.Bits);
    EXPECT_FALSE(key->GetIsMachineKey());
    EXPECT_EQ(key->GetLegacyId(), 0u);
    // Persisted: a file only its owner reads, in a folder only its owner enters.
    EXPECT_EQ(ModeOf(KeyDir()), 0700u);
    const TIntf<IKvNCryptKey> again = Store->FindKey(name);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetAlgorithm(), r.Algorithm);
  }
  // An RSA key is calgRSA, never calgRSA_SIGN.
  EXPECT_EQ(KvCryptAlgorithm[calgRSA_SIGN], String(u"RSA_SIGN"));
}

TEST_F(NCryptKeys, FindAndOpenByName) {
  TIntf<IKvNCryptKey> key = Generate(calgECDSA_P256, 0);
  const String name = key->GetKeyName();
  for (const String& asked : {name, LowerCase(name), u"k" + name.substr(1)}) {
    TIntf<IKvNCryptKey> found = Store->FindKey(asked);
    ASSERT_TRUE(found) << StringToUtf8(asked);
    EXPECT_EQ(found->GetKeyName(), name);
    found->GetHandle();
    EXPECT_EQ(found->GetKeyBitLen(), 256u);
  }
  EXPECT_FALSE(Store->FindKey(u"KNoSuchKey"));
  TRaised r = Catch([&] { Store->OpenKey(u"KNoSuchKey"); });
  EXPECT_EQ(r.ClassName, u"Exception");
  EXPECT_EQ(r.Message, u"Key not found!");
  // The machine store is another place.
  TIntf<IKvNCryptKeyStore> machine = TKvNCryptKeyStore::Create(u"", true);
  EXPECT_FALSE(machine->FindKey(name));
}

TEST_F(NCryptKeys, OneNameTwiceFailsInTheProvider) {
  NCRYPT_PROV_HANDLE prov = Store->GetHandle();
  NCRYPT_KEY_HANDLE a = NCryptCreatePersistedKey(prov, u"ECDSA_P256", u"KSameMillisecond", 0, 0);
  NCryptFinalizeKey(a, 0);
  TRaised r = Catch([&] { NCryptCreatePersistedKey(prov, u"ECDSA_P256", u"kSAMEmillisecond", 0, 0); });
  EXPECT_EQ(r.ClassName, u"EKvNCryptException");
  EXPECT_EQ(static_cast<uint32_t>(r.ErrorCode), 0x8009000Fu);  // NTE_EXISTS
  NCryptDeleteKey(a, 0);
}

TEST_F(NCryptKeys, KeysOutliveTheProcessThatMadeThem) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int code = 1;
    try {
      TIntf<IKvNCryptKeyStore> s = TKvNCryptKeyStore::Create(u"", false);
      const std::string name = StringToUtf8(s->GenerateKey(calgRSA, 2048, true)->GetKeyName());
      if (write(fds[1], name.data(), name.size()) == static_cast<ssize_t>(name.size())) code = 0;
    } catch (...) {
    }
    _exit(code);
  }
  close(fds[1]);
  char buf[64] = {0};
  const ssize_t n = read(fds[0], buf, sizeof(buf) - 1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(n, 1);
  TIntf<IKvNCryptKey> key = Store->OpenKey(Utf8ToString(std::string(buf, static_cast<size_t>(n))));
  EXPECT_EQ(key->GetAlgorithm(), calgRSA);
  EXPECT_EQ(key->SignHash(Sha256("data"), calgSHA256).GetSize(), 256u);
}

TEST_F(NCryptKeys, ImportsFromEveryForm) {
  TIntf<IKvNCryptKey> rsa = Generate(calgRSA, 2048);
  rsa->GetHandle();
  const TKvBytes hash = Sha256("import me");
  const TKvBytes modulusBlob = rsa->ToBytes(caktPublic, cakfCNG);
  // openssl's PKCS #1 key, as DER and as PEM text.
  const std::string dir = TestRoot();
  ASSERT_TRUE(Shell("openssl genrsa -traditional -out " + dir + "/pk1.pem 2048 && openssl rsa -in " + dir +
                    "/pk1.pem -outform DER -out " + dir + "/pk1.der -traditional"));
  const std::vector<Byte> der = ReadBytes(dir + "/pk1.der");
  const std::vector<Byte> pem = ReadBytes(dir + "/pk1.pem");
  struct TRow {
    const char* Label;
    TKvCryptAlgorithm Algorithm;
    TKvCryptASymKeyFormat Format;
    TKvBytes Data;
  };
  const TRow rows[] = {
      {"CNG", calgRSA, cakfCNG, rsa->ToBytes(caktPrivate, cakfCNG)},
      {"CSP", calgRSA, cakfCSP, rsa->ToBytes(caktPrivate, cakfCSP)},
      {"DER of our own", calgRSA, cakfDER, rsa->ToBytes(caktPrivate, cakfDER)},
      {"DER of openssl", calgRSA, cakfDER, TKvBytes::FromBuffer(der.data(), static_cast<Integer>(der.size()))},
      {"PEM, whatever the algorithm", calgDSA, cakfPEM, TKvBytes::FromBuffer(pem.data(), static_cast<Integer>(pem.size()))},
      {"opaque", calgRSA, cakfOpaque, rsa->ToBytes(caktPrivate, cakfOpaque)},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Label);
    TIntf<IKvNCryptKey> k = Import(r.Algorithm, r.Format, r.Data);
    EXPECT_EQ(k->GetAlgorithm(), calgRSA);
    EXPECT_TRUE(std::regex_match(StringToUtf8(k->GetKeyName()), std::regex("K[0-9]+")));
    EXPECT_TRUE(Store->FindKey(k->GetKeyName()));
    EXPECT_EQ(k->GetKeyBitLen(), 2048u);
    if (std::string(r.Label).find("openssl") == std::string::npos && r.Format != cakfPEM) {
      EXPECT_EQ(k->ToBytes(caktPublic, cakfCNG), modulusBlob);  // the same key
    }
    // Every import is usable and exportable again.
    EXPECT_EQ(k->SignHash(hash, calgSHA256).GetSize(), 256u);
  }
  // An ECDSA key from its CNG blob.
  TIntf<IKvNCryptKey> ec = Generate(calgECDSA_P384, 0);
  ec->GetHandle();
  TIntf<IKvNCryptKey> ec2 = Import(calgECDSA_P384, cakfCNG, ec->ToBytes(caktPrivate, cakfCNG));
  EXPECT_EQ(ec2->GetAlgorithm(), calgECDSA_P384);
  EXPECT_EQ(ec2->ToBytes(caktPublic, cakfCNG), ec->ToBytes(caktPublic, cakfCNG));
}

TEST_F(NCryptKeys, ImportAndExportRefusals) {
  const TKvBytes some = Bytes("some bytes");
  struct TRow {
    TKvCryptAlgorithm Algorithm;
    TKvCryptASymKeyFormat Format;
    const char16_t* Message;
  };
  const TRow rows[] = {
      {calgECDSA_P256, cakfCSP, u"Eliptic Key Keys can only be imported in the BCrypt format!"},
      {calgECDH_P384, cakfDER, u"Eliptic Key Keys can only be imported in the BCrypt format!"},
      {calgDSA, cakfDER, u"Only RSA keys can be imported from DER or PEM!"},
      {calgDH, cakfDER, u"Only RSA keys can be imported from DER or PEM!"},
      {calgAES, cakfCNG, u"Unsupported Algorithm!"},
      {calgSHA256, cakfCSP, u"Unsupported Algorithm!"},
  };
  for (const TRow& r : rows) {
    TRaised e = Catch([&] { Store->ImportKey(r.Algorithm, r.Format, some); });
    EXPECT_EQ(e.ClassName, u"Exception");
    EXPECT_EQ(e.Message, r.Message);
  }
  TRaised e = Catch([&] { Store->ImportKey(calgRSA, cakfCNG, TKvBytes()); });
  EXPECT_EQ(e.ClassName, u"EAssertionFailed");
  EXPECT_EQ(e.Message.rfind(u"No data supplied!", 0), 0u);
  // Broken key bytes fail in the provider or the decoder, typed.
  e = Catch([&] { Store->ImportKey(calgRSA, cakfCNG, some); });
  EXPECT_EQ(e.ClassName, u"EKvNCryptException");
  e = Catch([&] { Store->ImportKey(calgRSA, cakfDER, some); });
  EXPECT_EQ(e.ClassName, u"EKvCRYPT_ASN1_BADTAG");

  TIntf<IKvNCryptKey> ec = Generate(calgECDSA_P256, 0);
  ec->GetHandle();
  e = Catch([&] { ec->ToBytes(caktPrivate, cakfCSP); });
  EXPECT_EQ(e.Message, u"Eliptic Key Keys can only be exported in the BCrypt format!");
  TIntf<IKvNCryptKey> dh = Generate(calgDH, 512);
  dh->GetHandle();
  e = Catch([&] { dh->ToBytes(caktPublic, cakfDER); });
  EXPECT_EQ(e.Message, u"Unsupported Algorithm!");
  EXPECT_GT(dh->ToBytes(caktPublic, cakfCNG).GetSize(), 8u);
  // Not exportable: the private key stays inside, the public one comes out.
  TIntf<IKvNCryptKey> locked = Generate(calgRSA, 2048, false);
  locked->GetHandle();
  e = Catch([&] { locked->ToBytes(caktPrivate, cakfCNG); });
  EXPECT_EQ(e.ClassName, u"EKvNCryptException");
  EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode), 0x80090010u);  // NTE_PERM
  EXPECT_EQ(locked->ToBytes(caktPublic, cakfCSP).GetSize(), 276u);
}

// An identifier the enumeration has no value for.
TEST_F(NCryptKeys, UnknownAlgorithmIdentifier) {
  TIntf<IKvNCryptKey> src = Generate(calgECDSA_P256, 0);
  src->GetHandle();
  const std::string base = KeyDir() + "/";
  auto fileBase = [](const std::string& AName) {
    std::string hex;
    for (char c : AName) {
      const unsigned char u = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
      hex += "0123456789abcdef"[u >> 4], hex += "0123456789abcdef"[u & 15];
    }
    return hex;
  };
  const std::string hex = fileBase("KStrange");
  ASSERT_TRUE(Shell("cp " + base + fileBase(StringToUtf8(src->GetKeyName())) + ".key " + base + hex + ".key"));
  {
    std::ofstream m(base + hex + ".meta");
    m << "name=KStrange\nalg=FOO\nexport=0\nlegacy=0\nflags=0\n";
  }
  TIntf<IKvNCryptKey> k = Store->FindKey(u"KStrange");
  ASSERT_TRUE(k);
  TRaised e = Catch([&] { k->GetAlgorithm(); });
  EXPECT_EQ(e.ClassName, u"Exception");
  EXPECT_EQ(e.Message, u"There is no emumeration value for FOO!");
  unlink((base + hex + ".key").c_str());
  unlink((base + hex + ".meta").c_str());
}

// openssl reads what the key exports and verifies what it signs.
TEST_F(NCryptKeys, ExportsAndSignaturesCheckedByOpenSSL) {
  TIntf<IKvNCryptKey> rsa = Generate(calgRSA, 2048);
  rsa->GetHandle();
  const std::string dir = TestRoot();
  const String pub = rsa->ToPEM(caktPublic);
  EXPECT_EQ(pub.rfind(u"-----BEGIN PUBLIC KEY-----\r\n", 0), 0u);
  EXPECT_NE(pub.find(u"\r\n-----END PUBLIC KEY-----\r\n"), String::npos);
  WriteText(dir + "/pub.pem", pub);
  std::string parsed;
  ASSERT_TRUE(Shell("openssl pkey -pubin -in " + dir + "/pub.pem -outform DER | openssl asn1parse -inform DER", &parsed));
  EXPECT_NE(parsed.find("rsaEncryption"), std::string::npos);
  const String priv = rsa->ToPEM(caktPrivate);
  EXPECT_EQ(priv.rfind(u"-----BEGIN RSA PRIVATE KEY-----\r\n", 0), 0u);
  WriteText(dir + "/priv.pem", priv);
  ASSERT_TRUE(Shell("openssl rsa -in " + dir + "/priv.pem -check -noout", &parsed));
  std::string pubFromPriv;
  ASSERT_TRUE(Shell("openssl rsa -in " + dir + "/priv.pem -pubout", &pubFromPriv));
  EXPECT_EQ(Utf8ToString(pubFromPriv), StringReplaceAll(pub, u"\r\n", u"\n"));

  WriteText(dir + "/data.txt", u"signed by the key store");
  const TKvBytes sig = rsa->SignHash(Sha256("signed by the key store"), calgSHA256);
  WriteFile(dir + "/data.sig", sig);
  std::string verdict;
  EXPECT_TRUE(Shell("openssl dgst -sha256 -verify " + dir + "/pub.pem -signature " + dir + "/data.sig " + dir +
                    "/data.txt", &verdict));
  EXPECT_NE(verdict.find("Verified OK"), std::string::npos);
  const TKvBytes other = rsa->SignHash(Sha256("something else"), calgSHA256);
  WriteFile(dir + "/data.sig", other);
  EXPECT_FALSE(Shell("openssl dgst -sha256 -verify " + dir + "/pub.pem -signature " + dir + "/data.sig " + dir +
                     "/data.txt"));

  // ECDSA public keys as SubjectPublicKeyInfo of id-ecPublicKey on the curve.
  TIntf<IKvNCryptKey> ec = Generate(calgECDSA_P256, 0);
  ec->GetHandle();
  WriteText(dir + "/ecpub.pem", ec->ToPEM(caktPublic));
  ASSERT_TRUE(Shell("openssl pkey -pubin -in " + dir + "/ecpub.pem -noout -text", &parsed));
  EXPECT_NE(parsed.find("prime256v1"), std::string::npos);
  EXPECT_EQ(ec->ToPEM(caktPrivate).rfind(u"-----BEGIN ECDSA_P256 PRIVATE KEY-----\r\n", 0), 0u);
  EXPECT_EQ(ec->SignHash(Sha256("x"), calgSHA256).GetSize(), 64u);  // r and s side by side
}

// PBKDF2 against RFC 6070, and the CryptoAPI derivation against its
// definition, over a key holding the password.
TEST_F(NCryptKeys, Derivations) {
  auto kdfKey = [&](const char16_t* AAlg, const std::string& ASecret) {
    TKvBytes blob = Bytes("KVKEY1");
    blob = blob + static_cast<TBytes>(TKvBytes::FromString(String(AAlg) + String(1, u'\0'), false));
    blob = blob + static_cast<TBytes>(Bytes(ASecret));
    TIntf<IKvNCryptKey> k = Store->ImportOpaqueKey(blob);
    k->GetHandle();
    return k;
  };
  TIntf<IKvNCryptKey> pbkdf2 = kdfKey(u"PBKDF2", "password");
  EXPECT_EQ(pbkdf2->GetAlgorithm(), calgPBKDF2);
  EXPECT_EQ(Hex(pbkdf2->DeriveKey_PBKDF2(Bytes("salt"), 1, calgSHA1)), "0c60c80f961f0e71f3a9b524af6012062fe037a6");
  EXPECT_EQ(Hex(pbkdf2->DeriveKey_PBKDF2(Bytes("salt"), 2, calgSHA1)), "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
  EXPECT_EQ(Hex(pbkdf2->DeriveKey_PBKDF2(Bytes("salt"), 4096, calgSHA1)), "4b007901b765489abead49d926f721d065a429c1");
  EXPECT_EQ(pbkdf2->DeriveKey_PBKDF2(1000, calgSHA256).GetSize(), 32u);  // no salt

  TIntf<IKvNCryptKey> capi = kdfKey(u"CAPI_KDF", "password");
  Byte h[20], b1[64], b2[64], d1[20], d2[20];
  SHA1(reinterpret_cast<const Byte*>("password"), 8, h);
  std::memset(b1, 0x36, 64);
  std::memset(b2, 0x5C, 64);
  for (int i = 0; i < 20; ++i) b1[i] ^= h[i], b2[i] ^= h[i];
  SHA1(b1, 64, d1);
  SHA1(b2, 64, d2);
  const std::string expected = Hex(d1, 20) + Hex(d2, 20);
  EXPECT_EQ(Hex(capi->DeriveKey_CAPI(calgAES, calgSHA1)), expected);
  EXPECT_EQ(Hex(capi->DeriveKey_CAPI(calg3DES, calgSHA1)), expected);
  // A key pair derives nothing.
  TIntf<IKvNCryptKey> rsa = Generate(calgECDSA_P256, 0);
  rsa->GetHandle();
  EXPECT_EQ(Catch([&] { rsa->DeriveKey_PBKDF2(1, calgSHA1); }).ClassName, u"EKvNCryptException");
}

// User keys are their owner's: another user reads neither the file nor the key.
TEST_F(NCryptKeys, AnotherUserCannotReadUserKeys) {
  if (geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  TIntf<IKvNCryptKey> key = Generate(calgRSA, 2048);
  const std::string name = StringToUtf8(key->GetKeyName());
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  // The test root's folders are open to all; the key folder is not.
  chmod((TestRoot() + "/config").c_str(), 0755);
  chmod((TestRoot() + "/config/korvane").c_str(), 0755);
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 0;
    if (setgid(gid) != 0 || setuid(uid) != 0) _exit(10);
    if (opendir(KeyDir().c_str())) code |= 1;  // cannot even list the folder
    try {
      TIntf<IKvNCryptKeyStore> s = TKvNCryptKeyStore::Create(u"", false);
      if (s->FindKey(Utf8ToString(name))) code |= 2;
      NCryptOpenKey(s->GetHandle(), Utf8ToString(name).c_str(), 0, 0);
      code |= 4;  // opened: wrong
    } catch (const Exception&) {
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  chmod((TestRoot() + "/config").c_str(), 0700);
}
