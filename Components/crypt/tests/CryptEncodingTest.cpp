// Encoding and decoding of the structure types the certificates use, and
// public-key information out of keys and back into CNG.
#include "KvCertTestTools.h"

using namespace Korvane;
using namespace kvcrypttest;

namespace {

TIntf<IKvMemoryBuffer> Encode(const char* AType, const void* AInfo) {
  return CryptEncodeObjectEx(X509_ASN_ENCODING, AType, AInfo, 0, nullptr);
}

TIntf<IKvMemoryBuffer> Decode(const char* AType, const TIntf<IKvMemoryBuffer>& ADer) {
  return CryptDecodeObjectEx(X509_ASN_ENCODING, AType, ADer->GetBuffer(), static_cast<Cardinal>(ADer->GetSize()), 0,
                             nullptr);
}

std::string HexOf(const TIntf<IKvMemoryBuffer>& ABuffer) {
  return Hex(static_cast<const Byte*>(ABuffer->GetBuffer()), ABuffer->GetSize());
}

std::string HexOf(const CRYPTOAPI_BLOB& ABlob) { return Hex(ABlob.pbData, ABlob.cbData); }

}  // namespace

// Each type encoded, its DER as published, and decoded back to the record.
TEST(CryptEncoding, StructureTypesRoundTrip) {
  UseDefaultKeyFolders();
  // An object identifier and an algorithm identifier.
  const char* oid = "1.2.840.113549.1.1.11";
  TIntf<IKvMemoryBuffer> der = Encode(StructType(X509_OBJECT_IDENTIFIER), &oid);
  EXPECT_EQ(HexOf(der), "06092a864886f70d01010b");
  EXPECT_STREQ(*static_cast<LPSTR*>(Decode(StructType(X509_OBJECT_IDENTIFIER), der)->GetBuffer()), oid);
  Byte null[] = {0x05, 0x00};
  CRYPT_ALGORITHM_IDENTIFIER alg{const_cast<LPSTR>(oid), {2, null}};
  der = Encode(StructType(X509_ALGORITHM_IDENTIFIER), &alg);
  EXPECT_EQ(HexOf(der), "300d06092a864886f70d01010b0500");
  TIntf<IKvMemoryBuffer> algBack = Decode(StructType(X509_ALGORITHM_IDENTIFIER), der);
  auto* a = static_cast<CRYPT_ALGORITHM_IDENTIFIER*>(algBack->GetBuffer());
  EXPECT_STREQ(a->pszObjId, oid);
  EXPECT_EQ(HexOf(a->Parameters), "0500");

  // Subject key identifier, authority key identifier, signing time.
  Byte id[] = {1, 2, 3, 4};
  CRYPT_DATA_BLOB keyId{4, id};
  der = Encode(szOID_SUBJECT_KEY_IDENTIFIER, &keyId);
  EXPECT_EQ(HexOf(der), "040401020304");
  EXPECT_EQ(HexOf(*static_cast<CRYPT_DATA_BLOB*>(Decode(szOID_SUBJECT_KEY_IDENTIFIER, der)->GetBuffer())), "01020304");
  TIntf<IKvMemoryBuffer> issuer = CertStrToName(X509_ASN_ENCODING, u"CN=Issuer", CERT_X500_NAME_STR);
  Byte serialLE[] = {0x03, 0x02, 0x01};
  CERT_AUTHORITY_KEY_ID_INFO aki{{4, id},
                                 {static_cast<DWORD>(issuer->GetSize()), static_cast<BYTE*>(issuer->GetBuffer())},
                                 {3, serialLE}};
  der = Encode(szOID_AUTHORITY_KEY_IDENTIFIER, &aki);
  TIntf<IKvMemoryBuffer> akiBack = Decode(szOID_AUTHORITY_KEY_IDENTIFIER, der);
  auto* back = static_cast<CERT_AUTHORITY_KEY_ID_INFO*>(akiBack->GetBuffer());
  EXPECT_EQ(HexOf(back->KeyId), "01020304");
  EXPECT_EQ(HexOf(back->CertIssuer), HexOf(issuer));
  EXPECT_EQ(HexOf(back->CertSerialNumber), "030201");
  EXPECT_EQ(HexOf(der).substr(0, 16), "3020800401020304");
  for (const auto& [secs, hex] : {std::pair<int64_t, const char*>{1293840000, "170d3131303130313030303030305a"},
                                  {2524608000, "180f32303530303130313030303030305a"}}) {
    const uint64_t ticks = static_cast<uint64_t>(secs + 11644473600LL) * 10000000ULL;
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    der = Encode(szOID_RSA_signingTime, &ft);
    EXPECT_EQ(HexOf(der), hex);  // UTCTime until 2049, then GeneralizedTime
    const FILETIME t = *static_cast<FILETIME*>(Decode(szOID_RSA_signingTime, der)->GetBuffer());
    EXPECT_EQ(t.dwLowDateTime, ft.dwLowDateTime);
    EXPECT_EQ(t.dwHighDateTime, ft.dwHighDateTime);
  }

  // An RSA public-key blob and PKCS #1, both ways.
  TIntf<IKvNCryptKeyStore> store = TKvNCryptKeyStore::Create(u"", false);
  TIntf<IKvNCryptKey> key = store->GenerateKey(calgRSA, 1024, true);
  key->GetHandle();
  const TKvBytes pub = key->ToBytes(caktPublic, cakfCSP);
  der = Encode(StructType(RSA_CSP_PUBLICKEYBLOB), pub.GetBuffer());
  TIntf<IKvMemoryBuffer> blob = Decode(StructType(RSA_CSP_PUBLICKEYBLOB), der);
  EXPECT_EQ(TKvBytes::FromBuffer(blob->GetBuffer(), static_cast<Integer>(blob->GetSize())), pub);
  const TKvBytes priv = key->ToBytes(caktPrivate, cakfCSP);
  der = Encode(StructType(PKCS_RSA_PRIVATE_KEY), priv.GetBuffer());
  blob = Decode(StructType(PKCS_RSA_PRIVATE_KEY), der);
  EXPECT_EQ(TKvBytes::FromBuffer(blob->GetBuffer(), static_cast<Integer>(blob->GetSize())), priv);
}

// The alternative names of the fixture, decoded, and encoded back to the
// same bytes openssl wrote.
TEST(CryptEncoding, AlternativeNames) {
  ASSERT_TRUE(CertFixtures().Ok);
  std::string san;
  for (const std::string& e : Split(CertFixtures().Get("rsa.extensions"), '|'))
    if (e.rfind("2.5.29.17,", 0) == 0) san = Split(e, ',')[2];
  const TKvBytes der = TKvBytes::Decode(AsciiToString(san), beHexEncoded);
  TIntf<IKvMemoryBuffer> b = CryptDecodeObjectEx(X509_ASN_ENCODING, StructType(X509_ALTERNATE_NAME), der.GetBuffer(),
                                                 der.GetSize(), 0, nullptr);
  const auto* info = static_cast<const CERT_ALT_NAME_INFO*>(b->GetBuffer());
  ASSERT_EQ(info->cAltEntry, 4u);
  EXPECT_EQ(info->rgAltEntry[0].dwAltNameChoice, CERT_ALT_NAME_RFC822_NAME);
  EXPECT_EQ(String(info->rgAltEntry[0].pwszRfc822Name), u"alice@example.com");
  EXPECT_EQ(String(info->rgAltEntry[2].pwszDNSName), u"b.example.com");
  EXPECT_EQ(info->rgAltEntry[3].dwAltNameChoice, CERT_ALT_NAME_IP_ADDRESS);
  EXPECT_EQ(HexOf(info->rgAltEntry[3].IPAddress), "c0000207");
  TIntf<IKvMemoryBuffer> again = CryptEncodeObjectEx(X509_ASN_ENCODING, StructType(X509_ALTERNATE_NAME), info, 0,
                                                     nullptr);
  EXPECT_EQ(HexOf(again), san);
  // Malformed input raises, typed.
  const Byte bad[] = {0x30, 0x05, 0x82, 0x09, 0x61};
  TRaised r = Catch([&] { CryptDecodeObjectEx(X509_ASN_ENCODING, StructType(X509_ALTERNATE_NAME), bad, 5, 0, nullptr); });
  EXPECT_EQ(r.ClassName, u"EKvCRYPT_ASN1_BADTAG");
}

// A key's public-key information, from a CNG key and from a legacy
// provider, and back into CNG as the same key.
TEST(CryptEncoding, PublicKeyInformation) {
  UseDefaultKeyFolders();
  TIntf<IKvNCryptKeyStore> store = TKvNCryptKeyStore::Create(u"", false);
  TIntf<IKvNCryptKey> key = store->GenerateKey(calgRSA, 2048, true);
  const NCRYPT_KEY_HANDLE h = key->GetHandle();
  Cardinal len = 0;
  auto* info = CryptExportPublicKeyInfoEx(h, CERT_NCRYPT_KEY_SPEC, X509_ASN_ENCODING, nullptr, 0, len);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->Algorithm.pszObjId, "1.2.840.113549.1.1.1");
  BCRYPT_KEY_HANDLE cng = CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info, 0, nullptr);
  const ULONG n = BCryptExportKey(cng, nullptr, u"RSAPUBLICBLOB", nullptr, 0, 0);
  TKvBytes blob = TKvBytes::Create(n);
  blob.SetSize(BCryptExportKey(cng, nullptr, u"RSAPUBLICBLOB", blob.GetBuffer(), n, 0));
  BCryptDestroyKey(cng);
  EXPECT_EQ(blob, key->ToBytes(caktPublic, cakfCNG));
  // The caller's-buffer form: the size, then the same record.
  const Cardinal need = CryptExportPublicKeyInfo(h, CERT_NCRYPT_KEY_SPEC, X509_ASN_ENCODING, nullptr, 0);
  EXPECT_EQ(need, len);
  std::vector<uint64_t> own((need + 7) / 8);
  auto* mine = reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(own.data());
  EXPECT_EQ(CryptExportPublicKeyInfo(h, CERT_NCRYPT_KEY_SPEC, X509_ASN_ENCODING, mine, need), need);
  EXPECT_EQ(HexOf(CRYPTOAPI_BLOB{mine->PublicKey.cbData, mine->PublicKey.pbData}),
            HexOf(CRYPTOAPI_BLOB{info->PublicKey.cbData, info->PublicKey.pbData}));
  TRaised r = Catch([&] { CryptExportPublicKeyInfo(h, CERT_NCRYPT_KEY_SPEC, X509_ASN_ENCODING, mine, need - 1); });
  EXPECT_EQ(r.Message, Prefix(u"CryptExportPublicKeyInfo") + u"ERROR_MORE_DATA");
  FreeMem(info);

  // A legacy provider's exchange key.
  HCRYPTPROV prov = CryptAcquireContext(u"", u"", PROV_RSA_AES, CRYPT_VERIFYCONTEXT, false);
  CryptDestroyKey(CryptGenKey(prov, AT_KEYEXCHANGE, 1024u << 16));
  info = CryptExportPublicKeyInfoEx(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, 0, len);
  EXPECT_STREQ(info->Algorithm.pszObjId, "1.2.840.113549.1.1.1");
  EXPECT_GT(info->PublicKey.cbData, 128u);
  FreeMem(info);
  r = Catch([&] { CryptExportPublicKeyInfoEx(prov, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, 0, len); });
  EXPECT_EQ(r.Message, Prefix(u"CryptExportPublicKeyInfoEx") + u"NTE_NO_KEY");
  CryptReleaseContext(prov);
}
