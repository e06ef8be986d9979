// CryptoAPI declarations: the records, constants and function types of the
// system's crypt, data-protection and signer headers that kvcrypt calls, and
// the header's small macro functions. Records are laid out exactly as the
// system's, since they are handed to it and filled by it.
#pragma once

#include <cstddef>

#include "WinCryptApi.h"

namespace Korvane {

using TCRYPTOAPI_BLOB = CRYPTOAPI_BLOB;
using PCRYPTOAPI_BLOB = CRYPTOAPI_BLOB*;
using TDATA_BLOB = CRYPTOAPI_BLOB;
using PDATA_BLOB = CRYPTOAPI_BLOB*;
using TCRYPTPROTECT_PROMPTSTRUCT = CRYPTPROTECT_PROMPTSTRUCT;
using PCRYPTPROTECT_PROMPTSTRUCT = CRYPTPROTECT_PROMPTSTRUCT*;

static_assert(sizeof(TCRYPTOAPI_BLOB) == 16 && offsetof(TCRYPTOAPI_BLOB, pbData) == 8);
static_assert(offsetof(TCRYPTPROTECT_PROMPTSTRUCT, hwndApp) == 8 &&
              offsetof(TCRYPTPROTECT_PROMPTSTRUCT, szPrompt) == 16);

using TCryptProtectData = BOOL (*)(PDATA_BLOB pDataIn, LPCWSTR szDataDescr, PDATA_BLOB pOptionalEntropy,
                                   void* pvReserved, PCRYPTPROTECT_PROMPTSTRUCT pPromptStruct, DWORD dwFlags,
                                   PDATA_BLOB pDataOut);
using TCryptUnprotectData = BOOL (*)(PDATA_BLOB pDataIn, LPWSTR* ppszDataDescr, PDATA_BLOB pOptionalEntropy,
                                     void* pvReserved, PCRYPTPROTECT_PROMPTSTRUCT pPromptStruct, DWORD dwFlags,
                                     PDATA_BLOB pDataOut);

// The macro functions, computed as the published macros of the same names.
constexpr Cardinal GET_ALG_CLASS(Cardinal x) { return x & 0xE000; }
constexpr Cardinal GET_ALG_TYPE(Cardinal x) { return x & 0x1E00; }
constexpr Cardinal GET_ALG_SID(Cardinal x) { return x & 0x01FF; }
constexpr bool IS_CERT_RDN_CHAR_STRING(Cardinal x) { return (x & 0xFF) >= 3; }
constexpr Cardinal GET_CERT_ENCODING_TYPE(Cardinal x) { return x & 0xFFFF; }
constexpr Cardinal GET_CMSG_ENCODING_TYPE(Cardinal x) { return x & 0xFFFF0000; }
constexpr Cardinal GET_CERT_UNICODE_RDN_ERR_INDEX(Cardinal x) { return (x >> 22) & 0x3FF; }
constexpr Cardinal GET_CERT_UNICODE_ATTR_ERR_INDEX(Cardinal x) { return (x >> 16) & 0x3F; }
constexpr Cardinal GET_CERT_UNICODE_VALUE_ERR_INDEX(Cardinal x) { return x & 0xFFFF; }
constexpr Cardinal GET_CERT_ALT_NAME_ENTRY_ERR_INDEX(Cardinal x) { return (x >> 16) & 0xFF; }
constexpr Cardinal GET_CERT_ALT_NAME_VALUE_ERR_INDEX(Cardinal x) { return x & 0xFFFF; }
constexpr Cardinal GET_CRL_DIST_POINT_ERR_INDEX(Cardinal x) { return (x >> 24) & 0x7F; }
constexpr bool IS_CRL_DIST_POINT_ERR_CRL_ISSUER(Cardinal x) { return (x & 0x80000000u) != 0; }
// SHA-1, MD5 and signature hash properties.
constexpr bool IS_CERT_HASH_PROP_ID(Cardinal x) { return x == 3 || x == 4 || x == 15; }
constexpr Cardinal GET_CROSS_CERT_DIST_POINT_ERR_INDEX(Cardinal x) { return x >> 24; }
constexpr bool IS_CERT_EXCLUDED_SUBTREE(Cardinal x) { return (x & 0x80000000u) != 0; }
constexpr bool IS_PUBKEY_HASH_PROP_ID(Cardinal x) { return x == 24 || x == 25; }
constexpr bool IS_CHAIN_HASH_PROP_ID(Cardinal x) { return x == 24 || x == 25 || x == 28 || x == 29; }

}  // namespace Korvane
