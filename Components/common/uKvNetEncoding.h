// The system's byte-to-text coders: base64 with "=" padding, base64url
// without padding, and upper-case hexadecimal; none of them breaks lines.
// TKvNetEncoding hands out one shared instance of each.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "Rtl.h"
#include "uKvClasses_Memory.h"

namespace Korvane {

inline constexpr char16_t SNetEncodingNotSupported[] = u"The specified NetEncoding is not supported!";

using TKvBase64EncodeArray = std::array<Byte, 64>;
using TKvBase64DecodeArray = std::array<uint32_t, 256>;

// The coder base with buffer and stream overloads.
class TNetEncodingEx : public TNetEncoding {
 public:
  KV_CLASS(TNetEncodingEx, TNetEncoding, u"uKvNetEncoding")
  using TNetEncoding::Decode;
  using TNetEncoding::Encode;

  // The rest of the stream, encoded.
  TBytes Encode(TStream* Input) { return DoEncode(Input); }
  TBytes Encode(const void* Buf, NativeUInt BufSize) { return DoEncode(Buf, BufSize); }
  // The text of BufSize bytes at Buf as an ANSI string.
  AnsiString EncodeA(const void* Buf, NativeUInt BufSize);
  // The rest of the stream, decoded.
  TBytes Decode(TStream* Input) { return DoDecode(Input); }
  TBytes Decode(const void* Buf, NativeUInt BufSize) { return DoDecode(Buf, BufSize); }

 protected:
  using TNetEncoding::DoDecode;
  using TNetEncoding::DoEncode;
  virtual TBytes DoEncode(TStream* Input) = 0;
  virtual TBytes DoEncode(const void* Input, NativeUInt Size) = 0;
  virtual TBytes DoDecode(TStream* Input) = 0;
  virtual TBytes DoDecode(const void* Input, NativeUInt Size) = 0;
};

// Base64 with the standard alphabet and "=" padding. Decoding skips every
// character outside the alphabets (both alphabets decode, also mixed) and
// raises "Invalid Base64 data!" when the characters that carry data leave
// one dangling at the end.
//
// Stream outputs: a TKvMemoryStream is written in place at its position,
// which stays, and then ends after the bytes written; any other stream gets
// one write at its position.
class TKvBase64Encoding : public TNetEncodingEx {
 public:
  KV_CLASS(TKvBase64Encoding, TNetEncodingEx, u"uKvNetEncoding")
  TKvBase64Encoding();
  using TNetEncodingEx::Decode;

  // The text of the rest of the stream.
  String EncodeBytesToString(TStream* Input);
  using TNetEncoding::EncodeBytesToString;
  String Encode64(const String& Input) { return DoEncode(Input); }
  TBytes Decode(const RawByteString& Input);
  Integer Decode(const TBytes& Input, TStream* Output);
  Integer Decode(const RawByteString& Input, TStream* Output);
  Integer DecodeStringToStream(const String& Input, TStream* Output);

  // The block coders over the caller's memory. Encode writes at most
  // (ASize + 2) div 3 * 4 characters, decode at most (ASize + 3) div 4 * 3
  // bytes; both answer the count written. Decode raises before answering
  // when the data is invalid.
  NativeUInt EncodeBlock(const Byte* ASource, NativeUInt ASize, Byte* ADest) const;
  NativeUInt DecodeBlock(const Byte* ASource, NativeUInt ASize, Byte* ADest) const;

 protected:
  Integer DoDecode(TStream* Input, TStream* Output) override;
  TBytes DoDecode(const TBytes& Input) override;
  String DoDecode(const String& Input) override;
  Integer DoEncode(TStream* Input, TStream* Output) override;
  TBytes DoEncode(const TBytes& Input) override;
  String DoEncode(const String& Input) override;
  TBytes DoDecodeStringToBytes(const String& Input) override;
  String DoEncodeBytesToString(const TBytes& Input) override;
  String DoEncodeBytesToString(const void* Input, Integer Size) override;
  TBytes DoEncode(TStream* Input) override;
  TBytes DoEncode(const void* Input, NativeUInt Size) override;
  TBytes DoDecode(TStream* Input) override;
  TBytes DoDecode(const void* Input, NativeUInt Size) override;

  TBytes EncodeToBytes(const void* AInput, NativeUInt ASize) const;
  TBytes DecodeToBytes(const void* AInput, NativeUInt ASize) const;

  TKvBase64EncodeArray FEncodeArray;
  TKvBase64DecodeArray FDecodeArray;
  Byte FFiller;  // 0: no padding

 private:
  // Two characters for every 12-bit value: half the lookups when encoding.
  void FillEncodePairs();
  std::array<uint16_t, 4096> FEncodePairs;
  friend class TKvBase64UrlEncoding;
};

// Base64url: the URL-safe alphabet, no padding.
class TKvBase64UrlEncoding : public TKvBase64Encoding {
 public:
  KV_CLASS(TKvBase64UrlEncoding, TKvBase64Encoding, u"uKvNetEncoding")
  TKvBase64UrlEncoding();
};

// Two upper-case digits per byte. Decoding reads both cases, ignores an odd
// last character and raises EConvertError for any other character.
class TKvHexEncoding : public TNetEncodingEx {
 public:
  KV_CLASS(TKvHexEncoding, TNetEncodingEx, u"uKvNetEncoding")

 protected:
  Integer DoDecode(TStream* Input, TStream* Output) override;
  TBytes DoDecode(const TBytes& Input) override;
  String DoDecode(const String& Input) override;
  Integer DoEncode(TStream* Input, TStream* Output) override;
  TBytes DoEncode(const TBytes& Input) override;
  String DoEncode(const String& Input) override;
  TBytes DoDecodeStringToBytes(const String& Input) override;
  String DoEncodeBytesToString(const TBytes& Input) override;
  String DoEncodeBytesToString(const void* Input, Integer Size) override;
  TBytes DoEncode(TStream* Input) override;
  TBytes DoEncode(const void* Input, NativeUInt Size) override;
  TBytes DoDecode(TStream* Input) override;
  TBytes DoDecode(const void* Input, NativeUInt Size) override;
};

// A class-library coder behind a counted reference.
class IKvNetEncoding : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4F2A25E3-FF20-4E21-A2B6-F8110377F507}");
  virtual Integer Decode(TStream* Input, TStream* Output) = 0;
  virtual TBytes Decode(const TBytes& Input) = 0;
  virtual String Decode(const String& Input) = 0;
  virtual Integer Encode(TStream* Input, TStream* Output) = 0;
  virtual TBytes Encode(const TBytes& Input) = 0;
  virtual String Encode(const String& Input) = 0;
  virtual TBytes DecodeStringToBytes(const String& Input) = 0;
  virtual String EncodeBytesToString(const TBytes& Input) = 0;
  virtual String EncodeBytesToString(const void* Input, Integer Size) = 0;
};
void KvDescribeType(TKvTypeTag<IKvNetEncoding>, TRttiBuilder<IKvNetEncoding>& B);

// Owns the wrapped coder.
class TKvNetEncodingImpl : public TInterfacedObject, public virtual IKvNetEncoding {
 public:
  KV_CLASS(TKvNetEncodingImpl, TInterfacedObject, u"uKvNetEncoding")
  explicit TKvNetEncodingImpl(TNetEncoding* AEncoding) : FEncoding(AEncoding) {}
  ~TKvNetEncodingImpl() override { KvFree(FEncoding); }

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvNetEncoding>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  Integer Decode(TStream* Input, TStream* Output) override { return FEncoding->Decode(Input, Output); }
  TBytes Decode(const TBytes& Input) override { return FEncoding->Decode(Input); }
  String Decode(const String& Input) override { return FEncoding->Decode(Input); }
  Integer Encode(TStream* Input, TStream* Output) override { return FEncoding->Encode(Input, Output); }
  TBytes Encode(const TBytes& Input) override { return FEncoding->Encode(Input); }
  String Encode(const String& Input) override { return FEncoding->Encode(Input); }
  TBytes DecodeStringToBytes(const String& Input) override { return FEncoding->DecodeStringToBytes(Input); }
  String EncodeBytesToString(const TBytes& Input) override { return FEncoding->EncodeBytesToString(Input); }
  String EncodeBytesToString(const void* Input, Integer Size) override {
    return FEncoding->EncodeBytesToString(Input, Size);
  }

 private:
  TNetEncoding* FEncoding;
};

// The shared coders; callers never free them.
class TKvNetEncoding {
 public:
  TKvNetEncoding() = delete;

  // The class library's shared base64 coder (lines of 76 characters).
  static TNetEncoding* Base64() { return TNetEncoding::Base64(); }
  static TIntf<IKvNetEncoding> Base64(const Integer ACharsPerLine);
  static TIntf<IKvNetEncoding> Base64(const Integer ACharsPerLine, const String& ALineSeperator);

  static TNetEncodingEx* GetBase64ExEncoding();
  static TNetEncodingEx* GetBase64UrlEncoding();
  static TNetEncodingEx* GetHexEncoding();
  // Raises Exception "The specified NetEncoding is not supported!" for a
  // value outside TKvBinEncoding.
  static TNetEncodingEx* GetEncoding(const TKvBinEncoding AEncoding);

  // Frees the shared coders; run when kvcommon unloads.
  static void ClassDestroy();

 private:
  static inline std::atomic<TNetEncodingEx*> FBase64ExEncoding{nullptr};
  static inline std::atomic<TNetEncodingEx*> FBase64UrlEncoding{nullptr};
  static inline std::atomic<TNetEncodingEx*> FHexEncoding{nullptr};
};

}  // namespace Korvane
