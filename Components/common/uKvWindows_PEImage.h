// The headers of a PE image held in memory, for the routines of uKvWindows
// that read images (exported names, version resources). Every read is
// checked against the bytes, so a cut or forged file gives "not found",
// never a read outside the data.
#pragma once

#include <algorithm>
#include <cstdint>

#include "Rtl.h"

namespace Korvane {

class TKvPEImage {
 public:
  TKvPEImage(const void* AData, size_t ASize) : FData(static_cast<const Byte*>(AData)), FSize(ASize) {}

  const Byte* Data() const { return FData; }
  size_t Size() const { return FSize; }

  bool U16(uint64_t AOffset, uint32_t& AValue) const {
    if (AOffset > FSize || FSize - AOffset < 2) return false;
    AValue = FData[AOffset] | (FData[AOffset + 1] << 8);
    return true;
  }
  bool U32(uint64_t AOffset, uint32_t& AValue) const {
    uint32_t lo, hi;
    if (!U16(AOffset, lo) || !U16(AOffset + 2, hi)) return false;
    AValue = lo | (hi << 16);
    return true;
  }

  // Finds the NT headers ("MZ", then "PE\0\0" where the DOS header points),
  // the data directories and the section table; false for anything else.
  bool Open() {
    uint32_t mz, lfanew, signature, sectionCount, optionalSize, magic;
    if (!U16(0, mz) || mz != 0x5A4D || !U32(0x3C, lfanew)) return false;
    if (!U32(lfanew, signature) || signature != 0x00004550) return false;
    const uint64_t fileHeader = uint64_t(lfanew) + 4, optional = fileHeader + 20;
    if (!U16(fileHeader + 2, sectionCount) || !U16(fileHeader + 16, optionalSize) || !U16(optional, magic))
      return false;
    if (magic == 0x10B)
      FDirectories = optional + 96;
    else if (magic == 0x20B)
      FDirectories = optional + 112;
    else
      return false;
    if (!U32(FDirectories - 4, FDirectoryCount)) return false;
    FOptionalEnd = optional + optionalSize;
    FSections = FOptionalEnd;
    FSectionCount = sectionCount;
    return true;
  }

  // Data directory AIndex (0 exports, 2 resources): its address and size;
  // false when the image declares fewer directories or the optional header
  // does not hold it.
  bool DataDirectory(uint32_t AIndex, uint32_t& ARva, uint32_t& ASize) const {
    const uint64_t at = FDirectories + 8ull * AIndex;
    if (AIndex >= FDirectoryCount || at + 8 > FOptionalEnd) return false;
    return U32(at, ARva) && U32(at + 4, ASize);
  }

  // The file offset of a relative virtual address and how many bytes of that
  // section's file data follow it there.
  bool RvaToOffset(uint32_t ARva, uint64_t& AOffset, uint64_t& AAvailable) const {
    for (uint32_t i = 0; i < FSectionCount; ++i) {
      const uint64_t s = FSections + 40ull * i;
      uint32_t va, rawSize, rawPtr;
      if (!U32(s + 12, va) || !U32(s + 16, rawSize) || !U32(s + 20, rawPtr)) return false;
      if (ARva < va || ARva - va >= rawSize) continue;
      AOffset = uint64_t(rawPtr) + (ARva - va);
      if (AOffset >= FSize) return false;
      AAvailable = std::min<uint64_t>(rawSize - (ARva - va), FSize - AOffset);
      return true;
    }
    return false;
  }

 private:
  const Byte* FData;
  size_t FSize;
  uint64_t FDirectories = 0, FOptionalEnd = 0, FSections = 0;
  uint32_t FDirectoryCount = 0, FSectionCount = 0;
};

}  // namespace Korvane
