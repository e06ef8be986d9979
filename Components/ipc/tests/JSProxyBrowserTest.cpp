// The generated proxy in a real browser: headless chromium (through
// selenium) loads a page from the module's archive, logs on, calls the
// module through the proxy and receives its events by long poll. The test
// raises the events on the server and reads the page's results from the DOM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "KvAppServerTestTools.h"
#include "KvJSGeneratorTestModule.h"
#include "KvTestNet.h"
#include "uKvAppServer_Modules.h"
#include "uKvAppServer_SessionManager.h"
#include "uKvJSGenerator.h"
#include "uKvMD5.h"

using namespace Korvane;
using namespace KvAppServerTest;
using namespace KvJSGenTest;
namespace fs = std::filesystem;

namespace {

const std::string cBrowserData = KV_IPC_TEST_DATA "/browser";

// A child process with its standard input and output on pipes.
class TChild {
 public:
  explicit TChild(const std::vector<std::string>& AArgs) {
    int LIn[2], LOut[2];
    if (pipe(LIn) != 0 || pipe(LOut) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      dup2(LIn[0], 0);
      dup2(LOut[1], 1);
      close(LIn[1]);
      close(LOut[0]);
      std::vector<char*> LArgv;
      for (const std::string& a : AArgs) LArgv.push_back(const_cast<char*>(a.c_str()));
      LArgv.push_back(nullptr);
      execv(LArgv[0], LArgv.data());
      _exit(127);
    }
    close(LIn[0]);
    close(LOut[1]);
    FIn = fdopen(LIn[1], "w");
    FOut = fdopen(LOut[0], "r");
  }
  ~TChild() {
    if (FIn) fclose(FIn);
    if (FOut) fclose(FOut);
    if (FPid > 0) {
      int s = 0;
      if (waitpid(FPid, &s, WNOHANG) == 0) {
        kill(FPid, SIGTERM);
        waitpid(FPid, &s, 0);
      }
    }
  }
  // The next line without its end; empty at the end of the output.
  std::string ReadLine() {
    std::string r;
    if (!FOut) return r;
    for (int c; (c = fgetc(FOut)) != EOF && c != '\n';) r += char(c);
    return r;
  }
  void WriteLine(const std::string& ALine) {
    if (!FIn) return;
    fputs((ALine + "\n").c_str(), FIn);
    fflush(FIn);
  }

 private:
  pid_t FPid = -1;
  FILE* FIn = nullptr;
  FILE* FOut = nullptr;
};

std::string ReadFile(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The value of a member of the driver's flat JSON object of strings and numbers.
std::string Member(const std::string& AJson, const std::string& AName) {
  const std::string r = RunCommand(
      "/usr/bin/python3 -c 'import json,sys; v = json.load(sys.stdin).get(sys.argv[1], \"<none>\"); "
      "print(v if isinstance(v, str) else json.dumps(v), end=\"\")' '" + AName + "'",
      nullptr, AJson);
  return r;
}

class JSProxyBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterJSGenTestTypes();
    char LTemp[] = "/tmp/kvjsbrowserXXXXXX";
    FDir = mkdtemp(LTemp);
    fs::create_directories(FDir + "/res");
    fs::create_directories(FDir + "/www");
    FCalc = New<TCalcModule>(nullptr);
    FCalc->SetName(u"JSCalcInstance");
    FModule = New<TKvAppServerCustomModule>(FCalc);
    FModule->SetInstance(FCalc);
    FModule->SetModuleName(u"JSCalc");
    RegisteredModules()->AddModule(FModule);
    // The module's archive: the page, the client library and the proxy.
    std::ofstream(FDir + "/JSCalc.js", std::ios::binary) << U8(GenerateJS(FModule));
    const std::string LMake =
        "import zipfile, sys\n"
        "d, src = sys.argv[1], sys.argv[2]\n"
        "z = zipfile.ZipFile(d + '/res/JSCalc.rsc', 'w', zipfile.ZIP_DEFLATED)\n"
        "for n in ('index.html', 'kvclient.js', 'page.js'): z.write(src + '/' + n, n)\n"
        "z.write(d + '/JSCalc.js', 'JSCalc.js')\n"
        "z.close()\n";
    std::ofstream(FDir + "/make.py") << LMake;
    ASSERT_EQ(system(("/usr/bin/python3 " + FDir + "/make.py " + FDir + " " + cBrowserData).c_str()), 0);

    FPort = KvTestNet::FreePort();
    FServer = New<TKvAppServer>(nullptr);
    FServer->SetName(u"JSProxyBrowser" + IntToStr(FPort));
    FServer->Bindings()->Clear();
    FServer->Bindings()->Add(u"http://127.0.0.1:" + IntToStr(FPort) + u"/AppServer/");
    FServer->SetResourceDir(Utf8ToString(FDir + "/res"));
    FServer->SetWebServerRootDir(Utf8ToString(FDir + "/www"));
    FServer->SetAuthenticationRealm(u"browser");
    // alice's password is "pw", stored as the HA1 digest.
    FServer->SetOnGetStoredPassword([](TKvCustomHTTPServer* ASender, TKvHTTPAuthentication, const String& AUser,
                                       String& AHash, String& ARole, String&, TDateTime&) {
      if (AUser != u"alice") return false;
      AHash = MD5Hash(WideString(AUser + u":" + ASender->AuthenticationRealm() + u":pw"));
      ARole = u"user";
      return true;
    });
    FOwner = New<TComponent>(nullptr);
    FManager = New<TKvAppServerSessionManager>(FOwner);
    FServer->SetSessionManager(FManager);
    FServer->SetActive(true);
    FBase = "http://127.0.0.1:" + std::to_string(FPort);
  }
  void TearDown() override {
    if (FServer) FServer->Free();
    if (FOwner) FOwner->Free();
    KvAppServerClearThreadSession();
    KvAppServerReleaseRequestSessions();
    if (FCalc) FCalc->Free();  // frees its module, which leaves the registry
    std::error_code E;
    fs::remove_all(FDir, E);
  }

  std::string FDir, FBase;
  uint16_t FPort = 0;
  TKvAppServer* FServer = nullptr;
  TComponent* FOwner = nullptr;
  TKvAppServerSessionManager* FManager = nullptr;
  TCalcModule* FCalc = nullptr;
  TKvAppServerCustomModule* FModule = nullptr;
};

}  // namespace

TEST_F(JSProxyBrowser, PageCallsTheModuleAndReceivesItsEvents) {
  // The archive serves the proxy as generated.
  EXPECT_EQ(RunCommand("curl -s --noproxy '*' -m 20 " + FBase + "/AppServer/html/JSCalc/JSCalc.js"),
            ReadFile(FDir + "/JSCalc.js"));

  TChild LDriver({"/usr/bin/python3", cBrowserData + "/browser_driver.py", FBase + "/AppServer/html/JSCalc/index.html"});
  int LTriggers = 0;
  std::string LResult;
  for (std::string l = LDriver.ReadLine(); !l.empty(); l = LDriver.ReadLine()) {
    if (l == "advised" || l == "timedout") {
      // Raised on the server, for every session: the page's poll waits.
      ++LTriggers;
      FModule->TriggerEvent(u"OnChanged",
                            {TValue::From<TObject*>(nullptr), TValue::From(LTriggers == 1 ? TColour::clGreen : TColour::clBlue),
                             TValue::From(String(LTriggers == 1 ? u"first" : u"zweite Änderung"))},
                            u"**");
      LDriver.WriteLine("triggered");
    } else if (l.starts_with("result ")) {
      LResult = l.substr(7);
    } else {
      ADD_FAILURE() << "driver: " << l;
    }
  }
  ASSERT_FALSE(LResult.empty());
  EXPECT_EQ(LTriggers, 2) << LResult;
  EXPECT_EQ(Member(LResult, "driver-error"), "<none>") << LResult;
  EXPECT_EQ(Member(LResult, "name"), "JSCalc true");
  EXPECT_EQ(Member(LResult, "add"), "5");
  EXPECT_EQ(Member(LResult, "divide"), "3 1");
  EXPECT_EQ(Member(LResult, "colour"), "clBlue");
  EXPECT_EQ(Member(LResult, "error"), "DIV0|Division by zero!");
  EXPECT_EQ(Member(LResult, "session"), "length 40");
  EXPECT_EQ(Member(LResult, "secret"), "secret");
  EXPECT_EQ(Member(LResult, "advised"), R"(JSCalc {"success":true,"timeOut":false})");
  // Each event reaches the listener within 2 s of its trigger, with the
  // event's arguments; the second after a poll has timed out since the first.
  struct TEvent {
    const char* Id;
    const char* Colour;
    const char* Text;
  } const cEvents[] = {{"event-1", R"("asString":"clGreen","asInt":1})", R"("aText":"first")"},
                       {"event-2", R"("asString":"clBlue","asInt":2})", "\"aText\":\"zweite \u00c4nderung\""}};
  int LTimeOutsBefore[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    const std::string LText = Member(LResult, cEvents[i].Id);
    EXPECT_NE(LText.find(R"("className":"uJSGenTest_ChangedEvent")"), std::string::npos) << LText;
    EXPECT_NE(LText.find(cEvents[i].Colour), std::string::npos) << LText;
    EXPECT_NE(LText.find(cEvents[i].Text), std::string::npos) << LText;
    const size_t LAfter = LText.rfind(" after ");
    if (LAfter != std::string::npos) LTimeOutsBefore[i] = std::atoi(LText.c_str() + LAfter + 7);
    const std::string LSeconds = Member(LResult, std::string(cEvents[i].Id) + "-seconds");
    EXPECT_LT(std::atof(LSeconds.c_str()), 2.0) << cEvents[i].Id << ": " << LSeconds;
    EXPECT_NE(LSeconds, "none");
  }
  EXPECT_GT(LTimeOutsBefore[1], LTimeOutsBefore[0]) << LResult;
}
