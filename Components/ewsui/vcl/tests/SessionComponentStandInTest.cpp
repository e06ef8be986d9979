// The VCL session component against the EWS stand-in: the wait cursor of a
// logon that passes and of one that fails, the profile chosen in the name
// dialog during a logon, and new items by folder in the own mailbox, in
// another's reached as a delegate and in another's opened under
// impersonation.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "EWSItemStandIn.h"
#include "FormsBoxes.h"
#include "VCL.fKvEWSProfile.h"
#include "VCL.fKvEWSProfileName.h"
#include "VCL.fKvEWSProperties.h"
#include "VCL.uKvEWSSession.h"
#include "uKvEWSProfiles.h"

namespace {

using namespace Korvane;
using nlohmann::json;

std::string N(const String& AText) { return KvTestN(AText); }
String U16(const std::string& AText) { return Utf8ToString(AText); }

const char* cOther = "other@example.test";

// Counts the logon's calls of the wait cursor, then lets the component do
// its own.
class TCountingSession : public Vcl::TKvEWSSession {
 public:
  KV_CLASS(TCountingSession, Vcl::TKvEWSSession, u"SessionComponentStandInTest")
  using Vcl::TKvEWSSession::TKvEWSSession;
  void SetWaitCursor(bool AValue) override {
    Calls.push_back(AValue);
    Vcl::TKvEWSSession::SetWaitCursor(AValue);
  }
  std::vector<bool> Calls;
};

// The body of the last GetFolder request that names the distinguished
// folder AId ("" when none did): the first store of a session asks for its
// own Inbox once to learn its address.
std::string Distinguished(const TKvStandInRequests& ARequests, const std::string& AId) {
  std::string LBody;
  for (auto& r : ARequests)
    if (r.first == "GetFolder" && r.second.find("<t:DistinguishedFolderId Id=\"" + AId + "\"") != std::string::npos)
      LBody = r.second;
  return LBody;
}

json Probe() {
  return {{"status", 200},
          {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
          {"template", "convertid-answer.xml"},
          {"vars",
           {{"header",
             "<s:Header><h:ServerVersionInfo MajorVersion=\"15\" MinorVersion=\"2\" Version=\"Exchange2016\" "
             "xmlns:h=\"http://schemas.microsoft.com/exchange/services/2006/types\"/></s:Header>"}}}};
}
json Zones() {
  return {{"status", 200},
          {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
          {"template", "servertimezones-answer.xml"},
          {"vars", {{"zones", "<t:TimeZoneDefinition Id=\"UTC\" Name=\"(UTC) Coordinated Universal Time\"/>"}}}};
}

// A mailbox with the folders of every distinguished kind the component
// knows, ids prefixed by APrefix.
json Box(const std::string& AName, const std::string& APrefix) {
  json f = json::object();
  for (const char* k : {"drafts", "inbox", "outbox", "notes", "sentitems"})
    f[k] = {{"id", APrefix + k}, {"kind", "Folder"}};
  f["calendar"] = {{"id", APrefix + "calendar"}, {"kind", "CalendarFolder"}};
  f["contacts"] = {{"id", APrefix + "contacts"}, {"kind", "ContactsFolder"}};
  f["tasks"] = {{"id", APrefix + "tasks"}, {"kind", "TasksFolder"}};
  return {{"name", AName}, {"folders", f}};
}

class VclSessionStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    Server().Reset();
    TKvHTTPTransportSession::SetProcessCAFile(U16(Server().CAFile()));
    KvShownMessageBoxes();
    Screen()->SetCursor(crArrow);
    Screen()->CursorHistory.clear();
  }
  void TearDown() override {
    SetFormUser(nullptr);
    KvFree(S);
    KvFree(C);
    if (!FDir.empty()) std::filesystem::remove_all(FDir);
    TKvHTTPTransportSession::SetProcessCAFile(u"");
    Screen()->SetCursor(crDefault);
    Server().Reset();
  }
  TKvEwsStandIn& Server() { return TKvEwsStandIn::Get(); }
  String Url() { return U16(Server().URL(cKvEwsStandInPath)); }
  TCountingSession* NewSession() {
    auto* R = New<TCountingSession>(nullptr);
    R->SetPasswordDialog(false);
    R->Credentials()->SetUserName(u"u");
    R->Credentials()->SetPassword(u"secret");
    return R;
  }
  // S logged on by URL, with the mailbox model: the user's own mailbox and
  // another's.
  void LogOn() {
    S = NewSession();
    S->SetServiceUrl(Url());
    Server().Script(cKvEwsStandInPath, json::array({Probe(), Zones()}));
    S->SetActive(true);
    KvStandInRequests();
    Server().Command({{"op", "mailboxes"},
                      {"mailboxes", {{"u@example.test", Box("U", "")}, {cOther, Box("Other", "o-")}}},
                      {"owner", "u@example.test"}});
  }
  void FileStore() {
    FDir = std::filesystem::temp_directory_path() / ("kv-session-" + std::to_string(getpid()));
    std::filesystem::create_directories(FDir);
    C = New<TKvEWSProfileConfigFileContainer>(nullptr);
    C->SetFilename(U16((FDir / "Profiles.config").string()));
  }
  TCountingSession* S = nullptr;
  TKvEWSProfileConfigFileContainer* C = nullptr;
  std::filesystem::path FDir;
};

TEST_F(VclSessionStandIn, ALogonShowsTheHourglassOnceAlsoWhenItFails) {
  const struct {
    const char* Name;
    bool Passes;
  } cases[] = {{"passes", true}, {"the probe fails", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Screen()->CursorHistory.clear();
    KvFree(S);
    S = NewSession();
    S->SetServiceUrl(Url());
    Server().Script(cKvEwsStandInPath, c.Passes ? json::array({Probe(), Zones()})
                                                : json::array({{{"status", 500}, {"body", "broken"}}}));
    bool LRaised = false;
    try {
      S->SetActive(true);
    } catch (const Exception&) {
      LRaised = true;
    }
    Server().Log(true);
    EXPECT_EQ(LRaised, !c.Passes);
    EXPECT_EQ(S->Active(), c.Passes);
    EXPECT_EQ(S->Calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(S->CursorCount(), 0);
    EXPECT_EQ(Screen()->CursorHistory, (std::vector<TCursor>{crHourGlass, crArrow}));
    EXPECT_EQ(Screen()->Cursor(), crArrow);
    if (c.Passes) S->SetActive(false);
  }
}

TEST_F(VclSessionStandIn, ALogonWithoutAProfileNameLetsTheUserChooseOne) {
  FileStore();
  {
    TCountingSession* P = NewSession();
    P->SetServiceUrl(u"https://127.0.0.1:1/nowhere/Exchange.asmx");
    C->SaveProfile(P, u"Elsewhere");
    P->SetServiceUrl(Url());
    C->SaveProfile(P, u"Stand-in \U0001F600");
    KvFree(P);
  }
  C->SetDefaultProfileName(u"");
  C->SetPromptForProfile(true);
  S = NewSession();
  S->SetProfileContainer(C);
  std::string LOffered;
  std::vector<std::string> LShown;
  SetFormUser([&](TForm* F) {
    LShown.push_back(N(F->ClassName()));
    auto* D = dynamic_cast<Vcl::TFrmEWSProfileName*>(F);
    if (!D) return;
    for (Integer i = 0; i < D->cmbBoxProfiles->Items()->Count(); ++i)
      LOffered += (i ? "," : "") + N(D->cmbBoxProfiles->Items()->Strings(i));
    D->cmbBoxProfiles->Select(1);
    D->btnOK->Click();
  });
  Server().Script(cKvEwsStandInPath, json::array({Probe(), Zones()}));
  S->SetActive(true);
  EXPECT_EQ(LShown, std::vector<std::string>{"TFrmEWSProfileName"});
  EXPECT_EQ(LOffered, "Elsewhere,Stand-in \xF0\x9F\x98\x80");
  EXPECT_TRUE(S->Active());
  EXPECT_EQ(S->ServiceUrl(), Url());
  EXPECT_EQ(KvStandInOperations(KvStandInRequests()), "ConvertId GetServerTimeZones");
  S->SetActive(false);
  // Cancel there: no profile, and the logon says so.
  SetFormUser([](TForm* F) { F->KeyDown(VK_ESCAPE); });
  try {
    S->SetActive(true);
    ADD_FAILURE() << "no error";
  } catch (const Exception& E) {
    EXPECT_EQ(N(E.Message()), "No profile selected!");
  }
  EXPECT_FALSE(S->Active());
  EXPECT_EQ(S->Calls, (std::vector<bool>{true, false}));
}

TEST_F(VclSessionStandIn, CreateMessageMakesTheFoldersDefaultKind) {
  LogOn();
  const struct {
    TDistinguishedFolderIdName Folder;
    const char* Id;
    const char* Class;
  } cases[] = {
      {TDistinguishedFolderIdName::dfincalendar, "calendar", "TKvEWSCalendarItemEx"},
      {TDistinguishedFolderIdName::dfincontacts, "contacts", "TKvEWSContact"},
      {TDistinguishedFolderIdName::dfindrafts, "drafts", "TKvEWSEMail"},
      {TDistinguishedFolderIdName::dfininbox, "inbox", "TKvEWSEMail"},
      {TDistinguishedFolderIdName::dfinoutbox, "outbox", "TKvEWSEMail"},
      {TDistinguishedFolderIdName::dfinnotes, "notes", "TKvEWSItem"},
      {TDistinguishedFolderIdName::dfintasks, "tasks", "TKvEWSTask"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Id);
    TIntf<IKvEWSItem> I = S->CreateMessage(c.Folder, u"");
    ASSERT_TRUE(I);
    EXPECT_EQ(N(KvQueryIntf<IKvObject>(I)->Implementor()->ClassName()), c.Class);
    EXPECT_TRUE(I->GetIsNewItem());
    const std::string LBody = Distinguished(KvStandInRequests(), c.Id);
    ASSERT_NE(LBody, "");
    EXPECT_EQ(LBody.find("<t:Mailbox>"), std::string::npos) << LBody;
    EXPECT_EQ(LBody.find("ExchangeImpersonation"), std::string::npos) << LBody;
  }
  // Sent items: the folder is fetched, then the error.
  try {
    S->CreateMessage(TDistinguishedFolderIdName::dfinsentitems, u"");
    ADD_FAILURE() << "no error";
  } catch (const Exception& E) {
    EXPECT_EQ(N(E.ClassName()), "Exception");
    EXPECT_EQ(N(E.Message()),
              "There is no default itemtype for the specified folder. Use the IKvEWSFolder.CreateItem() method "
              "instead!");
  }
  EXPECT_NE(Distinguished(KvStandInRequests(), "sentitems"), "");
}

TEST_F(VclSessionStandIn, AnotherMailboxIsADelegatesFolderUnlessTheGrantImpersonates) {
  LogOn();
  const struct {
    const char* Name;
    TKvOAuthGrantType Grant;
    bool Impersonated;
  } cases[] = {{"authorize", oagtAuthorize, false},
               {"password", oagtPassword, false},
               {"client credentials", oagtClientCredentials, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    S->OAuth()->SetGrantType(c.Grant);
    // A service under client credentials names the user it acts for.
    S->SetConnectingSID(c.Impersonated ? u"sid@example.test" : u"");
    TIntf<IKvEWSItem> I = S->CreateMessage(TDistinguishedFolderIdName::dfininbox, U16(cOther));
    EXPECT_EQ(N(KvQueryIntf<IKvObject>(I)->Implementor()->ClassName()), "TKvEWSEMail");
    const TKvStandInRequests R = KvStandInRequests();
    const std::string LBody = Distinguished(R, "inbox");
    ASSERT_NE(LBody, "");
    const bool LMailbox =
        LBody.find("<t:Mailbox><t:EmailAddress>other@example.test</t:EmailAddress></t:Mailbox>") != std::string::npos;
    const bool LImpersonation = LBody.find(
                                    "<t:ExchangeImpersonation><t:ConnectingSID><t:PrimarySmtpAddress>"
                                    "other@example.test</t:PrimarySmtpAddress>") != std::string::npos;
    EXPECT_EQ(LMailbox, !c.Impersonated) << LBody;
    EXPECT_EQ(LImpersonation, c.Impersonated) << LBody;
    EXPECT_EQ(LBody.find("sid@example.test"), std::string::npos) << LBody;
    // Under impersonation every request of the store acts as the other user.
    for (auto& r : R)
      EXPECT_EQ(r.second.find("<t:ExchangeImpersonation>") != std::string::npos, c.Impersonated) << r.second;
    // Either way the folder is the other mailbox's Inbox.
    auto* LFolder = dynamic_cast<IKvEWSFolder*>(I->GetCreatedBy());
    ASSERT_TRUE(LFolder);
    EXPECT_EQ(N(LFolder->GetID().Id), "o-inbox");
  }
  // Another mailbox's sent items under impersonation: the folder first, then
  // the error.
  EXPECT_THROW(S->CreateMessage(TDistinguishedFolderIdName::dfinsentitems, U16(cOther)), Exception);
  EXPECT_NE(Distinguished(KvStandInRequests(), "sentitems"), "");
}

TEST_F(VclSessionStandIn, AnItemsDisplayPropertiesShowsTheViewer) {
  LogOn();
  ASSERT_EQ(ShowProperties, &Vcl::ShowProps);
  TIntf<IKvEWSItem> I = S->CreateMessage(TDistinguishedFolderIdName::dfininbox, u"");
  KvStandInRequests();
  std::vector<std::string> LShown;
  SetFormUser([&](TForm* F) {
    LShown.push_back(N(F->ClassType()->UnitName() + u"." + F->ClassName()));
    F->KeyDown(VK_ESCAPE);
  });
  I->DisplayProperties();
  EXPECT_EQ(LShown, std::vector<std::string>{"VCL.fKvEWSProperties.TFrmKvEWSProperties"});
}

TEST_F(VclSessionStandIn, TheEditorsTrialLogonIsThisLibrarysSessionOnTheFormsWindow) {
  // Without credentials the trial session asks for a password through the
  // transport's dialog, which needs a parent window: the form's.
  Vcl::SetEWSProfileTrialSessionFactory(nullptr);
  S = NewSession();
  Vcl::TFrmEWSProfile* F = New<Vcl::TFrmEWSProfile>(S);
  F->Show();
  if (F->chkBxOAuth->Checked) F->chkBxOAuth->Click();
  F->rdbtnServiceURL->Click();
  F->edtServiceURL->Focus();
  F->edtServiceURL->TypeText(Url());
  if (F->chkBxCredentials->Checked) F->chkBxCredentials->Click();
  Server().Script(cKvEwsStandInPath, json::array({Probe(), Zones()}));
  Screen()->CursorHistory.clear();
  F->btnTest->Click();
  EXPECT_EQ(KvShownMessageBoxes().size(), 1u);  // the confirmation
  EXPECT_TRUE(F->btnOK->Enabled);
  EXPECT_EQ(KvStandInOperations(KvStandInRequests()), "ConvertId GetServerTimeZones");
  // The component's hourglass during the trial logon.
  EXPECT_EQ(Screen()->CursorHistory, (std::vector<TCursor>{crHourGlass, crArrow}));
  F->Free();
}

}  // namespace
