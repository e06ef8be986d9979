#include "RtlStreams.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

Int64 TStream::Size() {
  Int64 pos = Seek(0, soCurrent);
  Int64 size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(Int64) { throw EStreamError(u"Stream size cannot be changed"); }

void TStream::ReadBuffer(void* ABuffer, Int64 ACount) {
  if (ACount != 0 && Read(ABuffer, ACount) != ACount) throw EReadError(u"Stream read error");
}

void TStream::WriteBuffer(const void* ABuffer, Int64 ACount) {
  if (ACount != 0 && Write(ABuffer, ACount) != ACount) throw EWriteError(u"Stream write error");
}

Int64 TStream::CopyFrom(TStream* ASource, Int64 ACount) {
  if (ACount == 0) {
    ASource->SetPosition(0);
    ACount = ASource->Size();
  }
  constexpr Int64 kChunk = 64 * 1024;
  std::vector<uint8_t> buf(static_cast<size_t>(ACount < kChunk ? (ACount > 0 ? ACount : 1) : kChunk));
  Int64 done = 0;
  while (done < ACount) {
    Int64 n = ACount - done < kChunk ? ACount - done : kChunk;
    ASource->ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    done += n;
  }
  return done;
}

TMemoryStream::~TMemoryStream() { std::free(FMemory); }

Int64 TMemoryStream::Read(void* ABuffer, Int64 ACount) {
  if (ACount <= 0 || FPosition >= FSize) return 0;
  Int64 n = FSize - FPosition;
  if (n > ACount) n = ACount;
  std::memcpy(ABuffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

Int64 TMemoryStream::Write(const void* ABuffer, Int64 ACount) {
  if (ACount <= 0 || FPosition < 0) return 0;
  Int64 end = FPosition + ACount;
  if (end > FSize) {
    if (end > FCapacity) SetCapacity(CalcCapacity(end));
    // A gap left by seeking past the end reads as zeros.
    if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
    FSize = end;
  }
  std::memcpy(FMemory + FPosition, ABuffer, static_cast<size_t>(ACount));
  FPosition = end;
  return ACount;
}

Int64 TMemoryStream::Seek(Int64 AOffset, TSeekOrigin AOrigin) {
  switch (AOrigin) {
    case soBeginning: FPosition = AOffset; break;
    case soCurrent: FPosition += AOffset; break;
    case soEnd: FPosition = FSize + AOffset; break;
  }
  return FPosition;
}

void TMemoryStream::SetSize(Int64 ANewSize) {
  if (ANewSize < 0) ANewSize = 0;
  Int64 old = FSize;
  SetCapacity(CalcCapacity(ANewSize));
  if (ANewSize > old) std::memset(FMemory + old, 0, static_cast<size_t>(ANewSize - old));
  FSize = ANewSize;
  if (FPosition > ANewSize) FPosition = ANewSize;
}

void TMemoryStream::Clear() {
  SetCapacity(0);
  FSize = 0;
  FPosition = 0;
}

Int64 TMemoryStream::CalcCapacity(Int64 ANewSize) {
  constexpr Int64 kDelta = 8192;
  if (ANewSize > 0 && ANewSize != FSize) return (ANewSize + (kDelta - 1)) & ~(kDelta - 1);
  return ANewSize > 0 ? FCapacity : 0;
}

void TMemoryStream::SetCapacity(Int64 ANewCapacity) {
  if (ANewCapacity == FCapacity) return;
  if (ANewCapacity == 0) {
    std::free(FMemory);
    FMemory = nullptr;
  } else {
    void* p = std::realloc(FMemory, static_cast<size_t>(ANewCapacity));
    if (!p) throw EOutOfMemory(u"Out of memory while expanding memory stream");
    FMemory = static_cast<uint8_t*>(p);
  }
  FCapacity = ANewCapacity;
}
