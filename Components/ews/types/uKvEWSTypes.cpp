#include "uKvEWSTexts.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Korvane {

namespace KvEWSDetail {

String FieldURIToText(String AName) {
  for (Char& c : AName)
    if (c == u'_') c = u':';
  return AName;
}

Int64 ValueOfText(PTypeInfo AType, const String& AText, bool AFieldURI) {
  if (AText.empty()) return 0;
  // This thread's buffer keeps its room: a value read again allocates nothing.
  thread_local String LBuffer;
  String& LName = LBuffer;
  LName.assign(AText);
  if (AFieldURI) {
    for (Char& c : LName) {
      // A "_" in the text would read "group_Member" as "group:Member".
      if (c == u'_') throw EConvertError(String(SKvEnumValueFailed) + AText);
      if (c == u':') c = u'_';
    }
  }
  SerializerHint* h = nullptr;
  if (GetSerializerHint(static_cast<const TRttiObject*>(AType), shoEnumPrefix, h)) LName.insert(0, h->Value());
  const auto* et = static_cast<const TRttiEnumerationType*>(AType);
  const Int64 LOrd = et->GetEnumValue(LName);
  // The name index also matches without regard to case; XML texts do not.
  if (LOrd < 0 || et->GetNames()[static_cast<size_t>(LOrd)] != LName) throw EConvertError(String(SKvEnumValueFailed) + AText);
  return LOrd;
}

bool IsListBlank(Char C) { return C == u' ' || C == u'\t' || C == u'\n' || C == u'\r'; }

Int64 OrdinalOfText(PTypeInfo AType, const String& AText) { return ValueOfText(AType, AText, false); }
Int64 FieldURIOrdinalOfText(PTypeInfo AType, const String& AText) { return ValueOfText(AType, AText, true); }

namespace {

String SerializedTextOfOrdinal(PTypeInfo AType, Int64 AOrdinal) {
  return TKvEncoding::ConvertA(KvSerialize(TKvSerializeFormat::XML, TValue::FromOrdinal(AType, AOrdinal)), CP_UTF8);
}

// The texts of an enumeration's values, made once per type on first use:
// the serializer's way to one costs more than the rest of a request's
// header. An entry left empty (the serializer raised, or wrote nothing) is
// asked of the serializer each time, so that it raises as before.
struct TOrdinalTextTable {
  Int64 Min = 0;
  std::vector<String> Texts;
};

const TOrdinalTextTable& OrdinalTextTable(PTypeInfo AType) {
  static std::mutex LLock;
  static auto* LTables = new std::unordered_map<PTypeInfo, std::unique_ptr<TOrdinalTextTable>>;  // until the process ends
  std::lock_guard LGuard(LLock);
  auto& LTable = (*LTables)[AType];
  if (!LTable) {
    auto LNew = std::make_unique<TOrdinalTextTable>();
    const auto* et = static_cast<const TRttiEnumerationType*>(AType);
    LNew->Min = et->MinValue();
    if (et->MaxValue() >= et->MinValue() && et->MaxValue() - et->MinValue() < 65536)
      for (Int64 i = et->MinValue(); i <= et->MaxValue(); ++i) {
        String LText;
        try {
          LText = SerializedTextOfOrdinal(AType, i);
        } catch (const Exception&) {
        }
        LNew->Texts.push_back(std::move(LText));
      }
    LTable = std::move(LNew);
  }
  return *LTable;
}

}  // namespace

// As KvEWSValueToText does for a value of the type.
String TextOfOrdinal(PTypeInfo AType, Int64 AOrdinal) {
  const TOrdinalTextTable& LTable = OrdinalTextTable(AType);
  const Int64 i = AOrdinal - LTable.Min;
  if (i >= 0 && i < static_cast<Int64>(LTable.Texts.size()) && !LTable.Texts[static_cast<size_t>(i)].empty())
    return LTable.Texts[static_cast<size_t>(i)];
  return SerializedTextOfOrdinal(AType, AOrdinal);
}
String FieldURITextOfOrdinal(PTypeInfo AType, Int64 AOrdinal) { return FieldURIToText(TextOfOrdinal(AType, AOrdinal)); }

}  // namespace KvEWSDetail

namespace {

TKvXMLSchemaElement* Element(const void* AInstance) {
  return const_cast<TKvXMLSchemaElement*>(KvRtti::InstanceAs<TKvXMLSchemaElement>(AInstance));
}
// As the typed setter's AsType: an empty value is the first value; one of
// another type raises EInvalidCast.
Int64 OrdinalOf(const TValue& AValue, PTypeInfo AType) {
  return AValue.IsEmpty() ? 0 : AValue.Cast(AType).AsOrdinal();
}

}  // namespace

TValue KvEWSEnumerationGet(const void* AInstance, Integer AIndex, PTypeInfo AType) {
  return TValue::FromOrdinal(AType, Element(AInstance)->GetOrdinalValue(AIndex, AType, &KvEWSDetail::OrdinalOfText));
}
void KvEWSEnumerationSet(void* AInstance, Integer AIndex, const TValue& AValue, PTypeInfo AType) {
  Element(AInstance)->SetOrdinalValue(AIndex, AType, OrdinalOf(AValue, AType), &KvEWSDetail::TextOfOrdinal);
}
TValue KvEWSFieldURIGet(const void* AInstance, Integer AIndex, PTypeInfo AType) {
  return TValue::FromOrdinal(AType,
                             Element(AInstance)->GetOrdinalValue(AIndex, AType, &KvEWSDetail::FieldURIOrdinalOfText));
}
void KvEWSFieldURISet(void* AInstance, Integer AIndex, const TValue& AValue, PTypeInfo AType) {
  Element(AInstance)->SetOrdinalValue(AIndex, AType, OrdinalOf(AValue, AType), &KvEWSDetail::FieldURITextOfOrdinal);
}

}  // namespace Korvane
