#include "uKvWinCrypt.h"

#include <mutex>

#include "WinLibLoader.h"

namespace Korvane {

namespace {

// ---------------------------------------------------------------------------
// Library handles and the list of bound slots.

constexpr const Char* LibraryNames[4] = {u"Crypt32.dll", u"Advapi32.dll", u"SoftPub.dll", u"MsSign32.dll"};
std::atomic<HMODULE> GLibraries[4] = {};

// Slots chain themselves in here when first bound, so that unbinding finds
// them; the lock is taken only then and by KvUnInitializeCrypt.
constinit std::mutex GSlotsLock;
TKvCryptSlot* GSlots = nullptr;  // guarded by GSlotsLock

// ---------------------------------------------------------------------------
// The dispatcher's table.


struct TCryptErrorRow {
  DWORD Code;
  ExceptionClass (*Class)();
  const Char* Text;
  bool NoPrefix;
};

#define KV_ROW(Code, Name) \
  { Code, &EKvCryptException::StaticClass, u"" #Name, false }
#define KV_CRYPT_ROW(Code, Suffix) \
  { Code, &EKvCRYPT_##Suffix::StaticClass, u"CRYPT_E_" #Suffix, false }

ExceptionClass CryptIClass() { return EKvCRYPT_NEW_PROTECTION_REQUIRED::StaticClass(); }

const TCryptErrorRow CryptErrorRows[] = {
    KV_ROW(5, ERROR_ACCESS_DENIED),
    KV_ROW(8, ERROR_NOT_ENOUGH_MEMORY),
    {86, &EKvCryptException::StaticClass, u"Error 86: The specified password is not correct!", true},
    KV_ROW(87, ERROR_INVALID_PARAMETER),
    KV_ROW(107, ERROR_BUSY),
    KV_ROW(234, ERROR_MORE_DATA),
    KV_ROW(259, ERROR_NO_MORE_ITEMS),
    {1223, &EKvCryptAbort::StaticClass, u"ERROR_CANCELLED", false},
    {0x8007054B, &EKvCryptException::StaticClass,
     u"The specified domain either does not exist or could not be contacted.", false},
    {0x00091012, &CryptIClass, u"CRYPT_I_NEW_PROTECTION_REQUIRED", false},
    KV_ROW(0x80090001, NTE_BAD_UID),
    KV_ROW(0x80090002, NTE_BAD_HASH),
    KV_ROW(0x80090003, NTE_BAD_KEY),
    KV_ROW(0x80090004, NTE_BAD_LEN),
    KV_ROW(0x80090005, NTE_BAD_DATA),
    KV_ROW(0x80090006, NTE_BAD_SIGNATURE),
    KV_ROW(0x80090007, NTE_BAD_VER),
    {0x80090008, &EKvCryptException::StaticClass,
     u"The requested algorithm is not supported by the chosen provider! (NTE_BAD_ALGID)", false},
    KV_ROW(0x80090009, NTE_BAD_FLAGS),
    KV_ROW(0x8009000A, NTE_BAD_TYPE),
    {0x8009000B, &EKvCryptException::StaticClass, u"Key not valid for use in specified state! (NTE_BAD_KEY_STATE)",
     false},
    KV_ROW(0x8009000C, NTE_BAD_HASH_STATE),
    KV_ROW(0x8009000D, NTE_NO_KEY),
    KV_ROW(0x8009000E, NTE_NO_MEMORY),
    KV_ROW(0x8009000F, NTE_EXISTS),
    KV_ROW(0x80090010, NTE_PERM),
    KV_ROW(0x80090011, NTE_NOT_FOUND),
    KV_ROW(0x80090012, NTE_DOUBLE_ENCRYPT),
    KV_ROW(0x80090013, NTE_BAD_PROVIDER),
    KV_ROW(0x80090014, NTE_BAD_PROV_TYPE),
    KV_ROW(0x80090015, NTE_BAD_PUBLIC_KEY),
    KV_ROW(0x80090016, NTE_BAD_KEYSET),
    KV_ROW(0x80090017, NTE_PROV_TYPE_NOT_DEF),
    KV_ROW(0x80090018, NTE_PROV_TYPE_ENTRY_BAD),
    KV_ROW(0x80090019, NTE_KEYSET_NOT_DEF),
    KV_ROW(0x8009001A, NTE_KEYSET_ENTRY_BAD),
    KV_ROW(0x8009001B, NTE_PROV_TYPE_NO_MATCH),
    KV_ROW(0x8009001C, NTE_SIGNATURE_FILE_BAD),
    KV_ROW(0x8009001D, NTE_PROVIDER_DLL_FAIL),
    KV_ROW(0x8009001E, NTE_PROV_DLL_NOT_FOUND),
    KV_ROW(0x8009001F, NTE_BAD_KEYSET_PARAM),
    KV_ROW(0x80090020, NTE_FAIL),
    KV_ROW(0x80090021, NTE_SYS_ERR),
    KV_ROW(0x80090027, NTE_INVALID_PARAMETER),
    KV_CRYPT_ROW(0x80091001, MSG_ERROR),
    KV_CRYPT_ROW(0x80091002, UNKNOWN_ALGO),
    KV_CRYPT_ROW(0x80091003, OID_FORMAT),
    KV_CRYPT_ROW(0x80091004, INVALID_MSG_TYPE),
    KV_CRYPT_ROW(0x80091005, UNEXPECTED_ENCODING),
    KV_CRYPT_ROW(0x80091006, AUTH_ATTR_MISSING),
    KV_CRYPT_ROW(0x80091007, HASH_VALUE),
    KV_CRYPT_ROW(0x80091008, INVALID_INDEX),
    KV_CRYPT_ROW(0x80091009, ALREADY_DECRYPTED),
    KV_CRYPT_ROW(0x8009100A, NOT_DECRYPTED),
    KV_CRYPT_ROW(0x8009100B, RECIPIENT_NOT_FOUND),
    KV_CRYPT_ROW(0x8009100C, CONTROL_TYPE),
    KV_CRYPT_ROW(0x8009100D, ISSUER_SERIALNUMBER),
    KV_CRYPT_ROW(0x8009100E, SIGNER_NOT_FOUND),
    KV_CRYPT_ROW(0x8009100F, ATTRIBUTES_MISSING),
    KV_CRYPT_ROW(0x80091010, STREAM_MSG_NOT_READY),
    KV_CRYPT_ROW(0x80091011, STREAM_INSUFFICIENT_DATA),
    KV_CRYPT_ROW(0x80092001, BAD_LEN),
    KV_CRYPT_ROW(0x80092002, BAD_ENCODE),
    KV_CRYPT_ROW(0x80092003, FILE_ERROR),
    KV_CRYPT_ROW(0x80092004, NOT_FOUND),
    KV_CRYPT_ROW(0x80092005, EXISTS),
    KV_CRYPT_ROW(0x80092006, NO_PROVIDER),
    KV_CRYPT_ROW(0x80092007, SELF_SIGNED),
    KV_CRYPT_ROW(0x80092008, DELETED_PREV),
    KV_CRYPT_ROW(0x80092009, NO_MATCH),
    KV_CRYPT_ROW(0x8009200A, UNEXPECTED_MSG_TYPE),
    KV_CRYPT_ROW(0x8009200B, NO_KEY_PROPERTY),
    {0x8009200C, &EKvCRYPT_NO_DECRYPT_CERT::StaticClass,
     u"No certificate was found having a private key property to EKvCRYPT_NO_DECRYPT_CERT for decrypting. "
     u"(CRYPT_E_NO_DECRYPT_CERT)",
     false},
    KV_CRYPT_ROW(0x8009200D, BAD_MSG),
    KV_CRYPT_ROW(0x8009200E, NO_SIGNER),
    KV_CRYPT_ROW(0x8009200F, PENDING_CLOSE),
    KV_CRYPT_ROW(0x80092010, REVOKED),
    KV_CRYPT_ROW(0x80092011, NO_REVOCATION_DLL),
    KV_CRYPT_ROW(0x80092012, NO_REVOCATION_CHECK),
    KV_CRYPT_ROW(0x80092013, REVOCATION_OFFLINE),
    KV_CRYPT_ROW(0x80092014, NOT_IN_REVOCATION_DATABASE),
    KV_CRYPT_ROW(0x80092020, INVALID_NUMERIC_STRING),
    KV_CRYPT_ROW(0x80092021, INVALID_PRINTABLE_STRING),
    KV_CRYPT_ROW(0x80092022, INVALID_IA5_STRING),
    KV_CRYPT_ROW(0x80092023, INVALID_X500_STRING),
    KV_CRYPT_ROW(0x80092024, NOT_CHAR_STRING),
    KV_CRYPT_ROW(0x80092025, FILERESIZED),
    KV_CRYPT_ROW(0x80092026, SECURITY_SETTINGS),
    KV_CRYPT_ROW(0x80092027, NO_VERIFY_USAGE_DLL),
    KV_CRYPT_ROW(0x80092028, NO_VERIFY_USAGE_CHECK),
    KV_CRYPT_ROW(0x80092029, VERIFY_USAGE_OFFLINE),
    KV_CRYPT_ROW(0x8009202A, NOT_IN_CTL),
    KV_CRYPT_ROW(0x8009202B, NO_TRUSTED_SIGNER),
    KV_CRYPT_ROW(0x8009202C, MISSING_PUBKEY_PARA),
    KV_CRYPT_ROW(0x80093000, OSS_ERROR),
    KV_CRYPT_ROW(0x80093109, ASN1_BADARGS),
    KV_CRYPT_ROW(0x8009310B, ASN1_BADTAG),
    {0x8010001D, &EKvCryptException::StaticClass,
     u"The Smart card resource manager is not running (SCARD_E_NO_SERVICE)", false},
};
static_assert(std::size(CryptErrorRows) == 98);

#undef KV_ROW
#undef KV_CRYPT_ROW

// The finalization counter: only the last finalization unbinds.
std::atomic<int> GInitCount{0};

constinit TKvCryptFunction<TCryptProtectData> GCryptProtectData{clCrypt32, "CryptProtectData", u"CryptProtectData"};
constinit TKvCryptFunction<TCryptUnprotectData> GCryptUnprotectData{clCrypt32, "CryptUnprotectData", u"CryptUnprotectData"};

}  // namespace

void BindCryptFunction(TKvCryptLibrary ALibrary, TKvCryptSlot& ASlot, const char* AFunctionName) {
  std::atomic<HMODULE>& handle = GLibraries[ALibrary & 3];
  HMODULE lib = handle.load(std::memory_order_acquire);
  if (!lib) {
    if (HMODULE loaded = LoadLibraryW(LibraryNames[ALibrary & 3])) {
      HMODULE expected = nullptr;
      if (handle.compare_exchange_strong(expected, loaded, std::memory_order_acq_rel))
        lib = loaded;
      else {
        FreeLibrary(loaded);  // another thread was first
        lib = expected;
      }
    }
  }
  if (ASlot.Address()) return;
  void* address = lib ? GetProcAddress(lib, AFunctionName) : nullptr;
  if (!address)
    AssertFail(u"There is no function " + AsciiToString(AFunctionName) + u" in the specified library.");
  ASlot.FAddress.store(address, std::memory_order_release);
  std::lock_guard<std::mutex> guard(GSlotsLock);
  if (!ASlot.FLinked) {
    ASlot.FLinked = true;
    ASlot.FNext = GSlots;
    GSlots = &ASlot;
  }
}

void RaiseCryptError(const String& AFunctionName, DWORD ACode) {
  if (ACode == 0) return;
  const String prefix = u"The following error was raised while trying to execute " + AFunctionName + u"\r\n";
  const Integer code = static_cast<Integer>(ACode);
  for (const TCryptErrorRow& row : CryptErrorRows)
    if (row.Code == ACode) RaiseClass(row.Class(), row.NoPrefix ? String(row.Text) : prefix + row.Text, code);
  throw EKvCryptException(prefix + u"Unknown crypt error %d", {static_cast<Int64>(code)}, code);
}

void RaiseLastCryptError(const String& AFunctionName) {
  const DWORD code = GetLastError();  // before anything else can change it
  RaiseCryptError(AFunctionName, code);
}

void KvUnInitializeCrypt() {
  {
    std::lock_guard<std::mutex> guard(GSlotsLock);
    for (TKvCryptSlot* s = GSlots; s; s = s->FNext) s->FAddress.store(nullptr, std::memory_order_release);
  }
  for (std::atomic<HMODULE>& handle : GLibraries)
    if (HMODULE lib = handle.exchange(nullptr, std::memory_order_acq_rel)) FreeLibrary(lib);
}

void KvWinCryptInitialization() { GInitCount.fetch_add(1, std::memory_order_acq_rel); }

void KvWinCryptFinalization() {
  if (GInitCount.fetch_sub(1, std::memory_order_acq_rel) == 1) KvUnInitializeCrypt();
}

// ---------------------------------------------------------------------------
// Data protection.

TCRYPTOAPI_BLOB CryptProtectData(PCRYPTOAPI_BLOB DataIn, LPCWSTR DataDescr, PCRYPTOAPI_BLOB OptionalEntropy,
                                 PCRYPTPROTECT_PROMPTSTRUCT PromptStruct, Cardinal Flags) {
  TCRYPTOAPI_BLOB out{0, nullptr};
  KvCryptPlainCall(GCryptProtectData, [&](TCryptProtectData f) {
    return f(DataIn, DataDescr, OptionalEntropy, nullptr, PromptStruct, Flags, &out);
  });
  return out;
}

TCRYPTOAPI_BLOB CryptUnprotectData(PCRYPTOAPI_BLOB DataIn, LPWSTR* DataDescr, PCRYPTOAPI_BLOB OptionalEntropy,
                                   PCRYPTPROTECT_PROMPTSTRUCT PromptStruct, Cardinal Flags) {
  TCRYPTOAPI_BLOB out{0, nullptr};
  KvCryptPlainCall(GCryptUnprotectData, [&](TCryptUnprotectData f) {
    return f(DataIn, DataDescr, OptionalEntropy, nullptr, PromptStruct, Flags, &out);
  });
  return out;
}

KV_EXCEPTION_DEFINITION(EKvCryptException, u"uKvWinCrypt")
KV_EXCEPTION_DEFINITION(EKvCryptAbort, u"uKvWinCrypt")

}  // namespace Korvane
