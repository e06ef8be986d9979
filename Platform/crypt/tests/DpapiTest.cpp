// The data-protection stand-in called directly: key files, blobs, errors,
// prompts and LocalFree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "WinCryptApi.h"

using namespace Korvane;

namespace {

std::string NewRoot() {
  char tmpl[] = "/tmp/kvcryptapi_tests.XXXXXX";
  const char* dir = mkdtemp(tmpl);
  EXPECT_NE(dir, nullptr);
  return dir ? dir : "";
}

mode_t ModeOf(const std::string& APath) {
  struct stat st;
  return lstat(APath.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string ReadFile(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct TResult {
  BOOL Ok = 0;
  DWORD Error = 0;
  std::string Data;
  String Description;
};

TResult Protect(const std::string& AData, DWORD AFlags, const std::string* AEntropy = nullptr,
                LPCWSTR ADescr = nullptr, CRYPTPROTECT_PROMPTSTRUCT* APrompt = nullptr) {
  DATA_BLOB in{static_cast<DWORD>(AData.size()), reinterpret_cast<BYTE*>(const_cast<char*>(AData.data()))};
  DATA_BLOB ent{0, nullptr};
  if (AEntropy) ent = {static_cast<DWORD>(AEntropy->size()), reinterpret_cast<BYTE*>(const_cast<char*>(AEntropy->data()))};
  DATA_BLOB out{123, reinterpret_cast<BYTE*>(&in)};
  TResult r;
  SetLastError(0);
  r.Ok = WinCryptProtectData(&in, ADescr, AEntropy ? &ent : nullptr, nullptr, APrompt, AFlags, &out);
  r.Error = GetLastError();
  if (r.Ok) {
    r.Data.assign(reinterpret_cast<char*>(out.pbData), out.cbData);
    EXPECT_EQ(LocalFree(out.pbData), nullptr);
  } else {
    EXPECT_EQ(out.cbData, 0u);
    EXPECT_EQ(out.pbData, nullptr);
  }
  return r;
}

TResult Unprotect(const std::string& ABlob, DWORD AFlags, const std::string* AEntropy = nullptr,
                  CRYPTPROTECT_PROMPTSTRUCT* APrompt = nullptr) {
  DATA_BLOB in{static_cast<DWORD>(ABlob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(ABlob.data()))};
  DATA_BLOB ent{0, nullptr};
  if (AEntropy) ent = {static_cast<DWORD>(AEntropy->size()), reinterpret_cast<BYTE*>(const_cast<char*>(AEntropy->data()))};
  DATA_BLOB out{123, reinterpret_cast<BYTE*>(&in)};
  LPWSTR descr = nullptr;
  TResult r;
  SetLastError(0);
  r.Ok = WinCryptUnprotectData(&in, &descr, AEntropy ? &ent : nullptr, nullptr, APrompt, AFlags, &out);
  r.Error = GetLastError();
  if (r.Ok) {
    r.Data.assign(reinterpret_cast<char*>(out.pbData), out.cbData);
    r.Description = descr;
    EXPECT_EQ(LocalFree(out.pbData), nullptr);
    EXPECT_EQ(LocalFree(descr), nullptr);
  } else {
    EXPECT_EQ(out.cbData, 0u);
    EXPECT_EQ(out.pbData, nullptr);
    EXPECT_EQ(descr, nullptr);
  }
  return r;
}

class Dpapi : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = NewRoot();
    setenv("KV_DPAPI_DIR", (Root + "/user").c_str(), 1);
    setenv("KV_DPAPI_MACHINE_DIR", (Root + "/machine").c_str(), 1);
    WinCryptSetPromptHook(nullptr);
  }
  void TearDown() override {
    WinCryptSetPromptHook(nullptr);
    std::error_code e;
    std::filesystem::remove_all(Root, e);
  }
  std::string Root;
};

}  // namespace

TEST_F(Dpapi, KeysAreMadeOnFirstProtectWithExactModes) {
  // Nested missing folders and a umask that would take bits away.
  setenv("KV_DPAPI_DIR", (Root + "/a/b/user").c_str(), 1);
  setenv("KV_DPAPI_MACHINE_DIR", (Root + "/c/machine").c_str(), 1);
  const mode_t old = umask(077);
  EXPECT_FALSE(Unprotect(std::string(60, 'x'), 0).Ok);  // unprotecting makes no key
  EXPECT_EQ(ModeOf(Root + "/a/b/user"), 0u);
  TResult user = Protect("secret", 0);
  TResult machine = Protect("secret", CRYPTPROTECT_LOCAL_MACHINE);
  umask(old);
  ASSERT_TRUE(user.Ok && machine.Ok);
  EXPECT_EQ(ModeOf(Root + "/a/b/user"), 0700u);
  EXPECT_EQ(ModeOf(Root + "/a/b/user/user.key"), 0600u);
  EXPECT_EQ(ModeOf(Root + "/c/machine"), 0755u);
  EXPECT_EQ(ModeOf(Root + "/c/machine/machine.key"), 0644u);
  EXPECT_EQ(ReadFile(Root + "/a/b/user/user.key").size(), 32u);
  EXPECT_NE(ReadFile(Root + "/a/b/user/user.key"), ReadFile(Root + "/c/machine/machine.key"));

  // The same key serves later calls; a blob names its scope's key.
  const std::string key = ReadFile(Root + "/a/b/user/user.key");
  EXPECT_EQ(Unprotect(user.Data, 0).Data, "secret");
  EXPECT_EQ(Unprotect(machine.Data, 0).Data, "secret");
  EXPECT_EQ(ReadFile(Root + "/a/b/user/user.key"), key);
}

TEST_F(Dpapi, UserKeyFollowsTheConfigFolderWithoutOverride) {
  unsetenv("KV_DPAPI_DIR");
  setenv("XDG_CONFIG_HOME", (Root + "/xdg").c_str(), 1);
  ASSERT_TRUE(Protect("x", 0).Ok);
  EXPECT_EQ(ModeOf(Root + "/xdg/korvane/dpapi/user.key"), 0600u);
  EXPECT_EQ(ModeOf(Root + "/xdg/korvane/dpapi"), 0700u);
}

TEST_F(Dpapi, RoundTripsWithDescriptionAndEntropy) {
  const std::string empty, pw = "pass", other = "pasS";
  const std::string big(200000, '\x5a');
  for (DWORD flags : {0u, CRYPTPROTECT_LOCAL_MACHINE}) {
    SCOPED_TRACE(flags);
    TResult blob = Protect("payload", flags | CRYPTPROTECT_UI_FORBIDDEN, &pw, u"my \u00e9 secret");
    ASSERT_TRUE(blob.Ok);
    EXPECT_EQ(blob.Data.find("payload"), std::string::npos);
    TResult back = Unprotect(blob.Data, CRYPTPROTECT_UI_FORBIDDEN, &pw);
    EXPECT_EQ(back.Data, "payload");
    EXPECT_EQ(back.Description, u"my \u00e9 secret");
    EXPECT_EQ(Unprotect(blob.Data, 0).Error, ERROR_INVALID_DATA);
    EXPECT_EQ(Unprotect(blob.Data, 0, &other).Error, ERROR_INVALID_DATA);

    // An empty entropy is none; empty data protects too.
    TResult plain = Protect("p", flags, &empty);
    EXPECT_EQ(Unprotect(plain.Data, 0).Data, "p");
    TResult nothing = Protect("", flags);
    ASSERT_TRUE(nothing.Ok);
    TResult none = Unprotect(nothing.Data, 0, &empty);
    EXPECT_TRUE(none.Ok);
    EXPECT_EQ(none.Data, "");
    EXPECT_EQ(Unprotect(Protect(big, flags).Data, 0).Data, big);
  }
  // Two blobs of the same bytes differ (a fresh nonce each).
  EXPECT_NE(Protect("same", 0).Data, Protect("same", 0).Data);
}

TEST_F(Dpapi, DamagedForeignAndMalformedBlobs) {
  const std::string pw = "entropy";
  const std::string blob = Protect("0123456789", 0, &pw, u"d").Data;
  ASSERT_FALSE(blob.empty());
  // Any changed byte: the key id names another key, anything else fails
  // authentication or the format.
  for (size_t i = 0; i < blob.size(); ++i) {
    std::string bad = blob;
    bad[i] ^= 0x01;
    const DWORD e = Unprotect(bad, 0, &pw).Error;
    SCOPED_TRACE(i);
    if (i >= 6 && i < 14)
      EXPECT_EQ(e, NTE_BAD_KEY_STATE);
    else if (i == 5)
      EXPECT_TRUE(e == NTE_BAD_KEY_STATE || e == ERROR_INVALID_DATA);  // the scope byte
    else
      EXPECT_EQ(e, ERROR_INVALID_DATA);
  }
  for (size_t n : {0, 1, 29, 45, 46}) EXPECT_EQ(Unprotect(blob.substr(0, n), 0, &pw).Error, ERROR_INVALID_DATA) << n;
  EXPECT_EQ(Unprotect(blob + "x", 0, &pw).Error, ERROR_INVALID_DATA);

  // A new key for the user: old blobs are of another key.
  std::filesystem::remove_all(Root + "/user");
  ASSERT_TRUE(Protect("new", 0).Ok);
  EXPECT_EQ(Unprotect(blob, 0, &pw).Error, NTE_BAD_KEY_STATE);
  // No key at all for the scope.
  setenv("KV_DPAPI_DIR", (Root + "/nobody").c_str(), 1);
  EXPECT_EQ(Unprotect(blob, 0, &pw).Error, NTE_BAD_KEY_STATE);
}

TEST_F(Dpapi, KeysThatCannotBeMadeOrTrustedAreNeverReplaced) {
  // A folder that cannot be made.
  std::ofstream(Root + "/file") << "x";
  setenv("KV_DPAPI_MACHINE_DIR", (Root + "/file/machine").c_str(), 1);
  EXPECT_EQ(Protect("x", CRYPTPROTECT_LOCAL_MACHINE).Error, ERROR_ACCESS_DENIED);

  // A user key that others may read, and one of the wrong size.
  const std::string blob = Protect("x", 0).Data;
  const std::string key = Root + "/user/user.key";
  chmod(key.c_str(), 0644);
  EXPECT_EQ(Protect("x", 0).Error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(Unprotect(blob, 0).Error, NTE_BAD_KEY_STATE);
  chmod(key.c_str(), 0600);
  EXPECT_EQ(Unprotect(blob, 0).Data, "x");
  std::ofstream(key, std::ios::app) << "!";
  EXPECT_EQ(Protect("x", 0).Error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadFile(key).size(), 33u);

  // A folder others may write into.
  setenv("KV_DPAPI_DIR", (Root + "/open").c_str(), 1);
  mkdir((Root + "/open").c_str(), 0700);
  chmod((Root + "/open").c_str(), 0777);
  EXPECT_EQ(Protect("x", 0).Error, ERROR_ACCESS_DENIED);
}

TEST_F(Dpapi, ProcessesMakingTheKeyAtOnceShareIt) {
  setenv("KV_DPAPI_DIR", (Root + "/race").c_str(), 1);
  std::vector<std::string> blobs(8);
  std::vector<std::thread> threads;
  for (auto& b : blobs) threads.emplace_back([&b] { b = Protect("shared", 0).Data; });
  for (auto& t : threads) t.join();
  for (const auto& b : blobs) EXPECT_EQ(Unprotect(b, 0).Data, "shared");
}

TEST_F(Dpapi, PromptsGoToTheHook) {
  CRYPTPROTECT_PROMPTSTRUCT prompt{sizeof(prompt), CRYPTPROTECT_PROMPT_ON_PROTECT | CRYPTPROTECT_PROMPT_ON_UNPROTECT,
                                   reinterpret_cast<HWND>(0x1234), u"Caption"};
  // Without a hook the prompt counts as confirmed.
  TResult blob = Protect("x", 0, nullptr, u"descr", &prompt);
  ASSERT_TRUE(blob.Ok);

  std::vector<std::pair<bool, String>> seen;
  bool answer = false;
  WinCryptSetPromptHook([&](const CRYPTPROTECT_PROMPTSTRUCT& p, bool AProtecting, const String& ADescr) {
    EXPECT_EQ(String(p.szPrompt), u"Caption");
    EXPECT_EQ(p.hwndApp, reinterpret_cast<HWND>(0x1234));
    seen.emplace_back(AProtecting, ADescr);
    return answer;
  });
  EXPECT_EQ(Protect("x", 0, nullptr, u"descr", &prompt).Error, ERROR_CANCELLED);
  EXPECT_EQ(Unprotect(blob.Data, 0, nullptr, &prompt).Error, ERROR_CANCELLED);
  answer = true;
  EXPECT_EQ(Unprotect(blob.Data, 0, nullptr, &prompt).Data, "x");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(true, String(u"descr")));
  EXPECT_EQ(seen[2], std::make_pair(false, String(u"descr")));

  // Only the operation the prompt flags name prompts; no interface allowed
  // with a prompt asked for, or a wrong structure, is a caller error.
  seen.clear();
  prompt.dwPromptFlags = CRYPTPROTECT_PROMPT_ON_UNPROTECT;
  EXPECT_TRUE(Protect("x", 0, nullptr, nullptr, &prompt).Ok);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(Unprotect(blob.Data, CRYPTPROTECT_UI_FORBIDDEN, nullptr, &prompt).Error, ERROR_INVALID_PARAMETER);
  prompt.cbSize = 16;
  EXPECT_EQ(Protect("x", 0, nullptr, nullptr, &prompt).Error, ERROR_INVALID_PARAMETER);
  WinCryptSetPromptHook([](const CRYPTPROTECT_PROMPTSTRUCT&, bool, const String&) -> bool { throw 1; });
  prompt.cbSize = sizeof(prompt);
  EXPECT_EQ(Unprotect(blob.Data, 0, nullptr, &prompt).Error, NTE_FAIL);
}

TEST_F(Dpapi, CallerErrorsAndLocalFree) {
  BYTE b = 0;
  DATA_BLOB in{1, &b}, out{};
  DATA_BLOB broken{4, nullptr};
  struct TCase {
    DATA_BLOB* In;
    void* Reserved;
    DWORD Flags;
    DATA_BLOB* Out;
  } cases[] = {{nullptr, nullptr, 0, &out}, {&broken, nullptr, 0, &out}, {&in, &b, 0, &out}, {&in, nullptr, 0x10, &out}, {&in, nullptr, 0, nullptr}};
  for (const TCase& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(WinCryptProtectData(c.In, nullptr, nullptr, c.Reserved, nullptr, c.Flags, c.Out));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetLastError(0);
    EXPECT_FALSE(WinCryptUnprotectData(c.In, nullptr, nullptr, c.Reserved, nullptr, c.Flags, c.Out));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(LocalFree(nullptr), nullptr);
  SetLastError(0);
  EXPECT_EQ(LocalFree(&b), &b);  // never handed out
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  ASSERT_TRUE(WinCryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(LocalFree(out.pbData), nullptr);
  EXPECT_EQ(LocalFree(out.pbData), out.pbData);  // a second free is refused
}
