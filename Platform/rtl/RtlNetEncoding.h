// The class library's byte-to-text coders: the coder base with its string,
// byte and stream operations, and the line-breaking base64 coder.
#pragma once

#include "RtlClasses.h"
#include "RtlRtti.h"  // class references answer their descriptions
#include "RtlStreams.h"
#include "RtlString.h"

namespace Korvane {

inline constexpr char16_t SInvalidBase64Data[] = u"Invalid Base64 data!";

// Each public operation calls the protected virtual operation of the same
// shape. Text encodes work on the UTF-8 bytes of the text.
class TNetEncoding : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TNetEncoding, TObject)

  Integer Decode(TStream* Input, TStream* Output) { return DoDecode(Input, Output); }
  TBytes Decode(const TBytes& Input) { return DoDecode(Input); }
  String Decode(const String& Input) { return DoDecode(Input); }
  Integer Encode(TStream* Input, TStream* Output) { return DoEncode(Input, Output); }
  TBytes Encode(const TBytes& Input) { return DoEncode(Input); }
  String Encode(const String& Input) { return DoEncode(Input); }
  TBytes DecodeStringToBytes(const String& Input) { return DoDecodeStringToBytes(Input); }
  String EncodeBytesToString(const TBytes& Input) { return DoEncodeBytesToString(Input); }
  String EncodeBytesToString(const void* Input, Integer Size) { return DoEncodeBytesToString(Input, Size); }

  // The process-wide base64 coder (76 characters per line, CR LF); never free it.
  static TNetEncoding* Base64();

 protected:
  // The defaults go through the byte-array forms.
  virtual Integer DoDecode(TStream* Input, TStream* Output);
  virtual TBytes DoDecode(const TBytes& Input);
  virtual String DoDecode(const String& Input) = 0;
  virtual Integer DoEncode(TStream* Input, TStream* Output);
  virtual TBytes DoEncode(const TBytes& Input);
  virtual String DoEncode(const String& Input) = 0;
  virtual TBytes DoDecodeStringToBytes(const String& Input);
  virtual String DoEncodeBytesToString(const TBytes& Input);
  virtual String DoEncodeBytesToString(const void* Input, Integer Size);
};

// Standard base64 with "=" padding. Encoding breaks the text into lines of
// CharsPerLine characters joined by LineSeparator (no break when
// CharsPerLine is 0 or less); decoding skips every character outside the
// alphabet and rejects a dangling single character.
class TBase64Encoding : public TNetEncoding {
 public:
  KV_CLASS_OUT_OF_LINE(TBase64Encoding, TNetEncoding)
  TBase64Encoding() : TBase64Encoding(76) {}
  explicit TBase64Encoding(Integer ACharsPerLine, const String& ALineSeparator = u"\r\n");

  Integer CharsPerLine() const { return FCharsPerLine; }
  const String& LineSeparator() const { return FLineSeparator; }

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

 private:
  std::string EncodeBytes(const Byte* AData, size_t ASize) const;
  static TBytes DecodeBytes(const Byte* AData, size_t ASize);

  Integer FCharsPerLine;
  String FLineSeparator;
  std::string FLineSeparatorBytes;
};

}  // namespace Korvane
