// RSA-2048 PSS signatures with SHA-256 (salt 32) through a held key of the
// CNG facade, beside OpenSSL's EVP_PKEY_sign and EVP_PKEY_verify on the
// same key with a context made once.
#include <benchmark/benchmark.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <vector>

#include "uKvCNG.h"

using namespace Korvane;

namespace {

// One key pair in two forms, and one digest, shared by all four benchmarks so that both libraries
// do the same work on the same key.
struct TKeys {
  EVP_PKEY* Evp = nullptr;
  TIntf<IKvBCryptSignVerifyKey> Cng;
  TKvBytes Digest;
  TKeys() {
    Cng = TKvBCrypt::Signature().RSA_SIGN()->GenerateKeyPair(2048);
    // The same key for OpenSSL, through its PKCS #1 DER.
    const TKvBytes der = Cng->ExportPrivateKey(cakfDER);
    // d2i_PrivateKey moves the pointer it is given past the bytes it has read, so it gets a
    // separate variable.
    const unsigned char* at = der.GetBuffer();
    Evp = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &at, static_cast<long>(der.GetSize()));
    // Hashed once here. The benchmarks sign and verify the finished 32-byte digest, so hashing is
    // not part of their times.
    Digest = TKvBCrypt::Hash().SHA256()->HashString(u"message to sign", true);
  }
};

TKeys& Keys() {
  static TKeys LKeys;
  return LKeys;
}

// Returns a new context that the caller must free with EVP_PKEY_CTX_free. The init call comes
// first, because the settings after it apply to the operation it starts.
EVP_PKEY_CTX* PssContext(bool ASign) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(Keys().Evp, nullptr);
  if (ASign)
    EVP_PKEY_sign_init(c);
  else
    EVP_PKEY_verify_init(c);
  // Must come before the salt length, which OpenSSL accepts only with PSS padding.
  EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PSS_PADDING);
  EVP_PKEY_CTX_set_signature_md(c, EVP_sha256());
  EVP_PKEY_CTX_set_rsa_mgf1_md(c, EVP_sha256());
  // The same salt length as the 32 passed to SignHash and VerifySignature.
  EVP_PKEY_CTX_set_rsa_pss_saltlen(c, 32);
  return c;
}

void BM_RSA2048_PSS_Sign_Cng(benchmark::State& AState) {
  TKeys& k = Keys();
  for (auto _ : AState) benchmark::DoNotOptimize(k.Cng->SignHash(k.Digest, calgSHA256, 32));
}

void BM_RSA2048_PSS_Sign_EVP(benchmark::State& AState) {
  TKeys& k = Keys();
  EVP_PKEY_CTX* c = PssContext(true);
  // An RSA signature is as long as the modulus: 2048 / 8 = 256 bytes.
  std::vector<unsigned char> sig(256);
  for (auto _ : AState) {
    // Set again in each round, since EVP_PKEY_sign reads it as the room available and overwrites
    // it with the length written.
    size_t len = sig.size();
    EVP_PKEY_sign(c, sig.data(), &len, k.Digest.GetBuffer(), k.Digest.GetSize());
    benchmark::DoNotOptimize(sig.data());
  }
  EVP_PKEY_CTX_free(c);
}

void BM_RSA2048_PSS_Verify_Cng(benchmark::State& AState) {
  TKeys& k = Keys();
  const TKvBytes sig = k.Cng->SignHash(k.Digest, calgSHA256, 32);
  for (auto _ : AState) benchmark::DoNotOptimize(k.Cng->VerifySignature(k.Digest, sig, calgSHA256, 32));
}

void BM_RSA2048_PSS_Verify_EVP(benchmark::State& AState) {
  TKeys& k = Keys();
  // The signature comes from the facade here too, so both verify cases check signatures made the
  // same way.
  const TKvBytes sig = k.Cng->SignHash(k.Digest, calgSHA256, 32);
  EVP_PKEY_CTX* c = PssContext(false);
  for (auto _ : AState)
    benchmark::DoNotOptimize(EVP_PKEY_verify(c, sig.GetBuffer(), sig.GetSize(), k.Digest.GetBuffer(), k.Digest.GetSize()));
  EVP_PKEY_CTX_free(c);
}

}  // namespace

BENCHMARK(BM_RSA2048_PSS_Sign_Cng)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RSA2048_PSS_Sign_EVP)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RSA2048_PSS_Verify_Cng)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RSA2048_PSS_Verify_EVP)->Unit(benchmark::kMicrosecond);
