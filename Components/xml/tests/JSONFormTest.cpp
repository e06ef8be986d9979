// Form-urlencoded text read as a JSON document, and the writer's exact text.
#include <gtest/gtest.h>

#include <memory>

#include "JSONTestTools.h"

using namespace Korvane;

namespace {

using TDoc = std::unique_ptr<TKvJSONDocument, TFree>;

// Reads AText as form data and returns the document's compact JSON. On failure it returns empty
// text and stores the message in AError, if given; on success AError is left as it was, so callers
// start with an empty string.
String FormJSON(const String& AText, String* AError = nullptr) {
  TDoc d(TKvJSONDocument::Create());
  std::unique_ptr<TKvStringStream, TFree> s(TKvStringStream::CreateEx(AText));
  try {
    // 1200 matches the UTF-16 text of the stream, and true selects form reading instead of JSON.
    d->LoadFromStream(s.get(), 1200, true);
  } catch (const Exception& E) {
    if (AError) *AError = E.Message();
    return String();
  }
  return d->GetAsJSON();
}

// Pairs are read in order, and a container stays open only while the following pairs continue it.
// In a[b]=1&c=2&a[d]=3 the pair c closes the first "a", so a[d] opens a second member of that
// name. Array indexes must run from 0 without gaps: a[1]=x alone gives a plain value.
TEST(JSONForm, Structures) {
  struct {
    // Only the upper-case codes %5B and %5D act as brackets; in lower case they become part of the
    // name. An ampersand before any equals sign also belongs to the name, as in a&b=1.
    const char16_t* Text;
    // Form values have no type, so 1 comes out as the string "1" and text that looks like JSON
    // stays a string.
    const char16_t* JSON;
  } cases[] = {
      {u"a=1&b=x+y", u"{\"a\": \"1\", \"b\": \"x y\"}"},
      {u"a[b]=1&a[c]=2", u"{\"a\": {\"b\": \"1\", \"c\": \"2\"}}"},
      {u"a[]=x&a[]=y", u"{\"a\": [\"x\", \"y\"]}"},
      {u"a[0]=x&a[1]=y", u"{\"a\": [\"x\", \"y\"]}"},
      {u"a[0][n]=1&a[0][m]=2&a[1][n]=3", u"{\"a\": [{\"n\": \"1\", \"m\": \"2\"}, {\"n\": \"3\"}]}"},
      {u"a[b]=1&c=2&a[d]=3", u"{\"a\": {\"b\": \"1\"}, \"c\": \"2\", \"a\": {\"d\": \"3\"}}"},
      // Encoded control characters are kept.
      {u"q=%C3%A9%0A", u"{\"q\": \"\u00E9\\n\"}"},
      {u"q=%0D%0A", u"{\"q\": \"\\r\\n\"}"},
      {u"a=", u"{\"a\": \"\"}"},
      {u"a=&b=2", u"{\"a\": \"\", \"b\": \"2\"}"},
      {u"a&b=1", u"{\"a&b\": \"1\"}"},
      {u"a%5bb%5d=1", u"{\"a[b]\": \"1\"}"},
      {u"a%5Bb%5D=1", u"{\"a\": {\"b\": \"1\"}}"},
      {u"x={\"k\":1}", u"{\"x\": \"{\\\"k\\\":1}\"}"},
      {u"x=a\"b", u"{\"x\": \"a\\\"b\"}"},
      {u"a[1]=x", u"{\"a\": \"x\"}"},
      // A gap ends the array; y then starts a second member.
      {u"a[0]=x&a[2]=y", u"{\"a\": [\"x\"], \"a\": \"y\"}"},
      {u"a=1&", u"{\"a\": \"1\"}"},
      // A pair named "_..." is passed over alone.
      {u"a=1&_=123&b=2", u"{\"a\": \"1\", \"b\": \"2\"}"},
      {u"_x=1&b=2", u"{\"b\": \"2\"}"},
      {u"a=x\r\ny", u"{\"a\": \"xy\"}"},
      // A name that comes back holding the other kind of container starts
      // a second member; nothing read is replaced.
      {u"a[b]=1&a[]=x", u"{\"a\": {\"b\": \"1\"}, \"a\": [\"x\"]}"},
      {u"a[]=x&a[b]=1", u"{\"a\": [\"x\"], \"a\": {\"b\": \"1\"}}"},
      {u"a[b]=1&a[1]=x", u"{\"a\": {\"b\": \"1\"}, \"a\": \"x\"}"},
      {u"a[0]=x&a[0][b]=1", u"{\"a\": [\"x\", {\"b\": \"1\"}]}"},
      {u"a[0][n]=1&a=3", u"{\"a\": [{\"n\": \"1\"}], \"a\": \"3\"}"},
      {u"a[]=x&a=3", u"{\"a\": [\"x\"], \"a\": \"3\"}"},
      {u"f%C3%BC+r=%E2%82%AC%F0%9F%98%80", u"{\"f\u00FC r\": \"\\u20AC\\uD83D\\uDE00\"}"},
  };
  for (auto& c : cases) {
    String err;
    // The error text is printed as well, because a failed load returns empty text and would
    // otherwise hide its cause.
    EXPECT_EQ(FormJSON(c.Text, &err), String(c.JSON)) << ToUTF8(c.Text) << " " << ToUTF8(err);
  }
}

TEST(JSONForm, Events) {
  TEventLog log;
  EXPECT_EQ(log.Parse<TKvFormURLEncodedJSONReader>(u"x={\"k\":1}&y=a\"b"), String());
  // Value events carry JSON string text, so the quote in y arrives escaped. A value that begins
  // with a brace arrives as it stands; in the document both end up as plain strings.
  EXPECT_EQ(log.Log, u"SD SO SM(x) V(1,{\"k\":1}) EM SM(y) V(1,a\\\"b) EM EO ED");
}

TEST(JSONForm, Failures) {
  // In order: a last name without an equals sign, a closing bracket that was never opened, and a
  // lead byte of UTF-8 followed by an ordinary letter.
  struct {
    const char16_t* Text;
    const char16_t* Error;
  } cases[] = {
      {u"a=1&b", u"Unexpected EOF"},
      {u"a]=1", u"The parser expected to read a \"[\" character, but \"]=1\", was read instead!"},
      {u"a=%C3x", u"Invalid UTF8 Encoding detected"},
  };
  for (auto& c : cases) {
    String err;
    FormJSON(c.Text, &err);
    EXPECT_EQ(err, String(c.Error)) << ToUTF8(c.Text);
  }
  String err;
  FormJSON(u"a=%zz", &err);
  // Only the presence of an error is checked here, not its wording.
  EXPECT_FALSE(err.empty());
  // Brackets nest at most 1,000 deep.
  String deep = u"a";
  // 1001 levels, one more than the limit.
  for (int i = 0; i < 1001; ++i) deep += u"[b]";
  FormJSON(deep + u"=1", &err);
  EXPECT_EQ(err, u"The document exceeds the maximum nesting depth of 1000!");
}

// ---------------------------------------------------------------------------

TEST(JSONWriter, CompactAndFormatted) {
  TDoc d(TKvJSONDocument::CreateFromJSON(u"{\"a\":1,\"b\":[true,null],\"c\":{\"d\":\"x\"}}"));
  EXPECT_EQ(d->GetAsJSON(), u"{\"a\": 1, \"b\": [true, null], \"c\": {\"d\": \"x\"}}");
  // Breaks come after an opening and before a closing bracket, with two spaces of indent per
  // level; siblings stay on one line. An object opens with a brace and a space, an array with the
  // bare bracket.
  EXPECT_EQ(d->GetFormattedJSON(),
            u"{ \r\n  \"a\": 1, \"b\": [\r\n    true, null\r\n  ], \"c\": { \r\n    \"d\": \"x\"\r\n  }\r\n}");
  TDoc e(TKvJSONDocument::CreateFromJSON(u"{}"));
  EXPECT_EQ(e->GetFormattedJSON(), u"{ \r\n\r\n}");
  e->SetAsJSON(u"[]");
  EXPECT_EQ(e->GetFormattedJSON(), u"[\r\n\r\n]");
  e->SetAsJSON(u"[1.50e3,-0.0]");
  EXPECT_EQ(e->GetAsJSON(), u"[1.50e3, -0.0]");
}

TEST(JSONWriter, Conversions) {
  EXPECT_EQ(KvStrToJSON(u"\u00E9\u20AC\t/\"\\\x01\x07\x1F\b\f\n\r\x7F"),
            u"\u00E9\\u20AC\\t\\/\\\"\\\\\\u0001\\u0007\\u001F\\b\\f\\n\\r\x7F");
  EXPECT_EQ(KvStrToJSON(String(1, u'\0')), u"\\u0000");
  // The type selects the decoding: percent codes for a number, backslash escapes for a string.
  EXPECT_EQ(KvJSONtoStr(u"a%20b", jsNumber), u"a b");
  EXPECT_EQ(KvJSONtoStr(u"a%20b", jsString), u"a%20b");
  EXPECT_EQ(KvJSONtoStr(u"\\q", jsString), u"q");
  EXPECT_EQ(KvJSONtoStr(u"\\u00e9\\/\\n\\uD83D\\uDE00", jsString), u"\u00E9/\n\U0001F600");
  EXPECT_THROW(KvJSONtoStr(u"\\u00zz", jsString), EConvertError);
  Variant arr = VarArrayCreate({0, 2}, varVariant);
  arr.SetElement({0}, Variant(1));
  arr.SetElement({1}, Variant(String(u"x")));
  arr.SetElement({2}, Variant(true));
  // Unlike the document's writer, this one puts no space after a comma.
  EXPECT_EQ(KvVarToJSON(arr), u"[1,\"x\",true]");
  EXPECT_EQ(KvVarToJSON(Variant(-0.0)), u"-0");
  // JSON has no form for infinities or NaN, so they become null.
  EXPECT_EQ(KvVarToJSON(Variant(std::numeric_limits<double>::infinity())), u"null");
  EXPECT_EQ(KvVarToJSON(Variant(-std::numeric_limits<double>::infinity())), u"null");
  EXPECT_EQ(KvVarToJSON(Variant(std::numeric_limits<double>::quiet_NaN())), u"null");
  // This is one past 2 to the power 53, which a double cannot hold, so the digits show that the
  // integer is not converted on the way.
  EXPECT_EQ(KvVarToJSON(Variant(static_cast<long long>(-9007199254740993LL))), u"-9007199254740993");
  EXPECT_EQ(KvVarToJSON(Variant(1.5)), u"1.5");
  // The overload decides the layout: String gives compact text, AnsiString the formatted one.
  EXPECT_EQ(KvFormatJSON(String(u"{\"a\":[1]}")), u"{\"a\": [1]}");
  EXPECT_EQ(KvFormatJSON(AnsiString("{\"a\":[1]}")), u"{ \r\n  \"a\": [\r\n    1\r\n  ]\r\n}");
  // The number counts milliseconds from 1 January 1970: 86400000 is one day, hence 2 January.
  EXPECT_EQ(KvJSONToDateTime(u"/Date(86400000)/"), TDateTime(EncodeDate(1970, 1, 2)));
  EXPECT_EQ(KvJSONToDate(u"/Date(86400000)/"), TDateTime(EncodeDate(1970, 1, 2)));
  EXPECT_DOUBLE_EQ(static_cast<double>(KvJSONToTime(u"/Date(3600000)/")), 1.0 / 24);
  EXPECT_THROW(KvJSONToDateTime(u"/Date(1+0100)/"), EConvertError);
  EXPECT_EQ(KvJSONToDateTimeDef(u"/Date(x)/", TDateTime(7)), TDateTime(7));
  EXPECT_EQ(KvJSONToDate(Variant::Null(), TDateTime(3)), TDateTime(3));
  // The default stands in for null only; a value of an unsuitable type still raises.
  EXPECT_THROW(KvJSONToDate(Variant(true), TDateTime(3)), EConvertError);
}

TEST(JSONWriter, SaveInCodePages) {
  TDoc d(TKvJSONDocument::CreateFromJSON(u"[\"\u00E9\u20AC\"]"));
  auto Save = [&](Word cp, bool bom) {
    std::unique_ptr<TKvMemoryStream, TFree> s(TKvMemoryStream::Create(1024));
    d->SaveToStream(s.get(), false, cp, bom);
    std::string r(static_cast<size_t>(s->Size()), '\0');
    // Saving leaves the position at the end, so it must go back to 0 before the bytes are read.
    s->SetPosition(0);
    s->ReadBuffer(r.data(), s->Size());
    return r;
  };
  EXPECT_EQ(Save(65001, true), "\xEF\xBB\xBF[\"\xC3\xA9\\u20AC\"]");
  EXPECT_EQ(Save(65001, false), "[\"\xC3\xA9\\u20AC\"]");
  // The length is given because the text holds zero bytes: 2 for the mark and 11 characters of 2
  // bytes make 24. The literal is split so that a digit after \0 is not taken into the octal
  // escape.
  EXPECT_EQ(Save(1200, true), std::string("\xFF\xFE[\0\"\0\xE9\0\\\0u\0"
                                          "2\0"
                                          "0\0A\0C\0\"\0]\0",
                                          24));
  // No mark is written for a single-byte code page, even when asked for.
  EXPECT_EQ(Save(1252, true), "[\"\xE9\\u20AC\"]");
  // Single-byte text reads as UTF-8: it is converted before it is parsed.
  TDoc a(TKvJSONDocument::CreateFromJSON(AnsiString(Save(1252, false)), 1252));
  EXPECT_EQ(a->GetAsJSON(), d->GetAsJSON());
  // The Unicode saves reload to the same text, their marks read.
  for (Word cp : {Word(65001), Word(1200)}) {
    std::string b = Save(cp, true);
    std::unique_ptr<TKvMemoryStream, TFree> s(TKvMemoryStream::WrapBuffer(b.data(), b.size()));
    TDoc r(TKvJSONDocument::Create());
    // No code page is passed, so the mark at the start has to tell the two encodings apart.
    r->LoadFromStream(s.get());
    EXPECT_EQ(r->GetAsJSON(), d->GetAsJSON()) << cp;
  }
  TTempDir dir;
  String f = dir.Path(u"out.json");
  d->SaveToFile(f, true);
  // Without further arguments the file is UTF-8 with a mark, and true gives the formatted layout.
  EXPECT_EQ(ReadFileBytes(f), "\xEF\xBB\xBF[\r\n  \"\xC3\xA9\\u20AC\"\r\n]");
  TDoc r(TKvJSONDocument::CreateFromFile(f, fmOpenRead));
  EXPECT_EQ(r->GetAsJSON(), d->GetAsJSON());
}

}  // namespace
