// Objects and components that lock themselves while the serializer framework
// writes or reads them, and conveniences that (de)serialize any object.
#pragma once

#include "uKvSerializer.h"

namespace Korvane {

// The hooks of both bases; the lock is held from each before-hook to its
// after-hook, so a second thread's (de)serialization of the object waits.
#define KV_SERIALIZABLE_HOOKS                                                                                  \
 public:                                                                                                       \
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;                                             \
  virtual bool CanSerializeChild(TKvSerializer* ASerializer, TObject* AChild, TClass AChildClass,              \
                                 String& AName) override;                                                      \
  virtual void BeforeSerialize(TKvSerializer* ASerializer, bool& AHandled) override;                           \
  virtual void AfterSerialize(TKvSerializer* ASerializer) override;                                            \
  virtual void BeforeDeserialize(TKvDeserializer* ADeserializer) override;                                     \
  virtual void AfterDeserialize(TKvDeserializer* ADeserializer) override;                                      \
  virtual TKvCanDeserialize CanDeserialize(TKvDeserializer* ADeserializer, String& ANamespace, String& AName,  \
                                           String& AQualifiedTypeName) override;                               \
  virtual void DeserializeValue(TKvDeserializer* ADeserializer, const String& ANamespace, const String& AName, \
                                const String& AValue, const String& AQualifiedTypeName, bool& AHandled) override;

class TKvSerializableObject : public TKvObjectEx,
                              public virtual IKvSerializerHelper,
                              public virtual IKvDeserializerHelper {
 public:
  KV_CLASS_OUT_OF_LINE(TKvSerializableObject, TKvObjectEx)
  TKvSerializableObject();
  ~TKvSerializableObject() override;
  int32_t _AddRef() override { return TKvObjectEx::_AddRef(); }
  int32_t _Release() override { return TKvObjectEx::_Release(); }
  KV_SERIALIZABLE_HOOKS

 private:
  bool FSerializing = false;
  bool FDeserializing = false;
  TCriticalSection* FCritSection;
};

class TKvSerializableComponent : public TKvComponent,
                                 public virtual IKvSerializerHelper,
                                 public virtual IKvDeserializerHelper {
 public:
  KV_CLASS_OUT_OF_LINE(TKvSerializableComponent, TKvComponent)
  explicit TKvSerializableComponent(TComponent* AOwner = nullptr);
  ~TKvSerializableComponent() override;
  int32_t _AddRef() override { return TKvComponent::_AddRef(); }
  int32_t _Release() override { return TKvComponent::_Release(); }
  KV_SERIALIZABLE_HOOKS

 private:
  TCriticalSection* FCritSection;
  bool FSerializing = false;
  bool FDeserializing = false;
};

#undef KV_SERIALIZABLE_HOOKS

// Serialize, Deserialize, AsJSON and AsXML for any object, by its actual
// class.
struct TKvSerializerClassHelper {
  static TKvSerializedData Serialize(TObject* AObject, TKvDataSerializationFormatType AFormat);
  static void Deserialize(TObject* AObject, TKvDataSerializationFormatType AFormat, const TKvSerializedData& AData);
  static TKvSerializedData AsJSON(TObject* AObject);
  static TKvSerializedData AsXML(TObject* AObject, const String& ANamespace, bool AExcludeNamespaces);
};

}  // namespace Korvane
