/*
 * Exercises the life of objects from creation to destruction, then counted interfaces, assignment,
 * component ownership, property bindings, threads and synchronization objects. Small test classes
 * append to the shared logs GLog and GAccess or count destructions, and the tests compare that
 * record with the expected order of events. Because the records are global, a test that relies on
 * one resets it before the steps it measures. The thread running the tests acts as the main
 * thread: calls queued by other threads run while it waits in WaitFor or calls CheckSynchronize,
 * so the order of starting, waiting and checking matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Rtl.h"

using namespace Korvane;

namespace {

// Records construction steps and destruction in a shared log.
std::vector<std::string> GLog;

// Logs the four steps of an object's life in the order they happen, and can refuse to be
// destroyed.
class TTracked : public TObject {
 public:
  KV_CLASS(TTracked, TObject, u"uTest")
  TTracked() { GLog.push_back("ctor"); }
  ~TTracked() override { GLog.push_back("dtor"); }
  void AfterConstruction() override { GLog.push_back("after"); }
  // Logs before it throws, so a refused Free leaves "before" as the last entry and no "dtor" after
  // it.
  void BeforeDestruction() override {
    GLog.push_back("before");
    if (FRefuse) throw EInvalidOperation(u"still in use");
  }
  bool FRefuse = false;
};

// Has a class reference like the others, but the pure virtual method means that no instance can be
// made from it.
class TAbstractThing : public TObject {
 public:
  KV_CLASS(TAbstractThing, TObject, u"uTest")
  virtual void Run() = 0;
};

// Offers neither a constructor without arguments nor one taking an owner, the two forms that a
// class reference calls in these tests.
class TNeedsArgs : public TObject {
 public:
  KV_CLASS(TNeedsArgs, TObject, u"uTest")
  explicit TNeedsArgs(int) {}
};

// Component that logs its name when destroyed and keeps the notifications it received in FSeen, in
// order of arrival.
class TMyComponent : public TComponent {
 public:
  KV_CLASS(TMyComponent, TComponent, u"uTest")
  explicit TMyComponent(TComponent* AOwner) : TComponent(AOwner) {}
  // Runs before the base destructor, so the name is still readable and an owner logs itself ahead
  // of the components it owns.
  ~TMyComponent() override { GLog.push_back("free " + StringToUtf8(Name())); }
  std::vector<std::pair<TComponent*, TOperation>> FSeen;

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    TComponent::Notification(AComponent, AOperation);
    FSeen.emplace_back(AComponent, AOperation);
  }
};

TEST(RtlObjects, NewRunsAfterConstructionAndFreeRunsBeforeDestruction) {
  GLog.clear();
  TTracked* o = New<TTracked>();
  EXPECT_EQ(GLog, (std::vector<std::string>{"ctor", "after"}));
  o->Free();
  EXPECT_EQ(GLog, (std::vector<std::string>{"ctor", "after", "before", "dtor"}));
}

TEST(RtlObjects, AnObjectWhoseCheckRaisesIsNotDestroyed) {
  GLog.clear();
  TTracked* o = New<TTracked>();
  o->FRefuse = true;
  // The exception leaves Free before the destructor has run, so o stays valid and has to be freed
  // again once FRefuse is off.
  EXPECT_THROW(o->Free(), EInvalidOperation);
  EXPECT_EQ(GLog.back(), "before");
  EXPECT_EQ(o->ClassName(), u"TTracked");  // still alive
  o->FRefuse = false;
  FreeAndNil(o);
  EXPECT_EQ(o, nullptr);
  EXPECT_EQ(GLog.back(), "dtor");
  KvFree<TTracked>(nullptr);  // nil is accepted
}

TEST(RtlObjects, ClassReferencesCreateInstances) {
  TClass c = TTracked::StaticClass();
  EXPECT_TRUE(c->IsCreatable());
  EXPECT_FALSE(c->IsComponentClass());
  GLog.clear();
  TObject* o = c->CreateInstance();
  EXPECT_EQ(GLog, (std::vector<std::string>{"ctor", "after"}));
  EXPECT_EQ(o->ClassType(), c);
  EXPECT_TRUE(o->InheritsFrom(TObject::StaticClass()));
  o->Free();

  // The owner lives on the stack and must not be passed to Free. Its destructor frees child at the
  // end of the test, while plain has no owner and is freed by hand.
  TMyComponent owner(nullptr);
  TClass cc = TMyComponent::StaticClass();
  EXPECT_TRUE(cc->IsComponentClass());
  TComponent* child = cc->CreateInstance(&owner);
  EXPECT_EQ(child->Owner(), &owner);
  EXPECT_EQ(child->ClassName(), u"TMyComponent");
  TObject* plain = cc->CreateInstance();
  EXPECT_EQ(static_cast<TComponent*>(plain)->Owner(), nullptr);
  plain->Free();

  // A class reference exists for both classes, but creation is refused with an owner as well as
  // without one.
  for (TClass bad : {TAbstractThing::StaticClass(), TNeedsArgs::StaticClass()}) {
    EXPECT_FALSE(bad->IsCreatable());
    EXPECT_THROW(bad->CreateInstance(), EInvalidOperation);
    EXPECT_THROW(bad->CreateInstance(&owner), EInvalidOperation);
  }
  // TTracked can be created, but it is no component, so the form that takes an owner must refuse
  // it.
  EXPECT_THROW(TTracked::StaticClass()->CreateInstance(&owner), EInvalidOperation);
}

// ---------------------------------------------------------------------------
// Interfaces

class IGreeter : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6A2A7C39-61D4-4E61-9F1F-2E8B8D6B7A01}");
  virtual String Greet() = 0;
};

// No class here implements this interface. It serves as the one that queries must fail to find.
class IOther : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6A2A7C39-61D4-4E61-9F1F-2E8B8D6B7A02}");
};

std::atomic<int> GGreeterDestroyed{0};

// Inheriting the interfaces virtually leaves one shared IInterface, so the counting methods of
// TInterfacedObject also serve references held as IGreeter.
class TGreeter : public TInterfacedObject, public virtual IGreeter {
 public:
  KV_CLASS(TGreeter, TInterfacedObject, u"uTest")
  TGreeter() {
    // A reference taken and dropped while building must not free us.
    TIntf<IGreeter> LSelf(static_cast<IGreeter*>(this));
  }
  ~TGreeter() override { ++GGreeterDestroyed; }
  String Greet() override { return u"hello"; }
  // Tries the interface this class adds, then leaves the inherited ones and the refusal of unknown
  // identifiers to the base.
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IGreeter>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
};

TEST(RtlInterfaces, CountedReferencesFreeAtTheLastRelease) {
  GGreeterDestroyed = 0;
  TGreeter* g = New<TGreeter>();
  // The constructor took a reference and dropped it again, yet the object survives and starts with
  // a count of 0. The first TIntf outside brings it to 1.
  EXPECT_EQ(g->RefCount(), 0);
  {
    TIntf<IGreeter> a(g);
    EXPECT_EQ(g->RefCount(), 1);
    TIntf<IGreeter> b = a;
    EXPECT_EQ(g->RefCount(), 2);
    // A move hands the reference over instead of taking another, so the count stays at 2 and b
    // ends up empty.
    TIntf<IGreeter> c = std::move(b);
    EXPECT_EQ(g->RefCount(), 2);
    EXPECT_FALSE(b);
    EXPECT_TRUE(c == a);
    // Drops one of the two references. The object now lives through c alone and goes when c leaves
    // the block.
    a = nullptr;
    EXPECT_EQ(g->RefCount(), 1);
    EXPECT_EQ(c->Greet(), u"hello");
    EXPECT_EQ(GGreeterDestroyed, 0);
  }
  EXPECT_EQ(GGreeterDestroyed, 1);
}

TEST(RtlInterfaces, QueryInterfaceAndSupports) {
  GGreeterDestroyed = 0;
  TIntf<IGreeter> g(New<TGreeter>());
  TIntf<IInterface> root = KvQueryIntf<IInterface>(g);
  ASSERT_TRUE(root);
  TIntf<IGreeter> again;
  EXPECT_TRUE(Supports(root, again));
  EXPECT_EQ(again.get(), g.get());
  EXPECT_FALSE(Supports<IOther>(root));
  // The form that takes an identifier answers yes or no without handing out an interface.
  EXPECT_TRUE(Supports(root.get(), IGreeter::IID));
  EXPECT_FALSE(Supports(root.get(), IOther::IID));
  // One reference each for g, root and again makes 3, so the yes-or-no calls to Supports left none
  // behind. The cast has to be dynamic because IGreeter is a virtual base, from which static_cast
  // cannot go down.
  EXPECT_EQ(dynamic_cast<TGreeter*>(g.get())->RefCount(), 3);
  TIntf<IOther> none;
  EXPECT_FALSE(Supports(g, none));
  EXPECT_FALSE(none);
  EXPECT_FALSE(Supports<IGreeter>(static_cast<IInterface*>(nullptr)));
  // From an object pointer, as the class library's Supports(TObject, ...).
  TObject* asObject = dynamic_cast<TObject*>(g.get());
  EXPECT_TRUE(Supports<IGreeter>(asObject));
  TTracked* plain = New<TTracked>();
  EXPECT_FALSE(Supports<IGreeter>(plain));
  plain->Free();
  // Starts as a pointer that is not null, to show that a failed query sets the result to null
  // rather than leaving it untouched.
  void* raw = reinterpret_cast<void*>(1);
  EXPECT_EQ(g->QueryInterface(IOther::IID, &raw), E_NOINTERFACE);
  EXPECT_EQ(raw, nullptr);
  // The three holders let go one after another, and the object is destroyed with the third.
  g = nullptr;
  root = nullptr;
  again = nullptr;
  EXPECT_EQ(GGreeterDestroyed, 1);
}

TEST(RtlInterfaces, GuidsParseAndPrint) {
  constexpr TGUID g = TGUID::Parse("{0417f540-9CCC-4DE6-B2C4-1063D0508346}");
  // Parsing runs at compile time. D4[7] is the last byte of the text, 46 in hexadecimal, and the
  // lower-case letters of the input come back in upper case from ToString.
  static_assert(g.D1 == 0x0417F540 && g.D2 == 0x9CCC && g.D4[7] == 0x46);
  EXPECT_EQ(g.ToString(), u"{0417F540-9CCC-4DE6-B2C4-1063D0508346}");
  EXPECT_FALSE(g == IInterface::IID);
}

// ---------------------------------------------------------------------------
// Persistent objects and components

class TShape : public TPersistent {
 public:
  KV_CLASS(TShape, TPersistent, u"uTest")
  int FSize = 0;
  // Plain link that GetOwner reports; the shape does not free it.
  TPersistent* FOwner = nullptr;

 protected:
  // The source copies itself into the destination. A destination of another class goes to the
  // inherited method, which raises the error naming both classes.
  void AssignTo(TPersistent* ADest) override {
    if (auto* d = dynamic_cast<TShape*>(ADest)) {
      d->FSize = FSize;
      return;
    }
    TPersistent::AssignTo(ADest);
  }
  TPersistent* GetOwner() override { return FOwner; }
};

// Adds no AssignTo, so it can be neither the source nor the destination of a successful assignment
// to or from a TShape.
class TColour : public TPersistent {
 public:
  KV_CLASS(TColour, TPersistent, u"uTest")
};

TEST(RtlPersistent, AssignCopiesOrNamesBothClasses) {
  TShape a, b;
  TColour c;
  a.FSize = 7;
  b.Assign(&a);
  EXPECT_EQ(b.FSize, 7);
  struct Case {
    TPersistent* Dest;
    TPersistent* Source;
    const char16_t* Message;
  };
  // The first case fails in TShape::AssignTo, which finds no TShape to fill. The second fails
  // because TColour has only the inherited AssignTo. The third has no source object, and the
  // message says nil in place of a class name.
  for (const Case& k : {Case{&c, &a, u"Cannot assign a TShape to a TColour"},
                        Case{&a, &c, u"Cannot assign a TColour to a TShape"},
                        Case{&a, nullptr, u"Cannot assign a nil to a TShape"}}) {
    try {
      k.Dest->Assign(k.Source);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), k.Message);
    }
  }
}

TEST(RtlPersistent, NamePathFollowsOwners) {
  TShape inner;
  // Without an owner the path is just the class name.
  EXPECT_EQ(inner.GetNamePath(), u"TShape");
  TMyComponent form(nullptr);
  inner.FOwner = &form;
  EXPECT_EQ(inner.GetNamePath(), u"TShape");  // an owner with an empty path adds nothing
  form.SetName(u"Form1");
  EXPECT_EQ(inner.GetNamePath(), u"Form1.TShape");
}

TEST(RtlComponents, OwnerFreesItsComponentsAndHearsOfThem) {
  GLog.clear();
  auto* owner = New<TMyComponent>(nullptr);
  owner->SetName(u"owner");
  auto* a = New<TMyComponent>(owner);
  a->SetName(u"a");
  auto* b = New<TMyComponent>(owner);
  b->SetName(u"b");
  ASSERT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->Components(0), a);
  EXPECT_EQ(owner->Components(1), b);
  EXPECT_EQ(b->ComponentIndex(), 1);
  // Two components make 0 and 1 the valid indexes.
  EXPECT_THROW(owner->Components(2), EListError);
  // The owner heard of both insertions; the first child heard of the second.
  EXPECT_EQ(owner->FSeen.size(), 2u);
  // a was already owned when b arrived, so it was told of b but not of its own insertion.
  EXPECT_EQ(a->FSeen.size(), 1u);
  EXPECT_EQ(a->FSeen[0].first, b);

  // A freed child leaves the list and the owner hears of it.
  a->Free();
  EXPECT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->FSeen.back(), (std::pair<TComponent*, TOperation>{a, opRemove}));

  auto* c = New<TMyComponent>(owner);
  c->SetName(u"c");
  // Drops the "free a" entry, so the log holds the destruction of the owner and its remaining
  // components b and c.
  GLog.clear();
  owner->Free();
  // Owned components go last first, before the owner's memory.
  EXPECT_EQ(GLog, (std::vector<std::string>{"free owner", "free c", "free b"}));
}

TEST(RtlComponents, FreeNotificationIsTwoWay) {
  auto* x = New<TMyComponent>(nullptr);
  auto* y = New<TMyComponent>(nullptr);
  auto* z = New<TMyComponent>(nullptr);
  // Links both components although neither owns the other: when one is freed, the other receives
  // opRemove.
  x->FreeNotification(y);
  x->FreeNotification(z);
  x->FreeNotification(y);  // once only
  EXPECT_TRUE(x->ComponentState().Contains(csFreeNotification));
  x->RemoveFreeNotification(z);
  y->Free();
  // y was registered twice, yet x hears of its removal once.
  ASSERT_EQ(x->FSeen.size(), 1u);
  EXPECT_EQ(x->FSeen[0], (std::pair<TComponent*, TOperation>{y, opRemove}));
  // x no longer holds y: freeing x reaches nobody, and z hears nothing.
  x->Free();
  // z was unlinked before x went, so its list stays empty.
  EXPECT_TRUE(z->FSeen.empty());
  z->Free();
}

TEST(RtlComponents, LoadingAndDesigningFlags) {
  TMyComponent owner(nullptr);
  auto* child = New<TMyComponent>(&owner);
  // Loading sets the csLoading flag and Loaded clears it, so the two calls belong together.
  owner.Loading();
  EXPECT_TRUE(owner.ComponentState().Contains(csLoading));
  owner.Loaded();
  EXPECT_FALSE(owner.ComponentState().Contains(csLoading));
  // With one argument the change also reaches the components already owned.
  owner.SetDesigning(true);
  EXPECT_TRUE(child->ComponentState().Contains(csDesigning));
  auto* late = New<TMyComponent>(&owner);
  EXPECT_TRUE(late->ComponentState().Contains(csDesigning));  // inherits it on insertion
  // The second argument keeps the change from the children: the owner loses the flag while child
  // still has it.
  owner.SetDesigning(false, false);
  EXPECT_FALSE(owner.ComponentState().Contains(csDesigning));
  EXPECT_TRUE(child->ComponentState().Contains(csDesigning));
  // Both children still belong to the owner on the stack, which frees them when the test ends.
  EXPECT_EQ(owner.ComponentCount(), 2);
}

// ---------------------------------------------------------------------------
// Property bindings

std::vector<std::string> GAccess;

// Properties that log their use.
class TBound : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TBound, TComponent, u"uTest")
  explicit TBound(TComponent* AOwner) : TComponent(AOwner) {}
  // The accessors move no real value: getters return an empty string and setters ignore their
  // argument. The tests look at which accessor ran, on which component and in what order.
  String GetCaption() const { return Log("get", u"Caption"); }
  void SetCaption(const String&) { Log("set", u"Caption"); }
  String GetTitle() const { return Log("get", u"Title"); }
  void SetTitle(const String&) { Log("set", u"Title"); }
  String GetText() const { return Log("get", u"Text"); }

 private:
  // Adds an entry such as "get a.Caption", so the component needs its name before the access is
  // logged.
  String Log(const char* AWhat, const char16_t* AProperty) const {
    GAccess.push_back(std::string(AWhat) + " " + StringToUtf8(Name()) + "." + StringToUtf8(AProperty));
    return String();
  }
};

// Publishes the accessors under the names used in binding expressions. Text gets no setter and can
// therefore serve as a source but not as a target.
void KvDescribeType(TKvTypeTag<TBound>, TRttiBuilder<TBound>& B) {
  B.Property<&TBound::GetCaption, &TBound::SetCaption>(u"Caption")
      .Property<&TBound::GetTitle, &TBound::SetTitle>(u"Title")
      .Property<&TBound::GetText>(u"Text");
}

class RtlBindings : public ::testing::Test {
 protected:
  // The components are new for each test, but the log is global and would otherwise carry entries
  // over from the test before.
  void SetUp() override {
    a.SetName(u"a");
    b.SetName(u"b");
    GAccess.clear();
  }
  TBound a{nullptr}, b{nullptr};
};

TEST_F(RtlBindings, NotifyCarriesTheNamedPropertyOnly) {
  // The count covers bindings beyond this test, so it is compared with its value beforehand and
  // not with a fixed number.
  int before = TBindings::BindingCount();
  TBindingExpression* e = TBindings::CreateManagedBinding({{&a, u"src"}}, u"src.Caption", {{&b, u"dst"}},
                                                          u"dst.Title", nullptr, nullptr, {});
  EXPECT_EQ(TBindings::BindingCount(), before + 1);
  EXPECT_TRUE(GAccess.empty());  // nothing fires by itself
  // Neither call names the source of the binding: Title is another property of a, and Caption on b
  // belongs to the target's component.
  TBindings::Notify(&a, u"Title");
  TBindings::Notify(&b, u"Caption");
  EXPECT_TRUE(GAccess.empty());
  // The property name matches in another letter case. The source is read first, then the target is
  // written.
  TBindings::Notify(&a, u"caption");
  EXPECT_EQ(GAccess, (std::vector<std::string>{"get a.Caption", "set b.Title"}));
  TBindings::RemoveBinding(e);
  TBindings::RemoveBinding(e);  // unknown now: ignored
  EXPECT_EQ(TBindings::BindingCount(), before);
  GAccess.clear();
  TBindings::Notify(&a, u"Caption");
  EXPECT_TRUE(GAccess.empty());
}

TEST_F(RtlBindings, TwoWayPairsDoNotPingPong) {
  // With this option, writing the output announces it as changed, which would set off the opposite
  // binding.
  TBindings::TCreateOptions notify{TBindings::coNotifyOutput};
  auto* e1 = TBindings::CreateManagedBinding({{&a, u"src"}}, u"src.Caption", {{&b, u"dst"}}, u"dst.Caption",
                                             nullptr, nullptr, notify);
  auto* e2 = TBindings::CreateManagedBinding({{&b, u"src"}}, u"src.Caption", {{&a, u"dst"}}, u"dst.Caption",
                                             nullptr, nullptr, notify);
  // The change goes from a to b and stops. If it bounced back, the log would go on with "get
  // b.Caption" and "set a.Caption".
  TBindings::Notify(&a, u"Caption");
  EXPECT_EQ(GAccess, (std::vector<std::string>{"get a.Caption", "set b.Caption"}));
  GAccess.clear();
  TBindings::Notify(&b, u"Caption");
  EXPECT_EQ(GAccess, (std::vector<std::string>{"get b.Caption", "set a.Caption"}));
  TBindings::RemoveBinding(e1);
  TBindings::RemoveBinding(e2);
}

TEST_F(RtlBindings, EvaluateOptionAndBadExpressions) {
  // coEvaluate runs the binding once during creation, so the log is filled without a Notify.
  auto* e = TBindings::CreateManagedBinding({{&a, u"src"}}, u"src.Title", {{&b, u"dst"}}, u"dst.Title", nullptr,
                                            nullptr, {TBindings::coEvaluate});
  EXPECT_EQ(GAccess, (std::vector<std::string>{"get a.Title", "set b.Title"}));
  TBindings::RemoveBinding(e);
  struct Case {
    const char16_t* In;
    const char16_t* Out;
  };
  // The four cases are an unknown property, an object name missing from the scope, an expression
  // without a dot, and one with nothing after the dot.
  for (const Case& k : {Case{u"src.Missing", u"dst.Title"}, Case{u"src.Title", u"other.Title"},
                        Case{u"srcTitle", u"dst.Title"}, Case{u"src.", u"dst.Title"}}) {
    // Creation accepts the bad expression and the error comes from Evaluate. The binding therefore
    // exists and has to be removed.
    auto* bad = TBindings::CreateManagedBinding({{&a, u"src"}}, k.In, {{&b, u"dst"}}, k.Out, nullptr, nullptr, {});
    EXPECT_THROW(bad->Evaluate(), EEvaluatorError) << StringToUtf8(k.In) << " " << StringToUtf8(k.Out);
    TBindings::RemoveBinding(bad);
  }
}

TEST_F(RtlBindings, LinkCarriesTheControlValue) {
  TBound control(nullptr);
  control.SetName(u"edit");
  auto* link = New<TLinkControlToProperty>(&a);
  link->SetControl(&control);
  link->SetComponent(&b);
  link->SetComponentProperty(u"Title");
  EXPECT_THROW(link->SetActive(true), EBindCompError);  // the control takes no value observer
  // The control has to agree to being observed and to name the member that carries its value.
  // Activation succeeds once both are set.
  control.Observers()->OnCanObserve = [](Integer AID) { return AID == TObserverMapping::ControlValueID; };
  control.Observers()->ControlValueMember = u"Text";
  link->SetActive(true);
  TBindings::Notify(&control, u"Text");
  EXPECT_EQ(GAccess, (std::vector<std::string>{"get edit.Text", "set b.Title"}));
  // Freeing the control deactivates the link.
  int before = TBindings::BindingCount();
  // Detaching is enough here: the control itself lives on, but the link turns inactive and its
  // binding goes, which lowers the count by 1.
  link->SetControl(nullptr);
  EXPECT_FALSE(link->Active());
  EXPECT_EQ(TBindings::BindingCount(), before - 1);
}

// ---------------------------------------------------------------------------
// Threads and the main thread's queue

class TWorker : public TThread {
 public:
  KV_CLASS(TWorker, TThread, u"uTest")
  explicit TWorker(std::function<void(TWorker*)> ABody, bool ASuspended = false)
      : TThread(ASuspended), FBody(std::move(ABody)) {}
  using TThread::SetReturnValue;
  using TThread::Synchronize;

 protected:
  // Runs on the new thread and passes the worker itself, so the body can poll Terminated, call
  // Synchronize and set the return value.
  void Execute() override { FBody(this); }

 private:
  std::function<void(TWorker*)> FBody;
};

TEST(RtlThreads, StartWaitTerminateAndIds) {
  EXPECT_EQ(GetCurrentThreadId(), MainThreadID);
  std::atomic<TThreadID> seen{0};
  auto* t = New<TWorker>(
      [&](TWorker* self) {
        seen = GetCurrentThreadId();
        while (!self->Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        self->SetReturnValue(42);
      },
      true);
  // Created suspended, so the thread has no ID yet and the body has not begun.
  EXPECT_FALSE(t->Started());
  EXPECT_EQ(t->ThreadID(), 0u);
  t->Start();
  // A second Start is refused. The body loops until Terminate is called, so the thread is certain
  // to be still unfinished here.
  EXPECT_THROW(t->Start(), EThread);
  EXPECT_NE(t->ThreadID(), 0u);
  EXPECT_NE(t->ThreadID(), MainThreadID);
  // Terminate just raises the flag that the body polls. The loop then ends, and the body sets the
  // 42 that WaitFor returns.
  t->Terminate();
  EXPECT_EQ(t->WaitFor(), 42u);
  EXPECT_TRUE(t->Finished());
  EXPECT_EQ(seen.load(), t->ThreadID());
  EXPECT_EQ(t->FatalException(), nullptr);
  t->Free();

  // Freeing a running thread terminates it and waits.
  auto* spinner = New<TWorker>([](TWorker* self) {
    while (!self->Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  // This returns because the body watches Terminated. A body that ignored the flag would keep Free
  // waiting.
  spinner->Free();
}

TEST(RtlThreads, EscapingExceptionIsKeptAndFreeOnTerminateFreesTheThread) {
  auto* t = New<TWorker>([](TWorker*) { throw EConvertError(u"bad"); });
  // The exception does not come out of WaitFor. It is kept in FatalException with its type, so
  // rethrowing it gives an EConvertError again.
  t->WaitFor();
  ASSERT_NE(t->FatalException(), nullptr);
  EXPECT_THROW(std::rethrow_exception(t->FatalException()), EConvertError);
  t->Free();

  // A self-freeing thread: its destructor signals through a flag.
  std::atomic<bool> gone{false};
  // Created suspended, which leaves time to set FreeOnTerminate before the thread can finish.
  struct TSelfFreeing : TWorker {
    std::atomic<bool>* FGone;
    TSelfFreeing(std::atomic<bool>* AGone) : TWorker([](TWorker*) {}, true), FGone(AGone) {}
    ~TSelfFreeing() override { *FGone = true; }
  };
  auto* s = New<TSelfFreeing>(&gone);
  s->SetFreeOnTerminate(true);
  // Waiting on a thread that frees itself is refused. After Start the object may vanish at any
  // moment, so the test watches gone and no longer touches s.
  EXPECT_THROW(s->WaitFor(), EThread);
  s->Start();
  // Polls for about five seconds at the least before giving up, and stops as soon as the flag is
  // up.
  for (int i = 0; i < 5000 && !gone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(gone);
}

TEST(RtlThreads, SynchronizeRunsOnTheMainThreadWhileItWaits) {
  std::atomic<TThreadID> ranOn{0};
  auto* t = New<TWorker>([&](TWorker* self) {
    self->Synchronize([&] { ranOn = GetCurrentThreadId(); });
    // An exception on the main thread comes back to the caller.
    try {
      // The worker catches what the main thread threw. The return value 1 proves that both the
      // type and the message came back intact.
      self->Synchronize([] { throw EConvertError(u"from main"); });
    } catch (const EConvertError& e) {
      if (e.Message() == u"from main") self->SetReturnValue(1);
    }
  });
  EXPECT_EQ(t->WaitFor(), 1u);  // WaitFor on the main thread runs the queued calls
  EXPECT_EQ(ranOn.load(), MainThreadID);
  t->Free();
  // On the main thread it runs at once.
  bool direct = false;
  TThread::Synchronize(nullptr, [&] { direct = true; });
  EXPECT_TRUE(direct);
}

TEST(RtlThreads, QueuedCallsRunInOrderWhenTheMainThreadChecks) {
  std::vector<int> order;
  // A plain thread: TThread::WaitFor on the main thread would run the calls.
  std::thread([&] {
    // Each call captures i by value because it runs long after the loop has moved on; order is
    // captured by reference to collect the results.
    for (int i = 0; i < 5; ++i) TThread::Queue(nullptr, [&order, i] { order.push_back(i); });
  }).join();
  EXPECT_TRUE(order.empty());  // nothing runs until the main thread looks
  // Answers true when it ran something and false once the queue is empty, as the next check shows.
  EXPECT_TRUE(KvCheckSynchronize());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(CheckSynchronize());

  // An exception in a queued call reaches the main thread; the rest waits.
  TThread::ForceQueue(nullptr, [] { throw EConvertError(u"queued"); });
  // ForceQueue queues the call even on the main thread, where Queue would run it at once.
  TThread::ForceQueue(nullptr, [&] { order.push_back(99); });
  EXPECT_THROW(CheckSynchronize(), EConvertError);
  // The exception ended the pass before 99 was added. The failed call has left the queue, so the
  // next check goes on with the one behind it.
  EXPECT_EQ(order.size(), 5u);
  CheckSynchronize();
  EXPECT_EQ(order.back(), 99);

  // Only the main thread may check.
  std::exception_ptr error;
  // The exception has to be caught inside the thread, since one leaving a std::thread function
  // ends the program. It is read after the join.
  std::thread other([&] {
    try {
      CheckSynchronize();
    } catch (...) {
      error = std::current_exception();
    }
  });
  other.join();
  EXPECT_THROW(std::rethrow_exception(error), EThread);
}

TEST(RtlThreads, CheckSynchronizeWaitsForAQueuedCall) {
  // A plain bool is enough: the queued call that sets it runs on the main thread, the same one
  // that reads it.
  bool ran = false;
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TThread::Queue(nullptr, [&] { ran = true; });
  });
  // Generous: the call arrives after about 20 ms.
  for (int i = 0; i < 100 && !ran; ++i) CheckSynchronize(100);
  late.join();
  EXPECT_TRUE(ran);
}

TEST(RtlSyncObjects, EventsAndTheFallbackSynchronizer) {
  // The first argument selects manual reset, the second the initial state.
  TEvent manual(true, false);
  EXPECT_EQ(manual.WaitFor(0), wrTimeout);
  manual.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);
  // A manual event stays signaled after a successful wait until ResetEvent. The automatic one
  // below is used up by its first wait.
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(1), wrTimeout);
  TEvent automatic(false, true);
  EXPECT_EQ(automatic.WaitFor(0), wrSignaled);
  EXPECT_EQ(automatic.WaitFor(0), wrTimeout);

  // The writer may nest reads and writes.
  TMultiReadExclusiveWriteSynchronizer s;
  // The inner read and write both end before the reader starts, but this outer write is still
  // held.
  s.BeginWrite();
  s.BeginRead();
  s.BeginWrite();
  s.EndWrite();
  s.EndRead();
  std::atomic<bool> readerIn{false};
  std::thread reader([&] {
    s.BeginRead();
    readerIn = true;
    s.EndRead();
  });
  // Gives the reader time to reach BeginRead, where it has to block until the outer write ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(readerIn);
  // Must come before the join, because the reader cannot finish while the write lock is held.
  s.EndWrite();
  reader.join();
  EXPECT_TRUE(readerIn);
}

}  // namespace
