/*
 * Decides when an object may be freed, from an atomic reference count and a three-state
 * auto-destroy flag, and tells linked objects when one of them goes. The count starts at 1 and
 * drops by one in AfterConstruction; later the release that brings it back to 0 frees the object
 * if the flag is radTrue and destruction has not begun. Free-notification links are stored on both
 * sides, so adding one calls into the peer and ends at the duplicate check. Tear-down takes peers
 * from the back of the list. Components also hold bindings, dropped in their destructor.
 */
#include "uKvClasses_Objects.h"

#include <algorithm>

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvComponent, u"uKvClasses")
KV_CLASS_REFERENCE_DEFINITION(TKvFreeNotifies, u"uKvClasses")
KV_CLASS_REFERENCE_DEFINITION(TKvObjectAdapter, u"uKvClasses")
KV_CLASS_REFERENCE_DEFINITION(TKvInterfacedObject, u"uKvClasses")

KV_CLASS_REFERENCE_DEFINITION(TKvObject, u"uKvClasses")
KV_CLASS_REFERENCE_DEFINITION(TKvObjectEx, u"uKvClasses")

// ---------------------------------------------------------------------------
// TKvObject

bool TKvObject::GetAutoDestroy() { return GetAutoDestroyState() == radTrue; }

void TKvObject::SetAutoDestroy(bool AValue) { SetAutoDestroyState(AValue ? radTrue : radFalse); }

void TKvObject::AfterConstruction() {
  TObject::AfterConstruction();
  // Takes back the 1 the count starts with. Before this, a reference taken and dropped in a
  // constructor moves the count 1, 2, 1, so it cannot free a half-built object.
  FRefCount.fetch_sub(1, std::memory_order_release);
}

void TKvObject::BeforeDestruction() {
  FDestroying.store(true, std::memory_order_relaxed);
  // An object freed by its last _Release arrives with the count at 0 and passes; a direct Free
  // with references outstanding raises.
  if (RefCount() != 0) throw Exception(Format(_SObjRefCountNotZero, {ClassName()}));
  TObject::BeforeDestruction();
}

// The end of the chain: TKvObjectEx tries its own interfaces first and then comes here. An unknown
// IID leaves nil in AObj.
HRESULT TKvObject::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvObject>(this, AIID, AObj)) return S_OK;
  *AObj = nullptr;
  return E_NOINTERFACE;
}

int32_t TKvObject::_AddRef() {
  int32_t LCount = FRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
  TKvAutoDestroy LUndecided = radComputed;
  // Changes radComputed to radTrue and nothing else, so a radFalse set earlier survives every
  // later reference.
  FAutoDestroy.compare_exchange_strong(LUndecided, radTrue, std::memory_order_relaxed);
  return LCount;
}

int32_t TKvObject::_Release() {
  // fetch_sub answers the old value, hence the - 1. The acquire-release order lets the thread that
  // frees the object see what other threads wrote before their releases.
  int32_t LCount = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (LCount == 0 && GetAutoDestroyState() == radTrue && !FDestroying.load(std::memory_order_relaxed))
    KvFreeOnRelease(this);
  // The local copy is returned because the object may be gone by now.
  return LCount;
}

// ---------------------------------------------------------------------------
// TKvObjectEx

TKvObjectEx::~TKvObjectEx() {
  // Only an object deleted without Free still has peers here: unlink them
  // so that none keeps a dangling entry.
  while (FFreeNotifies && !FFreeNotifies->empty()) {
    TObject* LPeer = FFreeNotifies->back();
    // Removed before the calls, so a peer that raises is not visited again. The loop tests the
    // pointer each round because a peer's call to RemoveNotification can delete the list.
    FFreeNotifies->pop_back();
    // An exception leaving a destructor would end the program, so it is handled here and the
    // remaining peers are still told.
    try {
      if (auto* LEvent = dynamic_cast<IKvObjectFreeNotificationEvent*>(LPeer)) LEvent->OnObjectDestroyed(this);
      if (auto* LEx = dynamic_cast<IKvObjectEx*>(LPeer)) LEx->RemoveNotification(this);
    } catch (...) {
      KvHandleReleaseException();
    }
  }
  delete FFreeNotifies;
}

void TKvObjectEx::OnObjectDestroyed(TObject*) {}

// Reached when no descendant overrides the copy. The error is raised on ADest, so its text names
// this class first and the destination second.
void TKvObjectEx::AssignTo(TKvObjectEx* ADest) { ADest->AssignError(this); }

void TKvObjectEx::DefineProperties(TFiler*) {}

void TKvObjectEx::Assign(TKvObjectEx* ASource) {
  // AssignError does not return, so a nil source never reaches the next line.
  if (!ASource) AssignError(nullptr);
  ASource->AssignTo(this);
}

void TKvObjectEx::AssignError(TKvObjectEx* ASource) {
  String LSourceName = ASource ? ASource->ClassName() : String(u"nil");
  throw EConvertError(Format(SAssignError, {LSourceName, ClassName()}));
}

void TKvObjectEx::FreeNotification(TKvObjectEx* AObject) {
  if (!AObject || AObject == this) return;
  if (!FFreeNotifies) FFreeNotifies = new std::vector<TObject*>();
  if (std::find(FFreeNotifies->begin(), FFreeNotifies->end(), AObject) != FFreeNotifies->end()) return;
  // Stored before the peer is called, which is what ends the recursion: A stores B, B stores A,
  // then A is asked for B again, finds it and returns.
  FFreeNotifies->push_back(AObject);
  AObject->FreeNotification(this);
}

void TKvObjectEx::FreeNotificationEx(IKvObjectFreeNotificationEvent* AObject) {
  if (!AObject) return;
  TObject* LImpl = AObject->Implementor();
  // A peer of this class takes the typed path; the rest of the method serves other implementors,
  // stored as plain objects without holding a reference.
  if (auto* LEx = dynamic_cast<TKvObjectEx*>(LImpl)) {
    FreeNotification(LEx);
    return;
  }
  if (!LImpl || LImpl == this) return;
  if (!FFreeNotifies) FFreeNotifies = new std::vector<TObject*>();
  if (std::find(FFreeNotifies->begin(), FFreeNotifies->end(), LImpl) != FFreeNotifies->end()) return;
  FFreeNotifies->push_back(LImpl);
  // A cross-cast, not QueryInterface: a counted probe could free a peer that
  // nobody holds a reference to yet.
  if (auto* LPeerEx = dynamic_cast<IKvObjectEx*>(AObject))
    LPeerEx->FreeNotificationEx(static_cast<IKvObjectFreeNotificationEvent*>(this));
}

void TKvObjectEx::RemoveNotification(TObject* AValue) {
  if (!FFreeNotifies) return;
  if (!FFreeNotifies->empty()) {
    // The last entry is tried first because NotifyPeers unlinks from the back.
    if (FFreeNotifies->back() == AValue)
      FFreeNotifies->pop_back();
    else {
      auto it = std::find(FFreeNotifies->begin(), FFreeNotifies->end(), AValue);
      if (it != FFreeNotifies->end()) FFreeNotifies->erase(it);
    }
  }
  // An empty list is deleted, so callers must read FFreeNotifies again after this call.
  if (FFreeNotifies->empty()) {
    delete FFreeNotifies;
    FFreeNotifies = nullptr;
  }
}

void TKvObjectEx::RemoveFreeNotification(TKvObjectEx* AObject) {
  RemoveNotification(AObject);
  if (AObject) AObject->RemoveNotification(this);
}

void TKvObjectEx::RemoveFreeNotificationEx(IKvObject* AObject) {
  if (!AObject) return;
  RemoveNotification(AObject->Implementor());
  // A peer without IKvObjectEx is dropped from this side only.
  if (auto* LPeerEx = dynamic_cast<IKvObjectEx*>(AObject)) LPeerEx->RemoveNotification(this);
}

TPersistent* TKvObjectEx::GetOwner() { return nullptr; }

String TKvObjectEx::GetNamePath() {
  String r = ClassName();
  if (TPersistent* LOwner = GetOwner()) {
    String LPath = LOwner->GetNamePath();
    // With an owner path of "Form1" and the class TKvItem the result is "Form1.TKvItem"; with no
    // owner, or an empty path, it is the class name alone.
    if (!LPath.empty()) r = LPath + u"." + r;
  }
  return r;
}

void TKvObjectEx::BeforeDestruction() {
  // The count check runs first: when it raises, no peer has been told and the links stay.
  TKvObject::BeforeDestruction();
  NotifyPeers();
}

void TKvObjectEx::NotifyPeers() {
  while (FFreeNotifies && !FFreeNotifies->empty()) {
    TObject* LPeer = FFreeNotifies->back();
    // The temporary reference below must not free the peer.
    auto* LKvPeer = dynamic_cast<TKvObject*>(LPeer);
    TKvAutoDestroy LSaved = radComputed;
    if (LKvPeer) {
      // radFalse also stops _AddRef from deciding an undecided peer. One with count 0 goes 0, 1,
      // 0, is not freed, and gets radComputed back.
      LSaved = LKvPeer->GetAutoDestroyState();
      LKvPeer->SetAutoDestroyState(radFalse);
    }
    try {
      TIntf<IKvObjectFreeNotificationEvent> LEvent = KvQueryIntf<IKvObjectFreeNotificationEvent>(LPeer);
      if (!LEvent) {
        // Drop it first, so that a second Free can complete.
        RemoveNotification(LPeer);
        AssertFail(u"A free-notification peer does not answer IKvObjectFreeNotificationEvent");
      }
      LEvent->OnObjectDestroyed(this);
      // Unlinks both sides after the event, which moves the loop on to the next peer. If the event
      // has already unlinked them, nothing is found and nothing changes.
      RemoveFreeNotificationEx(LEvent.get());
    } catch (...) {
      if (LKvPeer) LKvPeer->SetAutoDestroyState(LSaved);
      throw;
    }
    // LEvent has left its scope here, so its release ran while the state was still radFalse.
    // Restoring it inside the block could let that release free the peer.
    if (LKvPeer) LKvPeer->SetAutoDestroyState(LSaved);
  }
  delete FFreeNotifies;
  FFreeNotifies = nullptr;
}

HRESULT TKvObjectEx::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvObjectEx, IKvObjectFreeNotificationEvent>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}

// ---------------------------------------------------------------------------
// TKvComponent

TKvComponent::TKvComponent(TComponent* AOwner) : TComponent(AOwner) {}

TKvComponent::~TKvComponent() { ClearBindings(); }

bool TKvComponent::GetAutoDestroy() { return FAutoDestroy.load(std::memory_order_relaxed) == radTrue; }

void TKvComponent::SetAutoDestroy(bool AValue) {
  FAutoDestroy.store(AValue ? radTrue : radFalse, std::memory_order_relaxed);
}

void TKvComponent::AfterConstruction() {
  TComponent::AfterConstruction();
  FRefCount.fetch_sub(1, std::memory_order_release);
}

void TKvComponent::BeforeDestruction() {
  // Checked before FDestroying is set, unlike in TKvObject: after a failed check the flag is still
  // false, so the last _Release can free the component.
  if (RefCount() != 0) {
    Exception LError(Format(_SCompRefCountNotZero, {ClassName(), Name()}));
    // Its owner is freeing it: it lives on without an owner, and only its
    // last reference can free it now.
    if (ComponentState().Contains(csDestroying)) SetAutoDestroy(true);
    throw LError;
  }
  // From here on, references taken and dropped by the tear-down must not
  // free it a second time.
  FDestroying.store(true, std::memory_order_relaxed);
  TComponent::BeforeDestruction();
}

HRESULT TKvComponent::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvComponent, IKvObject>(this, AIID, AObj)) return S_OK;
  return TComponent::QueryInterface(AIID, AObj);
}

int32_t TKvComponent::_AddRef() {
  int32_t LCount = FRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
  // With an owner the state stays radComputed, which _Release does not treat as radTrue, so
  // reaching 0 frees nothing.
  if (!Owner()) {
    TKvAutoDestroy LUndecided = radComputed;
    FAutoDestroy.compare_exchange_strong(LUndecided, radTrue, std::memory_order_relaxed);
  }
  return LCount;
}

int32_t TKvComponent::_Release() {
  int32_t LCount = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (LCount == 0 && FAutoDestroy.load(std::memory_order_relaxed) == radTrue &&
      !FDestroying.load(std::memory_order_relaxed))
    KvFreeOnRelease(this);
  return LCount;
}

void TKvComponent::Bind(const String& AProperty, TObject* ABindToObj, const String& ABindToProperty,
                        TBindings::TCreateOptions ACreateOptions) {
  // Two one-way bindings make the pair. For "Text" and "Caption", this one runs from src.Text to
  // dst.Caption and the next from src.Caption to dst.Text, with the objects swapped.
  FBindings.push_back(TBindings::CreateManagedBinding({{this, u"src"}}, u"src." + AProperty, {{ABindToObj, u"dst"}},
                                                      u"dst." + ABindToProperty, nullptr, nullptr, ACreateOptions));
  FBindings.push_back(TBindings::CreateManagedBinding({{ABindToObj, u"src"}}, u"src." + ABindToProperty,
                                                      {{this, u"dst"}}, u"dst." + AProperty, nullptr, nullptr,
                                                      ACreateOptions));
}

void TKvComponent::Bind(const String& AProperty, TComponent* ABindToCtrl, TBindings::TCreateOptions ACreateOptions) {
  Assert(ABindToCtrl && ABindToCtrl->Observers()->CanObserve(TObserverMapping::ControlValueID),
         u"The control does not support the control value observer");
  // Not kept in FBindings, so ClearBindings does not touch the link; it is created with this
  // component as its owner.
  auto* LLink = New<TLinkControlToProperty>(this);
  LLink->SetControl(ABindToCtrl);
  LLink->SetTrack(true);
  LLink->SetComponent(this);
  LLink->SetComponentProperty(AProperty);
  // Activated last, once the control, the component and the property are all set.
  LLink->SetActive(true);
  FBindings.push_back(TBindings::CreateManagedBinding({{this, u"src"}}, u"src." + AProperty, {{ABindToCtrl, u"dst"}},
                                                      u"dst." + LLink->ControlMember(), nullptr, nullptr,
                                                      ACreateOptions));
}

void TKvComponent::NotifyBindings(const String& APropertyName) { TBindings::Notify(this, APropertyName, nullptr); }

void TKvComponent::ClearBindings() {
  for (TBindingExpression* b : FBindings) TBindings::RemoveBinding(b, nullptr);
  // Leaves nothing for a second call to remove, such as the destructor's after an explicit
  // ClearBindings.
  FBindings.clear();
}

// ---------------------------------------------------------------------------
// TKvFreeNotifies

TKvFreeNotifies::TKvFreeNotifies(TObject* AOwner, TKvFreeNotifiesOnNotify AOnObjectDestroyedProc)
    : FOnObjectDestroyedProc(std::move(AOnObjectDestroyedProc)), FOwner(AOwner) {}

void TKvFreeNotifies::Add(TKvFreeNotifies* AFreeNotifies) {
  if (!AFreeNotifies || AFreeNotifies == this) return;
  {
    // The lock ends before the peer is called. Otherwise two threads linking the same pair from
    // opposite sides could each hold one list and wait for the other.
    std::lock_guard LGuard(FLock);
    if (std::find(FList.rbegin(), FList.rend(), AFreeNotifies) != FList.rend()) return;
    FList.push_back(AFreeNotifies);
  }
  AFreeNotifies->Add(this);
}

void TKvFreeNotifies::Remove(TKvFreeNotifies* AFreeNotifies) {
  std::lock_guard LGuard(FLock);
  auto it = std::find(FList.begin(), FList.end(), AFreeNotifies);
  if (it != FList.end()) FList.erase(it);
}

Integer TKvFreeNotifies::Count() {
  std::lock_guard LGuard(FLock);
  return static_cast<Integer>(FList.size());
}

void TKvFreeNotifies::BeforeDestruction() {
  // Held for the whole loop; the mutex is recursive, so an event may call back into this list from
  // the same thread.
  std::lock_guard LGuard(FLock);
  while (!FList.empty()) {
    TKvFreeNotifies* LPeer = FList.back();
    // Unlinked before the event runs, so a peer destroyed inside its own event no longer finds
    // this list among its entries.
    LPeer->Remove(this);
    // A copy: the event may free the peer, and with it the stored event.
    TKvFreeNotifiesOnNotify LProc = LPeer->FOnObjectDestroyedProc;
    FList.pop_back();
    if (LProc) LProc(FOwner);
  }
  TObject::BeforeDestruction();
}

// ---------------------------------------------------------------------------
// TKvObjectAdapter

TKvObjectAdapter::TKvObjectAdapter(TObject* AObject, TKvObjectOwnership AOwnership)
    : FObject(AObject), FOwnership(AOwnership) {}

TKvObjectAdapter::~TKvObjectAdapter() {
  // The field is cleared before the object is freed, so GetObject answers nil during that
  // tear-down. The ownership in force at this moment counts, not the one given at construction.
  if (FOwnership == ooOwned) KvFreeOnRelease(std::exchange(FObject, nullptr));
}

HRESULT TKvObjectAdapter::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvObjectAdapter, IKvObject>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}


void KvDescribeType(TKvTypeTag<IKvObject>, TRttiBuilder<IKvObject>& B) {
  B.Name(u"uKvClasses", u"IKvObject").InterfaceParent<IInterface>();
}
void KvDescribeType(TKvTypeTag<IKvObjectFreeNotificationEvent>, TRttiBuilder<IKvObjectFreeNotificationEvent>& B) {
  B.Name(u"uKvClasses", u"IKvObjectFreeNotificationEvent").InterfaceParent<IKvObject>();
}
void KvDescribeType(TKvTypeTag<IKvObjectEx>, TRttiBuilder<IKvObjectEx>& B) {
  B.Name(u"uKvClasses", u"IKvObjectEx").InterfaceParent<IKvObject>();
}
// IKvComponent does not descend from IKvObject, which is why TKvComponent::QueryInterface lists
// both.
void KvDescribeType(TKvTypeTag<IKvComponent>, TRttiBuilder<IKvComponent>& B) {
  B.Name(u"uKvClasses", u"IKvComponent").InterfaceParent<IInterface>();
}
void KvDescribeType(TKvTypeTag<IKvObjectAdapter>, TRttiBuilder<IKvObjectAdapter>& B) {
  B.Name(u"uKvClasses", u"IKvObjectAdapter").InterfaceParent<IInterface>();
}

}  // namespace Korvane
