// The FireMonkey session component against the EWS stand-in: a logon
// without a profile name offers the stored profiles in the name dialog and
// logs on with the chosen one; the component shows no busy cursor; new items
// by folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "EWSItemStandIn.h"
#include "FMX.fKvEWSProfileName.h"
#include "FMX.uKvEWSSession.h"
#include "uKvEWSProfiles.h"

namespace {

using namespace Korvane;
using nlohmann::json;

std::string N(const String& AText) { return KvTestN(AText); }
String U16(const std::string& AText) { return Utf8ToString(AText); }

// Scripted answer to the first request of the logon, ConvertId. The version travels in the SOAP
// header, which the template takes through its "header" variable.
json Probe() {
  return {{"status", 200},
          {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
          {"template", "convertid-answer.xml"},
          {"vars",
           {{"header",
             "<s:Header><h:ServerVersionInfo MajorVersion=\"15\" MinorVersion=\"2\" Version=\"Exchange2016\" "
             "xmlns:h=\"http://schemas.microsoft.com/exchange/services/2006/types\"/></s:Header>"}}}};
}
// Scripted answer to the second request, GetServerTimeZones, with UTC as the one zone offered.
json Zones() {
  return {{"status", 200},
          {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
          {"template", "servertimezones-answer.xml"},
          {"vars", {{"zones", "<t:TimeZoneDefinition Id=\"UTC\" Name=\"(UTC) Coordinated Universal Time\"/>"}}}};
}

class FmxSessionStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    Server().Reset();
    TKvHTTPTransportSession::SetProcessCAFile(U16(Server().CAFile()));
    // The process id keeps test processes that run at the same time out of each other's folder.
    FDir = std::filesystem::temp_directory_path() / ("kv-fmx-session-" + std::to_string(getpid()));
    std::filesystem::create_directories(FDir);
    C = New<TKvEWSProfileConfigFileContainer>(nullptr);
    C->SetFilename(U16((FDir / "Profiles.config").string()));
    // The cursor is set before the history is cleared, in this order, so that the history holds
    // just what the test itself causes.
    Screen()->SetCursor(crArrow);
    Screen()->CursorHistory.clear();
  }
  void TearDown() override {
    SetFormUser(nullptr);
    // The session goes first, since it may still refer to the container.
    KvFree(S);
    KvFree(C);
    std::filesystem::remove_all(FDir);
    TKvHTTPTransportSession::SetProcessCAFile(u"");
    Screen()->SetCursor(crDefault);
    Server().Reset();
  }
  TKvEwsStandIn& Server() { return TKvEwsStandIn::Get(); }
  String Url() { return U16(Server().URL(cKvEwsStandInPath)); }
  Fmx::TKvEWSSession* NewSession() {
    auto* R = New<Fmx::TKvEWSSession>(nullptr);
    // With the password dialog off and the credentials filled in, the name dialog is the one form
    // the logon is expected to show.
    R->SetPasswordDialog(false);
    R->Credentials()->SetUserName(u"u");
    R->Credentials()->SetPassword(u"secret");
    return R;
  }
  Fmx::TKvEWSSession* S = nullptr;
  TKvEWSProfileConfigFileContainer* C = nullptr;
  std::filesystem::path FDir;
};

TEST_F(FmxSessionStandIn, ALogonWithoutAProfileNameTakesTheChosenEntry) {
  {
    // P serves only to write the two entries: its URL is changed between the saves, so each
    // profile keeps a different address.
    Fmx::TKvEWSSession* P = NewSession();
    P->SetServiceUrl(Url());
    C->SaveProfile(P, u"Stand-in \U0001F600");
    P->SetServiceUrl(u"https://127.0.0.1:1/nowhere/Exchange.asmx");
    C->SaveProfile(P, u"Elsewhere");
    KvFree(P);
  }
  C->SetDefaultProfileName(u"Elsewhere");
  S = NewSession();
  S->SetProfileContainer(C);
  S->SetProfileRequired(true);
  std::string LPreselected;
  SetFormUser([&](TForm* F) {
    auto* D = dynamic_cast<Fmx::TFrmEWSProfileName*>(F);
    ASSERT_TRUE(D);
    LPreselected = N(D->cmbBoxProfiles->Text());
    D->cmbBoxProfiles->Select(0);
    D->btnOK->Click();
  });
  // The answers are queued in the order the logon asks for them, and before SetActive, which sends
  // the requests.
  Server().Script(cKvEwsStandInPath, json::array({Probe(), Zones()}));
  // The dialog runs inside this call, so LPreselected is filled when it returns.
  S->SetActive(true);
  EXPECT_EQ(LPreselected, "Elsewhere");
  EXPECT_TRUE(S->Active());
  EXPECT_EQ(S->ServiceUrl(), Url());
  EXPECT_EQ(KvStandInOperations(KvStandInRequests()), "ConvertId GetServerTimeZones");
  // No busy cursor, no parent window.
  EXPECT_TRUE(Screen()->CursorHistory.empty());
  EXPECT_EQ(S->ParentWnd(), nullptr);
  // A new message in the own Inbox.
  json f = {{"inbox", {{"id", "inbox"}, {"kind", "Folder"}}}, {"sentitems", {{"id", "sent"}, {"kind", "Folder"}}}};
  Server().Command({{"op", "mailboxes"}, {"mailboxes", {{"u@example.test", {{"name", "U"}, {"folders", f}}}}}});
  TIntf<IKvEWSItem> I = S->CreateMessage(TDistinguishedFolderIdName::dfininbox, u"");
  EXPECT_EQ(N(KvQueryIntf<IKvObject>(I)->Implementor()->ClassName()), "TKvEWSEMail");
  // The mailbox set up above does have this folder, so a missing folder is not what raises here:
  // sent items has no default item type.
  EXPECT_THROW(S->CreateMessage(TDistinguishedFolderIdName::dfinsentitems, u""), Exception);
  KvStandInRequests();
  S->SetActive(false);
}

}  // namespace
