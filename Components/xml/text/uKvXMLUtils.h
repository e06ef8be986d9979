// XML escaping of plain text and decoding of escaped XML text (unit
// uKvXMLUtils).
#pragma once

#include "Rtl.h"
#include "uKvClasses.h"
#include "uKvDateTimeUtils.h"
#include "uKvSysUtils.h"
#include "uKvTypes.h"

namespace Korvane {

// Escaping: <, > and & always become &lt;, &gt; and &amp;; ' becomes &apos;
// only with AEscapeApos, " becomes &quot; only with AEscapeQuote. Tab, LF
// and CR become &#9;, &#10; and &#13;. The other C0 controls (U+0001 to
// U+001F), which XML 1.0 cannot carry even as references, become U+FFFD
// (the 8-bit form writes &#65533;, since its code page has no U+FFFD);
// U+0000 is dropped. Everything else passes unchanged.

// Appends the escaped text to AStream, which holds UTF-16 text (code page
// 1200), at its position.
void KvStrToXML(const Char* AValue, Integer ACount, TKvStringStream* AStream, bool AEscapeApos, bool AEscapeQuote);
// Bytes in the system ANSI code page.
AnsiString KvStrToXML(const AnsiString& AValue, bool AEscapeApos, bool AEscapeQuote);
String KvStrToXML(const String& AValue, bool AEscapeApos, bool AEscapeQuote);

// Decoding, one level (&amp;lt; gives &lt;). A reference runs from & to the
// next ;. One broken by a space, & or <, or by the end of the text, stays as
// it is and decoding resumes at the character that broke it. Character
// references (&#65;, &#x41;) give their character, a surrogate pair above
// U+FFFF, and U+FFFD for a value outside 0..U+10FFFF or a surrogate; one
// whose digits are not a number raises EConvertError. The UTF-16 form also
// decodes the named references of HTML 4.01 and apos (names are
// case-sensitive: NBSP and Euro stay); unknown names stay as they are.
String KvXMLToStr(const String& AValue);
// The same of ACount units at AUnits.
String KvXMLToStr(const Char* AUnits, size_t ACount);
// The 8-bit form knows the names quot, amp, lt, gt and apos only; a
// character reference is converted to the system ANSI code page.
AnsiString KvXMLToStr(const AnsiString& AValue);

// ---------------------------------------------------------------------------
// XML-schema lexical forms of native values (xs:int, xs:double, xs:boolean,
// xs:date, xs:time, xs:dateTime, xs:duration ...), and back.
//
// Text that can hold markup characters comes out escaped, ready to stand as
// element or attribute content. The readers come as a plain form (raises on
// bad text), a Def form (the default instead) and a Variant form (a Variant
// and a default; Null and Unassigned give the default).

inline constexpr char16_t SKvXMLNoTimeZone[] = u"The XMLDateTime value did not contain timezone information!";
inline constexpr char16_t SKvXMLDurationEmpty[] =
    u"KvXMLToDuration; An empty string cannot be converted to a xs:duration!";
inline constexpr char16_t SKvXMLDurationNoP[] = u"KvXMLToDuration; A duration must start with a \"P\"!";
inline constexpr char16_t SKvXMLDurationInvalid[] =
    u"KvXMLToDuration; The provided argument (%s) is not a valid duration!";
inline constexpr char16_t SKvInvalidVariantType[] = u"KvVariantToXml; invalid variant type %d!";
inline constexpr char16_t SKvXMLToVariantUnsupported[] = u"KvXMLToVariant(%s); Unsupported VarType";
inline constexpr char16_t SKvXMLToVariantKind[] = u"Failed to convert the value \"%s\" to a variant value of type %s!";
inline constexpr char16_t SKvXMLToValueEnum[] = u"Failed to convert the value \"%s\" to a value of type %s!";
inline constexpr char16_t SKvXMLToValueUnsupported[] =
    u"Failed to convert \"%s\" into a TValue!\r\nThe type %s is not supported.";
inline constexpr char16_t SKvNotValidShortint[] = u"The given value is not a valid shortint value!";
inline constexpr char16_t SKvNotValidSmallint[] = u"The given value is not a valid smallint value!";
inline constexpr char16_t SKvNotValidInteger[] = u"The given value is not a valid integer value!";
inline constexpr char16_t SKvNotValidByte[] = u"The given value is not a valid Byte value!";
inline constexpr char16_t SKvNotValidWord[] = u"The given value is not a valid Word value!";
inline constexpr char16_t SKvNotValidLongWord[] = u"The given value is not a valid LongWord value!";
inline constexpr char16_t SKvNotValidSingle[] = u"The given value is not a valid Single value!";
inline constexpr char16_t SKvNotValidDouble[] = u"The given value is not a valid Double value!";
inline constexpr char16_t SKvNotValidExtended[] = u"The given value is not a valid Extended value!";
inline constexpr char16_t SKvNotValidDate[] = u"The given value is not a valid Date value!";
inline constexpr char16_t SKvNotValidTime[] = u"The given value is not a valid Time value!";
inline constexpr char16_t SKvNotValidDateTime[] = u"The given value is not a valid DateTime value!";
inline constexpr char16_t SKvNotValidBoolean[] = u"The given value is not a valid Boolean value!";
inline constexpr char16_t SKvNotValidString[] = u"The given value is not a valid String value!";

// Published for SAX handlers; nothing in the toolkit raises them.
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvSAXException, EKvException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvSAXNotRecognizedException, EKvSAXException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvSAXNotSupportedException, EKvSAXException)

// The older way to ask for a zone form: local is tzfNA, UTC tzfUTC,
// timezone tzfOffset.
enum TKvXMLDateTimeFormat : uint8_t { xdtfLocal,
                                      xdtfUTC,
                                      xdtfTimezone };
TKvTimeZoneFormat KvTimeZoneFormat(TKvXMLDateTimeFormat AFormat);
// xdtfTimezone for tzfOffset, xdtfUTC for tzfUTC, else xdtfLocal.
TKvXMLDateTimeFormat KvXMLDateTimeFormat(const TKvDateTimeParts& AParts);
// KvDecodeISODateTime.
TKvDateTimeParts KvDecodeXMLDateTime(const String& AValue);

// To text. Integers in decimal without plus sign or leading zeros.
String KvShortIntToXML(int8_t AValue);
String KvSmallIntToXML(int16_t AValue);
String KvLongIntToXML(Integer AValue);
String KvIntToXML(Integer AValue);
String KvByteToXML(Byte AValue);
String KvWordToXML(Word AValue);
String KvInt64ToXML(Int64 AValue);
String KvLongWordToXML(Cardinal AValue);
String KvCardinalToXML(Cardinal AValue);
String KvUInt64ToXML(UInt64 AValue);
// The shortest text that reads back to the same value, "." as decimal
// separator whatever the locale; an exponent ("1E20", "1.5E-7") for
// magnitudes of 1E15 and more or below 1E-4. NaN, INF and -INF as
// xs:double writes them.
String KvDoubleToXML(double AValue);
String KvExtToXML(Extended AValue);
String KvBoolToXML(bool AValue);  // "true" or "false"
// yyyy-mm-dd, hh:nn:ss.zzz and yyyy-mm-ddThh:nn:ss.zzz. tzfNA writes the
// value as it is, tzfOffset adds the local zone's offset at that value
// ("+01:00"), tzfUTC converts local time to UTC and adds "Z". The UTC form
// of a date-time carries no milliseconds; that of a time does.
String KvDateToXML(TDateTime AValue, TKvTimeZoneFormat AFormat);
String KvDateToXML(TDateTime AValue, TKvXMLDateTimeFormat AFormat);
String KvTimeToXML(TDateTime AValue, TKvTimeZoneFormat AFormat);
String KvTimeToXML(TDateTime AValue, TKvXMLDateTimeFormat AFormat);
String KvDateTimeToXML(TDateTime AValue, TKvTimeZoneFormat AFormat);
String KvDateTimeToXML(TDateTime AValue, TKvXMLDateTimeFormat AFormat);
// "P0Y" for zero, else PnYnMnDTnHnMn.fffS with the zero parts left out.
// Months and Seconds are read as magnitudes (Negative carries the sign);
// seconds that no 64-bit count holds raise EConvertError.
String KvDurationToXML(const TKvDuration& AValue);
// Empty and Null give ""; a byte array its upper-case hexadecimal digits;
// another one-dimensional array an escaped <array length="n"><element
// nr="i">...</element>...</array> text; other kinds raise Exception
// "KvVariantToXml; invalid variant type %d!".
String KvVariantToXML(const Variant& AValue);
// Texts escaped, enumerations by name ("True"/"False"), Variants as
// KvVariantToXML, floats as KvExtToXML, dates and times in ISO 8601, the
// rest as ToWideString. Classes, records and arrays need the serializer.
String KvValToXML(const TValue& AValue);

// From text: integers. "" gives 0, in the Def forms too. Decimal digits
// with an optional sign; text that is no such number, or one outside the
// target's range, raises EConvertError (plain) or gives ADefault (Def).
int8_t KvXMLToShortint(const String& AValue);
int16_t KvXMLToSmallint(const String& AValue);
Integer KvXMLToInt(const String& AValue);
Int64 KvXMLToInt64(const String& AValue);
Byte KvXMLToByte(const String& AValue);
Word KvXMLToWord(const String& AValue);
Cardinal KvXMLToLongword(const String& AValue);
UInt64 KvXMLToUInt64(const String& AValue);
int8_t KvXMLToShortintDef(const String& AValue, int8_t ADefault);
int16_t KvXMLToSmallintDef(const String& AValue, int16_t ADefault);
Integer KvXMLToIntDef(const String& AValue, Integer ADefault);
Int64 KvXMLToInt64Def(const String& AValue, Int64 ADefault);
Byte KvXMLToByteDef(const String& AValue, Byte ADefault);
Word KvXMLToWordDef(const String& AValue, Word ADefault);
Cardinal KvXMLToLongwordDef(const String& AValue, Cardinal ADefault);
UInt64 KvXMLToUInt64Def(const String& AValue, UInt64 ADefault);
// Floats, "." as decimal separator in every locale; "" gives 0; NaN, INF
// and -INF are read too.
float KvXMLToSingle(const String& AValue);
double KvXMLToDouble(const String& AValue);
Extended KvXMLToExtended(const String& AValue);
float KvXMLToSingleDef(const String& AValue, float ADefault);
double KvXMLToDoubleDef(const String& AValue, double ADefault);
Extended KvXMLToExtendedDef(const String& AValue, Extended ADefault);
// True for "1" and "true" in any ASCII case, false for everything else.
bool KvXMLToBool(const String& AValue);
// Dates and times: "" and "0" give 0. A leading minus negates a date and a
// date-time. The zone in the text and the format asked for decide: tzfNA
// takes any text and answers local time, tzfOffset needs a zone and
// answers local time, tzfUTC needs a zone and answers UTC (Exception "The
// XMLDateTime value did not contain timezone information!"). The Def forms
// answer ADefault for every exception.
TDateTime KvXMLToDate(const String& AValue);
TDateTime KvXMLToDateDef(const String& AValue, TDateTime ADefault);
TDateTime KvXMLToTime(const String& AValue, TKvTimeZoneFormat AFormat);
TDateTime KvXMLToTime(const String& AValue, TKvXMLDateTimeFormat AFormat);
TDateTime KvXMLToTimeDef(const String& AValue, TDateTime ADefault, TKvTimeZoneFormat AFormat);
TDateTime KvXMLToTimeDef(const String& AValue, TDateTime ADefault, TKvXMLDateTimeFormat AFormat);
// Whether AText has the lexical form of xs:dateTime, no blanks around it:
// [-]yyyy-mm-ddThh:mm:ss[.s+][Z|(+|-)hh:mm] (the parts' ranges unchecked).
bool KvIsXMLDateTime(StringView AText);
TDateTime KvXMLToDateTime(const String& AValue, TKvTimeZoneFormat AFormat);
TDateTime KvXMLToDateTime(const String& AValue, TKvXMLDateTimeFormat AFormat);
TDateTime KvXMLToDateTimeDef(const String& AValue, TDateTime ADefault, TKvTimeZoneFormat AFormat);
TDateTime KvXMLToDateTimeDef(const String& AValue, TDateTime ADefault, TKvXMLDateTimeFormat AFormat);
// PnYnMnDTnHnMnS; a leading "-" makes it negative. Parts in any order, a
// later one of a kind replaces the earlier; digits after a "." of the
// seconds give milliseconds (the first three). Parts are kept at full
// width; a number too large for its field raises EConvertError.
TKvDuration KvXMLToDuration(const String& AValue);

// Variant forms. Integers and Booleans (0, 1) pass, text is read without
// the "" rule (so "" raises EConvertError); a value outside the target's
// range or of a kind the target cannot take raises EConvertError "The
// given value is not a valid ... value!".
int8_t KvXMLToShortint(const Variant& AValue, int8_t ADefault);
int16_t KvXMLToSmallint(const Variant& AValue, int16_t ADefault);
Integer KvXMLToInt(const Variant& AValue, Integer ADefault);
Int64 KvXMLToInt64(const Variant& AValue, Int64 ADefault);
Byte KvXMLToByte(const Variant& AValue, Byte ADefault);
Word KvXMLToWord(const Variant& AValue, Word ADefault);
Cardinal KvXMLToLongword(const Variant& AValue, Cardinal ADefault);
UInt64 KvXMLToUInt64(const Variant& AValue, UInt64 ADefault);
float KvXMLToSingle(const Variant& AValue, float ADefault);
double KvXMLToDouble(const Variant& AValue, double ADefault);
Extended KvXMLToExtended(const Variant& AValue, Extended ADefault);
bool KvXMLToBool(const Variant& AValue, bool ADefault);
TDateTime KvXMLToDate(const Variant& AValue, TDateTime ADefault);
TDateTime KvXMLToTime(const Variant& AValue, TDateTime ADefault, TKvTimeZoneFormat AFormat);
TDateTime KvXMLToTime(const Variant& AValue, TDateTime ADefault, TKvXMLDateTimeFormat AFormat);
TDateTime KvXMLToDateTime(const Variant& AValue, TDateTime ADefault, TKvTimeZoneFormat AFormat);
TDateTime KvXMLToDateTime(const Variant& AValue, TDateTime ADefault, TKvXMLDateTimeFormat AFormat);
// Numbers as their XML text, texts decoded, a one-dimensional array as its
// elements' texts each followed by CR LF.
String KvXMLToStr(const Variant& AValue, const String& ADefault);

// Text to a Variant of the kind, of the registered type's Variant type
// (unknown names as varUnknown: the text unchanged), or of the type code
// (arrays as KvVariantToXML writes them; others raise "KvXMLToVariant(%s);
// Unsupported VarType").
Variant KvXMLToVariant(const String& AValue, TKvTypeKind AKind);
Variant KvXMLToVariant(const String& AValue, const String& ATypeName);
Variant KvXMLToVariant(const String& AValue, TVarType AVarType);
// Text to a value of the registered type (the xs value records included).
TValue KvXMLToValue(const String& AValue, const String& ATypeName);
TValue KvXMLToValue(const String& AValue, TKvTypeInfo* ATypeInfo);

}  // namespace Korvane
