// The HTML and file responder as curl sees it: the web root, the archives of
// the modules and of the server (made by Python's zipfile), the cache of
// generated files, the redirect of default.html, access files with --user,
// hostile paths (with strace watching the opens) and many clients on one
// archive.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KvAppServerTestTools.h"
#include "KvLogTestTools.h"
#include "KvTestNet.h"
#include "WinRegistry.h"
#include "uKvMD5.h"
#include "uKvSha1.h"

using namespace Korvane;
using namespace KvAppServerTest;
namespace fs = std::filesystem;

namespace {

// Creates the folders on the way and replaces an existing file. Binary mode keeps line ends as
// given, which matters for the access file with \r\n. The temporary stream closes at the end of
// the statement, so the file is complete on return.
void WriteFile(const std::string& APath, const std::string& AContent) {
  fs::create_directories(fs::path(APath).parent_path());
  std::ofstream(APath, std::ios::binary) << AContent;
}

// A file that cannot be opened gives an empty string, so comparisons against expected content fail
// without a separate existence check.
std::string ReadFile(const std::string& APath) {
  std::ifstream F(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(F), {});
}

// Two lower-case hex digits for each byte, so 0xAF gives "af". The many-clients test compares
// these short texts instead of whole bodies.
std::string Sha1Hex(const std::string& S) {
  const TSHA1Digest D = KvHashBuffer(S.data(), Integer(S.size()));
  static const char H[] = "0123456789abcdef";
  std::string R;
  for (const Byte B : D) R += {H[B >> 4], H[B & 15]};
  return R;
}

// 1000 times three characters makes 3000 bytes, the same text that make.py packs as sub/deep.css.
// The size checks with 2999 and 3000 depend on this length.
std::string Css() {
  std::string S;
  for (int I = 0; I < 1000; ++I) S += "p{}";
  return S;
}

struct TAnswer {
  int Status = 0;
  std::string Reason, Head, Body;
  std::string Header(const std::string& AName) const {
    std::string LHead = "\r\n" + Head, LName = "\r\n" + AName + ": ";
    for (char& C : LHead) C = char(tolower(C));
    for (char& C : LName) C = char(tolower(C));
    const size_t P = LHead.find(LName);
    if (P == std::string::npos) return "<none>";
    const size_t S = P + LName.size();
    // Given the same two-character prefix as the lower-cased copy, so that offset S means the same
    // place in both.
    const std::string H = "\r\n" + Head;
    return H.substr(S, H.find("\r\n", S) - S);
  }
};

// With -i curl prints the header before the body, and the first empty line divides them. Without
// any output the result has status 0 and empty texts.
TAnswer Curl(const std::string& AArgs) {
  const std::string Out = RunCommand("curl -s -i --noproxy '*' -m 20 " + AArgs + " 2>/dev/null");
  TAnswer A;
  const size_t E = Out.find("\r\n\r\n");
  // Keeps the line end of the last header (E + 2), because Header looks for one after each value.
  A.Head = Out.substr(0, E == std::string::npos ? Out.size() : E + 2);
  if (E != std::string::npos) A.Body = Out.substr(E + 4);
  const size_t Sp = A.Head.find(' ');
  if (Sp != std::string::npos) {
    A.Status = atoi(A.Head.c_str() + Sp + 1);
    const size_t Sp2 = A.Head.find(' ', Sp + 1);
    const size_t Eol = A.Head.find("\r\n");
    // A status line may have no reason. The next blank then lies in a header line beyond Eol, and
    // Reason stays empty instead of taking header text.
    if (Sp2 != std::string::npos && Sp2 < Eol) A.Reason = A.Head.substr(Sp2 + 1, Eol - Sp2 - 1);
  }
  return A;
}

// The registry and the session manager come with their own units: a test
// server stands in for what they answer.
class TFilesServer : public TKvAppServer {
 public:
  using TKvAppServer::TKvAppServer;
  std::map<String, String> Modules;  // lower-case name: the name the module holds
  // Atomic because the test thread switches it while the server's workers may ask
  // HasCurrentSession.
  std::atomic<bool> Session{false};
  std::mutex LogonLock;
  std::vector<String> Logons;
  // Found without regard to case, and the caller's name is replaced by the stored spelling: a
  // request for "orders" goes on as "Orders". An unknown name leaves both parameters as they were.
  bool FindModule(String& AName, TKvResourceModule& AInstance) override {
    const auto It = Modules.find(LowerCase(AName));
    if (It == Modules.end()) return false;
    AName = It->second;
    AInstance = TKvResourceModule::rmProgram;
    return true;
  }
  bool HasCurrentSession() override { return Session; }
  // The handlers are set once before the server starts; tests change what
  // they call under a lock the workers take too.
  std::mutex HookLock;
  TKvHTTPServerOnResponse ResponseHook;
  TKvAppServerOnCheckPermission CheckHook;
  TKvAppServerOnGetDefaultCredentials CredentialsHook;
  // F appears in both parameters, so callers name it explicitly: a lambda or nullptr as the value
  // would not deduce to the field's type. A null value takes the hook away again.
  template <class F>
  void Hook(F& AField, F AValue) {
    std::lock_guard G(HookLock);
    AField = std::move(AValue);
  }
  // Returns a copy, so the lock is free before the hook runs. Workers can run the same hook at
  // once, and a test can replace it without destroying one that is still being called.
  template <class F>
  F Hooked(const F& AField) {
    std::lock_guard G(HookLock);
    return AField;
  }
  // Installs handlers that stay for the server's life and look up the current hook at each call.
  // NewServer calls this before the server starts.
  void InstallHooks() {
    SetOnResponse([this](TKvCustomHTTPServer* S, PKvHTTPServerRequest Q, TKvHTTPServerResponse* R) {
      if (const auto H = Hooked(ResponseHook)) H(S, Q, R);
    });
    SetOnCheckPermission([this](TKvAppServer* S, TKvAppServerRequestEntry E, PKvHTTPServerRequest Q,
                                TKvAppServerPermission& P) {
      if (const auto H = Hooked(CheckHook)) H(S, E, Q, P);
    });
    SetOnGetDefaultCredentials([this](TKvCustomHTTPServer* S, TKvAppServerRequestEntry E, PKvHTTPServerRequest Q,
                                      String& U, String& P) {
      const auto H = Hooked(CredentialsHook);
      // Without a hook the result is false: no default credentials are offered and the usual
      // refusal stands.
      return H && H(S, E, Q, U, P);
    });
  }
  // Any password but "pw" is refused as a 401. Only accepted logons are recorded, so Logons shows
  // which requests took this path.
  void SessionManagerLogon(const String& AUser, const String& APassword) override {
    if (APassword != u"pw") throw EKvHTTPException(u"refused", 401);
    std::lock_guard G(LogonLock);
    Logons.push_back(AUser);
  }
};

// Used in three places that must agree: as the name of two servers, as the name of the registered
// server archive and as the name of an .rsc file that must not win over it.
const std::string CServerName = "KvFilesSrv";

// Every folder, archive and server the tests share.
struct TWorld {
  std::string Dir, Root, CacheRoot, Res, App, Outside;
  TFilesServer* Plain = nullptr;   // root path /AppServer/, no cache
  TFilesServer* Cached = nullptr;  // root path /AppServer/, cache on, version 1.2.3.4
  TFilesServer* AtRoot = nullptr;  // root path "/"
  std::string PlainBase, CachedBase, AtRootBase;

  // Built at first use and kept on the heap for the rest of the process. TearDownTestSuite frees
  // the servers and the folder but not this object.
  static TWorld& Get() {
    static TWorld* W = new TWorld;
    return *W;
  }

  // Sets up a server completely and starts it last, since the archives are loaded at the start.
  // ABase receives scheme, address and port without a path; the tests add the part from the root
  // path on.
  TFilesServer* NewServer(const std::string& AName, const std::string& APath, std::string& ABase, bool ACache) {
    const uint16_t Port = KvTestNet::FreePort();
    auto* S = New<TFilesServer>(nullptr);
    S->SetName(Utf8ToString(AName));
    S->Bindings()->Clear();
    S->Bindings()->Add(u"http://127.0.0.1:" + IntToStr(Port) + Utf8ToString(APath));
    TKvAppServerTestAccess::SetAppRoot(S, Utf8ToString(App + "/"));
    TKvAppServerTestAccess::SetVersion(S, u"1.2.3.4");
    S->SetResourceDir(Utf8ToString(Res));
    // The caching server has a root of its own, so the copies it writes do not turn up as disk
    // files in the root that the other two serve.
    S->SetWebServerRootDir(Utf8ToString(ACache ? CacheRoot : Root));
    S->SetCacheGeneratedFiles(ACache);
    // Filled before the start because FindModule reads the map without a lock.
    S->Modules[u"orders"] = u"Orders";
    S->Modules[u"secure"] = u"Secure";
    S->SetAuthenticationRealm(u"files");
    // Every user's password is "pw", stored as the HA1 digest.
    S->SetOnGetStoredPassword([](TKvCustomHTTPServer* ASender, TKvHTTPAuthentication, const String& AUser,
                                 String& AHash, String& ARole, String&, TDateTime&) {
      if (AUser.empty()) return false;
      // The digest is MD5 over user, realm and password joined by colons, "alice:files:pw" for
      // alice. The realm must therefore be set before a password is checked.
      AHash = MD5Hash(WideString(AUser + u":" + ASender->AuthenticationRealm() + u":pw"));
      ARole = u"user";
      return true;
    });
    // A busy machine's workers may be slow to take the next request.
    S->Settings().HandOverTimeOut = 10000;
    S->Settings().BusyWaitTimeOut = 10000;
    S->Settings().QueueLength = 1000;
    S->InstallHooks();  // 16 clients at once queue more than the default 10
    S->SetActive(true);
    ABase = "http://127.0.0.1:" + std::to_string(Port);
    return S;
  }

  TWorld() {
    // mkdtemp writes the chosen name into its argument, so this must be a writable array and not a
    // literal.
    char T[] = "/tmp/kvappfilesXXXXXX";
    Dir = mkdtemp(T);
    Root = Dir + "/www";
    CacheRoot = Dir + "/cachewww";
    Res = Dir + "/res";
    App = Dir + "/app";
    Outside = Dir + "/outside";
    WriteFile(Root + "/index.html", "root-index");
    WriteFile(Root + "/both/index.htm", "htm");
    WriteFile(Root + "/both/index.html", "html");
    // Module.rsc has an entry of the same name with the text "archive", so the body shows which
    // source was used.
    WriteFile(Root + "/Module/both.html", "disk");
    WriteFile(Root + "/protected/.access", "[Authentication]\nRequire=valid-user\n");
    WriteFile(Root + "/protected/page.html", "protected-page");
    // Lists alice by a key without a value, and with \r\n line ends, unlike the other access
    // files.
    WriteFile(Root + "/listed/.access", "[Authentication]\r\nRequire=list\r\n[Users]\r\nalice=\r\n");
    WriteFile(Root + "/listed/page.html", "listed-page");
    // Differs from "valid-user" only in case. AccessTable expects it to count as an unknown word,
    // so the page is open to anyone.
    WriteFile(Root + "/odd/.access", "[Authentication]\nRequire=Valid-User\n");
    WriteFile(Root + "/odd/page.html", "odd-page");
    // A folder in the place of the access file: it exists but cannot be read as a file.
    fs::create_directories(Root + "/unreadable/.access");
    WriteFile(Root + "/unreadable/page.html", "unreadable-page");
    WriteFile(Root + "/caf\xC3\xA9/\xC3\xA9t\xC3\xA9.txt", "utf8-page");
    WriteFile(Root + "/doc.log", "log");
    WriteFile(Outside + "/secret.txt", "SECRET");
    // One link to a folder and one to a file, both leading out of the root. HostilePaths expects
    // 404 for either.
    fs::create_symlink(Outside, Root + "/link");
    fs::create_symlink(Outside + "/secret.txt", Root + "/linkfile.html");
    // The folders of other versions must exist before the caching server is set up, as
    // ArchivesAndRoots expects them to be gone by then, while "kept" stays.
    fs::create_directories(CacheRoot + "/.V1.2.3.3/old");
    fs::create_directories(CacheRoot + "/.Vold");
    fs::create_directories(CacheRoot + "/kept");
    fs::create_directories(App);
    fs::create_directories(Res);
    // Has the right extension but not the content of an archive; the server must skip it.
    WriteFile(Res + "/Images.rsc", "NotAZip");
    // Each entry is a name, a text and a method, stored or deflated, so both ways of reading are
    // covered. A name ending in a slash becomes a folder entry. Backslashes pass through two
    // languages: four in this literal are two in the script and one in the stored name
    // win\style.css.
    WriteFile(Dir + "/make.py",
              "import zipfile, sys\n"
              "d = sys.argv[1]\n"
              "def mk(p, entries):\n"
              "  z = zipfile.ZipFile(p, 'w')\n"
              "  for n, c, m in entries:\n"
              "    if n.endswith('/'): z.writestr(zipfile.ZipInfo(n), '')\n"
              "    else: z.writestr(n, c, m)\n"
              "  z.close()\n"
              "S, D = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED\n"
              "mk(d + '/res/Module.rsc', [('index.html', '<h1>module</h1>', S), ('sub/', '', S),\n"
              "   ('sub/deep.css', 'p{}' * 1000, D), ('both.html', 'archive', D), ('../escape.html', 'escape', D),\n"
              "   ('win\\\\style.css', 'win', D), ('page.htm', '<p>ssi</p>', D)])\n"
              "mk(d + '/res/Secure.rsc', [('index.html', 'secure', D),\n"
              "   ('.access', '[Authentication]\\nRequire=valid-user\\n', D)])\n"
              "mk(d + '/res/.hidden.rsc', [('index.html', 'hidden', S)])\n"
              "mk(d + '/res/" +
                  CServerName +
                  ".rsc', [('page.html', 'from-file', S)])\n"
                  "mk(d + '/app/Orders.zip', [('page.html', 'orders-page', D)])\n"
                  "mk(d + '/server.zip', [('Module/app.js', 'srvapp', D), ('Orders/extra.html', 'orders-extra', D),\n"
                  "   ('page.html', 'srv-page', S), ('priv/.access', '[Users]', S)])\n"
                  "mk(d + '/many.zip', [('f%03d.html' % i, ('%03d' % i) * (100 + i * 37), D) for i in range(200)])\n");
    // Reported with ADD_FAILURE because gtest's ASSERT macros cannot be used in a constructor.
    if (system(("/usr/bin/python3 " + Dir + "/make.py " + Dir).c_str()) != 0) ADD_FAILURE() << "zipfile";
    const std::string LServer = ReadFile(Dir + "/server.zip");
    KvRegisterResource(TKvResourceModule::rmProgram, Utf8ToString(CServerName), RT_RCDATA, LServer.data(),
                       LServer.size());
    // This resource holds not an archive but the ten characters of a file name. make.py puts the
    // file of that name in the application folder, and the page "orders-page" in ServingTable
    // comes from there.
    const std::string LOrders = "Orders.zip";
    KvRegisterResource(TKvResourceModule::rmProgram, u"Orders", RT_RCDATA, LOrders.data(), LOrders.size());
    fs::copy_file(Dir + "/many.zip", Res + "/Many.rsc");
    // The servers come after the files and resources above because each one is started inside
    // NewServer and loads its archives then.
    Plain = NewServer(CServerName, "/AppServer/", PlainBase, false);
    Cached = NewServer("KvFilesCache", "/AppServer/", CachedBase, true);
    AtRoot = NewServer(CServerName, "/", AtRootBase, false);
  }
};

class AppServerFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TWorld::Get(); }
  static void TearDownTestSuite() {
    TWorld& W = TWorld::Get();
    // The servers are stopped and freed before the folder goes, as they still serve files from it.
    // The pointers in the shared object become null.
    for (TFilesServer** S : {&W.Plain, &W.Cached, &W.AtRoot}) FreeAndNil(*S);
    std::error_code E;
    fs::remove_all(W.Dir, E);
  }
  TWorld& W = TWorld::Get();
};

// ---------------------------------------------------------------------------

TEST_F(AppServerFiles, ArchivesAndRoots) {
  // Skipped archives; the component's resource is not replaced by a file of its key.
  EXPECT_EQ(W.Plain->FindResource(u"Images"), nullptr);
  EXPECT_EQ(W.Plain->FindResource(u".hidden"), nullptr);
  // The file is Module.rsc, so lookup ignores case.
  EXPECT_NE(W.Plain->FindResource(u"module"), nullptr);
  TKvAppServerResource* LServer = W.Plain->FindResource(Utf8ToString(CServerName));
  ASSERT_NE(LServer, nullptr);
  // Only the registered server.zip has this entry. The .rsc file of the same name has just a
  // page.html with the text "from-file", so finding it shows that the resource was kept.
  EXPECT_GE(LServer->IndexOf(u"Module/app.js"), 0);
  EXPECT_EQ(Curl(W.PlainBase + "/AppServer/html/page.html").Body, "srv-page");
  // The version folder: other versions' folders go, other folders and the
  // version folder given back as the root stay.
  EXPECT_EQ(U8(W.Cached->WebServerRootDir()), W.CacheRoot + "/.V1.2.3.4/");
  EXPECT_TRUE(fs::is_directory(W.CacheRoot + "/.V1.2.3.4"));
  EXPECT_FALSE(fs::exists(W.CacheRoot + "/.V1.2.3.3"));
  EXPECT_FALSE(fs::exists(W.CacheRoot + "/.Vold"));
  EXPECT_TRUE(fs::exists(W.CacheRoot + "/kept"));
  // A marker: the changes of the root below must not empty the folder of the current version.
  WriteFile(W.CacheRoot + "/.V1.2.3.4/keep.txt", "k");
  {
    // A second server that is never started, used only for the rules of the two setters. The
    // version folder must appear at the end of the path once while the cache is on and not at all
    // while it is off, in whichever order root and cache are set.
    std::unique_ptr<TKvAppServer, TFreeObj> S(New<TKvAppServer>(nullptr));
    TKvAppServerTestAccess::SetVersion(S.get(), u"1.2.3.4");
    S->SetWebServerRootDir(Utf8ToString(W.CacheRoot + "/.V1.2.3.4"));
    EXPECT_EQ(U8(S->WebServerRootDir()), W.CacheRoot + "/");
    S->SetCacheGeneratedFiles(true);
    EXPECT_EQ(U8(S->WebServerRootDir()), W.CacheRoot + "/.V1.2.3.4/");
    S->SetWebServerRootDir(Utf8ToString(W.CacheRoot + "/.V1.2.3.4/"));
    EXPECT_EQ(U8(S->WebServerRootDir()), W.CacheRoot + "/.V1.2.3.4/");
    EXPECT_TRUE(fs::exists(W.CacheRoot + "/.V1.2.3.4/keep.txt"));
    S->SetCacheGeneratedFiles(false);
    EXPECT_EQ(U8(S->WebServerRootDir()), W.CacheRoot + "/");
  }
  // MIME types: the built-in rows, the registry, "text/" and the extension.
  struct {
    const char16_t* Name;
    const char16_t* Type;
  } const CTypes[] = {{u"INDEX.HTM", u"text/html"}, {u"a.JPEG", u"image/jpg"}, {u"x/app.js", u"application/javascript"}, {u"f.wsdl", u"application/wsdl+xml"}, {u"doc.log", u"text/.log"}, {u"name", u"text/"}, {u"a.b/noext", u"text/"}};
  // The last row has its dot in the folder part: that is no extension, so the type is the bare
  // "text/".
  for (const auto& C : CTypes) EXPECT_EQ(W.Plain->GetFileMimeType(C.Name), C.Type) << U8(String(C.Name));
  // The registry's answer is kept: a later change of the registry is not seen.
  fs::create_directories(W.Dir + "/registry");
  // Points the registry at a folder of the test until WinRegUnsetMachineHive, so the machine's own
  // entries neither influence the result nor get changed.
  WinRegSetMachineHiveFolder(Utf8ToString(W.Dir + "/registry"));
  // This miss is what Plain keeps. It has to come before the key is created, or there would be no
  // older answer to hold on to.
  EXPECT_EQ(W.Plain->GetFileMimeType(u"a.xyz"), u"text/.xyz");
  HKEY K = nullptr;
  const DWORD LCreated = RegCreateKeyExW(HKEY_CLASSES_ROOT, u".xyz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &K, nullptr);
  EXPECT_EQ(LCreated, 0);
  if (LCreated == 0) {
    const String V = u"chemical/x-xyz";
    // The size counts bytes with the closing zero: 14 characters plus one, at two bytes each, make
    // 30.
    RegSetValueExW(K, u"Content Type", 0, REG_SZ, reinterpret_cast<const BYTE*>(V.c_str()), DWORD((V.size() + 1) * 2));
    RegCloseKey(K);
    // Plain still gives its kept answer, for the upper-case spelling too. The other server never
    // asked for this extension, so it reads the new value: the table belongs to one server.
    EXPECT_EQ(W.Plain->GetFileMimeType(u"b.XYZ"), u"text/.xyz");
    EXPECT_EQ(W.Cached->GetFileMimeType(u"b.xyz"), u"chemical/x-xyz");
    RegDeleteTreeW(HKEY_CLASSES_ROOT, u".xyz");
  }
  WinRegUnsetMachineHive();
  // A file on disk beats the archive's entry of the same name.
  EXPECT_EQ(Curl(W.PlainBase + "/AppServer/html/Module/both.html").Body, "disk");
  // CreateFileStream falls back to the current resource, which a request would normally have set.
  // Here the test sets it by hand and clears it again at the end.
  KvSetCurrentResource(W.Plain->FindResource(u"Module"), String());
  std::unique_ptr<TStream, TFreeObj> S(W.Plain->CreateFileStream(Utf8ToString(W.Root + "/Module/"), u"both.html"));
  char B[16] = {};
  EXPECT_EQ(S->Read(B, sizeof B), 4);
  EXPECT_EQ(std::string(B, 4), "disk");
  S.reset(W.Plain->CreateFileStream(Utf8ToString(W.Root + "/nowhere/"), u"sub/deep.css"));
  // The folder does not exist on disk, so the stream comes from the archive. Its size is the
  // unpacked one, not that of the deflated data.
  EXPECT_EQ(S->Size(), 3000);
  EXPECT_THROW(W.Plain->CreateFileStream(Utf8ToString(W.Root + "/"), u"none.html"), EFileNotFoundException);
  KvSetCurrentResource(nullptr, String());
}

// Text resources: the module's first, then the library's, then the program's.
TEST(AppServerStringResources, LookupOrder) {
  const std::string LLib = "from library", LProg = "from program \xC3\xA9";
  // KvTextBoth exists in both modules with different texts, so the result names its source.
  // KvTextProg exists in the program only and shows the fallback when the library is asked.
  KvRegisterResource(TKvResourceModule::rmLibrary, u"KvTextBoth", RT_RCDATA, LLib.data(), LLib.size());
  KvRegisterResource(TKvResourceModule::rmProgram, u"KvTextBoth", RT_RCDATA, LProg.data(), LProg.size());
  KvRegisterResource(TKvResourceModule::rmProgram, u"KvTextProg", RT_RCDATA, LProg.data(), LProg.size());
  KvRegisterResource(TKvResourceModule::rmProgram, u"KvTextEmpty", RT_RCDATA, "", 0);
  // The lower-case name finds the resource, and the bytes C3 A9 are decoded with the given code
  // page to one character.
  EXPECT_EQ(GetStringResource(TKvResourceModule::rmProgram, u"kvtextboth", CP_UTF8), u"from program \u00e9");
  EXPECT_EQ(GetStringResource(TKvResourceModule::rmLibrary, u"KvTextBoth", CP_UTF8), u"from library");
  EXPECT_EQ(GetStringResource(TKvResourceModule::rmLibrary, u"KvTextProg", CP_UTF8), u"from program \u00e9");
  EXPECT_EQ(GetStringResource(TKvResourceModule::rmLibrary, u"KvTextNone", CP_UTF8), u"");
  EXPECT_TRUE(HasStringResource(TKvResourceModule::rmLibrary, u"KvTextProg"));
  // A resource of length 0 exists. GetStringResource returns an empty text for a missing one, so
  // only HasStringResource can tell the two apart.
  EXPECT_TRUE(HasStringResource(TKvResourceModule::rmLibrary, u"KvTextEmpty"));
  EXPECT_FALSE(HasStringResource(TKvResourceModule::rmProgram, u"KvTextNone"));
  // Registered resources outlive the test, so all the names are taken out of both modules,
  // including pairs that were never registered.
  for (const char16_t* N : {u"KvTextBoth", u"KvTextProg", u"KvTextEmpty"}) {
    KvUnregisterResource(TKvResourceModule::rmLibrary, N, RT_RCDATA);
    KvUnregisterResource(TKvResourceModule::rmProgram, N, RT_RCDATA);
  }
}

// The MIME table keeps at most 4096 rows: later misses are answered, not kept.
TEST(AppServerMimeTable, StopsGrowingAt4096Rows) {
  // A server of its own, because filling the table would spoil it for the tests that share Plain.
  std::unique_ptr<TKvAppServer, TFreeObj> S(New<TKvAppServer>(nullptr));
  char T[] = "/tmp/kvappmimeXXXXXX";
  const std::string LDir = mkdtemp(T);
  WinRegSetMachineHiveFolder(Utf8ToString(LDir));
  // 16 built-in rows and 4080 kept misses fill it.
  for (int I = 0; I < 4080; ++I) EXPECT_EQ(S->GetFileMimeType(u"f.e" + IntToStr(I)), u"text/.e" + IntToStr(I));
  // "e7" was asked for in the loop above and has a row; "late" comes when the table is full and
  // gets none.
  const String LLate = u"late", LKept = u"e7";
  for (const String& E : {LLate, LKept}) {
    EXPECT_EQ(S->GetFileMimeType(u"f." + E), u"text/." + E);
    HKEY K = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (u"." + E).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &K,
                              nullptr),
              0);
    const String V = u"x-type/" + E;
    RegSetValueExW(K, u"Content Type", 0, REG_SZ, reinterpret_cast<const BYTE*>(V.c_str()), DWORD((V.size() + 1) * 2));
    RegCloseKey(K);
  }
  // The registry now names a type for both. "late" was not kept, so it is looked up again and
  // shows the new type, while "e7" still gives the answer from its row.
  EXPECT_EQ(S->GetFileMimeType(u"f.late"), u"x-type/late");
  EXPECT_EQ(S->GetFileMimeType(u"f.E7"), u"text/.e7");
  WinRegUnsetMachineHive();
  std::error_code E;
  fs::remove_all(LDir, E);
}

// An archive that cannot be read is left out with a warning; the others load.
TEST_F(AppServerFiles, UnreadableArchiveIsWarnedAbout) {
  const std::string LDir = W.Dir + "/res2";
  fs::create_directories(LDir);
  // Begins with the signature of a zip entry but has nothing valid behind it, so it looks like an
  // archive until it is read.
  WriteFile(LDir + "/Broken.rsc", "PK\x03\x04 not really");
  // The extension in capitals must count as well.
  fs::copy_file(W.Res + "/Module.rsc", LDir + "/Good.RSC");
  fs::create_directories(LDir + "/Folder.rsc");
  // Must exist before SetActive, because the archives are loaded, and the warning is written,
  // during the start.
  KvLogTest::TLogCapture Log;
  auto* S = New<TFilesServer>(nullptr);
  std::unique_ptr<TFilesServer, TFreeObj> Own(S);
  S->SetName(u"KvFilesBroken");
  S->Bindings()->Clear();
  S->Bindings()->Add(u"http://127.0.0.1:" + IntToStr(KvTestNet::FreePort()) + u"/AppServer/");
  S->SetResourceDir(Utf8ToString(LDir));
  S->SetActive(true);
  EXPECT_EQ(S->FindResource(u"Broken"), nullptr);
  EXPECT_NE(S->FindResource(u"good"), nullptr);
  const auto M = Log.Recorder->Messages();
  EXPECT_NE(std::find(M.begin(), M.end(), Utf8ToString("Failed to load resource: " + LDir + "/Broken.rsc")), M.end());
  S->SetActive(false);
  // Stopping the server drops its archives, so even the good one is no longer found.
  EXPECT_EQ(S->FindResource(u"good"), nullptr);
  // A folder that is no folder gives no resource folder.
  S->SetResourceDir(Utf8ToString(LDir + "/Broken.rsc"));
  EXPECT_EQ(S->ResourceDir(), u"");
}

TEST_F(AppServerFiles, ServingTable) {
  // Server and base address are given as pointers to members, so a row can choose among the
  // servers of the shared object. An empty Type or Location means that the header is not checked;
  // Reason is compared only for answers other than 200.
  struct TCase {
    const char* Name;
    TFilesServer* TWorld::*Server;
    std::string TWorld::*Base;
    std::string Args;
    int Status;
    std::string Type, Body, Reason, Location;
  } const CCases[] = {
      {"module folder", &TWorld::Plain, &TWorld::PlainBase, "/AppServer/html/Module/", 200, "text/html",
       "<h1>module</h1>", "", ""},
      {"module, no slash", &TWorld::Plain, &TWorld::PlainBase, "/AppServer/html/Module", 200, "text/html",
       "<h1>module</h1>", "", ""},
      {"deflated entry in a folder", &TWorld::Plain, &TWorld::PlainBase, "/AppServer/html/Module/sub/deep.css", 200,
       "text/css", Css(), "", ""},
      {"a .htm page of an archive", &TWorld::Plain, &TWorld::PlainBase, "/AppServer/html/Module/page.htm", 200,
       "text/html", "<p>ssi</p>", "", ""},
      {"\\ of a stored name", &TWorld::Plain, &TWorld::PlainBase, "/AppServer/html/Module/win/style.css", 200,
       "text/css", "win", "", ""},
      {"the root's default document", &TWorld::Plain, &TWorld::PlainBase, "/AppServer/html/", 200, "text/html",
       "root-index", "", ""},
      {"index.htm first", &TWorld::Plain, &TWorld::PlainBase, "/AppServer/html/both/", 200, "text/html", "htm", "", ""},
      {"UTF-8 names", &TWorld::Plain, &TWorld::PlainBase, "/AppServer/html/caf%C3%A9/%C3%A9t%C3%A9.txt", 200,
       "text/.txt", "utf8-page", "", ""},
      {"the server archive's .js", &TWorld::Plain, &TWorld::PlainBase, "/AppServer/html/Module/app", 200,
       "application/javascript", "srvapp", "", ""},
      {"Orders' archive", &TWorld::Plain, &TWorld::PlainBase, "/AppServer/html/orders/page.html", 200, "text/html",
       "orders-page", "", ""},
      {"Orders\\ in the server's archive", &TWorld::Plain, &TWorld::PlainBase, "/AppServer/html/orders/extra.html",
       200, "text/html", "orders-extra", "", ""},
      {"default.html", &TWorld::Plain, &TWorld::PlainBase, "/AppServer/html/Module/default.html", 301, "", "",
       "Moved Permanently", "/AppServer/html/Module/index.html"},
      {"DEFAULT.HTML with a query", &TWorld::Plain, &TWorld::PlainBase, "'/AppServer/html/DEFAULT.HTML?a=1&b=2'", 301,
       "", "", "Moved Permanently", "/AppServer/html/index.html?a=1&b=2"},
      {"an archive's access file", &TWorld::Plain, &TWorld::PlainBase, "/AppServer/html/priv/.access", 404,
       "text/html", "", "The requested file .access does not exist!", ""},
      {"missing", &TWorld::Plain, &TWorld::PlainBase, "/AppServer/html/Module/missing.html", 404, "text/html", "",
       "The requested file missing.html does not exist!", ""},
      {"root path /, one segment", &TWorld::AtRoot, &TWorld::AtRootBase, "/html/missing.html", 404, "text/html", "",
       "", ""},
      {"root path /, both segments dropped", &TWorld::AtRoot, &TWorld::AtRootBase, "/html/Module/page.html", 200,
       "text/html", "srv-page", "", ""},
  };
  for (const TCase& C : CCases) {
    SCOPED_TRACE(C.Name);
    // --path-as-is keeps curl from tidying the path, so the server sees what the row says.
    const TAnswer A = Curl("--path-as-is " + W.*C.Base + C.Args);
    EXPECT_EQ(A.Status, C.Status);
    if (!C.Type.empty()) {
      EXPECT_EQ(A.Header("Content-Type"), C.Type);
    }
    EXPECT_EQ(A.Body, C.Body);
    // These servers run without the cache, so no answer may carry the mark of a cached one.
    EXPECT_EQ(A.Header("Fendo-Cached"), "<none>");
    if (C.Status != 200) {
      EXPECT_EQ(A.Reason, C.Reason);
    }
    if (!C.Location.empty()) {
      EXPECT_EQ(A.Header("Location"), W.*C.Base + C.Location);
    }
  }
  EXPECT_NE(W.Plain->FindResource(u"Orders"), nullptr);
  // An entry above the size limit is refused, not copied into memory.
  W.Plain->SetMaxResourceEntrySize(2999);
  // The entry unpacks to 3000 bytes. With a limit of 2999 it is refused, with 3000 it is served,
  // so the limit itself is still allowed.
  const TAnswer A = Curl(W.PlainBase + "/AppServer/html/Module/sub/deep.css");
  W.Plain->SetMaxResourceEntrySize(3000);
  const TAnswer B = Curl(W.PlainBase + "/AppServer/html/Module/sub/deep.css");
  // Plain is shared with the other tests, so the default goes back before the results are checked.
  W.Plain->SetMaxResourceEntrySize(CKvDefaultMaxResourceEntrySize);
  EXPECT_EQ(A.Status, 500);
  EXPECT_EQ(A.Body.find("p{}"), std::string::npos);
  EXPECT_EQ(B.Status, 200);
  EXPECT_EQ(B.Body, Css());
}

TEST_F(AppServerFiles, OnResponseHasTheLastWord) {
  KvLogTest::TLogCapture Log;
  const std::string LUrl = W.PlainBase + "/AppServer/html/Module/gone.html";
  // Without a hook this is a plain 404 and logs the one warning about gone.html that the count
  // below expects.
  EXPECT_EQ(Curl(LUrl).Status, 404);
  W.Plain->Hook<TKvHTTPServerOnResponse>(W.Plain->ResponseHook, [](TKvCustomHTTPServer*, PKvHTTPServerRequest,
                                                                  TKvHTTPServerResponse* R) {
    // Other documents pass through untouched, which B shows with its 404.
    if (R->Request()->UrlData.Document != u"gone.html") return;
    R->StatusCode = 200;
    R->StatusDescription = "OK";
    R->SetResponseText(UTF8String("made up"));
  });
  const TAnswer A = Curl(LUrl);
  const TAnswer B = Curl(W.PlainBase + "/AppServer/html/Module/other.html");
  W.Plain->Hook<TKvHTTPServerOnResponse>(W.Plain->ResponseHook, nullptr);
  EXPECT_EQ(A.Status, 200);
  EXPECT_EQ(A.Body, "made up");
  EXPECT_EQ(B.Status, 404);
  int LWarnings = 0;
  for (const String& M : Log.Recorder->Messages())
    if (M == u"File gone.html not found") ++LWarnings;
  // One warning for two requests: the answer that the hook turned into a 200 logs none. The
  // warning therefore follows the final status and not the failed search.
  EXPECT_EQ(LWarnings, 1);
  const auto LMessages = Log.Recorder->Messages();
  EXPECT_NE(std::find(LMessages.begin(), LMessages.end(), String(u"File other.html not found")), LMessages.end());
}

TEST_F(AppServerFiles, CacheOfGeneratedFiles) {
  const std::string V = W.CacheRoot + "/.V1.2.3.4/";
  // The form without a slash writes to the web root itself.
  TAnswer A = Curl(W.CachedBase + "/AppServer/html/Module");
  EXPECT_EQ(A.Status, 200);
  EXPECT_EQ(A.Body, "<h1>module</h1>");
  // This header marks an answer that came from an archive and was written to disk on the way.
  EXPECT_EQ(A.Header("Fendo-Cached"), "True");
  EXPECT_EQ(ReadFile(V + "index.html"), "<h1>module</h1>");
  // The form with a slash writes to the module's folder.
  A = Curl(W.CachedBase + "/AppServer/html/Module/");
  EXPECT_EQ(A.Header("Fendo-Cached"), "True");
  EXPECT_EQ(A.Header("Content-Type"), "text/html");
  EXPECT_EQ(ReadFile(V + "Module/index.html"), "<h1>module</h1>");
  // From disk the second time, with ranges.
  A = Curl(W.CachedBase + "/AppServer/html/Module/index.html");
  EXPECT_EQ(A.Status, 200);
  EXPECT_EQ(A.Body, "<h1>module</h1>");
  // The same page without the mark: it now comes from the file that the request before has
  // written.
  EXPECT_EQ(A.Header("Fendo-Cached"), "<none>");
  // The page has 15 bytes; positions 1 to 3 of "<h1>module</h1>", counted from 0, are "h1>".
  A = Curl("-r 1-3 " + W.CachedBase + "/AppServer/html/Module/index.html");
  EXPECT_EQ(A.Status, 206);
  EXPECT_EQ(A.Body, "h1>");
  EXPECT_EQ(A.Header("Content-Range"), "bytes 1-3/15");
  A = Curl(W.CachedBase + "/AppServer/html/Module/sub/deep.css");
  EXPECT_EQ(A.Header("Fendo-Cached"), "True");
  EXPECT_EQ(ReadFile(V + "Module/sub/deep.css"), Css());
  // An entry named "../x" is reached by no request and written nowhere.
  EXPECT_EQ(Curl("--path-as-is " + W.CachedBase + "/AppServer/html/Module/../escape.html").Status, 404);
  // The three checks cover the folders one, two and three levels above the module's cache folder,
  // where a name with ../ could have put the file.
  EXPECT_FALSE(fs::exists(W.CacheRoot + "/escape.html"));
  EXPECT_FALSE(fs::exists(V + "escape.html"));
  EXPECT_FALSE(fs::exists(W.Dir + "/escape.html"));
  // A module folder that is a link out of the root: the answer still comes, nothing is written there.
  fs::create_directories(W.Dir + "/linked");
  fs::create_symlink(W.Dir + "/linked", V + "Secure");
  // The archive's access file cannot be put there either: nobody is let in.
  EXPECT_EQ(Curl(W.CachedBase + "/AppServer/html/Secure/index.html").Status, 403);
  // Correct credentials do not help. The rule for this folder could not be written out, so access
  // is refused instead of being granted without it.
  EXPECT_EQ(Curl("--user alice:pw " + W.CachedBase + "/AppServer/html/Secure/index.html").Status, 403);
  EXPECT_TRUE(fs::is_empty(W.Dir + "/linked"));
  // An archive answer whose cache file cannot be written is still sent whole.
  fs::create_directories(V + "Module/win/style.css");
  // A folder now stands where the cache file should go, so writing fails. The answer is still
  // complete but lacks the mark, since nothing was stored.
  A = Curl(W.CachedBase + "/AppServer/html/Module/win/style.css");
  EXPECT_EQ(A.Status, 200);
  EXPECT_EQ(A.Body, "win");
  EXPECT_EQ(A.Header("Fendo-Cached"), "<none>");
}

TEST_F(AppServerFiles, AccessTable) {
  // The module archive's access file is copied out before the check.
  ASSERT_FALSE(fs::exists(W.Root + "/Secure/.access"));
  // The first request for the folder brings the access file to disk and is already judged by it.
  // The check above needs a root where nobody has asked Plain for Secure before, so other tests
  // should leave that folder alone.
  const TAnswer LFirst = Curl(W.PlainBase + "/AppServer/html/Secure/");
  EXPECT_EQ(LFirst.Status, 401);
  EXPECT_EQ(ReadFile(W.Root + "/Secure/.access"), "[Authentication]\nRequire=valid-user\n");
  // The rows tell the two refusals apart: 401 when nobody is logged on or the password is wrong,
  // 403 when the user is known but not on the list. "Alice" matches the listed "alice", so names
  // are compared without case. An empty User sends no credentials.
  struct TCase {
    const char* Name;
    std::string User, Path;
    int Status;
    std::string Body;
  } const CCases[] = {
      {"valid-user, anonymous", "", "protected/page.html", 401, ""},
      {"valid-user, logged on", "alice:pw", "protected/page.html", 200, "protected-page"},
      {"valid-user, wrong password", "alice:nope", "protected/page.html", 401, ""},
      {"list, Alice", "Alice:pw", "listed/page.html", 200, "listed-page"},
      {"list, bob", "bob:pw", "listed/page.html", 403, ""},
      {"list, anonymous", "", "listed/page.html", 401, ""},
      {"an unknown Require admits", "", "odd/page.html", 200, "odd-page"},
      {"an unreadable access file", "alice:pw", "unreadable/page.html", 403, ""},
      {"module archive, logged on", "alice:pw", "Secure/", 200, "secure"},
      {"no access file", "", "index.html", 200, "root-index"},
  };
  for (const TCase& C : CCases) {
    SCOPED_TRACE(C.Name);
    const TAnswer A =
        Curl((C.User.empty() ? std::string() : "--user " + C.User + " ") + W.PlainBase + "/AppServer/html/" + C.Path);
    EXPECT_EQ(A.Status, C.Status);
    if (C.Status == 200) {
      EXPECT_EQ(A.Body, C.Body);
    }
    if (C.Status != 200) {
      // The refused pages all have a text ending in "-page", so one search shows that no content
      // slipped into the refusal.
      EXPECT_EQ(A.Body.find("-page"), std::string::npos);
    }
  }
  // The access file itself.
  for (const std::string& LUser : {std::string(), std::string("--user alice:pw ")}) {
    const TAnswer A = Curl(LUser + W.PlainBase + "/AppServer/html/protected/.access");
    EXPECT_EQ(A.Status, 404);
    EXPECT_EQ(A.Reason, "The requested file " + W.Root + "/protected/.access does not exist!");
    EXPECT_EQ(A.Body, "");
  }
}

TEST_F(AppServerFiles, PermissionDecisions) {
  TFilesServer* S = W.Plain;
  // Default credentials: HTML through Authenticate, JSON through the session manager's logon.
  S->Hook<TKvAppServerOnGetDefaultCredentials>(S->CredentialsHook, [](TKvCustomHTTPServer*, TKvAppServerRequestEntry, PKvHTTPServerRequest,
                                   String& AUser, String& APassword) {
    AUser = u"guest";
    APassword = u"pw";
    return true;
  });
  TAnswer A = Curl(W.PlainBase + "/AppServer/html/protected/page.html");
  // No credentials were sent, yet the page comes: the hook's guest passed the stored-password
  // check, where any non-empty user has the password "pw".
  EXPECT_EQ(A.Status, 200);
  EXPECT_EQ(A.Body, "protected-page");
  // A browser that sent credentials gets no default ones.
  EXPECT_EQ(Curl("--user alice:wrong " + W.PlainBase + "/AppServer/html/protected/page.html").Status, 401);
  {
    TInProcessRequest Q(HttpVerbPOST, "http://h/AppServer/json/Orders/Add");
    // Called directly and without a response. The permission passed in asks for a logon, and for
    // JSON the default credentials then go to SessionManagerLogon.
    EXPECT_NO_THROW(S->DoCheckPermission(reqJSON, permUnauthorized, &Q.Req, nullptr));
    std::lock_guard G(S->LogonLock);
    // Exactly one entry: the HTML request above was also logged on as guest but not through the
    // session manager.
    ASSERT_EQ(S->Logons.size(), 1u);
    EXPECT_EQ(S->Logons[0], u"guest");
  }
  S->Hook<TKvAppServerOnGetDefaultCredentials>(S->CredentialsHook, [](TKvCustomHTTPServer*, TKvAppServerRequestEntry, PKvHTTPServerRequest,
                                   String& AUser, String& APassword) {
    AUser = u"guest";
    APassword = u"bad";
    return true;
  });
  EXPECT_EQ(Curl(W.PlainBase + "/AppServer/html/protected/page.html").Status, 401);
  {
    TInProcessRequest Q(HttpVerbPOST, "http://h/AppServer/json/Orders/Add");
    // Here SessionManagerLogon throws its own 401, and the caller must see it as an authentication
    // failure.
    EXPECT_THROW(S->DoCheckPermission(reqJSON, permUnauthorized, &Q.Req, nullptr), EKvHTTPAuthenticationFailure);
  }
  S->Hook<TKvAppServerOnGetDefaultCredentials>(S->CredentialsHook, nullptr);
  // OnCheckPermission overrules both ways.
  S->Hook<TKvAppServerOnCheckPermission>(S->CheckHook, [](TKvAppServer*, TKvAppServerRequestEntry, PKvHTTPServerRequest R,
                             TKvAppServerPermission& P) {
    // Turns both results round: the protected page opens without a logon, and the index page,
    // normally free, is forbidden.
    P = R->UrlData.Document == u"page.html" ? permOK : permForbidden;
  });
  A = Curl(W.PlainBase + "/AppServer/html/protected/page.html");
  const TAnswer B = Curl(W.PlainBase + "/AppServer/html/index.html");
  S->Hook<TKvAppServerOnCheckPermission>(S->CheckHook, nullptr);
  EXPECT_EQ(A.Status, 200);
  EXPECT_EQ(A.Body, "protected-page");
  EXPECT_EQ(B.Status, 403);
  // The pipeline's 401 with a session becomes 403; without one it stays 401.
  for (const bool LSession : {false, true}) {
    S->Session = LSession;
    TInProcessRequest Q(HttpVerbGET, "http://h/AppServer/html/x.html");
    TResponsePtr R(New<TKvAppServerResponse>(S, &Q.Req));
    // Plays the part of the pipeline that has already refused the request. The permission passed
    // in is permOK, so the exception can only come from this status.
    R->StatusCode = 401;
    if (LSession) {
      EXPECT_THROW(S->DoCheckPermission(reqHTML, permOK, &Q.Req, R.get()), EKvHTTPForbidden);
      // The status in the response changes along with the exception type. With a session the user
      // is known, and asking for a logon again would not help.
      EXPECT_EQ(R->StatusCode, 403);
    } else {
      EXPECT_THROW(S->DoCheckPermission(reqHTML, permOK, &Q.Req, R.get()), EKvHTTPAuthenticationFailure);
      EXPECT_EQ(R->StatusCode, 401);
    }
    // A 403 from the pipeline stays a refusal for JSON too, with or without a session.
    R->StatusCode = 403;
    EXPECT_THROW(S->DoCheckPermission(reqJSON, permOK, &Q.Req, R.get()), EKvHTTPForbidden);
  }
  // Plain is shared, so the flag goes back to the state the other tests expect.
  S->Session = false;
  // Descriptions need a logon; JSON, REST and SOAP answer on their own; a module's own permission counts.
  for (const TKvAppServerRequestEntry E : {reqDOC, reqWSDL, reqJSON, reqREST, reqSOAP}) {
    // The address is the same for all entries: the entry passed to DoCheckPermission decides, not
    // the URL.
    TInProcessRequest Q(HttpVerbGET, "http://h/AppServer/soap/Orders?wsdl");
    TResponsePtr R(New<TKvAppServerResponse>(S, &Q.Req));
    if (E == reqDOC || E == reqWSDL)
      EXPECT_THROW(S->DoCheckPermission(E, permOK, &Q.Req, R.get()), EKvHTTPAuthenticationFailure) << int(E);
    else
      EXPECT_NO_THROW(S->DoCheckPermission(E, permOK, &Q.Req, R.get())) << int(E);
    // Makes the request look logged on. The two description entries, which failed just before, now
    // pass, and the others still do.
    Q.Req.AuthenticationType = authBasic;
    Q.Req.LogonName = u"alice";
    EXPECT_NO_THROW(S->DoCheckPermission(E, permOK, &Q.Req, R.get())) << int(E);
    EXPECT_THROW(S->DoCheckPermission(E, permForbidden, &Q.Req, nullptr), EKvHTTPForbidden);
    EXPECT_NO_THROW(S->DoCheckPermission(E, permOK, &Q.Req, nullptr));
  }
}

TEST_F(AppServerFiles, AuthenticateVerifiers) {
  auto* S = New<TKvAppServer>(nullptr);
  std::unique_ptr<TKvAppServer, TFreeObj> Own(S);
  S->SetAuthenticationRealm(u"r");
  String LStored;
  // Captures LStored by reference, so each case changes what the store returns without installing
  // a new handler.
  S->SetOnGetStoredPassword([&](TKvCustomHTTPServer*, TKvHTTPAuthentication, const String& AUser, String& AHash,
                                String& ARole, String&, TDateTime&) {
    AHash = LStored;
    ARole = u"role-" + AUser;
    return AUser != u"nobody";
  });
  TSHA1Digest D;
  KvHashString(u"s\u00e9cret", D);
  String LSha;
  // Two upper-case hex digits for each byte. The cases below show that the SHA-1 form is accepted
  // only in this spelling, while the MD5 form is accepted in lower case as well.
  for (const Byte B : D) LSha += IntToHex(Int64(B), 2);
  const String LHa1 = MD5Hash(WideString(u"al:r:s\u00e9cret"));
  // An empty password is accepted only when its own digest is stored. With nothing stored, the
  // empty password is refused.
  const String LHa1Empty = MD5Hash(WideString(u"al:r:"));
  struct {
    String Stored;
    const char16_t* User;
    const char16_t* Password;
    bool Accepted;
  } const CCases[] = {
      {LSha, u"al", u"s\u00e9cret", true},
      {LowerCase(LSha), u"al", u"s\u00e9cret", false},
      {LHa1, u"al", u"s\u00e9cret", true},
      {LowerCase(LHa1), u"al", u"s\u00e9cret", true},
      {LHa1, u"al", u"other", false},
      {LHa1, u"AL", u"s\u00e9cret", false},
      {String(), u"al", u"", false},
      {LHa1Empty, u"al", u"", true},
      {LSha, u"nobody", u"s\u00e9cret", false},
  };
  // "AL" fails against the digest for "al" because the user name is part of the hashed text.
  // "nobody" fails although the stored hash fits the password, because the handler returned false.
  for (const auto& C : CCases) {
    LStored = C.Stored;
    String LRole = u"left over";
    EXPECT_EQ(S->Authenticate(C.User, C.Password, LRole), C.Accepted) << U8(C.Stored) << " " << U8(String(C.User));
    // The role is what the handler gave, even for a refused logon, and never the text left in the
    // variable. Callers must go by the result, not by the role.
    EXPECT_EQ(LRole, u"role-" + String(C.User));
  }
}

TEST_F(AppServerFiles, HostilePaths) {
  const std::string R = "/AppServer/html/";
  // Over the wire: the listener already resolves dot segments and refuses
  // "%2f" and NUL; what it lets through the responder refuses.
  struct TCase {
    // Covers dot segments plain and encoded, backslashes, a zero byte, absolute paths, links,
    // names of 300 characters and bytes that are not valid UTF-8. A status of 400 comes from the
    // listener, 404 from the responder.
    std::string Target;
    int Status;
  } const CCases[] = {
      {R + "%2e%2e/%2e%2e/outside/secret.txt", 404},
      {R + "..%2foutside/secret.txt", 400},
      {R + "..%5c..%5coutside%5csecret.txt", 404},
      {R + "Module/%5c..%5c..%5csecret.txt", 404},
      {R + "a%00b.html", 400},
      {R + "/" + W.Outside.substr(1) + "/secret.txt", 404},
      {R + "Module//index.html", 404},
      {R + "link/secret.txt", 404},
      {R + "linkfile.html", 404},
      {R + std::string(300, 'a') + ".html", 404},
      {R + std::string(300, 'b') + "/" + std::string(300, 'c'), 404},
      {R + "%C3%28.html", 404},
      {R + "%ff%fe/x.html", 404},
      {R + "../../" + W.Outside.substr(1) + "/secret.txt", 404},
  };
  const std::string LLog = W.Dir + "/strace.log";
  const pid_t LPid = fork();
  if (LPid == 0) {
    // The child attaches strace to its parent, the test process in which the server runs, and logs
    // its file opens. If strace cannot be started, _exit ends the child without running the test
    // program's own cleanup.
    execlp("strace", "strace", "-q", "-f", "-e", "trace=openat,open", "-o", LLog.c_str(), "-p",
           std::to_string(getppid()).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Attached when strace has written its first line.
  std::error_code LNoFile;
  for (int I = 0; I < 200 && fs::file_size(LLog, LNoFile) == 0; ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (const TCase& C : CCases) {
    SCOPED_TRACE(C.Target.substr(0, 80));
    const TAnswer A = Curl("--path-as-is '" + W.PlainBase + C.Target + "'");
    EXPECT_EQ(A.Status, C.Status);
    EXPECT_EQ(A.Body.find("SECRET"), std::string::npos);
  }
  // An interrupt makes strace detach and let this process run on. Waiting for its end before
  // reading ensures that the log is complete.
  kill(LPid, SIGINT);
  int LStatus = 0;
  waitpid(LPid, &LStatus, 0);
  const std::string LTrace = ReadFile(LLog);
  // Without this check a strace that never attached would make the two searches below succeed on
  // an empty log.
  EXPECT_NE(LTrace.find("openat"), std::string::npos) << "strace saw nothing";
  // The answers show only what was sent; the log shows that the files outside were not even
  // opened, neither by their real path nor through the links.
  EXPECT_EQ(LTrace.find(W.Outside), std::string::npos);
  EXPECT_EQ(LTrace.find("secret.txt"), std::string::npos);
  // In process, the paths no listener lets through.
  for (const std::string& LPath : {R + "../outside/secret.txt", R + "./index.html", R + "Module/./index.html",
                                   R + "a\\..\\b.html", R + std::string("a\x01.html"), R + "Module//"}) {
    TInProcessRequest Q(HttpVerbGET, "http://127.0.0.1" + LPath);
    // Hands the request to the responder directly, so its own checks are tested and not those of
    // the listener.
    const TResponsePtr P = Dispatch(W.Plain, Q);
    EXPECT_EQ(P->StatusCode, 404) << LPath;
    EXPECT_EQ(P->ResponseType(), rtText) << LPath;
  }
}

// 16 clients on one archive of 200 entries with the cache on: every answer
// whole, every cache file whole, no temporary file left.
TEST_F(AppServerFiles, ManyClientsOneArchive) {
  // Repeats the formula that make.py uses for many.zip, so the two must change together. Entry 2
  // is "002" written 100 + 2 * 37 = 174 times, 522 bytes in all.
  std::map<int, std::string> LExpected;
  for (int I = 0; I < 200; ++I) {
    char N[8];
    snprintf(N, sizeof N, "%03d", I);
    std::string S;
    for (int K = 0; K < 100 + I * 37; ++K) S += N;
    LExpected[I] = Sha1Hex(S);
  }
  const std::string V = W.CacheRoot + "/.V1.2.3.4/Many/";
  // The port is what follows the last colon of the base address, which has no path behind it.
  const uint16_t Port = uint16_t(std::stoi(W.CachedBase.substr(W.CachedBase.rfind(':') + 1)));
  std::atomic<bool> LStop{false};
  std::atomic<int> LAnswers{0}, LBad{0};
  std::mutex LFailLock;
  std::string LFirstFailure;
  auto Client = [&](int ASeed) {
    // The seeds run from 1 to 16, so each client asks for its own repeatable order of entries.
    std::mt19937 G(ASeed);
    while (!LStop) {
      const int I = int(G() % 200);
      char LName[32];
      snprintf(LName, sizeof LName, "f%03d.html", I);
      const int Fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in A{};
      A.sin_family = AF_INET;
      A.sin_port = htons(Port);
      A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // A server that stops answering ends the read after 20 seconds, so the client counts a bad
      // answer and the final join cannot hang.
      timeval T{20, 0};
      setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &T, sizeof T);
      std::string LAnswer;
      if (connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0) {
        // "Connection: close" makes the end of the connection the end of the answer, so the loop
        // reads until recv returns 0 and needs no length.
        const std::string Q = std::string("GET /AppServer/html/Many/") + LName +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL turns writing to a closed connection into an error; the signal would
        // otherwise end the whole test program.
        if (send(Fd, Q.data(), Q.size(), MSG_NOSIGNAL) == ssize_t(Q.size())) {
          char B[65536];
          ssize_t N;
          while ((N = recv(Fd, B, sizeof B, 0)) > 0) LAnswer.append(B, size_t(N));
        }
      }
      close(Fd);
      const size_t E = LAnswer.find("\r\n\r\n");
      // A failed connection or a cut header leaves the body empty, and the check below counts it
      // as bad.
      const std::string LBody = E == std::string::npos ? std::string() : LAnswer.substr(E + 4);
      ++LAnswers;
      if (!LAnswer.starts_with("HTTP/1.1 200") || Sha1Hex(LBody) != LExpected[I]) {
        ++LBad;
        std::lock_guard G2(LFailLock);
        // The first failure is kept for the message, except that a 503 gives way to the next
        // failure. Several clients may fail at once, hence the lock.
        if (LFirstFailure.empty() || LFirstFailure.find(" 503 ") != std::string::npos) LFirstFailure = std::string(LName) + ": " + LAnswer.substr(0, 200);
      }
    }
  };
  std::vector<std::thread> LThreads;
  for (int K = 0; K < 16; ++K) LThreads.emplace_back(Client, K + 1);
  std::this_thread::sleep_for(std::chrono::seconds(20));
  // Each client looks at this only between requests, so the answers under way are still read and
  // checked before the join.
  LStop = true;
  for (std::thread& T : LThreads) T.join();
  EXPECT_GT(LAnswers.load(), 16);
  EXPECT_EQ(LBad.load(), 0) << LFirstFailure;
  int LFiles = 0;
  // Runs after all clients have ended, when no write is under way. A name that does not fit the
  // pattern is therefore a leftover temporary file.
  for (const auto& E : fs::directory_iterator(V)) {
    const std::string N = E.path().filename().string();
    ASSERT_TRUE(N.starts_with("f") && N.ends_with(".html")) << "left behind: " << N;
    // The three characters after the f are the entry's number, so "f007.html" is compared with
    // digest 7.
    EXPECT_EQ(Sha1Hex(ReadFile(E.path().string())), LExpected[std::stoi(N.substr(1, 3))]) << N;
    ++LFiles;
  }
  // Without any file the loop above would have proved nothing.
  EXPECT_GT(LFiles, 0);
}

}  // namespace
