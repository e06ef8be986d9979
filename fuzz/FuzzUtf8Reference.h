// A small decoder of UTF-8 written apart from the library's, for the
// fuzzers to hold the readers to: a lead and the bytes that keep it well
// formed (by the table of well-formed sequences) are one character; where
// the next byte does not fit, or the bytes end, the lead and those taken so
// far are one U+FFFD, and the byte that did not fit starts afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KvFuzzUtf8 {

struct TChar {
  size_t Length;  // bytes
  uint32_t Code;  // 0xFFFD for bad bytes
  bool Cut;       // bad because the bytes ended
};

inline std::vector<TChar> Split(const uint8_t* p, size_t n) {
  // For each lead from 0xC2: the ranges of the bytes that follow it.
  struct TRow {
    unsigned First, Last, Count, Ranges[3][2];
  };
  static const TRow kRows[] = {
      {0xC2, 0xDF, 1, {{0x80, 0xBF}}},
      {0xE0, 0xE0, 2, {{0xA0, 0xBF}, {0x80, 0xBF}}},
      {0xE1, 0xEC, 2, {{0x80, 0xBF}, {0x80, 0xBF}}},
      {0xED, 0xED, 2, {{0x80, 0x9F}, {0x80, 0xBF}}},
      {0xEE, 0xEF, 2, {{0x80, 0xBF}, {0x80, 0xBF}}},
      {0xF0, 0xF0, 3, {{0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
      {0xF1, 0xF3, 3, {{0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
      {0xF4, 0xF4, 3, {{0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}},
  };
  std::vector<TChar> r;
  size_t i = 0;
  while (i < n) {
    const unsigned b = p[i];
    if (b < 0x80) {
      r.push_back({1, b, false});
      ++i;
      continue;
    }
    const TRow* row = nullptr;
    for (const TRow& x : kRows)
      if (b >= x.First && b <= x.Last) row = &x;
    TChar c{1, 0xFFFD, false};
    if (row) {
      uint32_t cp = b & (0x3Fu >> row->Count);
      unsigned k = 0;
      for (; k < row->Count; ++k) {
        if (i + 1 + k >= n) {
          c.Cut = true;
          break;
        }
        const unsigned x = p[i + 1 + k];
        if (x < row->Ranges[k][0] || x > row->Ranges[k][1]) break;
        cp = cp << 6 | (x & 0x3F);
      }
      c.Length = 1 + k;
      if (k == row->Count) c.Code = cp;
    }
    r.push_back(c);
    i += c.Length;
  }
  return r;
}

// The bytes end inside a character: there the text parser raises its own
// error at the end, where a standard reader has one U+FFFD more.
inline bool EndsCut(const uint8_t* p, size_t n) {
  const std::vector<TChar> c = Split(p, n);
  return !c.empty() && c.back().Cut;
}

inline void Append(std::u16string& AOut, uint32_t ACode) {
  if (ACode >= 0x10000) {
    AOut += static_cast<char16_t>(0xD800 + ((ACode - 0x10000) >> 10));
    AOut += static_cast<char16_t>(0xDC00 + ((ACode - 0x10000) & 0x3FF));
  } else
    AOut += static_cast<char16_t>(ACode);
}

inline std::u16string Decode(const uint8_t* p, size_t n) {
  std::u16string r;
  for (const TChar& c : Split(p, n)) Append(r, c.Code);
  return r;
}

// The same text in well-formed UTF-8: what a standard reader sees.
inline std::string Clean(const uint8_t* p, size_t n) {
  std::string r;
  size_t i = 0;
  for (const TChar& c : Split(p, n)) {
    // A U+FFFD of the text itself takes three bytes; a bad run never does
    // with the lead 0xEF.
    if (c.Code == 0xFFFD && !(c.Length == 3 && p[i] == 0xEF))
      r += "\xEF\xBF\xBD";
    else
      r.append(reinterpret_cast<const char*>(p + i), c.Length);
    i += c.Length;
  }
  return r;
}

}  // namespace KvFuzzUtf8
