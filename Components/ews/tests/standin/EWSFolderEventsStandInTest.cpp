// The folder-events component against the stand-in: folders of the
// stand-in's mailboxes subscribed, Start's Subscribe requests (every one
// validated), the events of the streamed answers at the handlers on the
// listener threads or the main thread, restarts, failures, and the
// component's end while it listens.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EWSItemStandIn.h"
#include "EWSNotificationsFixture.h"
#include "WinNet.h"
#include "uKvDateTimeUtils.h"
#include "uKvEWSMsgStore.h"
#include "uKvEWSNotificationsEx.h"
#include "uKvSOAPClient.h"

namespace Korvane {

// A session whose SOAP clients, once asked to, offer no HTTP client: as a
// client being designed does.
class TNoHTTPIntfSession : public TTestLogonSession {
 public:
  KV_CLASS(TNoHTTPIntfSession, TTestLogonSession, u"EWSFolderEventsStandInTest")
  using TTestLogonSession::TTestLogonSession;
  // NoHTTPIntf is read at each call, so a test can build folders and subscriptions with working
  // clients and set the flag just before Start. From then on each new client gets no HTTP client
  // and is marked as designing.
  TKvSOAPClient* CreateSOAPClient(IKvHTTPClient* AHTTPClient) override {
    TKvSOAPClient* R = TTestLogonSession::CreateSOAPClient(NoHTTPIntf ? nullptr : AHTTPClient);
    if (NoHTTPIntf) R->SetDesigning(true);
    return R;
  }
  // False by default, so the session behaves like its base class until a test asks otherwise. The
  // anchor fixture can therefore use this class for every test.
  bool NoHTTPIntf = false;
};

// The component's listener with room to connect on a busy machine.
class TFolderEventsListener : public TKvEWSGetEvents {
 public:
  KV_CLASS(TFolderEventsListener, TKvEWSGetEvents, u"EWSFolderEventsStandInTest")
  using TKvEWSGetEvents::TKvEWSGetEvents;
  // The base class sets up the client first, so the two values written here are the ones that
  // stay. The other timeouts remain as the base left them.
  void InitializeHTTPClient(IKvHTTPClient* AClient) override {
    TKvEWSGetEvents::InitializeHTTPClient(AClient);
    AClient->GetTimeOuts()->SetConnectTimeOut(60000);
    AClient->GetTimeOuts()->SetSendTimeOut(60000);
  }
};

}  // namespace Korvane

namespace {

using namespace Korvane;
using nlohmann::json;

std::string N(const String& AText) { return KvTestN(AText); }
String U(const std::string& AText) { return Utf8ToString(AText); }
// A plain substring search with no XML parsing. The expected text must match the request as it is
// written, including prefixes and attribute order.
bool Has(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }
// Joins both parts with a slash, so an item I-1 with change key ck reads "I-1/ck". A lost change
// key shows up as a failed comparison.
std::string IdText(const TItemId& AId) { return N(AId.Id) + "/" + N(AId.ChangeKey); }

const std::string cOwner = "owner@example.test";
// Stamp() builds the same moment from numbers (2024, 3, 5 and 10, 30, 15). Change both together,
// or every logged line shows a number instead of "stamp".
const char* const cStamp = "2024-03-05T10:30:15Z";

// What the handlers heard, a line each, in the order they were called.
class TEventLog {
 public:
  // Handlers may call this from several listener threads at once, so the line is added and the
  // waiters are woken under the lock.
  void Add(const std::string& ALine) {
    std::lock_guard L(FLock);
    FLines.push_back(ALine);
    FChanged.notify_all();
  }
  // Returns true as soon as at least ACount lines exist, including lines that came before the
  // call, and false when the time runs out. More lines than asked for also count, so tests compare
  // Lines() afterwards.
  bool Await(size_t ACount, int ASeconds = 30) {
    std::unique_lock L(FLock);
    return FChanged.wait_for(L, std::chrono::seconds(ASeconds), [&] { return FLines.size() >= ACount; });
  }
  // Returns a copy made under the lock, so the caller can sort or compare it while handlers go on
  // adding lines.
  std::vector<std::string> Lines() {
    std::lock_guard L(FLock);
    return FLines;
  }
  // Needed where one test runs several cases on the same log. Await counts all lines held, so old
  // ones would satisfy it too early.
  void Clear() {
    std::lock_guard L(FLock);
    FLines.clear();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FLines;
};

// Counts the polls the listeners ended (each chooses a wait after it).
class TPollCount {
 public:
  void Add() {
    std::lock_guard L(FLock);
    ++FCount;
    FChanged.notify_all();
  }
  // The count is never reset within a test, so Await(1) means one poll since the test began, not
  // one since the last start. With two listeners, Await(2) does not tell which of them ended a
  // poll.
  bool Await(int ACount, int ASeconds = 30) {
    std::unique_lock L(FLock);
    return FChanged.wait_for(L, std::chrono::seconds(ASeconds), [&] { return FCount >= ACount; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FCount = 0;
};

// Holds one session and one component per test. The sessions and the component are raw pointers
// freed in TearDown, while folders and stores are held through interface references. The
// component's handlers capture the fixture and use its log and names, so the component has to be
// gone before those members are.
class EWSFolderEventsStandIn : public TKvEwsStandInTest {
 protected:
  void SetUp() override {
    TKvEwsStandInTest::SetUp();
    // This setting is process-wide, not per session. TearDown puts it back to empty so that it
    // does not reach the next test.
    TKvHTTPTransportSession::SetProcessCAFile(U(Server().CAFile()));
    Server().Command({{"op", "streaming"}});
    // Gives three mailboxes an inbox and a drafts folder each, with ids built from the short name:
    // b gets F-b-inbox and F-b-drafts. Events in the tests must name these ids as their parent to
    // reach a subscribed folder.
    json m = json::object();
    for (const char* a : {"owner", "b", "c"})
      m[std::string(a) + "@example.test"] = {
          {"name", a},
          {"folders", {{"inbox", {{"id", std::string("F-") + a + "-inbox"}}},
                       {"drafts", {{"id", std::string("F-") + a + "-drafts"}}}}}};
    Server().Command({{"op", "mailboxes"}, {"mailboxes", m}, {"owner", cOwner}});
    S = NewSession();
    Events = New<TKvEWSSingleStoreFolderEvents>(nullptr);
  }
  void TearDown() override {
    // The component goes first because ending its listeners and subscriptions needs a working
    // session. Folder references, then stores, then sessions follow, so each is released before
    // what it was made from.
    KvFree(Events);
    Events = nullptr;
    Folders.clear();
    Stores.clear();
    // S2 stays null in tests that need only one session, and S is null after the test that removes
    // it, so both calls rely on KvFree accepting null.
    KvFree(S2);
    KvFree(S);
    // What the main thread's queue still holds goes with this test.
    while (CheckSynchronize(0)) {
    }
    TKvHTTPTransportSession::SetProcessCAFile(u"");
    TKvEwsStandInTest::TearDown();
  }
  // A template so that the anchor fixture can build its own session class with the same settings.
  // The session gets no owner, so whoever calls this has to free it.
  template <class T = TTestLogonSession>
  T* NewSession() {
    T* R = New<T>(nullptr);
    // A failed logon must not open a dialog, as nobody would be there to close it and the test
    // would hang.
    R->SetPasswordDialog(false);
    R->Credentials()->SetUserName(u"u");
    R->Credentials()->SetPassword(u"secret");
    R->SetServiceUrl(U(Server().URL(cKvEwsStandInPath)));
    // Puts the session in the logged-on state with a given server version. The group code test
    // calls FakeLogon again to replace the version.
    R->FakeLogon(TServerVersion::Exchange2016);
    // The tests look for this value on the requests as "exchangecookie=cookie-1", so it shows that
    // separate HTTP clients still carry the session's cookie.
    R->SetExchangeCookie(u"cookie-1");
    return R;
  }
  // The folder of a mailbox ("owner", "b", "c") by distinguished name,
  // through that mailbox's store of the session (acting as its user).
  IKvEWSFolder* Folder(const std::string& ABox, TDistinguishedFolderIdName AName = TDistinguishedFolderIdName::dfininbox,
                       TKvEWSBaseSession* ASession = nullptr) {
    TKvEWSBaseSession* LSession = ASession ? ASession : S;
    // The lookup adds an empty entry when the key is new, and the reference lets the branches
    // below fill that same entry. Session and mailbox form the key together, so b seen through S2
    // gets a store of its own.
    TIntf<IKvEWSMsgStore>& LStore = Stores[{LSession, ABox}];
    // The owner's mailbox is opened through the plain store. Every other mailbox goes through an
    // impersonated store that acts as that mailbox's user.
    if (!LStore && ABox == "owner")
      LStore = TIntf<IKvEWSMsgStore>(New<TKvEWSMsgStore>(LSession, String()));
    else if (!LStore)
      LStore = TIntf<IKvEWSMsgStore>(New<TKvEWSImpersonatedMsgStore>(LSession, U(ABox + "@example.test")));
    // The list holds a reference, which keeps the returned raw pointer valid until Folders is
    // cleared. Growth of the vector moves only the references, not the folder objects. Each call
    // adds an entry, even for a folder fetched before.
    Folders.push_back(LStore->GetFolder(AName, u""));
    // Keyed by the folder object, not by its id. A handler that received some other object for the
    // same folder would log "?" and fail the comparison.
    Names[Folders.back().get()] = N(Folders.back()->GetID().Id);
    return Folders.back().get();
  }
  // Every handler assigned: each writes a line of what it got.
  void AssignAll(TKvEWSSingleStoreFolderEvents* AEvents = nullptr) {
    TKvEWSSingleStoreFolderEvents* E = AEvents ? AEvents : Events;
    // Builds the part common to all kinds: kind, folder id, time, item and parent. A new mail I-1
    // in a folder F reads "NewMail F stamp I-1/ck F/pk". Each handler keeps its own copy of this
    // lambda, so it may outlive this call.
    auto Line = [this](const char* AKind, IKvEWSFolder* F, const TDateTime& T, const TItemId& I, const TItemId& P) {
      auto it = Names.find(F);
      std::string r = std::string(AKind) + " " + (it == Names.end() ? "?" : it->second) + " " + Stamp(T) + " " +
                      IdText(I) + " " + IdText(P);
      // The note is added to the logged text instead of being asserted here. A handler on the
      // wrong thread then shows in the comparison of the lines, together with the event it
      // concerned.
      if (MainThreadOnly && GetCurrentThreadId() != MainThreadID) r += " (not on the main thread)";
      return r;
    };
    E->OnNewMail = [this, Line](IKvEWSFolder* F, const TDateTime& T, const TItemId& I, const TItemId& P) {
      Log.Add(Line("NewMail", F, T, I, P));
      // Raised only after the line is logged, so the log shows that the handler was reached, and
      // the lines behind it show that reading went on.
      if (I.Id == u"I-raise") throw Exception(u"the handler failed");
    };
    E->OnItemCreated = [this, Line](IKvEWSFolder* F, const TDateTime& T, const TItemId& I, const TItemId& P) {
      Log.Add(Line("Created", F, T, I, P));
    };
    E->OnItemDeleted = [this, Line](IKvEWSFolder* F, const TDateTime& T, const TItemId& I, const TItemId& P) {
      Log.Add(Line("Deleted", F, T, I, P));
    };
    E->OnItemModified = [this, Line](IKvEWSFolder* F, const TDateTime& T, const TItemId& I, const TItemId& P,
                                     const Integer& AUnread) {
      // The unread count goes at the end of the line. An event sent without one is expected to
      // arrive as -1, which keeps it apart from a real count of 0.
      Log.Add(Line("Modified", F, T, I, P) + " unread " + std::to_string(AUnread));
    };
    E->OnItemMoved = [this, Line](IKvEWSFolder* F, const TDateTime& T, const TItemId& I, const TItemId& P,
                                  const TItemId& O, const TItemId& OP) {
      // The old item and old parent follow the word "from", so swapped new and old ids cannot go
      // unnoticed.
      Log.Add(Line("Moved", F, T, I, P) + " from " + IdText(O) + " " + IdText(OP));
    };
    E->OnItemCopied = [this, Line](IKvEWSFolder* F, const TDateTime& T, const TItemId& I, const TItemId& P,
                                   const TItemId& O, const TItemId& OP) {
      Log.Add(Line("Copied", F, T, I, P) + " from " + IdText(O) + " " + IdText(OP));
    };
  }
  // Turns a time into text that is the same on every machine. The expected value passes through
  // the same conversion from UTC to local time, so the test does not depend on the time zone and
  // the exact comparison holds.
  static std::string Stamp(const TDateTime& T) {
    const TDateTime LExpected = KvUTCToLocal(TDateTime(EncodeDate(2024, 3, 5) + EncodeTime(10, 30, 15, 0)));
    // An event without a timestamp arrives with the value 0. It gets a text of its own so that a
    // missing time and a wrong time look different in the log.
    if (T.Value == 0) return "0";
    return T.Value == LExpected.Value ? "stamp" : std::to_string(T.Value);
  }
  // Starts with listeners that count their polls.
  void StartListening(TKvEWSSingleStoreFolderEvents* AEvents = nullptr, const TKvEWSFolderEventsStart_Request& ARequest = nullptr) {
    TKvEWSSingleStoreFolderEvents* E = AEvents ? AEvents : Events;
    // This factory replaces the component's choice of listener, which gives the tests the longer
    // timeouts and the poll count. DoStart calls it with the event group the listener will serve,
    // and the listener is owned by the component.
    E->DoStart(nullptr, ARequest, [this, E](TKvEWSEventGroup* G) {
      TKvEWSGetEvents* L = New<TFolderEventsListener>(E, G);
      // Set before the listener is handed back to DoStart. The tests wait on this count to know
      // that a whole poll has been read.
      L->OnWaitChosen = [this](Cardinal) { Polls.Add(); };
      return L;
    });
  }
  // The first poll answers AEnvelopes; later ones stall until cancelled.
  void Stream(const json& AEnvelopes, const json& ARest = json::object()) {
    json LFirst = {{"stream", {{"envelopes", AEnvelopes}}}};
    for (auto& [k, v] : ARest.items()) LFirst["stream"][k] = v;
    // The rule matches every GetStreamingEvents request, whichever subscription it names. The
    // stalled second answer keeps the listener quiet, so after Polls.Await(1) the log holds the
    // events of the first poll and no more arrive.
    Server().Rules(cKvEwsStandInPath,
                   json::array({{{"operation", "GetStreamingEvents"},
                                 {"answers", json::array({LFirst, {{"stream", {{"stall", 120}, {"close", false}}}}})}}}));
  }
  // The logged requests, each checked valid: operation and body.
  TKvStandInRequests Requests() { return KvStandInRequests(); }
  // Joins the operation names with spaces, as in "Subscribe Subscribe". It takes the requests
  // through Requests(), so they are gone from the log afterwards. Many tests call Requests() alone
  // just to drop what the preparation sent.
  std::string Operations() { return KvStandInOperations(Requests()); }
  json Streaming() { return Server().Command({{"op", "streaming"}, {"list", true}}); }
  // Waits until the stand-in sends no streamed answer any more.
  bool NoOpenStreams() {
    for (int i = 0; i < 500; ++i) {
      if (Streaming()["open"] == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  TTestLogonSession* S = nullptr;
  TTestLogonSession* S2 = nullptr;
  TKvEWSSingleStoreFolderEvents* Events = nullptr;
  // One store per mailbox and session: its identity is asked once.
  std::map<std::pair<TKvEWSBaseSession*, std::string>, TIntf<IKvEWSMsgStore>> Stores;
  std::vector<TIntf<IKvEWSFolder>> Folders;
  // Handlers read this map, on listener threads in some tests, and no lock protects it. Call
  // Folder() for everything a test needs before the listeners start.
  std::map<IKvEWSFolder*, std::string> Names;
  TEventLog Log;
  TPollCount Polls;
  // Set by the one test whose handlers must run on the main thread. It must be set before the
  // first handler runs.
  bool MainThreadOnly = false;
};

// Builds one event with valid default fields, which AMore then changes. {"unread", 7} adds a
// field, and {"timestamp", nullptr} takes the timestamp away.
json Event(const std::string& AKind, const std::string& AItem, const std::string& AParent, const json& AMore = json::object()) {
  json e = {{"kind", AKind}, {"timestamp", cStamp}, {"item", {AItem, "ck"}}, {"parent", {AParent, "pk"}}};
  for (auto& [k, v] : AMore.items()) {
    // Null means that the element is left out of the answer altogether, not sent empty.
    if (v.is_null())
      e.erase(k);
    else
      e[k] = v;
  }
  return e;
}

// One notification: a subscription id with its events. In the tests an array of these forms one
// envelope, and an array of envelopes forms one poll's answer.
json Note(const std::string& ASubscription, const json& AEvents) {
  return {{"subscription", ASubscription}, {"events", AEvents}};
}

// --- Start and the Subscribe requests ----------------------------------------------

TEST_F(EWSFolderEventsStandIn, TheHandlersAssignedDecideWhatStartSubscribes) {
  // Two mailboxes in the default group make two subscriptions served by one listener. Each start
  // below therefore sends two Subscribe requests but creates a single listener.
  Events->Subscribe(Folder("owner"));
  Events->Subscribe(Folder("b"));
  Requests();
  Stream(json::array());
  struct TCase {
    const char* Name;
    std::vector<const char*> Handlers;
    const char* Kinds;  // nullptr: nothing subscribed
  };
  // The cases share one component and run in this order, so each starts from what the last one
  // left. The handlers of "all six" are listed in another order than the expected event types,
  // which shows that the request's order does not follow the order of assignment.
  const TCase Cases[] = {
      {"none", {}, nullptr},
      {"only new mail", {"NewMail"}, "<t:EventType>NewMailEvent</t:EventType>"},
      {"all six",
       {"Moved", "Modified", "Deleted", "Created", "Copied", "NewMail"},
       "<t:EventType>NewMailEvent</t:EventType><t:EventType>CopiedEvent</t:EventType>"
       "<t:EventType>CreatedEvent</t:EventType><t:EventType>DeletedEvent</t:EventType>"
       "<t:EventType>ModifiedEvent</t:EventType><t:EventType>MovedEvent</t:EventType>"},
      // After an active round: stopped, then idle.
      {"none again", {}, nullptr},
  };
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    // Read before Start, because Start ends the previous round. It decides below whether two
    // Unsubscribe requests are expected or none.
    const bool LWasActive = Events->Active();
    Events->OnNewMail = nullptr;
    Events->OnItemCopied = nullptr;
    Events->OnItemCreated = nullptr;
    Events->OnItemDeleted = nullptr;
    Events->OnItemModified = nullptr;
    Events->OnItemMoved = nullptr;
    // The copy into a std::string makes the comparisons below compare text. With the const char*
    // they would compare addresses.
    for (const std::string h : c.Handlers) {
      auto e = [](IKvEWSFolder*, const TDateTime&, const TItemId&, const TItemId&) {};
      auto m = [](IKvEWSFolder*, const TDateTime&, const TItemId&, const TItemId&, const TItemId&, const TItemId&) {};
      if (h == "NewMail") Events->OnNewMail = e;
      if (h == "Created") Events->OnItemCreated = e;
      if (h == "Deleted") Events->OnItemDeleted = e;
      if (h == "Copied") Events->OnItemCopied = m;
      if (h == "Moved") Events->OnItemMoved = m;
      if (h == "Modified")
        Events->OnItemModified = [](IKvEWSFolder*, const TDateTime&, const TItemId&, const TItemId&, const Integer&) {};
    }
    // Each Subscribe's HTTP client: none of the session's own.
    std::vector<IKvHTTPSession*> LSessions;
    std::vector<std::string> LSettings;
    Events->Start();
    // Start's own listeners; the request hook is DoStart's, so a second
    // round shows the clients.
    if (c.Kinds) {
      EXPECT_TRUE(Events->Active());
      ASSERT_EQ(Events->Listeners().size(), 1u);
      EXPECT_EQ(N(Events->Listeners()[0]->ClassName()), "TKvEWSGetEvents");
      // Starting while active first ends the round that Start began. The hook then runs once for
      // each Subscribe request of the new round, so it records two clients.
      StartListening(nullptr, [&](TKvEWSEventSubscription* ASub, IKvSOAPRequest* R) {
        TIntf<IKvHTTPClient> C = R->GetClient()->GetHTTPClientIntf();
        // Only the address is kept for the check after the start. The session behind it is used
        // inside this hook alone and is not touched through the pointer later.
        LSessions.push_back(C->GetSession().get());
        LSettings.push_back(N(ASub->StoreIdentity()) + " " + std::to_string(C->GetTimeOuts()->ConnectTimeOut()) + " " +
                            std::to_string(int(C->GetCookieHandling())) + " " +
                            std::to_string(LSessions.back()->GetCookies()->Count()));
      });
    }
    auto R = Requests();
    if (!c.Kinds) {
      EXPECT_FALSE(Events->Active());
      EXPECT_TRUE(Events->Listeners().empty());
      // Only the Unsubscribe of what the last round subscribed.
      std::string LOps = KvStandInOperations(R);
      // In the first case nothing was ever subscribed, so nothing is sent. In "none again" the two
      // subscriptions of the previous round are ended and no new ones follow.
      EXPECT_EQ(LOps, LWasActive ? "Unsubscribe Unsubscribe" : "") << LOps;
      EXPECT_EQ(Streaming()["active"], json::array());
      continue;
    }
    // Start's two, the restart's two Unsubscribe and two Subscribe.
    std::vector<std::string> LSubscribes;
    for (auto& [op, body] : R)
      if (op == "Subscribe") LSubscribes.push_back(body);
    // Start sent two and the restart sent two more, one for each mailbox every time. All four must
    // carry the same list of event types.
    ASSERT_EQ(LSubscribes.size(), 4u) << KvStandInOperations(R);
    for (const std::string& b : LSubscribes)
      EXPECT_TRUE(Has(b, std::string("<t:EventTypes>") + c.Kinds + "</t:EventTypes>")) << b;
    ASSERT_EQ(LSessions.size(), 2u);
    for (IKvHTTPSession* s : LSessions) EXPECT_NE(s, static_cast<IKvHTTPSession*>(S->HTTPSession()));
    // Each line holds the mailbox, the connect timeout, the cookie handling and the number of
    // cookies. The 15000 and the manual handling are the component's values, as the test's
    // listener changes only its own client.
    EXPECT_EQ(LSettings, (std::vector<std::string>{cOwner + " 15000 " + std::to_string(int(chManual)) + " 1",
                                                    "b@example.test 15000 " + std::to_string(int(chManual)) + " 1"}));
  }
  // The cookie on every Subscribe, as the stand-in logged it.
  Events->OnNewMail = [](IKvEWSFolder*, const TDateTime&, const TItemId&, const TItemId&) {};
  Requests();
  Events->Start();
  int LSeen = 0;
  // Reads the raw log instead of Requests(), because the headers are needed as well. The validity
  // check has to be repeated here for that reason.
  for (auto& e : Server().Log(true)) {
    EXPECT_TRUE(e["valid"].get<bool>()) << e["body"].get<std::string>() << e["errors"].dump();
    if (e["operation"] != "Subscribe") continue;
    ++LSeen;
    std::string LCookie;
    for (auto& h : e["headers"])
      if (SameText(U(h[0].get<std::string>()), u"Cookie")) LCookie += h[1].get<std::string>() + "|";
    EXPECT_EQ(LCookie, "exchangecookie=cookie-1|");
  }
  // Without this count the loop would also pass if no Subscribe had been logged at all.
  EXPECT_EQ(LSeen, 2);
}

// --- events end to end --------------------------------------------------------------

TEST_F(EWSFolderEventsStandIn, EveryKindReachesItsHandlerWithTheSubscribedFolderOnTheListenerThread) {
  IKvEWSFolder* Inbox = Folder("owner");
  IKvEWSFolder* Drafts = Folder("owner", TDistinguishedFolderIdName::dfindrafts);
  // Both folders are in the owner's mailbox and so share one subscription, SUB-1. Which folder
  // object a handler receives depends on the parent id of the event.
  Events->Subscribe(Inbox);
  Events->Subscribe(Drafts);
  Events->SetThreadedEvents(true);
  AssignAll();
  Requests();
  const std::string I = N(Inbox->GetID().Id), D = N(Drafts->GetID().Id);
  Stream(json::array({
      // A handler that raises does not stop the events behind it.
      json::array({Note("SUB-1", json::array({Event("NewMailEvent", "I-raise", I), Event("NewMailEvent", "I-1", I),
                                               Event("MovedEvent", "I-2", D, {{"old_item", {"I-0", "ock"}},
                                                                             {"old_parent", {I, "opk"}}}),
                                               Event("CopiedEvent", "I-3", I, {{"old_item", {"I-2", "ock"}},
                                                                              {"old_parent", {D, "opk"}}})}))}),
      json::array({Note("SUB-1", json::array({Event("ModifiedEvent", "I-4", I),
                                               Event("ModifiedEvent", "I-5", I, {{"unread", 7}}),
                                               Event("CreatedEvent", "I-6", D, {{"timestamp", nullptr}}),
                                               Event("DeletedEvent", "I-7", D),
                                               // Into a folder nobody subscribed, and a kind of no handler.
                                               Event("MovedEvent", "I-8", "F-elsewhere"),
                                               Event("StatusEvent", "I-9", I)}))}),
      // An unknown subscription is skipped, the notification after it read.
      json::array({Note("SUB-99", json::array({Event("NewMailEvent", "I-10", I)})),
                   Note("SUB-1", json::array({Event("NewMailEvent", "I-11", I)}))}),
      // A notification without its id ends the envelope; the next one counts.
      json::array({Note("SUB-1", json::array({Event("NewMailEvent", "I-12", I)})),
                   {{"events", json::array({Event("NewMailEvent", "I-13", I)})}},
                   Note("SUB-1", json::array({Event("NewMailEvent", "I-14", I)}))}),
      json::array({Note("SUB-1", json::array({Event("DeletedEvent", "I-15", I)}))}),
  }));
  StartListening();
  // All envelopes belong to the first poll, so once it has ended every handler has run. The test
  // never calls CheckSynchronize, so lines in the log mean that the handlers ran without the main
  // thread's queue.
  ASSERT_TRUE(Polls.Await(1));
  const std::string T = " stamp ", C = "/ck ", P = "/pk";
  // Sixteen events are sent and eleven are expected. I-8 has a parent nobody subscribed, I-9 is of
  // a kind without a handler, I-10 names an unknown subscription, and I-13 and I-14 are lost with
  // the notification that has no id.
  EXPECT_EQ(Log.Lines(), (std::vector<std::string>{
                             "NewMail " + I + T + "I-raise" + C + I + P,
                             "NewMail " + I + T + "I-1" + C + I + P,
                             "Moved " + D + T + "I-2" + C + D + P + " from I-0/ock " + I + "/opk",
                             "Copied " + I + T + "I-3" + C + I + P + " from I-2/ock " + D + "/opk",
                             "Modified " + I + T + "I-4" + C + I + P + " unread -1",
                             "Modified " + I + T + "I-5" + C + I + P + " unread 7",
                             "Created " + D + " 0 I-6" + C + D + P,
                             "Deleted " + D + T + "I-7" + C + D + P,
                             "NewMail " + I + T + "I-11" + C + I + P,
                             "NewMail " + I + T + "I-12" + C + I + P,
                             "Deleted " + I + T + "I-15" + C + I + P,
                         }));
  Events->Stop();
  EXPECT_EQ(Streaming()["active"], json::array());
}

TEST_F(EWSFolderEventsStandIn, WithoutThreadedEventsTheMainThreadRunsThemInOrderAndAClearedHandlerIsSkipped) {
  IKvEWSFolder* Inbox = Folder("owner");
  Events->Subscribe(Inbox);
  MainThreadOnly = true;
  AssignAll();
  const std::string I = N(Inbox->GetID().Id);
  json LEvents = json::array();
  // Gives NewMail for 1 and 5, Created for 2 and 4, and Deleted for 3 and 6. The kinds alternate
  // across both envelopes, so events grouped by kind would not match the expected order.
  for (int i = 1; i <= 6; ++i)
    LEvents.push_back(Event(i % 3 == 0 ? "DeletedEvent" : i % 2 ? "NewMailEvent" : "CreatedEvent",
                            "I-" + std::to_string(i), I));
  Stream(json::array({json::array({Note("SUB-1", json::array({LEvents[0], LEvents[1], LEvents[2]}))}),
                      json::array({Note("SUB-1", json::array({LEvents[3], LEvents[4], LEvents[5]}))})}));
  StartListening();
  // Every event of the poll is queued once the listener chose its wait.
  ASSERT_TRUE(Polls.Await(1));
  // The test itself runs on the main thread and has not handled its queue yet, so no handler can
  // have run.
  EXPECT_TRUE(Log.Lines().empty());
  // The deletions I-3 and I-6 are already queued at this point. Their missing lines below show
  // that the handler is looked up when the event runs, not when it is queued.
  Events->OnItemDeleted = nullptr;
  // One call must run everything queued. The log is compared right after it, with no further
  // round.
  EXPECT_TRUE(CheckSynchronize(0));
  const std::string T = " stamp ", C = "/ck ", P = "/pk";
  EXPECT_EQ(Log.Lines(), (std::vector<std::string>{"NewMail " + I + T + "I-1" + C + I + P,
                                                   "Created " + I + T + "I-2" + C + I + P,
                                                   "Created " + I + T + "I-4" + C + I + P,
                                                   "NewMail " + I + T + "I-5" + C + I + P}));
}

TEST_F(EWSFolderEventsStandIn, EventsStillQueuedWhenTheComponentGoesAreDropped) {
  // ThreadedEvents is not set here, so both events wait in the main thread's queue after the poll
  // has ended.
  IKvEWSFolder* Inbox = Folder("owner");
  Events->Subscribe(Inbox);
  AssignAll();
  Stream(json::array({json::array({Note("SUB-1", json::array({Event("NewMailEvent", "I-1", N(Inbox->GetID().Id)),
                                                               Event("NewMailEvent", "I-2", N(Inbox->GetID().Id))}))})}));
  StartListening();
  // Without this wait the component could be freed before anything was queued, and the test would
  // pass without having tried the case.
  ASSERT_TRUE(Polls.Await(1));
  KvFree(Events);
    Events = nullptr;
  // Whatever the queue still holds runs now and must not reach the freed
  // component (AddressSanitizer watches).
  while (CheckSynchronize(0)) {
  }
  EXPECT_TRUE(Log.Lines().empty());
  EXPECT_EQ(Streaming()["active"], json::array());
}

// --- restarts and unsubscribing folders ---------------------------------------------

TEST_F(EWSFolderEventsStandIn, SubscribeWhileActiveRestartsAndFoldersLeaveOnlyWhileIdle) {
  IKvEWSFolder* Inbox = Folder("owner");
  IKvEWSFolder* Drafts = Folder("owner", TDistinguishedFolderIdName::dfindrafts);
  Events->Subscribe(Inbox);
  AssignAll();
  Stream(json::array());
  StartListening();
  EXPECT_EQ(Streaming()["active"], json::array({"SUB-1"}));
  Requests();
  // Subscribing while active ends SUB-1 and asks again with both folders. The server gets a new
  // subscription instead of a changed one, hence the new id SUB-2.
  Events->Subscribe(Drafts);
  ASSERT_TRUE(Events->Active());
  EXPECT_EQ(Streaming()["active"], json::array({"SUB-2"}));
  auto R = Requests();
  // At least two, not exactly two, because the new listener's poll may already be in the log. Only
  // the first two requests have a fixed order.
  ASSERT_GE(R.size(), 2u);
  EXPECT_EQ(R[0].first, "Unsubscribe");
  EXPECT_TRUE(Has(R[0].second, "<m:SubscriptionId>SUB-1</m:SubscriptionId>")) << R[0].second;
  EXPECT_EQ(R[1].first, "Subscribe");
  // The text stops after the id's closing quote, so the check holds whatever attributes follow,
  // such as the change key.
  EXPECT_TRUE(Has(R[1].second, "<t:FolderId Id=\"" + N(Inbox->GetID().Id) + "\"")) << R[1].second;
  EXPECT_TRUE(Has(R[1].second, "<t:FolderId Id=\"" + N(Drafts->GetID().Id) + "\"")) << R[1].second;
  TKvEWSEventGroup* G = Events->EventGroups()->GetGroup(u"Default");
  ASSERT_EQ(G->Count(), 1);
  EXPECT_EQ(N(G->Items(0)->SubscriptionId()), "SUB-2");
  // Refused while active, nothing changed.
  try {
    Events->Unsubscribe(Inbox);
    ADD_FAILURE() << "nothing raised";
  } catch (const Exception& E) {
    EXPECT_EQ(N(E.Message()), "You must stop the event monitoring before you can unsubscribe a folder!");
  }
  // The refused call must not have removed the folder before it raised, so both folders are still
  // counted.
  EXPECT_EQ(G->Items(0)->Count(), 2);
  Events->Stop();
  EXPECT_EQ(Streaming()["active"], json::array());
  // While idle: the folder leaves, then the last one takes the
  // subscription along; the group stays, empty.
  Events->Unsubscribe(Inbox);
  ASSERT_EQ(G->Count(), 1);
  EXPECT_EQ(G->Items(0)->Count(), 1);
  Events->Unsubscribe(Drafts);
  EXPECT_EQ(G->Count(), 0);
  EXPECT_EQ(Events->EventGroups()->Count(), 1);
  // An emptied group starts no listener and asks nothing.
  Requests();
  // The group still exists but has no subscription left. A listener for it would poll without any
  // subscription id, so none may be created.
  StartListening();
  EXPECT_FALSE(Events->Active());
  EXPECT_EQ(Operations(), "");
  EXPECT_EQ(Streaming()["open"], 0);
}

// --- failures -----------------------------------------------------------------------

TEST_F(EWSFolderEventsStandIn, ASubscribeFailingAtTheSecondOfThreeLeavesTheFirstToStopOrDestruction) {
  for (bool LByDestruction : {false, true}) {
    SCOPED_TRACE(LByDestruction ? "destruction" : "Stop");
    KvFree(Events);
    Events = nullptr;
    Events = New<TKvEWSSingleStoreFolderEvents>(nullptr);
    // The second Subscribe is refused. The command also makes the ids begin at SUB-1 again, which
    // the checks in both passes depend on.
    Server().Command({{"op", "streaming"},
                      {"fail", json::array({json{{"operation", "Subscribe"}, {"at", 2}, {"code", "ErrorFolderNotFound"}}})}});
    // Three mailboxes make three subscriptions in one group. They are subscribed in this order, so
    // the refused one is that of b.
    for (const char* b : {"owner", "b", "c"}) Events->Subscribe(Folder(b));
    AssignAll();
    Requests();
    try {
      StartListening();
      ADD_FAILURE() << "nothing raised";
    } catch (const EEWSException& E) {
      EXPECT_EQ(N(E.EWSErrorCode()), "ErrorFolderNotFound");
    }
    EXPECT_FALSE(Events->Active());
    EXPECT_TRUE(Events->Listeners().empty());
    TKvEWSEventGroup* G = Events->EventGroups()->GetGroup(u"Default");
    ASSERT_EQ(G->Count(), 3);
    EXPECT_EQ(N(G->Items(0)->SubscriptionId()), "SUB-1");
    EXPECT_EQ(N(G->Items(1)->SubscriptionId()), "");
    EXPECT_EQ(N(G->Items(2)->SubscriptionId()), "");
    // The third Subscribe is never sent, as the start ends at the first refusal. The first
    // subscription stays alive on the server with its id kept, so it can still be ended.
    EXPECT_EQ(Operations(), "Subscribe Subscribe");
    if (LByDestruction) {
      KvFree(Events);
    Events = nullptr;
    } else {
      Events->Stop();
      // G belongs to the component, so it may be read only in this branch, where the component
      // still exists.
      EXPECT_EQ(N(G->Items(0)->SubscriptionId()), "");
    }
    auto R = Requests();
    // Exactly one request in both passes. The two subscriptions without an id have nothing to end
    // and send nothing.
    ASSERT_EQ(KvStandInOperations(R), "Unsubscribe");
    EXPECT_TRUE(Has(R[0].second, "<m:SubscriptionId>SUB-1</m:SubscriptionId>")) << R[0].second;
    EXPECT_EQ(Streaming()["active"], json::array());
  }
}

TEST_F(EWSFolderEventsStandIn, StopNeverRaisesAndARefusedUnsubscribeKeepsItsId) {
  Events->Subscribe(Folder("owner"));
  AssignAll();
  // Only the first Unsubscribe is refused, so the second Stop in this test succeeds.
  Server().Command({{"op", "streaming"},
                    {"fail", json::array({json{{"operation", "Unsubscribe"}, {"at", 1}, {"code", "ErrorInvalidSubscription"}}})}});
  Stream(json::array());
  StartListening();
  EXPECT_NO_THROW(Events->Stop());
  EXPECT_FALSE(Events->Active());
  TKvEWSEventSubscription* Sub = Events->EventGroups()->GetGroup(u"Default")->Items(0);
  // The id is cleared only when the server has accepted the Unsubscribe. If it were dropped here,
  // the next Stop could not ask again and the subscription would stay on the server.
  EXPECT_EQ(N(Sub->SubscriptionId()), "SUB-1");
  EXPECT_EQ(Streaming()["active"], json::array({"SUB-1"}));
  // The next Stop asks again; without a session nothing raises either.
  Events->Stop();
  EXPECT_EQ(N(Sub->SubscriptionId()), "");
  EXPECT_EQ(Streaming()["active"], json::array());
  // An id set by hand gives Stop something to end while the session is logged off. Nothing can be
  // sent then, so the id must stay and no exception may come out.
  Sub->SetSubscriptionId(u"SUB-x");
  S->FakeLogoff();
  EXPECT_NO_THROW(Events->Stop());
  EXPECT_EQ(N(Sub->SubscriptionId()), "SUB-x");
  // Cleared by hand so that freeing the component in TearDown finds no id left to end.
  Sub->SetSubscriptionId(u"");
  Requests();
}

TEST_F(EWSFolderEventsStandIn, DestructionWhileActiveEndsTheListenersAndEveryId) {
  Events->Subscribe(Folder("owner"));
  // The first folder went into the default group because no resolver was given. This one is filed
  // under the code B, so there are two groups and two listeners.
  Events->Subscribe(Folder("b"), [](const String& A) { return A == U(cOwner) ? String(u"A") : String(u"B"); });
  AssignAll();
  Server().Rules(cKvEwsStandInPath,
                 json::array({{{"operation", "GetStreamingEvents"},
                               {"answers", json::array({{{"stream", {{"stall", 120}, {"close", false}}}}})}}}));
  StartListening();
  ASSERT_EQ(Events->Listeners().size(), 2u);
  for (int i = 0; i < 500 && Streaming()["open"] != 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Streaming()["open"], 2);
  KvFree(Events);
    Events = nullptr;
  EXPECT_EQ(Streaming()["active"], json::array());
  EXPECT_TRUE(NoOpenStreams());
}

// --- two groups at once -------------------------------------------------------------

TEST_F(EWSFolderEventsStandIn, TwoGroupsRunTwoListenersWhoseThreadedHandlersRunAtOnce) {
  IKvEWSFolder* A = Folder("owner");
  IKvEWSFolder* B = Folder("b");
  auto LResolver = [](const String& AAddress) { return AAddress == U(cOwner) ? String(u"A") : String(u"B"); };
  Events->Subscribe(A, LResolver);
  Events->Subscribe(B, LResolver);
  EXPECT_EQ(Events->EventGroups()->Count(), 2);
  Events->SetThreadedEvents(true);
  // Each handler waits until both are inside: two listener threads at once.
  std::mutex LLock;
  std::condition_variable LChanged;
  int LInside = 0;
  bool LTogether = true;
  // If the handlers ran one after the other, the first would wait 30 seconds alone and set
  // LTogether to false. The number inside never goes down, so the first one still sees 2 after the
  // second has left.
  Events->OnNewMail = [&](IKvEWSFolder* F, const TDateTime&, const TItemId& I, const TItemId&) {
    std::unique_lock L(LLock);
    ++LInside;
    LChanged.notify_all();
    if (!LChanged.wait_for(L, std::chrono::seconds(30), [&] { return LInside >= 2; })) LTogether = false;
    // Released before logging, since the log has a lock of its own and the other handler should
    // not be held up.
    L.unlock();
    Log.Add(Names[F] + " " + N(I.Id));
  };
  // Each poll is answered for its own subscription, with an event for
  // both folders: only the one of that subscription matches.
  const std::string FA = N(A->GetID().Id), FB = N(B->GetID().Id);
  json LRules = json::array();
  // Each subscription has its own rule, and "when" picks the request that names its id. With one
  // rule for both, the two listeners would share one list of answers and one might get none of the
  // events.
  for (const char* Id : {"SUB-1", "SUB-2"})
    LRules.push_back(
        {{"operation", "GetStreamingEvents"},
         {"when", std::string("//t:SubscriptionId[.='") + Id + "']"},
         {"answers", json::array({{{"stream",
                                    {{"envelopes", json::array({json::array({Note(Id, json::array({
                                                                             Event("NewMailEvent", std::string("I-") + Id, FA),
                                                                             Event("NewMailEvent", std::string("I-") + Id, FB),
                                                                         }))})})}}}},
                                  {{"stream", {{"stall", 120}, {"close", false}}}}})}});
  Server().Rules(cKvEwsStandInPath, LRules);
  StartListening();
  ASSERT_EQ(Events->Listeners().size(), 2u);
  ASSERT_TRUE(Log.Await(2));
  ASSERT_TRUE(Polls.Await(2));
  {
    // The handlers write LTogether on the listener threads, so it is read under the same lock.
    std::lock_guard L(LLock);
    EXPECT_TRUE(LTogether);
  }
  std::map<std::string, std::string> LExpected;
  // Which mailbox got SUB-1 is read from the component, not assumed. A line pairs a folder id with
  // "I-" and the subscription's id, and any other pairing is missing from the map.
  for (TKvEWSEventGroup* G : Events->EventGroups()->Groups())
    LExpected[N(G->Items(0)->Folders(0)->GetID().Id) + " I-" + N(G->Items(0)->SubscriptionId())] = N(G->GroupCode());
  std::vector<std::string> LLines = Log.Lines();
  std::sort(LLines.begin(), LLines.end());
  ASSERT_EQ(LLines.size(), 2u);
  for (const std::string& l : LLines) EXPECT_EQ(LExpected.count(l), 1u) << l;
  // The handler refers to locals of this test, so the listeners have to end before the function
  // returns.
  Events->Stop();
  EXPECT_EQ(Streaming()["active"], json::array());
}

// --- refusals and the session's end -------------------------------------------------

TEST_F(EWSFolderEventsStandIn, AFolderOfAnotherSessionOrNoEWSObjectIsRefused) {
  Events->Subscribe(Folder("owner"));
  // Freed in TearDown, after the folders and stores that were made through it.
  S2 = NewSession();
  IKvEWSFolder* Other = Folder("b", TDistinguishedFolderIdName::dfininbox, S2);
  // Implements the folder interface without an EWS object behind it, so the component's cast to
  // its own class has to fail.
  TIntf<IKvEWSFolder> Plain = KvTestEventFolder(u"F-plain");
  struct TCase {
    const char* Name;
    IKvEWSFolder* Folder;
    const char* Raised;
  };
  for (const TCase& c : {TCase{"another session's", Other,
                               "Exception: All folders of a folder-events component must belong to one session!"},
                         TCase{"no EWS object", Plain.get(), "EInvalidCast: Invalid class typecast"}}) {
    SCOPED_TRACE(c.Name);
    std::string LRaised = "nothing";
    try {
      Events->Subscribe(c.Folder);
    } catch (const Exception& E) {
      LRaised = N(E.ClassName()) + ": " + N(E.Message());
    }
    // Class and message are compared together, so an exception raised for another reason does not
    // pass as the refusal.
    EXPECT_EQ(LRaised, c.Raised);
    // A refused folder must leave nothing behind: no empty subscription, no extra folder and, as
    // checked after the loop, no change of session.
    EXPECT_EQ(Events->EventGroups()->SubscriptionCount(), 1);
    EXPECT_EQ(Events->EventGroups()->GetGroup(u"Default")->Items(0)->Count(), 1);
  }
  EXPECT_EQ(Events->Session(), static_cast<TKvEWSCustomSession*>(S));
  Requests();
}

TEST_F(EWSFolderEventsStandIn, RemovingTheSessionWhileActiveEndsTheListenersBeforeTheWrapper) {
  Events->Subscribe(Folder("owner"));
  Events->Subscribe(Folder("b"), [](const String& A) { return A == U(cOwner) ? String(u"A") : String(u"B"); });
  AssignAll();
  Server().Rules(cKvEwsStandInPath,
                 json::array({{{"operation", "GetStreamingEvents"},
                               {"answers", json::array({{{"stream", {{"stall", 120}, {"close", false}}}}})}}}));
  StartListening();
  ASSERT_EQ(Events->Listeners().size(), 2u);
  for (int i = 0; i < 500 && Streaming()["open"] != 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Both polls have arrived by now, so dropping the log here lets the last check see only what is
  // sent after the session is removed.
  Requests();
  // The folders and stores outlive the session; its removal reaches the
  // component while the polls run.
  KvFree(S);
  S = nullptr;
  EXPECT_FALSE(Events->Active());
  EXPECT_TRUE(Events->Listeners().empty());
  EXPECT_EQ(Events->SessionWrapper(), nullptr);
  EXPECT_EQ(Events->Session(), nullptr);
  EXPECT_TRUE(NoOpenStreams());
  // Nothing can be sent any more, and nothing raises.
  EXPECT_NO_THROW(Events->Stop());
  // Freed here instead of in TearDown, so that the final check also covers the destructor running
  // without a session. The subscriptions still had ids, yet no Unsubscribe may be tried.
  KvFree(Events);
    Events = nullptr;
  EXPECT_EQ(Operations(), "");
}

// --- several mailboxes: Autodiscover groups and anchor mailboxes ---------------------

const std::string cEwsA = "https://ews-a.example.test/EWS/Exchange.asmx";
// These texts appear in the Autodiscover answers and the tests do not send requests to them. A
// group code is the grouping text followed directly by such a text.
const std::string cEwsB = "https://ews-b.example.test/EWS/Exchange.asmx";

// A request as the stand-in logged it: its header lines, its cookies and the
// mailboxes its t:ExchangeImpersonation headers name.
struct TLogged {
  std::string Operation, Body;
  json Entry;
  // Returns every value of the header. An absent header gives an empty list and a doubled one
  // gives two entries, so one comparison checks both presence and number.
  std::vector<std::string> Header(const std::string& AName) const {
    std::vector<std::string> r;
    for (auto& h : Entry["headers"])
      if (SameText(U(h[0].get<std::string>()), U(AName))) r.push_back(h[1].get<std::string>());
    return r;
  }
  // Sorted, so that the comparison does not depend on the order in which the client wrote the
  // cookies. CookieLines sorts its lines in the same way.
  std::vector<std::string> Cookies() const {
    std::vector<std::string> r;
    for (auto& c : Entry["cookies"]) r.push_back(c[0].get<std::string>() + "=" + c[1].get<std::string>());
    std::sort(r.begin(), r.end());
    return r;
  }
  // Searches the body text for each opening tag and takes the first address after it, up to the
  // next "<". It expects every such header to hold a PrimarySmtpAddress. Two impersonation headers
  // in one request give two entries and fail the tests.
  std::vector<std::string> ActingAs() const {
    std::vector<std::string> r;
    const std::string LOpen = "<t:ExchangeImpersonation>", LAddress = "<t:PrimarySmtpAddress>";
    for (size_t p = Body.find(LOpen); p != std::string::npos; p = Body.find(LOpen, p + 1)) {
      const size_t a = Body.find(LAddress, p) + LAddress.size();
      r.push_back(Body.substr(a, Body.find('<', a) - a));
    }
    return r;
  }
};

// Replaces the base fixture's session and component with the ones for several mailboxes. Events
// keeps its base type, so the inherited helpers work unchanged, and S and Anchored point to the
// same session.
class EWSAnchorEventsStandIn : public EWSFolderEventsStandIn {
 protected:
  void SetUp() override {
    EWSFolderEventsStandIn::SetUp();
    Model(json::object());
    // Autodiscover asks example.test; while names are mapped, the service's
    // address is looked up there too.
    WinNetSetTestNames({{"example.test", Server().HttpsPort()}, {"127.0.0.1", Server().HttpsPort()}});
    // The session can go before the component here because nothing has been subscribed yet, so the
    // component does not depend on it.
    KvFree(S);
    // Two pointers to one object: S is the one that is freed, and Anchored gives access to
    // NoHTTPIntf. Wherever S is replaced, both must be set.
    S = Anchored = NewSession<TNoHTTPIntfSession>();
    // Replaces the plain name given by NewSession. Without an "@" in the user name or an
    // Autodiscover address the component asks no Autodiscover and the group code stays empty.
    S->Credentials()->SetUserName(u"u@example.test");
    // Far above what a loaded machine needs for each candidate.
    S->DiscoveryTimeOuts()->SetConnectTimeOut(120000);
    S->DiscoveryTimeOuts()->SetSendTimeOut(120000);
    S->DiscoveryTimeOuts()->SetReceiveTimeOut(120000);
    KvFree(Events);
    Events = New<TKvEWSMultipleStoreFolderEvents>(nullptr);
  }
  // The stand-in's mailboxes, their Autodiscover answers and the
  // subscriptions (ids from SUB-1 on, the back-end cookies of ABackend);
  // no rules.
  void Model(const json& ABackend) {
    Server().Reset();
    Server().Command({{"op", "streaming"}, {"backend", ABackend}});
    json m = json::object();
    // The capital B matters. By character code it comes before the small letters, so B is the
    // anchor when grouped with a. A comparison that ignores case would choose a instead.
    for (const char* a : {"owner", "B", "a", "c", "d", "e", "f", "g"})
      m[std::string(a) + "@example.test"] = {
          {"name", a},
          {"folders", {{"inbox", {{"id", std::string("F-") + a + "-inbox"}}},
                       {"drafts", {{"id", std::string("F-") + a + "-drafts"}}},
                       {"sentitems", {{"id", std::string("F-") + a + "-sent"}}}}}};
    Server().Command({{"op", "mailboxes"}, {"mailboxes", m}, {"owner", cOwner}});
    // Equal for a and B, another grouping for c, then an answer without
    // each of the two texts, one without EXPR and a failing one.
    json x = {{"B@example.test", {{"grouping", "G1"}, {"ews", cEwsA}}},
              {"a@example.test", {{"grouping", "G1"}, {"ews", cEwsA}}},
              {"c@example.test", {{"grouping", "G2"}, {"ews", cEwsA}}},
              {"owner@example.test", {{"grouping", "G1"}, {"ews", cEwsB}}},
              {"d@example.test", {{"grouping", "G1"}, {"ews", cEwsA}, {"without", {"GroupingInformation"}}}},
              {"e@example.test", {{"grouping", "G1"}, {"ews", cEwsA}, {"without", {"EwsUrl"}}}},
              {"f@example.test", {{"grouping", "G1"}, {"ews", cEwsA}, {"expr", false}}},
              {"g@example.test", {{"error", true}}}};
    Server().Command({{"op", "autodiscover"}, {"mailboxes", x}});
  }
  void TearDown() override {
    KvFree(Events);
    Events = nullptr;
    WinNetClearTestNames();
    EWSFolderEventsStandIn::TearDown();
  }
  // The EWS requests since the last call, each checked valid (the
  // Autodiscover ones are not EWS requests).
  std::vector<TLogged> Logged() {
    std::vector<TLogged> r;
    for (auto& e : Server().Log(true)) {
      // Requests to other paths are skipped, but they are removed from the log as well, since the
      // whole log was taken.
      if (e["path"] != cKvEwsStandInPath) continue;
      EXPECT_TRUE(e["valid"].get<bool>()) << e["body"].get<std::string>() << e["errors"].dump();
      // A request whose operation was not recognised has null here and is kept under an empty
      // name, so tests that count all requests still see it.
      r.push_back({e["operation"].is_null() ? "" : e["operation"].get<std::string>(), e["body"].get<std::string>(), e});
    }
    return r;
  }
  std::vector<TLogged> Logged(const std::string& AOperation) {
    std::vector<TLogged> r;
    for (auto& l : Logged())
      if (l.Operation == AOperation) r.push_back(l);
    return r;
  }
  // Returns the mailboxes Autodiscover was asked about and empties the list. A call whose result
  // is not used only clears it before a step.
  json Asked() { return Server().Command({{"op", "autodiscover"}, {"asked", true}, {"take", true}})["asked"]; }
  void NewMailOnly() {
    Events->OnNewMail = [this](IKvEWSFolder* F, const TDateTime&, const TItemId& I, const TItemId&) {
      Log.Add(Names[F] + " " + N(I.Id));
    };
  }
  // The code of the group that files the mailbox's subscription.
  std::string GroupOf(const std::string& AAddress) {
    for (TKvEWSEventGroup* G : Events->EventGroups()->Groups())
      for (Integer i = 0; i < G->Count(); ++i)
        if (N(G->Items(i)->StoreIdentity()) == AAddress) return N(G->GroupCode());
    // A separate text, because an empty group code is a valid result. It is the one expected when
    // Autodiscover cannot be asked.
    return "(none)";
  }
  // Null both when no group holds the mailbox and when its subscription is not of the extended
  // class, so the caller's null check covers either failure.
  TKvEWSEventSubscriptionEx* Subscription(const std::string& AAddress) {
    for (TKvEWSEventGroup* G : Events->EventGroups()->Groups())
      for (Integer i = 0; i < G->Count(); ++i)
        if (N(G->Items(i)->StoreIdentity()) == AAddress) return dynamic_cast<TKvEWSEventSubscriptionEx*>(G->Items(i));
    return nullptr;
  }
  void AwaitOpenStreams(int ACount) {
    // Up to 3000 tries 20 ms apart, so at least a minute. It reports nothing when the time runs
    // out; the checks that follow in the test have to show the failure.
    for (int i = 0; i < 3000 && Streaming()["open"] != ACount; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  TNoHTTPIntfSession* Anchored = nullptr;
};

TEST_F(EWSAnchorEventsStandIn, GroupCodesComeFromAutodiscoverOncePerMailboxAndTheCallersResolverIsIgnored) {
  const std::string G1A = "G1" + cEwsA;
  struct TCase {
    const char* Name;
    TServerVersion Version;
    const char* User;
    bool AutodiscoverEMail;
    const char* Box;
    std::string Code;
    bool Asked;
  };
  // Before Exchange2013 no question is asked and the fixed code is used. From there on the code is
  // grouping plus address, as in "G1" followed by the EWS address. An incomplete or failing answer
  // falls back to the fixed code although the question was asked, and without an address to ask
  // with the code is empty.
  const TCase Cases[] = {
      {"Exchange2012", TServerVersion::Exchange2012, "u@example.test", true, "a", "GroupXXX", false},
      {"Exchange2013, @ in the user", TServerVersion::Exchange2013, "u@example.test", false, "a", G1A, true},
      {"Autodiscover address", TServerVersion::Exchange2016, "u", true, "a", G1A, true},
      {"other grouping", TServerVersion::V2016_01_06, "u@example.test", false, "c", "G2" + cEwsA, true},
      {"no GroupingInformation", TServerVersion::Exchange2016, "u@example.test", false, "d", "GroupXXX", true},
      {"no EwsUrl", TServerVersion::Exchange2016, "u@example.test", false, "e", "GroupXXX", true},
      {"no EXPR", TServerVersion::Exchange2016, "u@example.test", false, "f", "GroupXXX", true},
      {"Autodiscover fails", TServerVersion::Exchange2016, "u@example.test", false, "g", "GroupXXX", true},
      {"neither", TServerVersion::Exchange2016, "u", false, "a", "", false},
  };
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    KvFree(Events);
    Events = New<TKvEWSMultipleStoreFolderEvents>(nullptr);
    // Cleared before the session is freed, as the stores were made from it. Stores is also keyed
    // by the session's address, and a new session could get the same one and find a store of the
    // old session.
    Folders.clear();
    Stores.clear();
    KvFree(S);
    S = Anchored = NewSession<TNoHTTPIntfSession>();
    S->Credentials()->SetUserName(U(c.User));
    if (c.AutodiscoverEMail) {
      S->SetAutodiscoverEMail(u"u@example.test");
      S->SetServiceUrl(U(Server().URL(cKvEwsStandInPath)));
    }
    S->DiscoveryTimeOuts()->SetConnectTimeOut(120000);
    S->DiscoveryTimeOuts()->SetReceiveTimeOut(120000);
    // Replaces the Exchange2016 that NewSession set. The version has to be in place before
    // Subscribe, because the group code is decided there.
    S->FakeLogon(c.Version);
    Asked();
    int LResolverCalls = 0;
    auto LResolver = [&](const String&) {
      ++LResolverCalls;
      return String(u"Caller");
    };
    // Three folders: the mailbox's server is asked once.
    for (auto f : {TDistinguishedFolderIdName::dfininbox, TDistinguishedFolderIdName::dfindrafts,
                   TDistinguishedFolderIdName::dfinsentitems})
      EXPECT_NO_THROW(Events->Subscribe(Folder(c.Box, f), LResolver));
    const std::string LAddress = std::string(c.Box) + "@example.test";
    EXPECT_EQ(GroupOf(LAddress), c.Code);
    // Three folders of one mailbox share one subscription. That is why a single Autodiscover
    // question is enough.
    EXPECT_EQ(Events->EventGroups()->SubscriptionCount(), 1);
    ASSERT_NE(Subscription(LAddress), nullptr);
    EXPECT_EQ(Subscription(LAddress)->Count(), 3);
    EXPECT_EQ(LResolverCalls, 0);
    // The list must hold the mailbox exactly once. A question for each folder would give three
    // entries.
    EXPECT_EQ(Asked(), c.Asked ? json::array({LAddress}) : json::array());
    Logged();
  }
}

TEST_F(EWSAnchorEventsStandIn, OneMailboxStartsPlainWithOneOrThreeFolders) {
  Stream(json::array());
  for (int LFolders : {1, 3}) {
    SCOPED_TRACE(LFolders);
    KvFree(Events);
    Events = New<TKvEWSMultipleStoreFolderEvents>(nullptr);
    NewMailOnly();
    const TDistinguishedFolderIdName LNames[] = {TDistinguishedFolderIdName::dfininbox,
                                                TDistinguishedFolderIdName::dfindrafts,
                                                TDistinguishedFolderIdName::dfinsentitems};
    for (int i = 0; i < LFolders; ++i) Events->Subscribe(Folder("a", LNames[i]));
    Logged();
    Events->Start();
    ASSERT_EQ(Events->Listeners().size(), 1u);
    // With a single mailbox there is nothing to keep together on one server, so the plain listener
    // is used whatever the number of folders. The requests must then carry neither of the anchor
    // headers.
    EXPECT_EQ(N(Events->Listeners()[0]->ClassName()), "TKvEWSGetEvents");
    EXPECT_FALSE(Subscription("a@example.test")->IsAnchor());
    // Makes sure the poll has been logged before Stop ends it, otherwise the comparison of the
    // operations below could miss it.
    AwaitOpenStreams(1);
    Events->Stop();
    auto L = Logged();
    std::string LOps;
    for (auto& l : L) {
      LOps += l.Operation + " ";
      EXPECT_TRUE(l.Header("X-AnchorMailbox").empty()) << l.Operation;
      EXPECT_TRUE(l.Header("X-PreferServerAffinity").empty()) << l.Operation;
      if (l.Operation == "Unsubscribe") continue;
      EXPECT_EQ(l.Cookies(), std::vector<std::string>{"exchangecookie=cookie-1"}) << l.Operation;
      if (l.Operation != "Subscribe") continue;
      // Folders keeps the entries of the earlier pass, so this pass's folders are the last
      // LFolders ones. In the second pass that is 4 - 3 + i, the entries 1 to 3.
      for (int i = 0; i < LFolders; ++i)
        EXPECT_TRUE(Has(l.Body, "<t:FolderId Id=\"" + N(Folders[Folders.size() - LFolders + i]->GetID().Id) + "\""));
    }
    // Only the first 29 characters are compared, the length of the two names with their spaces.
    // The first answer ends at once and the next poll stalls, so the number of polls after that is
    // not fixed.
    EXPECT_EQ(LOps.substr(0, 29), "Subscribe GetStreamingEvents ") << LOps;
    EXPECT_TRUE(Has(LOps, "Unsubscribe")) << LOps;
  }
}

// The Subscribe and GetStreamingEvents requests of one round, split.
struct TRound {
  std::vector<TLogged> Subscribes, Polls;
  // Keeps the logged order within each list and drops other operations such as Unsubscribe. The
  // order of the Subscribe requests is what shows that the anchor went first.
  explicit TRound(const std::vector<TLogged>& AAll) {
    for (auto& l : AAll) {
      if (l.Operation == "Subscribe") Subscribes.push_back(l);
      if (l.Operation == "GetStreamingEvents") Polls.push_back(l);
    }
  }
};

using TLines = std::vector<std::string>;
// The cookies a request sends, sorted.
TLines CookieLines(const std::string& AExchange, const char* ABackendName, const std::string& ABackend) {
  // A null name means that no back-end cookie is expected. A name with an empty value expects the
  // cookie to be present with nothing after "=", which is a different result.
  TLines r = {"exchangecookie=" + AExchange};
  if (ABackendName) r.push_back(std::string(ABackendName) + "=" + ABackend);
  std::sort(r.begin(), r.end());
  return r;
}

// The two mailboxes of one group, with and without the anchor's back-end
// cookie, and under the client-credentials grant, where the session's own
// impersonation header gives way to the subscription's.
TEST_F(EWSAnchorEventsStandIn, TwoMailboxesOfOneGroupShareTheAnchorsRoutingAndOneListener) {
  struct TCase {
    const char* Name;
    json Backend;
    bool ClientCredentials;
    std::string Cookie, Renewed;
  };
  const TCase Cases[] = {
      {"with the back-end cookie", {{"B@example.test", {"BE-1", "BE-2"}}}, false, "BE-1", "BE-2"},
      {"without it", json::object(), false, "", ""},
      {"client credentials", {{"B@example.test", {"BE-1", "BE-2"}}}, true, "BE-1", "BE-2"},
  };
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    KvFree(Events);
    Events = New<TKvEWSMultipleStoreFolderEvents>(nullptr);
    Events->SetThreadedEvents(true);
    NewMailOnly();
    Log.Clear();
    // Starts the subscription ids at SUB-1 again for each case, which the ids in the streamed
    // answer and in the poll checks rely on.
    Model(c.Backend);
    // The later address first: the anchor is the smaller one, ordinal.
    IKvEWSFolder* A = Folder("a");
    IKvEWSFolder* B = Folder("B");
    Events->Subscribe(A);
    Events->Subscribe(B);
    ASSERT_EQ(Events->EventGroups()->Count(), 1);
    // Done after the folders were fetched and subscribed, so only the requests of Start are
    // affected. The session now has an impersonation of its own, for the owner, and it must not
    // appear beside the subscription's.
    if (c.ClientCredentials) {
      S->OAuth()->SetGrantType(oagtClientCredentials);
      S->SetConnectingSID(U(cOwner));
    }
    const std::string FA = N(A->GetID().Id), FB = N(B->GetID().Id);
    // B subscribes first as the anchor and gets SUB-1, although a was added first. One poll
    // carries both mailboxes' notifications, so the single listener must hand each event to the
    // right folder.
    Stream(json::array({json::array({Note("SUB-1", json::array({Event("NewMailEvent", "I-b", FB)})),
                                     Note("SUB-2", json::array({Event("NewMailEvent", "I-a", FA)}))})}));
    Logged();
    for (int LRound = 1; LRound <= 2; ++LRound) {
      // A later Start renews the anchor's cookie and the listener's copy.
      SCOPED_TRACE(LRound == 1 ? "first Start" : "second Start");
      const std::string LCookie = LRound == 1 ? c.Cookie : c.Renewed;
      Events->Start();
      ASSERT_EQ(Events->Listeners().size(), 1u);
      auto* L = dynamic_cast<TKvEWSGetAnchorEvents*>(Events->Listeners()[0]);
      ASSERT_NE(L, nullptr);
      EXPECT_EQ(N(L->AnchorMailBox()), "B@example.test");
      EXPECT_EQ(N(L->BackendOverrideCookie()), LCookie);
      TKvEWSEventGroup* G = Events->EventGroups()->Groups()[0];
      ASSERT_EQ(G->Count(), 2);
      EXPECT_EQ(N(G->Items(0)->StoreIdentity()), "B@example.test");
      EXPECT_TRUE(Subscription("B@example.test")->IsAnchor());
      EXPECT_FALSE(Subscription("a@example.test")->IsAnchor());
      EXPECT_EQ(N(Subscription("B@example.test")->BackendOverrideCookie()), LCookie);
      // The cookie is kept on the anchor only. The other subscription uses it for its request but
      // does not store it.
      EXPECT_EQ(N(Subscription("a@example.test")->BackendOverrideCookie()), "");
      // Only the first poll of the case has events to answer. Every later one stalls, so the
      // second round can only wait for its stream to open.
      if (LRound == 1) {
        // Events of both mailboxes, each with its own folder object.
        ASSERT_TRUE(Log.Await(2, 60));
        TLines LLines = Log.Lines();
        std::sort(LLines.begin(), LLines.end());
        EXPECT_EQ(LLines, (TLines{FB + " I-b", FA + " I-a"}));
      } else {
        AwaitOpenStreams(1);
      }
      Events->Stop();
      TRound R(Logged());
      ASSERT_EQ(R.Subscribes.size(), 2u);
      // The anchor's own, then the other's through the anchor.
      const TLogged& SB = R.Subscribes[0];
      const TLogged& SA = R.Subscribes[1];
      EXPECT_EQ(SB.ActingAs(), TLines{"B@example.test"});
      EXPECT_EQ(SB.Header("X-AnchorMailbox"), TLines{"B@example.test"});
      EXPECT_EQ(SB.Header("X-PreferServerAffinity"), TLines{"true"});
      // The anchor's Subscribe goes out without a back-end cookie in both rounds, because its own
      // answer is what brings one. The cookie of the earlier round must not be sent along.
      EXPECT_EQ(SB.Cookies(), CookieLines("cookie-1", nullptr, ""));
      EXPECT_EQ(SA.ActingAs(), TLines{"a@example.test"});
      EXPECT_EQ(SA.Header("X-AnchorMailbox"), TLines{"B@example.test"});
      EXPECT_EQ(SA.Header("X-PreferServerAffinity"), TLines{"true"});
      // The cookie list drops a cookie without value.
      EXPECT_EQ(SA.Cookies(), CookieLines("cookie-1", LCookie.empty() ? nullptr : "X-BackEndOverrideCookie", LCookie));
      ASSERT_GE(R.Polls.size(), 1u);
      // Each round subscribes two mailboxes: the first gets SUB-1 and SUB-2, the second SUB-3 and
      // SUB-4.
      const std::string LFirst = std::to_string(LRound * 2 - 1), LSecond = std::to_string(LRound * 2);
      for (const TLogged& P : R.Polls) {
        EXPECT_EQ(P.ActingAs(), TLines{"B@example.test"});
        EXPECT_EQ(P.Header("X-AnchorMailbox"), TLines{"B@example.test"});
        EXPECT_EQ(P.Header("X-PreferServerAffinity"), TLines{"true"});
        // The listener sends the cookie, empty or not.
        EXPECT_EQ(P.Cookies(), CookieLines("cookie-1", "X-BackEndOverrideCookie", LCookie));
        EXPECT_TRUE(Has(P.Body, "<t:SubscriptionId>SUB-" + LFirst + "</t:SubscriptionId><t:SubscriptionId>SUB-" +
                                    LSecond + "</t:SubscriptionId>"))
            << P.Body;
      }
    }
    EXPECT_EQ(Streaming()["active"], json::array());
    // The session lives longer than the case, so its grant and its identity go back to what they
    // were.
    if (c.ClientCredentials) {
      S->OAuth()->SetGrantType(oagtPassword);
      S->SetConnectingSID(u"");
    }
  }
}

TEST_F(EWSAnchorEventsStandIn, TwoGroupsRunTwoAnchorListenersEachMailboxItsOwnAnchor) {
  // Each mailbox has a cookie value of its own, so a cookie that went to the wrong group's
  // listener would show.
  Model({{"a@example.test", {"BE-a"}}, {"c@example.test", {"BE-c"}}});
  NewMailOnly();
  Events->Subscribe(Folder("c"));
  Events->Subscribe(Folder("a"));
  EXPECT_EQ(GroupOf("a@example.test"), "G1" + cEwsA);
  EXPECT_EQ(GroupOf("c@example.test"), "G2" + cEwsA);
  Server().Rules(cKvEwsStandInPath,
                 json::array({{{"operation", "GetStreamingEvents"},
                               {"answers", json::array({{{"stream", {{"stall", 120}, {"close", false}}}}})}}}));
  Logged();
  Events->Start();
  // Each group holds one mailbox, yet both listeners are anchor listeners. The plain one is used
  // only when the component has a single mailbox in all.
  ASSERT_EQ(Events->Listeners().size(), 2u);
  std::map<std::string, std::string> LAnchors;
  for (TKvEWSGetEvents* L : Events->Listeners()) {
    auto* A = dynamic_cast<TKvEWSGetAnchorEvents*>(L);
    ASSERT_NE(A, nullptr);
    LAnchors[N(A->AnchorMailBox())] = N(A->BackendOverrideCookie());
  }
  EXPECT_EQ(LAnchors, (std::map<std::string, std::string>{{"a@example.test", "BE-a"}, {"c@example.test", "BE-c"}}));
  EXPECT_TRUE(Subscription("a@example.test")->IsAnchor());
  EXPECT_TRUE(Subscription("c@example.test")->IsAnchor());
  AwaitOpenStreams(2);
  Events->Stop();
  TRound R(Logged());
  ASSERT_EQ(R.Subscribes.size(), 2u);
  // The order of the two groups is not assumed. Each request is compared with the mailbox it acts
  // for itself, which has to be its own anchor.
  for (const TLogged& l : R.Subscribes) {
    ASSERT_EQ(l.ActingAs().size(), 1u);
    EXPECT_EQ(l.Header("X-AnchorMailbox"), l.ActingAs());
    EXPECT_EQ(l.Cookies(), CookieLines("cookie-1", nullptr, ""));
  }
  ASSERT_GE(R.Polls.size(), 2u);
  std::set<std::string> LPolled;
  for (const TLogged& P : R.Polls) {
    ASSERT_EQ(P.ActingAs().size(), 1u);
    const std::string LAnchor = P.ActingAs()[0];
    LPolled.insert(LAnchor);
    EXPECT_EQ(P.Header("X-AnchorMailbox"), TLines{LAnchor});
    EXPECT_EQ(P.Cookies(), CookieLines("cookie-1", "X-BackEndOverrideCookie", LAnchors[LAnchor]));
  }
  // The loop would also pass if both polls came from one listener, so the set checks that each
  // anchor was polled.
  EXPECT_EQ(LPolled, (std::set<std::string>{"a@example.test", "c@example.test"}));
}

TEST_F(EWSAnchorEventsStandIn, ASOAPClientWithoutAnHTTPClientStopsTheStart) {
  NewMailOnly();
  Events->Subscribe(Folder("a"));
  Events->Subscribe(Folder("B"));
  Logged();
  // Set only after the folders were subscribed, so that fetching them and asking Autodiscover
  // still worked. The clients made by Start are the ones that lack the HTTP client.
  Anchored->NoHTTPIntf = true;
  std::string LRaised = "nothing";
  try {
    Events->Start();
  } catch (const Exception& E) {
    LRaised = N(E.ClassName()) + ": " + N(E.Message());
  }
  // Switched back before the checks, so that whatever the session sends from here on has a working
  // client again.
  Anchored->NoHTTPIntf = false;
  EXPECT_EQ(LRaised, "Exception: IKvHTTPClient must be implemented by the client!");
  EXPECT_FALSE(Events->Active());
  EXPECT_TRUE(Events->Listeners().empty());
  // The start fails before the first Subscribe goes out, so no subscription is left on the server.
  EXPECT_TRUE(Logged().empty());
  EXPECT_EQ(Streaming()["open"], 0);
}

TEST_F(EWSAnchorEventsStandIn, TheComponentForwardsToItsHandler) {
  auto* C = New<TKvEWSFolderEvents>(nullptr);
  EXPECT_EQ(N(C->Handler()->ClassName()), "TKvEWSMultipleStoreFolderEvents");
  // The component owns its handler, so freeing the component later also ends the handler's
  // listeners and subscriptions.
  EXPECT_EQ(C->Handler()->Owner(), C);
  EXPECT_FALSE(C->Active());
  C->SetOnNewMail([](IKvEWSFolder*, const TDateTime&, const TItemId&, const TItemId&) {});
  EXPECT_TRUE(static_cast<bool>(C->Handler()->OnNewMail));
  C->SetThreadedEvents(true);
  EXPECT_TRUE(C->Handler()->ThreadedEvents());
  IKvEWSFolder* A = Folder("a");
  C->Subscribe(A);
  // Both mailboxes are in the same Autodiscover group, so one listener serves them. That is why a
  // single open stream is awaited further down.
  C->Subscribe(Folder("B"));
  Server().Rules(cKvEwsStandInPath,
                 json::array({{{"operation", "GetStreamingEvents"},
                               {"answers", json::array({{{"stream", {{"stall", 120}, {"close", false}}}}})}}}));
  Logged();
  C->Start();
  EXPECT_TRUE(C->Active());
  TRound R(Logged());
  ASSERT_EQ(R.Subscribes.size(), 2u);
  for (const TLogged& l : R.Subscribes)
    EXPECT_TRUE(Has(l.Body, "<t:EventTypes><t:EventType>NewMailEvent</t:EventType></t:EventTypes>")) << l.Body;
  try {
    C->Unsubscribe(A);
    ADD_FAILURE() << "nothing raised";
  } catch (const Exception& E) {
    EXPECT_EQ(N(E.Message()), "You must stop the event monitoring before you can unsubscribe a folder!");
  }
  C->Stop();
  EXPECT_FALSE(C->Active());
  EXPECT_EQ(Streaming()["active"], json::array());
  // Freed while active: the listeners end and every id is unsubscribed.
  C->Start();
  AwaitOpenStreams(1);
  // The first start used SUB-1 and SUB-2 and Stop ended both, so the second start gets the next
  // two ids.
  EXPECT_EQ(Streaming()["active"], json::array({"SUB-3", "SUB-4"}));
  KvFree(C);
  EXPECT_EQ(Streaming()["active"], json::array());
  EXPECT_TRUE(NoOpenStreams());
  std::string LOps;
  for (auto& l : Logged()) LOps += l.Operation + " ";
  EXPECT_TRUE(Has(LOps, "Unsubscribe Unsubscribe")) << LOps;
}

}  // namespace
