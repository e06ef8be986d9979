#include <gtest/gtest.h>

#include <fstream>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "KvUtf8Oracle.h"
#include "WinNls.h"
#include "uKvTypes.h"

using namespace Korvane;

namespace {

std::string Bytes(const RawByteString& S) { return S.Bytes(); }

// The committed table of single-byte code pages decoded by Python's codecs
// (data/make_codepages.py): per page the unit of each byte, -1 undefined.
std::map<Word, std::vector<int>> LoadOracle() {
  std::map<Word, std::vector<int>> pages;
  std::ifstream in(KV_TEST_DATA_DIR "/codepages.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    int cp;
    std::string codec, u;
    ls >> cp >> codec;
    auto& v = pages[static_cast<Word>(cp)];
    while (ls >> u) v.push_back(u == "-" ? -1 : std::stoi(u, nullptr, 16));
  }
  return pages;
}

TEST(SingleBytePages, AllBytesMatchPythonAndRoundTrip) {
  // Where the platform's table differs from Python's on purpose.
  struct Kept {
    Word CodePage;
    int Byte;
    int Unit;
  } kept[] = {
      // The five holes of 1252 pass through as C1 controls.
      {1252, 0x81, 0x81},
      {1252, 0x8D, 0x8D},
      {1252, 0x8F, 0x8F},
      {1252, 0x90, 0x90},
      {1252, 0x9D, 0x9D},
      // 10007 is the older Macintosh Cyrillic table, without the later
      // Ukrainian Ghe and euro that Python's codec has.
      {10007, 0xA2, 0x00A2},
      {10007, 0xFF, 0x00A4},
      // The EBCDIC pages write the macron as U+00AF, as 37, 500 and 1140 do.
      {20273, 0xBC, 0x00AF},
  };
  auto pages = LoadOracle();
  ASSERT_GE(pages.size(), 50u);
  for (auto& [cp, units] : pages) {
    SCOPED_TRACE(cp);
    ASSERT_EQ(units.size(), 256u);
    std::string all(256, '\0');
    for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
    String text = TKvEncoding::ConvertA(all.data(), 256, cp);
    ASSERT_EQ(text.size(), 256u);
    std::string defined;
    for (int b = 0; b < 256; ++b) {
      int expected = units[b] == -1 ? 0xFFFD : units[b];
      for (const Kept& k : kept)
        if (k.CodePage == cp && k.Byte == b) expected = k.Unit;
      EXPECT_EQ(static_cast<int>(text[b]), expected) << "byte " << std::hex << b;
      if (expected != 0xFFFD) defined += static_cast<char>(b);
    }
    // Every defined byte survives the way back, unless an earlier byte
    // decodes to the same character.
    String back = TKvEncoding::ConvertA(defined.data(), static_cast<Integer>(defined.size()), cp);
    std::string again = Bytes(TKvEncoding::ConvertW(back, cp));
    ASSERT_EQ(again.size(), defined.size());
    for (size_t i = 0; i < defined.size(); ++i) {
      if (again[i] != defined[i]) {
        EXPECT_EQ(back[i], text[static_cast<Byte>(again[i])]) << "byte " << i;
      }
    }
  }
}

TEST(SingleBytePages, UndefinedByteFailsOnlyWithInvalidCharsFlag) {
  const char b = static_cast<char>(0x98);  // undefined in 1251
  Char out[4];
  EXPECT_EQ(TKvEncoding::ConvertA(&b, 1, 1251), String(u"\uFFFD"));
  SetLastError(0);
  EXPECT_EQ(TKvEncoding::ConvertA(&b, 1, 1251, out, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(SingleBytePages, DefaultCharacterAndComposition) {
  // Characters 1252 cannot hold become "?"; a base with a combining mark
  // takes the precomposed form, or loses the mark when the page has none.
  struct Case {
    String Text;
    std::string Expected;
  } cases[] = {
      {u"a\u4E2Db", "a?b"},
      {u"\U0001F600", "?"},           // one character, one default
      {u"x\xD800y", "x?y"},           // lone surrogate
      {u"e\u0301", "\xE9"},           // é precomposed
      {u"e\u0301\u0301", "\xE9"},     // the second mark is dropped
      {u"q\u0301", "q"},              // no precomposed q-acute: mark dropped
      {u"\u0301", "?"},               // a mark without base
      {u"\u20AC\u0081", "\x80\x81"},  // euro, and a C1 hole both ways
  };
  for (auto& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.Text));
    RawByteString r = TKvEncoding::ConvertW(c.Text, 1252);
    EXPECT_EQ(Bytes(r), c.Expected);
    EXPECT_EQ(r.CodePage(), 1252);
  }
  // EBCDIC pages have their own default character.
  EXPECT_EQ(Bytes(TKvEncoding::ConvertW(u"\u4E2D", 37)), "\x6F");
}

TEST(SingleBytePages, MarksThePageHoldsAreKept) {
  // A base and a mark become one byte only where the page holds the
  // precomposed character; otherwise a mark the page holds is written.
  struct Case {
    Word CodePage;
    String Text;
    std::string Bytes;
  } cases[] = {
      {874, u"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A",
       "\xCA\xC7\xD1\xCA\xB4\xD5\xA4\xC3\xD1\xBA"},
      {1255, u"\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD", "\xF9\xC8\xD1\xEC\xE5\xC9\xED"},
      {1256, u"\u0645\u064E\u0631\u0652\u062D\u064E\u0628\u064B\u0627", "\xE3\xF3\xD1\xFA\xCD\xF3\xC8\xF0\xC7"},
      {1258, u"Ti\u00EA\u0301ng Vi\u00EA\u0323t", "Ti\xEA\xECng Vi\xEA\xF2t"},
      {1258, u"e\u0301", "\xE9"},        // precomposed in the page
      {1258, u"\u0301", "\xEC"},         // a mark alone
      {1252, u"e\u0301\u0323", "\xE9"},  // the page lacks the second mark
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.CodePage << " " << StringToUtf8(c.Text));
    EXPECT_EQ(Bytes(TKvEncoding::ConvertW(c.Text, c.CodePage)), c.Bytes);
    // Decoding and encoding again gives the same bytes.
    String decoded = TKvEncoding::ConvertA(c.Bytes.data(), static_cast<Integer>(c.Bytes.size()), c.CodePage);
    EXPECT_EQ(Bytes(TKvEncoding::ConvertW(decoded, c.CodePage)), c.Bytes);
  }
}

TEST(CodePageZero, FollowsTheSystemSetting) {
  AnsiString s("\xE9");
  EXPECT_EQ(TKvEncoding::ConvertA(s), String(u"é"));
  EXPECT_EQ(TKvEncoding::ConvertW(u"é", 0).CodePage(), 0);
  SetDefaultSystemCodePage(1251);
  EXPECT_EQ(TKvEncoding::ConvertA(s), String(u"й"));
  EXPECT_EQ(Bytes(TKvEncoding::ConvertW(u"й", 0)), "\xE9");
  SetDefaultSystemCodePage(1252);
  // The tag of an ANSI string is ignored.
  RawByteString tagged("\xE9", 1, 65001);
  EXPECT_EQ(TKvEncoding::ConvertA(AnsiString(tagged)), String(u"é"));
  EXPECT_EQ(TKvEncoding::ConvertA(tagged, 1252), String(u"é"));
}

// The converter's UTF-8 against Python's decoder: a lead with the bytes
// that could still complete it is one U+FFFD, whatever follows; in text
// long enough for the block decoder too, the bad bytes at every offset of
// its 16-byte steps.
TEST(Utf8, BadBytesDecodeAsPythonDecodesThem) {
  std::vector<std::string> LCases = KvUtf8Oracle::EdgeCases();
  const size_t LShort = LCases.size();
  for (size_t i = 0; i < LShort; i += 7)
    LCases.push_back(std::string(i % 61, 'a') + LCases[i] + std::string(70, '\x22') + LCases[(i * 13) % LShort]);
  const std::vector<String> LTexts = KvUtf8Oracle::PythonDecode(LCases);
  ASSERT_EQ(LTexts.size(), LCases.size());
  for (size_t i = 0; i < LCases.size(); ++i) {
    SCOPED_TRACE(KvUtf8Oracle::Hex(LCases[i]));
    const std::string& b = LCases[i];
    EXPECT_EQ(TKvEncoding::ConvertA(b.data(), static_cast<Integer>(b.size()), CP_UTF8), LTexts[i]);
    EXPECT_EQ(Utf8ToUtf16Length(b.data(), b.size()), LTexts[i].size());
  }
}

TEST(Utf8, StringForms) {
  struct Case {
    std::string Bytes;
    String Text;
  } cases[] = {
      {"\xC3\xA9", u"é"},
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},                    // truncated
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // over-long
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {std::string(40, 'a') + "\xE2\x82\xAC" + std::string(17, 'b'), String(40, u'a') + u"€" + String(17, u'b')},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Bytes);
    EXPECT_EQ(TKvEncoding::ConvertA(c.Bytes.data(), static_cast<Integer>(c.Bytes.size()), CP_UTF8), c.Text);
  }
  RawByteString e = TKvEncoding::ConvertW(u"é", CP_UTF8);
  EXPECT_EQ(Bytes(e), "\xC3\xA9");
  EXPECT_EQ(e.CodePage(), CP_UTF8);
  EXPECT_EQ(Bytes(TKvEncoding::ConvertW(u"a\xDC00"
                                        u"b\xD800",
                                        CP_UTF8)),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(Utf8, LongMixedTextRoundTrips) {
  String text;
  for (int i = 0; i < 500; ++i) text += u"plain ascii run of text, Grüße, Привет, Καλημέρα, 日本語 \U0001F600 ";
  RawByteString bytes = TKvEncoding::ConvertW(text, CP_UTF8);
  EXPECT_EQ(Bytes(bytes), StringToUtf8(text));
  EXPECT_EQ(TKvEncoding::ConvertA(bytes, CP_UTF8), text);
}

TEST(ConvertA, EmptyAndTerminatedSources) {
  EXPECT_EQ(TKvEncoding::ConvertA(nullptr, 5, CP_UTF8), String());
  EXPECT_EQ(TKvEncoding::ConvertA("abc", 0, 1200), String());  // no platform call, so no refusal
  EXPECT_EQ(TKvEncoding::ConvertA(AnsiString()), String());
  EXPECT_EQ(TKvEncoding::ConvertA("abc", -1, CP_UTF8), String(u"abc"));
  EXPECT_EQ(TKvEncoding::ConvertA("\xE9t\xE9", -1, 1252), String(u"été"));
  EXPECT_EQ(TKvEncoding::ConvertA("", -1, CP_UTF8), String());
}

TEST(ConvertA, CallerBuffer) {
  Char buf[8] = {};
  EXPECT_EQ(TKvEncoding::ConvertA("\xC3\xA9t\xC3\xA9", 5, CP_UTF8, nullptr, 0), 3);  // size query
  EXPECT_EQ(TKvEncoding::ConvertA("\xC3\xA9t\xC3\xA9", 5, CP_UTF8, buf, 3), 3);
  EXPECT_EQ(String(buf, 3), String(u"été"));
  SetLastError(0);
  EXPECT_EQ(TKvEncoding::ConvertA("\xC3\xA9t\xC3\xA9", 5, CP_UTF8, buf, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // UTF-8 takes no flags: invalid bytes are replaced, also here.
  EXPECT_EQ(TKvEncoding::ConvertA("\xFF", 1, CP_UTF8, buf, 8), 1);
  EXPECT_EQ(buf[0], 0xFFFD);
  // Other pages get MB_ERR_INVALID_CHARS.
  SetLastError(0);
  EXPECT_EQ(TKvEncoding::ConvertA("\x82\xA0\x82", 3, 932, buf, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(TKvEncoding::ConvertA("abc", 3, 1200, buf, 8), 0);
  EXPECT_EQ(TKvEncoding::ConvertA(nullptr, 3, CP_UTF8, buf, 8), 0);
  EXPECT_EQ(TKvEncoding::ConvertA("abc", 0, CP_UTF8, buf, 8), 0);
}

TEST(ConvertA, ReEncodes) {
  RawByteString r = TKvEncoding::ConvertA("\xE9t\xE9", 3, 1252, CP_UTF8);
  EXPECT_EQ(Bytes(r), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(r.CodePage(), CP_UTF8);
}

TEST(RefusedCodePages, RaiseInStringFormsAndReturnZeroOtherwise) {
  for (Word cp : {Word(1200), Word(1201), Word(12000), Word(12001), Word(4711)}) {
    SCOPED_TRACE(cp);
    try {
      TKvEncoding::ConvertW(u"abc", cp);
      ADD_FAILURE() << "no exception";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode, ERROR_INVALID_PARAMETER);
      EXPECT_EQ(e.Message(), String(u"System Error.  Code: 87.\nThe parameter is incorrect."));
    }
    EXPECT_THROW(TKvEncoding::ConvertA("abc", 3, cp), EOSError);
    char buf[8];
    EXPECT_EQ(TKvEncoding::ConvertW(u"abc", 3, buf, 8, cp), 0);
  }
  EXPECT_EQ(TKvEncoding::ConvertW(u"", 1200).size(), 0u);
}

TEST(ConvertW, CallerBuffer) {
  char buf[8] = {};
  EXPECT_EQ(TKvEncoding::ConvertW(u"été", 3, nullptr, 0, CP_UTF8), 5);
  EXPECT_EQ(TKvEncoding::ConvertW(u"été", 3, buf, 5, CP_UTF8), 5);
  EXPECT_EQ(std::string(buf, 5), "\xC3\xA9t\xC3\xA9");
  SetLastError(0);
  EXPECT_EQ(TKvEncoding::ConvertW(u"été", 3, buf, 4, CP_UTF8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(TKvEncoding::ConvertW(u"été", 3, buf, 2, 1252), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(TKvEncoding::ConvertW(u"été", 3, buf, 3, 1252), 3);
  EXPECT_EQ(std::string(buf, 3), "\xE9t\xE9");
}

TEST(MultiBytePages, RoundTripsAndReplacements) {
  struct Case {
    Word CodePage;
    String Text;
    std::string Bytes;
  } cases[] = {
      {932, u"日本語abc",
       "\x93\xFA\x96\x7B\x8C\xEA"
       "abc"},
      {936, u"中文", "\xD6\xD0\xCE\xC4"},
      {949, u"한국어", "\xC7\xD1\xB1\xB9\xBE\xEE"},
      {950, u"中文", "\xA4\xA4\xA4\xE5"},
      {20932, u"日本", "\xC6\xFC\xCB\xDC"},
      {54936, u"中\U0001F600", "\xD6\xD0\x94\x39\xFC\x36"},
      {50220, u"日本a", "\x1B$BF|K\\\x1B(Ba"},
      {65000, u"a€", "a+IKw-"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.CodePage);
    EXPECT_EQ(Bytes(TKvEncoding::ConvertW(c.Text, c.CodePage)), c.Bytes);
    EXPECT_EQ(TKvEncoding::ConvertA(c.Bytes.data(), static_cast<Integer>(c.Bytes.size()), c.CodePage), c.Text);
  }
  // A character the page lacks becomes "?", a bad byte U+FFFD.
  EXPECT_EQ(Bytes(TKvEncoding::ConvertW(u"a\u0E01b", 932)), "a?b");
  EXPECT_EQ(Bytes(TKvEncoding::ConvertW(u"日\U0001F600本", 50220)), "\x1B$BF|\x1B(B?\x1B$BK\\\x1B(B");
  EXPECT_EQ(TKvEncoding::ConvertA("a\x82\xA0\xFF"
                                  "b",
                                  5, 932),
            String(u"a\u3042\uFFFDb"));
  EXPECT_EQ(TKvEncoding::ConvertA("a\x82", 2, 932), String(u"a\uFFFD"));  // truncated lead byte
}

TEST(MultiBytePages, EachBadSequenceBecomesOneReplacement) {
  // Whether the converter stops before a bad sequence or steps over it,
  // the bytes after it are decoded and nothing past the input is read.
  struct Case {
    Word CodePage;
    std::string Bytes;
    String Text;
  } cases[] = {
      {949, "\xA2\xE8", u"\uFFFD"},
      {949,
       "\xA2\xE8"
       "AB",
       u"\uFFFDAB"},
      {949,
       "\xA2\xE8\xA2\xE8"
       "A",
       u"\uFFFD\uFFFDA"},
      {949, "A\xA2", u"A\uFFFD"},
      {50229, "\x1B\x8F\x0E", u"\x1B\uFFFD\uFFFD"},
      {50229,
       "\x1B\x8F\x0E"
       "AB",
       u"\x1B\uFFFD\uFFFD"
       "AB"},
      {932,
       "\x82\xA0\xFF"
       "A",
       u"\u3042\uFFFDA"},
      {20932,
       "\xA1"
       "AB",
       u"\uFFFDAB"},
      {50220, "\x1B(B", u""},  // only a shift sequence: no characters, no error
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.CodePage << " " << testing::PrintToString(c.Bytes));
    // An exact-size copy, so that a read past the end is caught.
    std::unique_ptr<char[]> bytes(new char[c.Bytes.size()]);
    std::memcpy(bytes.get(), c.Bytes.data(), c.Bytes.size());
    const Integer n = static_cast<Integer>(c.Bytes.size());
    EXPECT_EQ(TKvEncoding::ConvertA(bytes.get(), n, c.CodePage), c.Text);
    // The size query and the conversion agree.
    Integer need = MultiByteToWideChar(c.CodePage, 0, bytes.get(), n, nullptr, 0);
    std::vector<Char> out(static_cast<size_t>(std::max(need, 1)));
    EXPECT_EQ(MultiByteToWideChar(c.CodePage, 0, bytes.get(), n, out.data(), need), need);
  }
}

TEST(MultiBytePages, UnmappableLastCharacterBecomesTheDefault) {
  struct Case {
    Word CodePage;
    String Text;
    std::string Bytes;
  } cases[] = {
      {20932, u"\u20AC", "?"},
      {20932, u"x\u20AC", "x?"},
      {51932, u"\u20AC", "?"},
      {51932, u"\u65E5\u20AC", "\xC6\xFC?"},
      {20932, u"\u20ACx", "?x"},
      {20932, u"\U0001F600", "?"},
      {932, u"x\u20AC", "x?"},
      {936, u"x\U0001F600", "x?"},
      {1361, u"x\u0E01", "x?"},
      {20000, u"x\u20AC", "x?"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.CodePage << " " << StringToUtf8(c.Text));
    EXPECT_EQ(Bytes(TKvEncoding::ConvertW(c.Text, c.CodePage)), c.Bytes);
  }
  // Any character alone: the string form gives bytes and never raises.
  for (Word cp : {Word(20932), Word(51932), Word(932), Word(936), Word(949), Word(950), Word(1361), Word(20000),
                  Word(54936), Word(50220), Word(50225)}) {
    int failures = 0;
    for (unsigned c = 1; c < 0x10000 && failures < 5; ++c) {
      Char one = static_cast<Char>(c);
      try {
        if (TKvEncoding::ConvertW(&one, 1, cp).empty()) ++failures;
      } catch (const EOSError&) {
        ++failures;
        ADD_FAILURE() << cp << ": U+" << std::hex << c;
      }
    }
    EXPECT_EQ(failures, 0) << cp;
  }
}

TEST(MultiBytePages, EveryKnownCodePageRoundTripsPlainText) {
  int known = 0;
  for (int cp = 2; cp <= 0xFFFF; ++cp) {
    TCPInfo info;
    // 709 and 20290 have no Latin small letters.
    if (cp == 709 || cp == 20290 || !GetCPInfo(static_cast<UINT>(cp), &info)) continue;
    ++known;
    SCOPED_TRACE(cp);
    RawByteString bytes = TKvEncoding::ConvertW(u"Abc 123", static_cast<Word>(cp));
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(TKvEncoding::ConvertA(bytes, static_cast<Word>(cp)), String(u"Abc 123"));
  }
  EXPECT_GT(known, 100);
}

TEST(ConvertB, Cases) {
  // Equal code pages: copied unchecked.
  RawByteString same = TKvEncoding::ConvertB("\xFF\xFE", 2, CP_UTF8, CP_UTF8);
  EXPECT_EQ(Bytes(same), "\xFF\xFE");
  EXPECT_EQ(same.CodePage(), CP_UTF8);
  // UTF-16 blocks: an odd last byte is ignored.
  const char utf16[] = {'h', 0, 'i', 0, static_cast<char>(0xE9)};
  EXPECT_EQ(TKvEncoding::ConvertB(utf16, 5, CP_UTF16LE), String(u"hi"));
  RawByteString r = TKvEncoding::ConvertB(utf16, 5, CP_UTF16LE, CP_UTF8);
  EXPECT_EQ(Bytes(r), "hi");
  EXPECT_EQ(r.CodePage(), CP_UTF8);
  const char16_t e16[] = u"é";
  EXPECT_EQ(Bytes(TKvEncoding::ConvertB(e16, 2, CP_UTF16LE, 1252)), "\xE9");
  // A refused target gives an empty result, not an exception.
  EXPECT_EQ(TKvEncoding::ConvertB(e16, 2, CP_UTF16LE, 4711).size(), 0u);
  // Other pages decode and encode.
  EXPECT_EQ(Bytes(TKvEncoding::ConvertB(TBytes{0xE9, 't'}, 1252, CP_UTF8)), "\xC3\xA9t");
  EXPECT_EQ(TKvEncoding::ConvertB("\xC3\xA9", 2, CP_UTF8), String(u"é"));
  // A UTF-16 block at an odd address.
  {
    alignas(2) char block[8] = {0, 0, 0, 0, 0, 0, 0, 0x41};
    std::memcpy(block + 1, u"h\u00E9\u65E5", 6);
    struct Case {
      Word CodePage;
      std::string Bytes;
    } cases[] = {{1252, "h\xE9?"}, {CP_UTF8, "h\xC3\xA9\xE6\x97\xA5"}, {932, "h?\x93\xFA"}, {50220, "h?\x1B$BF|\x1B(B"}};
    for (auto& c : cases) {
      SCOPED_TRACE(c.CodePage);
      EXPECT_EQ(Bytes(TKvEncoding::ConvertB(block + 1, 6, CP_UTF16LE, c.CodePage)), c.Bytes);
      EXPECT_EQ(Bytes(TKvEncoding::ConvertB(block + 1, 7, CP_UTF16LE, c.CodePage)), c.Bytes);
    }
    EXPECT_EQ(TKvEncoding::ConvertB(block + 1, 6, CP_UTF16LE), String(u"h\u00E9\u65E5"));
  }
  // Never towards UTF-16 or UTF-32.
  for (Word cp : {Word(1200), Word(1201), Word(12000), Word(12001)})
    EXPECT_THROW(TKvEncoding::ConvertB("ab", 2, CP_UTF8, cp), EAssertionFailed);
}

TEST(Platform, FlagsAndCodePageInfo) {
  Char w[4];
  char b[4];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a", 1, w, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  EXPECT_EQ(WideCharToMultiByte(50220, WC_DEFAULTCHAR, u"a", 1, b, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  // A caller's default character, and the report that it was used.
  BOOL used = 0;
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"a\u4E2D", 2, b, 4, "*", &used), 2);
  EXPECT_EQ(std::string(b, 2), "a*");
  EXPECT_EQ(used, 1);
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"ab", -1, b, 4, nullptr, &used), 3);
  EXPECT_EQ(used, 0);

  struct Case {
    Word CodePage;
    int MaxCharSize;  // 0: no information
  } cases[] = {{0, 1}, {1, 1}, {1252, 1}, {437, 1}, {932, 2}, {949, 2}, {65001, 4}, {54936, 4}, {65000, 5}, {50220, 5}, {1200, 0}, {1201, 0}, {12000, 0}, {12001, 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.CodePage);
    TCPInfo info;
    EXPECT_EQ(GetCPInfo(c.CodePage, &info), c.MaxCharSize != 0);
    if (c.MaxCharSize) {
      EXPECT_EQ(static_cast<int>(info.MaxCharSize), c.MaxCharSize);
    }
  }
  for (auto [cp, size] : {std::pair{1200, 2}, {1201, 2}, {12000, 4}, {12001, 4}, {65001, 4}, {1252, 1}, {932, 2}, {57002, 1}})
    EXPECT_EQ(KvGetCodePageMaxCharSize(static_cast<Word>(cp)), size) << cp;
}

}  // namespace
