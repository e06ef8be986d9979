// Shared by the direct loads of XML and JSON text; not for applications.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Rtl.h"

namespace Korvane {

// What KvWiden finds among the bytes it widens.
enum : unsigned {
  cKvWideNonASCII = 1,  // a byte at or above 0x80
  cKvWideMarkup = 2,    // a "<" or a double quote (only when asked for)
  cKvWideNul = 4,       // a zero byte
};

// n bytes as as many UTF-16 units at d, each byte to its unit, and, when
// ACheck, what stands among them (cKvWide*; cKvWideMarkup only when
// AMarkup). Blocks overlap at the end instead of a tail unit by unit: the
// overlap writes the same units twice, and nothing outside the n; nothing
// is read outside them either. The checks look at the registers the
// widening loads, in the same pass.
template <bool ACheck, bool AMarkup = false>
[[gnu::always_inline]] inline unsigned KvWiden(Char* d, const Byte* s, size_t n) {
#if defined(__SSE2__)
  const __m128i LZero = _mm_setzero_si128();
  __m128i LHigh = LZero, LMark = LZero, LNul = LZero;
  auto Look = [&](__m128i v) {
    if constexpr (ACheck) {
      LHigh = _mm_or_si128(LHigh, v);
      LNul = _mm_or_si128(LNul, _mm_cmpeq_epi8(v, LZero));
      if constexpr (AMarkup)
        LMark = _mm_or_si128(LMark, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                                 _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
    }
  };
  // ALanes: the bytes of the registers looked at that are the text's.
  auto Found = [&](unsigned ALanes = 0xFFFFu) -> unsigned {
    if constexpr (!ACheck) return 0;
    return (_mm_movemask_epi8(LHigh) ? cKvWideNonASCII : 0u) | (_mm_movemask_epi8(LMark) ? cKvWideMarkup : 0u) |
           (unsigned(_mm_movemask_epi8(LNul)) & ALanes ? cKvWideNul : 0u);
  };
  auto Sixteen = [&](size_t i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    Look(v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_unpacklo_epi8(v, LZero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 8), _mm_unpackhi_epi8(v, LZero));
  };
  auto Eight = [&](size_t i) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_unpacklo_epi8(v, LZero));
    return v;
  };
  auto Four = [&](size_t i) {
    uint32_t w;
    std::memcpy(&w, s + i, 4);
    const __m128i v = _mm_cvtsi32_si128(static_cast<int>(w));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_unpacklo_epi8(v, LZero));
    return v;
  };
  if (n >= 16) {
    for (size_t i = 0; i + 16 <= n; i += 16) Sixteen(i);
    if (n % 16) Sixteen(n - 16);
    return Found();
  }
  // Both halves in one register (the rest zero: neither high nor markup).
  if (n >= 8) {
    const __m128i a = Eight(0), b = Eight(n - 8);
    Look(_mm_unpacklo_epi64(a, b));
    return Found();
  }
  if (n >= 4) {
    const __m128i a = Four(0), b = Four(n - 4);
    Look(_mm_unpacklo_epi32(a, b));
    return Found(0xFFu);
  }
#endif
  unsigned LOr = 0;
  bool LMarkup = false, LNulFound = false;
  for (size_t i = 0; i < n; ++i) {
    const Byte c = s[i];
    d[i] = c;
    if constexpr (ACheck) {
      LOr |= c;
      LNulFound |= c == 0;
      if constexpr (AMarkup) LMarkup |= c == '<' || c == '"';
    }
  }
  return (LOr >= 0x80 ? cKvWideNonASCII : 0u) | (LMarkup ? cKvWideMarkup : 0u) | (LNulFound ? cKvWideNul : 0u);
}

// n bytes the caller knows to be ASCII, as as many UTF-16 units.
inline void KvWidenKnownASCII(Char* d, const Byte* s, size_t n) { KvWiden<false>(d, s, n); }

}  // namespace Korvane
