#include "uKvClasses_Lists.h"

#include "uKvClasses_Objects.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvStringList, u"uKvClasses")
KV_CLASS_REFERENCE_DEFINITION(TKvKeyDescStringList, u"uKvClasses")
KV_CLASS_REFERENCE_DEFINITION(TKvMemoListItem, u"uKvClasses")
KV_CLASS_REFERENCE_DEFINITION(TKvMemoListItems, u"uKvClasses")
KV_CLASS_REFERENCE_DEFINITION(TKvMemoList, u"uKvClasses")
KV_CLASS_REFERENCE_DEFINITION(TKvObjectList, u"uKvClasses")

TKvObjectList::~TKvObjectList() { Clear(); }

TObject* TKvObjectList::Add(TObject* AObject) {
  TObjectList<TObject>::Add(AObject);
  return AObject;
}

namespace {

// Assign would take over a source list's sorting and case rule as well.
void CopyLines(TStringList* ADest, TStrings* ASource) {
  if (ASource == ADest) return;
  ADest->BeginUpdate();
  try {
    ADest->Clear();
    if (ASource) ADest->AddStrings(ASource);
  } catch (...) {
    ADest->EndUpdate();
    throw;
  }
  ADest->EndUpdate();
}

}  // namespace

// ---------------------------------------------------------------------------
// TKvStringList

void TKvStringList::Tokenize(const String& ASource, Char ADelimiter) {
  SetDelimiter(ADelimiter);
  BeginUpdate();
  try {
    Clear();
    size_t LStart = 0;
    while (LStart <= ASource.size()) {
      size_t LEnd = ASource.find(ADelimiter, LStart);
      if (LEnd == String::npos) LEnd = ASource.size();
      if (LEnd > LStart) Add(ASource.substr(LStart, LEnd - LStart));
      LStart = LEnd + 1;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// ---------------------------------------------------------------------------
// TKvKeyDescStringList

TKvKeyDescStringList::TKvKeyDescStringList(TComponent* AOwner)
    : TComponent(AOwner), FKeyValues(New<TStringList>()), FDescriptions(New<TStringList>()) {}

TKvKeyDescStringList::~TKvKeyDescStringList() {
  KvFreeOnRelease(FKeyValues);
  KvFreeOnRelease(FDescriptions);
}

void TKvKeyDescStringList::SetKeyValues(TStrings* AValue) { CopyLines(FKeyValues, AValue); }

void TKvKeyDescStringList::SetDescriptions(TStrings* AValue) { CopyLines(FDescriptions, AValue); }

void TKvKeyDescStringList::Clear() {
  FKeyValues->Clear();
  FDescriptions->Clear();
}

void TKvKeyDescStringList::AddItem(const String& AItem, const String& ADescription) {
  FKeyValues->Add(AItem);
  FDescriptions->Add(ADescription);
}

void TKvKeyDescStringList::AddItem(Integer AItem, const String& ADescription) { AddItem(IntToStr(AItem), ADescription); }

void TKvKeyDescStringList::AddItem(const String& ADescription) { AddItem(FKeyValues->Count(), ADescription); }

void TKvKeyDescStringList::AddItems(TStrings* ADescriptions) {
  for (Integer i = 0; i < ADescriptions->Count(); ++i) AddItem(ADescriptions->Strings(i));
}

String TKvKeyDescStringList::GetDescription(const Variant& AKeyValue) const {
  TVarType LType = VarType(AKeyValue);
  String LKey = LType == varSmallint || LType == varInteger ? IntToStr(AKeyValue.AsInteger()) : VarToStr(AKeyValue);
  Integer i = FKeyValues->IndexOf(LKey);
  return i >= 0 && i < FDescriptions->Count() ? FDescriptions->Strings(i) : String();
}

String TKvKeyDescStringList::GetStrKeyValue(const String& ADescription) const {
  Integer i = FDescriptions->IndexOf(ADescription);
  return i >= 0 && i < FKeyValues->Count() ? FKeyValues->Strings(i) : String();
}

Integer TKvKeyDescStringList::GetIntKeyValue(const String& ADescription) const {
  return StrToIntDef(GetStrKeyValue(ADescription), -1);
}

void TKvKeyDescStringList::Assign(TPersistent* ASource) {
  if (auto* LList = dynamic_cast<TKvKeyDescStringList*>(ASource)) {
    CopyLines(FKeyValues, LList->FKeyValues);
    CopyLines(FDescriptions, LList->FDescriptions);
  } else if (auto* LStrings = dynamic_cast<TStrings*>(ASource)) {
    Clear();
    AddItems(LStrings);
  } else {
    TComponent::Assign(ASource);
  }
}

// ---------------------------------------------------------------------------
// Memos

TKvMemoListItem::TKvMemoListItem(TCollection* ACollection)
    : TCollectionItem(ACollection), FMemo(New<TStringList>()) {}

TKvMemoListItem::~TKvMemoListItem() { KvFreeOnRelease(FMemo); }

void TKvMemoListItem::SetMemo(TStrings* AValue) { CopyLines(FMemo, AValue); }

void TKvMemoListItem::SetCode(const String& AValue) {
  if (auto* LItems = dynamic_cast<TKvMemoListItems*>(Collection())) {
    TKvMemoListItem* LOther = LItems->Find(AValue);
    if (LOther && LOther != this) throw EListError(Format(_SMemoWithCodeExists, {AValue}));
  }
  FCode = AValue;
}

void TKvMemoListItem::AssignTo(TPersistent* ADest) {
  if (auto* LDest = dynamic_cast<TKvMemoListItem*>(ADest)) {
    if (LDest == this) return;
    LDest->SetCode(FCode);
    CopyLines(LDest->FMemo, FMemo);
  } else {
    TCollectionItem::AssignTo(ADest);
  }
}

TKvMemoListItems::TKvMemoListItems(TKvMemoList* AOwner)
    : TCollection(TKvMemoListItem::StaticClass()), FOwner(AOwner) {}

TKvMemoListItems::~TKvMemoListItems() { Clear(); }

TKvMemoListItem* TKvMemoListItems::Add(const String& ACode, TStrings* AMemo) {
  if (Find(ACode)) throw EListError(Format(_SMemoWithCodeExists, {ACode}));
  auto* LItem = static_cast<TKvMemoListItem*>(TCollection::Add());
  try {
    LItem->SetCode(ACode);
    if (AMemo) LItem->SetMemo(AMemo);
  } catch (...) {
    LItem->Free();
    throw;
  }
  return LItem;
}

TKvMemoListItem* TKvMemoListItems::Find(const String& ACode) const {
  Integer i = IndexOf(ACode);
  return i >= 0 ? GetItem(i) : nullptr;
}

Integer TKvMemoListItems::IndexOf(const String& ACode) const {
  for (Integer i = 0; i < Count(); ++i)
    if (SameText(GetItem(i)->Code(), ACode)) return i;
  return -1;
}

Integer TKvMemoListItems::IndexOf(TKvMemoListItem* AItem) const {
  for (Integer i = 0; i < Count(); ++i)
    if (GetItem(i) == AItem) return i;
  return -1;
}

void TKvMemoListItems::Remove(const String& ACode) {
  Integer i = IndexOf(ACode);
  if (i >= 0) Delete(i);
}

void TKvMemoListItems::Remove(TKvMemoListItem* AItem) {
  Integer i = IndexOf(AItem);
  if (i >= 0) Delete(i);
}

void TKvMemoListItems::Remove(Integer AIdx) { Delete(AIdx); }

void TKvMemoListItems::AssignTo(TPersistent* ADest) {
  if (auto* LDest = dynamic_cast<TKvMemoListItems*>(ADest)) {
    if (LDest == this) return;
    LDest->Clear();
    for (Integer i = 0; i < Count(); ++i) LDest->Add(GetItem(i)->Code())->Assign(GetItem(i));
  } else {
    TCollection::AssignTo(ADest);
  }
}

TPersistent* TKvMemoListItems::GetOwner() { return FOwner; }

TKvMemoList::TKvMemoList(TComponent* AOwner) : TComponent(AOwner), FItems(New<TKvMemoListItems>(this)) {}

TKvMemoList::~TKvMemoList() { KvFreeOnRelease(FItems); }

TStrings* TKvMemoList::MemoByCode(const String& ACode) const {
  TKvMemoListItem* LItem = FItems->Find(ACode);
  if (!LItem) throw Exception(Format(_SNoMemoWithCode, {ACode}));
  return LItem->Memo();
}

// ---------------------------------------------------------------------------
// TKvObjectList

namespace {

// The counted reference an object in the list holds, or nil.
IInterface* CountedReference(TObject* AObject) {
  if (auto* LIntf = dynamic_cast<TInterfacedObject*>(AObject)) return LIntf;
  if (auto* LKv = dynamic_cast<TKvObject*>(AObject); LKv && LKv->GetAutoDestroy()) return LKv;
  return nullptr;
}

}  // namespace

void TKvObjectList::Notify(TObject*& AItem, TCollectionNotification AAction) {
  if (IInterface* LIntf = CountedReference(AItem)) {
    if (AAction == cnAdded) {
      LIntf->_AddRef();
    } else {
      LIntf->_Release();
      return;
    }
  }
  TObjectList<TObject>::Notify(AItem, AAction);
}

}  // namespace Korvane
