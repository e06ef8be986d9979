/*
 * Checks a library of helper routines for text, numbers, dates, variants, files, processes and
 * embedded resources. Most tests run a table of inputs with their expected results and name the
 * failing input in the message. File tests work in a scratch folder that is deleted when the test
 * ends. Resource tests share registrations that outlast a single test, so their fixture takes them
 * back afterwards. Expected errors are checked by type, and often by their full message.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "uKvSysUtils.h"

using namespace Korvane;

namespace fs = std::filesystem;

namespace {

// A vector can be compared in one step, so a failure shows missing, extra and reordered entries
// together.
std::vector<String> Lines(const TStrings& AList) {
  std::vector<String> r;
  for (Integer i = 0; i < AList.Count(); ++i) r.push_back(AList.Strings(i));
  return r;
}

// Accepts E and classes derived from it. Other exceptions are not caught here and reach the test
// framework, which fails the test.
template <class E>
void ExpectRaises(const std::function<void()>& AAction, const String& AMessage) {
  try {
    AAction();
    ADD_FAILURE() << "nothing raised, expected: " << StringToUtf8(AMessage);
  } catch (const E& e) {
    EXPECT_EQ(e.Message(), AMessage);
  }
}

// A scratch folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // The process id separates parallel runs, and the counter separates two folders made within
    // one run.
    FPath = fs::temp_directory_path() / ("kv_sysutils_" + std::to_string(getpid()) + "_" + std::to_string(FNext++));
    fs::create_directories(FPath);
  }
  // Runs also when a test leaves early. Symbolic links inside are removed as links, so nothing
  // they point to outside the folder would be deleted.
  ~TempDir() { fs::remove_all(FPath); }
  fs::path operator/(const std::string& AName) const { return FPath / AName; }
  const fs::path& Path() const { return FPath; }

 private:
  static inline int FNext = 0;
  fs::path FPath;
};

void WriteBytes(const fs::path& APath, const std::string& ABytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the next line reads it.
  std::ofstream(APath, std::ios::binary) << ABytes;
}

std::string ReadBytes(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

String ToStr(const fs::path& APath) { return Utf8ToString(APath.string()); }

Word CurrentYear() {
  time_t t = time(nullptr);
  struct tm tmv;
  localtime_r(&t, &tmv);
  // The C library counts tm_year from 1900, so 124 stands for 2024.
  return static_cast<Word>(tmv.tm_year + 1900);
}

// ---------------------------------------------------------------------------

TEST(KvStringIncrement, KeepsTheWidthAndGrowsPastIt) {
  struct Case {
    const char16_t* Text;
    Integer Increment;
    const char16_t* Result;
  };
  const Case cases[] = {
      {u"INV0099", 1, u"INV0100"},
      {u"A99", 1, u"A100"},
      {u"7", 5, u"12"},
      {u"X-001", 10, u"X-011"},
      {u"2024-09", -8, u"2024-01"},
      {u" 12", 1, u" 13"},
      {u"A0", 0, u"A0"},
      {u"A2147483646", 1, u"A2147483647"},
  };
  // Just the digits at the end are counted up, and the result is padded to their old width.
  // "2024-09" with -8 gives 9 - 8 = 1, written as 01; the hyphen is not a minus sign. "A99" needs
  // a third digit and grows to "A100".
  for (const Case& c : cases)
    EXPECT_EQ(KvStringIncrement(c.Text, c.Increment), c.Result) << StringToUtf8(c.Text);
  String year = IntToStr(CurrentYear());
  // Blank text starts a new number from the current year, and the increment plays no part: 7 here
  // and 1 below both end in 00001.
  EXPECT_EQ(KvStringIncrement(u"   ", 7), year + u"00001");
  EXPECT_EQ(KvStringIncrement(u"", 1), year + u"00001");
}

TEST(KvStringIncrement, TextWithoutANumberOrOutOfRangeRaises) {
  // With no digit at the end the number part is empty, which explains the empty quotes in the
  // message. In "12 " the trailing space has the same effect.
  ExpectRaises<EConvertError>([] { KvStringIncrement(u"ABC", 1); }, u"'' is not a valid integer value");
  ExpectRaises<EConvertError>([] { KvStringIncrement(u"12 ", 1); }, u"'' is not a valid integer value");
  // Two different failures: this number does not fit an Integer and cannot be converted, while
  // 2147483647 can be converted and overflows when 1 is added.
  EXPECT_THROW(KvStringIncrement(u"A99999999999", 1), EConvertError);
  EXPECT_THROW(KvStringIncrement(u"A2147483647", 1), EIntOverflow);
}

TEST(KvRound, HalvesGoAwayFromZero) {
  struct Case {
    double Value;
    Integer Decimals;
    double Result;
  };
  // 0.125 and 2.5 are exact in binary and so are true halves; rounding to even would give 0.12 and
  // 2. For 1e17 scaling by 100 gives 1e19, more than an Int64 can hold, yet the value has to come
  // back unchanged.
  const Case cases[] = {
      {2.345, 2, 2.35},
      {-2.345, 2, -2.35},
      {2.344, 2, 2.34},
      {1.5, 0, 2.0},
      {-1.5, 0, -2.0},
      {2.5, 0, 3.0},
      {0.125, 2, 0.13},
      {-0.125, 2, -0.13},
      {2.346, 2, 2.35},
      {-2.346, 2, -2.35},
      {1234.5678, 3, 1234.568},
      {0.0, 4, 0.0},
      {7.0, 2, 7.0},
      {1e17, 2, 1e17},
      {0.4999, 0, 0.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(KvRound(c.Value, c.Decimals), c.Result) << c.Value << " to " << c.Decimals;

  struct ExtendedCase {
    Extended Value;
    Integer Decimals;
    Extended Result;
  };
  const ExtendedCase extendedCases[] = {
      {2.345L, 2, 2.35L},
      {-2.345L, 2, -2.35L},
      {2.344L, 2, 2.34L},
      {1.5L, 0, 2.0L},
      {0.125L, 2, 0.13L},
  };
  // The tolerance is much finer than the step between doubles near 2.35, about 4e-16. A result
  // that had passed through double on the way would miss it.
  for (const ExtendedCase& c : extendedCases)
    EXPECT_NEAR(static_cast<double>(KvRound(c.Value, c.Decimals) - c.Result), 0.0, 1e-17)
        << static_cast<double>(c.Value) << " to " << c.Decimals << " (extended)";
}

TEST(KvRound, OutOfRangeRaisesTheFloatingPointError) {
  // NaN, infinity and a value beyond the Int64 range raise an exception, so no meaningless number
  // is returned.
  for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e19})
    EXPECT_THROW(KvRound(v, 2), EInvalidOp) << v;
  // The number of decimals has limits of its own: -1 and 19 are refused even for a harmless value.
  EXPECT_THROW(KvRound(1.5, -1), EInvalidOp);
  EXPECT_THROW(KvRound(1.5, 19), EInvalidOp);
  EXPECT_THROW(KvRound(Extended(1.5), -1), EInvalidOp);
}

TEST(KvCharCase, EveryCaseOnWideText) {
  struct Case {
    const char16_t* Text;
    TKvCharCase CharCase;
    const char16_t* Result;
  };
  // The camel cases start a new word after each character of the delimiter list, here space and
  // hyphen, and lower the rest of the word. The two FirstLetter cases leave the rest alone, so
  // "HeLLO" becomes "heLLO". The last row is a letter outside the 16-bit range, whose pair has to
  // be mapped as one character.
  const Case cases[] = {
      {u"hello world-wide", rcUpperCamelCase, u"Hello World-Wide"},
      {u"hello world-wide", rcLowerCamelCase, u"hello World-Wide"},
      {u"HELLO WORLD-WIDE", rcLowerCamelCase, u"hello World-Wide"},
      {u"hELLO", rcTitleCase, u"Hello"},
      {u"hELLO", rcNormal, u"hELLO"},
      {u"hELLO", rcUpperCase, u"HELLO"},
      {u"hELLO", rcLowerCase, u"hello"},
      {u"hELLO", rcUpperCaseFirstLetter, u"HELLO"},
      {u"HeLLO", rcLowerCaseFirstLetter, u"heLLO"},
      {u"été à", rcUpperCamelCase, u"Été À"},
      {u"ÉTÉ", rcTitleCase, u"Été"},
      {u"a  b", rcUpperCamelCase, u"A  B"},
      {u"\U00010428\U00010428", rcTitleCase, u"\U00010400\U00010428"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KvCharCase(c.Text, c.CharCase, u" -"), c.Result)
        << StringToUtf8(c.Text) << " " << static_cast<int>(c.CharCase);
  // Goes through the enumeration by number and relies on rcLowerCaseFirstLetter being its last
  // value. A value added behind it would not be covered.
  for (int cc = 0; cc <= static_cast<int>(rcLowerCaseFirstLetter); ++cc)
    EXPECT_EQ(KvCharCase(u"", static_cast<TKvCharCase>(cc), u" "), u"");
}

TEST(KvCharCase, AnsiTextGoesThroughTheSystemCodePage) {
  // "été à" in Windows-1252.
  AnsiString text("\xE9t\xE9 \xE0");
  EXPECT_EQ(KvCharCase(text, rcUpperCase, " ").Bytes(), "\xC9T\xC9 \xC0");
  // E9 becomes C9 at the start of a word but stays E9 inside it. Mapping ASCII letters alone would
  // leave these bytes unchanged.
  EXPECT_EQ(KvCharCase(text, rcUpperCamelCase, " ").Bytes(), "\xC9t\xE9 \xC0");
  EXPECT_EQ(KvCharCase(AnsiString("x-y"), rcUpperCamelCase, "-").Bytes(), "X-Y");
  EXPECT_TRUE(KvCharCase(AnsiString(), rcUpperCase, " ").empty());
}

TEST(KvTokenize, DelimiterCharacters) {
  TStringList tokens, delimiters;
  KvTokenize(u"a, b;;c", &tokens, u",; ", &delimiters);
  EXPECT_EQ(Lines(tokens), (std::vector<String>{u"a", u"b", u"c"}));
  // Each delimiter character is recorded, also where no token lies between two of them: the comma
  // and the space, and both semicolons.
  EXPECT_EQ(Lines(delimiters), (std::vector<String>{u",", u" ", u";", u";"}));

  // The defaults: 31 characters, among them the backslash and both quotes.
  EXPECT_EQ(StringView(cKvTokenDelimiters).size(), 31u);
  tokens.Clear();
  // An empty delimiter argument selects the default set and does not mean that nothing separates.
  KvTokenize(u"f(x)=y\\z'q\"r", &tokens, u"");
  EXPECT_EQ(Lines(tokens), (std::vector<String>{u"f", u"x", u"y", u"z", u"q", u"r"}));

  tokens.Clear();
  KvTokenize(u";;;", &tokens, u";");
  // Text made of delimiters alone yields no tokens at all, not a list of empty ones.
  EXPECT_EQ(tokens.Count(), 0);
  KvTokenize(u"", &tokens, u";");
  EXPECT_EQ(tokens.Count(), 0);
}

TEST(KvTokenize, RegularExpression) {
  struct Case {
    const char16_t* Text;
    const char16_t* Pattern;
    TRegExOptions Options;
    std::vector<String> Pieces;
  };
  // Splitting by pattern keeps empty pieces, so "a1" gives "a" and "". The last row differs: an
  // empty pattern splits at spaces and drops the empty pieces. For "ab" with x* the pattern
  // matches nothing before a, before b and at the end, which leaves "", "a", "b" and "".
  const Case cases[] = {
      {u"a1b22c", u"\\d+", {}, {u"a", u"b", u"c"}},
      {u"a1", u"\\d+", {}, {u"a", u""}},
      {u"1a", u"\\d+", {}, {u"", u"a"}},
      {u"abc", u"\\d+", {}, {u"abc"}},
      {u"", u"\\d+", {}, {u""}},
      {u"aXbxc", u"x", {roIgnoreCase}, {u"a", u"b", u"c"}},
      {u"aXbxc", u"x", {}, {u"aXb", u"c"}},
      {u"l1\nl2", u"^l", {roMultiLine}, {u"", u"1\n", u"2"}},
      {u"a b", u"a # letter\n\\s", {roIgnorePatternSpace}, {u"", u"b"}},
      {u"é1É", u"\\d", {}, {u"é", u"É"}},
      // Empty matches move on one character, never into a surrogate pair.
      {u"ab", u"x*", {}, {u"", u"a", u"b", u""}},
      {u"\U0001F600", u"x*", {}, {u"", u"\U0001F600", u""}},
      {u"  a   b  ", u"", {}, {u"a", u"b"}},
  };
  for (const Case& c : cases) {
    TStringList pieces;
    // With the list as first argument the call goes to the pattern version; text first would treat
    // the third argument as single delimiter characters.
    KvTokenize(&pieces, c.Text, c.Pattern, c.Options);
    EXPECT_EQ(Lines(pieces), c.Pieces) << StringToUtf8(c.Text) << " / " << StringToUtf8(c.Pattern);
  }
  // A lone surrogate in the text is no reason to fail.
  TStringList pieces;
  String odd = String(u"a1") + char16_t(0xD800) + u"2b";
  KvTokenize(&pieces, odd, u"\\d");
  EXPECT_EQ(pieces.Count(), 3);
  // The lone surrogate stands between the two digits and has to come out unchanged, not as a
  // replacement character.
  EXPECT_EQ(pieces.Strings(1), String(1, char16_t(0xD800)));

  try {
    KvTokenize(&pieces, u"x", u"(");
    ADD_FAILURE() << "a bad pattern was accepted";
  } catch (const ERegularExpressionError& e) {
    // The message must say where the pattern went wrong. The open bracket is the whole pattern, so
    // the error is found at offset 1, behind it.
    EXPECT_NE(e.Message().find(u"offset 1"), String::npos) << StringToUtf8(e.Message());
  }
}

TEST(KvLists, StringToListAndBack) {
  struct Case {
    const char16_t* Text;
    const char16_t* Delimiter;
    std::vector<String> Items;
  };
  // Empty items are kept, including one behind a final delimiter, so "a||b|" has four. Empty text
  // gives one empty item and not an empty list. The delimiter may be longer than one character and
  // is matched with its case.
  const Case cases[] = {
      {u"a||b|", u"|", {u"a", u"", u"b", u""}},
      {u"ab--cd--", u"--", {u"ab", u"cd", u""}},
      {u"abc", u"|", {u"abc"}},
      {u"a|b", u"", {u"a|b"}},
      {u"", u"|", {u""}},
      {u"aXbxc", u"x", {u"aXb", u"c"}},
  };
  for (const Case& c : cases) {
    TStringList list;
    KvStringToList(c.Text, c.Delimiter, &list);
    EXPECT_EQ(Lines(list), c.Items) << StringToUtf8(c.Text);
    // Joining must restore the text exactly. The row with an empty delimiter, where the text was
    // not cut, is left out.
    if (*c.Delimiter) {
      EXPECT_EQ(KvListToString(&list, c.Delimiter), c.Text);
    }
  }
  TStringList xy;
  xy.Add(u"x");
  xy.Add(u"y");
  EXPECT_EQ(KvListToString(&xy, u", "), u"x, y");
  TStringList empty;
  // A list without items and a list with one empty item both join to empty text, so the way back
  // cannot tell them apart.
  EXPECT_EQ(KvListToString(&empty, u", "), u"");
}

TEST(KvPad, LeftAndRight) {
  EXPECT_EQ(KvPadLeft(7, 3, u'0'), u"007");
  EXPECT_EQ(KvPadLeft(u"abcd", 2, u'0'), u"abcd");
  // A zero character as filler is replaced by a space, so no zeros get into the text.
  EXPECT_EQ(KvPadLeft(u"ab", 4, Char(0)), u"  ab");
  // This number needs more than 32 bits. It has 11 digits and therefore receives one zero.
  EXPECT_EQ(KvPadLeft(Int64(12345678901), 12, u'0'), u"012345678901");
  // The sign counts towards the width, so one space is enough to reach three characters.
  EXPECT_EQ(KvPadLeft(-7, 3, u' '), u" -7");
  EXPECT_EQ(KvPadLeft(u"x", -1, u'0'), u"x");
  EXPECT_EQ(KvPadRight(u"ab", 4, u'.'), u"ab..");
  EXPECT_EQ(KvPadRight(u"ab", 4, Char(0)), u"ab  ");
  // The width is a minimum: text that is already longer is returned whole.
  EXPECT_EQ(KvPadRight(u"abcd", 2, u'.'), u"abcd");
}

TEST(KvAge, WholeYears) {
  TDateTime ref = EncodeDate(2024, 3, 1);
  // Born on 2 March and asked on 1 March: the 24th birthday is one day away, so 24 calendar years
  // count as 23.
  EXPECT_EQ(KvAge(ref, EncodeDate(2000, 3, 2)), 23);
  EXPECT_EQ(KvAge(ref, EncodeDate(2000, 3, 1)), 24);
  EXPECT_EQ(KvAge(ref, EncodeDate(2000, 2, 29)), 24);
  // A birthday on 29 February is not yet reached on 28 February, even in a year that has no 29th.
  EXPECT_EQ(KvAge(EncodeDate(2001, 2, 28), EncodeDate(2000, 2, 29)), 0);
  EXPECT_EQ(KvAge(ref, EncodeDate(2000, 4, 1)), 23);
  // Zero and negative dates count as no birth date and give 0. Otherwise the zero date, 30
  // December 1899, would make a person of 124.
  EXPECT_EQ(KvAge(ref, TDateTime(0.0)), 0);
  EXPECT_EQ(KvAge(ref, TDateTime(-5.0)), 0);
  EXPECT_EQ(KvAge(ref, TDateTime(0.5)), 124);  // noon of the zero date is after it
  Word y = CurrentYear();
  // A birthday on 1 January has been reached on every day of the year, so the result does not
  // depend on the day the test runs.
  EXPECT_EQ(KvAge(EncodeDate(static_cast<Word>(y - 30), 1, 1)), 30);
}

TEST(KvComparisons, TextGuidAndVariants) {
  EXPECT_TRUE(KvSameText(u"Hello", u"hELLO"));
  EXPECT_FALSE(KvSameText(u"É", u"é"));  // ASCII case only
  EXPECT_TRUE(KvSameText(AnsiString("ABC"), AnsiString("abc")));
  EXPECT_FALSE(KvSameText(AnsiString("\xC9"), AnsiString("\xE9")));
  EXPECT_TRUE(KvSameTrimmedText(u" \tabc\r\n", u"ABC"));
  EXPECT_FALSE(KvSameTrimmedText(u"a b", u"ab"));

  // The text looked for comes first and the text searched second. An empty text is never found
  // here, unlike in many search functions.
  EXPECT_TRUE(KvContainsText(u"WORLD", u"hello world"));
  EXPECT_FALSE(KvContainsText(u"", u"hello"));
  EXPECT_FALSE(KvContainsText(u"worlds", u"hello world"));
  EXPECT_TRUE(KvContainsText(AnsiString("LO W"), AnsiString("hello world")));

  EXPECT_TRUE(KvStrInSet(u"b", {u"a", u"b"}));
  // In contrast to the comparisons above, membership in the set respects case.
  EXPECT_FALSE(KvStrInSet(u"B", {u"a", u"b"}));
  EXPECT_FALSE(KvStrInSet(u"a", {}));

  constexpr TGUID g1 = TGUID::Parse("{00000000-0000-0000-C000-000000000046}");
  constexpr TGUID g2 = TGUID::Parse("{00000000-0000-0000-C000-000000000047}");
  EXPECT_TRUE(KvSameGuid(g1, g1));
  EXPECT_FALSE(KvSameGuid(g1, g2));

  EXPECT_TRUE(KvSameVar(Variant(1), Variant(1)));
  EXPECT_FALSE(KvSameVar(Variant(1), Variant(1.0)));  // same value, other type
  EXPECT_TRUE(KvSameVar(Variant(u"x"), Variant(u"x")));
  EXPECT_FALSE(KvSameVar(Variant(u"x"), Variant(u"y")));
  EXPECT_TRUE(KvSameVar(Variant::Null(), Variant::Null()));

  Variant a = VarArrayOf({1, u"two"}), longer = VarArrayOf({1, u"two", 3}), other = VarArrayOf({1, u"2"});
  EXPECT_TRUE(KvSameArray(a, a));
  EXPECT_TRUE(KvSameArray(a, longer));   // elements beyond the first array are not looked at
  EXPECT_FALSE(KvSameArray(longer, a));  // reading past the second array's end
  EXPECT_FALSE(KvSameArray(a, other));
  // A plain value on either side makes the arrays unequal; it does not raise.
  EXPECT_FALSE(KvSameArray(Variant(1), a));
  EXPECT_FALSE(KvSameArray(a, Variant(1)));
}

TEST(KvComparisons, CharactersAndBits) {
  EXPECT_TRUE(KvCharInSet('a', TSysCharSet{'a', 'b'}));
  EXPECT_TRUE(KvCharInSet(u'b', TSysCharSet{'a', 'b'}));
  // U+0161 and U+0162 would be 'a' and 'b' if the high byte were dropped.
  EXPECT_FALSE(KvCharInSet(char16_t(0x0161), TSysCharSet{'a', 'b'}));
  EXPECT_FALSE(KvCharInSet(char16_t(0x0162), TSysCharSet{'a', 'b'}));
  // E9 fits into a byte, so it may be in the set. It has to be matched as 233 even where char is
  // signed and the same byte is negative.
  EXPECT_TRUE(KvCharInSet(char16_t(0xE9), TSysCharSet{'\xE9'}));

  for (char c : {'\n', '\r', ' ', ')', ',', ';'}) {
    EXPECT_TRUE(KvIsNameDelimiter(c)) << c;
    EXPECT_TRUE(KvIsNameDelimiter(static_cast<WideChar>(c))) << c;
  }
  // Only the closing bracket ends a name; the opening one does not, and neither does a tab.
  for (char c : {'(', '\t', 'a', '.'}) EXPECT_FALSE(KvIsNameDelimiter(c)) << c;
  EXPECT_FALSE(KvIsNameDelimiter(char16_t(0x0120)));  // ' ' + 256
  EXPECT_TRUE(KvIsLiteral('"'));
  EXPECT_TRUE(KvIsLiteral(u'\''));
  EXPECT_FALSE(KvIsLiteral(u'`'));
  // 0x0127 is the apostrophe, 0x27, plus 256, so dropping the high byte would wrongly give a
  // match.
  EXPECT_FALSE(KvIsLiteral(char16_t(0x0127)));

  EXPECT_TRUE(KvIsUppercase(u""));
  EXPECT_TRUE(KvIsUppercase(u"ABC-1"));
  // Just the letters a to z count as lower case, so an accented small letter does not make the
  // answer false.
  EXPECT_TRUE(KvIsUppercase(u"é"));
  EXPECT_FALSE(KvIsUppercase(u"aBC"));

  // Bits are numbered from 1. The value 5 is binary 101, which has bits 1 and 3 set and bit 2
  // clear.
  EXPECT_TRUE(KvIsBitChecked(5, 3));
  EXPECT_FALSE(KvIsBitChecked(5, 2));
  EXPECT_TRUE(KvIsBitChecked(5, 1));
  EXPECT_TRUE(KvIsBitChecked(std::numeric_limits<Integer>::min(), 32));
  // In -1 all 32 bits are set, so false here comes from the bit number being outside 1 to 32.
  EXPECT_FALSE(KvIsBitChecked(-1, 0));
  EXPECT_FALSE(KvIsBitChecked(-1, 33));

  // Positions count from 1, which leaves 0 free to mean not found.
  EXPECT_EQ(KvLastPos(u"a.b.c", u'.'), 4);
  EXPECT_EQ(KvLastPos(u"abc", u'.'), 0);
  EXPECT_EQ(KvLastPos(u"", u'.'), 0);
}

TEST(KvStrings, CuttingAndTrimming) {
  EXPECT_EQ(KvLeft(u"abcdef", 2), u"ab");
  EXPECT_EQ(KvLeft(u"ab", 5), u"ab");
  // Counts outside the text are brought into range: a negative one gives nothing, one that is too
  // large gives the whole text.
  EXPECT_EQ(KvLeft(u"ab", -1), u"");
  EXPECT_EQ(KvRight(u"abcdef", 2), u"ef");
  EXPECT_EQ(KvRight(u"ab", 2), u"ab");
  EXPECT_EQ(KvRight(u"ab", 9), u"ab");
  EXPECT_EQ(KvRight(u"ab", 0), u"");
  EXPECT_EQ(KvAnsiCopy(AnsiString("abcdef"), 2, 3).Bytes(), "bcd");
  EXPECT_EQ(KvAnsiCopy(AnsiString("abc"), 3, 10).Bytes(), "c");
  EXPECT_EQ(KvAnsiCopy(AnsiString("abc"), 4, 1).Bytes(), "");
  // A start of 0 is treated as 1 and still returns two characters; a start behind the end returns
  // nothing.
  EXPECT_EQ(KvAnsiCopy(AnsiString("abc"), 0, 2).Bytes(), "ab");
  // Written as a subtraction because 2147483648 is no int, so the minus sign would be applied to a
  // wider type.
  EXPECT_EQ(KvIntToAnsiStr(-2147483647 - 1).Bytes(), "-2147483648");
  EXPECT_EQ(KvIntToAnsiStr(0).CodePage(), CP_ACP);

  // Trimming removes everything up to and including the space character, control characters too,
  // but leaves such characters inside the text alone.
  EXPECT_EQ(KvTrim(u"\x01 a b\t\r\n"), u"a b");
  EXPECT_EQ(KvTrimLeft(u"  a "), u"a ");
  EXPECT_EQ(KvTrimRight(u"  a "), u"  a");
  EXPECT_EQ(KvTrim(AnsiString("\x01 a\xA0 \x20")).Bytes(), "a\xA0");
  EXPECT_EQ(KvTrim(u"\u00A0a"), u"\u00A0a");  // only characters up to the space

  EXPECT_EQ(KvNormalizeSpace(u"  a   b  "), u"a b");
  // Just runs of spaces are merged. The single space behind the tab stays, and tab and line break
  // are not turned into spaces.
  EXPECT_EQ(KvNormalizeSpace(u"a\t b\nc"), u"a\t b\nc");
  EXPECT_EQ(KvNormalizeSpace(u"   "), u"");

  // The outer blanks go first, then the double quotes and then the single quotes inside them.
  // Quotes in the middle of a text, as in the last check, stay.
  EXPECT_EQ(KvStripLiterals(u"  \"'it's'\"\r\n"), u"it's");
  EXPECT_EQ(KvStripLiterals(u"\"\""), u"");
  EXPECT_EQ(KvStripLiterals(u"a \"b\" c"), u"a \"b\" c");
}

// In the first check the order of the pairs decides the result: "a-b" becomes "b-b" and then
// "c-c". One pass with both pairs together would give "b-c".
TEST(KvStrings, StringReplaceInArrayOrder) {
  // Each step works on the result of the one before.
  EXPECT_EQ(KvStringReplace(u"a-b", {u"a", u"b"}, {u"b", u"c"}, {rfReplaceAll}), u"c-c");
  EXPECT_EQ(KvStringReplace(u"A-a", {u"a"}, {u"x"}, {rfReplaceAll, rfIgnoreCase}), u"x-x");
  // Without rfReplaceAll a pair replaces its first match and leaves the others.
  EXPECT_EQ(KvStringReplace(u"a-a", {u"a"}, {u"x"}, {}), u"x-a");
  EXPECT_EQ(KvStringReplace(u"abc", {}, {}, {rfReplaceAll}), u"abc");
  try {
    // Every search text needs its replacement, so lists of different length are an assertion
    // failure and nothing is replaced.
    KvStringReplace(u"abc", {u"a", u"b"}, {u"x"}, {rfReplaceAll});
    ADD_FAILURE() << "arrays of different lengths were accepted";
  } catch (const EAssertionFailed& e) {
    // Searching backwards from position 0 tests the beginning of the message. What follows the
    // fixed words is not compared.
    EXPECT_EQ(e.Message().rfind(u"Assertion failure", 0), 0u) << StringToUtf8(e.Message());
  }
}

TEST(KvStrings, IfPicksOneOfTwo) {
  // A String on the expected side makes this a comparison of text and not of two pointers to
  // literals.
  EXPECT_EQ(KvIf(true, u"yes", u"no"), String(u"yes"));
  EXPECT_EQ(KvIf(false, u"yes", u"no"), String(u"no"));
  EXPECT_EQ(KvIf(false, String(u"a"), String(u"b")), u"b");
  EXPECT_EQ(KvIf(true, u'a', u'b'), u'a');
  EXPECT_EQ(KvIf(false, 1, 2), 2);
  EXPECT_EQ(KvIf(true, 1.5, 2.5), 1.5);
  EXPECT_FALSE(KvIf(true, false, true));
  Variant v = KvIf(false, Variant(1), Variant(u"x"));
  // The chosen variant comes back with its own type; the integer in the other branch has no
  // influence on it.
  EXPECT_EQ(v.VarType(), varUString);
}

// ---------------------------------------------------------------------------

TEST(KvSystem, ProcessAndUserQueries) {
  EXPECT_EQ(IsCPU64(), sizeof(void*) == 8);
  EXPECT_FALSE(IsWow64());
  EXPECT_EQ(IsOS64(), IsCPU64());

  DWORD self = KvGetCurrentThreadId();
  EXPECT_EQ(self, static_cast<DWORD>(gettid()));
  DWORD other = 0;
  // The thread is joined within the same statement, so its id has been stored before the next line
  // reads it.
  std::thread([&] { other = KvGetCurrentThreadId(); }).join();
  EXPECT_NE(other, self);
  EXPECT_NE(other, 0u);

  String name = KvGetComputerName();
  EXPECT_FALSE(name.empty());
  // The name has the form of a Windows computer name: at most 15 characters, in capitals and
  // without the domain behind a dot.
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(name.find(u'.'), String::npos);
  EXPECT_EQ(name, AnsiUpperCase(name));

  struct passwd* pw = getpwuid(geteuid());
  // A user id need not have an entry in the password database, as is common in containers. The
  // expected name is then the number itself.
  String expected = pw ? Utf8ToString(pw->pw_name) : IntToStr(static_cast<int64_t>(geteuid()));
  EXPECT_EQ(KvGetUserName(), expected);
  String domain = u"stale";
  EXPECT_EQ(KvGetUserName(domain), expected);
  // The starting value shows that the argument is really written. Linux reports "(none)" when no
  // domain is set, and that text must not be passed on.
  EXPECT_NE(domain, u"stale");
  EXPECT_NE(domain, u"(none)");

  EXPECT_NO_THROW(KvGetComputerDescription());
}

TEST(KvSystem, Is64BitFileReadsTheHeaders) {
  TempDir dir;
  // Builds a file image of zero bytes and places the given parts at their offsets. A part has to
  // lie within the size, or the image would grow and no longer have the length the case asks for.
  auto header = [](std::initializer_list<std::pair<size_t, std::string>> AParts, size_t ASize) {
    std::string b(ASize, '\0');
    for (const auto& [at, bytes] : AParts) b.replace(at, bytes.size(), bytes);
    return b;
  };
  // A little-endian 128. Offset 60 of an MZ file holds the place of the PE header, and the
  // explicit length keeps the three zeros.
  const std::string peAt128("\x80\0\0\0", 4);
  struct Case {
    const char* Name;
    std::string Bytes;
    bool Is64;
  };
  // The two bytes behind the PE signature name the processor in little-endian order: 8664 and AA64
  // are 64-bit, 014C is 32-bit. The ELF mark is split into two literals because the E would
  // otherwise be read as a further hex digit of \x7F.
  const Case cases[] = {
      // Not a Windows image, whatever its word size.
      {"elf64", header({{0,
                         "\x7F"
                         "ELF\x02\x01"}},
                       64),
       false},
      {"elf32", header({{0,
                         "\x7F"
                         "ELF\x01\x01"}},
                       64),
       false},
      {"pe-x64", header({{0, "MZ"}, {60, peAt128}, {128, std::string("PE\0\0\x64\x86", 6)}}, 400), true},
      {"pe-arm64", header({{0, "MZ"}, {60, peAt128}, {128, std::string("PE\0\0\x64\xAA", 6)}}, 400), true},
      {"pe-x86", header({{0, "MZ"}, {60, peAt128}, {128, std::string("PE\0\0\x4C\x01", 6)}}, 400), false},
      {"mz-only", header({{0, "MZ"}}, 400), false},
      {"mz-no-pe", header({{0, "MZ"}, {60, peAt128}, {128, "NE"}}, 400), false},
      {"text", std::string(64, 'x'), false},
  };
  for (const Case& c : cases) {
    WriteBytes(dir / c.Name, c.Bytes);
    EXPECT_EQ(Is64BitFile(ToStr(dir / c.Name)), c.Is64) << c.Name;
  }

  // Shorter than the headers: the read error.
  WriteBytes(dir / "short",
             "\x7F"
             "ELF");
  EXPECT_THROW(Is64BitFile(ToStr(dir / "short")), EReadError);
  WriteBytes(dir / "pe-cut", header({{0, "MZ"}, {60, peAt128}}, 200));
  // The file has 200 bytes and its header is said to start at 128. The 72 bytes left are too few,
  // so reading fails before the signature is judged; the 400-byte files get as far as an answer.
  EXPECT_THROW(Is64BitFile(ToStr(dir / "pe-cut")), EReadError);
  EXPECT_THROW(Is64BitFile(ToStr(dir / "missing")), EFOpenError);
  EXPECT_THROW(Is64BitFile(u"kv-no-such-program-anywhere"), EFOpenError);
  // A bare name is found on the search path.
  EXPECT_EQ(Is64BitFile(u"sh"), Is64BitFile(u"/bin/sh"));
  EXPECT_FALSE(Is64BitFile(u"/proc/self/exe"));
}

TEST(KvFiles, SaveAndLoadInCodePages) {
  TempDir dir;
  String path = ToStr(dir / "t.txt");
  const String text = u"é€\U0001F600";

  struct Case {
    Word CodePage;
    bool Bom;
    std::string Bytes;
  };
  // The UTF-16 and UTF-32 rows give their lengths because they contain zeros: 2 + 4 units of 2
  // bytes make 10, and 4 + 3 characters of 4 bytes make 16.
  const Case cases[] = {
      {CP_UTF8, true, "\xEF\xBB\xBF\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {CP_UTF16LE, true, std::string("\xFF\xFE\xE9\x00\xAC\x20\x3D\xD8\x00\xDE", 10)},
      {CP_UTF16BE, true, std::string("\xFE\xFF\x00\xE9\x20\xAC\xD8\x3D\xDE\x00", 10)},
      {CP_UTF32LE, true, std::string("\xFF\xFE\0\0\xE9\0\0\0\xAC\x20\0\0\x00\xF6\x01\0", 16)},
      {CP_UTF32BE, true, std::string("\0\0\xFE\xFF\0\0\0\xE9\0\0\x20\xAC\0\x01\xF6\x00", 16)},
  };
  for (const Case& c : cases) {
    KvSaveString(path, text, c.CodePage, c.Bom);
    EXPECT_EQ(ReadBytes(dir / "t.txt"), c.Bytes) << c.CodePage;
    // The loader is not told the code page, so it has to recognise it from the mark alone.
    EXPECT_EQ(KvLoadStringFromFile(path), text) << c.CodePage;
  }
  KvSaveString(path, text, CP_UTF8, false);
  EXPECT_EQ(ReadBytes(dir / "t.txt"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");

  // Without a mark the system's ANSI code page (1252) is assumed.
  KvSaveString(path, u"é€?", 1252, true);
  // A mark was asked for, but 1252 has none, so the file holds just the three characters.
  EXPECT_EQ(ReadBytes(dir / "t.txt"), "\xE9\x80?");
  EXPECT_EQ(KvLoadStringFromFile(path), u"é€?");

  // ANSI text: converted to the target, or kept with -1.
  KvSaveString(path, AnsiString("\xE9"), 1252, CP_UTF8, true);
  EXPECT_EQ(ReadBytes(dir / "t.txt"), "\xEF\xBB\xBF\xC3\xA9");
  // The target -1 writes the bytes as they are; the same byte became C3 A9 when UTF-8 was the
  // target.
  KvSaveString(path, AnsiString("\xE9"), 1252, -1, false);
  EXPECT_EQ(ReadBytes(dir / "t.txt"), "\xE9");
  // For a UTF8String the short form writes UTF-8 with its mark, which lets the loader read it back
  // correctly.
  KvSaveString(path, UTF8String("\xC3\xA9"));
  EXPECT_EQ(ReadBytes(dir / "t.txt"), "\xEF\xBB\xBF\xC3\xA9");
  EXPECT_EQ(KvLoadStringFromFile(path), u"é");

  KvSaveString(path, String(), CP_UTF8, false);
  EXPECT_EQ(KvLoadStringFromFile(path), u"");
  EXPECT_THROW(KvLoadStringFromFile(ToStr(dir / "missing")), EFOpenError);
}

TEST(KvFiles, FindFilesWalksFoldersButNotLinksOrDotFolders) {
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b/c");
  fs::create_directories(dir / ".hidden");
  WriteBytes(dir / "target.txt", "1");
  WriteBytes(dir / "a/Target.TXT", "2");
  WriteBytes(dir / "b/c/TARGET.txt", "3");
  WriteBytes(dir / ".hidden/target.txt", "4");
  WriteBytes(dir / "b/other.txt", "5");
  fs::create_directory_symlink(dir / "a", dir / "b/link");  // would find a/Target.TXT twice
  // A link to a file counts as a match under its own name, wherever it points. Links to folders
  // are not followed.
  fs::create_symlink(dir / "b/other.txt", dir / "b/c/target.txt");
  fs::create_directories(dir / "b/target.txt");  // a folder is searched, never a match

  TStringList found;
  found.Add(u"already there");
  std::string root = dir.Path().string();
  // The result is the number of entries in the list, including the one that was there before: 1 +
  // 4 matches. Names are compared without regard to case.
  EXPECT_EQ(KvFindFiles(Utf8ToString(root), u"target.txt", &found), 5);
  EXPECT_EQ(Lines(found), (std::vector<String>{
                              u"already there",
                              Utf8ToString(root + "/a/Target.TXT"),
                              Utf8ToString(root + "/b/c/TARGET.txt"),
                              Utf8ToString(root + "/b/c/target.txt"),
                              Utf8ToString(root + "/target.txt"),
                          }));
  found.Clear();
  // A slash at the end of the start folder must not appear twice in the paths found.
  EXPECT_EQ(KvFindFiles(Utf8ToString(root + "/"), u"other.txt", &found), 1);
  EXPECT_EQ(found.Strings(0), Utf8ToString(root + "/b/other.txt"));
  // A folder that does not exist adds nothing and raises nothing. The 1 is the entry left from the
  // previous search.
  EXPECT_EQ(KvFindFiles(Utf8ToString(root + "/nowhere"), u"x", &found), 1);
}

// ---------------------------------------------------------------------------

class KvResources : public ::testing::Test {
 protected:
  // Registrations are kept outside the fixture, so one left behind would be found by the next
  // test. Both names are removed from both modules, whether or not the test registered them.
  void TearDown() override {
    for (TKvResourceModule m : {TKvResourceModule::rmLibrary, TKvResourceModule::rmProgram})
      for (const char16_t* name : {u"GREETING", u"EMPTY"}) KvUnregisterResource(m, name, RT_RCDATA);
  }
  static std::string ReadAll(TStream* AStream) {
    // Reads as many bytes as the stream is long, so the stream has to stand at its beginning.
    std::string r(static_cast<size_t>(AStream->Size()), '\0');
    AStream->ReadBuffer(r.data(), static_cast<Int64>(r.size()));
    return r;
  }
};

TEST_F(KvResources, FoundByNameInTheLibraryFirst) {
  const char hello[] = "h\xC3\xA9llo";
  // The terminating zero of the array is not part of the resource, hence the size less one.
  KvRegisterResource(TKvResourceModule::rmProgram, u"GREETING", RT_RCDATA, hello, sizeof hello - 1);
  TResourceStream* s = KvFindResource(u"greeting", RT_RCDATA);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadAll(s), "h\xC3\xA9llo");
  EXPECT_THROW(s->Write("x", 1), EStreamError);
  // The caller owns the stream it gets and has to free it.
  s->Free();
  EXPECT_EQ(KvFindResource(u"GREETING", CP_UTF8, RT_RCDATA), u"héllo");
  // The code page is the caller's claim about the bytes. C3 A9 read as 1252 gives two characters
  // where UTF-8 gives one.
  EXPECT_EQ(KvGetResource(u"GREETING", 1252, RT_RCDATA), u"hÃ©llo");
  EXPECT_EQ(KvFindResource(u"GREETING", u"#23"), nullptr);  // another type

  KvRegisterResource(TKvResourceModule::rmLibrary, u"Greeting", RT_RCDATA, "lib", 3);
  // The library's entry hides the program's entry of the same name, which differs in case here.
  // Once it is removed, the program's text is found again.
  EXPECT_EQ(KvFindResource(u"GREETING", CP_UTF8, RT_RCDATA), u"lib");
  KvUnregisterResource(TKvResourceModule::rmLibrary, u"GREETING", RT_RCDATA);
  EXPECT_EQ(KvFindResource(u"GREETING", CP_UTF8, RT_RCDATA), u"héllo");
  // Registering again replaces.
  KvRegisterResource(TKvResourceModule::rmProgram, u"GREETING", RT_RCDATA, "new", 3);
  EXPECT_EQ(KvFindResource(u"GREETING", CP_UTF8, RT_RCDATA), u"new");
}

TEST_F(KvResources, MissingResourcesRaiseWithTheirName) {
  // The Find functions report an unknown name quietly, with null or empty text; the Get functions
  // raise instead.
  EXPECT_EQ(KvFindResource(u"NOPE", RT_RCDATA), nullptr);
  EXPECT_EQ(KvFindResource(u"NOPE", CP_UTF8, RT_RCDATA), u"");
  try {
    KvGetResource(u"NOPE", RT_RCDATA);
    ADD_FAILURE() << "nothing raised";
  } catch (const Exception& e) {
    // The handler would also accept derived classes, so the name makes sure that plain Exception
    // was raised.
    EXPECT_EQ(e.ClassName(), u"Exception");
    EXPECT_EQ(e.Message(), u"There is no resource with the name: NOPE");
  }
  ExpectRaises<Exception>([] { KvGetResource(u"NOPE", CP_UTF8, RT_RCDATA); },
                          u"There is no resource with the name: NOPE");
  // An empty resource exists as a stream but gives no text.
  KvRegisterResource(TKvResourceModule::rmProgram, u"EMPTY", RT_RCDATA, nullptr, 0);
  TResourceStream* s = KvGetResource(u"EMPTY", RT_RCDATA);
  EXPECT_EQ(s->Size(), 0);
  s->Free();
  // As text, an empty resource cannot be told from an absent one, so this call raises the same
  // error, although the stream version above succeeded with size 0.
  ExpectRaises<Exception>([] { KvGetResource(u"EMPTY", CP_UTF8, RT_RCDATA); },
                          u"There is no resource with the name: EMPTY");
}

}  // namespace
