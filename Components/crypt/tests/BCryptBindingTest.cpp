#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "KvCryptTestTools.h"
#include "WinLibLoader.h"
#include "uKvBCryptH.h"
#include "uKvNCryptH.h"

using namespace Korvane;
using namespace kvcrypttest;

namespace {

const char* const NtStatusHeader = "/usr/share/mingw-w64/include/ntstatus.h";

}  // namespace

TEST(BCryptBinding, StatusTexts) {
  EXPECT_NO_THROW(CheckBCryptError(u"BCryptDecrypt", 0));
  struct TCase {
    uint32_t Status;
    String Text;
  };
  const TCase cases[] = {
      {0xC000A002, u"The call to \"BCryptDecrypt\" returned the following errorcode: 0xC000A002 "
                   u"(STATUS_AUTH_TAG_MISMATCH)!\r\n"},
      {0xC000000D, u"The call to \"BCryptDecrypt\" returned the following errorcode: 0xC000000D "
                   u"(STATUS_INVALID_PARAMETER)!\r\n"},
      {0x12345678, u"The call to \"BCryptDecrypt\" returned the following errorcode: 0x12345678!\r\n"},
      {0x0000ABCD, u"The call to \"BCryptDecrypt\" returned the following errorcode: 0x0000ABCD!\r\n"},
  };
  for (const TCase& c : cases) {
    TRaised r = Catch([&] { CheckBCryptError(u"BCryptDecrypt", static_cast<NTSTATUS>(c.Status)); });
    EXPECT_EQ(r.ClassName, u"EKvBCryptException");
    EXPECT_EQ(r.Message, c.Text + SysErrorMessage(c.Status));
    EXPECT_EQ(static_cast<uint32_t>(r.ErrorCode), c.Status);
  }
  // The system text comes after the line break when there is one.
  TRaised r = Catch([] { CheckBCryptError(u"F", 5); });
  EXPECT_EQ(r.Message, u"The call to \"F\" returned the following errorcode: 0x00000005!\r\n" + SysErrorMessage(5));
  EXPECT_FALSE(SysErrorMessage(5).empty());

  EXPECT_EQ(BCryptStatusName(0), u"STATUS_SUCCESS");  // not STATUS_WAIT_0, its second group
  EXPECT_EQ(BCryptStatusName(STATUS_INVALID_SIGNATURE), u"STATUS_INVALID_SIGNATURE");

  TRaised n = Catch([] { CheckNCryptError(u"NCryptOpenKey", static_cast<SECURITY_STATUS>(0xC000A002)); });
  EXPECT_EQ(n.ClassName, u"EKvNCryptException");
  EXPECT_EQ(n.Message, u"The call to \"NCryptOpenKey\" returned the following errorcode: 0xC000A002!\r\n" +
                           SysErrorMessage(0xC000A002));
  EXPECT_EQ(static_cast<uint32_t>(n.ErrorCode), 0xC000A002u);
  EXPECT_NO_THROW(CheckNCryptError(u"NCryptOpenKey", 0));
}

// The list's values and names against the platform headers as Debian's
// mingw-w64 ships them; that header lacks STATUS_AUTH_TAG_MISMATCH.
TEST(BCryptBinding, StatusListMatchesThePublishedValues) {
  std::ifstream in(NtStatusHeader);
  ASSERT_TRUE(in.good()) << "missing " << NtStatusHeader << " (install mingw-w64-common)";
  std::map<std::string, std::string> published;
  const std::regex define(R"(#define\s+(\w+)\s+\(\(NTSTATUS\)0x([0-9A-Fa-f]{8})L?\))");
  std::string line;
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_search(line, m, define)) published[m[1]] = m[2];

  const std::string list = NTSTATUSLIST;
  EXPECT_EQ(list.find("\r\n\r\n"), std::string::npos);
  EXPECT_NE(list.substr(list.size() - 2), "\r\n");
  const std::regex group(R"((?:^|\r\n)0x([0-9A-F]{8})\r\n(\w+)\r\n)");
  int checked = 0;
  bool tagMismatch = false;
  for (auto it = std::sregex_iterator(list.begin(), list.end(), group); it != std::sregex_iterator(); ++it) {
    const std::string value = (*it)[1], name = (*it)[2];
    if (name == "STATUS_AUTH_TAG_MISMATCH") {
      tagMismatch = value == "C000A002";
      EXPECT_EQ(published.count(name), 0u) << "the header now has it: check it there";
      continue;
    }
    ASSERT_EQ(published.count(name), 1u) << name;
    std::string expected = published[name];
    for (char& c : expected) c = static_cast<char>(toupper(c));
    EXPECT_EQ(value, expected) << name;
    ++checked;
  }
  EXPECT_TRUE(tagMismatch);
  EXPECT_GE(checked, 15);
  for (uint32_t s : {0xC0000008u, 0xC000000Du, 0xC00000BBu, 0xC0000225u, 0xC0000023u, 0xC000A000u, 0xC0000206u})
    EXPECT_FALSE(BCryptStatusName(static_cast<NTSTATUS>(s)).empty()) << std::hex << s;
}

namespace {

NTSTATUS GVerifyAnswer = 0;
NTSTATUS FakeVerify(BCRYPT_KEY_HANDLE, void*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG) { return GVerifyAnswer; }

}  // namespace

TEST(BCryptBinding, ExpectedAnswersDoNotRaise) {
  WinRegisterModule(u"Bcrypt.dll", {{"BCryptVerifySignature", reinterpret_cast<FARPROC>(&FakeVerify)}});
  // The stand-in's exports come back afterwards, bound afresh, for the signature tests.
  struct TRestore {
    ~TRestore() {
      WinBCryptRegisterModules();
      KvBCryptHFinalization();
      KvBCryptHInitialization();
    }
  } restore;
  UCHAR hash[4] = {}, sig[4] = {};
  GVerifyAnswer = 0;
  EXPECT_TRUE(BCryptVerifySignature(nullptr, nullptr, hash, 4, sig, 4, 0));
  GVerifyAnswer = STATUS_INVALID_SIGNATURE;
  EXPECT_FALSE(BCryptVerifySignature(nullptr, nullptr, hash, 4, sig, 4, 0));
  GVerifyAnswer = STATUS_INVALID_PARAMETER;
  TRaised r = Catch([&] { BCryptVerifySignature(nullptr, nullptr, hash, 4, sig, 4, 0); });
  EXPECT_EQ(static_cast<uint32_t>(r.ErrorCode), 0xC000000Du);
  EXPECT_NE(r.Message.find(u"\"BCryptVerifySignature\""), String::npos);

  BCRYPT_ALG_HANDLE alg = BCryptOpenAlgorithmProvider(u"AES", u"", 0);
  UCHAR secret[16] = {1};
  BCRYPT_KEY_HANDLE key = BCryptGenerateSymmetricKey(alg, nullptr, 0, secret, 16, 0);
  BCRYPT_KEY_HANDLE stale = key;
  BCryptDestroyKey(key);
  EXPECT_EQ(key, nullptr);
  EXPECT_NO_THROW(BCryptDestroyKey(key));     // nil
  EXPECT_NO_THROW(BCryptDestroyKey(stale));   // already destroyed
  EXPECT_EQ(stale, nullptr);
  BCryptCloseAlgorithmProvider(alg, 0);
  EXPECT_EQ(alg, nullptr);

  ULONG count = 5;
  BCRYPT_PROVIDER_NAME* list = nullptr;
  EXPECT_FALSE(BCryptEnumProviders(u"MD2", count, list));
  EXPECT_EQ(count, 0u);
  ASSERT_TRUE(BCryptEnumProviders(u"AES", count, list));
  EXPECT_EQ(count, 1u);
  BCryptFreeBuffer(list);
  TRaised open = Catch([] { BCryptOpenAlgorithmProvider(u"DUALECRNG", u"", 0); });
  EXPECT_EQ(static_cast<uint32_t>(open.ErrorCode), 0xC0000225u);
  EXPECT_NE(open.Message.find(u"(STATUS_NOT_FOUND)"), String::npos);
}

// A missing export (hidden through the loader) or library fails the
// assertion with the unit's own words; binding is tried again afterwards.
TEST(BCryptBinding, MissingFunctionsFailTheAssertion) {
  UCHAR buf[8];
  auto random = [&] { BCryptGenRandom(nullptr, buf, sizeof(buf), BCRYPT_USE_SYSTEM_PREFERRED_RNG); };
  KvBCryptHFinalization();
  KvBCryptHInitialization();
  WinHideProc(u"Bcrypt.dll", "BCryptGenRandom", true);
  TRaised r = Catch(random);
  WinHideProc(u"Bcrypt.dll", "BCryptGenRandom", false);
  const String missing = u"There is no function BCryptGenRandom in the BCrypt library.";
  EXPECT_EQ(r.ClassName, u"EAssertionFailed");
  EXPECT_EQ(r.Message.substr(0, missing.size()), missing);
  EXPECT_NE(r.Message.find(u"uKvBCryptH.cpp, line "), String::npos);
  EXPECT_NO_THROW(random());

  KvNCryptHFinalization();
  WinHideProc(u"Ncrypt.dll", "NCryptOpenStorageProvider", true);
  WinHideProc(u"Ncrypt.dll", "NCryptFreeObject", true);
  TRaised n = Catch([] { NCryptOpenStorageProvider(u"Microsoft Software Key Storage Provider", 0); });
  EXPECT_EQ(n.ClassName, u"EAssertionFailed");
  EXPECT_EQ(n.Message.substr(0, 69), u"There is no function NCryptOpenStorageProvider in the NCrypt library.");
  NCRYPT_HANDLE h = 7;
  EXPECT_FALSE(NCryptFreeObject(h));
  EXPECT_EQ(h, 0u);
  WinHideProc(u"Ncrypt.dll", "NCryptOpenStorageProvider", false);
  WinHideProc(u"Ncrypt.dll", "NCryptFreeObject", false);
  KvNCryptHFinalization();
}
