// Random answers through the HTTP stack's reader. The input as a head: every
// query view of it, its challenge answers and its cookies. The input after
// two control bytes as a whole answer, head and body: read as it came in one
// piece and again split at random places and read in random blocks, it must
// give the same status, body and error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "WinNet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  Korvane::WinNetReadResponseHead(reinterpret_cast<const char*>(AData), ASize);
  if (ASize < 3) return 0;
  const bool Head = (AData[0] & 1) != 0;
  std::minstd_rand Random(AData[0] | (unsigned(AData[1]) << 8));
  const std::string Answer(reinterpret_cast<const char*>(AData) + 2, ASize - 2);
  std::vector<std::string> Whole;
  if (!Answer.empty()) Whole.push_back(Answer);
  const Korvane::TWinNetReadResult Once = Korvane::WinNetReadResponse(Whole, {0}, Head);
  // Pieces of 1 to 16 bytes mostly, now and then a long one.
  std::vector<std::string> Pieces;
  for (size_t Pos = 0; Pos < Answer.size();) {
    size_t N = Random() % 8 == 0 ? 1 + Random() % 4096 : 1 + Random() % 16;
    Pieces.push_back(Answer.substr(Pos, N));
    Pos += Pieces.back().size();
  }
  std::vector<size_t> Reads;
  for (int I = 0; I < 8; ++I) Reads.push_back(Random() % 3 == 0 ? 0 : 1 + Random() % 64);
  const Korvane::TWinNetReadResult Split = Korvane::WinNetReadResponse(Pieces, Reads, Head);
  if (!(Once == Split)) abort();
  if (Once.Body.size() > Answer.size()) abort();
  return 0;
}
