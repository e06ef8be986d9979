#include "uKvNCrypt.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "uKvBCryptH.h"
#include "uKvBase64.h"
#include "uKvCryptUtils.h"
#include "uKvDateTimeUtils.h"
#include "uKvWindows.h"

namespace Korvane {

namespace {

const Char* const SoftwareKsp = u"Microsoft Software Key Storage Provider";
constexpr ULONG SilentFlag = 0x40;
constexpr ULONG MachineKeyFlag = 0x20;
constexpr ULONG DoNotFinalizeFlag = 0x400;
constexpr ULONG PadPkcs1 = 0x2;
constexpr ULONG CapiAesFlag = 0x10;

// The armour: begin line, base64 in lines of 64 characters, end line; every
// line ends in CR LF.
String Armour(const String& ALabel, const TKvBytes& AData) {
  const AnsiString b64 = KvEncodeBase64(static_cast<TBytes>(AData));
  const std::string& text = b64.Bytes();
  String out = u"-----BEGIN " + ALabel + u"-----\r\n";
  for (size_t i = 0; i < text.size(); i += 64) out += AsciiToString(text.substr(i, 64)) + u"\r\n";
  out += u"-----END " + ALabel + u"-----\r\n";
  return out;
}

TKvBytes Utf16Z(const String& AText, bool ATerminator) {
  const size_t units = AText.size() + (ATerminator ? 1 : 0);
  TKvBytes b = TKvBytes::Create(static_cast<Cardinal>(units * 2));
  if (units) std::memcpy(b.GetBuffer(), AText.c_str(), units * 2);
  return b;
}

bool IsEcc(TKvCryptAlgorithm A) {
  return (A >= calgECDH && A <= calgECDH_P521) || (A >= calgECDSA && A <= calgECDSA_P521);
}
bool IsRsa(TKvCryptAlgorithm A) { return A == calgRSA || A == calgRSA_SIGN; }
bool IsEcdsa(TKvCryptAlgorithm A) { return A >= calgECDSA && A <= calgECDSA_P521; }

// A property read as its size, then its value.
TKvBytes Property(NCRYPT_HANDLE AObject, const Char* AName) {
  const ULONG n = NCryptGetProperty(AObject, AName, nullptr, 0, 0);
  TKvBytes b = TKvBytes::Create(n);
  b.SetSize(NCryptGetProperty(AObject, AName, b.GetBuffer(), n, 0));
  return b;
}

}  // namespace

String KvNCryptKeyName() {
  const double ms = std::floor(static_cast<double>(Now()) * 86400000.0);
  return u"K" + IntToStr(static_cast<Int64>(ms));
}

// ---------------------------------------------------------------------------
// Keys.

TKvNCryptKey::TKvNCryptKey(TKvNCryptKeyStore* AStore, PNCryptKeyName AKeyInfo)
    : FStoreRef(AStore), FStore(AStore), FKeyInfo(AKeyInfo), FIsNCryptKeyInfo(true) {}

TKvNCryptKey::TKvNCryptKey(TKvNCryptKeyStore* AStore, NCRYPT_KEY_HANDLE AHandle)
    : FStoreRef(AStore), FStore(AStore), FHandle(AHandle) {
  try {
    FAlgId = Property(AHandle, u"Algorithm Name");
    try {
      FName = Property(AHandle, u"Name");
    } catch (const Exception&) {
      FName = TKvBytes();  // an unnamed key
    }
  } catch (...) {
    NCryptFreeObject(FHandle);
    throw;
  }
  if (FName.GetSize() == 0) FName = Utf16Z(String(), true);
  FKeyInfo = static_cast<PNCryptKeyName>(AllocMem(sizeof(TNCryptKeyName)));
  FKeyInfo->pszName = reinterpret_cast<LPWSTR>(FName.GetBuffer());
  FKeyInfo->pszAlgid = reinterpret_cast<LPWSTR>(FAlgId.GetBuffer());
}

TKvNCryptKey::~TKvNCryptKey() {
  if (FHandle) NCryptFreeObject(FHandle);
  if (FKeyInfo) {
    if (FIsNCryptKeyInfo) {
      try {
        NCryptFreeBuffer(FKeyInfo);
      } catch (...) {
      }
    } else
      FreeMem(FKeyInfo);
  }
}

HRESULT TKvNCryptKey::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvNCryptKey, IKvObject>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

uint64_t TKvNCryptKey::GetHandle() {
  if (!FHandle)
    FHandle = NCryptOpenKey(FStore->GetHandle(), FKeyInfo->pszName, FKeyInfo->dwLegacyKeySpec, FKeyInfo->dwFlags);
  return FHandle;
}

String TKvNCryptKey::GetKeyName() {
  return FKeyInfo && FKeyInfo->pszName ? String(FKeyInfo->pszName) : String();
}

TKvCryptAlgorithm TKvNCryptKey::GetAlgorithm() {
  const String id = FKeyInfo && FKeyInfo->pszAlgid ? String(FKeyInfo->pszAlgid) : String();
  for (int i = 0; i <= calgHKDF; ++i)
    if (SameText(id, KvCryptAlgorithm[i])) return static_cast<TKvCryptAlgorithm>(i);
  throw Exception(u"There is no emumeration value for %s!", {id});
}

Cardinal TKvNCryptKey::GetLegacyId() { return FKeyInfo ? FKeyInfo->dwLegacyKeySpec : 0; }

bool TKvNCryptKey::GetIsMachineKey() { return FKeyInfo && (FKeyInfo->dwFlags & MachineKeyFlag) != 0; }

Cardinal TKvNCryptKey::GetKeyBitLen() {
  Cardinal bits = 0;
  NCryptGetProperty(FHandle, u"Length", &bits, sizeof(bits), 0);
  return bits;
}

TKvBytes TKvNCryptKey::Derive(NCryptBufferDesc* AParams, ULONG AFlags) {
  const ULONG n = NCryptKeyDerivation(FHandle, AParams, nullptr, 0, AFlags | SilentFlag);
  TKvBytes out = TKvBytes::Create(n);
  out.SetSize(NCryptKeyDerivation(FHandle, AParams, out.GetBuffer(), n, AFlags | SilentFlag));
  return out;
}

TKvBytes TKvNCryptKey::DeriveKey_PBKDF2(Integer AIterationCount, TKvCryptHashAlgorithm AHashAlgorithm) {
  return DeriveKey_PBKDF2(TKvBytes(), AIterationCount, AHashAlgorithm);
}

TKvBytes TKvNCryptKey::DeriveKey_PBKDF2(const TKvBytes& ASalt, Integer AIterationCount,
                                        TKvCryptHashAlgorithm AHashAlgorithm) {
  TKvBytes hash = Utf16Z(KvCryptAlgorithm[AHashAlgorithm], true);
  uint64_t count = static_cast<uint64_t>(static_cast<int64_t>(AIterationCount));
  BCryptBuffer buffers[3] = {
      {hash.GetSize(), KDF_HASH_ALGORITHM, hash.GetBuffer()},
      {ASalt.GetSize(), KDF_SALT, ASalt.GetSize() ? ASalt.GetBuffer() : nullptr},
      {sizeof(count), KDF_ITERATION_COUNT, &count},
  };
  BCryptBufferDesc list{0, 3, buffers};
  return Derive(&list, 0);
}

TKvBytes TKvNCryptKey::DeriveKey_CAPI(TKvCryptCipherAlgorithm ATargetCipher, TKvCryptHashAlgorithm AHashAlgorithm) {
  TKvBytes hash = Utf16Z(KvCryptAlgorithm[AHashAlgorithm], true);
  BCryptBuffer buffers[1] = {{hash.GetSize(), KDF_HASH_ALGORITHM, hash.GetBuffer()}};
  BCryptBufferDesc list{0, 1, buffers};
  const TKvCryptAlgorithm c = ATargetCipher;
  return Derive(&list, c == calgAES || c == calgAES_GMAC || c == calgAES_CMAC ? CapiAesFlag : 0);
}

TKvBytes TKvNCryptKey::SignHash(const TKvBytes& AHashDigest, TKvCryptHashAlgorithm AHashAlgorithm) {
  const TKvCryptAlgorithm alg = GetAlgorithm();
  const bool padded = alg > calcXTS_AES;  // the symmetric ciphers sign without padding
  const NCRYPT_KEY_HANDLE h = GetHandle();
  const ULONG n = NCryptSignHash(h, nullptr, AHashDigest.GetBuffer(), AHashDigest.GetSize(), nullptr, 0, SilentFlag);
  TKvBytes sig = TKvBytes::Create(n);
  BCRYPT_PKCS1_PADDING_INFO pad{KvCryptAlgorithm[AHashAlgorithm]};
  // ECDSA and DSA keys take no padding record: it belongs to RSA.
  const bool rsa = IsRsa(alg);
  sig.SetSize(NCryptSignHash(h, padded && rsa ? &pad : nullptr, AHashDigest.GetBuffer(), AHashDigest.GetSize(),
                             sig.GetBuffer(), n, padded && rsa ? SilentFlag | PadPkcs1 : SilentFlag));
  return sig;
}

TKvBytes TKvNCryptKey::Export(const Char* ABlobType) {
  const ULONG n = NCryptExportKey(FHandle, 0, ABlobType, nullptr, nullptr, 0, 0);
  TKvBytes out = TKvBytes::Create(n);
  out.SetSize(NCryptExportKey(FHandle, 0, ABlobType, nullptr, out.GetBuffer(), n, 0));
  return out;
}

TKvBytes TKvNCryptKey::ToBytes(TKvCryptASymKeyType AExportType, TKvCryptASymKeyFormat AFormat) {
  const bool priv = AExportType == caktPrivate;
  if (AFormat == cakfPEM) {
    const std::string utf8 = StringToUtf8(ToPEM(AExportType));
    return TKvBytes::FromBuffer(utf8.data(), static_cast<Integer>(utf8.size()));
  }
  const TKvCryptAlgorithm alg = GetAlgorithm();
  if (AFormat == cakfDER) {
    if (priv) {
      if (IsRsa(alg)) {
        const TKvBytes blob = ToBytes(caktPrivate, cakfCSP);
        TIntf<IKvMemoryBuffer> der = CryptEncodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                         StructType(PKCS_RSA_PRIVATE_KEY), blob.GetBuffer(), 0, nullptr);
        return TKvBytes::FromBuffer(der->GetBuffer(), static_cast<Integer>(der->GetSize()));
      }
      if (IsEcdsa(alg)) return ToBytes(caktPrivate, cakfCNG);
      throw Exception(u"Unsupported Algorithm!");
    }
    if (IsRsa(alg)) {
      std::unique_ptr<TKvMemoryStream> s(PUBBlobToDER(static_cast<TBytes>(ToBytes(caktPublic, cakfCSP))));
      return TKvBytes::FromBuffer(s->Buffer(), static_cast<Integer>(s->Size()));
    }
    if (IsEcdsa(alg)) return Export(u"KVSPKI");  // SubjectPublicKeyInfo with id-ecPublicKey and the curve
    throw Exception(u"Unsupported Algorithm!");
  }
  if (AFormat == cakfOpaque) return Export(u"OpaqueKeyBlob");
  const bool csp = AFormat == cakfCSP;
  const Char* type = nullptr;
  if (IsRsa(alg))
    type = priv ? (csp ? u"CAPIPRIVATEBLOB" : u"RSAPRIVATEBLOB") : (csp ? u"CAPIPUBLICBLOB" : u"RSAPUBLICBLOB");
  else if (alg == calgDH)
    type = priv ? (csp ? u"CAPIDHPRIVATEBLOB" : u"DHPRIVATEBLOB") : (csp ? u"CAPIDHPUBLICBLOB" : u"DHPUBLICBLOB");
  else if (alg == calgDSA)
    type = priv ? (csp ? u"CAPIDSAPRIVATEBLOB" : u"DSAPRIVATEBLOB") : (csp ? u"CAPIDSAPUBLICBLOB" : u"DSAPUBLICBLOB");
  else if (IsEcc(alg)) {
    if (csp) throw Exception(u"Eliptic Key Keys can only be exported in the BCrypt format!");
    type = priv ? u"ECCPRIVATEBLOB" : u"ECCPUBLICBLOB";
  } else
    throw Exception(u"Unsupported Algorithm!");
  return Export(type);
}

String TKvNCryptKey::ToPEM(TKvCryptASymKeyType AExportType) {
  const TKvBytes der = ToBytes(AExportType, cakfDER);
  const String label =
      AExportType == caktPublic ? String(u"PUBLIC KEY") : String(KvCryptAlgorithm[GetAlgorithm()]) + u" PRIVATE KEY";
  return Armour(label, der);
}

// ---------------------------------------------------------------------------
// The key store.

TKvNCryptKeyStore::TKvNCryptKeyStore(const String& AKeyStoreName, bool AIsMachineKeyStore)
    : FKeyStoreName(AKeyStoreName), FIsMachineKeyStore(AIsMachineKeyStore) {
  FHandle = NCryptOpenStorageProvider(AKeyStoreName.empty() ? String(SoftwareKsp) : AKeyStoreName, 0);
}

TKvNCryptKeyStore::~TKvNCryptKeyStore() { NCryptFreeObject(FHandle); }

TIntf<IKvNCryptKeyStore> TKvNCryptKeyStore::Create(const String& AKeyStoreName, bool AIsMachineKeyStore) {
  return TIntf<IKvNCryptKeyStore>(New<TKvNCryptKeyStore>(AKeyStoreName, AIsMachineKeyStore));
}

HRESULT TKvNCryptKeyStore::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvNCryptKeyStore, IKvObject>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

ULONG TKvNCryptKeyStore::MachineFlag() const { return FIsMachineKeyStore ? MachineKeyFlag : 0; }

TIntf<IKvNCryptKey> TKvNCryptKeyStore::FindKey(const String& AKeyName) {
  void* state = nullptr;
  TIntf<IKvNCryptKey> found;
  try {
    while (PNCryptKeyName name = NCryptEnumKeys(FHandle, nullptr, state, SilentFlag | MachineFlag())) {
      if (SameText(String(name->pszName), AKeyName)) {
        found = TIntf<IKvNCryptKey>(New<TKvNCryptKey>(this, name));
        break;
      }
      NCryptFreeBuffer(name);
    }
  } catch (...) {
    if (state) NCryptFreeBuffer(state);
    throw;
  }
  if (state) NCryptFreeBuffer(state);
  return found;
}

TIntf<IKvNCryptKey> TKvNCryptKeyStore::OpenKey(const String& AKeyName) {
  TIntf<IKvNCryptKey> k = FindKey(AKeyName);
  if (!k) throw Exception(u"Key not found!");
  return k;
}

TIntf<IKvNCryptKey> TKvNCryptKeyStore::FromHandle(NCRYPT_KEY_HANDLE AHandle) {
  return TIntf<IKvNCryptKey>(New<TKvNCryptKey>(this, AHandle));
}

TIntf<IKvNCryptKey> TKvNCryptKeyStore::OpenKey(uint64_t AKeyHandle) { return FromHandle(AKeyHandle); }

namespace {

// Sets "Export Policy" and finalizes; frees the handle on a failure.
NCRYPT_KEY_HANDLE Finish(NCRYPT_KEY_HANDLE AHandle, bool AExportable) {
  try {
    if (AExportable) {
      const Cardinal policy = 3;  // export and plaintext export
      NCryptSetProperty(AHandle, u"Export Policy", &policy, sizeof(policy), 0);
    }
    NCryptFinalizeKey(AHandle, 0);
  } catch (...) {
    NCryptFreeObject(AHandle);
    throw;
  }
  return AHandle;
}

// The CNG RSA private blob from a CryptoAPI private-key blob.
TKvBytes CngRsaFromCapi(const Byte* ABlob, size_t ASize) {
  if (ASize < 20) throw Exception(u"Unsupported Algorithm!");
  Cardinal bits, exp;
  std::memcpy(&bits, ABlob + 12, 4);
  std::memcpy(&exp, ABlob + 16, 4);
  const size_t m = bits / 8, half = bits / 16;
  if (bits == 0 || 20 + m + 2 * half > ASize) throw Exception(u"Unsupported Algorithm!");
  Byte e[4] = {static_cast<Byte>(exp >> 24), static_cast<Byte>(exp >> 16), static_cast<Byte>(exp >> 8),
               static_cast<Byte>(exp)};
  size_t skip = 0;
  while (skip < 3 && e[skip] == 0) ++skip;
  const Cardinal expLen = static_cast<Cardinal>(4 - skip);
  const Cardinal header[6] = {0x32415352, bits, expLen, static_cast<Cardinal>(m), static_cast<Cardinal>(half),
                              static_cast<Cardinal>(half)};
  TKvBytes out = TKvBytes::Create(static_cast<Cardinal>(24 + expLen + m + 2 * half));
  Byte* w = out.GetBuffer();
  std::memcpy(w, header, 24);
  w += 24;
  std::memcpy(w, e + skip, expLen);
  w += expLen;
  auto bigEndian = [&](const Byte* ALe, size_t ALen) {
    for (size_t i = 0; i < ALen; ++i) w[i] = ALe[ALen - 1 - i];
    w += ALen;
  };
  bigEndian(ABlob + 20, m);
  bigEndian(ABlob + 20 + m, half);
  bigEndian(ABlob + 20 + m + half, half);
  return out;
}

}  // namespace

TIntf<IKvNCryptKey> TKvNCryptKeyStore::ImportOpaqueKey(const TKvBytes& AKeyData) {
  const NCRYPT_KEY_HANDLE h = NCryptImportKey(FHandle, 0, u"OpaqueTransport", nullptr, AKeyData.GetBuffer(),
                                              AKeyData.GetSize(), DoNotFinalizeFlag | MachineFlag());
  return FromHandle(Finish(h, true));
}

TIntf<IKvNCryptKey> TKvNCryptKeyStore::ImportKey(TKvCryptAlgorithm AAlgorithm, TKvCryptASymKeyFormat AKeyDataFormat,
                                                 const TKvBytes& AKeyData) {
  if (AKeyData.GetSize() == 0) AssertFail(u"No data supplied!");
  if (AKeyDataFormat == cakfPEM) {
    const TBytes der = DecodePEMData(AKeyData.ToString(true), pemPrivateKey);
    return ImportKey(calgRSA, cakfDER, TKvBytes(der));
  }
  const Char* type = nullptr;
  TKvBytes data = AKeyData;
  if (AKeyDataFormat == cakfOpaque)
    type = u"OpaqueTransport";
  else if (IsRsa(AAlgorithm)) {
    if (AKeyDataFormat == cakfCNG)
      type = u"RSAPRIVATEBLOB";
    else if (AKeyDataFormat == cakfCSP)
      type = u"CAPIPRIVATEBLOB";
    else {
      TIntf<IKvMemoryBuffer> blob = CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                        StructType(PKCS_RSA_PRIVATE_KEY), AKeyData.GetBuffer(),
                                                        AKeyData.GetSize(), 0, nullptr);
      data = CngRsaFromCapi(static_cast<const Byte*>(blob->GetBuffer()), blob->GetSize());
      std::memset(blob->GetBuffer(), 0, blob->GetSize());
      type = u"RSAPRIVATEBLOB";
    }
  } else if (AAlgorithm == calgDH || AAlgorithm == calgDSA) {
    if (AKeyDataFormat == cakfDER) throw Exception(u"Only RSA keys can be imported from DER or PEM!");
    const bool dh = AAlgorithm == calgDH;
    type = AKeyDataFormat == cakfCNG ? (dh ? u"DHPRIVATEBLOB" : u"DSAPRIVATEBLOB")
                                     : (dh ? u"CAPIDHPRIVATEBLOB" : u"CAPIDSAPRIVATEBLOB");
  } else if (IsEcc(AAlgorithm)) {
    if (AKeyDataFormat != cakfCNG) throw Exception(u"Eliptic Key Keys can only be imported in the BCrypt format!");
    type = u"ECCPRIVATEBLOB";
  } else
    throw Exception(u"Unsupported Algorithm!");
  const String name = KvNCryptKeyName();
  TKvBytes alg = Utf16Z(KvCryptAlgorithm[AAlgorithm], false);
  TKvBytes keyName = Utf16Z(name, true);
  NCryptBuffer buffers[2] = {{alg.GetSize(), 43, alg.GetBuffer()}, {keyName.GetSize(), 45, keyName.GetBuffer()}};
  NCryptBufferDesc list{0, 2, buffers};
  const NCRYPT_KEY_HANDLE h =
      NCryptImportKey(FHandle, 0, type, &list, data.GetBuffer(), data.GetSize(), DoNotFinalizeFlag | MachineFlag());
  if (data.GetBuffer() != AKeyData.GetBuffer()) std::memset(data.GetBuffer(), 0, data.GetSize());
  return FromHandle(Finish(h, true));
}

TIntf<IKvNCryptKey> TKvNCryptKeyStore::GenerateKey(TKvCryptAlgorithm AAlgorithm, Cardinal AKeyBitLen,
                                                   bool AExportable) {
  const String name = KvNCryptKeyName();
  const NCRYPT_KEY_HANDLE h =
      NCryptCreatePersistedKey(FHandle, KvCryptAlgorithm[AAlgorithm], name.c_str(), 0, MachineFlag());
  const bool fixedCurve = AAlgorithm >= calgECDH_P256 && AAlgorithm <= calgECDH_P521;
  if (!fixedCurve && !(AAlgorithm >= calgECDSA && AAlgorithm <= calgECDSA_P521)) {
    try {
      NCryptSetProperty(h, u"Length", &AKeyBitLen, sizeof(AKeyBitLen), 0);
    } catch (...) {
      NCRYPT_HANDLE hh = h;
      NCryptFreeObject(hh);
      throw;
    }
  }
  return FromHandle(Finish(h, AExportable));
}

// ---------------------------------------------------------------------------
// Certificate stores.

TKvCertStoreBase::~TKvCertStoreBase() {
  if (FStoreHandle) {
    try {
      CertCloseStore(FStoreHandle, CERT_CLOSE_STORE_FORCE_FLAG);
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------------------
// Certificate information.

HRESULT TKvCertificateInfo::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvCertificateInfo>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

PCERT_INFO TKvCertificateInfo::CertInfo() { return reinterpret_cast<PCERT_INFO>(FCERT_INFO.GetBuffer()); }

namespace {

TKvBytes BlobBytes(const CRYPTOAPI_BLOB& ABlob) {
  return ABlob.cbData ? TKvBytes::FromBuffer(ABlob.pbData, static_cast<Integer>(ABlob.cbData)) : TKvBytes();
}

String OidName(const char* AOid) {
  PCCRYPT_OID_INFO info = AOid ? CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, AOid, 0) : nullptr;
  return info && info->pwszName ? String(info->pwszName) : String();
}

TKvDN NameOf(CERT_NAME_BLOB& ABlob, TKvDN& ACache) {
  if (ACache.Count() > 0) return ACache;
  ACache = TKvDN(CertNameToStr(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &ABlob,
                               CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG));
  return ACache;
}

}  // namespace

TKvCertificateVersion TKvCertificateInfo::GetVersion() {
  return static_cast<TKvCertificateVersion>(CertInfo()->dwVersion & 0xFF);
}

TKvBytes TKvCertificateInfo::GetSerialNumber() {
  const CRYPTOAPI_BLOB& s = CertInfo()->SerialNumber;
  TKvBytes out = TKvBytes::Create(s.cbData);
  for (DWORD i = 0; i < s.cbData; ++i) out.SetByte(static_cast<Integer>(i), s.pbData[s.cbData - 1 - i]);
  return out;
}

TKvDN TKvCertificateInfo::GetIssuer() { return NameOf(CertInfo()->Issuer, FIssuer); }
TKvDN TKvCertificateInfo::GetSubject() { return NameOf(CertInfo()->Subject, FSubject); }

TDateTime TKvCertificateInfo::GetValidFrom() { return KvUTCToLocal(KvFileTimeToDateTime(CertInfo()->NotBefore)); }
TDateTime TKvCertificateInfo::GetValidTill() { return KvUTCToLocal(KvFileTimeToDateTime(CertInfo()->NotAfter)); }

String TKvCertificateInfo::GetSignatureAlgName() { return OidName(CertInfo()->SignatureAlgorithm.pszObjId); }

TKvBytes TKvCertificateInfo::GetSignatureAlgParams() { return BlobBytes(CertInfo()->SignatureAlgorithm.Parameters); }

String TKvCertificateInfo::GetSubjectPublicKeyAlgName() {
  return OidName(CertInfo()->SubjectPublicKeyInfo.Algorithm.pszObjId);
}

TKvBytes TKvCertificateInfo::GetSubjectPublicKey() {
  BCRYPT_KEY_HANDLE key = CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                      &CertInfo()->SubjectPublicKeyInfo, 0, nullptr);
  TKvBytes blob;
  try {
    const ULONG n = BCryptExportKey(key, nullptr, u"CAPIPUBLICBLOB", nullptr, 0, 0);
    blob = TKvBytes::Create(n);
    blob.SetSize(BCryptExportKey(key, nullptr, u"CAPIPUBLICBLOB", blob.GetBuffer(), n, 0));
  } catch (...) {
    BCryptDestroyKey(key);
    throw;
  }
  BCryptDestroyKey(key);
  return blob;
}

Integer TKvCertificateInfo::GetPublicKeyByteLen() {
  return static_cast<Integer>(GetSubjectPublicKey().GetSize()) - 12;
}

TKvBytes TKvCertificateInfo::GetIssuerUniqueId() {
  const CRYPT_BIT_BLOB& b = CertInfo()->IssuerUniqueId;
  return b.cbData ? TKvBytes::FromBuffer(b.pbData, static_cast<Integer>(b.cbData)) : TKvBytes();
}

TKvBytes TKvCertificateInfo::GetSubjectUniqueId() {
  const CRYPT_BIT_BLOB& b = CertInfo()->SubjectUniqueId;
  return b.cbData ? TKvBytes::FromBuffer(b.pbData, static_cast<Integer>(b.cbData)) : TKvBytes();
}

Integer TKvCertificateInfo::GetExtensions(std::vector<TKvCertificateExtension>& AExtensions) {
  const CERT_INFO* ci = CertInfo();
  AExtensions.assign(ci->cExtension, TKvCertificateExtension());
  for (DWORD i = 0; i < ci->cExtension; ++i) {
    const CERT_EXTENSION& e = ci->rgExtension[i];
    TKvCertificateExtension& x = AExtensions[i];
    x.ObjectID = AnsiString(e.pszObjId);
    x.Critical = e.fCritical != 0;
    x.Value = BlobBytes(e.Value);
    const String name = OidName(e.pszObjId);
    x.StrValue = u"ASN Encoded";
    if (!name.empty()) {
      x.Name = name;
      const DWORD len = e.Value.cbData;
      const Byte* v = e.Value.pbData;
      // The first entry of a name list, when it is a short [1] (an e-mail address).
      if (len > 4 && v[2] == 0x81 && v[3] > 0 && 4u + v[3] <= len) {
        String s;
        for (Byte k = 0; k < v[3]; ++k) s += static_cast<Char>(v[4 + k]);
        x.StrValue = s;
      }
    } else
      x.Name = AsciiToString(e.pszObjId);
  }
  return static_cast<Integer>(ci->cExtension);
}

// ---------------------------------------------------------------------------
// Certificates.

TKvCertificate::TKvCertificate(TKvCertStore* AStore, PCCERT_CONTEXT AContext)
    : TKvCertificateInfo(TKvBytes()), FStore(AStore), FContext(AContext) {
  if (FStore) FStore->_AddRef();
}

TKvCertificate::~TKvCertificate() {
  FPrivKey = nullptr;
  if (FContext) {
    try {
      CertFreeCertificateContext(FContext);
    } catch (...) {
    }
  }
  if (FStore) FStore->_Release();
}

HRESULT TKvCertificate::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvCertificate, IKvCertificateInfo>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

PCERT_INFO TKvCertificate::CertInfo() { return FContext ? FContext->pCertInfo : TKvCertificateInfo::CertInfo(); }

TKvBytes TKvCertificate::Encoded() const {
  return TKvBytes::FromBuffer(FContext->pbCertEncoded, static_cast<Integer>(FContext->cbCertEncoded));
}

String TKvCertificate::GetFriendlyName() {
  const Cardinal n = CertGetCertificateContextProperty(FContext, CERT_FRIENDLY_NAME_PROP_ID, nullptr, 0);
  if (n == 0) return String();
  TKvBytes b = TKvBytes::Create(n);
  b.SetSize(CertGetCertificateContextProperty(FContext, CERT_FRIENDLY_NAME_PROP_ID, b.GetBuffer(), n));
  return b.ToString(false);
}

void TKvCertificate::SetFriendlyName(const String& Value) {
  TKvBytes chars = Utf16Z(Value, false);
  CRYPTOAPI_BLOB blob{chars.GetSize(), chars.GetBuffer()};
  CertSetCertificateContextProperty(FContext, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob);
}

TKvBytes TKvCertificate::GetThumbPrint() { return GetFingerprint(calgSHA1); }

TKvBytes TKvCertificate::GetFingerprint(TKvCryptHashAlgorithm AHashAlgorithm) {
  return TKvBCryptHashProvider::Hash(AHashAlgorithm, TKvBCrypt::PrimitiveProvider())
      ->HashBuffer(FContext->pbCertEncoded, FContext->cbCertEncoded);
}

String TKvCertificate::GetFingerprint(TKvCryptHashAlgorithm AHashAlgorithm, TKvBinEncoding AEncoding) {
  String s = GetFingerprint(AHashAlgorithm).Encode(AEncoding);
  if (AEncoding == beBase64 || AEncoding == beBase64Url)
    while (!s.empty() && s.back() == u'=') s.pop_back();
  return s;
}

TKvBytes TKvCertificate::GetSignature() {
  TIntf<IKvMemoryBuffer> b = CryptDecodeObjectEx(X509_ASN_ENCODING, StructType(X509_CERT), FContext->pbCertEncoded,
                                                 FContext->cbCertEncoded, 8, nullptr);
  const auto* info = static_cast<const CERT_SIGNED_CONTENT_INFO*>(b->GetBuffer());
  return info->Signature.cbData
             ? TKvBytes::FromBuffer(info->Signature.pbData, static_cast<Integer>(info->Signature.cbData))
             : TKvBytes();
}

const void* TKvCertificate::CertContext(bool ADuplicate) {
  if (ADuplicate && FContext) return CertDuplicateCertificateContext(FContext);
  return FContext;
}

TKvBytes TKvCertificate::ToBytes(TKvCertificateExportType AExportType) {
  switch (AExportType) {
    case expCert:
      return Encoded();
    case expPublicKey:
      return GetSubjectPublicKey();
    default:
      return GetPrivKey(true)->ToBytes(caktPrivate, cakfCNG);
  }
}

String TKvCertificate::ToPEM(TKvCertificateExportType AExportType) {
  switch (AExportType) {
    case expCert:
      return Armour(u"CERTIFICATE", Encoded());
    case expPublicKey:
      return Armour(u"PUBLIC KEY", GetSubjectPublicKey());
    default:
      return GetPrivKey(true)->ToPEM(caktPrivate);
  }
}

void TKvCertificate::SaveToStream(TStream* AStream, TKvCertificateEncoding AEncoding) {
  if (AEncoding == ceDER) {
    AStream->WriteBuffer(FContext->pbCertEncoded, FContext->cbCertEncoded);
    return;
  }
  const std::string text = StringToUtf8(ToPEM(expCert));
  AStream->WriteBuffer(text.data(), static_cast<Int64>(text.size()));
}

void TKvCertificate::SaveToFile(const String& AFileName, TKvCertificateEncoding AEncoding) {
  std::unique_ptr<TFileStream> f(New<TFileStream>(AFileName, fmCreate));
  SaveToStream(f.get(), AEncoding);
}

Integer TKvCertificate::GetUsages(std::vector<TKvCertificateUsage>& AUsages) {
  Integer n = 0;
  const TObjIds oids = CertGetValidUsages(1, {FContext}, n);
  AUsages.clear();
  if (n == -1) {
    AUsages.push_back({AnsiString("-1"), u"<All>"});
    return n;
  }
  for (const AnsiString& oid : oids) {
    String name = OidName(oid.Bytes().c_str());
    if (name.empty()) name = AsciiToString(oid.Bytes());
    AUsages.push_back({oid, name});
  }
  return n;
}

String TKvCertificate::Usages() {
  std::vector<TKvCertificateUsage> usages;
  GetUsages(usages);
  String out;
  for (size_t i = 0; i < usages.size(); ++i) out += (i ? u"," : u"") + usages[i].Name;
  return out;
}

bool TKvCertificate::HasAssociatedPrivateKey() { return GetPrivKey(false) != nullptr; }

namespace {

// One owner per handle: a key the system still holds gets a handle of this
// object's own, by its name; a key in memory only is copied into a new one.
TIntf<IKvNCryptKey> OwnKeyFor(NCRYPT_KEY_HANDLE AHandle, const String& AName, const TIntf<IKvNCryptKeyStore>& AStore) {
  String name = AName;
  if (name.empty()) {
    TKvBytes n;
    try {
      n = Property(AHandle, u"Name");
    } catch (const Exception&) {
    }
    if (n.GetSize() > 2) name = String(reinterpret_cast<const Char*>(n.GetBuffer()));
  }
  if (!name.empty()) return AStore->OpenKey(name);
  const ULONG n = NCryptExportKey(AHandle, 0, u"OpaqueKeyBlob", nullptr, nullptr, 0, 0);
  TKvBytes blob = TKvBytes::Create(n);
  blob.SetSize(NCryptExportKey(AHandle, 0, u"OpaqueKeyBlob", nullptr, blob.GetBuffer(), n, 0));
  // The copy keeps the key's export policy.
  ULONG policy = 0;
  NCryptGetProperty(AHandle, u"Export Policy", &policy, sizeof(policy), 0);
  const NCRYPT_KEY_HANDLE own = NCryptImportKey(AStore->GetHandle(), 0, u"OpaqueTransport", nullptr, blob.GetBuffer(),
                                                blob.GetSize(), 0x400 /* not finalized */);
  std::memset(blob.GetBuffer(), 0, blob.GetSize());
  TIntf<IKvNCryptKey> key = AStore->OpenKey(own);
  NCryptSetProperty(own, u"Export Policy", &policy, sizeof(policy), 0);
  NCryptFinalizeKey(own, 0);
  return key;
}

}  // namespace

TIntf<IKvNCryptKey> TKvCertificate::FindPrivKey() {
  const bool machine = FStore && FStore->StoreType() == cstLocalMachine;
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
  Cardinal spec = 0;
  BOOL callerFree = 0;
  if (CryptAcquireCertificatePrivateKey(FContext, CRYPT_ACQUIRE_SILENT_FLAG | CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG,
                                        handle, spec, callerFree)) {
    Assert(handle != 0);
    Cardinal len = 0;
    void* block = CertGetCertificateContextProperty(FContext, CERT_KEY_PROV_INFO_PROP_ID, len);
    TIntf<IKvNCryptKey> key;
    bool legacyWithoutName = false;
    try {
      const auto* info = static_cast<const CRYPT_KEY_PROV_INFO*>(block);
      const String provName = info && info->pwszProvName ? String(info->pwszProvName) : String(SoftwareKsp);
      const String container = info && info->pwszContainerName ? String(info->pwszContainerName) : String();
      if (spec == CERT_NCRYPT_KEY_SPEC) {
        TIntf<IKvNCryptKeyStore> store = TKvNCryptKeyStore::Create(provName, machine);
        if (callerFree) {
          key = store->OpenKey(handle);
        } else {
          key = OwnKeyFor(handle, container, store);
        }
      } else {
        if (callerFree) CryptReleaseContext(handle);
        if (container.empty())
          legacyWithoutName = true;  // the provider handle's key, below
        else
          key = TKvNCryptKeyStore::Create(SoftwareKsp, machine)->OpenKey(container);
      }
    } catch (...) {
      FreeMem(block);
      throw;
    }
    FreeMem(block);
    if (!legacyWithoutName) return key;
  }
  try {
    uint64_t h = 0;
    CertGetCertificateContextProperty(FContext, CERT_NCRYPT_KEY_HANDLE_PROP_ID, &h, sizeof(h));
    if (h) {
      TIntf<IKvNCryptKeyStore> store = TKvNCryptKeyStore::Create(SoftwareKsp, machine);
      if (FStore && FStore->StoreType() == cstPFX) {
        const Cardinal policy = 15;
        NCryptSetProperty(h, u"Export Policy", &policy, sizeof(policy), 0);
      }
      return OwnKeyFor(h, String(), store);
    }
  } catch (const Exception&) {
    return nullptr;
  }
  try {
    uint64_t prov = 0;
    CertGetCertificateContextProperty(FContext, CERT_KEY_PROV_HANDLE_PROP_ID, &prov, sizeof(prov));
    if (prov) {
      // A query imports the exchange key as an unnamed key in memory: it
      // never writes a plaintext-exportable copy into the key store.
      const HCRYPTKEY xk = CryptGetUserKey(prov, AT_KEYEXCHANGE);
      TKvBytes blob;
      try {
        Cardinal len = 0;
        CryptExportKey(xk, 0, PRIVATEKEYBLOB, 0, nullptr, len);
        blob = TKvBytes::Create(len);
        if (len) CryptExportKey(xk, 0, PRIVATEKEYBLOB, 0, blob.GetBuffer(), len);
        blob.SetSize(len);
      } catch (...) {
        CryptDestroyKey(xk);
        throw;
      }
      CryptDestroyKey(xk);
      if (blob.GetSize() == 0) return nullptr;
      TIntf<IKvNCryptKeyStore> store = TKvNCryptKeyStore::Create(SoftwareKsp, machine);
      const NCRYPT_KEY_HANDLE own = NCryptImportKey(store->GetHandle(), 0, u"CAPIPRIVATEBLOB", nullptr,
                                                    blob.GetBuffer(), blob.GetSize(), 0);
      std::memset(blob.GetBuffer(), 0, blob.GetSize());
      return store->OpenKey(own);
    }
  } catch (const Exception&) {
    return nullptr;
  }
  return nullptr;
}

TIntf<IKvNCryptKey> TKvCertificate::GetPrivKey(bool ARaiseWhenNotFound) {
  if (FPrivKey) return FPrivKey;
  if (!FContext) {
    if (ARaiseWhenNotFound) throw Exception(u"This certificate was not opened from a Certificate Store!");
    return nullptr;
  }
  TIntf<IKvNCryptKey> key = FindPrivKey();
  if (!key) {
    if (ARaiseWhenNotFound) throw Exception(u"The certificate has no private key, or the private key could not be accessed.");
    return nullptr;
  }
  FPrivKey = key;
  return key;
}

// ---------------------------------------------------------------------------
// Enumerators.

TKvCertificatesEnumerator::TKvCertificatesEnumerator(TKvCertStoreBase* AStore) : FStore(AStore) {
  if (FStore) FStore->_AddRef();
}

TKvCertificatesEnumerator::~TKvCertificatesEnumerator() {
  FCur2 = nullptr;
  if (FStore) FStore->_Release();
}

void TKvCertificatesEnumerator::SetCurrent(PCCERT_CONTEXT AContext) {
  FCur2 = nullptr;
  FCur1 = nullptr;
  if (!AContext) return;
  auto* store = dynamic_cast<TKvCertStore*>(FStore);
  Assert(store != nullptr);
  FCur1 = New<TKvCertificate>(store, AContext);
  FCur2 = TIntf<IKvCertificate>(FCur1);
}

void TKvCertificatesEnumerator::TakeFirst() {
  FInitialized = true;
  SetCurrent(CertEnumCertificatesInStore(FStore->StoreHandle(), nullptr));
}

bool TKvCertificatesEnumerator::MoveNext() {
  try {
    if (!FCur1) {
      TakeFirst();
      return FCur1 != nullptr;
    }
    // The enumeration frees the context it is given; the current object keeps its own.
    PCCERT_CONTEXT prev = CertDuplicateCertificateContext(FCur1->Context());
    SetCurrent(CertEnumCertificatesInStore(FStore->StoreHandle(), prev));
    return FCur1 != nullptr;
  } catch (const Exception&) {
    FCur2 = nullptr;
    FCur1 = nullptr;
    return false;
  }
}

void TKvCertificatesEnumerator::Reset() {
  FCur2 = nullptr;
  FCur1 = nullptr;
  FInitialized = false;
}

HRESULT TKvCertificatesEnumeratorEx::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvCertificates>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

bool TKvCertificatesEnumeratorEx::Eof() {
  if (!FInitialized) TakeFirst();
  return FCur1 == nullptr;
}

}  // namespace Korvane
