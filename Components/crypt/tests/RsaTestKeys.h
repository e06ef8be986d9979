// Shared by the key-format and signature tests: RSA keys made by OpenSSL,
// turned into the CryptoAPI blobs by hand, and the shell for the oracles.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Rtl.h"

namespace kvrsatest {

using Bytes = std::vector<uint8_t>;

// Output of a command, trailing newline dropped.
inline std::string Shell(const std::string& ACommand) {
  std::string out;
  FILE* p = popen(ACommand.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline void WriteFile(const std::string& APath, const Bytes& AData) {
  std::ofstream f(APath, std::ios::binary);
  f.write(reinterpret_cast<const char*>(AData.data()), static_cast<std::streamsize>(AData.size()));
}
inline Bytes ReadFile(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::string TempDir() {
  char tmpl[] = "/tmp/kvrsa.XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

inline std::string Hex(const uint8_t* AData, size_t ASize) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < ASize; ++i) {
    s += d[AData[i] >> 4];
    s += d[AData[i] & 15];
  }
  return s;
}
inline std::string Hex(const Bytes& A) { return Hex(A.data(), A.size()); }

inline Bytes FromHex(const std::string& AHex) {
  Bytes b;
  for (size_t i = 0; i + 1 < AHex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(AHex.substr(i, 2), nullptr, 16)));
  return b;
}

struct TRsaKey {
  EVP_PKEY* P = nullptr;
  explicit TRsaKey(unsigned ABits) : P(EVP_RSA_gen(ABits)) {}
  TRsaKey(const TRsaKey&) = delete;
  ~TRsaKey() { EVP_PKEY_free(P); }

  // A number of the key, little-endian at ASize bytes.
  Bytes Le(const char* AName, size_t ASize) const {
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(P, AName, &n);
    Bytes b(ASize);
    BN_bn2lebinpad(n, b.data(), static_cast<int>(ASize));
    BN_free(n);
    return b;
  }
  size_t ModulusBytes() const { return static_cast<size_t>(EVP_PKEY_get_size(P)); }
  uint32_t Exponent() const {
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(P, OSSL_PKEY_PARAM_RSA_E, &n);
    const uint32_t e = static_cast<uint32_t>(BN_get_word(n));
    BN_free(n);
    return e;
  }
  // True when a number of the private blob has a zero most significant byte.
  bool HasZeroHighByte() const {
    const size_t n8 = ModulusBytes(), n16 = n8 / 2;
    for (auto [name, size] : std::vector<std::pair<const char*, size_t>>{{OSSL_PKEY_PARAM_RSA_FACTOR1, n16},
                                                                        {OSSL_PKEY_PARAM_RSA_FACTOR2, n16},
                                                                        {OSSL_PKEY_PARAM_RSA_EXPONENT1, n16},
                                                                        {OSSL_PKEY_PARAM_RSA_EXPONENT2, n16},
                                                                        {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, n16},
                                                                        {OSSL_PKEY_PARAM_RSA_D, n8}})
      if (Le(name, size).back() == 0) return true;
    return false;
  }

  static void PutU32(Bytes& AOut, uint32_t AValue) {
    for (int i = 0; i < 4; ++i) AOut.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
  }
  static void Append(Bytes& AOut, const Bytes& AValue) { AOut.insert(AOut.end(), AValue.begin(), AValue.end()); }

  // The CryptoAPI public-key blob ("RSA1").
  Bytes PublicBlob() const {
    Bytes b = {6, 2, 0, 0};
    PutU32(b, 0xA400);
    PutU32(b, 0x31415352);
    PutU32(b, static_cast<uint32_t>(ModulusBytes() * 8));
    PutU32(b, Exponent());
    Append(b, Le(OSSL_PKEY_PARAM_RSA_N, ModulusBytes()));
    return b;
  }
  // The CryptoAPI private-key blob ("RSA2").
  Bytes PrivateBlob() const {
    const size_t n8 = ModulusBytes(), n16 = n8 / 2;
    Bytes b = {7, 2, 0, 0};
    PutU32(b, 0xA400);
    PutU32(b, 0x32415352);
    PutU32(b, static_cast<uint32_t>(n8 * 8));
    PutU32(b, Exponent());
    Append(b, Le(OSSL_PKEY_PARAM_RSA_N, n8));
    Append(b, Le(OSSL_PKEY_PARAM_RSA_FACTOR1, n16));
    Append(b, Le(OSSL_PKEY_PARAM_RSA_FACTOR2, n16));
    Append(b, Le(OSSL_PKEY_PARAM_RSA_EXPONENT1, n16));
    Append(b, Le(OSSL_PKEY_PARAM_RSA_EXPONENT2, n16));
    Append(b, Le(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, n16));
    Append(b, Le(OSSL_PKEY_PARAM_RSA_D, n8));
    return b;
  }
  // OpenSSL's DER: SubjectPublicKeyInfo and PKCS #1 RSAPrivateKey.
  Bytes PublicDer() const {
    unsigned char* out = nullptr;
    const int n = i2d_PUBKEY(P, &out);
    Bytes b(out, out + n);
    OPENSSL_free(out);
    return b;
  }
  Bytes PrivateDer() const {
    unsigned char* out = nullptr;
    const int n = i2d_PrivateKey(P, &out);
    Bytes b(out, out + n);
    OPENSSL_free(out);
    return b;
  }
};

}  // namespace kvrsatest
