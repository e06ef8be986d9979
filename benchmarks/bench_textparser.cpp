// Walking 16 MiB of UTF-8 character by character: the text parser against a
// plain loop that counts lines and columns the same way.
#include <benchmark/benchmark.h>

#include <string>

#include "uKvClasses.h"

using namespace Korvane;

namespace {

const std::string& Text() {
  static const std::string LText = [] {
    const std::string LLine = "Grüße aus Köln: 12,50 € je Stück; naïve café\tsymbols <a href=\"x\">ok</a>\n";
    std::string s;
    s.reserve(16u << 20);
    while (s.size() + LLine.size() <= (16u << 20)) s += LLine;
    s.append((16u << 20) - s.size(), 'x');
    return s;
  }();
  return LText;
}

void BM_TextParserUtf8(benchmark::State& AState) {
  std::string LData = Text();
  for (auto _ : AState) {
    TKvTextParser* p = TKvTextParser::WrapMem(LData.data(), LData.size(), 65001);
    unsigned LSum = 0;
    while (!p->Eof()) {
      LSum += p->CurrCharW();
      p->Next();
    }
    benchmark::DoNotOptimize(LSum);
    benchmark::DoNotOptimize(p->LineNr() + p->ColNr());
    p->Free();
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(LData.size()));
}
BENCHMARK(BM_TextParserUtf8)->Unit(benchmark::kMillisecond);

// The same walk without the parser: step over each UTF-8 sequence, count a
// line when leaving a line feed, look at each character's code.
void BM_PlainLoopUtf8(benchmark::State& AState) {
  std::string LData = Text();
  for (auto _ : AState) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(LData.data());
    const unsigned char* e = p + LData.size();
    int LLine = 1, LCol = 0, LRead = 0;
    unsigned LSum = 0;
    while (p < e) {
      unsigned char b = *p;
      int n = b < 0xC0 ? 1 : b < 0xE0 ? 2
                         : b < 0xF0   ? 3
                                      : 4;
      if (n == 1)
        LSum += b;
      else if (n == 2 && p + 1 < e)
        LSum += ((b & 0x1Fu) << 6) | (p[1] & 0x3Fu);
      else if (n == 3 && p + 2 < e)
        LSum += ((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      else
        LSum += 0xFFFD;
      p += n;
      ++LRead;
      if (b == 10) {
        ++LLine;
        LCol = 1;
      } else
        ++LCol;
    }
    benchmark::DoNotOptimize(LSum);
    benchmark::DoNotOptimize(LLine + LCol + LRead);
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(LData.size()));
}
BENCHMARK(BM_PlainLoopUtf8)->Unit(benchmark::kMillisecond);

}  // namespace
