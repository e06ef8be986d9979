#include "uKvGlobalVars.h"

#include <cstdint>

namespace Korvane {

TKvVarList* KvGlobalVars = nullptr;

namespace {

// One section for every list, recursive for its holder. It outlives the
// process's list: made before it, freed after it.
TCriticalSection* GVarLock = nullptr;

TCriticalSection& VarLock() {
  // A list made before the library's load (a static of another unit) still finds one.
  if (!GVarLock) GVarLock = New<TCriticalSection>();
  return *GVarLock;
}

struct TVarGuard {
  TVarGuard() { VarLock().Enter(); }
  ~TVarGuard() { VarLock().Leave(); }
  TVarGuard(const TVarGuard&) = delete;
  TVarGuard& operator=(const TVarGuard&) = delete;
};

bool IsClear(const Variant& AValue) { return AValue.IsNull() || AValue.IsEmpty(); }

[[noreturn]] void RaiseFmt(const char16_t* AFormat, const String& AName) { throw Exception(AFormat, {AName}); }

}  // namespace

// ---------------------------------------------------------------------------
// TKvVarItem

TKvVarItem::TKvVarItem(Cardinal AThreadID, const String& AName)
    : FThreadID(AThreadID), FName(AName), FValue(Variant::Null()) {}

void TKvVarItem::SetValue(const Variant& AValue) {
  FValue = AValue;
  FIsObject = false;
}

String TKvVarItem::AsString() const { return IsClear(FValue) ? String() : FValue.AsString(); }
void TKvVarItem::SetAsString(const String& AValue) { SetValue(Variant(AValue)); }
Integer TKvVarItem::AsInteger() const { return IsClear(FValue) ? 0 : FValue.AsInteger(); }
void TKvVarItem::SetAsInteger(Integer AValue) { SetValue(Variant(AValue)); }
bool TKvVarItem::AsBoolean() const { return IsClear(FValue) ? false : FValue.AsBoolean(); }
void TKvVarItem::SetAsBoolean(bool AValue) { SetValue(Variant(AValue)); }
double TKvVarItem::AsFloat() const { return IsClear(FValue) ? 0.0 : FValue.AsDouble(); }
void TKvVarItem::SetAsFloat(double AValue) { SetValue(Variant(AValue)); }
TDateTime TKvVarItem::AsDateTime() const { return IsClear(FValue) ? TDateTime(0.0) : FValue.AsDateTime(); }
void TKvVarItem::SetAsDateTime(TDateTime AValue) { SetValue(Variant(AValue)); }

TObject* TKvVarItem::AsObject() const {
  if (!FIsObject) RaiseFmt(SKvGlobalVarNoObjectRef, FName);
  if (IsClear(FValue)) return nullptr;
  return reinterpret_cast<TObject*>(static_cast<uintptr_t>(FValue.AsUInt64()));
}

void TKvVarItem::SetAsObject(TObject* AValue) {
  // An unsigned 64-bit value holds every address, the upper half included.
  FValue = Variant(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(AValue)));
  FIsObject = true;
}

// ---------------------------------------------------------------------------
// TKvVarList

TKvVarList::TKvVarList() : FList(New<TObjectList<TKvVarItem>>(true)) {}

TKvVarList::~TKvVarList() { FList->Free(); }

void TKvVarList::Lock() { VarLock().Enter(); }
void TKvVarList::Unlock() { VarLock().Leave(); }

Integer TKvVarList::Count() const { return FList->Count(); }
TKvVarItem* TKvVarList::GetItem(Integer AIndex) const { return FList->GetItem(AIndex); }

void TKvVarList::Clear() {
  TVarGuard LGuard;
  FList->Clear();
}

void TKvVarList::Clear(Cardinal AThreadID) {
  TVarGuard LGuard;
  for (Integer i = FList->Count() - 1; i >= 0; --i)
    if (FList->GetItem(i)->ThreadID() == AThreadID) FList->Delete(i);
}

TKvVarItem* TKvVarList::AddVarValue(const String& AName, Cardinal AThreadID) {
  auto* LItem = New<TKvVarItem>(AThreadID, AName);
  try {
    FList->Add(LItem);
  } catch (...) {
    LItem->Free();
    throw;
  }
  return LItem;
}

TKvVarItem* TKvVarList::Find(const String& AName, Cardinal AThreadID) const {
  for (Integer i = FList->Count() - 1; i >= 0; --i) {
    TKvVarItem* LItem = FList->GetItem(i);
    if (LItem->ThreadID() == AThreadID && SameText(LItem->Name(), AName)) return LItem;
  }
  return nullptr;
}

TKvVarItem* TKvVarList::VarByName(const String& AName, TKvVarGetOption AOption) { return VarByName(AName, 0, AOption); }

TKvVarItem* TKvVarList::VarByName(const String& AName, Cardinal AThreadID, TKvVarGetOption AOption) {
  TVarGuard LGuard;
  if (TKvVarItem* LItem = Find(AName, AThreadID)) return LItem;
  switch (AOption) {
    case goRaise:
      RaiseFmt(SKvGlobalVarNotFound, AName);
    case goCreate:
      return AddVarValue(AName, AThreadID);
    case goNone:
      break;
  }
  return nullptr;
}

Variant TKvVarList::GetValue(const String& AName, TKvVarGetOption AOption) { return GetValue(AName, 0, AOption); }

Variant TKvVarList::GetValue(const String& AName, Cardinal AThreadID, TKvVarGetOption AOption) {
  TVarGuard LGuard;
  Variant LResult;
  if (TKvVarItem* LItem = Find(AName, AThreadID)) {
    if (LItem->IsObject()) RaiseFmt(SKvGlobalVarIsObject, AName);
    LResult = LItem->Value();
  }
  if (LResult.IsEmpty()) {
    if (AOption == goRaise) RaiseFmt(SKvGlobalVarNotFound, AName);
    // A new variable even over an unassigned one, which it then hides.
    if (AOption == goCreate) AddVarValue(AName, AThreadID);
    LResult = Variant::Null();
  }
  return LResult;
}

void TKvVarList::SetValue(const String& AName, const Variant& AValue) { SetValue(AName, AValue, 0); }

void TKvVarList::SetValue(const String& AName, const Variant& AValue, Cardinal AThreadID) {
  TVarGuard LGuard;
  TKvVarItem* LItem = Find(AName, AThreadID);
  if (LItem && LItem->IsObject()) RaiseFmt(SKvGlobalVarIsObject, AName);
  if (!LItem) {
    // The copy is made before the item joins the list, so a failing copy
    // leaves the list as it was.
    Variant LCopy = AValue;
    AddVarValue(AName, AThreadID)->SetValue(LCopy);
    return;
  }
  LItem->SetValue(AValue);
}

TObject* TKvVarList::GetObject(const String& AName, TKvVarGetOption AOption) { return GetObject(AName, 0, AOption); }

TObject* TKvVarList::GetObject(const String& AName, Cardinal AThreadID, TKvVarGetOption AOption) {
  TVarGuard LGuard;
  if (TKvVarItem* LItem = Find(AName, AThreadID)) {
    if (!LItem->IsObject()) RaiseFmt(SKvGlobalVarIsNoObject, AName);
    return LItem->AsObject();
  }
  switch (AOption) {
    case goRaise:
      RaiseFmt(SKvGlobalVarNotFound, AName);
    case goCreate:
      AddVarValue(AName, AThreadID)->SetAsObject(nullptr);
      break;
    case goNone:
      break;
  }
  return nullptr;
}

void TKvVarList::SetObject(const String& AName, TObject* AObject) { SetObject(AName, AObject, 0); }

void TKvVarList::SetObject(const String& AName, TObject* AObject, Cardinal AThreadID) {
  TVarGuard LGuard;
  TKvVarItem* LItem = Find(AName, AThreadID);
  if (LItem && !LItem->IsObject()) RaiseFmt(SKvGlobalVarIsNoObject, AName);
  if (!LItem) LItem = AddVarValue(AName, AThreadID);
  LItem->SetAsObject(AObject);
}

void TKvVarList::RemoveValue(const String& AName) { RemoveValue(AName, 0); }

void TKvVarList::RemoveValue(const String& AName, Cardinal AThreadID) {
  TVarGuard LGuard;
  for (Integer i = FList->Count() - 1; i >= 0; --i) {
    TKvVarItem* LItem = FList->GetItem(i);
    if (LItem->ThreadID() == AThreadID && SameText(LItem->Name(), AName)) FList->Delete(i);
  }
}

// ---------------------------------------------------------------------------

void KvGlobalVarsInitialization() {
  VarLock();
  if (!KvGlobalVars) KvGlobalVars = New<TKvVarList>();
}

void KvGlobalVarsFinalization() {
  if (TKvVarList* LList = std::exchange(KvGlobalVars, nullptr)) LList->Free();
  if (TCriticalSection* LLock = std::exchange(GVarLock, nullptr)) LLock->Free();
}

}  // namespace Korvane
