// Serializer helpers for objects whose published properties say nothing of
// their content: nullable simple values, object lists and dictionaries.
#pragma once

#include <vector>

#include "uKvSerializer.h"

namespace Korvane {

// One dictionary entry as written (KeyValuePair).
struct TSchemaPair {
  TValue Key;
  TValue Value;
};
void KvDescribeType(TKvTypeTag<TSchemaPair>, TRttiBuilder<TSchemaPair>& B);
// The shape of a written dictionary (ArrayOfKeysAndValues).
struct TSchemaDictionary : std::vector<TSchemaPair> {
  using std::vector<TSchemaPair>::vector;
};
void KvDescribeType(TKvTypeTag<TSchemaDictionary>, TRttiBuilder<TSchemaDictionary>& B);

class TKvSimpleTypeSerializerHelper : public TKvSerializerHelper {
 public:
  KV_CLASS(TKvSimpleTypeSerializerHelper, TKvSerializerHelper, u"uKvSerializerHelpers")
  void Serialize(TKvSerializer* ASerializer, const String& AName, TKvTypeInfo* ATypeInfo, const TValue& AValue,
                 bool& AHandled) override;
};

class TKvSimpleTypeDeserializerHelper : public TKvDeserializerHelper {
 public:
  KV_CLASS(TKvSimpleTypeDeserializerHelper, TKvDeserializerHelper, u"uKvSerializerHelpers")
  TKvCanDeserialize CanDeserialize(TKvDeserializer*, String&, String&, String&) override { return desYes; }
  void DeserializeValue(TKvDeserializer* ADeserializer, const String& ANamespace, const String& AName,
                        const String& AValue, const String& AQualifiedTypeName, bool& AHandled) override;
};

class TKvObjectListSerializerHelper : public TKvSerializerHelper {
 public:
  KV_CLASS(TKvObjectListSerializerHelper, TKvSerializerHelper, u"uKvSerializerHelpers")
  void Serialize(TKvSerializer* ASerializer, const String& AName, TKvTypeInfo* ATypeInfo, const TValue& AValue,
                 bool& AHandled) override;
};

class TKvObjectListDeserializerHelper : public TKvDeserializerHelper {
 public:
  KV_CLASS(TKvObjectListDeserializerHelper, TKvDeserializerHelper, u"uKvSerializerHelpers")
  TKvCanDeserialize CanDeserialize(TKvDeserializer* ADeserializer, String& ANamespace, String& AName,
                                   String& AQualifiedTypeName) override;
  // A nil item in its place (an owning list only, as for the other items).
  void AddNilItem(TKvDeserializer* ADeserializer);
};

class TKvDictionarySerializerHelper : public TKvSerializerHelper {
 public:
  KV_CLASS(TKvDictionarySerializerHelper, TKvSerializerHelper, u"uKvSerializerHelpers")
  void Serialize(TKvSerializer* ASerializer, const String& AName, TKvTypeInfo* ATypeInfo, const TValue& AValue,
                 bool& AHandled) override;
};

// Registers the helpers and the dictionary's schema shapes (at load).
void KvRegisterStandardSerializerHelpers();

}  // namespace Korvane
