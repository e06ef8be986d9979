// The XML format of the serializer framework: one line of XML without a
// declaration, values as elements typed by xsi:type, read back through the
// SAX reader.
#pragma once

#include <vector>

#include "uKvSAX.h"
#include "uKvSerializer.h"
#include "uKvSerializerText.h"

namespace Korvane {

inline constexpr char16_t SKvXMLBasicTypesOnRoot[] =
    u"Basic types are only allowed on the Root level (For serialing basic values)";
inline constexpr char16_t SKvXMLArraysByChild[] = u"XML Arrays must be serialized by a ChildSerializer!";
inline constexpr char16_t SKvXMLComplexByChild[] = u"XML ComplexTypes must be serialized by a ChildSerializer!";
inline constexpr char16_t SKvXMLNotAnXsType[] = u"The type is not an XsType!";
inline constexpr char16_t SKvXMLParserError[] = u"Line %d, column %d: %s";
inline constexpr char16_t KvXMLSchemaInstanceNS[] = u"http://www.w3.org/2001/XMLSchema-instance";
inline constexpr char16_t KvXMLSchemaNS[] = u"http://www.w3.org/2001/XMLSchema";

// "urn:" and the running program's file name without folder and extension.
String KvXMLDefaultNamespace();

class TKvXMLSerializer : public TKvSerializer {
 public:
  KV_CLASS_OUT_OF_LINE(TKvXMLSerializer, TKvSerializer)
  using TKvSerializer::TKvSerializer;

  TKvSerializeFormat Format() const override { return TKvSerializeFormat::XML; }
  // One value as this format's UTF-8 text.
  template <class T>
  static TKvSerializedData ValueToText(const T& AValue) {
    return KvValueToText<T>(TKvSerializeFormat::XML, AValue);
  }
  void SetParent(TKvCustomSerializer* AParent) override;
  void SerializeStartType(const String& AMemberName, TKvTypeInfo* ATypeInfo, Integer AIdx) override;
  void SerializeEndType(const String& AMemberName, TKvTypeInfo* ATypeInfo, Integer AIdx) override;
  void SerializeName(const String&, TKvSerializerMemberType, TKvTypeKind, TKvTypeKind) override {}
  void SerializeValue(const String& AMemberName, TKvTypeInfo* AMemberTypeInfo, const TValue& AValue, Integer AIdx,
                      const TKvAttributes& AAttribs) override;

  // "record", "object" or "array".
  virtual String GetRootElementName(TKvTypeKind AKind);
  // Whether start tags and value elements get their attributes.
  virtual bool WriteRootAttributes(const String& /*AName*/) { return true; }
  virtual bool WriteValueAttributes(const String& /*AName*/, Integer /*AIdx*/) { return true; }

 protected:
  bool FExcludeNamespaces = false;
  String FDefaultNamespace;
  String FXsiNamespace;
  String FXsiPrefix;
  String FXsdNamespace;
  String FXsdPrefix;

 private:
  void WriteTypeAttribute(TKvTypeInfo* AType);
};

// The xs value records: one element each, like a plain value.
class TKvXMLXsSerializer : public TKvXMLSerializer {
 public:
  KV_CLASS_OUT_OF_LINE(TKvXMLXsSerializer, TKvXMLSerializer)
  using TKvXMLSerializer::TKvXMLSerializer;
  void SerializeStartType(const String&, TKvTypeInfo*, Integer) override {}
  void SerializeEndType(const String&, TKvTypeInfo*, Integer) override {}
  void SerializeValue(const String& AMemberName, TKvTypeInfo* AMemberTypeInfo, const TValue& AValue, Integer AIdx,
                      const TKvAttributes& AAttribs) override;
};

// A string list as one "item" element per string.
class TKvXMLStringsSerializer : public TKvXMLSerializer {
 public:
  KV_CLASS_OUT_OF_LINE(TKvXMLStringsSerializer, TKvXMLSerializer)
  using TKvXMLSerializer::TKvXMLSerializer;
  void DoSerialize(TKvSerializer* ASerializer, const String& AName, const String& APath) override;
};

// A component: its owner's name first, then its members.
class TKvXMLComponentSerializer : public TKvXMLSerializer {
 public:
  KV_CLASS_OUT_OF_LINE(TKvXMLComponentSerializer, TKvXMLSerializer)
  using TKvXMLSerializer::TKvXMLSerializer;
  void DoSerialize(TKvSerializer* ASerializer, const String& AName, const String& APath) override;
};

class TKvXMLSAXDispatcher;

class TKvXMLDeserializer : public TKvDeserializer {
 public:
  KV_CLASS_OUT_OF_LINE(TKvXMLDeserializer, TKvDeserializer)
  using TKvDeserializer::TKvDeserializer;
  ~TKvXMLDeserializer() override;

  TKvSerializeFormat Format() const override { return TKvSerializeFormat::XML; }
  // The value of this format's text (XML text: references are decoded).
  template <class T>
  static T TextToValue(const String& AText) {
    return KvTextToValue<T>(TKvSerializeFormat::XML, AText);
  }
  void SetParent(TKvCustomSerializer* AParent) override;
  String ReadClassName(TKvTextParser* AParser) override;
  bool ReadClassName(String& AClassName) override;
  void DoDeserialize() override;
  TKvDeserializer* CreateChildDeserializerIfNeeded(const String& AName) override;
  Integer ValueToInt(const String& AValue) override;
  Int64 ValueToInt64(const String& AValue) override;
  Extended ValueToFloat(const String& AValue) override;
  String ValueToStr(const String& AValue) override;
  TDate ValueToDate(const String& AValue) override;
  TTime ValueToTime(const String& AValue) override;
  TDateTime ValueToDateTime(const String& AValue) override;
  bool ValueToBool(const String& AValue) override;
  Variant ValueToVar(const String& AValue, const String& AQualifiedTypeName) override;
  TValue ValueToVal(const String& AValue, const String& AQualifiedTypeName) override;

  virtual void StartElement(const String& ANamespaceURI, const String& ALocalName, const String& AQName,
                            IKvSAXAttributes* AAttributes);
  virtual void Characters(const String& AText);
  virtual void EndElement(const String& ANamespaceURI, const String& ALocalName, const String& AQName);
  // Markup other than elements and text: nothing here.
  virtual void Comment(const String& /*AText*/) {}
  virtual void ProcessingInstruction(const String& /*ATarget*/, const String& /*AData*/) {}
  virtual void StartCDATA() {}
  virtual void EndCDATA() {}
  // A document type declaration, before its internal subset is read.
  virtual void StartDTD() {}

  const String& ElmLocalName() const { return FLocalName; }
  const String& ElmURI() const { return FURI; }
  IKvSAXAttributes* ElmAttributes() const { return FAttribs; }

 protected:
  friend class TKvXMLSAXDispatcher;
  TKvXMLSAXDispatcher* FDispatcher = nullptr;  // shared by the root and its children
  bool FOwnsDispatcher = false;
  String FLocalName;
  String FURI;
  String FDataType;
  TKvCanDeserialize FCanDeserialize = desNo;
  Integer FLevel = -1;
  IKvSAXAttributes* FAttribs = nullptr;
  String FXMLString;
  bool FHasXMLString = false;
  bool FProcessRootChars = false;
  bool FDeserializingAttribs = false;
  // Children made while attributes were read: they get no events of their own.
  std::vector<TKvXMLDeserializer*> FOrphans;

  // Attributes of the current element read as members of ATarget.
  void ReadAttributes(TKvXMLDeserializer* ATarget, IKvSAXAttributes* AAttributes);
  void NodeValue(const String& AText);
};

class TKvXMLXsDeserializer : public TKvXMLDeserializer {
 public:
  KV_CLASS_OUT_OF_LINE(TKvXMLXsDeserializer, TKvXMLDeserializer)
  using TKvXMLDeserializer::TKvXMLDeserializer;
  TKvCanDeserialize CanDeserialize(String& ANamespace, String& AName, String& AQualifiedTypeName,
                                   bool ARaiseIfNo) override;
  void Characters(const String& AText) override;
};

class TKvXMLStringsDeserializer : public TKvXMLDeserializer {
 public:
  KV_CLASS_OUT_OF_LINE(TKvXMLStringsDeserializer, TKvXMLDeserializer)
  using TKvXMLDeserializer::TKvXMLDeserializer;
  void SetParent(TKvCustomSerializer* AParent) override;
  TKvCanDeserialize CanDeserialize(String& ANamespace, String& AName, String& AQualifiedTypeName,
                                   bool ARaiseIfNo) override;
  void StartElement(const String& ANamespaceURI, const String& ALocalName, const String& AQName,
                    IKvSAXAttributes* AAttributes) override;
  void Characters(const String& AText) override;
  void EndElement(const String& ANamespaceURI, const String& ALocalName, const String& AQName) override;

 private:
  // An item whose text has not come yet (an empty item has none).
  bool FItemOpen = false;
  bool FItemHasText = false;
};

class TKvXMLComponentDeserializer : public TKvXMLDeserializer {
 public:
  KV_CLASS_OUT_OF_LINE(TKvXMLComponentDeserializer, TKvXMLDeserializer)
  using TKvXMLDeserializer::TKvXMLDeserializer;
};

class TKvXMLValueDeserializer : public TKvXMLDeserializer {
 public:
  KV_CLASS_OUT_OF_LINE(TKvXMLValueDeserializer, TKvXMLDeserializer)
  using TKvXMLDeserializer::TKvXMLDeserializer;
  void Characters(const String& AText) override;
};

// The registrations of the XML back end (the library's initialization).
void KvXMLSerializerInitialization();

}  // namespace Korvane
