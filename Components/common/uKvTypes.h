// Value types of the system: code-page conversions, code-page names and
// numbers, byte-order marks, Unicode normalization and character buffers.
#pragma once

#include "Rtl.h"
#include "WinNormaliz.h"

// Resource strings.
inline constexpr char16_t SEncodingNotSupported[] = u"The specified encoding is not supported!";
inline constexpr char16_t SCantLoadNormalizDll[] = u"Failed to load normaliz.dll!";
inline constexpr char16_t SCantFindNormalizeString[] = u"Failed to find the \"NormalizeString\" function!";
inline constexpr char16_t SNormalizeFailure[] = u"Failed to normalize the given value";

// Byte-order marks.
inline constexpr Byte cKvUTF8[] = {0xEF, 0xBB, 0xBF};
inline constexpr Byte cKvUTF16BE[] = {0xFE, 0xFF};
inline constexpr Byte cKvUTF16LE[] = {0xFF, 0xFE};
inline constexpr Byte cKvUTF32BE[] = {0x00, 0x00, 0xFE, 0xFF};
inline constexpr Byte cKvUTF32LE[] = {0xFF, 0xFE, 0x00, 0x00};

// The platform's normalization form codes: 1 C, 2 D, 5 KC, 6 KD.
using TNorm_Form = NORM_FORM;

// Conversions between UTF-16 text and the bytes of a code page. Only
// static operations; never instantiated.
class TKvEncoding {
 public:
  TKvEncoding() = delete;

  // Decoders. A byte count of -1 means the bytes end with a NUL byte.
  static String ConvertA(const AnsiString& ASource);
  static String ConvertA(const RawByteString& ASource, Word ASourceCodePage);
  static String ConvertA(const void* ASource, Integer ASourceByteCnt, Word ASourceCodePage);
  // Re-encodes through UTF-16.
  static RawByteString ConvertA(const void* ASource, Integer ASourceByteCnt, Word ASourceCodePage,
                                Word ADestCodePage);
  // Into the caller's buffer: units written, or needed when ADestCharCnt is
  // 0; 0 on failure (no exception).
  static Integer ConvertA(const void* ASource, Integer ASourceByteCnt, Word ASourceCodePage, PWideChar ADest,
                          Integer ADestCharCnt);

  // Encoders.
  static RawByteString ConvertW(const String& ASource, Word ADestCodePage);
  static RawByteString ConvertW(const Char* ASource, Integer ASourceCharCnt, Word ADestCodePage);
  // Into the caller's buffer: bytes written, or needed when ADestByteCnt is
  // 0; 0 on failure (no exception).
  static Integer ConvertW(const Char* ASource, Integer ASourceCharCnt, void* ADest, Integer ADestByteCnt,
                          Word ADestCodePage);

  // Blocks of memory; code page 1200 blocks are taken as UTF-16 units.
  static RawByteString ConvertB(const void* ABuffer, Cardinal ABufSize, Word ABufCodePage, Word AResultCodePage);
  static String ConvertB(const void* ABuffer, Cardinal ABufSize, Word ABufCodePage);
  static RawByteString ConvertB(const TBytes& ABuffer, Word ABufCodePage, Word AResultCodePage);
};

// Code-page name to number ("" gives 0) and back; unknown ones raise Exception.
Word KvCodePage(const String& AName);
String KvCodePage(Word ACodePage);

// The code page a byte-order mark announces, or 0 (1200 for UTF-16LE text
// without a mark whose first character is below U+0100).
Word KvGetCodePage(const void* ABuffer, Integer ACount);
// Same at the stream's position; moves past a mark, else keeps the position.
Word KvGetCodePage(TStream* AStream);

// The largest number of bytes one character takes in a code page.
Word KvGetCodePageMaxCharSize(Word ACodePage);

WideString KvNormalizeString(const WideString& AValue, TNorm_Form ANormForm);
// Removes diacritics: "é" gives "e".
WideString KvSimplifyString(const WideString& AValue);

// Separately allocated NUL-terminated copies; free each with the
// KvStrDispose of its kind.
PAnsiChar KvStrNew(const AnsiString& AValue);
PWideChar KvStrNew(const WideString& AValue);  // nil for an empty string
PAnsiChar KvStrNewA(const AnsiString& AValue);
PAnsiChar KvStrNewA(const WideString& AValue);
PWideChar KvStrNewW(const AnsiString& AValue);
PWideChar KvStrNewW(const WideString& AValue);
void KvStrDispose(PAnsiChar AValue);
void KvStrDispose(PWideChar AValue);

// Unit initialization and finalization, run by the library in order. The
// finalization releases the normalization library.
void KvTypesInitialization();
void KvTypesFinalization();
