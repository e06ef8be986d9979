// One entry of the mailbox's master category list: its name, display color
// and keyboard shortcut, copied out of its element so that the entry
// outlives the configuration document.
#pragma once

#include "uKvEWSInterfaces.h"
#include "uKvSerializerBases.h"
#include "uKvXMLDOM.h"

namespace Korvane {

// R + G * 256 + B * 65536.
using TColor = Integer;
// The Ctrl flag 16384 plus a virtual-key code; 0 for none.
using TShortCut = Word;

class TKvEWSCategory : public TObject {
 public:
  KV_DESCRIBED_CLASS_OUT_OF_LINE(TKvEWSCategory, TObject)
  // For the deserializer: an entry without a name.
  TKvEWSCategory() = default;
  // AData: one child of the "categories" root. A "color" or
  // "keyboardShortcut" that is not a whole number raises EConvertError.
  explicit TKvEWSCategory(TKvDOMElement* AData);

  const String& Name() const { return FName; }
  TColor Color() const { return FColor; }
  TShortCut ShortCut() const { return FShortCut; }

  TKvSerializedData Serialize(TKvDataSerializationFormatType AFormat);
  void Deserialize(TKvDataSerializationFormatType AFormat, const TKvSerializedData& AValue);
  String AsJSON();
  String AsXML(const String& ATargetNamespace, bool AExcludeNamespaces);

 private:
  String FName;
  TColor FColor = 0;
  TShortCut FShortCut = 0;
};

}  // namespace Korvane
