// The FireMonkey profile editor as a headless form, where it differs from
// the VCL one: no Advanced page and no redirect buttons, a scope chosen from
// the list only, every OAuth field a change that counts, the redirect URI
// tested on every Test; and its trial logon against the EWS stand-in.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EWSTestSession.h"
#include "FMX.fKvEWSProfile.h"
#include "FormsBoxes.h"
#include "KvEwsStandIn.h"
#include "KvLogTestTools.h"
#include "KvLoopbackServer.h"
#include "WinNet.h"
#include "uKvBase64.h"
#include "uKvHTTPClient_OAuth.h"

namespace {

using namespace Korvane;
using Korvane::Fmx::TFrmEWSProfile;
using nlohmann::json;

std::string N(const String& AText) { return KvTestN(AText); }
String U16(const std::string& AText) { return Utf8ToString(AText); }

const char* cEws = "/EWS/Exchange.asmx";
const char* cToken = "/tenant/oauth2/v2.0/token";
const std::string cPassword = "p\xC3\xA4ss&=+ \xF0\x9F\x94\x91";
const std::string cSecret =
    "s\xC3\xA9"
    "cret/+%=";
// The loopback proxy takes only letters, digits and "-._" in its passwords.
const std::string cProxyPassword = "proxy-Pw.9_zq";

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
const json cZones = {{"status", 200},
                     {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
                     {"template", "servertimezones-answer.xml"},
                     {"vars", {{"zones", "<t:TimeZoneDefinition Id=\"UTC\" Name=\"(UTC) Coordinated Universal Time\"/>"}}}};

struct TTrialCount {
  int Made = 0, Freed = 0, FreedActive = 0, LoggedOff = 0;
  // Access type, proxy server, user and password the session logged on with.
  std::string ProxyAtLogon;
};
TTrialCount GTrials;

class TFmxTrialSession : public TKvEWSCustomSession {
 public:
  KV_CLASS(TFmxTrialSession, TKvEWSCustomSession, u"ProfileEditorStandInTest")
  explicit TFmxTrialSession(TComponent* AOwner) : TKvEWSCustomSession(AOwner) {
    ++GTrials.Made;
    AfterLogoff = [](TObject*) { ++GTrials.LoggedOff; };
    AfterLogon = [this](TObject*) {
      GTrials.ProxyAtLogon = std::to_string(static_cast<int>(AccessType())) + " " + N(ProxyServer()) + " " +
                             N(ProxyCredentials()->UserName()) + " " + N(ProxyCredentials()->Password());
    };
    for (TKvHTTPTimeOuts* T : {DiscoveryTimeOuts(), TimeOuts()}) {
      T->SetConnectTimeOut(120000);
      T->SetSendTimeOut(120000);
      T->SetReceiveTimeOut(120000);
    }
  }
  void BeforeDestruction() override {
    TKvEWSCustomSession::BeforeDestruction();
    ++GTrials.Freed;
    if (Active()) ++GTrials.FreedActive;
  }
};

class TFmxBadSession : public TKvEWSCustomSession {
 public:
  KV_CLASS(TFmxBadSession, TKvEWSCustomSession, u"ProfileEditorStandInTest")
  using TKvEWSCustomSession::TKvEWSCustomSession;
  TKvCredentials* GetCredentials() override { throw EInvalidOperation(u"unreadable"); }
};

class FmxProfileEditor : public TKvEwsStandInTest {
 protected:
  void SetUp() override {
    TKvEwsStandInTest::SetUp();
    GTrials = {};
    const int p = Server().HttpsPort();
    WinNetSetTestNames({{"login.example.test", p}, {"127.0.0.1", p}});
    TKvHTTPTransportSession::SetProcessCAFile(U16(Server().CAFile()));
    Fmx::SetEWSProfileTrialSessionFactory([](TComponent* AOwner) { return New<TFmxTrialSession>(AOwner); });
    KvShownMessageBoxes();
    Owner = New<TKvEWSCustomSession>(nullptr);
  }
  void TearDown() override {
    SetFormUser(nullptr);
    Fmx::SetEWSProfileTrialSessionFactory(nullptr);
    KvFree(Owner);
    KvFree(Container);
    TKvHTTPTransportSession::SetProcessCAFile(u"");
    WinNetClearTestNames();
    TKvEwsStandInTest::TearDown();
  }
  TFrmEWSProfile* Form() {
    TFrmEWSProfile* F = New<TFrmEWSProfile>(Owner);
    F->Show();
    return F;
  }
  static std::vector<std::string> Boxes() {
    std::vector<std::string> r;
    for (auto& b : KvShownMessageBoxes()) r.push_back(std::string(b.Kind == mbkError ? "error: " : "info: ") + N(b.Text));
    return r;
  }
  String Url() { return U16(Server().URL(cEws)); }
  // A form loaded from a session that logs on to the stand-in by its URL,
  // with OAuth off.
  void ByUrl(TFrmEWSProfile* F) {
    // Chosen at design time, but its edit is enabled by the click.
    F->rdbtnServiceURL->Click();
    F->edtServiceURL->Focus();
    F->edtServiceURL->TypeText(Url());
    F->chkBxCredentials->Click();
    F->edtUsername->TypeText(u"u");
    F->edtPassword->TypeText(U16(cPassword));
    F->chkBxOAuth->Click();
  }
  TKvEWSCustomSession* Owner = nullptr;
  TKvEWSProfileCustomContainer* Container = nullptr;
};

TEST_F(FmxProfileEditor, OpensWithoutTheVclPartsAndWithTheExamples) {
  for (bool LWithContainer : {false, true}) {
    SCOPED_TRACE(LWithContainer);
    if (LWithContainer) {
      Container = New<TKvEWSProfileCustomContainer>(nullptr);
      Owner->SetProfileContainer(Container);
    }
    TFrmEWSProfile* F = Form();
    EXPECT_EQ(F->pcMain->PageCount(), 2);
    EXPECT_EQ(F->pcMain->ActivePage, F->tsConnection);
    EXPECT_FALSE(F->tsOptions->Visible);
    ASSERT_EQ(F->cmbBxOAuthGrandType->Items()->Count(), 3);
    EXPECT_EQ(F->cmbBxOAuthGrandType->Items()->Strings(0), _SEWSAuthorizeItem);
    EXPECT_EQ(F->cmbBxOAuthGrandType->Items()->Strings(1), _SEWSPasswordItem);
    EXPECT_EQ(F->cmbBxOAuthGrandType->Items()->Strings(2), _SEWSClientCredentialsItem);
    EXPECT_EQ(F->edtAutodiscoverEMail->Text(), _SEWSDefAutoDiscover);
    EXPECT_EQ(F->edtAutodiscoverEMail->FontColor, Fmx::claDarkGray);
    EXPECT_EQ(F->edtServiceURL->Text(), _SEWSDefServiceUrl);
    EXPECT_EQ(F->edtServiceURL->FontColor, Fmx::claDarkGray);
    EXPECT_EQ(F->lblPasswordNote->Visible, !LWithContainer);
    EXPECT_EQ(F->chkBxStoreCredentials->Visible, LWithContainer);
    EXPECT_EQ(F->chkBoxStoreProxyCredentials->Visible, LWithContainer);
    // The design-time choice stays: only the VCL form checks Autodiscover.
    EXPECT_TRUE(F->rdbtnServiceURL->Checked);
    EXPECT_FALSE(F->chkBxCredentials->Checked);
    EXPECT_EQ(N(F->edtOAuthRedirectURI->Text()), "");
    EXPECT_EQ(N(F->grpOAuth->Caption), "OAuth");
    EXPECT_EQ(N(F->grpCredentials->Caption), "Credentials");
    EXPECT_EQ(N(F->lblOAuthGrandType->Caption), "Grant type:");
    EXPECT_EQ(N(F->lblOAuthClientAppID->Caption), "Client App Id:");
    EXPECT_EQ(N(F->lblOAuthScope->Caption), "Scope:");
    EXPECT_EQ(F->cmbBxOAuthScope->ItemIndex(), 0);
    EXPECT_FALSE(F->btnOK->Enabled);
    EXPECT_TRUE(F->btnTest->Default);
    F->Free();
  }
}

TEST_F(FmxProfileEditor, LoadsAndWritesBackTheScopeAsAListEntry) {
  struct TCase {
    const char* Scope;
    Integer Index;
  };
  for (const TCase& c : {TCase{"https://outlook.office365.com/EWS.AccessAsUser.All", 2},
                         TCase{"https://outlook.office365.com/.default", 0}, TCase{"https://other.test/x", -1},
                         TCase{"HTTPS://OUTLOOK.OFFICE365.COM/.DEFAULT", -1}}) {
    SCOPED_TRACE(c.Scope);
    TKvEWSCustomSession* S = New<TKvEWSCustomSession>(nullptr);
    S->OAuth()->SetAppID(u"app");
    S->OAuth()->SetScope(U16(c.Scope));
    S->Credentials()->SetUserName(u"CORP\\ann\\x");
    Integer LIndex = -2;
    std::string LUser;
    SetFormUser([&](TForm* AForm) {
      auto* F = dynamic_cast<TFrmEWSProfile*>(AForm);
      LIndex = F->cmbBxOAuthScope->ItemIndex();
      LUser = N(F->edtDomain->Text()) + "|" + N(F->edtUsername->Text());
      // Written back: the selected entry, or nothing without one.
      F->CopyToSession(S);
    });
    EXPECT_EQ(Fmx::ShowEWSProfileDlg(Owner, S), mrCancel);
    EXPECT_EQ(LIndex, c.Index);
    EXPECT_EQ(LUser, "CORP|ann\\x");
    EXPECT_EQ(N(S->OAuth()->Scope()), c.Index < 0 ? "" : c.Scope);
    KvFree(S);
  }
}

TEST_F(FmxProfileEditor, RulesWhereTheFmxFormDiffers) {
  auto State = [](TFrmEWSProfile* F) {
    return std::string(F->chkBxCredentials->Checked ? "cred " : "- ") + (F->chkBxImpersonation->Checked ? "imp " : "- ") +
           (F->rdBtnAutodiscover->Checked ? "auto " : "url ") + std::to_string(F->cmbBxOAuthGrandType->ItemIndex());
  };
  struct TCase {
    const char* Name;
    std::function<void(TFrmEWSProfile*)> Do;
    std::string Raised, Expected;
  };
  const std::vector<TCase> LCases = {
      {"a plain clear selects Authorize",
       [](TFrmEWSProfile* F) {
         F->cmbBxOAuthGrandType->Select(2);
         F->chkBxCredentials->Click();
         F->chkBxCredentials->Click();
       },
       "", "- imp url 0"},
      {"the password grant keeps the credentials",
       [](TFrmEWSProfile* F) {
         F->cmbBxOAuthGrandType->Select(1);
         F->chkBxCredentials->Click();
       },
       N(_SEWSCredentialsRequiredPG), "cred - url 1"},
      {"client credentials keep the address",
       [](TFrmEWSProfile* F) {
         F->rdBtnAutodiscover->Click();
         F->edtAutodiscoverEMail->Focus();
         F->edtAutodiscoverEMail->TypeText(u"a@x.test");
         F->cmbBxOAuthGrandType->Select(2);
         EXPECT_EQ(N(F->edtAutodiscoverEMail->Text()), "a@x.test");
       },
       "", "- imp url 2"},
      {"impersonation required by the client credentials grant",
       [](TFrmEWSProfile* F) {
         F->cmbBxOAuthGrandType->Select(2);
         F->chkBxImpersonation->Click();
       },
       N(_SEWSClientCredentialsGrantSMTPRequired), "- imp url 2"},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(c.Name);
    TFrmEWSProfile* F = Form();
    std::string LRaised;
    try {
      c.Do(F);
    } catch (const EArgumentException& e) {
      LRaised = N(e.Message());
    }
    EXPECT_EQ(LRaised, c.Raised);
    EXPECT_EQ(State(F), c.Expected);
    EXPECT_EQ(F->edtUsername->Enabled, F->chkBxCredentials->Checked);
    F->Free();
  }
}

TEST_F(FmxProfileEditor, TestChecksWhereTheFmxFormDiffersWithoutALogon) {
  const String cBadURI = u"localhost/no scheme";
  String LRedirectMessage;
  ASSERT_FALSE(TKvOAuth::TestRedirectURL(cBadURI, LRedirectMessage));
  auto Filled = [&](TFrmEWSProfile* F) {
    F->cmbBxOAuthGrandType->Select(0);
    F->edtOAuthClientAppID->TypeText(u"app");
    F->edtOAuthAuthorizationEndpoint->TypeText(u"https://login.example.test/a");
    F->edtOAuthRedirectURI->TypeText(cBadURI);
  };
  struct TCase {
    const char* Name;
    std::function<void(TFrmEWSProfile*)> Do;
    std::string Message;
  };
  const std::vector<TCase> LCases = {
      {"no scope selected",
       [&](TFrmEWSProfile* F) {
         Filled(F);
         F->cmbBxOAuthScope->SetItemIndex(-1);
       },
       N(_SEWSNoScope)},
      {"the redirect uri tested on every test", Filled,
       "The specified RedirectURI is invalid.\r\n" + N(LRedirectMessage)},
      {"the example is no redirect uri",
       [&](TFrmEWSProfile* F) {
         Filled(F);
         F->edtOAuthRedirectURI->TypeText(u"");
         F->edtOAuthRedirectURI->Focus();
         F->edtId->Enabled = true;
         F->edtId->Focus();
         EXPECT_EQ(F->edtOAuthRedirectURI->Text(), _SEWSDefRedirectUri);
       },
       N(_SEWSNoRedirectURI)},
      {"autodiscover: example token endpoint", [](TFrmEWSProfile* F) { F->rdBtnAutodiscover->Click(); },
       N(_SEWSNoTokenEndpoint)},
      {"autodiscover without OAuth and password",
       [](TFrmEWSProfile* F) {
         F->rdBtnAutodiscover->Click();
         F->chkBxOAuth->Click();
       },
       N(_SEWSCredentialsRequiredAD)},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(c.Name);
    TFrmEWSProfile* F = Form();
    c.Do(F);
    F->btnTest->Click();
    // The redirect test runs each time.
    if (std::string(c.Name) == "the redirect uri tested on every test") {
      EXPECT_EQ(Boxes(), std::vector<std::string>{"error: " + c.Message});
      F->btnTest->Click();
    }
    EXPECT_EQ(Boxes(), std::vector<std::string>{"error: " + c.Message});
    EXPECT_FALSE(F->btnOK->Enabled);
    F->Free();
  }
  EXPECT_EQ(GTrials.Made, 0);
  EXPECT_TRUE(Server().Log(true).empty());
}

TEST_F(FmxProfileEditor, EveryOAuthFieldButTheScopeCountsAsAChange) {
  struct TCase {
    const char* Name;
    std::function<void(TFrmEWSProfile*)> Do;
    bool OkStays;
  };
  const std::vector<TCase> LCases = {
      {"the client id", [](TFrmEWSProfile* F) { F->edtOAuthClientAppID->TypeText(u"x"); }, false},
      {"the client secret", [](TFrmEWSProfile* F) { F->edtOAuthClientSecret->TypeText(u"x"); }, false},
      {"the redirect uri", [](TFrmEWSProfile* F) { F->edtOAuthRedirectURI->TypeText(u"http://localhost:1/x"); },
       false},
      {"the auth endpoint", [](TFrmEWSProfile* F) { F->edtOAuthAuthorizationEndpoint->TypeText(u"https://a"); }, false},
      {"the token endpoint", [](TFrmEWSProfile* F) { F->edtOAuthTokenEndpoint->TypeText(u"https://t"); }, false},
      {"the user name", [](TFrmEWSProfile* F) { F->edtUsername->TypeText(u"v"); }, false},
      {"the scope", [](TFrmEWSProfile* F) { F->cmbBxOAuthScope->Select(1); }, true},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(c.Name);
    Server().Script(cEws, json::array({Probe(), cZones}));
    TFrmEWSProfile* F = Form();
    ByUrl(F);
    F->btnTest->Click();
    ASSERT_EQ(Boxes(), std::vector<std::string>{"info: " + N(_SEWSProfileOk)});
    ASSERT_TRUE(F->btnOK->Enabled);
    EXPECT_EQ(F->edtServiceURL->Text(), Url());
    for (TControl* C : std::initializer_list<TControl*>{F->edtOAuthClientAppID, F->edtOAuthClientSecret,
                                                        F->edtOAuthRedirectURI, F->edtOAuthAuthorizationEndpoint,
                                                        F->edtOAuthTokenEndpoint, F->cmbBxOAuthScope})
      C->Enabled = true;
    c.Do(F);
    EXPECT_EQ(F->btnOK->Enabled, c.OkStays);
    EXPECT_EQ(F->btnTest->Default, !c.OkStays);
    F->Free();
  }
  EXPECT_EQ(GTrials.Freed, GTrials.Made);
  EXPECT_EQ(GTrials.LoggedOff, GTrials.Made);
  EXPECT_EQ(GTrials.FreedActive, 0);
}

// Through a proxy asking for Basic credentials, typed into the form.
TEST_F(FmxProfileEditor, PasswordGrantTrialLogonConfirmsAndLeaksNoSecret) {
  KvLogTest::TLogCapture LLog;
  KvNetTest::TProxyPeer LProxy("pu", cProxyPassword);
  Server().Command({{"op", "token"},
                    {"path", cToken},
                    {"client_id", "app"},
                    {"client_secret", cSecret},
                    {"users", {{"u@example.test", cPassword}}},
                    {"token", "tok-\xC3\xA4"}});
  Server().Script(cEws, json::array({Probe(), cZones}));
  Owner->SetServiceUrl(Url());
  Owner->Credentials()->SetUserName(u"u@example.test");
  Owner->Credentials()->SetPassword(U16(cPassword));
  TKvOAuth* O = Owner->OAuth();
  O->SetAppID(u"app");
  O->SetClientSecret(U16(cSecret));
  O->SetGrantType(oagtPassword);
  O->SetScope(u"https://outlook.office365.com/.default");
  O->SetTokenEndpoint(u"https://login.example.test" + U16(cToken));
  std::vector<std::string> LBoxes;
  SetFormUser([&](TForm* AForm) {
    auto* F = dynamic_cast<TFrmEWSProfile*>(AForm);
    F->tsOptions->Visible = true;
    // "Proxy" checks the proxy box, which enables its edits.
    F->cmbBxAccessType->Select(2);
    ASSERT_TRUE(F->chkBxUseProxy->Checked);
    F->edtProxyServer->TypeText(U16(LProxy.Address()));
    F->edtProxyUsername->TypeText(u"pu");
    F->edtProxyPassword->TypeText(U16(cProxyPassword));
    F->btnTest->Click();
    LBoxes = Boxes();
    if (F->btnOK->Enabled) F->btnOK->Click();
  });
  EXPECT_EQ(Fmx::ShowEWSProfileDlg(nullptr, Owner), mrOk);
  EXPECT_EQ(LBoxes, std::vector<std::string>{"info: " + N(_SEWSProfileOk)});
  EXPECT_EQ(GTrials.Freed, 1);
  EXPECT_EQ(GTrials.LoggedOff, 1);
  EXPECT_EQ(N(Owner->OAuth()->AppID()), "app");
  EXPECT_FALSE(Owner->PasswordDialog());
  EXPECT_EQ(GTrials.ProxyAtLogon, "2 " + LProxy.Address() + " pu " + cProxyPassword);
  EXPECT_EQ(N(Owner->ProxyCredentials()->Password()), cProxyPassword);
  // The last one as a Proxy-Authorization header would carry it.
  const std::vector<std::string> LSecrets = {cPassword, cSecret, "tok-\xC3\xA4-1", cProxyPassword,
                                             KvEncodeBase64(AnsiString("pu:" + cProxyPassword)).Bytes()};
  LLog.ExpectNone(LSecrets);
  json L = Server().Log(true);
  ASSERT_GE(L.size(), 3u);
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
}

TEST_F(FmxProfileEditor, AFailedLogonLeavesOKDisabledAndLoadingErrorsFreeTheForm) {
  Server().Script(cEws, json::array({{{"status", 500}, {"headers", {{"Content-Type", "text/plain"}}}, {"body", "no"}}}));
  TFrmEWSProfile* F = Form();
  ByUrl(F);
  F->btnTest->Click();
  const auto LBoxes = Boxes();
  ASSERT_EQ(LBoxes.size(), 1u);
  EXPECT_EQ(LBoxes[0].rfind("error: ", 0), 0u) << LBoxes[0];
  EXPECT_FALSE(F->btnOK->Enabled);
  EXPECT_EQ(GTrials.Freed, 1);
  F->Free();

  bool LShown = false;
  SetFormUser([&](TForm*) { LShown = true; });
  TFmxBadSession* LBad = New<TFmxBadSession>(nullptr);
  const Integer LBefore = Owner->ComponentCount();
  EXPECT_THROW(Fmx::ShowEWSProfileDlg(Owner, LBad), EInvalidOperation);
  EXPECT_FALSE(LShown);
  EXPECT_EQ(Owner->ComponentCount(), LBefore);
  KvFree(LBad);
}

}  // namespace
