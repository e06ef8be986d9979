// OpenSSL as the oracle of secret agreement: keys made by OpenSSL, written
// as the system's DH and ECC key blobs from their published layout, blobs
// read back into OpenSSL keys, and OpenSSL's own derive, hash and HMAC.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kvagree {

using Bytes = std::vector<uint8_t>;

// Lets TPkey own the keys handed out below, so an early return or a failed assertion in a caller
// frees them. An empty TPkey stands for failure.
struct TPkeyFree {
  void operator()(EVP_PKEY* A) const { EVP_PKEY_free(A); }
};
using TPkey = std::unique_ptr<EVP_PKEY, TPkeyFree>;

// A group to agree in: an OpenSSL curve or DH group name, the blob's
// number length and the blob magics (public, private).
struct TGroup {
  const char16_t* Algorithm;  // the CNG identifier
  const char* Name;
  bool DH;
  // Length in bytes of each number in the blob; P-521 takes 66, since 521 bits do not fit in 65
  // bytes.
  uint32_t Bytes;
  uint32_t PublicMagic, PrivateMagic;
};

inline const TGroup Groups[] = {
    {u"ECDH_P256", "P-256", false, 32, 0x314B4345, 0x324B4345},
    {u"ECDH_P384", "P-384", false, 48, 0x334B4345, 0x344B4345},
    {u"ECDH_P521", "P-521", false, 66, 0x354B4345, 0x364B4345},
    {u"DH", "ffdhe2048", true, 256, 0x42504844, 0x56504844},
};

// Returns an empty pointer when key generation fails. An EC key needs one call; a DH key goes
// through a context that is told the group by name.
inline TPkey Generate(const TGroup& AGroup) {
  if (!AGroup.DH) return TPkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", AGroup.Name));
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
  EVP_PKEY* k = nullptr;
  OSSL_PARAM p[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(AGroup.Name), 0),
                    OSSL_PARAM_construct_end()};
  // The group is set after the init, which selects the operation, and before the generation that
  // uses it. If a step fails, k stays nil.
  if (c && EVP_PKEY_keygen_init(c) > 0 && EVP_PKEY_CTX_set_params(c, p)) EVP_PKEY_generate(c, &k);
  EVP_PKEY_CTX_free(c);
  return TPkey(k);
}

// Writes the low byte first, whatever the host's order: 48 becomes 30 00 00 00.
inline void PutU32(Bytes& AOut, uint32_t AValue) {
  for (int i = 0; i < 4; ++i) AOut.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
}

// Pads with zeros on the left to ALength, so a P-256 coordinate that fits in 31 bytes still takes
// 32 and the numbers after it keep their offsets. The BIGNUM is allocated by the getter and
// cleared on release, as it may be the private value.
inline void PutNumber(Bytes& AOut, EVP_PKEY* AKey, const char* AName, uint32_t ALength) {
  BIGNUM* n = nullptr;
  EVP_PKEY_get_bn_param(AKey, AName, &n);
  const size_t at = AOut.size();
  AOut.resize(at + ALength);
  BN_bn2binpad(n, AOut.data() + at, static_cast<int>(ALength));
  BN_clear_free(n);
}

// The blob of the system's layout: magic, cbKey, then the numbers big-endian.
inline Bytes Blob(const TGroup& AGroup, EVP_PKEY* AKey, bool APrivate) {
  Bytes b;
  PutU32(b, APrivate ? AGroup.PrivateMagic : AGroup.PublicMagic);
  PutU32(b, AGroup.Bytes);
  if (AGroup.DH) {
    PutNumber(b, AKey, OSSL_PKEY_PARAM_FFC_P, AGroup.Bytes);
    PutNumber(b, AKey, OSSL_PKEY_PARAM_FFC_G, AGroup.Bytes);
  } else {
    PutNumber(b, AKey, OSSL_PKEY_PARAM_EC_PUB_X, AGroup.Bytes);
    PutNumber(b, AKey, OSSL_PKEY_PARAM_EC_PUB_Y, AGroup.Bytes);
  }
  // The private number comes last for both kinds. For P-256 a public blob has 8 + 2 * 32 = 72
  // bytes and a private one 104; for the DH group they have 776 and 1032.
  if (AGroup.DH) PutNumber(b, AKey, OSSL_PKEY_PARAM_PUB_KEY, AGroup.Bytes);
  if (APrivate) PutNumber(b, AKey, OSSL_PKEY_PARAM_PRIV_KEY, AGroup.Bytes);
  return b;
}

// An OpenSSL key read from such a blob; nil when the blob is not of the group.
inline TPkey FromBlob(const TGroup& AGroup, const Bytes& ABlob, bool APrivate) {
  const uint32_t n = AGroup.Bytes;
  const size_t parts = (AGroup.DH ? 3 : 2) + (APrivate ? 1 : 0);
  // The exact size is checked first; the header reads and the offsets below rely on it.
  if (ABlob.size() != 8 + parts * n) return nullptr;
  uint32_t magic = 0, cb = 0;
  std::memcpy(&magic, ABlob.data(), 4);
  std::memcpy(&cb, ABlob.data() + 4, 4);
  if (magic != (APrivate ? AGroup.PrivateMagic : AGroup.PublicMagic) || cb != n) return nullptr;
  const uint8_t* at = ABlob.data() + 8;
  OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
  // The builder keeps pointers to pushed numbers until OSSL_PARAM_BLD_to_param copies them, so
  // they are collected here and freed at the end.
  std::vector<BIGNUM*> numbers;
  auto number = [&](const uint8_t* A) {
    numbers.push_back(BN_bin2bn(A, static_cast<int>(n), nullptr));
    return numbers.back();
  };
  // Declared outside the branch because the builder refers to its bytes until the parameters are
  // built.
  Bytes point;
  if (AGroup.DH) {
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_FFC_P, number(at));
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_FFC_G, number(at + n));
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_PUB_KEY, number(at + 2 * n));
  } else {
    // OpenSSL takes the public point as one uncompressed string: the byte 04, then X and Y, which
    // already lie side by side in the blob.
    point.push_back(0x04);
    point.insert(point.end(), at, at + 2 * n);
    OSSL_PARAM_BLD_push_utf8_string(b, OSSL_PKEY_PARAM_GROUP_NAME, AGroup.Name, 0);
    OSSL_PARAM_BLD_push_octet_string(b, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  }
  // The last number: index 2 for a curve, 3 for DH.
  if (APrivate) OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_PRIV_KEY, number(at + (parts - 1) * n));
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(b);
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(nullptr, AGroup.DH ? "DH" : "EC", nullptr);
  EVP_PKEY* k = nullptr;
  if (c && EVP_PKEY_fromdata_init(c) > 0)
    EVP_PKEY_fromdata(c, &k, APrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(c);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(b);
  for (BIGNUM* x : numbers) BN_clear_free(x);
  return TPkey(k);
}

// OpenSSL's derive, big-endian; a DH secret padded to the prime's length.
inline Bytes Derive(EVP_PKEY* APrivate, EVP_PKEY* APublic) {
  Bytes out;
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(nullptr, APrivate, nullptr);
  // Without padding, a DH secret with leading zero bytes would come out shorter than the prime.
  unsigned int pad = 1;
  OSSL_PARAM p[] = {OSSL_PARAM_construct_uint(OSSL_EXCHANGE_PARAM_PAD, &pad), OSSL_PARAM_construct_end()};
  size_t len = 0;
  // The first derive only asks for the length, the second writes the secret and sets the final
  // length. A failure at any step gives an empty result.
  if (c && EVP_PKEY_derive_init(c) > 0 && EVP_PKEY_CTX_set_params(c, p) && EVP_PKEY_derive_set_peer(c, APublic) > 0 &&
      EVP_PKEY_derive(c, nullptr, &len) > 0) {
    out.resize(len);
    if (EVP_PKEY_derive(c, out.data(), &len) > 0)
      out.resize(len);
    else
      out.clear();
  }
  EVP_PKEY_CTX_free(c);
  return out;
}

inline Bytes Digest(const char* AHash, const Bytes& AData) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  EVP_Digest(AData.data(), AData.size(), out.data(), &n, EVP_get_digestbyname(AHash), nullptr);
  out.resize(n);
  return out;
}

// An empty vector may have a nil data pointer, which OpenSSL would take as no key given; the
// address of LNone with length 0 passes a key that is present but empty.
inline Bytes Hmac(const char* AHash, const Bytes& AKey, const Bytes& AData) {
  Bytes out(EVP_MAX_MD_SIZE);
  size_t n = 0;
  static const uint8_t LNone = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, AHash, nullptr, AKey.empty() ? &LNone : AKey.data(), AKey.size(), AData.data(),
            AData.size(), out.data(), out.size(), &n);
  out.resize(n);
  return out;
}

// Turns a big-endian number, such as the result of Derive, into little-endian: 01 02 03 becomes 03
// 02 01.
inline Bytes Reversed(Bytes A) { return Bytes(A.rbegin(), A.rend()); }

inline Bytes Concat(const Bytes& A, const Bytes& B, const Bytes& C = {}) {
  Bytes r = A;
  r.insert(r.end(), B.begin(), B.end());
  r.insert(r.end(), C.begin(), C.end());
  return r;
}

}  // namespace kvagree
