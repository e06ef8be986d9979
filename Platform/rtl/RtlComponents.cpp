#include "RtlComponents.h"

#include <algorithm>
#include <mutex>

#include "RtlExceptions.h"
#include "RtlFormat.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TPersistent, u"System.Classes")
KV_CLASS_REFERENCE_DEFINITION(TComponent, u"System.Classes")
KV_CLASS_REFERENCE_DEFINITION(TBindingExpression, u"System.Bindings.Expression")
KV_CLASS_REFERENCE_DEFINITION(TLinkControlToProperty, u"Data.Bind.Components")

// ---------------------------------------------------------------------------
// TPersistent

void TPersistent::Assign(TPersistent* ASource) {
  if (ASource) {
    ASource->AssignTo(this);
    return;
  }
  AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* ADest) { ADest->AssignError(this); }

void TPersistent::AssignError(TPersistent* ASource) {
  String LSourceName = ASource ? ASource->ClassName() : String(u"nil");
  throw EConvertError(Format(u"Cannot assign a %s to a %s", {LSourceName, ClassName()}));
}

void TPersistent::DefineProperties(TFiler*) {}

TPersistent* TPersistent::GetOwner() { return nullptr; }

String TPersistent::GetNamePath() {
  String r = ClassName();
  if (TPersistent* LOwner = GetOwner()) {
    String LPath = LOwner->GetNamePath();
    if (!LPath.empty()) r = LPath + u"." + r;
  }
  return r;
}

// ---------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  // Peers hear of the destruction; each removes itself from our list.
  while (!FFreeNotifies.empty()) {
    TComponent* LPeer = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    LPeer->RemoveNotification(this);
    LPeer->Notification(this, opRemove);
  }
  try {
    DestroyComponents();
  } catch (...) {
    KvHandleReleaseException();
  }
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::BeforeDestruction() {
  if (!FComponentState.Contains(csDestroying)) Destroying();
}

void TComponent::Destroying() {
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::SetName(const String& AName) { FName = AName; }

TComponent* TComponent::Components(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= ComponentCount())
    throw EListError(Format(u"List index out of bounds (%d)", {AIndex}));
  return FComponents[static_cast<size_t>(AIndex)];
}

Integer TComponent::ComponentIndex() const {
  if (!FOwner) return -1;
  auto it = std::find(FOwner->FComponents.begin(), FOwner->FComponents.end(), this);
  return it == FOwner->FComponents.end() ? -1 : static_cast<Integer>(it - FOwner->FComponents.begin());
}

void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent) {
  AComponent->FOwner = nullptr;
  auto it = std::find(FComponents.begin(), FComponents.end(), AComponent);
  if (it != FComponents.end()) FComponents.erase(it);
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  Insert(AComponent);
  if (FComponentState.Contains(csDesigning)) AComponent->SetDesigning(true);
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  Notification(AComponent, opRemove);
  Remove(AComponent);
}

void TComponent::DestroyComponents() {
  // Each component goes through its own destruction protocol. One whose
  // BeforeDestruction raises has left the list already and stays alive; the
  // others are freed all the same.
  std::exception_ptr LFirst;
  while (!FComponents.empty()) {
    TComponent* LInstance = FComponents.back();
    Remove(LInstance);
    LInstance->Destroying();
    try {
      LInstance->BeforeDestruction();
    } catch (...) {
      if (!LFirst)
        LFirst = std::current_exception();
      else
        KvHandleReleaseException();
      continue;
    }
    delete LInstance;
  }
  if (LFirst) std::rethrow_exception(LFirst);
}

void TComponent::Loading() { FComponentState.Include(csLoading); }

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

void TComponent::SetDesigning(bool ADesigning, bool ASetChildren) {
  if (ADesigning)
    FComponentState.Include(csDesigning);
  else
    FComponentState.Exclude(csDesigning);
  if (ASetChildren)
    for (TComponent* c : FComponents) c->SetDesigning(ADesigning, true);
}

void TComponent::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent) RemoveNotification(AComponent);
  // A component may free others from its Notification: index from the end.
  for (size_t i = FComponents.size(); i-- > 0;) {
    if (i >= FComponents.size()) continue;
    FComponents[i]->Notification(AComponent, AOperation);
  }
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(AComponent);
    AComponent->FreeNotification(this);
  }
  FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveNotification(TComponent* AComponent) {
  auto it = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent);
  if (it != FFreeNotifies.end()) FFreeNotifies.erase(it);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  RemoveNotification(AComponent);
  AComponent->RemoveNotification(this);
}

TObservers* TComponent::Observers() {
  if (!FObservers) FObservers = std::make_unique<TObservers>();
  return FObservers.get();
}

String TComponent::GetNamePath() { return FName; }

HRESULT TComponent::QueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IInterface::IID) {
    *AObj = static_cast<IInterface*>(this);
    return S_OK;
  }
  *AObj = nullptr;
  return E_NOINTERFACE;
}

// ---------------------------------------------------------------------------
// Property table

// ---------------------------------------------------------------------------
// Binding expressions and the engine

TBindingExpression::TBindingExpression(std::vector<TBindScope> AInputScopes, String AInputExpression,
                                       std::vector<TBindScope> AOutputScopes, String AOutputExpression,
                                       bool ANotifyOutput)
    : FInputScopes(std::move(AInputScopes)),
      FInputExpression(std::move(AInputExpression)),
      FOutputScopes(std::move(AOutputScopes)),
      FOutputExpression(std::move(AOutputExpression)),
      FNotifyOutput(ANotifyOutput) {}

TBindingExpression::TResolved TBindingExpression::Resolve(const std::vector<TBindScope>& AScopes,
                                                          const String& AExpression) {
  String LExpr = Trim(AExpression);
  size_t LDot = LExpr.find(u'.');
  if (LDot == String::npos || LDot == 0 || LDot + 1 >= LExpr.size())
    throw EEvaluatorError(Format(u"Invalid binding expression: %s", {LExpr}));
  StringView LScope = StringView(LExpr).substr(0, LDot);
  for (const TBindScope& s : AScopes)
    if (SameText(s.Name, LScope)) return {s.Object, LExpr.substr(LDot + 1)};
  throw EEvaluatorError(Format(u"Unknown scope in binding expression: %s", {LExpr}));
}

bool TBindingExpression::DependsOn(TObject* AObject, StringView APropertyName) const {
  TResolved LIn = Resolve(FInputScopes, FInputExpression);
  return LIn.Object == AObject && (APropertyName.empty() || SameText(LIn.Property, APropertyName));
}

TObject* TBindingExpression::OutputObject() const { return Resolve(FOutputScopes, FOutputExpression).Object; }

String TBindingExpression::OutputProperty() const { return Resolve(FOutputScopes, FOutputExpression).Property; }

void TBindingExpression::Evaluate() {
  TResolved LIn = Resolve(FInputScopes, FInputExpression);
  TResolved LOut = Resolve(FOutputScopes, FOutputExpression);
  if (!LIn.Object || !LOut.Object) throw EEvaluatorError(u"A binding scope has no object");
  // Properties are the described ones of the objects' classes.
  TRttiContext LContext;
  const TRttiProperty* LGet = LContext.GetType(LIn.Object->ClassType())->GetProperty(LIn.Property);
  if (!LGet || !LGet->IsReadable())
    throw EEvaluatorError(Format(u"%s has no readable property %s", {LIn.Object->ClassName(), LIn.Property}));
  const TRttiProperty* LSet = LContext.GetType(LOut.Object->ClassType())->GetProperty(LOut.Property);
  if (!LSet || !LSet->IsWritable())
    throw EEvaluatorError(Format(u"%s has no writable property %s", {LOut.Object->ClassName(), LOut.Property}));
  TValue LValue = LGet->GetValue(LIn.Object);
  TValue LTarget;
  // What a value cast does not cover (a number to text) goes as Variant converts it.
  if (!LValue.TryCast(LSet->PropertyType(), LTarget) &&
      !TValue::FromVariant(LValue.AsVariant()).TryCast(LSet->PropertyType(), LTarget))
    throw EEvaluatorError(Format(u"%s cannot be written to %s.%s",
                                 {LValue.ToString(), LOut.Object->ClassName(), LOut.Property}));
  LSet->SetValue(LOut.Object, LTarget);
  if (FNotifyOutput) TBindings::Notify(LOut.Object, LOut.Property);
}

namespace {

struct TBindingEngine {
  std::recursive_mutex Lock;
  std::vector<TBindingExpression*> Bindings;
};

TBindingEngine& BindingEngine() {
  static TBindingEngine LEngine;
  return LEngine;
}

struct TWritten {
  TObject* Object;
  String Property;
};
// The properties written by the notification in progress on this thread.
thread_local std::vector<TWritten>* GWritten = nullptr;

}  // namespace

TBindingExpression* TBindings::CreateManagedBinding(const std::vector<TBindScope>& AInputScopes,
                                                    const String& AInputExpression,
                                                    const std::vector<TBindScope>& AOutputScopes,
                                                    const String& AOutputExpression, TValueRefConverter*,
                                                    TBindingManager*, TCreateOptions ACreateOptions) {
  auto* LBinding = New<TBindingExpression>(AInputScopes, AInputExpression, AOutputScopes, AOutputExpression,
                                           ACreateOptions.Contains(coNotifyOutput));
  TBindingEngine& e = BindingEngine();
  {
    std::lock_guard LGuard(e.Lock);
    e.Bindings.push_back(LBinding);
  }
  if (ACreateOptions.Contains(coEvaluate)) LBinding->Evaluate();
  return LBinding;
}

void TBindings::Notify(TObject* AObject, const String& APropertyName, TBindingManager*) {
  if (!AObject) return;
  TBindingEngine& e = BindingEngine();
  std::lock_guard LGuard(e.Lock);
  std::vector<TWritten> LWritten;
  bool LOuter = GWritten == nullptr;
  if (LOuter) GWritten = &LWritten;
  struct TRestore {
    bool Outer;
    ~TRestore() {
      if (Outer) GWritten = nullptr;
    }
  } LRestore{LOuter};
  GWritten->push_back({AObject, APropertyName});
  // A setter may add or remove bindings: work on a snapshot and skip those
  // removed meanwhile.
  std::vector<TBindingExpression*> LSnapshot = e.Bindings;
  for (TBindingExpression* b : LSnapshot) {
    if (std::find(e.Bindings.begin(), e.Bindings.end(), b) == e.Bindings.end()) continue;
    if (!b->DependsOn(AObject, APropertyName)) continue;
    TObject* LOutObj = b->OutputObject();
    String LOutProp = b->OutputProperty();
    bool LDone = std::any_of(GWritten->begin(), GWritten->end(), [&](const TWritten& w) {
      return w.Object == LOutObj && (w.Property.empty() || SameText(w.Property, LOutProp));
    });
    if (LDone) continue;
    GWritten->push_back({LOutObj, LOutProp});
    b->Evaluate();
  }
}

void TBindings::RemoveBinding(TBindingExpression* ABinding, TBindingManager*) {
  if (!ABinding) return;
  TBindingEngine& e = BindingEngine();
  {
    std::lock_guard LGuard(e.Lock);
    auto it = std::find(e.Bindings.begin(), e.Bindings.end(), ABinding);
    if (it == e.Bindings.end()) return;
    e.Bindings.erase(it);
  }
  ABinding->Free();
}

Integer TBindings::BindingCount() {
  TBindingEngine& e = BindingEngine();
  std::lock_guard LGuard(e.Lock);
  return static_cast<Integer>(e.Bindings.size());
}

// ---------------------------------------------------------------------------
// TLinkControlToProperty

TLinkControlToProperty::~TLinkControlToProperty() { SetActive(false); }

String TLinkControlToProperty::ControlMember() const {
  return FControl ? FControl->Observers()->ControlValueMember : String();
}

void TLinkControlToProperty::Reactivate(bool AWasActive) {
  // A link that lost a part stays inactive.
  if (AWasActive && FControl && FComponent && !FComponentProperty.empty()) SetActive(true);
}

void TLinkControlToProperty::SetControl(TComponent* AControl) {
  if (AControl == FControl) return;
  bool LActive = Active();
  SetActive(false);
  if (FControl) FControl->RemoveFreeNotification(this);
  FControl = AControl;
  if (FControl) FControl->FreeNotification(this);
  Reactivate(LActive);
}

void TLinkControlToProperty::SetComponent(TComponent* AComponent) {
  if (AComponent == FComponent) return;
  bool LActive = Active();
  SetActive(false);
  if (FComponent && FComponent != Owner()) FComponent->RemoveFreeNotification(this);
  FComponent = AComponent;
  if (FComponent && FComponent != Owner()) FComponent->FreeNotification(this);
  Reactivate(LActive);
}

void TLinkControlToProperty::SetComponentProperty(const String& AProperty) {
  bool LActive = Active();
  SetActive(false);
  FComponentProperty = AProperty;
  Reactivate(LActive);
}

void TLinkControlToProperty::SetActive(bool AActive) {
  if (AActive == Active()) return;
  if (!AActive) {
    TBindingExpression* LBinding = std::exchange(FBinding, nullptr);
    TBindings::RemoveBinding(LBinding);
    return;
  }
  if (!FControl || !FComponent || FComponentProperty.empty())
    throw EBindCompError(u"The link needs a control, a component and a component property");
  if (!FControl->Observers()->CanObserve(TObserverMapping::ControlValueID) || ControlMember().empty())
    throw EBindCompError(Format(u"%s does not support the control value observer", {FControl->ClassName()}));
  FBinding = TBindings::CreateManagedBinding({{FControl, u"src"}}, u"src." + ControlMember(), {{FComponent, u"dst"}},
                                             u"dst." + FComponentProperty, nullptr, nullptr, {});
}

void TLinkControlToProperty::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  if (AComponent == FControl || AComponent == FComponent) {
    SetActive(false);
    if (AComponent == FControl) FControl = nullptr;
    if (AComponent == FComponent) FComponent = nullptr;
  }
}

KV_EXCEPTION_DEFINITION(EEvaluatorError, u"System.Bindings.EvalProtocol")
KV_EXCEPTION_DEFINITION(EBindCompError, u"Data.Bind.Components")

}  // namespace Korvane
