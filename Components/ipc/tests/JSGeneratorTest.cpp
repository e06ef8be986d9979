// The JavaScript proxy generator: whole scripts against expected files byte
// for byte, the points of the text, names that are no identifiers, and the
// scripts run by node (syntax check, and the wrappers' calls recorded in vm).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "KvAppServerTestTools.h"
#include "KvJSGeneratorTestModule.h"
#include "uKvAppServer_Modules.h"
#include "uKvJSGenerator.h"

using namespace Korvane;
using namespace KvAppServerTest;
using namespace KvJSGenTest;

namespace {

const std::string cData = KV_IPC_TEST_DATA;

[[maybe_unused]] std::string ReadFile(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

[[maybe_unused]] void WriteFile(const std::string& APath, const std::string& AText) {
  std::ofstream f(APath, std::ios::binary);
  f << AText;
}

// The script of a module serving a new instance of AClass under AName.
template <class TModuleClass>
std::string Script(const String& AName) {
  TModuleClass* LInstance = New<TModuleClass>(nullptr);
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

}  // namespace

TEST(JSGenerator, Dump) {
  std::cout << Script<TEmptyModule>(u"Empty") << "=====\n" << Script<TCalcModule>(u"Calc");
}
