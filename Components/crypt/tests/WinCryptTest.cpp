// The binder, the dispatcher and its exception classes, the wrapper
// patterns and the macro functions.
#include <fstream>
#include <map>
#include <regex>

#include "KvCryptTestTools.h"
#include "uKvWinCrypt.h"

using namespace Korvane;
using namespace kvcrypttest;

namespace {

// Raises through the real path: the protect wrapper, whose export fails
// with ACode as the last error.
TRaised RaiseFor(DWORD ACode) {
  TSpyScope spy;
  Spy().FailWith = ACode;
  Byte data = 1;
  TCRYPTOAPI_BLOB in{1, &data};
  return Catch([&] { CryptProtectData(&in, nullptr, nullptr, nullptr, 0); });
}

// The values of winerror.h's names: "#define NAME <value>" with the value
// as a number, __MSABI_LONG(n) or _HRESULT_TYPEDEF_(n).
std::map<std::string, uint32_t> WinErrorValues() {
  std::map<std::string, uint32_t> values;
  std::ifstream f(KV_WINERROR_H);
  std::string line;
  const std::regex def(R"(^\s*#\s*define\s+([A-Z0-9_]+)\s+(?:__MSABI_LONG|_HRESULT_TYPEDEF_)?\(?\s*(0x[0-9A-Fa-f]+|[0-9]+)[uUlL]*\s*\)?\s*$)");
  std::smatch m;
  while (std::getline(f, line))
    if (std::regex_match(line, m, def)) values.emplace(m[1], static_cast<uint32_t>(std::stoul(m[2], nullptr, 0)));
  return values;
}

struct TRow {
  DWORD Code;
  const char* Name;
  const char16_t* Text = nullptr;  // the name unless given
};

// Every code the dispatcher knows, as the system's header names it.
const TRow Rows[] = {
    {5, "ERROR_ACCESS_DENIED"},
    {8, "ERROR_NOT_ENOUGH_MEMORY"},
    {86, "ERROR_INVALID_PASSWORD", u"Error 86: The specified password is not correct!"},
    {87, "ERROR_INVALID_PARAMETER"},
    {107, "ERROR_BUSY"},
    {234, "ERROR_MORE_DATA"},
    {259, "ERROR_NO_MORE_ITEMS"},
    {1223, "ERROR_CANCELLED"},
    {0x8007054B, "ERROR_NO_SUCH_DOMAIN", u"The specified domain either does not exist or could not be contacted."},
    {0x00091012, "CRYPT_I_NEW_PROTECTION_REQUIRED"},
    {0x80090001, "NTE_BAD_UID"},
    {0x80090002, "NTE_BAD_HASH"},
    {0x80090003, "NTE_BAD_KEY"},
    {0x80090004, "NTE_BAD_LEN"},
    {0x80090005, "NTE_BAD_DATA"},
    {0x80090006, "NTE_BAD_SIGNATURE"},
    {0x80090007, "NTE_BAD_VER"},
    {0x80090008, "NTE_BAD_ALGID", u"The requested algorithm is not supported by the chosen provider! (NTE_BAD_ALGID)"},
    {0x80090009, "NTE_BAD_FLAGS"},
    {0x8009000A, "NTE_BAD_TYPE"},
    {0x8009000B, "NTE_BAD_KEY_STATE", u"Key not valid for use in specified state! (NTE_BAD_KEY_STATE)"},
    {0x8009000C, "NTE_BAD_HASH_STATE"},
    {0x8009000D, "NTE_NO_KEY"},
    {0x8009000E, "NTE_NO_MEMORY"},
    {0x8009000F, "NTE_EXISTS"},
    {0x80090010, "NTE_PERM"},
    {0x80090011, "NTE_NOT_FOUND"},
    {0x80090012, "NTE_DOUBLE_ENCRYPT"},
    {0x80090013, "NTE_BAD_PROVIDER"},
    {0x80090014, "NTE_BAD_PROV_TYPE"},
    {0x80090015, "NTE_BAD_PUBLIC_KEY"},
    {0x80090016, "NTE_BAD_KEYSET"},
    {0x80090017, "NTE_PROV_TYPE_NOT_DEF"},
    {0x80090018, "NTE_PROV_TYPE_ENTRY_BAD"},
    {0x80090019, "NTE_KEYSET_NOT_DEF"},
    {0x8009001A, "NTE_KEYSET_ENTRY_BAD"},
    {0x8009001B, "NTE_PROV_TYPE_NO_MATCH"},
    {0x8009001C, "NTE_SIGNATURE_FILE_BAD"},
    {0x8009001D, "NTE_PROVIDER_DLL_FAIL"},
    {0x8009001E, "NTE_PROV_DLL_NOT_FOUND"},
    {0x8009001F, "NTE_BAD_KEYSET_PARAM"},
    {0x80090020, "NTE_FAIL"},
    {0x80090021, "NTE_SYS_ERR"},
    {0x80090027, "NTE_INVALID_PARAMETER"},
    {0x80091001, "CRYPT_E_MSG_ERROR"},
    {0x80091002, "CRYPT_E_UNKNOWN_ALGO"},
    {0x80091003, "CRYPT_E_OID_FORMAT"},
    {0x80091004, "CRYPT_E_INVALID_MSG_TYPE"},
    {0x80091005, "CRYPT_E_UNEXPECTED_ENCODING"},
    {0x80091006, "CRYPT_E_AUTH_ATTR_MISSING"},
    {0x80091007, "CRYPT_E_HASH_VALUE"},
    {0x80091008, "CRYPT_E_INVALID_INDEX"},
    {0x80091009, "CRYPT_E_ALREADY_DECRYPTED"},
    {0x8009100A, "CRYPT_E_NOT_DECRYPTED"},
    {0x8009100B, "CRYPT_E_RECIPIENT_NOT_FOUND"},
    {0x8009100C, "CRYPT_E_CONTROL_TYPE"},
    {0x8009100D, "CRYPT_E_ISSUER_SERIALNUMBER"},
    {0x8009100E, "CRYPT_E_SIGNER_NOT_FOUND"},
    {0x8009100F, "CRYPT_E_ATTRIBUTES_MISSING"},
    {0x80091010, "CRYPT_E_STREAM_MSG_NOT_READY"},
    {0x80091011, "CRYPT_E_STREAM_INSUFFICIENT_DATA"},
    {0x80092001, "CRYPT_E_BAD_LEN"},
    {0x80092002, "CRYPT_E_BAD_ENCODE"},
    {0x80092003, "CRYPT_E_FILE_ERROR"},
    {0x80092004, "CRYPT_E_NOT_FOUND"},
    {0x80092005, "CRYPT_E_EXISTS"},
    {0x80092006, "CRYPT_E_NO_PROVIDER"},
    {0x80092007, "CRYPT_E_SELF_SIGNED"},
    {0x80092008, "CRYPT_E_DELETED_PREV"},
    {0x80092009, "CRYPT_E_NO_MATCH"},
    {0x8009200A, "CRYPT_E_UNEXPECTED_MSG_TYPE"},
    {0x8009200B, "CRYPT_E_NO_KEY_PROPERTY"},
    {0x8009200C, "CRYPT_E_NO_DECRYPT_CERT",
     u"No certificate was found having a private key property to EKvCRYPT_NO_DECRYPT_CERT for decrypting. "
     u"(CRYPT_E_NO_DECRYPT_CERT)"},
    {0x8009200D, "CRYPT_E_BAD_MSG"},
    {0x8009200E, "CRYPT_E_NO_SIGNER"},
    {0x8009200F, "CRYPT_E_PENDING_CLOSE"},
    {0x80092010, "CRYPT_E_REVOKED"},
    {0x80092011, "CRYPT_E_NO_REVOCATION_DLL"},
    {0x80092012, "CRYPT_E_NO_REVOCATION_CHECK"},
    {0x80092013, "CRYPT_E_REVOCATION_OFFLINE"},
    {0x80092014, "CRYPT_E_NOT_IN_REVOCATION_DATABASE"},
    {0x80092020, "CRYPT_E_INVALID_NUMERIC_STRING"},
    {0x80092021, "CRYPT_E_INVALID_PRINTABLE_STRING"},
    {0x80092022, "CRYPT_E_INVALID_IA5_STRING"},
    {0x80092023, "CRYPT_E_INVALID_X500_STRING"},
    {0x80092024, "CRYPT_E_NOT_CHAR_STRING"},
    {0x80092025, "CRYPT_E_FILERESIZED"},
    {0x80092026, "CRYPT_E_SECURITY_SETTINGS"},
    {0x80092027, "CRYPT_E_NO_VERIFY_USAGE_DLL"},
    {0x80092028, "CRYPT_E_NO_VERIFY_USAGE_CHECK"},
    {0x80092029, "CRYPT_E_VERIFY_USAGE_OFFLINE"},
    {0x8009202A, "CRYPT_E_NOT_IN_CTL"},
    {0x8009202B, "CRYPT_E_NO_TRUSTED_SIGNER"},
    {0x8009202C, "CRYPT_E_MISSING_PUBKEY_PARA"},
    {0x80093000, "CRYPT_E_OSS_ERROR"},
    {0x80093109, "CRYPT_E_ASN1_BADARGS"},
    {0x8009310B, "CRYPT_E_ASN1_BADTAG"},
    {0x8010001D, "SCARD_E_NO_SERVICE", u"The Smart card resource manager is not running (SCARD_E_NO_SERVICE)"},
};

String ExpectedClass(const std::string& AName) {
  if (AName.rfind("CRYPT_E_", 0) == 0 || AName.rfind("CRYPT_I_", 0) == 0)
    return u"EKvCRYPT_" + AsciiToString(AName.substr(8));
  return AName == "ERROR_CANCELLED" ? u"EKvCryptAbort" : u"EKvCryptException";
}

}  // namespace

TEST(CryptDispatcher, EveryRowRaisesItsClassTextAndCode) {
  ASSERT_EQ(std::size(Rows), 98u);
  int cryptClasses = 0;
  for (const TRow& row : Rows) {
    SCOPED_TRACE(row.Name);
    const std::string name = row.Name;
    const String expectedClass = ExpectedClass(name);
    cryptClasses += expectedClass.rfind(u"EKvCRYPT_", 0) == 0;
    const String text = row.Text ? String(row.Text) : AsciiToString(name);
    TRaised r = RaiseFor(row.Code);
    ASSERT_TRUE(r.Raised);
    EXPECT_EQ(r.ClassName, expectedClass);
    EXPECT_EQ(r.Message, row.Code == 86 ? text : Prefix(u"CryptProtectData") + text);
    EXPECT_EQ(static_cast<DWORD>(r.ErrorCode), row.Code);
  }
  EXPECT_EQ(cryptClasses, 54);
}

TEST(CryptDispatcher, CodesAreTheSystemHeadersValues) {
  const auto values = WinErrorValues();
  ASSERT_GT(values.size(), 1000u) << "winerror.h not read from " << KV_WINERROR_H;
  for (const TRow& row : Rows) {
    SCOPED_TRACE(row.Name);
    auto it = values.find(row.Name);
    ASSERT_NE(it, values.end());
    uint32_t expected = it->second;
    if (row.Code == 0x8007054B) expected = 0x80070000u | (expected & 0xFFFF);  // as an HRESULT
    if (std::string(row.Name) == "ERROR_BUSY") {
      // Kept as the dispatcher has always had it: 107 is ERROR_DISK_CHANGE.
      EXPECT_EQ(expected, 170u);
      EXPECT_EQ(values.at("ERROR_DISK_CHANGE"), 107u);
      continue;
    }
    EXPECT_EQ(row.Code, expected);
  }
}

TEST(CryptDispatcher, UnknownCodesCancelAndNoError) {
  // Outside the table: the signed decimal form.
  TRaised r = RaiseFor(0x80090026);
  EXPECT_EQ(r.ClassName, u"EKvCryptException");
  EXPECT_EQ(r.Message, Prefix(u"CryptProtectData") + u"Unknown crypt error -2146893786");
  EXPECT_EQ(static_cast<DWORD>(r.ErrorCode), 0x80090026u);
  r = RaiseFor(170);  // the header's ERROR_BUSY
  EXPECT_EQ(r.Message, Prefix(u"CryptProtectData") + u"Unknown crypt error 170");

  r = RaiseFor(1223);
  EXPECT_EQ(r.ClassName, u"EKvCryptAbort");
  EXPECT_EQ(r.Message, Prefix(u"CryptProtectData") + u"ERROR_CANCELLED");
  EXPECT_EQ(r.ErrorCode, 1223);
  bool silent = false;
  try {
    RaiseFor(1223);
    RaiseCryptError(u"X", 1223);
  } catch (const EAbort&) {
    silent = true;
  }
  EXPECT_TRUE(silent);

  // A failure that left no error code returns as success, with an empty blob.
  TSpyScope spy;
  Spy().FailWith = 0;
  Byte data = 1;
  TCRYPTOAPI_BLOB in{1, &data};
  TCRYPTOAPI_BLOB out{7, &data};
  EXPECT_NO_THROW(out = CryptProtectData(&in, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(out.cbData, 0u);
  EXPECT_EQ(out.pbData, nullptr);
  EXPECT_EQ(Spy().ProtectCalls, 1);
}

TEST(CryptDispatcher, ClassesAreCreatableByReferenceAndCatchableByBase) {
  ExceptionClass c = EKvCRYPT_NOT_FOUND::StaticClass();
  EXPECT_EQ(c->ClassName(), u"EKvCRYPT_NOT_FOUND");
  EXPECT_TRUE(c->InheritsFrom(EKvCryptException::StaticClass()));
  EXPECT_TRUE(EKvCryptAbort::StaticClass()->InheritsFrom(EAbort::StaticClass()));
  EXPECT_FALSE(EKvCryptAbort::StaticClass()->InheritsFrom(EKvCryptException::StaticClass()));
  try {
    RaiseClass(c, u"m", 42);
  } catch (const EKvCryptException& e) {
    EXPECT_EQ(e.ClassName(), u"EKvCRYPT_NOT_FOUND");
    EXPECT_EQ(e.ErrorCode(), 42);
    EXPECT_EQ(e.Message(), u"m");
  }
  EKvCryptException fmt(u"code %d of %s", {7, String(u"x")}, -3);
  EXPECT_EQ(fmt.Message(), u"code 7 of x");
  EXPECT_EQ(fmt.ErrorCode(), -3);
  EKvCryptAbort abort(u"a%s", {String(u"b")}, 1223);
  EXPECT_EQ(abort.Message(), u"ab");
  EXPECT_EQ(abort.ErrorCode(), 1223);
}

// ---------------------------------------------------------------------------
// Binding

TEST(CryptBinder, AMissingExportOrLibraryFailsTheAssertionAndBindsOnceBack) {
  TSpyScope spy;
  Spy().FailWith = 0;
  Byte data = 1;
  TCRYPTOAPI_BLOB in{1, &data};
  auto call = [&] { CryptProtectData(&in, nullptr, nullptr, nullptr, 0); };
  const String missing = u"There is no function CryptProtectData in the specified library.";

  WinHideProc(u"Crypt32.dll", "CryptProtectData", true);
  TRaised r = Catch(call);
  WinHideProc(u"Crypt32.dll", "CryptProtectData", false);
  EXPECT_EQ(r.ClassName, u"EAssertionFailed");
  EXPECT_EQ(r.Message.substr(0, missing.size()), missing);
  EXPECT_NE(r.Message.find(u"uKvWinCrypt.cpp, line "), String::npos);
  EXPECT_EQ(Spy().ProtectCalls, 0);
  EXPECT_NO_THROW(call());
  EXPECT_EQ(Spy().ProtectCalls, 1);

  // A library that cannot be loaded is tried again on the next call.
  KvUnInitializeCrypt();
  WinHideModule(u"Crypt32.dll", true);
  r = Catch(call);
  WinHideModule(u"Crypt32.dll", false);
  EXPECT_EQ(r.Message.substr(0, missing.size()), missing);
  EXPECT_NO_THROW(call());
  EXPECT_EQ(Spy().ProtectCalls, 2);
}

TEST(CryptBinder, BindingsLastUntilUnInitialize) {
  UseDefaultKeyFolders();
  TSpyScope spy;
  Spy().FailWith = 0;
  Byte data = 1;
  TCRYPTOAPI_BLOB in{1, &data};
  CryptProtectData(&in, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(Spy().ProtectCalls, 1);
  // The stand-in's export is back, but the bound address stays...
  WinCryptRegisterModules();
  CryptProtectData(&in, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(Spy().ProtectCalls, 2);
  // ... until the binding is forgotten: the next call binds the stand-in.
  KvUnInitializeCrypt();
  TCRYPTOAPI_BLOB out = CryptProtectData(&in, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN);
  EXPECT_EQ(Spy().ProtectCalls, 2);
  EXPECT_GT(out.cbData, 1u);
  EXPECT_EQ(LocalFree(out.pbData), nullptr);
}

// ---------------------------------------------------------------------------
// The wrapper patterns, over a fake export that reports a size and fills.

namespace {

using TFakeSized = BOOL (*)(BYTE* pbData, DWORD* pcbData);
using TFakeFlag = BOOL (*)(DWORD dwValue);

struct TFake {
  DWORD Needed = 10;  // answered to a nil buffer
  DWORD Written = 7;  // written into a large enough buffer
  std::optional<DWORD> FailFirst, FailSecond;
  int Calls = 0;
} GFake;

BOOL FakeSized(BYTE* pbData, DWORD* pcbData) {
  ++GFake.Calls;
  const std::optional<DWORD>& fail = pbData ? GFake.FailSecond : GFake.FailFirst;
  if (fail) {
    SetLastError(*fail);
    return 0;
  }
  if (!pbData) {
    *pcbData = GFake.Needed;
    return 1;
  }
  if (*pcbData < GFake.Written) {
    *pcbData = GFake.Written;
    SetLastError(ERROR_MORE_DATA);
    return 0;
  }
  for (DWORD i = 0; i < GFake.Written; ++i) pbData[i] = static_cast<BYTE>('a' + i);
  *pcbData = GFake.Written;
  return 1;
}

BOOL FakeFlag(DWORD dwValue) {
  SetLastError(NTE_FAIL);
  return dwValue != 0;
}

constinit TKvCryptFunction<TFakeSized> GSized{clCrypt32, "KvTestSized", u"KvTestSized"};
constinit TKvCryptFunction<TFakeSized> GSizedElsewhere{clAdvapi32, "KvTestSized", u"KvTestSized"};
constinit TKvCryptFunction<TFakeFlag> GFlag{clCrypt32, "KvTestFlag", u"KvTestFlag"};

class CryptPatterns : public ::testing::Test {
 protected:
  void SetUp() override {
    GFake = TFake();
    WinRegisterModule(u"Crypt32.dll", {{"KvTestSized", reinterpret_cast<FARPROC>(&FakeSized)},
                                       {"KvTestFlag", reinterpret_cast<FARPROC>(&FakeFlag)}});
  }
  static auto Sized() {
    return [](TFakeSized f, void* ABlock, Cardinal& ALength) { return f(static_cast<BYTE*>(ABlock), &ALength); };
  }
};

}  // namespace

TEST_F(CryptPatterns, AllocatedResult) {
  Cardinal length = 99;
  void* block = KvCryptAllocatedCall(GSized, length, Sized());
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(length, 7u);  // the second answer, below the first
  EXPECT_EQ(std::string(static_cast<char*>(block), length), "abcdefg");
  FreeMem(block);

  // Either call failing raises with the wrapper's name and leaves nothing
  // behind (the leak checker sees a block that stayed).
  GFake.FailFirst = 0x80092004;
  length = 99;
  TRaised r = Catch([&] { KvCryptAllocatedCall(GSized, length, Sized()); });
  EXPECT_EQ(r.ClassName, u"EKvCRYPT_NOT_FOUND");
  EXPECT_EQ(r.Message, Prefix(u"KvTestSized") + u"CRYPT_E_NOT_FOUND");
  EXPECT_EQ(length, 0u);
  GFake = TFake();
  GFake.Needed = 3;  // the system asked for too little
  r = Catch([&] { KvCryptAllocatedCall(GSized, length, Sized()); });
  EXPECT_EQ(r.Message, Prefix(u"KvTestSized") + u"ERROR_MORE_DATA");
  EXPECT_EQ(length, 0u);
  // A second failure without an error code: nil, length 0.
  GFake = TFake();
  GFake.FailSecond = 0;
  EXPECT_EQ(KvCryptAllocatedCall(GSized, length, Sized()), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(GFake.Calls, 2);
  // The length is kept for the call when asked.
  GFake = TFake();
  length = 5;
  block = KvCryptAllocatedCall(
      GSized, length, [&](TFakeSized f, void* b, Cardinal& l) {
        EXPECT_TRUE(b || l == 5u);
        return f(static_cast<BYTE*>(b), &l);
      },
      false);
  FreeMem(block);
}

TEST_F(CryptPatterns, MemoryBufferCallerBufferAndPassThrough) {
  TIntf<IKvMemoryBuffer> buffer = KvCryptBufferCall(GSized, Sized());
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->GetSize(), 7u);
  EXPECT_EQ(std::string(static_cast<char*>(buffer->GetBuffer()), 7), "abcdefg");
  GFake.FailSecond = 0x80090005;
  TRaised r = Catch([&] { KvCryptBufferCall(GSized, Sized()); });
  EXPECT_EQ(r.Message, Prefix(u"KvTestSized") + u"NTE_BAD_DATA");

  GFake = TFake();
  char own[16] = {};
  EXPECT_EQ(KvCryptCallerBufferCall(GSized, own, sizeof(own), Sized()), 7u);
  EXPECT_EQ(std::string(own), "abcdefg");
  EXPECT_EQ(KvCryptCallerBufferCall(GSized, nullptr, 0, Sized()), 10u);  // the size asked for
  r = Catch([&] { KvCryptCallerBufferCall(GSized, own, 3, Sized()); });
  EXPECT_EQ(r.Message, Prefix(u"KvTestSized") + u"ERROR_MORE_DATA");

  // Pass-through: the system's answer, never an exception.
  EXPECT_FALSE(KvCryptPassThrough(GFlag, [](TFakeFlag f) { return f(0); }));
  EXPECT_TRUE(KvCryptPassThrough(GFlag, [](TFakeFlag f) { return f(1); }));
  // Plain call: a failure raises.
  r = Catch([&] { KvCryptPlainCall(GFlag, [](TFakeFlag f) { return f(0); }); });
  EXPECT_EQ(r.Message, Prefix(u"KvTestFlag") + u"NTE_FAIL");
}

TEST_F(CryptPatterns, ASlotBindsFromItsOwnLibrary) {
  TRaised r = Catch([&] { KvCryptBufferCall(GSizedElsewhere, Sized()); });
  EXPECT_EQ(r.ClassName, u"EAssertionFailed");
  EXPECT_EQ(r.Message.rfind(u"There is no function KvTestSized in the specified library.", 0), 0u);
  WinRegisterModule(u"Advapi32.dll", {{"KvTestSized", reinterpret_cast<FARPROC>(&FakeSized)}});
  EXPECT_EQ(KvCryptBufferCall(GSizedElsewhere, Sized())->GetSize(), 7u);
}

TEST(CryptMacros, ComputeThePublishedMacros) {
  struct TCase {
    Cardinal Arg;
    Cardinal AlgClass, AlgType, AlgSid, CertEnc, MsgEnc, RdnIdx, AttrIdx, ValIdx, AltEntryIdx, CrlIdx, CrossIdx;
    bool RdnChar, CrlIssuer, Excluded;
  };
  const TCase cases[] = {
      {0x00000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, false, false},
      {0x00006610, 0x6000, 0x0600, 0x0010, 0x6610, 0, 0, 0, 0x6610, 0, 0, 0, true, false, false},  // AES-256
      {0x00008004, 0x8000, 0, 0x0004, 0x8004, 0, 0, 0, 0x8004, 0, 0, 0, true, false, false},       // SHA-1
      {0x00010001, 0, 0, 1, 1, 0x10000, 0, 1, 1, 1, 0, 0, false, false, false},
      {0x00000002, 0, 0, 2, 2, 0, 0, 0, 2, 0, 0, 0, false, false, false},
      {0x00000003, 0, 0, 3, 3, 0, 0, 0, 3, 0, 0, 0, true, false, false},
      {0xFFFFFFFF, 0xE000, 0x1E00, 0x1FF, 0xFFFF, 0xFFFF0000, 0x3FF, 0x3F, 0xFFFF, 0xFF, 0x7F, 0xFF, true, true, true},
      {0x81234567, 0x4000, 0x0400, 0x167, 0x4567, 0x81230000, 0x204, 0x23, 0x4567, 0x23, 0x01, 0x81, true, true,
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Arg);
    EXPECT_EQ(GET_ALG_CLASS(c.Arg), c.AlgClass);
    EXPECT_EQ(GET_ALG_TYPE(c.Arg), c.AlgType);
    EXPECT_EQ(GET_ALG_SID(c.Arg), c.AlgSid);
    EXPECT_EQ(GET_CERT_ENCODING_TYPE(c.Arg), c.CertEnc);
    EXPECT_EQ(GET_CMSG_ENCODING_TYPE(c.Arg), c.MsgEnc);
    EXPECT_EQ(GET_CERT_UNICODE_RDN_ERR_INDEX(c.Arg), c.RdnIdx);
    EXPECT_EQ(GET_CERT_UNICODE_ATTR_ERR_INDEX(c.Arg), c.AttrIdx);
    EXPECT_EQ(GET_CERT_UNICODE_VALUE_ERR_INDEX(c.Arg), c.ValIdx);
    EXPECT_EQ(GET_CERT_ALT_NAME_ENTRY_ERR_INDEX(c.Arg), c.AltEntryIdx);
    EXPECT_EQ(GET_CERT_ALT_NAME_VALUE_ERR_INDEX(c.Arg), c.ValIdx);
    EXPECT_EQ(GET_CRL_DIST_POINT_ERR_INDEX(c.Arg), c.CrlIdx);
    EXPECT_EQ(GET_CROSS_CERT_DIST_POINT_ERR_INDEX(c.Arg), c.CrossIdx);
    EXPECT_EQ(IS_CERT_RDN_CHAR_STRING(c.Arg), c.RdnChar);
    EXPECT_EQ(IS_CRL_DIST_POINT_ERR_CRL_ISSUER(c.Arg), c.CrlIssuer);
    EXPECT_EQ(IS_CERT_EXCLUDED_SUBTREE(c.Arg), c.Excluded);
  }
  // The property-id tests over every id up to 40.
  for (Cardinal id = 0; id <= 40; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(IS_CERT_HASH_PROP_ID(id), id == 3 || id == 4 || id == 15);
    EXPECT_EQ(IS_PUBKEY_HASH_PROP_ID(id), id == 24 || id == 25);
    EXPECT_EQ(IS_CHAIN_HASH_PROP_ID(id), id == 24 || id == 25 || id == 28 || id == 29);
  }
}
