// Calendar items and meeting responses against the stand-in's item store:
// the version checks of the newer fields, the item type of series, their
// occurrences and exceptions, whole days of all-day events, wall-clock times
// of Windows time zones (Python's zoneinfo as oracle), what a save leaves out
// and the meeting mail it never asks for; responses to a meeting, how they
// are sent and what their answers change. Every request validated.
#include <gtest/gtest.h>
#include <unicode/ucal.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "EWSItemStandIn.h"
#include "KvTestZone.h"
#include "uKvDateTimeUtils.h"
#include "uKvEWSClasses.h"
#include "uKvEWSItem_Attachments.h"
#include "uKvEWSMessageEx_Calendar.h"
#include "uKvEWSMsgStore.h"
#include "uKvXMLUtils.h"

namespace {

using namespace Korvane;
using nlohmann::json;

std::string N(const String& AText) { return KvTestN(AText); }
String U(const std::string& AText) { return Utf8ToString(AText); }
bool Has(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }
// The search goes on one character after each hit, so overlapping hits count as well: "aa" in
// "aaa" gives 2. The save test needs the exact number, as one emptied field must make one deletion
// and not two.
size_t Count(const std::string& AText, const std::string& APart) {
  size_t n = 0;
  for (size_t p = AText.find(APart); p != std::string::npos; p = AText.find(APart, p + 1)) ++n;
  return n;
}
std::string VersionText(TServerVersion V) { return N(KvEWSValueToText(V)); }

// Turns the outcome of a call into one line of text, so that a test compares class, message and
// error code in a single EXPECT_EQ. The handler for EEWSException stands first because the first
// matching handler wins; behind the general one its code in brackets would be lost. "nothing"
// means the call returned normally. Exceptions of other families pass through to the test.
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

// Builds the whole message a version check is expected to raise, in the form Raised gives it. The
// version names go through the same KvEWSValueToText the trace lines use. The feature is quoted
// inside the text, so a check that names the wrong field fails the comparison.
std::string VersionError(const std::string& AFeature, TServerVersion AHave, TServerVersion ANeed) {
  return "Exception: \"" + AFeature + "\" is not supported by " + VersionText(AHave) + ". This feature requires Exchange " +
         VersionText(ANeed) + "!";
}

// Collects the standard output of a shell command; what it writes to standard error is not part of
// the result. AStatus is set from pclose alone, so when popen fails it keeps the caller's value.
// Callers therefore start it at a value other than 0.
std::string RunCommand(const std::string& ACommand, int& AStatus) {
  std::string out;
  if (FILE* p = popen(ACommand.c_str(), "r")) {
    // fgets hands out at most 511 characters at a time. A longer line simply arrives in several
    // pieces that are joined again, so the buffer sets no limit on the output.
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    AStatus = pclose(p);
  }
  return out;
}

// The item fixture AKind with its placeholders filled.
std::string Fixture(const std::string& AKind, const std::string& AId, const std::string& ASubject = "Planung") {
  std::ifstream f(std::string(KV_TEST_DATA) + "/items/" + AKind + ".xml");
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  // Each placeholder is searched again from the start of the text until none is left, so it may
  // occur any number of times. A value must not contain its own placeholder, or the inner loop
  // would not end. The change key is always "CK-" plus the id, which is the key Put gives to the
  // item and the tests compare with.
  for (auto [k, v] : {std::pair<std::string, std::string>{"{{ItemId}}", AId}, {"{{ChangeKey}}", "CK-" + AId}, {"{{Subject}}", ASubject}})
    for (size_t p; (p = s.find(k)) != std::string::npos;) s.replace(p, k.size(), v);
  return s;
}

// The UTC text of a local wall-clock time of the host, by the C library.
std::string HostUtcText(int y, int mo, int d, int h, int mi) {
  // Serves as the independent answer for local times: mktime reads the fields in the zone now in
  // force for the C library, and gmtime_r writes the same instant in UTC. With Europe/Berlin,
  // 2026-07-14 00:00 becomes 2026-07-13T22:00:00Z.
  std::tm t{};
  // The C library counts years from 1900 and months from 0, so 2026 and July go in as 126 and 6.
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  // A negative value lets mktime find out whether summer time applies on that day. With 0 the July
  // times of the tests would come out an hour late in Berlin or New York.
  t.tm_isdst = -1;
  const std::time_t LTime = std::mktime(&t);
  std::tm u{};
  gmtime_r(&LTime, &u);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &u);
  return buf;
}

// Read back through UTC in another zone, a time may differ in its last bits.
bool SameTime(TDateTime A, TDateTime B) { return std::abs(static_cast<double>(A) - static_cast<double>(B)) < 1e-8; }

// A date counts whole days and a time is a fraction of a day, so the sum is one value; 10:30 adds
// 0.4375. It carries no zone: the plain setters take it as the host's local time, the time-zone
// setters as wall-clock time of the zone they are given.
TDateTime At(Word y, Word mo, Word d, Word h, Word mi) { return TDateTime(EncodeDate(y, mo, d) + EncodeTime(h, mi, 0, 0)); }

// The text of the child AName of an element's XML, "" without one.
std::string ChildText(const std::string& AXml, const std::string& AName) {
  // The tag is matched with its closing bracket, so "Start" does not hit StartTimeZone. An element
  // with attributes or one closed in itself is not found either and gives "". The first match
  // anywhere in the text counts, not just a direct child.
  const std::string LOpen = "<t:" + AName + ">";
  const size_t p = AXml.find(LOpen);
  if (p == std::string::npos) return "";
  const size_t e = AXml.find("</t:" + AName + ">", p);
  return AXml.substr(p + LOpen.size(), e - p - LOpen.size());
}

const std::string cOwner = "owner@example.test";

// Ties one client session to the shared server object. A test calls Start, puts items into the
// store or makes new ones, acts on them, then takes the requests and compares both the operations
// and their XML. The server is a singleton, so its state would carry over from test to test
// without the resets in Start and TearDown.
class EWSCalendarStandIn : public ::testing::Test {
 protected:
  void TearDown() override {
    // The session goes first, then the server's state, in the same order as in Start. That way no
    // session is left open on a server that has already been reset.
    S.reset();
    Server().Reset();
  }
  TKvEwsStandIn& Server() { return TKvEwsStandIn::Get(); }
  // Begins a fresh round and may be called several times in one test, as the loops over versions
  // do. It discards the old session, the store, the answer rules and the log, so commands that set
  // up answers must come after it. Items of the round before should be gone by then, since they
  // were built on the old session.
  void Start(TServerVersion AVersion, const json& AFails = json::array()) {
    S.reset();
    Server().Reset();
    S = std::make_unique<TKvEwsStandInSession>(AVersion);
    Server().Command(
        {{"op", "mailboxes"},
         {"mailboxes", {{cOwner, {{"name", "Owner"}, {"folders", {{"calendar", {{"id", "F-cal"}}}}}}}}},
         {"owner", cOwner}});
    // AFails scripts failures by operation, position and error code, for instance the first
    // CreateItem with ErrorItemNotFound. With the default empty array no failure is scripted.
    Server().Command({{"op", "store"}, {"fail", AFails}});
    Server().Log(true);
  }
  // The fixture AKind in the store as AId, loaded.
  TIntf<IKvEWSCalendarItem> Put(const std::string& AKind, const std::string& AId, const std::string& AXml = "") {
    // With AXml given, that text is stored as it is and AKind plays no part. AId must then be the
    // id inside the XML, with "CK-" before it as change key, because the item is opened by exactly
    // this pair.
    Server().Command({{"op", "storefind"},
                      {"items", json::array({{{"folder", "F-cal"}, {"xml", AXml.empty() ? Fixture(AKind, AId) : AXml}}})}});
    TIntf<IKvEWSCalendarItem> C(New<TKvEWSCalendarItem>(S->get(), TItemId{U(AId), U("CK-" + AId)}));
    // Takes the requests made by loading out of the log and drops them. The tests compare the
    // complete list of operations, so a leftover GetItem from here would show up in their first
    // comparison.
    Requests();
    return C;
  }
  // An empty id marks the item as not yet saved, so its first SaveChanges sends CreateItem where
  // an item from Put sends UpdateItem.
  TIntf<IKvEWSCalendarItem> NewItem() {
    return TIntf<IKvEWSCalendarItem>(New<TKvEWSCalendarItem>(S->get(), TItemId()));
  }
  // Reads the server's copy, as opposed to Xml, which shows the client's. The lookup uses the id
  // alone, so the change key in AId may be empty or out of date. An id the store does not know
  // gives "".
  std::string Stored(const TItemId& AId) {
    json r = Server().Command({{"op", "store"}, {"get", N(AId.Id)}});
    return r["item"].is_null() ? "" : r["item"].get<std::string>();
  }
  TKvStandInRequests Requests() { return KvStandInRequests(); }
  static std::string Operations(const TKvStandInRequests& ARequests) { return KvStandInOperations(ARequests); }
  // The element is reached through the item's IKvEWSItemEx interface and shows unsaved changes
  // too. An untouched new item gives "<t:CalendarItem />", which the version test uses to prove
  // that a refused call left no node behind.
  static std::string Xml(IKvEWSCalendarItem* AItem) {
    return N(KvQueryIntf<IKvEWSItemEx>(TIntf<IKvEWSCalendarItem>(AItem))->AsElement()->GetXML());
  }
  // Builds the response directly, because CreateMeetingResponse of this item class raises an
  // abstract error. The constructor also wants the item's Current(), which is reached on the
  // implementing object and not through the calendar interface. The static_cast holds because Put
  // and NewItem create nothing but TKvEWSCalendarItem; another implementation behind AItem would
  // make it invalid.
  static TIntf<IKvEwsMeetingResponse> Respond(IKvEWSCalendarItem* AItem, TKvEWSMeetingResponseAction AAction) {
    auto* C = static_cast<TKvEWSCalendarItem*>(KvQueryIntf<IKvObject>(TIntf<IKvEWSCalendarItem>(AItem))->Implementor());
    return TIntf<IKvEwsMeetingResponse>(New<TKvEwsMeetingResponse>(AItem, C->Current(), AAction));
  }
  // Null until Start has run or a test has set it. Put and NewItem dereference it, so they must
  // not be called earlier.
  std::unique_ptr<TKvEwsStandInSession> S;
};

// Holds the neighbours on both sides of Exchange2013_SP1, the version from which a response's
// reference carries the change key. Exchange2013 itself must still go without it.
const TServerVersion cVersions[] = {TServerVersion::Exchange2010, TServerVersion::Exchange2010_SP2,
                                    TServerVersion::Exchange2013, TServerVersion::Exchange2013_SP1,
                                    TServerVersion::Exchange2015, TServerVersion::Exchange2016};

// --- The calendar item ---------------------------------------------------------

TEST_F(EWSCalendarStandIn, NewerFieldsRaiseBelowTheirVersionNamingThemselvesAndTouchNothing) {
  struct TCase {
    const char* Feature;
    // The lowest version at which Call goes through. Below it the call must raise and name
    // Feature.
    TServerVersion Required;
    std::function<void(IKvEWSCalendarItem*)> Call;
  };
  const std::vector<TCase> cases = {
      {"InboxReminders", TServerVersion::Exchange2015, [](IKvEWSCalendarItem* C) { C->GetInboxReminders(); }},
      {"StartTimeZone", TServerVersion::Exchange2013, [](IKvEWSCalendarItem* C) { C->GetStartTimeZone(); }},
      {"EnhancedLocation", TServerVersion::Exchange2013, [](IKvEWSCalendarItem* C) { C->GetEnhancedLocation(); }},
      {"StartWallClock", TServerVersion::Exchange2013, [](IKvEWSCalendarItem* C) { C->GetStartWallClock(); }},
      {"EndWallClock", TServerVersion::Exchange2013, [](IKvEWSCalendarItem* C) { C->GetEndWallClock(); }},
      {"StartTimeZoneId", TServerVersion::Exchange2013, [](IKvEWSCalendarItem* C) { C->GetStartTimeZoneId(); }},
      {"EndTimeZoneId", TServerVersion::Exchange2013, [](IKvEWSCalendarItem* C) { C->GetEndTimeZoneId(); }},
      {"JoinOnlineMeetingUrl", TServerVersion::Exchange2013, [](IKvEWSCalendarItem* C) { C->GetJoinOnlineMeetingUrl(); }},
      {"OnlineMeetingSettings", TServerVersion::Exchange2013,
       [](IKvEWSCalendarItem* C) { C->GetOnlineMeetingSettings(); }},
      {"IsOrganizer", TServerVersion::Exchange2013, [](IKvEWSCalendarItem* C) { C->GetIsOrganizer(); }},
      {"EndTimeZone", TServerVersion::Exchange2010, [](IKvEWSCalendarItem* C) { C->GetEndTimeZone(); }},
      {"CalendarActivityData", TServerVersion::Exchange2016,
       [](IKvEWSCalendarItem* C) { C->GetCalendarActivityData(); }},
      // The time-zone setters check through the zone they name.
      {"StartTimeZone", TServerVersion::Exchange2013,
       [](IKvEWSCalendarItem* C) { C->SetTimezoneStartDateTime(At(2026, 1, 15, 9, 0), u"W. Europe Standard Time"); }},
      {"EndTimeZone", TServerVersion::Exchange2010,
       [](IKvEWSCalendarItem* C) { C->SetTimezoneEndDateTime(At(2026, 1, 15, 9, 0), u"W. Europe Standard Time"); }},
  };
  // The versions lie around the limits in the table, so most rows are seen both failing and
  // passing. At Exchange2010, for example, EndTimeZone goes through while StartTimeZone still
  // raises, as it needs Exchange2013.
  for (TServerVersion V : {TServerVersion::Exchange2007_SP1, TServerVersion::Exchange2010,
                           TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2013,
                           TServerVersion::Exchange2015, TServerVersion::Exchange2016}) {
    // Made without Start, since these calls need neither mailbox nor store. The server is not
    // reset between versions either, so the check of the log at the end covers all of them
    // together. The new session exists before the assignment destroys the old one.
    S = std::make_unique<TKvEwsStandInSession>(V);
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Feature) + " at " + VersionText(V));
      TIntf<IKvEWSCalendarItem> C = NewItem();
      const std::string LGot = Raised([&] { c.Call(C.get()); });
      // The comparison relies on the enumerators standing in order of release.
      if (V < c.Required) {
        EXPECT_EQ(LGot, VersionError(c.Feature, V, c.Required));
        // The check must come before any node is created. A field element left behind by a refused
        // call would otherwise be sent with the next save to a server that does not know it.
        EXPECT_EQ(Xml(C.get()), "<t:CalendarItem />");
      } else {
        EXPECT_EQ(LGot, "nothing");
      }
    }
  }
  EXPECT_TRUE(Server().Log(true).empty());
}

TEST_F(EWSCalendarStandIn, TheFixturesFieldsAndTheTypeOfSeriesOccurrencesAndExceptions) {
  Start(TServerVersion::Exchange2016);
  struct TCase {
    const char* Kind;
    // Empty stands for the fixture named by Kind; otherwise this text is stored instead.
    std::string Xml;
    TCalendarItemType Type;
  };
  std::string LSingleMaster = Fixture("CalendarRecurringMaster", "AAMkSingleMaster");
  // A replacement of length 0 inserts the type in front of MyResponseType, its place in the
  // schema. The result is a master that calls itself Single, and the table expects it to be
  // reported as a recurring master all the same. If the fixture lost that tag, replace would
  // throw.
  LSingleMaster.replace(LSingleMaster.find("<t:MyResponseType>"), 0, "<t:CalendarItemType>Single</t:CalendarItemType>");
  const TCase cases[] = {
      {"CalendarItem", "", TCalendarItemType::citSingle},
      {"CalendarRecurringMaster", "", TCalendarItemType::citRecurringMaster},
      {"SingleMaster", LSingleMaster, TCalendarItemType::citRecurringMaster},
      {"CalendarOccurrence", "", TCalendarItemType::citOccurrence},
      {"CalendarException", "", TCalendarItemType::citException},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    const std::string LId = std::string("AAMk") + c.Kind;
    TIntf<IKvEWSCalendarItem> C = Put(c.Kind, c.Xml.empty() ? LId : "AAMkSingleMaster", c.Xml);
    EXPECT_EQ(C->GetCalendarItemType(), c.Type);
    // Occurrences and exceptions count as recurring too, not just the master; the single item is
    // the one case that does not.
    EXPECT_EQ(C->GetIsRecurring(), c.Type != TCalendarItemType::citSingle);
    EXPECT_EQ(N(C->GetLocation()), "Raum Süd – 会议室");
    EXPECT_EQ(N(C->GetOrganizer()->Mailbox()->Name()), "Olga Örganizer");
    EXPECT_EQ(N(C->GetStartTimeZone()->Id()), "W. Europe Standard Time");
    EXPECT_EQ(N(C->GetEndTimeZone()->Id()), "Eastern Standard Time");
    EXPECT_EQ(N(C->GetEndTimeZoneId()), "Eastern Standard Time");
    EXPECT_EQ(C->GetLegacyFreeBusyStatus(), TLegacyFreeBusy::lfbTentative);
    EXPECT_EQ(C->GetMyResponseType(), TResponseType::rtNoResponseReceived);
    EXPECT_EQ(C->GetAppointmentSequenceNumber(), 2);
    EXPECT_EQ(N(C->GetDuration()), "PT45M");
    EXPECT_EQ(N(C->GetRequiredAttendees()->Attendee()->GetItem(0)->Mailbox()->EmailAddress()), cOwner);
    // Times come back in the host's local time.
    EXPECT_EQ(N(KvDateTimeToXML(C->GetEndDateTime(), tzfUTC)),
              c.Type == TCalendarItemType::citOccurrence  ? "2026-03-09T10:15:00Z"
              : c.Type == TCalendarItemType::citException ? "2026-03-09T11:15:00Z"
                                                          : "2026-03-02T10:15:00Z");
    // The exception ends at 11:15, an hour after the plain occurrence of the same day, yet both
    // name 09:30 as their original start. The original start thus tells which slot of the series
    // was moved, not where the item is now.
    if (c.Type == TCalendarItemType::citOccurrence || c.Type == TCalendarItemType::citException) {
      EXPECT_EQ(N(KvDateTimeToXML(C->GetOriginalStart(), tzfUTC)), "2026-03-09T09:30:00Z");
    }
    if (c.Type == TCalendarItemType::citRecurringMaster) {
      EXPECT_EQ(C->GetModifiedOccurrences()->Occurrence()->Count(), 1);
      EXPECT_EQ(N(C->GetFirstOccurrence()->ItemId()->Id()), "AAMkOcc1");
    }
    // Everything was in the loaded copy, but for the master's missing type,
    // asked for by its own field URI.
    auto R = Requests();
    // The master that states its type needs no request, although the stated type is not the one
    // returned. The plain master lacks the element, and reading it costs exactly one GetItem.
    if (c.Type == TCalendarItemType::citRecurringMaster && c.Xml.empty()) {
      ASSERT_EQ(Operations(R), "GetItem");
      EXPECT_TRUE(Has(R[0].second, "<t:FieldURI FieldURI=\"calendar:CalendarItemType\" />")) << R[0].second;
    } else {
      EXPECT_EQ(Operations(R), "");
    }
  }
}

TEST_F(EWSCalendarStandIn, MissingFieldsAreFetchedByTheCalendarsFieldURIs) {
  struct TCase {
    // Serves three times: as the element's name in the answer, as the end of the field URI and as
    // the feature named by a version error. The rows therefore have to use names for which all
    // three agree.
    const char* Field;
    const char* Answer;
    std::function<std::string(IKvEWSCalendarItem*)> Read;
    const char* Expected;
    // Below it the read raises before any request.
    TServerVersion Required = TServerVersion::Exchange2007_SP1;
  };
  const TCase cases[] = {
      {"Location", "B\xC3\xBCro \xF0\x9F\x98\x80", [](IKvEWSCalendarItem* C) { return N(C->GetLocation()); },
       "Büro 😀"},
      {"CalendarItemType", "Exception",
       [](IKvEWSCalendarItem* C) { return std::to_string(static_cast<int>(C->GetCalendarItemType())); }, "2"},
      {"IsAllDayEvent", "true", [](IKvEWSCalendarItem* C) { return std::to_string(C->GetIsAllDayEvent()); }, "1"},
      {"Start", "2026-05-04T07:00:00Z",
       [](IKvEWSCalendarItem* C) { return N(KvDateTimeToXML(C->GetStartDateTime(), tzfUTC)); },
       "2026-05-04T07:00:00Z"},
      {"UID", "uid-1", [](IKvEWSCalendarItem* C) { return N(C->GetUID()); }, "uid-1"},
      {"StartTimeZoneId", "Tokyo Standard Time", [](IKvEWSCalendarItem* C) { return N(C->GetStartTimeZoneId()); },
       "Tokyo Standard Time", TServerVersion::Exchange2013},
  };
  // One version below and one above the limit of StartTimeZoneId, so that row is tried both as an
  // error and as a fetch, while the others fetch at both.
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Field) + " at " + N(KvEWSValueToText(v)));
      Start(v);
      const std::string LId = std::string("AAMk") + c.Field;
      // Two answers are queued for the same id. The first, without the field, is used up when the
      // item is loaded; the second brings the field and is meant for the read. Were the field in
      // the first answer already, the read would need no request and its field URI would go
      // unchecked.
      Server().Rules(cKvEwsStandInPath,
                     json::array({KvGetItemRule(
                         LId, json::array({KvItemsAnswer("<t:CalendarItem><t:ItemId Id=\"" + LId +
                                                         "\" ChangeKey=\"CK1\"/></t:CalendarItem>"),
                                           KvItemsAnswer("<t:CalendarItem><t:ItemId Id=\"" + LId + "\" ChangeKey=\"CK1\"/><t:" +
                                                         c.Field + ">" + c.Answer + "</t:" + c.Field +
                                                         "></t:CalendarItem>")}))}));
      TIntf<IKvEWSCalendarItem> C(New<TKvEWSCalendarItem>(S->get(), TItemId{U(LId), u"CK1"}));
      Requests();
      // The second answer stays unused here, as the read must fail before it asks for anything.
      // The next Start clears it away.
      if (v < c.Required) {
        EXPECT_EQ(Raised([&] { c.Read(C.get()); }), VersionError(c.Field, v, c.Required));
        EXPECT_EQ(Operations(Requests()), "");
        continue;
      }
      EXPECT_EQ(c.Read(C.get()), c.Expected);
      auto R = Requests();
      ASSERT_EQ(Operations(R), "GetItem");
      // The closing quote belongs to the pattern. Without it, "calendar:Start" would also match a
      // request for StartTimeZoneId.
      EXPECT_TRUE(Has(R[0].second, std::string("<t:FieldURI FieldURI=\"calendar:") + c.Field + "\"")) << R[0].second;
    }
  }
}

// Midnight of a day is the host's local midnight, written in UTC; the
// expected texts come from the C library, here and in another zone.
TEST_F(EWSCalendarStandIn, AllDayEventsKeepWholeDaysAndTimesAreWrittenInUTC) {
  // The empty name leaves the host's own zone in place, whatever it is. Berlin and New York lie on
  // different sides of UTC, so a local midnight falls on the UTC day before in one and on the same
  // day in the other.
  for (const char* LZone : {"", "Europe/Berlin", "America/New_York"}) {
    // The zone starting with "A" runs with the older version, so both versions are covered without
    // running every combination.
    const TServerVersion V = *LZone == 'A' ? TServerVersion::Exchange2010_SP2 : TServerVersion::Exchange2016;
    SCOPED_TRACE(std::string(LZone) + " at " + VersionText(V));
    // Has to be set before the item gets its times and stay until the end of the round, since both
    // the item and HostUtcText depend on the zone in force.
    std::unique_ptr<TZoneSetting> LSet(*LZone ? new TZoneSetting(LZone) : nullptr);
    Start(V);
    // Given as is while the event is not all day.
    TIntf<IKvEWSCalendarItem> C = NewItem();
    C->SetStartDateTime(At(2026, 3, 5, 10, 30));
    C->SetEndDateTime(At(2026, 3, 5, 11, 0));
    EXPECT_EQ(ChildText(Xml(C.get()), "Start"), HostUtcText(2026, 3, 5, 10, 30));
    EXPECT_EQ(ChildText(Xml(C.get()), "End"), HostUtcText(2026, 3, 5, 11, 0));
    // Made all day: both cut to the midnight of their days.
    C->SetIsAllDayEvent(true);
    // Start and end lie on the same day, so both fall to the same midnight. In Berlin this is
    // 2026-03-04T23:00:00Z, in New York 2026-03-05T05:00:00Z.
    EXPECT_EQ(ChildText(Xml(C.get()), "Start"), HostUtcText(2026, 3, 5, 0, 0));
    EXPECT_EQ(ChildText(Xml(C.get()), "End"), HostUtcText(2026, 3, 5, 0, 0));
    EXPECT_TRUE(SameTime(C->GetStartDateTime(), At(2026, 3, 5, 0, 0)));
    // While all day, a time is cut as it is written.
    C->SetStartDateTime(At(2026, 7, 14, 10, 30));
    C->SetEndDateTime(At(2026, 7, 15, 23, 59));
    EXPECT_EQ(ChildText(Xml(C.get()), "Start"), HostUtcText(2026, 7, 14, 0, 0));
    // 23:59 is cut down and not rounded up: the end is the midnight at which the 15th begins. In
    // Berlin that is 2026-07-14T22:00:00Z, with the summer offset of the event's day and not the
    // winter offset used for March above.
    EXPECT_EQ(ChildText(Xml(C.get()), "End"), HostUtcText(2026, 7, 15, 0, 0));
    C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    auto R = Requests();
    ASSERT_EQ(Operations(R), "CreateItem GetItem");
    EXPECT_TRUE(Has(R[0].second, "<t:Start>" + HostUtcText(2026, 7, 14, 0, 0) + "</t:Start>")) << R[0].second;
    EXPECT_TRUE(Has(R[0].second, "<t:IsAllDayEvent>true</t:IsAllDayEvent>")) << R[0].second;
    // The item was reloaded by the save, so this value has gone to UTC text and back. That is why
    // it is compared with a tolerance instead of exactly.
    EXPECT_TRUE(SameTime(C->GetStartDateTime(), At(2026, 7, 14, 0, 0)));
    // No longer all day: times go as given.
    C->SetIsAllDayEvent(false);
    // The time of day was lost when the event was cut to midnight, and switching all-day off does
    // not bring it back. It has to be set again.
    C->SetStartDateTime(At(2026, 7, 14, 10, 30));
    EXPECT_EQ(ChildText(Xml(C.get()), "Start"), HostUtcText(2026, 7, 14, 10, 30));
    // A new all-day event without times gains none.
    TIntf<IKvEWSCalendarItem> E = NewItem();
    E->SetIsAllDayEvent(true);
    EXPECT_EQ(ChildText(Xml(E.get()), "Start"), "");
    // Searches for the bare word, so a start time zone added along the way would be noticed as
    // well.
    EXPECT_FALSE(Has(Xml(E.get()), "Start")) << Xml(E.get());
  }
}

// The expected instant of each wall-clock time comes from Python's zoneinfo
// for the zone ICU names for the Windows id; an id ICU does not know takes
// the session table's base offset.
TEST_F(EWSCalendarStandIn, WallClockTimesOfAWindowsZoneBecomeTheirInstants) {
  // All rows mean 09:00 on the 15th of the month. Winter and summer rows show that the offset is
  // taken for the date: W. Europe is one hour ahead in January and two in July. AUS Eastern is
  // eleven ahead in January and so lands at 22:00 the day before; Nepal's 5:45 leaves 03:15.
  struct TCase {
    const char* Zone;
    Word Month;
    const char* Expected;
  };
  const TCase cases[] = {
      {"W. Europe Standard Time", 1, "2026-01-15T08:00:00Z"},
      {"W. Europe Standard Time", 7, "2026-07-15T07:00:00Z"},
      {"Eastern Standard Time", 7, "2026-07-15T13:00:00Z"},
      {"Eastern Standard Time", 1, "2026-01-15T14:00:00Z"},
      {"AUS Eastern Standard Time", 1, "2026-01-14T22:00:00Z"},
      {"Nepal Standard Time", 7, "2026-07-15T03:15:00Z"},
      {"Mid-Atlantic Standard Time", 7, "2026-07-15T11:00:00Z"},
  };
  // Gathers one zone and one time per row as shell arguments. They need no quotes, because neither
  // the ids ICU returns nor the times contain spaces.
  std::string LArgs;
  for (const TCase& c : cases) {
    UChar id[128];
    // ICU functions return at once when the code passed in already holds a failure, so it starts
    // anew for each row.
    UErrorCode err = U_ZERO_ERROR;
    const std::u16string w = U(c.Zone);
    // The null region asks for the zone ICU uses by default for a Windows id. An unknown id is no
    // error but gives length 0, which becomes "-" below.
    const int32_t n = ucal_getTimeZoneIDForWindowsID(reinterpret_cast<const UChar*>(w.c_str()),
                                                     static_cast<int32_t>(w.size()), nullptr, id, 128, &err);
    ASSERT_TRUE(U_SUCCESS(err)) << c.Zone;
    const std::string LIana = n ? N(String(reinterpret_cast<const char16_t*>(id), static_cast<size_t>(n))) : "-";
    // ICU does not know this id (its table has no zone for it).
    EXPECT_EQ(LIana == "-", std::string(c.Zone) == "Mid-Atlantic Standard Time") << c.Zone;
    // The month is padded to two digits, since the script parses the text as an ISO date: month 1
    // becomes "2026-01-15T09:00".
    LArgs += " " + LIana + " 2026-" + (c.Month < 10 ? "0" : "") + std::to_string(c.Month) + "-15T09:00";
  }
  // The script is passed inside double quotes on the command line, so it uses single quotes
  // throughout and nothing the shell would expand. It prints "-" for an unknown zone to keep one
  // line per row. replace(tzinfo=...) attaches the zone without moving the clock; astimezone then
  // does the conversion.
  const std::string LScript =
      "import sys\n"
      "from datetime import datetime, timezone\n"
      "from zoneinfo import ZoneInfo\n"
      "a = sys.argv[1:]\n"
      "for z, t in zip(a[::2], a[1::2]):\n"
      "    if z == '-':\n"
      "        print('-'); continue\n"
      "    w = datetime.fromisoformat(t).replace(tzinfo=ZoneInfo(z))\n"
      "    print(w.astimezone(timezone.utc).strftime('%Y-%m-%dT%H:%M:%SZ'))\n";
  // Any value but 0 will do: if the command cannot be started at all, the status stays as it is
  // and the assertion below fails.
  int status = -1;
  const std::string LOracle = RunCommand(std::string(KV_PYTHON3) + " -c \"" + LScript + "\"" + LArgs, status);
  ASSERT_EQ(status, 0) << LOracle;
  std::vector<std::string> LInstants;
  std::stringstream ss(LOracle);
  for (std::string l; std::getline(ss, l);) LInstants.push_back(l);
  // The lines are matched to the rows by position alone. The check has to stop the test, because
  // the loops below index LInstants by row.
  ASSERT_EQ(LInstants.size(), std::size(cases)) << LOracle;
  // The host's zone must have no influence on the outcome: the same expected texts apply for all
  // three. Asia/Kathmandu adds an offset that is not a whole number of hours.
  for (const char* LHost : {"", "Europe/Berlin", "Asia/Kathmandu"}) {
    std::unique_ptr<TZoneSetting> LSet(*LHost ? new TZoneSetting(LHost) : nullptr);
    Start(TServerVersion::Exchange2016);
    for (size_t i = 0; i < std::size(cases); ++i) {
      const TCase& c = cases[i];
      SCOPED_TRACE(std::string(c.Zone) + " " + std::to_string(c.Month) + " on " + LHost);
      // Checks the table itself against the oracle. The row without an ICU zone has no oracle; its
      // expected 11:00 is 09:00 plus the two hours that zone lies behind UTC.
      if (LInstants[i] != "-") {
        EXPECT_EQ(LInstants[i], c.Expected);
      }
      TIntf<IKvEWSCalendarItem> C = NewItem();
      C->SetTimezoneStartDateTime(At(2026, c.Month, 15, 9, 0), U(c.Zone));
      C->SetTimezoneEndDateTime(At(2026, c.Month, 15, 9, 0), U(c.Zone));
      const std::string x = Xml(C.get());
      EXPECT_EQ(ChildText(x, "Start"), c.Expected) << x;
      EXPECT_EQ(ChildText(x, "End"), c.Expected) << x;
      EXPECT_EQ(N(C->GetStartTimeZone()->Id()), c.Zone);
      EXPECT_EQ(N(C->GetEndTimeZone()->Id()), c.Zone);
      // The order of the schema: Start, End, then the two zones.
      EXPECT_LT(x.find("<t:End>"), x.find("<t:StartTimeZone")) << x;
      EXPECT_LT(x.find("<t:StartTimeZone"), x.find("<t:EndTimeZone")) << x;
    }
    // Saved, the item validates with both zones.
    TIntf<IKvEWSCalendarItem> C = NewItem();
    C->SetSubject(u"Zonen");
    // The two ends lie in different zones, and each is converted by its own: 09:00 in W. Europe is
    // 07:00Z and 10:00 in Eastern time is 14:00Z, both with summer time.
    C->SetTimezoneStartDateTime(At(2026, 7, 15, 9, 0), u"W. Europe Standard Time");
    C->SetTimezoneEndDateTime(At(2026, 7, 15, 10, 0), u"Eastern Standard Time");
    C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    auto R = Requests();
    ASSERT_EQ(Operations(R), "CreateItem GetItem");
    EXPECT_TRUE(Has(R[0].second, "<t:StartTimeZone Id=\"W. Europe Standard Time\" />")) << R[0].second;
    EXPECT_TRUE(Has(R[0].second, "<t:End>2026-07-15T14:00:00Z</t:End>")) << R[0].second;
  }
  // An id of another case is unknown: nothing is written.
  Start(TServerVersion::Exchange2016);
  TIntf<IKvEWSCalendarItem> C = NewItem();
  // Gives the item a start first, so that the comparison below would also notice an existing value
  // being overwritten or removed.
  C->SetStartDateTime(At(2026, 1, 15, 9, 0));
  const std::string LBefore = Xml(C.get());
  using TSetter = void (IKvEWSCalendarItem::*)(TDateTime, const String&);
  // Pointers to members let both setters run through the same checks.
  for (TSetter LSet : {&IKvEWSCalendarItem::SetTimezoneStartDateTime, &IKvEWSCalendarItem::SetTimezoneEndDateTime}) {
    // The brackets are empty because the error is raised on the client and carries no code from a
    // server answer. The lookup is case-sensitive, so a correct name in lower case is refused.
    EXPECT_EQ(Raised([&] { (C.get()->*LSet)(At(2026, 7, 15, 9, 0), u"pacific standard time"); }),
              "EEWSException: The specified TimezoneId is not valid! []");
    EXPECT_EQ(Xml(C.get()), LBefore);
  }
}

TEST_F(EWSCalendarStandIn, ASaveLeavesServerKeptPartsOutAndAsksForNoMeetingMail) {
  for (TServerVersion V : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(VersionText(V));
    Start(V);
    TIntf<IKvEWSCalendarItem> C = Put("CalendarRecurringMaster", "AAMkMaster");
    // Changed here, the four would go as changes of fields the server
    // keeps to itself.
    C->GetOrganizer()->Mailbox()->SetName(u"Olga Neu");
    // The list of changed occurrences is altered inside an existing entry, while the response
    // objects below are emptied. A save must leave out both kinds of change.
    C->GetModifiedOccurrences()->Occurrence()->GetItem(0)->SetStart_(At(2026, 3, 9, 12, 0));
    C->GetDeletedOccurrences()->DeletedOccurrence()->GetItem(0)->SetStart_(At(2026, 3, 23, 9, 30));
    KvClearChildNodes(C->GetResponseObjects()->AsElement());
    // The one change that may be sent, so the request is an update and the absence of the other
    // fields means something.
    C->SetLocation(u"Neu – 新");
    C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    auto R = Requests();
    ASSERT_EQ(Operations(R), "UpdateItem GetItem");
    // DeleteItemField is in the list because an emptied element normally becomes a deletion, as
    // the recurrence shows further down. The emptied response objects must not.
    for (const char* n : {"Organizer", "ModifiedOccurrences", "DeletedOccurrences", "ResponseObjects", "DeleteItemField"})
      EXPECT_FALSE(Has(R[0].second, n)) << n << ": " << R[0].second;
    EXPECT_TRUE(Has(R[0].second, "SendMeetingInvitationsOrCancellations=\"SendToNone\"")) << R[0].second;
    EXPECT_TRUE(Has(R[0].second, "<t:FieldURI FieldURI=\"calendar:Location\" />")) << R[0].second;
    EXPECT_EQ(N(C->GetLocation()), "Neu – 新");
    // The organizer was not merely left out of the request; the stored item still has one.
    EXPECT_TRUE(Has(Stored(C->GetID()), "<t:Organizer>"));

    // A recurrence emptied: one deletion of the field.
    KvClearChildNodes(C->GetRecurrence()->AsElement());
    C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    R = Requests();
    ASSERT_EQ(Operations(R), "UpdateItem GetItem");
    EXPECT_EQ(Count(R[0].second, "<t:DeleteItemField>"), 1u) << R[0].second;
    EXPECT_TRUE(Has(R[0].second, "<t:DeleteItemField><t:FieldURI FieldURI=\"calendar:Recurrence\" /></t:DeleteItemField>"))
        << R[0].second;
    EXPECT_FALSE(Has(R[0].second, "SetItemField")) << R[0].second;
    EXPECT_FALSE(Has(Stored(C->GetID()), "<t:Recurrence>"));
    // With the recurrence gone, the item read as a recurring master until now is reported as
    // single.
    EXPECT_EQ(C->GetCalendarItemType(), TCalendarItemType::citSingle);
    // Reading the type may have caused a request; it is dropped so that the next comparison starts
    // from an empty log.
    Requests();

    // A plain create.
    TIntf<IKvEWSCalendarItem> P = NewItem();
    P->SetSubject(u"Termin");
    P->SetStartDateTime(At(2026, 4, 1, 9, 0));
    P->SetEndDateTime(At(2026, 4, 1, 10, 0));
    // A new item has no earlier state to compare with, so the organizer has to be left out of a
    // create by a rule of its own.
    P->GetOrganizer()->Mailbox()->SetEmailAddress(u"olga@example.test");
    P->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    R = Requests();
    ASSERT_EQ(Operations(R), "CreateItem GetItem");
    EXPECT_TRUE(Has(R[0].second, "SendMeetingInvitations=\"SendToNone\"")) << R[0].second;
    // Creates and updates use different attributes for the same choice, and the shorter name is
    // the beginning of the longer. The check above is exact because it includes the equals sign;
    // this one rules out the update's attribute.
    EXPECT_FALSE(Has(R[0].second, "SendMeetingInvitationsOrCancellations")) << R[0].second;
    EXPECT_FALSE(Has(R[0].second, "Organizer")) << R[0].second;

    // With an extended property: held back below Exchange2013_SP1 and sent
    // by a second request, which asks for no mail either.
    TIntf<IKvEWSCalendarItem> X = NewItem();
    X->SetSubject(u"privat");
    X->PropertyByName(MPR_SENSITIVITY)->SetAsInteger(2);
    X->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    R = Requests();
    // Exchange2010_SP2 needs three operations and Exchange2016 two. Since the held-back property
    // goes out by an UpdateItem, that second request has to decline the meeting mail with the
    // attribute of updates.
    const bool LHeld = V < TServerVersion::Exchange2013_SP1;
    ASSERT_EQ(Operations(R), LHeld ? "CreateItem UpdateItem GetItem" : "CreateItem GetItem");
    EXPECT_TRUE(Has(R[0].second, "SendMeetingInvitations=\"SendToNone\"")) << R[0].second;
    EXPECT_EQ(Has(R[0].second, "ExtendedProperty"), !LHeld) << R[0].second;
    if (LHeld) {
      EXPECT_TRUE(Has(R[1].second, "SendMeetingInvitationsOrCancellations=\"SendToNone\"")) << R[1].second;
      EXPECT_TRUE(Has(R[1].second, "PropertyTag=\"")) << R[1].second;
    }
    // Whichever way the property was sent, the reloaded item must have it.
    EXPECT_EQ(X->PropertyByName(MPR_SENSITIVITY)->GetAsInteger(), 2);
  }
}

TEST_F(EWSCalendarStandIn, TheMeetingOperationsAreLeftToTheMeetingClass) {
  Start(TServerVersion::Exchange2016);
  TIntf<IKvEWSCalendarItem> C = NewItem();
  // The item is new and the arguments are null or arbitrary, which does not matter: each call must
  // fail before it looks at them or sends anything.
  const std::function<void()> calls[] = {
      [&] { C->SaveMeeting(TKvEWSSaveOption::soAutoResolve, TSendMeetingInvitationsOrCancellations::smiocSendOnlyToAll); },
      [&] { C->GetOccurrence(1); },
      [&] { C->GetRecurringMaster(); },
      [&] { C->ModifyRequiredAttendees(nullptr); },
      [&] { C->ModifyOptionalAttendees(nullptr); },
      [&] { C->CreateMeetingResponse(TKvEWSMeetingResponseAction::raAccept); },
  };
  for (const auto& f : calls) EXPECT_EQ(Raised(f), "EAbstractError: Abstract Error");
  EXPECT_EQ(Operations(Requests()), "");
}

// --- Meeting responses ---------------------------------------------------------

TEST_F(EWSCalendarStandIn, EachResponseReferencesTheItemWithItsChangeKeyFromExchange2013SP1) {
  struct TCase {
    TKvEWSMeetingResponseAction Action;
    const char* Element;
  };
  const TCase cases[] = {{TKvEWSMeetingResponseAction::raAccept, "AcceptItem"},
                         {TKvEWSMeetingResponseAction::raTentativelyAccept, "TentativelyAcceptItem"},
                         {TKvEWSMeetingResponseAction::raDecline, "DeclineItem"}};
  for (TServerVersion V : cVersions) {
    Start(V);
    TIntf<IKvEWSCalendarItem> C = Put("CalendarItem", "AAMkMeeting");
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Element) + " at " + VersionText(V));
      // An empty answer brings no new change key, so the item keeps "CK-AAMkMeeting" for all three
      // responses of the round. With an answer that returns the calendar item, the key would
      // change after the first and the expected reference would no longer fit.
      Server().Command({{"op", "meetingresponse"}, {"answer", "empty"}});
      TIntf<IKvEwsMeetingResponse> M = Respond(C.get(), c.Action);
      EXPECT_EQ(N(M->GetReferenceItemId()->Id()), "AAMkMeeting");
      M->Submit(TMessageDispositionType::mdbSendOnly);
      auto R = Requests();
      ASSERT_EQ(Operations(R), "CreateItem");
      const std::string LRef = V >= TServerVersion::Exchange2013_SP1
                                   ? "<t:ReferenceItemId Id=\"AAMkMeeting\" ChangeKey=\"CK-AAMkMeeting\" />"
                                   : "<t:ReferenceItemId Id=\"AAMkMeeting\" />";
      // The pattern spans the whole response element, so it also proves that a response with
      // nothing set contains its reference and nothing else.
      EXPECT_TRUE(Has(R[0].second, "<m:Items><t:" + std::string(c.Element) + ">" + LRef + "</t:" + c.Element +
                                       "></m:Items>"))
          << R[0].second;
      EXPECT_TRUE(Has(R[0].second, "MessageDisposition=\"SendOnly\"")) << R[0].second;
    }
    // Asks the server what it understood, after the three responses of this version, in the order
    // they were sent.
    const json LMade = Server().Command({{"op", "meetingresponses"}, {"take", true}})["responses"];
    ASSERT_EQ(LMade.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(LMade[i]["kind"], cases[i].Element);
      EXPECT_EQ(LMade[i]["reference"], "AAMkMeeting");
    }
  }
  // Outside the subrange nothing is made (LeakSanitizer checks at exit).
  TIntf<IKvEWSCalendarItem> C = NewItem();
  // The cast produces values that no enumerator stands for. The refusal must come when the
  // response is made, before Submit could send anything.
  for (int v : {0, 4, 255}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(Raised([&] { Respond(C.get(), static_cast<TKvEWSMeetingResponseAction>(v)); }),
              "Exception: Unsupported ResponseType");
  }
  EXPECT_EQ(Operations(Requests()), "");
}

TEST_F(EWSCalendarStandIn, SubmitSendsItsDispositionAndOnlyTheCalendarItemsIdReachesTheItem) {
  struct TCase {
    TMessageDispositionType Disposition;
    const char* Text;
    // What the server returns: "calendar" the answered item with a new change key, "message" the
    // id of the response message, "empty" no item at all.
    const char* Answer;
  };
  const TCase cases[] = {
      {TMessageDispositionType::mdbSendOnly, "SendOnly", "calendar"},
      {TMessageDispositionType::mdpSendAndSaveCopy, "SendAndSaveCopy", "calendar"},
      {TMessageDispositionType::mdpSaveOnly, "SaveOnly", "calendar"},
      {TMessageDispositionType::mdpSendAndSaveCopy, "SendAndSaveCopy", "message"},
      {TMessageDispositionType::mdbSendOnly, "SendOnly", "empty"},
  };
  for (TServerVersion V : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016})
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Text) + " answered with " + c.Answer + " at " + VersionText(V));
      Start(V);
      // Must follow Start, which resets the server and with it the chosen answer.
      Server().Command({{"op", "meetingresponse"}, {"answer", c.Answer}});
      TIntf<IKvEWSCalendarItem> C = Put("CalendarItem", "AAMkMeeting");
      TIntf<IKvEwsMeetingResponse> M = Respond(C.get(), TKvEWSMeetingResponseAction::raAccept);
      M->Submit(c.Disposition);
      auto R = Requests();
      ASSERT_EQ(Operations(R), "CreateItem");
      EXPECT_TRUE(Has(R[0].second, std::string("MessageDisposition=\"") + c.Text + "\"")) << R[0].second;
      if (std::string(c.Answer) == "calendar") {
        // The stored item's new change key, in the response and the item.
        const std::string LStored = Stored(TItemId{u"AAMkMeeting", u""});
        EXPECT_NE(N(C->GetID().ChangeKey), "CK-AAMkMeeting");
        EXPECT_TRUE(Has(LStored, "ChangeKey=\"" + N(C->GetID().ChangeKey) + "\"")) << LStored;
        EXPECT_EQ(N(M->GetID().Id), "AAMkMeeting");
        EXPECT_EQ(N(M->GetID().ChangeKey), N(C->GetID().ChangeKey));
        // The item saves with its new key.
        C->SetLocation(u"danach");
        // soNeverOverwrite makes the server refuse an update whose change key is out of date. The
        // save going through therefore proves that the item really took over the new key.
        C->SaveChanges(TKvEWSSaveOption::soNeverOverwrite);
        EXPECT_EQ(Operations(Requests()), "UpdateItem GetItem");
      } else {
        EXPECT_EQ(N(C->GetID().Id), "AAMkMeeting");
        EXPECT_EQ(N(C->GetID().ChangeKey), "CK-AAMkMeeting");
        // A message id belongs to the response and must not reach the item, whose later saves
        // would otherwise go to the wrong object. With an empty answer the response stays without
        // an id.
        EXPECT_EQ(N(M->GetID().Id), std::string(c.Answer) == "message" ? "AAMkResponse1" : "");
      }
      // Nothing stops a second call: the same request goes again.
      M->Submit(c.Disposition);
      auto R2 = Requests();
      ASSERT_EQ(Operations(R2), "CreateItem");
      // Compared from the body on, leaving the header aside. At Exchange2016 the reference
      // contains the change key, and in the "calendar" rows the item's key has changed since; the
      // equal bodies show that the reference keeps the key from when the response was made.
      EXPECT_EQ(R2[0].second.substr(R2[0].second.find("<soap:Body")), R[0].second.substr(R[0].second.find("<soap:Body")));
    }
}

TEST_F(EWSCalendarStandIn, AnErrorAnswerRaisesAndTheItemKeepsItsId) {
  // The second code names a transient error, yet Submit must not repeat the request by itself:
  // both codes end after a single CreateItem.
  for (const char* LCode : {"ErrorItemNotFound", "ErrorInternalServerTransientError"}) {
    SCOPED_TRACE(LCode);
    // Position 1 hits the first CreateItem. Loading the item uses another operation and is not
    // affected, and the second Submit is past the scripted failure.
    Start(TServerVersion::Exchange2016, json::array({{{"operation", "CreateItem"}, {"at", 1}, {"code", LCode}}}));
    TIntf<IKvEWSCalendarItem> C = Put("CalendarItem", "AAMkMeeting");
    TIntf<IKvEwsMeetingResponse> M = Respond(C.get(), TKvEWSMeetingResponseAction::raDecline);
    EXPECT_EQ(Raised([&] { M->Submit(TMessageDispositionType::mdpSendAndSaveCopy); }),
              std::string("EEWSException: Scripted failure (") + LCode + "). [" + LCode + "]");
    EXPECT_EQ(Operations(Requests()), "CreateItem");
    EXPECT_EQ(N(C->GetID().ChangeKey), "CK-AAMkMeeting");
    EXPECT_EQ(N(M->GetID().Id), "");
    // The next try goes through.
    M->Submit(TMessageDispositionType::mdpSendAndSaveCopy);
    EXPECT_NE(N(C->GetID().ChangeKey), "CK-AAMkMeeting");
  }
}

TEST_F(EWSCalendarStandIn, ProposedTimesNeedExchange2013AndGoInUTCAfterTheReference) {
  struct TCase {
    const char* Name;
    std::function<void(IKvEwsMeetingResponse*)> Call;
  };
  // The getters are in the table too: below Exchange2013 even reading a proposed time raises
  // instead of returning an empty value.
  const TCase cases[] = {
      {"GetProposedEnd", [](IKvEwsMeetingResponse* M) { M->GetProposedEnd(); }},
      {"GetProposedStart", [](IKvEwsMeetingResponse* M) { M->GetProposedStart(); }},
      {"SetProposedEnd", [](IKvEwsMeetingResponse* M) { M->SetProposedEnd(At(2026, 3, 2, 11, 0)); }},
      {"SetProposedStart", [](IKvEwsMeetingResponse* M) { M->SetProposedStart(At(2026, 3, 2, 10, 0)); }},
  };
  Start(TServerVersion::Exchange2010_SP2);
  {
    TIntf<IKvEWSCalendarItem> C = Put("CalendarItem", "AAMkMeeting");
    TIntf<IKvEwsMeetingResponse> M = Respond(C.get(), TKvEWSMeetingResponseAction::raTentativelyAccept);
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      EXPECT_EQ(Raised([&] { c.Call(M.get()); }),
                VersionError(c.Name, TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2013));
    }
    // The refused setters must leave nothing behind, so the response can still be sent and
    // contains no proposed time.
    M->Submit(TMessageDispositionType::mdbSendOnly);
    EXPECT_FALSE(Has(Requests()[0].second, "Proposed"));
  }
  for (TServerVersion V : {TServerVersion::Exchange2013, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(VersionText(V));
    Start(V);
    TIntf<IKvEWSCalendarItem> C = Put("CalendarItem", "AAMkMeeting");
    TIntf<IKvEwsMeetingResponse> M = Respond(C.get(), TKvEWSMeetingResponseAction::raTentativelyAccept);
    // The end is set first on purpose: in the request the start has to come first, whatever the
    // order of the calls.
    M->SetProposedEnd(At(2026, 3, 2, 11, 0));
    M->SetProposedStart(At(2026, 3, 2, 10, 0));
    EXPECT_TRUE(SameTime(M->GetProposedStart(), At(2026, 3, 2, 10, 0)));
    EXPECT_TRUE(SameTime(M->GetProposedEnd(), At(2026, 3, 2, 11, 0)));
    M->Submit(TMessageDispositionType::mdbSendOnly);
    auto R = Requests();
    ASSERT_EQ(Operations(R), "CreateItem");
    // The leading "/>" is the end of the reference element, so the pattern fixes that both times
    // follow it directly, start before end, and that nothing comes after them.
    EXPECT_TRUE(Has(R[0].second, "/><t:ProposedStart>" + HostUtcText(2026, 3, 2, 10, 0) + "</t:ProposedStart><t:ProposedEnd>" +
                                     HostUtcText(2026, 3, 2, 11, 0) + "</t:ProposedEnd></t:TentativelyAcceptItem>"))
        << R[0].second;
  }
}

TEST_F(EWSCalendarStandIn, SensitivityBodyRecipientsAndAttachmentsLandInSchemaOrder) {
  for (TServerVersion V : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(VersionText(V));
    Start(V);
    Server().Command({{"op", "meetingresponse"}, {"answer", "message"}});
    TIntf<IKvEWSCalendarItem> C = Put("CalendarItem", "AAMkMeeting");
    TIntf<IKvEwsMeetingResponse> M = Respond(C.get(), TKvEWSMeetingResponseAction::raAccept);
    // Set in an order of their own.
    M->GetToRecipients()->Add(u"Olga \u00D6rganizer <olga@example.test>");
    {
      TKvMemoryStream* LData = TKvMemoryStream::Create(16);
      LData->Write(
          "Gr\xC3\xBC\xC3\x9F"
          "e",
          6);
      // Writing leaves the position behind the last byte. The rewind puts the content ahead of it
      // again for whoever reads from there.
      LData->SetPosition(0);
      M->GetAttachments()->AddAttachment(u"notiz.txt", u"text/plain", LData);
      // The stream remains the test's own and is freed here, well before Submit sends the
      // attachment.
      LData->Free();
    }
    M->SetSensitivity(TSensitivityChoices::scPrivate);
    M->GetBody()->SetBodyType(TBodyType::btText);
    M->GetBody()->AsElement()->SetNodeValue(u"Ich komme \U0001F600");
    M->SetIsReadReceiptRequested(true);
    M->SetItemClass(u"IPM.Schedule.Meeting.Resp.Pos");
    M->GetCcRecipients()->Add(u"Zo\u00EB <zoe@example.test>");
    M->GetFrom()->SetEmailAddress(U(cOwner));
    EXPECT_EQ(M->GetSensitivity(), TSensitivityChoices::scPrivate);
    EXPECT_EQ(M->GetToRecipients()->Count(), 1);
    EXPECT_EQ(N(M->GetToRecipients()->GetItem(0)->GetEmailAddress()), "olga@example.test");
    // The schema prohibits the attribute on a response.
    EXPECT_EQ(Raised([&] { M->SetObjectName(u"Accept"); }), std::string("Exception: ") + N(_cKvEWSResponseObjectName));
    EXPECT_NO_THROW(M->SetObjectName(u""));
    EXPECT_EQ(N(M->GetObjectName()), "");
    M->Submit(TMessageDispositionType::mdpSendAndSaveCopy);
    auto R = Requests();
    ASSERT_EQ(Operations(R), "CreateItem");
    const std::string& b = R[0].second;
    // Each search begins at the previous hit, so the markers must occur in the order of the list
    // and not just somewhere. If one is not found, LAt stays where it was and the rest is still
    // checked.
    size_t LAt = 0;
    for (const char* e : {"<t:AcceptItem>", "<t:ItemClass>", "<t:Sensitivity>Private</t:Sensitivity>", "<t:Body BodyType=\"Text\">",
                          "<t:Attachments>", "<t:ToRecipients>", "<t:CcRecipients>", "<t:IsReadReceiptRequested>",
                          "<t:From><t:Mailbox><t:EmailAddress>owner@example.test</t:EmailAddress>", "<t:ReferenceItemId"}) {
      const size_t p = b.find(e, LAt);
      EXPECT_NE(p, std::string::npos) << e << " after " << LAt << ": " << b;
      if (p != std::string::npos) LAt = p;
    }
    EXPECT_FALSE(Has(b, "ExtendedProperty")) << b;
    EXPECT_FALSE(Has(b, "ObjectName")) << b;
    const json LMade = Server().Command({{"op", "meetingresponses"}})["responses"];
    ASSERT_EQ(LMade.size(), 1u);
    // Looks at the response as the server received it: the emoji, set as one code point above
    // U+FFFF, has to arrive as its four UTF-8 bytes.
    EXPECT_TRUE(Has(LMade[0]["xml"].get<std::string>(), "Ich komme \xF0\x9F\x98\x80"));
  }
}

TEST_F(EWSCalendarStandIn, AResponseKeepsTheItemItAnswersAlive) {
  Start(TServerVersion::Exchange2016);
  // Declared outside the block so that it outlives the item's last reference in the test.
  TIntf<IKvEwsMeetingResponse> M;
  {
    TIntf<IKvEWSCalendarItem> C = Put("CalendarItem", "AAMkMeeting");
    // Respond passes a plain pointer, so the response has to take a reference of its own. Without
    // it, the reads and the Submit after the block would work on a freed item.
    M = Respond(C.get(), TKvEWSMeetingResponseAction::raAccept);
  }
  // The item lives on in the response (AddressSanitizer would see it gone).
  EXPECT_EQ(N(M->GetReferenceItemId()->Id()), "AAMkMeeting");
  M->Submit(TMessageDispositionType::mdbSendOnly);
  EXPECT_EQ(Operations(Requests()), "CreateItem");
  EXPECT_NE(N(M->GetID().ChangeKey), "CK-AAMkMeeting");
  // Released with the response's last reference (LeakSanitizer checks at exit).
  M = nullptr;

  // Saved (and so reloaded) after the response was made, the item still
  // takes the key the answer gives.
  TIntf<IKvEWSCalendarItem> C = Put("CalendarItem", "AAMkSaved");
  // Made before the save on purpose. The save gives the item a new key and reloads its data, so a
  // response tied to the data of this moment would pass the answer's key to a copy no longer in
  // use.
  M = Respond(C.get(), TKvEWSMeetingResponseAction::raDecline);
  C->SetLocation(u"vorher");
  C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  M->Submit(TMessageDispositionType::mdpSendAndSaveCopy);
  EXPECT_EQ(Operations(Requests()), "UpdateItem GetItem CreateItem");
  // Item and store must agree on the key after the last request; otherwise the item's next save
  // would start from an outdated one.
  const std::string LStored = Stored(C->GetID());
  EXPECT_TRUE(Has(LStored, "ChangeKey=\"" + N(C->GetID().ChangeKey) + "\"")) << N(C->GetID().ChangeKey) << " " << LStored;
}

}  // namespace
