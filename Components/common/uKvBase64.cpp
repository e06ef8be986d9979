/*
 * Encodes streams, buffers, byte arrays and strings as Base64 or its URL variant, and decodes
 * standard Base64. An encoding function picks its coder and passes it to the helper for that form
 * of input, so both variants share one path. Bytes are encoded as they stand, while wide text goes
 * through the coder's string form. Results go to the caller's stream or are returned. No state is
 * kept here, and the coders from TKvNetEncoding are not freed.
 */
#include "uKvBase64.h"

#include <memory>

#include "uKvClasses_StringStream.h"
#include "uKvNetEncoding.h"
#include "uKvTypes.h"

namespace Korvane {

namespace {

// Releases the temporary streams through Free, also when the coder throws.
struct TFreeObject {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

// Takes the bytes over one by one with their count, so zero bytes are kept.
AnsiString ToAnsi(const TBytes& ABytes) { return AnsiString(std::string(ABytes.begin(), ABytes.end())); }

Integer EncodeStreams(TNetEncodingEx* ACoder, TStream* AInput, TStream* AOutput) {
  return ACoder->Encode(AInput, AOutput);
}

AnsiString EncodeStream(TNetEncodingEx* ACoder, TStream* AInput) {
  // Collects the output in memory. The text is taken out before the stream is freed on return.
  std::unique_ptr<TKvStringStream, TFreeObject> LOut(TKvStringStream::Create(CP_ACP, 0x1000));
  ACoder->Encode(AInput, LOut.get());
  return LOut->AsAnsiString();
}

AnsiString EncodeBuffer(TNetEncodingEx* ACoder, const void* ABuffer, NativeUInt ASize) {
  return ToAnsi(ACoder->Encode(ABuffer, ASize));
}

AnsiString EncodeText(TNetEncodingEx* ACoder, const WideString& S) {
  String LText = ACoder->Encode(S);
  // Base64 text is ASCII, where UTF-8 has one byte for each character, so nothing changes in the
  // conversion.
  return AnsiString(StringToUtf8(LText));  // ASCII only
}

TNetEncodingEx* Base64() { return TKvNetEncoding::GetBase64ExEncoding(); }
TNetEncodingEx* Base64Url() { return TKvNetEncoding::GetBase64UrlEncoding(); }

}  // namespace

Integer KvEncodeBase64(TStream* Input, TStream* Output) { return EncodeStreams(Base64(), Input, Output); }
AnsiString KvEncodeBase64(TStream* Input) { return EncodeStream(Base64(), Input); }
// The length comes from size(), so a zero byte inside S does not end the input.
AnsiString KvEncodeBase64(const AnsiString& S) { return EncodeBuffer(Base64(), S.data(), S.size()); }
AnsiString KvEncodeBase64(const WideString& S) { return EncodeText(Base64(), S); }
AnsiString KvEncodeBase64(const TBytes& Bytes) { return EncodeBuffer(Base64(), Bytes.data(), Bytes.size()); }
AnsiString KvEncodeBase64(const void* Buffer, Cardinal Size) { return EncodeBuffer(Base64(), Buffer, Size); }

Integer KvEncodeBase64Url(TStream* Input, TStream* Output) { return EncodeStreams(Base64Url(), Input, Output); }
AnsiString KvEncodeBase64Url(TStream* Input) { return EncodeStream(Base64Url(), Input); }
AnsiString KvEncodeBase64Url(const AnsiString& S) { return EncodeBuffer(Base64Url(), S.data(), S.size()); }
AnsiString KvEncodeBase64Url(const WideString& S) { return EncodeText(Base64Url(), S); }
AnsiString KvEncodeBase64Url(const TBytes& Bytes) { return EncodeBuffer(Base64Url(), Bytes.data(), Bytes.size()); }
AnsiString KvEncodeBase64Url(const void* Buffer, Cardinal Size) { return EncodeBuffer(Base64Url(), Buffer, Size); }

void KvDecodeBase64(const RawByteString& S, TStream* Output) {
  std::unique_ptr<TKvStringStream, TFreeObject> LIn(TKvStringStream::CreateEx(AnsiString(S), CP_ACP));
  // Decoding must begin at the first character of the text.
  LIn->SetPosition(0);
  Base64()->Decode(LIn.get(), Output);
}

Integer KvDecodeBase64(TStream* Input, TStream* Output) { return Base64()->Decode(Input, Output); }
TBytes KvDecodeBase64(const WideString& S) { return Base64()->DecodeStringToBytes(S); }
TBytes KvDecodeBase64(const RawByteString& S) {
  // S can carry a code page of its own, so it is brought to CP_ACP before decoding.
  return Base64()->DecodeStringToBytes(TKvEncoding::ConvertA(S, CP_ACP));
}
// Size is an output, handed on to KvByteArrToBuf. The decoded array is a temporary that ends with
// this call.
void* KvDecodeBase64(const RawByteString& S, Cardinal& Size) { return KvByteArrToBuf(KvDecodeBase64(S), Size); }

}  // namespace Korvane
