// The module component, its call pattern, and the registry of modules.
#include "uKvAppServer_Modules.h"

#include <dlfcn.h>

#include <memory>

#include "uKvJSONInvoker.h"
#include "uKvRESTInvoker.h"
#include "uKvSOAPInvoker.h"

namespace Korvane {

namespace {

// Created on first use; the library's unload frees it.
std::atomic<TKvAppServerModules*> GModules{nullptr};
// Guards only the creation and the teardown of the registry. Plain reads go through the atomic
// pointer and do not wait for it.
std::mutex GModulesLock;

// One value for each thread, nil on a new thread. A worker that goes from one request to the next
// keeps the old session until one of the functions below resets it.
thread_local TKvAppServerSession* GSession = nullptr;

// Looks up the library that contains this very function. The result is the load address dladdr
// reports, not a handle from dlopen, and nil when the lookup fails.
HMODULE OwnLibraryHandle() {
  Dl_info LInfo{};
  return dladdr(reinterpret_cast<void*>(&OwnLibraryHandle), &LInfo) ? LInfo.dli_fbase : nullptr;
}

// The owner's state counts too, so a module whose own state lacks csDesigning is still treated as
// designing when its owner is. Constructor and BeforeDestruction share this test and so agree on
// whether the module belongs in the registry.
bool IsDesigning(TComponent* AComponent) {
  return AComponent->ComponentState().Contains(csDesigning) ||
         (AComponent->Owner() && AComponent->Owner()->ComponentState().Contains(csDesigning));
}

// Lets unique_ptr end an invoker through Free, the counterpart of the New that made it, instead of
// a plain delete.
struct TFreeInvoker {
  void operator()(TKvInvoker* AInvoker) const { AInvoker->Free(); }
};

// Yields nil in three cases: no request, a request without a GetBody function, and a GetBody that
// reports failure. In the last case whatever it may have stored is dropped.
TIntf<IKvBodyContent> BodyOf(PKvHTTPServerRequest ARequest) {
  TIntf<IKvBodyContent> LBody;
  if (ARequest && ARequest->GetBody && !ARequest->GetBody(LBody)) LBody = nullptr;
  return LBody;
}

}  // namespace

TKvAppServerSession* Session() { return GSession; }

void KvAppServerClearThreadSession() { GSession = nullptr; }

void KvAppServerSetThreadSession(TKvAppServerSession* ASession) { GSession = ASession; }

// Clears this unit's value first, then calls the InitThreadVars of the layer below.
void KvAppServerInitThreadVars() {
  GSession = nullptr;
  InitThreadVars();
}

TKvAppServerModules* RegisteredModulesIfAny() { return GModules.load(); }

TKvAppServerModules* RegisteredModules() {
  // The usual path, free of the lock once the registry exists.
  if (TKvAppServerModules* M = GModules.load()) return M;
  std::lock_guard<std::mutex> LLock(GModulesLock);
  // Tested again under the lock: two threads may both have seen nil above, and only the first to
  // get here may create the registry.
  if (!GModules.load()) GModules.store(New<TKvAppServerModules>());
  return GModules.load();
}

void RegisterAppServerModule(TComponent* AComponent, const String& AName) {
  RegisteredModules()->RegisterModule(AComponent, AName);
}

void KvAppServerModulesFinalization() {
  std::lock_guard<std::mutex> LLock(GModulesLock);
  // The pointer is cleared before Free runs. Modules freed by the registry's destructor then get
  // nil from RegisteredModulesIfAny and do not call RemoveModule on a registry that is being
  // destroyed.
  if (TKvAppServerModules* M = GModules.exchange(nullptr)) M->Free();
}

// ---------------------------------------------------------------------------

TKvAppServerCustomModule::TKvAppServerCustomModule(TComponent* AOwner) : TComponent(AOwner), FModule(AOwner) {
  // The owner is needed at once: it gives the module its first name and is the published instance
  // until SetInstance names another.
  Assert(AOwner != nullptr);
  FModuleName = AOwner->Name();
  FModuleHandle = OwnLibraryHandle();
  // Comes last, since other threads can find the module as soon as it is listed and FindModule
  // compares the name set above. No logger is obtained here; FInvokerLogger stays nil until
  // SetModuleName is called.
  if (!IsDesigning(this)) RegisteredModules()->AddModule(this);
}

// Takes the module off the list while the object is still whole, before any destructor has run.
// RegisteredModulesIfAny is used so that a late destruction does not create a new registry.
void TKvAppServerCustomModule::BeforeDestruction() {
  if (!IsDesigning(this))
    if (TKvAppServerModules* M = RegisteredModulesIfAny()) M->RemoveModule(this);
  TComponent::BeforeDestruction();
}

TKvAppServerCustomModule::~TKvAppServerCustomModule() {
  // Objects that would still tell us of their end.
  for (TObject* O : FNotifiedEx)
    if (auto* X = dynamic_cast<IKvObjectEx*>(O)) X->RemoveFreeNotificationEx(this);
  FNotifiedEx.clear();
  // Nil for a module that was never given a name through SetModuleName.
  if (FInvokerLogger) {
    FInvokerLogger->Trace(u"Module: " + FModuleName + u" destroyed");
    FInvokerLogger = nullptr;
  }
}

void TKvAppServerCustomModule::SetModuleName(const String& AValue) {
  {
    // Other threads' lookups read the names of listed modules.
    TKvAppServerModules* R = RegisteredModulesIfAny();
    // Stays without a mutex when there is no registry, and then unlocks nothing. During
    // RegisterModule the calling thread already holds FLock, which works because that mutex is
    // recursive.
    std::unique_lock<std::recursive_mutex> LLock;
    if (R) LLock = std::unique_lock<std::recursive_mutex>(R->FLock);
    FModuleName = AValue;
  }
  // Done after the lock is released. The logger hangs below the one of the new name, so each
  // rename fetches another.
  FInvokerLogger = Logger()->GetLogger(AValue)->GetLogger(u"Invoker");
  FInvokerLogger->Trace(u"Module: " + FModuleName + u" created");
}

bool TKvAppServerCustomModule::IsModule(const String& AName) const { return SameText(FModuleName, AName); }

TKvAppServer* TKvAppServerCustomModule::AppServer() const { return KvCurrentAppServer(); }

bool TKvAppServerCustomModule::HasPermission(const String& AMethodName, TKvAppServerPermission& Permission) {
  // Draws its id from the same counter as Execute, so a mere permission query also advances
  // ExecCount.
  if (FOnGetPermission) FOnGetPermission(this, ++FExecCnt, AMethodName, Permission);
  return false;
}

// The common frame of the three protocols. ACreate makes the invoker, AInitialize binds it to the
// method and the parameters, and AInvoke runs it. AMethodName is a reference because AInitialize
// may rewrite it; the hooks and the exit record then see the new text.
TStream* TKvAppServerCustomModule::Execute(TKvAppServer* ASender, PKvHTTPServerRequest AServerRequest,
                                           TKvAppServerRequestEntry AEntry, String& AMethodName,
                                           const std::function<TKvInvoker*()>& ACreate,
                                           const std::function<void(TKvInvoker*, String&)>& AInitialize,
                                           const std::function<TStream*(TKvInvoker*)>& AInvoke) {
  // The increment is atomic and returns the new value, so the first call gets 1 and concurrent
  // calls get different ids. All hooks of one call receive the same id.
  const Int64 LId = ++FExecCnt;
  // Read once: a rename during the call does not split its records.
  const TIntf<IKvLogger> LLogger = FInvokerLogger;
  // Decided once: the exit record follows the entry record, even if the level changes between them.
  const bool LTraced = LLogger && LLogger->WillLog(llTrace);
  if (LTraced) LLogger->EnterMethod(FModuleName + u"." + AMethodName, llTrace);
  std::unique_ptr<TKvInvoker, TFreeInvoker> LInvoker;
  // Each way out ends here once: the invoker is freed first, then the exit record is written, so
  // the record also covers the invoker's destruction.
  auto LExit = [&] {
    LInvoker.reset();
    if (LTraced) LLogger->ExitMethod(FModuleName + u"." + AMethodName, llTrace);
  };
  TStream* LResult = nullptr;
  try {
    // Inside the try block, so that a failure to create the invoker is logged and reported like
    // any other failure of the call.
    LInvoker.reset(ACreate());
    // Keeps the name as requested, since Initialize may change AMethodName and
    // OnInvokerInitialized is to get the original.
    const String LResourceName = AMethodName;
    AInitialize(LInvoker.get(), AMethodName);
    OnInvokerInitialized(ASender, LInvoker.get(), LResourceName);
    // Only a starting value. It is permUnauthorized when all four conditions hold: the method
    // demands authentication, the thread has no session, there is a request, and that request
    // carries no logon. With a session, for example, the same method starts at permOK. The hook
    // and the application server can still change it.
    TKvAppServerPermission LPermission =
        LInvoker->Access() == invAuthenticated && !Session() && AServerRequest &&
                AServerRequest->AuthenticationType == authNone
            ? permUnauthorized
            : permOK;
    if (FOnGetPermission) FOnGetPermission(this, LId, AMethodName, LPermission);
    // No response is passed, so the check starts from LPermission and skips the status and file
    // rules. A refusal comes as an exception and leads to the handlers below, before BeforeExecute
    // and AInvoke have run.
    if (ASender) ASender->DoCheckPermission(AEntry, LPermission, AServerRequest, nullptr);
    if (FBeforeExecute) FBeforeExecute(this, LId, AMethodName);
    LResult = AInvoke(LInvoker.get());
    // LResult is already set here. If this hook throws, the handlers free the stream and the
    // caller gets the exception alone.
    if (FAfterExecute) FAfterExecute(this, LId, AMethodName);
  } catch (const Exception& E) {
    // The stream is the caller's only once the call has come back whole.
    if (LResult) LResult->Free();
    // Depends on the logger only, not on LTraced, so errors are recorded even when tracing is off.
    if (LLogger) LLogger->Fatal(E);
    if (FOnError) {
      try {
        // An exception thrown by the handler takes the place of the original one. The inner catch
        // is there so that the invoker is freed and the exit record written in that case too.
        FOnError(this, LId, AMethodName, E);
      } catch (...) {
        LExit();
        throw;
      }
    }
    LExit();
    throw;
  } catch (...) {
    // Reached by anything not derived from Exception. Neither the log nor OnError is told, as both
    // need an Exception object, but the cleanup is the same.
    if (LResult) LResult->Free();
    LExit();
    throw;
  }
  LExit();
  return LResult;
}

void TKvAppServerCustomModule::ExecuteSOAPMethod(TKvAppServer* ASender, PKvHTTPServerRequest AServerRequest,
                                                 const String& AMethodName, TKvStringStream* ARequest,
                                                 TKvDOMElement* AResponseElm) {
  // A local copy, because Execute needs a name it can change while the caller's is const. The JSON
  // and REST methods do the same.
  String LName = AMethodName;
  Execute(
      ASender, AServerRequest, reqSOAP, LName,
      [&]() -> TKvInvoker* { return New<TKvSOAPInvoker>(ASender, FModule, FModuleName); },
      [&](TKvInvoker* I, String& N) { static_cast<TKvSOAPInvoker*>(I)->Initialize(N, ARequest, AResponseElm); },
      [&](TKvInvoker* I) -> TStream* {
        I->Invoke();
        // SOAP has no stream to hand back: the invoker was given AResponseElm for its answer.
        return nullptr;
      });
}

TStream* TKvAppServerCustomModule::ExecuteJSONMethod(TKvAppServer* ASender, PKvHTTPServerRequest AServerRequest,
                                                     const String& AMethodName, TKvAppServerQueryParams* AQueryParams,
                                                     TKvStringStream* APathParams, String& AResultMimeType) {
  String LName = AMethodName;
  return Execute(
      ASender, AServerRequest, reqJSON, LName,
      [&]() -> TKvInvoker* { return New<TKvJSONInvoker>(ASender, FModule, FModuleName); },
      [&](TKvInvoker* I, String& N) {
        // This reference lasts until Initialize returns; the invoker is passed the bare pointer.
        const TIntf<IKvBodyContent> LBody = BodyOf(AServerRequest);
        static_cast<TKvJSONInvoker*>(I)->Initialize(N, AQueryParams ? AQueryParams->GetData() : nullptr,
                                                    APathParams, LBody.get(), nullptr, nullptr, nullptr, false);
      },
      [&](TKvInvoker* I) { return static_cast<TKvJSONInvoker*>(I)->Invoke(AResultMimeType); });
}

TStream* TKvAppServerCustomModule::ExecuteRESTMethod(TKvAppServer* ASender, PKvHTTPServerRequest AServerRequest,
                                                     THTTP_VERB AVerb, const String& AMethodName,
                                                     TKvAppServerQueryParams* AQueryParams,
                                                     TKvStringStream* APathParams, String& AResultMimeType) {
  String LName = AMethodName;
  return Execute(
      ASender, AServerRequest, reqREST, LName,
      [&]() -> TKvInvoker* { return New<TKvRESTInvoker>(ASender, FModule, FModuleName); },
      [&](TKvInvoker* I, String& N) {
        TKvRESTInvokeType LVerb;
        // The verb is mapped inside AInitialize, so an unsupported one passes through Execute's
        // error path: it is logged, OnError is called and the 405 reaches the caller. HEAD is run
        // exactly like GET.
        switch (AVerb) {
          case HttpVerbGET:
          case HttpVerbHEAD: LVerb = restGet; break;
          case HttpVerbPUT: LVerb = restCreate; break;
          case HttpVerbPOST: LVerb = restUpdate; break;
          case HttpVerbDELETE: LVerb = restDelete; break;
          case HttpVerbPROPPATCH: LVerb = restPartialUpdate; break;
          default: throw EKvHTTPException(SKvRESTVerbNotSupported, 405);
        }
        const TIntf<IKvBodyContent> LBody = BodyOf(AServerRequest);
        static_cast<TKvRESTInvoker*>(I)->Initialize(LVerb, N, AQueryParams ? AQueryParams->GetData() : nullptr,
                                                    APathParams, LBody.get());
      },
      [&](TKvInvoker* I) { return static_cast<TKvRESTInvoker*>(I)->Invoke(AResultMimeType); });
}

// ---------------------------------------------------------------------------

TKvAppServerModules::TKvAppServerModules() : TComponent(nullptr) {
  FLogger = Logger()->GetLogger(u"AppServer")->GetLogger(u"Modules");
}

TKvAppServerModules::~TKvAppServerModules() {
  // Works on copies, because removing or freeing a module changes FModuleList and would upset a
  // loop over it. The list is read backwards: modules A, B and C owned by the registry are freed
  // as C, B, A.
  std::vector<TKvAppServerCustomModule*> LOwned, LOthers;
  {
    std::lock_guard<std::recursive_mutex> LLock(FLock);
    for (auto It = FModuleList.rbegin(); It != FModuleList.rend(); ++It)
      ((*It)->Owner() == this ? LOwned : LOthers).push_back(*It);
  }
  // Modules of other owners outlive the registry: they stop telling it.
  for (TKvAppServerCustomModule* M : LOthers) {
    RemoveModule(M);
    RemoveFreeNotification(M);
  }
  for (TKvAppServerCustomModule* M : LOwned) M->Free();
  {
    std::lock_guard<std::recursive_mutex> LLock(FLock);
    FModuleList.clear();
  }
  // Released last, since RemoveModule and Notification write to it while the modules above are
  // being let go.
  FLogger = nullptr;
}

String TKvAppServerModules::ServedClassName(TKvAppServerCustomModule* AModule) {
  // A module's instance may be nil, and the trace records still need a text.
  return AModule->GetInstance() ? AModule->GetInstance()->ClassName() : String(u"nil");
}

TKvAppServerCustomModule* TKvAppServerModules::RegisterModule(TComponent* AComponent, const String& AName) {
  FLogger->Trace(u"Module " + AName + u" registered");
  // The registry's component lists are shared by every thread that makes or
  // frees a module: they change under its lock only.
  std::lock_guard<std::recursive_mutex> LLock(FLock);
  // The constructor already lists the module, under the registry's own name and serving the
  // registry itself. The lock held here hides that state from lookups until the next two
  // statements have set the real instance and name. AddModule and SetModuleName lock again, hence
  // the recursive mutex.
  auto* M = New<TKvAppServerCustomModule>(this);
  M->SetInstance(AComponent);
  M->SetModuleName(AName.empty() ? AComponent->Name() : AName);
  // The module goes with the component it serves (see Notification).
  AComponent->FreeNotification(this);
  return M;
}

void TKvAppServerModules::AddModule(TKvAppServerCustomModule* AModule) {
  FLogger->Trace(u"Module " + ServedClassName(AModule) + u" added");
  std::lock_guard<std::recursive_mutex> LLock(FLock);
  // Adding a listed module again changes nothing, so a module appears in the list once at most.
  if (std::find(FModuleList.begin(), FModuleList.end(), AModule) != FModuleList.end()) return;
  FModuleList.push_back(AModule);
  FreeNotification(AModule);
}

void TKvAppServerModules::RemoveModule(TKvAppServerCustomModule* AModule) {
  FLogger->Trace(u"Module " + ServedClassName(AModule) + u" removed");
  std::lock_guard<std::recursive_mutex> LLock(FLock);
  // Does nothing to the list when the module is not in it, so a repeated removal is harmless.
  FModuleList.erase(std::remove(FModuleList.begin(), FModuleList.end(), AModule), FModuleList.end());
  // A module leaving the list need not tell the registry of its end, which
  // would change the registry's lists outside this lock.
  if (AModule->Owner() != this) RemoveFreeNotification(AModule);
}

// Handles two kinds of component: a module that is going away, and a component served by modules
// the registry owns.
void TKvAppServerModules::Notification(TComponent* AComponent, TOperation AOperation) {
  std::lock_guard<std::recursive_mutex> LLock(FLock);
  if (AOperation == opRemove) {
    if (auto* M = dynamic_cast<TKvAppServerCustomModule*>(AComponent)) {
      FLogger->Trace(u"Module: " + ServedClassName(M) + u" removed from the list of active modules");
      FModuleList.erase(std::remove(FModuleList.begin(), FModuleList.end(), M), FModuleList.end());
    } else {
      // A registered component is going: its modules would serve a freed object.
      std::vector<TKvAppServerCustomModule*> LGone;
      for (TKvAppServerCustomModule* G : FModuleList)
        if (G->Owner() == this && G->GetInstance() == AComponent) LGone.push_back(G);
      // Collected first and freed afterwards, because each Free leads back to RemoveModule, which
      // erases from FModuleList. A component registered under two names has two modules, and both
      // go.
      for (TKvAppServerCustomModule* G : LGone) G->Free();
    }
  }
  TComponent::Notification(AComponent, AOperation);
}

Integer TKvAppServerModules::Count() {
  std::lock_guard<std::recursive_mutex> LLock(FLock);
  return Integer(FModuleList.size());
}

TKvAppServerCustomModule* TKvAppServerModules::GetModule(Integer AIndex) {
  std::lock_guard<std::recursive_mutex> LLock(FLock);
  // The negative test must come before the cast: -1 as size_t would be a huge number. With three
  // modules the valid indexes are 0 to 2.
  if (AIndex < 0 || size_t(AIndex) >= FModuleList.size())
    throw EListError(u"List index out of bounds (%d)", {AIndex});
  // The registry's lock ends with this call. The pointer does not keep the module alive.
  return FModuleList[size_t(AIndex)];
}

TKvAppServerCustomModule* TKvAppServerModules::FindModule(const String& AName) {
  {
    std::lock_guard<std::recursive_mutex> LLock(FLock);
    // The list is in registration order, so of two names that differ only in case the earlier
    // module is found.
    for (TKvAppServerCustomModule* M : FModuleList)
      if (M->IsModule(AName)) return M;
  }
  FLogger->Trace(u"Module " + AName + u" requested, but not found");
  return nullptr;
}

bool TKvAppServerModules::FindModule(String& AName, TKvAppServerCustomModule*& AModule) {
  AModule = FindModule(AName);
  // With a module named Orders, a request for ORDERS returns with AName set to Orders. When
  // nothing is found AName keeps the caller's text.
  if (AModule) AName = AModule->ModuleName();
  return AModule != nullptr;
}

std::vector<TKvAppServerModuleInfo> TKvAppServerModules::ModuleInfos() {
  std::lock_guard<std::recursive_mutex> LLock(FLock);
  std::vector<TKvAppServerModuleInfo> R;
  R.reserve(FModuleList.size());
  for (TKvAppServerCustomModule* M : FModuleList) {
    TComponent* I = M->GetInstance();
    // A module without an instance is still reported, with a nil class, so the result has one
    // entry for each listed module.
    R.push_back({M->ModuleName(), I ? I->ClassType() : nullptr});
  }
  return R;
}

}  // namespace Korvane
