// CryptoAPI binding: system functions bound by name on first use, the typed
// exceptions a failed call raises, and the checked wrappers.
//
// No CryptoAPI library is linked: each wrapper binds its function from
// "Crypt32.dll", "Advapi32.dll", "SoftPub.dll" or "MsSign32.dll" when first
// called, and KvUnInitializeCrypt forgets every binding.
#pragma once

#include <atomic>
#include <vector>

#include "Rtl.h"
#include "uKvClasses.h"
#include "uKvWinCryptH.h"

namespace Korvane {

// ---------------------------------------------------------------------------
// Enumerations shared with the key-blob, DER and PEM utilities.

enum TKvByteOrder { boLittleEndian,
                    boBigEndian };
enum TKvKeyFormat { kfCryptoAPI,
                    kfDER,
                    kfPEM };
using TKvKeyBinFormat = TKvKeyFormat;  // all three values
enum TKvPrivKeyFormat { pkfPVK,
                        pfkPrivateKeyBlob };
enum TKvCryptEncoding { keNone,
                        keHexEncoded,
                        keBase64,
                        kePEM };
// Object identifiers.
using TObjIds = std::vector<AnsiString>;

// ---------------------------------------------------------------------------
// Exceptions. A failed call raises the class of its code, with the message
// "The following error was raised while trying to execute <function>\r\n"
// followed by the code's text.

class EKvCryptException : public Exception {
 public:
  using Exception::Exception;
  EKvCryptException(const String& AMsg, Integer AErrorCode) : Exception(AMsg), FErrorCode(AErrorCode) {}
  EKvCryptException(StringView AMsg, TVarRecs AArgs, Integer AErrorCode)
      : Exception(AMsg, AArgs), FErrorCode(AErrorCode) {}
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvCryptException, Exception)

  // The system's error code.
  Integer ErrorCode() const { return FErrorCode; }

 protected:
  Integer FErrorCode = 0;
};

// The user cancelled (ERROR_CANCELLED): silent, as every EAbort.
class EKvCryptAbort : public EAbort {
 public:
  using EAbort::EAbort;
  EKvCryptAbort(const String& AMsg, Integer AErrorCode) : EAbort(AMsg), FErrorCode(AErrorCode) {}
  EKvCryptAbort(StringView AMsg, TVarRecs AArgs, Integer AErrorCode) : EAbort(AMsg, AArgs), FErrorCode(AErrorCode) {}
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvCryptAbort, EAbort)

  Integer ErrorCode() const { return FErrorCode; }

 protected:
  Integer FErrorCode = 0;
};

// One class per CRYPT_E_ and CRYPT_I_ code.
#define KV_CRYPT_CLASS(Name) KV_DECLARE_EXCEPTION(EKv##Name, EKvCryptException, u"uKvWinCrypt")
KV_CRYPT_CLASS(CRYPT_NEW_PROTECTION_REQUIRED)
KV_CRYPT_CLASS(CRYPT_MSG_ERROR)
KV_CRYPT_CLASS(CRYPT_UNKNOWN_ALGO)
KV_CRYPT_CLASS(CRYPT_OID_FORMAT)
KV_CRYPT_CLASS(CRYPT_INVALID_MSG_TYPE)
KV_CRYPT_CLASS(CRYPT_UNEXPECTED_ENCODING)
KV_CRYPT_CLASS(CRYPT_AUTH_ATTR_MISSING)
KV_CRYPT_CLASS(CRYPT_HASH_VALUE)
KV_CRYPT_CLASS(CRYPT_INVALID_INDEX)
KV_CRYPT_CLASS(CRYPT_ALREADY_DECRYPTED)
KV_CRYPT_CLASS(CRYPT_NOT_DECRYPTED)
KV_CRYPT_CLASS(CRYPT_RECIPIENT_NOT_FOUND)
KV_CRYPT_CLASS(CRYPT_CONTROL_TYPE)
KV_CRYPT_CLASS(CRYPT_ISSUER_SERIALNUMBER)
KV_CRYPT_CLASS(CRYPT_SIGNER_NOT_FOUND)
KV_CRYPT_CLASS(CRYPT_ATTRIBUTES_MISSING)
KV_CRYPT_CLASS(CRYPT_STREAM_MSG_NOT_READY)
KV_CRYPT_CLASS(CRYPT_STREAM_INSUFFICIENT_DATA)
KV_CRYPT_CLASS(CRYPT_BAD_LEN)
KV_CRYPT_CLASS(CRYPT_BAD_ENCODE)
KV_CRYPT_CLASS(CRYPT_FILE_ERROR)
KV_CRYPT_CLASS(CRYPT_NOT_FOUND)
KV_CRYPT_CLASS(CRYPT_EXISTS)
KV_CRYPT_CLASS(CRYPT_NO_PROVIDER)
KV_CRYPT_CLASS(CRYPT_SELF_SIGNED)
KV_CRYPT_CLASS(CRYPT_DELETED_PREV)
KV_CRYPT_CLASS(CRYPT_NO_MATCH)
KV_CRYPT_CLASS(CRYPT_UNEXPECTED_MSG_TYPE)
KV_CRYPT_CLASS(CRYPT_NO_KEY_PROPERTY)
KV_CRYPT_CLASS(CRYPT_NO_DECRYPT_CERT)
KV_CRYPT_CLASS(CRYPT_BAD_MSG)
KV_CRYPT_CLASS(CRYPT_NO_SIGNER)
KV_CRYPT_CLASS(CRYPT_PENDING_CLOSE)
KV_CRYPT_CLASS(CRYPT_REVOKED)
KV_CRYPT_CLASS(CRYPT_NO_REVOCATION_DLL)
KV_CRYPT_CLASS(CRYPT_NO_REVOCATION_CHECK)
KV_CRYPT_CLASS(CRYPT_REVOCATION_OFFLINE)
KV_CRYPT_CLASS(CRYPT_NOT_IN_REVOCATION_DATABASE)
KV_CRYPT_CLASS(CRYPT_INVALID_NUMERIC_STRING)
KV_CRYPT_CLASS(CRYPT_INVALID_PRINTABLE_STRING)
KV_CRYPT_CLASS(CRYPT_INVALID_IA5_STRING)
KV_CRYPT_CLASS(CRYPT_INVALID_X500_STRING)
KV_CRYPT_CLASS(CRYPT_NOT_CHAR_STRING)
KV_CRYPT_CLASS(CRYPT_FILERESIZED)
KV_CRYPT_CLASS(CRYPT_SECURITY_SETTINGS)
KV_CRYPT_CLASS(CRYPT_NO_VERIFY_USAGE_DLL)
KV_CRYPT_CLASS(CRYPT_NO_VERIFY_USAGE_CHECK)
KV_CRYPT_CLASS(CRYPT_VERIFY_USAGE_OFFLINE)
KV_CRYPT_CLASS(CRYPT_NOT_IN_CTL)
KV_CRYPT_CLASS(CRYPT_NO_TRUSTED_SIGNER)
KV_CRYPT_CLASS(CRYPT_MISSING_PUBKEY_PARA)
KV_CRYPT_CLASS(CRYPT_OSS_ERROR)
KV_CRYPT_CLASS(CRYPT_ASN1_BADARGS)
KV_CRYPT_CLASS(CRYPT_ASN1_BADTAG)
#undef KV_CRYPT_CLASS

// ---------------------------------------------------------------------------
// Binding.

// The four libraries, by slot.
enum TKvCryptLibrary : Byte { clCrypt32 = 0,
                              clAdvapi32 = 1,
                              clSoftPub = 2,
                              clMsSign32 = 3 };

// One system function: its library, its exported name and the name its
// failures report. Constant-initialized; empty until first bound.
class TKvCryptSlot {
 public:
  constexpr TKvCryptSlot(TKvCryptLibrary ALibrary, const char* AExportName, const Char* AName)
      : FLibrary(ALibrary), FExportName(AExportName), FName(AName) {}
  TKvCryptSlot(const TKvCryptSlot&) = delete;
  TKvCryptSlot& operator=(const TKvCryptSlot&) = delete;

  // The wrapper's name, as failures report it (no wide-character suffix).
  const Char* Name() const { return FName; }
  void* Address() const { return FAddress.load(std::memory_order_acquire); }

 protected:
  TKvCryptLibrary FLibrary;
  const char* FExportName;

 private:
  friend void BindCryptFunction(TKvCryptLibrary, TKvCryptSlot&, const char*);
  friend void KvUnInitializeCrypt();
  const Char* FName;
  std::atomic<void*> FAddress{nullptr};
  TKvCryptSlot* FNext = nullptr;  // in the list of bound slots, once linked
  bool FLinked = false;
};

// A slot of a known function type.
template <class F>
class TKvCryptFunction : public TKvCryptSlot {
 public:
  using TKvCryptSlot::TKvCryptSlot;
  // Binds on first use; EAssertionFailed "There is no function <name> in the
  // specified library." when the library or the export is missing.
  F Get();
};

// Loads the library while its handle is empty (so a library that failed to
// load is tried again), then binds the slot unless it is set.
void BindCryptFunction(TKvCryptLibrary ALibrary, TKvCryptSlot& ASlot, const char* AFunctionName);

template <class F>
F TKvCryptFunction<F>::Get() {
  if (void* p = Address()) return reinterpret_cast<F>(p);
  BindCryptFunction(FLibrary, *this, FExportName);
  return reinterpret_cast<F>(Address());
}

// The dispatcher: raises the typed exception for the code (the calling
// thread's last error), or returns when it is 0. Reading the last error must
// follow the failing call directly.
void RaiseLastCryptError(const String& AFunctionName);
void RaiseCryptError(const String& AFunctionName, DWORD ACode);

// Forgets every bound function and frees the libraries; the next wrapper
// call binds again.
void KvUnInitializeCrypt();

// ---------------------------------------------------------------------------
// The wrapper patterns. ACall receives the bound function and makes the
// system call, answering its success.

// 1. Plain call: a failure goes to the dispatcher.
template <class F, class C>
void KvCryptPlainCall(TKvCryptFunction<F>& ASlot, C ACall) {
  F f = ASlot.Get();
  if (!ACall(f)) RaiseLastCryptError(ASlot.Name());
}

// 2. Allocated result: ACall(f, block, length) asks for the length with a nil
// block, then fills a block of the memory manager. ALength holds what the
// system wrote last. Nothing is left behind on a failure; nil when a failure
// left no error code.
template <class F, class C>
void* KvCryptAllocatedCall(TKvCryptFunction<F>& ASlot, Cardinal& ALength, C ACall, bool AClearLength = true) {
  if (AClearLength) ALength = 0;
  F f = ASlot.Get();
  if (!ACall(f, static_cast<void*>(nullptr), ALength)) {
    RaiseLastCryptError(ASlot.Name());
    return nullptr;
  }
  void* block = GetMem(ALength);
  if (!ACall(f, block, ALength)) {
    const DWORD code = GetLastError();
    FreeMem(block);
    ALength = 0;
    RaiseCryptError(ASlot.Name(), code);
    return nullptr;
  }
  return block;
}

// 3. Memory-buffer result: as 2, into a counted buffer whose size is then
// the length the system reported.
template <class F, class C>
TIntf<IKvMemoryBuffer> KvCryptBufferCall(TKvCryptFunction<F>& ASlot, C ACall) {
  Cardinal length = 0;
  F f = ASlot.Get();
  if (!ACall(f, static_cast<void*>(nullptr), length)) {
    RaiseLastCryptError(ASlot.Name());
    return nullptr;
  }
  TIntf<IKvMemoryBuffer> buffer = KvCreateMemoryBuffer(length);
  if (!ACall(f, buffer->GetBuffer(), length)) {
    const DWORD code = GetLastError();
    buffer = nullptr;
    RaiseCryptError(ASlot.Name(), code);
    return nullptr;
  }
  buffer->SetSize(length);
  return buffer;
}

// 4. Caller's buffer: the size goes in, the length the system reports comes
// out (the needed length when the buffer is nil).
template <class F, class C>
Cardinal KvCryptCallerBufferCall(TKvCryptFunction<F>& ASlot, void* ABuffer, Cardinal ASize, C ACall) {
  Cardinal length = ASize;
  F f = ASlot.Get();
  if (!ACall(f, ABuffer, length)) RaiseLastCryptError(ASlot.Name());
  return length;
}

// 5. Pass-through: the system's result, no exception.
template <class F, class C>
auto KvCryptPassThrough(TKvCryptFunction<F>& ASlot, C ACall) {
  return ACall(ASlot.Get());
}

// ---------------------------------------------------------------------------
// Wrappers. The output blobs belong to the caller, who frees their data with
// LocalFree.

TCRYPTOAPI_BLOB CryptProtectData(PCRYPTOAPI_BLOB DataIn, LPCWSTR DataDescr, PCRYPTOAPI_BLOB OptionalEntropy,
                                 PCRYPTPROTECT_PROMPTSTRUCT PromptStruct, Cardinal Flags);
// DataDescr, when given, receives the blob's description (free it with LocalFree).
TCRYPTOAPI_BLOB CryptUnprotectData(PCRYPTOAPI_BLOB DataIn, LPWSTR* DataDescr, PCRYPTOAPI_BLOB OptionalEntropy,
                                   PCRYPTPROTECT_PROMPTSTRUCT PromptStruct, Cardinal Flags);

// The unit's initialization and finalization; the last finalization unbinds.
void KvWinCryptInitialization();
void KvWinCryptFinalization();

}  // namespace Korvane
