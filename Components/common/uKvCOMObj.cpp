#include "uKvCOMObj.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "uKvTypes.h"
#include "uKvWindows.h"

namespace Korvane {

namespace {

// The thread's current error-information object. The slot lives as long as
// its thread; objects destroyed on another thread clear it through the set
// of live slots.
struct TCurrentSlot;
std::mutex& SlotsLock() {
  static std::mutex* LLock = new std::mutex;
  return *LLock;
}
std::set<TCurrentSlot*>& LiveSlots() {
  static auto* LSet = new std::set<TCurrentSlot*>;
  return *LSet;
}
struct TCurrentSlot {
  TKvCOMErrorInfo* Current = nullptr;
  TCurrentSlot() {
    std::lock_guard LGuard(SlotsLock());
    LiveSlots().insert(this);
  }
  ~TCurrentSlot() {
    std::lock_guard LGuard(SlotsLock());
    LiveSlots().erase(this);
  }
};
thread_local TCurrentSlot GCurrentSlot;

thread_local Integer GSilenceDisabled = 0;

std::atomic<TSafeCallErrorProc> GPreviousSafeCallErrorProc{nullptr};
std::atomic<bool> GHookInstalled{false};

bool SameName(const String& A, const char16_t* B) { return KvSameText(A, String(B)); }

// Raises a registered class with the message, and with the code for the
// two families that carry one.
[[noreturn]] void RaiseRegistered(ExceptionClass AClass, const String& AMessage, Integer AErrorCode) {
  if (AClass->InheritsFrom(EKvException::StaticClass()) || AClass->InheritsFrom(EKvAbort::StaticClass()))
    RaiseClass(AClass, AMessage, AErrorCode);
  RaiseClass(AClass, AMessage);
}

}  // namespace

// ---------------------------------------------------------------------------
// Exception classes across the boundary

ExceptionClass KvGetExceptionClass(const String& AErrorGroup, Integer AErrorCode, bool AIgnoreSilent) {
  if (ServerInClientProcess.load() && !AIgnoreSilent && GSilenceDisabled <= 0)
    return EKvSilentForInProcessServer::StaticClass();
  return KvGetExceptionClass(AErrorGroup, AErrorCode);
}

std::unique_ptr<Exception> KvCreateException(const String& AErrorGroup, Integer AErrorCode, const String& AMessage) {
  ExceptionClass LClass = KvGetExceptionClass(AErrorGroup, AErrorCode, false);
  if (!LClass) LClass = EKvException::StaticClass();
  if (LClass->InheritsFrom(EKvException::StaticClass())) return LClass->Create(AMessage, AErrorCode);
  if (LClass->InheritsFrom(EKvAbort::StaticClass())) {
    std::unique_ptr<Exception> LResult = LClass->Create(AMessage, AErrorCode);
    if (auto* LSilent = dynamic_cast<EKvSilentForInProcessServer*>(LResult.get()))
      if (ExceptionClass LRegistered = KvGetExceptionClass(AErrorGroup, AErrorCode, true))
        LSilent->SetExceptionClassName(LRegistered->ClassName());
    return LResult;
  }
  std::unique_ptr<Exception> LResult = LClass->Create(AMessage);
  if (auto* LOle = dynamic_cast<EOleSysError*>(LResult.get())) LOle->ErrorCode = AErrorCode;
  return LResult;
}

std::unique_ptr<Exception> KvCreateException(const String& AErrorGroup, Integer AErrorCode, StringView AFormat,
                                             TVarRecs AArgs) {
  return KvCreateException(AErrorGroup, AErrorCode, Format(AFormat, AArgs));
}

void KvDisableSilentServerExceptions() { ++GSilenceDisabled; }
void KvEnableSilentServerExceptions() { --GSilenceDisabled; }

void KvInterfaceConnect(IInterface* ASource, const TGUID& AIID, IInterface* ASink, Integer& ACookie) {
  ACookie = 0;
  auto LContainer = KvQueryIntf<IConnectionPointContainer>(ASource);
  if (!LContainer) OleError(E_NOINTERFACE);
  IConnectionPoint* LRaw = nullptr;
  HRESULT LResult = LContainer->FindConnectionPoint(AIID, &LRaw);
  if (Failed(LResult)) OleError(LResult);
  auto LPoint = TIntf<IConnectionPoint>::Adopt(LRaw);
  Integer LCookie = 0;
  LResult = LPoint->Advise(ASink, LCookie);
  if (Failed(LResult)) OleError(LResult);
  ACookie = LCookie;
}

void KvInterfaceDisconnect(IInterface* ASource, const TGUID& AIID, Integer& ACookie) {
  if (ACookie == 0) return;
  auto LContainer = KvQueryIntf<IConnectionPointContainer>(ASource);
  if (!LContainer) OleError(E_NOINTERFACE);
  IConnectionPoint* LRaw = nullptr;
  HRESULT LResult = LContainer->FindConnectionPoint(AIID, &LRaw);
  if (Failed(LResult)) OleError(LResult);
  auto LPoint = TIntf<IConnectionPoint>::Adopt(LRaw);
  LResult = LPoint->Unadvise(ACookie);
  if (Failed(LResult)) OleError(LResult);
  ACookie = 0;
}

void KvSafeCallErrorProc(HRESULT AErrorCode, void* AErrorAddr) {
  IErrorInfo* LRaw = nullptr;
  TIntf<IErrorInfo> LInfo;
  if (GetErrorInfo(0, &LRaw) == S_OK && LRaw) LInfo = TIntf<IErrorInfo>::Adopt(LRaw);
  if (!LInfo)
    if (TKvCOMErrorInfo* LCurrent = TKvCOMErrorInfo::Current()) {
      LInfo = TIntf<IErrorInfo>(LCurrent);
      AErrorCode = LCurrent->ErrorCode();
    }
  TSafeCallErrorProc LPrevious = GPreviousSafeCallErrorProc.load();
  if (LInfo) {
    if (auto LKvInfo = KvQueryIntf<IKvErrorInfo>(LInfo)) {
      LInfo = nullptr;
      LKvInfo->RaiseError(AErrorCode, AErrorAddr);
    }
    if (LPrevious) {
      if (Failed(SetErrorInfo(0, LInfo.get()))) OleError(E_UNEXPECTED);
      LInfo = nullptr;
      LPrevious(AErrorCode, AErrorAddr);
      return;
    }
    String LDescription, LSource, LHelpFile;
    DWORD LHelpContext = 0;
    LInfo->GetDescription(LDescription);
    LInfo->GetSource(LSource);
    LInfo->GetHelpFile(LHelpFile);
    LInfo->GetHelpContext(LHelpContext);
    throw EOleException(LDescription, AErrorCode, LSource, LHelpFile, static_cast<Integer>(LHelpContext));
  }
  if (LPrevious) {
    LPrevious(AErrorCode, AErrorAddr);
    return;
  }
  throw EOleException(SKvNoErrorObject, AErrorCode, u"Unknown", String(), 0);
}

// ---------------------------------------------------------------------------
// TKvCOMErrorInfo

TKvCOMErrorInfo::TKvCOMErrorInfo(const TGUID& AGuid, const String& AErrGroup, const String& AbstrSource,
                                 const String& AbstrDescription, const String& AbstrHelpFile,
                                 Integer AdwHelpContext)
    : FGuid(AGuid),
      FbstrSource(AbstrSource),
      FbstrDescription(AbstrDescription),
      FbstrHelpFile(AbstrHelpFile),
      FdwHelpContext(AdwHelpContext),
      FErrorGroup(AErrGroup),
      FSlot(&GCurrentSlot) {
  GCurrentSlot.Current = this;
}

TKvCOMErrorInfo::~TKvCOMErrorInfo() {
  auto* LSlot = static_cast<TCurrentSlot*>(FSlot);
  if (LSlot == &GCurrentSlot) {
    if (GCurrentSlot.Current == this) GCurrentSlot.Current = nullptr;
    return;
  }
  std::lock_guard LGuard(SlotsLock());
  if (LiveSlots().count(LSlot) && LSlot->Current == this) LSlot->Current = nullptr;
}

TKvCOMErrorInfo* TKvCOMErrorInfo::Current() { return GCurrentSlot.Current; }

bool TKvCOMErrorInfo::CanHandle(const Exception* AExceptObject) {
  if (!AExceptObject) return false;
  if (AExceptObject->InheritsFrom(EKvException::StaticClass()) || AExceptObject->InheritsFrom(EKvAbort::StaticClass()))
    return true;
  if (SameName(AExceptObject->ClassName(), u"EAbort")) return true;
  if (AExceptObject->InheritsFrom(EOSError::StaticClass()) || AExceptObject->InheritsFrom(EInOutError::StaticClass()))
    return true;
  Integer LCode = 0;
  return KvGetExceptionClassByName(AExceptObject->ClassName(), &LCode) && LCode != 0;
}

HRESULT TKvCOMErrorInfo::Populate(const Exception* AExceptObject) {
  if (auto* LSilent = dynamic_cast<const EKvSilentForInProcessServer*>(AExceptObject))
    FExceptionClassName = LSilent->ExceptionClassName();
  else
    FExceptionClassName = AExceptObject->ClassName();
  if (auto* E = dynamic_cast<const EKvException*>(AExceptObject))
    FErrorCode = E->ErrorCode();
  else if (auto* A = dynamic_cast<const EKvAbort*>(AExceptObject))
    FErrorCode = A->ErrorCode();
  else if (auto* O = dynamic_cast<const EOSError*>(AExceptObject))
    FErrorCode = static_cast<Integer>(O->ErrorCode);
  else if (auto* I = dynamic_cast<const EInOutError*>(AExceptObject))
    FErrorCode = I->ErrorCode;
  else {
    Integer LCode = 0;
    FErrorCode = KvGetExceptionClassByName(AExceptObject->ClassName(), &LCode) ? LCode : 1;
  }
  FIsSilent = AExceptObject->InheritsFrom(EAbort::StaticClass()) ? -1 : 0;
  return FErrorCode < 0 ? FErrorCode : E_UNEXPECTED;
}

void TKvCOMErrorInfo::RaiseError(Integer AErrorCode, void*) {
  // Copies: raising may release the last reference to this object.
  const String LMessage = FbstrDescription;
  const String LClassName = FExceptionClassName;
  const Integer LCode = FErrorCode;
  if (SameName(LClassName, u"EAbort")) throw EAbort(LMessage);
  if (SameName(LClassName, u"EOSError")) throw EOSError(LMessage, LCode);
  if (SameName(LClassName, u"EInOutError")) throw EInOutError(LMessage, LCode);
  if (LCode < 0 && LCode != AErrorCode) AssertFail(Format(SKvErrorCodeMismatch, {LCode, AErrorCode}));
  if (ExceptionClass LClass = KvGetExceptionClassByName(LClassName, nullptr)) RaiseRegistered(LClass, LMessage, LCode);
  if (ExceptionClass LClass = KvGetExceptionClass(FErrorGroup, LCode, true)) RaiseRegistered(LClass, LMessage, LCode);
  if (FIsSilent) throw EKvAbort(LMessage, LCode);
  throw EKvException(LMessage, LCode);
}

HRESULT TKvCOMErrorInfo::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvErrorInfo, IErrorInfo>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}
HRESULT TKvCOMErrorInfo::GetErrorCode(Integer& AValue) {
  AValue = FErrorCode;
  return S_OK;
}
HRESULT TKvCOMErrorInfo::GetIsSilent(WordBool& AValue) {
  AValue = FIsSilent;
  return S_OK;
}
HRESULT TKvCOMErrorInfo::GetExceptionClassName(String& AValue) {
  AValue = FExceptionClassName;
  return S_OK;
}
HRESULT TKvCOMErrorInfo::GetErrorGroup(String& AValue) {
  AValue = FErrorGroup;
  return S_OK;
}
HRESULT TKvCOMErrorInfo::GetGUID(TGUID& AGuid) {
  AGuid = FGuid;
  return S_OK;
}
HRESULT TKvCOMErrorInfo::GetSource(String& ASource) {
  ASource = FbstrSource;
  return S_OK;
}
HRESULT TKvCOMErrorInfo::GetDescription(String& ADescription) {
  ADescription = FbstrDescription;
  return S_OK;
}
HRESULT TKvCOMErrorInfo::GetHelpFile(String& AHelpFile) {
  AHelpFile = FbstrHelpFile;
  return S_OK;
}
HRESULT TKvCOMErrorInfo::GetHelpContext(DWORD& AHelpContext) {
  AHelpContext = static_cast<DWORD>(FdwHelpContext);
  return S_OK;
}

// ---------------------------------------------------------------------------
// Connection points

namespace {

// Runs the body of a connection point's COM method.
template <class F>
HRESULT PointCall(TKvConnectionPoint* APoint, F&& ABody) noexcept {
  try {
    return ABody();
  } catch (const Exception& E) {
    try {
      return APoint->SafeCallException(&E, nullptr);
    } catch (...) {
      return E_UNEXPECTED;
    }
  } catch (...) {
    return E_UNEXPECTED;
  }
}

class TEnumConnections : public TInterfacedObject, public virtual IEnumConnections {
 public:
  KV_CLASS(TEnumConnections, TInterfacedObject, u"uKvCOMObj")
  TEnumConnections(TKvConnectionPoint* AConnectionPoint, Integer AIndex)
      : FConnectionPoint(AConnectionPoint),
        FController(AConnectionPoint->Container()->Controller()),
        FIndex(AIndex),
        FCount(static_cast<Integer>(AConnectionPoint->SinkList().size())) {}

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IEnumConnections>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  HRESULT Next(Integer ACount, TConnectData* AData, Integer* AFetched) override {
    if (!AData && ACount > 0) return E_POINTER;
    Integer LDone = 0;
    const auto& LSinks = FConnectionPoint->SinkList();
    while (LDone < ACount && FIndex < FCount) {
      size_t i = static_cast<size_t>(FIndex++);
      if (i < LSinks.size() && LSinks[i]) {
        IInterface* LSink = LSinks[i].get();
        LSink->_AddRef();
        AData[LDone].pUnk = LSink;
        AData[LDone].dwCookie = static_cast<Integer>(i) + 1;
        ++LDone;
      }
    }
    if (AFetched) *AFetched = LDone;
    return LDone == ACount ? S_OK : S_FALSE;
  }
  HRESULT Skip(Integer ACount) override {
    const auto& LSinks = FConnectionPoint->SinkList();
    Integer LSkipped = 0;
    while (LSkipped < ACount && FIndex < FCount) {
      size_t i = static_cast<size_t>(FIndex++);
      if (i < LSinks.size() && LSinks[i]) ++LSkipped;
    }
    return LSkipped == ACount ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    FIndex = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumConnections** AEnum) override {
    if (!AEnum) return E_POINTER;
    auto LClone = TIntf<IEnumConnections>(New<TEnumConnections>(FConnectionPoint, FIndex));
    *AEnum = LClone.Detach();
    return S_OK;
  }

 private:
  TKvConnectionPoint* FConnectionPoint;
  TIntf<IInterface> FController;  // keeps the point's owner alive
  Integer FIndex;
  Integer FCount;
};

// Counted on its own (and keeping the controller alive), so that it is freed
// with its last reference.
class TEnumConnectionPoints : public TInterfacedObject, public virtual IEnumConnectionPoints {
 public:
  KV_CLASS(TEnumConnectionPoints, TInterfacedObject, u"uKvCOMObj")
  TEnumConnectionPoints(TKvConnectionPoints* AContainer, Integer AIndex)
      : FContainer(AContainer), FController(AContainer->Controller()), FIndex(AIndex) {}

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IEnumConnectionPoints>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  HRESULT Next(Integer ACount, IConnectionPoint** AData, Integer* AFetched) override {
    if (!AData && ACount > 0) return E_POINTER;
    Integer LDone = 0;
    while (LDone < ACount && FIndex < FContainer->Count()) {
      TKvConnectionPoint* LPoint = FContainer->Items(FIndex++);
      LPoint->_AddRef();
      AData[LDone++] = LPoint;
    }
    if (AFetched) *AFetched = LDone;
    return LDone == ACount ? S_OK : S_FALSE;
  }
  HRESULT Skip(Integer ACount) override {
    // A negative count would move the index before the first point.
    if (ACount < 0) return E_INVALIDARG;
    if (ACount <= FContainer->Count() - FIndex) {
      FIndex += ACount;
      return S_OK;
    }
    FIndex = FContainer->Count();
    return S_FALSE;
  }
  HRESULT Reset() override {
    FIndex = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumConnectionPoints** AEnum) override {
    if (!AEnum) return E_POINTER;
    auto LClone = TIntf<IEnumConnectionPoints>(New<TEnumConnectionPoints>(FContainer, FIndex));
    *AEnum = LClone.Detach();
    return S_OK;
  }

 private:
  TKvConnectionPoints* FContainer;
  TIntf<IInterface> FController;
  Integer FIndex;
};

}  // namespace

TKvConnectionPoints::~TKvConnectionPoints() {
  while (!FConnectionPoints.empty()) delete FConnectionPoints.back();
}

TKvConnectionPoint* TKvConnectionPoints::CreateConnectionPoint(const TGUID& AIID, TConnectionKind AKind,
                                                               TConnectEvent AOnConnect) {
  return New<TKvConnectionPoint>(this, AIID, AKind, std::move(AOnConnect));
}

HRESULT TKvConnectionPoints::EnumConnectionPoints(IEnumConnectionPoints** AEnum) {
  if (!AEnum) return E_POINTER;
  *AEnum = nullptr;
  try {
    *AEnum = TIntf<IEnumConnectionPoints>(New<TEnumConnectionPoints>(this, 0)).Detach();
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT TKvConnectionPoints::FindConnectionPoint(const TGUID& AIID, IConnectionPoint** ACP) {
  if (!ACP) return E_POINTER;
  *ACP = nullptr;
  for (TKvConnectionPoint* LPoint : FConnectionPoints)
    if (LPoint->IID() == AIID) {
      LPoint->_AddRef();
      *ACP = LPoint;
      return S_OK;
    }
  return CONNECT_E_NOCONNECTION;
}

TKvConnectionPoint::TKvConnectionPoint(TKvConnectionPoints* AContainer, const TGUID& AIID, TConnectionKind AKind,
                                       TConnectEvent AOnConnect)
    : FContainer(AContainer), FIID(AIID), FOnConnect(std::move(AOnConnect)), FKind(AKind) {
  FContainer->FConnectionPoints.push_back(this);
}

TKvConnectionPoint::~TKvConnectionPoint() {
  auto& LList = FContainer->FConnectionPoints;
  LList.erase(std::remove(LList.begin(), LList.end(), this), LList.end());
  std::vector<TIntf<IInterface>> LSinks = std::move(FSinkList);
  FSinkList.clear();
}

HRESULT TKvConnectionPoint::QueryInterface(const TGUID& AIID, void** AObj) {
  if (AIID == IConnectionPoint::IID || AIID == IInterface::IID) {
    _AddRef();
    *AObj = static_cast<IConnectionPoint*>(this);
    return S_OK;
  }
  *AObj = nullptr;
  return E_NOINTERFACE;
}

int32_t TKvConnectionPoint::_AddRef() {
  IInterface* LController = FContainer->Controller();
  return LController ? LController->_AddRef() : -1;
}

int32_t TKvConnectionPoint::_Release() {
  IInterface* LController = FContainer->Controller();
  return LController ? LController->_Release() : -1;
}

HRESULT TKvConnectionPoint::GetConnectionInterface(TGUID& AIID) {
  AIID = FIID;
  return S_OK;
}

HRESULT TKvConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ACPC) {
  if (!ACPC) return E_POINTER;
  *ACPC = nullptr;
  IInterface* LController = FContainer->Controller();
  if (!LController) return E_UNEXPECTED;
  void* LObj = nullptr;
  HRESULT LResult = LController->QueryInterface(IConnectionPointContainer::IID, &LObj);
  *ACPC = static_cast<IConnectionPointContainer*>(LObj);
  return LResult;
}

HRESULT TKvConnectionPoint::Advise(IInterface* ASink, Integer& ACookie) {
  return PointCall(this, [&] {
    ACookie = AddSink(ASink);
    return S_OK;
  });
}

HRESULT TKvConnectionPoint::Unadvise(Integer ACookie) {
  return PointCall(this, [&] {
    RemoveSink(ACookie);
    return S_OK;
  });
}

HRESULT TKvConnectionPoint::EnumConnections(IEnumConnections** AEnum) {
  if (!AEnum) return E_POINTER;
  *AEnum = nullptr;
  return PointCall(this, [&] {
    *AEnum = TIntf<IEnumConnections>(New<TEnumConnections>(this, 0)).Detach();
    return S_OK;
  });
}

Integer TKvConnectionPoint::AddSink(IInterface* ASink) {
  if (FKind == ckSingle && !FSinkList.empty() && FSinkList[0]) OleError(CONNECT_E_ADVISELIMIT);
  if (FOnConnect) FOnConnect(ASink, true);
  size_t i = 0;
  while (i < FSinkList.size() && FSinkList[i]) ++i;
  if (i == FSinkList.size())
    FSinkList.emplace_back(ASink);
  else
    FSinkList[i] = TIntf<IInterface>(ASink);
  return static_cast<Integer>(i) + 1;
}

void TKvConnectionPoint::RemoveSink(Integer ACookie) {
  Int64 LSlot = Int64(ACookie) - 1;
  if (LSlot < 0 || LSlot >= static_cast<Int64>(FSinkList.size()) || !FSinkList[static_cast<size_t>(LSlot)])
    OleError(CONNECT_E_NOCONNECTION);
  TIntf<IInterface>& LEntry = FSinkList[static_cast<size_t>(LSlot)];
  if (FOnConnect) FOnConnect(LEntry.get(), false);
  TIntf<IInterface> LSink = std::move(LEntry);
  LEntry = nullptr;
}

HRESULT TKvConnectionPoint::SafeCallException(const Exception* AException, void*) {
  // The plain object's handling, except that a failure code is kept.
  if (auto* LOle = dynamic_cast<const EOleSysError*>(AException); LOle && Failed(LOle->ErrorCode))
    return LOle->ErrorCode;
  if (!TKvCOMErrorInfo::CanHandle(AException)) return E_UNEXPECTED;
  TIntf<TKvCOMErrorInfo> LInfo(New<TKvCOMErrorInfo>(IID_EMPTY, String(), ClassName(), AException->Message(),
                                                    String(), 0));
  HRESULT LResult = LInfo->Populate(AException);
  if (Failed(SetErrorInfo(0, LInfo.get()))) OleError(E_UNEXPECTED);
  return LResult;
}

// ---------------------------------------------------------------------------
// Automation objects

HRESULT TAutoIntfObject::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<ISupportErrorInfo>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

HRESULT TAutoIntfObject::InterfaceSupportsErrorInfo(const TGUID&) { return S_OK; }

HRESULT TAutoIntfObject::SafeCallException(const Exception* AException, void* AErrorAddr) {
  return HandleSafeCallException(AException, AErrorAddr, GetDispIntfIID(), ClassName(), String());
}

HRESULT TAutoIntfObject::SafeCallGuarded(const Exception* AException) noexcept {
  try {
    return SafeCallException(AException, __builtin_return_address(0));
  } catch (...) {
    return E_UNEXPECTED;
  }
}

TKvAutoIntfObject::TKvAutoIntfObject(TObject* ACreatedBy, TKvKeepAlive AKeepCreatorAlive)
    : FHasCreatedBy(ACreatedBy != nullptr), FCreatedBy(ACreatedBy) {
  auto* LCreator = dynamic_cast<TKvAutoIntfObject*>(ACreatedBy);
  FKeepCreatorAlive = AKeepCreatorAlive == kaYes || (AKeepCreatorAlive == kaAuto && LCreator);
}

void TKvAutoIntfObject::AfterConstruction() {
  FKvConnectionPoints = std::make_unique<TKvConnectionPoints>(static_cast<IConnectionPointContainer*>(this));
  if (!(GetSinkID() == IID_EMPTY))
    FKvConnectionPoints->CreateConnectionPoint(GetSinkID(), ckMulti,
                                               [this](IInterface* ASink, bool AConnecting) {
                                                 EventConnect(ASink, AConnecting);
                                               });
  if (auto* LCreator = dynamic_cast<TKvAutoIntfObject*>(FCreatedBy)) {
    LCreator->FChildObjects.push_back(this);
    LCreator->FFreeNotifies.push_back(this);
  }
  if (FKeepCreatorAlive) FKeepCreatorAlive = TakeCreatorReference();
  TAutoIntfObject::AfterConstruction();
}

bool TKvAutoIntfObject::TakeCreatorReference() {
  if (auto* LIntf = dynamic_cast<IInterface*>(FCreatedBy)) {
    FCreator = TIntf<IInterface>(LIntf);
    return true;
  }
  return false;
}

void TKvAutoIntfObject::BeforeDestruction() {
  TAutoIntfObject::BeforeDestruction();
  FCreator = nullptr;
}

TKvAutoIntfObject::~TKvAutoIntfObject() {
  if (auto* LCreator = dynamic_cast<TKvAutoIntfObject*>(FCreatedBy)) {
    auto& LChildren = LCreator->FChildObjects;
    LChildren.erase(std::remove(LChildren.begin(), LChildren.end(), this), LChildren.end());
    auto& LNotifies = LCreator->FFreeNotifies;
    LNotifies.erase(std::remove(LNotifies.begin(), LNotifies.end(), this), LNotifies.end());
  }
  std::vector<TKvAutoIntfObject*> LNotifies = FFreeNotifies;
  for (auto it = LNotifies.rbegin(); it != LNotifies.rend(); ++it) (*it)->Notification(this);
  std::vector<TObject*> LChildren = FChildObjects;
  for (auto it = LChildren.rbegin(); it != LChildren.rend(); ++it)
    if (!dynamic_cast<IInterface*>(*it)) KvFreeOnRelease(*it);
  FKvConnectionPoints.reset();
}

HRESULT TKvAutoIntfObject::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IConnectionPointContainer, IKvObject>(this, AIID, AObj)) return S_OK;
  return TAutoIntfObject::QueryInterface(AIID, AObj);
}

HRESULT TKvAutoIntfObject::InterfaceSupportsErrorInfo(const TGUID&) { return S_FALSE; }

HRESULT TKvAutoIntfObject::SafeCallException(const Exception* AException, void* AErrorAddr) {
  if (!TKvCOMErrorInfo::CanHandle(AException)) return TAutoIntfObject::SafeCallException(AException, AErrorAddr);
  TIntf<TKvCOMErrorInfo> LInfo(New<TKvCOMErrorInfo>(GetDispIntfIID(), GetErrorGroup(), ClassName(),
                                                    AException->Message(), String(), 0));
  HRESULT LResult = LInfo->Populate(AException);
  if (Failed(SetErrorInfo(0, LInfo.get()))) OleError(E_UNEXPECTED);
  return LResult;
}

HRESULT TKvAutoIntfObject::EnumConnectionPoints(IEnumConnectionPoints** AEnum) {
  return FKvConnectionPoints->EnumConnectionPoints(AEnum);
}

HRESULT TKvAutoIntfObject::FindConnectionPoint(const TGUID& AIID, IConnectionPoint** ACP) {
  return FKvConnectionPoints->FindConnectionPoint(AIID, ACP);
}

void TKvAutoIntfObject::EventSinkChanged(IInterface*) {}

TGUID TKvAutoIntfObject::GetSinkID() { return IID_EMPTY; }

void* TKvAutoIntfObject::GetTypeLib() { return nullptr; }

void TKvAutoIntfObject::Notification(TKvAutoIntfObject* AObject) {
  FChildObjects.erase(std::remove(FChildObjects.begin(), FChildObjects.end(), AObject), FChildObjects.end());
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AObject), FFreeNotifies.end());
  auto& LTheirs = AObject->FFreeNotifies;
  LTheirs.erase(std::remove(LTheirs.begin(), LTheirs.end(), this), LTheirs.end());
  if (AObject == FCreatedBy) LetGoOfCreatedBy();
}

void TKvAutoIntfObject::LetGoOfCreatedBy() {
  FCreatedBy = nullptr;
  FHasCreatedBy = false;
}

void TKvAutoIntfObject::EventConnect(IInterface* ASink, bool AConnecting) {
  if (AConnecting) {
    const TGUID LSinkID = GetSinkID();
    if (LSinkID == IID_EMPTY) return;
    void* LObj = nullptr;
    OleCheck(ASink ? ASink->QueryInterface(LSinkID, &LObj) : E_POINTER);
    // The answer is a pointer of the event interface's own type: the
    // reference it took goes back through the sink, which is kept instead.
    ASink->_Release();
    FEventSink = TIntf<IInterface>(ASink);
    EventSinkChanged(ASink);
  } else {
    FEventSink = nullptr;
    EventSinkChanged(nullptr);
  }
}

void TKvAutoIntfObject::FillEventConnectionsList(std::vector<TIntf<IInterface>>& AList, const TGUID& AIID) {
  IConnectionPoint* LRaw = nullptr;
  if (FKvConnectionPoints->FindConnectionPoint(AIID, &LRaw) != S_OK) return;
  auto LPoint = TIntf<IConnectionPoint>::Adopt(LRaw);
  IEnumConnections* LEnumRaw = nullptr;
  if (LPoint->EnumConnections(&LEnumRaw) != S_OK) return;
  auto LEnum = TIntf<IEnumConnections>::Adopt(LEnumRaw);
  TConnectData LData;
  while (LEnum->Next(1, &LData, nullptr) == S_OK) AList.push_back(TIntf<IInterface>::Adopt(LData.pUnk));
}

std::vector<TIntf<IInterface>> TKvAutoIntfObject::CreateEventConnectionsList(const TGUID& AIID) {
  std::vector<TIntf<IInterface>> LResult;
  FillEventConnectionsList(LResult, AIID);
  return LResult;
}

void TKvAutoIntfObject::ExecEvent(const TKvAutoIntfObjectEvent& AEvent,
                                  const TKvAutoIntfObjectEventException& AErrorEvent) {
  ExecEvent(AEvent, nullptr, AErrorEvent);
}

void TKvAutoIntfObject::ExecEvent(const TKvAutoIntfObjectEvent& AEvent, void* AParams,
                                  const TKvAutoIntfObjectEventException& AErrorEvent) {
  try {
    IConnectionPoint* LRaw = nullptr;
    OleCheck(FKvConnectionPoints->FindConnectionPoint(GetSinkID(), &LRaw));
    auto LPoint = TIntf<IConnectionPoint>::Adopt(LRaw);
    IEnumConnections* LEnumRaw = nullptr;
    OleCheck(LPoint->EnumConnections(&LEnumRaw));
    auto LEnum = TIntf<IEnumConnections>::Adopt(LEnumRaw);
    TConnectData LData;
    while (LEnum->Next(1, &LData, nullptr) == S_OK) {
      auto LSink = TIntf<IInterface>::Adopt(LData.pUnk);
      if (LSink && AEvent) AEvent(LSink.get(), AParams);
    }
  } catch (const Exception& E) {
    if (AErrorEvent) AErrorEvent(this, E);
  }
}

void TKvAutoIntfObject::FreeNotification(TKvAutoIntfObject* AObject) {
  if (!AObject || AObject == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AObject) == FFreeNotifies.end())
    FFreeNotifies.push_back(AObject);
  auto& LTheirs = AObject->FFreeNotifies;
  if (std::find(LTheirs.begin(), LTheirs.end(), this) == LTheirs.end()) LTheirs.push_back(this);
}

void TKvAutoIntfObject::RemoveFreeNotification(TKvAutoIntfObject* AObject) {
  if (!AObject) return;
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AObject), FFreeNotifies.end());
  auto& LTheirs = AObject->FFreeNotifies;
  LTheirs.erase(std::remove(LTheirs.begin(), LTheirs.end(), this), LTheirs.end());
}

TKvAutoIntfObject* TKvAutoIntfObject::FindCreator(TClass AClass) {
  TKvAutoIntfObject* LObject = this;
  while (LObject) {
    if (LObject->InheritsFrom(AClass)) return LObject;
    LObject = dynamic_cast<TKvAutoIntfObject*>(LObject->FCreatedBy);
  }
  return nullptr;
}

void TKvAutoIntfObject::SetKeepAlive(bool AValue) {
  if (AValue == FKeepAlive) return;
  FKeepAlive = AValue;
  if (AValue)
    _AddRef();
  else
    _Release();
}

void TKvAutoIntfObject::SetKeepCreatorAlive(bool AValue) {
  if (AValue == FKeepCreatorAlive) return;
  if (!AValue) {
    FKeepCreatorAlive = false;
    FCreator = nullptr;
  } else {
    FKeepCreatorAlive = TakeCreatorReference();
  }
}

// ---------------------------------------------------------------------------
// Adapters

Int64 TKvOleStream::Read(void* ABuffer, Int64 ACount) {
  Cardinal LRead = 0;
  OleCheck(FStream->Read(ABuffer, RangeChecked<Cardinal>(ACount), &LRead));
  return LRead;
}

Int64 TKvOleStream::Write(const void* ABuffer, Int64 ACount) {
  Cardinal LWritten = 0;
  OleCheck(FStream->Write(ABuffer, RangeChecked<Cardinal>(ACount), &LWritten));
  return LWritten;
}

Int64 TKvOleStream::Seek(Int64 AOffset, TSeekOrigin AOrigin) {
  UInt64 LPos = 0;
  OleCheck(FStream->Seek(AOffset, static_cast<DWORD>(AOrigin), &LPos));
  return static_cast<Int64>(LPos);
}

Integer TKvOleStream::Seek(Integer AOffset, Word AOrigin) {
  UInt64 LPos = 0;
  OleCheck(FStream->Seek(Int64(AOffset), AOrigin, &LPos));
  return static_cast<Integer>(static_cast<uint32_t>(LPos));
}

void TKvAutoObjectFactory::UpdateRegistry(bool ARegister) {
  if (FindCmdLineSwitch(u"REGSERVER", true) || FindCmdLineSwitch(u"UNREGSERVER", true) ||
      KvGetElevationLevel() == elFull)
    TAutoObjectFactory::UpdateRegistry(ARegister);
}

void KvCOMObjInitialization() {
  if (IsDesigning()) return;
  GPreviousSafeCallErrorProc.store(GetSafeCallErrorProc());
  SetSafeCallErrorProc(&KvSafeCallErrorProc);
  GHookInstalled.store(true);
}

void KvCOMObjFinalization() {
  if (!GHookInstalled.exchange(false)) return;
  SetSafeCallErrorProc(GPreviousSafeCallErrorProc.load());
}

KV_EXCEPTION_DEFINITION(EKvSilentForInProcessServer, u"uKvCOMObj")

}  // namespace Korvane
