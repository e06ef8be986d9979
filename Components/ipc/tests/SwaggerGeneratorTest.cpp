// The Swagger 1.2 generator over test modules: whole documents against
// expected files (member order included), points of the documents read by
// Python, every row of the type mapping under the three main types read by
// Python's json, node's JSON.parse and swagger-spec-validator, the
// resource listing of all modules with permissions and the program's
// version, the generator's routines on their own, and the documents served
// by an application's handler and fetched with curl.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KvAppServerTestTools.h"
#include "KvSwaggerTestModule.h"
#include "KvTestNet.h"
#include "uKvHTTPServer.h"
#include "uKvJSON.h"
#include "uKvSwaggerGenerator.h"
#include "uKvTypes_SimpleTypes.h"

using namespace Korvane;
using namespace KvSwagTest;
using KvAppServerTest::RunCommand;
using KvAppServerTest::U8;

namespace {

// The data directory comes from the build as a macro. cOracle is built from this string, so the
// two have to stay in this order.
const std::string cData = KV_IPC_TEST_DATA;
// Start of a shell command; callers append compare, eval or check and then the quoted file names.
const std::string cOracle = "/usr/bin/python3 " + cData + "/swagger_oracle.py";

// Makes one directory for the whole process at the first call and returns the same path from then
// on. The initializer of a static local runs once even if several threads arrive together.
std::string TempDir() {
  static const std::string LDir = [] {
    // mkdtemp writes the final name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char LName[] = "/tmp/kvswaggerXXXXXX";
    // Static, because atexit takes a plain function pointer and its lambda can therefore capture
    // nothing. The handler is registered after this string is constructed, so at exit it runs
    // before the string is destroyed.
    static std::string LMade = mkdtemp(LName);
    std::atexit([] { std::filesystem::remove_all(LMade); });
    return LMade;
  }();
  return LDir;
}

// Stores the text as UTF-8 bytes under the temporary directory and returns the path. A name used
// twice overwrites the earlier file, which is why the tests put their own prefixes such as p_, s_
// and t_ before the names.
std::string WriteTemp(const std::string& AName, const String& AText) {
  const std::string LPath = TempDir() + "/" + AName;
  // The stream is a temporary: it is flushed and closed at the end of this statement, so a command
  // started next reads the whole file.
  std::ofstream(LPath, std::ios::binary) << U8(AText);
  return LPath;
}

// Quotes for the shell. The text must not hold a single quote itself, since that would end the
// quoting early.
std::string Quote(const std::string& A) { return "'" + A + "'"; }

// The modules, each on an owner of its own class, registered while a test runs.
struct TModules {
  TShopModule* Shop = New<TShopModule>();
  TTypesModule* Types = New<TTypesModule>();
  TKeptModule* Kept = New<TKeptModule>();
  TEmptyModule* Empty = New<TEmptyModule>();
  // Members are initialized in the order they are declared, so the owners above exist when Make
  // takes them. The modules come into being as Shop, Types, Kept, Empty, and the listing test
  // relies on that order for its ids.
  TKvAppServerCustomModule* ShopModule = Make(Shop, u"Shop");
  TKvAppServerCustomModule* TypesModule = Make(Types, u"Types");
  TKvAppServerCustomModule* KeptModule = Make(Kept, u"Kept");
  TKvAppServerCustomModule* EmptyModule = Make(Empty, u"Empty");
  // Only the owners are freed; each module was created with one of them as its owner and goes with
  // it. A test must not free a module itself.
  ~TModules() {
    // The list type is spelled out because the four pointers have different classes and none could
    // be deduced.
    for (TComponent* c : std::initializer_list<TComponent*>{Shop, Types, Kept, Empty}) c->Free();
  }
  // The name set here is the one that ends the module's path in a listing and that a lookup by
  // name finds.
  static TKvAppServerCustomModule* Make(TComponent* AOwner, const String& AName) {
    auto* m = New<TKvAppServerCustomModule>(AOwner);
    m->SetModuleName(AName);
    return m;
  }
  // A name that is none of the first three gives the empty module, not an error, so a mistyped
  // name in a test table shows up as an empty document.
  TKvAppServerCustomModule* ByName(const std::string& AName) const {
    if (AName == "Shop") return ShopModule;
    if (AName == "Types") return TypesModule;
    if (AName == "Kept") return KeptModule;
    return EmptyModule;
  }
};

// Whatever is neither REST nor JSONP becomes JSON, the text "SOAP" included; a caller that needs
// imtSOAP has to choose it before calling.
TKvInvokerMainType MainType(const std::string& A) {
  return A == "REST" ? imtREST : A == "JSONP" ? imtJSONP
                                              : imtJSON;
}

// The caller frees the server. Its values come back in the info object of a resource listing,
// where the tests compare them word for word; the accented letter in the title also shows whether
// the text survives the way through UTF-8.
TKvAppServer* MakeInfoServer() {
  auto* s = New<TKvAppServer>(nullptr);
  s->SetAppTitle(u"Shop \u00E9quipe");
  s->SetAppDescription(u"The test shop.");
  s->SetTermsOfServiceUrl(u"http://localhost/terms");
  s->SetContact(u"shop@localhost");
  s->SetLicense(u"MIT");
  s->SetLicenseUrl(u"http://localhost/license");
  return s;
}

// Lets unique_ptr release these objects through Free instead of delete.
struct TFree {
  void operator()(TObject* O) const { O->Free(); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Whole documents

TEST(SwaggerDocuments, WholeDocumentsMatchTheirExpectedFiles) {
  // Declared before the server and therefore destroyed after it; the lambdas below refer to both.
  TModules M;
  std::unique_ptr<TKvAppServer, TFree> LServer(MakeInfoServer());
  struct TCase {
    const char* File;
    // A function and not a finished text, so a document is generated inside the loop, under the
    // trace that names its file.
    std::function<String()> Make;
  };
  const TCase LCases[] = {
      {"swagger_empty.json", [&] { return GenerateApiDeclaration(M.EmptyModule, imtJSON, u"http://localhost/json"); }},
      {"swagger_shop_json.json",
       [&] { return GenerateApiDeclaration(M.ShopModule, imtJSON, u"http://localhost/json"); }},
      {"swagger_shop_jsonp.json",
       [&] { return GenerateApiDeclaration(M.ShopModule, imtJSONP, u"http://localhost/jsonp"); }},
      {"swagger_shop_rest.json",
       [&] { return GenerateApiDeclaration(M.ShopModule, imtREST, u"http://localhost/rest"); }},
      {"swagger_shop_soap.json",
       [&] { return GenerateApiDeclaration(M.ShopModule, imtSOAP, u"http://localhost/soap"); }},
      {"swagger_listing_shop.json", [&] { return GenerateResourceListing(LServer.get(), M.ShopModule); }},
  };
  // Any value switches this on, even an empty one. In such a run each document is compared with a
  // file just written from it, so the outcome says little about the generator; read the changed
  // expected files instead.
  const bool LWrite = std::getenv("KV_SWAGGER_WRITE_EXPECTED") != nullptr;
  for (const TCase& c : LCases) {
    SCOPED_TRACE(c.File);
    const std::string LActual = WriteTemp(c.File, c.Make());
    const std::string LExpected = cData + "/" + c.File;
    // Python loads the document and writes it again with an indent of two. Its dictionaries keep
    // the order of insertion, so the member order of the generator survives, and non-ASCII letters
    // stay readable.
    if (LWrite) RunCommand(
        "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
        "open(sys.argv[2],\"w\").write(json.dumps(d, indent=2, ensure_ascii=False)+\"\\n\")' " +
        Quote(LActual) + " " + Quote(LExpected));
    // Error output is merged in, so a failing oracle shows its message in the difference instead
    // of an empty string.
    EXPECT_EQ(RunCommand(cOracle + " compare " + Quote(LActual) + " " + Quote(LExpected) + " 2>&1"), "same\n");
  }
}

// The Part's examples, read by Python from the documents.
TEST(SwaggerDocuments, ThePointsOfTheExamples) {
  TModules M;
  const std::string LRest = WriteTemp("p_rest.json", GenerateApiDeclaration(M.ShopModule, imtREST, u"http://h/rest"));
  const std::string LJson = WriteTemp("p_json.json", GenerateApiDeclaration(M.ShopModule, imtJSON, u"http://h/json"));
  const std::string LJsonp =
      WriteTemp("p_jsonp.json", GenerateApiDeclaration(M.ShopModule, imtJSONP, u"http://h/jsonp"));
  const std::string LEmpty = WriteTemp("p_empty.json", GenerateApiDeclaration(M.EmptyModule, imtREST, u"http://h/"));
  // A helper over the document: the operations of the API of a path.
  const std::string Ops = "[a['operations'] for a in d['apis'] if a['path']==";
  // Expr is a Python expression over the loaded document d, and Expected is the result as Python
  // prints it: None, True and single-quoted strings, not JSON spelling.
  struct TPoint {
    const std::string* File;
    std::string Expr, Expected;
  };
  // After the path, the first index picks among the APIs that share it and the second picks an
  // operation. With '/Customer', [0][0] is the GET of the method GetCustomer, while [1] is a
  // second API of the same path whose method is PROPPATCH. The rows on the colour set follow from
  // its four elements: the bits 1, 2, 4 and 8 add up to the maximum 15.
  const TPoint LPoints[] = {
      {&LEmpty, "(d['apis'], d['models'])", "([], {})"},
      {&LEmpty, "list(d.keys())",
       "['apiVersion', 'swaggerVersion', 'basePath', 'resourcePath', 'authorizations', 'apis', 'models']"},
      {&LRest, "[o['method'] for o in " + Ops + "'/Customer'][0]]", "['GET']"},
      {&LRest, Ops + "'/Customer'][0][0]['nickname']", "'GetCustomer'"},
      {&LRest, "[o['method'] for o in " + Ops + "'/Getcustomer'][0]]", "['GET']"},
      {&LRest, "[o['method'] for o in " + Ops + "'/Process'][0]]", "['POST']"},
      {&LRest, "[o['method'] for o in " + Ops + "'/Customer'][1]]", "['PROPPATCH']"},
      {&LRest, "[o['method'] for o in " + Ops + "'/Colors'][0]]", "['GET']"},
      {&LJson,
       "sorted(set(tuple(o['method'] for o in a['operations']) for a in d['apis'] if a['path'] not in "
       "('/Upload','/Store','/OnChanged')))",
       "[('GET', 'POST')]"},
      {&LJsonp, Ops + "'/Upload'][0]", "[]"},
      {&LJson, "[o['method'] for o in " + Ops + "'/Upload'][0]]", "['POST']"},
      {&LJsonp, "[o['method'] for o in " + Ops + "'/Store'][0]]", "[]"},
      {&LJson, "[p['paramType'] for p in " + Ops + "'/Store'][0][0]['parameters']]", "['body', 'query']"},
      {&LJson, Ops + "'/Store'][0][0]['consumes']", "['application/octet-stream', 'text/plain']"},
      // The model class: Name as the key name, required as declared; self-referencing once.
      {&LRest, "list(d['models']['uSwagTest_Customer']['properties'])", "['name', 'parent']"},
      {&LRest, "d['models']['uSwagTest_Customer']['required']", "['Name', 'Parent']"},
      {&LRest, "d['models']['uSwagTest_Customer']['properties']['parent']", "{'$ref': 'uSwagTest_Customer'}"},
      {&LRest, "[k for k in d['models']].count('uSwagTest_Customer')", "1"},
      // Response messages: "Exception:" and a blank; without the blank the first digit is lost.
      {&LRest, Ops + "'/Customer'][0][0]['responseMessages']",
       "[{'code': 404, 'message': 'No such customer.'}, {'code': '04', 'message': 'Without the blank.'}]"},
      {&LRest, Ops + "'/Customer'][0][0]['notes']", "'Any customer<br/>of the shop.<br/><br/>Return Value: The customer.'"},
      {&LRest, Ops + "'/Getcustomer'][0][0]['notes']", "'Return Value: How many.'"},
      // Defaults: a number and not required; a quoted word without its quotes; a Boolean.
      {&LRest, "[(p['name'], p['required'], p.get('defaultValue'), p['description']) for p in " + Ops + "'/Find'][0][0]['parameters']]",
       "[('count', False, 5, 'How many; at most.'), ('title', False, 'abc', 'The title.'), ('exact', False, True, "
       "'Exactly.')]"},
      {&LRest, "[(p['name'], p['required']) for p in " + Ops + "'/Customer'][0][0]['parameters']]",
       "[('aId', True)]"},
      // The largest mask of four elements.
      {&LRest, "d['models']['uSwagTest_Colors']['properties']['asInt']",
       "{'type': 'integer', 'description': '', 'minimum': '0', 'maximum': '15'}"},
      {&LRest, "d['models']['uSwagTest_Colors']['properties']['asString']",
       "{'type': 'string', 'description': 'set of uSwagTest_Color', 'enum': ['clRed', 'clGreen', 'clBlue', 'clBlack']}"},
      // Accessor APIs for a published property whose accessors are not described.
      {&LJson, "[(a['path'], [o['method'] for o in a['operations']]) for a in d['apis'] if 'Level' in a['path']]",
       "[('/GetLevel', ['GET', 'POST']), ('/SetLevel', ['GET', 'POST'])]"},
      {&LRest, "[(a['path'], [o['method'] for o in a['operations']]) for a in d['apis'] if 'Level' in a['path']]",
       "[('/GetLevel', ['GET']), ('/SetLevel', ['GET'])]"},
      // The event comes last with its method type's parameters in the body.
      {&LRest, "d['apis'][-1]['path']", "'/OnChanged'"},
      {&LRest,
       "[(o['method'], o['summary'], [(p['name'], p['paramType'], p['description']) for p in o['parameters']], "
       "o['consumes']) for o in d['apis'][-1]['operations']]",
       "[('EVENT', 'After a change.', [('aSender', 'body', ''), ('aName', 'body', 'The changed customer.')], "
       "['application/json', 'application/xml'])]"},
      // Results: several outputs and one out parameter make models of the nickname.
      {&LRest, Ops + "'/Split'][0][0]['type']", "'Split'"},
      {&LRest, "d['models']['Split']",
       "{'id': 'Split', 'properties': {'result': {'type': 'integer', 'format': 'int32'}, 'aRest': {'type': "
       "'string'}}, 'required': ['Result', 'ARest']}"},
      {&LRest, Ops + "'/Last'][0][0]['type']", "'Last'"},
      {&LRest, Ops + "'/Process'][0][0]['type']", "'void'"},
      {&LRest, Ops + "'/Find'][0][0]['type']", "'array'"},
      {&LRest, Ops + "'/Find'][0][0]['items']", "{'$ref': 'uSwagTest_Customer'}"},
  };
  for (const TPoint& p : LPoints) {
    SCOPED_TRACE(p.Expr);
    // The shell gets the expression in double quotes, so the Python strings inside the table are
    // written with single quotes. The oracle ends its answer with a line feed, added here to the
    // expected text.
    EXPECT_EQ(RunCommand(cOracle + " eval " + Quote(*p.File) + " \"" + p.Expr + "\" 2>&1"), p.Expected + "\n");
  }
}

// Sessions and media types.
TEST(SwaggerDocuments, SessionsAndMediaTypes) {
  TModules M;
  const std::string LRest = WriteTemp("s_rest.json", GenerateApiDeclaration(M.ShopModule, imtREST, u"http://h/rest"));
  const std::string LJson = WriteTemp("s_json.json", GenerateApiDeclaration(M.ShopModule, imtJSON, u"http://h/json"));
  const std::string LJsonp =
      WriteTemp("s_jsonp.json", GenerateApiDeclaration(M.ShopModule, imtJSONP, u"http://h/jsonp"));
  const std::string Op = "[a['operations'] for a in d['apis'] if a['path']==";
  // The same text is expected at a single operation and at the top of the document, so it is kept
  // once.
  const std::string Basic =
      "{'basicAuth': {'type': 'basicAuth', 'scopes': [{'scope': 'execute', 'description': 'execute a webmethod'}]}}";
  struct TPoint {
    const std::string* File;
    std::string Expr, Expected;
  };
  // The main type decides how a session travels when a method has no session parameter: REST has
  // an optional X-Session-Id header, JSON an optional sessionHeader in the query, JSONP a required
  // one. WhoAmI declares the parameter itself, so it keeps its own name, aHeader, and is left out
  // of the body model WhoAmIParams, which holds AId alone. In JSON the index [0][0] is the GET and
  // [0][1] the POST, and only the latter has a consumes list. JSONP puts its callback before the
  // other parameters.
  const TPoint LPoints[] = {
      {&LRest, Op + "'/Secure'][0][0]['authorizations']", Basic},
      {&LRest, "'authorizations' in " + Op + "'/Customer'][0][0]", "False"},
      {&LRest, "d['authorizations']", Basic},
      // No session parameter: REST's header, the others' query parameter.
      {&LRest, Op + "'/Secure'][0][0]['parameters'][-1]",
       "{'name': 'X-Session-Id', 'paramType': 'header', 'description': 'Only necessary when state information is "
       "needed to be kept on the server.', 'required': False, 'type': 'string'}"},
      {&LJsonp, Op + "'/Secure'][0][0]['parameters']",
       "[{'name': 'callback', 'paramType': 'query', 'description': 'The function to be called after the script has "
       "been loaded.', 'required': True, 'type': 'string'}, {'name': 'aId', 'paramType': 'query', 'description': '', "
       "'required': True, 'type': 'integer', 'format': 'int32'}, {'name': 'sessionHeader', 'paramType': 'query', "
       "'description': 'Only necessary when not using Transport Level Authentication', 'required': True, 'type': "
       "'uKvAppServer_KvAppServerSessionHeader'}]"},
      {&LJson, "[p['required'] for p in " + Op + "'/Secure'][0][0]['parameters'] if p['name']=='sessionHeader']",
       "[False]"},
      {&LJson, "list(d['models']['uKvAppServer_KvAppServerSessionHeader']['properties'])", "['sessionId', 'userName']"},
      // The session parameter itself, in the body case before the body.
      {&LJson, "[(p['name'], p['paramType'], p['required'], p['description']) for p in " + Op + "'/WhoAmI'][0][1]['parameters']]",
       "[('aHeader', 'query', False, 'Only necessary when not using Transport Level Authentication.'), "
       "('WhoAmIParams', 'body', True, '')]"},
      {&LJsonp, "[(p['name'], p['required']) for p in " + Op + "'/WhoAmI'][0][0]['parameters']]",
       "[('callback', True), ('aId', True), ('aHeader', True)]"},
      {&LJson, "d['models']['WhoAmIParams']",
       "{'id': 'WhoAmIParams', 'required': [], 'properties': {'AId': {'description': '', 'required': True, 'type': "
       "'integer', 'format': 'int32'}}}"},
      {&LJson, Op + "'/WhoAmI'][0][1]['consumes']", "['application/json', 'application/xml']"},
      {&LJson, "'consumes' in " + Op + "'/WhoAmI'][0][0]", "False"},
      // Produces.
      {&LJson, Op + "'/Report'][0][0]['produces']", "['text/csv']"},
      {&LJson, Op + "'/Blob'][0][0]['produces']", "['application/octet-stream', 'text/plain']"},
      {&LJson, Op + "'/GetCustomer'][0][0]['produces']",
       "['application/json', 'application/xml']"},
      {&LJsonp, Op + "'/Report'][0][0]['produces']", "['application/javascript']"},
  };
  for (const TPoint& p : LPoints) {
    SCOPED_TRACE(p.Expr);
    EXPECT_EQ(RunCommand(cOracle + " eval " + Quote(*p.File) + " \"" + p.Expr + "\" 2>&1"), p.Expected + "\n");
  }
}

// ---------------------------------------------------------------------------
// Readers no one here wrote

// What the oracle says of one document, and whether node reads it to the same value.
std::string CheckWithReaders(const std::string& AKind, const std::string& AFile) {
  // The oracle answers in a fixed layout: the word json, then the value as Python writes it on one
  // line, then its findings. On success just the findings are returned, so callers compare against
  // them; a disagreement returns a text that starts differently and fails the same comparison.
  const std::string LOut = RunCommand(cOracle + " check " + AKind + " " + Quote(AFile) + " 2>&1");
  std::istringstream LLines(LOut);
  std::string LFirst, LPython, LRest, L;
  std::getline(LLines, LFirst);
  std::getline(LLines, LPython);
  while (std::getline(LLines, L)) LRest += L + "\n";
  // Any other first line means Python did not get as far as reading the document, so the whole
  // output is passed on for the failure message.
  if (LFirst != "json") return "python: " + LOut;
  // Node parses the file and writes it again with JSON.stringify. No line feed is added, as
  // getline has removed the one behind Python's line, and the two are compared byte by byte.
  const std::string LNode = RunCommand(
      "node -e 'process.stdout.write(JSON.stringify(JSON.parse(require(\"fs\").readFileSync(process.argv[1], "
      "\"utf8\"))))' " +
      Quote(AFile) + " 2>&1");
  // Cut to 200 characters so that a large document does not flood the test log.
  if (LNode != LPython) return "node reads another value: " + LNode.substr(0, 200);
  return LRest;
}

TEST(SwaggerReaders, EveryRowOfTheTypeMappingUnderTheThreeMainTypes) {
  TModules M;
  std::unique_ptr<TKvAppServer, TFree> LServer(MakeInfoServer());
  // Lines that begin with "kept:" name places where a document departs from the specification and
  // is accepted; they come before the verdict. The callers compare the entire text, so a new
  // departure or another order of lines fails the test.
  const std::string Scopes = "kept: basicAuth scopes\n";
  const std::string KeptTypes = "kept: type float\nkept: type double\nkept: type date\nkept: type dateTime\n";
  struct TCase {
    const char* Module;
    const char* Main;
    std::string Expected;
  };
  // The accepted rows: integers, strings, Booleans, enumerations, sets,
  // records, classes and arrays. The other rows: exactly the kept list.
  const TCase LCases[] = {
      {"Types", "JSON", Scopes + "valid\n"},
      {"Types", "JSONP", Scopes + "valid\n"},
      {"Types", "REST", Scopes + "valid\n"},
      {"Types", "SOAP", Scopes + "valid\n"},
      {"Kept", "JSON", Scopes + KeptTypes + "kept: method EVENT\nkept: type any\nvalid\n"},
      {"Kept", "JSONP", Scopes + KeptTypes + "kept: method EVENT\nkept: type any\nvalid\n"},
      {"Kept", "REST", Scopes + KeptTypes + "kept: method PROPPATCH\nkept: method EVENT\nkept: type any\nvalid\n"},
      {"Empty", "REST", Scopes + "valid\n"},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(std::string(c.Module) + " " + c.Main);
    // SOAP is picked out here because MainType would turn it into JSON.
    const TKvInvokerMainType LMain = std::string(c.Main) == "SOAP" ? imtSOAP : MainType(c.Main);
    // Module and main type together make the name, r_TypesREST.json for example, so no case
    // overwrites another's file.
    const std::string LFile =
        WriteTemp(std::string("r_") + c.Module + c.Main + ".json",
                  GenerateApiDeclaration(M.ByName(c.Module), LMain, u"http://localhost/" + Utf8ToString(c.Main)));
    EXPECT_EQ(CheckWithReaders("declaration", LFile), c.Expected);
  }
  // A listing has no operations or models, so the kept types and methods of the declarations do
  // not appear and all three modules give the same findings.
  for (const char* m : {"Types", "Kept", "Shop"}) {
    SCOPED_TRACE(std::string("listing ") + m);
    const std::string LFile =
        WriteTemp(std::string("l_") + m + ".json", GenerateResourceListing(LServer.get(), M.ByName(m)));
    EXPECT_EQ(CheckWithReaders("listing", LFile), Scopes + "valid\n");
  }
  // The shop's documents are read alike by both readers; the validator
  // refuses the code of "Exception:404", which has no blank ("04").
  const std::string LCode = "complaint: SwaggerValidationError: '04' is not of type 'integer'\n";
  for (const char* t : {"JSON", "JSONP", "REST"}) {
    SCOPED_TRACE(std::string("shop ") + t);
    const std::string LFile = WriteTemp(std::string("r_shop") + t + ".json",
                                        GenerateApiDeclaration(M.ShopModule, MainType(t), u"http://localhost/x"));
    // REST writes a property with PROPPATCH where JSON and JSONP have accessor APIs under GET and
    // POST, so this finding belongs to REST alone.
    const std::string LMethods = std::string(t) == "REST" ? "kept: method PROPPATCH\nkept: method EVENT\n"
                                                          : "kept: method EVENT\n";
    // The complaint stands where the verdict "valid" would be: the shop's declarations are
    // expected to be refused for this one reason.
    EXPECT_EQ(CheckWithReaders("declaration", LFile), Scopes + LMethods + LCode);
  }
}

// One table: each row as parameter, result, property, field and set element.
TEST(SwaggerReaders, TheTypeMappingTable) {
  TModules M;
  const std::string LTypes = WriteTemp("t_types.json", GenerateApiDeclaration(M.TypesModule, imtREST, u"http://h/"));
  const std::string LKept = WriteTemp("t_kept.json", GenerateApiDeclaration(M.KeptModule, imtREST, u"http://h/"));
  struct TRow {
    const std::string* File;
    const char* Method;   // Echo<Method>: the parameter and the result
    const char* Written;  // what both carry, as Python prints the members
  };
  // A row is found by its path: "Int" stands for /EchoInt. At an operation or a parameter a model
  // is named under 'type', while the members table further down expects the same model under
  // '$ref'; array items use '$ref' in both places.
  const TRow LRows[] = {
      {&LTypes, "Int", "'type': 'integer', 'format': 'int32'"},
      {&LTypes, "Byte", "'type': 'integer', 'format': 'int32'"},
      {&LTypes, "Big", "'type': 'integer', 'format': 'int64'"},
      {&LTypes, "Huge", "'type': 'integer', 'format': 'int64'"},
      {&LTypes, "Text", "'type': 'string'"},
      {&LTypes, "Char", "'type': 'string'"},
      {&LTypes, "Flag", "'type': 'boolean'"},
      {&LTypes, "Color", "'type': 'uSwagTest_Color'"},
      {&LTypes, "Colors", "'type': 'uSwagTest_Colors'"},
      {&LTypes, "Spot", "'type': 'uSwagTest_Spot'"},
      {&LTypes, "Item", "'type': 'uSwagTest_Item'"},
      {&LTypes, "List", "'type': 'array', 'items': {'type': 'integer', 'format': 'int32'}"},
      {&LTypes, "Items", "'type': 'array', 'items': {'$ref': 'uSwagTest_Item'}"},
      {&LTypes, "Triple", "'type': 'array', 'items': {'type': 'integer', 'format': 'int32'}"},
      {&LKept, "Single", "'type': 'float', 'format': 'float'"},
      {&LKept, "Double", "'type': 'double', 'format': 'double'"},
      {&LKept, "Money", "'type': 'double', 'format': 'double'"},
      {&LKept, "Day", "'type': 'date', 'format': 'date'"},
      {&LKept, "Stamp", "'type': 'dateTime', 'format': 'date-time'"},
      {&LKept, "Time", "'type': 'dateTime', 'format': 'date-time'"},
      {&LKept, "Reading", "'type': 'uSwagTest_Reading'"},
      {&LKept, "Measure", "'type': 'uSwagTest_Measure'"},
      {&LKept, "Xs", "'type': 'string'"},
  };
  for (const TRow& r : LRows) {
    SCOPED_TRACE(r.Method);
    const std::string LOp = "[a['operations'][0] for a in d['apis'] if a['path']=='/Echo" + std::string(r.Method) +
                            "'][0]";
    const std::string LKeys = "('type', 'format', 'items', '$ref')";
    // Both expressions go to the oracle in one call and it prints one line for each, first the
    // result of the operation, then its first parameter. Members such as name or description are
    // filtered out before the comparison.
    const std::string LOut =
        RunCommand(cOracle + " eval " + Quote(*r.File) + " \"{k: v for k, v in " + LOp + ".items() if k in " + LKeys +
                   "}\" \"{k: v for k, v in " + LOp + "['parameters'][0].items() if k in " + LKeys + "}\" 2>&1");
    const std::string LWritten = "{" + std::string(r.Written) + "}\n";
    // The same text twice, because the result and the parameter of an Echo method have the same
    // type.
    EXPECT_EQ(LOut, LWritten + LWritten);
  }
  // Properties, fields and set elements.
  struct TMember {
    const std::string* File;
    const char* Model;
    const char* Member;
    const char* Written;
  };
  // Members are looked up by their key in the model's properties. Enumerations and sets are models
  // as well, with the members asInt and asString: an enumeration lists its ordinals as texts, and
  // a set lists the names of its elements.
  const TMember LMembers[] = {
      {&LTypes, "uSwagTest_Item", "id", "{'type': 'integer', 'format': 'int32'}"},
      {&LTypes, "uSwagTest_Item", "small", "{'type': 'integer', 'format': 'int32'}"},
      {&LTypes, "uSwagTest_Item", "big", "{'type': 'integer', 'format': 'int64'}"},
      {&LTypes, "uSwagTest_Item", "title", "{'type': 'string'}"},
      {&LTypes, "uSwagTest_Item", "done", "{'type': 'boolean'}"},
      {&LTypes, "uSwagTest_Item", "color", "{'$ref': 'uSwagTest_Color'}"},
      {&LTypes, "uSwagTest_Item", "colors", "{'$ref': 'uSwagTest_Colors'}"},
      {&LTypes, "uSwagTest_Item", "spot", "{'$ref': 'uSwagTest_Spot'}"},
      {&LTypes, "uSwagTest_Item", "tags", "{'type': 'array', 'items': {'type': 'string'}}"},
      {&LTypes, "uSwagTest_Item", "parent", "{'$ref': 'uSwagTest_Item'}"},
      {&LTypes, "uSwagTest_Item", "triple", "{'type': 'array', 'items': {'type': 'integer', 'format': 'int32'}}"},
      {&LTypes, "uSwagTest_Spot", "x", "{'type': 'integer', 'format': 'int32'}"},
      {&LTypes, "uSwagTest_Spot", "label", "{'type': 'string'}"},
      {&LTypes, "uSwagTest_Spot", "on", "{'type': 'boolean'}"},
      {&LTypes, "uSwagTest_Spot", "color", "{'$ref': 'uSwagTest_Color'}"},
      {&LTypes, "uSwagTest_Spot", "marks", "{'type': 'array', 'items': {'type': 'integer', 'format': 'int32'}}"},
      {&LTypes, "uSwagTest_Color", "asInt",
       "{'type': 'integer', 'description': '', 'enum': ['0', '1', '2', '3']}"},
      {&LTypes, "uSwagTest_Colors", "asString",
       "{'type': 'string', 'description': 'set of uSwagTest_Color', 'enum': ['clRed', 'clGreen', 'clBlue', 'clBlack']}"},
      {&LKept, "uSwagTest_Measure", "weight", "{'type': 'float', 'format': 'float'}"},
      {&LKept, "uSwagTest_Measure", "size", "{'type': 'double', 'format': 'double'}"},
      {&LKept, "uSwagTest_Measure", "time", "{'type': 'dateTime', 'format': 'date-time'}"},
      {&LKept, "uSwagTest_Measure", "last", "{'$ref': 'uSwagTest_Reading'}"},
      {&LKept, "uSwagTest_Measure", "anything", "{'type': 'any'}"},
      {&LKept, "uSwagTest_Reading", "value", "{'type': 'float', 'format': 'float'}"},
      {&LKept, "uSwagTest_Reading", "day", "{'type': 'date', 'format': 'date'}"},
      {&LKept, "uSwagTest_Reading", "at", "{'type': 'dateTime', 'format': 'date-time'}"},
  };
  for (const TMember& m : LMembers) {
    SCOPED_TRACE(std::string(m.Model) + "." + m.Member);
    // A model or member that is missing makes the Python expression fail, and its error text then
    // appears in the difference.
    EXPECT_EQ(RunCommand(cOracle + " eval " + Quote(*m.File) + " \"d['models']['" + m.Model + "']['properties']['" +
                         m.Member + "']\" 2>&1"),
              std::string(m.Written) + "\n");
  }
  // A model first reached as a result has no className, one first reached
  // through a property has; a public property is not described.
  EXPECT_EQ(RunCommand(cOracle + " eval " + Quote(LTypes) + " \"d['models']['uSwagTest_Item']['required']\" 2>&1"),
            "['id', 'big', 'small', 'title', 'done', 'color', 'colors', 'spot', 'tags', 'parent', "
            "'triple']\n");
  EXPECT_EQ(RunCommand(cOracle + " eval " + Quote(LTypes) + " \"d['models']['uSwagTest_Spot']['required']\" 2>&1"),
            "['x', 'label', 'on', 'color', 'marks']\n");
  // Four expressions, four lines. In this document Item has className at the head of both lists;
  // Reading has it among its properties while its required list begins with value.
  EXPECT_EQ(RunCommand(cOracle + " eval " + Quote(LKept) + " \"d['models']['uSwagTest_Item']['required'][:2]\" "
                                                           "\"list(d['models']['uSwagTest_Item']['properties'])[:2]\" "
                                                           "\"d['models']['uSwagTest_Reading']['required'][:1]\" "
                                                           "\"d['models']['uSwagTest_Reading']['properties']['className']\" 2>&1"),
            "['className', 'id']\n['className', 'id']\n['value']\n{'type': 'string'}\n");
}

// ---------------------------------------------------------------------------
// The routines on their own

TEST(SwaggerRoutines, PropertyTypesOfTheRowsNoModuleSpells) {
  std::unique_ptr<TKvJSONDocument, TFree> LDoc(TKvJSONDocument::Create());
  // Belongs to the document, so it is not freed here. It is passed as the collection of models,
  // and its staying empty is part of the test.
  auto* LModels = static_cast<TKvJSONObject*>(LDoc->CreateRootValue(jsObject));
  struct TRow {
    // Null stands for no type at all and is expected to be written as void.
    TKvTypeInfo* Type;
    const char16_t* Written;
  };
  const TRow LRows[] = {
      {nullptr, u"{\"type\": \"void\"}"},
      {TKvTypes::GetTypeInfo(KvXMLStringTypeInfo()), u"{\"type\": \"xml\"}"},
      {TKvTypes::GetTypeInfo(KvJSONStringTypeInfo()), u"{\"type\": \"json\"}"},
      {TKvTypes::GetTypeInfo(TypeInfo<IInterface>()), u"{\"type\": \"any\"}"},
      {TKvTypes::GetTypeInfo(WordBoolTypeInfo()), u"{\"type\": \"boolean\"}"},
      // Other kinds: the primary schema name.
      {TKvTypes::GetTypeInfo<Variant>(), u"{\"type\": \"any\"}"},
      {TKvTypes::GetTypeInfo<TXsString>(), u"{\"type\": \"string\"}"},
      {TKvTypes::GetTypeInfo<TXsBoolean>(), u"{\"type\": \"boolean\"}"},
      // A simple-type wrapper stands for its value type.
      {TKvTypes::GetTypeInfo(TKvSimpleType<Integer>::StaticClass()), u"{\"type\": \"integer\", \"format\": \"int32\"}"},
      {TKvTypes::GetTypeInfo(TKvSimpleType<String>::StaticClass()), u"{\"type\": \"string\"}"},
  };
  for (const TRow& r : LRows) {
    // FullName may not be called on the null row, so that row gets a fixed name in the trace.
    SCOPED_TRACE(r.Type ? U8(r.Type->FullName()) : std::string("nil"));
    // Created without a parent, so nothing else frees it; a fresh object for each row keeps the
    // members of one type out of the next comparison.
    std::unique_ptr<TKvJSONObject, TFree> LObj(TKvJSONObject::Create(nullptr));
    KvSwagger::AddPropertyType(LObj.get(), r.Type, LModels);
    EXPECT_EQ(U8(LObj->GetAsJSON()), U8(r.Written));
  }
  EXPECT_EQ(U8(LModels->GetAsJSON()), "{}") << "none of them is a model";
  // A wrapper's model keeps the wrapper's id and describes its value type.
  AddModel(true, LModels, TKvTypes::GetTypeInfo(TKvSimpleType<Integer>::StaticClass()));
  AddModel(true, LModels, TKvTypes::GetTypeInfo<TXsString>());
  // The two calls together leave a single model.
  ASSERT_EQ(LModels->Count(), 1);
  // Eight characters are exactly the opening brace, the key id with its quotes, the colon, the
  // blank and the quote that starts the value. The id itself is not fixed by this test.
  EXPECT_EQ(U8(LModels->Item(0)->GetValueObj()->GetAsJSON()).substr(0, 8), "{\"id\": \"");
}

TEST(SwaggerRoutines, DocumentationTextsAndTheParameterAssertion) {
  TModules M;
  const TRttiType* LShop = TRttiContext().GetType(TShopModule::StaticClass());
  // The key is found in any case. An unknown key and a null type, checked next, both give an empty
  // text rather than an exception.
  EXPECT_EQ(KvSwagger::GetDocumentation(LShop, u"SUMMARY"),
            u"The shop's customers, Gr\u00FC\u00DFe \U0001F600 & \"quotes\"<br/>second line");
  EXPECT_EQ(KvSwagger::GetDocumentation(LShop, u"Nothing"), u"");
  EXPECT_EQ(KvSwagger::GetDocumentation(nullptr, u"Summary"), u"");
  const TRttiMethod* LFind = LShop->GetMethod(u"Find");
  String LDefault;
  // The description is the return value and the default comes back through the last argument.
  EXPECT_EQ(KvSwagger::GetArgumentDocumentation(LFind, u"Count", LDefault), u"How many; at most.");
  EXPECT_EQ(LDefault, u"5");
  // The default needs the exact case; the plain key any case.
  EXPECT_EQ(KvSwagger::GetArgumentDocumentation(LFind, u"count", LDefault), u"at most.");
  // The variable still held "5" from the call before, so this also shows that a call without a
  // default clears it. A caller may reuse the variable.
  EXPECT_EQ(LDefault, u"");
  EXPECT_EQ(KvSwagger::GetArgumentDocumentation(LFind, u"Title", LDefault), u"The title.");
  // The quotes are still there at this stage; they are gone when the document carries the default,
  // as the points of /Find expect.
  EXPECT_EQ(LDefault, u"'abc'");

  std::unique_ptr<TKvJSONDocument, TFree> LDoc(TKvJSONDocument::Create());
  auto* LRoot = static_cast<TKvJSONObject*>(LDoc->CreateRootValue(jsObject));
  TKvJSONArray* LParams = LRoot->AddMember(u"parameters", jsArray)->GetAsArray();
  TKvJSONObject* LModels = LRoot->AddMember(u"models", jsObject)->GetAsObject();
  try {
    // The target is an array and the paramType is empty, a combination that must raise. Had the
    // call returned, FAIL would report it.
    KvSwagger::AddParameter(LModels, LParams, LFind, u"Count", String(), TKvTypes::GetTypeInfo<Integer>(), true);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& E) {
    // Only the start of the message and the unit's name are compared; what stands between and
    // after them may change.
    EXPECT_TRUE(E.Message().starts_with(u"Assertion failure (")) << U8(E.Message());
    EXPECT_NE(E.Message().find(u"uKvSwaggerGenerator"), String::npos) << U8(E.Message());
  }
  // Into an object the name stays as declared and no paramType is needed.
  KvSwagger::AddParameter(LModels, LModels, LFind, u"Count", String(), TKvTypes::GetTypeInfo<Integer>(), false);
  // LModels served as both the target and the collection of models, so its text shows that the
  // parameter is the one thing in it: an Integer adds no model, and the call that raised left
  // nothing behind. The default is written as the number 5, without quotes.
  EXPECT_EQ(U8(LModels->GetAsJSON()),
            "{\"Count\": {\"description\": \"How many; at most.\", \"required\": false, \"defaultValue\": 5, \"type\":"
            " \"integer\", \"format\": \"int32\"}}");
  // A default that is no number is left out.
  std::unique_ptr<TKvJSONObject, TFree> LObj(TKvJSONObject::Create(nullptr));
  const TRttiMethod* LTitle = LShop->GetMethod(u"Find");
  // The documented default of Title is the word 'abc', but the type given is Integer, so there is
  // no number to write. The parameter is still not required.
  KvSwagger::AddParameter(LModels, LObj.get(), LTitle, u"Title", String(), TKvTypes::GetTypeInfo<Integer>(), false);
  EXPECT_EQ(U8(LObj->GetAsJSON()),
            "{\"Title\": {\"description\": \"The title.\", \"required\": false, \"type\": \"integer\", \"format\": \"int32\"}}");
}

// ---------------------------------------------------------------------------
// Resource listings

namespace {
// The generator takes a plain function for the program's path, which can capture nothing, so the
// path goes through this variable.
String GVersionFile;
String VersionFile() { return GVersionFile; }
}  // namespace

TEST(SwaggerListing, AllModulesByPermissionWithThePathAndTheProgramsVersion) {
  TModules M;
  std::unique_ptr<TKvAppServer, TFree> LServer(MakeInfoServer());
  std::vector<std::pair<Int64, std::string>> LAsked;
  // Makes a handler that notes each question and gives a fixed answer. The inner lambda copies
  // AAnswer, because that parameter is gone once LRecord returns, and refers to LAsked, which
  // lives as long as the test.
  const auto LRecord = [&](TKvAppServerPermission AAnswer) {
    return [&LAsked, AAnswer](TKvAppServerCustomModule* ASender, Int64 AId, const String& AMethod,
                              TKvAppServerPermission& APermission) {
      // The permission arrives already granted, so a handler that leaves it alone lets the module
      // through.
      EXPECT_EQ(APermission, permOK);
      LAsked.emplace_back(AId, U8(ASender->ModuleName() + u" " + AMethod));
      APermission = AAnswer;
    };
  };
  // Shop and Empty refuse in two different ways and both have to vanish from the listing. Kept
  // agrees, and Types has no handler at all, which also counts as agreement.
  M.ShopModule->SetOnGetPermission(LRecord(permForbidden));
  M.KeptModule->SetOnGetPermission(LRecord(permOK));
  M.EmptyModule->SetOnGetPermission(LRecord(permUnauthorized));
  // This overload takes a path instead of a module: it goes through the registered modules and
  // puts the path before each name, giving /api-docs/Types.
  const std::string LFile = WriteTemp("all.json", GenerateResourceListing(LServer.get(), u"/api-docs/"));
  // Other modules of the process may be registered too: the ids count them all.
  const std::string LOut = RunCommand(
      cOracle + " eval " + Quote(LFile) +
      " \"[a['path'] for a in d['apis'] if a['path'].split('/')[-1] in ('Shop','Types','Kept','Empty')]\""
      " \"list(d.keys())\" \"d['info']\" \"d['apiVersion']\" \"[a for a in d['apis'] if a['path'].endswith('Types')]\" "
      "2>&1");
  EXPECT_EQ(LOut,
            "['/api-docs/Types', '/api-docs/Kept']\n"
            "['apiVersion', 'swaggerVersion', 'apis', 'authorizations', 'info']\n"
            "{'title': 'Shop \u00E9quipe', 'description': 'The test shop.', 'termsOfServiceUrl': "
            "'http://localhost/terms', 'contact': 'shop@localhost', 'license': 'MIT', 'licenseUrl': "
            "'http://localhost/license'}\n"
            "'0.0.0.0'\n"
            "[{'path': '/api-docs/Types', 'description': 'Every type Swagger 1.2 knows.'}]\n");
  // Three questions for four modules, as Types has nobody to ask. The assertion stops the test
  // before the indexes below could run past the end.
  ASSERT_EQ(LAsked.size(), 3u);
  EXPECT_EQ(LAsked[0].second, "Shop GetApiDocumentation");
  EXPECT_EQ(LAsked[1].second, "Kept GetApiDocumentation");
  EXPECT_EQ(LAsked[2].second, "Empty GetApiDocumentation");
  // Ids from 1, one per registered module, counting the unasked ones.
  Integer LIndex = -1;
  for (Integer i = 0; i < RegisteredModules()->Count(); ++i)
    if (RegisteredModules()->GetModule(i) == M.ShopModule) LIndex = i;
  // If Shop were the first module registered, the ids would be 1 for Shop, 2 for Types, 3 for Kept
  // and 4 for Empty, and the recorded ones 1, 3 and 4. Starting from the index found keeps the
  // test right when other modules come first.
  EXPECT_EQ(LAsked[0].first, LIndex + 1);
  EXPECT_EQ(LAsked[1].first, LAsked[0].first + 2) << "Types between them";
  EXPECT_EQ(LAsked[2].first, LAsked[1].first + 1);

  // The version of the program, through the seam: a file with a version resource.
  GVersionFile = Utf8ToString(cData + "/../../../common/tests/data/version.exe");
  SetSwaggerProgramPathFunc(&VersionFile);
  const String LOne = GenerateResourceListing(LServer.get(), M.TypesModule);
  // The setting outlives the call, so it is taken back at once; otherwise later listings in this
  // process would carry the version of the test file.
  SetSwaggerProgramPathFunc(nullptr);
  EXPECT_EQ(RunCommand(cOracle + " eval " + Quote(WriteTemp("one.json", LOne)) + " \"d['apiVersion']\" \"d['apis']\" 2>&1"),
            "'2024.1'\n[{'path': '/Types', 'description': 'Every type Swagger 1.2 knows.'}]\n");
}

// Several threads generate at once: the generators keep no state.
TEST(SwaggerListing, GeneratesFromSeveralThreadsAlike) {
  TModules M;
  // Generated on one thread before the others start, so that each later text has a fixed one to be
  // compared with.
  const String LExpected = GenerateApiDeclaration(M.ShopModule, imtJSON, u"http://h/");
  std::vector<std::thread> LThreads;
  std::atomic<int> LDiffer{0};
  for (int t = 0; t < 6; ++t)
    LThreads.emplace_back([&] {
      // Six threads with five rounds each make thirty comparisons. The threads only count
      // differences, and the check itself is made on the main thread.
      for (int i = 0; i < 5; ++i)
        if (GenerateApiDeclaration(M.ShopModule, imtJSON, u"http://h/") != LExpected) ++LDiffer;
    });
  // All threads are joined before the count is read and before the modules they use are destroyed.
  for (auto& t : LThreads) t.join();
  EXPECT_EQ(LDiffer.load(), 0);
}

// ---------------------------------------------------------------------------
// Served by an application

TEST(SwaggerServed, ListingAndDeclarationFetchedWithCurl) {
  TModules M;
  std::unique_ptr<TKvAppServer, TFree> LInfo(MakeInfoServer());
  const uint16_t LPort = KvTestNet::FreePort();
  std::unique_ptr<TKvHTTPServer, TFree> LServer(New<TKvHTTPServer>(nullptr));
  LServer->SetName(u"SwaggerDocs" + IntToStr(LPort));
  // Drops whatever bindings a new server brings along, so that it listens at the one address added
  // next.
  LServer->Bindings()->Clear();
  LServer->Bindings()->Add(u"http://127.0.0.1:" + IntToStr(LPort) + u"/docs/");
  // Only written into the declaration as its basePath; this server's binding covers /docs/ and
  // nothing is fetched from here.
  const String LBase = u"http://127.0.0.1:" + IntToStr(LPort) + u"/json";
  // The handler refers to the test's local variables. It reports an unknown path or module by
  // leaving the text empty, which the check further down turns into a 404.
  LServer->SetOnResponse([&](TKvCustomHTTPServer*, PKvHTTPServerRequest ARequest, TKvHTTPServerResponse* AResponse) {
    // /docs/api lists the modules; /docs/api/<module> declares one.
    const String LPath = ARequest->UrlData.FilePath;
    String LText;
    if (LPath == u"/docs/api") {
      LText = GenerateResourceListing(LInfo.get(), M.TypesModule);
    } else if (LPath.starts_with(u"/docs/api/")) {
      // "/docs/api/" has ten characters, so "/docs/api/Types" leaves "Types".
      String LName = LPath.substr(10);
      TKvAppServerCustomModule* LModule = nullptr;
      // FindModule fills LModule when it succeeds, and only then is the pointer used.
      if (RegisteredModules()->FindModule(LName, LModule)) LText = GenerateApiDeclaration(LModule, imtJSON, LBase);
    }
    if (LText.empty()) {
      AResponse->StatusCode = 404;
      AResponse->SetResponseText(UTF8String("no such document"));
      return;
    }
    AResponse->ContentType = "application/json; charset=utf-8";
    AResponse->SetResponseText(UTF8String(U8(LText)));
  });
  // Started last, when the binding and the handler are in place.
  LServer->SetActive(true);
  const std::string LUrl = "http://127.0.0.1:" + std::to_string(LPort) + "/docs/api";
  const std::string LListing = TempDir() + "/served_listing.json";
  const std::string LDecl = TempDir() + "/served_types.json";
  // The body goes to the file and just the status and content type to standard output, which is
  // what gets compared. The proxy settings of the machine are bypassed for this local address, and
  // the request is given up after 20 seconds.
  EXPECT_EQ(RunCommand("curl -s --noproxy '*' -m 20 -o " + Quote(LListing) + " -w '%{http_code} %{content_type}' " +
                       Quote(LUrl)),
            "200 application/json; charset=utf-8");
  // The declaration's path as the validator's own spec walk builds it: the listing's URL and the API's path.
  const std::string LPathOut = RunCommand(cOracle + " eval " + Quote(LListing) + " \"d['apis'][0]['path']\"");
  // The path in the listing, appended to the listing's own URL, has to give the address fetched
  // next; with another path there would be no point in going on.
  ASSERT_EQ(LPathOut, "'/Types'\n");
  EXPECT_EQ(RunCommand("curl -s --noproxy '*' -m 20 -o " + Quote(LDecl) + " -w '%{http_code}' " + Quote(LUrl + "/Types")),
            "200");
  EXPECT_EQ(CheckWithReaders("listing", LListing), "kept: basicAuth scopes\nvalid\n");
  EXPECT_EQ(CheckWithReaders("declaration", LDecl), "kept: basicAuth scopes\nvalid\n");
  // Two expressions, two lines. Fifteen is the number of APIs the Types module gives under JSON,
  // so a method added to its description changes this figure.
  EXPECT_EQ(RunCommand(cOracle + " eval " + Quote(LDecl) + " \"d['basePath']\" \"len(d['apis'])\""),
            "'" + U8(LBase) + "'\n15\n");
  // Stopped while everything the handler refers to still exists: LBase is declared after the
  // server and is therefore destroyed before it.
  LServer->SetActive(false);
}
