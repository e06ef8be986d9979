#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "WinEventLog.h"

using namespace Korvane;

namespace {

class EventLog : public ::testing::Test {
 protected:
  void SetUp() override { FPrevious = WinEventLogSetSink(FSink); }
  void TearDown() override { WinEventLogSetSink(FPrevious); }
  std::shared_ptr<TWinMemoryEventLogSink> FSink = std::make_shared<TWinMemoryEventLogSink>();
  std::shared_ptr<IWinEventLogSink> FPrevious;
};

TEST_F(EventLog, ReportsReachTheSinkWithTheirSource) {
  HANDLE h = RegisterEventSourceW(nullptr, u"MyService");
  ASSERT_NE(h, nullptr);
  const Char* strings[] = {u"first", u"second"};
  const uint8_t raw[] = {1, 2, 3};
  EXPECT_EQ(ReportEventW(h, EVENTLOG_WARNING_TYPE, 7, 3, nullptr, 2, sizeof raw, strings, raw), 1);
  EXPECT_EQ(ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, 2, nullptr, 0, 0, nullptr, nullptr), 1);
  EXPECT_EQ(DeregisterEventSource(h), 1);

  auto records = FSink->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Source, u"MyService");
  EXPECT_EQ(records[0].EventType, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(records[0].Category, 7);
  EXPECT_EQ(records[0].EventID, 3u);
  EXPECT_EQ(records[0].Strings, (std::vector<String>{u"first", u"second"}));
  EXPECT_EQ(records[0].RawData, (TBytes{1, 2, 3}));
  EXPECT_TRUE(records[1].Strings.empty());
}

TEST_F(EventLog, BadHandlesAndArgumentsFailWithTheirErrors) {
  EXPECT_EQ(RegisterEventSourceW(nullptr, u""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegisterEventSourceW(nullptr, nullptr), nullptr);
  EXPECT_EQ(RegisterEventSourceW(u"\\\\other", u"Src"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  HANDLE h = RegisterEventSourceW(u"", u"Src");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DeregisterEventSource(h), 1);
  // A closed handle is no longer known.
  const Char* s[] = {u"x"};
  EXPECT_EQ(ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, s, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DeregisterEventSource(h), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(FSink->Records().empty());
}

TEST(EventLogSyslog, PrioritiesByEventType) {
  EXPECT_EQ(WinEventLogSyslogPriority(EVENTLOG_INFORMATION_TYPE), LOG_INFO);
  EXPECT_EQ(WinEventLogSyslogPriority(EVENTLOG_SUCCESS), LOG_NOTICE);
  EXPECT_EQ(WinEventLogSyslogPriority(EVENTLOG_WARNING_TYPE), LOG_WARNING);
  EXPECT_EQ(WinEventLogSyslogPriority(EVENTLOG_ERROR_TYPE), LOG_ERR);
}

// The default sink, observed through a /dev/log socket of our own: a child
// process in a mount namespace of its own puts a fresh /dev over the real one.
TEST(EventLogSyslog, DefaultSinkWritesSyslogWithTheSourceAsIdent) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipefd[0]);
    auto answer = [&](const std::string& AText, int ACode) {
      (void)!write(pipefd[1], AText.data(), AText.size());
      _exit(ACode);
    };
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/dev", "tmpfs", 0, nullptr) != 0)
      answer("skip", 0);
    int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "/dev/log");
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) answer("bind failed", 1);
    WinEventLogSetSink(nullptr);
    HANDLE h = RegisterEventSourceW(nullptr, u"KvSyslogProbe");
    const Char* strings[] = {u"disk \u00e9 full", u"now"};
    if (!ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 4, nullptr, 2, 0, strings, nullptr)) answer("report failed", 1);
    char buf[512];
    ssize_t n = recv(sock, buf, sizeof buf, 0);
    answer(n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("nothing"), 0);
  }
  close(pipefd[1]);
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;
  if (got == "skip") GTEST_SKIP() << "no mount namespace here";
  // "<11>Dec 26 18:00:00 KvSyslogProbe[123]: disk é full now": user facility (8) + LOG_ERR (3).
  EXPECT_EQ(got.substr(0, 4), "<11>") << got;
  EXPECT_NE(got.find(" KvSyslogProbe[" + std::to_string(pid) + "]: disk \xc3\xa9 full now"), std::string::npos) << got;
}

}  // namespace
