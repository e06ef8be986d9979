// TValue: a value of any described type together with its description.
//
// Records and arrays are copied, objects are held by reference (not owned),
// interfaces are counted. Small values live inside the TValue, larger ones
// in a block of their own. This header declares TValue only: the templates
// From/AsType/IsType need the descriptions and are defined in RtlRtti.h
// (which includes this header); include RtlRtti.h or Rtl.h to use them.
#pragma once

#include <cstddef>
#include <vector>

#include "RtlClasses.h"
#include "RtlString.h"
#include "RtlCurrencyDateTime.h"

namespace Korvane {

class TRttiType;
using PTypeInfo = const TRttiType*;
class Variant;

enum TTypeKind : uint8_t {
  tkUnknown,
  tkInteger,
  tkChar,
  tkEnumeration,
  tkFloat,
  tkString,
  tkSet,
  tkClass,
  tkMethod,
  tkWChar,
  tkLString,
  tkWString,
  tkVariant,
  tkArray,
  tkRecord,
  tkInterface,
  tkInt64,
  tkDynArray,
  tkUString,
  tkClassRef,
  tkPointer,
  tkProcedure,
  tkMRecord,
};
constexpr int KvTypeKindCount = 23;

// "tkInteger", "tkUString" ...
String TypeKindName(TTypeKind AKind);

class TValue {
 public:
  TValue() = default;
  TValue(const TValue& AOther);
  TValue(TValue&& AOther) noexcept;
  TValue& operator=(const TValue& AOther);
  TValue& operator=(TValue&& AOther) noexcept;
  ~TValue();

  static const TValue& Empty();
  // A copy of the value at ASource, of type AType; nil ASource gives the
  // type's empty value (zero, empty text, nil, all fields cleared).
  static TValue Make(const void* ASource, PTypeInfo AType);
  template <class T>
  static TValue From(const T& AValue);
  static TValue From(const char16_t* AText);  // a string value
  // A value of an ordinal or enumeration type from its ordinal (not range
  // checked: the class library's FromOrdinal); EInvalidCast for other kinds.
  static TValue FromOrdinal(PTypeInfo AType, Int64 AValue);
  // A Variant held as a value of type Variant.
  static TValue FromVariant(const Variant& AValue);

  bool IsEmpty() const { return FType == nullptr; }
  TTypeKind Kind() const;
  PTypeInfo TypeInfo() const { return FType; }
  // Address of the data inside this value (nil when empty). For objects the
  // data is the TObject* reference, for interfaces the IInterface*.
  void* GetReferenceToRawData() { return FType ? Data() : nullptr; }
  const void* GetReferenceToRawData() const { return FType ? Data() : nullptr; }
  // Copies the data to ADest, which must hold a value of the same type.
  void ExtractRawData(void* ADest) const;

  // True when the value can be read as T (same type, or a conversion the
  // class library allows: ordinal widening within range, integer to float,
  // float to float, string kinds, a subclass to its base class, nil object).
  template <class T>
  bool IsType() const;
  // The value read as T; EInvalidCast "Invalid class typecast" when it cannot
  // be. An empty value reads as T's empty value.
  template <class T>
  T AsType() const;
  // The same by description: false and ADest untouched when not possible.
  bool TryCast(PTypeInfo ATarget, TValue& ADest) const;
  TValue Cast(PTypeInfo ATarget) const;  // EInvalidCast when not possible

  bool IsObject() const { return Kind() == tkClass; }
  bool IsOrdinal() const;
  Integer AsInteger() const;  // ordinal kinds within the Integer range
  Int64 AsInt64() const;      // ordinal kinds
  UInt64 AsUInt64() const;
  Int64 AsOrdinal() const;      // ordinal kinds, enumerations, Booleans and sets (first 64 members)
  Extended AsExtended() const;  // float and integer kinds
  bool AsBoolean() const;
  String AsString() const;    // text and character kinds
  TObject* AsObject() const;  // class kind (nil for empty)
  TClass AsClass() const;
  IInterface* AsInterface() const;  // not counted
  Currency AsCurrency() const;
  Variant AsVariant() const;
  // A TValue held in this TValue, unwrapped once; otherwise the value itself.
  const TValue& Unwrap() const;

  // The class library's text of the value, used in messages.
  String ToString() const;

  // Dynamic and static arrays.
  bool IsArray() const;
  Integer GetArrayLength() const;
  TValue GetArrayElement(Integer AIndex) const;
  void SetArrayElement(Integer AIndex, const TValue& AValue);
  void SetArrayLength(Integer ALength);  // dynamic arrays only

 private:
  static constexpr size_t KInlineSize = 32;
  void* Data() { return FHeap ? FHeap : static_cast<void*>(FInline); }
  const void* Data() const { return FHeap ? FHeap : static_cast<const void*>(FInline); }
  // Releases the held value and returns storage for one of AType; FType is
  // set by the caller once the value is constructed.
  void* Allocate(PTypeInfo AType);
  void Release();

  PTypeInfo FType = nullptr;
  void* FHeap = nullptr;
  alignas(16) unsigned char FInline[KInlineSize];
};

using TValArray = std::vector<TValue>;

}  // namespace Korvane
