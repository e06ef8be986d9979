// Session events on sessions made directly: registrations and their
// lookup, the queue, the long-poll wait with every result of the wait
// function, and the callbacks to a client's TCP and HTTP endpoints (Python
// peers).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KvAppServerTestTools.h"
#include "KvLogTestTools.h"
#include "KvPyPeer.h"
#include "uKvAppServer_Modules.h"
#include "uKvAppServer_Session.h"

namespace {

using namespace Korvane;

// The event's prototype, a type of its own (other tests describe the same signature).
PTypeInfo OrderChanged() {
  // The static makes every call return the same type info. The names given here reach the event
  // data: JSON shows them as aOrder and aCount, XML keeps ACount as written.
  static const PTypeInfo LType = KvDistinctMethodType<std::function<void(const String&, Integer)>>(
      u"AppServerSessionEventsTest", u"TSessionEventsOrderChanged", [](auto& B) { B.Params({u"AOrder", u"ACount"}); });
  return LType;
}
using KvAppServerTest::U8;
using JSON = TKvSerializeFormat;

// The part of a manager a session needs.
class TEventsManager : public TKvAppServerSessionManagerBase {
 public:
  // The scheduler runs on a manual clock that starts at 0, so a session time-out can fall due only
  // when a test calls Advance, however long the test really takes.
  TEventsManager() { Scheduler.UseManualClock(0); }
  // Both arguments are ignored, so this waits for the lock without a limit. The mutex is
  // recursive, which lets a thread that already holds it lock again.
  void Lock(const String&, Cardinal) override { FLock.lock(); }
  void Unlock() override { FLock.unlock(); }
  std::vector<TKvAppServerSession*> SessionList() override { return {}; }
  // Does nothing here; TSoakManager overrides it because its sessions really are closed through
  // the manager.
  void CloseSessionByName(const String&, const String&) override {}
  TIntf<IKvLogger> SessionLogger() override { return FLogger; }
  TIntf<IKvLogger> EventLogger() override { return FLogger; }
  TKvHTTPServerAuthScheduler* SessionScheduler() override { return &Scheduler; }
  TKvAppServer* SessionAppServer() override { return Server; }
  TKvHTTPServerAuthScheduler Scheduler;
  // Null unless a test sets it. It is a plain pointer that this class never frees, so whoever sets
  // it must clear it before freeing the server.
  TKvAppServer* Server = nullptr;

 private:
  std::recursive_mutex FLock;
  TIntf<IKvLogger> FLogger = Logger()->GetLogger(u"AppServerSessionEventsTest");
};

// Waits on the handles with poll(2), as the server's worker does.
Cardinal PollWait(Integer ATimeOut, const std::vector<NativeUInt>& AHandles) {
  std::vector<pollfd> Fds;
  for (NativeUInt H : AHandles) Fds.push_back({int(H), POLLIN, 0});
  const int N = ::poll(Fds.data(), Fds.size(), ATimeOut);
  if (N == 0) return KV_WAIT_TIMEOUT;
  // The lowest readable index wins. Handle 0 stands for a trigger and handle 1 for a cancel, so
  // when both are signalled the trigger is reported. If poll fails, revents keep their initial 0
  // and the loop falls through to KV_WAIT_FAILED.
  for (size_t I = 0; I < Fds.size(); ++I)
    if (Fds[I].revents & POLLIN) return Cardinal(I);
  return KV_WAIT_FAILED;
}

// Holds everything one WaitForEvent call gives back, including a connection error turned into
// text, so that a poll run in a thread can be checked after the join.
struct TPoll {
  String Module, Event;
  bool TimedOut = false;
  JSON Format = JSON::JSON;
  std::string Data;
  String Error;
};

// Runs one poll. AWait replaces the real wait where a test wants to force a result or prove that
// no wait takes place.
TPoll Poll(IKvAppServerSession* S, Cardinal ATimeOut, const TKvAppServerModuleWaitForEvent& AWait = PollWait) {
  TPoll P;
  try {
    P.Data = S->WaitForEvent(nullptr, ATimeOut, AWait, P.Module, P.Event, P.TimedOut, P.Format).Bytes();
  } catch (const EKvHTTPConnection& E) {
    // Gives texts such as "Terminated/-1". Only EKvHTTPConnection is caught; another exception
    // leaves this function, and inside a std::thread that would end the whole test program.
    // TimedOut stays at its default false unless the call set it before throwing.
    P.Error = E.Message() + u"/" + IntToStr(E.ErrorCode());
  }
  return P;
}

// The JSON serializer's record of one call: the prototype's name, then the
// parameters by name.
std::string Js(const std::string& AOrder, int ACount) {
  // AOrder is inserted as it stands, so a caller whose text needs JSON escapes must pass it
  // already escaped. The class name is the unit and the type name without its leading T, joined by
  // an underscore.
  return "{\"className\":\"AppServerSessionEventsTest_SessionEventsOrderChanged\",\"aOrder\":\"" + AOrder +
         "\",\"aCount\":" + std::to_string(ACount) + "}";
}

// A named component that serves as owner of the modules, which are created with it and not freed
// one by one.
class TOrders : public TComponent {
 public:
  KV_CLASS(TOrders, TComponent, u"AppServerSessionEventsTest")
  TOrders() : TComponent(nullptr) { SetName(u"Orders"); }
};

// Gives each test a manager, two modules and a list that keeps its sessions alive. Capture is a
// member, so it already records log messages when SetUp creates the manager.
class AppServerSessionEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    KvAppServerClearThreadSession();
    Mgr = std::make_unique<TEventsManager>();
    Owner = New<TOrders>();
    Orders = New<TKvAppServerCustomModule>(Owner);
    Orders->SetModuleName(u"Orders");
    Stock = New<TKvAppServerCustomModule>(Owner);
    Stock->SetModuleName(u"Stock");
  }
  void TearDown() override {
    // The order matters: sessions hold a raw pointer to the manager, so their references are
    // dropped first and the manager is destroyed last.
    Sessions.clear();
    Owner->Free();
    KvAppServerClearThreadSession();
    Mgr.reset();
  }
  TIntf<IKvAppServerSession> Make(bool ATemp = false) {
    // The session is held through its interface from the start. The copy stored in Sessions keeps
    // it alive until TearDown, even after the test's own variable has gone.
    TIntf<IKvAppServerSession> I(static_cast<IKvAppServerSession*>(New<TKvAppServerSession>(Mgr.get(), u"ACME\\jdoe", ATemp)));
    // Leaves the test thread without a current session after the construction, so the calls that
    // follow do not run with one left over from here.
    KvAppServerClearThreadSession();
    Sessions.push_back(I);
    return I;
  }
  void Trigger(IKvAppServerSession* S, TKvAppServerCustomModule* M, const String& AEvent, const String& AOrder = u"A-1",
               Integer ACount = 1) {
    // The values must match the prototype in number and order, AOrder first and then ACount. Tests
    // that need an empty or a wrong list call TriggerEvent themselves.
    S->TriggerEvent(M, AEvent, OrderChanged(),
                    {TValue::From(AOrder), TValue::From(ACount)});
  }
  size_t Queued(IKvAppServerSession* S) { return S->Implementor()->QueuedEventCount(); }
  // Compares the whole message, including leading blanks, and not just a part of it.
  bool Logged(const String& AText) {
    for (const String& M : Capture.Recorder->Messages())
      if (M == AText) return true;
    return false;
  }

  KvLogTest::TLogCapture Capture;
  std::unique_ptr<TEventsManager> Mgr;
  TOrders* Owner = nullptr;
  TKvAppServerCustomModule* Orders = nullptr;
  TKvAppServerCustomModule* Stock = nullptr;
  std::vector<TIntf<IKvAppServerSession>> Sessions;
};

// ---------------------------------------------------------------------------
// Registrations and the queue

TEST_F(AppServerSessionEvents, CatchAllReceivesEverythingWithoutListeningForIt) {
  auto S = Make();
  S->Advise(u"*", u"*", true, JSON::JSON, String());
  // The catch-all registration does receive events, yet IsListeningFor does not count it; only
  // exact, module-wide and event-wide registrations make it answer true.
  EXPECT_FALSE(S->IsListeningFor(u"Orders", u"Changed"));
  Trigger(S.get(), Orders, u"Changed");
  Trigger(S.get(), Stock, u"Low");
  // The declarators are evaluated from left to right, so A is the older event. A time-out of 0 is
  // enough because both events are already queued.
  TPoll A = Poll(S.get(), 0), B = Poll(S.get(), 0);
  EXPECT_EQ(U8(A.Module + u"." + A.Event + u"|" + B.Module + u"." + B.Event), "Orders.Changed|Stock.Low");
  EXPECT_FALSE(A.TimedOut);
}

TEST_F(AppServerSessionEvents, LookupOrderAndTheKeysOfEachTable) {
  // Each table's registration carries its own format, so the event's format
  // tells which one matched.
  struct TCase {
    std::vector<std::pair<String, String>> Advised;  // JSON, then XML, then ...
    String Module, Event;
    // Even indexes are advised as JSON and odd ones as XML. In the first case the expected 0 means
    // JSON, while the next candidate, Orders with "*", would show XML. In the fourth, Stock.Low
    // misses the exact key and reaches the catch-all at index 1, so XML is expected.
    int Expected;  // index into Advised, -1 for none
  } Cases[] = {
      {{{u"Orders", u"Changed"}, {u"Orders", u"*"}, {u"*", u"Changed"}, {u"*", u"*"}}, u"Orders", u"Changed", 0},
      {{{u"Orders", u"*"}, {u"*", u"Changed"}, {u"*", u"*"}}, u"Orders", u"Changed", 0},
      {{{u"*", u"Changed"}, {u"*", u"*"}}, u"Stock", u"Changed", 0},
      {{{u"Orders", u"Changed"}, {u"*", u"*"}}, u"Stock", u"Low", 1},
      {{{u"Orders", u"Changed"}}, u"Orders", u"changed", -1},  // names are case-sensitive
      {{{u"orders", u"*"}}, u"Orders", u"Changed", -1},
  };
  for (const TCase& C : Cases) {
    // A new session for each case, so registrations of an earlier case cannot match.
    auto S = Make();
    for (size_t I = 0; I < C.Advised.size(); ++I)
      S->Advise(C.Advised[I].first, C.Advised[I].second, true, I % 2 ? JSON::XML : JSON::JSON, String());
    TKvAppServerCustomModule* M = C.Module == u"Orders" ? Orders : Stock;
    Trigger(S.get(), M, C.Event);
    TPoll P = Poll(S.get(), 0);
    // With nothing queued, a poll with time-out 0 reports a time-out at once, which here proves
    // that no registration matched.
    if (C.Expected < 0) {
      EXPECT_TRUE(P.TimedOut) << U8(C.Module + u"." + C.Event);
      continue;
    }
    EXPECT_EQ(P.Format, C.Expected % 2 ? JSON::XML : JSON::JSON) << U8(C.Module + u"." + C.Event);
    EXPECT_EQ(U8(P.Module + u"." + P.Event), U8(C.Module + u"." + C.Event));
  }
  auto S = Make();
  S->Advise(u"Orders", u"Changed", true, JSON::JSON, String());
  S->Advise(u"Stock", u"*", true, JSON::JSON, String());
  S->Advise(u"*", u"Low", true, JSON::JSON, String());
  // One answer from each table: the exact pair, then the module with any event, then any module
  // with the event. Orders.Other is in none of them.
  EXPECT_TRUE(S->IsListeningFor(u"Orders", u"Changed"));
  EXPECT_TRUE(S->IsListeningFor(u"Stock", u"Anything"));
  EXPECT_TRUE(S->IsListeningFor(u"Other", u"Low"));
  EXPECT_FALSE(S->IsListeningFor(u"Orders", u"Other"));
  // Unadvise removes the registration stored under exactly this key; the asterisk is part of the
  // key and not a pattern over other registrations.
  S->Unadvise(u"Stock", u"*");
  EXPECT_FALSE(S->IsListeningFor(u"Stock", u"Anything"));
  S->Unadvise(u"Orders", u"*");  // another key: the exact registration stays
  EXPECT_TRUE(S->IsListeningFor(u"Orders", u"Changed"));
}

TEST_F(AppServerSessionEvents, SecondAdviseOfAKeyKeepsTheFirst) {
  auto S = Make();
  S->Advise(u"Orders", u"*", false, JSON::JSON, String());
  // If this call replaced the first, its queue flag would leave three events queued and the poll
  // would report XML.
  S->Advise(u"Orders", u"*", true, JSON::XML, String());
  for (int I = 0; I < 3; ++I) Trigger(S.get(), Orders, u"Changed");
  EXPECT_EQ(Queued(S.get()), 1u);  // the first one's queue flag too
  EXPECT_EQ(Poll(S.get(), 0).Format, JSON::JSON);
}

TEST_F(AppServerSessionEvents, QueueFlagKeepsTheNewestOrEvery) {
  for (bool LQueue : {false, true}) {
    auto S = Make();
    S->Advise(u"Orders", u"Changed", LQueue, JSON::JSON, String());
    S->Advise(u"Stock", u"Low", LQueue, JSON::JSON, String());
    // A different event goes in first, to show that replacing an older entry looks at the event's
    // name and leaves other entries in place.
    Trigger(S.get(), Stock, u"Low", u"keep");
    for (Integer I = 1; I <= 3; ++I) Trigger(S.get(), Orders, u"Changed", u"A", I);
    // With the flag set, one Stock event and three Orders events make 4. Without it, each
    // Orders.Changed replaces the one before, which leaves 1 + 1 = 2.
    ASSERT_EQ(Queued(S.get()), LQueue ? 4u : 2u);
    EXPECT_EQ(Poll(S.get(), 0).Event, u"Low");  // other names are not replaced
    std::string LLast;
    while (Queued(S.get())) LLast = Poll(S.get(), 0).Data;
    // Both modes end with count 3: it is the last of three when all are kept, and the only
    // survivor when older ones are replaced.
    EXPECT_EQ(LLast, Js("A", 3));
  }
}

TEST_F(AppServerSessionEvents, EventDataIsTheArgumentsByParameterName) {
  auto S = Make();
  S->Advise(u"Orders", u"Changed", true, JSON::JSON, String());
  S->Advise(u"Orders", u"Shipped", true, JSON::XML, String());
  S->Advise(u"Orders", u"Closed", true, JSON::JSON, String());
  Trigger(S.get(), Orders, u"Changed", u"say \"hi\" \u00e9\u20ac", 7);
  Trigger(S.get(), Orders, u"Shipped", u"a<b", 2);
  // An empty argument list is accepted although the prototype has two parameters. The event is
  // queued with empty data, so a poll must tell it from a time-out by TimedOut and not by the
  // data.
  S->TriggerEvent(Orders, u"Closed", OrderChanged(), {});
  EXPECT_EQ(Poll(S.get(), 0).Data, Js("say \\\"hi\\\" \xC3\xA9\\u20AC", 7));
  const std::string LXml = Poll(S.get(), 0).Data;
  EXPECT_NE(LXml.find("a&lt;b"), std::string::npos) << LXml;
  EXPECT_NE(LXml.find("<ACount xsi:type=\"xsd:int\">2</ACount>"), std::string::npos) << LXml;
  TPoll LEmpty = Poll(S.get(), 0);
  EXPECT_EQ(U8(LEmpty.Event), "Closed");
  EXPECT_EQ(LEmpty.Data, "");
  EXPECT_FALSE(LEmpty.TimedOut);
  // A count that does not match the prototype queues nothing.
  EXPECT_THROW(S->TriggerEvent(Orders, u"Changed", OrderChanged(), {TValue::From(1)}),
               Exception);
  // The exception comes before anything is queued, so a failed trigger leaves no half-made event
  // behind.
  EXPECT_EQ(Queued(S.get()), 0u);
}

TEST_F(AppServerSessionEvents, QueueLimitDropsTheOldestWithOneWarning) {
  // The limit is a global that other tests share, so the old value is kept and put back as soon as
  // the triggers are done.
  const Int64 LOld = SESSIONEVENTQUEUELIMIT.exchange(3);
  auto S = Make();
  S->Advise(u"Orders", u"Changed", true, JSON::JSON, String());
  for (Integer I = 1; I <= 6; ++I) Trigger(S.get(), Orders, u"Changed", u"A", I);
  SESSIONEVENTQUEUELIMIT = LOld;
  EXPECT_EQ(Queued(S.get()), 3u);
  // Six triggers with a limit of 3: the 4th, 5th and 6th each push out the oldest entry, so counts
  // 1, 2 and 3 are gone and 4 is at the front.
  EXPECT_EQ(Poll(S.get(), 0).Data, Js("A", 4));
  int LWarnings = 0;
  // Three events were dropped but only one message may say so. The comparison adds 1 for each
  // message that contains the text.
  for (const String& M : Capture.Recorder->Messages()) LWarnings += M.find(u"is full") != String::npos;
  EXPECT_EQ(LWarnings, 1);
}

TEST_F(AppServerSessionEvents, TemporarySessionsHaveNoEventState) {
  // On a temporary session Advise is the one call here that raises; triggering, asking and
  // clearing pass without effect.
  auto S = Make(true);
  try {
    S->Advise(u"Orders", u"*", true, JSON::JSON, String());
    ADD_FAILURE() << "no exception";
  } catch (const EKvAppServerException& E) {
    EXPECT_EQ(U8(E.Message()), "Advise is not supported by temporary sessions!");
  }
  Trigger(S.get(), Orders, u"Changed");
  EXPECT_FALSE(S->IsListeningFor(u"*", u"*"));
  S->ClearEvents();
  S->ClearWaitQueue();
  TPoll P = Poll(S.get(), 10000);  // returns at once, as from a closed session
  // The long time-out would hold the test for ten seconds if the poll really waited. No time-out
  // with an empty module name is the answer for a session that has no events to give.
  EXPECT_FALSE(P.TimedOut);
  EXPECT_EQ(P.Module, u"");
  auto C = Make();
  // Unlike the temporary session, a closed one takes Advise without an exception and just keeps no
  // registration.
  C->Close();
  C->Advise(u"Orders", u"*", true, JSON::JSON, String());  // nothing happens on a closed session
  EXPECT_FALSE(C->IsListeningFor(u"Orders", u"x"));
}

// ---------------------------------------------------------------------------
// The wait

TEST_F(AppServerSessionEvents, EveryResultOfTheWaitFunction) {
  // R is what the wait function returns, and Line is how the log message must end. Only 2 and
  // 0xFFFFFFFF raise an error to the client; the other values here, unknown ones included, are
  // answered as time-outs. For 0 the wait claims a trigger, but the queue is empty.
  struct TCase {
    Cardinal R;
    bool TimedOut;
    const char* Error;
    const char16_t* Line;
  } Cases[] = {
      {1, true, "", u"Cancelled."},
      {2, false, "Terminated/-1", u"Terminated."},
      {3, true, "", u"Disconnected."},
      {128, true, "", u"Abandoned."},
      {129, true, "", u"Disconnected."},
      {258, true, "", u"TimeOut."},
      {0xFFFFFFFFu, false, "Wait Failed/-1", u"Wait Failed."},
      {77, true, "", u"Unknown Result."},
      {0, true, "", u"Triggered; No Queued Event --> Return Timeout."},
  };
  auto S = Make();
  for (const TCase& C : Cases) {
    // Cleared for each case because "Disconnected." is expected twice; a line left from result 3
    // would otherwise satisfy the check for 129.
    Capture.Recorder->Events.clear();
    TPoll P = Poll(S.get(), 5, [&](Integer, const std::vector<NativeUInt>& H) {
      // Two handles, the trigger at index 0 and the cancel at index 1, in agreement with the
      // results "Triggered" and "Cancelled." above.
      EXPECT_EQ(H.size(), 2u);
      return C.R;
    });
    EXPECT_EQ(P.TimedOut, C.TimedOut) << C.R;
    EXPECT_EQ(U8(P.Error), C.Error) << C.R;
    bool LFound = false;
    for (const String& M : Capture.Recorder->Messages()) LFound |= M.ends_with(C.Line);
    EXPECT_TRUE(LFound) << C.R;
    // The waiting call must be taken off the list on every way out, also when the poll ends in an
    // exception.
    EXPECT_EQ(S->Implementor()->WaitingCallCount(), 0u);
  }
}

TEST_F(AppServerSessionEvents, AQueuedEventReturnsAtOnceAndATriggerWakesTheOldestPoll) {
  auto S = Make();
  S->Advise(u"Orders", u"*", true, JSON::JSON, String());
  Trigger(S.get(), Orders, u"Changed");
  // The wait function fails the test if it is called at all: an event already in the queue must be
  // handed over without waiting.
  TPoll LNow = Poll(S.get(), 0, [](Integer, const std::vector<NativeUInt>&) -> Cardinal {
    ADD_FAILURE() << "waited";
    return KV_WAIT_FAILED;
  });
  EXPECT_EQ(LNow.Event, u"Changed");

  TPoll LOld, LNew;
  // The order of the polls matters, so each thread is started only after the one before it is
  // counted as waiting. Otherwise B could become the oldest poll and take the event.
  std::thread A([&] { LOld = Poll(S.get(), 60000); });
  while (S->Implementor()->WaitingCallCount() < 1) std::this_thread::yield();
  std::thread B([&] { LNew = Poll(S.get(), 300); });
  while (S->Implementor()->WaitingCallCount() < 2) std::this_thread::yield();
  Trigger(S.get(), Stock, u"NotAdvised");  // matches nothing and wakes nobody
  // One event wakes one poll. A has waited longest and gets it, while B runs into its 300 ms
  // time-out.
  Trigger(S.get(), Orders, u"Changed", u"first");
  A.join();
  B.join();
  EXPECT_FALSE(LOld.TimedOut);
  EXPECT_EQ(LOld.Data, Js("first", 1));
  EXPECT_TRUE(LNew.TimedOut);
  // B makes the third poll on this session, after LNow and A, and the line expected for its
  // time-out carries a 3.
  EXPECT_TRUE(Logged(u"  Event: 3; TimeOut."));
}

TEST_F(AppServerSessionEvents, CancelledPollsAnswerAsTimeOuts) {
  auto S = Make();
  S->Advise(u"Orders", u"*", true, JSON::JSON, String());
  // ClearWaitQueue (as SessionExists with clearEventQueue does).
  TPoll P1;
  std::thread A([&] { P1 = Poll(S.get(), 60000); });
  while (S->Implementor()->WaitingCallCount() < 1) std::this_thread::yield();
  // Ends the waiting poll long before its 60 seconds are over; the client sees an ordinary
  // time-out and can simply poll again.
  S->ClearWaitQueue();
  A.join();
  EXPECT_TRUE(P1.TimedOut);
  EXPECT_EQ(S->IsListeningFor(u"Orders", u"x"), true);  // registrations stay

  // A third poll cancels the oldest.
  TPoll Q[3];
  std::thread T0([&] { Q[0] = Poll(S.get(), 60000); });
  while (S->Implementor()->WaitingCallCount() < 1) std::this_thread::yield();
  std::thread T1([&] { Q[1] = Poll(S.get(), 60000); });
  while (S->Implementor()->WaitingCallCount() < 2) std::this_thread::yield();
  // Two polls may wait on a session at once. The third pushes out T0, so T0 joins with a time-out
  // while T1 and T2 remain, which gives the count of 2.
  std::thread T2([&] { Q[2] = Poll(S.get(), 60000); });
  T0.join();
  EXPECT_TRUE(Q[0].TimedOut);
  EXPECT_EQ(S->Implementor()->WaitingCallCount(), 2u);
  // Closing the session ends the others; the queue and registrations go.
  Trigger(S.get(), Orders, u"Changed");
  // T1 is now the oldest and takes the event. It is joined before Close so that the close cannot
  // end it first; T2 is then the only poll left for Close to end.
  T1.join();
  S->Close();
  T2.join();
  EXPECT_FALSE(Q[1].TimedOut);
  EXPECT_TRUE(Q[2].TimedOut);
  EXPECT_FALSE(S->IsListeningFor(u"Orders", u"x"));
}

// ---------------------------------------------------------------------------
// Callbacks

// Accepts AConnections connections; prints what each sent up to CR LF
// (escaped) and answers "OK\n".
const char* const KTcpPeer = R"(
import socket, sys
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(8)
print(s.getsockname()[1], flush=True)
s.settimeout(60)
for _ in range(int(sys.argv[1])):
    c, _ = s.accept()
    data = b''
    while not data.endswith(b'\r\n'):
        b = c.recv(4096)
        if not b: break
        data += b
    c.sendall(b'OK\n')
    c.close()
    print(repr(data), flush=True)
)";

// Answers AConnections POSTs with 204; prints the path, content type and body.
const char* const KHttpPeer = R"(
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        self.send_response(204); self.end_headers()
        print(self.path, self.headers.get('Content-Type'), self.headers.get('Accept'), repr(body), flush=True)
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
for _ in range(int(sys.argv[1])): s.handle_request()
)";

TEST_F(AppServerSessionEvents, TcpCallbacksWithAndWithoutTheirPrefix) {
  // The argument is the number of connections the peer serves before it ends, so it must equal the
  // number of triggers sent to it below.
  KvNetTest::TPyPeer Peer(KTcpPeer, {"2"});
  ASSERT_TRUE(Peer.Ready());
  const String LPort = IntToStr(Peer.Port());
  auto S = Make();
  S->Advise(u"Orders", u"Changed", true, JSON::JSON, u"127.0.0.1:" + LPort);
  S->Advise(u"Stock", u"Low", true, JSON::XML, u"tcp://localhost:" + LPort);
  Trigger(S.get(), Orders, u"Changed", u"x", 5);
  // ReadLine returns what the peer printed, a Python bytes literal, hence the b'...' and the
  // escaped CR LF that closes each TCP message.
  EXPECT_EQ(Peer.ReadLine(), "b'" + Js("x", 5) + "\\r\\n'");
  Trigger(S.get(), Stock, u"Low", u"y", 6);
  const std::string LXml = Peer.ReadLine();
  EXPECT_NE(LXml.find("<ACount xsi:type=\"xsd:int\">6</ACount>"), std::string::npos) << LXml;
  EXPECT_TRUE(LXml.ends_with("\\r\\n'")) << LXml;
  // A callback does not take the place of the queue: both events are still there for a poll.
  EXPECT_EQ(Queued(S.get()), 2u);  // delivered and queued as well
}

TEST_F(AppServerSessionEvents, HttpCallbacksPostWithTheFormatsContentType) {
  KvNetTest::TPyPeer Peer(KHttpPeer, {"2"});
  ASSERT_TRUE(Peer.Ready());
  const String LBase = u"http://127.0.0.1:" + IntToStr(Peer.Port());
  auto S = Make();
  S->Advise(u"Orders", u"Changed", true, JSON::JSON, LBase + u"/json");
  S->Advise(u"Stock", u"Low", true, JSON::XML, LBase + u"/xml");
  Trigger(S.get(), Orders, u"Changed", u"x", 5);
  // The peer prints path, Content-Type, Accept and body in that order. Over HTTP the body is the
  // bare data, with no CR LF added.
  EXPECT_EQ(Peer.ReadLine(), "/json application/json application/json b'" + Js("x", 5) + "'");
  Trigger(S.get(), Stock, u"Low", u"y", 6);
  const std::string LXml = Peer.ReadLine();
  EXPECT_TRUE(LXml.starts_with("/xml text/xml text/xml b'")) << LXml;
}

TEST_F(AppServerSessionEvents, CallbackErrorsKeepTheRegistration) {
  // Each row is refused by Advise for its protocol, its format or its host. The address with a
  // user name, brackets and a port shows that the host itself is what gets checked.
  struct TCase {
    String Callback;
    JSON Format;
    const char* Message;
  } Cases[] = {
      {u"ftp://127.0.0.1/x", JSON::JSON, "Only TCP, HTTP and HTTPS are valid protcols!"},
      {u"127.0.0.1:9000", JSON::MIDAS, "Only XML and JSON are supported event formats!"},
      {u"http://127.0.0.1:9000/", JSON::CUSTOM1, "Only XML and JSON are supported event formats!"},
      {u"10.20.30.40:9000", JSON::JSON, "The event callback address is not allowed!"},
      {u"http://user@[fd00::1]:80/x", JSON::JSON, "The event callback address is not allowed!"},
      {u"https://internal.example/x", JSON::XML, "The event callback address is not allowed!"},
  };
  for (const TCase& C : Cases) {
    auto S = Make();
    // Advise has to throw in each case; if it did not, LMessage would stay empty and the
    // comparison below would fail.
    String LMessage;
    try {
      S->Advise(u"Orders", u"Changed", true, C.Format, C.Callback);
    } catch (const Exception& E) {
      LMessage = E.Message();
    }
    EXPECT_EQ(U8(LMessage), C.Message) << U8(C.Callback);
    // Although Advise raised, the registration was stored, just without a callback client, so
    // events still reach the queue.
    EXPECT_TRUE(S->IsListeningFor(u"Orders", u"Changed")) << U8(C.Callback);
    S->TriggerEvent(Orders, u"Changed", OrderChanged(), {});  // no client: only queued
    EXPECT_EQ(Queued(S.get()), 1u);
  }
}

TEST_F(AppServerSessionEvents, AllowedHostsAndTheSessionsOwnAddress) {
  TKvAppServer* Srv = New<TKvAppServer>(nullptr);
  Mgr->Server = Srv;
  // The name is entered in mixed case and matched below in lower case with a port, so neither case
  // nor port counts in the comparison.
  Srv->SetAllowedEventCallbackHosts({u"Events.Example"});
  auto S = Make();
  EXPECT_NO_THROW(S->Advise(u"Orders", u"A", true, JSON::JSON, u"events.example:9000"));
  // The IPv6 loopback address is accepted although the list does not name it.
  EXPECT_NO_THROW(S->Advise(u"Orders", u"B", true, JSON::JSON, u"http://[::1]:9/x"));
  EXPECT_THROW(S->Advise(u"Orders", u"D", true, JSON::JSON, u"http://other.example/x"), EKvHTTPForbidden);
  // S still holds its session until the end of the test, beyond Srv->Free, so the manager must
  // stop pointing to the server before that.
  Mgr->Server = nullptr;
  Sessions.clear();
  Srv->Free();
}

TEST_F(AppServerSessionEvents, AFailingCallbackRemovesOnlyTheExactRegistration) {
  // A port nobody listens on: bound, never listened to.
  const int LSock = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind lets the system choose a free one; getsockname then fills in
  // the number used for the address.
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(LSock, reinterpret_cast<sockaddr*>(&A), sizeof A), 0);
  socklen_t L = sizeof A;
  ::getsockname(LSock, reinterpret_cast<sockaddr*>(&A), &L);
  const String LAddress = u"127.0.0.1:" + IntToStr(ntohs(A.sin_port));
  auto S = Make();
  // Advise accepts an address where nobody listens; the failure shows only when an event is sent.
  S->Advise(u"Orders", u"Changed", true, JSON::JSON, LAddress);
  S->Advise(u"Orders", u"*", true, JSON::JSON, LAddress);
  // The exact registration is found before the wildcard, so it is the one whose callback fails and
  // gets removed. The failure is logged and does not reach the code that triggered.
  Trigger(S.get(), Orders, u"Changed");
  ::close(LSock);
  // The fixed text is 60 characters long with its CR LF, so a size above 60 proves that the
  // exception's own message follows it.
  bool LFound = false;
  for (const String& M : Capture.Recorder->Messages())
    LFound |= M.starts_with(u"The callback for event Orders.Changed raised an exception!\r\n") && M.size() > 60;
  EXPECT_TRUE(LFound);
  EXPECT_EQ(Queued(S.get()), 1u);  // the event stays queued
  // With the wildcard gone nothing matches any more, which proves that the exact registration had
  // been removed by the failure.
  S->Unadvise(u"Orders", u"*");
  EXPECT_FALSE(S->IsListeningFor(u"Orders", u"Changed"));
  // The wildcard one stayed until removed by hand above; through it a
  // second trigger fails again and removes nothing more.
  auto S2 = Make();
  S2->Advise(u"Orders", u"*", true, JSON::JSON, LAddress);
  Trigger(S2.get(), Orders, u"Changed");
  EXPECT_TRUE(S2->IsListeningFor(u"Orders", u"Changed"));
}

}  // namespace

// ---------------------------------------------------------------------------
// Soak: 200 sessions polling, 8 threads triggering, sessions closed and timed
// out meanwhile. Every event queued for a session that stays open is
// received exactly once; with long polls, a lost wake-up would leave an
// event unreceived until the end.

namespace {

#if defined(__SANITIZE_THREAD__)
// Builds with the thread sanitizer run longer by default; KV_EVENT_SOAK_SECONDS overrides both
// values.
constexpr int KSoakSecondsDefault = 60;
#else
constexpr int KSoakSecondsDefault = 3;
#endif

// A manager whose sessions can really be closed by name, from the test thread as well as from the
// scheduler when a session times out.
class TSoakManager : public TEventsManager {
 public:
  // Quiet: a minute of polls would fill the test's log capture.
  TIntf<IKvLogger> SessionLogger() override { return nullptr; }
  TIntf<IKvLogger> EventLogger() override { return nullptr; }
  void CloseSessionByName(const String& ALogonName, const String& ASessionId) override {
    // Declared outside the locked block: it keeps the session alive after the erase, and Close
    // runs without FListLock held, so a slow or re-entrant close cannot block the list.
    TIntf<IKvAppServerSession> Gone;
    {
      std::lock_guard<std::mutex> G(FListLock);
      for (auto It = Sessions.begin(); It != Sessions.end(); ++It)
        if ((*It)->GetLogonName() == ALogonName && (*It)->GetSessionId() == ASessionId) {
          Gone = *It;
          Sessions.erase(It);
          break;
        }
    }
    if (Gone) Gone->Close();
    // Counts the calls, whether or not a session was found under that name.
    ++Closed;
  }
  void Add(const TIntf<IKvAppServerSession>& S) {
    std::lock_guard<std::mutex> G(FListLock);
    Sessions.push_back(S);
  }
  std::vector<TIntf<IKvAppServerSession>> Sessions;
  // Atomic because closings by hand and by time-out come from different threads.
  std::atomic<int> Closed{0};

 private:
  std::mutex FListLock;
};

}  // namespace

TEST_F(AppServerSessionEvents, SoakManySessionsPollingWhileEightThreadsTrigger) {
  const char* LEnv = getenv("KV_EVENT_SOAK_SECONDS");
  // A value below 1, or text that atoi reads as 0, still gives a run of one second.
  const int LSeconds = LEnv ? std::max(1, atoi(LEnv)) : KSoakSecondsDefault;
  constexpr size_t KSessions = 200, KTriggers = 8;
  // Sessions 0 to 179 stay open, 180 to 189 are closed by hand, and 190 to 199 time out.
  constexpr size_t KStable = 180, KClosedByHand = 190;  // then 10 closed by hand, 10 timing out
  // Declared before the vector of sessions, so it is destroyed after it; each session keeps a
  // pointer to this manager.
  TSoakManager M;
  std::vector<TIntf<IKvAppServerSession>> S;
  for (size_t I = 0; I < KSessions; ++I) {
    TIntf<IKvAppServerSession> X(
        static_cast<IKvAppServerSession*>(New<TKvAppServerSession>(&M, u"user" + IntToStr(Integer(I)), false)));
    KvAppServerClearThreadSession();
    // When the clock is moved on by 6000, a time-out of 5 has run out and one of 100000000 has
    // not, so only the last ten sessions expire.
    X->SetSessionTimeOut(I >= KClosedByHand ? 5 : 100000000);
    X->Advise(u"Orders", u"Changed", true, JSON::JSON, String());
    M.Add(X);
    S.push_back(X);
  }
  // No lock is needed: each poller writes only its own Received[I] and each trigger thread only
  // its own Sent[K], and the final checks read them after the joins.
  std::vector<std::vector<std::string>> Received(KSessions);
  std::vector<std::vector<std::pair<size_t, std::string>>> Sent(KTriggers);
  std::atomic<bool> LStopPolling{false}, LStopTriggering{false};
  std::vector<std::thread> Pollers;
  for (size_t I = 0; I < KSessions; ++I)
    Pollers.emplace_back([&, I] {
      unsigned LSeed = unsigned(I);
      while (!LStopPolling.load() && S[I]->GetActive()) {
        // Most poll long, so a wake-up that is lost shows; some time out often.
        const Cardinal LTimeOut = I % 4 ? 60000 : Cardinal(rand_r(&LSeed) % 20);
        // Every fourth session polls for 0 to 19 ms and would find a missed event on its next
        // round; the others wait up to 60 seconds and depend on being woken.
        TPoll P = Poll(S[I].get(), LTimeOut);
        EXPECT_EQ(P.Error, u"");
        // Empty data is skipped as well, since a poll on a session that has just closed can return
        // without a time-out and without an event.
        if (!P.TimedOut && !P.Data.empty()) Received[I].push_back(P.Data);
      }
    });
  std::vector<std::thread> Triggers;
  for (size_t K = 0; K < KTriggers; ++K)
    Triggers.emplace_back([&, K] {
      unsigned LSeed = unsigned(1000 + K);
      // Thread number and sequence make each text unique, such as "t3-17", so a lost or doubled
      // event can be recognised by its text alone.
      for (Integer Seq = 0; !LStopTriggering.load(); ++Seq) {
        const size_t I = rand_r(&LSeed) % KSessions;
        const String LText = u"t" + IntToStr(Integer(K)) + u"-" + IntToStr(Seq);
        S[I]->TriggerEvent(Orders, u"Changed", OrderChanged(), {TValue::From(LText), TValue::From(Integer(1))});
        // Recorded even if the session is already closed and drops the event. For such sessions
        // the expected set may therefore be larger than what was received.
        Sent[K].emplace_back(I, U8(LText));
        std::this_thread::sleep_for(std::chrono::microseconds(2000));
      }
    });
  const auto LStart = std::chrono::steady_clock::now();
  auto Elapsed = [&] { return std::chrono::steady_clock::now() - LStart; };
  // Meanwhile: ten sessions closed by hand, ten timing out on the timer thread.
  for (size_t I = KStable; I < KClosedByHand; ++I) {
    // With 3 seconds this is 75 ms, so ten closings take about 750 ms and are over before the
    // clock moves at half time.
    std::this_thread::sleep_for(std::chrono::milliseconds(LSeconds * 1000 / 40));
    M.CloseSessionByName(S[I]->GetLogonName(), S[I]->GetSessionId());
  }
  while (Elapsed() < std::chrono::seconds(LSeconds) / 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Makes the time-outs of the last ten sessions fall due together, while pollers and triggers are
  // still busy.
  M.Scheduler.Advance(6000);
  while (Elapsed() < std::chrono::seconds(LSeconds)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  LStopTriggering = true;
  // Sent may be read only after these joins, and no new event can be queued from here on, so the
  // queues can just shrink.
  for (std::thread& T : Triggers) T.join();
  // The long polls take what is left, each woken by its trigger.
  std::vector<std::set<std::string>> Expected(KSessions);
  size_t LTotal = 0;
  for (const auto& L : Sent)
    for (const auto& [I, Text] : L) {
      // Built by the same function as in the other tests, because the pollers store the serialized
      // data and not the bare text.
      Expected[I].insert(Js(Text, 1));
      ++LTotal;
    }
  // Taken from the queue before the poller records it; the joins below make the records whole.
  auto AllReceived = [&] {
    // Only the sessions that stay open are asked; the others were closed on the way and owe no
    // delivery.
    for (size_t I = 0; I < KStable; ++I)
      if (S[I]->Implementor()->QueuedEventCount() > 0) return false;
    return true;
  };
  // An upper limit for a failing run; normally the loop ends as soon as the queues are empty.
  const auto LEnd = std::chrono::steady_clock::now() + std::chrono::seconds(50);
  while (!AllReceived() && std::chrono::steady_clock::now() < LEnd)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The flag is set before the waits are cancelled, so that a poller woken by the cancel sees it
  // and leaves its loop instead of starting another long poll.
  LStopPolling = true;
  for (auto& X : S) X->ClearWaitQueue();
  for (std::thread& T : Pollers) T.join();
  EXPECT_GT(LTotal, KSessions);
  // Ten closings by hand and ten by time-out.
  EXPECT_GE(M.Closed.load(), 20);
  for (size_t I = 0; I < KSessions; ++I) {
    const std::set<std::string> LGot(Received[I].begin(), Received[I].end());
    // The set drops duplicates, so a smaller set than the list means that an event was delivered
    // more than once.
    EXPECT_EQ(LGot.size(), Received[I].size()) << "an event received twice by session " << I;
    if (I < KStable) {
      EXPECT_TRUE(S[I]->GetActive());
      // Equal sets mean that nothing was lost and nothing arrived that was meant for another
      // session.
      EXPECT_EQ(LGot, Expected[I]) << "session " << I;
      EXPECT_EQ(S[I]->Implementor()->QueuedEventCount(), 0u);
    } else {
      EXPECT_FALSE(S[I]->GetActive()) << I;
      // A closed session may have missed events, but whatever it did receive must have been sent
      // to it.
      for (const std::string& E : LGot) EXPECT_EQ(Expected[I].count(E), 1u) << I;
    }
  }
  for (auto& X : S) X->Close();
}
