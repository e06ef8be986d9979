#include "uKvEWSTexts.h"

namespace Korvane {

namespace KvEWSDetail {

String FieldURIToText(String AName) {
  for (Char& c : AName)
    if (c == u'_') c = u':';
  return AName;
}

Int64 ValueOfText(PTypeInfo AType, const String& AText, bool AFieldURI) {
  if (AText.empty()) return 0;
  String LName = AText;
  if (AFieldURI) {
    for (Char& c : LName) {
      // A "_" in the text would read "group_Member" as "group:Member".
      if (c == u'_') throw EAssertionFailed(String(SKvEnumValueFailed) + AText);
      if (c == u':') c = u'_';
    }
  }
  SerializerHint* h = nullptr;
  if (GetSerializerHint(static_cast<const TRttiObject*>(AType), shoEnumPrefix, h)) LName = h->Value() + LName;
  const auto* et = static_cast<const TRttiEnumerationType*>(AType);
  const Int64 LOrd = et->GetEnumValue(LName);
  // The name index also matches without regard to case; XML texts do not.
  if (LOrd < 0 || et->GetNames()[static_cast<size_t>(LOrd)] != LName) throw EAssertionFailed(String(SKvEnumValueFailed) + AText);
  return LOrd;
}

bool IsListBlank(Char C) { return C == u' ' || C == u'\t' || C == u'\n' || C == u'\r'; }

}  // namespace KvEWSDetail

}  // namespace Korvane
