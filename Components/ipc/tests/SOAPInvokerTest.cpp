// The SOAP invoker: envelopes written by hand against the test module, the
// response element it fills, and envelopes that try to exhaust the reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "KvInvokerTestModule.h"
#include "uKvSOAPInvoker.h"

using namespace Korvane;
using namespace KvInvokerTest;

namespace {

constexpr char KSoap11[] = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr char KSoap12[] = "http://www.w3.org/2003/05/soap-envelope";

std::string Envelope(const std::string& ABody, const std::string& AHeader = std::string(),
                     const std::string& ANamespace = KSoap11) {
  std::string r = "<s:Envelope xmlns:s=\"" + ANamespace +
                  "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                  "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">";
  if (!AHeader.empty()) r += "<s:Header>" + AHeader + "</s:Header>";
  return r + "<s:Body>" + ABody + "</s:Body></s:Envelope>";
}

// One call: the response element's content, or the message of what was raised.
struct TCall {
  String Output;
  String Error;
  String Header;  // the session header's fields after reading
};

TOrders* TheModule() {
  static TOrders* LModule = [] {
    RegisterInvokerTestTypes();
    return New<TOrders>(nullptr);
  }();
  return LModule;
}

TCall Call(const String& AMember, const std::string& AEnvelope) {
  TOrders* LModule = TheModule();
  TCall r;
  TKvDOMDocument* LDoc = TKvDOMDocument::CreateFromXML(u"<Response/>");
  TKvStringStream* LRequest = TKvStringStream::CreateEx(UTF8String(AEnvelope));
  auto* LInvoker = New<TKvSOAPInvoker>(nullptr, LModule, u"Orders");
  try {
    LInvoker->Initialize(AMember, LRequest, LDoc->DocumentElement());
    if (auto* h = dynamic_cast<TKvSessionHeader*>(LInvoker->MethodHeader()))
      r.Header = h->SessionId() + u"/" + h->UserName();
    LInvoker->Invoke();
  } catch (const Exception& E) {
    r.Error = E.Message();
  }
  r.Output = LDoc->DocumentElement()->InnerXML();
  LInvoker->Free();
  LRequest->Free();
  LDoc->Free();
  return r;
}

struct TCase {
  const char* Name;
  const char16_t* Member;
  std::string Envelope;
  const char16_t* Expected;  // the output, or the message when Error is set
  bool Error = false;
};

void RunCases(const std::vector<TCase>& ACases) {
  for (const TCase& c : ACases) {
    const TCall r = Call(c.Member, c.Envelope);
    if (c.Error) {
      EXPECT_EQ(r.Error, String(c.Expected)) << c.Name;
    } else {
      EXPECT_EQ(r.Error, String()) << c.Name;
      EXPECT_EQ(r.Output, String(c.Expected)) << c.Name;
    }
  }
}

const char16_t KBadNs[] =
    u"The specified SOAP Request is not a valid request (missing and/or incorrect namespace detected)!";

}  // namespace

TEST(SOAPInvokerEnvelope, NamespacesAndStructure) {
  const std::string LAdd = "<Add><A>2</A><B>3</B></Add>";
  RunCases({
      {"1.1", u"Add", Envelope(LAdd), u"<AddResult>5</AddResult>"},
      {"1.1 without slash", u"Add", Envelope(LAdd, "", "http://schemas.xmlsoap.org/soap/envelope"), u"<AddResult>5</AddResult>"},
      {"1.2", u"Add", Envelope(LAdd, "", KSoap12), u"<AddResult>5</AddResult>"},
      {"1.2 with slash", u"Add", Envelope(LAdd, "", std::string(KSoap12) + "/"), u"<AddResult>5</AddResult>"},
      {"other namespace", u"Add", Envelope(LAdd, "", "urn:not-soap"), KBadNs, true},
      {"no namespace", u"Add", "<Envelope><Body>" + LAdd + "</Body></Envelope>", KBadNs, true},
      {"Body in another namespace", u"Add",
       "<s:Envelope xmlns:s=\"" + std::string(KSoap11) + "\"><Body>" + LAdd + "</Body></s:Envelope>", KBadNs, true},
      {"first child neither Header nor Body", u"Add",
       "<s:Envelope xmlns:s=\"" + std::string(KSoap11) + "\"><s:Bogus/></s:Envelope>",
       u"The specified SOAP Request is not a valid request!\r\nThe \"Body\" element was expected, but the \"Bogus\" element was found.",
       true},
      {"method element by member name in any case", u"Add", Envelope("<aDD><A>2</A><B>3</B></aDD>"), u"<AddResult>5</AddResult>"},
      {"method element by module and member", u"Add", Envelope("<ORDERS_add><A>2</A><B>3</B></ORDERS_add>"),
       u"<AddResult>5</AddResult>"},
      {"another method element", u"Add", Envelope("<Sub><A>2</A></Sub>"),
       u"The specified SOAP Request is not a valid request!\r\nThe \"Orders_Add\" element was expected, but the \"Sub\" element was found.",
       true},
      {"indented", u"Add",
       "<s:Envelope xmlns:s=\"" + std::string(KSoap11) + "\">\n  <s:Body>\n    <Add>\n      <A>2</A>\n      <B>3</B>\n    </Add>\n  </s:Body>\n</s:Envelope>\n",
       u"<AddResult>5</AddResult>"},
      {"text between elements", u"Add", Envelope("<Add>stray<A>2</A></Add>"), KBadNs, true},
      {"a property is read without the envelope", u"Total", "not even XML", u"<TotalResult>0</TotalResult>"},
  });
}

TEST(SOAPInvokerArguments, BindingByName) {
  RunCases({
      {"unknown argument", u"Add", Envelope("<Add><A>1</A><x>2</x></Add>"), u"There is no argument with the name \"x\"!", true},
      {"any order and case", u"Add", Envelope("<Add><b>3</b><a>2</a></Add>"), u"<AddResult>5</AddResult>"},
      {"omitted ones keep their defaults", u"Defaults", Envelope("<Defaults><AText>t</AText></Defaults>"),
       u"<DefaultsResult>0|t||0</DefaultsResult>"},
      {"empty element keeps the default", u"Defaults", Envelope("<Defaults><ANumber/><AText></AText></Defaults>"),
       u"<DefaultsResult>0|||0</DefaultsResult>"},
      {"a class argument filled in place", u"TakeThing",
       Envelope("<TakeThing><AThing><Name>n</Name><Size>3</Size></AThing></TakeThing>"), u"<TakeThingResult>n/3</TakeThingResult>"},
      {"a record argument filled in place", u"Area",
       Envelope("<Area><AArea><Width>3</Width><Height>4</Height></AArea></Area>"), u"<AreaResult>12</AreaResult>"},
      {"a dynamic array argument", u"Sum", Envelope("<Sum><AValues><item>1</item><item>20</item></AValues></Sum>"),
       u"<SumResult>21</SumResult>"},
      {"var and out written in argument order", u"Bump", Envelope("<Bump><AValue>7</AValue></Bump>"),
       u"<AValue>8</AValue><AText>was 7</AText>"},
      {"a function result, then its out parameter", u"GetTotal", Envelope("<GetTotal/>"),
       u"<GetTotalResult>5</GetTotalResult><Count>2</Count>"},
      {"a procedure without var or out writes nothing", u"Nothing", Envelope("<Nothing/>"), u""},
  });
}

TEST(SOAPInvokerArguments, TextConversions) {
  RunCases({
      {"enumeration by name", u"Colour", Envelope("<Colour><AColour>ckBlue</AColour></Colour>"), u"<ColourResult>2</ColourResult>"},
      {"enumeration not a value name", u"Colour", Envelope("<Colour><AColour>ckPurple</AColour></Colour>"),
       u"Failed to deserialize the value \"ckPurple!\r\nNo matching enumeration value found.", true},
      {"Boolean 1", u"Flag", Envelope("<Flag><AFlag>1</AFlag></Flag>"), u"<FlagResult>yes</FlagResult>"},
      {"Boolean TRUE", u"Flag", Envelope("<Flag><AFlag>TRUE</AFlag></Flag>"), u"<FlagResult>yes</FlagResult>"},
      {"Boolean other", u"Flag", Envelope("<Flag><AFlag>yes</AFlag></Flag>"), u"<FlagResult>no</FlagResult>"},
      {"a less-than sign", u"Say", Envelope("<Say><AText>a &lt; b &amp; \xc3\xa9 \xf0\x9f\x98\x80</AText></Say>"),
       u"<SayResult>a &lt; b &amp; \u00e9 \U0001F600</SayResult>"},
      {"an escaped reference stays one", u"Say", Envelope("<Say><AText>&amp;lt;</AText></Say>"),
       u"<SayResult>&amp;lt;</SayResult>"},
      {"CDATA text", u"Say", Envelope("<Say><AText><![CDATA[<x>]]></AText></Say>"), u"<SayResult>&lt;x&gt;</SayResult>"},
      {"TValue without a type", u"Describe", Envelope("<Describe><AValue>plain</AValue></Describe>"),
       u"<DescribeResult>text plain</DescribeResult>"},
      {"TValue of a simple schema type", u"Describe",
       Envelope("<Describe><AValue xsi:type=\"xs:int\">12</AValue></Describe>"), u"<DescribeResult>text 12</DescribeResult>"},
      {"TValue of a registered class", u"Describe",
       Envelope("<Describe><AValue xsi:type=\"TThing\"><Name>t</Name></AValue></Describe>"),
       u"<DescribeResult>thing t</DescribeResult>"},
      {"TValue of a component", u"Describe", Envelope("<Describe><AValue xsi:type=\"TOrders\"/></Describe>"),
       u"The argument with the name \"AValue\" is of an unsupported type!", true},
      {"a member of a registered plain class", u"Unbox",
       Envelope("<Unbox><ABox><Content xsi:type=\"TThing\"><Name>in</Name></Content></ABox></Unbox>"),
       u"<UnboxResult>thing in</UnboxResult>"},
      {"a member of a component class", u"Unbox",
       Envelope("<Unbox><ABox><Content xsi:type=\"TOrders\"/></ABox></Unbox>"),  // Raised by the member's own reader, which says where.
       u"Line 1, column 210: Failed to create an instance of TOrders!", true},
      {"a member of a class made with arguments", u"Unbox",
       Envelope("<Unbox><ABox><Content xsi:type=\"TNamedThing\"/></ABox></Unbox>"),
       u"Line 1, column 214: Failed to create an instance of TNamedThing!", true},
      {"TValue of a class made with arguments", u"Describe",
       Envelope("<Describe><AValue xsi:type=\"TNamedThing\"/></Describe>"),
       u"The argument with the name \"AValue\" is of an unsupported type!", true},
  });
  // A text that is no integer fails with the conversion's own message.
  EXPECT_NE(Call(u"Add", Envelope("<Add><A>two</A></Add>")).Error, String());
}

TEST(SOAPInvokerArguments, HeaderObject) {
  const std::string LHeader = "<SessionId>s1</SessionId><UserName>bob</UserName>";
  const TCall r = Call(u"WhoAmI", Envelope("<WhoAmI/>", LHeader));
  EXPECT_EQ(r.Error, String());
  EXPECT_EQ(r.Output, u"<WhoAmIResult>s1@bob</WhoAmIResult>");
  EXPECT_EQ(Call(u"Session", Envelope("<Session/>", LHeader)).Header, u"s1/bob");
  EXPECT_EQ(Call(u"Add", Envelope("<Add/>", LHeader)).Header, u"s1/bob");
  // The fields inside the header class's element, as a client that follows
  // the WSDL sends them (by the schema name or the class name), and an empty Header.
  for (const char* LElement : {"uKvInvoker_KvSessionHeader", "TKvSessionHeader"}) {
    const std::string LWrapped = std::string("<h:") + LElement +
                                 " xmlns:h=\"http://tempuri.org/\"><h:SessionId>s2</h:SessionId>"
                                 "<h:UserName>ann</h:UserName></h:" +
                                 LElement + ">";
    const TCall LCall = Call(u"WhoAmI", Envelope("<WhoAmI/>", LWrapped));
    EXPECT_EQ(LCall.Error, String()) << LElement;
    EXPECT_EQ(LCall.Output, u"<WhoAmIResult>s2@ann</WhoAmIResult>") << LElement;
  }
  EXPECT_EQ(Call(u"Add", Envelope("<Add/>", "<h:Other xmlns:h='urn:x'/>")).Error,
            u"Failed to find a property or field with the name uKvInvoker.TKvSessionHeader.Other!");
  const std::string LEmpty =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<s:Header/><s:Body><Add/></s:Body></s:Envelope>";
  EXPECT_EQ(Call(u"Add", LEmpty).Error, String());

  // Without a default header class a plain method has no header object.
  const TKvSessionHeaderClass LSaved = DefSessionHeaderClass;
  DefSessionHeaderClass = nullptr;
  const TCall LNoHeader = Call(u"Add", Envelope("<Add/>", LHeader));
  DefSessionHeaderClass = LSaved;
  EXPECT_EQ(LNoHeader.Error, u"The specified method does not require a SOAP Header)!");
}

TEST(SOAPInvokerResults, WritingTable) {
  RunCases({
      {"a Cardinal beyond the Integer range", u"Big", Envelope("<Big/>"), u"<BigResult>4000000000</BigResult>"},
      {"an enumeration by its value name", u"Favourite", Envelope("<Favourite/>"), u"<FavouriteResult>ckGreen</FavouriteResult>"},
      {"a Boolean", u"Flag", Envelope("<Flag/>"), u"<FlagResult>no</FlagResult>"},
      {"TValue result unwrapped", u"Wrapped", Envelope("<Wrapped/>"), u"<WrappedResult>42</WrappedResult>"},
      {"a stream at its end, whole, in Base64", u"Data", Envelope("<Data/>"), u"<DataResult>c3RyZWFtAGJ5dGVz/w==</DataResult>"},
      {"a dynamic array", u"Things", Envelope("<Things/>"), u"DynArray AValuetypes are not supported yet!", true},
      {"markup as inner XML", u"Markup", Envelope("<Markup/>"), u"<MarkupResult><b>bold</b><i>x</i></MarkupResult>"},
      {"IKvSerializable with its root", u"SelfWriter", Envelope("<SelfWriter/>"),
       u"<SelfWriterResult><self root=\"false\">\u00e9</self></SelfWriterResult>"},
      {"an object without its root", u"MakeThing", Envelope("<MakeThing/>"),
       u"<MakeThingResult><Name>made</Name><Size>0</Size></MakeThingResult>"},
      {"a record without its root", u"AreaOf", Envelope("<AreaOf><AWidth>3</AWidth></AreaOf>"),
       u"<AreaOfResult><Width>3</Width><Height>2</Height></AreaOfResult>"},
  });
  // IKvObject: the object with its root element.
  const TCall r = Call(u"KeptIntf", Envelope("<KeptIntf/>"));
  EXPECT_EQ(r.Error, String());
  EXPECT_TRUE(r.Output.starts_with(u"<KeptIntfResult><")) << StringToUtf8(r.Output);
  EXPECT_NE(r.Output.find(u"<Label>kept</Label></"), String::npos) << StringToUtf8(r.Output);
  EXPECT_FALSE(r.Output.starts_with(u"<KeptIntfResult><Label>")) << StringToUtf8(r.Output);
  // The interface handed out is the module's object still, twice over.
  EXPECT_EQ(Call(u"KeptIntf", Envelope("<KeptIntf/>")).Output, r.Output);
  EXPECT_EQ(TheModule()->FKept->FLabel, u"kept");
}

TEST(SOAPInvokerResults, LessThanRoundTrips) {
  // The response read back by an XML parser gives the text sent.
  const TCall r = Call(u"Say", Envelope("<Say><AText>1 &lt; 2 &gt; 0 &amp;&amp; \"q\"</AText></Say>"));
  TKvDOMDocument* d = TKvDOMDocument::CreateFromXML(u"<r>" + r.Output + u"</r>");
  EXPECT_EQ(d->DocumentElement()->InnerXML(), r.Output);
  EXPECT_EQ(d->DocumentElement()->FindElement(String(), u"SayResult")->NodeValue(), u"1 < 2 > 0 && \"q\"");
  d->Free();
}

// Envelopes built to exhaust the reader fail within its limits; what each
// one made on the way is freed with the invoker (the leak check sees it).
TEST(SOAPInvokerHostile, BoundedFailures) {
  std::string LLaughs = "<?xml version=\"1.0\"?><!DOCTYPE s:Envelope [<!ENTITY lol \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    LLaughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) LLaughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    LLaughs += "\">";
  }
  LLaughs += "]>" + Envelope("<Say><AText>&lol9;</AText></Say>");

  const auto Repeat = [](const std::string& AText, int ACount) {
    std::string r;
    for (int i = 0; i < ACount; ++i) r += AText;
    return r;
  };
  const auto Nested = [&](const std::string& AName, int ADepth) {
    return Repeat("<" + AName + ">", ADepth) + Repeat("</" + AName + ">", ADepth);
  };
  // Argument names of no parameter: the first one ends the read.
  std::string LMany;
  for (int i = 0; i < 100000; ++i) LMany += "<A" + std::to_string(i) + ">1</A" + std::to_string(i) + ">";
  // One argument many times over: neither the reader nor the invoker counts
  // elements, so each one replaces the one before.
  std::string LSame;
  for (int i = 0; i < 100000; ++i) LSame += "<A>" + std::to_string(i) + "</A>";

  const String LDepth = u"The document exceeds the maximum nesting depth of 1000!";
  const String LDoctypeInBody = u"![CDATA[ expected, but \"!DOCTYPE\" found";
  struct THostile {
    const char* Name;
    const char16_t* Member;
    std::string Envelope;
    String Error;          // empty: the call succeeds
    String Output;         // the response element's content
    bool Located = false;  // the reader's message, after where it stopped
  } const LCases[] = {
      {"billion laughs", u"Say", LLaughs, KBadNs, u""},
      {"an external document type", u"Say",
       "<!DOCTYPE s:Envelope SYSTEM \"file:///etc/passwd\">" + Envelope("<Say><AText>t</AText></Say>"), KBadNs, u""},
      {"a document type after a comment", u"Say",
       "<?xml version=\"1.0\"?><!-- c --><!DOCTYPE s:Envelope>" + Envelope("<Say><AText>t</AText></Say>"), KBadNs, u""},
      {"a document type inside the body", u"Say",
       Envelope("<Say><!DOCTYPE x [<!ENTITY e \"e\">]><AText>&e;</AText></Say>"), LDoctypeInBody, u"", true},
      {"declaration and comments without one", u"Say",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n" + Envelope("<Say><AText>&amp;lol9;</AText></Say>"),
       u"", u"<SayResult>&amp;lol9;</SayResult>"},
      {"nesting 1,001 deep in a class argument", u"TakeThing",
       Envelope("<TakeThing><AThing>" + Nested("Name", 1001) + "</AThing></TakeThing>"), LDepth, u"", true},
      {"nesting 1,001 deep in a record argument", u"Area",
       Envelope("<Area><AArea>" + Nested("Width", 1001) + "</AArea></Area>"), LDepth, u"", true},
      {"nesting 1,001 deep in an array argument", u"Sum",
       Envelope("<Sum><AValues>" + Nested("item", 1001) + "</AValues></Sum>"), LDepth, u"", true},
      {"nesting 1,001 deep of one simple argument", u"Add", Envelope("<Add>" + Nested("A", 1001) + "</Add>"), LDepth, u"", true},
      {"nesting 1,001 deep in the header", u"WhoAmI", Envelope("<WhoAmI/>", Nested("SessionId", 1001)), LDepth, u"", true},
      {"100,000 arguments", u"Add", Envelope("<Add>" + LMany + "</Add>"), u"There is no argument with the name \"A0\"!", u""},
      {"100,000 of one argument", u"Add", Envelope("<Add>" + LSame + "</Add>"), u"", u"<AddResult>99999</AddResult>"},
      {"1,000 of a class argument", u"TakeThing",
       Envelope("<TakeThing>" + Repeat("<AThing><Name>n</Name><Size>1</Size></AThing>", 1000) + "</TakeThing>"), u"",
       u"<TakeThingResult>n/1</TakeThingResult>"},
      {"1,000 TValue objects, each made anew", u"Describe",
       Envelope("<Describe>" + Repeat("<AValue xsi:type=\"TThing\"><Name>t</Name></AValue>", 1000) + "</Describe>"), u"",
       u"<DescribeResult>thing t</DescribeResult>"},
  };
  for (const THostile& c : LCases) {
    const TCall r = Call(c.Member, c.Envelope);
    if (c.Located)
      EXPECT_TRUE(r.Error.starts_with(u"Line 1, column ") && r.Error.ends_with(u": " + c.Error))
          << c.Name << ": " << StringToUtf8(r.Error);
    else
      EXPECT_EQ(r.Error, c.Error) << c.Name;
    EXPECT_EQ(r.Output, c.Output) << c.Name;
  }
}

namespace {
std::string ZeepEnvelopes() {
  const std::string LCmd = std::string("cd '") + KV_IPC_TEST_DATA + "' && /usr/bin/python3 zeep_envelopes.py Orders.wsdl";
  std::string r;
  if (FILE* p = popen(LCmd.c_str(), "r")) {
    char LBuf[4096];
    for (size_t n; (n = fread(LBuf, 1, sizeof LBuf, p)) > 0;) r.append(LBuf, n);
    pclose(p);
  }
  return r;
}
}  // namespace

// Envelopes as a SOAP toolkit writes them from the module's WSDL, in both versions.
TEST(SOAPInvokerArguments, EnvelopesWrittenByZeep) {
  const char16_t* const LExpected[] = {
      u"<AddResult>5</AddResult>",
      u"<AddResult>2</AddResult>",
      u"<GetTotalResult>5</GetTotalResult><Count>2</Count>",
      u"<SayResult>a &lt; b &amp; \u00e9 \U0001F600</SayResult>",
      u"<ColourResult>1</ColourResult>",
      u"<FlagResult>yes</FlagResult>",
      u"<FlagResult>no</FlagResult>",
      u"<TakeThingResult>zeep/4</TakeThingResult>",
      u"<AreaResult>42</AreaResult>",
      u"<WhoAmIResult>s9@ann</WhoAmIResult>",
  };
  const std::string LOut = ZeepEnvelopes();
  size_t LCount = 0;
  for (size_t p = 0, q; p < LOut.size(); p = q + 1) {
    q = LOut.find('\n', p);
    if (q == std::string::npos) q = LOut.size();
    const std::string LLine = LOut.substr(p, q - p);
    const size_t t = LLine.find('\t');
    ASSERT_NE(t, std::string::npos) << LLine;
    const TCall r = Call(Utf8ToString(LLine.substr(0, t)), LLine.substr(t + 1));
    EXPECT_EQ(r.Error, String()) << LLine;
    EXPECT_EQ(r.Output, String(LExpected[LCount % std::size(LExpected)])) << LLine;
    ++LCount;
  }
  EXPECT_EQ(LCount, 2 * std::size(LExpected)) << LOut;
}
