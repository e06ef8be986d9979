// XML-schema lexical forms: to text, from text, Variants and values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <unistd.h>

#include "../../common/tests/KvTestEnv.h"
#include "uKvXMLUtils.h"
#include "uKvXSTypes.h"

using namespace Korvane;

namespace {

// Narrow text for traces, failure messages and comparisons with std::string.
std::string U8(const String& s) { return StringToUtf8(s); }

// Adds a day number and a fraction of a day. The callers pass dates in 2024, whose day number is
// positive, so the time simply counts forward from midnight.
TDateTime DT(Word y, Word mo, Word d, Word h, Word mi, Word s, Word z) {
  return TDateTime(EncodeDate(y, mo, d) + EncodeTime(h, mi, s, z));
}

// Returns a placeholder when nothing is thrown, so that a comparison with the expected message
// fails with readable text. Exceptions outside the Exception family pass through to gtest.
template <class F>
std::string MessageOf(F AFunc) {
  try {
    AFunc();
  } catch (const Exception& e) {
    return U8(e.Message());
  }
  return "<no exception>";
}

// A file name of this process's own, so that parallel runs do not meet.
std::string TempName(const char* ASuffix) { return "/tmp/kvxml_lexical_" + std::to_string(getpid()) + ASuffix; }

// Collects standard output until the command closes it; error output is included only if the
// command redirects it. The exit status is not passed on, so callers judge by the text: a row
// count, a sample count or a word in it. If the pipe cannot be opened the result is empty, which
// those checks then report.
std::string RunCommand(const std::string& ACmd) {
  std::string out;
  FILE* p = popen(ACmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Zone names under Etc have the POSIX sign, so GMT-1 lies one hour ahead of UTC. It has no
// daylight saving, which keeps the expected offset at +01:00 for any date. gtest builds a new
// fixture for each test, so the zone object lives for one test.
class PlusOneZone : public ::testing::Test {
 protected:
  KvTest::ScopedTimeZone FZone{"Etc/GMT-1"};
};

TEST_F(PlusOneZone, DateTimeTextsInEveryZoneForm) {
  const TDateTime v = DT(2024, 3, 5, 7, 8, 9, 10);
  EXPECT_EQ(KvDateTimeToXML(v, tzfNA), u"2024-03-05T07:08:09.010");
  // In UTC the date-time is written without its 10 milliseconds, while the time-only form a few
  // lines down keeps them.
  EXPECT_EQ(KvDateTimeToXML(v, tzfUTC), u"2024-03-05T06:08:09Z");
  EXPECT_EQ(KvDateTimeToXML(v, tzfOffset), u"2024-03-05T07:08:09.010+01:00");
  EXPECT_EQ(KvDateTimeToXML(v, xdtfTimezone), u"2024-03-05T07:08:09.010+01:00");
  EXPECT_EQ(KvTimeToXML(v, tzfUTC), u"06:08:09.010Z");
  EXPECT_EQ(KvTimeToXML(v, tzfNA), u"07:08:09.010");
  EXPECT_EQ(KvTimeToXML(v, xdtfLocal), u"07:08:09.010");
  EXPECT_EQ(KvDateToXML(v, tzfNA), u"2024-03-05");
  EXPECT_EQ(KvDateToXML(v, tzfOffset), u"2024-03-05+01:00");
  // Half past midnight in this zone is 23:30 UTC of the day before, so the date itself moves back.
  EXPECT_EQ(KvDateToXML(DT(2024, 3, 5, 0, 30, 0, 0), tzfUTC), u"2024-03-04Z");
}

TEST_F(PlusOneZone, ReadersFollowTheZoneTable) {
  // The expected wall time for most rows. For example, 08:08:09+02:00 is 06:08:09 UTC, which is
  // 07:08:09 one hour ahead of UTC. With tzfNA a text without a zone is taken as local time and
  // one with a zone is converted; tzfOffset converts as well but insists on a zone; tzfUTC insists
  // on a zone and gives the UTC time.
  const double LLocal = DT(2024, 3, 5, 7, 8, 9, 0);
  struct TCase {
    const char16_t* Text;
    TKvTimeZoneFormat Format;
    double Expected;  // -1: the time-zone exception
  } LCases[] = {
      {u"2024-03-05T07:08:09", tzfNA, LLocal},
      {u"2024-03-05T07:08:09", tzfOffset, -1},
      {u"2024-03-05T07:08:09", tzfUTC, -1},
      {u"2024-03-05T08:08:09+02:00", tzfNA, LLocal},
      {u"2024-03-05T08:08:09+02:00", tzfOffset, LLocal},
      {u"2024-03-05T07:08:09+02:00", tzfUTC, DT(2024, 3, 5, 5, 8, 9, 0)},
      {u"2024-03-05T06:08:09Z", tzfNA, LLocal},
      {u"2024-03-05T06:08:09Z", tzfOffset, LLocal},
      {u"2024-03-05T06:08:09Z", tzfUTC, DT(2024, 3, 5, 6, 8, 9, 0)},
      {u"", tzfOffset, 0},
      {u"0", tzfUTC, 0},
  };
  // The last two rows are exempt from the zone rule: empty text and a plain 0 give zero even where
  // the format demands a zone.
  for (const auto& c : LCases) {
    SCOPED_TRACE(U8(c.Text));
    // Minus one can serve as the marker because the genuine expectations are zero or more.
    if (c.Expected < 0) {
      EXPECT_EQ(MessageOf([&] { KvXMLToDateTime(c.Text, c.Format); }),
                "The XMLDateTime value did not contain timezone information!");
      // The Def form turns the same failure into the caller's default.
      EXPECT_EQ(double(KvXMLToDateTimeDef(c.Text, TDateTime(5), c.Format)), 5.0);
    } else {
      EXPECT_NEAR(double(KvXMLToDateTime(c.Text, c.Format)), c.Expected, 1e-9);
    }
  }
  // The time keeps only the time of day; a zone may move it past midnight.
  const TDateTime LEarly = KvXMLToTime(u"00:30:00+02:00", tzfNA);
  // 00:30 at +02:00 is 23:30 of the previous day in this zone, so the value falls below zero but
  // stays within one day. Writing it must still give 23:30. The date-time form of the same moment
  // moves from 30 to 29 December 1899.
  EXPECT_LT(double(LEarly), 0.0);
  EXPECT_GT(double(LEarly), -1.0);
  EXPECT_EQ(KvTimeToXML(LEarly, tzfNA), u"23:30:00.000");
  EXPECT_EQ(KvDateTimeToXML(KvXMLToDateTime(u"1899-12-30T00:30:00+02:00", tzfNA), tzfNA), u"1899-12-29T23:30:00.000");
  EXPECT_NEAR(double(KvXMLToTime(u"10:20:30.5", tzfNA)), double(EncodeTime(10, 20, 30, 500)), 1e-9);
  EXPECT_EQ(MessageOf([] { KvXMLToTime(u"10:20:30", tzfUTC); }),
            "The XMLDateTime value did not contain timezone information!");
  // Dates: a leading minus negates, time and zone are ignored.
  EXPECT_EQ(double(KvXMLToDate(u"-2024-03-05")), -double(EncodeDate(2024, 3, 5)));
  EXPECT_EQ(double(KvXMLToDate(u"2024-03-05T10:00:00Z")), double(EncodeDate(2024, 3, 5)));
  EXPECT_EQ(double(KvXMLToDate(u"0")), 0.0);
  // A day that does not exist raises, and the Def form replaces it with the default. Empty text is
  // no failure, so there the Def form gives zero and not the default 3.
  EXPECT_THROW(KvXMLToDate(u"2024-02-30"), EConvertError);
  EXPECT_EQ(double(KvXMLToDateDef(u"2024-02-30", TDateTime(3))), 3.0);
  EXPECT_EQ(double(KvXMLToDateDef(u"", TDateTime(3))), 0.0);
}

// Writing and reading with offsets under a zone with daylight saving, hour
// by hour across both transitions of 2024, against Python's zoneinfo.
TEST(LexicalDateTime, BerlinOffsetsAgreeWithZoneinfo) {
  KvTest::ScopedTimeZone LZone("Europe/Berlin");
  // Each row holds the UTC hour, the wall time, the ISO text and a flag for a wall time that
  // occurs twice. The flag compares the offsets of both folds. These would differ for a skipped
  // hour too, but a wall time converted from UTC never falls into one.
  const char* LScript =
      "import datetime as d, zoneinfo\n"
      "z = zoneinfo.ZoneInfo(\"Europe/Berlin\"); utc = d.timezone.utc\n"
      "for day in (d.datetime(2024, 3, 30, tzinfo=utc), d.datetime(2024, 10, 26, tzinfo=utc)):\n"
      "  for h in range(72):\n"
      "    u = day + d.timedelta(hours=h); l = u.astimezone(z); w = l.replace(tzinfo=None)\n"
      "    amb = w.replace(tzinfo=z, fold=0).utcoffset() != w.replace(tzinfo=z, fold=1).utcoffset()\n"
      "    print(u.strftime(\"%Y %m %d %H\"), w.strftime(\"%Y %m %d %H %M\"), l.isoformat(timespec=\"milliseconds\"), "
      "int(amb))\n";
  const std::string LScriptFile = TempName("_berlin.py");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before Python opens it.
  std::ofstream(LScriptFile) << LScript;
  std::istringstream LOut(RunCommand("/usr/bin/python3 " + LScriptFile));
  std::remove(LScriptFile.c_str());
  int LRows = 0, uy, um, ud, uh, ly, lm, ld, lh, lmi, amb;
  std::string LText;
  // The order of extraction must match the order of the script's print. The ISO text has a T and
  // no blank, so it reads as one token.
  while (LOut >> uy >> um >> ud >> uh >> ly >> lm >> ld >> lh >> lmi >> LText >> amb) {
    ++LRows;
    SCOPED_TRACE(LText);
    const TDateTime LUTC = DT(uy, um, ud, uh, 0, 0, 0);
    const TDateTime LLocal = DT(ly, lm, ld, lh, lmi, 0, 0);
    const String LOurs = KvDateTimeToXML(LLocal, tzfOffset);
    // On 27 October 02:00 comes twice, first at +02:00 and an hour later at +01:00. A TDateTime
    // cannot tell the two apart, so for flagged rows just the offset is compared. It starts at
    // index 23, after ten characters of date, the T and twelve of time.
    if (!amb)
      EXPECT_EQ(U8(LOurs), LText);
    else  // a repeated wall time is read as standard time
      EXPECT_EQ(U8(LOurs).substr(23), "+01:00");
    EXPECT_NEAR(double(KvXMLToDateTime(Utf8ToString(LText), tzfUTC)), double(LUTC), 1e-9);
    EXPECT_NEAR(double(KvXMLToDateTime(Utf8ToString(LText), tzfOffset)), double(LLocal), 1e-9);
    // This holds for the repeated hour as well, because the text is written and read with the same
    // offset and so returns to the same wall time.
    EXPECT_NEAR(double(KvXMLToDateTime(LOurs, tzfNA)), double(LLocal), 1e-9);
  }
  // Two spans of 72 hours each. The count also catches a Python run that printed nothing, in which
  // case the loop would have checked nothing.
  EXPECT_EQ(LRows, 144);
}

TEST(LexicalDuration, WritesAndReads) {
  // Months and seconds are kept apart since a month has no fixed number of seconds. 13 months
  // become 1Y1M, and 90.25 seconds become 1M30.25S behind the T. The T alone tells P1M, a month,
  // from PT1M, a minute. A zero duration is written as P0Y and keeps its sign.
  struct TCase {
    Integer Months;
    double Seconds;
    bool Negative;
    const char16_t* Text;
  } LCases[] = {
      {0, 0, false, u"P0Y"},
      {0, 0, true, u"-P0Y"},
      {0, 3600, false, u"PT1H"},
      {0, 0.05, false, u"PT0.05S"},
      {0, 86400.5, false, u"P1DT0.5S"},
      {13, 90.25, false, u"P1Y1MT1M30.25S"},
      {0, 0.29, false, u"PT0.29S"},
      {1, 0, false, u"P1M"},
      {0, 60, false, u"PT1M"},
      {0, 86400, true, u"-P1D"},
      {0, 59, false, u"PT59S"},
      // Full width: no 16-bit cut in either direction.
      {12 * 70000, 86400.0 * 70000, false, u"P70000Y70000D"},
  };
  for (const auto& c : LCases) {
    SCOPED_TRACE(U8(c.Text));
    // Each row is checked in both directions, so its text must be exactly the form the writer
    // chooses.
    EXPECT_EQ(KvDurationToXML(TKvDuration(c.Months, c.Seconds, c.Negative)), c.Text);
    const TKvDuration d = KvXMLToDuration(c.Text);
    EXPECT_EQ(d.Months, c.Months);
    EXPECT_NEAR(d.Seconds, c.Seconds, 1e-9);
    EXPECT_EQ(d.Negative, c.Negative);
  }
  // The half millisecond does not survive: 1.2505 reads as 1.25. The next line shows that the
  // digit before the point may be missing.
  EXPECT_NEAR(KvXMLToDuration(u"PT1.2505S").Seconds, 1.25, 1e-12);
  EXPECT_NEAR(KvXMLToDuration(u"PT.2505S").Seconds, 0.25, 1e-12);
  // One day of 86400 seconds plus two hours of 7200.
  EXPECT_NEAR(KvXMLToDuration(u"P1DT2H").Seconds, 93600, 1e-12);
  EXPECT_NEAR(KvXMLToDuration(u"PT5S3S").Seconds, 3, 1e-12);  // a later part replaces
  // A bare P without any part is accepted as zero, although an empty text is refused.
  EXPECT_NEAR(KvXMLToDuration(u"P").Seconds, 0, 1e-12);
  EXPECT_EQ(MessageOf([] { KvXMLToDuration(u""); }),
            "KvXMLToDuration; An empty string cannot be converted to a xs:duration!");
  EXPECT_EQ(MessageOf([] { KvXMLToDuration(u"1D"); }), "KvXMLToDuration; A duration must start with a \"P\"!");
  // The sign is taken first, and what follows must still begin with P.
  EXPECT_EQ(MessageOf([] { KvXMLToDuration(u"-"); }), "KvXMLToDuration; A duration must start with a \"P\"!");
  EXPECT_EQ(MessageOf([] { KvXMLToDuration(u"P1X"); }),
            "KvXMLToDuration; The provided argument (P1X) is not a valid duration!");
  // A number needs its unit letter, and a unit letter its number, as PY below shows.
  EXPECT_EQ(MessageOf([] { KvXMLToDuration(u"P12"); }),
            "KvXMLToDuration; The provided argument (P12) is not a valid duration!");
  EXPECT_THROW(KvXMLToDuration(u"P1.5Y"), EConvertError);
  EXPECT_THROW(KvXMLToDuration(u"PY"), EConvertError);
  EXPECT_THROW(KvXMLToDuration(u"P99999999999999999999D"), EConvertError);
  // 200000000 years are 2400000000 months, above the Integer limit of 2147483647.
  EXPECT_THROW(KvXMLToDuration(u"P200000000Y"), EConvertError);  // no Integer holds its months
  // The writer has a limit too: a number of seconds this large raises instead of giving a text.
  EXPECT_THROW(KvDurationToXML(TKvDuration(0, 1e300, false)), EConvertError);
}

TEST(LexicalNumber, IntegersPlainDefAndRanges) {
  // Most values here are the ends of their type's range, where a conversion through a narrower or
  // differently signed type would show.
  EXPECT_EQ(KvIntToXML(-5), u"-5");
  EXPECT_EQ(KvShortIntToXML(-128), u"-128");
  EXPECT_EQ(KvLongWordToXML(4294967295u), u"4294967295");
  EXPECT_EQ(KvCardinalToXML(4294967295u), u"4294967295");
  EXPECT_EQ(KvUInt64ToXML(18446744073709551615ull), u"18446744073709551615");
  EXPECT_EQ(KvInt64ToXML(INT64_MIN), u"-9223372036854775808");
  EXPECT_EQ(KvXMLToLongword(u"4294967295"), 4294967295u);
  EXPECT_EQ(KvXMLToUInt64(u"18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(KvXMLToInt64(u"-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(KvXMLToShortint(u"-128"), -128);
  EXPECT_EQ(KvXMLToWord(u"+65535"), 65535);
  // Empty text reads as zero and does not count as a failure, so the default 7 is used just for
  // abc on the next line.
  EXPECT_EQ(KvXMLToIntDef(u"", 7), 0);
  EXPECT_EQ(KvXMLToIntDef(u"abc", 7), 7);
  EXPECT_EQ(KvXMLToInt(u""), 0);
  // Not numbers, or outside the target: never wrapped.
  for (const char16_t* t : {u"abc", u" 1", u"1 ", u"0x10", u"$10", u"1e3", u"-", u"300"}) {
    // 300 is a well-formed number that exceeds 255; the other texts break the syntax. Blanks,
    // hexadecimal prefixes and exponents are refused as well, and the Def form answers each of
    // them with the default.
    SCOPED_TRACE(U8(t));
    EXPECT_THROW(KvXMLToByte(t), EConvertError);
    EXPECT_EQ(KvXMLToByteDef(t, 9), 9);
  }
  EXPECT_THROW(KvXMLToShortint(u"200"), EConvertError);
  EXPECT_THROW(KvXMLToInt(u"2147483648"), EConvertError);
  EXPECT_THROW(KvXMLToLongword(u"-1"), EConvertError);
  // One above the largest UInt64.
  EXPECT_THROW(KvXMLToUInt64(u"18446744073709551616"), EConvertError);
  EXPECT_EQ(KvXMLToUInt64Def(u"-1", 4), 4u);
  EXPECT_THROW(KvXMLToInt(u"abc"), EConvertError);
}

TEST(LexicalNumber, FloatsShortestAndLocaleFree) {
  // The separators are global, so they are saved here and put back further down. Comma and dot are
  // swapped to expose a conversion that follows the locale. EXPECT checks let the function run on
  // to the line that restores them, where a failing ASSERT would return early.
  const TFormatSettings LSaved = FormatSettings;
  FormatSettings.DecimalSeparator = u',';
  FormatSettings.ThousandSeparator = u'.';
  EXPECT_EQ(KvDoubleToXML(1.5), u"1.5");
  EXPECT_EQ(KvDoubleToXML(0.1), u"0.1");
  EXPECT_EQ(KvDoubleToXML(-2), u"-2");
  // Very large and very small values switch to an exponent, written with a capital E and no plus
  // sign, while 0.0001 and a fifteen-digit whole number stay in plain notation.
  EXPECT_EQ(KvDoubleToXML(1e20), u"1E20");
  EXPECT_EQ(KvDoubleToXML(1.5e-7), u"1.5E-7");
  EXPECT_EQ(KvDoubleToXML(0.0001), u"0.0001");
  EXPECT_EQ(KvDoubleToXML(123456789012345.0), u"123456789012345");
  // This neighbour of 0.3 needs all 17 digits; fewer would read back as a different double.
  EXPECT_EQ(KvDoubleToXML(0.30000000000000004), u"0.30000000000000004");
  EXPECT_EQ(KvDoubleToXML(std::nan("")), u"NaN");
  EXPECT_EQ(KvDoubleToXML(-HUGE_VAL), u"-INF");
  EXPECT_EQ(KvDoubleToXML(-0.0), u"-0");
  // signbit is needed because negative zero compares equal to zero.
  EXPECT_TRUE(std::signbit(KvXMLToDouble(u"-.0")));
  EXPECT_EQ(KvXMLToDouble(u"1.5"), 1.5);
  EXPECT_THROW(KvXMLToDouble(u"1,5"), EConvertError);
  EXPECT_EQ(KvXMLToDoubleDef(u"1,5", 2.5), 2.5);
  // As with integers, empty text is zero here and not the default, whereas 1,5 above falls back to
  // it.
  EXPECT_EQ(KvXMLToDoubleDef(u"", 2.5), 0.0);
  EXPECT_TRUE(std::isinf(KvXMLToDouble(u"-INF")));
  EXPECT_TRUE(std::isnan(KvXMLToSingle(u"NaN")));
  FormatSettings = LSaved;
  // Doubles, singles and extended values round-trip bit for bit.
  std::mt19937_64 LRandom(42);
  // Random bit patterns spread over the whole exponent range, where random numbers from an
  // interval would cluster near its upper end. Patterns for infinity and NaN are skipped, since a
  // NaN would not compare equal to itself.
  for (int i = 0; i < 20000; ++i) {
    UInt64 LBits = LRandom();
    double d;
    std::memcpy(&d, &LBits, sizeof d);
    if (!std::isfinite(d)) continue;
    // memcmp compares the bits and so also sees the sign of a zero.
    const double LBack = KvXMLToDouble(KvDoubleToXML(d));
    ASSERT_EQ(std::memcmp(&LBack, &d, sizeof d), 0) << U8(KvDoubleToXML(d));
    // The float is widened back to double for writing, and its text must still lead to the same
    // float. Values beyond the float range are left out.
    const float f = static_cast<float>(d);
    if (std::isfinite(f)) {
      ASSERT_EQ(KvXMLToSingle(KvDoubleToXML(f)), f);
    }
    // The factor differs from one only in long double precision, so where that type is wider than
    // double, e carries digits that no double could hold.
    const Extended e = static_cast<Extended>(d) * (1 + 1e-18L);
    ASSERT_EQ(KvXMLToExtended(KvExtToXML(e)), e) << U8(KvExtToXML(e));
  }
}

TEST(LexicalBoolean, TrueOnlyForOneAndTrue) {
  // Letter case is ignored but nothing is trimmed. Unknown text does not raise; it gives false
  // just like 0.
  for (const char16_t* t : {u"1", u"true", u"TRUE", u"True", u"tRuE"}) EXPECT_TRUE(KvXMLToBool(t)) << U8(t);
  for (const char16_t* t : {u"", u"0", u"false", u"yes", u" true", u"true ", u"t", u"11"})
    EXPECT_FALSE(KvXMLToBool(t)) << U8(t);
  EXPECT_EQ(KvBoolToXML(true), u"true");
  EXPECT_EQ(KvBoolToXML(false), u"false");
}

TEST(LexicalVariant, ToTextByTypeCode) {
  // A byte array is written as hexadecimal, two digits per element, unlike the other arrays below.
  Variant LBytes = VarArrayCreate({0, 1}, varByte);
  LBytes.SetElement({0}, Variant(uint8_t(0)));
  LBytes.SetElement({1}, Variant(uint8_t(255)));
  EXPECT_EQ(KvVariantToXML(LBytes), u"00FF");
  EXPECT_EQ(KvVariantToXML(Variant::Null()), u"");
  EXPECT_EQ(KvVariantToXML(Variant(true)), u"true");
  EXPECT_EQ(KvVariantToXML(Variant(u"a<b")), u"a&lt;b");
  EXPECT_EQ(KvVariantToXML(Variant(uint32_t(4294967295u))), u"4294967295");
  EXPECT_EQ(KvVariantToXML(Variant(18446744073709551615ull)), u"18446744073709551615");
  EXPECT_EQ(KvVariantToXML(Variant(2.5)), u"2.5");
  EXPECT_EQ(MessageOf([] { KvVariantToXML(Variant::Error(3)); }), "KvVariantToXml; invalid variant type 10!");

  // Other arrays become a small XML text with a length and numbered elements. That text is then
  // escaped as a whole, so that it can stand as the content of an element.
  Variant LInts = VarArrayCreate({0, 1}, varInteger);
  LInts.SetElement({0}, Variant(1));
  LInts.SetElement({1}, Variant(2));
  const String LText = KvVariantToXML(LInts);
  EXPECT_EQ(LText,
            u"&lt;array length=&quot;2&quot;&gt;&lt;element nr=&quot;0&quot;&gt;1&lt;/element&gt;"
            u"&lt;element nr=&quot;1&quot;&gt;2&lt;/element&gt;&lt;/array&gt;");
  // The cast is needed because combining the two codes with a bar yields an int.
  const Variant LBack = KvXMLToVariant(LText, TVarType(varArray | varInteger));
  ASSERT_EQ(LBack.VarType(), varArray | varInteger);
  ASSERT_EQ(LBack.ArrayHighBound(1), 1);
  EXPECT_EQ(LBack[0].AsInteger(), 1);
  EXPECT_EQ(LBack[1].AsInteger(), 2);

  // Strings with markup survive the double escaping.
  Variant LStrings = VarArrayCreate({0, 0}, varUString);
  // The value is escaped once as an element and again with the array around it. The reader has to
  // undo both layers to get the original characters back.
  LStrings.SetElement({0}, Variant(u"x<&>\"y"));
  const Variant LStrBack = KvXMLToVariant(KvVariantToXML(LStrings), TVarType(varArray | varUString));
  EXPECT_EQ(LStrBack[0].AsString(), u"x<&>\"y");

  // Blanks around the digits are dropped, and so is the odd digit at the end: 00ff7 gives the two
  // bytes 0 and 255.
  const Variant LHex = KvXMLToVariant(u" 00ff7 ", TVarType(varArray | varByte));
  ASSERT_EQ(LHex.ArrayHighBound(1), 1);
  EXPECT_EQ(LHex[1].AsInteger(), 255);
  // Blank text gives Null and not an empty array.
  EXPECT_TRUE(KvXMLToVariant(u"  ", TVarType(varArray | varByte)).IsNull());
  EXPECT_THROW(KvXMLToVariant(u"0G", TVarType(varArray | varByte)), EConvertError);
  // A length the text cannot back is refused rather than allocated.
  EXPECT_THROW(KvXMLToVariant(u"&lt;array length=&quot;2000000000&quot;&gt;&lt;/array&gt;",
                              TVarType(varArray | varInteger)),
               EConvertError);
  // Missing elements are allowed as long as the length is plausible: one element with a length of
  // 3 still gives three places, with a high bound of 2.
  const Variant LShort = KvXMLToVariant(
      u"&lt;array length=&quot;3&quot;&gt;&lt;element nr=&quot;0&quot;&gt;4"
      u"&lt;/element&gt;&lt;/array&gt;",
      TVarType(varArray | varInteger));
  EXPECT_EQ(LShort.ArrayHighBound(1), 2);
  EXPECT_EQ(LShort[0].AsInteger(), 4);
}

TEST(LexicalVariant, FromTextByCodeKindAndName) {
  EXPECT_EQ(MessageOf([] { KvXMLToVariant(u"abc", TVarType(9)); }), "KvXMLToVariant(abc); Unsupported VarType");
  // Empty text is refused for an integer array, although a blank one gives Null for a byte array.
  EXPECT_EQ(MessageOf([] { KvXMLToVariant(u"", TVarType(varArray | varInteger)); }),
            "KvXMLToVariant(); Unsupported VarType");
  // The code asked for and the code received can differ. varVariant gives a string that keeps its
  // entity, while varUString decodes it. varDecimal with 12 gives an Integer.
  struct TCase {
    const char16_t* Text;
    TVarType Code;
    TVarType ResultCode;
    const char16_t* ResultText;
  } LCases[] = {
      {u"-5", varSmallint, varSmallint, u"-5"},
      {u"7", varByte, varByte, u"7"},
      {u"-1", varShortInt, varShortInt, u"-1"},
      {u"4294967295", varLongWord, varLongWord, u"4294967295"},
      {u"18446744073709551615", varUInt64, varUInt64, u"18446744073709551615"},
      {u"a&lt;b", varUString, varUString, u"a<b"},
      {u"a&lt;b", varVariant, varUString, u"a&lt;b"},
      {u"TRUE", varBoolean, varBoolean, u"True"},
      {u"12", varDecimal, varInteger, u"12"},
  };
  for (const auto& c : LCases) {
    SCOPED_TRACE(U8(c.Text));
    const Variant v = KvXMLToVariant(c.Text, c.Code);
    EXPECT_EQ(v.VarType(), c.ResultCode);
    EXPECT_EQ(v.AsString(), c.ResultText);
  }
  EXPECT_THROW(KvXMLToVariant(u"300", varByte), EConvertError);
  // The plain readers such as KvXMLToInt take empty text as zero, but this path does not.
  EXPECT_THROW(KvXMLToVariant(u"", varByte), EConvertError);  // text read directly

  // The same conversion, now selected by a type kind. As with the codes, rtkString decodes
  // entities and rtkVariant leaves them alone.
  EXPECT_EQ(KvXMLToVariant(u"200", rtkByte).VarType(), varByte);
  EXPECT_EQ(KvXMLToVariant(u"2.5", rtkSingle).VarType(), varSingle);
  EXPECT_EQ(KvXMLToVariant(u"a&amp;b", rtkString).AsString(), u"a&b");
  EXPECT_EQ(KvXMLToVariant(u"a&amp;b", rtkVariant).AsString(), u"a&amp;b");
  EXPECT_EQ(KvXMLToVariant(u"2024-03-05", rtkDate).VarType(), varDate);
  EXPECT_EQ(MessageOf([] { KvXMLToVariant(u"x", rtkArray); }),
            "Failed to convert the value \"x\" to a variant value of type rtkArray!");
  // The type can also be given by name. An unknown name does not raise here; the text comes back
  // as a string with its entity untouched.
  EXPECT_EQ(KvXMLToVariant(u"5", String(u"System.Integer")).VarType(), varInteger);
  EXPECT_EQ(KvXMLToVariant(u"a&amp;b", String(u"No.Such.Type")).AsString(), u"a&amp;b");
}

TEST(LexicalVariant, VariantFormsByKind) {
  // Null and Unassigned give the default in every form.
  const Variant n = Variant::Null();
  // The default has a different role than in the Def functions. There it replaces text that cannot
  // be read; here it stands in for Null or Unassigned, and a value that does not fit raises.
  EXPECT_EQ(KvXMLToShortint(n, int8_t(-3)), -3);
  EXPECT_EQ(KvXMLToSmallint(n, int16_t(-4)), -4);
  EXPECT_EQ(KvXMLToInt(n, 5), 5);
  EXPECT_EQ(KvXMLToInt64(n, Int64(6)), 6);
  EXPECT_EQ(KvXMLToByte(n, Byte(7)), 7);
  EXPECT_EQ(KvXMLToWord(n, Word(8)), 8);
  EXPECT_EQ(KvXMLToLongword(n, Cardinal(9)), 9u);
  EXPECT_EQ(KvXMLToUInt64(n, UInt64(10)), 10u);
  EXPECT_EQ(KvXMLToSingle(n, 2.5f), 2.5f);
  EXPECT_EQ(KvXMLToDouble(n, 3.5), 3.5);
  EXPECT_EQ(KvXMLToExtended(n, Extended(4.5)), 4.5);
  EXPECT_TRUE(KvXMLToBool(n, true));
  EXPECT_EQ(double(KvXMLToDate(n, TDateTime(11))), 11.0);
  EXPECT_EQ(double(KvXMLToTime(n, TDateTime(0.5), tzfNA)), 0.5);
  EXPECT_EQ(double(KvXMLToDateTime(n, TDateTime(12), xdtfLocal)), 12.0);
  EXPECT_EQ(KvXMLToStr(n, u"d"), u"d");
  // A default-constructed Variant is Unassigned, and it is treated like Null.
  EXPECT_EQ(KvXMLToInt(Variant(), 5), 5);

  // Wrong kinds and out-of-range values raise the target's message.
  struct TCase {
    // The readers return different types; std::function with a void result discards them, so that
    // one table can hold all the calls.
    std::function<void()> Call;
    const char* Message;
  } LCases[] = {
      {[] { KvXMLToByte(Variant(2.5), Byte(0)); }, "The given value is not a valid Byte value!"},
      {[] { KvXMLToByte(Variant(300), Byte(0)); }, "The given value is not a valid Byte value!"},
      {[] { KvXMLToByte(Variant(u"300"), Byte(0)); }, "The given value is not a valid Byte value!"},
      {[] { KvXMLToShortint(Variant(200), int8_t(0)); }, "The given value is not a valid shortint value!"},
      {[] { KvXMLToSmallint(Variant(TDateTime(1)), int16_t(0)); }, "The given value is not a valid smallint value!"},
      {[] { KvXMLToInt(Variant(Int64(1) << 40), 0); }, "The given value is not a valid integer value!"},
      {[] { KvXMLToUInt64(Variant(-1), UInt64(0)); }, "The given value is not a valid integer value!"},
      {[] { KvXMLToWord(Variant(1.0), Word(0)); }, "The given value is not a valid Word value!"},
      {[] { KvXMLToLongword(Variant(-1), Cardinal(0)); }, "The given value is not a valid LongWord value!"},
      {[] { KvXMLToSingle(Variant(true), 0.f); }, "The given value is not a valid Single value!"},
      {[] { KvXMLToSingle(Variant(TDateTime(1)), 0.f); }, "The given value is not a valid Single value!"},
      {[] { KvXMLToDouble(Variant(true), 0.0); }, "The given value is not a valid Double value!"},
      {[] { KvXMLToExtended(VarArrayOf({Variant(1)}), Extended(0)); }, "The given value is not a valid Extended value!"},
      {[] { KvXMLToDate(Variant(true), TDateTime(0)); }, "The given value is not a valid Date value!"},
      {[] { KvXMLToTime(Variant(true), TDateTime(0), tzfNA); }, "The given value is not a valid Time value!"},
      {[] { KvXMLToDateTime(Variant(true), TDateTime(0), tzfNA); }, "The given value is not a valid DateTime value!"},
      {[] { KvXMLToBool(Variant(2.0), false); }, "The given value is not a valid Boolean value!"},
      {[] { KvXMLToStr(VarArrayCreate({0, 1, 0, 1}, varInteger), u""); }, "The given value is not a valid String value!"},
  };
  // Several rows share a message, so the trace gives the row's index.
  for (size_t i = 0; i < std::size(LCases); ++i) {
    SCOPED_TRACE(i);
    // Unlike MessageOf, this catches EConvertError alone, so the class of the exception is checked
    // along with its text.
    try {
      LCases[i].Call();
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(U8(e.Message()), LCases[i].Message);
    }
  }
  // What each kind gives.
  EXPECT_EQ(KvXMLToByte(Variant(true), Byte(0)), 1);
  // The cases from here on are accepted. Strings are parsed, and the line before shows that a
  // Boolean counts as 1 for an integer target, though the floating-point targets above refuse it.
  EXPECT_EQ(KvXMLToInt(Variant(u"-12"), 0), -12);
  // Empty text inside a Variant raises for an integer, while the date reader below turns it into
  // zero.
  EXPECT_THROW(KvXMLToInt(Variant(u""), 0), EConvertError);
  EXPECT_EQ(KvXMLToUInt64(Variant(18446744073709551615ull), UInt64(0)), 18446744073709551615ull);
  // A date is accepted as a Double, although the Single reader refuses one in the table above.
  EXPECT_EQ(KvXMLToDouble(Variant(TDateTime(2.25)), 0.0), 2.25);
  EXPECT_EQ(KvXMLToDouble(Variant(u"2.5"), 0.0), 2.5);
  EXPECT_EQ(double(KvXMLToDate(Variant(u""), TDateTime(9))), 0.0);  // the plain form's "" rule
  EXPECT_EQ(double(KvXMLToDate(Variant(u"2024-03-05"), TDateTime(9))), double(EncodeDate(2024, 3, 5)));
  EXPECT_TRUE(KvXMLToBool(Variant(1), false));
  EXPECT_FALSE(KvXMLToBool(Variant(0), true));
  EXPECT_TRUE(KvXMLToBool(Variant(u"TRUE"), false));
  EXPECT_EQ(KvXMLToStr(Variant(u"a&amp;b"), u""), u"a&b");
  EXPECT_EQ(KvXMLToStr(Variant(1.5), u""), u"1.5");
  EXPECT_EQ(KvXMLToStr(Variant(false), u""), u"false");
  // Each array element is decoded or formatted by itself and followed by a line break, the last
  // one included. An array of two dimensions was refused above.
  EXPECT_EQ(KvXMLToStr(VarArrayOf({Variant(u"a&lt;"), Variant(2)}), u""), u"a<\r\n2\r\n");
}

enum class TLexColor { lcRed,
                       lcGreen,
                       lcBlue };
// The names stand in the order of the enumerators, so that names and ordinals agree: further down,
// the text 1 and the text lcGreen both mean the second value.
void KvDescribeType(TKvTypeTag<TLexColor>, TRttiBuilder<TLexColor>& B) {
  B.Name(u"uLexTest", u"TLexColor").EnumNames({u"lcRed", u"lcGreen", u"lcBlue"});
}

using TLexColors = TSet<TLexColor>;

TEST(LexicalValue, ToTextAndFromTextByType) {
  // A Boolean held in a TValue is written with a capital T, while the same value in a Variant is
  // written in lower case.
  EXPECT_EQ(KvValToXML(TValue::From(true)), u"True");
  EXPECT_EQ(KvVariantToXML(Variant(true)), u"true");
  EXPECT_EQ(KvValToXML(TValue::From(String(u"a<b"))), u"a&lt;b");
  EXPECT_EQ(KvValToXML(TValue::From(TLexColor::lcGreen)), u"lcGreen");
  // Ordinal 7 lies outside the three values and is written as the first name instead of raising.
  EXPECT_EQ(KvValToXML(TValue::FromOrdinal(TypeInfo<TLexColor>(), 7)), u"lcRed");
  EXPECT_EQ(KvValToXML(TValue::From(42)), u"42");
  {
    const TFormatSettings LSaved = FormatSettings;
    // The comma is set globally and restored right after, to show that this path ignores the
    // locale too.
    FormatSettings.DecimalSeparator = u',';
    EXPECT_EQ(KvValToXML(TValue::From(1.5)), u"1.5");
    FormatSettings = LSaved;
  }
  EXPECT_EQ(KvValToXML(TValue::FromVariant(Variant(u"x&y"))), u"x&amp;y");

  EXPECT_EQ(KvXMLToValue(u"200", TKvTypes::GetTypeInfo<Byte>()).AsType<Byte>(), 200);
  EXPECT_EQ(KvXMLToValue(u"-5", TKvTypes::GetTypeInfo<TXsInt>()).AsType<TXsInt>().ToString(), u"-5");
  EXPECT_EQ(KvXMLToValue(u"a&amp;b", TKvTypes::GetTypeInfo<String>()).AsString(), u"a&b");
  EXPECT_TRUE(KvXMLToValue(u"a&amp;b", TKvTypes::GetTypeInfo<TXsString>()).AsType<TXsString>() == u"a&b");
  EXPECT_TRUE(KvXMLToValue(u"true", TKvTypes::GetTypeInfo<bool>()).AsBoolean());
  // The text is decoded before the character is taken. The result is the ampersand itself, and the
  // x behind it is ignored.
  EXPECT_EQ(KvXMLToValue(u"&amp;x", TKvTypes::GetTypeInfo<WideChar>()).AsType<WideChar>(), u'&');
  EXPECT_EQ(KvXMLToValue(u"lcBlue", TKvTypes::GetTypeInfo<TLexColor>()).AsType<TLexColor>(), TLexColor::lcBlue);
  EXPECT_EQ(KvXMLToValue(u"1", TKvTypes::GetTypeInfo<TLexColor>()).AsType<TLexColor>(), TLexColor::lcGreen);
  // A name that is not in the enumeration raises, in contrast to the out-of-range ordinal that the
  // writer accepted.
  EXPECT_EQ(MessageOf([] { KvXMLToValue(u"lcPink", TKvTypes::GetTypeInfo<TLexColor>()); }),
            "Failed to convert the value \"lcPink\" to a value of type " +
                U8(TKvTypes::GetTypeInfo<TLexColor>()->FullName()) + "!");
  EXPECT_EQ(KvXMLToValue(u"a&amp;b", TKvTypes::GetTypeInfo<Variant>()).AsVariant().AsString(), u"a&b");
  // A set can be read from names in brackets or from a number used as a bit mask. 6 is 2 plus 4,
  // so it sets the bits of ordinals 1 and 2, which are lcGreen and lcBlue.
  TKvTypeInfo* LSetType = TKvTypes::GetTypeInfo<TLexColors>();
  EXPECT_EQ(KvXMLToValue(u"[lcRed,lcBlue]", LSetType).AsType<TLexColors>(), (TLexColors{TLexColor::lcRed, TLexColor::lcBlue}));
  EXPECT_EQ(KvXMLToValue(u"6", LSetType).AsType<TLexColors>(), (TLexColors{TLexColor::lcGreen, TLexColor::lcBlue}));
  EXPECT_EQ(double(KvXMLToValue(u"2024-03-05", TKvTypes::GetTypeInfo<TDate>()).AsExtended()),
            double(EncodeDate(2024, 3, 5)));
  EXPECT_EQ(KvXMLToValue(u"7", String(u"System.Integer")).AsInteger(), 7);
  // KvXMLToVariant fell back to a string for an unknown type name, but without a type no TValue
  // can be built, so this raises.
  EXPECT_THROW(KvXMLToValue(u"7", String(u"No.Such.Type")), Exception);
  const std::string LUnsupported = MessageOf([] { KvXMLToValue(u"x", TKvTypes::GetTypeInfo<TObject>()); });
  // rfind with position 0 tests whether the message starts with this text. What follows it is left
  // open.
  EXPECT_EQ(LUnsupported.rfind("Failed to convert \"x\" into a TValue!\r\nThe type ", 0), 0u) << LUnsupported;
}

// Written samples of every to-text function stand in an instance document
// that xmllint validates against the matching xs types, and Python reads the
// same values back (doubles bit for bit).
TEST(LexicalOracle, SamplesValidateAndReadBack) {
  KvTest::ScopedTimeZone LZone("Etc/GMT-1");
  struct TSample {
    // Type serves twice, as the element's name in the document and as the name of its type in the
    // schema.
    const char* Type;
    String Text;
    std::string Expected;  // what Python should find, as it prints it
  };
  // 90061.25 seconds are a day, an hour, a minute and 1.25 seconds. The smallest int is written as
  // a subtraction because 2147483648 alone does not fit an int. The UTC dateTime is expected
  // without microseconds, since its writer leaves out the milliseconds.
  std::vector<TSample> LSamples = {
      {"byte", KvShortIntToXML(-128), "-128"},
      {"short", KvSmallIntToXML(-32768), "-32768"},
      {"int", KvIntToXML(-2147483647 - 1), "-2147483648"},
      {"int", KvLongIntToXML(5), "5"},
      {"unsignedByte", KvByteToXML(255), "255"},
      {"unsignedShort", KvWordToXML(65535), "65535"},
      {"unsignedInt", KvLongWordToXML(4294967295u), "4294967295"},
      {"unsignedInt", KvCardinalToXML(1), "1"},
      {"long", KvInt64ToXML(INT64_MIN), "-9223372036854775808"},
      {"unsignedLong", KvUInt64ToXML(UINT64_MAX), "18446744073709551615"},
      {"boolean", KvBoolToXML(true), "True"},
      {"boolean", KvBoolToXML(false), "False"},
      {"date", KvDateToXML(DT(2024, 3, 5, 7, 8, 9, 10), tzfNA), "2024-03-05"},
      {"date", KvDateToXML(DT(2024, 3, 5, 7, 8, 9, 10), tzfOffset), "2024-03-05+01:00"},
      {"date", KvDateToXML(DT(2024, 3, 5, 7, 8, 9, 10), tzfUTC), "2024-03-05Z"},
      {"time", KvTimeToXML(DT(2024, 3, 5, 7, 8, 9, 10), tzfNA), "07:08:09.010000"},
      {"time", KvTimeToXML(DT(2024, 3, 5, 7, 8, 9, 10), tzfOffset), "07:08:09.010000+01:00"},
      {"time", KvTimeToXML(DT(2024, 3, 5, 7, 8, 9, 10), tzfUTC), "06:08:09.010000+00:00"},
      {"dateTime", KvDateTimeToXML(DT(2024, 3, 5, 7, 8, 9, 10), tzfNA), "2024-03-05T07:08:09.010000"},
      {"dateTime", KvDateTimeToXML(DT(2024, 3, 5, 7, 8, 9, 10), tzfOffset), "2024-03-05T07:08:09.010000+01:00"},
      {"dateTime", KvDateTimeToXML(DT(2024, 3, 5, 7, 8, 9, 10), tzfUTC), "2024-03-05T06:08:09+00:00"},
      {"duration", KvDurationToXML(TKvDuration(13, 90061.25, true)), "-P1Y1M1DT1H1M1.25S"},
      {"duration", KvDurationToXML(TKvDuration(0, 0, false)), "P0Y"},
      {"string", KvVariantToXML(Variant(u"a<b&c\"d'\te")), "\"a<b&c\\\"d'\\te\""},
  };
  std::mt19937_64 LRandom(7);
  for (int i = 0; i < 200; ++i) {
    UInt64 LBits = LRandom();
    double d;
    std::memcpy(&d, &LBits, sizeof d);
    if (!std::isfinite(d)) continue;
    char LHex[40];
    std::snprintf(LHex, sizeof LHex, "%a", d);
    // The leading D marks a floating-point sample, which is compared by value and not as text. No
    // other expected text may begin with that letter.
    LSamples.push_back({"double", KvDoubleToXML(d), std::string("D") + LHex});
  }
  // Picked values on top of the random ones, among them negative zero, the smallest subnormal and
  // the largest finite double.
  for (double d : {0.1, 1.5, 1e20, 1.5e-7, -0.0, 5e-324, 1.7976931348623157e308})
    LSamples.push_back({"double", KvDoubleToXML(d), [&] {
                          char h[40];
                          std::snprintf(h, sizeof h, "%a", d);
                          return std::string("D") + h;
                        }()});
  LSamples.push_back({"double", KvExtToXML(0.25L), "D0x1p-2"});
  // The float nearest to 0.1 differs from the double 0.1, hence the shorter hexadecimal digits.
  LSamples.push_back({"float", KvDoubleToXML(static_cast<float>(0.1)), "D0x1.99999ap-4"});

  // An unbounded choice lets the samples come in any order and number.
  std::string LXsd =
      "<?xml version=\"1.0\"?>\n<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
      "<xs:element name=\"r\"><xs:complexType><xs:choice maxOccurs=\"unbounded\">\n";
  // One element per type used in the samples. A sample with a new type needs an entry here, and
  // unless it is to be read as a string, a branch in the Python script too.
  for (const char* t : {"byte", "short", "int", "long", "unsignedByte", "unsignedShort", "unsignedInt",
                        "unsignedLong", "boolean", "date", "time", "dateTime", "duration", "string", "double",
                        "float"})
    LXsd += std::string("<xs:element name=\"") + t + "\" type=\"xs:" + t + "\"/>\n";
  LXsd += "</xs:choice></xs:complexType></xs:element>\n</xs:schema>\n";
  std::string LXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n";
  // The texts go in unescaped because the writers under test must already deliver valid XML
  // content. The order of the samples is kept, since the results are later matched by position.
  for (const auto& s : LSamples) LXml += std::string("<") + s.Type + ">" + U8(s.Text) + "</" + s.Type + ">\n";
  LXml += "</r>\n";
  const std::string LXsdFile = TempName(".xsd"), LXmlFile = TempName(".xml"), LPyFile = TempName(".py");
  std::ofstream(LXsdFile) << LXsd;
  std::ofstream(LXmlFile) << LXml;
  // xmllint reports its verdict on standard error, hence the redirection.
  const std::string LLint = RunCommand(std::string(KV_XMLLINT) +
                                       " --noout --schema " + LXsdFile + " " + LXmlFile + " 2>&1");
  // A failed run says that the file fails to validate, which does not contain this word.
  EXPECT_NE(LLint.find("validates"), std::string::npos) << LLint;

  // The script prints exactly one line per element. Strings go through json.dumps, which turns the
  // tab into an escape and adds the quotes seen in the expected text. A Z is rewritten as +00:00
  // for fromisoformat, and for dates it is turned back afterwards.
  std::ofstream(LPyFile) << "import sys, json, datetime as d, xml.etree.ElementTree as E\n"
                            "def tz(s):\n"
                            "  s = s.replace('Z', '+00:00')\n"
                            "  return s\n"
                            "for e in E.parse(sys.argv[1]).getroot():\n"
                            "  t = e.text or ''\n"
                            "  k = e.tag\n"
                            "  if k in ('double', 'float'): print('D' + float(t).hex())\n"
                            "  elif k in ('byte','short','int','long','unsignedByte','unsignedShort','unsignedInt','unsignedLong'):"
                            " print(int(t))\n"
                            "  elif k == 'boolean': print(t in ('1', 'true'))\n"
                            "  elif k == 'dateTime': print(d.datetime.fromisoformat(tz(t)).isoformat(timespec='microseconds')"
                            " if '.' in t else d.datetime.fromisoformat(tz(t)).isoformat())\n"
                            "  elif k == 'time': print(d.time.fromisoformat(tz(t)).isoformat(timespec='microseconds'))\n"
                            "  elif k == 'date': print(t[:10] + tz(t[10:]).replace('+00:00', 'Z'))\n"
                            "  elif k == 'duration': print(t)\n"
                            "  else: print(json.dumps(t))\n";
  std::istringstream LOut(RunCommand("/usr/bin/python3 " + LPyFile + " " + LXmlFile));
  // RunCommand returns once the script has finished, so the files are no longer needed.
  for (const std::string& f : {LXsdFile, LXmlFile, LPyFile}) std::remove(f.c_str());
  std::string LLine;
  size_t i = 0;
  while (std::getline(LOut, LLine)) {
    // ASSERT and not EXPECT, because a surplus line would otherwise index past the end of the
    // samples.
    ASSERT_LT(i, LSamples.size());
    const auto& s = LSamples[i++];
    // Python's float.hex and C's %a differ in layout; compare the values.
    if (s.Expected[0] == 'D') {
      // Both texts are parsed from the second character on, behind the D.
      EXPECT_EQ(std::strtod(LLine.c_str() + 1, nullptr), std::strtod(s.Expected.c_str() + 1, nullptr))
          << U8(s.Text);
    } else {
      EXPECT_EQ(LLine, s.Expected) << s.Type;
    }
  }
  // Fewer lines than samples means that the script stopped early or did not run, which the loop
  // alone would not notice.
  EXPECT_EQ(i, LSamples.size());
}

}  // namespace

namespace {

// EXPECT_THROW catches by the named base class, so these lines check the inheritance: both special
// classes derive from EKvSAXException, and that one from EKvException. ClassName must still give
// the name of the derived class.
TEST(LexicalExceptions, SAXClassesAreToolkitExceptions) {
  EXPECT_THROW(throw EKvSAXNotRecognizedException(u"x"), EKvSAXException);
  EXPECT_THROW(throw EKvSAXNotSupportedException(u"x"), EKvSAXException);
  EXPECT_THROW(throw EKvSAXException(u"x"), EKvException);
  EXPECT_EQ(EKvSAXNotSupportedException(u"x").ClassName(), u"EKvSAXNotSupportedException");
}

}  // namespace
