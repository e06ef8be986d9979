// The certificate store: creation of certificates and requests, checks
// against an issuer, and the PKCS #7 messages of its certificates.
#include <cstring>
#include <ctime>
#include <memory>

#include "uKvBCryptH.h"
#include "uKvBase64.h"
#include "uKvClasses.h"
#include "uKvCryptUtils.h"
#include "uKvTypes.h"
#include "uKvNCrypt.h"
#include "uKvNCrypt_Private.h"
#include "uKvWinCrypt.h"

namespace Korvane {

namespace {

constexpr Cardinal KEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
const Char* const KKeyStorageProvider = u"Microsoft Software Key Storage Provider";

// A TDateTime taken as UTC, in seconds since 1970.
int64_t UnixSeconds(TDateTime AValue) {
  const double s = (static_cast<double>(AValue) - 25569.0) * 86400.0;
  return static_cast<int64_t>(s < 0 ? s - 0.5 : s + 0.5);
}

FILETIME ToFileTime(TDateTime AValue) {
  const uint64_t t = static_cast<uint64_t>(UnixSeconds(AValue) + 11644473600LL) * 10000000ULL;
  return FILETIME{static_cast<DWORD>(t & 0xFFFFFFFF), static_cast<DWORD>(t >> 32)};
}

SYSTEMTIME ToSystemTime(TDateTime AValue) {
  const time_t t = static_cast<time_t>(UnixSeconds(AValue));
  std::tm u{};
  gmtime_r(&t, &u);
  return SYSTEMTIME{static_cast<uint16_t>(u.tm_year + 1900), static_cast<uint16_t>(u.tm_mon + 1),
                    static_cast<uint16_t>(u.tm_wday), static_cast<uint16_t>(u.tm_mday),
                    static_cast<uint16_t>(u.tm_hour), static_cast<uint16_t>(u.tm_min),
                    static_cast<uint16_t>(u.tm_sec), 0};
}

TKvBytes BufferBytes(const TIntf<IKvMemoryBuffer>& ABuffer) {
  return TKvBytes::FromBuffer(ABuffer->GetBuffer(), static_cast<Integer>(ABuffer->GetSize()));
}

// Frees a block the wrappers allocated.
struct TBlock {
  void* P = nullptr;
  ~TBlock() { FreeMem(P); }
};

// The signature algorithm for a signing key: sha256RSA above 1024 bits,
// sha1RSA up to it; ECDSA with the hash of its curve.
const char* SignatureOidFor(const TIntf<IKvNCryptKey>& AKey) {
  AKey->GetHandle();
  switch (AKey->GetAlgorithm()) {
    case calgRSA:
      return AKey->GetKeyBitLen() > 1024 ? "1.2.840.113549.1.1.11" : "1.2.840.113549.1.1.5";
    case calgECDSA_P256:
      return "1.2.840.10045.4.3.2";
    case calgECDSA_P384:
      return "1.2.840.10045.4.3.3";
    case calgECDSA_P521:
      return "1.2.840.10045.4.3.4";
    default:
      throw Exception(u"An invalid Algorithm is used!");
  }
}

bool IsIPv4(const String& APiece, Byte AOut[4]) {
  if (APiece.empty() || APiece[0] < u'0' || APiece[0] > u'9') return false;
  int part = 0, value = -1;
  for (size_t i = 0; i <= APiece.size(); ++i) {
    const Char c = i < APiece.size() ? APiece[i] : u'.';
    if (c == u'.') {
      if (value < 0 || part > 3) return false;
      AOut[part++] = static_cast<Byte>(value);
      value = -1;
    } else if (c >= u'0' && c <= u'9') {
      value = (value < 0 ? 0 : value * 10) + (c - u'0');
      if (value > 255) return false;
    } else {
      return false;
    }
  }
  return part == 4;
}

// The encoded alternative names of ";"-separated pieces (empty ones dropped).
TKvBytes AltNames(const String& ANames) {
  std::vector<String> pieces;
  String cur;
  for (size_t i = 0; i <= ANames.size(); ++i) {
    if (i == ANames.size() || ANames[i] == u';') {
      if (!cur.empty()) pieces.push_back(cur);
      cur.clear();
    } else {
      cur += ANames[i];
    }
  }
  std::vector<CERT_ALT_NAME_ENTRY> entries(pieces.size());
  std::vector<std::array<Byte, 4>> ips(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (IsIPv4(pieces[i], ips[i].data())) {
      entries[i].dwAltNameChoice = CERT_ALT_NAME_IP_ADDRESS;
      entries[i].IPAddress = {4, ips[i].data()};
    } else {
      entries[i].dwAltNameChoice = CERT_ALT_NAME_DNS_NAME;
      entries[i].pwszDNSName = const_cast<LPWSTR>(pieces[i].c_str());
    }
  }
  CERT_ALT_NAME_INFO info{static_cast<DWORD>(entries.size()), entries.data()};
  return BufferBytes(CryptEncodeObjectEx(X509_ASN_ENCODING, StructType(X509_ALTERNATE_NAME), &info, 0, nullptr));
}

TKvBytes NameBlob(const String& AText) { return BufferBytes(CertStrToName(KEncoding, AText, CERT_X500_NAME_STR)); }

// Name=value pairs joined by ASep, values in double quotes (inner quotes doubled).
String QuotedName(const TKvDN& ADN, const String& ASep, bool AUniqueIdAsOid) {
  String out;
  for (Integer i = 0; i < ADN.Count(); ++i) {
    String name = Trim(ADN.GetName(i));
    if (AUniqueIdAsOid && SameText(name, u"X500UniqueIdentifier")) name = u"2.5.4.45";
    String value;
    for (Char c : Trim(ADN.GetValue(i))) {
      if (c == u'"') value += u'"';
      value += c;
    }
    out += (i ? ASep : String()) + name + u"=\"" + value + u"\"";
  }
  return out;
}

// The public key information of a key, in one block.
TKvBytes PublicKeyInfo(const TIntf<IKvNCryptKey>& AKey) {
  const Cardinal n = CryptExportPublicKeyInfo(AKey->GetHandle(), 0, X509_ASN_ENCODING, nullptr, 0);
  TKvBytes b = TKvBytes::Create(n);
  CryptExportPublicKeyInfo(AKey->GetHandle(), 0, X509_ASN_ENCODING, reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(b.GetBuffer()), n);
  return b;
}

TKvBytes Sha1(const Byte* AData, Cardinal ASize) {
  return TKvBCrypt::Hash().SHA1()->HashBytes(TKvBytes::FromBuffer(AData, static_cast<Integer>(ASize)));
}

// The serial number's bytes, least significant first.
TKvBytes SerialLE(Int64 ASerial) {
  String hex = IntToHex(ASerial, 2);
  if (hex.size() % 2) hex = u"0" + hex;
  TKvBytes b = TKvBytes::Create(static_cast<Cardinal>(hex.size() / 2));
  for (size_t i = 0; i < hex.size() / 2; ++i)
    b.SetByte(static_cast<Integer>(hex.size() / 2 - 1 - i),
              static_cast<Byte>(StrToInt(u"$" + hex.substr(i * 2, 2))));
  return b;
}

TKvCertificate* Impl(const TIntf<IKvCertificate>& ACert) {
  auto* c = dynamic_cast<TKvCertificate*>(ACert.get());
  if (!c) throw Exception(u"Not a certificate of this library!");
  return c;
}

PCCERT_CONTEXT ContextOf(const TIntf<IKvCertificate>& ACert) { return Impl(ACert)->Context(); }

}  // namespace

namespace ncryptstore {

const char* SignHashOid(TKvCryptHashAlgorithm AHash) {
  switch (static_cast<TKvCryptAlgorithm>(AHash)) {
    case calgSHA1: return "1.2.840.113549.1.1.5";
    case calgSHA256: return "1.2.840.113549.1.1.11";
    case calgSHA384: return "1.2.840.113549.1.1.12";
    case calgSHA512: return "1.2.840.113549.1.1.13";
    case calgMD2: return "1.2.840.113549.1.1.2";
    case calgMD4: return "1.2.840.113549.1.1.3";
    case calgMD5: return "1.2.840.113549.1.1.4";
    default: throw Exception(u"The specified hash algorithm is not supported by the SignMessage!");
  }
}

const char* ContentCipherOid(TKvCryptAlgorithm AAlg) {
  switch (AAlg) {
    case calgDES: return "1.3.14.3.2.7";
    case calgDESX: return CertAlgIdToOID(0x6604);
    case calg3DES: return "1.2.840.113549.3.7";
    case calg3DES_112: return CertAlgIdToOID(0x6609);
    case calcRC2: return "1.2.840.113549.3.2";
    case calcRC4: return "1.2.840.113549.3.4";
    case calgAES:
    case calgAES128: return "2.16.840.1.101.3.4.1.2";
    case calgAES192: return "2.16.840.1.101.3.4.1.22";
    case calgAES256: return "2.16.840.1.101.3.4.1.42";
    default: return nullptr;
  }
}

}  // namespace ncryptstore

using namespace ncryptstore;

String TKvCertificateRequest::ExportToPEM() const {
  const std::string text = KvEncodeBase64(static_cast<TBytes>(FData)).Bytes();
  String out = u"-----BEGIN CERTIFICATE REQUEST-----\r\n";
  for (size_t i = 0; i < text.size(); i += 64) out += AsciiToString(text.substr(i, 64)) + u"\r\n";
  return out + u"-----END CERTIFICATE REQUEST-----\r\n";
}

HRESULT TKvCertStore::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvMemoryCertStore, IKvCertStore>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

bool TKvCertStore::GetCertificates(TIntf<IKvCertificates>& ACertificates) {
  ACertificates = TIntf<IKvCertificates>(New<TKvCertificatesEnumeratorEx>(this));
  return !ACertificates->Eof();
}

TIntf<IKvNCryptKey> TKvCertStore::NewKey(Integer AKeyBitLen) {
  TKvCryptAlgorithm alg = calgRSA;
  if (AKeyBitLen == 256) alg = calgECDSA_P256;
  if (AKeyBitLen == 384) alg = calgECDSA_P384;
  if (AKeyBitLen == 521) alg = calgECDSA_P521;
  return TKvNCrypt::OpenKeyStore(u"", false)->GenerateKey(alg, static_cast<Cardinal>(AKeyBitLen), true);
}

TIntf<IKvCertificate> TKvCertStore::AddNew(PCCERT_CONTEXT AContext, const TIntf<IKvNCryptKey>& AKey, bool AImported) {
  PCCERT_CONTEXT stored = nullptr;
  try {
    CertAddCertificateContextToStore(FStoreHandle, AContext, CERT_STORE_ADD_REPLACE_EXISTING, &stored);
  } catch (...) {
    CertFreeCertificateContext(AContext);
    throw;
  }
  if (stored)
    CertFreeCertificateContext(AContext);
  else
    stored = AContext;
  auto* cert = New<TKvCertificate>(this, stored);
  TIntf<IKvCertificate> result(cert);
  Bind(cert, AKey, AImported);
  return result;
}

void TKvCertStore::Bind(TKvCertificate* ACert, const TIntf<IKvNCryptKey>& AKey, bool AImported) {
  PCCERT_CONTEXT stored = ACert->Context();
  TKvCertificate* cert = ACert;
  if (AKey) {
    cert->SetPrivKey(AKey);
    FBoundKeys.push_back(AKey);
    // Generated keys are persisted too: the binding by name outlives the
    // handle (and the process).
    if (AImported || !AKey->GetKeyName().empty()) {
      String name = AKey->GetKeyName();
      CRYPT_KEY_PROV_INFO info{const_cast<LPWSTR>(name.c_str()), const_cast<LPWSTR>(KKeyStorageProvider), 0,
                               FStoreType == cstLocalMachine ? 0x60u : 0x40u, 0, nullptr, 0};
      CertSetCertificateContextProperty(stored, CERT_KEY_PROV_INFO_PROP_ID, 0x80000001, &info);
    }
    CERT_KEY_CONTEXT kc{sizeof(CERT_KEY_CONTEXT), AKey->GetHandle(), CERT_NCRYPT_KEY_SPEC};
    CertSetCertificateContextProperty(stored, CERT_KEY_CONTEXT_PROP_ID, 1, &kc);
  }
}

TIntf<IKvCertificate> TKvCertStore::CreateSelfSignedCertificate(const TKvDN& ASubjectDN, TDateTime AValidFrom,
                                                                TDateTime AValidTo, Integer AKeyBitLen) {
  return CreateSelfSignedCertificate(ASubjectDN, u"", AValidFrom, AValidTo, AKeyBitLen);
}

TIntf<IKvCertificate> TKvCertStore::CreateSelfSignedCertificate(const TKvDN& ASubjectDN, const String& ADNSNames,
                                                                TDateTime AValidFrom, TDateTime AValidTo,
                                                                Integer AKeyBitLen) {
  const TIntf<IKvNCryptKey> key = NewKey(AKeyBitLen);
  TKvBytes subject = NameBlob(ASubjectDN.ToString());
  TCRYPTOAPI_BLOB subjectBlob{subject.GetSize(), subject.GetBuffer()};
  String name = key->GetKeyName();
  CRYPT_KEY_PROV_INFO info{const_cast<LPWSTR>(name.c_str()), const_cast<LPWSTR>(KKeyStorageProvider), 0,
                           FStoreType == cstLocalMachine ? 0x60u : 0x40u, 0, nullptr, 0};
  CRYPT_ALGORITHM_IDENTIFIER alg{const_cast<LPSTR>(SignatureOidFor(key)), {0, nullptr}};
  TKvBytes alt;
  CERT_EXTENSION ext{const_cast<LPSTR>("2.5.29.17"), 0, {0, nullptr}};
  CERT_EXTENSIONS exts{0, &ext};
  if (!ADNSNames.empty()) {
    alt = AltNames(ADNSNames);
    ext.Value = {alt.GetSize(), alt.GetBuffer()};
    exts.cExtension = 1;
  }
  const SYSTEMTIME from = ToSystemTime(AValidFrom), to = ToSystemTime(AValidTo);
  PCCERT_CONTEXT ctx = CertCreateSelfSignCertificate(key->GetHandle(), subjectBlob, 0, &info, &alg, &from, &to, &exts);
  return AddNew(ctx, key, false);
}

TIntf<IKvCertificate> TKvCertStore::BuildSigned(const TIntf<IKvNCryptKey>& ASigner,
                                                const TIntf<IKvCertificate>& AIssuer, Int64 ASerialNumber,
                                                const TKvDN& ASubjectDN, TDateTime ValidFrom, TDateTime ValidTo,
                                                const TIntf<IKvNCryptKey>& AKey, const String& ADNSNames) {
  const char* sigOid = SignatureOidFor(ASigner);
  TKvBytes serial = SerialLE(ASerialNumber);
  TKvBytes spki = PublicKeyInfo(AKey);
  auto* pki = reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(spki.GetBuffer());
  // The key identifier: SHA-1 of the subject public key's bits.
  TKvBytes keyId = Sha1(pki->PublicKey.pbData, pki->PublicKey.cbData);
  TKvBytes subject = NameBlob(QuotedName(ASubjectDN, u", ", false));
  TKvBytes issuer = AIssuer ? TKvBytes::FromBuffer(ContextOf(AIssuer)->pCertInfo->Subject.pbData,
                                                   static_cast<Integer>(ContextOf(AIssuer)->pCertInfo->Subject.cbData))
                            : subject;

  std::vector<CERT_EXTENSION> exts;
  std::vector<TKvBytes> values;  // keeps the extension values alive
  auto add = [&](const char* AOid, bool ACritical, const TKvBytes& AValue) {
    values.push_back(AValue);
    exts.push_back({const_cast<LPSTR>(AOid), ACritical ? 1 : 0, {AValue.GetSize(), AValue.GetBuffer()}});
  };
  if (AIssuer) {
    PCERT_INFO ri = ContextOf(AIssuer)->pCertInfo;
    CERT_AUTHORITY_KEY_ID_INFO aki{};
    TKvBytes decoded;
    if (ri->SubjectUniqueId.cbData) {
      aki.KeyId = {ri->SubjectUniqueId.cbData, ri->SubjectUniqueId.pbData};
    } else {
      aki.CertIssuer = ri->Issuer;
      aki.CertSerialNumber = ri->SerialNumber;
    }
    // The current identifier of the extension: validators ignore 2.5.29.1.
    add("2.5.29.35", false, BufferBytes(CryptEncodeObjectEx(X509_ASN_ENCODING, "2.5.29.35", &aki, 0, nullptr)));
  }
  CRYPT_DATA_BLOB kid{keyId.GetSize(), keyId.GetBuffer()};
  add("2.5.29.14", false,
      BufferBytes(CryptEncodeObjectEx(X509_ASN_ENCODING, szOID_SUBJECT_KEY_IDENTIFIER, &kid, 0, nullptr)));
  if (!AIssuer) {
    // A CA: standard validators trust nothing it signs without these.
    static const Byte LBasic[] = {0x30, 0x03, 0x01, 0x01, 0xFF};
    static const Byte LUsage[] = {0x03, 0x02, 0x01, 0x06};  // keyCertSign, cRLSign
    add("2.5.29.19", true, TKvBytes::FromBuffer(LBasic, sizeof(LBasic)));
    add("2.5.29.15", true, TKvBytes::FromBuffer(LUsage, sizeof(LUsage)));
  }
  if (!ADNSNames.empty()) add("2.5.29.17", false, AltNames(ADNSNames));

  CERT_INFO ci{};
  ci.dwVersion = 2;
  ci.SerialNumber = {serial.GetSize(), serial.GetBuffer()};
  ci.SignatureAlgorithm = {const_cast<LPSTR>(sigOid), {0, nullptr}};
  ci.Issuer = {issuer.GetSize(), issuer.GetBuffer()};
  ci.NotBefore = ToFileTime(ValidFrom);
  ci.NotAfter = ToFileTime(ValidTo);
  ci.Subject = {subject.GetSize(), subject.GetBuffer()};
  ci.SubjectPublicKeyInfo = *pki;
  ci.cExtension = static_cast<DWORD>(exts.size());
  ci.rgExtension = exts.data();
  CRYPT_ALGORITHM_IDENTIFIER alg{const_cast<LPSTR>(sigOid), {0, nullptr}};
  Cardinal n = 0;
  TBlock der;
  der.P = CryptSignAndEncodeCertificate(ASigner->GetHandle(), 0, X509_ASN_ENCODING, StructType(X509_CERT_TO_BE_SIGNED),
                                        &ci, &alg, n);
  return AddNew(CertCreateCertificateContext(KEncoding, der.P, n), AKey, false);
}

TIntf<IKvCertificate> TKvCertStore::CreateRootCertificate(Int64 ASerialNumber, const TKvDN& ASubjectDN,
                                                          TDateTime ValidFrom, TDateTime ValidTo, Integer AKeyBitLen) {
  return CreateRootCertificate(ASerialNumber, ASubjectDN, ValidFrom, ValidTo, NewKey(AKeyBitLen));
}

TIntf<IKvCertificate> TKvCertStore::CreateRootCertificate(Int64 ASerialNumber, const TKvDN& ASubjectDN,
                                                          TDateTime ValidFrom, TDateTime ValidTo,
                                                          const TIntf<IKvNCryptKey>& AKey) {
  return BuildSigned(AKey, nullptr, ASerialNumber, ASubjectDN, ValidFrom, ValidTo, AKey, u"");
}

TIntf<IKvCertificate> TKvCertStore::CreateCertificate(const TIntf<IKvCertificate>& ARootCert, Int64 ASerialNumber,
                                                      const TKvDN& ASubjectDN, TDateTime ValidFrom,
                                                      TDateTime ValidTo, Integer AKeyBitLen,
                                                      const String& ADNSNames) {
  return CreateCertificate(ARootCert, ASerialNumber, ASubjectDN, ValidFrom, ValidTo, NewKey(AKeyBitLen), ADNSNames);
}

TIntf<IKvCertificate> TKvCertStore::CreateCertificate(const TIntf<IKvCertificate>& ARootCert, Int64 ASerialNumber,
                                                      const TKvDN& ASubjectDN, TDateTime ValidFrom,
                                                      TDateTime ValidTo, const TIntf<IKvNCryptKey>& AKey,
                                                      const String& ADNSNames) {
  const TIntf<IKvNCryptKey> signer = ARootCert->GetPrivKey(true);
  return BuildSigned(signer, ARootCert, ASerialNumber, ASubjectDN, ValidFrom, ValidTo, AKey, ADNSNames);
}

TKvCertificateRequest TKvCertStore::CreateCertificateRequest(const TKvDN& ASubjectDN, Integer AKeyBitLen) {
  return CreateCertificateRequest(
      ASubjectDN, TKvNCrypt::OpenKeyStore(u"", false)->GenerateKey(calgRSA, static_cast<Cardinal>(AKeyBitLen), true));
}

TKvCertificateRequest TKvCertStore::CreateCertificateRequest(const TKvDN& ASubjectDN,
                                                             const TIntf<IKvNCryptKey>& AKey) {
  TKvBytes subject = NameBlob(QuotedName(ASubjectDN, u",", true));
  TKvBytes spki = PublicKeyInfo(AKey);
  CERT_REQUEST_INFO ri{0, {subject.GetSize(), subject.GetBuffer()},
                       *reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(spki.GetBuffer()), 0, nullptr};
  CRYPT_ALGORITHM_IDENTIFIER alg{const_cast<LPSTR>("1.3.14.3.2.29"), {0, nullptr}};
  Cardinal n = 0;
  TBlock der;
  der.P = CryptSignAndEncodeCertificate(AKey->GetHandle(), 0, X509_ASN_ENCODING,
                                        StructType(X509_CERT_REQUEST_TO_BE_SIGNED), &ri, &alg, n);
  return TKvCertificateRequest::Create(TKvBytes::FromBuffer(der.P, static_cast<Integer>(n)), AKey);
}

TKvCertVerificationResults TKvCertStore::VerifyCertificate(const TIntf<IKvCertificate>& ARootCert,
                                                           const TIntf<IKvCertificate>& ACert) {
  Cardinal flags = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG | 4;
  CertVerifySubjectCertificateContext(ContextOf(ACert), ContextOf(ARootCert), flags);
  TKvCertVerificationResults r;
  if (flags & 4) r.Include(vrRevoked);
  if (flags & CERT_STORE_SIGNATURE_FLAG) r.Include(vrInvalidSignature);
  if (flags & CERT_STORE_TIME_VALIDITY_FLAG) r.Include(vrExpired);
  return r;
}

bool TKvCertStore::VerifyCertificate(const TIntf<IKvCertificate>& ARootCert, const TIntf<IKvCertificate>& ACert,
                                     bool ACheckRevokation, bool ACheckSignature, bool ACheckValidity) {
  Cardinal flags = (ACheckRevokation ? 4u : 0u) | (ACheckSignature ? CERT_STORE_SIGNATURE_FLAG : 0u) |
                   (ACheckValidity ? CERT_STORE_TIME_VALIDITY_FLAG : 0u);
  CertVerifySubjectCertificateContext(ContextOf(ACert), ContextOf(ARootCert), flags);
  return flags == 0;
}

void TKvCertStore::DeleteCertificate(TIntf<IKvCertificate>& ACertificate) {
  CertDeleteCertificateFromStore(CertDuplicateCertificateContext(ContextOf(ACertificate)));
}

TKvBytes TKvCertStore::SignMessage(const TKvBytes& ASource, const TIntf<IKvCertificate>& ACert,
                                   TKvCryptHashAlgorithm AHashAlgorithm, bool ADetachedSignature) {
  const char* hashOid = SignHashOid(AHashAlgorithm);
  const TIntf<IKvNCryptKey> key = ACert->GetPrivKey(true);  // held to the end
  PCCERT_CONTEXT ctx = ContextOf(ACert);
  // The signing time: now, in UTC.
  const uint64_t t = static_cast<uint64_t>(std::time(nullptr) + 11644473600LL) * 10000000ULL;
  FILETIME now{static_cast<DWORD>(t & 0xFFFFFFFF), static_cast<DWORD>(t >> 32)};
  TKvBytes timeDer = BufferBytes(CryptEncodeObjectEx(KEncoding, szOID_RSA_signingTime, &now, 0, nullptr));
  CRYPT_ATTR_BLOB timeValue{timeDer.GetSize(), timeDer.GetBuffer()};
  CRYPT_ATTRIBUTE attr{const_cast<LPSTR>(szOID_RSA_signingTime), 1, &timeValue};
  CRYPT_SIGN_MESSAGE_PARA p{};
  p.cbSize = sizeof(p);
  p.dwMsgEncodingType = KEncoding;
  p.pSigningCert = ctx;
  p.HashAlgorithm = {const_cast<LPSTR>(hashOid), {0, nullptr}};
  p.cMsgCert = 1;
  p.rgpMsgCert = &ctx;
  p.cAuthAttr = 1;
  p.rgAuthAttr = &attr;
  const std::vector<const Byte*> data{ASource.GetBuffer()};
  const std::vector<Cardinal> lens{ASource.GetSize()};
  const BOOL detached = ADetachedSignature ? -1 : 0;
  const Cardinal n = CryptSignMessage(&p, detached, 1, data, lens, nullptr, 0);
  TKvBytes out = TKvBytes::Create(n);
  out.SetSize(CryptSignMessage(&p, detached, 1, data, lens, out.GetBuffer(), n));
  return out;
}

namespace {

template <typename F>
auto WithVerificationText(F ABody) -> decltype(ABody()) {
  try {
    return ABody();
  } catch (EKvCRYPT_INVALID_MSG_TYPE& e) {
    e.SetMessage(u"The verification failed. Please check if the source is valid!");
    throw;
  }
}

}  // namespace

TKvBytes TKvCertStore::VerifyMessage(const TKvBytes& ASource) {
  return WithVerificationText([&] {
    CRYPT_VERIFY_MESSAGE_PARA p{sizeof(CRYPT_VERIFY_MESSAGE_PARA), KEncoding, 0, nullptr, nullptr};
    const Cardinal n = CryptVerifyMessageSignature(&p, 0, ASource.GetBuffer(), ASource.GetSize(), nullptr, 0, nullptr);
    TKvBytes out = TKvBytes::Create(n);
    out.SetSize(CryptVerifyMessageSignature(&p, 0, ASource.GetBuffer(), ASource.GetSize(), out.GetBuffer(), n, nullptr));
    return out;
  });
}

TKvBytes TKvCertStore::VerifyMessage(const TKvBytes& ASource, std::vector<TIntf<IKvCertificate>>& ACertArray) {
  ACertArray.clear();
  return WithVerificationText([&] {
    CRYPT_VERIFY_MESSAGE_PARA p{sizeof(CRYPT_VERIFY_MESSAGE_PARA), KEncoding, 0, nullptr, nullptr};
    auto verify = [&](Cardinal AIndex) {
      const Cardinal n =
          CryptVerifyMessageSignature(&p, AIndex, ASource.GetBuffer(), ASource.GetSize(), nullptr, 0, nullptr);
      TKvBytes out = TKvBytes::Create(n);
      PCCERT_CONTEXT signer = nullptr;
      out.SetSize(CryptVerifyMessageSignature(&p, AIndex, ASource.GetBuffer(), ASource.GetSize(), out.GetBuffer(), n,
                                              &signer));
      if (signer) {
        if (ACertArray.size() < AIndex + 1) ACertArray.resize(AIndex + 1);
        ACertArray[AIndex] = TIntf<IKvCertificate>(New<TKvCertificate>(this, signer));
      }
      return out;
    };
    TKvBytes content = verify(0);
    const Integer count = CryptGetMessageSignerCount(KEncoding, ASource.GetBuffer(), ASource.GetSize());
    for (Integer i = 1; i < count; ++i) content = verify(static_cast<Cardinal>(i));
    return content;
  });
}

bool TKvCertStore::VerifyDetachedMessageSignature(const TKvBytes& ASource, const TKvBytes& ASignature) {
  std::vector<TIntf<IKvCertificate>> certs;
  return VerifyDetachedMessageSignature(ASource, ASignature, certs);
}

bool TKvCertStore::VerifyDetachedMessageSignature(const TKvBytes& ASource, const TKvBytes& ASignature,
                                                  std::vector<TIntf<IKvCertificate>>& ACertArray) {
  try {
    CRYPT_VERIFY_MESSAGE_PARA p{sizeof(CRYPT_VERIFY_MESSAGE_PARA), KEncoding, 0, nullptr, nullptr};
    const std::vector<const Byte*> data{ASource.GetBuffer()};
    const std::vector<Cardinal> lens{ASource.GetSize()};
    // Up to the signer count: an undecodable signature has no signers, and
    // every index would fail alike.
    const Integer count = CryptGetMessageSignerCount(KEncoding, ASignature.GetBuffer(), ASignature.GetSize());
    for (Integer i = 0; i < count; ++i) {
      PCCERT_CONTEXT signer = nullptr;
      const bool ok = CryptVerifyDetachedMessageSignature(&p, static_cast<Cardinal>(i), ASignature.GetBuffer(),
                                                          ASignature.GetSize(), 1, data, lens, &signer);
      if (signer) {
        if (ACertArray.size() < static_cast<size_t>(i) + 1) ACertArray.resize(static_cast<size_t>(i) + 1);
        ACertArray[static_cast<size_t>(i)] = TIntf<IKvCertificate>(New<TKvCertificate>(this, signer));
      }
      if (ok) return true;
      if (GetLastError() != NTE_BAD_SIGNATURE) return false;
    }
    return false;
  } catch (...) {
    return false;
  }
}

TKvBytes TKvCertStore::EncryptMessage(const TKvBytes& ASource, TKvCryptAlgorithm AMsgEncryptAlg,
                                      const std::vector<TIntf<IKvCertificate>>& ACertArray) {
  CMSG_RC4_AUX_INFO rc4{sizeof(CMSG_RC4_AUX_INFO), CMSG_RC4_NO_SALT_FLAG};
  CRYPT_ENCRYPT_MESSAGE_PARA p{};
  p.cbSize = sizeof(p);
  p.dwMsgEncodingType = KEncoding;
  p.ContentEncryptionAlgorithm = {const_cast<LPSTR>(ContentCipherOid(AMsgEncryptAlg)), {0, nullptr}};
  if (AMsgEncryptAlg == calcRC4) p.pvEncryptionAuxInfo = &rc4;
  std::vector<PCCERT_CONTEXT> recipients;
  for (const auto& c : ACertArray) recipients.push_back(ContextOf(c));
  const auto count = static_cast<Cardinal>(recipients.size());
  const Cardinal n = CryptEncryptMessage(&p, count, recipients, ASource.GetBuffer(), ASource.GetSize(), nullptr, 0);
  TKvBytes out = TKvBytes::Create(n);
  out.SetSize(CryptEncryptMessage(&p, count, recipients, ASource.GetBuffer(), ASource.GetSize(), out.GetBuffer(), n));
  return out;
}

TKvBytes TKvCertStore::DecryptMessage(const TKvBytes& ASource) {
  TIntf<IKvCertificate> cert;
  return DecryptMessage(ASource, cert);
}

TKvBytes TKvCertStore::DecryptMessage(const TKvBytes& ASource, TIntf<IKvCertificate>& ACertificate) {
  ACertificate = nullptr;
  std::unique_ptr<TMemoryStream> in(New<TMemoryStream>());
  if (ASource.GetSize()) in->WriteBuffer(ASource.GetBuffer(), ASource.GetSize());
  in->SetPosition(0);
  std::unique_ptr<TMemoryStream> out(New<TMemoryStream>());
  ACertificate = DecryptMessage(in.get(), out.get());
  return TKvBytes::FromBuffer(out->Memory(), static_cast<Integer>(out->Size()));
}

TIntf<IKvNCryptKeyStore> TKvNCrypt::OpenKeyStore(const String& AKeyStoreName, bool AIsMachineKeyStore) {
  return TKvNCryptKeyStore::Create(AKeyStoreName, AIsMachineKeyStore);
}

TIntf<IKvMemoryCertStore> TKvNCrypt::OpenCertStore() {
  HCERTSTORE h = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, nullptr);
  return TIntf<IKvMemoryCertStore>(New<TKvCertStore>(h, cstMemory));
}

TIntf<IKvMemoryCertStore> TKvNCrypt::OpenPFX(TStream* APFXData, const String& APassword) {
  TKvStreamReadBuf data(APFXData);
  Assert(data.Size() > 0);
  TCRYPTOAPI_BLOB blob{data.Size(), const_cast<Byte*>(data.Data())};
  // Exportable keys, extended properties, the CNG provider, replacing a key
  // of the same name, keys not persisted.
  HCERTSTORE h = PFXImportCertStore(&blob, APassword, 0xC111);
  return TIntf<IKvMemoryCertStore>(New<TKvCertStore>(h, cstPFX));
}

TIntf<IKvMemoryCertStore> TKvNCrypt::OpenPFX(const String& APFXFileName, Word AMode, const String& APassword) {
  std::unique_ptr<TFileStream> f(New<TFileStream>(APFXFileName, AMode));
  return OpenPFX(f.get(), APassword);
}

void TKvCertStore::ImportPFX(TStream* APFXData, const String& APassword) {
  const TIntf<IKvMemoryCertStore> pfx = TKvNCrypt::OpenPFX(APFXData, APassword);
  TIntf<IKvCertificates> certs;
  if (!pfx->GetCertificates(certs)) return;
  const TIntf<IKvNCryptKeyStore> keys = TKvNCrypt::OpenKeyStore(u"", FStoreType == cstLocalMachine);
  for (; !certs->Eof(); certs->Next()) {
    const TIntf<IKvCertificate> c = certs->Current();
    PCCERT_CONTEXT copy = CertDuplicateCertificateContext(ContextOf(c));
    PCCERT_CONTEXT stored = nullptr;
    try {
      CertAddCertificateContextToStore(FStoreHandle, copy, CERT_STORE_ADD_REPLACE_EXISTING, &stored);
    } catch (...) {
      CertFreeCertificateContext(copy);
      throw;
    }
    CertFreeCertificateContext(copy);
    // Added first: a certificate without its key raises after it is in.
    auto* added = New<TKvCertificate>(this, stored);
    const TIntf<IKvCertificate> addedRef(added);
    const TIntf<IKvNCryptKey> temp = c->GetPrivKey(true);
    temp->GetHandle();
    Bind(added, keys->ImportKey(temp->GetAlgorithm(), cakfCNG, temp->ToBytes(caktPrivate, cakfCNG)), true);
  }
}

TIntf<IKvCertificate> TKvCertStore::AddCertificate(TStream* AStream, bool AExportableKey) {
  (void)AExportableKey;  // imported keys always allow export
  std::unique_ptr<TKvStringStream> text;
  const Word cp = KvGetCodePage(AStream);
  if (cp == 1200 || cp == 65001) {
    // The text, as UTF-8 bytes, read instead.
    std::vector<Byte> raw(static_cast<size_t>(AStream->Size() - AStream->Position()));
    if (!raw.empty()) AStream->ReadBuffer(raw.data(), static_cast<Int64>(raw.size()));
    std::string utf8;
    if (cp == 1200) {
      String wide;
      for (size_t i = 0; i + 1 < raw.size(); i += 2) wide += static_cast<Char>(raw[i] | (raw[i + 1] << 8));
      utf8 = StringToUtf8(wide);
    } else {
      utf8.assign(raw.begin(), raw.end());
    }
    text.reset(TKvStringStream::CreateEx(UTF8String(utf8)));
    AStream = text.get();
  }
  const Int64 start = AStream->Position();
  char head[10] = {0};
  const Int64 got = AStream->Read(head, sizeof(head));
  TBytes cert, key;
  String keyName;
  if (got == 10 && std::memcmp(head, "-----BEGIN", 10) == 0) {
    AStream->SetPosition(start);
    cert = DecodePEMData(AStream, pemCertificate);
    if (cert.empty()) throw Exception(u"The PEM file contains no certificate data");
    AStream->SetPosition(start);
    key = DecodePEMData(AStream, pemPrivateKey, keyName);
  } else {
    AStream->SetPosition(start);
    const auto n = static_cast<size_t>(AStream->Size() - start);
    if (n == 0) throw Exception(u"No certificate data provided!");
    cert.resize(n);
    AStream->ReadBuffer(cert.data(), static_cast<Int64>(n));
  }
  PCCERT_CONTEXT stored = nullptr;
  CertAddEncodedCertificateToStore(FStoreHandle, KEncoding, cert.data(), static_cast<Cardinal>(cert.size()),
                                   CERT_STORE_ADD_REPLACE_EXISTING, &stored);
  auto* c = New<TKvCertificate>(this, stored);
  TIntf<IKvCertificate> result(c);
  if (!key.empty()) {
    TKvCryptAlgorithm alg = calgRSA;
    TKvCryptASymKeyFormat format = cakfDER;
    if (keyName.find(u"ECDSA_P256") != String::npos) alg = calgECDSA_P256, format = cakfCNG;
    if (keyName.find(u"ECDSA_P384") != String::npos) alg = calgECDSA_P384, format = cakfCNG;
    if (keyName.find(u"ECDSA_P521") != String::npos) alg = calgECDSA_P521, format = cakfCNG;
    Bind(c, TKvNCrypt::OpenKeyStore(u"", false)->ImportKey(alg, format, TKvBytes(key)), true);
  }
  return result;
}

TIntf<IKvCertificate> TKvCertStore::AddCertificate(const String& ACertData) {
  return AddCertificate(ACertData, u"", true);
}

TIntf<IKvCertificate> TKvCertStore::AddCertificate(const String& ACertData, const String& APrivKeyData,
                                                   bool AExportableKey) {
  std::unique_ptr<TKvStringStream> s(TKvStringStream::CreateEx(UTF8String(StringToUtf8(ACertData + APrivKeyData))));
  return AddCertificate(s.get(), AExportableKey);
}

TIntf<IKvCertificate> TKvCertStore::AddCertificate(const String& AFileName, Word Mode, bool AExportableKey) {
  std::unique_ptr<TFileStream> f(New<TFileStream>(AFileName, Mode));
  return AddCertificate(f.get(), AExportableKey);
}

TKvBytes TKvCertStore::CreateSignature(const TKvBytes& ASource, const TIntf<IKvCertificate>& ACert,
                                       TKvCryptHashAlgorithm AHashAlgorithm) {
  const TKvBytes digest = TKvBCryptHashProvider::Hash(AHashAlgorithm, u"")->HashBytes(ASource);
  return ACert->GetPrivKey(true)->SignHash(digest, AHashAlgorithm);
}

bool TKvCertStore::VerifySignature(const TKvBytes& ASource, const TKvBytes& ASignature,
                                   const TIntf<IKvCertificate>& ACert, TKvCryptHashAlgorithm AHashAlgorithm) {
  const TKvBytes digest = TKvBCryptHashProvider::Hash(AHashAlgorithm, u"")->HashBytes(ASource);
  BCRYPT_KEY_HANDLE key =
      CryptImportPublicKeyInfoEx2(KEncoding, &ContextOf(ACert)->pCertInfo->SubjectPublicKeyInfo, 0, nullptr);
  const bool rsa = std::strcmp(ContextOf(ACert)->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId,
                               "1.2.840.113549.1.1.1") == 0;
  BCRYPT_PKCS1_PADDING_INFO padding{KvCryptAlgorithm[static_cast<TKvCryptAlgorithm>(AHashAlgorithm)]};
  bool ok = false;
  try {
    ok = BCryptVerifySignature(key, rsa ? &padding : nullptr, digest.GetBuffer(), digest.GetSize(),
                               ASignature.GetBuffer(), ASignature.GetSize(), rsa ? 2 : 0);
  } catch (...) {
    BCryptDestroyKey(key);
    throw;
  }
  BCryptDestroyKey(key);
  return ok;
}

void TKvCertStore::ImportPFX(const String& APFXFileName, Word AMode, const String& APassword) {
  std::unique_ptr<TFileStream> f(New<TFileStream>(APFXFileName, AMode));
  ImportPFX(f.get(), APassword);
}

void TKvCertStore::ExportToPFX(TStream* AStream, const String& APassword, bool AExportPrivateKeys) {
  const Cardinal flags =
      AExportPrivateKeys ? EXPORT_PRIVATE_KEYS | REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY | REPORT_NO_PRIVATE_KEY : 0;
  TCRYPTOAPI_BLOB blob{0, nullptr};
  PFXExportCertStoreEx(FStoreHandle, blob, APassword, flags);
  TKvBytes data = TKvBytes::Create(blob.cbData);
  blob.pbData = data.GetBuffer();
  PFXExportCertStoreEx(FStoreHandle, blob, APassword, flags);
  AStream->WriteBuffer(blob.pbData, blob.cbData);
}

void TKvCertStore::ExportToPFX(const String& AFilename, const String& APassword, bool AExportPrivateKeys) {
  std::unique_ptr<TFileStream> f(New<TFileStream>(AFilename, fmCreate));
  ExportToPFX(f.get(), APassword, AExportPrivateKeys);
}

// ---------------------------------------------------------------------------
// Locations.

const Cardinal KvCertStoreLocationID[cslidLocalMachineEnterprise + 1] = {
    0x00010000, 0x00020000, 0x00040000, 0x00050000, 0x00060000, 0x00070000, 0x00080000, 0x00090000};

namespace {

BOOL AddLocation(LPCWSTR AName, DWORD AFlags, void*, void* AArg) {
  static_cast<TKvCertStoreLocations*>(AArg)->FLocations.push_back(
      TKvCertStoreLocation(AName ? String(AName) : String(), AFlags & CERT_SYSTEM_STORE_LOCATION_MASK));
  return 1;
}

BOOL AddStore(const void* AStore, DWORD, CERT_SYSTEM_STORE_INFO*, void*, void* AArg) {
  if (!AStore) return 0;
  static_cast<TKvCertStoreLocation*>(AArg)->FStores.push_back(String(static_cast<LPCWSTR>(AStore)));
  return 1;
}

[[noreturn]] void NoIndex() { throw EListError(u"There is no location with the requested index!"); }

}  // namespace

Integer TKvCertStoreLocation::StoreCount() {
  if (FStores.empty()) CertEnumSystemStore(FID, nullptr, this, AddStore);
  return static_cast<Integer>(FStores.size());
}

String TKvCertStoreLocation::GetStore(Integer AIndex) {
  if (AIndex < 0 || AIndex >= StoreCount()) NoIndex();
  return FStores[static_cast<size_t>(AIndex)];
}

HCERTSTORE TKvCertStoreLocation::OpenStore(const String& AStoreName) {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM, KEncoding, FID, AStoreName.c_str());
}

Integer TKvCertStoreLocations::Count() {
  if (FLocations.empty()) CertEnumSystemStoreLocation(this, AddLocation);
  return static_cast<Integer>(FLocations.size());
}

TKvCertStoreLocation TKvCertStoreLocations::GetItem(Integer AIndex) {
  if (AIndex < 0 || AIndex >= Count()) NoIndex();
  return FLocations[static_cast<size_t>(AIndex)];
}

bool TKvCertStoreLocations::FindLocation(TKvCertStoreLocationID ALocationID, TKvCertStoreLocation& ALocation) {
  if (ALocationID > cslidLocalMachineEnterprise) return false;
  for (Integer i = 0; i < Count(); ++i)
    if (FLocations[static_cast<size_t>(i)].FID == KvCertStoreLocationID[ALocationID]) {
      ALocation = FLocations[static_cast<size_t>(i)];
      return true;
    }
  return false;
}

bool TKvCertStoreLocations::FindLocation(const String& ALocationName, TKvCertStoreLocation& ALocation) {
  for (Integer i = 0; i < Count(); ++i)
    if (SameText(FLocations[static_cast<size_t>(i)].FName, ALocationName)) {
      ALocation = FLocations[static_cast<size_t>(i)];
      return true;
    }
  return false;
}

namespace {

TIntf<IKvCertStore> OpenIn(TKvCertStoreLocation& ALocation, const String& AStoreName) {
  HCERTSTORE h = ALocation.OpenStore(AStoreName);
  const TKvCertStoreType type = ALocation.FID == KvCertStoreLocationID[cslidCurrentUser] ? cstUser : cstLocalMachine;
  return TIntf<IKvCertStore>(New<TKvCertStore>(h, type));
}

Integer AppendNames(TKvCertStoreLocation& ALocation, TStrings* AStoreNames) {
  const Integer n = ALocation.StoreCount();
  for (Integer i = 0; i < n; ++i) AStoreNames->Add(ALocation.GetStore(i));
  return n;
}

}  // namespace

TIntf<IKvCertStore> TKvNCrypt::OpenCertStore(const String& ALocationName, const String& AStoreName) {
  TKvCertStoreLocations locations;
  TKvCertStoreLocation location;
  if (!locations.FindLocation(ALocationName, location)) throw Exception(u"There is no location %s!", {ALocationName});
  return OpenIn(location, AStoreName);
}

TIntf<IKvCertStore> TKvNCrypt::OpenCertStore(TKvCertStoreLocationID ALocationID, const String& AStoreName) {
  TKvCertStoreLocations locations;
  TKvCertStoreLocation location;
  if (!locations.FindLocation(ALocationID, location))
    throw Exception(u"There is no location %d!", {static_cast<Integer>(ALocationID)});
  return OpenIn(location, AStoreName);
}

Integer TKvNCrypt::GetCertStoreLocations(TKvCertStoreLocations& Locations) { return Locations.Count(); }

Integer TKvNCrypt::GetCertStoreNames(const String& ALocationName, TStrings* AStoreNames) {
  TKvCertStoreLocations locations;
  TKvCertStoreLocation location;
  return locations.FindLocation(ALocationName, location) ? AppendNames(location, AStoreNames) : 0;
}

Integer TKvNCrypt::GetCertStoreNames(TKvCertStoreLocationID ALocationID, TStrings* AStoreNames) {
  TKvCertStoreLocations locations;
  TKvCertStoreLocation location;
  return locations.FindLocation(ALocationID, location) ? AppendNames(location, AStoreNames) : 0;
}

}  // namespace Korvane
