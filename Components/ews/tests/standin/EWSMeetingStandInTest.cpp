// Meetings against the stand-in's item store: the send modes of a save and
// the two saves that send only the attendee change, occurrences and masters
// of a series, attendee lists replaced by recipient lists, and responses.
// Every request validated.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "EWSItemStandIn.h"
#include "uKvEWS.h"
#include "uKvEWSClasses.h"
#include "uKvEWSMessageEx_Calendar.h"
#include "uKvEWSMsgStore.h"
#include "uKvEWSRecipients.h"

namespace {

using namespace Korvane;
using nlohmann::json;
using TMode = TSendMeetingInvitationsOrCancellations;

// N and U cross between the library's String and the UTF-8 std::string used by the expectations,
// so names with umlauts can be compared with plain literals.
std::string N(const String& AText) { return KvTestN(AText); }
String U(const std::string& AText) { return Utf8ToString(AText); }
bool Has(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

// Folds the outcome of a call into one string, so that one comparison covers message, error code
// and HTTP code, for example "Scripted failure (ErrorInternalServerError).
// [ErrorInternalServerError] 0". A call that raises nothing gives "nothing", which then shows up
// in the failed comparison.
template <class F>
std::string Raised(F AFunc) {
  // Handlers are tried in the order written: the EWS one has to stand first to report the codes,
  // while the general one adds the class name instead. Exceptions of other types pass through to
  // gtest.
  try {
    AFunc();
  } catch (const EEWSException& E) {
    return N(E.Message()) + " [" + N(E.EWSErrorCode()) + "] " + std::to_string(E.HTTPErrorCode());
  } catch (const Exception& E) {
    return N(E.ClassName()) + ": " + N(E.Message());
  }
  return "nothing";
}

// Builds an item from its XML template under the test data. The change key is derived from the id,
// "CK-" + AId, and Open relies on the same rule when it asks for the item.
std::string Fixture(const std::string& AKind, const std::string& AId, const std::string& AExtra = "") {
  std::ifstream f(std::string(KV_TEST_DATA) + "/items/" + AKind + ".xml");
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  // The inner search restarts at the beginning after each replacement and so catches repeated
  // placeholders. A value must not contain its own placeholder, or the loop would not end.
  for (auto [k, v] : {std::pair<std::string, std::string>{"{{ItemId}}", AId}, {"{{ChangeKey}}", "CK-" + AId}, {"{{Subject}}", "Planung"}})
    for (size_t p; (p = s.find(k)) != std::string::npos;) s.replace(p, k.size(), v);
  // Replacing zero characters is an insertion: AExtra lands just before the last closing tag,
  // inside the item. It therefore has to be a well-formed child of CalendarItem.
  if (!AExtra.empty()) s.replace(s.rfind("</t:CalendarItem>"), 0, AExtra);
  return s;
}

// The mailbox that Start makes the session's owner. The attendee tests depend on it being the same
// address as in the items, since the owner's own entry gets special treatment.
const std::string cOwner = "owner@example.test";
// Used twice and has to agree in both places: as the property value stored in the occurrence and
// as the constant in the search text that TheMasterIsFoundInTheParentFolderByTheSeriesIdAndItsUID
// expects.
const std::string cGlobalId = "BAAAAIIA4AB0xbcQGoLgCAAAAADQx6Ho8LTcAQAAAAAAAAAAEAAAAEw+";
// The occurrence's CleanGlobalObjectId, the series' key in the folder.
const std::string cCleanId =
    "<t:ExtendedProperty><t:ExtendedFieldURI DistinguishedPropertySetId=\"Meeting\" PropertyId=\"35\" "
    "PropertyType=\"Binary\" /><t:Value>" + cGlobalId + "</t:Value></t:ExtendedProperty>";
// Three attendees with the owner first. The attendee list test cuts the outer tags off by length,
// 21 characters in front and 22 behind, so the string must begin and end exactly with these tags.
const std::string cAttendees =
    "<t:RequiredAttendees>"
    "<t:Attendee><t:Mailbox><t:Name>Owner</t:Name><t:EmailAddress>owner@example.test</t:EmailAddress></t:Mailbox></t:Attendee>"
    "<t:Attendee><t:Mailbox><t:Name>Anna</t:Name><t:EmailAddress>anna@example.test</t:EmailAddress></t:Mailbox></t:Attendee>"
    "<t:Attendee><t:Mailbox><t:Name>Bert</t:Name><t:EmailAddress>bert@example.test</t:EmailAddress></t:Mailbox></t:Attendee>"
    "</t:RequiredAttendees>";

// Shared ground for the meeting tests. A test calls Start, fills the server's store with Put, gets
// an item through Open or NewMeeting, changes it, and then compares the recorded requests, the
// client's element and the server's copy. The server is one shared instance, which is why its
// state is reset before and after use.
class EWSMeetingStandIn : public ::testing::Test {
 protected:
  // The store object was created on the session and is let go before it; the server's reset comes
  // last, when no client object of the fixture is left to use it.
  void TearDown() override {
    Store = nullptr;
    S.reset();
    Server().Reset();
  }
  TKvEwsStandIn& Server() { return TKvEwsStandIn::Get(); }
  // Can be called repeatedly in one test, as the version loop does: it first drops the old store
  // and session in the same order as TearDown. AFails scripts failures, each naming an operation,
  // which call of it fails and the error code.
  void Start(TServerVersion AVersion = TServerVersion::Exchange2016, const json& AFails = json::array()) {
    Store = nullptr;
    S.reset();
    Server().Reset();
    S = std::make_unique<TKvEwsStandInSession>(AVersion);
    Server().Command({{"op", "mailboxes"},
                      {"mailboxes", {{cOwner, {{"name", "Owner"}, {"folders", {{"inbox", {{"id", "F-in"}}}}}}}}},
                      {"owner", cOwner}});
    Server().Command({{"op", "store"}, {"fail", AFails}});
    // The one folder in the store. Put files its items here and NewMeeting creates in it, so the
    // id has to be the same in all three places.
    Server().Command({{"op", "storefind"},
                      {"folders", json::array({{{"id", "AQMkAGFolder"}, {"kind", "CalendarFolder"}, {"name", "Kalender"}}})}});
    Store = TIntf<IKvEWSMsgStore>(static_cast<IKvEWSMsgStore*>(New<TKvEWSMsgStore>(S->get(), u"")));
    // Takes the requests made so far off the record, so that a test's first look at them shows
    // only what it caused itself.
    Requests();
  }
  // Adds one item to the folder; repeated calls add up. AFiltered maps the text of a search
  // restriction to the ids that a FindItem with that restriction returns.
  void Put(const std::string& AXml, const json& AFiltered = json::object()) {
    Server().Command({{"op", "storefind"},
                      {"items", json::array({{{"folder", "AQMkAGFolder"}, {"xml", AXml}}})},
                      {"filtered", AFiltered}});
  }
  // AId from the store: its kind decides the class.
  TIntf<IKvEWSCalendarItem> Open(const std::string& AId) {
    // Goes through the store's GetItem rather than constructing the item directly, so the answer
    // picks the class. The fetch is then drained from the record.
    TIntf<IKvEWSCalendarItem> C = KvQueryIntf<IKvEWSCalendarItem>(Store->GetItem(TItemId{U(AId), U("CK-" + AId)}));
    Requests();
    return C;
  }
  // The new meeting exists only on the client until it is saved; the first save is what produces
  // the CreateItem.
  TIntf<IKvEWSCalendarItem> NewMeeting() {
    TIntf<IKvEWSFolder> F = Store->GetFolder(TItemId{u"AQMkAGFolder", String()});
    TIntf<IKvEWSCalendarItem> C = KvQueryIntf<IKvEWSCalendarItem>(F->CreateItem(TItemType::tCalendarItem));
    Requests();
    return C;
  }
  // Each line is either a bare address or "Name <address>"; the order of the lines becomes the
  // order of the recipients.
  TIntf<IKvEWSRecipients> List(const std::vector<std::string>& ALines) {
    TIntf<IKvEWSRecipients> R = S->get()->CreateRecipients();
    for (auto& l : ALines) R->_Add(U(l));
    return R;
  }
  // Asks the server for its own copy, which shows whether a save really arrived. An item the
  // server does not hold gives an empty string, so a check that something is absent passes for a
  // missing item too.
  std::string Stored(const TItemId& AId) {
    json r = Server().Command({{"op", "store"}, {"get", N(AId.Id)}});
    return r["item"].is_null() ? "" : r["item"].get<std::string>();
  }
  TKvStandInRequests Requests() { return KvStandInRequests(); }
  // The operation names in the order sent, joined by blanks, such as "UpdateItem GetItem"; an
  // empty string means no request went out.
  static std::string Operations(const TKvStandInRequests& ARequests) { return KvStandInOperations(ARequests); }
  // Reads the addresses from the client's element, so changes not yet saved are included, unlike
  // in Stored. A missing list and an empty one both give "". Every attendee must have a
  // Mailbox/EmailAddress, as the result of the selection is used without a check.
  static std::string Addresses(IKvEWSCalendarItem* C, bool ARequired = true) {
    TIntf<IKvDOMElement> E = KvQueryIntf<IKvEWSItemEx>(TIntf<IKvEWSCalendarItem>(C))->AsElement();
    TIntf<IKvDOMElement> L = E->FindElement(ARequired ? u"RequiredAttendees" : u"OptionalAttendees",
                                            TKvDOMSelectOptions{soCaseInsensitive, soLocalName});
    std::string r;
    for (TIntf<IKvDOMElement> a = L ? L->FirstElement() : TIntf<IKvDOMElement>(); a; a = a->NextElement())
      r += (r.empty() ? "" : " ") +
           N(a->SelectSingleElement(u"Mailbox/EmailAddress", TKvDOMSelectOptions{soCaseInsensitive, soLocalName})->GetNodeValue());
    return r;
  }
  // Declared before Store because members are destroyed in reverse order: the store goes before
  // the session it was created on.
  std::unique_ptr<TKvEwsStandInSession> S;
  TIntf<IKvEWSMsgStore> Store;
};

// --- Saving a meeting ----------------------------------------------------------

TEST_F(EWSMeetingStandIn, ANewMeetingIsCreatedOnceWithItsModeAndAPlainSaveSendsNone) {
  // Mode is what the caller asks for, Sent the attribute value that has to go out. The two differ
  // for the last two cases.
  struct TCase {
    TMode Mode;
    const char* Sent;
  };
  // CreateItem knows no "changed" modes, since a new meeting has no earlier attendees to compare
  // with. SendOnlyToChanged therefore goes out as SendOnlyToAll, and SendToChangedAndSaveCopy as
  // SendToAllAndSaveCopy.
  const TCase cases[] = {{TMode::smiocSendToNone, "SendToNone"},
                         {TMode::smiocSendOnlyToAll, "SendOnlyToAll"},
                         {TMode::smiocSendToAllAndSaveCopy, "SendToAllAndSaveCopy"},
                         {TMode::smiocSendOnlyToChanged, "SendOnlyToAll"},
                         {TMode::smiocSendToChangedAndSaveCopy, "SendToAllAndSaveCopy"}};
  Start();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sent);
    TIntf<IKvEWSCalendarItem> C = NewMeeting();
    C->SetSubject(u"Planung");
    C->ModifyRequiredAttendees(List({"Jürgen Größ <juergen@example.test>", "anna@example.test"}).get());
    C->SaveMeeting(TKvEWSSaveOption::soAutoResolve, c.Mode);
    auto R = Requests();
    // The GetItem after the save is the reload that fills the item from the server's copy.
    ASSERT_EQ(Operations(R), "CreateItem GetItem");
    EXPECT_TRUE(Has(R[0].second, std::string("SendMeetingInvitations=\"") + c.Sent + "\"")) << R[0].second;
    EXPECT_TRUE(Has(R[0].second, "<t:Name>Jürgen Größ</t:Name>")) << R[0].second;
    // A list that was never touched must not appear in the request, not even as an empty element.
    EXPECT_FALSE(Has(R[0].second, "OptionalAttendees")) << R[0].second;
    EXPECT_EQ(Addresses(C.get()), "juergen@example.test anna@example.test");
    EXPECT_FALSE(Has(Stored(C->GetID()), "OptionalAttendees"));

    // Two edits of the same property before one save: they have to end in a single UpdateItem.
    C->SetLocation(u"Raum 1");
    Requests();
    C->SetLocation(u"Raum 3");
    Requests();
    // SaveChanges takes no mode. It has to send SendToNone even though the same object was just
    // saved with another mode, so the mode of a SaveMeeting must not linger.
    C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    R = Requests();
    ASSERT_EQ(Operations(R), "UpdateItem GetItem");
    EXPECT_TRUE(Has(R[0].second, "SendMeetingInvitationsOrCancellations=\"SendToNone\"")) << R[0].second;
  }
}

// With a mode that sends, a changed attendee list and other changes are saved in two steps: first
// the rest with SendToNone, then the attendees with the mode. For the first case that is
// UpdateItem (start) and GetItem, then UpdateItem (attendees) and GetItem. Without an attendee
// change, or with SendToNone, one save carries everything.
TEST_F(EWSMeetingStandIn, AnAttendeeChangeGoesAloneWithTheModeAfterASilentSave) {
  struct TCase {
    TMode Mode;
    const char* Sent;
    bool Attendees;  // the attendee list changed
    const char* Operations;
  };
  const TCase cases[] = {
      {TMode::smiocSendToAllAndSaveCopy, "SendToAllAndSaveCopy", true, "UpdateItem GetItem UpdateItem GetItem"},
      {TMode::smiocSendOnlyToChanged, "SendOnlyToChanged", true, "UpdateItem GetItem UpdateItem GetItem"},
      {TMode::smiocSendToChangedAndSaveCopy, "SendToChangedAndSaveCopy", true, "UpdateItem GetItem UpdateItem GetItem"},
      // Nothing to send apart: one save with the mode.
      {TMode::smiocSendToAllAndSaveCopy, "SendToAllAndSaveCopy", false, "UpdateItem GetItem"},
      {TMode::smiocSendToNone, "SendToNone", true, "UpdateItem GetItem"},
  };
  Start();
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Sent) + (c.Attendees ? " changed" : " unchanged"));
    // The store lives through the whole loop, so each case gets its own id, AAMkMeeting1 to
    // AAMkMeeting5, and starts from an unchanged item.
    const std::string LId = "AAMkMeeting" + std::to_string(++n);
    Put(Fixture("CalendarItem", LId));
    TIntf<IKvEWSCalendarItem> C = Open(LId);
    // TDateTime counts in days, so 1.0 / 24 moves the start by one hour. This is the change that
    // must travel apart from the attendees.
    C->SetStartDateTime(TDateTime(static_cast<double>(C->GetStartDateTime()) + 1.0 / 24));
    // The fixture's list holds just the owner; keeping the owner in the new list leaves Zoë as the
    // only difference.
    if (c.Attendees) C->ModifyRequiredAttendees(List({cOwner, "Zoë Ünal <zoe@example.test>"}).get());
    Requests();
    C->SaveMeeting(TKvEWSSaveOption::soAutoResolve, c.Mode);
    auto R = Requests();
    ASSERT_EQ(Operations(R), c.Operations);
    // The last UpdateItem, right before the closing GetItem: index 2 of four requests, index 0 of
    // two. In the short form it is the same request as R[0].
    const std::string& LLast = R[R.size() - 2].second;
    EXPECT_TRUE(Has(LLast, std::string("SendMeetingInvitationsOrCancellations=\"") + c.Sent + "\"")) << LLast;
    // Compared with the flag instead of expected true, so the case without a change also proves
    // that the list is left out.
    EXPECT_EQ(Has(LLast, "RequiredAttendees"), c.Attendees) << LLast;
    if (R.size() == 4) {
      // The first: the start alone, silently.
      EXPECT_TRUE(Has(R[0].second, "SendMeetingInvitationsOrCancellations=\"SendToNone\"")) << R[0].second;
      EXPECT_TRUE(Has(R[0].second, "calendar:Start")) << R[0].second;
      EXPECT_FALSE(Has(R[0].second, "Attendees")) << R[0].second;
      EXPECT_FALSE(Has(LLast, "calendar:Start")) << LLast;
    } else {
      EXPECT_TRUE(Has(LLast, "calendar:Start")) << LLast;
    }
    for (const std::string& b : {R[0].second, LLast}) EXPECT_FALSE(Has(b, "OptionalAttendees")) << b;
    const std::string LStored = Stored(C->GetID());
    EXPECT_EQ(Has(LStored, "<t:Name>Zoë Ünal</t:Name>"), c.Attendees) << LStored;
    EXPECT_FALSE(Has(LStored, "OptionalAttendees")) << LStored;
    // Read after the reload, so this shows that the client ends up with the same list as the
    // server, both with and without the change.
    EXPECT_EQ(Addresses(C.get()), c.Attendees ? cOwner + " zoe@example.test" : cOwner);

    // As with a new meeting, a later plain save falls back to SendToNone.
    C->SetLocation(u"Raum 3");
    Requests();
    C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    R = Requests();
    ASSERT_EQ(Operations(R), "UpdateItem GetItem");
    EXPECT_TRUE(Has(R[0].second, "SendMeetingInvitationsOrCancellations=\"SendToNone\"")) << R[0].second;
  }
}

// The attendee change is held back during the silent first step. If that step fails it must return
// to the pending changes, otherwise the caller's edit would be lost without notice.
TEST_F(EWSMeetingStandIn, AFailedFirstSaveLeavesTheAttendeeChangeForTheNextSave) {
  // Lets the first UpdateItem fail and the later ones pass, so the retry below can succeed without
  // restarting the server.
  Start(TServerVersion::Exchange2016, json::array({{{"operation", "UpdateItem"}, {"at", 1}, {"code", "ErrorInternalServerError"}}}));
  Put(Fixture("CalendarItem", "AAMkMeeting"));
  TIntf<IKvEWSCalendarItem> C = Open("AAMkMeeting");
  C->SetLocation(u"Raum 2");
  C->ModifyRequiredAttendees(List({cOwner, "zoe@example.test"}).get());
  Requests();
  EXPECT_EQ(Raised([&] { C->SaveMeeting(TKvEWSSaveOption::soAutoResolve, TMode::smiocSendToAllAndSaveCopy); }),
            "Scripted failure (ErrorInternalServerError). [ErrorInternalServerError] 0");
  auto R = Requests();
  // The failure ends the save at once: no reload and no second UpdateItem with the attendees may
  // follow.
  ASSERT_EQ(Operations(R), "UpdateItem");
  EXPECT_FALSE(Has(R[0].second, "Attendees")) << R[0].second;
  // The retry is a plain save, so the kept attendees go out with SendToNone. The mode of the
  // failed SaveMeeting is not remembered.
  C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  R = Requests();
  ASSERT_EQ(Operations(R), "UpdateItem GetItem");
  EXPECT_TRUE(Has(R[0].second, "calendar:RequiredAttendees")) << R[0].second;
  EXPECT_TRUE(Has(R[0].second, "SendMeetingInvitationsOrCancellations=\"SendToNone\"")) << R[0].second;
  EXPECT_TRUE(Has(Stored(C->GetID()), "zoe@example.test"));
}

// --- Occurrences and masters ---------------------------------------------------

TEST_F(EWSMeetingStandIn, AnOccurrenceOfAMasterComesThroughTheStoreInTwoRequests) {
  Start();
  Put(Fixture("CalendarItem", "AAMkSingle"));
  // Typed as a server types it: a master without one costs a fetch of the type.
  std::string LMaster = Fixture("CalendarRecurringMaster", "AAMkMaster");
  // Inserted before MyResponseType, as the order of elements within an item matters in the EWS
  // schema.
  LMaster.replace(LMaster.find("<t:MyResponseType>"), 0, "<t:CalendarItemType>RecurringMaster</t:CalendarItemType>");
  Put(LMaster);
  Put(Fixture("CalendarOccurrence", "AAMkOcc1"));
  TIntf<IKvEWSCalendarItem> LSingle = Open("AAMkSingle");
  // Caught by hand instead of through Raised, to check message, code and HTTP code one by one.
  try {
    LSingle->GetOccurrence(1);
    ADD_FAILURE() << "nothing raised";
  } catch (const EEWSException& E) {
    EXPECT_EQ(N(E.Message()), "The calendaritem is not a recurring appointment! (ErrorCalendarCannotUseIdForRecurringMasterId).");
    EXPECT_EQ(N(E.EWSErrorCode()), "ErrorCalendarCannotUseIdForRecurringMasterId");
    EXPECT_EQ(E.HTTPErrorCode(), 0u);
  }
  // The refusal comes from the type already loaded with the item, so it must not cost a request.
  EXPECT_EQ(Operations(Requests()), "");

  TIntf<IKvEWSCalendarItem> M = Open("AAMkMaster");
  TIntf<IKvEWSCalendarItem> O = M->GetOccurrence(1);
  auto R = Requests();
  // The first request turns master id and index into the occurrence's own id; the second one loads
  // the item by that id.
  ASSERT_EQ(Operations(R), "GetItem GetItem");
  EXPECT_TRUE(Has(R[0].second, "<t:BaseShape>IdOnly</t:BaseShape>")) << R[0].second;
  EXPECT_TRUE(Has(R[0].second, "<t:OccurrenceItemId RecurringMasterId=\"AAMkMaster\" InstanceIndex=\"1\" />")) << R[0].second;
  // Then the store's GetItem, whose answer names the kind and fills the item.
  EXPECT_TRUE(Has(R[1].second, "<t:ItemId Id=\"AAMkOcc1\"")) << R[1].second;
  ASSERT_TRUE(O);
  // The interface alone would not show which class the store chose, so the check goes to the
  // implementing object.
  EXPECT_TRUE(dynamic_cast<TKvEWSCalendarItemEx*>(KvQueryIntf<IKvObject>(O)->Implementor()));
  EXPECT_EQ(N(O->GetID().Id), "AAMkOcc1");
  EXPECT_EQ(O->GetCalendarItemType(), TCalendarItemType::citOccurrence);

  // The store was given a single occurrence for this master; the next index has to surface as the
  // server's range error.
  EXPECT_EQ(Raised([&] { M->GetOccurrence(2); }),
            "Occurrence index is out of recurrence range (ErrorCalendarOccurrenceIndexIsOutOfRecurrenceRange). [ErrorCalendarOccurrenceIndexIsOutOfRecurrenceRange] 0");
  Requests();
  // A master the store does not hold, whose occurrence answer is a message.
  Server().Rules(cKvEwsStandInPath,
                 json::array({KvGetItemRule("AAMkRuleMaster", json::array({KvItemAnswer("CalendarRecurringMaster")})),
                              {{"operation", "GetItem"},
                               {"when", "//t:OccurrenceItemId"},
                               {"answers", json::array({KvItemAnswer("Message")})}}}));
  // The item below is constructed directly with the store as its creator, which needs the
  // implementing object and not the interface.
  auto* LStore = static_cast<TKvEWSMsgStore*>(KvQueryIntf<IKvObject>(Store)->Implementor());
  TIntf<IKvEWSCalendarItem> LRuleMaster(New<TKvEWSCalendarItemEx>(LStore, TItemId{u"AAMkRuleMaster", u"CK"}));
  Requests();
  // An occurrence id that leads to another kind of item has to raise, not to return an empty
  // interface.
  EXPECT_EQ(Raised([&] { LRuleMaster->GetOccurrence(1); }), "The occurrence is not a calendar item! (ErrorItemNotFound). [ErrorItemNotFound] 0");
}

// GetRecurringMaster searches the parent folder for the series id and then compares the UID of
// what it finds. The server's answer to the search is scripted per case, so each step can be made
// to fail on its own.
TEST_F(EWSMeetingStandIn, TheMasterIsFoundInTheParentFolderByTheSeriesIdAndItsUID) {
  Start();
  // The definition names the meeting set by its GUID; servers answer with its name.
  const std::string LText =
      "IsEqualTo(ExtendedFieldURI{PropertyId=3;PropertySetId=6ed8da90-450b-101b-98da-00aa003f1305;PropertyType=Binary},"
      "FieldURIOrConstant(Constant{Value=" +
      cGlobalId + "}))";
  // A master that differs from the occurrence's series only in the letter case of its UID.
  std::string LOtherCase = Fixture("CalendarRecurringMaster", "AAMkLower");
  const std::string LUid = "040000008200E00074C5B7101A82E00800000000D0C7A1E8F0B4DC010000000000000000100000004C3E";
  std::string LLower = LUid;
  // The cast to unsigned char is required: std::tolower is undefined for negative char values
  // other than EOF.
  for (char& ch : LLower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // Depends on the fixture containing this exact UID; if it does not, find returns npos and
  // replace throws.
  LOtherCase.replace(LOtherCase.find(LUid), LUid.size(), LLower);
  Put(Fixture("CalendarItem", "AAMkSingle"));
  Put(Fixture("CalendarRecurringMaster", "AAMkMaster"));
  Put(LOtherCase);
  Put(Fixture("CalendarOccurrence", "AAMkOcc1", cCleanId));
  TIntf<IKvEWSCalendarItem> LSingle = Open("AAMkSingle");
  EXPECT_EQ(Raised([&] { LSingle->GetRecurringMaster(); }),
            "The calendaritem is not an occurrence! (ErrorCalendarCannotUseIdForRecurringMasterId). "
            "[ErrorCalendarCannotUseIdForRecurringMasterId] 0");

  // Rows are the ids the search returns; Result is the id of the master found or the text of the
  // error.
  struct TCase {
    const char* Name;
    std::vector<std::string> Rows;
    const char* Result;
  };
  const TCase cases[] = {
      {"found", {"AAMkMaster"}, "AAMkMaster"},
      {"none", {}, "Failed to locate the recurring master via the UID! (ErrorCalendarCannotUseIdForRecurringMasterId). "
                   "[ErrorCalendarCannotUseIdForRecurringMasterId] 0"},
      {"UID in other case", {"AAMkLower"}, "Failed to locate the recurring master via the UID! "
                                           "(ErrorCalendarCannotUseIdForRecurringMasterId). "
                                           "[ErrorCalendarCannotUseIdForRecurringMasterId] 0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Changes just the scripted search result; the items put in above stay. The key must match the
    // restriction the client sends, or the rows would not be returned.
    Server().Command({{"op", "storefind"}, {"filtered", {{LText, c.Rows}}}});
    // Opened anew for every case, so no case works with an object that has already looked up its
    // master.
    TIntf<IKvEWSCalendarItem> O = Open("AAMkOcc1");
    std::string LGot;
    try {
      TIntf<IKvEWSCalendarItem> M = O->GetRecurringMaster();
      LGot = N(M->GetID().Id);
      EXPECT_EQ(M->GetCalendarItemType(), TCalendarItemType::citRecurringMaster);
    } catch (const EEWSException& E) {
      // The same format as Raised, which lets one comparison serve both the found master and the
      // errors.
      LGot = N(E.Message()) + " [" + N(E.EWSErrorCode()) + "] " + std::to_string(E.HTTPErrorCode());
    }
    EXPECT_EQ(LGot, c.Result);
    auto R = Requests();
    // Stays empty if no FindItem was sent, and the checks for its contents then fail.
    std::string LFind;
    for (auto& r : R)
      if (r.first == "FindItem") LFind = r.second;
    EXPECT_TRUE(Has(LFind, "<t:BaseShape>IdOnly</t:BaseShape>")) << LFind;
    // The id comes with IdOnly.
    EXPECT_FALSE(Has(LFind, "item:ItemId")) << LFind;
    // IdOnly does not include the UID, so it has to be requested in addition for the comparison
    // that follows the search.
    EXPECT_TRUE(Has(LFind, "FieldURI=\"calendar:UID\"")) << LFind;
    EXPECT_TRUE(Has(LFind, "<t:IsEqualTo>")) << LFind;
    EXPECT_TRUE(Has(LFind, "Value=\"" + cGlobalId + "\"")) << LFind;
  }

  // Opened with a folder's item list or the folder itself as its creator.
  Server().Command({{"op", "storefind"}, {"filtered", {{LText, {"AAMkMaster"}}}}});
  TIntf<IKvEWSFolder> LFolder = Store->GetFolder(TItemId{u"AQMkAGFolder", String()});
  TIntf<IKvEWSItems> LTable = LFolder->GetItems();
  // Raw pointers: LTable and LFolder have to stay alive until the loop is done.
  const std::pair<const char*, IInterface*> creators[] = {{"table", LTable.get()}, {"folder", LFolder.get()}};
  for (auto [LName, LIntf] : creators) {
    SCOPED_TRACE(LName);
    auto* LCreator = dynamic_cast<TComponent*>(KvQueryIntf<IKvObject>(LIntf)->Implementor());
    ASSERT_TRUE(LCreator);
    // Constructed directly, so the parent folder has to be found starting from a creator that is
    // not the store.
    TIntf<IKvEWSCalendarItem> O(New<TKvEWSCalendarItemEx>(LCreator, TItemId{u"AAMkOcc1", u"CK"}));
    EXPECT_EQ(N(O->GetRecurringMaster()->GetID().Id), "AAMkMaster");
    Requests();
    // The creator's name is part of the location, so the second pass cannot succeed on the value
    // stored by the first.
    O->SetLocation(U(std::string("Neu ") + LName));
    O->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    auto R = Requests();
    ASSERT_EQ(Operations(R), "UpdateItem GetItem");
    EXPECT_TRUE(Has(R[0].second, "SendMeetingInvitationsOrCancellations=\"SendToNone\"")) << R[0].second;
    EXPECT_TRUE(Has(Stored(O->GetID()), std::string("<t:Location>Neu ") + LName + "</t:Location>"));
  }
}

// --- Attendee lists ------------------------------------------------------------

TEST_F(EWSMeetingStandIn, AttendeeListsBecomeTheRecipientListAndNothingIsSaved) {
  struct TCase {
    const char* Name;
    bool Required;
    std::vector<std::string> List;
    // The addresses expected on the client afterwards, in this order.
    const char* Left;
  };
  const TCase cases[] = {
      {"empty: the owner's own entry stays", true, {}, "owner@example.test"},
      {"the current list", true, {cOwner, "anna@example.test", "bert@example.test"},
       "owner@example.test anna@example.test bert@example.test"},
      {"other letter case kept once", true, {"ANNA@Example.Test", "carl@example.test"},
       "owner@example.test anna@example.test carl@example.test"},
      {"owner in the list, others go", true, {"carl@example.test", cOwner, "dora@example.test"},
       "owner@example.test carl@example.test dora@example.test"},
      {"optional: no owner rule", false, {}, ""},
      {"optional: new ones in list order", false, {"dora@example.test", "carl@example.test"},
       "dora@example.test carl@example.test"},
  };
  Start();
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string LId = "AAMkAtt" + std::to_string(++n);
    std::string LXml = Fixture("CalendarItem", LId);
    // Cuts out the fixture's own required list, including its closing tag of 22 characters, to put
    // the known three attendees in its place.
    const size_t p = LXml.find("<t:RequiredAttendees>");
    // The optional cases get the same three people in both lists: 21 characters of opening tag are
    // skipped and 43, both tags together, taken off the length. The owner is thus in the optional
    // list as well, which shows that the entry is removed there.
    LXml.replace(p, LXml.find("</t:RequiredAttendees>") + 22 - p,
                 c.Required ? cAttendees
                            : cAttendees.substr(0, 0) + "<t:RequiredAttendees>" + cAttendees.substr(21, cAttendees.size() - 43) +
                                  "</t:RequiredAttendees><t:OptionalAttendees>" + cAttendees.substr(21, cAttendees.size() - 43) +
                                  "</t:OptionalAttendees>");
    Put(LXml);
    TIntf<IKvEWSCalendarItem> C = Open(LId);
    TIntf<IKvEWSRecipients> L = List(c.List);
    if (c.Required)
      C->ModifyRequiredAttendees(L.get());
    else
      C->ModifyOptionalAttendees(L.get());
    EXPECT_EQ(Addresses(C.get(), c.Required), c.Left);
    // Fetching is allowed, as a list may have to be loaded before it is changed; only saves are
    // ruled out.
    const std::string LOps = Operations(Requests());
    EXPECT_FALSE(Has(LOps, "UpdateItem") || Has(LOps, "CreateItem")) << LOps;
  }
}

TEST_F(EWSMeetingStandIn, AddedAttendeesCarryTheRecipientsFieldsOriginalDisplayNameFromExchange2013) {
  for (TServerVersion V : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2013, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(V)));
    // The schema version belongs to the session, so every version needs a fresh start.
    Start(V);
    Put(Fixture("CalendarItem", "AAMkAdd"));
    TIntf<IKvEWSCalendarItem> C = Open("AAMkAdd");
    TIntf<IKvEWSRecipients> L = List({cOwner, "Jürgen Größ <juergen@example.test>"});
    // The index counts from zero: 1 is Jürgen, the second line of the list.
    TIntf<IKvEWSRecipient> J = L->GetRecipient(1);
    J->SetRoutingType(u"SMTP");
    J->SetMailboxType(TMailboxType::mtMailbox);
    J->SetItemId(TItemId{u"AAMkContact", u"CKc"});
    // The field is set only from Exchange2013 on, and the XML wanted below leaves it out for the
    // older version under the same condition.
    if (V >= TServerVersion::Exchange2013) J->SetOriginalDisplayName(u"J. Größ");
    C->ModifyRequiredAttendees(L.get());
    // A list the item lacked is fetched by its own field URI first.
    C->ModifyOptionalAttendees(List({"anna@example.test"}).get());
    auto R = Requests();
    ASSERT_EQ(Operations(R), "GetItem");
    EXPECT_TRUE(Has(R[0].second, "<t:FieldURI FieldURI=\"calendar:OptionalAttendees\" />")) << R[0].second;
    const std::string X = N(KvQueryIntf<IKvEWSItemEx>(C)->AsElement()->GetXML());
    // One unbroken string on purpose: it checks the order of the mailbox's children and that
    // nothing stands between them, which separate searches would miss.
    const std::string LWant =
        "<t:Mailbox><t:Name>Jürgen Größ</t:Name><t:EmailAddress>juergen@example.test</t:EmailAddress>"
        "<t:RoutingType>SMTP</t:RoutingType><t:MailboxType>Mailbox</t:MailboxType>"
        "<t:ItemId Id=\"AAMkContact\" ChangeKey=\"CKc\" />" +
        std::string(V >= TServerVersion::Exchange2013 ? "<t:OriginalDisplayName>J. Größ</t:OriginalDisplayName>" : "") +
        "</t:Mailbox>";
    EXPECT_TRUE(Has(X, LWant)) << X;
    // A recipient without an item id gets no t:ItemId.
    TIntf<IKvDOMElement> LList = KvQueryIntf<IKvEWSItemEx>(C)->AsElement()->FindElement(
        u"OptionalAttendees", TKvDOMSelectOptions{soCaseInsensitive, soLocalName});
    ASSERT_TRUE(LList);
    const std::string LOptional = N(LList->GetXML());
    EXPECT_TRUE(Has(LOptional, "anna@example.test")) << LOptional;
    EXPECT_FALSE(Has(LOptional, "ItemId")) << LOptional;
    C->SaveMeeting(TKvEWSSaveOption::soAutoResolve, TMode::smiocSendToAllAndSaveCopy);
    // Only the attendees changed: the silent save has nothing to send but
    // reloads, and the list the reload lacks is not fetched again.
    R = Requests();
    // The leading GetItem is the reload of the silent step, so the UpdateItem with the mode is at
    // index 1 here.
    ASSERT_EQ(Operations(R), "GetItem UpdateItem GetItem");
    EXPECT_TRUE(Has(R[1].second, "SendMeetingInvitationsOrCancellations=\"SendToAllAndSaveCopy\"")) << R[1].second;
    EXPECT_TRUE(Has(R[1].second, "calendar:OptionalAttendees")) << R[1].second;
    EXPECT_TRUE(Has(R[1].second, "<t:Name>Jürgen Größ</t:Name>")) << R[1].second;
    EXPECT_TRUE(Has(Stored(C->GetID()), "<t:Name>Jürgen Größ</t:Name>"));
  }
}

TEST_F(EWSMeetingStandIn, AMeetingResponseReferencesTheItem) {
  Start();
  Put(Fixture("CalendarItem", "AAMkResp"));
  TIntf<IKvEWSCalendarItem> C = Open("AAMkResp");
  // The response is only built here, not sent; the check is that it points back to the meeting it
  // answers.
  TIntf<IKvEwsMeetingResponse> D = C->CreateMeetingResponse(TKvEWSMeetingResponseAction::raDecline);
  EXPECT_EQ(N(D->GetReferenceItemId()->Id()), "AAMkResp");
}

}  // namespace
