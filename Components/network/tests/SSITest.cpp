// Server-side includes as curl sees them, from real files and from a server
// whose files live in memory.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "KvTestNet.h"
#include "uKvClasses_StringStream.h"
#include "uKvHTTPServer.h"

using namespace Korvane;

namespace {

using KvTestNet::FreePort;

// AArgs goes into a shell command line unquoted, so characters the shell treats specially must be
// quoted by the caller. With -i the head stays in front of the body, which BodyOf and HeaderOf
// rely on to split the answer. A failed transfer shows only as an empty or short result, because
// stderr and the exit status are dropped.
std::string Curl(const std::string& AArgs) {
  FILE* P = popen(("curl -s -i --noproxy '*' -m 5 " + AArgs + " 2>/dev/null").c_str(), "r");
  std::string R;
  char B[65536];
  size_t N;
  while ((N = fread(B, 1, sizeof B, P)) > 0) R.append(B, N);
  pclose(P);
  return R;
}

// An answer without a blank line, such as that of a failed transfer, gives an empty body.
std::string BodyOf(const std::string& A) {
  const size_t E = A.find("\r\n\r\n");
  return E == std::string::npos ? std::string() : A.substr(E + 4);
}

// The name matches only at the start of a line and in the case given. The cut keeps the CRLF of
// the last header, so that its value also has an end to find.
std::string HeaderOf(const std::string& A, const std::string& AName) {
  const std::string Head = A.substr(0, A.find("\r\n\r\n") + 2);
  const size_t P = Head.find("\r\n" + AName + ": ");
  if (P == std::string::npos) return "<none>";
  // Skips the leading CRLF, the name and ": ". For Content-Type that is 4 + 12 = 16 characters
  // from P.
  const size_t S = P + 4 + AName.size();
  return Head.substr(S, Head.find("\r\n", S) - S);
}

// Files from a table; a name not in it is "not found".
class TMemoryServer : public TKvHTTPServer {
 public:
  using TKvHTTPServer::TKvHTTPServer;
  // Keyed by the full path in UTF-8, exactly as path and file name join; "." and ".." are not
  // resolved here.
  std::map<std::string, std::string> Files;
  TStream* CreateFileStream(const String& APath, const String& AFileName) override {
    auto It = Files.find(StringToUtf8(APath + AFileName));
    // The exception type matters: the tests expect a missing include to become a line of text in a
    // page with status 200, while another open failure makes a 500.
    if (It == Files.end()) throw EFileNotFoundException(u"not found: " + APath + AFileName);
    TKvStringStream* S = TKvStringStream::Create(65001, 4096);
    S->WriteBuffer(It->second.data(), Int64(It->second.size()));
    // Writing leaves the position at the end, so it goes back for the reader to start at the first
    // byte.
    S->SetPosition(0);
    return S;
  }
};

// Copies of what the response held, so that they outlive it.
struct TExpanded {
  Integer Status;
  std::string ContentType, Body;
};

std::string StreamText(TStream* S) {
  std::string R(size_t(S->Size()), '\0');
  S->SetPosition(0);
  if (!R.empty()) S->ReadBuffer(R.data(), Int64(R.size()));
  return R;
}

// Each test gets a new server with an empty file table. Expand calls ParseSSI directly, so no port
// is opened.
class SSI : public ::testing::Test {
 protected:
  void SetUp() override { FServer = New<TMemoryServer>(nullptr); }
  void TearDown() override { FServer->Free(); }
  TExpanded Expand(const std::string& APage, const char* AType = "text/shtml") {
    TKvHTTPServerResponse* R = New<TKvHTTPServerResponse>(FServer, nullptr);
    R->ContentType = AType;
    R->SetResponseFileName(AnsiString(APage));
    FServer->ParseSSI(R);
    // The body may be left in a stream or as text, so either is accepted. It has to be copied
    // before the response is freed.
    TExpanded E{R->StatusCode, R->ContentType.Bytes(),
                R->ResponseType() == rtStream ? StreamText(R->ResponseStream()) : R->ResponseText().Bytes()};
    R->Free();
    return E;
  }
  TMemoryServer* FServer = nullptr;
};

}  // namespace

TEST_F(SSI, IncludesWholeFilesAndMarkedSections) {
  FServer->Files["/site/footer.htm"] = "<p>f\xc3\xa9\xf0\x9f\x98\x80</p>";
  // The b marker stands twice, to show that a section ends at the first one after its start.
  // Sections include their markers. A start that is not found gives nothing, and an end that is
  // not found runs to the end of the file.
  FServer->Files["/site/parts.htm"] = "head<!-- a -->A part<!-- b -->tail<!-- b -->";
  // The line end right after a directive goes with it: "-->\r\ny" leaves just "y". A directive
  // that is never closed stays in the page as plain text.
  const struct {
    std::string Page, Expected;
  } Cases[] = {
      {"x\n<!--#include file=\"footer.htm\" -->\r\ny", "x\n<p>f\xc3\xa9\xf0\x9f\x98\x80</p>y"},
      {"[<!--#include file=\"parts.htm\" start=\"a\" end=\"b\" -->]", "[<!-- a -->A part<!-- b -->]"},
      {"[<!--#include file=\"parts.htm\" start=\"<!-- a -->\" end=\"b\" -->]", "[<!-- a -->A part<!-- b -->]"},
      {"[<!--#include file=\"parts.htm\" start=\"zz\" end=\"b\" -->]", "[]"},
      {"[<!--#include file=\"parts.htm\" start=\"a\" end=\"zz\" -->]", "[<!-- a -->A part<!-- b -->tail<!-- b -->]"},
      {"[<!--#include file=\"parts.htm\" start=\"a\" -->]", "[<!-- a -->A part<!-- b -->tail<!-- b -->]"},
      {"[<!--#include file=\"parts.htm\" end=\"b\" -->]", "[head<!-- a -->A part<!-- b -->]"},
      {"[<!--#echo var=\"x\" -->]", "[]"},
      {"[<!--#include file=\"gone.htm\" -->]", "[File gone.htm not found!]"},
      {"a < b <!-- plain --> <!--# <", "a < b <!-- plain --> <!--# <"},
      {"kept<!--#include file=\"footer.htm\"", "kept<!--#include file=\"footer.htm\""},
      {"no directives \xe2\x82\xac", "no directives \xe2\x82\xac"},
      {"", ""},
      {"<", "<"},
  };
  for (auto& C : Cases) {
    FServer->Files["/site/page.htm"] = C.Page;
    const TExpanded E = Expand("/site/page.htm");
    EXPECT_EQ(E.Status, 200) << C.Page;
    EXPECT_EQ(E.Body, C.Expected) << C.Page;
    // The type changes even for pages without a directive.
    EXPECT_EQ(E.ContentType, "text/html") << C.Page;
  }
  FServer->Files["/site/empty.htm"] = "";
  FServer->Files["/site/page.htm"] = "[<!--#include file=\"empty.htm\" -->]";
  EXPECT_EQ(Expand("/site/page.htm").Body, "[]");
  // Only the subtype is replaced, whatever its case; "TEXT" stays as the handler wrote it.
  EXPECT_EQ(Expand("/site/page.htm", "TEXT/Shtml").ContentType, "TEXT/html");
}

TEST_F(SSI, OnlyFilesBelowThePagesFolderAreIncluded) {
  // These lie where an absolute name, or a resolved "../", would lead from /site/pages, so a
  // wrongly included file would show up as SECRET in the body.
  FServer->Files["/site/secret.htm"] = "SECRET";
  FServer->Files["/secret.htm"] = "SECRET";
  FServer->Files["/site/pages/ok.htm"] = "ok";
  FServer->Files["/site/pages/sub/ok.htm"] = "sub";
  // The name begins with two dots but is no step upwards, so it must still be included.
  FServer->Files["/site/pages/..dots.htm"] = "dots";
  // "./sub/../ok.htm" would resolve to a file inside the folder and is still expected as not
  // found. An empty name leaves two spaces in the message.
  const struct {
    std::string File, Expected;
  } Cases[] = {
      {"ok.htm", "ok"},
      {"sub/ok.htm", "sub"},
      {"./sub/../ok.htm", "File ./sub/../ok.htm not found!"},
      {"..dots.htm", "dots"},
      {"../secret.htm", "File ../secret.htm not found!"},
      {"sub/../../secret.htm", "File sub/../../secret.htm not found!"},
      {"..\\secret.htm", "File ..\\secret.htm not found!"},
      {"/site/secret.htm", "File /site/secret.htm not found!"},
      {"\\site\\secret.htm", "File \\site\\secret.htm not found!"},
      {"C:/secret.htm", "File C:/secret.htm not found!"},
      {"..", "File .. not found!"},
      {"", "File  not found!"},
  };
  for (auto& C : Cases) {
    FServer->Files["/site/pages/page.htm"] = "[<!--#include file=\"" + C.File + "\" -->]";
    const TExpanded E = Expand("/site/pages/page.htm");
    EXPECT_EQ(E.Status, 200) << C.File;
    EXPECT_EQ(E.Body, "[" + C.Expected + "]") << C.File;
  }
}

TEST_F(SSI, AnOpenFailureOtherThanNotFoundIsA500) {
  TKvHTTPServer* Plain = New<TKvHTTPServer>(nullptr);
  TKvHTTPServerResponse* R = New<TKvHTTPServerResponse>(Plain, nullptr);
  // The page itself cannot be opened here, not an include, and the plain server goes to the real
  // file system.
  R->SetResponseFileName(AnsiString("/nonexistent-dir-kv/page.htm"));
  Plain->ParseSSI(R);
  EXPECT_EQ(R->StatusCode, 500);
  EXPECT_NE(R->ResponseText().Bytes().find("EFOpenError"), std::string::npos) << R->ResponseText().Bytes();
  R->Free();
  Plain->Free();
}

// Through curl: a page of a served folder cannot include a file beside the
// folder, and no answer shows where the server keeps its files.
TEST(SSIFiles, IncludesStayInTheServedFolderAndAnswersNameThemAsWritten) {
  // The port also names the folder, which keeps tests running side by side apart.
  const uint16_t Port = FreePort();
  const std::filesystem::path Root = std::filesystem::temp_directory_path() / ("kv-ssi-root-" + std::to_string(Port));
  const std::filesystem::path Served = Root / "www";
  std::filesystem::create_directories(Served);
  std::ofstream(Root / "secret.txt") << "SECRET";
  std::ofstream(Served / "part.htm") << "part";
  // The file exists under this name and under "../secret.txt". A failed open would give the 500 of
  // gone.shtml, so the "not found!" text shows that the name was refused.
  const std::string Abs = (Root / "secret.txt").string();
  std::ofstream(Served / "up.shtml") << "[<!--#include file=\"../secret.txt\" -->]";
  std::ofstream(Served / "abs.shtml") << "[<!--#include file=\"" + Abs + "\" -->]";
  std::ofstream(Served / "ok.shtml") << "[<!--#include file=\"part.htm\" -->]";
  std::ofstream(Served / "gone.shtml") << "[<!--#include file=\"gone.htm\" -->]";
  TKvHTTPServer* S = New<TKvHTTPServer>(nullptr);
  S->Bindings()->Clear();
  S->Bindings()->Add(u"http://localhost:" + IntToStr(Port) + u"/");
  // The handler sets just the type and the file name; the server expands the page afterwards. It
  // holds Served by reference, so Served must outlive the server.
  S->SetOnResponse([&](TKvCustomHTTPServer*, PKvHTTPServerRequest R, TKvHTTPServerResponse* Resp) {
    Resp->ContentType = "text/shtml";
    Resp->SetResponseFileName(AnsiString((Served / StringToUtf8(R->UrlData.Document)).string()));
  });
  S->SetActive(true);
  const std::string Base = "http://localhost:" + std::to_string(Port) + "/";
  EXPECT_EQ(BodyOf(Curl(Base + "ok.shtml")), "[part]");
  EXPECT_EQ(BodyOf(Curl(Base + "up.shtml")), "[File ../secret.txt not found!]");
  EXPECT_EQ(BodyOf(Curl(Base + "abs.shtml")), "[File " + Abs + " not found!]");
  // The plain server cannot open a missing include: the error page names it as written.
  const std::string Gone = Curl(Base + "gone.shtml");
  EXPECT_EQ(Gone.substr(0, 12), "HTTP/1.1 500");
  EXPECT_NE(BodyOf(Gone).find("gone.htm"), std::string::npos) << Gone;
  EXPECT_EQ(BodyOf(Gone).find(Served.string()), std::string::npos) << Gone;
  S->Free();
  // With an error code the clean-up does not throw if something cannot be removed.
  std::error_code Ec;
  std::filesystem::remove_all(Root, Ec);
}

TEST(SSIFiles, CachedPagesAreWrittenBackWhileReadersSeeOneWholePage) {
  const uint16_t Port = FreePort();
  const std::filesystem::path Dir = std::filesystem::temp_directory_path() / ("kv-ssi-" + std::to_string(Port));
  std::filesystem::create_directories(Dir);
  // Large enough that a page written in place could be caught half done: the expanded page has 6 +
  // 200000 + 7 = 200013 bytes.
  const std::string Footer(200000, 'f');
  std::ofstream(Dir / "footer.htm") << Footer;
  const std::string Page = "<html><!--#include file=\"footer.htm\" --></html>";
  std::ofstream(Dir / "page.shtml") << Page;
  const std::string Expanded = "<html>" + Footer + "</html>";
  TKvHTTPServer* S = New<TKvHTTPServer>(nullptr);
  S->Bindings()->Clear();
  S->Bindings()->Add(u"http://localhost:" + IntToStr(Port) + u"/");
  S->SetOnResponse([&](TKvCustomHTTPServer*, PKvHTTPServerRequest R, TKvHTTPServerResponse* Resp) {
    Resp->ContentType = "text/shtml";
    // Only "?cache" requests carry this header, and only after those is page.shtml expected to
    // hold the expanded page.
    if (R->UrlData.QueryString == u"cache") Resp->AddUnknownHeader("Fendo-Cached", "1");
    Resp->SetResponseFileName(AnsiString((Dir / "page.shtml").string()));
  });
  S->SetActive(true);
  const std::string Base = "http://localhost:" + std::to_string(Port) + "/page.shtml";
  std::string A = Curl(Base);
  EXPECT_EQ(HeaderOf(A, "Content-Type"), "text/html");
  EXPECT_EQ(BodyOf(A), Expanded);
  // Not cached: the file stays as it was.
  std::ifstream In1(Dir / "page.shtml");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In1), {}), Page);
  std::atomic<bool> Stop{false};
  std::atomic<int> Bad{0}, Reads{0};
  std::thread Reader([&] {
    while (!Stop) {
      std::ifstream F(Dir / "page.shtml");
      const std::string T((std::istreambuf_iterator<char>(F)), {});
      // A file that is missing or empty at that moment also counts as bad, since the text read is
      // then empty.
      if (T != Page && T != Expanded) ++Bad;
      ++Reads;
    }
  });
  for (int I = 0; I < 5; ++I) {
    // Put the unexpanded page back the same way, so the reader sees whole files only.
    std::ofstream(Dir / "reset.tmp") << Page;
    // A rename within one folder swaps the page in one step. It also takes reset.tmp away, so the
    // count at the end finds only footer.htm and page.shtml.
    std::filesystem::rename(Dir / "reset.tmp", Dir / "page.shtml");
    EXPECT_EQ(BodyOf(Curl(Base + "?cache")), Expanded);
  }
  // The reader loops until this is set, so it must come before the join.
  Stop = true;
  Reader.join();
  EXPECT_EQ(Bad, 0);
  // Without a single read, zero bad ones would prove nothing.
  EXPECT_GT(Reads, 0);
  // Opened anew after the last round, as In1 may still refer to the file replaced since.
  std::ifstream In2(Dir / "page.shtml");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In2), {}), Expanded);
  S->Free();
  // No temporary file is left beside the page.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir), std::filesystem::directory_iterator()), 2);
  std::error_code Ec;
  std::filesystem::remove_all(Dir, Ec);
}
