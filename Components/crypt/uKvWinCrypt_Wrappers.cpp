// The wrapper family over the bound slots.
#include <cstring>

#include "uKvWinCrypt.h"

namespace Korvane {

namespace {

// The system's signatures.
using PCCERT = PCCERT_CONTEXT;
using TCryptAcquireContextW = BOOL (*)(HCRYPTPROV*, LPCWSTR, LPCWSTR, DWORD, DWORD);
using TCryptReleaseContext = BOOL (*)(HCRYPTPROV, DWORD);
using TCryptGetDefaultProviderW = BOOL (*)(DWORD, DWORD*, DWORD, LPWSTR, DWORD*);
using TCryptEnumProvW = BOOL (*)(DWORD, DWORD*, DWORD, DWORD*, LPWSTR, DWORD*);
using TCryptGetProvParam = BOOL (*)(HCRYPTPROV, DWORD, BYTE*, DWORD*, DWORD);
using TCryptCreateHash = BOOL (*)(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*);
using TCryptDestroyHash = BOOL (*)(HCRYPTHASH);
using TCryptHashData = BOOL (*)(HCRYPTHASH, const BYTE*, DWORD, DWORD);
using TCryptHashSessionKey = BOOL (*)(HCRYPTHASH, HCRYPTKEY, DWORD);
using TCryptGetHashParam = BOOL (*)(HCRYPTHASH, DWORD, BYTE*, DWORD*, DWORD);
using TCryptSetHashParam = BOOL (*)(HCRYPTHASH, DWORD, const BYTE*, DWORD);
using TCryptDuplicateHash = BOOL (*)(HCRYPTHASH, DWORD*, DWORD, HCRYPTHASH*);
using TCryptGenRandom = BOOL (*)(HCRYPTPROV, DWORD, BYTE*);
using TCryptGenKey = BOOL (*)(HCRYPTPROV, ALG_ID, DWORD, HCRYPTKEY*);
using TCryptDestroyKey = BOOL (*)(HCRYPTKEY);
using TCryptGetKeyParam = BOOL (*)(HCRYPTKEY, DWORD, BYTE*, DWORD*, DWORD);
using TCryptSetKeyParam = BOOL (*)(HCRYPTKEY, DWORD, const BYTE*, DWORD);
using TCryptGetUserKey = BOOL (*)(HCRYPTPROV, DWORD, HCRYPTKEY*);
using TCryptExportKey = BOOL (*)(HCRYPTKEY, HCRYPTKEY, DWORD, DWORD, BYTE*, DWORD*);
using TCryptImportKey = BOOL (*)(HCRYPTPROV, const BYTE*, DWORD, HCRYPTKEY, DWORD, HCRYPTKEY*);
using TCryptDeriveKey = BOOL (*)(HCRYPTPROV, ALG_ID, HCRYPTHASH, DWORD, HCRYPTKEY*);
using TCryptEncrypt = BOOL (*)(HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE*, DWORD*, DWORD);
using TCryptDecrypt = BOOL (*)(HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE*, DWORD*);
using TCryptSignHashW = BOOL (*)(HCRYPTHASH, DWORD, LPCWSTR, DWORD, BYTE*, DWORD*);
using TCryptVerifySignatureW = BOOL (*)(HCRYPTHASH, const BYTE*, DWORD, HCRYPTKEY, LPCWSTR, DWORD);

using TCryptExportPublicKeyInfo = BOOL (*)(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE, DWORD, DWORD, CERT_PUBLIC_KEY_INFO*, DWORD*);
using TCryptExportPublicKeyInfoEx = BOOL (*)(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE, DWORD, DWORD, LPSTR, DWORD, void*,
                                             CERT_PUBLIC_KEY_INFO*, DWORD*);
using TCryptImportPKCS8 = BOOL (*)(CRYPT_PKCS8_IMPORT_PARAMS, DWORD, HCRYPTPROV*, void*);
using TCryptImportPublicKeyInfo = BOOL (*)(HCRYPTPROV, DWORD, CERT_PUBLIC_KEY_INFO*, HCRYPTKEY*);
using TCryptImportPublicKeyInfoEx2 = BOOL (*)(DWORD, CERT_PUBLIC_KEY_INFO*, DWORD, void*, void**);
using TCryptFindOIDInfo = const CRYPT_OID_INFO* (*)(DWORD, const void*, DWORD);
using TCertAlgIdToOID = LPCSTR (*)(DWORD);

using TCryptSignMessage = BOOL (*)(PCRYPT_SIGN_MESSAGE_PARA, BOOL, DWORD, const BYTE**, DWORD*, BYTE*, DWORD*);
using TCryptSignMessageWithKey = BOOL (*)(PCRYPT_KEY_SIGN_MESSAGE_PARA, const BYTE*, DWORD, BYTE*, DWORD*);
using TCryptSignAndEncryptMessage = BOOL (*)(PCRYPT_SIGN_MESSAGE_PARA, PCRYPT_ENCRYPT_MESSAGE_PARA, DWORD, PCCERT*,
                                             const BYTE*, DWORD, BYTE*, DWORD*);
using TCryptEncryptMessage = BOOL (*)(PCRYPT_ENCRYPT_MESSAGE_PARA, DWORD, PCCERT*, const BYTE*, DWORD, BYTE*, DWORD*);
using TCryptDecryptMessage = BOOL (*)(PCRYPT_DECRYPT_MESSAGE_PARA, const BYTE*, DWORD, BYTE*, DWORD*, PCCERT*);
using TCryptDecryptAndVerifyMessageSignature = BOOL (*)(PCRYPT_DECRYPT_MESSAGE_PARA, PCRYPT_VERIFY_MESSAGE_PARA,
                                                        DWORD, const BYTE*, DWORD, BYTE*, DWORD*, PCCERT*, PCCERT*);
using TCryptVerifyMessageSignature = BOOL (*)(PCRYPT_VERIFY_MESSAGE_PARA, DWORD, const BYTE*, DWORD, BYTE*, DWORD*,
                                              PCCERT*);
using TCryptVerifyDetachedMessageSignature = BOOL (*)(PCRYPT_VERIFY_MESSAGE_PARA, DWORD, const BYTE*, DWORD, DWORD,
                                                      const BYTE**, DWORD*, PCCERT*);
using TCryptGetMessageSignerCount = LONG (*)(DWORD, const BYTE*, DWORD);
using TCryptGetMessageCertificates = HCERTSTORE (*)(DWORD, HCRYPTPROV, DWORD, const BYTE*, DWORD);

using TCryptEncodeObjectEx = BOOL (*)(DWORD, LPCSTR, const void*, DWORD, void*, void*, DWORD*);
using TCryptDecodeObjectEx = BOOL (*)(DWORD, LPCSTR, const BYTE*, DWORD, DWORD, void*, void*, DWORD*);
using TCryptSignCertificate = BOOL (*)(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE, DWORD, DWORD, const BYTE*, DWORD,
                                       CRYPT_ALGORITHM_IDENTIFIER*, const void*, BYTE*, DWORD*);
using TCryptSignAndEncodeCertificate = BOOL (*)(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE, DWORD, DWORD, LPCSTR, const void*,
                                                CRYPT_ALGORITHM_IDENTIFIER*, const void*, BYTE*, DWORD*);
using TCertStrToNameW = BOOL (*)(DWORD, LPCWSTR, DWORD, void*, BYTE*, DWORD*, LPCWSTR*);
using TCertNameToStrW = DWORD (*)(DWORD, const CERT_NAME_BLOB*, DWORD, LPWSTR, DWORD);
using TCertGetNameStringW = DWORD (*)(PCCERT, DWORD, DWORD, void*, LPWSTR, DWORD);
using TCertCreateSelfSignCertificate = PCCERT (*)(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE, CERT_NAME_BLOB*, DWORD,
                                                  CRYPT_KEY_PROV_INFO*, CRYPT_ALGORITHM_IDENTIFIER*,
                                                  const SYSTEMTIME*, const SYSTEMTIME*, CERT_EXTENSIONS*);

using TCertOpenSystemStoreW = HCERTSTORE (*)(HCRYPTPROV, LPCWSTR);
using TCertOpenStore = HCERTSTORE (*)(LPCSTR, DWORD, HCRYPTPROV, DWORD, const void*);
using TCertCloseStore = BOOL (*)(HCERTSTORE, DWORD);
using TCertEnumSystemStoreLocation = BOOL (*)(DWORD, void*, PFN_CERT_ENUM_SYSTEM_STORE_LOCATION);
using TCertEnumSystemStore = BOOL (*)(DWORD, void*, void*, PFN_CERT_ENUM_SYSTEM_STORE);
using TCertEnumCertificatesInStore = PCCERT (*)(HCERTSTORE, PCCERT);
using TCertDuplicateCertificateContext = PCCERT (*)(PCCERT);
using TCertAddCertificateContextToStore = BOOL (*)(HCERTSTORE, PCCERT, DWORD, PCCERT*);
using TCertAddSerializedElementToStore = BOOL (*)(HCERTSTORE, const BYTE*, DWORD, DWORD, DWORD, DWORD, DWORD*,
                                                  const void**);
using TCertAddEncodedCertificateToStore = BOOL (*)(HCERTSTORE, DWORD, const BYTE*, DWORD, DWORD, PCCERT*);
using TCertFindCertificateInStore = PCCERT (*)(HCERTSTORE, DWORD, DWORD, DWORD, const void*, PCCERT);
using TCertDeleteCertificateFromStore = BOOL (*)(PCCERT);
using TCertGetSubjectCertificateFromStore = PCCERT (*)(HCERTSTORE, DWORD, CERT_INFO*);
using TCertCreateCertificateContext = PCCERT (*)(DWORD, const BYTE*, DWORD);
using TCertFreeCertificateContext = BOOL (*)(PCCERT);
using TCertGetValidUsages = BOOL (*)(DWORD, PCCERT*, int*, LPSTR*, DWORD*);
using TCertGetCertificateContextProperty = BOOL (*)(PCCERT, DWORD, void*, DWORD*);
using TCertSetCertificateContextProperty = BOOL (*)(PCCERT, DWORD, DWORD, const void*);
using TCertVerifySubjectCertificateContext = BOOL (*)(PCCERT, PCCERT, DWORD*);
using TCryptAcquireCertificatePrivateKey = BOOL (*)(PCCERT, DWORD, void*, HCRYPTPROV_OR_NCRYPT_KEY_HANDLE*, DWORD*,
                                                    BOOL*);
using TCryptQueryObject = BOOL (*)(DWORD, const void*, DWORD, DWORD, DWORD, DWORD*, DWORD*, DWORD*, HCERTSTORE*,
                                   HCRYPTMSG*, const void**);
using TPFXImportCertStore = HCERTSTORE (*)(CRYPTOAPI_BLOB*, LPCWSTR, DWORD);
using TPFXExportCertStoreEx = BOOL (*)(HCERTSTORE, CRYPTOAPI_BLOB*, LPCWSTR, void*, DWORD);
using TCertGetCertificateChain = BOOL (*)(void*, PCCERT, FILETIME*, HCERTSTORE, CERT_CHAIN_PARA*, DWORD, void*,
                                          PCCERT_CHAIN_CONTEXT*);
using TCertFreeCertificateChain = void (*)(PCCERT_CHAIN_CONTEXT);

using TCryptMsgCalculateEncodedLength = DWORD (*)(DWORD, DWORD, DWORD, const void*, LPCSTR, DWORD);
using TCryptMsgOpenToEncode = HCRYPTMSG (*)(DWORD, DWORD, DWORD, const void*, LPCSTR, PCMSG_STREAM_INFO);
using TCryptMsgOpenToDecode = HCRYPTMSG (*)(DWORD, DWORD, DWORD, HCRYPTPROV, void*, PCMSG_STREAM_INFO);
using TCryptMsgClose = BOOL (*)(HCRYPTMSG);
using TCryptMsgUpdate = BOOL (*)(HCRYPTMSG, const BYTE*, DWORD, BOOL);
using TCryptMsgGetParam = BOOL (*)(HCRYPTMSG, DWORD, DWORD, void*, DWORD*);
using TCryptMsgControl = BOOL (*)(HCRYPTMSG, DWORD, DWORD, const void*);

using TSignerSignEx = int32_t (*)(DWORD, PSIGNER_SUBJECT_INFO, PSIGNER_CERT, void*, PSIGNER_PROVIDER_INFO, LPCWSTR,
                                  PCRYPT_ATTRIBUTES, void*, PSIGNER_CONTEXT*);
using TSignerTimeStampEx = int32_t (*)(DWORD, PSIGNER_SUBJECT_INFO, LPCWSTR, PCRYPT_ATTRIBUTES, void*,
                                       PSIGNER_CONTEXT*);
using TSignerFreeSignerContext = int32_t (*)(PSIGNER_CONTEXT);

// Defines one slot per system function. The narrow Export text carries the W suffix where the
// system has one, while the wide Name drops it and is the text used in error reports. constinit
// demands constant initialisation, so a slot is ready before any dynamic initialiser runs and has
// no order dependence on other globals.
#define KV_SLOT(Var, Lib, Export, Name, Type) constinit TKvCryptFunction<Type> Var{Lib, Export, Name}

// The type argument fixes how the arguments are passed, and the compiler cannot compare it with
// the real export. A wrong type here compiles and then corrupts the call, so change an alias and
// its slot together.
KV_SLOT(GAcquireContext, clAdvapi32, "CryptAcquireContextW", u"CryptAcquireContext", TCryptAcquireContextW);
KV_SLOT(GReleaseContext, clAdvapi32, "CryptReleaseContext", u"CryptReleaseContext", TCryptReleaseContext);
KV_SLOT(GGetDefaultProvider, clAdvapi32, "CryptGetDefaultProviderW", u"CryptGetDefaultProvider",
        TCryptGetDefaultProviderW);
KV_SLOT(GEnumProviderTypes, clAdvapi32, "CryptEnumProviderTypesW", u"CryptEnumProviderTypes", TCryptEnumProvW);
// Shares its function type with the slot above, since both enumerations take the same six
// arguments. What differs is the meaning of the returned text: a type name there, a provider name
// here.
KV_SLOT(GEnumProviders, clAdvapi32, "CryptEnumProvidersW", u"CryptEnumProviders", TCryptEnumProvW);
KV_SLOT(GGetProvParam, clAdvapi32, "CryptGetProvParam", u"CryptGetProvParam", TCryptGetProvParam);
KV_SLOT(GCreateHash, clAdvapi32, "CryptCreateHash", u"CryptCreateHash", TCryptCreateHash);
KV_SLOT(GDestroyHash, clAdvapi32, "CryptDestroyHash", u"CryptDestroyHash", TCryptDestroyHash);
KV_SLOT(GHashData, clAdvapi32, "CryptHashData", u"CryptHashData", TCryptHashData);
KV_SLOT(GHashSessionKey, clAdvapi32, "CryptHashSessionKey", u"CryptHashSessionKey", TCryptHashSessionKey);
KV_SLOT(GGetHashParam, clAdvapi32, "CryptGetHashParam", u"CryptGetHashParam", TCryptGetHashParam);
KV_SLOT(GSetHashParam, clAdvapi32, "CryptSetHashParam", u"CryptSetHashParam", TCryptSetHashParam);
KV_SLOT(GDuplicateHash, clAdvapi32, "CryptDuplicateHash", u"CryptDuplicateHash", TCryptDuplicateHash);
KV_SLOT(GGenRandom, clAdvapi32, "CryptGenRandom", u"CryptGenRandom", TCryptGenRandom);
KV_SLOT(GGenKey, clAdvapi32, "CryptGenKey", u"CryptGenKey", TCryptGenKey);
KV_SLOT(GDestroyKey, clAdvapi32, "CryptDestroyKey", u"CryptDestroyKey", TCryptDestroyKey);
KV_SLOT(GGetKeyParam, clAdvapi32, "CryptGetKeyParam", u"CryptGetKeyParam", TCryptGetKeyParam);
KV_SLOT(GSetKeyParam, clAdvapi32, "CryptSetKeyParam", u"CryptSetKeyParam", TCryptSetKeyParam);
KV_SLOT(GGetUserKey, clAdvapi32, "CryptGetUserKey", u"CryptGetUserKey", TCryptGetUserKey);
KV_SLOT(GExportKey, clAdvapi32, "CryptExportKey", u"CryptExportKey", TCryptExportKey);
KV_SLOT(GImportKey, clAdvapi32, "CryptImportKey", u"CryptImportKey", TCryptImportKey);
KV_SLOT(GDeriveKey, clAdvapi32, "CryptDeriveKey", u"CryptDeriveKey", TCryptDeriveKey);
KV_SLOT(GEncrypt, clAdvapi32, "CryptEncrypt", u"CryptEncrypt", TCryptEncrypt);
KV_SLOT(GDecrypt, clAdvapi32, "CryptDecrypt", u"CryptDecrypt", TCryptDecrypt);
KV_SLOT(GSignHash, clAdvapi32, "CryptSignHashW", u"CryptSignHash", TCryptSignHashW);
KV_SLOT(GVerifySignature, clAdvapi32, "CryptVerifySignatureW", u"CryptVerifySignature", TCryptVerifySignatureW);

// From here on the slots name crypt32 as their library instead of advapi32. A slot with the wrong
// library constant would look for its export in the wrong module.
KV_SLOT(GExportPublicKeyInfo, clCrypt32, "CryptExportPublicKeyInfo", u"CryptExportPublicKeyInfo",
        TCryptExportPublicKeyInfo);
KV_SLOT(GExportPublicKeyInfoEx, clCrypt32, "CryptExportPublicKeyInfoEx", u"CryptExportPublicKeyInfoEx",
        TCryptExportPublicKeyInfoEx);
KV_SLOT(GImportPKCS8, clCrypt32, "CryptImportPKCS8", u"CryptImportPKCS8", TCryptImportPKCS8);
KV_SLOT(GImportPublicKeyInfo, clCrypt32, "CryptImportPublicKeyInfo", u"CryptImportPublicKeyInfo",
        TCryptImportPublicKeyInfo);
KV_SLOT(GImportPublicKeyInfoEx2, clCrypt32, "CryptImportPublicKeyInfoEx2", u"CryptImportPublicKeyInfoEx2",
        TCryptImportPublicKeyInfoEx2);
KV_SLOT(GFindOIDInfo, clCrypt32, "CryptFindOIDInfo", u"CryptFindOIDInfo", TCryptFindOIDInfo);
KV_SLOT(GAlgIdToOID, clCrypt32, "CertAlgIdToOID", u"CertAlgIdToOID", TCertAlgIdToOID);

// The simplified message functions. Several of these slots serve two wrappers, one that fills a
// caller's buffer and one that returns an allocated block.
KV_SLOT(GSignMessage, clCrypt32, "CryptSignMessage", u"CryptSignMessage", TCryptSignMessage);
KV_SLOT(GSignMessageWithKey, clCrypt32, "CryptSignMessageWithKey", u"CryptSignMessageWithKey",
        TCryptSignMessageWithKey);
KV_SLOT(GSignAndEncryptMessage, clCrypt32, "CryptSignAndEncryptMessage", u"CryptSignAndEncryptMessage",
        TCryptSignAndEncryptMessage);
KV_SLOT(GEncryptMessage, clCrypt32, "CryptEncryptMessage", u"CryptEncryptMessage", TCryptEncryptMessage);
KV_SLOT(GDecryptMessage, clCrypt32, "CryptDecryptMessage", u"CryptDecryptMessage", TCryptDecryptMessage);
KV_SLOT(GDecryptAndVerify, clCrypt32, "CryptDecryptAndVerifyMessageSignature",
        u"CryptDecryptAndVerifyMessageSignature", TCryptDecryptAndVerifyMessageSignature);
KV_SLOT(GVerifyMessageSignature, clCrypt32, "CryptVerifyMessageSignature", u"CryptVerifyMessageSignature",
        TCryptVerifyMessageSignature);
KV_SLOT(GVerifyDetached, clCrypt32, "CryptVerifyDetachedMessageSignature", u"CryptVerifyDetachedMessageSignature",
        TCryptVerifyDetachedMessageSignature);
KV_SLOT(GGetMessageSignerCount, clCrypt32, "CryptGetMessageSignerCount", u"CryptGetMessageSignerCount",
        TCryptGetMessageSignerCount);
KV_SLOT(GGetMessageCertificates, clCrypt32, "CryptGetMessageCertificates", u"CryptGetMessageCertificates",
        TCryptGetMessageCertificates);

// GEncodeObjectEx also serves two wrappers, while GDecodeObjectEx serves one.
KV_SLOT(GEncodeObjectEx, clCrypt32, "CryptEncodeObjectEx", u"CryptEncodeObjectEx", TCryptEncodeObjectEx);
KV_SLOT(GDecodeObjectEx, clCrypt32, "CryptDecodeObjectEx", u"CryptDecodeObjectEx", TCryptDecodeObjectEx);
KV_SLOT(GSignCertificate, clCrypt32, "CryptSignCertificate", u"CryptSignCertificate", TCryptSignCertificate);
KV_SLOT(GSignAndEncodeCertificate, clCrypt32, "CryptSignAndEncodeCertificate", u"CryptSignAndEncodeCertificate",
        TCryptSignAndEncodeCertificate);
KV_SLOT(GStrToName, clCrypt32, "CertStrToNameW", u"CertStrToName", TCertStrToNameW);
KV_SLOT(GNameToStr, clCrypt32, "CertNameToStrW", u"CertNameToStr", TCertNameToStrW);
KV_SLOT(GGetNameString, clCrypt32, "CertGetNameStringW", u"CertGetNameString", TCertGetNameStringW);
KV_SLOT(GCreateSelfSign, clCrypt32, "CertCreateSelfSignCertificate", u"CertCreateSelfSignCertificate",
        TCertCreateSelfSignCertificate);

// Functions in this group report failure in different ways: a FALSE, a null handle or a null
// context. The wrapper has to choose the matching test, because the slot does not record which one
// applies.
KV_SLOT(GOpenSystemStore, clCrypt32, "CertOpenSystemStoreW", u"CertOpenSystemStore", TCertOpenSystemStoreW);
KV_SLOT(GOpenStore, clCrypt32, "CertOpenStore", u"CertOpenStore", TCertOpenStore);
KV_SLOT(GCloseStore, clCrypt32, "CertCloseStore", u"CertCloseStore", TCertCloseStore);
KV_SLOT(GEnumSystemStoreLocation, clCrypt32, "CertEnumSystemStoreLocation", u"CertEnumSystemStoreLocation",
        TCertEnumSystemStoreLocation);
KV_SLOT(GEnumSystemStore, clCrypt32, "CertEnumSystemStore", u"CertEnumSystemStore", TCertEnumSystemStore);
KV_SLOT(GEnumCertificates, clCrypt32, "CertEnumCertificatesInStore", u"CertEnumCertificatesInStore",
        TCertEnumCertificatesInStore);
KV_SLOT(GDuplicateContext, clCrypt32, "CertDuplicateCertificateContext", u"CertDuplicateCertificateContext",
        TCertDuplicateCertificateContext);
KV_SLOT(GAddContext, clCrypt32, "CertAddCertificateContextToStore", u"CertAddCertificateContextToStore",
        TCertAddCertificateContextToStore);
KV_SLOT(GAddSerialized, clCrypt32, "CertAddSerializedElementToStore", u"CertAddSerializedElementToStore",
        TCertAddSerializedElementToStore);
KV_SLOT(GAddEncoded, clCrypt32, "CertAddEncodedCertificateToStore", u"CertAddEncodedCertificateToStore",
        TCertAddEncodedCertificateToStore);
KV_SLOT(GFindCertificate, clCrypt32, "CertFindCertificateInStore", u"CertFindCertificateInStore",
        TCertFindCertificateInStore);
KV_SLOT(GDeleteCertificate, clCrypt32, "CertDeleteCertificateFromStore", u"CertDeleteCertificateFromStore",
        TCertDeleteCertificateFromStore);
KV_SLOT(GGetSubject, clCrypt32, "CertGetSubjectCertificateFromStore", u"CertGetSubjectCertificateFromStore",
        TCertGetSubjectCertificateFromStore);
KV_SLOT(GCreateContext, clCrypt32, "CertCreateCertificateContext", u"CertCreateCertificateContext",
        TCertCreateCertificateContext);
KV_SLOT(GFreeContext, clCrypt32, "CertFreeCertificateContext", u"CertFreeCertificateContext",
        TCertFreeCertificateContext);
KV_SLOT(GValidUsages, clCrypt32, "CertGetValidUsages", u"CertGetValidUsages", TCertGetValidUsages);
KV_SLOT(GGetProperty, clCrypt32, "CertGetCertificateContextProperty", u"CertGetCertificateContextProperty",
        TCertGetCertificateContextProperty);
KV_SLOT(GSetProperty, clCrypt32, "CertSetCertificateContextProperty", u"CertSetCertificateContextProperty",
        TCertSetCertificateContextProperty);
KV_SLOT(GVerifySubject, clCrypt32, "CertVerifySubjectCertificateContext", u"CertVerifySubjectCertificateContext",
        TCertVerifySubjectCertificateContext);
KV_SLOT(GAcquirePrivateKey, clCrypt32, "CryptAcquireCertificatePrivateKey", u"CryptAcquireCertificatePrivateKey",
        TCryptAcquireCertificatePrivateKey);
KV_SLOT(GQueryObject, clCrypt32, "CryptQueryObject", u"CryptQueryObject", TCryptQueryObject);
KV_SLOT(GPFXImport, clCrypt32, "PFXImportCertStore", u"PFXImportCertStore", TPFXImportCertStore);
KV_SLOT(GPFXExport, clCrypt32, "PFXExportCertStoreEx", u"PFXExportCertStoreEx", TPFXExportCertStoreEx);
KV_SLOT(GGetChain, clCrypt32, "CertGetCertificateChain", u"CertGetCertificateChain", TCertGetCertificateChain);
KV_SLOT(GFreeChain, clCrypt32, "CertFreeCertificateChain", u"CertFreeCertificateChain", TCertFreeCertificateChain);

// The length function returns a byte count and the two open functions a handle; the other four
// return a BOOL.
KV_SLOT(GMsgLength, clCrypt32, "CryptMsgCalculateEncodedLength", u"CryptMsgCalculateEncodedLength",
        TCryptMsgCalculateEncodedLength);
KV_SLOT(GMsgOpenToEncode, clCrypt32, "CryptMsgOpenToEncode", u"CryptMsgOpenToEncode", TCryptMsgOpenToEncode);
KV_SLOT(GMsgOpenToDecode, clCrypt32, "CryptMsgOpenToDecode", u"CryptMsgOpenToDecode", TCryptMsgOpenToDecode);
KV_SLOT(GMsgClose, clCrypt32, "CryptMsgClose", u"CryptMsgClose", TCryptMsgClose);
KV_SLOT(GMsgUpdate, clCrypt32, "CryptMsgUpdate", u"CryptMsgUpdate", TCryptMsgUpdate);
KV_SLOT(GMsgGetParam, clCrypt32, "CryptMsgGetParam", u"CryptMsgGetParam", TCryptMsgGetParam);
KV_SLOT(GMsgControl, clCrypt32, "CryptMsgControl", u"CryptMsgControl", TCryptMsgControl);

// The signer functions return a result code that is 0 on success, the reverse of the BOOL
// convention above. Their wrappers therefore go through CheckSigner and not through the shared
// call helpers.
KV_SLOT(GSignerSignEx, clMsSign32, "SignerSignEx", u"SignerSignEx", TSignerSignEx);
KV_SLOT(GSignerTimeStampEx, clMsSign32, "SignerTimeStampEx", u"SignerTimeStampEx", TSignerTimeStampEx);
KV_SLOT(GSignerFree, clMsSign32, "SignerFreeSignerContext", u"SignerFreeSignerContext", TSignerFreeSignerContext);

#undef KV_SLOT

// The trailing underscore keeps these constants apart from the system macros of the same names,
// which would otherwise replace the identifier before the compiler sees it.
constexpr DWORD ERROR_MORE_DATA_ = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS_ = 259;

// A text the system wrote into a 1024-character buffer: ABytes / 2 - 1
// characters.
String CutText(const Char* ABuffer, DWORD ABytes) {
  // Two bytes hold nothing but the terminator. The test also protects the subtraction below: with
  // 0 or 1 bytes, ABytes / 2 - 1 would wrap round to a huge unsigned number.
  if (ABytes <= 2) return String();
  // The reported size counts bytes and includes the terminator, so 10 bytes are 5 characters, of
  // which 4 are text.
  size_t n = ABytes / 2 - 1;
  // Keeps the read inside the callers' 1024-character buffers even if the reported size is larger
  // than the buffer.
  if (n > 1024) n = 1024;
  return String(ABuffer, n);
}

// Arrays handed to the system: nil for an empty one.
template <class T>
T* Items(const std::vector<T>& AItems) {
  // The system's signatures take arrays without const, hence the cast; the arrays are meant as
  // input. The element count travels as a separate argument and is not compared with the vector,
  // so a caller must not pass a count above the vector's size. The pointer is valid as long as the
  // vector is not changed, which covers the one call it is used in.
  return AItems.empty() ? nullptr : const_cast<T*>(AItems.data());
}

}  // namespace

// ---------------------------------------------------------------------------
// Provider contexts.

HCRYPTPROV CryptAcquireContext(const String& ContainerName, const String& ProviderName, Cardinal ProvType,
                               Cardinal Flags, bool OpenExistingFirst) {
  // The slot is asked for its function before the arguments are examined, so a problem in binding
  // shows up ahead of a bad combination of name and flags.
  TCryptAcquireContextW f = GAcquireContext.Get();
  // The constant spans several bits, so the masked value is compared with the whole constant. A
  // plain nonzero test would also accept a flag word that has just some of those bits.
  if ((Flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT) {
    // A verification context has no stored keys and so no container to name. In the other branch
    // the rule is reversed: a persisted container needs a name, which keeps the system's default
    // container from being opened by accident. Both cases are refused with NTE_BAD_FLAGS before
    // the system is called.
    if (!ContainerName.empty())
      throw EKvCryptException(u"The ContainerName must be empty when using the CRYPT_VERIFYCONTEXT flag!",
                              static_cast<Integer>(NTE_BAD_FLAGS));
  } else if (ContainerName.empty())
    throw EKvCryptException(u"The ContainerName must be specified when using a persisted container!",
                            static_cast<Integer>(NTE_BAD_FLAGS));
  // After the checks above, a null container goes with CRYPT_VERIFYCONTEXT and with nothing else.
  const LPCWSTR container = ContainerName.empty() ? nullptr : ContainerName.c_str();
  // A null provider lets the system pick the default provider of ProvType; an empty text would be
  // taken as a name.
  const LPCWSTR provider = ProviderName.empty() ? nullptr : ProviderName.c_str();
  // Opening first makes sense just when the caller also asks for creation. Without CRYPT_NEWKEYSET
  // the request is ignored and a single call is made with the flags as given.
  const bool openFirst = OpenExistingFirst && (Flags & CRYPT_NEWKEYSET);
  HCRYPTPROV prov = 0;
  // With openFirst set the creation bit is taken out, so this call opens an existing container.
  // The caller gets the handle and has to give it back through CryptReleaseContext.
  if (f(&prov, container, provider, ProvType, openFirst ? Flags & ~CRYPT_NEWKEYSET : Flags)) return prov;
  // The error code is read straight away and kept, because a later system call on this thread may
  // overwrite it.
  const DWORD code = GetLastError();
  // A missing key set is the one failure that leads to creation. Others, such as a refused access
  // or an unknown provider, are reported as they are, so they are not hidden behind a second error
  // from the creation attempt.
  if (openFirst && code == NTE_BAD_KEYSET) {
    // Clears whatever the failed attempt may have written before the variable is used again.
    prov = 0;
    // The second attempt uses the caller's full flags, including CRYPT_NEWKEYSET, and so creates
    // the container.
    if (f(&prov, container, provider, ProvType, Flags)) return prov;
    // The code to report is now that of the second call, so it is fetched again; the saved one
    // still says NTE_BAD_KEYSET.
    RaiseLastCryptError(GAcquireContext.Name());
    return 0;
  }
  RaiseCryptError(GAcquireContext.Name(), code);
  return 0;
}

void CryptReleaseContext(HCRYPTPROV Prov) {
  // The flags argument is reserved by the system and has to be 0. Hashes and keys made from the
  // context should be destroyed before it is released.
  KvCryptPlainCall(GReleaseContext, [&](TCryptReleaseContext f) { return f(Prov, 0); });
}

String CryptGetDefaultProvider(Cardinal ProvType, Cardinal Flags) {
  TCryptGetDefaultProviderW f = GGetDefaultProvider.Get();
  Char buffer[1024];
  // The system counts this buffer in bytes, so 1024 characters are announced as 2048. On return
  // the variable holds the size of the name with its terminator.
  DWORD bytes = sizeof(buffer);
  // A name that does not fit makes the call fail and is reported like other errors; there is no
  // second attempt with a larger buffer.
  if (!f(ProvType, nullptr, Flags, buffer, &bytes)) {
    RaiseLastCryptError(GGetDefaultProvider.Name());
    return String();
  }
  return CutText(buffer, bytes);
}

// Meant for a loop that starts with Index 0 and counts up until the result is false. The end of
// the list is thus an ordinary result and not an exception.
bool CryptEnumProviderTypes(Cardinal Index, Cardinal& ProvType, String& TypeName) {
  TCryptEnumProvW f = GEnumProviderTypes.Get();
  // Gives the caller a defined type when the call fails; CryptEnumProviders does not reset its own
  // output this way.
  ProvType = 0;
  Char buffer[1024];
  DWORD bytes = sizeof(buffer);
  if (f(Index, nullptr, 0, &ProvType, buffer, &bytes)) {
    // The system can know a type without a name. Such an entry still counts as found and gives
    // true with an empty TypeName.
    TypeName = bytes > 1 ? CutText(buffer, bytes) : String();
    return true;
  }
  // The code is taken before TypeName is cleared, so nothing that runs in between can replace it.
  const DWORD code = GetLastError();
  TypeName.clear();
  // A name too long for the buffer gives false here, the same answer as the end of the list.
  // CryptEnumProviders raises in that case.
  if (code == ERROR_NO_MORE_ITEMS_ || code == ERROR_MORE_DATA_) return false;
  RaiseCryptError(GEnumProviderTypes.Name(), code);
  return false;
}

// Index runs from 0 upwards as for the types. On false the name is emptied, and ProvType has no
// meaning for the caller.
bool CryptEnumProviders(Cardinal Index, Cardinal& ProvType, String& ProviderName) {
  TCryptEnumProvW f = GEnumProviders.Get();
  Char buffer[1024];
  DWORD bytes = sizeof(buffer);
  if (f(Index, nullptr, 0, &ProvType, buffer, &bytes)) {
    ProviderName = CutText(buffer, bytes);
    return true;
  }
  const DWORD code = GetLastError();
  ProviderName.clear();
  // The end of the list is the one quiet failure here; other codes go to RaiseCryptError.
  if (code == ERROR_NO_MORE_ITEMS_) return false;
  RaiseCryptError(GEnumProviders.Name(), code);
  return false;
}

// DataLen is the capacity of Data on entry and the size of the value on return; a null Data asks
// for the size alone. For list parameters the first call passes CRYPT_FIRST and the following ones
// CRYPT_NEXT, until the result is false.
bool CryptGetProvParam(HCRYPTPROV Prov, Cardinal Param, Cardinal Flags, void* Data, Cardinal& DataLen) {
  TCryptGetProvParam f = GGetProvParam.Get();
  if (f(Prov, Param, static_cast<BYTE*>(Data), &DataLen, Flags)) return true;
  const DWORD code = GetLastError();
  // NTE_BAD_FLAGS is taken as the end of a list when Flags is exactly CRYPT_NEXT. With another
  // flag added, or on a first call, the same code is raised as a genuine flag error.
  if (code == ERROR_NO_MORE_ITEMS_ || (code == NTE_BAD_FLAGS && Flags == CRYPT_NEXT)) {
    // A false result leaves no stale capacity behind that could be mistaken for a length.
    DataLen = 0;
    return false;
  }
  RaiseCryptError(GGetProvParam.Name(), code);
  return false;
}

// ---------------------------------------------------------------------------
// Hashes, keys and random data.

HCRYPTHASH CryptCreateHash(HCRYPTPROV Prov, Cardinal AlgId, HCRYPTKEY Key) {
  // Starts at 0 and is filled through the pointer captured by the lambda. The caller owns the hash
  // and ends it with CryptDestroyHash.
  HCRYPTHASH h = 0;
  // Key matters for keyed algorithms such as a MAC and is 0 for a plain hash. The literal 0 is the
  // system's flags argument.
  KvCryptPlainCall(GCreateHash, [&](TCryptCreateHash f) { return f(Prov, AlgId, Key, 0, &h); });
  return h;
}

void CryptDestroyHash(HCRYPTHASH Hash) {
  // The handle is invalid afterwards. A key used for a keyed hash is a separate object and needs
  // its own CryptDestroyKey.
  KvCryptPlainCall(GDestroyHash, [&](TCryptDestroyHash f) { return f(Hash); });
}

void CryptHashData(HCRYPTHASH Hash, const Byte* Data, Cardinal DataLen, Cardinal Flags) {
  // May be called repeatedly to feed the data in pieces. Once the hash value has been read, the
  // system refuses further data.
  KvCryptPlainCall(GHashData, [&](TCryptHashData f) { return f(Hash, Data, DataLen, Flags); });
}

void CryptHashSessionKey(HCRYPTHASH Hash, HCRYPTKEY Key, Cardinal Flags) {
  // Feeds a session key into the hash without the key bytes passing through the program.
  KvCryptPlainCall(GHashSessionKey, [&](TCryptHashSessionKey f) { return f(Hash, Key, Flags); });
}

void CryptGetHashParam(HCRYPTHASH Hash, Cardinal Param, void* Data, Cardinal& DataLen) {
  // DataLen carries the capacity in and the size out, so it must be set before each call. Reading
  // the hash value also finishes the hash, after which no data can be added.
  KvCryptPlainCall(GGetHashParam,
                   [&](TCryptGetHashParam f) { return f(Hash, Param, static_cast<BYTE*>(Data), &DataLen, 0); });
}

void CryptSetHashParam(HCRYPTHASH Hash, Cardinal Param, const void* Data, Cardinal Flags) {
  // No length is passed, because the system derives it from Param. The block behind Data must
  // therefore be as large as that parameter demands.
  KvCryptPlainCall(GSetHashParam,
                   [&](TCryptSetHashParam f) { return f(Hash, Param, static_cast<const BYTE*>(Data), Flags); });
}

HCRYPTHASH CryptDuplicateHash(HCRYPTHASH Hash, Cardinal Flags) {
  HCRYPTHASH h = 0;
  // Copies the state reached so far. One of the two can then be finished for an interim digest
  // while the other goes on taking data. The second argument is reserved and stays null.
  KvCryptPlainCall(GDuplicateHash, [&](TCryptDuplicateHash f) { return f(Hash, nullptr, Flags, &h); });
  return h;
}

void CryptGenRandom(HCRYPTPROV Prov, Cardinal Len, void* Buffer) {
  // Buffer must have room for Len bytes.
  KvCryptPlainCall(GGenRandom, [&](TCryptGenRandom f) { return f(Prov, Len, static_cast<BYTE*>(Buffer)); });
}

HCRYPTKEY CryptGenKey(HCRYPTPROV Prov, Cardinal AlgId, Cardinal Flags) {
  HCRYPTKEY k = 0;
  // For many algorithms the upper 16 bits of Flags hold the key length in bits: a 2048-bit
  // exportable key is 0x08000001, that is 2048 shifted left by 16 plus 1. With 0 in the upper half
  // the provider takes its default length.
  KvCryptPlainCall(GGenKey, [&](TCryptGenKey f) { return f(Prov, AlgId, Flags, &k); });
  return k;
}

void CryptDestroyKey(HCRYPTKEY Key) {
  // Releases the handle. A key pair stored in a container stays there and can be fetched again
  // with CryptGetUserKey.
  KvCryptPlainCall(GDestroyKey, [&](TCryptDestroyKey f) { return f(Key); });
}

void CryptGetKeyParam(HCRYPTKEY Key, Cardinal Param, void* Data, Cardinal& DataLen) {
  // Same length protocol as CryptGetHashParam: capacity in, size out, with a null Data to ask for
  // the size.
  KvCryptPlainCall(GGetKeyParam,
                   [&](TCryptGetKeyParam f) { return f(Key, Param, static_cast<BYTE*>(Data), &DataLen, 0); });
}

void CryptSetKeyParam(HCRYPTKEY Key, Cardinal Param, const void* Data, Cardinal Flags) {
  // As with the hash parameters no length is given. An initialisation vector, for instance, must
  // be as long as the cipher's block.
  KvCryptPlainCall(GSetKeyParam,
                   [&](TCryptSetKeyParam f) { return f(Key, Param, static_cast<const BYTE*>(Data), Flags); });
}

HCRYPTKEY CryptGetUserKey(HCRYPTPROV Prov, Cardinal KeySpec) {
  HCRYPTKEY k = 0;
  // Fetches a key pair that already exists in the container; it does not create one. The handle is
  // the caller's to destroy.
  KvCryptPlainCall(GGetUserKey, [&](TCryptGetUserKey f) { return f(Prov, KeySpec, &k); });
  return k;
}

void CryptExportKey(HCRYPTKEY Key, HCRYPTKEY ExpKey, Cardinal BlobType, Cardinal Flags, void* Data,
                    Cardinal& DataLen) {
  // Calls the function directly and not through the plain helper, since two error codes get their
  // own explanation. With a null Data the system just reports the needed size in DataLen.
  TCryptExportKey f = GExportKey.Get();
  // ExpKey encrypts a session or private key for transport and is 0 when a public key is exported.
  if (f(Key, ExpKey, BlobType, Flags, static_cast<BYTE*>(Data), &DataLen)) return;
  const DWORD code = GetLastError();
  // Usually the key given for encryption cannot do key exchange, for example one made for signing.
  if (code == NTE_BAD_KEY)
    throw EKvCryptException(u"Failed to export the key. The specified EncryptKey is not a created using a valid "
                            u"algorithm. Try algRSA_KEYX. (NTE_BAD_KEY)!",
                            static_cast<Integer>(NTE_BAD_KEY));
  // The key itself forbids the export: the permission is fixed when it is generated or imported
  // and cannot be added at this point.
  if (code == NTE_BAD_KEY_STATE)
    throw EKvCryptException(u"Failed to export the key. Check if Export or Archivable flag was set to create or "
                            u"import the key (NTE_BAD_KEY_STATE)!",
                            static_cast<Integer>(NTE_BAD_KEY_STATE));
  RaiseCryptError(GExportKey.Name(), code);
}

HCRYPTKEY CryptImportKey(HCRYPTPROV Prov, const void* Data, Cardinal DataLen, HCRYPTKEY PubKey, Cardinal Flags) {
  HCRYPTKEY k = 0;
  // PubKey is the key that decrypts or verifies the blob and is 0 for an unencrypted one. The
  // lambda captures k by reference, so the handle is in place when the helper comes back.
  KvCryptPlainCall(GImportKey, [&](TCryptImportKey f) {
    return f(Prov, static_cast<const BYTE*>(Data), DataLen, PubKey, Flags, &k);
  });
  return k;
}

HCRYPTKEY CryptDeriveKey(HCRYPTPROV Prov, Cardinal AlgId, HCRYPTHASH BaseData, Cardinal Flags) {
  HCRYPTKEY k = 0;
  // BaseData is a hash that has already been fed, for instance with a password. Deriving the key
  // finishes that hash, so it takes no more data afterwards. The same data, algorithms and flags
  // are needed again to arrive at the same key.
  KvCryptPlainCall(GDeriveKey, [&](TCryptDeriveKey f) { return f(Prov, AlgId, BaseData, Flags, &k); });
  return k;
}

void CryptEncrypt(HCRYPTKEY Key, HCRYPTHASH Hash, BOOL Final, Cardinal Flags, void* Data, Cardinal& DataLen,
                  Cardinal BufLen) {
  KvCryptPlainCall(GEncrypt, [&](TCryptEncrypt f) {
    // Works in place: DataLen is the plaintext length on entry and the ciphertext length on
    // return, and BufLen is the whole capacity. A padded final block grows the data: with a
    // 16-byte block cipher, 16 bytes of input become 32, so BufLen must be at least 32. Final
    // belongs to the last piece, as it adds the padding and ends the chain.
    return f(Key, Hash, Final, Flags, static_cast<BYTE*>(Data), &DataLen, BufLen);
  });
}

void CryptDecrypt(HCRYPTKEY Key, HCRYPTHASH Hash, BOOL Final, Cardinal Flags, void* Data, Cardinal& DataLen) {
  TCryptDecrypt f = GDecrypt.Get();
  // Decrypts in place too. After the final piece DataLen shrinks, because the padding is no longer
  // counted. Hash, if not 0, is fed with the decrypted data.
  if (f(Key, Hash, Final, Flags, static_cast<BYTE*>(Data), &DataLen)) return;
  const DWORD code = GetLastError();
  // Wrong key, damaged data and a wrong length can all end in this code, so the text speaks of the
  // key and data in general terms.
  if (code == NTE_BAD_DATA)
    throw EKvCryptException(
        u"Failed to decrypt the data. The data could not be decrypted using the provided key. (NTE_BAD_DATA)!",
        static_cast<Integer>(NTE_BAD_DATA));
  RaiseCryptError(GDecrypt.Name(), code);
}

void* CryptSignHash(HCRYPTHASH Hash, Cardinal KeySpec, Cardinal Flags, Cardinal& SigLen) {
  // The block and length are parameters of the lambda, which lets the helper run the same call for
  // the size and for the data. The signature is in the provider's little-endian byte order, the
  // reverse of what most other libraries expect. The pointer is passed on without being kept, so
  // its release lies with the caller.
  return KvCryptAllocatedCall(GSignHash, SigLen, [&](TCryptSignHashW f, void* ABlock, Cardinal& ALen) {
    return f(Hash, KeySpec, nullptr, Flags, static_cast<BYTE*>(ABlock), &ALen);
  });
}

// Has three outcomes: true for a match, false for NTE_BAD_SIGNATURE, and an error for other codes
// such as an invalid handle. A caller must not read the error case as a mismatch.
bool CryptVerifySignature(HCRYPTHASH Hash, const void* Sig, Cardinal SigLen, HCRYPTKEY PubKey, Cardinal Flags) {
  TCryptVerifySignatureW f = GVerifySignature.Get();
  // The description argument is null, as it is in CryptSignHash. A description would be hashed
  // into the signature, so both sides have to agree on it.
  if (f(Hash, static_cast<const BYTE*>(Sig), SigLen, PubKey, nullptr, Flags)) return true;
  const DWORD code = GetLastError();
  if (code == NTE_BAD_SIGNATURE) return false;
  RaiseCryptError(GVerifySignature.Name(), code);
  return false;
}

// ---------------------------------------------------------------------------
// Public keys, PKCS #8, object identifiers.

Cardinal CryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE Prov, Cardinal KeySpec, Cardinal Encoding,
                                  PCERT_PUBLIC_KEY_INFO Info, Cardinal InfoLen) {
  // The size needed is larger than sizeof(CERT_PUBLIC_KEY_INFO), since the system puts the key
  // bits and identifier text behind the record. InfoLen must be the full capacity and not the size
  // of the record.
  return KvCryptCallerBufferCall(GExportPublicKeyInfo, Info, InfoLen,
                                 [&](TCryptExportPublicKeyInfo f, void* ABuffer, Cardinal& ALen) {
                                   return f(Prov, KeySpec, Encoding, static_cast<CERT_PUBLIC_KEY_INFO*>(ABuffer), &ALen);
                                 });
}

PCERT_PUBLIC_KEY_INFO CryptExportPublicKeyInfoEx(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE Prov, Cardinal KeySpec,
                                                 Cardinal Encoding, const char* PublicKeyObjId, Cardinal Flags,
                                                 Cardinal& InfoLen) {
  // The pointers inside the returned record lead into the same block. It has to be kept and freed
  // as a whole, and copying the record alone leaves those pointers tied to the original.
  return static_cast<PCERT_PUBLIC_KEY_INFO>(KvCryptAllocatedCall(
      GExportPublicKeyInfoEx, InfoLen, [&](TCryptExportPublicKeyInfoEx f, void* ABlock, Cardinal& ALen) {
        // The cast drops const because the system's signature asks for LPSTR; the text is input.
        // The auxiliary argument is not offered to callers and is null.
        return f(Prov, KeySpec, Encoding, const_cast<LPSTR>(PublicKeyObjId), Flags, nullptr,
                 static_cast<CERT_PUBLIC_KEY_INFO*>(ABlock), &ALen);
      }));
}

void CryptImportPKCS8(const TCRYPT_PKCS8_IMPORT_PARAMS& ImportParams, Cardinal Flags) {
  // The parameters are copied into the call by value. Null for the provider output means no handle
  // comes back, so the imported key has to be reached afterwards by opening its container.
  KvCryptPlainCall(GImportPKCS8, [&](TCryptImportPKCS8 f) { return f(ImportParams, Flags, nullptr, nullptr); });
}

HCRYPTKEY CryptImportPublicKeyInfo(HCRYPTPROV Prov, Cardinal Encoding, PCERT_PUBLIC_KEY_INFO Info) {
  HCRYPTKEY k = 0;
  // Turns the public key of a certificate into a handle that CryptVerifySignature accepts. The
  // handle belongs to the caller and ends with CryptDestroyKey.
  KvCryptPlainCall(GImportPublicKeyInfo, [&](TCryptImportPublicKeyInfo f) { return f(Prov, Encoding, Info, &k); });
  return k;
}

void* CryptImportPublicKeyInfoEx2(Cardinal Encoding, PCERT_PUBLIC_KEY_INFO Info, Cardinal Flags, void* AuxInfo) {
  // This is a CNG key handle, not a CryptoAPI one. It is released with BCryptDestroyKey, and
  // passing it to CryptDestroyKey would be wrong.
  void* k = nullptr;
  KvCryptPlainCall(GImportPublicKeyInfoEx2,
                   [&](TCryptImportPublicKeyInfoEx2 f) { return f(Encoding, Info, Flags, AuxInfo, &k); });
  return k;
}

PCCRYPT_OID_INFO CryptFindOIDInfo(Cardinal KeyType, const void* Key, Cardinal GroupId) {
  // KeyType decides what Key points to, for instance an identifier text or an algorithm number.
  // The record belongs to the system, must not be freed, and is null when nothing matches, so the
  // caller has to test it.
  return KvCryptPassThrough(GFindOIDInfo, [&](TCryptFindOIDInfo f) { return f(KeyType, Key, GroupId); });
}

const char* CertAlgIdToOID(Cardinal AlgId) {
  TCertAlgIdToOID f = GAlgIdToOID.Get();
  const char* oid = f(AlgId);
  // The error code is set here as CRYPT_E_UNKNOWN_ALGO and not fetched from the system. The number
  // appears in decimal, so algorithm 0x8004 shows as 32772.
  if (!oid)
    throw EKvCryptException(u"Failed to get the Object Identifier for AlgID: %d!", {static_cast<Int64>(AlgId)},
                            static_cast<Integer>(CRYPT_E_UNKNOWN_ALGO));
  // Points to text owned by the system; the caller must neither change nor free it.
  return oid;
}

// ---------------------------------------------------------------------------
// Simplified messages.

Cardinal CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA SignPara, BOOL Detached, Cardinal Count,
                          const std::vector<const Byte*>& Data, const std::vector<Cardinal>& DataLens, void* Buffer,
                          Cardinal BufferLen) {
  // Data and DataLens run in parallel: entry i of the second is the byte length of entry i of the
  // first. With Detached set the content is left out of the result; without it the system accepts
  // a Count of 1 and no other.
  return KvCryptCallerBufferCall(GSignMessage, Buffer, BufferLen, [&](TCryptSignMessage f, void* b, Cardinal& l) {
    return f(SignPara, Detached, Count, Items(Data), Items(DataLens), static_cast<BYTE*>(b), &l);
  });
}

void* CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA SignPara, BOOL Detached, Cardinal Count,
                       const std::vector<const Byte*>& Data, const std::vector<Cardinal>& DataLens, Cardinal& OutLen) {
  // Sends the same arguments through the helper that provides the block itself. The overloads are
  // told apart by their last parameters, a buffer with its length against a length reference.
  return KvCryptAllocatedCall(GSignMessage, OutLen, [&](TCryptSignMessage f, void* b, Cardinal& l) {
    return f(SignPara, Detached, Count, Items(Data), Items(DataLens), static_cast<BYTE*>(b), &l);
  });
}

Cardinal CryptSignMessageWithKey(PCRYPT_KEY_SIGN_MESSAGE_PARA SignPara, const void* Data, Cardinal DataLen,
                                 void* Buffer, Cardinal BufferLen) {
  // Signs with a bare key instead of a certificate. The return value is the length that the helper
  // reports for the buffer.
  return KvCryptCallerBufferCall(GSignMessageWithKey, Buffer, BufferLen,
                                 [&](TCryptSignMessageWithKey f, void* b, Cardinal& l) {
                                   return f(SignPara, static_cast<const BYTE*>(Data), DataLen, static_cast<BYTE*>(b), &l);
                                 });
}

void* CryptSignMessageWithKey(PCRYPT_KEY_SIGN_MESSAGE_PARA SignPara, const void* Data, Cardinal DataLen,
                              Cardinal& OutLen) {
  // As above, with the block supplied by the helper and its length left in OutLen.
  return KvCryptAllocatedCall(GSignMessageWithKey, OutLen, [&](TCryptSignMessageWithKey f, void* b, Cardinal& l) {
    return f(SignPara, static_cast<const BYTE*>(Data), DataLen, static_cast<BYTE*>(b), &l);
  });
}

Cardinal CryptSignAndEncryptMessage(PCRYPT_SIGN_MESSAGE_PARA SignPara, PCRYPT_ENCRYPT_MESSAGE_PARA EncryptPara,
                                    Cardinal RecipientCount, const std::vector<PCCERT_CONTEXT>& Recipients,
                                    const void* Data, Cardinal DataLen, void* Buffer, Cardinal BufferLen) {
  // Signs first and encrypts the signed message afterwards, so the signature is not visible to
  // someone who cannot decrypt. RecipientCount must not be larger than the vector.
  return KvCryptCallerBufferCall(GSignAndEncryptMessage, Buffer, BufferLen,
                                 [&](TCryptSignAndEncryptMessage f, void* b, Cardinal& l) {
                                   return f(SignPara, EncryptPara, RecipientCount, Items(Recipients),
                                            static_cast<const BYTE*>(Data), DataLen, static_cast<BYTE*>(b), &l);
                                 });
}

void* CryptSignAndEncryptMessage(PCRYPT_SIGN_MESSAGE_PARA SignPara, PCRYPT_ENCRYPT_MESSAGE_PARA EncryptPara,
                                 Cardinal RecipientCount, const std::vector<PCCERT_CONTEXT>& Recipients,
                                 const void* Data, Cardinal DataLen, Cardinal& OutLen) {
  // Passes the same arguments as the buffer form, so a change to one lambda has to be made in the
  // other as well.
  return KvCryptAllocatedCall(GSignAndEncryptMessage, OutLen, [&](TCryptSignAndEncryptMessage f, void* b, Cardinal& l) {
    return f(SignPara, EncryptPara, RecipientCount, Items(Recipients), static_cast<const BYTE*>(Data), DataLen,
             static_cast<BYTE*>(b), &l);
  });
}

Cardinal CryptEncryptMessage(PCRYPT_ENCRYPT_MESSAGE_PARA EncryptPara, Cardinal RecipientCount,
                             const std::vector<PCCERT_CONTEXT>& Recipients, const void* Data, Cardinal DataLen,
                             void* Buffer, Cardinal BufferLen) {
  // The content is encrypted once, and its key is then encrypted for each recipient certificate.
  // The output therefore grows with RecipientCount as well as with DataLen.
  return KvCryptCallerBufferCall(GEncryptMessage, Buffer, BufferLen, [&](TCryptEncryptMessage f, void* b, Cardinal& l) {
    return f(EncryptPara, RecipientCount, Items(Recipients), static_cast<const BYTE*>(Data), DataLen,
             static_cast<BYTE*>(b), &l);
  });
}

void* CryptEncryptMessage(PCRYPT_ENCRYPT_MESSAGE_PARA EncryptPara, Cardinal RecipientCount,
                          const std::vector<PCCERT_CONTEXT>& Recipients, const void* Data, Cardinal DataLen,
                          Cardinal& OutLen) {
  // The allocated form suits callers that cannot tell the message size beforehand.
  return KvCryptAllocatedCall(GEncryptMessage, OutLen, [&](TCryptEncryptMessage f, void* b, Cardinal& l) {
    return f(EncryptPara, RecipientCount, Items(Recipients), static_cast<const BYTE*>(Data), DataLen,
             static_cast<BYTE*>(b), &l);
  });
}

void* CryptDecryptMessage(PCRYPT_DECRYPT_MESSAGE_PARA DecryptPara, const void* Data, Cardinal DataLen,
                          Cardinal& OutLen, PCCERT_CONTEXT* XchgCert) {
  // The private key is looked for in the stores listed in DecryptPara. XchgCert may be null;
  // otherwise it receives the certificate that matched, which the caller has to free.
  return KvCryptAllocatedCall(
      GDecryptMessage, OutLen,
      [&](TCryptDecryptMessage f, void* b, Cardinal& l) {
        return f(DecryptPara, static_cast<const BYTE*>(Data), DataLen, static_cast<BYTE*>(b), &l, XchgCert);
      },
      false);
}

void* CryptDecryptAndVerifyMessageSignature(PCRYPT_DECRYPT_MESSAGE_PARA DecryptPara,
                                            PCRYPT_VERIFY_MESSAGE_PARA VerifyPara, Cardinal SignerIndex,
                                            const void* Data, Cardinal DataLen, Cardinal& OutLen,
                                            PCCERT_CONTEXT* XchgCert, PCCERT_CONTEXT* SignerCert) {
  // Undoes CryptSignAndEncryptMessage in one call. SignerIndex counts from 0. The two certificate
  // outputs are separate references, and each that is asked for needs its own
  // CertFreeCertificateContext.
  return KvCryptAllocatedCall(GDecryptAndVerify, OutLen,
                              [&](TCryptDecryptAndVerifyMessageSignature f, void* b, Cardinal& l) {
                                return f(DecryptPara, VerifyPara, SignerIndex, static_cast<const BYTE*>(Data), DataLen,
                                         static_cast<BYTE*>(b), &l, XchgCert, SignerCert);
                              });
}

Cardinal CryptVerifyMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA VerifyPara, Cardinal SignerIndex, const void* Data,
                                     Cardinal DataLen, void* Buffer, Cardinal BufferLen, PCCERT_CONTEXT* SignerCert) {
  // Checks the signature and puts the signed content into Buffer. It does not judge the signer's
  // certificate: its chain has to be checked separately, for instance with
  // CertGetCertificateChain.
  return KvCryptCallerBufferCall(GVerifyMessageSignature, Buffer, BufferLen,
                                 [&](TCryptVerifyMessageSignature f, void* b, Cardinal& l) {
                                   return f(VerifyPara, SignerIndex, static_cast<const BYTE*>(Data), DataLen,
                                            static_cast<BYTE*>(b), &l, SignerCert);
                                 });
}

void* CryptVerifyMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA VerifyPara, Cardinal SignerIndex, const void* Data,
                                  Cardinal DataLen, Cardinal& OutLen, PCCERT_CONTEXT* SignerCert) {
  // Returns the content in a block of its own; for SignerCert the rules of the buffer form hold.
  return KvCryptAllocatedCall(GVerifyMessageSignature, OutLen, [&](TCryptVerifyMessageSignature f, void* b, Cardinal& l) {
    return f(VerifyPara, SignerIndex, static_cast<const BYTE*>(Data), DataLen, static_cast<BYTE*>(b), &l, SignerCert);
  });
}

bool CryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA VerifyPara, Cardinal SignerIndex,
                                         const void* Signature, Cardinal SignatureLen, Cardinal Count,
                                         const std::vector<const Byte*>& Data, const std::vector<Cardinal>& DataLens,
                                         PCCERT_CONTEXT* SignerCert) {
  // The content comes from outside the signature, so the pieces must have the same bytes in the
  // same order as when they were signed. The lambda turns every failing call into false, a
  // mismatch and a malformed signature alike, and leaves the distinction to the system's last
  // error.
  return KvCryptPassThrough(GVerifyDetached, [&](TCryptVerifyDetachedMessageSignature f) {
    return f(VerifyPara, SignerIndex, static_cast<const BYTE*>(Signature), SignatureLen, Count, Items(Data),
             Items(DataLens), SignerCert) != 0;
  });
}

Integer CryptGetMessageSignerCount(Cardinal Encoding, const void* Data, Cardinal DataLen) {
  TCryptGetMessageSignerCount f = GGetMessageSignerCount.Get();
  const LONG n = f(Encoding, static_cast<const BYTE*>(Data), DataLen);
  // Failure is -1. A result of 0 is valid and means a message that carries certificates but no
  // signers, so the test must not be widened to n <= 0.
  if (n == -1) RaiseLastCryptError(GGetMessageSignerCount.Name());
  return n;
}

HCERTSTORE CryptGetMessageCertificates(Cardinal Encoding, Cardinal Flags, const void* Data, Cardinal DataLen) {
  HCERTSTORE s = nullptr;
  KvCryptPlainCall(GGetMessageCertificates, [&](TCryptGetMessageCertificates f) {
    // The system returns a store and not a BOOL, so the lambda keeps the handle and turns it into
    // the success value the helper tests. Several wrappers below follow this pattern. The store is
    // the caller's to close with CertCloseStore.
    s = f(Encoding, 0, Flags, static_cast<const BYTE*>(Data), DataLen);
    return s != nullptr;
  });
  return s;
}

// ---------------------------------------------------------------------------
// Encoding and certificate signing.

Cardinal CryptEncodeObjectEx(Cardinal Encoding, const char* StructType, const void* StructInfo, Cardinal Flags,
                             PCRYPT_ENCODE_PARA EncodePara, void* Buffer, Cardinal BufferLen) {
  // StructType is either an identifier text or a small number carried in the pointer, so it must
  // not be read or printed as text. Flags must leave out CRYPT_ENCODE_ALLOC_FLAG: with it the
  // system would write a pointer into b and not the encoding.
  return KvCryptCallerBufferCall(GEncodeObjectEx, Buffer, BufferLen, [&](TCryptEncodeObjectEx f, void* b, Cardinal& l) {
    return f(Encoding, StructType, StructInfo, Flags, EncodePara, b, &l);
  });
}

TIntf<IKvMemoryBuffer> CryptEncodeObjectEx(Cardinal Encoding, const char* StructType, const void* StructInfo,
                                           Cardinal Flags, PCRYPT_ENCODE_PARA EncodePara) {
  // Gives the encoding as a counted buffer object, so there is no block for the caller to free.
  return KvCryptBufferCall(GEncodeObjectEx, [&](TCryptEncodeObjectEx f, void* b, Cardinal& l) {
    return f(Encoding, StructType, StructInfo, Flags, EncodePara, b, &l);
  });
}

TIntf<IKvMemoryBuffer> CryptDecodeObjectEx(Cardinal Encoding, const char* StructType, const void* Data,
                                           Cardinal DataLen, Cardinal Flags, PCRYPT_DECODE_PARA DecodePara) {
  // The decoded record holds pointers into the same buffer. The returned interface must be kept as
  // long as the record or anything it points to is in use. The allocation flag is ruled out here
  // for the same reason as in encoding.
  return KvCryptBufferCall(GDecodeObjectEx, [&](TCryptDecodeObjectEx f, void* b, Cardinal& l) {
    return f(Encoding, StructType, static_cast<const BYTE*>(Data), DataLen, Flags, DecodePara, b, &l);
  });
}

TIntf<IKvMemoryBuffer> CryptSignCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE Prov, Cardinal KeySpec,
                                            Cardinal Encoding, const void* ToBeSigned, Cardinal ToBeSignedLen,
                                            PCRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm) {
  // Takes content that is already encoded and returns the signature alone; the caller still has to
  // join the two. SignatureAlgorithm names hash and key type together and must fit the key behind
  // Prov.
  return KvCryptBufferCall(GSignCertificate, [&](TCryptSignCertificate f, void* b, Cardinal& l) {
    return f(Prov, KeySpec, Encoding, static_cast<const BYTE*>(ToBeSigned), ToBeSignedLen, SignatureAlgorithm, nullptr,
             static_cast<BYTE*>(b), &l);
  });
}

void* CryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE Prov, Cardinal KeySpec, Cardinal Encoding,
                                    const char* StructType, const void* StructInfo,
                                    PCRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm, Cardinal& OutLen) {
  // Encodes the record, signs it and returns the complete signed encoding, ready to be used as a
  // certificate or request. The algorithm inside the record has to agree with SignatureAlgorithm.
  return KvCryptAllocatedCall(GSignAndEncodeCertificate, OutLen,
                              [&](TCryptSignAndEncodeCertificate f, void* b, Cardinal& l) {
                                return f(Prov, KeySpec, Encoding, StructType, StructInfo, SignatureAlgorithm, nullptr,
                                         static_cast<BYTE*>(b), &l);
                              });
}

TIntf<IKvMemoryBuffer> CertStrToName(Cardinal Encoding, const String& Text, Cardinal StrType) {
  // Text is a distinguished name such as CN=Name, O=Unit. The last argument is null, so the
  // position of a syntax error is not reported, just the failure. The result serves as the name
  // blob of a self-signed certificate.
  return KvCryptBufferCall(GStrToName, [&](TCertStrToNameW f, void* b, Cardinal& l) {
    return f(Encoding, Text.c_str(), StrType, nullptr, static_cast<BYTE*>(b), &l, nullptr);
  });
}

namespace {

// The system's two-step text protocol: the length in characters, then the
// text; 0 from either call raises.
template <class F, class C>
String TextCall(TKvCryptFunction<F>& ASlot, C ACall) {
  // The function is fetched once and used for both calls.
  F f = ASlot.Get();
  // The count includes the terminator. For CN=A, with 4 characters, it is 5.
  const DWORD n = ACall(f, static_cast<LPWSTR>(nullptr), 0);
  // An empty name still counts its terminator and gives 1, so 0 can stand for failure alone.
  if (n == 0) {
    RaiseLastCryptError(ASlot.Name());
    return String();
  }
  // Sized with room for the terminator, which the system writes as part of the text.
  String text(n, u'\0');
  const DWORD m = ACall(f, text.data(), n);
  if (m == 0) {
    RaiseLastCryptError(ASlot.Name());
    return String();
  }
  // Cuts the terminator off: n = 5 and m = 5 leave 4 characters. The smaller of the two counts is
  // taken, so a second count above the first cannot lengthen the text, and 1 gives an empty
  // string.
  text.resize(m - 1 < n ? m - 1 : n - 1);
  return text;
}

}  // namespace

String CertNameToStr(Cardinal Encoding, PCERT_NAME_BLOB Name, Cardinal StrType) {
  // StrType selects the form of the text, such as the order of its parts and the separators
  // between them.
  return TextCall(GNameToStr, [&](TCertNameToStrW f, LPWSTR b, DWORD n) { return f(Encoding, Name, StrType, b, n); });
}

String CertGetNameString(PCCERT_CONTEXT Cert, Cardinal NameType, Cardinal Flags, void* TypePara) {
  // If the certificate lacks the requested name, the system answers with 1 and the result is an
  // empty string, not an error. What TypePara points to depends on NameType.
  return TextCall(GGetNameString,
                  [&](TCertGetNameStringW f, LPWSTR b, DWORD n) { return f(Cert, NameType, Flags, TypePara, b, n); });
}

PCCERT_CONTEXT CertCreateSelfSignCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE Prov, TCRYPTOAPI_BLOB& SubjectIssuer,
                                             Cardinal Flags, PCRYPT_KEY_PROV_INFO KeyProvInfo,
                                             PCRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm,
                                             const SYSTEMTIME* StartTime, const SYSTEMTIME* EndTime,
                                             PCERT_EXTENSIONS Extensions) {
  PCCERT_CONTEXT c = nullptr;
  KvCryptPlainCall(GCreateSelfSign, [&](TCertCreateSelfSignCertificate f) {
    // The same name is used as subject and issuer. Null times let the system take the present as
    // the start and one year later as the end. The context returned is the caller's to free.
    c = f(Prov, &SubjectIssuer, Flags, KeyProvInfo, SignatureAlgorithm, StartTime, EndTime, Extensions);
    return c != nullptr;
  });
  return c;
}

// ---------------------------------------------------------------------------
// Stores and contexts.

HCERTSTORE CertOpenSystemStore(const String& SubsystemProtocol, HCRYPTPROV Prov) {
  HCERTSTORE s = nullptr;
  KvCryptPlainCall(GOpenSystemStore, [&](TCertOpenSystemStoreW f) {
    // SubsystemProtocol is a store name such as MY or ROOT, looked up for the current user. Other
    // locations are reached through CertOpenStore with location flags.
    s = f(Prov, SubsystemProtocol.c_str());
    return s != nullptr;
  });
  return s;
}

HCERTSTORE CertOpenStore(const char* StoreProvider, Cardinal Encoding, Cardinal Flags, const void* Para) {
  HCERTSTORE s = nullptr;
  KvCryptPlainCall(GOpenStore, [&](TCertOpenStore f) {
    // The 0 is the provider handle, which leaves the choice to the system. The type and meaning of
    // Para depend on StoreProvider: a store name, a file handle, a blob or nothing.
    s = f(StoreProvider, Encoding, 0, Flags, Para);
    return s != nullptr;
  });
  return s;
}

HCERTSTORE CertOpenStore(uintptr_t StoreProvider, Cardinal Encoding, Cardinal Flags, const void* Para) {
  // For the system's numbered providers. The number itself is carried in the pointer, so 10
  // becomes a pointer with the value 10, which the system recognises as an identifier and does not
  // follow.
  return CertOpenStore(reinterpret_cast<const char*>(StoreProvider), Encoding, Flags, Para);
}

void CertCloseStore(HCERTSTORE Store, Cardinal Flags) {
  // With Flags 0, contexts taken from the store stay valid until they are freed. With
  // CERT_CLOSE_STORE_CHECK_FLAG the system closes the store but answers FALSE if contexts are
  // still open, so that flag can turn into an error here.
  KvCryptPlainCall(GCloseStore, [&](TCertCloseStore f) { return f(Store, Flags); });
}

void CertEnumSystemStoreLocation(void* Arg, PFN_CERT_ENUM_SYSTEM_STORE_LOCATION EnumCallback) {
  // The callback runs during this call, once for each location, and Arg is handed to it unchanged.
  // Data behind Arg needs to live just until the function returns.
  KvCryptPlainCall(GEnumSystemStoreLocation, [&](TCertEnumSystemStoreLocation f) { return f(0, Arg, EnumCallback); });
}

// SystemStoreLocationPara narrows the search, for instance to another computer, and its meaning
// depends on Flags. A callback that stops early makes the system's call fail, so the last error it
// sets decides what happens below.
void CertEnumSystemStore(Cardinal Flags, void* SystemStoreLocationPara, void* Arg,
                         PFN_CERT_ENUM_SYSTEM_STORE EnumCallback) {
  TCertEnumSystemStore f = GEnumSystemStore.Get();
  if (f(Flags, SystemStoreLocationPara, Arg, EnumCallback)) return;
  const DWORD code = GetLastError();
  // A location that does not exist or may not be read counts as having no stores, so a caller
  // walking through several locations can go on. The callback has then possibly not run at all.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_ACCESS_DENIED) return;
  RaiseCryptError(GEnumSystemStore.Name(), code);
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE Store, PCCERT_CONTEXT Prev) {
  // The system frees Prev on each call, so a loop passes the last context back and must not free
  // it itself. A loop left early has to free the context it still holds. Null marks the end.
  return KvCryptPassThrough(GEnumCertificates, [&](TCertEnumCertificatesInStore f) { return f(Store, Prev); });
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT Cert) {
  // Raises the reference count and does not copy the certificate. Each duplicate needs a
  // CertFreeCertificateContext of its own, which is the way to keep a context beyond an
  // enumeration that would free it.
  return KvCryptPassThrough(GDuplicateContext, [&](TCertDuplicateCertificateContext f) { return f(Cert); });
}

void CertAddCertificateContextToStore(HCERTSTORE Store, PCCERT_CONTEXT Cert, Cardinal AddDisposition,
                                      PCCERT_CONTEXT* StoreContext) {
  // The store takes its own copy or link, so Cert stays with the caller and still has to be freed.
  // StoreContext may be null; otherwise it receives the store's version, to be freed as well.
  KvCryptPlainCall(GAddContext,
                   [&](TCertAddCertificateContextToStore f) { return f(Store, Cert, AddDisposition, StoreContext); });
}

void CertAddSerializedElementToStore(HCERTSTORE Store, const void* Element, Cardinal ElementLen,
                                     Cardinal AddDisposition, Cardinal ContextTypeFlags, Cardinal& ContextType,
                                     const void** Context) {
  // The type is defined even when the system fails before writing it.
  ContextType = 0;
  KvCryptPlainCall(GAddSerialized, [&](TCertAddSerializedElementToStore f) {
    // The literal 0 is the reserved flags argument and stands between two values of the same type.
    // An exchange of neighbours would compile unnoticed.
    return f(Store, static_cast<const BYTE*>(Element), ElementLen, AddDisposition, 0, ContextTypeFlags, &ContextType,
             Context);
  });
}

void CertAddEncodedCertificateToStore(HCERTSTORE Store, Cardinal Encoding, const void* Data, Cardinal DataLen,
                                      Cardinal AddDisposition, PCCERT_CONTEXT* StoreContext) {
  KvCryptPlainCall(GAddEncoded, [&](TCertAddEncodedCertificateToStore f) {
    // Encoding, length and disposition are all plain numbers, so their order has to be checked by
    // hand. AddDisposition decides what happens if the certificate is already in the store.
    return f(Store, Encoding, static_cast<const BYTE*>(Data), DataLen, AddDisposition, StoreContext);
  });
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE Store, Cardinal Encoding, Cardinal FindFlags, Cardinal FindType,
                                          const void* FindPara, PCCERT_CONTEXT Prev) {
  TCertFindCertificateInStore f = GFindCertificate.Get();
  // Prev is freed by the system as in the enumeration, even when nothing more is found. A search
  // starts with null and continues with the last result. FindType sets what FindPara points to.
  PCCERT_CONTEXT c = f(Store, Encoding, FindFlags, FindType, FindPara, Prev);
  if (c) return c;
  const DWORD code = GetLastError();
  // Not finding a certificate is a normal end and gives null; other codes are raised. With null
  // the caller has no context left to free.
  if (code != CRYPT_E_NOT_FOUND) RaiseCryptError(GFindCertificate.Name(), code);
  return nullptr;
}

void CertDeleteCertificateFromStore(PCCERT_CONTEXT Cert) {
  // The system frees Cert as part of the deletion, even if it fails, so the context must not be
  // used or freed afterwards. To delete during an enumeration, pass a duplicate so that the loop
  // keeps its own reference.
  KvCryptPlainCall(GDeleteCertificate, [&](TCertDeleteCertificateFromStore f) { return f(Cert); });
}

PCCERT_CONTEXT CertGetSubjectCertificateFromStore(HCERTSTORE Store, Cardinal Encoding, PCERT_INFO CertId,
                                                  bool RaiseIfMissing) {
  TCertGetSubjectCertificateFromStore f = GGetSubject.Get();
  PCCERT_CONTEXT c = f(Store, Encoding, CertId);
  // The flag covers every failure and not just a missing certificate. Without it a null may also
  // stand for an unsuitable argument, and the caller has to look at the last error to tell.
  if (!c && RaiseIfMissing) RaiseLastCryptError(GGetSubject.Name());
  return c;
}

PCCERT_CONTEXT CertCreateCertificateContext(Cardinal Encoding, const void* Data, Cardinal DataLen) {
  PCCERT_CONTEXT c = nullptr;
  KvCryptPlainCall(GCreateContext, [&](TCertCreateCertificateContext f) {
    // The context is independent of a store, and its encoding is a copy, so Data may be released
    // after the call. The caller frees the context.
    c = f(Encoding, static_cast<const BYTE*>(Data), DataLen);
    return c != nullptr;
  });
  return c;
}

void CertFreeCertificateContext(PCCERT_CONTEXT Cert) {
  // Lowers the reference count; the memory goes when the last reference does.
  KvCryptPlainCall(GFreeContext, [&](TCertFreeCertificateContext f) { return f(Cert); });
}

TObjIds CertGetValidUsages(Cardinal CertCount, const std::vector<PCCERT_CONTEXT>& Certs, Integer& NumOIDs) {
  // Cleared first, so a failure in the first call does not leave the caller with an old count.
  NumOIDs = 0;
  TCertGetValidUsages f = GValidUsages.Get();
  int num = 0;
  DWORD bytes = 0;
  // A null array asks for the number of usages and the size in bytes.
  if (!f(CertCount, Items(Certs), &num, nullptr, &bytes)) {
    RaiseLastCryptError(GValidUsages.Name());
    return TObjIds();
  }
  // Set before the early return, because the count carries meaning even when the list is empty.
  NumOIDs = num;
  // Both cases give an empty list but mean opposites: -1 says the certificates put no limit on
  // usage, 0 says no usage is valid for all of them. Callers have to look at NumOIDs to tell them
  // apart.
  if (num == 0 || num == -1) return TObjIds();
  // The block holds the array of pointers and behind it the texts they point to, so it is sized in
  // bytes and not in entries.
  void* block = GetMem(bytes);
  TObjIds result;
  try {
    if (!f(CertCount, Items(Certs), &num, static_cast<LPSTR*>(block), &bytes))
      RaiseLastCryptError(GValidUsages.Name());
    else {
      // Taken again from the second call, so that the count agrees with the entries read in the
      // loop.
      NumOIDs = num;
      auto* oids = static_cast<LPSTR*>(block);
      // AnsiString makes a copy of each text, which is what allows the block to be freed before
      // the list is returned.
      for (int i = 0; i < num; ++i) result.push_back(AnsiString(oids[i]));
    }
  } catch (...) {
    // Covers the raise above as well as a failed allocation while the list grows. The block is
    // freed once on either path, here or after the try.
    FreeMem(block);
    throw;
  }
  FreeMem(block);
  return result;
}

Cardinal CertGetCertificateContextProperty(PCCERT_CONTEXT Cert, Cardinal PropId, void* Data, Cardinal DataLen) {
  TCertGetCertificateContextProperty f = GGetProperty.Get();
  // A local copy takes the in-and-out length, and the caller's number stays as it was. With a null
  // Data the system returns the needed size.
  DWORD len = DataLen;
  if (f(Cert, PropId, Data, &len)) return len;
  const DWORD code = GetLastError();
  // 0 means the certificate does not have the property. A buffer that is too small is an error and
  // is raised.
  if (code == CRYPT_E_NOT_FOUND) return 0;
  RaiseCryptError(GGetProperty.Name(), code);
  return 0;
}

void* CertGetCertificateContextProperty(PCCERT_CONTEXT Cert, Cardinal PropId, Cardinal& DataLen) {
  DataLen = 0;
  TCertGetCertificateContextProperty f = GGetProperty.Get();
  // First pass for the size. DataLen was cleared above, so each path that returns null also leaves
  // it 0.
  if (!f(Cert, PropId, nullptr, &DataLen)) {
    const DWORD code = GetLastError();
    DataLen = 0;
    // A missing property gives null without an error, in line with the buffer form above.
    if (code != CRYPT_E_NOT_FOUND) RaiseCryptError(GGetProperty.Name(), code);
    return nullptr;
  }
  // A property that exists without data also gives null, so null does not prove that the property
  // is missing.
  if (DataLen == 0) return nullptr;
  void* block = AllocMem(DataLen);
  if (!f(Cert, PropId, block, &DataLen)) {
    // The code is saved before FreeMem, which may itself change the thread's last error.
    const DWORD code = GetLastError();
    FreeMem(block);
    DataLen = 0;
    RaiseCryptError(GGetProperty.Name(), code);
    return nullptr;
  }
  // The second call has written the final length. The block passes to the caller and is released
  // with FreeMem.
  return block;
}

void CertSetCertificateContextProperty(PCCERT_CONTEXT Cert, Cardinal PropId, Cardinal Flags, const void* Data) {
  // A null Data deletes the property. Otherwise PropId decides its form: mostly a blob record, for
  // some properties a record of their own.
  KvCryptPlainCall(GSetProperty, [&](TCertSetCertificateContextProperty f) { return f(Cert, PropId, Flags, Data); });
}

bool CertVerifySubjectCertificateContext(PCCERT_CONTEXT Subject, PCCERT_CONTEXT Issuer, Cardinal& Flags) {
  // Flags names the checks on entry, and the system clears each one that passes. With signature
  // and time validity requested, 1 + 2 = 3, a value of 2 on return means the signature held and
  // the time check failed.
  KvCryptPlainCall(GVerifySubject,
                   [&](TCertVerifySubjectCertificateContext f) { return f(Subject, Issuer, &Flags); });
  // True when no requested check is left over. As the variable is overwritten, it has to be set
  // again before each call, or the next one would check less than intended.
  return Flags == 0;
}

bool CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT Cert, Cardinal Flags, HCRYPTPROV_OR_NCRYPT_KEY_HANDLE& KeyHandle,
                                       Cardinal& KeySpec, BOOL& CallerFreeKey) {
  TCryptAcquireCertificatePrivateKey f = GAcquirePrivateKey.Get();
  // KeySpec tells which kind of handle came back: CERT_NCRYPT_KEY_SPEC means a CNG key, other
  // values a CryptoAPI provider. The handle may be released just when CallerFreeKey is true, with
  // the function for its kind; otherwise the system has cached it with the certificate.
  if (f(Cert, Flags, nullptr, &KeyHandle, &KeySpec, &CallerFreeKey)) return true;
  const DWORD code = GetLastError();
  // A certificate without a private key is an ordinary case and gives false; the output arguments
  // then have no use. A key that exists but cannot be opened is raised.
  if (code == CRYPT_E_NO_KEY_PROPERTY) return false;
  RaiseCryptError(GAcquirePrivateKey.Name(), code);
  return false;
}

bool CryptQueryObject(Cardinal ObjectType, const void* Object, Cardinal ExpectedContentTypeFlags,
                      Cardinal ExpectedFormatTypeFlags, Cardinal Flags, Cardinal& MsgAndCertEncoding,
                      Cardinal& ContentType, Cardinal& FormatType, HCERTSTORE& Store, HCRYPTMSG& Msg,
                      const void** Context) {
  // Finds out what kind of data a file or blob holds. The lambda returns false where the system
  // does not recognise the content, without an error of its own. On true the caller owns what was
  // filled in: Store, Msg and Context each need their own release.
  return KvCryptPassThrough(GQueryObject, [&](TCryptQueryObject f) {
    return f(ObjectType, Object, ExpectedContentTypeFlags, ExpectedFormatTypeFlags, Flags, &MsgAndCertEncoding,
             &ContentType, &FormatType, &Store, &Msg, Context) != 0;
  });
}

HCERTSTORE PFXImportCertStore(PCRYPTOAPI_BLOB PFX, const String& Password, Cardinal Flags) {
  HCERTSTORE s = nullptr;
  KvCryptPlainCall(GPFXImport, [&](TPFXImportCertStore f) {
    // An empty password is passed as an empty text and not as null; the system treats the two as
    // different passwords. Flags decides where the private keys are stored and if they can be
    // exported again.
    s = f(PFX, Password.c_str(), Flags);
    return s != nullptr;
  });
  return s;
}

void PFXExportCertStoreEx(HCERTSTORE Store, TCRYPTOAPI_BLOB& PFX, const String& Password, Cardinal Flags) {
  // The two steps are left to the caller: with pbData null the system sets cbData to the needed
  // size, and a second call with a buffer of that size receives the data. The password must be the
  // one used later for the import.
  KvCryptPlainCall(GPFXExport, [&](TPFXExportCertStoreEx f) { return f(Store, &PFX, Password.c_str(), nullptr, Flags); });
}

PCCERT_CHAIN_CONTEXT CertGetCertificateChain(void* ChainEngine, PCCERT_CONTEXT Cert, FILETIME* Time,
                                             HCERTSTORE AdditionalStore, PCERT_CHAIN_PARA ChainPara, Cardinal Flags) {
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  KvCryptPlainCall(GGetChain, [&](TCertGetCertificateChain f) {
    // A successful call means that a chain was built, not that it is valid. The caller has to
    // examine the trust status in the result. A null Time stands for the present and a null engine
    // for the default one.
    return f(ChainEngine, Cert, Time, AdditionalStore, ChainPara, Flags, nullptr, &chain);
  });
  return chain;
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT Chain) {
  // The system's function returns nothing, so there is no result to test and the lambda is void
  // too.
  KvCryptPassThrough(GFreeChain, [&](TCertFreeCertificateChain f) { f(Chain); });
}

// ---------------------------------------------------------------------------
// Low-level messages.

Cardinal CryptMsgCalculateEncodedLength(Cardinal Encoding, Cardinal Flags, Cardinal MsgType, const void* EncodeInfo,
                                        const char* InnerContentObjId, Cardinal DataLen) {
  TCryptMsgCalculateEncodedLength f = GMsgLength.Get();
  // Gives an upper limit for the encoded size, used to prepare a buffer or to announce a stream's
  // length. MsgType and EncodeInfo must be the same as in the later CryptMsgOpenToEncode.
  const DWORD n = f(Encoding, Flags, MsgType, EncodeInfo, InnerContentObjId, DataLen);
  // An encoded message cannot be empty, which leaves 0 free as the sign of failure.
  if (n == 0) RaiseLastCryptError(GMsgLength.Name());
  return n;
}

HCRYPTMSG CryptMsgOpenToEncode(Cardinal Encoding, Cardinal Flags, Cardinal MsgType, const void* EncodeInfo,
                               const char* InnerContentObjId, PCMSG_STREAM_INFO StreamInfo) {
  HCRYPTMSG m = nullptr;
  KvCryptPlainCall(GMsgOpenToEncode, [&](TCryptMsgOpenToEncode f) {
    // With a StreamInfo the output goes to its callback as data is added; with null it is
    // collected and read through CryptMsgGetParam. What EncodeInfo points to depends on MsgType.
    m = f(Encoding, Flags, MsgType, EncodeInfo, InnerContentObjId, StreamInfo);
    return m != nullptr;
  });
  return m;
}

HCRYPTMSG CryptMsgOpenToDecode(Cardinal Encoding, Cardinal Flags, Cardinal MsgType, PCMSG_STREAM_INFO StreamInfo) {
  HCRYPTMSG m = nullptr;
  KvCryptPlainCall(GMsgOpenToDecode, [&](TCryptMsgOpenToDecode f) {
    // A MsgType of 0 lets the system read the type from the message header; it has to be given
    // when the data has no such header. The provider is left to the system and the next argument
    // is reserved.
    m = f(Encoding, Flags, MsgType, 0, nullptr, StreamInfo);
    return m != nullptr;
  });
  return m;
}

void CryptMsgClose(HCRYPTMSG Msg) {
  // Has to follow each successful open. Blocks obtained through CryptMsgGetParam are separate and
  // stay valid.
  KvCryptPlainCall(GMsgClose, [&](TCryptMsgClose f) { return f(Msg); });
}

void CryptMsgUpdate(HCRYPTMSG Msg, const void* Data, Cardinal DataLen, BOOL Final) {
  // Pieces must arrive in order, and Final is set on the last one, possibly with a length of 0.
  // After that the message takes no more data, and parameters that depend on the whole content can
  // be read.
  KvCryptPlainCall(GMsgUpdate, [&](TCryptMsgUpdate f) { return f(Msg, static_cast<const BYTE*>(Data), DataLen, Final); });
}

void* CryptMsgGetParam(HCRYPTMSG Msg, Cardinal ParamType, Cardinal Index, Cardinal& DataLen, bool RaiseOnError) {
  // Both routes below use this one lambda, so they cannot drift apart in the arguments they send.
  auto call = [&](TCryptMsgGetParam f, void* b, Cardinal& l) { return f(Msg, ParamType, Index, b, &l); };
  // The raising route leaves allocation and errors to the shared helper. The quiet route needs its
  // own code, since a missing parameter is an answer there.
  if (RaiseOnError) return KvCryptAllocatedCall(GMsgGetParam, DataLen, call);
  DataLen = 0;
  TCryptMsgGetParam f = GMsgGetParam.Get();
  // Any failure counts as absent on this route, and the caller sees null with a length of 0. This
  // suits optional parameters such as attributes a message may lack.
  if (!call(f, nullptr, DataLen)) {
    DataLen = 0;
    return nullptr;
  }
  void* block = GetMem(DataLen);
  // The second call sets DataLen to the bytes really written, which may be fewer than the size
  // asked for first. If it fails, the block is freed before null is returned.
  if (!call(f, block, DataLen)) {
    FreeMem(block);
    DataLen = 0;
    return nullptr;
  }
  return block;
}

Cardinal CryptMsgGetParam(HCRYPTMSG Msg, Cardinal ParamType, Cardinal Index, void* Data, Cardinal DataLen) {
  // Index counts from 0 and picks one of several signers, recipients or certificates; for single
  // parameters it is 0. Data may be a plain variable, with its size as DataLen.
  return KvCryptCallerBufferCall(GMsgGetParam, Data, DataLen, [&](TCryptMsgGetParam f, void* b, Cardinal& l) {
    return f(Msg, ParamType, Index, b, &l);
  });
}

void CryptMsgControl(HCRYPTMSG Msg, Cardinal Flags, Cardinal CtrlType, const void* CtrlPara) {
  // Acts on a decoded message, for instance to decrypt it or verify a signer. CtrlType decides
  // what CtrlPara must point to, and a mismatch cannot be noticed by the compiler.
  KvCryptPlainCall(GMsgControl, [&](TCryptMsgControl f) { return f(Msg, Flags, CtrlType, CtrlPara); });
}

// ---------------------------------------------------------------------------
// Authenticode signing.

namespace {

// The signer functions hand their error back as the result, so the thread's last error is not
// consulted.
void CheckSigner(const Char* AName, int32_t AResult) {
  // Exactly 0 passes. A positive result, which the system's convention counts as success, is
  // raised as well.
  if (AResult == 0) return;
  // The number is shown as a signed decimal, so 0x80070005 appears as -2147024891. The exception
  // also carries it as its code.
  throw EKvCryptException(String(AName) + u": Unknown crypt error %d", {static_cast<Int64>(AResult)}, AResult);
}

}  // namespace

PSIGNER_CONTEXT SignerSignEx(Cardinal Flags, PSIGNER_SUBJECT_INFO SubjectInfo, PSIGNER_CERT SignerCert,
                             void* SignatureInfo, PSIGNER_PROVIDER_INFO ProviderInfo, LPCWSTR HttpTimeStamp,
                             PCRYPT_ATTRIBUTES Request, void* SipData) {
  TSignerSignEx f = GSignerSignEx.Get();
  PSIGNER_CONTEXT c = nullptr;
  // The call runs as an argument of the check, so its result is tested before c is returned. The
  // signature is written into the file or object that SubjectInfo names, and c is an extra result
  // to be freed with SignerFreeSignerContext.
  CheckSigner(GSignerSignEx.Name(),
              f(Flags, SubjectInfo, SignerCert, SignatureInfo, ProviderInfo, HttpTimeStamp, Request, SipData, &c));
  return c;
}

PSIGNER_CONTEXT SignerTimeStampEx(Cardinal Flags, PSIGNER_SUBJECT_INFO SubjectInfo, LPCWSTR HttpTimeStamp,
                                  PCRYPT_ATTRIBUTES Request, void* SipData) {
  TSignerTimeStampEx f = GSignerTimeStampEx.Get();
  PSIGNER_CONTEXT c = nullptr;
  // Adds a time stamp to a subject that is already signed; without a signature there is nothing to
  // stamp. Signing and stamping can thus be separate steps, and a failed stamp can be repeated
  // without signing again.
  CheckSigner(GSignerTimeStampEx.Name(), f(Flags, SubjectInfo, HttpTimeStamp, Request, SipData, &c));
  return c;
}

void SignerFreeSignerContext(PSIGNER_CONTEXT SignerContext) {
  TSignerFreeSignerContext f = GSignerFree.Get();
  // Takes contexts from both SignerSignEx and SignerTimeStampEx. A failure raises here too, so a
  // caller that frees while handling another error has to expect an exception.
  CheckSigner(GSignerFree.Name(), f(SignerContext));
}

}  // namespace Korvane
