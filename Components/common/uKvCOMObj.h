// COM support (unit uKvCOMObj): the system's exceptions carried across a COM
// call as rich error information and raised again as their registered
// class on the calling side; connection points; TKvAutoIntfObject, a base
// for automation objects that tracks its creator and children; and the
// adapters TKvOleStream and TKvAutoObjectFactory. It runs over the COM model
// of WinCOM.h (one process, no IDispatch, no type libraries).
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "Rtl.h"
#include "WinCOM.h"
#include "uKvClasses.h"
#include "uKvSysUtils.h"

namespace Korvane {

inline constexpr TGUID IID_EMPTY{};
inline constexpr TGUID IID_IKvErrorInfo = TGUID::Parse("{0D84068A-24BE-410D-90AC-39F7DFFB1C48}");

inline constexpr char16_t SKvErrorCodeMismatch[] = u"KvErrorCode (%0:d=0x%0:.8x) != ErrorCode (%1:d=0x%1:.8x)";
inline constexpr char16_t SKvNoErrorObject[] =
    u"Exception raised but no error-object found. Inspect ErrorCode for more info.";

// True: this code runs as an in-process server inside a client's process,
// so exceptions created for registered codes become silent (see
// KvGetExceptionClass). ServerInThisProcess is read by nothing.
inline std::atomic<bool> ServerInClientProcess{false};
inline std::atomic<bool> ServerInThisProcess{false};

// The silent stand-in for the exception an in-process server would raise.
class EKvSilentForInProcessServer : public EKvAbort {
 public:
  using EKvAbort::EKvAbort;
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvSilentForInProcessServer, EKvAbort)
  const String& ExceptionClassName() const { return FExceptionClassName; }
  void SetExceptionClassName(const String& AValue) { FExceptionClassName = AValue; }

 protected:
  String FExceptionClassName;
};

// The class registered for the group and code (nil when none); with
// ServerInClientProcess set, not AIgnoreSilent and silent server exceptions
// not disabled on this thread: EKvSilentForInProcessServer.
ExceptionClass KvGetExceptionClass(const String& AErrorGroup, Integer AErrorCode, bool AIgnoreSilent);
// A new exception (not raised) of the class KvGetExceptionClass gives, or
// EKvException.
std::unique_ptr<Exception> KvCreateException(const String& AErrorGroup, Integer AErrorCode, const String& AMessage);
std::unique_ptr<Exception> KvCreateException(const String& AErrorGroup, Integer AErrorCode, StringView AFormat,
                                             TVarRecs AArgs);
// The calling thread's counter: while it is above 0, KvGetExceptionClass
// gives the registered class even in a client's process.
void KvDisableSilentServerExceptions();
void KvEnableSilentServerExceptions();

// Connects ASink to the point AIID of ASource (the cookie, 0 on failure) and
// disconnects it again (nothing for cookie 0). Failing steps raise EOleSysError.
void KvInterfaceConnect(IInterface* ASource, const TGUID& AIID, IInterface* ASink, Integer& ACookie);
void KvInterfaceDisconnect(IInterface* ASource, const TGUID& AIID, Integer& ACookie);

// The failed-call hook this unit installs (see KvCOMObjInitialization).
void KvSafeCallErrorProc(HRESULT AErrorCode, void* AErrorAddr);

// ---------------------------------------------------------------------------
// Error information

class IKvErrorInfo : public virtual IInterface {
 public:
  static constexpr TGUID IID = IID_IKvErrorInfo;
  virtual HRESULT GetErrorCode(Integer& AValue) = 0;
  virtual HRESULT GetIsSilent(WordBool& AValue) = 0;
  virtual HRESULT GetExceptionClassName(String& AValue) = 0;
  virtual HRESULT GetErrorGroup(String& AValue) = 0;
  // Raises the exception this information describes.
  [[noreturn]] virtual void RaiseError(Integer AErrorCode, void* AErrorAddr) = 0;
};

class TKvCOMErrorInfo : public TInterfacedObject, public virtual IKvErrorInfo, public virtual IErrorInfo {
 public:
  KV_CLASS(TKvCOMErrorInfo, TInterfacedObject, u"uKvCOMObj")
  // Becomes the thread's current error-information object.
  TKvCOMErrorInfo(const TGUID& AGuid, const String& AErrGroup, const String& AbstrSource,
                  const String& AbstrDescription, const String& AbstrHelpFile, Integer AdwHelpContext);
  ~TKvCOMErrorInfo() override;

  // Whether the exception travels as rich error information.
  static bool CanHandle(const Exception* AExceptObject);
  // Takes class name, code and silence from the exception; the call's result.
  HRESULT Populate(const Exception* AExceptObject);
  [[noreturn]] void RaiseError(Integer AErrorCode, void* AErrorAddr) override;

  void SetErrorCode(Integer AValue) { FErrorCode = AValue; }
  void SetIsSilent(WordBool AValue) { FIsSilent = AValue; }
  void SetExceptionClassName(const String& AValue) { FExceptionClassName = AValue; }
  Integer ErrorCode() const { return FErrorCode; }

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  HRESULT GetErrorCode(Integer& AValue) override;
  HRESULT GetIsSilent(WordBool& AValue) override;
  HRESULT GetExceptionClassName(String& AValue) override;
  HRESULT GetErrorGroup(String& AValue) override;
  HRESULT GetGUID(TGUID& AGuid) override;
  HRESULT GetSource(String& ASource) override;
  HRESULT GetDescription(String& ADescription) override;
  HRESULT GetHelpFile(String& AHelpFile) override;
  HRESULT GetHelpContext(DWORD& AHelpContext) override;

  // The thread's most recently created error-information object, or nil.
  static TKvCOMErrorInfo* Current();

 private:
  TGUID FGuid;
  String FbstrSource, FbstrDescription, FbstrHelpFile;
  Integer FdwHelpContext;
  Integer FErrorCode = 0;
  WordBool FIsSilent = 0;
  String FExceptionClassName, FErrorGroup;
  void* FSlot;  // the creating thread's current-object slot
};

// ---------------------------------------------------------------------------
// Connection points

// The operating system's connection-point interface, under the same identity.
using IKvConnectionPoint = IConnectionPoint;

class TKvConnectionPoint;

// The connection points of one object (the controller, not counted).
class TKvConnectionPoints : public TObject {
 public:
  KV_CLASS(TKvConnectionPoints, TObject, u"uKvCOMObj")
  explicit TKvConnectionPoints(IInterface* AController) : FController(AController) {}
  ~TKvConnectionPoints() override;

  TKvConnectionPoint* CreateConnectionPoint(const TGUID& AIID, TConnectionKind AKind, TConnectEvent AOnConnect);
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** AEnum);
  HRESULT FindConnectionPoint(const TGUID& AIID, IConnectionPoint** ACP);
  IInterface* GetController() const { return FController; }
  IInterface* Controller() const { return FController; }
  Integer Count() const { return static_cast<Integer>(FConnectionPoints.size()); }
  TKvConnectionPoint* Items(Integer AIndex) const { return FConnectionPoints.at(static_cast<size_t>(AIndex)); }

 private:
  friend class TKvConnectionPoint;
  IInterface* FController;
  std::vector<TKvConnectionPoint*> FConnectionPoints;
};

// A contained object: its references are the controller's.
class TKvConnectionPoint : public TObject, public virtual IKvConnectionPoint {
 public:
  KV_CLASS(TKvConnectionPoint, TObject, u"uKvCOMObj")
  // Adds itself to the container.
  TKvConnectionPoint(TKvConnectionPoints* AContainer, const TGUID& AIID, TConnectionKind AKind,
                     TConnectEvent AOnConnect);
  // Removes itself and releases every sink.
  ~TKvConnectionPoint() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;

  HRESULT GetConnectionInterface(TGUID& AIID) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** ACPC) override;
  HRESULT Advise(IInterface* ASink, Integer& ACookie) override;
  HRESULT Unadvise(Integer ACookie) override;
  HRESULT EnumConnections(IEnumConnections** AEnum) override;

  // The cookie of the new sink; raises EOleSysError CONNECT_E_ADVISELIMIT.
  Integer AddSink(IInterface* ASink);
  // Raises EOleSysError CONNECT_E_NOCONNECTION.
  void RemoveSink(Integer ACookie);
  // Failures of the COM methods become their result.
  HRESULT SafeCallException(const Exception* AException, void* AErrorAddr);

  const TGUID& IID() const { return FIID; }
  TKvConnectionPoints* Container() const { return FContainer; }
  // The sink slots: nil for a released sink.
  const std::vector<TIntf<IInterface>>& SinkList() const { return FSinkList; }

 private:
  TKvConnectionPoints* FContainer;
  TGUID FIID;
  std::vector<TIntf<IInterface>> FSinkList;
  TConnectEvent FOnConnect;
  TConnectionKind FKind;
};

// ---------------------------------------------------------------------------
// Automation objects

enum class TKvKeepAlive : uint8_t { kaAuto,
                                    kaYes,
                                    kaNo };
using enum TKvKeepAlive;

using TKvAutoIntfObjectEvent = std::function<void(IInterface* AEventIntf, void* AParams)>;
using TKvAutoIntfObjectEventException = std::function<void(TObject* ASender, const Exception& E)>;

// The class library's automation object, as far as the model has one: a
// reference-counted object whose COM methods run through SafeCall.
class TAutoIntfObject : public TInterfacedObject, public virtual ISupportErrorInfo {
 public:
  KV_CLASS(TAutoIntfObject, TInterfacedObject, u"System.Win.ComObj")
  TAutoIntfObject() = default;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  HRESULT InterfaceSupportsErrorInfo(const TGUID& AIID) override;
  // The body of a COM method: an escaping exception becomes the result.
  template <class F>
  HRESULT SafeCall(F&& ABody) noexcept {
    try {
      ABody();
      return S_OK;
    } catch (const Exception& E) {
      return SafeCallGuarded(&E);
    } catch (...) {
      return SafeCallGuarded(nullptr);
    }
  }
  // The class library's: plain error information, E_UNEXPECTED.
  virtual HRESULT SafeCallException(const Exception* AException, void* AErrorAddr);
  virtual TGUID GetDispIntfIID() = 0;

 private:
  HRESULT SafeCallGuarded(const Exception* AException) noexcept;
};

class TKvAutoIntfObject : public TAutoIntfObject, public virtual IConnectionPointContainer, public virtual IKvObject {
 public:
  KV_CLASS(TKvAutoIntfObject, TAutoIntfObject, u"uKvCOMObj")
  explicit TKvAutoIntfObject(TObject* ACreatedBy = nullptr, TKvKeepAlive AKeepCreatorAlive = kaAuto);
  ~TKvAutoIntfObject() override;
  // The steps that need the object's own virtual operations.
  void AfterConstruction() override;
  void BeforeDestruction() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  TObject* Implementor() override { return this; }
  HRESULT InterfaceSupportsErrorInfo(const TGUID& AIID) override;
  HRESULT SafeCallException(const Exception* AException, void* AErrorAddr) override;
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** AEnum) override;
  HRESULT FindConnectionPoint(const TGUID& AIID, IConnectionPoint** ACP) override;

  virtual String GetErrorGroup() = 0;
  virtual void EventSinkChanged(IInterface* ASink);
  virtual TGUID GetSinkID();
  // No type libraries in the model: always nil.
  virtual void* GetTypeLib();
  virtual void Notification(TKvAutoIntfObject* AObject);
  virtual void LetGoOfCreatedBy();

  void EventConnect(IInterface* ASink, bool AConnecting);
  void FillEventConnectionsList(std::vector<TIntf<IInterface>>& AList, const TGUID& AIID);
  std::vector<TIntf<IInterface>> CreateEventConnectionsList(const TGUID& AIID);
  void ExecEvent(const TKvAutoIntfObjectEvent& AEvent, const TKvAutoIntfObjectEventException& AErrorEvent);
  void ExecEvent(const TKvAutoIntfObjectEvent& AEvent, void* AParams,
                 const TKvAutoIntfObjectEventException& AErrorEvent);
  void FreeNotification(TKvAutoIntfObject* AObject);
  void RemoveFreeNotification(TKvAutoIntfObject* AObject);
  TKvAutoIntfObject* FindCreator(TClass AClass);
  TKvConnectionPoints* GetConnectionPoints() const { return FKvConnectionPoints.get(); }
  TKvConnectionPoints* ConnectionPoints() const { return FKvConnectionPoints.get(); }

  bool KeepAlive() const { return FKeepAlive; }
  void SetKeepAlive(bool AValue);
  bool KeepCreatorAlive() const { return FKeepCreatorAlive; }
  void SetKeepCreatorAlive(bool AValue);
  TObject* CreatedBy() const { return FCreatedBy; }
  const std::vector<TObject*>& ChildObjects() const { return FChildObjects; }
  IInterface* EventSink() const { return FEventSink.get(); }

 private:
  bool TakeCreatorReference();

  bool FKeepAlive = false;
  TIntf<IInterface> FCreator;
  bool FKeepCreatorAlive = false;
  bool FHasCreatedBy = false;
  TObject* FCreatedBy = nullptr;
  std::vector<TObject*> FChildObjects;
  std::vector<TKvAutoIntfObject*> FFreeNotifies;
  std::unique_ptr<TKvConnectionPoints> FKvConnectionPoints;
  TIntf<IInterface> FEventSink;
};

// ---------------------------------------------------------------------------
// Adapters

// A TStream over an IStream; failing calls raise EOleSysError.
class TKvOleStream : public TStream {
 public:
  KV_CLASS(TKvOleStream, TStream, u"uKvCOMObj")
  explicit TKvOleStream(IStream* AStream) : FStream(AStream) {}
  Int64 Read(void* ABuffer, Int64 ACount) override;
  Int64 Write(const void* ABuffer, Int64 ACount) override;
  Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) override;
  Integer Seek(Integer AOffset, Word AOrigin) override;
  IStream* GetIStream() const { return FStream.get(); }

 private:
  TIntf<IStream> FStream;
};

// Registers or unregisters only when asked on the command line
// (/REGSERVER, -UNREGSERVER, any case) or when the process runs elevated.
class TKvAutoObjectFactory : public TAutoObjectFactory {
 public:
  KV_CLASS(TKvAutoObjectFactory, TAutoObjectFactory, u"uKvCOMObj")
  using TAutoObjectFactory::TAutoObjectFactory;
  void UpdateRegistry(bool ARegister) override;
};

// Load and unload of kvcommon: installs the failed-call hook unless the
// development environment hosts the process, and restores the previous one.
void KvCOMObjInitialization();
void KvCOMObjFinalization();

}  // namespace Korvane
