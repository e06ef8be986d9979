#include "uKvEWSInterfaces_Category.h"

#include "uKvSerializer.h"
#include "uKvSerializerText.h"
#include "uKvXMLUtils.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvEWSCategory, u"uKvEWSInterfaces")

namespace {

struct TRGB {
  Byte R, G, B;
};

// The presets a category's "color" attribute indexes.
constexpr TRGB CPresets[] = {
    {214, 37, 46},   {240, 108, 21}, {255, 202, 76},  {255, 254, 61},  {74, 182, 63},   {64, 189, 149},
    {133, 154, 82},  {50, 103, 184}, {97, 61, 180},   {163, 78, 120},  {196, 204, 221}, {140, 156, 189},
    {196, 196, 196}, {165, 165, 165}, {28, 28, 28},   {175, 30, 37},   {177, 79, 13},   {171, 123, 5},
    {153, 148, 0},   {53, 121, 43},  {46, 125, 100},  {95, 108, 58},   {42, 81, 145},   {80, 50, 143},
    {130, 55, 95}};

constexpr Integer CPresetCount = static_cast<Integer>(sizeof(CPresets) / sizeof(CPresets[0]));
constexpr TShortCut CCtrl = 16384;
constexpr TShortCut CVK_F1 = 112;

// The attribute's text, "" when absent; reading never adds it.
String Attr(TKvDOMElement* AElement, const String& AName) {
  TKvDOMAttribute* A = AElement->FindAttribute(AName, TKvDOMSelectOptions{soCaseSensitive});
  return A ? A->GetNodeValue() : String();
}

}  // namespace

void KvDescribeType(TKvTypeTag<TKvEWSCategory>, TRttiBuilder<TKvEWSCategory>& B) {
  using T = TKvEWSCategory;
  B.Property<&T::FName, &T::FName>(u"Name")
      .Property<&T::FColor, &T::FColor>(u"Color")
      .Property<&T::FShortCut, &T::FShortCut>(u"ShortCut");
}
KV_RTTI_REGISTER(TKvEWSCategory)

TKvEWSCategory::TKvEWSCategory(TKvDOMElement* AData) {
  FName = Attr(AData, u"name");
  const Integer LColor = KvXMLToInt(Attr(AData, u"color"));
  const TRGB LRGB = LColor >= 0 && LColor < CPresetCount ? CPresets[LColor] : TRGB{255, 255, 255};
  FColor = LRGB.R + LRGB.G * 256 + LRGB.B * 65536;
  const Integer LKey = KvXMLToInt(Attr(AData, u"keyboardShortcut"));
  FShortCut = LKey >= 1 && LKey <= 11 ? static_cast<TShortCut>(CCtrl + CVK_F1 + LKey) : TShortCut(0);
}

TKvSerializedData TKvEWSCategory::Serialize(TKvDataSerializationFormatType AFormat) {
  return TKvSerializerClassHelper::Serialize(this, AFormat);
}

void TKvEWSCategory::Deserialize(TKvDataSerializationFormatType AFormat, const TKvSerializedData& AValue) {
  TKvSerializerClassHelper::Deserialize(this, AFormat, AValue);
}

String TKvEWSCategory::AsJSON() { return TKvEncoding::ConvertA(TKvSerializerClassHelper::AsJSON(this), CP_UTF8); }

String TKvEWSCategory::AsXML(const String& ATargetNamespace, bool AExcludeNamespaces) {
  return TKvEncoding::ConvertA(TKvSerializerClassHelper::AsXML(this, ATargetNamespace, AExcludeNamespaces), CP_UTF8);
}

}  // namespace Korvane
