// The class library's collection: a list of items of one class that it
// creates and frees, each knowing its collection and its place in it.
#pragma once

#include <vector>

#include "RtlClasses.h"
#include "RtlComponents.h"

namespace Korvane {

class TCollection;

class TCollectionItem : public TPersistent {
 public:
  KV_CLASS_OUT_OF_LINE(TCollectionItem, TPersistent)
  KV_CONSTRUCTORS(TCollectionItem, void(TCollection*))
  // Joins ACollection (nil: none) as its last item.
  explicit TCollectionItem(TCollection* ACollection);
  // Leaves its collection.
  ~TCollectionItem() override;

  TCollection* Collection() const { return FCollection; }
  // Moves the item to the end of ACollection (nil: out of every collection).
  void SetCollection(TCollection* ACollection);
  // The item's position in its collection, -1 without one.
  Integer Index() const;
  // Moves the item within its collection.
  void SetIndex(Integer AValue);
  // Unique within the collection, never reused: the collection's next id
  // when the item joined it.
  Integer ID() const { return FID; }
  String GetNamePath() override;

 protected:
  TPersistent* GetOwner() override;

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  Integer FID = 0;
};

using TCollectionItemClass = TClass;

class TCollection : public TPersistent {
 public:
  KV_CLASS_OUT_OF_LINE(TCollection, TPersistent)
  // AItemClass must be TCollectionItem or a descendant.
  explicit TCollection(TCollectionItemClass AItemClass);
  // Frees the items.
  ~TCollection() override;

  // A new item of the item class, at the end.
  TCollectionItem* Add();
  // A new item of the item class at AIndex (0 to Count).
  TCollectionItem* Insert(Integer AIndex);
  // Frees the item at AIndex.
  void Delete(Integer AIndex);
  // Frees every item.
  void Clear();
  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  // EListError "List index out of bounds (%d)" outside 0 to Count - 1.
  TCollectionItem* GetItem(Integer AIndex) const;
  // Copies AValue into the item at AIndex.
  void SetItem(Integer AIndex, TCollectionItem* AValue);
  // The item with that ID, or nil.
  TCollectionItem* FindItemID(Integer AID) const;
  TCollectionItemClass ItemClass() const { return FItemClass; }
  // From another collection: its items are replaced by new ones, each
  // assigned from the source's item at the same place.
  void Assign(TPersistent* ASource) override;
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate() {
    if (FUpdateCount > 0) --FUpdateCount;
  }
  Integer UpdateCount() const { return FUpdateCount; }

 protected:
  // An item joined (AAdded) or is about to leave the collection.
  virtual void Notify(TCollectionItem* AItem, bool AAdded);

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* AItem);
  void RemoveItem(TCollectionItem* AItem);
  [[noreturn]] static void RaiseIndex(Integer AIndex);

  TCollectionItemClass FItemClass;
  std::vector<TCollectionItem*> FItems;
  Integer FNextID = 0;
  Integer FUpdateCount = 0;
};

}  // namespace Korvane
