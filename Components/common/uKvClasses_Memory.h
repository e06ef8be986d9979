// Raw memory blocks, copies between streams, blocks and byte arrays, pointer
// arithmetic, and the system's memory and file streams (unit uKvClasses).
#pragma once

#include <concepts>
#include <cstdint>

#include "Rtl.h"

namespace Korvane {

// Resource strings.
inline constexpr char16_t _SBufferResizeFailure[] = u"It is not possible to resize the buffer!";
inline constexpr char16_t _SUnexpectedEOF[] = u"Unexpected EOF";

// The text form of bytes: base64 with "=" padding, upper-case hexadecimal
// with two digits per byte, base64url without padding; never line breaks.
enum class TKvBinEncoding : uint8_t { beBase64 = 0,
                                      beHexEncoded = 1,
                                      beBase64Url = 2 };
using enum TKvBinEncoding;

// ---------------------------------------------------------------------------
// A raw block with its size in front of the data; the layout crosses
// libraries. Allocated with the memory manager (GetMem/FreeMem).

struct TKvMemoryBuffer {
  NativeUInt Size;  // the number of data bytes

  // The data bytes, right after Size.
  Byte* Data() { return reinterpret_cast<Byte*>(this + 1); }
  const Byte* Data() const { return reinterpret_cast<const Byte*>(this + 1); }
};
using PKvMemoryBuffer = TKvMemoryBuffer*;

// A new block of ASize data bytes, all 0.
PKvMemoryBuffer KvGetMem(Cardinal ASize);
// Resizes the block (it may move; the first bytes stay, new bytes are not
// cleared) and sets Size. A nil block gets a new one.
void KvReallocateMem(PKvMemoryBuffer& ABuffer, Cardinal ASize);
// Frees the block (nil is ignored) and sets the variable to nil.
void KvFreeMem(PKvMemoryBuffer& ABuffer);
// A new block of the same size holding a copy of the data; nil for nil.
PKvMemoryBuffer KvCloneMem(PKvMemoryBuffer ABuffer);

// ---------------------------------------------------------------------------
// Between streams, blocks and byte arrays. Blocks are allocated with GetMem
// and freed with FreeMem.

// ASize := the bytes from the stream's position to its end. For a
// TKvMemoryStream or TMemoryStream ABuf points into the stream's memory at
// the position (valid until the stream is next resized), the position stays
// and the result is false. For any other stream ABuf is a new block read from
// the stream (the position advances) and the result is true: free it with
// FreeMem. Raises ERangeError when the rest does not fit in a Cardinal.
bool KvStreamToReadBuf(TStream* AStream, void*& ABuf, Cardinal& ASize);
// The data of a TKvMemoryStream or TMemoryStream where it stands, from its
// start (valid until the stream is next resized); nullptr for any other
// stream.
const Byte* KvStreamMemory(TStream* AStream);
// The bytes from the stream's position to its end, the position unchanged:
// in place for a TKvMemoryStream or TMemoryStream (valid until the stream is
// next resized), else read into AStore; ACount := their count.
const Byte* KvStreamRestBytes(TStream* AStream, size_t& ACount, TBytes& AStore);
// The rest of a stream through KvStreamToReadBuf, in place where it can be;
// a block it had to read is freed with this object.
class TKvStreamReadBuf {
 public:
  explicit TKvStreamReadBuf(TStream* AStream) { FOwned = KvStreamToReadBuf(AStream, FData, FSize); }
  ~TKvStreamReadBuf() {
    if (FOwned) FreeMem(FData);
  }
  TKvStreamReadBuf(const TKvStreamReadBuf&) = delete;
  TKvStreamReadBuf& operator=(const TKvStreamReadBuf&) = delete;
  const Byte* Data() const { return static_cast<const Byte*>(FData); }
  Cardinal Size() const { return FSize; }

 private:
  void* FData = nullptr;
  Cardinal FSize = 0;
  bool FOwned = false;
};
// For a TKvMemoryStream: the content is extended to reach position + ASize
// where it is shorter (never cut), ABuf points at the position and the result
// is false: write in place. For any other stream ABuf is a new block of ASize
// bytes and the result is true: fill it, write it to the stream, FreeMem it.
bool KvStreamToWriteBuf(TStream* AStream, void*& ABuf, const Cardinal ASize);
// A copy of ASize bytes at ABuf.
TBytes KvBufToByteArr(const void* ABuf, NativeUInt ASize);
// A new block holding a copy of the bytes (nil when empty); ASize := their count.
void* KvByteArrToBuf(const TBytes& AValue, Cardinal& ASize);
// Reverses the order of ASize bytes in place.
void KvReverseBuffer(void* ABuf, NativeUInt ASize);

// ---------------------------------------------------------------------------
// Pointer-width arithmetic on addresses. Counts are bytes whatever the
// pointer's type.

inline NativeInt KvPtr2Int(const void* APtr) { return reinterpret_cast<NativeInt>(APtr); }
inline NativeUInt KvPtr2UInt(const void* APtr) { return reinterpret_cast<NativeUInt>(APtr); }
inline void* KvInt2Ptr(NativeInt AValue) { return reinterpret_cast<void*>(AValue); }
inline void* KvUInt2Ptr(NativeUInt AValue) { return reinterpret_cast<void*>(AValue); }
template <std::integral T>
inline void* KvOrdinal2Ptr(T AValue) {
  if constexpr (std::is_signed_v<T>)
    return reinterpret_cast<void*>(static_cast<NativeInt>(AValue));
  else
    return reinterpret_cast<void*>(static_cast<NativeUInt>(AValue));
}
// AFirst minus ASecond.
inline NativeUInt KvPtrDiff(const void* AFirst, const void* ASecond) { return KvPtr2UInt(AFirst) - KvPtr2UInt(ASecond); }
inline NativeInt KvPtrDiffS(const void* AFirst, const void* ASecond) {
  return static_cast<NativeInt>(KvPtr2UInt(AFirst) - KvPtr2UInt(ASecond));
}
// The pointer ACount bytes further (back for a negative count).
template <class P, std::integral T>
inline P* KvPtrAdd(P* APtr, T ACount) {
  NativeUInt LDelta = std::is_signed_v<T> ? static_cast<NativeUInt>(static_cast<NativeInt>(ACount))
                                          : static_cast<NativeUInt>(ACount);
  return reinterpret_cast<P*>(reinterpret_cast<NativeUInt>(APtr) + LDelta);
}
// Advances APtr by ACount bytes.
template <class P, std::integral T>
inline void KvIncPtr(P*& APtr, T ACount) {
  APtr = KvPtrAdd(APtr, ACount);
}
// The low and high 32 bits of the address.
inline void KvSplitPtr(const void* APtr, Cardinal& ALow, Cardinal& AHigh) {
  UInt64 LAddress = KvPtr2UInt(APtr);
  ALow = static_cast<Cardinal>(LAddress);
  AHigh = static_cast<Cardinal>(LAddress >> 32);
}
// The address whose low and high 32 bits are ALow and AHigh.
inline void* KvCombinePtr(Cardinal ALow, Cardinal AHigh) {
  return KvUInt2Ptr(static_cast<NativeUInt>((static_cast<UInt64>(AHigh) << 32) | ALow));
}

// ---------------------------------------------------------------------------
// The system's memory stream: a buffer that grows in whole blocks, or a fixed
// view over memory of the caller.
//
// The content always starts at the buffer start; the position stays between
// 0 and the content size. An owned buffer keeps one spare byte beyond the
// content and grows to the smallest multiple of the block size above what it
// must hold. A wrapped buffer can be read, sought in and overwritten in place,
// never grown or shrunk: that raises Exception "It is not possible to resize
// the buffer!" and leaves the stream unchanged (so does any resize with block
// size 0).
class TKvMemoryStream : public TStream {
 public:
  KV_CLASS_OUT_OF_LINE(TKvMemoryStream, TStream)

  // An owned buffer of ABlockSize bytes, empty content.
  explicit TKvMemoryStream(NativeUInt ABlockSize);
  // A view over ACount bytes at AData, which must outlive the stream: the
  // content is those bytes, block size 0.
  TKvMemoryStream(void* AData, NativeUInt ACount);
  ~TKvMemoryStream() override;

  static TKvMemoryStream* Create(NativeUInt ABlockSize) { return New<TKvMemoryStream>(ABlockSize); }
  static TKvMemoryStream* WrapBuffer(void* AData, NativeUInt ACount) { return New<TKvMemoryStream>(AData, ACount); }

  using TStream::Seek;
  Int64 Read(void* ABuffer, Int64 ACount) override;
  // Writes at the position, growing the content where the write passes its
  // end; answers ACount (0 for a count of 0 or less).
  Int64 Write(const void* ABuffer, Int64 ACount) override;
  // Clamped to the content: from the beginning, an offset past the end goes
  // to the end; from the current position, a move past either end stops
  // there; from the end, AOffset counts backwards (its magnitude is taken, so
  // both Seek(3, soEnd) and Seek(-3, soEnd) stand 3 bytes before the end) and
  // a distance past the start goes to the start.
  Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) override;
  Integer Seek(Integer AOffset, Word AOrigin) override;
  // Reallocates to the smallest multiple of the block size above ANewSize;
  // the content becomes ANewSize bytes (new bytes read as zeros), the
  // position moves back to the end when it was past it.
  void SetSize(Int64 ANewSize) override;
  // One block, no content, position 0.
  void Clear();

  // Typed reads at the position, little-endian. A short read raises
  // Exception "Unexpected EOF", the position having advanced over the bytes
  // that were there.
  Byte ReadByte();
  Word ReadWord();
  Cardinal ReadLongWord();
  Int64 ReadInt64();
  // ALength must be 1 or more (an assertion).
  TBytes ReadBytes(Integer ALength);
  void ReadBytes(void* ABuffer, Integer ALength);

  // Typed writes at the position, little-endian.
  void WriteByte(Byte AValue);
  void WriteWord(Word AValue);
  void WriteLongWord(Cardinal AValue);
  void WriteInt64(Int64 AValue);
  void WriteBytes(const TBytes& AValue);

  NativeUInt BlockSize() const { return FBlockSize; }
  void SetBlockSize(NativeUInt AValue) { FBlockSize = AValue; }
  // The start of the buffer and of the content.
  void* Buffer() const { return FBufferStart; }

 protected:
  Int64 GetSize() override { return static_cast<Int64>(FContentSize); }
  // Reallocates the owned buffer to hold at least ANeeded bytes (the next
  // multiple of the block size above it) and clamps content and position to
  // it; raises for a wrapped buffer or block size 0.
  void ResizeBuffer(NativeUInt ANeeded);
  NativeUInt PositionOffset() const { return static_cast<NativeUInt>(FCurPos - FBufferStart); }
  void ReadExactly(void* ABuffer, NativeUInt ACount);

  bool FFreeMem = true;
  NativeUInt FBlockSize = 0;
  Byte* FBufferStart = nullptr;
  NativeUInt FBufferSize = 0;
  Byte* FContentEnd = nullptr;
  NativeUInt FContentSize = 0;
  Byte* FCurPos = nullptr;
};

// A file stream that writes strings.
class TKvFileStream : public TFileStream {
 public:
  KV_CLASS_OUT_OF_LINE(TKvFileStream, TFileStream)
  using TFileStream::TFileStream;

  // The string's bytes; nothing for an empty string.
  void WriteString(const AnsiString& AString);
  // The UTF-16 code units, little-endian, no byte-order mark; nothing for an
  // empty string.
  void WriteString(const String& AString);
};

}  // namespace Korvane
