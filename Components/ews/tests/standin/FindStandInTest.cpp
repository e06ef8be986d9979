// The folder and item lists posting FindFolder and FindItem to the EWS
// stand-in: the requests as the server saw them (each checked against the
// schemas) and the tables read from its answers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EWSTestSession.h"
#include "KvEwsStandIn.h"
#include "RestrictionCases.h"
#include "uKvEWSFolder.h"
#include "uKvEWSFolder_Lists.h"
#include "uKvEWSItem.h"

using namespace Korvane;
using nlohmann::json;

namespace {

// Used for the session's service URL and for the scripted answers alike, so that the requests of
// the lists meet the answers meant for them.
const char* cEws = "/EWS/Exchange.asmx";
std::string N(const String& AText) { return KvTestN(AText); }
String U16(const std::string& AText) { return Utf8ToString(AText); }

// Runs AFn and gives back the text of what it raised, so that a test can compare it in one line.
// Only Exception and its descendants are caught; another type passes on to the caller. The fixed
// text for the quiet case can be tested for as well.
template <class F>
std::string MessageOf(F&& AFn) {
  try {
    AFn();
  } catch (const Exception& e) {
    return N(e.Message());
  }
  return "(nothing raised)";
}

// AMessage is placed as it is, so it has to be finished markup with the m and t prefixes. An empty
// one gives a well-formed answer without a response message, which
// AnErrorAnswerRaisesTheSessionsError uses.
std::string Envelope(const std::string& AOperation, const std::string& AMessage) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Body><m:" +
         AOperation +
         "Response xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
         "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>" +
         AMessage +
         "</m:ResponseMessages></m:" + AOperation + "Response></s:Body></s:Envelope>";
}

// A successful find answer; ARootAttrs as written on m:RootFolder.
std::string FindAnswer(const std::string& AOperation, const std::string& ARootAttrs, const std::string& ARows,
                       bool AWithRows = true) {
  // The container of the rows follows the operation: t:Folders for FindFolder, t:Items for
  // anything else.
  const std::string LRows = AOperation == "FindFolder" ? "t:Folders" : "t:Items";
  // AWithRows set to false leaves the container out altogether. That is a different answer from
  // empty ARows, where an empty t:Items or t:Folders is still written.
  return Envelope(AOperation, "<m:" + AOperation +
                                  "ResponseMessage ResponseClass=\"Success\"><m:ResponseCode>"
                                  "NoError</m:ResponseCode><m:RootFolder " +
                                  ARootAttrs + ">" +
                                  (AWithRows ? "<" + LRows + ">" + ARows + "</" + LRows + ">" : std::string()) +
                                  "</m:RootFolder></m:" + AOperation + "ResponseMessage>");
}

// ANext is where the next request is to start, not where this page began. For three rows in pages
// of two, the first answer is Paging(3, 2, false) and the second Paging(3, 3, true).
std::string Paging(int ATotal, int ANext, bool ALast) {
  return "TotalItemsInView=\"" + std::to_string(ATotal) + "\" IndexedPagingOffset=\"" + std::to_string(ANext) +
         "\" IncludesLastItemInRange=\"" + (ALast ? "true" : "false") + "\"";
}

// The number runs through the id, the change key and the subject: Message(2) has id2, ck2 and
// "subject 2". A test can therefore tell from any of them which row it is on.
std::string Message(int i) {
  return "<t:Message><t:ItemId Id=\"id" + std::to_string(i) + "\" ChangeKey=\"ck" + std::to_string(i) +
         "\" /><t:Subject>subject " + std::to_string(i) + "</t:Subject></t:Message>";
}

// One reply with status 200 for each body, served in the order given: the first request gets the
// first body. Tests that mix good and broken replies take single entries out with [0].
json Answers(const std::vector<std::string>& ABodies) {
  json a = json::array();
  for (const auto& b : ABodies)
    a.push_back({{"status", 200}, {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}}, {"body", b}});
  return a;
}

// The operation element of a logged request, as the server got it.
std::string Operation(const json& AEntry, const std::string& AName) {
  const std::string b = AEntry["body"].get<std::string>();
  const size_t s = b.find("<m:" + AName), e = b.find("</m:" + AName + ">");
  // When the element is missing the whole body comes back behind a marker, so the failed
  // comparison shows what was sent instead.
  if (s == std::string::npos || e == std::string::npos) return "none: " + b;
  // The closing tag is the name plus five characters, "</m:" and ">", so the cut runs to its end.
  // For FindItem that is 13 characters from e on.
  return b.substr(s, e + AName.size() + 5 - s);
}

std::string Joined(const json& AErrors) {
  std::string s;
  for (const auto& e : AErrors) s += e.get<std::string>() + "\n";
  return s;
}

// A calendar folder of the tests: its range may change between requests.
class TTestCalendarFolder : public TKvEWSObject, public IKvEWSCalendarViewRange {
 public:
  KV_CLASS(TTestCalendarFolder, TKvEWSObject, u"FindStandInTest")
  using TKvEWSObject::TKvEWSObject;
  // Plain fields, read again through the getters whenever the view asks. A test sets them directly
  // between two openings of one view.
  TDateTime Start, End;
  // With the initial zero a view asks for an indexed page instead of a calendar range;
  // CalendarViewsInOnePiece goes through that case.
  Integer Max = 0;
  TDateTime CalendarViewStartDate() override { return Start; }
  TDateTime CalendarViewEndDate() override { return End; }
  Integer CalendarViewMaxItemsReturned() override { return Max; }
};

// Counts destroyed TCountedFolder objects. It is global and keeps its value from one test to the
// next, so a test sets it to zero before it counts.
int GFreed = 0;

class TCountedFolder : public TKvEWSObject {
 public:
  KV_CLASS(TCountedFolder, TKvEWSObject, u"FindStandInTest")
  using TKvEWSObject::TKvEWSObject;
  ~TCountedFolder() override { ++GFreed; }
};

// Gives each test a logged-on session S and makes lists on it. The lists of a test are locals held
// by interface, so they are released when the test body ends, before TearDown frees the session
// they were made on.
class FindStandIn : public TKvEwsStandInTest {
 protected:
  void SetUp() override {
    // The base comes first because Logon asks Server() for its URL and its CA file.
    TKvEwsStandInTest::SetUp();
    Logon(TServerVersion::Exchange2016);
  }
  void TearDown() override {
    // The reverse of SetUp: the session goes while the base fixture still stands.
    KvFree(S);
    TKvEwsStandInTest::TearDown();
  }
  // Replaces the session, so a test can change the server version halfway. The first call comes
  // from SetUp with S still null. Lists made on the earlier session have to be gone before a
  // further call, which the tests get by making them inside the loop that logs on.
  void Logon(TServerVersion AVersion) {
    KvFree(S);
    S = New<TTestLogonSession>(nullptr);
    S->SetServiceUrl(U16(Server().URL(cEws)));
    // This leaves no request in the log: ParentFolderIdByTheServerVersion logs on, opens two lists
    // and finds exactly two entries.
    S->FakeLogon(AVersion, U16(Server().CAFile()));
  }
  // The logged requests, each checked valid.
  json Requests() {
    // True also empties the log, so the next call returns just the requests made since this one.
    // Tests rely on this when they count requests step by step.
    json l = Server().Log(true);
    for (const auto& e : l) EXPECT_TRUE(e["valid"].get<bool>()) << Joined(e["errors"]) << e["body"];
    return l;
  }
  // The object is handed straight to an interface reference, which then owns it: the list is
  // destroyed when the last reference goes. Keep the raw pointer of a list only next to such a
  // reference, as the tests with LRaw do.
  TIntf<IKvEWSItems> Items(const TItemId& AId = TItemId::Create(u"AAMkFolder", u"AQAAAA==")) {
    return TIntf<IKvEWSItems>(static_cast<IKvEWSItems*>(New<TKvEWSItems>(S, AId)));
  }
  TIntf<IKvEWSFolders> Folders(const TItemId& AId = TItemId::Create(u"AAMkFolder", u"AQAAAA==")) {
    return TIntf<IKvEWSFolders>(static_cast<IKvEWSFolders*>(New<TKvEWSFolders>(S, AId)));
  }
  TTestLogonSession* S = nullptr;
};

}  // namespace

TEST_F(FindStandIn, ItemShapeByTheFieldList) {
  const std::string LEmpty = FindAnswer("FindItem", Paging(0, 0, true), "");
  const std::string Head =
      "<m:FindItem Traversal=\"Shallow\"><m:ItemShape><t:BaseShape>";
  const std::string Tail =
      "<m:IndexedPageItemView MaxEntriesReturned=\"50\" Offset=\"0\" BasePoint=\"Beginning\" />"
      "<m:ParentFolderIds><t:FolderId Id=\"AAMkFolder\" ChangeKey=\"AQAAAA==\" /></m:ParentFolderIds></m:FindItem>";
  // The four field elements are kept apart from the cases because the last case expects them in
  // another order than its fields are added.
  const std::string LSubject = "<t:FieldURI FieldURI=\"item:Subject\" />";
  const std::string LPager = "<t:IndexedFieldURI FieldURI=\"contacts:PhoneNumber\" FieldIndex=\"Pager\" />";
  const std::string LFlags = "<t:ExtendedFieldURI PropertyTag=\"0x0E07\" PropertyType=\"Integer\" />";
  const std::string LRead = "<t:FieldURI FieldURI=\"message:IsRead\" />";
  // No field asks for the Default shape; any field turns it to IdOnly. The id adds no property,
  // since IdOnly brings it already. The last case adds pager, subject, id, flags and read mark,
  // and expects flags, subject, read mark, pager: extended first, then plain in the order added,
  // then indexed.
  const struct {
    const char* Name;
    std::vector<const TKvEWSFieldDef*> Fields;
    std::string Shape;
  } LCases[] = {
      {"no field", {}, "Default</t:BaseShape></m:ItemShape>"},
      {"one field", {&FLD_ITEM_SUBJECT}, "IdOnly</t:BaseShape><t:AdditionalProperties>" + LSubject + "</t:AdditionalProperties></m:ItemShape>"},
      {"the id alone", {&FLD_ITEM_ITEMID}, "IdOnly</t:BaseShape></m:ItemShape>"},
      {"extended, plain, indexed",
       {&FLD_CONTACTS_PHONENUMBER_PAGER, &FLD_ITEM_SUBJECT, &FLD_ITEM_ITEMID, &MFLD_MESSAGE_FLAGS, &FLD_MESSAGE_ISREAD},
       "IdOnly</t:BaseShape><t:AdditionalProperties>" + LFlags + LSubject + LRead + LPager +
           "</t:AdditionalProperties></m:ItemShape>"},
  };
  for (const auto& c : LCases) {
    SCOPED_TRACE(c.Name);
    Server().Script(cEws, Answers({LEmpty}));
    TIntf<IKvEWSItems> L = Items();
    for (const TKvEWSFieldDef* f : c.Fields) L->GetFields()->Add(*f);
    L->Open();
    EXPECT_TRUE(L->Eof());
    const json r = Server().Log(true);
    ASSERT_EQ(r.size(), 1u);
    // The whole element is compared, so a child that is added, lost or moved fails the case, not
    // just a wrong shape.
    EXPECT_EQ(Operation(r[0], "FindItem"), Head + c.Shape + Tail);
    EXPECT_TRUE(r[0]["valid"].get<bool>()) << Joined(r[0]["errors"]);
  }
}

// ChangeKey on the parent's id from Exchange2013_SP1 on, empty when the id
// has none; for both lists.
TEST_F(FindStandIn, ParentFolderIdByTheServerVersion) {
  const struct {
    TServerVersion Version;
    const char16_t* ChangeKey;
    std::string Written;
  } LCases[] = {
      {TServerVersion::Exchange2010_SP1, u"CK", "<t:FolderId Id=\"F\" />"},
      {TServerVersion::Exchange2013, u"CK", "<t:FolderId Id=\"F\" />"},
      {TServerVersion::Exchange2013_SP1, u"CK", "<t:FolderId Id=\"F\" ChangeKey=\"CK\" />"},
      {TServerVersion::Exchange2013_SP1, u"", "<t:FolderId Id=\"F\" ChangeKey=\"\" />"},
      {TServerVersion::V2016_01_06, u"CK", "<t:FolderId Id=\"F\" ChangeKey=\"CK\" />"},
  };
  for (const auto& c : LCases) {
    SCOPED_TRACE(N(KvEWSValueToText<TServerVersion>(c.Version)) + " " + N(c.ChangeKey));
    // The version belongs to the session, so each case needs a new one.
    Logon(c.Version);
    Server().Script(cEws, Answers({FindAnswer("FindItem", Paging(0, 0, true), ""),
                                   FindAnswer("FindFolder", Paging(0, 0, true), "")}));
    // The temporary list lives to the end of the statement, long enough for one request. Items
    // must be opened before folders, because the answers are scripted in that order.
    Items(TItemId::Create(u"F", c.ChangeKey))->Open();
    Folders(TItemId::Create(u"F", c.ChangeKey))->Open();
    const json r = Requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NE(Operation(r[0], "FindItem").find("<m:ParentFolderIds>" + c.Written + "</m:ParentFolderIds>"),
              std::string::npos)
        << Operation(r[0], "FindItem");
    EXPECT_NE(Operation(r[1], "FindFolder").find("<m:ParentFolderIds>" + c.Written + "</m:ParentFolderIds>"),
              std::string::npos);
  }
}

TEST_F(FindStandIn, FolderListsIgnoreTheFilterAndReadTheFiveKinds) {
  // The rows differ in their ids on purpose: f1 has no ChangeKey, f2 an empty one, and the fifth
  // row has no FolderId at all.
  const std::string LRows =
      "<t:Folder><t:FolderId Id=\"f0\" ChangeKey=\"c0\" /><t:DisplayName>Inbox ü</t:DisplayName></t:Folder>"
      "<t:CalendarFolder><t:FolderId Id=\"f1\" /><t:DisplayName>Calendar</t:DisplayName></t:CalendarFolder>"
      "<t:ContactsFolder><t:FolderId Id=\"f2\" ChangeKey=\"\" /></t:ContactsFolder>"
      "<t:SearchFolder><t:FolderId Id=\"f3\" ChangeKey=\"c3\" /></t:SearchFolder>"
      "<t:TasksFolder><t:DisplayName>no id</t:DisplayName></t:TasksFolder>";
  Server().Script(cEws, Answers({FindAnswer("FindFolder", Paging(5, 5, true), LRows)}));
  auto* LRaw = New<TKvEWSFolders>(S, TItemId::Create(u"AAMkRoot", u"CK"));
  TIntf<IKvEWSFolders> L(static_cast<IKvEWSFolders*>(LRaw));
  L->GetFields()->Add(FLD_FOLDER_DISPLAYNAME);
  TIntf<IKvEWSRestriction> R = L->CreateRestriction(TKvEWSRestrictionType::rtExists);
  dynamic_cast<IKvEWSRestrictionExists*>(R.get())->SetFieldDef(FLD_FOLDER_DISPLAYNAME);
  L->Filter(R.get());
  L->Open();
  const json r = Requests();
  ASSERT_EQ(r.size(), 1u);
  // The field added above does not show in the shape, which stays AllProperties, and the filter
  // leaves no m:Restriction behind.
  EXPECT_EQ(Operation(r[0], "FindFolder"),
            "<m:FindFolder Traversal=\"Shallow\"><m:FolderShape><t:BaseShape>AllProperties</t:BaseShape>"
            "</m:FolderShape><m:IndexedPageFolderView MaxEntriesReturned=\"50\" Offset=\"0\" BasePoint=\"Beginning\" />"
            "<m:ParentFolderIds><t:FolderId Id=\"AAMkRoot\" ChangeKey=\"CK\" /></m:ParentFolderIds></m:FindFolder>");
  const TSetFolderFieldType LKinds[] = {TSetFolderFieldType::sffFolder, TSetFolderFieldType::sffCalendarFolder,
                                        TSetFolderFieldType::sffContactsFolder, TSetFolderFieldType::sffSearchFolder,
                                        TSetFolderFieldType::sffTasksFolder};
  // Four pairs for five rows, since the last row has no id to compare. A missing ChangeKey and an
  // empty one both read as an empty string.
  const char* LIds[][2] = {{"f0", "c0"}, {"f1", ""}, {"f2", ""}, {"f3", "c3"}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(L->Eof());
    EXPECT_EQ(L->FolderFieldType(), LKinds[i]);
    if (i < 4) {
      const TItemId LId = LRaw->GetItemId();
      EXPECT_EQ(N(LId.Id), LIds[i][0]);
      EXPECT_EQ(N(LId.ChangeKey), LIds[i][1]);
    } else {
      // A row without an id raises instead of giving an empty one. The list stays usable: the Next
      // after this still moves on to the end.
      EXPECT_THROW(LRaw->GetItemId(), EKvDomNotFound);
    }
    L->Next();
  }
  EXPECT_TRUE(L->Eof());
  EXPECT_EQ(L->Count(), 5);
}

TEST_F(FindStandIn, ItemIdsAndAnswersWithoutItems) {
  // Both answers are scripted at once. The first Open takes the one with three rows; making the
  // list active again further down sends a new request and takes the one without t:Items.
  Server().Script(cEws, Answers({FindAnswer("FindItem", Paging(3, 3, true),
                                            "<t:Message><t:ItemId Id=\"a\" ChangeKey=\"b\" /></t:Message>"
                                            "<t:Task><t:ItemId Id=\"c\" /></t:Task><t:Contact />"),
                                 FindAnswer("FindItem", Paging(7, 0, false), "", false)}));
  TIntf<IKvEWSItems> L = Items();
  // Before the list is opened there is no current row, so reading the id raises. The same text
  // comes back at the end of this test from an open list that has no rows.
  EXPECT_EQ(MessageOf([&] { L->GetItemId(); }), "There is no data!");
  L->Open();
  EXPECT_EQ(N(L->GetItemId().Id), "a");
  EXPECT_EQ(N(L->GetItemId().ChangeKey), "b");
  L->Next();
  EXPECT_EQ(N(L->GetItemId().Id), "c");
  EXPECT_EQ(N(L->GetItemId().ChangeKey), "");
  L->Next();
  // The bare t:Contact is a row without an id: the row counts, but asking for its id raises.
  EXPECT_THROW(L->GetItemId(), EKvDomNotFound);
  // No Items element: an empty table.
  L->SetActive(true);
  EXPECT_TRUE(L->Eof());
  // Count is the server's TotalItemsInView and not the number of rows held, so it can be 7 while
  // the list is already at its end.
  EXPECT_EQ(L->Count(), 7);
  EXPECT_EQ(MessageOf([&] { L->GetItemId(); }), "There is no data!");
  Requests();
}

// The restriction as the server got it, written again at each page request.
TEST_F(FindStandIn, TheRestrictionGoesIntoEachPageRequest) {
  // The first page holds two of three rows and names offset 2 as the next, so reading the third
  // row needs a second request, which is where a changed restriction can show.
  Server().Script(cEws, Answers({FindAnswer("FindItem", Paging(3, 2, false), Message(0) + Message(1)),
                                 FindAnswer("FindItem", Paging(3, 3, true), Message(2))}));
  TIntf<IKvEWSItems> L = Items();
  L->GetFields()->Add(FLD_ITEM_SUBJECT);
  L->GetFields()->Add(FLD_ITEM_ITEMID);
  // Made by the list but never given to Filter. It must leave no trace: the expected text has the
  // And directly inside m:Restriction.
  TIntf<IKvEWSRestriction> LUnused = L->CreateRestriction(TKvEWSRestrictionType::rtOr);
  TIntf<IKvEWSRestriction> A = L->CreateRestriction(TKvEWSRestrictionType::rtAnd);
  auto* LAnd = dynamic_cast<IKvEWSRestrictionAnd*>(A.get());
  TIntf<IKvEWSRestriction> C = L->CreateRestriction(TKvEWSRestrictionType::rtContent);
  auto* LContent = dynamic_cast<IKvEWSRestrictionContent*>(C.get());
  LContent->SetFieldDef(FLD_ITEM_SUBJECT);
  LContent->SetValue(u"a\"b'c&d<e>f Grüße \U0001D11E");
  LAnd->AddRestriction(C.get());
  L->Filter(A.get());
  L->SetActive(true);
  // Added after the first page was fetched. The list keeps the restriction itself, not its text,
  // so the second request carries the Exists and the first does not. The reference made here ends
  // with the statement, so the And has to hold its own.
  LAnd->AddRestriction(KvTestExists(S, FLD_MESSAGE_ISREAD).get());
  std::vector<std::string> LSeen;
  while (!L->Eof()) {
    LSeen.push_back(N(L->FieldByName(FLD_ITEM_SUBJECT)->AsString()) + "/" + N(L->GetItemId().Id));
    L->Next();
  }
  EXPECT_EQ(LSeen, (std::vector<std::string>{"subject 0/id0", "subject 1/id1", "subject 2/id2"}));
  const json r = Requests();
  ASSERT_EQ(r.size(), 2u);
  // In the attribute the double quote, ampersand and angle brackets are escaped while the
  // apostrophe stays. The last character arrives as the four UTF-8 bytes F0 9D 84 9E. The literal
  // is split after \x9F because the following "e" would otherwise be read as part of the hex
  // escape.
  const std::string LContains =
      "<t:Contains ContainmentMode=\"FullString\" ContainmentComparison=\"IgnoreCase\"><t:FieldURI "
      "FieldURI=\"item:Subject\" /><t:Constant Value=\"a&quot;b'c&amp;d&lt;e&gt;f Gr\xC3\xBC\xC3\x9F"
      "e "
      "\xF0\x9D\x84\x9E\" /></t:Contains>";
  const std::string LView0 =
      "<m:IndexedPageItemView MaxEntriesReturned=\"50\" Offset=\"0\" BasePoint=\"Beginning\" /><m:Restriction>";
  const std::string LView2 =
      "<m:IndexedPageItemView MaxEntriesReturned=\"50\" Offset=\"2\" BasePoint=\"Beginning\" /><m:Restriction>";
  const std::string r0 = Operation(r[0], "FindItem"), r1 = Operation(r[1], "FindItem");
  EXPECT_NE(r0.find(LView0 + "<t:And>" + LContains + "</t:And></m:Restriction><m:ParentFolderIds>"), std::string::npos)
      << r0;
  EXPECT_NE(r1.find(LView2 + "<t:And>" + LContains +
                    "<t:Exists><t:FieldURI FieldURI=\"message:IsRead\" /></t:Exists></t:And></m:Restriction>"),
            std::string::npos)
      << r1;
  // Unset: the next request has none.
  Server().Script(cEws, Answers({FindAnswer("FindItem", Paging(0, 0, true), "")}));
  L->Filter(nullptr);
  // First sends a request here, which makes the removed filter visible. It does not do so in every
  // state: in ARowLookupCostsTheSameInAPageOfAnySize the one loaded page is walked again with
  // First and nothing is asked.
  L->First();
  const json r2 = Requests();
  ASSERT_EQ(r2.size(), 1u);
  EXPECT_EQ(Operation(r2[0], "FindItem").find("Restriction"), std::string::npos);
}

namespace {

// A restriction the library did not make: it offers only its text.
class TOwnTextRestriction : public TInterfacedObject, public virtual IKvEWSRestriction {
 public:
  KV_CLASS(TOwnTextRestriction, TInterfacedObject, u"FindStandInTest")
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    // Nothing beyond IKvEWSRestriction is offered on top of the base class, so code asking for the
    // interface of a particular kind gets none.
    if (KvGetInterface<IKvEWSRestriction>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  // Forwarded so that references taken through the interface and through the base count on the
  // same counter.
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  // Reports rtExists without being an IKvEWSRestrictionExists. Whoever writes the request must not
  // conclude from the type that the field can be read, and has to take the text from SaveToStream.
  TKvEWSRestrictionType GetRestrictionType() override { return TKvEWSRestrictionType::rtExists; }
  void SaveToStream(TKvStringStream* AStream) override {
    // The t prefix is used but not declared here, so the text reads only inside an element that
    // declares it, as the request does.
    AStream->Add(u"<t:Exists><t:FieldURI FieldURI=\"item:Size\" /></t:Exists>");
  }
};

}  // namespace

// Each kind, written into the request as nodes, reaches the server as its
// own text reads; one of another implementation goes in through its text,
// alone or inside ours.
TEST_F(FindStandIn, EachRestrictionArrivesAsItsTextReads) {
  using O = TKvEWSRestrictionOperator;
  using TMake = std::function<TIntf<IKvEWSRestriction>(TComponent*)>;
  // Pairs of a name for the trace and a maker, not finished restrictions, so that each case is
  // made on the session just before it is sent.
  std::vector<std::pair<std::string, TMake>> LCases;
  for (const TRestrictionCase& c : KvRestrictionCases())
    if (c.Sendable) LCases.emplace_back(c.Name, c.Make);
  LCases.emplace_back("CompareMarkupAndBeyondBMP", [](TComponent* C) {
    // Holds the markup characters, the sequence "]]>" and a character outside the basic plane in
    // one value. The check by name at the end of the loop compares the same literal, so the two
    // have to change together.
    return KvTestCompare(C, FLD_ITEM_SUBJECT, O::opIsEqualTo,
                         Variant(String(u"a\"b'c&d<e>f ]]> Gr\u00fc\u00dfe \u6771\u4eac \U0001D11E")));
  });
  LCases.emplace_back("CompareDateTime", [](TComponent* C) {
    // The time has 123 milliseconds, so a form that dropped or rounded the fraction would differ
    // between the request and the text.
    return KvTestCompare(C, FLD_ITEM_DATETIMERECEIVED, O::opIsGreaterThan,
                         Variant(TDateTime(EncodeDate(2026, 3, 5) + EncodeTime(14, 7, 9, 123))));
  });
  LCases.emplace_back("Foreign", [](TComponent*) { return TIntf<IKvEWSRestriction>(New<TOwnTextRestriction>()); });
  LCases.emplace_back("ForeignInsideOurs", [](TComponent* C) {
    // Builds Not(And(Exists, own text)), which puts the foreign restriction two levels down.
    // Inside this lambda N is the Not and hides the text helper of the same name.
    auto N = KvTestRestriction<TKvEWSRestrictionNot>(C);
    auto A = KvTestRestriction<TKvEWSRestrictionAnd>(C);
    A->AddRestriction(KvTestExists(C, FLD_ITEM_SUBJECT).get());
    A->AddRestriction(TIntf<IKvEWSRestriction>(New<TOwnTextRestriction>()).get());
    N->SetRestriction(A.get());
    return TIntf<IKvEWSRestriction>(N);
  });
  for (const auto& [LName, LMake] : LCases) {
    SCOPED_TRACE(LName);
    Server().Script(cEws, Answers({FindAnswer("FindItem", Paging(0, 0, true), "")}));
    TIntf<IKvEWSItems> L = Items();
    TIntf<IKvEWSRestriction> R = LMake(S);
    L->Filter(R.get());
    L->Open();
    const json r = Requests();
    ASSERT_EQ(r.size(), 1u);
    // The document writes an apostrophe in a value between double quotes as
    // it is; the text escapes it. Both read the same.
    std::string LText = N(KvRestrictionText(R.get()));
    // Each round replaces the first "&apos;" left, six characters, by an apostrophe. The
    // replacement cannot form a new match, so the loop ends.
    for (size_t p; (p = LText.find("&apos;")) != std::string::npos;) LText.replace(p, 6, "'");
    EXPECT_NE(Operation(r[0], "FindItem").find("<m:Restriction>" + LText + "</m:Restriction>"), std::string::npos)
        << Operation(r[0], "FindItem");
    // Read back by the server's side, a constant holds the text as given.
    if (LName == "CompareMarkupAndBeyondBMP") {
      TIntf<IKvDOMDocument> LDoc =
          KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(U16(r[0]["body"].get<std::string>())));
      // The path is written without prefixes, which soLocalName allows; with soRaise a missing
      // element ends in an error rather than in a null to be dereferenced in the next step.
      TIntf<IKvDOMElement> LConstant =
          LDoc->SelectSingleElement(u"//Restriction//Constant", TKvDOMSelectOptions{soRaise, soLocalName});
      EXPECT_EQ(N(LConstant->GetAttrib(u"Value")),
                N(u"a\"b'c&d<e>f ]]> Gr\u00fc\u00dfe \u6771\u4eac \U0001D11E"));
    }
  }
}

TEST_F(FindStandIn, AnErrorAnswerRaisesTheSessionsError) {
  // The first answer is a proper error message, the second a response without any message in it.
  // One Open takes each.
  Server().Script(cEws,
                  Answers({Envelope("FindItem",
                                    "<m:FindItemResponseMessage ResponseClass=\"Error\"><m:MessageText>"
                                    "The folder is gone.</m:MessageText><m:ResponseCode>ErrorFolderNotFound"
                                    "</m:ResponseCode></m:FindItemResponseMessage>"),
                           Envelope("FindItem", "")}));
  TIntf<IKvEWSItems> L = Items();
  try {
    L->Open();
    ADD_FAILURE() << "nothing raised";
  } catch (const EEWSException& e) {
    // The code is set before the closing full stop: "The folder is gone." and ErrorFolderNotFound
    // become "The folder is gone (ErrorFolderNotFound)."
    EXPECT_EQ(N(e.Message()), "The folder is gone (ErrorFolderNotFound).");
    EXPECT_EQ(N(e.EWSErrorCode()), "ErrorFolderNotFound");
  }
  // A failed Open leaves the list closed, which is why it can simply be opened again for the
  // second answer.
  EXPECT_FALSE(L->GetActive());
  // No response message at all: the DOM's not-found error.
  EXPECT_THROW(L->Open(), EKvDomNotFound);
  EXPECT_FALSE(L->GetActive());
  Requests();
}

TEST_F(FindStandIn, CalendarViewsInOnePiece) {
  auto* LFolder = New<TTestCalendarFolder>(S, false);
  TIntf<IKvEWSObject> LHoldFolder(static_cast<IKvEWSObject*>(LFolder));
  LFolder->Start = TDateTime(EncodeDate(2026, 1, 1) + EncodeTime(8, 30, 0, 0));
  LFolder->End = TDateTime(EncodeDate(2026, 2, 1));
  LFolder->Max = 3;
  // The view is made with the folder as its creator, and that is where it finds the range. The
  // view made on the session at the end of this test has no range to find.
  auto* LRaw = New<TKvEWSCalendarView>(LFolder, TItemId::Create(u"cal", u""));
  TIntf<IKvEWSItems> L(static_cast<IKvEWSItems*>(LRaw));
  L->GetFields()->Add(FLD_ITEM_SUBJECT);
  // Not the last, by the server's word: still one request.
  Server().Script(cEws, Answers({FindAnswer("FindItem", "TotalItemsInView=\"9\" IncludesLastItemInRange=\"false\"",
                                            Message(0) + Message(1) + Message(2))}));
  L->Open();
  int LRows = 0;
  // The limit of ten turns a view that keeps asking for rows into a wrong count instead of an
  // endless loop.
  for (; !L->Eof() && LRows < 10; ++LRows) L->Next();
  EXPECT_EQ(LRows, 3);
  EXPECT_EQ(L->Count(), 9);
  json r = Requests();
  ASSERT_EQ(r.size(), 1u);
  // The dates are written with milliseconds and without a zone: 8:30 on the first of January
  // becomes 2026-01-01T08:30:00.000.
  EXPECT_NE(Operation(r[0], "FindItem").find("<m:CalendarView MaxEntriesReturned=\"3\" "
                                             "StartDate=\"2026-01-01T08:30:00.000\" "
                                             "EndDate=\"2026-02-01T00:00:00.000\" /><m:ParentFolderIds>"),
            std::string::npos)
      << Operation(r[0], "FindItem");

  // A later range of the same folder is the view's next request's.
  LFolder->Start = TDateTime(EncodeDate(2027, 6, 30));
  LFolder->End = TDateTime(EncodeDate(2027, 7, 1));
  LFolder->Max = 1000;
  Server().Script(cEws, Answers({FindAnswer("FindItem", "TotalItemsInView=\"0\"", "")}));
  // Making the open list active again fetches anew, and the range is read from the folder at that
  // moment, not at the time the view was made.
  L->SetActive(true);
  r = Requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(Operation(r[0], "FindItem").find("<m:CalendarView MaxEntriesReturned=\"1000\" "
                                             "StartDate=\"2027-06-30T00:00:00.000\" "
                                             "EndDate=\"2027-07-01T00:00:00.000\" />"),
            std::string::npos);

  // End not after start, or no maximum: an indexed page view, one page only.
  const struct {
    TDateTime Start, End;
    Integer Max;
  } LIndexed[] = {{TDateTime(EncodeDate(2026, 1, 2)), TDateTime(EncodeDate(2026, 1, 2)), 5},
                  {TDateTime(EncodeDate(2026, 1, 3)), TDateTime(EncodeDate(2026, 1, 2)), 5},
                  {TDateTime(EncodeDate(2026, 1, 1)), TDateTime(EncodeDate(2026, 1, 2)), 0},
                  {TDateTime(EncodeDate(2026, 1, 1)), TDateTime(EncodeDate(2026, 1, 2)), -1}};
  // The answer claims nine items and a next offset of 2, which would send a plain item list on to
  // a second page. The view stops after its two rows with one request logged.
  for (const auto& c : LIndexed) {
    LFolder->Start = c.Start;
    LFolder->End = c.End;
    LFolder->Max = c.Max;
    Server().Script(cEws, Answers({FindAnswer("FindItem", Paging(9, 2, false), Message(0) + Message(1))}));
    L->SetActive(true);
    LRows = 0;
    for (; !L->Eof() && LRows < 10; ++LRows) L->Next();
    EXPECT_EQ(LRows, 2);
    r = Requests();
    ASSERT_EQ(r.size(), 1u);
    // The page size is 50 even where the folder's maximum is 5, so without a valid range the
    // maximum is not used either.
    EXPECT_NE(Operation(r[0], "FindItem").find("<m:IndexedPageItemView MaxEntriesReturned=\"50\" Offset=\"0\" "
                                               "BasePoint=\"Beginning\" />"),
              std::string::npos);
  }
  // A view whose creator is no calendar folder asks for pages.
  auto* LPlain = New<TKvEWSCalendarView>(S, TItemId::Create(u"cal", u""));
  TIntf<IKvEWSItems> LHoldPlain(static_cast<IKvEWSItems*>(LPlain));
  Server().Script(cEws, Answers({FindAnswer("FindItem", Paging(0, 0, true), "")}));
  LHoldPlain->Open();
  r = Requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(Operation(r[0], "FindItem").find("<m:IndexedPageItemView"), std::string::npos);
}

// The lists are made by class through their virtual constructors.
TEST_F(FindStandIn, ListsAreMadeByTheirClass) {
  const TItemId LId = TItemId::Create(u"F \U0001F600", u"K");
  // The class is given at run time while the result has the type of the base. ClassName shows that
  // the derived class was really made.
  TKvEWSItems* LView = KvCreate<TKvEWSItems>(TKvEWSCalendarView::StaticClass(), S, LId);
  TIntf<IKvEWSItems> L(static_cast<IKvEWSItems*>(LView));
  EXPECT_EQ(N(LView->ClassName()), "TKvEWSCalendarView");
  // The id reaches the constructor whole: the emoji, a surrogate pair in the UTF-16 literal, comes
  // back as its four UTF-8 bytes.
  EXPECT_EQ(N(LView->ParentFolderId().Id), "F \xF0\x9F\x98\x80");
  TKvEWSFolders* LFolders = KvCreate<TKvEWSFolders>(TKvEWSFolders::StaticClass(), S, LId);
  TIntf<IKvEWSFolders> F(static_cast<IKvEWSFolders*>(LFolders));
  EXPECT_EQ(N(LFolders->ParentFolderId().ChangeKey), "K");
  // A calendar view comes in one piece: it never asks for a second page.
  Server().Script(cEws, Answers({FindAnswer("FindItem", Paging(3, 1, false), Message(0)),
                                 FindAnswer("FindItem", Paging(3, 2, false), Message(1))}));
  L->Open();
  L->Next();
  // The answer names offset 1 as the next and says it is not the last. The view ends after its one
  // row all the same, and the second answer stays unused.
  EXPECT_TRUE(L->Eof());
  EXPECT_EQ(Requests().size(), 1u);
}

// The list holds its folder: the folder lives while the list does.
TEST_F(FindStandIn, AListKeepsItsFolderAlive) {
  GFreed = 0;
  auto* F = New<TCountedFolder>(S, false);
  TIntf<IKvEWSObject> LFolder(static_cast<IKvEWSObject*>(F));
  TIntf<IKvEWSItems> L(static_cast<IKvEWSItems*>(New<TKvEWSItems>(F, TItemId::Create(u"x", u""))));
  // Drops the test's own reference. What is left is the one the list holds, so the count of freed
  // folders must still be zero.
  LFolder = nullptr;
  EXPECT_EQ(GFreed, 0);
  Server().Script(cEws, Answers({FindAnswer("FindItem", Paging(0, 0, true), "")}));
  L->Open();
  EXPECT_TRUE(L->Eof());
  // Releasing the list releases the folder with it. F points to nothing from here on.
  L = nullptr;
  EXPECT_EQ(GFreed, 1);
  Requests();
}

// The answers below come from the stand-in's item store: a folder tree, the
// items in its folders, pages cut by the request's view.

json Folder(const std::string& AId, const std::string& AParent = std::string(), const std::string& AKind = "Folder",
            const std::string& AName = std::string()) {
  // The change key is always "k" plus the id, so the folder "in" has the key "kin" that other
  // tests write out. Parent and name are put in only when given; a folder without a parent is the
  // top of a tree.
  json f = {{"id", AId}, {"key", "k" + AId}, {"kind", AKind}};
  if (!AParent.empty()) f["parent"] = AParent;
  if (!AName.empty()) f["name"] = AName;
  return f;
}

json InFolder(const std::string& AFolder, const std::string& AXml) { return {{"folder", AFolder}, {"xml", AXml}}; }

// An item list that shows its current row as the server sent it.
class TRowItems : public TKvEWSItems {
 public:
  KV_CLASS(TRowItems, TKvEWSItems, u"FindStandInTest")
  using TKvEWSItems::TKvEWSItems;
  // Gives the row's markup, so a test can see which properties the server sent, including those
  // the list has no field for.
  std::string Row() { return N(CurrentRowElement()->GetXML()); }
  Int64 Visits() const { return RowLookupVisits(); }
};

class FindInStore : public FindStandIn {
 protected:
  // A new store holding the tree and the items; finds are answered from it.
  void Store(const json& AFolders, const json& AItems = json::array(), const json& AFiltered = json::object(),
             const json& AFails = json::array()) {
    // The first command starts the new store and sets the failures to come, the second fills it.
    // AFiltered maps the canonical text of a restriction to the ids it picks; an entry of AFails
    // names an operation, which call of it fails, and the error code.
    Server().Command({{"op", "store"}, {"fail", AFails}});
    Server().Command({{"op", "storefind"}, {"folders", AFolders}, {"items", AItems}, {"filtered", AFiltered}});
  }
};

// Paging over the wire: one FindItem per page at the offsets the server
// returned, every row once, in order.
TEST_F(FindInStore, PagesAtTheServersOffsets) {
  for (int LPageSize : {50, 1}) {
    // The totals sit on and beside the page limits, 49, 50, 51 and 100, 101, where a page too many
    // or too few would show, with an empty folder and a single item besides.
    for (int LTotal : {0, 1, 49, 50, 51, 100, 101}) {
      SCOPED_TRACE(std::to_string(LTotal) + " items, pages of " + std::to_string(LPageSize));
      Server().Reset();
      json LItems = json::array();
      for (int i = 0; i < LTotal; ++i) LItems.push_back(InFolder("F", Message(i)));
      // Items of another folder are not in its rows.
      LItems.push_back(InFolder("G", Message(1000)));
      Store(json::array({Folder("F"), Folder("G")}), LItems);
      auto* LRaw = New<TKvEWSItems>(S, TItemId::Create(u"F", u"K"));
      TIntf<IKvEWSItems> L(static_cast<IKvEWSItems*>(LRaw));
      LRaw->SetMaxEntriesPerPage(LPageSize);
      L->GetFields()->Add(FLD_ITEM_SUBJECT);
      L->Open();
      int LSeen = 0;
      std::vector<int> LRowCounts;
      size_t LPages = 0;
      while (!L->Eof() && LSeen <= LTotal) {
        // False leaves the log as it is, so the final count still sees all requests. A log that
        // has grown means a new page is loaded, and its row count is noted once.
        const json LLog = Server().Log(false);
        if (LLog.size() != LPages) {
          LPages = LLog.size();
          LRowCounts.push_back(LRaw->RowCount());
        }
        EXPECT_EQ(N(L->FieldByName(FLD_ITEM_SUBJECT)->AsString()), "subject " + std::to_string(LSeen));
        EXPECT_EQ(N(L->GetItemId().Id), "id" + std::to_string(LSeen));
        EXPECT_EQ(L->Count(), LTotal);
        ++LSeen;
        L->Next();
      }
      EXPECT_EQ(LSeen, LTotal);
      const json r = Requests();
      // An empty folder still costs one request. Otherwise it is the division rounded up: 101
      // items in pages of 50 give 150 / 50 = 3, and 50 items give 99 / 50 = 1.
      const size_t LExpected = LTotal == 0 ? 1 : size_t((LTotal + LPageSize - 1) / LPageSize);
      ASSERT_EQ(r.size(), LExpected);
      for (size_t p = 0; p < r.size(); ++p)
        EXPECT_NE(Operation(r[p], "FindItem")
                      .find("<m:IndexedPageItemView MaxEntriesReturned=\"" + std::to_string(LPageSize) + "\" Offset=\"" +
                            std::to_string(int(p) * LPageSize) + "\" BasePoint=\"Beginning\" />"),
                  std::string::npos);
      // Full pages except for the rest on the last one: 101 items give 50, 50 and 1. With no items
      // the read loop is never entered and there is nothing to compare.
      for (size_t p = 0; p < LRowCounts.size(); ++p)
        EXPECT_EQ(LRowCounts[p], std::min(LPageSize, LTotal - int(p) * LPageSize));
    }
  }
}

// Rows as the shape asks them; calendar views by their range without a
// paging offset; no Items at all; an empty page that is not the last.
TEST_F(FindInStore, StandInAnswersByTheView) {
  // Opens or reopens the list and collects the ids, at most 20, so a list that never ends fails
  // the comparison instead of hanging.
  auto Walk = [](IKvEWSItems* L) {
    std::vector<std::string> LIds;
    L->SetActive(true);
    for (int i = 0; i < 20 && !L->Eof(); ++i) {
      LIds.push_back(N(L->GetItemId().Id));
      L->Next();
    }
    return LIds;
  };
  auto Appointment = [](int i, const std::string& ADay) {
    return "<t:CalendarItem><t:ItemId Id=\"cal" + std::to_string(i) + "\" ChangeKey=\"c\" /><t:Subject>s</t:Subject>"
           "<t:Start>" + ADay + "T10:00:00Z</t:Start><t:End>" + ADay + "T11:00:00Z</t:End></t:CalendarItem>";
  };
  json LItems = json::array();
  for (int i = 0; i < 5; ++i) LItems.push_back(InFolder("F", Message(i)));
  LItems.push_back(InFolder("N", Message(9)));
  LItems.push_back(InFolder("c", Appointment(0, "2025-12-30")));
  // Gives five appointments on the 2nd to the 6th of January. Number 0 in December and number 6 in
  // March lie outside the range asked for below and must not appear.
  for (int i = 1; i < 6; ++i) LItems.push_back(InFolder("c", Appointment(i, "2026-01-0" + std::to_string(i + 1))));
  LItems.push_back(InFolder("c", Appointment(6, "2026-03-01")));
  json LEmptyAt = Folder("E");
  // The page at offset 2 of this folder comes back empty although five items are stored.
  LEmptyAt["empty_at"] = {2};
  json LNoRows = Folder("N");
  // The answer for this folder leaves out the t:Items element, while its item still counts in the
  // total.
  LNoRows["without_rows"] = true;
  json LFolders = json::array({Folder("F"), Folder("c", "", "CalendarFolder"), LEmptyAt, LNoRows});
  for (int i = 0; i < 5; ++i) LItems.push_back(InFolder("E", Message(10 + i)));
  LFolders.push_back(Folder("S"));
  LItems.push_back(InFolder("S", "<t:Message><t:ItemId Id=\"s0\" ChangeKey=\"c\" /><t:Subject>s</t:Subject>"
                                  "<t:Body BodyType=\"Text\">b</t:Body><t:Importance>High</t:Importance></t:Message>"));
  Store(LFolders, LItems);

  // A field list asks IdOnly and the listed fields; no list, the default
  // rows (no body, no attachments).
  for (bool LListed : {true, false}) {
    SCOPED_TRACE(LListed);
    auto* LRaw = New<TRowItems>(S, TItemId::Create(u"S", u""));
    TIntf<IKvEWSItems> LHold(static_cast<IKvEWSItems*>(LRaw));
    if (LListed) LRaw->GetFields()->Add(FLD_ITEM_SUBJECT);
    LRaw->Open();
    const std::string LRow = LRaw->Row();
    EXPECT_NE(LRow.find("<t:ItemId Id=\"s0\" ChangeKey=\"c\" /><t:Subject>s</t:Subject>"), std::string::npos) << LRow;
    // Importance may appear only when no field was listed. The comparison of two booleans covers
    // both rounds: found must equal not listed.
    EXPECT_EQ(LRow.find("Importance") != std::string::npos, !LListed) << LRow;
    EXPECT_EQ(LRow.find("Body"), std::string::npos) << LRow;
  }
  EXPECT_EQ(Requests().size(), 2u);

  // In the range, the first three of five; the server's total.
  auto* LFolder = New<TTestCalendarFolder>(S, false);
  TIntf<IKvEWSObject> LHoldFolder(static_cast<IKvEWSObject*>(LFolder));
  LFolder->Start = TDateTime(EncodeDate(2026, 1, 1));
  LFolder->End = TDateTime(EncodeDate(2026, 1, 31));
  LFolder->Max = 3;
  TIntf<IKvEWSItems> LView(static_cast<IKvEWSItems*>(New<TKvEWSCalendarView>(LFolder, TItemId::Create(u"c", u""))));
  EXPECT_EQ(Walk(LView.get()), (std::vector<std::string>{"cal1", "cal2", "cal3"}));
  EXPECT_EQ(LView->Count(), 5);
  json r = Requests();
  ASSERT_EQ(r.size(), 1u);
  // The higher maximum is picked up by the same view on its next walk, which now returns all five.
  LFolder->Max = 10;
  EXPECT_EQ(Walk(LView.get()), (std::vector<std::string>{"cal1", "cal2", "cal3", "cal4", "cal5"}));
  EXPECT_EQ(Requests().size(), 1u);

  auto* LRaw = New<TKvEWSItems>(S, TItemId::Create(u"E", u""));
  TIntf<IKvEWSItems> L(static_cast<IKvEWSItems*>(LRaw));
  LRaw->SetMaxEntriesPerPage(2);
  // With pages of two the list reads id10 and id11, asks at offset 2, gets nothing and ends there,
  // so the other three items are never seen.
  EXPECT_EQ(Walk(L.get()), (std::vector<std::string>{"id10", "id11"}));
  EXPECT_TRUE(L->Eof());
  EXPECT_EQ(Requests().size(), 2u);

  TIntf<IKvEWSItems> LNone = Items(TItemId::Create(u"N", u""));
  EXPECT_EQ(Walk(LNone.get()), std::vector<std::string>{});
  // The total comes from the server even when no row does.
  EXPECT_EQ(LNone->Count(), 1);
  EXPECT_EQ(Requests().size(), 1u);
}

// Filtered answers by the restriction's canonical text, as the log shows it.
TEST_F(FindInStore, FilteredAnswersByTheRestrictionsText) {
  // The key has to match the canonical text exactly. That text differs from the request:
  // ContainmentComparison stands before ContainmentMode, and the value appears unescaped, with a
  // plain & and <.
  const std::string LText =
      "Or(Exists(FieldURI{FieldURI=message:IsRead}),Contains{ContainmentComparison=IgnoreCase;"
      "ContainmentMode=FullString}(FieldURI{FieldURI=item:Subject},Constant{Value=a\"b'c&d<e>f "
      "Gr\xC3\xBC\xC3\x9F"
      "e}))";
  // The filter's answer names id7 and id8, but id8 is stored in another folder, so the filtered
  // find can return id7 alone.
  Store(json::array({Folder("AAMkFolder")}),
        json::array({InFolder("AAMkFolder", Message(0)), InFolder("AAMkFolder", Message(1)),
                     InFolder("AAMkFolder", Message(7)), InFolder("other", Message(8))}),
        {{LText, {"id7", "id8"}}});
  TIntf<IKvEWSItems> L = Items();
  auto Ids = [&] {
    std::vector<std::string> r;
    L->SetActive(true);
    for (; !L->Eof(); L->Next()) r.push_back(N(L->GetItemId().Id));
    return r;
  };
  EXPECT_EQ(Ids(), (std::vector<std::string>{"id0", "id1", "id7"}));
  TIntf<IKvEWSRestriction> O = L->CreateRestriction(TKvEWSRestrictionType::rtOr);
  auto* LOr = dynamic_cast<IKvEWSRestrictionOr*>(O.get());
  LOr->AddRestriction(KvTestExists(S, FLD_MESSAGE_ISREAD).get());
  auto C = KvTestRestriction<TKvEWSRestrictionContent>(S);
  C->SetFieldDef(FLD_ITEM_SUBJECT);
  C->SetValue(u"a\"b'c&d<e>f Grüße");
  LOr->AddRestriction(C.get());
  L->Filter(O.get());
  // Only the folder's rows that the text picks.
  EXPECT_EQ(Ids(), (std::vector<std::string>{"id7"}));
  const json r = Requests();
  ASSERT_EQ(r.size(), 2u);
  // The unfiltered first request is logged with a null restriction, not with an empty text.
  EXPECT_TRUE(r[0]["restriction"].is_null());
  EXPECT_EQ(r[1]["restriction"].get<std::string>(), LText);
}

// A folder tree, each level's sub folders answered by the parent's id.
TEST_F(FindInStore, AFolderTreeLevelByLevel) {
  Store(json::array({Folder("root"), Folder("in", "root", "Folder", "Inbox"),
         Folder("cal", "root", "CalendarFolder", "Kalender \xE2\x82\xAC"), Folder("todo", "in", "TasksFolder", "To do")}));
  std::vector<std::string> LSeen;
  // A std::function, because the lambda calls itself by name. Every level opens a list of its own,
  // so the caller's list keeps its row during the descent and goes on with the next sibling.
  // ADepth becomes the number of leading blanks.
  std::function<void(const TItemId&, int)> Walk = [&](const TItemId& AId, int ADepth) {
    auto* LRaw = New<TKvEWSFolders>(S, AId);
    TIntf<IKvEWSFolders> L(static_cast<IKvEWSFolders*>(LRaw));
    L->GetFields()->Add(FLD_FOLDER_DISPLAYNAME);
    for (L->Open(); !L->Eof(); L->Next()) {
      LSeen.push_back(std::string(size_t(ADepth), ' ') + N(KvEWSValueToText(L->FolderFieldType())) + " " +
                      N(L->FieldByName(FLD_FOLDER_DISPLAYNAME)->AsString()) + " " + N(LRaw->GetItemId().ChangeKey));
      Walk(LRaw->GetItemId(), ADepth + 1);
    }
  };
  Walk(TItemId::Create(u"root", u""), 0);
  EXPECT_EQ(LSeen, (std::vector<std::string>{"Folder Inbox kin", " TasksFolder To do ktodo",
                                             "CalendarFolder Kalender \xE2\x82\xAC kcal"}));
  EXPECT_EQ(Requests().size(), 4u);
  // A folder the store does not hold: the server's error.
  TIntf<IKvEWSFolders> LGone = Folders(TItemId::Create(u"gone", u""));
  try {
    LGone->Open();
    ADD_FAILURE() << "nothing raised";
  } catch (const EEWSException& e) {
    EXPECT_EQ(N(e.EWSErrorCode()), "ErrorFolderNotFound");
  }
  Requests();
}

// What a save stores is what the next find reads.
TEST_F(FindInStore, SavedItemsAreFoundInTheirFolder) {
  Store(json::array({Folder("drafts")}));
  // An empty id means a new item, so the first SaveChanges creates it. No folder is named, and the
  // item turns up in "drafts".
  TIntf<IKvEWSItemEx> I(New<TKvEWSItem>(S, TItemId()));
  I->SetSubject(u"first \U0001F600");
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  // Makes a new list at each call, so the rows come from the store and not from a page read
  // earlier.
  auto Rows = [&] {
    std::vector<std::string> r;
    TIntf<IKvEWSItems> L = Items(TItemId::Create(u"drafts", u""));
    L->GetFields()->Add(FLD_ITEM_SUBJECT);
    for (L->Open(); !L->Eof(); L->Next())
      r.push_back(N(L->GetItemId().Id) + " " + N(L->FieldByName(FLD_ITEM_SUBJECT)->AsString()));
    return r;
  };
  // Read after the first save, which gave the item its id. The second save must change that same
  // item: one row with this id and the new subject.
  const std::string LId = N(I->GetID().Id);
  EXPECT_EQ(Rows(), (std::vector<std::string>{LId + " first \xF0\x9F\x98\x80"}));
  I->SetSubject(u"second");
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  EXPECT_EQ(Rows(), (std::vector<std::string>{LId + " second"}));
  Requests();
}

// A failed page request keeps the page before it; the store's scripted
// failure answers the n-th FindItem.
TEST_F(FindInStore, AFailedPageKeepsThePreviousPage) {
  json LItems = json::array();
  for (int i = 0; i < 5; ++i) LItems.push_back(InFolder("F", Message(i)));
  // The failure is set for the second FindItem only. The first page and the retry are answered
  // normally.
  Store(json::array({Folder("F")}), LItems, json::object(),
        json::array({{{"operation", "FindItem"}, {"at", 2}, {"code", "ErrorServerBusy"}}}));
  auto* LRaw = New<TKvEWSItems>(S, TItemId::Create(u"F", u""));
  TIntf<IKvEWSItems> L(static_cast<IKvEWSItems*>(LRaw));
  LRaw->SetMaxEntriesPerPage(2);
  L->GetFields()->Add(FLD_ITEM_SUBJECT);
  L->Open();
  // Goes to id1, the last row of the first page. The following Next therefore has to fetch a page
  // and meets the failure.
  L->Next();
  EXPECT_EQ(N(L->GetItemId().Id), "id1");
  try {
    L->Next();
    ADD_FAILURE() << "nothing raised";
  } catch (const EEWSException& e) {
    EXPECT_EQ(N(e.EWSErrorCode()), "ErrorServerBusy");
  }
  EXPECT_FALSE(L->Eof());
  EXPECT_EQ(N(L->GetItemId().Id), "id1");
  EXPECT_EQ(N(L->FieldByName(FLD_ITEM_SUBJECT)->AsString()), "subject 1");
  // The next try reads the page.
  L->Next();
  EXPECT_EQ(N(L->GetItemId().Id), "id2");
  // The first page, the failed request and its repetition.
  EXPECT_EQ(Requests().size(), 3u);
}

// The paging tests below run once with each of these versions.
const TServerVersion cBothSchemas[] = {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016};

// The offsets of a log's FindItem pages, each request checked valid.
std::vector<int> Offsets(const json& ALog) {
  std::vector<int> r;
  for (const auto& e : ALog) {
    EXPECT_TRUE(e["valid"].get<bool>()) << Joined(e["errors"]) << e["body"];
    const std::string b = e["body"].get<std::string>();
    // The text searched for is eight characters long, so the number starts at p + 8, and stoi
    // stops at the closing quote. A request without an offset, such as a calendar view's, is
    // recorded as -1.
    const size_t p = b.find("Offset=\"");
    r.push_back(p == std::string::npos ? -1 : std::stoi(b.substr(p + 8)));
  }
  return r;
}

// A page that fails in any way leaves the list on the row and page it was
// on, with its counters; the next Next asks for that page again and reads
// on. The answers are the server's own, after the first page.
TEST_F(FindInStore, APageThatFailsLeavesThePreviousPageAndRow) {
  const std::string LFirst = FindAnswer("FindItem", Paging(4, 2, false), Message(0) + Message(1));
  const std::string LLast = FindAnswer("FindItem", Paging(4, 4, true), Message(2) + Message(3));
  // Keeps the rows good and breaks only the attributes, so a failure comes from reading the
  // counters and not from the content.
  auto WithPaging = [&](const std::string& AAttrs) {
    return FindAnswer("FindItem", AAttrs + " IncludesLastItemInRange=\"true\"", Message(2) + Message(3));
  };
  const json LBusy = Answers({Envelope("FindItem",
                                       "<m:FindItemResponseMessage ResponseClass=\"Error\"><m:MessageText>Busy."
                                       "</m:MessageText><m:ResponseCode>ErrorServerBusy</m:ResponseCode>"
                                       "</m:FindItemResponseMessage>")})[0];
  // The same good last page, but marked to lose its connection on the way. The case before it in
  // the table differs: there the reply arrives whole, while its XML lacks the last 60 characters
  // and so its closing tags.
  json LConnectionCut = Answers({LLast})[0];
  LConnectionCut["cut"] = 300;
  const struct {
    const char* Name;
    json Failed;
    const char* Raised;  // the error's text, where it is the table's own
  } LCases[] = {
      {"the server's error", LBusy, nullptr},
      {"an offset that is not a number", Answers({WithPaging("TotalItemsInView=\"4\" IndexedPagingOffset=\"four\"")})[0],
       "'four' is not a valid integer value"},
      {"a total that is not a number", Answers({WithPaging("TotalItemsInView=\"4x\" IndexedPagingOffset=\"4\"")})[0],
       nullptr},
      {"an answer cut short", Answers({LLast.substr(0, LLast.size() - 60)})[0], nullptr},
      {"the connection cut in the answer", LConnectionCut, nullptr},
  };
  for (TServerVersion v : cBothSchemas) {
    for (const auto& c : LCases) {
      SCOPED_TRACE(std::string(c.Name) + " at " + N(KvEWSValueToText(v)));
      Server().Reset();
      Logon(v);
      // Good page, failure, good page. The retry finds a usable answer only if the failed request
      // used up exactly one entry.
      Server().Script(cEws, json::array({Answers({LFirst})[0], c.Failed, Answers({LLast})[0]}));
      auto* LRaw = New<TKvEWSItems>(S, TItemId::Create(u"F", u""));
      TIntf<IKvEWSItems> L(static_cast<IKvEWSItems*>(LRaw));
      LRaw->SetMaxEntriesPerPage(2);
      L->GetFields()->Add(FLD_ITEM_SUBJECT);
      L->Open();
      L->Next();
      EXPECT_EQ(N(L->GetItemId().Id), "id1");
      const std::string LRaised = MessageOf([&] { L->Next(); });
      EXPECT_NE(LRaised, "(nothing raised)");
      // Null means that just the raising is checked, not its wording.
      if (c.Raised) {
        EXPECT_EQ(LRaised, c.Raised);
      }
      EXPECT_FALSE(L->Eof());
      EXPECT_EQ(N(L->GetItemId().Id), "id1");
      EXPECT_EQ(N(L->FieldByName(FLD_ITEM_SUBJECT)->AsString()), "subject 1");
      // The counters still belong to the first page: two rows held and a total of 4. Nothing of
      // the failed answer may have been taken over, not even a part that could be read.
      EXPECT_EQ(LRaw->RowCount(), 2);
      EXPECT_EQ(L->Count(), 4);
      // Asked again at the same offset, the page reads.
      std::vector<std::string> LRest;
      for (L->Next(); !L->Eof(); L->Next()) LRest.push_back(N(L->GetItemId().Id));
      EXPECT_EQ(LRest, (std::vector<std::string>{"id2", "id3"}));
      EXPECT_EQ(Offsets(Server().Log(true)), (std::vector<int>{0, 2, 2}));
    }
  }
}

// A server whose next offset does not pass the page it answered would be
// asked for the same rows without end: the read ends with an error after
// that page, and nothing more is asked. The last page's offset is not
// looked at.
TEST_F(FindInStore, ANextOffsetThatStandsStillEndsTheReadAfterThatPage) {
  // StuckAt is the offset of the page whose answer names that same offset as the next. Stuck at 2,
  // the pages at 0 and 2 are read, giving four ids, and then the error comes. Stuck at 4 is the
  // last page of five items, so the read ends normally.
  const struct {
    int StuckAt;
    std::vector<std::string> Seen;
    std::vector<int> Asked;
    std::string Raised;  // "" when the read ends normally
  } LCases[] = {
      {0, {"id0", "id1"}, {0}, "The server's next page offset (0) does not pass the offset of the page it answered (0)!"},
      {2, {"id0", "id1", "id2", "id3"}, {0, 2}, "The server's next page offset (2) does not pass the offset of the page it answered (2)!"},
      {4, {"id0", "id1", "id2", "id3", "id4"}, {0, 2, 4}, ""},
  };
  for (TServerVersion v : cBothSchemas) {
    for (const auto& c : LCases) {
      SCOPED_TRACE("stuck at " + std::to_string(c.StuckAt) + ", " + N(KvEWSValueToText(v)));
      Server().Reset();
      Logon(v);
      json LItems = json::array();
      for (int i = 0; i < 5; ++i) LItems.push_back(InFolder("F", Message(i)));
      json LFolder = Folder("F");
      LFolder["stuck_at"] = {c.StuckAt};
      Store(json::array({LFolder}), LItems);
      auto* LRaw = New<TKvEWSItems>(S, TItemId::Create(u"F", u""));
      TIntf<IKvEWSItems> L(static_cast<IKvEWSItems*>(LRaw));
      LRaw->SetMaxEntriesPerPage(2);
      std::vector<std::string> LSeen;
      std::string LRaised;
      L->Open();
      // At most one round per row and one more: a loop that does not end is a failure, not a hang.
      for (int n = 0; n < 8 && !L->Eof(); ++n) {
        LSeen.push_back(N(L->GetItemId().Id));
        // The page's own rows are delivered first; the error is raised by the Next that would have
        // needed the following page.
        LRaised = MessageOf([&] { L->Next(); });
        if (LRaised != "(nothing raised)") break;
        // Cleared after a quiet Next, so that a read without an error compares equal to the empty
        // Raised.
        LRaised.clear();
      }
      EXPECT_EQ(LSeen, c.Seen);
      EXPECT_EQ(LRaised, c.Raised);
      if (!c.Raised.empty()) {
        // Still on the last row read; asking again raises again and asks nothing.
        EXPECT_FALSE(L->Eof());
        EXPECT_EQ(N(L->GetItemId().Id), c.Seen.back());
        EXPECT_EQ(MessageOf([&] { L->Next(); }), c.Raised);
      }
      EXPECT_EQ(Offsets(Server().Log(true)), c.Asked);
    }
  }
}

// Finding the current row's wrapper costs the same at every row, whatever
// the page's size: counted as the wrappers the lookups look at (each row's
// made once, then one probe per row), not timed.
TEST_F(FindInStore, ARowLookupCostsTheSameInAPageOfAnySize) {
  // The last two cases read the same 1000 rows in one page and in twenty. Both must come to the
  // same number of visits.
  const struct {
    int Rows, PageSize;
  } LCases[] = {{1, 1}, {10, 10}, {100, 100}, {1000, 1000}, {1000, 50}};
  for (TServerVersion v : cBothSchemas) {
    for (const auto& c : LCases) {
      SCOPED_TRACE(std::to_string(c.Rows) + " rows in pages of " + std::to_string(c.PageSize) + ", " +
                   N(KvEWSValueToText(v)));
      Server().Reset();
      Logon(v);
      json LItems = json::array();
      for (int i = 0; i < c.Rows; ++i) LItems.push_back(InFolder("F", Message(i)));
      Store(json::array({Folder("F")}), LItems);
      auto* LRaw = New<TRowItems>(S, TItemId::Create(u"F", u""));
      TIntf<IKvEWSItems> L(static_cast<IKvEWSItems*>(LRaw));
      LRaw->SetMaxEntriesPerPage(c.PageSize);
      L->GetFields()->Add(FLD_ITEM_SUBJECT);
      int n = 0;
      for (L->Open(); !L->Eof(); L->Next(), ++n) {
        // Several reads of one row look it up once.
        ASSERT_EQ(N(L->GetItemId().Id), "id" + std::to_string(n));
        ASSERT_EQ(N(L->FieldByName(FLD_ITEM_SUBJECT)->AsString()), "subject " + std::to_string(n));
        ASSERT_TRUE(L->HasField(FLD_ITEM_SUBJECT));
      }
      EXPECT_EQ(n, c.Rows);
      // One visit for making each wrapper and one for the probe: 1000 rows give 2000. A search
      // from the start of the page would grow with the square of its size.
      EXPECT_EQ(LRaw->Visits(), 2 * Int64(c.Rows));
      // The loaded page walked again: a probe per row, no walk.
      if (c.Rows == c.PageSize) {
        // Only the difference counts here, as the wrappers were made on the first walk. Limited to
        // the cases with a single page, where First needs no new request.
        const Int64 LBefore = LRaw->Visits();
        for (L->First(); !L->Eof(); L->Next()) L->GetItemId();
        EXPECT_EQ(LRaw->Visits() - LBefore, Int64(c.Rows));
      }
      // Still one request per page, 20 for 1000 rows in pages of 50, so the second walk asked
      // nothing.
      EXPECT_EQ(Offsets(Server().Log(true)).size(), size_t((c.Rows + c.PageSize - 1) / c.PageSize));
    }
  }
}

// A tree the store could not hold is refused when given.
TEST_F(FindInStore, ABadTreeIsRefused) {
  // Each entry has one fault: no id, an empty id, empty_at not a list, an item without a folder,
  // two elements in one xml, a filter answer not a list, a kind that is no folder. The last pairs
  // a good folder with broken XML, so it shows that the folder is not kept when the item is
  // refused.
  const json LBad[] = {
      {{"folders", json::array({json::object()})}},
      {{"folders", json::array({{{"id", ""}}})}},
      {{"folders", json::array({{{"id", "F"}, {"empty_at", "2"}}})}},
      {{"items", json::array({{{"xml", "<t:Message />"}}})}},
      {{"items", json::array({{{"folder", "F"}, {"xml", "<t:Message /><t:Message />"}}})}},
      {{"filtered", {{"Exists(x)", "id1"}}}},
      {{"folders", json::array({{{"id", "F"}, {"kind", "Message"}}})}},
      {{"folders", json::array({{{"id", "F"}}})}, {"items", json::array({{{"folder", "F"}, {"xml", "<t:Message"}}})}},
  };
  // Taken by value because the command name is added to it.
  for (json c : LBad) {
    SCOPED_TRACE(c.dump());
    c["op"] = "storefind";
    EXPECT_THROW(Server().Command(c), std::runtime_error);
    // Nothing of a refused command is kept.
    EXPECT_TRUE(Server().Command({{"op", "mailbox"}, {"folder", "F"}})["folder"].is_null());
  }
}

// One folder model: folders given to the store, made by CreateFolder or put
// by the mailbox command are all found, and what a save, copy, move or
// deletion does shows in the next find.
TEST_F(FindInStore, FolderOperationsShowInTheNextFind) {
  Store(json::array({Folder("root"), Folder("in", "root", "Folder", "Inbox")}),
        json::array({InFolder("in", Message(0)), InFolder("in", Message(1))}));
  // The third way a folder gets in: whole markup with its own parent id, put below the same root
  // as the one given to the store.
  Server().Command({{"op", "mailbox"},
                    {"folders", {"<t:TasksFolder><t:FolderId Id=\"mb\" ChangeKey=\"kmb\"/><t:ParentFolderId "
                                 "Id=\"root\" ChangeKey=\"kroot\"/><t:DisplayName>Put</t:DisplayName></t:TasksFolder>"}}});
  // Adds the field and opens, so it needs a list that has not been used yet. The callers pass a
  // new one from GetSubFolders or GetItems each time, held by a temporary until the comparison is
  // done.
  auto Names = [](IKvEWSFolders* L) {
    std::vector<std::string> r;
    L->GetFields()->Add(FLD_FOLDER_DISPLAYNAME);
    for (L->Open(); !L->Eof(); L->Next()) r.push_back(N(L->FieldByName(FLD_FOLDER_DISPLAYNAME)->AsString()));
    return r;
  };
  auto Subjects = [](IKvEWSItems* L) {
    std::vector<std::string> r;
    L->GetFields()->Add(FLD_ITEM_SUBJECT);
    for (L->Open(); !L->Eof(); L->Next()) r.push_back(N(L->FieldByName(FLD_ITEM_SUBJECT)->AsString()));
    return r;
  };
  TIntf<IKvEWSFolder> LRoot(static_cast<IKvEWSFolder*>(New<TKvEWSFolder>(S, TItemId::Create(u"root", u"kroot"))));
  const TItemId LNewId = LRoot->CreateFolder(TSetFolderFieldType::sffFolder, u"Neu \u00FC \U0001F600");
  // The three folders appear in the order they came in: given to the store, put by the command,
  // made by CreateFolder.
  EXPECT_EQ(Names(LRoot->GetSubFolders().get()),
            (std::vector<std::string>{"Inbox", "Put", "Neu \xC3\xBC \xF0\x9F\x98\x80"}));

  TIntf<IKvEWSFolder> LNew(static_cast<IKvEWSFolder*>(New<TKvEWSFolder>(S, LNewId)));
  EXPECT_EQ(N(LNew->GetParentFolderId().Id), "root");
  EXPECT_EQ(Subjects(LNew->GetItems().get()), std::vector<std::string>{});
  TIntf<IKvEWSItem> I = LNew->CreateItem(TItemType::tMessage);
  I->SetSubject(u"saved \u4F1A");
  I->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  EXPECT_EQ(Subjects(LNew->GetItems().get()), (std::vector<std::string>{"saved \xE4\xBC\x9A"}));

  // A copy and a move land in the new folder; the move leaves the source.
  TIntf<IKvEWSFolder> LIn(static_cast<IKvEWSFolder*>(New<TKvEWSFolder>(S, TItemId::Create(u"in", u"kin"))));
  // id0 is copied and stays in the Inbox; id1 is moved and leaves it. The new folder then holds
  // the saved item, the copy and the moved one, in that order.
  LIn->CopyItem(TItemId::Create(u"id0", u"ck0"), LNewId);
  LIn->MoveItem(TItemId::Create(u"id1", u"ck1"), LNewId);
  EXPECT_EQ(Subjects(LIn->GetItems().get()), (std::vector<std::string>{"subject 0"}));
  EXPECT_EQ(Subjects(LNew->GetItems().get()),
            (std::vector<std::string>{"saved \xE4\xBC\x9A", "subject 0", "subject 1"}));
  // Uses the id the item got when it was saved. The copy and the moved item must stay.
  LNew->DeleteItem(I->GetID(), TKvEWSFolderDeleteType::dtHardDelete);
  EXPECT_EQ(Subjects(LNew->GetItems().get()), (std::vector<std::string>{"subject 0", "subject 1"}));

  // A deleted folder is gone from its parent's list, and its items with it.
  LRoot->DeleteFolder(LNewId, TKvEWSFolderDeleteType::dtHardDelete);
  EXPECT_EQ(Names(LRoot->GetSubFolders().get()), (std::vector<std::string>{"Inbox", "Put"}));
  // Asks the store directly, because a find on the deleted folder would only bring an error and
  // could not show whether items were left behind.
  const json LLeft = Server().Command({{"op", "mailbox"}, {"folder", N(LNewId.Id)}});
  EXPECT_TRUE(LLeft["folder"].is_null());
  EXPECT_EQ(LLeft["items"], json::array());
  // The log was not emptied before, so this checks the requests of the whole test, the creating,
  // copying, moving and deleting ones included.
  Requests();
}
