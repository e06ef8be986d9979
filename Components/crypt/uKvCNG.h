// The CNG facade: algorithms named by one enumeration, hash, HMAC, key
// derivation and cipher objects from static factories, held through counted
// interfaces. Also data protection: secrets kept as opaque blobs that only
// the same user (or, on request, any user of the machine) turns back into
// bytes.
//
// Ciphers: "ChainingModeCFB" is 8-bit CFB, the system's default. GCM uses a
// 12-byte nonce and a 16-byte tag over 16 zero bytes of additional data;
// decryption always checks the tag (an empty tag on the cipher fails the
// check) and wipes what it wrote before a failed check. Keys, HMAC keys and
// derived bytes are wiped when their objects are freed.
#pragma once

#include "Rtl.h"
#include "WinUser.h"
#include "uKvClasses.h"

namespace Korvane {

// ---------------------------------------------------------------------------
// Algorithms.

enum TKvCryptAlgorithm : uint8_t {
  calgDES,
  calgDESX,
  calg3DES,
  calg3DES_112,
  calcRC2,
  calcRC4,
  calgAES,
  calgAES128,
  calgAES192,
  calgAES256,
  calcXTS_AES,
  calgRSA,
  calgSHA1,
  calgSHA256,
  calgSHA384,
  calgSHA512,
  calgMD2,
  calgMD4,
  calgMD5,
  calgAES_GMAC,
  calgAES_CMAC,
  calgDH,
  calgECDH,
  calgECDH_P256,
  calgECDH_P384,
  calgECDH_P521,
  calgRSA_SIGN,
  calgDSA,
  calgECDSA,
  calgECDSA_P256,
  calgECDSA_P384,
  calgECDSA_P521,
  calgRNG,
  calgRNG_FIPS186_DSA,
  calgRNG_DUAL_EC,
  calgSP800108_CTR_HMAC,
  calgSP80056A_CONCAT,
  calgPBKDF2,
  calgCAPI_KDF,
  calgTLS1_1_KDF,
  calgTLS1_2_KDF,
  calgHKDF
};

// The CNG identifier each value opens a provider for; also the hash name in
// parameter lists ("SHA256").
extern const Char* const KvCryptAlgorithm[calgHKDF + 1];

// A subrange of TKvCryptAlgorithm, a type of its own: a value outside it
// raises ERangeError "Range check error".
template <TKvCryptAlgorithm ALow, TKvCryptAlgorithm AHigh>
class TKvCryptAlgorithmRange {
 public:
  static constexpr TKvCryptAlgorithm Low = ALow;
  static constexpr TKvCryptAlgorithm High = AHigh;
  constexpr TKvCryptAlgorithmRange(TKvCryptAlgorithm AValue) : FValue(AValue) {
    if (AValue < ALow || AValue > AHigh) throw ERangeError(u"Range check error");
  }
  constexpr operator TKvCryptAlgorithm() const { return FValue; }

 private:
  TKvCryptAlgorithm FValue;
};

using TKvCryptCipherAlgorithm = TKvCryptAlgorithmRange<calgDES, calgRSA>;
using TKvCryptSymmetricEncryptionAlgorithm = TKvCryptAlgorithmRange<calgDES, calcXTS_AES>;
using TKvCryptASymmetricEncryptionAlgorithm = TKvCryptAlgorithmRange<calgRSA, calgRSA>;
using TKvCryptHashAlgorithm = TKvCryptAlgorithmRange<calgSHA1, calgAES_CMAC>;
using TKvCryptSecretAgreementAlgorithm = TKvCryptAlgorithmRange<calgDH, calgECDH_P521>;
using TKvCryptSignatureAlgorithm = TKvCryptAlgorithmRange<calgRSA_SIGN, calgECDSA_P521>;
using TKvCryptRandomGeneratorAlgorithm = TKvCryptAlgorithmRange<calgRNG, calgRNG_DUAL_EC>;
using TKvCryptKeyDerivationAlgorithm1 = TKvCryptAlgorithmRange<calgSP800108_CTR_HMAC, calgCAPI_KDF>;
using TKvCryptKeyDerivationAlgorithm2 = TKvCryptAlgorithmRange<calgSP800108_CTR_HMAC, calgHKDF>;

enum TKvBCryptChainingMode : uint8_t { bccmNA,
                                       bccmECB,
                                       bccmCBC,
                                       bccmCFB,
                                       bccmGCM };
// The "ChainingMode" property value of each mode ("ChainingModeN/A" is never sent).
extern const Char* const KvBCryptChainingMode[bccmGCM + 1];

// bccmECB .. bccmCFB; another mode raises ERangeError "Range check error".
class TKvBCryptSimpleChainingMode {
 public:
  constexpr TKvBCryptSimpleChainingMode(TKvBCryptChainingMode AValue) : FValue(AValue) {
    if (AValue < bccmECB || AValue > bccmCFB) throw ERangeError(u"Range check error");
  }
  constexpr operator TKvBCryptChainingMode() const { return FValue; }

 private:
  TKvBCryptChainingMode FValue;
};

enum TKvCryptASymKeyFormat : uint8_t { cakfCNG,
                                       cakfCSP,
                                       cakfDER,
                                       cakfPEM,
                                       cakfOpaque };
enum TKvCryptASymKeyType : uint8_t { caktPrivate,
                                     caktPublic };

// The provider's "KeyLengths", in bits.
struct TKvBCryptKeySize {
  Cardinal MinLength = 0;
  Cardinal MaxLength = 0;
  Cardinal Increment = 0;
};

struct TKvCryptAlgorithmInfo {
  String Name;  // the CNG identifier
  // Operation class bits: 0 cipher, 1 hash, 2 asymmetric encryption, 3 secret
  // agreement, 4 signature, 5 random numbers, 6 key derivation.
  Byte Identifier = 0;
  std::vector<String> Providers;
};

// ---------------------------------------------------------------------------
// Interfaces. Every object also answers IKvObject.

class IKvBCryptProvider : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{996872D8-AFE5-4002-9F7B-A4B56AADBDD8}");
  // The CNG algorithm handle.
  virtual void* GetHandle() = 0;
  virtual TKvCryptAlgorithm GetAlgorithm() = 0;
};

// Every operation digests its data afresh; "No data supplied!" (an assertion
// failure) for empty data.
class IKvBCryptHash : public virtual IKvBCryptProvider {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E3AFC4EE-F2F9-49E2-ABAC-85E401AE6086}");
  virtual TKvBytes HashBuffer(const void* ABuffer, NativeUInt ABufSize) = 0;
  virtual TKvBytes HashBytes(const TKvBytes& b) = 0;
  // UTF-8 bytes, or UTF-16 little-endian without a terminator.
  virtual TKvBytes HashString(const String& s, bool AUTF8Encode) = 0;
  virtual TKvBytes HashString(const RawByteString& s) = 0;
  // From the position (from 0 when AResetStreamPos) to the end. A memory
  // stream at 0 is hashed in place and keeps its position.
  virtual TKvBytes HashStream(TStream* s, bool AResetStreamPos) = 0;
};

class IKvBCryptBaseKey : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{EA9B7C33-DB29-4157-AEA8-C0C8DB6CFB66}");
  virtual TKvCryptAlgorithm GetAlgorithm() = 0;
  // The CNG key handle; "The key has been invalidated! ..." once the key was used.
  virtual void* GetKeyHandle() = 0;
};

// One encryption or decryption per key (a stream decryption leaves the key usable).
class IKvBCryptBaseCipher : public virtual IKvBCryptProvider {
 public:
  static constexpr TGUID IID = TGUID::Parse("{FA307538-9148-40E5-A9F0-605227006A48}");
  virtual TKvBytes EncryptBuffer(const TIntf<IKvBCryptBaseKey>& AKey, const void* ABuffer, NativeUInt ABufSize,
                                 const TBytes& AIV) = 0;
  virtual TKvBytes EncryptBytes(const TIntf<IKvBCryptBaseKey>& AKey, const TKvBytes& b, const TBytes& AIV) = 0;
  virtual void EncryptStream(const TIntf<IKvBCryptBaseKey>& AKey, TStream* ASource, TStream* ADest,
                             const TBytes& AIV) = 0;
  virtual TKvBytes EncryptString(const TIntf<IKvBCryptBaseKey>& AKey, const String& s, bool AUTF8Encode,
                                 const TBytes& AIV) = 0;
  virtual TKvBytes DecryptBytes(const TIntf<IKvBCryptBaseKey>& AKey, const TKvBytes& b, const TBytes& AIV) = 0;
  virtual void DecryptStream(const TIntf<IKvBCryptBaseKey>& AKey, TStream* ASource, TStream* ADest,
                             const TBytes& AIV) = 0;
  virtual String DecryptString(const TIntf<IKvBCryptBaseKey>& AKey, const TKvBytes& s, bool AUTF8Decode,
                               const TBytes& AIV) = 0;
  virtual String DecryptString(const TIntf<IKvBCryptBaseKey>& AKey, const String& s, TKvBinEncoding AStringEncoding,
                               bool AUTF8Decode, const TBytes& AIV) = 0;
};

class IKvBCryptKey : public virtual IKvBCryptBaseKey {
 public:
  static constexpr TGUID IID = TGUID::Parse("{FF9B8B33-5BF5-4C18-81F2-BFB437FEFD6B}");
  // The key data blob ("KeyDataBlob"); works on a used key too.
  virtual TKvBytes ExportKey() = 0;
  virtual TKvBytes EncryptBuffer(const void* ABuffer, NativeUInt ABufSize, const TBytes& AIV) = 0;
  virtual TKvBytes EncryptBytes(const TKvBytes& b, const TBytes& AIV) = 0;
  virtual void EncryptStream(TStream* ASource, TStream* ADest, const TBytes& AIV) = 0;
  virtual TKvBytes EncryptString(const String& s, bool AUTF8Encode, const TBytes& AIV) = 0;
  virtual TKvBytes DecryptBytes(const TKvBytes& b, const TBytes& AIV) = 0;
  virtual void DecryptStream(TStream* ASource, TStream* ADest, const TBytes& AIV) = 0;
  virtual String DecryptString(const TKvBytes& s, bool AUTF8Decode, const TBytes& AIV) = 0;
  virtual String DecryptString(const String& s, TKvBinEncoding AStringEncoding, bool AUTF8Decode,
                               const TBytes& AIV) = 0;
};

class IKvBCryptGCMKey : public virtual IKvBCryptBaseKey {
 public:
  static constexpr TGUID IID = TGUID::Parse("{3C1E7A52-9D04-4B6E-8F21-6A0D5C9B7E13}");
  virtual TKvBytes ExportKey() = 0;
  virtual TKvBytes EncryptBuffer(const void* ABuffer, NativeUInt ABufSize, const TBytes& ANonce,
                                 TKvBytes& AuthTag) = 0;
  virtual TKvBytes EncryptBytes(const TKvBytes& b, const TBytes& ANonce, TKvBytes& AuthTag) = 0;
  virtual void EncryptStream(TStream* ASource, TStream* ADest, const TBytes& ANonce, TKvBytes& AuthTag) = 0;
  virtual TKvBytes EncryptString(const String& s, bool AUTF8Encode, const TBytes& ANonce, TKvBytes& AuthTag) = 0;
  virtual TKvBytes DecryptBytes(const TKvBytes& AAuthTag, const TKvBytes& b, const TBytes& ANonce) = 0;
  virtual void DecryptStream(const TKvBytes& AAuthTag, TStream* ASource, TStream* ADest, const TBytes& ANonce) = 0;
  virtual String DecryptString(const TKvBytes& AAuthTag, const TKvBytes& s, bool AUTF8Decode,
                               const TBytes& ANonce) = 0;
  virtual String DecryptString(const TKvBytes& AAuthTag, const String& s, TKvBinEncoding AStringEncoding,
                               bool AUTF8Decode, const TBytes& ANonce) = 0;
};

class IKvBCryptSymmetricCipher : public virtual IKvBCryptBaseCipher {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4D6F87C0-9035-418D-A37C-31E8E1D28B94}");
  virtual TKvBCryptKeySize GetKeySize() = 0;
  virtual TIntf<IKvBCryptKey> GenerateKey() = 0;
  // The password's UTF-8 bytes cut or padded with zeros to the key length.
  virtual TIntf<IKvBCryptKey> ImportKey(const String& APassword) = 0;
  // A key data blob.
  virtual TIntf<IKvBCryptKey> ImportKey(const TKvBytes& AKey) = 0;
  // CryptDeriveKey's derivation of a hash of the input.
  virtual TIntf<IKvBCryptKey> DeriveKey_CSP(const String& APassword, bool AUTF8Password,
                                            TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  virtual TIntf<IKvBCryptKey> DeriveKey_CSP(const TKvBytes& AInput, TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  virtual TIntf<IKvBCryptKey> DeriveKey_PBKDF2(const String& APassword, Integer AIterationCount,
                                               TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  virtual TIntf<IKvBCryptKey> DeriveKey_PBKDF2(const TKvBytes& AInput, Integer AIterationCount,
                                               TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  virtual TIntf<IKvBCryptKey> DeriveKey_PBKDF2(const String& APassword, const TKvBytes& ASalt,
                                               Integer AIterationCount, TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  virtual TIntf<IKvBCryptKey> DeriveKey_PBKDF2(const TKvBytes& AInput, const TKvBytes& ASalt,
                                               Integer AIterationCount, TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  // The system's CAPI_KDF key-derivation function.
  virtual TIntf<IKvBCryptKey> DeriveKey_CAPI(const String& APassword, TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  virtual TIntf<IKvBCryptKey> DeriveKey_CAPI(const TKvBytes& AInput, TKvCryptHashAlgorithm AHashAlgorithm) = 0;
};

class IKvBCryptSymmetricCipherGCM : public virtual IKvBCryptProvider {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E1F8B68F-4DD7-4BD5-8BFA-5A1E5B9DCD08}");
  virtual TKvBytes GetAuthTag() = 0;
  virtual void SetAuthTag(const TKvBytes& AValue) = 0;
  virtual TKvBCryptKeySize GetKeySize() = 0;
  virtual TIntf<IKvBCryptGCMKey> GenerateKey() = 0;
  virtual TIntf<IKvBCryptGCMKey> ImportKey(const String& APassword) = 0;
  virtual TIntf<IKvBCryptGCMKey> ImportKey(const TKvBytes& AKey) = 0;
  virtual TIntf<IKvBCryptGCMKey> DeriveKey_CSP(const String& APassword, bool AUTF8Password,
                                               TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  virtual TIntf<IKvBCryptGCMKey> DeriveKey_CSP(const TKvBytes& AInput, TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  virtual TIntf<IKvBCryptGCMKey> DeriveKey_PBKDF2(const String& APassword, Integer AIterationCount,
                                                  TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  virtual TIntf<IKvBCryptGCMKey> DeriveKey_PBKDF2(const TKvBytes& AInput, Integer AIterationCount,
                                                  TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  virtual TIntf<IKvBCryptGCMKey> DeriveKey_PBKDF2(const String& APassword, const TKvBytes& ASalt,
                                                  Integer AIterationCount, TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  virtual TIntf<IKvBCryptGCMKey> DeriveKey_PBKDF2(const TKvBytes& AInput, const TKvBytes& ASalt,
                                                  Integer AIterationCount, TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  virtual TIntf<IKvBCryptGCMKey> DeriveKey_CAPI(const String& APassword, TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  virtual TIntf<IKvBCryptGCMKey> DeriveKey_CAPI(const TKvBytes& AInput, TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  virtual TKvBytes EncryptBuffer(const TIntf<IKvBCryptBaseKey>& AKey, const void* ABuffer, NativeUInt ABufSize,
                                 const TBytes& ANonce, TKvBytes& AuthTag) = 0;
  virtual TKvBytes EncryptBytes(const TIntf<IKvBCryptBaseKey>& AKey, const TKvBytes& b, const TBytes& ANonce,
                                TKvBytes& AuthTag) = 0;
  virtual void EncryptStream(const TIntf<IKvBCryptBaseKey>& AKey, TStream* ASource, TStream* ADest,
                             const TBytes& ANonce, TKvBytes& AuthTag) = 0;
  virtual TKvBytes EncryptString(const TIntf<IKvBCryptBaseKey>& AKey, const String& s, bool AUTF8Encode,
                                 const TBytes& ANonce, TKvBytes& AuthTag) = 0;
  virtual TKvBytes DecryptBytes(const TIntf<IKvBCryptBaseKey>& AKey, const TKvBytes& AAuthTag, const TKvBytes& b,
                                const TBytes& ANonce) = 0;
  virtual void DecryptStream(const TIntf<IKvBCryptBaseKey>& AKey, const TKvBytes& AAuthTag, TStream* ASource,
                             TStream* ADest, const TBytes& ANonce) = 0;
  virtual String DecryptString(const TIntf<IKvBCryptBaseKey>& AKey, const TKvBytes& AAuthTag, const TKvBytes& s,
                               bool AUTF8Decode, const TBytes& ANonce) = 0;
  virtual String DecryptString(const TIntf<IKvBCryptBaseKey>& AKey, const TKvBytes& AAuthTag, const String& s,
                               TKvBinEncoding AStringEncoding, bool AUTF8Decode, const TBytes& ANonce) = 0;
};

// A key pair of the asymmetric algorithms. DER and PEM are RSA's
// ("Unsupported Algorithm!"); elliptic-curve keys have no CryptoAPI form.
// DER: SubjectPublicKeyInfo and PKCS #1 RSAPrivateKey. PEM: base64 lines of
// 64 characters between "PUBLIC KEY" or "<algorithm> PRIVATE KEY" markers
// ("RSA" for RSA and RSA_SIGN), CR LF after every line.
class IKvBCryptKeyPair : public virtual IKvBCryptBaseKey {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F1934D24-8697-4EBD-BEF7-51024CC09DCD}");
  // In bits.
  virtual Cardinal GetKeyStrength() = 0;
  virtual TKvBytes ExportKeyPair(TKvCryptASymKeyFormat AFormat) = 0;
  virtual TKvBytes ExportPublicKey(TKvCryptASymKeyFormat AFormat) = 0;
  virtual TKvBytes ExportPrivateKey(TKvCryptASymKeyFormat AFormat) = 0;
  virtual String ExportPublicKeyToPEM() = 0;
  virtual String ExportPrivateKeyToPEM() = 0;
  virtual TKvBytes ToBytes(TKvCryptASymKeyType AExportType, TKvCryptASymKeyFormat AFormat) = 0;
  virtual String ToPEM(TKvCryptASymKeyType AExportType) = 0;
};

// RSA keys of the asymmetric cipher: PKCS #1 v1.5 encryption; like
// symmetric keys, a key serves one operation.
class IKvBCryptASymPubKey : public virtual IKvBCryptKeyPair {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8D5E2AE2-E14D-4595-9A71-AC453C9E4501}");
  virtual TKvBytes EncryptBuffer(const void* ABuffer, NativeUInt ABufSize) = 0;
  virtual TKvBytes EncryptBytes(const TKvBytes& b) = 0;
  virtual void EncryptStream(TStream* ASource, TStream* ADest) = 0;
  virtual TKvBytes EncryptString(const String& s, bool AUTF8Encode) = 0;
};

class IKvBCryptASymPrivKey : public virtual IKvBCryptKeyPair {
 public:
  static constexpr TGUID IID = TGUID::Parse("{A14DA5F7-AEB0-4631-87AD-90F086DCC17C}");
  virtual TKvBytes DecryptBytes(const TKvBytes& b) = 0;
  virtual void DecryptStream(TStream* ASource, TStream* ADest) = 0;
  virtual String DecryptString(const TKvBytes& s, bool AUTF8Decode) = 0;
  virtual String DecryptString(const String& s, TKvBinEncoding AStringEncoding, bool AUTF8Decode) = 0;
};

class IKvBCryptASymKey : public virtual IKvBCryptKeyPair {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D917CBB5-0890-403D-B47A-503B037C41E2}");
  virtual TKvBytes EncryptBuffer(const void* ABuffer, NativeUInt ABufSize) = 0;
  virtual TKvBytes EncryptBytes(const TKvBytes& b) = 0;
  virtual void EncryptStream(TStream* ASource, TStream* ADest) = 0;
  virtual TKvBytes EncryptString(const String& s, bool AUTF8Encode) = 0;
  virtual TKvBytes DecryptBytes(const TKvBytes& b) = 0;
  virtual void DecryptStream(TStream* ASource, TStream* ADest) = 0;
  virtual String DecryptString(const TKvBytes& s, bool AUTF8Decode) = 0;
  virtual String DecryptString(const String& s, TKvBinEncoding AStringEncoding, bool AUTF8Decode) = 0;
};

// Key sizes in bits; 0 gives the algorithm's default (RSA and DSA 1024, the
// elliptic curves their own size or 256). The PEM imports read
// DecodePEMData's blocks as DER.
class IKvBCryptASymmetricCipher : public virtual IKvBCryptBaseCipher {
 public:
  static constexpr TGUID IID = TGUID::Parse("{810B5B80-E34A-435A-8356-626C66C15BF0}");
  virtual TIntf<IKvBCryptASymKey> GenerateKeyPair(Word AKeyBitLen) = 0;
  virtual TIntf<IKvBCryptASymPrivKey> ImportPrivateKey(const TKvBytes& AKey, TKvCryptASymKeyFormat AFormat) = 0;
  virtual TIntf<IKvBCryptASymPrivKey> ImportPrivateKey(const String& APEMData) = 0;
  virtual TIntf<IKvBCryptASymPubKey> ImportPublicKey(const TKvBytes& AKey, TKvCryptASymKeyFormat AFormat) = 0;
  virtual TIntf<IKvBCryptASymPubKey> ImportPublicKey(const String& APEMData) = 0;
};

// Signatures of a hash. APaddingInfo names the hash for RSA_SIGN only
// ("Padding info is only supported by RSA_SIGN!"): with ASaltLength above 0
// a PSS signature, with 0 PKCS #1 v1.5, which signs only SHA1 and verifies
// the SHA hashes. A signature that does not match verifies False.
class IKvBCryptVerifyPubKey : public virtual IKvBCryptKeyPair {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7F9FF251-7CAF-4E80-922C-5BD1A3E690D6}");
  virtual bool VerifySignature(const TKvBytes& AHash, const TKvBytes& ASignature) = 0;
  virtual bool VerifySignature(const TKvBytes& AHash, const TKvBytes& ASignature, TKvCryptHashAlgorithm APaddingInfo,
                               Cardinal ASaltLength) = 0;
};

class IKvBCryptSignPrivKey : public virtual IKvBCryptKeyPair {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8109121A-E54F-4DE1-A844-6BAC5BB1C80E}");
  virtual TKvBytes SignHash(const TKvBytes& AHash) = 0;
  virtual TKvBytes SignHash(const TKvBytes& AHash, TKvCryptHashAlgorithm APaddingInfo, Cardinal ASaltLength) = 0;
};

class IKvBCryptSignVerifyKey : public virtual IKvBCryptKeyPair {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4DF65134-AC65-4363-8E1D-C28CACACF3AF}");
  virtual TKvBytes SignHash(const TKvBytes& AHash) = 0;
  virtual TKvBytes SignHash(const TKvBytes& AHash, TKvCryptHashAlgorithm APaddingInfo, Cardinal ASaltLength) = 0;
  virtual bool VerifySignature(const TKvBytes& AHash, const TKvBytes& ASignature) = 0;
  virtual bool VerifySignature(const TKvBytes& AHash, const TKvBytes& ASignature, TKvCryptHashAlgorithm APaddingInfo,
                               Cardinal ASaltLength) = 0;
};

// DSA signs and verifies with the hash as given; DSA and ECDSA signatures
// are r and s side by side. The PEM imports are RSA_SIGN's.
class IKvBCryptSignature : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{DF829C2B-FF6A-4AC3-99D0-5BAEC8A91925}");
  virtual String GetECCurveName() = 0;
  virtual void SetECCurveName(const String& AValue) = 0;
  virtual TIntf<IKvBCryptSignVerifyKey> GenerateKeyPair(Word AKeyBitLen) = 0;
  virtual TIntf<IKvBCryptSignPrivKey> ImportPrivateKey(const TKvBytes& AKey, TKvCryptASymKeyFormat AFormat) = 0;
  virtual TIntf<IKvBCryptSignPrivKey> ImportPrivateKey(const String& APEMData) = 0;
  virtual TIntf<IKvBCryptVerifyPubKey> ImportPublicKey(const TKvBytes& AKey, TKvCryptASymKeyFormat AFormat) = 0;
  virtual TIntf<IKvBCryptVerifyPubKey> ImportPublicKey(const String& APEMData) = 0;
  virtual TKvBytes SignHash(const TIntf<IKvBCryptKeyPair>& AKey, const TKvBytes& AHash) = 0;
  virtual TKvBytes SignHash(const TIntf<IKvBCryptKeyPair>& AKey, const TKvBytes& AHash,
                            TKvCryptHashAlgorithm APaddingInfo, Cardinal ASaltLength) = 0;
  virtual bool VerifySignature(const TIntf<IKvBCryptKeyPair>& AKey, const TKvBytes& AHash,
                               const TKvBytes& ASignature) = 0;
  virtual bool VerifySignature(const TIntf<IKvBCryptKeyPair>& AKey, const TKvBytes& AHash, const TKvBytes& ASignature,
                               TKvCryptHashAlgorithm APaddingInfo, Cardinal ASaltLength) = 0;
};

// ---------------------------------------------------------------------------
// Factories. Opening a provider raises EKvBCryptException (uKvBCryptH) for
// an algorithm the provider does not implement.

class TKvBCryptHashProvider {
 public:
  explicit TKvBCryptHashProvider(const String& AProvider) : FProvider(AProvider) {}
  // An empty AProvider means "Microsoft Primitive Provider".
  static TIntf<IKvBCryptHash> Hash(TKvCryptHashAlgorithm AHashAlgorithm, const String& AProvider);
  TIntf<IKvBCryptHash> SHA1() const { return Hash(calgSHA1, FProvider); }
  TIntf<IKvBCryptHash> SHA256() const { return Hash(calgSHA256, FProvider); }
  TIntf<IKvBCryptHash> SHA384() const { return Hash(calgSHA384, FProvider); }
  TIntf<IKvBCryptHash> SHA512() const { return Hash(calgSHA512, FProvider); }
  TIntf<IKvBCryptHash> MD2() const { return Hash(calgMD2, FProvider); }
  TIntf<IKvBCryptHash> MD4() const { return Hash(calgMD4, FProvider); }
  TIntf<IKvBCryptHash> MD5() const { return Hash(calgMD5, FProvider); }
  // "No data supplied!" for an empty key or password.
  TIntf<IKvBCryptHash> HMAC(TKvCryptHashAlgorithm AHashAlgorithm, const TKvBytes& AKey) const;
  // Keyed with the UTF-8 bytes of APassword.
  TIntf<IKvBCryptHash> HMAC(TKvCryptHashAlgorithm AHashAlgorithm, const String& APassword) const;

  String FProvider;
};

class TKvBCryptKeyDerivationProvider {
 public:
  explicit TKvBCryptKeyDerivationProvider(const String& AProvider) : FProvider(AProvider) {}
  // PBKDF2 with HMAC of the hash; an empty salt passes no salt. AKeyLen 0
  // fails the assertion "Assertion failure".
  TKvBytes PBKDF2(const String& APassword, const TKvBytes& ASalt, Word AKeyLen, Int64 AIterationCount,
                  TKvCryptHashAlgorithm AHashAlgorithm);

  // Secret agreement between the private key of one side and the public key
  // of the other, both in AKeyFormat (cakfCNG: "DHPRIVATEBLOB",
  // "ECCPUBLICBLOB" and so on). A key pair of AKeyBitLen bits: DH 512 (for
  // 0) to 4096 in steps of 64; ECDH 256 (for 0), 384 or 521; the P-curves
  // their own size. AFormat has no effect.
  TIntf<IKvBCryptKeyPair> GenerateKeyPair(TKvCryptSecretAgreementAlgorithm AAlgorithm, Word AKeyBitLen,
                                          TKvCryptASymKeyFormat AFormat);
  // The agreed secret unchanged ("TRUNCATE"): little-endian, as CNG hands it out.
  TKvBytes Raw(TKvCryptSecretAgreementAlgorithm AAlgorithm, const TKvBytes& APrivKey, const TKvBytes& APubKey,
               TKvCryptASymKeyFormat AKeyFormat);
  // The digest of the secret ("HASH").
  TKvBytes Hash(TKvCryptSecretAgreementAlgorithm AAlgorithm, TKvCryptHashAlgorithm AHashAlgorithm,
                const TKvBytes& APrivKey, const TKvBytes& APubKey, TKvCryptASymKeyFormat AKeyFormat);
  // The HMAC of the secret keyed with AHMACKey ("HMAC").
  TKvBytes HMAC(TKvCryptSecretAgreementAlgorithm AAlgorithm, TKvCryptHashAlgorithm AHashAlgorithm,
                const TKvBytes& AHMACKey, const TKvBytes& APrivKey, const TKvBytes& APubKey,
                TKvCryptASymKeyFormat AKeyFormat);

  String FProvider;
};

class TKvBCryptCipherProvider {
 public:
  explicit TKvBCryptCipherProvider(const String& AProvider) : FProvider(AProvider) {}
  // Keys of the provider's maximum length.
  static TIntf<IKvBCryptSymmetricCipher> Cipher(TKvCryptSymmetricEncryptionAlgorithm ACipherAlgorithm,
                                                TKvBCryptChainingMode AChainingMode, const String& AProvider);
  TIntf<IKvBCryptSymmetricCipher> DES(TKvBCryptSimpleChainingMode AChainingMode) const;
  TIntf<IKvBCryptSymmetricCipher> DESX(TKvBCryptSimpleChainingMode AChainingMode) const;
  TIntf<IKvBCryptSymmetricCipher> TDES(TKvBCryptSimpleChainingMode AChainingMode) const;
  TIntf<IKvBCryptSymmetricCipher> TDES_112(TKvBCryptSimpleChainingMode AChainingMode) const;
  TIntf<IKvBCryptSymmetricCipher> RC2(TKvBCryptSimpleChainingMode AChainingMode) const;
  TIntf<IKvBCryptSymmetricCipher> RC4(TKvBCryptSimpleChainingMode AChainingMode) const;
  // Keys of 16, 24 and 32 bytes.
  TIntf<IKvBCryptSymmetricCipher> AES128(TKvBCryptChainingMode AChainingMode) const;
  TIntf<IKvBCryptSymmetricCipher> AES192(TKvBCryptChainingMode AChainingMode) const;
  TIntf<IKvBCryptSymmetricCipher> AES256(TKvBCryptChainingMode AChainingMode) const;
  TIntf<IKvBCryptSymmetricCipherGCM> AES128_GMAC() const;
  TIntf<IKvBCryptSymmetricCipherGCM> AES192_GMAC() const;
  TIntf<IKvBCryptSymmetricCipherGCM> AES256_GMAC() const;
  TIntf<IKvBCryptASymmetricCipher> RSA() const;

  String FProvider;
};

class TKvBCryptSignatureProvider {
 public:
  explicit TKvBCryptSignatureProvider(const String& AProvider) : FProvider(AProvider) {}
  static TIntf<IKvBCryptSignature> Signature(TKvCryptSignatureAlgorithm ASignatureAlgorithm, const String& AProvider);
  TIntf<IKvBCryptSignature> DSA() const { return Signature(calgDSA, FProvider); }
  TIntf<IKvBCryptSignature> RSA_SIGN() const { return Signature(calgRSA_SIGN, FProvider); }
  TIntf<IKvBCryptSignature> ECDSA() const { return Signature(calgECDSA, FProvider); }
  TIntf<IKvBCryptSignature> ECDSA_P256() const { return Signature(calgECDSA_P256, FProvider); }
  TIntf<IKvBCryptSignature> ECDSA_P384() const { return Signature(calgECDSA_P384, FProvider); }
  TIntf<IKvBCryptSignature> ECDSA_P521() const { return Signature(calgECDSA_P521, FProvider); }

  String FProvider;
};

class TKvBCrypt {
 public:
  TKvBCrypt() = delete;
  static std::vector<String> Providers();
  static std::vector<TKvCryptAlgorithmInfo> Algorithms();
  static std::vector<String> Contexts();
  // Never raises.
  static bool Supports(TKvCryptAlgorithm AAlgorithm);
  // "No data supplied!" below 1 byte.
  static TKvBytes Random(Integer ALength);
  static void Random(TKvBytes& ABytes);
  static TKvBCryptHashProvider Hash() { return TKvBCryptHashProvider(PrimitiveProvider()); }
  static TKvBCryptKeyDerivationProvider KeyDerivation() { return TKvBCryptKeyDerivationProvider(PrimitiveProvider()); }
  static TKvBCryptCipherProvider Cipher() { return TKvBCryptCipherProvider(PrimitiveProvider()); }
  static TKvBCryptSignatureProvider Signature() { return TKvBCryptSignatureProvider(PrimitiveProvider()); }
  static String PrimitiveProvider() { return u"Microsoft Primitive Provider"; }
};

// ---------------------------------------------------------------------------
// Keys of a key storage provider, and certificates.

class IKvNCryptKey : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6C2D0E4B-5A8F-4B7E-9C1D-3E5F7A9B1C2D}");
  // The key handle, opening the key on first use.
  virtual uint64_t GetHandle() = 0;
  virtual String GetKeyName() = 0;
  // "There is no emumeration value for %s!" for an identifier of no value.
  virtual TKvCryptAlgorithm GetAlgorithm() = 0;
  virtual Cardinal GetLegacyId() = 0;
  virtual bool GetIsMachineKey() = 0;
  // The key must be open (GetHandle).
  virtual Cardinal GetKeyBitLen() = 0;
  virtual TKvBytes DeriveKey_PBKDF2(Integer AIterationCount, TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  virtual TKvBytes DeriveKey_PBKDF2(const TKvBytes& ASalt, Integer AIterationCount,
                                    TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  virtual TKvBytes DeriveKey_CAPI(TKvCryptCipherAlgorithm ATargetCipher, TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  // PKCS #1 v1.5 for key pairs.
  virtual TKvBytes SignHash(const TKvBytes& AHashDigest, TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  virtual TKvBytes ToBytes(TKvCryptASymKeyType AExportType, TKvCryptASymKeyFormat AFormat) = 0;
  virtual String ToPEM(TKvCryptASymKeyType AExportType) = 0;
};

class IKvNCryptKeyStore : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8E4F2A6C-1B3D-4F5E-A7C9-0D2E4F6A8B1C}");
  virtual uint64_t GetHandle() = 0;
  // Names compare without regard to case; nil when there is no such key.
  virtual TIntf<IKvNCryptKey> FindKey(const String& AKeyName) = 0;
  // "Key not found!" when there is no such key.
  virtual TIntf<IKvNCryptKey> OpenKey(const String& AKeyName) = 0;
  // Takes over the handle and frees it.
  virtual TIntf<IKvNCryptKey> OpenKey(uint64_t AKeyHandle) = 0;
  virtual TIntf<IKvNCryptKey> ImportOpaqueKey(const TKvBytes& AKeyData) = 0;
  // Persisted under "K" and the milliseconds since 30 December 1899.
  virtual TIntf<IKvNCryptKey> ImportKey(TKvCryptAlgorithm AAlgorithm, TKvCryptASymKeyFormat AKeyDataFormat,
                                        const TKvBytes& AKeyData) = 0;
  virtual TIntf<IKvNCryptKey> GenerateKey(TKvCryptAlgorithm AAlgorithm, Cardinal AKeyBitLen, bool AExportable) = 0;
};

enum TKvCertificateVersion : uint8_t { V1,
                                       V2,
                                       V3 };
enum TKvCertificateExportType : uint8_t { expCert,
                                          expPublicKey,
                                          expPrivateKey };
enum TKvCertificateEncoding : uint8_t { cePEM,
                                        ceDER };

struct TKvCertificateExtension {
  AnsiString ObjectID;
  String Name;
  bool Critical = false;
  TKvBytes Value;  // the encoded value
  String StrValue;
};

struct TKvCertificateUsage {
  AnsiString OID;
  String Name;
};

class IKvCertificateInfo : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2A7C9E1F-3B5D-4A6E-8F0C-1D3E5F7A9B2C}");
  virtual TKvCertificateVersion GetVersion() = 0;
  // Big-endian.
  virtual TKvBytes GetSerialNumber() = 0;
  virtual TKvDN GetIssuer() = 0;
  virtual TKvDN GetSubject() = 0;
  // Local time.
  virtual TDateTime GetValidFrom() = 0;
  virtual TDateTime GetValidTill() = 0;
  virtual String GetSignatureAlgName() = 0;
  virtual TKvBytes GetSignatureAlgParams() = 0;
  virtual String GetSubjectPublicKeyAlgName() = 0;
  // The CryptoAPI public-key blob (RSA keys only).
  virtual TKvBytes GetSubjectPublicKey() = 0;
  virtual Integer GetPublicKeyByteLen() = 0;
  virtual TKvBytes GetIssuerUniqueId() = 0;
  virtual TKvBytes GetSubjectUniqueId() = 0;
  virtual Integer GetExtensions(std::vector<TKvCertificateExtension>& AExtensions) = 0;
};

class IKvCertificate : public virtual IKvCertificateInfo {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4C9E1A3B-5D7F-4B8A-9C2E-3F5A7B9D1E4F}");
  virtual String GetFriendlyName() = 0;
  virtual TKvBytes GetThumbPrint() = 0;
  virtual TKvBytes GetSignature() = 0;
  virtual void SetFriendlyName(const String& Value) = 0;
  virtual bool HasAssociatedPrivateKey() = 0;
  virtual TIntf<IKvNCryptKey> GetPrivKey(bool ARaiseWhenNotFound) = 0;
  virtual TKvBytes GetFingerprint(TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  // Base64 forms without their trailing "=".
  virtual String GetFingerprint(TKvCryptHashAlgorithm AHashAlgorithm, TKvBinEncoding AEncoding) = 0;
  // A duplicate is the caller's to free.
  virtual const void* CertContext(bool ADuplicate) = 0;
  virtual TKvBytes ToBytes(TKvCertificateExportType AExportType) = 0;
  virtual String ToPEM(TKvCertificateExportType AExportType) = 0;
  virtual void SaveToFile(const String& AFileName, TKvCertificateEncoding AEncoding) = 0;
  virtual void SaveToStream(TStream* AStream, TKvCertificateEncoding AEncoding) = 0;
  // -1 when every usage is valid (one element "<All>").
  virtual Integer GetUsages(std::vector<TKvCertificateUsage>& AUsages) = 0;
  virtual String Usages() = 0;
};

class IKvCertificates : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6E1A3C5D-7F9B-4D0C-8E4A-5B7D9F1A3C6E}");
  virtual TIntf<IKvCertificate> Current() = 0;
  // The interface's EOF (a macro name in C and C++).
  virtual bool Eof() = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
};

enum TKvCertStoreType : uint8_t { cstUser,
                                  cstLocalMachine,
                                  cstMemory,
                                  cstPFX };

// What a certificate's check against its issuer left unconfirmed.
enum TKvCertVerificationResult : uint8_t { vrRevoked,
                                           vrInvalidSignature,
                                           vrExpired };
using TKvCertVerificationResults = TSet<TKvCertVerificationResult>;

class IKvNCryptKey;

// A PKCS #10 request and the key pair it was made for.
struct TKvCertificateRequest {
  TKvBytes FData;
  TIntf<IKvNCryptKey> FKey;
  TKvCertificateRequest() = default;
  TKvCertificateRequest(const TKvBytes& AData, const TIntf<IKvNCryptKey>& AKey) : FData(AData), FKey(AKey) {}
  static TKvCertificateRequest Create(const TKvBytes& AData, const TIntf<IKvNCryptKey>& AKey) {
    return TKvCertificateRequest(AData, AKey);
  }
  // Base64 lines of 64 characters between the armour lines, each line
  // ending with CR LF.
  String ExportToPEM() const;
};

// One certificate store. Keys it generates are exportable and live in
// "Microsoft Software Key Storage Provider"; a key length of 256, 384 or
// 521 bits selects ECDSA on that curve, any other RSA of that length.
// Dates are taken as UTC.
class IKvCertStore : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5B8D1E3A-6C4F-4A2B-9E7D-0F1A3C5E7B9D}");
  virtual TKvCertStoreType GetStoreType() = 0;
  // True when the store holds a certificate.
  virtual bool GetCertificates(TIntf<IKvCertificates>& ACertificates) = 0;
  virtual TIntf<IKvCertificate> CreateSelfSignedCertificate(const TKvDN& ASubjectDN, TDateTime AValidFrom,
                                                            TDateTime AValidTo, Integer AKeyBitLen) = 0;
  // ADNSNames: ";"-separated; dotted quads of 0..255 become IP addresses.
  virtual TIntf<IKvCertificate> CreateSelfSignedCertificate(const TKvDN& ASubjectDN, const String& ADNSNames,
                                                            TDateTime AValidFrom, TDateTime AValidTo,
                                                            Integer AKeyBitLen) = 0;
  // A CA: basicConstraints cA (critical), keyCertSign and cRLSign, SKI.
  virtual TIntf<IKvCertificate> CreateRootCertificate(Int64 ASerialNumber, const TKvDN& ASubjectDN,
                                                      TDateTime ValidFrom, TDateTime ValidTo,
                                                      Integer AKeyBitLen) = 0;
  virtual TIntf<IKvCertificate> CreateRootCertificate(Int64 ASerialNumber, const TKvDN& ASubjectDN,
                                                      TDateTime ValidFrom, TDateTime ValidTo,
                                                      const TIntf<IKvNCryptKey>& AKey) = 0;
  virtual TKvCertificateRequest CreateCertificateRequest(const TKvDN& ASubjectDN, Integer AKeyBitLen) = 0;
  virtual TKvCertificateRequest CreateCertificateRequest(const TKvDN& ASubjectDN,
                                                         const TIntf<IKvNCryptKey>& AKey) = 0;
  // Signed by ARootCert's private key; AKI, SKI and the alternative names.
  virtual TIntf<IKvCertificate> CreateCertificate(const TIntf<IKvCertificate>& ARootCert, Int64 ASerialNumber,
                                                  const TKvDN& ASubjectDN, TDateTime ValidFrom, TDateTime ValidTo,
                                                  Integer AKeyBitLen, const String& ADNSNames) = 0;
  virtual TIntf<IKvCertificate> CreateCertificate(const TIntf<IKvCertificate>& ARootCert, Int64 ASerialNumber,
                                                  const TKvDN& ASubjectDN, TDateTime ValidFrom, TDateTime ValidTo,
                                                  const TIntf<IKvNCryptKey>& AKey, const String& ADNSNames) = 0;
  // Without a revocation list the revocation check stays unconfirmed.
  virtual TKvCertVerificationResults VerifyCertificate(const TIntf<IKvCertificate>& ARootCert,
                                                       const TIntf<IKvCertificate>& ACert) = 0;
  virtual bool VerifyCertificate(const TIntf<IKvCertificate>& ARootCert, const TIntf<IKvCertificate>& ACert,
                                 bool ACheckRevokation, bool ACheckSignature, bool ACheckValidity) = 0;
  // The certificate object must not be used afterwards.
  virtual void DeleteCertificate(TIntf<IKvCertificate>& ACertificate) = 0;
  // AMsgEncryptAlg: calgDES, calg3DES, calcRC2, calgAES128/192/256 and kin.
  virtual TKvBytes EncryptMessage(const TKvBytes& ASource, TKvCryptAlgorithm AMsgEncryptAlg,
                                  const std::vector<TIntf<IKvCertificate>>& ACertArray) = 0;
  virtual TKvBytes DecryptMessage(const TKvBytes& ASource) = 0;
  virtual TKvBytes DecryptMessage(const TKvBytes& ASource, TIntf<IKvCertificate>& ACertificate) = 0;
  virtual TKvBytes SignMessage(const TKvBytes& ASource, const TIntf<IKvCertificate>& ACert,
                               TKvCryptHashAlgorithm AHashAlgorithm, bool ADetachedSignature) = 0;
  virtual TKvBytes VerifyMessage(const TKvBytes& ASource) = 0;
  // Signer certificates by signer index (element 0: the first signer's).
  virtual TKvBytes VerifyMessage(const TKvBytes& ASource, std::vector<TIntf<IKvCertificate>>& ACertArray) = 0;
  // Never raises: False for anything that does not verify.
  virtual bool VerifyDetachedMessageSignature(const TKvBytes& ASource, const TKvBytes& ASignature) = 0;
  virtual bool VerifyDetachedMessageSignature(const TKvBytes& ASource, const TKvBytes& ASignature,
                                              std::vector<TIntf<IKvCertificate>>& ACertArray) = 0;
  // Every certificate of the file needs its private key; the keys are
  // persisted in the key storage. A failure part-way keeps what was added.
  // DER, or PEM text (UTF-8 or UTF-16 streams too) of a certificate and
  // optionally its private key (PKCS #1 RSA, or "ECDSA_P256/384/521 PRIVATE
  // KEY" CNG blobs), which is imported exportable and bound to it.
  virtual TIntf<IKvCertificate> AddCertificate(const String& ACertData) = 0;
  virtual TIntf<IKvCertificate> AddCertificate(const String& ACertData, const String& APrivKeyData,
                                               bool AExportableKey) = 0;
  virtual TIntf<IKvCertificate> AddCertificate(const String& AFileName, Word Mode, bool AExportableKey) = 0;
  virtual TIntf<IKvCertificate> AddCertificate(TStream* AStream, bool AExportableKey) = 0;
  // The bare signature of ASource's hash with the certificate's private
  // key (PKCS #1 v1.5 for RSA), and its check against the public key.
  virtual TKvBytes CreateSignature(const TKvBytes& ASource, const TIntf<IKvCertificate>& ACert,
                                   TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  virtual bool VerifySignature(const TKvBytes& ASource, const TKvBytes& ASignature,
                               const TIntf<IKvCertificate>& ACert, TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  virtual void ImportPFX(TStream* APFXData, const String& APassword) = 0;
  virtual void ImportPFX(const String& APFXFileName, Word AMode, const String& APassword) = 0;
  // Built with the key encryption algorithm named: rsaEncryption
  // ("1.2.840.113549.1.1.1") or RSAES-OAEP ("1.2.840.113549.1.1.7").
  virtual TKvBytes EncryptMessage(const TKvBytes& ASource, TKvCryptAlgorithm AMsgEncryptAlg,
                                  const std::vector<TIntf<IKvCertificate>>& ACertArray,
                                  const AnsiString& AKeyEncryptAlg) = 0;
  // Reads ASource from its position in chunks of 1 MiB and writes the
  // content to ADest as it is decrypted (what was written stays when it
  // fails); returns the recipient certificate that opened it.
  virtual TIntf<IKvCertificate> DecryptMessage(TStream* ASource, TStream* ADest) = 0;
  // The signing time of the first signer, in UTC; 0 when ASource is no
  // signed message or its signer gives no signing time.
  virtual TDateTime VerifyMessageTimeStamp(const TKvBytes& ASource) = 0;
  // A signed message that names its signer by the key identifier only and
  // carries no certificate.
  virtual TKvBytes SignMessageWithKey(const TKvBytes& ASource, const TIntf<IKvCertificate>& ACert,
                                      TKvCryptHashAlgorithm AHashAlgorithm) = 0;
  // The signed message (the signer's certificate in it), enveloped for the
  // recipients.
  virtual TKvBytes SignAndEncryptMessage(const TKvBytes& ASource, const TIntf<IKvCertificate>& ASigningCert,
                                         TKvCryptHashAlgorithm AHashAlgorithm, TKvCryptCipherAlgorithm AEncryptAlg,
                                         const std::vector<TIntf<IKvCertificate>>& ACertArray) = 0;
};

class IKvMemoryCertStore : public virtual IKvCertStore {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7C9E2F4B-8D1A-4B3C-A5E6-1F2B4D6C8E0A}");
  // Keys and certificates under AES-256 with PBKDF2.
  virtual void ExportToPFX(const String& AFilename, const String& APassword, bool AExportPrivateKeys) = 0;
  virtual void ExportToPFX(TStream* AStream, const String& APassword, bool AExportPrivateKeys) = 0;
};

// All operations are class functions; failures raise the typed CryptoAPI
// exceptions of uKvWinCrypt ("CryptProtectData", "CryptUnprotectData").
// Empty input gives empty output without a system call, and an empty
// APassword is the same as none.
class TKvDataProtection {
 public:
  TKvDataProtection() = delete;

  // Never prompts.
  static TKvBytes Encrypt(const TKvBytes& ASource, bool ALocalMachine);
  static TKvBytes Encrypt(const TKvBytes& ASource, const TKvBytes& APassword, bool ALocalMachine);
  static TKvBytes Decrypt(const TKvBytes& ASource);
  static TKvBytes Decrypt(const TKvBytes& ASource, const TKvBytes& APassword);

  // With the system's confirmation prompt: False and empty output for empty
  // input or when the user cancels. ALocalMachine has no effect on DecryptDlg.
  static bool EncryptDlg(const TKvBytes& ASource, TKvBytes& AEncrypted, const String& ACaption,
                         const String& ADescription, HWND AParentWindowHandle, bool ALocalMachine);
  static bool DecryptDlg(const TKvBytes& ASource, TKvBytes& ADecrypted, const String& ACaption,
                         HWND AParentWindowHandle, bool ALocalMachine);
};

}  // namespace Korvane
