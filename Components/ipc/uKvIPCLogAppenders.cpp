#include "uKvIPCLogAppenders.h"

#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include "WinBroadcast.h"
#include "uKvNamedPipes.h"
#include "uKvSerializer.h"
#include "uKvSysUtils.h"
#include "uKvWinHTTP.h"
#include "uKvWindows.h"
#include "uKvXMLUtils.h"

namespace Korvane {

UINT WM_LOGVIEWER_STARTED = 0;

namespace {

// ---------------------------------------------------------------------------
// The event text

PTypeInfo ExceptionRefType() {
  static const PTypeInfo LType =
      KvDistinctType(TypeInfo<NativeUInt>(), u"uKvIPCLogAppenders", u"TKvLogExceptionRef");
  return LType;
}

String Esc(const String& AText) { return KvStrToXML(AText, true, true); }

void Element(String& AOut, const char16_t* AName, const String& AText) {
  AOut += u'<';
  AOut += AName;
  AOut += u'>';
  AOut += AText;
  AOut += u"</";
  AOut += AName;
  AOut += u'>';
}

String Digits(unsigned AValue, int AWidth) {
  String LText = IntToStr(AValue);
  while (static_cast<int>(LText.size()) < AWidth) LText.insert(LText.begin(), u'0');
  return LText;
}

// "yyyy-mm-ddThh:mm:ss:zzz" from one reading of the clock.
String TimeStamp(TDateTime ANow) {
  Word y, m, d, h, n, s, z;
  DecodeDate(ANow, y, m, d);
  DecodeTime(ANow, h, n, s, z);
  return Digits(y, 4) + u"-" + Digits(m, 2) + u"-" + Digits(d, 2) + u"T" + Digits(h, 2) + u":" + Digits(n, 2) + u":" +
         Digits(s, 2) + u":" + Digits(z, 3);
}

const String& AppName() {
  static const String LName = [] {
    char LPath[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", LPath, sizeof LPath - 1);
    return n > 0 ? Utf8ToString(std::string(LPath, static_cast<size_t>(n))) : String();
  }();
  return LName;
}

String ValueBlock(PKvDataRec AValue) {
  if (!AValue) return String();
  const TValue& v = AValue->Unwrap();
  String LOut;
  if (v.TypeInfo() == ExceptionRefType()) {
    NativeUInt LRef = 0;
    v.ExtractRawData(&LRef);
    if (const auto* e = reinterpret_cast<const Exception*>(LRef)) {
      Element(LOut, u"exceptionclass", Esc(e->ClassName()));
      Element(LOut, u"exceptionmsg", Esc(e->Message()));
      return LOut;
    }
  }
  if (v.Kind() == tkClass && v.AsObject()) {
    TKvSerializedData LData = KvSerialize(TKvSerializeFormat::XML, v);
    Element(LOut, u"value", Esc(Utf8ToString(LData.Bytes())));
    return LOut;
  }
  Element(LOut, u"value", Esc(KvDataRecToString(AValue)));
  return LOut;
}

// ---------------------------------------------------------------------------
// The current writers: weak references, taken and cleared under one lock. A
// writer is cleared by the release that ends it before it is freed, and a
// writer with no counted reference left is never handed out.

// Recursive: a writer made while it is held makes itself current.
std::recursive_mutex& WriterLock() {
  static std::recursive_mutex* LLock = new std::recursive_mutex;  // used until the process ends
  return *LLock;
}
TKvPipeWriter* GCurrentPipe = nullptr;
TKvHttpWriter* GCurrentHttp = nullptr;

template <class W>
int32_t ReleaseWriter(W* AWriter, std::atomic<int32_t>& ACount, W*& ACurrent) {
  int32_t LCount;
  {
    std::lock_guard LGuard(WriterLock());
    LCount = ACount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (LCount == 0 && ACurrent == AWriter) ACurrent = nullptr;
  }
  if (LCount == 0) KvFreeOnRelease(AWriter);
  return LCount;
}

}  // namespace

TValue KvLogExceptionValue(const Exception& AException) {
  NativeUInt LRef = reinterpret_cast<NativeUInt>(&AException);
  return TValue::Make(&LRef, ExceptionRefType());
}

String LogEventXML(const String& ASender, const String& ALoggerName, TKvLogLevel ALogLevel,
                   const String& ALogMessage, PKvDataRec AValue, TKvLogIndent ALogIndent) {
  String LCategory = ALoggerName;
  if (LCategory.size() >= 5 && SameText(StringView(LCategory).substr(0, 5), u"root.")) LCategory.erase(0, 5);
  String LOut = u"<log>";
  Element(LOut, u"indent", IntToStr(static_cast<int>(ALogIndent)));
  Element(LOut, u"timestamp", TimeStamp(KvLogNow()));
  Element(LOut, u"loglevel", IntToStr(static_cast<int>(ALogLevel)));
  Element(LOut, u"logger", Esc(ASender));
  Element(LOut, u"appname", Esc(AppName()));
  Element(LOut, u"category", Esc(LCategory));
  Element(LOut, u"message", Esc(ALogMessage));
  Element(LOut, u"threadid", IntToStr(static_cast<Int64>(KvGetCurrentThreadId())));
  Element(LOut, u"processid", IntToStr(static_cast<Int64>(::getpid())));
  Element(LOut, u"computername", Esc(KvGetComputerName()));
  Element(LOut, u"username", Esc(KvGetUserName()));
  LOut += ValueBlock(AValue);
  LOut += u"</log>";
  return LOut;
}

// ---------------------------------------------------------------------------
// The pipe writer's thread: it owns the pipe client, pumps its messages and
// makes every call on it.

class TKvPipeWriterThread {
 public:
  TKvPipeWriterThread() {
    FThread = std::thread([this] { Run(); });
    std::unique_lock LGuard(FLock);
    FChanged.wait(LGuard, [this] { return FWnd != nullptr; });
  }

  // Ends the connection and the thread. On the main thread the wait runs the
  // synchronized calls, which the pipe's connection thread may be waiting on.
  ~TKvPipeWriterThread() {
    {
      std::lock_guard LGuard(FLock);
      FStop = true;
    }
    Wake();
    if (GetCurrentThreadId() == MainThreadID)
      WinWaitHandlingSent([this] { return FDone.load(); }, INFINITE);
    FThread.join();
  }

  void RequestCheck() {
    {
      std::lock_guard LGuard(FLock);
      FCheck = true;
    }
    Wake();
  }

  void Add(const String& AText) {
    bool LWake;
    {
      std::lock_guard LGuard(FLock);
      if (FStatus != npcsConnected || FQueued.size() >= KMaxQueued) return;
      LWake = FQueued.empty();
      FQueued.push_back(AText);
    }
    if (LWake) Wake();
  }

  TKvNamedPipeClientStatus Status() {
    std::lock_guard LGuard(FLock);
    return FStatus;
  }

 private:
  // A viewer that stops reading must not make the queue grow without end.
  static constexpr size_t KMaxQueued = 4096;
  static constexpr UINT KWake = WM_USER + 1;

  void Wake() { PostMessageW(FWnd, KWake, 0, 0); }

  void Run() {
    auto* LClient = New<TKvNamedPipeClient>(nullptr);
    LClient->UserName = String();
    LClient->SetServerName(u".");
    LClient->SetPipeName(KvLogViewerPipeName);
    LClient->AutoReconnect = false;
    {
      std::lock_guard LGuard(FLock);
      FWnd = WinCreateMessageWindow(nullptr);
    }
    FChanged.notify_all();
    for (;;) {
      try {
        WinWaitAndPumpMessages(250);
      } catch (...) {
        // a deferred error of the client's handlers: nothing reaches the logger
      }
      bool LCheck;
      std::deque<String> LTexts;
      {
        std::lock_guard LGuard(FLock);
        if (FStop) break;
        LCheck = std::exchange(FCheck, false);
        LTexts.swap(FQueued);
      }
      if (LCheck) CheckActive(LClient);
      for (const String& LText : LTexts) {
        if (LClient->Status() != npcsConnected) break;
        try {
          LClient->SendMsg(LText);
        } catch (...) {
          break;  // broken: the rest is dropped, as the viewer is gone
        }
      }
      Publish(LClient);
    }
    try {
      LClient->Disconnect(true);
    } catch (...) {
    }
    try {
      LClient->Free();
    } catch (...) {
    }
    DestroyWindow(FWnd);
    FDone.store(true);
  }

  void CheckActive(TKvNamedPipeClient* AClient) {
    try {
      if (AClient->Status() != npcsConnected && KvProcessExists(KvLogViewerExeName)) AClient->Connect(-1);
    } catch (...) {
    }
  }

  void Publish(TKvNamedPipeClient* AClient) {
    TKvNamedPipeClientStatus LStatus = AClient->Status();
    std::lock_guard LGuard(FLock);
    FStatus = LStatus;
    if (LStatus != npcsConnected) FQueued.clear();
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  HWND FWnd = nullptr;
  bool FStop = false;
  bool FCheck = false;
  std::atomic<bool> FDone{false};
  TKvNamedPipeClientStatus FStatus = npcsDisconnected;
  std::deque<String> FQueued;
  std::thread FThread;
};

// ---------------------------------------------------------------------------
// TKvPipeWriter

TKvPipeWriter::TKvPipeWriter() : FThread(new TKvPipeWriterThread) {
  std::lock_guard LGuard(WriterLock());
  GCurrentPipe = this;
}

TKvPipeWriter::~TKvPipeWriter() {
  {
    std::lock_guard LGuard(WriterLock());
    if (GCurrentPipe == this) GCurrentPipe = nullptr;
  }
  delete FThread;
}

HRESULT TKvPipeWriter::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvLogPipeWriter>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

int32_t TKvPipeWriter::_Release() { return ReleaseWriter(this, FRefCount, GCurrentPipe); }

void TKvPipeWriter::CheckActive() { FThread->RequestCheck(); }

void TKvPipeWriter::Write(const String& AText) { FThread->Add(AText); }

bool TKvPipeWriter::Active() {
  TKvNamedPipeClientStatus LStatus = FThread->Status();
  return LStatus == npcsConnecting || LStatus == npcsConnected;
}

TIntf<IKvLogPipeWriter> KvCurrentLogPipeWriter() {
  std::lock_guard LGuard(WriterLock());
  if (!GCurrentPipe || GCurrentPipe->RefCount() <= 0) return nullptr;
  return TIntf<IKvLogPipeWriter>(GCurrentPipe);
}

// ---------------------------------------------------------------------------
// TKvHttpWriter

TKvHttpWriter::TKvHttpWriter(const String& AURL) : FURL(AURL.empty() ? String(KvLogViewerDefaultURL) : AURL) {
  FHTTPClient = New<TKvWinHTTPClient>(nullptr);
  FHTTPClient->SetHTTPVersion(HTTP1_1);
  FHTTPClient->TimeOuts()->SetConnectTimeOut(KvLogViewerHttpTimeOut);
  FHTTPClient->TimeOuts()->SetSendTimeOut(KvLogViewerHttpTimeOut);
  FHTTPClient->TimeOuts()->SetReceiveTimeOut(KvLogViewerHttpTimeOut);
  std::lock_guard LGuard(WriterLock());
  GCurrentHttp = this;
}

TKvHttpWriter::~TKvHttpWriter() {
  {
    std::lock_guard LGuard(WriterLock());
    if (GCurrentHttp == this) GCurrentHttp = nullptr;
  }
  FHTTPClient->Free();
}

HRESULT TKvHttpWriter::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvLogHttpWriter>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

int32_t TKvHttpWriter::_Release() { return ReleaseWriter(this, FRefCount, GCurrentHttp); }

bool TKvHttpWriter::Write(const String& AText) {
  std::lock_guard LGuard(FSendLock);
  TIntf<IKvHTTPResponse> LResponse =
      FHTTPClient->Request(httpPOST, FURL, UTF8String(StringToUtf8(AText)), KvLogViewerContentType, false);
  return LResponse && LResponse->GetStatus().StatusCode == 200;
}

TIntf<IKvLogHttpWriter> KvCurrentLogHttpWriter() {
  std::lock_guard LGuard(WriterLock());
  if (!GCurrentHttp || GCurrentHttp->RefCount() <= 0) return nullptr;
  return TIntf<IKvLogHttpWriter>(GCurrentHttp);
}

namespace {

// The current writer, or a new one; made under the lock, so that two
// appenders initializing at once do not make two.
TIntf<IKvLogPipeWriter> TakePipeWriter() {
  std::lock_guard LGuard(WriterLock());
  if (GCurrentPipe && GCurrentPipe->RefCount() > 0) return TIntf<IKvLogPipeWriter>(GCurrentPipe);
  return TIntf<IKvLogPipeWriter>(New<TKvPipeWriter>());
}

TIntf<IKvLogHttpWriter> TakeHttpWriter(const String& AURL) {
  std::lock_guard LGuard(WriterLock());
  if (GCurrentHttp && GCurrentHttp->RefCount() > 0) return TIntf<IKvLogHttpWriter>(GCurrentHttp);
  return TIntf<IKvLogHttpWriter>(New<TKvHttpWriter>(AURL));
}

// The appenders that have a window, each with the window procedures running
// for it. A procedure runs on the window's thread while the appender may be
// destroyed on another: it acts only on an appender still listed, and the
// destructor waits until no procedure runs for it. No lock is held while
// the procedure takes the appender's.
struct TWindowOwners {
  std::mutex Lock;
  std::condition_variable Idle;
  std::map<const void*, int> Running;
};
TWindowOwners& WindowOwners() {
  static TWindowOwners* LOwners = new TWindowOwners;  // used until the process ends
  return *LOwners;
}

template <class A, class F>
void WithAppenderOf(HWND AWnd, F AAction) {
  TWindowOwners& w = WindowOwners();
  auto* LAppender = reinterpret_cast<A*>(GetWindowLongPtrW(AWnd, GWLP_USERDATA));
  {
    std::lock_guard LGuard(w.Lock);
    auto it = w.Running.find(LAppender);
    if (it == w.Running.end()) return;
    ++it->second;
  }
  try {
    AAction(LAppender);
  } catch (...) {
  }
  std::lock_guard LGuard(w.Lock);
  --w.Running[LAppender];
  w.Idle.notify_all();
}

HWND MakeWindow(WNDPROC AProc, void* AAppender) {
  HWND LWnd = WinCreateMessageWindow(AProc);
  SetWindowLongPtrW(LWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(AAppender));
  TWindowOwners& w = WindowOwners();
  std::lock_guard LGuard(w.Lock);
  w.Running.emplace(AAppender, 0);
  return LWnd;
}

void DropWindow(HWND& AWnd, const void* AAppender) {
  {
    TWindowOwners& w = WindowOwners();
    std::unique_lock LGuard(w.Lock);
    auto it = w.Running.find(AAppender);
    if (it != w.Running.end()) {
      w.Idle.wait(LGuard, [&] { return it->second == 0; });
      w.Running.erase(it);
    }
  }
  if (AWnd) DestroyWindow(std::exchange(AWnd, nullptr));
}

struct TLock {
  explicit TLock(TKvBaseAppender* A) : FAppender(A) { A->Lock(); }
  ~TLock() { FAppender->Unlock(); }
  TLock(const TLock&) = delete;
  TLock& operator=(const TLock&) = delete;
  TKvBaseAppender* FAppender;
};

}  // namespace

// ---------------------------------------------------------------------------
// TKvLogViewerAppenderClient

TKvLogViewerAppenderClient::TKvLogViewerAppenderClient(TKvLogger* ALogger, const String& AName)
    : TKvBaseAppender(ALogger, AName) {}

TKvLogViewerAppenderClient::~TKvLogViewerAppenderClient() {
  // The window first: its procedure may still be reading the writer.
  DropWindow(FHandle, this);
  FPipeClient = nullptr;
}

void TKvLogViewerAppenderClient::Initialize() {
  TLock LGuard(this);
  if (!FHandle) FHandle = MakeWindow(&WindowProc, this);
  if (!FPipeClient) FPipeClient = TakePipeWriter();
  FPipeClient->CheckActive();
  TKvBaseAppender::Initialize();
}

LRESULT TKvLogViewerAppenderClient::WindowProc(HWND AWnd, UINT AMsg, WPARAM, LPARAM) {
  if (AMsg != WM_LOGVIEWER_STARTED || !WM_LOGVIEWER_STARTED) return 0;
  WithAppenderOf<TKvLogViewerAppenderClient>(AWnd, [](TKvLogViewerAppenderClient* LAppender) {
    TLock LGuard(LAppender);
    if (LAppender->FPipeClient) LAppender->FPipeClient->CheckActive();
  });
  return 1;
}

void TKvLogViewerAppenderClient::Write(const String& ASender, const String& ALoggerName, TKvLogLevel ALogLevel,
                                       const String& ALogMessage, PKvDataRec AValue, TKvLogIndent ALogIndent) {
  TLock LGuard(this);
  TKvBaseAppender::Write(ASender, ALoggerName, ALogLevel, ALogMessage, AValue, ALogIndent);
  try {
    if (FPipeClient && FPipeClient->Active()) {
      String LText = LogEventXML(ASender, ALoggerName, ALogLevel, ALogMessage, AValue, ALogIndent);
      if (!LText.empty()) FPipeClient->Write(LText);
    }
  } catch (...) {
    // a viewer's absence or failure never reaches the logger
  }
}

TIntf<IKvLogPipeWriter> TKvLogViewerAppenderClient::PipeWriter() {
  TLock LGuard(this);
  return FPipeClient;
}

// ---------------------------------------------------------------------------
// TKvLogViewerAppenderHttpClient

TKvLogViewerAppenderHttpClient::TKvLogViewerAppenderHttpClient(TKvLogger* ALogger, const String& AName)
    : TKvBaseAppender(ALogger, AName) {}

TKvLogViewerAppenderHttpClient::~TKvLogViewerAppenderHttpClient() {
  DropWindow(FHandle, this);
  FHttpClient = nullptr;
}

void TKvLogViewerAppenderHttpClient::SetConfig(IKvLogConfigurator* AConfig) {
  TLock LGuard(this);
  if (AConfig) FURL = KvVarToStr(AConfig->ReadAppenderValue(Name(), u"URL", mtkString, Variant(String())));
}

void TKvLogViewerAppenderHttpClient::Initialize() {
  TLock LGuard(this);
  if (!FHandle) FHandle = MakeWindow(&WindowProc, this);
  FHttpClient = TakeHttpWriter(FURL);
  TKvBaseAppender::Initialize();
}

LRESULT TKvLogViewerAppenderHttpClient::WindowProc(HWND AWnd, UINT AMsg, WPARAM, LPARAM) {
  if (AMsg != WM_LOGVIEWER_STARTED || !WM_LOGVIEWER_STARTED) return 0;
  WithAppenderOf<TKvLogViewerAppenderHttpClient>(AWnd,
                                                 [](TKvLogViewerAppenderHttpClient* LAppender) { LAppender->Initialize(); });
  return 1;
}

void TKvLogViewerAppenderHttpClient::Write(const String& ASender, const String& ALoggerName, TKvLogLevel ALogLevel,
                                           const String& ALogMessage, PKvDataRec AValue, TKvLogIndent ALogIndent) {
  TLock LGuard(this);
  TKvBaseAppender::Write(ASender, ALoggerName, ALogLevel, ALogMessage, AValue, ALogIndent);
  if (!FHttpClient) return;
  try {
    String LText = LogEventXML(ASender, ALoggerName, ALogLevel, ALogMessage, AValue, ALogIndent);
    // The first failure silences the appender until the next start message.
    if (!LText.empty() && !FHttpClient->Write(LText)) FHttpClient = nullptr;
  } catch (...) {
    FHttpClient = nullptr;
  }
}

String TKvLogViewerAppenderHttpClient::URL() {
  TLock LGuard(this);
  return FURL;
}

TIntf<IKvLogHttpWriter> TKvLogViewerAppenderHttpClient::HttpWriter() {
  TLock LGuard(this);
  return FHttpClient;
}

// ---------------------------------------------------------------------------

void KvIPCLogAppendersInitialization() {
  WM_LOGVIEWER_STARTED = RegisterWindowMessageW(KvLogViewerPipeName);
  RegisteredAppenders()->Add(TKvLogViewerAppenderClient::StaticClass());
  RegisteredAppenders()->Add(TKvLogViewerAppenderHttpClient::StaticClass());
}

}  // namespace Korvane
