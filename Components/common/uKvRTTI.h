// Run-time type helpers: a value's registered type, lenient conversions of a
// TValue into every simple type, the conversion matrix ToType, helpers over
// type descriptions and KvCopyObjectToRecord.
//
// C++ cannot add methods to TValue or TRttiType, so the operations of the
// value helper and the type helper are free functions that take the value or
// the description as their first argument and keep their names:
// ToInteger(v, false, 0), ToType<Integer>(v), FullName(t).
//
// The To... conversions unwrap a TValue held in a TValue, and turn every
// exception of the Exception family into ADefValue when ARaiseError is false.
#pragma once

#include "uKvTypes.h"

namespace Korvane {

inline constexpr char16_t SFailedToConvertByte[] = u"Failed to convert \"%s\" to a Byte";
inline constexpr char16_t SFailedToConvertWord[] = u"Failed to convert \"%s\" to a Word";
inline constexpr char16_t SFailedToConvertLongWord[] = u"Failed to convert \"%s\" to a LongWord";
inline constexpr char16_t SFailedToConvertShortInt[] = u"Failed to convert \"%s\" to a ShortInt";
inline constexpr char16_t SFailedToConvertSmallInt[] = u"Failed to convert \"%s\" to a SmallInt";
inline constexpr char16_t SFailedToConvertInteger[] = u"Failed to convert \"%s\" to an Integer";
inline constexpr char16_t SFailedToConvertSingle[] = u"Failed to convert \"%s\" to an Single";
inline constexpr char16_t SFailedToConvertChar[] = u"Failed to convert the value to a Char";
inline constexpr char16_t SFailedToConvertTo[] = u"Failed to convert \"%s\" to a %s";
inline constexpr char16_t SNotAnArrayType[] = u"The specified type is not an array type";

// ---------------------------------------------------------------------------
// Queries of a value. An empty value answers without a registry lookup.

// The registered type of the value's type (registered on first use); nil
// for an empty value.
TKvTypeInfo* KvTypeInfo(const TValue& AValue);
TKvTypeKind TypeKind(const TValue& AValue);
TKvMainTypeKind MainTypeKind(const TValue& AValue);
// Variants: Empty or Null; objects, interfaces, class references: nil;
// everything else: empty.
bool IsNull(const TValue& AValue);
// True for an empty value, else whether the registered kind is simple.
inline bool IsSimpleTypeKind(const TValue& AValue) {
  PTypeInfo t = AValue.TypeInfo();
  return !t || TKvTypes::GetTypeInfo(t)->IsSimpleTypeKind();
}

// ---------------------------------------------------------------------------
// Lenient conversions.

Byte ToByte(const TValue& AValue, bool ARaiseError, Byte ADefValue);
Word ToWord(const TValue& AValue, bool ARaiseError, Word ADefValue);
Cardinal ToLongWord(const TValue& AValue, bool ARaiseError, Cardinal ADefValue);
// Texts, plain or in a Variant, over the whole range 0 .. 2^64-1; a negative
// text fails (EConvertError) instead of wrapping round.
UInt64 ToUInt64(const TValue& AValue, bool ARaiseError, UInt64 ADefValue);
int8_t ToShortInt(const TValue& AValue, bool ARaiseError, int8_t ADefValue);
int16_t ToSmallInt(const TValue& AValue, bool ARaiseError, int16_t ADefValue);
Integer ToInteger(const TValue& AValue, bool ARaiseError, Integer ADefValue);
Int64 ToInt64(const TValue& AValue, bool ARaiseError, Int64 ADefValue);
float ToSingle(const TValue& AValue, bool ARaiseError, float ADefValue);
double ToDouble(const TValue& AValue, bool ARaiseError, double ADefValue);
Extended ToExtended(const TValue& AValue, bool ARaiseError, Extended ADefValue);
// Texts: true when the first character is 1, T, Y, t or y (not trimmed).
bool ToBoolean(const TValue& AValue, bool ARaiseError, bool ADefValue);
// Texts with hyphens at UTF-8 bytes 4 and 7 are ISO 8601, other texts are
// read with the format settings. Nothing is cut off.
TDate ToDate(const TValue& AValue, bool ARaiseError, TDate ADefValue);
TTime ToTime(const TValue& AValue, bool ARaiseError, TTime ADefValue);
TDateTime ToDateTime(const TValue& AValue, bool ARaiseError, TDateTime ADefValue);
AnsiChar ToAnsiChar(const TValue& AValue, bool ARaiseError, AnsiChar ADefValue);
WideChar ToWideChar(const TValue& AValue, bool ARaiseError, WideChar ADefValue);
AnsiString ToAnsiString(const TValue& AValue, bool ARaiseError, const AnsiString& ADefValue);
// TDateTime, TDate and TTime values give their ISO 8601 texts, Booleans
// "True" or "False".
String ToWideString(const TValue& AValue, bool ARaiseError, const String& ADefValue);
// Null instead of an error when ARaiseError is false.
Variant ToVariant(const TValue& AValue, bool ARaiseError);

// ---------------------------------------------------------------------------
// The conversion matrix. The target's registered kind picks the conversion;
// the result holds the kind's standard type, except for enumerations and
// sets, which receive the target type. Never raises: false and an empty
// ADest when the value cannot be converted (or no target is given).
bool ToType(const TValue& AValue, PTypeInfo ADestTypeInfo, TValue& ADest);
// EConvertError "Failed to convert "%s" to a %s" when ARaiseError, else the
// target type's empty value.
TValue ToType(const TValue& AValue, PTypeInfo ADestTypeInfo, bool ARaiseError);
// By kind alone: enumerations and sets, having no target type, copy the value.
bool ToType(const TValue& AValue, TKvTypeKind ADestTypeKind, TValue& ADest);

// False and T's zero value when the value cannot be converted; a converted
// value that cannot be read as T raises EInvalidCast.
template <class T>
bool TryToType(const TValue& AValue, T& ADest) {
  TValue LDest;
  if (!ToType(AValue, ::Korvane::TypeInfo<T>(), LDest)) {
    ADest = T{};
    return false;
  }
  ADest = LDest.AsType<T>();
  return true;
}

[[noreturn]] void KvRaiseToTypeFailed(const TValue& AValue, PTypeInfo ADestTypeInfo);

template <class T>
T ToType(const TValue& AValue) {
  T LResult{};
  if (!TryToType<T>(AValue, LResult)) KvRaiseToTypeFailed(AValue, ::Korvane::TypeInfo<T>());
  return LResult;
}

// ---------------------------------------------------------------------------
// Helpers over type descriptions.

// The qualified name of a public type, else its plain name.
String FullName(const TRttiType* AType);
// By the run-time kind (a record filed under a simple kind is not simple here).
bool IsSimpleType(const TRttiType* AType);
TKvMainTypeKind MainTypeKind(const TRttiType* AType);
TKvTypeInfo* KvTypeInfo(const TRttiType* AType);
// The registered element type of a static or dynamic array; Exception
// "The specified type is not an array type" otherwise.
TKvTypeInfo* ArrayElementType(const TRttiType* AType);

// Copies the properties that the object's class declares itself into the
// record's fields of the same name and the same run-time kind; other
// properties are skipped, nothing is converted. A nil argument copies nothing.
void KvCopyObjectToRecord(TObject* AObject, void* ARecord, PTypeInfo ARecordTypeInfo);

}  // namespace Korvane
