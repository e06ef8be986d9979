// The process-wide variable list: lookups by name and id, newest first; the
// kinds of variables and the errors between them; typed reads of an item;
// and the one lock under several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "uKvGlobalVars.h"
#include "uKvIPCLibrary.h"

using namespace Korvane;

namespace {

// Each test gets a list of its own, apart from the process-wide KvGlobalVars, and the destructor
// frees it even when an ASSERT leaves the test early. Pass the raw L to helpers, not the fixture:
// a copy would free the same list twice.
struct TVarListFixture {
  TKvVarList* L = New<TKvVarList>();
  ~TVarListFixture() { L->Free(); }
  TKvVarList* operator->() { return L; }
};

String Msg(const char16_t* AFormat, const String& AName) { return Format(AFormat, {AName}); }

// The placeholder returned when nothing is raised matches no expected message, so a call that
// wrongly succeeds fails the comparison with readable text.
template <class F>
String RaisedMessage(F ACall) {
  try {
    ACall();
  } catch (const Exception& e) {
    // Compares the exact class, so a derived exception fails here even when its message is right.
    EXPECT_EQ(e.ClassType(), Exception::StaticClass()) << "the base exception class";
    return e.Message();
  }
  return u"(nothing raised)";
}

// The list's content as text, to see that a raising call changed nothing.
String Dump(TKvVarList* AList) {
  // Each item becomes id:name=value; in list order, so "3:Other=9;0:Dup=0;" is two items. The "obj
  // " prefix makes a change of kind visible too. No lock spans the loop, so use it only while no
  // other thread changes the list.
  String r;
  for (Integer i = 0; i < AList->Count(); ++i) {
    TKvVarItem* v = AList->GetItem(i);
    r += IntToStr(v->ThreadID()) + u":" + v->Name() + u"=" + (v->IsObject() ? String(u"obj ") : String()) +
         VarToStr(v->Value()) + u";";
  }
  return r;
}

}  // namespace

TEST(GlobalVars, TheProcessListLivesWhileTheLibraryIsLoaded) {
  ASSERT_GT(KvIPCLoadCount(), 0);
  // An ASSERT, because the next lines dereference the pointer.
  ASSERT_NE(KvGlobalVars, nullptr);
  KvGlobalVars->SetValue(u"GlobalVarsTest.Probe", Variant(Integer(1)));
  EXPECT_EQ(KvGlobalVars->GetValue(u"globalvarstest.PROBE", goRaise).AsInteger(), 1);
  // This list outlives the test, so the probe has to be taken out again.
  KvGlobalVars->RemoveValue(u"GlobalVarsTest.Probe");
  EXPECT_EQ(KvGlobalVars->VarByName(u"GlobalVarsTest.Probe", goNone), nullptr);
}

TEST(GlobalVars, LookupsIgnoreCaseAndKeepIdsApart) {
  TVarListFixture l;
  l->SetValue(u"Counter", Variant(Integer(41)));
  EXPECT_EQ(l->GetValue(u"counter", goRaise).AsInteger(), 41);
  EXPECT_EQ(l->VarByName(u"COUNTER", goNone)->Name(), u"Counter") << "spelled as at its creation";

  // The setter takes the id last, the lookups take it second. Overloads without an id work on id
  // 0.
  l->SetValue(u"Scoped", Variant(String(u"seven")), 7);
  EXPECT_TRUE(l->GetValue(u"Scoped", goNone).IsNull()) << "id 0 does not see id 7";
  EXPECT_EQ(RaisedMessage([&] { l->GetValue(u"Scoped", goRaise); }), Msg(SKvGlobalVarNotFound, u"Scoped"));
  EXPECT_EQ(RaisedMessage([&] { l->VarByName(u"Scoped", goRaise); }), Msg(SKvGlobalVarNotFound, u"Scoped"));
  EXPECT_EQ(RaisedMessage([&] { l->GetObject(u"Scoped", goRaise); }), Msg(SKvGlobalVarNotFound, u"Scoped"));
  EXPECT_EQ(l->GetValue(u"scoped", 7, goRaise).AsString(), u"seven");
  EXPECT_TRUE(l->GetValue(u"Counter", 7, goNone).IsNull()) << "id 7 does not see id 0 either";

  // Non-ASCII names: case folding is the platform's text comparison.
  l->SetValue(u"Gr\u00FC\u00DFe \U0001F600", Variant(Integer(3)));
  EXPECT_EQ(l->GetValue(u"Gr\u00FC\u00DFe \U0001F600", goRaise).AsInteger(), 3);
}

TEST(GlobalVars, TwoOfOneNameAndIdResolveToTheNewerAndBothAreRemoved) {
  struct TCase {
    const char* Label;
    std::function<void(TKvVarList*)> MakeSecond;
  };
  const TCase cases[] = {
      {"AddVarValue", [](TKvVarList* l) { l->AddVarValue(u"Dup", 3)->SetAsInteger(2); }},
      // goCreate over an unassigned value appends a second variable that hides it.
      {"goCreate over unassigned",
       [](TKvVarList* l) {
         // Three lookups of one name, two items: this one finds the older and unassigns it,
         // GetValue then appends the newer, and the last lookup finds that newer one and gives it
         // 2.
         l->VarByName(u"Dup", 3, goNone)->SetValue(Variant());
         EXPECT_TRUE(l->GetValue(u"dup", 3, goCreate).IsNull());
         l->VarByName(u"Dup", 3, goNone)->SetAsInteger(2);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TVarListFixture l;
    l->SetValue(u"Other", Variant(Integer(9)), 3);
    l->SetValue(u"Dup", Variant(Integer(1)), 3);
    l->SetValue(u"Dup", Variant(Integer(0)));  // the same name at id 0 stays
    c.MakeSecond(l.L);
    // Three variables from the setup plus the second Dup of id 3. New items go to the end, so the
    // newest is at index 3.
    ASSERT_EQ(l->Count(), 4);
    TKvVarItem* LNewer = l->GetItem(3);
    EXPECT_EQ(l->VarByName(u"DUP", 3, goRaise), LNewer);
    EXPECT_EQ(l->GetValue(u"Dup", 3, goRaise).AsInteger(), 2);
    l->RemoveValue(u"dup", 3);
    EXPECT_EQ(l->VarByName(u"Dup", 3, goNone), nullptr) << "both removed, not only the newer";
    // RemoveValue matches both name and id: Other survives by its name, the Dup of id 0 by its id,
    // and their order is kept.
    EXPECT_EQ(Dump(l.L), u"3:Other=9;0:Dup=0;");
  }
}

TEST(GlobalVars, CreatingLookupsLeaveANullVariable) {
  TVarListFixture l;
  EXPECT_TRUE(l->GetValue(u"Fresh", goCreate).IsNull());
  ASSERT_EQ(l->Count(), 1);
  EXPECT_TRUE(l->GetValue(u"Fresh", goRaise).IsNull()) << "a held Null is a value";
  EXPECT_EQ(l->GetItem(0)->ThreadID(), 0u);

  TKvVarItem* v = l->VarByName(u"Made", 4, goCreate);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->Value().IsNull());
  EXPECT_FALSE(v->IsObject());
  EXPECT_EQ(l->VarByName(u"made", 4, goNone), v);

  // A nil result alone cannot tell a missing object from one held as nil, so the variable itself
  // is looked up next. It must be of the object kind although it holds nothing.
  EXPECT_EQ(l->GetObject(u"Slot", goCreate), nullptr);
  ASSERT_NE(l->VarByName(u"Slot", goNone), nullptr);
  EXPECT_TRUE(l->VarByName(u"Slot", goNone)->IsObject());
  EXPECT_EQ(l->GetObject(u"Slot", goRaise), nullptr);
  EXPECT_EQ(l->Count(), 3);

  EXPECT_EQ(l->VarByName(u"Nothing", goNone), nullptr);
  EXPECT_TRUE(l->GetValue(u"Nothing", goNone).IsNull());
  EXPECT_EQ(l->GetObject(u"Nothing", goNone), nullptr);
  EXPECT_EQ(l->Count(), 3) << "goNone adds nothing";
}

TEST(GlobalVars, ObjectsRoundTripAtFullPointerWidth) {
  TVarListFixture l;
  TObject* LReal = New<TObject>();
  // Addresses with the upper half and the sign bit set are never read through.
  TObject* const LHigh = reinterpret_cast<TObject*>(static_cast<uintptr_t>(0xFFFF'8000'1234'5678ull));
  // The low half is 0xFFFFFFF8. Squeezed through a signed 32-bit integer it would come back as
  // 0xFFFFFFFFFFFFFFF8, and the comparison would fail.
  TObject* const LOdd = reinterpret_cast<TObject*>(static_cast<uintptr_t>(0x0000'7FFF'FFFF'FFF8ull));
  l->SetObject(u"Real", LReal);
  l->SetObject(u"High", LHigh, 2);
  l->SetObject(u"Odd", LOdd);
  EXPECT_EQ(l->GetObject(u"real", goRaise), LReal);
  EXPECT_EQ(l->GetObject(u"HIGH", 2, goRaise), LHigh);
  EXPECT_EQ(l->GetObject(u"Odd", goRaise), LOdd);
  EXPECT_EQ(l->VarByName(u"High", 2, goNone)->AsObject(), LHigh);
  // Storing nil keeps the variable: the goRaise lookup below still finds it.
  l->SetObject(u"Real", nullptr);
  EXPECT_EQ(l->GetObject(u"Real", goRaise), nullptr);
  // Two of the stored pointers are made up, so a list that freed its objects would fault here.
  l->Clear();
  EXPECT_EQ(l->Count(), 0);
  LReal->Free();  // the list never freed it
}

TEST(GlobalVars, ClearOfOneIdKeepsTheOthers) {
  TVarListFixture l;
  // The name is built from Count before the item is added, giving v0 to v4 with ids 0, 5, 6, 5, 0,
  // and each value equals its id.
  for (Cardinal id : {0u, 5u, 6u, 5u, 0u}) l->AddVarValue(u"v" + IntToStr(l->Count()), id)->SetAsInteger(Integer(id));
  l->Clear(5);
  EXPECT_EQ(Dump(l.L), u"0:v0=0;6:v2=6;0:v4=0;");
  // An id without variables is no error and removes nothing.
  l->Clear(42);
  EXPECT_EQ(l->Count(), 3);
  // Without an id the call empties all ids, here 0 and 6.
  l->Clear();
  EXPECT_EQ(l->Count(), 0);
}

TEST(GlobalVars, KindMismatchesRaiseAndChangeNothing) {
  TVarListFixture l;
  TObject* o = New<TObject>();
  l->SetObject(u"Obj", o);
  l->SetValue(u"Val", Variant(String(u"text")));
  // Exists at id 9 only, so the lookup of this name without an id has to miss.
  l->SetValue(u"Scoped", Variant(Integer(1)), 9);
  struct TCase {
    const char* Label;
    std::function<void()> Call;
    String Expected;
  };
  // The lookups quote the name as the caller wrote it (OBJ, obj, VAL). AsObject knows only its
  // item, so it quotes the stored spelling: asked for as val, reported as Val. The goCreate cases
  // show that a variable of the wrong kind raises instead of being replaced or hidden by a new
  // one.
  const TCase cases[] = {
      {"GetValue on an object", [&] { l->GetValue(u"OBJ", goCreate); }, Msg(SKvGlobalVarIsObject, u"OBJ")},
      {"SetValue on an object", [&] { l->SetValue(u"obj", Variant(Integer(1))); }, Msg(SKvGlobalVarIsObject, u"obj")},
      {"GetObject on a value", [&] { l->GetObject(u"Val", goCreate); }, Msg(SKvGlobalVarIsNoObject, u"Val")},
      {"SetObject on a value", [&] { l->SetObject(u"VAL", o); }, Msg(SKvGlobalVarIsNoObject, u"VAL")},
      {"AsObject of a value", [&] { l->VarByName(u"val", goNone)->AsObject(); },
       Msg(SKvGlobalVarNoObjectRef, u"Val")},
      {"missing, goRaise", [&] { l->VarByName(u"Scoped", goRaise); }, Msg(SKvGlobalVarNotFound, u"Scoped")},
      {"missing value, goRaise", [&] { l->GetValue(u"None", 9, goRaise); }, Msg(SKvGlobalVarNotFound, u"None")},
  };
  const String LBefore = Dump(l.L);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(RaisedMessage(c.Call), c.Expected);
    EXPECT_EQ(Dump(l.L), LBefore);
  }
  // The lock was left on every raising path: another thread takes it at once.
  std::atomic<bool> LTook{false};
  // Had a raising call kept the lock, this thread would block in Lock and join would not return:
  // the test would hang rather than report a failure.
  std::thread([&] {
    l->Lock();
    LTook = true;
    l->Unlock();
  }).join();
  EXPECT_TRUE(LTook.load());
  // The list does not own o, so its reference is dropped before the object is freed.
  l->Clear();
  o->Free();
}

TEST(GlobalVars, ItemReadsAndWrites) {
  TKvVarItem* v = New<TKvVarItem>(3, u"Item");
  // Null and unassigned read as the type's zero.
  for (const Variant& LEmpty : {Variant::Null(), Variant()}) {
    v->SetValue(LEmpty);
    EXPECT_EQ(v->AsString(), u"");
    EXPECT_EQ(v->AsInteger(), 0);
    EXPECT_FALSE(v->AsBoolean());
    EXPECT_EQ(v->AsFloat(), 0.0);
    EXPECT_EQ(double(v->AsDateTime()), 0.0);
  }
  v->SetAsObject(nullptr);
  EXPECT_TRUE(v->IsObject());
  EXPECT_EQ(v->AsObject(), nullptr);
  v->SetAsInteger(-12);
  EXPECT_FALSE(v->IsObject()) << "every value setter clears IsObject";
  EXPECT_EQ(v->AsString(), u"-12");
  EXPECT_EQ(v->AsFloat(), -12.0);
  EXPECT_TRUE(v->AsBoolean());
  v->SetAsFloat(2.5);
  EXPECT_EQ(v->AsFloat(), 2.5);
  v->SetAsBoolean(true);
  EXPECT_TRUE(v->AsBoolean());
  // 45000.25 and 2.5 have exact binary forms, so plain equality is enough.
  v->SetAsDateTime(TDateTime(45000.25));
  EXPECT_EQ(double(v->AsDateTime()), 45000.25);
  // Makes the item an object again, so the check after SetAsString has something to see cleared.
  // The address is never read through.
  v->SetAsObject(reinterpret_cast<TObject*>(uintptr_t(0x10)));
  v->SetAsString(u"caf\u00E9");
  EXPECT_FALSE(v->IsObject());
  EXPECT_EQ(v->AsString(), u"caf\u00E9");
  EXPECT_THROW(v->AsInteger(), EVariantTypeCastError) << "the platform's conversion error";
  EXPECT_EQ(v->ThreadID(), 3u);
  v->Free();

  TVarListFixture l;
  EXPECT_THROW(l->GetItem(0), Exception);
  l->AddVarValue(u"a");
  // Valid indexes run from 0 to Count - 1. With one item, 1 is just past the end.
  EXPECT_THROW(l->GetItem(1), Exception);
  EXPECT_THROW(l->GetItem(-1), Exception);
}

// Eight threads for ten seconds, each on its own id and on the shared id 0;
// a count kept in one variable under Lock loses no increment.
TEST(GlobalVars, EightThreadsShareTheListForTenSeconds) {
  TVarListFixture l;
  // Created before the threads start, so their goRaise lookup finds it. It stays at id 0, which no
  // Clear(t) touches, as t runs from 1 to 8.
  l->SetValue(u"Total", Variant(Integer(0)));
  std::atomic<bool> LStop{false};
  std::atomic<Integer> LIncrements{0};
  std::atomic<int> LFaults{0};
  std::vector<std::thread> LThreads;
  for (Cardinal t = 1; t <= 8; ++t)
    LThreads.emplace_back([&, t] {
      // Differs per thread, 0x1000 to 0x8000, so an object stored by another thread would be
      // noticed.
      TObject* LMine = reinterpret_cast<TObject*>(uintptr_t(0x1000 * t));
      Integer n = 0;
      while (!LStop.load()) {
        ++n;
        l->SetValue(u"Value", Variant(n), t);
        if (l->GetValue(u"value", t, goRaise).AsInteger() != n) ++LFaults;
        l->SetObject(u"Obj", LMine, t);
        if (l->GetObject(u"OBJ", t, goRaise) != LMine) ++LFaults;
        l->GetValue(u"Temp", t, goCreate);
        l->RemoveValue(u"Temp", t);
        // Reading and writing the total are two calls. Without the lock two threads could both
        // read 5 and both write 6. It also keeps LTotal and the indexes below valid while other
        // threads want to remove items.
        l->Lock();
        TKvVarItem* LTotal = l->VarByName(u"Total", goRaise);
        LTotal->SetAsInteger(LTotal->AsInteger() + 1);
        for (Integer i = 0; i < l->Count(); ++i)
          if (l->GetItem(i)->Name().empty()) ++LFaults;
        l->Unlock();
        ++LIncrements;
        // Drops this thread's variables every 64th pass, so items vanish from the middle of the
        // list while the others search it.
        if (n % 64 == 0) l->Clear(t);
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(10));
  LStop = true;
  // The threads use the list and the counters by reference, so they must end before either is
  // checked or destroyed.
  for (auto& t : LThreads) t.join();
  EXPECT_EQ(LFaults.load(), 0);
  EXPECT_GT(LIncrements.load(), 0);
  EXPECT_EQ(l->GetValue(u"Total", goRaise).AsInteger(), LIncrements.load());
}
