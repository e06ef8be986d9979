// One value to the text of a serialization format and back, by the value's
// run-time kind. The back ends' classes call these with their own format
// (TKvXMLDeserializer::TextToValue<T>, TKvXMLSerializer::ValueToText<T>).
#pragma once

#include <memory>
#include <type_traits>

#include "uKvRTTI.h"
#include "uKvSerializer.h"

namespace Korvane {

// Frees a serializer (or any object) at the end of a scope.
struct TKvFreeObject {
  void operator()(TObject* AObject) const {
    if (AObject) AObject->Free();
  }
};
template <class T>
using TKvOwnedObject = std::unique_ptr<T, TKvFreeObject>;

// The UTF-8 text of AValue in the format.
template <class T>
TKvSerializedData KvValueToText(TKvSerializeFormat AFormat, const T& AValue) {
  // A GUID is text in its braced form, not a record of four fields.
  if constexpr (std::is_same_v<T, TGUID>)
    return TKvSerializedData(TKvEncoding::ConvertW(AValue.ToString(), CP_UTF8));
  else
    return KvSerialize(AFormat, TValue::From(AValue));
}

TGUID KvStringToGUID(const String& AText);

// The value that the format's text AText stands for. Classes are created
// from the class the text names and belong to the caller.
template <class T>
T KvTextToValue(TKvSerializeFormat AFormat, const String& AText) {
  using U = std::remove_pointer_t<T>;
  const TKvSerializedData LData(TKvEncoding::ConvertW(AText, CP_UTF8));
  if constexpr (std::is_pointer_v<T> && std::is_base_of_v<TObject, U>) {
    TObject* o = KvCreateFrom(AFormat, LData);
    if (o && !o->InheritsFrom(U::StaticClass())) {
      o->Free();
      throw EInvalidCast(u"Invalid class typecast");
    }
    return static_cast<T>(o);
  } else if constexpr (std::is_same_v<T, TGUID>) {
    return KvStringToGUID(Trim(AText));
  } else {
    TKvTypeInfo* ti = TKvTypes::GetTypeInfo(TypeInfo<T>());
    const TTypeKind k = TypeInfo<T>()->TypeKind();
    T LResult{};
    if (k == tkRecord || k == tkMRecord || k == tkDynArray) {
      TKvDeserializer* d = KvCreateDeserializerEx(AFormat, &LResult, ti);
      TKvOwnedObject<TKvDeserializer> g(d);
      d->Deserialize(LData);
      return LResult;
    }
    if (!IsSimpleType(TypeInfo<T>())) {
      KvDeserialize(AFormat, &LResult, TypeInfo<T>(), LData);
      return LResult;
    }
    TKvDeserializer* d = KvCreateDeserializerEx(AFormat, &LResult, ti);
    TKvOwnedObject<TKvDeserializer> g(d);
    d->SetMemberTypeInfo(ti);
    d->DeserializeValue(String(), String(), AText, String());
    return d->MemberValue().template AsType<T>();
  }
}

}  // namespace Korvane
