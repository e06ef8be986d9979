// The application server's dispatcher as curl sees it: preflight and the
// cross-origin headers, the protocol of each path, the Accept rule and the
// policy documents (read back by Python's xml).
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KvAppServerTestTools.h"
#include "KvTestNet.h"

using namespace Korvane;
using namespace KvAppServerTest;

namespace {

struct TAnswer {
  int Status = 0;
  std::string Reason;
  std::string Head, Body;
  std::string Header(const std::string& AName) const {
    const std::string H = "\r\n" + Head;
    std::string LLower = AName;
    for (char& C : LLower) C = char(tolower(C));
    std::string LHead = H;
    for (char& C : LHead) C = char(tolower(C));
    const size_t P = LHead.find("\r\n" + LLower + ": ");
    if (P == std::string::npos) return "<none>";
    const size_t S = P + 4 + AName.size();
    return H.substr(S, H.find("\r\n", S) - S);
  }
};

TAnswer Curl(const std::string& AArgs) {
  const std::string Out = RunCommand("curl -s -i --noproxy '*' -m 10 " + AArgs + " 2>/dev/null");
  TAnswer A;
  const size_t E = Out.find("\r\n\r\n");
  A.Head = Out.substr(0, E == std::string::npos ? Out.size() : E + 2);
  if (E != std::string::npos) A.Body = Out.substr(E + 4);
  const size_t Sp = A.Head.find(' ');
  if (Sp != std::string::npos) {
    A.Status = atoi(A.Head.c_str() + Sp + 1);
    const size_t Sp2 = A.Head.find(' ', Sp + 1);
    const size_t Eol = A.Head.find("\r\n");
    if (Sp2 != std::string::npos && Sp2 < Eol) A.Reason = A.Head.substr(Sp2 + 1, Eol - Sp2 - 1);
  }
  return A;
}

constexpr char CAllMethods[] = "POST, GET, PUT, DELETE, PATCH, OPTIONS";
constexpr char CJSONType[] = "application/json; charset=utf-8";

class AppServerDispatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Port = KvTestNet::FreePort();
    Server = New<TKvAppServer>(nullptr);
    Server->SetName(u"AppSrvDispatch" + IntToStr(Port));
    Server->Bindings()->Clear();
    // The second binding reaches the dispatcher with paths outside the root.
    Server->Bindings()->Add(u"http://127.0.0.1:" + IntToStr(Port) + u"/AppServer/");
    Server->Bindings()->Add(u"http://127.0.0.1:" + IntToStr(Port) + u"/Other/");
    Server->AllowedOrigins()->Add(u"https://Good.Example");
    Server->SetActive(true);
    Base = "http://127.0.0.1:" + std::to_string(Port);
  }
  static void TearDownTestSuite() {
    Server->Free();
    Server = nullptr;
  }
  static void ExpectEveryAnswerHeaders(const TAnswer& A, const std::string& AWhat) {
    EXPECT_EQ(A.Header("X-UA-Compatible"), "IE=edge") << AWhat;
    EXPECT_EQ(A.Header("Cache-Control"), "no-cache, no-store") << AWhat;
    EXPECT_EQ(A.Header("Access-Control-Allow-Headers"),
              "Authorization, Origin, x-csrftoken, x-requested-with, Content-Type, Accept")
        << AWhat;
    EXPECT_EQ(A.Header("Access-Control-Allow-Credentials"), "true") << AWhat;
  }
  static inline uint16_t Port = 0;
  static inline TKvAppServer* Server = nullptr;
  static inline std::string Base;
};

TEST_F(AppServerDispatch, ServiceRootComesFromTheFirstBinding) {
  EXPECT_EQ(Server->ServiceRootPath(), u"/AppServer/");
  EXPECT_EQ(U8(Server->ServiceBinding()), "http://127.0.0.1:" + std::to_string(Port) + "/AppServer/");
}

TEST_F(AppServerDispatch, PreflightOnAnyPathAndTheAllowedOrigin) {
  struct TCase {
    const char* Path;
    const char* Origin;  // nullptr: no Origin header
    const char* Allowed;
  } Cases[] = {
      {"/AppServer/json/M/X", nullptr, "*"},
      {"/AppServer/", "https://good.example", "https://good.example"},  // listed in another case: echoed
      {"/AppServer/nothing/here.txt", "https://GOOD.EXAMPLE", "https://GOOD.EXAMPLE"},
      {"/Other/x", "https://evil.example", "<none>"},
      {"/AppServer/crossdomain.xml", "https://good.example.evil", "<none>"},
  };
  for (const TCase& C : Cases) {
    const std::string What = std::string(C.Path) + " " + (C.Origin ? C.Origin : "-");
    const TAnswer A = Curl("-X OPTIONS " + (C.Origin ? "-H 'Origin: " + std::string(C.Origin) + "' " : std::string()) +
                           "'" + Base + C.Path + "'");
    EXPECT_EQ(A.Status, 200) << What;
    EXPECT_EQ(A.Body, "") << What;
    EXPECT_EQ(A.Header("Access-Control-Max-Age"), "1000") << What;
    EXPECT_EQ(A.Header("Access-Control-Allow-Methods"), "POST, GET, PUT, DELETE, PATCH, OPTIONS, HEAD") << What;
    EXPECT_EQ(A.Header("Access-Control-Allow-Origin"), C.Allowed) << What;
    ExpectEveryAnswerHeaders(A, What);
  }
  // The same origin rule on an ordinary call.
  EXPECT_EQ(Curl("'" + Base + "/AppServer/json/M/X'").Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(Curl("-H 'Origin: https://good.EXAMPLE' '" + Base + "/AppServer/json/M/X'")
                .Header("Access-Control-Allow-Origin"),
            "https://good.EXAMPLE");
  EXPECT_EQ(Curl("-H 'Origin: https://evil.example' '" + Base + "/AppServer/json/M/X'")
                .Header("Access-Control-Allow-Origin"),
            "<none>");
}

// The protocol of each path, seen by the methods header and the content type
// the dispatcher sets; no module is registered under these names.
TEST_F(AppServerDispatch, PathTable) {
  struct TCase {
    const char* Args;  // curl's verb options and path
    int Status;
    const char* Methods;
    const char* Type;
    const char* Body;  // the whole body, or (starting with "~") a part of it
  } Cases[] = {
      {"/AppServer/json/M/X", 404, "GET, POST, OPTIONS", CJSONType,
       R"({"className":"EKvHTTPNotFound","errorCode":"404","errorMessage":"The requested module \"M\" does not exist or is not loaded!"})"},
      {"/AppServer/ajax/M/X", 404, "GET, POST, OPTIONS", CJSONType, "~module \\\"M\\\" does not exist"},
      {"/AppServer/jsonx/M/X?success=cb", 404, "GET, OPTIONS", "application/javascript",
       R"(cbError({"className":"EKvHTTPNotFound","errorCode":"404","errorMessage":"The requested module \"M\" does not exist or is not loaded!"}))"},
      {"/AppServer/js/M/X", 500, "GET, OPTIONS", "application/javascript", "~onError({"},
      // The verb is refused before the content type is set: the HTML reply.
      {"-I /AppServer/jsonx/M/X", 400, "GET, OPTIONS", "text/html", ""},
      {"-d '' /AppServer/js/M/X", 400, "GET, OPTIONS", "text/html",
       "<html><body><h2>Error: HTTPException</h2><div>Only HTTP GET is supported for JSONP calls</div></body></html>"},
      // No such file below the default web root.
      {"/AppServer/html/index.html", 404, "GET, OPTIONS, HEAD", "text/html", ""},
      {"/AppServer/rest/M/X", 404, CAllMethods, CJSONType, "~\"errorCode\":\"404\""},
      {"-d '' /AppServer/soap/M", 404, "GET, POST, OPTIONS", "text/xml",
       "~<faultstring>The requested module \"M\" does not exist or is not loaded!</faultstring>"},
      {"/AppServer/doc/M", 400, "<none>", "text/html",
       "<html><body><h2>Error: HTTPException</h2><div>The specified protocol &quot;doc&quot; is not valid!</div>"
       "</body></html>"},
      {"/AppServer/sx/M", 400, "<none>", "text/html", "~The specified protocol &quot;sx&quot; is not valid!"},
      {"/AppServer/Json/M/X", 400, "<none>", "text/html", "~The specified protocol &quot;Json&quot; is not valid!"},
      {"/AppServer/crossdomain.xml", 400, "<none>", "text/html",
       "~<div>The specified request url does not contain a valid protocol!</div>"},
      {"/AppServer/any/crossdomain.xml", 500, "GET, OPTIONS", "application/javascript", "~onError({"},
      {"/Other/json/M/X", 400, "<none>", "text/html", "~<div>The request cannot be fulfilled due to bad syntax!</div>"},
  };
  for (const TCase& C : Cases) {
    std::string Args = C.Args;
    const size_t Slash = Args.find('/');
    Args = "-H 'Accept:' " + Args.substr(0, Slash) + "'" + Base + Args.substr(Slash) + "'";
    const TAnswer A = Curl(Args);
    EXPECT_EQ(A.Status, C.Status) << C.Args << "\n"
                                  << A.Head;
    EXPECT_EQ(A.Header("Access-Control-Allow-Methods"), C.Methods) << C.Args;
    EXPECT_EQ(A.Header("Content-Type"), C.Type) << C.Args;
    const std::string Want = C.Body;
    if (Want.starts_with("~"))
      EXPECT_NE(A.Body.find(Want.substr(1)), std::string::npos) << C.Args << "\n"
                                                                << A.Body;
    else
      EXPECT_EQ(A.Body, Want) << C.Args;
    ExpectEveryAnswerHeaders(A, C.Args);
  }
  // The status text is the message, HTTP-encoded.
  EXPECT_EQ(Curl("-d '' '" + Base + "/AppServer/js/M/X'").Reason, "Only+HTTP+GET+is+supported+for+JSONP+calls");
  EXPECT_EQ(Curl("'" + Base + "/AppServer/doc/M'").Reason, "The+specified+protocol+%22doc%22+is+not+valid%21");
}

TEST_F(AppServerDispatch, PolicyDocumentsByteForByte) {
  const std::string ClientAccess =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>  <access-policy>    <cross-domain-access>      <policy>        "
      "<allow-from http-request-headers=\"*\">          <domain uri=\"*\" />        </allow-from>        <grant-to>  "
      "        <resource path=\"/\" include-subpaths=\"true\"/>        </grant-to>      </policy>    "
      "</cross-domain-access>  </access-policy>";
  const std::string CrossDomain =
      "<?xml version=\"1.0\"?><!DOCTYPE cross-domain-policy SYSTEM "
      "\"http://www.adobe.com/xml/dtds/cross-domain-policy.dtd\"><cross-domain-policy>  "
      "<allow-http-request-headers-from domain=\"*\" headers=\"SOAPAction,Content-Type\"/></cross-domain-policy>";
  struct TCase {
    const char* Path;
    const std::string* Body;
    const char* Root;
  } Cases[] = {
      {"/AppServer/policy/crossdomain.xml", &CrossDomain, "cross-domain-policy"},
      {"/AppServer/policy/CrossDomain.XML", &CrossDomain, "cross-domain-policy"},
      {"/AppServer/x/clientaccesspolicy.xml", &ClientAccess, "access-policy"},
      {"/AppServer/doc/a/b/ClientAccessPolicy.xml", &ClientAccess, "access-policy"},
      {"/AppServer/sx/crossdomain.xml", &CrossDomain, "cross-domain-policy"},
  };
  for (const TCase& C : Cases) {
    const TAnswer A = Curl("'" + Base + C.Path + "'");
    EXPECT_EQ(A.Status, 200) << C.Path;
    EXPECT_EQ(A.Header("Content-Type"), "text/xml") << C.Path;
    EXPECT_EQ(A.Header("Access-Control-Allow-Methods"), CAllMethods) << C.Path;
    EXPECT_EQ(A.Body, *C.Body) << C.Path;
    EXPECT_EQ(PythonXml(A.Body), "ok " + std::string(C.Root) + "\n") << C.Path;
    ExpectEveryAnswerHeaders(A, C.Path);
  }
}

TEST_F(AppServerDispatch, AcceptRule) {
  struct TCase {
    const char* Accept;  // nullptr: none sent
    const char* Type;
  } Cases[] = {
      {nullptr, CJSONType},
      {"application/json", CJSONType},
      {"TEXT/HTML", CJSONType},
      {"text/html,application/xhtml+xml", CJSONType},
      {"text/plain", "text/plain"},
      {"application/json, text/plain", "application/json, text/plain"},
  };
  for (const char* Path : {"/AppServer/json/M/X", "/AppServer/rest/M"})
    for (const TCase& C : Cases) {
      const std::string What = std::string(Path) + " " + (C.Accept ? C.Accept : "-");
      // curl sends "Accept: */*" unless told otherwise; "Accept:" sends none.
      const TAnswer A =
          Curl("-H 'Accept:" + (C.Accept ? " " + std::string(C.Accept) : std::string()) + "' '" + Base + Path + "'");
      EXPECT_EQ(A.Header("Content-Type"), C.Type) << What;
      // The error reply of a type it has no form for is the message alone.
      if (std::string(C.Type) == "text/plain") {
        EXPECT_FALSE(A.Body.empty()) << What;
        EXPECT_NE(A.Body[0], '{') << What;
      }
    }
}

// The executable's folder as the application's root and "/var/www" as the
// web root, both with "/" between folders.
TEST(AppServerPaths, ExecutableFolderAndWebRoot) {
  const std::unique_ptr<TKvAppServer, TFreeObj> S(New<TKvAppServer>(nullptr));
  const std::string App = U8(S->AppRootDir());
  ASSERT_TRUE(App.starts_with("/") && App.ends_with("/")) << App;
  EXPECT_EQ(App.find('\\'), std::string::npos) << App;
  // The folder holds the file this process was started from.
  const std::filesystem::path Started = program_invocation_name;
  std::error_code E;
  EXPECT_TRUE(std::filesystem::equivalent(App + Started.filename().string(), Started, E))
      << App << " " << Started << " " << E.message();
  EXPECT_EQ(S->WebServerRootDir(), u"/var/www");
  for (const char16_t* Root : {u"/srv/site", u"/srv/site/", u"/srv/site/.V1.2.3/"}) {
    S->SetWebServerRootDir(Root);
    EXPECT_EQ(S->WebServerRootDir(), u"/srv/site/") << U8(String(Root));
  }
}

}  // namespace
