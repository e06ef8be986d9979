// Module events: local callbacks found through RTTI, removed with their
// object, called last to first after the checks; delivery to the sessions
// chosen by "**", "*" (the caller's domain) or a list of ids.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "KvAppServerTestTools.h"
#include "uKvAppServer_Modules.h"
#include "uKvAppServer_Session.h"

namespace KvModuleEventsTest {
// TModuleEventsPicked below names a pointer to this class before the class is defined, so it has
// to be declared ahead.
class TListener;
}

namespace Korvane {
using TModuleEventsChanged = std::function<void(const String& AOrder, Integer ACount)>;
// Gives the callback type its name and its parameter names for RTTI. The names matter to the
// tests: the refusal of a wrong argument type quotes "ACount" from here.
inline void KvDescribeType(TKvTypeTag<TModuleEventsChanged>, TRttiBuilder<TModuleEventsChanged>& B) {
  B.Name(u"AppServerModuleEventsTest", u"TModuleEventsChanged").Params({u"AOrder", u"ACount"});
}
using TModuleEventsPicked = std::function<void(KvModuleEventsTest::TListener* AItem)>;
inline void KvDescribeType(TKvTypeTag<TModuleEventsPicked>, TRttiBuilder<TModuleEventsPicked>& B) {
  B.Name(u"AppServerModuleEventsTest", u"TModuleEventsPicked").Params({u"AItem"});
}
}  // namespace Korvane

namespace KvModuleEventsTest {

using namespace Korvane;
using KvAppServerTest::U8;

// Filled by every listener in the order of the calls, so comparing it with a list checks both who
// was called and in which order. SetUp empties it.
std::vector<std::string> GCalls;

// The module's instance: its event properties.
class TOrdersData : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TOrdersData, TComponent, u"AppServerModuleEventsTest")
  TOrdersData() : TComponent(nullptr) { SetName(u"OrdersData"); }
  TModuleEventsChanged FOnChanged;
  TModuleEventsPicked FOnPicked;
  String FTitle;
};
// Getter and setter are the field itself. OnChanged and OnPicked are of callback types and count
// as events, while Title is a plain string that triggers the refusal "is not an event (method)".
void KvDescribeType(TKvTypeTag<TOrdersData>, TRttiBuilder<TOrdersData>& B) {
  B.Property<&TOrdersData::FOnChanged, &TOrdersData::FOnChanged>(u"OnChanged")
      .Property<&TOrdersData::FOnPicked, &TOrdersData::FOnPicked>(u"OnPicked")
      .Property<&TOrdersData::FTitle, &TOrdersData::FTitle>(u"Title");
}

class TListener : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TListener, TComponent, u"AppServerModuleEventsTest")
  explicit TListener(const std::string& ATag) : TComponent(nullptr), Tag(ATag) {}
  void Changed(const String& AOrder, Integer ACount) { GCalls.push_back(Tag + ":" + U8(AOrder) + ":" + std::to_string(ACount)); }
  void Again(const String& AOrder, Integer) { GCalls.push_back(Tag + " again:" + U8(AOrder)); }
  // Left out of the description below on purpose of the refusal test: it has the right signature,
  // yet AddEvent cannot find it through RTTI.
  void Undescribed(const String&, Integer) {}
  std::string Tag;
};
void KvDescribeType(TKvTypeTag<TListener>, TRttiBuilder<TListener>& B) {
  B.Method<&TListener::Changed>(u"Changed", {u"AOrder", u"ACount"})
      .Method<&TListener::Again>(u"Again", {u"AOrder", u"ACount"});
}

// Not a component: tells of its end through IKvObjectEx.
class TPlainListener : public TKvObjectEx {
 public:
  KV_DESCRIBED_CLASS(TPlainListener, TKvObjectEx, u"AppServerModuleEventsTest")
  void Changed(const String& AOrder, Integer) { GCalls.push_back("plain:" + U8(AOrder)); }
};
void KvDescribeType(TKvTypeTag<TPlainListener>, TRttiBuilder<TPlainListener>& B) {
  B.Method<&TPlainListener::Changed>(u"Changed", {u"AOrder", u"ACount"});
}

// Neither a component nor a TKvObjectEx, so it has no way to announce its end. AddEvent refuses
// such an object with an exception.
class TBareListener : public TObject {
 public:
  KV_DESCRIBED_CLASS(TBareListener, TObject, u"AppServerModuleEventsTest")
  void Changed(const String&, Integer) { GCalls.push_back("bare"); }
};
void KvDescribeType(TKvTypeTag<TBareListener>, TRttiBuilder<TBareListener>& B) {
  B.Method<&TBareListener::Changed>(u"Changed", {u"AOrder", u"ACount"});
}

// Stands in for the session manager while the sessions in it are real ones. It notes each lock so
// that a test can tell whether and how often the sessions were visited.
class TSessionsDouble : public TKvAppServerSessionManagerBase {
 public:
  TSessionsDouble() { Scheduler.UseManualClock(0); }
  void Lock(const String& AName, Cardinal ATimeOut) override {
    // The lock is taken before the note is written, so LockCalls only changes while the lock is
    // held. A note reads name, slash, timeout, as in "Orders.TriggerEvent("OnChanged")/5000".
    FLock.lock();
    LockCalls.push_back(U8(AName) + "/" + std::to_string(ATimeOut));
  }
  void Unlock() override { FLock.unlock(); }
  std::vector<TKvAppServerSession*> SessionList() override {
    // Returns plain pointers. They stay valid through the references kept in Sessions, so a
    // session must not be dropped from there while a caller still uses the list.
    std::vector<TKvAppServerSession*> R;
    for (auto& S : Sessions) R.push_back(S->Implementor());
    return R;
  }
  void CloseSessionByName(const String&, const String&) override {}
  TIntf<IKvLogger> SessionLogger() override { return nullptr; }
  TIntf<IKvLogger> EventLogger() override { return nullptr; }
  TKvHTTPServerAuthScheduler* SessionScheduler() override { return &Scheduler; }
  TKvAppServer* SessionAppServer() override { return nullptr; }
  TKvHTTPServerAuthScheduler Scheduler;
  std::vector<TIntf<IKvAppServerSession>> Sessions;
  std::vector<std::string> LockCalls;

 private:
  std::recursive_mutex FLock;
};

class TTestModule : public TKvAppServerModule {
 public:
  KV_CLASS(TTestModule, TKvAppServerModule, u"AppServerModuleEventsTest")
  using TKvAppServerModule::TKvAppServerModule;
  TSessionsDouble* Manager = nullptr;

 protected:
  // The module asks here for the sessions to deliver to, so the fixture has to set Manager before
  // an event is triggered for any session.
  TKvAppServerSessionManagerBase* EventSessionManager() const override { return Manager; }
};

std::string MessageOf(const std::function<void()>& AFn) {
  try {
    AFn();
  } catch (const Exception& E) {
    return U8(E.Message());
  }
  return "<none>";
}

class AppServerModuleEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    GCalls.clear();
    // The session is kept per thread and all tests share one thread, so one left over from an
    // earlier test would change what "*" means. It is cleared again in TearDown.
    KvAppServerClearThreadSession();
    Data = New<TOrdersData>();
    Module = New<TTestModule>(Data);
    Module->SetModuleName(u"Orders");
    Module->Manager = &Mgr;
  }
  void TearDown() override {
    KvAppServerClearThreadSession();
    // Data owns the module, so freeing it ends both. The sessions go afterwards, while the manager
    // they were created with is still whole.
    Data->Free();
    Mgr.Sessions.clear();
  }
  TValArray Args(const String& AOrder, Integer ACount) { return {TValue::From(AOrder), TValue::From(ACount)}; }

  TSessionsDouble Mgr;
  TOrdersData* Data = nullptr;
  TTestModule* Module = nullptr;
};

TEST_F(AppServerModuleEvents, LocalCallbacksLastToFirstAndRemovedWithTheirObject) {
  TListener* A = New<TListener>("a");
  TListener* B = New<TListener>("b");
  const Integer LA = Module->AddEvent(u"OnChanged", KvMethodPointer<&TListener::Changed>(A));
  Module->AddEvent(u"OnChanged", KvMethodPointer<&TListener::Again>(A));
  const Integer LB = Module->AddEvent(u"OnChanged", KvMethodPointer<&TListener::Changed>(B));
  Module->AddEvent(u"OnPicked", KvMethodPointer<&TListener::Changed>(B));  // another event: not called
  // The ids are consecutive: LA, then the second callback of A, then LB, which makes a difference
  // of 2.
  EXPECT_EQ(LB, LA + 2);
  // The empty id list means no session is addressed and only local callbacks run. Expected is the
  // reverse of adding: b, the second of a, the first of a. The letter U+00C4 arrives as the UTF-8
  // bytes C3 84.
  Module->TriggerEvent(u"OnChanged", Args(u"\u00c4-1", 3), String());
  EXPECT_EQ(GCalls, (std::vector<std::string>{"b:\xC3\x84-1:3", "a again:\xC3\x84-1", "a:\xC3\x84-1:3"}));
  Module->RemoveEvent(LB);
  Module->RemoveEvent(999);  // none: nothing happens
  // Four were added and LB is gone, which leaves two of A and the OnPicked entry of B. Freeing A
  // takes two more, so one remains.
  EXPECT_EQ(Module->Events().Items.size(), 3u);
  A->Free();  // its two callbacks go with it
  EXPECT_EQ(Module->Events().Items.size(), 1u);
  GCalls.clear();
  Module->TriggerEvent(u"OnChanged", Args(u"x", 1), String());
  EXPECT_TRUE(GCalls.empty());
  B->Free();
  EXPECT_TRUE(Module->Events().Items.empty());

  TPlainListener* P = New<TPlainListener>();
  Module->AddEvent(u"OnChanged", KvMethodPointer<&TPlainListener::Changed>(P));
  Module->TriggerEvent(u"OnChanged", Args(u"p", 1), String());
  EXPECT_EQ(GCalls, (std::vector<std::string>{"plain:p"}));
  P->Free();
  EXPECT_TRUE(Module->Events().Items.empty());
}

TEST_F(AppServerModuleEvents, AddEventRefusals) {
  TListener* A = New<TListener>("a");
  // The text names the listener's class and the event, not the method that was passed:
  // "TListener.OnChanged".
  EXPECT_EQ(MessageOf([&] { Module->AddEvent(u"OnChanged", KvMethodPointer<&TListener::Undescribed>(A)); }),
            "The specified event (TListener.OnChanged) cannot be accessed using RTTI!\r\n"
            "Make the method public or published, or switch on run-time type information for the protected, public "
            "and published methods of the class.");
  EXPECT_TRUE(Module->Events().Items.empty());
  EXPECT_NE(MessageOf([&] { Module->AddEvent(u"OnChanged", TKvMethodPointer{nullptr, A}); }).find(
                "You must use the RemoveEvent method to remove events!"),
            std::string::npos);
  TBareListener* Bare = New<TBareListener>();
  EXPECT_EQ(MessageOf([&] { Module->AddEvent(u"OnChanged", KvMethodPointer<&TBareListener::Changed>(Bare)); }),
            "The Event implementer must either be a component or implement the IKvObjectEx interface!");
  EXPECT_EQ(Module->Events().Items.size(), 1u);  // the entry stays
  // The entry has to be removed by hand before the object is freed, because nothing tells the
  // module that this listener is gone.
  Module->RemoveEvents(Bare);
  Bare->Free();
  A->Free();
}

TEST_F(AppServerModuleEvents, ChecksComeBeforeAnyDelivery) {
  TListener* A = New<TListener>("a");
  Module->AddEvent(u"OnChanged", KvMethodPointer<&TListener::Changed>(A));
  auto* S = New<TKvAppServerSession>(&Mgr, u"ACME\\a", false);
  Mgr.Sessions.emplace_back(static_cast<IKvAppServerSession*>(S));
  KvAppServerClearThreadSession();
  // Subscribed to every event of every module, so a delivery made by mistake in one of the rows
  // would show in the queue count.
  S->Advise(u"*", u"*", true, TKvSerializeFormat::JSON, String());
  // All rows name sessions, and the listener is registered too, so a check that came too late
  // would leave a call, a queued event or a lock behind. The "*" row fails because the thread has
  // no session whose domain could be taken.
  struct TCase {
    String Event;
    TValArray Args;
    String Ids;
    std::string Message;
  } Cases[] = {
      {u"OnMissing", {}, u"**", "Failed to execute the event \"OnMissing\"!\r\nThe module does not contain a property with this name."},
      {u"Title", {}, u"**", "Failed to execute the event \"Title\"!\r\nThe specified property is not an event (method)."},
      {u"OnChanged", {TValue::From(String(u"a")), TValue::From(1), TValue::From(2)}, u"**",
       "Failed to execute the event \"OnChanged\"!\r\nThe parameter lists don't match."},
      {u"OnChanged", {TValue::From(String(u"a"))}, u"**",
       "Failed to execute the event \"OnChanged\"!\r\nThe parameter lists don't match."},
      {u"OnChanged", {TValue::From(String(u"a")), TValue::From(String(u"b"))}, u"**",
       "Failed to execute the event \"OnChanged\"!\r\nThe type of parameter ACount does not match the specified value "
       "for that parameter."},
      {u"OnChanged", Args(u"a", 1), u"*",
       "Failed to execute the event \"OnChanged\"!\r\nThe current thread does not have a session assigned to it!"},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(MessageOf([&] { Module->TriggerEvent(C.Event, C.Args, C.Ids); }), C.Message) << C.Message;
  EXPECT_TRUE(GCalls.empty());
  EXPECT_EQ(S->QueuedEventCount(), 0u);
  EXPECT_TRUE(Mgr.LockCalls.empty());
  // An empty argument fits a parameter of class type.
  Module->TriggerEvent(u"OnPicked", {TValue()}, u"**");
  // Exactly one event proves that the session was listening all along, so the zero above came from
  // the refusals and not from a missing subscription.
  EXPECT_EQ(S->QueuedEventCount(), 1u);
  A->Free();
}

TEST_F(AppServerModuleEvents, SessionsChosenByTheirIds) {
  const char16_t* Logons[] = {u"ACME\\a", u"ACME\\b", u"OTHER\\c", u"OTHER\\d"};
  std::vector<TKvAppServerSession*> S;
  for (const char16_t* L : Logons) {
    S.push_back(New<TKvAppServerSession>(&Mgr, L, false));
    Mgr.Sessions.emplace_back(static_cast<IKvAppServerSession*>(S.back()));
    KvAppServerClearThreadSession();
    S.back()->Advise(u"Orders", u"*", true, TKvSerializeFormat::JSON, String());
  }
  auto* Temp = New<TKvAppServerSession>(&Mgr, u"ACME\\t", true);
  Mgr.Sessions.emplace_back(static_cast<IKvAppServerSession*>(Temp));
  S[3]->Close();  // closed: never chosen
  // The caller is now in the domain ACME, which is what "*" refers to: it selects the first two
  // sessions and not those of OTHER.
  KvAppServerSetThreadSession(S[0]);
  // Gives one digit per session and empties each queue on the way, so every row starts from zero.
  // An event taken from the queue belongs to the caller and is deleted here.
  auto Counts = [&] {
    std::string R;
    for (TKvAppServerSession* X : S) {
      R += std::to_string(X->QueuedEventCount());
      while (PKvAppServerSessionEvent E = X->GetQueudEvent()) delete E;
    }
    return R;
  };
  // Digits stand for the sessions in the order of Logons, so "1010" means the first and the third.
  // That row also shows that an id may be quoted, lower case and surrounded by spaces. The last
  // digit is always 0 because that session is closed.
  struct TCase {
    String Ids;
    std::string Counts;
  } Cases[] = {
      {u"", "0000"},
      {u"**", "1110"},
      {u"*", "1100"},
      {S[1]->GetSessionId() + u"," + S[2]->GetSessionId(), "0110"},
      {u" \"" + LowerCase(S[2]->GetSessionId()) + u"\" , " + S[0]->GetSessionId(), "1010"},
      {u"nobody", "0000"},
  };
  for (const TCase& C : Cases) {
    Module->TriggerEvent(u"OnChanged", Args(u"x", 1), C.Ids);
    EXPECT_EQ(Counts(), C.Counts) << U8(C.Ids).substr(0, 3);
  }
  EXPECT_EQ(Mgr.LockCalls.front(), "Orders.TriggerEvent(\"OnChanged\")/5000");
  // Six rows give five locks: the empty list returns without one, whereas "nobody" still has to
  // look through the sessions and find none.
  EXPECT_EQ(Mgr.LockCalls.size(), 5u);  // not for an empty list
  KvAppServerClearThreadSession();
}

TEST_F(AppServerModuleEvents, WebMethodsSubscribeTheCallingSession) {
  EXPECT_EQ(MessageOf([&] { Module->Advise(u"OnChanged", true, u"json", String()); }),
            "The RegisterEvents requires a valid session (module Orders)!!");
  EXPECT_FALSE(Module->IsListeningFor(u"OnChanged"));
  auto* S = New<TKvAppServerSession>(&Mgr, u"ACME\\a", false);
  Mgr.Sessions.emplace_back(static_cast<IKvAppServerSession*>(S));
  // Advise has no session parameter, it subscribes the session of the current thread. Without one
  // it was refused above.
  KvAppServerSetThreadSession(S);
  Module->Advise(u"OnChanged", true, u"xml", String());
  EXPECT_TRUE(Module->IsListeningFor(u"OnChanged"));
  EXPECT_TRUE(S->IsListeningFor(u"Orders", u"OnChanged"));
  // The caller's own domain includes the caller, so the event reaches the session that triggered
  // it. It arrives in the format given at the subscription, here "xml".
  Module->TriggerEvent(u"OnChanged", Args(u"x", 1), u"*");
  PKvAppServerSessionEvent E = S->GetQueudEvent();
  ASSERT_NE(E, nullptr);
  EXPECT_EQ(E->EventFormat, TKvSerializeFormat::XML);
  delete E;
  Module->Unadvise(u"OnChanged");
  EXPECT_FALSE(Module->IsListeningFor(u"OnChanged"));
  KvAppServerClearThreadSession();
}

}  // namespace KvModuleEventsTest
