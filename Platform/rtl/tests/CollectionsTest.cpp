// The collection of System.Classes and the notifications of the generic list.
#include <gtest/gtest.h>

#include "Rtl.h"

using namespace Korvane;

namespace {

class TNamedItem : public TCollectionItem {
 public:
  // KV_CLASS supplies the StaticClass() handed to New<TCollection>. The collection builds its
  // items from that class reference, so Add and Insert return real TNamedItem objects.
  KV_CLASS(TNamedItem, TCollectionItem, u"CollectionsTest")
  using TCollectionItem::TCollectionItem;
  String Name;

 protected:
  // Runs on the source item, with ADest as the receiver. Only Name is copied, so the receiver
  // keeps its own ID and place; a receiver of another class is left to the base.
  void AssignTo(TPersistent* ADest) override {
    if (auto* d = dynamic_cast<TNamedItem*>(ADest))
      d->Name = Name;
    else
      TCollectionItem::AssignTo(ADest);
  }
};

// The cast is unchecked: c must have been created with TNamedItem as its item class.
std::vector<String> Names(TCollection* c) {
  std::vector<String> r;
  for (Integer i = 0; i < c->Count(); ++i) r.push_back(static_cast<TNamedItem*>(c->GetItem(i))->Name);
  return r;
}

// The collection owns the new item; the returned pointer is only borrowed.
TNamedItem* AddNamed(TCollection* c, const char16_t* AName) {
  auto* i = static_cast<TNamedItem*>(c->Add());
  i->Name = AName;
  return i;
}

}  // namespace

TEST(Collection, ItemsOfTheItemClassKnowTheirPlace) {
  TCollection* c = New<TCollection>(TNamedItem::StaticClass());
  TNamedItem* a = AddNamed(c, u"a");
  TNamedItem* b = AddNamed(c, u"b");
  auto* first = static_cast<TNamedItem*>(c->Insert(0));
  first->Name = u"first";
  EXPECT_EQ(Names(c), (std::vector<String>{u"first", u"a", u"b"}));
  EXPECT_EQ(a->ClassName(), u"TNamedItem");
  EXPECT_EQ(a->Collection(), c);
  EXPECT_EQ(b->Index(), 2);
  EXPECT_EQ(c->FindItemID(a->ID()), a);
  EXPECT_NE(a->ID(), b->ID());
  // A move, not a swap: b goes from 2 to 0, and first and a each shift up by one.
  b->SetIndex(0);
  EXPECT_EQ(Names(c), (std::vector<String>{u"b", u"first", u"a"}));

  // An item freed by its owner leaves the collection; one moved out of it
  // survives it.
  first->Free();
  EXPECT_EQ(Names(c), (std::vector<String>{u"b", u"a"}));
  // From here the test owns a, so it must free it itself after the collection is gone.
  a->SetCollection(nullptr);
  EXPECT_EQ(a->Index(), -1);
  c->Delete(0);
  EXPECT_EQ(c->Count(), 0);
  c->Free();
  EXPECT_EQ(a->Name, u"a");
  a->Free();
}

TEST(Collection, AssignCopiesItemByItem) {
  TCollection* from = New<TCollection>(TNamedItem::StaticClass());
  TCollection* to = New<TCollection>(TNamedItem::StaticClass());
  AddNamed(from, u"x");
  AddNamed(from, u"y");
  AddNamed(to, u"stale");
  to->Assign(from);
  EXPECT_EQ(Names(to), (std::vector<String>{u"x", u"y"}));
  EXPECT_NE(to->GetItem(0), from->GetItem(0));
  // Copies the content into the existing item 1. Sharing the pointer instead would make the two
  // Free calls below destroy one item twice.
  to->SetItem(1, from->GetItem(0));
  EXPECT_EQ(Names(to), (std::vector<String>{u"x", u"x"}));
  from->Free();
  to->Free();
}

TEST(Collection, BadIndexesAndItemClassesRaise) {
  TCollection* c = New<TCollection>(TNamedItem::StaticClass());
  try {
    c->GetItem(0);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), u"List index out of bounds (0)");
  }
  EXPECT_THROW(c->Delete(-1), EListError);
  // An insert position may be at most Count, so an empty collection takes only 0.
  EXPECT_THROW(c->Insert(2), EListError);
  EXPECT_EQ(c->Count(), 0);
  c->Free();
  EXPECT_THROW(New<TCollection>(TObject::StaticClass()), EArgumentException);
  EXPECT_THROW(New<TCollection>(nullptr), EArgumentException);
}

namespace {

class TLoggingList : public TList<int> {
 public:
  std::vector<std::pair<int, TCollectionNotification>> Log;
  // Clears here because a virtual call from the base destructor would no longer reach this Notify.
  // Log is still alive while this body runs.
  ~TLoggingList() override { Clear(); }

 protected:
  void Notify(int& AItem, TCollectionNotification AAction) override { Log.emplace_back(AItem, AAction); }
};

}  // namespace

TEST(GenericList, TellsArrivalsRemovalsAndExtractions) {
  TLoggingList* l = New<TLoggingList>();
  l->Add(1);
  l->Insert(0, 2);
  // The list is {2, 1} here. Replacing the 1 reports the arrival of 3 first and then the removal
  // of 1.
  l->SetItem(1, 3);
  EXPECT_EQ(l->Extract(2), 2);
  // An item that is not found yields the default value and leaves no log entry.
  EXPECT_EQ(l->Extract(9), 0);
  l->Delete(0);
  using P = std::pair<int, TCollectionNotification>;
  EXPECT_EQ(l->Log, (std::vector<P>{{1, cnAdded}, {2, cnAdded}, {3, cnAdded}, {1, cnRemoved}, {2, cnExtracted}, {3, cnRemoved}}));
  l->Free();
}
