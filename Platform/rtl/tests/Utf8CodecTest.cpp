#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "RtlString.h"

using namespace Korvane;

namespace {

// A plain decoder to hold the fast one to, from the table of well-formed
// byte sequences: a lead and the bytes that keep it well formed make a
// character, or, where the next byte does not fit (or the text ends), one
// U+FFFD; the byte that did not fit starts afresh.
String ReferenceDecode(const std::string& ABytes) {
  struct TRow {
    unsigned First, Last;   // leads
    unsigned Ranges[3][2];  // the bytes each following position takes
    int Count;
  };
  static const TRow kRows[] = {
      {0xC2, 0xDF, {{0x80, 0xBF}}, 1},
      {0xE0, 0xE0, {{0xA0, 0xBF}, {0x80, 0xBF}}, 2},
      {0xE1, 0xEC, {{0x80, 0xBF}, {0x80, 0xBF}}, 2},
      {0xED, 0xED, {{0x80, 0x9F}, {0x80, 0xBF}}, 2},
      {0xEE, 0xEF, {{0x80, 0xBF}, {0x80, 0xBF}}, 2},
      {0xF0, 0xF0, {{0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}, 3},
      {0xF1, 0xF3, {{0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}, 3},
      {0xF4, 0xF4, {{0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}, 3},
  };
  String r;
  const auto* p = reinterpret_cast<const unsigned char*>(ABytes.data());
  const size_t n = ABytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned b = p[i];
    if (b < 0x80) {
      r += static_cast<Char>(b);
      ++i;
      continue;
    }
    const TRow* row = nullptr;
    for (const TRow& x : kRows)
      if (b >= x.First && b <= x.Last) row = &x;
    size_t taken = 1;
    uint32_t cp = b & (0x3Fu >> (row ? row->Count : 0));
    bool whole = row != nullptr;
    for (int k = 0; row && k < row->Count; ++k) {
      if (i + taken >= n || p[i + taken] < row->Ranges[k][0] || p[i + taken] > row->Ranges[k][1]) {
        whole = false;
        break;
      }
      cp = cp << 6 | (p[i + taken] & 0x3F);
      ++taken;
    }
    i += taken;
    if (!whole)
      r += u'\uFFFD';
    else if (cp >= 0x10000) {
      r += static_cast<Char>(0xD800 + ((cp - 0x10000) >> 10));
      r += static_cast<Char>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else
      r += static_cast<Char>(cp);
  }
  return r;
}

// Random text that mixes long ASCII runs, other scripts, pairs and, when
// asked, bad bytes and lone surrogates.
std::string RandomBytes(std::mt19937& ARng, size_t ALength) {
  static const char* const kPieces[] = {"a", "hello world, this is ascii ", "\xC3\xA9", "\xD0\x96", "\xE4\xB8\xAD",
                                        "\xF0\x9F\x98\x80", "\xFF", "\xC3", "\xE4\xB8", "\xED\xA0\x80", "\xC0\xAF",
                                        "\xF4\x90\x80\x80", "\x80", " "};
  std::string s;
  while (s.size() < ALength) s += kPieces[ARng() % (sizeof(kPieces) / sizeof(kPieces[0]))];
  s.resize(ALength);
  return s;
}

// The counting, exact-size and bounded decoders all give the reference's
// units; a buffer one unit short is refused.
void ExpectDecodesLikeReference(const std::string& ABytes, const std::string& AWhat) {
  String expected = ReferenceDecode(ABytes);
  ASSERT_EQ(Utf8ToUtf16Length(ABytes.data(), ABytes.size()), expected.size()) << AWhat;
  // Exact-size heap buffers, so that the sanitizer sees any overrun.
  std::unique_ptr<Char[]> exact(new Char[expected.size() + 1]);
  ASSERT_EQ(Utf8ToUtf16(ABytes.data(), ABytes.size(), exact.get()), expected.size()) << AWhat;
  ASSERT_EQ(String(exact.get(), expected.size()), expected) << AWhat;
  ASSERT_EQ(Utf8ToUtf16(ABytes.data(), ABytes.size(), exact.get(), expected.size()), expected.size()) << AWhat;
  ASSERT_EQ(String(exact.get(), expected.size()), expected) << AWhat;
  if (!expected.empty()) {
    std::unique_ptr<Char[]> small(new Char[expected.size() - 1]);
    ASSERT_EQ(Utf8ToUtf16(ABytes.data(), ABytes.size(), small.get(), expected.size() - 1), SIZE_MAX) << AWhat;
  }
  // Bytes straight from a heap block of their size: no read past the end.
  std::unique_ptr<char[]> source(new char[ABytes.size()]);
  std::memcpy(source.get(), ABytes.data(), ABytes.size());
  ASSERT_EQ(Utf8ToUtf16(source.get(), ABytes.size(), exact.get(), expected.size()), expected.size()) << AWhat;
}

TEST(Utf8Codec, DecoderMatchesTheReferenceInEveryBufferForm) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    // Long enough, now and then, for the 64-byte windows.
    size_t length = round % 4 == 0 ? rng() % 600 : rng() % 200;
    ExpectDecodesLikeReference(RandomBytes(rng, length), "round " + std::to_string(round));
  }
}

// The block decoder works in steps of 16 bytes and windows of 64: a
// sequence, good or bad, at every offset across those edges, in text of
// each kind the steps treat apart.
TEST(Utf8Codec, DecoderMatchesTheReferenceAcrossBlockEdges) {
  static const char* const kFillers[] = {"abcdefgh", "\xC3\xA9\xD0\x96 ", "\xE4\xB8\xAD\xE6\x96\x87",
                                         "\xF0\x9F\x98\x80\xF0\x9F\x98\x81 "};
  static const char* const kInserts[] = {"\xF0\x9F\x98\x80", "\xF0\x9F\x98", "\xF4\x90\x80\x80",
                                         "\xF0\x8F\xBF\xBF", "\xE4\xB8", "\xED\xA0\x80", "\xC0\xAF",
                                         "\xC3\xA9\x80", "\xFF", "\x80"};
  for (const char* filler : kFillers) {
    std::string base;
    while (base.size() < 160) base += filler;
    for (const char* insert : kInserts)
      for (size_t at = 0; at <= 130; ++at) {
        std::string bytes = base.substr(0, at) + insert + base.substr(at);
        ExpectDecodesLikeReference(bytes, std::string(filler) + " at " + std::to_string(at));
        ExpectDecodesLikeReference(bytes.substr(0, at + 2), "cut at " + std::to_string(at));
      }
  }
}

TEST(Utf8Codec, EncoderRoundTripsAndReplacesLoneSurrogates) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    String text = ReferenceDecode(RandomBytes(rng, round % 4 == 0 ? rng() % 600 : rng() % 200));
    if (rng() % 4 == 0 && !text.empty()) text[rng() % text.size()] = static_cast<Char>(0xD800 + rng() % 0x800);
    String cleaned;
    for (size_t i = 0; i < text.size(); ++i) {
      Char c = text[i];
      bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
      if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        cleaned += c;
        cleaned += text[++i];
      } else {
        cleaned += (high || low) ? u'\uFFFD' : c;
      }
    }
    size_t n = Utf16ToUtf8Length(text.data(), text.size());
    std::unique_ptr<char[]> exact(new char[n + 1]);
    ASSERT_EQ(Utf16ToUtf8(text.data(), text.size(), exact.get()), n);
    std::string bytes(exact.get(), n);
    ASSERT_EQ(ReferenceDecode(bytes), cleaned) << round;
    ASSERT_EQ(Utf16ToUtf8(text.data(), text.size(), exact.get(), n), n);
    ASSERT_EQ(std::string(exact.get(), n), bytes);
    if (n > 0) {
      std::unique_ptr<char[]> small(new char[n - 1]);
      ASSERT_EQ(Utf16ToUtf8(text.data(), text.size(), small.get(), n - 1), SIZE_MAX);
    }
  }
}

}  // namespace
