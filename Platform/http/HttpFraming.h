// HTTP/1.1 message framing as both the client engine and the listener read
// it: header field lines, Content-Length, the chunked coding and how a body
// is delimited. Where a client reading an answer and a server reading a
// request must take the same text differently, THttpSide says who reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Korvane {

enum class THttpSide : uint8_t {
  // Reads answers: a folded field line continues the field before, blanks
  // around a name are dropped, and a body without length, or in a coding
  // other than chunked, runs to the close.
  Client,
  // Reads requests: no folded lines, names are tokens, a body without
  // length is empty, and one in a coding other than chunked cannot be read.
  Server
};

// What is wrong with a message. A server answers it with HttpFaultStatus;
// a client fails the answer.
enum class THttpFault : uint8_t {
  None,
  Bad,          // 400
  TooLarge,     // 413: a length past 64 bits
  Unsupported,  // 501: a transfer coding that cannot be undone
  TooLong       // 431: a trailer longer than allowed
};

int HttpFaultStatus(THttpFault AFault);

namespace HttpDetail {
struct TTokenChars {
  bool Is[256] = {};
  constexpr TTokenChars() {
    constexpr std::string_view cSeparators = "\"(),/:;<=>?@[\\]{}";
    for (int C = 33; C < 127; ++C) Is[C] = cSeparators.find(char(C)) == std::string_view::npos;
  }
};
inline constexpr TTokenChars cTokenChars;
}  // namespace HttpDetail

// A character of a token (a method, a field name, a coding).
inline bool HttpIsTokenChar(unsigned char C) { return HttpDetail::cTokenChars.Is[C]; }

// AText without the blanks (SP, HTAB) at its ends.
[[gnu::always_inline]] inline std::string_view HttpTrim(std::string_view AText) {
  size_t B = 0, E = AText.size();
  while (B < E && (AText[B] == ' ' || AText[B] == '\t')) ++B;
  while (E > B && (AText[E - 1] == ' ' || AText[E - 1] == '\t')) --E;
  return std::string_view(AText.data() + B, E - B);  // no bounds check to call
}

// One field line of a head, without its CR LF, split into name and value
// (the value without blanks at its ends). AFolded: the line continues the
// field before (a client's only; a server refuses such lines); its text is
// in AValue. Bad for a line that is no field. Inlined: the listener runs it
// for every field line of every request.
[[gnu::always_inline]] inline THttpFault HttpSplitField(THttpSide ASide, std::string_view ALine, std::string_view& AName,
                                 std::string_view& AValue, bool& AFolded) {
  AFolded = false;
  if (ALine.empty()) return THttpFault::Bad;
  if (ALine[0] == ' ' || ALine[0] == '\t') {
    if (ASide == THttpSide::Server) return THttpFault::Bad;
    AFolded = true;
    AValue = HttpTrim(ALine);
    return THttpFault::None;
  }
  const size_t Colon = ALine.find(':');
  if (Colon == std::string_view::npos || Colon == 0) return THttpFault::Bad;
  AName = std::string_view(ALine.data(), Colon);
  if (ASide == THttpSide::Server) {
    for (unsigned char Ch : AName)
      if (!HttpIsTokenChar(Ch)) return THttpFault::Bad;  // also a blank before the colon
  } else {
    AName = HttpTrim(AName);
    if (AName.empty()) return THttpFault::Bad;
  }
  AValue = HttpTrim(std::string_view(ALine.data() + Colon + 1, ALine.size() - Colon - 1));
  return THttpFault::None;
}

// What a Content-Length field may hold.
enum class THttpLengthForm : uint8_t {
  Single,  // one number (a server reading a request: "5, 5" is refused)
  List     // a list of equal numbers, "5, 5" (a client reading an answer)
};

// The Content-Length of a message, taken field by field. Digits only;
// leading zeros count for nothing; every value must be the same number.
struct THttpLength {
  bool Present = false;
  uint64_t Value = 0;
  THttpFault Fault = THttpFault::None;
  void Add(THttpLengthForm AForm, std::string_view AFieldValue);
};

// The last transfer coding of a Transfer-Encoding value (a list), without
// its parameters; empty when the list ends in an empty item.
std::string_view HttpLastCoding(std::string_view AValue);

enum class THttpBody : uint8_t {
  None,     // no body
  Length,   // Length bytes
  Chunked,  // the chunked coding
  ToClose   // to the close of the connection (answers only)
};

struct THttpFraming {
  THttpBody Body = THttpBody::None;
  uint64_t Length = 0;
  THttpFault Fault = THttpFault::None;
};

// How the body of a message that may have one is delimited, from its
// Transfer-Encoding (ACoded: one came; ALastCoding: HttpLastCoding of it)
// and its Content-Length. A length beside a transfer coding is refused:
// a proxy on the way may read it another way than we do.
THttpFraming HttpFrameBody(THttpSide ASide, bool ACoded, std::string_view ALastCoding, const THttpLength& ALength);

struct THttpChunkLimits {
  size_t MaxLine;     // bytes of a chunk-size line before its CR LF
  size_t MaxTrailer;  // bytes of the trailer, its CR LFs counted
};

// The chunked coding, read as its bytes come: the caller hands it what it
// has, takes the data bytes it reports itself and tells how many it took.
class THttpChunkReader {
public:
  enum TStep : uint8_t {
    Need,  // every byte given was framing: more are needed
    Data,  // Left() data bytes follow the ones used
    Done,  // the last chunk and the trailer were read
    Failed
  };
  explicit THttpChunkReader(THttpChunkLimits ALimits) : FLimits(ALimits) {}
  // Reads framing from the front of the ASize bytes at AData; AUsed: how
  // many it read.
  TStep Read(const char* AData, size_t ASize, size_t& AUsed);
  uint64_t Left() const { return FLeft; }
  // AN data bytes (at most Left()) were taken.
  void Took(uint64_t AN) {
    FLeft -= AN;
    if (FLeft == 0 && FState == sData) FState = sDataCR;
  }
  THttpFault Fault() const { return FFault; }

private:
  enum TState : uint8_t { sSize, sBlank, sExtension, sSizeLF, sData, sDataCR, sDataLF, sTrailer, sTrailerLF, sDone, sFailed };
  TStep Fail(THttpFault AFault) {
    FState = sFailed;
    FFault = AFault;
    return Failed;
  }
  THttpChunkLimits FLimits;
  TState FState = sSize;
  THttpFault FFault = THttpFault::None;
  uint64_t FLeft = 0;  // data bytes of the current chunk, or its size while the line is read
  size_t FLine = 0;    // bytes of the size line, or of the trailer's current line
  size_t FDigits = 0;
  size_t FTrailer = 0;
};

}  // namespace Korvane
