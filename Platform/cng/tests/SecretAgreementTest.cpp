/*
 * Checks the WinBCrypt key pair and secret agreement calls by doing the same work with OpenSSL and
 * comparing bytes. Keys cross between the two sides as exported blobs, both sides derive a secret,
 * and the results are compared as hex so that a failure prints readable values. One test starts
 * from OpenSSL's keys, one from pairs generated through WinBCrypt, and the last feeds in input
 * that must be refused and checks the exact status. The small handle owners release providers and
 * keys at scope end, while secrets are destroyed by hand because the status of that call is itself
 * under test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AgreementOracle.h"
#include "CavpFile.h"
#include "WinBCrypt.h"

using namespace Korvane;
using namespace kvagree;
using kvcavp::ToHex;

namespace {

// Opens the provider for a scope. A failed open is recorded with EXPECT because ASSERT cannot
// return from a constructor, so the test goes on with H null and the destructor then skips the
// close.
struct TProvider {
  BCRYPT_ALG_HANDLE H = nullptr;
  explicit TProvider(const Char* AId) { EXPECT_EQ(WinBCryptOpenAlgorithmProvider(&H, AId, nullptr, 0), STATUS_SUCCESS); }
  ~TProvider() {
    if (H) WinBCryptCloseAlgorithmProvider(H, 0);
  }
};

// Owns one key handle. The tests declare pairs after their provider, so reverse destruction order
// destroys the keys before the provider closes.
struct TPair {
  BCRYPT_KEY_HANDLE H = nullptr;
  ~TPair() {
    if (H) {
      EXPECT_EQ(WinBCryptDestroyKey(H), STATUS_SUCCESS);
    }
  }
};

// Hands the status back unchecked, because the refusal test expects failures from it while the
// others assert success.
NTSTATUS Import(TProvider& AAlg, const Char* AType, Bytes ABlob, TPair& AKey) {
  return WinBCryptImportKeyPair(AAlg.H, nullptr, AType, &AKey.H, ABlob.data(), static_cast<ULONG>(ABlob.size()), 0);
}

// Asks for the size with a null buffer, then exports into a buffer of that size. The final resize
// follows the second call's count, so a call that writes less than it announced shows up as a
// shorter blob.
Bytes Export(BCRYPT_KEY_HANDLE AKey, const Char* AType) {
  ULONG size = 0;
  EXPECT_EQ(WinBCryptExportKey(AKey, nullptr, AType, nullptr, 0, &size, 0), STATUS_SUCCESS);
  Bytes out(size);
  EXPECT_EQ(WinBCryptExportKey(AKey, nullptr, AType, out.data(), size, &size, 0), STATUS_SUCCESS);
  out.resize(size);
  return out;
}

// Widens char by char, which is right for the ASCII hash names used here. The terminator is not
// counted in size(), so callers add it themselves.
std::u16string HashName(const char* AName) {
  std::u16string n;
  for (const char* p = AName; *p; ++p) n += static_cast<Char>(*p);
  return n;
}

// BCryptDeriveKey with a size query first; the parameter buffers as given.
Bytes DeriveKey(BCRYPT_SECRET_HANDLE ASecret, const Char* AKdf, std::vector<BCryptBuffer> ABuffers,
                ULONG AFlags = 0) {
  // The descriptor points into ABuffers, which was passed by value and therefore lives through
  // both calls below.
  BCryptBufferDesc desc{0, static_cast<ULONG>(ABuffers.size()), ABuffers.data()};
  // An empty list goes in as a null descriptor, not as one with zero buffers; this is how the
  // default hash case is reached.
  BCryptBufferDesc* params = ABuffers.empty() ? nullptr : &desc;
  ULONG size = 0;
  EXPECT_EQ(WinBCryptDeriveKey(ASecret, AKdf, params, nullptr, 0, &size, AFlags), STATUS_SUCCESS);
  Bytes out(size);
  EXPECT_EQ(WinBCryptDeriveKey(ASecret, AKdf, params, out.data(), size, &size, AFlags), STATUS_SUCCESS);
  out.resize(size);
  return out;
}

// The three derivations of one secret against OpenSSL's derive of the same keys.
void ExpectDerivations(BCRYPT_SECRET_HANDLE ASecret, const Bytes& AZ) {
  // This leaves the helper, not the calling test. The last check also reads four bytes from the
  // end of AZ.
  ASSERT_FALSE(AZ.empty());
  // TRUNCATE gives the raw secret in the opposite byte order to OpenSSL: 01 02 03 in AZ must come
  // out as 03 02 01. The hashes below run over AZ in OpenSSL's order.
  EXPECT_EQ(ToHex(DeriveKey(ASecret, u"TRUNCATE", {})), ToHex(Reversed(AZ)));
  EXPECT_EQ(ToHex(DeriveKey(ASecret, u"HASH", {})), ToHex(Digest("SHA1", AZ)));  // SHA1 when none is named
  Bytes prepend = {1, 2, 3}, append = {0xfe, 0xff};
  const struct {
    const char* Hash;
  } hashes[] = {{"SHA256"}, {"SHA384"}, {"SHA512"}};
  for (const auto& h : hashes) {
    SCOPED_TRACE(h.Hash);
    std::u16string name = HashName(h.Hash);
    // The length is in bytes and includes the terminator: "SHA256" gives (6 + 1) * 2 = 14.
    BCryptBuffer hashBuf{static_cast<ULONG>((name.size() + 1) * 2), KDF_HASH_ALGORITHM, name.data()};
    EXPECT_EQ(ToHex(DeriveKey(ASecret, u"HASH", {hashBuf})), ToHex(Digest(h.Hash, AZ)));
    // The prepended bytes go before the secret and the appended ones after it, in a single hash:
    // 01 02 03, AZ, fe ff.
    EXPECT_EQ(ToHex(DeriveKey(ASecret, u"HASH",
                              {hashBuf, BCryptBuffer{3, KDF_SECRET_PREPEND, prepend.data()},
                               BCryptBuffer{2, KDF_SECRET_APPEND, append.data()}})),
              ToHex(Digest(h.Hash, Concat(prepend, AZ, append))));
    // The key has a high byte and ends in zero, so code that treated it as text would lose the
    // fifth byte and give another HMAC.
    Bytes key = {'k', 'e', 'y', 0x80, 0};
    EXPECT_EQ(ToHex(DeriveKey(ASecret, u"HMAC", {hashBuf, BCryptBuffer{5, KDF_HMAC_KEY, key.data()}})),
              ToHex(Hmac(h.Hash, key, AZ)));
    // Without a key buffer the HMAC key is empty.
    EXPECT_EQ(ToHex(DeriveKey(ASecret, u"HMAC", {hashBuf})), ToHex(Hmac(h.Hash, {}, AZ)));
    // With the flag the secret is both the HMAC key and the message.
    EXPECT_EQ(ToHex(DeriveKey(ASecret, u"HMAC", {hashBuf}, KDF_USE_SECRET_AS_HMAC_KEY_FLAG)),
              ToHex(Hmac(h.Hash, AZ, AZ)));
  }
  // A shorter buffer takes the first bytes.
  Bytes four(4);
  ULONG got = 0;
  EXPECT_EQ(WinBCryptDeriveKey(ASecret, u"TRUNCATE", nullptr, four.data(), 4, &got, 0), STATUS_SUCCESS);
  EXPECT_EQ(got, 4u);
  // The first bytes of the reversed secret are the last of AZ: an AZ ending in 0a 0b 0c 0d gives
  // 0d 0c 0b 0a.
  EXPECT_EQ(ToHex(four), ToHex(Bytes(AZ.rbegin(), AZ.rbegin() + 4)));
}

}  // namespace

// Keys of OpenSSL imported from their blobs: the agreed secret is OpenSSL's.
TEST(BCryptSecretAgreement, ImportedKeysAgreeAsOpenSSL) {
  for (const TGroup& g : Groups) {
    SCOPED_TRACE(g.Name);
    TPkey a = Generate(g), b = Generate(g);
    ASSERT_TRUE(a && b);
    TProvider alg(g.Algorithm);
    TPair priv, pub;
    const Char* privType = g.DH ? u"DHPRIVATEBLOB" : u"ECCPRIVATEBLOB";
    const Char* pubType = g.DH ? u"DHPUBLICBLOB" : u"ECCPUBLICBLOB";
    ASSERT_EQ(Import(alg, privType, Blob(g, a.get(), true), priv), STATUS_SUCCESS);
    ASSERT_EQ(Import(alg, pubType, Blob(g, b.get(), false), pub), STATUS_SUCCESS);
    // The blobs come back as they went in.
    EXPECT_EQ(Export(priv.H, privType), Blob(g, a.get(), true));
    // The public export of a private key must match OpenSSL's public blob, so nothing of the
    // private part may appear in it.
    EXPECT_EQ(Export(priv.H, pubType), Blob(g, a.get(), false));
    EXPECT_EQ(Export(pub.H, pubType), Blob(g, b.get(), false));
    BCRYPT_SECRET_HANDLE secret = nullptr;
    ASSERT_EQ(WinBCryptSecretAgreement(priv.H, pub.H, &secret, 0), STATUS_SUCCESS);
    ExpectDerivations(secret, Derive(a.get(), b.get()));
    EXPECT_EQ(WinBCryptDestroySecret(secret), STATUS_SUCCESS);
    // A destroyed handle must be recognised and reported on its second use.
    EXPECT_EQ(WinBCryptDestroySecret(secret), STATUS_INVALID_HANDLE);
  }
}

// Key pairs the stand-in made, read by OpenSSL from their exported blobs.
TEST(BCryptSecretAgreement, GeneratedPairsAgreeAsOpenSSL) {
  // On the generic ECDH provider a null Curve leaves the choice to Bits, so 384 must give the
  // group of Groups[1]. The DH groups are spelled out here with their size in bytes: 512 / 8 = 64
  // and 2048 / 8 = 256.
  const struct {
    const Char* Algorithm;
    const Char* Curve;  // set on the generic ECDH
    ULONG Bits;
    TGroup Group;
  } cases[] = {
      {u"ECDH_P256", nullptr, 256, Groups[0]},       {u"ECDH_P384", nullptr, 384, Groups[1]},
      {u"ECDH_P521", nullptr, 521, Groups[2]},       {u"ECDH", nullptr, 384, Groups[1]},
      {u"ECDH", u"nistP521", 521, Groups[2]},        {u"DH", nullptr, 512, {u"DH", "", true, 64, 0x42504844, 0x56504844}},
      {u"DH", nullptr, 2048, {u"DH", "", true, 256, 0x42504844, 0x56504844}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Bits) + (c.Curve ? " by name" : ""));
    TProvider alg(c.Algorithm);
    // The curve is set on the provider before the pair is generated from it. The size counts bytes
    // with the terminator: (8 + 1) * 2 = 18 for "nistP521".
    if (c.Curve) {
      std::u16string name(c.Curve);
      ASSERT_EQ(WinBCryptSetProperty(alg.H, u"ECCCurveName", reinterpret_cast<PUCHAR>(name.data()),
                                     static_cast<ULONG>((name.size() + 1) * 2), 0),
                STATUS_SUCCESS);
    }
    TPair a, b;
    ASSERT_EQ(WinBCryptGenerateKeyPair(alg.H, &a.H, c.Bits, 0), STATUS_SUCCESS);
    // A generated pair cannot be used until it is finalized, so this comes before the property
    // query and the exports.
    ASSERT_EQ(WinBCryptFinalizeKeyPair(a.H, 0), STATUS_SUCCESS);
    ULONG strength = 0, got = 0;
    EXPECT_EQ(WinBCryptGetProperty(a.H, u"KeyStrength", reinterpret_cast<PUCHAR>(&strength), 4, &got, 0),
              STATUS_SUCCESS);
    // The strength is the exact bit count: 521 for P-521, not the 528 of its 66 whole bytes.
    EXPECT_EQ(strength, c.Bits);
    const Char* privType = c.Group.DH ? u"DHPRIVATEBLOB" : u"ECCPRIVATEBLOB";
    const Char* pubType = c.Group.DH ? u"DHPUBLICBLOB" : u"ECCPUBLICBLOB";
    // The other side's key on the same group: made by OpenSSL for the curves,
    // a second pair of the stand-in's for DH (its parameters are the first key's).
    TPkey other;
    if (c.Group.DH) {
      TPkey oa = FromBlob(c.Group, Export(a.H, privType), true);
      ASSERT_TRUE(oa);
      // A context made from an existing key generates with that key's parameters, which puts the
      // second pair in the same DH group.
      EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_pkey(nullptr, oa.get(), nullptr);
      EVP_PKEY* k = nullptr;
      ASSERT_TRUE(pc && EVP_PKEY_keygen_init(pc) > 0 && EVP_PKEY_generate(pc, &k) > 0);
      EVP_PKEY_CTX_free(pc);
      other.reset(k);
    } else {
      other = Generate(c.Group);
    }
    ASSERT_TRUE(other);
    ASSERT_EQ(Import(alg, pubType, Blob(c.Group, other.get(), false), b), STATUS_SUCCESS);
    TPkey mine = FromBlob(c.Group, Export(a.H, privType), true);
    ASSERT_TRUE(mine);
    BCRYPT_SECRET_HANDLE secret = nullptr;
    ASSERT_EQ(WinBCryptSecretAgreement(a.H, b.H, &secret, 0), STATUS_SUCCESS);
    const Bytes z = Derive(mine.get(), other.get());
    // The secret must fill the group's byte width, so one that starts with zero bytes may not come
    // out shorter.
    ASSERT_EQ(z.size(), c.Group.Bytes);
    EXPECT_EQ(ToHex(DeriveKey(secret, u"TRUNCATE", {})), ToHex(Reversed(z)));
    // Deriving from the other side, with the exported public blob, must give the same secret; this
    // ties the public export to the private one.
    EXPECT_EQ(z, Derive(other.get(), FromBlob(c.Group, Export(a.H, pubType), false).get()));
    EXPECT_EQ(WinBCryptDestroySecret(secret), STATUS_SUCCESS);
  }
}

// Starts from valid keys and changes one thing per case, so that each refusal has a single cause.
// Content that fails validation gives STATUS_INVALID_PARAMETER, while a blob type or derivation
// the provider does not offer gives STATUS_NOT_SUPPORTED.
TEST(BCryptSecretAgreement, RefusesWhatDoesNotAgree) {
  TPkey a256 = Generate(Groups[0]), b256 = Generate(Groups[0]), a384 = Generate(Groups[1]);
  TProvider p256(u"ECDH_P256"), p384(u"ECDH_P384"), generic(u"ECDH"), dh(u"DH");
  Bytes offCurve = Blob(Groups[0], b256.get(), false);
  offCurve.back() ^= 1;  // Y no longer on the curve
  Bytes wrongMagic = Blob(Groups[0], b256.get(), false);
  wrongMagic[0] = 0x33;
  Bytes notTheirs = Blob(Groups[0], a256.get(), true);
  notTheirs.back() ^= 1;  // d no longer the private key of X, Y
  Bytes shortBlob = Blob(Groups[0], b256.get(), false);
  shortBlob.pop_back();
  const struct {
    const char* What;
    TProvider& Alg;
    const Char* Type;
    Bytes Blob;
    NTSTATUS Expected;
  } imports[] = {
      {"point off the curve", p256, u"ECCPUBLICBLOB", offCurve, STATUS_INVALID_PARAMETER},
      {"magic of another curve", p256, u"ECCPUBLICBLOB", wrongMagic, STATUS_INVALID_PARAMETER},
      {"private key of another point", p256, u"ECCPRIVATEBLOB", notTheirs, STATUS_INVALID_PARAMETER},
      {"one byte short", p256, u"ECCPUBLICBLOB", shortBlob, STATUS_INVALID_PARAMETER},
      {"a P-384 key on P-256", p256, u"ECCPUBLICBLOB", Blob(Groups[1], a384.get(), false), STATUS_INVALID_PARAMETER},
      {"an ECC blob on DH", dh, u"ECCPUBLICBLOB", Blob(Groups[0], b256.get(), false), STATUS_NOT_SUPPORTED},
      {"a key data blob", p256, u"KeyDataBlob", Blob(Groups[0], b256.get(), false), STATUS_NOT_SUPPORTED},
  };
  for (const auto& c : imports) {
    SCOPED_TRACE(c.What);
    TPair k;
    EXPECT_EQ(Import(c.Alg, c.Type, c.Blob, k), c.Expected);
    // A refused import must leave the handle null, otherwise the destructor of k would try to
    // destroy it.
    EXPECT_EQ(k.H, nullptr);
  }

  // A curve provider takes its own size alone, and generic ECDH needs one that names a curve. DH
  // sizes run from 512 to 4096 in steps of 64: 448 and 4160 (65 * 64) fit the step but not the
  // range, and 1000 fits the range but not the step.
  const struct {
    TProvider& Alg;
    ULONG Bits;
  } sizes[] = {{p256, 384}, {p256, 0}, {generic, 255}, {generic, 0}, {dh, 448}, {dh, 1000}, {dh, 4160}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.Bits);
    TPair k;
    EXPECT_EQ(WinBCryptGenerateKeyPair(s.Alg.H, &k.H, s.Bits, 0), STATUS_INVALID_PARAMETER);
  }

  // Keys of two curves, and a public key where the private one belongs.
  TPair priv256, pub256, pub384;
  ASSERT_EQ(Import(p256, u"ECCPRIVATEBLOB", Blob(Groups[0], a256.get(), true), priv256), STATUS_SUCCESS);
  ASSERT_EQ(Import(p256, u"ECCPUBLICBLOB", Blob(Groups[0], b256.get(), false), pub256), STATUS_SUCCESS);
  ASSERT_EQ(Import(p384, u"ECCPUBLICBLOB", Blob(Groups[1], a384.get(), false), pub384), STATUS_SUCCESS);
  BCRYPT_SECRET_HANDLE secret = nullptr;
  EXPECT_EQ(WinBCryptSecretAgreement(priv256.H, pub384.H, &secret, 0), STATUS_INVALID_PARAMETER);
  // The roles are swapped here: the private key must come first.
  EXPECT_EQ(WinBCryptSecretAgreement(pub256.H, priv256.H, &secret, 0), STATUS_INVALID_PARAMETER);
  ULONG got = 0;
  // The refusal must already come with the size query, before a buffer exists.
  EXPECT_EQ(WinBCryptExportKey(pub256.H, nullptr, u"ECCPRIVATEBLOB", nullptr, 0, &got, 0), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(WinBCryptSecretAgreement(priv256.H, pub256.H, &secret, 0), STATUS_SUCCESS);
  EXPECT_EQ(WinBCryptDeriveKey(secret, u"SP800_56A_CONCAT", nullptr, nullptr, 0, &got, 0), STATUS_NOT_SUPPORTED);
  std::u16string md2 = u"MD2";
  // Eight bytes are the three characters of "MD2" and the terminator, so the buffer is well formed
  // and the name alone is refused.
  BCryptBuffer unknownHash{8, KDF_HASH_ALGORITHM, md2.data()};
  BCryptBufferDesc desc{0, 1, &unknownHash};
  EXPECT_EQ(WinBCryptDeriveKey(secret, u"HASH", &desc, nullptr, 0, &got, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(WinBCryptDeriveKey(secret, u"TRUNCATE", &desc, nullptr, 0, &got, 0), STATUS_NOT_SUPPORTED);
  // The flag belongs to HMAC; combined with HASH it is an error and is not ignored.
  EXPECT_EQ(WinBCryptDeriveKey(secret, u"HASH", nullptr, nullptr, 0, &got, KDF_USE_SECRET_AS_HMAC_KEY_FLAG),
            STATUS_INVALID_PARAMETER);
  // The failed derivations above must leave the secret intact, so destroying it still succeeds.
  EXPECT_EQ(WinBCryptDestroySecret(secret), STATUS_SUCCESS);
}
