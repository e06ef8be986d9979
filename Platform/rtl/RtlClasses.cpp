#include "RtlClasses.h"

#include <cstdio>
#include <new>

#include "RtlExceptions.h"
#include "RtlFormat.h"
#include "RtlRtti.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TInterfacedObject, u"System")

String TClassInfo::QualifiedClassName() const {
  String r(FUnitName);
  if (!r.empty()) r += u'.';
  r += FClassName;
  return r;
}

namespace {
struct TObjectClassInfo : TClassInfo {
  TObjectClassInfo() : TClassInfo(u"TObject", nullptr, u"System") { FDescribe = &KvRtti::ClassDescription<TObject>; }
};
}  // namespace

TClass TObject::StaticClass() {
  static const TObjectClassInfo LInfo;
  return &LInfo;
}

void KvAfterConstruction(TObject* AObject) {
  try {
    AObject->AfterConstruction();
  } catch (...) {
    delete AObject;
    throw;
  }
}

void TObject::Free() {
  BeforeDestruction();
  delete this;
}

String TGUID::ToString() const {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3, D4[0], D4[1],
                D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
  return AsciiToString(buf);
}

void RtlRaiseNotCreatable(TClass AClass) {
  throw EInvalidOperation(Format(u"Cannot create an instance of %s", {AClass->ClassName()}));
}

void RtlRaiseNotDescendant(TClass AClass, TClass ARoot) {
  throw EInvalidOperation(Format(u"%s is not a descendant of %s",
                                 {AClass ? AClass->ClassName() : String(u"nil"), ARoot->ClassName()}));
}

TObject* TClassInfo::CreateInstance() const { RtlRaiseNotCreatable(this); }

TKvDataClassInfo::TKvDataClassInfo(const TKvClassData& AData, TClass AParent, String AName)
    : TKvDataClassName{std::move(AName)},
      TClassInfo(AData.TypeArg ? FBuiltName.c_str() : AData.ClassName, AParent, AData.UnitName) {
  FDescribe = &KvRtti::DescribeDataClass;
  FData = &AData;
}

TKvConstructorFn TKvDataClassInfo::FindConstructor(const std::type_info& AKey) const {
  return FData->FindConstructor ? FData->FindConstructor(*FData, AKey) : nullptr;
}

TClass KvMakeDataClass(TKvDataClassSlot& ASlot, const TKvClassData& AData) {
  // The parent first, outside the lock: its own reference may be data too.
  // The parent and a generic instance's name first, outside the lock: they
  // may need references that are data too.
  const TClass LParent = AData.Parent();
  String LName = AData.TypeArg ? KvGenericName(AData.ClassName, {AData.TypeArg()}) : String();
  static std::mutex LLock;
  std::lock_guard<std::mutex> g(LLock);
  if (TClass c = ASlot.Info.load(std::memory_order_acquire)) return c;
  TClass c = new (ASlot.Storage) TKvDataClassInfo(AData, LParent, std::move(LName));
  ASlot.Info.store(c, std::memory_order_release);
  return c;
}

TComponent* TClassInfo::CreateInstance(TComponent*) const { RtlRaiseNotCreatable(this); }

HRESULT TInterfacedObject::QueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IInterface::IID) {
    _AddRef();
    *AObj = static_cast<IInterface*>(this);
    return S_OK;
  }
  *AObj = nullptr;
  return E_NOINTERFACE;
}

int32_t TInterfacedObject::_AddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

int32_t TInterfacedObject::_Release() {
  int32_t LCount = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (LCount == 0) KvFreeOnRelease(this);
  return LCount;
}

void TInterfacedObject::AfterConstruction() { FRefCount.fetch_sub(1, std::memory_order_release); }

void TInterfacedObject::BeforeDestruction() {
  if (FRefCount.load(std::memory_order_acquire) != 0) throw EInvalidPointer(u"Invalid pointer operation");
}

}  // namespace Korvane
