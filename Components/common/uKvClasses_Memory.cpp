#include "uKvClasses_Memory.h"

#include <algorithm>
#include <cstring>

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvMemoryStream, u"uKvClasses")
KV_CLASS_REFERENCE_DEFINITION(TKvFileStream, u"uKvClasses")

// ---------------------------------------------------------------------------
// Memory blocks

PKvMemoryBuffer KvGetMem(Cardinal ASize) {
  auto* LBuffer = static_cast<PKvMemoryBuffer>(AllocMem(sizeof(TKvMemoryBuffer) + ASize));
  LBuffer->Size = ASize;
  return LBuffer;
}

void KvReallocateMem(PKvMemoryBuffer& ABuffer, Cardinal ASize) {
  ABuffer = static_cast<PKvMemoryBuffer>(ReallocMem(ABuffer, sizeof(TKvMemoryBuffer) + ASize));
  ABuffer->Size = ASize;
}

void KvFreeMem(PKvMemoryBuffer& ABuffer) {
  FreeMem(ABuffer);
  ABuffer = nullptr;
}

PKvMemoryBuffer KvCloneMem(PKvMemoryBuffer ABuffer) {
  if (!ABuffer) return nullptr;
  // Size is pointer-width but blocks are made with a Cardinal size.
  PKvMemoryBuffer LClone = KvGetMem(RangeChecked<Cardinal>(ABuffer->Size));
  if (ABuffer->Size) std::memcpy(LClone->Data(), ABuffer->Data(), ABuffer->Size);
  return LClone;
}

// ---------------------------------------------------------------------------
// Between streams, blocks and byte arrays

const Byte* KvStreamMemory(TStream* AStream) {
  if (auto* m = dynamic_cast<TKvMemoryStream*>(AStream)) return static_cast<const Byte*>(m->Buffer());
  if (auto* m = dynamic_cast<TMemoryStream*>(AStream)) return static_cast<const Byte*>(m->Memory());
  return nullptr;
}

const Byte* KvStreamRestBytes(TStream* AStream, size_t& ACount, TBytes& AStore) {
  const Int64 LSize = AStream->Size();
  const Int64 LStart = AStream->Position();
  // TMemoryStream may stand past its end or before its start.
  const Int64 LAt = std::clamp<Int64>(LStart, 0, LSize);
  ACount = static_cast<size_t>(LSize - LAt);
  if (const Byte* LMemory = KvStreamMemory(AStream)) return LMemory + LAt;
  if (LStart != LAt) {
    ACount = 0;
    return AStore.data();
  }
  AStore.resize(ACount);
  AStream->ReadBuffer(AStore.data(), static_cast<Int64>(ACount));
  AStream->SetPosition(LStart);
  return AStore.data();
}

bool KvStreamToReadBuf(TStream* AStream, void*& ABuf, Cardinal& ASize) {
  if (auto* LKvStream = dynamic_cast<TKvMemoryStream*>(AStream)) {
    Int64 LPos = LKvStream->Position();
    ASize = RangeChecked<Cardinal>(static_cast<UInt64>(LKvStream->Size() - LPos));
    ABuf = static_cast<Byte*>(LKvStream->Buffer()) + LPos;
    return false;
  }
  if (auto* LStream = dynamic_cast<TMemoryStream*>(AStream)) {
    // TMemoryStream may stand past its end or before its start.
    Int64 LSize = LStream->Size();
    Int64 LPos = std::clamp<Int64>(LStream->Position(), 0, LSize);
    ASize = RangeChecked<Cardinal>(static_cast<UInt64>(LSize - LPos));
    ABuf = static_cast<Byte*>(LStream->Memory()) + LPos;
    return false;
  }
  Int64 LRest = AStream->Size() - AStream->Position();
  ASize = LRest > 0 ? RangeChecked<Cardinal>(static_cast<UInt64>(LRest)) : 0;
  ABuf = GetMem(ASize);
  try {
    AStream->ReadBuffer(ABuf, ASize);
  } catch (...) {
    FreeMem(ABuf);
    ABuf = nullptr;
    throw;
  }
  return true;
}

bool KvStreamToWriteBuf(TStream* AStream, void*& ABuf, const Cardinal ASize) {
  if (auto* LKvStream = dynamic_cast<TKvMemoryStream*>(AStream)) {
    Int64 LPos = LKvStream->Position();
    // Only ever extended: cutting the content here would lose what follows
    // the place being written, unlike the write of the copy to a stream.
    if (LPos + static_cast<Int64>(ASize) > LKvStream->Size()) LKvStream->SetSize(LPos + ASize);
    ABuf = static_cast<Byte*>(LKvStream->Buffer()) + LPos;
    return false;
  }
  ABuf = GetMem(ASize);
  return true;
}

TBytes KvBufToByteArr(const void* ABuf, NativeUInt ASize) {
  if (ASize == 0) return TBytes();
  const auto* p = static_cast<const Byte*>(ABuf);
  return TBytes(p, p + ASize);
}

void* KvByteArrToBuf(const TBytes& AValue, Cardinal& ASize) {
  ASize = RangeChecked<Cardinal>(AValue.size());
  if (AValue.empty()) return nullptr;
  void* LBuf = GetMem(ASize);
  std::memcpy(LBuf, AValue.data(), ASize);
  return LBuf;
}

void KvReverseBuffer(void* ABuf, NativeUInt ASize) {
  if (ASize == 0) return;
  auto* p = static_cast<Byte*>(ABuf);
  std::reverse(p, p + ASize);
}

// ---------------------------------------------------------------------------
// TKvMemoryStream

namespace {

[[noreturn]] void ResizeFailure() { throw Exception(String(_SBufferResizeFailure)); }

}  // namespace

TKvMemoryStream::TKvMemoryStream(NativeUInt ABlockSize) : FFreeMem(true), FBlockSize(ABlockSize) {
  FBufferStart = static_cast<Byte*>(GetMem(ABlockSize));
  FBufferSize = ABlockSize;
  FContentEnd = FBufferStart;
  FContentSize = 0;
  FCurPos = FBufferStart;
}

TKvMemoryStream::TKvMemoryStream(void* AData, NativeUInt ACount) : FFreeMem(false), FBlockSize(0) {
  FBufferStart = static_cast<Byte*>(AData);
  FBufferSize = ACount;
  FContentSize = ACount;
  FContentEnd = FBufferStart + ACount;
  FCurPos = FBufferStart;
}

TKvMemoryStream::~TKvMemoryStream() {
  if (FFreeMem) FreeMem(FBufferStart);
}

void TKvMemoryStream::ResizeBuffer(NativeUInt ANeeded) {
  if (!FFreeMem || FBlockSize == 0) ResizeFailure();
  NativeUInt LBlocks = ANeeded / FBlockSize + 1;
  if (LBlocks > SIZE_MAX / FBlockSize) throw EOutOfMemory(u"Out of memory");
  NativeUInt LNewSize = FBlockSize * LBlocks;
  NativeUInt LPos = PositionOffset();
  FBufferStart = static_cast<Byte*>(ReallocMem(FBufferStart, LNewSize));
  FBufferSize = LNewSize;
  FContentSize = std::min(FContentSize, ANeeded);
  FContentEnd = FBufferStart + FContentSize;
  FCurPos = FBufferStart + std::min(LPos, FContentSize);
}

Int64 TKvMemoryStream::Read(void* ABuffer, Int64 ACount) {
  if (ACount <= 0) return 0;
  NativeUInt LCount = std::min(static_cast<NativeUInt>(ACount), static_cast<NativeUInt>(FContentEnd - FCurPos));
  if (LCount == 0) return 0;
  std::memcpy(ABuffer, FCurPos, LCount);
  FCurPos += LCount;
  return static_cast<Int64>(LCount);
}

Int64 TKvMemoryStream::Write(const void* ABuffer, Int64 ACount) {
  if (ACount <= 0) return 0;
  const NativeUInt LCount = static_cast<NativeUInt>(ACount);
  const NativeUInt LPos = PositionOffset();
  if (LCount > SIZE_MAX - 1 - LPos) throw EOutOfMemory(u"Out of memory");
  const NativeUInt LEnd = LPos + LCount;
  // One spare byte beyond the content.
  if (LEnd > FContentSize && LEnd + 1 > FBufferSize) ResizeBuffer(LEnd + 1);
  std::memcpy(FBufferStart + LPos, ABuffer, LCount);
  FCurPos = FBufferStart + LEnd;
  if (LEnd > FContentSize) {
    FContentSize = LEnd;
    FContentEnd = FBufferStart + LEnd;
  }
  return ACount;
}

Int64 TKvMemoryStream::Seek(Int64 AOffset, TSeekOrigin AOrigin) {
  const Int64 LSize = static_cast<Int64>(FContentSize);
  const Int64 LPos = static_cast<Int64>(PositionOffset());
  Int64 LNew = LPos;
  switch (AOrigin) {
    case soBeginning: LNew = std::clamp<Int64>(AOffset, 0, LSize); break;
    case soCurrent:
      // Compared before adding, so that no offset overflows.
      if (AOffset > LSize - LPos)
        LNew = LSize;
      else if (AOffset < -LPos)
        LNew = 0;
      else
        LNew = LPos + AOffset;
      break;
    case soEnd: {
      // The magnitude, also of INT64_MIN.
      UInt64 LBack = AOffset < 0 ? UInt64(0) - static_cast<UInt64>(AOffset) : static_cast<UInt64>(AOffset);
      LNew = LBack > static_cast<UInt64>(LSize) ? 0 : LSize - static_cast<Int64>(LBack);
      break;
    }
  }
  FCurPos = FBufferStart + LNew;
  return LNew;
}

Integer TKvMemoryStream::Seek(Integer AOffset, Word AOrigin) {
  return RangeChecked<Integer>(Seek(static_cast<Int64>(AOffset), static_cast<TSeekOrigin>(AOrigin)));
}

void TKvMemoryStream::SetSize(Int64 ANewSize) {
  if (!FFreeMem) ResizeFailure();
  const NativeUInt LNewSize = ANewSize > 0 ? static_cast<NativeUInt>(ANewSize) : 0;
  const NativeUInt LOldSize = FContentSize;
  ResizeBuffer(LNewSize);
  // Bytes past the old content would otherwise be whatever the block held.
  if (LNewSize > LOldSize) std::memset(FBufferStart + LOldSize, 0, LNewSize - LOldSize);
  FContentSize = LNewSize;
  FContentEnd = FBufferStart + LNewSize;
}

void TKvMemoryStream::Clear() {
  if (!FFreeMem) ResizeFailure();
  FBufferStart = static_cast<Byte*>(ReallocMem(FBufferStart, FBlockSize));
  FBufferSize = FBlockSize;
  FContentSize = 0;
  FContentEnd = FBufferStart;
  FCurPos = FBufferStart;
}

void TKvMemoryStream::ReadExactly(void* ABuffer, NativeUInt ACount) {
  if (static_cast<NativeUInt>(Read(ABuffer, static_cast<Int64>(ACount))) != ACount)
    throw Exception(String(_SUnexpectedEOF));
}

Byte TKvMemoryStream::ReadByte() {
  Byte b;
  ReadExactly(&b, 1);
  return b;
}

Word TKvMemoryStream::ReadWord() {
  Byte b[2];
  ReadExactly(b, 2);
  return static_cast<Word>(b[0] | (b[1] << 8));
}

Cardinal TKvMemoryStream::ReadLongWord() {
  Byte b[4];
  ReadExactly(b, 4);
  return Cardinal(b[0]) | (Cardinal(b[1]) << 8) | (Cardinal(b[2]) << 16) | (Cardinal(b[3]) << 24);
}

Int64 TKvMemoryStream::ReadInt64() {
  Byte b[8];
  ReadExactly(b, 8);
  UInt64 v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return static_cast<Int64>(v);
}

TBytes TKvMemoryStream::ReadBytes(Integer ALength) {
  Assert(ALength >= 1);
  TBytes LResult(static_cast<size_t>(ALength));
  ReadExactly(LResult.data(), LResult.size());
  return LResult;
}

void TKvMemoryStream::ReadBytes(void* ABuffer, Integer ALength) {
  Assert(ALength >= 1);
  ReadExactly(ABuffer, static_cast<NativeUInt>(ALength));
}

void TKvMemoryStream::WriteByte(Byte AValue) { Write(&AValue, 1); }

void TKvMemoryStream::WriteWord(Word AValue) {
  const Byte b[2] = {Byte(AValue), Byte(AValue >> 8)};
  Write(b, 2);
}

void TKvMemoryStream::WriteLongWord(Cardinal AValue) {
  const Byte b[4] = {Byte(AValue), Byte(AValue >> 8), Byte(AValue >> 16), Byte(AValue >> 24)};
  Write(b, 4);
}

void TKvMemoryStream::WriteInt64(Int64 AValue) {
  Byte b[8];
  UInt64 v = static_cast<UInt64>(AValue);
  for (Byte& x : b) {
    x = Byte(v);
    v >>= 8;
  }
  Write(b, 8);
}

void TKvMemoryStream::WriteBytes(const TBytes& AValue) {
  if (!AValue.empty()) Write(AValue.data(), static_cast<Int64>(AValue.size()));
}

// ---------------------------------------------------------------------------
// TKvFileStream

void TKvFileStream::WriteString(const AnsiString& AString) {
  if (!AString.empty()) WriteBuffer(AString.data(), static_cast<Int64>(AString.size()));
}

void TKvFileStream::WriteString(const String& AString) {
  if (AString.empty()) return;
  std::string LBytes(AString.size() * 2, '\0');
  for (size_t i = 0; i < AString.size(); ++i) {
    LBytes[2 * i] = static_cast<char>(AString[i] & 0xFF);
    LBytes[2 * i + 1] = static_cast<char>(AString[i] >> 8);
  }
  WriteBuffer(LBytes.data(), static_cast<Int64>(LBytes.size()));
}

}  // namespace Korvane
