#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "RsaTestKeys.h"
#include "uKvCryptUtils.h"

using namespace Korvane;
using namespace kvrsatest;

namespace {

TBytes ContentOf(TKvMemoryStream* S) {
  const Byte* p = static_cast<const Byte*>(S->Buffer());
  return TBytes(p, p + S->Size());
}

TBytes PubDer(const TBytes& ABlob) {
  std::unique_ptr<TKvMemoryStream> s(PUBBlobToDER(ABlob));
  return ContentOf(s.get());
}
TBytes PrivDer(const TBytes& ABlob) {
  std::unique_ptr<TKvMemoryStream> s(PrivKeyToDER(ABlob));
  return ContentOf(s.get());
}

template <class F>
std::string MessageOf(F AFn) {
  try {
    AFn();
  } catch (const Exception& e) {
    return StringToUtf8(e.Message());
  }
  return "(no exception)";
}

std::unique_ptr<TKvMemoryStream> TextStream(const std::string& AText) {
  std::unique_ptr<TKvMemoryStream> s(TKvMemoryStream::Create(4096));
  s->WriteBuffer(AText.data(), static_cast<Int64>(AText.size()));
  s->SetPosition(0);
  return s;
}

// A DER INTEGER as a careless writer makes it: every value at its blob size.
void PutPaddedInteger(Bytes& AOut, const Bytes& ALe) {
  Bytes be(ALe.rbegin(), ALe.rend());
  if (be[0] & 0x80) be.insert(be.begin(), 0);
  AOut.push_back(0x02);
  if (be.size() >= 256) {
    AOut.insert(AOut.end(), {0x82, static_cast<uint8_t>(be.size() >> 8), static_cast<uint8_t>(be.size())});
  } else if (be.size() >= 128) {
    AOut.insert(AOut.end(), {0x81, static_cast<uint8_t>(be.size())});
  } else {
    AOut.push_back(static_cast<uint8_t>(be.size()));
  }
  AOut.insert(AOut.end(), be.begin(), be.end());
}

}  // namespace

TEST(CryptUtils, PublicBlobBecomesOpenSSLsSubjectPublicKeyInfoAndBack) {
  TRsaKey key(2048);
  const TBytes blob = key.PublicBlob();
  ASSERT_EQ(blob.size(), 276u);
  const TBytes der = PubDer(blob);
  ASSERT_EQ(der.size(), 294u);
  EXPECT_EQ(Hex(Bytes(der.begin(), der.begin() + 24)), "30820122300d06092a864886f70d01010105000382010f00");
  EXPECT_EQ(Hex(Bytes(der.begin() + 24, der.begin() + 33)), "3082010a0282010100");  // the modulus's sign byte
  EXPECT_EQ(Hex(der), Hex(key.PublicDer()));

  const std::string dir = TempDir();
  WriteFile(dir + "/pub.der", der);
  const std::string text = Shell("openssl rsa -pubin -inform DER -in " + dir + "/pub.der -text -noout 2>&1");
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << text;
  EXPECT_NE(text.find("Exponent: 65537 (0x10001)"), std::string::npos) << text;

  EXPECT_EQ(Hex(DERToPUBBlob(der, true)), Hex(blob));
  std::unique_ptr<TDERStream> s(New<TDERStream>());
  s->WriteBuffer(der.data(), static_cast<Int64>(der.size()));
  s->SetPosition(0);
  EXPECT_EQ(Hex(DERToPUBBlob(s.get(), false)), Hex(blob));
}

TEST(CryptUtils, LengthsAreWrittenInTheirShortestForm) {
  const struct {
    Word Length;
    const char* Der;
  } cases[] = {{0, "00"}, {127, "7f"}, {128, "8180"}, {255, "81ff"}, {256, "820100"}, {65535, "82ffff"}};
  for (const auto& c : cases) {
    std::unique_ptr<TDERStream> s(New<TDERStream>());
    s->WriteLength(c.Length);
    TBytes b = ContentOf(s.get());
    ReverseBytes(b);
    EXPECT_EQ(Hex(b), c.Der) << c.Length;
    s->SetPosition(0);
    s->SetSize(0);
    s->WriteBuffer(b.data(), static_cast<Int64>(b.size()));
    s->SetPosition(0);
    EXPECT_EQ(s->ReadLength(), c.Length);
  }
  const struct {
    Int64 Value;
    const char* Der;
  } ints[] = {{0, "020100"}, {1, "020101"}, {127, "02017f"}, {128, "02020080"}, {65537, "0203010001"},
              {0x80000000LL, "02050080000000"}};
  for (const auto& c : ints) {
    std::unique_ptr<TDERStream> s(New<TDERStream>());
    s->WriteUnsignedInt(c.Value);
    TBytes b = ContentOf(s.get());
    ReverseBytes(b);
    EXPECT_EQ(Hex(b), c.Der) << c.Value;
  }
  Byte none[] = {9, 8, 7};
  ReverseBytes(none, 0);
  EXPECT_EQ(Hex(none, 3), "090807");
}

TEST(CryptUtils, MalformedInputRaisesItsMessage) {
  TRsaKey small(512);
  const TBytes der512 = small.PublicDer();
  TBytes notPrivate = TRsaKey(512).PrivateBlob();
  notPrivate[0] = 6;
  TBytes notRsa2 = TRsaKey(512).PrivateBlob();
  notRsa2[8] = 'X';
  const TBytes pubDer = TRsaKey(1024).PublicDer();
  TBytes bitStringLength = pubDer;
  bitStringLength[19] = 0x85;  // the BIT STRING's length form
  TBytes exponentTooLong = pubDer;
  exponentTooLong[pubDer.size() - 4] = 0x05;

  const struct {
    const char* Name;
    std::function<void()> Call;
    const char* Message;
  } cases[] = {
      {"23-byte public blob", [] { PUBBlobToDER(TBytes(23)); }, "Invalid KeyLength"},
      {"empty DER, raising", [] { DERToPUBBlob(TBytes(), true); }, "Invalid KeyLength"},
      {"empty DER, quiet", [] { DERToPUBBlob(TBytes(), false); }, "Invalid KeyLength"},
      {"512-bit SPKI", [&] { DERToPUBBlob(der512, true); }, "Invalid PEM Data"},
      {"long-form length of 5 bytes", [&] { DERToPUBBlob(bitStringLength, true); }, "Invalid PEM Data"},
      {"5-byte exponent", [&] { DERToPUBBlob(exponentTooLong, true); }, "Invalid PEM Data"},
      {"not a SEQUENCE", [] { DERToPUBBlob(TBytes{0x31, 0x81, 0x01}, true); }, "Invalid data. 48 expected, 49 returned."},
      {"truncated SPKI", [&] { DERToPUBBlob(TBytes(pubDer.begin(), pubDer.begin() + 40), true); }, "Unexpected EOF"},
      {"empty private blob", [] { PrivKeyToDER(TBytes()); }, "Invalid KeyLength"},
      {"public blob as private", [&] { PrivKeyToDER(notPrivate); }, "Invalid PEM Data. 7 expected, 6 returned."},
      {"magic other than RSA2", [&] { PrivKeyToDER(notRsa2); }, "Not a RSA2 Private Key"},
      {"empty private DER", [] { DERToPrivKey(TBytes(), pfkPrivateKeyBlob); }, "Invalid KeyLength"},
      {"short private DER", [] { DERToPrivKey(TBytes{0x30, 0x10, 0x02, 0x01, 0x00}, pkfPVK); }, "Invalid KeyLength"},
      {"three-byte length", [] { DERToPrivKey(TBytes{0x30, 0x83, 1, 0, 0}, pkfPVK); }, "Invalid Data (too long)"},
      {"not an INTEGER",
       [] {
         TBytes d{0x30, 0x20, 0x02, 0x01, 0x00, 0x04, 0x01, 0x05};
         d.resize(0x22);
         DERToPrivKey(d, pkfPVK);
       },
       "Integer expected, however a different type was read!"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf(c.Call), c.Message) << c.Name;

  EXPECT_TRUE(DERToPUBBlob(der512, false).empty());
  EXPECT_TRUE(DERToPUBBlob(TBytes(pubDer.begin(), pubDer.begin() + 40), false).empty());
}

// Strict DER for every key, read back by OpenSSL and by Python, and the
// values kept through both blob forms, zero high bytes included.
TEST(CryptUtils, PrivateKeysRoundTripAsStrictDER) {
  const std::string dir = TempDir();
  constexpr int Keys = 1000;
  int withZeroHighByte = 0;
  for (int i = 0; i < Keys; ++i) {
    TRsaKey key(512);
    if (key.HasZeroHighByte()) ++withZeroHighByte;
    const TBytes blob = key.PrivateBlob();
    const TBytes der = PrivDer(blob);
    ASSERT_EQ(Hex(der), Hex(key.PrivateDer())) << i;
    ASSERT_EQ(Hex(DERToPrivKey(der, pfkPrivateKeyBlob)), Hex(blob)) << i;
    const TBytes pvk = DERToPrivKey(der, pkfPVK);
    ASSERT_EQ(pvk.size(), blob.size() + 24);
    ASSERT_EQ(Hex(TBytes(pvk.begin(), pvk.begin() + 24)),
              Hex(Bytes{0x1e, 0xf1, 0xb5, 0xb0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        static_cast<uint8_t>(blob.size()), static_cast<uint8_t>(blob.size() >> 8), 0, 0}));
    ASSERT_EQ(Hex(PrivDer(pvk)), Hex(der)) << i;
    WriteFile(dir + "/" + std::to_string(i) + ".der", der);
  }
  EXPECT_GT(withZeroHighByte, 0);

  const std::string bad = Shell("cd " + dir +
                                " && for f in *.der; do openssl asn1parse -inform DER -in $f 2>&1 || echo FAILED; "
                                "done | grep -c -e 'BAD INTEGER' -e FAILED");
  EXPECT_EQ(bad, "0");
  const std::string py = Shell(
      "/usr/bin/python3 -c 'import glob,sys\n"
      "from cryptography.hazmat.primitives.serialization import load_der_private_key\n"
      "n=0\n"
      "for f in glob.glob(sys.argv[1]+\"/*.der\"):\n"
      "  load_der_private_key(open(f,\"rb\").read(), None); n+=1\n"
      "print(n)' " +
      dir + " 2>&1");
  EXPECT_EQ(py, std::to_string(Keys));
  Shell("rm -rf " + dir);
}

TEST(CryptUtils, PaddedIntegersAreReadToo) {
  TRsaKey key(1024);
  const TBytes blob = key.PrivateBlob();
  const size_t n8 = key.ModulusBytes(), n16 = n8 / 2;
  Bytes body = {0x02, 0x01, 0x00};
  PutPaddedInteger(body, key.Le(OSSL_PKEY_PARAM_RSA_N, n8));
  PutPaddedInteger(body, Bytes{1, 0, 1, 0, 0, 0});  // 65537 with leading zeros
  PutPaddedInteger(body, key.Le(OSSL_PKEY_PARAM_RSA_D, n8 + 3));
  PutPaddedInteger(body, key.Le(OSSL_PKEY_PARAM_RSA_FACTOR1, n16));
  PutPaddedInteger(body, key.Le(OSSL_PKEY_PARAM_RSA_FACTOR2, n16));
  PutPaddedInteger(body, key.Le(OSSL_PKEY_PARAM_RSA_EXPONENT1, n16 + 1));
  PutPaddedInteger(body, key.Le(OSSL_PKEY_PARAM_RSA_EXPONENT2, n16));
  PutPaddedInteger(body, key.Le(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, n16 + 2));
  Bytes der = {0x30, 0x82, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  der.insert(der.end(), body.begin(), body.end());
  EXPECT_EQ(Hex(DERToPrivKey(der, pfkPrivateKeyBlob)), Hex(blob));
}

TEST(CryptUtils, PKCS8BlocksGiveTheirInnerRSAKey) {
  const std::string dir = TempDir();
  Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + dir + "/rsa.pem 2>/dev/null");
  Shell("openssl pkey -in " + dir + "/rsa.pem -traditional -outform DER -out " + dir + "/rsa1.der 2>/dev/null");
  Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + dir + "/ec.pem 2>/dev/null");
  const Bytes pem = ReadFile(dir + "/rsa.pem"), inner = ReadFile(dir + "/rsa1.der"), ec = ReadFile(dir + "/ec.pem");
  ASSERT_NE(std::string(pem.begin(), pem.end()).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  ASSERT_FALSE(inner.empty());

  String name;
  std::unique_ptr<TKvMemoryStream> s = TextStream(std::string(pem.begin(), pem.end()));
  EXPECT_EQ(Hex(DecodePEMData(s.get(), pemPrivateKey, name)), Hex(inner));
  EXPECT_EQ(name, u"RSA PRIVATE KEY");
  EXPECT_EQ(MessageOf([&] { DecodePEMData(String(ec.begin(), ec.end()), pemPrivateKey); }), "Invalid PEM Data");
  Shell("rm -rf " + dir);
}

TEST(CryptUtils, PEMBlocksAreFoundAmongOtherLines) {
  const std::string body1 = "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA";  // 33 bytes
  const std::string body2 = "AQID";
  const std::string cert = "-----BEGIN CERTIFICATE-----\n" + body1 + "\n-----END CERTIFICATE-----\n";
  const std::string text = "# a comment\n\nSubject: someone\n" + cert + "\n# trailing comment\n\n";
  String block;
  std::unique_ptr<TKvMemoryStream> s = TextStream(text);
  EXPECT_TRUE(GetPEMBlock(s.get(), pemCertificate, block));
  EXPECT_EQ(block, u"-----BEGIN CERTIFICATE-----\r\n" + String(body1.begin(), body1.end()) +
                       u"\r\n-----END CERTIFICATE-----\r\n");
  s = TextStream(text);
  EXPECT_FALSE(GetPEMBlock(s.get(), pemPublicKey, block));
  EXPECT_TRUE(block.empty());

  const struct {
    std::string Text;
    TPEMBlockType Type;
    const char16_t* Name;
    size_t Size;
  } cases[] = {
      {text, pemCertificate, u"CERTIFICATE", 33},
      {text, pemPublicKey, u"", 0},
      {"-----BEGIN PUBLIC KEY-----\r\n" + body1 + "\r\n-----END PUBLIC KEY-----\r\n", pemPublicKey, u"RSA PUBLIC KEY",
       33},
      // two blocks of a type one after the other are joined
      {"-----BEGIN PUBLIC KEY-----\n" + body1 + "\n-----END PUBLIC KEY-----\n-----BEGIN PUBLIC KEY-----\n" + body2 +
           "\n-----END PUBLIC KEY-----\n",
       pemPublicKey, u"RSA PUBLIC KEY", 36},
      {"  -----BEGIN RSA PRIVATE KEY-----  \n" + body2 + "\n-----END RSA PRIVATE KEY-----", pemPrivateKey,
       u"RSA PRIVATE KEY", 3},
      {"-----BEGIN ECDSA_P384 PRIVATE KEY-----\n" + body2 + "\n-----END ECDSA_P384 PRIVATE KEY-----\n",
       pemPrivateKey, u"ECDSA_P384 PRIVATE KEY", 3},
      {"-----BEGIN CERTIFICATE-----\n" + body2 + "\n", pemPrivateKey, u"", 0},
  };
  for (const auto& c : cases) {
    String name = u"old";
    s = TextStream(c.Text);
    const TBytes data = DecodePEMData(s.get(), c.Type, name);
    EXPECT_EQ(data.size(), c.Size) << c.Text;
    EXPECT_EQ(name, c.Name) << c.Text;
    EXPECT_EQ(DecodePEMData(String(c.Text.begin(), c.Text.end()), c.Type).size(), c.Size);
  }
  s = TextStream(text);
  EXPECT_EQ(MessageOf([&] { GetPEMBlock(s.get(), static_cast<TPEMBlockType>(3), block); }),
            "An invalid PEMBlockType was specified!");
}
