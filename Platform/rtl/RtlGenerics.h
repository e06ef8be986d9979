// The class library's collections: the generic lists and dictionaries of
// System.Generics.Collections and the pointer list of System.Classes.
//
// They are described with the class library's qualified names
// ("System.Generics.Collections.TList<System.Integer>"), so that code that
// walks them by name (the serializer's helpers use "Count", "Items", "Add",
// "OwnsObjects", "Keys", "Values" and "ToArray") finds the members it expects.
// Dictionaries keep their entries in insertion order.
#pragma once

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "RtlClasses.h"
#include "RtlExceptions.h"
#include "RtlRtti.h"

namespace Korvane {

namespace KvGenerics {
[[noreturn]] void RaiseOutOfRange();
[[noreturn]] void RaiseDuplicate();
[[noreturn]] void RaiseNotFound();
inline void CheckIndex(Integer AIndex, size_t ACount) {
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= ACount) RaiseOutOfRange();
}
template <class T>
void FreeItem(T& AItem) {
  if constexpr (std::is_pointer_v<T> && std::is_base_of_v<TObject, std::remove_pointer_t<T>>) {
    if (T LItem = std::exchange(AItem, nullptr)) LItem->Free();
  }
}
}  // namespace KvGenerics

// Why a list tells an item's arrival or departure.
enum TCollectionNotification { cnAdded,
                               cnRemoved,
                               cnExtracted };

// The pointer list of System.Classes ("System.Classes.TList").
class TPointerList : public TObject {
 public:
  KV_CLASS_REFERENCE_DECLARATION(TPointerList, TObject)
  friend void KvDescribeType(TKvTypeTag<TPointerList>, TRttiBuilder<TPointerList>& B);

  Integer Add(void* AItem) {
    FItems.push_back(AItem);
    return Count() - 1;
  }
  void Insert(Integer AIndex, void* AItem) {
    if (AIndex != Count()) KvGenerics::CheckIndex(AIndex, FItems.size());
    FItems.insert(FItems.begin() + AIndex, AItem);
  }
  void Delete(Integer AIndex) {
    KvGenerics::CheckIndex(AIndex, FItems.size());
    FItems.erase(FItems.begin() + AIndex);
  }
  Integer IndexOf(void* AItem) const {
    auto it = std::find(FItems.begin(), FItems.end(), AItem);
    return it == FItems.end() ? -1 : static_cast<Integer>(it - FItems.begin());
  }
  Integer Remove(void* AItem) {
    Integer i = IndexOf(AItem);
    if (i >= 0) Delete(i);
    return i;
  }
  void Clear() { FItems.clear(); }
  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  void* GetItem(Integer AIndex) const {
    KvGenerics::CheckIndex(AIndex, FItems.size());
    return FItems[static_cast<size_t>(AIndex)];
  }
  void SetItem(Integer AIndex, void* AItem) {
    KvGenerics::CheckIndex(AIndex, FItems.size());
    FItems[static_cast<size_t>(AIndex)] = AItem;
  }
  void* First() const { return GetItem(0); }
  void* Last() const { return GetItem(Count() - 1); }

 private:
  std::vector<void*> FItems;
};

template <class T>
class TList : public TObject {
 public:
  KV_DESCRIBED_GENERIC_CLASS(TList, TObject, u"System.Generics.Collections", KvGenericName(u"TList", {TypeInfo<T>()}))
  using TItem = T;
  TList() = default;
  ~TList() override = default;

  Integer Add(const T& AValue) {
    FItems.push_back(AValue);
    Notify(FItems.back(), cnAdded);
    return Count() - 1;
  }
  void Insert(Integer AIndex, const T& AValue) {
    if (AIndex != Count()) KvGenerics::CheckIndex(AIndex, FItems.size());
    FItems.insert(FItems.begin() + AIndex, AValue);
    T LItem = AValue;
    Notify(LItem, cnAdded);
  }
  void Delete(Integer AIndex) {
    KvGenerics::CheckIndex(AIndex, FItems.size());
    T LItem = FItems[static_cast<size_t>(AIndex)];
    FItems.erase(FItems.begin() + AIndex);
    Notify(LItem, cnRemoved);
  }
  // Takes the item out; the notification says it was extracted, so an
  // owning list does not free it. Answers the item, or a default value.
  T Extract(const T& AValue) {
    Integer i = IndexOf(AValue);
    if (i < 0) return T();
    T LItem = FItems[static_cast<size_t>(i)];
    FItems.erase(FItems.begin() + i);
    Notify(LItem, cnExtracted);
    return LItem;
  }
  Integer IndexOf(const T& AValue) const {
    auto it = std::find(FItems.begin(), FItems.end(), AValue);
    return it == FItems.end() ? -1 : static_cast<Integer>(it - FItems.begin());
  }
  bool Contains(const T& AValue) const { return IndexOf(AValue) >= 0; }
  Integer Remove(const T& AValue) {
    Integer i = IndexOf(AValue);
    if (i >= 0) Delete(i);
    return i;
  }
  void Clear() {
    std::vector<T> LItems;
    LItems.swap(FItems);
    for (T& x : LItems) Notify(x, cnRemoved);
  }
  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  T GetItem(Integer AIndex) const {
    KvGenerics::CheckIndex(AIndex, FItems.size());
    return FItems[static_cast<size_t>(AIndex)];
  }
  void SetItem(Integer AIndex, const T& AValue) {
    KvGenerics::CheckIndex(AIndex, FItems.size());
    T LOld = std::exchange(FItems[static_cast<size_t>(AIndex)], AValue);
    if (!(LOld == AValue)) {
      T LNew = AValue;
      Notify(LNew, cnAdded);
      Notify(LOld, cnRemoved);
    }
  }
  T First() const { return GetItem(0); }
  T Last() const { return GetItem(Count() - 1); }
  std::vector<T> ToArray() const { return FItems; }

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

  static void KvDescribeMembers(TRttiBuilder<TList>& B) {
    B.template Property<&TList::Count>(u"Count", mvPublic)
        .template IndexedProperty<&TList::GetItem, &TList::SetItem>(u"Items")
        .template Method<&TList::Add>(u"Add", {u"const Value"})
        .template Method<&TList::Delete>(u"Delete", {u"Index"})
        .template Method<&TList::Clear>(u"Clear")
        .template Method<&TList::First>(u"First")
        .template Method<&TList::Last>(u"Last")
        .template Method<&TList::ToArray>(u"ToArray");
  }

 protected:
  // An item arrives, or leaves the list (removed: deleted, replaced or
  // cleared; or extracted). A derived list that overrides it clears itself
  // in its own destructor, since the base destructor no longer reaches it.
  virtual void Notify(T& AItem, TCollectionNotification AAction) {
    (void)AItem;
    (void)AAction;
  }

 private:
  std::vector<T> FItems;
};

// A list of objects that frees them when they leave it, while OwnsObjects.
template <class T>
class TObjectList : public TList<T*> {
 public:
  KV_DESCRIBED_GENERIC_CLASS(TObjectList, TList<T*>, u"System.Generics.Collections",
                             KvGenericName(u"TObjectList", {TypeInfo<T>()}))
  explicit TObjectList(bool AOwnsObjects = true) : FOwnsObjects(AOwnsObjects) {}
  ~TObjectList() override { this->Clear(); }

  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool AValue) { FOwnsObjects = AValue; }

  static void KvDescribeMembers(TRttiBuilder<TObjectList>& B) {
    B.template Property<&TObjectList::OwnsObjects, &TObjectList::SetOwnsObjects>(u"OwnsObjects", mvPublic);
  }

 protected:
  void Notify(T*& AItem, TCollectionNotification AAction) override {
    if (AAction == cnRemoved && FOwnsObjects) KvGenerics::FreeItem(AItem);
  }

 private:
  bool FOwnsObjects;
};

template <class K, class V>
struct TPair {
  K Key{};
  V Value{};
};

template <class K, class V>
void KvDescribeType(TKvTypeTag<TPair<K, V>>, TRttiBuilder<TPair<K, V>>& B) {
  static const String LName = KvGenericName(u"TPair", {TypeInfo<K>(), TypeInfo<V>()});
  B.Name(u"System.Generics.Collections", LName)
      .template Field<&TPair<K, V>::Key>(u"Key")
      .template Field<&TPair<K, V>::Value>(u"Value");
}

enum TDictionaryOwnership : uint8_t { doOwnsKeys,
                                      doOwnsValues };
using TDictionaryOwnerships = TSet<TDictionaryOwnership>;

// Entries in insertion order; keys hashed with std::hash.
template <class K, class V>
class TDictionary : public TObject {
 public:
  KV_DESCRIBED_GENERIC_CLASS(TDictionary, TObject, u"System.Generics.Collections",
                             KvGenericName(u"TDictionary", {TypeInfo<K>(), TypeInfo<V>()}))
  using TPairType = TPair<K, V>;

  // The keys or the values as a collection of their own, owned by the dictionary.
  template <bool AKeys>
  class TCollection : public TObject {
    using E = std::conditional_t<AKeys, K, V>;

   public:
    KV_DESCRIBED_GENERIC_CLASS(TCollection, TObject, u"System.Generics.Collections",
                               TDictionary::StaticClass()->ClassName() +
                                   (AKeys ? u".TKeyCollection" : u".TValueCollection"))
    explicit TCollection(const TDictionary* AOwner) : FOwner(AOwner) {}
    Integer Count() const { return FOwner->Count(); }
    std::vector<E> ToArray() const {
      std::vector<E> r;
      r.reserve(FOwner->FItems.size());
      for (const TPairType& p : FOwner->FItems) {
        if constexpr (AKeys)
          r.push_back(p.Key);
        else
          r.push_back(p.Value);
      }
      return r;
    }
    static void KvDescribeMembers(TRttiBuilder<TCollection>& B) {
      B.template Property<&TCollection::Count>(u"Count", mvPublic).template Method<&TCollection::ToArray>(u"ToArray");
    }

   private:
    const TDictionary* FOwner;
  };
  using TKeyCollection = TCollection<true>;
  using TValueCollection = TCollection<false>;

  TDictionary() = default;
  ~TDictionary() override {
    KvFree(FKeys);
    KvFree(FValues);
  }

  void Add(const K& AKey, const V& AValue) {
    if (FIndex.count(AKey)) KvGenerics::RaiseDuplicate();
    FIndex.emplace(AKey, FItems.size());
    FItems.push_back(TPairType{AKey, AValue});
  }
  void AddOrSetValue(const K& AKey, const V& AValue) {
    auto it = FIndex.find(AKey);
    if (it == FIndex.end()) return Add(AKey, AValue);
    V& LSlot = FItems[it->second].Value;
    V LOld = std::exchange(LSlot, AValue);
    if (!(LOld == AValue)) ValueRemoved(LOld);
  }
  void Remove(const K& AKey) {
    auto it = FIndex.find(AKey);
    if (it == FIndex.end()) return;
    size_t LAt = it->second;
    FIndex.erase(it);
    TPairType LPair = std::move(FItems[LAt]);
    FItems.erase(FItems.begin() + static_cast<ptrdiff_t>(LAt));
    for (auto& e : FIndex)
      if (e.second > LAt) --e.second;
    KeyRemoved(LPair.Key);
    ValueRemoved(LPair.Value);
  }
  void Clear() {
    std::vector<TPairType> LItems;
    LItems.swap(FItems);
    FIndex.clear();
    for (TPairType& p : LItems) {
      KeyRemoved(p.Key);
      ValueRemoved(p.Value);
    }
  }
  bool ContainsKey(const K& AKey) const { return FIndex.count(AKey) != 0; }
  bool TryGetValue(const K& AKey, V& AValue) const {
    auto it = FIndex.find(AKey);
    if (it == FIndex.end()) return false;
    AValue = FItems[it->second].Value;
    return true;
  }
  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  V GetItem(const K& AKey) const {
    auto it = FIndex.find(AKey);
    if (it == FIndex.end()) KvGenerics::RaiseNotFound();
    return FItems[it->second].Value;
  }
  void SetItem(const K& AKey, const V& AValue) {
    if (!ContainsKey(AKey)) KvGenerics::RaiseNotFound();
    AddOrSetValue(AKey, AValue);
  }
  std::vector<TPairType> ToArray() const { return FItems; }
  TKeyCollection* Keys() const {
    if (!FKeys) FKeys = New<TKeyCollection>(this);
    return FKeys;
  }
  TValueCollection* Values() const {
    if (!FValues) FValues = New<TValueCollection>(this);
    return FValues;
  }

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

  static void KvDescribeMembers(TRttiBuilder<TDictionary>& B) {
    B.template Property<&TDictionary::Count>(u"Count", mvPublic)
        .template IndexedProperty<&TDictionary::GetItem, &TDictionary::SetItem>(u"Items")
        .template Property<&TDictionary::Keys>(u"Keys", mvPublic)
        .template Property<&TDictionary::Values>(u"Values", mvPublic)
        .template Method<&TDictionary::Add>(u"Add", {u"const Key", u"const Value"})
        .template Method<&TDictionary::Remove>(u"Remove", {u"const Key"})
        .template Method<&TDictionary::ContainsKey>(u"ContainsKey", {u"const Key"})
        .template Method<&TDictionary::Clear>(u"Clear")
        .template Method<&TDictionary::ToArray>(u"ToArray");
  }

 protected:
  virtual void KeyRemoved(K& AKey) { (void)AKey; }
  virtual void ValueRemoved(V& AValue) { (void)AValue; }

 private:
  std::vector<TPairType> FItems;
  std::unordered_map<K, size_t> FIndex;
  mutable TKeyCollection* FKeys = nullptr;
  mutable TValueCollection* FValues = nullptr;
};

// A dictionary that frees the objects it owns (keys, values or both) when
// they leave it.
template <class K, class V>
class TObjectDictionary : public TDictionary<K, V> {
  using TBase = TDictionary<K, V>;

 public:
  KV_DESCRIBED_GENERIC_CLASS(TObjectDictionary, TBase, u"System.Generics.Collections",
                             KvGenericName(u"TObjectDictionary", {TypeInfo<K>(), TypeInfo<V>()}))
  explicit TObjectDictionary(TDictionaryOwnerships AOwnerships = TDictionaryOwnerships{doOwnsValues})
      : FOwnerships(AOwnerships) {}
  ~TObjectDictionary() override { this->Clear(); }
  TDictionaryOwnerships Ownerships() const { return FOwnerships; }
  static void KvDescribeMembers(TRttiBuilder<TObjectDictionary>&) {}

 protected:
  void KeyRemoved(K& AKey) override {
    if (FOwnerships.Contains(doOwnsKeys)) KvGenerics::FreeItem(AKey);
  }
  void ValueRemoved(V& AValue) override {
    if (FOwnerships.Contains(doOwnsValues)) KvGenerics::FreeItem(AValue);
  }

 private:
  TDictionaryOwnerships FOwnerships;
};

}  // namespace Korvane
