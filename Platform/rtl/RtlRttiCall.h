// How described members are read, written and called: implementation
// details of RtlRtti.h, which includes this header; include
// RtlRtti.h (or Rtl.h), not this.
#pragma once

#ifndef KV_RTTI_PUBLIC_API
#error "include RtlRtti.h"
#endif

namespace Korvane {

namespace KvRtti {

template <class T>
struct MemberPointerTraits;
template <class C, class M>
struct MemberPointerTraits<M C::*> {
  using Class = C;
  using Member = M;
};

template <class F>
struct FnTraits;
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...)> {
  using Class = C;
  using Result = R;
  using Args = std::tuple<A...>;
  static constexpr size_t Arity = sizeof...(A);
  static constexpr bool IsMember = true;
};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (C::*)(A...)> {};
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Class = void;
  using Result = R;
  using Args = std::tuple<A...>;
  static constexpr size_t Arity = sizeof...(A);
  static constexpr bool IsMember = false;
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <class R, class... A>
struct FnTraits<std::function<R(A...)>> : FnTraits<R (*)(A...)> {};

template <class A>
using ArgValue = std::remove_cvref_t<A>;

template <class A>
constexpr bool IsWriteBack = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

template <class A>
ArgValue<A> ReadArg(const TValue& AValue) {
  return AValue.AsType<ArgValue<A>>();
}

// Calls AFn with the arguments read from AArgs, writes var and out
// arguments back and boxes the result.
template <class Args, class R, class Call, size_t... I>
TValue CallWith(TValue* AArgs, Call&& ACall, std::index_sequence<I...>) {
  std::tuple<ArgValue<std::tuple_element_t<I, Args>>...> LArgs{ReadArg<std::tuple_element_t<I, Args>>(AArgs[I])...};
  auto LWriteBack = [&] {
    ((IsWriteBack<std::tuple_element_t<I, Args>>
          ? void(AArgs[I] = TValue::From<ArgValue<std::tuple_element_t<I, Args>>>(std::get<I>(LArgs)))
          : void()),
     ...);
  };
  if constexpr (std::is_void_v<R>) {
    ACall(std::get<I>(LArgs)...);
    LWriteBack();
    return TValue();
  } else {
    TValue LResult = TValue::From<std::remove_cvref_t<R>>(ACall(std::get<I>(LArgs)...));
    LWriteBack();
    return LResult;
  }
}

template <class C>
C* InstanceAs(void* AInstance) {
  if constexpr (std::is_base_of_v<TObject, C>)
    return static_cast<C*>(static_cast<TObject*>(CheckInstance(AInstance)));
  else
    return static_cast<C*>(CheckInstance(AInstance));
}
template <class C>
const C* InstanceAs(const void* AInstance) {
  return InstanceAs<C>(const_cast<void*>(AInstance));
}

template <auto AMethod>
TValue InvokeMember(const void*, void* AInstance, TValue* AArgs) {
  using Tr = FnTraits<decltype(AMethod)>;
  using C = typename Tr::Class;
  C* LObject = InstanceAs<C>(AInstance);
  return CallWith<typename Tr::Args, typename Tr::Result>(
      AArgs, [LObject](auto&&... a) -> decltype(auto) { return (LObject->*AMethod)(a...); },
      std::make_index_sequence<Tr::Arity>());
}

template <auto AFunction>
TValue InvokeStatic(const void*, void*, TValue* AArgs) {
  using Tr = FnTraits<decltype(AFunction)>;
  return CallWith<typename Tr::Args, typename Tr::Result>(
      AArgs, [](auto&&... a) -> decltype(auto) { return AFunction(a...); }, std::make_index_sequence<Tr::Arity>());
}

template <class F>
TValue InvokeCallable(const void* ACallable, void*, TValue* AArgs) {
  using Tr = FnTraits<F>;
  const F& LFn = *static_cast<const F*>(ACallable);
  if (!LFn) throw EInvalidOperation(u"The method pointer is not assigned");
  return CallWith<typename Tr::Args, typename Tr::Result>(
      AArgs, [&LFn](auto&&... a) -> decltype(auto) { return LFn(a...); }, std::make_index_sequence<Tr::Arity>());
}

// Reading and writing a member through a getter, setter or field pointer.
template <auto AGetter>
auto ReadMember(const void* AInstance) {
  using G = decltype(AGetter);
  if constexpr (std::is_member_object_pointer_v<G>) {
    using C = typename MemberPointerTraits<G>::Class;
    return InstanceAs<C>(AInstance)->*AGetter;
  } else {
    using C = typename FnTraits<G>::Class;
    return (InstanceAs<C>(const_cast<void*>(AInstance))->*AGetter)();
  }
}

template <auto AGetter>
TValue GetMember(const void* AInstance) {
  using G = decltype(AGetter);
  if constexpr (std::is_member_object_pointer_v<G>) {
    using M = typename MemberPointerTraits<G>::Member;
    if constexpr (std::is_array_v<M>) {
      using C = typename MemberPointerTraits<G>::Class;
      return TValue::Make(&(InstanceAs<C>(AInstance)->*AGetter), TypeInfo<M>());
    } else {
      return TValue::From<M>(ReadMember<AGetter>(AInstance));
    }
  } else {
    return TValue::From(ReadMember<AGetter>(AInstance));
  }
}

template <auto ASetter>
void SetMember(void* AInstance, const TValue& AValue) {
  using S = decltype(ASetter);
  if constexpr (std::is_member_object_pointer_v<S>) {
    using C = typename MemberPointerTraits<S>::Class;
    using M = typename MemberPointerTraits<S>::Member;
    if constexpr (std::is_array_v<M>)
      AValue.Cast(TypeInfo<M>()).ExtractRawData(&(InstanceAs<C>(AInstance)->*ASetter));
    else
      InstanceAs<C>(AInstance)->*ASetter = AValue.AsType<M>();
  } else {
    using Tr = FnTraits<S>;
    using C = typename Tr::Class;
    using A = ArgValue<std::tuple_element_t<0, typename Tr::Args>>;
    (InstanceAs<C>(AInstance)->*ASetter)(AValue.AsType<A>());
  }
}

// The offset of a data member within T. The member pointer holds the offset
// within its class (the platform's ABI); a base class adds its own offset,
// found by converting a pointer (no object is touched). Unknown (-1) for a
// virtual base, whose place depends on the object.
template <class T, auto AField>
Integer FieldOffset() {
  using C = typename MemberPointerTraits<decltype(AField)>::Class;
  if constexpr (!std::is_same_v<C, T> && !requires(C * c) { static_cast<T*>(c); }) {
    return -1;
  } else {
    static_assert(sizeof(AField) == sizeof(ptrdiff_t), "data member pointers are offsets on this platform");
    ptrdiff_t LInClass;
    auto LField = AField;
    __builtin_memcpy(&LInClass, &LField, sizeof LInClass);
    ptrdiff_t LBase = 0;
    if constexpr (!std::is_same_v<C, T>) {
      alignas(T) static unsigned char LStorage[sizeof(T)];
      T* LObject = reinterpret_cast<T*>(LStorage);
      LBase = reinterpret_cast<unsigned char*>(static_cast<C*>(LObject)) - LStorage;
    }
    return static_cast<Integer>(LBase + LInClass);
  }
}

template <auto AField>
void* FieldAddress(void* AInstance) {
  using C = typename MemberPointerTraits<decltype(AField)>::Class;
  return &(InstanceAs<C>(AInstance)->*AField);
}

template <auto AGetter>
struct GetterType {
  using G = decltype(AGetter);
  static auto Probe() {
    if constexpr (std::is_member_object_pointer_v<G>)
      return std::type_identity<typename MemberPointerTraits<G>::Member>();
    else
      return std::type_identity<std::remove_cvref_t<typename FnTraits<G>::Result>>();
  }
  using Type = typename decltype(Probe())::type;
};
template <auto ASetter>
struct SetterType {
  using S = decltype(ASetter);
  static auto Probe() {
    if constexpr (std::is_member_object_pointer_v<S>)
      return std::type_identity<typename MemberPointerTraits<S>::Member>();
    else
      return std::type_identity<ArgValue<std::tuple_element_t<0, typename FnTraits<S>::Args>>>();
  }
  using Type = typename decltype(Probe())::type;
};

template <class Args, size_t... I>
std::vector<const TRttiParameter*> MakeParameters(const char16_t* const* ASpecs, std::index_sequence<I...>) {
  std::vector<const TRttiParameter*> r;
  [[maybe_unused]] const char16_t* const* s = ASpecs;
  (r.push_back(MakeParameter(
       s[I], &TypeInfo<ArgValue<std::tuple_element_t<I, Args>>>,
       std::is_lvalue_reference_v<std::tuple_element_t<I, Args>>,
       IsWriteBack<std::tuple_element_t<I, Args>> == false && std::is_reference_v<std::tuple_element_t<I, Args>>)),
   ...);
  return r;
}

}  // namespace KvRtti

}  // namespace Korvane
