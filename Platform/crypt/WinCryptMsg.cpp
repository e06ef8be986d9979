// Certificate creation and the simplified messages over OpenSSL (see
// WinCryptMsg.h).
#include "WinCryptMsg.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "WinCryptCert_Private.h"
#include "WinLibLoader.h"

namespace Korvane {

using namespace wincrypt;

// The CNG stand-in's parameter list, by name only: a call through a pointer
// must name the callee's own parameter types (UBSan checks them).
struct BCryptBufferDesc;

namespace {

template <typename F>
BOOL Guarded(F ABody) {
  try {
    const DWORD e = ABody();
    if (e) return Fail(e);
    return 1;
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  } catch (...) {
    return Fail(NTE_BAD_DATA);
  }
}

struct TBio {
  BIO* B;
  explicit TBio(BIO* AB) : B(AB) {}
  ~TBio() { BIO_free_all(B); }
  TBio(const TBio&) = delete;
  TBio& operator=(const TBio&) = delete;
};

TBytesV BioBytes(BIO* AB) {
  char* p = nullptr;
  const long n = BIO_get_mem_data(AB, &p);
  return n > 0 ? TBytesV(p, p + n) : TBytesV();
}

FARPROC NCryptExport(const char* AName) {
  HMODULE m = LoadLibraryW(u"Ncrypt.dll");
  FARPROC p = m ? GetProcAddress(m, AName) : nullptr;
  if (m) FreeLibrary(m);
  return p;
}

// The key pair behind a CNG key handle or a legacy provider's key.
EVP_PKEY* PrivateKeyOf(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE AHandle, DWORD AKeySpec) {
  using TExport = int32_t (*)(uint64_t, uint64_t, LPCWSTR, BCryptBufferDesc*, BYTE*, DWORD, DWORD*, DWORD);
  if (auto exp = reinterpret_cast<TExport>(NCryptExport("NCryptExportKey"))) {
    EVP_PKEY* key = nullptr;
    DWORD n = 0;
    if (exp(AHandle, 0, u"KVEVPKEY", nullptr, reinterpret_cast<BYTE*>(&key), sizeof(key), &n, 0) == 0 &&
        n == sizeof(key))
      return key;
  }
  if (AKeySpec == AT_KEYEXCHANGE || AKeySpec == AT_SIGNATURE) return ProviderUserKey(AHandle, AKeySpec);
  return nullptr;
}

// The private key bound to a certificate context, through its properties.
EVP_PKEY* CertPrivateKey(PCCERT_CONTEXT ACert) {
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE h = 0;
  DWORD spec = 0;
  BOOL callerFree = 0;
  if (!WinCryptAcquireCertificatePrivateKey(ACert, CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG, nullptr, &h, &spec,
                                            &callerFree))
    return nullptr;
  EVP_PKEY* key = PrivateKeyOf(h, spec);
  if (callerFree) {
    if (spec == CERT_NCRYPT_KEY_SPEC) {
      using TFree = int32_t (*)(uint64_t);
      if (auto f = reinterpret_cast<TFree>(NCryptExport("NCryptFreeObject"))) f(h);
    } else {
      WinCryptReleaseContext(h, 0);
    }
  }
  return key;
}

X509* X509Of(PCCERT_CONTEXT ACert) {
  if (!ACert || !ACert->pbCertEncoded) return nullptr;
  const unsigned char* p = ACert->pbCertEncoded;
  return d2i_X509(nullptr, &p, static_cast<long>(ACert->cbCertEncoded));
}

// The digest of a signature or hash algorithm identifier.
const EVP_MD* DigestOf(LPCSTR AOid) {
  if (!AOid) return nullptr;
  ASN1_OBJECT* o = OBJ_txt2obj(AOid, 1);
  if (!o) return nullptr;
  int nid = OBJ_obj2nid(o);
  ASN1_OBJECT_free(o);
  if (nid == NID_undef) return nullptr;
  int mdNid = NID_undef, pkNid = NID_undef;
  if (OBJ_find_sigid_algs(nid, &mdNid, &pkNid)) nid = mdNid;
  return EVP_get_digestbynid(nid);
}

const EVP_CIPHER* CipherOf(LPCSTR AOid) {
  if (!AOid) return nullptr;
  ASN1_OBJECT* o = OBJ_txt2obj(AOid, 1);
  const EVP_CIPHER* c = o ? EVP_get_cipherbyobj(o) : nullptr;
  ASN1_OBJECT_free(o);
  return c;
}

time_t SystemTimeToTime(const SYSTEMTIME& ATime) {
  std::tm t{};
  t.tm_year = ATime.wYear - 1900;
  t.tm_mon = ATime.wMonth - 1;
  t.tm_mday = ATime.wDay;
  t.tm_hour = ATime.wHour;
  t.tm_min = ATime.wMinute;
  t.tm_sec = ATime.wSecond;
  return timegm(&t);
}

// Signs AData as a certificate's signature with the algorithm's digest.
DWORD SignBytes(EVP_PKEY* AKey, const EVP_MD* AMd, const BYTE* AData, size_t ASize, TBytesV& AOut) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t n = 0;
  DWORD e = NTE_BAD_KEY;
  if (ctx && EVP_DigestSignInit(ctx, nullptr, AMd, nullptr, AKey) > 0 &&
      EVP_DigestSign(ctx, nullptr, &n, AData, ASize) > 0) {
    AOut.resize(n);
    if (EVP_DigestSign(ctx, AOut.data(), &n, AData, ASize) > 0) {
      AOut.resize(n);
      e = 0;
    }
  }
  EVP_MD_CTX_free(ctx);
  return e;
}

bool AddExtensions(X509* AX, const CERT_EXTENSIONS* AExts) {
  if (!AExts) return true;
  for (DWORD i = 0; i < AExts->cExtension; ++i) {
    const CERT_EXTENSION& e = AExts->rgExtension[i];
    ASN1_OBJECT* o = OBJ_txt2obj(e.pszObjId, 1);
    ASN1_OCTET_STRING* v = ASN1_OCTET_STRING_new();
    bool ok = o && v && ASN1_OCTET_STRING_set(v, e.Value.pbData, static_cast<int>(e.Value.cbData));
    X509_EXTENSION* x = ok ? X509_EXTENSION_create_by_OBJ(nullptr, o, e.fCritical ? 1 : 0, v) : nullptr;
    ok = x && X509_add_ext(AX, x, -1);
    X509_EXTENSION_free(x);
    ASN1_OCTET_STRING_free(v);
    ASN1_OBJECT_free(o);
    if (!ok) return false;
  }
  return true;
}

// The message's content, or none for a detached one.
struct TCms {
  CMS_ContentInfo* C = nullptr;
  ~TCms() { CMS_ContentInfo_free(C); }
};

DWORD DecodeSigned(const BYTE* AData, DWORD ASize, TCms& AOut) {
  if (!AData || !ASize) return CRYPT_E_INVALID_MSG_TYPE;
  const unsigned char* p = AData;
  AOut.C = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(ASize));
  if (!AOut.C || OBJ_obj2nid(CMS_get0_type(AOut.C)) != NID_pkcs7_signed) return CRYPT_E_INVALID_MSG_TYPE;
  return 0;
}

// Verifies signer AIndex over the message's own content or ADetached.
DWORD VerifySigner(CMS_ContentInfo* ACms, DWORD AIndex, BIO* ADetached, TBytesV& AContent,
                   PCCERT_CONTEXT* ASignerCert) {
  STACK_OF(CMS_SignerInfo)* sis = CMS_get0_SignerInfos(ACms);
  if (!sis || AIndex >= static_cast<DWORD>(sk_CMS_SignerInfo_num(sis))) return CRYPT_E_NO_SIGNER;
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(sis, static_cast<int>(AIndex));
  STACK_OF(X509)* certs = CMS_get1_certs(ACms);
  X509* signer = nullptr;
  for (int i = 0; certs && i < sk_X509_num(certs) && !signer; ++i)
    if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(certs, i)) == 0) signer = sk_X509_value(certs, i);
  DWORD e = 0;
  if (!signer) e = CRYPT_E_SIGNER_NOT_FOUND;
  if (!e) {
    CMS_SignerInfo_set1_signer_cert(si, signer);
    if (CMS_signed_get_attr_count(si) >= 0 && CMS_SignerInfo_verify(si) <= 0) e = NTE_BAD_SIGNATURE;
  }
  if (!e) {
    BIO* chain = CMS_dataInit(ACms, ADetached);
    if (!chain) {
      e = CRYPT_E_INVALID_MSG_TYPE;
    } else {
      char buf[4096];
      int n;
      AContent.clear();
      while ((n = BIO_read(chain, buf, sizeof(buf))) > 0) AContent.insert(AContent.end(), buf, buf + n);
      if (CMS_SignerInfo_verify_content(si, chain) <= 0) e = NTE_BAD_SIGNATURE;
      // Free the digest BIOs CMS_dataInit pushed, not the caller's BIO.
      while (chain && chain != ADetached) {
        BIO* next = BIO_pop(chain);
        BIO_free(chain);
        chain = next;
      }
    }
  }
  if (!e && ASignerCert) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(signer, &der);
    *ASignerCert = n > 0 ? WinCertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der,
                                                           static_cast<DWORD>(n))
                         : nullptr;
    OPENSSL_free(der);
  }
  sk_X509_pop_free(certs, X509_free);
  ERR_clear_error();
  return e;
}

TBytesV Joined(DWORD ACount, const BYTE** AData, const DWORD* ASizes) {
  TBytesV out;
  for (DWORD i = 0; i < ACount; ++i)
    if (AData && AData[i] && ASizes) out.insert(out.end(), AData[i], AData[i] + ASizes[i]);
  return out;
}

}  // namespace

PCCERT_CONTEXT WinCertCreateSelfSignCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hKey, CERT_NAME_BLOB* pSubjectIssuerBlob,
                                                DWORD dwFlags, CRYPT_KEY_PROV_INFO* pKeyProvInfo,
                                                CRYPT_ALGORITHM_IDENTIFIER* pSignatureAlgorithm,
                                                const SYSTEMTIME* pStartTime, const SYSTEMTIME* pEndTime,
                                                CERT_EXTENSIONS* pExtensions) {
  (void)dwFlags;
  PCCERT_CONTEXT result = nullptr;
  Guarded([&]() -> DWORD {
    if (!pSubjectIssuerBlob || !pSubjectIssuerBlob->pbData) return ERROR_INVALID_PARAMETER;
    EVP_PKEY* key = PrivateKeyOf(hKey, pKeyProvInfo ? pKeyProvInfo->dwKeySpec : 0);
    if (!key) return NTE_BAD_KEY;
    const EVP_MD* md = pSignatureAlgorithm ? DigestOf(pSignatureAlgorithm->pszObjId) : EVP_sha256();
    const unsigned char* np = pSubjectIssuerBlob->pbData;
    X509_NAME* name = d2i_X509_NAME(nullptr, &np, static_cast<long>(pSubjectIssuerBlob->cbData));
    X509* x = X509_new();
    DWORD e = !md ? NTE_BAD_ALGID : (!name ? CRYPT_E_BAD_ENCODE : 0);
    if (!e) {
      BYTE serial[16];
      RAND_bytes(serial, sizeof(serial));
      serial[0] &= 0x7F;
      BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
      ASN1_INTEGER* sn = BN_to_ASN1_INTEGER(bn, nullptr);
      const time_t now = std::time(nullptr);
      const time_t from = pStartTime ? SystemTimeToTime(*pStartTime) : now;
      const time_t to = pEndTime ? SystemTimeToTime(*pEndTime) : from + 365 * 24 * 3600;
      const bool ok = X509_set_version(x, 2) && X509_set_serialNumber(x, sn) && X509_set_subject_name(x, name) &&
                      X509_set_issuer_name(x, name) && ASN1_TIME_set(X509_getm_notBefore(x), from) &&
                      ASN1_TIME_set(X509_getm_notAfter(x), to) && X509_set_pubkey(x, key) &&
                      AddExtensions(x, pExtensions) && X509_sign(x, key, md) > 0;
      ASN1_INTEGER_free(sn);
      BN_free(bn);
      if (!ok) e = NTE_BAD_KEY;
    }
    if (!e) {
      unsigned char* der = nullptr;
      const int n = i2d_X509(x, &der);
      result = n > 0 ? WinCertCreateCertificateContext(X509_ASN_ENCODING, der, static_cast<DWORD>(n)) : nullptr;
      OPENSSL_free(der);
      if (result && pKeyProvInfo) WinCertSetCertificateContextProperty(result, CERT_KEY_PROV_INFO_PROP_ID, 0, pKeyProvInfo);
      if (!result) e = CRYPT_E_BAD_ENCODE;
    }
    X509_free(x);
    X509_NAME_free(name);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return e;
  });
  return result;
}

BOOL WinCryptSignCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hKey, DWORD dwKeySpec, DWORD dwCertEncodingType,
                             const BYTE* pbEncodedToBeSigned, DWORD cbEncodedToBeSigned,
                             CRYPT_ALGORITHM_IDENTIFIER* pSignatureAlgorithm, const void* pvHashAuxInfo,
                             BYTE* pbSignature, DWORD* pcbSignature) {
  (void)dwCertEncodingType;
  (void)pvHashAuxInfo;
  if (!pcbSignature || !pSignatureAlgorithm || (!pbEncodedToBeSigned && cbEncodedToBeSigned))
    return Fail(ERROR_INVALID_PARAMETER);
  TBytesV sig;
  DWORD e = 0;
  const bool ok = Guarded([&]() -> DWORD {
    const EVP_MD* md = DigestOf(pSignatureAlgorithm->pszObjId);
    if (!md) return NTE_BAD_ALGID;
    EVP_PKEY* key = PrivateKeyOf(hKey, dwKeySpec);
    if (!key) return NTE_BAD_KEY;
    e = SignBytes(key, md, pbEncodedToBeSigned, cbEncodedToBeSigned, sig);
    // ECDSA signatures vary in length: the size asked for is the largest.
    if (!e && !pbSignature) sig.resize(std::max<size_t>(sig.size(), static_cast<size_t>(EVP_PKEY_get_size(key))));
    EVP_PKEY_free(key);
    ERR_clear_error();
    return e;
  });
  return ok ? CopyOut(sig.data(), sig.size(), pbSignature, pcbSignature) : 0;
}

BOOL WinCryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hKey, DWORD dwKeySpec,
                                      DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo,
                                      CRYPT_ALGORITHM_IDENTIFIER* pSignatureAlgorithm, const void* pvHashAuxInfo,
                                      BYTE* pbEncoded, DWORD* pcbEncoded) {
  if (!pcbEncoded || !pSignatureAlgorithm) return Fail(ERROR_INVALID_PARAMETER);
  DWORD n = 0;
  if (!WinCryptEncodeObjectEx(dwCertEncodingType, lpszStructType, pvStructInfo, 0, nullptr, nullptr, &n)) return 0;
  TBytesV tbs(n);
  if (!WinCryptEncodeObjectEx(dwCertEncodingType, lpszStructType, pvStructInfo, 0, nullptr, tbs.data(), &n)) return 0;
  tbs.resize(n);
  DWORD sn = 0;
  if (!WinCryptSignCertificate(hKey, dwKeySpec, dwCertEncodingType, tbs.data(), n, pSignatureAlgorithm,
                               pvHashAuxInfo, nullptr, &sn))
    return 0;
  const DWORD largest = sn;
  TBytesV sig(sn);
  if (!WinCryptSignCertificate(hKey, dwKeySpec, dwCertEncodingType, tbs.data(), n, pSignatureAlgorithm,
                               pvHashAuxInfo, sig.data(), &sn))
    return 0;
  // A size query answers room for the largest signature (and its longer
  // length fields), since the next signature may be longer than this one.
  const DWORD slack = pbEncoded ? 0 : largest - sn + 8;
  CERT_SIGNED_CONTENT_INFO s{};
  s.ToBeSigned = {static_cast<DWORD>(tbs.size()), tbs.data()};
  s.SignatureAlgorithm = *pSignatureAlgorithm;
  s.Signature = {sn, sig.data(), 0};
  if (!WinCryptEncodeObjectEx(dwCertEncodingType, StructType(X509_CERT), &s, 0, nullptr, pbEncoded, pcbEncoded))
    return 0;
  *pcbEncoded += slack;
  return 1;
}

BOOL WinCryptSignMessage(CRYPT_SIGN_MESSAGE_PARA* pSignPara, BOOL fDetachedSignature, DWORD cToBeSigned,
                         const BYTE** rgpbToBeSigned, DWORD* rgcbToBeSigned, BYTE* pbSignedBlob,
                         DWORD* pcbSignedBlob) {
  if (!pSignPara || !pcbSignedBlob || !pSignPara->pSigningCert) return Fail(ERROR_INVALID_PARAMETER);
  TBytesV out;
  const bool ok = Guarded([&]() -> DWORD {
    const EVP_MD* md = DigestOf(pSignPara->HashAlgorithm.pszObjId);
    if (!md) return CRYPT_E_UNKNOWN_ALGO;
    X509* x = X509Of(pSignPara->pSigningCert);
    EVP_PKEY* key = x ? CertPrivateKey(pSignPara->pSigningCert) : nullptr;
    DWORD e = !x ? CRYPT_E_BAD_ENCODE : (!key ? CRYPT_E_NO_KEY_PROPERTY : 0);
    const TBytesV data = Joined(cToBeSigned, rgpbToBeSigned, rgcbToBeSigned);
    const unsigned flags = CMS_BINARY | CMS_PARTIAL | (fDetachedSignature ? CMS_DETACHED : 0);
    CMS_ContentInfo* cms = e ? nullptr : CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
    if (!e && !cms) e = NTE_BAD_DATA;
    if (!e) {
      const unsigned sflags = CMS_NOCERTS | CMS_NOSMIMECAP | (pSignPara->cAuthAttr ? 0 : CMS_NOATTR);
      CMS_SignerInfo* si = CMS_add1_signer(cms, x, key, md, sflags);
      if (!si) e = NTE_BAD_KEY;
      for (DWORD i = 0; !e && i < pSignPara->cAuthAttr; ++i) {
        const CRYPT_ATTRIBUTE& a = pSignPara->rgAuthAttr[i];
        ASN1_OBJECT* o = OBJ_txt2obj(a.pszObjId, 1);
        // OpenSSL writes the signing time itself (now, in UTC).
        if (o && OBJ_obj2nid(o) == NID_pkcs9_signingTime) {
          ASN1_OBJECT_free(o);
          continue;
        }
        X509_ATTRIBUTE* attr = o ? X509_ATTRIBUTE_new() : nullptr;
        bool aok = attr && X509_ATTRIBUTE_set1_object(attr, o);
        for (DWORD v = 0; aok && v < a.cValue; ++v) {
          const unsigned char* p = a.rgValue[v].pbData;
          ASN1_TYPE* t = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(a.rgValue[v].cbData));
          aok = t && X509_ATTRIBUTE_set1_data(attr, t->type, t->value.ptr, -1);
          ASN1_TYPE_free(t);
        }
        aok = aok && CMS_signed_add1_attr(si, attr);
        X509_ATTRIBUTE_free(attr);
        ASN1_OBJECT_free(o);
        if (!aok) e = CRYPT_E_BAD_ENCODE;
      }
      for (DWORD i = 0; !e && i < pSignPara->cMsgCert; ++i) {
        X509* c = X509Of(pSignPara->rgpMsgCert[i]);
        if (!c || !CMS_add1_cert(cms, c)) e = CRYPT_E_BAD_ENCODE;
        X509_free(c);
      }
    }
    if (!e) {
      TBio in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
      if (CMS_final(cms, in.B, nullptr, flags) <= 0) e = NTE_BAD_KEY;
    }
    if (!e) {
      unsigned char* der = nullptr;
      const int n = i2d_CMS_ContentInfo(cms, &der);
      if (n > 0) out.assign(der, der + n);
      OPENSSL_free(der);
      if (n <= 0) e = CRYPT_E_BAD_ENCODE;
    }
    // A size query leaves room for a longer (ECDSA) signature next time.
    if (!e && !pbSignedBlob) out.resize(out.size() + static_cast<size_t>(EVP_PKEY_get_size(key)) + 8);
    CMS_ContentInfo_free(cms);
    EVP_PKEY_free(key);
    X509_free(x);
    ERR_clear_error();
    return e;
  });
  return ok ? CopyOut(out.data(), out.size(), pbSignedBlob, pcbSignedBlob) : 0;
}

BOOL WinCryptVerifyMessageSignature(CRYPT_VERIFY_MESSAGE_PARA* pVerifyPara, DWORD dwSignerIndex,
                                    const BYTE* pbSignedBlob, DWORD cbSignedBlob, BYTE* pbDecoded,
                                    DWORD* pcbDecoded, PCCERT_CONTEXT* ppSignerCert) {
  (void)pVerifyPara;
  if (ppSignerCert) *ppSignerCert = nullptr;
  TBytesV content;
  const bool ok = Guarded([&]() -> DWORD {
    TCms m;
    if (DWORD e = DecodeSigned(pbSignedBlob, cbSignedBlob, m)) return e;
    if (CMS_is_detached(m.C)) return CRYPT_E_INVALID_MSG_TYPE;
    // A size query hands out no certificate: the caller asks again.
    return VerifySigner(m.C, dwSignerIndex, nullptr, content, pbDecoded || !pcbDecoded ? ppSignerCert : nullptr);
  });
  if (!ok) {
    if (pcbDecoded) *pcbDecoded = 0;
    return 0;
  }
  if (!pcbDecoded) return 1;
  if (CopyOut(content.data(), content.size(), pbDecoded, pcbDecoded)) return 1;
  if (ppSignerCert && *ppSignerCert) {
    WinCertFreeCertificateContext(*ppSignerCert);
    *ppSignerCert = nullptr;
  }
  return 0;
}

BOOL WinCryptVerifyDetachedMessageSignature(CRYPT_VERIFY_MESSAGE_PARA* pVerifyPara, DWORD dwSignerIndex,
                                            const BYTE* pbDetachedSignBlob, DWORD cbDetachedSignBlob,
                                            DWORD cToBeSigned, const BYTE** rgpbToBeSigned, DWORD* rgcbToBeSigned,
                                            PCCERT_CONTEXT* ppSignerCert) {
  (void)pVerifyPara;
  if (ppSignerCert) *ppSignerCert = nullptr;
  return Guarded([&]() -> DWORD {
    TCms m;
    if (DWORD e = DecodeSigned(pbDetachedSignBlob, cbDetachedSignBlob, m)) return e;
    const TBytesV data = Joined(cToBeSigned, rgpbToBeSigned, rgcbToBeSigned);
    BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    TBytesV content;
    const DWORD e = VerifySigner(m.C, dwSignerIndex, in, content, ppSignerCert);
    BIO_free(in);
    return e;
  });
}

LONG WinCryptGetMessageSignerCount(DWORD dwMsgEncodingType, const BYTE* pbSignedBlob, DWORD cbSignedBlob) {
  (void)dwMsgEncodingType;
  LONG n = -1;
  Guarded([&]() -> DWORD {
    TCms m;
    if (DWORD e = DecodeSigned(pbSignedBlob, cbSignedBlob, m)) return e;
    STACK_OF(CMS_SignerInfo)* sis = CMS_get0_SignerInfos(m.C);
    n = sis ? sk_CMS_SignerInfo_num(sis) : 0;
    return 0;
  });
  return n;
}

BOOL WinCryptEncryptMessage(CRYPT_ENCRYPT_MESSAGE_PARA* pEncryptPara, DWORD cRecipientCert,
                            PCCERT_CONTEXT* rgpRecipientCert, const BYTE* pbToBeEncrypted, DWORD cbToBeEncrypted,
                            BYTE* pbEncryptedBlob, DWORD* pcbEncryptedBlob) {
  if (!pEncryptPara || !pcbEncryptedBlob || (cRecipientCert && !rgpRecipientCert)) return Fail(ERROR_INVALID_PARAMETER);
  TBytesV out;
  const bool ok = Guarded([&]() -> DWORD {
    const EVP_CIPHER* c = CipherOf(pEncryptPara->ContentEncryptionAlgorithm.pszObjId);
    if (!c) return CRYPT_E_UNKNOWN_ALGO;
    STACK_OF(X509)* certs = sk_X509_new_null();
    DWORD e = 0;
    for (DWORD i = 0; !e && i < cRecipientCert; ++i) {
      X509* x = X509Of(rgpRecipientCert[i]);
      if (!x || !sk_X509_push(certs, x)) {
        X509_free(x);
        e = CRYPT_E_BAD_ENCODE;
      }
    }
    TBio in(BIO_new_mem_buf(pbToBeEncrypted, static_cast<int>(cbToBeEncrypted)));
    CMS_ContentInfo* cms = e ? nullptr : CMS_encrypt(certs, in.B, c, CMS_BINARY);
    if (!e && !cms) e = NTE_BAD_KEY;
    if (!e) {
      unsigned char* der = nullptr;
      const int n = i2d_CMS_ContentInfo(cms, &der);
      if (n > 0) out.assign(der, der + n);
      OPENSSL_free(der);
      if (n <= 0) e = CRYPT_E_BAD_ENCODE;
    }
    CMS_ContentInfo_free(cms);
    sk_X509_pop_free(certs, X509_free);
    ERR_clear_error();
    return e;
  });
  return ok ? CopyOut(out.data(), out.size(), pbEncryptedBlob, pcbEncryptedBlob) : 0;
}

BOOL WinCryptDecryptMessage(CRYPT_DECRYPT_MESSAGE_PARA* pDecryptPara, const BYTE* pbEncryptedBlob,
                            DWORD cbEncryptedBlob, BYTE* pbDecrypted, DWORD* pcbDecrypted,
                            PCCERT_CONTEXT* ppXchgCert) {
  if (ppXchgCert) *ppXchgCert = nullptr;
  if (!pDecryptPara || !pbEncryptedBlob) return Fail(ERROR_INVALID_PARAMETER);
  TBytesV out;
  PCCERT_CONTEXT used = nullptr;
  const bool ok = Guarded([&]() -> DWORD {
    TCms m;
    const unsigned char* p = pbEncryptedBlob;
    m.C = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cbEncryptedBlob));
    if (!m.C || OBJ_obj2nid(CMS_get0_type(m.C)) != NID_pkcs7_enveloped) return CRYPT_E_INVALID_MSG_TYPE;
    STACK_OF(CMS_RecipientInfo)* ris = CMS_get0_RecipientInfos(m.C);
    DWORD e = CRYPT_E_NO_DECRYPT_CERT;
    for (int i = 0; ris && e && i < sk_CMS_RecipientInfo_num(ris); ++i) {
      CMS_RecipientInfo* ri = sk_CMS_RecipientInfo_value(ris, i);
      if (CMS_RecipientInfo_type(ri) != CMS_RECIPINFO_TRANS) continue;
      for (DWORD s = 0; e && s < pDecryptPara->cCertStore; ++s) {
        for (PCCERT_CONTEXT c = WinCertEnumCertificatesInStore(pDecryptPara->rghCertStore[s], nullptr); c;
             c = WinCertEnumCertificatesInStore(pDecryptPara->rghCertStore[s], c)) {
          X509* x = X509Of(c);
          const bool match = x && CMS_RecipientInfo_ktri_cert_cmp(ri, x) == 0;
          EVP_PKEY* key = match ? CertPrivateKey(c) : nullptr;
          // set0: the recipient takes the key over, and frees it when reset.
          const bool owned = key && CMS_RecipientInfo_set0_pkey(ri, key) > 0;
          if (owned) key = nullptr;
          if (owned && CMS_RecipientInfo_decrypt(m.C, ri) > 0) {
            TBio outB(BIO_new(BIO_s_mem()));
            // The content key is now set; CMS_decrypt with no key uses it.
            if (CMS_decrypt(m.C, nullptr, nullptr, nullptr, outB.B, CMS_BINARY) > 0) {
              out = BioBytes(outB.B);
              used = WinCertDuplicateCertificateContext(c);
              e = 0;
            }
          }
          CMS_RecipientInfo_set0_pkey(ri, nullptr);
          EVP_PKEY_free(key);
          X509_free(x);
          if (!e) {
            WinCertFreeCertificateContext(c);
            break;
          }
        }
      }
    }
    ERR_clear_error();
    return e;
  });
  if (!ok) return 0;
  if (pcbDecrypted && !CopyOut(out.data(), out.size(), pbDecrypted, pcbDecrypted)) {
    WinCertFreeCertificateContext(used);
    return 0;
  }
  // A size query hands out no certificate: the caller asks again.
  if (ppXchgCert && (pbDecrypted || !pcbDecrypted))
    *ppXchgCert = used;
  else
    WinCertFreeCertificateContext(used);
  return 1;
}

namespace {

// RC2 and 3DES files need the legacy provider; loaded once, with the default.
void LoadLegacyProvider() {
  // Kept for the life of the process.
  static OSSL_PROVIDER* const LDefault = OSSL_PROVIDER_load(nullptr, "default");
  static OSSL_PROVIDER* const LLegacy = OSSL_PROVIDER_load(nullptr, "legacy");
  (void)LDefault;
  (void)LLegacy;
}

// Whether the private half fits the public one: a test signature that the
// public key verifies. A damaged file's key may still match its certificate
// by its public numbers alone, and would then sign what nothing verifies.
bool KeyPairFits(EVP_PKEY* AKey) {
  static const unsigned char LText[] = "key pair test";
  TBytesV sig;
  size_t n = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, AKey) == 1 &&
            EVP_DigestSign(ctx, nullptr, &n, LText, sizeof(LText)) == 1;
  if (ok) {
    sig.resize(n);
    ok = EVP_DigestSign(ctx, sig.data(), &n, LText, sizeof(LText)) == 1;
  }
  if (ok) {
    EVP_MD_CTX_reset(ctx);
    ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, AKey) == 1 &&
         EVP_DigestVerify(ctx, sig.data(), n, LText, sizeof(LText)) == 1;
  }
  EVP_MD_CTX_free(ctx);
  ERR_clear_error();
  return ok;
}

// A key pair as an unnamed, exportable key of the key storage stand-in.
uint64_t ImportToKeyStorage(EVP_PKEY* AKey) {
  if (!KeyPairFits(AKey)) return 0;
  std::u16string alg;
  if (EVP_PKEY_get_base_id(AKey) == EVP_PKEY_RSA) {
    alg = u"RSA";
  } else if (EVP_PKEY_get_base_id(AKey) == EVP_PKEY_EC) {
    char group[64] = {0};
    size_t n = 0;
    EVP_PKEY_get_utf8_string_param(AKey, "group", group, sizeof(group), &n);
    const std::string g(group);
    alg = g == "prime256v1" ? u"ECDSA_P256" : g == "secp384r1" ? u"ECDSA_P384" : g == "secp521r1" ? u"ECDSA_P521" : u"";
  }
  if (alg.empty()) return 0;
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(AKey);
  unsigned char* der = nullptr;
  const int n = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8, &der) : 0;
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (n <= 0) return 0;
  // The stand-in's transport form: "KVKEY1", the algorithm (UTF-16, ended), PKCS #8.
  TBytesV blob{'K', 'V', 'K', 'E', 'Y', '1'};
  for (char16_t c : alg) blob.push_back(static_cast<BYTE>(c)), blob.push_back(0);
  blob.push_back(0), blob.push_back(0);
  blob.insert(blob.end(), der, der + n);
  OPENSSL_cleanse(der, static_cast<size_t>(n));
  OPENSSL_free(der);
  using TOpen = int32_t (*)(uint64_t*, LPCWSTR, DWORD);
  using TImport = int32_t (*)(uint64_t, uint64_t, LPCWSTR, BCryptBufferDesc*, uint64_t*, BYTE*, DWORD, DWORD);
  using TSet = int32_t (*)(uint64_t, LPCWSTR, BYTE*, DWORD, DWORD);
  using TFinalize = int32_t (*)(uint64_t, DWORD);
  using TFree = int32_t (*)(uint64_t);
  auto open = reinterpret_cast<TOpen>(NCryptExport("NCryptOpenStorageProvider"));
  auto import = reinterpret_cast<TImport>(NCryptExport("NCryptImportKey"));
  auto set = reinterpret_cast<TSet>(NCryptExport("NCryptSetProperty"));
  auto finalize = reinterpret_cast<TFinalize>(NCryptExport("NCryptFinalizeKey"));
  auto freeObj = reinterpret_cast<TFree>(NCryptExport("NCryptFreeObject"));
  uint64_t prov = 0, key = 0;
  if (!open || !import || !set || !finalize || !freeObj ||
      open(&prov, u"Microsoft Software Key Storage Provider", 0) != 0) {
    OPENSSL_cleanse(blob.data(), blob.size());
    return 0;
  }
  const bool ok = import(prov, 0, u"OpaqueTransport", nullptr, &key, blob.data(), static_cast<DWORD>(blob.size()),
                         0x400 /* not finalized */) == 0;
  OPENSSL_cleanse(blob.data(), blob.size());
  DWORD policy = 3;  // export, also in plain text
  if (ok && (set(key, u"Export Policy", reinterpret_cast<BYTE*>(&policy), sizeof(policy), 0) != 0 ||
             finalize(key, 0) != 0)) {
    freeObj(key);
    key = 0;
  }
  freeObj(prov);
  return ok ? key : 0;
}

std::string PasswordText(LPCWSTR APassword) { return APassword ? Narrow(APassword) : std::string(); }

}  // namespace

HCERTSTORE WinPFXImportCertStore(CRYPTOAPI_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags) {
  (void)dwFlags;
  HCERTSTORE result = nullptr;
  Guarded([&]() -> DWORD {
    if (!pPFX || !pPFX->pbData || !pPFX->cbData) return ERROR_INVALID_PARAMETER;
    LoadLegacyProvider();
    const unsigned char* p = pPFX->pbData;
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(pPFX->cbData));
    if (!p12) return CRYPT_E_BAD_ENCODE;
    const std::string pass = PasswordText(szPassword);
    // An empty password may have been written as none.
    const char* pw = pass.c_str();
    if (!PKCS12_verify_mac(p12, pw, -1)) {
      if (pass.empty() && PKCS12_verify_mac(p12, nullptr, 0)) {
        pw = nullptr;
      } else {
        PKCS12_free(p12);
        ERR_clear_error();
        return ERROR_INVALID_PASSWORD;
      }
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    const bool parsed = PKCS12_parse(p12, pw, &key, &cert, &ca) == 1;
    PKCS12_free(p12);
    DWORD e = parsed ? 0 : NTE_BAD_DATA;
    HCERTSTORE store = parsed ? WinCertOpenStore(StructType(CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr) : nullptr;
    if (parsed && !store) e = GetLastError();
    auto add = [&](X509* AX, EVP_PKEY* AKey) {
      unsigned char* der = nullptr;
      const int n = i2d_X509(AX, &der);
      PCCERT_CONTEXT added = nullptr;
      if (n <= 0 || !WinCertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der,
                                                         static_cast<DWORD>(n), CERT_STORE_ADD_REPLACE_EXISTING,
                                                         &added))
        e = CRYPT_E_BAD_ENCODE;
      OPENSSL_free(der);
      if (added && AKey) {
        const uint64_t h = ImportToKeyStorage(AKey);
        CERT_KEY_CONTEXT kc{sizeof(CERT_KEY_CONTEXT), h, CERT_NCRYPT_KEY_SPEC};
        if (!h || !WinCertSetCertificateContextProperty(added, CERT_KEY_CONTEXT_PROP_ID, 0, &kc)) e = NTE_BAD_KEY;
      }
      WinCertFreeCertificateContext(added);
    };
    if (!e && cert) add(cert, key);
    for (int i = 0; !e && ca && i < sk_X509_num(ca); ++i) add(sk_X509_value(ca, i), nullptr);
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(ca, X509_free);
    ERR_clear_error();
    if (e && store) WinCertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG);
    if (!e) result = store;
    return e;
  });
  return result;
}

BOOL WinPFXExportCertStoreEx(HCERTSTORE hStore, CRYPTOAPI_BLOB* pPFX, LPCWSTR szPassword, void* pvReserved,
                             DWORD dwFlags) {
  (void)pvReserved;
  if (!hStore || !pPFX) return Fail(ERROR_INVALID_PARAMETER);
  TBytesV out;
  const bool ok = Guarded([&]() -> DWORD {
    LoadLegacyProvider();
    X509* main = nullptr;
    EVP_PKEY* mainKey = nullptr;
    STACK_OF(X509)* others = sk_X509_new_null();
    DWORD e = 0;
    for (PCCERT_CONTEXT c = WinCertEnumCertificatesInStore(hStore, nullptr); c && !e;
         c = WinCertEnumCertificatesInStore(hStore, c)) {
      X509* x = X509Of(c);
      if (!x) {
        e = CRYPT_E_BAD_ENCODE;
        WinCertFreeCertificateContext(c);
        break;
      }
      EVP_PKEY* key = (dwFlags & EXPORT_PRIVATE_KEYS) ? CertPrivateKey(c) : nullptr;
      if ((dwFlags & EXPORT_PRIVATE_KEYS) && !key && (dwFlags & REPORT_NO_PRIVATE_KEY)) {
        e = NTE_NO_KEY;
      } else if (key && !main) {
        main = x, mainKey = key;
        continue;
      }
      // One key per file: further certificates go without theirs.
      EVP_PKEY_free(key);
      sk_X509_push(others, x);
      if (e) WinCertFreeCertificateContext(c);
      if (e) break;
    }
    const std::string pass = PasswordText(szPassword);
    PKCS12* p12 = e ? nullptr
                    : PKCS12_create_ex(pass.c_str(), nullptr, mainKey, main, others, NID_aes_256_cbc,
                                       NID_aes_256_cbc, 2048, 2048, 0, nullptr, nullptr);
    if (!e && !p12) e = NTE_BAD_DATA;
    if (p12 && !PKCS12_set_mac(p12, pass.c_str(), -1, nullptr, 0, 2048, EVP_sha256())) e = NTE_BAD_DATA;
    if (!e) {
      unsigned char* der = nullptr;
      const int n = i2d_PKCS12(p12, &der);
      if (n > 0) out.assign(der, der + n);
      OPENSSL_free(der);
      if (n <= 0) e = CRYPT_E_BAD_ENCODE;
    }
    PKCS12_free(p12);
    EVP_PKEY_free(mainKey);
    X509_free(main);
    sk_X509_pop_free(others, X509_free);
    ERR_clear_error();
    return e;
  });
  if (!ok) return 0;
  if (!pPFX->pbData) {
    pPFX->cbData = static_cast<DWORD>(out.size());
    return 1;
  }
  if (pPFX->cbData < out.size()) {
    pPFX->cbData = static_cast<DWORD>(out.size());
    return Fail(ERROR_MORE_DATA);
  }
  std::memcpy(pPFX->pbData, out.data(), out.size());
  pPFX->cbData = static_cast<DWORD>(out.size());
  return 1;
}

#define KV_EXPORT(Name) {#Name, reinterpret_cast<FARPROC>(&Win##Name)}

void WinCryptRegisterMessageExports() {
  WinRegisterModule(u"Crypt32.dll",
                    {KV_EXPORT(CertCreateSelfSignCertificate), KV_EXPORT(CryptSignCertificate),
                     KV_EXPORT(CryptSignAndEncodeCertificate), KV_EXPORT(CryptSignMessage),
                     KV_EXPORT(CryptVerifyMessageSignature), KV_EXPORT(CryptVerifyDetachedMessageSignature),
                     KV_EXPORT(CryptGetMessageSignerCount), KV_EXPORT(CryptEncryptMessage),
                     KV_EXPORT(CryptDecryptMessage), KV_EXPORT(PFXImportCertStore),
                     KV_EXPORT(PFXExportCertStoreEx)});
}

#undef KV_EXPORT

}  // namespace Korvane
