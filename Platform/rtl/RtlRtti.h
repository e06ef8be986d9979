// Run-time type information: type descriptions, the RTTI context, the class
// registry and the builder with which a type describes itself.
//
// C++ has no reflection, so every type that the system walks, serializes or
// invokes describes itself by a KvDescribeType function beside its
// declaration (see RTTI.md). A description is created on first use by
// TypeInfo<T>(), which afterwards costs one function-local static read.
// Descriptions live for the life of the process and are immutable once
// published; every accessor may be called from any thread.
#pragma once

// Lets the implementation headers check that they come through here.
#define KV_RTTI_PUBLIC_API 1

#include <array>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <new>
#include <span>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "RtlClasses.h"
#include "RtlExceptions.h"
#include "RtlSet.h"
#include "RtlString.h"
#include "RtlValue.h"
#include "RtlCurrencyDateTime.h"
#include "RtlVariant.h"

namespace Korvane {

enum TMemberVisibility : uint8_t { mvPrivate,
                                   mvProtected,
                                   mvPublic,
                                   mvPublished };
String VisibilityName(TMemberVisibility AVisibility);  // "mvPublished" ...

// Parameter flags; TParamFlags holds several.
enum TParamFlag : uint8_t { pfVar,
                            pfConst,
                            pfArray,
                            pfAddress,
                            pfReference,
                            pfOut,
                            pfResult };
using TParamFlags = TSet<TParamFlag>;

enum TMethodKind : uint8_t {
  mkProcedure,
  mkFunction,
  mkConstructor,
  mkDestructor,
  mkClassProcedure,
  mkClassFunction,
};

// How a method is reached: statically, through the virtual table, ...
enum TDispatchKind : uint8_t { dkStatic,
                               dkVtable,
                               dkDynamic,
                               dkMessage,
                               dkInterface };

enum TOrdType : uint8_t { otSByte,
                          otUByte,
                          otSWord,
                          otUWord,
                          otSLong,
                          otULong,
                          otSQWord,
                          otUQWord };
enum TFloatType : uint8_t { ftSingle,
                            ftDouble,
                            ftExtended,
                            ftComp,
                            ftCurr };

KV_DECLARE_EXCEPTION_OUT_OF_LINE(EPropertyError, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EPropertyConvertError, Exception)

// Base of custom attributes. Attribute objects belong to the description
// they are attached to and live as long as it does.
class TCustomAttribute : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TCustomAttribute, TObject)
};

using TTypeInfoThunk = PTypeInfo (*)();
using TTypeInfoArray = std::vector<PTypeInfo>;

// Storage operations of a described type (placement construction on raw memory).
struct TKvTypeOps {
  uint32_t Size;
  uint32_t Align;
  void (*Construct)(void* ADest);                  // the empty value
  void (*Copy)(void* ADest, const void* ASource);  // copy-constructs
  void (*Assign)(void* ADest, const void* ASource);
  void (*Move)(void* ADest, void* ASource) noexcept;  // move-constructs
  void (*Destroy)(void* AData);
};

template <class S>
inline constexpr TKvTypeOps KvTypeOpsFor = {
    sizeof(S),
    alignof(S),
    [](void* d) { new (d) S{}; },
    [](void* d, const void* s) { new (d) S(*static_cast<const S*>(s)); },
    [](void* d, const void* s) { *static_cast<S*>(d) = *static_cast<const S*>(s); },
    [](void* d, void* s) noexcept { new (d) S(std::move(*static_cast<S*>(s))); },
    [](void* d) { static_cast<S*>(d)->~S(); },
};

// An interface reference held by a value: copies are counted.
inline constexpr TKvTypeOps KvInterfaceTypeOps = {
    sizeof(IInterface*),
    alignof(IInterface*),
    [](void* d) { *static_cast<IInterface**>(d) = nullptr; },
    [](void* d, const void* s) {
      IInterface* i = *static_cast<IInterface* const*>(s);
      if (i) i->_AddRef();
      *static_cast<IInterface**>(d) = i;
    },
    [](void* d, const void* s) {
      IInterface* i = *static_cast<IInterface* const*>(s);
      if (i) i->_AddRef();
      IInterface*& t = *static_cast<IInterface**>(d);
      if (t) t->_Release();
      t = i;
    },
    [](void* d, void* s) noexcept {
      *static_cast<IInterface**>(d) = *static_cast<IInterface**>(s);
      *static_cast<IInterface**>(s) = nullptr;
    },
    [](void* d) {
      IInterface*& t = *static_cast<IInterface**>(d);
      if (t) t->_Release();
      t = nullptr;
    },
};

// Hash and equality of names without regard to ASCII case (SameText), for
// lookups by StringView without building a String.
struct TKvNameHash {
  using is_transparent = void;
  // Eight characters a step, upper-cased in their lanes, mixed by a wide
  // multiply; the last step reads the remaining four to eight characters as
  // two words that may overlap.
  [[gnu::always_inline]] size_t operator()(StringView AName) const noexcept {
    const Char* p = AName.data();
    size_t n = AName.size();
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xFF51AFD7ED558CCDull);
    while (n > 8) {
      h = Mix(Fold(Load(p)) ^ h ^ 0xA0761D6478BD642Full, Fold(Load(p + 4)) ^ 0xE7037ED1A0B428DBull);
      p += 8;
      n -= 8;
    }
    uint64_t a = 0, b = 0;
    if (n >= 4) {
      a = Fold(Load(p));
      b = Fold(Load(p + n - 4));
    } else if (n) {
      a = Fold(uint64_t(p[0]) | uint64_t(p[n >> 1]) << 16 | uint64_t(p[n - 1]) << 32);
    }
    return static_cast<size_t>(Mix(a ^ h ^ 0xA0761D6478BD642Full, b ^ 0x8EBC6AF09C88C6E3ull));
  }
  static uint64_t Load(const Char* p) noexcept {
    uint64_t w;
    __builtin_memcpy(&w, p, 8);
    return w;
  }
  static uint64_t Mix(uint64_t A, uint64_t B) noexcept {
    const unsigned __int128 m = static_cast<unsigned __int128>(A) * B;
    return static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
  }
  static uint64_t Fold(uint64_t AWord) noexcept {
    const uint64_t y = AWord & 0x7FFF7FFF7FFF7FFFull;
    const uint64_t atLeastA = y + 0x7F9F7F9F7F9F7F9Full;  // lane >= 'a'
    const uint64_t aboveZ = y + 0x7F857F857F857F85ull;    // lane > 'z'
    const uint64_t lower = atLeastA & ~aboveZ & ~AWord & 0x8000800080008000ull;
    return AWord - (lower >> 10);
  }
};
struct TKvNameEqual {
  using is_transparent = void;
  bool operator()(StringView A, StringView B) const noexcept {
    if (A.size() != B.size()) return false;
    // char_traits<char16_t> compares a character at a time
    if (__builtin_memcmp(A.data(), B.data(), A.size() * sizeof(Char)) == 0) return true;
    for (size_t i = 0; i < A.size(); ++i) {
      Char a = A[i], b = B[i];
      if (a == b) continue;
      if (a >= u'a' && a <= u'z') a = static_cast<Char>(a - 32);
      if (b >= u'a' && b <= u'z') b = static_cast<Char>(b - 32);
      if (a != b) return false;
    }
    return true;
  }
};
// A map by name that ignores ASCII case.
template <class V>
using TKvNameIndex = std::unordered_map<String, V, TKvNameHash, TKvNameEqual>;

class TRttiType;
class TRttiField;
class TRttiProperty;
class TRttiIndexedProperty;
class TRttiMethod;
class TRttiParameter;
class TRttiInstanceType;
class TRttiStructuredType;
template <class T>
class TRttiBuilder;

// ---------------------------------------------------------------------------
// Descriptions

class TRttiObject {
 public:
  TRttiObject() = default;
  TRttiObject(const TRttiObject&) = delete;
  TRttiObject& operator=(const TRttiObject&) = delete;
  virtual ~TRttiObject() = default;

  // Custom attributes in declaration order.
  virtual const std::vector<TCustomAttribute*>& GetAttributes() const { return FAttributes; }
  // The first attribute of class A (or derived), or nil.
  template <class A>
  A* GetAttribute() const {
    for (TCustomAttribute* a : GetAttributes())
      if (a->InheritsFrom(A::StaticClass())) return static_cast<A*>(a);
    return nullptr;
  }
  template <class A>
  bool HasAttribute() const {
    return GetAttribute<A>() != nullptr;
  }

 private:
  template <class T>
  friend class TRttiBuilder;
  friend struct TKvRttiAccess;
  std::vector<TCustomAttribute*> FAttributes;
};

class TRttiNamedObject : public TRttiObject {
 public:
  const String& Name() const { return FName; }

 protected:
  friend struct TKvRttiAccess;
  template <class T>
  friend class TRttiBuilder;
  String FName;
};

// What a structured type declares itself; published as one immutable block.
struct TKvRttiMembers {
  std::vector<TCustomAttribute*> TypeAttributes;
  std::vector<const TRttiField*> Fields;
  std::vector<const TRttiProperty*> Properties;
  std::vector<const TRttiIndexedProperty*> IndexedProperties;
  std::vector<const TRttiMethod*> Methods;
  // Position of the first member of each name, filled when published.
  TKvNameIndex<uint32_t> FieldIndex;
  TKvNameIndex<uint32_t> PropertyIndex;
  TKvNameIndex<uint32_t> IndexedPropertyIndex;
  TKvNameIndex<uint32_t> MethodIndex;
};

// Member lists: own declarations then the ancestors' (the class library's
// order), or base classes first.
enum TKvMemberOrder : uint8_t { moOwnFirst,
                                moBaseFirst };

class TRttiType : public TRttiNamedObject {
 public:
  PTypeInfo Handle() const { return this; }
  TTypeKind TypeKind() const { return FKind; }
  // Unit name, a dot and the name ("System.Integer", "uApp.TOrder").
  const String& QualifiedName() const { return FQualifiedName; }
  const String& UnitName() const { return FUnitName; }
  bool IsPublicType() const { return FIsPublic.load(std::memory_order_relaxed); }
  Integer TypeSize() const { return static_cast<Integer>(FOps->Size); }
  const TKvTypeOps& Ops() const { return *FOps; }

  bool IsOrdinal() const;
  bool IsInstance() const { return FKind == tkClass; }
  bool IsRecord() const { return FKind == tkRecord || FKind == tkMRecord; }
  bool IsSet() const { return FKind == tkSet; }
  bool IsManaged() const { return FManaged; }
  const TRttiInstanceType* AsInstance() const;

  // The base type: the parent class of a class, the parent interface, the
  // base of a sub-range; nil otherwise.
  virtual const TRttiType* BaseType() const { return nullptr; }

  // Members of records and classes (empty for other kinds).
  std::vector<const TRttiField*> GetFields(TKvMemberOrder AOrder = moOwnFirst) const;
  std::vector<const TRttiProperty*> GetProperties(TKvMemberOrder AOrder = moOwnFirst) const;
  std::vector<const TRttiIndexedProperty*> GetIndexedProperties(TKvMemberOrder AOrder = moOwnFirst) const;
  std::vector<const TRttiMethod*> GetMethods(TKvMemberOrder AOrder = moOwnFirst) const;
  std::vector<const TRttiField*> GetDeclaredFields() const;
  std::vector<const TRttiProperty*> GetDeclaredProperties() const;
  std::vector<const TRttiMethod*> GetDeclaredMethods() const;
  // First member of that name, own declarations first; names compare
  // without regard to ASCII case, as the class library's do.
  const TRttiField* GetField(StringView AName) const;
  const TRttiProperty* GetProperty(StringView AName) const;
  const TRttiIndexedProperty* GetIndexedProperty(StringView AName) const;
  const TRttiMethod* GetMethod(StringView AName) const;
  std::vector<const TRttiMethod*> GetMethods(StringView AName) const;
  // The method whose CodeAddress is ACode (own declarations first), or nil.
  const TRttiMethod* GetMethodByCode(const void* ACode) const;

  // The declared members block, nil for a type that has none yet.
  const TKvRttiMembers* DeclaredMembers() const { return FMembers.load(std::memory_order_acquire); }

  String ToString() const { return FName; }
  const std::vector<TCustomAttribute*>& GetAttributes() const override {
    const TKvRttiMembers* m = DeclaredMembers();
    return m ? m->TypeAttributes : TRttiObject::GetAttributes();
  }

  // One slot for the type registry built on these descriptions, so that it
  // finds its own record for a description in O(1) and without a lock.
  void* RegistryData() const { return FRegistryData.load(std::memory_order_acquire); }
  // Stores AData when the slot is still empty; answers what the slot holds
  // afterwards (AData, or what another thread stored first).
  void* InitRegistryData(void* AData) const {
    void* LExpected = nullptr;
    if (FRegistryData.compare_exchange_strong(LExpected, AData, std::memory_order_acq_rel)) return AData;
    return LExpected;
  }
  // Empties the slot (the registry's records are gone).
  void ResetRegistryData() const { FRegistryData.store(nullptr, std::memory_order_release); }

 protected:
  friend struct TKvRttiAccess;
  template <class T>
  friend class TRttiBuilder;
  mutable std::atomic<void*> FRegistryData{nullptr};
  TTypeKind FKind = tkUnknown;
  std::atomic<bool> FIsPublic{true};  // a class's may change while it is being described
  bool FManaged = false;
  String FUnitName;
  String FQualifiedName;
  const TKvTypeOps* FOps = nullptr;
  std::atomic<const TKvRttiMembers*> FMembers{nullptr};
};

// Integer, character, enumeration and Boolean types.
class TRttiOrdinalType : public TRttiType {
 public:
  TOrdType OrdType() const { return FOrdType; }
  Int64 MinValue() const { return FMinValue; }
  Int64 MaxValue() const { return FMaxValue; }
  bool IsUnsigned() const { return FUnsigned; }
  // Reads the value at AData (unsigned 64-bit values come back bit for bit).
  Int64 ReadOrdinal(const void* AData) const;
  void WriteOrdinal(void* AData, Int64 AValue) const;
  // Whether AValue (read by ASource) fits into this type's range.
  bool InRange(Int64 AValue, bool ASourceUnsigned) const;

 protected:
  friend struct TKvRttiAccess;
  template <class T>
  friend class TRttiBuilder;
  TOrdType FOrdType = otSLong;
  uint8_t FSize = 4;
  bool FUnsigned = false;
  bool FIsBool = false;
  Int64 FMinValue = 0;
  Int64 FMaxValue = 0;
};

class TRttiEnumerationType : public TRttiOrdinalType {
 public:
  const std::vector<String>& GetNames() const { return FNames; }
  // "" for an ordinal outside the type.
  String GetEnumName(Int64 AOrdinal) const;
  // -1 when no member has that name (compared without regard to ASCII case).
  Int64 GetEnumValue(StringView AName) const;
  const TRttiType* BaseType() const override { return FBase ? FBase() : nullptr; }
  bool IsBoolean() const { return FIsBool; }

 protected:
  friend struct TKvRttiAccess;
  template <class T>
  friend class TRttiBuilder;
  void IndexNames();
  std::vector<String> FNames;
  TKvNameIndex<Int64> FNameIndex;  // first ordinal of each name
  TTypeInfoThunk FBase = nullptr;
};

class TRttiFloatType : public TRttiType {
 public:
  TFloatType FloatType() const { return FFloatType; }
  Extended ReadFloat(const void* AData) const;
  void WriteFloat(void* AData, Extended AValue) const;

 protected:
  friend struct TKvRttiAccess;
  TFloatType FFloatType = ftDouble;
};

class TRttiStringType : public TRttiType {
 public:
  // tkUString, tkWString or tkLString.
  TTypeKind StringKind() const { return FKind; }
  Word CodePage() const { return FCodePage; }

 protected:
  friend struct TKvRttiAccess;
  Word FCodePage = CP_NONE;
};

class TRttiSetType : public TRttiType {
 public:
  const TRttiType* ElementType() const { return FElement(); }
  // Bytes the class library's layout skips below the lowest member (the
  // element type's lowest ordinal div 8).
  Integer ByteOffset() const;

 protected:
  friend struct TKvRttiAccess;
  template <class T>
  friend class TRttiBuilder;
  TTypeInfoThunk FElement = nullptr;
};

struct TKvArrayDimension {
  Integer Low = 0;
  Integer High = -1;
};

class TRttiArrayType : public TRttiType {
 public:
  const TRttiType* ElementType() const { return FElement(); }
  Integer TotalElementCount() const { return FTotalCount; }
  Integer DimensionCount() const { return static_cast<Integer>(FDims.size()); }
  const std::vector<TKvArrayDimension>& Dimensions() const { return FDims; }
  // One index type per dimension (a sub-range of Integer, "0..2").
  std::vector<const TRttiType*> DimensionTypes() const;
  // Address of element AIndex (0-based over all dimensions, last fastest).
  void* ElementAddress(void* AArray, Integer AIndex) const;

 protected:
  friend struct TKvRttiAccess;
  TTypeInfoThunk FElement = nullptr;
  Integer FTotalCount = 0;
  std::vector<TKvArrayDimension> FDims;
};

struct TKvDynArrayOps {
  Integer (*Length)(const void* AArray);
  void (*SetLength)(void* AArray, Integer ALength);
  TValue (*GetElement)(const void* AArray, Integer AIndex);
  void (*SetElement)(void* AArray, Integer AIndex, const TValue& AValue);
  void* (*ElementAddress)(void* AArray, Integer AIndex);  // nil for packed bits
};

class TRttiDynamicArrayType : public TRttiType {
 public:
  const TRttiType* ElementType() const { return FElement(); }
  const String& DeclaringUnitName() const { return FUnitName; }
  Integer GetLength(const void* AArray) const { return FArrayOps->Length(AArray); }
  void SetLength(void* AArray, Integer ALength) const { FArrayOps->SetLength(AArray, ALength); }
  // Indices are checked: ERangeError "Range check error".
  TValue GetElement(const void* AArray, Integer AIndex) const;
  void SetElement(void* AArray, Integer AIndex, const TValue& AValue) const;
  void* ElementAddress(void* AArray, Integer AIndex) const;

 protected:
  friend struct TKvRttiAccess;
  TTypeInfoThunk FElement = nullptr;
  const TKvDynArrayOps* FArrayOps = nullptr;
};

class TRttiStructuredType : public TRttiType {};

class TRttiRecordType : public TRttiStructuredType {};

class TRttiInstanceType : public TRttiStructuredType {
 public:
  TClass MetaclassType() const { return FClass; }
  const TRttiType* BaseType() const override;
  const TRttiInstanceType* BaseInstanceType() const;
  const String& DeclaringUnitName() const { return FUnitName; }
  // A new instance by the plain constructor (New<T>()); nil when the class
  // has none (abstract, or no parameterless constructor).
  TObject* CreateInstance() const;
  bool HasPlainConstructor() const;

 protected:
  friend struct TKvRttiAccess;
  TClass FClass = nullptr;
};

class TRttiInterfaceType : public TRttiStructuredType {
 public:
  const TGUID& GUID() const { return FGUID; }
  const TRttiType* BaseType() const override { return FBase ? FBase() : nullptr; }
  // The object's own IInterface of AQueried, a pointer of this interface's
  // C++ type as QueryInterface stores it (values hold interfaces that way).
  IInterface* ToInterface(void* AQueried) const { return FToInterface(AQueried); }

 protected:
  friend struct TKvRttiAccess;
  template <class T>
  friend class TRttiBuilder;
  TGUID FGUID;
  TTypeInfoThunk FBase = nullptr;
  IInterface* (*FToInterface)(void* AQueried) = nullptr;
};

class TRttiClassRefType : public TRttiType {
 public:
  const TRttiInstanceType* InstanceType() const;

 protected:
  friend struct TKvRttiAccess;
  TTypeInfoThunk FInstance = nullptr;
};

class TRttiPointerType : public TRttiType {
 public:
  const TRttiType* ReferredType() const { return FReferred ? FReferred() : nullptr; }

 protected:
  friend struct TKvRttiAccess;
  TTypeInfoThunk FReferred = nullptr;
};

class TRttiParameter : public TRttiNamedObject {
 public:
  const TRttiType* ParamType() const { return FType ? FType() : nullptr; }
  TParamFlags Flags() const { return FFlags; }
  // "var AValue: Integer"
  String ToString() const;

 protected:
  friend struct TKvRttiAccess;
  template <class T>
  friend class TRttiBuilder;
  TTypeInfoThunk FType = nullptr;
  TParamFlags FFlags;
};

using TKvInvokeFunc = TValue (*)(const void* ACallable, void* AInstance, TValue* AArgs);

// Procedure and method-pointer types (events): their signature, and calling
// a callable of the type (a std::function) with an argument list.
class TRttiInvokableType : public TRttiType {
 public:
  const std::vector<const TRttiParameter*>& GetParameters() const { return FParams; }
  const TRttiType* ReturnType() const { return FReturn ? FReturn() : nullptr; }
  // Calls the callable at ACallable; var and out arguments are written back.
  // EInvalidOperation when the callable is empty; EArgumentException when
  // the argument count differs.
  TValue Invoke(const void* ACallable, TValArray& AArgs) const;
  TValue Invoke(const TValue& ACallable, TValArray& AArgs) const;

 protected:
  friend struct TKvRttiAccess;
  template <class T>
  friend class TRttiBuilder;
  std::vector<const TRttiParameter*> FParams;
  TTypeInfoThunk FReturn = nullptr;
  TKvInvokeFunc FInvoke = nullptr;
};
using TRttiMethodType = TRttiInvokableType;

class TRttiMember : public TRttiNamedObject {
 public:
  TMemberVisibility Visibility() const { return FVisibility; }
  // The type that declares the member.
  const TRttiType* Parent() const { return FParent; }

 protected:
  friend struct TKvRttiAccess;
  template <class T>
  friend class TRttiBuilder;
  TMemberVisibility FVisibility = mvPublic;
  const TRttiType* FParent = nullptr;
};

// Accessors of a data member. AInstance is the object (as TObject*) for
// class members and the record's address for record fields.
struct TKvMemberAccess {
  TValue (*Get)(const void* AInstance) = nullptr;
  void (*Set)(void* AInstance, const TValue& AValue) = nullptr;
  void* (*Address)(void* AInstance) = nullptr;
};

class TRttiField : public TRttiMember {
 public:
  const TRttiType* FieldType() const { return FType(); }
  // Byte offset of the field in its record or object; -1 where it cannot be
  // known (a field of a virtual base).
  Integer Offset() const { return FOffset; }
  TValue GetValue(const void* AInstance) const { return FAccess.Get(AInstance); }
  // The value is cast to the field's type (EInvalidCast when it cannot be).
  void SetValue(void* AInstance, const TValue& AValue) const { FAccess.Set(AInstance, AValue); }
  void* Address(void* AInstance) const { return FAccess.Address(AInstance); }
  TValue GetValue(const TObject* AInstance) const { return GetValue(static_cast<const void*>(AInstance)); }
  void SetValue(TObject* AInstance, const TValue& AValue) const { SetValue(static_cast<void*>(AInstance), AValue); }
  String ToString() const;

 protected:
  friend struct TKvRttiAccess;
  template <class T>
  friend class TRttiBuilder;
  TTypeInfoThunk FType = nullptr;
  TKvMemberAccess FAccess;
  Integer FOffset = -1;
};

class TRttiProperty : public TRttiMember {
 public:
  const TRttiType* PropertyType() const { return FType(); }
  bool IsReadable() const { return FAccess.Get != nullptr || FIndexedGet != nullptr; }
  bool IsWritable() const { return FAccess.Set != nullptr || FIndexedSet != nullptr; }
  // The index a shared accessor pair is called with (the class library's
  // index specifier); -1 for a property with accessors of its own.
  Integer Index() const { return FIndex; }
  // EPropertyError "Property %s is write-only" / "Property %s is read-only".
  TValue GetValue(const void* AInstance) const;
  void SetValue(void* AInstance, const TValue& AValue) const;
  TValue GetValue(const TObject* AInstance) const { return GetValue(static_cast<const void*>(AInstance)); }
  void SetValue(TObject* AInstance, const TValue& AValue) const { SetValue(static_cast<void*>(AInstance), AValue); }
  String ToString() const;  // "property Name: string"

 protected:
  friend struct TKvRttiAccess;
  template <class T>
  friend class TRttiBuilder;
  TTypeInfoThunk FType = nullptr;
  TKvMemberAccess FAccess;
  Integer FIndex = -1;
  TValue (*FIndexedGet)(const void* AInstance, Integer AIndex, PTypeInfo AType) = nullptr;
  void (*FIndexedSet)(void* AInstance, Integer AIndex, const TValue& AValue, PTypeInfo AType) = nullptr;
};

// A property with an index argument (Items[Index]).
class TRttiIndexedProperty : public TRttiMember {
 public:
  const TRttiType* PropertyType() const { return FType(); }
  const TRttiType* IndexType() const { return FIndexType(); }
  bool IsReadable() const { return FGet != nullptr; }
  bool IsWritable() const { return FSet != nullptr; }
  TValue GetValue(const void* AInstance, const TValue& AIndex) const;
  void SetValue(void* AInstance, const TValue& AIndex, const TValue& AValue) const;

 protected:
  friend struct TKvRttiAccess;
  template <class T>
  friend class TRttiBuilder;
  TTypeInfoThunk FType = nullptr;
  TTypeInfoThunk FIndexType = nullptr;
  TValue (*FGet)(const void* AInstance, const TValue& AIndex) = nullptr;
  void (*FSet)(void* AInstance, const TValue& AIndex, const TValue& AValue) = nullptr;
};

class TRttiMethod : public TRttiMember {
 public:
  TMethodKind MethodKind() const { return FMethodKind; }
  // dkStatic unless the description says otherwise (Dispatch after Method).
  TDispatchKind DispatchKind() const { return FDispatchKind; }
  bool IsConstructor() const { return FMethodKind == mkConstructor; }
  bool IsClassMethod() const { return FMethodKind == mkClassProcedure || FMethodKind == mkClassFunction; }
  bool IsStatic() const { return IsClassMethod() || IsConstructor(); }
  const std::vector<const TRttiParameter*>& GetParameters() const { return FParams; }
  const TRttiType* ReturnType() const { return FReturn ? FReturn() : nullptr; }
  // Identity of the code: KvMethodCode<&C::Method>() gives the same value.
  const void* CodeAddress() const { return FCode; }
  // Calls the method on AInstance (an object; ignored for class methods and
  // constructors, which may take nil) with one argument per parameter. Var and
  // out arguments are written back into AArgs. A constructor answers the new
  // object. EArgumentException "Parameter count mismatch" on a wrong count,
  // EInvalidCast for an argument that cannot be read as its parameter type,
  // EArgumentNilException for a nil instance of an instance method.
  TValue Invoke(TObject* AInstance, TValArray& AArgs) const;
  TValue Invoke(const TValue& AInstance, TValArray& AArgs) const;
  TValue Invoke(TObject* AInstance, std::initializer_list<TValue> AArgs) const;
  // "function Add(A: Integer; var B: string): Integer"
  String ToString() const;

 protected:
  friend struct TKvRttiAccess;
  template <class T>
  friend class TRttiBuilder;
  TMethodKind FMethodKind = mkProcedure;
  TDispatchKind FDispatchKind = dkStatic;
  std::vector<const TRttiParameter*> FParams;
  TTypeInfoThunk FReturn = nullptr;
  TKvInvokeFunc FInvoke = nullptr;
  const void* FCode = nullptr;
};

// ---------------------------------------------------------------------------
// Context and class registry

// Finds descriptions. A type is known by name once it has been described
// (TypeInfo<T>(), RegisterClass<T>() or KV_RTTI_REGISTER); the built-in types
// are known from the first lookup on.
class TRttiContext {
 public:
  const TRttiType* GetType(PTypeInfo ATypeInfo) const { return ATypeInfo; }
  // The class's description; a class that was never described gets one
  // with its names and parent only.
  const TRttiInstanceType* GetType(TClass AClass) const;
  // By qualified name ("System.Integer", "uApp.TOrder"); exact case first,
  // then without regard to ASCII case; nil when unknown.
  const TRttiType* FindType(StringView AQualifiedName) const;
  std::vector<const TRttiType*> GetTypes() const;
};

void RegisterClass(TClass AClass);
void RegisterClasses(std::initializer_list<TClass> AClasses);
void UnRegisterClass(TClass AClass);
// By short class name, without regard to ASCII case. GetClass answers nil,
// FindClass raises EClassNotFound "Class %s not found".
TClass GetClass(StringView AClassName);
TClass FindClass(StringView AClassName);

// Enumerations and sets by description (the class library's TypInfo routines).
// GetEnumName answers "" outside the type, GetEnumValue -1 for an unknown name
// (both compare names without regard to ASCII case). SetToString lists the
// members of the set at ASet ("osNew,osShipped", in brackets when asked);
// StringToSet reads such a list (brackets, blanks and commas allowed) into
// the set at ASet and raises EPropertyConvertError "Invalid property element:
// %s" for a name that is not a member. EInvalidCast for types of other kinds.
String GetEnumName(PTypeInfo ATypeInfo, Int64 AValue);
Int64 GetEnumValue(PTypeInfo ATypeInfo, StringView AName);
String SetToString(PTypeInfo ASetType, const void* ASet, bool ABrackets = false);
void StringToSet(PTypeInfo ASetType, StringView AValue, void* ASet);

// Names that must outlive their builder (generic class names).
const char16_t* KvInternName(const String& AName);
// "TList<System.Integer>": a generic name over the qualified names of its arguments.
String KvGenericName(StringView ABaseName, std::initializer_list<PTypeInfo> AArguments);

// The built-in descriptions by name, created on first use.
PTypeInfo WideStringTypeInfo();  // tkWString over String storage
PTypeInfo WordBoolTypeInfo();    // Boolean enumeration over 16-bit storage (uint16_t)

// A distinct type over the storage of an integer, float, string or dynamic
// array type, with its own name ("type string" of the class library):
// KvDistinctType(TypeInfo<String>(), u"uKvTypes", u"KvXMLString"). Values of
// it are made with TValue::Make. The same qualified name answers the same
// description; EArgumentException for a base of another kind, or when the
// name is taken by a type that is not a distinct type of that base.
// Method types too: two event types of one signature get descriptions of
// their own, with their own parameter names and attributes through
// KvDistinctMethodType.
PTypeInfo KvDistinctType(PTypeInfo ABase, StringView AUnitName, StringView ATypeName);

// ---------------------------------------------------------------------------
// Mapping C++ types to descriptions

namespace KvRtti {

template <class T>
struct IsStdVector : std::false_type {};
template <class T, class A>
struct IsStdVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStdFunction : std::false_type {};
template <class R, class... A>
struct IsStdFunction<std::function<R(A...)>> : std::true_type {};
template <class T>
struct IsTSet : std::false_type {};
template <class E>
struct IsTSet<TSet<E>> : std::true_type {};
template <class T>
struct IsStdArray : std::false_type {};
template <class T, size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};

template <class T>
concept ObjectClass = std::is_base_of_v<TObject, T>;
template <class T>
concept InterfaceClass = std::is_base_of_v<IInterface, T> && !std::is_base_of_v<TObject, T>;
template <class T>
struct IsTIntf : std::false_type {};
template <class I>
struct IsTIntf<TIntf<I>> : std::true_type {};
// I* and TIntf<I> of an interface I: held as the object's IInterface*.
template <class T>
struct IntfRef : std::false_type {};
template <class I>
requires InterfaceClass<I>
struct IntfRef<I*> : std::true_type {
  using Intf = I;
};
template <class I>
requires InterfaceClass<I>
struct IntfRef<TIntf<I>> : std::true_type {
  using Intf = I;
};
template <class T>
constexpr bool IsIntfRef = IntfRef<std::remove_cv_t<T>>::value;

// I* from the IInterface* a value holds. The cast back from the virtual
// base is dynamic; an object whose interface is not a C++ base of it
// (aggregation) is asked through QueryInterface.
template <class I>
I* InterfaceAs(IInterface* AIntf) {
  if constexpr (std::is_same_v<I, IInterface>) {
    return AIntf;
  } else {
    if (!AIntf) return nullptr;
    if (I* r = dynamic_cast<I*>(AIntf)) return r;
    void* q = nullptr;
    if (AIntf->QueryInterface(I::IID, &q) != S_OK || !q) return nullptr;
    I* r = static_cast<I*>(q);
    r->_Release();  // the value keeps the object alive
    return r;
  }
}

template <class T>
concept DynArrayLike = requires {
  typename T::value_type;
}
&&std::is_base_of_v<std::vector<typename T::value_type>, T>;

// The described type of T: an object pointer is described by its class, an
// interface pointer by its interface.
template <class T>
struct Described {
  using Type = std::remove_cv_t<T>;
};
template <class T>
requires ObjectClass<T> || InterfaceClass<T>
struct Described<T*> {
  using Type = std::remove_cv_t<T>;
};
// A counted interface reference is described as its interface.
template <class I>
requires InterfaceClass<I>
struct Described<TIntf<I>> {
  using Type = I;
};
template <class T>
using DescribedT = typename Described<std::remove_cv_t<T>>::Type;

// The storage of a value of T inside a TValue.
template <class T>
struct Storage {
  using Type = T;
};
template <ObjectClass T>
struct Storage<T> {
  using Type = TObject*;
};
template <InterfaceClass T>
struct Storage<T> {
  using Type = IInterface*;
};

template <class T>
struct Describer;  // Create() for each category, below

// A class with a class reference of its own made by KV_CLASS and its kin,
// which describes the class (TClassInfo::FDescribe).
template <class T>
concept OwnClassReference = requires { typename T::TKvClassReferenceOf; }
&&std::is_same_v<typename T::TKvClassReferenceOf, T>&&
    std::is_same_v<decltype(T::StaticClass()), TClass>;

PTypeInfo Publish(TRttiType* AType);  // registers the name; returns AType
TRttiInstanceType* InstanceTypeFor(TClass AClass);
void PublishMembers(TRttiType* AType, TKvRttiMembers* AMembers);
void AddPlainCreate(TRttiInstanceType* AType, TKvRttiMembers* AMembers, TTypeInfoThunk AResult, TKvInvokeFunc AInvoke,
                    const void* ACode);
// The description of a class: its parent's first (ParentInfo, when Parent
// is the class's parent), then the members Describe adds (nil: none of its
// own), then the plain constructor "Create" (PlainCreate, nil for none)
// unless the description declares one.
struct TKvClassDescriber {
  TClass (*Class)();
  TClass (*Parent)();  // the inherited class's reference (nil answers none)
  TTypeInfoThunk ParentInfo;
  void (*Describe)(TRttiType*, TKvRttiMembers*);
  TTypeInfoThunk Self;
  TKvInvokeFunc PlainCreate;
  const void* (*PlainCreateCode)();
};
PTypeInfo DescribeClass(const TKvClassDescriber& ADescriber);
// An enumeration (ordinals of AOps->Size bytes) and a record, described by
// ADescribe; published.
PTypeInfo DescribeEnumeration(const TKvTypeOps* AOps, void (*ADescribe)(TRttiType*, TKvRttiMembers*));
PTypeInfo DescribeRecord(const TKvTypeOps* AOps, bool AManaged, void (*ADescribe)(TRttiType*, TKvRttiMembers*));
// The full description of a class, through its class reference (as
// TRttiContext::GetType).
PTypeInfo ClassTypeOf(TClass AClass);
TRttiParameter* MakeParameter(StringView ASpec, TTypeInfoThunk AType, bool AByRef, bool AConstRef);
[[noreturn]] void RaiseInvalidCast();
[[noreturn]] void RaiseParamCount();
void CheckArgCount(size_t AExpected, size_t AGot);
void* CheckInstance(void* AInstance);
// Classes being described on this thread: their class reference answers the
// description under construction instead of waiting for it.
void BeginDescribing(TClass AClass);
void EndDescribing(TClass AClass);
// TRttiContext::FindType with the name's TKvNameHash already worked out, for
// callers that hash several names in one pass.
const TRttiType* FindTypeHashed(StringView AQualifiedName, size_t AHash);
// How many qualified names FindType knows; grows with every new one, so an
// unchanged count means FindType answers as before.
size_t NamedTypeCount();

}  // namespace KvRtti

// The description of T (the class library's TypeInfo(T)). Object and
// interface pointers answer the description of their class or interface.
template <class T>
PTypeInfo TypeInfo() {
  using D = KvRtti::DescribedT<T>;
  if constexpr (!std::is_same_v<D, T>) {
    return TypeInfo<D>();
  } else if constexpr (KvRtti::OwnClassReference<T>) {
    // A class's description hangs on its class reference (KV_CLASS makes it
    // describe the class): no code per class here, wherever it is named.
    return KvRtti::ClassTypeOf(T::StaticClass());
  } else {
    static const PTypeInfo LInfo = KvRtti::Describer<T>::Create();
    return LInfo;
  }
}

template <class T>
const TRttiInstanceType* KvRtti::ClassDescription(TClass) {
  static const PTypeInfo LInfo = KvRtti::Describer<T>::Create();
  return LInfo->AsInstance();
}

// Describes C++ class T (so that it is found by name) and registers its class.
template <class T>
void RegisterClass() {
  TypeInfo<T>();
  RegisterClass(T::StaticClass());
}

// Identity of a method's code, equal to TRttiMethod::CodeAddress of the
// description registered for it.
template <auto AMethod>
const void* KvMethodCode() {
  static const char LTag = 0;
  return &LTag;
}

void KvDescribeType(TKvTypeTag<IInterface>, TRttiBuilder<IInterface>& B);
void KvDescribeType(TKvTypeTag<TTypeKind>, TRttiBuilder<TTypeKind>& B);
void KvDescribeType(TKvTypeTag<TMemberVisibility>, TRttiBuilder<TMemberVisibility>& B);
void KvDescribeType(TKvTypeTag<TParamFlag>, TRttiBuilder<TParamFlag>& B);
void KvDescribeType(TKvTypeTag<TParamFlags>, TRttiBuilder<TParamFlags>& B);
void KvDescribeType(TKvTypeTag<TMethodKind>, TRttiBuilder<TMethodKind>& B);
void KvDescribeType(TKvTypeTag<TDispatchKind>, TRttiBuilder<TDispatchKind>& B);
void KvDescribeType(TKvTypeTag<TOrdType>, TRttiBuilder<TOrdType>& B);

namespace KvRtti {
PTypeInfo DistinctType(PTypeInfo ABase, StringView AUnitName, StringView ATypeName,
                       const std::function<void(TRttiType*, TKvRttiMembers*)>& ADescribe);
}  // namespace KvRtti

// A distinct method type over std::function F, described by ADescribe with
// a builder of F (Params, Attribute, ParamAttribute):
//   KvDistinctMethodType<TNotifyEvent>(u"uApp", u"TSavedEvent",
//       [](auto& B) { B.Params({u"ASaved"}).Attribute(New<TDocAttribute>(u"after saving")); });
// The same name answers the same description (ADescribe runs once).
template <class F, class D>
PTypeInfo KvDistinctMethodType(StringView AUnitName, StringView ATypeName, D&& ADescribe) {
  static_assert(KvRtti::IsStdFunction<F>::value, "a method type is a std::function");
  return KvRtti::DistinctType(TypeInfo<F>(), AUnitName, ATypeName, [&](TRttiType* AType, TKvRttiMembers* AMembers) {
    TRttiBuilder<F> LBuilder(AType, AMembers);
    ADescribe(LBuilder);
  });
}

// Makes a type known by name at load time (order does not matter: the
// description is still created lazily and once).
#define KV_RTTI_REGISTER(T) [[maybe_unused]] static const ::Korvane::PTypeInfo KvRttiRegistered_##T = ::Korvane::TypeInfo<T>();

// ---------------------------------------------------------------------------
// Builder

}  // namespace Korvane

// How members are read, written and called from argument lists.
#include "RtlRttiCall.h"

namespace Korvane {

// The parameter list of a method without parameters.
struct TKvNoParams {};

// An accessor pair shared by properties through an index (the class
// library's index specifier): the property type and the two calls, the
// setter nil for a read-only property. One per pair, whatever the class.
// The calls are given the property type too, so that one function may
// serve properties of many types (KvIndexedAccessBy).
struct TKvIndexedAccess {
  TTypeInfoThunk Type;
  TValue (*Get)(const void* AInstance, Integer AIndex, PTypeInfo AType);
  void (*Set)(void* AInstance, Integer AIndex, const TValue& AValue, PTypeInfo AType);
};

// One property of a class as data: its name, its index and its pair
// (&KvIndexedAccessOf<&C::Get, &C::Set>), added by TRttiBuilder::Properties.
struct TKvIndexedPropertyRow {
  const char16_t* Name;
  Integer Index;
  const TKvIndexedAccess* Access;
};

namespace KvRtti {
template <auto AGetter>
TValue IndexedGet(const void* AInstance, Integer AIndex, PTypeInfo) {
  using GTr = FnTraits<decltype(AGetter)>;
  static_assert(GTr::Arity == 1, "the getter of an index specifier takes the index");
  using R = std::remove_cvref_t<typename GTr::Result>;
  return TValue::From<R>((InstanceAs<typename GTr::Class>(const_cast<void*>(AInstance))->*AGetter)(AIndex));
}
template <auto AGetter, auto ASetter>
void IndexedSet(void* AInstance, Integer AIndex, const TValue& AValue, PTypeInfo) {
  using R = std::remove_cvref_t<typename FnTraits<decltype(AGetter)>::Result>;
  (InstanceAs<typename FnTraits<decltype(ASetter)>::Class>(AInstance)->*ASetter)(AIndex, AValue.AsType<R>());
}
// Adds ACount properties from ARows to the members; answers the last one
// (nil for none).
TRttiProperty* AddIndexedProperties(TRttiType* AType, TKvRttiMembers* AMembers, const TKvIndexedPropertyRow* ARows,
                                    size_t ACount, TMemberVisibility AVisibility);
}  // namespace KvRtti

template <auto AGetter, auto ASetter = nullptr>
inline constexpr TKvIndexedAccess KvIndexedAccessOf = {
    &TypeInfo<KvRtti::DescribedT<std::remove_cvref_t<typename KvRtti::FnTraits<decltype(AGetter)>::Result>>>,
    &KvRtti::IndexedGet<AGetter>,
    [] {
      if constexpr (std::is_null_pointer_v<decltype(ASetter)>)
        return static_cast<void (*)(void*, Integer, const TValue&, PTypeInfo)>(nullptr);
      else
        return &KvRtti::IndexedSet<AGetter, ASetter>;
    }(),
};

// A pair of T properties served by two plain functions that take the
// property type (nil ASet for read-only): one such pair serves the
// properties of any number of types, with no code per type.
template <class T, TValue (*AGet)(const void*, Integer, PTypeInfo),
          void (*ASet)(void*, Integer, const TValue&, PTypeInfo) = nullptr>
inline constexpr TKvIndexedAccess KvIndexedAccessBy = {&TypeInfo<KvRtti::DescribedT<T>>, AGet, ASet};

// Handed to a type's KvDescribeType function. Names and members are added
// in declaration order; Attribute() attaches to the member added last (or to
// the type itself before any member).
template <class T>
class TRttiBuilder {
 public:
  TRttiBuilder(TRttiType* AType, TKvRttiMembers* AMembers) : FType(AType), FMembers(AMembers), FLast(AType) {}

  // Unit and type name of a non-class type; a named type is public.
  TRttiBuilder& Name(StringView AUnitName, StringView ATypeName);
  // Marks the type as not public (call after Name).
  TRttiBuilder& NotPublic() {
    FType->FIsPublic.store(false, std::memory_order_relaxed);
    return *this;
  }
  TRttiBuilder& Attribute(TCustomAttribute* AAttribute) {
    // The type's own attributes go into the members block, which is
    // published in one step (a class's description is visible before).
    if (FLast == FType && FMembers)
      FMembers->TypeAttributes.push_back(AAttribute);
    else
      FLast->FAttributes.push_back(AAttribute);
    return *this;
  }
  // Attaches to parameter AIndex of the method added last.
  TRttiBuilder& ParamAttribute(Integer AIndex, TCustomAttribute* AAttribute);

  // Enumerations: member names for the ordinals 0, 1, ...
  TRttiBuilder& EnumNames(std::initializer_list<const char16_t*> ANames) requires std::is_enum_v<T>;
  // A sub-range of another enumeration type.
  template <class B>
  TRttiBuilder& SubRangeOf() requires std::is_enum_v<T> {
    static_cast<TRttiEnumerationType*>(FType)->FBase = &TypeInfo<B>;
    return *this;
  }

  // Fields of records and classes.
  template <auto AField>
  TRttiBuilder& Field(StringView AName, TMemberVisibility AVisibility = mvPublic) {
    using M = typename KvRtti::MemberPointerTraits<decltype(AField)>::Member;
    auto* f = new TRttiField();
    InitMember(f, AName, AVisibility);
    f->FType = &TypeInfo<M>;
    f->FAccess = {&KvRtti::GetMember<AField>, &KvRtti::SetMember<AField>, &KvRtti::FieldAddress<AField>};
    f->FOffset = KvRtti::FieldOffset<T, AField>();
    FMembers->Fields.push_back(f);
    FLast = f;
    return *this;
  }

  // Properties of classes: a getter (method or field) and a setter (method,
  // field or nullptr); a write-only property passes nullptr as getter.
  template <auto AGetter, auto ASetter = nullptr>
  TRttiBuilder& Property(StringView AName, TMemberVisibility AVisibility = mvPublished) {
    auto* p = new TRttiProperty();
    InitMember(p, AName, AVisibility);
    if constexpr (!std::is_null_pointer_v<decltype(AGetter)>) {
      p->FType = &TypeInfo<typename KvRtti::GetterType<AGetter>::Type>;
      p->FAccess.Get = &KvRtti::GetMember<AGetter>;
    } else {
      p->FType = &TypeInfo<typename KvRtti::SetterType<ASetter>::Type>;
    }
    if constexpr (!std::is_null_pointer_v<decltype(ASetter)>) p->FAccess.Set = &KvRtti::SetMember<ASetter>;
    FMembers->Properties.push_back(p);
    FLast = p;
    return *this;
  }

  // A property served by an accessor pair shared with other properties: a
  // getter R Get(Integer AIndex) const and a setter void Set(Integer AIndex, R)
  // (or nullptr), called with AIndex (the class library's index specifier).
  // One pair serves any number of properties without code of their own.
  template <auto AGetter, auto ASetter = nullptr>
  TRttiBuilder& Property(StringView AName, Integer AIndex, TMemberVisibility AVisibility = mvPublished) {
    const TKvIndexedPropertyRow LRow{nullptr, AIndex, &KvIndexedAccessOf<AGetter, ASetter>};
    TRttiProperty* p = KvRtti::AddIndexedProperties(FType, FMembers, &LRow, 1, AVisibility);
    p->FName = String(AName);
    FLast = p;
    return *this;
  }
  // Properties of index specifiers as data, in order: a class with many of
  // them costs a table and this one call, not code per property.
  TRttiBuilder& Properties(std::span<const TKvIndexedPropertyRow> ARows, TMemberVisibility AVisibility = mvPublished) {
    if (TRttiProperty* p = KvRtti::AddIndexedProperties(FType, FMembers, ARows.data(), ARows.size(), AVisibility))
      FLast = p;
    return *this;
  }

  // An indexed property over a getter R Get(I) const and a setter void Set(I, R).
  template <auto AGetter, auto ASetter = nullptr>
  TRttiBuilder& IndexedProperty(StringView AName, TMemberVisibility AVisibility = mvPublic);

  // Methods: parameter specs name the parameters in order, optionally with
  // "var ", "out " or "const " in front ("out AResult"); one name per
  // parameter, checked when the description is compiled. A method without
  // parameters passes {} or nothing.
  template <auto AMethod, size_t N>
  TRttiBuilder& Method(StringView AName, const char16_t* const (&AParams)[N], TMemberVisibility AVisibility = mvPublic) {
    return AddMember<AMethod, N>(AName, AParams, AVisibility);
  }
  template <auto AMethod>
  TRttiBuilder& Method(StringView AName, TKvNoParams = {}, TMemberVisibility AVisibility = mvPublic) {
    return AddMember<AMethod, 0>(AName, nullptr, AVisibility);
  }
  template <auto AFunction, size_t N>
  TRttiBuilder& ClassMethod(StringView AName, const char16_t* const (&AParams)[N],
                            TMemberVisibility AVisibility = mvPublic) {
    return AddClassMember<AFunction, N>(AName, AParams, AVisibility, false);
  }
  template <auto AFunction>
  TRttiBuilder& ClassMethod(StringView AName, TKvNoParams = {}, TMemberVisibility AVisibility = mvPublic) {
    return AddClassMember<AFunction, 0>(AName, nullptr, AVisibility, false);
  }
  // A constructor: a static function answering a new object (use New<T>).
  template <auto AFunction, size_t N>
  TRttiBuilder& Constructor(StringView AName, const char16_t* const (&AParams)[N],
                            TMemberVisibility AVisibility = mvPublic) {
    return AddClassMember<AFunction, N>(AName, AParams, AVisibility, true);
  }
  template <auto AFunction>
  TRttiBuilder& Constructor(StringView AName, TKvNoParams = {}, TMemberVisibility AVisibility = mvPublic) {
    return AddClassMember<AFunction, 0>(AName, nullptr, AVisibility, true);
  }

  // Method-pointer types (std::function): the parameter specs, one per parameter.
  template <size_t N>
  TRttiBuilder& Params(const char16_t* const (&AParams)[N]) requires KvRtti::IsStdFunction<T>::value {
    using Tr = KvRtti::FnTraits<T>;
    static_assert(N == Tr::Arity, "name each parameter of the method type once");
    auto& LParams = static_cast<TRttiInvokableType*>(FType)->FParams;
    for (const TRttiParameter* x : LParams) delete x;  // a distinct type's copies, not yet published
    LParams = KvRtti::MakeParameters<typename Tr::Args>(AParams, std::make_index_sequence<Tr::Arity>());
    return *this;
  }

  // How the method added last is dispatched (dkVtable for a virtual one).
  TRttiBuilder& Dispatch(TDispatchKind AKind) {
    if (FMembers->Methods.empty()) throw EInvalidOperation(u"Dispatch needs a method");
    const_cast<TRttiMethod*>(FMembers->Methods.back())->FDispatchKind = AKind;
    return *this;
  }

  // Interfaces: the parent interface.
  template <class B>
  TRttiBuilder& InterfaceParent() requires KvRtti::InterfaceClass<T> {
    static_cast<TRttiInterfaceType*>(FType)->FBase = &TypeInfo<B>;
    return *this;
  }

  TRttiType* Type() const { return FType; }

 private:
  void InitMember(TRttiMember* AMember, StringView AName, TMemberVisibility AVisibility) {
    AMember->FName = String(AName);
    AMember->FVisibility = AVisibility;
    AMember->FParent = FType;
  }
  template <auto AMethod, size_t N>
  TRttiBuilder& AddMember(StringView AName, const char16_t* const* AParams, TMemberVisibility AVisibility) {
    using Tr = KvRtti::FnTraits<decltype(AMethod)>;
    static_assert(Tr::IsMember, "use ClassMethod for static functions");
    static_assert(N == Tr::Arity, "name each parameter of the method once");
    return AddMethod<AMethod, Tr>(AName, AParams, AVisibility, &KvRtti::InvokeMember<AMethod>,
                                  std::is_void_v<typename Tr::Result> ? mkProcedure : mkFunction);
  }
  template <auto AFunction, size_t N>
  TRttiBuilder& AddClassMember(StringView AName, const char16_t* const* AParams, TMemberVisibility AVisibility,
                               bool AConstructor) {
    using Tr = KvRtti::FnTraits<decltype(AFunction)>;
    static_assert(!Tr::IsMember, "use Method for member functions");
    static_assert(N == Tr::Arity, "name each parameter of the method once");
    TMethodKind k = AConstructor                          ? mkConstructor
                    : std::is_void_v<typename Tr::Result> ? mkClassProcedure
                                                          : mkClassFunction;
    return AddMethod<AFunction, Tr>(AName, AParams, AVisibility, &KvRtti::InvokeStatic<AFunction>, k);
  }
  template <auto AFn, class Tr>
  TRttiBuilder& AddMethod(StringView AName, const char16_t* const* AParams, TMemberVisibility AVisibility,
                          TKvInvokeFunc AInvoke, TMethodKind AKind) {
    auto* m = new TRttiMethod();
    InitMember(m, AName, AVisibility);
    m->FMethodKind = AKind;
    m->FParams = KvRtti::MakeParameters<typename Tr::Args>(AParams, std::make_index_sequence<Tr::Arity>());
    if constexpr (!std::is_void_v<typename Tr::Result>)
      m->FReturn = &TypeInfo<std::remove_cvref_t<typename Tr::Result>>;
    m->FInvoke = AInvoke;
    m->FCode = KvMethodCode<AFn>();
    FMembers->Methods.push_back(m);
    FLast = m;
    return *this;
  }

  TRttiType* FType;
  TKvRttiMembers* FMembers;
  TRttiObject* FLast;
};

// Whether T has a KvDescribeType function.
template <class T>
concept KvHasDescription = requires(TRttiBuilder<T>& B) {
  KvDescribeType(TKvTypeTag<T>(), B);
};

}  // namespace Korvane

// The describers of each kind of type, the builder's remaining members and
// the templates of TValue.
#include "RtlRttiDetail.h"
