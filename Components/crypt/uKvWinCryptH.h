// CryptoAPI declarations: the records, constants and function types of the
// system's crypt, data-protection and signer headers that kvcrypt calls, and
// the header's small macro functions. Records are laid out exactly as the
// system's, since they are handed to it and filled by it.
#pragma once

#include <cstddef>

#include "WinCryptApi.h"
#include "WinCryptCert.h"
#include "WinCryptMsg.h"

namespace Korvane {

using TCRYPTOAPI_BLOB = CRYPTOAPI_BLOB;
using PCRYPTOAPI_BLOB = CRYPTOAPI_BLOB*;
using TDATA_BLOB = CRYPTOAPI_BLOB;
using PDATA_BLOB = CRYPTOAPI_BLOB*;
using TCRYPTPROTECT_PROMPTSTRUCT = CRYPTPROTECT_PROMPTSTRUCT;
using PCRYPTPROTECT_PROMPTSTRUCT = CRYPTPROTECT_PROMPTSTRUCT*;

// The count is 4 bytes and the pointer after it must sit on an 8-byte boundary, so 4 bytes of
// padding lie between them and the record takes 16 bytes. A build with 4-byte pointers stops here.
static_assert(sizeof(TCRYPTOAPI_BLOB) == 16 && offsetof(TCRYPTOAPI_BLOB, pbData) == 8);
// Two 4-byte members come before the window handle, which puts it at 8 and the prompt text one
// pointer later at 16. A member added or reordered above them breaks the build instead of shifting
// what the system reads.
static_assert(offsetof(TCRYPTPROTECT_PROMPTSTRUCT, hwndApp) == 8 &&
              offsetof(TCRYPTPROTECT_PROMPTSTRUCT, szPrompt) == 16);

using TCryptProtectData = BOOL (*)(PDATA_BLOB pDataIn, LPCWSTR szDataDescr, PDATA_BLOB pOptionalEntropy,
                                   void* pvReserved, PCRYPTPROTECT_PROMPTSTRUCT pPromptStruct, DWORD dwFlags,
                                   PDATA_BLOB pDataOut);
using TCryptUnprotectData = BOOL (*)(PDATA_BLOB pDataIn, LPWSTR* ppszDataDescr, PDATA_BLOB pOptionalEntropy,
                                     void* pvReserved, PCRYPTPROTECT_PROMPTSTRUCT pPromptStruct, DWORD dwFlags,
                                     PDATA_BLOB pDataOut);

using TCERT_CONTEXT = CERT_CONTEXT;
using TCERT_INFO = CERT_INFO;
using PCERT_INFO = CERT_INFO*;
using TCERT_PUBLIC_KEY_INFO = CERT_PUBLIC_KEY_INFO;
using PCERT_PUBLIC_KEY_INFO = CERT_PUBLIC_KEY_INFO*;
using TCERT_EXTENSION = CERT_EXTENSION;
using PCERT_EXTENSIONS = CERT_EXTENSIONS*;
using PCERT_NAME_BLOB = CERT_NAME_BLOB*;
using TCRYPT_ALGORITHM_IDENTIFIER = CRYPT_ALGORITHM_IDENTIFIER;
using PCRYPT_ALGORITHM_IDENTIFIER = CRYPT_ALGORITHM_IDENTIFIER*;
using TCRYPT_KEY_PROV_INFO = CRYPT_KEY_PROV_INFO;
using PCRYPT_KEY_PROV_INFO = CRYPT_KEY_PROV_INFO*;
using TCRYPT_OID_INFO = CRYPT_OID_INFO;
using PCCRYPT_OID_INFO = const CRYPT_OID_INFO*;
using PCERT_SYSTEM_STORE_INFO = CERT_SYSTEM_STORE_INFO*;
using PCERT_CHAIN_PARA = CERT_CHAIN_PARA*;
using TCERT_SIGNED_CONTENT_INFO = CERT_SIGNED_CONTENT_INFO;
using PCERT_SIGNED_CONTENT_INFO = CERT_SIGNED_CONTENT_INFO*;
using BCRYPT_KEY_HANDLE_ = void*;

// The import parameters of a PKCS #8 key, handed to the system by value.
struct CRYPT_PKCS8_IMPORT_PARAMS {
  // The record travels by value, so its size and member order are part of the call: 16 bytes of
  // blob and four 8-byte pointers, 48 in all.
  CRYPTOAPI_BLOB PrivateKey;
  // Each function pointer is followed by the argument belonging to it, so the four pointers cannot
  // be reordered.
  void* pResolvehCryptProvFunc;
  void* pVoidResolveFunc;
  void* pDecryptPrivateKeyFunc;
  void* pVoidDecryptFunc;
};
using TCRYPT_PKCS8_IMPORT_PARAMS = CRYPT_PKCS8_IMPORT_PARAMS;

// Records of the message, certificate-creation and signer functions: only
// their addresses pass through the wrappers.
struct CRYPT_SIGN_MESSAGE_PARA;
// These types stay incomplete, so taking a size or touching a member here does not compile. Code
// that fills such a record needs the full definition.
struct CRYPT_KEY_SIGN_MESSAGE_PARA;
struct CRYPT_ENCRYPT_MESSAGE_PARA;
struct CRYPT_DECRYPT_MESSAGE_PARA;
struct CRYPT_VERIFY_MESSAGE_PARA;
struct CRYPT_ENCODE_PARA;
struct CRYPT_DECODE_PARA;
struct CMSG_STREAM_INFO;
struct CRYPT_ATTRIBUTES;
struct SIGNER_SUBJECT_INFO;
struct SIGNER_CERT;
struct SIGNER_PROVIDER_INFO;
struct SIGNER_CONTEXT;
struct SYSTEMTIME;
using PCRYPT_SIGN_MESSAGE_PARA = CRYPT_SIGN_MESSAGE_PARA*;
using PCRYPT_KEY_SIGN_MESSAGE_PARA = CRYPT_KEY_SIGN_MESSAGE_PARA*;
using PCRYPT_ENCRYPT_MESSAGE_PARA = CRYPT_ENCRYPT_MESSAGE_PARA*;
using PCRYPT_DECRYPT_MESSAGE_PARA = CRYPT_DECRYPT_MESSAGE_PARA*;
using PCRYPT_VERIFY_MESSAGE_PARA = CRYPT_VERIFY_MESSAGE_PARA*;
using PCRYPT_ENCODE_PARA = CRYPT_ENCODE_PARA*;
using PCRYPT_DECODE_PARA = CRYPT_DECODE_PARA*;
using PCMSG_STREAM_INFO = CMSG_STREAM_INFO*;
using PCRYPT_ATTRIBUTES = CRYPT_ATTRIBUTES*;
using PSIGNER_SUBJECT_INFO = SIGNER_SUBJECT_INFO*;
using PSIGNER_CERT = SIGNER_CERT*;
using PSIGNER_PROVIDER_INFO = SIGNER_PROVIDER_INFO*;
using PSIGNER_CONTEXT = SIGNER_CONTEXT*;
using HCRYPTMSG = void*;

// The macro functions, computed as the published macros of the same names.
constexpr Cardinal GET_ALG_CLASS(Cardinal x) { return x & 0xE000; }
// The three masks split the low 16 bits without overlap. For 0x6610 the class is 0x6000, the type
// 0x0600 and the sub-identifier 0x10; none is shifted down.
constexpr Cardinal GET_ALG_TYPE(Cardinal x) { return x & 0x1E00; }
constexpr Cardinal GET_ALG_SID(Cardinal x) { return x & 0x01FF; }
// The low byte alone is compared, so flags in the higher bits do not matter: 0x40000004 gives 4
// and passes, while 2 fails.
constexpr bool IS_CERT_RDN_CHAR_STRING(Cardinal x) { return (x & 0xFF) >= 3; }
constexpr Cardinal GET_CERT_ENCODING_TYPE(Cardinal x) { return x & 0xFFFF; }
// The high half keeps its position, so 0x00010001 gives 0x00010000 here and 1 from the certificate
// macro.
constexpr Cardinal GET_CMSG_ENCODING_TYPE(Cardinal x) { return x & 0xFFFF0000; }
// One error position packs three indexes in 10, 6 and 16 bits. 0x00C20005 reads as RDN 3,
// attribute 2, value 5.
constexpr Cardinal GET_CERT_UNICODE_RDN_ERR_INDEX(Cardinal x) { return (x >> 22) & 0x3FF; }
constexpr Cardinal GET_CERT_UNICODE_ATTR_ERR_INDEX(Cardinal x) { return (x >> 16) & 0x3F; }
constexpr Cardinal GET_CERT_UNICODE_VALUE_ERR_INDEX(Cardinal x) { return x & 0xFFFF; }
constexpr Cardinal GET_CERT_ALT_NAME_ENTRY_ERR_INDEX(Cardinal x) { return (x >> 16) & 0xFF; }
constexpr Cardinal GET_CERT_ALT_NAME_VALUE_ERR_INDEX(Cardinal x) { return x & 0xFFFF; }
// The top bit is masked off because it carries the issuer mark tested below. 0x82010004 gives
// point 2, the mark set, entry 1 and value 4.
constexpr Cardinal GET_CRL_DIST_POINT_ERR_INDEX(Cardinal x) { return (x >> 24) & 0x7F; }
constexpr bool IS_CRL_DIST_POINT_ERR_CRL_ISSUER(Cardinal x) { return (x & 0x80000000u) != 0; }
// SHA-1, MD5 and signature hash properties.
constexpr bool IS_CERT_HASH_PROP_ID(Cardinal x) { return x == 3 || x == 4 || x == 15; }
// No mask is needed: the shift of an unsigned value leaves just the top 8 bits, so 0x82010004
// gives 0x82 here, not 2.
constexpr Cardinal GET_CROSS_CERT_DIST_POINT_ERR_INDEX(Cardinal x) { return x >> 24; }
constexpr bool IS_CERT_EXCLUDED_SUBTREE(Cardinal x) { return (x & 0x80000000u) != 0; }
constexpr bool IS_PUBKEY_HASH_PROP_ID(Cardinal x) { return x == 24 || x == 25; }
// Accepts both identifiers of the public key test above as well, so a value can satisfy the two
// tests at once.
constexpr bool IS_CHAIN_HASH_PROP_ID(Cardinal x) { return x == 24 || x == 25 || x == 28 || x == 29; }

}  // namespace Korvane
