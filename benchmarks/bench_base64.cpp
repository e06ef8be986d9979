// Base64 of 16 MiB: our coder against OpenSSL's EVP_EncodeBlock and
// EVP_DecodeBlock, side by side.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include <openssl/evp.h>

#include <vector>

#include "uKvNetEncoding.h"

using namespace Korvane;

namespace {

// Times encoding and decoding of the same 16 MiB with two coders, one function per coder and
// direction. The encoders read the shared random bytes, while the decoders read a Base64 text that
// OpenSSL makes from them once. Throughput is counted in binary bytes in both directions, so
// encode and decode rates can be compared directly.
const std::vector<uint8_t>& Input() { return KvBenchRandomBytes(); }

const std::vector<uint8_t>& Encoded() {
  static const std::vector<uint8_t> LText = [] {
    const auto& LInput = Input();
    // Three input bytes become four characters, rounded up, plus one byte for the NUL that
    // EVP_EncodeBlock appends. 16777216 bytes make 5592406 groups, so 22369624 characters and a
    // buffer of 22369625.
    std::vector<uint8_t> v((LInput.size() + 2) / 3 * 4 + 1);
    // The call returns the length without the NUL, and the resize drops that byte, so the decoders
    // see a length divisible by four.
    v.resize(static_cast<size_t>(EVP_EncodeBlock(v.data(), LInput.data(), static_cast<int>(LInput.size()))));
    return v;
  }();
  return LText;
}

TKvBase64Encoding* Coder() { return static_cast<TKvBase64Encoding*>(TKvNetEncoding::GetBase64ExEncoding()); }

void BM_Base64Encode_Ours(benchmark::State& AState) {
  const auto& LInput = Input();
  for (auto _ : AState) {
    TBytes LText = Coder()->Encode(static_cast<const void*>(LInput.data()), LInput.size());
    benchmark::DoNotOptimize(LText.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * LInput.size()));
}

// Both sides allocate their output once per run, so that only the coding differs.
void BM_Base64Encode_OpenSSL(benchmark::State& AState) {
  const auto& LInput = Input();
  for (auto _ : AState) {
    std::vector<uint8_t> LText((LInput.size() + 2) / 3 * 4 + 1);
    int n = EVP_EncodeBlock(LText.data(), LInput.data(), static_cast<int>(LInput.size()));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(LText.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * LInput.size()));
}

void BM_Base64Decode_Ours(benchmark::State& AState) {
  const auto& LText = Encoded();
  for (auto _ : AState) {
    TBytes LBytes = Coder()->Decode(static_cast<const void*>(LText.data()), LText.size());
    benchmark::DoNotOptimize(LBytes.data());
  }
  // Counts the decoded size, not the longer text that was read.
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * Input().size()));
}

void BM_Base64Decode_OpenSSL(benchmark::State& AState) {
  const auto& LText = Encoded();
  for (auto _ : AState) {
    // EVP_DecodeBlock writes three bytes for four characters and counts padding as zero bytes, so
    // it needs 16777218 here, two more than the input had.
    std::vector<uint8_t> LBytes(LText.size() / 4 * 3);
    int n = EVP_DecodeBlock(LBytes.data(), LText.data(), static_cast<int>(LText.size()));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(LBytes.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * Input().size()));
}

}  // namespace

BENCHMARK(BM_Base64Encode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Encode_OpenSSL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode_OpenSSL)->Unit(benchmark::kMillisecond);
