// The JSON back end of the serializer framework: compact JSON text for the
// walk's events, and the deserializers that fill an instance from the events
// of the JSON (or form-encoded) reader. The unit's registrations bind the
// classes to their types for the JSON format.
#pragma once

#include <vector>

#include "uKvJSON.h"
#include "uKvSerializer.h"

namespace Korvane {

inline constexpr char16_t SKvJSONBasicTypeNotRoot[] =
    u"Basic types are only allowed on the Root level (For serialing basic values)";
inline constexpr char16_t SKvJSONArrayNeedsChild[] = u"JSON Arrays must be serialized by a ChildSerializer!";
inline constexpr char16_t SKvJSONObjectNeedsChild[] = u"JSON Ojbects must be serialized by a ChildSerializer!";
inline constexpr char16_t SKvJSONUnsupportedTypeKind[] = u"Unsupported TypeKind detected!";
inline constexpr char16_t SKvJSONNotAnXsType[] = u"The type is not an XsType!";
inline constexpr char16_t SKvJSONRecordNotNillable[] =
    u"Records are not nillable! Use \"{}\" if you want to use empty records instead of \"Null\".";
inline constexpr char16_t SKvJSONRecordStart[] = u"Record/Object data must start with \"{\".";
inline constexpr char16_t SKvJSONEnumMember[] =
    u"\"The JSON Enum Deserializer expected \"asString\" or \"asInt\", but the member \"%s\" was deserialized "
    u"instead!";
inline constexpr char16_t SKvJSONNoTValue[] = u"Failed to convert \"%s\" into a TValue!\r\nThe type %s is not supported.";
inline constexpr char16_t SKvJSONNestedArray[] = u"An array directly inside an array cannot be deserialized!";

// ---------------------------------------------------------------------------
// Writing

class TKvJSONSerializer : public TKvSerializer {
 public:
  KV_CLASS(TKvJSONSerializer, TKvSerializer, u"uKvJSONSerializer")
  using TKvSerializer::TKvSerializer;
  TKvSerializeFormat Format() const override { return TKvSerializeFormat::JSON; }
  void SerializeStartType(const String& AMemberName, TKvTypeInfo* ATypeInfo, Integer AIdx) override;
  void SerializeEndType(const String& AMemberName, TKvTypeInfo* ATypeInfo, Integer AIdx) override;
  void SerializeName(const String& AMemberName, TKvSerializerMemberType AMemberType, TKvTypeKind AOwnerKind,
                     TKvTypeKind ATypeKind) override;
  void SerializeValue(const String& AMemberName, TKvTypeInfo* AMemberTypeInfo, const TValue& AValue, Integer AIdx,
                      const TKvAttributes& AAttribs) override;

 protected:
  bool Reusable() const override { return ClassType() == TKvJSONSerializer::StaticClass(); }
  void ResetFor(void* AData, TKvTypeInfo* ATypeInfo) override;
  String FPrefix;

 private:
  bool InRecordInterface(TKvTypeInfo* ATypeInfo) const;
  // The text as JSON string content (escaped only where it must be).
  void WriteEscaped(const String& AText);
  void WriteEnumObject(TKvTypeInfo* ATypeInfo, const TValue& AValue);
  void WriteDate(TKvTypeInfo* ATypeInfo, const TValue& AValue, const TKvAttributes& AAttribs);
};

class TKvJSONStreamSerializer : public TKvJSONSerializer {
 public:
  KV_CLASS(TKvJSONStreamSerializer, TKvJSONSerializer, u"uKvJSONSerializer")
  using TKvJSONSerializer::TKvJSONSerializer;
  void DoSerialize(TKvSerializer* ASerializer, const String& AName, const String& APath) override;
  void SerializeEndType(const String& AMemberName, TKvTypeInfo* ATypeInfo, Integer AIdx) override;
};

class TKvJSONStringsSerializer : public TKvJSONSerializer {
 public:
  KV_CLASS(TKvJSONStringsSerializer, TKvJSONSerializer, u"uKvJSONSerializer")
  using TKvJSONSerializer::TKvJSONSerializer;
  void DoSerialize(TKvSerializer* ASerializer, const String& AName, const String& APath) override;
};

class TKvJSONComponentSerializer : public TKvJSONSerializer {
 public:
  KV_CLASS(TKvJSONComponentSerializer, TKvJSONSerializer, u"uKvJSONSerializer")
  using TKvJSONSerializer::TKvJSONSerializer;
  void DoSerialize(TKvSerializer* ASerializer, const String& AName, const String& APath) override;
};

class TKvJSONDocSerializer : public TKvJSONSerializer {
 public:
  KV_CLASS(TKvJSONDocSerializer, TKvJSONSerializer, u"uKvJSONSerializer")
  using TKvJSONSerializer::Serialize;
  using TKvJSONSerializer::TKvJSONSerializer;
  void Serialize(TStream* AStream) override;
  // A member's value is the document's own JSON text.
  void SerializeStartType(const String& AMemberName, TKvTypeInfo* ATypeInfo, Integer AIdx) override;
  void SerializeEndType(const String& AMemberName, TKvTypeInfo* ATypeInfo, Integer AIdx) override;
  void DoSerialize(TKvSerializer* ASerializer, const String& AName, const String& APath) override;
};

// The nullable XML-schema value records, written as plain JSON values.
class TKvJSONXsSerializer : public TKvJSONSerializer {
 public:
  KV_CLASS(TKvJSONXsSerializer, TKvJSONSerializer, u"uKvJSONSerializer")
  using TKvJSONSerializer::TKvJSONSerializer;
  void SerializeStartType(const String&, TKvTypeInfo*, Integer) override {}
  void SerializeEndType(const String&, TKvTypeInfo*, Integer) override {}
  void SerializeValue(const String& AMemberName, TKvTypeInfo* AMemberTypeInfo, const TValue& AValue, Integer AIdx,
                      const TKvAttributes& AAttribs) override;
};

// ---------------------------------------------------------------------------
// Reading

class TKvJSONEventRouter;

// Each deserializer reads one value; a child takes the reader's events from
// its creation until its value ends, then hands them back to its parent.
class TKvJSONDeserializer : public TKvDeserializer {
 public:
  KV_CLASS(TKvJSONDeserializer, TKvDeserializer, u"uKvJSONSerializer")
  using TKvDeserializer::TKvDeserializer;
  ~TKvJSONDeserializer() override;
  TKvSerializeFormat Format() const override { return TKvSerializeFormat::JSON; }

  void SetParent(TKvCustomSerializer* AParent) override;
  String ReadClassName(TKvTextParser* AParser) override;
  bool ReadClassName(String& AClassName) override;
  void DoDeserialize() override;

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

  // The reader's events.
  virtual void StartObject();
  virtual void StartMember(const KvJSONString& AName);
  virtual void StartArray();
  virtual void Value(TKvJSONDataType AType, const KvJSONString& AValue);
  virtual void EndArray();
  virtual void EndMember() {}
  virtual void EndObject();
  virtual TKvJSONReader* CreateJSONReader();

  const String& MemberName() const { return FMemberName; }
  TKvJSONEventRouter* Router() const { return FRouter; }

 protected:
  bool Skipping() const { return FDisabledCnt > 0; }
  // Counts a nested container while skipping; true when it was one.
  bool SkipStart();
  // Counts a container end while skipping; true when it was one.
  bool SkipEnd();
  void StartSkip(bool AHandBackAfter);
  // The value this deserializer reads has ended: the events go back to the
  // parent. Nothing may touch this object afterwards within the event.
  void HandBack();
  void EndChild();
  bool IsRootWorker() const;
  bool IsFormReader() const;
  // The text of a string value as JSON text to read again.
  String NestedText(TKvJSONDataType AType, const KvJSONString& AValue) const;
  TKvJSONDeserializer* JSONParent() const {
    return FParent && FParent->InheritsFrom(TKvJSONDeserializer::StaticClass())
               ? static_cast<TKvJSONDeserializer*>(FParent)
               : nullptr;
  }

  TKvDeserializer* TakeSpareChild(TKvDeserializerClass AClass, void* AData, TKvTypeInfo* ATypeInfo) override;

  TKvJSONEventRouter* FRouter = nullptr;
  TKvCanDeserialize FCanDeserialize = desNo;
  String FMemberName;
  String FNameArg;
  String FDataType;
  String FNamespace;
  Integer FDisabledCnt = 0;
  bool FHandBackAfterSkip = false;
  // The own object or array has begun.
  bool FOpened = false;
  // An object given an array: its helper takes each element object.
  bool FItemsByHelper = false;
  // An element object whose class its first member "className" names: the
  // element is made once that member is read (no look-ahead in the text).
  enum TPendingElement : uint8_t { peNone,
                                   peStart,
                                   peClassValue };
  TPendingElement FPending = peNone;
  bool FPendingByHelper = false;
  bool FClassKnown = false;
  String FKnownClass;

 private:
  friend class TKvJSONEventRouter;
  // Makes the pending element of the class named (or of none); answers the
  // child that takes its events, or nil.
  TKvJSONDeserializer* ResolvePending(const String& AClassName);
  // A child that handed its events back is kept by its parent for the next
  // value (plain JSON deserializers only); false: it is to be freed.
  bool KeepIn(TKvJSONDeserializer* AParent);
  TKvJSONDeserializer* FSpare = nullptr;
  void StorePartial();
  void ReadWholeValue(TKvJSONDataType AType, const KvJSONString& AValue);
  void ArrayValue(TKvJSONDataType AType, const KvJSONString& AValue);
  void StartHelperItem();
};

class TKvJSONEnumDeserializer : public TKvJSONDeserializer {
 public:
  KV_CLASS(TKvJSONEnumDeserializer, TKvJSONDeserializer, u"uKvJSONSerializer")
  using TKvJSONDeserializer::TKvJSONDeserializer;
  void DeserializeStartType() override;
  void StartObject() override;
  void StartArray() override;
  void StartMember(const KvJSONString& AName) override;
  void Value(TKvJSONDataType AType, const KvJSONString& AValue) override;
  void EndArray() override;
  void EndObject() override;
};

class TKvJSONStreamDeserializer : public TKvJSONDeserializer {
 public:
  KV_CLASS(TKvJSONStreamDeserializer, TKvJSONDeserializer, u"uKvJSONSerializer")
  using TKvJSONDeserializer::TKvJSONDeserializer;
  TKvCanDeserialize CanDeserialize(String& ANamespace, String& AName, String& AQualifiedTypeName,
                                   bool ARaiseIfNo) override;
  void Value(TKvJSONDataType AType, const KvJSONString& AValue) override;

 private:
  void Decode(const String& AText);
};

class TKvJSONXsDeserializer : public TKvJSONDeserializer {
 public:
  KV_CLASS(TKvJSONXsDeserializer, TKvJSONDeserializer, u"uKvJSONSerializer")
  using TKvJSONDeserializer::TKvJSONDeserializer;
  TKvCanDeserialize CanDeserialize(String& ANamespace, String& AName, String& AQualifiedTypeName,
                                   bool ARaiseIfNo) override;
  void StartObject() override;
  void StartArray() override;
  void StartMember(const KvJSONString& AName) override;
  void Value(TKvJSONDataType AType, const KvJSONString& AValue) override;
  void EndArray() override;
  void EndObject() override;

 private:
  void EndXs();
  // The duration object's members.
  bool FNegative = false;
  Integer FMonths = 0;
  Extended FSeconds = 0;
};

class TKvJSONStringsDeserializer : public TKvJSONDeserializer {
 public:
  KV_CLASS(TKvJSONStringsDeserializer, TKvJSONDeserializer, u"uKvJSONSerializer")
  using TKvJSONDeserializer::TKvJSONDeserializer;
  void SetParent(TKvCustomSerializer* AParent) override;
  TKvCanDeserialize CanDeserialize(String& ANamespace, String& AName, String& AQualifiedTypeName,
                                   bool ARaiseIfNo) override;
  void StartArray() override;
  void Value(TKvJSONDataType AType, const KvJSONString& AValue) override;
  void EndArray() override;

 private:
  bool FInItems = false;
};

class TKvJSONComponentDeserializer : public TKvJSONDeserializer {
 public:
  KV_CLASS(TKvJSONComponentDeserializer, TKvJSONDeserializer, u"uKvJSONSerializer")
  using TKvJSONDeserializer::TKvJSONDeserializer;
};

// TValue members: a simple value as its own kind, an object by its
// "className" (record, class, enumeration or set).
class TKvJSONValueDeserializer : public TKvJSONDeserializer {
 public:
  KV_CLASS(TKvJSONValueDeserializer, TKvJSONDeserializer, u"uKvJSONSerializer")
  using TKvJSONDeserializer::TKvJSONDeserializer;
  TKvCanDeserialize CanDeserialize(String&, String&, String&, bool) override { return desNo; }
  void StartObject() override;
  void StartMember(const KvJSONString& AName) override;
  void StartArray() override;
  void Value(TKvJSONDataType AType, const KvJSONString& AValue) override;
  void EndArray() override;
  void EndObject() override;

 protected:
  // The value was a plain one (no container).
  virtual void SimpleValue(TKvJSONDataType AType, const KvJSONString& AValue);
  // The value's container has ended; FText holds it.
  virtual void Finish(bool AWasObject);

  // The value's text as it came, rebuilt from the events.
  String FText;

 private:
  void Separate();
  void Close(Char AChar);
  TValue& Target() { return *static_cast<TValue*>(FInstancePtr); }

  std::vector<bool> FFirst;
  bool FAfterName = false;
};

// A JSON document: at the root the whole input is loaded; as a member the
// member's value, as its text, replaces the document's content.
class TKvJSONDocDeserializer : public TKvJSONValueDeserializer {
 public:
  KV_CLASS(TKvJSONDocDeserializer, TKvJSONValueDeserializer, u"uKvJSONSerializer")
  using TKvJSONDeserializer::Deserialize;
  using TKvJSONValueDeserializer::TKvJSONValueDeserializer;
  TObject* CreateInstance(TKvTypeInfo*& ATypeInfo) override;
  void Deserialize(TStream* AStream) override;

 protected:
  void SimpleValue(TKvJSONDataType AType, const KvJSONString& AValue) override;
  void Finish(bool AWasObject) override;
};

// Registers the JSON back end (done when the library loads).
void KvRegisterJSONSerializers();

}  // namespace Korvane
