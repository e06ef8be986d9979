// The description builder: walks the run-time type information of each
// registered module class and writes its members, and every type they use,
// into the description document through the views.
#include <algorithm>

#include "uKvAppServer.h"
#include "uKvAppServerRtti.h"
#include "uKvSerializer.h"
#include "uKvXMLDOM.h"
#include "RtlContnrs.h"
#include "uKvXMLUtils.h"

namespace Korvane {

namespace {

const char16_t cCRLF[] = u"\r\n";

Char LowerAscii(Char c) { return c >= u'A' && c <= u'Z' ? Char(c + 32) : c; }

bool SameTextAscii(StringView A, StringView B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (LowerAscii(A[i]) != LowerAscii(B[i])) return false;
  return true;
}

bool StartsTextAscii(StringView AText, StringView APrefix) {
  return AText.size() >= APrefix.size() && SameTextAscii(AText.substr(0, APrefix.size()), APrefix);
}

String LowerAscii(const String& AText) {
  String r = AText;
  for (Char& c : r) c = LowerAscii(c);
  return r;
}

String Trimmed(StringView AText) {
  size_t b = 0, e = AText.size();
  while (b < e && AText[b] <= u' ') ++b;
  while (e > b && AText[e - 1] <= u' ') --e;
  return String(AText.substr(b, e - b));
}

// These are the framework's own bases: describing them would list the
// framework's internals rather than what a client exchanges.
bool IsNeverDescribed(const String& AName) {
  static const char16_t* const cNames[] = {
      u"TValue",        u"TComponent",         u"TDataModule",     u"TForm",
      u"TKvComponent",  u"TKvMemoryStream",    u"TKvObject",       u"TKvJSONBase",
      u"TKvSOAPResponse", u"TKvSerializableComponent", u"TKvCustomSimpleType", u"TKvDOMNode",
      u"TKvDOMObject"};
  return std::any_of(std::begin(cNames), std::end(cNames), [&](const char16_t* n) { return AName == n; });
}

// The arguments of the outermost generic argument list, split at commas
// outside angle brackets: "TDictionary<A,TList<B>>" gives A and TList<B>.
std::vector<String> GenericArguments(const String& AName) {
  std::vector<String> r;
  const size_t LOpen = AName.find(u'<');
  if (LOpen == String::npos) return r;
  Integer LDepth = 0;
  size_t LStart = LOpen + 1;
  for (size_t i = LOpen + 1; i < AName.size(); ++i) {
    const Char c = AName[i];
    if (c == u'<') {
      ++LDepth;
    } else if (c == u'>') {
      if (LDepth == 0) {
        String a = Trimmed(StringView(AName).substr(LStart, i - LStart));
        if (!a.empty()) r.push_back(a);
        return r;
      }
      --LDepth;
    } else if (c == u',' && LDepth == 0) {
      String a = Trimmed(StringView(AName).substr(LStart, i - LStart));
      if (!a.empty()) r.push_back(a);
      LStart = i + 1;
    }
  }
  return r;  // unbalanced: the arguments seen so far
}

TKvTypeInfo* Registered(const TRttiType* AType) { return AType ? TKvTypes::GetTypeInfo(AType) : nullptr; }

void DescribeKind(const TKvASRTypes& ATypes, const String& AModuleName, const TKvASRType& AView,
                  const TRttiType* AType, TKvTypeInfo* AInfo) {
  switch (AType->TypeKind()) {
    case tkEnumeration: {
      const auto* e = static_cast<const TRttiEnumerationType*>(AType);
      const TKvASREnumType v = AView.GetEnumTypeInfo();
      v.SetOrdType(e->OrdType());
      v.SetMinValue(static_cast<Integer>(e->MinValue()));
      v.SetMaxValue(static_cast<Integer>(e->MaxValue()));
      const TRttiType* LBase = e->BaseType();
      if (LBase && LBase->Name() != AType->Name())
        v.SetUnderlyingType(ATypes.GetTypeInfo(AModuleName, LBase));
      else
        v.SetUnderlyingType(TKvTypes::GetTypeInfo<Integer>());
      if (LBase && LBase != AType && LBase->TypeKind() == tkEnumeration) {
        for (Int64 i = e->MinValue(); i <= e->MaxValue(); ++i)
          v.AddName(e->GetEnumName(i), static_cast<Integer>(i));
      } else {
        for (const String& n : e->GetNames()) v.AddName(n, static_cast<Integer>(e->GetEnumValue(n)));
      }
      break;
    }
    case tkSet: {
      const auto* s = static_cast<const TRttiSetType*>(AType);
      const TKvASRSetType v = AView.GetSetTypeInfo();
      v.SetElementType(ATypes.GetTypeInfo(AModuleName, s->ElementType()));
      v.SetByteOffSet(s->ByteOffset());
      break;
    }
    case tkClass: {
      const auto* c = static_cast<const TRttiInstanceType*>(AType);
      const TKvASRClassType v = AView.GetClassTypeInfo();
      // Generic lists stand on the plain lists, whose members a client knows.
      const String LName = LowerAscii(AType->QualifiedName());
      const TRttiType* LBase;
      if (LName.find(u"objectlist<") != String::npos)
        LBase = TypeInfo<TPointerObjectList>();
      else if (LName.find(u"list<") != String::npos || LName.find(u"enumerable<") != String::npos)
        LBase = TypeInfo<TPointerList>();
      else
        LBase = c->BaseType();
      v.SetBaseType(ATypes.GetTypeInfo(AModuleName, LBase));
      v.SetDeclaringUnitName(c->DeclaringUnitName());
      v.SetMetaClassType(c->MetaclassType() ? TKvTypes::GetTypeInfo(c->MetaclassType()) : nullptr);
      const TKvASRProperties LProps = v.GetProperties();
      for (const TRttiProperty* p : AType->GetProperties()) {
        SerializerHint* LHint = nullptr;
        const String LPropName = GetSerializerHint(p, shoName, LHint) ? LHint->Value() : p->Name();
        if (p->Visibility() != mvPublished) continue;
        const TRttiType* LDeclaring = p->Parent();
        if (LDeclaring && LDeclaring->QualifiedName().starts_with(u"System.") && p->Name() != u"Name") continue;
        if (LProps.HasProperty(LPropName)) continue;
        const TKvASRProperty LProp = LProps.Add(LPropName);
        LProp.SetType(ATypes.GetTypeInfo(AModuleName, p->PropertyType()));
        LProp.SetIsReadable(p->IsReadable());
        LProp.SetIsWritable(p->IsWritable());
        LProp.SetParent(Registered(LDeclaring));
      }
      break;
    }
    case tkRecord:
    case tkMRecord: {
      const TKvASRFields LFields = AView.GetRecordType().GetFields();
      for (const TRttiField* f : AType->GetFields()) {
        const TKvASRField LField = LFields.Add(f->Name());
        LField.SetFieldType(ATypes.GetTypeInfo(AModuleName, f->FieldType()));
        LField.SetOffset(f->Offset());
      }
      break;
    }
    case tkArray: {
      const auto* a = static_cast<const TRttiArrayType*>(AType);
      const TKvASRArrayType v = AView.GetArrayType();
      v.SetElementType(ATypes.GetTypeInfo(AModuleName, a->ElementType()));
      v.SetTotalElementCount(a->TotalElementCount());
      const std::vector<const TRttiType*> LDims = a->DimensionTypes();
      for (size_t i = 0; i < LDims.size(); ++i)
        v.SetDimensionType(static_cast<Integer>(i), ATypes.GetTypeInfo(AModuleName, LDims[i]));
      break;
    }
    case tkDynArray: {
      const auto* a = static_cast<const TRttiDynamicArrayType*>(AType);
      const TKvASRDynArrayType v = AView.GetDynArrayType();
      const TRttiType* LElement = a->ElementType();
      v.SetElementType(ATypes.GetTypeInfo(AModuleName, LElement));
      v.SetElementSize(LElement ? LElement->TypeSize() : 0);
      v.SetOleAutoVarType(static_cast<Word>(AInfo->VarType()));
      v.SetDeclaringUnitName(a->DeclaringUnitName());
      break;
    }
    default:
      break;
  }
}

void AddParameter(const TKvASRParameters& AParams, const String& AModuleName, const TKvASRTypes& ATypes,
                  const TRttiObject* AObject, const TRttiParameter* AParam) {
  const TKvASRParameter p = AParams.Add(AParam->Name());
  String LDescription;
  Variant LDefault;
  GetArgumentDocumentation(AObject, AParam, LDescription, LDefault);
  p.SetDescription(LDescription);
  p.SetDefaultValue(LDefault.IsEmpty() ? Variant::Null() : LDefault);
  p.SetSignature(AParam->ToString());
  p.SetType(ATypes.GetTypeInfo(AModuleName, AParam->ParamType()));
  p.SetFlags(AParam->Flags());
}

void AddMethod(const TKvASRMethods& AMethods, const String& AModuleName, const TKvASRTypes& ATypes,
               const TRttiMethod* AMethod) {
  try {
    const TKvASRMethod m = AMethods.Add(AMethod->Name());
    m.SetSummary(GetDocumentation(AMethod, u"Summary"));
    m.SetDescription(GetDocumentation(AMethod, u"Description"));
    m.SetSignature(AMethod->ToString());
    if (TKvTypeInfo* LParent = Registered(AMethod->Parent()))
      m.SetParent(TXsString(LParent->FullName()));
    else
      m.SetParent(TXsString());
    m.SetVisibility(AMethod->Visibility());
    if (const TRttiType* LResult = AMethod->ReturnType()) {
      m.SetReturnType(ATypes.GetTypeInfo(AModuleName, LResult));
      m.SetReturnTypeDescription(GetDocumentation(AMethod, u"Result"));
    } else {
      m.SetReturnType(nullptr);
      m.SetReturnTypeDescription(String());
    }
    m.SetMethodKind(AMethod->MethodKind());
    m.SetDispatchKind(AMethod->DispatchKind());
    const TKvASRParameters LParams = m.GetAllParameters();
    for (const TRttiParameter* p : AMethod->GetParameters()) AddParameter(LParams, AModuleName, ATypes, AMethod, p);
    for (TCustomAttribute* a : AMethod->GetAttributes()) {
      if (a->InheritsFrom(KvDocumentation::StaticClass())) {
        auto* d = static_cast<KvDocumentation*>(a);
        if (StartsTextAscii(d->DocumentationType, u"exception:")) {
          m.GetExceptions().Add(d->DocumentationType.substr(10), d->Documentation);
          continue;
        }
      }
      m.GetAttributes().AddAttribute(a);
    }
  } catch (Exception& E) {
    E.SetMessage(u"Failed to add method \"" + AModuleName + u"." + AMethod->Name() + u"\"" + cCRLF + E.Message());
    throw;
  }
}

void AddEvent(const TKvASREvents& AEvents, const String& AModuleName, const TKvASRTypes& ATypes,
              const TRttiProperty* AProperty) {
  const TKvASREvent e = AEvents.Add(AProperty->Name());
  e.SetDescription(GetDocumentation(AProperty, u"Summary"));
  e.SetSignature(AProperty->ToString());
  e.SetVisibility(AProperty->Visibility());
  const TRttiType* LType = AProperty->PropertyType();
  if (LType && LType->TypeKind() == tkMethod) {
    const auto* LMethodType = static_cast<const TRttiInvokableType*>(LType);
    const TKvASRParameters LParams = e.GetParameters();
    for (const TRttiParameter* p : LMethodType->GetParameters())
      if (!p->Flags().Contains(pfOut)) AddParameter(LParams, AModuleName, ATypes, LMethodType, p);
  }
  for (TCustomAttribute* a : AProperty->GetAttributes()) e.GetAttributes().AddAttribute(a);
}

TKvASRModule AddModule(const TKvASRModules& AModules, const TKvASRModuleEntry& AModule, const TKvASRTypes& ATypes) {
  const TRttiType* LClass = TKvTypes::GetTypeInfo(AModule.InstanceClass)->RttiInfo();
  const TKvASRModule r = AModules.Add(AModule.ModuleName);
  r.SetDescription(GetDocumentation(LClass, u"Summary"));
  // The views create "methods" and "events" when read: read them only for
  // a member to add.
  for (const TRttiMethod* m : LClass->GetMethods())
    if (IsInvokableMember(m)) AddMethod(r.GetMethods(), AModule.ModuleName, ATypes, m);
  for (const TRttiProperty* p : LClass->GetDeclaredProperties())
    if (!p->IsReadable() && IsInvokableMember(p)) AddEvent(r.GetEvents(), AModule.ModuleName, ATypes, p);
  return r;
}

TKvASRElement RootChild(const TIntf<IKvDOMDocument>& ADocument, const String& AName) {
  return ADocument->GetRootNode()->ElementByName(AName, {soCreate, soCaseInsensitive, soLocalName});
}

}  // namespace

// ---------------------------------------------------------------------------
// Documentation

String GetDocumentation(const TRttiObject* AObject, const String& AName) {
  String r;
  bool LFirst = true;
  if (!AObject) return r;
  for (TCustomAttribute* a : AObject->GetAttributes()) {
    if (!a->InheritsFrom(KvDocumentation::StaticClass())) continue;
    auto* d = static_cast<KvDocumentation*>(a);
    if (!SameTextAscii(d->DocumentationType, AName)) continue;
    if (!LFirst) r += cCRLF;
    r += d->Documentation;
    LFirst = false;
  }
  return r;
}

void GetArgumentDocumentation(const TRttiObject* AObject, const TRttiParameter* AParam, String& ADescription,
                              Variant& ADefault) {
  ADescription.clear();
  ADefault = Variant::Unassigned();
  if (!AObject || !AParam) return;
  const String LPrefix = u"Argument:" + AParam->Name();
  String LText;
  bool LFound = false;
  for (TCustomAttribute* a : AObject->GetAttributes()) {
    if (!a->InheritsFrom(KvDocumentation::StaticClass())) continue;
    auto* d = static_cast<KvDocumentation*>(a);
    if (SameTextAscii(d->DocumentationType, LPrefix)) {
      ADescription = d->Documentation;
      return;
    }
    if (StartsTextAscii(d->DocumentationType, LPrefix + u":")) {
      ADescription = d->Documentation;
      LText = d->DocumentationType.substr(LPrefix.size() + 1);
      LFound = true;
      break;
    }
  }
  if (!LFound) return;
  if (LText.empty()) {
    ADefault = Variant::Null();
    return;
  }
  TKvTypeInfo* LInfo = Registered(AParam->ParamType());
  const auto LUnquoted = [&] {
    String r = LText;
    r.erase(std::remove(r.begin(), r.end(), u'"'), r.end());
    return r;
  };
  switch (LInfo ? LInfo->MainTypeKind() : mtkUnknown) {
    case mtkString:
      ADefault = Variant(LText.size() >= 2 ? LText.substr(1, LText.size() - 2) : String());
      break;
    case mtkFloat:
      ADefault = Variant(KvXMLToDouble(LUnquoted()));
      break;
    case mtkBoolean:
      ADefault = Variant(KvXMLToBool(LUnquoted()));
      break;
    case mtkStructure:
      ADefault = Variant(String());
      break;
    default:
      if (LText[0] >= u'0' && LText[0] <= u'9')
        ADefault = Variant(KvXMLToIntDef(LText, 0));
      else
        ADefault = Variant(LText);
      break;
  }
}

bool IsInvokableMember(const TRttiObject* AMember) {
  const auto* m = dynamic_cast<const TRttiMethod*>(AMember);
  const auto* p = dynamic_cast<const TRttiProperty*>(AMember);
  if (!m && !p) return false;
  // A framework class's properties, and their accessors, are not the module's.
  if (p && KvIsFrameworkProperty(p)) return false;
  if (m && m->Parent()) {
    const String& n = m->Name();
    if (n.size() > 3 && (n.starts_with(u"Get") || n.starts_with(u"Set")))
      if (const TRttiProperty* LProp = m->Parent()->GetProperty(StringView(n).substr(3)))
        if (KvIsFrameworkProperty(LProp)) return false;
  }
  bool r = static_cast<const TRttiMember*>(m ? static_cast<const TRttiMember*>(m) : p)->Visibility() == mvPublished;
  for (TCustomAttribute* a : AMember->GetAttributes())
    if (a->InheritsFrom(KvInvokableMethod::StaticClass())) {
      r = !static_cast<KvInvokableMethod*>(a)->InvokableBy.IsEmpty();
      break;
    }
  return r;
}

// ---------------------------------------------------------------------------
// Types

TKvTypeInfo* TKvASRTypes::GetTypeInfo(const String& AModuleName, const TRttiType* AType) const {
  if (!AType) return nullptr;
  TKvTypeInfo* LInfo = TKvTypes::GetTypeInfo(AType);
  if (IsNeverDescribed(AType->Name()) || LInfo->SchemaName(String()) == u"any") return LInfo;
  TKvASRType LView;
  bool LHasView = FindType(LInfo->FullName(), LView);
  if (!LHasView && !LInfo->SchemaName(u"xsd").starts_with(u"xsd:")) {
    // Added first, so a member that refers back finds it and recursion ends.
    LView = Add(LInfo->FullName());
    LHasView = true;
    if (AType->IsPublicType()) {
      const String& LQualified = AType->QualifiedName();
      const String LPlain = LQualified.substr(0, LQualified.find(u'<'));
      const size_t LDot = LPlain.rfind(u'.');
      LView.SetUnitName(LDot == String::npos ? String() : LPlain.substr(0, LDot));
      LView.SetQualifiedName(LQualified);
    } else {
      LView.SetUnitName(String());
      LView.SetQualifiedName(LInfo->FullName());
    }
    LView.AddSchemaName(LInfo->SchemaName(String()), LInfo->SchemaType());
    LView.SetKind(AType->TypeKind());
    DescribeKind(*this, AModuleName, LView, AType, LInfo);
  }
  if (LHasView) LView.AddModule(AModuleName);
  for (const String& a : GenericArguments(LInfo->FullName())) {
    TKvTypeInfo* LArg = TKvTypes::GetTypeInfo(a, tntQualifiedName, true, mtkUnknown);
    GetTypeInfo(AModuleName, LArg->RttiInfo());
  }
  return LInfo;
}

// ---------------------------------------------------------------------------
// The document

TKvAppServerRtti::TKvAppServerRtti(const TKvAppServer* AAppServer, const String& AModuleName,
                                   const IKvASRModuleRegistry& AModules)
    : TKvAppServerRtti(AAppServer ? AAppServer->GetTargetNameSpace() : String(), AModuleName, AModules) {}

TKvAppServerRtti::TKvAppServerRtti(const String& ATargetNameSpace, const String& AModuleName,
                                   const IKvASRModuleRegistry& AModules) {
  FDocument = KvDOMIntf<IKvDOMDocument>(New<TKvDOMDocument>());
  const TKvASRElement LRoot = FDocument->CreateRootNode(u"API");
  FDocument->SetUseSchemaInstance(true);
  LRoot->SetAttrib(u"xmlns", ATargetNameSpace);
  FDocument->SetSelectCheckOption(coCreate);
  const Integer LCount = AModules.Count();
  for (Integer i = 0; i < LCount; ++i) {
    TKvASRModuleEntry LEntry;
    if (!AModules.GetModule(i, LEntry) || !LEntry.InstanceClass) continue;
    if (!AModuleName.empty() && LEntry.ModuleName != AModuleName) continue;
    const TKvASRModules LModules = GetModules();  // "modules" before "types"
    AddModule(LModules, LEntry, GetTypes());
  }
}

TKvASRModules TKvAppServerRtti::GetModules() const { return TKvASRModules(RootChild(FDocument, u"modules")); }

TKvASRTypes TKvAppServerRtti::GetTypes() const { return TKvASRTypes(RootChild(FDocument, u"types")); }

void TKvAppServerRtti::SaveToFile(const String& AFileName) const { FDocument->SaveToFile(AFileName, true, false); }

}  // namespace Korvane
