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
  // This thread's buffer keeps its room: a value read again allocates nothing.
  thread_local String LBuffer;
  String& LName = LBuffer;
  LName.assign(AText);
  if (AFieldURI) {
    for (Char& c : LName) {
      // A "_" in the text would read "group_Member" as "group:Member".
      if (c == u'_') throw EAssertionFailed(String(SKvEnumValueFailed) + AText);
      if (c == u':') c = u'_';
    }
  }
  SerializerHint* h = nullptr;
  if (GetSerializerHint(static_cast<const TRttiObject*>(AType), shoEnumPrefix, h)) LName.insert(0, h->Value());
  const auto* et = static_cast<const TRttiEnumerationType*>(AType);
  const Int64 LOrd = et->GetEnumValue(LName);
  // The name index also matches without regard to case; XML texts do not.
  if (LOrd < 0 || et->GetNames()[static_cast<size_t>(LOrd)] != LName) throw EAssertionFailed(String(SKvEnumValueFailed) + AText);
  return LOrd;
}

bool IsListBlank(Char C) { return C == u' ' || C == u'\t' || C == u'\n' || C == u'\r'; }

}  // namespace KvEWSDetail

}  // namespace Korvane
