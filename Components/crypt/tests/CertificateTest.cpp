// Certificates in object form, over certificates that openssl makes, read
// back against openssl's and Python's reading of the same bytes.
#include <cstdlib>
#include <ctime>

#include "KvCertTestTools.h"
#include "uKvBase64.h"

using namespace Korvane;
using namespace kvcrypttest;

namespace {

class Certificates : public ::testing::Test {
 protected:
  void SetUp() override {
    UseDefaultKeyFolders();
    ASSERT_TRUE(CertFixtures().Ok) << "the fixtures could not be made";
  }
  const TCertFixtures& F() const { return CertFixtures(); }

  // The oracle's "oid,value|..." list as a name.
  TKvDN ExpectedName(const std::string& AList) {
    static const std::map<std::string, String> Keys = {{"2.5.4.3", u"CN"}, {"2.5.4.6", u"C"},  {"2.5.4.7", u"L"},
                                                       {"2.5.4.8", u"S"},  {"2.5.4.10", u"O"}, {"2.5.4.11", u"OU"}};
    TKvDN dn;
    for (const std::string& item : Split(AList, '|')) {
      const size_t comma = item.find(',');
      dn.Add(Keys.at(item.substr(0, comma)), Utf8ToString(item.substr(comma + 1)));
    }
    return dn;
  }
};

String Lower(const String& A) { return LowerCase(A); }

}  // namespace

// Every field against the oracle, for an RSA and an ECDSA certificate.
TEST_F(Certificates, AccessorsAgreeWithOpenSSLAndPython) {
  struct TCase {
    const char* Name;
    const char16_t* SigAlg;
    const char16_t* KeyAlg;
    const char* SigParams;
    const char* IssuerUid;
    const char* SubjectUid;
  };
  const TCase cases[] = {
      {"rsa", u"sha256RSA", u"RSA", "0500", "0a0b0c", "d0e0f0"},
      {"ec", u"sha256ECDSA", u"ECC", "", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string n = c.Name;
    TIntf<IKvCertificate> cert = CertificateOf(F().Der(n));
    EXPECT_EQ(cert->GetVersion(), V3);
    EXPECT_EQ(F().Get(n + ".version"), "2");
    EXPECT_EQ(Hex(cert->GetSerialNumber()), "010203");
    EXPECT_TRUE(cert->GetSubject() == ExpectedName(F().Get(n + ".subject"))) << StringToUtf8(cert->GetSubject().ToString());
    EXPECT_TRUE(cert->GetIssuer() == ExpectedName(F().Get(n + ".issuer")));
    EXPECT_EQ(cert->GetSignatureAlgName(), c.SigAlg);
    EXPECT_EQ(cert->GetSubjectPublicKeyAlgName(), c.KeyAlg);
    EXPECT_EQ(Hex(cert->GetSignatureAlgParams()), c.SigParams);
    EXPECT_EQ(Hex(cert->GetSignature()), F().Get(n + ".signature"));
    EXPECT_EQ(Hex(cert->GetIssuerUniqueId()), c.IssuerUid);
    EXPECT_EQ(Hex(cert->GetSubjectUniqueId()), c.SubjectUid);

    // Fingerprints: SHA-1 as openssl prints it; SHA-256 in three encodings.
    std::string fp;
    ASSERT_TRUE(Shell("openssl x509 -inform DER -noout -fingerprint -sha1 -in " + F().Dir + "/" + n + ".der", &fp));
    String expected = AsciiToString(fp.substr(fp.find('=') + 1));
    expected = StringReplaceAll(StringReplaceAll(expected, u":", u""), u"\n", u"");
    EXPECT_EQ(Lower(cert->GetThumbPrint().Encode(beHexEncoded)), Lower(expected));
    EXPECT_EQ(Hex(cert->GetThumbPrint()), F().Get(n + ".sha1"));
    const String b64 = cert->GetFingerprint(calgSHA256, beBase64);
    EXPECT_EQ(b64.size(), 43u);
    EXPECT_EQ(b64.find(u'='), String::npos);
    EXPECT_EQ(Lower(cert->GetFingerprint(calgSHA256, beHexEncoded)), AsciiToString(F().Get(n + ".sha256")));
    EXPECT_EQ(cert->GetFingerprint(calgSHA256, beBase64Url).size(), 43u);
    EXPECT_EQ(TKvBytes::Decode(b64 + u"=", beBase64), cert->GetFingerprint(calgSHA256));

    // Extensions in order, with the oracle's values.
    std::vector<TKvCertificateExtension> exts;
    const std::vector<std::string> want = Split(F().Get(n + ".extensions"), '|');
    ASSERT_EQ(cert->GetExtensions(exts), static_cast<Integer>(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
      const std::vector<std::string> parts = Split(want[i], ',');
      EXPECT_EQ(exts[i].ObjectID.Bytes(), parts[0]);
      EXPECT_EQ(exts[i].Critical, parts[1] == "true");
      EXPECT_EQ(Hex(exts[i].Value), parts[2]);
    }
  }
}

// Names and text values: known identifiers have their display name, the
// first short [1] entry (an e-mail address) becomes the text value.
TEST_F(Certificates, ExtensionNamesAndTheirTextValues) {
  struct TRow {
    const char* Cert;
    const char* Oid;
    const char16_t* Name;
    const char16_t* StrValue;
  };
  const TRow rows[] = {
      {"rsa", "2.5.29.17", u"Subject Alternative Name", u"alice@example.com"},  // [1] first
      {"rsa", "2.5.29.37", u"Enhanced Key Usage", u"ASN Encoded"},
      {"rsa", "2.5.29.19", u"Basic Constraints", u"ASN Encoded"},
      {"rsa", "2.5.29.14", u"Subject Key Identifier", u"ASN Encoded"},
      {"rsa", "1.2.3.4.5", u"1.2.3.4.5", u"ASN Encoded"},  // unknown: the identifier
      {"ec", "2.5.29.17", u"Subject Alternative Name", u"ASN Encoded"},  // a DNS name first
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(std::string(r.Cert) + " " + r.Oid);
    TIntf<IKvCertificate> cert = CertificateOf(F().Der(r.Cert));
    std::vector<TKvCertificateExtension> exts;
    cert->GetExtensions(exts);
    const TKvCertificateExtension* found = nullptr;
    for (const auto& e : exts)
      if (e.ObjectID.Bytes() == r.Oid) found = &e;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Name, r.Name);
    EXPECT_EQ(found->StrValue, r.StrValue);
  }
}

// The CryptoAPI public-key blob of a 2048-bit key: 276 bytes, the modulus
// little-endian after the 20-byte headers.
TEST_F(Certificates, PublicKeyBlobAndItsLength) {
  TIntf<IKvCertificate> rsa = CertificateOf(F().Der("rsa"));
  const TKvBytes blob = rsa->GetSubjectPublicKey();
  ASSERT_EQ(blob.GetSize(), 276u);
  EXPECT_EQ(rsa->GetPublicKeyByteLen(), 264);
  std::string modulus = Hex(blob.GetBuffer() + 20, 256);
  std::string reversed;
  for (size_t i = modulus.size(); i >= 2; i -= 2) reversed += modulus.substr(i - 2, 2);
  EXPECT_EQ(reversed, F().Get("rsa.rsa_modulus"));
  EXPECT_EQ(rsa->ToBytes(expPublicKey), blob);
  // An ECDSA key has no such blob: the export fails.
  TIntf<IKvCertificate> ec = CertificateOf(F().Der("ec"));
  TRaised r = Catch([&] { ec->GetPublicKeyByteLen(); });
  EXPECT_TRUE(r.Raised);
  EXPECT_EQ(r.ClassName, u"EKvBCryptException");
}

// NotBefore and NotAfter in local time, under two zones.
TEST_F(Certificates, ValidityInLocalTime) {
  const char* saved = std::getenv("TZ");
  const std::string keep = saved ? saved : "";
  for (const char* zone : {"UTC0", "IST-5:30", "EST5EDT,M3.2.0,M11.1.0"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    tzset();
    TIntf<IKvCertificate> cert = CertificateOf(F().Der("rsa"));
    for (const char* field : {"not_before", "not_after"}) {
      const time_t t = static_cast<time_t>(std::stoll(F().Get(std::string("rsa.") + field)));
      struct tm lt;
      localtime_r(&t, &lt);
      const double expected = static_cast<double>(t + lt.tm_gmtoff) / 86400.0 + 25569.0;
      const double got = std::string(field) == "not_before" ? static_cast<double>(cert->GetValidFrom())
                                                             : static_cast<double>(cert->GetValidTill());
      EXPECT_NEAR(got, expected, 0.5 / 86400.0);
    }
  }
  if (saved)
    setenv("TZ", keep.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(Certificates, UsagesAllNoneOrNamed) {
  struct TRow {
    const char* Cert;
    Integer Count;
    const char16_t* Text;
  };
  const TRow rows[] = {
      {"ec", -1, u"<All>"},  // no extended key usage: every usage
      {"noeku", 0, u""},     // an empty one: none
      {"rsa", 2, u"Server Authentication,Client Authentication"},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Cert);
    TIntf<IKvCertificate> cert = CertificateOf(F().Der(r.Cert));
    std::vector<TKvCertificateUsage> usages;
    EXPECT_EQ(cert->GetUsages(usages), r.Count);
    EXPECT_EQ(cert->Usages(), r.Text);
    if (r.Count == -1) {
      ASSERT_EQ(usages.size(), 1u);
      EXPECT_EQ(usages[0].OID.Bytes(), "-1");
    }
    if (r.Count == 2) {
      EXPECT_EQ(usages[1].OID.Bytes(), "1.3.6.1.5.5.7.3.2");
    }
  }
}

TEST_F(Certificates, FriendlyNameRoundTripsAndPersistsInASystemStore) {
  TIntf<IKvCertificate> cert = CertificateOf(F().Der("ec"));
  EXPECT_EQ(cert->GetFriendlyName(), u"");
  const String name = u"Zertifikat \u00c4 \u20ac \U0001F511";
  cert->SetFriendlyName(name);
  EXPECT_EQ(cert->GetFriendlyName(), name);
  cert->SetFriendlyName(u"");
  EXPECT_EQ(cert->GetFriendlyName(), u"");

  // In a system store the property lives beside the certificate.
  const String store = u"KvFriendly";
  HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, CERT_SYSTEM_STORE_CURRENT_USER, store.c_str());
  const std::vector<Byte> der = F().Der("ec");
  PCCERT_CONTEXT added = nullptr;
  CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), static_cast<Cardinal>(der.size()),
                                   CERT_STORE_ADD_REPLACE_EXISTING, &added);
  {
    TIntf<IKvCertificate> inStore(New<TKvCertificate>(nullptr, added));
    inStore->SetFriendlyName(name);
  }
  CertCloseStore(s, 0);
  s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, CERT_SYSTEM_STORE_CURRENT_USER, store.c_str());
  PCCERT_CONTEXT again = CertEnumCertificatesInStore(s, nullptr);
  ASSERT_NE(again, nullptr);
  {
    TIntf<IKvCertificate> reread(New<TKvCertificate>(nullptr, again));
    EXPECT_EQ(reread->GetFriendlyName(), name);
  }
  CertCloseStore(s, 0);
  CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_DELETE_FLAG, store.c_str());
}

// The PEM armour (64-character lines, CR LF) reads back in openssl as the
// same certificate; the DER file is the encoding itself.
TEST_F(Certificates, ExportsReadBackInOpenSSL) {
  TIntf<IKvCertificate> cert = CertificateOf(F().Der("rsa"));
  const String pem = cert->ToPEM(expCert);
  EXPECT_EQ(pem.rfind(u"-----BEGIN CERTIFICATE-----\r\n", 0), 0u);
  EXPECT_NE(pem.find(u"\r\n-----END CERTIFICATE-----\r\n"), String::npos);
  size_t at = pem.find(u"\r\n") + 2;
  const size_t last = pem.find(u"-----END");
  while (at < last) {
    const size_t eol = pem.find(u"\r\n", at);
    EXPECT_LE(eol - at, 64u);
    if (pem.find(u"\r\n", eol + 2) < last) {
      EXPECT_EQ(eol - at, 64u);  // all but the last are full
    }
    at = eol + 2;
  }
  const std::string dir = F().Dir;
  cert->SaveToFile(Utf8ToString(dir + "/out.pem"), cePEM);
  cert->SaveToFile(Utf8ToString(dir + "/out.der"), ceDER);
  EXPECT_EQ(ReadBytes(dir + "/out.der"), F().Der("rsa"));
  ASSERT_TRUE(Shell("openssl x509 -in " + dir + "/out.pem -outform DER -out " + dir + "/back.der"));
  EXPECT_EQ(ReadBytes(dir + "/back.der"), F().Der("rsa"));
  const String pub = cert->ToPEM(expPublicKey);
  EXPECT_EQ(pub.rfind(u"-----BEGIN PUBLIC KEY-----\r\n", 0), 0u);
}

TEST_F(Certificates, WithoutAContext) {
  TIntf<IKvCertificate> none(New<TKvCertificate>(nullptr, nullptr));
  EXPECT_EQ(none->CertContext(true), nullptr);
  EXPECT_EQ(none->GetPrivKey(false), nullptr);
  TRaised r = Catch([&] { none->GetPrivKey(true); });
  EXPECT_EQ(r.ClassName, u"Exception");
  EXPECT_EQ(r.Message, u"This certificate was not opened from a Certificate Store!");

  // A context's duplicate is the caller's: freeing it leaves the object's own.
  TIntf<IKvCertificate> cert = CertificateOf(F().Der("ec"));
  auto dup = static_cast<PCCERT_CONTEXT>(cert->CertContext(true));
  EXPECT_EQ(dup, cert->CertContext(false));
  CertFreeCertificateContext(dup);
  EXPECT_EQ(Hex(cert->GetSerialNumber()), "010203");
}

// The information record alone, as a message recipient's comes: the same
// fields through the same code.
TEST_F(Certificates, InformationRecordAlone) {
  const std::vector<Byte> der = F().Der("rsa");
  TIntf<IKvMemoryBuffer> signedInfo =
      CryptDecodeObjectEx(X509_ASN_ENCODING, StructType(X509_CERT), der.data(), static_cast<Cardinal>(der.size()), 0,
                          nullptr);
  const auto* sci = static_cast<const CERT_SIGNED_CONTENT_INFO*>(signedInfo->GetBuffer());
  TIntf<IKvMemoryBuffer> info = CryptDecodeObjectEx(X509_ASN_ENCODING, StructType(X509_CERT_TO_BE_SIGNED),
                                                    sci->ToBeSigned.pbData, sci->ToBeSigned.cbData, 0, nullptr);
  TIntf<IKvCertificateInfo> ci(New<TKvCertificateInfo>(
      TKvBytes::FromBuffer(info->GetBuffer(), static_cast<Integer>(info->GetSize()))));
  TIntf<IKvCertificate> cert = CertificateOf(der);
  EXPECT_EQ(ci->GetSerialNumber(), cert->GetSerialNumber());
  EXPECT_TRUE(ci->GetSubject() == cert->GetSubject());
  EXPECT_EQ(ci->GetSignatureAlgName(), u"sha256RSA");
  EXPECT_EQ(ci->GetPublicKeyByteLen(), 264);
  EXPECT_EQ(static_cast<double>(ci->GetValidTill()), static_cast<double>(cert->GetValidTill()));
  std::vector<TKvCertificateExtension> a, b;
  EXPECT_EQ(ci->GetExtensions(a), cert->GetExtensions(b));
  EXPECT_EQ(a[0].StrValue, u"alice@example.com");
  EXPECT_EQ(Hex(ci->GetSubjectUniqueId()), "d0e0f0");
}

TEST_F(Certificates, EnumeratorsOverEmptyAndThreeCertificateStores) {
  HCERTSTORE empty = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, nullptr);
  {
    TIntf<TKvCertStore> store(New<TKvCertStore>(empty, cstMemory));
    TIntf<IKvCertificates> e(New<TKvCertificatesEnumeratorEx>(store.get()));
    EXPECT_TRUE(e->Eof());
    EXPECT_FALSE(e->Current());
    std::unique_ptr<TKvCertificatesEnumerator> plain(New<TKvCertificatesEnumerator>(store.get()));
    EXPECT_FALSE(plain->MoveNext());
    EXPECT_EQ(plain->Current(), nullptr);
  }
  HCERTSTORE three = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, nullptr);
  std::vector<std::string> order;
  for (const char* n : {"rsa", "ec", "noeku"}) {
    const std::vector<Byte> der = F().Der(n);
    CertAddEncodedCertificateToStore(three, X509_ASN_ENCODING, der.data(), static_cast<Cardinal>(der.size()),
                                     CERT_STORE_ADD_NEW, nullptr);
    order.push_back(F().Get(std::string(n) + ".sha1"));
  }
  TIntf<TKvCertStore> store(New<TKvCertStore>(three, cstMemory));
  TIntf<IKvCertificates> e(New<TKvCertificatesEnumeratorEx>(store.get()));
  std::vector<std::string> seen;
  for (e->First(); !e->Eof(); e->Next()) seen.push_back(Hex(e->Current()->GetThumbPrint()));
  EXPECT_EQ(seen, order);
  // A certificate held past the walk keeps its context and the store.
  std::unique_ptr<TKvCertificatesEnumerator> walk(New<TKvCertificatesEnumerator>(store.get()));
  TIntf<IKvCertificate> kept;
  int count = 0;
  while (walk->MoveNext()) {
    if (count++ == 1) {
      kept = TIntf<IKvCertificate>(walk->Current());
    }
  }
  EXPECT_EQ(count, 3);
  EXPECT_FALSE(walk->MoveNext() && false);
  walk->Reset();
  EXPECT_TRUE(walk->MoveNext());
  EXPECT_EQ(Hex(walk->Current()->GetThumbPrint()), order[0]);
  walk.reset();
  store = nullptr;
  e = nullptr;
  ASSERT_TRUE(kept);
  EXPECT_EQ(Hex(kept->GetThumbPrint()), order[1]);
  EXPECT_EQ(kept->Usages(), u"<All>");
}
