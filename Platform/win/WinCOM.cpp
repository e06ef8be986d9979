#include "WinCOM.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TPlainErrorInfo, u"System.Win.ComObj")
KV_CLASS_REFERENCE_DEFINITION(TAutoObjectFactory, u"System.Win.ComObj")

namespace {

std::atomic<TSafeCallErrorProc> GSafeCallErrorProc{nullptr};

thread_local TIntf<IErrorInfo> GThreadErrorInfo;

struct TComClassEntry {
  String ProgID;
  TComClassFactoryFn Factory;
};

struct TGuidLess {
  bool operator()(const TGUID& A, const TGUID& B) const { return std::memcmp(&A, &B, sizeof(TGUID)) < 0; }
};

struct TComTable {
  std::mutex Lock;
  std::map<TGUID, TComClassEntry, TGuidLess> Classes;
  std::set<TGUID, TGuidLess> Registered;
  std::optional<std::vector<String>> Args;
};

TComTable& ComTable() {
  static TComTable* LTable = new TComTable;  // outlives every static user
  return *LTable;
}

bool SameAsciiText(const String& A, const String& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    auto lower = [](Char c) { return c >= u'A' && c <= u'Z' ? Char(c + 32) : c; };
    if (lower(A[i]) != lower(B[i])) return false;
  }
  return true;
}

}  // namespace

String ComErrorMessage(HRESULT AErrorCode) {
  switch (static_cast<uint32_t>(AErrorCode)) {
    case 0x80004001u: return u"Not implemented";
    case 0x80004002u: return u"No such interface supported";
    case 0x80004003u: return u"Invalid pointer";
    case 0x80004005u: return u"Unspecified error";
    case 0x8000FFFFu: return u"Catastrophic failure";
    case 0x80070005u: return u"Access is denied";
    case 0x8007000Eu: return u"Not enough memory resources are available to complete this operation";
    case 0x80070057u: return u"The parameter is incorrect";
    case 0x80040110u: return u"Class does not support aggregation (or class object is remote)";
    case 0x80040154u: return u"Class not registered";
    case 0x800401F3u: return u"Invalid class string";
    case 0x80040200u: return u"The connection does not exist";
    case 0x80040202u: return u"The connection point has reached its limit of connections";
    default: return String();
  }
}

void OleError(HRESULT AErrorCode) {
  String LText = ComErrorMessage(AErrorCode);
  if (LText.empty()) {
    char LBuf[32];
    std::snprintf(LBuf, sizeof LBuf, "OLE error %08X", static_cast<unsigned>(AErrorCode));
    LText = AsciiToString(LBuf);
  }
  throw EOleSysError(LText, AErrorCode, 0);
}

TSafeCallErrorProc GetSafeCallErrorProc() { return GSafeCallErrorProc.load(std::memory_order_acquire); }

void SetSafeCallErrorProc(TSafeCallErrorProc AProc) { GSafeCallErrorProc.store(AProc, std::memory_order_release); }

HRESULT OleCheck(HRESULT AResult) {
  if (Succeeded(AResult)) return AResult;
  if (TSafeCallErrorProc LProc = GetSafeCallErrorProc()) LProc(AResult, __builtin_return_address(0));
  OleError(AResult);
}

HRESULT SetErrorInfo(DWORD, IErrorInfo* AErrorInfo) {
  GThreadErrorInfo = TIntf<IErrorInfo>(AErrorInfo);
  return S_OK;
}

HRESULT GetErrorInfo(DWORD, IErrorInfo** AErrorInfo) {
  if (!AErrorInfo) return E_POINTER;
  *AErrorInfo = GThreadErrorInfo.Detach();
  return *AErrorInfo ? S_OK : S_FALSE;
}

TPlainErrorInfo::TPlainErrorInfo(const TGUID& AGuid, const String& ASource, const String& ADescription,
                                 const String& AHelpFile, DWORD AHelpContext)
    : FGuid(AGuid), FSource(ASource), FDescription(ADescription), FHelpFile(AHelpFile), FHelpContext(AHelpContext) {}

HRESULT TPlainErrorInfo::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IErrorInfo>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}
HRESULT TPlainErrorInfo::GetGUID(TGUID& AGuid) {
  AGuid = FGuid;
  return S_OK;
}
HRESULT TPlainErrorInfo::GetSource(String& ASource) {
  ASource = FSource;
  return S_OK;
}
HRESULT TPlainErrorInfo::GetDescription(String& ADescription) {
  ADescription = FDescription;
  return S_OK;
}
HRESULT TPlainErrorInfo::GetHelpFile(String& AHelpFile) {
  AHelpFile = FHelpFile;
  return S_OK;
}
HRESULT TPlainErrorInfo::GetHelpContext(DWORD& AHelpContext) {
  AHelpContext = FHelpContext;
  return S_OK;
}

HRESULT HandleSafeCallException(const Exception* AException, void*, const TGUID& AErrorIID, const String& AProgID,
                                const String& AHelpFileName) {
  HRESULT LResult = E_UNEXPECTED;
  String LDescription;
  if (AException) {
    LDescription = AException->Message();
    if (auto* LOle = dynamic_cast<const EOleSysError*>(AException); LOle && Failed(LOle->ErrorCode))
      LResult = LOle->ErrorCode;
  }
  TIntf<IErrorInfo> LInfo(New<TPlainErrorInfo>(AErrorIID, AProgID, LDescription, AHelpFileName, 0));
  SetErrorInfo(0, LInfo.get());
  return LResult;
}

// ---------------------------------------------------------------------------
// Streams

namespace {

class TStreamAdapter : public TInterfacedObject, public virtual IStream {
 public:
  KV_CLASS(TStreamAdapter, TInterfacedObject, u"System.Classes")
  TStreamAdapter(TStream* AStream, bool AOwnsStream) : FStream(AStream), FOwnsStream(AOwnsStream) {}
  ~TStreamAdapter() override {
    if (FOwnsStream) KvFreeOnRelease(FStream);
  }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IStream>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  HRESULT Read(void* AData, Cardinal ACount, Cardinal* ARead) override {
    try {
      Integer LRead = FStream->Read(AData, RangeChecked<Integer>(ACount));
      if (ARead) *ARead = static_cast<Cardinal>(LRead);
      return S_OK;
    } catch (...) {
      return S_FALSE;
    }
  }
  HRESULT Write(const void* AData, Cardinal ACount, Cardinal* AWritten) override {
    try {
      Integer LWritten = FStream->Write(AData, RangeChecked<Integer>(ACount));
      if (AWritten) *AWritten = static_cast<Cardinal>(LWritten);
      return S_OK;
    } catch (...) {
      return STG_E_INVALIDFUNCTION;
    }
  }
  HRESULT Seek(Int64 AOffset, DWORD AOrigin, UInt64* ANewPosition) override {
    if (AOrigin > 2) return STG_E_INVALIDFUNCTION;
    try {
      Int64 LPos = FStream->Seek(AOffset, static_cast<TSeekOrigin>(AOrigin));
      if (ANewPosition) *ANewPosition = static_cast<UInt64>(LPos);
      return S_OK;
    } catch (...) {
      return STG_E_INVALIDFUNCTION;
    }
  }

 private:
  TStream* FStream;
  bool FOwnsStream;
};

}  // namespace

TIntf<IStream> WinCreateStreamAdapter(TStream* AStream, bool AOwnsStream) {
  return TIntf<IStream>(New<TStreamAdapter>(AStream, AOwnsStream));
}

// ---------------------------------------------------------------------------
// Object creation

void WinRegisterComClass(const TGUID& AClassID, const String& AProgID, TComClassFactoryFn AFactory) {
  TComTable& LTable = ComTable();
  std::lock_guard LGuard(LTable.Lock);
  LTable.Classes[AClassID] = TComClassEntry{AProgID, std::move(AFactory)};
}

void WinRevokeComClass(const TGUID& AClassID) {
  TComTable& LTable = ComTable();
  TComClassFactoryFn LOld;  // destroyed outside the lock
  std::lock_guard LGuard(LTable.Lock);
  auto it = LTable.Classes.find(AClassID);
  if (it == LTable.Classes.end()) return;
  LOld = std::move(it->second.Factory);
  LTable.Classes.erase(it);
}

HRESULT CLSIDFromProgID(const String& AProgID, TGUID& AClassID) {
  TComTable& LTable = ComTable();
  std::lock_guard LGuard(LTable.Lock);
  for (const auto& [LID, LEntry] : LTable.Classes)
    if (!LEntry.ProgID.empty() && SameAsciiText(LEntry.ProgID, AProgID)) {
      AClassID = LID;
      return S_OK;
    }
  return CO_E_CLASSSTRING;
}

HRESULT CoCreateInstance(const TGUID& AClassID, IInterface* AOuter, DWORD, const TGUID& AIID, void** AObj) {
  if (!AObj) return E_POINTER;
  *AObj = nullptr;
  if (AOuter) return CLASS_E_NOAGGREGATION;
  TComClassFactoryFn LFactory;
  {
    TComTable& LTable = ComTable();
    std::lock_guard LGuard(LTable.Lock);
    auto it = LTable.Classes.find(AClassID);
    if (it == LTable.Classes.end()) return REGDB_E_CLASSNOTREG;
    LFactory = it->second.Factory;
  }
  // The factory runs outside the lock: it may start services that create
  // further objects.
  try {
    return LFactory(AIID, AObj);
  } catch (const EOleSysError& E) {
    return Failed(E.ErrorCode) ? E.ErrorCode : E_UNEXPECTED;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

TGUID ProgIDToClassID(const String& AProgID) {
  TGUID LResult;
  OleCheck(CLSIDFromProgID(AProgID, LResult));
  return LResult;
}

bool WinIsComServerRegistered(const TGUID& AClassID) {
  TComTable& LTable = ComTable();
  std::lock_guard LGuard(LTable.Lock);
  return LTable.Registered.count(AClassID) != 0;
}

void WinSetComServerRegistered(const TGUID& AClassID, bool ARegistered) {
  TComTable& LTable = ComTable();
  std::lock_guard LGuard(LTable.Lock);
  if (ARegistered)
    LTable.Registered.insert(AClassID);
  else
    LTable.Registered.erase(AClassID);
}

TAutoObjectFactory::TAutoObjectFactory(const TGUID& AClassID, const String& AProgID, TComClassFactoryFn ACreate)
    : FClassID(AClassID), FProgID(AProgID) {
  WinRegisterComClass(AClassID, AProgID, std::move(ACreate));
}

TAutoObjectFactory::~TAutoObjectFactory() { WinRevokeComClass(FClassID); }

void TAutoObjectFactory::UpdateRegistry(bool ARegister) { WinSetComServerRegistered(FClassID, ARegister); }

// ---------------------------------------------------------------------------
// Command line

std::vector<String> WinGetCommandLineArgs() {
  {
    TComTable& LTable = ComTable();
    std::lock_guard LGuard(LTable.Lock);
    if (LTable.Args) return *LTable.Args;
  }
  std::vector<String> LResult;
  int LFile = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (LFile < 0) return LResult;
  std::string LBytes;
  char LBuf[4096];
  ssize_t n;
  while ((n = ::read(LFile, LBuf, sizeof LBuf)) > 0) LBytes.append(LBuf, static_cast<size_t>(n));
  ::close(LFile);
  size_t LStart = 0;
  bool LFirst = true;
  while (LStart < LBytes.size()) {
    size_t LEnd = LBytes.find('\0', LStart);
    if (LEnd == std::string::npos) LEnd = LBytes.size();
    if (!LFirst) LResult.push_back(Utf8ToString(std::string_view(LBytes).substr(LStart, LEnd - LStart)));
    LFirst = false;
    LStart = LEnd + 1;
  }
  return LResult;
}

void WinSetCommandLineArgs(const std::vector<String>* AArgs) {
  TComTable& LTable = ComTable();
  std::lock_guard LGuard(LTable.Lock);
  if (AArgs)
    LTable.Args = *AArgs;
  else
    LTable.Args.reset();
}

bool FindCmdLineSwitch(const String& ASwitch, bool AIgnoreCase) {
  for (const String& LArg : WinGetCommandLineArgs()) {
    if (LArg.empty() || (LArg[0] != u'-' && LArg[0] != u'/')) continue;
    String LName = LArg.substr(1);
    if (AIgnoreCase ? SameAsciiText(LName, ASwitch) : LName == ASwitch) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Identifiers

TGUID WinCreateGuid() {
  uint8_t LBytes[16];
  size_t LGot = 0;
  while (LGot < sizeof LBytes) {
    ssize_t n = ::getrandom(LBytes + LGot, sizeof LBytes - LGot, 0);
    if (n > 0) LGot += static_cast<size_t>(n);
  }
  LBytes[6] = static_cast<uint8_t>((LBytes[6] & 0x0F) | 0x40);  // version 4
  LBytes[8] = static_cast<uint8_t>((LBytes[8] & 0x3F) | 0x80);  // variant 1
  TGUID LResult;
  LResult.D1 = (uint32_t(LBytes[0]) << 24) | (uint32_t(LBytes[1]) << 16) | (uint32_t(LBytes[2]) << 8) | LBytes[3];
  LResult.D2 = static_cast<uint16_t>((LBytes[4] << 8) | LBytes[5]);
  LResult.D3 = static_cast<uint16_t>((LBytes[6] << 8) | LBytes[7]);
  std::memcpy(LResult.D4, LBytes + 8, 8);
  return LResult;
}

String GUIDToString(const TGUID& AGuid) { return AGuid.ToString(); }

KV_EXCEPTION_DEFINITION(EOleError, u"System.Win.ComObj")
KV_EXCEPTION_DEFINITION(EOleSysError, u"System.Win.ComObj")
KV_EXCEPTION_DEFINITION(EOleException, u"System.Win.ComObj")

}  // namespace Korvane
