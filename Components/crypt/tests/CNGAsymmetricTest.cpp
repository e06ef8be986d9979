#include <gtest/gtest.h>

#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/pem.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "RsaTestKeys.h"
#include "uKvCNG.h"

using namespace Korvane;
using namespace kvrsatest;

namespace {

TKvBytes KB(const Bytes& A) { return TKvBytes(TBytes(A.begin(), A.end())); }
Bytes B(const TKvBytes& A) { return Bytes(A.GetBuffer(), A.GetBuffer() + A.GetSize()); }

TKvBytes Digest(TKvCryptHashAlgorithm AHash, const std::string& AData) {
  return TKvBCryptHashProvider::Hash(AHash, u"")->HashBytes(KB(Bytes(AData.begin(), AData.end())));
}

struct TFailure {
  std::string Class;
  std::string Message;
};
template <class F>
TFailure FailureOf(F AFn) {
  try {
    AFn();
  } catch (const Exception& e) {
    return {StringToUtf8(e.ClassName()), StringToUtf8(e.Message())};
  }
  return {"(none)", ""};
}

TIntf<IKvBCryptSignature> Sig(TKvCryptSignatureAlgorithm A) { return TKvBCryptSignatureProvider::Signature(A, u""); }

std::string PemOf(EVP_PKEY* AKey, bool APrivate) {
  BIO* b = BIO_new(BIO_s_mem());
  if (APrivate)
    PEM_write_bio_PrivateKey(b, AKey, nullptr, nullptr, 0, nullptr, nullptr);
  else
    PEM_write_bio_PUBKEY(b, AKey);
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}
void WriteText(const std::string& APath, const std::string& AText) { WriteFile(APath, Bytes(AText.begin(), AText.end())); }

Bytes Be(EVP_PKEY* AKey, const char* AName, size_t ASize) {
  BIGNUM* n = nullptr;
  EVP_PKEY_get_bn_param(AKey, AName, &n);
  Bytes b(ASize);
  BN_bn2binpad(n, b.data(), static_cast<int>(ASize));
  BN_free(n);
  return b;
}
void PutU32(Bytes& AOut, uint32_t AValue) { TRsaKey::PutU32(AOut, AValue); }

// The system's ECC private blob of an OpenSSL key.
Bytes EccPrivateBlob(EVP_PKEY* AKey, uint32_t AMagic, size_t ABytes) {
  Bytes b;
  PutU32(b, AMagic);
  PutU32(b, static_cast<uint32_t>(ABytes));
  TRsaKey::Append(b, Be(AKey, OSSL_PKEY_PARAM_EC_PUB_X, ABytes));
  TRsaKey::Append(b, Be(AKey, OSSL_PKEY_PARAM_EC_PUB_Y, ABytes));
  TRsaKey::Append(b, Be(AKey, OSSL_PKEY_PARAM_PRIV_KEY, ABytes));
  return b;
}

// The system's DSA private blob of an OpenSSL key (second version above 1024 bits).
Bytes DsaPrivateBlob(EVP_PKEY* AKey) {
  const size_t n = static_cast<size_t>(EVP_PKEY_get_bits(AKey) + 7) / 8;
  BIGNUM* q = nullptr;
  EVP_PKEY_get_bn_param(AKey, OSSL_PKEY_PARAM_FFC_Q, &q);
  const size_t ql = static_cast<size_t>(BN_num_bytes(q));
  BN_free(q);
  Bytes b;
  if (n <= 128) {
    PutU32(b, 0x56505344);
    PutU32(b, static_cast<uint32_t>(n));
    b.insert(b.end(), 24, 0xFF);  // count and seed
    TRsaKey::Append(b, Be(AKey, OSSL_PKEY_PARAM_FFC_Q, 20));
  } else {
    PutU32(b, 0x32565044);
    PutU32(b, static_cast<uint32_t>(n));
    PutU32(b, 1);
    PutU32(b, 1);
    PutU32(b, static_cast<uint32_t>(ql));
    PutU32(b, static_cast<uint32_t>(ql));
    b.insert(b.end(), 4 + ql, 0xFF);  // count and seed
    TRsaKey::Append(b, Be(AKey, OSSL_PKEY_PARAM_FFC_Q, ql));
  }
  TRsaKey::Append(b, Be(AKey, OSSL_PKEY_PARAM_FFC_P, n));
  TRsaKey::Append(b, Be(AKey, OSSL_PKEY_PARAM_FFC_G, n));
  TRsaKey::Append(b, Be(AKey, OSSL_PKEY_PARAM_PUB_KEY, n));
  TRsaKey::Append(b, Be(AKey, OSSL_PKEY_PARAM_PRIV_KEY, n <= 128 ? 20 : ql));
  return b;
}

// r and s side by side to DER, and back.
Bytes RawToDer(const Bytes& ARaw) {
  ECDSA_SIG* s = ECDSA_SIG_new();
  const int half = static_cast<int>(ARaw.size() / 2);
  ECDSA_SIG_set0(s, BN_bin2bn(ARaw.data(), half, nullptr), BN_bin2bn(ARaw.data() + half, half, nullptr));
  unsigned char* out = nullptr;
  const int n = i2d_ECDSA_SIG(s, &out);
  Bytes der(out, out + n);
  OPENSSL_free(out);
  ECDSA_SIG_free(s);
  return der;
}
Bytes DerToRaw(const Bytes& ADer, size_t AHalf) {
  const unsigned char* at = ADer.data();
  ECDSA_SIG* s = d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(ADer.size()));
  Bytes raw(2 * AHalf);
  BN_bn2binpad(ECDSA_SIG_get0_r(s), raw.data(), static_cast<int>(AHalf));
  BN_bn2binpad(ECDSA_SIG_get0_s(s), raw.data() + AHalf, static_cast<int>(AHalf));
  ECDSA_SIG_free(s);
  return raw;
}

const char* DgstName(TKvCryptHashAlgorithm A) {
  switch (A) {
    case calgSHA1: return "sha1";
    case calgSHA256: return "sha256";
    case calgSHA384: return "sha384";
    default: return "sha512";
  }
}

class CNGAsymmetric : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Dir = new std::string(TempDir()); }
  static void TearDownTestSuite() {
    Shell("rm -rf " + *Dir);
    delete Dir;
  }
  static std::string Path(const std::string& AName) { return *Dir + "/" + AName; }
  static std::string* Dir;
};
std::string* CNGAsymmetric::Dir = nullptr;

}  // namespace

TEST_F(CNGAsymmetric, KeySizeRulesAndTheirDefaults) {
  const struct {
    TKvCryptAlgorithm Alg;
    Word Bits;
    Cardinal Strength;    // 0: fails
    const char* Message;  // start of the assertion's text
  } cases[] = {
      {calgRSA_SIGN, 0, 1024, ""},
      {calgRSA_SIGN, 448, 0, "512 bits is the minimum length!"},
      {calgRSA_SIGN, 1000, 0, "The provided keybit length must be a multiple of 64!"},
      {calgRSA_SIGN, 16448, 0, "16384 bits is the maximum length!"},
      {calgRSA_SIGN, 576, 576, ""},
      {calgRSA, 0, 1024, ""},
      {calgRSA, 500, 0, "512 bits is the minimum length!"},
      {calgDSA, 0, 1024, ""},
      {calgDSA, 3136, 0, "3072 bits is the maximum length!"},
      {calgDSA, 1050, 0, "The provided keybit length must be a multiple of 64!"},
      {calgDH, 4160, 0, "4096 bits is the maximum length!"},
      {calgECDSA, 0, 256, ""},
      {calgECDSA, 384, 384, ""},
      {calgECDSA, 300, 0, "Only 256, 384, 521 bitlengts are supported!"},
      {calgECDH, 512, 0, "Only 256, 384, 521 bitlengts are supported!"},
      {calgECDSA_P256, 384, 0, "The key bitlength for ECDSA_P256 is 256"},
      {calgECDSA_P256, 0, 256, ""},
      {calgECDSA_P384, 256, 0, "The key bitlength for ECDSA_P384 is 384"},
      {calgECDSA_P521, 0, 521, ""},
      {calgECDSA_P521, 512, 0, "The key bitlength for ECDSA_P521 is 521"},
      {calgECDH_P384, 521, 0, "The key bitlength for ECDSA_P384 is 384"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(StringToUtf8(KvCryptAlgorithm[c.Alg])) + " " + std::to_string(c.Bits));
    std::function<Cardinal()> make;
    if (c.Alg == calgRSA)
      make = [&] { return TKvBCrypt::Cipher().RSA()->GenerateKeyPair(c.Bits)->GetKeyStrength(); };
    else if (c.Alg >= calgDH && c.Alg <= calgECDH_P521)
      make = [&] {
        return TKvBCrypt::KeyDerivation().GenerateKeyPair(c.Alg, c.Bits, cakfCNG)->GetKeyStrength();
      };
    else
      make = [&] { return Sig(c.Alg)->GenerateKeyPair(c.Bits)->GetKeyStrength(); };
    if (c.Strength) {
      EXPECT_EQ(make(), c.Strength);
    } else {
      const TFailure f = FailureOf(make);
      EXPECT_EQ(f.Class, "EAssertionFailed");
      EXPECT_EQ(f.Message.substr(0, std::strlen(c.Message)), c.Message);
    }
  }
}

TEST_F(CNGAsymmetric, ACryptoAPIPublicBlobImportsAsACNGBlob) {
  TRsaKey key(2048);
  TIntf<IKvBCryptVerifyPubKey> pub = Sig(calgRSA_SIGN)->ImportPublicKey(KB(key.PublicBlob()), cakfCSP);
  const Bytes cng = B(pub->ExportPublicKey(cakfCNG));
  Bytes expected = {'R', 'S', 'A', '1'};
  PutU32(expected, 2048);
  PutU32(expected, 3);
  PutU32(expected, 256);
  PutU32(expected, 0);
  PutU32(expected, 0);
  expected.insert(expected.end(), {0x01, 0x00, 0x01});
  TRsaKey::Append(expected, Be(key.P, OSSL_PKEY_PARAM_RSA_N, 256));
  EXPECT_EQ(Hex(cng), Hex(expected));
  EXPECT_EQ(pub->GetKeyStrength(), 2048u);
  EXPECT_EQ(Hex(B(pub->ExportPublicKey(cakfCSP))), Hex(key.PublicBlob()));
  EXPECT_EQ(Hex(B(pub->ExportPublicKey(cakfDER))), Hex(key.PublicDer()));
}

// A private key exported in each format its algorithm allows and imported on
// a new object is the same key: the same public half, and it signs what the
// first one verifies.
TEST_F(CNGAsymmetric, KeysRoundTripInEveryFormatTheirAlgorithmAllows) {
  const struct {
    TKvCryptAlgorithm Alg;
    Word Bits;
    std::vector<TKvCryptASymKeyFormat> Formats;
  } cases[] = {
      {calgRSA_SIGN, 1024, {cakfCNG, cakfCSP, cakfDER, cakfPEM, cakfOpaque}},
      {calgDSA, 1024, {cakfCNG}},
      {calgDSA, 2048, {cakfCNG}},
      {calgECDSA_P256, 0, {cakfCNG}},
      {calgECDSA_P384, 0, {cakfCNG}},
      {calgECDSA_P521, 0, {cakfCNG}},
      {calgECDSA, 384, {cakfCNG}},
  };
  const TKvBytes digest = Digest(calgSHA1, "round trip");
  for (const auto& c : cases) {
    TIntf<IKvBCryptSignature> sig = Sig(c.Alg);
    TIntf<IKvBCryptSignVerifyKey> key = sig->GenerateKeyPair(c.Bits);
    const Bytes pub = B(key->ExportPublicKey(cakfCNG));
    for (TKvCryptASymKeyFormat f : c.Formats) {
      SCOPED_TRACE(StringToUtf8(KvCryptAlgorithm[c.Alg]) + " format " + std::to_string(f));
      TIntf<IKvBCryptSignature> other = Sig(c.Alg);
      if (c.Alg == calgECDSA) other->SetECCurveName(u"nistP384");
      TIntf<IKvBCryptSignPrivKey> priv = other->ImportPrivateKey(key->ExportPrivateKey(f), f);
      EXPECT_EQ(Hex(B(priv->ExportPublicKey(cakfCNG))), Hex(pub));
      EXPECT_TRUE(key->VerifySignature(digest, priv->SignHash(digest)));
      TIntf<IKvBCryptVerifyPubKey> pubKey = other->ImportPublicKey(key->ExportPublicKey(f), f);
      EXPECT_EQ(Hex(B(pubKey->ExportPublicKey(cakfCNG))), Hex(pub));
      EXPECT_TRUE(pubKey->VerifySignature(digest, key->SignHash(digest)));
    }
  }
  // The RSA cipher's keys, and the PEM texts.
  TIntf<IKvBCryptASymKey> rsa = TKvBCrypt::Cipher().RSA()->GenerateKeyPair(1024);
  for (TKvCryptASymKeyFormat f : {cakfCNG, cakfCSP, cakfDER, cakfPEM, cakfOpaque}) {
    TIntf<IKvBCryptASymPrivKey> priv = TKvBCrypt::Cipher().RSA()->ImportPrivateKey(rsa->ExportPrivateKey(f), f);
    // n, e and the primes; the import derives the other values, as the system's does
    EXPECT_EQ(Hex(B(priv->ExportPrivateKey(cakfCNG))), Hex(B(rsa->ExportPrivateKey(cakfCNG)))) << f;
  }
  TIntf<IKvBCryptSignVerifyKey> key = Sig(calgRSA_SIGN)->GenerateKeyPair(2048);
  const String pubPem = key->ExportPublicKeyToPEM();
  TIntf<IKvBCryptVerifyPubKey> fromPem = Sig(calgRSA_SIGN)->ImportPublicKey(pubPem);
  EXPECT_EQ(Hex(B(fromPem->ExportPublicKey(cakfCNG))), Hex(B(key->ExportPublicKey(cakfCNG))));
  EXPECT_EQ(Hex(B(Sig(calgRSA_SIGN)->ImportPrivateKey(key->ExportPrivateKeyToPEM())->ExportPrivateKey(cakfCNG))),
            Hex(B(key->ExportPrivateKey(cakfCNG))));
  for (const String& pem : {pubPem, key->ExportPrivateKeyToPEM(), rsa->ToPEM(caktPrivate)}) {
    std::vector<String> lines;
    size_t at = 0;
    for (size_t e; (e = pem.find(u"\r\n", at)) != String::npos; at = e + 2) lines.push_back(pem.substr(at, e - at));
    EXPECT_EQ(at, pem.size()) << "CR LF after every line";
    ASSERT_GE(lines.size(), 3u);
    for (size_t i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 64u);
    EXPECT_LE(lines[lines.size() - 2].size(), 64u);
  }
  EXPECT_EQ(pubPem.substr(0, 28), u"-----BEGIN PUBLIC KEY-----\r\n");
  EXPECT_EQ(key->ExportPrivateKeyToPEM().substr(0, 33), u"-----BEGIN RSA PRIVATE KEY-----\r\n");
  EXPECT_EQ(rsa->ToPEM(caktPrivate).substr(0, 33), u"-----BEGIN RSA PRIVATE KEY-----\r\n");
  // OpenSSL reads both texts.
  WriteText(Path("ours_pub.pem"), StringToUtf8(pubPem));
  WriteText(Path("ours_priv.pem"), StringToUtf8(key->ExportPrivateKeyToPEM()));
  EXPECT_NE(Shell("openssl pkey -pubin -in " + Path("ours_pub.pem") + " -noout -text 2>&1").find("2048 bit"),
            std::string::npos);
  EXPECT_NE(Shell("openssl pkey -in " + Path("ours_priv.pem") + " -check -noout 2>&1").find("valid"),
            std::string::npos);
}

TEST_F(CNGAsymmetric, FormatsAnAlgorithmHasNotAreRefused) {
  TIntf<IKvBCryptSignVerifyKey> ec = Sig(calgECDSA_P256)->GenerateKeyPair(0);
  TIntf<IKvBCryptSignVerifyKey> dsa = Sig(calgDSA)->GenerateKeyPair(1024);
  const TKvBytes some = KB(Bytes{1, 2, 3});
  const TKvBytes digest = Digest(calgSHA256, "x");
  const struct {
    const char* Name;
    std::function<void()> Call;
    const char* Class;
    const char* Message;
  } cases[] = {
      {"ECDSA to CSP", [&] { ec->ExportPrivateKey(cakfCSP); }, "Exception",
       "Eliptic Key Keys can only be exported in the BCrypt format!"},
      {"ECDSA to DER", [&] { ec->ExportPublicKey(cakfDER); }, "Exception", "Unsupported Algorithm!"},
      {"ECDSA to PEM", [&] { ec->ExportPublicKeyToPEM(); }, "Exception", "Unsupported Algorithm!"},
      {"ECDSA from DER", [&] { Sig(calgECDSA_P256)->ImportPublicKey(some, cakfDER); }, "Exception",
       "Eliptic Key Keys can only be imported in the BCrypt format!"},
      {"ECDSA from CSP", [&] { Sig(calgECDSA_P256)->ImportPrivateKey(some, cakfCSP); }, "Exception",
       "Eliptic Key Keys can only be imported in the BCrypt format!"},
      {"DSA from DER", [&] { Sig(calgDSA)->ImportPrivateKey(some, cakfDER); }, "Exception",
       "Only RSA keys can be imported from DER or PEM!"},
      {"DSA from PEM bytes", [&] { Sig(calgDSA)->ImportPublicKey(some, cakfPEM); }, "Exception",
       "Only RSA keys can be imported from DER or PEM!"},
      {"DSA to DER", [&] { dsa->ExportPrivateKey(cakfDER); }, "Exception", "Unsupported Algorithm!"},
      {"DSA private PEM text", [&] { Sig(calgDSA)->ImportPrivateKey(u"text"); }, "EArgumentException",
       "PEM Encoded private keys are only supported by the RSA_SIGN algorithm!"},
      {"ECDSA public PEM text", [&] { Sig(calgECDSA_P384)->ImportPublicKey(u"text"); }, "EArgumentException",
       "PEM Encoded public keys are only supported by the RSA_SIGN algorithm!"},
      {"empty key", [&] { Sig(calgRSA_SIGN)->ImportPublicKey(TKvBytes(), cakfCNG); }, "EAssertionFailed",
       "No data supplied!"},
      {"malformed blob", [&] { Sig(calgRSA_SIGN)->ImportPublicKey(some, cakfCNG); }, "EKvBCryptException",
       "The call to \"BCryptImportKeyPair\""},
      {"wrong curve", [&] { Sig(calgECDSA_P384)->ImportPublicKey(ec->ExportPublicKey(cakfCNG), cakfCNG); },
       "EKvBCryptException", "The call to \"BCryptImportKeyPair\""},
      {"padding info on ECDSA", [&] { ec->SignHash(digest, calgSHA256, 0); }, "EArgumentException",
       "Padding info is only supported by RSA_SIGN!"},
      {"empty hash", [&] { ec->SignHash(TKvBytes()); }, "EAssertionFailed", "No data supplied!"},
  };
  for (const auto& c : cases) {
    const TFailure f = FailureOf(c.Call);
    EXPECT_EQ(f.Class, c.Class) << c.Name;
    EXPECT_EQ(f.Message.substr(0, std::strlen(c.Message)), c.Message) << c.Name;
  }
}

// PKCS #1 v1.5 and PSS signatures, checked against OpenSSL's own both ways.
TEST_F(CNGAsymmetric, RSASignaturesAgreeWithOpenSSL) {
  TRsaKey key(2048);
  WriteText(Path("rsa.pem"), PemOf(key.P, true));
  WriteText(Path("rsa_pub.pem"), PemOf(key.P, false));
  const std::string data = "The quick brown fox jumps over the lazy dog";
  WriteText(Path("data"), data);
  TIntf<IKvBCryptSignature> sig = Sig(calgRSA_SIGN);
  TIntf<IKvBCryptSignPrivKey> priv = sig->ImportPrivateKey(KB(key.PrivateBlob()), cakfCSP);
  TIntf<IKvBCryptVerifyPubKey> pub = sig->ImportPublicKey(KB(key.PublicBlob()), cakfCSP);

  // PKCS #1: ours signs SHA1 only, OpenSSL verifies; OpenSSL's SHA1 to SHA512 verify here.
  TKvBytes sha1 = Digest(calgSHA1, data);
  WriteFile(Path("ours.sig"), B(priv->SignHash(sha1, calgSHA1, 0)));
  EXPECT_EQ(Shell("openssl dgst -sha1 -verify " + Path("rsa_pub.pem") + " -signature " + Path("ours.sig") + " " +
                  Path("data")),
            "Verified OK");
  for (TKvCryptHashAlgorithm h : {calgSHA1, calgSHA256, calgSHA384, calgSHA512}) {
    Shell(std::string("openssl dgst -") + DgstName(h) + " -sign " + Path("rsa.pem") + " -out " + Path("theirs.sig") +
          " " + Path("data"));
    const TKvBytes theirs = KB(ReadFile(Path("theirs.sig")));
    TKvBytes digest = Digest(h, data);
    EXPECT_TRUE(pub->VerifySignature(digest, theirs, h, 0)) << DgstName(h);
    digest.SetByte(0, static_cast<Byte>(digest.GetByte(0) ^ 1));
    EXPECT_FALSE(pub->VerifySignature(digest, theirs, h, 0)) << DgstName(h);
  }
  const TFailure md5 = FailureOf([&] { pub->VerifySignature(Digest(calgMD5, data), KB(Bytes(256, 1)), calgMD5, 0); });
  EXPECT_EQ(md5.Class, "EArgumentException");
  EXPECT_EQ(md5.Message, "A \"salt\" must be greater than 0 for hash algorithms other than SHA1");
  const TFailure sha256 = FailureOf([&] { priv->SignHash(Digest(calgSHA256, data), calgSHA256, 0); });
  EXPECT_EQ(sha256.Class, "EArgumentException");
  EXPECT_EQ(sha256.Message, "A \"salt\" must be greater than 0 for hash algorithms other than SHA1");

  // PSS with a salt of 32 bytes, both ways.
  for (TKvCryptHashAlgorithm h : {calgSHA256, calgSHA512}) {
    const TKvBytes digest = Digest(h, data);
    WriteFile(Path("ours_pss.sig"), B(priv->SignHash(digest, h, 32)));
    EXPECT_EQ(Shell(std::string("openssl dgst -") + DgstName(h) +
                    " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -verify " + Path("rsa_pub.pem") +
                    " -signature " + Path("ours_pss.sig") + " " + Path("data")),
              "Verified OK");
    Shell(std::string("openssl dgst -") + DgstName(h) + " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sign " +
          Path("rsa.pem") + " -out " + Path("theirs_pss.sig") + " " + Path("data"));
    const TKvBytes theirs = KB(ReadFile(Path("theirs_pss.sig")));
    EXPECT_TRUE(pub->VerifySignature(digest, theirs, h, 32));
    EXPECT_FALSE(pub->VerifySignature(Digest(h, data + "."), theirs, h, 32));
  }
  // Python signs with PKCS #1 and SHA-256 over the same key; the JWT check verifies that way.
  const std::string py = Shell(
      "/usr/bin/python3 -c 'import sys\n"
      "from cryptography.hazmat.primitives import hashes, serialization\n"
      "from cryptography.hazmat.primitives.asymmetric import padding\n"
      "k=serialization.load_pem_private_key(open(sys.argv[1],\"rb\").read(), None)\n"
      "print(k.sign(sys.argv[2].encode(), padding.PKCS1v15(), hashes.SHA256()).hex())' " +
      Path("rsa.pem") + " '" + data + "'");
  EXPECT_TRUE(pub->VerifySignature(Digest(calgSHA256, data), KB(FromHex(py)), calgSHA256, 0));
}

TEST_F(CNGAsymmetric, PSSVectorsVerify) {
  const std::string file =
      "/usr/lib/python3/dist-packages/cryptography_vectors/asymmetric/RSA/pkcs-1v2-1d2-vec/pss-vect.txt";
  // One line per signature: modulus, exponent, message, signature.
  const std::string lines = Shell(
      "/usr/bin/python3 -c 'import sys\n"
      "cur=None; vals={}; n=e=None\n"
      "for line in open(sys.argv[1]):\n"
      "  line=line.strip()\n"
      "  if line.startswith(\"#\"):\n"
      "    label=line[1:].strip().rstrip(\":\").strip()\n"
      "    if label==\"Example\" or label.startswith(\"Example \"): n=e=None\n"
      "    cur=label; vals[cur]=\"\"\n"
      "    continue\n"
      "  if line.startswith(\"=\") or not line: \n"
      "    continue\n"
      "  vals[cur]=vals.get(cur,\"\")+line.replace(\" \",\"\")\n"
      "  if cur==\"Modulus\" and n is None: pass\n"
      "  if cur==\"Signature\" and len(vals[cur])==len(vals[\"Modulus\"]):\n"
      "    print(vals[\"Modulus\"], vals[\"Exponent\"] if len(vals[\"Exponent\"])<=8 else \"010001\", "
      "vals[\"Message to be signed\"], vals[cur])\n' " +
      file);
  std::istringstream in(lines);
  std::string n, e, m, s;
  int count = 0;
  while (in >> n >> e >> m >> s) {
    const Bytes mod = FromHex(n), exp = FromHex(e);
    Bytes blob = {'R', 'S', 'A', '1'};
    BIGNUM* bn = BN_bin2bn(mod.data(), static_cast<int>(mod.size()), nullptr);
    PutU32(blob, static_cast<uint32_t>(BN_num_bits(bn)));
    BN_free(bn);
    PutU32(blob, static_cast<uint32_t>(exp.size()));
    PutU32(blob, static_cast<uint32_t>(mod.size()));
    PutU32(blob, 0);
    PutU32(blob, 0);
    TRsaKey::Append(blob, exp);
    TRsaKey::Append(blob, mod);
    TIntf<IKvBCryptVerifyPubKey> pub = Sig(calgRSA_SIGN)->ImportPublicKey(KB(blob), cakfCNG);
    const Bytes msg = FromHex(m);
    TKvBytes digest = TKvBCryptHashProvider::Hash(calgSHA1, u"")->HashBytes(KB(msg));
    EXPECT_TRUE(pub->VerifySignature(digest, KB(FromHex(s)), calgSHA1, 20)) << count;
    digest.SetByte(19, static_cast<Byte>(digest.GetByte(19) ^ 0x80));
    EXPECT_FALSE(pub->VerifySignature(digest, KB(FromHex(s)), calgSHA1, 20)) << count;
    ++count;
  }
  EXPECT_EQ(count, 60);
}

// DSA and ECDSA: ours verified by "openssl dgst -verify", theirs by ours.
TEST_F(CNGAsymmetric, DSAAndECDSASignaturesAgreeWithOpenSSL) {
  struct TCase {
    std::string Name;
    TKvCryptSignatureAlgorithm Alg;
    EVP_PKEY* Key;
    Bytes Blob;
    size_t Half;
  };
  std::vector<TCase> cases;
  for (auto [alg, curve, magic, bytes] : std::vector<std::tuple<TKvCryptAlgorithm, const char*, uint32_t, size_t>>{
           {calgECDSA_P256, "P-256", 0x32534345, 32},
           {calgECDSA_P384, "P-384", 0x34534345, 48},
           {calgECDSA_P521, "P-521", 0x36534345, 66}}) {
    EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve);
    cases.push_back({curve, alg, k, EccPrivateBlob(k, magic, bytes), bytes});
  }
  for (int bits : {1024, 2048}) {
    EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
    EVP_PKEY* params = nullptr;
    EVP_PKEY_paramgen_init(pc);
    EVP_PKEY_CTX_set_dsa_paramgen_bits(pc, bits);
    EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pc, bits == 1024 ? 160 : 256);
    EVP_PKEY_generate(pc, &params);
    EVP_PKEY_CTX_free(pc);
    EVP_PKEY_CTX* kc = EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr);
    EVP_PKEY* k = nullptr;
    EVP_PKEY_keygen_init(kc);
    EVP_PKEY_generate(kc, &k);
    EVP_PKEY_CTX_free(kc);
    EVP_PKEY_free(params);
    cases.push_back({"DSA " + std::to_string(bits), calgDSA, k, DsaPrivateBlob(k), bits == 1024 ? 20u : 32u});
  }
  const std::string data = "message for DSA and ECDSA";
  WriteText(Path("data2"), data);
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteText(Path("k.pem"), PemOf(c.Key, true));
    WriteText(Path("k_pub.pem"), PemOf(c.Key, false));
    TIntf<IKvBCryptSignature> sig = Sig(c.Alg);
    TIntf<IKvBCryptSignPrivKey> priv = sig->ImportPrivateKey(KB(c.Blob), cakfCNG);
    const TKvBytes digest = Digest(calgSHA256, data);
    const Bytes ours = B(priv->SignHash(digest));
    ASSERT_EQ(ours.size(), 2 * c.Half);
    WriteFile(Path("ours.der"), RawToDer(ours));
    EXPECT_EQ(Shell("openssl dgst -sha256 -verify " + Path("k_pub.pem") + " -signature " + Path("ours.der") + " " +
                    Path("data2")),
              "Verified OK");
    Shell("openssl dgst -sha256 -sign " + Path("k.pem") + " -out " + Path("theirs.der") + " " + Path("data2"));
    const TKvBytes theirs = KB(DerToRaw(ReadFile(Path("theirs.der")), c.Half));
    TIntf<IKvBCryptVerifyPubKey> pub = Sig(c.Alg)->ImportPublicKey(priv->ExportPublicKey(cakfCNG), cakfCNG);
    EXPECT_TRUE(pub->VerifySignature(digest, theirs));
    EXPECT_FALSE(pub->VerifySignature(Digest(calgSHA256, data + "!"), theirs));
    EXPECT_FALSE(pub->VerifySignature(digest, KB(Bytes(3, 1))));
    EVP_PKEY_free(c.Key);
  }
}

TEST_F(CNGAsymmetric, RSAEncryptionAgreesWithOpenSSL) {
  TRsaKey key(2048);
  WriteText(Path("enc.pem"), PemOf(key.P, true));
  WriteText(Path("enc_pub.pem"), PemOf(key.P, false));
  const std::string plain = "a secret of some bytes";
  TIntf<IKvBCryptASymmetricCipher> rsa = TKvBCrypt::Cipher().RSA();
  WriteFile(Path("ours.bin"),
            B(rsa->ImportPublicKey(KB(key.PublicBlob()), cakfCSP)->EncryptString(String(plain.begin(), plain.end()), true)));
  EXPECT_EQ(Shell("openssl pkeyutl -decrypt -inkey " + Path("enc.pem") + " -in " + Path("ours.bin")), plain);
  WriteText(Path("plain"), plain);
  Shell("openssl pkeyutl -encrypt -pubin -inkey " + Path("enc_pub.pem") + " -in " + Path("plain") + " -out " +
        Path("theirs.bin"));
  TIntf<IKvBCryptASymPrivKey> priv = rsa->ImportPrivateKey(KB(key.PrivateDer()), cakfDER);
  EXPECT_EQ(StringToUtf8(priv->DecryptString(KB(ReadFile(Path("theirs.bin"))), true)), plain);
  // One operation per key, as with symmetric keys.
  const TFailure again = FailureOf([&] { priv->DecryptBytes(KB(ReadFile(Path("theirs.bin")))); });
  EXPECT_EQ(again.Message.substr(0, 28), "The key has been invalidated");
  // A generated pair encrypts for itself.
  TIntf<IKvBCryptASymKey> pair = rsa->GenerateKeyPair(1024);
  const TKvBytes sealed = pair->EncryptBytes(KB(Bytes{1, 2, 3}));
  TIntf<IKvBCryptASymPrivKey> opener = rsa->ImportPrivateKey(pair->ExportPrivateKey(cakfCNG), cakfCNG);
  EXPECT_EQ(Hex(B(opener->DecryptBytes(sealed))), "010203");
}
