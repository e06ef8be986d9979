// The hierarchical logger (unit uKvLogger): named loggers under one root,
// level filters, additivity, appenders that write what passes and layouts
// that format it, and the class registries by which configuration creates
// layouts and appenders by name.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "Rtl.h"
#include "uKvClasses_Objects.h"
#include "uKvThreads.h"
#include "uKvTypes.h"

namespace Korvane {

// Resource strings.
inline constexpr char16_t SKvLogRootInterface[] = u"Do not get the IKvLogger interface from the rootlogger!";
inline constexpr char16_t SKvLogRefCountNotZero[] = u"The refcount of \"%s\" is not equal to 0!";
inline constexpr char16_t SKvLogLockFailed[] = u"%s failed to get a lock";
inline constexpr char16_t SKvLogClassNotFound[] = u"Class %s not found!";

enum TKvLogLevel : uint8_t { llAll,
                             llTrace,
                             llDebug,
                             llInfo,
                             llWarn,
                             llError,
                             llFatal,
                             llDoNotLog };
enum TKvLogIndent : uint8_t { liIndentNone,
                              liIndentIncrease,
                              liIndentDecrease };

// The names layouts print, one per level in order.
extern const String KvLogLevels[8];

// The optional value of an event, borrowed for the duration of the call.
using PKvDataRec = const TValue*;

inline constexpr char16_t KvFileAppender[] = u"TKvFileAppender";
inline constexpr char16_t KvRollingFileAppender[] = u"TKvRollingFileAppender";
inline constexpr char16_t KvDailyRollingFileAppender[] = u"TKvDailyRollingFileAppender";
inline constexpr char16_t KvLogViewerAppenderHttpClient[] = u"TKvLogViewerAppenderHttpClient";
inline constexpr char16_t KvLogViewerAppenderClient[] = u"TKvLogViewerAppenderClient";
inline constexpr char16_t KvSimpleLayout[] = u"TKvSimpleLayout";
inline constexpr char16_t KvXmlLayout[] = u"TKvXmlLayout";

class TKvLogger;
class TKvLogBase;
class TKvLogData;
class TKvLogAppenderList;
class TKvLoggerList;

// ---------------------------------------------------------------------------
// The clock of the logger: what layouts and appenders take as "now" (local
// time). Tests set one so that lines compare byte for byte; nil restores Now.
using TKvLogClock = std::function<TDateTime()>;
void KvSetLogClock(TKvLogClock AClock);
TDateTime KvLogNow();

// ---------------------------------------------------------------------------
// Class references of layouts and appenders: their virtual constructor
// takes the logger and a name.

class TKvLogBaseClassInfo : public TClassInfo {
 public:
  using TClassInfo::TClassInfo;
  virtual TKvLogBase* Create(TKvLogger* ALogger, const String& AName) const = 0;
};
using TKvLogBaseClass = const TKvLogBaseClassInfo*;

template <class T>
class TKvLogBaseClassOf final : public TKvLogBaseClassInfo {
 public:
  using TKvLogBaseClassInfo::TKvLogBaseClassInfo;
  bool IsCreatable() const override { return !std::is_abstract_v<T>; }
  bool IsComponentClass() const override { return true; }
  TKvLogBase* Create(TKvLogger* ALogger, const String& AName) const override;
};

// KV_CLASS for TKvLogBase and its descendants.
#define KV_LOG_CLASS(ClassT, ParentT, UnitName)                                                             \
  using TKvInheritedClass = ParentT;                                                                        \
  static ::Korvane::TKvLogBaseClass StaticClass() {                                                         \
    static const ::Korvane::TKvLogBaseClassOf<ClassT> LInfo(u"" #ClassT, ParentT::StaticClass(), UnitName); \
    return &LInfo;                                                                                          \
  }                                                                                                         \
  ::Korvane::TClass ClassType() const override { return ClassT::StaticClass(); }                            \
  ::Korvane::TKvLogBaseClass LogClassType() const override { return ClassT::StaticClass(); }

// ---------------------------------------------------------------------------
// Interfaces. Interface parameters are borrowed: a callee that keeps one adds
// a reference. The appender interfaces come in two families that share an
// identity each (IKvLogAppender and IKvLogAppenderEx; IKvFileAppender and
// its rolling descendants): asking for the identity answers the object's
// most derived interface of the family. Within a family each interface
// derives from the one before without a virtual base, so the answer is also
// a valid pointer to every interface of the family before it. The identity
// does not tell the members apart: a plain file appender answers a query
// for IKvRollingFileAppender with its IKvFileAppender. Rely on the family's
// first interface, or dynamic_cast the answer to reach a later one.

class IKvLogBase : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0061FD2F-FEF2-4D47-A7B2-2B69A7EB2CE1}");
  virtual String GetName() = 0;
  virtual TComponent* Component() = 0;
};

class IKvLogData : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{63196C58-37A5-47C3-9217-D04A6FDEE05F}");
  virtual TKvLogData* Data() = 0;
};

class _IKvLogLayout : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D47392EB-1BA9-4A9E-B586-0F8FCFF87448}");
  // Called by an appender when the layout is attached to it.
  virtual void Initialize(TKvLogBase* ALog) = 0;
};

class IKvLogLayout : public virtual IKvLogBase {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5008EFF8-569C-4FD3-8C1D-FCCEF0DF632E}");
  virtual String GetFooter() = 0;
  virtual String GetHeader() = 0;
  virtual String FormatLine(const String& ALoggerName, TKvLogLevel ALogLevel, const String& ALogMessage,
                            PKvDataRec AValue, TKvLogIndent ALogIndent) = 0;
};

class IKvLogLayoutEx : public virtual IKvLogLayout {
 public:
  static constexpr TGUID IID = TGUID::Parse("{69516E7B-351A-4F40-AED4-7CD5FDCB3FFD}");
  // The file extension the layout wants for file appenders.
  virtual String GetFileExt() = 0;
};

class IKvLogAppender : public virtual IKvLogBase {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D10CACCF-3B7D-4CBB-96D3-7C22BEF8FE7E}");
  virtual void Write(const String& ASender, const String& ALoggerName, TKvLogLevel ALogLevel,
                     const String& ALogMessage, PKvDataRec AValue, TKvLogIndent ALogIndent) = 0;
  virtual void Close() = 0;
};

class IKvLogAppenderEx : public IKvLogAppender {
 public:
  static constexpr TGUID IID = IKvLogAppender::IID;
  virtual void SetLayout(IKvLogLayout* ALayout) = 0;
  virtual void SetLayout(TKvLogBaseClass ALayout) = 0;
  virtual void SetLayout(const String& ALayout) = 0;
};

class IKvFileAppender : public IKvLogAppender {
 public:
  static constexpr TGUID IID = TGUID::Parse("{36A4304E-7A72-4C9C-A6B8-AE1B4B533E9E}");
  virtual String GetFileName() = 0;
  virtual bool GetAppendExisting() = 0;
  virtual String GetFileExt() = 0;
  virtual void SetFileName(const String& AValue) = 0;
  virtual void SetAppendExisting(bool AValue) = 0;
  virtual void SetFileExt(const String& AValue) = 0;
};

class IKvRollingFileAppender : public IKvFileAppender {
 public:
  static constexpr TGUID IID = IKvFileAppender::IID;
  virtual Cardinal GetMaxFileSize() = 0;
  virtual Word GetMaxBackupCount() = 0;
  virtual void SetMaxFileSize(Cardinal AValue) = 0;
  virtual void SetMaxBackupCount(Word AValue) = 0;
  virtual void RollOver() = 0;
};

class IKvDailyRollingFileAppender : public IKvRollingFileAppender {
 public:
  static constexpr TGUID IID = IKvFileAppender::IID;
  virtual String GetDatePattern() = 0;
  virtual void SetDatePattern(const String& AValue) = 0;
};

// A configuration source, implemented by the host application. ASection is
// a logger's full name or an appender's name; the answer is the stored
// value or ADefault. (The third method of the source is never called and is
// left out.)
class IKvLogConfigurator : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{28A992A8-9491-4F32-B3BC-851901F67357}");
  virtual Variant ReadLoggerValue(const String& ASection, const String& AKey, TKvMainTypeKind AKind,
                                  const Variant& ADefault) = 0;
  virtual Variant ReadAppenderValue(const String& ASection, const String& AKey, TKvMainTypeKind AKind,
                                    const Variant& ADefault) = 0;
};

class IKvLogConfiguratorEx : public virtual IKvLogConfigurator {
 public:
  static constexpr TGUID IID = TGUID::Parse("{A57D0CA9-7632-4A0E-8333-DAF4BDA6CF3E}");
  virtual void PrepareLogger(TKvLogger* ALogger) = 0;
};

class IKvLogger : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{C9719FC7-DE99-4B3B-A008-A480D810D29E}");
  virtual TIntf<IKvLogger> GetParentLogger() = 0;
  virtual bool GetParentLevel() = 0;
  virtual TKvLogLevel GetLevel() = 0;
  virtual TKvLogAppenderList* GetAppenders() = 0;
  virtual TKvLoggerList* GetChildLoggers() = 0;
  virtual bool GetAdditive() = 0;
  virtual String GetName() = 0;
  virtual String GetFullName() = 0;
  virtual void SetAdditive(bool AValue) = 0;
  virtual void SetParentLevel(bool AValue) = 0;
  virtual void SetLevel(TKvLogLevel AValue) = 0;
  virtual void SetConfig(IKvLogConfigurator* AConfig) = 0;
  virtual TIntf<IKvLogger> GetLogger(const String& AName) = 0;
  virtual TIntf<IKvLogger> GetLogger(TObject* AObject) = 0;
  virtual bool IsDebugEnabled() = 0;
  virtual bool IsErrorEnabled() = 0;
  virtual bool IsFatalEnabled() = 0;
  virtual bool IsInfoEnabled() = 0;
  virtual bool IsWarnEnabled() = 0;
  virtual bool IsEnabledFor(TKvLogLevel ALogLevel) = 0;
  virtual void Trace(const String& ALogMessage) = 0;
  virtual void Trace(TObject* AObject, const String& AMethodName) = 0;
  virtual void Trace(TObject* AObject, const String& AMethodName, TVarRecs AArgs) = 0;
  virtual void Debug(const String& ALogMessage) = 0;
  virtual void Debug(const String& ALogMessage, TVarRecs AArgs) = 0;
  virtual void Debug(const String& AMessage, const Variant& AValue) = 0;
  virtual void Debug(const String& AMessage, TObject* AValue) = 0;
  virtual void Debug(const String& AMessage, const Exception& AValue) = 0;
  virtual void Info(const String& ALogMessage) = 0;
  virtual void Warn(const String& ALogMessage) = 0;
  virtual void Error(const String& ALogMessage) = 0;
  virtual void Fatal(const String& ALogMessage) = 0;
  virtual void Fatal(const String& ALogMessage, TVarRecs AArgs) = 0;
  virtual void Fatal(const Exception& e) = 0;
  virtual void Fatal(const String& ALogMessage, const Exception& e) = 0;
  virtual void Count(const String& ACounter, Integer AValue) = 0;
  virtual void ClearLog() = 0;
  virtual void EnterMethod(const String& AMethodName, TKvLogLevel ALogLevel = llDebug) = 0;
  virtual void EnterMethod(const String& AMethodName, TVarRecs AArgs, TKvLogLevel ALogLevel = llDebug) = 0;
  virtual void EnterMethod(TObject* AObject, const String& AMethodName, TKvLogLevel ALogLevel = llDebug) = 0;
  virtual void EnterMethod(TObject* AObject, const String& AMethodName, TVarRecs AArgs,
                           TKvLogLevel ALogLevel = llDebug) = 0;
  virtual void ExitMethod(const String& AMethodName, TKvLogLevel ALogLevel = llDebug) = 0;
  virtual void ExitMethod(const String& AMethodName, TVarRecs AArgs, TKvLogLevel ALogLevel = llDebug) = 0;
  virtual void ExitMethod(TObject* AObject, const String& AMethodName, TKvLogLevel ALogLevel = llDebug) = 0;
  virtual void Log(TKvLogLevel ALogLevel, const String& ALogMessage, TKvLogIndent ALogIndent = liIndentNone) = 0;
  virtual void Log(TKvLogLevel ALogLevel, const String& ALogMessage, const Variant& AValue,
                   TKvLogIndent ALogIndent = liIndentNone) = 0;
  virtual void Log(TKvLogLevel ALogLevel, const String& ALogMessage, TObject* AValue,
                   TKvLogIndent ALogIndent = liIndentNone) = 0;
  virtual void Log(TKvLogLevel ALogLevel, const String& ALogMessage, const Exception& AValue,
                   TKvLogIndent ALogIndent = liIndentNone) = 0;
  virtual void Log(IKvLogData* ALogData) = 0;
  virtual void LogValue(TKvLogLevel ALogLevel, const String& ALogMessage, const TValue& AValue,
                        TKvLogIndent ALogIndent = liIndentNone) = 0;
  virtual void AddAppender(IKvLogAppender* AAppender) = 0;
  virtual TIntf<IKvLogAppender> AddAppender(TKvLogBaseClass AAppender) = 0;
  virtual void RemoveAppender(IKvLogAppender* AAppender) = 0;
  virtual void ClearAppenders() = 0;
  virtual TKvLogAppenderList* LockAppenders() = 0;
  virtual void UnLockAppenders() = 0;
  // Whether an event of the level would reach an appender, this logger's or
  // an additive parent's: callers build costly texts only then.
  virtual bool WillLog(TKvLogLevel ALogLevel) = 0;
};

// ---------------------------------------------------------------------------

// The base of layouts and appenders: a reference-counted component without
// owner, created for a logger (not counted) through the virtual constructor.
class TKvLogBase : public TKvComponent, public virtual IKvLogBase {
 public:
  static TKvLogBaseClass StaticClass();
  ::Korvane::TClass ClassType() const override { return StaticClass(); }
  virtual TKvLogBaseClass LogClassType() const { return StaticClass(); }
  using TKvInheritedClass = TKvComponent;

  // AName becomes the component name unless it is empty or begins with a digit.
  TKvLogBase(TKvLogger* ALogger, const String& AName);
  ~TKvLogBase() override;

  TKvLogger* Logger() const { return FLogger; }
  String GetName() override { return Name(); }
  TComponent* Component() override { return this; }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;

 protected:
  TKvLogger* FLogger;
};

template <class T>
TKvLogBase* TKvLogBaseClassOf<T>::Create(TKvLogger* ALogger, const String& AName) const {
  if constexpr (std::is_abstract_v<T>)
    RtlRaiseNotCreatable(this);
  else
    return New<T>(ALogger, AName);
}

// The classes configuration creates by name, in order of registration.
class TKvLogBaseClassList : public TObject {
 public:
  KV_CLASS(TKvLogBaseClassList, TObject, u"uKvLogger")
  // Registers the class with the class registry and appends it unless present.
  void Add(TKvLogBaseClass AClass);
  // The first class of that name (ASCII case ignored); EListError
  // "Class %s not found!" when there is none.
  TKvLogBaseClass GetClass(const String& AClassName);
  Integer Count();

 private:
  std::mutex FLock;
  std::vector<TKvLogBaseClass> FList;
};

// The children of a logger, in order of creation (not counted).
class TKvLoggerList : public TObject {
 public:
  KV_CLASS(TKvLoggerList, TObject, u"uKvLogger")
  explicit TKvLoggerList(TKvLogger* ALogger);
  // Destroying a list that still holds loggers fails an assertion.
  void BeforeDestruction() override;

  Integer Count();
  // The child at AIndex, counted; nil for a child that is being destroyed.
  TIntf<IKvLogger> GetLogger(Integer AIndex);
  void AddLogger(TKvLogger* ALogger);
  void RemoveLogger(TKvLogger* ALogger);
  // The child whose full name is AFullName, the last created first; nil when none.
  TKvLogger* FindLogger(const String& AFullName);
  // Waits at most 1000 ms; then raises "%s failed to get a lock" with ALabel
  // when AAndRaise is set, else answers false.
  bool Lock(const String& ALabel, bool AAndRaise);
  void Unlock();

 private:
  friend class TKvLogger;
  TKvLogger* FLogger;
  std::vector<TKvLogger*> FList;
  TKvCriticalSection FLock;
};

// The appenders of a logger, counted, in order of addition, without duplicates.
class TKvLogAppenderList : public TComponent {
 public:
  KV_CLASS(TKvLogAppenderList, TComponent, u"uKvLogger")
  explicit TKvLogAppenderList(TKvLogger* ALogger);
  ~TKvLogAppenderList() override;

  // A nil appender fails an assertion.
  void Add(IKvLogAppender* AAppender);
  // Creates an appender of the class (named after it) for the list's logger and adds it.
  TIntf<IKvLogAppender> Add(TKvLogBaseClass AAppender);
  TIntf<IKvLogAppender> Add(const String& AAppender);
  TIntf<IKvLogAppender> Add(TKvLogBaseClass AAppender, TKvLogBaseClass ALayout);
  TIntf<IKvLogAppender> Add(const String& AAppender, const String& ALayout);
  // Removes every entry whose component is AAppender's.
  void Remove(IKvLogAppender* AAppender);
  void Clear();
  Integer Count();
  TIntf<IKvLogAppender> GetAppender(Integer AIndex);
  bool Lock(const String& ALabel, bool AAndRaise);
  void Unlock();

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  friend class TKvLogger;
  TKvLogger* FLogger;
  std::vector<TIntf<IKvLogAppender>> FList;
  std::vector<TComponent*> FComponents;  // each entry's component, beside it
  bool FClearing = false;
  TKvCriticalSection FLock;
};

// A named logger. Its interface references count: callers' and those its
// children hold on it. A logger frees itself when the last goes, except the
// root; Free on a logger that is still referenced raises and leaves it alive.
class TKvLogger : public TObject, public virtual IKvLogger {
 public:
  KV_CLASS(TKvLogger, TObject, u"uKvLogger")
  TKvLogger(TKvLogger* AParentLogger, const String& AName);
  ~TKvLogger() override;
  void BeforeDestruction() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;
  Integer RefCount() const { return FRefCount.load(std::memory_order_acquire); }

  TIntf<IKvLogger> GetParentLogger() override;
  bool GetParentLevel() override { return FParentLevel.load(std::memory_order_acquire); }
  TKvLogLevel GetLevel() override;
  TKvLogAppenderList* GetAppenders() override { return FAppenders; }
  TKvLoggerList* GetChildLoggers() override { return FChildLoggers; }
  bool GetAdditive() override { return FAdditive.load(std::memory_order_acquire); }
  String GetName() override { return FName; }
  String GetFullName() override { return FFullName; }
  void SetAdditive(bool AValue) override { FAdditive.store(AValue, std::memory_order_release); }
  void SetParentLevel(bool AValue) override { FParentLevel.store(AValue, std::memory_order_release); }
  // Sets the own level and stops following the parent's.
  void SetLevel(TKvLogLevel AValue) override;
  void SetConfig(IKvLogConfigurator* AConfig) override;
  TIntf<IKvLogConfigurator> Configurator();
  TIntf<IKvLogger> GetLogger(const String& AName) override;
  TIntf<IKvLogger> GetLogger(TObject* AObject) override;

  bool IsDebugEnabled() override { return IsEnabledFor(llDebug); }
  bool IsErrorEnabled() override { return IsEnabledFor(llError); }
  bool IsFatalEnabled() override { return IsEnabledFor(llFatal); }
  bool IsInfoEnabled() override { return IsEnabledFor(llInfo); }
  bool IsWarnEnabled() override { return IsEnabledFor(llWarn); }
  bool IsEnabledFor(TKvLogLevel ALogLevel) override { return ALogLevel >= GetLevel(); }

  void Trace(const String& ALogMessage) override;
  void Trace(TObject* AObject, const String& AMethodName) override;
  void Trace(TObject* AObject, const String& AMethodName, TVarRecs AArgs) override;
  void Debug(const String& ALogMessage) override;
  void Debug(const String& ALogMessage, TVarRecs AArgs) override;
  void Debug(const String& AMessage, const Variant& AValue) override;
  void Debug(const String& AMessage, TObject* AValue) override;
  void Debug(const String& AMessage, const Exception& AValue) override;
  void Info(const String& ALogMessage) override;
  void Warn(const String& ALogMessage) override;
  void Error(const String& ALogMessage) override;
  // The message, CR LF and the exception's message (not in the interface).
  void Error(const String& ALogMessage, const Exception& e);
  void Fatal(const String& ALogMessage) override;
  void Fatal(const String& ALogMessage, TVarRecs AArgs) override;
  void Fatal(const Exception& e) override;
  void Fatal(const String& ALogMessage, const Exception& e) override;
  void Count(const String& ACounter, Integer AValue) override;
  void ClearLog() override {}
  void EnterMethod(const String& AMethodName, TKvLogLevel ALogLevel = llDebug) override;
  void EnterMethod(const String& AMethodName, TVarRecs AArgs, TKvLogLevel ALogLevel = llDebug) override;
  void EnterMethod(TObject* AObject, const String& AMethodName, TKvLogLevel ALogLevel = llDebug) override;
  void EnterMethod(TObject* AObject, const String& AMethodName, TVarRecs AArgs,
                   TKvLogLevel ALogLevel = llDebug) override;
  void ExitMethod(const String& AMethodName, TKvLogLevel ALogLevel = llDebug) override;
  void ExitMethod(const String& AMethodName, TVarRecs AArgs, TKvLogLevel ALogLevel = llDebug) override;
  void ExitMethod(TObject* AObject, const String& AMethodName, TKvLogLevel ALogLevel = llDebug) override;
  void Log(TKvLogLevel ALogLevel, const String& ALogMessage, TKvLogIndent ALogIndent = liIndentNone) override;
  void Log(TKvLogLevel ALogLevel, const String& ALogMessage, const Variant& AValue,
           TKvLogIndent ALogIndent = liIndentNone) override;
  void Log(TKvLogLevel ALogLevel, const String& ALogMessage, TObject* AValue,
           TKvLogIndent ALogIndent = liIndentNone) override;
  void Log(TKvLogLevel ALogLevel, const String& ALogMessage, const Exception& AValue,
           TKvLogIndent ALogIndent = liIndentNone) override;
  void Log(IKvLogData* ALogData) override;
  void LogValue(TKvLogLevel ALogLevel, const String& ALogMessage, const TValue& AValue,
                TKvLogIndent ALogIndent = liIndentNone) override;

  void AddAppender(IKvLogAppender* AAppender) override;
  TIntf<IKvLogAppender> AddAppender(TKvLogBaseClass AAppender) override;
  void RemoveAppender(IKvLogAppender* AAppender) override;
  void ClearAppenders() override;
  TKvLogAppenderList* LockAppenders() override;
  void UnLockAppenders() override;
  bool WillLog(TKvLogLevel ALogLevel) override;

  // Detaches every child: each loses its parent, so that it neither follows
  // nor passes events to this logger any more.
  void ClearChildLoggers();

 private:
  friend class TKvLoggerList;
  friend TKvLogger* Logger();
  friend void CloseRootLogger();

  // Delivers the event to this logger's appenders and up the tree. An
  // appender that raises does not keep the event from the others; each
  // episode of its failure is reported on standard error: the first failure
  // after a success ("Log appender "N" (C) failed: ...") and, when it
  // writes again, the events it lost ("... works again; lines lost: n").
  void DoLog(const String& ASender, TKvLogLevel ALogLevel, const String& ALogMessage, PKvDataRec AValue,
             TKvLogIndent ALogIndent);
  void WriteToAppenders(const String& ASender, TKvLogLevel ALogLevel, const String& ALogMessage,
                        PKvDataRec AValue, TKvLogIndent ALogIndent);
  // The parent, counted, nil without one.
  TIntf<IKvLogger> ParentRef(TKvLogger*& AParent);
  // A counted reference unless the logger is being destroyed.
  bool TryAddRef();
  void DetachFromParent();
  void DetachChildren(bool AWithTimeLimit);
  void ResolveAppenders(IKvLogConfigurator* AConfig);

  String FName;
  TKvCriticalSection FLock;
  String FFullName;
  std::atomic<int32_t> FRefCount{0};
  TKvLogAppenderList* FAppenders;
  TKvLogger* FParent;
  TIntf<IKvLogger> FParentLogger;
  TKvLoggerList* FChildLoggers;
  std::atomic<bool> FParentLevel{true};
  std::atomic<TKvLogLevel> FLevel{llDebug};
  std::atomic<bool> FAdditive{true};
  std::mutex FConfigLock;  // guards FConfigurator alone, so that any thread may read it
  TIntf<IKvLogConfigurator> FConfigurator;
  bool FIsRoot = false;
};

// A complete log record built by a caller. The logger reads its level,
// indent and message.
class TKvLogData : public TInterfacedObject, public virtual IKvLogData {
 public:
  KV_CLASS(TKvLogData, TInterfacedObject, u"uKvLogger")
  TKvLogData(TKvLogLevel ALogLevel, const String& ALogMessage);
  TKvLogData* Data() override { return this; }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;

  TKvLogLevel LogLevel;
  TKvLogIndent Indent = liIndentNone;
  String LogMessage;
  String ComputerName;
  String UserName;
  String ActiveForm;
  String ActiveControl;
  String ExtendedInfo;
  String Source;
  String OS;
  String Version;
  TDateTime Timestamp;
  String Resolution;
  String HelpText;
};

// The text of a version code for TKvLogData.OS ("Unidentified OS" for codes
// without a name).
String KvLogOSName(Word AVersionCode);

// The root logger, created on first call ("root", level llDebug, not
// following any parent). It is handed out as an object: asking it for an
// interface fails an assertion.
TKvLogger* Logger();
TKvLogBaseClassList* RegisteredLayouts();
TKvLogBaseClassList* RegisteredAppenders();
// Detaches the root's children, empties its appender list and frees it (or,
// while callers still hold references to it, lets the last of them free it).
void CloseRootLogger();

// The text of a logged value: an object's dump (its published read-write
// properties, base classes first), otherwise the value's text.
String KvDataRecToString(PKvDataRec AValue);

// The live appenders, by which configuration shares one appender between
// loggers by name. TKvBaseAppender enters and leaves the list itself.
void KvLiveAppenderAdd(TKvLogBase* AAppender);
void KvLiveAppenderRemove(TKvLogBase* AAppender);
// The first live appender of that name, counted; nil when none.
TIntf<IKvLogAppender> KvFindLiveAppender(const String& AName);
// The lock around the releases of appenders, so that a lookup by name never
// revives an appender that is being destroyed.
std::recursive_mutex& KvLiveAppenderLock();

// Writes one line on standard error (control characters as spaces): how
// appenders report failures they go on after.
void KvLogReportLine(const String& AText);

void KvLoggerFinalization();

}  // namespace Korvane
