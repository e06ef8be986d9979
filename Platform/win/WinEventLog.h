// The event log: event sources that report records to one process-wide sink.
//
// Linux has no event log service. A source is a name and a handle; each
// report goes to the sink installed with WinEventLogSetSink. The default
// sink writes syslog(3) (facility LOG_USER, the source name as ident, the
// process id added), opening the connection at its first report: an
// information event at LOG_INFO, success at LOG_NOTICE, a warning at
// LOG_WARNING and an error at LOG_ERR (audit events at LOG_NOTICE and
// LOG_WARNING). The insertion strings are joined with a space; raw data is
// not written. Tests install a sink of their own. All calls may run on any
// thread.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Rtl.h"

namespace Korvane {

using HANDLE = void*;
using BOOL = int32_t;
using PSID = void*;

constexpr Word EVENTLOG_SUCCESS = 0x0000;
constexpr Word EVENTLOG_ERROR_TYPE = 0x0001;
constexpr Word EVENTLOG_WARNING_TYPE = 0x0002;
constexpr Word EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr Word EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr Word EVENTLOG_AUDIT_FAILURE = 0x0010;

// A handle of the named source on the local computer; nil (last error
// ERROR_INVALID_PARAMETER) for a nil or empty source name, nil
// (ERROR_NOT_SUPPORTED) for another computer: only the local one is here.
HANDLE RegisterEventSourceW(const Char* AUNCServerName, const Char* ASourceName);
// Hands one record to the sink. FALSE with ERROR_INVALID_HANDLE for a handle
// that is not registered, with ERROR_INVALID_PARAMETER for strings announced
// but not given; FALSE when the sink fails.
BOOL ReportEventW(HANDLE AEventLog, Word AType, Word ACategory, DWORD AEventID, PSID AUserSid, Word ANumStrings,
                  DWORD ADataSize, const Char** AStrings, const void* ARawData);
// FALSE with ERROR_INVALID_HANDLE for a handle that is not registered.
BOOL DeregisterEventSource(HANDLE AEventLog);

// One reported record as the sink receives it.
struct TWinEventRecord {
  String Source;
  Word EventType = 0;
  Word Category = 0;
  DWORD EventID = 0;
  std::vector<String> Strings;
  TBytes RawData;
};

class IWinEventLogSink {
 public:
  virtual ~IWinEventLogSink() = default;
  // Called once per report, serialised: never from two threads at once.
  // Answers whether the record was written.
  virtual bool Report(const TWinEventRecord& ARecord) = 0;
};

// Installs the sink (nil: the syslog sink again); the previous one is
// answered, so that a test can put it back.
std::shared_ptr<IWinEventLogSink> WinEventLogSetSink(std::shared_ptr<IWinEventLogSink> ASink);

// The syslog priority the default sink gives an event type.
int WinEventLogSyslogPriority(Word AEventType);

// A sink that keeps the records, for tests and hosts that show them.
class TWinMemoryEventLogSink : public IWinEventLogSink {
 public:
  bool Report(const TWinEventRecord& ARecord) override;
  std::vector<TWinEventRecord> Records() const;
  void Clear();

 private:
  mutable std::mutex FLock;
  std::vector<TWinEventRecord> FRecords;
};

}  // namespace Korvane
