// Unit uKvIPCLogAppenders: two appenders that hand every log event, as one
// line of XML, to a separate log viewer: TKvLogViewerAppenderClient over a
// named pipe to a viewer on this machine, TKvLogViewerAppenderHttpClient as
// a POST to a viewer's HTTP endpoint. Neither keeps an event the viewer
// cannot take at once. The viewer makes itself known by broadcasting the
// registered message WM_LOGVIEWER_STARTED; on it both appenders try again,
// as long as the thread that initialized the appender dispatches its window
// messages. All appenders of one kind share one writer while it lives.
#pragma once

#include <atomic>
#include <mutex>

#include "WinMessages.h"
#include "uKvLogAppenders.h"
#include "uKvLogger.h"

namespace Korvane {

class TKvNamedPipeClient;
class TKvWinHTTPClient;

// The pipe's name and the name of the viewer's start message.
inline constexpr char16_t KvLogViewerPipeName[] = u"17FE2257-8920-4E50-92C3-1E30D0748C33";
// The viewer's executable: the pipe writer connects only while one runs.
inline constexpr char16_t KvLogViewerExeName[] = u"Tarsel.exe";
// A loopback address, not a name: no lookup inside the 100 ms budget.
inline constexpr char16_t KvLogViewerDefaultURL[] = u"http://127.0.0.1:44488/logviewer";
inline constexpr char16_t KvLogViewerContentType[] = u"text/xml; charset=utf-8";
inline constexpr Cardinal KvLogViewerHttpTimeOut = 100;

// The number registered for the start message; set when kvipc loads.
extern UINT WM_LOGVIEWER_STARTED;

// Exceptions are no objects here: an application hands one to these
// appenders as data with this value (it refers to AException, which must
// outlive the log call); LogEventXML writes its class and message.
TValue KvLogExceptionValue(const Exception& AException);

// The text of one event: a single line of XML without declaration.
String LogEventXML(const String& ASender, const String& ALoggerName, TKvLogLevel ALogLevel,
                   const String& ALogMessage, PKvDataRec AValue, TKvLogIndent ALogIndent);

class IKvLogPipeWriter : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6B0C1E7A-3F52-4D8E-9A61-0C7D2E5B9F14}");
  virtual void CheckActive() = 0;
  virtual void Write(const String& AText) = 0;
  virtual bool Active() = 0;
  virtual String PipeName() = 0;
};

class IKvLogHttpWriter : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{C4A9F2D3-71B8-4E06-8D5F-2A3E6B1C7D90}");
  virtual bool Write(const String& AText) = 0;
};

class TKvPipeWriterThread;

// The shared pipe writer. Its pipe client lives on a thread of the writer's
// own, which makes every call on it, so that a log call on any thread only
// reads the last status and hands the text over: it never waits on the
// viewer. Texts are sent one at a time, in the order given.
class TKvPipeWriter : public TInterfacedObject, public virtual IKvLogPipeWriter {
 public:
  KV_CLASS(TKvPipeWriter, TInterfacedObject, u"uKvIPCLogAppenders")
  TKvPipeWriter();
  ~TKvPipeWriter() override;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _Release() override;

  // Asks the writer's thread to connect when the pipe is not connected and
  // the viewer's process runs; returns at once.
  void CheckActive() override;
  // Drops the text unless the pipe is connected.
  void Write(const String& AText) override;
  // Connecting or connected.
  bool Active() override;
  String PipeName() override { return KvLogViewerPipeName; }

 private:
  friend class TKvPipeWriterThread;
  TKvPipeWriterThread* FThread = nullptr;
};

class TKvHttpWriter : public TInterfacedObject, public virtual IKvLogHttpWriter {
 public:
  KV_CLASS(TKvHttpWriter, TInterfacedObject, u"uKvIPCLogAppenders")
  // The default URL for an empty one.
  explicit TKvHttpWriter(const String& AURL);
  ~TKvHttpWriter() override;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _Release() override;

  // True when the POST answered 200; transport failures raise.
  bool Write(const String& AText) override;
  const String& URL() const { return FURL; }

 private:
  String FURL;
  TKvWinHTTPClient* FHTTPClient = nullptr;
  std::mutex FSendLock;  // one post at a time
};

class TKvLogViewerAppenderClient : public TKvBaseAppender {
 public:
  KV_LOG_CLASS(TKvLogViewerAppenderClient, TKvBaseAppender, u"uKvIPCLogAppenders")
  TKvLogViewerAppenderClient(TKvLogger* ALogger, const String& AName);
  ~TKvLogViewerAppenderClient() override;

  void Initialize() override;
  void Write(const String& ASender, const String& ALoggerName, TKvLogLevel ALogLevel, const String& ALogMessage,
             PKvDataRec AValue, TKvLogIndent ALogIndent) override;
  // The hidden window, nil until the first initialization.
  HWND Handle() const { return FHandle; }
  TIntf<IKvLogPipeWriter> PipeWriter();

 private:
  static LRESULT WindowProc(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam);
  TIntf<IKvLogPipeWriter> FPipeClient;
  HWND FHandle = nullptr;
};

class TKvLogViewerAppenderHttpClient : public TKvBaseAppender {
 public:
  KV_LOG_CLASS(TKvLogViewerAppenderHttpClient, TKvBaseAppender, u"uKvIPCLogAppenders")
  TKvLogViewerAppenderHttpClient(TKvLogger* ALogger, const String& AName);
  ~TKvLogViewerAppenderHttpClient() override;

  // Reads "URL"; no layout.
  void SetConfig(IKvLogConfigurator* AConfig) override;
  void Initialize() override;
  void Write(const String& ASender, const String& ALoggerName, TKvLogLevel ALogLevel, const String& ALogMessage,
             PKvDataRec AValue, TKvLogIndent ALogIndent) override;
  HWND Handle() const { return FHandle; }
  String URL();
  // The writer, nil while the appender is silent.
  TIntf<IKvLogHttpWriter> HttpWriter();

 private:
  static LRESULT WindowProc(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam);
  TIntf<IKvLogHttpWriter> FHttpClient;
  String FURL;
  HWND FHandle = nullptr;
};

// The current writers (nil when none lives), counted.
TIntf<IKvLogPipeWriter> KvCurrentLogPipeWriter();
TIntf<IKvLogHttpWriter> KvCurrentLogHttpWriter();

void KvIPCLogAppendersInitialization();

}  // namespace Korvane
