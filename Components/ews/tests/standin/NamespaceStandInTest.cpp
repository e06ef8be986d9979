// Answers that bind the EWS namespaces to other prefixes than t and m, or
// print them as the default namespace (as the published reference prints
// its example answers), read as answers with the usual prefixes do: finds,
// loads, saves with attachments and sends. Every request is checked by the
// stand-in against the schema of its version: each test runs at
// Exchange2010_SP2 and at Exchange2016.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "EWSItemStandIn.h"
#include "uKvEWSClasses.h"
#include "uKvEWSFolder_Lists.h"
#include "uKvEWSItem_Attachments.h"
#include "uKvEWSItem_BinResponse.h"
#include "uKvEWSMessage.h"
#include "uKvSOAPClient.h"
#include "uKvXMLUtils.h"

namespace {

using namespace Korvane;
using nlohmann::json;

std::string N(const String& AText) { return KvTestN(AText); }

template <class F>
std::string Raised(F AFunc) {
  try {
    AFunc();
  } catch (const Exception& E) {
    return N(E.ClassName()) + ": " + N(E.Message());
  }
  return "nothing";
}

const std::string cTypes = "http://schemas.microsoft.com/exchange/services/2006/types";
const std::string cMessages = "http://schemas.microsoft.com/exchange/services/2006/messages";

json Answer(const std::string& ABody) {
  return {{"status", 200}, {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}}, {"body", ABody}};
}

const std::string cEnvelope = "http://schemas.xmlsoap.org/soap/envelope/";

std::string Qualified(const std::string& APrefix, const std::string& ALocal) {
  return APrefix.empty() ? ALocal : APrefix + ":" + ALocal;
}

std::string Declaration(const std::string& APrefix, const std::string& AURI) {
  return (APrefix.empty() ? " xmlns=\"" : " xmlns:" + APrefix + "=\"") + AURI + "\"";
}

// How an answer writes the types, messages and envelope namespaces: each
// under a prefix, or ("") as the default namespace. The types and messages
// namespaces are declared on the operation's response element.
struct TSpelling {
  const char* Name;
  std::string Types, Messages = "m", Soap = "s";
  std::string T(const std::string& ALocal) const { return Qualified(Types, ALocal); }
  std::string M(const std::string& ALocal) const { return Qualified(Messages, ALocal); }
  std::string S(const std::string& ALocal) const { return Qualified(Soap, ALocal); }
};

const TSpelling cSpellings[] = {
    {"t:", "t"},
    {"x:", "x"},
    {"the default namespace", ""},
    {"messages as y:", "t", "y"},
    {"messages as the default namespace", "t", ""},
    // Each usual prefix bound to the other namespace.
    {"types as m: and messages as t:", "m", "t"},
    {"the envelope as soap:", "t", "m", "soap"},
    {"the envelope as the default namespace", "t", "m", ""},
};

std::string Envelope(const TSpelling& AS, const std::string& AOperation, const std::string& AMessage) {
  const std::string LResponse = AS.M(AOperation + "Response"), LMessage = AS.M(AOperation + "ResponseMessage");
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><" + AS.S("Envelope") + Declaration(AS.Soap, cEnvelope) + "><" +
         AS.S("Body") + "><" + LResponse + Declaration(AS.Messages, cMessages) + Declaration(AS.Types, cTypes) + "><" +
         AS.M("ResponseMessages") + "><" + LMessage + " ResponseClass=\"Success\"><" + AS.M("ResponseCode") +
         ">NoError</" + AS.M("ResponseCode") + ">" + AMessage + "</" + LMessage + "></" + AS.M("ResponseMessages") +
         "></" + LResponse + "></" + AS.S("Body") + "></" + AS.S("Envelope") + ">";
}

struct TRow {
  const char* Kind;
  const char* Id;
  const char* Subject;
  const char* Received;
};

const TRow cRows[] = {
    {"Message", "AAMkRow0", "Grüße 😀", "2026-03-01T08:00:00Z"},
    {"CalendarItem", "AAMkRow1", "Planung 会议", "2026-03-02T09:30:00Z"},
    {"Message", "AAMkRow2", "Third", "2026-03-03T17:45:10Z"},
};

std::string RowXml(const TSpelling& AS, const TRow& ARow) {
  return "<" + AS.T(ARow.Kind) + "><" + AS.T("ItemId") + " Id=\"" + ARow.Id + "\" ChangeKey=\"ck-" + ARow.Id +
         "\"/><" + AS.T("Subject") + ">" + ARow.Subject + "</" + AS.T("Subject") + "><" + AS.T("DateTimeReceived") +
         ">" + ARow.Received + "</" + AS.T("DateTimeReceived") + "></" + AS.T(ARow.Kind) + ">";
}

// A FindItem page of the rows [AFrom, ATo).
std::string FindPage(const TSpelling& AS, size_t AFrom, size_t ATo) {
  std::string LRows;
  for (size_t i = AFrom; i < ATo; ++i) LRows += RowXml(AS, cRows[i]);
  const size_t n = std::size(cRows);
  return Envelope(AS, "FindItem",
                  "<" + AS.M("RootFolder") + " IndexedPagingOffset=\"" + std::to_string(ATo) +
                      "\" TotalItemsInView=\"" + std::to_string(n) + "\" IncludesLastItemInRange=\"" +
                      (ATo >= n ? "true" : "false") + "\"><" + AS.T("Items") + ">" + LRows + "</" + AS.T("Items") +
                      "></" + AS.M("RootFolder") + ">");
}

std::string GetItemAnswer(const TSpelling& AS) {
  auto E = [&](const std::string& AName, const std::string& AText) {
    return "<" + AS.T(AName) + ">" + AText + "</" + AS.T(AName) + ">";
  };
  return Envelope(AS, "GetItem",
                  "<" + AS.M("Items") + "><" + AS.T("Message") + "><" + AS.T("ItemId") + " Id=\"AAMkProbe\" ChangeKey=\"ck-probe\"/>" +
                      E("ItemClass", "IPM.Note") + E("Subject", "Grüße 😀") +
                      E("DateTimeReceived", "2026-03-01T08:00:00Z") + E("Size", "2048") +
                      E("Categories", E("String", "Red") + E("String", "Grün")) + E("Importance", "High") +
                      "</" + AS.T("Message") + "></" + AS.M("Items") + ">");
}

// The hand-written answers in the shape of the published reference's
// examples (the operation's response element in the default namespace).
std::string Fixture(const std::string& AName) {
  std::ifstream LFile(std::string(KV_EWS_TESTS_DIR) + "/data/defaultns/" + AName, std::ios::binary);
  std::stringstream s;
  s << LFile.rdbuf();
  EXPECT_FALSE(s.str().empty()) << AName;
  return s.str();
}

class NamespaceStandIn : public TKvEwsStandInTest {
 protected:
  TKvStandInRequests Requests() { return KvStandInRequests(); }
  static std::string Operations(const TKvStandInRequests& ARequests) { return KvStandInOperations(ARequests); }
  TKvEwsStandInSession S;
};

}  // namespace

// The probe: the same FindItem pages and GetItem answer written with the
// types namespace as t:, as x: and as the default namespace, the messages
// and envelope namespaces likewise, give the same subjects, ids and dates.
TEST_F(NamespaceStandIn, FindAndGetItemAnswersReadAlikeUnderEveryPrefix) {
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Server().Reset();
    S.Logon(v);
    std::vector<std::string> LExpected;
    for (const TRow& r : cRows)
      LExpected.push_back(std::string(r.Subject) + " | " + r.Id + " | ck-" + r.Id + " | " + r.Received);
    for (const TSpelling& LS : cSpellings) {
      SCOPED_TRACE(LS.Name);
      Server().Script(cKvEwsStandInPath, json::array({Answer(FindPage(LS, 0, 2)), Answer(FindPage(LS, 2, 3))}));
      auto* LRaw = New<TKvEWSItems>(S.get(), TItemId::Create(u"AAMkFolder", u"CK"));
      TIntf<IKvEWSItems> L(static_cast<IKvEWSItems*>(LRaw));
      LRaw->SetMaxEntriesPerPage(2);
      L->GetFields()->Add(FLD_ITEM_SUBJECT);
      L->GetFields()->Add(FLD_ITEM_DATETIMERECEIVED);
      std::vector<std::string> LSeen;
      for (L->Open(); !L->Eof(); L->Next()) {
        const TItemId LId = L->GetItemId();
        LSeen.push_back(N(L->FieldByName(FLD_ITEM_SUBJECT)->AsString()) + " | " + N(LId.Id) + " | " + N(LId.ChangeKey) +
                        " | " + N(KvDateTimeToXML(L->FieldByName(FLD_ITEM_DATETIMERECEIVED)->AsDateTime(), tzfUTC)));
        EXPECT_TRUE(L->HasField(FLD_ITEM_SUBJECT));
      }
      EXPECT_EQ(LSeen, LExpected);
      EXPECT_EQ(L->Count(), 3);
      EXPECT_EQ(Operations(Requests()), "FindItem FindItem");

      Server().Script(cKvEwsStandInPath, json::array({Answer(GetItemAnswer(LS))}));
      TIntf<IKvEWSItemEx> I(New<TKvEWSItem>(S.get(), TItemId{u"AAMkProbe", u"ck-probe"}));
      EXPECT_EQ(N(I->GetSubject()), "Grüße 😀");
      EXPECT_EQ(N(I->GetID().Id), "AAMkProbe");
      EXPECT_EQ(N(I->GetID().ChangeKey), "ck-probe");
      EXPECT_EQ(N(KvDateTimeToXML(I->GetDateTimeReceived(), tzfUTC)), "2026-03-01T08:00:00Z");
      EXPECT_EQ(I->GetSize(), 2048);
      EXPECT_EQ(N(I->GetCategories()->AsString(u", ")), "Red, Grün");
      EXPECT_EQ(I->GetImportance(), TImportanceChoices::icHigh);
      // Everything was in the answer: nothing is fetched.
      EXPECT_EQ(Operations(Requests()), "GetItem");
      // A child made in the answer's element takes the answer's prefix for the
      // types namespace, at its schema place (after the subject).
      I->SetInReplyTo(u"r@b.test");
      EXPECT_EQ(N(I->GetInReplyTo()), "r@b.test");
      TIntf<IKvDOMElement> LMade = I->AsElement()->FindElement(Utf8ToString(cTypes), u"InReplyTo");
      ASSERT_TRUE(LMade);
      EXPECT_EQ(N(LMade->GetPrefix()), LS.Types);
      EXPECT_EQ(N(LMade->PreviousElement()->GetLocalName()), "Importance");
      // (A field the answer lacks is asked for once before it is set.)
      EXPECT_EQ(Operations(Requests()), "GetItem");
    }
  }
}

// A fetched attachment's content is cut out of the raw answer under every
// spelling, the default namespace's included, and gives its bytes.
TEST_F(NamespaceStandIn, AttachmentContentIsCutUnderEveryPrefix) {
  for (const TSpelling& LS : cSpellings) {
    SCOPED_TRACE(LS.Name);
    auto E = [&](const std::string& AName, const std::string& AText) {
      return "<" + LS.T(AName) + ">" + AText + "</" + LS.T(AName) + ">";
    };
    auto File = [&](const std::string& AContent) {
      return "<" + LS.T("FileAttachment") + "><" + LS.T("AttachmentId") + " Id=\"AAMkAtt1\"/>" + E("Name", "a.bin") +
             AContent + "</" + LS.T("FileAttachment") + ">";
    };
    const std::string LItem =
        Envelope(LS, "GetItem",
                 "<" + LS.M("Items") + "><" + LS.T("Message") + "><" + LS.T("ItemId") +
                     " Id=\"AAMkProbe\" ChangeKey=\"ck-probe\"/>" + E("Subject", "x") + E("Attachments", File("")) +
                     "</" + LS.T("Message") + "></" + LS.M("Items") + ">");
    const std::string LFetched = Envelope(
        LS, "GetAttachment", "<" + LS.M("Attachments") + ">" + File(E("Content", "SGVsbG8NCg==")) + "</" + LS.M("Attachments") + ">");
    Server().Script(cKvEwsStandInPath, json::array({Answer(LItem), Answer(LFetched)}));
    TIntf<IKvEWSItemEx> I(New<TKvEWSItem>(S.get(), TItemId{u"AAMkProbe", u"ck-probe"}));
    ASSERT_EQ(I->GetAttachments()->Count(), 1);
    TIntf<IKvEWSFileAttachment> F = KvQueryIntf<IKvEWSFileAttachment>(I->GetAttachments()->GetAttachment(0));
    bool LCut = false;
    S->SOAPClient()->SetOnResponse([&](TComponent*, IKvSOAPResponse* AResponse) {
      if (auto* b = dynamic_cast<TKvBinResponse*>(KvQueryIntf<IKvObject>(AResponse)->Implementor()))
        LCut = b->MimeContentCut();
    });
    TKvMemoryStream* out = TKvMemoryStream::Create(64);
    EXPECT_EQ(Raised([&] { F->SaveToStream(out); }), "nothing");
    S->SOAPClient()->SetOnResponse(nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(out->Buffer()), static_cast<size_t>(out->Size())), "Hello\r\n");
    out->Free();
    EXPECT_TRUE(LCut);
    EXPECT_EQ(Operations(Requests()), "GetItem GetAttachment");
  }
}

// The reference's example answers in the default namespace: a message saved
// with an attachment, the attachment deleted, the message sent, a folder's
// items found. Each answer says NoError, and none is taken for a failure.
TEST_F(NamespaceStandIn, TheReferencesDefaultNamespaceAnswersAreRead) {
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Server().Reset();
    S.Logon(v);
    Server().Rules(cKvEwsStandInPath,
                   json::array({{{"operation", "CreateItem"}, {"answers", {Answer(Fixture("CreateItemResponse.xml"))}}},
                                {{"operation", "CreateAttachment"},
                                 {"answers", {Answer(Fixture("CreateAttachmentResponse.xml"))}}},
                                {{"operation", "DeleteAttachment"},
                                 {"answers", {Answer(Fixture("DeleteAttachmentResponse.xml"))}}},
                                {{"operation", "GetItem"}, {"answers", {Answer(Fixture("GetItemResponse.xml"))}}},
                                {{"operation", "SendItem"}, {"answers", {Answer(Fixture("SendItemResponse.xml"))}}},
                                {{"operation", "FindItem"}, {"answers", {Answer(Fixture("FindItemResponse.xml"))}}}}));
    TIntf<IKvEWSEMail> M(New<TKvEWSEMail>(S.get(), TItemId()));
    M->SetSubject(u"Quarterly plan");
    M->GetToRecipients()->SetAsString(u"Ann <ann@b.test>");
    TKvMemoryStream* LContent = TKvMemoryStream::Create(16);
    LContent->Write("plan", 4);
    LContent->SetPosition(0);
    M->GetAttachments()->AddAttachment(u"plan.txt", u"text/plain", LContent);
    LContent->Free();
    EXPECT_EQ(Raised([&] { M->SaveChanges(TKvEWSSaveOption::soAutoResolve); }), "nothing");
    EXPECT_EQ(Operations(Requests()), "CreateItem CreateAttachment GetItem");
    EXPECT_EQ(N(M->GetID().Id), "AAMkADefaultNsItem1");
    EXPECT_EQ(N(M->GetID().ChangeKey), "CQAAABYAAADefault2");
    EXPECT_EQ(N(M->GetSubject()), "Quarterly plan");
    ASSERT_EQ(M->GetAttachments()->Count(), 1);
    EXPECT_EQ(N(M->GetAttachments()->GetAttachment(0)->GetAttachmentId()->Id()), "AAMkADefaultNsAttachment1");
    EXPECT_EQ(N(M->GetAttachments()->GetAttachment(0)->GetName()), "plan.txt");

    M->GetAttachments()->DeleteAttachment(0);
    EXPECT_EQ(Raised([&] { M->SaveChanges(TKvEWSSaveOption::soAutoResolve); }), "nothing");
    const TKvStandInRequests LDelete = Requests();
    ASSERT_FALSE(LDelete.empty());
    EXPECT_EQ(LDelete[0].first, "DeleteAttachment");
    EXPECT_NE(LDelete[0].second.find("<t:AttachmentId Id=\"AAMkADefaultNsAttachment1\""), std::string::npos)
        << LDelete[0].second;

    EXPECT_EQ(Raised([&] { M->SubmitMessage(false); }), "nothing");
    const TKvStandInRequests LSend = Requests();
    ASSERT_FALSE(LSend.empty());
    EXPECT_EQ(LSend.back().first, "SendItem");
    EXPECT_TRUE(M->GetIsSubmitted());

    auto* LRaw = New<TKvEWSItems>(S.get(), TItemId::Create(u"AAMkFolder", u"CK"));
    TIntf<IKvEWSItems> L(static_cast<IKvEWSItems*>(LRaw));
    L->GetFields()->Add(FLD_ITEM_SUBJECT);
    std::vector<std::string> LSeen;
    for (L->Open(); !L->Eof(); L->Next())
      LSeen.push_back(N(L->FieldByName(FLD_ITEM_SUBJECT)->AsString()) + " | " + N(L->GetItemId().Id));
    EXPECT_EQ(LSeen, (std::vector<std::string>{"Budget review | AAMkADefaultNsRow1",
                                               "Grüße aus Köln | AAMkADefaultNsRow2"}));
    EXPECT_EQ(L->Count(), 2);
    EXPECT_EQ(Operations(Requests()), "FindItem");
  }
}
