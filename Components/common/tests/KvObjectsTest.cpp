/*
 * Checks the lifetime rules of counted objects and components: who frees an instance, what a free
 * does while references remain, and where an exception raised during a release ends up. Small
 * subclasses report their end through a pointer to a flag or counter, or append what happens to
 * them to a shared global log, whose exact content and order the tests compare. Because that log
 * outlives a single test, it has to be cleared before a comparison. Further groups cover links
 * that announce a destruction to peers, adapters that may own what they wrap, and property
 * bindings between components.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "uKvClasses.h"
#include "uKvThreads.h"

using namespace Korvane;

namespace {

// Has no lock, so it is meant for entries from one thread; the test with many threads does not
// write to it.
std::vector<std::string> GLog;

// The flag behind AGone must outlive the object, since the destructor writes to it. Tests read the
// flag afterwards because the object itself can no longer be touched.
class TThing : public TKvObject {
 public:
  KV_CLASS(TThing, TKvObject, u"uTest")
  explicit TThing(bool* AGone = nullptr, bool ATouchSelf = false) : FGone(AGone) {
    // The count goes from 0 to 1 and back to 0 before the constructor returns. Treated as an
    // ordinary last release, that would free a half-built object.
    if (ATouchSelf) {
      // Taken and dropped while the object is built.
      TIntf<IKvObject> LSelf(static_cast<IKvObject*>(this));
    }
  }
  ~TThing() override {
    if (FGone) *FGone = true;
  }
  int Answer() const { return 42; }
  bool* FGone;
};

// Joins class and message so that one comparison checks both, and the fallback text turns a
// missing exception into a plain mismatch. Exceptions not derived from Exception pass through to
// the test framework.
String CaughtMessage(const std::function<void()>& AProc) {
  try {
    AProc();
  } catch (const Exception& e) {
    return e.ClassName() + u": " + e.Message();
  }
  return u"(nothing raised)";
}

TEST(KvObject, OwnerManagedWithoutReferences) {
  bool gone = false;
  TThing* t = New<TThing>(&gone);
  // A new object has count 0 and no automatic destruction, so whoever created it must call Free.
  EXPECT_EQ(t->RefCount(), 0);
  EXPECT_FALSE(t->AutoDestroy());
  t->Free();
  EXPECT_TRUE(gone);
}

TEST(KvObject, ReferenceTakenInsideTheConstructorDoesNotFreeIt) {
  bool gone = false;
  TThing* t = New<TThing>(&gone, true);
  EXPECT_FALSE(gone);
  EXPECT_EQ(t->RefCount(), 0);
  EXPECT_EQ(t->Answer(), 42);
  t->Free();
  EXPECT_TRUE(gone);
}

TEST(KvObject, FirstReferenceOfAnUndecidedObjectMakesItReferenceManaged) {
  bool gone = false;
  TThing* t = New<TThing>(&gone);
  {
    TIntf<IKvObject> a(t);
    // Taking the first reference switched this on without a call to SetAutoDestroy. From here t
    // must not be freed by hand, and it dangles once the block ends.
    EXPECT_TRUE(t->AutoDestroy());
    TIntf<IKvObject> b = a;
    EXPECT_EQ(t->RefCount(), 2);
    EXPECT_EQ(a->Implementor(), t);
  }
  EXPECT_TRUE(gone);
}

TEST(KvObject, AutoDestroyFalseKeepsItOwnerManaged) {
  bool gone = false;
  TThing* t = New<TThing>(&gone);
  // The choice has to come before the first reference, which would otherwise make the object
  // reference-managed as in the test above.
  t->SetAutoDestroy(false);
  TIntf<IKvObject> ref(t);
  EXPECT_FALSE(t->AutoDestroy());
  // Freed while referenced: raises with the class name, and survives.
  EXPECT_EQ(CaughtMessage([&] { t->Free(); }),
            u"Exception: An instance of TThing is destroyed while it's refcount is not 0!");
  EXPECT_FALSE(gone);
  EXPECT_EQ(t->Answer(), 42);
  // The count drops from 1 to 0, but with automatic destruction off the object stays until the
  // explicit Free.
  ref = nullptr;
  EXPECT_FALSE(gone);
  t->Free();
  EXPECT_TRUE(gone);
}

TEST(KvObject, AFailedFreeLeavesItToTheOwner) {
  // A reference-managed object freed while referenced stays marked as being
  // destroyed: the last release leaves it to a second Free.
  bool gone = false;
  TThing* t = New<TThing>(&gone);
  TIntf<IKvObject> ref(t);
  EXPECT_THROW(t->Free(), Exception);
  ref = nullptr;
  EXPECT_FALSE(gone);
  t->Free();
  EXPECT_TRUE(gone);
}

TEST(KvObject, QueryInterfaceAnswersDeclaredInterfacesOnly) {
  TThing* t = New<TThing>();
  // Keeps the two releases below from freeing t, which is still queried after its count is back at
  // 0.
  t->SetAutoDestroy(false);
  void* p = nullptr;
  // A successful query takes a reference for the caller. Two succeed here, so the count reaches 2
  // and two _Release calls must follow.
  EXPECT_EQ(t->QueryInterface(IKvObject::IID, &p), S_OK);
  EXPECT_EQ(static_cast<IKvObject*>(p)->Implementor(), t);
  EXPECT_EQ(t->QueryInterface(IInterface::IID, &p), S_OK);
  EXPECT_EQ(t->RefCount(), 2);
  t->_Release();
  t->_Release();
  EXPECT_EQ(t->QueryInterface(IKvObjectEx::IID, &p), E_NOINTERFACE);
  // The pointer still held the IInterface answer from before; a failed query must overwrite it
  // with null.
  EXPECT_EQ(p, nullptr);
  t->Free();
}

TEST(KvObject, ReferencesFromManyThreads) {
  bool gone = false;
  TThing* t = New<TThing>(&gone);
  // Keeps the count at 1 or more while the threads run, so none of their releases can be the last
  // one and free the object under the others.
  TIntf<IKvObject> keep(t);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([t] {
      // Eight threads make 16000 pairs of taking and dropping. Updates lost between threads would
      // leave the count away from 1 or free the object early.
      for (int k = 0; k < 2000; ++k) TIntf<IKvObject> LRef(t);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(t->RefCount(), 1);
  EXPECT_FALSE(gone);
  keep = nullptr;
  EXPECT_TRUE(gone);
}

// ---------------------------------------------------------------------------
// Components

class TPart : public TKvComponent {
 public:
  KV_CLASS(TPart, TKvComponent, u"uTest")
  explicit TPart(TComponent* AOwner, bool* AGone = nullptr) : TKvComponent(AOwner), FGone(AGone) {}
  ~TPart() override {
    if (FGone) *FGone = true;
  }
  bool* FGone;
};

TEST(KvComponent, WithAnOwnerReleasesNeverFreeIt) {
  TComponent owner(nullptr);
  bool gone = false;
  TPart* p = New<TPart>(&owner, &gone);
  {
    // For a component with an owner the first reference does not turn automatic destruction on, so
    // the end of this block frees nothing.
    TIntf<IKvComponent> a(p);
    EXPECT_FALSE(a->GetAutoDestroy());
    EXPECT_EQ(a->_GetOwner(), &owner);
  }
  EXPECT_FALSE(gone);
  EXPECT_EQ(owner.ComponentCount(), 1);
  // The name matters for the check below: the refusal quotes it along with the class.
  p->SetName(u"Part1");
  TIntf<IKvObject> held(p);
  EXPECT_EQ(CaughtMessage([&] { p->Free(); }),
            u"Exception: An instance of TPart with the name Part1 is destroyed while it's refcount is not 0!");
  EXPECT_FALSE(gone);
  held = nullptr;
  // The owner frees it with itself.
}

TEST(KvComponent, WithoutAnOwnerTheLastReleaseFreesIt) {
  bool gone = false;
  TPart* p = New<TPart>(nullptr, &gone);
  EXPECT_EQ(p->RefCount(), 0);
  {
    TIntf<IKvObject> a(p);
    EXPECT_TRUE(p->AutoDestroy());
    // Asking for another interface of the same component adds to the same count, so a and c
    // together make 2.
    TIntf<IKvComponent> c = KvQueryIntf<IKvComponent>(a);
    ASSERT_TRUE(c);
    EXPECT_EQ(p->RefCount(), 2);
  }
  EXPECT_TRUE(gone);
}

TEST(KvComponent, AutoDestroyOnAnOwnedComponentFreesItAndLeavesTheOwner) {
  TComponent owner(nullptr);
  bool gone = false;
  TPart* p = New<TPart>(&owner, &gone);
  // An explicit choice outweighs the owner. The reference made and dropped on the next line then
  // frees the part, which also has to leave the owner's list so that it is not freed twice.
  p->SetAutoDestroy(true);
  TIntf<IKvComponent>(p).reset();
  EXPECT_TRUE(gone);
  EXPECT_EQ(owner.ComponentCount(), 0);
}

// Collects what release paths hand to the release-exception handler, as
// "Class: message"; restores the previous handler at the end.
class TReleaseErrors {
 public:
  // The handler keeps a pointer to this object, so the object must stay at its address until the
  // destructor puts the previous handler back.
  TReleaseErrors() {
    FPrevious = KvSetReleaseExceptionHandler([this](std::exception_ptr AException) {
      try {
        // Rethrowing is how the type and message behind an exception_ptr are reached. The two
        // catch blocks end it here, so nothing travels back into the release path.
        std::rethrow_exception(AException);
      } catch (const Exception& e) {
        Lines.push_back(StringToUtf8(e.ClassName() + u": " + e.Message()));
      } catch (...) {
        Lines.push_back("(not an Exception)");
      }
    });
  }
  ~TReleaseErrors() { KvSetReleaseExceptionHandler(std::move(FPrevious)); }
  std::vector<std::string> Lines;

 private:
  TReleaseExceptionHandler FPrevious;
};

// Logs its BeforeDestruction; an observer may take a reference to it then.
class TTornDownPart : public TKvComponent {
 public:
  KV_CLASS(TTornDownPart, TKvComponent, u"uTest")
  explicit TTornDownPart(TComponent* AOwner, int* ADestroyed = nullptr) : TKvComponent(AOwner), FDestroyed(ADestroyed) {}
  ~TTornDownPart() override {
    if (FDestroyed) ++*FDestroyed;
  }
  // The entry is written after the inherited step returns, so a refusal raised in that step leaves
  // no line in the log and does not reach the observer.
  void BeforeDestruction() override {
    TKvComponent::BeforeDestruction();
    GLog.push_back("tear down " + StringToUtf8(Name()));
    if (OnTearDown) OnTearDown(this);
  }
  std::function<void(TTornDownPart*)> OnTearDown;
  int* FDestroyed;
};

TEST(KvComponent, TheOwnersFreeRunsEachComponentsDestructionProtocol) {
  GLog.clear();
  // The refusal of the held part does not come out of the owner's Free; it is collected here
  // instead.
  TReleaseErrors errors;
  auto* owner = New<TComponent>(nullptr);
  int heldGone = 0, plainGone = 0;
  auto* held = New<TTornDownPart>(owner, &heldGone);
  held->SetName(u"Held");
  auto* plain = New<TTornDownPart>(owner, &plainGone);
  plain->SetName(u"Plain");
  TIntf<IKvObject> ref(held);

  owner->Free();
  // The unreferenced one went through its BeforeDestruction and is gone; the
  // referenced one refused, left the owner and lives on.
  EXPECT_EQ(GLog, std::vector<std::string>{"tear down Plain"});
  EXPECT_EQ(plainGone, 1);
  EXPECT_EQ(errors.Lines, std::vector<std::string>{"Exception: An instance of TTornDownPart with the name Held is "
                                                   "destroyed while it's refcount is not 0!"});
  EXPECT_EQ(heldGone, 0);
  // The part must not keep a pointer to the freed owner. Without an owner it comes under the rule
  // that the last release frees it.
  EXPECT_EQ(held->Owner(), nullptr);
  EXPECT_EQ(ref->Implementor(), held);
  // Its last release frees it.
  ref = nullptr;
  EXPECT_EQ(heldGone, 1);
  EXPECT_EQ(GLog.back(), "tear down Held");

  // DestroyComponents called directly: the others are freed, then the
  // refusal reaches the caller.
  TComponent other(nullptr);
  // The counters carry on from the first half, so the new parts take heldGone and plainGone from 1
  // to 2.
  auto* kept = New<TTornDownPart>(&other, &heldGone);
  kept->SetName(u"Kept");
  New<TTornDownPart>(&other, &plainGone);
  ref = kept;
  EXPECT_EQ(CaughtMessage([&] { other.DestroyComponents(); }),
            u"Exception: An instance of TTornDownPart with the name Kept is destroyed while it's refcount is not 0!");
  // Kept has left the list although it was not freed. Its life now depends on ref alone, and the
  // destructor of other will not meet it again.
  EXPECT_EQ(other.ComponentCount(), 0);
  EXPECT_EQ(plainGone, 2);
  ref = nullptr;
  EXPECT_EQ(heldGone, 2);
}

TEST(KvComponent, ReferencesTakenDuringItsDestructionDoNotFreeItAgain) {
  // Freed by its last release, and freed by its owner.
  for (bool owned : {false, true}) {
    GLog.clear();
    int destroyed = 0;
    auto* owner = owned ? New<TComponent>(nullptr) : nullptr;
    auto* part = New<TTornDownPart>(owner, &destroyed);
    int observed = 0;
    // Runs inside BeforeDestruction. Both references end with the lambda, and dropping them must
    // not start a second free, which would run the observer or the destructor once more.
    part->OnTearDown = [&](TTornDownPart* APart) {
      ++observed;
      TIntf<IKvObject> LSelf(APart);  // handed to an observer, dropped at once
      TIntf<IKvComponent> LAgain = KvQueryIntf<IKvComponent>(LSelf);
    };
    // Without an owner, the temporary is the first and the last reference, so resetting it starts
    // the destruction.
    if (owned)
      owner->Free();
    else
      TIntf<IKvObject>(part).reset();
    EXPECT_EQ(observed, 1) << owned;
    EXPECT_EQ(destroyed, 1) << owned;
  }
}

// A component with two properties for the binding tests.
// A component whose properties log their use, for the binding tests.
class TModel : public TKvComponent {
 public:
  KV_DESCRIBED_CLASS(TModel, TKvComponent, u"uTest")
  explicit TModel(TComponent* AOwner) : TKvComponent(AOwner) {}
  String Get(const char16_t* AProperty) const { return Log("get", AProperty); }
  void Set(const char16_t* AProperty) { Log("set", AProperty); }

 private:
  // Nothing is stored: getters return an empty text and setters ignore their argument. The log
  // therefore shows which accessors ran and in what order, for example "get item.Subject", but not
  // which value was carried.
  String Log(const char* AWhat, const char16_t* AProperty) const {
    GLog.push_back(std::string(AWhat) + " " + StringToUtf8(Name()) + "." + StringToUtf8(AProperty));
    return String();
  }
  // The accessors are private, so the describing function needs this to take their addresses.
  friend void KvDescribeType(TKvTypeTag<TModel>, TRttiBuilder<TModel>& B);
  String GetSubject() const { return Get(u"Subject"); }
  void SetSubject(const String&) { Set(u"Subject"); }
  String GetCaption() const { return Get(u"Caption"); }
  void SetCaption(const String&) { Set(u"Caption"); }
  String GetText() const { return Get(u"Text"); }
  void SetText(const String&) { Set(u"Text"); }
};

void KvDescribeType(TKvTypeTag<TModel>, TRttiBuilder<TModel>& B) {
  B.Property<&TModel::GetSubject, &TModel::SetSubject>(u"Subject")
      .Property<&TModel::GetCaption, &TModel::SetCaption>(u"Caption")
      .Property<&TModel::GetText, &TModel::SetText>(u"Text");
}

class KvComponentBindings : public ::testing::Test {
 protected:
  // The binding tests compare the whole log, so entries of earlier tests must be gone.
  void SetUp() override { GLog.clear(); }
};

TEST_F(KvComponentBindings, BindIsTwoWayAndFiresOnNotify) {
  // The total spans all components, so the test compares with the number found at the start
  // instead of with 0.
  int before = TBindings::BindingCount();
  // Made with New so that it can be freed further down while view is still alive.
  TModel* item = New<TModel>(nullptr);
  item->SetName(u"item");
  TModel view(nullptr);
  view.SetName(u"view");
  item->Bind(u"Subject", &view, u"Caption");
  // One Bind makes two bindings, one for each direction. Making them carries no value yet, hence
  // the empty log.
  EXPECT_EQ(item->BindingCount(), 2);
  EXPECT_TRUE(GLog.empty());
  // Notifying one side reads its property once and writes the bound one once, with no echo back to
  // the source.
  item->NotifyBindings(u"Subject");
  EXPECT_EQ(GLog, (std::vector<std::string>{"get item.Subject", "set view.Caption"}));
  GLog.clear();
  TBindings::Notify(&view, u"Caption");
  EXPECT_EQ(GLog, (std::vector<std::string>{"get view.Caption", "set item.Subject"}));
  item->ClearBindings();
  EXPECT_EQ(item->BindingCount(), 0);
  EXPECT_EQ(TBindings::BindingCount(), before);
  item->Bind(u"Subject", &view, u"Caption");
  item->Free();  // destruction removes the bindings
  EXPECT_EQ(TBindings::BindingCount(), before);
}

TEST_F(KvComponentBindings, BindWithAControl) {
  int before = TBindings::BindingCount();
  TModel* item = New<TModel>(nullptr);
  item->SetName(u"item");
  TModel edit(nullptr);
  edit.SetName(u"edit");
  // Without a property name the other side has to offer a control value. A plain component does
  // not, and the assertion fails.
  EXPECT_THROW(item->Bind(u"Subject", &edit), EAssertionFailed);
  // These two settings let the component pass for a control: it agrees to be observed for its
  // control value and names Text as the property that holds it.
  edit.Observers()->OnCanObserve = [](Integer AID) { return AID == TObserverMapping::ControlValueID; };
  edit.Observers()->ControlValueMember = u"Text";
  item->Bind(u"Subject", &edit);
  // A link owned by the component carries the control's value.
  ASSERT_EQ(item->ComponentCount(), 1);
  EXPECT_EQ(item->Components(0)->ClassName(), u"TLinkControlToProperty");
  TBindings::Notify(&edit, u"Text");
  EXPECT_EQ(GLog, (std::vector<std::string>{"get edit.Text", "set item.Subject"}));
  GLog.clear();
  item->NotifyBindings(u"Subject");
  EXPECT_EQ(GLog, (std::vector<std::string>{"get item.Subject", "set edit.Text"}));
  // The link belongs to item and goes with it, which must bring the total back to where it
  // started.
  item->Free();
  EXPECT_EQ(TBindings::BindingCount(), before);
}

// ---------------------------------------------------------------------------
// Free notification

class TPeer : public TKvObjectEx {
 public:
  KV_CLASS(TPeer, TKvObjectEx, u"uTest")
  explicit TPeer(std::string AName, bool* AGone = nullptr) : FName(std::move(AName)), FGone(AGone) {}
  ~TPeer() override {
    if (FGone) *FGone = true;
  }
  // Compares the address alone and reads nothing from AObject, which is being destroyed. An entry
  // with "itself" would mean that an object was told of its own end.
  void OnObjectDestroyed(TObject* AObject) override {
    GLog.push_back(FName + " heard " + (AObject == this ? "itself" : "a peer"));
  }
  std::string FName;
  bool* FGone;
  // Null until a test sets it, and not freed by the peer.
  TPersistent* FOwner = nullptr;
  TPersistent* GetOwner() override { return FOwner; }
};

// An object without links returns null instead of an empty list, so the pointer is checked before
// the search.
bool Holds(TKvObjectEx* AList, TObject* AItem) {
  auto* l = AList->FreeNotifies();
  return l && std::find(l->begin(), l->end(), AItem) != l->end();
}

TEST(KvObjectEx, DestructionNotifiesPeersLaterLinkedFirstAndCleansTheirLists) {
  GLog.clear();
  TPeer* x = New<TPeer>("x");
  TPeer* a = New<TPeer>("a");
  bool bGone = false;
  TPeer* b = New<TPeer>("b", &bGone);
  x->FreeNotification(a);
  x->FreeNotification(b);
  x->FreeNotification(b);  // once only
  ASSERT_EQ(x->FreeNotifies()->size(), 2u);
  // One call enters the link on both sides, so whichever object goes first can find the other.
  EXPECT_TRUE(Holds(a, x));
  EXPECT_TRUE(Holds(b, x));
  x->Free();
  EXPECT_EQ(GLog, (std::vector<std::string>{"b heard a peer", "a heard a peer"}));
  // Their lists are gone with their last entry; b (count 0, undecided) was
  // not freed by the temporary reference.
  EXPECT_EQ(a->FreeNotifies(), nullptr);
  EXPECT_EQ(b->FreeNotifies(), nullptr);
  EXPECT_FALSE(bGone);
  EXPECT_EQ(b->RefCount(), 0);
  EXPECT_FALSE(b->AutoDestroy());  // its state was given back
  a->Free();
  b->Free();
}

TEST(KvObjectEx, AReferenceManagedPeerSurvivesTheNotification) {
  GLog.clear();
  bool gone = false;
  TPeer* x = New<TPeer>("x");
  TPeer* p = New<TPeer>("p", &gone);
  // Taken before the notification, so the peer is already reference-managed. The count must come
  // back to 1, neither falling to 0 nor staying raised.
  TIntf<IKvObject> ref(p);
  x->FreeNotification(p);
  x->Free();
  EXPECT_FALSE(gone);
  EXPECT_TRUE(p->AutoDestroy());
  EXPECT_EQ(p->RefCount(), 1);
  ref = nullptr;
  EXPECT_TRUE(gone);
}

TEST(KvObjectEx, RemovingLinks) {
  TPeer* x = New<TPeer>("x");
  TPeer* a = New<TPeer>("a");
  TPeer* b = New<TPeer>("b");
  TPeer* stranger = New<TPeer>("s");
  x->FreeNotification(a);
  x->FreeNotification(b);
  x->RemoveNotification(stranger);  // not on the list: nothing changes
  EXPECT_EQ(x->FreeNotifies()->size(), 2u);
  x->RemoveNotification(a);  // one way
  EXPECT_FALSE(Holds(x, a));
  EXPECT_TRUE(Holds(a, x));
  x->RemoveFreeNotification(b);  // both ways
  // The entry for a went with the one-way removal and the entry for b with this one, so the list
  // itself is gone.
  EXPECT_EQ(x->FreeNotifies(), nullptr);
  EXPECT_EQ(b->FreeNotifies(), nullptr);
  // Here a still lists x, while x no longer has a list at all. The removal must find the object
  // behind the interface and cope with the missing counterpart.
  a->RemoveFreeNotificationEx(static_cast<IKvObject*>(x));
  EXPECT_EQ(a->FreeNotifies(), nullptr);
  GLog.clear();
  // No links are left, so the four frees must not reach any peer, whatever their order.
  for (TPeer* p : {x, a, b, stranger}) p->Free();
  EXPECT_TRUE(GLog.empty());
}

// A peer that is not a TKvObjectEx but answers the interfaces.
class TForeignPeer : public TInterfacedObject, public virtual IKvObjectEx, public virtual IKvObjectFreeNotificationEvent {
 public:
  KV_CLASS(TForeignPeer, TInterfacedObject, u"uTest")
  TObject* Implementor() override { return FImplementor ? FImplementor : this; }
  void OnObjectDestroyed(TObject*) override { GLog.push_back("foreign heard"); }
  // Removes each equal entry and does nothing when there is none.
  void RemoveNotification(TObject* AValue) override { std::erase(FLinked, AValue); }
  void FreeNotificationEx(IKvObjectFreeNotificationEvent* AObject) override {
    FLinked.push_back(AObject->Implementor());
  }
  void RemoveFreeNotificationEx(IKvObject* AObject) override { RemoveNotification(AObject->Implementor()); }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvObjectEx, IKvObjectFreeNotificationEvent, IKvObject>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  std::vector<TObject*> FLinked;
  TObject* FImplementor = nullptr;
};

TEST(KvObjectEx, LinksThroughInterfaces) {
  GLog.clear();
  TPeer* x = New<TPeer>("x");
  // This reference keeps the peer alive to the end of the test; f below is a plain pointer to the
  // same object and must not be freed.
  TIntf<IKvObjectFreeNotificationEvent> foreign(New<TForeignPeer>());
  // The interface is a virtual base of the class, and static_cast cannot go down from one.
  auto* f = dynamic_cast<TForeignPeer*>(foreign.get());
  x->FreeNotificationEx(foreign.get());
  EXPECT_TRUE(Holds(x, f));
  // The link is made on both sides here too: x called back through the interface to have itself
  // entered.
  EXPECT_EQ(f->FLinked, (std::vector<TObject*>{x}));
  // A TKvObjectEx behind the interface links as FreeNotification does.
  TPeer* y = New<TPeer>("y");
  x->FreeNotificationEx(static_cast<IKvObjectFreeNotificationEvent*>(y));
  EXPECT_TRUE(Holds(y, x));
  x->Free();
  EXPECT_EQ(GLog, (std::vector<std::string>{"y heard a peer", "foreign heard"}));
  // Besides sending the event, the destruction of x took x off the foreign peer's own list.
  EXPECT_TRUE(f->FLinked.empty());
  y->Free();
}

TEST(KvObjectEx, APeerWithoutTheEventInterfaceFailsAnAssertion) {
  TPeer* x = New<TPeer>("x");
  TIntf<IKvObjectFreeNotificationEvent> foreign(New<TForeignPeer>());
  auto* f = dynamic_cast<TForeignPeer*>(foreign.get());
  // The list then holds an object that answers nothing.
  TComponent plain(nullptr);
  // Has to be set before the link is made, because the list takes the object that Implementor
  // returns at that moment.
  f->FImplementor = &plain;
  x->FreeNotificationEx(foreign.get());
  EXPECT_THROW(x->Free(), EAssertionFailed);
  // The entry was dropped: a second Free completes.
  x->Free();
}

TEST(KvObjectEx, AssignProtocolAndNamePath) {
  class TCopyable : public TKvObjectEx {
   public:
    int FValue = 0;
    // The call b->Assign(a) arrives here on a, with b as the destination. A destination of another
    // class goes on to the inherited method, which ends in the conversion error.
    void AssignTo(TKvObjectEx* ADest) override {
      if (auto* d = dynamic_cast<TCopyable*>(ADest)) {
        d->FValue = FValue;
        return;
      }
      TKvObjectEx::AssignTo(ADest);
    }
  };
  TCopyable* a = New<TCopyable>();
  TCopyable* b = New<TCopyable>();
  TPeer* p = New<TPeer>("p");
  a->FValue = 5;
  b->Assign(a);
  EXPECT_EQ(b->FValue, 5);
  // TCopyable has no class reference of its own: it reports TKvObjectEx.
  EXPECT_EQ(CaughtMessage([&] { p->Assign(a); }), u"EConvertError: Cannot assign a TKvObjectEx to a TPeer");
  EXPECT_EQ(CaughtMessage([&] { a->Assign(p); }), u"EConvertError: Cannot assign a TPeer to a TKvObjectEx");
  // With no source there is no AssignTo to ask, so the message names "nil" as the class.
  EXPECT_EQ(CaughtMessage([&] { p->Assign(nullptr); }), u"EConvertError: Cannot assign a nil to a TPeer");

  // The path is the bare class name as long as there is no owner or the owner has no name. Naming
  // the owner puts "Form1." in front.
  EXPECT_EQ(p->GetNamePath(), u"TPeer");
  TComponent owner(nullptr);
  p->FOwner = &owner;
  EXPECT_EQ(p->GetNamePath(), u"TPeer");
  owner.SetName(u"Form1");
  EXPECT_EQ(p->GetNamePath(), u"Form1.TPeer");
  // The list is typed by the base class because the three pointers are of two different classes.
  for (TKvObjectEx* o : std::initializer_list<TKvObjectEx*>{a, b, p}) o->Free();
}

// ---------------------------------------------------------------------------
// TKvFreeNotifies

class TListener : public TObject {
 public:
  KV_CLASS(TListener, TObject, u"uTest")
  explicit TListener(std::string AName) : FName(std::move(AName)), FLinks(New<TKvFreeNotifies>(this, &TListener::Gone)) {}
  // Freeing the links is what tells the linked listeners. It happens in the destructor's body,
  // while FName still exists.
  ~TListener() override { KvFree(FLinks); }
  // AObject is the owner of the vanishing links, and its FName is read during its destructor. The
  // cast holds as long as links are made between listeners only.
  void Gone(TObject* AObject) { GLog.push_back(FName + " lost " + static_cast<TListener*>(AObject)->FName); }
  std::string FName;
  TKvFreeNotifies* FLinks;
};

TEST(KvFreeNotifies, TwoWayLinksAndTheEvent) {
  GLog.clear();
  auto* a = New<TListener>("a");
  auto* b = New<TListener>("b");
  auto* c = New<TListener>("c");
  a->FLinks->Add(b->FLinks);
  // Repeating the link, from this side or from the other one, adds nothing. So a counts 2, for b
  // and c, and b counts 1.
  a->FLinks->Add(b->FLinks);
  b->FLinks->Add(a->FLinks);
  a->FLinks->Add(c->FLinks);
  EXPECT_EQ(a->FLinks->Count(), 2);
  EXPECT_EQ(b->FLinks->Count(), 1);
  EXPECT_EQ(a->FLinks->Owner(), a);
  a->Free();
  EXPECT_EQ(GLog, (std::vector<std::string>{"c lost a", "b lost a"}));
  EXPECT_EQ(b->FLinks->Count(), 0);
  EXPECT_EQ(c->FLinks->Count(), 0);
  b->FLinks->Add(c->FLinks);
  b->FLinks->Remove(c->FLinks);  // one way
  // Now c still lists b, though b has dropped c. Freeing c must cope with a partner that no longer
  // knows it.
  EXPECT_EQ(c->FLinks->Count(), 1);
  c->Free();
  EXPECT_EQ(b->FLinks->Count(), 0);
  b->Free();
}

// ---------------------------------------------------------------------------
// Adapters

class TPayload : public TObject {
 public:
  KV_CLASS(TPayload, TObject, u"uTest")
  explicit TPayload(bool* AGone) : FGone(AGone) {}
  // Writes without a null check, so a payload needs a valid flag.
  ~TPayload() override { *FGone = true; }
  bool* FGone;
};

TEST(KvObjectAdapter, OwnershipDecidesWhetherTheObjectGoesWithIt) {
  // Runs once with a mere reference and once with ownership; the release of the adapter is the
  // same in both rounds.
  for (TKvObjectOwnership own : {ooReference, ooOwned}) {
    bool gone = false;
    TPayload* payload = New<TPayload>(&gone);
    {
      TIntf<IKvObjectAdapter> a(New<TKvObjectAdapter>(payload, own));
      EXPECT_EQ(a->GetObject(), payload);
      EXPECT_EQ(a->GetOwnership(), own);
      TIntf<IKvObject> k = KvQueryIntf<IKvObject>(a);
      ASSERT_TRUE(k);
      EXPECT_EQ(k->Implementor(), payload);  // the wrapped object, not the adapter
    }
    EXPECT_EQ(gone, own == ooOwned);
    // With ooReference the adapter left the payload alone, so the test still has to free it.
    if (!gone) payload->Free();
  }
}

TEST(KvObjectAdapter, TheTypedAdapterAlwaysOwns) {
  bool gone = false;
  TPayload* payload = New<TPayload>(&gone);
  auto* adapter = New<TKvObjectAdapterOf<TPayload>>(payload);
  // The reported name carries the unit and class of the wrapped type, not just the template's
  // name.
  EXPECT_EQ(adapter->ClassName(), u"TKvObjectAdapter<uTest.TPayload>");
  EXPECT_TRUE(adapter->InheritsFrom(TInterfacedObject::StaticClass()));
  {
    // The first reference to the adapter. When the block ends the adapter goes and takes the
    // payload along, with no ownership argument having been given.
    TIntf<IKvObjectAdapterOf<TPayload>> a(adapter);
    EXPECT_EQ(a->GetObject(), payload);
    EXPECT_EQ(KvQueryIntf<IKvObject>(a)->Implementor(), payload);
  }
  EXPECT_TRUE(gone);
  auto* named = New<TKvInterfacedObject>();
  EXPECT_EQ(named->ClassName(), u"TKvInterfacedObject");
  TIntf<IInterface>(named).reset();
}

// Values really travel through a two-way binding, converted by Variant.
class TTypedModel : public TKvComponent {
 public:
  KV_DESCRIBED_CLASS(TTypedModel, TKvComponent, u"uTest")
  explicit TTypedModel(TComponent* AOwner) : TKvComponent(AOwner) {}
  String Title;
  Integer Count = 0;
};

// The fields themselves are the properties, so assigning to Count or Title runs no code. A binding
// learns of the change through a notification.
void KvDescribeType(TKvTypeTag<TTypedModel>, TRttiBuilder<TTypedModel>& B) {
  B.Property<&TTypedModel::Title, &TTypedModel::Title>(u"Title")
      .Property<&TTypedModel::Count, &TTypedModel::Count>(u"Count");
}

TEST(KvComponentBindingValues, ValuesAreCarriedAndConvertedBothWays) {
  TTypedModel a(nullptr), b(nullptr);
  a.SetName(u"a");
  b.SetName(u"b");
  a.Bind(u"Count", &b, u"Title");
  a.Count = 42;
  // The integer 42 arrives as the text "42"; further down the text "7" comes back as the integer
  // 7.
  a.NotifyBindings(u"Count");
  EXPECT_EQ(b.Title, u"42");
  b.Title = u"7";
  TBindings::Notify(&b, u"Title");
  EXPECT_EQ(a.Count, 7);
  // Text that is no number cannot be written to the number.
  b.Title = u"seven";
  // The failed conversion reaches the caller of Notify, and the target keeps its former value.
  EXPECT_THROW(TBindings::Notify(&b, u"Title"), EEvaluatorError);
  EXPECT_EQ(a.Count, 7);
  a.ClearBindings();
}

// ---------------------------------------------------------------------------
// Release paths: what a free raises there goes to the release-exception
// handler, never out of a destructor.

// A peer that refuses to hear of a destruction while FRaise is set.
class TRefusingPeer : public TKvObjectEx {
 public:
  KV_CLASS(TRefusingPeer, TKvObjectEx, u"uTest")
  void OnObjectDestroyed(TObject*) override {
    if (FRaise) throw EConvertError(u"peer refuses");
  }
  bool FRaise = true;
};

// An object whose free raises while FRaise is set.
class TRefusingThing : public TKvObject {
 public:
  KV_CLASS(TRefusingThing, TKvObject, u"uTest")
  explicit TRefusingThing(int* AGone) : FGone(AGone) {}
  ~TRefusingThing() override { ++*FGone; }
  // The exception leaves before the destructor has begun, so the counter is untouched and the
  // object stays usable for a second Free.
  void BeforeDestruction() override {
    TKvObject::BeforeDestruction();
    if (FRaise) throw EInvalidOperation(u"still busy");
  }
  bool FRaise = true;
  int* FGone;
};

TEST(ReleasePaths, TheLastInterfaceReleaseHandsTheExceptionToTheHandler) {
  TReleaseErrors errors;
  bool gone = false;
  TPeer* x = New<TPeer>("x", &gone);
  TRefusingPeer* peer = New<TRefusingPeer>();
  x->FreeNotification(peer);
  TIntf<IKvObject>(x).reset();  // the free raises in the peer
  EXPECT_EQ(errors.Lines, std::vector<std::string>{"EConvertError: peer refuses"});
  // As after a Free that raised: alive, and later releases do not free it.
  EXPECT_FALSE(gone);
  TIntf<IKvObject>(x).reset();
  EXPECT_FALSE(gone);
  // Still one line: the second release did not even attempt a free, or the peer would have refused
  // again.
  EXPECT_EQ(errors.Lines.size(), 1u);
  peer->FRaise = false;
  x->Free();
  EXPECT_TRUE(gone);
  peer->Free();

  // A direct _Release does not raise either.
  int thingGone = 0;
  auto* thing = New<TRefusingThing>(&thingGone);
  // Raises the count from 0 to 1 by hand, which makes the _Release below the last one and so the
  // start of a free.
  thing->_AddRef();
  EXPECT_NO_THROW(thing->_Release());
  EXPECT_EQ(errors.Lines.back(), "EInvalidOperation: still busy");
  thing->FRaise = false;
  thing->Free();
  EXPECT_EQ(thingGone, 1);
}

TEST(ReleasePaths, AdaptersAndHoldersHandTheExceptionToTheHandler) {
  TReleaseErrors errors;
  int gone = 0;
  // FreeHolder wraps the thing in something that owns it and then destroys the wrapper, so the
  // refusal is raised during that destruction. Holder is the label printed when a check fails.
  struct Case {
    const char* Holder;
    std::function<void(TRefusingThing*)> FreeHolder;
  };
  const Case cases[] = {
      {"adapter", [](TRefusingThing* t) { TIntf<IKvObjectAdapter>(New<TKvObjectAdapter>(t, ooOwned)).reset(); }},
      {"typed adapter",
       [](TRefusingThing* t) { TIntf<IKvObjectAdapterOf<TRefusingThing>>(New<TKvObjectAdapterOf<TRefusingThing>>(t)).reset(); }},
      {"thread-safe holder", [](TRefusingThing* t) { New<TKvThreadSafeObject<TRefusingThing>>(t, true)->Free(); }},
      {"owning string list",
       [](TRefusingThing* t) {
         // The flag makes the list own the objects added to it; freeing the list then tries to
         // free t.
         auto* l = New<TStringList>(true);
         l->AddObject(u"t", t);
         l->Free();
       }},
  };
  for (const Case& c : cases) {
    errors.Lines.clear();
    auto* thing = New<TRefusingThing>(&gone);
    // Afterwards the holder is gone but the thing is alive, and the test is left to free it.
    c.FreeHolder(thing);
    EXPECT_EQ(errors.Lines, std::vector<std::string>{"EInvalidOperation: still busy"}) << c.Holder;
    EXPECT_EQ(gone, 0) << c.Holder;
    thing->FRaise = false;
    thing->Free();
    EXPECT_EQ(gone, 1) << c.Holder;
    // The rows share this counter, and the next one expects to start from 0.
    gone = 0;
  }
}

TEST(ReleasePaths, TheDefaultHandlerWritesOneLineToStandardError) {
  // Serves through its destructor, which puts back the handler in force before the test. Its own
  // handler is replaced on the next line, where null selects the default.
  TReleaseErrors restore;
  KvSetReleaseExceptionHandler(nullptr);
  int gone = 0;
  auto* thing = New<TRefusingThing>(&gone);
  testing::internal::CaptureStderr();
  {
    // The block ends before the captured text is fetched, so the release and its message fall
    // within the capture.
    TIntf<IKvObjectAdapter> a(New<TKvObjectAdapter>(thing, ooOwned));
  }
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text, "Exception raised while releasing an object: EInvalidOperation: still busy\n");
  thing->FRaise = false;
  thing->Free();
}

}  // namespace
