#include "RtlString.h"

#include <algorithm>

#include <cstring>
#include <map>
#include <vector>

#include "RtlExceptions.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>

namespace Korvane {

#define KV_HAVE_SSSE3_PATH 1
#endif

namespace {

constexpr Char kReplacement = 0xFFFD;
#if !defined(__SSE2__)
constexpr uint64_t kHighBits8 = 0x8080808080808080ull;
constexpr uint64_t kNonAscii16 = 0xFF80FF80FF80FF80ull;

inline uint64_t Load64(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
#endif

// Length of the valid sequence starting at p (1..4) and its code point, or 0
// when the bytes at p do not start a valid sequence (then Utf8Step measures
// the bad bytes that one U+FFFD stands for).
inline int DecodeOne(const unsigned char* p, const unsigned char* end, uint32_t& cp) {
  unsigned char b0 = p[0];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t avail = static_cast<size_t>(end - p);
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (avail >= 2 && (p[1] & 0xC0) == 0x80) {
      cp = ((b0 & 0x1Fu) << 6) | (p[1] & 0x3Fu);
      return 2;
    }
    return 0;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (avail < 3) return 0;
    unsigned char b1 = p[1], b2 = p[2];
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // over-long
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogates
    cp = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (avail < 4) return 0;
    unsigned char b1 = p[1], b2 = p[2], b3 = p[3];
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80 || (b3 & 0xC0) != 0x80) return 0;
    if (b0 == 0xF0 && b1 < 0x90) return 0;   // over-long
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // beyond U+10FFFF
    cp = ((b0 & 0x07u) << 18) | ((b1 & 0x3Fu) << 12) | ((b2 & 0x3Fu) << 6) | (b3 & 0x3Fu);
    return 4;
  }
  return 0;
}

#if defined(KV_HAVE_SSSE3_PATH)
// Up to six characters of one to three bytes at a time, with byte shuffles
// into 16-bit lanes. The positions where characters end (from the
// continuation bytes) select a pattern of lengths; each pattern has its
// shuffles (the last two bytes of each character; the lead of a three-byte
// one), the lead-byte checks and the smallest code point each length may
// carry. One pattern for all mixes of scripts: no branch on which.
struct TUtf8Pattern {
  alignas(16) uint8_t Low[16];
  alignas(16) uint8_t Lead[16];
  alignas(16) uint16_t CheckMask[8];
  alignas(16) uint16_t CheckValue[8];
  alignas(16) uint16_t LeadValue[8];
  alignas(16) uint16_t Min[8];
};

struct TUtf8Patterns {
  // By the 12 bits "a character ends here": the pattern (bits 0-15), the
  // bytes it takes (16-23) and its characters (24-31; 0: none fits). One
  // look-up gives how far the step goes.
  uint32_t ByEnds[4096];
  std::vector<TUtf8Pattern> Patterns;
};

const TUtf8Patterns& Utf8Patterns() {
  static const TUtf8Patterns* LPatterns = [] {
    auto* t = new TUtf8Patterns;
    std::map<std::vector<int>, uint32_t> indexes;
    for (int m = 0; m < 4096; ++m) {
      // Characters of one to three bytes, up to six, all ending within
      // the 12 bits.
      std::vector<int> lengths;
      int pos = 0;
      while (lengths.size() < 6) {
        int e = pos;
        while (e < 12 && !((m >> e) & 1)) ++e;
        if (e >= 12 || e - pos + 1 > 3) break;
        lengths.push_back(e - pos + 1);
        pos = e + 1;
      }
      auto it = indexes.find(lengths);
      if (it == indexes.end()) {
        TUtf8Pattern pt{};
        int start = 0;
        for (size_t c = 0; c < 8; ++c) {
          int L = c < lengths.size() ? lengths[c] : 0;
          pt.Low[2 * c] = L ? static_cast<uint8_t>(start + L - 1) : 0x80;
          pt.Low[2 * c + 1] = L >= 2 ? static_cast<uint8_t>(start + L - 2) : 0x80;
          pt.Lead[2 * c] = L == 3 ? static_cast<uint8_t>(start) : 0x80;
          pt.Lead[2 * c + 1] = 0x80;
          static const uint16_t kMask[4] = {0, 0xFF80, 0xE000, 0};
          static const uint16_t kValue[4] = {0, 0, 0xC000, 0};
          static const uint16_t kMinimum[4] = {0, 0, 0x80, 0x800};
          pt.CheckMask[c] = kMask[L];
          pt.CheckValue[c] = kValue[L];
          pt.LeadValue[c] = L == 3 ? 0xE0 : 0;
          pt.Min[c] = kMinimum[L];
          start += L;
        }
        it = indexes.emplace(lengths, static_cast<uint32_t>(t->Patterns.size())).first;
        t->Patterns.push_back(pt);
      }
      t->ByEnds[m] = it->second | static_cast<uint32_t>(pos) << 16 | static_cast<uint32_t>(lengths.size()) << 24;
    }
    return t;
  }();
  return *LPatterns;
}

bool HasSsse3() {
  static const bool LHas = __builtin_cpu_supports("ssse3");
  return LHas;
}

__attribute__((target("ssse3"), always_inline)) inline void Widen16(__m128i x, Char* d) {
  __m128i z = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(x, z));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(x, z));
}

// One step at p, whose 16 bytes are x, with AHigh (bit i: byte i is not
// ASCII), ACont (bit i: byte i is a continuation) and AEnds (bit i, of 12:
// a character ends at byte i); writes at d. Returns the bytes taken, or 0
// where the caller goes on one character at a time (bad bytes). Up to 16
// units are stored, of which those decoded are kept: the caller leaves room
// for 16 or, in a buffer of exact size, 48 bytes after p, whose units cover
// the stores past what is kept.
__attribute__((target("ssse3"), always_inline)) inline size_t DecodeStep(const TUtf8Patterns& t,
                                                                         const unsigned char* p,
                                                                         const unsigned char* AEnd, __m128i x,
                                                                         uint32_t AHigh, uint32_t ACont, uint32_t AEnds,
                                                                         Char*& d) {
  if (AHigh == 0) {
    Widen16(x, d);
    d += 16;
    return 16;
  }
  uint32_t ascii = static_cast<uint32_t>(__builtin_ctz(AHigh));
  if (ascii >= 4) {
    // An ASCII run first: all 16 widened, kept up to the run's end.
    Widen16(x, d);
    d += ascii;
    return ascii;
  }
  if (ACont & 1) return 0;
  uint32_t step = t.ByEnds[AEnds];
  if (step >> 24) {
    const TUtf8Pattern& pt = t.Patterns[step & 0xFFFF];
    __m128i low = _mm_shuffle_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(pt.Low)));
    __m128i lead = _mm_shuffle_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(pt.Lead)));
    // Continuation bits 6 are clear (the ends come from them), so 0x7F
    // keeps an ASCII byte whole and the six bits of a continuation.
    __m128i cp = _mm_or_si128(_mm_or_si128(_mm_and_si128(low, _mm_set1_epi16(0x7F)),
                                           _mm_and_si128(_mm_srli_epi16(low, 2), _mm_set1_epi16(0xFC0))),
                              _mm_slli_epi16(lead, 12));
    __m128i ok = _mm_and_si128(
        _mm_cmpeq_epi16(_mm_and_si128(low, _mm_load_si128(reinterpret_cast<const __m128i*>(pt.CheckMask))),
                        _mm_load_si128(reinterpret_cast<const __m128i*>(pt.CheckValue))),
        _mm_cmpeq_epi16(_mm_and_si128(lead, _mm_set1_epi16(0xF0)),
                        _mm_load_si128(reinterpret_cast<const __m128i*>(pt.LeadValue))));
    // Not over-long (Min less cp, saturated, is 0), not a surrogate.
    __m128i small = _mm_subs_epu16(_mm_load_si128(reinterpret_cast<const __m128i*>(pt.Min)), cp);
    __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(cp, _mm_set1_epi16(static_cast<short>(0xF800))),
                                        _mm_set1_epi16(static_cast<short>(0xD800)));
    ok = _mm_andnot_si128(surrogate, _mm_and_si128(ok, _mm_cmpeq_epi16(small, _mm_setzero_si128())));
    if (_mm_movemask_epi8(ok) != 0xFFFF) return 0;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), cp);
    d += step >> 24;
    return (step >> 16) & 0xFF;
  }
  if (p[0] >= 0xF0) {
    // A run of four-byte sequences (emoji): up to four a step, each lane a
    // lead and three continuations, checked for its range.
    uint32_t k = static_cast<uint32_t>(__builtin_ctz((ACont ^ 0xEEEEu) | 0x10000u)) / 4;
    __m128i be = _mm_shuffle_epi8(x, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    __m128i c = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(be, _mm_set1_epi32(0x3F)), _mm_and_si128(_mm_srli_epi32(be, 2), _mm_set1_epi32(0xFC0))),
        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(be, 4), _mm_set1_epi32(0x3F000)),
                     _mm_and_si128(_mm_srli_epi32(be, 6), _mm_set1_epi32(0x1C0000))));
    __m128i leadOk = _mm_cmpeq_epi32(_mm_and_si128(be, _mm_set1_epi32(static_cast<int>(0xF8000000u))),
                                     _mm_set1_epi32(static_cast<int>(0xF0000000u)));
    // U+10000..U+10FFFF: less 0x10000, below 0x100000.
    __m128i off = _mm_sub_epi32(c, _mm_set1_epi32(0x10000));
    __m128i inRange =
        _mm_cmpeq_epi32(_mm_and_si128(off, _mm_set1_epi32(static_cast<int>(0xFFF00000u))), _mm_setzero_si128());
    // The run's length comes from the masks alone; a bad one among it sends
    // the caller one character at a time.
    uint32_t ok = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(leadOk, inRange))));
    uint32_t run = (1u << k) - 1;
    if (k == 0 || (ok & run) != run) return 0;
    __m128i high = _mm_add_epi32(_mm_srli_epi32(off, 10), _mm_set1_epi32(0xD800));
    __m128i low = _mm_slli_epi32(_mm_or_si128(_mm_and_si128(off, _mm_set1_epi32(0x3FF)), _mm_set1_epi32(0xDC00)), 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(high, low));
    d += 2 * k;
    return 4 * k;
  }
  // A lead with more continuations than it takes, or the like: the first
  // character alone, as DecodeOne decides.
  uint32_t c;
  int len = DecodeOne(p, AEnd, c);
  if (len == 0) return 0;
  if (len == 4) {
    c -= 0x10000;
    d[0] = static_cast<Char>(0xD800 + (c >> 10));
    d[1] = static_cast<Char>(0xDC00 + (c & 0x3FF));
    d += 2;
  } else {
    *d++ = static_cast<Char>(c);
  }
  return static_cast<size_t>(len);
}

// Decodes from p while ADestEnd leaves room for 16 units and 16 bytes are
// left, or, with no ADestEnd (a buffer of exact size), while 48 bytes are
// left; stops at bad bytes, which the caller takes one at a time. Where 96
// bytes are left, the classes of 64 bytes are found at once and the steps
// through them walk the masks: the next step's pattern depends on a shift
// and a look-up only, not on a load and compare.
__attribute__((target("ssse3"))) void DecodeUtf8Blocks(const unsigned char*& AP, const unsigned char* AEnd,
                                                       Char*& AD, const Char* ADestEnd) {
  const TUtf8Patterns& t = Utf8Patterns();
  const unsigned char* p = AP;
  Char* d = AD;
  const __m128i kContLimit = _mm_set1_epi8(-64);  // 0x80..0xBF are below, as signed bytes
  auto masks = [&](__m128i x, uint64_t& AHigh, uint64_t& ACont) {
    AHigh = static_cast<uint32_t>(_mm_movemask_epi8(x));
    ACont = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(x, kContLimit)));
  };
  // A window takes at most 64 bytes, so at most 64 units and 16 stored past.
  while (AEnd - p >= 96 && (!ADestEnd || ADestEnd - d >= 80)) {
    uint64_t high = 0, cont = 0;
    for (int i = 0; i < 4; ++i) {
      uint64_t h, c;
      masks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), h, c);
      high |= h << (16 * i);
      cont |= c << (16 * i);
    }
    uint64_t ends = ~cont >> 1;  // good up to bit 62, and steps look no further than bit 59
    size_t o = 0;
    while (o <= 48) {
      size_t n = DecodeStep(t, p + o, AEnd, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o)),
                            static_cast<uint32_t>(high >> o) & 0xFFFF, static_cast<uint32_t>(cont >> o) & 0xFFFF,
                            static_cast<uint32_t>(ends >> o) & 0xFFF, d);
      if (n == 0) {
        AP = p + o;
        AD = d;
        return;
      }
      o += n;
    }
    p += o;
  }
  while (ADestEnd ? AEnd - p >= 16 && ADestEnd - d >= 16 : AEnd - p >= 48) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    uint64_t high, cont;
    masks(x, high, cont);
    size_t n = DecodeStep(t, p, AEnd, x, static_cast<uint32_t>(high), static_cast<uint32_t>(cont),
                          static_cast<uint32_t>(~cont >> 1) & 0xFFF, d);
    if (n == 0) break;
    p += n;
  }
  AP = p;
  AD = d;
}
#endif

// One decoder for three jobs: counting (kWrite false), writing into a buffer
// known to be large enough (kBounded false) and writing into a buffer of
// ACapacity units (kBounded true; returns SIZE_MAX when it is too small).
// A lead with the continuation bytes it could still take becomes one U+FFFD
// where they stop (Utf8Step); any other bad byte one U+FFFD of its own.
template <bool kWrite, bool kBounded>
size_t DecodeUtf8(const char* ASource, size_t ALength, Char* ADest, size_t ACapacity) {
  const auto* p = reinterpret_cast<const unsigned char*>(ASource);
  const auto* end = p + ALength;
  Char* d = ADest;
  Char* dend = ADest + (kBounded ? ACapacity : 0);
  size_t n = 0;
  auto room = [&](size_t k) { return !kBounded || static_cast<size_t>(dend - d) >= k; };
  auto put = [&](uint32_t c) {
    if constexpr (kWrite)
      *d++ = static_cast<Char>(c);
    else
      ++n;
  };
#if defined(KV_HAVE_SSSE3_PATH)
  const bool blocks = kWrite && HasSsse3();
#endif
  while (p < end) {
#if defined(KV_HAVE_SSSE3_PATH)
    if (blocks && end - p >= (kBounded ? 16 : 48) && room(16)) {
      DecodeUtf8Blocks(p, end, d, kBounded ? dend : nullptr);
      if (p >= end) break;
    }
#endif
    uint32_t b0 = *p;
    if (b0 < 0x80) {
      // 16 bytes at once: all ASCII, or the ASCII bytes before the first
      // other one. Sixteen units are stored either way, which needs room: the
      // caller's capacity, or, in a buffer of exact size, enough bytes left
      // (48 bytes give at least 16 units).
      if (end - p >= 16 && (kBounded ? room(16) : (!kWrite || end - p >= 48))) {
#if defined(__SSE2__)
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        uint32_t high = static_cast<uint32_t>(_mm_movemask_epi8(v));
        if constexpr (kWrite) {
          __m128i z = _mm_setzero_si128();
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(v, z));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(v, z));
        }
        uint32_t k = high ? static_cast<uint32_t>(__builtin_ctz(high)) : 16;
#else
        uint64_t lo = Load64(p), hi = Load64(p + 8);
        uint64_t m = (lo & kHighBits8) ? (lo & kHighBits8) : (hi & kHighBits8);
        uint32_t k = m ? static_cast<uint32_t>(__builtin_ctzll(m) >> 3) + ((lo & kHighBits8) ? 0 : 8) : 16;
        if constexpr (kWrite)
          for (int i = 0; i < 16; ++i) d[i] = p[i];
#endif
        p += k;
        if constexpr (kWrite)
          d += k;
        else
          n += k;
        continue;
      }
      if (!room(1)) return SIZE_MAX;
      put(b0);
      ++p;
      continue;
    }
    if (!room(1)) return SIZE_MAX;
    size_t avail = static_cast<size_t>(end - p);
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      if (avail >= 2 && (p[1] & 0xC0) == 0x80) {
        put(((b0 & 0x1Fu) << 6) | (p[1] & 0x3Fu));
        p += 2;
        continue;
      }
    } else if ((b0 & 0xF0) == 0xE0) {
      if (avail >= 3) {
        uint32_t b1 = p[1], b2 = p[2];
        uint32_t c = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
        // Continuations, no over-long form, no surrogate.
        if (((b1 & 0xC0) | ((b2 & 0xC0) >> 2)) == 0xA0 && c >= 0x800 && (c & 0xF800) != 0xD800) {
          put(c);
          p += 3;
          continue;
        }
      }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      uint32_t cp;
      if (DecodeOne(p, end, cp) == 4) {
        if (!room(2)) return SIZE_MAX;
        cp -= 0x10000;
        put(0xD800 + (cp >> 10));
        put(0xDC00 + (cp & 0x3FF));
        p += 4;
        continue;
      }
    }
    uint32_t LBad;
    p += Utf8Step(p, avail, LBad);
    put(kReplacement);
  }
  return kWrite ? static_cast<size_t>(d - ADest) : n;
}

#if defined(KV_HAVE_SSSE3_PATH)
// Four units of one to three bytes at a time: each unit is spread over a
// 32-bit lane holding its possible bytes (last continuation, middle
// continuation, lead of three, lead of two or the ASCII byte), and a shuffle
// chosen by the four lengths picks the bytes in order.
struct TUtf8Squeeze {
  alignas(16) uint8_t Shuffle[16];
  uint8_t Prefix[5];  // bytes taken by the first 0..4 units
};

// Indexed by four bits "two bytes or more" and, above them, four bits
// "three bytes".
const TUtf8Squeeze* Utf8Squeezes() {
  static const TUtf8Squeeze* LTable = [] {
    auto* t = new TUtf8Squeeze[256];
    for (int m = 0; m < 256; ++m) {
      int o = 0;
      t[m].Prefix[0] = 0;
      for (int i = 0; i < 4; ++i) {
        int len = 1 + ((m >> i) & 1) + ((m >> (i + 4)) & 1);
        uint8_t* lane = t[m].Shuffle;
        int b = 4 * i;
        if (len == 1) {
          lane[o++] = static_cast<uint8_t>(b + 3);
        } else if (len == 2) {
          lane[o++] = static_cast<uint8_t>(b + 3);
          lane[o++] = static_cast<uint8_t>(b);
        } else {
          lane[o++] = static_cast<uint8_t>(b + 2);
          lane[o++] = static_cast<uint8_t>(b + 1);
          lane[o++] = static_cast<uint8_t>(b);
        }
        t[m].Prefix[i + 1] = static_cast<uint8_t>(o);
      }
      while (o < 16) t[m].Shuffle[o++] = 0x80;
    }
    return t;
  }();
  return LTable;
}

// Encodes from s eight units at a time while 24 units are left and ADestEnd
// (nil: no limit) leaves room for 32 bytes: each half of four units is
// stored as 16 bytes, of which the characters' bytes are kept. In a buffer
// of exact size the stores fit: the units left give at least a byte each.
// A surrogate ends a block early; a valid pair is written on its own, a lone
// surrogate is left to the caller.
__attribute__((target("ssse3"))) void EncodeUtf8Blocks(const Char*& AS, const Char* AEnd, unsigned char*& AD,
                                                       const unsigned char* ADestEnd) {
  const TUtf8Squeeze* t = Utf8Squeezes();
  const Char* s = AS;
  unsigned char* d = AD;
  const __m128i zero = _mm_setzero_si128();
  while (AEnd - s >= 24 && (!ADestEnd || ADestEnd - d >= 32)) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), zero);
    __m128i small = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800))), zero);
    __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800))),
                                        _mm_set1_epi16(static_cast<short>(0xD800)));
    uint32_t classes = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(ascii, small)));
    uint32_t two = ~classes & 0xFF, three = (~classes >> 8) & 0xFF;
    if (two == 0) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(v, v));
      s += 8;
      d += 8;
      continue;
    }
    uint32_t surrogates = static_cast<uint32_t>(_mm_movemask_epi8(surrogate));
    // Low byte of each unit: last continuation; high: middle continuation.
    __m128i conts = _mm_or_si128(_mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(0x3F)),
                                              _mm_and_si128(_mm_slli_epi16(v, 2), _mm_set1_epi16(0x3F00))),
                                 _mm_set1_epi16(static_cast<short>(0x8080)));
    // Low byte: lead of three; high: the ASCII byte or the lead of two.
    __m128i lead2 = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 2), _mm_set1_epi16(static_cast<short>(0xFF00))),
                                 _mm_set1_epi16(static_cast<short>(0xC000)));
    __m128i leads = _mm_or_si128(
        _mm_or_si128(_mm_srli_epi16(v, 12), _mm_set1_epi16(0xE0)),
        _mm_or_si128(_mm_and_si128(ascii, _mm_slli_epi16(v, 8)), _mm_andnot_si128(ascii, lead2)));
    uint32_t units = surrogates ? static_cast<uint32_t>(__builtin_ctz(surrogates)) / 2 : 8;
    const TUtf8Squeeze& q0 = t[(two & 0xF) | ((three & 0xF) << 4)];
    const TUtf8Squeeze& q1 = t[(two >> 4) | (three & 0xF0)];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     _mm_shuffle_epi8(_mm_unpacklo_epi16(conts, leads),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(q0.Shuffle))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + q0.Prefix[4]),
                     _mm_shuffle_epi8(_mm_unpackhi_epi16(conts, leads),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(q1.Shuffle))));
    if (units == 8) {
      s += 8;
      d += q0.Prefix[4] + q1.Prefix[4];
      continue;
    }
    // The units before the surrogate are written; then a pair, if it is one.
    s += units;
    d += units <= 4 ? q0.Prefix[units] : q0.Prefix[4] + q1.Prefix[units - 4];
    uint32_t c = s[0], c2 = s[1];
    if (c > 0xDBFF || (c2 & 0xFC00) != 0xDC00) break;
    uint32_t cp = 0x10000 + ((c - 0xD800) << 10) + (c2 - 0xDC00);
    d[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    d[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    d[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    d[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    s += 2;
    d += 4;
  }
  AS = s;
  AD = d;
}
#endif

// The encoder: a character of 1 to 3 bytes is built in a word and stored at
// once; surrogates take the slow branch.
template <bool kBounded>
size_t EncodeUtf8(const Char* ASource, size_t ALength, char* ADest, size_t ACapacity) {
  const Char* s = ASource;
  const Char* end = s + ALength;
  auto* d = reinterpret_cast<unsigned char*>(ADest);
  auto* dend = d + (kBounded ? ACapacity : 0);
  auto room = [&](size_t k) { return !kBounded || static_cast<size_t>(dend - d) >= k; };
#if defined(KV_HAVE_SSSE3_PATH)
  const bool blocks = HasSsse3();
#endif
  while (s < end) {
#if defined(KV_HAVE_SSSE3_PATH)
    if (blocks && end - s >= 24 && room(32)) {
      EncodeUtf8Blocks(s, end, d, kBounded ? dend : nullptr);
      if (s >= end) break;
    }
#endif
    uint32_t c = *s;
#if defined(__SSE2__)
    // ASCII: 16 units narrowed at once, kept up to the first other unit (16
    // units left give at least 16 bytes, so the store fits).
    // A lone ASCII unit (a blank between words) stays on the scalar path:
    // the branch is better predicted that way.
    if (end - s >= 16 && (c | s[1]) < 0x80 && room(16)) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
      __m128i packed = _mm_packus_epi16(a, b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), packed);
      // Units of 0x80 and above, or that did not survive packing.
      const __m128i kHigh = _mm_set1_epi16(static_cast<short>(0xFF80));
      uint32_t other = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(
                           _mm_cmpeq_epi16(_mm_and_si128(a, kHigh), _mm_setzero_si128()),
                           _mm_cmpeq_epi16(_mm_and_si128(b, kHigh), _mm_setzero_si128())))) ^
                       0xFFFFu;
      uint32_t k = other ? static_cast<uint32_t>(__builtin_ctz(other)) : 16;
      d += k;
      s += k;
      continue;
    }
#else
    if (end - s >= 16 && room(16) &&
        ((Load64(s) | Load64(s + 4) | Load64(s + 8) | Load64(s + 12)) & kNonAscii16) == 0) {
      for (int i = 0; i < 16; ++i) d[i] = static_cast<unsigned char>(s[i]);
      d += 16;
      s += 16;
      continue;
    }
#endif
    ++s;
    if ((c & 0xF800) != 0xD800) {
      uint32_t len = 1 + (c >= 0x80) + (c >= 0x800);
      uint32_t w2 = (0xC0 | (c >> 6)) | ((0x80 | (c & 0x3F)) << 8);
      uint32_t w3 = (0xE0 | (c >> 12)) | ((0x80 | ((c >> 6) & 0x3F)) << 8) | ((0x80 | (c & 0x3F)) << 16);
      uint32_t two = 0u - static_cast<uint32_t>(len == 2), three = 0u - static_cast<uint32_t>(len == 3);
      uint32_t w = (c & ~(two | three)) | (w2 & two) | (w3 & three);  // masks, not branches
      // Four bytes may be stored when they fit: in a buffer of exact size the
      // three units after this one take at least three bytes.
      if (kBounded ? room(4) : end - s >= 3) {
        std::memcpy(d, &w, 4);  // little-endian: the first byte first
      } else {
        if (!room(len)) return SIZE_MAX;
        for (uint32_t i = 0; i < len; ++i) d[i] = static_cast<unsigned char>(w >> (8 * i));
      }
      d += len;
      continue;
    }
    if (c <= 0xDBFF && s < end && (*s & 0xFC00) == 0xDC00) {
      uint32_t cp = 0x10000 + ((c - 0xD800) << 10) + (*s++ - 0xDC00u);
      if (!room(4)) return SIZE_MAX;
      *d++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
      *d++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      *d++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      *d++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      continue;
    }
    // Unpaired surrogate: U+FFFD.
    if (!room(3)) return SIZE_MAX;
    *d++ = 0xEF;
    *d++ = 0xBF;
    *d++ = 0xBD;
  }
  return static_cast<size_t>(reinterpret_cast<char*>(d) - ADest);
}

}  // namespace

size_t Utf8ToUtf16Length(const char* ASource, size_t ALength) {
  return DecodeUtf8<false, false>(ASource, ALength, nullptr, 0);
}

size_t Utf8ToUtf16(const char* ASource, size_t ALength, Char* ADest) {
  return DecodeUtf8<true, false>(ASource, ALength, ADest, 0);
}

size_t Utf8ToUtf16(const char* ASource, size_t ALength, Char* ADest, size_t ACapacity) {
  return DecodeUtf8<true, true>(ASource, ALength, ADest, ACapacity);
}

size_t Utf16ToUtf8Length(const Char* ASource, size_t ALength) {
  // 1, 2 or 3 bytes a unit; a valid pair is 4 bytes for two units, which the
  // two surrogates already count as 3 + 3. Written as two plain sums, which
  // the compiler vectorizes.
  size_t n = 0;
  for (size_t i = 0; i < ALength; ++i) {
    uint32_t c = ASource[i];
    n += 1 + (c >= 0x80) + (c >= 0x800);
  }
  size_t pairs = 0;
  for (size_t i = 0; i + 1 < ALength; ++i)
    pairs += ((ASource[i] & 0xFC00) == 0xD800) & ((ASource[i + 1] & 0xFC00) == 0xDC00);
  return n - 2 * pairs;
}

size_t Utf16ToUtf8(const Char* ASource, size_t ALength, char* ADest) {
  return EncodeUtf8<false>(ASource, ALength, ADest, 0);
}

size_t Utf16ToUtf8(const Char* ASource, size_t ALength, char* ADest, size_t ACapacity) {
  return EncodeUtf8<true>(ASource, ALength, ADest, ACapacity);
}

String Utf8ToString(std::string_view AUtf8) {
  String result;
  result.resize(Utf8ToUtf16Length(AUtf8.data(), AUtf8.size()));
  Utf8ToUtf16(AUtf8.data(), AUtf8.size(), result.data());
  return result;
}

std::string StringToUtf8(StringView AText) {
  std::string result;
  result.resize(Utf16ToUtf8Length(AText.data(), AText.size()));
  Utf16ToUtf8(AText.data(), AText.size(), result.data());
  return result;
}

String AsciiToString(std::string_view AAscii) {
  String result(AAscii.size(), u'\0');
  for (size_t i = 0; i < AAscii.size(); ++i) result[i] = static_cast<unsigned char>(AAscii[i]);
  return result;
}

namespace {

constexpr uint16_t KCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

String FallbackDecode(const char* ABytes, size_t ALength, Word ACodePage) {
  if (ACodePage == CP_UTF8) return Utf8ToString(std::string_view(ABytes, ALength));
  String r(ALength, u'\0');
  for (size_t i = 0; i < ALength; ++i) {
    auto b = static_cast<unsigned char>(ABytes[i]);
    r[i] = b >= 0x80 && b < 0xA0 ? Char(KCp1252High[b - 0x80]) : Char(b);
  }
  return r;
}

RawByteString FallbackEncode(StringView AText, Word ACodePage) {
  if (ACodePage == CP_UTF8) return RawByteString(StringToUtf8(AText), CP_UTF8);
  std::string r(AText.size(), '?');
  for (size_t i = 0; i < AText.size(); ++i) {
    Char c = AText[i];
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      r[i] = static_cast<char>(c);
      continue;
    }
    for (int k = 0; k < 32; ++k)
      if (KCp1252High[k] == c) r[i] = static_cast<char>(0x80 + k);
  }
  return RawByteString(std::move(r), ACodePage);
}

// Written once by the platform layer while it loads, before other threads run.
TRtlDecodeProc GDecode = FallbackDecode;
TRtlEncodeProc GEncode = FallbackEncode;

}  // namespace

void SetRtlCodePageCodec(TRtlDecodeProc ADecode, TRtlEncodeProc AEncode) {
  GDecode = ADecode ? ADecode : FallbackDecode;
  GEncode = AEncode ? AEncode : FallbackEncode;
}

String RtlDecodeBytes(const char* ABytes, size_t ALength, Word ACodePage) {
  if (ALength == 0) return String();
  if (ACodePage == CP_NONE) ACodePage = CP_ACP;
  return GDecode(ABytes, ALength, ACodePage);
}

String RtlDecodeBytes(const RawByteString& ABytes) {
  return RtlDecodeBytes(ABytes.data(), ABytes.size(), ABytes.CodePage());
}

RawByteString RtlEncodeString(StringView AText, Word ACodePage) {
  if (AText.empty()) return RawByteString(std::string(), ACodePage);
  return GEncode(AText, ACodePage);
}

Char UpCase(Char C) { return (C >= u'a' && C <= u'z') ? static_cast<Char>(C - 32) : C; }

static inline Char LoCase(Char C) { return (C >= u'A' && C <= u'Z') ? static_cast<Char>(C + 32) : C; }

String UpperCase(StringView S) {
  String r(S);
  for (auto& c : r) c = UpCase(c);
  return r;
}

String LowerCase(StringView S) {
  String r(S);
  for (auto& c : r) c = LoCase(c);
  return r;
}

bool SameText(StringView A, StringView B) {
  if (A.size() != B.size()) return false;
  // Most names are compared with the spelling they were written in.
  if (A == B) return true;
  for (size_t i = 0; i < A.size(); ++i)
    if (UpCase(A[i]) != UpCase(B[i])) return false;
  return true;
}

int CompareStr(StringView A, StringView B) {
  int c = A.compare(B);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareText(StringView A, StringView B) {
  size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    Char a = UpCase(A[i]), b = UpCase(B[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  if (A.size() == B.size()) return 0;
  return A.size() < B.size() ? -1 : 1;
}

String Trim(StringView S) {
  size_t b = 0, e = S.size();
  while (b < e && S[b] <= u' ') ++b;
  while (e > b && S[e - 1] <= u' ') --e;
  return String(S.substr(b, e - b));
}

String TrimLeft(StringView S) {
  size_t b = 0;
  while (b < S.size() && S[b] <= u' ') ++b;
  return String(S.substr(b));
}

String TrimRight(StringView S) {
  size_t e = S.size();
  while (e > 0 && S[e - 1] <= u' ') --e;
  return String(S.substr(0, e));
}

Integer Pos(StringView ASubStr, StringView S, Integer AOffset) {
  if (ASubStr.empty() || AOffset < 1 || static_cast<size_t>(AOffset) > S.size()) return 0;
  size_t p = S.find(ASubStr, static_cast<size_t>(AOffset - 1));
  return p == StringView::npos ? 0 : RangeChecked<Integer>(p + 1);
}

String Copy(StringView S, Integer AIndex, Integer ACount) {
  if (AIndex < 1) AIndex = 1;
  if (ACount <= 0 || static_cast<size_t>(AIndex) > S.size()) return String();
  return String(S.substr(static_cast<size_t>(AIndex - 1), static_cast<size_t>(ACount)));
}

String StringOfChar(Char C, Integer ACount) { return ACount > 0 ? String(static_cast<size_t>(ACount), C) : String(); }

String StringReplaceAll(StringView S, StringView AOld, StringView ANew) {
  if (AOld.empty()) return String(S);
  String r;
  size_t start = 0;
  for (;;) {
    size_t p = S.find(AOld, start);
    if (p == StringView::npos) break;
    r.append(S.substr(start, p - start));
    r.append(ANew);
    start = p + AOld.size();
  }
  r.append(S.substr(start));
  return r;
}

Integer RawByteString::Length() const { return RangeChecked<Integer>(FBytes.size()); }

}  // namespace Korvane
