// The string list over an EWS ArrayOfStrings element (an item's categories).
// It keeps no copy: every call reads or writes the element's children.
#pragma once

#include "uKvEWSInterfaces.h"
#include "uKvSerializerBases.h"

namespace Korvane {

class TKvEWSStrings : public TObject {
 public:
  KV_CLASS(TKvEWSStrings, TObject, u"uKvEWSInterfaces")
  // The view is not owned: it must outlive this list.
  explicit TKvEWSStrings(TEwsArrayOfStrings* AStrings);

  Integer Count();
  // Positions outside 0 to Count - 1 raise EListError.
  String GetItem(Integer idx);
  void SetItem(Integer idx, const String& Value);
  Integer Add(const String& S);
  void Delete(Integer Index);
  void Clear();
  // Exact, case-sensitive; -1 when absent.
  Integer IndexOf(const String& S);
  String AsString(const String& ASeperator);

  TKvSerializedData Serialize(TKvDataSerializationFormatType AFormat);
  void Deserialize(TKvDataSerializationFormatType AFormat, const TKvSerializedData& AValue);
  String AsJSON();
  String AsXML(const String& ATargetNamespace, bool AExcludeNamespaces);

  TEwsArrayOfStrings* Strings() const { return FStrings; }

 private:
  TIntf<IKvDOMElement> Child(Integer idx);
  TEwsArrayOfStrings* FStrings;
};

}  // namespace Korvane
