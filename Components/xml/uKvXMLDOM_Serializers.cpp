// DOM documents and elements in the serializer registry, and the XML
// document hooks of kvcommon.
#include "uKvXMLDOMSerializers.h"

#include "uKvSysUtils_Hooks.h"
#include "uKvXMLDOM.h"
#include "uKvXMLDOMIntf.h"
#include "uKvXMLDOMVendor.h"

namespace Korvane {

namespace {

// Checks twice: the serializer must carry class type information, and the object must really be a
// T. A null AInstance also ends in EInvalidCast, since dynamic_cast of null gives null.
template <class T>
T* CheckedInstance(TKvCustomSerializer* ASerializer, void* AInstance) {
  TKvTypeInfo* t = ASerializer->InstanceTypeInfo();
  Assert(t != nullptr && t->TypeKind() == rtkClass, SKvNoTypeInfo);
  T* r = dynamic_cast<T*>(static_cast<TObject*>(AInstance));
  if (!r) throw EInvalidCast(String(u"Invalid class typecast"));
  return r;
}

// The element's document decides; a detached element is UTF-8.
Word ElementCodePage(TKvDOMElement* AElement) {
  TKvDOMDocument* d = AElement->Document();
  return d ? d->CodePage() : Word(CP_UTF8);
}

TIntf<IInterface> CreateXMLDoc(const String& AXML) {
  TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(AXML));
  return TIntf<IInterface>(d);
}

// An object that is not a DOM document raises EInvalidCast, while a path that finds no element
// gives an unassigned Variant. Callers can thus tell a wrong argument from a missing value.
Variant GetXMLDocValue(IInterface* ADoc, const String& APath) {
  TIntf<IKvDOMDocument> d = KvQueryIntf<IKvDOMDocument>(ADoc);
  if (!d) throw EInvalidCast(String(u"Invalid class typecast"));
  // Local names without regard to case, whatever the document's settings.
  TIntf<IKvDOMElement> e = d->SelectSingleElement(APath, {soCaseInsensitive, soLocalName});
  if (!e) return Variant::Unassigned();
  return e->GetAsVariant();
}

}  // namespace

void TKvXMLDocSerializer::Serialize(TStream* AStream) {
  CheckedInstance<TKvDOMDocument>(this, FInstancePtr)->SaveToStream(AStream, false, false);
}

// Whatever type information comes in is replaced by that of TKvDOMDocument, the class actually
// created.
TObject* TKvXMLDocDeserializer::CreateInstance(TKvTypeInfo*& ATypeInfo) {
  TKvDOMDocument* d = TKvDOMDocument::Create();
  ATypeInfo = TKvTypes::GetTypeInfo(TKvDOMDocument::StaticClass());
  return d;
}

void TKvXMLDocDeserializer::Deserialize(TStream* AStream) {
  // An instance supplied beforehand is loaded into as it is; a document is created only when there
  // is none, and FValue is then set to hold it.
  if (!FInstancePtr) {
    Assert(FInstanceTypeInfo != nullptr, SKvNoTypeInfo);
    FInstancePtr = CreateInstance(FInstanceTypeInfo);
    FValue = TValue::From(static_cast<TObject*>(FInstancePtr));
  }
  CheckedInstance<TKvDOMDocument>(this, FInstancePtr)->LoadFromStream(AStream);
}

void TKvXMLDocJSONSerializer::Serialize(TStream* AStream) {
  CheckedInstance<TKvDOMDocument>(this, FInstancePtr)->SaveToJSONStream(AStream, false, false);
}

void TKvDOMElementSerializer::Serialize(TStream* AStream) {
  TKvDOMElement* e = CheckedInstance<TKvDOMElement>(this, FInstancePtr);
  e->SaveToStream(AStream, ElementCodePage(e), false);
}

TObject* TKvDOMElementDeserializer::CreateInstance(TKvTypeInfo*&) { throw Exception(String(u"Not supported")); }

void TKvDOMElementDeserializer::Deserialize(TStream* AStream) {
  // Elements can only be loaded into an existing instance. Without one, CreateInstance throws
  // here, before the stream is touched.
  if (!FInstancePtr) CreateInstance(FInstanceTypeInfo);
  TKvDOMElement* e = CheckedInstance<TKvDOMElement>(this, FInstancePtr);
  e->LoadFromStream(AStream, ElementCodePage(e));
}

// Installs the hooks and registers the serializers by format and class.
void KvXMLDOMInitialization() {
  KvXMLDOMVendorInitialization();
  SetCreateXMLDoc(CreateXMLDoc);
  SetGetXMLDocValue(GetXMLDocValue);
  const TKvSerializeFormat x = TKvSerializeFormat::XML;
  KvRegisterSerializer(x, TKvDOMDocument::StaticClass(), TKvXMLDocSerializer::StaticClass(),
                       TKvXMLDocDeserializer::StaticClass());
  // Documents are registered for writing JSON only: the deserializer is null.
  KvRegisterSerializer(TKvSerializeFormat::JSON, TKvDOMDocument::StaticClass(), TKvXMLDocJSONSerializer::StaticClass(),
                       nullptr);
  // Elements are registered for XML alone, in both directions.
  KvRegisterSerializer(x, TKvDOMElement::StaticClass(), TKvDOMElementSerializer::StaticClass(),
                       TKvDOMElementDeserializer::StaticClass());
}

// The hooks point into this library: emptied so nothing calls it once gone.
void KvXMLDOMFinalization() {
  KvXMLDOMVendorFinalization();
  SetCreateXMLDoc(nullptr);
  SetGetXMLDocValue(nullptr);
}

} // namespace Korvane
