// Layouts of the logger (unit uKvLogLayouts): one plain line per event, or
// one XML element per event inside a "log" document with a stylesheet
// beside the file that shows it as an HTML table.
#pragma once

#include "uKvLogger.h"

namespace Korvane {

// One line per event: indentation, local time, level, logger, message and
// the value's text.
class TKvSimpleLayout : public TKvLogBase, public virtual IKvLogLayout, public virtual _IKvLogLayout {
 public:
  KV_LOG_CLASS(TKvSimpleLayout, TKvLogBase, u"uKvLogLayouts")
  TKvSimpleLayout(TKvLogger* ALogger, const String& AName) : TKvLogBase(ALogger, AName) {}

  virtual String GetFooter() override;
  virtual String GetHeader() override;
  virtual String FormatLine(const String& ALoggerName, TKvLogLevel ALogLevel, const String& ALogMessage,
                            PKvDataRec AValue, TKvLogIndent ALogIndent) override;
  void Initialize(TKvLogBase*) override {}
  String GetName() override { return Name(); }
  TComponent* Component() override { return this; }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;

 private:
  String FIndent;
  std::mutex FIndentLock;
};

// One XML element per event. Attached to a file appender, it writes the
// companion stylesheet (the log file's name with ".xsl" for its last
// extension) unless that file exists, and names it in the header.
class TKvXmlLayout : public TKvLogBase, public virtual IKvLogLayoutEx, public virtual _IKvLogLayout {
 public:
  KV_LOG_CLASS(TKvXmlLayout, TKvLogBase, u"uKvLogLayouts")
  TKvXmlLayout(TKvLogger* ALogger, const String& AName) : TKvLogBase(ALogger, AName) {}

  String GetFooter() override { return u"</log>"; }
  String GetHeader() override;
  virtual String FormatLine(const String& ALoggerName, TKvLogLevel ALogLevel, const String& ALogMessage,
                            PKvDataRec AValue, TKvLogIndent ALogIndent) override;
  String GetFileExt() override { return u".log.xml"; }
  void Initialize(TKvLogBase* ALog) override;
  String GetName() override { return Name(); }
  TComponent* Component() override { return this; }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  const String& XslFileName() const { return FXslFilename; }

 private:
  String FXslFilename;
};

// The text in XML: the five markup characters as entities; a character of
// code 0 dropped; characters XML cannot carry (other C0 controls than tab,
// line feed and carriage return, U+FFFE, U+FFFF) as U+FFFD.
String KvLogXmlEscape(const String& AText);
// "2024-03-05T14:07:09Z" of a UTC date-time.
String KvLogUTCText(TDateTime AUniversal);
// The 71 lines of the companion stylesheet, each ended by CR LF.
String KvLogXslStylesheet();
// Local time to UTC for the layouts and appenders.
TDateTime KvLogLocalToUTC(TDateTime ALocal);
// The running executable's full path.
String KvLogExeFileName();

// File-name parts as the appenders and layouts use them ("/" separates
// folders): the last extension with its dot, the name after the last
// folder, the folder with its trailing "/", the name with its last
// extension replaced.
String KvLogExtractFileExt(const String& AFileName);
String KvLogExtractFileName(const String& AFileName);
String KvLogExtractFilePath(const String& AFileName);
String KvLogChangeFileExt(const String& AFileName, const String& AExt);
// Creates the folder and its parents; false when it cannot be made.
bool KvLogForceDirectories(const String& AFolder);

void KvLogLayoutsInitialization();

}  // namespace Korvane
