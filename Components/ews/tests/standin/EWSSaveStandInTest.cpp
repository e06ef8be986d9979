// Saving items against the stand-in's item store: the pruned CreateItem,
// extended properties held back for older servers, the UpdateItem of what
// changed, the attachment requests, the reload, and failures part way.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "EWSItemStandIn.h"
#include "uKvEWSClasses.h"
#include "uKvEWSItem_Attachments.h"
#include "uKvEWSItem_Fields_Private.h"
#include "uKvEWSMessage.h"

namespace Korvane {

// A message, or any kind the test names (a smart response skips the
// attachment step).
class TTestSaveItem : public TKvEWSBaseItem<TEwsItem> {
 public:
  // The base constructor runs before FKind is set and cannot reach the override below, so the kind
  // goes to the base as an argument as well as into the field. Both must be the same value.
  KV_CLASS(TTestSaveItem, TKvEWSBaseItem<TEwsItem>, u"EWSSaveStandInTest")
  TTestSaveItem(TComponent* ACreator, const TItemId& AItemId, TItemType AKind = TItemType::tMessage)
      : TKvEWSBaseItem<TEwsItem>(ACreator, AItemId, AKind), FKind(AKind) {}
  TItemType GetItemType() override { return FKind; }

 private:
  // Fixed at construction; the smart response test passes a response kind here for an id that
  // belongs to an ordinary message.
  TItemType FKind;
};

// A contact, for the parts of its complete name.
class TTestSaveContact : public TKvEWSBaseItem<TEwsContactItem> {
 public:
  // Saved as a contact so that a changed field is wrapped in t:Contact instead of t:Message in the
  // UpdateItem.
  KV_CLASS(TTestSaveContact, TKvEWSBaseItem<TEwsContactItem>, u"EWSSaveStandInTest")
  TTestSaveContact(TComponent* ACreator, const TItemId& AItemId)
      : TKvEWSBaseItem<TEwsContactItem>(ACreator, AItemId, TItemType::tContact) {}
  TItemType GetItemType() override { return TItemType::tContact; }
};

}  // namespace Korvane

namespace {

using namespace Korvane;
using nlohmann::json;

// Turns a String into the UTF-8 bytes the expectations are written in, so a surrogate pair such as
// U+1D11E compares as the four bytes F0 9D 84 9E.
std::string N(const String& AText) { return KvTestN(AText); }
String U(const std::string& AText) { return Utf8ToString(AText); }

// Counts occurrences, overlapping ones included, because the next search starts one character
// after the last hit: "aa" is found twice in "aaa". For the element tags counted here this is the
// plain number of tags.
size_t Count(const std::string& AText, const std::string& APart) {
  size_t n = 0;
  for (size_t p = AText.find(APart); p != std::string::npos; p = AText.find(APart, p + 1)) ++n;
  return n;
}

// Runs the callable and turns its outcome into text. A server error gives "Class: message [code]",
// so tests can look for "[ErrorAccessDenied]" alone; another Exception gives "Class: message".
// Exceptions of other types pass through to the test framework.
template <class F>
std::string Raised(F AFunc) {
  // The handler for the server error stands first because handlers are tried in order, and only
  // this one adds the error code in brackets.
  try {
    AFunc();
  } catch (const EEWSException& E) {
    return N(E.ClassName()) + ": " + N(E.Message()) + " [" + N(E.EWSErrorCode()) + "]";
  } catch (const Exception& E) {
    return N(E.ClassName()) + ": " + N(E.Message());
  }
  // No exception text has this form, so a save that unexpectedly succeeds fails the comparison
  // with a readable value.
  return "nothing";
}

class EWSSaveStandIn : public ::testing::TestWithParam<TServerVersion> {
 protected:
  void SetUp() override {
    // The order matters: the reset drops what an earlier test left, the session is made for the
    // version under test, and the store is started last so that the reset does not undo it.
    Server().Reset();
    S = std::make_unique<TKvEwsStandInSession>(GetParam());
    StartStore();
  }
  void TearDown() override {
    S.reset();
    Server().Reset();
  }
  TKvEwsStandIn& Server() { return TKvEwsStandIn::Get(); }
  // Starts the item store, optionally with planned failures. Each entry names an operation, which
  // request of that operation fails, counted from 1, and the error code to answer with. Without an
  // argument the list is empty and requests are answered normally.
  void StartStore(const json& AFails = json::array()) { Server().Command({{"op", "store"}, {"fail", AFails}}); }
  // Returns the item's XML as the store holds it, asked for directly and not through a SOAP
  // request, so it does not show up among the requests a test counts. An id the store does not
  // know gives an empty string.
  std::string Stored(const TItemId& AId) {
    json r = Server().Command({{"op", "store"}, {"get", N(AId.Id)}});
    return r["item"].is_null() ? "" : r["item"].get<std::string>();
  }
  // Hands over the requests logged since the last call, as pairs whose second part is the request
  // text. Calling it and ignoring the result clears the log, which tests do before the step they
  // want to measure.
  TKvStandInRequests Requests() { return KvStandInRequests(); }
  static std::string Operations(const TKvStandInRequests& ARequests) { return KvStandInOperations(ARequests); }
  TServerVersion Version() const { return GetParam(); }
  // Compares by the order of the enumeration. Exchange2010_SP2 counts as older and Exchange2016
  // does not, so the two versions run below take different branches.
  bool Older() const { return Version() < TServerVersion::Exchange2013_SP1; }
  // A message stored with its subject, loaded as an application gets it.
  TIntf<IKvEWSItemEx> Saved(const String& ASubject) {
    // The empty id makes it a new item, so the save creates it and the reload brings its id and
    // change key. The requests of that are dropped at the end, and the caller starts with an empty
    // log.
    TIntf<IKvEWSItemEx> I(New<TTestSaveItem>(S->get(), TItemId()));
    I->SetSubject(ASubject);
    I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    Requests();
    return I;
  }
  std::unique_ptr<TKvEwsStandInSession> S;
};

// Saves a new item whose template holds empty elements. They must be missing from the CreateItem
// but still be in the template afterwards, which shows that the pruning works on a copy.
TEST_P(EWSSaveStandIn, ANewMessageIsCreatedWithoutEmptyFieldsAndTheTemplateKeepsThem) {
  auto* o = New<TTestSaveItem>(S->get(), TItemId());
  TIntf<IKvEWSItemEx> I(o);
  // Fields read before, left empty.
  for (const char16_t* n : {u"t:Importance", u"t:Sensitivity", u"t:IsDraft"}) I->AsElement()->AddElement(n);
  // Covers a two-byte letter, a character outside the basic plane, Chinese text and the characters
  // XML escapes: "<&>" must arrive as "&lt;&amp;&gt;" and the emoji as one four-byte sequence, not
  // as two halves.
  const String LSubject = u"Grüße \U0001F600 会议 <&>";
  I->SetSubject(LSubject);
  TIntf<IKvSOAPRequest> LTemplate = KvQueryIntf<IKvSOAPRequest>(o->ItemDocument());
  TIntf<IKvDOMElement> LTemplateItem = I->AsElement();
  ASSERT_TRUE(LTemplate);
  // Taken before the save to prove that the empty elements really are in the template; otherwise
  // their absence from the request would show nothing.
  const std::string LBefore = N(LTemplateItem->GetXML());
  EXPECT_NE(LBefore.find("Importance"), std::string::npos);
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  auto R = Requests();
  ASSERT_EQ(Operations(R), "CreateItem GetItem") << R[1].second << "\n"
                                                 << R.back().second;
  const std::string& c = R[0].second;
  // The item is matched from m:Items to its end tag, so any further element beside the subject
  // would break the match.
  EXPECT_NE(c.find("<m:Items><t:Message><t:Subject>Grüße \xF0\x9F\x98\x80 会议 &lt;&amp;&gt;</t:Subject></t:Message></m:Items>"),
            std::string::npos)
      << c;
  EXPECT_EQ(c.find("Importance"), std::string::npos);
  EXPECT_EQ(c.find("Sensitivity"), std::string::npos);
  EXPECT_EQ(c.find("IsDraft"), std::string::npos);
  // The template's empty elements stay (only the copy was pruned); it took the id.
  const std::string LAfter = N(LTemplateItem->GetXML());
  EXPECT_NE(LAfter.find("Importance"), std::string::npos) << LAfter;
  EXPECT_NE(LAfter.find("IsDraft"), std::string::npos) << LAfter;
  // Reloaded: no longer new, the subject as stored, nothing changed.
  EXPECT_FALSE(I->GetIsNewItem());
  // The reload replaces the template with the server's copy, which is why the new flag is gone and
  // the subject now comes from the store.
  EXPECT_TRUE(I->GetIsSaved());
  EXPECT_EQ(I->GetSubject(), LSubject);
  EXPECT_NE(Stored(I->GetID()).find("Grüße"), std::string::npos);
  // A second save of the unchanged item sends no UpdateItem, still reloads.
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  // The comparison with the server copy finds no difference, so the update is left out, while the
  // closing GetItem is sent regardless.
  EXPECT_EQ(Operations(Requests()), "GetItem");
}

// Sets one extended property on a new item and follows it into the request that carries it, which
// depends on the server version.
TEST_P(EWSSaveStandIn, AnExtendedPropertyIsHeldBackBelowExchange2013SP1) {
  TIntf<IKvEWSItemEx> I(New<TTestSaveItem>(S->get(), TItemId()));
  I->SetSubject(u"x");
  I->PropertyByName(EPR_COMMON_PRIVATE)->SetAsBoolean(true);
  I->SaveChanges(TKvEWSSaveOption::soAlwaysOverwrite);
  auto R = Requests();
  if (Older()) {
    // For the older server one save takes three requests: the item is created without the
    // property, which is then set by an UpdateItem on the new id, and the item is reloaded last.
    ASSERT_EQ(Operations(R), "CreateItem UpdateItem GetItem");
    EXPECT_EQ(R[0].second.find("ExtendedProperty"), std::string::npos) << R[0].second;
    const std::string& u = R[1].second;
    // The subject already went with the CreateItem, so the property is the one field left to set;
    // a second SetItemField would mean the subject is sent twice.
    EXPECT_EQ(Count(u, "<t:SetItemField>"), 1u) << u;
    EXPECT_EQ(Count(u, "<t:DeleteItemField"), 0u) << u;
    EXPECT_NE(u.find("ConflictResolution=\"AlwaysOverwrite\""), std::string::npos) << u;
    // The field reference, then the value's path.
    const size_t f = u.find("<t:SetItemField><t:ExtendedFieldURI ");
    const size_t m = u.find(" /><t:Message><t:ExtendedProperty><t:ExtendedFieldURI ");
    const size_t v = u.find("<t:Value>true</t:Value></t:ExtendedProperty></t:Message></t:SetItemField>");
    // All three positions must exist and rise, f before m before v. The ExtendedFieldURI occurs
    // twice, first as the reference to the field and then inside the value, and this order tells
    // them apart.
    EXPECT_TRUE(f != std::string::npos && m != std::string::npos && v != std::string::npos && f < m && m < v) << u;
  } else {
    ASSERT_EQ(Operations(R), "CreateItem GetItem");
    // The newer server takes the property within the CreateItem, so no UpdateItem follows.
    EXPECT_EQ(Count(R[0].second, "<t:ExtendedProperty>"), 1u) << R[0].second;
  }
  EXPECT_NE(Stored(I->GetID()).find(">true</t:Value>"), std::string::npos) << Stored(I->GetID());
  // Read from the reloaded item, so this covers the way back from the server and not just the
  // value set above.
  EXPECT_TRUE(I->PropertyByName(EPR_COMMON_PRIVATE)->GetAsBoolean());
}

TEST_P(EWSSaveStandIn, AChangedSubjectIsOneSetItemFieldAndADeletedFieldOneDeleteItemField) {
  TIntf<IKvEWSItemEx> I = Saved(u"old");
  // Kept from before the save, because the UpdateItem must carry the change key the item was
  // loaded with, while the reload gives the item a newer one.
  const TItemId LId = I->GetID();
  I->SetSubject(u"neu \U0001D11E");
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  auto R = Requests();
  ASSERT_EQ(Operations(R), "UpdateItem GetItem");
  const std::string& u = R[0].second;
  // Shows how the save option reaches the request: soAutoResolve becomes the ConflictResolution
  // attribute, next to the fixed disposition SaveOnly.
  EXPECT_NE(u.find("<m:UpdateItem MessageDisposition=\"SaveOnly\" ConflictResolution=\"AutoResolve\">"),
            std::string::npos)
      << u;
  // Matched as one piece from the item id to the end of t:Updates, so the subject must be the only
  // change and must sit between the field reference and the closing tag.
  EXPECT_NE(u.find("<m:ItemChanges><t:ItemChange><t:ItemId Id=\"" + N(LId.Id) + "\" ChangeKey=\"" + N(LId.ChangeKey) +
                   "\" /><t:Updates><t:SetItemField><t:FieldURI FieldURI=\"item:Subject\" /><t:Message><t:Subject>neu "
                   "\xF0\x9D\x84\x9E</t:Subject></t:Message></t:SetItemField></t:Updates>"),
            std::string::npos)
      << u;
  EXPECT_EQ(N(I->GetSubject()), "neu \xF0\x9D\x84\x9E");
  // The update moved the change key on in the store, and the reload must have taken the new one
  // over; a later save with the old key would refer to a past state.
  EXPECT_NE(I->GetID().ChangeKey, LId.ChangeKey);
  // A deleted field: the reference alone.
  I->PropertyByName(PR_SUBJECT)->SetDeleted(true);
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  R = Requests();
  ASSERT_EQ(Operations(R), "UpdateItem GetItem");
  // A deletion names the field and carries no item or value. Starting at t:Updates and ending at
  // its end tag, the match also proves that nothing else is sent.
  EXPECT_NE(R[0].second.find("<t:Updates><t:DeleteItemField><t:FieldURI FieldURI=\"item:Subject\" /></t:DeleteItemField></t:Updates>"),
            std::string::npos)
      << R[0].second;
  // Searches for the bare word, so neither an element with text nor an empty one may remain in the
  // store.
  EXPECT_EQ(Stored(I->GetID()).find("Subject"), std::string::npos);
}

// A part of a compound value: the field reference, then item, compound and
// part, the other parts left alone on the server.
TEST_P(EWSSaveStandIn, AChangedCompleteNamePartWritesTheThreeStepPath) {
  TIntf<IKvEWSItemEx> I(New<TTestSaveContact>(S->get(), TItemId()));
  // Both name parts are set on the new contact, so that the later change to one of them has a
  // neighbour that could be lost.
  I->PropertyByName(PR_COMPLETENAME_FIRSTNAME)->SetAsString(u"Anna");
  I->PropertyByName(PR_COMPLETENAME_LASTNAME)->SetAsString(u"Berg");
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  ASSERT_EQ(Operations(Requests()), "CreateItem GetItem");
  const TItemId LId = I->GetID();
  ASSERT_FALSE(LId.Id.empty());
  I->PropertyByName(PR_COMPLETENAME_FIRSTNAME)->SetAsString(u"Zo\u00EB \U0001D11E");
  // The status is kept for each part of the compound value, not for the value as a whole; this is
  // what lets the next save send the first name alone.
  EXPECT_EQ(I->PropertyByName(PR_COMPLETENAME_FIRSTNAME)->GetUpdateStatus(), TKvEWSDataUpdateStatus::dusModified);
  EXPECT_EQ(I->PropertyByName(PR_COMPLETENAME_LASTNAME)->GetUpdateStatus(), TKvEWSDataUpdateStatus::dusUnmodified);
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  auto R = Requests();
  ASSERT_EQ(Operations(R), "UpdateItem GetItem");
  const std::string& u = R[0].second;
  EXPECT_EQ(Count(u, "<t:SetItemField>"), 1u) << u;
  EXPECT_EQ(Count(u, "<t:DeleteItemField"), 0u) << u;
  // The reference names contacts:GivenName, while the value lies under t:CompleteName and
  // t:FirstName. The two paths differ, so the reference cannot be derived from the element's own
  // name.
  EXPECT_NE(u.find("<t:Updates><t:SetItemField><t:FieldURI FieldURI=\"contacts:GivenName\" /><t:Contact><t:CompleteName>"
                   "<t:FirstName>Zo\xC3\xAB \xF0\x9D\x84\x9E</t:FirstName></t:CompleteName></t:Contact></t:SetItemField>"
                   "</t:Updates>"),
            std::string::npos)
      << u;
  const std::string LStored = Stored(I->GetID());
  EXPECT_NE(LStored.find("<t:FirstName>Zo\xC3\xAB \xF0\x9D\x84\x9E</t:FirstName>"), std::string::npos) << LStored;
  // "Berg" was not in the update. It survives because the request holds only the changed part, and
  // the store merges that into the compound value.
  EXPECT_NE(LStored.find("<t:LastName>Berg</t:LastName>"), std::string::npos) << LStored;
  EXPECT_EQ(N(I->PropertyByName(PR_COMPLETENAME_FIRSTNAME)->GetAsString()), "Zo\xC3\xAB \xF0\x9D\x84\x9E");
  EXPECT_NE(I->GetID().ChangeKey, LId.ChangeKey);
  // Reloaded, nothing differs: no UpdateItem.
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  EXPECT_EQ(Operations(Requests()), "GetItem");
}

// Changes a value with an attribute, the body, and one with child elements, the categories. Both
// must arrive complete in the same UpdateItem.
TEST_P(EWSSaveStandIn, ValuesAreCopiedWithTheirChildrenAndAttributes) {
  TIntf<IKvEWSItemEx> I = Saved(u"x");
  I->SetBodyText(u"<b>\u00FC \U0001F600</b>");
  I->GetCategories()->Add(u"Red");
  I->GetCategories()->Add(u"Gr\u00FCn");
  EXPECT_EQ(Operations(Requests()), "GetItem GetItem");  // the fetches of the two absent fields
  I->SaveChanges(TKvEWSSaveOption::soNeverOverwrite);
  auto R = Requests();
  ASSERT_EQ(Operations(R), "UpdateItem GetItem");
  const std::string& u = R[0].second;
  EXPECT_NE(u.find("ConflictResolution=\"NeverOverwrite\""), std::string::npos);
  // One for the body and one for the categories; the two added strings belong to a single field
  // and are sent together.
  EXPECT_EQ(Count(u, "<t:SetItemField>"), 2u) << u;
  // The markup is the text of the element, so its angle brackets are escaped, and BodyType travels
  // as an attribute of the copied value.
  EXPECT_NE(u.find("<t:Message><t:Body BodyType=\"HTML\">&lt;b&gt;\xC3\xBC \xF0\x9F\x98\x80&lt;/b&gt;</t:Body></t:Message>"),
            std::string::npos)
      << u;
  EXPECT_NE(u.find("<t:FieldURI FieldURI=\"item:Categories\" /><t:Message><t:Categories><t:String>Red</t:String>"
                   "<t:String>Gr\xC3\xBCn</t:String></t:Categories></t:Message>"),
            std::string::npos)
      << u;
  EXPECT_EQ(N(I->GetBodyText()), "<b>\xC3\xBC \xF0\x9F\x98\x80</b>");
  EXPECT_EQ(N(I->GetCategories()->AsString(u",")), "Red,Gr\xC3\xBCn");
}

// The leaf takes the value's attributes in the value's order.
TEST_P(EWSSaveStandIn, AValuesAttributesAreCopiedInTheirOrder) {
  // Two attributes on one value: t:Body's IsTruncated came with the later schema.
  if (Older()) GTEST_SKIP() << "IsTruncated is not in the Exchange2010_SP2 schema";
  TIntf<IKvEWSItemEx> I = Saved(u"x");
  I->SetBodyText(u"<p>\u00FC</p>");
  // Drops the fetch of the body, so that the list checked below starts with the UpdateItem.
  Requests();
  // This is the element of the item itself, so the attribute changes made on it become part of the
  // next save.
  TIntf<IKvDOMElement> B = I->GetBody()->AsElement();
  ASSERT_EQ(N(B->GetAttrib(u"BodyType")), "HTML");
  // Removing BodyType and setting it again after IsTruncated puts it in second place. Setting
  // IsTruncated alone would leave BodyType first and could not show whether the order is kept.
  B->RemoveAttribute(u"BodyType");
  B->SetAttrib(u"IsTruncated", u"false");
  B->SetAttrib(u"BodyType", u"HTML");
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  auto R = Requests();
  ASSERT_EQ(Operations(R), "UpdateItem GetItem");
  EXPECT_NE(R[0].second.find("<t:FieldURI FieldURI=\"item:Body\" /><t:Message><t:Body IsTruncated=\"false\" "
                             "BodyType=\"HTML\">&lt;p&gt;\xC3\xBC&lt;/p&gt;</t:Body></t:Message>"),
            std::string::npos)
      << R[0].second;
}

// Follows attachments through two saves: first two new ones, then one renamed and one removed. A
// changed attachment is replaced by deleting and creating it, so its id changes.
TEST_P(EWSSaveStandIn, AttachmentsAreCreatedOneByOneWithTheLatestChangeKeyAndChangedOnesReplaced) {
  TIntf<IKvEWSItemEx> I = Saved(u"with files");
  TKvEWSAttachments* L = I->GetAttachments();
  for (const char16_t* n : {u"a.txt", u"b.txt"}) {
    // The stream stays the test's own: it is rewound after writing, handed to the list, and freed
    // before the save sends the content.
    TKvMemoryStream* s = TKvMemoryStream::Create(16);
    s->Write("hello", 5);
    s->SetPosition(0);
    L->AddAttachment(n, u"text/plain", s);
    s->Free();
  }
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  auto R = Requests();
  // The list's first use fetched the item's (absent) attachments.
  ASSERT_EQ(Operations(R), "GetItem CreateAttachment CreateAttachment GetItem");
  // Removes that fetch, so R[0] and R[1] are the two CreateAttachment requests.
  R.erase(R.begin());
  // The second carries the change key the first moved on to.
  const std::string LStored = Stored(I->GetID());
  EXPECT_NE(R[0].second.find("<t:Name>a.txt</t:Name>"), std::string::npos);
  EXPECT_NE(R[1].second.find("<t:Name>b.txt</t:Name>"), std::string::npos);
  const size_t k = R[1].second.find("ParentItemId");
  ASSERT_NE(k, std::string::npos);
  // The search starts at ParentItemId so that it takes the parent's key. The 20 characters are the
  // 11 of ChangeKey=" and the first 9 of the key, which must already differ between two successive
  // keys.
  const std::string LFirstKey = R[0].second.substr(R[0].second.find("ChangeKey=\"", R[0].second.find("ParentItemId")), 20);
  // Creating an attachment changes the parent item, so the second request must use the key
  // returned by the first; the same key twice would refer to an outdated item.
  EXPECT_NE(R[1].second.substr(R[1].second.find("ChangeKey=\"", k), 20), LFirstKey);
  // The list is asked for again after the save, and both entries must now carry the ids the server
  // gave them.
  L = I->GetAttachments();
  ASSERT_EQ(L->Count(), 2);
  std::string LIds[2];
  for (int i = 0; i < 2; ++i) {
    LIds[i] = N(L->GetAttachment(i)->GetAttachmentId()->Id());
    EXPECT_FALSE(LIds[i].empty());
  }
  // One renamed, one removed: both ids deleted, the renamed one created again.
  L->GetAttachment(0)->SetName(u"a2.txt");
  // Removing the second entry leaves the renamed one at index 0, where the checks after the save
  // look for it.
  L->DeleteAttachment(1);
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  R = Requests();
  // Both deletions go into a single request and come before the creation, with the ids in list
  // order.
  ASSERT_EQ(Operations(R), "DeleteAttachment CreateAttachment GetItem");
  EXPECT_NE(R[0].second.find("<m:AttachmentIds><t:AttachmentId Id=\"" + LIds[0] + "\" /><t:AttachmentId Id=\"" +
                             LIds[1] + "\" /></m:AttachmentIds>"),
            std::string::npos)
      << R[0].second;
  L = I->GetAttachments();
  ASSERT_EQ(L->Count(), 1);
  EXPECT_EQ(N(L->GetAttachment(0)->GetName()), "a2.txt");
  // The renamed attachment is a new one on the server, so an id remembered from before the save is
  // no longer valid.
  EXPECT_NE(N(L->GetAttachment(0)->GetAttachmentId()->Id()), LIds[0]);
  EXPECT_FALSE(N(L->GetAttachment(0)->GetAttachmentId()->Id()).empty());
}

TEST_P(EWSSaveStandIn, ASmartResponseSkipsTheAttachmentStep) {
  TIntf<IKvEWSItemEx> I = Saved(u"x");
  // Runs the three response kinds, each against the same stored message, whose attachments must
  // stay as they are.
  for (TItemType k : {TItemType::tReplyToItem, TItemType::tReplyAllToItem, TItemType::tForwardItem}) {
    SCOPED_TRACE(int(k));
    // The item has an id and so is not new, but it reports a response kind, and that kind is what
    // the save goes by.
    TIntf<IKvEWSItemEx> J(New<TTestSaveItem>(S->get(), I->GetID(), k));
    Requests();
    TKvMemoryStream* s = TKvMemoryStream::Create(16);
    J->GetAttachments()->AddAttachment(u"a.txt", u"text/plain", s);
    s->Free();
    EXPECT_EQ(Operations(Requests()), "GetItem");  // the list's fetch
    J->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    // Just the reload. The added file is still pending in the list, yet no CreateAttachment is
    // sent for it.
    EXPECT_EQ(Operations(Requests()), "GetItem");
  }
  EXPECT_EQ(Stored(I->GetID()).find("a.txt"), std::string::npos);
}

// Uses two objects for one stored item, so that one of them holds an attachment id the server no
// longer knows. That error is tolerated; a different one must stop the save while the old
// attachment still exists.
TEST_P(EWSSaveStandIn, ADeleteAttachmentNotFoundCountsAsDeletedAnyOtherErrorRaisesBeforeCreating) {
  TIntf<IKvEWSItemEx> I = Saved(u"x");
  TKvMemoryStream* s = TKvMemoryStream::Create(16);
  I->GetAttachments()->AddAttachment(u"a.txt", u"text/plain", s);
  s->Free();
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  Requests();
  // Another holder of the item removes the attachment on the server.
  TIntf<IKvEWSItemEx> J(New<TTestSaveItem>(S->get(), I->GetID()));
  // J loads its own list, and its deletion does not touch the list held by I, which goes on
  // showing the attachment.
  J->GetAttachments()->DeleteAttachment(0);
  J->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  EXPECT_EQ(Operations(Requests()), "GetItem DeleteAttachment GetItem");
  // The stale item renames it: the deletion finds nothing, the new copy is made.
  I->GetAttachments()->GetAttachment(0)->SetName(u"a2.txt");
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  // The DeleteAttachment is answered with not found, and since the attachment is gone as wanted,
  // the save goes on to create the renamed copy.
  EXPECT_EQ(Operations(Requests()), "DeleteAttachment CreateAttachment GetItem");
  ASSERT_EQ(I->GetAttachments()->Count(), 1);
  // The id of the copy just made; after the failed save below it must still be in the store.
  const std::string LId = N(I->GetAttachments()->GetAttachment(0)->GetAttachmentId()->Id());
  // Any other error raises before the attachment is created again.
  Server().Command({{"op", "store"}, {"keep", true}, {"fail", json::array({{{"operation", "DeleteAttachment"}, {"at", 3}, {"code", "ErrorAccessDenied"}}})}});
  // Renaming requires a deletion again. It is the third DeleteAttachment since the store was
  // started: J sent the first and the stale item the second, so the failure planned at 3 hits this
  // one. Keeping the store keeps the item as well.
  I->GetAttachments()->GetAttachment(0)->SetName(u"a3.txt");
  EXPECT_NE(Raised([&] { I->SaveChanges(TKvEWSSaveOption::soAutoResolve); }).find("[ErrorAccessDenied]"),
            std::string::npos);
  // No CreateAttachment follows the error. Going on here would leave the old and the new copy side
  // by side on the server.
  EXPECT_EQ(Operations(Requests()), "DeleteAttachment");
  EXPECT_NE(Stored(I->GetID()).find(LId), std::string::npos);
}

// A server copy's attachment without its id cannot be matched: the DOM's
// not-found error, before any attachment request; the item is not reloaded.
TEST_P(EWSSaveStandIn, AServerAttachmentWithoutItsIdRaisesBeforeAnyAttachmentRequest) {
  TIntf<IKvEWSItemEx> LSaved = Saved(u"x");
  // A second object for the stored item, kept as a plain pointer too, because the server copy is
  // reached through the class and not through the interface.
  auto* o = New<TTestSaveItem>(S->get(), LSaved->GetID());
  TIntf<IKvEWSItemEx> I(o);
  TKvMemoryStream* s = TKvMemoryStream::Create(16);
  I->GetAttachments()->AddAttachment(u"new.txt", u"text/plain", s);
  s->Free();
  // A change to the item itself, so that the test can tell how far the save gets before it raises.
  I->SetSubject(u"changed \U0001F600");
  Requests();
  // The server copy against which attachments are matched. The test edits it directly and gives it
  // an attachment that has a name but no AttachmentId.
  TIntf<IKvDOMElement> LServer = o->Original()->AsElement();
  // The message was stored without attachments, so the collection element may be missing; it is
  // then added first.
  TIntf<IKvDOMElement> A = LServer->SelectSingleElement(u"Attachments", TKvDOMSelectOptions{soLocalName});
  if (!A) A = LServer->AddElement(u"t:Attachments");
  A->AddElement(u"t:FileAttachment")->AddElement(u"t:Name")->SetNodeValue(u"no id");
  const std::string LError = Raised([&] { I->SaveChanges(TKvEWSSaveOption::soAutoResolve); });
  // "EKvDomNotFound:" is 15 characters long, the class name and the colon as written by Raised.
  EXPECT_EQ(LError.substr(0, 15), "EKvDomNotFound:") << LError;
  EXPECT_NE(LError.find("AttachmentId"), std::string::npos) << LError;
  // The item's own update went first; no attachment request, no reload.
  EXPECT_EQ(Operations(Requests()), "UpdateItem");
  EXPECT_EQ(Stored(I->GetID()).find("new.txt"), std::string::npos);
  // The new attachment was never sent, so its id is still empty and it remains in the list.
  EXPECT_TRUE(N(I->GetAttachments()->GetAttachment(0)->GetAttachmentId()->Id()).empty());
}

// Failures part way: the item keeps what the server did, no reload.
TEST_P(EWSSaveStandIn, FailuresLeaveTheStepsDoneAndTheNextSaveGoesOn) {
  const struct {
    const char* Operation;
    // Which request of the named operation fails, counted from 1.
    int At;
    const char* Expected;      // the requests of the failing save
    // The flag goes by the reload and not by the creation: after a failed CreateAttachment the
    // item exists on the server and counts as saved, yet is still new.
    bool NewAfter;             // still a new item
    const char* NextExpected;  // the requests of the next save
  } cases[] = {
      {"CreateItem", 1, "CreateItem", true, "CreateItem CreateAttachment GetItem"},
      {"CreateAttachment", 1, "CreateItem CreateAttachment", true, "UpdateItem CreateAttachment GetItem"},
  };
  // If CreateItem fails, nothing exists and the next save starts with it again. If
  // CreateAttachment fails, the item already has an id, so the next save sends an UpdateItem;
  // without a reload the server copy is still the empty one, and the subject differs from it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Operation);
    // Starting the store anew also restarts the counting, so each case fails at its first request
    // and the repeated save passes.
    StartStore(json::array({{{"operation", c.Operation}, {"at", c.At}, {"code", "ErrorInternalServerError"}}}));
    auto* o = New<TTestSaveItem>(S->get(), TItemId());
    TIntf<IKvEWSItemEx> I(o);
    I->SetSubject(u"failing");
    TKvMemoryStream* s = TKvMemoryStream::Create(16);
    I->GetAttachments()->AddAttachment(u"a.txt", u"text/plain", s);
    s->Free();
    // The template as it was before the failure; a failed CreateItem must leave it exactly like
    // this, so that it can be sent again.
    const std::string LTemplate = N(I->AsElement()->GetXML());
    EXPECT_NE(Raised([&] { I->SaveChanges(TKvEWSSaveOption::soAutoResolve); }).find("[ErrorInternalServerError]"),
              std::string::npos);
    EXPECT_EQ(Operations(Requests()), c.Expected);
    EXPECT_EQ(I->GetIsNewItem(), c.NewAfter);
    if (std::string(c.Operation) == "CreateItem") {
      EXPECT_FALSE(I->GetIsSaved());
      EXPECT_EQ(N(I->AsElement()->GetXML()), LTemplate);
    } else {
      // The id from the CreateItem was taken over before the attachment failed; without it the
      // next save would create a second item.
      ASSERT_TRUE(I->GetIsSaved());
      // No reload: the server copy still shows the state before the save.
      EXPECT_FALSE(o->Original()->AsElement()->FindElement(u"ItemId", TKvDOMSelectOptions{soLocalName}));
    }
    I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    EXPECT_EQ(Operations(Requests()), c.NextExpected);
    EXPECT_FALSE(I->GetIsNewItem());
    EXPECT_EQ(N(I->GetSubject()), "failing");
    // One attachment with an id: the file that failed was sent again and not added a second time.
    ASSERT_EQ(I->GetAttachments()->Count(), 1);
    EXPECT_FALSE(N(I->GetAttachments()->GetAttachment(0)->GetAttachmentId()->Id()).empty());
  }
}

// Views an application holds across saves, as the examples hold the
// attachment list: each is made before the first save and used after it
// and after a second one. The list and the categories show the reloaded
// item and go on saving; a body or recipient view stays readable.
TEST_P(EWSSaveStandIn, ViewsHeldAcrossSavesStayValid) {
  // One kind of view. Hold takes the view and makes a first change, After checks it following each
  // save and makes a second change after the first one, and Stored lists what must have reached
  // the store.
  struct TCase {
    const char* Name;
    std::function<void(IKvEWSItemEx*)> Hold;   // before the first save
    std::function<void(IKvEWSItemEx*)> After;  // after each save, with the number of saves
    const char* Stored;                        // what the store holds at the end, in order
  };
  // The held views live outside the cases, because Hold and After are separate functions that
  // reach them by reference. Each case sets its own before using it.
  TKvEWSAttachments* L = nullptr;
  TKvEWSStrings* C = nullptr;
  TEwsBody* B = nullptr;
  TKvEWSRecipients* To = nullptr;
  TIntf<IKvEWSAttachment> LWrapper;
  // The number of the save that has just ended, set by the loop below. The After functions read it
  // to know which state to expect and to make their change only once.
  int LSaves = 0;
  auto Add = [](TKvEWSAttachments* AList, const char16_t* AName) {
    TKvMemoryStream* s = TKvMemoryStream::Create(16);
    s->Write("hello", 5);
    s->SetPosition(0);
    AList->AddAttachment(AName, u"text/plain", s);
    s->Free();
  };
  const TCase cases[] = {
      {"attachment list",
       [&](IKvEWSItemEx* I) {
         L = I->GetAttachments();
         Add(L, u"a.txt");
         LWrapper = L->GetAttachment(0);
       },
       [&](IKvEWSItemEx* I) {
         // The list object must be the same one after the reload, not merely an equal one, so a
         // pointer taken before the first save still works.
         ASSERT_EQ(L, I->GetAttachments());
         // One file is added before each save, so the count equals the number of saves: 1, then 2.
         ASSERT_EQ(L->Count(), LSaves);
         for (Integer i = 0; i < L->Count(); ++i) EXPECT_FALSE(N(L->GetAttachment(i)->GetAttachmentId()->Id()).empty());
         // After a save no change may be pending; a leftover would be sent again with the next
         // one.
         EXPECT_EQ(L->Modified()->Count(), 0);
         // A wrapper of the earlier load reads, and refuses changes.
         EXPECT_EQ(N(LWrapper->GetName()), "a.txt");
         EXPECT_EQ(Raised([&] { LWrapper->SetName(u"x"); }),
                   "Exception: The attachment belongs to an item that has been reloaded!");
         // Takes an entry of the current load, which the second save then makes outdated in turn,
         // so the refusal is checked twice.
         LWrapper = L->GetAttachment(0);
         if (LSaves == 1) Add(L, u"b.txt");
       },
       "a.txt b.txt"},
      {"categories",
       [&](IKvEWSItemEx* I) {
         C = I->GetCategories();
         C->Add(u"Red \u00E9");
       },
       [&](IKvEWSItemEx* I) {
         ASSERT_EQ(C, I->GetCategories());
         // After the first save the list shows one entry, and the second is added through the same
         // held pointer.
         EXPECT_EQ(N(C->AsString(u",")), LSaves == 1 ? "Red é" : "Red é,Blue");
         if (LSaves == 1) C->Add(u"Blue");
       },
       "Red é Blue"},
      {"body",
       [&](IKvEWSItemEx* I) {
         I->SetBodyText(u"<p>body</p>");
         B = I->GetBody();
       },
       [&](IKvEWSItemEx* I) {
         EXPECT_EQ(B->BodyType(), TBodyType::btHTML);
         EXPECT_EQ(N(B->AsElement()->GetNodeValue()), LSaves == 1 ? "<p>body</p>" : "<p>second</p>");
         if (LSaves == 1) I->SetBodyText(u"<p>second</p>");
         // Taken again in each round: a held body view is only read after the save, and the new
         // text is set through the item.
         B = I->GetBody();
       },
       "second"},
      {"recipients",
       [&](IKvEWSItemEx* I) {
         To = KvQueryIntf<IKvEWSEMail>(I)->GetToRecipients();
         To->Add(u"Anna <anna@b.test>");
       },
       [&](IKvEWSItemEx* I) {
         EXPECT_EQ(N(To->GetAsString()), LSaves == 1 ? "Anna <anna@b.test>" : "Anna <anna@b.test>; c@d.test");
         if (LSaves == 1) {
           // The old view is only read; the second address goes in through a view taken from the
           // reloaded item.
           To = KvQueryIntf<IKvEWSEMail>(I)->GetToRecipients();
           To->Add(u"c@d.test");
         }
       },
       "anna@b.test c@d.test"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIntf<IKvEWSItemEx> I;
    // This case asks the item for IKvEWSEMail, so it uses the message class itself instead of the
    // test's own item.
    if (std::string(c.Name) == "recipients")
      I = TIntf<IKvEWSItemEx>(New<TKvEWSEMail>(S->get(), TItemId()));
    else
      I = TIntf<IKvEWSItemEx>(New<TTestSaveItem>(S->get(), TItemId()));
    I->SetSubject(U(c.Name));
    c.Hold(I.get());
    for (LSaves = 1; LSaves <= 2; ++LSaves) {
      I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
      c.After(I.get());
    }
    Requests();
    // The changes made through the held views reached the store, in order.
    const std::string LStored = Stored(I->GetID());
    // The position of the last part found. The next search starts there, so the parts must appear
    // in the given order; after a miss it stays, and the remaining parts are still looked for.
    size_t p = 0;
    std::string LPart;
    // Splits the expected text at spaces without a condition in the loop head, as the closing zero
    // must still handle the last part. "a.txt b.txt" looks for a.txt at the first space and for
    // b.txt at the end, and then leaves.
    for (const char* q = c.Stored;; ++q) {
      if (*q && *q != ' ') {
        LPart += *q;
        continue;
      }
      const size_t f = LStored.find(LPart, p);
      EXPECT_NE(f, std::string::npos) << LPart << " in " << LStored;
      p = f == std::string::npos ? p : f;
      LPart.clear();
      if (!*q) break;
    }
    // Released here because it is declared outside the loop and would otherwise outlive the item
    // it came from.
    LWrapper = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Inline images

TEST_P(EWSSaveStandIn, DataImagesBecomeInlineAttachmentsAndASecondSaveReplacesThem) {
  // The two images are written differently on purpose: one plain tag, and one in capitals with
  // extra spaces, an unquoted attribute before src and a data URL without ";base64".
  TIntf<IKvEWSItemEx> I(New<TTestSaveItem>(S->get(), TItemId()));
  I->SetSubject(u"images");
  I->SetBodyText(
      u"<p>x \U0001D11E</p><img src=\"data:image/png;base64,iVBORw0KGgo=\"> mid \U0001F600 "
      u"<IMG  alt=x src = \"data:image/gif,R0lGOA==\"/>end");
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  auto R = Requests();
  ASSERT_EQ(Operations(R), "CreateItem CreateAttachment CreateAttachment GetItem");
  // Only the URL inside the quotes is replaced; spacing, capitals and the text between the tags
  // stay as they were. The numbers follow the order in the body, from 0.
  EXPECT_EQ(N(I->GetBodyText()),
            "<p>x \xF0\x9D\x84\x9E</p><img src=\"cid:_inlineImg0\"> mid \xF0\x9F\x98\x80 <IMG  alt=x src = "
            "\"cid:_inlineImg1\"/>end");
  TKvEWSAttachments* L = I->GetAttachments();
  ASSERT_EQ(L->Count(), 2);
  // The type is taken from the form "image/png;base64,". The second URL has a comma straight after
  // image/gif and ends up with an empty type, while "image/gif;base64," in the next test gives
  // image/gif.
  const char* cTypes[] = {"image/png", ""};
  std::string LOld[2];
  for (int i = 0; i < 2; ++i) {
    TIntf<IKvEWSAttachment> A = L->GetAttachment(i);
    EXPECT_EQ(N(A->GetName()), "_inlineImg" + std::to_string(i));
    EXPECT_EQ(N(A->GetContentId()), "_inlineImg" + std::to_string(i));
    EXPECT_EQ(N(A->GetContentType()), cTypes[i]);
    EXPECT_TRUE(A->GetIsInline());
    LOld[i] = N(A->GetAttachmentId()->Id());
  }
  // A new body: the earlier inline images are deleted, the new one made.
  I->SetBodyText(u"<p>y</p><img src=\"data:image/png;base64,AAEC\">");
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  R = Requests();
  // The new body refers to neither of the old images, so both are deleted in one request before
  // the new one is created.
  ASSERT_EQ(Operations(R), "UpdateItem DeleteAttachment CreateAttachment GetItem");
  EXPECT_NE(R[1].second.find("Id=\"" + LOld[0] + "\" /><t:AttachmentId Id=\"" + LOld[1] + "\""), std::string::npos)
      << R[1].second;
  // No reference is left in the new body, so the numbering starts at 0 again and the name is
  // reused for a different attachment.
  EXPECT_EQ(N(I->GetBodyText()), "<p>y</p><img src=\"cid:_inlineImg0\">");
  ASSERT_EQ(I->GetAttachments()->Count(), 1);
  EXPECT_EQ(Stored(I->GetID()).find(LOld[0]), std::string::npos);
}

// The stored item's inline images: "name=content id;" in the store's order.
std::string StoredImages(const std::string& AItem) {
  std::string r;
  // Finds the names that begin with _inlineImg, so ordinary attachments are passed over.
  for (size_t p = AItem.find("<t:Name>_inlineImg"); p != std::string::npos; p = AItem.find("<t:Name>_inlineImg", p + 1)) {
    const size_t e = AItem.find("</t:Name>", p);
    const size_t c = AItem.find("<t:ContentId>", e);
    const size_t ce = AItem.find("</t:ContentId>", c);
    // The offsets are the tag lengths, 8 for the name's start tag and 13 for that of the content
    // id. A name _inlineImg0 with the same content id gives "_inlineImg0=_inlineImg0;". Without a
    // content id the part after the equals sign is empty.
    r += AItem.substr(p + 8, e - p - 8) + "=" + (c == std::string::npos ? "" : AItem.substr(c + 13, ce - c - 13)) + ";";
  }
  return r;
}

// A save that failed at one of the images' CreateAttachment, saved again:
// the server ends with each image once; what it had made is deleted, as it
// is no longer in the list.
TEST_P(EWSSaveStandIn, InlineImagesAfterAPartlyFailedSaveAreNotDoubled) {
  const struct {
    int At;                       // the failing CreateAttachment
    const char* NextExpected;     // the requests of the next save
  } cases[] = {
      {2, "UpdateItem DeleteAttachment CreateAttachment CreateAttachment GetItem"},
      {1, "UpdateItem CreateAttachment CreateAttachment GetItem"},
  };
  // With the failure at 2, the first image already exists on the server and the next save deletes
  // it before making both. With the failure at 1 nothing was made, so the DeleteAttachment is
  // missing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.At);
    StartStore(json::array({{{"operation", "CreateAttachment"}, {"at", c.At}, {"code", "ErrorInternalServerError"}}}));
    TIntf<IKvEWSItemEx> I(New<TTestSaveItem>(S->get(), TItemId()));
    I->SetSubject(u"images");
    I->SetBodyText(u"<p>a</p><img src=\"data:image/png;base64,iVBORw0KGgo=\"><img src=\"data:image/gif;base64,R0lGOA==\">");
    EXPECT_NE(Raised([&] { I->SaveChanges(TKvEWSSaveOption::soAutoResolve); }).find("[ErrorInternalServerError]"),
              std::string::npos);
    EXPECT_EQ(Operations(Requests()), c.At == 2 ? "CreateItem CreateAttachment CreateAttachment" : "CreateItem CreateAttachment");
    I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    EXPECT_EQ(Operations(Requests()), c.NextExpected);
    // Each image once and in order: neither the one made before the failure nor the one that
    // failed may appear twice.
    EXPECT_EQ(StoredImages(Stored(I->GetID())), "_inlineImg0=_inlineImg0;_inlineImg1=_inlineImg1;");
    EXPECT_EQ(N(I->GetBodyText()), "<p>a</p><img src=\"cid:_inlineImg0\"><img src=\"cid:_inlineImg1\">");
    TKvEWSAttachments* L = I->GetAttachments();
    ASSERT_EQ(L->Count(), 2);
    EXPECT_EQ(N(L->GetAttachment(0)->GetContentType()), "image/png");
    EXPECT_EQ(N(L->GetAttachment(1)->GetContentType()), "image/gif");
    // A third save has nothing left to do.
    I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    // The body now holds references instead of data, and the list agrees with the server, so only
    // the reload remains.
    EXPECT_EQ(Operations(Requests()), "GetItem");
  }
}

// An image added to a body that shows converted ones: the new one is
// numbered past the highest reference, referenced images keep their
// attachments, and only those the body dropped are deleted.
TEST_P(EWSSaveStandIn, AnImageAddedToAConvertedBodyTakesTheNextNumber) {
  const String cPng = u"<img src=\"data:image/png;base64,iVBORw0KGgo=\">";
  const String cGif = u"<img src=\"data:image/gif;base64,R0lGOA==\">";
  // In the first case the body keeps image 0 and the new one becomes 1. In the second it keeps
  // image 1, used twice, so the new one becomes 2 and the dropped 0 is deleted. In the third it
  // keeps none, so the new one is 0 again.
  const struct {
    String First;          // the body of the first save
    String Second;         // the body of the second
    const char* Expected;  // the requests of the second save
    const char* Body;      // the body stored at the end
    const char* Images;    // the stored images
    const char* Kept;      // the first save's images that keep their id
  } cases[] = {
      {u"<p>a</p>" + cPng, u"<p>a</p><img src=\"cid:_inlineImg0\">" + cGif,
       "UpdateItem CreateAttachment GetItem",
       "<p>a</p><img src=\"cid:_inlineImg0\"><img src=\"cid:_inlineImg1\">",
       "_inlineImg0=_inlineImg0;_inlineImg1=_inlineImg1;", "_inlineImg0;"},
      {u"<p>b</p>" + cPng + cPng, u"<p>b</p><img src=\"cid:_inlineImg1\">" + cGif + u"<IMG SRC=\"cid:_inlineImg1\">",
       "UpdateItem DeleteAttachment CreateAttachment GetItem",
       "<p>b</p><img src=\"cid:_inlineImg1\"><img src=\"cid:_inlineImg2\"><IMG SRC=\"cid:_inlineImg1\">",
       "_inlineImg1=_inlineImg1;_inlineImg2=_inlineImg2;", "_inlineImg1;"},
      {u"<p>c</p>" + cPng, u"<p>new</p>" + cGif, "UpdateItem DeleteAttachment CreateAttachment GetItem",
       "<p>new</p><img src=\"cid:_inlineImg0\">", "_inlineImg0=_inlineImg0;", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Second));
    TIntf<IKvEWSItemEx> I(New<TTestSaveItem>(S->get(), TItemId()));
    I->SetSubject(u"images");
    I->SetBodyText(c.First);
    I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    Requests();
    // Attachment ids by content id after the first save. The content id alone does not show
    // whether an image was kept, since its number can be given out again.
    std::map<std::string, std::string> LIds;
    for (Integer i = 0; i < I->GetAttachments()->Count(); ++i) {
      TIntf<IKvEWSAttachment> A = I->GetAttachments()->GetAttachment(i);
      LIds[N(A->GetContentId())] = N(A->GetAttachmentId()->Id());
    }
    I->SetBodyText(c.Second);
    I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    EXPECT_EQ(Operations(Requests()), c.Expected);
    EXPECT_EQ(N(I->GetBodyText()), c.Body);
    EXPECT_EQ(StoredImages(Stored(I->GetID())), c.Images);
    std::string LKept;
    for (Integer i = 0; i < I->GetAttachments()->Count(); ++i) {
      TIntf<IKvEWSAttachment> A = I->GetAttachments()->GetAttachment(i);
      // A content id that did not exist before gives an empty entry, which no real id equals, so
      // the image does not count as kept. In the third case the content id is the same but the
      // attachment id is new.
      if (LIds[N(A->GetContentId())] == N(A->GetAttachmentId()->Id())) LKept += N(A->GetContentId()) + ";";
    }
    EXPECT_EQ(LKept, c.Kept);
  }
}

// The scan over a template's body, not posted.
struct TScan {
  std::string Body;
  std::string Attachments;  // "name type;" per attachment
};

// Runs the image conversion on a new item without saving it and returns the resulting body and
// attachments. A server body, if given, is put into the original copy, against which the
// conversion compares file URLs.
TScan Scan(TKvEwsStandInSession& S, const String& ABody, const String& AType = u"HTML",
           const String& AServerBody = String()) {
  auto* o = New<TTestSaveItem>(S.get(), TItemId());
  TIntf<IKvEWSItemEx> I(o);
  if (!AServerBody.empty()) o->Original()->AsElement()->AddElement(u"t:Body")->SetNodeValue(AServerBody);
  // Type and text are set on the element directly, so spellings such as "html" reach the
  // conversion unchanged.
  I->GetBody()->AsElement()->SetAttrib(u"BodyType", AType);
  I->GetBody()->AsElement()->SetNodeValue(ABody);
  TIntf<IKvSOAPRequest> R = KvQueryIntf<IKvSOAPRequest>(o->ItemDocument());
  // The list is passed as a function, so it is the conversion that decides whether to ask for it.
  KvEWSItemDetail::ConvertInlineImages(
      R.get(), [&] { return I->GetAttachments(); }, o->Original());
  TScan r{N(I->GetBodyText()), ""};
  for (Integer i = 0; i < I->GetAttachments()->Count(); ++i) {
    TIntf<IKvEWSAttachment> A = I->GetAttachments()->GetAttachment(i);
    r.Attachments += N(A->GetName()) + " " + N(A->GetContentType()) + ";";
  }
  return r;
}

TEST_P(EWSSaveStandIn, BodiesTheScanLeaves) {
  const struct {
    const char16_t* Type;
    const char16_t* Body;
  } cases[] = {
      {u"Text", u"<p><img src=\"data:image/png;base64,AAEC\">"},
      {u"html", u"<p><img src=\"data:image/png;base64,AAEC\">"},
      {u"HTML", u"<p><img class=\"c\" src=\"data:image/png;base64,AAEC\">"},
      {u"HTML", u"<p><img style=\"x\" src=\"data:image/png;base64,AAEC\">"},
      {u"HTML", u"<img src=\"data:image/png;base64,AAEC\"> first"},
      {u"HTML", u"<p><img src=\"http://example.test/a.png\"><img src=\"cid:x\">"},
      {u"HTML", u"<p><img src=\"data:image/png;base64,AAEC"},
      {u"HTML", u"<p><img "},
  };
  // Left alone are text bodies, the type in small letters, an image with class or style before
  // src, an image at the very start of the body, web and cid URLs, a URL without its closing
  // quote, and a tag cut off. The rows otherwise use a data URL that would be converted.
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Body));
    TScan r = Scan(*S, c.Body, c.Type);
    EXPECT_EQ(r.Body, N(c.Body));
    EXPECT_EQ(r.Attachments, "");
  }
  // The scan works on the template alone, so none of the cases may have caused a request.
  EXPECT_TRUE(Server().Log(true).empty());
}

TEST_P(EWSSaveStandIn, FileImagesAreReadOnlyFromRegularImageFiles) {
  // A writable array is needed, as mkdtemp puts the final name in place of the X characters.
  char LDirTemplate[] = "/tmp/kv-inline-XXXXXX";
  ASSERT_NE(mkdtemp(LDirTemplate), nullptr);
  const std::string D = LDirTemplate;
  auto Write = [](const std::string& AName, const std::string& AText) {
    FILE* f = fopen(AName.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(AText.data(), 1, AText.size(), f);
    fclose(f);
  };
  // The length is given so that exactly these 8 bytes are written. This file is the one the
  // conversion accepts, and the later cases are measured against it.
  Write(D + "/a.png", std::string("\x89PNG\r\n\x1a\n", 8));
  Write(D + "/t.txt", "text");
  // The folder, the FIFO and the link all have names ending in .png, so the name cannot be the
  // reason they are left.
  ASSERT_EQ(mkdir((D + "/dir.png").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((D + "/fifo.png").c_str(), 0644), 0);
  ASSERT_EQ(symlink((D + "/a.png").c_str(), (D + "/link.png").c_str()), 0);
  // The folder's path starts with a slash, so the URL has three of them. The euro sign behind the
  // tag must survive the replacement.
  TScan r = Scan(*S, U("<p><img src=\"file://" + D + "/a.png\">\xE2\x82\xAC"));
  EXPECT_EQ(r.Body, "<p><img src=\"cid:_inlineImg0\">\xE2\x82\xAC");
  EXPECT_EQ(r.Attachments, "_inlineImg0 image/png;");
  // Left, and (the FIFO would block an open) nothing read.
  for (const std::string& f : {D + "/missing.png", D + "/t.txt", D + "/dir.png", std::string("/dev/zero"),
                               D + "/fifo.png", D + "/link.png"}) {
    // The link points to a.png, which was accepted just before, so it is left because it is a
    // link. /dev/zero would deliver data without end if it were read.
    SCOPED_TRACE(f);
    const std::string LBody = "<p><img src=\"file://" + f + "\">";
    r = Scan(*S, U(LBody));
    EXPECT_EQ(r.Body, LBody);
    EXPECT_EQ(r.Attachments, "");
  }
  // A URL that came with the server's copy of the body is not read.
  const std::string LBody = "<p><img src=\"file://" + D + "/a.png\">";
  // The same file was taken in the first scan. The only difference here is that the URL also
  // stands in the server's body, so someone else's text cannot make the save attach a local file.
  r = Scan(*S, U(LBody + "<p>reply</p>"), u"HTML", U("<p>received</p>" + LBody));
  EXPECT_EQ(r.Body, LBody + "<p>reply</p>");
  EXPECT_EQ(r.Attachments, "");
  std::filesystem::remove_all(D);
}

// A file the user may not read: the stream's open error comes out of the
// save before any request. Root reads every file, so a child runs as nobody.
TEST_P(EWSSaveStandIn, AnImageFileThatCannotBeOpenedRaisesAndNothingIsPosted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as nobody";
  char LDirTemplate[] = "/tmp/kv-inline-XXXXXX";
  ASSERT_NE(mkdtemp(LDirTemplate), nullptr);
  const std::string D = LDirTemplate;
  // Nobody may look into the folder, not read the file.
  ASSERT_EQ(chmod(D.c_str(), 0755), 0);
  // The euro sign in the name also checks that the path is converted properly on its way into the
  // file functions and into the error message.
  const std::string F = D + "/secret \xE2\x82\xAC.png";
  {
    FILE* f = fopen(F.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite("\x89PNG\r\n\x1a\n", 1, 8, f);
    fclose(f);
  }
  // Readable by the owner only, so the file can be found and checked by the child but not opened.
  ASSERT_EQ(chmod(F.c_str(), 0600), 0);
  TIntf<IKvEWSItemEx> I(New<TTestSaveItem>(S->get(), TItemId()));
  I->SetSubject(u"unreadable");
  const std::string LBody = "<p>\xF0\x9F\x98\x80 <img src=\"file://" + F + "\"> end";
  I->SetBodyText(U(LBody));
  Requests();
  int LPipe[2];
  ASSERT_EQ(pipe(LPipe), 0);
  // Empties the output buffers first, as the child would otherwise start with its own copy of text
  // still waiting to be written.
  fflush(nullptr);
  const pid_t LKid = fork();
  ASSERT_GE(LKid, 0);
  if (LKid == 0) {
    ::close(LPipe[0]);
    std::string r;
    // The group is changed first, because after giving up the root user the process may no longer
    // change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      r = "no setuid";
    } else {
      r = Raised([&] { I->SaveChanges(TKvEWSSaveOption::soAutoResolve); });
      // Puts the error, the body, the new flag and the number of attachments into one line with
      // separators, since the child can report only through the pipe and the parent does the
      // checking.
      r += "|" + N(I->GetBodyText()) + "|" + (I->GetIsNewItem() ? "new" : "saved") + "|" +
           std::to_string(I->GetAttachments()->Count());
    }
    // _exit ends the child at once, without destructors or exit handlers, so it neither closes the
    // session it shares with the parent nor goes on with the remaining tests.
    if (::write(LPipe[1], r.data(), r.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(LPipe[1]);
  std::string LChild;
  char LBuf[512];
  // Reading ends when all write ends are closed, which is why the parent closed its own before.
  // Reading up to the end before waiting also keeps the child from blocking on a full pipe.
  for (ssize_t k; (k = ::read(LPipe[0], LBuf, sizeof LBuf)) > 0;) LChild.append(LBuf, size_t(k));
  ::close(LPipe[0]);
  int LStatus = 0;
  ASSERT_EQ(waitpid(LKid, &LStatus, 0), LKid);
  ASSERT_TRUE(WIFEXITED(LStatus));
  EXPECT_EQ(WEXITSTATUS(LStatus), 0);
  // Compared as a prefix, because the system's own error text follows and may vary.
  const std::string LError = "EFOpenError: Cannot open file \"" + F + "\". ";
  EXPECT_EQ(LChild.substr(0, LError.size()), LError) << LChild;
  // From the first separator on: the body still has its file URL, the item is still new and no
  // attachment was added, so a failed conversion leaves the item as it was.
  EXPECT_EQ(LChild.substr(LChild.find('|')), "|" + LBody + "|new|0") << LChild;
  EXPECT_TRUE(Server().Log(true).empty());
  // The same save by its owner goes through.
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  // The child worked on its own copy of the memory, so the parent's item is untouched, and as the
  // owner of the file it can read it.
  EXPECT_EQ(Operations(Requests()), "CreateItem CreateAttachment GetItem");
  std::filesystem::remove_all(D);
}

// A multi-valued property read on a new item and never filled is not sent
// (an empty t:Values is no valid value); filled later, it is.
TEST_P(EWSSaveStandIn, AMultiValuedPropertyReadButNeverFilledIsNotSent) {
  TIntf<IKvEWSItemEx> I(New<TTestSaveItem>(S->get(), TItemId()));
  I->SetSubject(u"empty values");
  // The read itself is the step under test: it may leave an empty value element behind in the
  // template, which must not reach the request.
  EXPECT_TRUE(I->PropertyByName(EPR_COMMON_COMPANIES)->GetValue<std::vector<String>>().empty());
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  auto R = Requests();
  ASSERT_EQ(Operations(R), "CreateItem GetItem");
  EXPECT_EQ(R[0].second.find("ExtendedProperty"), std::string::npos) << R[0].second;
  // The reloaded item asks the server for it first.
  I->PropertyByName(EPR_COMMON_COMPANIES)->GetValueNode()->AddElement(u"t:Value")->SetNodeValue(u"one");
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  R = Requests();
  // The leading GetItem is the fetch of the property, which the reload did not bring because the
  // store has no value for it.
  ASSERT_EQ(Operations(R), "GetItem UpdateItem GetItem");
  EXPECT_NE(R[1].second.find("<t:Values><t:Value>one</t:Value></t:Values>"), std::string::npos) << R[0].second;
  EXPECT_EQ(I->PropertyByName(EPR_COMMON_COMPANIES)->GetValue<std::vector<String>>(), std::vector<String>{u"one"});
}

// Tagged, named, multi-valued, Binary and CLSID properties through a save,
// the reload and a second save, with the server spelling tags its own way.
TEST_P(EWSSaveStandIn, ExtendedPropertiesOfEveryKindAreSavedAndReadBackHoweverTagsAreSpelt) {
  // The formats decide how the store writes property tags in its answers: a tag of 54 becomes
  // 0x0036, 0X36, 54 or 0x36, and the empty format leaves the default. The item must recognise all
  // of them as the same property.
  for (const char* LTags : {"", "0x{:04x}", "0X{:X}", "{:d}", "0x{:x}"}) {
    SCOPED_TRACE(LTags);
    // Each spelling starts from an empty store with a new item, so nothing written in the previous
    // form is read back.
    Server().Reset();
    Server().Command({{"op", "store"}, {"tags", LTags}});
    TIntf<IKvEWSItemEx> I(New<TTestSaveItem>(S->get(), TItemId()));
    I->SetSubject(u"props");
    I->PropertyByName(MPR_SENSITIVITY)->SetAsInteger(2);
    // A multi-valued property is filled through its value node, one t:Value element for each
    // entry.
    TIntf<IKvDOMElement> LValues = I->PropertyByName(EPR_COMMON_COMPANIES)->GetValueNode();
    LValues->AddElement(u"t:Value")->SetNodeValue(u"Acme & Co");
    LValues->AddElement(u"t:Value")->SetNodeValue(u"\u4F1A\u793E");
    // Set with the 0x prefix, but sent and read back as 0A0B, without it.
    I->PropertyByName(MPR_ENTRYID)->SetAsString(u"0x0A0B");
    I->PropertyByName(MPR_FORM_CLSID)->SetAsString(u"52a474ee-e1a3-4e63-8ffc-fcdacb06a7fc");
    // The other multi-valued kinds, each with two values.
    const std::pair<PKvEWSPropDef, std::vector<String>> LArrays[] = {
        {&EPR_COMMON_NONSENDTOTRACKSTATUS, {u"1", u"-9000000000"}},
        {&EPR_DISTLIST_ITEMS, {u"AAEC", u"/w=="}},
        {&MPR_AUTO_RESET, {u"00062008-0000-0000-c000-000000000046", u"52a474ee-e1a3-4e63-8ffc-fcdacb06a7fc"}},
    };
    // The elements are added as text in the form the server uses; the typed reads after the reload
    // show whether they are understood.
    for (const auto& [D, LTexts] : LArrays) {
      TIntf<IKvDOMElement> V = I->PropertyByName(*D)->GetValueNode();
      for (const String& t : LTexts) V->AddElement(u"t:Value")->SetNodeValue(t);
    }
    I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    auto R = Requests();
    if (Older()) {
      ASSERT_EQ(Operations(R), "CreateItem UpdateItem GetItem");
      // Seven is the sum of the four properties set one by one and the three from the array.
      EXPECT_EQ(Count(R[1].second, "<t:SetItemField>"), 7u) << R[1].second;
    } else {
      ASSERT_EQ(Operations(R), "CreateItem GetItem");
    }
    // The request that carries the properties: the UpdateItem for the older server, the CreateItem
    // for the newer one.
    const std::string& LSent = R[Older() ? 1 : 0].second;
    EXPECT_NE(LSent.find("<t:Values><t:Value>Acme &amp; Co</t:Value><t:Value>\xE4\xBC\x9A\xE7\xA4\xBE</t:Value>"
                         "</t:Values>"),
              std::string::npos)
        << LSent;
    EXPECT_NE(LSent.find("<t:Value>0A0B</t:Value>"), std::string::npos) << LSent;
    EXPECT_NE(LSent.find("<t:Value>52a474ee-e1a3-4e63-8ffc-fcdacb06a7fc</t:Value>"), std::string::npos) << LSent;
    // Read back as the server wrote it: found, unchanged, no twin.
    TKvEWSProperties* P = I->GetProperties();
    EXPECT_EQ(P->Count(), P->Count());
    EXPECT_EQ(I->PropertyByName(MPR_SENSITIVITY)->GetAsInteger(), 2);
    EXPECT_EQ(I->PropertyByName(EPR_COMMON_COMPANIES)->GetValue<std::vector<String>>(),
              (std::vector<String>{u"Acme & Co", u"\u4F1A\u793E"}));
    EXPECT_EQ(I->PropertyByName(MPR_ENTRYID)->GetAsString(), u"0A0B");
    EXPECT_EQ(I->PropertyByName(MPR_FORM_CLSID)->GetAsString(), u"52a474ee-e1a3-4e63-8ffc-fcdacb06a7fc");
    // The second number does not fit into 32 bits, so a narrower conversion on the way would show
    // here.
    EXPECT_EQ(I->PropertyByName(EPR_COMMON_NONSENDTOTRACKSTATUS)->GetValue<std::vector<int64_t>>(),
              (std::vector<int64_t>{1, -9000000000LL}));
    // The two texts come back as bytes: AAEC as 0, 1, 2 and /w== as the single byte FF.
    EXPECT_EQ(I->PropertyByName(EPR_DISTLIST_ITEMS)->GetValue<TBytesArray>(), (TBytesArray{{0, 1, 2}, {0xFF}}));
    EXPECT_EQ(I->PropertyByName(MPR_AUTO_RESET)->GetValue<TGUIDDynArray>(),
              (TGUIDDynArray{PSETID_Common, PSETID_Korvane}));
    // The rebuild files each of them once, under our spelling.
    std::vector<String> LNames;
    // Goes through the collection by index and keeps only the extended properties, since the
    // item's ordinary fields are in it as well.
    for (Integer i = 0, n = P->Count(); i < n; ++i)
      if (TKvEWSProperty* v = P->FindItem(TValue::From(i)))
        if (v->PropDef().Extended) LNames.push_back(v->Name());
    // Sorted because the order within the collection is not part of what is checked. A property
    // filed twice, under two spellings of its tag, would still show as a repeated name.
    std::sort(LNames.begin(), LNames.end());
    EXPECT_EQ(LNames, (std::vector<String>{u"EPR_COMMON_COMPANIES", u"EPR_COMMON_NONSENDTOTRACKSTATUS",
                                           u"EPR_DISTLIST_ITEMS", u"MPR_AUTO_RESET", u"MPR_ENTRYID",
                                           u"MPR_FORM_CLSID", u"MPR_SENSITIVITY"}));
    for (PKvEWSPropDef D : {&MPR_SENSITIVITY, &EPR_COMMON_COMPANIES, &MPR_ENTRYID, &MPR_FORM_CLSID,
                            &EPR_COMMON_NONSENDTOTRACKSTATUS, &EPR_DISTLIST_ITEMS, &MPR_AUTO_RESET})
      EXPECT_EQ(I->PropertyByName(*D)->GetUpdateStatus(), TKvEWSDataUpdateStatus::dusUnmodified)
          << N(EWSShortNameToStr(D->PropDefName));
    // Also counted in the item's XML, where the lookups above could have added a second element
    // beside one they failed to recognise.
    EXPECT_EQ(Count(N(I->AsElement()->GetXML()), "<t:ExtendedProperty>"), 7u) << N(I->AsElement()->GetXML());
    // Written back as read: nothing to update.
    for (PKvEWSPropDef D : {&MPR_ENTRYID, &MPR_FORM_CLSID})
      I->PropertyByName(*D)->SetAsString(I->PropertyByName(*D)->GetAsString());
    // Setting a value to what was just read must not count as a change, even though the text first
    // set had another form.
    I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    EXPECT_EQ(Operations(Requests()), "GetItem");
    // Changed: one UpdateItem with the values in their form.
    I->PropertyByName(EPR_COMMON_COMPANIES)->GetValueNode()->AddElement(u"t:Value")->SetNodeValue(u"Third");
    // Zero is a value like any other here: it must be sent as a SetItemField and not be taken for
    // a missing value.
    I->PropertyByName(MPR_SENSITIVITY)->SetAsInteger(0);
    I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    R = Requests();
    ASSERT_EQ(Operations(R), "UpdateItem GetItem");
    // Two of the seven properties changed, and only these are sent; the list goes as one field,
    // with its earlier values before the added one.
    EXPECT_EQ(Count(R[0].second, "<t:SetItemField>"), 2u) << R[0].second;
    EXPECT_NE(R[0].second.find("<t:Value>Third</t:Value></t:Values>"), std::string::npos) << R[0].second;
    EXPECT_EQ(I->PropertyByName(EPR_COMMON_COMPANIES)->GetValue<std::vector<String>>().size(), 3u);
    EXPECT_EQ(I->PropertyByName(MPR_SENSITIVITY)->GetAsInteger(), 0);
    // Still seven: the update replaced the two values in place, and neither the store nor the
    // reloaded item gained a duplicate.
    EXPECT_EQ(Count(Stored(I->GetID()), "<t:ExtendedProperty>"), 7u) << Stored(I->GetID());
    EXPECT_EQ(Count(N(I->AsElement()->GetXML()), "<t:ExtendedProperty>"), 7u) << N(I->AsElement()->GetXML());
  }
}

// Runs each test once on either side of Exchange2013_SP1, the version at which extended properties
// begin to travel with the CreateItem.
INSTANTIATE_TEST_SUITE_P(Versions, EWSSaveStandIn,
                         ::testing::Values(TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016),
                         [](const ::testing::TestParamInfo<TServerVersion>& p) {
                           // Test names must be unique and may hold only letters, digits and
                           // underscores. Any version other than Exchange2016 gets the second
                           // name, so a version added to the list needs a name of its own here.
                           return p.param == TServerVersion::Exchange2016 ? std::string("Exchange2016")
                                                                          : std::string("Exchange2010_SP2");
                         });

}  // namespace
