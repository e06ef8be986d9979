// Compression and decompression of streams with zlib (deflate data in the
// zlib container, or raw deflate when reading).
#pragma once

#include "Rtl.h"

namespace Korvane {

enum class TKvZLibCompressionLevel {
  clNone,
  clFastest,
  clDefault,
  clMax,
  clLevel1,
  clLevel2,
  clLevel3,
  clLevel4,
  clLevel5,
  clLevel6,
  clLevel7,
  clLevel8,
  clLevel9,
};
using enum TKvZLibCompressionLevel;

// zlib's strategies and flush modes, in zlib's numbering. No routine of the
// unit takes them; they are declared for callers that drive zlib directly.
enum class TKvZLibStrategy { zsDefault,
                             zsFiltered,
                             zsHuffman,
                             zsRLE,
                             zsFixed };
using enum TKvZLibStrategy;
enum class TKvZLibFlush { zfNoFlush,
                          zfPartialFlush,
                          zfSyncFlush,
                          zfFullFlush,
                          zfFinish,
                          zfBlock,
                          zfTrees };
using enum TKvZLibFlush;

// An error of the unit, with zlib's return code (Z_STREAM_END 1 .. Z_VERSION_ERROR -6).
class EKvZLibException : public Exception {
 public:
  using Exception::Exception;
  // The message comes from zlib's return code ("Stream end", "Data error" ...).
  explicit EKvZLibException(Integer ACode);
  EKvZLibException(const String& AMsg, Integer ACode) : Exception(AMsg), FErrorCode(ACode) {}
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvZLibException, Exception)

  Integer ErrorCode() const { return FErrorCode; }

 protected:
  Integer FErrorCode = 0;
};

// Declared for callers; the unit's routines do not raise it.
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvZLibCompressionError, EKvZLibException)
// An empty source, or gzip data where zlib or raw deflate is expected.
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvZLibDecompressionError, EKvZLibException)

// The errors of the zlib streams underneath: zlib's own text for the fault
// ("incorrect header check", "invalid distance too far back" ...). Corrupt
// and truncated data raise EZDecompressionError.
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EZLibError, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EZCompressionError, EZLibError)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EZDecompressionError, EZLibError)

// Compresses ASource from its position (from 0 when AFromStart) to its end
// into ATarget at its position, as one complete zlib stream (RFC 1950).
void ZlCompressStream(TStream* ASource, TStream* ATarget, TKvZLibCompressionLevel ALevel, bool AFromStart);

// Decompresses ASource from its position (from 0 when AFromStart) into ATarget
// at its position. Data whose first two bytes form a valid zlib header is read
// as the zlib format, anything else as raw deflate; gzip data is refused with
// EKvZLibDecompressionError. An empty source raises EKvZLibDecompressionError
// with code 1 ("Stream end"). The source is left right after the compressed
// data (its trailer included), so that what follows can be read.
void ZlDecompressStream(TStream* ASource, TStream* ATarget, bool AFromStart);
// The same with the format given as a zlib window-bits value, handed to zlib
// unchanged: 8..15 zlib format, -8..-15 raw deflate, +16 gzip, +32 zlib or gzip.
void ZlDecompressStream(TStream* ASource, TStream* ATarget, Integer AWindowBits, bool AFromStart);

// Compresses the UTF-16 (little-endian) bytes of AText, so that
// ZlDecompressStreamToString gives the text back.
void ZlStringToCompressedStream(const String& AText, TStream* ATarget, TKvZLibCompressionLevel ALevel);

// The decompressed bytes read as UTF-16 (little-endian); an odd last byte is dropped.
String ZlDecompressStreamToString(TStream* ASource, bool AFromStart);
// The decompressed bytes as they are.
AnsiString ZlDecompressStreamToAnsiString(TStream* ASource, bool AFromStart);
// Like ZlDecompressStreamToString.
WideString ZlDecompressStreamToWideString(TStream* ASource, bool AFromStart);

}  // namespace Korvane
