// Variant: the class library's tagged value with its type codes, conversions,
// operators and comparisons.
#pragma once

#include <memory>
#include <vector>

#include "RtlClasses.h"
#include "RtlString.h"
#include "RtlCurrencyDateTime.h"

namespace Korvane {

using TVarType = uint16_t;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varDispatch = 0x0009;
constexpr TVarType varError = 0x000A;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varUnknown = 0x000D;
constexpr TVarType varDecimal = 0x000E;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varUInt32 = varLongWord;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varUInt64 = 0x0015;
constexpr TVarType varRecord = 0x0024;
constexpr TVarType varStrArg = 0x0048;
constexpr TVarType varObject = 0x0049;
constexpr TVarType varString = 0x0100;
constexpr TVarType varAny = 0x0101;
constexpr TVarType varUString = 0x0102;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;
constexpr TVarType varByRef = 0x4000;

struct TVarArrayBound {
  Integer LowBound = 0;
  Integer ElementCount = 0;
};

class Variant;

// Storage of a Variant array: element type, bounds per dimension and the
// elements in row-major order (last index fastest).
struct TVarArrayData {
  TVarType ElementType = varVariant;
  std::vector<TVarArrayBound> Bounds;
  std::vector<Variant> Elements;
};

class Variant {
 public:
  Variant() = default;  // Unassigned (varEmpty)
  Variant(const Variant& AOther);
  Variant(Variant&& AOther) noexcept;
  Variant& operator=(const Variant& AOther);
  Variant& operator=(Variant&& AOther) noexcept;
  ~Variant();

  Variant(bool AValue);
  Variant(int8_t AValue);                // varShortInt
  Variant(uint8_t AValue);               // varByte
  Variant(int16_t AValue);               // varSmallint
  Variant(uint16_t AValue);              // varWord
  Variant(int32_t AValue);               // varInteger
  Variant(uint32_t AValue);              // varLongWord
  Variant(long AValue);                  // varInt64
  Variant(long long AValue);             // varInt64
  Variant(unsigned long AValue);         // varUInt64
  Variant(unsigned long long AValue);    // varUInt64
  Variant(float AValue);                 // varSingle
  Variant(double AValue);                // varDouble
  Variant(long double AValue);           // varDouble
  Variant(Currency AValue);              // varCurrency
  Variant(TDateTime AValue);             // varDate
  Variant(const String& AValue);         // varUString
  Variant(String&& AValue);              // varUString
  Variant(const char16_t* AValue);       // varUString
  Variant(const RawByteString& AValue);  // varString (bytes with their code page)
  Variant(IInterface* AValue);           // varUnknown, counted
  Variant(const char*) = delete;         // say u"..." or AnsiString(...)

  static Variant Null();
  static Variant Unassigned() { return Variant(); }
  // A value of the given type code (an element of OLE-automation kinds:
  // varOleStr for WideString, varError for error codes, varDispatch ...).
  static Variant OleStr(const String& AValue);
  static Variant Error(int32_t ACode);
  static Variant Dispatch(IInterface* AValue);  // varDispatch, counted

  TVarType VarType() const { return FType; }
  bool IsEmpty() const { return FType == varEmpty; }
  bool IsNull() const { return FType == varNull; }
  bool IsArray() const { return (FType & varArray) != 0; }

  // Conversions as the class library does them. Empty gives 0, "" or False;
  // Null raises EVariantTypeCastError "Could not convert variant of type (Null)
  // into type (Integer)"; text is parsed with FormatSettings; True is -1.
  Integer AsInteger() const;
  Int64 AsInt64() const;
  UInt64 AsUInt64() const;
  double AsDouble() const;
  Extended AsExtended() const;
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  String AsString() const;  // Null raises; use VarToStr for "" on Null
  RawByteString AsAnsiString() const;
  IInterface* AsInterface() const;  // not counted; nil for Empty
  int32_t ErrorCode() const;        // of a varError; others raise EVariantTypeCastError

  // Arrays. Indices are checked against the bounds (EVariantBadIndexError).
  Integer ArrayDimCount() const;
  Integer ArrayLowBound(Integer ADim) const;  // ADim is 1-based
  Integer ArrayHighBound(Integer ADim) const;
  const Variant& GetElement(std::initializer_list<Integer> AIndices) const;
  void SetElement(std::initializer_list<Integer> AIndices, const Variant& AValue);
  const Variant& operator[](Integer AIndex) const { return GetElement({AIndex}); }
  const TVarArrayData* ArrayData() const { return FArray.get(); }

  void Clear();  // becomes Unassigned

  // Operators: Null wins, Empty counts as 0 (or "" next to text), text next
  // to a number is read as a number, two texts concatenate for +.
  friend Variant operator+(const Variant& A, const Variant& B);
  friend Variant operator-(const Variant& A, const Variant& B);
  friend Variant operator*(const Variant& A, const Variant& B);
  friend Variant operator/(const Variant& A, const Variant& B);
  Variant operator-() const;
  Variant& operator+=(const Variant& B) { return *this = *this + B; }

  // Comparisons: Null equals Null only, and is less than everything else;
  // Empty equals Empty, 0 and ""; numbers compare by value; text ordinally.
  friend bool operator==(const Variant& A, const Variant& B);
  friend bool operator!=(const Variant& A, const Variant& B) { return !(A == B); }
  friend bool operator<(const Variant& A, const Variant& B);
  friend bool operator>(const Variant& A, const Variant& B) { return B < A; }
  // Not !(B < A): unordered values (NaN) are neither.
  friend bool operator<=(const Variant& A, const Variant& B);
  friend bool operator>=(const Variant& A, const Variant& B);

 private:
  friend Variant VarArrayCreate(std::initializer_list<Integer> ABounds, TVarType AVarType);
  friend Variant VarAsType(const Variant& AValue, TVarType AVarType);
  friend struct TVarOps;

  TVarType FType = varEmpty;
  union {
    int64_t FInt = 0;  // every integer kind, Boolean (0 / -1), Error
    uint64_t FUInt;    // varUInt64
    float FSingle;
    double FDouble;     // varDouble, varDate
    int64_t FCurrency;  // scaled by 10000
    IInterface* FIntf;
  };
  String FText;                           // varOleStr, varUString
  RawByteString FBytes;                   // varString
  std::shared_ptr<TVarArrayData> FArray;  // varArray; copied on write
};

// Free routines of the class library.
inline TVarType VarType(const Variant& V) { return V.VarType(); }
inline bool VarIsEmpty(const Variant& V) { return V.IsEmpty(); }
inline bool VarIsNull(const Variant& V) { return V.IsNull(); }
bool VarIsClear(const Variant& V);
inline bool VarIsArray(const Variant& V) { return V.IsArray(); }
bool VarIsNumeric(const Variant& V);
bool VarIsOrdinal(const Variant& V);
bool VarIsFloat(const Variant& V);
bool VarIsStr(const Variant& V);
Variant VarAsType(const Variant& AValue, TVarType AVarType);
String VarToStr(const Variant& V);  // Null gives ""
String VarToStrDef(const Variant& V, const String& ADefault);
String VarTypeAsText(TVarType AVarType);  // "Integer", "String", "Array Integer" ...
// ABounds holds low/high pairs, one pair per dimension.
Variant VarArrayCreate(std::initializer_list<Integer> ABounds, TVarType AVarType);
Variant VarArrayOf(std::initializer_list<Variant> AValues);  // varVariant elements, bounds 0..n-1
inline Integer VarArrayDimCount(const Variant& V) { return V.ArrayDimCount(); }
inline Integer VarArrayLowBound(const Variant& V, Integer ADim) { return V.ArrayLowBound(ADim); }
inline Integer VarArrayHighBound(const Variant& V, Integer ADim) { return V.ArrayHighBound(ADim); }

enum class TVariantRelationship { vrEqual,
                                  vrLessThan,
                                  vrGreaterThan,
                                  vrNotEqual };
TVariantRelationship VarCompareValue(const Variant& A, const Variant& B);
bool VarSameValue(const Variant& A, const Variant& B);

}  // namespace Korvane
