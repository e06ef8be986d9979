// Tokenizing string lists, key/description lists, memo collections and the
// object list that holds references on counted objects.
#include <gtest/gtest.h>

#include "uKvClasses.h"

using namespace Korvane;

namespace {

// Creates an object with New and hands it to KvFreeOnRelease at the end of the scope. It should
// not be copied, since both copies would then release the same P.
template <class T>
struct Owned {
  T* P;
  template <class... A>
  explicit Owned(A&&... a) : P(New<T>(std::forward<A>(a)...)) {}
  ~Owned() { KvFreeOnRelease(P); }
  T* operator->() const { return P; }
  // Lets the holder be passed where a plain pointer is expected, as in Lines(list) or Assign(a).
  operator T*() const { return P; }
};

// Copies the lines out in order, so that one comparison covers count, order and text.
std::vector<String> Lines(TStrings* s) {
  std::vector<String> r;
  for (Integer i = 0; i < s->Count(); ++i) r.push_back(s->Strings(i));
  return r;
}

// Counts its destructions.
class TCountedThing : public TInterfacedObject {
 public:
  // The counter is held by reference and written in the destructor, so it must outlive the object.
  explicit TCountedThing(int& ADestroyed) : FDestroyed(ADestroyed) {}
  ~TCountedThing() override { ++FDestroyed; }

 private:
  int& FDestroyed;
};

// The same counter on a TObject without a reference count, which a list must free itself.
class TPlainThing : public TObject {
 public:
  explicit TPlainThing(int& ADestroyed) : FDestroyed(ADestroyed) {}
  ~TPlainThing() override { ++FDestroyed; }

 private:
  int& FDestroyed;
};

// The same counter on a TKvObject, to check that the list destroys this kind exactly once as well.
class TKvThing : public TKvObject {
 public:
  explicit TKvThing(int& ADestroyed) : FDestroyed(ADestroyed) {}
  ~TKvThing() override { ++FDestroyed; }

 private:
  int& FDestroyed;
};

}  // namespace

// Only the delimiter splits. Spaces stay and quotes protect nothing, so the comma inside "b,c"
// cuts the quoted text into two entries, each keeping its own quote mark.
TEST(KvStringList, TokenizeDropsEmptyRunsAndKeepsTheRest) {
  struct Case {
    const char16_t* Text;
    Char Delimiter;
    std::vector<String> Want;
  };
  const Case cases[] = {
      {u";a;;b;", u';', {u"a", u"b"}},
      {u"", u';', {}},
      {u"no delimiter", u';', {u"no delimiter"}},
      {u" a , \"b,c\" ", u',', {u" a ", u" \"b", u"c\" "}},
      {u";;;", u';', {}},
  };
  // One list serves all cases, so each call must also clear what was there: "old" at first, then
  // the previous case's result.
  Owned<TKvStringList> list;
  list->Add(u"old");
  for (const Case& c : cases) {
    list->Tokenize(c.Text, c.Delimiter);
    EXPECT_EQ(Lines(list), c.Want) << StringToUtf8(c.Text);
    // Tokenize leaves the delimiter it was given set on the list.
    EXPECT_EQ(list->Delimiter(), c.Delimiter);
  }
}

TEST(KvKeyDescStringList, KeysAndDescriptionsPairUp) {
  Owned<TKvKeyDescStringList> kd(static_cast<TComponent*>(nullptr));
  // Without a key, an item gets its index as text: "x" becomes "0" and "y" becomes "1". An integer
  // key is stored as text too, so 42 becomes "42".
  kd->AddItem(u"x");
  kd->AddItem(u"y");
  kd->AddItem(u"K", u"Keyed");
  kd->AddItem(42, u"answer");
  EXPECT_EQ(Lines(kd->KeyValues()), (std::vector<String>{u"0", u"1", u"K", u"42"}));
  // The key getters search by description and return the key. For the integer form, -1 stands both
  // for a missing description and for a key that is not a number.
  EXPECT_EQ(kd->GetIntKeyValue(u"y"), 1);
  EXPECT_EQ(kd->GetIntKeyValue(u"missing"), -1);
  EXPECT_EQ(kd->GetIntKeyValue(u"keyed"), -1);  // found, but its key is no number
  EXPECT_EQ(kd->GetStrKeyValue(u"KEYED"), u"K");
  EXPECT_EQ(kd->GetStrKeyValue(u"missing"), u"");
  // An integer and its text find the same entry; keys without regard to case.
  EXPECT_EQ(kd->GetDescription(Variant(Integer(1))), u"y");
  EXPECT_EQ(kd->GetDescription(Variant(int16_t(1))), u"y");
  EXPECT_EQ(kd->GetDescription(Variant(String(u"1"))), u"y");
  EXPECT_EQ(kd->GetDescription(Variant(String(u"k"))), u"Keyed");
  EXPECT_EQ(kd->GetDescription(Variant(Integer(7))), u"");
  // Empty and Null variants find nothing and do not raise.
  EXPECT_EQ(kd->GetDescription(Variant()), u"");
  EXPECT_EQ(kd->GetDescription(Variant::Null()), u"");
}

// From its own kind, Assign copies keys and descriptions. From plain lines, it takes them as
// descriptions and numbers new keys from 0, dropping the old pairs. Any source that is neither,
// such as a memo list, raises EConvertError.
TEST(KvKeyDescStringList, AssignFromItsOwnKindOrFromLines) {
  Owned<TKvKeyDescStringList> a(static_cast<TComponent*>(nullptr)), b(static_cast<TComponent*>(nullptr));
  a->AddItem(u"k1", u"one");
  a->AddItem(u"k2", u"two");
  b->Assign(a);
  EXPECT_EQ(Lines(b->KeyValues()), (std::vector<String>{u"k1", u"k2"}));
  EXPECT_EQ(Lines(b->Descriptions()), (std::vector<String>{u"one", u"two"}));
  Owned<TStringList> lines;
  lines->Add(u"red");
  lines->Add(u"green");
  b->Assign(lines);
  EXPECT_EQ(Lines(b->KeyValues()), (std::vector<String>{u"0", u"1"}));
  EXPECT_EQ(Lines(b->Descriptions()), (std::vector<String>{u"red", u"green"}));
  Owned<TKvMemoList> other(static_cast<TComponent*>(nullptr));
  EXPECT_THROW(b->Assign(other), EConvertError);
}

// Writing a list copies its lines: a sorted or case-sensitive source must not
// make the pairs drift apart or the lookups depend on case.
TEST(KvKeyDescStringList, WrittenListsKeepTheirOwnRules) {
  Owned<TKvKeyDescStringList> kd(static_cast<TComponent*>(nullptr));
  Owned<TStringList> keys, descriptions;
  // Sorting puts "a" before "b", so the pairs become a/Alpha and b/Beta.
  keys->SetSorted(true);
  keys->SetCaseSensitive(true);
  keys->Add(u"b");
  keys->Add(u"a");
  descriptions->SetCaseSensitive(true);
  descriptions->Add(u"Alpha");
  descriptions->Add(u"Beta");
  kd->SetKeyValues(keys);
  kd->SetDescriptions(descriptions);
  // Had the sorted flag come along, "0" would move to the front and pair with Alpha. It has to
  // stay last, at the same index as "Zero".
  kd->AddItem(u"0", u"Zero");
  EXPECT_EQ(Lines(kd->KeyValues()), (std::vector<String>{u"a", u"b", u"0"}));
  EXPECT_EQ(kd->GetDescription(Variant(String(u"0"))), u"Zero");
  EXPECT_EQ(kd->GetDescription(Variant(String(u"B"))), u"Beta");
  EXPECT_EQ(kd->GetStrKeyValue(u"ALPHA"), u"a");
  kd->SetKeyValues(kd->KeyValues());  // onto itself: unchanged
  EXPECT_EQ(kd->KeyValues()->Count(), 3);

  Owned<TKvMemoList> memos(static_cast<TComponent*>(nullptr));
  TKvMemoListItem* item = memos->Items()->Add(u"m", keys);
  item->Memo()->Add(u"0");
  EXPECT_EQ(Lines(item->Memo()), (std::vector<String>{u"a", u"b", u"0"}));
  // SetMemo must keep to the same rule as Add with a source list: lines are copied, sorting is
  // not, so "0" again goes to the end.
  item->SetMemo(keys);
  item->Memo()->Add(u"0");
  EXPECT_EQ(Lines(memos->MemoByCode(u"M")), (std::vector<String>{u"a", u"b", u"0"}));
}

TEST(KvMemoList, CodesAreUniqueWithoutRegardToCase) {
  Owned<TKvMemoList> memos(static_cast<TComponent*>(nullptr));
  Owned<TStringList> text;
  text->Add(u"line 1");
  TKvMemoListItem* a = memos->Items()->Add(u"A", text);
  try {
    memos->Items()->Add(u"a");
    FAIL() << "a duplicate code was taken";
  } catch (const EListError& e) {
    // The message quotes the code as passed in, "a", not the stored "A".
    EXPECT_EQ(e.Message(), u"There already is a memo with code a!");
  }
  // The refused Add must not leave a half-made item behind.
  EXPECT_EQ(memos->Items()->Count(), 1);
  TKvMemoListItem* b = memos->Items()->Add(u"B");
  // A refused code leaves the item's old one in place.
  EXPECT_THROW(b->SetCode(u"a"), EListError);
  EXPECT_EQ(b->Code(), u"B");
  b->SetCode(u"b");  // its own code in another case
  EXPECT_EQ(memos->Items()->IndexOf(u"B"), 1);
  EXPECT_EQ(memos->Items()->IndexOf(a), 0);
  EXPECT_EQ(memos->Items()->Find(u"x"), nullptr);
  EXPECT_EQ(Lines(a->Memo()), (std::vector<String>{u"line 1"}));
  text->Add(u"not seen");  // the memo is a copy
  EXPECT_EQ(a->Memo()->Count(), 1);
  // Removal is by code; the remaining item moves up to index 0.
  memos->Items()->Remove(u"A");
  EXPECT_EQ(memos->Items()->Count(), 1);
  EXPECT_EQ(memos->Items()->GetCode(0), u"b");
}

TEST(KvMemoList, MemoByCodeGivesTheItemsOwnList) {
  Owned<TKvMemoList> memos(static_cast<TComponent*>(nullptr));
  TKvMemoListItem* item = memos->Items()->Add(u"Greeting");
  // Written through the returned pointer, the line must show up in the item, so MemoByCode may not
  // hand out a copy.
  memos->MemoByCode(u"GREETING")->Add(u"Hello");
  EXPECT_EQ(Lines(item->Memo()), (std::vector<String>{u"Hello"}));
  try {
    memos->MemoByCode(u"missing");
    FAIL();
  } catch (const Exception& e) {
    // The handler would catch derived classes too, so the class name is checked for exactly
    // Exception.
    EXPECT_EQ(e.ClassName(), u"Exception");
    EXPECT_EQ(e.Message(), u"There is no MemoItem with the code missing!");
  }
}

TEST(KvMemoList, AssigningCopiesCodesAndMemos) {
  Owned<TKvMemoList> from(static_cast<TComponent*>(nullptr)), to(static_cast<TComponent*>(nullptr));
  from->Items()->Add(u"one")->Memo()->Add(u"1");
  from->Items()->Add(u"two")->Memo()->Add(u"2");
  // SetItems replaces the collection, so this item must be gone afterwards.
  to->Items()->Add(u"stale");
  to->SetItems(from->Items());
  ASSERT_EQ(to->Items()->Count(), 2);
  EXPECT_EQ(to->Items()->GetCode(1), u"two");
  EXPECT_EQ(Lines(to->MemoByCode(u"two")), (std::vector<String>{u"2"}));
  // Equal text but separate lists: later changes to one side must not reach the other.
  EXPECT_NE(to->MemoByCode(u"two"), from->MemoByCode(u"two"));
  // Writing an item copies into the existing one, codes staying unique.
  from->Items()->Add(u"three")->Memo()->Add(u"3");
  TKvMemoListItem* first = to->Items()->GetItem(0);
  to->Items()->SetItem(0, from->Items()->GetItem(2));
  EXPECT_EQ(to->Items()->GetItem(0), first);
  EXPECT_EQ(to->Items()->GetCode(0), u"three");
  EXPECT_EQ(Lines(first->Memo()), (std::vector<String>{u"3"}));
  // Item 1 already holds "two", so copying that code into item 0 would make a duplicate.
  EXPECT_THROW(to->Items()->SetItem(0, from->Items()->GetItem(1)), EListError);
  EXPECT_EQ(to->Items()->Count(), 2);
}

TEST(KvObjectList, CountedObjectsAreReleasedOnceAndNeverFreedByTheList) {
  // Declared outside the inner block, because the list's destruction at its end still writes to
  // these counters.
  int counted = 0, plain = 0, kv = 0;
  {
    Owned<TKvObjectList> list;
    // A new counted object starts without references. Add takes the first one, and Delete gives it
    // back, which destroys the object.
    auto* c = New<TCountedThing>(counted);
    EXPECT_EQ(list->Add(c), c);
    EXPECT_EQ(c->RefCount(), 1);
    list->Delete(0);
    EXPECT_EQ(counted, 1);  // its only reference was the list's

    auto* kept = New<TCountedThing>(counted);
    // A second reference beside the list's. It keeps the object alive through Extract, which gives
    // up the list's reference and still returns the pointer.
    TIntf<IInterface> mine(kept);
    list->Add(kept);
    EXPECT_EQ(kept->RefCount(), 2);
    EXPECT_EQ(list->Extract(kept), kept);
    EXPECT_EQ(kept->RefCount(), 1);
    mine = nullptr;
    EXPECT_EQ(counted, 2);

    list->Add(New<TPlainThing>(plain));
    list->Add(New<TPlainThing>(plain));
    auto* k = New<TKvThing>(kv);
    list->Add(k);
    list->Add(New<TCountedThing>(counted));
    // Index 0 is the first plain object, as both counted ones have left the list by now.
    list->Delete(0);
    EXPECT_EQ(plain, 1);  // an ordinary object the list owns is freed
  }
  // The list's end frees the second plain object and the TKvThing, and releases the last counted
  // object. That makes three counted ones: the deleted, the extracted and this one.
  EXPECT_EQ(plain, 2);
  EXPECT_EQ(kv, 1);
  EXPECT_EQ(counted, 3);
}
