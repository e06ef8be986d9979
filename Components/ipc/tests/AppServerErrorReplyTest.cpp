// Error replies of the application server: status, status text and body for
// each content type and protocol, callback names of JSONP, OnException, and
// the exceptions that pass to the HTTP server's pipeline.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>

#include "KvAppServerTestTools.h"
#include "KvTestNet.h"

using namespace Korvane;
using namespace KvAppServerTest;

namespace {

KV_DECLARE_EXCEPTION(EFoo, Exception, u"AppServerErrorReplyTest")

// Every responder raises what the test says.
// Set by the test's thread while workers call it: the requests come through
// curl, so nothing else orders the two.
class TRaiseHook {
 public:
  template <class F>
  TRaiseHook& operator=(F ACall) {
    std::lock_guard<std::mutex> L(FLock);
    FCall = std::move(ACall);
    return *this;
  }
  void operator()() {
    std::function<void()> LCall;
    {
      std::lock_guard<std::mutex> L(FLock);
      LCall = FCall;
    }
    LCall();
  }

 private:
  std::mutex FLock;
  std::function<void()> FCall = [] {};
};

class TRaisingServer : public TKvAppServer {
 public:
  using TKvAppServer::TKvAppServer;
  TRaiseHook Raise;

 protected:
  void HTTPServerHTMLResponse(TKvCustomHTTPServer*, IKvAppServerSession*, PKvHTTPServerRequest,
                              TKvAppServerQueryParams*, TKvHTTPServerResponse*) override {
    Raise();
  }
  void HTTPServerJSONResponse(TKvCustomHTTPServer*, IKvAppServerSession*, PKvHTTPServerRequest,
                              TKvAppServerQueryParams*, TKvHTTPServerResponse*) override {
    Raise();
  }
  void HTTPServerRESTResponse(TKvCustomHTTPServer*, IKvAppServerSession*, PKvHTTPServerRequest,
                              TKvAppServerQueryParams*, TKvHTTPServerResponse*) override {
    Raise();
  }
  void HTTPServerSOAPResponse(TKvCustomHTTPServer*, IKvAppServerSession*, PKvHTTPServerRequest,
                              TKvAppServerQueryParams*, TKvHTTPServerResponse*) override {
    Raise();
  }
};

class AppServerErrorReply : public ::testing::Test {
 protected:
  void SetUp() override {
    Server = New<TRaisingServer>(nullptr);
    Server->SetName(u"AppSrvErrors");
    TKvAppServerTestAccess::SetRoot(Server, u"/AppServer/");
  }
  void TearDown() override { Server->Free(); }
  TRaisingServer* Server = nullptr;
};

const char* const CSoapOpen = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">";

TEST_F(AppServerErrorReply, BodyForms) {
  struct TCase {
    const char* What;
    const char* Url;
    const char* Accept;
    std::function<void()> Raise;
    int Status;
    const char* Reason;
    const char* Type;
    std::string Body;
  } Cases[] = {
      {"JSON, own error code", "/AppServer/json/M/X", "", [] { throw EKvAppServerHTTPException(u"E42", u"Taken \"x\"", 409); },
       409, "Taken+%22x%22", "application/json; charset=utf-8",
       R"({"className":"EKvAppServerHTTPException","errorCode":"E42","errorMessage":"Taken \"x\""})"},
      {"JSON, code with quotes", "/AppServer/json/M/X", "", [] { throw EKvAppServerHTTPException(u"E\"1\\", u"m", 409); },
       409, "m", "application/json; charset=utf-8",
       R"({"className":"EKvAppServerHTTPException","errorCode":"E\"1\\","errorMessage":"m"})"},
      {"JSON, status 0", "/AppServer/json/M/X", "", [] { throw EKvHTTPException(u"zero", 0); }, 500, "zero",
       "application/json; charset=utf-8", R"({"className":"EKvHTTPException","errorCode":"0","errorMessage":"zero"})"},
      {"JSON, plain exception", "/AppServer/json/M/X", "", [] { throw EFoo(u"f\u00FCr \U0001F600"); }, 500,
       "Internal+Server+Error+%28EFoo%29", "application/json; charset=utf-8",
       "{\"className\":\"EFoo\",\"errorCode\":\"500\",\"errorMessage\":\"f\xC3\xBCr \\uD83D\\uDE00\"}"},
      {"SOAP", "/AppServer/soap/Mod/Meth", "", [] { throw EArgumentException(u"bad <arg> & more"); }, 500,
       "Internal+Server+Error+%28EArgumentException%29", "text/html",
       std::string(CSoapOpen) +
           "<soap:Body><soap:Fault><faultcode>soap:Server</faultcode><faultstring>bad &lt;arg&gt; &amp; more"
           "</faultstring><faultActor>Mod/Meth</faultActor><detail><faultdetails><errorcode>EArgumentException"
           "</errorcode><message>bad &lt;arg&gt; &amp; more</message></faultdetails></detail></soap:Fault></soap:Body>"
           "</soap:Envelope>"},
      {"text/xml", "/AppServer/rest/M", "text/xml", [] { throw EKvHTTPNotFound(u"no <such> thing", 404); }, 404,
       "no+%3Csuch%3E+thing", "text/xml",
       "<Error><ClassName>EKvHTTPNotFound</ClassName><ErrorCode>404</ErrorCode><ErrorMessage>no &lt;such&gt; thing"
       "</ErrorMessage></Error>"},
      {"HTML, own class", "/AppServer/html/x.html", "", [] { throw EKvHTTPNotFound(u"a & <b>", 404); }, 404,
       "a+%26+%3Cb%3E", "text/html", "<html><body><h2>Error: HTTPNotFound</h2><div>a &amp; &lt;b&gt;</div></body></html>"},
      {"HTML, other class", "/AppServer/html/x.html", "", [] { throw EFoo(u"\"q\""); }, 500,
       "Internal+Server+Error+%28EFoo%29", "text/html", "<html><body><h2>Error: Foo</h2><div>&quot;q&quot;</div></body></html>"},
      {"JSONP, error=", "/AppServer/jsonp/M/X?error=my.err_1$&success=cb", "", [] { throw EKvHTTPException(u"m", 400); },
       400, "m", "application/javascript",
       R"(my.err_1$({"className":"EKvHTTPException","errorCode":"400","errorMessage":"m"}))"},
      {"JSONP, success=", "/AppServer/jsonp/M/X?success=cb", "", [] { throw EKvHTTPException(u"m", 400); }, 400, "m",
       "application/javascript", R"(cbError({"className":"EKvHTTPException","errorCode":"400","errorMessage":"m"}))"},
      {"JSONP, neither", "/AppServer/js/M/X?x=1", "", [] { throw EKvHTTPException(u"m", 400); }, 400, "m",
       "application/javascript", R"(onError({"className":"EKvHTTPException","errorCode":"400","errorMessage":"m"}))"},
      {"JSONP, script as callback", "/AppServer/jsonp/M/X?success=alert(1)%3Bx", "",
       [] { throw EKvHTTPException(u"m", 404); }, 400, "Invalid+callback+name%21", "application/json; charset=utf-8",
       R"({"className":"EKvHTTPException","errorCode":"400","errorMessage":"Invalid callback name!"})"},
      {"JSONP, leading dot", "/AppServer/jsonp/M/X?error=.x", "", [] { throw EKvHTTPException(u"m", 404); }, 400,
       "Invalid+callback+name%21", "application/json; charset=utf-8",
       R"({"className":"EKvHTTPException","errorCode":"400","errorMessage":"Invalid callback name!"})"},
      {"plain text", "/AppServer/rest/M", "text/plain", [] { throw EKvHTTPException(u"just <this>", 422); }, 422,
       "just+%3Cthis%3E", "text/plain", "just <this>"},
  };
  for (const TCase& C : Cases) {
    Server->Raise = C.Raise;
    TInProcessRequest Q(HttpVerbGET, std::string("http://127.0.0.1:1") + C.Url);
    if (*C.Accept) Q.Header("Accept", C.Accept);
    const TResponsePtr R = Dispatch(Server, Q);
    EXPECT_EQ(R->StatusCode, C.Status) << C.What;
    EXPECT_EQ(U8(R->StatusDescription), C.Reason) << C.What;
    EXPECT_EQ(U8(R->ContentType), C.Type) << C.What;
    EXPECT_EQ(BodyOf(R.get()), C.Body) << C.What;
  }
}

// The XML bodies are documents for Python's xml, with the texts as sent.
TEST_F(AppServerErrorReply, XmlBodiesReadBackWithPython) {
  const std::string Msg = "m <1> & \"2\" \xC3\xA9 \xF0\x9F\x98\x80";
  Server->Raise = [&] { throw EKvAppServerHTTPException(u"E<1>", Utf8ToString(Msg), 409); };
  const std::string Read =
      "/usr/bin/python3 -c 'import sys, xml.dom.minidom as m\n"
      "d = m.parseString(sys.stdin.buffer.read())\n"
      "t = lambda n: \"\".join(c.data for c in d.getElementsByTagName(n)[0].childNodes)\n"
      "sys.stdout.buffer.write(\"|\".join([d.documentElement.namespaceURI or \"\"] + [t(n) for n in sys.argv[1:]])"
      ".encode(\"utf-8\"))' ";
  {
    TInProcessRequest Q(HttpVerbPOST, "http://127.0.0.1:1/AppServer/soap/Mod/Meth?x=1");
    const TResponsePtr R = Dispatch(Server, Q);
    EXPECT_EQ(RunCommand(Read + "faultcode faultstring faultActor errorcode message 2>&1", nullptr, BodyOf(R.get())),
              "http://schemas.xmlsoap.org/soap/envelope/|soap:Server|" + Msg + "|Mod/Meth|EKvAppServerHTTPException|" + Msg);
  }
  {
    TInProcessRequest Q(HttpVerbGET, "http://127.0.0.1:1/AppServer/rest/Mod");
    Q.Header("Accept", "text/xml; charset=utf-8");
    const TResponsePtr R = Dispatch(Server, Q);
    EXPECT_EQ(RunCommand(Read + "ClassName ErrorCode ErrorMessage 2>&1", nullptr, BodyOf(R.get())),
              "|EKvAppServerHTTPException|E<1>|" + Msg);
  }
}

TEST_F(AppServerErrorReply, OnExceptionSeesTheFinishedReply) {
  std::string Seen;
  Server->SetOnException([&](const Exception& E, TKvHTTPServerResponse* R) {
    Seen = U8(E.ClassName()) + " " + std::to_string(R->StatusCode) + " " + BodyOf(R);
  });
  Server->Raise = [] { throw EKvHTTPNotFound(u"gone", 404); };
  TInProcessRequest Q(HttpVerbGET, "http://127.0.0.1:1/AppServer/rest/M");
  Q.Header("Accept", "text/plain");
  const TResponsePtr R = Dispatch(Server, Q);
  EXPECT_EQ(Seen, "EKvHTTPNotFound 404 gone");
  EXPECT_EQ(R->StatusCode, 404);
}

// What passes the dispatcher reaches the HTTP server's own pipeline.
TEST_F(AppServerErrorReply, PassedOnUnchanged) {
  Server->Raise = [] { throw EKvHTTPConnection(u"peer gone", 10054); };
  {
    TInProcessRequest Q(HttpVerbGET, "http://127.0.0.1:1/AppServer/json/M/X");
    TResponsePtr R(New<TKvAppServerResponse>(Server, &Q.Req));
    try {
      Server->HTTPServerResponse(Server, &Q.Req, R.get());
      ADD_FAILURE() << "no exception";
    } catch (const EKvHTTPConnection& E) {
      EXPECT_EQ(E.ErrorCode(), 10054);
      EXPECT_EQ(E.Message(), u"peer gone");
    }
    EXPECT_EQ(R->StatusCode, 200) << "no error reply of its own";
  }
  Server->Raise = [] { throw EKvHTTPAuthenticationFailure(authBasic, u"who are you", 401); };
  {
    TInProcessRequest Q(HttpVerbGET, "http://127.0.0.1:1/AppServer/json/M/X");
    TResponsePtr R(New<TKvAppServerResponse>(Server, &Q.Req));
    try {
      Server->HTTPServerResponse(Server, &Q.Req, R.get());
      ADD_FAILURE() << "no exception";
    } catch (const EKvHTTPAuthenticationFailure& E) {
      EXPECT_EQ(E.ClassName(), u"EKvHTTPAuthenticationFailure");
      EXPECT_EQ(E.AuthenticationType(), authBasic);
    }
    EXPECT_EQ(BodyOf(R.get()), "");
  }
}

// Through a started server: what OnException raises is answered by the
// HTTP server's pipeline, and so is an authentication failure.
TEST(AppServerPipeline, OnExceptionAndAuthenticationFailuresReachThePipeline) {
  const uint16_t Port = KvTestNet::FreePort();
  auto* S = New<TRaisingServer>(nullptr);
  S->SetName(u"AppSrvPipeline" + IntToStr(Port));
  S->Bindings()->Clear();
  S->Bindings()->Add(u"http://127.0.0.1:" + IntToStr(Port) + u"/AppServer/");
  S->SetOnException([](const Exception&, TKvHTTPServerResponse*) { throw EKvHTTPException(u"from the handler", 418); });
  S->SetActive(true);
  const std::string Url = "'http://127.0.0.1:" + std::to_string(Port) + "/AppServer/json/M/X'";
  S->Raise = [] { throw EKvHTTPNotFound(u"gone", 404); };
  const std::string A = RunCommand("curl -s -i --noproxy '*' -m 10 -H 'Accept: text/plain' " + Url);
  EXPECT_EQ(A.substr(0, A.find(' ', 9)), "HTTP/1.1 418") << A;
  EXPECT_NE(A.find("ERROR 418: from the handler"), std::string::npos) << A;
  S->Raise = [] { throw EKvHTTPAuthenticationFailure(authBasic, u"log on first", 401); };
  const std::string B = RunCommand("curl -s -i --noproxy '*' -m 10 " + Url);
  EXPECT_EQ(B.substr(0, B.find(' ', 9)), "HTTP/1.1 401") << B;
  S->Free();
}

}  // namespace
