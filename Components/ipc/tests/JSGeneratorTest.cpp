// The JavaScript proxy generator: whole scripts against expected files byte
// for byte, the points of the text, names that are no identifiers, and the
// scripts run by node (syntax check, and the wrappers' calls recorded in vm).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <type_traits>

#include "KvAppServerTestTools.h"
#include "KvJSGeneratorTestModule.h"
#include "KvJSONInvokerTestModule.h"
#include "KvSwaggerTestModule.h"
#include "KvWSDLTestModule.h"
#include "uKvAppServer_Modules.h"
#include "uKvJSGenerator.h"

using namespace Korvane;
using namespace KvAppServerTest;
using namespace KvJSGenTest;

namespace {

const std::string cData = KV_IPC_TEST_DATA;

std::string ReadFile(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& APath, const std::string& AText) {
  std::ofstream f(APath, std::ios::binary);
  f << AText;
}

// The script of a module serving a new instance of AClass under AName.
template <class TModuleClass>
std::string Script(const String& AName) {
  RegisterJSGenTestTypes();
  TModuleClass* LInstance;
  if constexpr (std::is_constructible_v<TModuleClass, TComponent*>)
    LInstance = New<TModuleClass>(nullptr);
  else
    LInstance = New<TModuleClass>();
  TKvAppServerCustomModule* LModule = New<TKvAppServerCustomModule>(LInstance);
  LModule->SetInstance(LInstance);
  LModule->SetModuleName(AName);
  std::string r;
  try {
    r = U8(GenerateJS(LModule));
  } catch (...) {
    LInstance->Free();
    throw;
  }
  LInstance->Free();
  return r;
}

using TScriptFn = std::string (*)(const String&);

struct TScriptCase {
  const char* File;
  const char16_t* ModuleName;
  TScriptFn Make;
};
const TScriptCase cScripts[] = {
    {"js_empty.js", u"Empty", &Script<TEmptyModule>},
    {"js_calc.js", u"Calc", &Script<TCalcModule>},
    {"js_odd.js", u"Odd", &Script<TOddModule>},
    {"js_names.js", u"Names", &Script<TNamesModule>},
};

std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> r;
  size_t b = 0;
  for (size_t e; (e = AText.find("\r\n", b)) != std::string::npos; b = e + 2) r.push_back(AText.substr(b, e - b));
  return r;
}

size_t CountOf(const std::string& AText, const std::string& APart) {
  size_t n = 0;
  for (size_t p = AText.find(APart); p != std::string::npos; p = AText.find(APart, p + 1)) ++n;
  return n;
}

std::string TempPath(const std::string& AName) {
  return (std::filesystem::temp_directory_path() / ("kvjsgen_" + std::to_string(getpid()) + "_" + AName)).string();
}

std::string ShellQuote(const std::string& AText) {
  std::string r = "'";
  for (char c : AText) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

}  // namespace

// KV_JSGEN_WRITE_EXPECTED=1 writes the expected files from the generator
// (read them through before committing).
TEST(JSGeneratorText, WholeScriptsMatchTheirExpectedFiles) {
  const bool LWrite = std::getenv("KV_JSGEN_WRITE_EXPECTED") != nullptr;
  for (const TScriptCase& c : cScripts) {
    const std::string LText = c.Make(c.ModuleName);
    const std::string LPath = cData + "/" + c.File;
    if (LWrite) WriteFile(LPath, LText);
    EXPECT_EQ(LText, ReadFile(LPath)) << c.File;
    // Every line ends with CR LF, the last one too.
    EXPECT_EQ(CountOf(LText, "\n"), CountOf(LText, "\r\n")) << c.File;
    EXPECT_EQ(CountOf(LText, "\r"), CountOf(LText, "\r\n")) << c.File;
    EXPECT_TRUE(LText.ends_with("}\r\n")) << c.File;
  }
}

TEST(JSGeneratorText, FrameOfAModuleWithoutMembers) {
  const std::string LText = Script<TEmptyModule>(u"Empty");
  // The enumeration block is one empty line between the two of the frame.
  EXPECT_NE(LText.find(" */\r\n\r\n\r\n\r\nfunction Empty() {\r\n"), std::string::npos);
  EXPECT_NE(LText.find("  this.events = {\r\n  };\r\n  Object.freeze(this.events);\r\n"), std::string::npos);
  // Empty method and event lists: one empty line each before the end.
  EXPECT_TRUE(LText.ends_with("  });\r\n\r\n\r\n\r\n}\r\n"));
  EXPECT_EQ(CountOf(LText, "execMethod"), 0u);
}

TEST(JSGeneratorText, PointsOfTheScript) {
  const std::string LText = Script<TCalcModule>(u"Calc");
  const std::vector<std::string> L = Lines(LText);
  auto Has = [&](const std::string& ALine) { return std::find(L.begin(), L.end(), ALine) != L.end(); };
  const char* const cPresent[] = {
      "  this.add = function(A, B, onSuccess, onError) { ",
      "      , \"arguments\": {  \"A\": A, \"B\": B }",
      "    ///   <param name=\"onSuccess(Result)\" type=\"function\"></param>",
      "    ///   <param name=\"A\" type=\"Integer\">The first.</param>",
      // The argument's default does not show; its text does.
      "    ///   <param name=\"B\" type=\"Integer\">The second.</param>",
      // Summaries joined without separator, every line break of any form a <br/>.
      "    ///   <summary>Adds two numbers, one line<br/>after another<br/>and a third<br/>and<br/>a last.</summary>",
      "  this.ping = function(onSuccess, onError) { ",
      "    ///   <param name=\"onSuccess()\" type=\"function\"></param>",
      "      , \"arguments\": {  }",
      "    ///   <param name=\"onSuccess(Result, ARemainder)\" type=\"function\"></param>",
      "      , \"arguments\": {  \"sessionHeader\": _sessionManager.sessionHeader }",
      // The declared name travels, the wrapper is lower-first.
      "  this.colourName = function(AColour, onSuccess, onError) { ",
      "      , \"methodName\": \"ColourName\"",
      "    ///   <param name=\"AColour\" type=\"UJSGenTest_Colour\"></param>",
      // A var parameter is an input and an output.
      "  this.mix = function(AColour, ASteps, onSuccess, onError) { ",
      "    ///   <param name=\"onSuccess(Result, ASteps)\" type=\"function\"></param>",
      // Public but opened for JSON by its attribute.
      "  this.opened = function(onSuccess, onError) { ",
      // Accessors of published properties, named after the methods.
      "  this.getLevel = function(onSuccess, onError) { ",
      "  this.setLevel = function(AValue, onSuccess, onError) { ",
      "  this.getCount = function(onSuccess, onError) { ",
      "    get: function() {",
      "    get: function () {",
      "      return _sessionManager.moduleLoaded(\"Calc\");",
      "    \"onChanged\": {\"type\":\"server\", \"name\":\"OnChanged\"}",
      "    , \"onDone\": {\"type\":\"server\", \"name\":\"OnDone\"}",
      "  this.onChanged = function(onEvent){",
      "    this.addListener(this.events.onChanged, onEvent);",
      "  ///   <summary>Small sums.</summary>",
  };
  for (const char* p : cPresent) EXPECT_TRUE(Has(p)) << p;
  // The session member's arguments end with the header.
  EXPECT_NE(LText.find("\"sessionHeader\": _sessionManager.sessionHeader }\r\n"), std::string::npos);
  // Used by ColourName, Mix and the event, and under the same JSON name by
  // Other: written once. The other enumerations once each.
  EXPECT_EQ(CountOf(LText, "  uJSGenTest_Colour = {\r\n"), 1u);
  EXPECT_EQ(CountOf(LText, "ocCyan"), 0u);
  for (const char* n : {"Size", "Shade", "Flavour", "Weekday", "Level"})
    EXPECT_EQ(CountOf(LText, std::string("\r\n  uJSGenTest_") + n + " = {\r\n"), 1u) << n;
  // REST only: no wrapper; the property's own accessor pair and the
  // read-only class property give nothing more.
  for (const char* p : {"restOnly", "RestOnly", "this.level", "this.count ", "Mood", "getOnChanged"})
    EXPECT_EQ(CountOf(LText, p), 0u) << p;
  EXPECT_EQ(CountOf(LText, "execMethod.call"), 12u);
}

TEST(JSGeneratorText, NamesThatAreNoIdentifiersFailTheScript) {
  struct TCase {
    const char* What;
    std::string (*Make)(const String&);
    String ModuleName;
    const char16_t* Bad;
  };
  const TCase cCases[] = {
      {"module with a hyphen", &Script<TEmptyModule>, u"my-module", u"my-module"},
      {"module with a leading digit", &Script<TEmptyModule>, u"1st", u"1st"},
      {"empty module name", &Script<TEmptyModule>, u"", u""},
      {"module with a blank", &Script<TEmptyModule>, u"a b", u"a b"},
      {"module with a line feed", &Script<TEmptyModule>, u"x\ny", u"x\ny"},
      {"module with a quotation mark", &Script<TEmptyModule>, u"x\"", u"x\""},
      {"module with a lone surrogate", &Script<TEmptyModule>, String(u"x") + Char(0xD835), nullptr},
      {"method", &Script<TBadMethodModule>, u"M", u"do-it"},
      {"parameter", &Script<TBadParamModule>, u"M", u"a b"},
      {"parameter with a leading digit", &Script<TDigitParamModule>, u"M", u"1A"},
      {"event", &Script<TBadEventModule>, u"M", u"On-It"},
  };
  for (const TCase& c : cCases) {
    const String LBad = c.Bad ? String(c.Bad) : c.ModuleName;
    try {
      c.Make(c.ModuleName);
      ADD_FAILURE() << c.What << ": no exception";
    } catch (const Exception& E) {
      EXPECT_EQ(U8(E.Message()), U8(u"Invalid JavaScript identifier: " + LBad)) << c.What;
    }
  }
  // Letters beyond ASCII (a pair of surrogates too), "$" and "_" are fine.
  for (const String& n : {String(u"Grüße"), String(u"名前"), String(u"$"), String(u"_m"), String(u"\U0001D465")})
    EXPECT_NO_THROW(Script<TEmptyModule>(n)) << U8(n);
}

TEST(JSGeneratorText, AnEnumerationWhoseWalkFailsIsLeftOut) {
  const std::string LText = Script<TOddModule>(u"Odd");
  EXPECT_EQ(CountOf(LText, "Odd-Name"), 1u);  // only the parameter's documented type
  EXPECT_EQ(CountOf(LText, "onOne"), 0u);
  EXPECT_EQ(CountOf(LText, "  uJSGenTest_Shade = {\r\n"), 1u);
  // Walked directly: nothing added, nothing raised, and not walked again.
  RegisterJSGenTestTypes();
  TStringList* LVisited = New<TStringList>();
  TStringList* LEnums = New<TStringList>();
  EXPECT_NO_THROW(CollectEnumerations(LVisited, LEnums, TKvTypes::GetTypeInfo<TOddName>()));
  EXPECT_EQ(LEnums->Count(), 0);
  EXPECT_EQ(LVisited->Count(), 1);
  // The visited list ignores case, as the list's own comparison does.
  LVisited->Clear();
  LVisited->Add(UpperCase(TKvTypes::GetTypeInfo<TShade>()->FullName()));
  CollectEnumerations(LVisited, LEnums, TKvTypes::GetTypeInfo<TShade>());
  EXPECT_EQ(LEnums->Count(), 0);
  CollectEnumerations(LVisited, LEnums, nullptr);
  EXPECT_EQ(LEnums->Count(), 0);
  LVisited->Free();
  LEnums->Free();
}

TEST(JSGeneratorNode, EveryScriptPassesTheSyntaxCheck) {
  std::vector<std::pair<std::string, std::string>> LScripts;
  for (const TScriptCase& c : cScripts) LScripts.emplace_back(c.File, c.Make(c.ModuleName));
  // The modules of the invoker and generator tests: streams, interfaces,
  // records, classes, headers and events of every kind they declare.
  const TScriptCase cOthers[] = {
      {"shop.js", u"Shop", &Script<KvInvokerTest::TShop>},
      {"orderstore.js", u"OrderStore", &Script<KvInvokerTest::TOrderStore>},
      {"orders.js", u"Orders", &Script<KvInvokerTest::TOrders>},
      {"types.js", u"Types", &Script<KvSwagTest::TTypesModule>},
      {"swagshop.js", u"SwagShop", &Script<KvSwagTest::TShopModule>},
      {"kept.js", u"Kept", &Script<KvSwagTest::TKeptModule>},
      {"kinds.js", u"Kinds", &Script<KvWSDLTest::TWKinds>},
      {"wcalc.js", u"WCalc", &Script<KvWSDLTest::TWCalc>},
      {"headers.js", u"Headers", &Script<KvWSDLTest::TWHeaders>},
  };
  for (const TScriptCase& c : cOthers) {
    std::string LText;
    try {
      LText = c.Make(c.ModuleName);
    } catch (const Exception& E) {
      ADD_FAILURE() << c.File << ": " << U8(E.Message());
    }
    EXPECT_NE(LText.find("function " + U8(String(c.ModuleName)) + "() {"), std::string::npos) << c.File;
    LScripts.emplace_back(c.File, LText);
  }
  // The check can fail: a documentation line break written as it is ends
  // the comment.
  std::string LBroken = LScripts[1].second;
  LBroken.replace(LBroken.find("<br/>"), 5, "\n");
  LScripts.emplace_back("broken.js", LBroken);
  for (const auto& [LName, LText] : LScripts) {
    const std::string LPath = TempPath(LName);
    WriteFile(LPath, LText);
    int LStatus = -1;
    const std::string LOut = RunCommand("node --check " + ShellQuote(LPath) + " 2>&1", &LStatus);
    EXPECT_EQ(LStatus, LName == "broken.js" ? 1 : 0) << LName << ": " << LOut;
    std::filesystem::remove(LPath);
  }
}

// The wrappers run in node's vm with a recording execMethod: what each one
// hands over, the frozen enumeration objects and the event table.
TEST(JSGeneratorNode, WrappersHandOverTheCallObject) {
  const std::string LPath = TempPath("calc.js");
  WriteFile(LPath, Script<TCalcModule>(u"Calc"));
  const std::string LCalls = R"([["add",[2,3]],["ping",[]],["divide",[7,2]],["colourName",[1]],)"
                             R"(["mix",[2,5]],["secret",[]],["measure",[{"Width":1},[0],[1],null]],)"
                             R"(["getLevel",[]],["setLevel",[4]],["onChanged",[]]])";
  int LStatus = -1;
  const std::string LOut = RunCommand("node " + ShellQuote(cData + "/js_harness.cjs") + " " + ShellQuote(LPath) +
                                          " Calc " + ShellQuote(LCalls) + " 2>&1",
                                      &LStatus);
  std::filesystem::remove(LPath);
  ASSERT_EQ(LStatus, 0) << LOut;
  const std::string cSuffix = R"(,"onSuccess":"onSuccess","onError":"onError"}}])";
  auto Call = [&](const char* AWrapper, const char* AMethod, const char* AArgs) {
    return std::string(R"([")") + AWrapper + R"(",{"calls":1,"self":true,"returned":"returned","call":{)" +
           R"("moduleName":"Calc","methodName":")" + AMethod + R"(","arguments":)" + AArgs + cSuffix;
  };
  const std::string cExpected[] = {
      R"(["name","Calc"])",
      R"(["active","loaded Calc"])",
      R"(["events",{"frozen":true,"entries":{"onChanged":{"type":"server","name":"OnChanged"},)"
      R"("onDone":{"type":"server","name":"OnDone"}}}])",
      R"(["enum uJSGenTest_Colour",{"frozen":true,"values":{"clRed":0,"clGreen":1,"clBlue":2}}])",
      R"(["enum uJSGenTest_Flavour",{"frozen":true,"values":{"flSweet":0,"flSour":1}}])",
      R"(["enum uJSGenTest_Level",{"frozen":true,"values":{"lvLow":0,"lvHigh":1}}])",
      R"(["enum uJSGenTest_Shade",{"frozen":true,"values":{"shLight":0,"shDark":1}}])",
      R"(["enum uJSGenTest_Size",{"frozen":true,"values":{"szSmall":0,"szLarge":1}}])",
      R"(["enum uJSGenTest_Weekday",{"frozen":true,"values":{"wdMonday":0,"wdTuesday":1}}])",
      R"(["wrappers",["add","ping","divide","colourName","mix","other","secret","measure","opened",)"
      R"("getLevel","setLevel","getCount","onChanged","onDone"]])",
      Call("add", "Add", R"({"A":2,"B":3})"),
      Call("ping", "Ping", "{}"),
      Call("divide", "Divide", R"({"A":7,"B":2})"),
      Call("colourName", "ColourName", R"({"AColour":1})"),
      Call("mix", "Mix", R"({"AColour":2,"ASteps":5})"),
      Call("secret", "Secret", R"({"sessionHeader":{"sessionId":"S-1"}})"),
      Call("measure", "Measure", R"({"ABox":{"Width":1},"AShades":[0],"AFlavours":[1],"APlan":null})"),
      Call("getLevel", "GetLevel", "{}"),
      Call("setLevel", "SetLevel", R"({"AValue":4})"),
      R"(["onChanged",{"entry":{"type":"server","name":"OnChanged"},"handler":"function"}])",
  };
  std::vector<std::string> LGot;
  std::stringstream s(LOut);
  for (std::string l; std::getline(s, l);) LGot.push_back(l);
  ASSERT_EQ(LGot.size(), std::size(cExpected)) << LOut;
  for (size_t i = 0; i < LGot.size(); ++i) EXPECT_EQ(LGot[i], cExpected[i]);
}

// Each kind's walk, from a fresh list: the enumerations it reaches.
TEST(JSGeneratorText, EachKindWalksItsParts) {
  RegisterJSGenTestTypes();
  struct TCase {
    const char* What;
    PTypeInfo Type;
    std::vector<std::string> Found;
  };
  const TCase cCases[] = {
      {"enumeration", TypeInfo<TShade>(), {"Shade"}},
      {"record: public fields only", TypeInfo<TBox>(), {"Size"}},
      {"dynamic array", TypeInfo<std::vector<TShade>>(), {"Shade"}},
      {"static array", TypeInfo<std::array<TFlavour, 2>>(), {"Flavour"}},
      {"set", TypeInfo<TFlavours>(), {"Flavour"}},
      {"class: read-write published properties, web methods", TypeInfo<TPlan>(), {"Weekday", "Level"}},
      {"method type: result and parameters", TypeInfo<TKvJSGenChanged>(), {"Colour"}},
      {"simple type", TypeInfo<Integer>(), {}},
  };
  for (const TCase& c : cCases) {
    TStringList* LVisited = New<TStringList>();
    TStringList* LEnums = New<TStringList>();
    CollectEnumerations(LVisited, LEnums, TKvTypes::GetTypeInfo(c.Type));
    std::vector<std::string> LFound;
    for (Integer i = 0; i < LEnums->Count(); ++i)
      if (LEnums->Strings(i).starts_with(u"  uJSGenTest_")) {
        const std::string l = U8(LEnums->Strings(i));
        LFound.push_back(l.substr(13, l.size() - 13 - 4));
      }
    EXPECT_EQ(LFound, c.Found) << c.What;
    // Walked again: nothing more.
    const Integer LCount = LEnums->Count();
    CollectEnumerations(LVisited, LEnums, TKvTypes::GetTypeInfo(c.Type));
    EXPECT_EQ(LEnums->Count(), LCount) << c.What;
    LVisited->Free();
    LEnums->Free();
  }
}

// The generator keeps no state: scripts of one module made on several
// threads at once are the same as one made alone. (The module is made on
// this thread: modules made on several threads at once are the registry's
// matter.)
TEST(JSGeneratorText, ScriptsMadeOnSeveralThreadsAtOnce) {
  RegisterJSGenTestTypes();
  const std::string LExpected = ReadFile(cData + "/js_calc.js");
  TCalcModule* LInstance = New<TCalcModule>(nullptr);
  TKvAppServerCustomModule* LModule = New<TKvAppServerCustomModule>(LInstance);
  LModule->SetInstance(LInstance);
  LModule->SetModuleName(u"Calc");
  std::atomic<int> LWrong{0};
  std::vector<std::thread> LThreads;
  for (int t = 0; t < 8; ++t)
    LThreads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (U8(GenerateJS(LModule)) != LExpected) ++LWrong;
    });
  for (auto& t : LThreads) t.join();
  EXPECT_EQ(LWrong.load(), 0);
  LInstance->Free();
  EXPECT_THROW(GenerateJS(nullptr), Exception);
}
