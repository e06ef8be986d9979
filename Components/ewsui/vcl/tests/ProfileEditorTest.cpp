// The VCL profile editor as a headless form: what it shows when it opens,
// how it loads a session and writes it back, the rules between its
// settings, when OK may be pressed, the checks before a trial logon, and the
// trial logon itself against the EWS stand-in (by URL, by Autodiscover,
// with a password-grant token, with additional mailboxes).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "EWSTestSession.h"
#include "FormsBoxes.h"
#include "KvEwsStandIn.h"
#include "KvLogTestTools.h"
#include "KvLoopbackServer.h"
#include "VCL.fKvEWSProfile.h"
#include "WinNet.h"
#include "uKvBase64.h"
#include "uKvHTTPClient_OAuth.h"
#include "uKvWindows.h"

namespace {

using namespace Korvane;
using Korvane::Vcl::TFrmEWSProfile;
using nlohmann::json;

// N and U16 are the two ways across the string border: N turns the library's String into a
// std::string for gtest to compare and print, and U16 reads UTF-8 bytes into a String before they
// are typed into an edit or handed to a setter.
std::string N(const String& AText) { return KvTestN(AText); }
String U16(const std::string& AText) { return Utf8ToString(AText); }

const char* cEws = "/EWS/Exchange.asmx";
const char* cPox = "/autodiscover/autodiscover.xml";
const char* cToken = "/tenant/oauth2/v2.0/token";
// Chosen to break careless encoding: a two-byte UTF-8 letter, the characters &, =, + and a space,
// which mean something else in a form-encoded body unless escaped, and a four-byte sequence that
// becomes a surrogate pair in UTF-16.
const std::string cPassword = "p\xC3\xA4ss&=+ \xF0\x9F\x94\x91";
// The literal is split after \xA9 because a hex escape takes every hex digit that follows it.
// Written in one piece, the c of "cret" would be read as part of the escape.
const std::string cSecret =
    "s\xC3\xA9"
    "cret/+%=";
// The loopback proxy takes only letters, digits and "-._" in its passwords.
const std::string cProxyPassword = "proxy-Pw.9_zq";
// Keeps to the same characters as the right password, so the proxy refuses it for its value and
// not for its form.
const std::string cWrongProxyPassword = "other-Pw.3_kd";

// The first EWS answer of a passing trial. The template's header variable is filled with a
// ServerVersionInfo element, which announces version 15.1, build 2507.6. The tests that expect a
// success put it in front of cZones in the script.
json Probe() {
  return {{"status", 200},
          {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
          {"template", "convertid-answer.xml"},
          {"vars",
           {{"header",
             "<s:Header><h:ServerVersionInfo MajorVersion=\"15\" MinorVersion=\"1\" MajorBuildNumber=\"2507\" "
             "MinorBuildNumber=\"6\" Version=\"V2017_07_11\" "
             "xmlns:h=\"http://schemas.microsoft.com/exchange/services/2006/types\"/></s:Header>"}}}};
}
// The second scripted EWS answer, a time zone list with UTC as its one entry.
const json cZones = {{"status", 200},
                     {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
                     {"template", "servertimezones-answer.xml"},
                     {"vars", {{"zones", "<t:TimeZoneDefinition Id=\"UTC\" Name=\"(UTC) Coordinated Universal Time\"/>"}}}};

// How many trial sessions were made, and how many were freed logged off.
struct TTrialCount {
  // The constructor raises Made, the logoff event LoggedOff, and BeforeDestruction the other two.
  // A trial that ends properly leaves Made 1, Freed 1, LoggedOff 1 and FreedActive 0, whether its
  // logon led to a confirmation or a later step failed.
  int Made = 0, Freed = 0, FreedActive = 0, LoggedOff = 0;
  // Access type, proxy server, user and password the session logged on with.
  std::string ProxyAtLogon;
};
// Global because the form makes and frees the trial session inside the click on Test: when the
// click returns, the session is gone and only these numbers can be asked. SetUp resets them for
// each test, and a loop that wants numbers for one pass has to reset them itself.
TTrialCount GTrials;

// The session the form gets from the factory set in SetUp. It logs on like its base class and only
// adds the bookkeeping in GTrials.
class TTrialSession : public TKvEWSCustomSession {
 public:
  KV_CLASS(TTrialSession, TKvEWSCustomSession, u"ProfileEditorTest")
  explicit TTrialSession(TComponent* AOwner) : TKvEWSCustomSession(AOwner) {
    ++GTrials.Made;
    AfterLogoff = [](TObject*) { ++GTrials.LoggedOff; };
    // The handler belongs to the session whose this it captures, so the pointer is valid whenever
    // it runs. The proxy settings are noted at this moment because nobody can read them once the
    // form has freed the session. A logon through a proxy at host:port as user pu gives "2
    // host:port pu password", 2 being the number of the Proxy access type. Without a successful
    // logon the text stays as it was.
    AfterLogon = [this](TObject*) {
      GTrials.ProxyAtLogon = std::to_string(static_cast<int>(AccessType())) + " " + N(ProxyServer()) + " " +
                             N(ProxyCredentials()->UserName()) + " " + N(ProxyCredentials()->Password());
    };
    // Far above what a loaded machine needs.
    for (TKvHTTPTimeOuts* T : {DiscoveryTimeOuts(), TimeOuts()}) {
      T->SetConnectTimeOut(120000);
      T->SetSendTimeOut(120000);
      T->SetReceiveTimeOut(120000);
    }
  }
  void BeforeDestruction() override {
    // The inherited call comes first so that whatever it does to end the logon is done before
    // Active is read. A session that is still active afterwards counts in FreedActive.
    TKvEWSCustomSession::BeforeDestruction();
    ++GTrials.Freed;
    if (Active()) ++GTrials.FreedActive;
  }
};

// Its credentials cannot be read.
class TBadSession : public TKvEWSCustomSession {
 public:
  // Used to make loading fail halfway: the form reads the credentials while it loads a session,
  // and the error raised here has to come out of ShowEWSProfileDlg.
  KV_CLASS(TBadSession, TKvEWSCustomSession, u"ProfileEditorTest")
  using TKvEWSCustomSession::TKvEWSCustomSession;
  // The message is compared in the test that uses this class, so the two texts belong together.
  TKvCredentials* GetCredentials() override { throw EInvalidOperation(u"unreadable"); }
};

class VclProfileEditor : public TKvEwsStandInTest {
 protected:
  void SetUp() override {
    // Must come first: the ports and the CA file used below belong to the server that the base
    // class provides.
    TKvEwsStandInTest::SetUp();
    GTrials = {};
    const int p = Server().HttpsPort();
    WinNetSetTestNames(
        {{"example.test", p}, {"autodiscover.example.test", p}, {"login.example.test", p}, {"127.0.0.1", p}});
    // This setting, the names above and the factory below hold for the whole process, not for one
    // session, which is why TearDown has to take each of them back.
    TKvHTTPTransportSession::SetProcessCAFile(U16(Server().CAFile()));
    Vcl::SetEWSProfileTrialSessionFactory([](TComponent* AOwner) { return New<TTrialSession>(AOwner); });
    // Called for its effect only: fetching the list empties it, so a box left over from an earlier
    // test cannot show up in the first Boxes() of this one.
    KvShownMessageBoxes();
    Owner = New<TKvEWSCustomSession>(nullptr);
  }
  void TearDown() override {
    // The hooks go first. The form users and elevation queries set by the tests capture local
    // variables of the test body by reference, and those variables no longer exist when TearDown
    // runs.
    SetFormUser(nullptr);
    Vcl::SetEWSProfileTrialSessionFactory(nullptr);
    Vcl::SetEWSProfileElevationQuery(nullptr);
    // Owner is freed before Container because its profile container may point there. Freeing Owner
    // also takes along a form that a failed ASSERT left behind before its F->Free().
    KvFree(Owner);
    KvFree(Container);
    TKvHTTPTransportSession::SetProcessCAFile(u"");
    WinNetClearTestNames();
    TKvEwsStandInTest::TearDown();
  }
  // A shown (not modal) form over the owner session, as the user meets it.
  TFrmEWSProfile* Form() {
    // The form is built directly and not through ShowEWSProfileDlg, so no session is loaded into
    // it and it shows its design-time values. The caller frees it, normally at the end of the test
    // or of the loop pass.
    TFrmEWSProfile* F = New<TFrmEWSProfile>(Owner);
    F->Show();
    return F;
  }
  // The boxes shown since the last call: "kind: text" each.
  static std::vector<std::string> Boxes() {
    // Fetching empties the list, so a second call in a row returns nothing. Tests that look at the
    // result more than once keep it in a variable. Any kind other than mbkError is reported as
    // "info: ".
    std::vector<std::string> r;
    for (auto& b : KvShownMessageBoxes()) r.push_back(std::string(b.Kind == mbkError ? "error: " : "info: ") + N(b.Text));
    return r;
  }
  // Asked from the server on every call, as its port is known only while it runs.
  String Url() { return U16(Server().URL(cEws)); }
  // The form set up for a plain logon to the stand-in by its URL.
  void ByUrl(TFrmEWSProfile* F) {
    // Click toggles the box, so this helper expects OAuth to be on, as it is on a freshly opened
    // form. Called on a form that was loaded without a client id it would switch OAuth on instead.
    F->chkBxOAuth->Click();
    // The URL edit is disabled while Autodiscover is chosen, so the radio button comes before
    // Focus. Focus then runs the enter rule, which removes the example text before the real URL is
    // typed.
    F->rdbtnServiceURL->Click();
    F->edtServiceURL->Focus();
    F->edtServiceURL->TypeText(Url());
    F->edtUsername->TypeText(u"u");
    F->edtPassword->TypeText(U16(cPassword));
  }
  TKvEWSCustomSession* Owner = nullptr;
  TKvEWSProfileCustomContainer* Container = nullptr;
};

// Runs twice, without and with a profile container. The container is what swaps the two notes
// about passwords for the two store boxes. The remaining expectations are the design-time values
// and have to be equal in both passes.
TEST_F(VclProfileEditor, OpensOnTheConnectionPageWithTheExamplesAndTheGrantList) {
  for (bool LWithContainer : {false, true}) {
    SCOPED_TRACE(LWithContainer);
    if (LWithContainer) {
      Container = New<TKvEWSProfileCustomContainer>(nullptr);
      // The container is attached before the form is created, since the form looks at its owner
      // session when it opens.
      Owner->SetProfileContainer(Container);
    }
    TFrmEWSProfile* F = Form();
    EXPECT_EQ(N(F->Caption), "EWS Profile");
    EXPECT_EQ(F->pcMain->ActivePage, F->tsConnection);
    EXPECT_TRUE(F->tsConnection->Visible);
    EXPECT_FALSE(F->tsOptions->Visible);
    EXPECT_FALSE(F->tsAdvanced->Visible);
    ASSERT_EQ(F->cmbBxOAuthGrandType->Items()->Count(), 3);
    EXPECT_EQ(F->cmbBxOAuthGrandType->Items()->Strings(0), _SEWSAuthorizeItem);
    EXPECT_EQ(F->cmbBxOAuthGrandType->Items()->Strings(1), _SEWSPasswordItem);
    EXPECT_EQ(F->cmbBxOAuthGrandType->Items()->Strings(2), _SEWSClientCredentialsItem);
    EXPECT_EQ(F->edtAutodiscoverEMail->Text(), _SEWSDefAutoDiscover);
    EXPECT_EQ(F->edtAutodiscoverEMail->FontColor, clBtnShadow);
    EXPECT_EQ(F->edtServiceURL->Text(), _SEWSDefServiceUrl);
    EXPECT_NE(F->edtServiceURL->FontColor, clWindowText);
    EXPECT_EQ(F->lblPasswordNote->Visible, !LWithContainer);
    EXPECT_EQ(F->lblProxyPasswordNote->Visible, !LWithContainer);
    EXPECT_EQ(F->chkBxStoreCredentials->Visible, LWithContainer);
    EXPECT_EQ(F->chkBoxStoreProxyCredentials->Visible, LWithContainer);
    // Autodiscover is chosen, and its rule checks the credentials.
    EXPECT_TRUE(F->rdBtnAutodiscover->Checked);
    EXPECT_FALSE(F->rdbtnServiceURL->Checked);
    EXPECT_TRUE(F->edtAutodiscoverEMail->Enabled);
    EXPECT_FALSE(F->edtServiceURL->Enabled);
    EXPECT_TRUE(F->chkBxCredentials->Checked);
    // No elevation query is set here, so the button follows the level of the process that runs the
    // test. The expectation asks the same function and therefore holds with and without elevation.
    EXPECT_EQ(F->btnRegisterRedirectURI->Visible, KvGetElevationLevel() == elFull);
    // OK can be pressed only after a passing test, so at first Test is the default button. A
    // successful trial swaps the two.
    EXPECT_FALSE(F->btnOK->Enabled);
    EXPECT_TRUE(F->btnTest->Default);
    EXPECT_EQ(N(F->cmbBxIdType->Text()), "SmtpAddress");
    EXPECT_EQ(N(F->edtUserAgent->Text()), "Korvane EWS Client");
    EXPECT_EQ(N(F->edtOAuthRedirectURI->Text()), "http://localhost:8080/ews");
    EXPECT_EQ(N(F->cmbBxOAuthScope->Text()), "https://outlook.office365.com/.default");
    F->Free();
  }
}

// Of the three levels only elFull shows the button. The counter makes sure that the form asks the
// query once while it opens and keeps the answer.
TEST_F(VclProfileEditor, TheRegisterButtonShowsOnlyWhenFullyElevated) {
  const struct {
    TKvElevationLevel Level;
    bool Visible;
  } cases[] = {{elFull, true}, {elLimited, false}, {elDefault, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Level));
    int LAsked = 0;
    // The query refers to LAsked and c of the current pass. The next pass replaces it before it
    // opens a form, and TearDown removes the last one.
    Vcl::SetEWSProfileElevationQuery([&] {
      ++LAsked;
      return c.Level;
    });
    TFrmEWSProfile* F = Form();
    EXPECT_EQ(F->btnRegisterRedirectURI->Visible, c.Visible);
    EXPECT_EQ(LAsked, 1);
    F->Free();
  }
  // Without a query the process's own level decides (the opening test).
}

// One loaded setting: how the session is set, and what the form shows.
struct TLoadCase {
  // Set prepares a fresh session, Shown runs while the dialog is open and packs the controls of
  // interest into one string, and Expected is that string. One text for several controls also
  // shows when a setting has landed in the wrong one.
  const char* Name;
  std::function<void(TKvEWSCustomSession*)> Set;
  std::function<std::string(TFrmEWSProfile*)> Shown;
  std::string Expected;
};

// Gives one digit per box in the order of the list, so "01000" means that the second box alone is
// checked.
std::string Checks(std::initializer_list<TControl*> ABoxes) {
  std::string s;
  for (TControl* B : ABoxes) s += B->Checked ? "1" : "0";
  return s;
}

// Each case loads its own new session through ShowEWSProfileDlg, reads the controls from inside
// the open dialog and lets it end as cancelled. The lambdas in front of the table build the
// setters and readers that several cases share.
TEST_F(VclProfileEditor, LoadsEverySettingIntoItsControl) {
  auto Grant = [](TKvOAuthGrantType G) {
    return [G](TKvEWSCustomSession* S) {
      // A client id is needed for every grant case, because the form takes a session without one
      // as having OAuth switched off.
      S->OAuth()->SetAppID(u"app");
      S->OAuth()->SetGrantType(G);
      S->Credentials()->SetUserName(u"u");
    };
  };
  // This is the position in the list of three and not the enum value: authorize is 0, password 1
  // and client credentials 2. The implicit grant has no entry of its own and is shown as entry 0.
  auto GrantShown = [](TFrmEWSProfile* F) { return std::to_string(F->cmbBxOAuthGrandType->ItemIndex()); };
  auto SID = [](TConnectingSIDType T) {
    return [T](TKvEWSCustomSession* S) {
      S->SetConnectingSID(u"id");
      S->SetConnectingSIDType(T);
    };
  };
  // The index and the box are read together because a primary SMTP address has no entry in the
  // list: it loads as index -1 while impersonation is still on, so the id is not lost from view.
  auto SIDShown = [](TFrmEWSProfile* F) {
    return std::to_string(F->cmbBxIdType->ItemIndex()) + (F->chkBxImpersonation->Checked ? " on" : " off");
  };
  auto Access = [](TKvHTTPAccessType A) { return [A](TKvEWSCustomSession* S) { S->SetAccessType(A); }; };
  auto AccessShown = [](TFrmEWSProfile* F) { return N(F->cmbBxAccessType->Text()); };
  // Sets one flag and nothing else. With a single 1 expected at a different place for each flag,
  // two swapped boxes cannot pass unnoticed.
  auto Flag = [](TKvHTTPSecurityFlag AFlag) {
    return [AFlag](TKvEWSCustomSession* S) { S->SetSecurityFlags(TKvHTTPSecurityFlags{AFlag}); };
  };
  auto FlagsShown = [](TFrmEWSProfile* F) {
    return Checks({F->chkBoxIgnoreUnknownCA, F->chkBxIgnoreInvalidCommonName, F->chkBxIgnoreInvalidCertDate,
                   F->chkBxIgnoreRevocation, F->chkBxIgnoreWrongUsage});
  };
  auto UserShown = [](TFrmEWSProfile* F) {
    return N(F->edtDomain->Text()) + "|" + N(F->edtUsername->Text()) + "|" + N(F->edtPassword->Text()) +
           (F->chkBxCredentials->Checked ? "|on" : "|off");
  };
  auto ServerShown = [](TFrmEWSProfile* F) {
    return std::string(F->rdBtnAutodiscover->Checked ? "auto" : "url") + "|" + N(F->edtAutodiscoverEMail->Text()) +
           "|" + N(F->edtServiceURL->Text());
  };
  // The user name is split at its first backslash only: CORP\ann\x becomes the domain CORP and the
  // user ann\x. A name without a backslash leaves the domain empty.
  const std::vector<TLoadCase> LCases = {
      {"domain and user", [](TKvEWSCustomSession* S) { S->Credentials()->SetUserName(u"CORP\\ann\\x"); }, UserShown,
       "CORP|ann\\x||on"},
      {"user alone",
       [](TKvEWSCustomSession* S) {
         S->Credentials()->SetUserName(u"ann");
         S->Credentials()->SetPassword(u"pw");
       },
       UserShown, "|ann|pw|on"},
      {"autodiscover",
       [](TKvEWSCustomSession* S) {
         // With both an address and a URL in the session the address decides: Autodiscover is
         // chosen and the URL edit shows its example instead of the stored URL.
         S->SetServiceUrl(u"https://x.test/ews");
         S->SetAutodiscoverEMail(u"a@x.test");
       },
       ServerShown, "auto|a@x.test|" + N(_SEWSDefServiceUrl)},
      {"service url", [](TKvEWSCustomSession* S) { S->SetServiceUrl(u"https://x.test/ews"); }, ServerShown,
       "url|" + N(_SEWSDefAutoDiscover) + "|https://x.test/ews"},
      {"principal name", SID(TConnectingSIDType::csPrincipalName), SIDShown, "0 on"},
      {"sid", SID(TConnectingSIDType::csSID), SIDShown, "1 on"},
      {"smtp address", SID(TConnectingSIDType::csSmtpAddress), SIDShown, "2 on"},
      {"primary smtp address", SID(TConnectingSIDType::csPrimarySmtpAddress), SIDShown, "-1 on"},
      {"default", Access(atDefault), AccessShown, "Default"},
      {"direct", Access(atDirect), AccessShown, "Direct"},
      {"proxy", Access(atProxy), AccessShown, "Proxy"},
      {"no auto proxy", Access(atDefaultNoAutoProxy), AccessShown, "Default, No \"Auto Proxy\""},
      {"unknown CA", Flag(sfIgnoreUnknownCA), FlagsShown, "10000"},
      {"common name", Flag(sfIgnoreInvalidCommonName), FlagsShown, "01000"},
      {"cert date", Flag(sfIgnoreInvalidCertDate), FlagsShown, "00100"},
      {"revocation", Flag(sfIgnoreRevocation), FlagsShown, "00010"},
      {"wrong usage", Flag(sfIgnoreWrongUsage), FlagsShown, "00001"},
      {"authorize", Grant(oagtAuthorize), GrantShown, "0"},
      {"password", Grant(oagtPassword), GrantShown, "1"},
      {"client credentials", Grant(oagtClientCredentials), GrantShown, "2"},
      {"implicit", Grant(oagtImplicit), GrantShown, "0"},
      {"no client id: OAuth off",
       [](TKvEWSCustomSession* S) { S->OAuth()->SetTokenEndpoint(u"https://t.test/token"); },
       [](TFrmEWSProfile* F) {
         // The endpoint is loaded even though OAuth is off, so switching OAuth on later brings the
         // stored value back. Only the enabled state of the edits follows the box.
         return std::string(F->chkBxOAuth->Checked ? "on|" : "off|") + N(F->edtOAuthTokenEndpoint->Text()) +
                (F->edtOAuthClientAppID->Enabled ? "|enabled" : "|disabled");
       },
       "off|https://t.test/token|disabled"},
      {"empty endpoints show their examples",
       [](TKvEWSCustomSession* S) { S->OAuth()->SetAppID(u"app"); },
       [](TFrmEWSProfile* F) {
         return N(F->edtOAuthAuthorizationEndpoint->Text()) + "|" + N(F->edtOAuthTokenEndpoint->Text()) +
                (F->edtOAuthTokenEndpoint->FontColor == clBtnShadow ? "|grey" : "|normal");
       },
       N(_SEWSDefAuthEndPoint) + "|" + N(_SEWSDefTokenEndPoint) + "|grey"},
      {"an empty redirect uri: loading ends its example rules",
       [](TKvEWSCustomSession* S) { S->OAuth()->SetAppID(u"app"); },
       [](TFrmEWSProfile* F) {
         // Entering and leaving the empty edit is what brings an example back elsewhere on the
         // form. Here it has to stay empty, so that an empty redirect URI in the session remains
         // visible as such. The second Focus is there only to leave the edit.
         F->edtOAuthRedirectURI->Focus();
         F->edtOAuthAuthorizationEndpoint->Focus();
         return "[" + N(F->edtOAuthRedirectURI->Text()) + "]";
       },
       "[]"},
      {"proxy group",
       [](TKvEWSCustomSession* S) {
         // A proxy user alone is enough to check the proxy box, and the access type is still shown
         // as Direct. A user who selects Direct by hand would clear the box, so this pair can
         // appear only because loading shows the session as it is and does not run that rule.
         S->ProxyCredentials()->SetUserName(u"pu");
         S->SetAccessType(atDirect);
       },
       [](TFrmEWSProfile* F) {
         return std::string(F->chkBxUseProxy->Checked ? "on|" : "off|") + N(F->edtProxyUsername->Text()) + "|" +
                N(F->cmbBxAccessType->Text()) + (F->edtProxyServer->Enabled ? "|enabled" : "|disabled");
       },
       "on|pu|Direct|enabled"},
      {"additional mailboxes",
       [](TKvEWSCustomSession* S) {
         // Added in reverse alphabetical order to show that the list keeps the order of the
         // session and does not sort.
         S->AdditionalMailboxes()->Add(u"b@x.test");
         S->AdditionalMailboxes()->Add(u"a@x.test");
       },
       [](TFrmEWSProfile* F) { return N(F->lbAdditionalMailboxes->Items()->CommaText()); }, "b@x.test,a@x.test"},
  };
  for (const TLoadCase& c : LCases) {
    SCOPED_TRACE(c.Name);
    TKvEWSCustomSession* S = New<TKvEWSCustomSession>(nullptr);
    c.Set(S);
    std::string LShown;
    // Starts as true, so the check below also fails when the form user was never called.
    bool LInitializing = true;
    // The form user is called with the open dialog. It presses nothing, and the dialog then ends
    // with mrCancel, so the session is not written. LShown has to be filled here because the form
    // does not outlive the call.
    SetFormUser([&](TForm* AForm) {
      auto* F = dynamic_cast<TFrmEWSProfile*>(AForm);
      LShown = c.Shown(F);
      LInitializing = F->Initializing();
    });
    EXPECT_EQ(Vcl::ShowEWSProfileDlg(Owner, S), mrCancel);
    EXPECT_EQ(LShown, c.Expected);
    EXPECT_FALSE(LInitializing);
    KvFree(S);
  }
}

// The password grant insists on credentials and complains when the user clears them. While
// loading, the same grant meets a session without a user name, and it has to check the credentials
// box without raising an error or showing a message.
TEST_F(VclProfileEditor, LoadingAPasswordGrantWithoutCredentialsIsSilent) {
  Owner->OAuth()->SetAppID(u"app");
  Owner->OAuth()->SetGrantType(oagtPassword);
  bool LChecked = false;
  SetFormUser([&](TForm* AForm) { LChecked = dynamic_cast<TFrmEWSProfile*>(AForm)->chkBxCredentials->Checked; });
  EXPECT_EQ(Vcl::ShowEWSProfileDlg(nullptr, Owner), mrCancel);
  EXPECT_TRUE(LChecked);
  EXPECT_TRUE(Boxes().empty());
}

// One written setting: what the user does, and what the session then holds.
struct TWriteCase {
  // Do works on the open form, Written reads the session after CopyToSession, and Expected is the
  // string it should give. A case with an empty Do shows what an untouched form writes.
  const char* Name;
  std::function<void(TFrmEWSProfile*)> Do;
  std::function<std::string(TKvEWSCustomSession*)> Written;
  std::string Expected;
};

// The form is never loaded from the session it writes to. The session is filled with old values
// first, so the result tells apart a setting that was replaced, one that was emptied and one that
// was deliberately left alone.
TEST_F(VclProfileEditor, WritesTheFormBackIntoTheSession) {
  auto User = [](TKvEWSCustomSession* S) {
    return N(S->Credentials()->UserName()) + "|" + N(S->Credentials()->Password()) +
           (S->PasswordDialog() ? "|dialog" : "|no dialog");
  };
  auto Imp = [](TKvEWSCustomSession* S) {
    return N(S->ConnectingSID()) + "|" + std::to_string(static_cast<int>(S->ConnectingSIDType()));
  };
  auto Proxy = [](TKvEWSCustomSession* S) {
    return N(S->ProxyServer()) + "|" + N(S->ProxyCredentials()->UserName()) + "|" +
           N(S->ProxyCredentials()->Password()) + "|" + std::to_string(static_cast<int>(S->AccessType()));
  };
  // The last number is the enum value of the grant and not its position in the list: choosing list
  // entry 1, the password grant, writes 2, and client credentials are 3.
  auto OAuth = [](TKvEWSCustomSession* S) {
    TKvOAuth* O = S->OAuth();
    return N(O->AppID()) + "|" + N(O->ClientSecret()) + "|" + N(O->TokenEndpoint()) + "|" + N(O->AuthEndpoint()) +
           "|" + N(O->RedirectURI()) + "|" + N(O->Scope()) + "|" + std::to_string(static_cast<int>(O->GrantType()));
  };
  auto Server = [](TKvEWSCustomSession* S) {
    return N(S->AutodiscoverEMail()) + "|" + N(S->ServiceUrl()) + (S->UseAutoDiscover() ? "|auto" : "|url");
  };
  // Three outcomes occur. Switched-off credentials, impersonation and proxy empty their old
  // values; switched-off OAuth empties only the client id and keeps the rest; and an edit that
  // still shows its example leaves the stored value as it is.
  const std::vector<TWriteCase> LCases = {
      {"domain and user",
       [](TFrmEWSProfile* F) {
         F->chkBxOAuth->Click();
         F->edtDomain->TypeText(u"CORP");
         F->edtUsername->TypeText(u"ann");
         F->edtPassword->TypeText(u"pw");
       },
       User, "CORP\\ann|pw|no dialog"},
      {"user without domain", [](TFrmEWSProfile* F) { F->edtUsername->TypeText(u"ann"); }, User, "ann||no dialog"},
      {"credentials cleared",
       [](TFrmEWSProfile* F) {
         // The name typed before the click must not reach the session: user and password both end
         // up empty, and the session is set to ask with its password dialog instead.
         F->edtUsername->TypeText(u"ann");
         F->chkBxCredentials->Click();
       },
       User, "||dialog"},
      {"impersonation", [](TFrmEWSProfile* F) {
         F->chkBxImpersonation->Click();
         F->cmbBxIdType->Select(1);
         F->edtId->TypeText(u"S-1-5");
       },
       Imp, "S-1-5|1"},
      {"impersonation cleared", [](TFrmEWSProfile*) {}, Imp, "|0"},
      {"impersonation of a kind without entry", [](TFrmEWSProfile* F) {
         F->chkBxImpersonation->Click();
         // Index -1 is what loading shows for a kind that has no entry. It has to be written as a
         // real kind, number 3, and not as -1.
         F->cmbBxIdType->SetItemIndex(-1);
         F->edtId->TypeText(u"p@x.test");
       },
       Imp, "p@x.test|3"},
      {"proxy", [](TFrmEWSProfile* F) {
         // Checking the box also moves the access type to Proxy, the 2 at the end of the expected
         // text, though no case step selects it. With the box left clear, server, user and
         // password are emptied and the type is 0.
         F->chkBxUseProxy->Click();
         F->edtProxyServer->TypeText(u"proxy:8080");
         F->edtProxyUsername->TypeText(u"pu");
         F->edtProxyPassword->TypeText(u"pp");
       },
       Proxy, "proxy:8080|pu|pp|2"},
      {"proxy cleared", [](TFrmEWSProfile*) {}, Proxy, "|||0"},
      {"oauth", [](TFrmEWSProfile* F) {
         F->cmbBxOAuthGrandType->Select(1);
         F->edtOAuthClientAppID->TypeText(u"app2");
         F->edtOAuthClientSecret->TypeText(u"sec2");
         F->edtOAuthTokenEndpoint->Focus();
         F->edtOAuthTokenEndpoint->TypeText(u"https://t2.test");
         F->cmbBxOAuthScope->Select(2);
       },
       OAuth,
       "app2|sec2|https://t2.test|https://a.test|http://localhost:8080/ews|"
       "https://outlook.office365.com/EWS.AccessAsUser.All|2"},
      {"oauth cleared keeps the rest", [](TFrmEWSProfile* F) { F->chkBxOAuth->Click(); }, OAuth, "|sec|https://t.test|https://a.test|http://r.test|scope|3"},
      {"examples leave their settings", [](TFrmEWSProfile*) {}, Server, "old@x.test||auto"},
      {"typed addresses", [](TFrmEWSProfile* F) {
         F->edtAutodiscoverEMail->Focus();
         F->edtAutodiscoverEMail->TypeText(u"new@x.test");
       },
       Server, "new@x.test||auto"},
      {"service url chosen", [](TFrmEWSProfile* F) {
         F->rdbtnServiceURL->Click();
         F->edtServiceURL->Focus();
         F->edtServiceURL->TypeText(u"https://n.test/ews");
       },
       Server, "old@x.test|https://n.test/ews|url"},
      {"security flags", [](TFrmEWSProfile* F) {
         F->chkBxIgnoreRevocation->Click();
         F->chkBoxIgnoreUnknownCA->Click(); }, [](TKvEWSCustomSession* S) {
         TKvHTTPSecurityFlags LF = S->SecurityFlags();
         return std::to_string(LF.Contains(sfIgnoreRevocation)) + std::to_string(LF.Contains(sfIgnoreUnknownCA)) +
                std::to_string(LF.Contains(sfIgnoreWrongUsage)); }, "110"},
      {"mailboxes replace the list", [](TFrmEWSProfile* F) {
         F->tsAdvanced->Visible = true;
         F->edtAdditionalMailbox->TypeText(u" one@x.test ");
         F->btnAddAdditionalMailbox->Click(); }, [](TKvEWSCustomSession* S) { return N(S->AdditionalMailboxes()->CommaText()); }, "one@x.test"},
  };
  for (const TWriteCase& c : LCases) {
    SCOPED_TRACE(c.Name);
    TFrmEWSProfile* F = Form();
    c.Do(F);
    TKvEWSCustomSession* S = New<TKvEWSCustomSession>(nullptr);
    // From here on the session gets a recognisable old value for the settings under test. The
    // values belong to the expectations above: changing one of them changes what the cases about
    // kept settings have to expect.
    S->SetAutodiscoverEMail(u"old@x.test");
    S->Credentials()->SetUserName(u"x\\y");
    S->Credentials()->SetPassword(u"old");
    S->SetConnectingSID(u"old-id");
    S->SetConnectingSIDType(TConnectingSIDType::csSmtpAddress);
    S->SetProxyServer(u"old:1");
    S->ProxyCredentials()->SetUserName(u"opu");
    S->ProxyCredentials()->SetPassword(u"opp");
    S->AdditionalMailboxes()->Add(u"old@x.test");
    TKvOAuth* O = S->OAuth();
    O->SetAppID(u"app");
    O->SetClientSecret(u"sec");
    O->SetTokenEndpoint(u"https://t.test");
    O->SetAuthEndpoint(u"https://a.test");
    O->SetRedirectURI(u"http://r.test");
    O->SetScope(u"scope");
    O->SetGrantType(oagtClientCredentials);
    F->CopyToSession(S);
    EXPECT_EQ(c.Written(S), c.Expected);
    KvFree(S);
    F->Free();
  }
}

// The two store boxes belong to the container and not to the session. They load as true and false,
// the first one is then cleared, and both have to arrive in the container as false.
TEST_F(VclProfileEditor, StoreBoxesAreWrittenIntoTheContainer) {
  Container = New<TKvEWSProfileCustomContainer>(nullptr);
  Container->SetStoreCredentials(true);
  Container->SetStoreProxyCredentials(false);
  Owner->SetProfileContainer(Container);
  SetFormUser([](TForm* AForm) {
    auto* F = dynamic_cast<TFrmEWSProfile*>(AForm);
    EXPECT_TRUE(F->chkBxStoreCredentials->Checked);
    EXPECT_FALSE(F->chkBoxStoreProxyCredentials->Checked);
    F->chkBxStoreCredentials->Click();
    // The copy is called by hand, because the dialog itself is cancelled and would write nothing.
    // The form's owner is the session given as first argument, here the very session that holds
    // the container.
    F->CopyToSession(dynamic_cast<TKvEWSCustomSession*>(F->Owner()));
  });
  Owner->Credentials()->SetUserName(u"u");
  EXPECT_EQ(Vcl::ShowEWSProfileDlg(Owner, Owner), mrCancel);
  EXPECT_FALSE(Container->StoreCredentials());
  EXPECT_FALSE(Container->StoreProxyCredentials());
}

// Checks how one choice moves the others. State puts the four switches into one string: "- imp url
// oauth" means credentials off, impersonation on, the service URL chosen and OAuth on. An empty
// Raised means that the step must not raise an error.
TEST_F(VclProfileEditor, RulesBetweenTheSettings) {
  auto State = [](TFrmEWSProfile* F) {
    return std::string(F->chkBxCredentials->Checked ? "cred " : "- ") + (F->chkBxImpersonation->Checked ? "imp " : "- ") +
           (F->rdBtnAutodiscover->Checked ? "auto" : "url") + (F->chkBxOAuth->Checked ? " oauth" : " -");
  };
  struct TCase {
    const char* Name;
    std::function<void(TFrmEWSProfile*)> Do;
    std::string Raised, Expected;
  };
  const std::vector<TCase> LCases = {
      {"authorize", [](TFrmEWSProfile* F) { F->cmbBxOAuthGrandType->Select(0); }, "", "- - auto oauth"},
      {"password",
       [](TFrmEWSProfile* F) {
         // Both boxes are first put into the opposite state, so the password grant has to turn
         // credentials on and impersonation off by itself for the expected text to come out.
         F->chkBxCredentials->Click();
         F->chkBxImpersonation->Click();
         F->cmbBxOAuthGrandType->Select(1);
       },
       "", "cred - auto oauth"},
      {"client credentials", [](TFrmEWSProfile* F) { F->cmbBxOAuthGrandType->Select(2); }, "", "- imp url oauth"},
      {"credentials required by the password grant",
       [](TFrmEWSProfile* F) {
         // The click is refused with an exception, and the box has to be checked again afterwards.
         // A refusal that left it clear would pass on the message but fail on the state.
         F->cmbBxOAuthGrandType->Select(1);
         F->chkBxCredentials->Click();
       },
       N(_SEWSCredentialsRequiredPG), "cred - auto oauth"},
      {"credentials cleared without OAuth",
       [](TFrmEWSProfile* F) {
         F->cmbBxOAuthGrandType->Select(1);
         // The password grant is still selected in the list, but with OAuth off it no longer
         // demands credentials, so the same click goes through.
         F->chkBxOAuth->Click();
         F->chkBxCredentials->Click();
       },
       "", "- - auto -"},
      {"impersonation required by the client credentials grant",
       [](TFrmEWSProfile* F) {
         F->cmbBxOAuthGrandType->Select(2);
         F->chkBxImpersonation->Click();
       },
       N(_SEWSClientCredentialsGrantSMTPRequired), "- imp url oauth"},
      {"impersonation cleared with Autodiscover",
       [](TFrmEWSProfile* F) {
         // Impersonation is required by client credentials only together with the service URL.
         // Going back to Autodiscover lifts that rule and checks the credentials box, so the last
         // click is accepted.
         F->cmbBxOAuthGrandType->Select(2);
         F->rdBtnAutodiscover->Click();
         F->chkBxImpersonation->Click();
       },
       "", "cred - auto oauth"},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(c.Name);
    TFrmEWSProfile* F = Form();
    std::string LRaised;
    // Only the steps are inside the try block, so the state is compared after a refused step as
    // well. An exception of another class is not expected and fails the test.
    try {
      c.Do(F);
    } catch (const EArgumentException& e) {
      LRaised = N(e.Message());
    }
    EXPECT_EQ(LRaised, c.Raised);
    EXPECT_EQ(State(F), c.Expected);
    // Whatever path led here, including a refused click, the edits of a group are enabled exactly
    // when its box is checked.
    EXPECT_EQ(F->edtUsername->Enabled, F->chkBxCredentials->Checked);
    EXPECT_EQ(F->edtId->Enabled, F->chkBxImpersonation->Checked);
    F->Free();
  }
}

TEST_F(VclProfileEditor, ClientCredentialsEmptyTheAddressAndTheProxyFollowsTheAccessType) {
  TFrmEWSProfile* F = Form();
  F->edtAutodiscoverEMail->Focus();
  F->edtAutodiscoverEMail->TypeText(u"a@x.test");
  // Client credentials work with the service URL here, so the choice of this grant moves the form
  // away from Autodiscover: the typed address is emptied and disabled, and the URL edit is
  // enabled.
  F->cmbBxOAuthGrandType->Select(2);
  EXPECT_EQ(N(F->edtAutodiscoverEMail->Text()), "");
  EXPECT_FALSE(F->edtAutodiscoverEMail->Enabled);
  EXPECT_TRUE(F->edtServiceURL->Enabled);

  F->tsOptions->Visible = true;
  struct TStep {
    std::function<void()> Do;
    const char* Access;
    bool Proxy;
  };
  // The steps build on each other, so their order matters. Box and access type drive each other:
  // checking the box selects Proxy, selecting Direct clears it, selecting Proxy checks it again,
  // and clearing it falls back to Default. The last step leaves the box clear.
  const std::vector<TStep> LSteps = {
      {[&] { F->chkBxUseProxy->Click(); }, "Proxy", true},
      {[&] { F->cmbBxAccessType->Select(1); }, "Direct", false},
      {[&] { F->cmbBxAccessType->Select(2); }, "Proxy", true},
      // Without a proxy server the Proxy type cannot connect.
      {[&] { F->chkBxUseProxy->Click(); }, "Default", false},
      {[&] { F->cmbBxAccessType->Select(3); }, "Default, No \"Auto Proxy\"", false},
  };
  for (size_t i = 0; i < LSteps.size(); ++i) {
    SCOPED_TRACE(i);
    LSteps[i].Do();
    EXPECT_EQ(N(F->cmbBxAccessType->Text()), LSteps[i].Access);
    EXPECT_EQ(F->chkBxUseProxy->Checked, LSteps[i].Proxy);
    EXPECT_EQ(F->edtProxyServer->Enabled, LSteps[i].Proxy);
  }
  F->Free();
}

// An example is text placed in an empty edit as a hint, so the rules for it must never be able to
// swallow what the user typed. Both ways of leaving the edit are tried: empty and with a text.
TEST_F(VclProfileEditor, ExampleTextsLeaveOnEnterAndComeBackOnAnEmptyExit) {
  TFrmEWSProfile* F = Form();
  // An edit can take the focus only while it is enabled, so the service URL is chosen before its
  // edit has its turn.
  F->rdbtnServiceURL->Click();
  struct TCase {
    TEdit* Edit;
    const char16_t* Example;
  };
  for (const TCase& c : {TCase{F->edtServiceURL, _SEWSDefServiceUrl}, TCase{F->edtAutodiscoverEMail, nullptr},
                         TCase{F->edtOAuthTokenEndpoint, _SEWSDefTokenEndPoint},
                         TCase{F->edtOAuthAuthorizationEndpoint, _SEWSDefAuthEndPoint}}) {
    // The entry without an example is not checked itself. It is the point in the sequence at which
    // the form is switched back to Autodiscover, before the two OAuth edits follow.
    if (!c.Example) {
      F->rdBtnAutodiscover->Click();
      continue;
    }
    SCOPED_TRACE(N(c.Edit->Name()));
    EXPECT_EQ(c.Edit->Text(), c.Example);
    c.Edit->Focus();
    EXPECT_EQ(N(c.Edit->Text()), "");
    EXPECT_EQ(c.Edit->FontColor, clWindowText);
    // The id edit is disabled while impersonation is off. It is enabled by hand to have a neutral
    // place for the focus to go, because the example comes back when the edit is left and not when
    // it is emptied.
    F->edtId->Enabled = true;
    F->edtId->Focus();
    EXPECT_EQ(c.Edit->Text(), c.Example);
    EXPECT_EQ(c.Edit->FontColor, clBtnShadow);
    // A text of its own stays, in the normal colour.
    c.Edit->Focus();
    c.Edit->TypeText(u"https://own.test");
    F->edtId->Focus();
    EXPECT_EQ(N(c.Edit->Text()), "https://own.test");
    EXPECT_EQ(c.Edit->FontColor, clWindowText);
  }
  F->Free();
}

// The list treats addresses as equal regardless of case and cuts off surrounding blanks, and the
// following steps rely on what the earlier ones left in it.
TEST_F(VclProfileEditor, MailboxListAddsReplacesAndDeletesByText) {
  TFrmEWSProfile* F = Form();
  F->tsAdvanced->Visible = true;
  auto Add = [&](const char16_t* AText) {
    F->edtAdditionalMailbox->TypeText(AText);
    F->btnAddAdditionalMailbox->Click();
  };
  Add(u"a@x.test");
  Add(u"  b@x.test ");
  Add(u"A@X.TEST");
  Add(u"   ");
  EXPECT_EQ(N(F->lbAdditionalMailboxes->Items()->CommaText()), "a@x.test,b@x.test");
  EXPECT_FALSE(F->btnReplaceAdditionalMailbox->Enabled);
  // Selecting an entry copies it into the edit and enables Replace and Delete. Without a selection
  // Replace has nothing to work on and stays disabled.
  F->lbAdditionalMailboxes->ClickItem(1);
  EXPECT_EQ(N(F->edtAdditionalMailbox->Text()), "b@x.test");
  EXPECT_TRUE(F->btnReplaceAdditionalMailbox->Enabled);
  EXPECT_TRUE(F->btnDeleteAdditionalMailbox->Enabled);
  F->edtAdditionalMailbox->TypeText(u"A@x.test");
  F->btnReplaceAdditionalMailbox->Click();  // already listed
  EXPECT_EQ(N(F->lbAdditionalMailboxes->Items()->CommaText()), "a@x.test,b@x.test");
  F->edtAdditionalMailbox->TypeText(u"c@x.test");
  F->btnReplaceAdditionalMailbox->Click();
  EXPECT_EQ(N(F->lbAdditionalMailboxes->Items()->CommaText()), "a@x.test,c@x.test");
  // Delete removes the entry of the text, not the selected one.
  F->edtAdditionalMailbox->TypeText(u"a@x.test");
  F->btnDeleteAdditionalMailbox->Click();
  EXPECT_EQ(N(F->lbAdditionalMailboxes->Items()->CommaText()), "c@x.test");
  F->Free();
}

// Every case leaves the form with something missing or invalid and presses Test. The single error
// box shows which check came first, and the counters at the end show that no check was left to the
// server.
TEST_F(VclProfileEditor, TestStopsAtTheFirstFailedCheckWithoutALogon) {
  const String cBadURI = u"localhost/no scheme";
  String LRedirectMessage;
  // The message for the bad URI is taken from the same function the form's text is built from, so
  // the expectation follows its wording. The ASSERT also makes sure that the URI really is
  // refused.
  ASSERT_FALSE(TKvOAuth::TestRedirectURL(cBadURI, LRedirectMessage));
  struct TCase {
    const char* Name;
    std::function<void(TFrmEWSProfile*)> Do;
    std::string Message;
  };
  // A form whose every OAuth field is filled for the Authorize grant.
  auto Filled = [](TFrmEWSProfile* F) {
    // Fills what the checks look at and leaves the redirect URI and the scope at their design-time
    // values, which pass. The service URL is chosen so that the checks belonging to Autodiscover
    // do not answer first. A case then spoils one field of this valid state.
    F->cmbBxOAuthGrandType->Select(0);
    F->edtOAuthClientAppID->TypeText(u"app");
    F->edtOAuthAuthorizationEndpoint->TypeText(u"https://login.example.test/a");
    F->edtOAuthTokenEndpoint->TypeText(u"https://login.example.test/t");
    F->rdbtnServiceURL->Click();
  };
  // Where several things are wrong at once, the expected message fixes the order. In the first
  // case the client id is empty too, but with Autodiscover the token endpoint is checked before
  // it.
  const std::vector<TCase> LCases = {
      {"autodiscover: example token endpoint before anything",
       [](TFrmEWSProfile* F) { F->edtOAuthClientAppID->TypeText(u""); }, N(_SEWSNoTokenEndpoint)},
      {"autodiscover: empty token endpoint",
       [](TFrmEWSProfile* F) { F->edtOAuthTokenEndpoint->TypeText(u""); }, N(_SEWSNoTokenEndpoint)},
      {"client credentials without address or id",
       [&](TFrmEWSProfile* F) {
         Filled(F);
         F->cmbBxOAuthGrandType->Select(2);
       },
       N(_SEWSClientCredentialsGrantNoSMTP)},
      {"client credentials without token endpoint",
       [&](TFrmEWSProfile* F) {
         Filled(F);
         F->cmbBxOAuthGrandType->Select(2);
         F->edtId->TypeText(u"boss@x.test");
         F->edtOAuthTokenEndpoint->TypeText(u"");
       },
       N(_SEWSNoTokenEndpoint)},
      {"password without password",
       [&](TFrmEWSProfile* F) {
         Filled(F);
         F->cmbBxOAuthGrandType->Select(1);
         F->edtUsername->TypeText(u"u");
       },
       N(_SEWSPasswordGrantNoCredentials)},
      {"password without token endpoint",
       [&](TFrmEWSProfile* F) {
         Filled(F);
         F->cmbBxOAuthGrandType->Select(1);
         F->edtUsername->TypeText(u"u");
         F->edtPassword->TypeText(u"p");
         // Typing the example text by hand counts as leaving the field empty. The check compares
         // with the example, so it cannot be used as a real endpoint.
         F->edtOAuthTokenEndpoint->TypeText(_SEWSDefTokenEndPoint);
       },
       N(_SEWSNoTokenEndpoint)},
      {"authorize without endpoint",
       [&](TFrmEWSProfile* F) {
         Filled(F);
         F->edtOAuthAuthorizationEndpoint->TypeText(_SEWSDefAuthEndPoint);
       },
       N(_SEWSNoAuthEndpoint)},
      {"authorize without redirect uri",
       [&](TFrmEWSProfile* F) {
         Filled(F);
         F->edtOAuthRedirectURI->TypeText(u"");
       },
       N(_SEWSNoRedirectURI)},
      {"no client id",
       [&](TFrmEWSProfile* F) {
         Filled(F);
         F->edtOAuthClientAppID->TypeText(u"");
       },
       N(_SEWSNoClientID)},
      {"no scope",
       [&](TFrmEWSProfile* F) {
         Filled(F);
         F->cmbBxOAuthScope->TypeText(u"");
       },
       N(_SEWSNoScope)},
      {"no grant",
       [&](TFrmEWSProfile* F) {
         // A fresh form has no grant selected, and both endpoints still show their examples. The
         // missing grant has to be reported first, as it decides which endpoints are needed at
         // all.
         F->edtOAuthClientAppID->TypeText(u"app");
         F->rdbtnServiceURL->Click();
       },
       N(_SEWSNoGrantType)},
      {"invalid redirect uri",
       [&](TFrmEWSProfile* F) {
         Filled(F);
         F->edtOAuthRedirectURI->TypeText(cBadURI);
       },
       "The specified RedirectURI is invalid.\r\n" + N(LRedirectMessage)},
      {"the example is no redirect uri",
       [&](TFrmEWSProfile* F) {
         Filled(F);
         F->edtOAuthRedirectURI->TypeText(_SEWSDefRedirectUri);
       },
       N(_SEWSNoRedirectURI)},
      {"autodiscover without OAuth and password",
       [](TFrmEWSProfile* F) {
         F->chkBxOAuth->Click();
         F->edtUsername->TypeText(u"u");
       },
       N(_SEWSCredentialsRequiredAD)},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(c.Name);
    TFrmEWSProfile* F = Form();
    c.Do(F);
    F->btnTest->Click();
    // Comparing the whole list and not just its first entry proves that the test stops at the
    // first failure and does not go on to report the next one.
    EXPECT_EQ(Boxes(), std::vector<std::string>{"error: " + c.Message});
    EXPECT_FALSE(F->btnOK->Enabled);
    EXPECT_TRUE(F->btnTest->Enabled);
    F->Free();
  }
  EXPECT_EQ(GTrials.Made, 0);
  EXPECT_TRUE(Server().Log(true).empty());
}

// The plain successful path: the trial session is made, logs on with the two scripted answers, is
// logged off and freed, and the form then lets the user press OK.
TEST_F(VclProfileEditor, TrialLogonByServiceUrlConfirmsTheForm) {
  Server().Script(cEws, json::array({Probe(), cZones}));
  TFrmEWSProfile* F = Form();
  ByUrl(F);
  F->btnTest->Click();
  EXPECT_EQ(Boxes(), std::vector<std::string>{"info: " + N(_SEWSProfileOk)});
  // The confirmation swaps the two buttons. Enter now means OK, and Test is disabled because there
  // is nothing new to try until a setting changes.
  EXPECT_TRUE(F->btnOK->Enabled);
  EXPECT_TRUE(F->btnOK->Default);
  EXPECT_FALSE(F->btnTest->Enabled);
  EXPECT_FALSE(F->btnTest->Default);
  EXPECT_EQ(F->edtServiceURL->Text(), Url());
  EXPECT_EQ(GTrials.Made, 1);
  EXPECT_EQ(GTrials.Freed, 1);
  EXPECT_EQ(GTrials.FreedActive, 0);
  EXPECT_EQ(GTrials.LoggedOff, 1);
  F->Free();
}

// The server answers 500 with plain text instead of an EWS reply. The form has to show one error,
// free its trial session all the same and leave Test ready for another try.
TEST_F(VclProfileEditor, AFailedTrialLogonShowsItsErrorAndLeavesOKDisabled) {
  Server().Script(cEws, json::array({{{"status", 500}, {"headers", {{"Content-Type", "text/plain"}}}, {"body", "no"}}}));
  TFrmEWSProfile* F = Form();
  ByUrl(F);
  F->btnTest->Click();
  const auto LBoxes = Boxes();
  ASSERT_EQ(LBoxes.size(), 1u);
  EXPECT_EQ(LBoxes[0].rfind("error: ", 0), 0u) << LBoxes[0];
  // "error: " is 7 characters long, so a longer text means that the box really has a message and
  // is not empty.
  EXPECT_GT(LBoxes[0].size(), 7u);
  EXPECT_FALSE(F->btnOK->Enabled);
  EXPECT_TRUE(F->btnTest->Enabled);
  EXPECT_EQ(GTrials.Made, 1);
  EXPECT_EQ(GTrials.Freed, 1);
  F->Free();
}

// A passed test vouches for the settings it was run with. The first four changes take that back
// and demand a new test, while the five OAuth fields at the end of the table leave OK enabled.
TEST_F(VclProfileEditor, ChangesAfterASuccessfulTestThatCountAndThatDoNot) {
  struct TCase {
    const char* Name;
    std::function<void(TFrmEWSProfile*)> Do;
    bool OkStays;
  };
  const std::vector<TCase> LCases = {
      {"user agent", [](TFrmEWSProfile* F) { F->edtUserAgent->TypeText(u"Other"); }, false},
      {"an SSL box", [](TFrmEWSProfile* F) { F->chkBxIgnoreRevocation->Click(); }, false},
      {"the password", [](TFrmEWSProfile* F) { F->edtPassword->TypeText(u"x"); }, false},
      {"the id type", [](TFrmEWSProfile* F) {
         F->chkBxImpersonation->Click();
       },
       false},
      {"the client id", [](TFrmEWSProfile* F) { F->edtOAuthClientAppID->TypeText(u"x"); }, true},
      {"the client secret", [](TFrmEWSProfile* F) { F->edtOAuthClientSecret->TypeText(u"x"); }, true},
      {"the token endpoint", [](TFrmEWSProfile* F) { F->edtOAuthTokenEndpoint->TypeText(u"https://t.test"); }, true},
      {"the scope", [](TFrmEWSProfile* F) { F->cmbBxOAuthScope->Select(1); }, true},
      {"the redirect uri", [](TFrmEWSProfile* F) { F->edtOAuthRedirectURI->TypeText(u"http://localhost:1/x"); }, true},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(c.Name);
    // The answers are scripted again for each pass, because every pass runs a logon of its own.
    Server().Script(cEws, json::array({Probe(), cZones}));
    TFrmEWSProfile* F = Form();
    F->tsOptions->Visible = true;
    ByUrl(F);
    F->btnTest->Click();
    ASSERT_TRUE(F->btnOK->Enabled);
    Boxes();
    // OAuth is off: its fields are enabled here only to be typed into.
    for (TControl* C : std::initializer_list<TControl*>{F->edtOAuthClientAppID, F->edtOAuthClientSecret,
                                                        F->edtOAuthTokenEndpoint, F->cmbBxOAuthScope,
                                                        F->edtOAuthRedirectURI})
      C->Enabled = true;
    c.Do(F);
    // The two buttons are exact opposites here, in both enabled state and default role. At any
    // moment one of them is the next step for the user.
    EXPECT_EQ(F->btnOK->Enabled, c.OkStays);
    EXPECT_EQ(F->btnOK->Default, c.OkStays);
    EXPECT_EQ(F->btnTest->Default, !c.OkStays);
    EXPECT_EQ(F->btnTest->Enabled, !c.OkStays);
    F->Free();
  }
}

// A port no socket holds now: bound by the kernel's choice and released.
static int FreeLoopbackPort() {
  // The address structure is zeroed, so its port is 0 and bind lets the kernel pick one, which
  // getsockname then reads back. The result is 0 if either call fails. Once the socket is closed,
  // nothing reserves the port any more, so the caller has to be ready to find it taken.
  int LSock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t LLen = sizeof LAddr;
  int LPort = 0;
  if (bind(LSock, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) == 0 &&
      getsockname(LSock, reinterpret_cast<sockaddr*>(&LAddr), &LLen) == 0)
    LPort = ntohs(LAddr.sin_port);
  close(LSock);
  return LPort;
}

TEST_F(VclProfileEditor, RedirectTestMarksTheUriTestedUntilItChanges) {
  // The loopback listener is reached by the system's names.
  WinNetClearTestNames();
  TFrmEWSProfile* F = Form();
  String LMessage;
  // The outcome of this first click depends on whether something on the machine already uses the
  // port, so its box is thrown away below without being judged.
  F->spdBtnTestRedirectURI->Click();
  // The design-time URI: whether its port is free decides.
  const bool LFree = TKvOAuth::TestRedirectURL(F->edtOAuthRedirectURI->Text(), LMessage);
  Boxes();
  // The example text is not a usable redirect URI. The form has to show the reason given by
  // TestRedirectURL word for word and must not mark the URI as tested.
  F->edtOAuthRedirectURI->TypeText(_SEWSDefRedirectUri);
  F->spdBtnTestRedirectURI->Click();
  ASSERT_FALSE(TKvOAuth::TestRedirectURL(_SEWSDefRedirectUri, LMessage));
  EXPECT_EQ(Boxes(), std::vector<std::string>{"error: " + N(LMessage)});
  EXPECT_FALSE(F->RedirectURITested());
  (void)LFree;
  // A loopback URI on a free port (the kernel's choice, released again). A
  // port another test process takes meanwhile is busy: then another one.
  String LURI;
  std::vector<std::string> LBoxes;
  // Up to five ports are tried. Only the message that another process is using the port leads to a
  // new attempt; a success or any other error ends the loop and is judged below.
  for (int LTry = 0; LTry < 5; ++LTry) {
    LURI = u"http://localhost:" + IntToStr(FreeLoopbackPort()) + u"/profiletest";
    F->edtOAuthRedirectURI->TypeText(LURI);
    F->spdBtnTestRedirectURI->Click();
    LBoxes = Boxes();
    if (LBoxes.size() != 1 || LBoxes[0].find("being used by another process") == std::string::npos) break;
  }
  if (LBoxes.size() == 1 && LBoxes[0].rfind("info: ", 0) == 0) {
    EXPECT_EQ(LBoxes[0], "info: \"" + N(LURI) + "\" can be used a RedirectURI!");
    EXPECT_TRUE(F->RedirectURITested());
    // One more character makes it another URI, so the mark has to go at once and not only with the
    // next test.
    F->edtOAuthRedirectURI->TypeText(LURI + u"x");
    EXPECT_FALSE(F->RedirectURITested());
  } else {
    ADD_FAILURE() << "the loopback URI failed its test: " << (LBoxes.empty() ? "" : LBoxes[0]);
  }
  F->Free();
}

// Opens the dialog three times: cancelled after a change, confirmed after a passing trial, and
// with a session that cannot be read. The script set here serves the trial of the second run, as
// the first one makes none.
TEST_F(VclProfileEditor, ShowCopiesBackOnlyOnOKAndFreesTheFormWhenLoadingRaises) {
  Server().Script(cEws, json::array({Probe(), cZones}));
  Owner->SetUserAgent(u"Agent");
  Owner->Credentials()->SetUserName(u"before");
  // Cancel: nothing written, though the form was changed.
  SetFormUser([](TForm* AForm) {
    auto* F = dynamic_cast<TFrmEWSProfile*>(AForm);
    F->tsOptions->Visible = true;
    F->edtUserAgent->TypeText(u"Changed");
    F->Cancel->Click();
  });
  EXPECT_EQ(Vcl::ShowEWSProfileDlg(nullptr, Owner), mrCancel);
  EXPECT_EQ(N(Owner->UserAgent()), "Agent");
  // OK after a passing test.
  SetFormUser([this](TForm* AForm) {
    // ByUrl is not used here. This form is loaded from a session without a client id, so OAuth is
    // already off, and the helper's click would switch it on.
    auto* F = dynamic_cast<TFrmEWSProfile*>(AForm);
    F->tsOptions->Visible = true;
    F->edtUserAgent->TypeText(u"Changed");
    // Loaded without a client id: OAuth is off already.
    EXPECT_FALSE(F->chkBxOAuth->Checked);
    F->rdbtnServiceURL->Click();
    F->edtServiceURL->Focus();
    F->edtServiceURL->TypeText(Url());
    F->edtUsername->TypeText(u"u");
    F->edtPassword->TypeText(U16(cPassword));
    // The order is essential: OK is disabled until the test has passed, and pressing it is what
    // ends the dialog with mrOk and has the form copied to the session.
    F->btnTest->Click();
    F->btnOK->Click();
  });
  EXPECT_EQ(Vcl::ShowEWSProfileDlg(nullptr, Owner), mrOk);
  EXPECT_EQ(N(Owner->UserAgent()), "Changed");
  EXPECT_EQ(N(Owner->Credentials()->UserName()), "u");
  EXPECT_EQ(Owner->ServiceUrl(), Url());
  // The address edit showed its example: the address stays empty.
  EXPECT_EQ(N(Owner->AutodiscoverEMail()), "");
  Boxes();
  // A session whose reading raises: the error comes out, the form is freed
  // (LeakSanitizer) and never shown.
  bool LShown = false;
  SetFormUser([&](TForm*) { LShown = true; });
  TBadSession* LBad = New<TBadSession>(nullptr);
  // The form is created as a component of Owner before the session is loaded. The count has to be
  // the same after the error, otherwise a half-loaded form would stay attached to its owner.
  const Integer LBefore = Owner->ComponentCount();
  try {
    Vcl::ShowEWSProfileDlg(Owner, LBad);
    ADD_FAILURE() << "no error";
  } catch (const EInvalidOperation& e) {
    EXPECT_EQ(N(e.Message()), "unreadable");
  }
  EXPECT_FALSE(LShown);
  EXPECT_EQ(Owner->ComponentCount(), LBefore);
  KvFree(LBad);
}

TEST_F(VclProfileEditor, TrialLogonByAutodiscoverWritesTheUrlItFound) {
  Server().Script(cPox, json::array({{{"status", 200}, {"headers", json::object()}, {"validate", false}},
                                     {{"status", 200},
                                      {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
                                      {"template", "autodiscover-answer.xml"},
                                      {"vars", {{"name", "U"}, {"ews", Server().URL(cEws)}}},
                                      {"validate", false}}}));
  Server().Script(cEws, json::array({Probe(), cZones}));
  TFrmEWSProfile* F = Form();
  F->chkBxOAuth->Click();
  F->edtAutodiscoverEMail->Focus();
  F->edtAutodiscoverEMail->TypeText(u"u@example.test");
  F->edtUsername->TypeText(u"u");
  F->edtPassword->TypeText(U16(cPassword));
  F->tsOptions->Visible = true;
  F->chkBoxIgnoreUnknownCA->Click();
  F->chkBxIgnoreInvalidCommonName->Click();
  F->btnTest->Click();
  EXPECT_EQ(Boxes(), std::vector<std::string>{"info: " + N(_SEWSProfileOk)});
  // The URL that was found is put into the service URL edit although Autodiscover stays the chosen
  // way, so the user can see where the logon went.
  EXPECT_EQ(F->edtServiceURL->Text(), Url());
  EXPECT_TRUE(F->btnOK->Enabled);
  EXPECT_EQ(GTrials.Freed, 1);
  F->Free();
}

// The password grant's token, the proxy password and the secret appear in
// no log line, no message box and none of the stand-in's recorded requests
// beyond the token request's own form and the Authorization header. The
// logon goes through a proxy asking for Basic credentials, so it passes only
// when the typed proxy password reached the connection; a wrong one is
// refused there.
TEST_F(VclProfileEditor, TrialLogonWithAPasswordGrantTokenLeaksNoSecret) {
  // Starts capturing before the form exists, so that the whole run is covered, and is judged only
  // after both passes.
  KvLogTest::TLogCapture LLog;
  KvNetTest::TProxyPeer LProxy("pu", cProxyPassword);
  Server().Command({{"op", "token"},
                    {"path", cToken},
                    {"client_id", "app"},
                    {"client_secret", cSecret},
                    {"users", {{"u@example.test", cPassword}}},
                    {"token", "tok-\xC3\xA4"}});
  std::vector<std::string> LSecrets = {cPassword, cSecret, "tok-\xC3\xA4-1"};
  for (const std::string& p : {cProxyPassword, cWrongProxyPassword}) {
    LSecrets.push_back(p);
    // As a Proxy-Authorization header would carry it.
    LSecrets.push_back(KvEncodeBase64(AnsiString("pu:" + p)).Bytes());
  }
  // The wrong password goes first. Its failure shows that the proxy really checks, which gives the
  // success of the second pass its meaning.
  for (const std::string& LProxyPassword : {cWrongProxyPassword, cProxyPassword}) {
    const bool LRight = LProxyPassword == cProxyPassword;
    SCOPED_TRACE(LRight ? "right proxy password" : "wrong proxy password");
    // Counters and request log are emptied for each pass, so the expectations below speak of one
    // logon only and the log of the refused pass can be compared with zero.
    GTrials = {};
    Server().Log(true);
    Server().Script(cEws, json::array({Probe(), cZones}));
    TFrmEWSProfile* F = Form();
    F->cmbBxOAuthGrandType->Select(1);
    F->rdbtnServiceURL->Click();
    F->edtServiceURL->Focus();
    F->edtServiceURL->TypeText(Url());
    F->edtUsername->TypeText(u"u@example.test");
    F->edtPassword->TypeText(U16(cPassword));
    F->edtOAuthClientAppID->TypeText(u"app");
    F->edtOAuthClientSecret->TypeText(U16(cSecret));
    F->edtOAuthTokenEndpoint->TypeText(u"https://login.example.test" + U16(cToken));
    // The password grant does without a redirect URI, so an empty one must not stop the test
    // before the logon.
    F->edtOAuthRedirectURI->TypeText(u"");
    F->tsOptions->Visible = true;
    // "Proxy" checks the proxy box, which enables its edits.
    F->cmbBxAccessType->Select(2);
    ASSERT_TRUE(F->chkBxUseProxy->Checked);
    F->edtProxyServer->TypeText(U16(LProxy.Address()));
    F->edtProxyUsername->TypeText(u"pu");
    F->edtProxyPassword->TypeText(U16(LProxyPassword));
    F->btnTest->Click();
    const auto LBoxes = Boxes();
    ASSERT_EQ(LBoxes.size(), 1u);
    if (LRight) {
      EXPECT_EQ(LBoxes[0], "info: " + N(_SEWSProfileOk));
      EXPECT_TRUE(F->btnOK->Enabled);
      EXPECT_EQ(GTrials.ProxyAtLogon, "2 " + LProxy.Address() + " pu " + cProxyPassword);
    } else {
      EXPECT_EQ(LBoxes[0].rfind("error: ", 0), 0u) << LBoxes[0];
      EXPECT_FALSE(F->btnOK->Enabled);
      // The refused trial never got as far as AfterLogon, so the text is still empty from the
      // reset at the top of the pass.
      EXPECT_EQ(GTrials.ProxyAtLogon, "");
    }
    EXPECT_EQ(GTrials.Made, 1);
    EXPECT_EQ(GTrials.Freed, 1);
    for (const auto& b : LBoxes)
      for (const auto& s : LSecrets) EXPECT_EQ(b.find(s), std::string::npos) << b;
    // A successful pass leaves at least three requests: one for the token and one for each of the
    // two scripted EWS answers.
    json L = Server().Log(true);
    // Refused at the proxy, nothing reaches the stand-in.
    if (LRight)
      EXPECT_GE(L.size(), 3u);
    else
      EXPECT_EQ(L.size(), 0u) << L.dump();
    // Works on a copy of each entry and strips the places where a secret belongs: the
    // Authorization header, the decoded form and the raw body of the token request. Whatever is
    // left must not contain one.
    for (json e : L) {
      json h = json::array();
      for (auto& x : e["headers"])
        if (x[0].get<std::string>() != "Authorization") h.push_back(x);
      e["headers"] = h;
      e.erase("form");
      if (e.contains("path") && e["path"] == cToken) e.erase("body");
      const std::string LEntry = e.dump(-1, ' ', false, json::error_handler_t::replace);
      for (const auto& s : LSecrets) EXPECT_EQ(LEntry.find(s), std::string::npos) << LEntry;
    }
    F->Free();
  }
  LLog.ExpectNone(LSecrets);
}

// After the main logon the trial opens each additional mailbox in list order. The first one that
// fails ends the trial, is named in the message and keeps OK disabled.
TEST_F(VclProfileEditor, AdditionalMailboxesOpenInOrderAndTheFirstFailureStops) {
  json LBox = {{"name", "U"}, {"folders", {{"msgfolderroot", {{"id", "root"}}}}}};
  json LGone = {{"name", "Gone"}, {"nonexistent", true}};
  Server().Command({{"op", "mailboxes"},
                    {"mailboxes", {{"u@example.test", LBox}, {"shared@example.test", LBox}, {"gone@example.test", LGone}, {"later@example.test", LGone}}},
                    {"owner", "u@example.test"}});
  struct TCase {
    // Boxes is what gets added to the list, and Box is the address expected in the error, empty if
    // the trial should pass. In the second case later@ would fail too, but gone@ comes before it;
    // the third case turns the two around.
    std::vector<const char16_t*> Boxes;
    std::string Box;
  };
  for (const TCase& c : {TCase{{u"shared@example.test"}, ""},
                         TCase{{u"shared@example.test", u"gone@example.test", u"later@example.test"},
                               "gone@example.test"},
                         TCase{{u"later@example.test", u"gone@example.test"}, "later@example.test"}}) {
    SCOPED_TRACE(c.Box);
    Server().Script(cEws, json::array({Probe(), cZones}));
    TFrmEWSProfile* F = Form();
    F->tsAdvanced->Visible = true;
    for (const char16_t* b : c.Boxes) {
      F->edtAdditionalMailbox->TypeText(b);
      F->btnAddAdditionalMailbox->Click();
    }
    ByUrl(F);
    F->btnTest->Click();
    const auto LBoxes = Boxes();
    ASSERT_EQ(LBoxes.size(), 1u);
    if (c.Box.empty()) {
      EXPECT_EQ(LBoxes[0], "info: " + N(_SEWSProfileOk));
      EXPECT_TRUE(F->btnOK->Enabled);
    } else {
      // rfind from position 0 compared with 0 means "starts with". The fixed beginning names the
      // mailbox, and the server's error code is then looked for anywhere in the text.
      EXPECT_EQ(LBoxes[0].rfind("error: Failed to open the additional store \"" + c.Box +
                                    "\"\r\nThe following error occurred while trying to open the mailbox: ",
                                0),
                0u)
          << LBoxes[0];
      EXPECT_NE(LBoxes[0].find("ErrorNonExistentMailbox"), std::string::npos) << LBoxes[0];
      EXPECT_FALSE(F->btnOK->Enabled);
    }
    // Turns the GetFolder requests into a string of letters: g for gone@, l for later@ and s for
    // anything else. The shared mailbox asks twice, so success gives "ss", a failure after it
    // gives "ssg" with no l, and a failure of the very first mailbox gives just "l".
    std::string LAsked;
    for (auto& e : Server().Log(true))
      if (e["operation"] == "GetFolder") LAsked += e["body"].get<std::string>().find("gone@") != std::string::npos ? "g" : e["body"].get<std::string>().find("later@") != std::string::npos ? "l"
                                                                                                                                                                                            : "s";
    // A store's root: by its distinguished id, then by the id found.
    EXPECT_EQ(LAsked, c.Box.empty() ? "ss" : c.Box == "gone@example.test" ? "ssg"
                                                                          : "l");
    // The counters run on over the three passes, so they are compared with each other and not with
    // fixed numbers. A trial that failed on a mailbox was already logged on and has to be logged
    // off as well before it is freed.
    EXPECT_EQ(GTrials.LoggedOff, GTrials.Made);
    EXPECT_EQ(GTrials.Freed, GTrials.Made);
    EXPECT_EQ(GTrials.FreedActive, 0);
    F->Free();
  }
}

}  // namespace
