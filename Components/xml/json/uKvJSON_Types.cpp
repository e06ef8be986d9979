/*
 * Maps the library's type information to JSON and XML Schema type names, and turns text read from
 * JSON into a TValue of a requested type. The naming half looks at the type's kind first and at
 * its name where one kind covers several types. The converting half picks a parser by the finer
 * TypeKind and wraps the result under the caller's own type information. Failures reach the caller
 * as exceptions. The overloads that take a type handle or a type name look the type up and pass
 * the work on.
 */
#include <cstring>

#include "uKvJSON.h"
#include "uKvRTTI.h"
#include "uKvXMLUtils.h"

namespace Korvane {

namespace {

// The class library's case-insensitive comparison: A to Z only.
bool SameName(const String& A, const char16_t* B) { return SameText(A, B); }

bool SameAny(const String& AName, std::initializer_list<const char16_t*> ANames) {
  for (const char16_t* n : ANames)
    if (SameName(AName, n)) return true;
  return false;
}

// Matching goes by name, not by size, so an integer type declared under its own name, such as
// TLevel, ends at the last line as xsdInt.
TKvSchemaDataType IntegerSchemaType(const String& N) {
  if (SameAny(N, {u"ShortInt", u"Int8"})) return xsdByte;
  if (SameAny(N, {u"SmallInt", u"Int16"})) return xsdShort;
  if (SameAny(N, {u"LongInt", u"Integer", u"Int32"})) return xsdInt;
  if (SameName(N, u"Int64")) return xsdLong;
  if (SameAny(N, {u"Byte", u"UInt8"})) return xsdUnsignedByte;
  if (SameAny(N, {u"Word", u"UInt16"})) return xsdUnsignedShort;
  if (SameAny(N, {u"LongWord", u"Cardinal", u"UInt32"})) return xsdUnsignedInt;
  if (SameName(N, u"UInt64")) return xsdUnsignedLong;
  if (SameName(N, u"NativeInt")) return xsdLong;
  if (SameName(N, u"NativeUInt")) return xsdUnsignedLong;
  return xsdInt;
}

// T must have exactly the size of the target type. A Byte goes under any one-byte type, but under
// a four-byte type the call throws before Make gets the pointer to AValue.
template <class T>
TValue Typed(const T& AValue, PTypeInfo ATypeInfo) {
  // The standard type's value carried under the caller's type information.
  if (ATypeInfo->TypeSize() != static_cast<Integer>(sizeof(T))) throw EInvalidCast(u"Invalid class typecast");
  return TValue::Make(&AValue, ATypeInfo);
}

// Passing jsNull matters: KvJSONtoStr decodes bare percent escapes only for jsNumber, so a string
// such as "50%25" keeps its percent sign while backslash escapes are decoded.
String StringKindText(const String& AText, bool AUnescape) {
  return AUnescape ? KvJSONtoStr(AText, jsNull) : AText;
}

bool StartsWithDigit(const String& AText) { return !AText.empty() && AText[0] >= u'0' && AText[0] <= u'9'; }

// Names of enumeration values cannot begin with a digit, so "2" is handed to ToType as text, while
// "clRed" is first looked up and handed over as its Integer ordinal. Text starting with a minus
// sign counts as a name.
TValue EnumerationValue(const String& AText, PTypeInfo ATypeInfo) {
  TValue LSource;
  if (StartsWithDigit(AText))
    LSource = TValue::Make(&AText, WideStringTypeInfo());
  else
    LSource = TValue::From<Integer>(static_cast<Integer>(GetEnumValue(ATypeInfo, AText)));
  TValue LResult;
  bool LOk = false;
  // A library exception and a plain false from ToType end in the same message below, which names
  // the text and the type. Exceptions not derived from Exception pass through.
  try {
    LOk = ToType(LSource, ATypeInfo, LResult);
  } catch (const Exception&) {
    LOk = false;
  }
  if (!LOk)
    throw Exception(Format(u"Failed to convert the value \"%s\" to a value of type %s!", {AText, ATypeInfo->Name()}));
  return LResult;
}

// Accepts a set either as a number holding its bit pattern or as text for StringToSet. "5" is
// binary 101, so the elements at bits 0 and 2 are in the set.
TValue SetValue(const String& AText, PTypeInfo ATypeInfo) {
  // A set holds at most 256 elements, which is 32 bytes. The buffer starts zeroed because a
  // numeric pattern fills no more than the first eight.
  alignas(8) Byte LBits[32] = {};
  const Integer LSize = ATypeInfo->TypeSize();
  if (LSize <= 0 || LSize > static_cast<Integer>(sizeof(LBits))) throw EInvalidCast(u"Invalid class typecast");
  if (StartsWithDigit(AText)) {
    const Int64 LPattern = StrToInt64(AText);
    // Copies the smaller of the two sizes: a one-byte set takes only the lowest byte of the
    // pattern on a little-endian machine, and a 32-byte set keeps zeros after byte eight.
    std::memcpy(LBits, &LPattern, std::min<size_t>(sizeof(LPattern), static_cast<size_t>(LSize)));
  } else {
    StringToSet(ATypeInfo, AText, LBits);
  }
  return TValue::Make(LBits, ATypeInfo);
}

}  // namespace

// Returns the JSON type name, with AFormat and the schema type as extra results. AFormat is
// cleared first, so kinds without a format leave it empty whatever the caller passed in.
// ASchemaType may be null when the caller does not need it.
String KvJSONType(TKvTypeInfo* ATypeInfo, String& AFormat, TKvSchemaDataType* ASchemaType) {
  AFormat = String();
  const String N = ATypeInfo->ShortName();
  String LResult;
  // This default stays in force for the kinds below that set no schema type of their own: XML and
  // JSON strings, sets and enumerations other than the Boolean names, and interfaces.
  TKvSchemaDataType LSchema = xsdComplexType;
  switch (ATypeInfo->Kind()) {
    case tkInteger:
      LResult = u"integer";
      // Only the name decides here, so the narrow types share one format: Byte gives "integer"
      // with "int32", and its smaller range shows only in the schema type xsdUnsignedByte.
      AFormat = Pos(u"64", N) > 0 ? u"int64" : u"int32";
      LSchema = IntegerSchemaType(N);
      break;
    case tkInt64:
      LResult = u"integer";
      AFormat = u"int64";
      LSchema = SameName(N, u"UInt64") ? xsdUnsignedLong : xsdLong;
      break;
    case tkFloat:
      // TDate, TTime and TDateTime share the kind tkFloat with the real numbers, so the name alone
      // tells them apart. A float type with any other name, apart from Single, is described as a
      // double.
      if (SameName(N, u"TDate")) {
        LResult = u"date";
        AFormat = u"date";
        LSchema = xsdDate;
      } else if (SameName(N, u"TTime")) {
        LResult = u"dateTime";
        AFormat = u"date-time";
        LSchema = xsdTime;
      } else if (SameName(N, u"TDateTime")) {
        LResult = u"dateTime";
        AFormat = u"date-time";
        LSchema = xsdDateTime;
      } else if (SameName(N, u"Single")) {
        LResult = u"float";
        AFormat = u"float";
        LSchema = xsdFloat;
      } else {
        LResult = u"double";
        AFormat = u"double";
        LSchema = xsdDouble;
      }
      break;
    case tkChar:
    case tkString:
    case tkWChar:
    case tkLString:
    case tkWString:
    case tkUString:
      if (SameName(N, u"KvXMLString"))
        LResult = u"xml";
      else if (SameName(N, u"KvJSONString"))
        LResult = u"json";
      else {
        LResult = u"string";
        LSchema = xsdString;
      }
      break;
    case tkEnumeration:
    case tkSet:
      // Boolean has the kind tkEnumeration in the type information, so it must be caught by name
      // before the general enumeration case gives it a schema name.
      if (SameAny(N, {u"Boolean", u"WordBool"})) {
        LResult = u"boolean";
        LSchema = xsdBoolean;
      } else {
        LResult = ATypeInfo->SchemaName(String());
      }
      break;
    case tkInterface:
      LResult = u"any";
      break;
    default:
      LResult = ATypeInfo->SchemaName(String());
      LSchema = ATypeInfo->SchemaType();
      break;
  }
  if (ASchemaType) *ASchemaType = LSchema;
  return LResult;
}

String KvJSONType(PTypeInfo AType, String& AFormat, TKvSchemaDataType* ASchemaType) {
  return KvJSONType(TKvTypes::GetTypeInfo(AType), AFormat, ASchemaType);
}

// AUnescape affects only the string kinds; the other kinds parse AText as it stands. Errors from
// the parsers are not caught here, so malformed text surfaces as whatever they throw.
TValue KvJSONToVal(const String& AText, PTypeInfo ATypeInfo, bool AUnescape) {
  TKvTypeInfo* E = TKvTypes::GetTypeInfo(ATypeInfo);
  switch (E->TypeKind()) {
    case rtkByte: return Typed<Byte>(KvXMLToByte(AText), ATypeInfo);
    case rtkWord: return Typed<Word>(KvXMLToWord(AText), ATypeInfo);
    case rtkLongWord: return Typed<Cardinal>(KvXMLToLongword(AText), ATypeInfo);
    case rtkUInt64: return Typed<UInt64>(KvXMLToUInt64(AText), ATypeInfo);
    case rtkShortInt: return Typed<int8_t>(KvXMLToShortint(AText), ATypeInfo);
    case rtkSmallInt: return Typed<int16_t>(KvXMLToSmallint(AText), ATypeInfo);
    case rtkLongInt: return Typed<Integer>(KvXMLToInt(AText), ATypeInfo);
    case rtkInt64: return Typed<Int64>(KvXMLToInt64(AText), ATypeInfo);
    case rtkSingle: return Typed<float>(KvXMLToSingle(AText), ATypeInfo);
    case rtkDouble: return Typed<double>(KvXMLToDouble(AText), ATypeInfo);
    case rtkExtended: return Typed<Extended>(KvXMLToExtended(AText), ATypeInfo);
    case rtkChar:
    // Empty text becomes the zero character, and from longer text only the first unit is kept.
    case rtkWChar: return Typed<Char>(AText.empty() ? Char(0) : AText[0], ATypeInfo);
    case rtkAChar: {
      const RawByteString LBytes = TKvEncoding::ConvertW(AText, 0);
      return Typed<AnsiChar>(LBytes.Length() ? LBytes.data()[0] : AnsiChar(0), ATypeInfo);
    }
    case rtkString: return Typed<String>(StringKindText(AText, AUnescape), ATypeInfo);
    case rtkAString: {
      // The byte string's code page comes from its type name: a full name containing "utf8" in any
      // case, such as UTF8String, selects 65001, and the rest use 0.
      const Word LCodePage = Pos(u"utf8", LowerCase(E->FullName())) > 0 ? 65001 : 0;
      const RawByteString LBytes = TKvEncoding::ConvertW(StringKindText(AText, AUnescape), LCodePage);
      return Typed<RawByteString>(LBytes, ATypeInfo);
    }
    case rtkWString: return Typed<String>(StringKindText(AText, AUnescape), ATypeInfo);
    case rtkBoolean: return Typed<bool>(KvXMLToBool(AText), ATypeInfo);
    case rtkEnumeration: return EnumerationValue(AText, ATypeInfo);
    case rtkSet: return SetValue(AText, ATypeInfo);
    case rtkDate: return Typed<TDateTime>(KvJSONToDate(AText), ATypeInfo);
    case rtkTime: return Typed<TDateTime>(KvJSONToTime(AText), ATypeInfo);
    case rtkDatetime: return Typed<TDateTime>(KvJSONToDateTime(AText), ATypeInfo);
    case rtkVariant: return Typed<Variant>(KvXMLToVariant(AText, static_cast<TVarType>(256)), ATypeInfo);
    default:
      throw Exception(Format(u"Failed to convert \"%s\" into a TValue!\r\nThe type %s is not supported.",
                             {AText, ATypeInfo->Name()}));
  }
}

TValue KvJSONToVal(const String& AText, const String& ATypeName, bool AUnescape) {
  TKvTypeInfo* E = TKvTypes::GetTypeInfo(ATypeName, tntQualifiedName, true, mtkUnknown);
  return KvJSONToVal(AText, E->Handle(), AUnescape);
}

}  // namespace Korvane
