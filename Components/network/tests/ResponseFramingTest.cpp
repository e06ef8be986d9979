// How the stacks frame an answer's body, through IKvHTTPClient of either
// transport (false WinINet, true WinHTTP), against a peer that sends every
// byte as the case says and in the pieces it says. Each case's request goes
// out on a kept connection (after "/warm"); the request after it must
// succeed, on a fresh connection after an answer that could not be read to
// its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvNetTestTools.h"
#include "KvRawPeer.h"
#include "uKvHTTPClient_Facades.h"
#include "uKvSysUtils.h"

using namespace Korvane;
using KvNetTest::TRawAnswer;
using KvNetTest::U16;
using KvNetTest::U8;

namespace {

struct TCase {
  std::string Name;
  TRawAnswer Answer;
  std::string Body;   // the body read, when it reads
  Integer Error = 0;  // else the code the request or its body fails with
  bool Head = false;
  const char* Next = "fresh";  // what "/next" finds after the case
};

// Body bytes with everything a reader may trip on: NUL, CR, LF, bytes of
// 0x7F and above, the UTF-8 of U+20AC and of U+1F600.
std::string BodyOf(size_t ASize) {
  static const std::string cAlphabet = std::string("a\0\r\n\x7f\x80\xff", 7) + "\xe2\x82\xac" + "\xf0\x9f\x98\x80" +
                                       "0123456789abcdef\r\n\r\n";
  std::string S;
  for (size_t I = 0; I < ASize; ++I) S += cAlphabet[(I * 7 + I / cAlphabet.size()) % cAlphabet.size()];
  return S;
}

std::string Hex(size_t AValue) {
  char B[32];
  snprintf(B, sizeof B, "%zx", AValue);
  return B;
}

const std::string cOk = "HTTP/1.1 200 OK\r\n";
// A small chunked answer: a one-byte chunk, one with an extension, a last
// chunk with a trailer.
const std::string cSmallChunked =
    cOk + "Transfer-Encoding: chunked\r\n\r\n" + "1\r\na\r\n" + "3;x=y\r\nbcd\r\n" + "0\r\nT: v\r\n\r\n";
const std::string cSmallSized = cOk + "Content-Length: 5\r\n\r\nhello";

TCase Reads(std::string AName, std::vector<std::string> APieces, std::string ABody, const char* ANext = "reused") {
  return TCase{std::move(AName), TRawAnswer{std::move(APieces), true}, std::move(ABody), 0, false, ANext};
}
TCase ToClose(std::string AName, std::vector<std::string> APieces, std::string ABody) {
  return TCase{std::move(AName), TRawAnswer{std::move(APieces), false}, std::move(ABody), 0, false, "fresh"};
}
TCase Fails(std::string AName, std::vector<std::string> APieces, Integer AError, bool AKeep = true) {
  return TCase{std::move(AName), TRawAnswer{std::move(APieces), AKeep}, std::string(), AError, false, "fresh"};
}

std::vector<TCase> Table() {
  std::vector<TCase> T;
  const std::string Chunked = cOk + "Transfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes, each chunk in a read of its own, then all in one piece
  // (the engine's reads then end wherever they end).
  {
    std::vector<std::string> Pieces{Chunked};
    std::string Body, All = Chunked;
    for (size_t Size : {1, 2, 9, 10, 15, 16, 17, 255, 256, 4095, 4096, 16383, 16384, 16385, 65535, 65536, 65537, 100000, 1, 1}) {
      const std::string Data = BodyOf(Size);
      Pieces.push_back(Hex(Size) + "\r\n" + Data + "\r\n");
      Body += Data;
    }
    Pieces.push_back("0\r\n\r\n");
    for (size_t I = 1; I < Pieces.size(); ++I) All += Pieces[I];
    T.push_back(Reads("chunk sizes apart", Pieces, Body));
    T.push_back(Reads("chunk sizes together", {All}, Body));
  }
  T.push_back(Reads("one one-byte chunk", {Chunked, "1\r\n\x80\r\n", "0\r\n\r\n"}, "\x80"));
  T.push_back(Reads("hex digits of either case, leading zeros", {Chunked + "A\r\n0123456789\r\n00b\r\nabcdefghijk\r\n000\r\n\r\n"},
                    "0123456789abcdefghijk"));
  T.push_back(Reads("extensions", {Chunked + "2;a=b\r\nxy\r\n2 ; a=\"q;\\\" \" ;c\r\nzw\r\n0;last=1\r\n\r\n"}, "xyzw"));
  T.push_back(Reads("trailer fields", {Chunked + "2\r\nxy\r\n0\r\nX-One: 1\r\nX-Two: 2\r\n\r\n"}, "xy"));
  T.push_back(Reads("no chunk but the last", {Chunked + "0\r\n\r\n"}, ""));
  T.push_back(Reads("the last chunk in pieces", {Chunked + "1\r\nz\r\n", "0", "\r", "\n", "\r", "\n"}, "z"));
  // Every place a read can end.
  for (size_t At = 1; At < cSmallChunked.size(); ++At)
    T.push_back(Reads("chunked split at " + std::to_string(At), {cSmallChunked.substr(0, At), cSmallChunked.substr(At)},
                      "abcd"));
  for (size_t At = 1; At < cSmallSized.size(); ++At)
    T.push_back(Reads("sized split at " + std::to_string(At), {cSmallSized.substr(0, At), cSmallSized.substr(At)}, "hello"));
  // Cut off at every byte. Nothing at all on the kept connection: the server
  // had closed it, the request goes once more on a new one.
  T.push_back(ToClose("closed unanswered", {}, "again"));
  for (const std::string* Answer : {&cSmallChunked, &cSmallSized}) {
    const size_t HeadEnd = Answer->find("\r\n\r\n") + 4;
    for (size_t At = 1; At < Answer->size(); ++At)
      T.push_back(Fails(std::string(Answer == &cSmallChunked ? "chunked" : "sized") + " cut at " + std::to_string(At),
                        {Answer->substr(0, At)}, At < HeadEnd ? 12152 : 12030, false));
  }
  // Bodies to the close.
  T.push_back(ToClose("to the close", {cOk + "\r\n", "until ", "close"}, "until close"));
  T.push_back(ToClose("to the close, HTTP/1.0", {"HTTP/1.0 200 OK\r\nX: y\r\n\r\nold"}, "old"));
  T.push_back(ToClose("to the close, a coding not ending in chunked",
                      {cOk + "Transfer-Encoding: chunked, gzip\r\n\r\n1\r\nz"}, "1\r\nz"));
  // HTTP/1.0 knows no chunks: read as sent, but the connection is not kept.
  T.push_back(Reads("chunked in HTTP/1.0", {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"},
                    "ok", "fresh"));
  // Interim answers are passed over.
  T.push_back(Reads("100 Continue", {"HTTP/1.1 100 Continue\r\n\r\n" + cSmallSized}, "hello"));
  T.push_back(Reads("100 and 103 apart", {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n", cSmallSized},
                    "hello"));
  T.push_back(Fails("101 unasked", {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n"}, 12152));
  // No body whatever the headers say.
  T.push_back(Reads("HEAD with a length", {cOk + "Content-Length: 10\r\n\r\n"}, ""));
  T.back().Head = true;
  T.push_back(Reads("HEAD chunked", {cOk + "Transfer-Encoding: chunked\r\n\r\n"}, ""));
  T.back().Head = true;
  T.push_back(Reads("204 with a length", {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n"}, ""));
  T.push_back(Reads("204 chunked", {"HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n"}, ""));
  T.push_back(Reads("304 with a length", {"HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n"}, ""));
  // Lengths: repeated alike they are one; otherwise the answer is not read.
  T.push_back(Reads("a length twice", {cOk + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nok"}, "ok"));
  T.push_back(Reads("a length twice in one list", {cOk + "Content-Length: 2, 2\r\n\r\nok"}, "ok"));
  for (const char* Length : {"Content-Length: 2\r\nContent-Length: 3", "Content-Length: 2, 3", "Content-Length: 2,",
                             "Content-Length: abc", "Content-Length: -1", "Content-Length: +2", "Content-Length: 2 2",
                             "Content-Length: 0x2", "Content-Length:", "Content-Length: 99999999999999999999",
                             "Transfer-Encoding: chunked\r\nContent-Length: 2",
                             "Content-Length: 2\r\nTransfer-Encoding: chunked",
                             "Transfer-Encoding: gzip\r\nContent-Length: 2"})
    T.push_back(Fails(std::string("framing ") + Length, {cOk + Length + "\r\n\r\n2\r\nok\r\n0\r\n\r\n"}, 12152));
  // Chunks that cannot be read.
  for (const char* Body : {"g\r\nx\r\n0\r\n\r\n", "2\r\nabc\r\n0\r\n\r\n", "2\r\nab0\r\n\r\n", "2x\r\nab\r\n0\r\n\r\n",
                           "\r\nab\r\n0\r\n\r\n", "-2\r\nab\r\n0\r\n\r\n", "fffffffffffffffff\r\nab\r\n0\r\n\r\n",
                           "2;a\nb\r\nab\r\n0\r\n\r\n"})
    T.push_back(Fails(std::string("chunk ") + Body, {Chunked + Body}, 12152));
  // Chunk lines and trailers have bounds, however they arrive.
  T.push_back(Fails("a chunk line of 5000 bytes", {Chunked + "2;" + std::string(4996, 'e'), "\r\nok\r\n0\r\n\r\n"}, 12152));
  {
    std::string Trailer;
    while (Trailer.size() <= 256 * 1024) Trailer += "X-Filler: 0123456789\r\n";
    T.push_back(Fails("a trailer longer than a head", {Chunked + "2\r\nok\r\n0\r\n" + Trailer + "\r\n"}, 12152));
  }
  // Bytes past the answer: the connection is not trusted with another.
  T.push_back(Reads("bytes past the length", {cOk + "Content-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n\r\n"}, "ok", "fresh"));
  T.push_back(Reads("bytes past the last chunk", {Chunked + "0\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"}, "", "fresh"));
  return T;
}

class ResponseFraming : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Stacks, ResponseFraming, ::testing::Values(false, true),
                         [](const auto& AInfo) { return std::string(AInfo.param ? "WinHTTP" : "WinINet"); });

std::string StreamText(TMemoryStream* AStream) {
  return std::string(static_cast<const char*>(AStream->Memory()), size_t(AStream->Size()));
}

}  // namespace

TEST_P(ResponseFraming, EveryShapeReadsOrFailsAndTheNextRequestSucceeds) {
  const std::vector<TCase> Cases = Table();
  std::vector<TRawAnswer> Answers;
  for (const TCase& C : Cases) Answers.push_back(C.Answer);
  for (TRawAnswer& A : Answers) A.PauseMs = 5;
  KvNetTest::TRawPeer Peer(Answers);
  ASSERT_GT(Peer.Port(), 0);
  const std::string Base = "http://127.0.0.1:" + std::to_string(Peer.Port());
  TIntf<IKvHTTPClient> Client(New<TKvHTTPClient>(GetParam()));
  Client->SetAccessType(atDirect);
  auto Text = [&](const char* APath) {
    try {
      return U8(Client->Request(httpGET, U16(Base + APath), false)->GetResponse());
    } catch (const Exception& E) {
      return "<" + U8(E.Message()) + ">";
    }
  };
  for (size_t I = 0; I < Cases.size(); ++I) {
    const TCase& C = Cases[I];
    SCOPED_TRACE(C.Name);
    const std::string Warm = Text("/warm");
    if (Warm != "warm") {
      ADD_FAILURE() << "the kept connection answers " << Warm;
      continue;
    }
    std::string Body;
    Integer Error = 0;
    TMemoryStream* Out = New<TMemoryStream>();
    try {
      Client->Request(C.Head ? httpHEAD : httpGET, U16(Base + "/c/" + std::to_string(I)), false)->GetResponseData(Out);
      Body = StreamText(Out);
    } catch (const EKvException& E) {
      Error = E.ErrorCode();
    }
    Out->Free();
    EXPECT_EQ(Error, C.Error);
    if (!C.Error) {
      EXPECT_TRUE(Body == C.Body) << Body.size() << " bytes, " << C.Body.size() << " wanted";
    }
    EXPECT_EQ(Text("/next"), C.Next);
  }
}
