#include "uKvSerializerHelpers.h"

#include <memory>

#include "uKvRTTI.h"
#include "uKvTypes_SimpleTypes.h"

namespace Korvane {

void KvDescribeType(TKvTypeTag<TSchemaPair>, TRttiBuilder<TSchemaPair>& B) {
  B.Name(u"uKvSerializerHelpers", u"TSchemaPair").Field<&TSchemaPair::Key>(u"Key").Field<&TSchemaPair::Value>(u"Value");
}
void KvDescribeType(TKvTypeTag<TSchemaDictionary>, TRttiBuilder<TSchemaDictionary>& B) {
  B.Name(u"uKvSerializerHelpers", u"TSchemaDictionary");
}

namespace {

TKvTypeInfo* Reg(PTypeInfo AType) { return TKvTypes::GetTypeInfo(AType); }

const TRttiType* TypeOf(TObject* AObject) { return TRttiContext().GetType(AObject->ClassType()); }

struct TChildGuard {
  TKvSerializer* S;
  ~TChildGuard() {
    if (S) S->Free();
  }
};

// The item type of a generic container: its type argument by qualified name.
TKvTypeInfo* ItemTypeOf(TObject* AList) {
  const String LName = TKvTypes::GetTypeInfo(AList->ClassType())->ShortName();
  const size_t p = LName.find(u'<');
  if (p == String::npos || LName.size() < p + 2) return Reg(TypeInfo<TObject>());
  return TKvTypes::GetTypeInfo(LName.substr(p + 1, LName.size() - p - 2), tntQualifiedName, true);
}

}  // namespace

void TKvSimpleTypeSerializerHelper::Serialize(TKvSerializer* ASerializer, const String& AName, TKvTypeInfo* ATypeInfo,
                                              const TValue& AValue, bool& AHandled) {
  AHandled = true;
  auto* o = dynamic_cast<TKvCustomSimpleType*>(AValue.IsEmpty() ? nullptr : AValue.AsObject());
  TKvTypeInfo* LSimple = o ? o->SimpleTypeInfo()
                           : TKvCustomSimpleType::SimpleTypeInfo(ATypeInfo && ATypeInfo->RttiInfo()->AsInstance()
                                                                     ? ATypeInfo->RttiInfo()->AsInstance()->MetaclassType()
                                                                     : nullptr);
  ASerializer->SerializeName(AName, smtProperty, rtkClass, LSimple ? LSimple->TypeKind() : rtkUnknown);
  // A Boolean's variant is an integer, and false (0) would count as empty:
  // a Boolean is empty only when null.
  const bool LBoolean = LSimple && LSimple->TypeKind() == rtkBoolean;
  if (!o || (LBoolean ? o->IsNull() : KvVarIsEmpty(o->AsVariant()))) {
    ASerializer->SerializeValue(AName, LSimple, TValue(), -1, TKvAttributes());
    return;
  }
  ASerializer->SerializeValue(AName, LSimple, ToType(TValue::FromVariant(o->AsVariant()), LSimple->Handle(), true), -1,
                              TKvAttributes());
}

void TKvSimpleTypeDeserializerHelper::DeserializeValue(TKvDeserializer* ADeserializer, const String&, const String&,
                                                       const String& AValue, const String&, bool& AHandled) {
  auto* o = dynamic_cast<TKvCustomSimpleType*>(static_cast<TObject*>(ADeserializer->Instance()));
  if (!o) return;
  TKvTypeInfo* LSimple = o->SimpleTypeInfo();
  TValue v;
  if (!ToType(TValue::From(ADeserializer->ValueToStr(AValue)), LSimple->Handle(), v))
    v = ADeserializer->ValueToVal(AValue, LSimple->FullName());
  o->Assign(v);
  AHandled = true;
}

void TKvObjectListSerializerHelper::Serialize(TKvSerializer* ASerializer, const String& AName, TKvTypeInfo* ATypeInfo,
                                              const TValue& AValue, bool& AHandled) {
  AHandled = true;
  const String LName = AName.empty() ? String(u"Items") : AName;
  TObject* l = AValue.IsEmpty() ? nullptr : AValue.AsObject();
  ASerializer->SerializeName(LName, smtProperty, rtkClass, rtkDynArray);
  TKvTypeInfo* LArray = ATypeInfo->VirtualType(xsdArrayOfComplexType);
  if (!l) {
    ASerializer->SerializeValue(LName, LArray, TValue(), -1, TKvAttributes());
    return;
  }
  TKvTypeInfo* LItem = ItemTypeOf(l);
  const String LItemName = LItem->SchemaName(String());
  const TRttiType* t = TypeOf(l);
  TKvSerializer* c = ASerializer->CreateChildSerializer(l, ATypeInfo);
  TChildGuard g{c};
  c->SerializeStartType(LName, LArray, -1);
  const Integer n = t->GetProperty(u"Count")->GetValue(l).AsInteger();
  const TRttiIndexedProperty* LItems = t->GetIndexedProperty(u"Items");
  for (Integer i = 0; i < n; ++i) {
    TObject* o = LItems->GetValue(l, TValue::From(i)).AsObject();
    if (o) {
      TKvTypeInfo* ot = TKvTypes::GetTypeInfo(o->ClassType());
      c->SerializeChild(LItemName, ot->SchemaName(String()), o, ot, i);
    } else {
      // A nil item: a nil element of the item type.
      c->SerializeValue(LItemName, LItem, TValue(), i, TKvAttributes());
    }
  }
  c->SerializeEndType(LName, LArray, -1);
}

TKvCanDeserialize TKvObjectListDeserializerHelper::CanDeserialize(TKvDeserializer* ADeserializer, String&,
                                                                  String& AName, String& AQualifiedTypeName) {
  auto* l = static_cast<TObject*>(ADeserializer->Instance());
  if (!l) return desNo;
  const TRttiType* t = TypeOf(l);
  const TRttiProperty* LOwns = t->GetProperty(u"OwnsObjects");
  if (!LOwns || !LOwns->GetValue(l).AsBoolean()) return desNo;
  TKvTypeInfo* it = TKvTypes::GetTypeInfo(AQualifiedTypeName, tntQualifiedName, false);
  const TRttiInstanceType* LClassType = it && it->RttiInfo() ? it->RttiInfo()->AsInstance() : nullptr;
  if (!LClassType) return desNo;
  TObject* o = LClassType->MetaclassType()->CreateInstance();
  if (!o) return desNo;
  try {
    TValArray LArgs{TValue::From(o)};
    t->GetMethod(u"Add")->Invoke(l, LArgs);
  } catch (...) {
    o->Free();
    return desNo;
  }
  ADeserializer->CreateChildDeserializer(AName, o, TKvTypes::GetTypeInfo(o->ClassType()), nullptr);
  return desYes;
}

void TKvObjectListDeserializerHelper::AddNilItem(TKvDeserializer* ADeserializer) {
  auto* l = static_cast<TObject*>(ADeserializer->Instance());
  if (!l) return;
  const TRttiType* t = TypeOf(l);
  const TRttiProperty* LOwns = t->GetProperty(u"OwnsObjects");
  if (!LOwns || !LOwns->GetValue(l).AsBoolean()) return;
  TValArray LArgs{TValue::From(static_cast<TObject*>(nullptr))};
  t->GetMethod(u"Add")->Invoke(l, LArgs);
}

void TKvDictionarySerializerHelper::Serialize(TKvSerializer* ASerializer, const String& AName, TKvTypeInfo*,
                                              const TValue& AValue, bool& AHandled) {
  AHandled = true;
  const String LName = AName.empty() ? String(u"Items") : AName;
  TObject* d = AValue.IsEmpty() ? nullptr : AValue.AsObject();
  TKvTypeInfo* LDict = Reg(TypeInfo<TSchemaDictionary>());
  ASerializer->SerializeName(LName, smtProperty, rtkClass, rtkDynArray);
  if (!d) {
    ASerializer->SerializeValue(LName, LDict, TValue(), -1, TKvAttributes());
    return;
  }
  const TRttiType* t = TypeOf(d);
  TObject* LKeys = t->GetProperty(u"Keys")->GetValue(d).AsObject();
  TObject* LValues = t->GetProperty(u"Values")->GetValue(d).AsObject();
  TValArray LNoArgs;
  const TValue LKeyArr = TypeOf(LKeys)->GetMethod(u"ToArray")->Invoke(LKeys, LNoArgs);
  const TValue LValArr = TypeOf(LValues)->GetMethod(u"ToArray")->Invoke(LValues, LNoArgs);
  const Integer n = TypeOf(LKeys)->GetProperty(u"Count")->GetValue(LKeys).AsInteger();
  TKvSerializer* c = ASerializer->CreateChildSerializer(d, TKvTypes::GetTypeInfo(d->ClassType()));
  TChildGuard g{c};
  c->SerializeStartType(LName, LDict, -1);
  TKvTypeInfo* LPairType = Reg(TypeInfo<TSchemaPair>());
  for (Integer i = 0; i < n; ++i) {
    TSchemaPair p{LKeyArr.GetArrayElement(i), LValArr.GetArrayElement(i)};
    c->SerializeChild(u"item", u"KeyAndValue", &p, LPairType, i);
  }
  c->SerializeEndType(LName, LDict, -1);
}

void KvRegisterStandardSerializerHelpers() {
  TKvTypes::RegisterTypeAlias(TypeInfo<TSchemaPair>(), std::vector<String>{u"KeyValuePair"});
  TKvTypes::RegisterTypeAlias(TypeInfo<TSchemaDictionary>(), std::vector<String>{u"ArrayOfKeysAndValues"});
  KvRegisterSerializerHelper(TKvCustomSimpleType::StaticClass(), TKvSimpleTypeSerializerHelper::StaticClass(),
                             TKvSimpleTypeDeserializerHelper::StaticClass());
  KvRegisterSerializerHelper(u"TObjectList<T>", TKvObjectListSerializerHelper::StaticClass(),
                             TKvObjectListDeserializerHelper::StaticClass());
  KvRegisterSerializerHelper(u"TObjectDictionary<T,T>", TKvDictionarySerializerHelper::StaticClass(), nullptr);
}

}  // namespace Korvane
