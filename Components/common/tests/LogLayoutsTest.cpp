/*
 * Compares the text of the simple and XML log layouts, and of the free helpers for stylesheet, UTC
 * time, clock and file names, with literal expected strings. The fixture sets a time zone and a
 * fixed clock around each layout test, which is what makes the timestamps predictable. Make builds
 * a layout and hands it out twice: as an interface for formatting and as a plain object pointer
 * for members of the class itself. Values that differ by machine or run, such as thread, user and
 * process, are read at run time and put into the expected text. The helper tests at the end use no
 * fixture, and one of them sets a zone of its own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <cmath>

#include "KvLogTestTools.h"
#include "KvTestEnv.h"
#include "uKvLogLayouts.h"
#include "uKvSysUtils.h"

using namespace Korvane;
using namespace KvLogTest;

namespace {

// Europe/Berlin, so that the UTC text of the fixed local time is an hour earlier.
class LogLayouts : public ::testing::Test {
 protected:
  template <class T>
  TIntf<IKvLogLayout> Make(T*& AObject) {
    // The component gets no owner and its class name as its name. AObject is only a second view of
    // the object behind the returned interface.
    AObject = New<T>(nullptr, T::StaticClass()->ClassName());
    return KvQueryIntf<IKvLogLayout>(static_cast<TComponent*>(AObject));
  }
  // Declared before the clock, so the zone is already in force when the clock is built and is
  // restored only after the clock is gone.
  KvTest::ScopedTimeZone FZone{"Europe/Berlin"};
  TFixedClock FClock;
};

// The layout keeps its indentation between calls, so the rows form one sequence and can't be
// reordered or run alone.
TEST_F(LogLayouts, SimpleLinesAndIndentation) {
  TKvSimpleLayout* obj;
  TIntf<IKvLogLayout> l = Make(obj);
  const TValue five = TValue::FromVariant(Variant(Integer(5)));
  struct Row {
    TKvLogLevel Level;
    TKvLogIndent Indent;
    PKvDataRec Value;
    const char16_t* Line;
  };
  // A change of indentation already applies to the line that carries it, two spaces a step: the
  // rows start at columns 0, 2, 4, 2, 2, 0, 0, 0. A null value leaves out the last " - " part as
  // well.
  const Row rows[] = {
      {llInfo, liIndentNone, nullptr, u"2024-03-05 14:07:09:045 - Info root.a - msg"},
      {llDebug, liIndentIncrease, nullptr, u"  2024-03-05 14:07:09:045 - Debug root.a - msg"},
      {llTrace, liIndentIncrease, &five, u"    2024-03-05 14:07:09:045 - Trace root.a - msg - 5"},
      {llWarn, liIndentDecrease, nullptr, u"  2024-03-05 14:07:09:045 - Warn root.a - msg"},
      {llError, liIndentNone, nullptr, u"  2024-03-05 14:07:09:045 - Error root.a - msg"},
      {llFatal, liIndentDecrease, nullptr, u"2024-03-05 14:07:09:045 - Fatal root.a - msg"},
      // A decrease at no indentation stays there.
      {llAll, liIndentDecrease, nullptr, u"2024-03-05 14:07:09:045 - All root.a - msg"},
      {llDoNotLog, liIndentNone, nullptr, u"2024-03-05 14:07:09:045 - Disabled root.a - msg"},
  };
  for (const Row& r : rows) EXPECT_EQ(l->FormatLine(u"root.a", r.Level, u"msg", r.Value, r.Indent), r.Line);
  EXPECT_EQ(l->GetHeader(), u"Log started on : 3/5/2024 2:07:09 PM");
  EXPECT_EQ(l->GetFooter(), u"Log stopped on : 3/5/2024 2:07:09 PM");
}

TEST_F(LogLayouts, XmlItemsEscapeAndCarryValuesInCData) {
  TKvXmlLayout* obj;
  TIntf<IKvLogLayout> l = Make(obj);
  // The layout writes the id of the thread that formats the line, which here is the test's own
  // thread.
  const String thread = UIntToStr(KvGetCurrentThreadId());
  // Builds the expected element. The time is in UTC without milliseconds, and level and
  // indentation appear as their numbers. AValue is a complete logValue element or nothing, since
  // an item without a value has no such element.
  auto item = [&](const String& ALogger, TKvLogLevel ALevel, TKvLogIndent AIndent, const String& AMessage,
                  const String& AValue) {
    return u"<item><timeStamp>2024-03-05T13:07:09Z</timeStamp><threadID>" + thread + u"</threadID><loggerName>" +
           ALogger + u"</loggerName><logLevel>" + IntToStr(ALevel) + u"</logLevel><logIndent>" + IntToStr(AIndent) +
           u"</logIndent><logMessage>" + AMessage + u"</logMessage>" + AValue + u"</item>";
  };
  // "]]>" would end a CDATA section early, so both brackets of each occurrence become underscores,
  // also at the very end of the value.
  const TValue cdata = TValue::From<String>(u"a]]>b]]>");
  // A value of nothing but white space gives no logValue element, while the blanks around a real
  // value, as in the next one, are kept.
  const TValue blank = TValue::From<String>(u" \t\r\n");
  const TValue spaced = TValue::FromVariant(Variant(u" x "));
  EXPECT_EQ(l->FormatLine(u"r<&>", llWarn, u"a<b & \"c\" 'd'>", nullptr, liIndentIncrease),
            item(u"r&lt;&amp;&gt;", llWarn, liIndentIncrease, u"a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;", u""));
  // The length of 14 is needed because the text holds a NUL that would otherwise end it. The NUL
  // is dropped, characters that XML forbids become U+FFFD, and tab, CR and LF stay.
  EXPECT_EQ(l->FormatLine(u"r", llInfo, String(u"nul\0gone\x01\x1f\t\r\n\uFFFE", 14), nullptr, liIndentNone),
            item(u"r", llInfo, liIndentNone, u"nulgone\uFFFD\uFFFD\t\r\n\uFFFD", u""));
  EXPECT_EQ(l->FormatLine(u"r", llError, u"m", &cdata, liIndentDecrease),
            item(u"r", llError, liIndentDecrease, u"m", u"<logValue><![CDATA[a__>b__>]]></logValue>"));
  EXPECT_EQ(l->FormatLine(u"r", llError, u"m", &blank, liIndentNone), item(u"r", llError, liIndentNone, u"m", u""));
  EXPECT_EQ(l->FormatLine(u"r", llError, u"m", &spaced, liIndentNone),
            item(u"r", llError, liIndentNone, u"m", u"<logValue><![CDATA[ x ]]></logValue>"));
}

TEST_F(LogLayouts, XmlHeaderWithoutAFileAppenderHasNoStylesheet) {
  TKvXmlLayout* obj;
  TIntf<IKvLogLayout> l = Make(obj);
  TRecordingAppender* recObj;
  TIntf<IKvLogAppender> rec = NewRecorder(recObj);
  // The recorder is not a file appender, so the layout gets no place for a stylesheet and the
  // header starts directly with the log element.
  KvQueryIntf<_IKvLogLayout>(l)->Initialize(recObj);
  EXPECT_TRUE(obj->XslFileName().empty());
  // File, user and computer names go through the same escaping as in the layout, so the comparison
  // also holds on machines where they contain markup characters.
  EXPECT_EQ(l->GetHeader(), u"<log timeStamp=\"2024-03-05T13:07:09Z\" fileName=\"" +
                                KvLogXmlEscape(KvLogExeFileName()) + u"\" userName=\"" +
                                KvLogXmlEscape(KvGetUserName()) + u"\" computer=\"" +
                                KvLogXmlEscape(KvGetComputerName()) + u"\" processID=\"" + IntToStr(getpid()) +
                                u"\">");
  EXPECT_EQ(l->GetFooter(), u"</log>");
  EXPECT_EQ(KvQueryIntf<IKvLogLayoutEx>(l)->GetFileExt(), u".log.xml");
}

TEST(LogLayoutText, StylesheetHasItsLinesAndUTCTextItsForm) {
  const String xsl = KvLogXslStylesheet();
  std::vector<String> lines;
  size_t at = 0;
  // Cuts the text at each CRLF and moves past it. Afterwards "at" equals the size only if the last
  // line ends with CRLF too.
  for (size_t crlf; (crlf = xsl.find(u"\r\n", at)) != String::npos; at = crlf + 2)
    lines.push_back(xsl.substr(at, crlf - at));
  EXPECT_EQ(at, xsl.size());
  ASSERT_EQ(lines.size(), 71u);
  EXPECT_EQ(lines[0], u"<xsl:stylesheet version=\"1.0\"  xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">");
  EXPECT_EQ(lines[5], u"        *            {font-family: Arial}");
  EXPECT_EQ(lines[7], u"        .llWarn      {background-color: #FF7B00}");
  EXPECT_EQ(lines[8], u"        .llError     {background-color: #FF0000}");
  EXPECT_EQ(lines[30], u"");
  EXPECT_EQ(lines[40], u"        <tr class=\"llFatal\"><xsl:apply-templates select=\"./*\"/></tr>");
  EXPECT_EQ(lines[61], u"  </xsl:template>");
  EXPECT_EQ(lines[70], u"</xsl:stylesheet>");
  for (Char c : xsl) EXPECT_LT(c, 0x80);

  // The function only formats and does no zone conversion: 14:07 stays 14:07. The 999 milliseconds
  // are cut off, not rounded up to second 10.
  EXPECT_EQ(KvLogUTCText(TDateTime(EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 999))), u"2024-03-05T14:07:09Z");
  // Years below 1000 are padded to four digits.
  EXPECT_EQ(KvLogUTCText(TDateTime(EncodeDate(987, 12, 31))), u"0987-12-31T00:00:00Z");
}

TEST(LogLayoutText, DefaultClockIsLocalTime) {
  // This zone is five and a half hours off UTC, so a clock that returned UTC would miss the limit
  // below by far.
  KvTest::ScopedTimeZone zone("Asia/Kolkata");
  // The clock reads the zone once per second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // TDateTime counts in days, so the difference times 86400 is in seconds.
  const double ours = KvLogNow().Value, rtl = Now().Value;
  EXPECT_LT(std::abs(ours - rtl) * 86400.0, 1.0);
}

TEST(LogLayoutText, FileNameParts) {
  struct Row {
    String Name, Ext, File, Path, Changed;
  };
  // Only a dot after the last slash starts an extension, so "a.b" in a directory name doesn't
  // count. The path keeps its slash. Changing the extension replaces just the last one, x.log.xml
  // to x.log.xsl, and appends it where there is none.
  const Row rows[] = {
      {u"/var/log/app.log", u".log", u"app.log", u"/var/log/", u"/var/log/app.xsl"},
      {u"/var/log/x.log.xml", u".xml", u"x.log.xml", u"/var/log/", u"/var/log/x.log.xsl"},
      {u"/var/a.b/noext", u"", u"noext", u"/var/a.b/", u"/var/a.b/noext.xsl"},
      {u"plain", u"", u"plain", u"", u"plain.xsl"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(KvLogExtractFileExt(r.Name), r.Ext);
    EXPECT_EQ(KvLogExtractFileName(r.Name), r.File);
    EXPECT_EQ(KvLogExtractFilePath(r.Name), r.Path);
    EXPECT_EQ(KvLogChangeFileExt(r.Name, u".xsl"), r.Changed);
  }
}

}  // namespace
