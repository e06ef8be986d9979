#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "KvLogTestTools.h"
#include "WinEventLog.h"
#include "WinRegistry.h"
#include "uKvDateTimeUtils.h"
#include "uKvLogAppenders.h"
#include "uKvLogLayouts.h"
#include "uKvWindows.h"

using namespace Korvane;
using namespace KvLogTest;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& APath) {
  std::ifstream f(APath, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& APath, const std::string& AText) { std::ofstream(APath, std::ios::binary) << AText; }

std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> r;
  size_t at = 0;
  for (size_t crlf; (crlf = AText.find("\r\n", at)) != std::string::npos; at = crlf + 2)
    r.push_back(AText.substr(at, crlf - at));
  if (at < AText.size()) r.push_back(AText.substr(at));
  return r;
}

std::set<std::string> Listing(const fs::path& AFolder) {
  std::set<std::string> r;
  for (auto& e : fs::directory_iterator(AFolder))
    if (e.path().filename() != "docs") r.insert(e.path().filename().string());
  return r;
}

std::string Shell(const std::string& ACommand) {
  std::string r;
  FILE* p = popen(ACommand.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.append(buf, n);
  int status = pclose(p);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r = "exit " + std::to_string(status) + ": " + r;
  return r;
}

size_t Count(const std::string& AText, const std::string& APart) {
  size_t n = 0;
  for (size_t at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + 1)) ++n;
  return n;
}

// A temporary folder, a clock the test moves, a fresh root.
class LogAppenders : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kvlog-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FDir = tmpl;
    FNow = FixedTime();
    KvSetLogClock([this] { return FNow; });
    // The default file names of new appenders point here.
    KvSetCommonDocumentsFolder(Path("docs"));
    CloseRootLogger();
  }
  void TearDown() override {
    CloseRootLogger();
    KvSetLogClock(nullptr);
    KvSetCommonDocumentsFolder(u"");
    fs::remove_all(FDir);
  }
  String Path(const std::string& AName) const { return Utf8ToString((FDir / AName).string()); }
  template <class T>
  TIntf<IKvLogAppender> Make(T*& AObject, const std::string& AFile, bool ASimpleLayout = true) {
    AObject = New<T>(nullptr, T::StaticClass()->ClassName());
    TIntf<IKvLogAppender> r = KvQueryIntf<IKvLogAppender>(static_cast<TComponent*>(AObject));
    if constexpr (std::is_base_of_v<TKvFileAppender, T>) AObject->SetFileName(Path(AFile));
    if (ASimpleLayout) AObject->SetLayout(TKvSimpleLayout::StaticClass());
    return r;
  }
  void Info(IKvLogAppender* A, const String& AMessage) { A->Write(u"root", u"root", llInfo, AMessage, nullptr, liIndentNone); }

  fs::path FDir;
  TDateTime FNow;
};

constexpr char KHeader[] = "Log started on : 3/5/2024 2:07:09 PM";
constexpr char KFooter[] = "Log stopped on : 3/5/2024 2:07:09 PM";

TEST_F(LogAppenders, FileAppenderWritesHeaderLinesAndFooterInUtf8) {
  TKvFileAppender* obj;
  TIntf<IKvLogAppender> a = Make(obj, "app.log");
  EXPECT_FALSE(fs::exists(FDir / "app.log"));  // opened on the first write
  Info(a.get(), u"h\u00e9llo");
  a->Write(u"root.x", u"root", llWarn, u"second", nullptr, liIndentNone);
  a = nullptr;  // the last reference closes it
  EXPECT_EQ(ReadFile(FDir / "app.log"), std::string(KHeader) + "\r\n" +
                                            "2024-03-05 14:07:09:045 - Info root - h\xc3\xa9llo\r\n" +
                                            "2024-03-05 14:07:09:045 - Warn root - second\r\n" + KFooter);
}

TEST_F(LogAppenders, AppendingKeepsTheFileAndReplacingStartsANewOne) {
  WriteFile(FDir / "app.log", "old\r\n");
  {
    TKvFileAppender* obj;
    TIntf<IKvLogAppender> a = Make(obj, "app.log");
    Info(a.get(), u"more");
    a->Close();
  }
  EXPECT_EQ(ReadFile(FDir / "app.log"), "old\r\n2024-03-05 14:07:09:045 - Info root - more\r\n" + std::string(KFooter));
  {
    TKvFileAppender* obj;
    TIntf<IKvLogAppender> a = Make(obj, "app.log");
    obj->SetAppendExisting(false);
    Info(a.get(), u"fresh");
  }
  EXPECT_EQ(ReadFile(FDir / "app.log"),
            std::string(KHeader) + "\r\n2024-03-05 14:07:09:045 - Info root - fresh\r\n" + KFooter);
  // Without a layout the file is made and nothing is written; a new file
  // gets its creation time from the clock.
  TKvFileAppender* bare;
  TIntf<IKvLogAppender> b = Make(bare, "sub/dir/bare.log", false);
  Info(b.get(), u"lost");
  b = nullptr;
  EXPECT_EQ(ReadFile(FDir / "sub/dir/bare.log"), "");
  EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd hh:nn", KvGetFileCreated(Path("sub/dir/bare.log"))), u"2024-03-05 14:07");
}

TEST_F(LogAppenders, FileNameAndExtensionRules) {
  struct Row {
    const char16_t *Start, *Call, *Arg, *Name, *Ext;
  };
  const Row rows[] = {
      {u"/l/a.log", u"ext", u"txt", u"/l/a.txt", u".txt"},
      {u"/l/a.log", u"ext", u".log.xml", u"/l/a.log.xml", u".log.xml"},
      {u"/l/a.txt", u"name", u"/m/b", u"/m/b.txt", u".txt"},
      {u"/l/a.log", u"name", u"/m/b.out", u"/m/b.out", u".out"},
  };
  for (const Row& r : rows) {
    TKvFileAppender* obj;
    TIntf<IKvLogAppender> a = Make(obj, "x.log", false);
    obj->SetFileName(r.Start);
    if (String(r.Call) == u"ext")
      obj->SetFileExt(r.Arg);
    else
      obj->SetFileName(r.Arg);
    EXPECT_EQ(obj->GetFileName(), r.Name);
    EXPECT_EQ(obj->GetFileExt(), r.Ext);
  }
  const String exe = KvLogChangeFileExt(KvLogExtractFileName(KvLogExeFileName()), u"");
  EXPECT_EQ(KvLogDefaultFileName(), Path("docs") + u"/" + exe + u"/" + exe + u".log");
  TKvFileAppender* def;
  TIntf<IKvLogAppender> d = Make(def, "", false);
  d = nullptr;
  EXPECT_TRUE(fs::is_directory(FDir / "docs" / StringToUtf8(exe)));
}

TEST_F(LogAppenders, XmlLogIsWellFormedAndItsStylesheetMakesATable) {
  WriteFile(FDir / "keep.log.xsl", "mine");
  {
    TKvFileAppender* keep;
    TIntf<IKvLogAppender> k = Make(keep, "keep.log", false);
    keep->SetLayout(u"TKvXmlLayout");
    EXPECT_EQ(keep->GetFileName(), Path("keep.log.xml"));
  }
  EXPECT_EQ(ReadFile(FDir / "keep.log.xsl"), "mine");  // never overwritten

  TKvFileAppender* obj;
  TIntf<IKvLogAppender> a = Make(obj, "x.log", false);
  obj->SetLayout(TKvXmlLayout::StaticClass());
  ASSERT_EQ(obj->GetFileName(), Path("x.log.xml"));
  std::string xsl = ReadFile(FDir / "x.log.xsl");
  EXPECT_EQ(Count(xsl, "\r\n"), 71u);
  String controls;
  for (Char c = 0; c < 0x20; ++c) controls += c;
  const TValue cdata = TValue::From<String>(u"x]]>y" + controls);
  const TKvLogLevel levels[] = {llDebug, llInfo, llWarn, llError, llFatal, llWarn};
  for (TKvLogLevel l : levels)
    a->Write(u"root", u"root.<&>", l, u"m & <b> ]]> \"q\"" + controls, &cdata, liIndentNone);
  a = nullptr;
  const std::string file = StringToUtf8(Path("x.log.xml"));
  EXPECT_EQ(Shell("xmllint --noout '" + file + "' 2>&1"), "");
  std::string html = Shell("cd '" + FDir.string() + "' && xsltproc x.log.xsl x.log.xml 2>&1");
  EXPECT_EQ(Count(html, "<tr"), 7u) << html;  // the header row and one per item
  EXPECT_EQ(Count(html, "<tr class=\"llWarn\">"), 2u);
  EXPECT_EQ(Count(html, "<tr class=\"llError\">"), 1u);
  EXPECT_EQ(Count(html, "<tr class=\"llFatal\">"), 1u);
  EXPECT_EQ(Count(html, "<td>root.&lt;&amp;&gt;</td>"), 6u);
  EXPECT_EQ(ReadFile(file).rfind("<?xml-stylesheet type=\"text/xsl\" href=\"x.log.xsl\"?><log timeStamp=\"", 0), 0u);
}

// The executable's path goes into the header: run a hard link of this test
// program from a folder with "&" in its name.
TEST_F(LogAppenders, XmlHeaderEscapesTheExecutablePath) {
  if (const char* target = getenv("KV_LOG_XML_CHILD")) {
    TKvFileAppender* obj;
    TIntf<IKvLogAppender> a = Make(obj, "unused.log", false);
    obj->SetFileName(Utf8ToString(target));  // no extension: the layout's goes after it
    obj->SetLayout(TKvXmlLayout::StaticClass());
    Info(a.get(), u"from the child");
    return;
  }
  fs::create_directories(FDir / "a&b");
  fs::path exe = FDir / "a&b" / "logtest";
  std::error_code ec;
  fs::create_hard_link(fs::read_symlink("/proc/self/exe"), exe, ec);
  if (ec) fs::copy_file(fs::read_symlink("/proc/self/exe"), exe, ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string out = (FDir / "child.log.xml").string();
  std::string res = Shell("KV_LOG_XML_CHILD='" + (FDir / "child").string() + "' '" + exe.string() +
                          "' --gtest_filter=LogAppenders.XmlHeaderEscapesTheExecutablePath 2>&1");
  ASSERT_NE(res.find("[  PASSED  ] 1 test"), std::string::npos) << res;
  EXPECT_NE(ReadFile(out).find("fileName=\"" + FDir.string() + "/a&amp;b/logtest\""), std::string::npos);
  EXPECT_EQ(Shell("xmllint --noout '" + out + "' 2>&1"), "");
}

TEST_F(LogAppenders, RollingBySizeKeepsNumberedBackups) {
  for (const char* foreign : {"app_1.log", "apple.log", "app.1.txt", "app.log.bak", "app"}) WriteFile(FDir / foreign, "f");
  TKvRollingFileAppender* obj;
  TIntf<IKvLogAppender> a = Make(obj, "app.log");
  obj->SetMaxFileSize(100);
  // Header (38 bytes) and one line (50) stay below 100: the second line
  // crosses the limit and still goes into the file.
  Info(a.get(), u"event 01");
  Info(a.get(), u"event 02");
  EXPECT_FALSE(fs::exists(FDir / "app.1.log"));
  Info(a.get(), u"event 03");  // rolls first
  EXPECT_TRUE(fs::exists(FDir / "app.1.log"));
  EXPECT_NE(ReadFile(FDir / "app.1.log").find("event 02"), std::string::npos);
  EXPECT_NE(ReadFile(FDir / "app.1.log").find(KFooter), std::string::npos);
  for (int i = 4; i <= 20; ++i) Info(a.get(), u"event " + IntToStr(i));
  EXPECT_EQ(Listing(FDir), (std::set<std::string>{"app.log", "app.1.log", "app.2.log", "app.3.log", "app.4.log",
                                                  "app_1.log", "apple.log", "app.1.txt", "app.log.bak", "app"}));
  EXPECT_NE(ReadFile(FDir / "app.1.log").find("event 18"), std::string::npos);

  // MaxBackupCount 0 deletes the set and stops writing.
  obj->SetMaxBackupCount(0);
  Info(a.get(), u"never");
  EXPECT_EQ(Listing(FDir), (std::set<std::string>{"app_1.log", "apple.log", "app.1.txt", "app.log.bak", "app"}));
}

TEST_F(LogAppenders, StartingWithoutAppendingKeepsThePreviousFileAsBackupOne) {
  WriteFile(FDir / "app.log", "previous");
  WriteFile(FDir / "app.1.log", "older");
  TKvRollingFileAppender* obj;
  TIntf<IKvLogAppender> a = Make(obj, "app.log");
  obj->SetAppendExisting(false);
  Info(a.get(), u"new");
  EXPECT_EQ(ReadFile(FDir / "app.1.log"), "previous");
  EXPECT_EQ(ReadFile(FDir / "app.2.log"), "older");
  EXPECT_EQ(Lines(ReadFile(FDir / "app.log")).size(), 2u);
}

TEST_F(LogAppenders, XmlSetsRollWithOneNamingScheme) {
  TKvRollingFileAppender* obj;
  TIntf<IKvLogAppender> a = Make(obj, "x.log", false);
  obj->SetLayout(TKvXmlLayout::StaticClass());
  for (int i = 0; i < 3; ++i) {
    Info(a.get(), u"e" + IntToStr(i));
    obj->RollOver();
  }
  EXPECT_EQ(Listing(FDir), (std::set<std::string>{"x.log.xml", "x.1.log.xml", "x.2.log.xml", "x.3.log.xml", "x.log.xsl"}));
  for (const char* f : {"x.1.log.xml", "x.2.log.xml", "x.3.log.xml"})
    EXPECT_EQ(Shell("xmllint --noout '" + (FDir / f).string() + "' 2>&1"), "") << f;
  EXPECT_NE(ReadFile(FDir / "x.3.log.xml").find("<logMessage>e0</logMessage>"), std::string::npos);

  struct Row {
    const char* Name;
    Integer Index;
    const char16_t* Right;
  };
  const Row rows[] = {{"x.log.xml", 0, u""}, {"x.3.log.xml", 3, u""}, {"x.2.old.log.xml", 2, u".old"}, {"x.abc.log.xml", 0, u""}};
  for (const Row& r : rows) {
    TKvFileInfo* info = obj->CreateFileInfo(Path(r.Name));
    EXPECT_EQ(info->FileNameLeft, u"x");
    EXPECT_EQ(info->Index, r.Index) << r.Name;
    EXPECT_EQ(info->FileNameRight, r.Right) << r.Name;
    info->Free();
  }
  a = nullptr;
}

TEST_F(LogAppenders, AFailedRenameIsReported) {
  fs::create_directories(FDir / "app.1.log" / "blocker");
  TKvRollingFileAppender* obj;
  TIntf<IKvLogAppender> a = Make(obj, "app.log");
  Info(a.get(), u"one");
  testing::internal::CaptureStderr();
  obj->RollOver();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Log appender \"TKvRollingFileAppender\" (TKvRollingFileAppender): could not rename \"" +
                     (FDir / "app.log").string() + "\" to \"" + (FDir / "app.1.log").string() + "\""),
            std::string::npos)
      << err;
  Info(a.get(), u"two");  // goes on in the file that stayed
  EXPECT_NE(ReadFile(FDir / "app.log").find("two"), std::string::npos);
}

TEST_F(LogAppenders, ABackupThatCannotMoveStopsTheShiftAndNothingIsOverwritten) {
  // Another writer holds "app.2.log": it cannot move up, so nothing below it
  // may move onto it either.
  WriteFile(FDir / "app.1.log", "first backup\r\n");
  WriteFile(FDir / "app.2.log", "second backup \xC3\xA9\r\n");
  const int LHeld = open((FDir / "app.2.log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(LHeld, 0);
  ASSERT_EQ(flock(LHeld, LOCK_EX), 0);
  TKvRollingFileAppender* obj;
  TIntf<IKvLogAppender> a = Make(obj, "app.log");
  Info(a.get(), u"live");
  testing::internal::CaptureStderr();
  obj->RollOver();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("could not rename \"" + (FDir / "app.2.log").string() + "\""), std::string::npos) << err;
  close(LHeld);
  EXPECT_EQ(ReadFile(FDir / "app.2.log"), "second backup \xC3\xA9\r\n");
  EXPECT_EQ(ReadFile(FDir / "app.1.log"), "first backup\r\n");
  Info(a.get(), u"after");
  const std::string LLive = ReadFile(FDir / "app.log");
  EXPECT_NE(LLive.find("live"), std::string::npos);
  EXPECT_NE(LLive.find("after"), std::string::npos);
  EXPECT_FALSE(fs::exists(FDir / "app.3.log"));
  // Released, the next roll-over shifts the whole set.
  obj->RollOver();
  EXPECT_EQ(ReadFile(FDir / "app.3.log"), "second backup \xC3\xA9\r\n");
  EXPECT_EQ(ReadFile(FDir / "app.2.log"), "first backup\r\n");
  EXPECT_NE(ReadFile(FDir / "app.1.log").find("after"), std::string::npos);
  a = nullptr;
}

TEST_F(LogAppenders, DailyRollingRenamesByCreationDate) {
  WriteFile(FDir / "app.log", "yesterday\r\n");
  KvSetFileCreated(Path("app.log"), KvLocalToUTC(TDateTime(FNow - 1)));
  TKvDailyRollingFileAppender* obj;
  TIntf<IKvLogAppender> a = Make(obj, "app.log");
  EXPECT_EQ(obj->GetMaxFileSize(), 2147483647u);
  EXPECT_EQ(obj->GetDatePattern(), u"yyyy-mm-dd");
  Info(a.get(), u"today");
  EXPECT_EQ(ReadFile(FDir / "app.2024-03-04.log"), "yesterday\r\n");
  EXPECT_EQ(obj->Current(), u"2024-03-05");
  // The next day, while writing.
  FNow = TDateTime(FNow + 1);
  Info(a.get(), u"tomorrow");
  EXPECT_NE(ReadFile(FDir / "app.2024-03-05.log").find("today"), std::string::npos);
  EXPECT_NE(ReadFile(FDir / "app.log").find("tomorrow"), std::string::npos);
  a = nullptr;
  EXPECT_EQ(Listing(FDir), (std::set<std::string>{"app.log", "app.2024-03-04.log", "app.2024-03-05.log"}));
}

TEST_F(LogAppenders, DailyRollingFallsBackToNumbersWhenTheDatedNameIsTaken) {
  WriteFile(FDir / "app.log", "current");
  WriteFile(FDir / "app.2024-03-04.log", "taken");
  KvSetFileCreated(Path("app.log"), KvLocalToUTC(TDateTime(FNow - 1)));
  TKvDailyRollingFileAppender* obj;
  TIntf<IKvLogAppender> a = Make(obj, "app.log");
  Info(a.get(), u"today");
  a = nullptr;
  EXPECT_EQ(Listing(FDir), (std::set<std::string>{"app.log", "app.1.2024-03-04.log", "app.2.2024-03-04.log"}));
  EXPECT_EQ(ReadFile(FDir / "app.1.2024-03-04.log"), "taken");
  EXPECT_EQ(ReadFile(FDir / "app.2.2024-03-04.log"), "current");
}

TEST_F(LogAppenders, AppenderInterfacesAnswerTheirFamily) {
  TKvDailyRollingFileAppender* obj;
  TIntf<IKvLogAppender> a = Make(obj, "fam.log", false);
  TIntf<IKvFileAppender> f = KvQueryIntf<IKvFileAppender>(a);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->GetFileName(), Path("fam.log"));
  // The answer is the most derived interface of the family.
  auto* daily = dynamic_cast<IKvDailyRollingFileAppender*>(f.get());
  ASSERT_NE(daily, nullptr);
  EXPECT_EQ(static_cast<void*>(daily), static_cast<void*>(f.get()));
  EXPECT_EQ(KvQueryIntf<IKvDailyRollingFileAppender>(a)->GetDatePattern(), u"yyyy-mm-dd");
  EXPECT_EQ(KvQueryIntf<IKvRollingFileAppender>(a)->GetMaxBackupCount(), 5);
  auto ex = KvQueryIntf<IKvLogAppenderEx>(a);
  ASSERT_TRUE(ex);
  ex->SetLayout(u"TKvSimpleLayout");
  EXPECT_TRUE(obj->Layout());
  EXPECT_THROW(ex->SetLayout(u"TNoLayout"), EListError);
  // A plain file appender answers the same identity; the object tells it apart.
  TKvFileAppender* plain;
  TIntf<IKvLogAppender> p = Make(plain, "plain.log", false);
  TIntf<IKvFileAppender> pf = KvQueryIntf<IKvFileAppender>(p);
  EXPECT_EQ(pf->GetFileName(), Path("plain.log"));
  EXPECT_EQ(dynamic_cast<IKvRollingFileAppender*>(pf.get()), nullptr);
}

TEST_F(LogAppenders, ConfigurationCreatesAndSharesFileAppenders) {
  auto cfg = NewConfig();
  cfg->Values[u"root/Level"] = Variant(Integer(llAll));
  cfg->Values[u"root.a/Appenders"] = VarArrayOf({Variant(u"daily")});
  cfg->Values[u"root.b/Appenders"] = VarArrayOf({Variant(u"daily")});
  cfg->Values[u"root.a/Level"] = Variant(Integer(llInfo));
  cfg->Values[u"root.b/Level"] = Variant(Integer(llInfo));
  cfg->Values[u"daily/class"] = Variant(u"TKvDailyRollingFileAppender");
  cfg->Values[u"daily/FileName"] = Variant(Path("cfg/svc"));
  cfg->Values[u"daily/FileExt"] = Variant(u"txt");
  cfg->Values[u"daily/Layout"] = Variant(u"TKvSimpleLayout");
  cfg->Values[u"daily/MaxFileSize"] = Variant(Integer(1000));
  cfg->Values[u"daily/MaxBackupCount"] = Variant(Integer(2));
  cfg->Values[u"daily/DatePattern"] = Variant(u"yyyy/mm");
  Logger()->SetConfig(cfg.get());
  TIntf<IKvLogger> la = Logger()->GetLogger(u"a");
  TIntf<IKvLogger> lb = Logger()->GetLogger(u"b");
  ASSERT_EQ(la->GetAppenders()->Count(), 1);
  TIntf<IKvLogAppender> shared = la->GetAppenders()->GetAppender(0);
  EXPECT_EQ(shared->Component(), lb->GetAppenders()->GetAppender(0)->Component());
  auto* d = dynamic_cast<TKvDailyRollingFileAppender*>(shared->Component());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetFileName(), Path("cfg/svc.txt"));
  EXPECT_EQ(d->GetMaxFileSize(), 1000u);
  EXPECT_EQ(d->GetMaxBackupCount(), 2);
  EXPECT_EQ(d->GetDatePattern(), u"yyyy/mm");
  la->Info(u"from a");
  lb->Info(u"from b");
  la = nullptr;
  lb = nullptr;
  shared = nullptr;
  CloseRootLogger();
  // A "/" of the period never leaves the log folder.
  const std::vector<std::string> lines = Lines(ReadFile(FDir / "cfg/svc.txt"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "2024-03-05 14:07:09:045 - Info root.a - from a");
  EXPECT_EQ(lines[2], "2024-03-05 14:07:09:045 - Info root.b - from b");

  auto bad = NewConfig();
  bad->Values[u"root.c/Appenders"] = VarArrayOf({Variant(u"r")});
  bad->Values[u"r/class"] = Variant(u"TKvRollingFileAppender");
  bad->Values[u"r/FileName"] = Variant(Path("r.log"));
  bad->Values[u"r/MaxBackupCount"] = Variant(Integer(70000));
  Logger()->SetConfig(bad.get());
  EXPECT_THROW(Logger()->GetLogger(u"c"), EConvertError);
}

TEST_F(LogAppenders, EventLogAppenderMapsLevelsToEventTypes) {
  auto sink = std::make_shared<TWinMemoryEventLogSink>();
  auto previous = WinEventLogSetSink(sink);
  {
    TKvEventLogAppender* obj;
    TIntf<IKvLogAppender> a = Make(obj, "", false);
    Info(a.get(), u"no layout, nothing");
    obj->SetLayout(TKvSimpleLayout::StaticClass());
    const TKvLogLevel levels[] = {llAll, llTrace, llDebug, llInfo, llWarn, llError, llFatal, llDoNotLog};
    for (TKvLogLevel l : levels) a->Write(u"root", u"root", l, u"m", nullptr, liIndentNone);
  }
  auto records = sink->Records();
  ASSERT_EQ(records.size(), 7u);
  const std::pair<Word, DWORD> expected[] = {{4, 2}, {4, 2}, {4, 2}, {0, 1}, {2, 3}, {1, 4}, {1, 4}};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(records[i].EventType, expected[i].first) << i;
    EXPECT_EQ(records[i].EventID, expected[i].second) << i;
    EXPECT_EQ(records[i].Category, 0);
    EXPECT_EQ(records[i].Source, KvLogChangeFileExt(KvLogExtractFileName(KvLogExeFileName()), u""));
    ASSERT_EQ(records[i].Strings.size(), 1u);
  }
  EXPECT_EQ(records[3].Strings[0], u"2024-03-05 14:07:09:045 - Info root - m");

  // Configured with a service name: known and writing under it.
  sink->Clear();
  auto cfg = NewConfig();
  cfg->Values[u"root/Appenders"] = VarArrayOf({Variant(u"ev")});
  cfg->Values[u"ev/class"] = Variant(u"TKvEventLogAppender");
  cfg->Values[u"ev/Layout"] = Variant(u"TKvSimpleLayout");
  cfg->Values[u"ev/ServiceName"] = Variant(u"MyService");
  cfg->Values[u"root/Level"] = Variant(Integer(llAll));
  cfg->Values[u"root.svc/Appenders"] = VarArrayOf({Variant(u"MyService")});
  Logger()->SetConfig(cfg.get());
  Logger()->Warn(u"careful");
  EXPECT_EQ(Logger()->GetLogger(u"svc")->GetAppenders()->GetAppender(0)->Component(),
            Logger()->GetAppenders()->GetAppender(0)->Component());
  records = sink->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Source, u"MyService");
  EXPECT_EQ(records[0].Strings[0], u"2024-03-05 14:07:09:045 - Warn root - careful");
  CloseRootLogger();
  WinEventLogSetSink(previous);
}

TEST_F(LogAppenders, EventSourcesAreRegisteredWhenElevated) {
  if (KvGetElevationLevel() != elFull) GTEST_SKIP() << "not elevated";
  auto sink = std::make_shared<TWinMemoryEventLogSink>();
  auto previous = WinEventLogSetSink(sink);
  WinRegSetMachineHiveFolder(Path("machine"));
  {
    TKvEventLogAppender* obj;
    TIntf<IKvLogAppender> a = Make(obj, "", false);
    obj->RegisterLogger(u"KvLogSource");
    obj->RegisterLogger(u"..\\Other");
  }
  TRegistry* reg = New<TRegistry>(KEY_READ);
  reg->SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg->OpenKeyReadOnly(u"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\KvLogSource"));
  EXPECT_EQ(reg->ReadString(u"EventMessageFile"), KvLogExeFileName());
  EXPECT_EQ(reg->ReadInteger(u"TypesSupported"), 7);
  reg->CloseKey();
  // A name with a backslash would reach another key: not written.
  EXPECT_FALSE(reg->KeyExists(u"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Other"));
  reg->Free();
  WinRegSetMachineHiveFolder(u"");
  WinEventLogSetSink(previous);
}

TEST_F(LogAppenders, ManyThreadsLoseAndInterleaveNoLine) {
  KvSetLogClock(nullptr);
  TKvFileAppender* obj;
  TIntf<IKvLogAppender> a = Make(obj, "mt.log");
  Logger()->AddAppender(a.get());
  constexpr int KThreads = 8, KLines = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < KThreads; ++t)
    threads.emplace_back([t] {
      TIntf<IKvLogger> l = Logger()->GetLogger(u"t" + IntToStr(t));
      for (int i = 0; i < KLines; ++i) l->Info(u"thread " + IntToStr(t) + u" line " + IntToStr(i));
    });
  for (auto& th : threads) th.join();
  CloseRootLogger();
  a = nullptr;
  const std::vector<std::string> lines = Lines(ReadFile(FDir / "mt.log"));
  ASSERT_EQ(lines.size(), 2u + KThreads * KLines);
  std::vector<int> next(KThreads, 0);
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& l = lines[i];
    int t = -1, n = -1;
    const size_t at = l.find(" - Info root - thread ");
    ASSERT_EQ(at, 23u) << l;
    ASSERT_EQ(sscanf(l.c_str() + at, " - Info root - thread %d line %d", &t, &n), 2) << l;
    ASSERT_TRUE(t >= 0 && t < KThreads) << l;
    EXPECT_EQ(l, l.substr(0, at) + " - Info root - thread " + std::to_string(t) + " line " + std::to_string(n));
    // Each thread's lines arrive in its order.
    EXPECT_EQ(n, next[t]++) << l;
  }
  for (int t = 0; t < KThreads; ++t) EXPECT_EQ(next[t], KLines);
}

// Standard error goes into a pipe for the object's life: under a limit of
// file sizes a capture into a file would fail itself.
class TStderrPipe {
 public:
  TStderrPipe() {
    EXPECT_EQ(pipe2(FPipe, O_CLOEXEC | O_NONBLOCK), 0);
    std::fflush(stderr);
    FSaved = dup(2);
    dup2(FPipe[1], 2);
  }
  ~TStderrPipe() {
    std::fflush(stderr);
    dup2(FSaved, 2);
    close(FSaved);
    close(FPipe[0]);
    close(FPipe[1]);
  }
  std::string Take() {
    std::fflush(stderr);
    std::string r;
    char buf[4096];
    for (ssize_t n; (n = read(FPipe[0], buf, sizeof buf)) > 0;) r.append(buf, static_cast<size_t>(n));
    return r;
  }

 private:
  int FPipe[2] = {-1, -1};
  int FSaved = -1;
};

// Lowers the limit of file sizes while set; writes beyond it then fail with
// EFBIG instead of the signal that would end the process.
class TFileSizeLimit {
 public:
  TFileSizeLimit() {
    getrlimit(RLIMIT_FSIZE, &FOld);
    FOldSignal = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~TFileSizeLimit() {
    Lift();
    std::signal(SIGXFSZ, FOldSignal);
  }
  bool Set(rlim_t ABytes) {
    rlimit l = FOld;
    l.rlim_cur = ABytes;
    return setrlimit(RLIMIT_FSIZE, &l) == 0;
  }
  void Lift() { setrlimit(RLIMIT_FSIZE, &FOld); }

 private:
  rlimit FOld{};
  void (*FOldSignal)(int) = SIG_DFL;
};

// A child process that runs ABody, which writes a file and calls Ready while
// it holds it, and lets go when WaitGo returns.
class THolder {
 public:
  explicit THolder(const std::function<void(THolder&)>& ABody) {
    EXPECT_EQ(pipe2(FReady, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(FGo, O_CLOEXEC), 0);
    FPid = fork();
    if (FPid == 0) {
      close(FReady[0]);
      close(FGo[1]);
      int rc = 0;
      try {
        ABody(*this);
      } catch (...) {
        rc = 2;
      }
      _exit(rc);
    }
    close(FReady[1]);
    close(FGo[0]);
  }
  ~THolder() {
    if (FPid > 0) Finish();
  }
  // In the child.
  void Ready() { (void)!write(FReady[1], "r", 1); }
  void WaitGo() {
    char c;
    (void)!read(FGo[0], &c, 1);
  }
  // In the parent.
  bool WaitReady() {
    pollfd p{FReady[0], POLLIN, 0};
    char c;
    return poll(&p, 1, 20000) == 1 && read(FReady[0], &c, 1) == 1;
  }
  // The child's exit code.
  int Finish() {
    close(FGo[1]);
    close(FReady[0]);
    int status = 0;
    waitpid(std::exchange(FPid, -1), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + status;
  }

 private:
  int FReady[2] = {-1, -1}, FGo[2] = {-1, -1};
  pid_t FPid = -1;
};

const char* const KKindNames[] = {"TKvFileAppender", "TKvRollingFileAppender", "TKvDailyRollingFileAppender"};

class LogAppenderFailures : public LogAppenders {
 protected:
  // An appender of kind 0 (file), 1 (rolling) or 2 (daily) for AFile, with
  // the simple or the XML layout, on the root logger, which reports its
  // failures.
  TKvFileAppender* Attach(int AKind, const std::string& AFile, bool AXml, bool AAppend = true) {
    TKvFileAppender* r = nullptr;
    TIntf<IKvLogAppender> a;
    if (AKind == 0) {
      a = Make(r, AFile, !AXml);
    } else if (AKind == 1) {
      TKvRollingFileAppender* o;
      a = Make(o, AFile, !AXml);
      r = o;
    } else {
      TKvDailyRollingFileAppender* o;
      a = Make(o, AFile, !AXml);
      r = o;
    }
    if (AXml) r->SetLayout(TKvXmlLayout::StaticClass());
    r->SetAppendExisting(AAppend);
    Logger()->AddAppender(a.get());
    return r;
  }
  // The last reference goes: the appender closes.
  void Detach(TKvFileAppender* A) {
    TIntf<IKvLogAppender> a = KvQueryIntf<IKvLogAppender>(static_cast<TComponent*>(A));
    Logger()->RemoveAppender(a.get());
  }
  static std::string Reported(int AKind, const std::string& AWhat) {
    return std::string("Log appender \"") + KKindNames[AKind] + "\" (" + KKindNames[AKind] + ")" + AWhat + "\n";
  }
};

// The failing write is cut at every byte in turn: within the header of a
// new file, within the first line (its multi-byte characters and its CR
// LF too), within the footer.
TEST_F(LogAppenderFailures, AFailedWriteLeavesNoTornLineAndTheNextEventStartsItsOwn) {
  const String lost = u"lost h\u00e9llo \U0001D11E end";
  TFileSizeLimit limit;
  TStderrPipe err;
  int bad = 0;
  auto check = [&bad](bool AOk, const std::string& AWhat) {
    if (!AOk && ++bad <= 5) ADD_FAILURE() << AWhat;
    return AOk;
  };
  for (int kind = 0; kind < 3; ++kind)
    for (bool xml : {false, true}) {
      const std::string ext = xml ? ".log.xml" : ".log";
      const std::string what = std::string(KKindNames[kind]) + (xml ? " xml" : "");
      const std::string tag = std::to_string(kind) + (xml ? "x" : "s") + "-";
      // What the file holds when only "third" is written.
      TKvFileAppender* a = Attach(kind, "ref/app.log", xml);
      const std::string footer = StringToUtf8(a->Layout()->GetFooter());
      Logger()->Info(u"third");
      Detach(a);
      const std::string want = ReadFile(FDir / "ref" / ("app" + ext));
      ASSERT_TRUE(want.ends_with(footer));
      fs::remove_all(FDir / "ref");

      int cut = 0;
      for (;; ++cut) {
        const std::string folder = "h" + tag + std::to_string(cut);
        const std::string file = (FDir / folder / ("app" + ext)).string();
        a = Attach(kind, folder + "/app.log", xml);
        ASSERT_TRUE(limit.Set(cut));
        Logger()->Info(lost);
        limit.Lift();
        const std::string report = err.Take();
        if (report.empty()) break;  // the whole event fitted
        check(report == Reported(kind, " failed: EWriteError: Cannot write to file \"" + file + "\". File too large"),
              what + " cut " + std::to_string(cut) + ": " + report);
        Logger()->Info(u"third");
        check(err.Take() == Reported(kind, " works again; lines lost: 1"), what + " recovery");
        Detach(a);
        check(ReadFile(file) == want, what + " cut " + std::to_string(cut) + ":\n" + ReadFile(file));
        fs::remove_all(FDir / folder);
        if (bad > 5) return;
      }
      EXPECT_GT(cut, xml ? 300 : 80) << what;  // header and line
      Detach(a);

      for (cut = 0;; ++cut) {
        const std::string folder = "f" + tag + std::to_string(cut);
        const std::string file = (FDir / folder / ("app" + ext)).string();
        a = Attach(kind, folder + "/app.log", xml);
        Logger()->Info(u"third");
        ASSERT_TRUE(limit.Set(fs::file_size(file) + cut));
        Detach(a);
        limit.Lift();
        const std::string report = err.Take();
        if (report.empty()) break;
        check(report == Reported(kind, ": closing failed: EWriteError: Cannot write to file \"" + file +
                                           "\". File too large"),
              what + " footer cut " + std::to_string(cut) + ": " + report);
        check(ReadFile(file) == want.substr(0, want.size() - footer.size()),
              what + " footer cut " + std::to_string(cut) + ":\n" + ReadFile(file));
        fs::remove_all(FDir / folder);
        if (bad > 5) return;
      }
      EXPECT_EQ(static_cast<size_t>(cut), footer.size()) << what;
    }
}

// Another process writes the file through an appender of its own: ours is
// refused at open, reports it, changes no file, and writes once the other
// has let go.
TEST_F(LogAppenderFailures, AFileWrittenByAnotherProcessIsNotOpenedNorTouched) {
  struct Row {
    int Kind;
    bool Append, Xml, Yesterday;
    // Where the other's lines are once ours writes; ours then begins a new
    // file unless it appends; "" when the other's file was replaced.
    const char* OthersEndIn;
  };
  const Row rows[] = {
      {0, true, false, false, "app.log"},
      {0, false, false, false, ""},
      {1, true, false, false, "app.log"},
      {1, false, false, false, "app.1.log"},
      {2, true, false, true, "app.2024-03-04.log"},
      {0, true, true, false, "app.log.xml"},
      {1, false, true, false, "app.1.log.xml"},
      {2, false, true, true, "app.2024-03-04.log.xml"},
  };
  TStderrPipe err;
  int i = 0;
  for (const Row& r : rows) {
    const std::string what = "row " + std::to_string(i);
    const std::string folder = "r" + std::to_string(i++);
    const std::string ext = r.Xml ? ".log.xml" : ".log";
    const fs::path file = FDir / folder / ("app" + ext);
    THolder other([&](THolder& AHolder) {
      TKvFileAppender* a = Attach(0, folder + "/app.log", r.Xml);
      Logger()->Info(u"other 1");
      AHolder.Ready();
      AHolder.WaitGo();
      Logger()->Info(u"other 2 \u00e9");
      Detach(a);
    });
    ASSERT_TRUE(other.WaitReady()) << what;
    if (r.Yesterday) KvSetFileCreated(Utf8ToString(file.string()), KvLocalToUTC(TDateTime(FNow - 1)));
    const std::set<std::string> before = Listing(FDir / folder);
    const std::string held = ReadFile(file);
    ASSERT_NE(held.find("other 1"), std::string::npos) << what;

    TKvFileAppender* a = Attach(r.Kind, folder + "/app.log", r.Xml, r.Append);
    Logger()->Info(u"ours 1");
    Logger()->Info(u"ours 2");
    EXPECT_EQ(err.Take(), Reported(r.Kind, " failed: EFOpenError: Cannot open file \"" + file.string() +
                                               "\". Resource temporarily unavailable"))
        << what;
    EXPECT_EQ(Listing(FDir / folder), before) << what;
    EXPECT_EQ(ReadFile(file), held) << what;

    ASSERT_EQ(other.Finish(), 0) << what;
    const std::string others = ReadFile(file);
    EXPECT_NE(others.find("other 2"), std::string::npos) << what;
    Logger()->Info(u"ours 3");
    EXPECT_EQ(err.Take(), Reported(r.Kind, " works again; lines lost: 2")) << what;
    Detach(a);
    const std::string ours = ReadFile(file);
    if (std::string(r.OthersEndIn) == "app" + ext) {
      EXPECT_EQ(ours.substr(0, others.size()), others) << what;
    } else {
      if (*r.OthersEndIn) {
        EXPECT_EQ(ReadFile(FDir / folder / r.OthersEndIn), others) << what;
      }
      EXPECT_EQ(ours.find("other"), std::string::npos) << what;
    }
    EXPECT_NE(ours.find("ours 3"), std::string::npos) << what;
    EXPECT_EQ(ours.find("ours 1"), std::string::npos) << what;
    EXPECT_EQ(ours.find("ours 2"), std::string::npos) << what;
    // Appended to, an XML log has items after its end tag; new ones are whole.
    if (r.Xml && *r.OthersEndIn && std::string(r.OthersEndIn) != "app" + ext) {
      EXPECT_EQ(Shell("xmllint --noout '" + file.string() + "' 2>&1"), "") << what;
      EXPECT_EQ(Shell("xmllint --noout '" + (FDir / folder / r.OthersEndIn).string() + "' 2>&1"), "") << what;
    }
  }

  // Ours would delete the set: the other's file stays.
  THolder other([&](THolder& AHolder) {
    TKvFileAppender* a = Attach(0, "d/app.log", false);
    Logger()->Info(u"other");
    AHolder.Ready();
    AHolder.WaitGo();
    Detach(a);
  });
  ASSERT_TRUE(other.WaitReady());
  TKvRollingFileAppender* obj;
  TIntf<IKvLogAppender> a = Make(obj, "d/app.log");
  obj->SetMaxBackupCount(0);
  EXPECT_EQ(err.Take(), Reported(1, ": could not delete \"" + (FDir / "d" / "app.log").string() +
                                        "\": Resource temporarily unavailable"));
  EXPECT_NE(ReadFile(FDir / "d" / "app.log").find("other"), std::string::npos);
  EXPECT_EQ(other.Finish(), 0);
}

TEST_F(LogAppenderFailures, AStylesheetThatFailsIsNotLeftHalfWritten) {
  const std::string whole = StringToUtf8(KvLogXslStylesheet());
  TFileSizeLimit limit;
  for (size_t cut : {size_t(0), size_t(1), whole.size() / 2, whole.size() - 1}) {
    const std::string folder = "s" + std::to_string(cut);
    const fs::path xsl = FDir / folder / "x.log.xsl";
    TKvFileAppender* obj;
    TIntf<IKvLogAppender> a = Make(obj, folder + "/x.log", false);
    ASSERT_TRUE(limit.Set(cut));
    EXPECT_THROW(obj->SetLayout(TKvXmlLayout::StaticClass()), EFCreateError) << cut;
    limit.Lift();
    EXPECT_FALSE(fs::exists(xsl)) << cut;
    // Written whole when the layout is attached again.
    obj->SetLayout(TKvXmlLayout::StaticClass());
    EXPECT_EQ(ReadFile(xsl), whole) << cut;
  }
}

// A torn write that cannot be taken back (the file refuses to shrink: here
// every ftruncate of the process fails) leaves its part, and the next event
// begins on a line of its own.
TEST_F(LogAppenderFailures, ATornWriteThatStaysIsEndedBeforeTheNextLine) {
  const String lost = u"lost h\u00e9llo \U0001D11E end";
  TStderrPipe err;
  THolder child([&](THolder&) {
    TKvFileAppender* a = Attach(0, "t/app.log", false);
    Logger()->Info(u"first");
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ftruncate, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
      _exit(3);
    TFileSizeLimit limit;
    if (!limit.Set(fs::file_size(FDir / "t" / "app.log") + 10)) _exit(4);
    Logger()->Info(lost);
    limit.Lift();
    Logger()->Info(u"third");
    Logger()->Info(u"fourth");
    Detach(a);
  });
  const int rc = child.Finish();
  if (rc == 3) GTEST_SKIP() << "no seccomp filters here";
  ASSERT_EQ(rc, 0);
  const std::string line = "2024-03-05 14:07:09:045 - Info root - ";
  EXPECT_EQ(ReadFile(FDir / "t" / "app.log"), std::string(KHeader) + "\r\n" + line + "first\r\n" +
                                                  (line + StringToUtf8(lost)).substr(0, 10) + "\r\n" + line +
                                                  "third\r\n" + line + "fourth\r\n" + KFooter);
  EXPECT_EQ(err.Take(), Reported(0, " failed: EWriteError: Cannot write to file \"" + (FDir / "t" / "app.log").string() +
                                        "\". File too large") +
                            Reported(0, " works again; lines lost: 1"));
}

}  // namespace
