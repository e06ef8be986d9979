#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>

#include "uKvXMLUtils.h"
#include "uKvXMLUtils_Entities.h"

using namespace Korvane;

namespace {

// The UTF-16 stream overload, read back as a string.
String EscapeThroughStream(const String& AValue, bool AApos, bool AQuote) {
  std::unique_ptr<TKvStringStream, void (*)(TKvStringStream*)> s(TKvStringStream::Create(CP_UTF16LE, 16),
                                                                 [](TKvStringStream* p) { p->Free(); });
  s->Write(String(u"["));
  KvStrToXML(AValue.data(), static_cast<Integer>(AValue.size()), s.get(), AApos, AQuote);
  s->Write(String(u"]"));
  String r = s->AsWidestring();
  return r.substr(1, r.size() - 2);
}

String Latin1(const AnsiString& A) {
  String r;
  for (char c : A.Bytes()) r.push_back(static_cast<Char>(static_cast<unsigned char>(c)));
  return r;
}

AnsiString ToAnsi(const String& A) {
  std::string r;
  for (Char c : A) r.push_back(static_cast<char>(c));
  return AnsiString(r);
}

struct TEscapeCase {
  const char16_t* Input;
  bool Apos, Quote;
  const char16_t* Expected;
  const char16_t* Expected8;  // the 8-bit overload, where it differs
};

}  // namespace

TEST(Escaping, AllOverloadsAgree) {
  const TEscapeCase LCases[] = {
      {u"", true, true, u"", nullptr},
      {u"a<b>c&d", false, false, u"a&lt;b&gt;c&amp;d", nullptr},
      {u"'\"", false, false, u"'\"", nullptr},
      {u"'\"", true, false, u"&apos;\"", nullptr},
      {u"'\"", false, true, u"'&quot;", nullptr},
      {u"'\"", true, true, u"&apos;&quot;", nullptr},
      {u"\t\r\n", true, true, u"&#9;&#13;&#10;", nullptr},
      {u"x\u0001y\u001Fz", true, true, u"x\uFFFDy\uFFFDz", u"x&#65533;y&#65533;z"},
      {u"\u007F\u00E9", true, true, u"\u007F\u00E9", nullptr},
      {u"a\uFFFFb\uFFFE", true, true, u"a\uFFFDb\uFFFD", u"a\u00FFb\u00FE"},
      {u"plain text", true, true, u"plain text", nullptr},
  };
  for (const TEscapeCase& c : LCases) {
    SCOPED_TRACE(StringToUtf8(c.Input));
    EXPECT_EQ(KvStrToXML(String(c.Input), c.Apos, c.Quote), String(c.Expected));
    EXPECT_EQ(EscapeThroughStream(c.Input, c.Apos, c.Quote), String(c.Expected));
    EXPECT_EQ(Latin1(KvStrToXML(ToAnsi(c.Input), c.Apos, c.Quote)), String(c.Expected8 ? c.Expected8 : c.Expected));
  }
}

TEST(Escaping, OneUnitToEscapeAnywhereInAnyLengthIsFound) {
  // Values with nothing to escape are taken whole: one unit that needs it,
  // at any place of a value of any length (the steps of eight units and
  // the units after them), is escaped as the stream overload does; units
  // at the edges of what is escaped (0x1F, 0x20, 0xFFFD, and above 0x7FFF,
  // where a signed comparison would go wrong) pass.
  const Char cUnits[] = {0,      1,      9,      10,     13,     0x1F,   0x20,   u'"',   u'\'',
                         u'<',   u'>',   u'&',   0x7F,   0x8000, 0xD83D, 0xFFFD, 0xFFFE, 0xFFFF};
  for (size_t LSize : {1, 7, 8, 9, 15, 16, 17, 33})
    for (size_t LAt = 0; LAt < LSize; ++LAt)
      for (Char LUnit : cUnits)
        for (int LFlags = 0; LFlags < 4; ++LFlags) {
          String LValue(LSize, u'x');
          LValue[LAt] = LUnit;
          const bool LApos = LFlags & 1, LQuote = LFlags & 2;
          ASSERT_EQ(KvStrToXML(LValue, LApos, LQuote), EscapeThroughStream(LValue, LApos, LQuote))
              << LSize << " " << LAt << " " << unsigned(LUnit) << " " << LFlags;
        }
}

TEST(Escaping, NulIsDroppedByEveryOverload) {
  const String LInput(u"a\0b", 3);
  EXPECT_EQ(KvStrToXML(LInput, true, true), u"ab");
  EXPECT_EQ(EscapeThroughStream(LInput, true, true), u"ab");
  EXPECT_EQ(KvStrToXML(AnsiString(std::string("a\0b", 3)), true, true).Bytes(), "ab");
}

TEST(Escaping, StreamOverloadAppendsToUtf16Stream) {
  // Surrogates and text beyond Latin-1 are copied as raw UTF-16 units.
  EXPECT_EQ(EscapeThroughStream(u"\U0001F600<\u20AC", true, true), u"\U0001F600&lt;\u20AC");
}

struct TDecodeCase {
  const char16_t* Input;
  const char16_t* Expected;
};

TEST(Decoding, Utf16) {
  const TDecodeCase LCases[] = {
      {u"", u""},
      {u"&lt;&gt;&amp;&quot;&apos;", u"<>&\"'"},
      {u"&amp;lt;", u"&lt;"},
      {u"&#65;&#x41;&#X41;", u"AAA"},
      {u"&#x1F600;", u"\U0001F600"},
      {u"&#+65;", u"A"},
      {u"&nbsp;&euro;&thetasym;&apos;", u"\u00A0\u20AC\u03D1'"},
      {u"&NBSP;&AMP;&Euro;", u"&NBSP;&AMP;&Euro;"},
      {u"&alpah;&alpha;", u"&alpah;\u03B1"},
      {u"a & b", u"a & b"},
      {u"tail &amp", u"tail &amp"},
      {u"&abcdefghi;", u"&abcdefghi;"},
      {u"&;", u"&;"},
      {u"&a&amp;", u"&a&"},
      {u"&lt<b>", u"&lt<b>"},
      {u"&#x110000;&#-1;&#xD800;&#99999999999999999999;", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      // References on either side of eight-unit blocks, and none at all.
      {u"0123456&lt;89abcdef&amp;0123456789&gt;", u"0123456<89abcdef&0123456789>"},
      {u"01234567&#x1F600;x&", u"01234567\U0001F600x&"},
      {u"\u00fc\u4f1a\u8bae no reference in sixteen units", u"\u00fc\u4f1a\u8bae no reference in sixteen units"},
      // Two-letter names besides lt and gt come from the table.
      {u"&mu;&xi;&at;&lT;", u"\u03BC\u03BE&at;&lT;"},
  };
  for (const TDecodeCase& c : LCases) {
    SCOPED_TRACE(StringToUtf8(c.Input));
    EXPECT_EQ(KvXMLToStr(String(c.Input)), String(c.Expected));
  }
  EXPECT_EQ(KvXMLToStr(String(u"&#0;")), String(u"\0", 1));
}

TEST(Decoding, EightBit) {
  const std::pair<const char*, const char*> LCases[] = {
      {"&quot;&amp;&lt;&gt;&apos;", "\"&<>'"},
      {"&Quot;&AMP;&lambda;&nbsp;", "&Quot;&AMP;&lambda;&nbsp;"},
      {"&#65;&#xE9;", "A\xE9"},
      {"&#x20AC;", "\x80"},  // the euro sign in code page 1252
      {"&amp;amp;", "&amp;"},
      {"a & b &x", "a & b &x"},
  };
  for (const auto& [LInput, LExpected] : LCases) {
    SCOPED_TRACE(LInput);
    EXPECT_EQ(KvXMLToStr(AnsiString(LInput)).Bytes(), std::string(LExpected));
  }
}

TEST(Decoding, BadNumberRaisesConvertError) {
  for (const char16_t* LInput : {u"&#12a;", u"&#;", u"&#x;", u"&#xG1;", u"&#-;"}) {
    SCOPED_TRACE(StringToUtf8(LInput));
    EXPECT_THROW(KvXMLToStr(String(LInput)), EConvertError);
  }
  // A space ends the candidate before the semicolon: not a reference.
  EXPECT_EQ(KvXMLToStr(String(u"&#1 2;")), u"&#1 2;");
  EXPECT_THROW(KvXMLToStr(AnsiString("&#4x;")), EConvertError);
}

// The table is the HTML 4.01 set that Python ships, plus apos.
TEST(Decoding, EntityTableMatchesPython) {
  FILE* LPipe = popen(KV_PYTHON3 " -c \"import html.entities as h\nfor k, v in sorted(h.name2codepoint.items()): print(k, v)\"", "r");
  ASSERT_NE(LPipe, nullptr);
  std::set<std::pair<std::string, int>> LPython;
  char LName[64];
  int LCode;
  while (fscanf(LPipe, "%63s %d", LName, &LCode) == 2) LPython.insert({LName, LCode});
  ASSERT_EQ(pclose(LPipe), 0);
  ASSERT_EQ(LPython.size(), 252u);
  LPython.insert({"apos", 39});

  std::set<std::pair<std::string, int>> LOurs;
  std::set<uint32_t> LKeys;
  for (const TKvXMLEntity& e : cKvXMLEntities) {
    LOurs.insert({StringToUtf8(e.Name), e.Value});
    LKeys.insert(e.Key);
    EXPECT_EQ(e.Key, KvXMLEntityKey(e.Name, static_cast<int>(std::char_traits<char16_t>::length(e.Name))));
  }
  EXPECT_EQ(LOurs, LPython);
  EXPECT_EQ(LKeys.size(), 253u);
  // Every name decodes to its character through the public decoder.
  for (const auto& [LEntity, LValue] : LPython)
    EXPECT_EQ(KvXMLToStr(u"&" + Utf8ToString(LEntity) + u";"), String(1, static_cast<Char>(LValue))) << LEntity;
}

TEST(EscapingRoundTrip, DecodeOfEscapeGivesInputUpToControls) {
  String LAll;
  for (Char c = 1; c < 0x80; ++c) LAll.push_back(c);
  LAll += u"\u00A0\u20AC\U0001F600&amp;&#65;";
  String LExpected = LAll;
  for (Char& c : LExpected)
    if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') c = 0xFFFD;
  for (bool LApos : {false, true})
    for (bool LQuote : {false, true}) EXPECT_EQ(KvXMLToStr(KvStrToXML(LAll, LApos, LQuote)), LExpected);
}
