// Name resolution and the message stores of the session against the EWS
// stand-in: the ResolveNames requests of both forms, what each answer
// class does to a recipient, the default and impersonated stores. Every
// request is validated by the stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EWSTestSession.h"
#include "KvEwsStandIn.h"
#include "uKvEWSClasses.h"
#include "uKvEWSImpersonation.h"
#include "uKvEWSMsgStore.h"
#include "uKvEWSRecipients.h"

namespace {

using namespace Korvane;
using nlohmann::json;

const char* cEws = "/EWS/Exchange.asmx";

std::string N(const String& AText) { return KvTestN(AText); }
String U16(const std::string& AText) { return Utf8ToString(AText); }

std::string Between(const std::string& AText, const std::string& AOpen, const std::string& AClose) {
  const size_t b = AText.find(AOpen);
  if (b == std::string::npos) return "<none>";
  const size_t e = AText.find(AClose, b + AOpen.size());
  if (e == std::string::npos) return "<none>";
  return AText.substr(b + AOpen.size(), e - b - AOpen.size());
}

size_t CountOf(const std::string& AText, const std::string& APart) {
  size_t n = 0;
  for (size_t p = AText.find(APart); p != std::string::npos; p = AText.find(APart, p + 1)) ++n;
  return n;
}

std::vector<std::string> Values(const json& AEntry, const std::string& AName) {
  std::vector<std::string> r;
  for (auto& h : AEntry["headers"])
    if (h[0].get<std::string>() == AName) r.push_back(h[1].get<std::string>());
  return r;
}

json Body(const std::string& ABody) {
  return {{"status", 200}, {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}}, {"body", ABody}};
}

// A ResolveNames answer of one message.
std::string Resolved(const std::string& AClass, const std::string& ACode, const std::string& AResolutions) {
  std::string m = "<m:ResolveNamesResponseMessage ResponseClass=\"" + AClass + "\">";
  if (AClass != "Success") m += "<m:MessageText>Text of " + ACode + ".</m:MessageText>";
  m += "<m:ResponseCode>" + ACode + "</m:ResponseCode>";
  if (!AResolutions.empty())
    m += "<m:ResolutionSet TotalItemsInView=\"2\" IncludesLastItemInRange=\"true\">" + AResolutions +
         "</m:ResolutionSet>";
  m += "</m:ResolveNamesResponseMessage>";
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><m:ResolveNamesResponse "
         "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
         "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>" +
         m + "</m:ResponseMessages></m:ResolveNamesResponse></s:Body></s:Envelope>";
}

std::string Mailbox(const std::string& AName, const std::string& AAddress, const std::string& ARouting,
                    const std::string& AType, const std::string& AItemId = "") {
  std::string r = "<t:Resolution><t:Mailbox><t:Name>" + AName + "</t:Name>";
  if (!AAddress.empty()) r += "<t:EmailAddress>" + AAddress + "</t:EmailAddress>";
  r += "<t:RoutingType>" + ARouting + "</t:RoutingType><t:MailboxType>" + AType + "</t:MailboxType>";
  if (!AItemId.empty()) r += "<t:ItemId Id=\"" + AItemId + "\" ChangeKey=\"CK-" + AItemId + "\"/>";
  return r + "</t:Mailbox></t:Resolution>";
}

class EWSResolveStandIn : public TKvEwsStandInTest {
 protected:
  void TearDown() override {
    KvFree(S);
    TKvEwsStandInTest::TearDown();
  }
  void Logon(TServerVersion AVersion = TServerVersion::Exchange2016) {
    S->SetServiceUrl(U16(Server().URL(cEws)));
    S->FakeLogon(AVersion, U16(Server().CAFile()));
  }
  json Requests(size_t ACount) {
    json L = Server().Log(true);
    EXPECT_EQ(L.size(), ACount) << L.dump();
    for (auto& e : L) {
      EXPECT_TRUE(e["validated"].get<bool>());
      EXPECT_TRUE(e["valid"].get<bool>()) << e["errors"].dump();
    }
    return L;
  }
  // A recipient of a new list, with the given fields set.
  TIntf<IKvEWSRecipient> Recipient(const String& AName, const String& AAddress, const String& ARouting) {
    TIntf<IKvEWSRecipients> L = S->CreateRecipients();
    L->_Add(u"x@example.test");
    TIntf<IKvEWSRecipient> R = L->GetRecipient(0);
    R->SetName(AName);
    R->SetEmailAddress(AAddress);
    R->SetRoutingType(ARouting);
    return R;
  }
  TTestLogonSession* S = New<TTestLogonSession>(nullptr);
};

// --- the entry form ---------------------------------------------------------

TEST_F(EWSResolveStandIn, AnEntryIsAskedWithItsScopeAndTheShapeFromExchange2010SP2) {
  struct TCase {
    TSearchScope Scope;
    TServerVersion Version;
    const char* Attributes;
  };
  const TCase cases[] = {
      {TSearchScope::scContacts, TServerVersion::Exchange2010_SP2,
       "ReturnFullContactData=\"true\" SearchScope=\"Contacts\" ContactDataShape=\"Default\""},
      {TSearchScope::scContacts, TServerVersion::Exchange2010_SP1,
       "ReturnFullContactData=\"true\" SearchScope=\"Contacts\""},
      {TSearchScope::scActiveDirectory, TServerVersion::Exchange2016,
       "ReturnFullContactData=\"true\" SearchScope=\"ActiveDirectory\" ContactDataShape=\"Default\""},
      {TSearchScope::scActiveDirectoryContacts, TServerVersion::Exchange2007_SP1,
       "ReturnFullContactData=\"true\" SearchScope=\"ActiveDirectoryContacts\""},
      {TSearchScope::scContactsActiveDirectory, TServerVersion::Exchange2013,
       "ReturnFullContactData=\"true\" SearchScope=\"ContactsActiveDirectory\" ContactDataShape=\"Default\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Attributes);
    KvFree(S);
    S = New<TTestLogonSession>(nullptr);
    Logon(c.Version);
    Server().Script(cEws, json::array({{{"status", 200},
                                        {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
                                        {"template", KV_EWS_TESTS_DIR "/data/ResolveNamesResponse.xml"}}}));
    TIntf<IKvEWSResolutionSet> R = S->ResolveName(U16("Zo\xC3\xAB & <\xF0\x9D\x84\x9E>"), c.Scope);
    json e = Requests(1)[0];
    EXPECT_EQ(Between(e["body"], "<m:ResolveNames ", "</m:ResolveNames>"),
              std::string(c.Attributes) + "><m:UnresolvedEntry>Zo\xC3\xAB &amp; &lt;\xF0\x9D\x84\x9E&gt;"
                                          "</m:UnresolvedEntry>");
    // A warning: every candidate.
    ASSERT_EQ(R->Count(), 2);
    EXPECT_EQ(N(R->GetItem(1)->Recipient()->EmailAddress()), "team.zurich@example.com");
  }
}

TEST_F(EWSResolveStandIn, NoResultsGiveAnEmptySetAndOtherErrorsRaise) {
  Logon();
  Server().Script(cEws, json::array({Body(Resolved("Error", "ErrorNameResolutionNoResults", "")),
                                     Body(Resolved("Success", "NoError", Mailbox("A", "a@example.test", "SMTP",
                                                                                 "Mailbox"))),
                                     Body(Resolved("Error", "ErrorAccessDenied", ""))}));
  TIntf<IKvEWSResolutionSet> R = S->ResolveName(u"nobody", TSearchScope::scActiveDirectory);
  EXPECT_EQ(R->Count(), 0);
  R = S->ResolveName(u"a", TSearchScope::scActiveDirectory);
  ASSERT_EQ(R->Count(), 1);
  EXPECT_EQ(R->GetItem(0)->Recipient()->Name(), u"A");
  try {
    S->ResolveName(u"a", TSearchScope::scActiveDirectory);
    ADD_FAILURE() << "no exception";
  } catch (const EEWSException& e) {
    EXPECT_EQ(N(e.EWSErrorCode()), "ErrorAccessDenied");
  }
  Requests(3);
  S->FakeLogoff();
  EXPECT_THROW(S->ResolveName(u"a", TSearchScope::scActiveDirectory), Exception);
  Requests(0);
}

// --- the recipient form -----------------------------------------------------

TEST_F(EWSResolveStandIn, ARecipientIsAskedByItsAddressElseItsName) {
  Logon(TServerVersion::Exchange2010_SP2);
  Server().Script(cEws, json::array({Body(Resolved("Success", "NoError", Mailbox("A", "a@example.test", "SMTP",
                                                                                 "Mailbox")))}));
  EXPECT_TRUE(S->ResolveName(Recipient(u"Named", u"n@example.test", u"SMTP").get(), false));
  EXPECT_TRUE(S->ResolveName(Recipient(U16("J\xC3\xBCrgen \xF0\x9F\x98\x80"), u"", u"").get(), false));
  json L = Requests(2);
  EXPECT_EQ(Between(L[0]["body"], "<m:ResolveNames ", "</m:ResolveNames>"),
            "ReturnFullContactData=\"false\"><m:UnresolvedEntry>n@example.test</m:UnresolvedEntry>");
  EXPECT_EQ(Between(L[1]["body"], "<m:ResolveNames ", "</m:ResolveNames>"),
            "ReturnFullContactData=\"false\"><m:UnresolvedEntry>J\xC3\xBCrgen \xF0\x9F\x98\x80</m:UnresolvedEntry>");
}

TEST_F(EWSResolveStandIn, EachAnswerClassFillsOrKeepsTheRecipient) {
  Logon();
  struct TCase {
    const char* Name;
    std::string Answer;
    const char* HadName;
    const char* HadAddress;
    const char* HadRouting;
    bool Raise;
    // Expected: result, then "name|routing|address|type|id|changekey", or
    // the raised code.
    bool Result;
    const char* After;
  };
  const std::string LTwo = Mailbox("First", "first@example.test", "SMTP", "Mailbox", "ID1") +
                           Mailbox("Contact \xC3\xA9", "c@example.test", "SMTP", "Contact", "ID2");
  const TCase cases[] = {
      {"success", Resolved("Success", "NoError", Mailbox("Ann \xF0\x9D\x84\x9E", "ann@example.test", "SMTP", "Mailbox",
                                                         "AAMkID")),
       "ann", "", "", false, true, "Ann \xF0\x9D\x84\x9E|SMTP|ann@example.test|2|AAMkID|CK-AAMkID"},
      {"SMTP without an item id", Resolved("Success", "NoError", Mailbox("Bo", "bo@example.test", "SMTP", "OneOff")),
       "bo", "", "", false, true, "Bo|SMTP|bo@example.test|1|SMTP:bo@example.test|OneOff"},
      {"another routing without an address", Resolved("Success", "NoError", Mailbox("Ex", "", "EX", "PublicDL")),
       "ex", "", "", false, true, "Ex|EX||3|EX:|OneOff"},
      {"warning prefers the contact", Resolved("Warning", "ErrorNameResolutionMultipleResults", LTwo), "c", "", "",
       false, true, "Contact \xC3\xA9|SMTP|c@example.test|5|ID2|CK-ID2"},
      {"warning without a contact takes the first",
       Resolved("Warning", "ErrorNameResolutionMultipleResults",
                Mailbox("First", "first@example.test", "SMTP", "Mailbox", "ID1") +
                    Mailbox("Second", "second@example.test", "SMTP", "PrivateDL")),
       "f", "", "", false, true, "First|SMTP|first@example.test|2|ID1|CK-ID1"},
      {"error, an address already there", Resolved("Error", "ErrorNameResolutionNoResults", ""), "Kept",
       "kept@example.test", "SMTP", true, true, "Kept|SMTP|kept@example.test|-|-|-"},
      {"error, no routing type", Resolved("Error", "ErrorNameResolutionNoResults", ""), "Kept", "kept@example.test",
       "", false, false, "Kept||kept@example.test|-|-|-"},
      {"error, no routing type, raising", Resolved("Error", "ErrorNameResolutionNoResults", ""), "Kept",
       "kept@example.test", "", true, false, "raises ErrorNameResolutionNoResults"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Server().Script(cEws, json::array({Body(c.Answer)}));
    TIntf<IKvEWSRecipient> R = Recipient(U16(c.HadName), U16(c.HadAddress), U16(c.HadRouting));
    R->SetOriginalDisplayName(u"Original");
    const String LIdBefore = R->GetItemId().Id;
    std::string LAfter;
    bool LResult = false;
    try {
      LResult = S->ResolveName(R.get(), c.Raise);
      const bool LChanged = R->GetItemId().Id != LIdBefore;
      LAfter = N(R->GetName()) + "|" + N(R->GetRoutingType()) + "|" + N(R->GetEmailAddress()) + "|" +
               (LChanged ? std::to_string(static_cast<int>(R->GetMailboxType())) + "|" + N(R->GetItemId().Id) + "|" +
                               N(R->GetItemId().ChangeKey)
                         : "-|-|-");
    } catch (const EEWSException& e) {
      LAfter = "raises " + N(e.EWSErrorCode());
    }
    EXPECT_EQ(LAfter, c.After);
    if (LAfter.rfind("raises", 0) != 0) {
      EXPECT_EQ(LResult, c.Result);
    }
    EXPECT_EQ(R->GetOriginalDisplayName(), u"Original");
    Requests(1);
  }
}

TEST_F(EWSResolveStandIn, AResolvedMailboxMissingAChildFailsAfterTheEarlierFields) {
  Logon();
  Server().Script(cEws, json::array({Body(Resolved(
                            "Success", "NoError",
                            "<t:Resolution><t:Mailbox><t:Name>Only</t:Name><t:RoutingType>SMTP</t:RoutingType>"
                            "<t:MailboxType>Mailbox</t:MailboxType></t:Mailbox></t:Resolution>"))}));
  TIntf<IKvEWSRecipient> R = Recipient(u"x", u"", u"");
  EXPECT_THROW(S->ResolveName(R.get(), false), EKvDomNotFound);
  EXPECT_EQ(R->GetName(), u"Only");
  EXPECT_EQ(R->GetRoutingType(), u"SMTP");
  Requests(1);
}

TEST_F(EWSResolveStandIn, ResolveNamesStopsAtTheFirstFailureAndAnEmptyListAsksNothing) {
  // Before the logon: a list, and nothing sent.
  TIntf<IKvEWSRecipients> L = S->CreateRecipients();
  EXPECT_EQ(L->Count(), 0);
  EXPECT_TRUE(S->ResolveNames(L.get(), true));
  Requests(0);
  Logon();
  L->_Add(u"First");
  L->_Add(u"second@example.test");
  L->_Add(u"third@example.test");
  ASSERT_EQ(L->Count(), 3);
  Server().Script(cEws, json::array({Body(Resolved("Error", "ErrorNameResolutionNoResults", "")),
                                     Body(Resolved("Success", "NoError", Mailbox("S", "s@example.test", "SMTP",
                                                                                 "Mailbox")))}));
  EXPECT_FALSE(S->ResolveNames(L.get(), false));
  Requests(1);
  EXPECT_EQ(L->GetRecipient(1)->GetName(), u"second@example.test");
  EXPECT_EQ(L->GetRecipient(2)->GetEmailAddress(), u"third@example.test");
  // The list's document is an EWS Resolution of Mailbox elements.
  auto* LList = dynamic_cast<TKvEWSRecipients*>(L.get());
  ASSERT_NE(LList, nullptr);
  EXPECT_EQ(LList->MailboxParent()->GetLocalName(), u"Resolution");
  EXPECT_EQ(LList->MailboxParent()->GetNamespaceURI(), u"http://schemas.microsoft.com/exchange/services/2006/types");
  EXPECT_EQ(LList->GetItem(0)->MailBoxElement()->AsElement()->GetLocalName(), u"Mailbox");
}

// An answer of several messages is read at its first, in both forms:
// the later ones neither fill the recipient nor join the set.
TEST_F(EWSResolveStandIn, OfSeveralMessagesTheFirstIsRead) {
  Logon();
  auto Messages = [](const std::string& AFirst, const std::string& ASecond) {
    const std::string LFirst = Resolved(AFirst == "A" ? "Success" : "Error",
                                        AFirst == "A" ? "NoError" : "ErrorNameResolutionNoResults",
                                        AFirst == "A" ? Mailbox("A", "a@example.test", "SMTP", "Mailbox", "IDA") : "");
    const std::string LSecond =
        Resolved("Success", "NoError", Mailbox(ASecond, ASecond + "@example.test", "SMTP", "Mailbox", "ID" + ASecond));
    auto Message = [](const std::string& AAnswer) {
      return Between(AAnswer, "<m:ResponseMessages>", "</m:ResponseMessages>");
    };
    std::string r = LFirst;
    r.insert(r.find("</m:ResponseMessages>"), Message(LSecond));
    return r;
  };
  struct TCase {
    const char* Name;
    std::string Answer;
    // The set's names, or the recipient's name and the result.
    const char* Set;
    const char* Recipient;
  };
  const TCase cases[] = {
      {"a success before another", Messages("A", "B"), "A", "A|true"},
      {"no results before a success", Messages("none", "B"), "", "x@example.test|false"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Server().Script(cEws, json::array({Body(c.Answer), Body(c.Answer)}));
    TIntf<IKvEWSResolutionSet> R = S->ResolveName(u"a", TSearchScope::scActiveDirectory);
    std::string LSet;
    for (Integer i = 0; i < R->Count(); ++i) LSet += (i ? "," : "") + N(R->GetItem(i)->Recipient()->Name());
    EXPECT_EQ(LSet, c.Set);
    TIntf<IKvEWSRecipient> LRecipient = Recipient(u"", u"x@example.test", u"");
    const bool LResult = S->ResolveName(LRecipient.get(), false);
    EXPECT_EQ(N(LRecipient->GetName().empty() ? LRecipient->GetEmailAddress() : LRecipient->GetName()) + "|" +
                  (LResult ? "true" : "false"),
              c.Recipient);
    Requests(2);
  }
}

// --- stores -----------------------------------------------------------------

class EWSStoreStandIn : public EWSResolveStandIn {
 protected:
  void SetUp() override {
    EWSResolveStandIn::SetUp();
    Server().Command({{"op", "mailboxes"},
                      {"owner", "me@example.test"},
                      {"mailboxes",
                       {{"me@example.test", {{"name", "Me \xC3\xA9"}, {"folders", {{"inbox", {{"id", "INBOX-ME"}}}}}}},
                        {"zed&co@example.test", {{"name", "Boss"}, {"folders", {{"inbox", {{"id", "INBOX-B"}}}}}}}}}});
  }
};

TEST_F(EWSStoreStandIn, TwoDefaultStoresAreTwoObjectsAndTheIdentityIsAskedOnce) {
  S->SetAutodiscoverEMail(u"ad@example.test");
  Logon();
  TIntf<IKvEWSMsgStore> A = S->OpenDefaultMsgStore();
  json L = Requests(3);
  EXPECT_EQ(L[0]["operation"], "GetFolder");
  EXPECT_EQ(L[1]["operation"], "ConvertId");
  EXPECT_EQ(L[2]["operation"], "ResolveNames");
  // Before the address is known, the Autodiscover address is the anchor.
  EXPECT_EQ(Values(L[0], "X-AnchorMailbox"), std::vector<std::string>{"ad@example.test"});
  TIntf<IKvEWSMsgStore> B = S->OpenDefaultMsgStore();
  Requests(0);
  EXPECT_NE(static_cast<void*>(A.get()), static_cast<void*>(B.get()));
  EXPECT_EQ(N(A->GetIdentity()->GetEmailAddress()), "me@example.test");
  // Every later request names the store's address.
  Server().Script(cEws, json::array({Body(Resolved("Error", "ErrorNameResolutionNoResults", ""))}));
  S->ResolveName(u"x", TSearchScope::scContacts);
  EXPECT_EQ(Values(Requests(1)[0], "X-AnchorMailbox"), std::vector<std::string>{"me@example.test"});
  // The mail tips are sent as that address.
  Server().Script(cEws, json::array({{{"status", 200},
                                      {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
                                      {"template", "mailtips-messages.xml"},
                                      {"vars", {{"messages", ""}}}}}));
  std::unique_ptr<TStringList, void (*)(TStringList*)> LNone(New<TStringList>(), [](TStringList* P) { KvFree(P); });
  S->GetMailTips(LNone.get());
  L = Requests(4);
  EXPECT_EQ(L[3]["operation"], "GetMailTips");
  EXPECT_NE(L[3]["body"].get<std::string>().find(
                "<m:SendingAs><t:EmailAddress>me@example.test</t:EmailAddress><t:RoutingType>SMTP</t:RoutingType>"),
            std::string::npos);
}

TEST_F(EWSStoreStandIn, TheOwnAddressInAnotherCaseIsAnImpersonatedStore) {
  S->SetAutodiscoverEMail(u"me@example.test");
  Logon();
  struct TCase {
    const char* Address;
    bool Impersonated;
  } cases[] = {{"", false}, {"me@example.test", false}, {"Me@Example.test", true}, {"zed&co@example.test", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Address);
    TIntf<IKvEWSMsgStore> M = S->OpenMsgStore(U16(c.Address));
    TIntf<IKvEWSImpersonatedMsgStore> I = KvQueryIntf<IKvEWSImpersonatedMsgStore>(M.get());
    EXPECT_EQ(static_cast<bool>(I), c.Impersonated);
    if (c.Impersonated) {
      EXPECT_EQ(N(M->GetDisplayName()), c.Address);
    }
    Server().Log(true);
  }
}

TEST_F(EWSStoreStandIn, UnderClientCredentialsAStoreRequestNamesOnlyTheStoresMailbox) {
  S->OAuth()->SetGrantType(oagtClientCredentials);
  S->SetConnectingSID(u"sid@example.test");
  S->SetAutodiscoverEMail(u"sid@example.test");
  Logon();
  TIntf<IKvEWSMsgStore> M = S->OpenMsgStore(u"zed&co@example.test");
  TIntf<IKvEWSImpersonatedMsgStore> I = KvQueryIntf<IKvEWSImpersonatedMsgStore>(M.get());
  ASSERT_TRUE(I);
  // Through the interface, and through the store's own folder lookup.
  TIntf<IKvSOAPRequest> R = I->CreateRequest(nullptr, u"m:GetServerTimeZones", u"");
  Server().Script(cEws, json::array({Body("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                          "<s:Body><m:GetServerTimeZonesResponse xmlns:m=\"urn:m\"/></s:Body>"
                                          "</s:Envelope>")}));
  R->Post(ctSync, nullptr);
  M->GetFolderId(TDistinguishedFolderIdName::dfininbox);
  for (const json& e : Requests(2)) {
    const std::string LHeader = Between(e["body"], "<soap:Header>", "</soap:Header>");
    EXPECT_EQ(CountOf(LHeader, "<t:ExchangeImpersonation>"), 1u) << LHeader;
    EXPECT_NE(LHeader.find("<t:ExchangeImpersonation><t:ConnectingSID><t:PrimarySmtpAddress>zed&amp;co@example.test"
                           "</t:PrimarySmtpAddress></t:ConnectingSID></t:ExchangeImpersonation>"),
              std::string::npos)
        << LHeader;
    EXPECT_EQ(LHeader.find("sid@example.test"), std::string::npos) << LHeader;
  }
}

}  // namespace
