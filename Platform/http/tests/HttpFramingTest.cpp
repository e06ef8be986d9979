// One table of framings read by both readers of it: the client engine takes
// each as an answer to a GET, the listener as a POST. Each reads it whole and
// again a byte at a time, with the same outcome.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WinHttpApiModule.h"
#include "WinNet.h"

using namespace Korvane;

namespace {

constexpr DWORD cBadAnswer = ERROR_NET_INVALID_SERVER_RESPONSE;  // 12152
// Expected where the framing is valid but the text stops early: "Content-Length: 9" over "hello"
// is four bytes short.
constexpr DWORD cCutOff = ERROR_NET_CONNECTION_ABORTED;
constexpr int cRead = -1;            // the listener took the head
constexpr HTTP_ULONG cWhole = 38;    // the body was read to its end
constexpr HTTP_ULONG cFailed = 1229; // the body failed

// The rows of cCases fill these members by position, so adding or moving one shifts the meaning of
// every row.
struct TCase {
  const char* Name;
  std::string Fields;  // the field lines, each with its CR LF
  std::string Body;    // what follows the blank line
  // The client: its error and the body it read.
  DWORD ClientError;
  // Compared on failure too: data delivered before the fault stays, such as "hel" when a chunk of
  // size 3 is followed by more data.
  std::string ClientBody;
  // The listener: the head's status (-1 read), the status it answered while
  // reading the body, how the body ended and what it read.
  int ServerStatus;
  // Tells a broken framing from one cut short: the listener answers 400 to the first and nothing,
  // 0, to the second, though the body fails in both.
  int ServerBodyStatus;
  HTTP_ULONG ServerEnd;
  std::string ServerBody;
};

// One chunk of 5 bytes, the last chunk and an empty trailer. It must stand before cCases, which
// copies it while being built: objects of one file are initialized in the order they are defined.
const std::string cChunkedHello = "5\r\nhello\r\n0\r\n\r\n";

// Some rows differ by side on purpose. With no length the client reads "hello" up to the close,
// while the listener takes the body as empty. In the row of hex sizes, a is 10 and B is 11, so 21
// bytes come out. Sixteen digits are refused although their value is only 5, because digits are
// counted, not weighed. In a trailer a lone CR is passed over as content, but a bare LF is
// refused.
const std::vector<TCase> cCases = {
    // Content-Length
    {"a length", "Content-Length: 5\r\n", "hello", 0, "hello", cRead, 0, cWhole, "hello"},
    {"leading zeros", "Content-Length: 0000000000000000000000005\r\n", "hello", 0, "hello", cRead, 0, cWhole, "hello"},
    {"a length of zero", "Content-Length: 000\r\n", "", 0, "", cRead, 0, cWhole, ""},
    {"the same length twice", "Content-Length: 5\r\nContent-Length: 05\r\n", "hello", 0, "hello", cRead, 0, cWhole,
     "hello"},
    {"a list of equal lengths", "Content-Length: 5, 5\r\n", "hello", 0, "hello", 400, 0, 0, ""},
    {"two lengths", "Content-Length: 5\r\nContent-Length: 4\r\n", "hello", cBadAnswer, "", 400, 0, 0, ""},
    {"a list of two lengths", "Content-Length: 5, 4\r\n", "hello", cBadAnswer, "", 400, 0, 0, ""},
    {"a length that is no number", "Content-Length: 5x\r\n", "hello", cBadAnswer, "", 400, 0, 0, ""},
    {"a signed length", "Content-Length: +5\r\n", "hello", cBadAnswer, "", 400, 0, 0, ""},
    {"an empty length", "Content-Length:\r\n", "", cBadAnswer, "", 400, 0, 0, ""},
    {"a length past 64 bits", "Content-Length: 99999999999999999999\r\n", "", cBadAnswer, "", 413, 0, 0, ""},
    {"a length past the body", "Content-Length: 9\r\n", "hello", cCutOff, "hello", cRead, 0, cFailed, "hello"},
    {"a length beside chunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", cChunkedHello, cBadAnswer, "",
     400, 0, 0, ""},
    {"no length", "", "hello", 0, "hello", cRead, 0, cWhole, ""},
    // Transfer codings
    {"chunked", "Transfer-Encoding: chunked\r\n", cChunkedHello, 0, "hello", cRead, 0, cWhole, "hello"},
    {"chunked in capitals", "Transfer-Encoding: CHUNKED\r\n", cChunkedHello, 0, "hello", cRead, 0, cWhole, "hello"},
    {"chunked last", "Transfer-Encoding: gzip, chunked\r\n", cChunkedHello, 0, "hello", cRead, 0, cWhole, "hello"},
    {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", "raw", 0, "raw", 501, 0, 0, ""},
    {"an empty last coding", "Transfer-Encoding: chunked,\r\n", cChunkedHello, cBadAnswer, "", 400, 0, 0, ""},
    // Chunk shapes
    {"hex sizes and extensions", "Transfer-Encoding: chunked\r\n", "a;n=v\r\n0123456789\r\nB \t;x\r\nabcdefghijk\r\n0\r\n\r\n",
     0, "0123456789abcdefghijk", cRead, 0, cWhole, "0123456789abcdefghijk"},
    {"a trailer", "Transfer-Encoding: chunked\r\n", "2\r\nok\r\n0\r\nT: 1\r\nU: \r2\r\n\r\n", 0, "ok", cRead, 0, cWhole,
     "ok"},
    {"more data than the size", "Transfer-Encoding: chunked\r\n", "3\r\nhello\r\n0\r\n\r\n", cBadAnswer, "hel", cRead,
     400, cFailed, "hel"},
    {"a size that is no number", "Transfer-Encoding: chunked\r\n", "x\r\nhello\r\n0\r\n\r\n", cBadAnswer, "", cRead, 400,
     cFailed, ""},
    {"a size of sixteen digits", "Transfer-Encoding: chunked\r\n", "0000000000000005\r\nhello\r\n0\r\n\r\n", cBadAnswer,
     "", cRead, 400, cFailed, ""},
    {"a size line ending in LF", "Transfer-Encoding: chunked\r\n", "5\nhello\r\n0\r\n\r\n", cBadAnswer, "", cRead, 400,
     cFailed, ""},
    {"a CR inside an extension", "Transfer-Encoding: chunked\r\n", "5;a\rb\r\nhello\r\n0\r\n\r\n", cBadAnswer, "", cRead,
     400, cFailed, ""},
    {"a bare LF in the trailer", "Transfer-Encoding: chunked\r\n", "2\r\nok\r\n0\r\nT: 1\n\r\n", cBadAnswer, "ok", cRead,
     400, cFailed, "ok"},
    {"a size line too long", "Transfer-Encoding: chunked\r\n", "5;" + std::string(5000, 'x') + "\r\nhello\r\n0\r\n\r\n",
     cBadAnswer, "", cRead, 400, cFailed, ""},
    {"a cut-off chunk", "Transfer-Encoding: chunked\r\n", "5\r\nhel", cCutOff, "hel", cRead, 0, cFailed, "hel"},
    {"no last chunk", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n", cCutOff, "hello", cRead, 0, cFailed, "hello"},
    // Field lines
    {"a folded line", "X-A: 1\r\n 2\r\nContent-Length: 2\r\n", "ok", 0, "ok", 400, 0, 0, ""},
    {"a blank in a name", "X A: 1\r\nContent-Length: 2\r\n", "ok", 0, "ok", 400, 0, 0, ""},
    {"a line without colon", "X-A\r\nContent-Length: 2\r\n", "ok", cBadAnswer, "", 400, 0, 0, ""},
    {"a line with an empty name", ": 1\r\nContent-Length: 2\r\n", "ok", cBadAnswer, "", 400, 0, 0, ""},
};

TWinNetReadResult ReadAsAnswer(const std::string& AText, bool AByBytes) {
  // A byte at a time, each character becomes a piece of its own; otherwise the whole text is a
  // single piece. The size handed over beside the pieces follows the same flag.
  std::vector<std::string> Pieces;
  if (AByBytes)
    for (char Ch : AText) Pieces.emplace_back(1, Ch);
  else
    Pieces.push_back(AText);
  return WinNetReadResponse(Pieces, {AByBytes ? size_t(1) : size_t(65536)}, false);
}

THttpApiParsed ReadAsRequest(const std::string& AText, bool AByBytes) {
  // The same limits for both ways of reading, so that a difference in outcome can only come from
  // how the bytes are split.
  const THTTP_KV_LIMITS_INFO L = {16384, 100, 64ull << 20, 120000, 120000, 120000};
  return HttpApiParseForFuzz(AText, {AByBytes ? size_t(1) : size_t(65536)}, L);
}

// Each row is read four times, by two readers in two ways. Both ways are held to the same
// expectations, so a reader that loses its state at a split, say between CR and LF, fails only in
// the run a byte at a time. SCOPED_TRACE names the row and the way.
TEST(HttpFramingTest, BothReadersTakeEachFramingAsTheirSideMust) {
  for (const TCase& C : cCases) {
    for (bool ByBytes : {false, true}) {
      SCOPED_TRACE(std::string(C.Name) + (ByBytes ? ", a byte at a time" : ", whole"));
      const TWinNetReadResult A = ReadAsAnswer("HTTP/1.1 200 OK\r\n" + C.Fields + "\r\n" + C.Body, ByBytes);
      EXPECT_EQ(A.Error, C.ClientError);
      EXPECT_EQ(A.Body, C.ClientBody);
      // HTTP/1.1 requires a Host field of a request; with it present, the row's own fields are
      // what decides the outcome.
      const THttpApiParsed R = ReadAsRequest("POST / HTTP/1.1\r\nHost: a\r\n" + C.Fields + "\r\n" + C.Body, ByBytes);
      EXPECT_EQ(R.Status, C.ServerStatus);
      // A refused head has no body to check, so the zeros and empty text that end such rows are
      // placeholders that are not compared.
      if (R.Status != cRead) continue;
      EXPECT_EQ(R.BodyStatus, C.ServerBodyStatus);
      EXPECT_EQ(R.BodyResult, C.ServerEnd);
      EXPECT_EQ(R.Body, C.ServerBody);
    }
  }
}

}  // namespace
