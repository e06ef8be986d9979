#include "WinEventLog.h"

#include <syslog.h>

#include <map>
#include <set>
#include <string>

namespace Korvane {

namespace {

struct TEventSource {
  String Name;
};

// syslog(3) keeps the ident pointer that openlog receives: every ident
// stays alive for the life of the process.
class TSyslogSink : public IWinEventLogSink {
 public:
  bool Report(const TWinEventRecord& ARecord) override {
    auto it = FIdents.find(ARecord.Source);
    if (it == FIdents.end()) it = FIdents.emplace(ARecord.Source, StringToUtf8(ARecord.Source)).first;
    if (FOpenIdent != &it->second) {
      openlog(it->second.c_str(), LOG_PID, LOG_USER);
      FOpenIdent = &it->second;
    }
    String LText;
    for (const String& s : ARecord.Strings) {
      if (!LText.empty()) LText += u' ';
      LText += s;
    }
    syslog(WinEventLogSyslogPriority(ARecord.EventType), "%s", StringToUtf8(LText).c_str());
    return true;
  }

 private:
  std::map<String, std::string> FIdents;
  const std::string* FOpenIdent = nullptr;
};

struct TEventLogState {
  std::mutex Lock;  // guards the sources and the sink, and serialises reports
  std::set<TEventSource*> Sources;
  std::shared_ptr<IWinEventLogSink> Sink;
  std::shared_ptr<IWinEventLogSink> SyslogSink = std::make_shared<TSyslogSink>();
};

TEventLogState& State() {
  static TEventLogState* LState = new TEventLogState();  // outlives every static user
  return *LState;
}

}  // namespace

int WinEventLogSyslogPriority(Word AEventType) {
  switch (AEventType) {
    case EVENTLOG_SUCCESS:
    case EVENTLOG_AUDIT_SUCCESS:
      return LOG_NOTICE;
    case EVENTLOG_ERROR_TYPE:
      return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
    case EVENTLOG_AUDIT_FAILURE:
      return LOG_WARNING;
    default:
      return LOG_INFO;
  }
}

HANDLE RegisterEventSourceW(const Char* AUNCServerName, const Char* ASourceName) {
  if (!ASourceName || !*ASourceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (AUNCServerName && *AUNCServerName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto* LSource = new TEventSource{String(ASourceName)};
  TEventLogState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.Sources.insert(LSource);
  return LSource;
}

BOOL ReportEventW(HANDLE AEventLog, Word AType, Word ACategory, DWORD AEventID, PSID, Word ANumStrings,
                  DWORD ADataSize, const Char** AStrings, const void* ARawData) {
  TEventLogState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  auto* LSource = static_cast<TEventSource*>(AEventLog);
  if (!s.Sources.count(LSource)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if ((ANumStrings && !AStrings) || (ADataSize && !ARawData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  TWinEventRecord LRecord;
  LRecord.Source = LSource->Name;
  LRecord.EventType = AType;
  LRecord.Category = ACategory;
  LRecord.EventID = AEventID;
  for (Word i = 0; i < ANumStrings; ++i) LRecord.Strings.emplace_back(AStrings[i] ? AStrings[i] : u"");
  if (ADataSize) {
    const auto* LData = static_cast<const uint8_t*>(ARawData);
    LRecord.RawData.assign(LData, LData + ADataSize);
  }
  IWinEventLogSink* LSink = s.Sink ? s.Sink.get() : s.SyslogSink.get();
  bool LWritten = false;
  try {
    LWritten = LSink->Report(LRecord);
  } catch (...) {
    LWritten = false;
  }
  if (!LWritten) SetLastError(ERROR_INVALID_DATA);
  return LWritten ? 1 : 0;
}

BOOL DeregisterEventSource(HANDLE AEventLog) {
  TEventLogState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  auto* LSource = static_cast<TEventSource*>(AEventLog);
  if (!s.Sources.erase(LSource)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  delete LSource;
  return 1;
}

std::shared_ptr<IWinEventLogSink> WinEventLogSetSink(std::shared_ptr<IWinEventLogSink> ASink) {
  TEventLogState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  std::swap(s.Sink, ASink);
  return ASink;
}

bool TWinMemoryEventLogSink::Report(const TWinEventRecord& ARecord) {
  std::lock_guard<std::mutex> guard(FLock);
  FRecords.push_back(ARecord);
  return true;
}

std::vector<TWinEventRecord> TWinMemoryEventLogSink::Records() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FRecords;
}

void TWinMemoryEventLogSink::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  FRecords.clear();
}

}  // namespace Korvane
