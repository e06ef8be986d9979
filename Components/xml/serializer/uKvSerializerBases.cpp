#include "uKvSerializerBases.h"

#include "uKvXMLSerializer.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvSerializableObject, u"uKvSerializer")
KV_CLASS_REFERENCE_DEFINITION(TKvSerializableComponent, u"uKvSerializer")

namespace {
TValue AsActualClass(TObject* AObject) {
  TValue v = TValue::From(AObject);
  if (!AObject) return v;
  return v.Cast(static_cast<PTypeInfo>(TRttiContext().GetType(AObject->ClassType())));
}
}  // namespace

#define KV_SERIALIZABLE_IMPL(C, Base)                                                                \
  HRESULT C::QueryInterface(const TGUID& AIID, void** AObj) {                                        \
    if (KvGetInterface<IKvSerializerHelper>(this, AIID, AObj)) return S_OK;                          \
    if (KvGetInterface<IKvDeserializerHelper>(this, AIID, AObj)) return S_OK;                        \
    return Base::QueryInterface(AIID, AObj);                                                         \
  }                                                                                                  \
  bool C::CanSerializeChild(TKvSerializer*, TObject*, TClass, String&) { return true; }              \
  void C::BeforeSerialize(TKvSerializer*, bool&) {                                                   \
    FCritSection->Enter();                                                                           \
    FSerializing = true;                                                                             \
  }                                                                                                  \
  void C::AfterSerialize(TKvSerializer*) {                                                           \
    FSerializing = false;                                                                            \
    FCritSection->Leave();                                                                           \
  }                                                                                                  \
  void C::BeforeDeserialize(TKvDeserializer*) {                                                      \
    FCritSection->Enter();                                                                           \
    FDeserializing = true;                                                                           \
  }                                                                                                  \
  void C::AfterDeserialize(TKvDeserializer*) {                                                       \
    FDeserializing = false;                                                                          \
    FCritSection->Leave();                                                                           \
  }                                                                                                  \
  TKvCanDeserialize C::CanDeserialize(TKvDeserializer*, String&, String&, String&) { return desNo; } \
  void C::DeserializeValue(TKvDeserializer*, const String&, const String&, const String&, const String&, bool&) {}

KV_SERIALIZABLE_IMPL(TKvSerializableObject, TKvObjectEx)
KV_SERIALIZABLE_IMPL(TKvSerializableComponent, TKvComponent)

#undef KV_SERIALIZABLE_IMPL

TKvSerializableObject::TKvSerializableObject() : FCritSection(New<TCriticalSection>()) {}
TKvSerializableObject::~TKvSerializableObject() { FCritSection->Free(); }

TKvSerializableComponent::TKvSerializableComponent(TComponent* AOwner)
    : TKvComponent(AOwner), FCritSection(New<TCriticalSection>()) {}
TKvSerializableComponent::~TKvSerializableComponent() { FCritSection->Free(); }

TKvSerializedData TKvSerializerClassHelper::Serialize(TObject* AObject, TKvDataSerializationFormatType AFormat) {
  return KvSerialize(AFormat, AsActualClass(AObject));
}

void TKvSerializerClassHelper::Deserialize(TObject* AObject, TKvDataSerializationFormatType AFormat,
                                           const TKvSerializedData& AData) {
  KvDeserialize(AFormat, AsActualClass(AObject), AData);
}

TKvSerializedData TKvSerializerClassHelper::AsJSON(TObject* AObject) {
  return KvSerialize(TKvDataSerializationFormatType::JSON, AsActualClass(AObject));
}

TKvSerializedData TKvSerializerClassHelper::AsXML(TObject* AObject, const String& ANamespace,
                                                  bool AExcludeNamespaces) {
  TKvSerializer* s = KvCreateSerializer(TKvDataSerializationFormatType::XML, AsActualClass(AObject));
  struct TFree {
    TKvSerializer* S;
    ~TFree() { S->Free(); }
  } LFree{s};
  if (!s->InheritsFrom(TKvXMLSerializer::StaticClass())) throw EInvalidCast(u"Invalid class typecast");
  if (AExcludeNamespaces)
    s->SetParam(u"excludenamespaces", u"true");
  else if (!ANamespace.empty())
    s->SetParam(u"xmlns", ANamespace);
  return s->Serialize();
}

}  // namespace Korvane
