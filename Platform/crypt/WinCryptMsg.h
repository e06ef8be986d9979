// The CryptoAPI stand-in, certificate creation and the simplified message
// functions ("Crypt32.dll"), over OpenSSL's X.509 and CMS.
//
// Keys are named by a CNG key handle of the key storage stand-in (any key
// spec) or by a legacy provider handle with AT_KEYEXCHANGE/AT_SIGNATURE.
// ECDSA certificates and signatures carry ecdsa-with-SHA256/384/512.
#pragma once

#include "WinCryptCert.h"

namespace Korvane {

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
struct CRYPT_ATTRIBUTE {
  LPSTR pszObjId;
  DWORD cValue;
  CRYPT_ATTR_BLOB* rgValue;
};
struct CRYPT_ATTRIBUTES {
  DWORD cAttr;
  CRYPT_ATTRIBUTE* rgAttr;
};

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
  PFN_CRYPT_GET_SIGNER_CERTIFICATE pfnGetSignerCertificate;
  void* pvGetArg;
};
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
  DWORD cCertStore;
  HCERTSTORE* rghCertStore;
  DWORD dwFlags;
};
struct CMSG_RC4_AUX_INFO {
  DWORD cbSize;
  DWORD dwBitLen;
};
constexpr DWORD CMSG_RC4_NO_SALT_FLAG = 0x40000000;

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
BOOL WinCryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hKey, DWORD dwKeySpec,
                                      DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo,
                                      CRYPT_ALGORITHM_IDENTIFIER* pSignatureAlgorithm, const void* pvHashAuxInfo,
                                      BYTE* pbEncoded, DWORD* pcbEncoded);

BOOL WinCryptSignMessage(CRYPT_SIGN_MESSAGE_PARA* pSignPara, BOOL fDetachedSignature, DWORD cToBeSigned,
                         const BYTE** rgpbToBeSigned, DWORD* rgcbToBeSigned, BYTE* pbSignedBlob,
                         DWORD* pcbSignedBlob);
BOOL WinCryptVerifyMessageSignature(CRYPT_VERIFY_MESSAGE_PARA* pVerifyPara, DWORD dwSignerIndex,
                                    const BYTE* pbSignedBlob, DWORD cbSignedBlob, BYTE* pbDecoded,
                                    DWORD* pcbDecoded, PCCERT_CONTEXT* ppSignerCert);
BOOL WinCryptVerifyDetachedMessageSignature(CRYPT_VERIFY_MESSAGE_PARA* pVerifyPara, DWORD dwSignerIndex,
                                            const BYTE* pbDetachedSignBlob, DWORD cbDetachedSignBlob,
                                            DWORD cToBeSigned, const BYTE** rgpbToBeSigned, DWORD* rgcbToBeSigned,
                                            PCCERT_CONTEXT* ppSignerCert);
LONG WinCryptGetMessageSignerCount(DWORD dwMsgEncodingType, const BYTE* pbSignedBlob, DWORD cbSignedBlob);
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
constexpr DWORD EXPORT_PRIVATE_KEYS = 0x4;
HCERTSTORE WinPFXImportCertStore(CRYPTOAPI_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags);
BOOL WinPFXExportCertStoreEx(HCERTSTORE hStore, CRYPTOAPI_BLOB* pPFX, LPCWSTR szPassword, void* pvReserved,
                             DWORD dwFlags);

// Registers the exports above (called by WinCryptRegisterCertExports).
void WinCryptRegisterMessageExports();

}  // namespace Korvane
