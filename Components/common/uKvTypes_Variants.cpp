// Variants read as one type (strict and lenient), Boolean and float text,
// and IsDesigning.
#include <unistd.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <optional>

#include "uKvSysUtils.h"
#include "uKvTypes.h"

namespace Korvane {

namespace {

[[noreturn]] void RaiseNotValid(const char16_t* AName) {
  throw EConvertError(String(u"The given value is not a valid ") + AName + u" value!");
}

constexpr char16_t SArrayNotConvertable[] = u"The given array is not a to-string convertable value!";

TKvTypeKind KindOf(const Variant& AValue) { return TKvTypes::ToTypeKind(AValue.VarType()); }
TKvMainTypeKind MainKindOf(const Variant& AValue) { return TKvTypes::ToMainTypeKind(AValue.VarType()); }

bool IsIntegerKind(TKvTypeKind AKind) {
  switch (AKind) {
    case rtkByte:
    case rtkWord:
    case rtkLongWord:
    case rtkShortInt:
    case rtkSmallInt:
    case rtkLongInt: return true;
    default: return false;
  }
}

bool FirstCharIsTrue(const String& AText) {
  return !AText.empty() && KvCharInSet(AText[0], TSysCharSet{'1', 'T', 'Y', 't', 'y'});
}

// The lenient frame: mtkUnknown gives the default, a kind the routine does
// not take (nullopt) its message or the default, and failures of the
// conversion itself pass on only when asked.
template <class R, class F>
R Lenient(const Variant& AValue, R ADefault, bool ARaise, const char16_t* AName, F AConvert) {
  if (MainKindOf(AValue) == mtkUnknown) return ADefault;
  std::optional<R> r;
  try {
    r = AConvert(MainKindOf(AValue));
  } catch (const Exception&) {
    if (ARaise) throw;
    return ADefault;
  }
  if (r) return *r;
  if (ARaise) RaiseNotValid(AName);
  return ADefault;
}

// A lenient integer: integers, text and Booleans, then the range of the
// result type. Out of range is the routine's own failure, so "300" never
// becomes the Byte 44.
template <class R>
R LenientInteger(const Variant& AValue, Integer ADefault, bool ARaise, const char16_t* AName) {
  const R def = static_cast<R>(ADefault);
  std::optional<Int64> v;
  try {
    switch (MainKindOf(AValue)) {
      case mtkUnknown: return def;
      case mtkInteger: v = AValue.AsInt64(); break;
      case mtkString: v = StrToInt64(AValue.AsString()); break;
      case mtkBoolean: v = KvVarBool(AValue, false) ? 1 : 0; break;
      default: break;
    }
  } catch (const Exception&) {
    if (ARaise) throw;
    return def;
  }
  if (v && (*v < 0 ? *v >= static_cast<Int64>(std::numeric_limits<R>::min())
                   : static_cast<uint64_t>(*v) <= static_cast<uint64_t>(std::numeric_limits<R>::max())))
    return static_cast<R>(*v);
  if (ARaise) RaiseNotValid(AName);
  return def;
}

// Text of a scalar Variant for the KvVarToStr family; nullopt when the
// main kind is not one of the scalar ones.
std::optional<String> ScalarText(const Variant& AValue, TKvMainTypeKind AKind) {
  switch (AKind) {
    case mtkInteger:
      if (AValue.VarType() == varUInt64) return UIntToStr(AValue.AsUInt64());  // all 64 bits, not wrapped
      return IntToStr(AValue.AsInt64());
    case mtkFloat: return FloatToStr(AValue.AsExtended());
    case mtkString: return AValue.AsString();
    case mtkBoolean: return BoolToStr(AValue.AsBoolean(), true);
    case mtkDateTime: return DateTimeToStr(AValue.AsDateTime());
    default: return std::nullopt;
  }
}

std::atomic<int> GDesigning{0};  // 0 not decided, 1 yes, 2 no
std::mutex GDesignerNamesLock;
String GDesignerNames[2];

}  // namespace

bool KvVarIsEmpty(const Variant& AValue) {
  switch (MainKindOf(AValue)) {
    case mtkInteger:
    case mtkFloat:
    case mtkDateTime: return AValue.AsExtended() == 0;
    case mtkString: return KvTrim(AValue.AsString()).empty();
    case mtkBoolean: return false;
    case mtkArray: return AValue.ArrayHighBound(1) == -1;
    default: return AValue.IsEmpty() || AValue.IsNull();
  }
}

// ---------------------------------------------------------------------------
// Strict family.

int8_t KvVarShortint(const Variant& AValue, Integer ADefault) {
  const TKvTypeKind k = KindOf(AValue);
  if (k == rtkUnknown) return static_cast<int8_t>(ADefault);
  if (k == rtkByte || k == rtkShortInt) return static_cast<int8_t>(AValue.AsInteger());
  RaiseNotValid(u"shortint");
}

int16_t KvVarSmallint(const Variant& AValue, Integer ADefault) {
  const TKvTypeKind k = KindOf(AValue);
  if (k == rtkUnknown) return static_cast<int16_t>(ADefault);
  if (k == rtkByte || k == rtkWord || k == rtkShortInt || k == rtkSmallInt) return static_cast<int16_t>(AValue.AsInteger());
  if (k == rtkLongInt) {
    const Integer v = AValue.AsInteger();
    if (v >= -32768 && v <= 32767) return static_cast<int16_t>(v);
  }
  RaiseNotValid(u"smallint");
}

Integer KvVarLongInt(const Variant& AValue, Integer ADefault) {
  const TKvTypeKind k = KindOf(AValue);
  if (k == rtkUnknown) return ADefault;
  if (IsIntegerKind(k)) return AValue.AsInteger();
  RaiseNotValid(u"longword");
}

Integer KvVarInt(const Variant& AValue, Integer ADefault) { return KvVarLongInt(AValue, ADefault); }

Int64 KvVarInt64(const Variant& AValue, Integer ADefault) {
  const TKvTypeKind k = KindOf(AValue);
  if (k == rtkUnknown) return ADefault;
  if (IsIntegerKind(k) || k == rtkInt64) return AValue.AsInt64();
  RaiseNotValid(u"int64");
}

Byte KvVarByte(const Variant& AValue, Integer ADefault) {
  const TKvTypeKind k = KindOf(AValue);
  if (k == rtkUnknown) return static_cast<Byte>(ADefault);
  if (k == rtkByte || k == rtkShortInt) return static_cast<Byte>(AValue.AsInteger());
  RaiseNotValid(u"byte");
}

Word KvVarWord(const Variant& AValue, Integer ADefault) {
  const TKvTypeKind k = KindOf(AValue);
  if (k == rtkUnknown) return static_cast<Word>(ADefault);
  if (k == rtkByte || k == rtkWord || k == rtkShortInt || k == rtkSmallInt) return static_cast<Word>(AValue.AsInteger());
  RaiseNotValid(u"word");
}

LongWord KvVarLongword(const Variant& AValue, Integer ADefault) {
  const TKvTypeKind k = KindOf(AValue);
  if (k == rtkUnknown) return static_cast<LongWord>(ADefault);
  if (IsIntegerKind(k)) return static_cast<LongWord>(AValue.AsInt64());
  RaiseNotValid(u"longword");
}

float KvVarSingle(const Variant& AValue, float ADefault) {
  const TKvTypeKind k = KindOf(AValue);
  if (k == rtkUnknown) return ADefault;
  if (IsIntegerKind(k) || k == rtkSingle) return static_cast<float>(AValue.AsExtended());
  RaiseNotValid(u"single");
}

double KvVarDouble(const Variant& AValue, double ADefault) {
  const TKvTypeKind k = KindOf(AValue);
  if (k == rtkUnknown) return ADefault;
  if (IsIntegerKind(k) || k == rtkSingle || k == rtkDouble) return AValue.AsDouble();
  RaiseNotValid(u"double");
}

Extended KvVarExtended(const Variant& AValue, double ADefault) {
  const TKvTypeKind k = KindOf(AValue);
  if (k == rtkUnknown) return ADefault;
  if (IsIntegerKind(k) || k == rtkSingle || k == rtkDouble || k == rtkExtended) return AValue.AsExtended();
  RaiseNotValid(u"extended");
}

TDateTime KvVarDate(const Variant& AValue, TDateTime ADefault) {
  const TKvTypeKind k = KindOf(AValue);
  if (k == rtkUnknown) return ADefault;
  if (IsIntegerKind(k) || k == rtkSingle || k == rtkDouble || k == rtkDate || k == rtkTime || k == rtkDatetime)
    return TDateTime(AValue.AsDouble());
  RaiseNotValid(u"datetime");
}

String KvVarStr(const Variant& AValue, const String& ADefault) {
  switch (MainKindOf(AValue)) {
    case mtkUnknown: return ADefault;
    case mtkString: return AValue.AsString();
    default: RaiseNotValid(u"string");
  }
}

AnsiString KvVarStrA(const Variant& AValue, const AnsiString& ADefault) {
  switch (MainKindOf(AValue)) {
    case mtkUnknown: return ADefault;
    case mtkString: return AnsiString(TKvEncoding::ConvertW(AValue.AsString(), CP_ACP));
    default: RaiseNotValid(u"string");
  }
}

WideString KvVarStrW(const Variant& AValue, const WideString& ADefault) { return KvVarStr(AValue, ADefault); }

bool KvVarBool(const Variant& AValue, bool ADefault) {
  switch (MainKindOf(AValue)) {
    case mtkUnknown: return ADefault;
    case mtkInteger: return AValue.VarType() == varUInt64 ? AValue.AsUInt64() != 0 : AValue.AsInt64() != 0;
    case mtkBoolean: return AValue.AsBoolean();
    case mtkString: return FirstCharIsTrue(AValue.AsString());
    default: RaiseNotValid(u"boolean");
  }
}

Integer KvVarArrayCount(const Variant& AValue) {
  if (!AValue.IsArray()) return 0;
  return AValue.ArrayHighBound(1) + 1;
}

// ---------------------------------------------------------------------------
// Lenient family.

int8_t KvVarToShortint(const Variant& AValue, Integer ADefault, bool ARaiseException) {
  return LenientInteger<int8_t>(AValue, ADefault, ARaiseException, u"shortint");
}

int16_t KvVarToSmallint(const Variant& AValue, Integer ADefault, bool ARaiseException) {
  return LenientInteger<int16_t>(AValue, ADefault, ARaiseException, u"smalling");
}

Integer KvVarToLongInt(const Variant& AValue, Integer ADefault, bool ARaiseException) {
  return LenientInteger<Integer>(AValue, ADefault, ARaiseException, u"LongInt");
}

Integer KvVarToInt(const Variant& AValue, Integer ADefault, bool ARaiseException) {
  return KvVarToLongInt(AValue, ADefault, ARaiseException);
}

Int64 KvVarToInt64(const Variant& AValue, Integer ADefault, bool ARaiseException) {
  return LenientInteger<Int64>(AValue, ADefault, ARaiseException, u"Int64");
}

Byte KvVarToByte(const Variant& AValue, Integer ADefault, bool ARaiseException) {
  return LenientInteger<Byte>(AValue, ADefault, ARaiseException, u"Byte");
}

Word KvVarToWord(const Variant& AValue, Integer ADefault, bool ARaiseException) {
  return LenientInteger<Word>(AValue, ADefault, ARaiseException, u"Word");
}

LongWord KvVarToLongword(const Variant& AValue, Integer ADefault, bool ARaiseException) {
  return LenientInteger<LongWord>(AValue, ADefault, ARaiseException, u"LongWord");
}

float KvVarToSingle(const Variant& AValue, float ADefault, bool ARaiseException) {
  return Lenient<float>(AValue, ADefault, ARaiseException, u"Single", [&](TKvMainTypeKind k) -> std::optional<float> {
    if (k == mtkInteger || k == mtkFloat) return static_cast<float>(AValue.AsExtended());
    if (k == mtkString) return static_cast<float>(KvStrToFloat(AValue.AsString()));
    return std::nullopt;
  });
}

double KvVarToDouble(const Variant& AValue, double ADefault, bool ARaiseException) {
  return Lenient<double>(AValue, ADefault, ARaiseException, u"Double", [&](TKvMainTypeKind k) -> std::optional<double> {
    if (k == mtkInteger || k == mtkFloat || k == mtkDateTime) return AValue.AsDouble();
    if (k == mtkString) return static_cast<double>(KvStrToFloat(AValue.AsString()));
    return std::nullopt;
  });
}

Extended KvVarToExtended(const Variant& AValue, double ADefault, bool ARaiseException) {
  return Lenient<Extended>(AValue, ADefault, ARaiseException, u"Extended",
                           [&](TKvMainTypeKind k) -> std::optional<Extended> {
                             if (k == mtkInteger || k == mtkFloat || k == mtkDateTime) return AValue.AsExtended();
                             if (k == mtkString) return StrToFloat(AValue.AsString());
                             return std::nullopt;
                           });
}

TDateTime KvVarToDate(const Variant& AValue, TDateTime ADefault, bool ARaiseException) {
  return Lenient<TDateTime>(AValue, ADefault, ARaiseException, u"Date",
                            [&](TKvMainTypeKind k) -> std::optional<TDateTime> {
                              if (k == mtkInteger || k == mtkFloat || k == mtkDateTime)
                                return TDateTime(AValue.AsDouble());
                              if (k != mtkString) return std::nullopt;
                              const String s = AValue.AsString();
                              if (s.size() >= 10 && s[4] == u'-' && s[7] == u'-') {
                                TFormatSettings iso = FormatSettings;
                                iso.ShortDateFormat = u"yyyy-mm-dd";
                                iso.DateSeparator = u'-';
                                return StrToDate(s, iso);
                              }
                              return StrToDate(s);
                            });
}

String KvVarToStr(const Variant& AValue, const String& ADefault, bool ARaiseException) {
  const TKvMainTypeKind kind = MainKindOf(AValue);
  if (kind != mtkArray)
    return Lenient<String>(AValue, ADefault, ARaiseException, u"String",
                           [&](TKvMainTypeKind k) { return ScalarText(AValue, k); });
  if (AValue.ArrayDimCount() != 1) {
    if (ARaiseException) throw EConvertError(SArrayNotConvertable);
    return ADefault;
  }
  String r;
  for (Integer i = AValue.ArrayLowBound(1), high = AValue.ArrayHighBound(1); i <= high; ++i) {
    r += KvVarToStr(AValue.GetElement({i}), ADefault, ARaiseException);
    r += u"\r\n";
  }
  return r;
}

AnsiString KvVarToAStr(const Variant& AValue, const AnsiString& ADefault, bool ARaiseException) {
  return Lenient<AnsiString>(AValue, ADefault, ARaiseException, u"AnsiString",
                             [&](TKvMainTypeKind k) -> std::optional<AnsiString> {
                               std::optional<String> s = ScalarText(AValue, k);
                               if (!s) return std::nullopt;
                               return AnsiString(TKvEncoding::ConvertW(*s, CP_ACP));
                             });
}

WideString KvVarToWStr(const Variant& AValue, const WideString& ADefault, bool ARaiseException) {
  return Lenient<WideString>(AValue, ADefault, ARaiseException, u"WideString",
                             [&](TKvMainTypeKind k) { return ScalarText(AValue, k); });
}

bool KvVarToBool(const Variant& AValue, bool ADefault, bool ARaiseException) {
  return Lenient<bool>(AValue, ADefault, ARaiseException, u"Boolean", [&](TKvMainTypeKind k) -> std::optional<bool> {
    if (k == mtkInteger) return KvVarBool(AValue, false);
    if (k == mtkString) return KvStrToBool(AValue.AsString());
    if (k == mtkBoolean) return AValue.AsBoolean();
    return std::nullopt;
  });
}

TKvNullableBool KvNullableBool(const Variant& AValue) {
  if (MainKindOf(AValue) != mtkBoolean) return nbNull;
  return AValue.AsBoolean() ? nbYes : nbNo;
}

// ---------------------------------------------------------------------------

bool KvStrToBool(const String& AValue) { return FirstCharIsTrue(AValue); }

String KvBoolToStr(bool AValue, const String& ATrueStr, const String& AFalseStr) {
  return AValue ? ATrueStr : AFalseStr;
}

namespace {

// The user's settings with the decimal separator swapped for the other
// common one, for text written on a machine of the other convention.
TFormatSettings SwappedSeparators() {
  TFormatSettings s = FormatSettings;
  if (s.DecimalSeparator == u'.') {
    s.DecimalSeparator = u',';
    s.ThousandSeparator = u'.';
  } else {
    s.DecimalSeparator = u'.';
    s.ThousandSeparator = u',';
  }
  return s;
}

}  // namespace

Extended KvStrToFloat(const String& AValue) {
  Extended r;
  if (TryStrToFloat(AValue, r, FormatSettings)) return r;
  return StrToFloat(AValue, SwappedSeparators());
}

Extended KvStrToFloatDef(const String& AValue, Extended ADefault) {
  Extended r;
  if (TryStrToFloat(AValue, r, FormatSettings)) return r;
  if (TryStrToFloat(AValue, r, SwappedSeparators())) return r;
  return ADefault;
}

void KvSetDesignerExeNames(const String& AName1, const String& AName2) {
  std::lock_guard<std::mutex> lock(GDesignerNamesLock);
  GDesignerNames[0] = AName1;
  GDesignerNames[1] = AName2;
}

bool IsDesigning() {
  const int state = GDesigning.load(std::memory_order_acquire);
  if (state != 0) return state == 1;
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  String name;
  if (n > 0) {
    const std::string full(path, static_cast<size_t>(n));
    name = Utf8ToString(full.substr(full.rfind('/') + 1));
  }
  bool yes = false;
  {
    std::lock_guard<std::mutex> lock(GDesignerNamesLock);
    for (const String& d : GDesignerNames)
      if (!d.empty() && !name.empty() && SameText(name, d)) yes = true;
  }
  // Concurrent first calls compute the same answer; the first store wins.
  int expected = 0;
  GDesigning.compare_exchange_strong(expected, yes ? 1 : 2, std::memory_order_acq_rel);
  return GDesigning.load(std::memory_order_acquire) == 1;
}

}  // namespace Korvane
