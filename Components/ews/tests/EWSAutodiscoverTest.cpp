// Autodiscover's parts that need no server: the candidates, the request
// body, the readers of both answers, the redirect rule, the errors of the
// POST and the binding of the DNS functions.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "WinDns.h"
#include "WinLibLoader.h"
#include "uKvEWS.h"
#include "uKvEWSAutodiscover.h"
#include "uKvHTTPClient_Types.h"

namespace {

using namespace Korvane;

// Turns the library's UTF-16 text into UTF-8 bytes, so that gtest compares and prints std::string;
// U16 goes the other way for the inputs.
std::string N(const String& AText) { return TKvEncoding::ConvertW(AText, CP_UTF8).Bytes(); }
String U16(const std::string& AText) { return Utf8ToString(AText); }

// Opened in binary so that line ends reach the byte-exact comparison unchanged. A file that can't
// be opened gives an empty string, not an error, so a wrong path shows up as a mismatch in the
// test that uses it.
std::string ReadData(const std::string& AName) {
  std::ifstream f(std::string(KV_SOURCE_DIR) + "/tools/testpeers/tests/data/" + AName, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Each search starts again at the front of the changed text. B must therefore not contain A, and A
// must not be empty, or the loop would never end.
std::string Replace(std::string S, const std::string& A, const std::string& B) {
  for (size_t p; (p = S.find(A)) != std::string::npos;) S.replace(p, A.size(), B);
  return S;
}

// The using-declaration in the public part makes LookupSrvTarget callable from a test, which can
// then do the DNS step without running a whole Autodiscover. The constructors are inherited, so
// New works as for the base class.
class TSrvSession : public TKvEWSCustomSession {
 public:
  KV_CLASS(TSrvSession, TKvEWSCustomSession, u"EWSAutodiscoverTest")
  using TKvEWSCustomSession::LookupSrvTarget;
  using TKvEWSCustomSession::TKvEWSCustomSession;
};

// The vectors are compared element by element, so the order of the candidates is tested as well as
// their text.
TEST(EWSAutodiscover, CandidatesByServiceUrlAndDomain) {
  const std::string P = "/autodiscover/autodiscover.xml";
  const std::vector<std::string> Five = {"https://example.test" + P, "https://autodiscover.example.test" + P,
                                         "https://www.example.test" + P, "http://autodiscover.example.test" + P,
                                         "http://www.example.test" + P};
  auto Of = [](const char* AMail, const char* AService) {
    std::vector<std::string> r;
    for (const String& s : KvEWSAutodiscoverCandidates(U16(AMail), U16(AService))) r.push_back(N(s));
    return r;
  };
  EXPECT_EQ(Of("u@example.test", ""), Five);
  // Case-sensitive: another spelling is no hosted service.
  EXPECT_EQ(Of("u@example.test", "https://Office365.example/ews"), Five);
  // A hosted service URL adds three candidates after the HTTPS ones and before the plain HTTP
  // ones. The two tenant hosts use the domain's part before the ".": "example.test" gives
  // "example" + ".mail.onmicrosoft.com".
  const std::vector<std::string> Eight = {
      Five[0], Five[1], Five[2], "https://autodiscover-s.outlook.com" + P,
      "https://autodiscover.example.mail.onmicrosoft.com" + P, "https://example.mail.onmicrosoft.com" + P, Five[3],
      Five[4]};
  EXPECT_EQ(Of("u@example.test", "https://outlook.office365.com/EWS/Exchange.asmx"), Eight);
  // No "." in the domain: an empty label; no "@": the whole text is the domain.
  auto L = Of("u@intranet", "office365");
  // An ASSERT, because the next lines index into L and a shorter list would be read past its end.
  // The length of 8 also shows that the bare word "office365" is enough to get the hosted
  // candidates.
  ASSERT_EQ(L.size(), 8u);
  EXPECT_EQ(L[4], "https://autodiscover..mail.onmicrosoft.com" + P);
  EXPECT_EQ(L[5], "https://.mail.onmicrosoft.com" + P);
  EXPECT_EQ(Of("example.test", "")[0], "https://example.test" + P);
  // Only the first "@" separates; non-ASCII domains stay as they are.
  EXPECT_EQ(Of("a@b@xn.test", "")[0], "https://b@xn.test" + P);
  // The last character of the label lies outside the Basic Multilingual Plane and is a surrogate
  // pair in UTF-16, so this also shows that the pair is not split.
  EXPECT_EQ(Of("u@b\xC3\xBC\xF0\x9F\x98\x80.test", "")[1], "https://autodiscover.b\xC3\xBC\xF0\x9F\x98\x80.test" + P);
  // The hosted endpoints are one record of the process.
  TKvEWSOnlineEndpoints Saved = KvEWSOnlineEndpoints();
  // The accessor gives access to the record itself, so what is written here is what the next
  // candidate list is built from.
  KvEWSOnlineEndpoints().PoxAutodiscoverUrl = u"https://pox.online.test" + U16(P);
  KvEWSOnlineEndpoints().TenantMailDomainSuffix = u".tenant.test";
  L = Of("u@example.test", "office365");
  // Put back before the expectations run, so that a failing one can't leave the changed endpoints
  // to later tests. L already holds the finished strings and is not affected.
  KvEWSOnlineEndpoints() = Saved;
  EXPECT_EQ(L[3], "https://pox.online.test" + P);
  // The suffix is joined to the first label without a separator, which is why it has to start with
  // its own dot: "example" + ".tenant.test".
  EXPECT_EQ(L[5], "https://example.tenant.test" + P);
}

TEST(EWSAutodiscover, RequestBodyByteExactAgainstTheFixture) {
  // The fixture is the documented request, written by hand without the
  // whitespace between the parts.
  EXPECT_EQ(N(KvEWSPoxRequestBody(u"a&b@example.test")), ReadData("autodiscover-request-ab.xml"));
  // Angle brackets in the address become entities, while the non-ASCII characters stay as plain
  // UTF-8 and are not turned into numeric references.
  const std::string B = N(KvEWSPoxRequestBody(U16("<\xC3\xA4\xF0\x9F\x98\x80>@x.test")));
  EXPECT_NE(B.find("<EMailAddress>&lt;\xC3\xA4\xF0\x9F\x98\x80&gt;@x.test</EMailAddress>"), std::string::npos) << B;
  // An empty address still writes the element with an opening and a closing tag; it is neither
  // dropped nor shortened to a self-closing one.
  EXPECT_NE(N(KvEWSPoxRequestBody(u"")).find("<EMailAddress></EMailAddress>"), std::string::npos);
}

TEST(EWSAutodiscover, JsonUrlEncodesTheAddress) {
  const std::string H = "https://outlook.office365.com/autodiscover/autodiscover.json/v1.0/";
  // The "@" of the address stays literal in the path; the protocol name goes into the query as
  // given.
  EXPECT_EQ(N(KvEWSJsonAutodiscoverUrl(u"user@example.test", u"Ews")), H + "user@example.test?Protocol=Ews");
  // "?" and "/" would have changed the request.
  EXPECT_EQ(N(KvEWSJsonAutodiscoverUrl(u"a/b?c=d&e f@x.test", u"Autodiscoverv1")),
            H + "a%2Fb%3Fc%3Dd%26e%20f@x.test?Protocol=Autodiscoverv1");
  EXPECT_EQ(N(KvEWSJsonAutodiscoverUrl(U16("\xC3\xA4-._~@x.test"), u"Ews")), H + "%C3%A4-._~@x.test?Protocol=Ews");
}

// An answer that can't be used gives an empty string: wrong status, wrong content type or no Url
// in the JSON. Only text that is not well-formed JSON raises, so a caller has to handle both
// outcomes.
TEST(EWSAutodiscover, JsonAnswer) {
  const String J = u"{\"Protocol\":\"Ews\",\"Url\":\"https://mail.example.test/EWS/Exchange.asmx\"}";
  // Parameters after the media type, here the charset, don't stop the answer from being accepted.
  EXPECT_EQ(N(KvEWSReadJsonAnswer(200, u"application/json; charset=utf-8", J)),
            "https://mail.example.test/EWS/Exchange.asmx");
  EXPECT_EQ(KvEWSReadJsonAnswer(200, u"text/html", J), u"");
  EXPECT_EQ(KvEWSReadJsonAnswer(200, u"", J), u"");
  // Case-sensitive, as the service writes it.
  EXPECT_EQ(KvEWSReadJsonAnswer(200, u"application/JSON", J), u"");
  EXPECT_EQ(KvEWSReadJsonAnswer(404, u"application/json", J), u"");
  EXPECT_EQ(KvEWSReadJsonAnswer(200, u"application/json", u"{\"ErrorCode\":\"x\"}"), u"");
  // Well-formed JSON whose root is an array has no member to look up; this counts as "no Url" and
  // is not an error.
  EXPECT_EQ(KvEWSReadJsonAnswer(200, u"application/json", u"[1,2]"), u"");
  EXPECT_EQ(N(KvEWSReadJsonAnswer(200, u"application/json", U16("{\"Url\":\"https://\xC3\xA4\xF0\x9F\x98\x80\"}"))),
            "https://\xC3\xA4\xF0\x9F\x98\x80");
  // The reader's own error passes.
  EXPECT_THROW(KvEWSReadJsonAnswer(200, u"application/json", u"{\"Url\":"), Exception);
}

TEST(EWSAutodiscover, PoxAnswerErrorsAndTheEwsUrl) {
  const std::string Answer = Replace(Replace(ReadData("autodiscover-answer.xml"), "{{name}}", "U"), "{{ews}}",
                                     "https://mail.example.test/EWS/Exchange.asmx");
  // A huge error text of the server is cut in the message.
  const std::string LHuge = std::string(4096, 'q') + "... (5904 more characters left out) (ErrorAutoDiscoverFailed).";
  // The rows with a failing status carry a complete, valid answer as their body, so they show that
  // the status is judged before the body is read. Both 401 and 407 give the fixed authentication
  // text; 500 and 302 give the reason phrase instead.
  struct TCase {
    Word Status;
    const char* Reason;
    std::string Body;
    const char* Message;  // nullptr: the document
  } Cases[] = {
      {401, "Unauthorized", Answer, "Authentication Failure!"},
      {407, "Proxy Authentication Required", Answer, "Authentication Failure!"},
      {500, "Internal Server Error", Answer, "Internal Server Error (ErrorAutoDiscoverFailed)."},
      {302, "Found", Answer, "Found (ErrorAutoDiscoverFailed)."},
      {200, "OK", "", "The server did not return any data!"},
      {200, "OK", "<Other xmlns=\"urn:x\"/>", "The server did not return valid data!"},
      {200, "OK", ReadData("autodiscover-error.xml"), "Invalid Request (ErrorAutoDiscoverFailed)."},
      {200, "OK", Replace(ReadData("autodiscover-error.xml"), "Invalid Request", std::string(10000, 'q')),
       LHuge.c_str()},
      {200, "OK", Answer, nullptr},
  };
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Status);
    try {
      TIntf<IKvDOMDocument> D = KvEWSReadPoxAnswer(TKvHTTPStatus{c.Status, U16(c.Reason)}, U16(c.Body));
      // Reaching this line means that nothing was raised, so a row that expects a message has to
      // fail here.
      ASSERT_EQ(c.Message, nullptr);
      EXPECT_EQ(N(KvEWSPoxEwsUrl(D.get())), "https://mail.example.test/EWS/Exchange.asmx");
    } catch (const EEWSException& e) {
      ASSERT_NE(c.Message, nullptr) << N(e.Message());
      // Compares only the beginning, as long as the expected text, so a message may carry more
      // after it. The next check limits the whole length, so that a long server text can't slip in
      // behind a matching start.
      EXPECT_EQ(N(e.Message()).substr(0, strlen(c.Message)), c.Message);
      EXPECT_LE(e.Message().size(), LHuge.size());
      EXPECT_EQ(N(e.EWSErrorCode()), "ErrorAutoDiscoverFailed");
      // Stays 0 even for the rows with status 401 or 500: the HTTP status of the answer is not
      // passed on in this field.
      EXPECT_EQ(e.HTTPErrorCode(), 0u);
    }
  }
}

// What an answer's Account asks for, in each published kind.
TEST(EWSAutodiscover, PoxAccountKinds) {
  // Wraps the inner XML in the envelope the reader expects. Autodiscover and Response are in two
  // different namespaces, and Account inherits the one of Response.
  auto Account = [](const std::string& AInner) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Autodiscover xmlns=\"http://schemas.microsoft.com/exchange/"
           "autodiscover/responseschema/2006\"><Response xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/"
           "outlook/responseschema/2006a\"><Account><AccountType>email</AccountType>" +
           AInner + "</Account></Response></Autodiscover>";
  };
  // An empty URL leaves the EwsUrl element out altogether, which gives a protocol that is present
  // but names no address.
  auto Protocol = [](const std::string& AType, const std::string& AUrl) {
    return "<Protocol><Type>" + AType + "</Type><Server>s</Server>" +
           (AUrl.empty() ? "" : "<EwsUrl>" + AUrl + "</EwsUrl>") + "</Protocol>";
  };
  const char* cX = "https://ex.example.test/EWS/Exchange.asmx";
  const char* cE = "https://ch.example.test/EWS/Exchange.asmx";
  struct TCase {
    std::string Inner;
    TKvEWSPoxAction Action;
    std::string Value;  // "" : raises with Error
    std::string Error;
  };
  // EXPR wins over EXCH even when it comes later in the answer, but an EXPR without a URL falls
  // back to EXCH. WEB is not considered, even with a URL. An Account without an Action is read as
  // settings. A redirect action needs its own element: a usable EXPR protocol does not replace a
  // missing RedirectAddr.
  const TCase Cases[] = {
      {"<Action>settings</Action>" + Protocol("EXCH", cE) + Protocol("EXPR", cX), TKvEWSPoxAction::Settings, cX, ""},
      {"<Action>settings</Action>" + Protocol("EXCH", cE) + Protocol("WEB", cX), TKvEWSPoxAction::Settings, cE, ""},
      {Protocol("EXCH", cE), TKvEWSPoxAction::Settings, cE, ""},
      {Protocol("EXPR", "") + Protocol("EXCH", cE), TKvEWSPoxAction::Settings, cE, ""},
      {"<Action>redirectAddr</Action><RedirectAddr>v@other.test</RedirectAddr>", TKvEWSPoxAction::RedirectAddr,
       "v@other.test", ""},
      {"<Action>redirectUrl</Action><RedirectUrl>https://ad.example.test/x.xml</RedirectUrl>",
       TKvEWSPoxAction::RedirectUrl, "https://ad.example.test/x.xml", ""},
      {"<Action>settings</Action>" + Protocol("WEB", cX), TKvEWSPoxAction::Settings, "",
       "The Autodiscover answer names no EwsUrl: it has neither an EXPR nor an EXCH protocol with one! "
       "(ErrorAutoDiscoverFailed)."},
      {"", TKvEWSPoxAction::Settings, "",
       "The Autodiscover answer names no EwsUrl: it has neither an EXPR nor an EXCH protocol with one! "
       "(ErrorAutoDiscoverFailed)."},
      {"<Action>redirectAddr</Action>" + Protocol("EXPR", cX), TKvEWSPoxAction::RedirectAddr, "",
       "The Autodiscover answer of the action redirectAddr has no RedirectAddr! (ErrorAutoDiscoverFailed)."},
      {"<Action>redirectUrl</Action><RedirectUrl></RedirectUrl>", TKvEWSPoxAction::RedirectUrl, "",
       "The Autodiscover answer of the action redirectUrl has no RedirectUrl! (ErrorAutoDiscoverFailed)."},
  };
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Inner);
    // Stands outside the try on purpose of the check: these documents must parse, and an error
    // raised here must not be taken for the one the row expects from KvEWSReadPoxAccount.
    TIntf<IKvDOMDocument> D = KvEWSReadPoxAnswer(TKvHTTPStatus{200, u"OK"}, U16(Account(c.Inner)));
    try {
      const TKvEWSPoxAccount A = KvEWSReadPoxAccount(D.get());
      // Fails for a row that expects an error but was read without one. In the other direction, an
      // error in a row that expects none fails on the message comparison in the handler.
      EXPECT_EQ(c.Error, "");
      EXPECT_EQ(A.Action, c.Action);
      EXPECT_EQ(N(A.Value), c.Value);
    } catch (const EEWSException& e) {
      EXPECT_EQ(N(e.Message()), c.Error);
      EXPECT_EQ(N(e.EWSErrorCode()), "ErrorAutoDiscoverFailed");
      EXPECT_EQ(e.HTTPErrorCode(), 0u);
    }
  }
}

// HostRefused tells the reasons for a refusal apart: it is set when the host belongs neither to
// the mail domain nor to the hosted service, and stays false when the scheme or a bare "www" page
// is the cause. A host matches at a label boundary, so "badexample.test" is refused although it
// ends in "example.test".
TEST(EWSAutodiscover, RedirectRule) {
  struct TCase {
    const char* Location;
    bool Allowed;
    bool HostRefused;
  } Cases[] = {
      {"https://autodiscover.example.test/autodiscover/autodiscover.xml", true, false},
      {"https://example.test/x", true, false},
      {"https://EXAMPLE.test/x", true, false},
      {"https://a.b.example.test/x", true, false},
      {"https://outlook.office365.com/x", true, false},
      {"https://autodiscover-s.outlook.com/autodiscover/autodiscover.xml", true, false},
      // Plain HTTP never.
      {"http://autodiscover.example.test/autodiscover/autodiscover.xml", false, false},
      // A site's front page on a "www" host; a sub-path makes it a candidate.
      {"https://www.example.test/", false, false},
      {"https://www.example.test", false, false},
      {"https://www.example.test/autodiscover/autodiscover.xml", true, false},
      {"https://evil.test/autodiscover/autodiscover.xml", false, true},
      {"https://badexample.test/x", false, true},
      {"https://example.test.evil.test/x", false, true},
  };
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Location);
    // Reset for each row, so that a value set by the row before can't pass for this one's.
    bool LHost = false;
    EXPECT_EQ(KvEWSRedirectAllowed(u"u@example.test", KvDecodeURL(U16(c.Location)), LHost), c.Allowed);
    EXPECT_EQ(LHost, c.HostRefused);
  }
}

// The flag opens the rule to hosts outside the mail domain but never makes an empty target usable.
// Letter case and the closing dot of a fully qualified name don't matter: "MAIL.Example.Test."
// counts as inside "example.test".
TEST(EWSAutodiscover, SrvTargetOutsideTheDomainOnlyWhenAllowed) {
  struct TCase {
    const char* Target;
    bool Allowed;
    bool Usable;
  } Cases[] = {
      {"mail.example.test", false, true},
      {"mail.example.test", true, true},
      {"MAIL.Example.Test.", false, true},
      {"example.test", false, true},
      // Whatever the certificate checks: DNS chose the host.
      {"mail.other.test", false, false},
      {"mail.other.test", true, true},
      {"badexample.test", false, false},
      {"", false, false},
      {"", true, false},
  };
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Target);
    EXPECT_EQ(KvEWSSrvTargetUsable(u"u@example.test", U16(c.Target), c.Allowed), c.Usable);
  }
}

TEST(EWSAutodiscover, ErrorsWhilePostingByTheTable) {
  // Hook is the error code noted apart from the exception. It counts only for an EAbort, and of
  // the two codes tried there 12007 gets its own text while 12029 leaves the abort's message and
  // code 0. A plain Exception ignores it, as the last row shows. A closing dot is removed before
  // the suffix is added: "Other." becomes "Other (ErrorAutoDiscoverFailed).".
  struct TCase {
    std::function<void()> Raise;
    Cardinal Hook;
    const char* Message;
    Cardinal Code;
  } Cases[] = {
      {[] { throw EKvHTTPClientApiException(u"HttpSendRequest", 12007, u"", u""); }, 0,
       "NAME_NOT_RESOLVED: The specified host \"example.test\" could not be found! (ErrorAutoDiscoverFailed).",
       12007},
      {[] { throw EKvHTTPClientApiException(u"HttpSendRequest", 12015, u"", u""); }, 0,
       "LOGIN_FAILURE: Either an invalid name and/or password were provided! (ErrorAutoDiscoverFailed).", 12015},
      {[] { throw EKvHTTPApiException(u"F", u"Api failed", 12002); }, 0, "Api failed (ErrorAutoDiscoverFailed).",
       12002},
      // The hook's silent abort keeps the code it was raised for.
      {[] { throw EAbort(u"Error: 12007"); }, 12007,
       "NAME_NOT_RESOLVED: The specified host \"example.test\" could not be found! (ErrorAutoDiscoverFailed).",
       12007},
      {[] { throw EAbort(u"Error: 12029"); }, 12029, "Error: 12029 (ErrorAutoDiscoverFailed).", 0},
      {[] { throw Exception(u"Other."); }, 12007, "Other (ErrorAutoDiscoverFailed).", 0},
  };
  for (const TCase& c : Cases) {
    std::optional<EEWSException> LE;
    try {
      c.Raise();
    } catch (const Exception& x) {
      LE.emplace(KvEWSAutodiscoverPostError(x, u"example.test", c.Hook));
    }
    // Stays empty if Raise did not throw, and must then not be dereferenced.
    ASSERT_TRUE(LE);
    const EEWSException& e = *LE;
    EXPECT_EQ(N(e.Message()), c.Message);
    EXPECT_EQ(N(e.EWSErrorCode()), "ErrorAutoDiscoverFailed");
    EXPECT_EQ(e.HTTPErrorCode(), c.Code) << c.Message;
  }
}

TEST(EWSAutodiscover, NoAddressAndMissingCredentials) {
  TSrvSession* S = New<TSrvSession>(nullptr);
  try {
    S->Autodiscover(u"");
    ADD_FAILURE();
  } catch (const EEWSException&) {
    ADD_FAILURE() << "the plain exception";
  } catch (const Exception& e) {
    EXPECT_EQ(N(e.ClassName()), "Exception");
    EXPECT_EQ(N(e.Message()), "No EMail address specified!");
  }
  EXPECT_THROW(S->AutodiscoverV2(u"", u"Ews"), Exception);
  // A user name alone is not enough; nothing was sent and the pair stayed.
  S->CheckHTTPClient();
  // Both pointers are taken after CheckHTTPClient and compared after the failed call, so the check
  // for credentials has to come before anything that replaces the session or the client.
  auto* LSession = S->HTTPSession();
  auto* LClient = S->HTTPClient();
  S->Credentials()->SetUserName(u"u");
  try {
    S->Autodiscover(u"u@example.test");
    ADD_FAILURE();
  } catch (const EAbort& e) {
    EXPECT_EQ(N(e.Message()), "Cannot Autodiscover because of missing credentials!");
  }
  EXPECT_EQ(S->HTTPSession(), LSession);
  EXPECT_EQ(S->HTTPClient(), LClient);
  KvFree(S);
}

// Before any other lookup of this process binds the functions.
TEST(EWSAutodiscover, DnsApiBindingThroughTheLoadersHooks) {
  TSrvSession* S = New<TSrvSession>(nullptr);
  struct TCase {
    bool Module;
    const char* Proc;
    const char* Message;
  } Cases[] = {{true, nullptr, "Failed to load dnsapi.dll"},
               {false, "DnsQuery_A", "Failed to load DnsQuery_A function"},
               {false, "DnsRecordListFree", "Failed to load DnsRecordListFree function"}};
  for (const TCase& c : Cases) {
    if (c.Module) WinHideModule(u"dnsapi.dll", true);
    if (c.Proc) WinHideProc(u"dnsapi.dll", c.Proc, true);
    try {
      S->LookupSrvTarget(u"_autodiscover._tcp.example.test");
      ADD_FAILURE() << c.Message;
    } catch (const ENotSupportedException& e) {
      EXPECT_EQ(N(e.Message()), c.Message);
    }
    // Made visible again before the next row; with the module still hidden, the rows for the
    // functions would report the DLL instead.
    if (c.Module) WinHideModule(u"dnsapi.dll", false);
    if (c.Proc) WinHideProc(u"dnsapi.dll", c.Proc, false);
  }
  // Bound now; in a test run no query leaves without a server set.
  WinDnsSetRequireServer(true);
  const uint64_t LFreed = WinDnsFreedLists();
  // A query that fails gives an empty target and raises nothing, unlike a missing DLL or function.
  EXPECT_EQ(S->LookupSrvTarget(u"_autodiscover._tcp.example.test"), u"");
  EXPECT_EQ(WinDnsFreedLists(), LFreed) << "a failed query has no list";
  // Starts as a non-null dummy, so that the null check below proves that DnsQuery_A cleared the
  // result itself. The dummy is never dereferenced.
  DNS_RECORDA* L = reinterpret_cast<DNS_RECORDA*>(1);
  EXPECT_EQ(DnsQuery_A("_x._tcp.example.test", DNS_TYPE_SRV, 0, nullptr, &L, nullptr), DNS_ERROR_RCODE_REFUSED);
  EXPECT_EQ(L, nullptr);
  // Still no server is set, yet the error differs from the one above: the record type is checked
  // before the server is looked for.
  EXPECT_EQ(DnsQuery_A("example.test", 1, 0, nullptr, &L, nullptr), DNS_ERROR_INVALID_TYPE);
  KvFree(S);
}

}  // namespace
