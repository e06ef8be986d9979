// Random and mutated data-protection blobs through CryptUnprotectData. The
// first byte picks a blob of either scope, made with or without entropy, to
// mutate (or none: the rest is the blob), and whether to pass the entropy.
// Typed CryptoAPI exceptions are proper refusals; any other exception, a
// crash or a sanitizer report is a fault.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "uKvCNG.h"
#include "uKvWinCrypt.h"

using namespace Korvane;

namespace {

struct TSeeds {
  std::vector<TKvBytes> Blobs;  // user, user+entropy, machine, machine+entropy
  TKvBytes Entropy = TKvBytes::FromString(u"fuzz entropy", true);
  TKvBytes Plain = TKvBytes::FromString(u"the protected bytes", true);
};

const std::string& FuzzRoot() {
  static const std::string* LRoot = [] {
    char tmpl[] = "/tmp/fuzz_dpapi.XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) std::abort();
    std::atexit([] {
      std::error_code e;
      std::filesystem::remove_all(FuzzRoot(), e);
    });
    return new std::string(dir);
  }();
  return *LRoot;
}

const TSeeds& Seeds() {
  static const TSeeds* LSeeds = [] {
    setenv("KV_DPAPI_DIR", (FuzzRoot() + "/user").c_str(), 1);
    setenv("KV_DPAPI_MACHINE_DIR", (FuzzRoot() + "/machine").c_str(), 1);
    auto* s = new TSeeds;
    for (bool machine : {false, true}) {
      s->Blobs.push_back(TKvDataProtection::Encrypt(s->Plain, machine));
      s->Blobs.push_back(TKvDataProtection::Encrypt(s->Plain, s->Entropy, machine));
    }
    return s;
  }();
  return *LSeeds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0) return 0;
  const TSeeds& seeds = Seeds();
  const uint8_t mode = AData[0];
  const bool withEntropy = mode & 1;
  const unsigned seed = (mode >> 1) % 5;  // 4: no seed
  std::vector<Byte> blob;
  if (seed == 4) {
    blob.assign(AData + 1, AData + ASize);
  } else {
    const TKvBytes& s = seeds.Blobs[seed];
    blob.assign(s.GetBuffer(), s.GetBuffer() + s.GetSize());
    // Pairs of (position, xor mask); a position past the end cuts the blob there.
    for (size_t i = 1; i + 1 < ASize; i += 2) {
      const size_t at = AData[i];
      if (at >= blob.size()) {
        blob.resize(at % (blob.size() + 1));
        if (blob.empty()) break;
        continue;
      }
      blob[at] ^= AData[i + 1];
    }
  }
  TCRYPTOAPI_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
  TCRYPTOAPI_BLOB entropy{seeds.Entropy.GetSize(), seeds.Entropy.GetBuffer()};
  LPWSTR descr = nullptr;
  try {
    TCRYPTOAPI_BLOB out = CryptUnprotectData(blob.empty() ? nullptr : &in, (mode & 0x80) ? &descr : nullptr,
                                             withEntropy ? &entropy : nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN);
    // Only an untouched blob with its own entropy opens.
    const bool opens = out.cbData == seeds.Plain.GetSize() &&
                       std::memcmp(out.pbData, seeds.Plain.GetBuffer(), out.cbData) == 0;
    if (!opens) std::abort();
    LocalFree(out.pbData);
    LocalFree(descr);
  } catch (const EKvCryptException&) {
  }
  try {
    TKvBytes b = TKvBytes::FromBuffer(blob.data(), static_cast<Integer>(blob.size()));
    TKvBytes out = withEntropy ? TKvDataProtection::Decrypt(b, seeds.Entropy) : TKvDataProtection::Decrypt(b);
    if (out.GetSize() && out != seeds.Plain) std::abort();
  } catch (const EKvCryptException&) {
  }
  return 0;
}
