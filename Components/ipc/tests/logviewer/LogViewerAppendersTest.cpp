// Both appenders against the test viewer, a separate process: the pipe
// appender connects only while the viewer runs and only after its start
// message; the HTTP appender posts each event, falls silent at the first
// failure until the next start message, and shares the first appender's
// URL; eight threads through both.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "KvLogTestTools.h"
#include "KvLogViewerTestTools.h"
#include "WinBroadcast.h"
#include "uKvIPCLogAppenders.h"
#include "uKvWindows.h"

using namespace Korvane;
using namespace KvLogViewerTest;
using namespace std::chrono;

namespace {

// A child logger with one appender of ours, removed again at the end.
template <class A>
struct TAppenderFixture {
  TIntf<IKvLogger> Log;
  TIntf<IKvLogAppender> Intf;
  // A plain pointer for calls to the concrete class; it is valid only while Intf holds the object.
  A* Appender = nullptr;
  TAppenderFixture(const String& ALogger, const String& AName, const String& AURL = String()) {
    Log = Logger()->GetLogger(ALogger);
    Log->SetLevel(llAll);
    Appender = New<A>(static_cast<TKvLogger*>(nullptr), AName);
    Intf = TIntf<IKvLogAppender>(Appender);
    // Without a URL the appender gets no configuration at all from the fixture. Otherwise the key
    // is the appender's name plus "/URL", set before the logger can pass it any event.
    if (!AURL.empty()) {
      auto LConfig = KvLogTest::NewConfig();
      LConfig->Values[AName + u"/URL"] = Variant(AURL);
      Appender->SetConfig(LConfig.get());
    }
    Log->AddAppender(Intf.get());
  }
  ~TAppenderFixture() {
    // The logger lets go first, then the fixture drops its own reference. Tests that expect a
    // shared writer to be gone after a block rely on both steps.
    Log->RemoveAppender(Intf.get());
    Appender = nullptr;
    Intf = nullptr;
  }
};

// The texts stay escaped, as Field returns them: a logged "<" is "&lt;" here.
std::vector<std::string> Messages(const std::vector<std::string>& AEvents) {
  std::vector<std::string> r;
  for (const std::string& e : AEvents) r.push_back(Field(e, "message"));
  return r;
}

size_t CountPrefix(const std::vector<std::string>& AMessages, const std::string& APrefix) {
  size_t n = 0;
  for (const auto& m : AMessages) n += m.rfind(APrefix, 0) == 0;
  return n;
}

// Logs probes until one reaches the viewer by the pipe: then the pipe is connected.
bool WaitForPipe(IKvLogger* ALog, const TViewer& AViewer, const std::string& ATag) {
  // Events logged before the connection are dropped, so a single probe could be lost. Each round
  // logs a new numbered one and reads the record file again, until any of them has arrived.
  int i = 0;
  return PumpUntil([&] {
    ALog->Info(Utf8ToString(ATag + "-probe-" + std::to_string(i++)));
    return CountPrefix(Messages(AViewer.Events("pipe")), ATag + "-probe-") > 0;
  });
}

// Other messages, such as probes, are filtered out first. The exact count catches losses and
// duplicates, and the comparison by index then catches a changed order.
void ExpectInOrder(const std::vector<std::string>& AMessages, const std::string& APrefix, int ACount) {
  std::vector<std::string> LGot;
  for (const auto& m : AMessages)
    if (m.rfind(APrefix, 0) == 0) LGot.push_back(m);
  ASSERT_EQ(LGot.size(), size_t(ACount)) << APrefix;
  for (int i = 0; i < ACount; ++i) EXPECT_EQ(LGot[i], APrefix + std::to_string(i));
}

// Posting only queues the message. A window of this thread sees it when the thread next pumps, so
// a caller has to pump before it expects an effect.
void Broadcast() { PostMessageW(HWND_BROADCAST, WM_LOGVIEWER_STARTED, 0, 0); }

}  // namespace

TEST(LogViewerAppenders, RegisteredUnderTheirNamesAtLoad) {
  EXPECT_NE(WM_LOGVIEWER_STARTED, 0u);
  // Registering the same string again gives the same message number, in other processes too, so a
  // viewer that registers this name can reach the appenders' windows.
  EXPECT_EQ(WM_LOGVIEWER_STARTED, RegisterWindowMessageW(KvLogViewerPipeName));
  EXPECT_EQ(RegisteredAppenders()->GetClass(KvLogViewerAppenderClient), TKvLogViewerAppenderClient::StaticClass());
  EXPECT_EQ(RegisteredAppenders()->GetClass(KvLogViewerAppenderHttpClient),
            TKvLogViewerAppenderHttpClient::StaticClass());
}

TEST(LogViewerAppenders, PipeConnectsOnlyToARunningViewerAndAfterItsStart) {
  ASSERT_FALSE(KvProcessExists(KvLogViewerExeName)) << "another viewer runs";
  TAppenderFixture<TKvLogViewerAppenderClient> f(u"PipeViewer", u"PipeViewerAppender");
  // No viewer: the first event initializes the appender on this thread, no
  // connection begins, and every event is dropped without an error.
  for (int i = 0; i < 5; ++i) EXPECT_NO_THROW(f.Log->Info(Utf8ToString("before-" + std::to_string(i))));
  // Leaves time for a connection begun by mistake to show before the writer is checked as
  // inactive.
  Pump(200);
  ASSERT_NE(f.Appender->Handle(), nullptr);
  ASSERT_TRUE(f.Appender->PipeWriter());
  EXPECT_FALSE(f.Appender->PipeWriter()->Active());
  EXPECT_EQ(f.Appender->PipeWriter()->PipeName(), KvLogViewerPipeName);

  TViewer v("pipe-order");
  v.Start();
  // Its start message reached the appender's window while this thread pumped.
  ASSERT_TRUE(WaitForPipe(f.Log.get(), v, "first"));
  for (int i = 0; i < 200; ++i) f.Log->Info(Utf8ToString("after-" + std::to_string(i)));
  // Pipe events reach the record some time after the log call returns, so the test waits for the
  // full count before it looks at their order.
  ASSERT_TRUE(PumpUntil([&] { return CountPrefix(Messages(v.Events("pipe")), "after-") == 200; }));
  const auto LGot = Messages(v.Events("pipe"));
  ExpectInOrder(LGot, "after-", 200);
  EXPECT_EQ(CountPrefix(LGot, "before-"), 0u) << "nothing is kept while the viewer is absent";
  EXPECT_EQ(Field(v.Events("pipe").back(), "category"), "PipeViewer");

  // Killed: silence, and no error reaches the logger.
  v.Kill(SIGKILL);
  for (int i = 0; i < 50; ++i) {
    EXPECT_NO_THROW(f.Log->Info(Utf8ToString("dead-" + std::to_string(i))));
    Pump(5);
  }
  // The loss is noticed asynchronously, so the writer may still count as active for a while after
  // the process has ended.
  ASSERT_TRUE(PumpUntil([&] { return !f.Appender->PipeWriter()->Active(); })) << "the lost connection is seen";

  // A new start reconnects.
  TViewer v2("pipe-again");
  v2.Start();
  ASSERT_TRUE(WaitForPipe(f.Log.get(), v2, "second"));
  for (int i = 0; i < 50; ++i) f.Log->Info(Utf8ToString("again-" + std::to_string(i)));
  ASSERT_TRUE(PumpUntil([&] { return CountPrefix(Messages(v2.Events("pipe")), "again-") == 50; }));
  ExpectInOrder(Messages(v2.Events("pipe")), "again-", 50);
  // The second viewer has its own record file, so a "dead-" message in it could only be an event
  // kept back and sent after the reconnection.
  EXPECT_EQ(CountPrefix(Messages(v2.Events("pipe")), "dead-"), 0u);
  v2.Kill(SIGTERM);
}

TEST(LogViewerAppenders, PipeWriterIsSharedAndEndsWithItsLastAppender) {
  ASSERT_FALSE(KvProcessExists(KvLogViewerExeName));
  TIntf<IKvLogPipeWriter> LFirst;
  {
    TAppenderFixture<TKvLogViewerAppenderClient> a(u"PipeShareA", u"PipeShareA");
    TAppenderFixture<TKvLogViewerAppenderClient> b(u"PipeShareB", u"PipeShareB");
    // Logging comes before the comparison because an appender is initialized by its first event,
    // and its writer is looked at only after that.
    a.Log->Info(u"x");
    b.Log->Info(u"y");
    EXPECT_EQ(a.Appender->PipeWriter().get(), b.Appender->PipeWriter().get());
    EXPECT_EQ(KvCurrentLogPipeWriter().get(), a.Appender->PipeWriter().get());
  }
  // Both fixtures have ended by now, so an empty result also shows that the global access point
  // does not keep the writer alive.
  EXPECT_FALSE(KvCurrentLogPipeWriter()) << "gone with the last appender";
}

TEST(LogViewerAppenders, HttpPostsEachEventToTheEndpoint) {
  TViewer v("http-post");
  v.Start();
  TAppenderFixture<TKvLogViewerAppenderHttpClient> f(u"HttpViewer", u"HttpViewerAppender",
                                                     Utf8ToString(v.URL()));
  EXPECT_EQ(f.Appender->URL(), Utf8ToString(v.URL()));
  // The bytes C3 A9 are é in UTF-8. They arrive unchanged, while the markup characters come back
  // as references.
  for (int i = 0; i < 20; ++i) f.Log->Info(Utf8ToString("post-" + std::to_string(i) + " caf\xC3\xA9 <&>"));
  // Read without pumping or waiting, unlike the pipe tests: a post is complete when its log call
  // returns.
  const auto LEvents = v.Events("http");
  ASSERT_EQ(LEvents.size(), 20u) << "each post is answered before the log call returns";
  for (int i = 0; i < 20; ++i) {
    const std::string& e = LEvents[i];
    // A record line holds the method, path and content type, then "|" and the body as posted.
    EXPECT_EQ(e.rfind("POST /logviewer text/xml; charset=utf-8|<log><indent>0</indent>", 0), 0u) << e;
    EXPECT_EQ(Field(e, "message"), "post-" + std::to_string(i) + " caf\xC3\xA9 &lt;&amp;&gt;");
    EXPECT_EQ(Field(e, "category"), "HttpViewer");
  }
  v.Kill(SIGTERM);
}

TEST(LogViewerAppenders, HttpFailureSilencesUntilTheNextStartMessage) {
  struct TCase {
    const char* Label;
    std::string Mode;  // of the viewer's endpoint; "closed": no endpoint at that port
  };
  const TCase cases[] = {{"404", "404"}, {"no answer", "hang"}, {"nothing listening", "closed"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TViewer v(std::string("http-fail-") + c.Mode);
    v.Start();
    std::string LURL = v.URL();
    if (c.Mode == "closed") {
      // A port that was just free: nothing listens there.
      TViewer LGone("http-gone");
      LGone.Start();
      LURL = LGone.URL();
      // Kill waits for the process to end, so its port is closed before the first post. The URL
      // has to be taken while that viewer's port is known, hence the line before.
      LGone.Kill(SIGTERM);
    } else {
      v.SetMode(c.Mode);
    }
    TAppenderFixture<TKvLogViewerAppenderHttpClient> f(u"HttpFail", u"HttpFailAppender", Utf8ToString(LURL));
    const auto t0 = steady_clock::now();
    EXPECT_NO_THROW(f.Log->Info(u"fails-0"));
    const auto LFirstMs = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    // With the writer released, the 50 calls that follow have nothing to post through. That is why
    // they cost no further time-out and add no request to the record.
    EXPECT_FALSE(f.Appender->HttpWriter()) << "the first failure releases the writer";
    const auto t1 = steady_clock::now();
    for (int i = 1; i <= 50; ++i) EXPECT_NO_THROW(f.Log->Info(Utf8ToString("fails-" + std::to_string(i))));
    const auto LRestMs = duration_cast<milliseconds>(steady_clock::now() - t1).count();
    std::printf("[ %s ] first failing call %lld ms, 50 later calls %lld ms\n", c.Label, (long long)LFirstMs,
                (long long)LRestMs);
    // The wait is the 100 ms time-out once (bounded loosely: the machine may be busy).
    if (c.Mode == "hang") {
      // The lower bound is a little under the time-out to allow for timer precision.
      EXPECT_GE(LFirstMs, 90);
      EXPECT_LT(LFirstMs, 2000);
    }
    // With "404" and "hang" the viewer records the one request it got. With "closed" the request
    // went to the port of the other viewer, so this one has seen none.
    const size_t LSeen = c.Mode == "closed" ? 0u : 1u;
    EXPECT_EQ(v.Events("http").size(), c.Mode == "closed" ? 0u : LSeen) << "one request, not one per event";

    // The next start message: posting resumes.
    if (c.Mode != "closed") v.SetMode("200");
    if (c.Mode == "closed") {
      // In this case the configured port stays dead, so the appender is pointed at the live viewer
      // before the start message makes it create a writer again.
      auto LConfig = KvLogTest::NewConfig();
      LConfig->Values[u"HttpFailAppender/URL"] = Variant(Utf8ToString(v.URL()));
      f.Appender->SetConfig(LConfig.get());
    }
    Broadcast();
    ASSERT_TRUE(PumpUntil([&] { return bool(f.Appender->HttpWriter()); }));
    f.Log->Info(u"resumed");
    const auto LEvents = v.Events("http");
    ASSERT_FALSE(LEvents.empty());
    EXPECT_EQ(Field(LEvents.back(), "message"), "resumed");
    // Only the resumed event is added: 1 + 1 = 2 for "404" and "hang", 0 + 1 = 1 for "closed".
    // None of the 50 silenced events is sent later.
    EXPECT_EQ(LEvents.size(), LSeen + 1);
    v.Kill(SIGTERM);
  }
}

TEST(LogViewerAppenders, HttpAppendersPostToTheURLOfTheWritersCreator) {
  TViewer v("http-shared");
  v.Start();
  {
    TAppenderFixture<TKvLogViewerAppenderHttpClient> a(u"HttpShareA", u"HttpShareA", Utf8ToString(v.URL("/first")));
    // This event must come before b's first one: it creates the writer, and with it fixes the URL
    // that b shares.
    a.Log->Info(u"from-a");
    TAppenderFixture<TKvLogViewerAppenderHttpClient> b(u"HttpShareB", u"HttpShareB", Utf8ToString(v.URL("/second")));
    b.Log->Info(u"from-b");
    EXPECT_EQ(a.Appender->HttpWriter().get(), b.Appender->HttpWriter().get());
    const auto LEvents = v.Events("http");
    ASSERT_EQ(LEvents.size(), 2u);
    EXPECT_EQ(LEvents[0].rfind("POST /first ", 0), 0u);
    EXPECT_EQ(LEvents[1].rfind("POST /first ", 0), 0u) << "b posts to a's URL while a's writer lives";
  }
  // Both appenders have to be gone before b is made again; a writer still alive would keep the
  // first URL.
  EXPECT_FALSE(KvCurrentLogHttpWriter());
  {
    TAppenderFixture<TKvLogViewerAppenderHttpClient> b(u"HttpShareB", u"HttpShareB", Utf8ToString(v.URL("/second")));
    b.Log->Info(u"from-b-again");
  }
  const auto LEvents = v.Events("http");
  // The viewer's record goes on through both blocks, so the two earlier posts are counted too.
  ASSERT_EQ(LEvents.size(), 3u);
  EXPECT_EQ(LEvents[2].rfind("POST /second ", 0), 0u) << "a new writer takes its creator's URL";
  v.Kill(SIGTERM);
}

// Eight threads log through both appenders for 30 s while this thread
// dispatches messages; every event the viewer got is whole, and each
// thread's events arrive by the pipe in the order logged.
TEST(LogViewerAppenders, EightThreadsThroughBothFor30Seconds) {
  ASSERT_FALSE(KvProcessExists(KvLogViewerExeName));
  TViewer v("stress");
  v.Start();
  // Both appenders hang on the same logger, so one log call feeds the pipe and the HTTP endpoint.
  TAppenderFixture<TKvLogViewerAppenderClient> p(u"Stress", u"StressPipe");
  TAppenderFixture<TKvLogViewerAppenderHttpClient> h(u"Stress", u"StressHttp", Utf8ToString(v.URL()));
  // The pipe is connected before the threads start, so their first events are not dropped for want
  // of a connection.
  ASSERT_TRUE(WaitForPipe(p.Log.get(), v, "stress"));
  std::atomic<bool> LStop{false};
  std::atomic<long> LLogged{0};
  std::vector<std::thread> LThreads;
  for (int t = 0; t < 8; ++t)
    LThreads.emplace_back([&, t] {
      TIntf<IKvLogger> LLog = Logger()->GetLogger(u"Stress");
      for (long n = 0; !LStop.load(); ++n) {
        // The text ends in a line break and contains markup. Unescaped, it would split an event
        // over two lines of the record and break the parse.
        LLog->Info(Utf8ToString("t" + std::to_string(t) + "-" + std::to_string(n) + " <&'\">\r\n"));
        ++LLogged;
      }
    });
  const auto LEnd = steady_clock::now() + seconds(30);
  while (steady_clock::now() < LEnd) Pump(50);
  LStop = true;
  // The order matters: after the join nothing new is logged, the pumping gives pipe events under
  // way time to arrive, and Kill waits for the viewer to end before its record is read.
  for (auto& t : LThreads) t.join();
  Pump(500);
  v.Kill(SIGTERM);

  const auto LPipe = v.Events("pipe");
  const auto LHttp = v.Events("http");
  std::printf("[ stress ] logged %ld, pipe received %zu, http received %zu\n", LLogged.load(), LPipe.size(),
              LHttp.size());
  EXPECT_GT(LPipe.size(), 8u);
  EXPECT_GT(LHttp.size(), 8u);
  // Whole: each received text is one parseable event (Python's xml.etree).
  std::vector<std::string> LTexts = LPipe;
  // Cuts the request head up to the first "|". A line without one is kept whole, since npos + 1 is
  // 0, and then fails to parse as an event.
  for (const auto& e : LHttp) LTexts.push_back(e.substr(e.find('|') + 1));
  const std::string LFile = TempDir() + "/stress.xml";
  {
    std::ofstream f(LFile, std::ios::binary);
    for (const auto& t : LTexts) f << t << "\n";
  }
  // The script's line for a parsed event begins with "log "; grep counts the lines that do not.
  FILE* o = popen(("/usr/bin/python3 " KV_LOGVIEWER_ORACLE " " + LFile + " | grep -c -v '^log '").c_str(), "r");
  ASSERT_NE(o, nullptr);
  char LBad[32] = {0};
  if (!fgets(LBad, sizeof LBad, o)) LBad[0] = 0;
  pclose(o);
  EXPECT_EQ(std::atoi(LBad), 0) << "events that are not whole";
  // Per thread, the pipe keeps the order of logging.
  std::map<int, long> LLast;
  for (const auto& e : LPipe) {
    const std::string m = Field(e, "message");
    // Skips the connection probes, which begin with "stress-probe-".
    if (m.empty() || m[0] != 't') continue;
    const int t = std::stoi(m.substr(1));
    const long n = std::stol(m.substr(m.find('-') + 1));
    // "t3-17 ..." gives thread 3 and number 17. A thread's first event only sets the starting
    // point. Numbers must then rise strictly, so a repeated or late event fails, while a gap is
    // allowed.
    if (LLast.count(t)) {
      EXPECT_GT(n, LLast[t]) << m;
    }
    LLast[t] = n;
  }
}

// Start messages keep arriving at the appenders' windows while other threads
// destroy the appenders: a window procedure never reaches a freed appender.
TEST(LogViewerAppenders, StartMessagesWhileAppendersAreDestroyedElsewhere) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::vector<TIntf<IKvLogAppender>> LAppenders;
    std::vector<HWND> LWindows;
    for (int i = 0; i < 4; ++i) {
      auto* a = New<TKvLogViewerAppenderHttpClient>(static_cast<TKvLogger*>(nullptr), u"Churn");
      // The vector holds the references from here on; the plain pointers are used only for setting
      // up, before the other thread clears it.
      LAppenders.emplace_back(a);
      auto LConfig = KvLogTest::NewConfig();
      LConfig->Values[u"Churn/URL"] = Variant(String(u"http://127.0.0.1:9/none"));
      a->SetConfig(LConfig.get());
      a->Initialize();  // its window belongs to this thread
      LWindows.push_back(a->Handle());
      auto* p = New<TKvLogViewerAppenderClient>(static_cast<TKvLogger*>(nullptr), u"ChurnPipe");
      LAppenders.emplace_back(p);
      p->Initialize();
      LWindows.push_back(p->Handle());
    }
    // Fifty messages for each of the eight windows, 400 in all, are queued before this thread
    // dispatches any, so many are still pending when the destruction starts.
    for (int k = 0; k < 50; ++k)
      for (HWND w : LWindows) PostMessageW(w, WM_LOGVIEWER_STARTED, 0, 0);
    std::atomic<bool> LDone{false};
    // The appenders are destroyed on this second thread while the first, which owns their windows,
    // keeps dispatching. Joining at once would stop the dispatching and with it the overlap under
    // test.
    std::thread LKiller([&] {
      LAppenders.clear();  // the last references go on this thread
      LDone = true;
    });
    while (!LDone.load()) Pump(1);
    LKiller.join();
    // Dispatches what is still queued after the last appender has gone, the other moment at which
    // a window procedure could meet a freed one.
    Pump(20);
  }
  // After all rounds no writer may be left, which shows that no appender or pending message still
  // holds a reference.
  EXPECT_FALSE(KvCurrentLogHttpWriter());
  EXPECT_FALSE(KvCurrentLogPipeWriter());
}
