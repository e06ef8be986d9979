// Class references, the root object and the root interface.
//
// C++ has no metaclasses, so every class of the class-library model carries a
// TClassInfo: its Pascal-style name, its parent and its unit. A class
// reference (TClass) is a pointer to that record. The records are
// function-local statics, so nothing depends on static initialisation order.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "RtlString.h"

namespace Korvane {

class TClassInfo;
using TClass = const TClassInfo*;
class TObject;
class TComponent;
class TRttiInstanceType;
class TRttiType;
template <class T>
class TRttiBuilder;
struct TKvIndexedPropertyRow;
struct TKvClassData;

// Selects a type's describing function (KvDescribeType) by argument-dependent lookup.
template <class T>
struct TKvTypeTag {};

// A constructor found through a class reference, cast back to its signature
// by KvCreate.
using TKvConstructorFn = void (*)();

// The constructors of a hierarchy, declared once at its root with
// KV_CONSTRUCTORS and inherited by every descendant's class reference.
// Each signature is a function type void(A...).
template <class TRoot, class... TSignatures>
struct TKvConstructorList {
  using Root = TRoot;
  using Signatures = std::tuple<TSignatures...>;
};

// In the public section of a hierarchy's root:
//   KV_CONSTRUCTORS(TInvoker, void(TAppServer*, TModule*, const String&))
#define KV_CONSTRUCTORS(RootT, ...) using TKvConstructors = ::Korvane::TKvConstructorList<RootT, __VA_ARGS__>;

namespace KvRtti {
// The full description of class T (RtlRtti.h); AClass is T's reference.
template <class T>
const TRttiInstanceType* ClassDescription(TClass AClass);
}  // namespace KvRtti

class TClassInfo {
 public:
  TClassInfo(const char16_t* AClassName, TClass AParent, const char16_t* AUnitName)
      : FClassName(AClassName), FParent(AParent), FUnitName(AUnitName) {}
  TClassInfo(const TClassInfo&) = delete;
  TClassInfo& operator=(const TClassInfo&) = delete;
  virtual ~TClassInfo() = default;

  String ClassName() const { return String(FClassName); }
  const char16_t* ClassNamePtr() const { return FClassName; }
  TClass ClassParent() const { return FParent; }
  String UnitName() const { return String(FUnitName); }
  // Unit name, a dot and the class name ("System.SysUtils.EConvertError").
  String QualifiedClassName() const;
  bool InheritsFrom(TClass AClass) const {
    for (TClass c = this; c; c = c->FParent)
      if (c == AClass) return true;
    return false;
  }
  bool ClassNameIs(StringView AName) const { return SameText(FClassName, AName); }

  // Run-time type information (RtlRtti.h): the class's description, filled
  // in when the class is first described.
  mutable std::atomic<const TRttiInstanceType*> FRttiType{nullptr};
  // Creates the class's full description, given this reference; nil for
  // class references made without KV_CLASS.
  const TRttiInstanceType* (*FDescribe)(TClass AClass) = nullptr;
  // The facts of a class whose reference is data (KV_DATA_CLASS); nil for others.
  const TKvClassData* FData = nullptr;

  // The constructor of signature AKey (TRoot*(A...)) that this class
  // inherits from a root's KV_CONSTRUCTORS; nil when it has none (abstract,
  // or not constructible from those arguments).
  virtual TKvConstructorFn FindConstructor(const std::type_info& AKey) const {
    (void)AKey;
    return nullptr;
  }

  // Virtual constructors: a new instance of this class, made through New<T>
  // (so AfterConstruction has run). A class that cannot be made this way
  // (abstract, or without that constructor) raises EInvalidOperation.
  virtual bool IsCreatable() const { return false; }
  virtual bool IsComponentClass() const { return false; }
  virtual TObject* CreateInstance() const;
  virtual TComponent* CreateInstance(TComponent* AOwner) const;
  // True when CreateInstance() takes no owner (a default constructor).
  virtual bool HasPlainConstructor() const { return false; }

 private:
  const char16_t* FClassName;
  TClass FParent;
  const char16_t* FUnitName;
};

[[noreturn]] void RtlRaiseNotCreatable(TClass AClass);
[[noreturn]] void RtlRaiseNotDescendant(TClass AClass, TClass ARoot);

namespace KvRtti {
template <class T>
TKvConstructorFn FindConstructorOf(const std::type_info& AKey);
}  // namespace KvRtti

// The class reference of T, with T's constructors as its virtual constructors.
template <class T>
class TClassOf final : public TClassInfo {
 public:
  TClassOf(const char16_t* AClassName, TClass AParent, const char16_t* AUnitName)
      : TClassInfo(AClassName, AParent, AUnitName) {
    FDescribe = &KvRtti::ClassDescription<T>;
  }
  static constexpr bool CPlain = !std::is_abstract_v<T> && std::is_default_constructible_v<T>;
  static constexpr bool COwned =
      !std::is_abstract_v<T> && std::is_base_of_v<TComponent, T> && std::is_constructible_v<T, TComponent*>;
  bool IsCreatable() const override { return CPlain || COwned; }
  bool IsComponentClass() const override { return std::is_base_of_v<TComponent, T>; }
  bool HasPlainConstructor() const override { return CPlain; }
  TObject* CreateInstance() const override;
  TComponent* CreateInstance(TComponent* AOwner) const override;
  TKvConstructorFn FindConstructor(const std::type_info& AKey) const override {
    return KvRtti::FindConstructorOf<T>(AKey);
  }
};

// Declares the class-reference members of a class derived from TObject.
// Use in the public section: KV_CLASS(TMyClass, TObject, u"uMyUnit")
//
// A class declared with KV_CLASS declares no members of its own: its
// description is its names, its parent and the inherited members, and a
// KvDescribeType for it does not compile. A class that describes members is
// declared with KV_DESCRIBED_CLASS, which declares its KvDescribeType in the
// class: every translation unit then describes the class the same way, and a
// missing description is a link error.
#define KV_CLASS(ClassT, ParentT, UnitName)                  \
  KV_CLASS_REFERENCE(ClassT, ParentT, u"" #ClassT, UnitName) \
  friend void KvDescribeType(::Korvane::TKvTypeTag<ClassT>, ::Korvane::TRttiBuilder<ClassT>&) = delete;

#define KV_DESCRIBED_CLASS(ClassT, ParentT, UnitName)        \
  KV_CLASS_REFERENCE(ClassT, ParentT, u"" #ClassT, UnitName) \
  friend void KvDescribeType(::Korvane::TKvTypeTag<ClassT>, ::Korvane::TRttiBuilder<ClassT>& B);

// For the many classes of a generated catalogue: as KV_CLASS and
// KV_DESCRIBED_CLASS, but the class reference is only declared in the class
// and defined once, in the class's .cpp, by
//   KV_CLASS_REFERENCE_DEFINITION(TMyClass, u"uMyUnit")
// so that the reference and what it brings along (its record, the
// description, the constructors reached through it) are compiled in that
// one unit instead of in every unit that names the class.
#define KV_CLASS_OUT_OF_LINE(ClassT, ParentT)     \
  KV_CLASS_REFERENCE_DECLARATION(ClassT, ParentT) \
  friend void KvDescribeType(::Korvane::TKvTypeTag<ClassT>, ::Korvane::TRttiBuilder<ClassT>&) = delete;
#define KV_DESCRIBED_CLASS_OUT_OF_LINE(ClassT, ParentT) \
  KV_CLASS_REFERENCE_DECLARATION(ClassT, ParentT)       \
  friend void KvDescribeType(::Korvane::TKvTypeTag<ClassT>, ::Korvane::TRttiBuilder<ClassT>& B);
#define KV_CLASS_REFERENCE_DECLARATION(ClassT, ParentT)     \
  using TKvInheritedClass = ParentT;                        \
  using TKvClassReferenceOf = ClassT;                       \
  [[gnu::noinline]] static ::Korvane::TClass StaticClass(); \
  ::Korvane::TClass ClassType() const override;
#define KV_CLASS_REFERENCE_DEFINITION(ClassT, UnitName)                                                   \
  ::Korvane::TClass ClassT::StaticClass() {                                                               \
    static const ::Korvane::TClassOf<ClassT> LInfo(u"" #ClassT, ClassT::TKvInheritedClass::StaticClass(), \
                                                   UnitName);                                             \
    return &LInfo;                                                                                        \
  }                                                                                                       \
  ::Korvane::TClass ClassT::ClassType() const { return ClassT::StaticClass(); }

// The same for a class template: the name is built at run time, as the class
// library spells generic instances ("TKvObjectAdapter<uKvClasses.TKvStringStream>").
// KV_DESCRIBED_GENERIC_CLASS describes the instance by the class template's
// static member KvDescribeMembers(TRttiBuilder<ClassT>&).
#define KV_GENERIC_CLASS(ClassT, ParentT, UnitName, NameExpr)     \
  KV_GENERIC_CLASS_REFERENCE(ClassT, ParentT, UnitName, NameExpr) \
  friend void KvDescribeType(::Korvane::TKvTypeTag<ClassT>, ::Korvane::TRttiBuilder<ClassT>&) = delete;

#define KV_DESCRIBED_GENERIC_CLASS(ClassT, ParentT, UnitName, NameExpr)                           \
  KV_GENERIC_CLASS_REFERENCE(ClassT, ParentT, UnitName, NameExpr)                                 \
  friend void KvDescribeType(::Korvane::TKvTypeTag<ClassT>, ::Korvane::TRttiBuilder<ClassT>& B) { \
    ClassT::KvDescribeMembers(B);                                                                 \
  }

#define KV_CLASS_REFERENCE(ClassT, ParentT, NameLiteral, UnitName)                                 \
  using TKvInheritedClass = ParentT;                                                               \
  using TKvClassReferenceOf = ClassT;                                                              \
  [[gnu::noinline]] static ::Korvane::TClass StaticClass() {                                       \
    static const ::Korvane::TClassOf<ClassT> LInfo(NameLiteral, ParentT::StaticClass(), UnitName); \
    return &LInfo;                                                                                 \
  }                                                                                                \
  ::Korvane::TClass ClassType() const override { return ClassT::StaticClass(); }

#define KV_GENERIC_CLASS_REFERENCE(ClassT, ParentT, UnitName, NameExpr)                              \
  using TKvInheritedClass = ParentT;                                                                 \
  using TKvClassReferenceOf = ClassT;                                                                \
  [[gnu::noinline]] static ::Korvane::TClass StaticClass() {                                         \
    static const ::Korvane::String LName = (NameExpr);                                               \
    static const ::Korvane::TClassOf<ClassT> LInfo(LName.c_str(), ParentT::StaticClass(), UnitName); \
    return &LInfo;                                                                                   \
  }                                                                                                  \
  ::Korvane::TClass ClassType() const override { return ClassT::StaticClass(); }

// The root of the object model. Objects are created with New<T>(...), which
// runs AfterConstruction, and destroyed with Free(), which runs
// BeforeDestruction first: a check that must raise does so there, before
// delete, and the object then survives.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  static TClass StaticClass();
  virtual TClass ClassType() const { return StaticClass(); }
  String ClassName() const { return ClassType()->ClassName(); }
  bool InheritsFrom(TClass AClass) const { return ClassType()->InheritsFrom(AClass); }

  virtual void AfterConstruction() {}
  virtual void BeforeDestruction() {}

  // Destroys the object. When BeforeDestruction raises, the object is not
  // destroyed and the exception propagates. Call it on a live object only;
  // FreeAndNil and KvFree accept nil.
  void Free();
};

// Runs AObject's AfterConstruction; when that raises, deletes the object
// and lets the exception through. Out of line, so that New<T> of a class
// does not carry the class's AfterConstruction inlined into it.
void KvAfterConstruction(TObject* AObject);

template <class T, class... TArgs>
T* New(TArgs&&... AArgs) {
  T* LObject = new T(std::forward<TArgs>(AArgs)...);
  if constexpr (std::is_convertible_v<T*, TObject*>) {
    KvAfterConstruction(LObject);
  } else {
    try {
      LObject->AfterConstruction();
    } catch (...) {
      delete LObject;
      throw;
    }
  }
  return LObject;
}

namespace KvRtti {

template <class T>
struct CtorSignature;
template <class... A>
struct CtorSignature<void(A...)> {
  template <class TRoot>
  using Key = TRoot*(A...);
  template <class T>
  static constexpr bool Constructible = std::is_constructible_v<T, A...>;
  template <class... TArgs>
  static constexpr bool AcceptsArgs() {
    if constexpr (sizeof...(A) == sizeof...(TArgs))
      return (std::is_convertible_v<TArgs, A> && ...);
    else
      return false;
  }
  template <class... TArgs>
  static constexpr bool Accepts = AcceptsArgs<TArgs...>();
};

template <class T, class TRoot, class... A>
TRoot* MakeInstance(A... AArgs) {
  if constexpr (std::is_convertible_v<T*, TObject*>) {
    // New<T> written out, so that a class's virtual constructor is one
    // function whatever the inliner decides.
    T* LObject = new T(std::forward<A>(AArgs)...);
    KvAfterConstruction(LObject);
    return LObject;
  } else if constexpr (std::is_base_of_v<TObject, T>) {
    return New<T>(std::forward<A>(AArgs)...);
  } else {
    return new T(std::forward<A>(AArgs)...);
  }
}

template <class T, class TRoot, class S>
TKvConstructorFn ConstructorFor(const std::type_info& AKey) {
  using Sig = CtorSignature<S>;
  if constexpr (!std::is_abstract_v<T> && Sig::template Constructible<T>) {
    if (AKey == typeid(typename Sig::template Key<TRoot>)) {
      return [&]<class... A>(void (*)(A...)) {
        return reinterpret_cast<TKvConstructorFn>(&MakeInstance<T, TRoot, A...>);
      }(static_cast<S*>(nullptr));
    }
  }
  return nullptr;
}

// Searches the list of the nearest root, then the lists of the roots above it.
template <class T, class L>
TKvConstructorFn FindConstructorIn(const std::type_info& AKey) {
  TKvConstructorFn r = nullptr;
  [&]<class... S>(std::tuple<S...>*) {
    ((r = r ? r : ConstructorFor<T, typename L::Root, S>(AKey)), ...);
  }(static_cast<typename L::Signatures*>(nullptr));
  if constexpr (requires { typename L::Root::TKvInheritedClass::TKvConstructors; }) {
    using P = typename L::Root::TKvInheritedClass::TKvConstructors;
    if constexpr (!std::is_same_v<P, L>)
      if (!r) r = FindConstructorIn<T, P>(AKey);
  }
  return r;
}

template <class T>
TKvConstructorFn FindConstructorOf(const std::type_info& AKey) {
  if constexpr (requires { typename T::TKvConstructors; })
    return FindConstructorIn<T, typename T::TKvConstructors>(AKey);
  else
    return nullptr;
}

template <class L, class... TArgs>
struct SelectSignature {
  using Type = void;
};
template <class TRoot, class S, class... Rest, class... TArgs>
struct SelectSignature<TKvConstructorList<TRoot, S, Rest...>, TArgs...> {
  using Type = std::conditional_t<CtorSignature<S>::template Accepts<TArgs...>, S,
                                  typename SelectSignature<TKvConstructorList<TRoot, Rest...>, TArgs...>::Type>;
};

}  // namespace KvRtti

// A new instance of the class AClass (TRoot or a descendant) through the
// constructor that TRoot's KV_CONSTRUCTORS declares for these arguments (the
// first signature that accepts them). EInvalidOperation when AClass is not
// a descendant of TRoot or has no such constructor (abstract).
template <class TRoot, class... TArgs>
TRoot* KvCreate(TClass AClass, TArgs&&... AArgs) {
  using S = typename KvRtti::SelectSignature<typename TRoot::TKvConstructors, TArgs&&...>::Type;
  static_assert(!std::is_void_v<S>, "the root declares no constructor for these arguments (KV_CONSTRUCTORS)");
  if (!AClass || !AClass->InheritsFrom(TRoot::StaticClass())) RtlRaiseNotDescendant(AClass, TRoot::StaticClass());
  TKvConstructorFn f = AClass->FindConstructor(typeid(typename KvRtti::CtorSignature<S>::template Key<TRoot>));
  if (!f) RtlRaiseNotCreatable(AClass);
  return [&]<class... A>(void (*)(A...)) {
    return reinterpret_cast<TRoot* (*)(A...)>(f)(std::forward<TArgs>(AArgs)...);
  }(static_cast<S*>(nullptr));
}

template <class T>
TObject* TClassOf<T>::CreateInstance() const {
  if constexpr (CPlain)
    return New<T>();
  else if constexpr (COwned)
    return New<T>(static_cast<TComponent*>(nullptr));
  else
    RtlRaiseNotCreatable(this);
}

template <class T>
TComponent* TClassOf<T>::CreateInstance(TComponent* AOwner) const {
  if constexpr (COwned)
    return New<T>(AOwner);
  else
    RtlRaiseNotCreatable(this);
}

// ---------------------------------------------------------------------------
// Class references as data
//
// A class of a large catalogue (the generated schema classes) does without
// a TClassOf<T> of its own: its reference is the one non-template
// TKvDataClassInfo over constant TKvClassData (names, parent, its virtual
// constructor, its properties as rows, what its library keeps per class),
// made on first use. What remains per class is the data, a StaticClass that
// finds the reference, and the constructor itself.
//   in the class:  KV_DATA_CLASS(TMyClass, TParent)
//   in its .cpp:   KV_DATA_CLASS_DEFINITION(TMyClass, u"uMyUnit", rows, row count, extra)
// The rows (TKvIndexedPropertyRow, nil and 0 for none) are the properties
// the class declares; they describe it as TRttiBuilder::Properties does.
// The class's root declares one constructor signature (KV_CONSTRUCTORS),
// which is the class's virtual constructor. A class template's instances
// take KV_GENERIC_DATA_CLASS (in the class, as KV_GENERIC_CLASS): named as
// KvGenericName names them, without members; their virtual constructor is
// their root's one signature when a root declares KV_CONSTRUCTORS, else none.

struct TKvClassData {
  const char16_t* ClassName;
  const char16_t* UnitName;
  TClass (*Parent)();
  // The constructor of signature AKey (TRoot*(A...)); nil for none.
  TKvConstructorFn (*FindConstructor)(const TKvClassData& AData, const std::type_info& AKey);
  const TKvIndexedPropertyRow* Properties;
  size_t PropertyCount;
  // What the class's own library keeps per class; nil for nothing.
  const void* Extra;
  // An instance of a class template with one type argument: ClassName is
  // the template's, the name KvGenericName(ClassName, {TypeArg()}).
  const TRttiType* (*TypeArg)();
};

// The data of a class of root TRoot, whose constructor signature is
// void(A...): Make answers New<T>(A...).
template <class TRoot, class... A>
struct TKvClassDataOf : TKvClassData {
  TRoot* (*Make)(A...);
};

// Holds a built name; a base, so that it is there before TClassInfo.
struct TKvDataClassName {
  String FBuiltName;
};

class TKvDataClassInfo final : private TKvDataClassName, public TClassInfo {
 public:
  TKvDataClassInfo(const TKvClassData& AData, TClass AParent, String AName);
  TKvConstructorFn FindConstructor(const std::type_info& AKey) const override;
  // The class is described once.
  mutable std::once_flag FDescribed;
};

// Where a class keeps its reference: constant-initialised (no static
// initialiser per class) and never destroyed, as the records of TClassOf
// outlive the objects at exit.
struct TKvDataClassSlot {
  std::atomic<TClass> Info{nullptr};
  alignas(TKvDataClassInfo) unsigned char Storage[sizeof(TKvDataClassInfo)] = {};
};
// The reference in ASlot, made from AData at the first call (thread-safe).
TClass KvMakeDataClass(TKvDataClassSlot& ASlot, const TKvClassData& AData);
inline TClass KvDataClass(TKvDataClassSlot& ASlot, const TKvClassData& AData) {
  if (TClass c = ASlot.Info.load(std::memory_order_acquire)) return c;
  return KvMakeDataClass(ASlot, AData);
}

namespace KvRtti {
// The description of a class whose reference is data (its FDescribe).
const TRttiInstanceType* DescribeDataClass(TClass AClass);

// The part of a data class's virtual constructor that every class of a root
// shares: the memory, the construction through AConstruct (the memory freed
// again when it raises, as new does) and AfterConstruction. Out of line, so
// that a class adds only its constructor proper; a library whose catalogue
// is large instantiates it once (extern template).
template <class TRoot, class... A>
[[gnu::noinline]] TRoot* MakeDataInstance(size_t ASize, TRoot* (*AConstruct)(void*, A...), A... AArgs) {
  static_assert(std::is_convertible_v<TRoot*, TObject*>, "a data class's root is a TObject");
  void* LMemory = ::operator new(ASize);
  TRoot* LObject;
  try {
    LObject = AConstruct(LMemory, std::forward<A>(AArgs)...);
  } catch (...) {
    ::operator delete(LMemory);
    throw;
  }
  KvAfterConstruction(LObject);
  return LObject;
}

template <class T, class TRoot, class... A>
TRoot* ConstructDataInstance(void* AMemory, A... AArgs) {
  return ::new (AMemory) T(std::forward<A>(AArgs)...);
}

// A data class's virtual constructor: new T(A...) and AfterConstruction.
template <class T, class TRoot, class... A>
TRoot* MakeDataInstanceOf(A... AArgs) {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "the shared allocation is the default new's");
  static_assert(!requires { &T::operator new; }, "a data class allocates with the global new");
  return MakeDataInstance<TRoot, A...>(sizeof(T), &ConstructDataInstance<T, TRoot, A...>,
                                       std::forward<A>(AArgs)...);
}

template <class TRoot, class... A>
TKvConstructorFn FindDataConstructor(const TKvClassData& AData, const std::type_info& AKey) {
  if (AKey != typeid(TRoot*(A...))) return nullptr;
  return reinterpret_cast<TKvConstructorFn>(static_cast<const TKvClassDataOf<TRoot, A...>&>(AData).Make);
}

template <class T, class L = typename T::TKvConstructors>
struct DataClassOf {
  static_assert(!sizeof(L*), "a data class's root declares one constructor signature (KV_CONSTRUCTORS)");
};
template <class T, class TRoot, class... A>
struct DataClassOf<T, TKvConstructorList<TRoot, void(A...)>> {
  static constexpr TKvClassDataOf<TRoot, A...> Make(const char16_t* AName, const char16_t* AUnit,
                                                    const TKvIndexedPropertyRow* ARows, size_t ACount,
                                                    const void* AExtra,
                                                    const TRttiType* (*ATypeArg)() = nullptr) {
    return {{AName, AUnit, &T::TKvInheritedClass::StaticClass, &FindDataConstructor<TRoot, A...>, ARows, ACount,
             AExtra, ATypeArg},
            &MakeDataInstanceOf<T, TRoot, A...>};
  }
};

// A generic instance's data: with its root's virtual constructor when a
// root declares one, else names and parent only.
template <class T>
constexpr auto GenericDataOf(const char16_t* AName, const char16_t* AUnit, const TRttiType* (*ATypeArg)()) {
  if constexpr (requires { typename T::TKvConstructors; })
    return DataClassOf<T>::Make(AName, AUnit, nullptr, 0, nullptr, ATypeArg);
  else
    return TKvClassData{AName, AUnit, &T::TKvInheritedClass::StaticClass, nullptr, nullptr, 0, nullptr, ATypeArg};
}
}  // namespace KvRtti

// A data class declares no destructor of its own: the macro's one is kept
// out of the deleting destructor, which then calls it in place of carrying
// a copy (a large catalogue pays the copy once per class). In a public section.
// A class that others of its catalogue derive from takes KV_DATA_BASE_CLASS
// and KV_DATA_BASE_CLASS_DEFINITION: its destructor is then made once, in its
// own unit, instead of in the unit of every class derived from it.
#define KV_DATA_CLASS_DESTRUCTOR(ClassT) [[gnu::noinline]] ~ClassT() override = default;
#define KV_DATA_CLASS(ClassT, ParentT)            \
  KV_CLASS_REFERENCE_DECLARATION(ClassT, ParentT) \
  KV_DATA_CLASS_DESTRUCTOR(ClassT)                \
  friend void KvDescribeType(::Korvane::TKvTypeTag<ClassT>, ::Korvane::TRttiBuilder<ClassT>&) = delete;
#define KV_DATA_BASE_CLASS(ClassT, ParentT)       \
  KV_CLASS_REFERENCE_DECLARATION(ClassT, ParentT) \
  [[gnu::noinline]] ~ClassT() override;           \
  friend void KvDescribeType(::Korvane::TKvTypeTag<ClassT>, ::Korvane::TRttiBuilder<ClassT>&) = delete;
#define KV_DATA_CLASS_DEFINITION(ClassT, UnitName, Rows, RowCount, Extra)                                 \
  ::Korvane::TClass ClassT::StaticClass() {                                                               \
    static constexpr auto CData =                                                                         \
        ::Korvane::KvRtti::DataClassOf<ClassT>::Make(u"" #ClassT, UnitName, Rows, RowCount, Extra);       \
    static constinit ::Korvane::TKvDataClassSlot CSlot;                                                   \
    return ::Korvane::KvDataClass(CSlot, CData);                                                          \
  }                                                                                                       \
  ::Korvane::TClass ClassT::ClassType() const { return ClassT::StaticClass(); }
#define KV_DATA_BASE_CLASS_DEFINITION(ClassT, UnitName, Rows, RowCount, Extra) \
  KV_DATA_CLASS_DEFINITION(ClassT, UnitName, Rows, RowCount, Extra)            \
  ClassT::~ClassT() = default;

#define KV_GENERIC_DATA_CLASS(ClassT, ParentT, UnitName, TemplateName, TypeArgT)                          \
  using TKvInheritedClass = ParentT;                                                                      \
  using TKvClassReferenceOf = ClassT;                                                                     \
  [[gnu::noinline]] static ::Korvane::TClass StaticClass() {                                              \
    static constexpr auto CData =                                                                         \
        ::Korvane::KvRtti::GenericDataOf<ClassT>(TemplateName, UnitName, &::Korvane::TypeInfo<TypeArgT>);  \
    static constinit ::Korvane::TKvDataClassSlot CSlot;                                                   \
    return ::Korvane::KvDataClass(CSlot, CData);                                                          \
  }                                                                                                       \
  ::Korvane::TClass ClassType() const override { return ClassT::StaticClass(); }                          \
  KV_DATA_CLASS_DESTRUCTOR(ClassT)                                                                        \
  friend void KvDescribeType(::Korvane::TKvTypeTag<ClassT>, ::Korvane::TRttiBuilder<ClassT>&) = delete;

// The qualified name of a type argument that has a class reference, for the
// names of generic instances.
template <class T>
String RtlTypeArgName() {
  using TBare = std::remove_cvref_t<std::remove_pointer_t<T>>;
  if constexpr (requires { TBare::StaticClass(); })
    return TBare::StaticClass()->QualifiedClassName();
  else
    return u"T";
}

// The plain event of the class library.
using TNotifyEvent = std::function<void(TObject* ASender)>;

// Frees AObject when it is not nil.
template <class T>
void KvFree(T* AObject) {
  if (AObject) AObject->Free();
}

// Release paths never raise. Where a reference is released or a holder frees
// what it holds from a destructor (the last _Release, an owner freeing its
// components, an adapter or a holder freeing its object), an exception that
// the free raises cannot reach a caller: it goes to the release-exception
// handler, and the object stays as after a Free that raised (alive; a
// TKvObject stays marked as being destroyed). The default handler writes one
// line to standard error with the exception's class name and message. Hosts
// and tests may set their own; it runs on the releasing thread and must not
// raise. Nil restores the default. Answers the handler it replaces.
using TReleaseExceptionHandler = std::function<void(std::exception_ptr AException)>;
TReleaseExceptionHandler KvSetReleaseExceptionHandler(TReleaseExceptionHandler AHandler);
// Hands the exception being handled to the handler; call it in a catch block.
void KvHandleReleaseException() noexcept;

// Frees AObject (nil is ignored) on a release path: what Free raises goes to
// the release-exception handler.
template <class T>
void KvFreeOnRelease(T* AObject) noexcept {
  if (!AObject) return;
  try {
    AObject->Free();
  } catch (...) {
    KvHandleReleaseException();
  }
}

// Frees AObject and sets the pointer to nil (the class library's FreeAndNil).
template <class T>
void FreeAndNil(T*& AObject) {
  T* LObject = AObject;
  AObject = nullptr;
  if (LObject) LObject->Free();
}

// ---------------------------------------------------------------------------
// Interfaces

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  friend constexpr bool operator==(const TGUID& A, const TGUID& B) {
    if (A.D1 != B.D1 || A.D2 != B.D2 || A.D3 != B.D3) return false;
    for (int i = 0; i < 8; ++i)
      if (A.D4[i] != B.D4[i]) return false;
    return true;
  }

  // Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" at compile time.
  static constexpr TGUID Parse(const char (&AText)[39]) {
    TGUID g;
    auto hex = [](char c) constexpr->uint32_t {
      return c >= '0' && c <= '9'   ? uint32_t(c - '0')
             : c >= 'a' && c <= 'f' ? uint32_t(c - 'a' + 10)
             : c >= 'A' && c <= 'F' ? uint32_t(c - 'A' + 10)
                                    : throw "bad GUID digit";
    };
    auto field = [&](int from, int digits) constexpr {
      uint32_t v = 0;
      for (int i = 0; i < digits; ++i) v = v * 16 + hex(AText[from + i]);
      return v;
    };
    if (AText[0] != '{' || AText[9] != '-' || AText[14] != '-' || AText[19] != '-' || AText[24] != '-' ||
        AText[37] != '}')
      throw "bad GUID layout";
    g.D1 = field(1, 8);
    g.D2 = static_cast<uint16_t>(field(10, 4));
    g.D3 = static_cast<uint16_t>(field(15, 4));
    g.D4[0] = static_cast<uint8_t>(field(20, 2));
    g.D4[1] = static_cast<uint8_t>(field(22, 2));
    for (int i = 0; i < 6; ++i) g.D4[2 + i] = static_cast<uint8_t>(field(25 + 2 * i, 2));
    return g;
  }

  String ToString() const;  // "{XXXXXXXX-...}", upper case
};

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

// Every interface derives from IInterface, virtually, so that a class that
// implements several interfaces has one IInterface, and declares its identity
// as `static constexpr TGUID IID`. QueryInterface stores in AObj a pointer of
// the requested interface's type, with a reference added.
class IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT QueryInterface(const TGUID& AIID, void** AObj) = 0;
  virtual int32_t _AddRef() = 0;
  virtual int32_t _Release() = 0;

 protected:
  // Not virtual: an interface is never deleted through itself (its object
  // frees itself at its last release), so no interface's table carries a
  // destructor, and no class that implements interfaces needs destructor
  // thunks for them.
  ~IInterface() = default;
};

// Answers AIID for the first of TIntfs whose IID matches it, and IInterface
// through the first of them; adds a reference. For QueryInterface overrides:
//   if (KvGetInterface<IMine, IOther>(this, AIID, AObj)) return S_OK;
//   return TBase::QueryInterface(AIID, AObj);
template <class... TIntfs, class TSelf>
bool KvGetInterface(TSelf* ASelf, const TGUID& AIID, void** AObj) {
  using TFirst = std::tuple_element_t<0, std::tuple<TIntfs...>>;
  IInterface* LFound = nullptr;
  void* LResult = nullptr;
  auto LTry = [&](auto* AIntf, const TGUID& AIntfIID) {
    if (!LResult && AIID == AIntfIID) {
      LResult = AIntf;
      LFound = AIntf;
    }
  };
  (LTry(static_cast<TIntfs*>(ASelf), TIntfs::IID), ...);
  if (!LResult && AIID == IInterface::IID) {
    // Through a reference: ASelf is not nil, and a pointer conversion's nil
    // check only gives some compilers a false warning here.
    IInterface* LRoot = &static_cast<TFirst&>(*ASelf);
    LResult = LRoot;
    LFound = LRoot;
  }
  if (!LResult) return false;
  LFound->_AddRef();
  *AObj = LResult;
  return true;
}

// A counted interface reference: copying adds a reference, destruction and
// reassignment release one. Taking a raw pointer adds a reference, as an
// assignment to an interface variable does.
template <class I>
class TIntf {
 public:
  TIntf() = default;
  TIntf(std::nullptr_t) {}
  TIntf(I* AIntf) : FIntf(AIntf) {
    if (FIntf) FIntf->_AddRef();
  }
  TIntf(const TIntf& AOther) : TIntf(AOther.FIntf) {}
  TIntf(TIntf&& AOther) noexcept : FIntf(std::exchange(AOther.FIntf, nullptr)) {}
  template <class J>
  requires std::is_convertible_v<J*, I*>
  TIntf(const TIntf<J>& AOther) : TIntf(static_cast<I*>(AOther.get())) {}
  ~TIntf() { reset(); }

  TIntf& operator=(const TIntf& AOther) {
    TIntf(AOther).swap(*this);
    return *this;
  }
  TIntf& operator=(TIntf&& AOther) noexcept {
    TIntf(std::move(AOther)).swap(*this);
    return *this;
  }
  TIntf& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  // Takes over a reference that the caller already holds (QueryInterface output).
  static TIntf Adopt(I* AIntf) {
    TIntf r;
    r.FIntf = AIntf;
    return r;
  }
  // Hands the reference to the caller, who must release it.
  I* Detach() { return std::exchange(FIntf, nullptr); }
  // Never raises: see KvHandleReleaseException.
  void reset() noexcept {
    if (I* LIntf = std::exchange(FIntf, nullptr)) {
      try {
        LIntf->_Release();
      } catch (...) {
        KvHandleReleaseException();
      }
    }
  }
  void swap(TIntf& AOther) noexcept { std::swap(FIntf, AOther.FIntf); }

  I* get() const { return FIntf; }
  I* operator->() const { return FIntf; }
  I& operator*() const { return *FIntf; }
  explicit operator bool() const { return FIntf != nullptr; }
  friend bool operator==(const TIntf& A, const TIntf& B) { return A.FIntf == B.FIntf; }
  friend bool operator==(const TIntf& A, std::nullptr_t) { return A.FIntf == nullptr; }

 private:
  I* FIntf = nullptr;
};

// QueryInterface for I::IID on AInstance (an interface, or an object that
// implements interfaces); nil when it does not answer or AInstance is nil.
template <class I, class T>
TIntf<I> KvQueryIntf(T* AInstance) {
  IInterface* LIntf;
  if constexpr (std::is_convertible_v<T*, IInterface*>)
    LIntf = AInstance;
  else
    LIntf = dynamic_cast<IInterface*>(AInstance);
  void* LObj = nullptr;
  if (!LIntf || LIntf->QueryInterface(I::IID, &LObj) != S_OK || !LObj) return TIntf<I>();
  return TIntf<I>::Adopt(static_cast<I*>(LObj));
}
template <class I, class J>
TIntf<I> KvQueryIntf(const TIntf<J>& AInstance) {
  return KvQueryIntf<I>(AInstance.get());
}

// The class library's Supports: whether AInstance answers I, and that reference.
template <class I, class TSource>
bool Supports(TSource&& AInstance, TIntf<I>& AResult) {
  AResult = KvQueryIntf<I>(std::forward<TSource>(AInstance));
  return bool(AResult);
}
template <class I, class TSource>
bool Supports(TSource&& AInstance) {
  return bool(KvQueryIntf<I>(std::forward<TSource>(AInstance)));
}

// Whether AInstance answers the interface AIID (known only at run time).
inline bool Supports(IInterface* AInstance, const TGUID& AIID) {
  void* LObj = nullptr;
  if (!AInstance || AInstance->QueryInterface(AIID, &LObj) != S_OK || !LObj) return false;
  // LObj has the requested type, unknown here: drop the reference that the
  // query added through the object's own count.
  AInstance->_Release();
  return true;
}

// The reference-counted object of the class library. It starts with one
// reference while it is being built, so that references taken and dropped
// by constructors do not free it; the last release frees it.
class TInterfacedObject : public TObject, public virtual IInterface {
 public:
  KV_CLASS_OUT_OF_LINE(TInterfacedObject, TObject)
  TInterfacedObject() = default;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;
  void AfterConstruction() override;
  // Raises EInvalidPointer when references remain.
  void BeforeDestruction() override;
  Integer RefCount() const { return FRefCount.load(std::memory_order_relaxed); }

 protected:
  std::atomic<int32_t> FRefCount{1};
};

}  // namespace Korvane
