#include "uKvRTTI.h"

#include "uKvDateTimeUtils.h"
#include "uKvXSTypes.h"

namespace Korvane {

namespace {

bool IsTextKind(TTypeKind AKind) {
  switch (AKind) {
    case tkChar:
    case tkString:
    case tkWChar:
    case tkLString:
    case tkWString:
    case tkUString:
      return true;
    default:
      return false;
  }
}

bool IsWrapped(const TValue& AValue) {
  TTypeKind k = AValue.Kind();
  return (k == tkRecord || k == tkMRecord) && AValue.TypeInfo() == ::Korvane::TypeInfo<TValue>();
}

bool IsBlank(const String& AText) { return Trim(AText).empty(); }

// An empty value converts to nothing: it fails like a cast would.
[[noreturn]] void RaiseEmpty() { throw EInvalidCast(u"Invalid class typecast"); }

// The common frame: a wrapped value is converted as its inner value, and
// Exception-family errors give the default unless they are to be raised.
template <class R, class F>
R Convert(const TValue& AValue, bool ARaiseError, const R& ADefValue, F AConvert) {
  const TValue& LValue = IsWrapped(AValue) ? AValue.Unwrap() : AValue;
  if (IsWrapped(LValue)) return Convert(LValue, ARaiseError, ADefValue, AConvert);
  try {
    if (LValue.IsEmpty()) RaiseEmpty();
    return AConvert(LValue);
  } catch (const Exception&) {
    if (ARaiseError) throw;
    return ADefValue;
  }
}

struct TIntRange {
  Int64 Min;
  Int64 Max;
  const char16_t* Message;
};

[[noreturn]] void RaiseRange(const TValue& AValue, const char16_t* AMessage) {
  throw EConvertError(Format(AMessage, {AValue.ToString()}));
}

// The number of a value for the integer targets. A32 picks the 32-bit text
// parser and the Variant routine of the narrower targets.
Int64 IntegerOf(const TValue& AValue, bool A32) {
  TTypeKind k = AValue.Kind();
  if (IsTextKind(k)) {
    String s = AValue.AsString();
    if (IsBlank(s)) return 0;
    return A32 ? StrToInt(s) : StrToInt64(s);
  }
  switch (k) {
    case tkEnumeration:
      return AValue.AsOrdinal();
    case tkSet:
      return AValue.AsOrdinal() & 0xFFFFFFFF;
    case tkVariant: {
      const Variant& v = AValue.AsType<Variant>();
      return A32 ? KvVarToInt(v, 0, true) : KvVarToInt64(v, 0, true);
    }
    default:
      return AValue.AsInt64();
  }
}

// The number of a value for the UInt64 target. A text, plain or in a
// Variant, is read over the whole unsigned range and a negative one fails;
// numbers keep their 64 bits, so that a UInt64 that went through a varInt64
// (as every 64-bit value does) comes back whole.
UInt64 UnsignedOf(const TValue& AValue) {
  auto LText = [](const String& s) -> UInt64 {
    if (IsBlank(s)) return 0;
    UInt64 n;
    if (!TryStrToUInt64(s, n)) throw EConvertError(Format(u"'%s' is not a valid integer value", {s}));
    return n;
  };
  const TTypeKind k = AValue.Kind();
  if (IsTextKind(k)) return LText(AValue.AsString());
  if (k == tkVariant) {
    const Variant& v = AValue.AsType<Variant>();
    if (v.VarType() == varUInt64) return v.AsUInt64();
    if (TKvTypes::VarMainTypeKind(v) == mtkString) return LText(v.AsString());
  }
  return static_cast<UInt64>(IntegerOf(AValue, false));
}

// Every path checks the range: "300" never becomes the Byte 44.
Int64 NarrowInteger(const TValue& AValue, const TIntRange& ARange) {
  // Cardinal texts above 2147483647 need the 64-bit parser.
  Int64 n = IntegerOf(AValue, ARange.Max <= 0x7FFFFFFF);
  if (n < ARange.Min || n > ARange.Max) RaiseRange(AValue, ARange.Message);
  return n;
}

constexpr TIntRange KByte{0, 255, SFailedToConvertByte};
constexpr TIntRange KWord{0, 65535, SFailedToConvertWord};
constexpr TIntRange KLongWord{0, 4294967295LL, SFailedToConvertLongWord};
constexpr TIntRange KShortInt{-128, 127, SFailedToConvertShortInt};
constexpr TIntRange KSmallInt{-32768, 32767, SFailedToConvertSmallInt};
constexpr TIntRange KInteger{-2147483648LL, 2147483647LL, SFailedToConvertInteger};

enum class TFloatTarget { Single,
                          Double,
                          Extended };

Extended FloatOf(const TValue& AValue, TFloatTarget ATarget) {
  TTypeKind k = AValue.Kind();
  if (IsTextKind(k)) {
    String s = AValue.AsString();
    if (IsBlank(s)) return 0;
    return StrToFloat(s);
  }
  switch (k) {
    case tkInteger:
    case tkFloat:
      return AValue.AsExtended();
    case tkVariant: {
      const Variant& v = AValue.AsType<Variant>();
      switch (ATarget) {
        case TFloatTarget::Single: return KvVarToSingle(v, 0, true);
        case TFloatTarget::Double: return KvVarToDouble(v, 0, true);
        default: return KvVarToExtended(v, 0, true);
      }
    }
    case tkInt64:
      if (ATarget == TFloatTarget::Single) RaiseRange(AValue, SFailedToConvertSingle);
      return AValue.AsExtended();
    default:
      return AValue.AsExtended();
  }
}

enum class TDateTarget { Date,
                         Time,
                         DateTime };

bool LooksISO(const String& AText) {
  std::string u = StringToUtf8(AText);
  return u.size() > 9 && u[4] == '-' && u[7] == '-';
}

Extended DateOf(const TValue& AValue, TDateTarget ATarget) {
  TTypeKind k = AValue.Kind();
  if (IsTextKind(k)) {
    String s = AValue.AsString();
    if (IsBlank(s)) return 0;
    if (ATarget != TDateTarget::Time && LooksISO(s))
      return ATarget == TDateTarget::Date ? KvISOStrToDate(s) : KvISOStrToDateTime(s);
    return StrToDateTime(s);
  }
  switch (k) {
    case tkInteger:
    case tkInt64:
      return static_cast<Extended>(AValue.AsInt64());
    case tkVariant:
      return KvVarToDate(AValue.AsType<Variant>(), TDateTime(), true);
    default:
      return AValue.AsExtended();
  }
}

bool BooleanOf(const TValue& AValue) {
  TTypeKind k = AValue.Kind();
  if (IsTextKind(k)) return KvStrToBool(AValue.AsString());
  switch (k) {
    case tkInteger:
    case tkInt64:
      return AValue.AsOrdinal() != 0;
    case tkFloat:
      return AValue.AsExtended() != 0;
    case tkVariant:
      return KvVarToBool(AValue.AsType<Variant>(), false, false);
    default:
      return AValue.AsType<bool>();
  }
}

String WideStringOf(const TValue& AValue) {
  TTypeKind k = AValue.Kind();
  switch (k) {
    case tkChar:
    case tkWChar:
    case tkLString:
    case tkWString:
    case tkUString:
      return AValue.AsString();
    case tkEnumeration:
      if (AValue.TypeInfo()->Name() == u"Boolean") return BooleanOf(AValue) ? u"True" : u"False";
      return AValue.ToString();
    case tkFloat: {
      const String& n = AValue.TypeInfo()->Name();
      TDateTime d(static_cast<double>(AValue.AsExtended()));
      if (n == u"TTime") return KvTimeToISOStr(d, true);
      if (n == u"TDateTime") return KvDateTimeToISOStr(d, true);
      if (n == u"TDate") return KvDateToISOStr(d);
      return AValue.ToString();
    }
    case tkVariant:
      return KvVarToStr(AValue.AsType<Variant>(), String(), false);
    default:
      return AValue.ToString();
  }
}

// The XML-schema value records answer their own Variant. False leaves
// AValue to the generic record branch.
bool XsRecordToVariant(const TValue& AValue, Variant& AResult) { return KvXsRecordToVariant(AValue, AResult); }

Variant VariantOf(const TValue& AValue) {
  switch (AValue.Kind()) {
    case tkInteger:
      return Variant(static_cast<int32_t>(static_cast<uint32_t>(AValue.AsOrdinal())));
    case tkChar:
    case tkString:
    case tkWChar:
    case tkLString:
    case tkWString:
    case tkUString:
      return Variant(AValue.AsString());
    case tkEnumeration:
      return Variant(static_cast<long long>(AValue.AsOrdinal()));
    case tkFloat:
      return Variant(static_cast<double>(AValue.AsExtended()));
    case tkSet:
      return Variant(static_cast<int32_t>(static_cast<uint32_t>(AValue.AsOrdinal())));
    case tkVariant:
      return AValue.AsType<Variant>();
    case tkInt64:
      return Variant(static_cast<long long>(AValue.AsOrdinal()));
    case tkRecord:
    case tkMRecord: {
      if (IsWrapped(AValue)) return AValue.Unwrap().AsVariant();
      Variant LResult;
      if (XsRecordToVariant(AValue, LResult)) return LResult;
      return AValue.AsVariant();
    }
    default:
      return AValue.AsVariant();
  }
}

// Enumeration and set targets: a number, or member names. Nothing outside
// the target type is ever made.
TValue OrdinalTarget(const TValue& AValue, PTypeInfo ADest) {
  auto LFail = [&]() { throw EConvertError(Format(SFailedToConvertTo, {AValue.ToString(), ADest->Name()})); };
  const bool LIsSet = ADest->TypeKind() == tkSet;
  Int64 n;
  bool LHaveNumber = true;
  String LText;
  if (MainTypeKind(AValue) == mtkInteger) {
    n = ToInteger(AValue, true, 0);
  } else {
    LText = ToWideString(AValue, true, String());
    n = StrToIntDef(LText, -1);
    LHaveNumber = n != -1;
  }
  if (LIsSet) {
    TValue LResult = TValue::Make(nullptr, ADest);
    auto* LBits = static_cast<TSetBits*>(LResult.GetReferenceToRawData());
    if (LHaveNumber) {
      const auto* LElem = static_cast<const TRttiOrdinalType*>(static_cast<const TRttiSetType*>(ADest)->ElementType());
      if (n < 0 || n > 0xFFFFFFFF) LFail();
      for (int i = 0; i < 32; ++i)
        if (n & (Int64(1) << i)) {
          if (i < LElem->MinValue() || i > LElem->MaxValue()) LFail();
          LBits->set(i);
        }
    } else {
      StringToSet(ADest, LText, LBits);
    }
    return LResult;
  }
  if (!LHaveNumber) n = GetEnumValue(ADest, LText);
  const auto* LEnum = static_cast<const TRttiOrdinalType*>(ADest);
  if (n < LEnum->MinValue() || n > LEnum->MaxValue()) LFail();
  return TValue::FromOrdinal(ADest, n);
}

// One row of the matrix; enumerations and sets need the target type.
bool ConvertByKind(const TValue& AValue, TKvTypeKind AKind, PTypeInfo ADest, TValue& AResult) {
  switch (AKind) {
    case rtkByte: AResult = TValue::From<Byte>(ToByte(AValue, true, 0)); break;
    case rtkWord: AResult = TValue::From<Word>(ToWord(AValue, true, 0)); break;
    case rtkLongWord: AResult = TValue::From<Cardinal>(ToLongWord(AValue, true, 0)); break;
    case rtkUInt64: AResult = TValue::From<UInt64>(ToUInt64(AValue, true, 0)); break;
    case rtkShortInt: AResult = TValue::From<int8_t>(ToShortInt(AValue, true, 0)); break;
    case rtkSmallInt: AResult = TValue::From<int16_t>(ToSmallInt(AValue, true, 0)); break;
    case rtkLongInt: AResult = TValue::From<Integer>(ToInteger(AValue, true, 0)); break;
    case rtkInt64: AResult = TValue::From<Int64>(ToInt64(AValue, true, 0)); break;
    case rtkSingle: AResult = TValue::From<float>(ToSingle(AValue, true, 0)); break;
    case rtkDouble: AResult = TValue::From<double>(ToDouble(AValue, true, 0)); break;
    case rtkExtended: AResult = TValue::From<Extended>(ToExtended(AValue, true, 0)); break;
    case rtkChar:
    case rtkWChar: AResult = TValue::From<Char>(ToWideChar(AValue, true, 0)); break;
    case rtkAChar: AResult = TValue::From<AnsiChar>(ToAnsiChar(AValue, true, 0)); break;
    case rtkString: AResult = TValue::From<String>(ToWideString(AValue, true, String())); break;
    case rtkAString: AResult = TValue::From<AnsiString>(ToAnsiString(AValue, true, AnsiString())); break;
    case rtkWString: {
      String s = ToWideString(AValue, true, String());
      AResult = TValue::Make(&s, WideStringTypeInfo());
      break;
    }
    case rtkBoolean: AResult = TValue::From<bool>(ToBoolean(AValue, true, false)); break;
    case rtkDate: AResult = TValue::From<TDate>(ToDate(AValue, true, TDate())); break;
    case rtkTime: AResult = TValue::From<TTime>(ToTime(AValue, true, TTime())); break;
    case rtkDatetime: AResult = TValue::From<TDateTime>(ToDateTime(AValue, true, TDateTime())); break;
    case rtkVariant: AResult = TValue::From<Variant>(ToVariant(AValue, true)); break;
    case rtkEnumeration:
    case rtkSet:
      if (ADest && (ADest->TypeKind() == tkEnumeration || ADest->TypeKind() == tkSet)) {
        AResult = OrdinalTarget(AValue, ADest);
        break;
      }
      [[fallthrough]];
    default:
      AResult = AValue;
      break;
  }
  return true;
}

bool ToTypeGuarded(const TValue& AValue, TKvTypeKind AKind, PTypeInfo ADest, TValue& AResult) {
  try {
    return ConvertByKind(AValue, AKind, ADest, AResult);
  } catch (const Exception&) {
    AResult = TValue();
    return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Queries

TKvTypeInfo* KvTypeInfo(const TValue& AValue) { return TKvTypes::GetTypeInfo(AValue.TypeInfo()); }

TKvTypeKind TypeKind(const TValue& AValue) {
  if (AValue.IsEmpty()) return rtkUnknown;
  return KvTypeInfo(AValue)->TypeKind();
}

TKvMainTypeKind MainTypeKind(const TValue& AValue) {
  if (AValue.IsEmpty()) return mtkUnknown;
  return KvTypeInfo(AValue)->MainTypeKind();
}

bool IsNull(const TValue& AValue) {
  if (AValue.IsEmpty()) return true;
  switch (TypeKind(AValue)) {
    case rtkVariant: {
      if (AValue.Kind() != tkVariant) return false;
      const Variant& v = *static_cast<const Variant*>(AValue.GetReferenceToRawData());
      return v.VarType() == varEmpty || v.VarType() == varNull;
    }
    case rtkClass:
      return AValue.Kind() == tkClass && AValue.AsObject() == nullptr;
    case rtkInterface:
      return AValue.Kind() == tkInterface && AValue.AsInterface() == nullptr;
    case rtkClassRef:
      return AValue.Kind() == tkClassRef && AValue.AsClass() == nullptr;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Conversions

Byte ToByte(const TValue& AValue, bool ARaiseError, Byte ADefValue) {
  return Convert<Byte>(AValue, ARaiseError, ADefValue,
                       [](const TValue& v) { return static_cast<Byte>(NarrowInteger(v, KByte)); });
}

Word ToWord(const TValue& AValue, bool ARaiseError, Word ADefValue) {
  return Convert<Word>(AValue, ARaiseError, ADefValue,
                       [](const TValue& v) { return static_cast<Word>(NarrowInteger(v, KWord)); });
}

Cardinal ToLongWord(const TValue& AValue, bool ARaiseError, Cardinal ADefValue) {
  return Convert<Cardinal>(AValue, ARaiseError, ADefValue,
                           [](const TValue& v) { return static_cast<Cardinal>(NarrowInteger(v, KLongWord)); });
}

UInt64 ToUInt64(const TValue& AValue, bool ARaiseError, UInt64 ADefValue) {
  return Convert<UInt64>(AValue, ARaiseError, ADefValue, UnsignedOf);
}

int8_t ToShortInt(const TValue& AValue, bool ARaiseError, int8_t ADefValue) {
  return Convert<int8_t>(AValue, ARaiseError, ADefValue,
                         [](const TValue& v) { return static_cast<int8_t>(NarrowInteger(v, KShortInt)); });
}

int16_t ToSmallInt(const TValue& AValue, bool ARaiseError, int16_t ADefValue) {
  return Convert<int16_t>(AValue, ARaiseError, ADefValue,
                          [](const TValue& v) { return static_cast<int16_t>(NarrowInteger(v, KSmallInt)); });
}

Integer ToInteger(const TValue& AValue, bool ARaiseError, Integer ADefValue) {
  return Convert<Integer>(AValue, ARaiseError, ADefValue,
                          [](const TValue& v) { return static_cast<Integer>(NarrowInteger(v, KInteger)); });
}

Int64 ToInt64(const TValue& AValue, bool ARaiseError, Int64 ADefValue) {
  return Convert<Int64>(AValue, ARaiseError, ADefValue, [](const TValue& v) { return IntegerOf(v, false); });
}

float ToSingle(const TValue& AValue, bool ARaiseError, float ADefValue) {
  return Convert<float>(AValue, ARaiseError, ADefValue,
                        [](const TValue& v) { return static_cast<float>(FloatOf(v, TFloatTarget::Single)); });
}

double ToDouble(const TValue& AValue, bool ARaiseError, double ADefValue) {
  return Convert<double>(AValue, ARaiseError, ADefValue,
                         [](const TValue& v) { return static_cast<double>(FloatOf(v, TFloatTarget::Double)); });
}

Extended ToExtended(const TValue& AValue, bool ARaiseError, Extended ADefValue) {
  return Convert<Extended>(AValue, ARaiseError, ADefValue,
                           [](const TValue& v) { return FloatOf(v, TFloatTarget::Extended); });
}

bool ToBoolean(const TValue& AValue, bool ARaiseError, bool ADefValue) {
  return Convert<bool>(AValue, ARaiseError, ADefValue, BooleanOf);
}

TDate ToDate(const TValue& AValue, bool ARaiseError, TDate ADefValue) {
  return Convert<TDate>(AValue, ARaiseError, ADefValue, [](const TValue& v) {
    return TDate(static_cast<double>(DateOf(v, TDateTarget::Date)));
  });
}

TTime ToTime(const TValue& AValue, bool ARaiseError, TTime ADefValue) {
  return Convert<TTime>(AValue, ARaiseError, ADefValue, [](const TValue& v) {
    return TTime(static_cast<double>(DateOf(v, TDateTarget::Time)));
  });
}

TDateTime ToDateTime(const TValue& AValue, bool ARaiseError, TDateTime ADefValue) {
  return Convert<TDateTime>(AValue, ARaiseError, ADefValue, [](const TValue& v) {
    return TDateTime(static_cast<double>(DateOf(v, TDateTarget::DateTime)));
  });
}

String ToWideString(const TValue& AValue, bool ARaiseError, const String& ADefValue) {
  return Convert<String>(AValue, ARaiseError, ADefValue, WideStringOf);
}

AnsiString ToAnsiString(const TValue& AValue, bool ARaiseError, const AnsiString& ADefValue) {
  return Convert<AnsiString>(AValue, ARaiseError, ADefValue, [ARaiseError](const TValue& v) {
    return AnsiString(TKvEncoding::ConvertW(ToWideString(v, ARaiseError, String()), 0).Bytes());
  });
}

AnsiChar ToAnsiChar(const TValue& AValue, bool ARaiseError, AnsiChar ADefValue) {
  return Convert<AnsiChar>(AValue, ARaiseError, ADefValue, [ARaiseError, ADefValue](const TValue& v) {
    AnsiString s = ToAnsiString(v, ARaiseError, AnsiString(std::string(1, ADefValue)));
    if (s.Bytes().size() != 1) throw EConvertError(SFailedToConvertChar);
    return s.Bytes()[0];
  });
}

WideChar ToWideChar(const TValue& AValue, bool ARaiseError, WideChar ADefValue) {
  return Convert<WideChar>(AValue, ARaiseError, ADefValue, [ARaiseError, ADefValue](const TValue& v) {
    String s = ToWideString(v, ARaiseError, String(1, ADefValue));
    if (s.size() != 1) throw EConvertError(SFailedToConvertChar);
    return s[0];
  });
}

Variant ToVariant(const TValue& AValue, bool ARaiseError) {
  try {
    return VariantOf(AValue);
  } catch (const Exception&) {
    if (ARaiseError) throw;
    return Variant::Null();
  }
}

// ---------------------------------------------------------------------------
// The conversion matrix

bool ToType(const TValue& AValue, PTypeInfo ADestTypeInfo, TValue& ADest) {
  TKvTypeKind LKind = rtkUnknown;
  try {
    if (!ADestTypeInfo) throw EConvertError(SNoRttiInfoFound);
    LKind = TKvTypes::GetTypeInfo(ADestTypeInfo)->TypeKind();
  } catch (const Exception&) {
    ADest = TValue();
    return false;
  }
  return ToTypeGuarded(AValue, LKind, ADestTypeInfo, ADest);
}

bool ToType(const TValue& AValue, TKvTypeKind ADestTypeKind, TValue& ADest) {
  return ToTypeGuarded(AValue, ADestTypeKind, nullptr, ADest);
}

void KvRaiseToTypeFailed(const TValue& AValue, PTypeInfo ADestTypeInfo) {
  throw EConvertError(Format(SFailedToConvertTo, {AValue.ToString(), ADestTypeInfo ? ADestTypeInfo->Name() : String()}));
}

TValue ToType(const TValue& AValue, PTypeInfo ADestTypeInfo, bool ARaiseError) {
  TValue LDest;
  if (ToType(AValue, ADestTypeInfo, LDest)) return LDest;
  if (ARaiseError) KvRaiseToTypeFailed(AValue, ADestTypeInfo);
  return ADestTypeInfo ? TValue::Make(nullptr, ADestTypeInfo) : TValue();
}

// ---------------------------------------------------------------------------
// Type descriptions

String FullName(const TRttiType* AType) { return AType->IsPublicType() ? AType->QualifiedName() : AType->Name(); }

bool IsSimpleType(const TRttiType* AType) { return TKvTypes::IsSimpleTypeKind(AType->TypeKind()); }

TKvMainTypeKind MainTypeKind(const TRttiType* AType) { return TKvTypes::ToMainTypeKind(AType->TypeKind()); }

TKvTypeInfo* KvTypeInfo(const TRttiType* AType) { return TKvTypes::GetTypeInfo(AType); }

TKvTypeInfo* ArrayElementType(const TRttiType* AType) {
  if (AType) {
    if (AType->TypeKind() == tkArray)
      return TKvTypes::GetTypeInfo(static_cast<const TRttiArrayType*>(AType)->ElementType());
    if (AType->TypeKind() == tkDynArray)
      return TKvTypes::GetTypeInfo(static_cast<const TRttiDynamicArrayType*>(AType)->ElementType());
  }
  throw Exception(SNotAnArrayType);
}

void KvCopyObjectToRecord(TObject* AObject, void* ARecord, PTypeInfo ARecordTypeInfo) {
  if (!AObject || !ARecord || !ARecordTypeInfo) return;
  TKvTypes::GetTypeInfo(ARecordTypeInfo);
  TKvTypes::GetTypeInfo(AObject->ClassType());
  const TRttiType* LClass = TRttiContext().GetType(AObject->ClassType());
  for (const TRttiProperty* p : LClass->GetDeclaredProperties()) {
    const TRttiField* f = ARecordTypeInfo->GetField(p->Name());
    if (!f || f->FieldType()->TypeKind() != p->PropertyType()->TypeKind()) continue;
    f->SetValue(ARecord, p->GetValue(AObject));
  }
}

}  // namespace Korvane
