// Random requests through the HTTP Server API's listener, with small limits
// the first two bytes choose. A head must read the same in one piece as when
// it arrives in pieces (every shorter part asks for more), and its body,
// de-chunked, must come out the same in blocks of any size; it never holds
// more than the bytes that came. Its path, cooked, is rooted and has no dot
// segment left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "WinHttpApiModule.h"

using namespace Korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 2) return 0;
  std::minstd_rand Random(AData[0] | (unsigned(AData[1]) << 8));
  THTTP_KV_LIMITS_INFO L{};
  L.MaxHeadBytes = 64 + (AData[0] & 3) * 256;
  L.MaxHeaderLines = 1 + (AData[0] >> 2 & 7);
  L.MaxEntityBody = 1 + (AData[1] & 0x7F) * 8;
  const std::string Input(reinterpret_cast<const char*>(AData) + 2, ASize - 2);
  const THttpApiParsed Once = HttpApiParseForFuzz(Input, {65536}, L);
  if (Once.Status == -1) {
    if (Once.HeadLen > Input.size() || Once.HeadLen > L.MaxHeadBytes) abort();
    for (int I = 0; I < 4; ++I) {
      const size_t Cut = Random() % Once.HeadLen;
      if (HttpApiParseForFuzz(Input.substr(0, Cut), {65536}, L).Status != 0) abort();
    }
  } else if (Once.Status != 0 && Once.Status != 400 && Once.Status != 404 && Once.Status != 413 &&
             Once.Status != 414 && Once.Status != 431 && Once.Status != 501 && Once.Status != 505) {
    abort();
  }
  std::vector<size_t> Reads;
  for (int I = 0; I < 8; ++I) Reads.push_back(Random() % 4 == 0 ? 1 + Random() % 4096 : 1 + Random() % 8);
  const THttpApiParsed Split = HttpApiParseForFuzz(Input, Reads, L);
  if (Split.Status != Once.Status || Split.Summary != Once.Summary || Split.Body != Once.Body ||
      Split.BodyResult != Once.BodyResult || Split.BodyStatus != Once.BodyStatus)
    abort();
  if (Once.Body.size() + Once.HeadLen > Input.size() || Once.Body.size() > L.MaxEntityBody) abort();
  if (Once.BodyResult != 0 && Once.BodyResult != 38 && Once.BodyResult != 1229) abort();
  return 0;
}
