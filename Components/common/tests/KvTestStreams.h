// A stream over bytes that is no memory stream, so readers that take memory
// streams in place must read it the general way (in chunks).
#pragma once

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Rtl.h"

using namespace Korvane;

class TKvTestByteStream : public TStream {
 public:
  explicit TKvTestByteStream(std::string AData) : FData(std::move(AData)) {}
  TKvTestByteStream(const uint8_t* AData, size_t ASize) : FData(reinterpret_cast<const char*>(AData), ASize) {}
  using TStream::Seek;
  Int64 Read(void* ABuffer, Int64 ACount) override {
    Int64 n = std::min<Int64>(ACount, static_cast<Int64>(FData.size()) - FPos);
    if (n <= 0) return 0;
    std::memcpy(ABuffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  Int64 Write(const void*, Int64) override { return 0; }
  Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) override {
    FPos = (AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPos
                                                              : static_cast<Int64>(FData.size())) +
           AOffset;
    return FPos;
  }
  std::string FData;
  Int64 FPos = 0;
};

// A stream that claims to hold ASize zero bytes (gigabytes, say) without
// holding them: code that checks sizes before taking memory can be tried
// on it. Reading more than a little is taken as a missing check.
class TKvTestHugeStream : public TStream {
 public:
  explicit TKvTestHugeStream(Int64 ASize) : FSize(ASize) {}
  using TStream::Seek;
  Int64 Read(void* ABuffer, Int64 ACount) override {
    Int64 n = std::min<Int64>({ACount, FSize - FPos, 64 * 1024});
    if (n <= 0) return 0;
    FRead += n;
    if (FRead > (1 << 20)) throw std::runtime_error("read far into a huge stream: a size check is missing");
    std::memset(ABuffer, 0, static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  Int64 Write(const void*, Int64) override { return 0; }
  Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) override {
    FPos = std::clamp<Int64>((AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPos
                                                                                : FSize) +
                                 AOffset,
                             0, FSize);
    return FPos;
  }
  Int64 FSize;
  Int64 FPos = 0;
  Int64 FRead = 0;

 protected:
  Int64 GetSize() override { return FSize; }
};
