// Modules of the application server: the component that publishes its
// owner's members, the process-wide registry through which requests find
// it by name, and the worker thread's current session.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "uKvAppServer.h"
#include "uKvClasses_Objects.h"
#include "uKvAppServer_QueryParams.h"
#include "uKvClasses_StringStream.h"
#include "uKvHTTPServer.h"
#include "WinLibLoader.h"
#include "uKvInvoker.h"
#include "uKvLogger.h"

namespace Korvane {

class TKvAppServerSession;  // comes with the session manager
class TKvAppServerSessionManagerBase;
class TKvDOMElement;
class TKvAppServerCustomModule;

// A method of an object as a callback: the identity of its code
// (KvMethodCode<&C::M>(), the CodeAddress of its RTTI method) and the object.
struct TKvMethodPointer {
  const void* Code = nullptr;
  TObject* Data = nullptr;
};
template <auto AMethod>
TKvMethodPointer KvMethodPointer(TObject* AObject) {
  return {KvMethodCode<AMethod>(), AObject};
}

// One local callback of a module event.
struct TKvModuleEvent {
  Integer EventId = 0;
  String EventName;
  TKvMethodPointer Event;
};

// The local callbacks of a module, in registration order.
struct TKvEventList {
  Integer LastEventId = 0;
  std::vector<std::unique_ptr<TKvModuleEvent>> Items;
};

using TKvAppServerModuleEvent =
    std::function<void(TKvAppServerCustomModule* ASender, const Int64 AId, const String& AMethodName)>;
using TKvAppServerModuleErrorEvent = std::function<void(TKvAppServerCustomModule* ASender, const Int64 AId,
                                                        const String& AMethodName, const Exception& E)>;
using TKvAppServerModuleCheckPermission = std::function<void(
    TKvAppServerCustomModule* ASender, const Int64 AId, const String& AMethodName, TKvAppServerPermission& Permission)>;

inline constexpr char16_t SKvRESTVerbNotSupported[] = u"REST calls do not support the specified HTTP VERB!";

// Publishes the members of its owner: clients address them as
// ModuleName.Member over SOAP, JSON and REST. Each call runs through one
// protocol invoker with the permission check and the hooks around it.
class TKvAppServerCustomModule : public TComponent, public virtual IKvObjectFreeNotificationEvent {
 public:
  KV_CLASS(TKvAppServerCustomModule, TComponent, u"uKvAppServer")
  explicit TKvAppServerCustomModule(TComponent* AOwner);
  ~TKvAppServerCustomModule() override;
  void BeforeDestruction() override;

  const String& ModuleName() const { return FModuleName; }
  // Also obtains the module's "Invoker" logger (below the logger of the name).
  void SetModuleName(const String& AValue);
  bool IsModule(const String& AName) const;
  // The component whose members are published.
  TComponent* GetInstance() const { return FModule; }
  TComponent* Instance() const { return FModule; }
  void SetInstance(TComponent* AValue) { FModule = AValue; }
  TKvAppServer* AppServer() const;
  HMODULE ModuleHandle() const { return FModuleHandle; }
  const TIntf<IKvLogger>& InvokerLogger() const { return FInvokerLogger; }
  // The last execution id handed out.
  Int64 ExecCount() const { return FExecCnt.load(); }

  const TKvAppServerModuleCheckPermission& OnGetPermission() const { return FOnGetPermission; }
  void SetOnGetPermission(TKvAppServerModuleCheckPermission AValue) { FOnGetPermission = std::move(AValue); }
  const TKvAppServerModuleEvent& BeforeExecute() const { return FBeforeExecute; }
  void SetBeforeExecute(TKvAppServerModuleEvent AValue) { FBeforeExecute = std::move(AValue); }
  const TKvAppServerModuleEvent& AfterExecute() const { return FAfterExecute; }
  void SetAfterExecute(TKvAppServerModuleEvent AValue) { FAfterExecute = std::move(AValue); }
  const TKvAppServerModuleErrorEvent& OnError() const { return FOnError; }
  void SetOnError(TKvAppServerModuleErrorEvent AValue) { FOnError = std::move(AValue); }

  // The calls of the dispatcher. The caller owns the streams returned.
  virtual void ExecuteSOAPMethod(TKvAppServer* ASender, PKvHTTPServerRequest AServerRequest, const String& AMethodName,
                                 TKvStringStream* ARequest, TKvDOMElement* AResponseElm);
  virtual TStream* ExecuteJSONMethod(TKvAppServer* ASender, PKvHTTPServerRequest AServerRequest,
                                     const String& AMethodName, TKvAppServerQueryParams* AQueryParams,
                                     TKvStringStream* APathParams, String& AResultMimeType);
  virtual TStream* ExecuteRESTMethod(TKvAppServer* ASender, PKvHTTPServerRequest AServerRequest, THTTP_VERB AVerb,
                                     const String& AMethodName, TKvAppServerQueryParams* AQueryParams,
                                     TKvStringStream* APathParams, String& AResultMimeType);
  virtual void OnInvokerInitialized(TKvAppServer* ASender, TKvInvoker* AInvoker, const String& AResourceName);
  // Lets OnGetPermission change Permission; the result carries nothing.
  bool HasPermission(const String& AMethodName, TKvAppServerPermission& Permission);

  // Local callbacks of the module's events. The method must be described
  // in its class's RTTI; the object a component or an IKvObjectEx, whose
  // destruction removes its callbacks. Callbacks are registered and removed
  // while no events are raised (the list is not locked).
  Integer AddEvent(const String& AEventName, const TKvMethodPointer& ACallBackMethod);
  void RemoveEvent(Integer AEventId);
  void RemoveEvents(TObject* AObject);
  const TKvEventList& Events() const { return FEvents; }
  // Raises the event named by a method-type property of the instance: the
  // local callbacks, last to first, then the sessions: ASessionIds empty for
  // none, "**" for every active session, "*" for those of the calling
  // session's domain, or a comma-separated list of ids.
  void TriggerEvent(const String& AEventName, const TValArray& Args, const String& ASessionIds);

  void OnObjectDestroyed(TObject* AObject) override;
  TObject* Implementor() override { return this; }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TComponent::_AddRef(); }
  int32_t _Release() override { return TComponent::_Release(); }

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // The sessions events are delivered to: the application server's session
  // manager, or nil.
  virtual TKvAppServerSessionManagerBase* EventSessionManager() const;

 private:
  // One call: ids, trace records, permission, the hooks, fatal logging and OnError.
  TStream* Execute(TKvAppServer* ASender, PKvHTTPServerRequest AServerRequest, TKvAppServerRequestEntry AEntry,
                   String& AMethodName, const std::function<TKvInvoker*()>& ACreate,
                   const std::function<void(TKvInvoker*, String&)>& AInitialize,
                   const std::function<TStream*(TKvInvoker*)>& AInvoke);

  std::atomic<Int64> FExecCnt{0};
  TComponent* FModule;
  HMODULE FModuleHandle = nullptr;
  String FModuleName;
  TIntf<IKvLogger> FInvokerLogger;
  TKvAppServerModuleCheckPermission FOnGetPermission;
  TKvAppServerModuleEvent FBeforeExecute;
  TKvAppServerModuleEvent FAfterExecute;
  TKvAppServerModuleErrorEvent FOnError;
  TKvEventList FEvents;
  std::vector<TObject*> FNotifiedEx;  // IKvObjectEx objects that tell us of their end
};

// A module with the web methods through which a client subscribes its own
// session to the module's events.
class TKvAppServerModule : public TKvAppServerCustomModule {
 public:
  KV_DESCRIBED_CLASS(TKvAppServerModule, TKvAppServerCustomModule, u"uKvAppServer")
  using TKvAppServerCustomModule::TKvAppServerCustomModule;
  // The format by name, without regard to case ("JSON", "XML").
  void Advise(const String& eventName, bool queue, const String& eventFormat, const String& eventCallBack);
  void Unadvise(const String& eventName);
  bool IsListeningFor(const String& eventName);
};

// A registered module's name and the class of its published instance.
struct TKvAppServerModuleInfo {
  String ModuleName;
  TClass InstanceClass = nullptr;
};

// The modules of the process, in registration order.
class TKvAppServerModules : public TComponent {
 public:
  KV_CLASS(TKvAppServerModules, TComponent, u"uKvAppServer")
  TKvAppServerModules();
  ~TKvAppServerModules() override;

  // A module owned by the registry, serving AComponent, named AName or the component's name.
  TKvAppServerCustomModule* RegisterModule(TComponent* AComponent, const String& AName);
  void AddModule(TKvAppServerCustomModule* AModule);
  void RemoveModule(TKvAppServerCustomModule* AModule);
  Integer Count();
  TKvAppServerCustomModule* GetModule(Integer AIndex);
  // The first module whose name equals AName without regard to case, or nil.
  TKvAppServerCustomModule* FindModule(const String& AName);
  // As above; AName becomes the module's own spelling.
  bool FindModule(String& AName, TKvAppServerCustomModule*& AModule);
  // Every module's name and instance class, copied under the lock: what a
  // description reads stays valid while modules come and go.
  std::vector<TKvAppServerModuleInfo> ModuleInfos();
  const TIntf<IKvLogger>& ModulesLogger() const { return FLogger; }

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  friend class TKvAppServerCustomModule;  // renames a listed module under FLock
  static String ServedClassName(TKvAppServerCustomModule* AModule);
  TIntf<IKvLogger> FLogger;
  std::recursive_mutex FLock;
  std::vector<TKvAppServerCustomModule*> FModuleList;
};

// The registry, created on the first call.
TKvAppServerModules* RegisteredModules();
// The registry if it exists, without creating it.
TKvAppServerModules* RegisteredModulesIfAny();
void RegisterAppServerModule(TComponent* AComponent, const String& AName);
// Frees the registry (at the library's unload).
void KvAppServerModulesFinalization();

// The calling thread's current session, or nil.
TKvAppServerSession* Session();
// Resets the application server's values of the calling thread (the
// current session), then those of the HTTP server.
void KvAppServerInitThreadVars();
// Only the application server's values.
void KvAppServerClearThreadSession();
// Only the pointer; SetSession does the rest of the work.
void KvAppServerSetThreadSession(TKvAppServerSession* ASession);

}  // namespace Korvane
