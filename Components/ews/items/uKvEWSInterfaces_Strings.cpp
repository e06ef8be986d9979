/*
 * Presents the child elements of an ArrayOfStrings element as an indexed string list. Each
 * operation reaches the element through Strings(), which binds it on first use if the list was
 * built with a function. Positions are checked against the current number of children, so changes
 * made elsewhere in the XML show at once.
 */
#include "uKvEWSInterfaces_Strings.h"

#include "uKvEWSTypes.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvEWSStrings, u"uKvEWSInterfaces")

TKvEWSStrings::TKvEWSStrings(TEwsArrayOfStrings* AStrings) : FStrings(AStrings) {}

TKvEWSStrings::TKvEWSStrings(std::function<TEwsArrayOfStrings*()> ABind) : FBind(std::move(ABind)) {}

TEwsArrayOfStrings* TKvEWSStrings::Strings() {
  // FBind runs only while no view is held; after Unbind the next call of any list method lands
  // here and fetches the new element.
  if (!FStrings) FStrings = FBind();
  return FStrings;
}

Integer TKvEWSStrings::Count() { return Strings()->AsElement()->ElementCount(); }

TIntf<IKvDOMElement> TKvEWSStrings::Child(Integer idx) {
  if (idx < 0 || idx >= Count()) throw EListError(Format(u"List index out of bounds (%d)", {idx}));
  return Strings()->AsElement()->GetElements()->GetElement(Variant(idx));
}

String TKvEWSStrings::GetItem(Integer idx) { return Child(idx)->GetNodeValue(); }

void TKvEWSStrings::SetItem(Integer idx, const String& Value) { Child(idx)->SetNodeValue(Value); }

Integer TKvEWSStrings::Add(const String& S) {
  Strings()->AsElement()->AddElement(u"t:String")->SetNodeValue(S);
  // The new string's position: added to a list of two, it returns 2.
  return Count() - 1;
}

// Child checks the position first, so a bad Index raises before anything is removed.
void TKvEWSStrings::Delete(Integer Index) { Strings()->AsElement()->RemoveElement(Child(Index).get()); }

void TKvEWSStrings::Clear() { Strings()->Clear(); }

Integer TKvEWSStrings::IndexOf(const String& S) {
  const Integer n = Count();
  for (Integer i = 0; i < n; ++i)
    if (GetItem(i) == S) return i;
  return -1;
}

String TKvEWSStrings::AsString(const String& ASeperator) {
  String R;
  const Integer n = Count();
  // Every item gets the separator in front, and the first one is cut off afterwards: a and b with
  // ";" build ";a;b", which becomes "a;b". For an empty list the min gives 0, and the result is
  // empty.
  for (Integer i = 0; i < n; ++i) R += ASeperator + GetItem(i);
  return R.substr(std::min(R.size(), ASeperator.size()));
}

TKvSerializedData TKvEWSStrings::Serialize(TKvDataSerializationFormatType AFormat) {
  return TKvSerializerClassHelper::Serialize(this, AFormat);
}

void TKvEWSStrings::Deserialize(TKvDataSerializationFormatType AFormat, const TKvSerializedData& AValue) {
  TKvSerializerClassHelper::Deserialize(this, AFormat, AValue);
}

String TKvEWSStrings::AsJSON() { return TKvEncoding::ConvertA(TKvSerializerClassHelper::AsJSON(this), CP_UTF8); }

String TKvEWSStrings::AsXML(const String& ATargetNamespace, bool AExcludeNamespaces) {
  return TKvEncoding::ConvertA(TKvSerializerClassHelper::AsXML(this, ATargetNamespace, AExcludeNamespaces), CP_UTF8);
}

}  // namespace Korvane
