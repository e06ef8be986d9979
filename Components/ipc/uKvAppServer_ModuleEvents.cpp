// Module events: local callbacks registered in code, and delivery of an
// event to the sessions of connected clients; the web methods with which a
// client subscribes its own session.
#include "uKvAppServer_Modules.h"
#include "uKvAppServer_Session.h"
#include "uKvAppServer_SessionManager.h"
#include "uKvTypes.h"

namespace Korvane {

namespace {

constexpr char16_t SNoRtti[] =
    u"The specified event (%s.%s) cannot be accessed using RTTI!\r\n"
    u"Make the method public or published, or switch on run-time type information for the protected, public and "
    u"published methods of the class.";
constexpr char16_t SNotNotifiable[] =
    u"The Event implementer must either be a component or implement the IKvObjectEx interface!";
constexpr char16_t SUseRemoveEvent[] = u"You must use the RemoveEvent method to remove events!";
constexpr char16_t SNoProperty[] =
    u"Failed to execute the event \"%s\"!\r\nThe module does not contain a property with this name.";
constexpr char16_t SNotAnEvent[] =
    u"Failed to execute the event \"%s\"!\r\nThe specified property is not an event (method).";
constexpr char16_t SParamsDontMatch[] = u"Failed to execute the event \"%s\"!\r\nThe parameter lists don't match.";
constexpr char16_t SParamTypeMismatch[] =
    u"Failed to execute the event \"%s\"!\r\nThe type of parameter %s does not match the specified value for that "
    u"parameter.";
constexpr char16_t SNoThreadSession[] =
    u"Failed to execute the event \"%s\"!\r\nThe current thread does not have a session assigned to it!";
constexpr char16_t SSessionHeaderRefused[] =
    u"You are not allowed to access the requested resource (%s) with the provided session information.!!";
constexpr char16_t SRegisterEventsNeedsSession[] = u"The RegisterEvents requires a valid session (module %s)!!";

const TRttiMethod* MethodOf(const TKvMethodPointer& AMethod) {
  const TRttiInstanceType* T = TRttiContext().GetType(AMethod.Data->ClassType());
  return T ? T->GetMethodByCode(AMethod.Code) : nullptr;
}

// Whether AArg may be passed for a parameter of type AParam.
bool ArgumentFits(PTypeInfo AParam, const TValue& AArg) {
  if (AArg.IsEmpty()) return AParam && (AParam->TypeKind() == tkClass || AParam->TypeKind() == tkInterface);
  if (!AParam || !AArg.TypeInfo()) return false;
  TKvTypeInfo* P = TKvTypes::GetTypeInfo(AParam);
  TKvTypeInfo* A = TKvTypes::GetTypeInfo(AArg.TypeInfo());
  if (!P || !A) return AParam == AArg.TypeInfo();
  return P->MainTypeKind() == A->MainTypeKind() || P->TypeKind() == A->TypeKind() || P->FullName() == A->FullName();
}

// The ids of a comma-separated list; an id may be quoted with '"'.
std::vector<String> SessionIdList(const String& AText) {
  std::vector<String> R;
  size_t I = 0;
  while (I <= AText.size()) {
    while (I < AText.size() && AText[I] == u' ') ++I;
    String Id;
    if (I < AText.size() && AText[I] == u'"') {
      for (++I; I < AText.size(); ++I) {
        if (AText[I] == u'"') {
          if (I + 1 < AText.size() && AText[I + 1] == u'"') {
            Id.push_back(u'"');
            ++I;
            continue;
          }
          ++I;
          break;
        }
        Id.push_back(AText[I]);
      }
      while (I < AText.size() && AText[I] != u',') ++I;
    } else {
      const size_t E = AText.find(u',', I);
      Id = Trim(AText.substr(I, E == String::npos ? String::npos : E - I));
      I = E == String::npos ? AText.size() : E;
    }
    if (!Id.empty()) R.push_back(Id);
    ++I;
  }
  return R;
}

}  // namespace

HRESULT TKvAppServerCustomModule::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvObjectFreeNotificationEvent>(this, AIID, AObj)) return S_OK;
  if (KvGetInterface<IKvObject>(this, AIID, AObj)) return S_OK;
  return TComponent::QueryInterface(AIID, AObj);
}

Integer TKvAppServerCustomModule::AddEvent(const String& AEventName, const TKvMethodPointer& ACallBackMethod) {
  Assert(ACallBackMethod.Code != nullptr && ACallBackMethod.Data != nullptr, SUseRemoveEvent);
  TObject* O = ACallBackMethod.Data;
  if (!MethodOf(ACallBackMethod)) throw EKvAppServerException(SNoRtti, {O->ClassName(), AEventName});
  auto E = std::make_unique<TKvModuleEvent>();
  E->EventId = ++FEvents.LastEventId;
  E->EventName = AEventName;
  E->Event = ACallBackMethod;
  const Integer LId = E->EventId;
  FEvents.Items.push_back(std::move(E));
  if (auto* C = dynamic_cast<TComponent*>(O)) {
    if (C != this) C->FreeNotification(this);
  } else if (auto* X = dynamic_cast<IKvObjectEx*>(O)) {
    if (std::find(FNotifiedEx.begin(), FNotifiedEx.end(), O) == FNotifiedEx.end()) {
      X->FreeNotificationEx(this);
      FNotifiedEx.push_back(O);
    }
  } else {
    throw EKvAppServerException(SNotNotifiable);  // the entry stays registered
  }
  return LId;
}

void TKvAppServerCustomModule::RemoveEvent(Integer AEventId) {
  auto& L = FEvents.Items;
  for (size_t I = L.size(); I-- > 0;)
    if (L[I]->EventId == AEventId) {
      L.erase(L.begin() + std::ptrdiff_t(I));
      return;
    }
}

void TKvAppServerCustomModule::RemoveEvents(TObject* AObject) {
  auto& L = FEvents.Items;
  for (size_t I = L.size(); I-- > 0;)
    if (L[I]->Event.Data == AObject) L.erase(L.begin() + std::ptrdiff_t(I));
}

void TKvAppServerCustomModule::OnObjectDestroyed(TObject* AObject) {
  FNotifiedEx.erase(std::remove(FNotifiedEx.begin(), FNotifiedEx.end(), AObject), FNotifiedEx.end());
  RemoveEvents(AObject);
}

void TKvAppServerCustomModule::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation == opRemove) RemoveEvents(AComponent);
}

TKvAppServerSessionManagerBase* TKvAppServerCustomModule::EventSessionManager() const {
  TKvAppServer* Srv = AppServer();
  return Srv ? Srv->SessionManager() : nullptr;
}

void TKvAppServerCustomModule::OnInvokerInitialized(TKvAppServer* ASender, TKvInvoker* AInvoker,
                                                    const String& AResourceName) {
  TIntf<IKvAppServerSession> LFound;
  if (auto* H = dynamic_cast<TKvSessionHeader*>(AInvoker->MethodHeader())) {
    if (!H->SessionId().empty() || !H->UserName().empty()) {
      if (TKvAppServerSessionManager* M = ASender ? ASender->SessionManager() : nullptr)
        LFound = M->FindSession(H->UserName(), H->SessionId());
      if (AInvoker->Access() == invAuthenticated && !LFound)
        throw EKvHTTPForbidden(SSessionHeaderRefused, {AResourceName}, 403);
    }
    if (auto* A = dynamic_cast<TKvAppServerSessionHeader*>(H)) A->Session = LFound.get();
  }
  if (LFound) SetSession(LFound->Implementor());
}

void TKvAppServerCustomModule::TriggerEvent(const String& AEventName, const TValArray& Args,
                                            const String& ASessionIds) {
  Assert(FModule != nullptr);
  const TRttiInstanceType* LClass = TRttiContext().GetType(FModule->ClassType());
  Assert(LClass != nullptr);
  const TRttiProperty* P = LClass->GetProperty(AEventName);
  if (!P) throw EKvAppServerException(SNoProperty, {AEventName});
  const TRttiType* T = P->PropertyType();
  const auto* M = dynamic_cast<const TRttiInvokableType*>(T);
  if (!M || T->TypeKind() != tkMethod) throw EKvAppServerException(SNotAnEvent, {AEventName});
  const auto& LParams = M->GetParameters();
  if (LParams.size() != Args.size()) throw EKvAppServerException(SParamsDontMatch, {AEventName});
  for (size_t I = 0; I < LParams.size(); ++I)
    if (!ArgumentFits(LParams[I]->ParamType(), Args[I]))
      throw EKvAppServerException(SParamTypeMismatch, {AEventName, LParams[I]->Name()});
  TKvAppServerSession* LOwn = Session();
  if (ASessionIds == u"*" && !LOwn) throw EKvAppServerException(SNoThreadSession, {AEventName});

  // Local callbacks, the last registered first. A callback may remove
  // entries: each is looked up again by position.
  for (size_t I = FEvents.Items.size(); I-- > 0;) {
    if (I >= FEvents.Items.size()) continue;
    const TKvModuleEvent& E = *FEvents.Items[I];
    if (E.EventName != AEventName) continue;
    if (const TRttiMethod* LMethod = MethodOf(E.Event)) {
      TValArray LArgs = Args;
      LMethod->Invoke(E.Event.Data, LArgs);
    }
  }

  TKvAppServerSessionManagerBase* LManager = EventSessionManager();
  if (!LManager || ASessionIds.empty()) return;
  std::vector<TIntf<IKvAppServerSession>> LSessions;
  LManager->Lock(FModuleName + u".TriggerEvent(\"" + AEventName + u"\")", 5000);
  try {
    const std::vector<TKvAppServerSession*> LList = LManager->SessionList();
    for (size_t I = LList.size(); I-- > 0;)
      if (LList[I]->GetActive() && !LList[I]->GetTempSession())
        LSessions.emplace_back(static_cast<IKvAppServerSession*>(LList[I]));
  } catch (...) {
    LManager->Unlock();
    throw;
  }
  LManager->Unlock();
  const std::vector<String> LIds = SessionIdList(ASessionIds);
  const String LDomain = LOwn ? LOwn->GetDomainName() : String();
  for (const TIntf<IKvAppServerSession>& S : LSessions) {
    bool LDeliver = ASessionIds == u"**" || (ASessionIds == u"*" && S->GetDomainName() == LDomain);
    if (!LDeliver) {
      const String LId = S->GetSessionId();
      for (const String& Id : LIds) LDeliver |= SameText(Id, LId);
    }
    if (LDeliver) S->TriggerEvent(this, AEventName, T, Args);
  }
}

// ---------------------------------------------------------------------------

void KvDescribeType(TKvTypeTag<TKvAppServerModule>, TRttiBuilder<TKvAppServerModule>& B) {
  B.Method<&TKvAppServerModule::Advise>(u"Advise", {u"eventName", u"queue", u"eventFormat", u"eventCallBack"},
                                        mvPublished)
      .Method<&TKvAppServerModule::Unadvise>(u"Unadvise", {u"eventName"}, mvPublished)
      .Method<&TKvAppServerModule::IsListeningFor>(u"IsListeningFor", {u"eventName"}, mvPublished);
}

namespace {
TKvAppServerSession* SessionOrRaise(const String& AModuleName) {
  TKvAppServerSession* S = Session();
  if (!S) throw EKvHTTPException(SRegisterEventsNeedsSession, {AModuleName}, 401);
  return S;
}
}  // namespace

void TKvAppServerModule::Advise(const String& eventName, bool queue, const String& eventFormat,
                                const String& eventCallBack) {
  if (TKvAppServerSessionManager* M = AppServer() ? AppServer()->SessionManager() : nullptr)
    return M->Advise(ModuleName(), eventName, queue, eventFormat, eventCallBack);
  SessionOrRaise(ModuleName())->Advise(ModuleName(), eventName, queue, GetDataSerializationFormat(eventFormat),
                                       eventCallBack);
}

void TKvAppServerModule::Unadvise(const String& eventName) {
  if (TKvAppServerSessionManager* M = AppServer() ? AppServer()->SessionManager() : nullptr)
    return M->Unadvise(ModuleName(), eventName);
  SessionOrRaise(ModuleName())->Unadvise(ModuleName(), eventName);
}

bool TKvAppServerModule::IsListeningFor(const String& eventName) {
  TKvAppServerSession* S = Session();
  return S && S->IsListeningFor(ModuleName(), eventName);
}

}  // namespace Korvane
