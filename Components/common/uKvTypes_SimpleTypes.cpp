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
  const TValue LValue = TValue::FromVariant(Value);
  Assign(ToType(LValue, SimpleTypeInfo(ClassType())->Handle(), true));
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

} // namespace Korvane
