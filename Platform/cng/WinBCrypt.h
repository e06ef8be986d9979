// The CNG stand-in: the built-in modules "Bcrypt.dll" and "Ncrypt.dll" for
// LoadLibraryW/GetProcAddress. BCrypt runs over OpenSSL 3: the default
// provider is loaded on first use, the legacy provider on first use of DES,
// DESX, RC2, RC4 or MD4. The only provider is "Microsoft Primitive Provider".
//
// Records and blobs are laid out as the system's published ones. Hash and
// key objects live in the caller's memory of the size "ObjectLength"
// reports (or, when the caller passes none, in memory of the stand-in).
// Failures answer NTSTATUS values: STATUS_INVALID_PARAMETER, _INVALID_HANDLE,
// _NOT_SUPPORTED, _NOT_FOUND (an unknown algorithm: MD2, DUALECRNG and
// FIPS186DSARNG among them), _BUFFER_TOO_SMALL, _INVALID_BUFFER_SIZE,
// _AUTH_TAG_MISMATCH.
//
// CBC and CFB without an IV run with the zero IV. RC4 takes any simple
// chaining mode and keeps streaming. "ChainingModeCFB" is 8-bit CFB, as the
// system's default (full-block CFB after "MessageBlockLength" is set to the
// block length on the key); with
// BCRYPT_BLOCK_PADDING it pads to the cipher's block length as the other
// modes do. Key bytes are wiped when a key is destroyed.
//
// Secret agreement: "DH" (512 to 4096 bits in steps of 64; 1536, 2048, 3072
// and 4096 bits use the RFC 3526 groups, other sizes make safe-prime
// parameters), "ECDH_P256", "ECDH_P384", "ECDH_P521", and "ECDH" on the curve
// its "ECCCurveName" names (nistP256, nistP384, nistP521) or, without one,
// the curve of the key length asked for. Key pairs come as the system's
// DH and ECC key blobs (numbers big-endian); an imported public key must lie
// in its group. BCryptDeriveKey: "TRUNCATE" gives the secret little-endian,
// as the system documents it; "HASH" the digest of KDF_SECRET_PREPEND, the
// secret and KDF_SECRET_APPEND, "HMAC" their HMAC keyed with KDF_HMAC_KEY
// (none is the empty key; KDF_USE_SECRET_AS_HMAC_KEY_FLAG keys it with the
// secret); both hash with KDF_HASH_ALGORITHM, SHA1 when none is named. A
// shorter output buffer receives the first bytes. Secrets are wiped when
// destroyed.
#pragma once

#include <cstdint>

#include "RtlString.h"

namespace Korvane {

using NTSTATUS = int32_t;
using ULONG = uint32_t;
using ULONGLONG = uint64_t;
using UCHAR = uint8_t;
using PUCHAR = uint8_t*;
using LPCWSTR = const Char*;
using LPWSTR = Char*;
using BCRYPT_HANDLE = void*;
using BCRYPT_ALG_HANDLE = void*;
using BCRYPT_KEY_HANDLE = void*;
using BCRYPT_HASH_HANDLE = void*;
using BCRYPT_SECRET_HANDLE = void*;

constexpr NTSTATUS StatusOf(uint32_t AValue) { return static_cast<NTSTATUS>(AValue); }
constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_INVALID_HANDLE = StatusOf(0xC0000008);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = StatusOf(0xC000000D);
constexpr NTSTATUS STATUS_NO_MEMORY = StatusOf(0xC0000017);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = StatusOf(0xC0000023);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = StatusOf(0xC00000BB);
constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = StatusOf(0xC0000206);
constexpr NTSTATUS STATUS_NOT_FOUND = StatusOf(0xC0000225);
constexpr NTSTATUS STATUS_INVALID_SIGNATURE = StatusOf(0xC000A000);
constexpr NTSTATUS STATUS_AUTH_TAG_MISMATCH = StatusOf(0xC000A002);

constexpr ULONG BCRYPT_ALG_HANDLE_HMAC_FLAG = 0x8;
constexpr ULONG BCRYPT_USE_SYSTEM_PREFERRED_RNG = 0x2;
constexpr ULONG BCRYPT_BLOCK_PADDING = 0x1;
constexpr ULONG BCRYPT_PAD_PKCS1 = 0x2;
constexpr ULONG BCRYPT_AUTH_MODE_CHAIN_CALLS_FLAG = 0x1;
constexpr ULONG BCRYPT_AUTH_MODE_IN_PROGRESS_FLAG = 0x2;
constexpr ULONG BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO_VERSION = 1;
constexpr ULONG BCRYPT_KEY_DATA_BLOB_MAGIC = 0x4d42444b;
constexpr ULONG BCRYPT_KEY_DATA_BLOB_VERSION1 = 1;
constexpr ULONG CRYPT_LOCAL = 0x1;

constexpr ULONG KDF_HASH_ALGORITHM = 0;
constexpr ULONG KDF_SECRET_PREPEND = 1;
constexpr ULONG KDF_SECRET_APPEND = 2;
constexpr ULONG KDF_HMAC_KEY = 3;
constexpr ULONG KDF_SALT = 15;
constexpr ULONG KDF_ITERATION_COUNT = 16;
constexpr ULONG KDF_USE_SECRET_AS_HMAC_KEY_FLAG = 0x1;

constexpr ULONG BCRYPT_DH_PUBLIC_MAGIC = 0x42504844;   // "DHPB"
constexpr ULONG BCRYPT_DH_PRIVATE_MAGIC = 0x56504844;  // "DHPV"
constexpr ULONG BCRYPT_ECDH_PUBLIC_P256_MAGIC = 0x314B4345;
constexpr ULONG BCRYPT_ECDH_PRIVATE_P256_MAGIC = 0x324B4345;
constexpr ULONG BCRYPT_ECDH_PUBLIC_P384_MAGIC = 0x334B4345;
constexpr ULONG BCRYPT_ECDH_PRIVATE_P384_MAGIC = 0x344B4345;
constexpr ULONG BCRYPT_ECDH_PUBLIC_P521_MAGIC = 0x354B4345;
constexpr ULONG BCRYPT_ECDH_PRIVATE_P521_MAGIC = 0x364B4345;
constexpr ULONG BCRYPT_ECDSA_PUBLIC_P256_MAGIC = 0x31534345;
constexpr ULONG BCRYPT_ECDSA_PRIVATE_P256_MAGIC = 0x32534345;
constexpr ULONG BCRYPT_ECDSA_PUBLIC_P384_MAGIC = 0x33534345;
constexpr ULONG BCRYPT_ECDSA_PRIVATE_P384_MAGIC = 0x34534345;
constexpr ULONG BCRYPT_ECDSA_PUBLIC_P521_MAGIC = 0x35534345;
constexpr ULONG BCRYPT_ECDSA_PRIVATE_P521_MAGIC = 0x36534345;
constexpr ULONG BCRYPT_RSAPUBLIC_MAGIC = 0x31415352;      // "RSA1"
constexpr ULONG BCRYPT_RSAPRIVATE_MAGIC = 0x32415352;     // "RSA2"
constexpr ULONG BCRYPT_RSAFULLPRIVATE_MAGIC = 0x33415352; // "RSA3"
constexpr ULONG BCRYPT_DSA_PUBLIC_MAGIC = 0x42505344;     // "DSPB"
constexpr ULONG BCRYPT_DSA_PRIVATE_MAGIC = 0x56505344;    // "DSPV"
constexpr ULONG BCRYPT_DSA_PUBLIC_MAGIC_V2 = 0x32425044;  // "DPB2"
constexpr ULONG BCRYPT_DSA_PRIVATE_MAGIC_V2 = 0x32565044; // "DPV2"
constexpr ULONG BCRYPT_PAD_PSS = 0x8;

// Followed by the public exponent, the modulus and (private blob) prime 1
// and prime 2, big-endian; the full private blob adds exponent 1, exponent
// 2, the coefficient (each cbPrime1 bytes) and the private exponent (cbModulus).
struct BCRYPT_RSAKEY_BLOB {
  ULONG Magic;
  ULONG BitLength;
  ULONG cbPublicExp;
  ULONG cbModulus;
  ULONG cbPrime1;
  ULONG cbPrime2;
};
// Up to 1024 bits: followed by P, G, Y (cbKey each) and (private) X (20 bytes).
struct BCRYPT_DSA_KEY_BLOB {
  ULONG dwMagic;
  ULONG cbKey;
  UCHAR Count[4];
  UCHAR Seed[20];
  UCHAR q[20];
};
// Above 1024 bits: followed by the seed (cbSeedLength), Q (cbGroupSize), P,
// G, Y (cbKey each) and (private) X (cbGroupSize).
struct BCRYPT_DSA_KEY_BLOB_V2 {
  ULONG dwMagic;
  ULONG cbKey;
  int32_t hashAlgorithm;  // 0 SHA1, 1 SHA256, 2 SHA512
  int32_t standardVersion;
  ULONG cbSeedLength;
  ULONG cbGroupSize;
  UCHAR Count[4];
};
struct BCRYPT_PKCS1_PADDING_INFO {
  LPCWSTR pszAlgId;
};
struct BCRYPT_PSS_PADDING_INFO {
  LPCWSTR pszAlgId;
  ULONG cbSalt;
};

// Followed by the modulus, the generator, the public value and (private
// blob) the private exponent, each cbKey bytes big-endian.
struct BCRYPT_DH_KEY_BLOB {
  ULONG dwMagic;
  ULONG cbKey;
};
// Followed by X, Y and (private blob) d, each cbKey bytes big-endian.
struct BCRYPT_ECCKEY_BLOB {
  ULONG dwMagic;
  ULONG cbKey;
};

constexpr ULONG BCRYPT_CIPHER_OPERATION = 0x1;
constexpr ULONG BCRYPT_HASH_OPERATION = 0x2;
constexpr ULONG BCRYPT_ASYMMETRIC_ENCRYPTION_OPERATION = 0x4;
constexpr ULONG BCRYPT_SECRET_AGREEMENT_OPERATION = 0x8;
constexpr ULONG BCRYPT_SIGNATURE_OPERATION = 0x10;
constexpr ULONG BCRYPT_RNG_OPERATION = 0x20;
constexpr ULONG BCRYPT_KEY_DERIVATION_OPERATION = 0x40;

struct BCRYPT_KEY_LENGTHS_STRUCT {
  ULONG dwMinLength;
  ULONG dwMaxLength;
  ULONG dwIncrement;
};
using BCRYPT_AUTH_TAG_LENGTHS_STRUCT = BCRYPT_KEY_LENGTHS_STRUCT;

struct BCRYPT_KEY_DATA_BLOB_HEADER {
  ULONG dwMagic;
  ULONG dwVersion;
  ULONG cbKeyData;
};

struct BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO {
  ULONG cbSize;
  ULONG dwInfoVersion;
  PUCHAR pbNonce;
  ULONG cbNonce;
  PUCHAR pbAuthData;
  ULONG cbAuthData;
  PUCHAR pbTag;
  ULONG cbTag;
  PUCHAR pbMacContext;
  ULONG cbMacContext;
  ULONG cbAAD;
  ULONGLONG cbData;
  ULONG dwFlags;
};
static_assert(sizeof(BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO) == 88, "the system's layout");

struct BCryptBuffer {
  ULONG cbBuffer;
  ULONG BufferType;
  void* pvBuffer;
};
struct BCryptBufferDesc {
  ULONG ulVersion;
  ULONG cBuffers;
  BCryptBuffer* pBuffers;
};

struct BCRYPT_PROVIDER_NAME {
  LPWSTR pszProviderName;
};
struct CRYPT_PROVIDERS {
  ULONG cProviders;
  LPWSTR* rgpszProviders;
};
struct CRYPT_CONTEXTS {
  ULONG cContexts;
  LPWSTR* rgpszContexts;
};
struct CRYPT_CONTEXT_FUNCTIONS {
  ULONG cFunctions;
  LPWSTR* rgpszFunctions;
};
struct BCRYPT_ALGORITHM_IDENTIFIER {
  LPWSTR pszName;
  ULONG dwClass;
  ULONG dwFlags;
};

// The exports of "Bcrypt.dll", with the system's signatures.
NTSTATUS WinBCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm, LPCWSTR pszAlgId, LPCWSTR pszImplementation,
                                        ULONG dwFlags);
NTSTATUS WinBCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, ULONG dwFlags);
NTSTATUS WinBCryptGetProperty(BCRYPT_HANDLE hObject, LPCWSTR pszProperty, PUCHAR pbOutput, ULONG cbOutput,
                              ULONG* pcbResult, ULONG dwFlags);
NTSTATUS WinBCryptSetProperty(BCRYPT_HANDLE hObject, LPCWSTR pszProperty, PUCHAR pbInput, ULONG cbInput,
                              ULONG dwFlags);
NTSTATUS WinBCryptCreateHash(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_HASH_HANDLE* phHash, PUCHAR pbHashObject,
                             ULONG cbHashObject, PUCHAR pbSecret, ULONG cbSecret, ULONG dwFlags);
NTSTATUS WinBCryptHashData(BCRYPT_HASH_HANDLE hHash, PUCHAR pbInput, ULONG cbInput, ULONG dwFlags);
NTSTATUS WinBCryptFinishHash(BCRYPT_HASH_HANDLE hHash, PUCHAR pbOutput, ULONG cbOutput, ULONG dwFlags);
NTSTATUS WinBCryptDuplicateHash(BCRYPT_HASH_HANDLE hHash, BCRYPT_HASH_HANDLE* phNewHash, PUCHAR pbHashObject,
                                ULONG cbHashObject, ULONG dwFlags);
NTSTATUS WinBCryptDestroyHash(BCRYPT_HASH_HANDLE hHash);
NTSTATUS WinBCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, PUCHAR pbBuffer, ULONG cbBuffer, ULONG dwFlags);
NTSTATUS WinBCryptDeriveKeyPBKDF2(BCRYPT_ALG_HANDLE hPrf, PUCHAR pbPassword, ULONG cbPassword, PUCHAR pbSalt,
                                  ULONG cbSalt, ULONGLONG cIterations, PUCHAR pbDerivedKey, ULONG cbDerivedKey,
                                  ULONG dwFlags);
NTSTATUS WinBCryptDeriveKeyCapi(BCRYPT_HASH_HANDLE hHash, BCRYPT_ALG_HANDLE hTargetAlg, PUCHAR pbDerivedKey,
                                ULONG cbDerivedKey, ULONG dwFlags);
NTSTATUS WinBCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_KEY_HANDLE* phKey, PUCHAR pbKeyObject,
                                       ULONG cbKeyObject, PUCHAR pbSecret, ULONG cbSecret, ULONG dwFlags);
NTSTATUS WinBCryptImportKey(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_KEY_HANDLE hImportKey, LPCWSTR pszBlobType,
                            BCRYPT_KEY_HANDLE* phKey, PUCHAR pbKeyObject, ULONG cbKeyObject, PUCHAR pbInput,
                            ULONG cbInput, ULONG dwFlags);
NTSTATUS WinBCryptExportKey(BCRYPT_KEY_HANDLE hKey, BCRYPT_KEY_HANDLE hExportKey, LPCWSTR pszBlobType,
                            PUCHAR pbOutput, ULONG cbOutput, ULONG* pcbResult, ULONG dwFlags);
NTSTATUS WinBCryptDestroyKey(BCRYPT_KEY_HANDLE hKey);
NTSTATUS WinBCryptEncrypt(BCRYPT_KEY_HANDLE hKey, PUCHAR pbInput, ULONG cbInput, void* pPaddingInfo, PUCHAR pbIV,
                          ULONG cbIV, PUCHAR pbOutput, ULONG cbOutput, ULONG* pcbResult, ULONG dwFlags);
NTSTATUS WinBCryptDecrypt(BCRYPT_KEY_HANDLE hKey, PUCHAR pbInput, ULONG cbInput, void* pPaddingInfo, PUCHAR pbIV,
                          ULONG cbIV, PUCHAR pbOutput, ULONG cbOutput, ULONG* pcbResult, ULONG dwFlags);
// One BCRYPT_PROVIDER_NAME per provider, in one block for BCryptFreeBuffer.
NTSTATUS WinBCryptEnumProviders(LPCWSTR pszAlgId, ULONG* pImplCount, BCRYPT_PROVIDER_NAME** ppImplList,
                                ULONG dwFlags);
void WinBCryptFreeBuffer(void* pvBuffer);
// Keys of "PBKDF2" and "CAPI_KDF" (made by BCryptGenerateSymmetricKey from
// the input) derive with the parameter list: KDF_HASH_ALGORITHM, and for
// PBKDF2 KDF_SALT and KDF_ITERATION_COUNT (8 bytes).
NTSTATUS WinBCryptKeyDerivation(BCRYPT_KEY_HANDLE hKey, BCryptBufferDesc* pParameterList, PUCHAR pbDerivedKey,
                                ULONG cbDerivedKey, ULONG* pcbResult, ULONG dwFlags);
// Key pairs of "DH" and the "ECDH" algorithms; blob types "DHPUBLICBLOB",
// "DHPRIVATEBLOB", "ECCPUBLICBLOB", "ECCPRIVATEBLOB". Key pairs of "RSA"
// and "RSA_SIGN" (512 to 16384 bits in steps of 64, exponent 65537):
// "RSAPUBLICBLOB", "RSAPRIVATEBLOB", "RSAFULLPRIVATEBLOB", and the CryptoAPI
// blobs "CAPIPUBLICBLOB" and "CAPIPRIVATEBLOB" (numbers little-endian; a
// private one imports as "CAPIPUBLICBLOB" too, its public half);
// "OpaqueKeyBlob" is the CryptoAPI private blob, or the public one of a
// public key. "DSA" (512 to 3072 bits in
// steps of 64; above 1024 bits the second blob version, SHA-256 groups):
// "DSAPUBLICBLOB", "DSAPRIVATEBLOB". "ECDSA_P256" .. "ECDSA_P521" and
// "ECDSA" (curve as for ECDH): the ECC blobs with the ECDSA magic values.
NTSTATUS WinBCryptGenerateKeyPair(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_KEY_HANDLE* phKey, ULONG dwLength,
                                  ULONG dwFlags);
NTSTATUS WinBCryptFinalizeKeyPair(BCRYPT_KEY_HANDLE hKey, ULONG dwFlags);
NTSTATUS WinBCryptImportKeyPair(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_KEY_HANDLE hImportKey, LPCWSTR pszBlobType,
                                BCRYPT_KEY_HANDLE* phKey, PUCHAR pbInput, ULONG cbInput, ULONG dwFlags);
// PKCS #1 v1.5 (BCRYPT_PAD_PKCS1; a padding record without a hash name
// signs the bytes as they are) or PSS (BCRYPT_PAD_PSS) for RSA; DSA and
// ECDSA signatures are r and s side by side, each of the group's length.
// A signature that does not match is STATUS_INVALID_SIGNATURE.
NTSTATUS WinBCryptSignHash(BCRYPT_KEY_HANDLE hKey, void* pPaddingInfo, PUCHAR pbInput, ULONG cbInput,
                           PUCHAR pbOutput, ULONG cbOutput, ULONG* pcbResult, ULONG dwFlags);
NTSTATUS WinBCryptVerifySignature(BCRYPT_KEY_HANDLE hKey, void* pPaddingInfo, PUCHAR pbHash, ULONG cbHash,
                                  PUCHAR pbSignature, ULONG cbSignature, ULONG dwFlags);
NTSTATUS WinBCryptSecretAgreement(BCRYPT_KEY_HANDLE hPrivKey, BCRYPT_KEY_HANDLE hPubKey,
                                  BCRYPT_SECRET_HANDLE* phAgreedSecret, ULONG dwFlags);
NTSTATUS WinBCryptDestroySecret(BCRYPT_SECRET_HANDLE hSecret);
NTSTATUS WinBCryptDeriveKey(BCRYPT_SECRET_HANDLE hSharedSecret, LPCWSTR pwszKDF, BCryptBufferDesc* pParameterList,
                            PUCHAR pbDerivedKey, ULONG cbDerivedKey, ULONG* pcbResult, ULONG dwFlags);
// The one provider, the one local context "Default", and the algorithms of
// the operation classes asked for (0 for all).
NTSTATUS WinBCryptEnumRegisteredProviders(ULONG* pcbBuffer, CRYPT_PROVIDERS** ppBuffer);
NTSTATUS WinBCryptEnumContexts(ULONG dwTable, ULONG* pcbBuffer, CRYPT_CONTEXTS** ppBuffer);
// The algorithms of one interface (BCRYPT_CIPHER_INTERFACE 1 .. BCRYPT_KEY_DERIVATION_INTERFACE 7) in "Default".
NTSTATUS WinBCryptEnumContextFunctions(ULONG dwTable, LPCWSTR pszContext, ULONG dwInterface, ULONG* pcbBuffer,
                                       CRYPT_CONTEXT_FUNCTIONS** ppBuffer);
NTSTATUS WinBCryptEnumAlgorithms(ULONG dwAlgOperations, ULONG* pAlgCount, BCRYPT_ALGORITHM_IDENTIFIER** ppAlgList,
                                 ULONG dwFlags);

// Registers the two modules with their exports (again after a test replaced one).
void WinBCryptRegisterModules();

}  // namespace Korvane
