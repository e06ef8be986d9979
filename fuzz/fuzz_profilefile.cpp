// Profile files, random or mutated from valid ones, through every read of the
// file store, a load of a listed or guessed profile and then a save: the load
// answers False or raises the completeness error, the save succeeds, and a
// file it could not use is kept byte for byte as "<file>.bak". Anything else
// aborts.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "uKvEWSProfiles.h"

using namespace Korvane;

namespace {

std::string Folder() {
  static const std::string d = [] {
    const std::string p = std::filesystem::temp_directory_path().string() + "/kv-fuzz-profilefile-" +
                          std::to_string(::getpid());
    std::filesystem::create_directories(p);
    ::setenv("KV_DPAPI_DIR", (p + "/dpapi").c_str(), 1);
    ::setenv("KV_DPAPI_MACHINE_DIR", (p + "/dpapi-m").c_str(), 1);
    return p;
  }();
  return d;
}

std::string ReadAll(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string LPath = Folder() + "/Profiles.config";
  std::error_code ec;
  std::filesystem::remove(LPath + ".bak", ec);
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  std::ofstream(LPath, std::ios::binary | std::ios::trunc) << LInput;

  auto* C = New<TKvEWSProfileConfigFileContainer>(nullptr);
  auto* S = New<TKvEWSCustomSession>(nullptr);
  auto* L = New<TStringList>();
  C->SetFilename(Utf8ToString(LPath));
  (void)C->GetDefaultProfileName();
  (void)C->GetPromptForProfile();
  const Integer LCount = C->GetProfileNames(L);
  const bool LUsable = LCount > 0 || C->GetPromptForProfile() != true || !C->GetDefaultProfileName().empty();
  L->Add(u"EWS");
  for (Integer i = 0; i < L->Count(); ++i) {
    try {
      (void)C->LoadProfile(S, L->Strings(i));
    } catch (const EEWSException& E) {
      if (E.Message().find(u" profile is corrupted.\r\n") == String::npos) std::abort();
    }
  }
  S->SetServiceUrl(u"https://mail.example.com/ews/exchange.asmx");
  C->SaveProfile(S, u"FuzzSaved");
  if (std::filesystem::exists(LPath + ".bak") && ReadAll(LPath + ".bak") != LInput) std::abort();
  if (LUsable && std::filesystem::exists(LPath + ".bak")) std::abort();
  // The saved profile reads back.
  auto* T = New<TKvEWSCustomSession>(nullptr);
  if (!C->LoadProfile(T, u"FuzzSaved")) std::abort();
  KvFree(T);
  KvFree(L);
  KvFree(S);
  KvFree(C);
  return 0;
}
