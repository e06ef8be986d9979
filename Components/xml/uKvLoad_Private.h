// Shared by the direct loads of XML and JSON text; not for applications.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Rtl.h"

namespace Korvane {

// n bytes the caller knows to be ASCII, as as many UTF-16 units. Blocks
// overlap at the end instead of a tail unit by unit: the overlap writes
// the same units twice, and nothing outside the n.
inline void KvWidenKnownASCII(Char* d, const Byte* s, size_t n) {
#if defined(__SSE2__)
  const __m128i LZero = _mm_setzero_si128();
  auto Sixteen = [&](size_t i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_unpacklo_epi8(v, LZero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 8), _mm_unpackhi_epi8(v, LZero));
  };
  auto Eight = [&](size_t i) {
    __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_unpacklo_epi8(v, LZero));
  };
  auto Four = [&](size_t i) {
    uint32_t w;
    std::memcpy(&w, s + i, 4);
    __m128i v = _mm_cvtsi32_si128(static_cast<int>(w));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_unpacklo_epi8(v, LZero));
  };
  if (n >= 16) {
    for (size_t i = 0; i + 16 <= n; i += 16) Sixteen(i);
    if (n % 16) Sixteen(n - 16);
    return;
  }
  if (n >= 8) {
    Eight(0);
    Eight(n - 8);
    return;
  }
  if (n >= 4) {
    Four(0);
    Four(n - 4);
    return;
  }
#endif
  for (size_t i = 0; i < n; ++i) d[i] = s[i];
}

} // namespace Korvane
