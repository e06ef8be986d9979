// The SOAP client posting through both HTTP stacks over HTTPS to the EWS
// stand-in server: answers turned into results and exceptions, the request
// as the server saw it (beside curl's for the same bytes), secrets kept out
// of every log, and an EWS request checked against the schemas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <unistd.h>

#include "KvEwsStandIn.h"
#include "KvLogTestTools.h"
#include "uKvBase64.h"
#include "uKvSOAPClient.h"
#include "uKvWinHTTP.h"
#include "uKvWinINet.h"

namespace {

using namespace Korvane;
using nlohmann::json;

const char* cSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
const char* cEws = "/EWS/Exchange.asmx";
const String cTypes = u"http://schemas.microsoft.com/exchange/services/2006/types";
const std::vector<String> cNamespaces = {
    u"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"",
    u"xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"",
    u"xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\"",
    u"xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\""};

std::string U8(const String& s) { return StringToUtf8(s); }
String U16(const std::string& s) { return Utf8ToString(s); }
std::string Base64(const std::string& s) { return KvEncodeBase64(AnsiString(s.c_str())).Bytes(); }

std::string Envelope(const std::string& ABody) {
  return std::string("<s:Envelope xmlns:s=\"") + cSoap11 + "\"><s:Body>" + ABody + "</s:Body></s:Envelope>";
}

std::string TempPath(const std::string& AName) {
  return std::string(::testing::TempDir()) + "/kv-soapstandin-" + std::to_string(getpid()) + "-" + AName;
}

// Runs a command and answers what it printed on stdout and stderr.
std::string RunCommand(const std::string& ACommand) {
  std::string r;
  FILE* p = popen((ACommand + " 2>&1").c_str(), "r");
  if (!p) return r;
  char b[4096];
  for (size_t n; (n = fread(b, 1, sizeof b, p)) > 0;) r.append(b, n);
  pclose(p);
  return r;
}

std::string Quoted(const std::string& s) {
  std::string r = "'";
  // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
  // quote put in and the quoting opened again: it's becomes 'it'\''s'.
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

// Gives one value for each header of exactly that name, in the order of the log. Comparing the
// result with a list of one therefore also proves that the header was sent once only; an absent
// header gives an empty list.
std::vector<std::string> Values(const json& AEntry, const std::string& AName) {
  std::vector<std::string> r;
  for (auto& h : AEntry["headers"])
    if (h[0].get<std::string>() == AName) r.push_back(h[1].get<std::string>());
  return r;
}

// Answers npos for an absent header. That is the largest size_t, so a caller must rule it out
// before comparing two positions.
size_t IndexOf(const json& AEntry, const std::string& AName) {
  for (size_t i = 0; i < AEntry["headers"].size(); ++i)
    if (AEntry["headers"][i][0].get<std::string>() == AName) return i;
  return std::string::npos;
}

const char* StackName(bool AWinHttp) { return AWinHttp ? "WinHTTP" : "WinINet"; }

// A SOAP client of one stack (WinHTTP when AWinHttp, as a service uses it)
// whose session trusts the stand-in's CA.
class TStandInPost : public TKvEwsStandInTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Owned by the fixture and freed in TearDown. A client that a test makes with NewClient is that
  // test's own to free.
  TKvSOAPClient* Client = nullptr;
  void SetUp() override {
    TKvEwsStandInTest::SetUp();
    Client = NewClient(cEws);
  }
  void TearDown() override {
    // Null when SetUp failed before the assignment, since GoogleTest runs TearDown in that case
    // too. The client goes before the base fixture is taken down.
    if (Client) Client->Free();
    TKvEwsStandInTest::TearDown();
  }
  TKvSOAPClient* NewClient(const std::string& APath) {
    TKvSOAPClient* c = New<TKvSOAPClient>(nullptr);
    // Chosen before GetHTTPClientIntf() is asked below, so that the CA file reaches the session of
    // the stack under test.
    c->SetNTService(GetParam());
    c->InitSOAPEnv(U16(Server().URL(APath)), u"soap", cNamespaces, encNone);
    c->GetHTTPClientIntf()->GetSession()->SetCAFile(U16(Server().CAFile()));
    return c;
  }
};

std::string Padded(size_t ASize) {
  // An envelope without the answer element, filled to ASize bytes with a comment.
  const std::string LStart = "<!--", LEnd = "-->" + Envelope("<Other/>");
  // The fixed parts take 109 bytes, 4 for LStart and 105 for LEnd, so a size of 255 gets 146
  // filling characters. ASize must not be below 109, because the subtraction is unsigned and would
  // wrap.
  return LStart + std::string(ASize - LStart.size() - LEnd.size(), 'x') + LEnd;
}

// The rows fill this by position, so a new field belongs at the end with a default. Message must
// match exactly in a row with a Class, but only be contained in a row with a Cut; Code is compared
// only when the exception is an EKvHTTPException. A Cut of 0 or more outranks Class, so a nil
// Class there still means an exception.
struct TPostCase {
  const char* Name;
  int Status;
  std::string Reason;
  std::string Body;
  ExceptionClass Class;  // nil: a response
  String Message;
  Integer Code = 0;
  const char* ContentType = "text/xml; charset=utf-8";
  int Cut = -1;
};

TEST_P(TStandInPost, StatusAndBodyTable) {
  const std::string LFault = Envelope(
      "<s:Fault><faultcode>s:Server</faultcode><faultstring>Gone \xC3\xBC</faultstring>"
      "</s:Fault>");
  const std::string LAnswer = Envelope("<m:GetServerTimeZonesResponse xmlns:m=\"urn:m\"/>");
  // This Body has no prefix and thus no namespace, so it is not the Body of the envelope although
  // its name matches.
  const std::string LNoBody = std::string("<s:Envelope xmlns:s=\"") + cSoap11 + "\"><Body/></s:Envelope>";
  const String cNotValid = u"The server did not return a valid SOAP response!";
  const String cActual = u"\r\nThe actual data returned was: \r\n";
  // The two sizes sit on either side of a limit: the row with 255 bytes expects the server's text
  // quoted in the message, the row with 256 only the first sentence.
  const std::string L255 = Padded(255), L256 = Padded(256);
  const std::string L256Lines = "<!--line one\r\n-->" + Padded(243);
  // Each entity after the first repeats the one before it ten times: a has 10 characters, b 100
  // and h 100 million. The rows expect that this expansion never reaches the caller: with status
  // 500 a plain HTTP error, with 200 a response whose node value stays under 1000 characters.
  const std::string LLaughs =
      "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
      "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>" +
      Envelope("<GetServerTimeZonesResponse>&h;</GetServerTimeZonesResponse>");
  std::string LDeep;
  // With Envelope, Body and the answer element around them, the innermost of the 1001 elements
  // lies at depth 1004. The row for it expects the bare reason phrase as message, unlike the other
  // 500 rows that raise EKvHTTPException.
  for (int i = 0; i < 1001; ++i) LDeep += "<d>";
  for (int i = 0; i < 1001; ++i) LDeep += "</d>";
  LDeep = Envelope("<GetServerTimeZonesResponse>" + LDeep + "</GetServerTimeZonesResponse>");
  const int LHalf = static_cast<int>(LAnswer.size() / 2);
  const std::string LHTML = "<html><body>Sorry</body></html>";

  const String cCut = u"failed with errorcode \"12030\"!\r\n";
  const TPostCase cases[] = {
      {"500 fault", 500, "Internal Server Error", LFault, EKvSOAPServerException::StaticClass(), u"Gone ü"},
      {"500 answer", 500, "Internal Server Error", LAnswer, EKvHTTPException::StaticClass(),
       u"The SOAP Server returned error 500 (Internal Server Error)!", 500},
      {"200 empty", 200, "OK", "", EKvHTTPException::StaticClass(), u"The SOAP Server returned error 200 (OK)!", 200},
      {"empty no reason", 200, "", "", Exception::StaticClass(), u"The SOAP Server did not return any data!"},
      {"401", 401, "Unauthorized", LAnswer, EKvHTTPException::StaticClass(), u"Unauthorized", 401},
      {"403", 403, "Forbidden", LFault, EKvHTTPException::StaticClass(), u"Forbidden", 403},
      {"no Body", 200, "OK", LNoBody, Exception::StaticClass(), cNotValid + cActual + U16(LNoBody)},
      {"no answer, 255 bytes", 200, "OK", L255, Exception::StaticClass(), cNotValid + cActual + U16(L255)},
      {"no answer, 256 bytes", 200, "OK", L256, Exception::StaticClass(), cNotValid},
      {"no answer, 256 bytes, two lines", 200, "OK", L256Lines, Exception::StaticClass(), cNotValid},
      {"200 HTML", 200, "OK", LHTML, Exception::StaticClass(), U16(LHTML), 0, "text/html; charset=utf-8"},
      // A body shorter than announced fails its read in the stack, whatever
      // the status: the stack's error, never a part of the body.
      {"200 cut off", 200, "OK", LAnswer, nullptr, cCut, 12030, "text/xml; charset=utf-8", LHalf},
      {"500 cut off", 500, "Internal Server Error", LAnswer, nullptr, cCut, 12030, "text/xml; charset=utf-8", LHalf},
      {"text/html over an envelope", 200, "OK", LAnswer, nullptr, u"", 0, "text/html"},
      {"500 billion laughs", 500, "Internal Server Error", LLaughs, EKvHTTPException::StaticClass(),
       u"The SOAP Server returned error 500 (Internal Server Error)!", 500},
      {"200 billion laughs", 200, "OK", LLaughs, nullptr, u""},
      {"500 nesting 1001", 500, "Internal Server Error", LDeep, EKvHTTPException::StaticClass(),
       u"Internal Server Error", 500},
      {"200 answer", 200, "OK", LAnswer, nullptr, u""},
  };
  for (const TPostCase& c : cases) {
    SCOPED_TRACE(std::string(StackName(GetParam())) + ": " + c.Name);
    json a = {{"status", c.Status}, {"reason", c.Reason}, {"body", c.Body}, {"headers", {{"Content-Type", c.ContentType}}}};
    if (c.Cut >= 0) a["cut"] = c.Cut;
    Server().Script(cEws, json::array({a}));
    TIntf<IKvSOAPRequest> r = Client->CreateRequest(u"m:GetServerTimeZones", u"");
    try {
      TIntf<IKvSOAPResponse> p = r->Post(ctSync, nullptr);
      // Rows with a cut have no Class either, so both are asked. A response in a row that should
      // throw is reported here.
      EXPECT_TRUE(c.Class == nullptr && c.Cut < 0) << "a response";
      ASSERT_TRUE(p);
      EXPECT_EQ(p->GetResponse()->LocalName(), u"GetServerTimeZonesResponse");
      EXPECT_LT(p->GetResponse()->GetNodeValue().size(), 1000u);
    } catch (const Exception& e) {
      if (c.Cut >= 0) {
        EXPECT_EQ(U8(e.ClassName()), GetParam() ? "EKvWinHTTPConnect" : "EKvWinINetInternetConnect");
        EXPECT_NE(U8(e.Message()).find(U8(c.Message)), std::string::npos) << U8(e.Message());
      } else if (c.Class == nullptr) {
        ADD_FAILURE() << U8(e.ClassName()) << ": " << U8(e.Message());
      } else {
        // Comparing names demands the exact class; a dynamic_cast would accept a derived one as
        // well.
        EXPECT_EQ(U8(e.ClassName()), U8(c.Class->ClassName()));
        EXPECT_EQ(U8(e.Message()), U8(c.Message));
        if (auto* h = dynamic_cast<const EKvHTTPException*>(&e)) {
          EXPECT_EQ(h->ErrorCode(), c.Code);
        }
      }
    }
    // One request each, a valid EWS request (the fixture checks the rest).
    json LLog = Server().Log(false);
    // A second entry would mean that the client had sent the request again on its own, for
    // instance after the 401 or the cut body.
    EXPECT_EQ(LLog.size(), 1u);
    Server().ExpectLoggedRequestsValid();
  }
}


TEST_P(TStandInPost, HeadersAsSentBesideCurlAndTheEventsInOrder) {
  std::vector<std::string> LEvents;
  // The handlers hold LEvents by reference while Client lives on until TearDown, so nothing may
  // post with it after the test body has ended.
  Client->SetOnRequest([&](TComponent*, IKvSOAPRequest*) { LEvents.push_back("request"); });
  Client->SetOnResponse([&](TComponent*, IKvSOAPResponse* p) {
    LEvents.push_back("response " + U8(p->GetResponse()->LocalName()));
  });
  // A single answer is scripted for three posts, two by the client and one by curl; the test
  // relies on the server repeating it.
  Server().Script(cEws, {{{"status", 200},
                          {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
                          {"body", Envelope("<GetServerTimeZonesResponse/>")}}});
  TIntf<IKvSOAPRequest> r = Client->CreateRequest(u"m:GetServerTimeZones", u"");
  r->SetContentType(u"text/xml; charset=utf-8");
  // Added in an order that is not the alphabetical one, so that a stack that sorted its headers
  // would fail the position check below.
  r->AddHttpHeader(u"X-Second", u"2");
  r->AddHttpHeader(u"X-First", u"1");
  KvQueryIntf<IKvSOAPRequestEx>(r.get())->SetOnHTTPResponseProc([&](IKvHTTPResponse* h) {
    LEvents.push_back("http " + std::to_string(h->GetStatus().StatusCode));
  });
  r->Post(u"http://schemas.microsoft.com/exchange/services/2006/messages/GetServerTimeZones", ctSync, nullptr);
  r->Post(ctSync, nullptr);
  const std::vector<std::string> cOnce = {"request", "http 200", "response GetServerTimeZonesResponse"};
  std::vector<std::string> LTwice = cOnce;
  LTwice.insert(LTwice.end(), cOnce.begin(), cOnce.end());
  EXPECT_EQ(LEvents, LTwice);

  json LLog = Server().Log(false);
  ASSERT_EQ(LLog.size(), 2u);
  for (const json& e : LLog) {
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e["method"], "POST");
    EXPECT_EQ(Values(e, "Accept"), std::vector<std::string>{"text/xml; charset=utf-8"});
    EXPECT_EQ(Values(e, "Content-Type"), std::vector<std::string>{"text/xml; charset=utf-8"});
    EXPECT_EQ(Values(e, "Accept-Encoding"), std::vector<std::string>{"identity, deflate"});
    // Quoted, and kept by the later post without an action.
    EXPECT_EQ(Values(e, "SOAPAction"), std::vector<std::string>{
                                           "\"http://schemas.microsoft.com/exchange/services/2006/messages/"
                                           "GetServerTimeZones\""});
    // Without these two checks a missing X-First would give npos, and the comparison of positions
    // below would pass.
    ASSERT_NE(IndexOf(e, "X-Second"), std::string::npos);
    ASSERT_NE(IndexOf(e, "X-First"), std::string::npos);
    EXPECT_LT(IndexOf(e, "X-Second"), IndexOf(e, "X-First"));
    EXPECT_EQ(Values(e, "X-Second"), std::vector<std::string>{"2"});
    EXPECT_EQ(e["body"], LLog[0]["body"]);
  }
  // rfind with position 0 tests for a prefix: the body starts with the envelope, with neither an
  // XML declaration nor a byte order mark ahead of it.
  EXPECT_EQ(LLog[0]["body"].get<std::string>().rfind("<soap:Envelope ", 0), 0u);

  // curl posting the same bytes with the same headers: the server sees the
  // same request, so ours is an ordinary one.
  const json LOurs = LLog[0];
  const std::string LBodyFile = TempPath("body.xml");
  {
    // The block closes the stream, so the bytes are written out before curl reads the file.
    std::ofstream f(LBodyFile, std::ios::binary);
    f << LOurs["body"].get<std::string>();
  }
  // --data-binary sends the file byte for byte, where -d would strip line breaks. The empty
  // User-Agent header stops curl from sending its own, and -v writes the exchange to stderr, which
  // RunCommand collects.
  std::string LCmd = "/usr/bin/curl -v -s -o /dev/null --cacert " + Quoted(Server().CAFile()) +
                     " --data-binary @" + Quoted(LBodyFile) + " -H 'User-Agent:'";
  for (auto& h : LOurs["headers"]) {
    const std::string n = h[0], v = h[1];
    if (n == "Host" || n == "Content-Length") continue;  // curl's own, from the URL and the body
    LCmd += " -H " + Quoted(n + ": " + v);
  }
  LCmd += " " + Quoted(Server().URL(cEws));
  const std::string LVerbose = RunCommand(LCmd);
  std::remove(LBodyFile.c_str());
  EXPECT_NE(LVerbose.find("> POST /EWS/Exchange.asmx HTTP/1.1"), std::string::npos) << LVerbose;
  EXPECT_NE(LVerbose.find("< HTTP/1.1 200 OK"), std::string::npos) << LVerbose;
  EXPECT_NE(LVerbose.find("> Accept-Encoding: identity, deflate"), std::string::npos) << LVerbose;
  LLog = Server().Log(false);
  ASSERT_EQ(LLog.size(), 3u);
  const json LCurl = LLog[2];
  EXPECT_EQ(LCurl["body"], LOurs["body"]);
  EXPECT_EQ(LCurl["path"], LOurs["path"]);
  EXPECT_EQ(LCurl["valid"], LOurs["valid"]);
  // Two clients may send their headers in different orders, so the pairs are sorted before the
  // comparison; names, values and the number of repeats must still agree.
  auto Sorted = [](const json& e) {
    std::vector<std::pair<std::string, std::string>> r;
    for (auto& h : e["headers"]) r.emplace_back(h[0], h[1]);
    std::sort(r.begin(), r.end());
    return r;
  };
  EXPECT_EQ(Sorted(LCurl), Sorted(LOurs)) << LCurl.dump() << "\n"
                                          << LOurs.dump();
}

// The client derives Accept from the content type it is given, and the rows pin how that text is
// split into types. The quoted action holds both a slash and an equals sign and still stays a
// parameter, while application/soap+xml after a semicolon starts a new type and keeps its own
// q=0.5.
TEST_P(TStandInPost, AcceptTypesKeepTheirParameters) {
  Server().Script(cEws, {{{"status", 200},
                          {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
                          {"body", Envelope("<GetServerTimeZonesResponse/>")}}});
  struct TCase {
    const char16_t* ContentType;
    const char* Accept;
  } const cases[] = {
      {u"text/xml; charset=utf-8", "text/xml; charset=utf-8"},
      {u"application/soap+xml;charset=utf-8;action=\"http://x/a=b\"",
       "application/soap+xml;charset=utf-8;action=\"http://x/a=b\""},
      // Types apart stay apart.
      {u"text/xml;application/soap+xml; q=0.5", "text/xml, application/soap+xml; q=0.5"},
      {u"text/xml", "text/xml"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(c.ContentType));
    TIntf<IKvSOAPRequest> r = Client->CreateRequest(u"m:GetServerTimeZones", u"");
    r->SetContentType(c.ContentType);
    r->Post(ctSync, nullptr);
    json LLog = Server().Log(false);
    // Relies on ExpectLoggedRequestsValid in the pass before leaving the log empty, or this would
    // count two. Log(false) itself leaves the entries in place, as the curl test shows by counting
    // on from two to three.
    ASSERT_EQ(LLog.size(), 1u);
    EXPECT_EQ(Values(LLog[0], "Accept"), std::vector<std::string>{c.Accept});
    EXPECT_EQ(Values(LLog[0], "Content-Type"), std::vector<std::string>{U8(c.ContentType)});
    Server().ExpectLoggedRequestsValid();
  }
}

using KvLogTest::TLogCapture;

TEST_P(TStandInPost, NoSecretReachesAnyLogWithUsernameTokenAndBasic) {
  const String LPassword = u"Pa55-\u00e4\u00f6-\U0001F511";
  const String LToken = u"Tok3n-\u00fc-\U0001F600";
  // Password and token are listed raw and in Base64, and the last entry is user and password
  // joined as Basic sends them. The characters outside ASCII make the UTF-8 form the one that is
  // searched for.
  std::vector<std::string> LSecrets = {U8(LPassword), Base64(U8(LPassword)), U8(LToken), Base64(U8(LToken)),
                                       Base64("alice:" + U8(LPassword))};
  // Made before the client and read after it is freed, so that lines logged at either end of its
  // life are searched too.
  TLogCapture LCapture;
  TKvSOAPClient* c = NewClient("/basic");
  c->SetAuthentication(authBasic);
  c->Credentials()->SetUserName(u"alice");
  c->Credentials()->SetPassword(LPassword);
  for (TKvSOAPWSSePasswordType t : {wssePasswordText, wssePasswordDigest}) {
    SCOPED_TRACE(t == wssePasswordText ? "text" : "digest");
    // The security header is no EWS element: these are plain posts.
    Server().Script("/basic", {{{"status", 401}, {"headers", {{"WWW-Authenticate", "Basic realm=\"ews\""}}}, {"validate", false}},
                               {{"status", 200}, {"body", Envelope("<AResponse/>")}, {"validate", false}},
                               {{"status", 500},
                                {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
                                {"body", Envelope("<s:Fault><faultstring>no</faultstring></s:Fault>")},
                                {"validate", false}}});
    TIntf<IKvSOAPRequest> r = c->CreateRequest(u"m:A", u"");
    r->AddUsernameToken(wsseOasis200401, u"alice", LToken, true, t);
    // This one call uses up two answers, since the client meets the 401 and posts again to get the
    // 200; the next call meets the 500 with the fault. Hence the three or more log entries below.
    EXPECT_EQ(r->Post(u"urn:a", ctSync, nullptr)->GetResponse()->LocalName(), u"AResponse");
    EXPECT_THROW(r->Post(u"urn:a", ctSync, nullptr), EKvSOAPServerException);
    json LLog = Server().Log(true);
    ASSERT_GE(LLog.size(), 3u);
    // Every post carried Basic: the server's log holds scheme and user alone.
    for (size_t i = 0; i < LLog.size(); ++i) {
      EXPECT_EQ(Values(LLog[i], "Authorization"), std::vector<std::string>{"Basic alice"});
      EXPECT_EQ(LLog[i]["headers"].dump().find(Base64("alice:" + U8(LPassword))), std::string::npos);
      const std::string b = LLog[i]["body"];
      const size_t p = b.find("PasswordDigest\">");
      // The marker is 16 characters long and the digest starts right behind it. A SHA-1 digest has
      // 20 bytes, which Base64 writes as 28 characters. The test cannot know it beforehand, so it
      // is taken from the body that was sent.
      if (p != std::string::npos) LSecrets.push_back(b.substr(p + 16, 28));
      if (t == wssePasswordText) {
        EXPECT_NE(b.find(U8(LToken)), std::string::npos);  // really sent
      }
    }
  }
  c->Free();
  // The list began with five entries. If the digest pass had added fewer than two, the marker
  // would no longer match the body and ExpectNone would search for too little.
  EXPECT_GE(LSecrets.size(), 5u + 2u);  // a digest of each post
  LCapture.ExpectNone(LSecrets);
}

TEST_P(TStandInPost, AnEwsRequestWrittenByTheClientValidatesAgainstBothSchemas) {
  Server().Script(cEws, {{{"status", 200},
                          {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
                          {"body", Envelope("<m:GetFolderResponse xmlns:m=\"urn:m\"><m:ResponseMessages/>"
                                            "</m:GetFolderResponse>")}}});
  // Builds the same request in both cases; only the order of the two GetArgument calls differs,
  // and with it the order of the two children in the document. GetArgument answers the last
  // element of its path.
  auto Write = [&](bool ASwapped) {
    TIntf<IKvSOAPRequest> r = Client->CreateRequest(u"m:GetFolder", u"");
    r->AddHeader(u"t:RequestServerVersion", cTypes)->SetAttribute(u"Version", u"Exchange2010_SP2");
    const String LShape = u"m:FolderShape/t:BaseShape", LId = u"m:FolderIds/t:DistinguishedFolderId";
    TKvDOMElement* LFirst = r->GetArgument(ASwapped ? LId : LShape);
    TKvDOMElement* LSecond = r->GetArgument(ASwapped ? LShape : LId);
    TKvDOMElement* LFolder = ASwapped ? LFirst : LSecond;
    (ASwapped ? LSecond : LFirst)->SetNodeValue(u"Default");
    LFolder->SetAttribute(u"Id", u"inbox");
    // U+1D11E lies outside the basic plane: a surrogate pair in the String, but the four bytes F0
    // 9D 84 9E in UTF-8, which the check of the logged body looks for.
    LFolder->AddElement(u"t:Mailbox")->AddElement(u"t:EmailAddress")->SetNodeValue(u"j\u00fcrgen.\U0001D11E@example.com");
    return r;
  };
  TIntf<IKvSOAPResponse> p = Write(false)->Post(u"http://schemas.microsoft.com/exchange/services/2006/messages/GetFolder",
                                                ctSync, nullptr);
  EXPECT_EQ(p->GetResponse()->LocalName(), u"GetFolderResponse");
  json LLog = Server().Log(false);
  ASSERT_EQ(LLog.size(), 1u);
  EXPECT_TRUE(LLog[0]["validated"].get<bool>());
  EXPECT_TRUE(LLog[0]["valid"].get<bool>()) << LLog[0].dump();
  EXPECT_EQ(LLog[0]["version"], "Exchange2010_SP2");
  EXPECT_NE(LLog[0]["body"].get<std::string>().find("j\xC3\xBCrgen.\xF0\x9D\x84\x9E@example.com"), std::string::npos);
  Server().ExpectLoggedRequestsValid();

  // The same request with its two children swapped is refused by both
  // schemas: the check above would have seen a fault.
  Write(true)->Post(u"urn:a", ctSync, nullptr);
  LLog = Server().Log(true);
  ASSERT_EQ(LLog.size(), 1u);
  EXPECT_FALSE(LLog[0]["valid"].get<bool>());
  std::string LErrors;
  for (auto& e : LLog[0]["errors"]) LErrors += e.get<std::string>() + "\n";
  // The error lines carry the name of the schema that raised them, so a refusal by one schema
  // alone is not enough.
  EXPECT_NE(LErrors.find("ews-schema-v2018: "), std::string::npos) << LErrors;
  EXPECT_NE(LErrors.find("ews-schema: "), std::string::npos) << LErrors;
  EXPECT_NE(LErrors.find("FolderIds"), std::string::npos) << LErrors;
}

// Bool() runs the tests with false and with true, and their names end in WinINet and WinHTTP
// instead of an index. GoogleTest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(BothStacks, TStandInPost, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return std::string(StackName(i.param)); });

}  // namespace

// The environment must be registered before RUN_ALL_TESTS, hence a main of its own. GoogleTest
// takes over the environment and deletes it, so it must not be freed here.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TKvEwsStandInEnvironment(KV_TEST_DATA));
  return RUN_ALL_TESTS();
}
