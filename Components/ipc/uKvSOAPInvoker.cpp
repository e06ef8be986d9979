// The SOAP invoker and its envelope reader.
#include "uKvSOAPInvoker.h"

#include "uKvNetEncoding.h"
#include "uKvTypes.h"
#include "uKvXMLUtils.h"

namespace Korvane {

bool KvIsSOAPEnvelopeNamespace(const String& AURI) {
  const String u = AURI.ends_with(u'/') ? AURI : AURI + u'/';
  if (u.find(u"/schemas.xmlsoap.org/soap/envelope/") != String::npos) return true;
  return u.find(u"/www.w3.org/") != String::npos && u.find(u"/soap-envelope/") != String::npos;
}

namespace {

struct TFreeOnExit {
  TObject* Obj;
  ~TFreeOnExit() {
    if (Obj) Obj->Free();
  }
};

bool IsWhitespace(const String& AText) {
  for (Char c : AText)
    if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') return false;
  return true;
}

bool IsSimpleArgumentKind(TTypeKind AKind) {
  switch (AKind) {
    case tkInteger:
    case tkChar:
    case tkEnumeration:
    case tkFloat:
    case tkString:
    case tkSet:
    case tkWChar:
    case tkLString:
    case tkWString:
    case tkUString:
    case tkVariant:
    case tkInt64:
      return true;
    default:
      return false;
  }
}

bool IsTValue(const TValue& AValue) {
  return AValue.Kind() == tkRecord && AValue.TypeInfo() == TypeInfo<TValue>();
}

}  // namespace

// ---------------------------------------------------------------------------
// TKvSOAPDeserializer

TKvSOAPDeserializer::TKvSOAPDeserializer(TKvSOAPInvoker* AInvoker) : TKvSOAPDeserializer(AInvoker, false) {}

TKvSOAPDeserializer::TKvSOAPDeserializer(TKvInvoker* AInvoker, bool ABare)
    : TKvXMLDeserializer(nullptr, PTypeInfo(nullptr)), FInvoker(AInvoker), FBare(ABare) {
  SetAutoDestroy(false);
  // The children ask for it through their parents.
  SetParam(SKvPlainObjectsOnly, u"true");
  if (FBare) FElmType = elmMethodName;
}

void TKvSOAPDeserializer::DeserializeEnvelope(TStream* AStream) {
  SetStream(AStream);
  FFailure = nullptr;
  try {
    DoDeserialize();
  } catch (...) {
    // The handler's own exception, not the reader's report of it.
    if (FFailure) std::rethrow_exception(FFailure);
    throw;
  }
  StoreArray();
}

void TKvSOAPDeserializer::CheckElement(const String& AExpected, const String& ANamespaceURI,
                                       const String& ALocalName) {
  if (!KvIsSOAPEnvelopeNamespace(ANamespaceURI)) throw Exception(SKvSOAPBadNamespace);
  if (!SameText(ALocalName, AExpected)) throw Exception(Korvane::Format(SKvSOAPElementMismatch, {AExpected, ALocalName}));
}

TKvDeserializer* TKvSOAPDeserializer::StartChild(const String& AName, void* AData, TKvTypeInfo* ATypeInfo) {
  // The child starts at this element; its end hands the events back.
  FLevel = 1;
  return CreateChildDeserializer(AName, AData, ATypeInfo, nullptr);
}

void TKvSOAPDeserializer::StartHeader(const String& ANamespaceURI, const String& ALocalName,
                                      IKvSAXAttributes* AAttributes) {
  TObject* h = FInvoker->MethodHeader();
  TKvTypeInfo* t = TKvTypes::GetTypeInfo(h->ClassType());
  // A client that follows the WSDL sends the header class's element, whose
  // children are the fields.
  if (SameText(ALocalName, t->SchemaName()) || SameText(ALocalName, h->ClassName())) {
    StartChild(ALocalName, h, t);
    return;
  }
  // Otherwise the fields stand straight in the Header element: the child
  // reads from the Header on, this element being its first field.
  auto* c = dynamic_cast<TKvXMLDeserializer*>(StartChild(u"Header", h, t));
  if (c) c->StartElement(ANamespaceURI, ALocalName, ALocalName, AAttributes);
}

void TKvSOAPDeserializer::StoreArray() {
  if (FArrayIndex < 0) return;
  FInvoker->SetArgument(FArrayIndex, FMemberValue);
  FArrayIndex = -1;
  FMemberValue = TValue();
  FMemberTypeInfo = nullptr;
}

void TKvSOAPDeserializer::StartElement(const String& ANamespaceURI, const String& ALocalName, const String&,
                                       IKvSAXAttributes* AAttributes) {
  try {
    StartElementOf(ANamespaceURI, ALocalName, AAttributes);
  } catch (...) {
    FFailure = std::current_exception();
    throw;
  }
}

void TKvSOAPDeserializer::StartElementOf(const String& ANamespaceURI, const String& ALocalName,
                                         IKvSAXAttributes* AAttributes) {
  StoreArray();
  switch (FElmType) {
    case elmUnknown:
      CheckElement(u"Envelope", ANamespaceURI, ALocalName);
      FElmType = elmEnvelope;
      return;
    case elmEnvelope:
      if (SameText(ALocalName, u"Header")) {
        TObject* h = FInvoker->MethodHeader();
        if (!h) throw Exception(SKvSOAPNoHeaderWanted);
        FElmType = elmHeader;
        FHeaderOpen = true;
        return;
      }
      CheckElement(u"Body", ANamespaceURI, ALocalName);
      FElmType = elmBody;
      return;
    case elmHeader:
      if (FHeaderOpen && !(SameText(ALocalName, u"Body") && KvIsSOAPEnvelopeNamespace(ANamespaceURI))) {
        FHeaderOpen = false;
        StartHeader(ANamespaceURI, ALocalName, AAttributes);
        return;
      }
      FHeaderOpen = false;
      CheckElement(u"Body", ANamespaceURI, ALocalName);
      FElmType = elmBody;
      return;
    case elmBody: {
      const String LQualified = FInvoker->ModuleName() + u"_" + FInvoker->MethodOrPropertyName();
      if (!SameText(ALocalName, FInvoker->MethodOrPropertyName()) && !SameText(ALocalName, LQualified))
        throw Exception(Korvane::Format(SKvSOAPElementMismatch, {LQualified, ALocalName}));
      FElmType = elmMethodName;
      return;
    }
    case elmMethodName:
    case elmArgument:
      StartArgument(ALocalName, AAttributes);
      return;
  }
}

void TKvSOAPDeserializer::StartArgument(const String& ALocalName, IKvSAXAttributes* AAttributes) {
  if (FBare) {
    Integer LIdx;
    if (!FInvoker->FindArgument(ALocalName, LIdx)) return;
  }
  if (!FInvoker->FindArgument(ALocalName, FArgIndex)) throw Exception(Korvane::Format(SKvSOAPNoSuchArgument, {ALocalName}));
  FArgName = ALocalName;
  FText.clear();
  FHasText = false;
  TValue& LArg = FInvoker->ArgumentRef(FArgIndex);
  const TTypeKind k = LArg.Kind();
  if (IsSimpleArgumentKind(k)) {
    FElmType = elmArgument;
    return;
  }
  if (k == tkClass) {
    TObject* o = LArg.AsObject();
    if (!o) throw Exception(Korvane::Format(SKvSOAPUnsupportedArgument, {ALocalName}));
    StartChild(ALocalName, o, TKvTypes::GetTypeInfo(o->ClassType()));
    return;
  }
  if (IsTValue(LArg)) {
    String LTypeName;
    if (AAttributes)
      for (Integer i = 0; i < AAttributes->Count(); ++i)
        if (AAttributes->GetLocalName(i) == u"type" && SameText(AAttributes->GetURI(i), KvXMLSchemaInstanceNS)) {
          LTypeName = AAttributes->GetValue(i);
          if (const size_t p = LTypeName.rfind(u':'); p != String::npos) LTypeName.erase(0, p + 1);
          break;
        }
    TKvTypeInfo* t = LTypeName.empty() ? nullptr : TKvTypes::GetTypeInfo(LTypeName, tntSchemaName, true);
    if (t && !t->IsSimpleTypeKind()) {
      // Only what an application registered, and could make as a plain
      // object, is made for a client.
      const TRttiType* rt = t->RttiInfo();
      TClass c = rt && rt->TypeKind() == tkClass ? rt->AsInstance()->MetaclassType() : nullptr;
      const TRttiMethod* LCreate = c ? rt->GetMethod(u"Create") : nullptr;
      if (!c || GetClass(c->ClassName()) != c || c->InheritsFrom(TComponent::StaticClass()) ||
          (LCreate && !LCreate->GetParameters().empty()))
        throw Exception(Korvane::Format(SKvSOAPUnsupportedArgument, {ALocalName}));
      TObject* o = c->CreateInstance();
      if (!o) throw Exception(Korvane::Format(SKvSOAPUnsupportedArgument, {ALocalName}));
      if (auto* ko = dynamic_cast<TKvObject*>(o)) ko->SetAutoDestroy(false);
      FInvoker->CreatedObjects()->Add(o);
      LArg = TValue::From(TValue::Make(&o, rt));
      StartChild(ALocalName, o, t);
      return;
    }
    LArg = TValue::From(TValue::From(String()));
    FElmType = elmArgument;
    return;
  }
  if (k == tkRecord || k == tkMRecord) {
    StartChild(ALocalName, LArg.GetReferenceToRawData(), TKvTypes::GetTypeInfo(LArg.TypeInfo()));
    return;
  }
  if (k == tkArray || k == tkDynArray) {
    // The child fills the working copy, which goes back when the element ends.
    FMemberTypeInfo = TKvTypes::GetTypeInfo(LArg.TypeInfo());
    FMemberValue = LArg;
    FArrayIndex = FArgIndex;
    StartChild(ALocalName, FMemberValue.GetReferenceToRawData(), FMemberTypeInfo);
    return;
  }
  throw Exception(Korvane::Format(SKvSOAPUnsupportedArgument, {ALocalName}));
}

void TKvSOAPDeserializer::Characters(const String& AText) {
  if (FElmType != elmArgument) {
    // The layout between the elements of an indented envelope.
    if (FBare || IsWhitespace(AText)) return;
    FFailure = std::make_exception_ptr(Exception(SKvSOAPBadNamespace));
    std::rethrow_exception(FFailure);
  }
  FText += AText;
  FHasText = true;
}

void TKvSOAPDeserializer::StartDTD() {
  if (FBare) return;
  // Raised before the internal subset is read: a client's entity
  // declarations are never looked at.
  FFailure = std::make_exception_ptr(Exception(SKvSOAPBadNamespace));
  std::rethrow_exception(FFailure);
}

void TKvSOAPDeserializer::ConvertText() {
  if (!FHasText) return;
  TValue& LArg = FInvoker->ArgumentRef(FArgIndex);
  if (IsTValue(LArg)) {
    LArg = TValue::From(TValue::From(FText));
    return;
  }
  const TRttiType* t = LArg.TypeInfo();
  TKvTypeInfo* LReg = TKvTypes::GetTypeInfo(t);
  switch (LArg.Kind()) {
    case tkInteger:
    case tkChar:
    case tkFloat:
    case tkString:
    case tkWChar:
    case tkLString:
    case tkWString:
    case tkUString:
    case tkVariant:
    case tkInt64: {
      TValue v = KvXMLToValue(FText, LReg);
      // Stored as the parameter's own type.
      TValue LTyped;
      LArg = v.TypeInfo() == t ? v : (v.TryCast(t, LTyped) ? LTyped : v);
      return;
    }
    case tkEnumeration:
      if (LReg && LReg->TypeKind() == rtkBoolean) {
        LArg = TValue::FromOrdinal(t, KvXMLToBool(FText) ? 1 : 0);
        return;
      } else {
        const String LName = KvXMLToStr(FText);
        const Int64 LOrd = static_cast<const TRttiEnumerationType*>(t)->GetEnumValue(LName);
        if (LOrd < 0) throw Exception(Korvane::Format(SKvSOAPNoEnumValue, {FText}));
        LArg = TValue::FromOrdinal(t, LOrd);
        return;
      }
    default:
      throw Exception(Korvane::Format(SKvValueNotSupported, {FText, TypeKindName(LArg.Kind())}));
  }
}

void TKvSOAPDeserializer::EndElement(const String&, const String&, const String&) {
  StoreArray();
  if (FElmType != elmArgument) return;
  FElmType = elmMethodName;
  try {
    ConvertText();
  } catch (...) {
    FFailure = std::current_exception();
    throw;
  }
  FHasText = false;
  FText.clear();
}

// ---------------------------------------------------------------------------
// TKvSOAPInvoker

void TKvSOAPInvoker::Initialize(const String& AMethodName, TKvStringStream* ARequest, TKvDOMElement* AResponseElm) {
  FResponseElm = AResponseElm;
  TKvInvoker::Initialize(AMethodName, nullptr, nullptr, nullptr, false);
  if (!FMethod || !ARequest || ARequest->Position() >= ARequest->Size()) return;
  auto* LReader = New<TKvSOAPDeserializer>(this);
  TFreeOnExit LFree{LReader};
  LReader->DeserializeEnvelope(ARequest);
}

namespace {

String DecodeUtf8(const RawByteString& AText) { return Utf8ToString(std::string_view(AText.data(), AText.size())); }

String SerializeObject(const TValue& AValue, bool AExcludeRoot) {
  TKvSerializer* s = KvCreateSerializer(TKvSerializeFormat::XML, AValue);
  TFreeOnExit LFree{s};
  s->SetParam(u"excludenamespaces", u"true");
  s->SetParam(u"excluderoot", AExcludeRoot ? u"true" : u"false");
  return DecodeUtf8(s->Serialize());
}

}  // namespace

void TKvSOAPInvoker::WriteValue(TKvDOMElement* AElement, const TValue& AValue) {
  switch (AValue.Kind()) {
    case tkInteger: {
      // A Cardinal above the Integer range keeps its value.
      const Int64 v = AValue.AsInt64();
      AElement->SetNodeValue(v == Int64(Integer(v)) ? KvIntToXML(Integer(v)) : KvInt64ToXML(v));
      return;
    }
    case tkInt64:
      AElement->SetNodeValue(KvInt64ToXML(AValue.AsInt64()));
      return;
    case tkFloat:
      AElement->SetNodeValue(KvDoubleToXML(double(AValue.AsExtended())));
      return;
    case tkEnumeration:
      if (SameText(AValue.TypeInfo()->Name(), u"Boolean")) {
        AElement->SetNodeValue(KvBoolToXML(AValue.AsOrdinal() != 0));
        return;
      }
      AElement->SetNodeValue(AValue.ToString());
      return;
    case tkVariant:
      AElement->SetNodeValue(AValue.ToString());
      return;
    case tkString:
    case tkWChar:
    case tkLString:
    case tkWString:
    case tkUString: {
      const bool LXML = AValue.TypeInfo() == KvXMLStringTypeInfo() ||
                        (FMethod && FMethod->ReturnType() == KvXMLStringTypeInfo());
      if (LXML)
        AElement->SetInnerXML(AValue.AsString());
      else
        AElement->SetNodeValue(AValue.AsString());
      return;
    }
    case tkClass: {
      TObject* o = AValue.AsObject();
      if (!o) return;
      if (auto* st = dynamic_cast<TStream*>(o)) {
        st->SetPosition(0);
        const Int64 LSize = st->Size();
        std::string LBytes(size_t(LSize > 0 ? LSize : 0), '\0');
        if (LSize > 0) st->ReadBuffer(LBytes.data(), LSize);
        AElement->SetNodeValue(
            TKvNetEncoding::GetBase64ExEncoding()->EncodeBytesToString(LBytes.data(), Integer(LBytes.size())));
        return;
      }
      AElement->SetInnerXML(SerializeObject(AValue, true));
      return;
    }
    case tkRecord:
    case tkMRecord:
      AElement->SetInnerXML(SerializeObject(AValue, true));
      return;
    case tkInterface: {
      IInterface* i = AValue.AsInterface();
      if (TIntf<IKvSerializable> s = KvQueryIntf<IKvSerializable>(i)) {
        TStringList* LParams = New<TStringList>();
        TFreeOnExit LFree{LParams};
        LParams->Add(u"excludenamespaces=true");
        LParams->Add(u"excluderoot=false");
        AElement->SetInnerXML(DecodeUtf8(s->Serialize(TKvSerializeFormat::XML, LParams)));
        return;
      }
      if (TIntf<IKvObject> ko = KvQueryIntf<IKvObject>(i)) {
        TObject* o = ko->Implementor();
        AElement->SetInnerXML(SerializeObject(TValue::Make(&o, TRttiContext().GetType(o->ClassType())), false));
        return;
      }
      throw Exception(SKvSOAPOnlySerializable);
    }
    case tkDynArray:
      throw Exception(SKvSOAPNoDynArray);
    default:
      throw Exception(Korvane::Format(SKvSOAPBadResultType, {TypeKindName(AValue.Kind())}));
  }
}

TValue TKvSOAPInvoker::_Invoke() {
  TValue r = TKvInvoker::_Invoke();
  try {
    if (!r.IsEmpty()) WriteValue(FResponseElm->AddElement(FMethodOrPropertyName + u"Result"), r);
    for (const auto& [LIdx, LParam] : FOutputParams)  // a map: ascending index
      WriteValue(FResponseElm->AddElement(LParam->Name()), FArgs[size_t(LIdx)]);
  } catch (...) {
    // A result that cannot be written is still the invoker's to free.
    AdoptResult(r);
    throw;
  }
  return r;
}

}  // namespace Korvane
