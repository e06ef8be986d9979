#include "WinNls.h"

#include <errno.h>
#include <iconv.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace Korvane {

static_assert(std::endian::native == std::endian::little, "the iconv side speaks UTF-16LE");

namespace {

constexpr Char kReplacement = 0xFFFD;

inline bool IsHighSurrogate(Char C) { return C >= 0xD800 && C <= 0xDBFF; }
inline bool IsLowSurrogate(Char C) { return C >= 0xDC00 && C <= 0xDFFF; }
// Entries of the single-byte encode tables: the byte, and flags.
constexpr uint16_t kUnmapped = 0x100;  // the page has no byte for the unit
constexpr uint16_t kMark = 0x200;      // a non-spacing mark
constexpr uint16_t kSurrogate = 0x400;

// Windows code page -> glibc iconv name, and the most bytes one character
// takes. Code pages glibc has no converter for are left out and refused.
struct TCodePageInfo {
  Word CodePage;
  const char* IconvName;
  uint8_t MaxCharSize;
};

constexpr TCodePageInfo GCodePages[] = {
    {37, "IBM037", 1},
    {437, "IBM437", 1},
    {500, "IBM500", 1},
    {708, "ASMO-708", 1},
    {709, "ASMO_449", 1},
    {737, "CP737", 1},
    {775, "CP775", 1},
    {850, "CP850", 1},
    {852, "CP852", 1},
    {855, "CP855", 1},
    {857, "CP857", 1},
    {858, "CP858", 1},
    {860, "CP860", 1},
    {861, "CP861", 1},
    {862, "CP862", 1},
    {863, "CP863", 1},
    {864, "CP864", 1},
    {865, "CP865", 1},
    {866, "CP866", 1},
    {869, "CP869", 1},
    {870, "IBM870", 1},
    {874, "CP874", 1},
    {875, "IBM875", 1},
    {932, "CP932", 2},
    {936, "CP936", 2},
    {949, "CP949", 2},
    {950, "CP950", 2},
    {1026, "IBM1026", 1},
    {1047, "IBM1047", 1},
    {1140, "IBM1140", 1},
    {1141, "IBM1141", 1},
    {1142, "IBM1142", 1},
    {1143, "IBM1143", 1},
    {1144, "IBM1144", 1},
    {1145, "IBM1145", 1},
    {1146, "IBM1146", 1},
    {1147, "IBM1147", 1},
    {1148, "IBM1148", 1},
    {1149, "IBM1149", 1},
    {1250, "CP1250", 1},
    {1251, "CP1251", 1},
    {1252, "CP1252", 1},
    {1253, "CP1253", 1},
    {1254, "CP1254", 1},
    {1255, "CP1255", 1},
    {1256, "CP1256", 1},
    {1257, "CP1257", 1},
    {1258, "CP1258", 1},
    {1361, "JOHAB", 2},
    {10000, "MACINTOSH", 1},
    {10007, "CP10007", 1},
    {10017, "MAC-UK", 1},
    {10029, "MAC-CENTRALEUROPE", 1},
    {10079, "MAC-IS", 1},
    {20000, "EUC-TW", 2},
    {20106, "ISO646-DE", 1},
    {20107, "ISO646-SE", 1},
    {20108, "ISO646-NO", 1},
    {20127, "ASCII", 1},
    {20261, "T.61-8BIT", 2},
    {20269, "ISO_6937", 2},
    {20273, "IBM273", 1},
    {20277, "IBM277", 1},
    {20278, "IBM278", 1},
    {20280, "IBM280", 1},
    {20284, "IBM284", 1},
    {20285, "IBM285", 1},
    {20290, "IBM290", 1},
    {20297, "IBM297", 1},
    {20420, "IBM420", 1},
    {20423, "IBM423", 1},
    {20424, "IBM424", 1},
    {20866, "KOI8-R", 1},
    {20871, "IBM871", 1},
    {20880, "IBM880", 1},
    {20905, "IBM905", 1},
    {20932, "EUC-JP", 2},
    {20936, "EUC-CN", 2},
    {20949, "EUC-KR", 2},
    {21025, "IBM1025", 1},
    {21866, "KOI8-U", 1},
    {28591, "ISO-8859-1", 1},
    {28592, "ISO-8859-2", 1},
    {28593, "ISO-8859-3", 1},
    {28594, "ISO-8859-4", 1},
    {28595, "ISO-8859-5", 1},
    {28596, "ISO-8859-6", 1},
    {28597, "ISO-8859-7", 1},
    {28598, "ISO-8859-8", 1},
    {28599, "ISO-8859-9", 1},
    {28603, "ISO-8859-13", 1},
    {28605, "ISO-8859-15", 1},
    {38598, "ISO-8859-8", 1},
    {50220, "ISO-2022-JP", 5},
    {50221, "ISO-2022-JP", 5},
    {50222, "ISO-2022-JP", 5},
    {50225, "ISO-2022-KR", 5},
    {50227, "ISO-2022-CN", 5},
    {50229, "ISO-2022-CN-EXT", 5},
    {51932, "EUC-JP", 2},
    {51936, "EUC-CN", 2},
    {51949, "EUC-KR", 2},
    {54936, "GB18030", 4},
    {65000, "UTF-7", 5},
};
constexpr size_t kCodePageCount = sizeof(GCodePages) / sizeof(GCodePages[0]);

std::atomic<Word> GDefaultSystemCodePage{1252};

Word Resolve(UINT ACodePage) {
  if (ACodePage == CP_ACP) return GDefaultSystemCodePage.load(std::memory_order_relaxed);
  if (ACodePage == CP_OEMCP) return DefaultOemCodePage;
  return ACodePage > 0xFFFF ? Word(0xFFFF) : static_cast<Word>(ACodePage);
}

bool IsUnicodeRefused(Word ACodePage) {
  return ACodePage == CP_UTF16LE || ACodePage == CP_UTF16BE || ACodePage == CP_UTF32LE || ACodePage == CP_UTF32BE;
}

bool IsFlagless(Word ACodePage) {
  switch (ACodePage) {
    case 42:
    case 50220:
    case 50221:
    case 50222:
    case 50225:
    case 50227:
    case 50229:
    case 65000:
    case 65001:
      return true;
    default:
      return ACodePage >= 57002 && ACodePage <= 57011;
  }
}

// Index into GCodePages, or -1.
int FindCodePage(Word ACodePage) {
  const TCodePageInfo* end = GCodePages + kCodePageCount;
  const TCodePageInfo* it = std::lower_bound(GCodePages, end, ACodePage,
                                             [](const TCodePageInfo& A, Word B) { return A.CodePage < B; });
  return (it != end && it->CodePage == ACodePage) ? static_cast<int>(it - GCodePages) : -1;
}

Integer Fail(DWORD AError) {
  SetLastError(AError);
  return 0;
}

// ---------------------------------------------------------------------------
// iconv descriptors are not thread-safe: each thread keeps its own.

struct TIconvCache {
  std::unordered_map<uint32_t, iconv_t> Map;
  ~TIconvCache() {
    for (auto& [key, cd] : Map) iconv_close(cd);
  }
};

iconv_t GetIconv(int AIndex, bool AEncode) {
  thread_local TIconvCache LCache;
  uint32_t key = (static_cast<uint32_t>(AIndex) << 1) | (AEncode ? 1u : 0u);
  auto it = LCache.Map.find(key);
  if (it != LCache.Map.end()) {
    iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    return it->second;
  }
  const char* name = GCodePages[AIndex].IconvName;
  iconv_t cd = AEncode ? iconv_open(name, "UTF-16LE") : iconv_open("UTF-16LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
  LCache.Map.emplace(key, cd);
  return cd;
}

// Output of an iconv loop: either the caller's buffer, or a scratch buffer
// that is only counted (size query).
struct TIconvSink {
  char* Dest;       // caller's buffer, nil when counting
  size_t Capacity;  // bytes
  char Scratch[4096];
  char* Out;
  size_t OutLeft;
  size_t Counted = 0;

  TIconvSink(char* ADest, size_t ACapacity) : Dest(ADest), Capacity(ACapacity) {
    Out = Dest ? Dest : Scratch;
    OutLeft = Dest ? Capacity : sizeof(Scratch);
  }
  // Makes room after E2BIG; false when the caller's buffer is full.
  bool Drain() {
    if (Dest) return false;
    Counted += static_cast<size_t>(Out - Scratch);
    Out = Scratch;
    OutLeft = sizeof(Scratch);
    return true;
  }
  size_t Total() const { return Dest ? static_cast<size_t>(Out - Dest) : Counted + static_cast<size_t>(Out - Scratch); }
  bool PutRaw(const char* ABytes, size_t ALength) {
    if (OutLeft < ALength && !Drain()) return false;
    std::memcpy(Out, ABytes, ALength);
    Out += ALength;
    OutLeft -= ALength;
    return true;
  }
};

// Returns an error code, ERROR_SUCCESS when done.
DWORD IconvFlush(iconv_t ACd, TIconvSink& ASink) {
  for (;;) {
    if (iconv(ACd, nullptr, nullptr, &ASink.Out, &ASink.OutLeft) != static_cast<size_t>(-1)) return ERROR_SUCCESS;
    if (errno != E2BIG || !ASink.Drain()) return ERROR_INSUFFICIENT_BUFFER;
  }
}

Integer IconvDecode(int AIndex, DWORD AFlags, const char* ASource, size_t ALength, Char* ADest, Integer ACapacity) {
  iconv_t cd = GetIconv(AIndex, false);
  if (cd == reinterpret_cast<iconv_t>(-1)) return Fail(ERROR_INVALID_PARAMETER);
  TIconvSink sink(reinterpret_cast<char*>(ADest), static_cast<size_t>(ACapacity) * 2);
  char* in = const_cast<char*>(ASource);
  size_t inLeft = ALength;
  const char replacement[2] = {static_cast<char>(kReplacement & 0xFF), static_cast<char>(kReplacement >> 8)};
  // Some converters stop in front of a bad sequence, others (CP949's
  // KS X 1001 pairs, a shift-out in ISO-2022-CN) step over it first. So
  // after a failure the converter is asked again where it stopped: when it
  // fails there again without moving, the bad sequence starts there and
  // one byte is passed over; otherwise it had passed it over already.
  bool afterError = false;
  while (inLeft > 0) {
    const char* before = in;
    const size_t outBefore = sink.Total();
    if (iconv(cd, &in, &inLeft, &sink.Out, &sink.OutLeft) != static_cast<size_t>(-1)) break;
    const int error = errno;
    const bool moved = in != before || sink.Total() != outBefore;
    if (error == E2BIG) {
      if (!sink.Drain()) return Fail(ERROR_INSUFFICIENT_BUFFER);
      if (moved) afterError = false;
    } else if (error == EILSEQ || error == EINVAL) {
      if (afterError && !moved) {
        // The same bad sequence: not a second replacement.
        ++in;
        --inLeft;
        afterError = false;
        continue;
      }
      if (AFlags & MB_ERR_INVALID_CHARS) return Fail(ERROR_NO_UNICODE_TRANSLATION);
      if (!sink.PutRaw(replacement, 2)) return Fail(ERROR_INSUFFICIENT_BUFFER);
      if (error == EINVAL) break;  // the input ends inside a sequence: one replacement for it
      afterError = true;
    } else {
      return Fail(ERROR_INVALID_PARAMETER);
    }
  }
  if (DWORD e = IconvFlush(cd, sink)) return Fail(e);
  size_t units = sink.Total() / 2;
  if (units > static_cast<size_t>(INT_MAX)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return static_cast<Integer>(units);
}

// A UTF-16 unit at any byte address.
inline Char LoadUnit(const char* AAt) {
  Char c;
  std::memcpy(&c, AAt, sizeof(c));
  return c;
}

// Converts one character (AUnits units at AIn) on its own into the sink.
// The converters want room for their longest output before they look at a
// character, so a caller's buffer sized by the query can be "too small" for
// the last character: a scratch buffer takes it and the bytes are copied.
// Returns 0, or the errno of the converter (E2BIG: the sink is full).
int IconvEncodeOne(iconv_t ACd, TIconvSink& ASink, const char* AIn, size_t AUnits) {
  char scratch[32];
  char* in = const_cast<char*>(AIn);
  size_t inLeft = AUnits * 2;
  char* out = scratch;
  size_t outLeft = sizeof(scratch);
  if (iconv(ACd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) return errno;
  return ASink.PutRaw(scratch, static_cast<size_t>(out - scratch)) ? 0 : E2BIG;
}

Integer IconvEncode(int AIndex, DWORD AFlags, const Char* ASource, size_t ALength, char* ADest, Integer ACapacity,
                    const char* ADefaultChar, BOOL* AUsedDefaultChar) {
  iconv_t cd = GetIconv(AIndex, true);
  if (cd == reinterpret_cast<iconv_t>(-1)) return Fail(ERROR_INVALID_PARAMETER);
  TIconvSink sink(ADest, static_cast<size_t>(ACapacity));
  char* in = reinterpret_cast<char*>(const_cast<Char*>(ASource));
  size_t inLeft = ALength * 2;
  bool used = false;
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &sink.Out, &sink.OutLeft) != static_cast<size_t>(-1)) break;
    int error = errno;
    // The character at the stop: a valid pair counts as one.
    const Char first = LoadUnit(in);
    const size_t units = IsHighSurrogate(first) && inLeft >= 4 && IsLowSurrogate(LoadUnit(in + 2)) ? 2 : 1;
    if (error == E2BIG) {
      if (sink.Drain()) continue;
      error = IconvEncodeOne(cd, sink, in, units);
      if (error == 0) {
        in += units * 2;
        inLeft -= units * 2;
        continue;
      }
      if (error == E2BIG) return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (error != EILSEQ && error != EINVAL) return Fail(ERROR_INVALID_PARAMETER);
    // One character the code page cannot take.
    if (units == 1 && first >= 0xD800 && first <= 0xDFFF && (AFlags & WC_ERR_INVALID_CHARS))
      return Fail(ERROR_NO_UNICODE_TRANSLATION);
    used = true;
    if (ADefaultChar) {
      if (!sink.PutRaw(ADefaultChar, std::max<size_t>(1, strnlen(ADefaultChar, MAX_DEFAULTCHAR))))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    } else {
      // The code page's own '?', through the converter so that shift states stay right.
      const Char q = u'?';
      if (IconvEncodeOne(cd, sink, reinterpret_cast<const char*>(&q), 1) != 0) return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    in += units * 2;
    inLeft -= units * 2;
  }
  if (DWORD e = IconvFlush(cd, sink)) return Fail(e);
  if (AUsedDefaultChar) *AUsedDefaultChar = used ? 1 : 0;
  size_t bytes = sink.Total();
  if (bytes > static_cast<size_t>(INT_MAX)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return static_cast<Integer>(bytes);
}

// ---------------------------------------------------------------------------
// Single-byte code pages: tables built once from iconv.

// Non-spacing marks of the BMP as a bitmap, so that the encoders can test
// every unit cheaply.
const uint64_t* NonSpacingMarks() {
  static const uint64_t* LBits = [] {
    auto* bits = new uint64_t[65536 / 64]();
    for (UChar32 c = 0; c < 65536; ++c)
      if (u_charType(c) == U_NON_SPACING_MARK) bits[c >> 6] |= 1ull << (c & 63);
    return bits;
  }();
  return LBits;
}

inline uint32_t IsNonSpacing(const uint64_t* AMarks, Char C) {
  return static_cast<uint32_t>((AMarks[C >> 6] >> (C & 63)) & 1);
}

struct TSingleByteTable {
  Char Decode[256];
  bool Defined[256];
  bool HasUndefined = false;
  Byte DefaultChar = '?';
  uint16_t Encode[65536];  // byte | flags
};

struct TSingleByteSlot {
  std::once_flag Once;
  const TSingleByteTable* Table = nullptr;
};

TSingleByteSlot GSingleByteSlots[kCodePageCount];

// Bytes where glibc's table differs from the page's published one.
struct TBytePatch {
  Word CodePage;
  Byte Value;
  Char Unit;
};

constexpr TBytePatch GBytePatches[] = {
    {875, 0x6A, 0x007C},
    {875, 0x74, 0x00A0},
    {875, 0xDC, 0x001A},
    {875, 0xDD, 0x0387},
    {875, 0xE1, 0x001A},
    {875, 0xEC, 0x001A},
    {875, 0xED, 0x001A},
    {875, 0xFC, 0x001A},
    {875, 0xFD, 0x001A},
    {1026, 0x9D, 0x00B8},
    {1026, 0xBC, 0x00AF},
    {10000, 0xC6, 0x2206},
    {10000, 0xF0, 0xF8FF},
    {10079, 0xA0, 0x00DD},
    {10079, 0xC6, 0x2206},
    {10079, 0xD0, 0x2013},
    {10079, 0xD1, 0x2014},
    {10079, 0xD7, 0x25CA},
    {10079, 0xDB, 0x20AC},
    {10079, 0xDC, 0x00D0},
    {10079, 0xDD, 0x00F0},
    {10079, 0xE0, 0x00FD},
    {10079, 0xF0, 0xF8FF},
    {10079, 0xF6, 0x02C6},
    {10079, 0xF7, 0x02DC},
    {20424, 0x78, 0x2017},
    {20424, 0x8F, 0x00B1},
};

const TSingleByteTable* BuildSingleByteTable(int AIndex) {
  iconv_t cd = iconv_open("UTF-16LE", GCodePages[AIndex].IconvName);
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  auto* t = new TSingleByteTable;
  Word cp = GCodePages[AIndex].CodePage;
  for (int b = 0; b < 256; ++b) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(b);
    char* inp = &in;
    size_t inLeft = 1;
    unsigned char out[8];
    char* outp = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof(out);
    // Some converters (1255, 1258) hold a base letter back for a following
    // mark: the flush gives it out.
    bool ok = iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1) && inLeft == 0 &&
              iconv(cd, nullptr, nullptr, &outp, &outLeft) != static_cast<size_t>(-1) &&
              sizeof(out) - outLeft == 2;
    if (ok) {
      t->Decode[b] = static_cast<Char>(out[0] | (out[1] << 8));
      t->Defined[b] = true;
    } else if (cp == 1252) {
      // The platform's 1252 table passes its five holes through as C1 controls.
      t->Decode[b] = static_cast<Char>(b);
      t->Defined[b] = true;
    } else {
      t->Decode[b] = kReplacement;
      t->Defined[b] = false;
      t->HasUndefined = true;
    }
  }
  iconv_close(cd);
  for (const TBytePatch& p : GBytePatches)
    if (p.CodePage == cp) {
      t->Decode[p.Value] = p.Unit;
      t->Defined[p.Value] = true;
    }
  t->HasUndefined = std::find(std::begin(t->Defined), std::end(t->Defined), false) != std::end(t->Defined);
  std::fill(std::begin(t->Encode), std::end(t->Encode), kUnmapped);
  for (int b = 255; b >= 0; --b)  // the lowest byte wins where two decode alike
    if (t->Defined[b]) t->Encode[t->Decode[b]] = static_cast<uint16_t>(b);
  const uint64_t* marks = NonSpacingMarks();
  for (int c = 0; c < 65536; ++c) {
    if (IsNonSpacing(marks, static_cast<Char>(c))) t->Encode[c] |= kMark;
    if ((c & 0xF800) == 0xD800) t->Encode[c] |= kSurrogate;
  }
  if (!(t->Encode[u'?'] & kUnmapped)) t->DefaultChar = static_cast<Byte>(t->Encode[u'?']);
  return t;
}

const TSingleByteTable* SingleByteTable(int AIndex) {
  TSingleByteSlot& slot = GSingleByteSlots[AIndex];
  std::call_once(slot.Once, [&] { slot.Table = BuildSingleByteTable(AIndex); });
  return slot.Table;
}

Integer SingleByteDecode(const TSingleByteTable& T, DWORD AFlags, const char* ASource, size_t ALength, Char* ADest,
                         Integer ACapacity) {
  const auto* s = reinterpret_cast<const unsigned char*>(ASource);
  if ((AFlags & MB_ERR_INVALID_CHARS) && T.HasUndefined)
    for (size_t i = 0; i < ALength; ++i)
      if (!T.Defined[s[i]]) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (ALength > static_cast<size_t>(INT_MAX)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (ACapacity == 0) return static_cast<Integer>(ALength);
  if (static_cast<size_t>(ACapacity) < ALength) return Fail(ERROR_INSUFFICIENT_BUFFER);
  for (size_t i = 0; i < ALength; ++i) ADest[i] = T.Decode[s[i]];
  return static_cast<Integer>(ALength);
}

const UNormalizer2* Nfc() {
  static const UNormalizer2* LNfc = [] {
    UErrorCode e = U_ZERO_ERROR;
    return unorm2_getNFCInstance(&e);
  }();
  return LNfc;
}

// Counts (kWrite false) or writes; returns the byte count, or SIZE_MAX with
// AError set.
template <bool kWrite>
size_t SingleByteEncodeRun(const TSingleByteTable& T, DWORD AFlags, const Char* s, size_t n, unsigned char* ADest,
                           size_t ACapacity, Byte ADefault, bool& AUsed, DWORD& AError) {
  const bool composite = AFlags & WC_COMPOSITECHECK;
  const bool discard = AFlags & WC_DISCARDNS;
  size_t out = 0;
  size_t i = 0;
  while (i < n) {
    // The common case: a mapped character not followed by a mark.
    Char c = s[i];
    uint16_t v = T.Encode[c];
    bool markNext = composite && i + 1 < n && (T.Encode[s[i + 1]] & kMark);
    if (!(v & kUnmapped) && !markNext) {
      if constexpr (kWrite) {
        if (out >= ACapacity) return AError = ERROR_INSUFFICIENT_BUFFER, SIZE_MAX;
        ADest[out] = static_cast<Byte>(v);
      }
      ++out;
      ++i;
      continue;
    }
    size_t next = i + 1;
    if (markNext) {
      // Base and marks: precompose while the page has the result; a mark
      // the page holds is written as it is (next round), one it lacks is
      // dropped with WC_DISCARDNS, else left to the next round.
      UChar32 base = c;
      while (next < n && (T.Encode[s[next]] & kMark)) {
        UChar32 comp = unorm2_composePair(Nfc(), base, s[next]);
        if (comp > 0 && comp <= 0xFFFF && !(T.Encode[comp] & kUnmapped)) {
          base = comp;
          ++next;
        } else if (discard && (T.Encode[s[next]] & kUnmapped)) {
          ++next;
        } else {
          break;
        }
      }
      v = T.Encode[base];
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      next = i + 2;  // one character, one default
    } else if (c >= 0xD800 && c <= 0xDFFF && (AFlags & WC_ERR_INVALID_CHARS)) {
      return AError = ERROR_NO_UNICODE_TRANSLATION, SIZE_MAX;
    }
    if (v & kUnmapped) {
      AUsed = true;
      v = ADefault;
    }
    if constexpr (kWrite) {
      if (out >= ACapacity) return AError = ERROR_INSUFFICIENT_BUFFER, SIZE_MAX;
      ADest[out] = static_cast<Byte>(v);
    }
    ++out;
    i = next;
  }
  return out;
}

Integer SingleByteEncode(const TSingleByteTable& T, DWORD AFlags, const Char* ASource, size_t ALength, char* ADest,
                         Integer ACapacity, const char* ADefaultChar, BOOL* AUsedDefaultChar) {
  Byte def = ADefaultChar ? static_cast<Byte>(ADefaultChar[0]) : T.DefaultChar;
  bool used = false;
  DWORD error = ERROR_SUCCESS;
  // Text without surrogates and marks to compose, the usual case, is one
  // byte a unit: a plain table lookup, with the flags gathered on the way.
  // Otherwise the general loop below does it again.
  const uint16_t special = kSurrogate | ((AFlags & WC_COMPOSITECHECK) ? kMark : 0);
  if (ALength <= static_cast<size_t>(INT_MAX)) {
    uint32_t flags = 0;
    if (ACapacity == 0) {
      for (size_t i = 0; i < ALength; ++i) flags |= T.Encode[ASource[i]];
    } else if (static_cast<size_t>(ACapacity) >= ALength) {
      auto* d = reinterpret_cast<Byte*>(ADest);
      for (size_t i = 0; i < ALength; ++i) {
        uint16_t v = T.Encode[ASource[i]];
        flags |= v;
        d[i] = (v & kUnmapped) ? def : static_cast<Byte>(v);
      }
    } else {
      flags = special;  // too small unless the general loop shrinks the text
    }
    if (!(flags & special)) {
      if (AUsedDefaultChar) *AUsedDefaultChar = (flags & kUnmapped) ? 1 : 0;
      return static_cast<Integer>(ALength);
    }
  }
  size_t n = ACapacity == 0 ? SingleByteEncodeRun<false>(T, AFlags, ASource, ALength, nullptr, 0, def, used, error)
                            : SingleByteEncodeRun<true>(T, AFlags, ASource, ALength,
                                                        reinterpret_cast<unsigned char*>(ADest),
                                                        static_cast<size_t>(ACapacity), def, used, error);
  if (n == SIZE_MAX) return Fail(error);
  if (n > static_cast<size_t>(INT_MAX)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (AUsedDefaultChar) *AUsedDefaultChar = used ? 1 : 0;
  return static_cast<Integer>(n);
}

}  // namespace

Word DefaultSystemCodePage() { return GDefaultSystemCodePage.load(std::memory_order_relaxed); }

void SetDefaultSystemCodePage(Word ACodePage) {
  // 0 and 1 would refer to themselves.
  if (ACodePage == CP_ACP || ACodePage == CP_OEMCP) ACodePage = 1252;
  GDefaultSystemCodePage.store(ACodePage, std::memory_order_relaxed);
}

Integer MultiByteToWideChar(UINT CodePage, DWORD dwFlags, const char* lpMultiByteStr, Integer cbMultiByte,
                            Char* lpWideCharStr, Integer cchWideChar) {
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr))
    return Fail(ERROR_INVALID_PARAMETER);
  Word cp = Resolve(CodePage);
  if (IsUnicodeRefused(cp)) return Fail(ERROR_INVALID_PARAMETER);
  int index = cp == CP_UTF8 ? -1 : FindCodePage(cp);
  if (cp != CP_UTF8 && index < 0) return Fail(ERROR_INVALID_PARAMETER);
  if (IsFlagless(cp) ? dwFlags != 0 : (dwFlags & ~MB_ERR_INVALID_CHARS) != 0) return Fail(ERROR_INVALID_FLAGS);
  size_t len = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);

  if (cp == CP_UTF8) {
    size_t n = cchWideChar == 0 ? Utf8ToUtf16Length(lpMultiByteStr, len)
                                : Utf8ToUtf16(lpMultiByteStr, len, lpWideCharStr, static_cast<size_t>(cchWideChar));
    if (n == SIZE_MAX || n > static_cast<size_t>(INT_MAX)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<Integer>(n);
  }
  if (GCodePages[index].MaxCharSize == 1)
    if (const TSingleByteTable* t = SingleByteTable(index))
      return SingleByteDecode(*t, dwFlags, lpMultiByteStr, len, lpWideCharStr, cchWideChar);
  return IconvDecode(index, dwFlags, lpMultiByteStr, len, cchWideChar ? lpWideCharStr : nullptr, cchWideChar);
}

Integer WideCharToMultiByte(UINT CodePage, DWORD dwFlags, const Char* lpWideCharStr, Integer cchWideChar,
                            char* lpMultiByteStr, Integer cbMultiByte, const char* lpDefaultChar,
                            BOOL* lpUsedDefaultChar) {
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr))
    return Fail(ERROR_INVALID_PARAMETER);
  Word cp = Resolve(CodePage);
  if (IsUnicodeRefused(cp)) return Fail(ERROR_INVALID_PARAMETER);
  int index = cp == CP_UTF8 ? -1 : FindCodePage(cp);
  if (cp != CP_UTF8 && index < 0) return Fail(ERROR_INVALID_PARAMETER);
  constexpr DWORD kKnownFlags = WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_ERR_INVALID_CHARS |
                                WC_COMPOSITECHECK | WC_NO_BEST_FIT_CHARS;
  if (IsFlagless(cp) ? dwFlags != 0 : (dwFlags & ~kKnownFlags) != 0) return Fail(ERROR_INVALID_FLAGS);
  // The flagless code pages take no default character either.
  if (IsFlagless(cp) && (lpDefaultChar || lpUsedDefaultChar)) return Fail(ERROR_INVALID_PARAMETER);
  size_t len = 0;
  if (cchWideChar == -1)
    while (lpWideCharStr[len++] != 0) {
    }
  else
    len = static_cast<size_t>(cchWideChar);

  if (cp == CP_UTF8) {
    size_t n = cbMultiByte == 0 ? Utf16ToUtf8Length(lpWideCharStr, len)
                                : Utf16ToUtf8(lpWideCharStr, len, lpMultiByteStr, static_cast<size_t>(cbMultiByte));
    if (n == SIZE_MAX || n > static_cast<size_t>(INT_MAX)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<Integer>(n);
  }
  if (GCodePages[index].MaxCharSize == 1)
    if (const TSingleByteTable* t = SingleByteTable(index))
      return SingleByteEncode(*t, dwFlags, lpWideCharStr, len, lpMultiByteStr, cbMultiByte, lpDefaultChar,
                              lpUsedDefaultChar);
  return IconvEncode(index, dwFlags, lpWideCharStr, len, cbMultiByte ? lpMultiByteStr : nullptr, cbMultiByte,
                     lpDefaultChar, lpUsedDefaultChar);
}

bool MultiByteToWideCharSpans(UINT CodePage, const char* lpMultiByteStr, size_t cbMultiByte, String& AText,
                              std::vector<size_t>& AEnds) {
  AText.clear();
  AEnds.clear();
  Word cp = Resolve(CodePage);
  int index = cp == CP_UTF8 || IsUnicodeRefused(cp) ? -1 : FindCodePage(cp);
  if (index < 0 || !lpMultiByteStr) return false;
  if (GCodePages[index].MaxCharSize == 1 && SingleByteTable(index)) return false;
  iconv_t cd = GetIconv(index, false);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  auto put = [&](const char* AUnits, size_t ABytes, size_t AEnd) {
    for (size_t i = 0; i + 1 < ABytes; i += 2) {
      AText += LoadUnit(AUnits + i);
      AEnds.push_back(AEnd);
    }
  };
  const char replacement[2] = {static_cast<char>(kReplacement & 0xFF), static_cast<char>(kReplacement >> 8)};
  // The converter is given one more byte at a time until it takes a
  // character or a shift sequence; bad sequences as in IconvDecode.
  size_t pos = 0;
  size_t len = 1;
  bool afterError = false;
  while (pos < cbMultiByte) {
    char* in = const_cast<char*>(lpMultiByteStr + pos);
    size_t inLeft = len;
    char out[64];
    char* o = out;
    size_t outLeft = sizeof(out);
    const bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1);
    const int error = ok ? 0 : errno;
    const size_t consumed = static_cast<size_t>(in - (lpMultiByteStr + pos));
    const size_t produced = static_cast<size_t>(o - out);
    if (produced) put(out, produced, pos + consumed);
    if (error == E2BIG) return AText.clear(), AEnds.clear(), false;
    if (error == EINVAL && consumed == 0 && produced == 0) {
      if (pos + len < cbMultiByte) {
        ++len;
        continue;
      }
      put(replacement, 2, cbMultiByte);  // the input ends inside a sequence
      pos = cbMultiByte;
      break;
    }
    if (error == EILSEQ) {
      if (afterError && consumed == 0 && produced == 0) {
        ++pos;  // the bad sequence starts here: one byte goes with its replacement
        AEnds.back() = pos;
        afterError = false;
      } else {
        put(replacement, 2, pos + consumed);
        afterError = true;
      }
    } else if (error != 0 && error != EINVAL) {
      return AText.clear(), AEnds.clear(), false;
    } else if (consumed || produced) {
      afterError = false;
    }
    pos += consumed;
    len = 1;
  }
  char out[64];
  char* o = out;
  size_t outLeft = sizeof(out);
  if (iconv(cd, nullptr, nullptr, &o, &outLeft) != static_cast<size_t>(-1))
    put(out, static_cast<size_t>(o - out), cbMultiByte);
  if (!AEnds.empty())
    for (size_t last = AEnds.back(), i = AEnds.size(); i > 0 && AEnds[i - 1] == last; --i) AEnds[i - 1] = cbMultiByte;
  return true;
}

bool GetCPInfo(UINT CodePage, TCPInfo* lpCPInfo) {
  if (!lpCPInfo) return Fail(ERROR_INVALID_PARAMETER);
  Word cp = Resolve(CodePage);
  *lpCPInfo = TCPInfo();
  lpCPInfo->DefaultChar[0] = '?';
  if (cp == CP_UTF8) {
    lpCPInfo->MaxCharSize = 4;
    return true;
  }
  int index = IsUnicodeRefused(cp) ? -1 : FindCodePage(cp);
  if (index < 0) return Fail(ERROR_INVALID_PARAMETER);
  lpCPInfo->MaxCharSize = GCodePages[index].MaxCharSize;
  if (lpCPInfo->MaxCharSize == 1)
    if (const TSingleByteTable* t = SingleByteTable(index)) lpCPInfo->DefaultChar[0] = t->DefaultChar;
  return true;
}

// ---------------------------------------------------------------------------
// The run-time library's own byte-string conversions go through these
// tables once kvwin is loaded. Code pages the platform refuses keep the
// bytes readable: decoded as 1252, encoded as UTF-8 (tagged so).

namespace {

String RtlDecode(const char* ABytes, size_t ALength, Word ACodePage) {
  if (ALength > static_cast<size_t>(INT_MAX)) ALength = INT_MAX;
  Integer n = static_cast<Integer>(ALength);
  SetLastError(ERROR_SUCCESS);
  Integer need = MultiByteToWideChar(ACodePage, 0, ABytes, n, nullptr, 0);
  // A page the platform refuses (UTF-16/32 tags): read the bytes as 1252,
  // which decodes every byte. Only shift sequences decode to nothing.
  if (need <= 0 && GetLastError() == ERROR_SUCCESS) return String();
  if (need <= 0) return ACodePage == 1252 ? String() : RtlDecode(ABytes, ALength, 1252);
  String r(static_cast<size_t>(need), u'\0');
  r.resize(static_cast<size_t>(MultiByteToWideChar(ACodePage, 0, ABytes, n, r.data(), need)));
  return r;
}

RawByteString RtlEncode(StringView AText, Word ACodePage) {
  Integer n = static_cast<Integer>(std::min<size_t>(AText.size(), INT_MAX));
  DWORD flags = IsFlagless(Resolve(ACodePage)) ? 0 : WC_DEFAULTCHAR;
  Integer need = WideCharToMultiByte(ACodePage, flags, AText.data(), n, nullptr, 0, nullptr, nullptr);
  if (need <= 0) return RawByteString(StringToUtf8(AText), CP_UTF8);
  std::string r(static_cast<size_t>(need), '\0');
  r.resize(static_cast<size_t>(
      WideCharToMultiByte(ACodePage, flags, AText.data(), n, r.data(), need, nullptr, nullptr)));
  return RawByteString(std::move(r), ACodePage);
}

__attribute__((constructor)) void WinNlsLoad() { SetRtlCodePageCodec(RtlDecode, RtlEncode); }

}  // namespace

}  // namespace Korvane
