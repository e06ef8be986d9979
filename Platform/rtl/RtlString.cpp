#include "RtlString.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>

namespace {

constexpr Char kReplacement = 0xFFFD;
constexpr uint64_t kHighBits8 = 0x8080808080808080ull;
constexpr uint64_t kNonAscii16 = 0xFF80FF80FF80FF80ull;

inline uint64_t Load64(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Widens 16 ASCII bytes to 16 UTF-16 units.
inline void Widen16(const unsigned char* p, Char* d) {
#if defined(__SSE2__)
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i z = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(v, z));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(v, z));
#else
  for (int i = 0; i < 16; ++i) d[i] = p[i];
#endif
}

// Narrows 16 UTF-16 units below U+0080 to 16 bytes.
inline void Narrow16(const Char* s, unsigned char* d) {
#if defined(__SSE2__)
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(a, b));
#else
  for (int i = 0; i < 16; ++i) d[i] = static_cast<unsigned char>(s[i]);
#endif
}

// Length of the valid sequence starting at p (1..4) and its code point, or 0
// when the bytes at p do not start a valid sequence (then one byte is consumed
// and U+FFFD produced, the way the platform decoder replaces bad bytes).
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

// One decoder for three jobs: counting (kWrite false), writing into a buffer
// known to be large enough (kBounded false) and writing into a buffer of
// ACapacity units (kBounded true; returns SIZE_MAX when it is too small).
template <bool kWrite, bool kBounded>
size_t DecodeUtf8(const char* ASource, size_t ALength, Char* ADest, size_t ACapacity) {
  const auto* p = reinterpret_cast<const unsigned char*>(ASource);
  const auto* end = p + ALength;
  Char* d = ADest;
  Char* dend = ADest + (kBounded ? ACapacity : 0);
  size_t n = 0;
  auto room = [&](size_t k) { return !kBounded || static_cast<size_t>(dend - d) >= k; };
  while (p < end) {
    // ASCII runs, 16 bytes at a time.
    while (end - p >= 16 && ((Load64(p) | Load64(p + 8)) & kHighBits8) == 0) {
      if constexpr (kWrite) {
        if (!room(16)) break;
        Widen16(p, d);
        d += 16;
      } else {
        n += 16;
      }
      p += 16;
    }
    if (p >= end) break;
    unsigned char b0 = *p;
    if (b0 < 0x80) {
      if constexpr (kWrite) {
        if (!room(1)) return SIZE_MAX;
        *d++ = b0;
      } else {
        ++n;
      }
      ++p;
      continue;
    }
    // Two- and three-byte sequences inline; the rest through DecodeOne.
    if (b0 >= 0xC2 && b0 <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
      if constexpr (kWrite) {
        if (!room(1)) return SIZE_MAX;
        *d++ = static_cast<Char>(((b0 & 0x1Fu) << 6) | (p[1] & 0x3Fu));
      } else {
        ++n;
      }
      p += 2;
      continue;
    }
    uint32_t cp;
    int len = DecodeOne(p, end, cp);
    if (len == 0) {
      if constexpr (kWrite) {
        if (!room(1)) return SIZE_MAX;
        *d++ = kReplacement;
      } else {
        ++n;
      }
      ++p;
    } else if (len == 4) {
      if constexpr (kWrite) {
        if (!room(2)) return SIZE_MAX;
        cp -= 0x10000;
        *d++ = static_cast<Char>(0xD800 + (cp >> 10));
        *d++ = static_cast<Char>(0xDC00 + (cp & 0x3FF));
      } else {
        n += 2;
      }
      p += 4;
    } else {
      if constexpr (kWrite) {
        if (!room(1)) return SIZE_MAX;
        *d++ = static_cast<Char>(cp);
      } else {
        ++n;
      }
      p += len;
    }
  }
  return kWrite ? static_cast<size_t>(d - ADest) : n;
}

// The encoder, with the same three jobs.
template <bool kWrite, bool kBounded>
size_t EncodeUtf8(const Char* ASource, size_t ALength, char* ADest, size_t ACapacity) {
  const Char* s = ASource;
  const Char* end = s + ALength;
  auto* d = reinterpret_cast<unsigned char*>(ADest);
  auto* dend = d + (kBounded ? ACapacity : 0);
  size_t n = 0;
  auto room = [&](size_t k) { return !kBounded || static_cast<size_t>(dend - d) >= k; };
  while (s < end) {
    while (end - s >= 16 && ((Load64(s) | Load64(s + 4) | Load64(s + 8) | Load64(s + 12)) & kNonAscii16) == 0) {
      if constexpr (kWrite) {
        if (!room(16)) break;
        Narrow16(s, d);
        d += 16;
      } else {
        n += 16;
      }
      s += 16;
    }
    if (s >= end) break;
    uint32_t c = *s++;
    size_t k;
    if (c < 0x80) {
      k = 1;
    } else if (c < 0x800) {
      k = 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && s < end && *s >= 0xDC00 && *s <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (*s++ - 0xDC00u);
        k = 4;
      } else {
        c = kReplacement;  // unpaired surrogate
        k = 3;
      }
    } else {
      k = 3;
    }
    if constexpr (!kWrite) {
      n += k;
      continue;
    } else {
      if (!room(k)) return SIZE_MAX;
      switch (k) {
        case 1:
          *d++ = static_cast<unsigned char>(c);
          break;
        case 2:
          *d++ = static_cast<unsigned char>(0xC0 | (c >> 6));
          *d++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
          break;
        case 3:
          *d++ = static_cast<unsigned char>(0xE0 | (c >> 12));
          *d++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
          *d++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
          break;
        default:
          *d++ = static_cast<unsigned char>(0xF0 | (c >> 18));
          *d++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
          *d++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
          *d++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
          break;
      }
    }
  }
  return kWrite ? static_cast<size_t>(reinterpret_cast<char*>(d) - ADest) : n;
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
  return EncodeUtf8<false, false>(ASource, ALength, nullptr, 0);
}

size_t Utf16ToUtf8(const Char* ASource, size_t ALength, char* ADest) {
  return EncodeUtf8<true, false>(ASource, ALength, ADest, 0);
}

size_t Utf16ToUtf8(const Char* ASource, size_t ALength, char* ADest, size_t ACapacity) {
  return EncodeUtf8<true, true>(ASource, ALength, ADest, ACapacity);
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
  return p == StringView::npos ? 0 : static_cast<Integer>(p + 1);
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
