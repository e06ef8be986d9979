// The event text: one line, the elements in order, every text escaped, the
// category rule and the value block; each line read back by Python's
// xml.etree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "KvLogTestTools.h"
#include "KvLogViewerTestTools.h"
#include "uKvIPCLogAppenders.h"
#include "uKvSerializer.h"
#include "uKvSysUtils.h"

using namespace Korvane;
using namespace KvLogViewerTest;

// Checks the XML text of log events in two ways: by parsing it with an outside parser and by
// searching the raw line. The first test builds a table of events under a fixed clock, writes them
// to a file one per line, lets a Python script parse them, and compares its output with lines
// built from the table. Both sides carry texts as hex, so spaces and line breaks in a message
// cannot blur the comparison. The second test replaces the clock to count its reads and to check
// the timestamp's form.
class TLogSample : public TObject {
 public:
  KV_DESCRIBED_CLASS(TLogSample, TObject, u"uLogViewerTest")
  Integer FCount = 0;
  String FText;
};

void KvDescribeType(TKvTypeTag<TLogSample>, TRttiBuilder<TLogSample>& B) {
  B.Property<&TLogSample::FCount, &TLogSample::FCount>(u"Count").Property<&TLogSample::FText, &TLogSample::FText>(
      u"Text");
}

namespace {

// Two lowercase digits per UTF-8 byte: é gives "c3a9". The loop variable must be unsigned, since a
// negative char would widen to ffffffc3 and be cut to "ff" by the three-byte buffer.
std::string Hex(const String& AText) {
  std::string LBytes = StringToUtf8(AText), r;
  char b[3];
  for (unsigned char c : LBytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    r += b;
  }
  return r;
}

// Returns one string for each complete line the script prints; text after the last line break is
// dropped. If the command cannot be started the result is empty, which the caller's size check
// catches. The inner block closes the file, and so flushes it, before the script opens it.
std::vector<std::string> Oracle(const std::vector<String>& ALines) {
  const std::string LFile = TempDir() + "/events.xml";
  {
    std::ofstream f(LFile, std::ios::binary);
    for (const String& l : ALines) f << StringToUtf8(l) << "\n";
  }
  const std::string LCmd = "/usr/bin/python3 " KV_LOGVIEWER_ORACLE " " + LFile;
  FILE* p = popen(LCmd.c_str(), "r");
  std::vector<std::string> r;
  if (!p) return r;
  std::string LOut;
  char b[4096];
  size_t n;
  while ((n = fread(b, 1, sizeof b, p)) > 0) LOut.append(b, n);
  pclose(p);
  size_t a = 0, e;
  while ((e = LOut.find('\n', a)) != std::string::npos) {
    r.push_back(LOut.substr(a, e - a));
    a = e + 1;
  }
  return r;
}

String ExeFile() {
  char LPath[4096];
  // readlink writes no terminating zero, so the string is built from the returned length; a
  // failure (-1) gives an empty string.
  ssize_t n = ::readlink("/proc/self/exe", LPath, sizeof LPath - 1);
  return Utf8ToString(std::string(LPath, n > 0 ? size_t(n) : 0));
}

}  // namespace

TEST(LogEventXML, LinesParseBackAsWrittenByTable) {
  KvLogTest::TFixedClock LClock(KvLogTest::FixedTime());  // 2024-03-05 14:07:09.045
  TLogSample LObject;
  LObject.FCount = 7;
  LObject.FText = u"a<b & \u00E9";
  const TValue LInteger = TValue::From(Integer(-42));
  const TValue LObjectValue = TValue::From(&LObject);
  const TValue LNilObject = TValue::From(static_cast<TLogSample*>(nullptr));
  EConvertError LError(u"bad <input> & \"quotes\"\r\nnext");
  const TValue LException = KvLogExceptionValue(LError);
  const String LTricky = u"<a href='x'>&amp; \"q\"</a>\r\nline two\ttab \u65E5\u672C \U0001F600";

  struct TCase {
    const char* Label;
    String LoggerName;
    String Message;
    PKvDataRec Value;
    String Category;
    std::vector<std::pair<std::string, String>> Block;  // the value block's elements
  };
  // The expected value text is the serializer's own output, so this case checks that the event
  // carries it unchanged after unescaping, not what the serializer writes.
  const std::string LObjectText = StringToUtf8(Utf8ToString(KvSerialize(TKvSerializeFormat::XML, LObjectValue).Bytes()));
  // The category drops a leading "root." in any case: "ROOT.a.b" gives "a.b". "root" alone stays
  // whole, and "rooted.x" stays whole because its fifth character is no dot.
  const TCase cases[] = {
      {"the root itself", u"root", u"plain", nullptr, u"root", {}},
      {"root. in any case", u"ROOT.a.b", u"plain", nullptr, u"a.b", {}},
      {"root. exactly", u"root.Invoker", u"m", nullptr, u"Invoker", {}},
      {"rooted is no root.", u"rooted.x", u"plain", nullptr, u"rooted.x", {}},
      {"shorter than five", u"roo", u"", nullptr, u"roo", {}},
      {"markup and line breaks", u"root.esc", LTricky, nullptr, u"esc", {}},
      {"an integer", u"root.v", u"int", &LInteger, u"v", {{"value", u"-42"}}},
      {"an object", u"root.v", u"obj", &LObjectValue, u"v", {{"value", Utf8ToString(LObjectText)}, {"value.Count", u"7"}, {"value.Text", u"a<b & \u00E9"}}},
      {"a nil object", u"root.v", u"nil", &LNilObject, u"v", {{"value", KvDataRecToString(&LNilObject)}}},
      {"an exception", u"root.v", u"exc", &LException, u"v", {{"exceptionclass", u"EConvertError"}, {"exceptionmsg", u"bad <input> & \"quotes\"\r\nnext"}}},
  };
  std::vector<String> LLines;
  for (const TCase& c : cases)
    LLines.push_back(LogEventXML(u"Sender <&>", c.LoggerName, llWarn, c.Message, c.Value, liIndentDecrease));
  for (const String& l : LLines) {
    EXPECT_EQ(l.find(u'\n'), String::npos);
    EXPECT_EQ(l.find(u'\r'), String::npos);
    EXPECT_EQ(l.find(u'\t'), String::npos);
  }
  const std::vector<std::string> LParsed = Oracle(LLines);
  ASSERT_EQ(LParsed.size(), std::size(cases)) << "one line per event";
  const String LThread = IntToStr(Int64(KvGetCurrentThreadId()));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.Label);
    // The expected order of elements is part of the check. liIndentDecrease is written as 2 and
    // llWarn as 4; a value block, if there is one, follows the user name.
    std::string LWant = "log indent=" + Hex(u"2") + " timestamp=" + Hex(u"2024-03-05T14:07:09:045") +
                        " loglevel=" + Hex(u"4") + " logger=" + Hex(u"Sender <&>") + " appname=" + Hex(ExeFile()) +
                        " category=" + Hex(c.Category) + " message=" + Hex(c.Message) + " threadid=" + Hex(LThread) +
                        " processid=" + Hex(IntToStr(Int64(::getpid()))) + " computername=" +
                        Hex(KvGetComputerName()) + " username=" + Hex(KvGetUserName());
    for (const auto& [LTag, LText] : c.Block) LWant += " " + LTag + "=" + Hex(LText);
    EXPECT_EQ(LParsed[i], LWant) << StringToUtf8(LLines[i]);
  }
  // Apostrophes and quotation marks are escaped too; control characters are references.
  EXPECT_NE(LLines[5].find(u"&apos;x&apos;"), String::npos);
  // Parsing would undo the escapes, so they are looked for in the raw text. Index 5 is the markup
  // case; a case inserted ahead of it shifts these checks.
  EXPECT_NE(LLines[5].find(u"&quot;q&quot;"), String::npos);
  EXPECT_NE(LLines[5].find(u"&#13;&#10;"), String::npos) << StringToUtf8(LLines[5]);
}

TEST(LogEventXML, TheClockIsReadOnceWithAColonBeforeTheMilliseconds) {
  // The last millisecond of a year must not round up into the next day, and 9:05:03.007 shows that
  // each part is padded with zeros.
  const TDateTime LTimes[] = {TDateTime(EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 59, 999)),
                              TDateTime(EncodeDate(2026, 1, 2) + EncodeTime(0, 0, 0, 0)),
                              TDateTime(EncodeDate(2024, 2, 29) + EncodeTime(9, 5, 3, 7))};
  const char16_t* LWant[] = {u"1999-12-31T23:59:59:999", u"2026-01-02T00:00:00:000", u"2024-02-29T09:05:03:007"};
  for (size_t i = 0; i < std::size(LTimes); ++i) {
    int LReads = 0;
    const TDateTime t = LTimes[i];
    KvSetLogClock([&LReads, t] {
      ++LReads;
      return t;
    });
    const String x = LogEventXML(u"s", u"root", llInfo, u"m", nullptr, liIndentNone);
    // The installed clock refers to the local counter, so it is taken out before that counter goes
    // out of scope.
    KvSetLogClock(nullptr);
    EXPECT_EQ(LReads, 1);
    EXPECT_NE(x.find(String(u"<timestamp>") + LWant[i] + u"</timestamp>"), String::npos) << StringToUtf8(x);
  }
  // The wall clock's form, and levels and indents by ordinal.
  const std::string x = StringToUtf8(LogEventXML(u"s", u"root", llDoNotLog, u"m", nullptr, liIndentIncrease));
  // The real clock runs here, so only the shape of the timestamp can be checked.
  EXPECT_TRUE(std::regex_search(x, std::regex("<timestamp>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d:\\d{3}</timestamp>")));
  EXPECT_EQ(x.rfind("<log><indent>1</indent><timestamp>", 0), 0u);
  EXPECT_NE(x.find("<loglevel>7</loglevel>"), std::string::npos);
}
