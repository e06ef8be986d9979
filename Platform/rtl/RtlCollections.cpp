#include "RtlCollections.h"

#include <algorithm>

#include "RtlExceptions.h"
#include "RtlFormat.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TCollectionItem, u"System.Classes")
KV_CLASS_REFERENCE_DEFINITION(TCollection, u"System.Classes")

TCollectionItem::TCollectionItem(TCollection* ACollection) { SetCollection(ACollection); }

TCollectionItem::~TCollectionItem() { SetCollection(nullptr); }

void TCollectionItem::SetCollection(TCollection* ACollection) {
  if (ACollection == FCollection) return;
  if (FCollection) FCollection->RemoveItem(this);
  if (ACollection) ACollection->InsertItem(this);
}

Integer TCollectionItem::Index() const {
  if (!FCollection) return -1;
  auto& LItems = FCollection->FItems;
  auto it = std::find(LItems.begin(), LItems.end(), this);
  return it == LItems.end() ? -1 : static_cast<Integer>(it - LItems.begin());
}

void TCollectionItem::SetIndex(Integer AValue) {
  Integer LCur = Index();
  if (LCur < 0 || AValue == LCur) return;
  auto& LItems = FCollection->FItems;
  if (AValue < 0 || static_cast<size_t>(AValue) >= LItems.size()) TCollection::RaiseIndex(AValue);
  LItems.erase(LItems.begin() + LCur);
  LItems.insert(LItems.begin() + AValue, this);
}

String TCollectionItem::GetNamePath() {
  if (!FCollection) return ClassName();
  return Format(u"%s[%d]", {FCollection->GetNamePath(), Index()});
}

TPersistent* TCollectionItem::GetOwner() { return FCollection; }

TCollection::TCollection(TCollectionItemClass AItemClass) : FItemClass(AItemClass) {
  if (!FItemClass || !FItemClass->InheritsFrom(TCollectionItem::StaticClass()))
    throw EArgumentException(u"The item class of a collection must descend from TCollectionItem");
}

TCollection::~TCollection() { Clear(); }

TCollectionItem* TCollection::Add() { return KvCreate<TCollectionItem>(FItemClass, this); }

TCollectionItem* TCollection::Insert(Integer AIndex) {
  if (AIndex < 0 || AIndex > Count()) RaiseIndex(AIndex);
  TCollectionItem* LItem = Add();
  LItem->SetIndex(AIndex);
  return LItem;
}

void TCollection::Delete(Integer AIndex) { GetItem(AIndex)->Free(); }

void TCollection::Clear() {
  while (!FItems.empty()) FItems.back()->Free();
}

TCollectionItem* TCollection::GetItem(Integer AIndex) const {
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= FItems.size()) RaiseIndex(AIndex);
  return FItems[static_cast<size_t>(AIndex)];
}

void TCollection::SetItem(Integer AIndex, TCollectionItem* AValue) { GetItem(AIndex)->Assign(AValue); }

TCollectionItem* TCollection::FindItemID(Integer AID) const {
  for (TCollectionItem* LItem : FItems)
    if (LItem->FID == AID) return LItem;
  return nullptr;
}

void TCollection::Assign(TPersistent* ASource) {
  auto* LSource = dynamic_cast<TCollection*>(ASource);
  if (!LSource) {
    TPersistent::Assign(ASource);
    return;
  }
  if (LSource == this) return;
  BeginUpdate();
  try {
    Clear();
    for (TCollectionItem* LItem : LSource->FItems) Add()->Assign(LItem);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::Notify(TCollectionItem* AItem, bool AAdded) {
  (void)AItem;
  (void)AAdded;
}

void TCollection::InsertItem(TCollectionItem* AItem) {
  FItems.push_back(AItem);
  AItem->FCollection = this;
  AItem->FID = FNextID++;
  Notify(AItem, true);
}

void TCollection::RemoveItem(TCollectionItem* AItem) {
  Notify(AItem, false);
  auto it = std::find(FItems.begin(), FItems.end(), AItem);
  if (it != FItems.end()) FItems.erase(it);
  AItem->FCollection = nullptr;
}

void TCollection::RaiseIndex(Integer AIndex) { throw EListError(Format(u"List index out of bounds (%d)", {AIndex})); }

}  // namespace Korvane
