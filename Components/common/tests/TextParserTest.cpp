#include <gtest/gtest.h>

#include "KvTestStreams.h"
#include "KvUtf8Oracle.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uKvClasses.h"

using namespace Korvane;

namespace {

struct TParserDeleter {
  void operator()(TKvTextParser* AParser) const { KvFree(AParser); }
};
using TParserPtr = std::unique_ptr<TKvTextParser, TParserDeleter>;

// A stream that is no memory stream, so the parser reads it in chunks.
using TChunkSource = TKvTestByteStream;

TParserPtr Wrap(std::string& AData, Word ACodePage) {
  return TParserPtr(TKvTextParser::WrapMem(AData.data(), AData.size(), ACodePage));
}

TParserPtr Chunked(const std::string& AData, Word ACodePage, Cardinal AChunkSize) {
  return TParserPtr(TKvTextParser::Create(new TChunkSource(AData), true, ACodePage, AChunkSize));
}

std::string Utf16(const std::u16string& AText) {
  std::string s;
  for (char16_t c : AText) {
    s += static_cast<char>(c & 0xFF);
    s += static_cast<char>(c >> 8);
  }
  return s;
}

void ExpectRaise(const std::function<void()>& AAction, const char16_t* AClass, const char16_t* AMessage) {
  try {
    AAction();
    ADD_FAILURE() << "nothing raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.ClassName(), AClass);
    EXPECT_EQ(e.Message().substr(0, std::char_traits<char16_t>::length(AMessage)), AMessage);
  }
}

// ---------------------------------------------------------------------------
// Counters: a, b, line feed, c in each character set.

struct TCounterCase {
  const char* Name;
  Word CodePage;
  // LineNr, ColNr, Position, CharsRead at a, b, the line feed and c.
  Integer Expected[4][4];
};

TEST(TextParser, CountersPerCharacterSet) {
  const TCounterCase LCases[] = {
      {"SBCS", 1252, {{1, 0, 0, 0}, {1, 1, 1, 1}, {2, 1, 2, 2}, {2, 2, 3, 3}}},
      {"UTF-8", 65001, {{1, 0, 0, 0}, {1, 1, 1, 1}, {1, 2, 2, 2}, {2, 1, 3, 3}}},
      {"UTF-16", 1200, {{1, 0, 0, 0}, {1, 1, 2, 2}, {2, 1, 4, 4}, {2, 2, 6, 6}}},
  };
  for (const auto& c : LCases) {
    SCOPED_TRACE(c.Name);
    std::string LData = c.CodePage == 1200 ? Utf16(u"ab\nc") : std::string("ab\nc");
    auto p = Wrap(LData, c.CodePage);
    const char16_t LChars[] = u"ab\nc";
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_FALSE(p->Eof());
      EXPECT_EQ(p->CurrCharW(), LChars[i]);
      EXPECT_EQ(p->LineNr(), c.Expected[i][0]);
      EXPECT_EQ(p->ColNr(), c.Expected[i][1]);
      EXPECT_EQ(p->Position(), c.Expected[i][2]);
      EXPECT_EQ(p->CharsRead(), c.Expected[i][3]);
      p->Next();
    }
    EXPECT_TRUE(p->Eof());
    EXPECT_EQ(p->CurrCharW(), u'\0');
    EXPECT_EQ(p->PrevCharW(), u'c');
    ExpectRaise([&] { p->Next(); }, u"EKvTextParserEOF", u"Unexpected EOF");
    ExpectRaise([&] { p->CheckEOF(); }, u"EKvTextParserEOF", u"Unexpected EOF");
    // The failed step left the previous position at the end.
    EXPECT_EQ(p->PrevCharW(), u'\0');
    EXPECT_EQ(p->PrevCharA(), '\0');
    // First restarts with every counter and mark cleared.
    p->SetMark(tpMarkPos2);
    p->First();
    EXPECT_EQ(p->CurrCharW(), u'a');
    EXPECT_EQ(p->LineNr(), 1);
    EXPECT_EQ(p->ColNr(), 0);
    EXPECT_EQ(p->Position(), 0);
    EXPECT_EQ(p->GetPos(tpMarkPos2), nullptr);
    EXPECT_EQ(p->GetPos(tpPrevPos), nullptr);
  }
}

TEST(TextParser, Utf8Sequences) {
  std::string LData =
      "\xC3\xA9"
      "A";
  auto p = Wrap(LData, 65001);
  EXPECT_EQ(p->CharacterSetType(), MBCS);
  EXPECT_EQ(p->CurrCharW(), u'\u00E9');
  p->Next();
  EXPECT_EQ(p->CurrCharW(), u'A');
  EXPECT_EQ(p->Position(), 2);
  EXPECT_EQ(p->CharsRead(), 1);

  std::string LCut = "x\xC3";
  auto q = Wrap(LCut, 65001);
  q->Next();
  ExpectRaise([&] { q->CurrCharW(); }, u"EKvTextParserEOF", u"Unexpected EOF");
  ExpectRaise([&] { q->Next(); }, u"EKvTextParserEOF", u"Unexpected EOF");

  // Malformed and astral characters come out as the replacement character,
  // but selections keep the whole text.
  std::string LOdd = "\xF0\x9F\x98\x80\xC3(";
  auto r = Wrap(LOdd, 65001);
  r->SetMark(tpMarkPos1);
  EXPECT_EQ(r->ReadCharW(), u'\uFFFD');
  EXPECT_EQ(r->CurrCharW(), u'\uFFFD');
  EXPECT_EQ(r->Selected(tpMarkPos1, tpCurPos, false), u"\U0001F600");
}

TEST(TextParser, Utf16TrailingOddByteEndsTheText) {
  for (Cardinal LChunk : {1u, 64u}) {
    SCOPED_TRACE(LChunk);
    auto p = Chunked(Utf16(u"ab") + "\x41", 1200, LChunk);
    p->SetMark(tpMarkPos1);
    p->Next();
    EXPECT_EQ(p->CurrCharW(), u'b');
    p->Next();
    EXPECT_TRUE(p->Eof());
    EXPECT_EQ(p->CurrCharW(), u'\0');
    EXPECT_EQ(p->Selected(tpMarkPos1, tpCurPos, false), u"ab");
  }
  std::string LOne = "x";
  EXPECT_TRUE(Wrap(LOne, 1200)->Eof());
}

TEST(TextParser, ExceptionIsSilent) {
  EXPECT_TRUE(EKvTextParserEOF::StaticClass()->InheritsFrom(EAbort::StaticClass()));
}

// ---------------------------------------------------------------------------
// Marks and selections

TEST(TextParser, MarksAndSelections) {
  struct TCase {
    const char* Name;
    Word CodePage;
    std::string Data;
  };
  const TCase LCases[] = {
      {"SBCS", 1252, "x\xE9yz!"},
      {"UTF-8", 65001, "x\xC3\xA9yz!"},
      {"UTF-16", 1200, Utf16(u"x\u00E9yz!")},
  };
  for (auto c : LCases) {
    SCOPED_TRACE(c.Name);
    auto p = Wrap(c.Data, c.CodePage);
    p->Next();
    p->SetMark(tpMarkPos1);
    EXPECT_EQ(p->GetPos(tpMarkPos1), p->CurPos());
    for (int i = 0; i < 3; ++i) p->Next();
    EXPECT_EQ(p->Selected(tpMarkPos1, tpPeekPos, false), u"\u00E9yz!");
    EXPECT_EQ(p->CurrCharW(), u'!');  // the peek left the position alone
    EXPECT_EQ(p->Selected(tpMarkPos1, tpCurPos, true), u"\u00E9yz");
    EXPECT_EQ(p->GetPos(tpMarkPos1), nullptr);
    EXPECT_EQ(p->Selected(tpPrevPos, tpCurPos, false), u"z");
    EXPECT_EQ(p->Selected(tpCurPos, tpCurPos, false), u"");
    EXPECT_EQ(p->SelectedA(tpPrevPos, tpPeekPos, false), AnsiString("z!"));
    p->SetMark(tpMarkPos3);
    p->Next();
    EXPECT_TRUE(p->Eof());
    // At the end the peek end is the end itself.
    EXPECT_EQ(p->Selected(tpMarkPos3, tpPeekPos, false), u"!");
    // Unset starts and ends are assertions.
    ExpectRaise([&] { p->Selected(tpMarkPos2, tpCurPos, false); }, u"EAssertionFailed", u"Assertion failure");
    ExpectRaise([&] { p->SelectedCnt(tpCurPos, tpMarkPos1); }, u"EAssertionFailed", u"Assertion failure");
  }
}

TEST(TextParser, SelectedAConvertsToAnsi) {
  std::string LData = "\xC3\xA9t\xC3\xA9";
  auto p = Wrap(LData, 65001);
  p->SetMark(tpMarkPos1);
  p->Last();
  EXPECT_EQ(p->SelectedA(tpMarkPos1, tpCurPos, false).Bytes(), std::string("\xE9t\xE9"));
}

TEST(TextParser, InvalidKinds) {
  std::string LData = "abc";
  auto p = Wrap(LData, 1252);
  auto LBad = static_cast<TKvTextParserPosType>(6);
  ExpectRaise([&] { p->GetPos(LBad); }, u"Exception", u"Invalid TillPos specified!");
  for (auto k : {tpPrevPos, tpCurPos, tpPeekPos, LBad}) {
    ExpectRaise([&] { p->SetMark(k); }, u"Exception", u"Invalid MarkType specified!");
    ExpectRaise([&] { p->ClearMark(k); }, u"Exception", u"Invalid MarkType specified!");
  }
}

// ---------------------------------------------------------------------------
// Construction and code pages

TEST(TextParser, CodePages) {
  std::string LData = "abc";
  auto p = Wrap(LData, 65001);
  EXPECT_EQ(p->CharacterSetType(), MBCS);
  EXPECT_EQ(p->CodePage(), 65001);
  ExpectRaise([&] { p->SetContentCodePage(1252); }, u"Exception", u"The specified encoding is not supported!");
  EXPECT_EQ(Wrap(LData, 1200)->CharacterSetType(), DBCS);
  EXPECT_EQ(Wrap(LData, 0)->CharacterSetType(), SBCS);
  auto q = Wrap(LData, 1252);
  ExpectRaise([&] { q->SetContentCodePage(65001); }, u"Exception", u"The specified encoding is not supported!");
  ExpectRaise([&] { q->SetContentCodePage(1200); }, u"Exception", u"The specified encoding is not supported!");
  q->SetContentCodePage(1251);
  EXPECT_EQ(q->CodePage(), 1251);
  for (Word cp : {1201, 12000, 12001}) {
    ExpectRaise([&] { Wrap(LData, cp); }, u"Exception", u"The specified encoding is not supported!");
    ExpectRaise([&] { Chunked(LData, cp, 64); }, u"Exception", u"The specified encoding is not supported!");
  }
}

TEST(TextParser, EmptyContentIsRefused) {
  std::string LEmpty;
  ExpectRaise([&] { TParserPtr(TKvTextParser::WrapMem(LEmpty.data(), 0, 1252)); }, u"EAssertionFailed",
              u"It is not possible to parse empty streams!");
  ExpectRaise([&] { Chunked("", 1252, 64); }, u"EAssertionFailed", u"It is not possible to parse empty streams!");
  // A stream at its end is as empty.
  auto* LStream = TKvMemoryStream::Create(64);
  LStream->WriteBuffer("abc", 3);
  ExpectRaise([&] { TParserPtr(TKvTextParser::Create(LStream, true, 1252)); }, u"EAssertionFailed",
              u"It is not possible to parse empty streams!");
}

TEST(TextParser, MemoryStreamsAreReadInPlaceFromTheirPosition) {
  auto* LStream = TKvMemoryStream::Create(64);
  LStream->WriteBuffer("skip:data", 9);
  LStream->SetPosition(5);
  TParserPtr p(TKvTextParser::Create(LStream, true, 1252));
  EXPECT_EQ(p->CurPos(), static_cast<Byte*>(LStream->Buffer()) + 5);
  EXPECT_EQ(LStream->Position(), 9);
  p->SetMark(tpMarkPos1);
  p->Last();
  EXPECT_EQ(p->Selected(tpMarkPos1, tpCurPos, false), u"data");
  p->First();
  EXPECT_EQ(p->CurrCharW(), u'd');

  auto* LRtl = new TMemoryStream();
  LRtl->WriteBuffer("\xC3\xA9!", 3);
  LRtl->SetPosition(0);
  TParserPtr q(TKvTextParser::Create(LRtl, true, 65001));
  EXPECT_EQ(q->CurPos(), LRtl->Memory());
  EXPECT_EQ(q->ReadCharW(), u'\u00E9');
}

// ---------------------------------------------------------------------------
// Peeks and skips

TEST(TextParser, PeekAndNextCharSkipControlCharacters) {
  for (Word cp : {1252, 65001, 1200}) {
    SCOPED_TRACE(cp);
    std::string LData = cp == 1200 ? Utf16(u"a\tb\r\nc") : std::string("a\tb\r\nc");
    auto p = Wrap(LData, cp);
    EXPECT_EQ(p->PeekCharW(), u'b');
    EXPECT_EQ(p->PeekCharA(), 'b');
    EXPECT_EQ(p->CurrCharW(), u'a');
    EXPECT_EQ(p->Position(), 0);
    EXPECT_EQ(p->ColNr(), 0);
    EXPECT_EQ(p->PeekString(3), u"a\tb");
    EXPECT_EQ(p->PeekStringA(100).Bytes(), std::string("a\tb\r\nc"));
    EXPECT_EQ(p->CurrCharW(), u'a');
    p->NextChar();
    EXPECT_EQ(p->CurrCharW(), u'b');
    EXPECT_EQ(p->PeekCharW(), u'c');
    p->NextChar();
    EXPECT_EQ(p->CurrCharW(), u'c');
    EXPECT_EQ(p->PeekCharW(), u'\0');
    EXPECT_EQ(p->PeekString(5), u"c");
  }
  // UTF-8 peeks skip non-ASCII characters too.
  std::string LData = "a\xC3\xA9\tb";
  auto p = Wrap(LData, 65001);
  EXPECT_EQ(p->PeekCharW(), u'b');
  EXPECT_EQ(p->PeekString(2), u"a\u00E9");
}

// UTF-8 peeks over chunks, with ASCII ahead and with more than is left.
TEST(TextParser, Utf8PeekStringAcrossChunks) {
  const std::string LData = "{\"className\":\"T\xC3\xA9\"}";
  for (Cardinal chunk : {Cardinal(1), Cardinal(4), Cardinal(64)}) {
    SCOPED_TRACE(chunk);
    auto p = Chunked(LData, 65001, chunk);
    EXPECT_EQ(p->PeekString(5), u"{\"cla");
    EXPECT_EQ(p->PeekString(15), u"{\"className\":\"T");
    EXPECT_EQ(p->PeekString(16), u"{\"className\":\"T\u00e9");
    EXPECT_EQ(p->PeekString(100), u"{\"className\":\"T\u00e9\"}");
    EXPECT_EQ(p->Position(), 0);
    EXPECT_EQ(p->CurrCharW(), u'{');
  }
}

// Single-byte mode over a page with multi-byte characters: a peeked string
// is decoded as a block, as a selection of the same bytes is.
TEST(TextParser, PeekStringDecodesTheBytesAsABlock) {
  struct Case {
    Word CodePage;
    std::string Bytes;
    Integer Count;
    String Text;
  } cases[] = {
      {932,
       "\x82\xA0"
       "A",
       3, u"\u3042A"},
      {932,
       "\x82\xA0"
       "A",
       2, u"\u3042"},
      {936, "\xD6\xD0\xCE\xC4", 9, u"\u4E2D\u6587"},
      {949, "a\xC7\xD1", 3, u"a\uD55C"},
      {1252, "a\xE9", 2, u"a\u00E9"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.CodePage << " " << c.Count);
    for (Cardinal chunk : {Cardinal(1), Cardinal(64)}) {
      auto p = Chunked(c.Bytes, c.CodePage, chunk);
      ASSERT_EQ(p->CharacterSetType(), SBCS);
      EXPECT_EQ(p->PeekString(c.Count), c.Text);
      EXPECT_EQ(p->Position(), 0);
      p->SetMark(tpMarkPos1);
      for (Integer i = 0; i < c.Count && !p->Eof(); ++i) p->Next();
      EXPECT_EQ(p->Selected(tpMarkPos1, tpCurPos, true), c.Text);
    }
  }
}

TEST(TextParser, SkipWhile) {
  for (Word cp : {1252, 65001, 1200}) {
    SCOPED_TRACE(cp);
    std::string LData = cp == 1200 ? Utf16(u"   abc123") : std::string("   abc123");
    auto p = Wrap(LData, cp);
    p->SkipWhile(sopIn, ' ');
    p->SkipWhile(sopNotIn, u'x');
    EXPECT_EQ(p->Position(), 0);
    p->SkipWhile(sopEq, ' ');
    EXPECT_EQ(p->CurrCharW(), u'a');
    p->SkipWhile(sopGtEq, u'a');
    EXPECT_EQ(p->CurrCharW(), u'1');
    p->SkipWhileInSet(sopIn, TKvTextParserCharSet{'1', '2'});
    EXPECT_EQ(p->CurrCharW(), u'3');
    p->SkipWhile(sopLt, 'z');
    EXPECT_TRUE(p->Eof());
  }
}

TEST(TextParser, SetSkipsOverWideAndMultiByteCharacters) {
  const TKvTextParserCharSet LComma{','};
  std::string LWide = Utf16(u"a\u0416b,c");
  auto p = Wrap(LWide, 1200);
  p->SkipWhileInSet(sopNotIn, LComma);
  EXPECT_EQ(p->CurrCharW(), u',');
  // Above U+00FF counts as in the set for sopIn.
  std::string LWide2 = Utf16(u",\u0416,x");
  auto q = Wrap(LWide2, 1200);
  q->SkipWhileInSet(sopIn, LComma);
  EXPECT_EQ(q->CurrCharW(), u'x');
  // UTF-8 tests the lead byte.
  TKvTextParserCharSet LLead{'a'};
  LLead.Include('\xC3');
  std::string LUtf8 =
      "a\xC3\xA9\xC3\xB6"
      "b";
  auto r = Wrap(LUtf8, 65001);
  r->SkipWhileInSet(sopIn, LLead);
  EXPECT_EQ(r->CurrCharW(), u'b');
  EXPECT_EQ(r->CharsRead(), 3);
}

TEST(TextParser, AnsiFormsDecodeWithCodePages) {
  std::string LData = "\xE9z";
  auto p = Wrap(LData, 1252);
  EXPECT_EQ(p->CurrCharW(), u'\u00E9');
  EXPECT_EQ(p->CurrCharA(), '\xE9');
  p->SkipWhile(sopEq, u'\u00E9');
  EXPECT_EQ(p->CurrCharW(), u'z');
  std::string LUtf8 = "\xC3\xA9\xC3\xA9z";
  auto q = Wrap(LUtf8, 65001);
  EXPECT_EQ(q->CurrCharA(), '\xE9');
  q->SkipWhile(sopEq, '\xE9');
  EXPECT_EQ(q->CurrCharW(), u'z');
}

// ---------------------------------------------------------------------------
// Chunks: reading a stream in windows of any size gives what reading it in
// one piece gives.

struct TStep {
  Char Cur, Prev, Peek;
  Integer Line, Col, Pos, Read;
  String PeekStr;
  bool operator==(const TStep&) const = default;
};

std::vector<TStep> Walk(TKvTextParser& AParser) {
  std::vector<TStep> LSteps;
  AParser.SetMark(tpMarkPos1);
  while (!AParser.Eof()) {
    Char LCur = AParser.CurrCharW();
    Char LPeek = AParser.PeekCharW();
    String LPeekStr = AParser.PeekString(3);
    LSteps.push_back(
        {LCur, AParser.PrevCharW(), LPeek, AParser.LineNr(), AParser.ColNr(), AParser.Position(), AParser.CharsRead(), LPeekStr});
    if (LSteps.size() % 5 == 0) AParser.SetMark(tpMarkPos2);
    AParser.Next();
  }
  return LSteps;
}

TEST(TextParser, ChunkBoundariesAreInvisible) {
  struct TCase {
    const char* Name;
    Word CodePage;
    std::string Data;
  };
  const TCase LCases[] = {
      {"UTF-8", 65001, "a\xC3\xA9\n\xE2\x82\xAC\t\xF0\x9F\x98\x80z\n\n\xC3\xB6\xE2\x82\xAC!"},
      {"UTF-16", 1200, Utf16(u"a\u00E9\n\U0001F600\u20AC\t\U0001F601z\n\nq")},
      {"SBCS", 1252, "ab\n\xE9\x80\t\ncd\n"},
  };
  for (const auto& c : LCases) {
    std::string LWhole = c.Data;
    auto LRef = Wrap(LWhole, c.CodePage);
    std::vector<TStep> LExpected = Walk(*LRef);
    String LText = LRef->Selected(tpMarkPos1, tpCurPos, false);
    String LTail = LRef->Selected(tpMarkPos2, tpCurPos, false);
    for (Cardinal LChunk : {1u, 2u, 3u, 4u, 7u, 64u}) {
      SCOPED_TRACE(std::string(c.Name) + " chunk " + std::to_string(LChunk));
      auto p = Chunked(c.Data, c.CodePage, LChunk);
      EXPECT_EQ(p->ChunkSize(), LChunk);
      EXPECT_EQ(Walk(*p), LExpected);
      EXPECT_EQ(p->Selected(tpMarkPos1, tpCurPos, false), LText);
      EXPECT_EQ(p->Selected(tpMarkPos2, tpCurPos, false), LTail);
      // Last then First restarts at the first character.
      p->First();
      EXPECT_EQ(p->CurrCharW(), LExpected[0].Cur);
      p->Next();
      p->Last();
      EXPECT_TRUE(p->Eof());
      p->First();
      EXPECT_EQ(Walk(*p), LExpected);
    }
  }
}

TEST(TextParser, ChunkedSkipsAndPeekNext) {
  std::string LData = "    \t\t  key=value;" + std::string(40, 'x') + "\xC3\xA9";
  for (Cardinal LChunk : {1u, 3u, 8u}) {
    SCOPED_TRACE(LChunk);
    auto p = Chunked(LData, 65001, LChunk);
    p->SkipWhileInSet(sopIn, TKvTextParserCharSet{' ', '\t'});
    EXPECT_EQ(p->Position(), 8);
    p->SetMark(tpMarkPos1);
    p->SkipWhile(sopUnEq, '=');
    EXPECT_EQ(p->Selected(tpMarkPos1, tpCurPos, true), u"key");
    p->Next();
    p->SetMark(tpMarkPos3);
    p->SkipWhile(sopNotIn, ';');
    p->SkipWhileInSet(sopNotIn, TKvTextParserCharSet{';'});
    EXPECT_EQ(p->Selected(tpMarkPos3, tpCurPos, false), u"value");
    p->SkipWhile(sopGtEq, u'x');  // ';' is below 'x'
    EXPECT_EQ(p->CurrCharW(), u';');
    p->SkipWhile(sopLtEq, u'x');
    EXPECT_EQ(p->CurrCharW(), u'\u00E9');
    p->Next();
    EXPECT_TRUE(p->Eof());
  }
}

// The step routines are protected: a derived tokenizer calls them.
class TProbeParser : public TKvTextParser {
 public:
  using TKvTextParser::SrcPeekNext;
  using TKvTextParser::TKvTextParser;
};

TEST(TextParser, PeekNextFindsThePrintableCharacterAhead) {
  for (Word cp : {1252, 65001, 1200}) {
    SCOPED_TRACE(cp);
    std::string LData = cp == 1200 ? Utf16(u"ab\t\ncd") : std::string("ab\t\ncd");
    for (Cardinal LChunk : {1u, 64u}) {
      TProbeParser p(new TChunkSource(LData), true, cp, LChunk);
      auto LAt = [](const void* APos) { return Char(*static_cast<const Byte*>(APos)); };  // ASCII: the low byte
      EXPECT_EQ(LAt(p.SrcPeekNext(1)), u'b');
      EXPECT_EQ(LAt(p.SrcPeekNext(2)), u'c');
      EXPECT_EQ(p.Position(), 0);
      ExpectRaise([&] { p.SrcPeekNext(6); }, u"EKvTextParserEOF", u"Unexpected EOF");
      EXPECT_EQ(p.CurrCharW(), u'a');
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Skips move over plain characters in bulk: every skip must end exactly where
// stepping one character at a time ends, with the same counters.

namespace {
struct TCursor {
  Integer LineNr, ColNr, Position, CharsRead;
  bool Eof;
  Char Cur, Prev;
  bool operator==(const TCursor&) const = default;
};
TCursor CursorOf(TKvTextParser& p) {
  return {p.LineNr(), p.ColNr(), p.Position(), p.CharsRead(), p.Eof(), p.Eof() ? Char(0) : p.CurrCharW(),
          p.PrevCharW()};
}
std::ostream& operator<<(std::ostream& o, const TCursor& c) {
  return o << "line " << c.LineNr << " col " << c.ColNr << " pos " << c.Position << " read " << c.CharsRead
           << " eof " << c.Eof << " cur " << int(c.Cur) << " prev " << int(c.Prev);
}
}  // namespace

TEST(TextParser, BulkSkipsMatchSingleSteps) {
  // Markup-like text with line feeds, tabs and multi-byte characters.
  const std::u16string LText =
      u"<a:b x=\"1\">\n\ttext \u00E9\u20AC more</a:b>\n<c y='\u4E2D\u6587'/>\n\n  tail\tz<>=\"'"
      u"a long run\nof plain lines\n\n\nwith feeds at\nevery\noffset of a word\n1234567\n12345678\n\u00E9#"
      // Runs across sixteen-byte blocks: names ended by each kind of stop,
      // line feeds at the block ends.
      u"AVeryLongNameOfThirtyTwoBytesXYZ:LocalNameOfSeventeen/NameOfExactlySixteen>x<"
      u"0123456789abcdef\n0123456789abcde\n0123456789abcdefg\nName\u00E9AfterSixteenBytes=z";
  struct TEncoded {
    const char* Name;
    Word CodePage;
    std::string Data;
  };
  std::string LUtf8;
  for (char16_t c : LText) {
    if (c < 0x80)
      LUtf8 += char(c);
    else if (c < 0x800)
      LUtf8 += char(0xC0 | (c >> 6)), LUtf8 += char(0x80 | (c & 0x3F));
    else
      LUtf8 += char(0xE0 | (c >> 12)), LUtf8 += char(0x80 | ((c >> 6) & 0x3F)), LUtf8 += char(0x80 | (c & 0x3F));
  }
  std::string LAnsi;
  for (char16_t c : LText) LAnsi += c < 0x80 ? char(c) : c == 0xE9 ? '\xE9'
                                                                   : '\x80';
  const TEncoded LEncodings[] = {{"UTF-8", 65001, LUtf8}, {"UTF-16", 1200, Utf16(LText)}, {"1252", 1252, LAnsi}};
  const TKvTextParserSkipOp LOps[] = {sopEq, sopLt, sopGt, sopUnEq, sopLtEq, sopGtEq};
  const char LChars[] = {'<', '>', '"', ' ', '\n', 'e', '\t', '#'};
  // The fourth and fifth are a name's stops: every byte up to the space and
  // a few printable ones.
  auto LWithBlanks = [](TKvTextParserCharSet ASet) {
    ASet.IncludeRange(0, ' ');
    return ASet;
  };
  const TKvTextParserCharSet LSets[] = {{':', '<', '>', '/', ' ', '\n', '\t'}, {'=', '>', '<'}, {'a', 't', 'x', 'e'}, LWithBlanks({':', '<', '>', '/'}), LWithBlanks({'>', '/'})};

  // One skip, then the reference: the same condition tested before each
  // single step from the same start.
  auto LCheck = [&](const TEncoded& e, const std::function<TParserPtr()>& AOpen, Integer AStart,
                    const std::function<void(TKvTextParser&)>& ASkip,
                    const std::function<bool(TKvTextParser&)>& AHolds) {
    auto p = AOpen(), r = AOpen();
    for (Integer i = 0; i < AStart && !p->Eof(); ++i) p->Next(), r->Next();
    ASkip(*p);
    while (!r->Eof() && AHolds(*r)) r->Next();
    EXPECT_EQ(CursorOf(*p), CursorOf(*r)) << e.Name << " from " << AStart;
  };
  for (const auto& e : LEncodings) {
    std::string LData = e.Data;
    std::vector<std::pair<std::string, std::function<TParserPtr()>>> LSources = {
        {"memory", [&] { return Wrap(LData, e.CodePage); }}};
    for (Cardinal LChunk : {2u, 5u, 16u})
      LSources.push_back({"chunk " + std::to_string(LChunk), [&, LChunk] { return Chunked(e.Data, e.CodePage, LChunk); }});
    for (const auto& [LSourceName, LOpen] : LSources) {
      SCOPED_TRACE(std::string(e.Name) + " " + LSourceName);
      if (e.CodePage == 65001) {
        // The peek at each position: the next character not below 32, UTF-8
        // lead bytes passed over as the peek does.
        auto p = LOpen(), r = LOpen();
        for (Integer LPos = 0; !p->Eof(); ++LPos, p->Next(), r->Next()) {
          auto q = LOpen();
          for (Integer i = 0; i < LPos; ++i) q->Next();
          q->Next();
          while (!q->Eof() && (*static_cast<const Byte*>(q->CurPos()) < 32 || *static_cast<const Byte*>(q->CurPos()) > 127))
            q->Next();
          EXPECT_EQ(p->PeekCharW(), q->Eof() ? Char(0) : q->CurrCharW()) << "at " << LPos;
          EXPECT_EQ(CursorOf(*p), CursorOf(*r)) << "the peek moved at " << LPos;
        }
      }
      for (Integer LStart : {0, 3, 6, 9, 52, 55, 61, 70, 142, 150, 175, 196, 222, 240, 262}) {
        for (TKvTextParserSkipOp op : LOps)
          for (char c : LChars) {
            LCheck(
                e, LOpen, LStart, [&](TKvTextParser& p) { p.SkipWhile(op, AnsiChar(c)); },
                [&](TKvTextParser& p) {
                  // The ANSI comparison, as the skip makes it.
                  unsigned u = static_cast<Byte>(p.CurrCharA());
                  switch (op) {
                    case sopEq: return u == unsigned(c);
                    case sopLt: return u < unsigned(c);
                    case sopGt: return u > unsigned(c);
                    case sopUnEq: return u != unsigned(c);
                    case sopLtEq: return u <= unsigned(c);
                    default: return u >= unsigned(c);
                  }
                });
            LCheck(
                e, LOpen, LStart, [&](TKvTextParser& p) { p.SkipWhile(op, Char(c)); },
                [&](TKvTextParser& p) {
                  unsigned u = p.CurrCharW();
                  switch (op) {
                    case sopEq: return u == unsigned(c);
                    case sopLt: return u < unsigned(c);
                    case sopGt: return u > unsigned(c);
                    case sopUnEq: return u != unsigned(c);
                    case sopLtEq: return u <= unsigned(c);
                    default: return u >= unsigned(c);
                  }
                });
          }
        for (const auto& s : LSets)
          for (TKvTextParserSkipSetOp op : {sopIn, sopNotIn})
            LCheck(
                e, LOpen, LStart, [&](TKvTextParser& p) { p.SkipWhileInSet(op, s); },
                [&](TKvTextParser& p) {
                  // UTF-16 units beyond the set's range are skipped by both
                  // operators; the other sets test the byte.
                  Char u = p.CurrCharW();
                  if (e.CodePage == 1200 && u >= 256) return true;
                  Byte b = e.CodePage == 1200 ? Byte(u) : *static_cast<const Byte*>(p.CurPos());
                  return s.Contains(b) == (op == sopIn);
                });
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Bad UTF-8: a lead takes only the continuation bytes that can still make a
// character of it, so a cut or malformed sequence is one U+FFFD and never
// takes the quote, comma or "<" after it. Stepped over, read one character
// at a time and selected, each text gives what Python's decoder gives, in
// memory and read in chunks of every small size (a sequence across the
// chunk edge at every position).
TEST(TextParser, BadUtf8ReadsAsTheStandardDecoderReadsIt) {
  const std::vector<std::string> LCases = KvUtf8Oracle::EdgeCases();
  const std::vector<String> LTexts = KvUtf8Oracle::PythonDecode(LCases);
  ASSERT_EQ(LTexts.size(), LCases.size());
  for (size_t i = 0; i < LCases.size(); ++i) {
    // A closing byte: a sequence cut by the end itself raises (below).
    std::string LData = "[" + LCases[i] + "!";
    const String LText = u"[" + LTexts[i] + u"!";
    // One unit a character: a pair reads as the replacement.
    String LChars;
    for (size_t k = 0; k < LText.size(); ++k) {
      const bool LPair = k + 1 < LText.size() && LText[k] >= 0xD800 && LText[k] <= 0xDBFF;
      LChars += LPair ? u'\uFFFD' : LText[k];
      k += LPair;
    }
    for (Cardinal LChunk : {0u, 1u, 2u, 3u, 5u}) {
      SCOPED_TRACE(KvUtf8Oracle::Hex(LCases[i]) + " chunk " + std::to_string(LChunk));
      TParserPtr p = LChunk ? Chunked(LData, 65001, LChunk) : Wrap(LData, 65001);
      p->SetMark(tpMarkPos1);
      String LRead, LPrev;
      while (!p->Eof()) {
        LRead += p->CurrCharW();
        p->Next();
        LPrev += p->PrevCharW();
      }
      EXPECT_EQ(LRead, LChars);
      EXPECT_EQ(LPrev, LChars);
      EXPECT_EQ(p->CharsRead(), static_cast<Integer>(LChars.size()));
      EXPECT_EQ(p->Position(), static_cast<Integer>(LData.size()));
      EXPECT_EQ(p->Selected(tpMarkPos1, tpCurPos, true), LText);
      // Skips and peeks step the same way: a skip up to the "!" stops there.
      p->First();
      p->SkipWhile(sopUnEq, u'!');
      EXPECT_EQ(p->Position(), static_cast<Integer>(LData.size() - 1));
      p->First();
      p->Next();
      EXPECT_EQ(p->PeekString(static_cast<Integer>(LText.size())), LText.substr(1));
    }
  }
}

// A sequence cut by the end of the content raises, however much of it there
// is; one the next byte breaks is one replacement before that byte.
TEST(TextParser, Utf8CutByTheEndRaisesAndCutByAByteDoesNot) {
  for (std::string LCut : {"x\xE2", "x\xE2\x82", "x\xF0\x9F\x98", "x\xF4\x8F"}) {
    for (Cardinal LChunk : {0u, 1u, 2u}) {
      SCOPED_TRACE(KvUtf8Oracle::Hex(LCut) + " chunk " + std::to_string(LChunk));
      TParserPtr p = LChunk ? Chunked(LCut, 65001, LChunk) : Wrap(LCut, 65001);
      p->Next();
      ExpectRaise([&] { p->CurrCharW(); }, u"EKvTextParserEOF", u"Unexpected EOF");
      ExpectRaise([&] { p->Next(); }, u"EKvTextParserEOF", u"Unexpected EOF");
      std::string LBroken = LCut + "\"";
      TParserPtr q = LChunk ? Chunked(LBroken, 65001, LChunk) : Wrap(LBroken, 65001);
      q->Next();
      EXPECT_EQ(q->ReadCharW(), u'\uFFFD');
      EXPECT_EQ(q->CurrCharW(), u'"');
      q->Next();
      EXPECT_TRUE(q->Eof());
    }
  }
}
