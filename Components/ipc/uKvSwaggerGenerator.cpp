// Swagger 1.2 resource listings and API declarations, written member by
// member into a JSON document in the order clients of the generator read.
#include "uKvSwaggerGenerator.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "uKvAppServerRtti.h"
#include "uKvJSON.h"
#include "uKvSysUtils.h"
#include "uKvTypes_SimpleTypes.h"
#include "uKvWindows.h"
#include "uKvXMLUtils.h"

namespace Korvane {

namespace {

using namespace KvSwagger;

const char16_t cXSTypesPrefix[] = u"uKvXSTypes.";

std::atomic<TKvSwaggerProgramPathFunc> GProgramPathFunc{nullptr};

String RunningProgram() {
  char LBuf[4096];
  const ssize_t LLen = readlink("/proc/self/exe", LBuf, sizeof LBuf);
  if (LLen <= 0 || size_t(LLen) >= sizeof LBuf) return String();
  return Utf8ToString(std::string(LBuf, size_t(LLen)));
}

String ProgramVersion() {
  const TKvSwaggerProgramPathFunc LFunc = GProgramPathFunc.load();
  const String LVersion = KvFileVersionInfo(LFunc ? LFunc() : RunningProgram()).ProductVersion;
  return LVersion.empty() ? String(u"0.0.0.0") : LVersion;
}

Char LowerAscii(Char c) { return c >= u'A' && c <= u'Z' ? Char(c + 32) : c; }

bool SameTextAscii(StringView A, StringView B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (LowerAscii(A[i]) != LowerAscii(B[i])) return false;
  return true;
}

String CRLFToBreaks(const String& AText) {
  String r;
  r.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == u'\r' && i + 1 < AText.size() && AText[i + 1] == u'\n') {
      r += u"<br/>";
      ++i;
    } else {
      r += AText[i];
    }
  }
  return r;
}

String LowerFirst(const String& AName) { return KvCharCase(AName, rcLowerCaseFirstLetter, u" "); }

// JSON building: each call adds one member or element and answers it.
TKvJSONObject* AddObject(TKvJSONBase* AParent, const String& AName) {
  return AParent->AddMember(AName, jsObject)->GetAsObject();
}
TKvJSONArray* AddArray(TKvJSONBase* AParent, const String& AName) {
  return AParent->AddMember(AName, jsArray)->GetAsArray();
}
TKvJSONObject* AppendObject(TKvJSONBase* AArray) { return static_cast<TKvJSONObject*>(AArray->AddValue(jsObject)); }
void AddString(TKvJSONBase* AParent, const String& AName, const String& AValue) {
  AParent->AddMember(AName, jsString, AValue);
}
void AddBool(TKvJSONBase* AParent, const String& AName, bool AValue) {
  AParent->AddMember(AName, jsBool, AValue ? u"true" : u"false");
}
void AddInteger(TKvJSONBase* AParent, const String& AName, Int64 AValue) {
  AParent->AddMember(AName, jsNumber, IntToStr(AValue));
}

String JSONType(TKvTypeInfo* ATypeInfo, String& AFormat) { return KvJSONType(ATypeInfo, AFormat, nullptr); }
String JSONType(TKvTypeInfo* ATypeInfo) {
  String LFormat;
  return KvJSONType(ATypeInfo, LFormat, nullptr);
}

TKvTypeInfo* Registered(const TRttiType* AType) { return AType ? TKvTypes::GetTypeInfo(AType) : nullptr; }

bool IsXSType(TKvTypeInfo* ATypeInfo) { return ATypeInfo && ATypeInfo->FullName().starts_with(cXSTypesPrefix); }

TClass ClassOf(TKvTypeInfo* ATypeInfo) {
  if (!ATypeInfo || ATypeInfo->Kind() != tkClass || !ATypeInfo->RttiInfo()) return nullptr;
  return ATypeInfo->RttiInfo()->AsInstance()->MetaclassType();
}

bool IsClassOf(TKvTypeInfo* ATypeInfo, TClass ABase) {
  const TClass c = ClassOf(ATypeInfo);
  return c && c->InheritsFrom(ABase);
}

bool IsStreamType(const TRttiType* AType) {
  return AType && AType->TypeKind() == tkClass && AType->AsInstance()->MetaclassType() &&
         AType->AsInstance()->MetaclassType()->InheritsFrom(TStream::StaticClass());
}

// A simple-type wrapper stands for its value type: the name between its
// generic brackets.
TKvTypeInfo* Unwrapped(TKvTypeInfo* ATypeInfo) {
  if (!IsClassOf(ATypeInfo, TKvCustomSimpleType::StaticClass())) return ATypeInfo;
  const String& LName = ATypeInfo->RttiInfo()->QualifiedName();
  const size_t LOpen = LName.find(u'<');
  const size_t LClose = LName.rfind(u'>');
  if (LOpen == String::npos || LClose == String::npos || LClose <= LOpen) return ATypeInfo;
  return TKvTypes::GetTypeInfo(LName.substr(LOpen + 1, LClose - LOpen - 1), tntQualifiedName, true, mtkUnknown);
}

void AddBasicAuth(TKvJSONObject* AAuthorizations) {
  TKvJSONObject* LBasic = AddObject(AAuthorizations, u"basicAuth");
  AddString(LBasic, u"type", u"basicAuth");
  TKvJSONObject* LScope = AppendObject(AddArray(LBasic, u"scopes"));
  AddString(LScope, u"scope", u"execute");
  AddString(LScope, u"description", u"execute a webmethod");
}

// The document's text; the document is freed on every path.
struct TDocument {
  TKvJSONDocument* FDoc = TKvJSONDocument::Create();
  ~TDocument() { FDoc->Free(); }
  TKvJSONObject* Root() { return static_cast<TKvJSONObject*>(FDoc->CreateRootValue(jsObject)); }
  String Text() { return FDoc->GetAsJSON(); }
};

void AddListingHead(TKvJSONObject* ARoot) {
  AddString(ARoot, u"apiVersion", ProgramVersion());
  AddString(ARoot, u"swaggerVersion", u"1.2");
}

void AddListedModule(TKvJSONBase* AApis, const String& APath, TKvAppServerCustomModule* AModule) {
  TKvJSONObject* LApi = AppendObject(AApis);
  AddString(LApi, u"path", APath + AModule->ModuleName());
  const TComponent* LInstance = AModule->Instance();
  const TRttiType* LType = LInstance ? TRttiContext().GetType(LInstance->ClassType()) : nullptr;
  AddString(LApi, u"description", KvSwagger::GetDocumentation(LType, u"Summary"));
}

void AddListingTail(TKvJSONObject* ARoot, TKvAppServer* AAppServer) {
  AddBasicAuth(AddObject(ARoot, u"authorizations"));
  TKvJSONObject* LInfo = AddObject(ARoot, u"info");
  AddString(LInfo, u"title", AAppServer ? AAppServer->AppTitle() : String());
  AddString(LInfo, u"description", AAppServer ? AAppServer->AppDescription() : String());
  AddString(LInfo, u"termsOfServiceUrl", AAppServer ? AAppServer->TermsOfServiceUrl() : String());
  AddString(LInfo, u"contact", AAppServer ? AAppServer->Contact() : String());
  AddString(LInfo, u"license", AAppServer ? AAppServer->License() : String());
  AddString(LInfo, u"licenseUrl", AAppServer ? AAppServer->LicenseUrl() : String());
}

bool IsBodyVerb(const String& AVerb) { return AVerb == u"POST" || AVerb == u"PUT" || AVerb == u"PROPPATCH"; }

void AddSessionFallback(TKvInvokerMainType AMainType, TKvJSONBase* AParams, TKvJSONObject* AModels,
                        TClass AHeaderClass) {
  TKvJSONObject* p = AppendObject(AParams);
  if (AMainType == imtREST) {
    AddString(p, u"name", u"X-Session-Id");
    AddString(p, u"paramType", u"header");
    AddString(p, u"description", u"Only necessary when state information is needed to be kept on the server.");
    AddBool(p, u"required", false);
    AddString(p, u"type", u"string");
    return;
  }
  TKvTypeInfo* LHeader = TKvTypes::GetTypeInfo(AHeaderClass);
  AddString(p, u"name", u"sessionHeader");
  AddString(p, u"paramType", u"query");
  AddString(p, u"description", u"Only necessary when not using Transport Level Authentication");
  AddBool(p, u"required", AMainType == imtJSONP);
  AddString(p, u"type", JSONType(LHeader));
  AddModel(true, AModels, LHeader);
}

void SetMember(TKvJSONObject* AObject, const String& AName, const String& AValue) {
  if (TKvJSONMember* m = AObject->FindMember(AName))
    m->SetAsString(AValue);
  else
    AddString(AObject, AName, AValue);
}

void AddVerbOperations(TKvInvokerMainType AMainType, TKvJSONBase* AApis, TKvJSONObject* AModels,
                       const String& APath, const TRttiMethod* AMethod) {
  TKvJSONObject* LApi = AppendObject(AApis);
  AddString(LApi, u"path", APath);
  TKvJSONArray* LOps = AddArray(LApi, u"operations");
  TKvTypeInfo* LResult = Registered(AMethod->ReturnType());
  AddApiOperation(AMainType, LOps, AModels, u"GET", AMethod->Name(), AMethod, LResult);
  if (AMainType == imtJSON) AddApiOperation(AMainType, LOps, AModels, u"POST", AMethod->Name(), AMethod, LResult);
}

struct TRestPrefix {
  const char16_t* Prefix;
  const char16_t* Verb;
};
const TRestPrefix cRestPrefixes[] = {{u"Get", u"GET"}, {u"Create", u"PUT"}, {u"Update", u"POST"}, {u"Set", u"POST"}, {u"Delete", u"DELETE"}, {u"PartialUpdate", u"PROPPATCH"}};

// "GetCustomer" names the resource Customer; "Getcustomer" is a word of its own.
void RestVerb(String& AName, String& AVerb) {
  for (const TRestPrefix& r : cRestPrefixes) {
    const StringView LPrefix(r.Prefix);
    if (!AName.starts_with(LPrefix)) continue;
    if (AName.size() > LPrefix.size()) {
      const Char c = AName[LPrefix.size()];
      if (UpperCase(String(1, c)) != String(1, c)) continue;
    }
    AVerb = r.Verb;
    AName = AName.substr(LPrefix.size());
    return;
  }
}

}  // namespace

void SetSwaggerProgramPathFunc(TKvSwaggerProgramPathFunc AFunc) { GProgramPathFunc.store(AFunc); }

namespace KvSwagger {

String GetDocumentation(const TRttiObject* AObject, const String& AType) {
  String r;
  if (!AObject) return r;
  for (TCustomAttribute* a : AObject->GetAttributes()) {
    if (!a->InheritsFrom(KvDocumentation::StaticClass())) continue;
    auto* d = static_cast<KvDocumentation*>(a);
    if (SameTextAscii(d->DocumentationType, AType)) r += d->Documentation;
  }
  return CRLFToBreaks(r);
}

String GetArgumentDocumentation(const TRttiObject* AObject, const String& AName, String& ADefault) {
  ADefault.clear();
  String r;
  if (!AObject) return r;
  const String LKey = u"Argument:" + AName;
  const String LKeyColon = LKey + u":";
  for (TCustomAttribute* a : AObject->GetAttributes()) {
    if (!a->InheritsFrom(KvDocumentation::StaticClass())) continue;
    auto* d = static_cast<KvDocumentation*>(a);
    if (d->DocumentationType.starts_with(LKeyColon)) {
      r += d->Documentation;
      ADefault = d->DocumentationType.substr(LKeyColon.size());
    } else if (SameTextAscii(d->DocumentationType, LKey)) {
      r += d->Documentation;
    }
  }
  return CRLFToBreaks(r);
}

bool IsDescribedMember(const TRttiObject* AMember) {
  if (!IsInvokableMember(AMember)) return false;
  if (auto* a = AMember->GetAttribute<KvInvokableMethod>())
    return a->InvokableBy.Contains(invJSON) || a->InvokableBy.Contains(invREST);
  return true;
}

const TRttiParameter* FindStreamParameter(const TRttiMethod* AMethod) {
  if (!AMethod) return nullptr;
  for (const TRttiParameter* p : AMethod->GetParameters())
    if (!p->Flags().Contains(pfOut) && IsStreamType(p->ParamType())) return p;
  return nullptr;
}

void AddPropertyType(TKvJSONObject* AObject, TKvTypeInfo* ATypeInfo, TKvJSONObject* AModels) {
  if (!ATypeInfo) {
    AddString(AObject, u"type", u"void");
    return;
  }
  if (IsXSType(ATypeInfo)) {
    AddString(AObject, u"type", ATypeInfo->SchemaName(String()));
    return;
  }
  ATypeInfo = Unwrapped(ATypeInfo);
  switch (ATypeInfo->TypeKind()) {
    case rtkBoolean:
      AddString(AObject, u"type", u"boolean");
      break;
    case rtkEnumeration:
    case rtkSet:
    case rtkRecord:
    case rtkClass:
      AddString(AObject, u"$ref", JSONType(ATypeInfo));
      AddModel(false, AModels, ATypeInfo);
      break;
    case rtkArray:
    case rtkDynArray: {
      AddString(AObject, u"type", u"array");
      TKvJSONObject* LItems = AddObject(AObject, u"items");
      const TRttiType* LType = ATypeInfo->RttiInfo();
      const TRttiType* LElement = nullptr;
      if (LType && LType->TypeKind() == tkArray)
        LElement = static_cast<const TRttiArrayType*>(LType)->ElementType();
      else if (LType && LType->TypeKind() == tkDynArray)
        LElement = static_cast<const TRttiDynamicArrayType*>(LType)->ElementType();
      AddPropertyType(LItems, LElement ? Registered(LElement) : ATypeInfo->ElementType(), AModels);
      break;
    }
    default: {
      String LFormat;
      AddString(AObject, u"type", JSONType(ATypeInfo, LFormat));
      if (!LFormat.empty()) AddString(AObject, u"format", LFormat);
      break;
    }
  }
}

void AddParameterModel(TKvJSONObject* AModels, const String& AId, const TMethodParameters& AList) {
  if (AModels->FindMember(AId)) return;
  TKvJSONObject* LModel = AddObject(AModels, AId);
  AddString(LModel, u"id", AId);
  TKvJSONObject* LProps = AddObject(LModel, u"properties");
  TKvJSONArray* LRequired = AddArray(LModel, u"required");
  for (const TMethodParameter& p : AList) {
    AddPropertyType(AddObject(LProps, LowerFirst(p.Name)), p.ParamType, AModels);
    LRequired->AddValue(jsString, p.Name);
  }
}

TKvJSONObject* AddParameter(TKvJSONObject* AModels, TKvJSONBase* AParent, const TRttiObject* AMember,
                            const String& AName, const String& AParamType, TKvTypeInfo* ATypeInfo, bool ARequired) {
  if (IsXSType(ATypeInfo)) ARequired = false;
  TKvJSONObject* r;
  if (AParent->JSONType() == jsObject) {
    r = AddObject(AParent, AName);
  } else {
    Assert(!AParamType.empty());
    r = AppendObject(AParent);
    AddString(r, u"name", LowerFirst(AName));
    AddString(r, u"paramType", AParamType);
  }
  String LDefault;
  AddString(r, u"description", GetArgumentDocumentation(AMember, AName, LDefault));
  AddBool(r, u"required", ARequired);
  if (!LDefault.empty() && ATypeInfo) {
    // A default that is no number of its kind is left out rather than
    // written as text that no JSON reader takes.
    switch (ATypeInfo->MainTypeKind()) {
      case mtkInteger: {
        Int64 LInt;
        double LFloat;
        if (TryStrToInt64(LDefault, LInt))
          AddInteger(r, u"defaultValue", LInt);
        else if (TryStrToFloat(LDefault, LFloat) && std::isfinite(LFloat))
          r->AddMember(u"defaultValue", jsNumber, KvDoubleToXML(LFloat));
        break;
      }
      case mtkFloat: {
        double LFloat;
        if (TryStrToFloat(LDefault, LFloat) && std::isfinite(LFloat))
          r->AddMember(u"defaultValue", jsNumber, KvDoubleToXML(LFloat));
        break;
      }
      case mtkString:
        AddString(r, u"defaultValue", LDefault.size() >= 2 ? LDefault.substr(1, LDefault.size() - 2) : String());
        break;
      case mtkBoolean:
        AddBool(r, u"defaultValue", SameTextAscii(LDefault, u"true") || LDefault == u"1");
        break;
      case mtkDateTime:
        AddString(r, u"defaultValue", LDefault);
        break;
      default:
        break;
    }
  }
  if (!ATypeInfo) {
    AddPropertyType(r, ATypeInfo, AModels);
    return r;
  }
  switch (ATypeInfo->Kind()) {
    case tkEnumeration:
    case tkSet:
    case tkClass:
    case tkRecord:
    case tkMRecord: {
      const String LType = JSONType(ATypeInfo);
      // A model's property refers to another model by "$ref"; a
      // parameter names it as its type. Schema value types have no model.
      if (LType != u"boolean" && !IsXSType(ATypeInfo) && AParent->JSONType() == jsObject)
        AddString(r, u"$ref", LType);
      else
        AddString(r, u"type", LType);
      if (LType != u"boolean") AddModel(true, AModels, ATypeInfo);
      break;
    }
    default:
      AddPropertyType(r, ATypeInfo, AModels);
      break;
  }
  if (!ATypeInfo->IsSimpleTypeKind()) AddModel(true, AModels, ATypeInfo);
  return r;
}

void AddMethodParameter(TKvJSONObject* AModels, TKvJSONBase* AParent, const TRttiObject* AMember,
                        const TRttiParameter* AParam, const String& AParamType, bool ARequired) {
  String LDefault;
  GetArgumentDocumentation(AMember, AParam->Name(), LDefault);
  ARequired = ARequired || (!IsMethodHeaderParam(AParam) && LDefault.empty());
  AddParameter(AModels, AParent, AMember, AParam->Name(), AParamType, Registered(AParam->ParamType()), ARequired);
}

void AddApiOperation(TKvInvokerMainType AMainType, TKvJSONBase* AOperations, TKvJSONObject* AModels,
                     const String& AVerb, const String& ANickname, const TRttiMember* AMember,
                     TKvTypeInfo* AResultType) {
  TClass LHeaderClass = nullptr;
  const bool LHasHeaderAttr = HasSessionHeaderAttribute(AMember, LHeaderClass);
  const bool LNeedsSession = KvGetAccess(AMember) == invAuthenticated || LHasHeaderAttr;
  if (!LHeaderClass) LHeaderClass = TKvAppServerSessionHeader::StaticClass();

  const auto* LMethod = dynamic_cast<const TRttiMethod*>(AMember);
  const auto* LProperty = dynamic_cast<const TRttiProperty*>(AMember);

  TMethodParameters LInputs, LOutputs;
  bool LHasMimeType = false;
  if (LProperty) {
    if (AMember->Name().starts_with(u"Set"))
      LInputs.push_back({0, u"Value", AResultType, {}});
    else
      LOutputs.push_back({-1, u"Result", AResultType, TParamFlags{pfResult}});
  } else if (LMethod) {
    TKvTypeInfo* LResult = Registered(LMethod->ReturnType());
    if (LResult && LResult->TypeKind() != rtkUnknown)
      LOutputs.push_back({-1, u"Result", LResult, TParamFlags{pfResult}});
    const auto& LParams = LMethod->GetParameters();
    for (size_t i = 0; i < LParams.size(); ++i) {
      const TRttiParameter* p = LParams[i];
      const TMethodParameter LEntry{static_cast<Integer>(i), p->Name(), Registered(p->ParamType()), p->Flags()};
      if (!p->Flags().Contains(pfOut)) LInputs.push_back(LEntry);
      if (p->Flags().Contains(pfVar) || p->Flags().Contains(pfOut)) {
        LOutputs.push_back(LEntry);
        if (p->Name() == u"mimeType") LHasMimeType = true;
      }
    }
  }
  const auto LByIdx = [](const TMethodParameter& A, const TMethodParameter& B) { return A.Idx < B.Idx; };
  std::stable_sort(LInputs.begin(), LInputs.end(), LByIdx);
  std::stable_sort(LOutputs.begin(), LOutputs.end(), LByIdx);

  TKvJSONObject* LOp = AppendObject(AOperations);
  AddString(LOp, u"method", AVerb);
  AddString(LOp, u"nickname", ANickname);
  AddString(LOp, u"summary", KvSwagger::GetDocumentation(AMember, u"Summary"));
  String LNotes = KvSwagger::GetDocumentation(AMember, u"Description");
  const String LResultDoc = KvSwagger::GetDocumentation(AMember, u"Result");
  if (!LResultDoc.empty())
    LNotes = LNotes.empty() ? u"Return Value: " + LResultDoc : LNotes + u"<br/><br/>Return Value: " + LResultDoc;
  AddString(LOp, u"notes", LNotes);
  if (LNeedsSession) AddBasicAuth(AddObject(LOp, u"authorizations"));

  TKvJSONArray* LProduces = AddArray(LOp, u"produces");
  if (AMainType == imtJSONP) {
    LProduces->AddValue(jsString, u"application/javascript");
  } else if (IsClassOf(AResultType, TStream::StaticClass())) {
    const String LContentType = KvSwagger::GetDocumentation(AMember, u"Content-Type");
    if (!LContentType.empty()) {
      LProduces->AddValue(jsString, LContentType);
    } else {
      LProduces->AddValue(jsString, u"application/octet-stream");
      LProduces->AddValue(jsString, u"text/plain");
    }
  } else {
    LProduces->AddValue(jsString, u"application/json");
    LProduces->AddValue(jsString, u"application/xml");
  }

  const auto LIsModelKind = [](TKvTypeInfo* T) {
    const TTypeKind k = T ? T->Kind() : tkUnknown;
    return k == tkEnumeration || k == tkSet || k == tkRecord || k == tkMRecord || k == tkClass || k == tkInterface;
  };
  const auto LIsClassOrIntf = [](TKvTypeInfo* T) { return T && (T->Kind() == tkClass || T->Kind() == tkInterface); };
  if (LOutputs.size() == 1 && LOutputs[0].Flags.Contains(pfOut)) {
    AddString(LOp, u"type", ANickname);
    AddParameterModel(AModels, ANickname, LOutputs);
  } else if ((LOutputs.size() == 1 && LIsModelKind(LOutputs[0].ParamType)) ||
             (LOutputs.size() == 2 && LIsClassOrIntf(LOutputs[0].ParamType) && LHasMimeType)) {
    TKvTypeInfo* LType = AResultType ? AResultType : LOutputs[0].ParamType;
    const String LName = JSONType(LType);
    AddString(LOp, u"type", LName);
    if (LName != u"boolean") AddModel(true, AModels, LType);
  } else if (LOutputs.size() > 1) {
    AddString(LOp, u"type", ANickname);
    AddParameterModel(AModels, ANickname, LOutputs);
  } else if (LOutputs.size() == 1) {
    AddPropertyType(LOp, LOutputs[0].ParamType, AModels);
  } else {
    // Swagger 1.2 requires a type of every operation: none is "void".
    AddString(LOp, u"type", u"void");
  }

  TKvJSONArray* LParams = AddArray(LOp, u"parameters");
  std::vector<String> LConsumes;
  const auto LConsume = [&](const char16_t* AType) {
    if (std::find(LConsumes.begin(), LConsumes.end(), AType) == LConsumes.end()) LConsumes.emplace_back(AType);
  };

  if (AVerb == u"EVENT" && LProperty) {
    const TRttiType* LType = LProperty->PropertyType();
    if (LType && LType->TypeKind() == tkMethod) {
      for (const TRttiParameter* p : static_cast<const TRttiInvokableType*>(LType)->GetParameters())
        if (!p->Flags().Contains(pfOut)) {
          AddMethodParameter(AModels, LParams, AMember, p, u"body", false);
          LConsume(u"application/json");
          LConsume(u"application/xml");
        }
    }
  } else if (LMethod) {
    const TRttiParameter* LStream = FindStreamParameter(LMethod);
    const TRttiParameter* LSession = nullptr;
    if (LNeedsSession)
      for (const TRttiParameter* p : LMethod->GetParameters())
        if (IsSessionHeaderParam(p)) {
          LSession = p;
          break;
        }
    const auto LAddSessionParam = [&](bool ARequired) {
      AddMethodParameter(AModels, LParams, AMember, LSession, u"query", ARequired);
      auto* LAdded = static_cast<TKvJSONObject*>(LParams->Item(LParams->Count() - 1));
      SetMember(LAdded, u"description", u"Only necessary when not using Transport Level Authentication.");
    };
    if (IsBodyVerb(AVerb) && !LStream) {
      size_t LRemaining = LInputs.size();
      if (LSession) {
        LAddSessionParam(false);
        --LRemaining;
      } else if (LNeedsSession) {
        AddSessionFallback(AMainType, LParams, AModels, LHeaderClass);
      }
      if (LRemaining > 0) {
        LConsume(u"application/json");
        LConsume(u"application/xml");
        const String LName = LMethod->Name() + u"Params";
        TKvJSONObject* p = AppendObject(LParams);
        AddString(p, u"name", LName);
        AddString(p, u"description", String());
        AddBool(p, u"required", true);
        AddString(p, u"type", LName);
        AddString(p, u"paramType", u"body");
        if (!AModels->FindMember(LName)) {
          TKvJSONObject* LModel = AddObject(AModels, LName);
          AddString(LModel, u"id", LName);
          AddArray(LModel, u"required");
          TKvJSONObject* LProps = AddObject(LModel, u"properties");
          for (const TRttiParameter* q : LMethod->GetParameters())
            if (q != LSession && !q->Flags().Contains(pfOut))
              AddMethodParameter(AModels, LProps, AMember, q, String(), false);
        }
      }
    } else {
      if (AMainType == imtJSONP) {
        TKvJSONObject* p = AppendObject(LParams);
        AddString(p, u"name", u"callback");
        AddString(p, u"paramType", u"query");
        AddString(p, u"description", u"The function to be called after the script has been loaded.");
        AddBool(p, u"required", true);
        AddString(p, u"type", u"string");
      }
      for (const TRttiParameter* q : LMethod->GetParameters()) {
        if (q == LSession || q->Flags().Contains(pfOut)) continue;
        if (q == LStream && IsBodyVerb(AVerb)) {
          AddMethodParameter(AModels, LParams, AMember, q, u"body", false);
          LConsume(u"application/octet-stream");
          LConsume(u"text/plain");
        } else {
          AddMethodParameter(AModels, LParams, AMember, q, u"query", false);
        }
      }
      if (LSession)
        LAddSessionParam(AMainType == imtJSONP);
      else if (LNeedsSession)
        AddSessionFallback(AMainType, LParams, AModels, LHeaderClass);
    }
  }

  TKvJSONArray* LMessages = AddArray(LOp, u"responseMessages");
  for (TCustomAttribute* a : AMember->GetAttributes()) {
    if (!a->InheritsFrom(KvDocumentation::StaticClass())) continue;
    auto* d = static_cast<KvDocumentation*>(a);
    if (!d->DocumentationType.starts_with(u"Exception:")) continue;
    TKvJSONObject* m = AppendObject(LMessages);
    // "Exception:" and one more character (the blank) before the code.
    const String LCode = d->DocumentationType.size() > 11 ? d->DocumentationType.substr(11) : String();
    // Readers take a status code as a number; other texts stay as written.
    Int64 LStatus;
    const bool LPlainNumber = LCode == u"0" || (!LCode.empty() && LCode[0] >= u'1' && LCode[0] <= u'9');
    if (LPlainNumber && TryStrToInt64(LCode, LStatus))
      AddInteger(m, u"code", LStatus);
    else
      AddString(m, u"code", LCode);
    AddString(m, u"message", d->Documentation);
  }
  if (!LConsumes.empty()) {
    TKvJSONArray* LConsumesArr = AddArray(LOp, u"consumes");
    for (const String& c : LConsumes) LConsumesArr->AddValue(jsString, c);
  }
}

}  // namespace KvSwagger

void AddModel(bool AIsTopLevel, TKvJSONObject* AModels, TKvTypeInfo* ATypeInfo) {
  if (!ATypeInfo || IsXSType(ATypeInfo)) return;
  const String LId = JSONType(ATypeInfo);
  if (AModels->FindMember(LId)) return;
  TKvJSONObject* LModel = AddObject(AModels, LId);
  AddString(LModel, u"id", LId);
  TKvJSONObject* LProps = AddObject(LModel, u"properties");
  TKvJSONArray* LRequired = AddArray(LModel, u"required");
  TKvTypeInfo* LType = Unwrapped(ATypeInfo);
  const TRttiType* LRtti = LType->RttiInfo();
  const TTypeKind LKind = LType->Kind();
  if (LKind == tkEnumeration && LRtti) {
    const auto* e = static_cast<const TRttiEnumerationType*>(LRtti);
    TKvJSONObject* LAsString = AddObject(LProps, u"asString");
    AddString(LAsString, u"type", u"string");
    AddString(LAsString, u"description", String());
    TKvJSONArray* LNames = AddArray(LAsString, u"enum");
    for (Int64 i = e->MinValue(); i <= e->MaxValue(); ++i) LNames->AddValue(jsString, e->GetEnumName(i));
    TKvJSONObject* LAsInt = AddObject(LProps, u"asInt");
    AddString(LAsInt, u"type", u"integer");
    AddString(LAsInt, u"description", String());
    TKvJSONArray* LOrdinals = AddArray(LAsInt, u"enum");
    // Swagger 1.2 lists enumeration values as strings, numbers too.
    for (Int64 i = e->MinValue(); i <= e->MaxValue(); ++i) LOrdinals->AddValue(jsString, IntToStr(i));
  } else if (LKind == tkSet && LRtti) {
    const TRttiType* LElement = static_cast<const TRttiSetType*>(LRtti)->ElementType();
    TKvJSONObject* LAsString = AddObject(LProps, u"asString");
    AddString(LAsString, u"type", u"string");
    AddString(LAsString, u"description", u"set of " + JSONType(Registered(LElement)));
    TKvJSONArray* LNames = AddArray(LAsString, u"enum");
    Int64 LMin = 0, LMax = -1;
    if (LElement && LElement->IsOrdinal()) {
      const auto* o = static_cast<const TRttiOrdinalType*>(LElement);
      LMin = o->MinValue();
      LMax = o->MaxValue();
      if (LElement->TypeKind() == tkEnumeration)
        for (Int64 i = LMin; i <= LMax; ++i)
          LNames->AddValue(jsString, static_cast<const TRttiEnumerationType*>(LElement)->GetEnumName(i));
    }
    TKvJSONObject* LAsInt = AddObject(LProps, u"asInt");
    AddString(LAsInt, u"type", u"integer");
    AddString(LAsInt, u"description", String());
    // The largest mask has every element's bit set. Swagger 1.2 writes
    // both bounds as strings.
    const Int64 LMaxMask = LMax < 0 ? 0 : LMax >= 62 ? INT64_MAX
                                                     : (Int64(1) << (LMax + 1)) - 1;
    AddString(LAsInt, u"minimum", IntToStr(LMin));
    AddString(LAsInt, u"maximum", IntToStr(LMaxMask));
  } else if (LRtti) {
    if (!AIsTopLevel) {
      AddString(AddObject(LProps, u"className"), u"type", u"string");
      if (LKind == tkClass) LRequired->AddValue(jsString, u"className");
    }
    for (const TRttiProperty* p : LRtti->GetProperties()) {
      if (p->Visibility() != mvPublished) continue;
      TKvTypeInfo* LPropType = Registered(p->PropertyType());
      if (!LPropType)
        throw Exception(Format(u"Failed to retrieve the typeinfo for the %s.%s", {LType->FullName(), p->Name()}));
      AddPropertyType(AddObject(LProps, LowerFirst(p->Name())), LPropType, AModels);
      LRequired->AddValue(jsString, p->Name());
    }
    for (const TRttiField* f : LRtti->GetFields()) {
      if (f->Visibility() != mvPublic) continue;
      TKvTypeInfo* LFieldType = Registered(f->FieldType());
      if (!LFieldType)
        throw Exception(Format(u"Failed to retrieve the typeinfo for %s.%s", {LType->FullName(), f->Name()}));
      AddPropertyType(AddObject(LProps, LowerFirst(f->Name())), LFieldType, AModels);
      LRequired->AddValue(jsString, f->Name());
    }
  }
}

String GenerateResourceListing(TKvAppServer* AAppServer, TKvAppServerCustomModule* AModule) {
  TDocument LDoc;
  TKvJSONObject* LRoot = LDoc.Root();
  AddListingHead(LRoot);
  TKvJSONArray* LApis = AddArray(LRoot, u"apis");
  if (AModule) AddListedModule(LApis, u"/", AModule);
  AddListingTail(LRoot, AAppServer);
  return LDoc.Text();
}

String GenerateResourceListing(TKvAppServer* AAppServer, const String& APath) {
  TDocument LDoc;
  TKvJSONObject* LRoot = LDoc.Root();
  AddListingHead(LRoot);
  TKvJSONArray* LApis = AddArray(LRoot, u"apis");
  TKvAppServerModules* LModules = RegisteredModules();
  const Integer LCount = LModules->Count();
  Int64 LId = 0;
  for (Integer i = 0; i < LCount; ++i) {
    ++LId;
    TKvAppServerCustomModule* LModule = LModules->GetModule(i);
    if (!LModule) continue;
    TKvAppServerPermission LPermission = permOK;
    if (LModule->OnGetPermission()) LModule->OnGetPermission()(LModule, LId, u"GetApiDocumentation", LPermission);
    if (LPermission == permOK) AddListedModule(LApis, APath, LModule);
  }
  AddListingTail(LRoot, AAppServer);
  return LDoc.Text();
}

String GenerateApiDeclaration(TKvAppServerCustomModule* AModule, TKvInvokerMainType AMainType,
                              const String& ABasePath) {
  TDocument LDoc;
  TKvJSONObject* LRoot = LDoc.Root();
  AddString(LRoot, u"apiVersion", u"1.0.0");
  AddString(LRoot, u"swaggerVersion", u"1.2");
  AddString(LRoot, u"basePath", ABasePath);
  AddString(LRoot, u"resourcePath", u"/");
  TKvJSONObject* LAuth = AddObject(LRoot, u"authorizations");
  TKvJSONArray* LApis = AddArray(LRoot, u"apis");
  TKvJSONObject* LModels = AddObject(LRoot, u"models");
  AddBasicAuth(LAuth);

  const TComponent* LInstance = AModule ? AModule->Instance() : nullptr;
  const TRttiType* T = LInstance ? TRttiContext().GetType(LInstance->ClassType()) : nullptr;
  if (!T) return LDoc.Text();

  for (const TRttiMethod* m : T->GetMethods()) {
    if (!IsDescribedMember(m)) continue;
    String LName = m->Name();
    String LVerb = u"GET";
    if (AMainType == imtREST) {
      LVerb = m->ReturnType() ? u"GET" : u"POST";
      RestVerb(LName, LVerb);
    }
    TKvJSONObject* LApi = AppendObject(LApis);
    AddString(LApi, u"path", u"/" + LName);
    TKvJSONArray* LOps = AddArray(LApi, u"operations");
    TKvTypeInfo* LResult = Registered(m->ReturnType());
    if (LVerb == u"GET" && FindStreamParameter(m)) {
      if (AMainType != imtJSONP) AddApiOperation(AMainType, LOps, LModels, u"POST", m->Name(), m, LResult);
      continue;
    }
    AddApiOperation(AMainType, LOps, LModels, LVerb, m->Name(), m, LResult);
    if (AMainType == imtJSON) AddApiOperation(AMainType, LOps, LModels, u"POST", m->Name(), m, LResult);
  }

  for (const TRttiProperty* p : T->GetDeclaredProperties()) {
    if (!p->IsReadable() || !IsDescribedMember(p)) continue;
    const TRttiMethod* LGetter = T->GetMethod(u"Get" + p->Name());
    if (LGetter && !IsDescribedMember(LGetter))
      AddVerbOperations(AMainType, LApis, LModels, u"/Get" + p->Name(), LGetter);
    if (p->IsWritable()) {
      const TRttiMethod* LSetter = T->GetMethod(u"Set" + p->Name());
      if (LSetter && !IsDescribedMember(LSetter))
        AddVerbOperations(AMainType, LApis, LModels, u"/Set" + p->Name(), LSetter);
    }
  }

  for (const TRttiProperty* p : T->GetDeclaredProperties()) {
    if (p->IsReadable() || !IsDescribedMember(p)) continue;
    TKvJSONObject* LApi = AppendObject(LApis);
    AddString(LApi, u"path", u"/" + p->Name());
    TKvJSONArray* LOps = AddArray(LApi, u"operations");
    AddApiOperation(AMainType, LOps, LModels, u"EVENT", p->Name(), p, Registered(p->PropertyType()));
  }
  return LDoc.Text();
}

}  // namespace Korvane
