// The objects of name resolution, availability and mail tips over the
// hand-written answers and over small elements built in the tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "uKvEWSClasses.h"
#include "uKvEWSInterfaces_Results.h"
#include "uKvXMLDOM.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Set where the build defines __SANITIZE_ADDRESS__, as GCC does under AddressSanitizer. Leaks()
// tests this macro rather than the compiler, so both ways of detecting the sanitizer end in the
// same switch.
#define KV_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
// Clang announces the sanitizer through __has_feature. The test is nested in its own #if because a
// preprocessor without __has_feature could not parse the call on the #elif line.
#define KV_LEAK_CHECK 1
#endif
#endif

using namespace Korvane;

namespace {

std::string N(const String& s) { return StringToUtf8(s); }

// Takes UTF-8 bytes and hands the parser a decoded string. A leading XML declaration is cut off
// first, since its encoding would describe the bytes and not the decoded text. The rfind with
// position 0 is a starts-with test, so a "<?xml" further inside is left alone.
TIntf<IKvDOMDocument> LoadXML(const std::string& AText) {
  std::string t = AText;
  if (t.rfind("<?xml", 0) == 0) t.erase(0, t.find("?>") + 2);
  return KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(Utf8ToString(t)));
}

// Reads in binary so that the bytes, line ends included, reach LoadXML as they are on disk.
// KV_EWS_TEST_DATA has to be defined by the build as a string literal.
TIntf<IKvDOMDocument> LoadAnswer(const char* AName) {
  std::ifstream f(std::string(KV_EWS_TEST_DATA) + "/" + AName, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return LoadXML(s.str());
}

// Below the document element of ADoc.
TIntf<IKvDOMElement> At(IKvDOMDocument* ADoc, const String& APath) {
  // Matching is by local name, so paths are written without prefixes and start below the document
  // element: "Body/..." and not "Envelope/Body/...". soRaise is not among the options, which is
  // why several callers assert the result before they use it.
  return KvQueryIntf<IKvDOMElement>(ADoc->GetRootNode()->SelectSingleNode(APath, TKvDOMSelectOptions{soLocalName}));
}

TIntf<IKvDOMElement> Root(IKvDOMDocument* ADoc) { return KvQueryIntf<IKvDOMElement>(ADoc->GetRootNode()); }

const char* CTypes = "http://schemas.microsoft.com/exchange/services/2006/types";
const char* CMessages = "http://schemas.microsoft.com/exchange/services/2006/messages";

// A document element in the types namespace with ABody inside.
TIntf<IKvDOMDocument> TypesElement(const std::string& AName, const std::string& ABody,
                                   const std::string& AAttrs = "") {
  // Both prefixes are declared on the element, so ABody may mix t: and m: children. ABody and
  // AAttrs are pasted in as markup without escaping. AAttrs follows the last declaration directly
  // and must therefore begin with a blank, as in " IncludesLastItemInRange=\"1\"".
  return LoadXML("<t:" + AName + " xmlns:t=\"" + CTypes + "\" xmlns:m=\"" + CMessages + "\"" + AAttrs + ">" + ABody +
                 "</t:" + AName + ">");
}

// The class and message of what AFn raises; "nothing" when it returns.
template <class F>
std::string Raised(F AFn) {
  // Class and message come back as one string, "EListError: List index out of bounds (0)" for
  // example, so a test compares both at once. Exceptions not derived from Exception pass through
  // and fail the test in the framework.
  try {
    AFn();
  } catch (const Exception& e) {
    return N(e.ClassName()) + ": " + N(e.Message());
  }
  return "nothing";
}

// Letters that stand for themselves are quoted in the format, hence the T in quotes. The minutes
// are nn because mm is the month. Stamp goes down to the second for event times; Minute is for
// zone transitions, which are compared to the minute.
std::string Stamp(TDateTime AValue) { return N(FormatDateTime(u"yyyy-mm-dd\"T\"hh:nn:ss", AValue)); }
std::string Minute(TDateTime AValue) { return N(FormatDateTime(u"yyyy-mm-dd\"T\"hh:nn", AValue)); }

// Whether LeakSanitizer finds memory that nothing points to any more.
bool Leaks() {
#ifdef KV_LEAK_CHECK
  // The recoverable check reports and returns instead of ending the process, so it can be run at
  // the end of several tests in one program. Memory that a live pointer still reaches is no leak
  // to it, so a test has to drop its references before it asks.
  return __lsan_do_recoverable_leak_check() != 0;
#else
  // Without the sanitizer the answer is a constant, so EXPECT_FALSE(Leaks()) holds and the rest of
  // each test still counts.
  return false;
#endif
}

// Counts direct children and compares local names, so the prefix plays no part. The tests call it
// before and after a getter to see whether reading added an element to the tree.
Integer ChildCount(IKvDOMElement* AParent, const String& ALocalName) {
  Integer n = 0;
  for (Integer i = 0; i < AParent->ElementCount(); ++i)
    if (AParent->GetElements()->GetElement(Variant(i))->GetLocalName() == ALocalName) ++n;
  return n;
}

// Both paths are relative to the document element, as At expects. The tests append further steps
// or a position such as "/Resolution[1]" to them.
const char* CResolutionSet = "Body/ResolveNamesResponse/ResponseMessages/ResolveNamesResponseMessage/ResolutionSet";
const char* CFreeBusyArray = "Body/GetUserAvailabilityResponse/FreeBusyResponseArray";

}  // namespace

// --- name resolution ---------------------------------------------------------

TEST(ResolutionSet, ReadsTheAnswersMailboxesAndContacts) {
  TIntf<IKvDOMDocument> d = LoadAnswer("ResolveNamesResponse.xml");
  // The element returned by At is a temporary that ends with this statement, so the set cannot
  // rely on the caller to keep it. The set itself is reference counted and lives in a TIntf.
  TIntf<IKvEWSResolutionSet> set(New<TKvEWSResolutionSet>(At(d.get(), Utf8ToString(CResolutionSet)).get()));
  ASSERT_EQ(set->Count(), 2);
  EXPECT_TRUE(set->IncludesLastItemInRange());

  TIntf<IKvEWSResolution> r0 = set->GetItem(0);
  EXPECT_EQ(N(r0->Recipient()->Name()), "Zoë Ångström");
  EXPECT_EQ(N(r0->Recipient()->EmailAddress()), "zoe.angstrom@example.com");
  EXPECT_EQ(N(r0->Recipient()->RoutingType()), "SMTP");
  EXPECT_EQ(r0->Recipient()->MailboxType(), TMailboxType::mtMailbox);
  EXPECT_EQ(N(r0->Contact()->DisplayName()), "Zoë Ångström 𝄞");
  EXPECT_EQ(N(r0->Contact()->CompanyName()), "Müller & Söhne");
  EXPECT_EQ(N(r0->Contact()->JobTitle()), "Ingénieure");

  // The second has no contact data: an empty Contact is added, once.
  TIntf<IKvDOMElement> LSecond = At(d.get(), Utf8ToString(std::string(CResolutionSet) + "/Resolution[1]"));
  // Position 1 is the second resolution, the same one that GetItem(1) wraps below. Holding the
  // element here lets the test watch the tree while the objects work on it.
  ASSERT_TRUE(LSecond);
  // This has to be counted before the object exists, because reading changes the answer's own
  // tree: there are 0 Contact elements here and 1 once r1's contact has been read. A second
  // wrapper over the same element finds that one and adds no other.
  EXPECT_EQ(ChildCount(LSecond.get(), u"Contact"), 0);
  TIntf<IKvEWSResolution> r1 = set->GetItem(1);
  EXPECT_EQ(N(r1->Recipient()->Name()), "Team Zürich");
  EXPECT_EQ(r1->Recipient()->MailboxType(), TMailboxType::mtPublicDL);
  EXPECT_EQ(N(r1->Recipient()->ItemId()->Id()), "AAMkADQ5YjgwNGFmLTQ0ZWYtNDgwMC1hNGI3LWNiYWYzNDkyZGRhZQBGAAAAAAB=");
  EXPECT_EQ(N(r1->Recipient()->ItemId()->ChangeKey()), "EABAAAAA");
  EXPECT_EQ(N(r1->Contact()->DisplayName()), "");
  EXPECT_EQ(ChildCount(LSecond.get(), u"Contact"), 1);
  TIntf<IKvEWSResolution> again = set->GetItem(1);
  EXPECT_EQ(ChildCount(LSecond.get(), u"Contact"), 1);
  // This resolution came with a Mailbox, so wrapping it twice must not add one either.
  EXPECT_EQ(ChildCount(LSecond.get(), u"Mailbox"), 1);
  // The added element is the types namespace's, so the answer stays EWS.
  EXPECT_EQ(N(r1->Contact()->AsElement()->GetNamespaceURI()), N(r1->Recipient()->AsElement()->GetNamespaceURI()));
}

TEST(ResolutionSet, IncludesLastItemInRangeIsAnXMLBoolean) {
  struct TCase {
    const char* Attr;  // nullptr: absent
    bool Expected;
  } cases[] = {{"true", true}, {"1", true}, {"TRUE", true}, {"True", true}, {"false", false}, {"0", false}, {"", false}, {nullptr, false}};
  for (const TCase& c : cases) {
    // nullptr leaves the attribute out altogether, while "" writes it with an empty value. They
    // are separate cases that both have to read as false.
    const std::string attrs = c.Attr ? std::string(" IncludesLastItemInRange=\"") + c.Attr + "\"" : "";
    TIntf<IKvDOMDocument> d = TypesElement("ResolutionSet", "", attrs);
    TIntf<IKvEWSResolutionSet> set(New<TKvEWSResolutionSet>(Root(d.get()).get()));
    // A null character pointer must not be streamed into the message, so the absent case gets a
    // text of its own.
    EXPECT_EQ(set->IncludesLastItemInRange(), c.Expected) << (c.Attr ? c.Attr : "(absent)");
    EXPECT_EQ(set->Count(), 0);
  }
}

TEST(ResolutionSet, AHundredMatchesWithMoreOnTheServer) {
  std::string body;
  for (int i = 0; i < 100; ++i)
    body += "<t:Resolution><t:Mailbox><t:Name>N" + std::to_string(i) + "</t:Name></t:Mailbox></t:Resolution>";
  TIntf<IKvDOMDocument> d = TypesElement("ResolutionSet", body, " IncludesLastItemInRange=\"false\"");
  TIntf<IKvEWSResolutionSet> set(New<TKvEWSResolutionSet>(Root(d.get()).get()));
  // Count is the number of resolutions in the answer. The attribute that says more are on the
  // server does not change it.
  EXPECT_EQ(set->Count(), 100);
  EXPECT_FALSE(set->IncludesLastItemInRange());
  EXPECT_EQ(N(set->GetItem(0)->Recipient()->Name()), "N0");
  EXPECT_EQ(N(set->GetItem(99)->Recipient()->Name()), "N99");
  // Valid positions are 0 to 99, so 100 is the first one past the end and -1 the last one before
  // the start. The message has to repeat the position that was asked for.
  for (Integer idx : {-1, 100, 1000}) {
    EXPECT_EQ(Raised([&] { set->GetItem(idx); }), "EListError: List index out of bounds (" + std::to_string(idx) + ")");
  }
}

TEST(ResolutionSet, EveryGetItemIsANewObjectOverTheSameElement) {
  TIntf<IKvDOMDocument> d = TypesElement("ResolutionSet", "<t:Resolution><t:Mailbox/></t:Resolution>");
  TIntf<IKvEWSResolutionSet> set(New<TKvEWSResolutionSet>(Root(d.get()).get()));
  TIntf<IKvEWSResolution> a = set->GetItem(0);
  TIntf<IKvEWSResolution> b = set->GetItem(0);
  EXPECT_NE(a.get(), b.get());
  // The recipient views differ as well, so each resolution builds its own. What they share is the
  // element: the next check goes through KvDOMImplementor so that it compares the implementing
  // objects behind the two interfaces.
  EXPECT_NE(a->Recipient(), b->Recipient());
  EXPECT_EQ(KvDOMImplementor(a->Recipient()->AsElement()), KvDOMImplementor(b->Recipient()->AsElement()));
  // A resolution with only a contact gets its Mailbox first, as the schema orders them.
  TIntf<IKvDOMDocument> c = TypesElement("ResolutionSet",
                                         "<t:Resolution><t:Contact><t:DisplayName>Ünal</t:DisplayName>"
                                         "</t:Contact></t:Resolution>");
  TIntf<IKvEWSResolutionSet> onlyContact(New<TKvEWSResolutionSet>(Root(c.get()).get()));
  TIntf<IKvEWSResolution> r = onlyContact->GetItem(0);
  EXPECT_EQ(N(r->Contact()->DisplayName()), "Ünal");
  // The source has no Mailbox, so the name is empty rather than an error. The element made for it
  // has to stand before the Contact that was there already, which the checks on the first child
  // and on the count of 2 below confirm.
  EXPECT_EQ(N(r->Recipient()->Name()), "");
  TIntf<IKvDOMElement> res = Root(c.get())->FirstElement();
  EXPECT_EQ(N(res->FirstElement()->GetQualifiedName()), "t:Mailbox");
  EXPECT_EQ(res->ElementCount(), 2);
  // An empty set has no position at all.
  TIntf<IKvDOMDocument> e = TypesElement("ResolutionSet", "");
  TIntf<IKvEWSResolutionSet> empty(New<TKvEWSResolutionSet>(Root(e.get()).get()));
  EXPECT_EQ(Raised([&] { empty->GetItem(0); }), "EListError: List index out of bounds (0)");
}

TEST(ResolutionSet, AResolutionOutlivesItsSetAndTheDocument) {
  // Declared outside the block so that the set and the document are released at its end while this
  // resolution stays. The reads afterwards work only if the resolution keeps its element alive by
  // itself.
  TIntf<IKvEWSResolution> held;
  {
    TIntf<IKvDOMDocument> d = LoadAnswer("ResolveNamesResponse.xml");
    TIntf<IKvEWSResolutionSet> set(New<TKvEWSResolutionSet>(At(d.get(), Utf8ToString(CResolutionSet)).get()));
    held = set->GetItem(0);
  }
  EXPECT_EQ(N(held->Recipient()->EmailAddress()), "zoe.angstrom@example.com");
  EXPECT_EQ(N(held->Contact()->GivenName()), "Zoë");
  // Released before the leak check. While it is held, everything it refers to is reachable and
  // would not be reported, even if its release failed to free something.
  held = nullptr;
  EXPECT_FALSE(Leaks());
}

// --- calendar events -----------------------------------------------------------

namespace {

// Builds the details with all eight children, except the one named by ADrop. AOverride replaces
// single values: Details({}, "IsPrivate") writes seven children, and Details({{"IsMeeting",
// "false"}}) writes eight with one flag off.
std::string Details(const std::map<std::string, std::string>& AOverride = {}, const std::string& ADrop = "") {
  // This array fixes the order of the children. The map alone would give them sorted by name. It
  // also decides what is written, so an override under a name that is not listed here has no
  // effect.
  const char* names[] = {"ID", "Subject", "Location", "IsMeeting", "IsRecurring", "IsException", "IsReminderSet",
                         "IsPrivate"};
  std::map<std::string, std::string> v = {{"ID", "id-1"}, {"Subject", "S"}, {"Location", "L"}, {"IsMeeting", "true"}, {"IsRecurring", "true"}, {"IsException", "true"}, {"IsReminderSet", "true"}, {"IsPrivate", "true"}};
  for (const auto& [k, x] : AOverride) v[k] = x;
  std::string r = "<t:CalendarEventDetails>";
  for (const char* n : names)
    if (ADrop != n) r += std::string("<t:") + n + ">" + v[n] + "</t:" + n + ">";
  return r + "</t:CalendarEventDetails>";
}

// The inside of a CalendarEvent, without the element itself, so that callers can wrap it or put it
// into an array. ADetails is appended as ready markup. ADrop leaves out one of StartTime, EndTime
// and BusyType, and does not reach into the details.
std::string Event(const std::string& ABusyType, const std::string& ADetails = "", const std::string& ADrop = "") {
  std::string r;
  if (ADrop != "StartTime") r += "<t:StartTime>2026-07-01T08:15:00</t:StartTime>";
  if (ADrop != "EndTime") r += "<t:EndTime>2026-07-01T09:45:30</t:EndTime>";
  if (ADrop != "BusyType") r += "<t:BusyType>" + ABusyType + "</t:BusyType>";
  return r + ADetails;
}

}  // namespace

TEST(CalendarEvent, ReadsEachBusyTypeWithItsPeriod) {
  struct TCase {
    const char* Text;
    TLegacyFreeBusy Value;
  } cases[] = {{"Free", TLegacyFreeBusy::lfbFree},
               {"Tentative", TLegacyFreeBusy::lfbTentative},
               {"Busy", TLegacyFreeBusy::lfbBusy},
               {"OOF", TLegacyFreeBusy::lfbOOF},
               {"WorkingElsewhere", TLegacyFreeBusy::lfbWorkingElsewhere},
               {"NoData", TLegacyFreeBusy::lfbNoData}};
  for (const TCase& c : cases) {
    TIntf<IKvDOMDocument> d = TypesElement("CalendarEvent", Event(c.Text));
    // Events are plain objects without a reference count here, so the unique_ptr frees them
    // through TKvFreeObject. The constructor reads from the element while the temporary returned
    // by Root is still alive.
    std::unique_ptr<TKvEWSCalendarEvent, TKvFreeObject> e(New<TKvEWSCalendarEvent>(Root(d.get()).get()));
    EXPECT_EQ(e->BusyType(), c.Value) << c.Text;
    EXPECT_EQ(Stamp(e->StartTime()), "2026-07-01T08:15:00");
    EXPECT_EQ(Stamp(e->EndTime()), "2026-07-01T09:45:30");
    // Without details: nothing but the period and the busy type.
    EXPECT_FALSE(e->HasDetails());
    // Joining the three texts checks in one go that each of them is empty.
    EXPECT_EQ(N(e->ID() + e->Subject() + e->Location()), "");
    EXPECT_FALSE(e->IsMeeting() || e->IsRecurring() || e->IsException() || e->IsReminderSet() || e->IsPrivate());
  }
}

TEST(CalendarEvent, ReadsAllEightDetails) {
  TIntf<IKvDOMDocument> d = LoadAnswer("GetUserAvailabilityResponse.xml");
  TIntf<IKvDOMElement> elm = At(d.get(), Utf8ToString(std::string(CFreeBusyArray) +
                                                      "/FreeBusyResponse/FreeBusyView/CalendarEventArray/CalendarEvent"));
  ASSERT_TRUE(elm);
  std::unique_ptr<TKvEWSCalendarEvent, TKvFreeObject> e(New<TKvEWSCalendarEvent>(elm.get()));
  EXPECT_TRUE(e->HasDetails());
  EXPECT_EQ(N(e->ID()), "00000000D6E0F7B2C1A34E4F8A2B9C6D7E8F9A0B");
  EXPECT_EQ(N(e->Subject()), "Planung Café 🎉");
  EXPECT_EQ(N(e->Location()), "Besprechungsraum Größe 𝄞");
  EXPECT_TRUE(e->IsMeeting());    // "true"
  EXPECT_TRUE(e->IsRecurring());  // "1"
  EXPECT_FALSE(e->IsException());
  EXPECT_FALSE(e->IsReminderSet());  // "0"
  EXPECT_TRUE(e->IsPrivate());

  // Each flag on its own, so that no two fields are mixed up.
  const char* flags[] = {"IsMeeting", "IsRecurring", "IsException", "IsReminderSet", "IsPrivate"};
  // Each round sets one flag and leaves four off. For IsException the values read must be false,
  // false, true, false, false. If two fields were swapped, the round for either of them would
  // fail. The arrays flags and got have to list the flags in the same order.
  for (const char* f : flags) {
    std::map<std::string, std::string> v = {{"IsMeeting", "false"}, {"IsRecurring", "false"}, {"IsException", "false"}, {"IsReminderSet", "false"}, {"IsPrivate", "false"}};
    // Upper case on purpose: the flags accept "TRUE" as well as the "true" and "1" of the answer
    // above.
    v[f] = "TRUE";
    TIntf<IKvDOMDocument> x = TypesElement("CalendarEvent", Event("Busy", Details(v)));
    std::unique_ptr<TKvEWSCalendarEvent, TKvFreeObject> one(New<TKvEWSCalendarEvent>(Root(x.get()).get()));
    const bool got[] = {one->IsMeeting(), one->IsRecurring(), one->IsException(), one->IsReminderSet(),
                        one->IsPrivate()};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], std::string(flags[i]) == f) << f << " read as " << flags[i];
  }
}

TEST(CalendarEvent, AMissingRequiredChildFailsNamingIt) {
  for (const char* n : {"StartTime", "EndTime", "BusyType"}) {
    // The details are complete, so the child named by n is the one thing missing and must be the
    // one that the message names.
    TIntf<IKvDOMDocument> d = TypesElement("CalendarEvent", Event("Busy", Details(), n));
    EXPECT_EQ(Raised([&] { KvFree(New<TKvEWSCalendarEvent>(Root(d.get()).get())); }),
              std::string("EListError: There is no childelement with the name ") + n + "!");
  }
  for (const char* n : {"ID", "Subject", "Location", "IsMeeting", "IsRecurring", "IsException", "IsReminderSet",
                        "IsPrivate"}) {
    // Here the period is complete and one detail is missing. Once the details element is present
    // each of its eight children is required, whereas an event without the element is valid.
    TIntf<IKvDOMDocument> d = TypesElement("CalendarEvent", Event("Busy", Details({}, n)));
    EXPECT_EQ(Raised([&] { KvFree(New<TKvEWSCalendarEvent>(Root(d.get()).get())); }),
              std::string("EListError: There is no childelement with the name ") + n + "!");
  }
  // By now eleven constructors have failed part of the way through. KvFree never ran for them, so
  // whatever they had already allocated must have been released while the exception was passing.
  EXPECT_FALSE(Leaks());
}

TEST(CalendarEvent, ABusyTypeOutsideTheTypeIsAConversionError) {
  // "99" shows that a number is not taken as an ordinal, and "Busy " that a trailing blank is not
  // trimmed away before the name is looked up.
  for (const char* t : {"Sleeping", "99", "Busy "}) {
    TIntf<IKvDOMDocument> d = TypesElement("CalendarEvent", Event(t));
    const std::string r = Raised([&] { KvFree(New<TKvEWSCalendarEvent>(Root(d.get()).get())); });
    // rfind with position 0 compares just the beginning, so the message may go on after the part
    // given here. The raised text is printed when the check fails.
    EXPECT_EQ(r.rfind(std::string("Exception: Failed to set propertyvalue ") + t + "!\r\nFailed to get the EnumValue for " + t, 0), 0u) << r;
  }
}

TEST(CalendarEvent, SerializesItsPropertiesInDeclarationOrder) {
  TIntf<IKvDOMDocument> d = LoadAnswer("GetUserAvailabilityResponse.xml");
  TIntf<IKvDOMElement> elm = At(d.get(), Utf8ToString(std::string(CFreeBusyArray) +
                                                      "/FreeBusyResponse/FreeBusyView/CalendarEventArray/CalendarEvent"));
  std::unique_ptr<TKvEWSCalendarEvent, TKvFreeObject> e(New<TKvEWSCalendarEvent>(elm.get()));
  const std::string json = N(e->AsJSON());
  size_t at = 0;
  // JSON members start with a lower-case letter.
  for (const char* p : {"startTime", "endTime", "busyType", "hasDetails", "iD", "subject", "location", "isMeeting",
                        "isRecurring", "isException", "isReminderSet", "isPrivate"}) {
    // The search starts behind the previous hit, so a name is found only if it comes later in the
    // text. "endTime" standing before "startTime" would give npos. This checks the order without
    // fixing the values or the spacing.
    const size_t next = json.find(std::string("\"") + p + "\"", at);
    ASSERT_NE(next, std::string::npos) << p << " after " << at << " in " << json;
    at = next + 1;
  }
  // Built by the constructor without an element, so every value checked below can only come from
  // Deserialize.
  std::unique_ptr<TKvEWSCalendarEvent, TKvFreeObject> back(New<TKvEWSCalendarEvent>());
  back->Deserialize(TKvDataSerializationFormatType::JSON, e->Serialize(TKvDataSerializationFormatType::JSON));
  EXPECT_EQ(Stamp(back->StartTime()), Stamp(e->StartTime()));
  EXPECT_EQ(Stamp(back->EndTime()), Stamp(e->EndTime()));
  EXPECT_EQ(back->BusyType(), TLegacyFreeBusy::lfbBusy);
  EXPECT_TRUE(back->HasDetails());
  EXPECT_EQ(N(back->ID()), N(e->ID()));
  EXPECT_EQ(N(back->Subject()), "Planung Café 🎉");
  EXPECT_EQ(N(back->Location()), "Besprechungsraum Größe 𝄞");
  EXPECT_EQ(back->IsMeeting(), e->IsMeeting());
  EXPECT_EQ(back->IsRecurring(), e->IsRecurring());
  EXPECT_EQ(back->IsException(), e->IsException());
  EXPECT_EQ(back->IsReminderSet(), e->IsReminderSet());
  EXPECT_EQ(back->IsPrivate(), e->IsPrivate());
  // The same through the XML form.
  std::unique_ptr<TKvEWSCalendarEvent, TKvFreeObject> viaXML(New<TKvEWSCalendarEvent>());
  viaXML->Deserialize(TKvDataSerializationFormatType::XML, e->Serialize(TKvDataSerializationFormatType::XML));
  EXPECT_EQ(N(viaXML->Subject()), "Planung Café 🎉");
  EXPECT_EQ(Stamp(viaXML->EndTime()), Stamp(e->EndTime()));
}

// --- working hours -------------------------------------------------------------

namespace {

// Returns what the command wrote to standard output. AStatus receives the wait status from pclose,
// which is 0 when the command ended with exit code 0. If popen fails AStatus is left untouched, so
// the caller must start it with a value that means failure.
std::string RunCommand(const std::string& ACommand, int& AStatus) {
  std::string out;
  if (FILE* p = popen(ACommand.c_str(), "r")) {
    // fgets takes at most 511 characters at a time. Longer lines arrive in pieces and are joined
    // again by the appending loop.
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    AStatus = pclose(p);
  }
  return out;
}

std::string TimeZoneBlock(const std::string& ABias, const std::string& AStdBias, const std::string& AStdDay,
                          const std::string& ADstDay) {
  // Standard time begins on the last AStdDay of October at 03:00, daylight time on the last
  // ADstDay of March at 02:00, day order 5 meaning the last one in the month. The daylight bias is
  // fixed at -60. Callers vary the zone's bias, the bias inside StandardTime and the two day
  // names.
  return "<t:TimeZone><t:Bias>" + ABias + "</t:Bias><t:StandardTime><t:Bias>" + AStdBias +
         "</t:Bias><t:Time>03:00:00</t:Time><t:DayOrder>5</t:DayOrder><t:Month>10</t:Month><t:DayOfWeek>" + AStdDay +
         "</t:DayOfWeek></t:StandardTime><t:DaylightTime><t:Bias>-60</t:Bias><t:Time>02:00:00</t:Time>"
         "<t:DayOrder>5</t:DayOrder><t:Month>3</t:Month><t:DayOfWeek>" +
         ADstDay + "</t:DayOfWeek></t:DaylightTime></t:TimeZone>";
}

TKvEWSDayOfWeekTypes Days(std::initializer_list<TKvEWSDayOfWeekType> ADays) {
  TKvEWSDayOfWeekTypes r;
  for (TKvEWSDayOfWeekType v : ADays) r.Include(v);
  return r;
}

}  // namespace

TEST(UserWorkingHours, TransitionsAreTheZonesOwnForThisYear) {
  // Starts as a failure, since RunCommand leaves it alone when the command cannot be started.
  int status = -1;
  // The expected dates are computed by a script while the test runs, because transition dates move
  // from year to year and constants would soon be out of date.
  const std::string oracle = RunCommand(std::string(KV_PYTHON3) + " " KV_EWS_TEST_DATA
                                                                  "/../zone_transitions.py Europe/Berlin America/New_York Australia/Sydney",
                                        status);
  ASSERT_EQ(status, 0) << oracle;
  TIntf<IKvDOMDocument> d = LoadAnswer("GetUserAvailabilityResponse.xml");
  struct TCase {
    const char* Zone;
    int Response;
    Integer Bias;
  } cases[] = {{"Europe/Berlin", 0, -60}, {"America/New_York", 1, 300}, {"Australia/Sydney", 2, -600}};
  // Bias is the number of minutes added to local time to get UTC, so zones east of Greenwich have
  // a negative one: -60 for Berlin, 300 for New York, -600 for Sydney. Sydney also covers a zone
  // whose daylight time spans the turn of the year.
  for (const TCase& c : cases) {
    TIntf<IKvDOMElement> w = At(d.get(), Utf8ToString(std::string(CFreeBusyArray) + "/FreeBusyResponse[" +
                                                      std::to_string(c.Response) + "]/FreeBusyView/WorkingHours"));
    ASSERT_TRUE(w) << c.Zone;
    std::unique_ptr<TKvEWSUserWorkingHours, TKvFreeObject> h(New<TKvEWSUserWorkingHours>(w.get()));
    // Has to have the exact form of the script's output, "<zone> daylight <date> standard <date>"
    // and a line end. The line end keeps a longer date text from matching by its beginning.
    const std::string line = std::string(c.Zone) + " daylight " + Minute(h->TimeZone().DaylightDate) + " standard " +
                             Minute(h->TimeZone().StandardDate) + "\n";
    EXPECT_NE(oracle.find(line), std::string::npos) << line << "oracle:\n"
                                                    << oracle;
    EXPECT_EQ(h->TimeZone().Bias, c.Bias);
    EXPECT_EQ(h->TimeZone().DaylightBias, -60);
  }
}

TEST(UserWorkingHours, StandardTimesOwnBiasIsNotReadAndDayNamesIgnoreCase) {
  TIntf<IKvDOMDocument> a = TypesElement("WorkingHours", TimeZoneBlock("-60", "0", "Sunday", "Sunday"));
  TIntf<IKvDOMDocument> b = TypesElement("WorkingHours", TimeZoneBlock("-60", "45", "SUNDAY", "sunday"));
  std::unique_ptr<TKvEWSUserWorkingHours, TKvFreeObject> ha(New<TKvEWSUserWorkingHours>(Root(a.get()).get()));
  std::unique_ptr<TKvEWSUserWorkingHours, TKvFreeObject> hb(New<TKvEWSUserWorkingHours>(Root(b.get()).get()));
  // The second block says 45 inside StandardTime. If that value were added the bias would read
  // -15, and if it replaced the zone's own it would read 45.
  EXPECT_EQ(hb->TimeZone().Bias, -60);
  EXPECT_EQ(Minute(hb->TimeZone().StandardDate), Minute(ha->TimeZone().StandardDate));
  EXPECT_EQ(Minute(hb->TimeZone().DaylightDate), Minute(ha->TimeZone().DaylightDate));
  // Each weekday gives its own date: the last Monday .. Sunday of October.
  const char* names[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  for (int i = 0; i < 7; ++i) {
    TIntf<IKvDOMDocument> x = TypesElement("WorkingHours", TimeZoneBlock("0", "0", names[i], "Sunday"));
    std::unique_ptr<TKvEWSUserWorkingHours, TKvFreeObject> h(New<TKvEWSUserWorkingHours>(Root(x.get()).get()));
    // DayOfTheWeek counts from Monday as 1 to Sunday as 7, hence i + 1.
    EXPECT_EQ(DayOfTheWeek(h->TimeZone().StandardDate), i + 1) << names[i];
    // October has 31 days, so the last occurrence of any weekday falls on the 25th to the 31st. A
    // date before the 25th would be an earlier week.
    EXPECT_GE(std::stoi(N(FormatDateTime(u"d", h->TimeZone().StandardDate))), 25) << names[i];
  }
}

TEST(UserWorkingHours, ADayOfWeekThatNamesNoWeekdayIsAConversionError) {
  // "Weekday" is accepted in a working period, where a set of days is meant, but it gives no
  // single date for a transition. "3" shows that a day number is not accepted either.
  for (const char* t : {"Funday", "Weekday", "Day", "", "3"}) {
    // The bad name goes into one transition at a time while the other says Sunday, so each of the
    // two has to raise the error on its own.
    for (bool standard : {true, false}) {
      TIntf<IKvDOMDocument> d =
          TypesElement("WorkingHours", TimeZoneBlock("0", "0", standard ? t : "Sunday", standard ? "Sunday" : t));
      const std::string r = Raised([&] { KvFree(New<TKvEWSUserWorkingHours>(Root(d.get()).get())); });
      EXPECT_EQ(r.rfind(std::string("Exception: Failed to set propertyvalue ") + t + "!\r\nFailed to get the EnumValue for " + t, 0), 0u)
          << "\"" << t << "\": " << r;
    }
  }
}

TEST(UserWorkingHours, WorkingPeriodsInDocumentOrder) {
  TIntf<IKvDOMDocument> none = TypesElement("WorkingHours", TimeZoneBlock("0", "0", "Sunday", "Sunday"));
  std::unique_ptr<TKvEWSUserWorkingHours, TKvFreeObject> h0(New<TKvEWSUserWorkingHours>(Root(none.get()).get()));
  EXPECT_TRUE(h0->WorkingPeriods().empty());

  TIntf<IKvDOMDocument> d = LoadAnswer("GetUserAvailabilityResponse.xml");
  TIntf<IKvDOMElement> w =
      At(d.get(), Utf8ToString(std::string(CFreeBusyArray) + "/FreeBusyResponse[2]/FreeBusyView/WorkingHours"));
  std::unique_ptr<TKvEWSUserWorkingHours, TKvFreeObject> h(New<TKvEWSUserWorkingHours>(w.get()));
  using D = TKvEWSDayOfWeekType;
  // A reference into the object and not a copy, so h has to stay alive as long as p is used.
  const std::vector<TKvEWSUserWorkingPeriod>& p = h->WorkingPeriods();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_TRUE(p[0].DayOfWeek == Days({D::dowtMonday, D::dowtTuesday}));
  // Weekday and WeekendDay stay single members of the set. They are not spread out into Monday to
  // Friday or Saturday and Sunday, so code that asks for a certain day has to know about the group
  // names.
  EXPECT_TRUE(p[1].DayOfWeek == Days({D::dowtWeekday}));
  EXPECT_TRUE(p[2].DayOfWeek == Days({D::dowtWeekendDay}));
  // The times are minutes from midnight: 450 is 07:30 and 990 is 16:30, while the third period
  // runs from 600, 10:00, to 720, 12:00.
  EXPECT_EQ(p[0].StartTimeInMinutes, 450);
  EXPECT_EQ(p[0].EndTimeInMinutes, 990);
  EXPECT_EQ(p[1].StartTimeInMinutes, 480);
  EXPECT_EQ(p[1].EndTimeInMinutes, 960);
  EXPECT_EQ(p[2].StartTimeInMinutes, 600);
  EXPECT_EQ(p[2].EndTimeInMinutes, 720);

  // A period without its end fails naming it.
  TIntf<IKvDOMDocument> bad = TypesElement(
      "WorkingHours", TimeZoneBlock("0", "0", "Sunday", "Sunday") +
                          "<t:WorkingPeriodArray><t:WorkingPeriod><t:DayOfWeek>Friday</t:DayOfWeek>"
                          "<t:StartTimeInMinutes>0</t:StartTimeInMinutes></t:WorkingPeriod></t:WorkingPeriodArray>");
  // The day and the start of this period are valid, so the error can only come from the missing
  // end.
  EXPECT_EQ(Raised([&] { KvFree(New<TKvEWSUserWorkingHours>(Root(bad.get()).get())); }),
            "EListError: There is no childelement with the name EndTimeInMinutes!");
  // A day set with a name the set does not have is the conversion error.
  TIntf<IKvDOMDocument> moon = TypesElement(
      "WorkingHours", TimeZoneBlock("0", "0", "Sunday", "Sunday") +
                          "<t:WorkingPeriodArray><t:WorkingPeriod><t:DayOfWeek>Monday Moonday</t:DayOfWeek>"
                          "<t:StartTimeInMinutes>0</t:StartTimeInMinutes><t:EndTimeInMinutes>60</t:EndTimeInMinutes>"
                          "</t:WorkingPeriod></t:WorkingPeriodArray>");
  const std::string r = Raised([&] { KvFree(New<TKvEWSUserWorkingHours>(Root(moon.get()).get())); });
  // The message repeats the whole text of the element, "Monday Moonday", although Monday alone
  // would be accepted. One unknown name makes the whole set fail.
  EXPECT_EQ(r.rfind("Exception: Failed to set propertyvalue Monday Moonday!", 0), 0u) << r;
  EXPECT_FALSE(Leaks());
}

TEST(UserWorkingHours, SerializesAndReadsBackEqualValues) {
  TIntf<IKvDOMDocument> d = LoadAnswer("GetUserAvailabilityResponse.xml");
  TIntf<IKvDOMElement> w =
      At(d.get(), Utf8ToString(std::string(CFreeBusyArray) + "/FreeBusyResponse[2]/FreeBusyView/WorkingHours"));
  std::unique_ptr<TKvEWSUserWorkingHours, TKvFreeObject> h(New<TKvEWSUserWorkingHours>(w.get()));
  const std::string json = N(h->AsJSON());
  const size_t tz = json.find("\"timeZone\"");
  const size_t wp = json.find("\"workingPeriods\"");
  ASSERT_NE(tz, std::string::npos) << json;
  ASSERT_NE(wp, std::string::npos) << json;
  EXPECT_LT(tz, wp) << json;
  // A fresh object is filled in each round, so the XML form cannot pass on values left over from
  // the JSON form.
  for (auto format : {TKvDataSerializationFormatType::JSON, TKvDataSerializationFormatType::XML}) {
    std::unique_ptr<TKvEWSUserWorkingHours, TKvFreeObject> back(New<TKvEWSUserWorkingHours>());
    back->Deserialize(format, h->Serialize(format));
    EXPECT_EQ(back->TimeZone().Bias, -600);
    EXPECT_EQ(back->TimeZone().DaylightBias, -60);
    EXPECT_EQ(Minute(back->TimeZone().StandardDate), Minute(h->TimeZone().StandardDate));
    EXPECT_EQ(Minute(back->TimeZone().DaylightDate), Minute(h->TimeZone().DaylightDate));
    // An assertion and not an expectation, because the loop below indexes the vector up to 2.
    ASSERT_EQ(back->WorkingPeriods().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(back->WorkingPeriods()[i].DayOfWeek == h->WorkingPeriods()[i].DayOfWeek) << i;
      EXPECT_EQ(back->WorkingPeriods()[i].StartTimeInMinutes, h->WorkingPeriods()[i].StartTimeInMinutes);
      EXPECT_EQ(back->WorkingPeriods()[i].EndTimeInMinutes, h->WorkingPeriods()[i].EndTimeInMinutes);
    }
  }
}

// --- availability ----------------------------------------------------------------

TEST(UserAvailability, ReadsEachMailboxOfTheAnswer) {
  TIntf<IKvDOMDocument> d = LoadAnswer("GetUserAvailabilityResponse.xml");
  // Positions in paths count from 0.
  auto Response = [&](int i) {
    return At(d.get(), Utf8ToString(std::string(CFreeBusyArray) + "/FreeBusyResponse[" + std::to_string(i) + "]"));
  };
  TIntf<IKvEWSUserAvailability> berlin(New<TKvEWSUserAvailability>(u"zoë@example.com", Response(0).get()));
  // The address is the one handed to the constructor. The caller therefore has to pair each
  // requested mailbox with the response at the same position.
  EXPECT_EQ(N(berlin->GetEMail()), "zoë@example.com");
  EXPECT_EQ(N(berlin->GetError()), "NoError");
  EXPECT_FALSE(berlin->GetHasError());
  ASSERT_EQ(berlin->GetEvents()->Count(), 2);
  EXPECT_EQ(N(berlin->GetEvents()->GetItem(0)->Subject()), "Planung Café 🎉");
  EXPECT_EQ(berlin->GetEvents()->GetItem(1)->BusyType(), TLegacyFreeBusy::lfbOOF);
  EXPECT_FALSE(berlin->GetEvents()->GetItem(1)->HasDetails());
  EXPECT_EQ(Stamp(berlin->GetEvents()->GetItem(1)->StartTime()), "2026-03-03T13:00:00");
  EXPECT_EQ(berlin->GetWorkingHours()->TimeZone().Bias, -60);
  ASSERT_EQ(berlin->GetWorkingHours()->WorkingPeriods().size(), 1u);
  EXPECT_EQ(berlin->GetWorkingHours()->WorkingPeriods()[0].EndTimeInMinutes, 1020);

  // No CalendarEventArray, and an empty one: no events either way.
  for (int i : {1, 2}) {
    // Both responses are still successes: a mailbox without events gives an empty list and no
    // error.
    TIntf<IKvEWSUserAvailability> a(New<TKvEWSUserAvailability>(u"x@example.com", Response(i).get()));
    EXPECT_EQ(a->GetEvents()->Count(), 0) << i;
    EXPECT_FALSE(a->GetHasError());
  }

  // The mailbox the server could not serve: its code, nothing else.
  TIntf<IKvEWSUserAvailability> missing(New<TKvEWSUserAvailability>(u"nobody@example.com", Response(3).get()));
  EXPECT_TRUE(missing->GetHasError());
  EXPECT_EQ(N(missing->GetError()), "ErrorMailRecipientNotFound");
  EXPECT_EQ(N(missing->GetEMail()), "nobody@example.com");
  EXPECT_EQ(missing->GetEvents()->Count(), 0);
  // The object with the working hours exists even after an error, so callers need no null check.
  // It holds defaults: no periods and a bias of 0, which must not be mistaken for a real zone.
  // GetHasError tells the two apart.
  ASSERT_NE(missing->GetWorkingHours(), nullptr);
  EXPECT_TRUE(missing->GetWorkingHours()->WorkingPeriods().empty());
  EXPECT_EQ(missing->GetWorkingHours()->TimeZone().Bias, 0);
}

namespace {

std::string WorkingHours() {
  return "<t:WorkingHours>" + TimeZoneBlock("-60", "0", "Sunday", "Sunday") +
         "<t:WorkingPeriodArray/></t:WorkingHours>";
}

std::string FreeBusyResponse(const std::string& AClass, const std::string& AView) {
  // The response code is derived from the class, "C-Warning" for "Warning", so a test can tell
  // that the code was read from this very message. AView is appended as markup, and an empty one
  // leaves the response without any view.
  return "<m:ResponseMessage ResponseClass=\"" + AClass + "\"><m:ResponseCode>C-" + AClass +
         "</m:ResponseCode></m:ResponseMessage>" + AView;
}

}  // namespace

TEST(UserAvailability, HasErrorUnlessTheClassIsExactlySuccess) {
  struct TCase {
    const char* Class;
    bool HasError;
  } cases[] = {{"Success", false}, {"Warning", true}, {"Error", true}, {"success", true}};
  for (const TCase& c : cases) {
    TIntf<IKvDOMDocument> d = TypesElement(
        "FreeBusyResponse",
        FreeBusyResponse(c.Class,
                         "<m:FreeBusyView><t:FreeBusyViewType>FreeBusy</t:FreeBusyViewType>"
                         "<t:CalendarEventArray>" +
                             std::string("<t:CalendarEvent>") + Event("Tentative") +
                             "</t:CalendarEvent></t:CalendarEventArray>" + WorkingHours() +
                             "</m:FreeBusyView>"));
    TIntf<IKvEWSUserAvailability> a(New<TKvEWSUserAvailability>(u"a@example.com", Root(d.get()).get()));
    // The class is compared exactly, case included, so "success" counts as an error. The checks
    // below show that an error does not stop the reading: the one event in the view is there for
    // all four classes.
    EXPECT_EQ(a->GetHasError(), c.HasError) << c.Class;
    EXPECT_EQ(N(a->GetError()), std::string("C-") + c.Class);
    ASSERT_EQ(a->GetEvents()->Count(), 1);
    EXPECT_EQ(a->GetEvents()->GetItem(0)->BusyType(), TLegacyFreeBusy::lfbTentative);
  }
}

TEST(UserAvailability, ASuccessWithoutWorkingHoursFailsAndLeavesNothing) {
  // An event is read before the failure would be noticed if the order were
  // the other way round; neither may survive.
  TIntf<IKvDOMDocument> d = TypesElement(
      "FreeBusyResponse",
      FreeBusyResponse("Success",
                       "<m:FreeBusyView><t:FreeBusyViewType>FreeBusy</t:FreeBusyViewType>"
                       "<t:CalendarEventArray><t:CalendarEvent>" +
                           Event("Busy") + "</t:CalendarEvent></t:CalendarEventArray></m:FreeBusyView>"));
  EXPECT_EQ(Raised([&] { TIntf<IKvEWSUserAvailability>(New<TKvEWSUserAvailability>(u"a@x", Root(d.get()).get())); }),
            "EListError: There is no childelement with the name WorkingHours!");
  // A Success without any view fails the same way, naming the view.
  TIntf<IKvDOMDocument> noView = TypesElement("FreeBusyResponse", FreeBusyResponse("Success", ""));
  EXPECT_EQ(Raised([&] { New<TKvEWSUserAvailability>(u"a@x", Root(noView.get()).get()); }),
            "EListError: There is no childelement with the name FreeBusyView!");
  // A bad event after good ones: the built events and working hours go too.
  TIntf<IKvDOMDocument> badEvent = TypesElement(
      "FreeBusyResponse",
      FreeBusyResponse("Success",
                       "<m:FreeBusyView><t:FreeBusyViewType>Detailed</t:FreeBusyViewType>"
                       "<t:CalendarEventArray><t:CalendarEvent>" +
                           Event("Busy", Details()) + "</t:CalendarEvent><t:CalendarEvent>" +
                           Event("Busy", Details({}, "IsPrivate")) +
                           "</t:CalendarEvent></t:CalendarEventArray>" + WorkingHours() +
                           "</m:FreeBusyView>"));
  // The first event is complete and the working hours are present, so the failure comes from the
  // second event, at a point where finished objects already exist.
  EXPECT_EQ(Raised([&] { New<TKvEWSUserAvailability>(u"a@x", Root(badEvent.get()).get()); }),
            "EListError: There is no childelement with the name IsPrivate!");
  // One check at the end covers all three failed constructions above.
  EXPECT_FALSE(Leaks());
}

// --- mail tips -----------------------------------------------------------------

TEST(MailTips, AbsentTipsReadAsTheirDefaults) {
  // MailTips itself belongs to the messages namespace, so the text is written out here.
  // TypesElement would put the element into the types namespace.
  TIntf<IKvDOMDocument> d = LoadXML(std::string("<m:MailTips xmlns:m=\"") + CMessages + "\" xmlns:t=\"" + CTypes +
                                    "\"><t:RecipientAddress><t:EmailAddress>ø@example.com</t:EmailAddress>"
                                    "</t:RecipientAddress><t:PendingMailTips/></m:MailTips>");
  TIntf<IKvEWSMailTips> m(New<TKvEWSMailTips>(Root(d.get()).get()));
  EXPECT_EQ(N(m->GetRecipientAddress()->EmailAddress()), "ø@example.com");
  EXPECT_TRUE(m->GetPendingMailTips().IsEmpty());
  EXPECT_FALSE(m->GetMailboxFull());
  EXPECT_EQ(m->GetMaxMessageSize(), 0);
  EXPECT_EQ(N(m->GetCustomMailTip()), "");
  EXPECT_EQ(m->GetTotalMemberCount(), 0);
  EXPECT_EQ(m->GetExternalMemberCount(), 0);
  EXPECT_EQ(m->GetScope(), 0);
  EXPECT_FALSE(m->GetDeliveryRestricted() || m->GetIsModerated() || m->GetInvalidRecipient() ||
               m->GetPreferAccessibleContent());

  // OutOfOffice is created once, and the same view comes back.
  IKvDOMElement* tips = Root(d.get()).get();
  EXPECT_EQ(ChildCount(tips, u"OutOfOffice"), 0);
  // A plain pointer to a view that m owns, valid as long as m lives. Asking for it adds the
  // missing element to the answer's tree, which is why the children are counted before and after.
  // An empty reply text is then read like any other.
  TEwsOutOfOfficeMailTip* oof = m->GetOutOfOffice();
  ASSERT_NE(oof, nullptr);
  EXPECT_EQ(ChildCount(tips, u"OutOfOffice"), 1);
  EXPECT_EQ(N(oof->ReplyBody()->Message_()), "");
  EXPECT_EQ(m->GetOutOfOffice(), oof);
  EXPECT_EQ(ChildCount(tips, u"OutOfOffice"), 1);
  // Two calls give the same pointer, so this view too is kept by the object and not built anew
  // each time.
  EXPECT_EQ(m->GetRecipientSuggestions(), m->GetRecipientSuggestions());
}

TEST(MailTips, ReadsTheAnswersTips) {
  TIntf<IKvDOMDocument> d = LoadAnswer("GetMailTipsResponse.xml");
  const String base = u"Body/GetMailTipsResponse/ResponseMessages/MailTipsResponseMessageType";
  // The two messages complement each other: position 0 is a single mailbox with an absence text
  // and a size limit, position 1 a group with member counts, moderation and restricted delivery.
  TIntf<IKvEWSMailTips> first(New<TKvEWSMailTips>(At(d.get(), base + u"[0]/MailTips").get()));
  TIntf<IKvEWSMailTips> group(New<TKvEWSMailTips>(At(d.get(), base + u"[1]/MailTips").get()));
  EXPECT_EQ(N(first->GetRecipientAddress()->Name()), "Zoë Ångström");
  EXPECT_EQ(N(first->GetCustomMailTip()), "Bitte auf Deutsch schreiben – danke!");
  EXPECT_EQ(N(first->GetOutOfOffice()->ReplyBody()->Message_()), "Bin bis Montag im Urlaub 🌴");
  EXPECT_EQ(first->GetMaxMessageSize(), 36700160);
  EXPECT_FALSE(first->GetMailboxFull());
  EXPECT_EQ(group->GetTotalMemberCount(), 12);
  EXPECT_EQ(group->GetExternalMemberCount(), 3);
  EXPECT_TRUE(group->GetDeliveryRestricted());
  EXPECT_TRUE(group->GetIsModerated());
  EXPECT_EQ(group->GetScope(), 2);
  EXPECT_EQ(N(group->GetRecipientAddress()->Name()), "Team Zürich");
}

TEST(MailTips, FreesItselfAndItsViewsWithItsLastReference) {
  TIntf<IKvEWSMailTips> m;
  // Not an owning pointer. It is good until m is released at the end of the test, and nothing
  // reads it after that.
  TEwsOutOfOfficeMailTip* oof = nullptr;
  {
    TIntf<IKvDOMDocument> d = LoadAnswer("GetMailTipsResponse.xml");
    // The path has no position, so the first message is taken, the one with the absence text. The
    // document goes out of scope at the end of this block, while m was declared before it and
    // stays.
    m = TIntf<IKvEWSMailTips>(New<TKvEWSMailTips>(
        At(d.get(), u"Body/GetMailTipsResponse/ResponseMessages/MailTipsResponseMessageType/MailTips").get()));
    oof = m->GetOutOfOffice();
  }
  // The document is gone; the object's view keeps the element alive.
  EXPECT_EQ(N(oof->ReplyBody()->Message_()), "Bin bis Montag im Urlaub 🌴");
  EXPECT_EQ(N(m->GetRecipientAddress()->EmailAddress()), "zoe.angstrom@example.com");
  // The last reference. Releasing it has to free the object, its views and the elements they kept
  // alive, and the leak check that follows would report whatever remained.
  m = nullptr;
  EXPECT_FALSE(Leaks());
}
