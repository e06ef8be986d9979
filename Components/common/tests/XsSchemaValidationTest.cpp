// Every text the XML-schema value records write is valid for its schema
// type: a sample of values goes into an instance document that xmllint
// validates against a small schema.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <vector>

#include "KvTestEnv.h"
#include "uKvClasses_Memory.h"
#include "uKvXSTypes.h"

using namespace Korvane;

namespace {

// Copies each character into a single char, so a text survives only while it stays within ASCII.
// The literal samples below do.
std::string N(const String& AText) { return std::string(AText.begin(), AText.end()); }

// One child element of the instance document. Type becomes the tag, so it must be among the names
// the schema in Validate declares; otherwise the document is refused for its structure, not for
// the value.
struct TSample {
  std::string Type;  // the xs: type name
  // Written between the tags without escaping, so a text holding < or & would break the XML.
  std::string Text;
};

// Runs xmllint over the samples; answers its exit code and output.
int Validate(const std::vector<TSample>& ASamples, std::string& AOutput) {
  // mkdtemp overwrites the X's in place, so this has to be a writable array; afterwards it holds
  // the real path.
  char dir[] = "/tmp/kvxsXXXXXX";
  if (!mkdtemp(dir)) return -1;
  const std::string xsd = std::string(dir) + "/t.xsd", xml = std::string(dir) + "/t.xml";
  {
    // The inner block closes the stream, which flushes the file before xmllint opens it.
    std::ofstream s(xsd);
    // The unbounded choice takes the samples in any order and number, none included.
    s << "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>\n<xs:element name='r'><xs:complexType>"
         "<xs:choice minOccurs='0' maxOccurs='unbounded'>\n";
    // Element and type share one name, so a sample of a further type needs its name added here.
    for (const char* t : {"boolean", "string", "base64Binary", "hexBinary", "duration", "date", "time", "dateTime",
                          "byte", "short", "int", "long", "unsignedByte", "unsignedShort", "unsignedInt",
                          "unsignedLong", "float", "double", "decimal"})
      s << "<xs:element name='" << t << "' type='xs:" << t << "'/>\n";
    s << "</xs:choice></xs:complexType></xs:element></xs:schema>\n";
  }
  {
    std::ofstream s(xml);
    s << "<r>\n";
    for (const TSample& v : ASamples) s << "<" << v.Type << ">" << v.Text << "</" << v.Type << ">\n";
    s << "</r>\n";
  }
  // xmllint reports on standard error, while popen captures standard output only, hence the
  // redirection.
  const std::string cmd = "xmllint --noout --schema " + xsd + " " + xml + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  AOutput.clear();
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) AOutput.append(buf, n);
  // pclose waits for xmllint to end, so the files may be removed only after it.
  int rc = pclose(p);
  unlink(xsd.c_str());
  unlink(xml.c_str());
  rmdir(dir);
  // A tool ended by a signal has no exit code; it gives -1, so that 0 stands for a normal,
  // successful run only.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// R is the record under test and T its native value type. Naming T at the call lets plain literals
// such as 0 and 255 become Byte.
template <class R, class T>
void AddAll(std::vector<TSample>& AOut, const char* AType, std::initializer_list<T> AValues) {
  for (T v : AValues) AOut.push_back({AType, N(R(v).ToString())});
}

}  // namespace

TEST(XsSchemaValidation, WrittenTextsAreValid) {
  // A fixed zone makes the local time sample below independent of the machine's setting.
  KvTest::ScopedTimeZone zone("America/New_York");
  std::vector<TSample> s;
  AddAll<TXsBoolean, bool>(s, "boolean", {true, false});
  for (const char16_t* t : {u"", u"text", u"a b"}) s.push_back({"string", N(static_cast<String>(TXsString(t)))});

  // The integer types are sampled at both ends of their range, where a wrong width or sign would
  // show.
  AddAll<TXsByte, ShortInt>(s, "byte", {-128, 0, 127});
  AddAll<TXsShort, SmallInt>(s, "short", {-32768, 32767});
  AddAll<TXsInt, Integer>(s, "int", {std::numeric_limits<Integer>::min(), std::numeric_limits<Integer>::max()});
  AddAll<TXsLong, Int64>(s, "long", {std::numeric_limits<Int64>::min(), std::numeric_limits<Int64>::max()});
  AddAll<TXsUnsignedByte, Byte>(s, "unsignedByte", {0, 255});
  AddAll<TXsUnsignedShort, Word>(s, "unsignedShort", {0, 65535});
  AddAll<TXsUnsignedInt, Cardinal>(s, "unsignedInt", {0, 4294967295u});
  AddAll<TXsUnsignedLong, UInt64>(s, "unsignedLong", {0, ~UInt64(0)});
  const Single fi = std::numeric_limits<Single>::infinity();
  const Double di = std::numeric_limits<Double>::infinity();
  AddAll<TXsFloat, Single>(s, "float", {0.1f, -1e-30f, 3.4e38f, fi, -fi, std::numeric_limits<Single>::quiet_NaN()});
  AddAll<TXsDouble, Double>(s, "double", {0.1, -1e-300, 1e300, 1e15, di, -di, std::numeric_limits<Double>::quiet_NaN()});
  // xs:decimal has no exponent form, so values such as 1.5e-7 and 1e20 must be written out in
  // digits.
  AddAll<TXsDecimal, Extended>(s, "decimal", {0.00001L, -1.5e-7L, 1e20L, 42.0L, -0.5L, 0.0L});

  TXsHexBinary h;
  TXsBase64Binary b;
  {
    TKvMemoryStream* m = TKvMemoryStream::Create(16);
    const Byte bytes[] = {0x01, 0xFF, 0x7E};
    m->WriteBuffer(bytes, 3);
    // Writing left the position at 3, and loading starts from the position, so the stream is
    // rewound before each load.
    m->SetPosition(0);
    h.LoadBinaryData(m);
    m->SetPosition(0);
    b.LoadBinaryData(m);
    m->Free();
  }
  s.push_back({"hexBinary", static_cast<RawByteString>(h).Bytes()});
  s.push_back({"base64Binary", static_cast<RawByteString>(b).Bytes()});

  // A bare P is not a valid xs:duration, so the record has to write something else for it.
  for (const char16_t* t : {u"P1Y2M3DT4H5M6.7S", u"-PT90M", u"PT0S", u"PT0.05S", u"P"})
    s.push_back({"duration", N(TXsDuration(t).ToString())});
  // 0.8 s and 0.7 s add up to 1.5 s, so the fraction carries into the whole seconds.
  TXsDuration sum(u"PT0.8S");
  s.push_back({"duration", N((sum + u"PT0.7S").ToString())});

  for (const char16_t* t : {u"2021-03-04", u"2021-03-04Z", u"2021-03-04-05:30", u"-0044-03-15"}) {
    TXsDate d;
    d.FromString(t);
    s.push_back({"date", N(d.ToString())});
  }
  for (const char16_t* t : {u"13:05:09.25", u"00:00:00Z", u"23:59:59+14:00"}) {
    TXsTime v;
    v.FromString(t);
    s.push_back({"time", N(v.ToString(true))});
    s.push_back({"time", N(v.ToString(false))});
  }
  for (const char16_t* t : {u"2021-03-04T10:20:30.5+01:30", u"2021-06-01T12:00:00Z", u"1900-01-01T00:00:00"}) {
    TXsDateTime v;
    v.FromString(t);
    s.push_back({"dateTime", N(v.ToString(true))});
    s.push_back({"dateTime", N(v.ToString(false))});
  }
  TXsDateTime named;
  named.FromString(u"2021-01-05T08:00:00");
  named.SetTimeZoneName(u"PST");
  s.push_back({"dateTime", N(named.ToString())});
  named.SetTimeZoneFormat(tzfUTC);
  s.push_back({"dateTime", N(named.ToString())});
  TXsDateTime local;
  // Half a day added to the date gives noon on 1 July, when New York is on summer time.
  local.SetLocalDateTime(TDateTime(EncodeDate(2021, 7, 1).Value + 0.5));
  s.push_back({"dateTime", N(local.ToString())});

  std::string out;
  int rc = Validate(s, out);
  EXPECT_EQ(rc, 0) << out;
  // The word comes from xmllint's success message, so a zero exit code without a validated
  // document does not pass.
  EXPECT_NE(out.find("validates"), std::string::npos) << out;
}

// The check has teeth: texts that are not valid are refused.
TEST(XsSchemaValidation, InvalidTextsAreRefused) {
  // Each text goes into a document of its own, so one refusal can't hide another text being
  // accepted. 256, for instance, is one above the range of unsignedByte, and a duration takes a
  // fraction in its seconds only.
  for (const TSample& bad : {TSample{"float", "NAN"}, TSample{"decimal", "1E-5"}, TSample{"date", "0000-01-01"},
                             TSample{"unsignedByte", "256"}, TSample{"duration", "P1.5Y"}}) {
    std::string out;
    EXPECT_NE(Validate({bad}, out), 0) << bad.Type << " " << bad.Text;
  }
}
