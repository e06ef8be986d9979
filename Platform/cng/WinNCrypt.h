// The CNG stand-in, key storage: the exports of "Ncrypt.dll" for the one
// provider "Microsoft Software Key Storage Provider".
//
// A named key is persisted when finalized, as two files named by the hex of
// its name in ASCII lower case (names compare without regard to ASCII case):
// <hex>.key, the PKCS #8 DER of a key pair or the bytes of a key-derivation
// secret, and <hex>.meta, its name, algorithm, export policy, legacy key spec
// and flags; both 0600 in a folder 0700 of their owner:
//   user keys:    $XDG_CONFIG_HOME/korvane/keys (~/.config/...);
//   machine keys: $KV_KEYSTORE_MACHINE_DIR, else /var/lib/korvane/keys
//                 (NCRYPT_MACHINE_KEY_FLAG).
// Unnamed keys live in memory only. Key pairs: "RSA", "DH", "DSA", "ECDH",
// "ECDSA" and their fixed-curve forms, kept as keys of the primitive
// provider; key-derivation secrets: "PBKDF2", "CAPI_KDF".
//
// Blob types: those of BCryptExportKey for the pairs; "OpaqueKeyBlob" (on
// export) and "OpaqueTransport" (on import) are this stand-in's own: "KVKEY1",
// the algorithm identifier (UTF-16, terminated), then the .key file's bytes;
// "KVSPKI" exports the SubjectPublicKeyInfo DER of a pair. A private export
// needs NCRYPT_ALLOW_PLAINTEXT_EXPORT_FLAG in the "Export Policy" (0 unless
// set before the key is finalized). Failures answer NTE_ values.
#pragma once

#include "WinBCrypt.h"

namespace Korvane {

using SECURITY_STATUS = int32_t;
using NCRYPT_HANDLE = uint64_t;
using NCRYPT_PROV_HANDLE = uint64_t;
using NCRYPT_KEY_HANDLE = uint64_t;
using NCryptBuffer = BCryptBuffer;
using NCryptBufferDesc = BCryptBufferDesc;

constexpr SECURITY_STATUS NteOf(uint32_t AValue) { return static_cast<SECURITY_STATUS>(AValue); }
constexpr SECURITY_STATUS NTE_BAD_FLAGS_ = NteOf(0x80090009);
constexpr SECURITY_STATUS NTE_BAD_KEYSET_ = NteOf(0x80090016);
constexpr SECURITY_STATUS NTE_EXISTS_ = NteOf(0x8009000F);
constexpr SECURITY_STATUS NTE_PERM_ = NteOf(0x80090010);
constexpr SECURITY_STATUS NTE_NOT_FOUND_ = NteOf(0x80090011);
constexpr SECURITY_STATUS NTE_BAD_PROVIDER_ = NteOf(0x80090013);
constexpr SECURITY_STATUS NTE_BAD_SIGNATURE_ = NteOf(0x80090006);
constexpr SECURITY_STATUS NTE_BAD_DATA_ = NteOf(0x80090005);
constexpr SECURITY_STATUS NTE_BAD_KEY_STATE_ = NteOf(0x8009000B);
constexpr SECURITY_STATUS NTE_BAD_ALGID_ = NteOf(0x80090008);
constexpr SECURITY_STATUS NTE_BAD_TYPE_ = NteOf(0x8009000A);
constexpr SECURITY_STATUS NTE_FAIL_ = NteOf(0x80090020);
constexpr SECURITY_STATUS NTE_INVALID_HANDLE = NteOf(0x80090026);
constexpr SECURITY_STATUS NTE_INVALID_PARAMETER = NteOf(0x80090027);
constexpr SECURITY_STATUS NTE_BUFFER_TOO_SMALL = NteOf(0x80090028);
constexpr SECURITY_STATUS NTE_NOT_SUPPORTED = NteOf(0x80090029);
constexpr SECURITY_STATUS NTE_NO_MORE_ITEMS = NteOf(0x8009002A);
constexpr SECURITY_STATUS NTE_NO_MEMORY_ = NteOf(0x8009000E);

constexpr ULONG NCRYPT_SILENT_FLAG = 0x40;
constexpr ULONG NCRYPT_MACHINE_KEY_FLAG = 0x20;
constexpr ULONG NCRYPT_OVERWRITE_KEY_FLAG = 0x80;
constexpr ULONG NCRYPT_DO_NOT_FINALIZE_FLAG = 0x400;
constexpr ULONG NCRYPT_ALLOW_EXPORT_FLAG = 0x1;
constexpr ULONG NCRYPT_ALLOW_PLAINTEXT_EXPORT_FLAG = 0x2;
constexpr ULONG NCRYPT_ALLOW_ARCHIVING_FLAG = 0x4;
constexpr ULONG NCRYPT_ALLOW_PLAINTEXT_ARCHIVING_FLAG = 0x8;
constexpr ULONG NCRYPTBUFFER_PKCS_ALG_ID = 43;
constexpr ULONG NCRYPTBUFFER_PKCS_KEY_NAME = 45;
constexpr ULONG BCRYPT_PAD_PKCS1_ = 0x2;
constexpr ULONG BCRYPT_CAPI_AES_FLAG = 0x10;

struct NCryptKeyName {
  LPWSTR pszName;
  LPWSTR pszAlgid;
  ULONG dwLegacyKeySpec;
  ULONG dwFlags;
};

SECURITY_STATUS WinNCryptOpenStorageProvider(NCRYPT_PROV_HANDLE* phProvider, LPCWSTR pszProviderName, ULONG dwFlags);
SECURITY_STATUS WinNCryptFreeObject(NCRYPT_HANDLE hObject);
SECURITY_STATUS WinNCryptFreeBuffer(void* pvInput);
// One name per call, each a block for NCryptFreeBuffer, as is the state.
SECURITY_STATUS WinNCryptEnumKeys(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszScope, NCryptKeyName** ppKeyName,
                                  void** ppEnumState, ULONG dwFlags);
SECURITY_STATUS WinNCryptOpenKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey, LPCWSTR pszKeyName,
                                 ULONG dwLegacyKeySpec, ULONG dwFlags);
SECURITY_STATUS WinNCryptCreatePersistedKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey, LPCWSTR pszAlgId,
                                            LPCWSTR pszKeyName, ULONG dwLegacyKeySpec, ULONG dwFlags);
SECURITY_STATUS WinNCryptGetProperty(NCRYPT_HANDLE hObject, LPCWSTR pszProperty, PUCHAR pbOutput, ULONG cbOutput,
                                     ULONG* pcbResult, ULONG dwFlags);
SECURITY_STATUS WinNCryptSetProperty(NCRYPT_HANDLE hObject, LPCWSTR pszProperty, PUCHAR pbInput, ULONG cbInput,
                                     ULONG dwFlags);
SECURITY_STATUS WinNCryptFinalizeKey(NCRYPT_KEY_HANDLE hKey, ULONG dwFlags);
SECURITY_STATUS WinNCryptDeleteKey(NCRYPT_KEY_HANDLE hKey, ULONG dwFlags);
SECURITY_STATUS WinNCryptImportKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hImportKey, LPCWSTR pszBlobType,
                                   NCryptBufferDesc* pParameterList, NCRYPT_KEY_HANDLE* phKey, PUCHAR pbData,
                                   ULONG cbData, ULONG dwFlags);
SECURITY_STATUS WinNCryptExportKey(NCRYPT_KEY_HANDLE hKey, NCRYPT_KEY_HANDLE hExportKey, LPCWSTR pszBlobType,
                                   NCryptBufferDesc* pParameterList, PUCHAR pbOutput, ULONG cbOutput,
                                   ULONG* pcbResult, ULONG dwFlags);
SECURITY_STATUS WinNCryptSignHash(NCRYPT_KEY_HANDLE hKey, void* pPaddingInfo, PUCHAR pbHashValue, ULONG cbHashValue,
                                  PUCHAR pbSignature, ULONG cbSignature, ULONG* pcbResult, ULONG dwFlags);
SECURITY_STATUS WinNCryptVerifySignature(NCRYPT_KEY_HANDLE hKey, void* pPaddingInfo, PUCHAR pbHashValue,
                                         ULONG cbHashValue, PUCHAR pbSignature, ULONG cbSignature, ULONG dwFlags);
// "PBKDF2" and "CAPI_KDF" keys, with the parameters of BCryptKeyDerivation;
// a nil output asks for the length: the hash's, twice that for CAPI_KDF.
SECURITY_STATUS WinNCryptKeyDerivation(NCRYPT_KEY_HANDLE hKey, NCryptBufferDesc* pParameterList, PUCHAR pbDerivedKey,
                                       ULONG cbDerivedKey, ULONG* pcbResult, ULONG dwFlags);

// Registers the exports with "Ncrypt.dll".
void WinNCryptRegisterModule();

}  // namespace Korvane
