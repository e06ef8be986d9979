// The CNG facade through held objects against OpenSSL's EVP called directly
// with its algorithms fetched once: SHA-256 and HMAC-SHA256 on 64 bytes and
// 1 MiB, AES-256-CBC and AES-256-GCM on 1 MiB. A key serves one operation,
// so each cipher round imports the key again from its blob.
#include <benchmark/benchmark.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <vector>

#include "uKvCNG.h"

using namespace Korvane;

namespace {

// Runs hashing, HMAC and AES encryption over fixed buffers, once through the facade and once
// through EVP. Data picks the buffer, the loop does the operation, and Bytes then turns the
// iteration count into a throughput. Algorithm objects and fetched EVP handles are made before the
// loop and stay out of the timing. What one operation uses up, such as an imported key or a cipher
// or MAC context, is made inside it. The EVP handles are freed by hand after the loop.
const std::vector<uint8_t>& Data(size_t ASize) {
  static std::vector<uint8_t> LSmall(64), LLarge(1048576);
  static const bool LFilled = [] {
    // The product alone would repeat after 256 bytes; the shifted term changes the pattern every
    // 2048. Byte 0 is 0, and byte 2048 is 1, because 2048 * 131 leaves 0 in the low byte and the
    // shift adds 1.
    for (size_t i = 0; i < LLarge.size(); ++i) LLarge[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
    for (size_t i = 0; i < LSmall.size(); ++i) LSmall[i] = static_cast<uint8_t>(i * 7);
    return true;
  }();
  (void)LFilled;
  // Only 64 selects the small buffer; any other size gets the 1 MiB one. Callers therefore report
  // d.size(), not the size they asked for, and a new Arg value needs a buffer of its own here.
  return ASize == 64 ? LSmall : LLarge;
}

const uint8_t Key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                         17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t IV[16] = {0};

// Call it after the timing loop, when iterations() holds the number of rounds that ran.
void Bytes(benchmark::State& AState, size_t ASize) {
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * ASize));
}

void BM_SHA256_Cng(benchmark::State& AState) {
  const auto& d = Data(static_cast<size_t>(AState.range(0)));
  TIntf<IKvBCryptHash> hash = TKvBCrypt::Hash().SHA256();
  for (auto _ : AState) benchmark::DoNotOptimize(hash->HashBuffer(d.data(), d.size()));
  Bytes(AState, d.size());
}

void BM_SHA256_EVP(benchmark::State& AState) {
  const auto& d = Data(static_cast<size_t>(AState.range(0)));
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  unsigned char out[EVP_MAX_MD_SIZE];
  for (auto _ : AState) {
    // This one-shot call sets up and releases its own digest context, which weighs on the 64-byte
    // figure far more than on the 1 MiB one. The null after the buffer says that the digest length
    // is not wanted.
    EVP_Digest(d.data(), d.size(), out, nullptr, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_free(md);
  Bytes(AState, d.size());
}

void BM_HMAC_SHA256_Cng(benchmark::State& AState) {
  const auto& d = Data(static_cast<size_t>(AState.range(0)));
  TIntf<IKvBCryptHash> hmac = TKvBCrypt::Hash().HMAC(calgSHA256, TKvBytes::FromBuffer(Key, 32));
  for (auto _ : AState) benchmark::DoNotOptimize(hmac->HashBuffer(d.data(), d.size()));
  Bytes(AState, d.size());
}

void BM_HMAC_SHA256_EVP(benchmark::State& AState) {
  const auto& d = Data(static_cast<size_t>(AState.range(0)));
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  // A length of 0 makes OpenSSL measure the string itself. The array must end with the end marker,
  // since EVP_MAC_init reads up to it.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
                         OSSL_PARAM_construct_end()};
  unsigned char out[EVP_MAX_MD_SIZE];
  for (auto _ : AState) {
    // Context creation, keying and release are all part of the measured round.
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    size_t len = 0;
    EVP_MAC_init(ctx, Key, 32, params);
    EVP_MAC_update(ctx, d.data(), d.size());
    EVP_MAC_final(ctx, out, &len, sizeof(out));
    EVP_MAC_CTX_free(ctx);
    benchmark::DoNotOptimize(out);
  }
  EVP_MAC_free(mac);
  Bytes(AState, d.size());
}

void BM_AES256_CBC_Cng(benchmark::State& AState) {
  const auto& d = Data(1048576);
  TIntf<IKvBCryptSymmetricCipher> aes = TKvBCrypt::Cipher().AES256(bccmCBC);
  // Importing the text key and exporting its blob happen once, untimed; the loop pays for
  // importing the blob and encrypting.
  const TKvBytes blob = aes->ImportKey(u"bench key")->ExportKey();
  const TBytes iv(IV, IV + 16);
  for (auto _ : AState) benchmark::DoNotOptimize(aes->ImportKey(blob)->EncryptBuffer(d.data(), d.size(), iv));
  Bytes(AState, d.size());
}

void EvpCipher(benchmark::State& AState, const char* AName, bool AGcm) {
  const auto& d = Data(1048576);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, AName, nullptr);
  // CBC padding adds a whole block when the input is already a multiple of 16, so 1048576 bytes
  // become 1048592.
  std::vector<uint8_t> out(d.size() + 16);
  uint8_t tag[16];
  const uint8_t aad[16] = {};
  for (auto _ : AState) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, f = 0;
    EVP_EncryptInit_ex2(ctx, cipher, Key, IV, nullptr);
    // A null output pointer marks the input as additional authenticated data. It has to go in
    // before the plaintext; the count left in n is overwritten by the next update.
    if (AGcm) EVP_EncryptUpdate(ctx, nullptr, &n, aad, sizeof(aad));
    EVP_EncryptUpdate(ctx, out.data(), &n, d.data(), static_cast<int>(d.size()));
    // For CBC this writes the 16 padding bytes behind the n bytes already produced. For GCM it
    // adds no output but completes the tag.
    EVP_EncryptFinal_ex(ctx, out.data() + n, &f);
    // The tag can be read only after the final call and before the context is freed.
    if (AGcm) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_free(cipher);
  Bytes(AState, d.size());
}

void BM_AES256_CBC_EVP(benchmark::State& AState) { EvpCipher(AState, "AES-256-CBC", false); }

void BM_AES256_GCM_Cng(benchmark::State& AState) {
  const auto& d = Data(1048576);
  TIntf<IKvBCryptSymmetricCipherGCM> gcm = TKvBCrypt::Cipher().AES256_GMAC();
  const TKvBytes blob = gcm->ImportKey(u"bench key")->ExportKey();
  // GCM takes a 12-byte nonce, the length EVP also assumes by default, so both sides use the first
  // 12 bytes of IV.
  const TBytes nonce(IV, IV + 12);
  TKvBytes tag;
  for (auto _ : AState) benchmark::DoNotOptimize(gcm->ImportKey(blob)->EncryptBuffer(d.data(), d.size(), nonce, tag));
  Bytes(AState, d.size());
}

void BM_AES256_GCM_EVP(benchmark::State& AState) { EvpCipher(AState, "AES-256-GCM", true); }

}  // namespace

// The arguments reach Data through range(0). The cipher benchmarks take none, as their size is
// fixed at 1 MiB.
BENCHMARK(BM_SHA256_Cng)->Arg(64)->Arg(1048576);
BENCHMARK(BM_SHA256_EVP)->Arg(64)->Arg(1048576);
BENCHMARK(BM_HMAC_SHA256_Cng)->Arg(64)->Arg(1048576);
BENCHMARK(BM_HMAC_SHA256_EVP)->Arg(64)->Arg(1048576);
BENCHMARK(BM_AES256_CBC_Cng)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AES256_CBC_EVP)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AES256_GCM_Cng)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AES256_GCM_EVP)->Unit(benchmark::kMicrosecond);
