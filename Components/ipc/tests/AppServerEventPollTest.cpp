// The event protocol as clients see it: Advise and the GetEvent long poll
// over JSON, JSONP and REST with curl and Python threads against a started
// server; the limits on the wait; the session header of a SOAP call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KvAppServerTestTools.h"
#include "KvLogTestTools.h"
#include "KvTestNet.h"
#include "uKvAppServer_Modules.h"
#include "uKvAppServer_SessionManager.h"
#include "uKvHTTPServer_Private.h"

namespace KvEventPollTest {
class TPollData;
}

namespace Korvane {
using TEventPollChanged = std::function<void(const String& AText, Int64 AStamp)>;
// The names given here reach clients: LongPollWithCurl expects the class name
// AppServerEventPollTest_EventPollChanged, built from this unit name and the type name without its
// T, and the members aText and aStamp, which are the parameter names with a lower-case first
// letter. Renaming any of them changes the expected answers.
inline void KvDescribeType(TKvTypeTag<TEventPollChanged>, TRttiBuilder<TEventPollChanged>& B) {
  B.Name(u"AppServerEventPollTest", u"TEventPollChanged").Params({u"AText", u"AStamp"});
}
}  // namespace Korvane

namespace KvEventPollTest {

using namespace Korvane;
using namespace KvAppServerTest;

// The module's instance: two events and a member that needs a session.
class TPollData : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TPollData, TComponent, u"AppServerEventPollTest")
  TPollData() : TComponent(nullptr) { SetName(u"PollData"); }
  // Secured and Open have the same body on purpose: they differ only in the attributes set in
  // KvDescribeType. Without a session the result is the text "none", so a SOAP answer shows
  // whether the call ran with the caller's session or without one.
  String Secured(TKvSessionHeader*) { return Session() ? Session()->GetLogonName() : String(u"none"); }
  String Open(TKvSessionHeader*) { return Session() ? Session()->GetLogonName() : String(u"none"); }
  TEventPollChanged FOnChanged;
  TEventPollChanged FOnText;
};
// Both methods take the session header, but only Secured also carries the KvInvokableMethod
// attribute with invAuthenticated. That one difference makes the SOAP test expect 403 from Secured
// and a normal answer from Open for the same unknown session id.
void KvDescribeType(TKvTypeTag<TPollData>, TRttiBuilder<TPollData>& B) {
  B.Property<&TPollData::FOnChanged, &TPollData::FOnChanged>(u"OnChanged")
      .Property<&TPollData::FOnText, &TPollData::FOnText>(u"OnText")
      .Method<&TPollData::Secured>(u"Secured", {u"AHeader"}, mvPublished)
      .Attribute(New<KvInvokableMethod>(invAuthenticated, false))
      .Attribute(New<KvSOAPHeader>(TKvSessionHeader::StaticClass()))
      .Method<&TPollData::Open>(u"Open", {u"AHeader"}, mvPublished)
      .Attribute(New<KvSOAPHeader>(TKvSessionHeader::StaticClass()));
}

// Wraps the text in single quotes so that the shell passes it on unchanged, line breaks and double
// quotes included. A single quote inside closes the quoted part, adds an escaped quote and opens a
// new part: it's becomes 'it'\''s'.
std::string Shell(const std::string& AText) {
  std::string R = "'";
  for (char C : AText) R += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return R + "'";
}

// Letters, digits and the three listed marks stay; other bytes become a percent sign and two
// upper-case hex digits, so { (0x7B) becomes %7B. The loop variable is unsigned because isalnum
// and the index C >> 4 need a value from 0 to 255, which a signed char above 0x7F would not give.
std::string UrlEncode(const std::string& AText) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string R;
  for (unsigned char C : AText)
    if (isalnum(C) || C == '-' || C == '_' || C == '.')
      R += char(C);
    else
      R += std::string("%") + Hex[C >> 4] + Hex[C & 15];
  return R;
}

struct TAnswer {
  // Stays 0 when curl got no HTTP answer: it then prints 000 as the code.
  // WaitsEndedFromTheServerSide relies on this for the client that gives up.
  int Status = 0;
  std::string Type, Body;
  double Seconds = 0;  // curl's time_total
};

// The status, content type and time on the last line, the body before it.
TAnswer Curl(const std::string& AArgs) {
  // AArgs comes after the fixed options, so a caller's own -m replaces the limit of 30 seconds.
  // The -w text begins with a line break, which puts the three figures on a line of their own even
  // when the body has no final line break. Without --noproxy a proxy set in the environment could
  // take the loopback requests.
  const std::string Out = RunCommand("curl -s --noproxy '*' -m 30 -w '\\n%{http_code} %{time_total} %{content_type}' " +
                                     AArgs + " 2>/dev/null");
  TAnswer A;
  // The last line break is the one that -w wrote, so a body with line breaks of its own stays
  // whole: "a\nb\n200 0.012 text/xml" gives the body "a\nb".
  const size_t L = Out.rfind('\n');
  A.Body = L == std::string::npos ? std::string() : Out.substr(0, L);
  std::istringstream In(L == std::string::npos ? Out : Out.substr(L + 1));
  In >> A.Status >> A.Seconds;
  // Read to the end of the line, not as one word, because a content type may hold a blank, as in
  // "text/xml; charset=utf-8".
  std::getline(In >> std::ws, A.Type);
  return A;
}

// Each test gets its own server, port, session manager and module in this process, so it can send
// requests from outside and look into the sessions directly. SetUp leaves the server stopped: a
// test first sets its limits and handlers and then calls SetActive(true) itself.
class AppServerEventPoll : public ::testing::Test {
 protected:
  void SetUp() override {
    KvAppServerClearThreadSession();
    Port = KvTestNet::FreePort();
    Server = New<TKvAppServer>(nullptr);
    Server->SetName(u"AppSrvPoll" + IntToStr(Port));
    // The list is emptied first so that the server listens on the loopback address below and on
    // nothing it may have had before.
    Server->Bindings()->Clear();
    Server->Bindings()->Add(u"http://127.0.0.1:" + IntToStr(Port) + u"/AppServer/");
    // Generous limits: the tests hold polls open while other requests arrive, and a slow machine
    // must not turn that into refusals.
    Server->Settings().HandOverTimeOut = 10000;
    Server->Settings().BusyWaitTimeOut = 10000;
    Server->Settings().QueueLength = 1000;
    Owner = New<TComponent>(nullptr);
    Manager = New<TKvAppServerSessionManager>(Owner);
    Server->SetSessionManager(Manager);
    Data = New<TPollData>();
    // Module is created with Data as its owner, and Manager with Owner, so TearDown frees neither
    // of them directly.
    Module = New<TKvAppServerModule>(Data);
    Module->SetModuleName(u"Orders");
    Base = "http://127.0.0.1:" + std::to_string(Port) + "/AppServer";
  }
  void TearDown() override {
    // The server goes first: it was given Manager, and its requests call into Module and Data, so
    // none of these may disappear while it can still run a request.
    Server->Free();
    Data->Free();
    Owner->Free();
    KvSetThreadRequest(nullptr);
    KvAppServerClearThreadSession();
    KvAppServerReleaseRequestSessions();
  }
  // A session made through the server's API, and the header that names it.
  TIntf<IKvAppServerSession> NewSession(const String& ALogon = u"jdoe") {
    TIntf<IKvAppServerSession> S = Manager->CreateSession(ALogon, u"user", false);
    // Clears what creating the session may have left on the test thread, so the session is used
    // only through the returned interface and by requests that name its id.
    KvAppServerClearThreadSession();
    KvAppServerReleaseRequestSessions();
    return S;
  }
  // The trailing blank belongs to the result: callers append the next curl argument directly after
  // it.
  static std::string SessionHeader(const TIntf<IKvAppServerSession>& S) {
    return "-H 'X-Session-Id: " + U8(S->GetSessionId()) + "' ";
  }
  // Starting a thread with curl does not mean that its request has arrived. Tests call this before
  // they trigger, clear or stop, so that the poll is really waiting then. It looks about once a
  // millisecond, up to 30000 times, and then requires exactly N waiting calls, so one too many
  // fails as well.
  void WaitForPolls(const TIntf<IKvAppServerSession>& S, size_t N) {
    for (int I = 0; I < 30000 && S->Implementor()->WaitingCallCount() < N; ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(S->Implementor()->WaitingCallCount(), N);
  }
  // The values are matched to the event's parameters by position, so the text must come before the
  // stamp, as TEventPollChanged declares them.
  void Trigger(const String& AEvent, const String& AText, Int64 AStamp, const String& AIds = u"**") {
    Module->TriggerEvent(AEvent, {TValue::From(AText), TValue::From(AStamp)}, AIds);
  }
  // The event list is JSON, so its quotes, braces and brackets are encoded; curl would otherwise
  // read braces and brackets in a URL as patterns. An empty AEvents leaves out the whole query,
  // which the server takes as a request to clear the registrations.
  std::string Advise(const TIntf<IKvAppServerSession>& S, const std::string& AEvents) {
    return Curl(SessionHeader(S) + "'" + Base + "/json/Orders/Advise" +
                (AEvents.empty() ? std::string() : "?events=" + UrlEncode(AEvents)) + "'")
        .Body;
  }

  // Being a member, it exists before SetUp creates the server and until after TearDown frees it,
  // so messages from the start and the stop are captured too.
  KvLogTest::TLogCapture Capture;
  uint16_t Port = 0;
  TKvAppServer* Server = nullptr;
  TComponent* Owner = nullptr;
  TKvAppServerSessionManager* Manager = nullptr;
  TPollData* Data = nullptr;
  TKvAppServerModule* Module = nullptr;
  std::string Base;
};

// Differs from KTimedOut only in the timeOut flag, which is how a client tells a poll refused for
// lack of a session from one that ended without an event. Neither answer has a value member.
constexpr char KNoSession[] = "{\"success\": false, \"timeOut\": false, \"moduleName\": \"\", \"eventName\": \"\"}";
constexpr char KTimedOut[] = "{\"success\": false, \"timeOut\": true, \"moduleName\": \"\", \"eventName\": \"\"}";

TEST_F(AppServerEventPoll, LongPollWithCurl) {
  Server->SetActive(true);
  // Without a session: at once.
  TAnswer A = Curl("'" + Base + "/json/SessionManager/GetEvent?timeOut=20000'");
  EXPECT_EQ(A.Body, KNoSession);
  // Half of the 20 seconds asked for: an answer below this bound cannot have waited the time-out
  // out.
  EXPECT_LT(A.Seconds, 10.0);

  const TIntf<IKvAppServerSession> S = NewSession();
  // The format chosen here for each event decides how its value looks in the poll's answer further
  // down: an object for JSON, a string for xml.
  EXPECT_EQ(Advise(S, "[{\"event\":\"OnChanged\",\"format\":\"JSON\"},{\"event\":\"OnText\",\"format\":\"xml\","
                      "\"all\":false}]"),
            "{\"success\": true, \"timeOut\": false}");
  EXPECT_TRUE(S->IsListeningFor(u"Orders", u"OnChanged"));

  // The time-out from the query, then from a JSON body, then from a form body.
  A = Curl(SessionHeader(S) + "'" + Base + "/json/SessionManager/GetEvent?timeOut=100'");
  EXPECT_EQ(A.Body, KTimedOut);
  // The lower bound proves that the poll really waited. The upper bound adds five seconds of slack
  // for a busy machine.
  EXPECT_GE(A.Seconds, 0.1);
  EXPECT_LT(A.Seconds, 0.2 + 5.0) << "far beyond the poll's time-out";
  A = Curl(SessionHeader(S) + "-X POST -H 'Content-Type: application/json' -d '{\"timeOut\":200}' '" + Base +
           "/json/SessionManager/GetEvent?timeOut=100'");
  EXPECT_EQ(A.Body, KTimedOut);
  // The URL asks for 100 and the body for 200, so at least 0.2 seconds shows that the body wins.
  EXPECT_GE(A.Seconds, 0.2);
  // The query's 0 would answer at once, so 0.15 seconds can only come from the form body. The path
  // has x where the others have SessionManager, and the poll works the same.
  A = Curl(SessionHeader(S) + "-X POST -d 'timeOut=150' '" + Base + "/json/x/GetEvent?timeOut=0'");
  EXPECT_EQ(A.Body, KTimedOut);
  EXPECT_GE(A.Seconds, 0.15);

  // A trigger during the wait answers at once: JSON as it is.
  TAnswer W;
  std::thread T([&] { W = Curl(SessionHeader(S) + "'" + Base + "/json/SessionManager/GetEvent?timeOut=60000'"); });
  // Without this the trigger could run before the poll arrives, and the answer would come from the
  // queue instead of from waking a waiting call.
  WaitForPolls(S, 1);
  Trigger(u"OnChanged", u"say \"hi\"", 7);
  T.join();
  // The JSON value is embedded as an object, so the quotes in the text are escaped once only. W is
  // read after the join because the thread writes it.
  EXPECT_EQ(W.Body,
            "{\"success\": true, \"timeOut\": false, \"moduleName\": \"Orders\", \"eventName\": \"OnChanged\", \"value\": "
            "{\"className\":\"AppServerEventPollTest_EventPollChanged\",\"aText\":\"say \\\"hi\\\"\",\"aStamp\":7}}");
  EXPECT_LT(W.Seconds, 30.0);
  // XML as an escaped string.
  Trigger(u"OnText", u"say \"hi\"", 8);
  // No poll was waiting when OnText was triggered, so the session kept the event, and a poll with
  // a time-out of 0 still fetches it.
  A = Curl(SessionHeader(S) + "'" + Base + "/json/SessionManager/GetEvent?timeOut=0'");
  // 99 is the length of the expected beginning, up to and including the blank after <root; the two
  // must change together.
  EXPECT_EQ(A.Body.substr(0, 99),
            "{\"success\": true, \"timeOut\": false, \"moduleName\": \"Orders\", \"eventName\": \"OnText\", \"value\": \"<root ");
  EXPECT_NE(A.Body.find("<root xsi:type=\\\"AppServerEventPollTest_EventPollChanged\\\">"), std::string::npos) << A.Body;
  // The text is escaped twice: XML turns the quotes into &quot;, then the JSON string writes the
  // slash of the closing tag as \/.
  EXPECT_NE(A.Body.find("say &quot;hi&quot;<\\/AText>"), std::string::npos) << A.Body;
  // JSONP and REST.
  Trigger(u"OnChanged", u"p", 1);
  A = Curl(SessionHeader(S) + "'" + Base + "/jsonp/x/GetEvent?success=cb&timeOut=0'");
  EXPECT_EQ(A.Type, "application/javascript");
  EXPECT_TRUE(A.Body.starts_with("cb({\"success\": true, \"timeOut\": false, \"moduleName\": \"Orders\"")) << A.Body;
  EXPECT_TRUE(A.Body.ends_with("\"aStamp\":1}});")) << A.Body;
  // The previous poll took the only queued event, so this one times out, and the time-out is
  // wrapped in the callback too. The function's name may come as success or as callback.
  A = Curl(SessionHeader(S) + "'" + Base + "/jsonp/x/GetEvent?callback=cb&timeOut=0'");
  EXPECT_EQ(A.Body, std::string("cb(") + KTimedOut + ");");
  Trigger(u"OnChanged", u"r", 2);
  A = Curl(SessionHeader(S) + "'" + Base + "/rest/SessionManager/Event?timeOut=0'");
  EXPECT_TRUE(A.Body.ends_with("\"aStamp\":2}}")) << A.Body;

  // Advise without events clears the registrations.
  EXPECT_EQ(Advise(S, ""), "{\"success\": true, \"timeOut\": false}");
  // A new Advise replaces the registrations instead of adding to them, so an empty one removes
  // both events.
  EXPECT_FALSE(S->IsListeningFor(u"Orders", u"OnChanged"));
  EXPECT_FALSE(S->IsListeningFor(u"Orders", u"OnText"));
}

TEST_F(AppServerEventPoll, PythonThreadsPollAtOnce) {
  Server->SetActive(true);
  const TIntf<IKvAppServerSession> S = NewSession();
  const TIntf<IKvAppServerSession> S2 = NewSession(u"ann");
  // Each thread measures its own poll and adds one line with its index, the milliseconds and the
  // body. urllib sends a GET when data is None and a POST otherwise, so the second poll carries
  // its time-out of 200 in a JSON body against the 100 in its URL.
  const std::string Py =
      "import sys, threading, time, urllib.request, json\n"
      "b, ids = sys.argv[1], sys.argv[2:]\n"
      "out = []\n"
      "def poll(i, q, body):\n"
      "    r = urllib.request.Request(b + '/json/SessionManager/GetEvent' + q, data=body,\n"
      "        headers={'X-Session-Id': ids[i], 'Content-Type': 'application/json'})\n"
      "    t = time.monotonic()\n"
      "    d = urllib.request.urlopen(r, timeout=30).read().decode()\n"
      "    out.append('%d %d %s' % (i, (time.monotonic() - t) * 1000, d))\n"
      "ts = [threading.Thread(target=poll, args=(0, '?timeOut=100', None)),\n"
      "      threading.Thread(target=poll, args=(1, '?timeOut=100', b'{\"timeOut\": 200}'))]\n"
      "[t.start() for t in ts]; [t.join() for t in ts]\n"
      "print('\\n'.join(sorted(out)))\n";
  // Error output is joined in, so that a Python traceback shows up in the failure messages, which
  // print Out.
  const std::string Out = RunCommand("/usr/bin/python3 -c " + Shell(Py) + " '" + Base + "' " + U8(S->GetSessionId()) +
                                     " " + U8(S2->GetSessionId()) + " 2>&1");
  std::istringstream In(Out);
  int LIndex = 0, LMs = 0;
  std::string LBody;
  for (int I = 0; I < 2; ++I) {
    In >> LIndex >> LMs >> std::ws;
    std::getline(In, LBody);
    EXPECT_EQ(LIndex, I) << Out;
    EXPECT_GE(LMs, I == 0 ? 100 : 200) << Out;
    EXPECT_EQ(LBody, KTimedOut) << Out;
  }
}

TEST_F(AppServerEventPoll, AdviseNeedsASession) {
  // The permission check runs first: a handler that refuses answers 401 itself.
  std::atomic<bool> LRefuse{true};
  // The handler runs for requests while the test thread changes LRefuse, hence the atomic. Entries
  // other than reqJSON keep the permission they came with.
  Server->SetOnCheckPermission([&](TKvAppServer*, TKvAppServerRequestEntry AEntry, PKvHTTPServerRequest,
                                   TKvAppServerPermission& P) {
    if (AEntry == reqJSON) P = LRefuse ? permUnauthorized : permOK;
  });
  Server->SetActive(true);
  TAnswer A = Curl("'" + Base + "/json/Orders/Advise'");
  EXPECT_EQ(A.Status, 401) << A.Body;
  // Both refusals are a 401, so the text tells them apart: here the handler refused and Advise
  // never got to look for a session.
  EXPECT_EQ(A.Body.find("RegisterEvents"), std::string::npos) << A.Body;
  LRefuse = false;
  A = Curl("'" + Base + "/json/Orders/Advise'");
  EXPECT_EQ(A.Status, 401);
  EXPECT_NE(A.Body.find("The RegisterEvents requires a valid session (module Orders)!!"), std::string::npos) << A.Body;
  // With a session the same handler lets it through.
  const TIntf<IKvAppServerSession> S = NewSession();
  EXPECT_EQ(Advise(S, "[{\"event\":\"OnChanged\",\"format\":\"JSON\"}]"), "{\"success\": true, \"timeOut\": false}");
}

TEST_F(AppServerEventPoll, WaitsEndedFromTheServerSide) {
  Server->SetActive(true);
  const TIntf<IKvAppServerSession> S = NewSession();
  Advise(S, "[{\"event\":\"OnChanged\",\"format\":\"JSON\"}]");
  // SessionExists with clearEventQueue: a time-out.
  TAnswer W;
  std::thread T([&] { W = Curl(SessionHeader(S) + "'" + Base + "/json/SessionManager/GetEvent?timeOut=60000'"); });
  WaitForPolls(S, 1);
  // The poll asked for 60 seconds and curl gives up after 30, so a time-out body can only mean
  // that this call ended the wait early.
  EXPECT_TRUE(Manager->SessionExists(u"jdoe", S->GetSessionId(), true));
  T.join();
  EXPECT_EQ(W.Body, KTimedOut);
  // A client that goes away: a time-out on the server's side, and the worker is free again.
  TAnswer Gone = Curl("-m 1 " + SessionHeader(S) + "'" + Base + "/json/SessionManager/GetEvent?timeOut=60000'");
  // The -m 1 in the arguments overrides the usual limit, so curl leaves after one second without
  // an answer.
  EXPECT_EQ(Gone.Status, 0);
  for (int I = 0; I < 30000 && S->Implementor()->WaitingCallCount() > 0; ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(S->Implementor()->WaitingCallCount(), 0u);
  bool LDisconnected = false;
  // The message is looked for in a loop of its own because it need not be in the log yet when the
  // count of waiting calls reaches 0.
  for (int I = 0; I < 3000 && !LDisconnected; ++I) {
    for (const String& M : Capture.Recorder->Messages()) LDisconnected |= M.ends_with(u"; Disconnected.");
    if (!LDisconnected) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(LDisconnected);
  // The application server's stop closes the sessions first: their polls answer as time-outs.
  std::thread T2([&] { W = Curl(SessionHeader(S) + "'" + Base + "/json/SessionManager/GetEvent?timeOut=60000'"); });
  WaitForPolls(S, 1);
  Server->SetActive(false);
  T2.join();
  EXPECT_EQ(W.Body, KTimedOut);
  // The HTTP server's own stop ends a poll as "Terminated", without an answer.
  Server->SetActive(true);
  // A new session is needed because the stop above closed the old one.
  const TIntf<IKvAppServerSession> S2 = NewSession();
  std::thread T3([&] { W = Curl(SessionHeader(S2) + "'" + Base + "/json/SessionManager/GetEvent?timeOut=60000'"); });
  WaitForPolls(S2, 1);
  // The qualified call skips TKvAppServer's own SetActive and with it the closing of the sessions.
  // Through the normal call the poll would end as a time-out, as in the step before.
  Server->TKvCustomHTTPServer::SetActive(false);
  T3.join();
  // The network pipeline sends what it makes of the error code -1 (500, no body): no event answer.
  EXPECT_NE(W.Status, 200);
  EXPECT_EQ(W.Body.find("success"), std::string::npos) << W.Body;
  bool LTerminated = false;
  for (const String& M : Capture.Recorder->Messages()) LTerminated |= M.ends_with(u"; Terminated.");
  EXPECT_TRUE(LTerminated);
}

TEST_F(AppServerEventPoll, LimitsOfTheWait) {
  Server->Settings().MaxWorkerThreadCnt = 4;  // two polls may wait server-wide
  Server->SetMaxEventWaitTimeOut(300);
  Server->SetActive(true);
  // A time-out beyond the cut, and below zero.
  TIntf<IKvAppServerSession> S = NewSession();
  // 2147483648 is one more than a signed 32-bit number can hold. It must be cut to the maximum of
  // 300 and not wrap to a negative value, which the lower bound of 0.3 seconds would reveal.
  TAnswer A = Curl(SessionHeader(S) + "'" + Base + "/json/SessionManager/GetEvent?timeOut=2147483648'");
  EXPECT_EQ(A.Body, KTimedOut);
  EXPECT_GE(A.Seconds, 0.3);
  EXPECT_LT(A.Seconds, 10.0);
  A = Curl(SessionHeader(S) + "'" + Base + "/json/SessionManager/GetEvent?timeOut=-5'");
  EXPECT_EQ(A.Body, KTimedOut);
  // Raised again so that the polls below stay waiting until the test ends them.
  Server->SetMaxEventWaitTimeOut(60000);
  // Two polls wait; a third, of another session, answers at once.
  const TIntf<IKvAppServerSession> S2 = NewSession(u"ann"), S3 = NewSession(u"bob");
  TAnswer W1, W2;
  std::thread T1([&] { W1 = Curl(SessionHeader(S) + "'" + Base + "/json/SessionManager/GetEvent?timeOut=60000'"); });
  WaitForPolls(S, 1);
  std::thread T2([&] { W2 = Curl(SessionHeader(S2) + "'" + Base + "/json/SessionManager/GetEvent?timeOut=60000'"); });
  WaitForPolls(S2, 1);
  A = Curl(SessionHeader(S3) + "'" + Base + "/json/SessionManager/GetEvent?timeOut=60000'");
  // The time-out body comes although 60 seconds were asked for: with no place left to wait, the
  // poll ends at once. Had it waited, curl's limit of 30 seconds would have left the body empty.
  EXPECT_EQ(A.Body, KTimedOut);
  EXPECT_EQ(Server->WaitingEventPolls(), 2);
  // Ends the two waits; without it the joins below would last until curl gives up.
  S->ClearWaitQueue();
  S2->ClearWaitQueue();
  T1.join();
  T2.join();
  EXPECT_EQ(W1.Body, KTimedOut);
  EXPECT_EQ(Server->WaitingEventPolls(), 0);
}

TEST_F(AppServerEventPoll, SoapSessionHeaderOfAnUnknownSession) {
  Server->SetActive(true);
  const TIntf<IKvAppServerSession> S = NewSession();
  // Sends the session id in the SOAP header, not in the HTTP header that the polls use. The
  // envelope contains double quotes, so it passes through Shell.
  auto Soap = [&](const std::string& AMember, const std::string& AId) {
    const std::string Env =
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Header><SessionId>" + AId +
        "</SessionId><UserName>jdoe</UserName></s:Header><s:Body><" + AMember + "/></s:Body></s:Envelope>";
    return Curl("-X POST -H 'Content-Type: text/xml' -H 'SOAPAction: \"" + AMember + "\"' -d " + Shell(Env) + " '" +
                Base + "/soap/Orders'");
  };
  // Another first character than the real id's, whatever that one is.
  const std::string LId = U8(S->GetSessionId());
  // Only the first character changes, so the unknown id keeps the form and length of a real one:
  // "7ab" becomes "xab" and "xab" becomes "yab". An empty id gives "x".
  const std::string LUnknown = (LId.empty() || LId[0] != 'x' ? "x" : "y") + LId.substr(LId.empty() ? 0 : 1);
  TAnswer A = Soap("Secured", LUnknown);
  EXPECT_EQ(A.Status, 403) << A.Body;
  EXPECT_NE(A.Body.find("You are not allowed to access the requested resource (Secured) with the provided session "
                        "information.!!"),
            std::string::npos)
      << A.Body;
  // The same call with the real id runs, and the body names the logon of that session, so the 403
  // above was due to the id alone.
  A = Soap("Secured", U8(S->GetSessionId()));
  EXPECT_EQ(A.Status, 200) << A.Body;
  EXPECT_NE(A.Body.find(">jdoe<"), std::string::npos) << A.Body;
  A = Soap("Open", LUnknown);  // runs without a session
  EXPECT_EQ(A.Status, 200) << A.Body;
  EXPECT_NE(A.Body.find(">none<"), std::string::npos) << A.Body;
}

}  // namespace KvEventPollTest
