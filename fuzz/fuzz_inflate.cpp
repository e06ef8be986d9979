// Random bytes through ZlDecompressStream, by the header check and by
// explicit window bits. Any exception of ours is a proper refusal; a crash, a
// sanitizer report or unbounded memory is a fault.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "uKvZLib.h"

using namespace Korvane;

namespace {

// Counts what is written and keeps nothing, so memory stays bounded however
// far the data expands; refuses to grow past a limit.
class TCountingStream : public TStream {
 public:
  Int64 Read(void*, Int64) override { return 0; }
  Int64 Write(const void*, Int64 ACount) override {
    if (FSize + ACount > kLimit) return 0;
    FSize += ACount;
    return ACount;
  }
  Int64 Seek(Int64, TSeekOrigin) override { return FSize; }

 private:
  static constexpr Int64 kLimit = 64 * 1024 * 1024;
  Int64 FSize = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0) return 0;
  static const Integer kWindowBits[] = {15, -15, 9, -9, 31, 47, 0, 8};
  const uint8_t LMode = AData[0];
  TMemoryStream LSource;
  LSource.WriteBuffer(AData + 1, static_cast<Int64>(ASize - 1));
  try {
    TCountingStream LTarget;
    if (LMode < 0x80) {
      ZlDecompressStream(&LSource, &LTarget, true);
    } else if (LMode < 0xF0) {
      ZlDecompressStream(&LSource, &LTarget, kWindowBits[LMode & 7], true);
    } else if (LMode < 0xF8) {
      // Our own output, with one byte damaged when the input asks for it:
      // it inflates to the input, or raises.
      TMemoryStream LCompressed, LRestored;
      ZlCompressStream(&LSource, &LCompressed, static_cast<TKvZLibCompressionLevel>(LMode % 13), true);
      bool LDamaged = ASize > 2 && (AData[1] & 1);
      if (LDamaged) static_cast<uint8_t*>(LCompressed.Memory())[AData[2] % LCompressed.Size()] ^= AData[1] | 1;
      ZlDecompressStream(&LCompressed, &LRestored, true);
      // An empty stream has no memory to compare.
      if (!LDamaged && (LRestored.Size() != LSource.Size() ||
                        (LSource.Size() > 0 && std::memcmp(LRestored.Memory(), LSource.Memory(),
                                                           static_cast<size_t>(LSource.Size())) != 0)))
        __builtin_trap();
    } else if (ASize < 64 * 1024) {
      // The string forms keep the result in memory; short inputs only.
      (void)ZlDecompressStreamToString(&LSource, true);
    }
  } catch (const Exception&) {
  }
  return 0;
}
