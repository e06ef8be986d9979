// The session's operations that need no mailbox object, against the EWS
// stand-in: id conversion, availability with the local time-zone block and
// mail tips, every request validated by the stand-in.
#include <gtest/gtest.h>

#include <functional>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EWSTestSession.h"
#include "KvEwsStandIn.h"
#include "KvLogTestTools.h"
#include "KvTestZone.h"
#include "uKvEWSClasses.h"
#include "uKvEWSInterfaces_Results.h"
#include "uKvEWS_Operations_Private.h"

namespace {

using namespace Korvane;
using nlohmann::json;

// The same path serves as the session's service URL and as the key under which answers are
// scripted, so a scripted answer meets the request it is meant for.
const char* cEws = "/EWS/Exchange.asmx";

// Expected texts are narrow literals with UTF-8 bytes such as \xC3\xA9, so each library string
// passes through here before it is compared. U16 goes the other way for literals that hold more
// than ASCII.
std::string N(const String& AText) { return KvTestN(AText); }
String U16(const std::string& AText) { return Utf8ToString(AText); }

// A scripted HTTP 200 whose body comes from a named template, with AMessages as the template's
// "messages" variable. Tests that need a different envelope, status or content type write the JSON
// themselves with a "body" instead.
json Answer(const char* ATemplate, const std::string& AMessages) {
  return {{"status", 200},
          {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
          {"template", ATemplate},
          {"vars", {{"messages", AMessages}}}};
}

std::string Between(const std::string& AText, const std::string& AOpen, const std::string& AClose) {
  const size_t b = AText.find(AOpen);
  if (b == std::string::npos) return "<none>";
  // The search starts behind the opening marker, so a closing marker further up in the text can't
  // produce a negative length.
  const size_t e = AText.find(AClose, b + AOpen.size());
  if (e == std::string::npos) return "<none>";
  return AText.substr(b + AOpen.size(), e - b - AOpen.size());
}

// Returns each value the header has in the logged request, in log order. An empty vector means the
// header was not sent, and a header sent twice shows up as two values. Names are compared exactly,
// letter case included.
std::vector<std::string> Values(const json& AEntry, const std::string& AName) {
  std::vector<std::string> r;
  for (auto& h : AEntry["headers"])
    if (h[0].get<std::string>() == AName) r.push_back(h[1].get<std::string>());
  return r;
}

// One successful response message. The arguments go into the XML as they are, so callers must pass
// text that needs no escaping; non-ASCII characters are given as UTF-8 bytes.
std::string ConvertedId(const char* AFormat, const std::string& AId, const std::string& AMailbox) {
  return "<m:ConvertIdResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
         "<m:AlternateId xsi:type=\"t:AlternateIdType\" Format=\"" +
         std::string(AFormat) + "\" Id=\"" + AId + "\" Mailbox=\"" + AMailbox + "\"/></m:ConvertIdResponseMessage>";
}
// A failed message has a text and a code but no AlternateId, so there is nothing to convert at its
// position.
const std::string cMalformed =
    "<m:ConvertIdResponseMessage ResponseClass=\"Error\"><m:MessageText>Id is malformed.</m:MessageText>"
    "<m:ResponseCode>ErrorInvalidIdMalformed</m:ResponseCode><m:DescriptiveLinkKey>0</m:DescriptiveLinkKey>"
    "</m:ConvertIdResponseMessage>";

class EWSOperationsStandIn : public TKvEwsStandInTest {
 protected:
  // The session is released before the base class tears down its own part, so nothing of the
  // session outlives the fixture's environment.
  void TearDown() override {
    KvFree(S);
    TKvEwsStandInTest::TearDown();
  }
  // Logged on at AVersion with every header the factory would add known.
  void Logon(TServerVersion AVersion = TServerVersion::Exchange2016) {
    S->SetAutodiscoverEMail(u"ad@example.test");
    S->SetServiceUrl(U16(Server().URL(cEws)));
    S->SetDefaultStoreEmail(u"me@example.test");
    S->SetCurrentTimeZoneContext(u"W. Europe Standard Time");
    // The logon comes last, after the properties are set. AVersion ends up in the
    // RequestServerVersion of the requests, and the version checks of the operations go by it.
    S->FakeLogon(AVersion, U16(Server().CAFile()));
  }
  // The one logged request, which the stand-in must have found valid.
  json OneRequest() {
    // Reading with true has to empty the log as well: tests call this after each operation and
    // expect exactly one entry every time.
    json L = Server().Log(true);
    EXPECT_EQ(L.size(), 1u);
    // EXPECT_EQ only records the failure and goes on, so the empty log must be left here before
    // L[0] is used.
    if (L.empty()) return json::object();
    EXPECT_TRUE(L[0]["validated"].get<bool>());
    EXPECT_TRUE(L[0]["valid"].get<bool>()) << L[0]["errors"].dump();
    return L[0];
  }
  // The mailbox model answers the default store's identity: me@example.test.
  void Mailbox() {
    // Needed before an operation that asks for the default store's identity. The model answers
    // those lookups, which leaves the scripted answer for the operation under test.
    Server().Command({{"op", "mailboxes"},
                      {"owner", "me@example.test"},
                      {"mailboxes", {{"me@example.test", {{"name", "Me"}, {"folders", {{"inbox", {{"id", "IN-1"}}}}}}}}}});
  }
  // The GetMailTips request after the identity's three (a new default
  // store for each call), all of them valid.
  json MailTipsRequest() {
    // The identity comes first because its address goes into the GetMailTips request as SendingAs.
    // Reading with true clears all four entries, so the next call is counted from zero.
    json L = Server().Log(true);
    EXPECT_EQ(L.size(), 4u);
    // With another count the indexes below would not fit the operations, so the caller gets an
    // empty object after the recorded failure.
    if (L.size() != 4) return json::object();
    const char* ops[] = {"GetFolder", "ConvertId", "ResolveNames", "GetMailTips"};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(L[i]["operation"], ops[i]);
      EXPECT_TRUE(L[i]["valid"].get<bool>()) << L[i]["errors"].dump();
    }
    return L[3];
  }
  // The fixture owns this session and TearDown frees it. A test that frees it early must store a
  // new one at once, or TearDown would free the old pointer a second time.
  TTestLogonSession* S = New<TTestLogonSession>(nullptr);
};

// --- ConvertId --------------------------------------------------------------

TEST_F(EWSOperationsStandIn, ConvertIdGoesThroughTheSoapClientWithThreeIdsInOrder) {
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    // A new session for each version, so nothing the former version left in the session can reach
    // the second round.
    KvFree(S);
    S = New<TTestLogonSession>(nullptr);
    Logon(v);
    Server().Script(cEws, json::array({Answer("convertid-messages.xml",
                                              ConvertedId("EwsId", "AAMk1", "a@example.test") +
                                                  ConvertedId("EwsId", "AAMk2", "b@example.test") +
                                                  ConvertedId("EwsId", "AAMk\xC3\xA9\xF0\x9F\x98\x80", "c@example.test"))}));
    // Three formats and three mailboxes make a swapped or repeated entry visible. The third id
    // holds & and <, which must be escaped, and the third mailbox a character outside the BMP,
    // which takes two UTF-16 units and must come out as one four-byte UTF-8 sequence.
    const TKvEwsAlternateIds LIds = {{TIdFormat::ifHexEntryId, u"00AA", u"a@example.test"},
                                     {TIdFormat::ifEntryId, u"AQID", u"b@example.test"},
                                     {TIdFormat::ifOwaId, U16("x&y<\xC3\xA9"), U16("c\xF0\x9F\x98\x80@example.test")}};
    TIntf<IKvEwsNonEmptyArrayOfAlternateIds> R = S->ConvertId(LIds, TIdFormat::ifEwsId);
    json e = OneRequest();
    // The body is compared as text rather than parsed, so the spacing of empty elements and the
    // order of attributes count too.
    const std::string LBody = e["body"];
    EXPECT_EQ(e["operation"], "ConvertId");
    EXPECT_EQ(e["version"], N(KvEWSValueToText(v)));
    // Only its own RequestServerVersion: no zone, no impersonation, no anchor.
    EXPECT_EQ(Between(LBody, "<soap:Header>", "</soap:Header>"),
              "<t:RequestServerVersion Version=\"" + N(KvEWSValueToText(v)) + "\" />");
    // ConvertId names the mailbox in every id and needs no anchor, even though the logon set a
    // default store address.
    EXPECT_EQ(Values(e, "X-AnchorMailbox"), std::vector<std::string>{});
    EXPECT_NE(LBody.find("<m:ConvertId DestinationFormat=\"EwsId\">"), std::string::npos) << LBody;
    // The whole content of SourceIds is compared, so a fourth id or another order fails. The id
    // x&y<é must arrive as x&amp;y&lt;é.
    EXPECT_EQ(Between(LBody, "<m:SourceIds>", "</m:SourceIds>"),
              "<t:AlternateId Format=\"HexEntryId\" Id=\"00AA\" Mailbox=\"a@example.test\" />"
              "<t:AlternateId Format=\"EntryId\" Id=\"AQID\" Mailbox=\"b@example.test\" />"
              "<t:AlternateId Format=\"OwaId\" Id=\"x&amp;y&lt;\xC3\xA9\" Mailbox=\"c\xF0\x9F\x98\x80@example.test\" />");
    // The converted ids, in the answer's order.
    ASSERT_EQ(R->GetAlternateId()->Count(), 3);
    // The converted ids belong in the first of the three lists; the two public folder lists exist
    // but stay empty.
    EXPECT_EQ(R->GetAlternatePublicFolderId()->Count(), 0);
    EXPECT_EQ(R->GetAlternatePublicFolderItemId()->Count(), 0);
    const char* ids[] = {"AAMk1", "AAMk2", "AAMk\xC3\xA9\xF0\x9F\x98\x80"};
    const char* boxes[] = {"a@example.test", "b@example.test", "c@example.test"};
    // The answer's ids were scripted with the mailboxes a, b and c, so a position mix-up shows in
    // both the id and the mailbox.
    for (int i = 0; i < 3; ++i) {
      TEwsAlternateId* a = R->GetAlternateId()->GetItem(i);
      EXPECT_EQ(N(a->Id()), ids[i]);
      EXPECT_EQ(N(a->Mailbox()), boxes[i]);
      EXPECT_EQ(a->Format(), TIdFormat::ifEwsId);
    }
  }
}

// The form for a single id sends the same request with one AlternateId. The answer's element is an
// AlternateId whose xsi:type is the public folder type, and it must be counted in the AlternateId
// list all the same.
TEST_F(EWSOperationsStandIn, ConvertIdOfOneIdAndPublicFolderIdsOutliveTheAnswer) {
  Logon();
  Server().Script(
      cEws,
      json::array({Answer("convertid-messages.xml",
                          "<m:ConvertIdResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
                          "<m:AlternateId xsi:type=\"t:AlternatePublicFolderIdType\" Format=\"EwsId\" "
                          "FolderId=\"PF1\"/></m:ConvertIdResponseMessage>")}));
  // The result is held by its interface and not by the session, which is what the second half of
  // the test relies on.
  TIntf<IKvEwsNonEmptyArrayOfAlternateIds> R = S->ConvertId(TIdFormat::ifEwsLegacyId, u"LEG", u"a@example.test",
                                                            TIdFormat::ifEwsId);
  json e = OneRequest();
  EXPECT_EQ(Between(e["body"].get<std::string>(), "<m:SourceIds>", "</m:SourceIds>"),
            "<t:AlternateId Format=\"EwsLegacyId\" Id=\"LEG\" Mailbox=\"a@example.test\" />");
  // The session goes; the ids stay readable.
  KvFree(S);
  // Only there for TearDown, which frees whatever session is stored; the result R came from the
  // one just freed.
  S = New<TTestLogonSession>(nullptr);
  ASSERT_EQ(R->GetAlternateId()->Count(), 1);
  // FolderId is looked up in the element's XML, which proves that the attributes of the public
  // folder type are kept and not just those of a plain AlternateId.
  EXPECT_NE(N(R->GetAlternateId()->GetItem(0)->XML()).find("FolderId=\"PF1\""), std::string::npos)
      << N(R->GetAlternateId()->GetItem(0)->XML());
}

// The failure sits between two successes: one failed message makes the whole call raise, and the
// ids converted before it are not handed out.
TEST_F(EWSOperationsStandIn, ConvertIdRaisesTheFirstFailedMessageAndNeedsALogon) {
  Logon();
  Server().Script(cEws, json::array({Answer("convertid-messages.xml", ConvertedId("EwsId", "A1", "a@example.test") +
                                                                          cMalformed +
                                                                          ConvertedId("EwsId", "A3", "c@example.test"))}));
  const TKvEwsAlternateIds LIds = {{TIdFormat::ifEwsId, u"1", u"a@example.test"},
                                   {TIdFormat::ifEwsId, u"2", u"b@example.test"},
                                   {TIdFormat::ifEwsId, u"3", u"c@example.test"}};
  try {
    S->ConvertId(LIds, TIdFormat::ifHexEntryId);
    ADD_FAILURE() << "no exception";
  } catch (const EEWSException& e) {
    // The server's code must be available separately from the message, so callers can branch on it
    // without reading the text.
    EXPECT_EQ(N(e.EWSErrorCode()), "ErrorInvalidIdMalformed");
    // The code goes in front of the text's closing full stop: "Id is malformed." and
    // ErrorInvalidIdMalformed become "Id is malformed (ErrorInvalidIdMalformed)."
    EXPECT_EQ(N(e.Message()), "Id is malformed (ErrorInvalidIdMalformed).");
  }
  // Called for its checks and to empty the log, although the returned request is not used: the
  // failed call must still have sent one valid request.
  OneRequest();
  // An answer without ResponseMessages: the DOM's not-found error.
  Server().Script(cEws, json::array({{{"status", 200},
                                      {"headers", {{"Content-Type", "text/xml"}}},
                                      {"body",
                                       "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                                       "<m:ConvertIdResponse xmlns:m=\"urn:m\"/></s:Body></s:Envelope>"}}}));
  // This answer has HTTP status 200 and no error class, so the failure can only show up when the
  // messages are looked for in the document.
  EXPECT_THROW(S->ConvertId(LIds, TIdFormat::ifHexEntryId), EKvDomNotFound);
  OneRequest();
  // Not logged on: nothing sent.
  S->FakeLogoff();
  // The logon check must raise a plain exception. The handler for EWS errors stands first so that
  // such an error fails the test instead of passing as a general one.
  try {
    S->ConvertId(LIds, TIdFormat::ifHexEntryId);
    ADD_FAILURE() << "no exception";
  } catch (const EEWSException&) {
    ADD_FAILURE() << "an EWS error";
  } catch (const Exception& e) {
    EXPECT_EQ(N(e.Message()), "You must logon first!");
  }
  // The empty log shows that the check runs before any request is built and sent.
  EXPECT_EQ(Server().Log(true).size(), 0u);
}

// --- GetUserAvailibility ----------------------------------------------------

std::string RunCommand(const std::string& ACommand, int& AStatus) {
  // Collects the standard output of a shell command. Error output is not part of it.
  std::string out;
  // If popen fails, AStatus keeps the caller's value. Callers must therefore start it with
  // something other than 0, or a command that never ran would look like a success.
  if (FILE* p = popen(ACommand.c_str(), "r")) {
    // fgets reads at most 511 characters at a time; longer lines arrive in pieces and are joined
    // again by the appending loop.
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    // This is the wait status from pclose, which is 0 only when the command ended normally with
    // exit code 0.
    AStatus = pclose(p);
  }
  return out;
}

// "bias=B std=BIAS,TIME,ORDER,MONTH,DAY dst=..." of a request's t:TimeZone.
std::string ZoneLine(const std::string& ABody) {
  const std::string z = Between(ABody, "<t:TimeZone>", "</t:TimeZone>");
  // Reads one of the two transitions and also checks its shape. StandardTime and DaylightTime have
  // the same children, so the search must stay within the named element.
  auto Part = [&](const char* AName) {
    const std::string p = Between(z, std::string("<t:") + AName + ">", std::string("</t:") + AName + ">");
    std::string r;
    for (const char* c : {"Bias", "Time", "DayOrder", "Month", "DayOfWeek"}) {
      if (!r.empty()) r += ",";
      r += Between(p, std::string("<t:") + c + ">", std::string("</t:") + c + ">");
    }
    // The five children and nothing else, in this order.
    const std::string LExpected = "<t:Bias>" + Between(p, "<t:Bias>", "</t:Bias>") + "</t:Bias><t:Time>" +
                                  Between(p, "<t:Time>", "</t:Time>") + "</t:Time><t:DayOrder>" +
                                  Between(p, "<t:DayOrder>", "</t:DayOrder>") + "</t:DayOrder><t:Month>" +
                                  Between(p, "<t:Month>", "</t:Month>") + "</t:Month><t:DayOfWeek>" +
                                  Between(p, "<t:DayOfWeek>", "</t:DayOfWeek>") + "</t:DayOfWeek>";
    // The part is rebuilt from the five values just read and compared with the original. An
    // additional, missing or moved child leaves a difference even when all values could be found.
    EXPECT_EQ(p, LExpected) << AName;
    return r;
  };
  // The zone's own Bias is looked for only in front of StandardTime, because both transitions have
  // a Bias too. Without the cut, a block lacking its own would report the one from StandardTime.
  const std::string LBias = z.substr(0, z.find("<t:StandardTime>"));
  return LBias.substr(0, 0) + "bias=" + Between(LBias, "<t:Bias>", "</t:Bias>") + " std=" + Part("StandardTime") +
         " dst=" + Part("DaylightTime");
}


// One mailbox's answer to an availability request. AView adds a free/busy view with working hours;
// a success has to have both to be accepted, while an error may come with or without them.
std::string FreeBusy(const std::string& AClass, const std::string& ACode, bool AView) {
  std::string r = "<FreeBusyResponse><ResponseMessage ResponseClass=\"" + AClass + "\">";
  // Only failures carry a text, so a success is just its code.
  if (AClass != "Success") r += "<MessageText>No mailbox.</MessageText>";
  r += "<ResponseCode>" + ACode + "</ResponseCode></ResponseMessage>";
  if (AView)
    r += "<FreeBusyView><FreeBusyViewType xmlns=\"http://schemas.microsoft.com/exchange/services/2006/types\">"
         "FreeBusy</FreeBusyViewType><WorkingHours xmlns=\"http://schemas.microsoft.com/exchange/services/2006/types\">"
         "<TimeZone><Bias>0</Bias><StandardTime><Bias>0</Bias><Time>03:00:00</Time><DayOrder>5</DayOrder>"
         "<Month>0</Month><DayOfWeek>Sunday</DayOfWeek></StandardTime><DaylightTime><Bias>0</Bias>"
         "<Time>02:00:00</Time><DayOrder>5</DayOrder><Month>0</Month><DayOfWeek>Sunday</DayOfWeek></DaylightTime>"
         "</TimeZone><WorkingPeriodArray/></WorkingHours></FreeBusyView>";
  return r + "</FreeBusyResponse>";
}

// The middle mailbox of three answered in each shape an error takes: its
// entry has HasError and its code, and the other two keep their results.
TEST_F(EWSOperationsStandIn, AvailabilityKeepsEveryMailboxWhateverShapeAnErrorTakes) {
  const std::string LViewNoHours =
      "<FreeBusyView><FreeBusyViewType xmlns=\"http://schemas.microsoft.com/exchange/services/2006/types\">"
      "None</FreeBusyViewType></FreeBusyView>";
  // The busy event that marks the outer two mailboxes. The middle one has none, so results
  // assigned to the wrong mailbox would show in the event count.
  const std::string LEvent =
      "<CalendarEventArray xmlns=\"http://schemas.microsoft.com/exchange/services/2006/types\"><CalendarEvent>"
      "<StartTime>2026-03-02T10:00:00</StartTime><EndTime>2026-03-02T11:00:00</EndTime><BusyType>Busy</BusyType>"
      "</CalendarEvent></CalendarEventArray>";
  // Works on its own copy and puts the event in front of the view's closing tag, behind the
  // working hours. The response must have a view: without that tag find returns npos and insert
  // throws.
  auto LWithEvent = [&](std::string AResponse) {
    return AResponse.insert(AResponse.find("</FreeBusyView>"), LEvent);
  };
  // The class can be chosen independently of the code, which stays ErrorMailRecipientNotFound.
  // This allows a warning with an error's code, and further down a success whose view has no
  // working hours.
  auto LError = [](const std::string& AView, const std::string& AClass = "Error") {
    return "<FreeBusyResponse><ResponseMessage ResponseClass=\"" + AClass +
           "\"><MessageText>No mailbox.</MessageText>"
           "<ResponseCode>ErrorMailRecipientNotFound</ResponseCode></ResponseMessage>" +
           AView + "</FreeBusyResponse>";
  };
  // The name goes into the trace, so a failure tells which shape of the error it belongs to.
  const std::pair<const char*, std::string> CCases[] = {
      {"no view", FreeBusy("Error", "ErrorMailRecipientNotFound", false)},
      {"a view without working hours", LError(LViewNoHours)},
      {"a view with working hours", FreeBusy("Error", "ErrorMailRecipientNotFound", true)},
      {"a warning, a view without working hours", LError(LViewNoHours, "Warning")},
  };
  const std::vector<TKvEWSMailboxData> LBoxes = {{u"a@example.test", TKvEWSAttendeeType::attRequired, false},
                                                 {u"b@example.test", TKvEWSAttendeeType::attRequired, false},
                                                 {u"c@example.test", TKvEWSAttendeeType::attRequired, false}};
  const TDateTime LStart(EncodeDate(2026, 3, 2).Value), LEnd(EncodeDate(2026, 3, 3).Value);
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2013, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    KvFree(S);
    S = New<TTestLogonSession>(nullptr);
    Logon(v);
    // All shapes run on the same session, which also shows that an error in one answer leaves the
    // session usable for the next.
    for (const auto& [LName, LMiddle] : CCases) {
      SCOPED_TRACE(LName);
      Server().Script(cEws, json::array({Answer("availability-messages.xml",
                                                LWithEvent(FreeBusy("Success", "NoError", true)) + LMiddle +
                                                    LWithEvent(FreeBusy("Success", "NoError", true)))}));
      std::vector<TIntf<IKvEWSUserAvailability>> R = S->GetUserAvailibility(
          std::span<const TKvEWSMailboxData>(LBoxes), LStart, LEnd, 15, TKvEWSFreeBusyViewType::fbvtFreeBusy);
      OneRequest();
      // Must be an ASSERT: the entries are indexed below, and a shorter vector would be read past
      // its end.
      ASSERT_EQ(R.size(), 3u);
      EXPECT_TRUE(R[1]->GetHasError());
      // The code is read per mailbox here; no exception is raised, since one unknown recipient
      // must not cost the caller the other results.
      EXPECT_EQ(N(R[1]->GetError()), "ErrorMailRecipientNotFound");
      // An entry with an error still returns an event list and working hours that can be used,
      // both empty, so callers need no null check before they look at them.
      EXPECT_EQ(R[1]->GetEvents()->Count(), 0);
      EXPECT_EQ(R[1]->GetWorkingHours()->WorkingPeriods().size(), 0u);
      for (size_t i : {0u, 2u}) {
        EXPECT_FALSE(R[i]->GetHasError());
        EXPECT_EQ(N(R[i]->GetError()), "NoError");
        ASSERT_EQ(R[i]->GetEvents()->Count(), 1);
        EXPECT_EQ(R[i]->GetEvents()->GetItem(0)->BusyType(), TLegacyFreeBusy::lfbBusy);
      }
    }
    // A success still needs its working hours.
    Server().Script(cEws, json::array({Answer("availability-messages.xml",
                                              FreeBusy("Success", "NoError", true) +
                                                  LError(LViewNoHours, "Success") +
                                                  FreeBusy("Success", "NoError", true))}));
    // The class decides what is required: the same view was accepted as an error and as a warning
    // above, and as a success it makes the whole call raise.
    EXPECT_THROW(S->GetUserAvailibility(std::span<const TKvEWSMailboxData>(LBoxes), LStart, LEnd, 15,
                                        TKvEWSFreeBusyViewType::fbvtFreeBusy),
                 Exception);
    // The request went out and was valid, so the exception came from reading the answer and not
    // from a check beforehand.
    OneRequest();
  }
}

TEST_F(EWSOperationsStandIn, TheTimeZoneBlockIsTheLocalZonesOwnForThisYear) {
  // The zones differ in what the block must express: changes at different dates in the north, a
  // summer that spans the new year in Sydney, a half-hour offset without summer time in Kolkata,
  // and no offset at all in UTC.
  const char* zones[] = {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Kolkata", "UTC"};
  std::string LArgs;
  for (const char* z : zones) LArgs += std::string(" ") + z;
  // Starts as a failure so that a command that could not be started is not taken for one that
  // succeeded.
  int status = -1;
  // A separate Python script works out the expected blocks, one line per zone, so the session's
  // result is not checked against its own calculation.
  const std::string oracle =
      RunCommand(std::string(KV_PYTHON3) + " " KV_EWS_TESTS_DIR "/availability_timezone.py" + LArgs, status);
  ASSERT_EQ(status, 0) << oracle;
  Logon();
  for (const char* z : zones) {
    SCOPED_TRACE(z);
    // Must be in place before Now() and the calls below, because both the current date and the
    // block depend on the local zone. It lives for one pass of the loop.
    TZoneSetting LZone(z);
    // The one answer scripted here has to serve both windows of the inner loop.
    Server().Script(cEws, json::array({Answer("availability-messages.xml", FreeBusy("Success", "NoError", true))}));
    // A window in winter and one in summer: the block is the same.
    Word y, m, d;
    // The block holds the rules of the current year, so the windows are laid in that year too
    // instead of at fixed dates.
    DecodeDate(Now(), y, m, d);
    // January and July lie on opposite sides of the changes in the zones that have them, so a
    // block that depended on the window's date would differ between the two passes.
    for (double LStart : {EncodeDate(y, 1, 12).Value, EncodeDate(y, 7, 13).Value}) {
      TIntf<IKvEWSUserAvailability> R =
          S->GetUserAvailibility(TKvEWSMailboxData{u"a@example.test", TKvEWSAttendeeType::attRequired, false},
                                 TDateTime(LStart), TDateTime(LStart + 1), 30, TKvEWSFreeBusyViewType::fbvtFreeBusy);
      EXPECT_FALSE(R->GetHasError());
      json e = OneRequest();
      // The zone's name in front ties the block to its own line in the script's output. The line
      // break at the end makes the match run to the end of that line, so a value that is only the
      // beginning of a longer one doesn't pass.
      const std::string line = std::string(z) + " " + ZoneLine(e["body"]) + "\n";
      EXPECT_NE(oracle.find(line), std::string::npos) << line << "oracle:\n"
                                                      << oracle;
    }
  }
}

// Each mailbox has its own attendee type, one excludes conflicts, and the view and the interval
// are set as well, so every argument can be recognised in the request. The second half covers
// answers whose count doesn't fit the mailboxes.
TEST_F(EWSOperationsStandIn, AvailabilityOfThreeMailboxesWhoseSecondFails) {
  Logon(TServerVersion::Exchange2010_SP2);
  Server().Script(cEws, json::array({Answer("availability-messages.xml",
                                            FreeBusy("Success", "NoError", true) +
                                                FreeBusy("Error", "ErrorMailRecipientNotFound", false) +
                                                FreeBusy("Success", "NoError", true))}));
  const std::vector<TKvEWSMailboxData> LBoxes = {
      {u"a@example.test", TKvEWSAttendeeType::attOrganizer, false},
      {U16("b\xC3\xA9\xF0\x9F\x98\x80@example.test"), TKvEWSAttendeeType::attRoom, true},
      {u"c@example.test", TKvEWSAttendeeType::attResource, false}};
  // Dates are counted in days, so a time of day is a fraction that can be added: 18:00 adds 0.75
  // to the end date.
  const TDateTime LStart(EncodeDate(2026, 3, 2).Value + EncodeTime(9, 30, 0, 0).Value);
  const TDateTime LEnd(EncodeDate(2026, 3, 3).Value + EncodeTime(18, 0, 0, 0).Value);
  // Through the list form, which copies into the array form.
  std::unique_ptr<TList<TKvEWSMailboxData>, void (*)(TList<TKvEWSMailboxData>*)> LList(
      New<TList<TKvEWSMailboxData>>(), [](TList<TKvEWSMailboxData>* P) { KvFree(P); });
  // The list is made with New and so has to be released with KvFree, which the deleter does even
  // if an assertion leaves the test early.
  for (auto& b : LBoxes) LList->Add(b);
  // The call only gets the raw pointer; the list stays the test's own.
  std::vector<TIntf<IKvEWSUserAvailability>> R =
      S->GetUserAvailibility(LList.get(), LStart, LEnd, 15, TKvEWSFreeBusyViewType::fbvtDetailedMerged);
  json e = OneRequest();
  const std::string LBody = e["body"];
  // The complete array is compared, which fixes the order of the mailboxes and of the children in
  // each one.
  EXPECT_EQ(Between(LBody, "<m:MailboxDataArray>", "</m:MailboxDataArray>"),
            "<t:MailboxData><t:Email><t:Address>a@example.test</t:Address></t:Email><t:AttendeeType>Organizer"
            "</t:AttendeeType><t:ExcludeConflicts>false</t:ExcludeConflicts></t:MailboxData>"
            "<t:MailboxData><t:Email><t:Address>b\xC3\xA9\xF0\x9F\x98\x80@example.test</t:Address></t:Email>"
            "<t:AttendeeType>Room</t:AttendeeType><t:ExcludeConflicts>true</t:ExcludeConflicts></t:MailboxData>"
            "<t:MailboxData><t:Email><t:Address>c@example.test</t:Address></t:Email><t:AttendeeType>Resource"
            "</t:AttendeeType><t:ExcludeConflicts>false</t:ExcludeConflicts></t:MailboxData>");
  const std::string LOptions = Between(LBody, "<t:FreeBusyViewOptions>", "</t:FreeBusyViewOptions>");
  // Only the time up to the seconds is checked; whatever follows it in the element is left open.
  EXPECT_NE(LOptions.find("<t:StartTime>2026-03-02T09:30:00"), std::string::npos) << LOptions;
  EXPECT_NE(LOptions.find("</t:TimeWindow><t:MergedFreeBusyIntervalInMinutes>15</t:MergedFreeBusyIntervalInMinutes>"
                          "<t:RequestedView>DetailedMerged</t:RequestedView>"),
            std::string::npos)
      << LOptions;
  // The children in order: zone, mailboxes, options.
  EXPECT_LT(LBody.find("<t:TimeZone>"), LBody.find("<m:MailboxDataArray>"));
  EXPECT_LT(LBody.find("</m:MailboxDataArray>"), LBody.find("<t:FreeBusyViewOptions>"));
  ASSERT_EQ(R.size(), 3u);
  // The scripted answers contain no address at all. The results must therefore get theirs from the
  // request, by position, and the failed mailbox has one too.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(R[i]->GetEMail(), LBoxes[i].Email);
  EXPECT_FALSE(R[0]->GetHasError());
  EXPECT_TRUE(R[1]->GetHasError());
  EXPECT_EQ(N(R[1]->GetError()), "ErrorMailRecipientNotFound");
  EXPECT_FALSE(R[2]->GetHasError());
  // Two answers for three mailboxes; four for three.
  for (const std::string& m : {FreeBusy("Success", "NoError", true) + FreeBusy("Success", "NoError", true),
                               FreeBusy("Success", "NoError", true) + FreeBusy("Success", "NoError", true) +
                                   FreeBusy("Success", "NoError", true) + FreeBusy("Success", "NoError", true)}) {
    // With the counts apart, answers can no longer be matched to mailboxes by position, so neither
    // the two-answer nor the four-answer case may return a partial result.
    Server().Script(cEws, json::array({Answer("availability-messages.xml", m)}));
    try {
      S->GetUserAvailibility(std::span<const TKvEWSMailboxData>(LBoxes), LStart, LEnd, 15,
                             TKvEWSFreeBusyViewType::fbvtFreeBusy);
      ADD_FAILURE() << "no exception";
    } catch (const EEWSException& x) {
      // The text is compared literally, so a change to the wording in the session has to be made
      // here as well.
      EXPECT_EQ(N(x.Message()), "The call to GetUserAvailability dit not return info for all requested mailboxes!");
      // The code is empty because the client found the mismatch itself; all the messages in the
      // answer were successes.
      EXPECT_EQ(x.EWSErrorCode(), u"");
    }
    OneRequest();
  }
  S->FakeLogoff();
  // The form for a single mailbox has to make the same logon check, and the empty log below shows
  // that it does so before sending.
  EXPECT_THROW(S->GetUserAvailibility(LBoxes[0], LStart, LEnd, 15, TKvEWSFreeBusyViewType::fbvtNone), Exception);
  EXPECT_EQ(Server().Log(true).size(), 0u);
}

// --- GetMailTips ------------------------------------------------------------

std::string Tips(const std::string& ACode, const std::string& AInner) {
  // The class follows from the code: "NoError" gives Success and any other code gives Error.
  // AInner may be empty for a message without tips.
  return "<MailTipsResponseMessageType ResponseClass=\"" + std::string(ACode == "NoError" ? "Success" : "Error") +
         "\"><ResponseCode>" + ACode + "</ResponseCode>" + AInner + "</MailTipsResponseMessageType>";
}
// The tips for one recipient. The maximum size is the value tests use to recognise which entry
// they got back.
std::string TipsOf(const std::string& AAddress, int AMax) {
  return "<MailTips><t:RecipientAddress><t:EmailAddress>" + AAddress +
         "</t:EmailAddress><t:RoutingType>SMTP</t:RoutingType></t:RecipientAddress><t:PendingMailTips/>"
         "<t:MaxMessageSize>" +
         std::to_string(AMax) + "</t:MaxMessageSize></MailTips>";
}

// The third answer is a success without any tips, to show that it still takes its place in the
// result instead of shortening it.
TEST_F(EWSOperationsStandIn, MailTipsAreAskedAsTheDefaultStoreForEachAddressInOrder) {
  Logon();
  Mailbox();
  Server().Script(cEws, json::array({Answer("mailtips-messages.xml",
                                            Tips("NoError", TipsOf("x@example.test", 1000)) +
                                                Tips("NoError", TipsOf("y\xC3\xA9@example.test", 2000)) +
                                                Tips("NoError", ""))}));
  std::unique_ptr<TStringList, void (*)(TStringList*)> L(New<TStringList>(), [](TStringList* P) { KvFree(P); });
  L->Add(u"x@example.test");
  L->Add(U16("y\xC3\xA9@example.test"));
  L->Add(u"z@example.test");
  // One call causes four requests: three to find out who is sending and the one for the tips.
  std::vector<TIntf<IKvEWSMailTips>> R = S->GetMailTips(L.get());
  json e = MailTipsRequest();
  const std::string LBody = e["body"];
  // The sender stands before the recipients, each with its routing type, and the recipients keep
  // the order of the list.
  EXPECT_EQ(Between(LBody, "<m:GetMailTips>", "</m:GetMailTips>"),
            "<m:SendingAs><t:EmailAddress>me@example.test</t:EmailAddress><t:RoutingType>SMTP</t:RoutingType>"
            "</m:SendingAs><m:Recipients>"
            "<t:Mailbox><t:EmailAddress>x@example.test</t:EmailAddress><t:RoutingType>SMTP</t:RoutingType></t:Mailbox>"
            "<t:Mailbox><t:EmailAddress>y\xC3\xA9@example.test</t:EmailAddress><t:RoutingType>SMTP</t:RoutingType>"
            "</t:Mailbox>"
            "<t:Mailbox><t:EmailAddress>z@example.test</t:EmailAddress><t:RoutingType>SMTP</t:RoutingType></t:Mailbox>"
            "</m:Recipients><m:MailTipsRequested>All</m:MailTipsRequested>");
  // Unlike ConvertId, this operation is sent with an anchor, once and with the address of the
  // default store.
  EXPECT_EQ(Values(e, "X-AnchorMailbox"), std::vector<std::string>{"me@example.test"});
  ASSERT_EQ(R.size(), 3u);
  EXPECT_EQ(R[0]->GetMaxMessageSize(), 1000);
  // This address is read from the tips in the answer.
  EXPECT_EQ(N(R[1]->GetRecipientAddress()->EmailAddress()), "y\xC3\xA9@example.test");
  EXPECT_EQ(R[1]->GetMaxMessageSize(), 2000);
  // "NoError" without tips: empty values.
  EXPECT_EQ(R[2]->GetMaxMessageSize(), 0);
  EXPECT_EQ(R[2]->GetCustomMailTip(), u"");
  EXPECT_FALSE(R[2]->GetMailboxFull());
  EXPECT_EQ(R[2]->GetRecipientAddress()->EmailAddress(), u"");
  // The one-address form.
  Server().Script(cEws, json::array({Answer("mailtips-messages.xml", Tips("NoError", TipsOf("x@example.test", 7)))}));
  EXPECT_EQ(S->GetMailTips(u"x@example.test")->GetMaxMessageSize(), 7);
  // The second call asks for the identity again, so four requests are expected once more and not
  // just one.
  MailTipsRequest();
}

// Mail tips behave differently from availability: one failed recipient makes the whole call raise,
// even though the first one had its tips.
TEST_F(EWSOperationsStandIn, AMailTipsErrorRaisesForItsAddressAndAnEmptyListStillAsks) {
  Logon();
  Mailbox();
  Server().Script(cEws, json::array({Answer("mailtips-messages.xml", Tips("NoError", TipsOf("w@example.test", 1)) +
                                                                         Tips("ErrorMailTipsDisabled", ""))}));
  std::unique_ptr<TStringList, void (*)(TStringList*)> L(New<TStringList>(), [](TStringList* P) { KvFree(P); });
  L->Add(u"w@example.test");
  L->Add(u"x@example.test");
  try {
    S->GetMailTips(L.get());
    ADD_FAILURE() << "no exception";
  } catch (const EEWSException& e) {
    EXPECT_EQ(N(e.Message()), "Failed to get the mailtips for x@example.test! (ErrorMailTipsDisabled).");
    EXPECT_EQ(N(e.EWSErrorCode()), "ErrorMailTipsDisabled");
  }
  MailTipsRequest();
  L->Clear();
  Server().Script(cEws, json::array({Answer("mailtips-messages.xml", "")}));
  // No recipients give an empty result, but the request is still sent and its answer still read.
  EXPECT_EQ(S->GetMailTips(L.get()).size(), 0u);
  json e = MailTipsRequest();
  EXPECT_NE(e["body"].get<std::string>().find("</m:SendingAs><m:Recipients /><m:MailTipsRequested>"),
            std::string::npos)
      << e["body"];
  S->FakeLogoff();
  EXPECT_THROW(S->GetMailTips(u"x@example.test"), Exception);
  EXPECT_EQ(Server().Log(true).size(), 0u);
}

// An error of the whole operation, as a top-level message or as a SOAP
// fault whose detail carries the server's code: the caller gets that code
// and the back-off, never an empty success or an index error.
TEST_F(EWSOperationsStandIn, AnErrorOfTheWholeOperationRaisesWithTheServersCodeAndBackOff) {
  Logon();
  const std::string cM = "http://schemas.microsoft.com/exchange/services/2006/messages";
  const std::string cT = "http://schemas.microsoft.com/exchange/services/2006/types";
  // These answers can't come from the templates, because here the response element itself carries
  // the error.
  auto Envelope = [&](const std::string& AResponse) {
    return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + AResponse +
           "</s:Body></s:Envelope>";
  };
  // The top-level message of a busy server.
  auto Busy = [&](const std::string& AElement, const std::string& AClass, const std::string& AInner) {
    // The messages namespace is the default one, so the children need no prefix; only Value
    // belongs to the types and uses t:. The back-off is 5000, unlike in the fault, so the result
    // shows which of the two was read.
    return Envelope("<" + AElement + " ResponseClass=\"" + AClass + "\" xmlns=\"" + cM + "\" xmlns:t=\"" + cT +
                    "\"><MessageText>The server cannot service this request right now. Try again later.</MessageText>"
                    "<ResponseCode>ErrorServerBusy</ResponseCode><DescriptiveLinkKey>0</DescriptiveLinkKey>"
                    "<MessageXml><t:Value Name=\"BackOffMilliseconds\">5000</t:Value></MessageXml>" +
                    AInner + "</" + AElement + ">");
  };
  // The code appears twice, as the faultcode and in the detail, and the back-off only in the
  // detail. The client must look into the detail to get 297749.
  const std::string LFault = Envelope(
      "<s:Fault><faultcode xmlns:a=\"" + cT + "\">a:ErrorServerBusy</faultcode><faultstring xml:lang=\"en-US\">"
      "The server cannot service this request right now. Try again later.</faultstring><detail>"
      "<e:ResponseCode xmlns:e=\"http://schemas.microsoft.com/exchange/services/2006/errors\">ErrorServerBusy"
      "</e:ResponseCode><e:Message xmlns:e=\"http://schemas.microsoft.com/exchange/services/2006/errors\">The server "
      "cannot service this request right now. Try again later.</e:Message><t:MessageXml xmlns:t=\"" + cT +
      "\"><t:Value Name=\"BackOffMilliseconds\">297749</t:Value></t:MessageXml></detail></s:Fault>");
  // Claims success but holds no message for the address that was asked, so there is neither a
  // result nor a server code to report.
  const std::string LNoTips = Envelope("<GetMailTipsResponse ResponseClass=\"Success\" xmlns=\"" + cM +
                                       "\"><ResponseCode>NoError</ResponseCode></GetMailTipsResponse>");
  const std::vector<TKvEWSMailboxData> LBoxes = {{u"a@example.test", TKvEWSAttendeeType::attRequired, false}};
  const TDateTime LStart(EncodeDate(2026, 3, 2).Value), LEnd(EncodeDate(2026, 3, 3).Value);
  // Hides the function Tips of the namespace for the rest of this test.
  auto Tips = [&] { S->GetMailTips(u"x@example.test"); };
  // With no addresses an empty result would fit the count. Only the class of the response tells
  // that the call failed, so the count alone can't be relied on.
  auto TipsOfNone = [&] {
    std::unique_ptr<TStringList, void (*)(TStringList*)> L(New<TStringList>(), [](TStringList* P) { KvFree(P); });
    S->GetMailTips(L.get());
  };
  auto Availability = [&] {
    S->GetUserAvailibility(std::span<const TKvEWSMailboxData>(LBoxes), LStart, LEnd, 30,
                           TKvEWSFreeBusyViewType::fbvtFreeBusy);
  };
  // The same trap for availability: zero results for zero mailboxes would look right although the
  // server refused the request.
  auto AvailabilityOfNone = [&] {
    S->GetUserAvailibility(std::span<const TKvEWSMailboxData>(), LStart, LEnd, 30,
                           TKvEWSFreeBusyViewType::fbvtFreeBusy);
  };
  auto Convert = [&] { S->ConvertId(TIdFormat::ifEwsId, u"1", u"a@example.test", TIdFormat::ifHexEntryId); };
  auto Resolve = [&] { S->ResolveName(u"a", TSearchScope::scActiveDirectory); };
  struct TCase {
    const char* Name;
    // The calls are lambdas of different types, and std::function lets one table hold them all.
    std::function<void()> Call;
    int Status;
    std::string Body;
    bool MailTips;  // the default store's identity is asked first
    // "EWS code backoff" for EEWSException, "SOAP code backoff" for the
    // SOAP client's fault, else the message.
    const char* Raised;
  };
  // The mailbox model, which the mail tips need for the sender, answers
  // ResolveNames itself: that case comes before it.
  const TCase cases[] = {
      {"ResolveNames", Resolve, 200, Busy("ResolveNamesResponse", "Error", ""), false, "EWS ErrorServerBusy 5000"},
      {"mail tips of one address", Tips, 200, Busy("GetMailTipsResponse", "Error", ""), true,
       "EWS ErrorServerBusy 5000"},
      {"mail tips of no address", TipsOfNone, 200, Busy("GetMailTipsResponse", "Error", ""), true,
       "EWS ErrorServerBusy 5000"},
      {"mail tips, a success without messages", Tips, 200, LNoTips, true, "Failed to get the mailtips for x@example.test!"},
      {"availability, the response an error", Availability, 200, Busy("GetUserAvailabilityResponse", "Error", ""),
       false, "EWS ErrorServerBusy 5000"},
      {"availability of none, the response an error", AvailabilityOfNone, 200,
       Busy("GetUserAvailabilityResponse", "Error", ""), false, "EWS ErrorServerBusy 5000"},
      {"availability, an error message of its own", Availability, 200,
       Envelope("<GetUserAvailabilityResponse xmlns=\"" + cM + "\" xmlns:t=\"" + cT +
                "\"><ResponseMessage ResponseClass=\"Error\"><MessageText>Busy.</MessageText><ResponseCode>"
                "ErrorServerBusy</ResponseCode><MessageXml><t:Value Name=\"BackOffMilliseconds\">60</t:Value>"
                "</MessageXml></ResponseMessage></GetUserAvailabilityResponse>"),
       false, "EWS ErrorServerBusy 60"},
      {"ConvertId", Convert, 200, Busy("ConvertIdResponse", "Error", ""), false, "EWS ErrorServerBusy 5000"},
      {"mail tips, a fault", Tips, 500, LFault, true, "SOAP ErrorServerBusy 297749"},
      {"availability, a fault", Availability, 500, LFault, false, "SOAP ErrorServerBusy 297749"},
  };
  // The model stays in place once it is set, so it is sent only before the first case that needs
  // it.
  bool LModel = false;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Loading it any earlier would let the model answer ResolveNames instead of the scripted error
    // in the first case.
    if (c.MailTips && !LModel) {
      Mailbox();
      LModel = true;
    }
    Server().Script(cEws, json::array({{{"status", c.Status},
                                        {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
                                        {"body", c.Body}}}));
    // Keeps its value if the call returns normally, and no case expects it, so a silent success
    // fails.
    std::string LRaised = "nothing";
    try {
      c.Call();
    } catch (const EEWSException& e) {
      // An error with a server code gives, for example, "EWS ErrorServerBusy 5000". Without a code
      // only the message remains, as in the case of the success without messages.
      LRaised = e.EWSErrorCode().empty() ? N(e.Message())
                                         : "EWS " + N(e.EWSErrorCode()) + " " + std::to_string(e.BackOffMilliseconds());
    } catch (const EKvSOAPServerException& e) {
      // A fault comes as the SOAP client's own exception type; it must carry the code and the
      // back-off just like an EWS error.
      LRaised = "SOAP " + N(e.ResponseCode()) + " " + std::to_string(e.BackOffMilliseconds());
    } catch (const Exception& e) {
      // Any other exception is written with its class name, a form no row expects, so it fails and
      // says what it was.
      LRaised = N(e.ClassName()) + ": " + N(e.Message());
    }
    EXPECT_EQ(LRaised, c.Raised);
    // The number of requests differs: mail tips are preceded by the three for the identity.
    if (c.MailTips)
      MailTipsRequest();
    else
      OneRequest();
  }
}

// Operations the server's version lacks raise the version error before
// anything is sent; from their lowest version on they go out.
TEST_F(EWSOperationsStandIn, AnOperationBelowItsLowestVersionRaisesBeforeAnyRequest) {
  // The call gets the session as a parameter, because the loop replaces the session for every
  // version it tries.
  struct TCase {
    const char* Name;
    std::function<void(TTestLogonSession*)> Call;
    TServerVersion Lowest;
    std::vector<TServerVersion> Below;
    const char* Text;  // for the first of Below
    // The answer the stand-in's mailbox model does not give.
    json Scripted;
  };
  // The store's identity is listed although it is no operation of its own: it uses ConvertId
  // inside and must stop with that operation's version error. It has no scripted answer, as the
  // model covers it.
  const TCase cases[] = {
      {"mail tips", [](TTestLogonSession* S) { S->GetMailTips(u"me@example.test"); },
       TServerVersion::Exchange2010, {TServerVersion::Exchange2007, TServerVersion::Exchange2009},
       "\"GetMailTips\" is not supported by Exchange2007. This feature requires Exchange Exchange2010!",
       Answer("mailtips-messages.xml", Tips("NoError", TipsOf("me@example.test", 1)))},
      {"the session's ConvertId",
       [](TTestLogonSession* S) { S->ConvertId(TIdFormat::ifEwsId, u"IN-1", u"me@example.test", TIdFormat::ifEwsId); },
       TServerVersion::Exchange2007_SP1, {TServerVersion::Exchange2007},
       "\"ConvertId\" is not supported by Exchange2007. This feature requires Exchange Exchange2007_SP1!",
       Answer("convertid-messages.xml", ConvertedId("EwsId", "IN-1", "me@example.test"))},
      {"the store's identity", [](TTestLogonSession* S) { S->OpenMsgStore(String())->GetIdentity(); },
       TServerVersion::Exchange2007_SP1, {TServerVersion::Exchange2007},
       "\"ConvertId\" is not supported by Exchange2007. This feature requires Exchange Exchange2007_SP1!",
       json()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (size_t i = 0; i < c.Below.size(); ++i) {
      KvFree(S);
      S = New<TTestLogonSession>(nullptr);
      Logon(c.Below[i]);
      try {
        c.Call(S);
        ADD_FAILURE() << "no exception";
      } catch (const EEWSException& e) {
        ADD_FAILURE() << "an EWS error: " << N(e.Message());
      } catch (const Exception& e) {
        // The message names the server's version, so the full text fits only the first entry of
        // Below. For the others, such as Exchange2009 with mail tips, the fixed part is checked.
        if (i == 0) {
          EXPECT_EQ(N(e.Message()), c.Text);
        }
        EXPECT_NE(N(e.Message()).find("This feature requires Exchange"), std::string::npos) << N(e.Message());
      }
      // For mail tips this also means that the identity was not asked: the version check comes
      // before the three lookups.
      EXPECT_EQ(Server().Log(true).size(), 0u);
    }
    KvFree(S);
    S = New<TTestLogonSession>(nullptr);
    Logon(c.Lowest);
    Mailbox();
    // A null entry means that the mailbox model alone answers the call.
    if (!c.Scripted.is_null()) Server().Script(cEws, json::array({c.Scripted}));
    try {
      c.Call(S);
    } catch (const Exception& e) {
      // Reads the log without emptying it, because the check that follows still needs the entries.
      ADD_FAILURE() << N(e.Message()) << Server().Log(false).dump();
    }
    // Only asks for some request, because the operations need different numbers of them.
    EXPECT_FALSE(Server().Log(true).empty());
  }
}

// A server's huge text reaches an exception message or a log line only as
// its first 4096 characters and how many were left out: a response
// message's MessageText, and a 5 MiB HTML page answering the logon's probe.
TEST_F(EWSOperationsStandIn, HugeServerTextsAreCutInMessagesAndLogLines) {
  KvLogTest::TLogCapture LLog;
  // The kept text, the note, and a line's or a message's own words.
  auto Cut = [](size_t ALength) { return ALength <= 4096 + 256; };
  Logon();
  // 3 MiB are 3145728 characters. After the first 4096 are kept, the note must speak of 3141632.
  const std::string LText(3 * 1024 * 1024, 'm');
  Server().Script(cEws, json::array({Answer("convertid-messages.xml",
                                            "<m:ConvertIdResponseMessage ResponseClass=\"Error\"><m:MessageText>" +
                                                LText + "</m:MessageText><m:ResponseCode>ErrorInternalServerError"
                                                        "</m:ResponseCode></m:ConvertIdResponseMessage>")}));
  try {
    S->ConvertId(TIdFormat::ifEwsId, u"1", u"a@example.test", TIdFormat::ifHexEntryId);
    ADD_FAILURE() << "no exception";
  } catch (const EEWSException& e) {
    // The limit is 4096 plus 256, or 4352 characters, which leaves room for the note and the words
    // around the text.
    EXPECT_TRUE(Cut(e.Message().size())) << e.Message().size();
    // The code has to come after the note. If the cut were made on the finished message instead of
    // the server's text, the code at the end would be lost.
    EXPECT_NE(N(e.Message()).find("mmm... (" + std::to_string(LText.size() - 4096) + " more characters left out) "
                                  "(ErrorInternalServerError)."),
              std::string::npos)
        << N(e.Message()).substr(4000);
    EXPECT_EQ(N(e.EWSErrorCode()), "ErrorInternalServerError");
  }
  OneRequest();
  // The logon's probe answered by a page.
  KvFree(S);
  // This part needs a real logon, which FakeLogon would skip, so the session is set up by hand
  // with a user and a password.
  S = New<TTestLogonSession>(nullptr);
  // The logon must not stop at a dialog in an unattended run.
  S->SetPasswordDialog(false);
  S->Credentials()->SetUserName(u"u");
  S->Credentials()->SetPassword(u"secret");
  S->SetServiceUrl(U16(Server().URL(cEws)));
  // This setting applies to the whole process and not to one session, so it is taken back below,
  // before the checks.
  TKvHTTPTransportSession::SetProcessCAFile(U16(Server().CAFile()));
  const std::string LPage = "<html><body>" + std::string(5 * 1024 * 1024, 'p') + "</body></html>";
  Server().Script(cEws, json::array({{{"status", 200}, {"headers", {{"Content-Type", "text/html"}}}, {"body", LPage}}}));
  // Drops the lines recorded so far, so the loop further down judges only those of the logon.
  LLog.Recorder->Events.clear();
  std::string LRaised;
  try {
    S->SetActive(true);
  } catch (const Exception& e) {
    LRaised = N(e.Message());
  }
  // Reached after a failed logon too, since the exception was caught above; otherwise the setting
  // would stay for later tests.
  TKvHTTPTransportSession::SetProcessCAFile(u"");
  EXPECT_FALSE(S->Active());
  EXPECT_TRUE(Cut(LRaised.size())) << LRaised.size();
  EXPECT_NE(LRaised.find("ppp... ("), std::string::npos) << LRaised.substr(0, 100);
  // The length check alone would also pass if the page were never logged. This flag demands at
  // least one line with the note about the omitted characters.
  bool LNamed = false;
  for (const auto& e : LLog.Recorder->Events) {
    // An event's message and value are counted together, so a long text can't slip through in
    // either of them.
    EXPECT_TRUE(Cut(e.Message.size() + e.Value.size())) << e.Message.size() << " " << N(e.Message).substr(0, 100);
    LNamed = LNamed || N(e.Message).find("more characters left out") != std::string::npos;
  }
  EXPECT_TRUE(LNamed) << "no log line carries the page";
  EXPECT_GE(Server().Log(true).size(), 1u);
}

// The mailbox model answers mail tips once a mailbox has them: each address
// in order, its own tips for a known one (in any letter case), an invalid
// recipient for any other.
TEST_F(EWSOperationsStandIn, TheMailboxModelAnswersMailTipsInOrder) {
  Logon();
  // The default store's own mailbox has no tips and the second one has two, which gives a known
  // address without tips as well as one with them.
  Server().Command(
      {{"op", "mailboxes"},
       {"owner", "me@example.test"},
       {"mailboxes",
        {{"me@example.test", {{"name", "Me"}, {"folders", {{"inbox", {{"id", "IN-1"}}}}}}},
         {"z\xC3\xB6@example.test",
          {{"name", "Z\xC3\xB6"}, {"mailtips", {{"MaxMessageSize", 36700160}, {"CustomMailTip", "Away \xF0\x9F\x8C\xB4 & back <Monday>"}}}}}}}});
  std::unique_ptr<TStringList, void (*)(TStringList*)> L(New<TStringList>(), [](TStringList* P) { KvFree(P); });
  L->Add(u"nobody@example.test");
  // The model knows this address with a small z. Only the ASCII letter differs; the ö is the same
  // character in both.
  L->Add(U16("Z\xC3\xB6@example.test"));
  L->Add(u"me@example.test");
  // No answer is scripted in this test, so the model answers the mail tips request along with the
  // three for the identity.
  std::vector<TIntf<IKvEWSMailTips>> R = S->GetMailTips(L.get());
  MailTipsRequest();
  ASSERT_EQ(R.size(), 3u);
  EXPECT_EQ(N(R[0]->GetRecipientAddress()->EmailAddress()), "nobody@example.test");
  // An unknown address is reported in its tips and does not raise, unlike a message with an error
  // code.
  EXPECT_TRUE(R[0]->GetInvalidRecipient());
  // The address comes back in the letter case of the request and not in that of the model.
  EXPECT_EQ(N(R[1]->GetRecipientAddress()->EmailAddress()), "Z\xC3\xB6@example.test");
  EXPECT_FALSE(R[1]->GetInvalidRecipient());
  // 36700160 is 35 times 1024 times 1024, a size that must come through unchanged as a number.
  EXPECT_EQ(R[1]->GetMaxMessageSize(), 36700160);
  // The characters &, < and > must be escaped in the answer and restored by the client, next to
  // one outside the BMP.
  EXPECT_EQ(N(R[1]->GetCustomMailTip()), "Away \xF0\x9F\x8C\xB4 & back <Monday>");
  EXPECT_FALSE(R[2]->GetInvalidRecipient());
  // A known address without tips gives 0 and an empty text; only the InvalidRecipient flag tells
  // it from an unknown one.
  EXPECT_EQ(R[2]->GetMaxMessageSize(), 0);
  EXPECT_EQ(N(R[2]->GetCustomMailTip()), "");
}

}  // namespace
