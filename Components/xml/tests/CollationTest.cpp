#include <gtest/gtest.h>

#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {
const TKvXPathCollationClass Codepoint = TKvXPathCollationCodepoint::StaticClass();
const TKvXPathCollationClass CI = TKvXPathCollationASCIICI::StaticClass();
}  // namespace

TEST(Collation, SameTextAndPos) {
  using namespace std::string_view_literals;
  struct TCase {
    std::u16string_view A, B;
    bool SameCodepoint, SameCI;
  } LCases[] = {
      {u"ab", u"ab", true, true},
      {u"ab", u"AB", false, true},
      {u"\u00C9t\u00E9", u"\u00E9T\u00C9", false, true},  // case beyond ASCII
      {u"\u0394\u03A3", u"\u03B4\u03C3", false, true},    // Greek
      {u"e\u0301", u"\u00E9", false, false},              // canonically equal, not identical
      {u"a\0"sv, u"a", false, false},                     // an ignorable character still counts
      {u"resume", u"r\u00E9sum\u00E9", false, false},     // accents are not case
      {u"", u"", true, true},
  };
  for (const TCase& c : LCases) {
    const String A(c.A), B(c.B);
    SCOPED_TRACE(StringToUtf8(A) + " / " + StringToUtf8(B));
    EXPECT_EQ(Codepoint->SameText(A, B), c.SameCodepoint);
    EXPECT_EQ(CI->SameText(A, B), c.SameCI);
    EXPECT_EQ(Codepoint->SameText(B, A), c.SameCodepoint);
    EXPECT_EQ(CI->SameText(B, A), c.SameCI);
  }
  EXPECT_EQ(Codepoint->Pos(u"B", u"aBc"), 2);
  EXPECT_EQ(CI->Pos(u"B", u"aBc"), 2);
  EXPECT_EQ(CI->Pos(u"b", u"aBc"), 2);
  EXPECT_EQ(Codepoint->Pos(u"b", u"aBc"), 0);
  EXPECT_EQ(Codepoint->Pos(u"", u"abc"), 0);
  EXPECT_EQ(CI->Pos(u"", u"abc"), 0);
  // Pos lowers A to Z only: a non-ASCII capital is not found in lower case.
  EXPECT_TRUE(CI->SameText(u"\u00C9", u"\u00E9"));
  EXPECT_EQ(CI->Pos(u"\u00C9", u"caf\u00E9"), 0);
}

// SameText takes shortcuts for plain ASCII: it must still say exactly what
// Compare says, also for the characters next to the letters ("@[`{") and
// for texts with ignorable or non-ASCII characters.
TEST(Collation, SameTextAgreesWithCompare) {
  using namespace std::string_view_literals;
  const std::u16string_view LTexts[] = {
      u"", u"a", u"A", u"@", u"`", u"[", u"{", u"Z", u"z", u"xmlns:t", u"XMLNS:T", u"xmlns:T", u"xmlns:t ",
      u"xml:space", u"xml:spacE", u"xml:spacÉ", u"xml:spacé", u"a\x01"sv, u"a\0"sv,
      u"\x01"
      u"a"sv,
      u"ab", u"aB", u"a-b", u"a_b", u"İ", u"i", u"I", u"ß", u"ss", u"SS"};
  for (const TKvXPathCollationClass LCollation : {Codepoint, CI})
    for (std::u16string_view a : LTexts)
      for (std::u16string_view b : LTexts) {
        const String A(a), B(b);
        EXPECT_EQ(LCollation->SameText(A, B), LCollation->Compare(A, B) == 0)
            << StringToUtf8(LCollation->ClassName()) << ": " << StringToUtf8(A) << " / " << StringToUtf8(B);
      }
}

TEST(Collation, CompareIsThreeWayInLinguisticOrder) {
  for (TKvXPathCollationClass c : {Codepoint, CI}) {
    EXPECT_EQ(c->Compare(u"a", u"b"), -1);
    EXPECT_EQ(c->Compare(u"b", u"a"), 1);
    EXPECT_EQ(c->Compare(u"abc", u"abc"), 0);
    // Linguistic, not by code point: B (U+0042) sorts after a (U+0061), and
    // an accented letter sorts beside its base letter rather than after z.
    EXPECT_EQ(c->Compare(u"B", u"a"), 1);
    EXPECT_EQ(c->Compare(u"\u00E9", u"z"), -1);
  }
  EXPECT_EQ(CI->Compare(u"ABC", u"abc"), 0);
  EXPECT_NE(Codepoint->Compare(u"ABC", u"abc"), 0);
}
