// Appenders of the logger (unit uKvLogAppenders): the event log, a plain
// file, a file rolled by size with numbered backups, and a file rolled by
// date.
//
// Every public operation of an appender runs under its own re-entrant lock.
// Lock order: a logger's appender list, then the appender, then its text
// file. A rolling appender's files are its file F itself and the regular
// files in F's folder whose names begin with the base name B and a dot and
// end with the extension X (the appender's FileExt, ".log" or ".log.xml"),
// where B is F's name without X: app.log rolls to app.1.log, x.log.xml to
// x.1.log.xml. Other files are never moved or deleted. A rename or deletion
// that fails is reported on standard error and the rollover goes on; a file
// that another appender holds open (here or in another process) is neither
// renamed nor deleted, and is not opened: the open fails as that of any
// file that cannot be opened, and the appender tries again with the next
// event.
#pragma once

#include "WinEventLog.h"
#include "uKvLogger.h"

namespace Korvane {

class TKvTextFile;

class TKvBaseAppender : public TKvLogBase, public IKvLogAppenderEx {
 public:
  KV_LOG_CLASS(TKvBaseAppender, TKvLogBase, u"uKvLogAppenders")
  TKvBaseAppender(TKvLogger* ALogger, const String& AName);
  ~TKvBaseAppender() override;
  // Enters the list of live appenders and reads its configuration from the
  // logger's configurator.
  void AfterConstruction() override;
  // Closes the appender and leaves the list of live appenders.
  void BeforeDestruction() override;
  int32_t _Release() override;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;

  TIntf<IKvLogLayout> Layout();
  virtual void Initialize();
  // Reads "Layout".
  virtual void SetConfig(IKvLogConfigurator* AConfig);
  // Initializes the appender when it is not; descendants then write.
  void Write(const String& ASender, const String& ALoggerName, TKvLogLevel ALogLevel, const String& ALogMessage,
             PKvDataRec AValue, TKvLogIndent ALogIndent) override;
  void Close() override;
  void SetLayout(IKvLogLayout* ALayout) override;
  void SetLayout(TKvLogBaseClass ALayout) override;
  void SetLayout(const String& ALayout) override;
  String GetName() override { return Name(); }
  TComponent* Component() override { return this; }

  void Lock() { FLock.Enter(); }
  void Unlock() { FLock.Leave(); }
  bool Initialized() const { return FInitialized; }

 protected:
  // Reports a failure that the appender goes on after, on standard error.
  void ReportFailure(const String& AText);

  TIntf<IKvLogLayout> FLayout;
  bool FInitialized = false;
  Integer FInitializing = 0;
  TCriticalSection FLock;
};

// The event log: one line per event through the layout, reported under the
// source named after the executable or the configured "ServiceName".
class TKvEventLogAppender : public TKvBaseAppender {
 public:
  KV_LOG_CLASS(TKvEventLogAppender, TKvBaseAppender, u"uKvLogAppenders")
  TKvEventLogAppender(TKvLogger* ALogger, const String& AName);
  ~TKvEventLogAppender() override;

  void SetConfig(IKvLogConfigurator* AConfig) override;
  void Write(const String& ASender, const String& ALoggerName, TKvLogLevel ALogLevel, const String& ALogMessage,
             PKvDataRec AValue, TKvLogIndent ALogIndent) override;
  // Registers the source in the registry (when elevated) and takes a handle of it.
  void RegisterLogger(const String& ASourceName);
  HANDLE Handle() const { return FHandle; }

 private:
  HANDLE FHandle = nullptr;
};

// A UTF-8 text file written one block per call; created with its creation
// time set, opened at its end. It holds the file's exclusive flock lock, so
// that a second writer (another appender, here or in another process) is
// refused at open. A write that fails part way takes its part back.
class TKvTextFile : public TObject {
 public:
  KV_CLASS(TKvTextFile, TObject, u"uKvLogAppenders")
  // EFCreateError / EFOpenError when the file cannot be made or opened
  // (also when another holds it); EWriteError when a write fails.
  explicit TKvTextFile(const String& AFileName);
  ~TKvTextFile() override;
  Cardinal Size();
  void Write(const String& AValue);
  void WriteLn(const String& AValue);

 private:
  void WriteBytes(const std::string& ABytes);
  String FFileName;
  int FFile = -1;
  // A failed write left part of its block that could not be taken back.
  bool FTorn = false;
  TCriticalSection FCritSect;
};

class TKvFileAppender : public TKvBaseAppender, public IKvFileAppender {
 public:
  KV_LOG_CLASS(TKvFileAppender, TKvBaseAppender, u"uKvLogAppenders")
  TKvFileAppender(TKvLogger* ALogger, const String& AName);
  ~TKvFileAppender() override;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;

  void Close() override;
  void SetConfig(IKvLogConfigurator* AConfig) override;
  void Initialize() override;
  void Write(const String& ASender, const String& ALoggerName, TKvLogLevel ALogLevel, const String& ALogMessage,
             PKvDataRec AValue, TKvLogIndent ALogIndent) override;
  void SetLayout(IKvLogLayout* ALayout) override;
  using TKvBaseAppender::SetLayout;
  String GetName() override { return Name(); }
  TComponent* Component() override { return this; }

  String GetFileName() override;
  bool GetAppendExisting() override;
  String GetFileExt() override;
  void SetFileExt(const String& AValue) override;
  void SetAppendExisting(bool AValue) override;
  void SetFileName(const String& AValue) override;
  bool FileIsOpen() const { return FFileStream != nullptr; }

 protected:
  void CloseFile();
  String FFileName;
  TKvTextFile* FFileStream = nullptr;
  bool FAppendExisting = true;
  String FFileExt = u".log";
};

// The parsed name of one file of a rolling set.
class TKvFileInfo : public TObject {
 public:
  KV_CLASS(TKvFileInfo, TObject, u"uKvLogAppenders")
  String FileNameLeft;
  Integer Index = 0;
  String FileNameRight;
};

class TKvRollingFileAppender : public TKvFileAppender, public IKvRollingFileAppender {
 public:
  KV_LOG_CLASS(TKvRollingFileAppender, TKvFileAppender, u"uKvLogAppenders")
  TKvRollingFileAppender(TKvLogger* ALogger, const String& AName) : TKvFileAppender(ALogger, AName) {}
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;

  // The caller frees the answer.
  virtual TKvFileInfo* CreateFileInfo(const String& AFileName);
  Cardinal GetMaxFileSize() override;
  Word GetMaxBackupCount() override;
  void SetMaxFileSize(Cardinal AValue) override;
  void SetMaxBackupCount(Word AValue) override;
  virtual void CheckBackupCount();
  virtual void CheckRollover();
  void RollOver() override;

  void SetConfig(IKvLogConfigurator* AConfig) override;
  void Write(const String& ASender, const String& ALoggerName, TKvLogLevel ALogLevel, const String& ALogMessage,
             PKvDataRec AValue, TKvLogIndent ALogIndent) override;
  void Initialize() override;
  void Close() override { TKvFileAppender::Close(); }
  String GetName() override { return Name(); }
  TComponent* Component() override { return this; }
  String GetFileName() override { return TKvFileAppender::GetFileName(); }
  bool GetAppendExisting() override { return TKvFileAppender::GetAppendExisting(); }
  String GetFileExt() override { return TKvFileAppender::GetFileExt(); }
  void SetFileExt(const String& AValue) override { TKvFileAppender::SetFileExt(AValue); }
  void SetAppendExisting(bool AValue) override { TKvFileAppender::SetAppendExisting(AValue); }
  void SetFileName(const String& AValue) override { TKvFileAppender::SetFileName(AValue); }

  // The set's base name and folder (with its "/").
  String BaseName();
  String Folder();
  // The files of the set with their infos, ordered by index.
  std::vector<std::pair<String, TKvFileInfo*>> ListSet();

 protected:
  // The numbered rollover.
  void NumberedRollOver();
  bool RenameFile(const String& AFrom, const String& ATo);
  void DeleteFile(const String& AFileName);
  Cardinal FMaxFileSize = 10485760;
  Word FMaxBackupCount = 5;
};

class TKvDailyRollingFileAppender : public TKvRollingFileAppender, public IKvDailyRollingFileAppender {
 public:
  KV_LOG_CLASS(TKvDailyRollingFileAppender, TKvRollingFileAppender, u"uKvLogAppenders")
  TKvDailyRollingFileAppender(TKvLogger* ALogger, const String& AName);
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;

  void SetConfig(IKvLogConfigurator* AConfig) override;
  void Initialize() override;
  void RollOver() override;
  void CheckRollover() override;
  TKvFileInfo* CreateFileInfo(const String& AFileName) override;
  String GetDatePattern() override;
  void SetDatePattern(const String& AValue) override;
  const String& Current() const { return FCurrent; }

  Cardinal GetMaxFileSize() override { return TKvRollingFileAppender::GetMaxFileSize(); }
  Word GetMaxBackupCount() override { return TKvRollingFileAppender::GetMaxBackupCount(); }
  void SetMaxFileSize(Cardinal AValue) override { TKvRollingFileAppender::SetMaxFileSize(AValue); }
  void SetMaxBackupCount(Word AValue) override { TKvRollingFileAppender::SetMaxBackupCount(AValue); }
  void Close() override { TKvFileAppender::Close(); }
  void Write(const String& ASender, const String& ALoggerName, TKvLogLevel ALogLevel, const String& ALogMessage,
             PKvDataRec AValue, TKvLogIndent ALogIndent) override {
    TKvRollingFileAppender::Write(ASender, ALoggerName, ALogLevel, ALogMessage, AValue, ALogIndent);
  }
  String GetName() override { return Name(); }
  TComponent* Component() override { return this; }
  String GetFileName() override { return TKvFileAppender::GetFileName(); }
  bool GetAppendExisting() override { return TKvFileAppender::GetAppendExisting(); }
  String GetFileExt() override { return TKvFileAppender::GetFileExt(); }
  void SetFileExt(const String& AValue) override { TKvFileAppender::SetFileExt(AValue); }
  void SetAppendExisting(bool AValue) override { TKvFileAppender::SetAppendExisting(AValue); }
  void SetFileName(const String& AValue) override { TKvFileAppender::SetFileName(AValue); }

 private:
  // The period text of a time: the pattern's text.
  String Period(TDateTime AValue);
  String FDatePattern = u"yyyy-mm-dd";
  String FCurrent;
};

// The default log file: the executable's name with ".log", in a folder
// named after the executable under the common documents folder (beside
// the executable for version codes up to 600).
String KvLogDefaultFileName();

void KvLogAppendersInitialization();

}  // namespace Korvane
