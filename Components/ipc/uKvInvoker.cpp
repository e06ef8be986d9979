// The invocation attributes, their lookups and the invoker base.
#include "uKvInvoker.h"

#include <mutex>
#include <set>

#include "uKvAppServer.h"
#include "uKvHTTPServer.h"
#include "uKvTypes.h"

namespace Korvane {

// Turns a member name from a request into a guarded call. The attribute lookups tell which
// protocol may call a member, with which access and header class, and the framework class set
// keeps inherited server properties out of reach. An invoker is used in a fixed order: Initialize
// binds the member and builds FArgs, the caller fills the arguments, Invoke makes the call and
// clears the class arguments. The header object and FCreatedObjects belong to the invoker and are
// freed in its destructor, so a result holding adopted objects must be used before then.
void KvDescribeType(TKvTypeTag<TKvInvokableMethodType>, TRttiBuilder<TKvInvokableMethodType>& B) {
  B.Name(u"uKvInvoker", u"TKvInvokableMethodType").EnumNames({u"invSOAP", u"invJSON", u"invREST"});
}
void KvDescribeType(TKvTypeTag<TKvInvokableMethodTypes>, TRttiBuilder<TKvInvokableMethodTypes>& B) {
  B.Name(u"uKvInvoker", u"TKvInvokableMethodTypes");
}
void KvDescribeType(TKvTypeTag<TKvInvokableMethodAccess>, TRttiBuilder<TKvInvokableMethodAccess>& B) {
  B.Name(u"uKvInvoker", u"TKvInvokableMethodAccess").EnumNames({u"invAnonymous", u"invAuthenticated"});
}
// The names stand in the order of the enumerators, from shdIn as 0 to shdFault as 3; a new
// enumerator needs its name at the same position.
void KvDescribeType(TKvTypeTag<TKvInvokableMethodHeaderDirection>,
                    TRttiBuilder<TKvInvokableMethodHeaderDirection>& B) {
  B.Name(u"uKvInvoker", u"TKvInvokableMethodHeaderDirection").EnumNames({u"shdIn", u"shdOut", u"shdInOut", u"shdFault"});
}

void KvDescribeType(TKvTypeTag<TKvSessionHeader>, TRttiBuilder<TKvSessionHeader>& B) {
  B.Property<&TKvSessionHeader::SessionId, &TKvSessionHeader::SetSessionId>(u"SessionId")
      .Property<&TKvSessionHeader::UserName, &TKvSessionHeader::SetUserName>(u"UserName");
}
KV_RTTI_REGISTER(TKvSessionHeader)

TKvInvokableMethodTypes DefInvokableBy{invSOAP, invJSON, invREST};
// Read at two moments: an attribute copies it when constructed, while KvGetAccess reads it at each
// query for a member without an attribute. A later change therefore reaches the second kind only.
TKvInvokableMethodAccess DevAccess = invAnonymous;
// Set by the library's initialization (the first one only).
TKvSessionHeaderClass DefSessionHeaderClass = nullptr;

// ---------------------------------------------------------------------------
// Attributes

KvInvokableMethod::KvInvokableMethod(bool ASessionRequired)
    : InvokableBy(DefInvokableBy), Access(DevAccess), SessionRequired(ASessionRequired) {}
KvInvokableMethod::KvInvokableMethod(TKvInvokableMethodTypes AInvokableBy, bool ASessionRequired)
    : KvInvokableMethod(ASessionRequired) {
  // The delegated constructor has already copied both defaults, so Access keeps the DevAccess of
  // that moment and only the protocols are replaced.
  InvokableBy = AInvokableBy;
}
KvInvokableMethod::KvInvokableMethod(TKvInvokableMethodAccess AAccess, bool ASessionRequired)
    : KvInvokableMethod(ASessionRequired) {
  Access = AAccess;
}
KvInvokableMethod::KvInvokableMethod(TKvInvokableMethodTypes AInvokableBy, TKvInvokableMethodAccess AAccess,
                                     bool ASessionRequired)
    : KvInvokableMethod(ASessionRequired) {
  InvokableBy = AInvokableBy;
  Access = AAccess;
}

namespace {

// InheritsFrom also accepts descendants of the attribute class. A null object and one without a
// match both give null.
KvInvokableMethodHeader* FirstHeaderAttribute(const TRttiObject* AObject) {
  if (!AObject) return nullptr;
  for (TCustomAttribute* a : AObject->GetAttributes())
    if (a->InheritsFrom(KvInvokableMethodHeader::StaticClass())) return static_cast<KvInvokableMethodHeader*>(a);
  return nullptr;
}

// Null for a missing parameter, an untyped one and one that is not of a class type, so callers
// need just one test.
TClass ParamClass(const TRttiParameter* AParam) {
  const TRttiType* t = AParam ? AParam->ParamType() : nullptr;
  return t && t->TypeKind() == tkClass ? t->AsInstance()->MetaclassType() : nullptr;
}

}  // namespace

KvInvokableMethodHeader* KvGetHeaderAttribute(const TRttiType* AType) { return FirstHeaderAttribute(AType); }

KvInvokableMethodHeader* KvGetHeaderAttribute(TClass AClass) {
  if (!AClass) return nullptr;
  // A class without type information gives null, the same answer as a class without the attribute.
  TKvTypeInfo* t = TKvTypes::GetTypeInfo(AClass);
  return t ? FirstHeaderAttribute(t->RttiInfo()) : nullptr;
}

KvInvokableMethodHeader* KvGetHeaderAttribute(const TRttiMethod* AMethod) { return FirstHeaderAttribute(AMethod); }

KvInvokableMethodHeader* KvGetHeaderAttribute(const TRttiParameter* AParam) {
  TClass c = ParamClass(AParam);
  return c ? KvGetHeaderAttribute(c) : nullptr;
}

bool KvGetHeaderAttribute(const TRttiParameter* AParam, KvInvokableMethodHeader*& AAttr) {
  // AAttr is overwritten in either case; a previous value does not survive a failed lookup.
  AAttr = KvGetHeaderAttribute(AParam);
  return AAttr != nullptr;
}

bool KvGetHeaderAttribute(const TRttiMethod* AMethod, KvInvokableMethodHeader*& AAttr) {
  AAttr = KvGetHeaderAttribute(AMethod);
  return AAttr != nullptr;
}

bool IsMethodHeaderParam(const TRttiParameter* AParam) {
  TClass c = ParamClass(AParam);
  // True for session headers as well, since TKvSessionHeader descends from
  // TKvInvokableMethodHeader.
  return c && c->InheritsFrom(TKvInvokableMethodHeader::StaticClass());
}

bool IsSessionHeaderParam(const TRttiParameter* AParam) {
  TClass c = ParamClass(AParam);
  return c && c->InheritsFrom(TKvSessionHeader::StaticClass());
}

TKvInvokableMethodAccess KvGetAccess(const TRttiObject* AObject) {
  if (AObject)
    if (auto* a = AObject->GetAttribute<KvInvokableMethod>()) return a->Access;
  return DevAccess;
}

// Unlike KvGetHeaderAttribute this does not stop at the first header attribute: one without a
// class, or with a class that is no session header, is passed over. AHeaderClass is null whenever
// the result is false.
bool HasSessionHeaderAttribute(const TRttiObject* AObject, TKvSessionHeaderClass& AHeaderClass) {
  AHeaderClass = nullptr;
  if (!AObject) return false;
  for (TCustomAttribute* a : AObject->GetAttributes()) {
    if (!a->InheritsFrom(KvInvokableMethodHeader::StaticClass())) continue;
    TClass c = static_cast<KvInvokableMethodHeader*>(a)->HeaderClass;
    if (c && c->InheritsFrom(TKvSessionHeader::StaticClass())) {
      AHeaderClass = c;
      return true;
    }
  }
  return false;
}

bool HasSessionHeaderAttribute(const TRttiObject* AObject) {
  TKvSessionHeaderClass c;
  return HasSessionHeaderAttribute(AObject, c);
}

// ---------------------------------------------------------------------------
// Framework classes

namespace {

// Guards the set returned by FrameworkClasses, which does no locking itself; hold it around each
// use of that reference.
std::mutex GFrameworkLock;

std::set<TClass>& FrameworkClasses() {
  // Built on first use and never deleted, so registration does not depend on the order of static
  // initialization and the set stays usable during shutdown.
  static std::set<TClass>* LSet = new std::set<TClass>{
      TObject::StaticClass(), TPersistent::StaticClass(), TComponent::StaticClass(), TKvComponent::StaticClass(),
      TKvCustomHTTPServer::StaticClass(), TKvHTTPServer::StaticClass(), TKvAppServer::StaticClass()};
  return *LSet;
}

}  // namespace

void KvRegisterFrameworkClass(TClass AClass) {
  if (!AClass) return;
  std::lock_guard<std::mutex> LLock(GFrameworkLock);
  // Registering a class twice has no effect, as this is a set.
  FrameworkClasses().insert(AClass);
}

bool KvIsFrameworkProperty(const TRttiProperty* AProperty) {
  const TRttiType* p = AProperty ? AProperty->Parent() : nullptr;
  if (!p || p->TypeKind() != tkClass) return false;
  TClass c = p->AsInstance()->MetaclassType();
  std::lock_guard<std::mutex> LLock(GFrameworkLock);
  // Compares the declaring class exactly, not by inheritance. A property that a module class
  // descending from TComponent declares itself is not a framework property, while one declared by
  // TComponent is, even when reached through that module.
  return FrameworkClasses().count(c) > 0;
}

// ---------------------------------------------------------------------------
// TKvInvoker

TKvInvoker::TKvInvoker(TComponent* AAppServer, TComponent* AModule, const String& AModuleName)
    : FCreatedObjects(New<TObjectList<TObject>>(true)),
      FAppServer(AAppServer),
      FModule(AModule),
      FModuleName(AModuleName) {
  SetAutoDestroy(false);
}

TKvInvoker::~TKvInvoker() {
  FOutputParams.clear();
  // The header object is never in FCreatedObjects: DefaultArgument returns it before the Add, and
  // Adopt skips it through IsCreatedObject. Freeing it here therefore does not free it twice.
  if (FMethodHeader) FreeAndNil(FMethodHeader);
  // The arguments go first: they may hold objects of the list.
  FArgs.clear();
  FCreatedObjects->Clear();
  FreeAndNil(FCreatedObjects);
}

void TKvInvoker::ResolveModuleType() {
  if (FModuleType || !FModule) return;
  if (TKvTypeInfo* t = TKvTypes::GetTypeInfo(FModule->ClassType())) FModuleType = t->RttiInfo();
}

// Published visibility is the starting answer for a method, but a KvInvokableMethod attribute
// overrides it both ways. A published method marked {invSOAP} is refused for invJSON, and an
// unpublished one marked {invJSON} is accepted for it. With several such attributes, one that
// contains the protocol is enough.
bool TKvInvoker::CanInvoke(const TRttiObject* AObject) {
  ResolveModuleType();
  if (auto* m = dynamic_cast<const TRttiMethod*>(AObject)) {
    bool r = m->Visibility() == mvPublished;
    for (TCustomAttribute* a : m->GetAttributes()) {
      if (!a->InheritsFrom(KvInvokableMethod::StaticClass())) continue;
      r = static_cast<KvInvokableMethod*>(a)->InvokableBy.Contains(GetInvokeType());
      if (r) break;
    }
    const String& n = m->Name();
    // An accessor that is not callable itself follows its property: for "GetTitle" the property
    // "Title" decides. The length test keeps a method named just "Get" or "Set" from looking up an
    // empty name. The prefix is compared with case.
    if (!r && FModuleType && n.size() > 3 && (n.starts_with(u"Get") || n.starts_with(u"Set")))
      if (const TRttiProperty* p = FModuleType->GetProperty(StringView(n).substr(3))) return CanInvoke(p);
    return r;
  }
  // Attributes are not consulted for a property: it must be published and declared outside the
  // framework classes.
  if (auto* p = dynamic_cast<const TRttiProperty*>(AObject))
    return p->Visibility() == mvPublished && !KvIsFrameworkProperty(p);
  return false;
}

// Searches the methods of the whole ancestor chain before any property, ignoring case. A refused
// candidate stays in AMethod or AProp although the search goes on, so on false the caller can tell
// a member that may not be called from one that does not exist. On true AMethod may still hold a
// refused method beside a callable property.
bool TKvInvoker::HasMethod(const TRttiType* AType, const String& AName, const TRttiMethod*& AMethod,
                           const TRttiProperty*& AProp) {
  AMethod = nullptr;
  AProp = nullptr;
  if (!AType) return false;
  // Own declarations first, as GetMethods and GetProperties list them, without
  // building those lists for every call.
  auto Chain = [AType](auto AVisit) {
    // The step to the base type is taken for class types only; for other kinds the walk ends after
    // the type's own members.
    for (const TRttiType* t = AType; t; t = t->IsInstance() ? t->BaseType() : nullptr)
      if (const TKvRttiMembers* m = t->DeclaredMembers())
        if (AVisit(*m)) return true;
    return false;
  };
  if (Chain([&](const TKvRttiMembers& AMembers) {
        for (const TRttiMethod* m : AMembers.Methods) {
          if (!SameText(m->Name(), AName)) continue;
          // Stored before the check, so that overloads are tried in turn and the last one refused
          // is still reported.
          AMethod = m;
          if (CanInvoke(m)) return true;
        }
        return false;
      }))
    return true;
  return Chain([&](const TKvRttiMembers& AMembers) {
    for (const TRttiProperty* p : AMembers.Properties) {
      if (!SameText(p->Name(), AName)) continue;
      AProp = p;
      if (CanInvoke(p)) return true;
    }
    return false;
  });
}

void TKvInvoker::Initialize(const String& AMethodOrPropertyName, const TRttiType* AModuleType,
                            const TRttiMethod* AMethod, const TRttiProperty* AProp, bool AIsInvokable) {
  FMethodOrPropertyName = AMethodOrPropertyName;
  bool LInvokable;
  // CanInvoke resolves FModuleType as a side effect, also when HasMethod calls it. After that the
  // caller's arguments are trusted and no lookup by name takes place here, so they must come from
  // that earlier check.
  if (FModuleType) {
    FModuleType = AModuleType;
    FMethod = AMethod;
    FProperty = AProp;
    LInvokable = AIsInvokable;
  } else {
    ResolveModuleType();
    if (!FModuleType) throw Exception(Format(SKvNoModuleType, {FModuleName, AMethodOrPropertyName}));
    LInvokable = HasMethod(FModuleType, FMethodOrPropertyName, FMethod, FProperty);
  }
  if (!FMethod && !FProperty)
    throw Exception(Format(SKvNoMethodOrProperty, {FModuleName, AMethodOrPropertyName}));
  if (!LInvokable) throw Exception(Format(SKvCannotInvoke, {AMethodOrPropertyName, FModuleName}));
  // A callable property found after uncallable methods of its name is the member.
  if (FMethod && FProperty) FMethod = nullptr;

  if (FMethod) {
    FParameters = FMethod->GetParameters();
    bool LFromParam = false;
    // The header must exist before the arguments are built, because DefaultArgument hands this
    // same object to the parameter of its class. The first header parameter wins, and the method's
    // own attributes are looked at only when there is none. ParamClass is not null past the test,
    // as both conditions require a class.
    for (const TRttiParameter* p : FParameters) {
      if (!IsMethodHeaderParam(p) && !KvGetHeaderAttribute(p)) continue;
      FMethodHeader = ParamClass(p)->CreateInstance();
      if (!FMethodHeader) throw Exception(Format(SKvArgTypeNotSupported, {ParamClass(p)->ClassName()}));
      LFromParam = true;
      break;
    }
    if (!LFromParam)
      for (TCustomAttribute* a : FMethod->GetAttributes()) {
        if (!a->InheritsFrom(KvInvokableMethodHeader::StaticClass())) continue;
        auto* h = static_cast<KvInvokableMethodHeader*>(a);
        if (h->Direction != shdIn && h->Direction != shdOut) continue;
        Assert(h->HeaderClass != nullptr, SKvHeaderNeedsClass);
        // The last one counts; the earlier ones are not kept.
        if (FMethodHeader) FreeAndNil(FMethodHeader);
        FMethodHeader = h->HeaderClass->CreateInstance();
      }
    // FArgs runs parallel to FParameters, index by index. For a property both stay empty and
    // ArgumentCount is 0.
    FArgs.assign(FParameters.size(), TValue());
    for (size_t i = 0; i < FParameters.size(); ++i) {
      const TRttiParameter* p = FParameters[i];
      // Keys are argument positions: for parameters (A, var B, out C) the map holds 1 and 2.
      if (p->Flags().Contains(pfOut) || p->Flags().Contains(pfVar)) FOutputParams[Integer(i)] = p;
      FArgs[i] = DefaultArgument(p);
    }
  }
  // Comes after the arguments, so this fallback header is reachable through MethodHeader and is
  // not passed to a parameter.
  if (!FMethodHeader && DefSessionHeaderClass) FMethodHeader = DefSessionHeaderClass->CreateInstance();
}

// Gives each parameter a typed value, so that the call works even if the request leaves an
// argument out. Simple kinds, dynamic arrays and records get the empty value of their type,
// classes get an instance, and other kinds raise.
TValue TKvInvoker::DefaultArgument(const TRttiParameter* AParam) {
  const TRttiType* t = AParam->ParamType();
  const TTypeKind k = t ? t->TypeKind() : tkUnknown;
  switch (k) {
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
    case tkDynArray:
      return TValue::Make(nullptr, t);
    case tkRecord:
    case tkMRecord:
      // A TValue parameter needs a TValue wrapped in a TValue; _Invoke undoes the same nesting for
      // results.
      if (t == TypeInfo<TValue>()) return TValue::From(TValue());
      return TValue::Make(nullptr, t);
    case tkClass: {
      TClass c = t->AsInstance()->MetaclassType();
      if (FMethodHeader && c->ClassName() == FMethodHeader->ClassName()) return TValue::From(FMethodHeader);
      const TRttiMethod* LCreate = t->GetMethod(u"Create");
      // CreateInstance passes no arguments, so a class whose Create takes some is refused rather
      // than built half initialized.
      if (LCreate && !LCreate->GetParameters().empty())
        throw Exception(Format(SKvArgTypeNotSupported, {c->ClassName()}));
      // A stream declared as the abstract class is a memory stream.
      TObject* o = c->InheritsFrom(TComponent::StaticClass()) ? nullptr
                   : c == TStream::StaticClass()              ? New<TMemoryStream>()
                                                              : c->CreateInstance();
      if (!o) throw Exception(Format(SKvArgTypeNotSupported, {c->ClassName()}));
      // The owning list is to free this object, so it must not destroy itself as well.
      if (auto* k2 = dynamic_cast<TKvObject*>(o)) k2->SetAutoDestroy(false);
      FCreatedObjects->Add(o);
      return TValue::Make(&o, t);
    }
    default:
      throw Exception(Format(SKvArgTypeNotSupported, {TypeKindName(k)}));
  }
}

TValue TKvInvoker::_Invoke() {
  if (FMethod) {
    TValue r = FMethod->Invoke(FModule, FArgs);
    // A member declared to return TValue yields a TValue inside a TValue; the inner one is
    // returned so that callers see the real kind, such as tkClass for AdoptResult. An empty inner
    // value leaves the wrapper as it is.
    if (r.Kind() == tkRecord && r.TypeInfo() == TypeInfo<TValue>()) {
      const TValue& LInner = r.Unwrap();
      if (!LInner.IsEmpty()) return TValue(LInner);
    }
    return r;
  }
  return FProperty->GetValue(FModule);
}

// The header counts as created although it is not in the list; this keeps both Adopt and
// ClearValue away from it.
bool TKvInvoker::IsCreatedObject(TObject* AObject) const {
  return AObject && (AObject == FMethodHeader || FCreatedObjects->Contains(AObject));
}

// Takes ownership only of objects nobody else keeps: those with an owner or with automatic
// destruction are left alone. The first test also handles duplicates, so a result array [A, A]
// adds A once and the list frees it once.
void TKvInvoker::Adopt(TObject* AObject) {
  if (!AObject || IsCreatedObject(AObject)) return;
  if (auto* c = dynamic_cast<TComponent*>(AObject); c && c->Owner()) return;
  if (auto* c = dynamic_cast<IKvComponent*>(AObject); c && c->_GetOwner()) return;
  if (auto* k = dynamic_cast<TKvObject*>(AObject); k && k->GetAutoDestroy()) return;
  FCreatedObjects->Add(AObject);
}

// Concerns objects put into the arguments after Initialize, by the caller or the called member.
// The defaults are in FCreatedObjects and live on until the destructor.
void TKvInvoker::ClearValue(const TValue& AValue) {
  if (AValue.Kind() != tkClass) return;
  TObject* o = AValue.AsObject();
  if (!o || IsCreatedObject(o)) return;
  if (auto* c = dynamic_cast<TComponent*>(o); c && c->Owner()) return;
  o->Free();
}

TValue TKvInvoker::Invoke() {
  auto LCleanup = [this] {
    for (TValue& a : FArgs) {
      if (a.Kind() != tkClass) continue;
      // An exception while freeing one argument must neither keep the others from being cleared
      // nor replace the exception of the call itself.
      try {
        ClearValue(a);
      } catch (...) {
      }
      // Nothing refers to a freed object afterwards.
      a = TValue();
    }
  };
  TValue r;
  try {
    r = _Invoke();
  } catch (...) {
    LCleanup();
    throw;
  }
  // Must precede the cleanup. If a method returns an object it received as an argument, adoption
  // puts it into the list, and ClearValue then leaves it alone; in the other order the result
  // would point to a freed object.
  AdoptResult(r);
  LCleanup();
  return r;
}

// Looks one level deep: an object, or the elements of a dynamic array of a class type. Objects
// inside records or nested arrays are not adopted.
void TKvInvoker::AdoptResult(const TValue& AResult) {
  if (AResult.Kind() == tkDynArray) {
    auto* at = static_cast<const TRttiDynamicArrayType*>(AResult.TypeInfo());
    if (at->ElementType() && at->ElementType()->TypeKind() == tkClass) {
      const void* LData = AResult.GetReferenceToRawData();
      for (Integer i = 0, n = at->GetLength(LData); i < n; ++i) Adopt(at->GetElement(LData, i).AsObject());
    }
  } else if (AResult.Kind() == tkClass) {
    Adopt(AResult.AsObject());
  }
}

bool TKvInvoker::FindArgument(const String& AArgName, TParamFlag AArgFlag, TValue& ArgValue) const {
  for (size_t i = 0; i < FParameters.size() && i < FArgs.size(); ++i)
    if (SameText(FParameters[i]->Name(), AArgName)) {
      // The first parameter of that name decides: without the wanted flag the search ends and
      // ArgValue stays unchanged.
      if (!FParameters[i]->Flags().Contains(AArgFlag)) return false;
      ArgValue = FArgs[i];
      return true;
    }
  return false;
}

bool TKvInvoker::FindArgument(const String& AArgName, TValue& ArgValue) const {
  Integer LIdx;
  if (!FindArgument(AArgName, LIdx)) return false;
  ArgValue = FArgs[size_t(LIdx)];
  return true;
}

bool TKvInvoker::FindArgument(const String& AArgName, Integer& ArgIndex) const {
  // Stays -1 when no name matches; names are compared without case.
  ArgIndex = -1;
  for (size_t i = 0; i < FParameters.size() && i < FArgs.size(); ++i)
    if (SameText(FParameters[i]->Name(), AArgName)) {
      ArgIndex = Integer(i);
      return true;
    }
  return false;
}

TKvInvokableMethodAccess TKvInvoker::GetAccess() const {
  // A successful Initialize leaves exactly one of the two set. Before it both are null, and
  // KvGetAccess then answers DevAccess.
  return FMethod ? KvGetAccess(FMethod) : KvGetAccess(FProperty);
}

}  // namespace Korvane
