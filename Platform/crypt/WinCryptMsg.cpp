// Certificate creation and the simplified messages over OpenSSL (see
// WinCryptMsg.h).
#include "WinCryptMsg.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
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
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "WinCryptCert_Private.h"
#include "WinLibLoader.h"

namespace Korvane {

using namespace wincrypt;

namespace {

// Runs a body that returns a Windows error code and turns it into the BOOL convention: 0 becomes
// TRUE, another code is set as the last error and becomes FALSE. Exceptions stop here, so no C++
// exception crosses an exported function; a failed allocation gets its own code. A body has to
// return the code rather than set it, because a returned 0 counts as success whatever the last
// error says.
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

// Owns a BIO chain for one scope. BIO_free_all releases the BIOs pushed below the first one too,
// and accepts null, so a failed BIO_new may be wrapped and tested afterwards through B. Copying is
// deleted because two owners would free the same chain twice.
struct TBio {
  BIO* B;
  explicit TBio(BIO* AB) : B(AB) {}
  ~TBio() { BIO_free_all(B); }
  TBio(const TBio&) = delete;
  TBio& operator=(const TBio&) = delete;
};

// Copies the bytes out, since BIO_get_mem_data hands back a pointer into memory the BIO owns. An
// empty BIO gives an empty vector.
TBytesV BioBytes(BIO* AB) {
  char* p = nullptr;
  const long n = BIO_get_mem_data(AB, &p);
  return n > 0 ? TBytesV(p, p + n) : TBytesV();
}

// Looks an export of the key storage module up by name at run time. A missing module or export
// gives null, so callers test the result before casting and calling it.
FARPROC NCryptExport(const char* AName) {
  HMODULE m = LoadLibraryW(u"Ncrypt.dll");
  FARPROC p = m ? GetProcAddress(m, AName) : nullptr;
  if (m) FreeLibrary(m);
  return p;
}

// The key pair behind a CNG key handle or a legacy provider's key.
EVP_PKEY* PrivateKeyOf(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE AHandle, DWORD AKeySpec) {
  using TExport = int32_t (*)(uint64_t, uint64_t, LPCWSTR, BCryptBufferDesc*, BYTE*, DWORD, DWORD*, DWORD);
  // The key storage is asked first. Its "KVEVPKEY" form is not key bytes but the EVP_PKEY pointer
  // itself, written into the local variable, hence the buffer size of one pointer and the check
  // that exactly that many bytes came back. The caller owns the result and frees it with
  // EVP_PKEY_free.
  if (auto exp = reinterpret_cast<TExport>(NCryptExport("NCryptExportKey"))) {
    EVP_PKEY* key = nullptr;
    DWORD n = 0;
    if (exp(AHandle, 0, u"KVEVPKEY", nullptr, reinterpret_cast<BYTE*>(&key), sizeof(key), &n, 0) == 0 &&
        n == sizeof(key))
      return key;
  }
  // The key storage did not know the handle, so it may belong to a legacy provider. That is tried
  // just for the two legacy key specs; with another spec, such as 0, the answer is null and the
  // callers report a missing or bad key.
  if (AKeySpec == AT_KEYEXCHANGE || AKeySpec == AT_SIGNATURE) return ProviderUserKey(AHandle, AKeySpec);
  return nullptr;
}

// The private key bound to a certificate context, through its properties.
EVP_PKEY* CertPrivateKey(PCCERT_CONTEXT ACert) {
  // These three are filled by the acquire call. callerFree decides whether the handle has to be
  // given back here or stays with the certificate's property.
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE h = 0;
  DWORD spec = 0;
  BOOL callerFree = 0;
  if (!WinCryptAcquireCertificatePrivateKey(ACert, CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG, nullptr, &h, &spec,
                                            &callerFree))
    return nullptr;
  // The key is fetched before the handle is released, because the handle is what it is fetched
  // through. The returned EVP_PKEY is the caller's own and is freed separately.
  EVP_PKEY* key = PrivateKeyOf(h, spec);
  if (callerFree) {
    // The spec tells which family the handle belongs to, and each family has its own release call.
    // Passing a key storage handle to the provider release, or the reverse, would hand it a value
    // of the wrong kind.
    if (spec == CERT_NCRYPT_KEY_SPEC) {
      using TFree = int32_t (*)(uint64_t);
      if (auto f = reinterpret_cast<TFree>(NCryptExport("NCryptFreeObject"))) f(h);
    } else {
      WinCryptReleaseContext(h, 0);
    }
  }
  return key;
}

// Parses the context's encoded bytes into a new X509 that the caller frees. Null comes back for a
// null context, missing bytes or bytes that do not parse. The copy in p is needed because d2i_X509
// moves the pointer it is given past what it read.
X509* X509Of(PCCERT_CONTEXT ACert) {
  if (!ACert || !ACert->pbCertEncoded) return nullptr;
  const unsigned char* p = ACert->pbCertEncoded;
  return d2i_X509(nullptr, &p, static_cast<long>(ACert->cbCertEncoded));
}

// The digest of a signature or hash algorithm identifier.
const EVP_MD* DigestOf(LPCSTR AOid) {
  // Accepts a dotted identifier as text. The flag 1 given to OBJ_txt2obj makes it refuse names
  // such as "SHA256", so the text has to be numeric.
  if (!AOid) return nullptr;
  ASN1_OBJECT* o = OBJ_txt2obj(AOid, 1);
  if (!o) return nullptr;
  int nid = OBJ_obj2nid(o);
  ASN1_OBJECT_free(o);
  if (nid == NID_undef) return nullptr;
  int mdNid = NID_undef, pkNid = NID_undef;
  // A signature algorithm is split into its digest and key parts and the digest is kept:
  // sha256WithRSAEncryption becomes sha256. A plain hash identifier is not in that table, so nid
  // stays as it was and is looked up directly. Callers can therefore pass either kind.
  if (OBJ_find_sigid_algs(nid, &mdNid, &pkNid)) nid = mdNid;
  return EVP_get_digestbynid(nid);
}

// Maps a dotted algorithm identifier to OpenSSL's cipher, or null when the text is missing,
// malformed or names no cipher OpenSSL knows. The result belongs to OpenSSL's tables and is not
// freed.
const EVP_CIPHER* CipherOf(LPCSTR AOid) {
  if (!AOid) return nullptr;
  ASN1_OBJECT* o = OBJ_txt2obj(AOid, 1);
  const EVP_CIPHER* c = o ? EVP_get_cipherbyobj(o) : nullptr;
  ASN1_OBJECT_free(o);
  return c;
}

// Reads the fields as UTC, which is why timegm is used and not mktime, whose answer depends on the
// local time zone. std::tm counts years from 1900 and months from 0, so January 2024 goes in as
// 124 and 0. Milliseconds are dropped.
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
  // EVP_DigestSign is called twice: without a buffer it answers the largest possible size, then it
  // writes and answers the real one. A P-256 signature, for example, asks for 72 bytes and may
  // fill 70, so the vector is cut to n afterwards. Leaving out that cut would append stray zero
  // bytes to the signature.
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

// Appends the caller's extensions in order. The value bytes go into the extension's octet string
// as they are, so they must already be the encoded extension value. A null list is a valid "none".
// A failure stops at once and leaves the earlier extensions in place, so the caller has to discard
// the certificate.
bool AddExtensions(X509* AX, const CERT_EXTENSIONS* AExts) {
  if (!AExts) return true;
  for (DWORD i = 0; i < AExts->cExtension; ++i) {
    const CERT_EXTENSION& e = AExts->rgExtension[i];
    ASN1_OBJECT* o = OBJ_txt2obj(e.pszObjId, 1);
    ASN1_OCTET_STRING* v = ASN1_OCTET_STRING_new();
    bool ok = o && v && ASN1_OCTET_STRING_set(v, e.Value.pbData, static_cast<int>(e.Value.cbData));
    X509_EXTENSION* x = ok ? X509_EXTENSION_create_by_OBJ(nullptr, o, e.fCritical ? 1 : 0, v) : nullptr;
    // X509_add_ext stores its own copy (-1 appends at the end), so the extension, its value and
    // its identifier are freed here on success and failure alike.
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
  // Owned by this struct and freed when it goes out of scope, which lets the bodies that decode
  // into it return from any point.
  CMS_ContentInfo* C = nullptr;
  ~TCms() { CMS_ContentInfo_free(C); }
};

// Parses the blob and accepts signed messages alone. On a wrong type the parsed object stays in
// AOut, whose destructor frees it. Callers can rely on AOut.C being non-null when 0 is returned.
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
  // Checked before the index is used, so a message without signers and an index past the last one
  // give the same answer.
  if (!sis || AIndex >= static_cast<DWORD>(sk_CMS_SignerInfo_num(sis))) return CRYPT_E_NO_SIGNER;
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(sis, static_cast<int>(AIndex));
  STACK_OF(X509)* certs = CMS_get1_certs(ACms);
  X509* signer = nullptr;
  // The signer's certificate is searched among those the message carries, by comparing each with
  // the signer's identifier. A message that does not include it ends in CRYPT_E_SIGNER_NOT_FOUND.
  // signer points into certs and is not a reference of its own, so certs has to live until the end
  // of the function.
  for (int i = 0; certs && i < sk_X509_num(certs) && !signer; ++i)
    if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(certs, i)) == 0) signer = sk_X509_value(certs, i);
  DWORD e = 0;
  if (!signer) e = CRYPT_E_SIGNER_NOT_FOUND;
  if (!e) {
    CMS_SignerInfo_set1_signer_cert(si, signer);
    // A signer with signed attributes needs two checks: the signature over the attributes here,
    // and the content's digest against the attribute below. The attribute count is negative when
    // there are none; the signature then covers the content directly and is checked in one go by
    // CMS_SignerInfo_verify_content.
    if (CMS_signed_get_attr_count(si) >= 0 && CMS_SignerInfo_verify(si) <= 0) e = NTE_BAD_SIGNATURE;
  }
  if (!e) {
    // The returned chain puts digest BIOs on top of the content, taken from the message itself or
    // from ADetached. Reading it to the end both collects the content and feeds the digests, so
    // the content check has to come after the read loop.
    BIO* chain = CMS_dataInit(ACms, ADetached);
    if (!chain) {
      e = CRYPT_E_INVALID_MSG_TYPE;
    } else {
      char buf[4096];
      int n;
      // Cleared first so that the caller gets just this message's content. The bytes are collected
      // before the content check has passed, so they count for something only when the function
      // returns 0.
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
  // The context is made from a fresh encoding of the signer, and before certs is released, because
  // signer is one of its elements. It is made only after both checks passed, so a failed
  // verification hands out no certificate.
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

// Concatenates the parts, since a signature covers them as one stream: "ab" and "c" sign the same
// as "abc". Null parts are skipped, and a null array of parts or sizes gives empty data.
TBytesV Joined(DWORD ACount, const BYTE** AData, const DWORD* ASizes) {
  TBytesV out;
  for (DWORD i = 0; i < ACount; ++i)
    if (AData && AData[i] && ASizes) out.insert(out.end(), AData[i], AData[i] + ASizes[i]);
  return out;
}

}  // namespace

// Builds, signs and returns a certificate whose subject and issuer are the same name. The caller
// frees the returned context; null means failure, with the last error set by Guarded.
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
    // No algorithm means SHA-256. An algorithm that is given but not recognised is not replaced by
    // the default; it ends in NTE_BAD_ALGID below.
    const EVP_MD* md = pSignatureAlgorithm ? DigestOf(pSignatureAlgorithm->pszObjId) : EVP_sha256();
    const unsigned char* np = pSubjectIssuerBlob->pbData;
    X509_NAME* name = d2i_X509_NAME(nullptr, &np, static_cast<long>(pSubjectIssuerBlob->cbData));
    X509* x = X509_new();
    DWORD e = !md ? NTE_BAD_ALGID : (!name ? CRYPT_E_BAD_ENCODE : 0);
    if (!e) {
      BYTE serial[16];
      RAND_bytes(serial, sizeof(serial));
      // Clears the top bit so that the 16 random bytes read as a positive number that needs no
      // extra leading octet: a first byte of 0x9C becomes 0x1C.
      serial[0] &= 0x7F;
      BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
      ASN1_INTEGER* sn = BN_to_ASN1_INTEGER(bn, nullptr);
      const time_t now = std::time(nullptr);
      const time_t from = pStartTime ? SystemTimeToTime(*pStartTime) : now;
      // Without an end time the certificate runs 365 days, 31,536,000 seconds, from its start. It
      // counts from the given start time and not from now, so a start in the future keeps the full
      // span.
      const time_t to = pEndTime ? SystemTimeToTime(*pEndTime) : from + 365 * 24 * 3600;
      // Version value 2 means X.509 v3, which extensions need. Signing stands last because the
      // signature covers all fields set before it; anything changed afterwards would make it
      // invalid. The && chain stops at the first failing step, so a half-filled certificate is not
      // signed.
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
      // Binds the key's location to the new certificate, so that a later lookup of its private key
      // through the certificate's properties can find it. Without pKeyProvInfo the certificate
      // comes back with no such link.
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

// Signs bytes that are already encoded and returns the bare signature. A null pbSignature asks for
// the size; the data is signed in that case as well, because the size comes from the signature and
// the key.
BOOL WinCryptSignCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hKey, DWORD dwKeySpec, DWORD dwCertEncodingType,
                             const BYTE* pbEncodedToBeSigned, DWORD cbEncodedToBeSigned,
                             CRYPT_ALGORITHM_IDENTIFIER* pSignatureAlgorithm, const void* pvHashAuxInfo,
                             BYTE* pbSignature, DWORD* pcbSignature) {
  (void)dwCertEncodingType;
  (void)pvHashAuxInfo;
  // An empty input may come with a null pointer; a null pointer with a length may not.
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
  // sig lives outside the guarded body so that it can be copied here, where CopyOut sets its own
  // last error for a short buffer.
  return ok ? CopyOut(sig.data(), sig.size(), pbSignature, pcbSignature) : 0;
}

// Encodes the structure, signs those bytes and wraps both with the algorithm into a signed
// certificate structure. The encode and sign calls are each made twice, for the size and then for
// the data. The inner functions set the last error, so the early returns just pass 0 on.
BOOL WinCryptSignAndEncodeCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hKey, DWORD dwKeySpec,
                                      DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo,
                                      CRYPT_ALGORITHM_IDENTIFIER* pSignatureAlgorithm, const void* pvHashAuxInfo,
                                      BYTE* pbEncoded, DWORD* pcbEncoded) {
  if (!pcbEncoded || !pSignatureAlgorithm) return Fail(ERROR_INVALID_PARAMETER);
  DWORD n = 0;
  if (!WinCryptEncodeObjectEx(dwCertEncodingType, lpszStructType, pvStructInfo, 0, nullptr, nullptr, &n)) return 0;
  TBytesV tbs(n);
  if (!WinCryptEncodeObjectEx(dwCertEncodingType, lpszStructType, pvStructInfo, 0, nullptr, tbs.data(), &n)) return 0;
  // The second call reports how much it really wrote. The vector is cut to that length because
  // exactly these bytes are signed and then embedded; a stray byte would break the match between
  // the two.
  tbs.resize(n);
  DWORD sn = 0;
  if (!WinCryptSignCertificate(hKey, dwKeySpec, dwCertEncodingType, tbs.data(), n, pSignatureAlgorithm,
                               pvHashAuxInfo, nullptr, &sn))
    return 0;
  // Kept before the second call overwrites sn with the real length. With a P-256 key largest is
  // 72; if the signature then takes 70 bytes, a size query adds 72 - 70 + 8 = 10 bytes to its
  // answer, and a writing call adds none.
  const DWORD largest = sn;
  TBytesV sig(sn);
  if (!WinCryptSignCertificate(hKey, dwKeySpec, dwCertEncodingType, tbs.data(), n, pSignatureAlgorithm,
                               pvHashAuxInfo, sig.data(), &sn))
    return 0;
  // A size query answers room for the largest signature (and its longer
  // length fields), since the next signature may be longer than this one.
  const DWORD slack = pbEncoded ? 0 : largest - sn + 8;
  // The outer structure only points at tbs and sig, so both vectors have to stay alive and
  // unchanged until the encode call has returned. The 0 in Signature is the number of unused bits
  // in the bit string.
  CERT_SIGNED_CONTENT_INFO s{};
  s.ToBeSigned = {static_cast<DWORD>(tbs.size()), tbs.data()};
  s.SignatureAlgorithm = *pSignatureAlgorithm;
  s.Signature = {sn, sig.data(), 0};
  if (!WinCryptEncodeObjectEx(dwCertEncodingType, StructType(X509_CERT), &s, 0, nullptr, pbEncoded, pcbEncoded))
    return 0;
  *pcbEncoded += slack;
  return 1;
}

// Makes a signed message from the joined parts. A null pbSignedBlob asks for a size, for which the
// whole message is signed once; the writing call signs again, so the two results may differ in
// length.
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
    // The first failure decides the error code, and later steps are skipped while e is set. There
    // are no early returns from here on, so the frees at the end run on each of these paths.
    DWORD e = !x ? CRYPT_E_BAD_ENCODE : (!key ? CRYPT_E_NO_KEY_PROPERTY : 0);
    const TBytesV data = Joined(cToBeSigned, rgpbToBeSigned, rgcbToBeSigned);
    // CMS_PARTIAL keeps the message open so that the signer, attributes and certificates can be
    // added before CMS_final signs it. CMS_BINARY stops OpenSSL from converting line ends, which
    // would change the signed bytes. CMS_DETACHED leaves the content out of the message.
    const unsigned flags = CMS_BINARY | CMS_PARTIAL | (fDetachedSignature ? CMS_DETACHED : 0);
    CMS_ContentInfo* cms = e ? nullptr : CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
    if (!e && !cms) e = NTE_BAD_DATA;
    if (!e) {
      // CMS_NOCERTS keeps the signing certificate from being embedded on its own: the message
      // carries just what rgpMsgCert lists. With no caller attributes CMS_NOATTR is set and the
      // signature covers the content directly; with some, OpenSSL adds its own standard ones and
      // signs the attributes.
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
        // Each value arrives as one encoded element and is parsed to learn its type. The length -1
        // tells OpenSSL that the pointer is a parsed value of that type and not raw bytes.
        // Repeated calls add further values to the same attribute.
        for (DWORD v = 0; aok && v < a.cValue; ++v) {
          const unsigned char* p = a.rgValue[v].pbData;
          ASN1_TYPE* t = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(a.rgValue[v].cbData));
          aok = t && X509_ATTRIBUTE_set1_data(attr, t->type, t->value.ptr, -1);
          ASN1_TYPE_free(t);
        }
        // CMS_signed_add1_attr copies the attribute, so the local one is freed whether or not it
        // was added. This has to happen before CMS_final, which signs the attributes as they
        // stand.
        aok = aok && CMS_signed_add1_attr(si, attr);
        X509_ATTRIBUTE_free(attr);
        ASN1_OBJECT_free(o);
        if (!aok) e = CRYPT_E_BAD_ENCODE;
      }
      // Adds the certificates a receiver will need to find the signer. The message takes its own
      // reference, so c is released right away.
      for (DWORD i = 0; !e && i < pSignPara->cMsgCert; ++i) {
        X509* c = X509Of(pSignPara->rgpMsgCert[i]);
        if (!c || !CMS_add1_cert(cms, c)) e = CRYPT_E_BAD_ENCODE;
        X509_free(c);
      }
    }
    if (!e) {
      // The memory BIO reads straight from data without a copy, so data must outlive it. CMS_final
      // then digests the content and makes the signature, using the same flags the message was
      // opened with.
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

// Verifies a message that carries its own content and hands out the content and, if wanted, the
// signer's certificate. The work is done by VerifySigner, which checks the signature but builds no
// certificate chain.
BOOL WinCryptVerifyMessageSignature(CRYPT_VERIFY_MESSAGE_PARA* pVerifyPara, DWORD dwSignerIndex,
                                    const BYTE* pbSignedBlob, DWORD cbSignedBlob, BYTE* pbDecoded,
                                    DWORD* pcbDecoded, PCCERT_CONTEXT* ppSignerCert) {
  (void)pVerifyPara;
  if (ppSignerCert) *ppSignerCert = nullptr;
  TBytesV content;
  const bool ok = Guarded([&]() -> DWORD {
    TCms m;
    if (DWORD e = DecodeSigned(pbSignedBlob, cbSignedBlob, m)) return e;
    // A message without content cannot be verified here, as there is nothing to digest;
    // WinCryptVerifyDetachedMessageSignature takes the content separately.
    if (CMS_is_detached(m.C)) return CRYPT_E_INVALID_MSG_TYPE;
    // A size query hands out no certificate: the caller asks again.
    return VerifySigner(m.C, dwSignerIndex, nullptr, content, pbDecoded || !pcbDecoded ? ppSignerCert : nullptr);
  });
  if (!ok) {
    // The length is zeroed on failure, so a caller that looks at it without testing the result
    // finds no decoded bytes.
    if (pcbDecoded) *pcbDecoded = 0;
    return 0;
  }
  // Without a length pointer the caller wants the verdict alone, possibly with the certificate, so
  // the content is dropped.
  if (!pcbDecoded) return 1;
  if (CopyOut(content.data(), content.size(), pbDecoded, pcbDecoded)) return 1;
  // The signature was good but the buffer too short. The certificate already handed out is taken
  // back, so a failed call leaves the caller nothing to free.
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
    // The BIO reads from data in place, so data has to outlive it. VerifySigner pushes digest BIOs
    // on top and removes them again without freeing this one, which is why it is freed here.
    BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    TBytesV content;
    const DWORD e = VerifySigner(m.C, dwSignerIndex, in, content, ppSignerCert);
    BIO_free(in);
    return e;
  });
}

LONG WinCryptGetMessageSignerCount(DWORD dwMsgEncodingType, const BYTE* pbSignedBlob, DWORD cbSignedBlob) {
  (void)dwMsgEncodingType;
  // -1 stays when the blob is not a signed message. 0 is a real answer: a signed message may carry
  // certificates and no signers.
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

// Encrypts the content once and the content key for each recipient certificate. It needs no
// private key. A null output buffer asks for the size.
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
      // The stack owns a certificate once the push succeeds. One that was not pushed is freed
      // here, and X509_free accepts the null of a certificate that did not parse.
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

// Tries the private keys of the certificates in the given stores until one opens the message. The
// content is returned along with the certificate that worked, if the caller asks for it.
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
    // Starts as "no certificate fits" and doubles as the condition of both outer loops: the first
    // successful decryption sets it to 0 and ends the search. A key that matches but fails leaves
    // it unchanged, and the search goes on.
    DWORD e = CRYPT_E_NO_DECRYPT_CERT;
    for (int i = 0; ris && e && i < sk_CMS_RecipientInfo_num(ris); ++i) {
      CMS_RecipientInfo* ri = sk_CMS_RecipientInfo_value(ris, i);
      // Key transport recipients are the kind handled here. Other kinds are passed over, so a
      // message may mix them.
      if (CMS_RecipientInfo_type(ri) != CMS_RECIPINFO_TRANS) continue;
      for (DWORD s = 0; e && s < pDecryptPara->cCertStore; ++s) {
        // Each enumeration step takes the previous context over and releases it. A loop that runs
        // to its end thus leaves nothing to free, while one that is left early has to free c
        // itself.
        for (PCCERT_CONTEXT c = WinCertEnumCertificatesInStore(pDecryptPara->rghCertStore[s], nullptr); c;
             c = WinCertEnumCertificatesInStore(pDecryptPara->rghCertStore[s], c)) {
          X509* x = X509Of(c);
          // The key is looked up only when issuer and serial number, or the key identifier, match
          // the recipient, so unrelated certificates cost no key access.
          const bool match = x && CMS_RecipientInfo_ktri_cert_cmp(ri, x) == 0;
          EVP_PKEY* key = match ? CertPrivateKey(c) : nullptr;
          // set0: the recipient takes the key over, and frees it when reset.
          const bool owned = key && CMS_RecipientInfo_set0_pkey(ri, key) > 0;
          // Once the recipient owns the key, the local pointer is cleared. Otherwise the reset
          // below and the EVP_PKEY_free after it would release the same key twice.
          if (owned) key = nullptr;
          if (owned && CMS_RecipientInfo_decrypt(m.C, ri) > 0) {
            TBio outB(BIO_new(BIO_s_mem()));
            // The content key is now set; CMS_decrypt with no key uses it.
            if (CMS_decrypt(m.C, nullptr, nullptr, nullptr, outB.B, CMS_BINARY) > 0) {
              out = BioBytes(outB.B);
              // The loop's context is released below, so a duplicate is kept for the caller. After
              // the guarded body it is either handed out or freed.
              used = WinCertDuplicateCertificateContext(c);
              e = 0;
            }
          }
          // Resetting frees a key the recipient took over and leaves it without a dangling one.
          // The next line frees a key that was fetched but not taken; for a taken one the pointer
          // is already null.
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
  // Loading a provider by hand turns off OpenSSL's automatic use of the default one, so the
  // default is loaded explicitly before it. Function-local statics make this run once, also when
  // several threads arrive together.
  static OSSL_PROVIDER* const LLegacy = OSSL_PROVIDER_load(nullptr, "legacy");
  (void)LDefault;
  (void)LLegacy;
}

// A key pair as an unnamed, exportable key of the key storage stand-in.
uint64_t ImportToKeyStorage(EVP_PKEY* AKey) {
  // The algorithm name depends on the key type and, for EC keys, on the curve. RSA and three NIST
  // curves are mapped; another key type or curve leaves the name empty and the function returns 0,
  // its failure value.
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
  // The characters of these names are plain ASCII, so a zero high byte makes them UTF-16
  // little-endian. "RSA" gives eight bytes with its terminator, and the PKCS #8 data then starts
  // at offset 6 + 8 = 14.
  for (char16_t c : alg) blob.push_back(static_cast<BYTE>(c)), blob.push_back(0);
  blob.push_back(0), blob.push_back(0);
  blob.insert(blob.end(), der, der + n);
  // der holds the private key unencrypted, so it is wiped before it is released. The copy in blob
  // is wiped on both ways out below.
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
  // All five exports are checked before the provider is opened, so that the sequence below cannot
  // stop halfway for want of a function, such as the one that frees the key.
  if (!open || !import || !set || !finalize || !freeObj ||
      open(&prov, u"Microsoft Software Key Storage Provider", 0) != 0) {
    OPENSSL_cleanse(blob.data(), blob.size());
    return 0;
  }
  // Imported without being finalized, because the export policy has to be set while the key is
  // still open for changes; NCryptFinalizeKey then closes it. The order import, set, finalize must
  // stay.
  const bool ok = import(prov, 0, u"OpaqueTransport", nullptr, &key, blob.data(), static_cast<DWORD>(blob.size()),
                         0x400 /* not finalized */) == 0;
  OPENSSL_cleanse(blob.data(), blob.size());
  DWORD policy = 3;  // export, also in plain text
  // A key that could not be given its policy or finalized is freed and turned into 0, so the
  // caller sees one failure value whichever step failed.
  if (ok && (set(key, u"Export Policy", reinterpret_cast<BYTE*>(&policy), sizeof(policy), 0) != 0 ||
             finalize(key, 0) != 0)) {
    freeObj(key);
    key = 0;
  }
  freeObj(prov);
  return ok ? key : 0;
}

// A null password and an empty one become the same empty string. The import tells the two apart by
// trying both against the file.
std::string PasswordText(LPCWSTR APassword) { return APassword ? Narrow(APassword) : std::string(); }

}  // namespace

// Opens a PKCS #12 file into a new memory store that the caller closes. The main certificate gets
// its private key attached through the key storage; the further certificates are added without
// keys.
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
    // The MAC is checked before parsing so that a wrong password has its own error code and is not
    // reported as damaged data. PKCS #12 encodes an empty password as two zero bytes and no
    // password as nothing at all, so for an empty text both are tried and pw remembers which one
    // fitted.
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
    // Parsing needs the same form of password that passed the MAC. It creates new key and
    // certificate objects, so the file object can be freed straight after.
    const bool parsed = PKCS12_parse(p12, pw, &key, &cert, &ca) == 1;
    PKCS12_free(p12);
    DWORD e = parsed ? 0 : NTE_BAD_DATA;
    HCERTSTORE store = parsed ? WinCertOpenStore(StructType(CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr) : nullptr;
    if (parsed && !store) e = GetLastError();
    // Adds one certificate to the store and, when there is a key, imports the key and binds it.
    // Errors are reported through the captured e and not as a result, which the calls below test
    // before going on.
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
        // The certificate keeps the key storage handle itself, marked with the key storage spec.
        // CertPrivateKey relies on that spec to choose the right release call.
        CERT_KEY_CONTEXT kc{sizeof(CERT_KEY_CONTEXT), h, CERT_NCRYPT_KEY_SPEC};
        if (!h || !WinCertSetCertificateContextProperty(added, CERT_KEY_CONTEXT_PROP_ID, 0, &kc)) e = NTE_BAD_KEY;
      }
      WinCertFreeCertificateContext(added);
    };
    // The certificate with the key goes in first. A file that has a key but no matching
    // certificate adds no key, since a key lives in the store only as a property of its
    // certificate.
    if (!e && cert) add(cert, key);
    for (int i = 0; !e && ca && i < sk_X509_num(ca); ++i) add(sk_X509_value(ca, i), nullptr);
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(ca, X509_free);
    ERR_clear_error();
    // On failure the store is closed by force, so certificates added before the error do not
    // linger. result is set only when all steps passed.
    if (e && store) WinCertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG);
    if (!e) result = store;
    return e;
  });
  return result;
}

// Writes the certificates of a store into one PKCS #12 file, with a private key if
// EXPORT_PRIVATE_KEYS asks for it. The output length is carried in the blob itself, so the size
// protocol is handled at the end and not by CopyOut.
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
      // A certificate without a usable key is an error only when the caller set both flags;
      // otherwise it is exported without one.
      if ((dwFlags & EXPORT_PRIVATE_KEYS) && !key && (dwFlags & REPORT_NO_PRIVATE_KEY)) {
        e = NTE_NO_KEY;
      } else if (key && !main) {
        // The first certificate with a key becomes the file's main one. main and mainKey take over
        // x and key here, which is why the loop continues past the code that frees the key and
        // pushes the certificate.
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
    // If no key was found, main and mainKey are null and all certificates go in as additional
    // ones. Key and certificates are both encrypted with AES-256-CBC, with 2048 rounds of key
    // derivation.
    PKCS12* p12 = e ? nullptr
                    : PKCS12_create_ex(pass.c_str(), nullptr, mainKey, main, others, NID_aes_256_cbc,
                                       NID_aes_256_cbc, 2048, 2048, 0, nullptr, nullptr);
    if (!e && !p12) e = NTE_BAD_DATA;
    // Sets the MAC explicitly, so that its digest is SHA-256 whatever the library's default is.
    // The null salt with length 0 lets OpenSSL choose a random one.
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
  // A null data pointer asks for the size. A short buffer gets the size needed together with
  // ERROR_MORE_DATA, and nothing is written to it.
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

// ---------------------------------------------------------------------------
// Low-level messages.

namespace {

// An empty input still needs a BIO to read from.
BIO* MemBio(const BYTE* AData, size_t ASize) {
  // BIO_new_mem_buf refuses a null pointer, which an empty vector may give, so an empty input
  // points at this byte with length 0. It is static because the BIO keeps the pointer and does not
  // copy. For the same reason AData has to outlive the BIO.
  static const char LEmpty[1] = {0};
  return BIO_new_mem_buf(ASize ? static_cast<const void*>(AData) : LEmpty, static_cast<int>(ASize));
}

// An empty result means that encoding failed, as a message has at least its outer header. Callers
// test for that.
TBytesV I2dCms(CMS_ContentInfo* ACms) {
  unsigned char* der = nullptr;
  const int n = i2d_CMS_ContentInfo(ACms, &der);
  TBytesV out;
  if (n > 0) out.assign(der, der + n);
  OPENSSL_free(der);
  return out;
}

// The content octets of a DER INTEGER, least significant first, as
// certificate information keeps a serial number.
TBytesV SerialLE(const ASN1_INTEGER* ASerial) {
  // Encodes the number and reverses its content octets. DER 02 03 00 8F 01 has its length at index
  // 1 and its content from index 2, so the result is 01 8F 00. The leading zero octet stays, which
  // lets SerialFromLE rebuild the same encoding.
  unsigned char* der = nullptr;
  const int n = ASerial ? i2d_ASN1_INTEGER(const_cast<ASN1_INTEGER*>(ASerial), &der) : 0;
  TBytesV out;
  if (n >= 2) {
    size_t at = 1;
    const size_t len = der[at++];
    // In the long form the low seven bits count the length octets that follow, and these are
    // skipped too. The total n then bounds the content, so the length need not be decoded.
    if (len & 0x80) at += len & 0x7F;
    if (at <= static_cast<size_t>(n)) out.assign(std::reverse_iterator<unsigned char*>(der + n),
                                                 std::reverse_iterator<unsigned char*>(der + at));
  }
  OPENSSL_free(der);
  return out;
}

ASN1_INTEGER* SerialFromLE(const CRYPT_INTEGER_BLOB& ASerial) {
  // The limit of 64 bytes keeps the length within one short-form octet, which is how the next line
  // writes it.
  if (!ASerial.cbData || !ASerial.pbData || ASerial.cbData > 64) return nullptr;
  TBytesV der{0x02, static_cast<BYTE>(ASerial.cbData)};
  // Reverses back to most significant first: 01 8F 00 becomes 02 03 00 8F 01. The caller frees the
  // returned integer; null means that the blob was empty, too long or not a valid INTEGER.
  for (DWORD i = ASerial.cbData; i > 0; --i) der.push_back(ASerial.pbData[i - 1]);
  const unsigned char* p = der.data();
  return d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(der.size()));
}

std::string OidOf(const ASN1_OBJECT* AObj) {
  char buf[128];
  // OBJ_obj2txt returns the length the full text needs, even if it did not fit. Text of 128
  // characters or more therefore gives an empty string and not a truncated, different identifier.
  const int n = OBJ_obj2txt(buf, sizeof(buf), AObj, 1);
  return n > 0 && n < static_cast<int>(sizeof(buf)) ? std::string(buf) : std::string();
}

// An algorithm identifier's parameters as DER (empty when absent).
TBytesV AlgParams(const X509_ALGOR* AAlg) {
  const ASN1_OBJECT* o = nullptr;
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(&o, &ptype, &pval, AAlg);
  // Absent parameters and an explicit NULL differ: the first gives no bytes, the second the two
  // bytes 05 00. The value is wrapped in an ASN1_TYPE because that encodes with the tag its type
  // needs.
  if (ptype == V_ASN1_UNDEF) return TBytesV();
  ASN1_TYPE* t = ASN1_TYPE_new();
  TBytesV out;
  if (t && ASN1_TYPE_set1(t, ptype, pval)) {
    unsigned char* der = nullptr;
    const int n = i2d_ASN1_TYPE(t, &der);
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
  }
  ASN1_TYPE_free(t);
  return out;
}

// A block holding a record and what its pointers point at, laid out by the
// same calls twice: sizing (no base), then writing into the caller's buffer.
class TPack {
 public:
  // A null base selects the sizing pass. In it the methods that return pointers return null, so
  // fill code has to test a record pointer before writing through it but still make the calls that
  // follow.
  explicit TPack(BYTE* ABase) : FBase(ABase) {}
  template <class T>
  T* Rec(size_t ACount = 1) {
    return reinterpret_cast<T*>(Take(sizeof(T) * ACount, nullptr));
  }
  BYTE* Bytes(const TBytesV& AData) { return Take(AData.size(), AData.data()); }
  char* Str(const std::string& AText) {
    // The terminating zero is counted and copied, since the records refer to C strings.
    return reinterpret_cast<char*>(Take(AText.size() + 1, reinterpret_cast<const BYTE*>(AText.c_str())));
  }
  void Blob(CRYPTOAPI_BLOB* ABlob, const TBytesV& AData) {
    BYTE* p = Bytes(AData);
    // Empty data gets a null pointer with length 0, so that no record points at a place holding no
    // bytes of its own.
    if (ABlob) *ABlob = {static_cast<DWORD>(AData.size()), AData.empty() ? nullptr : p};
  }
  size_t Size() const { return FSize; }

 private:
  BYTE* Take(size_t ASize, const BYTE* AData) {
    // Rounds the offset up to a multiple of 8 so that a record placed after a string of odd length
    // is aligned: a size of 13 puts the next item at 16. The padding depends on the sizes alone,
    // so both passes arrive at the same layout.
    const size_t at = (FSize + 7) & ~size_t(7);
    FSize = at + ASize;
    if (!FBase) return nullptr;
    // Records come without data and are not written here; they rely on the buffer having been
    // zeroed by PackOut.
    if (AData && ASize) std::memcpy(FBase + at, AData, ASize);
    return FBase + at;
  }
  BYTE* FBase;
  size_t FSize = 0;
};

template <class F>
BOOL PackOut(F AFill, void* ABuffer, DWORD* ALength) {
  // AFill runs once to measure and once to write. It has to make the same calls in the same order
  // with the same sizes both times, or the second pass would write past the measured size. It
  // should therefore work on values gathered beforehand.
  TPack sizing(nullptr);
  AFill(sizing);
  const size_t need = sizing.Size();
  if (need > 0xFFFFFFF0u) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  if (!ABuffer) {
    *ALength = static_cast<DWORD>(need);
    return 1;
  }
  if (*ALength < need) {
    *ALength = static_cast<DWORD>(need);
    return Fail(ERROR_MORE_DATA);
  }
  // Zeroing first gives defined values to padding and to record fields that AFill leaves alone.
  std::memset(ABuffer, 0, need);
  TPack writing(static_cast<BYTE*>(ABuffer));
  AFill(writing);
  *ALength = static_cast<DWORD>(need);
  return 1;
}

struct TRecipient {
  // A plain pointer so that the struct can be copied into the vector. The message that holds the
  // recipient frees it in its destructor.
  X509* Cert = nullptr;  // issuer, serial and public key only
  bool Oaep = false;
};

// The state of one open message, for either direction. An encoder collects Input and fills Encoded
// on the final update. A decoder moves from mdUnknown to one of the two other modes and does not
// change again. Type starts as the type the caller expects, 0 for any, and is replaced by the one
// found.
struct TMsg {
  bool Encode = false;
  DWORD Type = 0;
  // Set by the last update; further updates are refused from then on, and an encoder's output may
  // be asked for.
  bool Final = false;
  bool Streamed = false;
  CMSG_STREAM_INFO Stream{};
  TBytesV Input;
  // Encoding.
  const EVP_CIPHER* Cipher = nullptr;
  std::vector<TRecipient> Recipients;
  TBytesV Encoded;
  // Decoding. An enveloped message is read as it comes: its header up to
  // the encrypted content, then the content's pieces, decrypted once the
  // decrypt control has named the key. Other types are parsed whole.
  enum TMode : uint8_t { mdUnknown, mdWhole, mdEnvelope };
  TMode Mode = mdUnknown;
  // Counts from the start of Input and returns to 0 when the consumed part is erased.
  size_t Pos = 0;  // what of Input is consumed
  CMS_ContentInfo* Cms = nullptr;
  bool Decrypted = false;
  TBytesV Content;
  // One constructed octet string still open. Left counts the octets remaining in one of definite
  // length; an indefinite one has no count and ends at its two zero octets.
  struct TFrame {
    bool Indefinite;
    uint64_t Left;
  };
  bool ContentStarted = false, ContentDone = false;
  std::vector<TFrame> Frames;  // the constructed octet strings the content is in
  uint64_t PieceLeft = 0;      // of the primitive piece being read
  BIO* Ciphertext = nullptr;   // the ciphertext not yet decrypted
  BIO* Chain = nullptr;        // the decryption, reading from Ciphertext
  bool Finished = false;       // the content's end handed on
  ~TMsg() {
    // Ciphertext becomes the last BIO of Chain once decryption is set up, and freeing the chain
    // frees it. Before that it stands alone. Freeing both would release it twice.
    if (Chain)
      BIO_free_all(Chain);
    else
      BIO_free(Ciphertext);
    CMS_ContentInfo_free(Cms);
    for (TRecipient& r : Recipients) X509_free(r.Cert);
    // The content may be decrypted plaintext, so it is wiped before the vector releases it.
    OPENSSL_cleanse(Content.data(), Content.size());
  }
};

// Open messages: a handle is checked before it is used.
std::mutex& MsgLock() {
  // A function-local static is built on first use, so it is ready even for a call made while other
  // static objects are still being constructed.
  static std::mutex LLock;
  return LLock;
}
std::set<TMsg*>& Msgs() {
  static std::set<TMsg*> LMsgs;
  return LMsgs;
}

TMsg* MsgOf(HCRYPTMSG AHandle) {
  std::lock_guard<std::mutex> guard(MsgLock());
  // The handle is compared with the known pointers and not read through, so a closed or foreign
  // value gives null without touching its memory.
  auto* m = static_cast<TMsg*>(AHandle);
  return Msgs().count(m) ? m : nullptr;
}

HCRYPTMSG Register(std::unique_ptr<TMsg> AMsg) {
  std::lock_guard<std::mutex> guard(MsgLock());
  // The table takes the message over here; from now on WinCryptMsgClose is what deletes it.
  // Openers register a message last, after all that may fail.
  TMsg* m = AMsg.release();
  Msgs().insert(m);
  return m;
}

// Makes an unsigned certificate that holds nothing but issuer, serial number and public key.
// OpenSSL's recipient call takes a certificate, yet these fields are all it needs to name the
// recipient and encrypt for it. AKey stays with the caller; a null key gives null.
X509* RecipientCert(const CERT_NAME_BLOB& AIssuer, const CRYPT_INTEGER_BLOB& ASerial, EVP_PKEY* AKey) {
  if (!AKey || !AIssuer.pbData) return nullptr;
  const unsigned char* np = AIssuer.pbData;
  X509_NAME* name = d2i_X509_NAME(nullptr, &np, static_cast<long>(AIssuer.cbData));
  ASN1_INTEGER* sn = SerialFromLE(ASerial);
  X509* x = name && sn ? X509_new() : nullptr;
  if (x && !(X509_set_issuer_name(x, name) && X509_set_serialNumber(x, sn) && X509_set_pubkey(x, AKey))) {
    X509_free(x);
    x = nullptr;
  }
  ASN1_INTEGER_free(sn);
  X509_NAME_free(name);
  return x;
}

DWORD ReadEnvelopedInfo(const CMSG_ENVELOPED_ENCODE_INFO* AInfo, TMsg& AMsg) {
  // The structure may be an older, shorter one, so its size has to reach at least past the
  // recipient lists read below. Fields from cCertEncoded on are not used.
  if (!AInfo || AInfo->cbSize < offsetof(CMSG_ENVELOPED_ENCODE_INFO, cCertEncoded)) return ERROR_INVALID_PARAMETER;
  AMsg.Cipher = CipherOf(AInfo->ContentEncryptionAlgorithm.pszObjId);
  if (!AMsg.Cipher) return CRYPT_E_UNKNOWN_ALGO;
  if (!AInfo->cRecipients) return ERROR_INVALID_PARAMETER;
  for (DWORD i = 0; i < AInfo->cRecipients; ++i) {
    TRecipient r;
    // Recipients come in one of two lists. When the detailed one is present it is used for all of
    // them; otherwise each is taken from a CERT_INFO, with PKCS #1 v1.5 padding, as Oaep stays
    // false.
    if (AInfo->rgCmsRecipients) {
      const CMSG_RECIPIENT_ENCODE_INFO& e = AInfo->rgCmsRecipients[i];
      const CMSG_KEY_TRANS_RECIPIENT_ENCODE_INFO* kt = e.pKeyTrans;
      if (e.dwRecipientChoice != CMSG_KEY_TRANS_RECIPIENT || !kt) return ERROR_INVALID_PARAMETER;
      if (kt->RecipientId.dwIdChoice != CERT_ID_ISSUER_SERIAL_NUMBER) return ERROR_INVALID_PARAMETER;
      const std::string alg = kt->KeyEncryptionAlgorithm.pszObjId ? kt->KeyEncryptionAlgorithm.pszObjId : "";
      // The two identifiers accepted are plain RSA encryption and RSA with OAEP. The second sets
      // the flag that makes EncodeEnveloped change the padding.
      if (alg != "1.2.840.113549.1.1.1" && alg != "1.2.840.113549.1.1.7") return CRYPT_E_UNKNOWN_ALGO;
      r.Oaep = alg == "1.2.840.113549.1.1.7";
      // The recipient's key bits: an RSAPublicKey.
      const unsigned char* kp = kt->RecipientPublicKey.pbData;
      EVP_PKEY* key = kp ? d2i_PublicKey(EVP_PKEY_RSA, nullptr, &kp, static_cast<long>(kt->RecipientPublicKey.cbData))
                         : nullptr;
      r.Cert = RecipientCert(kt->RecipientId.IssuerSerialNumber.Issuer, kt->RecipientId.IssuerSerialNumber.SerialNumber,
                             key);
      EVP_PKEY_free(key);
    } else if (AInfo->rgpRecipients && AInfo->rgpRecipients[i]) {
      const CERT_INFO* ci = AInfo->rgpRecipients[i];
      EVP_PKEY* key = PublicKeyOf(ci->SubjectPublicKeyInfo);
      r.Cert = RecipientCert(ci->Issuer, ci->SerialNumber, key);
      EVP_PKEY_free(key);
    }
    // One unusable recipient fails the whole message, because leaving it out would produce a
    // message that recipient cannot open. Those already pushed are freed with AMsg.
    if (!r.Cert) return ERROR_INVALID_PARAMETER;
    AMsg.Recipients.push_back(r);
  }
  return 0;
}

DWORD EncodeEnveloped(TMsg& AMsg) {
  TBio in(MemBio(AMsg.Input.data(), AMsg.Input.size()));
  const unsigned flags = CMS_BINARY | CMS_PARTIAL;
  // Called without recipients and content, this only sets up the cipher; CMS_PARTIAL leaves the
  // message open. Recipients are added next, and CMS_final then encrypts the content and the key
  // for each of them.
  CMS_ContentInfo* cms = CMS_encrypt(nullptr, nullptr, AMsg.Cipher, flags);
  DWORD e = cms && in.B ? 0 : NTE_BAD_DATA;
  for (size_t i = 0; !e && i < AMsg.Recipients.size(); ++i) {
    // CMS_KEY_PARAM makes OpenSSL keep a key context for this recipient, which is what allows the
    // padding to be set before CMS_final uses it.
    CMS_RecipientInfo* ri = CMS_add1_recipient_cert(cms, AMsg.Recipients[i].Cert, CMS_KEY_PARAM);
    EVP_PKEY_CTX* pctx = ri ? CMS_RecipientInfo_get0_pkey_ctx(ri) : nullptr;
    if (!pctx || (AMsg.Recipients[i].Oaep && EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_OAEP_PADDING) <= 0))
      e = NTE_BAD_KEY;
  }
  if (!e && CMS_final(cms, in.B, nullptr, flags) <= 0) e = NTE_BAD_KEY;
  if (!e) {
    AMsg.Encoded = I2dCms(cms);
    if (AMsg.Encoded.empty()) e = CRYPT_E_BAD_ENCODE;
  }
  CMS_ContentInfo_free(cms);
  ERR_clear_error();
  return e;
}

// Maps the parsed content type to the message type constants. 0 stands for a type not supported
// here, and DecodeFinal refuses it.
DWORD TypeOf(CMS_ContentInfo* ACms) {
  switch (OBJ_obj2nid(CMS_get0_type(ACms))) {
    case NID_pkcs7_data:
      return CMSG_DATA;
    case NID_pkcs7_signed:
      return CMSG_SIGNED;
    case NID_pkcs7_enveloped:
      return CMSG_ENVELOPED;
    case NID_pkcs7_digest:
      return CMSG_HASHED;
    case NID_pkcs7_encrypted:
      return CMSG_ENCRYPTED;
    default:
      return 0;
  }
}

// Hands content to the stream callback, or keeps it for CMSG_CONTENT_PARAM.
DWORD Deliver(TMsg& AMsg, const BYTE* AData, size_t ASize, bool AFinal) {
  // Without a stream the content is collected for WinCryptMsgGetParam, and AFinal has no effect.
  if (!AMsg.Streamed) {
    AMsg.Content.insert(AMsg.Content.end(), AData, AData + ASize);
    return 0;
  }
  if (!AMsg.Stream.pfnStreamOutput) return 0;
  // The final call may carry no data. The callback then still gets a valid pointer, with length 0.
  static BYTE LNone[1];
  BYTE* p = ASize ? const_cast<BYTE*>(AData) : LNone;
  // A callback that returns FALSE stops the work, and the update or control that led here fails
  // with ERROR_CANCELLED.
  return AMsg.Stream.pfnStreamOutput(AMsg.Stream.pvArg, p, static_cast<DWORD>(ASize), AFinal ? 1 : 0)
             ? 0
             : ERROR_CANCELLED;
}

// Parses a message that has arrived completely. A message type of 0 as AExpectedType accepts any
// supported type; otherwise the types must agree.
DWORD DecodeFinal(TMsg& AMsg, DWORD AExpectedType) {
  const unsigned char* p = AMsg.Input.data();
  AMsg.Cms = AMsg.Input.empty() ? nullptr : d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(AMsg.Input.size()));
  // The parsed object has its own copy of the data, so the input is released at once and a large
  // message is not held twice.
  TBytesV().swap(AMsg.Input);
  if (!AMsg.Cms) return CRYPT_E_ASN1_BADTAG;
  AMsg.Type = TypeOf(AMsg.Cms);
  if (!AMsg.Type || (AExpectedType && AExpectedType != AMsg.Type)) return CRYPT_E_INVALID_MSG_TYPE;
  // An envelope in a form not read as it comes (its type in a longer
  // encoding) is decrypted from the parsed content.
  if (AMsg.Type == CMSG_ENVELOPED) AMsg.ContentDone = true;
  if (AMsg.Type == CMSG_DATA || AMsg.Type == CMSG_SIGNED) {
    ASN1_OCTET_STRING** content = CMS_get0_content(AMsg.Cms);
    // A detached signed message has no content; nothing is handed on and the decoding still
    // succeeds. For a streamed message the content goes out in one call that is also the final
    // one.
    if (content && *content) {
      const BYTE* d = ASN1_STRING_get0_data(*content);
      return Deliver(AMsg, d, static_cast<size_t>(ASN1_STRING_length(*content)), true);
    }
  }
  return 0;
}

// A BER header at AData: its size (0: more bytes needed, -1: malformed),
// tag byte, and length (indefinite: constructed, length 0).
int BerHeader(const BYTE* AData, size_t AAvail, BYTE& ATag, bool& AIndefinite, uint64_t& ALength) {
  // Returning 0 rather than an error lets the streaming readers wait for the next update when a
  // header is cut in two.
  if (AAvail < 2) return 0;
  ATag = AData[0];
  if ((ATag & 0x1F) == 0x1F) return -1;  // no high tag numbers here
  const BYTE b = AData[1];
  AIndefinite = false;
  ALength = b;
  if (b < 0x80) return 2;
  if (b == 0x80) {
    // An indefinite length makes sense only for a constructed element, since its end is found by
    // reading the elements inside.
    if (!(ATag & 0x20)) return -1;
    AIndefinite = true;
    ALength = 0;
    return 2;
  }
  // The long form: 30 82 01 0A has n = 2 length octets, giving the length 0x010A = 266 and a
  // header size of 4. More than five length octets are refused, which keeps the length far below
  // the range of 64 bits.
  const size_t n = b & 0x7F;
  if (n > 5) return -1;
  if (AAvail < 2 + n) return 0;
  ALength = 0;
  for (size_t i = 0; i < n; ++i) ALength = (ALength << 8) | AData[2 + i];
  return static_cast<int>(2 + n);
}

// The size of the whole element at AData (0: more bytes needed, -1: malformed).
int64_t BerElementSize(const BYTE* AData, size_t AAvail, int ADepth) {
  BYTE tag = 0;
  bool indefinite = false;
  uint64_t len = 0;
  const int h = BerHeader(AData, AAvail, tag, indefinite, len);
  if (h <= 0) return h;
  // Compares with the bytes left after the header instead of adding first. A whole element answers
  // header plus length; one that is cut off answers 0.
  if (!indefinite) return len <= AAvail - static_cast<size_t>(h) ? static_cast<int64_t>(h + len) : 0;
  // Limits the recursion, so that input made of nested indefinite elements cannot exhaust the
  // stack.
  if (ADepth > 32) return -1;
  size_t at = static_cast<size_t>(h);
  for (;;) {
    // Walks the inner elements until the two zero octets that end an indefinite one. 24 80 04 01
    // AA 00 00 has a header of 2 and an inner element of 3, so the end is found at offset 5 and
    // the size is 7.
    if (AAvail - at < 2) return 0;
    if (AData[at] == 0 && AData[at + 1] == 0) return static_cast<int64_t>(at + 2);
    const int64_t c = BerElementSize(AData + at, AAvail - at, ADepth + 1);
    if (c <= 0) return c;
    at += static_cast<size_t>(c);
  }
}

// Writes a length in its shortest form, as DER wants it: 100 is the single octet 64, 200 becomes
// 81 C8 and 300 becomes 82 01 2C. The octets are gathered from the lowest up and then written in
// reverse.
void DerLength(TBytesV& AOut, size_t ALength) {
  if (ALength < 0x80) {
    AOut.push_back(static_cast<BYTE>(ALength));
    return;
  }
  BYTE b[8];
  int n = 0;
  for (size_t v = ALength; v; v >>= 8) b[n++] = static_cast<BYTE>(v);
  AOut.push_back(static_cast<BYTE>(0x80 | n));
  while (n) AOut.push_back(b[--n]);
}

// One element from a tag octet and its content. Nested calls build a structure from the inside
// out, because an outer length is known only once the inner part is complete.
TBytesV Tlv(BYTE ATag, const TBytesV& AContent) {
  TBytesV out{ATag};
  DerLength(out, AContent.size());
  out.insert(out.end(), AContent.begin(), AContent.end());
  return out;
}

// Kept with its tag and length octets, so the same bytes can be compared with raw input and copied
// into a rebuilt header.
const BYTE KEnvelopedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x03};

// Whether the input starts an enveloped message: 1 yes, 0 not yet known,
// -1 no (or not a message at all).
int StartsEnvelope(const TBytesV& AIn) {
  BYTE tag = 0;
  bool indefinite = false;
  uint64_t len = 0;
  const int h = BerHeader(AIn.data(), AIn.size(), tag, indefinite, len);
  if (h < 0 || (h > 0 && tag != 0x30)) return -1;
  // Needs the outer header and the whole identifier before deciding. With a four-octet header that
  // is 4 + 11 = 15 bytes; up to then the answer is 0 and the input is kept.
  if (h == 0 || AIn.size() < static_cast<size_t>(h) + sizeof(KEnvelopedDataOid)) return 0;
  return std::memcmp(AIn.data() + h, KEnvelopedDataOid, sizeof(KEnvelopedDataOid)) == 0 ? 1 : -1;
}

// The envelope's header: everything before the encrypted content, decoded
// as a message without content. 0 when more bytes are needed.
DWORD ReadEnvelopeHeader(TMsg& AMsg, bool& AReady) {
  AReady = false;
  // Nothing is consumed until the header is complete, so each attempt reads again from the start
  // of Input. The two helpers below move at forward: header enters an element, element skips a
  // whole one and can copy it.
  const BYTE* p = AMsg.Input.data();
  const size_t avail = AMsg.Input.size();
  size_t at = 0;
  BYTE tag = 0;
  bool indefinite = false;
  uint64_t len = 0;
  auto header = [&](BYTE AWant) -> int {
    const int h = BerHeader(p + at, avail - at, tag, indefinite, len);
    if (h > 0 && tag != AWant) return -1;
    if (h > 0) at += static_cast<size_t>(h);
    return h;
  };
  auto element = [&](BYTE AWant, TBytesV* AOut) -> int {
    const int64_t n = BerElementSize(p + at, avail - at, 0);
    if (n > 0 && p[at] != AWant) return -1;
    if (n > 0) {
      if (AOut) AOut->assign(p + at, p + at + n);
      at += static_cast<size_t>(n);
    }
    return n > 0 ? 1 : static_cast<int>(n);
  };
  TBytesV version, originator, recipients, contentType, algorithm;
  int r;
  // The path into the message: ContentInfo, its type, the [0] wrapper, EnvelopedData, and the
  // version. As everywhere in this function, a negative step means malformed and 0 means that more
  // input is needed, which returns 0 with AReady still false.
  if ((r = header(0x30)) <= 0 || (r = element(0x06, nullptr)) <= 0 || (r = header(0xA0)) <= 0 ||
      (r = header(0x30)) <= 0 || (r = element(0x02, &version)) <= 0)
    return r < 0 ? CRYPT_E_BAD_ENCODE : 0;
  // One more octet must be there to tell whether the optional originator information comes next or
  // the recipients do.
  if (avail - at < 1) return 0;
  if (p[at] == 0xA0 && (r = element(0xA0, &originator)) <= 0) return r < 0 ? CRYPT_E_BAD_ENCODE : 0;
  if ((r = element(0x31, &recipients)) <= 0 || (r = header(0x30)) <= 0 || (r = element(0x06, &contentType)) <= 0 ||
      (r = element(0x30, &algorithm)) <= 0)
    return r < 0 ? CRYPT_E_BAD_ENCODE : 0;
  // Builds a complete small message from the copied parts, leaving out the encrypted content.
  // Lengths are computed afresh by Tlv, because the original ones count the content or may be
  // indefinite.
  TBytesV env = version;
  env.insert(env.end(), originator.begin(), originator.end());
  env.insert(env.end(), recipients.begin(), recipients.end());
  TBytesV eci = contentType;
  eci.insert(eci.end(), algorithm.begin(), algorithm.end());
  const TBytesV ecis = Tlv(0x30, eci);
  env.insert(env.end(), ecis.begin(), ecis.end());
  TBytesV info(KEnvelopedDataOid, KEnvelopedDataOid + sizeof(KEnvelopedDataOid));
  const TBytesV explicitEnv = Tlv(0xA0, Tlv(0x30, env));
  info.insert(info.end(), explicitEnv.begin(), explicitEnv.end());
  const TBytesV der = Tlv(0x30, info);
  const unsigned char* dp = der.data();
  AMsg.Cms = d2i_CMS_ContentInfo(nullptr, &dp, static_cast<long>(der.size()));
  if (!AMsg.Cms || TypeOf(AMsg.Cms) != CMSG_ENVELOPED) return CRYPT_E_BAD_ENCODE;
  AMsg.Ciphertext = BIO_new(BIO_s_mem());
  if (!AMsg.Ciphertext) return ERROR_NOT_ENOUGH_MEMORY;
  BIO_set_mem_eof_return(AMsg.Ciphertext, -1);  // more may come
  // Reading goes on exactly at the encrypted content. AReady is set last, after the message and
  // the ciphertext BIO both exist.
  AMsg.Pos = at;
  AReady = true;
  return 0;
}

// Takes the ciphertext out of the encrypted content's pieces, as far as
// they have come, into the cipher's input.
DWORD ReadEncryptedContent(TMsg& AMsg) {
  const BYTE* p = AMsg.Input.data();
  const size_t avail = AMsg.Input.size();
  // Moves past AN octets and takes them off each open element of definite length, since an inner
  // octet also counts for the elements around it. Taking more than one of them has left means that
  // an inner element overruns its outer one.
  auto consume = [&](uint64_t AN) -> bool {
    for (TMsg::TFrame& f : AMsg.Frames) {
      if (f.Indefinite) continue;
      if (f.Left < AN) return false;
      f.Left -= AN;
    }
    AMsg.Pos += static_cast<size_t>(AN);
    return true;
  };
  for (;;) {
    // Inside a primitive piece the octets are ciphertext. As many as are available are passed on;
    // if none are left in the input, the state stays as it is and the next update resumes here.
    if (AMsg.PieceLeft) {
      const uint64_t n = std::min<uint64_t>(AMsg.PieceLeft, avail - AMsg.Pos);
      if (!n) return 0;
      if (BIO_write(AMsg.Ciphertext, p + AMsg.Pos, static_cast<int>(n)) != static_cast<int>(n)) return ERROR_NOT_ENOUGH_MEMORY;
      if (!consume(n)) return CRYPT_E_BAD_ENCODE;
      AMsg.PieceLeft -= n;
      continue;
    }
    if (AMsg.ContentStarted) {
      // Closes definite elements that are used up, possibly several at once. When none is open any
      // more the content is complete. A primitive content opens no element, so it ends here as
      // soon as its one piece has been read.
      while (!AMsg.Frames.empty() && !AMsg.Frames.back().Indefinite && AMsg.Frames.back().Left == 0)
        AMsg.Frames.pop_back();
      if (AMsg.Frames.empty()) {
        AMsg.ContentDone = true;
        return 0;
      }
    }
    BYTE tag = 0;
    bool indefinite = false;
    uint64_t len = 0;
    const size_t left = avail - AMsg.Pos;
    // Two zero octets close the innermost indefinite element. They are still counted for definite
    // elements around it. If just one of the two has arrived, BerHeader below answers 0 and the
    // next update looks again.
    if (AMsg.ContentStarted && AMsg.Frames.back().Indefinite && left >= 2 && p[AMsg.Pos] == 0 &&
        p[AMsg.Pos + 1] == 0) {
      if (!consume(2)) return CRYPT_E_BAD_ENCODE;
      AMsg.Frames.pop_back();
      continue;
    }
    const int h = BerHeader(p + AMsg.Pos, left, tag, indefinite, len);
    if (h < 0) return CRYPT_E_BAD_ENCODE;
    if (h == 0) return 0;
    if (!AMsg.ContentStarted) {
      // [0] encryptedContent, primitive or in pieces; anything else: none.
      if (tag != 0x80 && tag != 0xA0) {
        AMsg.ContentDone = true;
        return 0;
      }
      // The content's own header is skipped without consume, because no element is open yet that
      // would count it.
      AMsg.ContentStarted = true;
      AMsg.Pos += static_cast<size_t>(h);
      if (tag == 0x80) {
        AMsg.PieceLeft = len;
        if (!len) {
          AMsg.ContentDone = true;
          return 0;
        }
      } else {
        AMsg.Frames.push_back({indefinite, len});
      }
      continue;
    }
    if (!consume(static_cast<uint64_t>(h))) return CRYPT_E_BAD_ENCODE;
    // A primitive octet string brings ciphertext; a constructed one opens another level, up to 16.
    // For A0 80 04 03 x x x 00 00 the outer element is opened as indefinite, three octets are
    // passed on, and the zero octets close it and finish the content.
    if (tag == 0x04) {
      AMsg.PieceLeft = len;
    } else if (tag == 0x24 && AMsg.Frames.size() < 16) {
      AMsg.Frames.push_back({indefinite, len});
    } else {
      return CRYPT_E_BAD_ENCODE;
    }
  }
}

// Hands on what the decryption has produced; at the content's end, its
// last block and the end itself.
DWORD DrainDecrypted(TMsg& AMsg) {
  // Without a chain the key has not been named yet, and the ciphertext just waits. This is called
  // after each update and once from the decrypt control, so data is handed on whichever comes
  // last.
  if (!AMsg.Chain || AMsg.Finished) return 0;
  // Until now an empty ciphertext BIO meant "try again later", which keeps the cipher from
  // finishing too early. With the content complete it becomes a real end, and the cipher then
  // checks the padding and releases its last block.
  if (AMsg.ContentDone && AMsg.Ciphertext) BIO_set_mem_eof_return(AMsg.Ciphertext, 0);
  std::vector<BYTE> buf(65536);
  DWORD e = 0;
  int n;
  while (!e && (n = BIO_read(AMsg.Chain, buf.data(), static_cast<int>(buf.size()))) > 0)
    e = Deliver(AMsg, buf.data(), static_cast<size_t>(n), false);
  // The buffer held plaintext, so it is wiped before any of the returns below.
  OPENSSL_cleanse(buf.data(), buf.size());
  if (e || !AMsg.ContentDone) return e;
  // A wrong key or broken padding shows at the cipher's end.
  if (!BIO_get_cipher_status(AMsg.Chain)) return NTE_BAD_DATA;
  // Set once the end has been verified. It keeps the final callback from being repeated and allows
  // the content to be read through WinCryptMsgGetParam.
  AMsg.Finished = true;
  return Deliver(AMsg, nullptr, 0, true);
}

// One round of reading an enveloped message: the header if it is not known yet, then the
// ciphertext that has arrived, then whatever can be decrypted. Cms being set marks the header as
// done.
DWORD UpdateEnvelope(TMsg& AMsg, bool AFinal) {
  if (!AMsg.Cms) {
    bool ready = false;
    if (DWORD e = ReadEnvelopeHeader(AMsg, ready)) return e;
    if (!ready) return AFinal ? CRYPT_E_ASN1_EOD : 0;
  }
  if (!AMsg.ContentDone)
    if (DWORD e = ReadEncryptedContent(AMsg)) return e;
  // Only what is not consumed stays.
  AMsg.Input.erase(AMsg.Input.begin(), AMsg.Input.begin() + static_cast<ptrdiff_t>(AMsg.Pos));
  AMsg.Pos = 0;
  if (AFinal && !AMsg.ContentDone) return 0x80091011;  // CRYPT_E_STREAM_INSUFFICIENT_DATA
  // What follows the encrypted content, such as closing octets, is not needed and is discarded.
  if (AMsg.ContentDone) TBytesV().swap(AMsg.Input);
  return DrainDecrypted(AMsg);
}

// The content-encryption algorithm of an enveloped message, read from its
// DER: ContentInfo, [0], EnvelopedData { version, [0] originatorInfo
// OPTIONAL, recipientInfos, EncryptedContentInfo { type, algorithm, ... } }.
X509_ALGOR* EnvelopeAlgorithm(CMS_ContentInfo* ACms) {
  const TBytesV der = I2dCms(ACms);
  const unsigned char* p = der.data();
  const unsigned char* const end = der.data() + der.size();
  long len = 0;
  int tag = 0, cls = 0;
  // Into: enter a constructed element; over: skip a whole one.
  auto step = [&](bool AInto, int AWantTag, int AWantClass) -> bool {
    if (p >= end) return false;
    const unsigned char* at = p;
    // The result's bit 0x80 reports an error and bit 0x01 an indefinite length, which cannot be
    // skipped by its length. On any mismatch p is put back, so a failed step can be followed by a
    // try for another element.
    const int r = ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(end - p));
    if ((r & 0x80) || (r & 0x01) || tag != AWantTag || cls != AWantClass) {
      p = at;
      return false;
    }
    if (!AInto) p += len;
    return true;
  };
  if (!step(true, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL) || !step(false, V_ASN1_OBJECT, V_ASN1_UNIVERSAL) ||
      !step(true, 0, V_ASN1_CONTEXT_SPECIFIC) || !step(true, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL) ||
      !step(false, V_ASN1_INTEGER, V_ASN1_UNIVERSAL))
    return nullptr;
  // The result is ignored on purpose: if the optional element is absent, p has not moved and the
  // recipients are read next.
  step(false, 0, V_ASN1_CONTEXT_SPECIFIC);  // originatorInfo, when there is one
  if (!step(false, V_ASN1_SET, V_ASN1_UNIVERSAL) || !step(true, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL) ||
      !step(false, V_ASN1_OBJECT, V_ASN1_UNIVERSAL) || p >= end)
    return nullptr;
  return d2i_X509_ALGOR(nullptr, &p, static_cast<long>(end - p));
}

// Returns a pointer into the message, valid as long as the message is and not to be freed. Null
// means that the index is out of range.
CMS_RecipientInfo* RecipientAt(TMsg& AMsg, DWORD AIndex) {
  STACK_OF(CMS_RecipientInfo)* ris = CMS_get0_RecipientInfos(AMsg.Cms);
  if (!ris || AIndex >= static_cast<DWORD>(sk_CMS_RecipientInfo_num(ris))) return nullptr;
  return sk_CMS_RecipientInfo_value(ris, static_cast<int>(AIndex));
}

BOOL SignerInfoOut(CMS_SignerInfo* ASi, void* AData, DWORD* ALength) {
  // A signer is named either by a key identifier or by issuer and serial number. For the first
  // kind issuer and sno stay null and the matching output blobs come out empty. The pointers
  // belong to the message.
  ASN1_OCTET_STRING* keyid = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* sno = nullptr;
  CMS_SignerInfo_get0_signer_id(ASi, &keyid, &issuer, &sno);
  TBytesV issuerDer;
  if (issuer) {
    unsigned char* der = nullptr;
    const int n = i2d_X509_NAME(issuer, &der);
    if (n > 0) issuerDer.assign(der, der + n);
    OPENSSL_free(der);
  }
  const TBytesV serial = SerialLE(sno);
  X509_ALGOR *dig = nullptr, *sig = nullptr;
  CMS_SignerInfo_get0_algs(ASi, nullptr, nullptr, &dig, &sig);
  const ASN1_OCTET_STRING* s = CMS_SignerInfo_get0_signature(ASi);
  const TBytesV sigBytes = s ? TBytesV(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s))
                             : TBytesV();
  struct TAttr {
    std::string Oid;
    std::vector<TBytesV> Values;
  };
  // Copies all attribute values into plain vectors before packing, because the packing code runs
  // twice and must see identical data. A count of -1, for no attributes, skips the loop.
  auto attrs = [&](bool ASigned) {
    std::vector<TAttr> out;
    const int n = ASigned ? CMS_signed_get_attr_count(ASi) : CMS_unsigned_get_attr_count(ASi);
    for (int i = 0; i < n; ++i) {
      X509_ATTRIBUTE* a = ASigned ? CMS_signed_get_attr(ASi, i) : CMS_unsigned_get_attr(ASi, i);
      TAttr t{OidOf(X509_ATTRIBUTE_get0_object(a)), {}};
      for (int v = 0; v < X509_ATTRIBUTE_count(a); ++v) {
        unsigned char* der = nullptr;
        const int len = i2d_ASN1_TYPE(X509_ATTRIBUTE_get0_type(a, v), &der);
        t.Values.push_back(len > 0 ? TBytesV(der, der + len) : TBytesV());
        OPENSSL_free(der);
      }
      out.push_back(std::move(t));
    }
    return out;
  };
  const std::vector<TAttr> auth = attrs(true), unauth = attrs(false);
  const std::string digOid = dig ? OidOf(dig->algorithm) : std::string();
  const std::string sigOid = sig ? OidOf(sig->algorithm) : std::string();
  const TBytesV digParams = dig ? AlgParams(dig) : TBytesV(), sigParams = sig ? AlgParams(sig) : TBytesV();
  return PackOut(
      [&](TPack& APack) {
        // The order of the calls below fixes the layout. The record comes first, so the caller's
        // buffer starts with it, and the data its pointers refer to follows in the same block.
        auto* r = APack.Rec<CMSG_SIGNER_INFO>();
        if (r) r->dwVersion = keyid ? 3 : 1;
        APack.Blob(r ? &r->Issuer : nullptr, issuerDer);
        APack.Blob(r ? &r->SerialNumber : nullptr, serial);
        char* d = APack.Str(digOid);
        APack.Blob(r ? &r->HashAlgorithm.Parameters : nullptr, digParams);
        char* g = APack.Str(sigOid);
        APack.Blob(r ? &r->HashEncryptionAlgorithm.Parameters : nullptr, sigParams);
        APack.Blob(r ? &r->EncryptedHash : nullptr, sigBytes);
        if (r) r->HashAlgorithm.pszObjId = d, r->HashEncryptionAlgorithm.pszObjId = g;
        for (int which = 0; which < 2; ++which) {
          const std::vector<TAttr>& list = which ? unauth : auth;
          CRYPT_ATTRIBUTES* target = r ? (which ? &r->UnauthAttrs : &r->AuthAttrs) : nullptr;
          // The attribute array is reserved before the strings and values it points at. In the
          // sizing pass arr is null, so sizes are taken from list and not from the array.
          auto* arr = list.empty() ? nullptr : APack.Rec<CRYPT_ATTRIBUTE>(list.size());
          if (target) *target = {static_cast<DWORD>(list.size()), arr};
          for (size_t i = 0; i < list.size(); ++i) {
            char* oid = APack.Str(list[i].Oid);
            auto* vals = list[i].Values.empty() ? nullptr : APack.Rec<CRYPT_ATTR_BLOB>(list[i].Values.size());
            for (size_t v = 0; v < list[i].Values.size(); ++v)
              APack.Blob(vals ? &vals[v] : nullptr, list[i].Values[v]);
            if (arr) arr[i] = {oid, static_cast<DWORD>(list[i].Values.size()), vals};
          }
        }
      },
      AData, ALength);
}

BOOL DwordOut(DWORD AValue, void* AData, DWORD* ALength) { return CopyOut(&AValue, sizeof(AValue), AData, ALength); }

}  // namespace

DWORD WinCryptMsgCalculateEncodedLength(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                        const void* pvMsgEncodeInfo, LPCSTR pszInnerContentObjID, DWORD cbData) {
  (void)dwMsgEncodingType;
  (void)dwFlags;
  (void)pszInnerContentObjID;
  // Lengths are offered for enveloped messages alone. 0 is the failure value here, with the reason
  // in the last error.
  if (dwMsgType != CMSG_ENVELOPED) {
    SetLastError(CRYPT_E_INVALID_MSG_TYPE);
    return 0;
  }
  size_t n = 0;
  const bool ok = Guarded([&]() -> DWORD {
    TMsg m;
    if (DWORD e = ReadEnvelopedInfo(static_cast<const CMSG_ENVELOPED_ENCODE_INFO*>(pvMsgEncodeInfo), m)) return e;
    // An upper bound: the content padded to a block, and each recipient's
    // encrypted key with its issuer and serial number.
    n = static_cast<size_t>(cbData) + 64 + static_cast<size_t>(EVP_CIPHER_get_block_size(m.Cipher)) * 2;
    // For 100 bytes of content and a 16-byte block the base is 100 + 64 + 32 = 196. A recipient
    // with a 2048-bit RSA key and an issuer of 50 bytes adds 64 + 50 + 32 + 256 = 402, which makes
    // 598. The constants leave room for headers and identifiers.
    for (const TRecipient& r : m.Recipients) {
      const X509_NAME* issuer = X509_get_issuer_name(r.Cert);
      n += 64 + static_cast<size_t>(i2d_X509_NAME(const_cast<X509_NAME*>(issuer), nullptr)) + 32 +
           static_cast<size_t>(EVP_PKEY_get_size(X509_get0_pubkey(r.Cert)));
    }
    return n > 0xFFFFFFF0u ? ERROR_NOT_ENOUGH_MEMORY : 0;
  });
  return ok ? static_cast<DWORD>(n) : 0;
}

HCRYPTMSG WinCryptMsgOpenToEncode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                  const void* pvMsgEncodeInfo, LPCSTR pszInnerContentObjID,
                                  CMSG_STREAM_INFO* pStreamInfo) {
  (void)dwMsgEncodingType;
  (void)dwFlags;
  (void)pszInnerContentObjID;
  HCRYPTMSG result = nullptr;
  Guarded([&]() -> DWORD {
    if (dwMsgType != CMSG_ENVELOPED) return CRYPT_E_INVALID_MSG_TYPE;
    auto m = std::make_unique<TMsg>();
    m->Encode = true;
    m->Type = dwMsgType;
    // The stream description is copied, so the caller's structure may go away; what its pvArg
    // points at has to stay valid until the message is closed.
    if (pStreamInfo) m->Streamed = true, m->Stream = *pStreamInfo;
    if (DWORD e = ReadEnvelopedInfo(static_cast<const CMSG_ENVELOPED_ENCODE_INFO*>(pvMsgEncodeInfo), *m)) return e;
    // Registered after the recipients have been read. If that fails, the unique_ptr frees the
    // message and no handle comes into being.
    result = Register(std::move(m));
    return 0;
  });
  return result;
}

HCRYPTMSG WinCryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType, HCRYPTPROV hCryptProv,
                                  void* pRecipientInfo, CMSG_STREAM_INFO* pStreamInfo) {
  (void)dwMsgEncodingType;
  (void)dwFlags;
  (void)hCryptProv;
  (void)pRecipientInfo;
  HCRYPTMSG result = nullptr;
  Guarded([&]() -> DWORD {
    // Nothing can be checked yet, as the message arrives through updates. Opening therefore
    // succeeds for any type, and a mismatch is reported by WinCryptMsgUpdate.
    auto m = std::make_unique<TMsg>();
    m->Type = dwMsgType;  // the expected type until the message is parsed
    if (pStreamInfo) m->Streamed = true, m->Stream = *pStreamInfo;
    result = Register(std::move(m));
    return 0;
  });
  return result;
}

BOOL WinCryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal) {
  TMsg* m = MsgOf(hCryptMsg);
  if (!m) return Fail(ERROR_INVALID_HANDLE);
  if (cbData && !pbData) return Fail(ERROR_INVALID_PARAMETER);
  return Guarded([&]() -> DWORD {
    // After the final update the message is closed to input. The flag is set below before the work
    // is done, so a final update that fails cannot be repeated on the same handle.
    if (m->Final) return CRYPT_E_MSG_ERROR;
    m->Input.insert(m->Input.end(), pbData, pbData + cbData);
    if (fFinal) m->Final = true;
    if (!m->Encode) {
      if (m->Mode == TMsg::mdUnknown) {
        // The mode is decided once, as soon as enough octets have arrived. A message too short to
        // decide by its final update is parsed whole, which then reports the error.
        const int envelope = StartsEnvelope(m->Input);
        if (envelope > 0) {
          if (m->Type && m->Type != CMSG_ENVELOPED) return CRYPT_E_INVALID_MSG_TYPE;
          m->Mode = TMsg::mdEnvelope;
          m->Type = CMSG_ENVELOPED;
        } else if (envelope < 0 || fFinal) {
          m->Mode = TMsg::mdWhole;
        }
      }
      if (m->Mode == TMsg::mdEnvelope) return UpdateEnvelope(*m, fFinal != 0);
      // In whole mode the updates just collect input, and the parse happens at the final one. An
      // unknown mode also returns 0 and waits.
      return m->Mode == TMsg::mdWhole && fFinal ? DecodeFinal(*m, m->Type) : 0;
    }
    // An encoder produces nothing before the final update; until then it gathers the plaintext.
    if (!fFinal) return 0;
    DWORD e = EncodeEnveloped(*m);
    // The collected plaintext is wiped and released whether or not the encoding worked.
    OPENSSL_cleanse(m->Input.data(), m->Input.size());
    TBytesV().swap(m->Input);
    // The complete message goes to the callback in a single, final call. It also stays in Encoded,
    // so it can still be read as the content parameter.
    if (!e && m->Streamed && m->Stream.pfnStreamOutput &&
        !m->Stream.pfnStreamOutput(m->Stream.pvArg, m->Encoded.data(), static_cast<DWORD>(m->Encoded.size()), 1))
      e = ERROR_CANCELLED;
    return e;
  });
}

BOOL WinCryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData, DWORD* pcbData) {
  TMsg* m = MsgOf(hCryptMsg);
  if (!m) return Fail(ERROR_INVALID_HANDLE);
  if (!pcbData) return Fail(ERROR_INVALID_PARAMETER);
  BOOL result = 0;
  const bool ok = Guarded([&]() -> DWORD {
    if (m->Encode) {
      // CopyOut has set the last error when it fails. It is read back and returned so that Guarded
      // sets the same code again, and a short buffer still reports ERROR_MORE_DATA.
      if (dwParamType == CMSG_TYPE_PARAM) return (result = DwordOut(m->Type, pvData, pcbData)) ? 0 : GetLastError();
      if (dwParamType != CMSG_CONTENT_PARAM) return CRYPT_E_INVALID_MSG_TYPE;
      if (!m->Final) return CRYPT_E_STREAM_MSG_NOT_READY;
      result = CopyOut(m->Encoded.data(), m->Encoded.size(), pvData, pcbData);
      return result ? 0 : GetLastError();
    }
    // A decoder has a parsed message only after the header of an envelope or the final update of
    // another type, so the parameters are not available earlier.
    if (!m->Cms) return CRYPT_E_STREAM_MSG_NOT_READY;
    switch (dwParamType) {
      case CMSG_TYPE_PARAM:
        result = DwordOut(m->Type, pvData, pcbData);
        break;
      case CMSG_CONTENT_PARAM:
        // An envelope's content goes through two states: without a key it is not decrypted, and
        // with one it is not ready until the end has been reached and the cipher's last block
        // checked.
        if (m->Type == CMSG_ENVELOPED && !m->Decrypted) return CRYPT_E_NOT_DECRYPTED;
        if (m->Type == CMSG_ENVELOPED && !m->Finished) return CRYPT_E_STREAM_MSG_NOT_READY;
        if (m->Type != CMSG_ENVELOPED && m->Type != CMSG_DATA && m->Type != CMSG_SIGNED) return CRYPT_E_INVALID_MSG_TYPE;
        result = CopyOut(m->Content.data(), m->Content.size(), pvData, pcbData);
        break;
      case CMSG_SIGNER_INFO_PARAM: {
        if (m->Type != CMSG_SIGNED) return CRYPT_E_INVALID_MSG_TYPE;
        STACK_OF(CMS_SignerInfo)* sis = CMS_get0_SignerInfos(m->Cms);
        if (!sis || dwIndex >= static_cast<DWORD>(sk_CMS_SignerInfo_num(sis))) return CRYPT_E_INVALID_INDEX;
        result = SignerInfoOut(sk_CMS_SignerInfo_value(sis, static_cast<int>(dwIndex)), pvData, pcbData);
        break;
      }
      case CMSG_ENVELOPE_ALGORITHM_PARAM: {
        if (m->Type != CMSG_ENVELOPED) return CRYPT_E_INVALID_MSG_TYPE;
        X509_ALGOR* alg = EnvelopeAlgorithm(m->Cms);
        if (!alg) return CRYPT_E_BAD_ENCODE;
        // Copied into plain values so that the parsed algorithm can be freed before packing, which
        // refers to these copies in both passes.
        const std::string oid = OidOf(alg->algorithm);
        const TBytesV params = AlgParams(alg);
        X509_ALGOR_free(alg);
        result = PackOut(
            [&](TPack& APack) {
              auto* r = APack.Rec<CRYPT_ALGORITHM_IDENTIFIER>();
              char* o = APack.Str(oid);
              APack.Blob(r ? &r->Parameters : nullptr, params);
              if (r) r->pszObjId = o;
            },
            pvData, pcbData);
        break;
      }
      case CMSG_RECIPIENT_COUNT_PARAM: {
        if (m->Type != CMSG_ENVELOPED) return CRYPT_E_INVALID_MSG_TYPE;
        STACK_OF(CMS_RecipientInfo)* ris = CMS_get0_RecipientInfos(m->Cms);
        result = DwordOut(ris ? static_cast<DWORD>(sk_CMS_RecipientInfo_num(ris)) : 0, pvData, pcbData);
        break;
      }
      case CMSG_RECIPIENT_INFO_PARAM: {
        if (m->Type != CMSG_ENVELOPED) return CRYPT_E_INVALID_MSG_TYPE;
        CMS_RecipientInfo* ri = RecipientAt(*m, dwIndex);
        if (!ri) return CRYPT_E_INVALID_INDEX;
        ASN1_OCTET_STRING* keyid = nullptr;
        X509_NAME* issuer = nullptr;
        ASN1_INTEGER* sno = nullptr;
        // Only recipients named by issuer and serial number have one.
        if (CMS_RecipientInfo_type(ri) != CMS_RECIPINFO_TRANS ||
            CMS_RecipientInfo_ktri_get0_signer_id(ri, &keyid, &issuer, &sno) <= 0 || !issuer || !sno)
          return CRYPT_E_ISSUER_SERIALNUMBER;
        unsigned char* der = nullptr;
        const int n = i2d_X509_NAME(issuer, &der);
        const TBytesV issuerDer = n > 0 ? TBytesV(der, der + n) : TBytesV();
        OPENSSL_free(der);
        const TBytesV serial = SerialLE(sno);
        result = PackOut(
            [&](TPack& APack) {
              auto* r = APack.Rec<CERT_INFO>();
              APack.Blob(r ? &r->Issuer : nullptr, issuerDer);
              APack.Blob(r ? &r->SerialNumber : nullptr, serial);
            },
            pvData, pcbData);
        break;
      }
      default:
        return CRYPT_E_INVALID_MSG_TYPE;
    }
    // The cases above set result through copying functions that leave their reason in the last
    // error; the reason is passed on to Guarded. Cases that return directly bring their own code.
    return result ? 0 : GetLastError();
  });
  return ok ? result : 0;
}

BOOL WinCryptMsgControl(HCRYPTMSG hCryptMsg, DWORD dwFlags, DWORD dwCtrlType, const void* pvCtrlPara) {
  (void)dwFlags;
  TMsg* m = MsgOf(hCryptMsg);
  if (!m) return Fail(ERROR_INVALID_HANDLE);
  if (dwCtrlType != CMSG_CTRL_DECRYPT) return Fail(CRYPT_E_CONTROL_TYPE);
  const auto* para = static_cast<const CMSG_CTRL_DECRYPT_PARA*>(pvCtrlPara);
  if (!para || para->cbSize < sizeof(CMSG_CTRL_DECRYPT_PARA)) return Fail(ERROR_INVALID_PARAMETER);
  return Guarded([&]() -> DWORD {
    // The key can be named once the header is known, even while content is still arriving. Before
    // that the caller has to send more input.
    if (m->Encode || !m->Cms) return m->Encode ? CRYPT_E_INVALID_MSG_TYPE : CRYPT_E_STREAM_MSG_NOT_READY;
    if (m->Type != CMSG_ENVELOPED) return CRYPT_E_INVALID_MSG_TYPE;
    // One successful decryption per message: a second one would set up another chain over
    // ciphertext that is already consumed.
    if (m->Decrypted) return CRYPT_E_ALREADY_DECRYPTED;
    CMS_RecipientInfo* ri = RecipientAt(*m, para->dwRecipientIndex);
    if (!ri) return CRYPT_E_INVALID_INDEX;
    if (CMS_RecipientInfo_type(ri) != CMS_RECIPINFO_TRANS) return CRYPT_E_RECIPIENT_NOT_FOUND;
    EVP_PKEY* key = PrivateKeyOf(para->hCryptProvOrNCryptKey, para->dwKeySpec);
    if (!key) return NTE_BAD_KEY;
    // set0: the recipient takes the key over, and frees it when reset.
    if (CMS_RecipientInfo_set0_pkey(ri, key) <= 0) {
      EVP_PKEY_free(key);
      return NTE_BAD_KEY;
    }
    // This opens the content key. The recipient's private key is not needed after that, so it is
    // reset, and thereby freed, whether or not it worked.
    const bool opened = CMS_RecipientInfo_decrypt(m->Cms, ri) > 0;
    CMS_RecipientInfo_set0_pkey(ri, nullptr);
    ERR_clear_error();
    if (!opened) return NTE_BAD_DATA;
    // The content key is set: the decryption reads the ciphertext as it
    // comes (what came before is waiting in the cipher's input).
    m->Chain = CMS_dataInit(m->Cms, m->Ciphertext);
    ERR_clear_error();
    // For a message that was parsed whole there is no separate ciphertext BIO, and the chain reads
    // from the parsed content instead. From here on the chain owns the ciphertext BIO if there is
    // one.
    if (!m->Chain) return NTE_BAD_DATA;
    m->Decrypted = true;
    // Hands on what was received before the key was named. If the whole content is already there,
    // this also delivers the end; otherwise later updates go on from here.
    const DWORD e = DrainDecrypted(*m);
    ERR_clear_error();
    return e;
  });
}

BOOL WinCryptMsgClose(HCRYPTMSG hCryptMsg) {
  // Closing a null handle counts as success. A handle that is not in the table, such as one closed
  // before, fails with ERROR_INVALID_HANDLE.
  if (!hCryptMsg) return 1;
  TMsg* m = nullptr;
  {
    std::lock_guard<std::mutex> guard(MsgLock());
    auto it = Msgs().find(static_cast<TMsg*>(hCryptMsg));
    if (it == Msgs().end()) return Fail(ERROR_INVALID_HANDLE);
    m = *it;
    Msgs().erase(it);
  }
  // Deleted after the lock is released, so freeing a large message does not hold up other handles.
  // It is already out of the table, so no later lookup finds it.
  delete m;
  return 1;
}

namespace {

// A memory store with the certificates a CMS message carries.
HCERTSTORE CertificatesStore(CMS_ContentInfo* ACms, DWORD& AError) {
  // AError is set just when the store cannot be opened. A message without certificates gives an
  // empty store, and a certificate that cannot be encoded is left out. The caller closes the
  // store.
  HCERTSTORE store = WinCertOpenStore(StructType(CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr);
  if (!store) {
    AError = GetLastError();
    return nullptr;
  }
  STACK_OF(X509)* certs = CMS_get1_certs(ACms);
  for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(sk_X509_value(certs, i), &der);
    if (n > 0)
      WinCertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der, static_cast<DWORD>(n),
                                          CERT_STORE_ADD_ALWAYS, nullptr);
    OPENSSL_free(der);
  }
  sk_X509_pop_free(certs, X509_free);
  ERR_clear_error();
  return store;
}

}  // namespace

BOOL WinCryptQueryObject(DWORD dwObjectType, const void* pvObject, DWORD dwExpectedContentTypeFlags,
                         DWORD dwExpectedFormatTypeFlags, DWORD dwFlags, DWORD* pdwMsgAndCertEncodingType,
                         DWORD* pdwContentType, DWORD* pdwFormatType, HCERTSTORE* phCertStore, HCRYPTMSG* phMsg,
                         const void** ppvContext) {
  (void)dwFlags;
  // The outputs are cleared before any check, so after a failure the caller does not find old
  // handles in them.
  if (phCertStore) *phCertStore = nullptr;
  if (phMsg) *phMsg = nullptr;
  if (ppvContext) *ppvContext = nullptr;
  if (!pvObject) return Fail(ERROR_INVALID_PARAMETER);
  return Guarded([&]() -> DWORD {
    // Declared before data, which may point into it, so that the file's bytes live as long as they
    // are read.
    TBytesV fileData;
    const BYTE* data = nullptr;
    size_t size = 0;
    if (dwObjectType == CERT_QUERY_OBJECT_BLOB) {
      const auto* blob = static_cast<const CRYPTOAPI_BLOB*>(pvObject);
      data = blob->pbData;
      size = blob->pbData ? blob->cbData : 0;
    } else if (dwObjectType == CERT_QUERY_OBJECT_FILE) {
      if (!ReadWholeFile(Narrow(static_cast<LPCWSTR>(pvObject)), fileData)) return ERROR_FILE_NOT_FOUND;
      data = fileData.data();
      size = fileData.size();
    } else {
      return ERROR_INVALID_PARAMETER;
    }
    if (!size || !(dwExpectedFormatTypeFlags & CERT_QUERY_FORMAT_FLAG_BINARY)) return CRYPT_E_NO_MATCH;
    const DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    // The kinds the caller accepts are tried in turn, the signed message first. Input that does
    // not parse as one falls through to the certificate test below.
    if (dwExpectedContentTypeFlags & CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED) {
      auto m = std::make_unique<TMsg>();
      m->Input.assign(data, data + size);
      // Marks the message as complete, so the handle given out answers parameter queries but
      // refuses further updates.
      m->Final = true;
      if (DecodeFinal(*m, CMSG_SIGNED) == 0) {
        DWORD e = 0;
        HCERTSTORE store = phCertStore ? CertificatesStore(m->Cms, e) : nullptr;
        if (e) return e;
        if (phCertStore) *phCertStore = store;
        // Comes after the store has been made, because moving m away leaves nothing to read the
        // certificates from. If the caller wants no handle, m is freed at the end of the scope.
        if (phMsg) *phMsg = Register(std::move(m));
        if (pdwMsgAndCertEncodingType) *pdwMsgAndCertEncodingType = encoding;
        if (pdwContentType) *pdwContentType = CERT_QUERY_CONTENT_PKCS7_SIGNED;
        if (pdwFormatType) *pdwFormatType = CERT_QUERY_FORMAT_BINARY;
        return 0;
      }
      // The failed parse left entries in OpenSSL's error queue; they are removed so that they do
      // not confuse the next attempt.
      ERR_clear_error();
    }
    if (dwExpectedContentTypeFlags & CERT_QUERY_CONTENT_FLAG_CERT) {
      PCCERT_CONTEXT c = WinCertCreateCertificateContext(encoding, data, static_cast<DWORD>(size));
      if (c) {
        if (phCertStore) {
          *phCertStore = WinCertOpenStore(StructType(CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr);
          if (*phCertStore) WinCertAddCertificateContextToStore(*phCertStore, c, CERT_STORE_ADD_ALWAYS, nullptr);
        }
        // Ownership of the context passes to the caller if there is a place for it. The store,
        // when asked for, was filled from the context before this.
        if (ppvContext)
          *ppvContext = c;
        else
          WinCertFreeCertificateContext(c);
        if (pdwMsgAndCertEncodingType) *pdwMsgAndCertEncodingType = encoding;
        if (pdwContentType) *pdwContentType = CERT_QUERY_CONTENT_CERT;
        if (pdwFormatType) *pdwFormatType = CERT_QUERY_FORMAT_BINARY;
        return 0;
      }
    }
    return CRYPT_E_NO_MATCH;
  });
}

HCERTSTORE WinCryptGetMessageCertificates(DWORD dwMsgAndCertEncodingType, HCRYPTPROV hCryptProv, DWORD dwFlags,
                                          const BYTE* pbSignedBlob, DWORD cbSignedBlob) {
  (void)dwMsgAndCertEncodingType;
  (void)hCryptProv;
  (void)dwFlags;
  HCERTSTORE result = nullptr;
  // Returns the certificates of a signed message as a store the caller closes, without verifying
  // any signature. Null means that the blob was not a signed message or that no store could be
  // opened.
  Guarded([&]() -> DWORD {
    TCms m;
    if (DWORD e = DecodeSigned(pbSignedBlob, cbSignedBlob, m)) return e;
    DWORD e = 0;
    result = CertificatesStore(m.C, e);
    return e;
  });
  return result;
}

BOOL WinCryptSignMessageWithKey(CRYPT_KEY_SIGN_MESSAGE_PARA* pSignPara, const BYTE* pbToBeSigned,
                                DWORD cbToBeSigned, BYTE* pbSignedBlob, DWORD* pcbSignedBlob) {
  if (!pSignPara || !pcbSignedBlob || (cbToBeSigned && !pbToBeSigned)) return Fail(ERROR_INVALID_PARAMETER);
  TBytesV out;
  const bool ok = Guarded([&]() -> DWORD {
    const EVP_MD* md = DigestOf(pSignPara->HashAlgorithm.pszObjId);
    if (!md) return CRYPT_E_UNKNOWN_ALGO;
    EVP_PKEY* key = PrivateKeyOf(pSignPara->hCryptProvOrNCryptKey, pSignPara->dwKeySpec);
    if (!key) return NTE_BAD_KEY;
    // A stand-in certificate that carries the key and its identifier: the
    // signer is named by that identifier only.
    X509* x = X509_new();
    DWORD e = x && X509_set_pubkey(x, key) ? 0 : NTE_BAD_KEY;
    if (!e) {
      // The identifier is the SHA-1 hash of the public key's bits, 20 bytes, a usual way to form a
      // subject key identifier. It has to be in the certificate as an extension because
      // CMS_USE_KEYID reads it from there.
      const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x);
      unsigned char hash[SHA_DIGEST_LENGTH];
      ASN1_OCTET_STRING* ski = ASN1_OCTET_STRING_new();
      if (!bits || !ski ||
          !EVP_Digest(ASN1_STRING_get0_data(bits), static_cast<size_t>(ASN1_STRING_length(bits)), hash, nullptr,
                      EVP_sha1(), nullptr) ||
          !ASN1_OCTET_STRING_set(ski, hash, sizeof(hash)) || !X509_add1_ext_i2d(x, NID_subject_key_identifier, ski, 0, 0))
        e = NTE_BAD_KEY;
      ASN1_OCTET_STRING_free(ski);
    }
    const unsigned flags = CMS_BINARY | CMS_PARTIAL;
    CMS_ContentInfo* cms = e ? nullptr : CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
    if (!e && !cms) e = NTE_BAD_DATA;
    // The signer is named by key identifier, and no certificate or attributes are added. The
    // receiver therefore has to know the key already, and the signature covers the content
    // directly.
    if (!e && !CMS_add1_signer(cms, x, key, md, CMS_USE_KEYID | CMS_NOCERTS | CMS_NOSMIMECAP | CMS_NOATTR))
      e = NTE_BAD_KEY;
    if (!e) {
      // MemBio is used so that an empty input, also one with a null pointer, can be signed.
      TBio in(MemBio(pbToBeSigned, cbToBeSigned));
      if (CMS_final(cms, in.B, nullptr, flags) <= 0) e = NTE_BAD_KEY;
    }
    if (!e) {
      out = I2dCms(cms);
      if (out.empty()) e = CRYPT_E_BAD_ENCODE;
    }
    // A size query leaves room for a longer (ECDSA) signature next time.
    if (!e && !pbSignedBlob) out.resize(out.size() + static_cast<size_t>(EVP_PKEY_get_size(key)) + 8);
    CMS_ContentInfo_free(cms);
    X509_free(x);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return e;
  });
  return ok ? CopyOut(out.data(), out.size(), pbSignedBlob, pcbSignedBlob) : 0;
}

BOOL WinCryptSignAndEncryptMessage(CRYPT_SIGN_MESSAGE_PARA* pSignPara, CRYPT_ENCRYPT_MESSAGE_PARA* pEncryptPara,
                                   DWORD cRecipientCert, PCCERT_CONTEXT* rgpRecipientCert,
                                   const BYTE* pbToBeSignedAndEncrypted, DWORD cbToBeSignedAndEncrypted,
                                   BYTE* pbSignedAndEncryptedBlob, DWORD* pcbSignedAndEncryptedBlob) {
  // The other arguments are checked by the two functions called below, whose last error is passed
  // on by returning 0.
  if (!pcbSignedAndEncryptedBlob) return Fail(ERROR_INVALID_PARAMETER);
  const BYTE* data[1] = {pbToBeSignedAndEncrypted};
  DWORD sizes[1] = {cbToBeSignedAndEncrypted};
  DWORD n = 0;
  // Signs with the content embedded (0 means not detached), since the signed message becomes the
  // plaintext of the encrypted one. The first call measures and leaves room for a longer
  // signature; the second writes.
  if (!WinCryptSignMessage(pSignPara, 0, 1, data, sizes, nullptr, &n)) return 0;
  TBytesV signedMsg(n);
  if (!WinCryptSignMessage(pSignPara, 0, 1, data, sizes, signedMsg.data(), &n)) return 0;
  // The real message may be shorter than the measured room. Only its n bytes may be encrypted, or
  // stray zero bytes would follow the signed message inside the envelope.
  signedMsg.resize(n);
  DWORD m = 0;
  if (!WinCryptEncryptMessage(pEncryptPara, cRecipientCert, rgpRecipientCert, signedMsg.data(), n, nullptr, &m))
    return 0;
  TBytesV out(m);
  if (!WinCryptEncryptMessage(pEncryptPara, cRecipientCert, rgpRecipientCert, signedMsg.data(), n, out.data(), &m))
    return 0;
  out.resize(m);
  // A size query leaves room for a longer (ECDSA) signature next time.
  if (!pbSignedAndEncryptedBlob) out.resize(out.size() + 64);
  return CopyOut(out.data(), out.size(), pbSignedAndEncryptedBlob, pcbSignedAndEncryptedBlob);
}

// Pairs an export name with its implementation, which has the same name with Win in front:
// CryptMsgClose becomes the text "CryptMsgClose" and the address of WinCryptMsgClose. The cast
// drops the signature, so a caller has to cast back to the exact type.
#define KV_EXPORT(Name) {#Name, reinterpret_cast<FARPROC>(&Win##Name)}

// Makes the functions of this module available by name under Crypt32.dll, for code that loads it
// and asks for exports at run time. It has to run before such a lookup. A new function needs its
// entry here as well as its definition.
void WinCryptRegisterMessageExports() {
  WinRegisterModule(u"Crypt32.dll",
                    {KV_EXPORT(CertCreateSelfSignCertificate), KV_EXPORT(CryptSignCertificate),
                     KV_EXPORT(CryptSignAndEncodeCertificate), KV_EXPORT(CryptSignMessage),
                     KV_EXPORT(CryptVerifyMessageSignature), KV_EXPORT(CryptVerifyDetachedMessageSignature),
                     KV_EXPORT(CryptGetMessageSignerCount), KV_EXPORT(CryptEncryptMessage),
                     KV_EXPORT(CryptDecryptMessage), KV_EXPORT(PFXImportCertStore),
                     KV_EXPORT(PFXExportCertStoreEx), KV_EXPORT(CryptMsgCalculateEncodedLength),
                     KV_EXPORT(CryptMsgOpenToEncode), KV_EXPORT(CryptMsgOpenToDecode), KV_EXPORT(CryptMsgUpdate),
                     KV_EXPORT(CryptMsgGetParam), KV_EXPORT(CryptMsgControl), KV_EXPORT(CryptMsgClose),
                     KV_EXPORT(CryptQueryObject), KV_EXPORT(CryptGetMessageCertificates),
                     KV_EXPORT(CryptSignMessageWithKey), KV_EXPORT(CryptSignAndEncryptMessage)});
}

#undef KV_EXPORT

}  // namespace Korvane
