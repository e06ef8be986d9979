/*
 * Compresses streams and strings into zlib data and expands zlib or raw deflate data, working in
 * pieces so that stream size does not dictate buffer size. Compression runs through
 * ZlCompressStream, which feeds a TDeflater and then finishes it. Decompression ends in Inflate,
 * either with window bits given by the caller or with ones chosen from the first two bytes. The
 * string functions put a TMemoryStream between the text and these stream functions, with text held
 * as UTF-16, low byte first. Both directions work from the current source position unless
 * AFromStart is set.
 */
#include "uKvZLib.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace Korvane {

namespace {

// Source reads are at most this size; targets are written in smaller pieces.
constexpr Int64 kReadPiece = 0x100000;
constexpr uInt kWritePiece = 64 * 1024;

constexpr char16_t SKvZLibGZipNotSupported[] =
    u"The data is in the gzip format; only zlib and raw deflate data can be decompressed";
constexpr char16_t SZLibTruncated[] = u"unexpected end of compressed data";

String ZLibErrorText(const z_stream& AStream, int ACode) {
  // The message in the stream is the more specific one; zError supplies a general text for the
  // code when zlib set none.
  const char* LText = AStream.msg ? AStream.msg : zError(ACode);
  return Utf8ToString(LText ? LText : "");
}

int ZLibLevel(TKvZLibCompressionLevel ALevel) {
  switch (ALevel) {
    case clNone: return Z_NO_COMPRESSION;
    case clFastest: return Z_BEST_SPEED;
    case clMax: return Z_BEST_COMPRESSION;
    case clLevel1: return 1;
    case clLevel2: return 2;
    case clLevel3: return 3;
    case clLevel4: return 4;
    case clLevel5: return 5;
    case clLevel6: return 6;
    case clLevel7: return 7;
    case clLevel8: return 8;
    case clLevel9: return 9;
    case clDefault: break;
  }
  // Reached by clDefault and by any value outside the enumeration.
  return Z_DEFAULT_COMPRESSION;
}

// The first two bytes pass the header check of RFC 1950: method 8 (deflate),
// a window of at most 32 KiB, and the check bits. A first byte of 0x78 alone
// says nothing: raw deflate may start with it.
bool IsZLibHeader(const Byte* AHeader) {
  // Example: 0x78 0x9C passes, as the low four bits are 8, the high four are 7, and 0x78 * 256 +
  // 0x9C = 30876 = 31 * 996.
  Byte LCmf = AHeader[0];
  Byte LFlg = AHeader[1];
  return (LCmf & 0x0F) == Z_DEFLATED && (LCmf >> 4) <= 7 && (LCmf * 256 + LFlg) % 31 == 0;
}

bool IsGZipHeader(const Byte* AHeader) { return AHeader[0] == 0x1F && AHeader[1] == 0x8B; }

// Bytes from the current position to the end; a position beyond the end counts as 0 rather than a
// negative number.
Int64 Remaining(TStream* AStream) { return std::max<Int64>(AStream->Size() - AStream->Position(), 0); }

// Owns one deflate stream and its output buffer, but not the target. Copying is forbidden because
// two copies would end the same zlib state. Destruction only releases that state, so the caller
// must Feed with Z_FINISH to get a complete stream.
class TDeflater {
 public:
  TDeflater(int ALevel, TStream* ATarget) : FTarget(ATarget), FOut(new Byte[kWritePiece]) {
    int LCode = deflateInit(&FStream, ALevel);
    // After a throw here the destructor does not run, so deflateEnd is called only for a stream
    // that was initialised.
    if (LCode != Z_OK) throw EZCompressionError(ZLibErrorText(FStream, LCode));
  }
  ~TDeflater() { deflateEnd(&FStream); }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  // Takes all of the input; Z_FINISH also writes the end of the stream.
  void Feed(const Byte* AInput, uInt ACount, int AFlush) {
    FStream.next_in = const_cast<Byte*>(AInput);
    FStream.avail_in = ACount;
    for (;;) {
      FStream.next_out = FOut.get();
      FStream.avail_out = kWritePiece;
      int LCode = deflate(&FStream, AFlush);
      // Z_BUF_ERROR is let through: if the previous call filled the output exactly and nothing is
      // left, this call makes no progress, writes 0 bytes and ends the loop.
      if (LCode == Z_STREAM_ERROR) throw EZCompressionError(ZLibErrorText(FStream, LCode));
      FTarget->WriteBuffer(FOut.get(), kWritePiece - FStream.avail_out);
      // Without Z_FINISH, spare output space means that all input was taken; a full buffer may
      // hide more output. With Z_FINISH only Z_STREAM_END proves that the trailer is out.
      if (AFlush == Z_FINISH ? LCode == Z_STREAM_END : FStream.avail_out != 0) break;
    }
  }

 private:
  // The zeroed fields make zlib use its default allocators and leave msg null for ZLibErrorText.
  z_stream FStream{};
  TStream* FTarget;
  std::unique_ptr<Byte[]> FOut;
};

// Positive AWindowBits expect a zlib header, negative ones raw deflate. On success the source
// stands just after the compressed data, which needs a source that can seek. Output is written as
// it is produced, so a later error leaves the earlier part in the target.
void Inflate(TStream* ASource, TStream* ATarget, int AWindowBits) {
  Int64 LRemaining = Remaining(ASource);
  if (LRemaining == 0) throw EKvZLibDecompressionError(Z_STREAM_END);

  z_stream LStream{};
  int LCode = inflateInit2(&LStream, AWindowBits);
  if (LCode != Z_OK) throw EZDecompressionError(ZLibErrorText(LStream, LCode));
  // Declared after the successful init, so inflateEnd runs on the return and on every throw below,
  // including those from the streams.
  struct TGuard {
    z_stream* S;
    ~TGuard() { inflateEnd(S); }
  } LGuard{&LStream};

  Int64 LPiece = std::min(LRemaining, kReadPiece);
  std::unique_ptr<Byte[]> LIn(new Byte[LPiece]);
  std::unique_ptr<Byte[]> LOut(new Byte[kWritePiece]);
  bool LEof = false;
  for (;;) {
    // Input left over from a full output buffer must be used up before LIn is overwritten. After
    // the end of the source, inflate is still called to drain what zlib holds; once it has nothing
    // to give, it returns Z_BUF_ERROR.
    if (LStream.avail_in == 0 && !LEof) {
      Int64 LRead = ASource->Read(LIn.get(), LPiece);
      if (LRead <= 0) {
        LEof = true;
      } else {
        LStream.next_in = LIn.get();
        LStream.avail_in = static_cast<uInt>(LRead);
      }
    }
    LStream.next_out = LOut.get();
    LStream.avail_out = kWritePiece;
    LCode = inflate(&LStream, Z_NO_FLUSH);
    if (LCode == Z_OK || LCode == Z_STREAM_END || LCode == Z_BUF_ERROR)
      ATarget->WriteBuffer(LOut.get(), kWritePiece - LStream.avail_out);
    if (LCode == Z_STREAM_END) {
      // The last read may have gone past the end of the stream: give the
      // bytes zlib did not take back to the source, for whatever follows.
      if (LStream.avail_in) ASource->Seek(-static_cast<Int64>(LStream.avail_in), soCurrent);
      return;
    }
    if (LCode == Z_OK) continue;
    // No progress was possible: more input is needed, and there is none.
    if (LCode == Z_BUF_ERROR) {
      if (LStream.avail_in == 0 && !LEof) continue;
      throw EZDecompressionError(SZLibTruncated);
    }
    // Z_NEED_DICT leaves msg unset; zError gives "need dictionary".
    throw EZDecompressionError(ZLibErrorText(LStream, LCode));
  }
}

// Frees the memory stream on scope exit, also when compression or decompression throws.
class TMemoryStreamHolder {
 public:
  TMemoryStreamHolder() : FStream(New<TMemoryStream>()) {}
  ~TMemoryStreamHolder() { FStream->Free(); }
  TMemoryStreamHolder(const TMemoryStreamHolder&) = delete;
  TMemoryStreamHolder& operator=(const TMemoryStreamHolder&) = delete;
  TMemoryStream* operator->() const { return FStream; }
  TMemoryStream* get() const { return FStream; }

 private:
  TMemoryStream* FStream;
};

String BytesToUtf16(TMemoryStream* AStream) {
  const Byte* LBytes = static_cast<const Byte*>(AStream->Memory());
  // Two bytes make one Char, so an odd last byte is dropped: 5 bytes give 2 characters.
  String LResult(static_cast<size_t>(AStream->Size() / 2), u'\0');
  for (size_t i = 0; i < LResult.size(); ++i)
    LResult[i] = static_cast<Char>(LBytes[2 * i] | (LBytes[2 * i + 1] << 8));
  return LResult;
}

}  // namespace

// The cases follow zlib's return codes, from Z_NEED_DICT (2) down to Z_VERSION_ERROR (-6).
EKvZLibException::EKvZLibException(Integer ACode) : Exception(String()), FErrorCode(ACode) {
  switch (ACode) {
    case 2: SetMessage(u"Need dictionary"); break;
    case 1: SetMessage(u"Stream end"); break;
    case 0: SetMessage(u"OK"); break;
    case -1: SetMessage(u"File error"); break;
    case -2: SetMessage(u"Stream error"); break;
    case -3: SetMessage(u"Data error"); break;
    case -4: SetMessage(u"Insufficient memory"); break;
    case -5: SetMessage(u"Buffer error"); break;
    case -6: SetMessage(u"Incompatible version"); break;
    default: SetMessage(Format(u"Unknown zlib error %d", {ACode})); break;
  }
}

void ZlCompressStream(TStream* ASource, TStream* ATarget, TKvZLibCompressionLevel ALevel, bool AFromStart) {
  if (AFromStart) ASource->SetPosition(0);
  TDeflater LDeflater(ZLibLevel(ALevel), ATarget);
  Int64 LRemaining = Remaining(ASource);
  // The buffer has at least one byte, even for an empty source, which still yields a valid empty
  // zlib stream through the Z_FINISH call.
  std::unique_ptr<Byte[]> LIn(new Byte[std::max<Int64>(std::min(LRemaining, kReadPiece), 1)]);
  while (LRemaining > 0) {
    Int64 LCount = std::min(LRemaining, kReadPiece);
    ASource->ReadBuffer(LIn.get(), LCount);
    // LCount is at most kReadPiece, so the cast to uInt loses nothing.
    LDeflater.Feed(LIn.get(), static_cast<uInt>(LCount), Z_NO_FLUSH);
    LRemaining -= LCount;
  }
  LDeflater.Feed(nullptr, 0, Z_FINISH);
}

void ZlDecompressStream(TStream* ASource, TStream* ATarget, bool AFromStart) {
  if (AFromStart) ASource->SetPosition(0);
  Int64 LStart = ASource->Position();
  Byte LHeader[2] = {};
  Int64 LCount = ASource->Read(LHeader, 2);
  // A read may return fewer bytes than asked for, so one byte alone does not yet mean the end of
  // the source.
  if (LCount == 1) LCount += ASource->Read(LHeader + 1, 1);
  if (LCount <= 0) throw EKvZLibDecompressionError(Z_STREAM_END);
  // The header bytes are part of the data, so Inflate must see them again.
  ASource->SetPosition(LStart);
  // Tested before the fallback: 0x1F fails IsZLibHeader, so gzip data would otherwise be inflated
  // as raw deflate.
  if (LCount == 2 && IsGZipHeader(LHeader)) throw EKvZLibDecompressionError(SKvZLibGZipNotSupported, Z_DATA_ERROR);
  Inflate(ASource, ATarget, LCount == 2 && IsZLibHeader(LHeader) ? MAX_WBITS : -MAX_WBITS);
}

// The format is not detected here; AWindowBits goes to inflateInit2 as given.
void ZlDecompressStream(TStream* ASource, TStream* ATarget, Integer AWindowBits, bool AFromStart) {
  if (AFromStart) ASource->SetPosition(0);
  Inflate(ASource, ATarget, AWindowBits);
}

void ZlStringToCompressedStream(const String& AText, TStream* ATarget, TKvZLibCompressionLevel ALevel) {
  TMemoryStreamHolder LSource;
  LSource->SetSize(static_cast<Int64>(AText.size()) * 2);
  Byte* LBytes = static_cast<Byte*>(LSource->Memory());
  for (size_t i = 0; i < AText.size(); ++i) {
    // Splitting by shifts fixes the byte order on any platform: U+20AC is stored as AC 20, which
    // BytesToUtf16 joins again.
    LBytes[2 * i] = static_cast<Byte>(AText[i] & 0xFF);
    LBytes[2 * i + 1] = static_cast<Byte>(AText[i] >> 8);
  }
  ZlCompressStream(LSource.get(), ATarget, ALevel, true);
}

// Expects UTF-16 content as written by ZlStringToCompressedStream; other text would be paired into
// wrong characters.
String ZlDecompressStreamToString(TStream* ASource, bool AFromStart) {
  TMemoryStreamHolder LTarget;
  ZlDecompressStream(ASource, LTarget.get(), AFromStart);
  return BytesToUtf16(LTarget.get());
}

AnsiString ZlDecompressStreamToAnsiString(TStream* ASource, bool AFromStart) {
  TMemoryStreamHolder LTarget;
  ZlDecompressStream(ASource, LTarget.get(), AFromStart);
  if (LTarget->Size() == 0) return AnsiString();
  // The length is passed explicitly, so zero bytes in the data do not cut the std::string short.
  return AnsiString(std::string(static_cast<const char*>(LTarget->Memory()), static_cast<size_t>(LTarget->Size())));
}

WideString ZlDecompressStreamToWideString(TStream* ASource, bool AFromStart) {
  return ZlDecompressStreamToString(ASource, AFromStart);
}

KV_EXCEPTION_DEFINITION(EKvZLibException, u"uKvZLib")
KV_EXCEPTION_DEFINITION(EKvZLibCompressionError, u"uKvZLib")
KV_EXCEPTION_DEFINITION(EKvZLibDecompressionError, u"uKvZLib")
KV_EXCEPTION_DEFINITION(EZLibError, u"System.ZLib")
KV_EXCEPTION_DEFINITION(EZCompressionError, u"System.ZLib")
KV_EXCEPTION_DEFINITION(EZDecompressionError, u"System.ZLib")

}  // namespace Korvane
