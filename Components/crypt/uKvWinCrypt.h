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

// ---------------------------------------------------------------------------
// The wrapper family: one per system function, named without its
// wide-character suffix. Failures raise the typed exceptions above; the
// rows noted here answer False, nil, 0 or an empty value instead. Handles,
// contexts and blocks belong to the caller: blocks of the allocating forms
// are freed with FreeMem, buffers with their last reference.

// Provider contexts. A verify context takes no container name, a persisted
// one needs one (both raise before any call). OpenExistingFirst with
// CRYPT_NEWKEYSET opens the container when it exists and creates it when not.
HCRYPTPROV CryptAcquireContext(const String& ContainerName, const String& ProviderName, Cardinal ProvType,
                               Cardinal Flags, bool OpenExistingFirst);
void CryptReleaseContext(HCRYPTPROV Prov);
String CryptGetDefaultProvider(Cardinal ProvType, Cardinal Flags);
// False at the end (ERROR_NO_MORE_ITEMS or ERROR_MORE_DATA).
bool CryptEnumProviderTypes(Cardinal Index, Cardinal& ProvType, String& TypeName);
// False at the end (ERROR_NO_MORE_ITEMS only).
bool CryptEnumProviders(Cardinal Index, Cardinal& ProvType, String& ProviderName);
// False with DataLen 0 at the end of an enumeration (ERROR_NO_MORE_ITEMS, or
// NTE_BAD_FLAGS for Flags CRYPT_NEXT).
bool CryptGetProvParam(HCRYPTPROV Prov, Cardinal Param, Cardinal Flags, void* Data, Cardinal& DataLen);

// Hashes, keys and random data.
HCRYPTHASH CryptCreateHash(HCRYPTPROV Prov, Cardinal AlgId, HCRYPTKEY Key);
void CryptDestroyHash(HCRYPTHASH Hash);
void CryptHashData(HCRYPTHASH Hash, const Byte* Data, Cardinal DataLen, Cardinal Flags);
void CryptHashSessionKey(HCRYPTHASH Hash, HCRYPTKEY Key, Cardinal Flags);
void CryptGetHashParam(HCRYPTHASH Hash, Cardinal Param, void* Data, Cardinal& DataLen);
void CryptSetHashParam(HCRYPTHASH Hash, Cardinal Param, const void* Data, Cardinal Flags);
HCRYPTHASH CryptDuplicateHash(HCRYPTHASH Hash, Cardinal Flags);
void CryptGenRandom(HCRYPTPROV Prov, Cardinal Len, void* Buffer);
HCRYPTKEY CryptGenKey(HCRYPTPROV Prov, Cardinal AlgId, Cardinal Flags);
void CryptDestroyKey(HCRYPTKEY Key);
void CryptGetKeyParam(HCRYPTKEY Key, Cardinal Param, void* Data, Cardinal& DataLen);
void CryptSetKeyParam(HCRYPTKEY Key, Cardinal Param, const void* Data, Cardinal Flags);
HCRYPTKEY CryptGetUserKey(HCRYPTPROV Prov, Cardinal KeySpec);
// NTE_BAD_KEY and NTE_BAD_KEY_STATE raise with texts of their own.
void CryptExportKey(HCRYPTKEY Key, HCRYPTKEY ExpKey, Cardinal BlobType, Cardinal Flags, void* Data,
                    Cardinal& DataLen);
HCRYPTKEY CryptImportKey(HCRYPTPROV Prov, const void* Data, Cardinal DataLen, HCRYPTKEY PubKey, Cardinal Flags);
HCRYPTKEY CryptDeriveKey(HCRYPTPROV Prov, Cardinal AlgId, HCRYPTHASH BaseData, Cardinal Flags);
void CryptEncrypt(HCRYPTKEY Key, HCRYPTHASH Hash, BOOL Final, Cardinal Flags, void* Data, Cardinal& DataLen,
                  Cardinal BufLen);
// NTE_BAD_DATA raises with a text of its own.
void CryptDecrypt(HCRYPTKEY Key, HCRYPTHASH Hash, BOOL Final, Cardinal Flags, void* Data, Cardinal& DataLen);
void* CryptSignHash(HCRYPTHASH Hash, Cardinal KeySpec, Cardinal Flags, Cardinal& SigLen);
// False for a signature that does not match (NTE_BAD_SIGNATURE).
bool CryptVerifySignature(HCRYPTHASH Hash, const void* Sig, Cardinal SigLen, HCRYPTKEY PubKey, Cardinal Flags);

// Public keys and PKCS #8.
Cardinal CryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE Prov, Cardinal KeySpec, Cardinal Encoding,
                                  PCERT_PUBLIC_KEY_INFO Info, Cardinal InfoLen);
PCERT_PUBLIC_KEY_INFO CryptExportPublicKeyInfoEx(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE Prov, Cardinal KeySpec,
                                                 Cardinal Encoding, const char* PublicKeyObjId, Cardinal Flags,
                                                 Cardinal& InfoLen);
void CryptImportPKCS8(const TCRYPT_PKCS8_IMPORT_PARAMS& ImportParams, Cardinal Flags);
HCRYPTKEY CryptImportPublicKeyInfo(HCRYPTPROV Prov, Cardinal Encoding, PCERT_PUBLIC_KEY_INFO Info);
// A CNG key handle, for BCryptDestroyKey.
void* CryptImportPublicKeyInfoEx2(Cardinal Encoding, PCERT_PUBLIC_KEY_INFO Info, Cardinal Flags, void* AuxInfo);
// Nil when the identifier is unknown.
PCCRYPT_OID_INFO CryptFindOIDInfo(Cardinal KeyType, const void* Key, Cardinal GroupId);
const char* CertAlgIdToOID(Cardinal AlgId);

// Simplified PKCS #7 messages.
Cardinal CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA SignPara, BOOL Detached, Cardinal Count,
                          const std::vector<const Byte*>& Data, const std::vector<Cardinal>& DataLens, void* Buffer,
                          Cardinal BufferLen);
void* CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA SignPara, BOOL Detached, Cardinal Count,
                       const std::vector<const Byte*>& Data, const std::vector<Cardinal>& DataLens, Cardinal& OutLen);
Cardinal CryptSignMessageWithKey(PCRYPT_KEY_SIGN_MESSAGE_PARA SignPara, const void* Data, Cardinal DataLen,
                                 void* Buffer, Cardinal BufferLen);
void* CryptSignMessageWithKey(PCRYPT_KEY_SIGN_MESSAGE_PARA SignPara, const void* Data, Cardinal DataLen,
                              Cardinal& OutLen);
Cardinal CryptSignAndEncryptMessage(PCRYPT_SIGN_MESSAGE_PARA SignPara, PCRYPT_ENCRYPT_MESSAGE_PARA EncryptPara,
                                    Cardinal RecipientCount, const std::vector<PCCERT_CONTEXT>& Recipients,
                                    const void* Data, Cardinal DataLen, void* Buffer, Cardinal BufferLen);
void* CryptSignAndEncryptMessage(PCRYPT_SIGN_MESSAGE_PARA SignPara, PCRYPT_ENCRYPT_MESSAGE_PARA EncryptPara,
                                 Cardinal RecipientCount, const std::vector<PCCERT_CONTEXT>& Recipients,
                                 const void* Data, Cardinal DataLen, Cardinal& OutLen);
Cardinal CryptEncryptMessage(PCRYPT_ENCRYPT_MESSAGE_PARA EncryptPara, Cardinal RecipientCount,
                             const std::vector<PCCERT_CONTEXT>& Recipients, const void* Data, Cardinal DataLen,
                             void* Buffer, Cardinal BufferLen);
void* CryptEncryptMessage(PCRYPT_ENCRYPT_MESSAGE_PARA EncryptPara, Cardinal RecipientCount,
                          const std::vector<PCCERT_CONTEXT>& Recipients, const void* Data, Cardinal DataLen,
                          Cardinal& OutLen);
// OutLen is passed as it stands.
void* CryptDecryptMessage(PCRYPT_DECRYPT_MESSAGE_PARA DecryptPara, const void* Data, Cardinal DataLen,
                          Cardinal& OutLen, PCCERT_CONTEXT* XchgCert);
void* CryptDecryptAndVerifyMessageSignature(PCRYPT_DECRYPT_MESSAGE_PARA DecryptPara,
                                            PCRYPT_VERIFY_MESSAGE_PARA VerifyPara, Cardinal SignerIndex,
                                            const void* Data, Cardinal DataLen, Cardinal& OutLen,
                                            PCCERT_CONTEXT* XchgCert, PCCERT_CONTEXT* SignerCert);
Cardinal CryptVerifyMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA VerifyPara, Cardinal SignerIndex, const void* Data,
                                     Cardinal DataLen, void* Buffer, Cardinal BufferLen, PCCERT_CONTEXT* SignerCert);
void* CryptVerifyMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA VerifyPara, Cardinal SignerIndex, const void* Data,
                                  Cardinal DataLen, Cardinal& OutLen, PCCERT_CONTEXT* SignerCert);
// The system's answer; never raises.
bool CryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA VerifyPara, Cardinal SignerIndex,
                                         const void* Signature, Cardinal SignatureLen, Cardinal Count,
                                         const std::vector<const Byte*>& Data, const std::vector<Cardinal>& DataLens,
                                         PCCERT_CONTEXT* SignerCert);
Integer CryptGetMessageSignerCount(Cardinal Encoding, const void* Data, Cardinal DataLen);
HCERTSTORE CryptGetMessageCertificates(Cardinal Encoding, Cardinal Flags, const void* Data, Cardinal DataLen);

// Encoding and certificate signing.
Cardinal CryptEncodeObjectEx(Cardinal Encoding, const char* StructType, const void* StructInfo, Cardinal Flags,
                             PCRYPT_ENCODE_PARA EncodePara, void* Buffer, Cardinal BufferLen);
TIntf<IKvMemoryBuffer> CryptEncodeObjectEx(Cardinal Encoding, const char* StructType, const void* StructInfo,
                                           Cardinal Flags, PCRYPT_ENCODE_PARA EncodePara);
TIntf<IKvMemoryBuffer> CryptDecodeObjectEx(Cardinal Encoding, const char* StructType, const void* Data,
                                           Cardinal DataLen, Cardinal Flags, PCRYPT_DECODE_PARA DecodePara);
TIntf<IKvMemoryBuffer> CryptSignCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE Prov, Cardinal KeySpec,
                                            Cardinal Encoding, const void* ToBeSigned, Cardinal ToBeSignedLen,
                                            PCRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm);
void* CryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE Prov, Cardinal KeySpec, Cardinal Encoding,
                                    const char* StructType, const void* StructInfo,
                                    PCRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm, Cardinal& OutLen);
TIntf<IKvMemoryBuffer> CertStrToName(Cardinal Encoding, const String& Text, Cardinal StrType);
String CertNameToStr(Cardinal Encoding, PCERT_NAME_BLOB Name, Cardinal StrType);
String CertGetNameString(PCCERT_CONTEXT Cert, Cardinal NameType, Cardinal Flags, void* TypePara);
PCCERT_CONTEXT CertCreateSelfSignCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE Prov, TCRYPTOAPI_BLOB& SubjectIssuer,
                                             Cardinal Flags, PCRYPT_KEY_PROV_INFO KeyProvInfo,
                                             PCRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm,
                                             const SYSTEMTIME* StartTime, const SYSTEMTIME* EndTime,
                                             PCERT_EXTENSIONS Extensions);

// Certificate stores and contexts.
HCERTSTORE CertOpenSystemStore(const String& SubsystemProtocol, HCRYPTPROV Prov);
HCERTSTORE CertOpenStore(const char* StoreProvider, Cardinal Encoding, Cardinal Flags, const void* Para);
HCERTSTORE CertOpenStore(uintptr_t StoreProvider, Cardinal Encoding, Cardinal Flags, const void* Para);
void CertCloseStore(HCERTSTORE Store, Cardinal Flags);
void CertEnumSystemStoreLocation(void* Arg, PFN_CERT_ENUM_SYSTEM_STORE_LOCATION EnumCallback);
// A location without stores, or one the user may not read, enumerates nothing.
void CertEnumSystemStore(Cardinal Flags, void* SystemStoreLocationPara, void* Arg,
                         PFN_CERT_ENUM_SYSTEM_STORE EnumCallback);
// Nil at the end; the system frees Prev.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE Store, PCCERT_CONTEXT Prev);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT Cert);
void CertAddCertificateContextToStore(HCERTSTORE Store, PCCERT_CONTEXT Cert, Cardinal AddDisposition,
                                      PCCERT_CONTEXT* StoreContext);
void CertAddSerializedElementToStore(HCERTSTORE Store, const void* Element, Cardinal ElementLen,
                                     Cardinal AddDisposition, Cardinal ContextTypeFlags, Cardinal& ContextType,
                                     const void** Context);
void CertAddEncodedCertificateToStore(HCERTSTORE Store, Cardinal Encoding, const void* Data, Cardinal DataLen,
                                      Cardinal AddDisposition, PCCERT_CONTEXT* StoreContext);
// Nil when nothing (more) matches.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE Store, Cardinal Encoding, Cardinal FindFlags, Cardinal FindType,
                                          const void* FindPara, PCCERT_CONTEXT Prev);
void CertDeleteCertificateFromStore(PCCERT_CONTEXT Cert);
PCCERT_CONTEXT CertGetSubjectCertificateFromStore(HCERTSTORE Store, Cardinal Encoding, PCERT_INFO CertId,
                                                  bool RaiseIfMissing);
PCCERT_CONTEXT CertCreateCertificateContext(Cardinal Encoding, const void* Data, Cardinal DataLen);
void CertFreeCertificateContext(PCCERT_CONTEXT Cert);
// Empty when every usage is valid (NumOIDs -1) or none is (0).
TObjIds CertGetValidUsages(Cardinal CertCount, const std::vector<PCCERT_CONTEXT>& Certs, Integer& NumOIDs);
// 0 for a property that is not set.
Cardinal CertGetCertificateContextProperty(PCCERT_CONTEXT Cert, Cardinal PropId, void* Data, Cardinal DataLen);
// A zero-filled block, or nil with DataLen 0 for a property that is not set.
void* CertGetCertificateContextProperty(PCCERT_CONTEXT Cert, Cardinal PropId, Cardinal& DataLen);
void CertSetCertificateContextProperty(PCCERT_CONTEXT Cert, Cardinal PropId, Cardinal Flags, const void* Data);
// True when every check asked for in Flags passed; Flags keeps the failed ones.
bool CertVerifySubjectCertificateContext(PCCERT_CONTEXT Subject, PCCERT_CONTEXT Issuer, Cardinal& Flags);
// False when the certificate has no private key.
bool CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT Cert, Cardinal Flags, HCRYPTPROV_OR_NCRYPT_KEY_HANDLE& KeyHandle,
                                       Cardinal& KeySpec, BOOL& CallerFreeKey);
bool CryptQueryObject(Cardinal ObjectType, const void* Object, Cardinal ExpectedContentTypeFlags,
                      Cardinal ExpectedFormatTypeFlags, Cardinal Flags, Cardinal& MsgAndCertEncoding,
                      Cardinal& ContentType, Cardinal& FormatType, HCERTSTORE& Store, HCRYPTMSG& Msg,
                      const void** Context);
HCERTSTORE PFXImportCertStore(PCRYPTOAPI_BLOB PFX, const String& Password, Cardinal Flags);
void PFXExportCertStoreEx(HCERTSTORE Store, TCRYPTOAPI_BLOB& PFX, const String& Password, Cardinal Flags);
PCCERT_CHAIN_CONTEXT CertGetCertificateChain(void* ChainEngine, PCCERT_CONTEXT Cert, FILETIME* Time,
                                             HCERTSTORE AdditionalStore, PCERT_CHAIN_PARA ChainPara, Cardinal Flags);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT Chain);

// Low-level messages.
Cardinal CryptMsgCalculateEncodedLength(Cardinal Encoding, Cardinal Flags, Cardinal MsgType, const void* EncodeInfo,
                                        const char* InnerContentObjId, Cardinal DataLen);
HCRYPTMSG CryptMsgOpenToEncode(Cardinal Encoding, Cardinal Flags, Cardinal MsgType, const void* EncodeInfo,
                               const char* InnerContentObjId, PCMSG_STREAM_INFO StreamInfo);
HCRYPTMSG CryptMsgOpenToDecode(Cardinal Encoding, Cardinal Flags, Cardinal MsgType, PCMSG_STREAM_INFO StreamInfo);
void CryptMsgClose(HCRYPTMSG Msg);
void CryptMsgUpdate(HCRYPTMSG Msg, const void* Data, Cardinal DataLen, BOOL Final);
void* CryptMsgGetParam(HCRYPTMSG Msg, Cardinal ParamType, Cardinal Index, Cardinal& DataLen, bool RaiseOnError);
Cardinal CryptMsgGetParam(HCRYPTMSG Msg, Cardinal ParamType, Cardinal Index, void* Data, Cardinal DataLen);
void CryptMsgControl(HCRYPTMSG Msg, Cardinal Flags, Cardinal CtrlType, const void* CtrlPara);

// Authenticode signing: any result but 0 raises "<name>: Unknown crypt error <result>".
PSIGNER_CONTEXT SignerSignEx(Cardinal Flags, PSIGNER_SUBJECT_INFO SubjectInfo, PSIGNER_CERT SignerCert,
                             void* SignatureInfo, PSIGNER_PROVIDER_INFO ProviderInfo, LPCWSTR HttpTimeStamp,
                             PCRYPT_ATTRIBUTES Request, void* SipData);
PSIGNER_CONTEXT SignerTimeStampEx(Cardinal Flags, PSIGNER_SUBJECT_INFO SubjectInfo, LPCWSTR HttpTimeStamp,
                                  PCRYPT_ATTRIBUTES Request, void* SipData);
void SignerFreeSignerContext(PSIGNER_CONTEXT SignerContext);

// The unit's initialization and finalization; the last finalization unbinds.
void KvWinCryptInitialization();
void KvWinCryptFinalization();

}  // namespace Korvane
