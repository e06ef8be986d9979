// The WSDL generator against expected documents (lxml's canonical form),
// and the SOAP responder's descriptions through curl, zeep and suds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KvAppServerTestTools.h"
#include "KvLogTestTools.h"
#include "KvTestNet.h"
#include "KvWSDLTestModule.h"
#include "uKvAppServer_SessionManager.h"
#include "uKvAppServerRtti.h"
#include "uKvSysUtils.h"
#include "uKvWSDLGenerator.h"
#include "uKvXMLDOM.h"

using namespace Korvane;
using namespace KvAppServerTest;
using namespace KvWSDLTest;

namespace {

constexpr char16_t CNamespace[] = u"http://tempuri.org/";

// Frees through TObject's Free() instead of delete, so one deleter serves both the documents here
// and the memory stream in SaveText. unique_ptr does not call it for a null pointer.
struct TDocFree {
  void operator()(TObject* O) const { O->Free(); }
};
using TDocPtr = std::unique_ptr<TKvDOMDocument, TDocFree>;

std::string SaveText(TKvDOMDocument* ADoc) {
  std::unique_ptr<TMemoryStream, TDocFree> S(New<TMemoryStream>());
  ADoc->SaveToStream(S.get(), CP_UTF8, false, false);
  // Built from pointer and size, so the text holds exactly the stream's bytes and stays valid
  // after the stream is freed on return.
  return std::string(static_cast<const char*>(S->Memory()), size_t(S->Size()));
}

// Starts from a fresh skeleton and adds one module to it. The caller owns the result and may pass
// it to GenerateWSDL again for a further module, as SeveralModulesShareOneSchema does. For module
// Calc the service address ends in /soap/Calc.asmx.
TDocPtr Generated(TClass AClass, const String& AModule) {
  TDocPtr D(TKvDOMDocument::CreateFromXML(KvWSDLSkeleton(CNamespace)));
  GenerateWSDL(D.get(), AClass, AModule, CNamespace, u"http://localhost/Root/soap/" + AModule + u".asmx");
  return D;
}

// Creates a uniquely named file and leaves it on disk, so the caller has to unlink it. An empty
// AText is allowed: the server tests use it to reserve a path that curl then fills.
std::string TempFile(const std::string& AText, const std::string& ASuffix) {
  std::string LName = "/tmp/kvwsdlXXXXXX" + ASuffix;
  // mkstemps rewrites the six X's in place and needs the suffix length to find them: ".wsdl" gives
  // 6. That is why LName is a modifiable string and is what gets returned.
  const int Fd = mkstemps(LName.data(), int(ASuffix.size()));
  EXPECT_GE(Fd, 0);
  if (write(Fd, AText.data(), AText.size()) != ssize_t(AText.size())) ADD_FAILURE() << "temp file";
  close(Fd);
  return LName;
}

// The tool's error output is merged into its answer, so a Python traceback makes an exact
// comparison such as "same\n" fail and shows up in the test's message. AArgs goes through the
// shell, so callers quote URLs that contain a question mark.
std::string Tool(const std::string& AArgs) {
  return RunCommand("/usr/bin/python3 " KV_IPC_TEST_DATA "/wsdl_tool.py " + AArgs + " 2>&1");
}

// The operation names of the port type, in order.
std::string Operations(TKvDOMDocument* ADoc) {
  // Names are joined by a bare comma, as in "GetRate,SetRate", which is the form the expected
  // tables use and EveryKindIsCalledThroughZeep splits again. Several port types in one document
  // would run on into a single list.
  std::string R;
  for (TKvDOMElement* E = ADoc->DocumentElement()->FirstElement(); E; E = E->NextElement())
    if (E->QualifiedName() == u"wsdl:portType")
      for (TKvDOMElement* O = E->FirstElement(); O; O = O->NextElement())
        R += (R.empty() ? "" : ",") + U8(O->GetAttribute(u"name"));
  return R;
}

void RegisterTestTypes() {
  // This list runs more than once in a process, from two generator tests and from the server
  // suite's set-up, so it relies on RegisterClass accepting a class it already has.
  for (TClass C : {TWAdd::StaticClass(), TWEmpty::StaticClass(), TWRate::StaticClass(),
                   TWRatePublished::StaticClass(), TWFilter::StaticClass(), TWTreeDesk::StaticClass(),
                   TWColourDesk::StaticClass(), TWSecure::StaticClass(), TWHeaders::StaticClass(),
                   TWCalc::StaticClass(), TWThing::StaticClass(), TWTree::StaticClass(), TWTicket::StaticClass(),
                   TWKinds::StaticClass(), TWAllKinds::StaticClass(), TWKindsHeader::StaticClass()})
    RegisterClass(C);
}

}  // namespace

// Each described case against its expected document. KV_WSDL_WRITE_EXPECTED=1
// writes the files instead (read them through before committing).
TEST(WSDLGenerator, ExamplesMatchTheirExpectedFiles) {
  RegisterTestTypes();
  // File is a base name: "calc_add" stands for wsdl/calc_add.wsdl in the test data directory.
  // Operations repeats the port type's names in order, so a wrong or missing operation is reported
  // by name and not just as a differing document.
  struct TRow {
    TClass Class;
    const char16_t* Module;
    const char* File;
    const char* Operations;
  } Rows[] = {
      {TWAdd::StaticClass(), u"Calc", "calc_add", "Add"},
      {TWEmpty::StaticClass(), u"Calc", "parameterless", "Nothing"},
      {TWRate::StaticClass(), u"Rates", "rate", "GetRate,SetRate"},
      {TWRatePublished::StaticClass(), u"Rates", "rate_published", "GetRate,SetRate"},
      {TWFilter::StaticClass(), u"Filter", "filter", "Shown,Opened"},
      {TWTreeDesk::StaticClass(), u"Trees", "tree", "Plant"},
      {TWColourDesk::StaticClass(), u"Colours", "colours", "Paint,Flag"},
      {TWSecure::StaticClass(), u"Secure", "secure", "Secret"},
      {TWHeaders::StaticClass(), u"Headers", "headers", "InHeader,OutHeader,InOutHeader,FaultHeader,ByParameter"},
      {TWKinds::StaticClass(), u"Kinds", "kinds",
       "Int,AnsiChar,Float,WideChar,Ansi,Big,Text,Colour,Flag,Colours,Thing,Stream,Var,Numbers,ColourList,Rects,"
       "Fixed,Rect,XsFlag,All,Unknown,Headed"},
  };
  // The variable's presence decides, not its value: setting it to 0 also rewrites the files.
  const bool LWrite = getenv("KV_WSDL_WRITE_EXPECTED") != nullptr;
  for (const TRow& R : Rows) {
    SCOPED_TRACE(R.File);
    TDocPtr D = Generated(R.Class, R.Module);
    // Stands before the write branch, so the operation names are checked even in a run that
    // replaces the expected files.
    EXPECT_EQ(Operations(D.get()), R.Operations);
    const std::string LText = SaveText(D.get());
    const std::string LExpected = std::string(KV_IPC_TEST_DATA "/wsdl/") + R.File + ".wsdl";
    if (LWrite) {
      // The unnamed stream is flushed and closed at the end of this statement. Binary mode keeps
      // the bytes as generated, and the continue skips the tool checks, which need a file to
      // compare with.
      std::ofstream(LExpected, std::ios::binary) << LText;
      continue;
    }
    const std::string LActual = TempFile(LText, ".wsdl");
    EXPECT_EQ(Tool("c14n " + LActual + " " + LExpected), "same\n");
    // Starts at -1 so that a status that was never filled in cannot pass for xmllint's success
    // value 0.
    int LStatus = -1;
    RunCommand("xmllint --noout " + LActual + " 2>&1", &LStatus);
    EXPECT_EQ(LStatus, 0);
    const std::string LSchema = LActual + ".xsd";
    EXPECT_EQ(Tool("schema " + LActual + " " + LSchema), "ok\n");
    // Compiling the schema alone: an instance that is not of it fails to
    // validate, but a schema that does not compile says so.
    const std::string LOut = RunCommand("xmllint --noout --schema " + LSchema + " " + LSchema + " 2>&1");
    EXPECT_EQ(LOut.find("failed to compile"), std::string::npos) << LOut;
    unlink(LActual.c_str());
    unlink(LSchema.c_str());
  }
}

// A module registered for a component goes with the component: it would
// otherwise serve a freed object.
TEST(WSDLGenerator, RegisteredModuleGoesWithItsComponent) {
  TWAdd* LDesk = New<TWAdd>(nullptr);
  LDesk->SetName(u"GoingDesk");
  RegisterAppServerModule(LDesk, u"Going");
  // Without this check the null result after Free would prove nothing, because a module that was
  // never registered is not found either.
  ASSERT_NE(RegisteredModules()->FindModule(u"Going"), nullptr);
  LDesk->Free();
  EXPECT_EQ(RegisteredModules()->FindModule(u"Going"), nullptr);
  // The listing is checked besides the lookup, since other tests walk ModuleInfos() to build their
  // requests and expectations.
  for (const TKvAppServerModuleInfo& I : RegisteredModules()->ModuleInfos()) EXPECT_NE(I.ModuleName, u"Going");
}

// Modules after the first share the types element and its schema; the rest
// follows module after module.
TEST(WSDLGenerator, SeveralModulesShareOneSchema) {
  RegisterTestTypes();
  TDocPtr D = Generated(TWAdd::StaticClass(), u"Calc");
  // A second call on the same document: it has to extend the types element the first call made and
  // append its own messages, port type, bindings and service behind Calc's.
  GenerateWSDL(D.get(), TWColourDesk::StaticClass(), u"Colours", CNamespace, u"http://localhost/Colours.asmx");
  std::vector<std::string> LNames;
  for (TKvDOMElement* E = D->DocumentElement()->FirstElement(); E; E = E->NextElement())
    LNames.push_back(U8(E->LocalName()) + ":" + U8(E->GetAttribute(u"name")));
  // Each entry is the local name, a colon and the name attribute. The types element has no name,
  // hence "types:" with nothing after it. Comparing whole lists checks the order too, so Colours'
  // messages must come after Calc's service.
  const std::vector<std::string> LWant = {
      "types:", "message:Calc_AddSoapIn", "message:Calc_AddSoapOut", "portType:CalcSoap",
      "binding:CalcSoap", "binding:CalcSoap12", "service:Calc", "message:Colours_PaintSoapIn",
      "message:Colours_PaintSoapOut", "message:Colours_FlagSoapIn", "message:Colours_FlagSoapOut",
      "portType:ColoursSoap", "binding:ColoursSoap", "binding:ColoursSoap12", "service:Colours"};
  EXPECT_EQ(LNames, LWant);
  TKvDOMElement* LTypes = D->DocumentElement()->FirstElement();
  EXPECT_EQ(LTypes->ElementCount(), 1);
  // The session header element is there once.
  Integer LHeaders = 0;
  // The count tells both failures apart: 0 means the header element is missing, 2 that each module
  // added its own.
  for (TKvDOMElement* E = LTypes->FirstElement()->FirstElement(); E; E = E->NextElement())
    if (E->LocalName() == u"element" && E->GetAttribute(u"name") == TKvTypes::GetTypeInfo(DefSessionHeaderClass)->SchemaName()) ++LHeaders;
  EXPECT_EQ(LHeaders, 1);
}

namespace {

struct TAnswer {
  int Status = 0;
  std::string Head, Body;
};

// Runs curl with -i, so head and body arrive in one text and are split at the first blank line.
// When curl fails and prints nothing, Status stays 0 and both strings are empty, which fails the
// callers' status checks.
TAnswer Curl(const std::string& AArgs) {
  const std::string Out = RunCommand("curl -s -i --noproxy '*' -m 30 " + AArgs + " 2>/dev/null");
  TAnswer A;
  const size_t E = Out.find("\r\n\r\n");
  // E + 2 keeps the line end of the last header and drops the blank line; the body then begins at
  // E + 4. Without a blank line the whole output counts as head.
  A.Head = Out.substr(0, E == std::string::npos ? Out.size() : E + 2);
  if (E != std::string::npos) A.Body = Out.substr(E + 4);
  // In "HTTP/1.1 404 Not Found" the first space is at index 8, and atoi reads from index 9 up to
  // the next non-digit, giving 404.
  const size_t Sp = A.Head.find(' ');
  if (Sp != std::string::npos) A.Status = atoi(A.Head.c_str() + Sp + 1);
  return A;
}

std::string Md5(const std::string& AText) {
  // printf '%s' adds no newline, which would change the digest. md5sum prints the digest followed
  // by a space and the input's name, so the text is cut at the first space. AText stands in single
  // quotes and must not contain one.
  const std::string R = RunCommand("printf '%s' '" + AText + "' | md5sum");
  return R.substr(0, R.find(' '));
}

constexpr char CCalcSchema[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
    "targetNamespace=\"http://tempuri.org/Calc\"><xs:element name=\"Note\" type=\"xs:string\"/></xs:schema>";
// The inner element is never closed, so this is not well-formed XML. It makes the request for
// Broken.xsd answer 500, while the server's own description still lists the import.
constexpr char CBrokenSchema[] = "<xs:schema><unclosed></xs:schema>";

// A server with the calculator, a second module and the user ann.
class WSDLServer : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share one server, its modules and its resources. A
  // test that changes any of these has to restore it before it ends.
  static void SetUpTestSuite() {
    RegisterTestTypes();
    // The resource name is the module name followed by WSDL, which ties this text to the module
    // Calc. sizeof counts the terminating zero, so 1 is taken off; otherwise the served body would
    // not equal CCalcSchema.
    KvRegisterResource(TKvResourceModule::rmProgram, u"CalcWSDL", RT_RCDATA, CCalcSchema, sizeof CCalcSchema - 1);
    KvRegisterResource(TKvResourceModule::rmProgram, u"BrokenWSDL", RT_RCDATA, CBrokenSchema,
                       sizeof CBrokenSchema - 1);
    Port = KvTestNet::FreePort();
    Server = New<TKvAppServer>(nullptr);
    Server->SetName(u"WSDLServer" + IntToStr(Port));
    // Cleared first, so that the loopback address on the free port is the one binding the server
    // listens on.
    Server->Bindings()->Clear();
    Server->Bindings()->Add(u"http://127.0.0.1:" + IntToStr(Port) + u"/AppServer/");
    // Static because the callback below captures nothing and can still use it. The value is the
    // digest scheme's HA1, the MD5 of user, realm and password joined by colons, so the realm in
    // the middle is part of what is hashed.
    static const std::string HA1 = Md5("ann:Korvane:s3cret");
    Server->SetOnGetStoredPassword([](TKvCustomHTTPServer*, TKvHTTPAuthentication, const String& AUser,
                                      String& AHash, String& ARole, String&, TDateTime&) {
      if (AUser != u"ann") return false;
      AHash = Utf8ToString(HA1);
      ARole = u"clerk";
      return true;
    });
    // Logon makes a real session; WhoAmI's header names it.
    ManagerOwner = New<TComponent>(nullptr);
    Server->SetSessionManager(New<TKvAppServerSessionManager>(ManagerOwner));
    Calc = New<TWCalc>(nullptr);
    Calc->SetName(u"Calculator");
    RegisterAppServerModule(Calc, u"Calc");
    Colours = New<TWColourDesk>(nullptr);
    Colours->SetName(u"ColourDesk");
    RegisterAppServerModule(Colours, u"Colours");
    Kinds = New<TWKinds>(nullptr);
    Kinds->SetName(u"KindsDesk");
    RegisterAppServerModule(Kinds, u"Kinds");
    Broken = New<TWAdd>(nullptr);
    Broken->SetName(u"BrokenDesk");
    RegisterAppServerModule(Broken, u"Broken");
    // Activated last, when the password callback, the session manager and the modules are in
    // place, so the first request already finds them.
    Server->SetActive(true);
    Base = "http://127.0.0.1:" + std::to_string(Port) + "/AppServer";
  }
  static void TearDownTestSuite() {
    // The server goes before the session manager, modules and resources its requests use. Freeing
    // a module also drops its registration, as RegisteredModuleGoesWithItsComponent checks, so
    // none is unregistered by hand.
    Server->Free();
    ManagerOwner->Free();
    KvAppServerReleaseRequestSessions();
    Calc->Free();
    Colours->Free();
    Broken->Free();
    Kinds->Free();
    KvUnregisterResource(TKvResourceModule::rmProgram, u"CalcWSDL", RT_RCDATA);
    KvUnregisterResource(TKvResourceModule::rmProgram, u"BrokenWSDL", RT_RCDATA);
  }
  // The body goes into AFile and the result is the HTTP status as text, so callers compare with
  // "200" and not with a number.
  static std::string Fetch(const std::string& APath, const std::string& AFile) {
    return RunCommand("curl -s --noproxy '*' -m 30 -u ann:s3cret -o " + AFile + " -w '%{http_code}' '" + Base +
                      APath + "'");
  }
  // Static members, because GoogleTest makes a new fixture object for each test while the server
  // lives as long as the suite.
  static inline uint16_t Port;
  static inline TKvAppServer* Server;
  static inline TComponent* ManagerOwner;
  static inline TWCalc* Calc;
  static inline TWColourDesk* Colours;
  static inline TWAdd* Broken;
  static inline TWKinds* Kinds;
  static inline std::string Base;
};

}  // namespace

TEST_F(WSDLServer, AnswersThroughCurl) {
  const std::string Auth = "-u ann:s3cret ";
  // Both spellings of the query; the address is the request's URL without it.
  for (const char* Q : {"WSDL", "wsdl"}) {
    const TAnswer A = Curl(Auth + "'" + Base + "/soap/Calc.asmx?" + Q + "'");
    EXPECT_EQ(A.Status, 200) << Q;
    EXPECT_NE(A.Head.find("Content-Type: text/xml"), std::string::npos) << A.Head;
    EXPECT_NE(A.Body.find("<soap:address location=\"" + Base + "/soap/Calc.asmx\" />"), std::string::npos)
        << A.Body.substr(A.Body.size() > 600 ? A.Body.size() - 600 : 0);
    EXPECT_EQ(PythonXml(A.Body), "ok wsdl:definitions\n");
  }
  // An empty Reason means that just the status is compared; a given one must appear in the head
  // and the body must then be empty. Colours is registered but has no schema resource, so its
  // schema answers 404 like that of an unknown module. "WSDLx" shows that the query is compared
  // whole, not by its beginning.
  struct TRow {
    std::string Path;
    int Status;
    std::string Reason;  // the status line's text
  } Rows[] = {
      {"/soap/Calc.asmx?WSDLx", 404, "The requested file \"WSDLx\" does not exist!"},
      {"/soap/Nowhere.asmx?WSDL", 404, "The requested module \"Nowhere\" does not exist or is not loaded!"},
      {"/soap/Nowhere.xsd", 404, ""},
      {"/soap/Colours.xsd", 404, ""},
      {"/soap/Broken.xsd", 500, ""},
  };
  for (const TRow& R : Rows) {
    const TAnswer A = Curl(Auth + "'" + Base + R.Path + "'");
    EXPECT_EQ(A.Status, R.Status) << R.Path;
    if (!R.Reason.empty()) {
      EXPECT_NE(A.Head.find(R.Reason), std::string::npos) << A.Head;
      EXPECT_EQ(A.Body, "") << R.Path;
    }
  }
  // Calc's schema resource as it is.
  const TAnswer X = Curl("'" + Base + "/soap/Calc.xsd'");
  // This request carried no credentials: the schema is served without a logon, whereas the
  // description below is refused with 401.
  EXPECT_EQ(X.Status, 200);
  EXPECT_NE(X.Head.find("Content-Type: text/xml"), std::string::npos) << X.Head;
  EXPECT_EQ(X.Body, CCalcSchema);
  // Nobody logged on: refused.
  const TAnswer Anonymous = Curl("'" + Base + "/soap/Calc.asmx?WSDL'");
  EXPECT_EQ(Anonymous.Status, 401);
}

TEST_F(WSDLServer, UnknownModuleIsLoggedAsAnError) {
  // Has to exist before the request is sent, or the error would be logged unseen.
  KvLogTest::TLogCapture LLog;
  const TAnswer A = Curl("-u ann:s3cret '" + Base + "/soap/Ghost.asmx?WSDL'");
  EXPECT_EQ(A.Status, 404);
  bool LFound = false;
  // The worker may still be logging the response.
  std::lock_guard<std::mutex> LLock(LLog.Recorder->Lock);
  for (const auto& E : LLog.Recorder->Events)
    if (E.Message == u"Module \"Ghost\" not found!" && E.Level == llError) LFound = true;
  EXPECT_TRUE(LFound);
}

// The server's own module describes every registered module at its address.
TEST_F(WSDLServer, OwnModuleDescribesEveryModule) {
  const std::string LFile = TempFile("", ".wsdl");
  EXPECT_EQ(Fetch("/soap/AppServer.asmx?WSDL", LFile), "200");
  TDocPtr D(TKvDOMDocument::CreateFromFile(Utf8ToString(LFile), fmOpenRead));
  std::vector<std::string> LServices;
  for (TKvDOMElement* E = D->DocumentElement()->FirstElement(); E; E = E->NextElement())
    if (E->LocalName() == u"service") {
      LServices.push_back(U8(E->GetAttribute(u"name")));
      for (TKvDOMElement* P = E->FirstElement(); P; P = P->NextElement())
        EXPECT_EQ(U8(P->FirstElement()->GetAttribute(u"location")),
                  Base + "/soap/" + LServices.back() + ".asmx");
    }
  // Taken from the registry at run time, so the services must match it in number and order,
  // whatever else is registered in the process.
  std::vector<std::string> LWant;
  for (const TKvAppServerModuleInfo& I : RegisteredModules()->ModuleInfos()) LWant.push_back(U8(I.ModuleName));
  EXPECT_EQ(LServices, LWant);
  // Guards the comparison above, which two empty lists would also satisfy.
  EXPECT_NE(std::find(LWant.begin(), LWant.end(), "Calc"), LWant.end());
  // Calc and Broken have schema resources: imported first, namespaces on the root.
  TKvDOMElement* LSchema = D->DocumentElement()->FirstElement()->FirstElement();
  // The loop stops at the first element that is not an import, so an import placed further down
  // would be missing from the list and fail the test. Broken is expected before Calc although it
  // was registered later.
  std::vector<std::string> LImports;
  for (TKvDOMElement* E = LSchema->FirstElement(); E && E->LocalName() == u"import"; E = E->NextElement())
    LImports.push_back(U8(E->GetAttribute(u"namespace")) + " " + U8(E->GetAttribute(u"schemaLocation")));
  EXPECT_EQ(LImports, (std::vector<std::string>{"http://tempuri.org/Broken Broken.xsd",
                                                "http://tempuri.org/Calc Calc.xsd"}));
  EXPECT_EQ(D->DocumentElement()->GetAttribute(u"xmlns:Calc"), u"http://tempuri.org/Calc");
  int LStatus = -1;
  RunCommand("xmllint --noout " + LFile + " 2>&1", &LStatus);
  EXPECT_EQ(LStatus, 0);
  unlink(LFile.c_str());
  // zeep reads it whole, Calc's imported schema (fetched as Calc.xsd)
  // included; a broken schema resource would stop it (500), so that one is
  // taken away meanwhile.
  KvUnregisterResource(TKvResourceModule::rmProgram, u"BrokenWSDL", RT_RCDATA);
  const std::string LPorts = Tool("ports '" + Base + "/soap/AppServer.asmx?WSDL' ann s3cret");
  // Put back before the expectations below, since the other tests of the suite rely on the
  // resource being there.
  KvRegisterResource(TKvResourceModule::rmProgram, u"BrokenWSDL", RT_RCDATA, CBrokenSchema, sizeof CBrokenSchema - 1);
  EXPECT_NE(LPorts.find("Calc CalcSoap CalcSoap12\n"), std::string::npos) << LPorts;
  EXPECT_NE(LPorts.find("Colours ColoursSoap ColoursSoap12\n"), std::string::npos) << LPorts;
  // Note is declared in Calc's schema resource and nowhere else here, so its presence shows that
  // zeep followed the import.
  EXPECT_NE(LPorts.find("Note Note\n"), std::string::npos) << LPorts;
}

// zeep reads the description and calls through both ports; the bodies it
// sends validate against the embedded schema; suds does the same through 1.1.
TEST_F(WSDLServer, SOAPToolkitsCallThroughTheDescription) {
  const std::string LFile = TempFile("", ".wsdl");
  EXPECT_EQ(Fetch("/soap/Calc.asmx?wsdl", LFile), "200");
  const std::string LSchema = LFile + ".xsd";
  EXPECT_EQ(Tool("schema " + LFile + " " + LSchema), "ok\n");
  const std::string LOut = Tool("zeep '" + Base + "/soap/Calc.asmx?wsdl' ann s3cret " + LSchema);
  // The ports line is expected once; the others are looked for once per port, as "CalcSoap Add = 5
  // valid" and "CalcSoap12 Add = 5 valid". The line end added to the search text keeps "= 5" from
  // matching a longer value.
  const char* CWant[] = {
      "ports Calc CalcSoap CalcSoap12",
      "Add = 5 valid",
      "Next = Green valid",
      "Area = 42 valid",
      "Describe = zeep \xc3\xa9:4 valid",
      "WhoAmI = header session|ann valid",
      "Fail fault Exception broken <&> valid",  // 1.2: the class name is the subcode
  };
  for (const char* LPort : {"CalcSoap ", "CalcSoap12 "})
    for (const char* W : CWant) {
      const std::string LLine = std::string(W).starts_with("ports") ? std::string(W) : LPort + std::string(W);
      EXPECT_NE(LOut.find(LLine + "\n"), std::string::npos) << LLine << "\n"
                                                            << LOut;
    }
  // Logon answers a session id: 40 letters and digits.
  const std::regex LLogon("(^|\n)(CalcSoap|CalcSoap12|suds) Logon = [A-Za-z0-9]{40}( valid)?\n");
  // Two matches are wanted, one for each port. The optional " valid" in the pattern lets it serve
  // the suds output too, where the lines carry no validation result.
  EXPECT_EQ(std::distance(std::sregex_iterator(LOut.begin(), LOut.end(), LLogon), std::sregex_iterator()), 2) << LOut;
  const std::string LSuds = Tool("suds '" + Base + "/soap/Calc.asmx?wsdl' ann s3cret");
  EXPECT_TRUE(std::regex_search(LSuds, LLogon)) << LSuds;
  for (const char* W : {"suds Add = 5", "suds Next = Green", "suds Area = 42", "suds Describe = suds:5",
                        "suds WhoAmI = header session|ann", "suds Fail fault Exception"})
    EXPECT_NE(LSuds.find(std::string(W) + "\n"), std::string::npos) << W << "\n"
                                                                    << LSuds;
  unlink(LFile.c_str());
  unlink(LSchema.c_str());
}

// A member of every kind the generator tells apart: zeep reads the
// description and calls every operation once through both ports.
TEST_F(WSDLServer, EveryKindIsCalledThroughZeep) {
  const std::string LOut = Tool("kinds '" + Base + "/soap/Kinds.asmx?WSDL' ann s3cret");
  TDocPtr D = Generated(TWKinds::StaticClass(), u"Kinds");
  // The names come from a description generated in this process, so an operation added to the
  // class is looked for without a change to the loop.
  const std::string LOperations = Operations(D.get());
  size_t LCalls = 0;
  for (const char* LPort : {"KindsSoap ", "KindsSoap12 "})
    for (size_t B = 0; B <= LOperations.size();) {
      // Without a further comma find returns npos, which min turns into the text's length. For
      // "Int,AnsiChar", length 12, the parts are 0 to 3 and 4 to 12; B then becomes 13 and ends
      // the loop.
      const size_t E = std::min(LOperations.find(',', B), LOperations.size());
      // An answer, or a fault of the invoker for kinds it does not take:
      // either way a SOAP answer that zeep read.
      const std::string LLine = LPort + LOperations.substr(B, E - B) + " ";
      // LLine ends in a space, so an answer of Colours cannot stand in for a missing one of
      // Colour.
      const bool LAnswered = LOut.find(LLine + "= ") != std::string::npos ||
                             LOut.find(LLine + "fault ") != std::string::npos;
      EXPECT_TRUE(LAnswered) << LLine << "\n"
                             << LOut;
      ++LCalls;
      B = E + 1;
    }
  // 22 operations through two ports make 44 calls. The fixed number also catches an empty or
  // shortened operation list, which the loop alone would accept.
  EXPECT_EQ(LCalls, 44u);
  EXPECT_EQ(LOut.find(" error "), std::string::npos) << LOut;
  // The kinds the invoker takes come back as sent.
  for (const char* W : {"KindsSoap Int = 7\n", "KindsSoap12 Big = 7\n", "KindsSoap Text = 'x\xc3\xa9'\n",
                        "KindsSoap Flag = True\n", "KindsSoap12 Float = 1.5\n", "KindsSoap Headed = 'headed'\n"})
    EXPECT_NE(LOut.find(W), std::string::npos) << W;
}

namespace {

// The answer of one in-process WSDL request of a logged-on user.
std::string WSDLText(TKvAppServer* AServer, const std::string& APath) {
  // Dispatches straight to the server object without a socket. Failures come back as short texts
  // such as "status 404" and not as assertions, because this also runs on worker threads, where
  // the caller simply compares texts.
  TInProcessRequest Q(HttpVerbGET, "http://127.0.0.1/AppServer/soap/" + APath);
  Q.Req.AuthenticationType = authBasic;
  TResponsePtr R = Dispatch(AServer, Q);
  if (R->StatusCode != 200) return "status " + std::to_string(R->StatusCode);
  TStream* S = R->ResponseStream();
  if (!S) return "no stream";
  std::string T(size_t(S->Size()), '\0');
  // Rewound first, as the stream may still stand where writing ended and a read from there would
  // not yield the whole text.
  S->SetPosition(0);
  if (!T.empty()) S->ReadBuffer(T.data(), Int64(T.size()));
  return T;
}

// The registry as a test states it.
class TFixedModules final : public IKvASRModuleRegistry {
 public:
  // Keeps its own list of entries, so the description builder can be run on chosen modules without
  // touching the process-wide registry.
  explicit TFixedModules(std::vector<TKvASRModuleEntry> AEntries) : FEntries(std::move(AEntries)) {}
  Integer Count() const override { return Integer(FEntries.size()); }
  bool GetModule(Integer AIndex, TKvASRModuleEntry& AEntry) const override {
    // An index outside the list returns false and leaves AEntry as it was. The negative test comes
    // before the conversion to an unsigned type.
    if (AIndex < 0 || size_t(AIndex) >= FEntries.size()) return false;
    AEntry = FEntries[size_t(AIndex)];
    return true;
  }

 private:
  std::vector<TKvASRModuleEntry> FEntries;
};

std::vector<std::string> ModuleNames(TKvDOMDocument* ADoc) {
  std::vector<std::string> R;
  // Looked up by local name, so a namespace or prefix on the element does not matter. A document
  // without a modules element gives an empty list, the same as one whose element is empty.
  TKvDOMElement* M = ADoc->DocumentElement()->FindElement(u"modules", TKvDOMSelectOptions{soLocalName});
  for (TKvDOMElement* E = M ? M->FirstElement() : nullptr; E; E = E->NextElement())
    R.push_back(U8(E->GetAttribute(u"name")));
  return R;
}

}  // namespace

// Eight threads ask for the descriptions of every module at once: each
// module's text is the same every time.
TEST_F(WSDLServer, EightThreadsGetIdenticalDescriptions) {
  std::vector<std::string> LPaths = {"AppServer.asmx?WSDL"};
  for (const TKvAppServerModuleInfo& I : RegisteredModules()->ModuleInfos())
    LPaths.push_back(U8(I.ModuleName) + ".asmx?WSDL");
  std::vector<std::string> LFirst;
  for (const std::string& P : LPaths) {
    // The reference texts are made one after another on this thread, before any other starts; the
    // workers then merely read LFirst and LPaths.
    LFirst.push_back(WSDLText(Server, P));
    // rfind with position 0 tests the beginning alone. It rejects the short failure texts of
    // WSDLText, which could otherwise be identical in all threads and pass.
    ASSERT_EQ(LFirst.back().rfind("<?xml", 0), 0u) << P << ": " << LFirst.back();
  }
  // The workers count differences here and the one expectation runs after the joins, so no thread
  // reports to GoogleTest itself.
  std::atomic<int> LDifferent{0};
  std::vector<std::thread> LThreads;
  for (int T = 0; T < 8; ++T)
    LThreads.emplace_back([&, T] {
      KvAppServerInitThreadVars();
      for (int K = 0; K < 4; ++K)
        for (size_t I = 0; I < LPaths.size(); ++I) {
          // Shifts the starting point by thread, so different modules are described at the same
          // moment: with five paths thread 1 begins at index 1 and thread 6 at 6 % 5 = 1. J picks
          // both the path and its reference text.
          const size_t J = (I + size_t(T)) % LPaths.size();
          if (WSDLText(Server, LPaths[J]) != LFirst[J]) ++LDifferent;
        }
    });
  for (std::thread& T : LThreads) T.join();
  EXPECT_EQ(LDifferent.load(), 0);
}

// The server's description document: that of the registered modules, or of one.
TEST_F(WSDLServer, RttiDescribesTheServersModules) {
  TDocPtr LOne(TKvDOMDocument::CreateFromXML(Server->GetRttiText(u"Calc")));
  EXPECT_EQ(LOne->DocumentElement()->LocalName(), u"API");
  EXPECT_EQ(LOne->DocumentElement()->GetAttribute(u"xmlns"), Server->GetTargetNameSpace());
  EXPECT_EQ(ModuleNames(LOne.get()), std::vector<std::string>{"Calc"});
  // The same document as the builder makes of that module by itself.
  const TKvAppServerRtti LExpected(Server->GetTargetNameSpace(), u"Calc",
                                   TFixedModules({{u"Calc", TWCalc::StaticClass()}}));
  // Compares the serialised documents, so the server's registry and the fixed one must lead to the
  // same text, not merely to the same module names.
  EXPECT_EQ(Server->GetRtti(u"Calc").FDocument->GetXML(), LExpected.FDocument->GetXML());
  TDocPtr LAll(TKvDOMDocument::CreateFromXML(Server->GetRttiText(String())));
  std::vector<std::string> LWant;
  for (const TKvAppServerModuleInfo& I : RegisteredModules()->ModuleInfos()) LWant.push_back(U8(I.ModuleName));
  EXPECT_EQ(ModuleNames(LAll.get()), LWant);
  // Module names are case-sensitive here: "calc" does not find Calc. An unknown name still yields
  // a parseable document, with no modules in it.
  TDocPtr LNone(TKvDOMDocument::CreateFromXML(Server->GetRttiText(u"calc")));
  EXPECT_EQ(ModuleNames(LNone.get()), std::vector<std::string>{});
}
