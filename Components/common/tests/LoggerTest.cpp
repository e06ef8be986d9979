/*
 * Exercises the logger tree from naming and levels to configuration and the text made of logged
 * values. The fixture closes the root logger around each test and hangs a recording appender on
 * the new root, so a test logs through some child and then reads what arrived at the child's
 * recorder and at the root's. Events climb from a logger to its ancestors, and many tests check at
 * which step one is filtered, stopped or lost. The configuration tests add a registered appender
 * class and a configurator that answers from a table of keys. The last tests need no logger: they
 * dump a small family of described classes and look at the defaults of a log record.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "KvLogTestTools.h"
#include "uKvLogger.h"
#include "uKvWindows.h"

using namespace Korvane;
using namespace KvLogTest;

namespace {

// Every test starts from a fresh root.
class LoggerCore : public ::testing::Test {
 protected:
  // Closing first discards loggers and levels that earlier code left behind. The next call of
  // Logger() then builds the root that gets the recorder.
  void SetUp() override {
    CloseRootLogger();
    FRootRec = NewRecorder(FRootRecObj, u"rootrec");
    Logger()->AddAppender(FRootRec.get());
  }
  void TearDown() override { CloseRootLogger(); }
  // A plain view of the object that FRootRec holds. That reference keeps the recorder readable
  // even after a test has closed the root itself.
  TRecordingAppender* FRootRecObj = nullptr;
  TIntf<IKvLogAppender> FRootRec;
};

TEST_F(LoggerCore, NamesResolveToOneLoggerPerDottedPath) {
  TKvLogger* root = Logger();
  EXPECT_EQ(root->GetFullName(), u"root");
  EXPECT_EQ(root->GetName(), u"root");
  EXPECT_EQ(root->GetLevel(), llDebug);
  // The root has no parent to take a level from, so it starts with a level of its own.
  EXPECT_FALSE(root->GetParentLevel());

  TIntf<IKvLogger> ab = root->GetLogger(u"a.b");
  EXPECT_EQ(ab->GetFullName(), u"root.a.b");
  EXPECT_EQ(ab->GetName(), u"b");
  // Empty parts between, before and after dots are ignored, so each of these spellings leads to
  // the parts a and b.
  const String same[] = {u"a.b", u".a..b.", u"a..b", u"..a.b"};
  // Compares the interface pointers, so it is the same object that must come back, not just one of
  // equal name.
  for (const String& name : same) EXPECT_EQ(root->GetLogger(name).get(), ab.get()) << StringToUtf8(name);
  // An empty name is the logger itself.
  EXPECT_EQ(ab->GetLogger(u"").get(), ab.get());
  // Names are relative to the logger that is asked, not to the root.
  EXPECT_EQ(ab->GetLogger(u"c")->GetFullName(), u"root.a.b.c");
  EXPECT_EQ(ab->GetParentLogger()->GetFullName(), u"root.a");
  // By object: the class name.
  TObject* o = New<TKvLogData>(llInfo, u"x");
  TIntf<IKvLogger> byObject = root->GetLogger(o);
  EXPECT_EQ(byObject->GetFullName(), u"root.TKvLogData");
  // The record lives by its reference count and no interface has held it yet. Taking one reference
  // and dropping it destroys it.
  static_cast<TKvLogData*>(o)->_AddRef();
  static_cast<TKvLogData*>(o)->_Release();
}

TEST_F(LoggerCore, AnUnreferencedBranchGoesAndComesBackNew) {
  TKvLogger* root = Logger();
  {
    // Only b is referenced from here. The logger a in between exists for its sake, and it alone is
    // the root's child, hence a count of 1.
    TIntf<IKvLogger> ab = root->GetLogger(u"a.b");
    ab->SetLevel(llError);
    EXPECT_EQ(root->GetChildLoggers()->Count(), 1);
  }
  EXPECT_EQ(root->GetChildLoggers()->Count(), 0);
  // The level set above is gone with the old object: the path now names a new logger that follows
  // the root again.
  EXPECT_EQ(root->GetLogger(u"a.b")->GetLevel(), llDebug);
}

TEST_F(LoggerCore, LevelsFollowTheParentUntilSetAndPassUpWhenFiltered) {
  TKvLogger* root = Logger();
  TRecordingAppender* childRecObj;
  TIntf<IKvLogAppender> childRec = NewRecorder(childRecObj);
  TIntf<IKvLogger> child = root->GetLogger(u"net");
  child->AddAppender(childRec.get());

  EXPECT_TRUE(child->GetParentLevel());
  root->SetLevel(llWarn);
  EXPECT_EQ(child->GetLevel(), llWarn);
  EXPECT_FALSE(child->IsInfoEnabled());
  EXPECT_TRUE(child->IsWarnEnabled());
  // Setting a level also ends following the parent, so later changes at the root no longer reach
  // the child.
  child->SetLevel(llTrace);
  EXPECT_FALSE(child->GetParentLevel());
  EXPECT_TRUE(child->IsEnabledFor(llTrace));
  child->Info(u"own only");  // passes the child, filtered at the root
  root->SetLevel(llAll);
  child->SetLevel(llFatal);
  child->Info(u"filtered here");  // filtered at the child, still passed up
  // Switching back takes effect at once: the child's llFatal is replaced by the root's current
  // llAll.
  child->SetParentLevel(true);
  EXPECT_EQ(child->GetLevel(), llAll);

  // A logger's level guards only its own appenders. The first event passed llTrace at the child
  // and failed llWarn at the root; the second failed llFatal at the child and passed llAll at the
  // root.
  EXPECT_EQ(childRecObj->Messages(), (std::vector<String>{u"own only"}));
  EXPECT_EQ(FRootRecObj->Messages(), (std::vector<String>{u"filtered here"}));
  // Each appender sees its own logger's name; the sender stays the origin.
  EXPECT_EQ(childRecObj->Events[0].LoggerName, u"root.net");
  EXPECT_EQ(FRootRecObj->Events[0].LoggerName, u"root");
  EXPECT_EQ(FRootRecObj->Events[0].Sender, u"root.net");
}

TEST_F(LoggerCore, AdditivityOffKeepsEventsFromTheParent) {
  TRecordingAppender* childRecObj;
  TIntf<IKvLogAppender> childRec = NewRecorder(childRecObj);
  TIntf<IKvLogger> child = Logger()->GetLogger(u"quiet");
  child->AddAppender(childRec.get());
  child->SetAdditive(false);
  // The root's default level would let a warning through, so an empty root recorder can only be
  // the effect of additivity.
  child->Warn(u"w");
  EXPECT_EQ(childRecObj->Messages().size(), 1u);
  EXPECT_TRUE(FRootRecObj->Messages().empty());
}

// WillLog answers whether the event would reach an appender: checked against
// delivery itself over levels, appenders and additivity of a child and the root.
TEST_F(LoggerCore, WillLogAgreesWithDelivery) {
  TKvLogger* root = Logger();
  TRecordingAppender* childRecObj;
  TIntf<IKvLogAppender> childRec = NewRecorder(childRecObj);
  // The logger svc in between has no appender and follows the root, so events also have to climb
  // through a level that delivers nothing itself.
  TIntf<IKvLogger> child = root->GetLogger(u"svc.req");
  int LTaken = 0, LDropped = 0;
  // Runs 3 x 2 x 2 x 3 x 2 = 72 combinations. One telling case: the root at llAll with its
  // appender and an additive child at llDoNotLog. The child filters the event, yet it arrives at
  // the root, so WillLog has to say true.
  for (const TKvLogLevel LRootLevel : {llAll, llWarn, llDoNotLog})
    for (const bool LRootAppender : {true, false})
      for (const bool LChildAppender : {true, false})
        for (const int LChildLevel : {-1, int(llTrace), int(llDoNotLog)})  // -1: the parent's
          for (const bool LAdditive : {true, false}) {
            root->SetLevel(LRootLevel);
            // The fixture has already attached the root's recorder, so only its absence needs work
            // here. Both appender changes are undone at the end of the round to give the next one
            // the same start.
            if (!LRootAppender) root->RemoveAppender(FRootRec.get());
            if (LChildAppender) child->AddAppender(childRec.get());
            // Following has to be switched on again explicitly, because a level set in an earlier
            // round has turned it off.
            if (LChildLevel < 0)
              child->SetParentLevel(true);
            else
              child->SetLevel(TKvLogLevel(LChildLevel));
            child->SetAdditive(LAdditive);
            const bool LWill = child->WillLog(llTrace);
            // Cleared right before the call, so that anything found afterwards comes from this one
            // event.
            FRootRecObj->Events.clear();
            childRecObj->Events.clear();
            child->Trace(u"t");
            const bool LReached = !FRootRecObj->Events.empty() || !childRecObj->Events.empty();
            EXPECT_EQ(LWill, LReached) << "root " << int(LRootLevel) << (LRootAppender ? " with" : " without")
                                       << " appender, child " << LChildLevel
                                       << (LChildAppender ? " with" : " without") << " appender"
                                       << (LAdditive ? ", additive" : "");
            (LReached ? LTaken : LDropped)++;
            if (LChildAppender) child->RemoveAppender(childRec.get());
            if (!LRootAppender) root->AddAppender(FRootRec.get());
          }
  // The grid holds both answers.
  EXPECT_GT(LTaken, 0);
  // Without both kinds of outcome, a WillLog with a constant answer could pass the comparison.
  EXPECT_GT(LDropped, 0);
}

TEST_F(LoggerCore, MethodsBuildTheirEvents) {
  // The root's default of llDebug would filter the Trace calls below.
  Logger()->SetLevel(llAll);
  TIntf<IKvLogger> l = Logger()->GetLogger(u"m");
  TObject* o = New<TKvLogBaseClassList>();
  char addr[32];
  // Trace names an object by class and address, written as 16 upper-case hex digits, so the
  // expected text must use the same form.
  snprintf(addr, sizeof addr, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(o)));
  const String a = AsciiToString(addr);

  l->Count(u"x", 5);
  // Called on the class, not through the interface. Error appends the exception's message to its
  // own after a line break, whereas Fatal below puts the exception into the value.
  dynamic_cast<TKvLogger*>(l.get())->Error(u"failed", EConvertError(u"bad value"));
  l->Trace(o, u"Run");
  l->Trace(o, u"Run%d", {2});
  l->Debug(u"n=%d", {3});
  l->Fatal(EConvertError(u"boom"));
  l->Fatal(u"with", EConvertError(u"boom"));
  // Entering a method logs at llDebug unless a level is given, and increases the indentation.
  // Leaving it decreases the indentation again.
  l->EnterMethod(o, u"Go");
  l->ExitMethod(o, u"Go", llInfo);
  l->Debug(u"v", Variant(u"text"));
  l->Log(llWarn, u"plain", liIndentIncrease);
  // A record built by the caller is logged as it stands, with its own level and indentation.
  TIntf<IKvLogData> data(New<TKvLogData>(llError, u"record"));
  data->Data()->Indent = liIndentDecrease;
  l->Log(data.get());
  // The object can go before the checks, since the recorded events hold text.
  o->Free();

  struct Row {
    TKvLogLevel Level;
    String Message, Value;
    TKvLogIndent Indent;
  };
  const Row rows[] = {
      {llDebug, u"#counter::x#", u"5", liIndentNone},
      {llError, u"failed\r\nbad value", u"", liIndentNone},
      {llTrace, u"TKvLogBaseClassList($" + a + u").Run", u"", liIndentNone},
      {llTrace, u"TKvLogBaseClassList($" + a + u").Run2", u"", liIndentNone},
      {llDebug, u"n=3", u"", liIndentNone},
      {llFatal, u"boom", u"EConvertError(boom)", liIndentNone},
      {llFatal, u"with", u"EConvertError(boom)", liIndentNone},
      {llDebug, u"TKvLogBaseClassList.Go", u"", liIndentIncrease},
      {llInfo, u"TKvLogBaseClassList.Go", u"", liIndentDecrease},
      {llDebug, u"v", u"text", liIndentNone},
      {llWarn, u"plain", u"", liIndentIncrease},
      {llError, u"record", u"", liIndentDecrease},
  };
  // Stops the test on a wrong count, because the loop uses the same index for both lists.
  ASSERT_EQ(FRootRecObj->Events.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const TLogEvent& e = FRootRecObj->Events[i];
    EXPECT_EQ(e.Level, rows[i].Level) << i;
    EXPECT_EQ(e.Message, rows[i].Message) << i;
    EXPECT_EQ(e.Value, rows[i].Value) << i;
    EXPECT_EQ(e.Indent, rows[i].Indent) << i;
  }
}

TEST_F(LoggerCore, AFailingAppenderLeavesTheOthersAndTheAncestorsTheirEvents) {
  TRecordingAppender *badObj, *goodObj;
  TIntf<IKvLogAppender> bad = NewRecorder(badObj, u"bad");
  TIntf<IKvLogAppender> good = NewRecorder(goodObj, u"good");
  // Makes the recorder throw on every event. It is added before the good one, so the good one gets
  // its events only if the failure is contained.
  badObj->Raise = true;
  TIntf<IKvLogger> l = Logger()->GetLogger(u"x");
  l->AddAppender(bad.get());
  l->AddAppender(good.get());
  // Failures of an appender are reported on stderr and don't reach the caller of Info.
  testing::internal::CaptureStderr();
  l->Info(u"one");
  l->Info(u"two");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(goodObj->Messages(), (std::vector<String>{u"one", u"two"}));
  EXPECT_EQ(FRootRecObj->Messages(), (std::vector<String>{u"one", u"two"}));
  // Reported once, on one line.
  EXPECT_EQ(err, "Log appender \"bad\" (TRecordingAppender) failed: EInOutError: disk gone\n");
}

TEST_F(LoggerCore, EachEpisodeOfFailureIsReportedWithTheLinesItLost) {
  TRecordingAppender* badObj;
  TIntf<IKvLogAppender> bad = NewRecorder(badObj, u"bad");
  // Makes only the events marked with "f" fail, so that a test can choose where an episode begins
  // and ends.
  badObj->RaiseOn = u"f";
  TIntf<IKvLogger> l = Logger()->GetLogger(u"x");
  l->AddAppender(bad.get());
  const std::string failed = "Log appender \"bad\" (TRecordingAppender) failed: EInOutError: disk gone\n";
  const std::string again = "Log appender \"bad\" (TRecordingAppender) works again; lines lost: ";
  // Events in order ("f" fails) and the report they give.
  struct Row {
    std::vector<const char16_t*> Events;
    std::string Report;
  };
  // The appender's state carries over from row to row. The second row leaves an episode open with
  // f1 lost; the third adds f2 and f3, and its "ok" reports 3. A failure inside an open episode
  // prints nothing.
  const Row rows[] = {
      {{u"ok"}, ""},
      {{u"f1"}, failed},
      {{u"f2", u"f3", u"ok"}, again + "3\n"},
      {{u"ok", u"f4", u"ok"}, failed + again + "1\n"},
      {{u"f5", u"f6", u"ok", u"f7", u"f8", u"ok"}, failed + again + "2\n" + failed + again + "2\n"},
  };
  for (const Row& r : rows) {
    testing::internal::CaptureStderr();
    for (const char16_t* e : r.Events) l->Info(e);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.Report) << StringToUtf8(r.Events.front());
  }

  // Several threads through one appender: the episodes alternate and their
  // counts add up to the events lost.
  constexpr int KThreads = 4, KEvents = 3000;
  // The last row ended with a success, so the threads start with no episode open and the first
  // line must report a failure.
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < KThreads; ++t)
    threads.emplace_back([t] {
      // Each thread logs through its own child of x, and the events meet at the one failing
      // appender on x.
      TIntf<IKvLogger> tl = Logger()->GetLogger(u"x.t" + IntToStr(t));
      // Exactly one event in three fails, whatever t is: 1000 of 3000 for each thread. The offset
      // t % 3 shifts where the failures fall.
      for (int i = 0; i < KEvents; ++i) tl->Info((i % 3 == t % 3 ? u"f" : u"o") + IntToStr(i));
    });
  for (auto& th : threads) th.join();
  // Closes an episode that may still be open after the threads, so that its lost events are
  // reported too. If none is open, it prints nothing.
  l->Info(u"ok");
  const std::string err = testing::internal::GetCapturedStderr();
  std::istringstream in(err);
  std::string line;
  long lost = 0, episodes = 0;
  bool failing = false;
  // Lines must alternate between a failure and a recovery. Two of a kind in a row would mean that
  // threads had mixed up the appender's state.
  while (std::getline(in, line)) {
    if (!failing) {
      ASSERT_EQ(line + "\n", failed);
      ++episodes;
    } else {
      ASSERT_EQ(line.substr(0, again.size()), again);
      // The count follows directly after the fixed text, so the rest of the line is read as a
      // number.
      lost += std::stol(line.substr(again.size()));
    }
    failing = !failing;
  }
  EXPECT_FALSE(failing);
  EXPECT_GT(episodes, 0);
  // 4 x 3000 / 3 = 4000 events were marked to fail, and the recoveries together must account for
  // exactly these.
  EXPECT_EQ(lost, KThreads * KEvents / 3);
}

TEST_F(LoggerCore, RootAndReferencedLoggersAreNotFreedUnderTheirUsers) {
  void* obj = nullptr;
  try {
    // The root isn't managed by references, so it refuses to hand out the counted interface.
    Logger()->QueryInterface(IKvLogger::IID, &obj);
    FAIL();
  } catch (const EAssertionFailed& e) {
    // Pos counts from 1, so 1 means that the message begins with this text and may go on after it.
    EXPECT_EQ(Pos(u"Do not get the IKvLogger interface from the rootlogger!", e.Message()), 1);
  }
  TIntf<IKvLogger> l = Logger()->GetLogger(u"held");
  auto* object = dynamic_cast<TKvLogger*>(l.get());
  try {
    // The interface in l still holds the logger, so Free has to raise before it destroys anything.
    // The event logged afterwards proves that.
    object->Free();
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(Pos(u"The refcount of \"root.held\" is not equal to 0!", e.Message()), 1);
  }
  // Still alive and working.
  l->Info(u"after");
  EXPECT_EQ(FRootRecObj->Messages(), (std::vector<String>{u"after"}));
}

TEST_F(LoggerCore, ALoggerOutlivingItsParentKeepsItsOwnAppendersAndLevel) {
  TRecordingAppender* recObj;
  TIntf<IKvLogAppender> rec = NewRecorder(recObj);
  TIntf<IKvLogger> child = Logger()->GetLogger(u"solo");
  child->AddAppender(rec.get());
  Logger()->SetLevel(llError);
  CloseRootLogger();  // the parent goes; the child stays referenced
  EXPECT_FALSE(child->GetParentLogger());
  // The child had followed the root's llError. With the parent gone it falls back to llDebug,
  // which is why the Info below gets through.
  EXPECT_EQ(child->GetLevel(), llDebug);
  child->Info(u"alone");
  EXPECT_EQ(recObj->Messages(), (std::vector<String>{u"alone"}));
  EXPECT_TRUE(FRootRecObj->Messages().empty());
}

TEST_F(LoggerCore, ChildListLockGivesUpAfterOneSecond) {
  TKvLogger* root = Logger();
  // "held" tells this thread that the lock is taken, and "done" tells the other one to give it
  // back.
  std::atomic<bool> held{false}, done{false};
  std::thread t([&] {
    root->GetChildLoggers()->Lock(u"test", true);
    held = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    root->GetChildLoggers()->Unlock();
  });
  while (!held) std::this_thread::yield();
  auto start = std::chrono::steady_clock::now();
  try {
    root->GetLogger(u"late");
    // Only records the failure. FAIL() would return from the test with the thread still joinable,
    // and its destructor would then end the program.
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"root.LoggerList.Remove failed to get a lock");
  }
  // The 10 ms below a full second allow for rounding in the timed wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
  // Has to come before join: the thread keeps the lock and loops until it sees this flag.
  done = true;
  t.join();
}

TEST_F(LoggerCore, RegisteredClassesAreFoundByNameIgnoringCase) {
  EXPECT_EQ(RegisteredLayouts()->GetClass(u"tkvsimplelayout")->ClassName(), u"TKvSimpleLayout");
  try {
    // An unknown class name raises an error and doesn't come back as null.
    RegisteredAppenders()->GetClass(u"TNoSuch");
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), u"Class TNoSuch not found!");
  }
}

// ---------------------------------------------------------------------------
// Configuration

class LoggerConfig : public LoggerCore {
 protected:
  // The configurations below name the recorder's class as text, and an appender can only be
  // created from a class that is registered.
  void SetUp() override {
    LoggerCore::SetUp();
    RegisteredAppenders()->Add(TRecordingAppender::StaticClass());
  }
};

TEST_F(LoggerConfig, KeysSetLevelAdditivityAndSharedAppenders) {
  auto cfg = NewConfig();
  // A logger's keys start with its full name, root included. An appender's class is found under
  // the appender's own name.
  cfg->Values[u"root/Level"] = Variant(Integer(llAll));
  cfg->Values[u"root.a/Level"] = Variant(Integer(llWarn));
  cfg->Values[u"root.a/Additive"] = Variant(false);
  cfg->Values[u"root.a/Appenders"] = VarArrayOf({Variant(u"shared"), Variant(u"onlyA")});
  cfg->Values[u"root.b/Level"] = Variant(Integer(llAll));
  // The second name has no class key. It is skipped without an error, so b ends up with one
  // appender.
  cfg->Values[u"root.b/Appenders"] = VarArrayOf({Variant(u"shared"), Variant(u"unknownName")});
  cfg->Values[u"shared/class"] = Variant(u"TRecordingAppender");
  cfg->Values[u"onlyA/class"] = Variant(u"trecordingappender");
  // Set before a and b exist, so each of them is configured when GetLogger creates it.
  Logger()->SetConfig(cfg.get());
  EXPECT_EQ(Logger()->Configurator().get(), static_cast<IKvLogConfigurator*>(cfg.get()));

  TIntf<IKvLogger> a = Logger()->GetLogger(u"a");
  TIntf<IKvLogger> b = Logger()->GetLogger(u"b");
  EXPECT_EQ(a->GetLevel(), llWarn);
  EXPECT_FALSE(a->GetParentLevel());
  EXPECT_FALSE(a->GetAdditive());
  EXPECT_TRUE(b->GetAdditive());
  // The count has to be right before appenders are fetched by index.
  ASSERT_EQ(a->GetAppenders()->Count(), 2);
  ASSERT_EQ(b->GetAppenders()->Count(), 1);
  // One appender object serves both loggers.
  EXPECT_EQ(a->GetAppenders()->GetAppender(0)->Component(), b->GetAppenders()->GetAppender(0)->Component());
  EXPECT_EQ(a->GetAppenders()->GetAppender(0)->GetName(), u"shared");
  EXPECT_EQ(a->GetAppenders()->GetAppender(1)->GetName(), u"onlyA");

  // A logger the configurator does not know gets level 7 and still passes events up.
  TIntf<IKvLogger> unknown = Logger()->GetLogger(u"u");
  TRecordingAppender* recObj;
  TIntf<IKvLogAppender> rec = NewRecorder(recObj);
  unknown->AddAppender(rec.get());
  // At level 7 only an event of that same level passes: Fatal is filtered here, while an event
  // logged at llDoNotLog is recorded. The root is at llAll and takes both.
  EXPECT_EQ(unknown->GetLevel(), llDoNotLog);
  unknown->Fatal(u"fatal");
  unknown->Log(llDoNotLog, u"disabled");
  EXPECT_EQ(recObj->Messages(), (std::vector<String>{u"disabled"}));
  EXPECT_EQ(FRootRecObj->Messages(), (std::vector<String>{u"fatal", u"disabled"}));
}

TEST_F(LoggerConfig, AConfiguratorIsNotHandedToExistingChildren) {
  TIntf<IKvLogger> before = Logger()->GetLogger(u"before");
  auto cfg = NewConfig();
  Logger()->SetConfig(cfg.get());
  EXPECT_FALSE(dynamic_cast<TKvLogger*>(before.get())->Configurator());
  EXPECT_EQ(before->GetLevel(), llDoNotLog);  // follows the root, which the configurator set
  TIntf<IKvLogger> after = Logger()->GetLogger(u"after");
  EXPECT_TRUE(dynamic_cast<TKvLogger*>(after.get())->Configurator());
  // The reads of a logger, in order.
  EXPECT_EQ(std::vector<String>(cfg->Reads.end() - 3, cfg->Reads.end()),
            (std::vector<String>{u"root.after/Level", u"root.after/Additive", u"root.after/Appenders"}));
}

TEST_F(LoggerConfig, BadValuesRaiseFromSetConfig) {
  struct Row {
    const char16_t* Key;
    Variant Value;
  };
  // A level that is no number, a level outside the range and a flag that is no boolean.
  const Row rows[] = {
      {u"root.x/Level", Variant(u"high")},
      {u"root.x/Level", Variant(Integer(99))},
      {u"root.x/Additive", Variant(u"perhaps")},
  };
  for (const Row& r : rows) {
    auto cfg = NewConfig();
    cfg->Values[r.Key] = r.Value;
    // Nothing else refers to x, so it goes at the end of each round and the next row starts with a
    // new logger.
    TIntf<IKvLogger> x = Logger()->GetLogger(u"x");
    EXPECT_THROW(x->SetConfig(cfg.get()), Exception) << StringToUtf8(r.Key);
  }
  auto cfg = NewConfig();
  // Appenders are created in the order of the list, so "first" is already attached when the class
  // of "second" turns out to be missing.
  cfg->Values[u"root.y/Appenders"] = VarArrayOf({Variant(u"first"), Variant(u"second")});
  cfg->Values[u"first/class"] = Variant(u"TRecordingAppender");
  cfg->Values[u"second/class"] = Variant(u"TMissing");
  TIntf<IKvLogger> y = Logger()->GetLogger(u"y");
  try {
    y->SetConfig(cfg.get());
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), u"Class TMissing not found!");
  }
  EXPECT_EQ(y->GetAppenders()->Count(), 1);  // the one added before the failure stays
}

// ---------------------------------------------------------------------------
// Values

enum class TShade : uint8_t { shLight,
                              shDark };

// The nested object of the dump. It has no component name, so its heading shows nothing between
// "object" and the colon.
class TDumpInner : public TPersistent {
 public:
  KV_DESCRIBED_CLASS(TDumpInner, TPersistent, u"KvLogTest")
  Integer Depth() const { return FDepth; }
  void SetDepth(Integer A) { FDepth = A; }
  Integer FDepth = 3;
};

// Gives the sample an inherited property, to show that those of the base class are listed first.
class TDumpBase : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TDumpBase, TComponent, u"KvLogTest")
  explicit TDumpBase(TComponent* AOwner = nullptr) : TComponent(AOwner) {}
  String Title() const { return FTitle; }
  void SetTitle(String A) { FTitle = std::move(A); }
  String FTitle = u"base";
};

// Getters return constants so that the dump can be compared as literal text. The empty setters
// still matter: a property without one is left out of the dump.
class TDumpSample : public TDumpBase {
 public:
  KV_DESCRIBED_CLASS(TDumpSample, TDumpBase, u"KvLogTest")
  TDumpSample() = default;
  Integer Count() const { return 42; }
  void SetCount(Integer) {}
  // Raises on reading. The dump writes a line about the exception in place of the value and goes
  // on with the next property.
  String Broken() const { throw EConvertError(u"cannot read"); }
  void SetBroken(String) {}
  TShade Shade() const { return TShade::shDark; }
  void SetShade(TShade) {}
  bool Flag() const { return true; }
  void SetFlag(bool) {}
  char16_t Letter() const { return u'A'; }
  void SetLetter(char16_t) {}
  double Ratio() const { return 0.5; }
  void SetRatio(double) {}
  TDumpInner* Inner() const { return FInner; }
  void SetInner(TDumpInner* A) { FInner = A; }
  Integer ReadOnly() const { return 1; }
  TNotifyEvent OnChange() const { return {}; }
  void SetOnChange(TNotifyEvent) {}
  // Not owned: whoever sets it has to free the inner object.
  TDumpInner* FInner = nullptr;
};

// These overloads are chosen by the tag's type and describe the classes above to the type
// information. The names of an enumeration are given in order of its values, so shDark has to be
// second.
void KvDescribeType(TKvTypeTag<TShade>, TRttiBuilder<TShade>& B) {
  B.Name(u"KvLogTest", u"TShade").EnumNames({u"shLight", u"shDark"});
}
void KvDescribeType(TKvTypeTag<TDumpInner>, TRttiBuilder<TDumpInner>& B) {
  B.Property<&TDumpInner::Depth, &TDumpInner::SetDepth>(u"Depth");
}
void KvDescribeType(TKvTypeTag<TDumpBase>, TRttiBuilder<TDumpBase>& B) {
  B.Property<&TDumpBase::Title, &TDumpBase::SetTitle>(u"Title");
}
// The order of these calls is the order of the lines in the dump. PublicCount shares the accessors
// of Count and differs only in visibility, so its absence from the dump is due to mvPublic alone.
void KvDescribeType(TKvTypeTag<TDumpSample>, TRttiBuilder<TDumpSample>& B) {
  B.Property<&TDumpSample::Count, &TDumpSample::SetCount>(u"Count")
      .Property<&TDumpSample::Broken, &TDumpSample::SetBroken>(u"Broken")
      .Property<&TDumpSample::Shade, &TDumpSample::SetShade>(u"Shade")
      .Property<&TDumpSample::Flag, &TDumpSample::SetFlag>(u"Flag")
      .Property<&TDumpSample::Letter, &TDumpSample::SetLetter>(u"Letter")
      .Property<&TDumpSample::Ratio, &TDumpSample::SetRatio>(u"Ratio")
      .Property<&TDumpSample::Inner, &TDumpSample::SetInner>(u"Inner")
      .Property<&TDumpSample::ReadOnly>(u"ReadOnly")
      .Property<&TDumpSample::Count, &TDumpSample::SetCount>(u"PublicCount", mvPublic)
      .Property<&TDumpSample::OnChange, &TDumpSample::SetOnChange>(u"OnChange");
}

TEST(LoggerValues, ObjectDumpListsPublishedReadWritePropertiesBaseFirst) {
  TypeInfo<TDumpSample>();
  auto* inner = New<TDumpInner>();
  auto* o = New<TDumpSample>();
  o->SetName(u"Sample1");
  o->SetInner(inner);
  // The value is typed as a plain TObject, yet the dump shows TDumpSample, so the properties come
  // from the object's actual class.
  const TValue v = TValue::From<TObject*>(o);
  // Nested objects are indented two spaces further, and a character appears as its code, 65 for
  // 'A'. ReadOnly, PublicCount and OnChange must not appear.
  EXPECT_EQ(KvDataRecToString(&v),
            u"object Sample1: TDumpSample\r\n"
            u"  Title = base\r\n"
            u"  Count = 42\r\n"
            u"  Exception EConvertError(cannot read) was raised while trying to read property: Broken\r\n"
            u"  Shade = shDark\r\n"
            u"  Flag = True\r\n"
            u"  Letter = 65\r\n"
            u"  Ratio = 0.5\r\n"
            u"  object : TDumpInner\r\n"
            u"    Depth = 3\r\n");
  // The sample goes first, while its pointer to the inner object is still valid. The inner one
  // needs a Free of its own.
  o->Free();
  inner->Free();

  struct Row {
    TValue Value;
    String Text;
  };
  // A null Variant gives an empty text, but an object reference that is nil gives "(empty)". A
  // null pointer to the value itself, checked after the loop, is also empty.
  const Row rows[] = {
      {TValue::FromVariant(Variant(Integer(5))), u"5"},
      {TValue::FromVariant(Variant::Null()), u""},
      {TValue::From<String>(u"plain"), u"plain"},
      {TValue::From<Integer>(7), u"7"},
      {TValue::From<TObject*>(nullptr), u"(empty)"},
  };
  for (const Row& r : rows) EXPECT_EQ(KvDataRecToString(&r.Value), r.Text);
  EXPECT_EQ(KvDataRecToString(nullptr), u"");
}

TEST(LoggerValues, LogRecordDefaults) {
  // Has to exist before the record, which takes its timestamp when it is created.
  TFixedClock clock;
  TIntf<IKvLogData> d(New<TKvLogData>(llWarn, u"msg"));
  // Points into the record held by d, so it may be used only as long as d lives.
  TKvLogData* r = d->Data();
  EXPECT_EQ(r->LogLevel, llWarn);
  EXPECT_EQ(r->LogMessage, u"msg");
  EXPECT_EQ(r->Indent, liIndentNone);
  EXPECT_EQ(r->OS, u"Unidentified OS");  // the version code is 640 here
  EXPECT_EQ(r->Resolution, u"n.a.");
  EXPECT_EQ(r->ActiveForm, u"n.a.");
  EXPECT_EQ(r->ActiveControl, u"n.a.");
  EXPECT_EQ(r->ComputerName, KvGetComputerName());
  EXPECT_EQ(r->Timestamp.Value, FixedTime().Value);
  EXPECT_EQ(Pos(u"; Build: ", r->Version) > 0, true);
  EXPECT_EQ(r->Version.substr(r->Version.size() - 4), u", \"\"");
  // Codes outside the table, such as 600 and 640, fall back to the text for an unidentified
  // system.
  const std::pair<Word, const char16_t*> names[] = {
      {1, u"Win 3.1"}, {11, u"Windows Milennium"}, {16, u"Windows NT 4.0"}, {601, u"Vista"}, {621, u"Windows 8"}, {600, u"Unidentified OS"}, {640, u"Unidentified OS"}};
  for (auto& [code, name] : names) EXPECT_EQ(KvLogOSName(code), name) << code;
}

}  // namespace
