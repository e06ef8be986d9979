/*
 * Checks key agreement through the CNG facade against OpenSSL, for ECDH on three curves and for
 * DH. The kvagree helpers make OpenSSL keys, turn them into CNG key blobs and back, and compute
 * the expected secret z, which the tests compare as hex with what the key derivation provider
 * returns. One test starts from OpenSSL keys, one from pairs the facade generates, and the last
 * runs a table of calls that must raise a given exception. Raw secrets come back in the reverse
 * byte order of z, while hashes and HMACs are taken over z as OpenSSL gives it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "AgreementOracle.h"
#include "CavpFile.h"
#include "KvCryptTestTools.h"
#include "uKvCNG.h"

using namespace Korvane;
using namespace kvcrypttest;
using kvagree::TGroup;
using kvagree::TPkey;

namespace {

TKvBytes KvBytes(const kvagree::Bytes& A) { return TKvBytes(TBytes(A)); }
kvagree::Bytes Plain(const TKvBytes& A) { return kvagree::Bytes(A.GetBuffer(), A.GetBuffer() + A.GetSize()); }
std::string HexOf(const kvagree::Bytes& A) { return kvcavp::ToHex(A); }
std::string HexOf(const TKvBytes& A) { return kvcavp::ToHex(A.GetBuffer(), A.GetSize()); }

struct TAgreementCase {
  TKvCryptAlgorithm Algorithm;
  const TGroup& Group;
};

// calgECDH names no curve. Pairing it with Groups[1], the entry that also serves calgECDH_P384,
// means the derivation has to take the curve from the key blobs and not from the algorithm.
const TAgreementCase Cases[] = {
    {calgECDH_P256, kvagree::Groups[0]}, {calgECDH_P384, kvagree::Groups[1]}, {calgECDH_P521, kvagree::Groups[2]},
    {calgECDH, kvagree::Groups[1]},      {calgDH, kvagree::Groups[3]},
};

}  // namespace

// Two sides' keys made by OpenSSL: every derivation is the one of OpenSSL's derive.
TEST(CNGSecretAgreement, DerivationsEqualOpenSSLsDerive) {
  for (const TAgreementCase& c : Cases) {
    SCOPED_TRACE(c.Group.Name);
    TPkey a = kvagree::Generate(c.Group), b = kvagree::Generate(c.Group);
    ASSERT_TRUE(a && b);
    const TKvBytes privA = KvBytes(kvagree::Blob(c.Group, a.get(), true));
    const TKvBytes pubA = KvBytes(kvagree::Blob(c.Group, a.get(), false));
    const TKvBytes privB = KvBytes(kvagree::Blob(c.Group, b.get(), true));
    const TKvBytes pubB = KvBytes(kvagree::Blob(c.Group, b.get(), false));
    const kvagree::Bytes z = kvagree::Derive(a.get(), b.get());
    // The secret must have the full width of the group, leading zero bytes included: 66 bytes for
    // P-521, since 521 bits do not fit in 65. A shortened z would change each digest and HMAC
    // computed from it below.
    ASSERT_EQ(z.size(), c.Group.Bytes);
    TKvBCryptKeyDerivationProvider kdf = TKvBCrypt::KeyDerivation();

    // CNG hands out the raw secret with its least significant byte first and OpenSSL with its most
    // significant byte first, so the expected value is turned round before the comparison.
    EXPECT_EQ(HexOf(kdf.Raw(c.Algorithm, privA, pubB, cakfCNG)), HexOf(kvagree::Reversed(z)));
    // Each side combines its own private key with the other's public key, and both must reach the
    // same secret.
    EXPECT_EQ(kdf.Raw(c.Algorithm, privB, pubA, cakfCNG), kdf.Raw(c.Algorithm, privA, pubB, cakfCNG));
    const struct {
      TKvCryptAlgorithm Hash;
      const char* Name;
    } hashes[] = {{calgSHA1, "SHA1"}, {calgSHA256, "SHA256"}, {calgSHA384, "SHA384"}, {calgSHA512, "SHA512"}};
    // The zero as fifth byte matters: a key handled as zero-terminated text would be cut to four
    // bytes and give another HMAC.
    const kvagree::Bytes hmacKey = {0x0b, 0x0b, 0x0b, 0xe4, 0x00, 0x7f};
    for (const auto& h : hashes) {
      SCOPED_TRACE(h.Name);
      // Unlike Raw, the hash runs over z in OpenSSL's order, so nothing is reversed here.
      EXPECT_EQ(HexOf(kdf.Hash(c.Algorithm, h.Hash, privA, pubB, cakfCNG)), HexOf(kvagree::Digest(h.Name, z)));
      EXPECT_EQ(HexOf(kdf.HMAC(c.Algorithm, h.Hash, KvBytes(hmacKey), privA, pubB, cakfCNG)),
                HexOf(kvagree::Hmac(h.Name, hmacKey, z)));
    }
    // A key of no bytes is valid for HMAC, which pads it with zeros to the block size. The result
    // still differs from the plain hash of z.
    EXPECT_EQ(HexOf(kdf.HMAC(c.Algorithm, calgSHA256, TKvBytes(), privA, pubB, cakfCNG)),
              HexOf(kvagree::Hmac("SHA256", {}, z)));
  }
}

// A generated pair exports as the system's blobs: OpenSSL reads them and
// agrees with the facade on the secret.
TEST(CNGSecretAgreement, GeneratedPairsExportAsTheSystemsBlobs) {
  const struct {
    TKvCryptAlgorithm Algorithm;
    // Bits is the length asked for and Strength the length the pair must report. Zero leaves the
    // choice to the provider: calgECDH then gives 256, while 521 with the same algorithm gives
    // 521.
    Word Bits;
    Cardinal Strength;
    const TGroup& Group;
  } cases[] = {
      {calgECDH_P256, 0, 256, kvagree::Groups[0]}, {calgECDH_P384, 384, 384, kvagree::Groups[1]},
      {calgECDH_P521, 0, 521, kvagree::Groups[2]}, {calgECDH, 0, 256, kvagree::Groups[0]},
      {calgECDH, 521, 521, kvagree::Groups[2]},    {calgDH, 2048, 2048, kvagree::Groups[3]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Strength);
    TKvBCryptKeyDerivationProvider kdf = TKvBCrypt::KeyDerivation();
    TIntf<IKvBCryptKeyPair> pair = kdf.GenerateKeyPair(c.Algorithm, c.Bits, cakfCNG);
    EXPECT_EQ(pair->GetKeyStrength(), c.Strength);
    EXPECT_EQ(pair->GetAlgorithm(), c.Algorithm);
    const TKvBytes priv = pair->ExportPrivateKey(cakfCNG);
    // The private blob of CNG carries the public numbers too, so exporting the pair and exporting
    // the private key give the same bytes.
    EXPECT_EQ(pair->ExportKeyPair(cakfCNG), priv);
    EXPECT_EQ(pair->ToBytes(caktPublic, cakfCNG), pair->ExportPublicKey(cakfCNG));
    TPkey mine = kvagree::FromBlob(c.Group, Plain(priv), true);
    TPkey minePublic = kvagree::FromBlob(c.Group, Plain(pair->ExportPublicKey(cakfCNG)), false);
    ASSERT_TRUE(mine && minePublic);
    // The other side on the same group (DH: the pair's own parameters).
    TPkey other;
    // DH sides agree only when they share the prime and the generator. The pair brings its own, so
    // the second key is generated from a context built on it; for ECDH the named curve already
    // fixes the parameters.
    if (c.Group.DH) {
      EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_pkey(nullptr, mine.get(), nullptr);
      EVP_PKEY* k = nullptr;
      ASSERT_TRUE(pc && EVP_PKEY_keygen_init(pc) > 0 && EVP_PKEY_generate(pc, &k) > 0);
      EVP_PKEY_CTX_free(pc);
      // From here the smart pointer owns the raw key and frees it.
      other.reset(k);
    } else {
      other = kvagree::Generate(c.Group);
    }
    const TKvBytes otherPublic = KvBytes(kvagree::Blob(c.Group, other.get(), false));
    const kvagree::Bytes z = kvagree::Derive(other.get(), minePublic.get());
    ASSERT_EQ(z.size(), c.Group.Bytes);
    EXPECT_EQ(HexOf(kdf.Raw(c.Algorithm, priv, otherPublic, cakfCNG)), HexOf(kvagree::Reversed(z)));
    // Deriving the other way round uses the exported private blob, where z came from the exported
    // public one. Equal results show that the two exports belong to the same key.
    EXPECT_EQ(z, kvagree::Derive(mine.get(), other.get()));
  }
}

TEST(CNGSecretAgreement, RulesAndRefusals) {
  TKvBCryptKeyDerivationProvider kdf = TKvBCrypt::KeyDerivation();
  TPkey a256 = kvagree::Generate(kvagree::Groups[0]), a384 = kvagree::Generate(kvagree::Groups[1]);
  const TKvBytes priv256 = KvBytes(kvagree::Blob(kvagree::Groups[0], a256.get(), true));
  const TKvBytes pub256 = KvBytes(kvagree::Blob(kvagree::Groups[0], a256.get(), false));
  const TKvBytes pub384 = KvBytes(kvagree::Blob(kvagree::Groups[1], a384.get(), false));
  TIntf<IKvBCryptKeyPair> ec = kdf.GenerateKeyPair(calgECDH_P256, 0, cakfCNG);
  TIntf<IKvBCryptKeyPair> dh = kdf.GenerateKeyPair(calgDH, 0, cakfCNG);
  // With no length given, DH falls to 512 bits, which is also the least length the table below
  // lets through.
  EXPECT_EQ(dh->GetKeyStrength(), 512u);

  // The DH lengths each break one rule only. 448 and 4160 are 7 and 65 times 64, so just the
  // bounds refuse them, while 1000 lies within the bounds but leaves 40 when divided by 64.
  const struct {
    const char* What;
    // The calls capture by reference and run in the loop below, so the provider, the pairs and the
    // blobs must stay alive until it ends.
    std::function<void()> Call;
    const char16_t* Class;
    const char16_t* Message;  // its beginning
  } cases[] = {
      {"DH below 512", [&] { kdf.GenerateKeyPair(calgDH, 448, cakfCNG); }, u"EAssertionFailed",
       u"512 bits is the minimum length!"},
      {"DH above 4096", [&] { kdf.GenerateKeyPair(calgDH, 4160, cakfCNG); }, u"EAssertionFailed",
       u"4096 bits is the maximum length!"},
      {"DH not a multiple of 64", [&] { kdf.GenerateKeyPair(calgDH, 1000, cakfCNG); }, u"EAssertionFailed",
       u"The provided keybit length must be a multiple of 64!"},
      {"ECDH of 255 bits", [&] { kdf.GenerateKeyPair(calgECDH, 255, cakfCNG); }, u"EAssertionFailed",
       u"Only 256, 384, 521 bitlengts are supported!"},
      {"P-256 of 384 bits", [&] { kdf.GenerateKeyPair(calgECDH_P256, 384, cakfCNG); }, u"EAssertionFailed",
       u"The key bitlength for ECDSA_P256 is 256"},
      {"P-384 of 256 bits", [&] { kdf.GenerateKeyPair(calgECDH_P384, 256, cakfCNG); }, u"EAssertionFailed",
       u"The key bitlength for ECDSA_P384 is 384"},
      {"P-521 of 512 bits", [&] { kdf.GenerateKeyPair(calgECDH_P521, 512, cakfCNG); }, u"EAssertionFailed",
       u"The key bitlength for ECDSA_P521 is 521"},
      {"empty private key", [&] { kdf.Raw(calgECDH_P256, TKvBytes(), pub256, cakfCNG); }, u"EAssertionFailed",
       u"No data supplied!"},
      {"empty public key", [&] { kdf.Hash(calgECDH_P256, calgSHA256, priv256, TKvBytes(), cakfCNG); },
       u"EAssertionFailed", u"No data supplied!"},
      {"DH from DER", [&] { kdf.Raw(calgDH, priv256, pub256, cakfDER); }, u"Exception",
       u"Only RSA keys can be imported from DER or PEM!"},
      {"DH from PEM", [&] { kdf.Raw(calgDH, priv256, pub256, cakfPEM); }, u"Exception",
       u"Only RSA keys can be imported from DER or PEM!"},
      {"ECDH from a CryptoAPI blob", [&] { kdf.Raw(calgECDH_P256, priv256, pub256, cakfCSP); }, u"Exception",
       u"Eliptic Key Keys can only be imported in the BCrypt format!"},
      {"ECDH to a CryptoAPI blob", [&] { ec->ExportPublicKey(cakfCSP); }, u"Exception",
       u"Eliptic Key Keys can only be exported in the BCrypt format!"},
      {"ECDH to PEM", [&] { ec->ExportPrivateKeyToPEM(); }, u"Exception", u"Unsupported Algorithm!"},
      {"DH to DER", [&] { dh->ToBytes(caktPublic, cakfDER); }, u"Exception", u"Unsupported Algorithm!"},
      {"a P-384 key on P-256", [&] { kdf.Raw(calgECDH_P256, priv256, pub384, cakfCNG); }, u"EKvBCryptException",
       u"The call to \"BCryptImportKeyPair\" returned the following errorcode: 0xC000000D (STATUS_INVALID_PARAMETER)!"},
      {"a public key for a private one", [&] { kdf.Raw(calgECDH_P256, pub256, pub256, cakfCNG); },
       u"EKvBCryptException", u"The call to \"BCryptImportKeyPair\" returned the following errorcode: 0xC000000D"},
      {"not an agreement algorithm", [&] { kdf.Raw(calgECDSA_P256, priv256, pub256, cakfCNG); }, u"ERangeError",
       u"Range check error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TRaised r = Catch(c.Call);
    EXPECT_EQ(r.ClassName, String(c.Class));
    // Only as many characters as the expected text has are compared, so a row may leave out the
    // end of a message. A message shorter than that is compared whole and fails.
    EXPECT_EQ(r.Message.substr(0, std::char_traits<char16_t>::length(c.Message)), String(c.Message)) << StringToUtf8(r.Message);
  }
  // The secret of the generic ECDH on P-256 keys is that of ECDH_P256.
  EXPECT_EQ(kdf.Raw(calgECDH, ec->ExportPrivateKey(cakfCNG), pub256, cakfCNG),
            kdf.Raw(calgECDH_P256, ec->ExportPrivateKey(cakfCNG), pub256, cakfCNG));
}
