// The wrapper family: the rows that answer instead of raising, the rows
// with texts of their own, and the allocating patterns when the system's
// second call fails. Spies stand in for single exports where the stand-in
// cannot be made to give the answer a row is about.
#include <cstring>

#include "KvCertTestTools.h"

using namespace Korvane;
using namespace kvcrypttest;

namespace {

// Puts one export of a module in place for its lifetime; the slots bind anew.
class TExportSpy {
 public:
  TExportSpy(const Char* AModule, const char* AName, void* AFunction) {
    KvUnInitializeCrypt();
    WinRegisterModule(AModule, {{AName, AFunction}});
  }
  ~TExportSpy() {
    WinCryptRegisterModules();
    KvUnInitializeCrypt();
  }
  TExportSpy(const TExportSpy&) = delete;
  TExportSpy& operator=(const TExportSpy&) = delete;
};

// What the spies answer and saw.
struct TSpy {
  DWORD Error = 0;
  int Calls = 0;
  int FailCall = 0;  // the call (1-based) that fails, 0 for every one
  std::vector<DWORD> Flags;
};
TSpy GSpy;

BOOL SpyFail(DWORD AError) {
  SetLastError(AError);
  return 0;
}

class CryptWrappers : public ::testing::Test {
 protected:
  void SetUp() override {
    UseDefaultKeyFolders();
    setenv("KV_CSP_MACHINE_DIR", (TestRoot() + "/csp-machine").c_str(), 1);
    GSpy = TSpy();
  }
};

}  // namespace

// The rows whose failures are answers, one per line.
TEST_F(CryptWrappers, ExpectedOutcomesAreAnswersNotExceptions) {
  ASSERT_TRUE(CertFixtures().Ok);
  const std::vector<Byte> ec = CertFixtures().Der("ec");
  PCCERT_CONTEXT cert = ContextOf(ec);

  // No match: nil, nothing raised.
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, nullptr);
  Byte hash[20] = {1};
  CRYPTOAPI_BLOB find{20, hash};
  EXPECT_EQ(CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &find, nullptr), nullptr);
  EXPECT_EQ(CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr), nullptr);

  // A property that is not set: nil and 0 from the allocating form, 0 from the other.
  Cardinal len = 77;
  EXPECT_EQ(CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, len), nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, 0), 0u);

  // Every usage valid: an empty array and -1.
  Integer num = 5;
  EXPECT_TRUE(CertGetValidUsages(1, {cert}, num).empty());
  EXPECT_EQ(num, -1);

  // An unknown identifier: nil.
  EXPECT_EQ(CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, "1.2.3.4.5.6", 0), nullptr);
  ASSERT_NE(CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, "1.3.6.1.5.5.7.3.2", 0), nullptr);
  EXPECT_EQ(String(CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, "1.3.6.1.5.5.7.3.2", 0)->pwszName),
            u"Client Authentication");

  // A certificate without a private key: False.
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
  Cardinal spec = 0;
  BOOL callerFree = 0;
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG, key, spec, callerFree));

  // The provider enumerations end on False with an empty text.
  Cardinal type = 0;
  String name;
  Cardinal i = 0;
  while (CryptEnumProviders(i, type, name)) {
    EXPECT_FALSE(name.empty());
    ++i;
  }
  EXPECT_EQ(i, 4u);
  EXPECT_TRUE(name.empty());
  EXPECT_TRUE(CryptEnumProviderTypes(1, type, name));
  EXPECT_EQ(type, PROV_RSA_AES);
  EXPECT_EQ(name, u"RSA Full and AES");
  EXPECT_FALSE(CryptEnumProviderTypes(2, type, name));
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(CryptGetDefaultProvider(PROV_RSA_AES, 0), u"Microsoft Enhanced RSA and AES Cryptographic Provider");

  CertFreeCertificateContext(cert);
  CertCloseStore(store, 0);
}

// CRYPT_NEXT ends an enumeration on NTE_BAD_FLAGS; other flags raise on it.
TEST_F(CryptWrappers, ProviderParameterEnumerationEnds) {
  HCRYPTPROV prov = CryptAcquireContext(u"", u"", PROV_RSA_AES, CRYPT_VERIFYCONTEXT, false);
  char buf[256];
  Cardinal len = sizeof(buf);
  EXPECT_TRUE(CryptGetProvParam(prov, PP_NAME, 0, buf, len));
  EXPECT_STREQ(buf, "Microsoft Enhanced RSA and AES Cryptographic Provider");
  CryptReleaseContext(prov);

  TExportSpy spy(u"Advapi32.dll", "CryptGetProvParam",
                 reinterpret_cast<void*>(+[](HCRYPTPROV, DWORD, BYTE*, DWORD*, DWORD) { return SpyFail(GSpy.Error); }));
  struct TRow {
    DWORD Error;
    Cardinal Flags;
    bool Raises;
  };
  const TRow rows[] = {
      {NTE_BAD_FLAGS, CRYPT_NEXT, false},
      {ERROR_NO_MORE_ITEMS, CRYPT_NEXT, false},
      {ERROR_NO_MORE_ITEMS, CRYPT_FIRST, false},
      {NTE_BAD_FLAGS, CRYPT_FIRST, true},
      {NTE_BAD_FLAGS, CRYPT_NEXT | CRYPT_FIRST, true},
      {NTE_BAD_UID, CRYPT_NEXT, true},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Error);
    GSpy.Error = r.Error;
    len = 99;
    bool result = true;
    TRaised e = Catch([&] { result = CryptGetProvParam(1, PP_ENUMCONTAINERS, r.Flags, buf, len); });
    EXPECT_EQ(e.Raised, r.Raises);
    if (!r.Raises) {
      EXPECT_FALSE(result);
      EXPECT_EQ(len, 0u);
    } else {
      EXPECT_EQ(e.ErrorCode, static_cast<Integer>(r.Error));
    }
  }
}

// ERROR_MORE_DATA ends the type enumeration but raises from the provider one.
TEST_F(CryptWrappers, EnumProvidersRaisesWhereEnumProviderTypesEnds) {
  auto fail = +[](DWORD, DWORD*, DWORD, DWORD*, LPWSTR, DWORD*) { return SpyFail(GSpy.Error); };
  GSpy.Error = ERROR_MORE_DATA;
  Cardinal type = 9;
  String name = u"x";
  {
    TExportSpy spy(u"Advapi32.dll", "CryptEnumProviderTypesW", reinterpret_cast<void*>(fail));
    EXPECT_FALSE(CryptEnumProviderTypes(0, type, name));
    EXPECT_TRUE(name.empty());
  }
  {
    TExportSpy spy(u"Advapi32.dll", "CryptEnumProvidersW", reinterpret_cast<void*>(fail));
    name = u"x";
    TRaised r = Catch([&] { CryptEnumProviders(0, type, name); });
    EXPECT_EQ(r.ClassName, u"EKvCryptException");
    EXPECT_EQ(r.Message, Prefix(u"CryptEnumProviders") + u"ERROR_MORE_DATA");
    EXPECT_EQ(r.ErrorCode, 234);
    EXPECT_TRUE(name.empty());
  }
}

// The two container-name checks come before any call; with
// OpenExistingFirst a container is opened when it exists and made when not.
TEST_F(CryptWrappers, AcquireContextChecksAndOpenOrCreate) {
  static auto* LReal = reinterpret_cast<BOOL (*)(HCRYPTPROV*, LPCWSTR, LPCWSTR, DWORD, DWORD)>(
      GetProcAddress(LoadLibraryW(u"Advapi32.dll"), "CryptAcquireContextW"));
  TExportSpy spy(u"Advapi32.dll", "CryptAcquireContextW",
                 reinterpret_cast<void*>(+[](HCRYPTPROV* p, LPCWSTR c, LPCWSTR n, DWORD t, DWORD f) {
                   ++GSpy.Calls;
                   GSpy.Flags.push_back(f);
                   return LReal(p, c, n, t, f);
                 }));
  struct TCheck {
    const char16_t* Container;
    Cardinal Flags;
    const char16_t* Message;
  };
  const TCheck checks[] = {
      {u"named", CRYPT_VERIFYCONTEXT, u"The ContainerName must be empty when using the CRYPT_VERIFYCONTEXT flag!"},
      {u"", 0, u"The ContainerName must be specified when using a persisted container!"},
      {u"", CRYPT_NEWKEYSET, u"The ContainerName must be specified when using a persisted container!"},
  };
  for (const TCheck& c : checks) {
    TRaised r = Catch([&] { CryptAcquireContext(c.Container, u"", PROV_RSA_AES, c.Flags, true); });
    EXPECT_EQ(r.ClassName, u"EKvCryptException");
    EXPECT_EQ(r.Message, c.Message);
    EXPECT_EQ(r.ErrorCode, static_cast<Integer>(0x80090009));
  }
  EXPECT_EQ(GSpy.Calls, 0);

  const String container = u"KvOpenOrCreate" + IntToStr(getpid());
  // Missing: opened first (NTE_BAD_KEYSET), then created.
  HCRYPTPROV p = CryptAcquireContext(container, u"", PROV_RSA_AES, CRYPT_NEWKEYSET, true);
  ASSERT_NE(p, 0u);
  EXPECT_EQ(GSpy.Flags, (std::vector<DWORD>{0, CRYPT_NEWKEYSET}));
  CryptReleaseContext(p);
  // Present: opened at once.
  GSpy.Flags.clear();
  p = CryptAcquireContext(container, u"", PROV_RSA_AES, CRYPT_NEWKEYSET, true);
  EXPECT_EQ(GSpy.Flags, (std::vector<DWORD>{0}));
  CryptReleaseContext(p);
  // Without OpenExistingFirst, or without CRYPT_NEWKEYSET, Flags go as they are.
  GSpy.Flags.clear();
  TRaised r = Catch([&] { CryptAcquireContext(container, u"", PROV_RSA_AES, CRYPT_NEWKEYSET, false); });
  EXPECT_EQ(r.Message, Prefix(u"CryptAcquireContext") + u"NTE_EXISTS");
  p = CryptAcquireContext(container, u"", PROV_RSA_AES, CRYPT_SILENT, true);
  EXPECT_EQ(GSpy.Flags, (std::vector<DWORD>{CRYPT_NEWKEYSET, CRYPT_SILENT}));
  CryptReleaseContext(p);
  r = Catch([&] { CryptAcquireContext(u"KvNoSuchContainer", u"", PROV_RSA_AES, 0, true); });
  EXPECT_EQ(r.Message, Prefix(u"CryptAcquireContext") + u"NTE_BAD_KEYSET");
  CryptAcquireContext(container, u"", PROV_RSA_AES, CRYPT_DELETEKEYSET, false);
}

// Signatures: False for a wrong one, an exception for a bad hash handle.
// Export, decrypt and identifier rows raise with their own texts.
TEST_F(CryptWrappers, SignaturesAndTheRowsWithTextsOfTheirOwn) {
  HCRYPTPROV prov = CryptAcquireContext(u"", u"", PROV_RSA_AES, CRYPT_VERIFYCONTEXT, false);
  HCRYPTKEY pair = CryptGenKey(prov, AT_SIGNATURE, (2048u << 16));  // not exportable
  HCRYPTHASH hash = CryptCreateHash(prov, CALG_SHA_256, 0);
  const Byte data[] = "signed text";
  CryptHashData(hash, data, sizeof(data) - 1, 0);
  Cardinal sigLen = 0;
  void* sig = CryptSignHash(hash, AT_SIGNATURE, 0, sigLen);
  ASSERT_EQ(sigLen, 256u);
  HCRYPTHASH check = CryptCreateHash(prov, CALG_SHA_256, 0);
  CryptHashData(check, data, sizeof(data) - 1, 0);
  EXPECT_TRUE(CryptVerifySignature(check, sig, sigLen, pair, 0));
  static_cast<Byte*>(sig)[10] ^= 1;
  HCRYPTHASH check2 = CryptCreateHash(prov, CALG_SHA_256, 0);
  CryptHashData(check2, data, sizeof(data) - 1, 0);
  EXPECT_FALSE(CryptVerifySignature(check2, sig, sigLen, pair, 0));
  TRaised r = Catch([&] { CryptVerifySignature(0xBAD0, sig, sigLen, pair, 0); });
  EXPECT_EQ(r.ClassName, u"EKvCryptException");
  EXPECT_EQ(r.Message, Prefix(u"CryptVerifySignature") + u"NTE_BAD_HASH");
  FreeMem(sig);

  // Export: not exportable, and an export key of the wrong kind.
  Cardinal len = 0;
  r = Catch([&] { CryptExportKey(pair, 0, PRIVATEKEYBLOB, 0, nullptr, len); });
  EXPECT_EQ(r.Message, u"Failed to export the key. Check if Export or Archivable flag was set to create or import "
                       u"the key (NTE_BAD_KEY_STATE)!");
  EXPECT_EQ(r.ErrorCode, static_cast<Integer>(0x8009000B));
  HCRYPTHASH base = CryptCreateHash(prov, CALG_SHA_256, 0);
  CryptHashData(base, data, 4, 0);
  HCRYPTKEY aes = CryptDeriveKey(prov, CALG_AES_256, base, 0);
  r = Catch([&] { CryptExportKey(pair, aes, PRIVATEKEYBLOB, 0, nullptr, len); });
  EXPECT_EQ(r.Message, u"Failed to export the key. The specified EncryptKey is not a created using a valid "
                       u"algorithm. Try algRSA_KEYX. (NTE_BAD_KEY)!");
  EXPECT_EQ(r.ErrorCode, static_cast<Integer>(0x80090003));
  // Decrypt: data the key did not encrypt.
  Byte junk[32] = {1, 2, 3};
  Cardinal junkLen = sizeof(junk);
  r = Catch([&] { CryptDecrypt(aes, 0, 1, 0, junk, junkLen); });
  EXPECT_EQ(r.Message,
            u"Failed to decrypt the data. The data could not be decrypted using the provided key. (NTE_BAD_DATA)!");
  EXPECT_EQ(r.ErrorCode, static_cast<Integer>(0x80090005));
  // And a round trip through the same key.
  Byte text[32] = "sixteen bytes!!";
  Cardinal textLen = 15;
  CryptEncrypt(aes, 0, 1, 0, text, textLen, sizeof(text));
  EXPECT_EQ(textLen, 16u);
  CryptDecrypt(aes, 0, 1, 0, text, textLen);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), textLen), "sixteen bytes!!");
  // An identifier for an algorithm id.
  EXPECT_STREQ(CertAlgIdToOID(CALG_SHA1), "1.3.14.3.2.26");
  r = Catch([&] { CertAlgIdToOID(0x1234); });
  EXPECT_EQ(r.ClassName, u"EKvCryptException");
  EXPECT_EQ(r.Message, u"Failed to get the Object Identifier for AlgID: 4660!");
  EXPECT_EQ(r.ErrorCode, static_cast<Integer>(0x80091002));
  for (HCRYPTHASH h : {hash, check, check2, base}) CryptDestroyHash(h);
  CryptDestroyKey(aes);
  CryptDestroyKey(pair);
  CryptReleaseContext(prov);
}

// Detached verification is the system's answer, whatever happens.
TEST_F(CryptWrappers, DetachedVerificationNeverRaises) {
  TExportSpy spy(u"Crypt32.dll", "CryptVerifyDetachedMessageSignature",
                 reinterpret_cast<void*>(+[](PCRYPT_VERIFY_MESSAGE_PARA, DWORD, const BYTE*, DWORD, DWORD,
                                             const BYTE**, DWORD*, PCCERT_CONTEXT*) {
                   ++GSpy.Calls;
                   return GSpy.Error ? SpyFail(GSpy.Error) : BOOL(1);
                 }));
  const Byte sig[] = {0x30, 0x00};
  for (DWORD e : {DWORD(0x8009200D), DWORD(0x80091007), DWORD(0)}) {
    GSpy.Error = e;
    bool result = false;
    EXPECT_NO_THROW(result = CryptVerifyDetachedMessageSignature(nullptr, 0, sig, 2, 0, {}, {}, nullptr));
    EXPECT_EQ(result, e == 0);
  }
  EXPECT_EQ(GSpy.Calls, 3);
}

// Authenticode: any result but 0 raises with the wrapper's own text.
TEST_F(CryptWrappers, SignerResultsRaiseWithTheirNumber) {
  TRaised r = Catch([] { SignerSignEx(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); });
  EXPECT_EQ(r.ClassName, u"EKvCryptException");
  EXPECT_EQ(r.Message, u"SignerSignEx: Unknown crypt error -2147467263");
  EXPECT_EQ(static_cast<uint32_t>(r.ErrorCode), 0x80004001u);
  r = Catch([] { SignerTimeStampEx(0, nullptr, nullptr, nullptr, nullptr); });
  EXPECT_EQ(r.Message, u"SignerTimeStampEx: Unknown crypt error -2147467263");
  EXPECT_NO_THROW(SignerFreeSignerContext(nullptr));

  TExportSpy spy(u"MsSign32.dll", "SignerSignEx",
                 reinterpret_cast<void*>(+[](DWORD, void*, void*, void*, void*, LPCWSTR, void*, void*, void**) {
                   return static_cast<int32_t>(0x80070002);
                 }));
  r = Catch([] { SignerSignEx(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); });
  EXPECT_EQ(r.Message, u"SignerSignEx: Unknown crypt error -2147024894");
  EXPECT_EQ(static_cast<uint32_t>(r.ErrorCode), 0x80070002u);
}

// Patterns 2 and 3 when the second call fails: the exception, length 0,
// and (seen by the leak checker at exit) no block or buffer left.
TEST_F(CryptWrappers, AllocatingPatternsLeaveNothingWhenTheSecondCallFails) {
  {
    TExportSpy spy(u"Advapi32.dll", "CryptSignHashW",
                   reinterpret_cast<void*>(+[](HCRYPTHASH, DWORD, LPCWSTR, DWORD, BYTE* b, DWORD* l) {
                     ++GSpy.Calls;
                     if (b) return SpyFail(NTE_BAD_KEY_STATE);
                     *l = 4096;
                     return BOOL(1);
                   }));
    Cardinal len = 5;
    TRaised r = Catch([&] { CryptSignHash(1, AT_SIGNATURE, 0, len); });
    EXPECT_EQ(r.Message, Prefix(u"CryptSignHash") + u"Key not valid for use in specified state! (NTE_BAD_KEY_STATE)");
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(GSpy.Calls, 2);
  }
  {
    GSpy = TSpy();
    TExportSpy spy(u"Crypt32.dll", "CryptEncodeObjectEx",
                   reinterpret_cast<void*>(+[](DWORD, LPCSTR, const void*, DWORD, void*, void* b, DWORD* l) {
                     ++GSpy.Calls;
                     if (b) return SpyFail(0x80092002);
                     *l = 8192;
                     return BOOL(1);
                   }));
    const char* oid = "1.2.3";
    TRaised r = Catch([&] { CryptEncodeObjectEx(X509_ASN_ENCODING, StructType(X509_OBJECT_IDENTIFIER), &oid, 0, nullptr); });
    EXPECT_EQ(r.ClassName, u"EKvCRYPT_BAD_ENCODE");
    EXPECT_EQ(GSpy.Calls, 2);
  }
  {
    GSpy = TSpy();
    TExportSpy spy(u"Crypt32.dll", "CertGetCertificateContextProperty",
                   reinterpret_cast<void*>(+[](PCCERT_CONTEXT, DWORD, void* b, DWORD* l) {
                     ++GSpy.Calls;
                     if (b) return SpyFail(ERROR_MORE_DATA);
                     *l = 64;
                     return BOOL(1);
                   }));
    Cardinal len = 0;
    TRaised r = Catch([&] { CertGetCertificateContextProperty(nullptr, 2, len); });
    EXPECT_EQ(r.Message, Prefix(u"CertGetCertificateContextProperty") + u"ERROR_MORE_DATA");
    EXPECT_EQ(len, 0u);
  }
}

// The wrappers whose system functions this stand-in does not have yet bind
// by name and fail the binder's assertion before any call.
TEST_F(CryptWrappers, WrappersWithoutAStandInFunctionFailTheirBinding) {
  struct TRow {
    const char* Export;
    std::function<void()> Call;
  };
  const TRow rows[] = {
      {"CryptImportPKCS8", [&] { CryptImportPKCS8(TCRYPT_PKCS8_IMPORT_PARAMS{}, 0); }},
      {"CryptHashSessionKey", [&] { CryptHashSessionKey(0, 0, 0); }},
      {"CryptSetKeyParam", [&] { CryptSetKeyParam(0, 0, nullptr, 0); }},
      {"CertAddSerializedElementToStore", [&] {
         Cardinal t = 5;
         CertAddSerializedElementToStore(nullptr, nullptr, 0, 0, 0, t, nullptr);
       }},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Export);
    TRaised e = Catch(r.Call);
    EXPECT_EQ(e.ClassName, u"EAssertionFailed");
    EXPECT_EQ(e.Message.rfind(u"There is no function " + AsciiToString(r.Export) + u" in the specified library.", 0),
              0u);
  }
}
