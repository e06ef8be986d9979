// The CryptoAPI stand-in, certificate creation and the simplified message
// functions ("Crypt32.dll"), over OpenSSL's X.509 and CMS.
//
// Keys are named by a CNG key handle of the key storage stand-in (any key
// spec) or by a legacy provider handle with AT_KEYEXCHANGE/AT_SIGNATURE.
// ECDSA certificates and signatures carry ecdsa-with-SHA256/384/512.
#pragma once

#include "WinCryptCert.h"

namespace Korvane {

// Sixteen bytes: eight 16-bit fields without padding. The weekday (Sunday is 0) stands between
// month and day, so a positional initializer must fill it: {2030, 1, 2, 15} is Tuesday, 15
// January, not 2 January.
struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

using CRYPT_ATTR_BLOB = CRYPTOAPI_BLOB;
// One attribute type with a set of values. Each of the cValue blobs holds one value already
// encoded, so the bytes go into a message as they are and must be valid DER.
struct CRYPT_ATTRIBUTE {
  LPSTR pszObjId;
  DWORD cValue;
  CRYPT_ATTR_BLOB* rgValue;
};
struct CRYPT_ATTRIBUTES {
  DWORD cAttr;
  CRYPT_ATTRIBUTE* rgAttr;
};

// The signer and the certificates sent along are separate: pSigningCert selects the key that
// signs, rgpMsgCert lists what the message carries. A signer meant to travel with the message has
// to be in that list too.
struct CRYPT_SIGN_MESSAGE_PARA {
  DWORD cbSize;
  DWORD dwMsgEncodingType;
  PCCERT_CONTEXT pSigningCert;
  CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
  void* pvHashAuxInfo;
  DWORD cMsgCert;
  PCCERT_CONTEXT* rgpMsgCert;
  DWORD cMsgCrl;
  void** rgpMsgCrl;
  // Authenticated attributes are covered by the signature, so changing one afterwards breaks it.
  // The unauthenticated ones below are outside the signature and can be added later, as a
  // countersignature is.
  DWORD cAuthAttr;
  CRYPT_ATTRIBUTE* rgAuthAttr;
  DWORD cUnauthAttr;
  CRYPT_ATTRIBUTE* rgUnauthAttr;
  DWORD dwFlags;
  DWORD dwInnerContentType;
};
using PFN_CRYPT_GET_SIGNER_CERTIFICATE = PCCERT_CONTEXT (*)(void* pvGetArg, DWORD dwCertEncodingType,
                                                            CERT_INFO* pSignerId, HCERTSTORE hMsgCertStore);
struct CRYPT_VERIFY_MESSAGE_PARA {
  DWORD cbSize;
  DWORD dwMsgAndCertEncodingType;
  HCRYPTPROV hCryptProv;
  // Lets the caller supply the signer's certificate. It gets pvGetArg unchanged as its first
  // argument, then the issuer and serial number of the signer and a store of the message's
  // certificates.
  PFN_CRYPT_GET_SIGNER_CERTIFICATE pfnGetSignerCertificate;
  void* pvGetArg;
};
// Describes only the content cipher. The recipients are passed beside it to
// WinCryptEncryptMessage, so one filled structure can serve several recipient lists.
struct CRYPT_ENCRYPT_MESSAGE_PARA {
  DWORD cbSize;
  DWORD dwMsgEncodingType;
  HCRYPTPROV hCryptProv;
  CRYPT_ALGORITHM_IDENTIFIER ContentEncryptionAlgorithm;
  void* pvEncryptionAuxInfo;
  DWORD dwFlags;
  DWORD dwInnerContentType;
};
struct CRYPT_DECRYPT_MESSAGE_PARA {
  DWORD cbSize;
  DWORD dwMsgAndCertEncodingType;
  // The length of rghCertStore, the stores in which a certificate matching one of the message's
  // recipients is looked for.
  DWORD cCertStore;
  HCERTSTORE* rghCertStore;
  DWORD dwFlags;
};
// Passed through the untyped pvEncryptionAuxInfo, so cbSize is the one mark by which a reader can
// check what it was given.
struct CMSG_RC4_AUX_INFO {
  DWORD cbSize;
  DWORD dwBitLen;
};
// Combined with the key length in dwBitLen: 128 bits without salt is 0x40000080. The length has to
// be masked out before it is used as a number.
constexpr DWORD CMSG_RC4_NO_SALT_FLAG = 0x40000000;

// These follow the system's error layout: 0x80091004 is the failure bit, facility 9 and code
// 0x1004. They are unsigned, so a comparison with a signed LONG needs a cast.
constexpr DWORD CRYPT_E_INVALID_MSG_TYPE = 0x80091004;
constexpr DWORD CRYPT_E_INVALID_INDEX = 0x80091008;
constexpr DWORD CRYPT_E_RECIPIENT_NOT_FOUND = 0x8009100B;
constexpr DWORD CRYPT_E_SIGNER_NOT_FOUND = 0x8009100E;
constexpr DWORD CRYPT_E_NO_SIGNER = 0x8009200E;
constexpr DWORD CRYPT_E_NO_DECRYPT_CERT = 0x8009200C;

PCCERT_CONTEXT WinCertCreateSelfSignCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hKey, CERT_NAME_BLOB* pSubjectIssuerBlob,
                                                DWORD dwFlags, CRYPT_KEY_PROV_INFO* pKeyProvInfo,
                                                CRYPT_ALGORITHM_IDENTIFIER* pSignatureAlgorithm,
                                                const SYSTEMTIME* pStartTime, const SYSTEMTIME* pEndTime,
                                                CERT_EXTENSIONS* pExtensions);
// The signature as it goes into the certificate's bit string (DER for ECDSA).
BOOL WinCryptSignCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hKey, DWORD dwKeySpec, DWORD dwCertEncodingType,
                             const BYTE* pbEncodedToBeSigned, DWORD cbEncodedToBeSigned,
                             CRYPT_ALGORITHM_IDENTIFIER* pSignatureAlgorithm, const void* pvHashAuxInfo,
                             BYTE* pbSignature, DWORD* pcbSignature);
// pvStructInfo is untyped, and lpszStructType alone decides which structure it points to; a
// mismatch can't be detected by the compiler. A DER-encoded ECDSA signature varies by a few bytes
// between signings, so the final length is the one written by the call that fills the buffer, not
// the one asked for earlier.
BOOL WinCryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hKey, DWORD dwKeySpec,
                                      DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo,
                                      CRYPT_ALGORITHM_IDENTIFIER* pSignatureAlgorithm, const void* pvHashAuxInfo,
                                      BYTE* pbEncoded, DWORD* pcbEncoded);

// rgpbToBeSigned and rgcbToBeSigned are parallel arrays of cToBeSigned pieces, signed as one run
// of bytes: pieces of 3 and 5 bytes are a content of 8. With fDetachedSignature the content stays
// out of the message, and the verifier has to supply it again.
BOOL WinCryptSignMessage(CRYPT_SIGN_MESSAGE_PARA* pSignPara, BOOL fDetachedSignature, DWORD cToBeSigned,
                         const BYTE** rgpbToBeSigned, DWORD* rgcbToBeSigned, BYTE* pbSignedBlob,
                         DWORD* pcbSignedBlob);
// dwSignerIndex counts from 0, so with two signers the valid values are 0 and 1. One call checks
// one signer; a caller that needs all of them has to loop.
BOOL WinCryptVerifyMessageSignature(CRYPT_VERIFY_MESSAGE_PARA* pVerifyPara, DWORD dwSignerIndex,
                                    const BYTE* pbSignedBlob, DWORD cbSignedBlob, BYTE* pbDecoded,
                                    DWORD* pcbDecoded, PCCERT_CONTEXT* ppSignerCert);
// The content comes from the caller in the same order as it was signed. The division into pieces
// may differ, since the digest runs over their concatenation.
BOOL WinCryptVerifyDetachedMessageSignature(CRYPT_VERIFY_MESSAGE_PARA* pVerifyPara, DWORD dwSignerIndex,
                                            const BYTE* pbDetachedSignBlob, DWORD cbDetachedSignBlob,
                                            DWORD cToBeSigned, const BYTE** rgpbToBeSigned, DWORD* rgcbToBeSigned,
                                            PCCERT_CONTEXT* ppSignerCert);
// Signed, unlike the other counts here, so that -1 can report a failure apart from a message with
// 0 signers.
LONG WinCryptGetMessageSignerCount(DWORD dwMsgEncodingType, const BYTE* pbSignedBlob, DWORD cbSignedBlob);
// The content is encrypted once under a fresh key, and that key is encrypted for each recipient,
// so the message grows with the number of recipients and not with a copy of the content for each.
BOOL WinCryptEncryptMessage(CRYPT_ENCRYPT_MESSAGE_PARA* pEncryptPara, DWORD cRecipientCert,
                            PCCERT_CONTEXT* rgpRecipientCert, const BYTE* pbToBeEncrypted, DWORD cbToBeEncrypted,
                            BYTE* pbEncryptedBlob, DWORD* pcbEncryptedBlob);
BOOL WinCryptDecryptMessage(CRYPT_DECRYPT_MESSAGE_PARA* pDecryptPara, const BYTE* pbEncryptedBlob,
                            DWORD cbEncryptedBlob, BYTE* pbDecrypted, DWORD* pcbDecrypted,
                            PCCERT_CONTEXT* ppXchgCert);

// PKCS #12. Import: keys become unnamed, exportable keys of the key storage
// stand-in, bound to their certificates (property 5); files protected with
// RC2 or 3DES are read through OpenSSL's legacy provider. A wrong password
// fails with ERROR_INVALID_PASSWORD. Export: AES-256-CBC with PBKDF2 for
// keys and certificates, an HMAC-SHA256 MAC.
constexpr DWORD REPORT_NO_PRIVATE_KEY = 0x1;
constexpr DWORD REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY = 0x2;
// Bits of dwFlags that combine: 0x4 | 0x1 exports the private keys and reports a certificate that
// has none.
constexpr DWORD EXPORT_PRIVATE_KEYS = 0x4;
HCERTSTORE WinPFXImportCertStore(CRYPTOAPI_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags);
// pPFX is both input and output: the caller provides the buffer and its size, and cbData comes
// back as the length of the encoded file.
BOOL WinPFXExportCertStoreEx(HCERTSTORE hStore, CRYPTOAPI_BLOB* pPFX, LPCWSTR szPassword, void* pvReserved,
                             DWORD dwFlags);

// Low-level messages: enveloped messages are encoded, and data, signed and
// enveloped messages decoded. A decoded message is parsed at its final
// update (the stand-in holds its input whole); its decrypted content goes
// to the stream callback, when there is one, in blocks as it is produced.
using HCRYPTMSG = void*;
using HCRYPTPROV_LEGACY = HCRYPTPROV;
using CERT_BLOB = CRYPTOAPI_BLOB;
using CRL_BLOB = CRYPTOAPI_BLOB;
using PFN_CMSG_STREAM_OUTPUT = BOOL (*)(const void* pvArg, BYTE* pbData, DWORD cbData, BOOL fFinal);
// pvArg is handed back as the callback's first argument and has to stay valid until the message is
// closed. fFinal marks the last block, and the callback returns FALSE to stop.
struct CMSG_STREAM_INFO {
  DWORD cbContent;
  PFN_CMSG_STREAM_OUTPUT pfnStreamOutput;
  void* pvArg;
};
// For cbContent when the length isn't known beforehand. As it is the largest DWORD, code must test
// for it before doing arithmetic with the field.
constexpr DWORD CMSG_INDEFINITE_LENGTH = 0xFFFFFFFF;

// Message types are consecutive numbers, not bits, and must not be combined.
constexpr DWORD CMSG_DATA = 1;
constexpr DWORD CMSG_SIGNED = 2;
constexpr DWORD CMSG_ENVELOPED = 3;
constexpr DWORD CMSG_SIGNED_AND_ENVELOPED = 4;
constexpr DWORD CMSG_HASHED = 5;
constexpr DWORD CMSG_ENCRYPTED = 6;
// A bit of dwFlags. It has the same value as CMSG_SIGNED_AND_ENVELOPED, but that one goes into
// dwMsgType, so swapping the two arguments compiles without a word.
constexpr DWORD CMSG_DETACHED_FLAG = 0x4;

constexpr DWORD CMSG_TYPE_PARAM = 1;
// After decoding an enveloped message this is the plaintext, and so it depends on a
// CMSG_CTRL_DECRYPT that succeeded first.
constexpr DWORD CMSG_CONTENT_PARAM = 2;
constexpr DWORD CMSG_SIGNER_INFO_PARAM = 6;
constexpr DWORD CMSG_ENVELOPE_ALGORITHM_PARAM = 15;
// Gives the bound for dwIndex when asking for CMSG_RECIPIENT_INFO_PARAM: with 3 recipients the
// indexes run from 0 to 2.
constexpr DWORD CMSG_RECIPIENT_COUNT_PARAM = 17;
constexpr DWORD CMSG_RECIPIENT_INFO_PARAM = 19;
constexpr DWORD CMSG_CTRL_DECRYPT = 2;

// dwKeySpec tells which kind of handle the field above it holds, and dwRecipientIndex which
// recipient's encrypted content key that private key is to open.
struct CMSG_CTRL_DECRYPT_PARA {
  DWORD cbSize;
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey;
  DWORD dwKeySpec;
  DWORD dwRecipientIndex;
};
struct CMSG_SIGNER_INFO {
  DWORD dwVersion;
  CERT_NAME_BLOB Issuer;
  CRYPT_INTEGER_BLOB SerialNumber;
  CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
  CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
  CRYPT_DATA_BLOB EncryptedHash;
  // When there are authenticated attributes, EncryptedHash signs their encoding, and the content
  // is bound only through the message digest attribute among them.
  CRYPT_ATTRIBUTES AuthAttrs;
  CRYPT_ATTRIBUTES UnauthAttrs;
};

// A serial number is unique only within its issuer, so both fields have to match.
struct CERT_ISSUER_SERIAL_NUMBER {
  CERT_NAME_BLOB Issuer;
  CRYPT_INTEGER_BLOB SerialNumber;
};
constexpr DWORD CERT_ID_ISSUER_SERIAL_NUMBER = 1;
constexpr DWORD CERT_ID_KEY_IDENTIFIER = 2;
// dwIdChoice says which union member is valid: 1 for IssuerSerialNumber, 2 for KeyId. The members
// differ in size and overlap, so reading the wrong one takes a length for a pointer or the
// reverse.
struct CERT_ID {
  DWORD dwIdChoice;
  union {
    CERT_ISSUER_SERIAL_NUMBER IssuerSerialNumber;
    CRYPT_HASH_BLOB KeyId;
    CRYPT_HASH_BLOB HashId;
  };
};
struct CMSG_KEY_TRANS_RECIPIENT_ENCODE_INFO {
  DWORD cbSize;
  CRYPT_ALGORITHM_IDENTIFIER KeyEncryptionAlgorithm;
  void* pvKeyEncryptionAuxInfo;
  HCRYPTPROV_LEGACY hCryptProv;
  CRYPT_BIT_BLOB RecipientPublicKey;
  CERT_ID RecipientId;
};
constexpr DWORD CMSG_KEY_TRANS_RECIPIENT = 1;
// Only choice 1 has a typed member. All members are pointers, so the structure's size doesn't
// depend on the choice.
struct CMSG_RECIPIENT_ENCODE_INFO {
  DWORD dwRecipientChoice;
  union {
    CMSG_KEY_TRANS_RECIPIENT_ENCODE_INFO* pKeyTrans;
    void* pKeyAgree;
    void* pMailList;
  };
};
struct CMSG_ENVELOPED_ENCODE_INFO {
  DWORD cbSize;
  HCRYPTPROV_LEGACY hCryptProv;
  CRYPT_ALGORITHM_IDENTIFIER ContentEncryptionAlgorithm;
  void* pvEncryptionAuxInfo;
  // Counts the entries of whichever recipient array is used, rgpRecipients or rgCmsRecipients.
  DWORD cRecipients;
  CERT_INFO** rgpRecipients;
  CMSG_RECIPIENT_ENCODE_INFO* rgCmsRecipients;
  DWORD cCertEncoded;
  CERT_BLOB* rgCertEncoded;
  DWORD cCrlEncoded;
  CRL_BLOB* rgCrlEncoded;
  DWORD cAttrCertEncoded;
  CERT_BLOB* rgAttrCertEncoded;
  DWORD cUnprotectedAttr;
  CRYPT_ATTRIBUTE* rgUnprotectedAttr;
};
// The sum for the first: 8 for cbSize with padding, 24 for the algorithm, 8 and 8 for the pointer
// and the provider, 24 for the bit blob and 40 for CERT_ID, 112 in all. A field added, moved or
// resized stops the build here.
static_assert(sizeof(CMSG_KEY_TRANS_RECIPIENT_ENCODE_INFO) == 112 && sizeof(CMSG_ENVELOPED_ENCODE_INFO) == 136,
              "the system's layout");

// Signed with a bare key: the signer is named by the key identifier (the
// SHA-1 of the public key bits), and the message carries no certificate.
struct CRYPT_KEY_SIGN_MESSAGE_PARA {
  DWORD cbSize;
  DWORD dwMsgAndCertEncodingType;
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey;
  DWORD dwKeySpec;
  CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
  void* pvHashAuxInfo;
  CRYPT_ALGORITHM_IDENTIFIER PubKeyAlgorithm;
};

// Decides how pvObject is read: as a file name or as a pointer to a blob.
constexpr DWORD CERT_QUERY_OBJECT_FILE = 1;
constexpr DWORD CERT_QUERY_OBJECT_BLOB = 2;
constexpr DWORD CERT_QUERY_CONTENT_CERT = 1;
constexpr DWORD CERT_QUERY_CONTENT_PKCS7_SIGNED = 8;
// Expected types are given as a mask with one bit per type number: type 1 is 0x2 and type 8 is
// 0x100, so 0x102 accepts both. Results come back as the plain number.
constexpr DWORD CERT_QUERY_CONTENT_FLAG_CERT = 1u << CERT_QUERY_CONTENT_CERT;
constexpr DWORD CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED = 1u << CERT_QUERY_CONTENT_PKCS7_SIGNED;
constexpr DWORD CERT_QUERY_FORMAT_BINARY = 1;
constexpr DWORD CERT_QUERY_FORMAT_FLAG_BINARY = 1u << CERT_QUERY_FORMAT_BINARY;

constexpr DWORD CRYPT_E_MSG_ERROR = 0x80091001;
constexpr DWORD CRYPT_E_ALREADY_DECRYPTED = 0x80091009;
constexpr DWORD CRYPT_E_NOT_DECRYPTED = 0x8009100A;
constexpr DWORD CRYPT_E_CONTROL_TYPE = 0x8009100C;
constexpr DWORD CRYPT_E_ISSUER_SERIALNUMBER = 0x8009100D;
constexpr DWORD CRYPT_E_STREAM_MSG_NOT_READY = 0x80091010;
constexpr DWORD CRYPT_E_NO_MATCH = 0x80092009;

// Takes the same arguments as the open call that follows, plus the content's length, so that the
// caller can size its buffer beforehand.
DWORD WinCryptMsgCalculateEncodedLength(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                        const void* pvMsgEncodeInfo, LPCSTR pszInnerContentObjID, DWORD cbData);
HCRYPTMSG WinCryptMsgOpenToEncode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                  const void* pvMsgEncodeInfo, LPCSTR pszInnerContentObjID,
                                  CMSG_STREAM_INFO* pStreamInfo);
HCRYPTMSG WinCryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType, HCRYPTPROV hCryptProv,
                                  void* pRecipientInfo, CMSG_STREAM_INFO* pStreamInfo);
// Feeds the message in order. The call with fFinal set ends the input, and on a decoded message
// parameters can be read only after it.
BOOL WinCryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal);
BOOL WinCryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData, DWORD* pcbData);
// Acts on a message whose input is complete; dwCtrlType decides the type behind pvCtrlPara.
BOOL WinCryptMsgControl(HCRYPTMSG hCryptMsg, DWORD dwFlags, DWORD dwCtrlType, const void* pvCtrlPara);
BOOL WinCryptMsgClose(HCRYPTMSG hCryptMsg);

// A signed message, or a certificate, given as a blob or a file in binary form.
BOOL WinCryptQueryObject(DWORD dwObjectType, const void* pvObject, DWORD dwExpectedContentTypeFlags,
                         DWORD dwExpectedFormatTypeFlags, DWORD dwFlags, DWORD* pdwMsgAndCertEncodingType,
                         DWORD* pdwContentType, DWORD* pdwFormatType, HCERTSTORE* phCertStore, HCRYPTMSG* phMsg,
                         const void** ppvContext);
// A memory store with the certificates of a signed message.
HCERTSTORE WinCryptGetMessageCertificates(DWORD dwMsgAndCertEncodingType, HCRYPTPROV hCryptProv, DWORD dwFlags,
                                          const BYTE* pbSignedBlob, DWORD cbSignedBlob);
BOOL WinCryptSignMessageWithKey(CRYPT_KEY_SIGN_MESSAGE_PARA* pSignPara, const BYTE* pbToBeSigned,
                                DWORD cbToBeSigned, BYTE* pbSignedBlob, DWORD* pcbSignedBlob);
// The signed message, enveloped for the recipients.
BOOL WinCryptSignAndEncryptMessage(CRYPT_SIGN_MESSAGE_PARA* pSignPara, CRYPT_ENCRYPT_MESSAGE_PARA* pEncryptPara,
                                   DWORD cRecipientCert, PCCERT_CONTEXT* rgpRecipientCert,
                                   const BYTE* pbToBeSignedAndEncrypted, DWORD cbToBeSignedAndEncrypted,
                                   BYTE* pbSignedAndEncryptedBlob, DWORD* pcbSignedAndEncryptedBlob);

// Registers the exports above (called by WinCryptRegisterCertExports).
void WinCryptRegisterMessageExports();

}  // namespace Korvane
