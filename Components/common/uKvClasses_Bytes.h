// Byte values and their text forms: TKvBytes, the counted memory buffer and
// the routines between blocks, byte arrays, streams and hex or base64 text
// (unit uKvClasses).
#pragma once

#include <atomic>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "Rtl.h"
#include "uKvClasses_Memory.h"

namespace Korvane {

// A byte-array value. Copies of a value share its storage, so that SetByte
// through one is seen by all; SetSize first gives a shared value a copy of
// its own. Constructors, CopyFrom, CopyTo and + always make new storage,
// and so do the conversions from and to TBytes (a std::vector cannot share).
// An empty value has no storage.
class TKvBytes {
 public:
  TKvBytes() = default;
  // Shares nothing with the array: copies it.
  TKvBytes(const TBytes& AValue);
  // A copy of the string's bytes.
  TKvBytes(const RawByteString& AValue);

  // ASize zero bytes.
  static TKvBytes Create(const Cardinal ASize);
  // The decoded text; empty text gives an empty value. Malformed text raises
  // the coder's error.
  static TKvBytes Decode(const String& AValue, const TKvBinEncoding AEncoding);
  static TKvBytes Decode(const RawByteString& AValue, const TKvBinEncoding AEncoding);
  static TKvBytes FromBuffer(const void* ABuffer, const Integer ASize);
  // The UTF-8 bytes of AValue, or its UTF-16 code units as little-endian pairs.
  static TKvBytes FromString(const String& AValue, const bool AUTF8Encode);
  static TKvBytes GetEmpty() { return TKvBytes(); }

  operator TBytes() const;
  // A copy of the bytes, tagged with code page 0.
  operator RawByteString() const;
  friend TKvBytes operator+(const TKvBytes& A, const TBytes& B);
  friend bool operator==(const TKvBytes& A, const TKvBytes& B);

  // Nil when empty.
  Byte* GetBuffer() const { return FData ? FData->Data() : nullptr; }
  Cardinal GetSize() const { return FData ? FData->Size : 0; }
  // New bytes are zero.
  void SetSize(const Cardinal ASize);
  // 0-based; the index must lie within the value (not tested).
  Byte GetByte(const Integer Index) const { return FData->Data()[static_cast<size_t>(Index)]; }
  void SetByte(const Integer Index, const Byte Value) { FData->Data()[static_cast<size_t>(Index)] = Value; }

  void CopyFrom(const TKvBytes& ASource);
  void CopyFrom(const TBytes& ASource);
  // From AFromPos (when 0 or more, else from the position) to the end, at
  // most ACount bytes when ACount is above 0. Answers the count asked for.
  Cardinal CopyFrom(TStream* AStream, const Integer AFromPos, const Integer ACount);
  void CopyTo(TKvBytes& ADest) const;
  void CopyTo(TBytes& ADest) const;
  // All bytes, at the stream's position.
  void CopyTo(TStream* AStream) const;
  // ASize bytes from byte AFromPos; ASize 0 or less copies the rest of the
  // value from AFromPos. Never reads past the value's end.
  void CopyTo(void* ABuffer, const Integer AFromPos, const Integer ASize) const;

  String Encode(const TKvBinEncoding AEncoding) const;
  // The bytes as UTF-8, or as UTF-16 little-endian units (size div 2 characters).
  String ToString(const bool AUTF8Decode) const;

 private:
  // The storage: the count, the size and the bytes in one block, so that a
  // value costs one allocation. Its bytes are not set when it is made: each
  // maker of a value sets them, so that output written in full is not
  // zero-filled first.
  struct alignas(16) TStore {
    std::atomic<Cardinal> Refs{1};
    Cardinal Size = 0;
    Byte* Data() { return reinterpret_cast<Byte*>(this + 1); }
    static TStore* Make(size_t ASize);
  };
  // A counted reference to a store (copies share it).
  class TStoreRef {
   public:
    TStoreRef() = default;
    explicit TStoreRef(TStore* AStore) noexcept : FStore(AStore) {}
    TStoreRef(const TStoreRef& A) noexcept : FStore(A.FStore) {
      if (FStore) FStore->Refs.fetch_add(1, std::memory_order_relaxed);
    }
    TStoreRef(TStoreRef&& A) noexcept : FStore(std::exchange(A.FStore, nullptr)) {}
    TStoreRef& operator=(TStoreRef A) noexcept {
      std::swap(FStore, A.FStore);
      return *this;
    }
    ~TStoreRef() { reset(); }
    void reset() noexcept {
      if (FStore && FStore->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) ::operator delete(FStore);
      FStore = nullptr;
    }
    bool Shared() const { return FStore && FStore->Refs.load(std::memory_order_acquire) > 1; }
    explicit operator bool() const { return FStore != nullptr; }
    TStore* operator->() const { return FStore; }

   private:
    TStore* FStore = nullptr;
  };

  static TStoreRef ZeroStore(size_t ASize);
  void Assign(const Byte* AData, size_t ASize);
  friend struct TKvBytesAccess;
  TStoreRef FData;
};

inline bool operator!=(const TKvBytes& A, const TKvBytes& B) { return !(A == B); }

// A counted block of memory, owned by the buffer.
class IKvMemoryBuffer : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F9DAEC94-FEDE-4A47-B9E8-317D256BD8E3}");
  virtual void* GetBuffer() = 0;
  virtual NativeUInt GetSize() = 0;
  virtual RawByteString GetAsString(const TKvBinEncoding AEncoding) = 0;
  virtual TBytes GetAsByteArray() = 0;
  virtual void SetSize(NativeUInt ASize) = 0;
  virtual void SetAsString(const TKvBinEncoding AEncoding, const RawByteString& Value) = 0;
  virtual void SetAsByteArray(const TBytes& Value) = 0;
};
void KvDescribeType(TKvTypeTag<IKvMemoryBuffer>, TRttiBuilder<IKvMemoryBuffer>& B);

class TKvMemoryBufferImpl : public TInterfacedObject, public virtual IKvMemoryBuffer {
 public:
  KV_CLASS_OUT_OF_LINE(TKvMemoryBufferImpl, TInterfacedObject)
  // Takes over ABuffer, a block of the memory manager.
  TKvMemoryBufferImpl(void* ABuffer, NativeUInt ASize) : FBuffer(ABuffer), FBufferSize(ABuffer ? ASize : 0) {}
  ~TKvMemoryBufferImpl() override { FreeMem(FBuffer); }

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvMemoryBuffer>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  void* GetBuffer() override { return FBuffer; }
  NativeUInt GetSize() override { return FBufferSize; }
  RawByteString GetAsString(const TKvBinEncoding AEncoding) override;
  TBytes GetAsByteArray() override;
  void SetSize(NativeUInt ASize) override;
  void SetAsString(const TKvBinEncoding AEncoding, const RawByteString& Value) override;
  void SetAsByteArray(const TBytes& Value) override;

  NativeUInt Size() { return GetSize(); }
  void* Buffer() { return GetBuffer(); }
  TBytes AsByteArray() { return GetAsByteArray(); }
  RawByteString AsString(const TKvBinEncoding AEncoding) { return GetAsString(AEncoding); }

 private:
  void Replace(const TBytes& ABytes);
  void* FBuffer;
  NativeUInt FBufferSize;
};

// Takes over a block that the caller allocated with the memory manager.
TIntf<IKvMemoryBuffer> KvCreateMemoryBuffer(void* ABuffer, Cardinal ASize);
// A new block of ASize bytes, content undefined; no block for 0.
TIntf<IKvMemoryBuffer> KvCreateMemoryBuffer(Cardinal ASize);
// The bytes from AFromPos: the rest of the stream when ACount is -1, else at
// most ACount of them.
TIntf<IKvMemoryBuffer> KvCreateMemoryBuffer(TStream* AStream, Int64 AFromPos, Int64 ACount);

// Hex text, two upper-case digits per byte. Blocks are allocated with GetMem.
RawByteString KvBufToHex(const void* ABuffer, Cardinal ASize);
RawByteString KvBufToHex(const TBytes& ABuffer);
// The rest of the stream.
RawByteString KvBufToHex(TStream* AStream);
// A new block (nil when empty); ASize := its size.
void* KvHexToBuf(const RawByteString& AHex, Cardinal& ASize);
TBytes KvHexToBuf(const RawByteString& AHex);
// Empties the stream, then writes the bytes; answers the stream.
TStream* KvHexToBuf(const RawByteString& AHex, TStream* AStream);

RawByteString KvBufToString(const void* ABuffer, Cardinal ASize, const TKvBinEncoding AEncoding);
RawByteString KvBufToString(const TBytes& ABuffer, const TKvBinEncoding AEncoding);
RawByteString KvBufToString(TStream* AStream, const TKvBinEncoding AEncoding);
TBytes KvStringToBuf(const RawByteString& AValue, const TKvBinEncoding AEncoding);
void* KvStringToBuf(const RawByteString& AValue, const TKvBinEncoding AEncoding, Cardinal& ASize);
// Writes the bytes at the stream's position (no truncation); answers the stream.
TStream* KvStringToBuf(const RawByteString& AValue, const TKvBinEncoding AEncoding, TStream* AStream);

}  // namespace Korvane
