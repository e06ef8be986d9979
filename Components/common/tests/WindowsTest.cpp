/*
 * Runs the Windows-style services on Linux against real processes, files and environment
 * variables, and checks the results from outside: through exit codes, files written by children,
 * /proc and objdump. Most tests share a fixture that gives each a folder of its own. Programs
 * started without waiting are observed by polling, so a child publishes its output by renaming a
 * finished file. Process names carry the process id, which keeps test runs side by side from
 * finding or killing each other's children. Process-wide settings are put back by guards or by
 * hand.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "WinLibLoader.h"
#include "WinNls.h"
#include "uKvWindows.h"

using namespace Korvane;

namespace fs = std::filesystem;

namespace {

std::vector<String> LinesOf(const TStringList& AList) {
  std::vector<String> r;
  for (Integer i = 0; i < AList.Count(); ++i) r.push_back(AList.Strings(i));
  return r;
}

String U(const std::string& AUtf8) { return Utf8ToString(AUtf8); }

// A file that cannot be opened gives an empty string, so a missing output shows up as a failed
// comparison.
std::string ReadAll(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits up to ten seconds for ACondition.
bool WaitFor(const std::function<bool()>& ACondition) {
  for (int i = 0; i < 1000; ++i) {
    if (ACondition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the final sleep, so a condition that came true during it still counts.
  return ACondition();
}

// A fresh folder per test, removed afterwards.
class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kvwin-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own buffer.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // Links are resolved because the tests compare this path with what pwd prints and with the
    // path of a running program, and both are real paths.
    FDir = fs::canonical(tmpl);
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw, so a failed removal cannot turn a passed
    // test into a failure.
    fs::remove_all(FDir, ec);
  }

  // A copy of /bin/sleep under a name no other process has, started with
  // a long sleep; its full path.
  fs::path StartSleeper() {
    // The counter separates calls within this process, the process id separates test programs
    // running in parallel.
    static std::atomic<int> counter{0};
    const fs::path exe = FDir / ("kvsleeper-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    fs::copy_file("/bin/sleep", exe);
    KvShellExecOpenFile(U(exe.string()), {u"60"}, 0, false);
    // The start returns before the program is sure to be running under its new name, so callers
    // get the path only once the process can be found.
    EXPECT_TRUE(WaitFor([&] { return KvProcessExists(U(exe.filename().string())); }));
    return exe;
  }

  fs::path FDir;
};

class ScopedEnv {
 public:
  // The destructor unsets the name instead of bringing back an older value, so use it only for
  // variables that are not set otherwise. The name is kept as a pointer and must outlive the
  // object; the callers pass literals.
  ScopedEnv(const char* AName, const char* AValue) : FName(AName) { setenv(AName, AValue, 1); }
  ~ScopedEnv() { unsetenv(FName); }

 private:
  const char* FName;
};

class ScopedCodePage {
 public:
  // The old code page is saved in the initializer list, before the body replaces it.
  explicit ScopedCodePage(Word ACodePage) : FOld(DefaultSystemCodePage()) { SetDefaultSystemCodePage(ACodePage); }
  ~ScopedCodePage() { SetDefaultSystemCodePage(FOld); }

 private:
  Word FOld;
};

// ---------------------------------------------------------------------------
// Version and elevation

TEST_F(Windows, VersionCodeIsAProcessWideSettingThatDefaultsToACurrentSystem) {
  const Word old = KvGetWindowsVersion();
  EXPECT_GE(old, 601);
  KvSetWindowsVersion(515);
  EXPECT_EQ(KvGetWindowsVersion(), 515);
  // The checks above are EXPECTs, which go on after a failure, so this line runs and later tests
  // see the old version.
  KvSetWindowsVersion(old);
}

TEST_F(Windows, ElevationFollowsTheEffectiveUser) {
  EXPECT_EQ(KvGetElevationLevel(), geteuid() == 0 ? elFull : elLimited);
}

// ---------------------------------------------------------------------------
// Shell execution

TEST_F(Windows, ShellExecReturnsTheExitCode) {
  const struct {
    const char16_t* Verb;
    const char16_t* Script;
    Integer Code;
  } cases[] = {
      {u"Open", u"exit 3", 3}, {u"", u"exit 0", 0}, {u"OPEN", u"exit 255", 255}, {u"open", u"kill -9 $$", 137}};
  for (const auto& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.Script));
    // The verb is matched without regard to case, and an empty verb means open. A program ended by
    // a signal has no exit code of its own and reports 128 plus the signal number: 128 + 9 = 137.
    EXPECT_EQ(KvShellExec(c.Verb, u"sh", {u"-c", c.Script}), c.Code);
  }
  EXPECT_EQ(KvShellExecRun(u"/bin/sh", {u"-c", u"exit 3"}), 3);
}

TEST_F(Windows, ShellExecOfAMissingProgramRaisesTheOSError) {
  // A bare name searched for in the path, a full path and an empty name must all end in the same
  // error.
  for (const char16_t* name : {u"kv-no-such-program", u"/kv/no/such/program", u""}) {
    SCOPED_TRACE(StringToUtf8(name));
    try {
      KvShellExecRun(name, {});
      ADD_FAILURE() << "no exception";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode, ERROR_FILE_NOT_FOUND);
      EXPECT_EQ(e.Message(), u"System Error.  Code: 2.\nThe system cannot find the file specified.");
    }
  }
}

TEST_F(Windows, VerbsWithoutALinuxCounterpartRaise) {
  EXPECT_THROW(KvShellExec(u"print", u"sh", {u"-c", u"exit 0"}), ENotSupportedException);
  // Which half runs depends on the user running the tests; each half covers only its own case.
  if (geteuid() == 0) {
    // Already elevated: "runas" and running as administrator just run.
    EXPECT_EQ(KvShellExec(u"runas", u"sh", {u"-c", u"exit 4"}), 4);
    EXPECT_NO_THROW(KvShellExecOpenFile(u"/bin/true", 0, true));
  } else {
    EXPECT_THROW(KvShellExec(u"runas", u"sh", {u"-c", u"exit 4"}), ENotSupportedException);
    EXPECT_THROW(KvShellExecOpenFile(u"/bin/true", 0, true), ENotSupportedException);
  }
}

// Parameters that a joined command line or a shell would split, join,
// expand or take for options. Each is trimmed, and otherwise arrives as is.
struct TParamCase {
  String Param;
  std::string Arrives;
};

// AInjected names a file that would appear if a shell evaluated either of the two touch commands.
// The callers check that it does not exist. Only the ends of a parameter are trimmed, so the inner
// line break stays.
std::vector<TParamCase> ParamCases(const fs::path& AInjected) {
  return {{u"two words", "two words"},
          {u"say \"hi\"", "say \"hi\""},
          {u"-x", "-x"},
          {u"/s", "/s"},
          {u"--", "--"},
          {U("$(touch " + AInjected.string() + ")"), "$(touch " + AInjected.string() + ")"},
          {U("`touch " + AInjected.string() + "`"), "`touch " + AInjected.string() + "`"},
          {u"a;b|c&d>e", "a;b|c&d>e"},
          {u"*", "*"},
          {u"back\\slash\\", "back\\slash\\"},
          {u"\\\"", "\\\""},
          {u"'single'", "'single'"},
          {u"", ""},
          {u"  padded\t", "padded"},
          {u"line\nbreak", "line\nbreak"},
          {u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"}};
}

// A child that writes each argument as "[arg]" to the file "$0" (through a
// temporary name, so that a watcher sees it complete).
constexpr char16_t kPrintArgs[] = u"for a; do printf '[%s]\\n' \"$a\"; done > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"";

TEST_F(Windows, ParametersArriveAsGivenWhenWaiting) {
  const fs::path out = FDir / "args", injected = FDir / "injected";
  // In "sh -c script name args" the word after the script becomes $0, so the output path goes
  // there and the parameters under test become the arguments that the script loops over.
  std::vector<String> params = {u"-c", kPrintArgs, U(out.string())};
  std::string expected;
  for (const auto& c : ParamCases(injected)) {
    params.push_back(c.Param);
    expected += "[" + c.Arrives + "]\n";
  }
  ASSERT_EQ(KvShellExecRun(u"/bin/sh", params), 0);
  // The call has waited for the child, so the file can be read without polling.
  EXPECT_EQ(ReadAll(out), expected);
  EXPECT_FALSE(fs::exists(injected));
}

TEST_F(Windows, ParametersArriveAsGivenWithoutWaiting) {
  const fs::path out = FDir / "args", injected = FDir / "injected";
  std::vector<String> params = {u"-c", kPrintArgs, U(out.string())};
  std::string expected;
  for (const auto& c : ParamCases(injected)) {
    params.push_back(c.Param);
    expected += "[" + c.Arrives + "]\n";
  }
  KvShellExecOpenFile(u"/bin/sh", params, 1, false);
  // The child renames its finished file to this name, so once it exists it is complete.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(out); }));
  EXPECT_EQ(ReadAll(out), expected);
  EXPECT_FALSE(fs::exists(injected));
}

TEST_F(Windows, ShellExecCmdRunsACommandLineThroughTheShell) {
  const fs::path out = FDir / "cmd";
  // Working out 6 * 7 takes a shell; passed on literally, the text would never give 42.
  KvShellExecCmd(U("cd '" + FDir.string() + "' && printf '%s' \"$((6 * 7))\" > cmd.tmp && mv cmd.tmp cmd"), false);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(out); }));
  EXPECT_EQ(ReadAll(out), "42");
}

// ---------------------------------------------------------------------------
// Running a command line and capturing its output

TEST_F(Windows, CommandLinesSplitByTheWindowsRules) {
  // Backslashes count as escapes only in front of a quote. Three of them and a quote give one
  // backslash and a literal quote; two and a quote give one backslash and close the quoted part;
  // the pair in the middle of a word stays two. A doubled quote inside quotes is one literal
  // quote. The "\n" after [%s] therefore reaches printf unchanged, and printf makes it a line
  // break.
  const struct {
    const char16_t* Line;
    const char* Output;
  } cases[] = {
      {u"printf [%s]\\n a \"b c\"\td", "[a]\n[b c]\n[d]\n"},
      {u"printf [%s]\\n \"say \"\"hi\"\"\"", "[say \"hi\"]\n"},
      {u"printf [%s]\\n a\\\"b", "[a\"b]\n"},
      {u"printf [%s]\\n a\\\\\\\"b", "[a\\\"b]\n"},
      {u"printf [%s]\\n \"a\\\\\" b", "[a\\]\n[b]\n"},
      {u"printf [%s]\\n a\\\\b c\\", "[a\\\\b]\n[c\\]\n"},
      {u"printf [%s]\\n \"\" x", "[]\n[x]\n"},
      {u"printf [%s]\\n a\"b c\"d", "[ab cd]\n"},
      {u"printf [%s]\\n $(id) `id` ;ls |cat", "[$(id)]\n[`id`]\n[;ls]\n[|cat]\n"},
      {u"  \"/usr/bin/printf\" [%s]\\n -x /s  ", "[-x]\n[/s]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.Line));
    // The last argument is false, so no shell takes part, and $(id), ;ls and |cat reach printf as
    // plain words.
    EXPECT_EQ(KvRunProcessAndCaptureOutput(c.Line, u"", false), U(c.Output));
  }
}

TEST_F(Windows, CaptureTakesStandardOutputAndErrorInTheWorkingFolder) {
  // An exit code of 5 raises nothing. Both outputs land in one text, in the order in which they
  // were written.
  EXPECT_EQ(KvRunProcessAndCaptureOutput(u"printf out; printf err >&2; exit 5", u"", true), u"outerr");
  EXPECT_EQ(KvRunProcessAndCaptureOutput(u"pwd", U(FDir.string()), true), U(FDir.string() + "\n"));
  EXPECT_EQ(KvRunProcessAndCaptureOutput(u"pwd", U(FDir.string()), false), U(FDir.string() + "\n"));
  // Zero bytes are output like any other.
  EXPECT_EQ(KvRunProcessAndCaptureOutput(u"printf 'a\\000b'", u"", true), String(u"a\0b", 3));
}

TEST_F(Windows, CaptureFailuresRaiseTheOSError) {
  try {
    KvRunProcessAndCaptureOutput(u"kv-no-such-program x", u"", false);
    ADD_FAILURE() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, ERROR_FILE_NOT_FOUND);
  }
  // The working folder is checked even when a shell runs the command. The next line covers a
  // command line that is only blanks and so names no program.
  EXPECT_THROW(KvRunProcessAndCaptureOutput(u"pwd", U((FDir / "missing").string()), true), EOSError);
  EXPECT_THROW(KvRunProcessAndCaptureOutput(u"   ", u"", false), EOSError);
}

TEST_F(Windows, CapturedOutputIsDecodedFromCodePage0) {
  const char16_t* script = u"printf '\\351t\\351 \\200'";  // bytes E9 74 E9 20 80
  EXPECT_EQ(KvRunProcessAndCaptureOutput(script, u"", true), u"\u00e9t\u00e9 \u20ac");
  ScopedCodePage cyrillic(1251);
  EXPECT_EQ(KvRunProcessAndCaptureOutput(script, u"", true), u"\u0439t\u0439 \u0402");
}

TEST_F(Windows, OutputPiecesGoToTheProcedureAndKeepCharactersWhole) {
  std::vector<String> pieces;
  // This overload takes the working folder first and the command second, the reverse of the one
  // that returns the text.
  KvRunProcessAndCaptureOutput(
      u"", u"head -c 1000 /dev/zero | tr '\\000' x", [&](const String& AOutput) { pieces.push_back(AOutput); }, true);
  String all;
  for (const String& p : pieces) {
    EXPECT_LE(p.size(), 255u);
    all += p;
  }
  // 1000 bytes in pieces of at most 255 need four or more: three hold only 765.
  EXPECT_GE(pieces.size(), 4u);
  EXPECT_EQ(all, String(1000, u'x'));

  // 255-byte pieces of two-byte characters split one in every piece.
  ScopedCodePage utf8(CP_UTF8);
  all.clear();
  // 255 is 127 characters of two bytes plus one lead byte. That byte has to wait for the next
  // piece, or it would be decoded alone and spoil the character.
  KvRunProcessAndCaptureOutput(
      U(FDir.string()), u"i=0; while [ $i -lt 300 ]; do printf '\\303\\251'; i=$((i+1)); done",
      [&](const String& AOutput) { all += AOutput; }, true);
  EXPECT_EQ(all, String(300, u'\u00e9'));
}

TEST_F(Windows, AnExceptionFromTheProcedureEndsTheRunWithoutHanging) {
  int calls = 0;
  // The program "yes" never ends by itself, so the test finishes only if the exception also ends
  // the reading and the child.
  EXPECT_THROW(KvRunProcessAndCaptureOutput(
                   u"", u"yes",
                   [&](const String&) {
                     ++calls;
                     throw EAbort(u"enough");
                   },
                   false),
               EAbort);
  EXPECT_EQ(calls, 1);
}

// ---------------------------------------------------------------------------
// Processes

TEST_F(Windows, ProcessesAreFoundByNameWhateverTheCaseAndByFullPath) {
  const fs::path exe = StartSleeper();
  const String name = U(exe.filename().string());
  EXPECT_TRUE(KvProcessExists(UpperCase(name)));
  EXPECT_TRUE(KvProcessExists(U(exe.string())));
  EXPECT_FALSE(KvProcessExists(name + u"x"));
  // A name with a folder has to match the whole path. Killing by name is looser and ignores the
  // folder.
  EXPECT_FALSE(KvProcessExists(U("/elsewhere/" + exe.filename().string())));

  TProcessEntry32 entry;
  // An ASSERT, because the entry is used below to kill a process and must not be used unfilled.
  ASSERT_TRUE(KvGetProcessID(name, entry));
  EXPECT_EQ(entry.szExeFile, U(exe.string()));
  // The program is a direct child of this process, with no shell left in between.
  EXPECT_EQ(entry.th32ParentProcessID, static_cast<DWORD>(getpid()));
  EXPECT_EQ(entry.cntThreads, 1u);
  // Linux keeps at most 15 characters in comm, fewer than the full file name here, so only the
  // start is compared.
  EXPECT_EQ(ReadAll("/proc/" + std::to_string(entry.th32ProcessID) + "/comm").substr(0, 9), "kvsleeper");

  EXPECT_TRUE(KvKillProcess(entry));
  EXPECT_TRUE(WaitFor([&] { return !KvProcessExists(name); }));
  EXPECT_FALSE(KvGetProcessID(name, entry));
}

TEST_F(Windows, KillAndCloseByNameEndEveryMatchingProcess) {
  // Killing by name also compares the file-name part of the given name.
  for (bool byPath : {false, true}) {
    const fs::path exe = StartSleeper();
    const String name = U(exe.filename().string());
    fs::copy_file(exe, exe.string() + "-twin");  // a second process of the same name
    const fs::path twin = FDir / "twin";
    // The twin needs a folder of its own to carry the same file name as the first program.
    fs::create_directory(twin);
    fs::rename(exe.string() + "-twin", twin / exe.filename());
    KvShellExecOpenFile(U((twin / exe.filename()).string()), {u"60"}, 0, false);
    EXPECT_TRUE(KvKillProcess(byPath ? U("/some/other/folder/" + exe.filename().string()) : name));
    EXPECT_TRUE(WaitFor([&] { return !KvProcessExists(name); }));
    // With every match gone, killing by name has nothing to report and answers false.
    EXPECT_FALSE(KvKillProcess(name));
  }

  const fs::path exe = StartSleeper();
  KvCloseProcess(U(exe.filename().string()));
  EXPECT_TRUE(WaitFor([&] { return !KvProcessExists(U(exe.filename().string())); }));
}

TEST_F(Windows, KillOfAnEntryWithoutAProcessSignalsNothing) {
  // Process id 0 and -1 stand for groups of processes in kill(2).
  for (DWORD pid : {0u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
    TProcessEntry32 entry;
    entry.th32ProcessID = pid;
    EXPECT_FALSE(KvKillProcess(entry)) << pid;
  }
}

// Runs as a child of KillRunningInstancesSparesTheCaller under a copied
// test executable; skipped otherwise.
TEST(WindowsHelper, RunningInstance) {
  // Without the role variable this test is skipped, so a normal run of the whole program neither
  // sleeps nor kills anything.
  const char* role = getenv("KV_TEST_INSTANCE_ROLE");
  if (!role) GTEST_SKIP() << "helper of KillRunningInstancesSparesTheCaller";
  // The sleeper is meant to be killed long before this ends. The limit keeps it from staying
  // around if that fails.
  if (std::string(role) == "sleeper") std::this_thread::sleep_for(std::chrono::seconds(60));
  if (std::string(role) == "killer") KvKillRunningInstances();
}

TEST_F(Windows, KillRunningInstancesSparesTheCaller) {
  // A copy of this test program under a name of its own, so that other
  // test processes running beside this one are out of reach.
  const fs::path exe = FDir / ("kvinstances-" + std::to_string(getpid()));
  // /proc/self/exe is a link to the running program, and copying it copies the program itself.
  fs::copy_file("/proc/self/exe", exe);
  const String name = U(exe.filename().string());
  // Limits the copy to the helper test. Without the filter it would run this test again and start
  // further copies.
  const String filter = u"--gtest_filter=WindowsHelper.RunningInstance";
  {
    // The child inherits the role from this process's environment. The block ends before the
    // second role is set, so each child sees its own.
    ScopedEnv role("KV_TEST_INSTANCE_ROLE", "sleeper");
    KvShellExecOpenFile(U(exe.string()), {filter}, 0, false);
  }
  ASSERT_TRUE(WaitFor([&] { return KvProcessExists(name); }));
  {
    ScopedEnv role("KV_TEST_INSTANCE_ROLE", "killer");
    // An exit code of 0 shows that the caller was spared, since a killed process would report 128
    // plus the signal number.
    EXPECT_EQ(KvShellExecRun(U(exe.string()), {filter}), 0);
  }
  EXPECT_TRUE(WaitFor([&] { return !KvProcessExists(name); }));
}

// ---------------------------------------------------------------------------
// Environment

TEST_F(Windows, EnvironmentVariables) {
  ScopedEnv a("KV_TEST_A", "alpha");
  EXPECT_EQ(KvGetEnvironmentVar(u"KV_TEST_A"), u"alpha");
  // The last name spells out a whole environment entry and must still not be found: names are
  // compared up to the equals sign.
  for (const char16_t* name : {u"KV_TEST_UNSET", u"", u"KV_TEST_A=alpha"}) {
    try {
      KvGetEnvironmentVar(name);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.ClassName(), u"Exception");
      EXPECT_EQ(e.Message(), String(u"There is no Environment Variable with the name ") + name);
    }
  }
}

// Inserted values are not scanned again by the same form. The looping variable therefore ends
// after one step, and "$(" from KV_TEST_OPEN stays unexpanded although the text behind it
// completes a reference. The $(...) form runs first and the %...% form second, so KV_TEST_PCT
// gives %KV_TEST_B% and then beta.
TEST_F(Windows, ExpandsEachReferenceOnceLeftToRight) {
  ScopedEnv a("KV_TEST_A", "alpha");
  ScopedEnv b("KV_TEST_B", "beta");
  ScopedEnv loop("KV_TEST_LOOP", "$(KV_TEST_LOOP)");
  ScopedEnv open("KV_TEST_OPEN", "$(");
  ScopedEnv pct("KV_TEST_PCT", "%KV_TEST_B%");
  const struct {
    const char16_t* Text;
    const char16_t* Result;
  } cases[] = {
      {u"$(KV_TEST_A)-%KV_TEST_B%", u"alpha-beta"},
      {u"$(KV_TEST_A)$(KV_TEST_A) $(KV_TEST_B))", u"alphaalpha beta)"},
      {u"no references", u"no references"},
      {u"x $( y", u"x $( y"},
      {u"$(KV_TEST_A) $(KV_TEST_A", u"alpha $(KV_TEST_A"},
      {u"$(KV_TEST_LOOP)", u"$(KV_TEST_LOOP)"},
      {u"$(KV_TEST_OPEN)KV_TEST_A)", u"$(KV_TEST_A)"},
      {u"%KV_TEST_UNSET% 100% %% %KV_TEST_A", u"%KV_TEST_UNSET% 100% %% %KV_TEST_A"},
      {u"%KV_TEST_A%%KV_TEST_B%", u"alphabeta"},
      {u"$(KV_TEST_PCT)", u"beta"},  // the two forms expand in this order
      {u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.Text));
    EXPECT_EQ(KvExpandEnvVarsAndStrings(c.Text), c.Result);
  }
  try {
    // An unset name raises in the $(...) form, while the %...% form leaves it in the text, as the
    // table shows.
    KvExpandEnvVarsAndStrings(u"%KV_TEST_A% $(KV_TEST_UNSET)");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"There is no Environment Variable with the name KV_TEST_UNSET");
  }
}

// ---------------------------------------------------------------------------
// PE images

const std::vector<String> kFixtureExports = {u"KvAdd", u"KvNegate", u"kv_version_text"};
const fs::path kFixture = fs::path(KV_TEST_DATA_DIR) / "pe" / "exports.dll";      // 64-bit
const fs::path kFixture32 = fs::path(KV_TEST_DATA_DIR) / "pe" / "exports32.dll";  // 32-bit

// The names objdump lists under "[Ordinal/Name Pointer] Table", or the
// committed list when binutils is not installed.
std::vector<String> ObjdumpExports(const fs::path& AFile) {
  if (access("/usr/bin/objdump", X_OK) != 0) return kFixtureExports;
  // The path is quoted so that a folder name with blanks stays one argument.
  const String out = KvRunProcessAndCaptureOutput(U("/usr/bin/objdump -p \"" + AFile.string() + "\""), u"", false);
  std::vector<String> names;
  std::istringstream lines(StringToUtf8(out));
  std::string line;
  bool inTable = false;
  while (std::getline(lines, line)) {
    if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
      inTable = true;
    } else if (inTable) {
      const size_t close = line.find(']');
      // The table ends at an empty line or at the first line without a bracket.
      if (line.empty() || close == std::string::npos) break;
      // Skips the bracket and the blank after it: "[0] KvAdd" gives "KvAdd".
      names.push_back(U(line.substr(close + 2)));
    }
  }
  return names;
}

TEST_F(Windows, ExportedNamesMatchObjdump) {
  for (const fs::path& dll : {kFixture, kFixture32}) {
    SCOPED_TRACE(dll.string());
    TStringList list;
    // A line already in the list shows that names are appended and the list is not cleared.
    list.Add(u"kept");
    ASSERT_TRUE(KvGetExportedFunctionNames(U(dll.string()), &list));
    std::vector<String> names = LinesOf(list);
    std::vector<String> expected = {u"kept"};
    for (const String& n : ObjdumpExports(dll)) expected.push_back(n);
    EXPECT_EQ(names, expected);
    // Compares with the fixed list as well, so a slip in reading objdump's output cannot hide a
    // difference.
    EXPECT_EQ(std::vector<String>(names.begin() + 1, names.end()), kFixtureExports);
  }
}

TEST_F(Windows, FilesThatAreNoImagesAnswerFalse) {
  const fs::path empty = FDir / "empty", text = FDir / "text", fifo = FDir / "fifo", noise = FDir / "noise";
  std::ofstream(empty).close();
  std::ofstream(text) << "MZ but nothing else of an image";
  // Opening a fifo for reading normally blocks until a writer comes, and none does here. The
  // routine has to answer without waiting.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    std::ofstream out(noise, std::ios::binary);
    uint32_t x = 12345;
    for (int i = 0; i < 65536; ++i) {
      // A fixed seed gives the same noise in every run, so a failure can be repeated.
      x = x * 1103515245 + 12345;
      out.put(static_cast<char>(x >> 24));
    }
  }
  for (const fs::path& p : {empty, text, fifo, noise, FDir, FDir / "missing"}) {
    TStringList names;
    EXPECT_FALSE(KvGetExportedFunctionNames(U(p.string()), &names)) << p;
    EXPECT_EQ(names.Count(), 0);
  }
}

// Every prefix of the fixture: never a read outside the file (the
// sanitizers watch), and what is listed is a prefix of the real list.
TEST_F(Windows, TruncatedImagesReadNothingOutsideTheFile) {
  for (const fs::path& dll : {kFixture, kFixture32}) {
    SCOPED_TRACE(dll.string());
    const size_t fullSize = fs::file_size(dll);
    const fs::path cut = FDir / "cut.dll";
    fs::copy_file(dll, cut, fs::copy_options::overwrite_existing);
    int answeredTrue = 0;
    // The size is tested before it is lowered, so the loop runs from one byte short of the full
    // file down to 0 and stops without wrapping. Each cut is smaller than the last, so one copy
    // serves all of them.
    for (size_t size = fullSize; size-- > 0;) {
      ASSERT_EQ(truncate(cut.c_str(), static_cast<off_t>(size)), 0);
      TStringList list;
      bool found = KvGetExportedFunctionNames(U(cut.string()), &list);
      std::vector<String> names = LinesOf(list);
      if (found) {
        ++answeredTrue;
        // Has to come before the comparison, which walks the fixed list for as many entries as
        // were read and would otherwise run past its end.
        ASSERT_LE(names.size(), kFixtureExports.size()) << size;
        EXPECT_TRUE(std::equal(names.begin(), names.end(), kFixtureExports.begin())) << size;
      } else {
        ASSERT_TRUE(names.empty());
      }
    }
    EXPECT_GT(answeredTrue, 0);  // cuts behind the export data keep the names
  }
}

// Header fields set to values that point outside the file.
TEST_F(Windows, DamagedHeadersAnswerFalseOrStayInTheFile) {
  const std::string bytes = ReadAll(kFixture);
  // Copies four bytes because header fields need not be aligned. There is no bounds check, so it
  // suits only the intact fixture. The bytes are taken in the machine's own order, which must be
  // little-endian as in the image.
  auto u32 = [&](size_t AOffset) {
    uint32_t v;
    memcpy(&v, bytes.data() + AOffset, 4);
    return v;
  };
  auto u16 = [&](size_t AOffset) { return static_cast<size_t>(u32(AOffset) & 0xFFFF); };
  // The field at 0x3C holds the offset of the PE signature. The optional header follows after the
  // 4-byte signature and the 20-byte file header.
  const size_t pe = u32(0x3C), optional = pe + 24;
  const size_t directories = optional + 112;  // a 64-bit image
  // The export directory's file offset, through the section table.
  const uint32_t exportRva = u32(directories);
  // The file header gives the size of the optional header at pe + 20 and the number of sections at
  // pe + 6. The section table starts right behind the optional header, with 40 bytes for each
  // entry.
  const size_t sections = optional + u16(pe + 20);
  size_t exportDir = 0, exportSection = 0;
  for (size_t s = sections; s < sections + 40 * u16(pe + 6); s += 40)
    if (exportRva >= u32(s + 12) && exportRva < u32(s + 12) + u32(s + 16)) {
      exportSection = s;
      // Address minus section start plus file offset of the section data. For example, address
      // 0x2010 in a section at 0x2000 whose data lies at 0x600 is found at 0x610.
      exportDir = exportRva - u32(s + 12) + u32(s + 20);
    }
  // With an offset of 0 the cases below would overwrite the start of the file instead of the
  // export directory.
  ASSERT_NE(exportDir, 0u);

  // Two rows expect true. An inflated name count or section size must not cost the names that are
  // really there; reading just has to stop at the end of the data.
  const struct {
    size_t Offset;
    uint32_t Value;
    bool Result;
  } cases[] = {
      {0x3C, 0xFFFFFFF0u, false},                // NT headers far behind the end
      {pe, 0x00004551u, false},                  // no "PE" signature
      {optional, 0x0000010Cu, false},            // neither a 32- nor a 64-bit image
      {directories, 0xFFFFFFF0u, false},         // export directory outside every section
      {directories + 4, 0, false},               // export directory of size 0
      {exportDir + 24, 0, false},                // no names
      {exportDir + 24, 0xFFFFFFFFu, true},       // far more names than the table holds
      {exportDir + 32, 0x7FFFFFFFu, false},      // name table outside every section
      {exportSection + 16, 0xFFFFFF00u, true},   // section data said to run far beyond the file
      {exportSection + 20, 0xFFFFFF00u, false},  // section data far behind the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Offset);
    std::string damaged = bytes;
    memcpy(damaged.data() + c.Offset, &c.Value, 4);
    const fs::path file = FDir / "damaged.dll";
    // The unnamed stream is closed at the end of this statement, so the file is complete before it
    // is read.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
    TStringList list;
    EXPECT_EQ(KvGetExportedFunctionNames(U(file.string()), &list), c.Result);
    std::vector<String> names = LinesOf(list);
    if (c.Result) {
      // At least, not exactly: with the inflated count, entries may follow behind the real names.
      // The real ones must come first.
      ASSERT_GE(names.size(), kFixtureExports.size());
      EXPECT_TRUE(std::equal(kFixtureExports.begin(), kFixtureExports.end(), names.begin()));
    }
  }
}

// ---------------------------------------------------------------------------
// DLL versions and what Linux lacks

Integer FakeDllGetVersion(TKvDllVersionInfo* AInfo) {
  // Accepts only a record of five 4-byte fields, 20 bytes, with the major version cleared. The
  // test passes one filled with 99, so KvGetDllVersion has to prepare the record itself.
  if (AInfo->cbSize != 20 || AInfo->dwMajorVersion != 0) return static_cast<Integer>(0x80070057);  // E_INVALIDARG
  *AInfo = {AInfo->cbSize, 6, 10, 19041, 2};
  return 0;
}

Integer FailingDllGetVersion(TKvDllVersionInfo*) { return static_cast<Integer>(0x80004005); }  // E_FAIL

TEST_F(Windows, DllVersionComesFromDllGetVersion) {
  WinRegisterModule(u"kvtest_version.dll", {{"DllGetVersion", reinterpret_cast<FARPROC>(&FakeDllGetVersion)}});
  WinRegisterModule(u"kvtest_failing.dll", {{"DllGetVersion", reinterpret_cast<FARPROC>(&FailingDllGetVersion)}});
  WinRegisterModule(u"kvtest_plain.dll", {{"SomethingElse", reinterpret_cast<FARPROC>(&FakeDllGetVersion)}});
  TKvDllVersionInfo info = {99, 99, 99, 99, 99};
  // The name is given in capitals, so this also shows that modules are found whatever the case.
  ASSERT_TRUE(KvGetDllVersion(u"KVTEST_VERSION.DLL", info));
  EXPECT_EQ(info.cbSize, 20u);
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 10u);
  EXPECT_EQ(info.dwBuildNumber, 19041u);
  EXPECT_EQ(info.dwPlatformID, 2u);
  // Three reasons for failure: the function returns an error, the module lacks the function, and
  // there is no such module.
  for (const char16_t* name : {u"kvtest_failing.dll", u"kvtest_plain.dll", u"kvtest_missing.dll"})
    EXPECT_FALSE(KvGetDllVersion(name, info)) << StringToUtf8(name);
  // Every load was released again: one more load is released once only.
  for (const char16_t* name : {u"kvtest_version.dll", u"kvtest_failing.dll", u"kvtest_plain.dll"}) {
    HMODULE module = LoadLibraryW(name);
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(FreeLibrary(module)) << StringToUtf8(name);
  }
}

TEST_F(Windows, ServicesWithoutALinuxCounterpart) {
  EXPECT_EQ(KvGetManifest(), u"");
  try {
    KvGetWMIprops(u".", u"root\\cimv2", u"Win32_OperatingSystem", {u"Caption"});
    ADD_FAILURE() << "no exception";
  } catch (const ENotSupportedException& e) {
    EXPECT_EQ(e.Message(), u"WMI queries are not supported on this system");
  }
  // Its address serves as a handle that is not null, so the exception cannot come from a check for
  // null. The cast also picks the overload that takes a window.
  int dummy = 0;
  EXPECT_THROW(KvKillProcess(static_cast<HWND>(&dummy)), ENotSupportedException);
  EXPECT_THROW(KvBringToFront(static_cast<HWND>(&dummy)), ENotSupportedException);
}

TEST(WindowsRegistry, MultiStringValuesAreReadIntoTheList) {
  char dir[] = "/tmp/kvmultiXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Points the user's registry at a temporary folder, so the values written below stay out of any
  // real settings.
  WinRegSetUserHiveFolder(Utf8ToString(dir));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Kv", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // The size is passed in bytes, two for each unit, and includes the terminators that the caller
  // put into the text.
  auto put = [&](const char16_t* AName, DWORD AType, const String& AData) {
    ASSERT_EQ(RegSetValueExW(key, AName, 0, AType, reinterpret_cast<const BYTE*>(AData.data()),
                             static_cast<DWORD>(AData.size() * sizeof(Char))),
              ERROR_SUCCESS);
  };
  // 12 units: "one", two zeros, "three", two zeros. The empty string in the middle has to come out
  // as an empty line and must not be taken for the end of the list.
  put(u"Lines", REG_MULTI_SZ, String(u"one\0\0three\0\0", 12));
  put(u"Plain", REG_SZ, String(u"text\0", 5));
  RegCloseKey(key);

  TStringList lines;
  lines.Add(u"kept");
  KvReadMultiLineReg(HKEY_CURRENT_USER, u"SOFTWARE\\Kv", u"Lines", &lines);
  EXPECT_EQ(LinesOf(lines), (std::vector<String>{u"kept", u"one", u"", u"three"}));
  lines.Clear();
  KvReadMultiLineReg(HKEY_CURRENT_USER, bit32, u"SOFTWARE\\Kv", u"Lines", &lines);
  EXPECT_EQ(lines.Count(), 3);

  // A key that cannot be opened adds nothing and raises nothing.
  lines.Clear();
  // A missing key is silent, while a missing value in an existing key raises, and so does a value
  // of another type.
  KvReadMultiLineReg(HKEY_CURRENT_USER, u"SOFTWARE\\Missing", u"Lines", &lines);
  EXPECT_EQ(lines.Count(), 0);
  try {
    KvReadMultiLineReg(HKEY_CURRENT_USER, u"SOFTWARE\\Kv", u"Absent", &lines);
    ADD_FAILURE();
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.Message(), u"Failed to read the registry value!");
  }
  try {
    KvReadMultiLineReg(HKEY_CURRENT_USER, u"SOFTWARE\\Kv", u"Plain", &lines);
    ADD_FAILURE();
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.Message(), u"The provided registry key is not a multivalued string!");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
