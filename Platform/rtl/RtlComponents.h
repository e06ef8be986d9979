// Persistent objects, components and the property-binding engine of the
// class library.
#pragma once

#include <memory>
#include <vector>

#include "RtlClasses.h"
#include "RtlRtti.h"  // class references answer their descriptions
#include "RtlExceptions.h"
#include "RtlVariant.h"

namespace Korvane {

class TFiler;

// A set over an enumeration with fewer than 64 values.
template <class E>
class TSmallSet {
 public:
  constexpr TSmallSet() = default;
  constexpr TSmallSet(std::initializer_list<E> AItems) {
    for (E e : AItems) Include(e);
  }
  constexpr bool Contains(E AItem) const { return (FBits & Bit(AItem)) != 0; }
  constexpr void Include(E AItem) { FBits |= Bit(AItem); }
  constexpr void Exclude(E AItem) { FBits &= ~Bit(AItem); }
  constexpr bool IsEmpty() const { return FBits == 0; }
  friend constexpr bool operator==(TSmallSet A, TSmallSet B) { return A.FBits == B.FBits; }

 private:
  static constexpr uint64_t Bit(E AItem) { return uint64_t(1) << static_cast<unsigned>(AItem); }
  uint64_t FBits = 0;
};

// Objects that can copy themselves from one another.
class TPersistent : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TPersistent, TObject)

  // ASource->AssignTo(this); a nil source or a pair that cannot copy raises
  // EConvertError "Cannot assign a %s to a %s".
  virtual void Assign(TPersistent* ASource);
  virtual String GetNamePath();

 protected:
  virtual void AssignTo(TPersistent* ADest);
  [[noreturn]] void AssignError(TPersistent* ASource);
  virtual void DefineProperties(TFiler* AFiler);
  virtual TPersistent* GetOwner();
};

enum TOperation { opInsert,
                  opRemove };

enum TComponentStateItem {
  csLoading,
  csReading,
  csWriting,
  csDestroying,
  csDesigning,
  csAncestor,
  csUpdating,
  csFixups,
  csFreeNotification,
  csInline,
  csDesignInstance
};
using TComponentState = TSmallSet<TComponentStateItem>;

// The observers of a component. A control says which observers it takes and
// which of its members carries its value.
class TObservers {
 public:
  std::function<bool(Integer AID)> OnCanObserve;
  // The control member that holds its value ("Text", "Checked" ...).
  String ControlValueMember;
  bool CanObserve(Integer AID) const { return OnCanObserve && OnCanObserve(AID); }
};

struct TObserverMapping {
  static constexpr Integer EditLinkID = 1;
  static constexpr Integer EditGridLinkID = 2;
  static constexpr Integer PositionLinkID = 3;
  static constexpr Integer ControlValueID = 4;
};

// A component: an owner frees the components it owns; peers that asked for
// free notification hear of its destruction through Notification(opRemove).
// Its interface methods are not counted (a component is freed by its owner).
class TComponent : public TPersistent, public virtual IInterface {
 public:
  KV_CLASS_OUT_OF_LINE(TComponent, TPersistent)
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  TComponent* Owner() const { return FOwner; }
  const String& Name() const { return FName; }
  virtual void SetName(const String& AName);
  Integer ComponentCount() const { return static_cast<Integer>(FComponents.size()); }
  TComponent* Components(Integer AIndex) const;
  // Position in the owner's list, -1 without owner.
  Integer ComponentIndex() const;
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  // Frees the owned components, the last first, each through its
  // BeforeDestruction. A component whose BeforeDestruction raises leaves the
  // list without being freed; the others are freed, then the first such
  // exception is raised again (the destructor hands it to the
  // release-exception handler, as it does any further ones).
  void DestroyComponents();

  const TComponentState& ComponentState() const { return FComponentState; }
  // Loading: set while the component's state is read; Loaded ends it.
  virtual void Loading();
  virtual void Loaded();
  void SetDesigning(bool ADesigning, bool ASetChildren = true);
  // Marks this component and the owned ones as being destroyed.
  void Destroying();

  // Two-way: each side hears of the other's destruction.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  TObservers* Observers();

  String GetNamePath() override;
  void BeforeDestruction() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

 protected:
  // Called on the owner for insertion and removal of its components and on
  // free-notification peers; passed on to the owned components.
  virtual void Notification(TComponent* AComponent, TOperation AOperation);
  TPersistent* GetOwner() override { return FOwner; }
  TComponentState FComponentState;

 private:
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);
  void RemoveNotification(TComponent* AComponent);

  TComponent* FOwner = nullptr;
  String FName;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  std::unique_ptr<TObservers> FObservers;
};

// ---------------------------------------------------------------------------
// Property bindings.
//
// A binding reads an input expression "scope.Property" and writes the value
// to an output expression of the same form, when the engine is told that the
// input property changed (TBindings::Notify). Properties are the described
// properties of the objects' classes (RtlRtti.h), found by name without
// regard to ASCII case; a value is cast to the output property's type, or
// converted as Variant converts it.

// An object made available to expressions under a name ("src", "dst").
struct TBindScope {
  TObject* Object = nullptr;
  String Name;
};

class TBindingExpression : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TBindingExpression, TObject)
  TBindingExpression(std::vector<TBindScope> AInputScopes, String AInputExpression,
                     std::vector<TBindScope> AOutputScopes, String AOutputExpression, bool ANotifyOutput);

  const String& InputExpression() const { return FInputExpression; }
  const String& OutputExpression() const { return FOutputExpression; }
  // Whether a change of AObject's APropertyName (empty: any) feeds this binding.
  bool DependsOn(TObject* AObject, StringView APropertyName) const;
  // Reads the input and writes the output. EEvaluatorError for an unknown
  // scope or property.
  void Evaluate();
  // The object and property the output expression writes.
  TObject* OutputObject() const;
  String OutputProperty() const;

 private:
  struct TResolved {
    TObject* Object = nullptr;
    String Property;
  };
  static TResolved Resolve(const std::vector<TBindScope>& AScopes, const String& AExpression);
  std::vector<TBindScope> FInputScopes;
  String FInputExpression;
  std::vector<TBindScope> FOutputScopes;
  String FOutputExpression;
  bool FNotifyOutput;
};

class TBindingManager;
class TValueRefConverter;

class TBindings {
 public:
  enum TCreateOption { coNotifyOutput,
                       coEvaluate };
  using TCreateOptions = TSmallSet<TCreateOption>;

  // A binding owned by the engine until RemoveBinding. With coEvaluate it is
  // evaluated at once; with coNotifyOutput, writing its output notifies the
  // output property in turn.
  static TBindingExpression* CreateManagedBinding(const std::vector<TBindScope>& AInputScopes,
                                                  const String& AInputExpression,
                                                  const std::vector<TBindScope>& AOutputScopes,
                                                  const String& AOutputExpression,
                                                  TValueRefConverter* AOutputConverter, TBindingManager* AManager,
                                                  TCreateOptions ACreateOptions);
  // Evaluates the bindings fed by AObject's APropertyName (empty: all of
  // AObject's). Within one notification a property that has been written
  // already is not written again, so two-way pairs do not ping-pong.
  static void Notify(TObject* AObject, const String& APropertyName = String(), TBindingManager* AManager = nullptr);
  // Frees the binding; nil and unknown bindings are ignored.
  static void RemoveBinding(TBindingExpression* ABinding, TBindingManager* AManager = nullptr);
  static Integer BindingCount();
};

KV_DECLARE_EXCEPTION_OUT_OF_LINE(EEvaluatorError, Exception)

// Carries a control's value to a property of a component: while active it
// keeps a binding from the control's value member (as its observers report
// it) to Component.ComponentProperty.
class TLinkControlToProperty : public TComponent {
 public:
  KV_CLASS_OUT_OF_LINE(TLinkControlToProperty, TComponent)
  explicit TLinkControlToProperty(TComponent* AOwner) : TComponent(AOwner) {}
  ~TLinkControlToProperty() override;

  TComponent* Control() const { return FControl; }
  void SetControl(TComponent* AControl);
  bool Track() const { return FTrack; }
  void SetTrack(bool ATrack) { FTrack = ATrack; }
  TComponent* Component() const { return FComponent; }
  void SetComponent(TComponent* AComponent);
  const String& ComponentProperty() const { return FComponentProperty; }
  void SetComponentProperty(const String& AProperty);
  bool Active() const { return FBinding != nullptr; }
  // Activation needs a control whose observers take the control-value
  // observer and a component; EBindCompError otherwise.
  void SetActive(bool AActive);
  // The control member the link reads.
  String ControlMember() const;

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  void Reactivate(bool AWasActive);
  TComponent* FControl = nullptr;
  TComponent* FComponent = nullptr;
  String FComponentProperty;
  bool FTrack = false;
  TBindingExpression* FBinding = nullptr;
};

KV_DECLARE_EXCEPTION_OUT_OF_LINE(EBindCompError, Exception)

}  // namespace Korvane
