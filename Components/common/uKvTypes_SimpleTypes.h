// Nullable, observable values of one simple type. Serializers and the
// service description handle them through TKvCustomSimpleType alone: its
// virtual operations and the class names of the instances
// ("TKvSimpleType<System.Integer>") are what they rely on.
#pragma once

#include "uKvRTTI.h"

namespace Korvane {

inline constexpr char16_t SSimpleTypeOnlySimpleTypes[] = u"The TKvSimpleType only supports simple types!";

class TKvCustomSimpleType : public TObject {
 public:
  KV_CLASS(TKvCustomSimpleType, TObject, u"uKvTypes")

  // In this order: the contract with the serializers.
  virtual Variant GetAsVariant() const = 0;
  virtual bool GetIsNull() const = 0;
  // The class function: the same as SimpleTypeInfo(ClassType()).
  virtual TKvTypeInfo* SimpleTypeInfo() const = 0;
  virtual void Clear() = 0;
  virtual void Assign(const TValue& Source) = 0;

  // The registered value type of a simple-type class, from its name alone:
  // the text between the first "<" and the last character, looked up as a
  // qualified name on every call.
  static TKvTypeInfo* SimpleTypeInfo(TClass AClass);

  bool IsNull() const { return GetIsNull(); }
  Variant AsVariant() const { return GetAsVariant(); }
  // Converts to the value type and assigns: never calls OnChange, always
  // leaves the value not null.
  void SetAsVariant(const Variant& Value);
};

using TKvCustomSimpleTypeClass = TClass;

// Sees every new value before it is stored; what it leaves in AValue is stored.
template <class T>
using TKvSimpleTypeOnChange = std::function<void(TObject* ASender, T& AValue)>;

template <class T>
class TKvSimpleType : public TKvCustomSimpleType {
 public:
  KV_GENERIC_CLASS(TKvSimpleType, TKvCustomSimpleType, u"uKvTypes",
                   KvGenericName(u"TKvSimpleType", {::Korvane::TypeInfo<T>()}))
  using TOnChange = TKvSimpleTypeOnChange<T>;

  // None of the constructors calls OnChange.
  TKvSimpleType() { Init(); }
  explicit TKvSimpleType(TOnChange AOnChangeEvent) : FOnChange(std::move(AOnChangeEvent)) { Init(); }
  explicit TKvSimpleType(const T& ADefValue) { Init(&ADefValue); }
  TKvSimpleType(const T& ADefValue, TOnChange AOnChangeEvent) : FOnChange(std::move(AOnChangeEvent)) {
    Init(&ADefValue);
  }

  using TKvCustomSimpleType::SimpleTypeInfo;
  static TKvTypeInfo* ClassSimpleTypeInfo() { return TKvCustomSimpleType::SimpleTypeInfo(StaticClass()); }
  TKvTypeInfo* SimpleTypeInfo() const override { return ClassSimpleTypeInfo(); }
  void Clear() override {
    FIsNull = true;
    FValue = FDefValue;
  }
  // Strict cast (EInvalidCast); an empty value gives T's zero value.
  void Assign(const TValue& Source) override {
    T LValue = Source.AsType<T>();
    FValue = std::move(LValue);
    FIsNull = false;
  }
  // Value, default and null state; the event stays as it is.
  void Assign(const TKvSimpleType& Source) {
    FValue = Source.FValue;
    FDefValue = Source.FDefValue;
    FIsNull = Source.FIsNull;
  }
  Variant GetAsVariant() const override { return FIsNull ? Variant::Null() : ToVariant(Wrap(), true); }
  bool GetIsNull() const override { return FIsNull; }

  TKvTypeInfo* TypeInfo() const { return SimpleTypeInfo(); }
  TKvTypeKind DataType() const { return TypeInfo()->TypeKind(); }

  // Read as stored, also while null.
  const T& Value() const { return FValue; }
  void SetValue(const T& AValue) { Store(AValue); }

  // Readers convert the stored value (a null value reads as its default);
  // writers convert to T first and raise before OnChange on failure.
  bool AsBoolean() const { return ToBoolean(Wrap(), true, false); }
  void SetAsBoolean(bool AValue) { Store(ToType<T>(TValue::From<bool>(AValue))); }
  TDateTime AsDateTime() const { return ToDateTime(Wrap(), true, TDateTime()); }
  void SetAsDateTime(TDateTime AValue) { Store(ToType<T>(TValue::From<TDateTime>(AValue))); }
  float AsSingle() const { return ToSingle(Wrap(), true, 0); }
  void SetAsSingle(float AValue) { Store(ToType<T>(TValue::From<float>(AValue))); }
  double AsFloat() const { return ToDouble(Wrap(), true, 0); }
  void SetAsFloat(double AValue) { Store(ToType<T>(TValue::From<double>(AValue))); }
  Extended AsExtended() const { return ToExtended(Wrap(), true, 0); }
  void SetAsExtended(Extended AValue) { Store(ToType<T>(TValue::From<Extended>(AValue))); }
  Integer AsInteger() const { return ToInteger(Wrap(), true, 0); }
  void SetAsInteger(Integer AValue) { Store(ToType<T>(TValue::From<Integer>(AValue))); }
  Int64 AsInt64() const { return ToInt64(Wrap(), true, 0); }
  void SetAsInt64(Int64 AValue) { Store(ToType<T>(TValue::From<Int64>(AValue))); }
  Cardinal AsLongWord() const { return ToLongWord(Wrap(), true, 0); }
  void SetAsLongWord(Cardinal AValue) { Store(ToType<T>(TValue::From<Cardinal>(AValue))); }
  String AsString() const { return ToWideString(Wrap(), true, String()); }
  void SetAsString(const String& AValue) { Store(ToType<T>(TValue::From<String>(AValue))); }
  WideString AsWideString() const { return ToWideString(Wrap(), true, String()); }
  void SetAsWideString(const WideString& AValue) { Store(ToType<T>(TValue::Make(&AValue, WideStringTypeInfo()))); }
  AnsiString AsAnsiString() const { return ToAnsiString(Wrap(), true, AnsiString()); }
  void SetAsAnsiString(const AnsiString& AValue) { Store(ToType<T>(TValue::From<AnsiString>(AValue))); }

  const TOnChange& OnChange() const { return FOnChange; }
  void SetOnChange(TOnChange AValue) { FOnChange = std::move(AValue); }

 private:
  void Init(const T* ADefValue = nullptr) {
    Assert(TKvTypes::IsSimpleTypeKind(::Korvane::TypeInfo<T>()->TypeKind()), SSimpleTypeOnlySimpleTypes);
    if (ADefValue) {
      FIsNull = false;
      FDefValue = *ADefValue;
      FValue = *ADefValue;
    }
  }
  TValue Wrap() const { return TValue::From<T>(FValue); }
  // No comparison with the old value: every write reaches the handler, which
  // still sees the old state.
  void Store(const T& AValue) {
    T LValue = AValue;
    if (FOnChange) FOnChange(this, LValue);
    FIsNull = false;
    FValue = std::move(LValue);
  }

  T FDefValue{};
  T FValue{};
  bool FIsNull = true;
  TOnChange FOnChange;
};

extern template class TKvSimpleType<bool>;
extern template class TKvSimpleType<int8_t>;
extern template class TKvSimpleType<int16_t>;
extern template class TKvSimpleType<Integer>;
extern template class TKvSimpleType<Int64>;
extern template class TKvSimpleType<Byte>;
extern template class TKvSimpleType<Word>;
extern template class TKvSimpleType<Cardinal>;
extern template class TKvSimpleType<UInt64>;
extern template class TKvSimpleType<float>;
extern template class TKvSimpleType<double>;
extern template class TKvSimpleType<Extended>;
extern template class TKvSimpleType<String>;
extern template class TKvSimpleType<AnsiString>;
extern template class TKvSimpleType<RawByteString>;
extern template class TKvSimpleType<TDateTime>;
extern template class TKvSimpleType<TDate>;
extern template class TKvSimpleType<TTime>;

}  // namespace Korvane
