// The work behind the hand-written members of the contact classes: the
// complete name's setters, which write the contact that holds the name, and
// the dictionaries' lookup by key.
#pragma once

#include "uKvXMLSchema.h"

namespace Korvane {

namespace KvEWSDetail {

// True when the complete name's own child AOwnChild (a local name) already
// holds AText: a setter then writes nothing. Reading creates nothing.
bool CompleteNameHolds(TKvXMLSchemaElement* AName, const String& AOwnChild, const String& AText);
// The text of the contact's child AChild (a local name), made at its place
// in the contact (viewed through AContactClass) when missing. Nothing is
// written when the name has no parent element.
void SetContactChild(TKvXMLSchemaElement* AName, TClass AContactClass, const String& AChild, const String& AText);
// The t:Value of the contact's extended property tagged 0x3A45 (the MAPI
// display-name prefix), the property made when the contact has none.
void SetContactTitle(TKvXMLSchemaElement* AName, TClass AContactClass, const String& AText);

// The first entry whose key is AKey, else a new one given that key (and
// AInit's further texts).
template <class TArray, class TKey, class FGet, class FInit>
auto DictionaryEntry(TArray* AEntries, TKey AKey, FGet AGetKey, FInit AInit) {
  const Integer n = AEntries->Count();
  for (Integer i = 0; i < n; ++i) {
    auto* e = AEntries->GetItem(i);
    if (AGetKey(e) == AKey) return e;
  }
  auto* e = AEntries->Add();
  AInit(e);
  return e;
}

}  // namespace KvEWSDetail

}  // namespace Korvane
