#include <gtest/gtest.h>

#include "uKvTypes.h"

using namespace Korvane;

namespace {

TEST(KvCodePage, NamesToNumbers) {
  struct Case {
    String Name;
    Word CodePage;
  } cases[] = {
      {u"UTF-8", 65001},
      {u"", 0},
      {u"latin1", 1252},
      {u"iso-8859-1", 28591},
      {u"ISO-8859-1", 28591},
      {u"iso-2022-jp", 50220},
      {u"unicodeFFFE", 1201},
      {u"ms_kanji ", 932},
      {u"csgb2312 ", 936},
      {u"EUC-JP", 20932},
      {u"utf-16", 1200},
      {u"Windows-1252", 1252},
      {u"IBM00858", 858},
      {u"x_Chinese-Eten", 20002},
  };
  for (auto& c : cases) EXPECT_EQ(KvCodePage(c.Name), c.CodePage) << StringToUtf8(c.Name);
}

TEST(KvCodePage, UnknownNamesRaiseWithTheNameAsGiven) {
  // No trimming: the names with a trailing blank are accepted only with it.
  for (String name : {String(u"ms_kanji"), String(u"csgb2312"), String(u" utf-8"), String(u"No-Such-Page")}) {
    try {
      KvCodePage(name);
      ADD_FAILURE() << StringToUtf8(name);
    } catch (const Exception& e) {
      EXPECT_EQ(e.ClassName(), String(u"Exception"));
      EXPECT_EQ(e.Message(), u"No CodePage ID found for " + name + u"!");
    }
  }
}

TEST(KvCodePage, NumbersToNames) {
  EXPECT_EQ(KvCodePage(Word(50222)), String(u"iso-2022-jp"));
  EXPECT_EQ(KvCodePage(Word(51932)), String(u"euc-jp"));
  EXPECT_EQ(KvCodePage(Word(1201)), String(u"unicodeFFFE"));
  EXPECT_EQ(KvCodePage(Word(932)), String(u"shift_jis"));
  EXPECT_EQ(KvCodePage(Word(37)), String(u"IBM037"));
  try {
    KvCodePage(Word(4711));
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.ClassName(), String(u"Exception"));
    EXPECT_EQ(e.Message(), String(u"No CodePage Name found for 4711!"));
  }
}

TEST(KvCodePage, EveryNumberMapsBackExceptTheTwoNumberOnlyRows) {
  int rows = 0;
  for (int n = 0; n <= 0xFFFF; ++n) {
    String name;
    try {
      name = KvCodePage(static_cast<Word>(n));
    } catch (const Exception&) {
      continue;
    }
    ++rows;
    Word back = KvCodePage(name);
    if (n == 50222)
      EXPECT_EQ(back, 50220);
    else if (n == 51932)
      EXPECT_EQ(back, 20932);
    else
      EXPECT_EQ(back, n) << StringToUtf8(name);
  }
  EXPECT_EQ(rows, 142);
}

TEST(KvGetCodePage, Buffers) {
  struct Case {
    std::vector<Byte> Bytes;
    Word CodePage;
  } cases[] = {
      {{0xFF, 0xFE, 0x00, 0x00}, 12000},
      {{0x00, 0x00, 0xFE, 0xFF}, 12001},
      {{0xFF, 0xFE, 0x41, 0x00}, 1200},
      {{0xFE, 0xFF, 0x00, 0x41}, 1201},
      {{0xEF, 0xBB, 0xBF}, 65001},
      {{0xEF, 0xBB}, 0},
      {{0x41, 0x00, 0x42}, 1200},
      {{0x41, 0x00}, 0},
      {{0xFF}, 0},
      {{0xFF, 0xFE}, 1200},
      {{0x00, 0x41, 0x00}, 0},
      {{0x3C, 0x3F, 0x78}, 0},
      {{}, 0},
  };
  for (auto& c : cases) EXPECT_EQ(KvGetCodePage(c.Bytes.data(), static_cast<Integer>(c.Bytes.size())), c.CodePage);
  EXPECT_EQ(KvGetCodePage(nullptr, 4), 0);
}

TEST(KvGetCodePage, StreamsMovePastAMarkOnly) {
  struct Case {
    std::vector<Byte> Bytes;
    Int64 Start;
    Word CodePage;
    Int64 After;
  } cases[] = {
      {{0xEF, 0xBB, 0xBF, 0x3C}, 0, 65001, 3},
      {{0x3C, 0x3F, 0x78}, 0, 0, 0},
      {{0x20, 0xFF, 0xFE, 0x00, 0x00, 0x20}, 1, 12000, 5},
      {{0xFF, 0xFE, 0x3C, 0x00}, 0, 1200, 2},
      {{0x3C, 0x00, 0x3F, 0x00}, 0, 1200, 0},  // a guess, not a mark
      {{0x20, 0xFE, 0xFF}, 1, 1201, 3},
      {{0x20}, 1, 0, 1},  // at the end
  };
  for (auto& c : cases) {
    TMemoryStream* s = New<TMemoryStream>();
    s->WriteBuffer(c.Bytes.data(), static_cast<Int64>(c.Bytes.size()));
    s->SetPosition(c.Start);
    EXPECT_EQ(KvGetCodePage(s), c.CodePage);
    EXPECT_EQ(s->Position(), c.After);
    s->Free();
  }
  EXPECT_THROW(KvGetCodePage(static_cast<TStream*>(nullptr)), EAssertionFailed);
}

}  // namespace
