// An EWS object with a property list, as the properties viewers see one:
// a message's two copies and the properties filed from them, behind
// IKvEWSPropObject.
#pragma once

#include <functional>
#include <string>

#include "uKvEWSInterfaces.h"
#include "uKvEWSProps.h"
#include "uKvEWSTypes.h"
#include "uKvXMLDOM.h"

namespace Korvane {

inline constexpr TGUID cKvFixtureSet = TGUID::Parse("{00062008-0000-0000-C000-000000000046}");
// An extended property identified by number in a distinguished set, one by
// number in a GUID set, one by name, one by tag, one multi-valued.
inline constinit const TKvEWSPropDef cKvFixtureDistinguished("X_REMINDERSET", TKvEWSPropType::ptBoolean, "Common",
                                                             nullptr, 0, 0x8503);
inline constinit const TKvEWSPropDef cKvFixtureInSet("X_REMINDERDELTA", TKvEWSPropType::ptInteger, ShortString(),
                                                     &cKvFixtureSet, 0, 0x8501);
inline constinit const TKvEWSPropDef cKvFixtureNamed("X_KEYWORDS", TKvEWSPropType::ptString, "PublicStrings",
                                                     nullptr, ShortString("Keywords"));
inline constinit const TKvEWSPropDef cKvFixtureTagged("X_SIZE", TKvEWSPropType::ptInteger, ShortString(), nullptr,
                                                      0x0E08, 0);
inline constinit const TKvEWSPropDef cKvFixtureMulti("X_LIST", TKvEWSPropType::ptStringArray, "PublicStrings", nullptr,
                                                     ShortString("List"));
inline std::string KvFixtureN(const String& AText) { return StringToUtf8(AText); }

class TKvFixturePropObject : public TInterfacedObject, public virtual IKvEWSPropObject {
 public:
  KV_CLASS(TKvFixturePropObject, TInterfacedObject, u"KvEWSPropFixture")
  // AInner: the children of a t:Message; ADefs: properties filed first.
  // AUnloadOnCount: once the list has been counted, the object's copies are
  // gone and every read of a value raises (an item released while shown).
  TKvFixturePropObject(const String& AInner, std::initializer_list<PKvEWSPropDef> ADefs,
                       bool AUnloadOnCount = false) {
    const String LOpen =
        u"<t:Message xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\">";
    FDoc = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(LOpen + AInner + u"</t:Message>"));
    FOld = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(LOpen + AInner + u"</t:Message>"));
    FCur = KvCreate<TKvXMLSchemaElement>(TEwsMessage::StaticClass(), FDoc->GetRootNode().get());
    FOrg = KvCreate<TKvXMLSchemaElement>(TEwsMessage::StaticClass(), FOld->GetRootNode().get());
    FProps = New<TProps>(FCur, [this](TKvEWSGetDataElmSource S, bool) -> TKvXMLSchemaElement* {
      if (FUnloaded) throw Exception(u"The item has been unloaded");
      return S == TKvEWSGetDataElmSource::desOriginal ? FOrg : FCur;
    });
    for (PKvEWSPropDef D : ADefs) FProps->Add(*D);
    if (AUnloadOnCount) static_cast<TProps*>(FProps)->OnCounted = [this] { FUnloaded = true; };
  }
  ~TKvFixturePropObject() override {
    KvFree(FProps);
    KvFree(FCur);
    KvFree(FOrg);
  }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvEWSPropObject>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  TItemId GetID() override { return TItemId(); }
  TComponent* GetCreatedBy() override { return nullptr; }
  TKvEWSProperties* GetProperties() override { return FProps; }
  void DisplayProperties() override {}
  TKvEWSProperty* PropertyByName(const TKvEWSPropDef& APropDef) override { return FProps->PropertyByName(APropDef); }
  bool HasProperty(const TKvEWSPropDef& APropDef) override { return FProps->HasProperty(APropDef); }

 private:
  class TProps : public TKvEWSProperties {
   public:
    KV_CLASS(TProps, TKvEWSProperties, u"KvEWSPropFixture")
    using TKvEWSProperties::TKvEWSProperties;
    Integer Count() override {
      const Integer R = TKvEWSProperties::Count();
      if (OnCounted) OnCounted();
      return R;
    }
    std::function<void()> OnCounted;
  };
  bool FUnloaded = false;
  TIntf<IKvDOMDocument> FDoc, FOld;
  TKvXMLSchemaElement* FCur;
  TKvXMLSchemaElement* FOrg;
  TKvEWSProperties* FProps;
};

// The message the viewer tests show: a plain property, the extended ones
// above, and a value the typed read cannot give as a string.
inline const char16_t cKvFixtureMessage[] =
    u"<t:ItemId Id=\"AAMk\" ChangeKey=\"CK\"/>"
    u"<t:Subject>Gr\u00FC\u00DFe \U0001F600</t:Subject>"
    u"<t:ExtendedProperty><t:ExtendedFieldURI DistinguishedPropertySetId=\"Common\" PropertyId=\"34051\" "
    u"PropertyType=\"Boolean\"/><t:Value>true</t:Value></t:ExtendedProperty>"
    u"<t:ExtendedProperty><t:ExtendedFieldURI PropertySetId=\"00062008-0000-0000-c000-000000000046\" "
    u"PropertyId=\"34049\" PropertyType=\"Integer\"/><t:Value>15</t:Value></t:ExtendedProperty>"
    u"<t:ExtendedProperty><t:ExtendedFieldURI DistinguishedPropertySetId=\"PublicStrings\" PropertyName=\"Keywords\" "
    u"PropertyType=\"String\"/><t:Value>blue</t:Value></t:ExtendedProperty>"
    u"<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0x0E08\" PropertyType=\"Integer\"/>"
    u"<t:Value>4096</t:Value></t:ExtendedProperty>"
    u"<t:ExtendedProperty><t:ExtendedFieldURI DistinguishedPropertySetId=\"PublicStrings\" PropertyName=\"List\" "
    u"PropertyType=\"StringArray\"/><t:Values><t:Value>a</t:Value><t:Value>b</t:Value></t:Values>"
    u"</t:ExtendedProperty>";

}  // namespace Korvane
