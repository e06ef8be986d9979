#include "uKvClasses_Bytes.h"

#include "uKvClasses_Bytes_Private.h"

#include <algorithm>
#include <cstring>

#include "uKvNetEncoding.h"
#include "uKvTypes.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvMemoryBufferImpl, u"uKvClasses")

namespace {

TNetEncodingEx* Coder(TKvBinEncoding AEncoding) { return TKvNetEncoding::GetEncoding(AEncoding); }

AnsiString BytesToAnsi(const TBytes& ABytes) { return AnsiString(std::string(ABytes.begin(), ABytes.end())); }

void* BytesToBlock(const TBytes& ABytes, Cardinal& ASize) { return KvByteArrToBuf(ABytes, ASize); }

}  // namespace

TKvBytes::TStore* TKvBytes::TStore::Make(size_t ASize) {
  RangeChecked<Cardinal>(ASize);
  TStore* LStore = new (::operator new(sizeof(TStore) + ASize)) TStore;
  LStore->Size = static_cast<Cardinal>(ASize);
  return LStore;
}

TKvBytes::TStoreRef TKvBytes::ZeroStore(size_t ASize) {
  TStoreRef LStore(TStore::Make(ASize));
  std::memset(LStore->Data(), 0, ASize);
  return LStore;
}

// A value's size is a Cardinal: longer content is refused, not cut.
void TKvBytes::Assign(const Byte* AData, size_t ASize) {
  RangeChecked<Cardinal>(ASize);
  if (ASize == 0) {
    FData.reset();
    return;
  }
  TStoreRef LStore(TStore::Make(ASize));
  std::memcpy(LStore->Data(), AData, ASize);
  FData = std::move(LStore);
}

TKvBytes TKvBytesAccess::Uninitialized(const Cardinal ASize) {
  TKvBytes r;
  if (ASize) r.FData = TKvBytes::TStoreRef(TKvBytes::TStore::Make(ASize));
  return r;
}

TKvBytes::TKvBytes(const TBytes& AValue) { Assign(AValue.data(), AValue.size()); }

TKvBytes::TKvBytes(const RawByteString& AValue) {
  Assign(reinterpret_cast<const Byte*>(AValue.data()), AValue.size());
}

TKvBytes TKvBytes::Create(const Cardinal ASize) {
  TKvBytes r;
  if (ASize) r.FData = ZeroStore(ASize);
  return r;
}

TKvBytes TKvBytes::Decode(const String& AValue, const TKvBinEncoding AEncoding) {
  if (AValue.empty()) return TKvBytes();
  return TKvBytes(Coder(AEncoding)->DecodeStringToBytes(AValue));
}

TKvBytes TKvBytes::Decode(const RawByteString& AValue, const TKvBinEncoding AEncoding) {
  if (AValue.empty()) return TKvBytes();
  return TKvBytes(Coder(AEncoding)->Decode(static_cast<const void*>(AValue.data()), AValue.size()));
}

TKvBytes TKvBytes::FromBuffer(const void* ABuffer, const Integer ASize) {
  TKvBytes r;
  if (ASize > 0) r.Assign(static_cast<const Byte*>(ABuffer), static_cast<size_t>(ASize));
  return r;
}

TKvBytes TKvBytes::FromString(const String& AValue, const bool AUTF8Encode) {
  TKvBytes r;
  if (AValue.empty()) return r;
  if (AUTF8Encode) {
    RawByteString LUtf8 = TKvEncoding::ConvertW(AValue, CP_UTF8);
    r.Assign(reinterpret_cast<const Byte*>(LUtf8.data()), LUtf8.size());
  } else {
    TStoreRef LBytes(TStore::Make(RangeChecked<Cardinal>(AValue.size() * 2)));
    Byte* d = LBytes->Data();
    for (size_t i = 0; i < AValue.size(); ++i) {
      d[2 * i] = Byte(AValue[i] & 0xFF);
      d[2 * i + 1] = Byte(AValue[i] >> 8);
    }
    r.FData = std::move(LBytes);
  }
  return r;
}

TKvBytes::operator TBytes() const { return FData ? TBytes(GetBuffer(), GetBuffer() + GetSize()) : TBytes(); }

TKvBytes::operator RawByteString() const {
  if (!FData) return AnsiString();
  return AnsiString(std::string(reinterpret_cast<const char*>(GetBuffer()), GetSize()));
}

TKvBytes operator+(const TKvBytes& A, const TBytes& B) {
  TBytes LJoined;
  LJoined.reserve(A.GetSize() + B.size());
  if (A.FData) LJoined.assign(A.GetBuffer(), A.GetBuffer() + A.GetSize());
  LJoined.insert(LJoined.end(), B.begin(), B.end());
  return TKvBytes(LJoined);
}

bool operator==(const TKvBytes& A, const TKvBytes& B) {
  if (A.GetSize() != B.GetSize()) return false;
  return A.GetSize() == 0 || std::memcmp(A.GetBuffer(), B.GetBuffer(), A.GetSize()) == 0;
}

void TKvBytes::SetSize(const Cardinal ASize) {
  if (ASize == GetSize()) return;
  if (ASize == 0) {
    FData.reset();
    return;
  }
  if (!FData) {
    FData = ZeroStore(ASize);
    return;
  }
  // A smaller value that is not shared keeps its block.
  if (ASize < FData->Size && !FData.Shared()) {
    FData->Size = ASize;
    return;
  }
  const Cardinal LKept = std::min(ASize, FData->Size);
  TStoreRef LStore(TStore::Make(ASize));
  std::memcpy(LStore->Data(), FData->Data(), LKept);
  if (ASize > LKept) std::memset(LStore->Data() + LKept, 0, ASize - LKept);
  FData = std::move(LStore);
}

void TKvBytes::CopyFrom(const TKvBytes& ASource) { Assign(ASource.GetBuffer(), ASource.GetSize()); }
void TKvBytes::CopyFrom(const TBytes& ASource) { Assign(ASource.data(), ASource.size()); }

Cardinal TKvBytes::CopyFrom(TStream* AStream, const Integer AFromPos, const Integer ACount) {
  if (AFromPos >= 0) AStream->SetPosition(AFromPos);
  Int64 LCount = std::max<Int64>(AStream->Size() - AStream->Position(), 0);
  if (ACount > 0) LCount = std::min<Int64>(LCount, ACount);
  RangeChecked<Cardinal>(LCount);
  if (LCount == 0) {
    FData.reset();
    return 0;
  }
  auto LData = ZeroStore(static_cast<size_t>(LCount));
  Int64 LRead = AStream->Read(LData->Data(), LCount);
  // Whatever the stream did not deliver stays zero.
  (void)LRead;
  FData = std::move(LData);
  return static_cast<Cardinal>(LCount);
}

void TKvBytes::CopyTo(TKvBytes& ADest) const { ADest.Assign(GetBuffer(), GetSize()); }
void TKvBytes::CopyTo(TBytes& ADest) const {
  if (FData)
    ADest.assign(GetBuffer(), GetBuffer() + GetSize());
  else
    ADest.clear();
}

void TKvBytes::CopyTo(TStream* AStream) const {
  if (GetSize()) AStream->WriteBuffer(GetBuffer(), GetSize());
}

void TKvBytes::CopyTo(void* ABuffer, const Integer AFromPos, const Integer ASize) const {
  Int64 LFrom = std::max<Integer>(AFromPos, 0);
  Int64 LAvail = std::max<Int64>(Int64(GetSize()) - LFrom, 0);
  Int64 LCount = ASize > 0 ? std::min<Int64>(ASize, LAvail) : LAvail;
  if (LCount > 0) std::memcpy(ABuffer, GetBuffer() + LFrom, static_cast<size_t>(LCount));
}

String TKvBytes::Encode(const TKvBinEncoding AEncoding) const {
  AnsiString LText = Coder(AEncoding)->EncodeA(GetBuffer(), GetSize());
  return TKvEncoding::ConvertA(LText);
}

String TKvBytes::ToString(const bool AUTF8Decode) const {
  if (!FData) return String();
  const Byte* d = GetBuffer();
  if (AUTF8Decode) return TKvEncoding::ConvertA(d, RangeChecked<Integer>(GetSize()), CP_UTF8);
  String LText(GetSize() / 2, u'\0');
  for (size_t i = 0; i < LText.size(); ++i) LText[i] = Char(d[2 * i] | (d[2 * i + 1] << 8));
  return LText;
}

// ---------------------------------------------------------------------------

RawByteString TKvMemoryBufferImpl::GetAsString(const TKvBinEncoding AEncoding) {
  if (!FBuffer) return AnsiString();
  return BytesToAnsi(Coder(AEncoding)->Encode(static_cast<const void*>(FBuffer), FBufferSize));
}

TBytes TKvMemoryBufferImpl::GetAsByteArray() { return KvBufToByteArr(FBuffer, FBufferSize); }

void TKvMemoryBufferImpl::SetSize(NativeUInt ASize) {
  if (ASize == FBufferSize) return;
  FBuffer = ReallocMem(FBuffer, ASize);
  FBufferSize = ASize;
}

void TKvMemoryBufferImpl::Replace(const TBytes& ABytes) {
  void* LNew = ABytes.empty() ? nullptr : GetMem(ABytes.size());
  if (LNew) std::memcpy(LNew, ABytes.data(), ABytes.size());
  FreeMem(FBuffer);
  FBuffer = LNew;
  FBufferSize = ABytes.size();
}

void TKvMemoryBufferImpl::SetAsString(const TKvBinEncoding AEncoding, const RawByteString& Value) {
  // Decoded first: invalid text leaves the block as it was.
  Replace(Coder(AEncoding)->Decode(static_cast<const void*>(Value.data()), Value.size()));
}

void TKvMemoryBufferImpl::SetAsByteArray(const TBytes& Value) { Replace(Value); }

TIntf<IKvMemoryBuffer> KvCreateMemoryBuffer(void* ABuffer, Cardinal ASize) {
  return TIntf<IKvMemoryBuffer>(New<TKvMemoryBufferImpl>(ABuffer, ASize));
}

TIntf<IKvMemoryBuffer> KvCreateMemoryBuffer(Cardinal ASize) {
  void* LBlock = GetMem(ASize);
  try {
    return KvCreateMemoryBuffer(LBlock, ASize);
  } catch (...) {
    FreeMem(LBlock);
    throw;
  }
}

TIntf<IKvMemoryBuffer> KvCreateMemoryBuffer(TStream* AStream, Int64 AFromPos, Int64 ACount) {
  AStream->SetPosition(AFromPos);
  Int64 LSize = std::max<Int64>(AStream->Size() - AStream->Position(), 0);
  if (ACount != -1) LSize = std::clamp<Int64>(ACount, 0, LSize);
  // Checked before allocating: a block of the size cut to 32 bits would be
  // overrun by the read.
  TIntf<IKvMemoryBuffer> LResult = KvCreateMemoryBuffer(RangeChecked<Cardinal>(LSize));
  if (LSize) AStream->ReadBuffer(LResult->GetBuffer(), LSize);
  return LResult;
}

// ---------------------------------------------------------------------------

RawByteString KvBufToHex(const void* ABuffer, Cardinal ASize) {
  return TKvNetEncoding::GetHexEncoding()->EncodeA(ABuffer, ASize);
}
RawByteString KvBufToHex(const TBytes& ABuffer) {
  return TKvNetEncoding::GetHexEncoding()->EncodeA(ABuffer.data(), ABuffer.size());
}
RawByteString KvBufToHex(TStream* AStream) { return BytesToAnsi(TKvNetEncoding::GetHexEncoding()->Encode(AStream)); }

TBytes KvHexToBuf(const RawByteString& AHex) {
  return TKvNetEncoding::GetHexEncoding()->Decode(static_cast<const void*>(AHex.data()), AHex.size());
}
void* KvHexToBuf(const RawByteString& AHex, Cardinal& ASize) { return BytesToBlock(KvHexToBuf(AHex), ASize); }
TStream* KvHexToBuf(const RawByteString& AHex, TStream* AStream) {
  Assert(AStream != nullptr);
  TBytes LBytes = KvHexToBuf(AHex);
  AStream->SetSize(0);
  if (!LBytes.empty()) AStream->WriteBuffer(LBytes.data(), static_cast<Int64>(LBytes.size()));
  return AStream;
}

RawByteString KvBufToString(const void* ABuffer, Cardinal ASize, const TKvBinEncoding AEncoding) {
  return Coder(AEncoding)->EncodeA(ABuffer, ASize);
}
RawByteString KvBufToString(const TBytes& ABuffer, const TKvBinEncoding AEncoding) {
  return Coder(AEncoding)->EncodeA(ABuffer.data(), ABuffer.size());
}
RawByteString KvBufToString(TStream* AStream, const TKvBinEncoding AEncoding) {
  return BytesToAnsi(Coder(AEncoding)->Encode(AStream));
}
TBytes KvStringToBuf(const RawByteString& AValue, const TKvBinEncoding AEncoding) {
  return Coder(AEncoding)->Decode(static_cast<const void*>(AValue.data()), AValue.size());
}
void* KvStringToBuf(const RawByteString& AValue, const TKvBinEncoding AEncoding, Cardinal& ASize) {
  return BytesToBlock(KvStringToBuf(AValue, AEncoding), ASize);
}
TStream* KvStringToBuf(const RawByteString& AValue, const TKvBinEncoding AEncoding, TStream* AStream) {
  TBytes LBytes = KvStringToBuf(AValue, AEncoding);
  if (!LBytes.empty()) AStream->WriteBuffer(LBytes.data(), static_cast<Int64>(LBytes.size()));
  return AStream;
}


void KvDescribeType(TKvTypeTag<IKvMemoryBuffer>, TRttiBuilder<IKvMemoryBuffer>& B) {
  B.Name(u"uKvClasses", u"IKvMemoryBuffer").InterfaceParent<IInterface>();
}

}  // namespace Korvane
