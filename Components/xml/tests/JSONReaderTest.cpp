// The JSON event reader: events, texts, failures, encodings, the locator.
#include <gtest/gtest.h>

#include <memory>

#include "JSONTestTools.h"

using namespace Korvane;

namespace {

// Error decides which kind of row this is: when it is set, Events is left null and never read;
// when it is null, the parse must succeed with exactly these events.
struct TCase {
  const char16_t* Text;
  const char16_t* Events;  // empty: the parse fails with Error
  const char16_t* Error;
};

class JSONReaderCases : public ::testing::TestWithParam<TCase> {};

// A failing row checks only the message, once as Parse answers it and once as the handler received
// it. Events sent before the failure are not compared here.
TEST_P(JSONReaderCases, EventsOrError) {
  const TCase& c = GetParam();
  TEventLog log;
  String LError = log.Parse(c.Text);
  if (c.Error && *c.Error) {
    EXPECT_EQ(LError, String(c.Error)) << ToUTF8(c.Text);
    // The handler heard of the failure once, with the same message.
    EXPECT_EQ(log.Fatal, String(c.Error));
  } else {
    EXPECT_EQ(LError, String()) << ToUTF8(c.Text);
    EXPECT_EQ(log.Log, String(c.Events)) << ToUTF8(c.Text);
  }
}

// Adjacent literals join at compile time, so both arguments must be u"" literals. NWF(u"e", u"x")
// ends in "e" expected, but "x" found! An empty E stands for a place where only the end of the
// text was acceptable, as after the value in truex.
#define NWF(E, F) u"The document is not wellformed!\r\n\"" E u"\" expected, but \"" F u"\" found!"

// The first number in V is the ordinal of the data type: the rows show 0 for null, 1 for strings,
// 2 for numbers and 3 for Booleans. Numbers arrive as their source text, so 007, 1e400 and twenty
// digits come through without rounding or overflow. A trailing comma is accepted in an array but
// not in an object, where a quote must follow it.
INSTANTIATE_TEST_SUITE_P(
    Table, JSONReaderCases,
    ::testing::Values(
        TCase{u"{\"a\":1}", u"SD SO SM(a) V(2,1) EM EO ED", nullptr},
        // Escapes stay as written: nine characters.
        TCase{u"{\"s\":\"a\\u00e9\\n\"}", u"SD SO SM(s) V(1,a\\u00e9\\n) EM EO ED", nullptr},
        TCase{u"[007, -0.50, 1e400, +1, .5]", u"SD SA V(2,007) V(2,-0.50) V(2,1e400) V(2,+1) V(2,.5) EA ED", nullptr},
        TCase{u"[12345678901234567890]", u"SD SA V(2,12345678901234567890) EA ED", nullptr},
        TCase{u"[1,]", u"SD SA V(2,1) EA ED", nullptr},
        TCase{u"[true, false, null]", u"SD SA V(3,true) V(3,false) V(0,null) EA ED", nullptr},
        TCase{u"\"abc\"", u"SD V(1,abc) ED", nullptr},
        TCase{u"12", u"SD V(2,12) ED", nullptr},
        TCase{u"true", u"SD V(3,true) ED", nullptr},
        TCase{u"{}{}", u"SD SO EO SO EO ED", nullptr},
        // White space before and after every value.
        TCase{u"\t\r\n {\"a\" :\t[ 1 , 2 ] }\n ", u"SD SO SM(a) SA V(2,1) V(2,2) EA EM EO ED", nullptr},
        TCase{u"{\"a\":{\"b\":[]},\"c\":\"\"}", u"SD SO SM(a) SO SM(b) SA EA EM EO EM SM(c) V(1,) EM EO ED", nullptr},
        // Nothing is passed over: what is not white space fails.
        TCase{u"[1 2]", nullptr, NWF(u", or ]", u"2")},
        TCase{u"{'a':1}", nullptr, NWF(u"\"", u"'")},
        TCase{u"{\"a\":1 \"b\":2}", nullptr, NWF(u", or }", u"\"")},
        TCase{u"{x \"a\":1}", nullptr, NWF(u"\"", u"x")},
        TCase{u"{\"a\" x :1}", nullptr, NWF(u":", u"x")},
        TCase{u"truex", nullptr, NWF(u"", u"x")},
        TCase{u"12 x", nullptr, NWF(u"", u"x")},
        TCase{u"\"a\" x", nullptr, NWF(u"", u"x")},
        TCase{u"1 2", nullptr, NWF(u"", u"2")},
        TCase{u"{/*x*/\"a\":1}", nullptr, NWF(u"\"", u"/")},
        TCase{u"[/*x*/1]", nullptr, NWF(u"\", t, f, n, 0..9, ., + or -", u"/")},
        TCase{u"[,1]", nullptr, NWF(u"\", t, f, n, 0..9, ., + or -", u",")},
        TCase{u"{\"a\":1,}", nullptr, NWF(u"\"", u"}")},
        TCase{u"[\f]", nullptr, NWF(u"\", t, f, n, 0..9, ., + or -", u"\f")},
        TCase{u"[trux]", nullptr, NWF(u"e", u"x")},
        TCase{u"\"\\q\"", nullptr, NWF(u"\", \\, /, b, f, n, r, t or u", u"q")},
        TCase{u"[\"\\u12\"]", nullptr, NWF(u"0..9, a..f or A..F", u"\"")},
        TCase{u"tru", nullptr, u"Unexpected EOF"},
        TCase{u"[1", nullptr, u"Unexpected EOF"},
        TCase{u"{\"a\"", nullptr, u"Unexpected EOF"},
        TCase{u"[\"abc", nullptr, u"Unexpected EOF"}));

#undef NWF

// The reader wants an e after tru and meets the closing brace instead. What was sent before stays
// in the log, and no EM, EO, EA or ED follows to close the open member, object, array and
// document.
TEST(JSONReader, FailureStopsTheEvents) {
  TEventLog log;
  log.Parse(u"[1, {\"a\": tru}]");
  EXPECT_EQ(log.Log, u"SD SA V(2,1) SO SM(a)");
  EXPECT_NE(log.Fatal.find(u"\"e\" expected"), String::npos);
}

// Depth 1000 is the last one accepted. The 1001 brackets are never closed, so the limit has to
// strike at the last bracket, before the end of the text could be reported instead.
TEST(JSONReader, NestingDepthIsBounded) {
  TEventLog log;
  String deep = String(1000, u'[') + String(1000, u']');
  EXPECT_EQ(log.Parse(deep), String());
  try {
    // The reader is driven by hand here because TEventLog::Parse turns the exception into its
    // message and would lose the error code.
    TEventLog h;
    std::unique_ptr<TKvJSONReader, TFree> r(TKvJSONReader::Create());
    r->SetContentHandler(&h);
    r->SetErrorHandler(&h);
    r->Parse(String(1001, u'['));
    FAIL();
  } catch (const EKvJSONParseError& E) {
    EXPECT_EQ(E.ErrorCode(), 18);
    EXPECT_EQ(E.Message(), u"The document exceeds the maximum nesting depth of 1000!");
  }
}

// A missing handler is a fault of the caller and not of the document, so it raises
// EKvJSONException without a FatalError call. The content handler gives code 3, the error handler
// code 4. In both cases the parse stops before StartDocument, and the same reader can be used
// again after the first failure.
TEST(JSONReader, MissingHandlersReachNoFatalError) {
  TEventLog h;
  std::unique_ptr<TKvJSONReader, TFree> r(TKvJSONReader::Create());
  r->SetErrorHandler(&h);
  try {
    r->Parse(u"{}");
    FAIL();
  } catch (const EKvJSONException& E) {
    EXPECT_EQ(E.ErrorCode(), 3);
    EXPECT_EQ(E.Message(), u"No contenthandler has been assigned!");
  }
  EXPECT_EQ(h.Fatal, String());
  r->SetErrorHandler(nullptr);
  r->SetContentHandler(&h);
  try {
    r->Parse(u"{}");
    FAIL();
  } catch (const EKvJSONException& E) {
    EXPECT_EQ(E.ErrorCode(), 4);
  }
  EXPECT_EQ(h.Log, String());
}

TEST(JSONReader, Encodings) {
  // Texts with zero bytes need an explicit length, since a plain literal would end at the first
  // zero: seven characters of two bytes make 14. The literals are split before the 1 because \0
  // followed by 1 would be read as the single octal escape \01.
  struct {
    std::string Bytes;
    Word CodePage;
    const char16_t* Result;  // events, or the error message
  } cases[] = {
      // UTF-16 LE without a mark, handed in as 1252.
      {std::string("{\0\"\0a\0\"\0:\0"
                   "1\0}\0",
                   14),
       1252, u"SD SO SM(a) V(2,1) EM EO ED"},
      {std::string("\0{\0\"\0a\0\"\0:\0"
                   "1\0}",
                   14),
       1252, u"The specified encoding is not supported!"},
      {std::string("{\0\0\0", 4), 1252, u"The specified encoding is not supported!"},
      // Single-byte code pages read UTF-8, short text included.
      {"{}", 1252, u"SD SO EO ED"},
      {"[\"\xC3\xA9\"]", 1252, u"SD SA V(1,\u00E9) EA ED"},
      {"{}", 65001, u"SD SO EO ED"},
      // A mark handed to the stream reader is text, and not JSON.
      {"\xEF\xBB\xBF{}", 65001,
       u"The document is not wellformed!\r\n\"\", t, f, n, 0..9, ., + or -\" expected, but "
       u"\"\uFEFF\" found!"},
      // Shift_JIS is converted whole.
      {"[\"\x82\xA0\"]", 932, u"SD SA V(1,\u3042) EA ED"},
  };
  // Each case gets its own recorder and reader, so no events or reader state carry over.
  for (auto& c : cases) {
    TEventLog log;
    String LError;
    std::unique_ptr<TKvJSONReader, TFree> r(TKvJSONReader::Create());
    r->SetContentHandler(&log);
    r->SetErrorHandler(&log);
    try {
      r->ParseBuffer(c.Bytes.data(), static_cast<Cardinal>(c.Bytes.size()), c.CodePage, String());
    } catch (const Exception& E) {
      LError = E.Message();
    }
    // Result holds either events or a message. A raised message is compared first, so a case that
    // should succeed but fails shows its message in the output.
    EXPECT_EQ(LError.empty() ? log.Log : LError, String(c.Result)) << c.Bytes;
  }
}

// The three bytes of the mark decode to the one character U+FEFF, which cannot start a value.
// StartDocument has already been sent by then, hence SD in the log and one FatalError call.
TEST(JSONReader, StreamWithMarkFailsAtIt) {
  TEventLog log;
  std::unique_ptr<TKvJSONReader, TFree> r(TKvJSONReader::Create());
  r->SetContentHandler(&log);
  r->SetErrorHandler(&log);
  std::string b = "\xEF\xBB\xBF{}";
  std::unique_ptr<TKvMemoryStream, TFree> s(TKvMemoryStream::WrapBuffer(b.data(), b.size()));
  EXPECT_THROW(r->ParseStream(s.get(), 65001, String()), EKvJSONParseError);
  EXPECT_EQ(log.FatalCount, 1);
  EXPECT_EQ(log.Log, u"SD");
}

// The encoding is settled before any handler is called. Unlike a mark in the stream, this failure
// leaves no SD in the log and no fatal message; the exception is the only report.
TEST(JSONReader, EncodingErrorsComeBeforeTheParse) {
  TEventLog log;
  std::unique_ptr<TKvJSONReader, TFree> r(TKvJSONReader::Create());
  r->SetContentHandler(&log);
  r->SetErrorHandler(&log);
  // The length is needed: the first byte is zero, and without it the string would be empty.
  std::string b("\0{\0}", 4);
  EXPECT_THROW(r->ParseBuffer(b.data(), 4, 1252, String()), Exception);
  EXPECT_EQ(log.Log, String());
  EXPECT_EQ(log.Fatal, String());
}

// ParseFile gets no code page. It tells UTF-8 and UTF-16 apart by the mark and drops it, and a
// file without a mark is read as UTF-8, where E2 82 AC becomes U+20AC.
TEST(JSONReader, FileSkipsTheByteOrderMark) {
  TTempDir dir;
  String f8 = dir.Write(u"bom8.json", std::string("\xEF\xBB\xBF{\"a\":\"\xC3\xA9\"}"));
  String f16 = dir.Write(u"bom16.json", std::string("\xFF\xFE[\0"
                                                    "1\0]\0",
                                                    8));
  String fplain = dir.Write(u"plain.json", std::string("[\"\xE2\x82\xAC\"]"));
  std::pair<String, const char16_t*> cases[] = {{f8, u"SD SO SM(a) V(1,\u00E9) EM EO ED"},
                                                {f16, u"SD SA V(2,1) EA ED"},
                                                {fplain, u"SD SA V(1,\u20AC) EA ED"}};
  for (auto& [file, events] : cases) {
    TEventLog log;
    std::unique_ptr<TKvJSONReader, TFree> r(TKvJSONReader::Create());
    r->SetContentHandler(&log);
    r->SetErrorHandler(&log);
    r->ParseFile(file, fmOpenRead, u"pub");
    EXPECT_EQ(log.Log, String(events));
    // The public ID given to ParseFile can still be read after the parse has ended.
    EXPECT_EQ(r->GetPublicID(), u"pub");
  }
}

// Positions exist only while a parse is running; before and after it, line and column are -1. The
// position of a failure must therefore be read inside the FatalError call.
TEST(JSONReader, Locator) {
  TEventLog log;
  std::unique_ptr<TKvJSONReader, TFree> r(TKvJSONReader::Create());
  r->SetContentHandler(&log);
  r->SetErrorHandler(&log);
  EXPECT_EQ(r->GetLineNr(), -1);
  // The locator is the reader, with the position of the failure.
  log.OnFatal = [&](IKvJSONLocator* L) {
    EXPECT_EQ(L, static_cast<IKvJSONLocator*>(r.get()));
    log.Line = L->GetLineNr();
    log.Col = L->GetColNr();
  };
  EXPECT_THROW(r->Parse(u"[1,\n  x]"), EKvJSONParseError);
  EXPECT_EQ(log.Line, 2);
  EXPECT_GT(log.Col, 0);
  // At the end of the text there is no position to report. The change of Line from 2 to -1 also
  // shows that the handler was called again.
  EXPECT_THROW(r->Parse(u"[1,\n  2"), EKvTextParserEOF);
  EXPECT_EQ(log.Line, -1);
  EXPECT_EQ(log.Col, -1);
  EXPECT_EQ(r->GetLineNr(), -1);
  EXPECT_EQ(r->GetColNr(), -1);
  // A later parse starts afresh.
  r->Parse(u"[1]");
  EXPECT_EQ(r->GetLineNr(), -1);
}

}  // namespace
