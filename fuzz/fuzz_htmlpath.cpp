// Request paths through the application server's HTML and file responder,
// over a web root on disk (files, an access file, links out of the root)
// and an in-memory archive of the server's own (entries with "/", "\", ".."
// and ".access" in their names). The first byte chooses the cache of
// generated files and a logon; the rest is the path below "/AppServer/html/".
// Only the permission refusals come out; a 200 is a file below the web root
// or a stream; a path with a dot segment, an inner empty segment, "\" or a
// control character answers 404; nothing outside the web root is opened for
// an answer or written.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "uKvAppServer.h"

namespace Korvane {
// Forwards to the server's fields and methods so that the harness can set paths, load resources
// and call the HTML responder directly, without a listening HTTP server.
struct TKvAppServerTestAccess {
  static void SetRoot(TKvAppServer* AServer, const String& ARoot) { AServer->FServiceRootPath = ARoot; }
  static void SetVersion(TKvAppServer* AServer, const String& AVersion) { AServer->FVersion = AVersion; }
  static void LoadResources(TKvAppServer* AServer) { AServer->LoadResources(); }
  static void HTML(TKvAppServer* S, PKvHTTPServerRequest Q, TKvHTTPServerResponse* R) {
    S->HTTPServerHTMLResponse(S, nullptr, Q, nullptr, R);
  }
};
}  // namespace Korvane

using namespace Korvane;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fault() { std::abort(); }

struct TFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

// Bitwise CRC-32 as ZIP uses it. 0u - (C & 1u) is all ones when the low bit is set and zero
// otherwise, so the polynomial is applied without a branch; an empty entry gives 0.
uint32_t Crc32(const std::string& S) {
  uint32_t C = 0xFFFFFFFFu;
  for (const unsigned char B : S) {
    C ^= B;
    for (int K = 0; K < 8; ++K) C = (C >> 1) ^ (0xEDB88320u & (0u - (C & 1u)));
  }
  return ~C;
}

// Low byte first, as ZIP fields need: Put32 of 0x04034b50 writes 50 4B 03 04.
void Put16(std::string& S, uint32_t V) { S += {char(V & 0xFF), char((V >> 8) & 0xFF)}; }
void Put32(std::string& S, uint32_t V) {
  Put16(S, V & 0xFFFF);
  Put16(S, V >> 16);
}

// A ZIP archive of stored entries.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& AEntries) {
  std::string Out, Central;
  for (const auto& [N, C] : AEntries) {
    // Taken before the local header is written, because the central record has to point at the
    // header's start. The first entry sits at 0, the second at 53, after 30 header bytes, 10 of
    // name and 13 of content.
    const uint32_t Offset = uint32_t(Out.size()), Crc = Crc32(C);
    Put32(Out, 0x04034b50);
    Put16(Out, 20), Put16(Out, 0), Put16(Out, 0), Put16(Out, 0), Put16(Out, 0);
    Put32(Out, Crc), Put32(Out, uint32_t(C.size())), Put32(Out, uint32_t(C.size()));
    Put16(Out, uint32_t(N.size())), Put16(Out, 0);
    Out += N + C;
    Put32(Central, 0x02014b50);
    Put16(Central, 20), Put16(Central, 20), Put16(Central, 0), Put16(Central, 0), Put16(Central, 0), Put16(Central, 0);
    Put32(Central, Crc), Put32(Central, uint32_t(C.size())), Put32(Central, uint32_t(C.size()));
    Put16(Central, uint32_t(N.size())), Put16(Central, 0), Put16(Central, 0), Put16(Central, 0), Put16(Central, 0);
    Put32(Central, 0), Put32(Central, Offset);
    Central += N;
  }
  const uint32_t CentralAt = uint32_t(Out.size());
  Out += Central;
  Put32(Out, 0x06054b50);
  Put16(Out, 0), Put16(Out, 0), Put16(Out, uint32_t(AEntries.size())), Put16(Out, uint32_t(AEntries.size()));
  Put32(Out, uint32_t(Central.size())), Put32(Out, CentralAt), Put16(Out, 0);
  return Out;
}

void WriteFile(const std::string& APath, const std::string& AContent) {
  fs::create_directories(fs::path(APath).parent_path());
  std::ofstream(APath, std::ios::binary) << AContent;
}

struct TWorld {
  std::string Dir, Root, CacheRoot, Outside, RootReal, CacheReal;
  TKvAppServer* Plain = nullptr;
  TKvAppServer* Cached = nullptr;

  TKvAppServer* NewServer(const std::string& ARoot, bool ACache) {
    auto* S = New<TKvAppServer>(nullptr);
    S->SetName(u"FuzzHtmlPath");
    TKvAppServerTestAccess::SetRoot(S, u"/AppServer/");
    TKvAppServerTestAccess::SetVersion(S, u"1.0");
    S->SetWebServerRootDir(Utf8ToString(ARoot));
    S->SetCacheGeneratedFiles(ACache);
    // Reports success for whatever name is asked, so bob is a known user as well as Alice.
    S->SetOnGetStoredPassword([](TKvCustomHTTPServer*, TKvHTTPAuthentication, const String&, String& AHash,
                                 String&, String&, TDateTime&) {
      AHash = u"X";
      return true;
    });
    TKvAppServerTestAccess::LoadResources(S);
    return S;
  }

  TWorld() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    char T[] = "/tmp/fuzzhtmlpathXXXXXX";
    Dir = mkdtemp(T);
    Root = Dir + "/www";
    CacheRoot = Dir + "/cache";
    Outside = Dir + "/outside";
    WriteFile(Root + "/index.html", "root");
    WriteFile(Root + "/a/page.html", "page");
    WriteFile(Root + "/a/index.htm", "htm");
    WriteFile(Root + "/p/.access", "[Authentication]\nRequire=list\n[Users]\nalice=\n");
    WriteFile(Root + "/p/page.html", "protected");
    WriteFile(Outside + "/secret.html", "SECRET");
    fs::create_directories(CacheRoot);
    fs::create_symlink(Outside, Root + "/out");
    // The same name is also in the archive with other content, so an answer shows whether it came
    // from the archive or through the link.
    fs::create_symlink(Outside + "/secret.html", Root + "/secret.html");
    const std::string A = Zip({{"index.html", "archive-index"},
                               {"M/app.js", "app"},
                               {"M\\win.css", "win"},
                               {"../up.html", "up"},
                               {"/abs.html", "abs"},
                               {"S/.access", "[Authentication]\nRequire=valid-user\n"},
                               {"S/index.html", "secure"},
                               {"secret.html", "from-archive"},
                               {"default.html.js", "js"}});
    // Registered under the name NewServer gives its servers, and before they are created, so that
    // the archive is present when LoadResources runs.
    KvRegisterResource(TKvResourceModule::rmProgram, u"FuzzHtmlPath", RT_RCDATA, A.data(), A.size());
    Plain = NewServer(Root, false);
    Cached = NewServer(CacheRoot, true);
    RootReal = fs::canonical(Root).string() + "/";
    CacheReal = fs::canonical(CacheRoot).string() + "/";
  }
};

TWorld& World() {
  // Built on the first input and kept for the whole process, so the disk tree and both servers are
  // shared by later inputs.
  static TWorld* W = new TWorld;
  return *W;
}

// Counts files and folders at all depths without following links. Errors end the walk instead of
// throwing, so a missing folder counts as 0.
size_t CountBelow(const std::string& ADir) {
  size_t N = 0;
  std::error_code E;
  for (fs::recursive_directory_iterator It(ADir, fs::directory_options::none, E), End; !E && It != End;
       It.increment(E))
    ++N;
  return N;
}

// Walks the segments after the leading slash. An empty one is allowed just at the end: "/a/"
// passes, "/a//b" is hostile because its second segment is empty.
bool Hostile(const String& APath) {
  size_t LStart = 1;
  while (LStart <= APath.size()) {
    size_t LEnd = APath.find(u'/', LStart);
    const bool LLast = LEnd == String::npos;
    if (LLast) LEnd = APath.size();
    const String S = APath.substr(LStart, LEnd - LStart);
    if ((S.empty() && !LLast) || S == u"." || S == u"..") return true;
    for (const Char C : S)
      if (C < 0x20 || C == 0x7F || C == u'\\') return true;
    LStart = LEnd + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1 || ASize > 4096) return 0;
  TWorld& W = World();
  // Bit 0 picks the cached server, bit 1 adds a logon and bit 2 its name: 3 is bob on the cached
  // server, 7 is Alice there, and 4 is no logon on the plain one.
  const uint8_t LMode = AData[0];
  const bool LCache = LMode & 1;
  TKvAppServer* S = LCache ? W.Cached : W.Plain;
  const std::string& LRoot = LCache ? W.CacheReal : W.RootReal;
  const String LTail = Utf8ToString(std::string(reinterpret_cast<const char*>(AData + 1), ASize - 1));
  const String LPath = u"/AppServer/html/" + LTail;
  TKvHTTPServerRequest Q;
  try {
    Q.UrlData = KvDecodeURL(u"http://h" + LPath);
  } catch (const Exception&) {
    return 0;
  }
  Q.HttpVerb = HttpVerbGET;
  if (LMode & 2) {
    Q.AuthenticationType = authBasic;
    Q.LogonName = LMode & 4 ? u"Alice" : u"bob";
  }
  const size_t LOutsideBefore = CountBelow(W.Outside);
  std::unique_ptr<TKvHTTPServerResponse, TFree> R(New<TKvAppServerResponse>(S, &Q));
  // Cleared before and after the call so that the current resource of one input does not carry
  // over to the next.
  KvSetCurrentResource(nullptr, String());
  bool LRefused = false;
  try {
    TKvAppServerTestAccess::HTML(S, &Q, R.get());
  } catch (const EKvHTTPAuthenticationFailure&) {
    LRefused = true;
  } catch (const EKvHTTPForbidden&) {
    LRefused = true;
  }
  KvSetCurrentResource(nullptr, String());
  // Checked for refused requests too: a refusal may not leave a new file outside the root either.
  if (CountBelow(W.Outside) != LOutsideBefore) Fault();
  if (!LRefused) {
    if (Hostile(Q.UrlData.FilePath) && R->StatusCode != 404) Fault();
    if (R->StatusCode == 200) {
      if (R->ResponseType() == rtFile) {
        const std::string F = R->ResponseFileName().Bytes();
        std::error_code E;
        // canonical follows links, so a file reached through "out" resolves into the outside
        // folder and fails the prefix test.
        const fs::path LReal = fs::canonical(F, E);
        // A file answer names an existing file below the web root.
        if (E || !LReal.string().starts_with(LRoot)) Fault();
        std::ifstream In(LReal, std::ios::binary);
        const std::string C((std::istreambuf_iterator<char>(In)), {});
        if (C == "SECRET") Fault();
      } else if (R->ResponseType() == rtStream) {
        if (!R->ResponseStream()) Fault();
      } else if (R->ResponseType() != rtText) {
        Fault();
      }
    }
  }
  // The cache stays small.
  if (LCache && CountBelow(W.CacheRoot) > 2000) {
    std::error_code E;
    // Generated files are under a folder named after the version set in NewServer, 1.0; its
    // contents go, the folder stays.
    for (const auto& X : fs::directory_iterator(W.CacheReal + ".V1.0", E)) fs::remove_all(X.path(), E);
  }
  return 0;
}
