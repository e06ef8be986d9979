// Our MD5 against OpenSSL's, and the SHA-1 routine against direct EVP, on 16 MiB.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include <openssl/evp.h>

#include <vector>

#include "uKvMD5.h"
#include "uKvSha1.h"

using namespace Korvane;

namespace {

// Hashes one shared 16 MiB buffer with the library's MD5 and SHA-1 routines and with OpenSSL's.
// The two OpenSSL rows share a single loop and differ only in the method passed in, so a change to
// that loop affects both comparisons.
const std::vector<uint8_t>& Input() { return KvBenchRandomBytes(); }

void EvpDigest(benchmark::State& AState, const EVP_MD* AMethod) {
  const auto& LInput = Input();
  // Sized for the largest digest OpenSSL can produce, so the same buffer serves MD5's 16 bytes and
  // SHA-1's 20.
  unsigned char LDigest[EVP_MAX_MD_SIZE];
  unsigned int LSize = 0;
  for (auto _ : AState) {
    EVP_Digest(LInput.data(), LInput.size(), LDigest, &LSize, AMethod, nullptr);
    benchmark::DoNotOptimize(LDigest);
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * LInput.size()));
}

void BM_MD5_Ours(benchmark::State& AState) {
  const auto& LInput = Input();
  for (auto _ : AState) {
    // The length is passed as an Integer; 16777216 fits, but a much larger shared input would have
    // to be checked against that type's range.
    TMD5Digest LDigest = MD5Hash(LInput.data(), static_cast<Integer>(LInput.size()));
    benchmark::DoNotOptimize(LDigest);
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * LInput.size()));
}

void BM_MD5_OpenSSL(benchmark::State& AState) { EvpDigest(AState, EVP_md5()); }

void BM_SHA1_KvHashBuffer(benchmark::State& AState) {
  const auto& LInput = Input();
  for (auto _ : AState) {
    TSHA1Digest LDigest = KvHashBuffer(LInput.data(), static_cast<Integer>(LInput.size()));
    benchmark::DoNotOptimize(LDigest);
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * LInput.size()));
}

void BM_SHA1_EVP(benchmark::State& AState) { EvpDigest(AState, EVP_sha1()); }

}  // namespace

BENCHMARK(BM_MD5_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MD5_OpenSSL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SHA1_KvHashBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SHA1_EVP)->Unit(benchmark::kMillisecond);
