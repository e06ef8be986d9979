// The generic item against the EWS stand-in server: the CreateItem template,
// loading by id, the two copies, the fetch of missing fields and the typed
// accessors, held as an application holds them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EWSItemStandIn.h"

namespace Korvane {

// An item whose kind is chosen by the test: the template of each kind.
class TTestKindItem : public TKvEWSBaseItem<TEwsItem> {
 public:
  KV_CLASS(TTestKindItem, TKvEWSBaseItem<TEwsItem>, u"EWSItemStandInTest")
  TTestKindItem(TComponent* ACreator, const TItemId& AItemId, TItemType AKind)
      : TKvEWSBaseItem<TEwsItem>(ACreator, AItemId, AKind), FKind(AKind) {}
  TItemType GetItemType() override { return FKind; }
  using TKvEWSBaseItem<TEwsItem>::GetAdditionalProperties;

 private:
  TItemType FKind;
};

}  // namespace Korvane

namespace {

using namespace Korvane;
using nlohmann::json;

std::string N(const String& AText) { return KvTestN(AText); }
String U(const std::string& AText) { return Utf8ToString(AText); }

template <class F>
std::string Raised(F AFunc) {
  try {
    AFunc();
  } catch (const EEWSException& E) {
    return N(E.ClassName()) + ": " + N(E.Message()) + " [" + N(E.EWSErrorCode()) + "]";
  } catch (const Exception& E) {
    return N(E.ClassName()) + ": " + N(E.Message());
  }
  return "nothing";
}

const std::vector<TServerVersion> cAllVersions = {
    TServerVersion::Exchange2007,     TServerVersion::Exchange2007_SP1, TServerVersion::Exchange2009,
    TServerVersion::Exchange2010,     TServerVersion::Exchange2010_SP1, TServerVersion::Exchange2010_SP2,
    TServerVersion::Exchange2012,     TServerVersion::Exchange2013,     TServerVersion::Exchange2013_SP1,
    TServerVersion::Exchange2015,     TServerVersion::Exchange2016,     TServerVersion::V2015_10_05,
    TServerVersion::V2016_01_06};

std::string VersionText(TServerVersion V) { return N(KvEWSValueToText(V)); }

class EWSItemStandIn : public TKvEwsStandInTest {
 protected:
  // The GetItem requests the server saw (the log is taken).
  json Requests(const std::string& AOperation = "GetItem") {
    json r = json::array();
    for (auto& e : Server().Log(true)) {
      EXPECT_TRUE(e["valid"].get<bool>()) << e["body"].get<std::string>() << e["errors"].dump();
      if (e["operation"] == AOperation) r.push_back(e);
    }
    return r;
  }
  // An item loaded from the fixture AKind under the id AId.
  TIntf<IKvEWSItemEx> Load(const std::string& AKind, const json& AVars = json::object(),
                           const std::string& AId = "AAMkItem1") {
    Server().Rules(cKvEwsStandInPath, json::array({KvGetItemRule(AId, json::array({KvItemAnswer(AKind, AVars)}))}));
    return TIntf<IKvEWSItemEx>(New<TKvEWSItem>(S.get(), TItemId{U(AId), u"CK1"}));
  }
  TKvEwsStandInSession S;
};

std::string Has(const std::string& ABody, const std::string& AText) {
  return ABody.find(AText) == std::string::npos ? "missing " + AText : "ok";
}

// ---------------------------------------------------------------------------
// New items: the CreateItem template

TEST_F(EWSItemStandIn, TheTemplateOfEachKindValidatesAndSendsNothing) {
  const struct {
    TItemType Kind;
    const char* Text;
  } cases[] = {{TItemType::tItem, "Item"},         {TItemType::tMessage, "Message"},
               {TItemType::tCalendarItem, "CalendarItem"}, {TItemType::tContact, "Contact"},
               {TItemType::tDistributionList, "DistributionList"}, {TItemType::tTask, "Task"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    auto* o = New<TTestKindItem>(S.get(), TItemId(), c.Kind);
    TIntf<IKvEWSItemEx> I(o);
    EXPECT_TRUE(I->GetIsNewItem());
    EXPECT_FALSE(I->GetIsSaved());
    EXPECT_EQ(I->GetID(), TItemId());
    EXPECT_EQ(N(I->AsElement()->GetQualifiedName()), std::string("t:") + c.Text);
    EXPECT_EQ(N(I->AsElement()->ParentElement()->GetQualifiedName()), "m:Items");
    EXPECT_EQ(N(I->AsElement()->ParentElement()->ParentElement()->GetQualifiedName()), "m:CreateItem");
    // No folder made it: no m:SavedItemFolderId, and reading the id made no t:ItemId.
    EXPECT_EQ(I->AsElement()->ParentElement()->ParentElement()->ElementCount(), 1);
    EXPECT_EQ(I->AsElement()->ElementCount(), 0);
    // Reading any field of a new item asks the server nothing.
    EXPECT_EQ(N(I->GetSubject()), "");
    EXPECT_FALSE(I->GetIsPrivate());
    EXPECT_EQ(I->GetProperties()->Count(), I->GetProperties()->Count());
    EXPECT_TRUE(Server().Log(false).empty());
    // The template, filled and saved later, is what the server takes.
    I->SetSubject(u"Grüße \U0001F600 会议");
    TIntf<IKvSOAPRequest> R = KvQueryIntf<IKvSOAPRequest>(o->ItemDocument());
    ASSERT_TRUE(R);
    const json v = Server().Validate(N(KvQueryIntf<IKvDOMDocument>(R)->GetRootNode()->GetXML()));
    EXPECT_TRUE(v["valid"].get<bool>()) << v["errors"].dump();
  }
}

// ---------------------------------------------------------------------------
// Loading by id

TEST_F(EWSItemStandIn, ReloadAsksAllPropertiesAndTheChangeKeyFromExchange2013SP1) {
  for (TServerVersion V : cAllVersions) {
    SCOPED_TRACE(VersionText(V));
    S.Logon(V);
    TIntf<IKvEWSItemEx> I = Load("Message");
    EXPECT_FALSE(I->GetIsNewItem());
    EXPECT_EQ(N(I->GetID().Id), "AAMkItem1");
    json log = Server().Log(true);
    ASSERT_EQ(log.size(), 1u);
    const std::string body = log[0]["body"];
    EXPECT_EQ(log[0]["operation"], "GetItem");
    EXPECT_EQ(Has(body, "<t:BaseShape>AllProperties</t:BaseShape>"), "ok");
    const bool LChangeKey = V >= TServerVersion::Exchange2013_SP1;
    EXPECT_EQ(body.find("ChangeKey=\"CK1\"") != std::string::npos, LChangeKey) << body;
    // The answer echoes what was asked.
    EXPECT_EQ(N(I->GetID().ChangeKey), LChangeKey ? "CK1" : "");
    EXPECT_EQ(log[0]["version"], VersionText(V));
  }
}

TEST_F(EWSItemStandIn, ReloadOfNoneOrTwoItemsOrAnErrorRaisesAndKeepsTheCopies) {
  TIntf<IKvEWSItemEx> I = Load("Message", {{"Subject", "first"}});
  TIntf<IKvDOMElement> LBound = I->AsElement();
  auto* o = dynamic_cast<TKvEWSItem*>(I.get());
  const std::string LOld = N(o->Original()->GetXML());
  Server().Log(true);
  const struct {
    const char* Name;
    json Answer;
    const char* Expected;
  } cases[] = {
      {"none", KvItemAnswer(""),
       "EEWSException: There was no ItemId in the SOAP Response! (ErrorItemNotFound). [ErrorItemNotFound]"},
      {"two",
       KvItemsAnswer("<t:Message><t:ItemId Id=\"A\"/></t:Message><t:Message><t:ItemId Id=\"B\"/></t:Message>"),
       "EEWSException: There was no ItemId in the SOAP Response! (ErrorItemNotFound). [ErrorItemNotFound]"},
      {"error", KvItemErrorAnswer("ErrorAccessDenied", "Access is denied."),
       "EEWSException: Access is denied (ErrorAccessDenied). [ErrorAccessDenied]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Server().Rules(cKvEwsStandInPath, json::array({KvGetItemRule(c.Name, json::array({c.Answer}))}));
    EXPECT_EQ(Raised([&] { o->ReloadItem(TItemId{U(c.Name), u""}); }), c.Expected);
    EXPECT_FALSE(I->GetIsNewItem());
    EXPECT_EQ(KvDOMImplementor(I->AsElement().get()), KvDOMImplementor(LBound.get()));
    EXPECT_EQ(N(I->GetSubject()), "first");
    EXPECT_EQ(N(o->Original()->GetXML()), LOld);
  }
  EXPECT_EQ(Requests().size(), 3u);
}

TEST_F(EWSItemStandIn, AnItemOfAnyNameIsTheOneChildOfItems) {
  for (const char* k : {"MeetingRequest", "PostItem", "CalendarItem", "Contact", "Task", "DistributionList"}) {
    SCOPED_TRACE(k);
    TIntf<IKvEWSItemEx> I = Load(k, {{"Subject", std::string("of ") + k}}, std::string("Id") + k);
    EXPECT_EQ(N(I->AsElement()->GetLocalName()), k);
    EXPECT_EQ(N(I->GetSubject()), std::string("of ") + k);
    EXPECT_EQ(N(I->GetID().Id), std::string("Id") + k);
  }
}

TEST_F(EWSItemStandIn, TheWorkingCopyIsTheAnswersElementAndTheServerCopyAClone) {
  TIntf<IKvEWSItemEx> I = Load("Message", {{"Subject", "Grüße \xF0\x9F\x98\x80 \xE4\xBC\x9A\xE8\xAE\xAE"}});
  auto* o = dynamic_cast<TKvEWSItem*>(I.get());
  TIntf<IKvSOAPResponse> R = KvQueryIntf<IKvSOAPResponse>(o->ItemDocument());
  ASSERT_TRUE(R);
  TIntf<IKvDOMElement> LInAnswer = KvQueryIntf<IKvDOMDocument>(R)->SelectSingleElement(
      u"/Envelope/Body/GetItemResponse/ResponseMessages/GetItemResponseMessage/Items/Message",
      TKvDOMSelectOptions{soRaise, soCaseInsensitive, soLocalName});
  EXPECT_EQ(KvDOMImplementor(I->AsElement().get()), KvDOMImplementor(LInAnswer.get()));
  EXPECT_EQ(KvDOMImplementor(o->Current()->AsElement()), KvDOMImplementor(LInAnswer.get()));
  EXPECT_NE(KvDOMImplementor(o->Original()->AsElement()), KvDOMImplementor(LInAnswer.get()));
  EXPECT_EQ(N(o->Original()->AsElement()->GetInnerXML()), N(LInAnswer->GetInnerXML()));
  EXPECT_EQ(N(I->GetSubject()), "Grüße \xF0\x9F\x98\x80 \xE4\xBC\x9A\xE8\xAE\xAE");
  // Nothing reports a change after binding.
  TKvEWSProperties* P = I->GetProperties();
  const Integer n = P->Count();
  EXPECT_GT(n, 20);
  for (Integer i = 0; i < n; ++i) {
    TKvEWSProperty* p = P->FindItem(TValue::From(Int64(i)));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetUpdateStatus(), TKvEWSDataUpdateStatus::dusUnmodified) << N(p->Path());
  }
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(EWSItemStandIn, AReloadDropsLocalChangesAndTheCategoryView) {
  TIntf<IKvEWSItemEx> I = Load("Message", {{"Subject", "server"}});
  auto* o = dynamic_cast<TKvEWSItem*>(I.get());
  TKvEWSStrings* LCategories = I->GetCategories();
  EXPECT_EQ(LCategories, I->GetCategories());
  EXPECT_EQ(N(LCategories->AsString(u", ")), "Red, Grün");
  I->SetSubject(u"local");
  EXPECT_EQ(I->GetProperties()->PropertyByName(PR_SUBJECT)->GetUpdateStatus(), TKvEWSDataUpdateStatus::dusModified);
  o->ReloadItem(I->GetID());
  EXPECT_EQ(N(I->GetSubject()), "server");
  EXPECT_EQ(I->GetProperties()->PropertyByName(PR_SUBJECT)->GetUpdateStatus(),
            TKvEWSDataUpdateStatus::dusUnmodified);
  // A new view over the new element (ASan sees any use of the old one).
  EXPECT_EQ(I->GetCategories()->Count(), 2);
  EXPECT_EQ(Requests().size(), 2u);
}

// ---------------------------------------------------------------------------
// The fetch of missing fields

TEST_F(EWSItemStandIn, AMissingSubjectIsFetchedOnceIntoBothCopies) {
  Server().Rules(cKvEwsStandInPath,
                 json::array({
                     {{"operation", "GetItem"},
                      {"when", "//t:AdditionalProperties"},
                      {"answers", json::array({KvItemsAnswer(
                                      "<t:Message><t:ItemId Id=\"AAMkItem1\" ChangeKey=\"CK1\"/>"
                                      "<t:Subject>\xE4\xBC\x9A\xE8\xAE\xAE \xF0\x9F\x98\x80</t:Subject></t:Message>")})}},
                 }));
  TIntf<IKvEWSItemEx> I = Load("MessageNoSubject");
  auto* o = dynamic_cast<TKvEWSItem*>(I.get());
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_EQ(N(I->GetSubject()), "\xE4\xBC\x9A\xE8\xAE\xAE \xF0\x9F\x98\x80");
  json r = Requests();
  ASSERT_EQ(r.size(), 1u);
  const std::string body = r[0]["body"];
  EXPECT_EQ(Has(body, "<t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties><t:FieldURI FieldURI=\"item:Subject\""),
            "ok")
      << body;
  EXPECT_EQ(Has(body, "<t:ItemId Id=\"AAMkItem1\""), "ok");
  EXPECT_EQ(N(I->GetSubject()), "\xE4\xBC\x9A\xE8\xAE\xAE \xF0\x9F\x98\x80");
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(N(o->Original()->Subject()), "\xE4\xBC\x9A\xE8\xAE\xAE \xF0\x9F\x98\x80");
  EXPECT_EQ(I->GetProperties()->PropertyByName(PR_SUBJECT)->GetUpdateStatus(),
            TKvEWSDataUpdateStatus::dusUnmodified);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(EWSItemStandIn, APlainNameIsAskedWithoutItsPrefix) {
  Server().Rules(cKvEwsStandInPath,
                 json::array({{{"operation", "GetItem"},
                               {"when", "//t:AdditionalProperties"},
                               {"answers", json::array({KvItemsAnswer(
                                               "<t:Message><t:ItemId Id=\"AAMkItem1\"/><t:InReplyTo>x</t:InReplyTo>"
                                               "<t:Subject>s</t:Subject></t:Message>")})}}}));
  auto* o = New<TTestKindItem>(S.get(), TItemId(), TItemType::tMessage);
  TIntf<IKvEWSItemEx> keep(o);
  o->GetAdditionalProperties({u"t:Subject"});
  EXPECT_TRUE(Server().Log(true).empty());  // a new item asks nothing
  TIntf<IKvEWSItemEx> I = Load("MessageNoSubject");
  Server().Log(true);
  auto* p = New<TTestKindItem>(S.get(), TItemId{u"AAMkItem1", u""}, TItemType::tMessage);
  TIntf<IKvEWSItemEx> keep2(p);
  Server().Log(true);
  p->GetAdditionalProperties({u"t:Subject", u"InReplyTo"});
  json r = Requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Has(r[0]["body"], "<t:FieldURI FieldURI=\"item:Subject\" /><t:FieldURI FieldURI=\"item:InReplyTo\" />"),
            "ok")
      << r[0]["body"];
  EXPECT_EQ(N(p->GetSubject()), "s");
  EXPECT_EQ(N(p->GetInReplyTo()), "x");
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
