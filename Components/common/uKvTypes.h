// Value types of the system: code-page conversions, code-page names and
// numbers, byte-order marks, Unicode normalization and character buffers.
#pragma once

#include "Rtl.h"
#include "WinNormaliz.h"

namespace Korvane {

// Resource strings.
inline constexpr char16_t SEncodingNotSupported[] = u"The specified encoding is not supported!";
inline constexpr char16_t SCantLoadNormalizDll[] = u"Failed to load normaliz.dll!";
inline constexpr char16_t SCantFindNormalizeString[] = u"Failed to find the \"NormalizeString\" function!";
inline constexpr char16_t SNormalizeFailure[] = u"Failed to normalize the given value";

// Byte-order marks.
inline constexpr Byte cKvUTF8[] = {0xEF, 0xBB, 0xBF};
inline constexpr Byte cKvUTF16BE[] = {0xFE, 0xFF};
inline constexpr Byte cKvUTF16LE[] = {0xFF, 0xFE};
inline constexpr Byte cKvUTF32BE[] = {0x00, 0x00, 0xFE, 0xFF};
inline constexpr Byte cKvUTF32LE[] = {0xFF, 0xFE, 0x00, 0x00};

// The platform's normalization form codes: 1 C, 2 D, 5 KC, 6 KD.
using TNorm_Form = NORM_FORM;

// Conversions between UTF-16 text and the bytes of a code page. Only
// static operations; never instantiated.
class TKvEncoding {
 public:
  TKvEncoding() = delete;

  // Decoders. A byte count of -1 means the bytes end with a NUL byte.
  static String ConvertA(const AnsiString& ASource);
  static String ConvertA(const RawByteString& ASource, Word ASourceCodePage);
  static String ConvertA(const void* ASource, Integer ASourceByteCnt, Word ASourceCodePage);
  // Re-encodes through UTF-16.
  static RawByteString ConvertA(const void* ASource, Integer ASourceByteCnt, Word ASourceCodePage,
                                Word ADestCodePage);
  // Into the caller's buffer: units written, or needed when ADestCharCnt is
  // 0; 0 on failure (no exception).
  static Integer ConvertA(const void* ASource, Integer ASourceByteCnt, Word ASourceCodePage, PWideChar ADest,
                          Integer ADestCharCnt);

  // Encoders.
  static RawByteString ConvertW(const String& ASource, Word ADestCodePage);
  static RawByteString ConvertW(const Char* ASource, Integer ASourceCharCnt, Word ADestCodePage);
  // Into the caller's buffer: bytes written, or needed when ADestByteCnt is
  // 0; 0 on failure (no exception).
  static Integer ConvertW(const Char* ASource, Integer ASourceCharCnt, void* ADest, Integer ADestByteCnt,
                          Word ADestCodePage);

  // Blocks of memory; code page 1200 blocks are taken as UTF-16 units.
  static RawByteString ConvertB(const void* ABuffer, Cardinal ABufSize, Word ABufCodePage, Word AResultCodePage);
  static String ConvertB(const void* ABuffer, Cardinal ABufSize, Word ABufCodePage);
  static RawByteString ConvertB(const TBytes& ABuffer, Word ABufCodePage, Word AResultCodePage);
};

// Code-page name to number ("" gives 0) and back; unknown ones raise Exception.
Word KvCodePage(const String& AName);
String KvCodePage(Word ACodePage);

// The code page a byte-order mark announces, or 0 (1200 for UTF-16LE text
// without a mark whose first character is below U+0100).
Word KvGetCodePage(const void* ABuffer, Integer ACount);
// Same at the stream's position; moves past a mark, else keeps the position.
Word KvGetCodePage(TStream* AStream);

// The largest number of bytes one character takes in a code page.
Word KvGetCodePageMaxCharSize(Word ACodePage);

WideString KvNormalizeString(const WideString& AValue, TNorm_Form ANormForm);
// Removes diacritics: "é" gives "e".
WideString KvSimplifyString(const WideString& AValue);

// Separately allocated NUL-terminated copies; free each with the
// KvStrDispose of its kind.
PAnsiChar KvStrNew(const AnsiString& AValue);
PWideChar KvStrNew(const WideString& AValue);  // nil for an empty string
PAnsiChar KvStrNewA(const AnsiString& AValue);
PAnsiChar KvStrNewA(const WideString& AValue);
PWideChar KvStrNewW(const AnsiString& AValue);
PWideChar KvStrNewW(const WideString& AValue);
void KvStrDispose(PAnsiChar AValue);
void KvStrDispose(PWideChar AValue);

// Unit initialization and finalization, run by the library in order. The
// finalization releases the normalization library.
void KvTypesInitialization();
void KvTypesFinalization();

// ---------------------------------------------------------------------------
// Type registry: every native type the system serializes or converts, with
// its own coarse kind, its XML-schema names and data type, the Variant type
// code of its values and one serializer slot per data format.

inline constexpr char16_t SNoRttiInfoFound[] = u"No RTTI Info found!";
inline constexpr char16_t SKvFindQTypeNoName[] = u"KvFindQType: Failed to get the KvTypeInfo. No Name specified!";
inline constexpr char16_t SKvFindQTypeFailed[] = u"KvFindQType: Failed to get the KvTypeInfo for %s!";
inline constexpr char16_t SCannotConvertToVarType[] = u"The given datatype cannot be converted to a Variant Type!";
inline constexpr char16_t SCannotConvertToSchemaType[] =
    u"The given TVarType \"%d\" could not be converted to a valid SchemaType!";
inline constexpr char16_t SFormatNotSupported[] = u"The format %s is not supported!!";
inline constexpr char16_t SQSeperatorInTypeName[] = u"The Q-Seperator character may not be used in the typename (";
inline constexpr char16_t SCannotConvertToTypeKind[] = u"The type %s cannot be converted to a TKvTypeKind!";

enum TKvTypeKind : uint8_t {
  rtkUnknown,
  rtkByte,
  rtkWord,
  rtkLongWord,
  rtkUInt64,
  rtkShortInt,
  rtkSmallInt,
  rtkLongInt,
  rtkInt64,
  rtkSingle,
  rtkDouble,
  rtkExtended,
  rtkChar,
  rtkAChar,
  rtkWChar,
  rtkString,
  rtkAString,
  rtkWString,
  rtkBoolean,
  rtkEnumeration,
  rtkSet,
  rtkDate,
  rtkTime,
  rtkDatetime,
  rtkVariant,
  rtkArray,
  rtkDynArray,
  rtkRecord,
  rtkClass,
  rtkInterface,
  rtkPointer,
  rtkMethod,
  rtkProcedure,
  rtkException,
  rtkClassRef,
};
// Sub-ranges of TKvTypeKind (C++ has none; the bounds are given instead).
using TKvSimpleTypeKind = TKvTypeKind;    // rtkByte..rtkVariant
using TKvCompoundTypeKind = TKvTypeKind;  // rtkArray..rtkClass
using TKvOtherTypeKind = TKvTypeKind;     // rtkInterface..rtkClassRef
using TKvVariantTypeKind = TKvTypeKind;   // rtkUnknown..rtkInterface

enum TKvMainTypeKind : uint8_t {
  mtkUnknown,
  mtkInteger,
  mtkFloat,
  mtkString,
  mtkBoolean,
  mtkDateTime,
  mtkArray,
  mtkStructure,
  mtkOther,
};

enum TKvSchemaDataType : uint8_t {
  xsdComplexType,
  xsdArrayOfSimpleType,
  xsdArrayOfComplexType,
  xsdByte,
  xsdShort,
  xsdInt,
  xsdLong,
  xsdUnsignedByte,
  xsdUnsignedShort,
  xsdUnsignedInt,
  xsdUnsignedLong,
  xsdFloat,
  xsdDouble,
  xsdDecimal,
  xsdString,
  xsdBase64Binary,
  xsdHexBinary,
  xsdBoolean,
  xsdDate,
  xsdTime,
  xsdDateTime,
  xsdDuration,
};
using PKvSchemaDataType = TKvSchemaDataType*;
void KvDescribeType(TKvTypeTag<TKvSchemaDataType>, TRttiBuilder<TKvSchemaDataType>& B);
using TKvSchemaComplexType = TKvSchemaDataType;   // xsdComplexType..xsdArrayOfComplexType
using TKvSchemaSimplexType = TKvSchemaDataType;   // xsdByte..xsdDuration
using TKvSchemaIntegerType = TKvSchemaDataType;   // xsdByte..xsdUnsignedLong
using TKvSchemaFloatType = TKvSchemaDataType;     // xsdFloat..xsdDecimal
using TKvSchemaBinaryType = TKvSchemaDataType;    // xsdBase64Binary..xsdHexBinary
using TKvSchemaDateTimeType = TKvSchemaDataType;  // xsdDate..xsdDateTime

enum TKvTypeNameType : uint8_t { tntTypeName,
                                 tntQualifiedName,
                                 tntSchemaName };

// Indexes the serializer slots.
enum class TKvDataSerializationFormatType : uint8_t { JSON,
                                                      XML,
                                                      MIDAS,
                                                      CUSTOM1,
                                                      CUSTOM2 };
inline constexpr int KvDataSerializationFormatCount = 5;

enum TKvJSONDataType : uint8_t { jsNull,
                                 jsString,
                                 jsNumber,
                                 jsBool,
                                 jsObject,
                                 jsArray };
using TKvJSONSimpleDataType = TKvJSONDataType;  // jsNull..jsBool

inline constexpr const char16_t* KvSchemaDataType[] = {
    u"_complexType_", u"_arrayofsimpletype_", u"_arrayofcomplextype_", u"byte", u"short", u"int",
    u"long", u"unsignedbyte", u"unsignedshort", u"unsignedint", u"unsignedlong", u"float",
    u"double", u"decimal", u"string", u"base64binary", u"hexbinary", u"boolean",
    u"date", u"time", u"datetime", u"duration"};
inline constexpr const char16_t* KvJSONValueTypes[] = {u"jsNull", u"jsString", u"jsNumber",
                                                       u"jsBool", u"jsObject", u"jsArray"};
inline constexpr const char16_t* KvDataSerializationFormatType[] = {u"JSON", u"XML", u"MIDAS", u"CUSTOM1",
                                                                    u"CUSTOM2"};
// The two schema-name separators: '_' first, '-' second.
inline constexpr Char cKvQSeperators[] = {u'_', u'-'};

// Texts that hold XML or JSON; they share String's storage and have their
// own descriptions (uKvTypes.KvXMLString, uKvTypes.KvJSONString).
using KvXMLString = String;
using KvJSONString = String;
using PKvXMLChar = Char*;
using PKvJSONChar = Char*;
PTypeInfo KvXMLStringTypeInfo();
PTypeInfo KvJSONStringTypeInfo();

// Named dynamic arrays of the unit. TValArray is the run-time library's.
struct TExtendedDynArray : std::vector<Extended> {
  using std::vector<Extended>::vector;
};
struct TVariantDynArray : std::vector<Variant> {
  using std::vector<Variant>::vector;
};
struct TDateTimeDynArray : std::vector<TDateTime> {
  using std::vector<TDateTime>::vector;
};
struct TUInt64DynArray : std::vector<UInt64> {
  using std::vector<UInt64>::vector;
};
struct TDateTyimeDynArray : std::vector<TDateTime> {
  using std::vector<TDateTime>::vector;
};
void KvDescribeType(TKvTypeTag<TExtendedDynArray>, TRttiBuilder<TExtendedDynArray>& B);
void KvDescribeType(TKvTypeTag<TVariantDynArray>, TRttiBuilder<TVariantDynArray>& B);
void KvDescribeType(TKvTypeTag<TDateTimeDynArray>, TRttiBuilder<TDateTimeDynArray>& B);
void KvDescribeType(TKvTypeTag<TUInt64DynArray>, TRttiBuilder<TUInt64DynArray>& B);
void KvDescribeType(TKvTypeTag<TDateTyimeDynArray>, TRttiBuilder<TDateTyimeDynArray>& B);

// The type whose registry record holds the default serializers.
class TKvNilType : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvNilType, TObject)
};

class TKvTypes;

// A registered type. Made and owned by the registry; valid until kvcommon
// unloads, never freed by callers.
class TKvTypeInfo : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvTypeInfo, TObject)

  const TRttiType* RttiInfo() const { return FRttiInfo; }
  PTypeInfo Handle() const { return FTypeInfo; }
  const String& ShortName() const { return FShortName; }
  const String& FullName() const { return FFullName; }
  TKvTypeKind TypeKind() const { return FTypeKind; }
  TTypeKind Kind() const { return FTypeInfo ? FTypeInfo->TypeKind() : tkUnknown; }
  TVarType VarType() const { return FVarType; }
  TKvSchemaDataType SchemaType() const { return FSchemaType; }
  bool IsSimpleTypeKind() const { return FTypeKind >= rtkByte && FTypeKind <= rtkVariant; }
  TKvMainTypeKind MainTypeKind() const;
  bool IsVirtual() const { return FIsVirtual; }
  bool IsGeneric() const { return FIsGeneric; }
  TKvTypeInfo* ElementType() const { return FArrElmTypeInfo; }
  // A copy: aliases may change them at any time.
  std::vector<String> SchemaNames() const;

  // The schema name to write; ASimpleTypePrefix ("xs") qualifies the
  // XML-schema built-in names.
  String SchemaName(const String& ASimpleTypePrefix = String()) const;
  // The variant of this type that a value of that schema type is filed under.
  TKvTypeInfo* VirtualType(TKvSchemaDataType ASchemaTypeKind);
  // Puts AName first among the schema names and marks the names as custom.
  void SetDefaultSchemaName(const String& AName);

 private:
  friend class TKvTypes;
  friend struct TKvTypesBuiltins;
  TKvTypeInfo() = default;
  // The start-up naming of the virtual types of Variant and TValue.
  void SetDefaultSchemaNameAt0(const String& AName, TVarType AVarType);

  const TRttiType* FRttiInfo = nullptr;
  PTypeInfo FTypeInfo = nullptr;
  String FShortName;
  String FFullName;
  std::vector<String> FSchemaNames;
  TKvTypeKind FTypeKind = rtkUnknown;
  TVarType FVarType = varEmpty;
  TKvSchemaDataType FSchemaType = xsdComplexType;
  bool FIsVirtual = false;
  bool FIsGeneric = false;
  void* FTypeRec = nullptr;  // TKvTypes::PKvTypeRec
  bool FIsXMLSchemaSimpleType = false;
  bool FHasCustomSchemaName = false;
  TKvTypeInfo* FArrElmTypeInfo = nullptr;
};

// Releases a serializer-information block when the registry drops it.
using TKvSerializerInfoRelease = void (*)(void* ASerializerInfo);

// The process-wide type registry. Only static operations. Created on first
// use with its built-in types, thread-safely, whichever library asks first.
class TKvTypes {
 public:
  TKvTypes() = delete;

  using TTypeKindArray = std::vector<TTypeKind>;

  struct TKvTypeRec;
  using PKvTypeRec = TKvTypeRec*;
  struct TKvTypeRec {
    PKvTypeRec Next = nullptr;
    TKvTypeInfo* Info = nullptr;
    std::atomic<PKvTypeRec> Parent{nullptr};
    std::atomic<void*> Serializer[KvDataSerializationFormatCount] = {};
    std::atomic<TKvSerializerInfoRelease> SerializerRelease[KvDataSerializationFormatCount] = {};
  };

  // The registered type, registered on first use; nil for nil. A type that
  // is registered already costs one atomic load.
  static TKvTypeInfo* GetTypeInfo(PTypeInfo ATypeInfo) {
    if (!ATypeInfo) return nullptr;
    if (void* LRec = ATypeInfo->RegistryData()) return static_cast<PKvTypeRec>(LRec)->Info;
    return RegisterTypeInfo(ATypeInfo);
  }
  template <class T>
  static TKvTypeInfo* GetTypeInfo() {
    return GetTypeInfo(::Korvane::TypeInfo<T>());
  }
  static TKvTypeInfo* GetTypeInfo(TClass AClass);
  // The standard type of a simple kind (rtkByte..rtkVariant); nil otherwise.
  static TKvTypeInfo* GetTypeInfo(TKvSimpleTypeKind ATypeKind);
  static TKvTypeInfo* GetTypeInfo(const String& AName, TKvTypeNameType ANameType, bool ARaiseIfNotFound = false,
                                  TKvMainTypeKind AKind = mtkUnknown);
  static TKvTypeKind GetTypeKind(const String& AName, TKvTypeNameType ANameType, TKvTypeKind ADefKind);
  static TVarType GetVarType(const String& AName, TKvTypeNameType ANameType, TVarType ADefVarType);

  static TKvTypeKind VarTypeKind(const Variant& AValue);
  static TKvMainTypeKind VarMainTypeKind(const Variant& AValue);
  static String VarSchemaType(const Variant& AValue, PKvSchemaDataType DataType = nullptr);
  static TKvTypeInfo* VarTypeInfo(const Variant& AValue);

  static TKvMainTypeKind ToMainTypeKind(TTypeKind AValue);
  static TKvMainTypeKind ToMainTypeKind(TVarType AValue);
  static TKvMainTypeKind ToMainTypeKind(TKvTypeKind AValue);
  static TKvTypeKind ToTypeKind(TTypeKind AValue);
  static TKvTypeKind ToTypeKind(TVarType AValue);
  static TVarType ToVarType(TTypeKind AValue);
  static TVarType ToVarType(TKvTypeKind AValue);
  static String ToSchemaType(TVarType AVarType, PKvSchemaDataType DataType = nullptr);
  static String ToSchemaType(TKvTypeKind ATypeKind, PKvSchemaDataType DataType = nullptr);
  static bool IsSimpleTypeKind(TTypeKind ATypeKind);
  static bool IsSimpleTypeKind(TKvTypeKind ATypeKind);
  static bool IsSimpleTypeKind(TKvMainTypeKind ATypeKind);

  // Puts schema names in front of a type's names ("." becomes '_'); the
  // first becomes the one written.
  static void RegisterTypeAlias(PTypeInfo ATypeInfo, const String& AAlias);
  static void RegisterTypeAlias(PTypeInfo ATypeInfo, const std::vector<String>& AAliasses);

  // Stores a serializer-information block for a format; the registry owns
  // it from then on and drops it with ARelease (nil: the caller keeps it
  // alive). A nil ATypeInfo sets the default for all types; a nil block
  // changes nothing.
  static void RegisterTypeSerializers(PTypeInfo ATypeInfo, TKvDataSerializationFormatType AFormat,
                                      void* ASerializerInfo, TKvSerializerInfoRelease ARelease = nullptr);
  // The block that applies: the type's own, its nearest base class's, or the default.
  static void* FindSerializers(TKvTypeInfo* ATypeInfo, TKvDataSerializationFormatType AFormat);

  // Registration and lookups used by the registry itself.
  static PKvTypeRec AddTypeInfoTypeRec(PTypeInfo ATypeInfo, TKvTypeKind AKind, TVarType AVarType,
                                       TKvSchemaDataType ASchemaType, const std::vector<String>& ASchemaNames);
  static PKvTypeRec AddRttiTypeRec(const TRttiType* AType, TKvTypeKind AKind, TVarType AVarType,
                                   TKvSchemaDataType ASchemaType, const std::vector<String>& ASchemaNames);
  static PKvTypeRec AddTypeRec(const TRttiType* AType, const String& AShortName, const String& AFullName,
                               TKvTypeKind AKind, TVarType AVarType, TKvSchemaDataType ASchemaType,
                               const std::vector<String>& ASchemaNames, TTypeKind AVirtualKind = tkUnknown,
                               PKvTypeRec AParent = nullptr, bool* ACreated = nullptr);
  static PKvTypeRec FindTypeRec(PTypeInfo ATypeInfo);
  static PKvTypeRec FindByFullName(const String& AName, const TTypeKindArray& AKinds);
  static PKvTypeRec FindByShortName(const String& AName, const TTypeKindArray& AKinds);
  static PKvTypeRec FindBySchemaName(const String& AName, const TTypeKindArray& AKinds);
  static String CalculateSchemaName(PTypeInfo ATypeInfo, const String& AName);
  static void DecodeQName(const String& AValue, Char ASep, String& AQualifiedName, String& ATypeName);
  static TKvTypeInfo* TypeRecPtrToTypeInfo(PKvTypeRec ARec) { return ARec ? ARec->Info : nullptr; }

  // The registry's end, run by kvcommon's unload.
  static void Finalize();

 private:
  friend class TKvTypeInfo;
  static TKvTypeInfo* RegisterTypeInfo(PTypeInfo ATypeInfo);
};

// The format whose name equals AName without regard to letter case.
TKvDataSerializationFormatType GetDataSerializationFormat(const String& AName);

// ---------------------------------------------------------------------------
// Variants read as one type, and text routines for Booleans and numbers.
//
// The strict routines (KvVarXxx) take only Variants whose type fits and
// raise EConvertError for every other type; they narrow by keeping the low
// bits (a Byte 200 gives -56 from KvVarShortint). The lenient routines
// (KvVarToXxx) also read text and Booleans, check that an integer fits the
// result type, and answer the default instead of raising unless
// ARaiseException. Empty and Null give the default in both families.

enum TKvNullableBool : uint8_t { nbNull,
                                 nbYes,
                                 nbNo };

bool KvVarIsEmpty(const Variant& AValue);

int8_t KvVarShortint(const Variant& AValue, Integer ADefault = 0);
int16_t KvVarSmallint(const Variant& AValue, Integer ADefault = 0);
Integer KvVarLongInt(const Variant& AValue, Integer ADefault = 0);
Integer KvVarInt(const Variant& AValue, Integer ADefault = 0);
Int64 KvVarInt64(const Variant& AValue, Integer ADefault = 0);
Byte KvVarByte(const Variant& AValue, Integer ADefault = 0);
Word KvVarWord(const Variant& AValue, Integer ADefault = 0);
LongWord KvVarLongword(const Variant& AValue, Integer ADefault = 0);
float KvVarSingle(const Variant& AValue, float ADefault = 0);
double KvVarDouble(const Variant& AValue, double ADefault = 0);
Extended KvVarExtended(const Variant& AValue, double ADefault = 0);
TDateTime KvVarDate(const Variant& AValue, TDateTime ADefault = TDateTime());
String KvVarStr(const Variant& AValue, const String& ADefault = String());
AnsiString KvVarStrA(const Variant& AValue, const AnsiString& ADefault = AnsiString());
WideString KvVarStrW(const Variant& AValue, const WideString& ADefault = WideString());
bool KvVarBool(const Variant& AValue, bool ADefault = false);
// The high bound of the first dimension plus one; 0 for anything but an array.
Integer KvVarArrayCount(const Variant& AValue);

int8_t KvVarToShortint(const Variant& AValue, Integer ADefault = 0, bool ARaiseException = false);
int16_t KvVarToSmallint(const Variant& AValue, Integer ADefault = 0, bool ARaiseException = false);
Integer KvVarToLongInt(const Variant& AValue, Integer ADefault = 0, bool ARaiseException = false);
Integer KvVarToInt(const Variant& AValue, Integer ADefault = 0, bool ARaiseException = false);
Int64 KvVarToInt64(const Variant& AValue, Integer ADefault = 0, bool ARaiseException = false);
Byte KvVarToByte(const Variant& AValue, Integer ADefault = 0, bool ARaiseException = false);
Word KvVarToWord(const Variant& AValue, Integer ADefault = 0, bool ARaiseException = false);
LongWord KvVarToLongword(const Variant& AValue, Integer ADefault = 0, bool ARaiseException = false);
float KvVarToSingle(const Variant& AValue, float ADefault = 0, bool ARaiseException = false);
double KvVarToDouble(const Variant& AValue, double ADefault = 0, bool ARaiseException = false);
Extended KvVarToExtended(const Variant& AValue, double ADefault = 0, bool ARaiseException = false);
// A text with hyphens as its 5th and 8th characters is read as a date alone
// in the form yyyy-mm-dd; any other text in the locale's short date form.
TDateTime KvVarToDate(const Variant& AValue, TDateTime ADefault = TDateTime(), bool ARaiseException = false);
// A one-dimensional array gives each element's text followed by CR LF.
String KvVarToStr(const Variant& AValue, const String& ADefault = String(), bool ARaiseException = false);
AnsiString KvVarToAStr(const Variant& AValue, const AnsiString& ADefault = AnsiString(), bool ARaiseException = false);
WideString KvVarToWStr(const Variant& AValue, const WideString& ADefault = WideString(), bool ARaiseException = false);
bool KvVarToBool(const Variant& AValue, bool ADefault = false, bool ARaiseException = false);
TKvNullableBool KvNullableBool(const Variant& AValue);

// True when the text begins with 1, T, Y, t or y.
bool KvStrToBool(const String& AValue);
String KvBoolToStr(bool AValue, const String& ATrueStr, const String& AFalseStr);
// The locale's form first, then again with "." and "," swapped.
Extended KvStrToFloat(const String& AValue);
Extended KvStrToFloatDef(const String& AValue, Extended ADefault);

// Whether the process is the development environment: its executable's
// file name equals one of two names, compared ignoring case. Decided at the
// first call and never again; set the names before that. Both empty (the
// default) means never.
bool IsDesigning();
void KvSetDesignerExeNames(const String& AName1, const String& AName2);

}  // namespace Korvane
