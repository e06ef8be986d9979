// The properties viewer's table, shared by the VCL and FireMonkey forms: the
// six columns and the text of each for one property.
#pragma once

#include "uKvEWSInterfaces.h"
#include "uKvEWSProps.h"
#include "uKvTypes.h"

namespace Korvane {

enum TKvEWSPropColumn : Integer { pcPropName,
                                  pcElmName,
                                  pcType,
                                  pcValue,
                                  pcPropID,
                                  pcPropGUID };
inline constexpr Integer cKvEWSPropColumnCount = 6;
inline constexpr const char16_t* cKvEWSPropColumns[cKvEWSPropColumnCount] = {u"PropName", u"ElmName", u"Type",
                                                                             u"Value", u"PropID", u"PropGUID"};

// The definitions' texts are UTF-8.
inline String KvEWSShortText(const ShortString& AText) { return Utf8ToString(AText.View()); }

// The property at APosition of the list; EListError past its end.
inline TKvEWSProperty* KvEWSPropertyAt(TKvEWSProperties* AList, Integer APosition) {
  TKvEWSProperty* P = APosition >= 0 ? AList->FindItem(TValue::From(APosition)) : nullptr;
  if (!P) throw EListError(Format(u"List index out of bounds (%d)", {APosition}));
  return P;
}

// The text of AColumn for AProperty; the value is asked of AValue (the two
// libraries read it their own way).
template <class TReadValue>
String KvEWSPropertyText(TKvEWSProperty* AProperty, Integer AColumn, TReadValue AValue) {
  switch (AColumn) {
    case pcPropName:
      return AProperty->Name();
    case pcElmName: {
      const TKvEWSPropDef D = AProperty->PropDef();
      return D.Extended ? String(u"<extended>") : KvEWSShortText(D.NodeName);
    }
    case pcType: {
      TKvTypeInfo* T = AProperty->GetTypeInfo();
      return T ? T->ShortName() : String();
    }
    case pcValue:
      return AValue(AProperty);
    case pcPropID: {
      const TKvEWSPropDef D = AProperty->PropDef();
      if (!D.Extended) return String();
      if (D.PropKind == TKvEWSPropKind::pkName) return KvEWSShortText(D.Name);
      // A tagged property has no set: its number is the tag.
      const bool LInSet = D.PropertySetId || !D.DistinguishedPropertySetId.View().empty();
      return IntToStr(LInSet ? D.Id : D.PropertyTag);
    }
    case pcPropGUID: {
      const TKvEWSPropDef D = AProperty->PropDef();
      if (!D.Extended) return String();
      return D.PropertySetId ? D.PropertySetId->ToString() : KvEWSShortText(D.DistinguishedPropertySetId);
    }
    default:
      throw EListError(u"Invalid Column Index");
  }
}

}  // namespace Korvane
