// Modules through the application server: JSON, JSONP, SOAP and REST calls
// by curl and Python's urllib, the call pattern of a module (hooks, ids,
// permission, logging), the registry and the password check.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KvAppServerModuleTestModule.h"
#include "KvAppServerTestTools.h"
#include "KvLogTestTools.h"
#include "KvTestNet.h"

using namespace Korvane;
using namespace KvAppServerTest;
using namespace KvModuleTest;

namespace {

struct TAnswer {
  int Status = 0;
  std::string Head, Body;
  // Looks a header up without regard to case. Both copies get a leading line break, so a name
  // matches only at the start of a line. Lowering keeps the length, so the position found in the
  // copy also cuts the value out of the original text with its case intact.
  std::string Header(const std::string& AName) const {
    std::string LHead = "\r\n" + Head, LName = "\r\n" + AName + ": ";
    for (char& C : LHead) C = char(tolower(C));
    for (char& C : LName) C = char(tolower(C));
    const size_t P = LHead.find(LName);
    if (P == std::string::npos) return "<none>";
    const size_t S = P + LName.size();
    return ("\r\n" + Head).substr(S, LHead.find("\r\n", S) - S);
  }
};

TAnswer Curl(const std::string& AArgs) {
  // The option "-i" puts the head in front of the body, and "--noproxy" keeps a proxy set in the
  // environment from taking the local request. If curl gives up after 20 seconds without output,
  // Status stays 0.
  const std::string Out = RunCommand("curl -s -i --noproxy '*' -m 20 " + AArgs + " 2>/dev/null");
  TAnswer A;
  const size_t E = Out.find("\r\n\r\n");
  // Keeps the line break of the last header, since Header searches for it as the end of the value.
  // The body starts after all four characters of the empty line.
  A.Head = Out.substr(0, E == std::string::npos ? Out.size() : E + 2);
  if (E != std::string::npos) A.Body = Out.substr(E + 4);
  const size_t Sp = A.Head.find(' ');
  // Reads the number after the first space: "HTTP/1.1 404 Not Found" gives 404.
  if (Sp != std::string::npos) A.Status = atoi(A.Head.c_str() + Sp + 1);
  return A;
}

constexpr char CSoap11[] = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr char CSoap12[] = "http://www.w3.org/2003/05/soap-envelope";

std::string Envelope(const std::string& ANamespace, const std::string& ABody) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"" + ANamespace + "\"><s:Body>" + ABody +
         "</s:Body></s:Envelope>";
}

// One server, on a port found at the start, serves all tests of the suite, and only the hooks and
// the trace are reset between them. A test must therefore leave the modules and their names as
// they are.
class AppServerModules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterModuleTestTypes();
    Port = KvTestNet::FreePort();
    Server = New<TKvAppServer>(nullptr);
    Server->SetName(u"AppSrvModules" + IntToStr(Port));
    // The default bindings are replaced, so the server listens on the loopback address and the
    // chosen port only.
    Server->Bindings()->Clear();
    Server->Bindings()->Add(u"http://127.0.0.1:" + IntToStr(Port) + u"/AppServer/");
    Desk = New<TOrderDesk>(nullptr);
    Desk->SetName(u"Desk");
    // The two modules are made in different ways. Desk owns this one, while the one for Calc is
    // created by the registry, so the teardown has to treat them differently.
    Orders = New<TKvAppServerCustomModule>(Desk);
    Orders->SetModuleName(u"Orders");
    Calc = New<TCalculator>(nullptr);
    Calc->SetName(u"Calculator");
    RegisterAppServerModule(Calc, u"Calc");
    InstallHooks();
    Server->SetActive(true);
    Base = "http://127.0.0.1:" + std::to_string(Port) + "/AppServer";
  }
  static void TearDownTestSuite() {
    // The server goes first, so that no request can reach a module or its instance while these are
    // being freed.
    Server->Free();
    Desk->Free();  // frees its module, which leaves the registry
    // The calculator's module belongs to the registry.
    String LName = u"Calc";
    TKvAppServerCustomModule* M = nullptr;
    // This form of FindModule takes the name as a variable, because it may rewrite it to the
    // registered spelling. The module is freed before the calculator it calls.
    if (RegisteredModules()->FindModule(LName, M)) M->Free();
    Calc->Free();
  }
  // Handlers mostly refer to local variables of the test body, which no longer exist at this
  // point, so none may stay set for the next test. The same holds for the trace.
  void TearDown() override {
    SetHook(PermHook, nullptr);
    SetHook(BeforeHook, nullptr);
    SetHook(AfterHook, nullptr);
    SetHook(ErrorHook, nullptr);
    SetHook(CheckHook, nullptr);
    SetHook(StoredHook, nullptr);
    Desk->Trace = nullptr;
  }
  // The hooks are set once, before the server starts, as an application
  // sets them; each test's handler is read under a lock.
  static inline std::mutex HookLock;
  static inline TKvAppServerModuleCheckPermission PermHook;
  static inline TKvAppServerModuleEvent BeforeHook, AfterHook;
  static inline TKvAppServerModuleErrorEvent ErrorHook;
  static inline TKvAppServerOnCheckPermission CheckHook;
  static inline TKvHTTServerOnGetStoredPassword StoredHook;
  template <class F, class G>
  static void SetHook(F& AHook, G&& AValue) {
    // Handlers run under the same lock, so once this returns, the old handler is neither running
    // nor will it be called again. Passing nullptr empties the hook.
    std::lock_guard<std::mutex> L(HookLock);
    AHook = std::forward<G>(AValue);
  }
  // A copy of what a handler collected, taken under the lock the handlers run under.
  template <class T>
  static T Snapshot(const T& AValue) {
    std::lock_guard<std::mutex> L(HookLock);
    return AValue;
  }
  // Installs forwarders that pick up the current handler at each call. They hold HookLock while it
  // runs, and the lock is not recursive, so a handler must not call SetHook or Snapshot.
  static void InstallHooks() {
    Orders->SetOnGetPermission([](TKvAppServerCustomModule* S, Int64 I, const String& M, TKvAppServerPermission& P) {
      std::lock_guard<std::mutex> L(HookLock);
      if (PermHook) PermHook(S, I, M, P);
    });
    Orders->SetBeforeExecute([](TKvAppServerCustomModule* S, Int64 I, const String& M) {
      std::lock_guard<std::mutex> L(HookLock);
      if (BeforeHook) BeforeHook(S, I, M);
    });
    Orders->SetAfterExecute([](TKvAppServerCustomModule* S, Int64 I, const String& M) {
      std::lock_guard<std::mutex> L(HookLock);
      if (AfterHook) AfterHook(S, I, M);
    });
    Orders->SetOnError([](TKvAppServerCustomModule* S, Int64 I, const String& M, const Exception& E) {
      std::lock_guard<std::mutex> L(HookLock);
      if (ErrorHook) ErrorHook(S, I, M, E);
    });
    Server->SetOnCheckPermission([](TKvAppServer* S, TKvAppServerRequestEntry E, PKvHTTPServerRequest R,
                                    TKvAppServerPermission& P) {
      std::lock_guard<std::mutex> L(HookLock);
      if (CheckHook) CheckHook(S, E, R, P);
    });
    Server->SetOnGetStoredPassword([](TKvCustomHTTPServer* S, TKvHTTPAuthentication T, const String& U, String& AHash,
                                      String& ARole, String& ASalt, TDateTime& AExp) {
      std::lock_guard<std::mutex> L(HookLock);
      // Without a handler the answer is false, meaning that no password is stored for the user.
      return StoredHook ? StoredHook(S, T, U, AHash, ARole, ASalt, AExp) : false;
    });
  }
  // The arguments are put in single quotes for the shell, so none may contain one. The envelope is
  // passed separately from the command line and needs no quoting.
  static std::string Soap(const std::string& APath, const std::string& AMethod, const std::string& AType,
                          const std::string& AAction, const std::string& ABody) {
    return RunCommand("/usr/bin/python3 " KV_IPC_TEST_DATA "/soap_client.py '" + Base + APath + "' " + AMethod +
                          " '" + AType + "' '" + AAction + "' 2>&1",
                      nullptr, ABody);
  }
  static inline uint16_t Port;
  static inline TKvAppServer* Server;
  static inline TOrderDesk* Desk;
  static inline TKvAppServerCustomModule* Orders;
  static inline TCalculator* Calc;
  static inline std::string Base;
};

TEST_F(AppServerModules, JSONAndJSONPThroughCurl) {
  // A query and a JSON body lead to the same call, and module and method are found in any case.
  // JSON answers the bare value, "5", whereas JSONP wraps it as success and value inside the
  // callback. Path parts behind the method become its argument: "Echo/a/b" gives "a/b", with the
  // slash escaped.
  struct TCase {
    const char* Args;  // curl's options before the URL, and the path
    int Status;
    const char* Type;
    const char* Body;
  } Cases[] = {
      {"|/json/Orders/Add?A=2&B=3", 200, "application/json; charset=utf-8", "5"},
      {"-H 'Content-Type: application/json' -d '{\"A\":2,\"B\":3}' |/json/Orders/Add", 200,
       "application/json; charset=utf-8", "5"},
      {"|/json/orders/add?A=2&B=3", 200, "application/json; charset=utf-8", "5"},
      {"|/jsonp/Orders/Add?A=2&B=3&success=cb", 200, "application/javascript",
       R"(cb({"success": true, "value": 5});)"},
      {"|/jsonp/Orders/Nothing?success=cb", 200, "application/javascript", R"(cb({"success": true, "value": {}});)"},
      {"|/jsonp/Orders/Nothing?callback=cb", 200, "application/javascript", R"(cb({"success": true, "value": {}});)"},
      {"|/json/Orders/Echo/a/b", 200, "application/json; charset=utf-8", R"("a\/b")"},
      {"|/json/Orders/Blank", 200, "application/json; charset=utf-8", "{}"},
      {"-H 'Accept: text/plain' |/json/Orders/Nothing", 200, "text/plain", ""},
      {"-H 'Accept: application/json' |/json/Nowhere/Add", 404, "application/json; charset=utf-8",
       R"({"className":"EKvHTTPNotFound","errorCode":"404","errorMessage":"The requested module \"Nowhere\" does not exist or is not loaded!"})"},
      {"|/jsonp/Orders/Add", 500, "application/javascript",
       R"(onError({"className":"EKvHTTPInvalidArgument","errorCode":"500","errorMessage":"A \"success\" parameter with the name of the callback method is required for JSONP calls!"}))"},
      // A callback that is no identifier would run as script in the caller's page.
      {"|/jsonp/Orders/Nothing?callback=alert(1)//", 400, "application/javascript",
       R"(onError({"className":"EKvHTTPException","errorCode":"400","errorMessage":"Invalid callback name!"}))"},
  };
  for (const TCase& C : Cases) {
    const std::string Args = C.Args;
    // Splits at the first "|" into curl's options and the path. Without options the bar stands
    // first and the option part is empty.
    const size_t Bar = Args.find('|');
    const TAnswer A = Curl(Args.substr(0, Bar) + " '" + Base + Args.substr(Bar + 1) + "'");
    EXPECT_EQ(A.Status, C.Status) << C.Args << "\n" << A.Head << A.Body;
    EXPECT_EQ(A.Header("Content-Type"), C.Type) << C.Args;
    EXPECT_EQ(A.Body, C.Body) << C.Args;
  }
  // Python's json reads the plain answers.
  EXPECT_EQ(RunCommand("curl -s --noproxy '*' '" + Base +
                       "/json/Orders/Add?A=40&B=2' | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin))'"),
            "42\n");
}

TEST_F(AppServerModules, SOAPThroughPythonUrllib) {
  const std::string Add = Envelope(CSoap11, "<Add><A>2</A><B>3</B></Add>");
  const std::string Add12 = Envelope(CSoap12, "<Add><A>2</A><B>3</B></Add>");
  // The client prints an element as its namespace in braces followed by the local name, so these
  // prefixes let the rows tell a SOAP 1.1 envelope from a 1.2 one.
  const std::string R11 = "{" + std::string(CSoap11) + "}";
  const std::string R12 = "{" + std::string(CSoap12) + "}";
  // A "-" stands for a header that is not sent. A module named in the action, as in "Calc/Add",
  // wins over the one in the path. An ordinary exception comes back as a fault with status 200,
  // while an HTTP exception keeps its own status, such as 418.
  struct TCase {
    const char* What;
    std::string Path, Method, Type, Action, Body;
    std::vector<std::string> Lines;  // lines the output holds, in order
  } Cases[] = {
      {"quoted action", "/soap/Calc.asmx", "POST", "text/xml; charset=utf-8", "\"Add\"", Add,
       {"200", "text/xml", R11 + "Envelope=", R11 + "Body=", "{http://tempuri.org/}Calc_AddResponse=",
        "{http://tempuri.org/}AddResult=5"}},
      {"unquoted action", "/soap/Calc", "POST", "text/xml", "Add", Add,
       {"200", "{http://tempuri.org/}AddResult=5"}},
      {"module in the action", "/soap/Orders.asmx", "POST", "text/xml", "\"Calc/Add\"", Add,
       {"200", "{http://tempuri.org/}Calc_AddResponse="}},
      {"SOAP 1.2 action parameter", "/soap/Orders.asmx", "POST",
       "application/soap+xml; charset=utf-8; action=\"Calc/Add\"", "-", Add12,
       {"200", "application/soap+xml; charset=utf-8", R12 + "Envelope=", R12 + "Body=",
        "{http://tempuri.org/}Calc_AddResponse=", "{http://tempuri.org/}AddResult=5"}},
      {"GET", "/soap/Calc.asmx", "GET", "-", "-", "",
       {"405", "faultstring=SOAP Calls must be executed via a HTTP POST command!!"}},
      {"other content type", "/soap/Calc.asmx", "POST", "application/json", "Add", Add,
       {"400", "faultstring=The contenttype of a SOAP call must either be \"text/xml\" or contain \"soap+xml\"!"}},
      {"no action", "/soap/Calc.asmx", "POST", "text/xml", "-", Add, {"400", "faultstring=No SOAPAction provided"}},
      {"empty quoted action", "/soap/Calc.asmx", "POST", "text/xml", "\"\"", Add,
       {"400", "faultstring=No SOAPAction provided"}},
      {"unknown module", "/soap/Nowhere.asmx", "POST", "text/xml", "Add", Add,
       {"404", "faultstring=The requested module \"Nowhere\" does not exist or is not loaded!"}},
      // Text beyond ASCII in the encoding the envelope declares.
      {"UTF-8 text", "/soap/Calc.asmx", "POST", "text/xml; charset=utf-8", "Echo",
       Envelope(CSoap11, "<Echo><AText>\xc3\xa9\xf0\x9f\x98\x80</AText></Echo>"),
       {"200", "{http://tempuri.org/}EchoResult=\xc3\xa9\xf0\x9f\x98\x80"}},
      {"ISO-8859-1 text", "/soap/Calc.asmx", "POST", "text/xml; charset=iso-8859-1", "Echo",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><s:Envelope xmlns:s=\"" + std::string(CSoap11) +
           "\"><s:Body><Echo><AText>\xe9</AText></Echo></s:Body></s:Envelope>",
       {"200", "{http://tempuri.org/}EchoResult=\xc3\xa9"}},
      {"plain exception", "/soap/Calc.asmx", "POST", "text/xml", "Fail", Envelope(CSoap11, "<Fail/>"),
       {"200", "text/xml", R11 + "Fault=", "faultcode=Exception", "faultstring=broken <&>"}},
      {"plain exception, SOAP 1.2", "/soap/Calc.asmx", "POST", "application/soap+xml; action=\"Fail\"", "-",
       Envelope(CSoap12, "<Fail/>"),
       {"200", "application/soap+xml; charset=utf-8", R12 + "Fault=", R12 + "Code=", R12 + "Value=soap:Receiver",
        R12 + "Reason=", R12 + "Text=broken <&>"}},
      // A 1.2 client gets the dispatcher's fault in 1.2 too.
      {"no action, SOAP 1.2", "/soap/Calc.asmx", "POST", "application/soap+xml", "-", Add12,
       {"400", "application/soap+xml; charset=utf-8", R12 + "Envelope=", R12 + "Fault=", R12 + "Value=soap:Receiver",
        R12 + "Text=No SOAPAction provided", "errorcode=EKvHTTPException"}},
      {"HTTP exception of the member", "/soap/Calc.asmx", "POST", "text/xml", "Refuse", Envelope(CSoap11, "<Refuse/>"),
       {"418", "faultstring=teapot", "errorcode=EKvAppServerHTTPException"}},
  };
  for (const TCase& C : Cases) {
    const std::string Out = Soap(C.Path, C.Method, C.Type, C.Action, C.Body);
    // Each line is searched behind the one found before it, which checks the order as well. After
    // a miss the position stays, so the remaining lines are still checked and reported.
    size_t At = 0;
    for (const std::string& L : C.Lines) {
      const size_t P = Out.find(L + "\n", At);
      EXPECT_NE(P, std::string::npos) << C.What << ": " << L << "\n" << Out;
      if (P != std::string::npos) At = P + L.size();
    }
  }
}

TEST_F(AppServerModules, RESTVerbsThroughCurl) {
  // The verb selects the method by a prefix to the name in the path: PUT on "Order/7" calls
  // CreateOrder with 7, POST calls UpdateOrder. Three headers can replace the verb of a POST, but
  // only in upper case: "delete" is ignored and the POST stands.
  struct TCase {
    const char* Args;
    int Status;
    const char* Body;
  } Cases[] = {
      {"|/rest/Orders/Order/7", 200, R"("GetOrder 7")"},
      {"-I |/rest/Orders/Order/7", 200, ""},
      {"-X PUT |/rest/Orders/Order/7", 200, R"("CreateOrder 7")"},
      {"-X POST |/rest/Orders/Order/7", 200, R"("UpdateOrder 7")"},
      {"-X DELETE |/rest/Orders/Order/7", 200, R"("DeleteOrder 7")"},
      {"-X PATCH |/rest/Orders/Order/7", 200, R"("PartialUpdateOrder 7")"},
      {"-X POST -H 'X-HTTP-Method: DELETE' |/rest/Orders/Order/7", 200, R"("DeleteOrder 7")"},
      {"-X POST -H 'X-HTTP-Method-Override: PUT' |/rest/Orders/Order/7", 200,
       R"("CreateOrder 7")"},
      {"-X POST -H 'X-METHOD-OVERRIDE: PATCH' |/rest/Orders/Order/7", 200,
       R"("PartialUpdateOrder 7")"},
      {"-X POST -H 'X-HTTP-Method: delete' |/rest/Orders/Order/7", 200, R"("UpdateOrder 7")"},
      {"-H 'Accept: application/json' |/rest/", 400,
       R"({"className":"EKvHTTPException","errorCode":"400","errorMessage":"The module and\/or methodname are missing!"})"},
      {"-H 'Accept: application/json' |/rest/Nowhere/Order/7", 404,
       R"({"className":"EKvHTTPNotFound","errorCode":"404","errorMessage":"The requested module \"Nowhere\" does not exist or is not loaded!"})"},
      {"|/rest/SessionManager/Event", 200,
       R"({"success": false, "timeOut": false, "moduleName": "", "eventName": ""})"},
  };
  for (const TCase& C : Cases) {
    const std::string Args = C.Args;
    const size_t Bar = Args.find('|');
    const TAnswer A = Curl(Args.substr(0, Bar) + " '" + Base + Args.substr(Bar + 1) + "'");
    EXPECT_EQ(A.Status, C.Status) << C.Args << "\n" << A.Head << A.Body;
    EXPECT_EQ(A.Body, C.Body) << C.Args;
  }
  // OPTIONS never reaches a responder through the listener (preflight): the module refuses it itself.
  TInProcessRequest Q(HttpVerbOPTIONS, "http://127.0.0.1/AppServer/rest/Orders/Order/7");
  String LType = u"application/json";
  // Called directly instead of through Dispatch, so the exception itself can be examined. Reaching
  // the line after the call would mean that the verb was accepted.
  try {
    Orders->ExecuteRESTMethod(Server, &Q.Req, HttpVerbOPTIONS, u"Order", nullptr, nullptr, LType);
    ADD_FAILURE() << "OPTIONS ran";
  } catch (const EKvHTTPException& E) {
    EXPECT_EQ(E.HTTPStatus().StatusCode, 405);
    EXPECT_EQ(E.Message(), u"REST calls do not support the specified HTTP VERB!");
  }
}

// One call in-process through the dispatcher.
std::string JSONCall(TKvAppServer* AServer, const std::string& APath, int* AStatus = nullptr) {
  TInProcessRequest Q(HttpVerbGET, "http://127.0.0.1/AppServer/json/" + APath);
  TResponsePtr R = Dispatch(AServer, Q);
  if (AStatus) *AStatus = R->StatusCode;
  // An answer is held either as a stream or as text. A stream may stand at its end after writing,
  // so its position is set back before the whole of it is read.
  if (R->ResponseType() == rtStream) {
    TStream* S = R->ResponseStream();
    std::string B(size_t(S->Size()), '\0');
    S->SetPosition(0);
    if (!B.empty()) S->ReadBuffer(B.data(), Int64(B.size()));
    return B;
  }
  return BodyOf(R.get());
}

TEST_F(AppServerModules, HooksRunInOrderAroundTheMember) {
  // The hooks and the member itself write into this one trace, so a single list shows how they
  // interleave.
  TTrace T;
  Desk->Trace = &T;
  SetHook(PermHook, [&](TKvAppServerCustomModule* S, Int64, const String& M, TKvAppServerPermission& P) {
    EXPECT_EQ(S, Orders);
    T.Add("permission " + U8(M) + " " + std::to_string(int(P)));
  });
  SetHook(BeforeHook, [&](TKvAppServerCustomModule*, Int64, const String& M) { T.Add("before " + U8(M)); });
  SetHook(AfterHook, [&](TKvAppServerCustomModule*, Int64, const String& M) { T.Add("after " + U8(M)); });
  SetHook(ErrorHook, [&](TKvAppServerCustomModule*, Int64, const String& M, const Exception& E) {
    T.Add("error " + U8(M) + " " + U8(E.Message()));
  });
  EXPECT_EQ(JSONCall(Server, "Orders/Add?A=1&B=2"), R"(3)");
  // Take also empties the trace, so each comparison covers only the call just made.
  EXPECT_EQ(T.Take(), (std::vector<std::string>{"permission Add 0", "before Add", "member", "after Add"}));
  int LStatus = 0;
  EXPECT_NE(JSONCall(Server, "Orders/Fail", &LStatus).find("broken"), std::string::npos);
  EXPECT_EQ(LStatus, 500);
  // On an exception the error hook takes the place of the after hook, so exactly one of the two
  // ends a call.
  EXPECT_EQ(T.Take(), (std::vector<std::string>{"permission Fail 0", "before Fail", "member", "error Fail broken"}));
  // A member that does not exist fails before the permission is asked.
  JSONCall(Server, "Orders/Missing", &LStatus);
  const std::vector<std::string> LMissing = T.Take();
  ASSERT_EQ(LMissing.size(), 1u);
  EXPECT_TRUE(LMissing[0].starts_with("error Missing ")) << LMissing[0];
}

TEST_F(AppServerModules, ExecutionIdsGrowAcrossEightThreads) {
  std::mutex Lock;
  std::vector<Int64> Ids;
  SetHook(BeforeHook, [&](TKvAppServerCustomModule*, Int64 AId, const String&) {
    std::lock_guard<std::mutex> G(Lock);
    Ids.push_back(AId);
  });
  // The counter holds the last id given out, so the next call gets one more. It has to be read
  // before the threads start.
  const Int64 LFirst = Orders->ExecCount() + 1;
  constexpr int CThreads = 8, CCalls = 40;
  std::vector<std::thread> LThreads;
  std::atomic<int> LWrong{0};
  for (int I = 0; I < CThreads; ++I)
    LThreads.emplace_back([&, I] {
      // The sum depends on thread and round, for instance 3 + 10 = 13, so an answer mixed up with
      // that of another call would mostly differ.
      for (int K = 0; K < CCalls; ++K)
        if (JSONCall(Server, "Orders/Add?A=" + std::to_string(I) + "&B=" + std::to_string(K)) !=
            std::to_string(I + K))
          ++LWrong;
    });
  for (std::thread& T : LThreads) T.join();
  EXPECT_EQ(LWrong.load(), 0);
  // A set drops duplicates, so 8 * 40 = 320 entries mean that no id was given twice. With the
  // smallest equal to LFirst and the largest to LFirst + 319, there is no gap either.
  std::set<Int64> LDistinct(Ids.begin(), Ids.end());
  ASSERT_EQ(LDistinct.size(), size_t(CThreads * CCalls));
  EXPECT_EQ(*LDistinct.begin(), LFirst);
  EXPECT_EQ(*LDistinct.rbegin(), LFirst + CThreads * CCalls - 1);
  // HasPermission takes the next id too.
  SetHook(PermHook, [&](TKvAppServerCustomModule*, Int64 AId, const String&, TKvAppServerPermission& P) {
    EXPECT_EQ(AId, LFirst + CThreads * CCalls);
    P = permForbidden;
  });
  // Starts as permOK, so the refusal below can only come from the hook, whose decision is handed
  // back in the variable.
  TKvAppServerPermission P = permOK;
  EXPECT_FALSE(Orders->HasPermission(u"Add", P));
  EXPECT_EQ(P, permForbidden);
}

// JSON, REST and SOAP calls at once on one module, with its hooks set.
// KV_APPSERVER_STRESS_SECONDS runs it for that long instead of a fixed count
// (the ThreadSanitizer run).
TEST_F(AppServerModules, MixedCallsOnOneModuleFromSixteenThreads) {
  std::atomic<Int64> LBefore{0}, LAfter{0};
  SetHook(BeforeHook, [&](TKvAppServerCustomModule*, Int64, const String&) { ++LBefore; });
  SetHook(AfterHook, [&](TKvAppServerCustomModule*, Int64, const String&) { ++LAfter; });
  const char* LSeconds = getenv("KV_APPSERVER_STRESS_SECONDS");
  // Without the variable the limit is the current time, but the loop then counts to 20 and does
  // not look at it.
  const auto LUntil = std::chrono::steady_clock::now() + std::chrono::seconds(LSeconds ? atoi(LSeconds) : 0);
  const std::string LEnvelope = Envelope(CSoap11, "<Add><A>20</A><B>22</B></Add>");
  std::atomic<int> LWrong{0}, LRounds{0};
  std::vector<std::thread> LThreads;
  for (int I = 0; I < 16; ++I)
    LThreads.emplace_back([&, I] {
      for (int K = 0; LSeconds ? std::chrono::steady_clock::now() < LUntil : K < 20; ++K) {
        // Shifting by the thread's number makes neighbouring threads use different protocols in
        // the same round, while each thread goes through all three in turn.
        switch ((I + K) % 3) {
          case 0:
            if (JSONCall(Server, "Orders/Add?A=" + std::to_string(K) + "&B=1") != std::to_string(K + 1)) ++LWrong;
            break;
          case 1: {
            TInProcessRequest Q(HttpVerbDELETE, "http://127.0.0.1/AppServer/rest/Orders/Order/" + std::to_string(K));
            TResponsePtr R = Dispatch(Server, Q);
            if (R->StatusCode != 200) ++LWrong;
            break;
          }
          default: {
            TInProcessRequest Q(HttpVerbPOST, "http://127.0.0.1/AppServer/soap/Calc.asmx");
            Q.Known[HttpHeaderContentType] = "text/xml";
            // The action names Orders although the path names Calc, so this call also lands on the
            // module whose hooks are counted. With a call to Calc the totals at the end would not
            // match.
            Q.Header("SOAPAction", "\"Orders/Add\"");
            Q.Body = LEnvelope;
            TResponsePtr R = Dispatch(Server, Q);
            TStream* S = R->ResponseStream();
            // An answer without a stream gives an empty text and is then counted as wrong, instead
            // of ending the thread on a null pointer.
            std::string B(S ? size_t(S->Size()) : 0, '\0');
            if (S && !B.empty()) {
              S->SetPosition(0);
              S->ReadBuffer(B.data(), Int64(B.size()));
            }
            // The envelope carries 20 and 22, so the result has to be 42.
            if (R->StatusCode != 200 || B.find("<AddResult>42</AddResult>") == std::string::npos) ++LWrong;
          }
        }
        // Counts every round, right or wrong. The hook totals can therefore only match if each
        // call ran the before hook and the after hook exactly once.
        ++LRounds;
      }
    });
  for (std::thread& T : LThreads) T.join();
  EXPECT_EQ(LWrong.load(), 0);
  EXPECT_EQ(LBefore.load(), LRounds.load());
  EXPECT_EQ(LAfter.load(), LRounds.load());
}

TEST_F(AppServerModules, AuthenticatedMemberWithoutLogon) {
  std::vector<int> Seen;
  // Only notes the permission it is offered and leaves it unchanged, so the server's own decision
  // stands: permUnauthorized, answered with 401 and a Digest challenge.
  SetHook(PermHook, [&](TKvAppServerCustomModule*, Int64, const String&, TKvAppServerPermission& P) {
    Seen.push_back(int(P));
  });
  TAnswer A = Curl("'" + Base + "/json/Orders/Secret'");
  EXPECT_EQ(A.Status, 401) << A.Head;
  EXPECT_TRUE(A.Header("WWW-Authenticate").starts_with("Digest realm=\"Korvane\",qop=\"auth,auth-int\",nonce=\""))
      << A.Head;
  EXPECT_EQ(Snapshot(Seen), std::vector<int>{int(permUnauthorized)});
  // A member open to everyone is asked with permOK.
  SetHook(PermHook, [&](TKvAppServerCustomModule*, Int64, const String&, TKvAppServerPermission& P) {
    Seen.push_back(int(P));
  });
  {
    // Handlers change the list under this lock on the server's threads, so the test has to take it
    // too before emptying the list.
    std::lock_guard<std::mutex> L(HookLock);
    Seen.clear();
  }
  EXPECT_EQ(Curl("'" + Base + "/json/Orders/Add?A=1&B=1'").Status, 200);
  EXPECT_EQ(Snapshot(Seen), std::vector<int>{int(permOK)});
  // The module's hook may also raise the permission: the same request without a logon now reaches
  // the member.
  SetHook(PermHook, [](TKvAppServerCustomModule*, Int64, const String&, TKvAppServerPermission& P) {
    P = permOK;
  });
  A = Curl("'" + Base + "/json/Orders/Secret'");
  EXPECT_EQ(A.Status, 200);
  EXPECT_EQ(A.Body, R"("hidden")");
  // The server's own hook has the last word.
  SetHook(CheckHook, [](TKvAppServer*, TKvAppServerRequestEntry E, PKvHTTPServerRequest,
                                  TKvAppServerPermission& P) {
    if (E == reqJSON) P = permForbidden;
  });
  A = Curl("-H 'Accept: application/json' '" + Base + "/json/Orders/Secret'");
  SetHook(CheckHook, nullptr);
  // The module's hook still grants permOK at this point, so the 403 shows that the server's hook
  // is asked later and overrides it.
  EXPECT_EQ(A.Status, 403);
  EXPECT_NE(A.Body.find("\"errorMessage\":\"Forbidden\""), std::string::npos) << A.Body;
}

// The server's password check, one row per verifier form.
TEST_F(AppServerModules, AuthenticateTable) {
  // The tools print the digest, then spaces and a file mark, so the text is cut at the first
  // space. The input stands in single quotes for the shell and must not contain one.
  auto Digest = [](const std::string& ATool, const std::string& AText) {
    std::string R = RunCommand("printf '%s' '" + AText + "' | " + ATool);
    return R.substr(0, R.find(' '));
  };
  // This form is the MD5 of name, realm and password joined by colons, as in HTTP Digest. The name
  // is part of it, so the value of "ann" does not fit "ann2" even with the right password.
  const std::string HA1 = Digest("md5sum", "ann:Korvane:s3cret");
  const std::string HA1Empty = Digest("md5sum", "eve:Korvane:");
  std::string Sha = Digest("sha1sum", "s3cret");
  std::string ShaUpper = Sha;
  for (char& C : ShaUpper) C = char(toupper(C));
  std::string HA1Upper = HA1;
  for (char& C : HA1Upper) C = char(toupper(C));
  // The HA1 form matches in either case, the SHA-1 form only in upper case. An empty stored value
  // never matches, not even an empty password, whereas "eve" may log on with an empty one because
  // a verifier for it is stored.
  struct TRow {
    const char* User;
    std::string Stored;  // "<none>": OnGetStoredPassword answers false
    const char* Password;
    bool Ok;
  } Rows[] = {
      {"ann", HA1, "s3cret", true},
      {"ann2", HA1Upper, "s3cret", false},  // the HA1 of another name
      {"ann", HA1Upper, "s3cret", true},
      {"ann", HA1, "S3cret", false},
      {"bob", ShaUpper, "s3cret", true},
      {"bob", Sha, "s3cret", false},
      {"bob", ShaUpper, "", false},
      {"cy", "", "", false},
      {"cy", "", "s3cret", false},
      {"eve", HA1Empty, "", true},
      {"dan", "<none>", "s3cret", false},
      {"fay", "zz\xc3\xa9", "\xc3\xa9", false},
  };
  for (const TRow& R : Rows) {
    const std::string Stored = R.Stored;
    SetHook(StoredHook, [Stored](TKvCustomHTTPServer*, TKvHTTPAuthentication AType, const String&,
                                            String& AHash, String& ARole, String&, TDateTime&) {
      EXPECT_EQ(AType, authOther);
      if (Stored == "<none>") return false;
      AHash = Utf8ToString(Stored);
      ARole = u"clerk";
      return true;
    });
    // The password goes into the query, so it is URL-encoded: one of the rows has a letter beyond
    // ASCII.
    const TAnswer A = Curl("'" + Base + "/json/Orders/Logon?AUser=" + R.User + "&APassword=" +
                           KvAppServerTest::U8(KvURLEncode(Utf8ToString(R.Password))) + "'");
    const std::string Want = R.Ok ? "\"true|clerk|" + std::to_string(int(authOther)) + "|" + R.User + "|clerk\""
                                  : std::string("\"false|") + (Stored == "<none>" ? "" : "clerk") + "|0||Anonymous\"";
    EXPECT_EQ(A.Body, Want) << R.User << " " << Stored << " " << R.Password;
  }
  // Six failures are answered; the seventh is refused.
  SetHook(StoredHook, [](TKvCustomHTTPServer*, TKvHTTPAuthentication, const String&, String& AHash,
                                    String&, String&, TDateTime&) {
    AHash = u"00";
    return true;
  });
  // Uses a name that does not occur in the table, so that failures counted there under other names
  // are not mixed up with these.
  for (int I = 1; I <= 7; ++I) {
    const TAnswer A = Curl("'" + Base + "/json/Orders/Logon?AUser=gus&APassword=x'");
    if (I < 7) {
      EXPECT_EQ(A.Status, 200) << I;
    } else {
      EXPECT_EQ(A.Status, 429);
      EXPECT_NE(A.Body.find("Too many authentication failures!"), std::string::npos) << A.Body;
    }
  }
  SetHook(StoredHook, nullptr);
}

// ---------------------------------------------------------------------------
// The module and the registry without a listener

// A record of a test module's invoker logger (the server's own module logs too).
bool IsModuleRecord(const KvLogTest::TLogEvent& E) {
  // Tells the records apart by the sender's name: it has to contain "Invoker" and must not contain
  // "AppServer".
  const std::string S = StringToUtf8(E.Sender);
  return S.find("Invoker") != std::string::npos && S.find("AppServer") == std::string::npos;
}

TEST(AppServerModule, NeverNamedModuleAnswersUnderItsOwnersName) {
  RegisterModuleTestTypes();
  // Declared before the server and the desk and so destroyed after them, which keeps the recorder
  // in place for whatever they log while they are being freed.
  KvLogTest::TLogCapture LCapture;
  std::unique_ptr<TKvAppServer, TFreeObj> LServer(New<TKvAppServer>(nullptr));
  TKvAppServerTestAccess::SetRoot(LServer.get(), u"/AppServer/");
  std::unique_ptr<TOrderDesk, TFreeObj> LDesk(New<TOrderDesk>(nullptr));
  LDesk->SetName(u"PlainDesk");
  auto* M = New<TKvAppServerCustomModule>(LDesk.get());
  EXPECT_EQ(M->ModuleName(), u"PlainDesk");
  EXPECT_EQ(M->GetInstance(), LDesk.get());
  EXPECT_EQ(M->AppServer(), LServer.get());
  // A module has no invoker logger until it is given a name, so the call below must leave no
  // record although it succeeds.
  EXPECT_FALSE(M->InvokerLogger());
  EXPECT_EQ(JSONCall(LServer.get(), "plaindesk/Add?A=4&B=5"), R"(9)");
  auto InvokerRecords = [&] {
    int N = 0;
    for (const auto& E : LCapture.Recorder->Events) N += IsModuleRecord(E);
    return N;
  };
  // The streamed text is built only when the check fails, so listing the offending records costs
  // nothing otherwise.
  EXPECT_EQ(InvokerRecords(), 0) << [&] {
    std::string R;
    for (const auto& E : LCapture.Recorder->Events)
      if (IsModuleRecord(E)) R += StringToUtf8(E.Sender) + ": " + StringToUtf8(E.Message) + "\n";
    return R;
  }();
  // Named, it writes the creation, the call's entry and exit, and a failure.
  M->SetModuleName(u"Named");
  EXPECT_EQ(JSONCall(LServer.get(), "Named/Add?A=4&B=5"), R"(9)");
  JSONCall(LServer.get(), "Named/Fail");
  std::vector<std::string> L;
  for (const auto& E : LCapture.Recorder->Events)
    if (IsModuleRecord(E))
      L.push_back(std::to_string(int(E.Level)) + " " + StringToUtf8(E.Message));
  // One record for the creation, two for Add, and three for Fail: its entry, the failure at
  // llFatal, and its exit, which is written even though the member threw.
  ASSERT_EQ(L.size(), 6u);
  EXPECT_EQ(L[0], std::to_string(int(llTrace)) + " Module: Named created");
  EXPECT_NE(L[1].find("Named.Add"), std::string::npos);
  EXPECT_NE(L[2].find("Named.Add"), std::string::npos);
  EXPECT_NE(L[3].find("Named.Fail"), std::string::npos);
  EXPECT_EQ(L[4].substr(0, L[4].find(' ')), std::to_string(int(llFatal))) << L[4];
  EXPECT_NE(L[4].find("broken"), std::string::npos) << L[4];
  EXPECT_NE(L[5].find("Named.Fail"), std::string::npos);
  LDesk.reset();  // frees the module with it
  EXPECT_EQ(RegisteredModules()->FindModule(u"Named"), nullptr);
}

// The call's exit record follows its entry record only: a level changed
// during the call neither drops the pair's first half nor adds a lone second.
TEST(AppServerModule, CallTraceRecordsStayPairedWhenTheLevelChanges) {
  RegisterModuleTestTypes();
  KvLogTest::TLogCapture LCapture;
  std::unique_ptr<TKvAppServer, TFreeObj> LServer(New<TKvAppServer>(nullptr));
  TKvAppServerTestAccess::SetRoot(LServer.get(), u"/AppServer/");
  std::unique_ptr<TOrderDesk, TFreeObj> LDesk(New<TOrderDesk>(nullptr));
  LDesk->SetName(u"PairDesk");
  auto* M = New<TKvAppServerCustomModule>(LDesk.get());
  M->SetModuleName(u"Paired");
  TKvLogLevel LDuring = llAll;
  // Runs inside the call, after the point where the entry record is decided, and moves the level
  // to the value the current row asks for.
  M->SetBeforeExecute([&](TKvAppServerCustomModule*, Int64, const String&) { LCapture.Root->SetLevel(LDuring); });
  // In the second row the call starts at llDebug, too high for the entry record, and the level
  // then opens to llAll. The exit record must stay away all the same, as it would have no partner.
  struct TCase {
    TKvLogLevel Before, During;
    std::vector<TKvLogIndent> Records;
  } Cases[] = {
      {llAll, llAll, {liIndentIncrease, liIndentDecrease}},
      {llDebug, llAll, {}},
      {llDebug, llDebug, {}},
  };
  for (const TCase& C : Cases) {
    LCapture.Root->SetLevel(C.Before);
    LDuring = C.During;
    // Emptied after the level is set and right before the call, so only records of this row are
    // compared.
    LCapture.Recorder->Events.clear();
    EXPECT_EQ(JSONCall(LServer.get(), "Paired/Add?A=4&B=5"), R"(9)");
    std::vector<TKvLogIndent> L;
    // Entry and exit carry the same message, "Paired.Add", so only their indent tells them apart.
    for (const auto& E : LCapture.Recorder->Events)
      if (IsModuleRecord(E) && E.Message == u"Paired.Add") L.push_back(E.Indent);
    EXPECT_EQ(L, C.Records) << int(C.Before) << " then " << int(C.During);
  }
  LCapture.Root->SetLevel(llAll);
}

TEST(AppServerModule, RegistryFindsTheFirstOfOneNameAndForgetsDestroyedModules) {
  RegisterModuleTestTypes();
  std::unique_ptr<TOrderDesk, TFreeObj> A(New<TOrderDesk>(nullptr)), B(New<TOrderDesk>(nullptr));
  A->SetName(u"DeskA");
  auto* MA = New<TKvAppServerCustomModule>(A.get());
  MA->SetModuleName(u"Stock");
  auto* MB = New<TKvAppServerCustomModule>(B.get());
  MB->SetModuleName(u"STOCK");
  TKvAppServerModules* R = RegisteredModules();
  // The registry is shared by the whole program and may hold other modules, so the checks compare
  // with this number instead of fixed counts.
  const Integer LCount = R->Count();
  EXPECT_EQ(R->FindModule(u"stock"), MA);
  EXPECT_EQ(R->FindModule(u"STOCK"), MA);
  String LName = u"sTOCK";
  TKvAppServerCustomModule* LFound = nullptr;
  EXPECT_TRUE(R->FindModule(LName, LFound));
  EXPECT_EQ(LFound, MA);
  // The search rewrites the name to the spelling of the module it found, here "Stock" of the first
  // one and not "STOCK".
  EXPECT_EQ(LName, u"Stock");
  EXPECT_EQ(R->FindModule(u"Stock2"), nullptr);
  EXPECT_EQ(R->FindModule(u""), nullptr);
  // Adding a listed module again changes nothing.
  R->AddModule(MA);
  EXPECT_EQ(R->Count(), LCount);
  // Destroying the first leaves the second to answer.
  MA->Free();
  EXPECT_EQ(R->Count(), LCount - 1);
  EXPECT_EQ(R->FindModule(u"Stock"), MB);
  // Destroying the owner destroys its module.
  B.reset();
  EXPECT_EQ(R->FindModule(u"Stock"), nullptr);
  EXPECT_EQ(R->Count(), LCount - 2);
  // A registered component without a name of its own is named after the component.
  R->RegisterModule(A.get(), String());
  TKvAppServerCustomModule* LReg = R->FindModule(u"DeskA");
  ASSERT_NE(LReg, nullptr);
  EXPECT_EQ(LReg->GetInstance(), A.get());
  // The registry owns a module it made itself, not the component behind it. It is therefore freed
  // by hand here, while the desk lives on to the end of the test.
  EXPECT_EQ(LReg->Owner(), R);
  LReg->Free();
  EXPECT_EQ(R->FindModule(u"DeskA"), nullptr);
  // A module needs an instance to call, so creating one without an owner is refused at once.
  EXPECT_THROW(New<TKvAppServerCustomModule>(nullptr), EAssertionFailed);
}

// Applications make a data module, and with it its modules, on each worker
// thread: the shared registry takes and drops them all at once.
TEST(AppServerModule, ModulesMadeAndFreedOnEightThreadsAtOnce) {
  RegisterModuleTestTypes();
  TKvAppServerModules* R = RegisteredModules();
  const Integer LCount = R->Count();
  // Holds the threads back until all of them exist, so that they work on the registry at the same
  // time and not one after the other.
  std::atomic<bool> LGo{false};
  std::vector<std::thread> LThreads;
  for (int T = 0; T < 8; ++T)
    LThreads.emplace_back([&, T] {
      while (!LGo.load()) std::this_thread::yield();
      for (int I = 0; I < 200; ++I) {
        std::unique_ptr<TOrderDesk, TFreeObj> LDesk(New<TOrderDesk>(nullptr));
        auto* M = New<TKvAppServerCustomModule>(LDesk.get());
        // Each thread uses a name of its own, so the search that follows must return exactly this
        // module, whatever the other threads add or remove meanwhile.
        M->SetModuleName(u"Worker" + IntToStr(T));
        EXPECT_EQ(R->FindModule(u"Worker" + IntToStr(T)), M);
        if (I % 2) M->Free();  // the module alone, or with its owner
      }
    });
  LGo = true;
  for (std::thread& T : LThreads) T.join();
  // After 8 * 200 = 1600 modules have come and gone, half of them freed ahead of their owner, none
  // may be left and none removed twice.
  EXPECT_EQ(R->Count(), LCount);
}

}  // namespace

namespace {

TEST(AppServerModule, ApplicationHTTPExceptionCarriesItsCodeAndStatus) {
  // The arguments fill the format, so "%s" becomes 17. The application's code and the HTTP status
  // are kept apart: "E7" is text of its own and 409 goes to the status.
  const EKvAppServerHTTPException A(u"E7", u"Order %s is locked", {u"17"}, 409);
  EXPECT_EQ(A.Message(), u"Order 17 is locked");
  EXPECT_EQ(A.ErrorCodeText(), u"E7");
  EXPECT_EQ(A.HTTPStatus().StatusCode, 409);
  // The JSON error reply shows the application's code.
  std::unique_ptr<TKvAppServer, TFreeObj> LServer(New<TKvAppServer>(nullptr));
  TKvAppServerTestAccess::SetRoot(LServer.get(), u"/AppServer/");
  std::unique_ptr<TCalculator, TFreeObj> LCalc(New<TCalculator>(nullptr));
  RegisterModuleTestTypes();
  // No variable is needed for the module, because LCalc owns it and frees it at the end of the
  // test.
  New<TKvAppServerCustomModule>(LCalc.get())->SetModuleName(u"Calc2");
  int LStatus = 0;
  EXPECT_EQ(JSONCall(LServer.get(), "Calc2/Refuse", &LStatus),
            R"({"className":"EKvAppServerHTTPException","errorCode":"E42","errorMessage":"teapot"})");
  // The status line carries 418 while the body shows "E42". For the server's own exceptions the
  // errorCode in the body is the status itself, such as "404".
  EXPECT_EQ(LStatus, 418);
}

}  // namespace
