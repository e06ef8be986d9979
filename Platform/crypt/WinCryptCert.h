// The CryptoAPI stand-in, certificates: contexts, stores, properties, names,
// object identifiers, encoding and decoding, public keys, chains and the
// legacy providers ("Advapi32.dll"), all over OpenSSL.
//
// Records are laid out as the system's. Every export returns FALSE (or nil,
// or 0) on failure and sets the thread's last error; none throws.
//
// System stores are folders <base>/<Location>/<Name>, made on first open:
//   CurrentUser and CurrentUserGroupPolicy: the base is
//     $XDG_CONFIG_HOME/korvane/certstore (~/.config/...), folders 0700;
//   the six machine locations: $KV_CERTSTORE_MACHINE_DIR, else
//     /var/lib/korvane/certstore, folders 0755.
// A certificate is <SHA-1 thumbprint in upper-case hex>.cer (its DER); its
// persisted properties (2 key provider information, 11 friendly name) are
// <thumbprint>.<id> beside it. The handle properties (1, 5, 78) live with
// the context in this process only: a handle means nothing to another one.
//
// Legacy provider containers are files of the RSA key blobs, in
// $XDG_CONFIG_HOME/korvane/csp (0700, files 0600), or under
// $KV_CSP_MACHINE_DIR (else /var/lib/korvane/csp) with CRYPT_MACHINE_KEYSET.
#pragma once

#include <cstdint>

#include "WinCOM.h"
#include "WinCryptApi.h"
#include "WinRegistry.h"

namespace Korvane {

using HCERTSTORE = void*;
using HCRYPTPROV = uint64_t;
using HCRYPTKEY = uint64_t;
using HCRYPTHASH = uint64_t;
using HCRYPTPROV_OR_NCRYPT_KEY_HANDLE = uint64_t;
using ALG_ID = DWORD;
using LPSTR = char*;
using LPCSTR = const char*;

using CRYPT_INTEGER_BLOB = CRYPTOAPI_BLOB;
using CRYPT_DER_BLOB = CRYPTOAPI_BLOB;
using CRYPT_OBJID_BLOB = CRYPTOAPI_BLOB;
using CERT_NAME_BLOB = CRYPTOAPI_BLOB;
using CERT_RDN_VALUE_BLOB = CRYPTOAPI_BLOB;
using CRYPT_DATA_BLOB = CRYPTOAPI_BLOB;
using CRYPT_HASH_BLOB = CRYPTOAPI_BLOB;

// Holds a DER bit string, whose length need not be a multiple of 8. The number of valid bits is
// cbData * 8 - cUnusedBits, so 2 bytes with 7 unused bits carry 9 bits. The unused bits are the
// low ones of the last byte.
struct CRYPT_BIT_BLOB {
  DWORD cbData;
  BYTE* pbData;
  DWORD cUnusedBits;
};
struct CRYPT_ALGORITHM_IDENTIFIER {
  // A dotted-decimal identifier in narrow characters. Parameters beside it holds encoded DER, not
  // a decoded value, and cbData is 0 when the algorithm has no parameters.
  LPSTR pszObjId;
  CRYPT_OBJID_BLOB Parameters;
};
struct CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_BLOB PublicKey;
};
struct CERT_EXTENSION {
  LPSTR pszObjId;
  BOOL fCritical;
  CRYPT_OBJID_BLOB Value;
};
struct CERT_EXTENSIONS {
  DWORD cExtension;
  CERT_EXTENSION* rgExtension;
};
// The decoded body of a certificate. The blobs and strings are pointers, so copying this record
// copies no data and the copy depends on the memory behind the first one.
struct CERT_INFO {
  // Zero-based as in X.509: 0 is a version 1 certificate and 2 a version 3 one, the version that
  // can carry extensions.
  DWORD dwVersion;
  // DER stores integers big-endian, so the bytes must be reversed when moving between the two: a
  // serial encoded as 01 02 03 is held here as 03 02 01. A comparison or hex display that skips
  // the reversal gives a different number.
  CRYPT_INTEGER_BLOB SerialNumber;  // little-endian, as the system keeps it
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer;
  // FILETIME counts 100-nanosecond steps from 1601-01-01 UTC, so the Unix epoch is
  // 116444736000000000. Converting from Unix seconds means multiplying by 10000000 and adding that
  // offset.
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  CRYPT_BIT_BLOB IssuerUniqueId;
  CRYPT_BIT_BLOB SubjectUniqueId;
  DWORD cExtension;
  CERT_EXTENSION* rgExtension;
};
// With 8-byte pointers each blob takes 16 bytes (a 4-byte count, 4 of padding, the pointer), a bit
// blob 24 and the public key information 48. The total runs 8 + 16 + 24 + 16 + 8 + 8 + 16 + 48 +
// 24 + 24 + 8 + 8 = 208. Reordering fields, packing, or a 32-bit build changes the sum and stops
// compilation here.
static_assert(sizeof(CERT_INFO) == 208, "the system's layout");
// The public face of a reference-counted certificate. Callers hold it through a const pointer and
// give it back with WinCertFreeCertificateContext; the encoded bytes and pCertInfo belong to the
// context and must not be used after the last reference goes.
struct CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  CERT_INFO* pCertInfo;
  HCERTSTORE hCertStore;
};
using PCERT_CONTEXT = CERT_CONTEXT*;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

// The outer shell of a signed object, split into its three parts. ToBeSigned keeps the encoded
// inner bytes, tag and length included, because the signature covers exactly those bytes; decoding
// and encoding them again could change them and break verification.
struct CERT_SIGNED_CONTENT_INFO {
  CRYPT_DER_BLOB ToBeSigned;
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CRYPT_BIT_BLOB Signature;
};
struct CERT_RDN_ATTR {
  LPSTR pszObjId;
  // One of the CERT_RDN_* types, which says how to read the bytes in Value: the character width
  // differs between, say, a BMP string and a UTF-8 one.
  DWORD dwValueType;
  CERT_RDN_VALUE_BLOB Value;
};
// One relative name, which may hold several attributes at once (a multi-valued RDN, written with a
// plus sign in text). Code that reads just the first attribute loses the others.
struct CERT_RDN {
  DWORD cRDNAttr;
  CERT_RDN_ATTR* rgRDNAttr;
};
struct CERT_NAME_INFO {
  DWORD cRDN;
  CERT_RDN* rgRDN;
};
// A tagged union: dwAltNameChoice must be read first, since the members overlap and mix pointers
// with inline blobs. Reading pwszDNSName when the choice is CERT_ALT_NAME_IP_ADDRESS would take a
// byte count for part of a pointer.
struct CERT_ALT_NAME_ENTRY {
  DWORD dwAltNameChoice;
  union {
    CRYPTOAPI_BLOB* pOtherName;  // not decoded here
    LPWSTR pwszRfc822Name;
    LPWSTR pwszDNSName;
    CERT_NAME_BLOB DirectoryName;
    LPWSTR pwszURL;
    CRYPT_DATA_BLOB IPAddress;
    LPSTR pszRegisteredID;
  };
};
struct CERT_ALT_NAME_INFO {
  DWORD cAltEntry;
  CERT_ALT_NAME_ENTRY* rgAltEntry;
};
// Each part is optional in the extension, so a reader has to check cbData before relying on a
// blob. Issuer and serial number identify the issuing certificate together, not separately.
struct CERT_AUTHORITY_KEY_ID_INFO {
  CRYPT_DATA_BLOB KeyId;
  CERT_NAME_BLOB CertIssuer;
  CRYPT_INTEGER_BLOB CertSerialNumber;
};
struct CERT_REQUEST_INFO {
  DWORD dwVersion;
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  DWORD cAttribute;
  void* rgAttribute;
};
// An array of pointers to narrow identifier strings, cUsageIdentifier of them. The same record
// serves as decoded extension, as requested usage in a chain and as usage result on a chain
// element.
struct CERT_ENHKEY_USAGE {
  DWORD cUsageIdentifier;
  LPSTR* rgpszUsageIdentifier;
};
struct CRYPT_KEY_PROV_PARAM {
  DWORD dwParam;
  BYTE* pbData;
  DWORD cbData;
  DWORD dwFlags;
};
// Names the private key that belongs to a certificate without containing it: the container, the
// provider and dwKeySpec together locate the key. That makes it fit to be persisted, whereas a
// handle value would be meaningless after the process ends.
struct CRYPT_KEY_PROV_INFO {
  LPWSTR pwszContainerName;
  LPWSTR pwszProvName;
  DWORD dwProvType;
  DWORD dwFlags;
  DWORD cProvParam;
  CRYPT_KEY_PROV_PARAM* rgProvParam;
  DWORD dwKeySpec;
};
struct CRYPT_OID_INFO {
  DWORD cbSize;
  LPCSTR pszOID;
  LPCWSTR pwszName;
  DWORD dwGroupId;
  // All three members are the same 4 bytes under different names; dwGroupId decides which reading
  // applies, for example Algid for hash and encryption algorithms.
  union {
    DWORD dwValue;
    ALG_ID Algid;
    DWORD dwLength;
  };
  CRYPT_DATA_BLOB ExtraInfo;
};
struct CERT_SYSTEM_STORE_INFO {
  DWORD cbSize;
};
// dwType chooses how the listed usages combine, as in the CryptoAPI: 0 asks for all of them, 1 for
// at least one.
struct CERT_USAGE_MATCH {
  DWORD dwType;
  CERT_ENHKEY_USAGE Usage;
};
struct CERT_CHAIN_PARA {
  DWORD cbSize;
  CERT_USAGE_MATCH RequestedUsage;
};
// Bit masks, with 0 in dwErrorStatus meaning no error was found. A chain can be built successfully
// and still carry errors here, so the return value of WinCertGetCertificateChain alone does not
// say that a certificate is valid.
struct CERT_TRUST_STATUS {
  DWORD dwErrorStatus;
  DWORD dwInfoStatus;
};
struct CERT_CHAIN_ELEMENT {
  DWORD cbSize;
  // Borrowed from the chain. To keep the certificate after WinCertFreeCertificateChain, take a
  // reference with WinCertDuplicateCertificateContext first.
  PCCERT_CONTEXT pCertContext;
  CERT_TRUST_STATUS TrustStatus;
  void* pRevocationInfo;
  CERT_ENHKEY_USAGE* pIssuanceUsage;
  CERT_ENHKEY_USAGE* pApplicationUsage;
  LPCWSTR pwszExtendedErrorInfo;
};
struct CERT_SIMPLE_CHAIN {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cElement;
  // An array of pointers, not of records, so it is indexed as rgpElement[i]->field. By CryptoAPI
  // convention element 0 is the end certificate and later ones lead towards the root.
  CERT_CHAIN_ELEMENT** rgpElement;
  void* pTrustListInfo;
  BOOL fHasRevocationFreshnessTime;
  DWORD dwRevocationFreshnessTime;
};
struct CERT_CHAIN_CONTEXT {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cChain;
  CERT_SIMPLE_CHAIN** rgpChain;
  DWORD cLowerQualityChainContext;
  void* rgpLowerQualityChainContext;
  BOOL fHasRevocationFreshnessTime;
  DWORD dwRevocationFreshnessTime;
  DWORD dwCreateFlags;
  // Stands where the system has a GUID. As a byte array it needs no alignment, but it still falls
  // at offset 52 because the 4-byte fields before it end there.
  BYTE ChainId[16];
};
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;
// The 8-byte header of a legacy key blob. An RSA public blob continues with RSAPUBKEY (12 bytes)
// and the modulus in little-endian order, so a 2048-bit key takes 8 + 12 + 256 = 276 bytes.
struct PUBLICKEYSTRUC {
  BYTE bType;
  BYTE bVersion;
  uint16_t reserved;
  ALG_ID aiKeyAlg;
};
struct RSAPUBKEY {
  DWORD magic;
  // In bits, so the modulus that follows takes bitlen / 8 bytes. In a private blob the five
  // half-length values and the private exponent come after it: for 2048 bits, 20 + 256 + 5 * 128 +
  // 256 = 1172 bytes.
  DWORD bitlen;
  DWORD pubexp;
};

// Encodings.
constexpr DWORD X509_ASN_ENCODING = 0x1;
// Sits in the high word so that it can be combined with the certificate encoding in the low word:
// both together give 0x10001.
constexpr DWORD PKCS_7_ASN_ENCODING = 0x10000;

// Structure types, as the system numbers them (passed as small pointers).
inline LPCSTR StructType(uintptr_t AValue) { return reinterpret_cast<LPCSTR>(AValue); }
// These numbers share one parameter with identifier strings such as szOID_RSA_signingTime. They go
// through StructType, and a receiver must test for a small value before treating the pointer as
// text, since address 1 cannot be read.
constexpr uintptr_t X509_CERT = 1;
constexpr uintptr_t X509_CERT_TO_BE_SIGNED = 2;
constexpr uintptr_t X509_CERT_REQUEST_TO_BE_SIGNED = 4;
constexpr uintptr_t X509_ALTERNATE_NAME = 12;
constexpr uintptr_t RSA_CSP_PUBLICKEYBLOB = 19;
constexpr uintptr_t X509_ENHANCED_KEY_USAGE = 36;
constexpr uintptr_t PKCS_RSA_PRIVATE_KEY = 43;
constexpr uintptr_t X509_OBJECT_IDENTIFIER = 73;
constexpr uintptr_t X509_ALGORITHM_IDENTIFIER = 74;
constexpr const char* szOID_SUBJECT_KEY_IDENTIFIER = "2.5.29.14";
constexpr const char* szOID_AUTHORITY_KEY_IDENTIFIER = "2.5.29.1";
constexpr const char* szOID_RSA_signingTime = "1.2.840.113549.1.9.5";

// With the allocation flags the output argument changes meaning: it is the address of a pointer
// that receives a new buffer, not the buffer itself. As in the CryptoAPI, the caller then frees
// that buffer with LocalFree.
constexpr DWORD CRYPT_ENCODE_ALLOC_FLAG = 0x8000;
// Lets the decoded record point into the encoded input instead of copying from it, so the input
// has to outlive the record.
constexpr DWORD CRYPT_DECODE_NOCOPY_FLAG = 0x1;
constexpr DWORD CRYPT_DECODE_ALLOC_FLAG = 0x8000;

// Alternative name choices.
constexpr DWORD CERT_ALT_NAME_OTHER_NAME = 1;
// Each choice is the X.509 context tag plus one: an rfc822Name has tag 1 and is 2 here, an IP
// address has tag 7 and is 8. The gaps at 4 and 6 are the X.400 address and EDI party name forms.
constexpr DWORD CERT_ALT_NAME_RFC822_NAME = 2;
constexpr DWORD CERT_ALT_NAME_DNS_NAME = 3;
constexpr DWORD CERT_ALT_NAME_DIRECTORY_NAME = 5;
constexpr DWORD CERT_ALT_NAME_URL = 7;
constexpr DWORD CERT_ALT_NAME_IP_ADDRESS = 8;
constexpr DWORD CERT_ALT_NAME_REGISTERED_ID = 9;

// RDN value types.
constexpr DWORD CERT_RDN_ANY_TYPE = 0;
// These are not ASN.1 tags and need mapping in both directions. The overlap is easy to miss: 12
// means a BMP string here but is the tag of a UTF8String, which is 13 in this list.
constexpr DWORD CERT_RDN_ENCODED_BLOB = 1;
constexpr DWORD CERT_RDN_OCTET_STRING = 2;
constexpr DWORD CERT_RDN_NUMERIC_STRING = 3;
constexpr DWORD CERT_RDN_PRINTABLE_STRING = 4;
constexpr DWORD CERT_RDN_TELETEX_STRING = 5;
constexpr DWORD CERT_RDN_IA5_STRING = 7;
constexpr DWORD CERT_RDN_UNIVERSAL_STRING = 11;
constexpr DWORD CERT_RDN_BMP_STRING = 12;
constexpr DWORD CERT_RDN_UTF8_STRING = 13;

// Name strings.
constexpr DWORD CERT_SIMPLE_NAME_STR = 1;
// The low values pick one format, while the flags from 0x01000000 up modify it and are combined by
// OR: X.500 format in reverse order is 0x02000003. The format has to be compared after masking the
// flags off.
constexpr DWORD CERT_OID_NAME_STR = 2;
constexpr DWORD CERT_X500_NAME_STR = 3;
constexpr DWORD CERT_NAME_STR_SEMICOLON_FLAG = 0x40000000;
constexpr DWORD CERT_NAME_STR_NO_PLUS_FLAG = 0x20000000;
constexpr DWORD CERT_NAME_STR_NO_QUOTING_FLAG = 0x10000000;
constexpr DWORD CERT_NAME_STR_CRLF_FLAG = 0x08000000;
constexpr DWORD CERT_NAME_STR_COMMA_FLAG = 0x04000000;
constexpr DWORD CERT_NAME_STR_REVERSE_FLAG = 0x02000000;
constexpr DWORD CERT_NAME_STR_FORWARD_FLAG = 0x01000000;

constexpr DWORD CERT_NAME_EMAIL_TYPE = 1;
constexpr DWORD CERT_NAME_RDN_TYPE = 2;
constexpr DWORD CERT_NAME_ATTR_TYPE = 3;
constexpr DWORD CERT_NAME_SIMPLE_DISPLAY_TYPE = 4;
constexpr DWORD CERT_NAME_FRIENDLY_DISPLAY_TYPE = 5;
constexpr DWORD CERT_NAME_DNS_TYPE = 6;
constexpr DWORD CERT_NAME_URL_TYPE = 7;
constexpr DWORD CERT_NAME_UPN_TYPE = 8;
// Makes the name come from the issuer instead of the subject. It goes in dwFlags, not in dwType,
// where the value 1 would mean the e-mail type.
constexpr DWORD CERT_NAME_ISSUER_FLAG = 0x1;

// Object identifier information.
constexpr DWORD CRYPT_OID_INFO_OID_KEY = 1;
// The key kind also fixes what the untyped pvKey points to: a narrow string for an identifier, a
// wide string for a name, an ALG_ID for an algorithm number.
constexpr DWORD CRYPT_OID_INFO_NAME_KEY = 2;
constexpr DWORD CRYPT_OID_INFO_ALGID_KEY = 3;
constexpr DWORD CRYPT_HASH_ALG_OID_GROUP_ID = 1;
constexpr DWORD CRYPT_ENCRYPT_ALG_OID_GROUP_ID = 2;
constexpr DWORD CRYPT_PUBKEY_ALG_OID_GROUP_ID = 3;
constexpr DWORD CRYPT_SIGN_ALG_OID_GROUP_ID = 4;
constexpr DWORD CRYPT_RDN_ATTR_OID_GROUP_ID = 5;
constexpr DWORD CRYPT_EXT_OR_ATTR_OID_GROUP_ID = 6;
constexpr DWORD CRYPT_ENHKEY_USAGE_OID_GROUP_ID = 7;

// Stores.
constexpr uintptr_t CERT_STORE_PROV_MEMORY = 2;
// Passed as a small pointer in lpszStoreProvider, in the same way as the structure types.
constexpr uintptr_t CERT_STORE_PROV_SYSTEM_W = 10;
constexpr uintptr_t CERT_STORE_PROV_SYSTEM = CERT_STORE_PROV_SYSTEM_W;
constexpr DWORD CERT_STORE_READONLY_FLAG = 0x8000;
constexpr DWORD CERT_STORE_OPEN_EXISTING_FLAG = 0x4000;
constexpr DWORD CERT_STORE_CREATE_NEW_FLAG = 0x2000;
constexpr DWORD CERT_STORE_DELETE_FLAG = 0x10;
constexpr DWORD CERT_CLOSE_STORE_FORCE_FLAG = 0x1;
constexpr DWORD CERT_CLOSE_STORE_CHECK_FLAG = 0x2;
constexpr DWORD CERT_SYSTEM_STORE_LOCATION_SHIFT = 16;
// The location is a number in bits 16 to 23, not a set of flags: 6 (users) is not 2 and 4
// combined. Take (flags & mask) >> 16 and compare it whole; the open flags lie below bit 16 and do
// not disturb it.
constexpr DWORD CERT_SYSTEM_STORE_LOCATION_MASK = 0x00FF0000;
constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = 1u << 16;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = 2u << 16;
constexpr DWORD CERT_SYSTEM_STORE_CURRENT_SERVICE = 4u << 16;
constexpr DWORD CERT_SYSTEM_STORE_SERVICES = 5u << 16;
constexpr DWORD CERT_SYSTEM_STORE_USERS = 6u << 16;
constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER_GROUP_POLICY = 7u << 16;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE_GROUP_POLICY = 8u << 16;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE_ENTERPRISE = 9u << 16;

constexpr DWORD CERT_STORE_ADD_NEW = 1;
// The dispositions matter when the store already holds the certificate. In a folder store equal
// DER gives an equal thumbprint and thus the same file name, so two copies cannot lie side by side
// there.
constexpr DWORD CERT_STORE_ADD_USE_EXISTING = 2;
constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING = 3;
constexpr DWORD CERT_STORE_ADD_ALWAYS = 4;

constexpr DWORD CERT_FIND_ANY = 0;
// The high word is the kind of comparison and the low word the field it applies to. The two string
// searches share kind 8 and differ in the low word, giving 0x80007 for the subject and 0x80004 for
// the issuer.
constexpr DWORD CERT_FIND_SHA1_HASH = 1u << 16;
constexpr DWORD CERT_FIND_SUBJECT_STR_W = (8u << 16) | 7;
constexpr DWORD CERT_FIND_ISSUER_STR_W = (8u << 16) | 4;
constexpr DWORD CERT_FIND_EXISTING = 13u << 16;
constexpr DWORD CERT_FIND_SUBJECT_CERT = 11u << 16;

// Context properties.
constexpr DWORD CERT_KEY_PROV_HANDLE_PROP_ID = 1;
constexpr DWORD CERT_KEY_PROV_INFO_PROP_ID = 2;
constexpr DWORD CERT_SHA1_HASH_PROP_ID = 3;
constexpr DWORD CERT_MD5_HASH_PROP_ID = 4;
constexpr DWORD CERT_KEY_CONTEXT_PROP_ID = 5;
constexpr DWORD CERT_FRIENDLY_NAME_PROP_ID = 11;
constexpr DWORD CERT_NCRYPT_KEY_HANDLE_PROP_ID = 78;
// Fills the place of AT_KEYEXCHANGE or AT_SIGNATURE to say that the handle beside it is a CNG key.
// Both handle kinds are plain 64-bit integers, so this value is what tells the caller which
// release function fits.
constexpr DWORD CERT_NCRYPT_KEY_SPEC = 0xFFFFFFFF;

// The handle property 5: the key of a context.
struct CERT_KEY_CONTEXT {
  DWORD cbSize;
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProv;
  DWORD dwKeySpec;
};

constexpr DWORD CRYPT_ACQUIRE_CACHE_FLAG = 0x1;
constexpr DWORD CRYPT_ACQUIRE_SILENT_FLAG = 0x40;
constexpr DWORD CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG = 0x10000;
constexpr DWORD CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG = 0x20000;
constexpr DWORD CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG = 0x40000;

constexpr DWORD CERT_STORE_SIGNATURE_FLAG = 0x1;
constexpr DWORD CERT_STORE_TIME_VALIDITY_FLAG = 0x2;

// Errors.
constexpr DWORD CRYPT_E_UNKNOWN_ALGO = 0x80091002;
// The codes have the high bit set and are held as unsigned DWORDs. Compare them for equality; a
// test for less than zero works only after a cast to a signed 32-bit type.
constexpr DWORD CRYPT_E_BAD_ENCODE = 0x80092002;
constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004;
constexpr DWORD CRYPT_E_EXISTS = 0x80092005;
constexpr DWORD CRYPT_E_NO_KEY_PROPERTY = 0x8009200B;
constexpr DWORD CRYPT_E_ASN1_BADTAG = 0x8009310B;
constexpr DWORD CRYPT_E_ASN1_EOD = 0x80093102;
constexpr DWORD CRYPT_E_INVALID_X500_STRING = 0x80092023;
constexpr DWORD NTE_BAD_KEY = 0x80090003;
constexpr DWORD NTE_BAD_DATA = 0x80090005;
constexpr DWORD NTE_BAD_SIGNATURE = 0x80090006;
constexpr DWORD NTE_BAD_ALGID = 0x80090008;
constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
constexpr DWORD NTE_BAD_HASH = 0x80090002;
constexpr DWORD NTE_BAD_UID = 0x80090001;
constexpr DWORD NTE_NO_KEY = 0x8009000D;
constexpr DWORD NTE_EXISTS = 0x8009000F;
constexpr DWORD NTE_BAD_KEYSET = 0x80090016;
constexpr DWORD NTE_BAD_PUBLIC_KEY = 0x80090015;
constexpr DWORD NTE_BAD_TYPE = 0x8009000A;
constexpr DWORD NTE_BAD_LEN = 0x80090004;
constexpr DWORD NTE_PERM = 0x80090010;
constexpr DWORD NTE_BAD_PROV_TYPE = 0x80090014;
constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017;

// Legacy providers.
constexpr DWORD PROV_RSA_FULL = 1;
constexpr DWORD PROV_RSA_AES = 24;
// Spans four bits, so test it with (flags & value) == value. It asks for a provider without a
// persisted key container, which is enough for hashing, random bytes and public key work.
constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
constexpr DWORD CRYPT_NEWKEYSET = 0x8;
constexpr DWORD CRYPT_DELETEKEYSET = 0x10;
constexpr DWORD CRYPT_MACHINE_KEYSET = 0x20;
constexpr DWORD CRYPT_SILENT = 0x40;
constexpr DWORD CRYPT_EXPORTABLE = 0x1;
constexpr DWORD CRYPT_FIRST = 1;
constexpr DWORD CRYPT_NEXT = 2;
constexpr DWORD PP_ENUMCONTAINERS = 2;
constexpr DWORD PP_NAME = 4;
constexpr DWORD PP_CONTAINER = 6;
constexpr DWORD AT_KEYEXCHANGE = 1;
constexpr DWORD AT_SIGNATURE = 2;
constexpr DWORD HP_ALGID = 1;
constexpr DWORD HP_HASHVAL = 2;
constexpr DWORD HP_HASHSIZE = 4;
constexpr DWORD KP_ALGID = 7;
constexpr DWORD KP_KEYLEN = 9;
constexpr DWORD PUBLICKEYBLOB = 0x6;
constexpr DWORD PRIVATEKEYBLOB = 0x7;
constexpr DWORD PLAINTEXTKEYBLOB = 0x8;
constexpr BYTE CUR_BLOB_VERSION = 2;
// An ALG_ID packs a class (bits 13 to 15), a type (bits 9 to 12) and a number (bits 0 to 8).
// CALG_AES_128 is 0x6000 + 0x600 + 14 = 0x660E; signing and exchange RSA differ in the class
// alone, 0x2400 against 0xA400.
constexpr ALG_ID CALG_MD5 = 0x8003;
constexpr ALG_ID CALG_SHA1 = 0x8004;
constexpr ALG_ID CALG_SHA_256 = 0x800C;
constexpr ALG_ID CALG_SHA_384 = 0x800D;
constexpr ALG_ID CALG_SHA_512 = 0x800E;
constexpr ALG_ID CALG_RSA_SIGN = 0x2400;
constexpr ALG_ID CALG_RSA_KEYX = 0xA400;
constexpr ALG_ID CALG_AES_128 = 0x660E;
constexpr ALG_ID CALG_AES_192 = 0x660F;
constexpr ALG_ID CALG_AES_256 = 0x6610;
constexpr ALG_ID CALG_3DES = 0x6603;
constexpr ALG_ID CALG_ECDSA = 0x2203;
constexpr ALG_ID CALG_DSS_SIGN = 0x2200;
// Flag values have meaning per function: 0x40 is also CRYPT_SILENT when acquiring a provider, and
// 0x1 below is also CRYPT_EXPORTABLE when making a key.
constexpr DWORD CRYPT_OAEP = 0x40;
constexpr DWORD CRYPT_NOHASHOID = 0x1;

// The exports, with the system's signatures (their names without "Win").
PCCERT_CONTEXT WinCertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                               DWORD cbCertEncoded);
PCCERT_CONTEXT WinCertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
BOOL WinCertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
HCERTSTORE WinCertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV hCryptProv, DWORD dwFlags,
                            const void* pvPara);
HCERTSTORE WinCertOpenSystemStoreW(HCRYPTPROV hProv, LPCWSTR szSubsystemProtocol);
BOOL WinCertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
using PFN_CERT_ENUM_SYSTEM_STORE_LOCATION = BOOL (*)(LPCWSTR pwszStoreLocation, DWORD dwFlags, void* pvReserved,
                                                     void* pvArg);
using PFN_CERT_ENUM_SYSTEM_STORE = BOOL (*)(const void* pvSystemStore, DWORD dwFlags,
                                            CERT_SYSTEM_STORE_INFO* pStoreInfo, void* pvReserved, void* pvArg);
BOOL WinCertEnumSystemStoreLocation(DWORD dwFlags, void* pvArg, PFN_CERT_ENUM_SYSTEM_STORE_LOCATION pfnEnum);
BOOL WinCertEnumSystemStore(DWORD dwFlags, void* pvSystemStoreLocationPara, void* pvArg,
                            PFN_CERT_ENUM_SYSTEM_STORE pfnEnum);
// Follows the CryptoAPI's ownership rule: the previous context is released by the call, so a loop
// passes each result back in and does not free it. A loop left early must free the context it
// still holds. WinCertFindCertificateInStore works the same way.
PCCERT_CONTEXT WinCertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);
BOOL WinCertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext, DWORD dwAddDisposition,
                                         PCCERT_CONTEXT* ppStoreContext);
BOOL WinCertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                         DWORD cbCertEncoded, DWORD dwAddDisposition,
                                         PCCERT_CONTEXT* ppCertContext);
PCCERT_CONTEXT WinCertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
                                             DWORD dwFindType, const void* pvFindPara,
                                             PCCERT_CONTEXT pPrevCertContext);
// As in the CryptoAPI, this consumes the caller's reference even when it fails. To delete while
// enumerating, duplicate the context and delete the duplicate, so that the original can still
// serve as the previous one.
BOOL WinCertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext);
PCCERT_CONTEXT WinCertGetSubjectCertificateFromStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                     CERT_INFO* pCertId);
// A nil pvData asks for the size, which comes back in pcbData; a second call with a buffer of that
// size fetches the value.
BOOL WinCertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData,
                                          DWORD* pcbData);
BOOL WinCertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags,
                                          const void* pvData);
// The count is signed because the CryptoAPI reports -1 for certificates with no usage restriction,
// which differs from 0, no usage in common.
BOOL WinCertGetValidUsages(DWORD cCerts, PCCERT_CONTEXT* rghCerts, int* cNumOIDs, LPSTR* rghOIDs, DWORD* pcbOIDs);
// pdwFlags is both input and output: it names the checks to make, and on return the bits still set
// are the checks that failed. TRUE with a non-zero result is therefore not a pass.
BOOL WinCertVerifySubjectCertificateContext(PCCERT_CONTEXT pSubject, PCCERT_CONTEXT pIssuer, DWORD* pdwFlags);
BOOL WinCertGetCertificateChain(void* hChainEngine, PCCERT_CONTEXT pCertContext, FILETIME* pTime,
                                HCERTSTORE hAdditionalStore, CERT_CHAIN_PARA* pChainPara, DWORD dwFlags,
                                void* pvReserved, PCCERT_CHAIN_CONTEXT* ppChainContext);
void WinCertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);
// csz and the result count characters, including the terminator, so a result of 1 is an empty
// string. The provider functions below count wide strings in bytes instead.
DWORD WinCertNameToStrW(DWORD dwCertEncodingType, const CERT_NAME_BLOB* pName, DWORD dwStrType, LPWSTR psz,
                        DWORD csz);
BOOL WinCertStrToNameW(DWORD dwCertEncodingType, LPCWSTR pszX500, DWORD dwStrType, void* pvReserved, BYTE* pbEncoded,
                       DWORD* pcbEncoded, LPCWSTR* ppszError);
DWORD WinCertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                            LPWSTR pszNameString, DWORD cchNameString);
const CRYPT_OID_INFO* WinCryptFindOIDInfo(DWORD dwKeyType, const void* pvKey, DWORD dwGroupId);
LPCSTR WinCertAlgIdToOID(DWORD dwAlgId);
BOOL WinCryptEncodeObjectEx(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo, DWORD dwFlags,
                            void* pEncodePara, void* pvEncoded, DWORD* pcbEncoded);
BOOL WinCryptDecodeObjectEx(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded,
                            DWORD cbEncoded, DWORD dwFlags, void* pDecodePara, void* pvStructInfo,
                            DWORD* pcbStructInfo);
// The key handle is one of the CNG stand-in's ("Bcrypt.dll"), for BCryptDestroyKey.
BOOL WinCryptImportPublicKeyInfoEx2(DWORD dwCertEncodingType, CERT_PUBLIC_KEY_INFO* pInfo, DWORD dwFlags,
                                    void* pvAuxInfo, void** phKey);
BOOL WinCryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey, DWORD dwKeySpec,
                                 DWORD dwCertEncodingType, CERT_PUBLIC_KEY_INFO* pInfo, DWORD* pcbInfo);
BOOL WinCryptExportPublicKeyInfoEx(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey, DWORD dwKeySpec,
                                   DWORD dwCertEncodingType, LPSTR pszPublicKeyObjId, DWORD dwFlags,
                                   void* pvAuxInfo, CERT_PUBLIC_KEY_INFO* pInfo, DWORD* pcbInfo);
// The caller releases the handle only if pfCallerFreeProvOrNCryptKey comes back TRUE; otherwise it
// belongs to the certificate context. pdwKeySpec then decides between the legacy and the CNG
// release function.
BOOL WinCryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                          HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                          DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey);

// Legacy providers ("Advapi32.dll"): "Microsoft Enhanced RSA and AES
// Cryptographic Provider" (type 24, the default) and "Microsoft Enhanced
// Cryptographic Provider v1.0" (type 1), with RSA key pairs (AT_KEYEXCHANGE,
// AT_SIGNATURE), MD5 and SHA hashes, and AES and 3DES keys derived from them.
BOOL WinCryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                             DWORD dwFlags);
BOOL WinCryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
BOOL WinCryptGetDefaultProviderW(DWORD dwProvType, DWORD* pdwReserved, DWORD dwFlags, LPWSTR pszProvName,
                                 DWORD* pcbProvName);
BOOL WinCryptEnumProviderTypesW(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags, DWORD* pdwProvType,
                                LPWSTR szTypeName, DWORD* pcbTypeName);
BOOL WinCryptEnumProvidersW(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags, DWORD* pdwProvType,
                            LPWSTR szProvName, DWORD* pcbProvName);
// Names come back as narrow strings here, as in the CryptoAPI, although the provider was acquired
// with wide ones. Containers are listed one per call, with CRYPT_FIRST on the first call and
// CRYPT_NEXT after it.
BOOL WinCryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
// The CryptoAPI convention puts the key length in bits into the high word of dwFlags: 0x08000001
// asks for 2048 bits and an exportable key.
BOOL WinCryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey);
BOOL WinCryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
BOOL WinCryptDestroyKey(HCRYPTKEY hKey);
BOOL WinCryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
                       DWORD* pdwDataLen);
BOOL WinCryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                       HCRYPTKEY* phKey);
BOOL WinCryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
BOOL WinCryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash);
BOOL WinCryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
// Reading HP_HASHVAL finishes the hash, after which no more data can be added. To get an
// intermediate value, duplicate the hash and read the duplicate.
BOOL WinCryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
BOOL WinCryptDestroyHash(HCRYPTHASH hHash);
BOOL WinCryptDuplicateHash(HCRYPTHASH hHash, DWORD* pdwReserved, DWORD dwFlags, HCRYPTHASH* phHash);
// CryptoAPI signatures are little-endian, the reverse of what OpenSSL and CNG use, so the bytes
// must be turned round before they are exchanged with either.
BOOL WinCryptSignHashW(HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags, BYTE* pbSignature,
                       DWORD* pdwSigLen);
BOOL WinCryptVerifySignatureW(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen, HCRYPTKEY hPubKey,
                              LPCWSTR szDescription, DWORD dwFlags);
BOOL WinCryptDeriveKey(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags, HCRYPTKEY* phKey);
// Works in place: pdwDataLen is the length of the data and dwBufLen the room in the buffer. The
// final block cipher call adds padding, so 16 bytes of AES input become 32 and the buffer must
// allow for it.
BOOL WinCryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen,
                     DWORD dwBufLen);
BOOL WinCryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen);
BOOL WinCryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer);

// No Authenticode here: both answer E_NOTIMPL.
int32_t WinSignerSignEx(DWORD dwFlags, void* pSubjectInfo, void* pSignerCert, void* pSignatureInfo,
                        void* pProviderInfo, LPCWSTR pwszHttpTimeStamp, void* psRequest, void* pSipData,
                        void** ppSignerContext);
int32_t WinSignerTimeStampEx(DWORD dwFlags, void* pSubjectInfo, LPCWSTR pwszHttpTimeStamp, void* psRequest,
                             void* pSipData, void** ppSignerContext);
// The signer functions return a signed status where 0 is success and a negative value is failure,
// the opposite of the BOOL exports above.
int32_t WinSignerFreeSignerContext(void* pSignerContext);

// Registers the certificate, provider and signer exports (called by
// WinCryptRegisterModules).
void WinCryptRegisterCertExports();

}  // namespace Korvane
