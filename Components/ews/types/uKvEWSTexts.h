// The XML texts of the EWS vocabulary's enumerations and sets, both ways, and
// their use by the schema-bound element. The generated enumeration headers
// include it and mark their types.
#pragma once

#include <type_traits>

#include "RtlRtti.h"
#include "RtlSet.h"
#include "uKvSerializer.h"
#include "uKvXMLSchema.h"
#include "uKvXMLSerializer.h"

namespace Korvane {

// Field-URI enumerations: their texts have ":" where the value names have "_".
template <class T>
inline constexpr bool KvEWSIsFieldURI = false;
// The enumerations and sets of an EWS vocabulary, whose texts are converted here.
template <class T>
inline constexpr bool KvEWSIsVocabulary = false;

namespace KvEWSDetail {
String FieldURIToText(String AName);
// The ordinal of AText in the enumeration AType, found by its prefixed name.
Int64 ValueOfText(PTypeInfo AType, const String& AText, bool AFieldURI);
bool IsListBlank(Char C);
// The same for any enumeration by its type, and back: one function for all.
Int64 OrdinalOfText(PTypeInfo AType, const String& AText);
Int64 FieldURIOrdinalOfText(PTypeInfo AType, const String& AText);
String TextOfOrdinal(PTypeInfo AType, Int64 AOrdinal);
String FieldURITextOfOrdinal(PTypeInfo AType, Int64 AOrdinal);
// An enumeration's converters by type, for the schema element (none for a set).
template <class T, bool = KvRtti::IsTSet<T>::value>
struct TOrdinalTexts {};
template <class T>
struct TOrdinalTexts<T, false> {
  static constexpr TKvXMLSchemaElement::TKvOrdinalFromText OrdinalFromText =
      KvEWSIsFieldURI<T> ? &FieldURIOrdinalOfText : &OrdinalOfText;
  static constexpr TKvXMLSchemaElement::TKvOrdinalToText OrdinalToText =
      KvEWSIsFieldURI<T> ? &FieldURITextOfOrdinal : &TextOfOrdinal;
};
}  // namespace KvEWSDetail

// The type model's accessors of enumeration properties of the schema
// classes (KvIndexedAccessBy), by the property type: one pair for all
// enumerations, one for all field-URI enumerations.
TValue KvEWSEnumerationGet(const void* AInstance, Integer AIndex, PTypeInfo AType);
void KvEWSEnumerationSet(void* AInstance, Integer AIndex, const TValue& AValue, PTypeInfo AType);
TValue KvEWSFieldURIGet(const void* AInstance, Integer AIndex, PTypeInfo AType);
void KvEWSFieldURISet(void* AInstance, Integer AIndex, const TValue& AValue, PTypeInfo AType);

// The XML text of an EWS enumeration value (its name without the prefix; a
// field URI with ":" for "_") or of a set (its members' texts in ordinal
// order, separated by single blanks).
template <class T>
String KvEWSValueToText(const T& AValue) {
  if constexpr (KvRtti::IsTSet<T>::value) {
    using E = typename T::TElement;
    const auto* et = static_cast<const TRttiEnumerationType*>(TypeInfo<E>());
    String LText;
    for (Int64 i = 0; i <= et->MaxValue(); ++i) {
      if (!AValue.Contains(static_cast<E>(i))) continue;
      if (!LText.empty()) LText += u' ';
      LText += KvEWSValueToText<E>(static_cast<E>(i));
    }
    return LText;
  } else if constexpr (std::is_enum_v<T>) {
    // Made once per value (see TextOfOrdinal).
    if constexpr (KvEWSIsFieldURI<T>)
      return KvEWSDetail::FieldURITextOfOrdinal(TypeInfo<T>(), static_cast<Int64>(AValue));
    else
      return KvEWSDetail::TextOfOrdinal(TypeInfo<T>(), static_cast<Int64>(AValue));
  } else {
    String LText = TKvEncoding::ConvertA(TKvXMLSerializer::ValueToText<T>(AValue), CP_UTF8);
    if constexpr (KvEWSIsFieldURI<T>) LText = KvEWSDetail::FieldURIToText(std::move(LText));
    return LText;
  }
}

// The value of an XML text: "" gives the first value (the empty set); any
// text that is not exactly the text of a value raises the serializer's
// conversion error ("Failed to get the EnumValue for ..."). Unlike the
// serializer's reading, no ordinal and no whole value name is taken: an EWS
// text is only ever the text of a value. A set's text is member texts
// separated by blanks.
template <class T>
T KvEWSTextToValue(const String& AText) {
  if constexpr (KvRtti::IsTSet<T>::value) {
    using E = typename T::TElement;
    T LSet;
    size_t i = 0;
    while (i < AText.size()) {
      if (KvEWSDetail::IsListBlank(AText[i])) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < AText.size() && !KvEWSDetail::IsListBlank(AText[j])) ++j;
      LSet.Include(KvEWSTextToValue<E>(AText.substr(i, j - i)));
      i = j;
    }
    return LSet;
  } else {
    return static_cast<T>(KvEWSDetail::ValueOfText(TypeInfo<T>(), AText, KvEWSIsFieldURI<T>));
  }
}

// Properties of the schema classes read and write these texts.
template <class T>
struct TKvXMLSchemaText<T, std::enable_if_t<KvEWSIsVocabulary<T>>> : KvEWSDetail::TOrdinalTexts<T> {
  static constexpr bool Custom = true;
  static T FromText(const String& AText) { return KvEWSTextToValue<T>(AText); }
  static String ToText(const T& AValue) { return KvEWSValueToText<T>(AValue); }
};

}  // namespace Korvane
