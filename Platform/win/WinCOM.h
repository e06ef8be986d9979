// A model of the component object model, inside one process.
//
// What it models: result codes (HRESULT), the per-thread error information
// (SetErrorInfo/GetErrorInfo), connection points and their enumerators,
// IStream over a TStream, and object creation by class identifier or
// program identifier through a process-wide class table that services and
// tests register in. The failed-call path of the class library is a
// process-wide hook (SafeCallErrorProc) that OleCheck invokes; without a
// hook OleCheck raises EOleSysError.
//
// What it does not model: anything beyond this process (no DCOM, no
// apartments or marshalling, no system registration), IDispatch and type
// libraries. Nothing here runs until it is first used.
#pragma once

#include <functional>
#include <vector>

#include "Rtl.h"

namespace Korvane {

// ---------------------------------------------------------------------------
// Result codes

constexpr bool Succeeded(HRESULT AResult) { return AResult >= 0; }
constexpr bool Failed(HRESULT AResult) { return AResult < 0; }

constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT CONNECT_E_ADVISELIMIT = static_cast<HRESULT>(0x80040202u);
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);

// Creation contexts; the model runs every object in this process.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

using WordBool = int16_t;

// ---------------------------------------------------------------------------
// Exceptions of the class library's COM support

KV_DECLARE_EXCEPTION_OUT_OF_LINE(EOleError, Exception)

// A failed COM call with its result code.
class EOleSysError : public EOleError {
 public:
  using EOleError::EOleError;
  EOleSysError(const String& AMsg, Integer AErrorCode) : EOleError(AMsg), ErrorCode(AErrorCode) {}
  EOleSysError(const String& AMsg, HRESULT AErrorCode, Integer AHelpContext)
      : EOleError(AMsg), ErrorCode(AErrorCode), HelpContext(AHelpContext) {}
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EOleSysError, EOleError)
  HRESULT ErrorCode = 0;
  Integer HelpContext = 0;
};

// A failed COM call that came with error information.
class EOleException : public EOleSysError {
 public:
  using EOleSysError::EOleSysError;
  EOleException(const String& AMsg, HRESULT AErrorCode, const String& ASource, const String& AHelpFile,
                Integer AHelpContext)
      : EOleSysError(AMsg, AErrorCode, AHelpContext), Source(ASource), HelpFile(AHelpFile) {}
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EOleException, EOleSysError)
  String Source;
  String HelpFile;
};

// The platform's text for a result code, or "" when the model has none.
String ComErrorMessage(HRESULT AErrorCode);
// Raises EOleSysError for AErrorCode: the platform's text, else
// "OLE error XXXXXXXX".
[[noreturn]] void OleError(HRESULT AErrorCode);

// The hook of the failed-call path: called with the failure and the caller's
// address; it is expected to raise. Process-wide, nil by default.
using TSafeCallErrorProc = void (*)(HRESULT AErrorCode, void* AErrorAddr);
TSafeCallErrorProc GetSafeCallErrorProc();
void SetSafeCallErrorProc(TSafeCallErrorProc AProc);

// A failed result goes to the hook (when set), then, if the hook returned,
// to OleError. A success result is returned.
HRESULT OleCheck(HRESULT AResult);

// ---------------------------------------------------------------------------
// Error information

class IErrorInfo : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{1CF2B120-547D-101B-8E65-08002B2BD119}");
  virtual HRESULT GetGUID(TGUID& AGuid) = 0;
  virtual HRESULT GetSource(String& ASource) = 0;
  virtual HRESULT GetDescription(String& ADescription) = 0;
  virtual HRESULT GetHelpFile(String& AHelpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD& AHelpContext) = 0;
};

class ISupportErrorInfo : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{DF0B3D60-548F-101B-8E65-08002B2BD119}");
  virtual HRESULT InterfaceSupportsErrorInfo(const TGUID& AIID) = 0;
};

// The calling thread's error information: SetErrorInfo replaces it (nil
// clears it); GetErrorInfo hands it over and clears it, S_FALSE when none.
HRESULT SetErrorInfo(DWORD AReserved, IErrorInfo* AErrorInfo);
HRESULT GetErrorInfo(DWORD AReserved, IErrorInfo** AErrorInfo);

// A plain error-information object, as the class library makes for an
// exception that leaves a COM method.
class TPlainErrorInfo : public TInterfacedObject, public virtual IErrorInfo {
 public:
  KV_CLASS_OUT_OF_LINE(TPlainErrorInfo, TInterfacedObject)
  TPlainErrorInfo(const TGUID& AGuid, const String& ASource, const String& ADescription, const String& AHelpFile,
                  DWORD AHelpContext);
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  HRESULT GetGUID(TGUID& AGuid) override;
  HRESULT GetSource(String& ASource) override;
  HRESULT GetDescription(String& ADescription) override;
  HRESULT GetHelpFile(String& AHelpFile) override;
  HRESULT GetHelpContext(DWORD& AHelpContext) override;

 private:
  TGUID FGuid;
  String FSource, FDescription, FHelpFile;
  DWORD FHelpContext;
};

// The class library's handling of an exception that leaves a COM method of
// an object that supports error information: plain error information with
// the message, E_UNEXPECTED for the caller (EOleSysError keeps its code).
HRESULT HandleSafeCallException(const Exception* AException, void* AErrorAddr, const TGUID& AErrorIID,
                                const String& AProgID, const String& AHelpFileName);

// ---------------------------------------------------------------------------
// Connection points

struct TConnectData {
  IInterface* pUnk = nullptr;  // counted: the receiver releases it
  Integer dwCookie = 0;
};

class IConnectionPointContainer;

class IEnumConnections : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{B196B287-BAB4-101A-B69C-00AA00341D07}");
  virtual HRESULT Next(Integer ACount, TConnectData* AData, Integer* AFetched) = 0;
  virtual HRESULT Skip(Integer ACount) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnections** AEnum) = 0;
};

class IConnectionPoint : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{B196B286-BAB4-101A-B69C-00AA00341D07}");
  virtual HRESULT GetConnectionInterface(TGUID& AIID) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ACPC) = 0;
  virtual HRESULT Advise(IInterface* ASink, Integer& ACookie) = 0;
  virtual HRESULT Unadvise(Integer ACookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** AEnum) = 0;
};

class IEnumConnectionPoints : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{B196B285-BAB4-101A-B69C-00AA00341D07}");
  // AData receives counted references.
  virtual HRESULT Next(Integer ACount, IConnectionPoint** AData, Integer* AFetched) = 0;
  virtual HRESULT Skip(Integer ACount) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** AEnum) = 0;
};

class IConnectionPointContainer : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{B196B284-BAB4-101A-B69C-00AA00341D07}");
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** AEnum) = 0;
  virtual HRESULT FindConnectionPoint(const TGUID& AIID, IConnectionPoint** ACP) = 0;
};

// How many sinks a connection point takes, and the event it raises when one
// connects (true) or disconnects (false).
enum class TConnectionKind : uint8_t { ckSingle,
                                       ckMulti };
using enum TConnectionKind;
using TConnectEvent = std::function<void(IInterface* ASink, bool AConnecting)>;

// ---------------------------------------------------------------------------
// Streams

class IStream : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0000000C-0000-0000-C000-000000000046}");
  virtual HRESULT Read(void* AData, Cardinal ACount, Cardinal* ARead) = 0;
  virtual HRESULT Write(const void* AData, Cardinal ACount, Cardinal* AWritten) = 0;
  // AOrigin: 0 from the start, 1 from the position, 2 from the end.
  virtual HRESULT Seek(Int64 AOffset, DWORD AOrigin, UInt64* ANewPosition) = 0;
};

// IStream over a TStream; the stream is freed with the adapter when
// AOwnsStream.
TIntf<IStream> WinCreateStreamAdapter(TStream* AStream, bool AOwnsStream);

// ---------------------------------------------------------------------------
// Object creation

// Makes a new object and answers AIID on it (into AObj), or a failure.
using TComClassFactoryFn = std::function<HRESULT(const TGUID& AIID, void** AObj)>;

// Puts a class into the process-wide table (replacing one of the same
// identifier) and its program identifier, when given, beside it.
void WinRegisterComClass(const TGUID& AClassID, const String& AProgID, TComClassFactoryFn AFactory);
void WinRevokeComClass(const TGUID& AClassID);

// The class of a program identifier (any case), CO_E_CLASSSTRING when none.
HRESULT CLSIDFromProgID(const String& AProgID, TGUID& AClassID);
// REGDB_E_CLASSNOTREG for a class not in the table, CLASS_E_NOAGGREGATION
// for an outer object; otherwise the factory's result.
HRESULT CoCreateInstance(const TGUID& AClassID, IInterface* AOuter, DWORD AClsContext, const TGUID& AIID,
                         void** AObj);

// The class library's CreateComObject/ProgIDToClassID: raise on failure.
TGUID ProgIDToClassID(const String& AProgID);

// The model's registration of servers (what the class library's
// registration writes): a set of registered classes.
bool WinIsComServerRegistered(const TGUID& AClassID);
void WinSetComServerRegistered(const TGUID& AClassID, bool ARegistered);

// The class library's automation object factory, reduced to what the model
// keeps: a class with its program identifier, put into the class table on
// construction and taken out on destruction.
class TAutoObjectFactory : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TAutoObjectFactory, TObject)
  TAutoObjectFactory(const TGUID& AClassID, const String& AProgID, TComClassFactoryFn ACreate);
  ~TAutoObjectFactory() override;
  const TGUID& ClassID() const { return FClassID; }
  const String& ProgID() const { return FProgID; }
  // Registers (true) or unregisters the server.
  virtual void UpdateRegistry(bool ARegister);

 private:
  TGUID FClassID;
  String FProgID;
};

// ---------------------------------------------------------------------------
// The command line of the process, as the class library's FindCmdLineSwitch
// reads it: from /proc/self/cmdline unless a test set one.

std::vector<String> WinGetCommandLineArgs();
// Sets the arguments after the program name; nil vector restores the real ones.
void WinSetCommandLineArgs(const std::vector<String>* AArgs);
// Whether an argument is ASwitch after one of the switch characters '-' or
// '/', compared without case when AIgnoreCase.
bool FindCmdLineSwitch(const String& ASwitch, bool AIgnoreCase = true);

// A new random identifier.
TGUID WinCreateGuid();
// The class library's brace form.
String GUIDToString(const TGUID& AGuid);

}  // namespace Korvane
