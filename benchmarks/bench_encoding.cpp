// Code-page conversions against glibc iconv on the same input.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <random>
#include <string>
#include <vector>

#include "uKvTypes.h"

using namespace Korvane;

namespace {

// Converts about 1 MiB of text between UTF-16 and two code pages, UTF-8 (65001) and 1252, with
// TKvEncoding and with iconv. The two byte texts are generated once from fixed seeds, and Utf16Of
// holds their UTF-16 forms as input for the encoders. Both directions report the size of the byte
// text, so their rates share one scale. A last benchmark calls the raw UTF-8 decoder on a buffer
// allocated beforehand.
constexpr size_t kSize = 1 << 20;

// About 1 MiB of UTF-8 words in several scripts, the same on every run.
const std::string& MixedUtf8() {
  static const std::string LText = [] {
    std::mt19937 rng(20261226);
    struct Range {
      char32_t First, Last;
    } ranges[] = {{U'a', U'z'}, {U'\u00E0', U'\u00FF'}, {U'\u0430', U'\u044F'}, {U'\u03B1', U'\u03C9'}, {U'\u4E00', U'\u9FFF'}, {U'\U0001F600', U'\U0001F64F'}};
    // Weights: ASCII words most, then Latin, Cyrillic, Greek, CJK, emoji.
    std::discrete_distribution<int> pick({40, 10, 15, 10, 20, 5});
    std::u16string text;
    std::string utf8;
    while (utf8.size() < kSize) {
      int r = pick(rng);
      // Words have 3 to 8 characters, all from the one script picked for the word.
      int len = 3 + static_cast<int>(rng() % 6);
      for (int i = 0; i < len; ++i) {
        // The + 1 makes the last character reachable: a to z gives rng() % 26.
        char32_t c = ranges[r].First + rng() % (ranges[r].Last - ranges[r].First + 1);
        if (c > 0xFFFF) {
          // Characters above U+FFFF need a surrogate pair. U+1F600 less 0x10000 is 0xF600; its
          // upper bits give 0xD83D and its low ten bits 0xDE00.
          text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
          text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
          text += static_cast<char16_t>(c);
        }
      }
      text += (rng() % 8 == 0) ? u", " : u" ";
      // Converts in batches, and only after a whole word, so a surrogate pair is never split. The
      // result grows only here and the batch is cleared at once, so nothing is left over when the
      // loop ends; the text may pass 1 MiB by part of a batch.
      if (text.size() > 4096) {
        utf8 += StringToUtf8(text);
        text.clear();
      }
    }
    return utf8;
  }();
  return LText;
}

const std::string& Text1252() {
  static const std::string LText = [] {
    std::mt19937 rng(1252);
    std::string s(kSize, ' ');
    for (auto& c : s) {
      // r is drawn once per byte and kept through retries, so about 80 percent stay in 0x20 to
      // 0x7E and a rejected hole is replaced by another byte from 0x80 up.
      unsigned r = rng() % 100;
      // iconv knows nothing of the five holes of the page: keep them out.
      do c = static_cast<char>(r < 80 ? 0x20 + rng() % 0x5F : 0x80 + rng() % 0x80);
      while (c == '\x81' || c == '\x8D' || c == '\x8F' || c == '\x90' || c == '\x9D');
    }
    return s;
  }();
  return LText;
}

const String& Utf16Of(const std::string& ABytes, Word ACodePage) {
  // Both texts are converted on the first call, whichever page is asked for, so callers fetch the
  // result before their timing loop.
  static String LMixed = TKvEncoding::ConvertA(MixedUtf8().data(), static_cast<Integer>(MixedUtf8().size()), 65001);
  static String L1252 = TKvEncoding::ConvertA(Text1252().data(), static_cast<Integer>(Text1252().size()), 1252);
  (void)ABytes;
  // The code page alone decides; ABytes is not looked at. A third page would get the 1252 text
  // unless a case is added.
  return ACodePage == 65001 ? LMixed : L1252;
}

void Decode(benchmark::State& AState, const std::string& ABytes, Word ACodePage) {
  for (auto _ : AState) {
    String s = TKvEncoding::ConvertA(ABytes.data(), static_cast<Integer>(ABytes.size()), ACodePage);
    benchmark::DoNotOptimize(s.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * ABytes.size()));
}

void Encode(benchmark::State& AState, const std::string& ABytes, Word ACodePage) {
  const String& text = Utf16Of(ABytes, ACodePage);
  for (auto _ : AState) {
    RawByteString b = TKvEncoding::ConvertW(text, ACodePage);
    benchmark::DoNotOptimize(b.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * ABytes.size()));
}

// iconv into a buffer allocated once, its best case.
void Iconv(benchmark::State& AState, const char* ATo, const char* AFrom, const char* AIn, size_t AInLen,
           size_t AOutCap, size_t AReported) {
  iconv_t cd = iconv_open(ATo, AFrom);
  std::vector<char> out(AOutCap);
  for (auto _ : AState) {
    // Null buffers put the descriptor back into its initial state, so rounds do not depend on each
    // other.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv moves these pointers and lowers the counts as it goes, so all four are set again each
    // round.
    char* in = const_cast<char*>(AIn);
    size_t inLeft = AInLen;
    char* o = out.data();
    size_t oLeft = out.size();
    // -1 also reports an output buffer that is too small, so AOutCap must cover the worst case of
    // the conversion.
    if (iconv(cd, &in, &inLeft, &o, &oLeft) == static_cast<size_t>(-1)) AState.SkipWithError("iconv failed");
    benchmark::DoNotOptimize(o);
  }
  iconv_close(cd);
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * AReported));
}

void BM_Utf8ToUtf16_Kv(benchmark::State& S) { Decode(S, MixedUtf8(), 65001); }
void BM_Utf8ToUtf16_Iconv(benchmark::State& S) {
  const std::string& b = MixedUtf8();
  // A UTF-8 byte yields at most one UTF-16 unit, hence two output bytes per input byte. Naming the
  // byte order keeps iconv from writing a byte order mark.
  Iconv(S, "UTF-16LE", "UTF-8", b.data(), b.size(), b.size() * 2 + 16, b.size());
}
void BM_Utf16ToUtf8_Kv(benchmark::State& S) { Encode(S, MixedUtf8(), 65001); }
void BM_Utf16ToUtf8_Iconv(benchmark::State& S) {
  const String& t = Utf16Of(MixedUtf8(), 65001);
  // The input length is in bytes, two per unit. A unit needs at most three UTF-8 bytes, since a
  // surrogate pair takes four for its two units.
  Iconv(S, "UTF-8", "UTF-16LE", reinterpret_cast<const char*>(t.data()), t.size() * 2, t.size() * 3 + 16,
        MixedUtf8().size());
}
void BM_1252ToUtf16_Kv(benchmark::State& S) { Decode(S, Text1252(), 1252); }
void BM_1252ToUtf16_Iconv(benchmark::State& S) {
  const std::string& b = Text1252();
  Iconv(S, "UTF-16LE", "CP1252", b.data(), b.size(), b.size() * 2 + 16, b.size());
}
void BM_Utf16To1252_Kv(benchmark::State& S) { Encode(S, Text1252(), 1252); }
void BM_Utf16To1252_Iconv(benchmark::State& S) {
  const String& t = Utf16Of(Text1252(), 1252);
  // One byte per unit is enough, as 1252 is a single-byte page.
  Iconv(S, "CP1252", "UTF-16LE", reinterpret_cast<const char*>(t.data()), t.size() * 2, t.size() + 16,
        Text1252().size());
}

BENCHMARK(BM_Utf8ToUtf16_Kv);
BENCHMARK(BM_Utf8ToUtf16_Iconv);
BENCHMARK(BM_Utf16ToUtf8_Kv);
BENCHMARK(BM_Utf16ToUtf8_Iconv);
BENCHMARK(BM_1252ToUtf16_Kv);
BENCHMARK(BM_1252ToUtf16_Iconv);
BENCHMARK(BM_Utf16To1252_Kv);
BENCHMARK(BM_Utf16To1252_Iconv);

}  // namespace
namespace {
void BM_RawUtf8Decode(benchmark::State& S) {
  const std::string& b = MixedUtf8();
  // There are never more units than input bytes, so this always has room, and no allocation falls
  // inside the loop.
  std::vector<Char> out(b.size() + 16);
  for (auto _ : S) benchmark::DoNotOptimize(Utf8ToUtf16(b.data(), b.size(), out.data()));
  S.SetBytesProcessed(static_cast<int64_t>(S.iterations() * b.size()));
}
BENCHMARK(BM_RawUtf8Decode);
}
