// The string list over an EWS ArrayOfStrings element (an item's categories).
// It keeps no copy: every call reads or writes the element's children.
#pragma once

#include <functional>

#include "uKvEWSInterfaces.h"
#include "uKvSerializerBases.h"

namespace Korvane {

class TKvEWSStrings : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSStrings, TObject)
  // The view is not owned: it must outlive this list.
  explicit TKvEWSStrings(TEwsArrayOfStrings* AStrings);
  // The view as ABind gives it on first use, and again after each Unbind.
  explicit TKvEWSStrings(std::function<TEwsArrayOfStrings*()> ABind);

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

  TEwsArrayOfStrings* Strings();
  // Drops the view (its element was replaced): the next use binds anew.
  void Unbind() {
    if (FBind) FStrings = nullptr;
  }

 private:
  TIntf<IKvDOMElement> Child(Integer idx);
  TEwsArrayOfStrings* FStrings = nullptr;
  std::function<TEwsArrayOfStrings*()> FBind;
};

}  // namespace Korvane
