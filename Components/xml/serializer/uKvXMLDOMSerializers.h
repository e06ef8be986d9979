// Serializers that write a DOM document or element held in a serialized
// object as its own XML (or JSON) text, and the DOM's load-time
// registrations.
#pragma once

#include "uKvJSONSerializer.h"
#include "uKvXMLSerializer.h"

namespace Korvane {

// As a member of a serialized object, a document or element is written as
// its markup inside the member's element (a document without its
// declaration), and read back from the markup found there.
class TKvXMLDocSerializer : public TKvXMLSerializer {
 public:
  KV_CLASS(TKvXMLDocSerializer, TKvXMLSerializer, u"uKvXMLDOM")
  using TKvXMLSerializer::Serialize;
  using TKvXMLSerializer::TKvXMLSerializer;
  void Serialize(TStream* AStream) override;
  void DoSerialize(TKvSerializer* ASerializer, const String& AName, const String& APath) override;
};

class TKvXMLDocDeserializer : public TKvXMLDeserializer {
 public:
  KV_CLASS(TKvXMLDocDeserializer, TKvXMLDeserializer, u"uKvXMLDOM")
  using TKvXMLDeserializer::Deserialize;
  using TKvXMLDeserializer::TKvXMLDeserializer;
  TObject* CreateInstance(TKvTypeInfo*& ATypeInfo) override;
  void Deserialize(TStream* AStream) override;
  void StartElement(const String& ANamespaceURI, const String& ALocalName, const String& AQName,
                    IKvSAXAttributes* AAttributes) override;
  void Characters(const String& AText) override;
  void EndElement(const String& ANamespaceURI, const String& ALocalName, const String& AQName) override;
  void Comment(const String& AText) override;
  void ProcessingInstruction(const String& ATarget, const String& AData) override;
  void StartCDATA() override;
  void EndCDATA() override;
};

class TKvXMLDocJSONSerializer : public TKvJSONSerializer {
 public:
  KV_CLASS(TKvXMLDocJSONSerializer, TKvJSONSerializer, u"uKvXMLDOM")
  using TKvJSONSerializer::Serialize;
  using TKvJSONSerializer::TKvJSONSerializer;
  void Serialize(TStream* AStream) override;
  // A member's value is the document's own JSON object.
  void SerializeStartType(const String& AMemberName, TKvTypeInfo* ATypeInfo, Integer AIdx) override;
  void SerializeEndType(const String& AMemberName, TKvTypeInfo* ATypeInfo, Integer AIdx) override;
  void DoSerialize(TKvSerializer* ASerializer, const String& AName, const String& APath) override;
};

class TKvDOMElementSerializer : public TKvXMLSerializer {
 public:
  KV_CLASS(TKvDOMElementSerializer, TKvXMLSerializer, u"uKvXMLDOM")
  using TKvXMLSerializer::Serialize;
  using TKvXMLSerializer::TKvXMLSerializer;
  void Serialize(TStream* AStream) override;
  void DoSerialize(TKvSerializer* ASerializer, const String& AName, const String& APath) override;
};

// An element is never created here: it must already exist. As a member, the
// element written stands for the member's element: its attributes are set
// and its content is added after the present children.
class TKvDOMElementDeserializer : public TKvXMLDeserializer {
 public:
  KV_CLASS(TKvDOMElementDeserializer, TKvXMLDeserializer, u"uKvXMLDOM")
  using TKvXMLDeserializer::Deserialize;
  using TKvXMLDeserializer::TKvXMLDeserializer;
  TObject* CreateInstance(TKvTypeInfo*& ATypeInfo) override;
  void Deserialize(TStream* AStream) override;
  void StartElement(const String& ANamespaceURI, const String& ALocalName, const String& AQName,
                    IKvSAXAttributes* AAttributes) override;
  void Characters(const String& AText) override;
  void EndElement(const String& ANamespaceURI, const String& ALocalName, const String& AQName) override;
  void Comment(const String& AText) override;
  void ProcessingInstruction(const String& ATarget, const String& AData) override;
  void StartCDATA() override;
  void EndCDATA() override;
};

// The vendor, the document hooks of kvcommon and the serializer registrations.
void KvXMLDOMInitialization();
void KvXMLDOMFinalization();

}  // namespace Korvane
