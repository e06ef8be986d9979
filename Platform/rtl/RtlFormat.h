// Format, the process-wide format settings and the number/text conversions
// of the class library.
#pragma once

#include <initializer_list>

#include "RtlClasses.h"
#include "RtlString.h"
#include "RtlCurrencyDateTime.h"

namespace Korvane {

class Variant;

// One element of an open array of values of any type ("array of const").
// Pointers refer to the caller's values, which live for the full expression
// of the call.
struct TVarRec {
  enum TKind : uint8_t {
    vtInteger,
    vtBoolean,
    vtChar,
    vtExtended,
    vtString,  // not produced; kept for the numbering
    vtPointer,
    vtPChar,
    vtObject,
    vtClass,
    vtWideChar,
    vtPWideChar,
    vtAnsiString,
    vtCurrency,
    vtVariant,
    vtInterface,
    vtWideString,
    vtInt64,
    vtUnicodeString,
    vtUInt64,
  };

  TKind VType;
  union {
    int32_t VInteger;
    bool VBoolean;
    char VChar;
    long double VExtended;
    const void* VPointer;
    const char* VPChar;
    const TObject* VObject;
    TClass VClass;
    char16_t VWideChar;
    const char16_t* VPWideChar;
    const RawByteString* VAnsiString;
    int64_t VCurrency;  // scaled by 10000
    const Variant* VVariant;
    IInterface* VInterface;
    int64_t VInt64;
    const String* VUnicodeString;
    uint64_t VUInt64;
  };

  TVarRec(int AValue) : VType(vtInteger), VInteger(AValue) {}
  TVarRec(short AValue) : VType(vtInteger), VInteger(AValue) {}
  TVarRec(signed char AValue) : VType(vtInteger), VInteger(AValue) {}
  TVarRec(unsigned char AValue) : VType(vtInteger), VInteger(AValue) {}
  TVarRec(unsigned short AValue) : VType(vtInteger), VInteger(AValue) {}
  TVarRec(unsigned AValue) : VType(vtInt64), VInt64(AValue) {}
  TVarRec(long AValue) : VType(vtInt64), VInt64(AValue) {}
  TVarRec(long long AValue) : VType(vtInt64), VInt64(AValue) {}
  TVarRec(unsigned long AValue) : VType(vtUInt64), VUInt64(AValue) {}
  TVarRec(unsigned long long AValue) : VType(vtUInt64), VUInt64(AValue) {}
  TVarRec(bool AValue) : VType(vtBoolean), VBoolean(AValue) {}
  TVarRec(char AValue) : VType(vtChar), VChar(AValue) {}
  TVarRec(char16_t AValue) : VType(vtWideChar), VWideChar(AValue) {}
  TVarRec(float AValue) : VType(vtExtended), VExtended(AValue) {}
  TVarRec(double AValue) : VType(vtExtended), VExtended(AValue) {}
  TVarRec(long double AValue) : VType(vtExtended), VExtended(AValue) {}
  TVarRec(TDateTime AValue) : VType(vtExtended), VExtended(AValue.Value) {}
  TVarRec(Currency AValue) : VType(vtCurrency), VCurrency(AValue.Scaled()) {}
  TVarRec(const char* AValue) : VType(vtPChar), VPChar(AValue) {}
  TVarRec(const char16_t* AValue) : VType(vtPWideChar), VPWideChar(AValue) {}
  TVarRec(const String& AValue) : VType(vtUnicodeString), VUnicodeString(&AValue) {}
  TVarRec(const RawByteString& AValue) : VType(vtAnsiString), VAnsiString(&AValue) {}
  TVarRec(const Variant& AValue) : VType(vtVariant), VVariant(&AValue) {}
  TVarRec(const TObject* AValue) : VType(vtObject), VObject(AValue) {}
  TVarRec(TClass AValue) : VType(vtClass), VClass(AValue) {}
  TVarRec(IInterface* AValue) : VType(vtInterface), VInterface(AValue) {}
  TVarRec(const void* AValue) : VType(vtPointer), VPointer(AValue) {}
  TVarRec(std::nullptr_t) : VType(vtPointer), VPointer(nullptr) {}
};

using TVarRecs = std::initializer_list<TVarRec>;

// The process-wide format settings. Tests may change them; nothing is taken
// from the C locale. Defaults are those of an English (United States) system.
struct TFormatSettings {
  Char DecimalSeparator = u'.';
  Char ThousandSeparator = u',';
  Char DateSeparator = u'/';
  Char TimeSeparator = u':';
  Char ListSeparator = u',';
  String CurrencyString = u"$";
  uint8_t CurrencyFormat = 0;  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  uint8_t NegCurrFormat = 0;   // 0 "($1)" .. 15, as the class library numbers them
  uint8_t CurrencyDecimals = 2;
  String ShortDateFormat = u"M/d/yyyy";
  String LongDateFormat = u"dddd, MMMM d, yyyy";
  String ShortTimeFormat = u"h:mm AMPM";
  String LongTimeFormat = u"h:mm:ss AMPM";
  String TimeAMString = u"AM";
  String TimePMString = u"PM";
  String ShortMonthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  String LongMonthNames[12] = {u"January", u"February", u"March", u"April", u"May", u"June",
                               u"July", u"August", u"September", u"October", u"November", u"December"};
  String ShortDayNames[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
  String LongDayNames[7] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
  uint16_t TwoDigitYearCenturyWindow = 50;

  // Fixed settings for machine-readable text, independent of what the
  // process-wide record was changed to: the defaults above.
  static TFormatSettings Invariant();
};

// The one process-wide record. Not guarded: change it at start-up or in tests.
extern TFormatSettings FormatSettings;

// The class library's Format: "%" [index ":"] ["-"] [width] ["." precision] type,
// type one of d u e f g n m p s x (either case), index/width/precision may be "*".
// Raises EConvertError "Format '%s' invalid or incompatible with argument" on
// a bad specifier or an argument of the wrong kind.
String Format(StringView AFormat, TVarRecs AArgs);
String Format(StringView AFormat, TVarRecs AArgs, const TFormatSettings& ASettings);

String IntToStr(int64_t AValue);
String UIntToStr(uint64_t AValue);
String IntToHex(int64_t AValue, int ADigits);
// Leading blanks, optional sign, decimal or "$"/"0x"/"x" hexadecimal, nothing
// after; EConvertError
// "'%s' is not a valid integer value" otherwise.
Integer StrToInt(StringView S);
Int64 StrToInt64(StringView S);
Integer StrToIntDef(StringView S, Integer ADefault);
Int64 StrToInt64Def(StringView S, Int64 ADefault);
bool TryStrToInt(StringView S, Integer& AValue);
bool TryStrToInt64(StringView S, Int64& AValue);
bool TryStrToUInt64(StringView S, UInt64& AValue);

enum class TFloatFormat { ffGeneral,
                          ffExponent,
                          ffFixed,
                          ffNumber,
                          ffCurrency };
// Shortest general form with 15 significant digits ("0.1", "1E15", "1E-5", "NAN", "INF", "-INF").
String FloatToStr(Extended AValue);
String FloatToStr(Extended AValue, const TFormatSettings& ASettings);
String FloatToStrF(Extended AValue, TFloatFormat AFormat, int APrecision, int ADigits);
String FloatToStrF(Extended AValue, TFloatFormat AFormat, int APrecision, int ADigits,
                   const TFormatSettings& ASettings);
String CurrToStr(Currency AValue);
String CurrToStr(Currency AValue, const TFormatSettings& ASettings);
// Accepts optional blanks around, a sign, digits with the decimal separator
// of the settings and an exponent; EConvertError "'%s' is not a valid floating point value".
Extended StrToFloat(StringView S);
Extended StrToFloat(StringView S, const TFormatSettings& ASettings);
Extended StrToFloatDef(StringView S, Extended ADefault);
Extended StrToFloatDef(StringView S, Extended ADefault, const TFormatSettings& ASettings);
bool TryStrToFloat(StringView S, Extended& AValue);
bool TryStrToFloat(StringView S, Extended& AValue, const TFormatSettings& ASettings);
bool TryStrToFloat(StringView S, double& AValue);
bool TryStrToFloat(StringView S, double& AValue, const TFormatSettings& ASettings);
// FloatToStr and TryStrToFloat without their shortcuts for common values;
// the shortcuts must give the same results, which tests check against these.
String FloatToStrGeneralPath(Extended AValue, const TFormatSettings& ASettings);
bool TryStrToFloatGeneralPath(StringView S, Extended& AValue, const TFormatSettings& ASettings);
bool TryStrToFloatGeneralPath(StringView S, double& AValue, const TFormatSettings& ASettings);
// Exact decimal scaling; halves round away from zero.
bool TryStrToCurr(StringView S, Currency& AValue);
bool TryStrToCurr(StringView S, Currency& AValue, const TFormatSettings& ASettings);
String BoolToStr(bool AValue, bool AUseBoolStrs = false);  // "-1"/"0", or "True"/"False"
bool StrToBool(StringView S);                              // EConvertError "'%s' is not a valid boolean value"
bool TryStrToBool(StringView S, bool& AValue);

// Date and time text, in the class library's format grammar (d dd ddd dddd
// ddddd dddddd m mm mmm mmmm yy yyyy h hh n nn s ss z zzz t tt c am/pm a/p
// ampm / : 'quoted' "quoted").
String FormatDateTime(StringView AFormat, TDateTime AValue);
String FormatDateTime(StringView AFormat, TDateTime AValue, const TFormatSettings& ASettings);
String DateTimeToStr(TDateTime AValue);  // "c" format: date, and time unless it is midnight
String DateTimeToStr(TDateTime AValue, const TFormatSettings& ASettings);
String DateToStr(TDateTime AValue);  // ShortDateFormat
String DateToStr(TDateTime AValue, const TFormatSettings& ASettings);
String TimeToStr(TDateTime AValue);  // LongTimeFormat
String TimeToStr(TDateTime AValue, const TFormatSettings& ASettings);
// Parses the short date format's order with the date separator, and an
// optional time; EConvertError "'%s' is not a valid date and time" otherwise.
TDateTime StrToDateTime(StringView S);
TDateTime StrToDateTime(StringView S, const TFormatSettings& ASettings);
bool TryStrToDateTime(StringView S, TDateTime& AValue);
bool TryStrToDateTime(StringView S, TDateTime& AValue, const TFormatSettings& ASettings);
// A date alone in the short date format's order ("'%s' is not a valid
// date"), or a time of day alone ("'%s' is not a valid time").
TDateTime StrToDate(StringView S);
TDateTime StrToDate(StringView S, const TFormatSettings& ASettings);
bool TryStrToDate(StringView S, TDateTime& AValue);
bool TryStrToDate(StringView S, TDateTime& AValue, const TFormatSettings& ASettings);
TDateTime StrToTime(StringView S);
TDateTime StrToTime(StringView S, const TFormatSettings& ASettings);
bool TryStrToTime(StringView S, TDateTime& AValue);
bool TryStrToTime(StringView S, TDateTime& AValue, const TFormatSettings& ASettings);
// The local date and time, to the millisecond.
TDateTime Now();
Word DayOfWeek(TDateTime AValue);                          // 1 = Sunday .. 7 = Saturday
Word DayOfTheWeek(TDateTime AValue);                       // 1 = Monday .. 7 = Sunday
TDateTime EncodeDate(Word AYear, Word AMonth, Word ADay);  // EConvertError on invalid
TDateTime EncodeTime(Word AHour, Word AMin, Word ASec, Word AMSec);
bool TryEncodeDate(Word AYear, Word AMonth, Word ADay, TDateTime& AValue);
bool TryEncodeTime(Word AHour, Word AMin, Word ASec, Word AMSec, TDateTime& AValue);
void DecodeDate(TDateTime AValue, Word& AYear, Word& AMonth, Word& ADay);
void DecodeTime(TDateTime AValue, Word& AHour, Word& AMin, Word& ASec, Word& AMSec);
bool IsLeapYear(Word AYear);

}  // namespace Korvane
