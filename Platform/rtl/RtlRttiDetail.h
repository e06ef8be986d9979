// Implementation details of RtlRtti.h, which includes this header; include
// RtlRtti.h (or Rtl.h), not this.
#pragma once

#ifndef KV_RTTI_PUBLIC_API
#error "include RtlRtti.h"
#endif

namespace Korvane {

// ---------------------------------------------------------------------------
// Implementation details used by the templates above and in RtlRtti.cpp

struct TKvRttiAccess {
  template <class X>
  static X* Make(TTypeKind AKind, const TKvTypeOps* AOps) {
    X* t = new X();
    t->FKind = AKind;
    t->FOps = AOps;
    return t;
  }
  static void SetNames(TRttiType* AType, StringView AUnit, StringView AName, bool APublic = true);
  static void SetOrdinal(TRttiOrdinalType* AType, TOrdType AOrd, uint8_t ASize, bool AUnsigned, Int64 AMin, Int64 AMax,
                         bool AIsBool = false);
  static void SetFloat(TRttiFloatType* AType, TFloatType AFloat) { AType->FFloatType = AFloat; }
  static void SetEnumNames(TRttiEnumerationType* AType, std::vector<String> ANames) {
    AType->FNames = std::move(ANames);
    AType->FMinValue = 0;
    AType->FMaxValue = static_cast<Int64>(AType->FNames.size()) - 1;
    AType->IndexNames();
  }
  static void SetCodePage(TRttiStringType* AType, Word ACodePage) { AType->FCodePage = ACodePage; }
  static void SetElement(TRttiSetType* AType, TTypeInfoThunk AElement) { AType->FElement = AElement; }
  static void SetArray(TRttiArrayType* AType, TTypeInfoThunk AElement, std::vector<TKvArrayDimension> ADims);
  static void SetDynArray(TRttiDynamicArrayType* AType, TTypeInfoThunk AElement, const TKvDynArrayOps* AOps) {
    AType->FElement = AElement;
    AType->FArrayOps = AOps;
  }
  static void SetInvokable(TRttiInvokableType* AType, TTypeInfoThunk AReturn, TKvInvokeFunc AInvoke) {
    AType->FReturn = AReturn;
    AType->FInvoke = AInvoke;
  }
  static void SetInterface(TRttiInterfaceType* AType, const TGUID& AGUID, IInterface* (*AToInterface)(void*)) {
    AType->FGUID = AGUID;
    AType->FToInterface = AToInterface;
  }
  static void SetManaged(TRttiType* AType, bool AManaged) { AType->FManaged = AManaged; }
  static void SetReferred(TRttiPointerType* AType, TTypeInfoThunk AReferred) { AType->FReferred = AReferred; }
  static void SetInstanceOf(TRttiClassRefType* AType, TTypeInfoThunk AInstance) { AType->FInstance = AInstance; }
  static void SetClass(TRttiInstanceType* AType, TClass AClass) { AType->FClass = AClass; }
  static TRttiType* CloneStorage(PTypeInfo ABase);
  static void SetMembers(TRttiType* AType, const TKvRttiMembers* AMembers) {
    AType->FMembers.store(AMembers, std::memory_order_release);
  }
};

namespace KvRtti {

template <class T>
String NameOf() {
  return TypeInfo<T>()->Name();
}
template <class T>
String QualifiedNameOf() {
  return TypeInfo<T>()->QualifiedName();
}

template <class T>
void RunDescription(TRttiType* AType, TKvRttiMembers* AMembers) {
  if constexpr (KvHasDescription<T>) {
    TRttiBuilder<T> LBuilder(AType, AMembers);
    KvDescribeType(TKvTypeTag<T>(), LBuilder);
  }
}

template <class T>
constexpr bool IsManaged = !std::is_trivially_copyable_v<T>;

// Objects. What is the same for every class is done once, in DescribeClass;
// a class brings only a table of its references and functions.
template <ObjectClass T>
struct Describer<T> {
  static TClass NoParent() { return nullptr; }
  // An exception's or a logger's class reference is of a class of its own.
  template <class X>
  static TClass ReferenceOf() {
    return X::StaticClass();
  }
  static constexpr TKvClassDescriber Table() {
    TKvClassDescriber d{&ReferenceOf<T>, &NoParent, nullptr, nullptr, &TypeInfo<T>, nullptr, nullptr};
    if constexpr (requires { typename T::TKvInheritedClass; }) {
      using P = typename T::TKvInheritedClass;
      if constexpr (ObjectClass<P> && !std::is_same_v<P, T>) {
        d.Parent = &ReferenceOf<P>;
        d.ParentInfo = &TypeInfo<P>;
      }
    }
    if constexpr (KvHasDescription<T>) d.Describe = &RunDescription<T>;
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
      d.PlainCreate = &InvokeStatic<&New<T>>;
      d.PlainCreateCode = &KvMethodCode<&New<T>>;
    }
    return d;
  }
  static PTypeInfo Create() {
    static constexpr TKvClassDescriber CTable = Table();
    return DescribeClass(CTable);
  }
};

// Interfaces.
template <InterfaceClass T>
struct Describer<T> {
  static PTypeInfo Create() {
    static_assert(KvHasDescription<T>, "describe the interface with KvDescribeType (its unit and name)");
    auto* t = TKvRttiAccess::Make<TRttiInterfaceType>(tkInterface, &KvInterfaceTypeOps);
    TKvRttiAccess::SetInterface(t, T::IID, [](void* q) -> IInterface* { return static_cast<T*>(q); });
    TKvRttiAccess::SetManaged(t, true);
    auto* m = new TKvRttiMembers();
    RunDescription<T>(t, m);
    PublishMembers(t, m);
    return Publish(t);
  }
};

// Enumerations.
template <class T>
requires std::is_enum_v<T>
struct Describer<T> {
  static PTypeInfo Create() {
    static_assert(KvHasDescription<T>, "describe the enumeration with KvDescribeType (unit, name, member names)");
    return DescribeEnumeration(&KvTypeOpsFor<T>, &RunDescription<T>);
  }
};

// Sets.
template <class T>
requires IsTSet<T>::value struct Describer<T> {
  static PTypeInfo Create() {
    using E = typename T::TElement;
    auto* t = TKvRttiAccess::Make<TRttiSetType>(tkSet, &KvTypeOpsFor<T>);
    TKvRttiAccess::SetElement(t, &TypeInfo<E>);
    TKvRttiAccess::SetNames(t, u"", u"set of " + NameOf<E>(), false);
    auto* m = new TKvRttiMembers();
    RunDescription<T>(t, m);
    PublishMembers(t, m);
    return Publish(t);
  }
};

template <class V>
struct DynArrayOpsOf {
  using E = typename V::value_type;
  static constexpr bool Packed = std::is_same_v<E, bool>;
  static void Check(const V& v, Integer i) {
    if (i < 0 || static_cast<size_t>(i) >= v.size()) throw ERangeError(u"Range check error");
  }
  static inline const TKvDynArrayOps Ops = {
      [](const void* a) { return static_cast<Integer>(static_cast<const V*>(a)->size()); },
      [](void* a, Integer n) { static_cast<V*>(a)->resize(n < 0 ? 0 : static_cast<size_t>(n)); },
      [](const void* a, Integer i) {
        const V& v = *static_cast<const V*>(a);
        Check(v, i);
        return TValue::From<E>(E(v[i]));
      },
      [](void* a, Integer i, const TValue& x) {
        V& v = *static_cast<V*>(a);
        Check(v, i);
        v[i] = x.AsType<E>();
      },
      [](void* a, Integer i) -> void* {
        if constexpr (Packed || IsIntfRef<E>) {
          return nullptr;  // no element of the stored type to point at
        } else {
          V& v = *static_cast<V*>(a);
          Check(v, i);
          return static_cast<void*>(&v[i]);
        }
      },
  };
};

// Dynamic arrays: std::vector<E> is "System.TArray<E>"; a class derived
// from it names itself.
template <class T>
requires DynArrayLike<T> || IsStdVector<T>::value struct Describer<T> {
  static PTypeInfo Create() {
    using E = typename T::value_type;
    auto* t = TKvRttiAccess::Make<TRttiDynamicArrayType>(tkDynArray, &KvTypeOpsFor<T>);
    TKvRttiAccess::SetDynArray(t, &TypeInfo<E>, &DynArrayOpsOf<T>::Ops);
    TKvRttiAccess::SetManaged(t, true);
    TKvRttiAccess::SetNames(t, u"System", u"TArray<" + QualifiedNameOf<E>() + u">");
    auto* m = new TKvRttiMembers();
    RunDescription<T>(t, m);
    PublishMembers(t, m);
    return Publish(t);
  }
};

template <class T>
struct StaticArrayShape {
  using Element = T;
  static void Dims(std::vector<TKvArrayDimension>&) {}
};
template <class T, size_t N>
struct StaticArrayShape<T[N]> {
  using Element = typename StaticArrayShape<T>::Element;
  static void Dims(std::vector<TKvArrayDimension>& d) {
    d.push_back({0, static_cast<Integer>(N) - 1});
    StaticArrayShape<T>::Dims(d);
  }
};
template <class T, size_t N>
struct StaticArrayShape<std::array<T, N>> : StaticArrayShape<T[N]> {};

// Static arrays: T[N] and std::array, nested ones as one array of several
// dimensions over the innermost element type.
template <class T>
requires std::is_array_v<T> || IsStdArray<T>::value struct Describer<T> {
  struct Holder {
    T Value;
  };
  static PTypeInfo Create() {
    using E = typename StaticArrayShape<T>::Element;
    auto* t = TKvRttiAccess::Make<TRttiArrayType>(tkArray, &KvTypeOpsFor<Holder>);
    std::vector<TKvArrayDimension> d;
    StaticArrayShape<T>::Dims(d);
    String n = u"array[";
    for (size_t i = 0; i < d.size(); ++i) {
      if (i) n += u", ";
      n += u"0.." + IntToStr(d[i].High);
    }
    n += u"] of " + NameOf<E>();
    TKvRttiAccess::SetArray(t, &TypeInfo<E>, std::move(d));
    TKvRttiAccess::SetManaged(t, IsManaged<E>);
    TKvRttiAccess::SetNames(t, u"", n, false);
    auto* m = new TKvRttiMembers();
    RunDescription<T>(t, m);
    PublishMembers(t, m);
    return Publish(t);
  }
};

// Method-pointer types (events).
template <class T>
requires IsStdFunction<T>::value struct Describer<T> {
  static PTypeInfo Create() {
    using Tr = FnTraits<T>;
    auto* t = TKvRttiAccess::Make<TRttiInvokableType>(tkMethod, &KvTypeOpsFor<T>);
    TTypeInfoThunk r = nullptr;
    if constexpr (!std::is_void_v<typename Tr::Result>) r = &TypeInfo<std::remove_cvref_t<typename Tr::Result>>;
    TKvRttiAccess::SetInvokable(t, r, &InvokeCallable<T>);
    TKvRttiAccess::SetManaged(t, true);
    TKvRttiAccess::SetNames(
        t, u"", std::is_void_v<typename Tr::Result> ? u"procedure of object" : u"function of object", false);
    auto* m = new TKvRttiMembers();
    RunDescription<T>(t, m);
    PublishMembers(t, m);
    return Publish(t);
  }
};

// Pointers to anything but objects and interfaces.
template <class T>
requires std::is_pointer_v<T>
struct Describer<T> {
  static PTypeInfo Create() {
    using P = std::remove_cv_t<std::remove_pointer_t<T>>;
    auto* t = TKvRttiAccess::Make<TRttiPointerType>(tkPointer, &KvTypeOpsFor<T>);
    if constexpr (std::is_void_v<P>) {
      TKvRttiAccess::SetNames(t, u"System", u"Pointer");
    } else {
      TKvRttiAccess::SetReferred(t, &TypeInfo<P>);
      TKvRttiAccess::SetNames(t, u"", u"^" + NameOf<P>(), false);
    }
    return Publish(t);
  }
};

// Records: any other class or struct, described by KvDescribeType.
template <class T>
requires std::is_class_v<T> &&(!ObjectClass<T>)&&(!InterfaceClass<T>)&&(!IsTSet<T>::value) &&
    (!DynArrayLike<T>)&&(!IsStdVector<T>::value) && (!IsStdFunction<T>::value) &&
    (!IsStdArray<T>::value) struct Describer<T> {
  static PTypeInfo Create() {
    static_assert(KvHasDescription<T>, "describe the record with KvDescribeType (unit, name, fields)");
    // Records with strings or arrays are still tkRecord, as in the class
    // library; IsManaged tells them apart.
    return DescribeRecord(&KvTypeOpsFor<T>, IsManaged<T>, &RunDescription<T>);
  }
};

// Built-in scalar and string types, described centrally.
PTypeInfo BuiltinShortInt();
PTypeInfo BuiltinByte();
PTypeInfo BuiltinSmallInt();
PTypeInfo BuiltinWord();
PTypeInfo BuiltinInteger();
PTypeInfo BuiltinCardinal();
PTypeInfo BuiltinInt64();
PTypeInfo BuiltinUInt64();
PTypeInfo BuiltinBoolean();
PTypeInfo BuiltinAnsiChar();
PTypeInfo BuiltinChar();
PTypeInfo BuiltinSingle();
PTypeInfo BuiltinDouble();
PTypeInfo BuiltinExtended();
PTypeInfo BuiltinCurrency();
PTypeInfo BuiltinDateTime();
PTypeInfo BuiltinDate();
PTypeInfo BuiltinTime();
PTypeInfo BuiltinString();
PTypeInfo BuiltinAnsiString();
PTypeInfo BuiltinUTF8String();
PTypeInfo BuiltinRawByteString();
PTypeInfo BuiltinVariant();
PTypeInfo BuiltinValue();
PTypeInfo BuiltinGUID();
PTypeInfo BuiltinClass();

#define KV_RTTI_BUILTIN(CppT, Fn)              \
  template <>                                  \
  struct Describer<CppT> {                     \
    static PTypeInfo Create() { return Fn(); } \
  };
KV_RTTI_BUILTIN(int8_t, BuiltinShortInt)
KV_RTTI_BUILTIN(uint8_t, BuiltinByte)
KV_RTTI_BUILTIN(int16_t, BuiltinSmallInt)
KV_RTTI_BUILTIN(uint16_t, BuiltinWord)
KV_RTTI_BUILTIN(int32_t, BuiltinInteger)
KV_RTTI_BUILTIN(uint32_t, BuiltinCardinal)
KV_RTTI_BUILTIN(long, BuiltinInt64)
KV_RTTI_BUILTIN(long long, BuiltinInt64)
KV_RTTI_BUILTIN(unsigned long, BuiltinUInt64)
KV_RTTI_BUILTIN(unsigned long long, BuiltinUInt64)
KV_RTTI_BUILTIN(bool, BuiltinBoolean)
KV_RTTI_BUILTIN(char, BuiltinAnsiChar)
KV_RTTI_BUILTIN(char16_t, BuiltinChar)
KV_RTTI_BUILTIN(float, BuiltinSingle)
KV_RTTI_BUILTIN(double, BuiltinDouble)
KV_RTTI_BUILTIN(long double, BuiltinExtended)
KV_RTTI_BUILTIN(Currency, BuiltinCurrency)
KV_RTTI_BUILTIN(TDateTime, BuiltinDateTime)
KV_RTTI_BUILTIN(TDate, BuiltinDate)
KV_RTTI_BUILTIN(TTime, BuiltinTime)
KV_RTTI_BUILTIN(String, BuiltinString)
KV_RTTI_BUILTIN(AnsiString, BuiltinAnsiString)
KV_RTTI_BUILTIN(UTF8String, BuiltinUTF8String)
KV_RTTI_BUILTIN(RawByteString, BuiltinRawByteString)
KV_RTTI_BUILTIN(Variant, BuiltinVariant)
KV_RTTI_BUILTIN(TValue, BuiltinValue)
KV_RTTI_BUILTIN(TGUID, BuiltinGUID)
KV_RTTI_BUILTIN(TClass, BuiltinClass)
#undef KV_RTTI_BUILTIN

}  // namespace KvRtti

// ---------------------------------------------------------------------------
// TRttiBuilder members that need the full machinery

template <class T>
TRttiBuilder<T>& TRttiBuilder<T>::Name(StringView AUnitName, StringView ATypeName) {
  TKvRttiAccess::SetNames(FType, AUnitName, ATypeName, true);
  return *this;
}

template <class T>
TRttiBuilder<T>& TRttiBuilder<T>::ParamAttribute(Integer AIndex, TCustomAttribute* AAttribute) {
  // The method added last, or the parameters of a method type itself.
  const std::vector<const TRttiParameter*>* LParams = nullptr;
  if (!FMembers->Methods.empty())
    LParams = &FMembers->Methods.back()->FParams;
  else if (FType->TypeKind() == tkMethod || FType->TypeKind() == tkProcedure)
    LParams = &static_cast<TRttiInvokableType*>(FType)->FParams;
  if (!LParams) throw EInvalidOperation(u"ParamAttribute needs a method");
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= LParams->size()) throw ERangeError(u"Range check error");
  const_cast<TRttiParameter*>((*LParams)[AIndex])->FAttributes.push_back(AAttribute);
  return *this;
}

template <class T>
TRttiBuilder<T>& TRttiBuilder<T>::EnumNames(std::initializer_list<const char16_t*> ANames) requires std::is_enum_v<T> {
  auto* e = static_cast<TRttiEnumerationType*>(FType);
  for (const char16_t* n : ANames) e->FNames.emplace_back(n);
  e->FMinValue = 0;
  e->FMaxValue = static_cast<Int64>(e->FNames.size()) - 1;
  e->IndexNames();
  return *this;
}

template <class T>
template <auto AGetter, auto ASetter>
TRttiBuilder<T>& TRttiBuilder<T>::IndexedProperty(StringView AName, TMemberVisibility AVisibility) {
  using GTr = KvRtti::FnTraits<decltype(AGetter)>;
  using R = std::remove_cvref_t<typename GTr::Result>;
  using I = KvRtti::ArgValue<std::tuple_element_t<0, typename GTr::Args>>;
  using C = typename GTr::Class;
  auto* p = new TRttiIndexedProperty();
  InitMember(p, AName, AVisibility);
  p->FType = &TypeInfo<R>;
  p->FIndexType = &TypeInfo<I>;
  p->FGet = [](const void* AInstance, const TValue& AIndex) {
    return TValue::From<R>((KvRtti::InstanceAs<C>(const_cast<void*>(AInstance))->*AGetter)(AIndex.AsType<I>()));
  };
  if constexpr (!std::is_null_pointer_v<decltype(ASetter)>) {
    p->FSet = [](void* AInstance, const TValue& AIndex, const TValue& AValue) {
      (KvRtti::InstanceAs<C>(AInstance)->*ASetter)(AIndex.AsType<I>(), AValue.AsType<R>());
    };
  }
  FMembers->IndexedProperties.push_back(p);
  FLast = p;
  return *this;
}

// ---------------------------------------------------------------------------
// TValue templates

template <class T>
TValue TValue::From(const T& AValue) {
  using D = KvRtti::DescribedT<T>;
  using S = typename KvRtti::Storage<D>::Type;
  TValue r;
  if constexpr (std::is_same_v<T, TValue>) {
    new (r.Allocate(::Korvane::TypeInfo<TValue>())) TValue(AValue);
    r.FType = ::Korvane::TypeInfo<TValue>();
  } else if constexpr (KvRtti::IsIntfRef<T>) {
    IInterface* p;  // the object's own IInterface, through the virtual base
    if constexpr (KvRtti::IsTIntf<T>::value)
      p = AValue.get();
    else
      p = AValue;
    if (p) p->_AddRef();
    new (r.Allocate(::Korvane::TypeInfo<D>())) S(p);
    r.FType = ::Korvane::TypeInfo<D>();
  } else if constexpr (std::is_pointer_v<T> && KvRtti::ObjectClass<D>) {
    S p = AValue;  // upcast to TObject*
    new (r.Allocate(::Korvane::TypeInfo<D>())) S(p);
    r.FType = ::Korvane::TypeInfo<D>();
  } else if constexpr (KvRtti::ObjectClass<D> || KvRtti::InterfaceClass<D>) {
    static_assert(sizeof(T) == 0, "hold objects and interfaces by pointer");
  } else {
    new (r.Allocate(::Korvane::TypeInfo<D>())) S(AValue);
    r.FType = ::Korvane::TypeInfo<D>();
  }
  return r;
}

template <class T>
bool TValue::IsType() const {
  if constexpr (std::is_same_v<T, TValue>) {
    return true;
  } else {
    TValue LDummy;
    return TryCast(::Korvane::TypeInfo<T>(), LDummy);
  }
}

template <class T>
T TValue::AsType() const {
  if constexpr (std::is_same_v<T, TValue>) {
    return Unwrap();
  } else {
    using D = KvRtti::DescribedT<T>;
    using S = typename KvRtti::Storage<D>::Type;
    PTypeInfo LTarget = ::Korvane::TypeInfo<T>();
    auto LRead = [](const void* AData) -> T {
      if constexpr (KvRtti::IsIntfRef<T>)
        return T(KvRtti::InterfaceAs<D>(*static_cast<IInterface* const*>(AData)));
      else if constexpr (std::is_pointer_v<T> && KvRtti::ObjectClass<D>)
        return static_cast<T>(*static_cast<const S*>(AData));
      else
        return *static_cast<const S*>(AData);
    };
    if (FType == LTarget) return LRead(Data());
    TValue LConverted;
    if (!TryCast(LTarget, LConverted)) KvRtti::RaiseInvalidCast();
    return LRead(LConverted.Data());
  }
}

}  // namespace Korvane
