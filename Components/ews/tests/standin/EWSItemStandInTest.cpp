// The generic item against the EWS stand-in server: the CreateItem template,
// loading by id, the two copies, the fetch of missing fields and the typed
// accessors, held as an application holds them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EWSItemStandIn.h"
#include "uKvEWSClasses.h"

namespace Korvane {

// An item whose kind is chosen by the test: the template of each kind.
class TTestKindItem : public TKvEWSBaseItem<TEwsItem> {
 public:
  KV_CLASS(TTestKindItem, TKvEWSBaseItem<TEwsItem>, u"EWSItemStandInTest")
  TTestKindItem(TComponent* ACreator, const TItemId& AItemId, TItemType AKind)
      : TKvEWSBaseItem<TEwsItem>(ACreator, AItemId, AKind), FKind(AKind) {}
  // Virtual dispatch does not reach this override while the base constructor runs, so the kind is
  // also passed to the base as a constructor argument.
  TItemType GetItemType() override { return FKind; }
  using TKvEWSBaseItem<TEwsItem>::GetAdditionalProperties;

 private:
  // Initialised after the base class, so it holds no value yet while the base constructor builds
  // the template or loads the item.
  TItemType FKind;
};

// An item class whose published properties name their EWS fields, as the
// item kinds' do.
class TTestFieldItem : public TKvEWSBaseItem<TEwsItem> {
 public:
  // The published names differ from the EWS names on purpose: a request for item:Subject on behalf
  // of Heading can only come from the attribute, not from the property's own name.
  KV_DESCRIBED_CLASS(TTestFieldItem, TKvEWSBaseItem<TEwsItem>, u"EWSItemStandInTest")
  using TKvEWSBaseItem<TEwsItem>::TKvEWSBaseItem;
  using TKvEWSBaseItem<TEwsItem>::GetAdditionalProperties;
  // One field for each form of field URI that an attribute can name: plain, indexed and extended.
  String FHeading, FPager, FThumb;
};

// Heading carries a plain field URI, Pager a dictionary URI with its index, and Thumb the name of
// an extended property definition. A request built from them shows FieldURI, IndexedFieldURI and
// ExtendedFieldURI in turn, which the test on field attributes compares literally.
void KvDescribeType(TKvTypeTag<TTestFieldItem>, TRttiBuilder<TTestFieldItem>& B) {
  B.Property<&TTestFieldItem::FHeading, &TTestFieldItem::FHeading>(u"Heading")
      .Attribute(New<KvEWSField>(TUnindexedFieldURI::ufuitem_Subject))
      .Property<&TTestFieldItem::FPager, &TTestFieldItem::FPager>(u"Pager")
      .Attribute(New<KvEWSField>(TDictionaryURI::ducontacts_PhoneNumber, String(u"Pager")))
      .Property<&TTestFieldItem::FThumb, &TTestFieldItem::FThumb>(u"Thumb")
      .Attribute(New<KvEWSField>(String(u"EPR_CERTTHUMBPRINT")));
}

}  // namespace Korvane

namespace {

using namespace Korvane;
using nlohmann::json;

std::string N(const String& AText) { return KvTestN(AText); }
String U(const std::string& AText) { return Utf8ToString(AText); }

// Runs AFunc and folds its outcome into one string, so that a single comparison covers the class,
// the message and, for an EWS error, the code in brackets.
template <class F>
std::string Raised(F AFunc) {
  try {
    AFunc();
  } catch (const EEWSException& E) {
    // Handled ahead of the general handler, whose text has no bracketed error code.
    return N(E.ClassName()) + ": " + N(E.Message()) + " [" + N(E.EWSErrorCode()) + "]";
  } catch (const Exception& E) {
    return N(E.ClassName()) + ": " + N(E.Message());
  }
  // Returned when AFunc ends normally, so a test can also expect that no exception was raised. An
  // exception of a type not named above passes through to the test framework.
  return "nothing";
}

// The versions that the looping tests log on with, one by one. They compare versions by enumerator
// value, not by position here, and a new enumerator is exercised only once it is added to this
// list.
const std::vector<TServerVersion> cAllVersions = {
    TServerVersion::Exchange2007, TServerVersion::Exchange2007_SP1, TServerVersion::Exchange2009,
    TServerVersion::Exchange2010, TServerVersion::Exchange2010_SP1, TServerVersion::Exchange2010_SP2,
    TServerVersion::Exchange2012, TServerVersion::Exchange2013, TServerVersion::Exchange2013_SP1,
    TServerVersion::Exchange2015, TServerVersion::Exchange2016, TServerVersion::V2015_10_05,
    TServerVersion::V2016_01_06};

std::string VersionText(TServerVersion V) { return N(KvEWSValueToText(V)); }

// The session member logs on at Exchange2016 when the fixture is constructed and takes the logon's
// requests from the log, so a test body begins with an active session and counts just its own
// requests.
class EWSItemStandIn : public TKvEwsStandInTest {
 protected:
  // The GetItem requests the server saw (the log is taken).
  json Requests(const std::string& AOperation = "GetItem") {
    json r = json::array();
    // Taking the log empties it, so a second call without new traffic returns an empty array.
    // Entries of other operations are taken too: they are checked for validity, then dropped.
    for (auto& e : Server().Log(true)) {
      EXPECT_TRUE(e["valid"].get<bool>()) << e["body"].get<std::string>() << e["errors"].dump();
      // A request without an operation has a null here, which compares unequal to the name and is
      // left out.
      if (e["operation"] == AOperation) r.push_back(e);
    }
    return r;
  }
  // An item loaded from the fixture AKind under the id AId.
  TIntf<IKvEWSItemEx> Load(const std::string& AKind, const json& AVars = json::object(),
                           const std::string& AId = "AAMkItem1") {
    // The rule looks at the id alone, so a later fetch of missing fields for the same id matches
    // it as well. Tests that script such a fetch register their fetch rule before they call Load.
    Server().Rules(cKvEwsStandInPath, json::array({KvGetItemRule(AId, json::array({KvItemAnswer(AKind, AVars)}))}));
    // The constructor itself sends the GetItem request, so the answer must be scripted before this
    // line. The returned interface keeps the item alive; raw pointers that tests cast from it are
    // borrowed.
    return TIntf<IKvEWSItemEx>(New<TKvEWSItem>(S.get(), TItemId{U(AId), u"CK1"}));
  }
  TKvEwsStandInSession S;
};

// Returns the missing fragment instead of a bool, so a failed comparison with "ok" prints what was
// looked for.
std::string Has(const std::string& ABody, const std::string& AText) {
  return ABody.find(AText) == std::string::npos ? "missing " + AText : "ok";
}

// ---------------------------------------------------------------------------
// New items: the CreateItem template

TEST_F(EWSItemStandIn, TheTemplateOfEachKindValidatesAndSendsNothing) {
  // Text is the local name expected under the t: prefix: tDistributionList, for example, must give
  // the element t:DistributionList.
  const struct {
    TItemType Kind;
    const char* Text;
  } cases[] = {{TItemType::tItem, "Item"}, {TItemType::tMessage, "Message"}, {TItemType::tCalendarItem, "CalendarItem"}, {TItemType::tContact, "Contact"}, {TItemType::tDistributionList, "DistributionList"}, {TItemType::tTask, "Task"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // An empty id makes a new item. The class pointer is kept beside the interface because the
    // item's document is read through it further down.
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
    // The template, filled and saved later, is what the server takes.
    EXPECT_EQ(N(I->GetTextBody().Value), "");
    // The subject mixes umlauts, a character outside the 16-bit plane (two UTF-16 units) and
    // Chinese, so the validated XML also covers the encoding.
    I->SetSubject(u"Grüße \U0001F600 会议");
    // The document of a new item is a SOAP request; that of a loaded item is queried as a SOAP
    // response in the test of the two copies.
    TIntf<IKvSOAPRequest> R = KvQueryIntf<IKvSOAPRequest>(o->ItemDocument());
    ASSERT_TRUE(R);
    // Validate checks the text against the schema without leaving a log entry, otherwise the test
    // for an empty log at the end of the loop would fail.
    const json v = Server().Validate(N(KvQueryIntf<IKvDOMDocument>(R)->GetRootNode()->GetXML()));
    EXPECT_TRUE(v["valid"].get<bool>()) << v["errors"].dump();
    // Reading any field of a new item asks the server nothing.
    TIntf<IKvEWSItemEx> J(New<TTestKindItem>(S.get(), TItemId(), c.Kind));
    // Uses a second, untouched item, so no value set above can answer these reads.
    EXPECT_EQ(N(J->GetSubject()), "");
    EXPECT_FALSE(J->GetIsPrivate());
    // The number itself is not fixed here, only that reading the list again yields the same count.
    EXPECT_EQ(J->GetProperties()->Count(), J->GetProperties()->Count());
    EXPECT_EQ(J->GetCategories()->Count(), 0);
    EXPECT_EQ(N(J->GetTextBody().Value), "");
    EXPECT_TRUE(J->GetAllowedResponseTypes() == TKvEWSItemResponseTypes());
    EXPECT_EQ(J->GetSize(), 0);
    EXPECT_EQ(N(J->PropertyByName(MPR_BODY)->GetAsString()), "");
    // On a new item a missing extended property is simply absent. On a loaded item the same test
    // sends a request.
    EXPECT_FALSE(J->HasProperty(EPR_COMMON_PRIVATE));
    EXPECT_EQ(J->GetBody()->BodyType(), TBodyType::btHTML);
    EXPECT_EQ(J->GetID(), TItemId());
    // The log is read without taking it, so a request made for an earlier kind would still show up
    // here.
    EXPECT_TRUE(Server().Log(false).empty());
  }
}

// ---------------------------------------------------------------------------
// Loading by id

TEST_F(EWSItemStandIn, ReloadAsksAllPropertiesAndTheChangeKeyFromExchange2013SP1) {
  for (TServerVersion V : cAllVersions) {
    SCOPED_TRACE(VersionText(V));
    // Logon frees the previous session, opens one at V and takes its own requests from the log,
    // which leaves exactly the item's GetItem to be counted below.
    S.Logon(V);
    TIntf<IKvEWSItemEx> I = Load("Message");
    EXPECT_FALSE(I->GetIsNewItem());
    EXPECT_EQ(N(I->GetID().Id), "AAMkItem1");
    json log = Server().Log(true);
    ASSERT_EQ(log.size(), 1u);
    const std::string body = log[0]["body"];
    EXPECT_EQ(log[0]["operation"], "GetItem");
    EXPECT_EQ(Has(body, "<t:BaseShape>AllProperties</t:BaseShape>"), "ok");
    // The comparison relies on the enumerators ascending by version: Exchange2013 asks by Id
    // alone, while Exchange2013_SP1 also sends ChangeKey="CK1".
    const bool LChangeKey = V >= TServerVersion::Exchange2013_SP1;
    EXPECT_EQ(body.find("ChangeKey=\"CK1\"") != std::string::npos, LChangeKey) << body;
    // The answer echoes what was asked.
    EXPECT_EQ(N(I->GetID().ChangeKey), LChangeKey ? "CK1" : "");
    EXPECT_EQ(log[0]["version"], VersionText(V));
  }
}

TEST_F(EWSItemStandIn, ReloadOfNoneOrTwoItemsOrAnErrorRaisesAndKeepsTheCopies) {
  TIntf<IKvEWSItemEx> I = Load("Message", {{"Subject", "first"}});
  // Holds on to the bound element so that its identity can be compared after each failed reload.
  TIntf<IKvDOMElement> LBound = I->AsElement();
  auto* o = dynamic_cast<TKvEWSItem*>(I.get());
  // The server copy is compared by its XML text, which would show any partial replacement.
  const std::string LOld = N(o->Original()->GetXML());
  // Takes the request of the first load, so the count after the loop is one for each case.
  Server().Log(true);
  // Two items are refused with the same text as none: the reload accepts exactly one item under
  // Items and reports any other number as ErrorItemNotFound.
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
    // The name of the case doubles as the requested id, so each reload meets its own answer.
    Server().Rules(cKvEwsStandInPath, json::array({KvGetItemRule(c.Name, json::array({c.Answer}))}));
    // The server's text "Access is denied." comes back as "Access is denied (ErrorAccessDenied).",
    // with the full stop moved behind the code.
    EXPECT_EQ(Raised([&] { o->ReloadItem(TItemId{U(c.Name), u""}); }), c.Expected);
    EXPECT_FALSE(I->GetIsNewItem());
    // Two interface pointers may differ for one node, so identity is tested on the implementing
    // objects behind them.
    EXPECT_EQ(KvDOMImplementor(I->AsElement().get()), KvDOMImplementor(LBound.get()));
    EXPECT_EQ(N(I->GetSubject()), "first");
    EXPECT_EQ(N(o->Original()->GetXML()), LOld);
  }
  EXPECT_EQ(Requests().size(), 3u);
  // Made with an id the server refuses: the construction raises and leaves
  // nothing behind (LeakSanitizer checks at exit).
  EXPECT_EQ(Raised([&] { TIntf<IKvEWSItemEx> J(New<TKvEWSItem>(S.get(), TItemId{u"error", u""})); }),
            "EEWSException: Access is denied (ErrorAccessDenied). [ErrorAccessDenied]");
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(EWSItemStandIn, AnItemOfAnyNameIsTheOneChildOfItems) {
  for (const char* k : {"MeetingRequest", "PostItem", "CalendarItem", "Contact", "Task", "DistributionList"}) {
    SCOPED_TRACE(k);
    const std::string LId = std::string("Id") + k;
    // Matches only a fetch for this id. The rule that Load adds afterwards would match that fetch
    // too, which is why this one is registered first and is the narrower of the two.
    Server().Rules(cKvEwsStandInPath,
                   json::array({{{"operation", "GetItem"},
                                 {"when", "//t:AdditionalProperties and //t:ItemId[@Id='" + LId + "']"},
                                 {"answers", json::array({KvItemsAnswer(std::string("<t:") + k + "><t:ItemId Id=\"" +
                                                                        LId + "\"/><t:InReplyTo>r</t:InReplyTo></t:" +
                                                                        k + ">")})}}}));
    TIntf<IKvEWSItemEx> I = Load(k, {{"Subject", std::string("of ") + k}}, LId);
    // The generic class binds whatever element stands under Items, so the local name follows the
    // answer and not the class.
    EXPECT_EQ(N(I->AsElement()->GetLocalName()), k);
    EXPECT_EQ(N(I->GetSubject()), std::string("of ") + k);
    EXPECT_EQ(N(I->GetID().Id), LId);
    // The fetch takes the one item too.
    EXPECT_EQ(N(I->GetInReplyTo()), "r");
    // One request for the load and one for InReplyTo, which the loaded element lacked.
    EXPECT_EQ(Requests().size(), 2u);
  }
  // The class reference makes a loaded item too.
  TIntf<IKvEWSItemEx> I(KvCreate<TKvEWSBaseItem<TEwsItem>>(TKvEWSItem::StaticClass(), S.get(),
                                                           TItemId{u"IdPostItem", u""}));
  // Answered by the rule that the loop left for the id IdPostItem, hence the subject made up
  // there.
  EXPECT_EQ(N(I->GetSubject()), "of PostItem");
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(EWSItemStandIn, TheWorkingCopyIsTheAnswersElementAndTheServerCopyAClone) {
  TIntf<IKvEWSItemEx> I = Load("Message", {{"Subject", "Grüße \xF0\x9F\x98\x80 \xE4\xBC\x9A\xE8\xAE\xAE"}});
  auto* o = dynamic_cast<TKvEWSItem*>(I.get());
  TIntf<IKvSOAPResponse> R = KvQueryIntf<IKvSOAPResponse>(o->ItemDocument());
  ASSERT_TRUE(R);
  // Searches the answer for the element independently of the item, to have something to compare
  // the item's own pointers with.
  TIntf<IKvDOMElement> LInAnswer = KvDOMIntf<IKvDOMElement>(R->GetBody())->SelectSingleElement(
      u"GetItemResponse/ResponseMessages/GetItemResponseMessage/Items/Message", cKvEWSAnswer);
  EXPECT_EQ(KvDOMImplementor(I->AsElement().get()), KvDOMImplementor(LInAnswer.get()));
  EXPECT_EQ(KvDOMImplementor(o->Current()->AsElement()), KvDOMImplementor(LInAnswer.get()));
  // A different node with equal content is what makes it a clone. Were both copies one node, an
  // edit would change the server copy as well and no difference could be found.
  EXPECT_NE(KvDOMImplementor(o->Original()->AsElement()), KvDOMImplementor(LInAnswer.get()));
  EXPECT_EQ(N(o->Original()->AsElement()->GetInnerXML()), N(LInAnswer->GetInnerXML()));
  EXPECT_EQ(N(I->GetSubject()), "Grüße \xF0\x9F\x98\x80 \xE4\xBC\x9A\xE8\xAE\xAE");
  // Nothing reports a change after binding.
  TKvEWSProperties* P = I->GetProperties();
  const Integer n = P->Count();
  // Guards the loop below, which would pass without checking anything if the list were empty.
  EXPECT_GT(n, 20);
  for (Integer i = 0; i < n; ++i) {
    // An integer value selects the property by its position in the list.
    TKvEWSProperty* p = P->FindItem(TValue::From(Int64(i)));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetUpdateStatus(), TKvEWSDataUpdateStatus::dusUnmodified) << N(p->Path());
  }
  // Just the load: building the whole list and asking each status fetched nothing.
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(EWSItemStandIn, AReloadDropsLocalChangesAndTheCategoryView) {
  TIntf<IKvEWSItemEx> I = Load("Message", {{"Subject", "server"}});
  auto* o = dynamic_cast<TKvEWSItem*>(I.get());
  // The view belongs to the item and is handed out again unchanged until a reload. The pointer
  // must not be used after ReloadItem, and the test does not touch it again.
  TKvEWSStrings* LCategories = I->GetCategories();
  EXPECT_EQ(LCategories, I->GetCategories());
  EXPECT_EQ(N(LCategories->AsString(u", ")), "Red, Grün");
  I->SetSubject(u"local");
  // The change is local: the status turns to dusModified, but no request is sent, as the count at
  // the end shows.
  EXPECT_EQ(I->GetProperties()->PropertyByName(PR_SUBJECT)->GetUpdateStatus(), TKvEWSDataUpdateStatus::dusModified);
  // Replaces both copies from a new answer, so the local subject is lost without any error.
  o->ReloadItem(I->GetID());
  EXPECT_EQ(N(I->GetSubject()), "server");
  EXPECT_EQ(I->GetProperties()->PropertyByName(PR_SUBJECT)->GetUpdateStatus(),
            TKvEWSDataUpdateStatus::dusUnmodified);
  // A new view over the new element (ASan sees any use of the old one).
  EXPECT_EQ(I->GetCategories()->Count(), 2);
  // The load and the reload.
  EXPECT_EQ(Requests().size(), 2u);
}

// ---------------------------------------------------------------------------
// The fetch of missing fields

TEST_F(EWSItemStandIn, AMissingSubjectIsFetchedOnceIntoBothCopies) {
  // Registered before Load, whose rule for the same id would match the fetch as well.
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
  // Checks that loading an item without a subject does not fetch it yet; the first read does.
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_EQ(N(I->GetSubject()), "\xE4\xBC\x9A\xE8\xAE\xAE \xF0\x9F\x98\x80");
  json r = Requests();
  ASSERT_EQ(r.size(), 1u);
  const std::string body = r[0]["body"];
  // The fetch asks for the id and the named field alone, not for all properties again.
  EXPECT_EQ(Has(body, "<t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties><t:FieldURI FieldURI=\"item:Subject\""),
            "ok")
      << body;
  EXPECT_EQ(Has(body, "<t:ItemId Id=\"AAMkItem1\""), "ok");
  EXPECT_EQ(N(I->GetSubject()), "\xE4\xBC\x9A\xE8\xAE\xAE \xF0\x9F\x98\x80");
  // The second read is served from the merged element.
  EXPECT_TRUE(Requests().empty());
  // The value has to reach the server copy too. In the working copy alone it would differ from
  // what the server is taken to hold and look like a local change.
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
  // Needed for the rule it registers: the item p below loads by the same id.
  TIntf<IKvEWSItemEx> I = Load("MessageNoSubject");
  Server().Log(true);
  // This class is used because it makes GetAdditionalProperties callable from a test.
  auto* p = New<TTestKindItem>(S.get(), TItemId{u"AAMkItem1", u""}, TItemType::tMessage);
  TIntf<IKvEWSItemEx> keep2(p);
  Server().Log(true);
  // One name has the prefix and one has not. Both become item: URIs in a single request, in the
  // order given.
  p->GetAdditionalProperties({u"t:Subject", u"InReplyTo"});
  json r = Requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Has(r[0]["body"], "<t:FieldURI FieldURI=\"item:Subject\" /><t:FieldURI FieldURI=\"item:InReplyTo\" />"),
            "ok")
      << r[0]["body"];
  EXPECT_EQ(N(p->GetSubject()), "s");
  EXPECT_EQ(N(p->GetInReplyTo()), "x");
  // Both values came with one answer, so reading them asks nothing more.
  EXPECT_TRUE(Requests().empty());
}

}  // namespace

namespace {

// An answer to the fetch (a GetItem with t:AdditionalProperties) holding AItem.
json FetchRule(const std::string& AItem) {
  // Tests for AdditionalProperties without an id, so it answers the fetch of any item but not a
  // plain load.
  return {{"operation", "GetItem"},
          {"when", "//t:AdditionalProperties"},
          {"answers", json::array({KvItemsAnswer(AItem)})}};
}

// Leaves t:Message open: whoever uses it appends the children and the closing tag.
const std::string cItemHead = "<t:Message><t:ItemId Id=\"AAMkItem1\" ChangeKey=\"CK1\"/>";

TEST_F(EWSItemStandIn, PropertiesOfTheItemClassAskByTheirFieldAttributes) {
  Server().Rules(cKvEwsStandInPath,
                 json::array({FetchRule(cItemHead + "<t:Subject>s</t:Subject></t:Message>")}));
  // The item is released at once. The call is made for its rule, which the load of the test item
  // below depends on.
  Load("Message");
  Server().Log(true);
  auto* o = New<TTestFieldItem>(S.get(), TItemId{u"AAMkItem1", u"CK1"});
  TIntf<IKvEWSItemEx> keep(o);
  Server().Log(true);
  // Four names give four elements in the same order. The prefix of t:Heading is dropped before the
  // property is looked up, and Size, which the class does not publish, falls back to its schema
  // name and becomes item:Size.
  o->GetAdditionalProperties({u"t:Heading", u"Pager", u"Thumb", u"Size"});
  json r = Requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Has(r[0]["body"],
                "<t:AdditionalProperties><t:FieldURI FieldURI=\"item:Subject\" />"
                "<t:IndexedFieldURI FieldURI=\"contacts:PhoneNumber\" FieldIndex=\"Pager\" />"
                "<t:ExtendedFieldURI PropertySetId=\"52a474ee-e1a3-4e63-8ffc-fcdacb06a7fc\" PropertyId=\"4\" "
                "PropertyType=\"String\" /><t:FieldURI FieldURI=\"item:Size\" /></t:AdditionalProperties>"),
            "ok")
      << r[0]["body"];
}

TEST_F(EWSItemStandIn, ExtendedValuesAreFoundByTagNumberAndWellKnownSetName) {
  // The answer writes the tag as it likes; the value is found and merged.
  for (const char* LTag : {"0x37", "0x0037", "0X37", "55"}) {
    SCOPED_TRACE(LTag);
    // Drops the rules of the previous spelling, so that this round's answer is the one served.
    Server().Reset();
    Server().Rules(cKvEwsStandInPath,
                   json::array({FetchRule(cItemHead + "<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"" + LTag +
                                          "\" PropertyType=\"String\"/><t:Value>\xE4\xBC\x9A \xF0\x9F\x98\x80"
                                          "</t:Value></t:ExtendedProperty></t:Message>")}));
    TIntf<IKvEWSItemEx> I = Load("MessageNoSubject");
    Server().Log(true);
    // The schema value asks by its MAPI twin, and the schema name finds it then.
    EXPECT_EQ(N(I->PropertyByName(PR_SUBJECT)->GetAsString()), "\xE4\xBC\x9A \xF0\x9F\x98\x80");
    json r = Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(Has(r[0]["body"], "<t:ExtendedFieldURI PropertyTag=\"0x37\" PropertyType=\"String\" />"), "ok")
        << r[0]["body"];
    // No Subject element came, only the extended property; the typed accessor finds the value
    // there without another request.
    EXPECT_EQ(N(I->GetSubject()), "\xE4\xBC\x9A \xF0\x9F\x98\x80");
    EXPECT_EQ(N(I->PropertyByName(MPR_SUBJECT)->GetAsString()), "\xE4\xBC\x9A \xF0\x9F\x98\x80");
    EXPECT_EQ(I->PropertyByName(PR_SUBJECT)->GetUpdateStatus(), TKvEWSDataUpdateStatus::dusUnmodified);
    EXPECT_EQ(I->PropertyByName(MPR_SUBJECT)->GetUpdateStatus(), TKvEWSDataUpdateStatus::dusUnmodified);
    EXPECT_TRUE(Requests().empty());
  }
  // Again one number in several spellings: 0x0E1D is 14 * 256 + 1 * 16 + 13 = 3613.
  for (const char* LTag : {"0x0E1D", "0xe1d", "0x0e1d", "3613"}) {
    SCOPED_TRACE(LTag);
    Server().Reset();
    Server().Rules(cKvEwsStandInPath,
                   json::array({FetchRule(cItemHead + "<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"" + LTag +
                                          "\" PropertyType=\"String\"/><t:Value>normal</t:Value>"
                                          "</t:ExtendedProperty></t:Message>")}));
    TIntf<IKvEWSItemEx> I = Load("Message");
    Server().Log(true);
    EXPECT_EQ(N(I->PropertyByName(MPR_NORMALIZED_SUBJECT)->GetAsString()), "normal");
    EXPECT_EQ(Requests().size(), 1u);
    EXPECT_EQ(N(I->PropertyByName(MPR_NORMALIZED_SUBJECT)->GetAsString()), "normal");
    // Had the merged tag not been recognised, the second read would have asked again.
    EXPECT_TRUE(Requests().empty());
  }
  // A Common-set property, asked by its GUID, answered by the set's name.
  Server().Reset();
  Server().Rules(cKvEwsStandInPath,
                 json::array({FetchRule(cItemHead +
                                        "<t:ExtendedProperty><t:ExtendedFieldURI DistinguishedPropertySetId=\"Common\" "
                                        "PropertyId=\"34054\" PropertyType=\"Boolean\"/><t:Value>true</t:Value>"
                                        "</t:ExtendedProperty></t:Message>")}));
  TIntf<IKvEWSItemEx> I = Load("Message");
  Server().Log(true);
  // The request names the set by its GUID and the answer names it "Common". Both must be taken as
  // one set, or the merged value would not be found.
  EXPECT_TRUE(I->PropertyByName(EPR_COMMON_PRIVATE)->GetAsBoolean());
  json r = Requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Has(r[0]["body"], "PropertySetId=\"00062008-0000-0000-c000-000000000046\" PropertyId=\"34054\""), "ok")
      << r[0]["body"];
  EXPECT_TRUE(I->PropertyByName(EPR_COMMON_PRIVATE)->GetAsBoolean());
  EXPECT_EQ(I->PropertyByName(EPR_COMMON_PRIVATE)->GetUpdateStatus(), TKvEWSDataUpdateStatus::dusUnmodified);
  EXPECT_TRUE(Requests().empty());
}

// A multi-valued property the item lacks is fetched with its values, read as
// its array and asked no more.
TEST_F(EWSItemStandIn, AMultiValuedPropertyIsFetchedWithItsValues) {
  // The values stand in t:Values, not in a single t:Value, so the merge has to carry over the
  // whole list.
  Server().Rules(cKvEwsStandInPath,
                 json::array({FetchRule(cItemHead +
                                        "<t:ExtendedProperty><t:ExtendedFieldURI DistinguishedPropertySetId=\"Common\" "
                                        "PropertyId=\"34105\" PropertyType=\"StringArray\"/><t:Values>"
                                        "<t:Value>Acme &amp; Co</t:Value><t:Value>\xE4\xBC\x9A</t:Value></t:Values>"
                                        "</t:ExtendedProperty></t:Message>")}));
  TIntf<IKvEWSItemEx> I = Load("Message");
  Server().Log(true);
  // The entity is decoded on reading: "Acme &amp;amp; Co" in the answer's text becomes one
  // ampersand in the array.
  EXPECT_EQ(I->PropertyByName(EPR_COMMON_COMPANIES)->GetValue<std::vector<String>>(),
            (std::vector<String>{u"Acme & Co", u"\u4F1A"}));
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_TRUE(I->HasProperty(EPR_COMMON_COMPANIES));
  // As one string the array is joined with a comma and a blank.
  EXPECT_EQ(N(I->PropertyByName(EPR_COMMON_COMPANIES)->GetAsString()), "Acme & Co, \xE4\xBC\x9A");
  EXPECT_EQ(I->PropertyByName(EPR_COMMON_COMPANIES)->GetUpdateStatus(), TKvEWSDataUpdateStatus::dusUnmodified);
  EXPECT_EQ(I->GetProperties()->Count(), I->GetProperties()->Count());
  EXPECT_TRUE(Requests().empty());
  const std::string LXml = N(I->AsElement()->GetXML());
  // An empty t:Value would be the trace of a merge that treated the property as single-valued.
  EXPECT_EQ(LXml.find("<t:Value />"), std::string::npos) << LXml;
  EXPECT_NE(LXml.find("<t:Values><t:Value>Acme &amp; Co</t:Value><t:Value>\xE4\xBC\x9A</t:Value></t:Values>"),
            std::string::npos)
      << LXml;
}

// An answer's extended property without a part, or with a tag that is no
// number, makes the property list's rebuild raise the DOM's or the
// conversion's error; the item stays usable.
TEST_F(EWSItemStandIn, AnIncompleteExtendedPropertyInAnAnswerRaisesOnTheRebuild) {
  // The cases lack in turn the value and the field URI, then carry a tag and a property id that do
  // not convert to a number. Property is placed into an otherwise complete item.
  struct TCase {
    std::string Property, Error;
  } cases[] = {
      {"<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0x37\" PropertyType=\"String\"/></t:ExtendedProperty>",
       "EKvDomNotFound: There is no node for the given name \"Value\"."},
      {"<t:ExtendedProperty><t:Value>x</t:Value></t:ExtendedProperty>",
       "EKvDomNotFound: There is no node for the given name \"ExtendedFieldURI\"."},
      {"<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0xZ7\" PropertyType=\"String\"/><t:Value>x</t:Value>"
       "</t:ExtendedProperty>",
       "EConvertError: '0xZ7' is not a valid integer value"},
      {"<t:ExtendedProperty><t:ExtendedFieldURI DistinguishedPropertySetId=\"Common\" PropertyId=\"x\" "
       "PropertyType=\"Boolean\"/><t:Value>true</t:Value></t:ExtendedProperty>",
       "EConvertError: 'x' is not a valid integer value"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Property);
    Server().Reset();
    Server().Rules(cKvEwsStandInPath,
                   json::array({KvGetItemRule("AAMkItem1", json::array({KvItemsAnswer(
                                                               cItemHead + "<t:Subject>s</t:Subject>" + c.Property +
                                                               "</t:Message>")}))}));
    TIntf<IKvEWSItemEx> I(New<TKvEWSItem>(S.get(), TItemId{u"AAMkItem1", u"CK1"}));
    // The load has already succeeded; the extended property is first examined when the list is
    // built, which this count triggers.
    EXPECT_EQ(Raised([&] { I->GetProperties()->Count(); }), c.Error);
    // Read from the element itself, the subject does not depend on the list that failed to build.
    EXPECT_EQ(N(I->GetSubject()), "s");
    // Called for its side effects: it checks the request's validity and empties the log.
    Requests();
  }
}

TEST_F(EWSItemStandIn, AnUnansweredSchemaValueIsAskedOnceAndAnExtendedOneAgain) {
  // The answer has the item but not the field asked for, as when the server has no value for it.
  Server().Rules(cKvEwsStandInPath, json::array({FetchRule(cItemHead + "</t:Message>")}));
  TIntf<IKvEWSItemEx> I = Load("MessageNoSubject");
  auto* o = dynamic_cast<TKvEWSItem*>(I.get());
  Server().Log(true);
  EXPECT_EQ(N(I->PropertyByName(PR_SUBJECT)->GetAsString()), "");
  EXPECT_EQ(Requests().size(), 1u);
  // An empty element in both copies: the next read asks nothing, and no change shows.
  EXPECT_EQ(N(I->PropertyByName(PR_SUBJECT)->GetAsString()), "");
  EXPECT_EQ(N(I->GetSubject()), "");
  EXPECT_TRUE(Requests().empty());
  // The empty element in the server copy marks the field as already asked. With one in the working
  // copy alone, the two would differ and the field would count as changed.
  EXPECT_TRUE(o->Original()->AsElement()->SelectSingleElement(u"Subject", TKvDOMSelectOptions{soLocalName}));
  EXPECT_EQ(I->PropertyByName(PR_SUBJECT)->GetUpdateStatus(), TKvEWSDataUpdateStatus::dusUnmodified);
  // A missing extended value is asked at every test.
  EXPECT_FALSE(I->HasProperty(EPR_COMMON_PRIVATE));
  EXPECT_FALSE(I->HasProperty(EPR_COMMON_PRIVATE));
  // One request for each call, since no placeholder is kept for an extended property. Code that
  // tests such a property in a loop pays for a round trip every time.
  EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(EWSItemStandIn, FetchFailuresRaiseAndChangeNothingNotYetMerged) {
  // Two t:Message elements, so the fetch meets more than the one item it accepts.
  Server().Rules(cKvEwsStandInPath, json::array({FetchRule(cItemHead + "</t:Message><t:Message/>")}));
  TIntf<IKvEWSItemEx> I = Load("MessageNoSubject", json::object(), "AAMkItem1");
  Server().Log(true);
  auto* p = New<TTestKindItem>(S.get(), TItemId{u"AAMkItem1", u"CK1"}, TItemType::tMessage);
  TIntf<IKvEWSItemEx> keep(p);
  Server().Log(true);
  // Two items in the answer.
  EXPECT_EQ(Raised([&] { p->GetAdditionalProperties({u"Subject"}); }),
            "EEWSException: There was no ItemId in the SOAP Response! (ErrorItemNotFound). [ErrorItemNotFound]");
  // Here the request did go out: the fault lies in the answer and shows only after it has arrived.
  EXPECT_EQ(Requests().size(), 1u);
  // Definitions are looked up before anything is sent.
  EXPECT_EQ(Raised([&] { p->GetAdditionalProperties({u"Subject", u"PROPDEF:NO_SUCH_DEFINITION"}); }),
            "Exception: There is no property definition \"NO_SUCH_DEFINITION\"!");
  // A PR_ name is looked up among the definitions with an M in front, so the error names
  // MPR_ITEMID and not the name that was passed.
  EXPECT_EQ(Raised([&] { p->GetAdditionalProperties({u"PROPDEF:PR_ITEMID"}); }),
            "Exception: There is no property definition \"MPR_ITEMID\"!");
  // Subject was valid and came first in the list above, yet nothing was sent: all names are
  // resolved before the request is built.
  EXPECT_TRUE(Server().Log(true).empty());
  // A name outside the schema has no field URI: it raises before anything
  // is sent (no made-up "item:NoSuchField", which the server refuses), and
  // nothing is merged.
  Server().Reset();
  Server().Rules(cKvEwsStandInPath,
                 json::array({FetchRule(cItemHead + "<t:Subject>merged</t:Subject><t:NoSuchField>x</t:NoSuchField>"
                                                    "<t:InReplyTo>later</t:InReplyTo></t:Message>")}));
  EXPECT_EQ(Raised([&] { p->GetAdditionalProperties({u"Subject", u"NoSuchField", u"InReplyTo"}); }),
            "EListError: The specified nodename (NoSuchField) is not part of the Schema!");
  EXPECT_TRUE(Server().Log(true).empty());
  // The names on either side of the unknown one were not merged either, so a failed call leaves
  // the server copy as it was.
  EXPECT_FALSE(p->Original()->AsElement()->SelectSingleElement(u"Subject", TKvDOMSelectOptions{soLocalName}));
  EXPECT_FALSE(p->Original()->AsElement()->SelectSingleElement(u"InReplyTo", TKvDOMSelectOptions{soLocalName}));
  // A declared child that no field URI names is asked by none; the others go.
  p->GetAdditionalProperties({u"Subject", u"ExtendedProperty", u"InReplyTo"});
  auto LAsked = Requests();
  ASSERT_EQ(LAsked.size(), 1u);
  // ExtendedProperty is left out without an error, and the order of the other two is kept.
  EXPECT_EQ(Has(LAsked[0]["body"],
                "<t:AdditionalProperties><t:FieldURI FieldURI=\"item:Subject\" />"
                "<t:FieldURI FieldURI=\"item:InReplyTo\" /></t:AdditionalProperties>"),
            "ok")
      << LAsked[0]["body"];
  // The answer still carries the NoSuchField element, which was not asked for; it does not disturb
  // the merge of the two fields that were.
  EXPECT_EQ(N(p->Original()->Subject()), "merged");
  EXPECT_EQ(N(p->GetInReplyTo()), "later");
  // With no field left to ask for, the request is skipped altogether.
  p->GetAdditionalProperties({u"ExtendedProperty"});
  EXPECT_TRUE(Server().Log(true).empty());
}

// ---------------------------------------------------------------------------
// The accessors

TEST_F(EWSItemStandIn, AccessorsBelowTheirVersionRaiseBeforeTheyTouchTheXML) {
  // Required is the first version that has the feature. Getter and setter of one feature have
  // separate rows, since each makes its own check.
  struct TCase {
    const char* Feature;
    TServerVersion Required;
    std::function<void(IKvEWSItem*)> Call;
  };
  const std::vector<TCase> cases = {
      {"ConversationId", TServerVersion::Exchange2010, [](IKvEWSItem* I) { I->GetConversationId(); }},
      {"EntityExtractionResult", TServerVersion::Exchange2013, [](IKvEWSItem* I) { I->GetEntityExtractionResult(); }},
      {"Flag", TServerVersion::Exchange2013, [](IKvEWSItem* I) { I->GetFlag(); }},
      {"IconIndex", TServerVersion::Exchange2013, [](IKvEWSItem* I) { I->GetIconIndex(); }},
      {"InstanceKey", TServerVersion::Exchange2013, [](IKvEWSItem* I) { I->GetInstanceKey(); }},
      {"IsAssociated", TServerVersion::Exchange2010, [](IKvEWSItem* I) { I->GetIsAssociated(); }},
      {"IsAssociated", TServerVersion::Exchange2010, [](IKvEWSItem* I) { I->SetIsAssociated(true); }},
      {"NormalizedBody", TServerVersion::Exchange2013, [](IKvEWSItem* I) { I->GetNormalizedBody(); }},
      {"PolicyTag", TServerVersion::Exchange2013, [](IKvEWSItem* I) { I->GetPolicyTag(); }},
      {"Preview", TServerVersion::Exchange2013, [](IKvEWSItem* I) { I->GetPreview(); }},
      {"Preview", TServerVersion::Exchange2013, [](IKvEWSItem* I) { I->SetPreview(u"p"); }},
      {"ReminderNextTime", TServerVersion::Exchange2013, [](IKvEWSItem* I) { I->GetReminderNextTime(); }},
      {"ReminderNextTime", TServerVersion::Exchange2013, [](IKvEWSItem* I) { I->SetReminderNextTime(TDateTime(1)); }},
      {"RetentionDate", TServerVersion::Exchange2013, [](IKvEWSItem* I) { I->GetRetentionDate(); }},
      {"StoreEntryId", TServerVersion::Exchange2013, [](IKvEWSItem* I) { I->GetStoreEntryId(); }},
      {"UniqueBody", TServerVersion::Exchange2010, [](IKvEWSItem* I) { I->GetUniqueBody(); }},
      {"WebClientEditFormQueryString", TServerVersion::Exchange2010,
       [](IKvEWSItem* I) { I->GetWebClientEditFormQueryString(); }},
      {"WebClientReadFormQueryString", TServerVersion::Exchange2010,
       [](IKvEWSItem* I) { I->GetWebClientReadFormQueryString(); }},
  };
  for (TServerVersion V : cAllVersions) {
    S.Logon(V);
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Feature) + " at " + VersionText(V));
      // A new item for each call, so the element count below reflects this one accessor alone.
      TIntf<IKvEWSItemEx> I(New<TKvEWSItem>(S.get(), TItemId()));
      const std::string LGot = Raised([&] { c.Call(I.get()); });
      // At Exchange2010, for example, UniqueBody passes because its required version is equal,
      // while Flag, which requires Exchange2013, raises.
      if (V < c.Required) {
        EXPECT_EQ(LGot, "Exception: \"" + std::string(c.Feature) + "\" is not supported by " + VersionText(V) +
                            ". This feature requires Exchange " + VersionText(c.Required) + "!");
        // An accessor that created its element before checking the version would leave one child
        // here.
        EXPECT_EQ(I->AsElement()->ElementCount(), 0);
      } else {
        EXPECT_EQ(LGot, "nothing");
      }
    }
  }
  // The items are new, so even the accessors that pass send nothing, at any version.
  EXPECT_TRUE(Server().Log(true).empty());
}

TEST_F(EWSItemStandIn, BodyTextAndItsType) {
  TIntf<IKvEWSItemEx> I(New<TKvEWSItem>(S.get(), TItemId()));
  // An empty text on an item without a body adds no element.
  I->SetBodyText(u"");
  EXPECT_EQ(I->AsElement()->ElementCount(), 0);
  // The type is derived from the text: after the leading blanks comes a tag, so the body becomes
  // HTML. The blanks are kept in the value.
  I->SetBodyText(u"  <p>x</p>");
  EXPECT_EQ(I->GetBody()->BodyType(), TBodyType::btHTML);
  EXPECT_EQ(N(I->GetBodyText()), "  <p>x</p>");
  EXPECT_EQ(N(I->AsElement()->GetXML()), "<t:Item><t:Body BodyType=\"HTML\">  &lt;p&gt;x&lt;/p&gt;</t:Body></t:Item>");
  // The type is worked out anew at each assignment, so plain text turns the existing HTML body
  // into a text body.
  I->SetBodyText(u"x \U0001F600");
  EXPECT_EQ(I->GetTextBody().BodyType, TBodyType::btText);
  EXPECT_EQ(N(I->GetTextBody().Value), "x \xF0\x9F\x98\x80");
  // Emptied, an existing body stays.
  I->SetBodyText(u"");
  EXPECT_EQ(N(I->AsElement()->GetXML()), "<t:Item><t:Body BodyType=\"Text\"></t:Body></t:Item>");
  EXPECT_TRUE(Server().Log(true).empty());
}

TEST_F(EWSItemStandIn, TheTextBodyOfALoadedItemByServerVersion) {
  // The narrow rule stands first, because the second matches any fetch, including the one for
  // item:TextBody.
  Server().Rules(
      cKvEwsStandInPath,
      json::array({{{"operation", "GetItem"},
                    {"when", "//t:FieldURI[@FieldURI='item:TextBody']"},
                    {"answers", json::array({KvItemsAnswer(cItemHead +
                                                           "<t:TextBody BodyType=\"Text\">plain 2013</t:TextBody>"
                                                           "</t:Message>")})}},
                   FetchRule(cItemHead +
                             "<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0x1000\" PropertyType=\"String\"/>"
                             "<t:Value>plain MAPI</t:Value></t:ExtendedProperty></t:Message>")}));
  S.Logon(TServerVersion::Exchange2013);
  TIntf<IKvEWSItemEx> I = Load("Message");
  EXPECT_EQ(I->GetTextBody().BodyType, TBodyType::btText);
  EXPECT_EQ(N(I->GetTextBody().Value), "plain 2013");
  json r = Requests();
  // The first entry is the load and the second the fetch. GetTextBody is called twice but fetches
  // once.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(Has(r[1]["body"], "<t:FieldURI FieldURI=\"item:TextBody\" />"), "ok") << r[1]["body"];
  S.Logon(TServerVersion::Exchange2010);
  I = Load("Message");
  // An HTML message: still the plain MAPI body.
  EXPECT_EQ(I->GetBody()->BodyType(), TBodyType::btHTML);
  // At Exchange2010 the plain text is fetched by property tag instead of by item:TextBody. It is
  // reported as text although the message body itself is HTML.
  EXPECT_EQ(I->GetTextBody().BodyType, TBodyType::btText);
  EXPECT_EQ(N(I->GetTextBody().Value), "plain MAPI");
  r = Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(Has(r[1]["body"], "<t:ExtendedFieldURI PropertyTag=\"0x1000\" PropertyType=\"String\" />"), "ok")
      << r[1]["body"];
}

// A long body with references is decoded once and kept: an edit of the
// working copy shows in its next read, and the server copy keeps the
// answer's text.
TEST_F(EWSItemStandIn, ALongBodyReadsItsEditsAndTheServerCopyKeepsTheAnswers) {
  std::string LEscaped;
  String LBody;
  // Both strings grow by one matching line per pass. A decoded line is 20 UTF-16 units long, the
  // emoji counting as two, so a length in such units ends the loop after 1000 lines.
  while (LBody.size() < 20000) {
    // The literal is split before the "e" because a hexadecimal escape takes every hex digit that
    // follows; unsplit, \x9Fe would be read as one escape.
    LEscaped += "&lt;p&gt;Gr\xC3\xBC\xC3\x9F" "e &amp; \xE4\xBC\x9A &#x1F600;&lt;/p&gt;\n";
    LBody += u"<p>Grüße & 会 \U0001F600</p>\n";
  }
  Server().Rules(cKvEwsStandInPath,
                 json::array({KvGetItemRule("AAMkItem1", json::array({KvItemsAnswer(
                                                             cItemHead + "<t:Body BodyType=\"HTML\">" + LEscaped +
                                                             "</t:Body></t:Message>")}))}));
  TIntf<IKvEWSItemEx> I(New<TKvEWSItem>(S.get(), TItemId{u"AAMkItem1", u"CK1"}));
  auto* o = dynamic_cast<TKvEWSItem*>(I.get());
  // The second round reads the kept text, which must equal the one decoded first, in both copies.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(I->GetBodyText() == LBody);
    EXPECT_TRUE(o->Original()->Body()->AsElement()->GetNodeValue() == LBody);
  }
  I->SetBodyText(u"<b>new</b> & more");
  EXPECT_EQ(N(I->GetBodyText()), "<b>new</b> & more");
  EXPECT_TRUE(o->Original()->Body()->AsElement()->GetNodeValue() == LBody);
  // Writes to the node directly, past the item's setter; the next read must still return the new
  // text and not a kept one.
  o->Current()->Body()->AsElement()->SetNodeValue(LBody + u"&");
  EXPECT_TRUE(I->GetBodyText() == LBody + u"&");
  EXPECT_TRUE(o->Original()->Body()->AsElement()->GetNodeValue() == LBody);
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(EWSItemStandIn, ThePrivateFlag) {
  // Confidential is a sensitivity of its own and does not count as private.
  EXPECT_FALSE(Load("Message", {{"Sensitivity", "Confidential"}}, "conf")->GetIsPrivate());
  EXPECT_TRUE(Load("Message", {{"Sensitivity", "Private"}}, "priv")->GetIsPrivate());
  Server().Log(true);
  TIntf<IKvEWSItemEx> I(New<TKvEWSItem>(S.get(), TItemId()));
  EXPECT_FALSE(I->GetIsPrivate());
  // Sets two places at once, the Sensitivity element and the extended Boolean property, which the
  // checks below read separately.
  I->SetIsPrivate(true);
  EXPECT_TRUE(I->GetIsPrivate());
  EXPECT_EQ(I->GetSensitivity(), TSensitivityChoices::scPrivate);
  EXPECT_TRUE(I->PropertyByName(EPR_COMMON_PRIVATE)->GetAsBoolean());
  const std::string x = N(I->AsElement()->GetXML());
  EXPECT_EQ(Has(x, "<t:Sensitivity>Private</t:Sensitivity>"), "ok") << x;
  EXPECT_EQ(Has(x, "PropertyId=\"34054\" PropertyType=\"Boolean\" /><t:Value>true</t:Value>"), "ok") << x;
  I->SetIsPrivate(false);
  EXPECT_FALSE(I->GetIsPrivate());
  // Clearing the flag sets the sensitivity to Normal.
  EXPECT_EQ(I->GetSensitivity(), TSensitivityChoices::scNormal);
  EXPECT_TRUE(Server().Log(true).empty());
}

TEST_F(EWSItemStandIn, AllowedResponseTypesInAnyCase) {
  const char* names[] = {"AcceptItem", "TentativelyAcceptItem", "DeclineItem", "ReplyToItem",
                         "ForwardItem", "ReplyAllToItem", "CancelCalendarItem", "RemoveItem",
                         "PostReplyItem", "SuppressReadReceipt", "AcceptSharingInvitation"};
  // The index is also cast to the enumeration below, so the names must stay in the order of its
  // values, and the limit must match their number.
  for (int i = 0; i < 11; ++i) {
    std::string n = names[i];
    // Even positions become lower case and odd ones upper case: "acceptitem", then
    // "TENTATIVELYACCEPTITEM".
    for (char& c : n) c = static_cast<char>(i % 2 ? toupper(c) : tolower(c));
    SCOPED_TRACE(n);
    // The altered name serves as both the id and the response element, so each round has its own
    // rule.
    Server().Rules(cKvEwsStandInPath,
                   json::array({KvGetItemRule(n, json::array({KvItemsAnswer(
                                                     "<t:Message><t:ItemId Id=\"" + n + "\"/><t:ResponseObjects><t:" +
                                                     n + "/></t:ResponseObjects></t:Message>")}))}));
    TIntf<IKvEWSItemEx> I(New<TKvEWSItem>(S.get(), TItemId{U(n), u""}));
    TKvEWSItemResponseTypes want;
    want.Include(static_cast<TKvEWSItemResponseType>(i));
    EXPECT_TRUE(I->GetAllowedResponseTypes() == want);
  }
  TKvEWSItemResponseTypes three;
  three.Include(TKvEWSItemResponseType::irtReplyToItem)
      .Include(TKvEWSItemResponseType::irtReplyAllToItem)
      .Include(TKvEWSItemResponseType::irtForwardItem);
  EXPECT_TRUE(Load("Message")->GetAllowedResponseTypes() == three);
  // Eleven loads in the loop and one of the fixture.
  EXPECT_EQ(Requests().size(), 12u);
}

// The hook's lambda captures nothing, so it reports through these globals. The pointer is borrowed
// and is used only while the test still holds the item.
IKvEWSPropObject* GShown = nullptr;
int GShownCount = 0;

TEST_F(EWSItemStandIn, TheChainAboveAnItemAndThePropertiesHook) {
  TIntf<IKvEWSItemEx> I(New<TKvEWSItem>(S.get(), TItemId()));
  // The item was created directly under the session, so there is no message store above it: asking
  // for one raises, while asking for the folder returns null.
  EXPECT_EQ(Raised([&] { I->GetMsgStore(); }), "EIntfCastError: Interface not supported");
  EXPECT_FALSE(I->GetParentFolder());
  // The hook is shared beyond this test, so the test first makes sure that nobody has set it.
  ASSERT_EQ(ShowProperties, nullptr);
  // Without a hook the call does nothing, which the final count of one confirms.
  I->DisplayProperties();
  ShowProperties = [](IKvEWSPropObject* AObj) {
    GShown = AObj;
    ++GShownCount;
  };
  I->DisplayProperties();
  // Put back to null before the checks, so that no later caller runs this lambda.
  ShowProperties = nullptr;
  EXPECT_EQ(GShownCount, 1);
  EXPECT_EQ(KvQueryIntf<IKvEWSItemEx>(GShown).get(), I.get());
  EXPECT_TRUE(Server().Log(true).empty());
}

}  // namespace
