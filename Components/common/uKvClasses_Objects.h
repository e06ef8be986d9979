// Base objects that are owner-managed or reference-counted, free
// notification between objects, and adapters that give a plain object an
// interface.
#pragma once

#include <mutex>
#include <vector>

#include "Rtl.h"

namespace Korvane {

// Resource strings.
inline constexpr char16_t _SObjRefCountNotZero[] = u"An instance of %s is destroyed while it's refcount is not 0!";
inline constexpr char16_t _SCompRefCountNotZero[] =
    u"An instance of %s with the name %s is destroyed while it's refcount is not 0!";
inline constexpr char16_t SAssignError[] = u"Cannot assign a %s to a %s";

enum TKvAutoDestroy : uint8_t { radComputed,
                                radFalse,
                                radTrue };
enum TKvObjectOwnership : uint8_t { ooReference,
                                    ooOwned };

class IKvObject : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0417F540-9CCC-4DE6-B2C4-1063D0508346}");
  // The object behind the interface.
  virtual TObject* Implementor() = 0;
};

class IKvObjectFreeNotificationEvent : public virtual IKvObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{BBECB66F-1397-4FFA-AFE5-C7BD63A1EAC6}");
  virtual void OnObjectDestroyed(TObject* AObject) = 0;
};

// Interface parameters are borrowed: the callee adds a reference if it keeps one.
class IKvObjectEx : public virtual IKvObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{66D757F3-6274-47EC-95A9-39B144271EA9}");
  virtual void RemoveNotification(TObject* AValue) = 0;
  virtual void FreeNotificationEx(IKvObjectFreeNotificationEvent* AObject) = 0;
  virtual void RemoveFreeNotificationEx(IKvObject* AObject) = 0;
};

class IKvComponent : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9BA338F4-38EC-4174-9B8B-6D6B6A9BA328}");
  virtual bool GetAutoDestroy() = 0;
  virtual void SetAutoDestroy(bool AValue) = 0;
  virtual TComponent* _GetOwner() = 0;
};

class IKvObjectAdapter : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6C25403A-FB3F-4F23-87AC-8DD56330109B}");
  virtual TObject* GetObject() = 0;
  virtual TKvObjectOwnership GetOwnership() = 0;
};

// The interfaces are described once, here, so that values and members of
// their types work in every library.
void KvDescribeType(TKvTypeTag<IKvObject>, TRttiBuilder<IKvObject>& B);
void KvDescribeType(TKvTypeTag<IKvObjectFreeNotificationEvent>, TRttiBuilder<IKvObjectFreeNotificationEvent>& B);
void KvDescribeType(TKvTypeTag<IKvObjectEx>, TRttiBuilder<IKvObjectEx>& B);
void KvDescribeType(TKvTypeTag<IKvComponent>, TRttiBuilder<IKvComponent>& B);
void KvDescribeType(TKvTypeTag<IKvObjectAdapter>, TRttiBuilder<IKvObjectAdapter>& B);

// The typed adapter interface has no identity of its own: reach it through
// the adapter object (or dynamic_cast from its IKvObject).
template <class T>
class IKvObjectAdapterOf : public virtual IInterface {
 public:
  virtual T* GetObject() = 0;
};

// ---------------------------------------------------------------------------

// A base object that its owner frees, or that frees itself at its last
// interface release. Create it with New<T>: the count is 1 while it is built
// and drops to 0 in AfterConstruction. Undecided objects become
// reference-managed at their first interface reference; SetAutoDestroy(false)
// before that keeps them owner-managed for good. Freeing an object that
// still has references raises and leaves it alive (and marked as being
// destroyed, so later releases do not free it).
class TKvObject : public TObject, public virtual IKvObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvObject, TObject)
  TKvObject() = default;

  Integer RefCount() const { return FRefCount.load(std::memory_order_acquire); }
  bool AutoDestroy() { return GetAutoDestroy(); }
  virtual bool GetAutoDestroy();
  void SetAutoDestroy(bool AValue);

  void AfterConstruction() override;
  void BeforeDestruction() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;
  TObject* Implementor() override { return this; }

 protected:
  TKvAutoDestroy GetAutoDestroyState() const { return FAutoDestroy.load(std::memory_order_relaxed); }
  void SetAutoDestroyState(TKvAutoDestroy AValue) { FAutoDestroy.store(AValue, std::memory_order_relaxed); }
  // What AfterConstruction does to the count, without its interlocked
  // step: for objects that no other thread can reach yet (builders of
  // large trees, where that step costs more than the rest of the object).
  void DropConstructionCount() {
    FRefCount.store(FRefCount.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  }

 private:
  friend class TKvObjectEx;
  std::atomic<int32_t> FRefCount{1};
  std::atomic<TKvAutoDestroy> FAutoDestroy{radComputed};
  std::atomic<bool> FDestroying{false};
};

// TKvObject with two-way free notification and the assign protocol. The
// notification list is not locked: linked objects are used from one thread.
class TKvObjectEx : public TKvObject,
                    public virtual IKvObjectFreeNotificationEvent,
                    public virtual IKvObjectEx {
 public:
  KV_CLASS_OUT_OF_LINE(TKvObjectEx, TKvObject)
  TKvObjectEx() = default;
  ~TKvObjectEx() override;

  // Called when a linked peer is destroyed; descendants drop their
  // references to it.
  void OnObjectDestroyed(TObject* AObject) override;
  virtual void AssignTo(TKvObjectEx* ADest);
  virtual void DefineProperties(TFiler* AFiler);
  // ASource->AssignTo(this); EConvertError when nil or when nobody copies.
  virtual void Assign(TKvObjectEx* ASource);

  // Two-way link: each side hears of the other's destruction once.
  void FreeNotification(TKvObjectEx* AObject);
  void FreeNotificationEx(IKvObjectFreeNotificationEvent* AObject) override;
  // This side only.
  void RemoveNotification(TObject* AValue) override;
  void RemoveFreeNotification(TKvObjectEx* AObject);
  void RemoveFreeNotificationEx(IKvObject* AObject) override;

  virtual TPersistent* GetOwner();
  virtual String GetNamePath();

  // Tells the peers, the later-linked first, before the object goes.
  void BeforeDestruction() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  TObject* Implementor() override { return this; }

  // The peers, for inspection; nil while there are none.
  const std::vector<TObject*>* FreeNotifies() const { return FFreeNotifies; }

 protected:
  [[noreturn]] void AssignError(TKvObjectEx* ASource);

 private:
  void NotifyPeers();
  std::vector<TObject*>* FFreeNotifies = nullptr;
};

// A component with the reference counting of TKvObject. One with an owner
// stays owner-managed unless AutoDestroy is set; one without becomes
// reference-managed at its first interface reference. When its owner frees
// it while references remain, its check raises, it leaves the owner alive and
// its last release frees it. Releases during its destruction never free it
// again.
class TKvComponent : public TComponent, public virtual IKvComponent, public virtual IKvObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvComponent, TComponent)
  explicit TKvComponent(TComponent* AOwner);
  ~TKvComponent() override;

  Integer RefCount() const { return FRefCount.load(std::memory_order_acquire); }
  bool AutoDestroy() { return GetAutoDestroy(); }
  bool GetAutoDestroy() override;
  void SetAutoDestroy(bool AValue) override;
  TComponent* _GetOwner() override { return Owner(); }

  void AfterConstruction() override;
  void BeforeDestruction() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;
  TObject* Implementor() override { return this; }

  // Two-way binding of AProperty with ABindToObj's ABindToProperty; fires on
  // NotifyBindings.
  void Bind(const String& AProperty, TObject* ABindToObj, const String& ABindToProperty,
            TBindings::TCreateOptions ACreateOptions = {});
  // Binding with a control: a link carries the control's value to AProperty,
  // a binding carries AProperty to the control. The control's observers must
  // take the control-value observer.
  void Bind(const String& AProperty, TComponent* ABindToCtrl, TBindings::TCreateOptions ACreateOptions = {});
  void NotifyBindings(const String& APropertyName);
  void ClearBindings();
  Integer BindingCount() const { return static_cast<Integer>(FBindings.size()); }

 private:
  std::atomic<int32_t> FRefCount{1};
  std::atomic<TKvAutoDestroy> FAutoDestroy{radComputed};
  // Set once BeforeDestruction has passed its check.
  std::atomic<bool> FDestroying{false};
  std::vector<TBindingExpression*> FBindings;  // not owned: the engine frees them
};

// A stand-alone two-way link list, safe across threads, that calls an event
// when a linked peer goes away. Lock order: this list, then the peer's.
// Linked objects are destroyed from one thread.
using TKvFreeNotifiesOnNotify = std::function<void(TObject* AObjectToBeDestroyed)>;

class TKvFreeNotifies : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvFreeNotifies, TObject)
  // AOwner is the object the event belongs to: peers receive it when this
  // list goes.
  TKvFreeNotifies(TObject* AOwner, TKvFreeNotifiesOnNotify AOnObjectDestroyedProc);
  template <class T>
  TKvFreeNotifies(T* AOwner, void (T::*AMethod)(TObject*))
      : TKvFreeNotifies(AOwner, [AOwner, AMethod](TObject* AObject) { (AOwner->*AMethod)(AObject); }) {}

  void Add(TKvFreeNotifies* AFreeNotifies);
  void Remove(TKvFreeNotifies* AFreeNotifies);
  TObject* Owner() const { return FOwner; }
  Integer Count();
  void BeforeDestruction() override;

 private:
  TKvFreeNotifiesOnNotify FOnObjectDestroyedProc;
  std::recursive_mutex FLock;
  std::vector<TKvFreeNotifies*> FList;
  TObject* FOwner;
};

// Gives a plain object a reference-counted interface.
class TKvObjectAdapter : public TInterfacedObject, public virtual IKvObjectAdapter, public virtual IKvObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvObjectAdapter, TInterfacedObject)
  TKvObjectAdapter(TObject* AObject, TKvObjectOwnership AOwnership);
  ~TKvObjectAdapter() override;

  TObject* Obj() { return GetObject(); }
  TKvObjectOwnership ObjectOwnership() { return GetOwnership(); }
  void SetObjectOwnership(TKvObjectOwnership AValue) { FOwnership = AValue; }

  TObject* GetObject() override { return FObject; }
  TKvObjectOwnership GetOwnership() override { return FOwnership; }
  TObject* Implementor() override { return FObject; }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;

 private:
  TObject* FObject;
  TKvObjectOwnership FOwnership;
};

// The typed adapter: always owns its object.
template <class T>
class TKvObjectAdapterOf : public TInterfacedObject,
                           public virtual IKvObjectAdapterOf<T>,
                           public virtual IKvObject {
 public:
  KV_GENERIC_CLASS(TKvObjectAdapterOf, TInterfacedObject, u"uKvClasses",
                   u"TKvObjectAdapter<" + RtlTypeArgName<T>() + u">")
  explicit TKvObjectAdapterOf(T* AObject) : FObject(AObject) {}
  ~TKvObjectAdapterOf() override { KvFreeOnRelease(std::exchange(FObject, nullptr)); }

  T* GetObject() override { return FObject; }
  TObject* Implementor() override { return FObject; }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvObject>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }

 protected:
  T* FObject;
};

// A named base over the class library's reference-counted object.
class TKvInterfacedObject : public TInterfacedObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvInterfacedObject, TInterfacedObject)
};

}  // namespace Korvane
