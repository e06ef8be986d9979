// Logon and logoff against the EWS stand-in server: the version probe as
// the server sees it, the version mapping, the error translation, the
// order of the steps and events, discovery, profiles, time zones, the
// token and the logoff. Host names of example.test go to the stand-in
// through the engine's test seam; SRV records come from its DNS server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KvTestNet.h"
#include "EWSTestSession.h"
#include "KvEwsStandIn.h"
#include "KvLogTestTools.h"
#include "PlainHttpPeer.h"
#include "WinDns.h"
#include "WinNet.h"
#include "WinNetBase.h"
#include "uKvBase64.h"
#include "uKvEWSProfiles.h"
#include "uKvEWS_Logon_Private.h"
#include "uKvSOAPClient.h"

namespace {

using namespace Korvane;
using nlohmann::json;

// The scripts are kept per path, so an answer queued for one path does not serve the other. The
// tests put this spelling into the URLs they name themselves.
const char* cEws = "/EWS/Exchange.asmx";
// The path the session makes up itself when it has only a host, from an SRV target or a guessed
// name. It differs from cEws just in case, so the spelling in the log tells a derived URL from a
// named one.
const char* cGuessed = "/ews/exchange.asmx";
const char* cPox = "/autodiscover/autodiscover.xml";

std::string N(const String& AText) { return KvTestN(AText); }
String U16(const std::string& AText) { return Utf8ToString(AText); }

// A ServerVersionInfo header; attributes given as "Name=\"v\"" text.
std::string VersionHeader(const std::string& AAttributes) {
  // The attributes go into the element as they are, so the caller has to give valid XML text. An
  // empty string still gives a ServerVersionInfo element, just one without attributes, which is a
  // different case from an answer with no header at all.
  return "<s:Header><h:ServerVersionInfo " + AAttributes +
         " xmlns:h=\"http://schemas.microsoft.com/exchange/services/2006/types\" "
         "xmlns=\"http://schemas.microsoft.com/exchange/services/2006/types\"/></s:Header>";
}
// 15.1 with this text maps to Exchange2016, which the later requests then ask as. Tests that pass
// no header of their own depend on that, for instance where the third request's version is
// checked.
const std::string cV2016 =
    VersionHeader(
        "MajorVersion=\"15\" MinorVersion=\"1\" MajorBuildNumber=\"2507\" MinorBuildNumber=\"6\" "
        "Version=\"V2017_07_11\"");

// An empty AHeader leaves the SOAP header out of the answer. The default argument is evaluated at
// each call, not when the function is declared.
json Probe(const std::string& AHeader = cV2016) {
  return {{"status", 200},
          {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
          {"template", "convertid-answer.xml"},
          {"vars", {{"header", AHeader}}}};
}

// A GetServerTimeZones answer listing (Id, Name) pairs.
json Zones(const std::vector<std::pair<std::string, std::string>>& AZones) {
  std::string z;
  // Id and Name are inserted without escaping. The Name has to begin with the offset in the form
  // "(UTC+01:00)" if the logon is to match it against the host's standard offset.
  for (auto& [id, name] : AZones) z += "<t:TimeZoneDefinition Id=\"" + id + "\" Name=\"" + name + "\"/>";
  return {{"status", 200},
          {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
          {"template", "servertimezones-answer.xml"},
          {"vars", {{"zones", z}}}};
}
// A SOAP fault in place of an EWS answer. The time zone step gets it with status 500 and has to
// swallow it.
const std::string cEnvelopeFault =
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault><faultcode>s:Client"
    "</faultcode><faultstring>The request failed schema validation.</faultstring></s:Fault></s:Body></s:Envelope>";
// The usual second answer. A successful logon posts twice to the same path, first the probe and
// then GetServerTimeZones, and a path's answers are handed out in order, so scripts put Probe()
// before cZones.
const json cZones = Zones({{"W. Europe Standard Time", "(UTC+01:00) Amsterdam, Berlin"}});

// An answer of a bare status, whatever the request's method: it serves discovery's GETs but also
// the POSTs that are to be refused with 401 or to fail with 500.
json Get(int AStatus, const json& AHeaders = json::object()) {
  return {{"status", AStatus}, {"headers", AHeaders}, {"validate", false}};
}

// AEws becomes the service URL in the answer. Discovery sends a GET before its POST, so scripts
// place a Get(200) in front of this one.
json PoxAnswer(const std::string& AEws) {
  return {{"status", 200},
          {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
          {"template", "autodiscover-answer.xml"},
          {"vars", {{"name", "U"}, {"ews", AEws}}},
          {"validate", false}};
}

// The name is compared with its case. Each occurrence is returned, so comparing the whole vector
// with one value also proves that the header was sent exactly once; an absent header gives an
// empty vector.
std::vector<std::string> Values(const json& AEntry, const std::string& AName) {
  std::vector<std::string> r;
  for (auto& h : AEntry["headers"])
    if (h[0].get<std::string>() == AName) r.push_back(h[1].get<std::string>());
  return r;
}

std::string Host(const json& AEntry) {
  auto v = Values(AEntry, "Host");
  return v.empty() ? "" : v[0].substr(0, v[0].find(':'));
}

// "METHOD host path" of each logged request.
std::vector<std::string> Requests(const json& ALog) {
  std::vector<std::string> r;
  // The logged path includes the query, as in "?Protocol=Ews", while Script takes the path without
  // it. Expectations therefore need the query and scripts do not.
  for (auto& e : ALog) r.push_back(e["method"].get<std::string>() + " " + Host(e) + " " + e["path"].get<std::string>());
  return r;
}

bool Has(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

// A port nobody listens on.
int ClosedPort() { return KvTestNet::FreePort(); }

// The interactive session's operations as test doubles: the wait cursor
// counted, the profile dialogs answering from scripts.
class TLogonSession : public TTestLogonSession {
 public:
  KV_CLASS(TLogonSession, TTestLogonSession, u"EWSLogonStandInTest")
  using TTestLogonSession::TTestLogonSession;

  void SetWaitCursor(bool AValue) override {
    // The conditional yields the counter itself, not a copy, so the increment lands on CursorOn or
    // CursorOff.
    ++(AValue ? CursorOn : CursorOff);
    Calls.push_back(AValue ? "cursor on" : "cursor off");
  }
  String CreateProfile(const String& AName) override {
    Calls.push_back("create " + N(AName));
    // The call is recorded before this check, so a row without a script still shows "create "
    // while getting the plain session's own answer.
    if (!OnCreate) return TTestLogonSession::CreateProfile(AName);
    return OnCreate(AName);
  }
  String SelectProfile() override {
    Calls.push_back("select");
    // Without a script the answer is an empty name, which the logon takes as no profile selected.
    return OnSelect ? OnSelect() : String();
  }
  bool EditProfile(const String& AName) override {
    Calls.push_back("edit " + N(AName));
    return OnEdit ? OnEdit(AName) : false;
  }

  TServerVersion RequestVersion() const { return FRequestVersion; }
  // Reads the field directly. ServerVersion() raises while the session is logged off, so this is
  // how a test sees what the logoff left there.
  TServerVersion StoredServerVersion() const { return FServerVersion; }
  const String& DefaultStoreEmail() const { return FDefaultStoreEmail; }

  int CursorOn = 0, CursorOff = 0;
  // One list for the doubles and for the event handlers a test installs, so that their order
  // relative to each other can be checked.
  std::vector<std::string> Calls;
  std::function<String(const String&)> OnCreate;
  std::function<String()> OnSelect;
  std::function<bool(const String&)> OnEdit;
};

class EWSLogonStandIn : public TKvEwsStandInTest {
 protected:
  // The base comes first because the ports used here are the server's. The session is made last,
  // when the names, the DNS server and the CA file are all in place.
  void SetUp() override {
    TKvEwsStandInTest::SetUp();
    const int p = Server().HttpsPort();
    // A host that is not in this map fails to resolve with 12007; the transport test uses
    // "missing.example.test" for that. "closed.example.test" does resolve, but to a port without a
    // listener, which gives a different error code.
    WinNetSetTestNames({{"example.test", p},
                        {"autodiscover.example.test", p},
                        {"mail.example.test", p},
                        {"www.example.test", p},
                        {"outlook.office365.com", p},
                        {"other.test", p},
                        {"127.0.0.1", p},
                        {"closed.example.test", ClosedPort()}});
    WinDnsSetRequireServer(true);
    // The port is 0 when the DNS server is not running. Tests that need SRV records skip
    // themselves in that case.
    if (Server().DnsPort()) WinDnsSetServer(u"127.0.0.1", static_cast<uint16_t>(Server().DnsPort()));
    // This setting belongs to the process, not to a session: TearDown has to clear it, and a test
    // can clear it to make the server's certificate come from an unknown CA.
    TKvHTTPTransportSession::SetProcessCAFile(U16(Server().CAFile()));
    S = NewSession();
  }
  // The session goes first, while the server and the test names it may still use exist. A test
  // that frees S itself has to set it to nullptr, or it would be freed twice here. The name map,
  // DNS server and CA file are shared by the process and would otherwise carry over into the next
  // test.
  void TearDown() override {
    KvFree(S);
    TKvHTTPTransportSession::SetProcessCAFile(u"");
    WinDnsSetServer(String(), 53);
    WinNetClearTestNames();
    TKvEwsStandInTest::TearDown();
  }
  // The session has no owner, so the caller must free it with KvFree. The user name is plain "u"
  // so that the log's "Basic u" is easy to recognise.
  static TLogonSession* NewSession() {
    auto* R = New<TLogonSession>(nullptr);
    R->SetName(u"EWS1");
    // With the dialog on and no parent window, the logon raises before it sends anything.
    R->SetPasswordDialog(false);
    R->Credentials()->SetUserName(u"u");
    // It must not be empty: without a password, discovery leaves out the SRV query. Tests that
    // want no SRV query clear it.
    R->Credentials()->SetPassword(u"secret");
    // Far above what a loaded machine needs: no test here relies on a
    // request finishing within the product's own limits.
    for (TKvHTTPTimeOuts* T : {R->DiscoveryTimeOuts(), R->TimeOuts()}) {
      T->SetConnectTimeOut(120000);
      T->SetSendTimeOut(120000);
      T->SetReceiveTimeOut(120000);
    }
    return R;
  }
  // Gives a row of a table its own session, with counters, recorded calls and scripts at their
  // start. The server is not touched, so a row also has to empty the log, or its requests are
  // counted in the next one.
  void Renew() {
    KvFree(S);
    S = NewSession();
  }
  String Url(const char* APath = cEws) { return U16(Server().URL(APath)); }
  void Script(const std::string& APath, const json& AAnswers) { Server().Script(APath, AAnswers); }
  // The logon's failure as "class: message", with " | code | http" for
  // EEWSException; "" when it succeeded.
  std::string Fails() {
    // The clauses are tried from top to bottom and Exception would catch the other two, so it has
    // to stay last. With an empty EWS code two blanks remain between the bars, as in "Failed to
    // load profile \"P\"! |  | 0".
    try {
      S->SetActive(true);
    } catch (const EEWSException& e) {
      return "EEWSException: " + N(e.Message()) + " | " + N(e.EWSErrorCode()) + " | " +
             std::to_string(e.HTTPErrorCode());
    } catch (const EKvHTTPApiException& e) {
      // Two fields instead of three: this class has no EWS code. The shape of the text thus shows
      // whether the transport's error was translated into an EEWSException.
      return N(e.ClassName()) + ": " + N(e.Message()) + " | " + std::to_string(e.ErrorCode());
    } catch (const Exception& e) {
      return N(e.ClassName()) + ": " + N(e.Message());
    }
    return "";
  }
  TLogonSession* S = nullptr;
};

TEST_F(EWSLogonStandIn, TheProbeAsTheServerSeesItAndTheVersionMapping) {
  struct TCase {
    const char* Name;
    std::string Header;
    TServerVersion Version;
    bool TimeZones;  // a GetServerTimeZones request follows
  };
  // The rows show that the Version text comes before the numbers. "Exchange2013_SP1" wins although
  // 15.2 alone gives Exchange2016, and "V2016_01_06" gives Exchange2016 although the major version
  // is 8. Within 15.0 the build decides: 847 is Exchange2013_SP1 and 846 still Exchange2013. An
  // absent number counts as 0, so a lone 14 reads as 14.0. The 8.x rows and those without a
  // version expect no time zone request.
  const TCase cases[] = {
      {"the Version text names a value", VersionHeader("MajorVersion=\"15\" MinorVersion=\"2\" Version=\"Exchange2013_SP1\""),
       TServerVersion::Exchange2013_SP1, true},
      {"above Exchange2016", VersionHeader("MajorVersion=\"8\" Version=\"V2016_01_06\""), TServerVersion::Exchange2016,
       true},
      {"15.2", VersionHeader("MajorVersion=\"15\" MinorVersion=\"2\" MajorBuildNumber=\"1\" Version=\"V2017_07_11\""),
       TServerVersion::Exchange2016, true},
      {"15.0 build 847", VersionHeader("MajorVersion=\"15\" MinorVersion=\"0\" MajorBuildNumber=\"847\" Version=\"x\""),
       TServerVersion::Exchange2013_SP1, true},
      {"15.0 build 846", VersionHeader("MajorVersion=\"15\" MinorVersion=\"0\" MajorBuildNumber=\"846\""),
       TServerVersion::Exchange2013, true},
      {"14.3", VersionHeader("MajorVersion=\"14\" MinorVersion=\"3\""), TServerVersion::Exchange2012, true},
      {"14.2", VersionHeader("MajorVersion=\"14\" MinorVersion=\"2\""), TServerVersion::Exchange2010_SP2, true},
      {"14.1", VersionHeader("MajorVersion=\"14\" MinorVersion=\"1\""), TServerVersion::Exchange2010_SP1, true},
      {"14.0", VersionHeader("MajorVersion=\"14\""), TServerVersion::Exchange2010, true},
      {"8.1", VersionHeader("MajorVersion=\"8\" MinorVersion=\"1\""), TServerVersion::Exchange2007_SP1, false},
      {"8.0", VersionHeader("MajorVersion=\"8\" MinorVersion=\"0\""), TServerVersion::Exchange2007, false},
      {"no attribute: all 0", VersionHeader(""), TServerVersion::Exchange2007, false},
      {"no SOAP header", "", TServerVersion::Exchange2007, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Renew();
    S->SetServiceUrl(Url());
    // Both answers are queued in each row, though the 2007 rows take only the first. Their log
    // size of 1 proves that the second was not asked for.
    Script(cEws, json::array({Probe(c.Header), cZones}));
    ASSERT_EQ(Fails(), "");
    EXPECT_TRUE(S->Active());
    EXPECT_EQ(S->ServerVersion(), c.Version);
    // With true the log is returned and emptied, so the count covers this row alone.
    json L = Server().Log(true);
    ASSERT_EQ(L.size(), c.TimeZones ? 2u : 1u);
    const std::string b = L[0]["body"];
    EXPECT_TRUE(L[0]["valid"].get<bool>()) << L[0]["errors"].dump();
    // The probe has to ask as a fixed version, because the server's own is known only from its
    // answer.
    EXPECT_EQ(L[0]["version"], "Exchange2007_SP1");
    EXPECT_TRUE(Has(b, "<m:ConvertId DestinationFormat=\"HexEntryId\">")) << b;
    // Compared as literal text, so the order of the attributes and the blank before "/>" count
    // too. A change in how the XML is written would fail here without any change in meaning.
    EXPECT_TRUE(Has(b,
                    "<m:SourceIds><t:AlternateId Format=\"HexEntryId\" Id=\"00\" "
                    "Mailbox=\"logon-probe@example.invalid\" /></m:SourceIds>"))
        << b;
    // Impersonation belongs to the client credentials grant, which these sessions do not use.
    EXPECT_FALSE(Has(b, "ExchangeImpersonation"));
    if (c.TimeZones) {
      // The mapped version is in force from the second request of the logon on, not only after it
      // has finished.
      EXPECT_EQ(L[1]["version"], N(KvEWSValueToText(c.Version)));
      EXPECT_TRUE(Has(L[1]["body"], "<m:GetServerTimeZones ReturnFullTimeZoneData=\"false\""));
      EXPECT_TRUE(L[1]["valid"].get<bool>()) << L[1]["errors"].dump();
    }
    // Later requests ask as the mapped version.
    TIntf<IKvSOAPRequest> r = S->CreateRequest(nullptr, u"m:GetFolder", u"");
    // The version is the first element of the request's header, so this relies on nothing being
    // put in front of it.
    EXPECT_EQ(N(r->GetHeader()->FirstElement()->GetAttribute(u"Version")), N(KvEWSValueToText(c.Version)));
  }
  // The numbers as read; none without a header.
  Renew();
  S->SetServiceUrl(Url());
  // The text holds a non-ASCII letter and names no known version, so the numbers decide: 15.1
  // gives Exchange2016. MinorBuildNumber is left out to show its default.
  Script(cEws, json::array({Probe(VersionHeader(
                                         "MajorVersion=\"15\" MinorVersion=\"1\" MajorBuildNumber=\"2507\" Version=\"V\xC3\xA9\"")),
                                     cZones}));
  S->SetActive(true);
  const TServerVersionInfo I = S->ServerVersionInfo();
  EXPECT_EQ(I.MajorVersion, 15);
  EXPECT_EQ(I.MinorVersion, 1);
  EXPECT_EQ(I.MajorBuildNumber, 2507);
  EXPECT_EQ(I.MinorBuildNumber, 0);
  EXPECT_EQ(std::string(I.Version.View()), "V\xC3\xA9");
  // All four numbers appear, and the one that was absent shows as 0.
  EXPECT_EQ(N(S->ServerDescription()), "Exchange Server 2016 (15.1.2507.0)");
  Server().Log(true);
}

TEST_F(EWSLogonStandIn, ABadNumberOrAMissingElementFailsTheLogonAndClearsTheUrl) {
  // A number that does not parse and one beyond the 32-bit range fail alike, even where
  // MajorVersion itself is good. The last row has a header without ServerVersionInfo, which is an
  // error, whereas an answer with no header at all counts as Exchange2007.
  const std::pair<std::string, std::string> cases[] = {
      {VersionHeader("MajorVersion=\"15\" MinorVersion=\"x1\""), "EConvertError: "},
      {VersionHeader("MajorVersion=\"99999999999\""), "EConvertError: "},
      {"<s:Header><Other xmlns=\"urn:o\"/></s:Header>", "EKvDomNotFound: "},
  };
  for (auto& [LHeader, LError] : cases) {
    SCOPED_TRACE(LHeader);
    Renew();
    S->SetServiceUrl(Url());
    Script(cEws, json::array({Probe(LHeader)}));
    // Only the class is compared; the wording of these messages is left open.
    EXPECT_EQ(Fails().substr(0, LError.size()), LError);
    EXPECT_FALSE(S->Active());
    // The URL was set by the test, and a failed logon clears it all the same. A caller has to set
    // it again before the next try.
    EXPECT_EQ(S->ServiceUrl(), u"");
    EXPECT_EQ(S->CursorOn, 1);
    EXPECT_EQ(S->CursorOff, 1);
    // One request: the version is read before the time zones are asked for, so the failure stops
    // the logon there.
    EXPECT_EQ(Server().Log(true).size(), 1u);
  }
}

TEST_F(EWSLogonStandIn, ClientCredentialsImpersonateInTheProbe) {
  struct TCase {
    const char* SID;
    const char* User;
    const char* Expected;  // the impersonated address and the user name after
    const char* UserAfter;
  };
  // ConnectingSID is the impersonated address if set, otherwise AutodiscoverEMail is. An empty
  // user name is filled with that same address and one already given stays: the second row, with
  // both empty, ends with the Autodiscover address in both places, the third keeps "app-user".
  const TCase cases[] = {{"sid@example.test", "", "sid@example.test", "sid@example.test"},
                         {"", "", "ad\xC3\xA9@example.test", "ad\xC3\xA9@example.test"},
                         {"sid@example.test", "app-user", "sid@example.test", "app-user"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expected);
    Renew();
    S->OAuth()->SetGrantType(oagtClientCredentials);
    S->Credentials()->SetUserName(U16(c.User));
    S->SetAutodiscoverEMail(U16("ad\xC3\xA9@example.test"));
    S->SetServiceUrl(Url());
    S->SetConnectingSID(U16(c.SID));
    Script(cEws, json::array({Probe(), cZones}));
    ASSERT_EQ(Fails(), "");
    json L = Server().Log(true);
    ASSERT_GE(L.size(), 1u);
    const std::string b = L[0]["body"];
    // The text spans the end of RequestServerVersion and the start of ExchangeImpersonation, so it
    // checks that one directly follows the other.
    EXPECT_TRUE(Has(b,
                    "<t:RequestServerVersion Version=\"Exchange2007_SP1\" /><t:ExchangeImpersonation>"
                    "<t:ConnectingSID><t:PrimarySmtpAddress>" +
                        std::string(c.Expected) + "</t:PrimarySmtpAddress>"))
        << b;
    EXPECT_TRUE(L[0]["valid"].get<bool>()) << L[0]["errors"].dump();
    EXPECT_EQ(N(S->HTTPClient()->Credentials()->UserName()), c.UserAfter);
  }
}

TEST_F(EWSLogonStandIn, TransportErrorsOfTheProbeAreTranslated) {
  const std::string LMissing = "https://missing.example.test/EWS/Exchange.asmx";
  const std::string LClosed = "https://closed.example.test/EWS/Exchange.asmx";
  struct TCase {
    const char* Name;
    std::string URL;
    // Only says that AutodiscoverEMail is set. The URL is given in each row, so nothing is
    // discovered; the address alone changes the class, wording and code of the error.
    bool Autodiscover;
    bool Refuse;           // the server refuses the credentials
    std::string Expected;  // a prefix for the "other code" rows
  };
  // Without an Autodiscover address 12007 and 12015 stay transport exceptions with a reworded
  // message; with one they become EEWSException. Any other code becomes an EEWSException either
  // way, and there the address decides only between ErrorConnectionFailed and
  // ErrorAutoDiscoverFailed.
  const TCase cases[] = {
      {"12007", LMissing, false, false,
       "EKvHTTPApiException: NAME_NOT_RESOLVED: The specified EWS Service \"" + LMissing + "\" could not be found! | 12007"},
      {"12007, Autodiscover address", LMissing, true, false,
       "EEWSException: NAME_NOT_RESOLVED: The autodiscover returned the following url for the EWS Service \"" + LMissing +
           "\", however, the service could not be found! (ErrorAutoDiscoverFailed). | ErrorAutoDiscoverFailed | 12007"},
      {"12015", Server().URL(cEws), false, true,
       "EKvHTTPApiException: LOGIN_FAILURE: Either an invalid name and/or password were provided! | 12015"},
      {"12015, Autodiscover address", Server().URL(cEws), true, true,
       "EEWSException: LOGIN_FAILURE: Either an invalid name and/or password were provided! (ErrorConnectionFailed). | "
       "ErrorConnectionFailed | 12015"},
      {"another code", LClosed, false, false, "EEWSException: "},
      {"another code, Autodiscover address", LClosed, true, false, "EEWSException: "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Renew();
    if (c.Autodiscover) S->SetAutodiscoverEMail(u"u@example.test");
    S->SetServiceUrl(U16(c.URL));
    if (c.Refuse) {
      // WinINet's own log-on failure: the 401 goes to its log-on dialog,
      // which reports 12015. (A plain 401 reaches the SOAP client, which
      // raises its HTTP error, not the transport's.)
      S->SetPasswordDialog(true);
      // A non-null handle is enough to pass the check for a parent window. The hook below answers
      // in place of a dialog, so no real window is needed.
      S->SetParentWnd(reinterpret_cast<HWND>(1));
      WinNetSetErrorDlgHook([](HWND, HINTERNET, DWORD, DWORD) -> DWORD { return 12015; });
    }
    Script(cEws, json::array({c.Refuse ? Get(401, {{"WWW-Authenticate", "Basic realm=\"x\""}}) : Probe()}));
    const std::string e = Fails();
    // Tells full texts from prefixes by length: "EEWSException: " has 15 characters and takes the
    // other branch. A new row with a short full text would be compared as a prefix.
    if (c.Expected.size() > 20) {
      EXPECT_EQ(e, c.Expected);
    } else {
      // E's message, the Autodiscover code (a connection failure when the
      // application named the URL itself) and E's code.
      EXPECT_EQ(e.substr(0, c.Expected.size()), c.Expected) << e;
      // "| 120" accepts the WinINet codes that begin with these digits, since which one a refused
      // connection gives is left open. The check further down rules out the two codes that have
      // rows of their own.
      if (c.Autodiscover)
        EXPECT_TRUE(Has(e, "(ErrorAutoDiscoverFailed). | ErrorAutoDiscoverFailed | 120")) << e;
      else
        EXPECT_TRUE(Has(e, "(ErrorConnectionFailed). | ErrorConnectionFailed | 120")) << e;
      EXPECT_FALSE(Has(e, "| 12007") || Has(e, "| 12015")) << e;
    }
    // The hook is process-wide, so it is taken away in each row, including those that set none.
    WinNetSetErrorDlgHook(nullptr);
    EXPECT_FALSE(S->Active());
    EXPECT_EQ(S->ServiceUrl(), u"") << "even an explicit one";
    EXPECT_EQ(S->CursorOn, 1);
    EXPECT_EQ(S->CursorOff, 1);
    Server().Log(true);
  }
}

TEST_F(EWSLogonStandIn, TheOrderOfTheStepsAndTheEvents) {
  S->SetServiceUrl(Url());
  S->OAuth()->SetAppID(u"app");
  S->OAuth()->SetAccessToken(u"tok", 3600);
  // A zone of the host's own standard offset, so that the step changes the context.
  Script(cEws, json::array({Probe(), Zones({{"Chosen", N(KvEWSLocalOffsetText()) + " Here"}}), Probe()}));
  // By this time the cursor is off, Active is true, and the time zone and token are settled. The
  // request the handler posts takes the third scripted answer.
  S->AfterLogon = [&](TObject* Sender) {
    EXPECT_EQ(Sender, S);
    S->Calls.push_back("AfterLogon active=" + std::to_string(S->Active()) + " zone=" + N(S->CurrentTimeZoneContext()) +
                       " token=" + N(S->AccessToken().FToken));
    // A request in the handler reaches the server.
    S->CreateRequest(nullptr, u"m:ConvertId", u"")->Post(ctSync, nullptr);
    S->Calls.push_back("posted");
  };
  S->BeforeLogoff = [&](TObject*) { S->Calls.push_back("BeforeLogoff active=" + std::to_string(S->Active())); };
  S->AfterLogoff = [&](TObject*) { S->Calls.push_back("AfterLogoff active=" + std::to_string(S->Active())); };
  // This name is not among the zones the server lists, so the logon replaces it with "Chosen",
  // whose name starts with the host's offset.
  S->SetCurrentTimeZoneContext(u"Nowhere");
  ASSERT_EQ(Fails(), "");
  // Setting the value it has does nothing.
  S->SetActive(true);
  EXPECT_EQ(S->CursorOn, 1);
  EXPECT_EQ(S->CursorOff, 1);
  // The second call finds the session inactive already and raises no further events, as the single
  // pair in the expected list shows.
  S->SetActive(false);
  S->SetActive(false);
  // The logoff's first event still sees an active session and its second an inactive one. A
  // handler that needs the connection has to use BeforeLogoff.
  EXPECT_EQ(S->Calls, (std::vector<std::string>{"cursor on", "cursor off",
                                                "AfterLogon active=1 zone=Chosen token=tok", "posted",
                                                "BeforeLogoff active=1", "AfterLogoff active=0"}));
  json L = Server().Log(true);
  ASSERT_EQ(L.size(), 3u);
  EXPECT_TRUE(Has(L[0]["body"], "<m:ConvertId "));
  EXPECT_TRUE(Has(L[1]["body"], "<m:GetServerTimeZones "));
  EXPECT_TRUE(Has(L[2]["body"], "<m:ConvertId"));
  EXPECT_EQ(L[2]["version"], "Exchange2016");
}

TEST_F(EWSLogonStandIn, TheWaitCursorGoesOffOnceWhenADiscoveryStepRaises) {
  if (!Server().DnsPort()) GTEST_SKIP() << "python3-dnslib missing";
  S->SetAutodiscoverEMail(u"u@example.test");
  // The target lies in the domain and would be accepted, but only port 443 is. The failure comes
  // from the record itself, before any HTTP request is sent.
  Server().SetSrv("_autodiscover._tcp.example.test", json::array({{{"port", 444}, {"target", "mail.example.test"}}}));
  // The assertion comes through with its own class; it is not turned into an EEWSException as the
  // transport's errors are.
  EXPECT_EQ(Fails(), "EAssertionFailed: The EWS Server should be accessible on port 443!");
  EXPECT_EQ(S->CursorOn, 1);
  EXPECT_EQ(S->CursorOff, 1);
  EXPECT_FALSE(S->Active());
  EXPECT_EQ(Server().Log(true).size(), 0u);
}

TEST_F(EWSLogonStandIn, TheLogoffResetsFreesAndKeeps) {
  if (!Server().DnsPort()) GTEST_SKIP() << "python3-dnslib missing";
  S->SetAutodiscoverEMail(u"u@example.test");
  Server().SetSrv("_autodiscover._tcp.example.test", json::array({{{"port", 443}, {"target", "mail.example.test"}}}));
  // Written out instead of using Probe() because the answer also has to set the cookie the session
  // is to pick up.
  Script(cGuessed, json::array({{{"status", 200},
                                          {"headers", {{"Content-Type", "text/xml"}, {"Set-Cookie", "exchangecookie=c1"}}},
                                          {"template", "convertid-answer.xml"},
                                          {"vars", {{"header", cV2016}}}},
                                         cZones}));
  S->SetCurrentTimeZoneContext(u"W. Europe Standard Time");
  TStringList* LBoxes = New<TStringList>();
  LBoxes->Add(u"team@example.test");
  S->SetAdditionalMailboxes(LBoxes);
  // Freeing the list at once shows that the session took a copy; its entry is read again after the
  // logoff.
  KvFree(LBoxes);
  S->SetDefaultStoreEmail(u"store@example.test");
  S->SetAccessToken(TKvOAuthAccessToken{u"kept", 0});
  ASSERT_EQ(Fails(), "");
  EXPECT_EQ(N(S->ExchangeCookie()), "c1");
  EXPECT_EQ(N(S->ServiceUrl()), "https://mail.example.test/ews/exchange.asmx");
  // An Autodiscover answer in the cache.
  Script(cPox, json::array({Get(200), PoxAnswer("https://mail.example.test/EWS/Exchange.asmx")}));
  // Asked for another address, so this runs a discovery of its own and its answer goes to the
  // cache. The log is emptied afterwards, so that the same call after the logoff can be shown to
  // send nothing.
  S->Autodiscover(u"other@example.test");
  Server().Log(true);

  // The order the three objects go in.
  struct TWatch : TComponent {
    using TComponent::TComponent;
    std::vector<std::string>* Order = nullptr;
    std::vector<TComponent*> Watched;
    // A component sends opRemove to those registered with it when it is being destroyed. Only the
    // pointer is compared here, because the object behind it is already going away.
    void Notification(TComponent* C, TOperation O) override {
      TComponent::Notification(C, O);
      if (O != opRemove) return;
      for (size_t i = 0; i < Watched.size(); ++i)
        if (Watched[i] == C) Order->push_back(std::to_string(i));
    }
  };
  std::vector<std::string> LOrder;
  auto* W = New<TWatch>(nullptr);
  W->Order = &LOrder;
  W->Watched = {S->SOAPClient(), S->HTTPClient(), S->HTTPSession()};
  // Has to happen before the logoff, which destroys all three objects.
  for (TComponent* C : W->Watched) C->FreeNotification(W);
  S->SetActive(false);
  // The SOAP client goes first, then the HTTP client, and the HTTP session last.
  EXPECT_EQ(LOrder, (std::vector<std::string>{"0", "1", "2"}));
  KvFree(W);
  EXPECT_FALSE(S->Active());
  EXPECT_EQ(S->SOAPClient(), nullptr);
  EXPECT_EQ(S->HTTPClient(), nullptr);
  EXPECT_EQ(S->HTTPSession(), nullptr);
  EXPECT_EQ(S->ExchangeCookie(), u"");
  EXPECT_THROW(S->ServerVersion(), Exception);
  // Back to the version the probe asks as. ServerVersion() raises now, so the field is read
  // instead.
  EXPECT_EQ(S->StoredServerVersion(), TServerVersion::Exchange2007_SP1);
  // Kept: the URL, the request version, the context, the default store, the
  // mailboxes, the cache and the token.
  EXPECT_EQ(N(S->ServiceUrl()), "https://mail.example.test/ews/exchange.asmx");
  // Unlike the server version, the request version stays as the last logon set it.
  EXPECT_EQ(S->RequestVersion(), TServerVersion::Exchange2016);
  EXPECT_EQ(N(S->CurrentTimeZoneContext()), "W. Europe Standard Time");
  EXPECT_EQ(N(S->DefaultStoreEmail()), "store@example.test");
  ASSERT_EQ(S->AdditionalMailboxes()->Count(), 1);
  EXPECT_EQ(N(S->AdditionalMailboxes()->Strings(0)), "team@example.test");
  EXPECT_EQ(N(S->AccessToken().FToken), "kept");
  S->Autodiscover(u"other@example.test");
  EXPECT_EQ(Server().Log(true).size(), 0u) << "the answer came from the cache";
  // Reset: the version and its numbers (read through a fake logon, which
  // leaves the numbers).
  S->FakeLogon(TServerVersion::Exchange2013);
  EXPECT_EQ(S->ServerVersionInfo().MajorVersion, 0);
  EXPECT_EQ(S->ServerVersionInfo().MinorBuildNumber, 0);
  EXPECT_EQ(std::string(S->ServerVersionInfo().Version.View()), "");
  S->FakeLogoff();
  Server().Log(true);

  // The next logon discovers nothing: the URL found before is used.
  Server().DnsLog(true);
  Script(cGuessed, json::array({Probe(), cZones}));
  ASSERT_EQ(Fails(), "");
  EXPECT_EQ(Requests(Server().Log(true)), (std::vector<std::string>{"POST mail.example.test /ews/exchange.asmx",
                                                                    "POST mail.example.test /ews/exchange.asmx"}));
  EXPECT_EQ(Server().DnsLog(true).size(), 0u);

  // Freed while active: no logoff event, nothing left behind (the
  // sanitizer's leak check).
  int LEvents = 0;
  S->BeforeLogoff = [&](TObject*) { ++LEvents; };
  S->AfterLogoff = [&](TObject*) { ++LEvents; };
  // S has to be nullptr afterwards, since TearDown frees it again. The handlers refer to LEvents,
  // which outlives the session.
  KvFree(S);
  S = nullptr;
  EXPECT_EQ(LEvents, 0);
}

}  // namespace

namespace {

// A profile store whose answers the test scripts; it records every call.
class TScriptedContainer : public TKvEWSProfileCustomContainer {
 public:
  KV_CLASS(TScriptedContainer, TKvEWSProfileCustomContainer, u"EWSLogonStandInTest")
  using TKvEWSProfileCustomContainer::TKvEWSProfileCustomContainer;
  String GetDefaultProfileName() override { return Default; }
  bool GetPromptForProfile() override { return Prompt; }
  void SetPromptForProfile(bool AValue) override {
    Calls.push_back("prompt " + std::to_string(AValue));
    Prompt = AValue;
  }
  void SetDefaultProfileName(const String& AValue) override {
    Calls.push_back("default " + N(AValue));
    Default = AValue;
  }
  Integer GetProfileNames(TStrings* AStrings) override {
    for (const String& n : Names) AStrings->Add(n);
    return static_cast<Integer>(Names.size());
  }
  void SaveProfile(TKvEWSCustomSession*, const String& AName) override {
    Calls.push_back("save " + N(AName));
    // Kept apart from Names, so a saved profile can be loaded but does not appear in the list of
    // stored ones.
    Saved.push_back(AName);
  }
  void DeleteProfile(const String&) override {}
  bool LoadProfile(TKvEWSCustomSession* ASession, const String& AName) override {
    Calls.push_back("load " + N(AName));
    // A name loads if it was stored from the start, or was saved since and LoadSaved is on. With
    // default "D" and nothing stored, the first load fails, the save adds "D", and the second load
    // succeeds, or fails again if LoadSaved is off.
    const bool LStored = std::find(Names.begin(), Names.end(), AName) != Names.end() ||
                         (LoadSaved && std::find(Saved.begin(), Saved.end(), AName) != Saved.end());
    // The URL is set only for a profile that loads. The session has none of its own in this test,
    // so a successful logon shows that the profile's settings were used.
    if (LStored) ASession->SetServiceUrl(URL);
    return LStored;
  }
  std::vector<String> Names, Saved;
  String Default, URL;
  bool Prompt = true;
  bool LoadSaved = true;  // a saved profile loads
  std::vector<std::string> Calls;
};

}  // namespace

TEST_F(EWSLogonStandIn, TheProfileStep) {
  struct TCase {
    const char* Name;
    const char* ProfileName;
    bool Required, Dialog;
    std::vector<String> Stored;
    const char* Default;
    const char* Create;  // CreateProfile's answer (nullptr: the plain session's)
    const char* Select;
    bool LoadSaved;
    std::string Error;
    std::vector<std::string> Calls;  // the container's and the doubles'
  };
  // An explicit name is the only one tried, even with a default set. Without one, the default is
  // loaded, or created, saved under the default's name whatever CreateProfile answers, and loaded
  // again. With no default and none stored, a new one is made the default and the prompt is turned
  // off. Otherwise the user selects; "selected but not stored" shows that a required profile is
  // asked for although there is a default "A".
  const TCase cases[] = {
      {"an explicit name", "P\xC3\xA9", false, true, {u"P\u00e9"}, "D", nullptr, nullptr, true, "", {"load P\xC3\xA9"}},
      {"an explicit name not stored", "P", false, true, {}, "", nullptr, nullptr, true, "EEWSException: Failed to load profile \"P\"! |  | 0", {"load P"}},
      {"required without a dialog", "", true, false, {u"A"}, "A", nullptr, nullptr, true, "EEWSException: One or more logon-parameters were invalid. |  | 0", {}},
      {"the default profile", "", false, true, {u"A", u"D"}, "D", nullptr, nullptr, true, "", {"load D"}},
      {"a default that does not load is made", "", false, true, {}, "D", "ignored", nullptr, true, "", {"load D", "create D", "save D", "load D"}},
      {"a default that still does not load", "", false, true, {}, "D", "", nullptr, false, "EEWSException: Failed to load profile \"D\"! |  | 0", {"load D", "create D", "save D", "load D"}},
      {"none stored, one created", "", false, true, {}, "", "New", nullptr, true, "", {"create ", "save New", "default New", "prompt 0"}},
      {"none stored, none created", "", true, true, {}, "", "", nullptr, true, "EEWSException: Failed to create a profile! |  | 0", {"create "}},
      {"none stored, the plain session's CreateProfile", "", false, true, {}, "", nullptr, nullptr, true, "EEWSException: Failed to create a profile! |  | 0", {"create "}},
      {"several stored, none selected", "", true, true, {u"A", u"B"}, "", nullptr, "", true, "EEWSException: No profile selected! |  | 0", {"select"}},
      {"several stored, one selected", "", false, true, {u"A", u"B"}, "", nullptr, "B", true, "", {"select", "load B"}},
      {"selected but not stored", "", true, true, {u"A", u"B"}, "A", nullptr, "C", true, "EEWSException: Failed to load profile \"C\"! |  | 0", {"select", "load C"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Renew();
    auto* C = New<TScriptedContainer>(nullptr);
    C->Names = c.Stored;
    C->Default = U16(c.Default);
    C->URL = Url();
    C->LoadSaved = c.LoadSaved;
    S->SetProfileContainer(C);
    S->SetProfileName(U16(c.ProfileName));
    S->SetProfileRequired(c.Required);
    S->SetLogonDialog(c.Dialog);
    // A null Create leaves the double without a script, so the plain session's answer is tested;
    // an empty string is an answer of its own.
    if (c.Create)
      S->OnCreate = [&](const String&) {
        // A newly created profile is saved but not loaded afterwards, so the URL has to be on the
        // session already when the dialog returns.
        S->SetServiceUrl(Url());  // the settings the editor put in
        return U16(c.Create);
      };
    // Both scripts refer to this row's data, which is fine only because the session is freed
    // before the row ends.
    if (c.Select) S->OnSelect = [&] { return U16(c.Select); };
    Script(cEws, json::array({Probe(), cZones}));
    EXPECT_EQ(Fails(), c.Error);
    EXPECT_EQ(S->Active(), c.Error.empty());
    // The name the step worked out is not written back to the property, so the next logon starts
    // from the same settings.
    EXPECT_EQ(N(S->ProfileName()), c.ProfileName) << "never changed";
    std::vector<std::string> LCalls;
    for (auto& s : S->Calls)
      if (!s.starts_with("cursor")) LCalls.push_back(s);
    for (auto& s : C->Calls) LCalls.push_back(s);
    std::vector<std::string> LExpected = c.Calls;
    // The doubles' calls come first in the list; compare as sets of order.
    std::sort(LCalls.begin(), LCalls.end());
    std::sort(LExpected.begin(), LExpected.end());
    // After sorting, this checks which calls were made and how often. Their order within a row is
    // not compared.
    EXPECT_EQ(LCalls, LExpected);
    // A failed profile step sends nothing and shows no wait cursor.
    if (!c.Error.empty()) {
      // The profile step runs before the wait cursor is shown and before the probe, so its
      // failures leave both the log and the counter empty.
      EXPECT_EQ(Server().Log(true).size(), 0u);
      EXPECT_EQ(S->CursorOn, 0);
    }
    Server().Log(true);
    // The session refers to the container without owning it, so it has to go first and the
    // container is freed separately. A new session follows because Renew and TearDown work on S.
    KvFree(S);
    S = nullptr;
    KvFree(C);
    S = NewSession();
  }
}

TEST_F(EWSLogonStandIn, TheProfileStepThroughTheFileStore) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const std::filesystem::path LDir = std::filesystem::temp_directory_path() / ("kv-logon-" + std::to_string(getpid()));
  std::filesystem::create_directories(LDir);
  auto* C = New<TKvEWSProfileConfigFileContainer>(nullptr);
  C->SetFilename(U16((LDir / "Profiles.config").string()));
  {
    TLogonSession* P = NewSession();
    P->SetServiceUrl(Url());
    // The name ends in a character outside the 16-bit range, two units in UTF-16, so it also
    // checks that such a name survives the way to the file and back.
    C->SaveProfile(P, u"Stand-in \U0001F600");
    KvFree(P);
  }
  C->SetDefaultProfileName(u"Stand-in \U0001F600");
  S->SetProfileContainer(C);
  {
    // The profile's own come in.
    TKvCredentials* LNone = New<TKvCredentials>();
    // An empty set of credentials replaces those from NewSession. The session copies it, so it can
    // be freed right away.
    S->SetCredentials(LNone);
    KvFree(LNone);
  }
  Script(cEws, json::array({Probe(), cZones}));
  EXPECT_EQ(Fails(), "");
  // The session was given no URL, so this one can only have come from the stored profile.
  EXPECT_EQ(S->ServiceUrl(), Url());
  EXPECT_EQ(S->ProfileName(), u"");
  S->SetActive(false);
  Server().Log(true);
  KvFree(S);
  S = nullptr;
  KvFree(C);
  std::filesystem::remove_all(LDir);
}

TEST_F(EWSLogonStandIn, APasswordDialogNeedsAParentWindow) {
  S->SetName(u"X");
  S->SetServiceUrl(Url());
  S->SetPasswordDialog(true);
  EXPECT_EQ(Fails(),
            "Exception: You've enabled the \"X.PasswordDialog\" property, but you haven't specified a value for the "
            "\"X.ParentWnd\" property!\r\nA value for this property is required to show this dialog.");
  EXPECT_FALSE(S->Active());
  // The check comes before the cursor and the probe. Neither has to be undone when it fails.
  EXPECT_EQ(S->CursorOn, 0);
  EXPECT_EQ(Server().Log(true).size(), 0u);
  // A window given: the logon goes on.
  S->SetParentWnd(reinterpret_cast<HWND>(1));
  Script(cEws, json::array({Probe(), cZones}));
  EXPECT_EQ(Fails(), "");
  Server().Log(true);
}

TEST_F(EWSLogonStandIn, AnExplicitServiceUrlNeverDiscovers) {
  // The address alone would start a discovery; the explicit URL takes precedence, and the log
  // shows two posts to it and no DNS query.
  S->SetAutodiscoverEMail(u"u@example.test");
  S->SetServiceUrl(Url());
  Script(cEws, json::array({Probe(), cZones}));
  EXPECT_EQ(Fails(), "");
  EXPECT_EQ(Requests(Server().Log(true)),
            (std::vector<std::string>{"POST 127.0.0.1 /EWS/Exchange.asmx", "POST 127.0.0.1 /EWS/Exchange.asmx"}));
  EXPECT_EQ(Server().DnsLog(true).size(), 0u);
}

TEST_F(EWSLogonStandIn, JsonFailsSilentlyAndTheSrvQueryNeedsAPassword) {
  if (!Server().DnsPort()) GTEST_SKIP() << "python3-dnslib missing";
  const std::string LJson = "/autodiscover/autodiscover.json/v1.0/u@example.test";
  // The token is the same in both rounds, so the password is the only difference. It decides on
  // the SRV query and leaves the HTTP requests as they are.
  for (bool LPassword : {true, false}) {
    SCOPED_TRACE(LPassword ? "with a password" : "without");
    Renew();
    Server().DnsLog(true);
    S->SetAutodiscoverEMail(u"u@example.test");
    S->OAuth()->SetAppID(u"app");
    S->OAuth()->SetAccessToken(u"tok", 3600);
    if (!LPassword) S->Credentials()->SetPassword(u"");
    // The service's JSON step fails on the wire; the POX step's own hint finds nothing.
    json LDrop = Get(200);
    LDrop["drop"] = true;
    // The first answer breaks the connection and the second is a 404. Neither failure comes out of
    // the logon; discovery just goes on to the next source.
    Script(LJson, json::array({LDrop, Get(404)}));
    Script(cPox, json::array({Get(200), PoxAnswer(Server().URL(cEws))}));
    Script(cEws, json::array({Probe(), cZones}));
    EXPECT_EQ(Fails(), "");
    EXPECT_EQ(S->ServiceUrl(), Url());
    // The order is part of the test: both JSON requests, then GET and POST of the POX step at the
    // domain itself, then the probe and the time zones at the URL found.
    const std::vector<std::string> LExpected = {"GET outlook.office365.com " + LJson + "?Protocol=Ews",
                                                "GET outlook.office365.com " + LJson + "?Protocol=Autodiscoverv1",
                                                "GET example.test /autodiscover/autodiscover.xml",
                                                "POST example.test /autodiscover/autodiscover.xml",
                                                "POST 127.0.0.1 /EWS/Exchange.asmx",
                                                "POST 127.0.0.1 /EWS/Exchange.asmx"};
    EXPECT_EQ(Requests(Server().Log(true)), LExpected);
    json LNames = Server().DnsLog(true);
    if (LPassword) {
      // The query is made but no record is set, so discovery still needs the POX answer.
      EXPECT_EQ(LNames, json::array({"_autodiscover._tcp.example.test"}));
    } else {
      EXPECT_EQ(LNames.size(), 0u) << LNames.dump();
    }
  }
}

TEST_F(EWSLogonStandIn, AnSrvTargetOnPort443IsTheServiceWithoutAutodiscover) {
  if (!Server().DnsPort()) GTEST_SKIP() << "python3-dnslib missing";
  S->SetAutodiscoverEMail(u"u@example.test");
  // Of two usable targets the first one is taken. The POX answer scripted below would lead to
  // another URL, so a discovery that went on past the SRV record would show in the log.
  Server().SetSrv("_autodiscover._tcp.example.test",
                  json::array({{{"port", 443}, {"target", "mail.example.test"}},
                               {{"port", 443}, {"target", "autodiscover.example.test"}}}));
  Script(cPox, json::array({Get(200), PoxAnswer(Server().URL(cEws))}));
  Script(cGuessed, json::array({Probe(), cZones}));
  EXPECT_EQ(Fails(), "");
  EXPECT_EQ(N(S->ServiceUrl()), "https://mail.example.test/ews/exchange.asmx");
  EXPECT_EQ(Requests(Server().Log(true)), (std::vector<std::string>{"POST mail.example.test /ews/exchange.asmx",
                                                                    "POST mail.example.test /ews/exchange.asmx"}));
}

// Where discovery lets the credentials go. Each row logs on by one source of
// the service URL; a plain-HTTP peer and the TLS stand-in, both answering
// for the hosts a row maps to them, log every request with its
// Authorization. A discovered URL that is not https is refused before any
// request; an SRV target outside the domain only with the session's setting,
// whatever the certificate checks; discovery's own plain-HTTP requests
// never carry a credential, not even to answer a challenge.
TEST_F(EWSLogonStandIn, DiscoveryHandsTheCredentialsOnlyWhereTheRulesAllow) {
  if (!Server().DnsPort()) GTEST_SKIP() << "python3-dnslib missing";
  TPlainHttpPeer LPlain;
  ASSERT_NE(LPlain.Port(), 0);
  const int p = Server().HttpsPort();
  enum TSource { Pox, Json, Srv, PoxOverHttp };
  struct TRow {
    const char* Name;
    TSource Source;
    // Its meaning follows Source: a full URL for Pox and Json, a bare host for Srv, empty for
    // PoxOverHttp.
    std::string Found;  // the EwsUrl or JSON Url, or the SRV target
    bool Relaxed;       // certificate checks off
    bool Allow;         // the session allows a foreign SRV target
    // Their names lead to the plain peer's port, so even an https request to them arrives there
    // and cannot complete. That is how the last row gets discovery to try its http candidates.
    std::vector<std::string> PlainHosts;  // hosts of the plain-HTTP peer
    std::string Failure;                  // part of the failure, "" for none
    // The TLS server's requests come first and the plain peer's after them; the order between the
    // two is not recorded. The last word is the Authorization as logged, the scheme and the user
    // name for Basic, or "-" for none.
    std::vector<std::string> Seen;        // "[plain|tls] METHOD host path auth"
  };
  const std::string J = "/autodiscover/autodiscover.json/v1.0/u@example.test";
  const std::string cPoxSeen[] = {"tls GET example.test " + std::string(cPox) + " Basic u",
                                  "tls POST example.test " + std::string(cPox) + " Basic u"};
  const std::string cJsonSeen = "tls GET outlook.office365.com " + J + "?Protocol=Ews -";
  // Puts the two requests of the POX step in front of what follows. The vector is taken by value,
  // so the row's list can be changed and returned.
  auto Pox2 = [&](std::vector<std::string> AThen) {
    AThen.insert(AThen.begin(), cPoxSeen, cPoxSeen + 2);
    return AThen;
  };
  // The code at the end is 0 because the URL is refused before a request is made, so there is no
  // transport error to report.
  const std::string cNotHttps = "which is not an https URL: no credentials are sent there! (ErrorAutoDiscoverFailed). | ErrorAutoDiscoverFailed | 0";
  // A foreign https host is reached only when the certificate checks are off; with them on, the
  // TLS connection fails and no request is logged there. A foreign SRV target that is not allowed
  // is skipped, not an error: discovery goes on with POX and ends at 127.0.0.1. Turning the checks
  // off does not change that, only Allow does.
  const TRow cRows[] = {
      {"EwsUrl over http, foreign", Pox, "http://other.test/EWS/Exchange.asmx", false, false, {"other.test"},
       "EWS Service URL \"http://other.test/EWS/Exchange.asmx\", " + cNotHttps, Pox2({})},
      {"EwsUrl over http, in the domain", Pox, "HTTP://mail.example.test/EWS/Exchange.asmx", false, false,
       {"mail.example.test"}, "\"HTTP://mail.example.test/EWS/Exchange.asmx\", " + cNotHttps, Pox2({})},
      {"EwsUrl over https, in the domain", Pox, "https://mail.example.test/EWS/Exchange.asmx", false, false, {}, "",
       Pox2({"tls POST mail.example.test /EWS/Exchange.asmx Basic u", "tls POST mail.example.test /EWS/Exchange.asmx Basic u"})},
      {"EwsUrl over https, foreign, checked", Pox, "https://other.test/EWS/Exchange.asmx", false, false, {}, "12038",
       Pox2({})},
      {"EwsUrl over https, foreign, relaxed", Pox, "https://other.test/EWS/Exchange.asmx", true, false, {}, "",
       Pox2({"tls POST other.test /EWS/Exchange.asmx Basic u", "tls POST other.test /EWS/Exchange.asmx Basic u"})},
      {"JSON Url over http", Json, "http://other.test/EWS/Exchange.asmx", false, false, {"other.test"},
       "\"http://other.test/EWS/Exchange.asmx\", " + cNotHttps, {cJsonSeen}},
      {"JSON Url over https, in the domain", Json, "https://mail.example.test/EWS/Exchange.asmx", false, false, {}, "",
       {cJsonSeen, "tls POST mail.example.test /EWS/Exchange.asmx Bearer", "tls POST mail.example.test /EWS/Exchange.asmx Bearer"}},
      {"JSON Url over https, foreign, relaxed", Json, "https://other.test/EWS/Exchange.asmx", true, false, {}, "",
       {cJsonSeen, "tls POST other.test /EWS/Exchange.asmx Bearer", "tls POST other.test /EWS/Exchange.asmx Bearer"}},
      {"SRV in the domain, checked", Srv, "mail.example.test", false, false, {}, "",
       {"tls POST mail.example.test /ews/exchange.asmx Basic u", "tls POST mail.example.test /ews/exchange.asmx Basic u"}},
      {"SRV in the domain, relaxed", Srv, "mail.example.test", true, false, {}, "",
       {"tls POST mail.example.test /ews/exchange.asmx Basic u", "tls POST mail.example.test /ews/exchange.asmx Basic u"}},
      {"SRV foreign, checked, not allowed", Srv, "other.test", false, false, {}, "",
       Pox2({"tls POST 127.0.0.1 /EWS/Exchange.asmx Basic u", "tls POST 127.0.0.1 /EWS/Exchange.asmx Basic u"})},
      {"SRV foreign, relaxed, not allowed", Srv, "other.test", true, false, {}, "",
       Pox2({"tls POST 127.0.0.1 /EWS/Exchange.asmx Basic u", "tls POST 127.0.0.1 /EWS/Exchange.asmx Basic u"})},
      {"SRV foreign, checked, allowed", Srv, "other.test", false, true, {}, "12038", {}},
      {"SRV foreign, relaxed, allowed", Srv, "other.test", true, true, {}, "",
       {"tls POST other.test /ews/exchange.asmx Basic u", "tls POST other.test /ews/exchange.asmx Basic u"}},
      {"POX candidates over http answering a challenge", PoxOverHttp, "", false, false,
       {"autodiscover.example.test", "www.example.test"}, "Failed to determine the Autodiscover URL!",
       {"tls GET example.test " + std::string(cPox) + " Basic u",
        "plain GET autodiscover.example.test " + std::string(cPox) + " -",
        "plain GET www.example.test " + std::string(cPox) + " -"}},
  };
  for (const TRow& r : cRows) {
    SCOPED_TRACE(r.Name);
    Renew();
    KvLogTest::TLogCapture LLog;
    std::map<std::string, int> LNames = {{"example.test", p},      {"autodiscover.example.test", p},
                                         {"www.example.test", p},  {"mail.example.test", p},
                                         {"outlook.office365.com", p}, {"other.test", p},
                                         {"127.0.0.1", p}};
    // Replaces the port entered above for these hosts, so it has to come after the map is filled.
    for (const std::string& H : r.PlainHosts) LNames[H] = LPlain.Port();
    WinNetSetTestNames(LNames);
    // Also drops the SRV record of the row before. Otherwise the last row, which has a password
    // and so makes the query, would still find the foreign target.
    Server().Reset();
    LPlain.Log(true);
    S->SetAutodiscoverEMail(u"u@example.test");
    if (r.Relaxed) S->SetSecurityFlags({sfIgnoreUnknownCA, sfIgnoreInvalidCommonName});
    if (r.Allow) S->SetAllowForeignSrvTarget(true);  // else the default
    if (r.Source == Json) {
      S->OAuth()->SetAppID(u"app");
      S->OAuth()->SetAccessToken(u"tok", 3600);
      // With the password empty no SRV query is made, so the URL can only come from the JSON
      // answer.
      S->Credentials()->SetPassword(u"");
      Script(J, json::array({{{"status", 200},
                              {"headers", {{"Content-Type", "application/json"}}},
                              {"body", "{\"Protocol\":\"EWS\",\"Url\":\"" + r.Found + "\"}"},
                              {"validate", false}}}));
    }
    if (r.Source == Srv)
      Server().SetSrv("_autodiscover._tcp.example.test", json::array({{{"port", 443}, {"target", r.Found}}}));
    const std::string LEws = r.Source == Pox ? r.Found : Server().URL(cEws);
    Script(cPox, r.Source == PoxOverHttp ? json::array({Get(404)}) : json::array({Get(200), PoxAnswer(LEws)}));
    // Both spellings are scripted, as the path depends on the source: POX and JSON name it, while
    // an SRV target gets the guessed one.
    for (const char* LPath : {cEws, cGuessed}) Script(LPath, json::array({Probe(), cZones}));
    const std::string LFailure = Fails();
    if (r.Failure.empty()) {
      EXPECT_EQ(LFailure, "");
    } else {
      EXPECT_TRUE(Has(LFailure, r.Failure)) << LFailure;
      EXPECT_FALSE(S->Active());
      EXPECT_EQ(S->ServiceUrl(), u"");
    }
    std::vector<std::string> LSeen;
    for (auto& e : Server().Log(true)) {
      const auto A = Values(e, "Authorization");
      LSeen.push_back("tls " + e["method"].get<std::string>() + " " + Host(e) + " " + e["path"].get<std::string>() +
                      " " + (A.empty() ? "-" : A[0]));
    }
    for (auto& e : LPlain.Log(true))
      LSeen.push_back("plain " + e.Method + " " + e.Host + " " + e.Path + " " +
                      (e.Authorization.empty() ? "-" : e.Authorization));
    EXPECT_EQ(LSeen, r.Seen);
    // A skipped target says so once.
    int LWarnings = 0;
    for (const auto& e : LLog.Recorder->Events)
      if (e.Level == llWarn && Has(N(e.Message), "SRV target \"other.test\"")) ++LWarnings;
    // Exactly one warning, and only for a foreign target that is not allowed, so an allowed one
    // must not be reported as skipped.
    EXPECT_EQ(LWarnings, r.Source == Srv && r.Found == "other.test" && !r.Allow ? 1 : 0);
    // The password from NewSession must not appear in any captured event, whether the row succeeds
    // or fails.
    LLog.ExpectNone({"secret"});
    S->SetActive(false);
  }
  Server().SetSrv("_autodiscover._tcp.example.test", nullptr);
}

// The POX answers servers publish: settings with an EXPR or only an EXCH
// block, redirectAddr (discovery again for the address it names, at most
// ten times), redirectUrl (the POST goes there, over https only), and
// answers that name none of them.
TEST_F(EWSLogonStandIn, AutodiscoverAnswersOfThePublishedKinds) {
  auto Body = [](const std::string& AInner) {
    json A = Get(200, {{"Content-Type", "text/xml; charset=utf-8"}});
    A["body"] =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><Autodiscover xmlns=\"http://schemas.microsoft.com/exchange/"
        "autodiscover/responseschema/2006\"><Response xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/"
        "outlook/responseschema/2006a\"><Account><AccountType>email</AccountType>" +
        AInner + "</Account></Response></Autodiscover>";
    return A;
  };
  const std::string LEws = Server().URL(cEws);
  auto Protocol = [](const std::string& AType, const std::string& AUrl) {
    return "<Protocol><Type>" + AType + "</Type><EwsUrl>" + AUrl + "</EwsUrl></Protocol>";
  };
  const json LSettings = Body("<Action>settings</Action>" + Protocol("EXPR", LEws));
  auto ToAddress = [&](const std::string& A) {
    return Body("<Action>redirectAddr</Action><RedirectAddr>" + A + "</RedirectAddr>");
  };
  auto ToUrl = [&](const std::string& U) { return Body("<Action>redirectUrl</Action><RedirectUrl>" + U + "</RedirectUrl>"); };
  // Each discovery: the probe's GET, then the POST.
  auto Chain = [&](int ARedirects, bool AThenSettings) {
    // Builds two answers for each step, one for the GET and one for the POST. Chain(2, true) gives
    // 200, redirect to a1, 200, redirect to a2, 200, settings: six answers for three discoveries.
    json R = json::array();
    for (int i = 1; i <= ARedirects; ++i) {
      R.push_back(Get(200));
      R.push_back(ToAddress("a" + std::to_string(i) + "@example.test"));
    }
    if (AThenSettings) {
      R.push_back(Get(200));
      R.push_back(LSettings);
    }
    return R;
  };
  const std::string LOther = "/other/autodiscover.xml";
  struct TRow {
    const char* Name;
    // Other is null in rows that should not reach the second path; nothing is scripted there then.
    json Pox, Other;        // the answers of the two paths
    std::string Failure;    // "" : the logon succeeds with LEws
    std::vector<std::string> Addresses;  // the EMailAddress of each POST, in order
    std::vector<std::string> OtherSeen;  // requests to LOther
  };
  // The user's address and the ten it was sent on to.
  std::vector<std::string> LTen = {"u@example.test"};
  for (int i = 1; i <= 10; ++i) LTen.push_back("a" + std::to_string(i) + "@example.test");
  const std::string cTail = " (ErrorAutoDiscoverFailed). | ErrorAutoDiscoverFailed | 0";
  const TRow cRows[] = {
      {"EXCH only", json::array({Get(200), Body(Protocol("EXCH", LEws) + Protocol("WEB", "https://x.example.test/"))}),
       nullptr, "", {"u@example.test"}, {}},
      {"redirectAddr once", json::array({Get(200), ToAddress("v@example.test"), Get(200), LSettings}), nullptr, "",
       {"u@example.test", "v@example.test"}, {}},
      {"redirectAddr ten times", Chain(10, true), nullptr, "", LTen, {}},
      {"redirectAddr eleven times", Chain(11, false), nullptr,
       "EEWSException: Autodiscover was redirected more than 10 times!" + cTail, LTen, {}},
      {"redirectUrl over https", json::array({Get(200), ToUrl("https://autodiscover.example.test" + LOther)}),
       json::array({Get(200), LSettings}), "", {"u@example.test", "u@example.test"},
       {"GET autodiscover.example.test " + LOther, "POST autodiscover.example.test " + LOther}},
      {"redirectUrl over http", json::array({Get(200), ToUrl("http://autodiscover.example.test" + LOther)}),
       json::array({Get(200), LSettings}),
       "EEWSException: The Autodiscover answer redirects to \"http://autodiscover.example.test" + LOther +
           "\", which is not an https URL: no credentials are sent there!" + cTail,
       {"u@example.test"}, {}},
      {"settings without an EwsUrl", json::array({Get(200), Body("<Action>settings</Action>" + Protocol("WEB", LEws))}),
       nullptr,
       "EEWSException: The Autodiscover answer names no EwsUrl: it has neither an EXPR nor an EXCH protocol with one!" +
           cTail,
       {"u@example.test"}, {}},
      {"redirectAddr without the address", json::array({Get(200), Body("<Action>redirectAddr</Action>")}), nullptr,
       "EEWSException: The Autodiscover answer of the action redirectAddr has no RedirectAddr!" + cTail,
       {"u@example.test"}, {}},
  };
  for (const TRow& r : cRows) {
    SCOPED_TRACE(r.Name);
    Renew();
    Server().Reset();
    S->SetAutodiscoverEMail(u"u@example.test");
    Script(cPox, r.Pox);
    if (!r.Other.is_null()) Script(LOther, r.Other);
    Script(cEws, json::array({Probe(), cZones}));
    EXPECT_EQ(Fails(), r.Failure);
    EXPECT_EQ(S->Active(), r.Failure.empty());
    EXPECT_EQ(N(S->ServiceUrl()), r.Failure.empty() ? LEws : "");
    std::vector<std::string> LAddresses, LOtherSeen;
    for (auto& e : Server().Log(true)) {
      const std::string LPath = e["path"].get<std::string>(), LBody = e["body"].get<std::string>();
      if (LPath == LOther) LOtherSeen.push_back(e["method"].get<std::string>() + " " + Host(e) + " " + LPath);
      // Leaves the discovery posts of both paths, as the probe and time zone requests go to cEws.
      if (e["method"] != "POST" || LPath == cEws) continue;
      // 14 is the length of "<EMailAddress>", so b is where the address starts.
      const size_t b = LBody.find("<EMailAddress>") + 14;
      LAddresses.push_back(LBody.substr(b, LBody.find("</EMailAddress>") - b));
    }
    EXPECT_EQ(LAddresses, r.Addresses);
    EXPECT_EQ(LOtherSeen, r.OtherSeen);
    S->SetActive(false);
  }
}

TEST_F(EWSLogonStandIn, ANameNotResolvedByAutodiscoverTriesTheGuessedHosts) {
  const int p = Server().HttpsPort();
  // autodiscover.example.test is left out. The guessed hosts resolve, so their answers decide the
  // rows.
  const std::map<std::string, int> LAll = {
      {"example.test", p}, {"mail.example.test", p}, {"www.example.test", p}, {"outlook.office365.com", p}};
  struct TCase {
    const char* Name;
    int Mail, Www;    // the guessed hosts' answers
    std::string URL;  // "" : the exception comes out
    std::vector<std::string> Guesses;
  };
  const TCase cases[] = {
      {"mail. answers", 200, 200, "https://mail.example.test/ews/exchange.asmx", {"GET mail.example.test /ews/exchange.asmx"}},
      {"www. answers", 404, 200, "https://www.example.test/ews/exchange.asmx", {"GET mail.example.test /ews/exchange.asmx", "GET www.example.test /ews/exchange.asmx"}},
      {"neither", 500, 404, "", {"GET mail.example.test /ews/exchange.asmx", "GET www.example.test /ews/exchange.asmx"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Renew();
    // The thread of the row before took example.test out of the map; it has to resolve again for
    // the first GET.
    WinNetSetTestNames(LAll);
    S->SetAutodiscoverEMail(u"u@example.test");
    S->Credentials()->SetPassword(u"");  // no SRV query
    S->OAuth()->SetAppID(u"app");
    S->OAuth()->SetAccessToken(u"tok", 3600);
    json LSlow = Get(200);
    // Holds back the answer to the GET, which gives the thread time to see the request in the log
    // and change the names before the POST is sent.
    LSlow["delay"] = 3.0;
    Script("/autodiscover/autodiscover.json/v1.0/u@example.test", json::array({Get(404)}));
    Script(cPox, json::array({LSlow, PoxAnswer(Server().URL(cEws))}));
    Script(cGuessed, c.Mail == 200 ? json::array({Get(c.Mail), Probe(), cZones})
                                            : json::array({Get(c.Mail), Get(c.Www), Probe(), cZones}));
    // While the first candidate's answer is on its way, the domain's own
    // name stops resolving: the POST that follows fails with 12007.
    std::thread LCut([&] {
      // The limit lets the thread end even if the request never comes, so that the join below
      // cannot hang.
      const auto LUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      for (bool LSeen = false; !LSeen && std::chrono::steady_clock::now() < LUntil;) {
        // Reads the log with false, which leaves the entries in place for the check of the guesses
        // at the end.
        for (auto& r : Requests(Server().Log(false))) LSeen = LSeen || r == "GET example.test /autodiscover/autodiscover.xml";
        if (!LSeen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      WinNetSetTestNames({{"mail.example.test", p}, {"www.example.test", p}, {"outlook.office365.com", p}});
    });
    const std::string e = Fails();
    // Joined before the log is emptied and before the next row sets the names, both of which the
    // thread uses.
    LCut.join();
    if (c.URL.empty()) {
      // If no guess helps, the failure reported is the one for example.test that led to the
      // guessing, not the answer of the last guessed host.
      EXPECT_EQ(e,
                "EEWSException: NAME_NOT_RESOLVED: The specified host \"example.test\" could not be found! "
                "(ErrorAutoDiscoverFailed). | ErrorAutoDiscoverFailed | 12007");
      EXPECT_EQ(S->ServiceUrl(), u"");
    } else {
      EXPECT_EQ(e, "");
      EXPECT_EQ(N(S->ServiceUrl()), c.URL);
    }
    std::vector<std::string> LGuesses;
    for (auto& r : Requests(Server().Log(true)))
      if (r.starts_with("GET mail.") || r.starts_with("GET www.")) LGuesses.push_back(r);
    EXPECT_EQ(LGuesses, c.Guesses);
  }
}

TEST_F(EWSLogonStandIn, TheTimeZoneStep) {
  const char* LOldTZ = std::getenv("TZ");
  // Copies the text, since setenv may invalidate what getenv returned. LOldTZ itself serves later
  // only to tell whether the variable was set at all.
  const std::string LOld = LOldTZ ? LOldTZ : "";
  // Gives the host a standard offset of +01:00 that does not depend on the machine. It is the
  // standard offset that counts, so the result is the same in summer.
  setenv("TZ", "Europe/Berlin", 1);
  struct TCase {
    const char* Name;
    std::string Header;
    json Answer;
    const char* Before;
    const char* After;
    bool Asked;
  };
  const std::string V2007SP1 = VersionHeader("MajorVersion=\"8\" MinorVersion=\"3\"");
  // "Nowhere" is replaced by the first listed zone of the host's offset: UTC and +02:00 are passed
  // over and Romance Standard Time is taken, ahead of Central Europe Standard Time. A step that
  // finds nothing or gets an error leaves the context as it was, and the logon still succeeds.
  const TCase cases[] = {
      {"offered: kept", cV2016,
       Zones({{"Romance Standard Time", "(UTC+01:00) Brussels"}, {"W. Europe Standard Time", "(UTC+01:00) Amsterdam"}}),
       "W. Europe Standard Time", "W. Europe Standard Time", true},
      {"not offered: the first of the standard offset", cV2016,
       Zones({{"UTC", "(UTC) Coordinated Universal Time"},
              {"GTB Standard Time", "(UTC+02:00) Athens"},
              {"Romance Standard Time", "(UTC+01:00) Brussels, Copenhagen"},
              {"Central Europe Standard Time", "(UTC+01:00) Belgrade"}}),
       "Nowhere", "Romance Standard Time", true},
      {"no zone of the offset: unchanged", cV2016, Zones({{"UTC", "(UTC) Coordinated Universal Time"}}), "Nowhere",
       "Nowhere", true},
      {"an error answer: discarded", cV2016, Get(500), "Nowhere", "Nowhere", true},
      {"a SOAP fault: discarded", cV2016, {{"status", 500}, {"headers", {{"Content-Type", "text/xml"}}}, {"body", cEnvelopeFault}}, "Nowhere", "Nowhere", true},
      {"Exchange2007_SP1: not asked", V2007SP1, cZones, "Nowhere", "Nowhere", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Renew();
    S->SetServiceUrl(Url());
    S->SetCurrentTimeZoneContext(U16(c.Before));
    Script(cEws, json::array({Probe(c.Header), c.Answer}));
    EXPECT_EQ(Fails(), "");
    EXPECT_TRUE(S->Active());
    EXPECT_EQ(N(S->CurrentTimeZoneContext()), c.After);
    json L = Server().Log(true);
    EXPECT_EQ(L.size(), c.Asked ? 2u : 1u);
  }
  // A variable that was not set before has to be removed again; setting it to an empty string
  // would not be the same.
  if (LOldTZ)
    setenv("TZ", LOld.c_str(), 1);
  else
    unsetenv("TZ");
}

TEST_F(EWSLogonStandIn, ThePresetTokenIsCopiedForThreeGrants) {
  // The implicit grant is the exception. Its token still goes out with the requests, as the Bearer
  // check shows, but AccessToken() stays empty.
  const std::pair<TKvOAuthGrantType, bool> cases[] = {
      {oagtAuthorize, true}, {oagtPassword, true}, {oagtClientCredentials, true}, {oagtImplicit, false}};
  for (auto [LGrant, LCopied] : cases) {
    SCOPED_TRACE(static_cast<int>(LGrant));
    Renew();
    S->SetAutodiscoverEMail(u"u@example.test");
    S->SetServiceUrl(Url());
    S->OAuth()->SetAppID(u"app");
    S->OAuth()->SetGrantType(LGrant);
    S->OAuth()->SetAccessToken(U16("tok-\xC3\xA4"), 3600);
    Script(cEws, json::array({Probe(), cZones}));
    EXPECT_EQ(Fails(), "");
    EXPECT_EQ(N(S->AccessToken().FToken), LCopied ? "tok-\xC3\xA4" : "");
    json L = Server().Log(true);
    ASSERT_GE(L.size(), 1u);
    // Just the scheme is compared, as the log entry does not show the token.
    EXPECT_EQ(Values(L[0], "Authorization"), std::vector<std::string>{"Bearer"});
  }
  // Without an AppID nothing is copied.
  Renew();
  S->SetServiceUrl(Url());
  S->OAuth()->SetAccessToken(u"tok", 3600);
  Script(cEws, json::array({Probe(), cZones}));
  EXPECT_EQ(Fails(), "");
  EXPECT_EQ(S->AccessToken().FToken, u"");
  Server().Log(true);
}

TEST_F(EWSLogonStandIn, AnUnknownCAFailsTheLogonUnlessIgnored) {
  TKvHTTPTransportSession::SetProcessCAFile(u"");
  for (bool LAutodiscover : {false, true}) {
    for (bool LIgnore : {false, true}) {
      SCOPED_TRACE(std::to_string(LAutodiscover) + std::to_string(LIgnore));
      Renew();
      if (LAutodiscover) S->SetAutodiscoverEMail(u"u@example.test");
      S->SetServiceUrl(Url());
      if (LIgnore) S->SetSecurityFlags({sfIgnoreUnknownCA});
      Script(cEws, json::array({Probe(), cZones}));
      const std::string e = Fails();
      if (LIgnore) {
        EXPECT_EQ(e, "");
        EXPECT_EQ(Server().Log(true).size(), 2u);
      } else {
        // The transport's error, translated: its message, the Autodiscover
        // code (a connection failure for a URL the application named) and
        // its own code.
        EXPECT_TRUE(e.starts_with("EEWSException: ")) << e;
        // The URL is explicit in all four rounds. Having an Autodiscover address is enough to
        // change the code that is reported.
        const char* LCode = LAutodiscover ? "(ErrorAutoDiscoverFailed). | ErrorAutoDiscoverFailed | 120"
                                          : "(ErrorConnectionFailed). | ErrorConnectionFailed | 120";
        EXPECT_TRUE(Has(e, LCode)) << e;
        EXPECT_FALSE(S->Active());
        EXPECT_EQ(S->ServiceUrl(), u"");
        // The TLS connection fails before a request is sent, so neither the probe nor the
        // credentials reach the server.
        EXPECT_EQ(Server().Log(true).size(), 0u);
      }
    }
  }
}

TEST_F(EWSLogonStandIn, NoSecretReachesTheLog) {
  // The password has characters of two and four bytes in UTF-8, so a conversion on the way to the
  // log is covered as well. The token is long and unusual enough not to match other log text by
  // chance.
  const std::string LPassword = "s\xC3\xA9kret-\xF0\x9F\x98\x80", LToken = "tok-9f8e7d6c5b4a";
  // Has to exist before the first logon and stay for all three, since the check at the end covers
  // the events of each.
  KvLogTest::TLogCapture LLog;
  // Basic, with the password.
  S->Credentials()->SetPassword(U16(LPassword));
  S->SetServiceUrl(Url());
  Script(cEws, json::array({Probe(), cZones}));
  EXPECT_EQ(Fails(), "");
  json L = Server().Log(true);
  ASSERT_GE(L.size(), 1u);
  EXPECT_EQ(Values(L[0], "Authorization"), std::vector<std::string>{"Basic u"});
  S->SetActive(false);
  // A preset token.
  Renew();
  S->SetServiceUrl(Url());
  S->OAuth()->SetAppID(u"app");
  S->OAuth()->SetAccessToken(U16(LToken), 3600);
  Script(cEws, json::array({Probe(), cZones}));
  EXPECT_EQ(Fails(), "");
  S->SetActive(false);
  // A refused one, whose failure is logged.
  Renew();
  S->Credentials()->SetPassword(U16(LPassword));
  S->SetServiceUrl(Url());
  // A refused logon is included because an error path may log more of a request than a successful
  // one.
  Script(cEws, json::array({Get(401, {{"WWW-Authenticate", "Basic realm=\"x\""}})}));
  EXPECT_NE(Fails(), "");
  Server().Log(true);
  auto B64 = [](const std::string& A) { return KvEncodeBase64(TBytes(A.begin(), A.end())).Bytes(); };
  // The form in which Basic authentication puts user name and password into the header: the Base64
  // of "u:" and the password. A logged header would hold this and not the plain password.
  const std::string LBasic = B64("u:" + LPassword);
  // Without any captured events the check below would pass without having looked at anything.
  EXPECT_GT(LLog.Recorder->Events.size(), 0u);
  LLog.ExpectNone({LPassword, LBasic, "Basic " + LBasic, LToken, "Bearer " + LToken,
                   B64(LPassword)});
}
