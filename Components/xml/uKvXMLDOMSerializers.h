// Serializers that write a DOM document or element held in a serialized
// object as its own XML (or JSON) text, and the DOM's load-time
// registrations.
#pragma once

#include "uKvJSONSerializer.h"
#include "uKvXMLSerializer.h"

namespace Korvane {

class TKvXMLDocSerializer : public TKvXMLSerializer {
 public:
  KV_CLASS(TKvXMLDocSerializer, TKvXMLSerializer, u"uKvXMLDOM")
  using TKvXMLSerializer::TKvXMLSerializer;
  using TKvXMLSerializer::Serialize;
  void Serialize(TStream* AStream) override;
};

class TKvXMLDocDeserializer : public TKvXMLDeserializer {
 public:
  KV_CLASS(TKvXMLDocDeserializer, TKvXMLDeserializer, u"uKvXMLDOM")
  using TKvXMLDeserializer::TKvXMLDeserializer;
  using TKvXMLDeserializer::Deserialize;
  TObject* CreateInstance(TKvTypeInfo*& ATypeInfo) override;
  void Deserialize(TStream* AStream) override;
};

class TKvXMLDocJSONSerializer : public TKvJSONSerializer {
 public:
  KV_CLASS(TKvXMLDocJSONSerializer, TKvJSONSerializer, u"uKvXMLDOM")
  using TKvJSONSerializer::TKvJSONSerializer;
  using TKvJSONSerializer::Serialize;
  void Serialize(TStream* AStream) override;
};

class TKvDOMElementSerializer : public TKvXMLSerializer {
 public:
  KV_CLASS(TKvDOMElementSerializer, TKvXMLSerializer, u"uKvXMLDOM")
  using TKvXMLSerializer::TKvXMLSerializer;
  using TKvXMLSerializer::Serialize;
  void Serialize(TStream* AStream) override;
};

// An element is never created here: it must already exist.
class TKvDOMElementDeserializer : public TKvXMLDeserializer {
 public:
  KV_CLASS(TKvDOMElementDeserializer, TKvXMLDeserializer, u"uKvXMLDOM")
  using TKvXMLDeserializer::TKvXMLDeserializer;
  using TKvXMLDeserializer::Deserialize;
  TObject* CreateInstance(TKvTypeInfo*& ATypeInfo) override;
  void Deserialize(TStream* AStream) override;
};

// The vendor, the document hooks of kvcommon and the serializer registrations.
void KvXMLDOMInitialization();
void KvXMLDOMFinalization();

} // namespace Korvane
