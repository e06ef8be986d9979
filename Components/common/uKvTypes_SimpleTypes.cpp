#include "uKvTypes_SimpleTypes.h"

namespace Korvane {

TKvTypeInfo* TKvCustomSimpleType::SimpleTypeInfo(TClass AClass) {
  const String LName = AClass->ClassName();
  const size_t p = LName.find(u'<');
  String LTypeName;
  if (p != String::npos && LName.size() > p + 1) LTypeName = LName.substr(p + 1, LName.size() - p - 2);
  return TKvTypes::GetTypeInfo(LTypeName, tntQualifiedName, true, mtkUnknown);
}

void TKvCustomSimpleType::SetAsVariant(const Variant& Value) {
  TKvTypeInfo* LType = SimpleTypeInfo(ClassType());
  const TKvTypeKind LKind = LType->TypeKind();
  // A text for a date or time is read as the text itself, as SetAsString
  // reads it: the Variant routine knows no ISO date-time.
  if ((LKind == rtkDate || LKind == rtkTime || LKind == rtkDatetime) &&
      TKvTypes::VarMainTypeKind(Value) == mtkString) {
    Assign(ToType(TValue::From<String>(Value.AsString()), LType->Handle(), true));
    return;
  }
  Assign(ToType(TValue::FromVariant(Value), LType->Handle(), true));
}

template class TKvSimpleType<bool>;
template class TKvSimpleType<int8_t>;
template class TKvSimpleType<int16_t>;
template class TKvSimpleType<Integer>;
template class TKvSimpleType<Int64>;
template class TKvSimpleType<Byte>;
template class TKvSimpleType<Word>;
template class TKvSimpleType<Cardinal>;
template class TKvSimpleType<UInt64>;
template class TKvSimpleType<float>;
template class TKvSimpleType<double>;
template class TKvSimpleType<Extended>;
template class TKvSimpleType<String>;
template class TKvSimpleType<AnsiString>;
template class TKvSimpleType<RawByteString>;
template class TKvSimpleType<TDateTime>;
template class TKvSimpleType<TDate>;
template class TKvSimpleType<TTime>;

}  // namespace Korvane
