// Keys of a CNG key storage provider, and certificates in object form.
//
// Keys live in a key store (one opened provider); imported and generated
// keys are persisted under "K" and the number of milliseconds from 30
// December 1899 to the local time of their making (two made in one
// millisecond get one name, and the second fails in the provider).
// Certificates read the fields of their context's certificate information,
// and find their private key through the context's properties.
#pragma once

#include "uKvCNG.h"
#include "uKvNCryptH.h"
#include "uKvWinCrypt.h"

namespace Korvane {

class TKvNCryptKeyStore;

class TKvNCryptKey : public TInterfacedObject, public virtual IKvNCryptKey, public virtual IKvObject {
 public:
  KV_CLASS(TKvNCryptKey, TInterfacedObject, u"uKvNCrypt")
  // Over an enumerated record, which the key takes over; closed until GetHandle.
  TKvNCryptKey(TKvNCryptKeyStore* AStore, PNCryptKeyName AKeyInfo);
  // Over an open handle, which the key takes over.
  TKvNCryptKey(TKvNCryptKeyStore* AStore, NCRYPT_KEY_HANDLE AHandle);
  ~TKvNCryptKey() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  TObject* Implementor() override { return this; }

  uint64_t GetHandle() override;
  String GetKeyName() override;
  TKvCryptAlgorithm GetAlgorithm() override;
  Cardinal GetLegacyId() override;
  bool GetIsMachineKey() override;
  Cardinal GetKeyBitLen() override;
  TKvBytes DeriveKey_PBKDF2(Integer AIterationCount, TKvCryptHashAlgorithm AHashAlgorithm) override;
  TKvBytes DeriveKey_PBKDF2(const TKvBytes& ASalt, Integer AIterationCount,
                            TKvCryptHashAlgorithm AHashAlgorithm) override;
  TKvBytes DeriveKey_CAPI(TKvCryptCipherAlgorithm ATargetCipher, TKvCryptHashAlgorithm AHashAlgorithm) override;
  TKvBytes SignHash(const TKvBytes& AHashDigest, TKvCryptHashAlgorithm AHashAlgorithm) override;
  TKvBytes ToBytes(TKvCryptASymKeyType AExportType, TKvCryptASymKeyFormat AFormat) override;
  String ToPEM(TKvCryptASymKeyType AExportType) override;

 private:
  TKvBytes Derive(NCryptBufferDesc* AParams, ULONG AFlags);
  TKvBytes Export(const Char* ABlobType);

  TIntf<IKvNCryptKeyStore> FStoreRef;  // keeps the store alive
  TKvNCryptKeyStore* FStore;
  NCRYPT_KEY_HANDLE FHandle = 0;
  PNCryptKeyName FKeyInfo = nullptr;
  bool FIsNCryptKeyInfo = false;
  TKvBytes FAlgId, FName;  // UTF-16 texts an own record points into
};

class TKvNCryptKeyStore : public TInterfacedObject, public virtual IKvNCryptKeyStore, public virtual IKvObject {
 public:
  KV_CLASS(TKvNCryptKeyStore, TInterfacedObject, u"uKvNCrypt")
  // An empty name opens "Microsoft Software Key Storage Provider".
  TKvNCryptKeyStore(const String& AKeyStoreName, bool AIsMachineKeyStore);
  ~TKvNCryptKeyStore() override;
  static TIntf<IKvNCryptKeyStore> Create(const String& AKeyStoreName, bool AIsMachineKeyStore);

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  TObject* Implementor() override { return this; }

  uint64_t GetHandle() override { return FHandle; }
  TIntf<IKvNCryptKey> FindKey(const String& AKeyName) override;
  TIntf<IKvNCryptKey> OpenKey(const String& AKeyName) override;
  TIntf<IKvNCryptKey> OpenKey(uint64_t AKeyHandle) override;
  TIntf<IKvNCryptKey> ImportOpaqueKey(const TKvBytes& AKeyData) override;
  TIntf<IKvNCryptKey> ImportKey(TKvCryptAlgorithm AAlgorithm, TKvCryptASymKeyFormat AKeyDataFormat,
                                const TKvBytes& AKeyData) override;
  TIntf<IKvNCryptKey> GenerateKey(TKvCryptAlgorithm AAlgorithm, Cardinal AKeyBitLen, bool AExportable) override;

  bool IsMachineKeyStore() const { return FIsMachineKeyStore; }
  const String& KeyStoreName() const { return FKeyStoreName; }

 private:
  ULONG MachineFlag() const;
  TIntf<IKvNCryptKey> FromHandle(NCRYPT_KEY_HANDLE AHandle);

  String FKeyStoreName;
  bool FIsMachineKeyStore;
  NCRYPT_PROV_HANDLE FHandle = 0;
};

// "K" and the milliseconds from 30 December 1899 to the local time now.
String KvNCryptKeyName();

// The certificate stores' common part: the store handle, owned and closed
// with CERT_CLOSE_STORE_FORCE_FLAG at destruction, and the kind of store.
class TKvCertStoreBase : public TInterfacedObject {
 public:
  KV_CLASS(TKvCertStoreBase, TInterfacedObject, u"uKvNCrypt")
  TKvCertStoreBase(HCERTSTORE AStoreHandle, TKvCertStoreType AStoreType)
      : FStoreHandle(AStoreHandle), FStoreType(AStoreType) {}
  ~TKvCertStoreBase() override;
  HCERTSTORE StoreHandle() const { return FStoreHandle; }
  TKvCertStoreType StoreType() const { return FStoreType; }

 protected:
  HCERTSTORE FStoreHandle;
  TKvCertStoreType FStoreType;
};

class TKvCertificate;

class TKvCertStore : public TKvCertStoreBase, public virtual IKvMemoryCertStore {
 public:
  KV_CLASS(TKvCertStore, TKvCertStoreBase, u"uKvNCrypt")
  using TKvCertStoreBase::TKvCertStoreBase;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  TKvCertStoreType GetStoreType() override { return FStoreType; }
  bool GetCertificates(TIntf<IKvCertificates>& ACertificates) override;
  TIntf<IKvCertificate> CreateSelfSignedCertificate(const TKvDN& ASubjectDN, TDateTime AValidFrom,
                                                    TDateTime AValidTo, Integer AKeyBitLen) override;
  TIntf<IKvCertificate> CreateSelfSignedCertificate(const TKvDN& ASubjectDN, const String& ADNSNames,
                                                    TDateTime AValidFrom, TDateTime AValidTo,
                                                    Integer AKeyBitLen) override;
  TIntf<IKvCertificate> CreateRootCertificate(Int64 ASerialNumber, const TKvDN& ASubjectDN, TDateTime ValidFrom,
                                              TDateTime ValidTo, Integer AKeyBitLen) override;
  TIntf<IKvCertificate> CreateRootCertificate(Int64 ASerialNumber, const TKvDN& ASubjectDN, TDateTime ValidFrom,
                                              TDateTime ValidTo, const TIntf<IKvNCryptKey>& AKey) override;
  TKvCertificateRequest CreateCertificateRequest(const TKvDN& ASubjectDN, Integer AKeyBitLen) override;
  TKvCertificateRequest CreateCertificateRequest(const TKvDN& ASubjectDN, const TIntf<IKvNCryptKey>& AKey) override;
  TIntf<IKvCertificate> CreateCertificate(const TIntf<IKvCertificate>& ARootCert, Int64 ASerialNumber,
                                          const TKvDN& ASubjectDN, TDateTime ValidFrom, TDateTime ValidTo,
                                          Integer AKeyBitLen, const String& ADNSNames) override;
  TIntf<IKvCertificate> CreateCertificate(const TIntf<IKvCertificate>& ARootCert, Int64 ASerialNumber,
                                          const TKvDN& ASubjectDN, TDateTime ValidFrom, TDateTime ValidTo,
                                          const TIntf<IKvNCryptKey>& AKey, const String& ADNSNames) override;
  TKvCertVerificationResults VerifyCertificate(const TIntf<IKvCertificate>& ARootCert,
                                               const TIntf<IKvCertificate>& ACert) override;
  bool VerifyCertificate(const TIntf<IKvCertificate>& ARootCert, const TIntf<IKvCertificate>& ACert,
                         bool ACheckRevokation, bool ACheckSignature, bool ACheckValidity) override;
  void DeleteCertificate(TIntf<IKvCertificate>& ACertificate) override;
  TKvBytes EncryptMessage(const TKvBytes& ASource, TKvCryptAlgorithm AMsgEncryptAlg,
                          const std::vector<TIntf<IKvCertificate>>& ACertArray) override;
  TKvBytes DecryptMessage(const TKvBytes& ASource) override;
  TKvBytes DecryptMessage(const TKvBytes& ASource, TIntf<IKvCertificate>& ACertificate) override;
  TKvBytes SignMessage(const TKvBytes& ASource, const TIntf<IKvCertificate>& ACert,
                       TKvCryptHashAlgorithm AHashAlgorithm, bool ADetachedSignature) override;
  TKvBytes VerifyMessage(const TKvBytes& ASource) override;
  TKvBytes VerifyMessage(const TKvBytes& ASource, std::vector<TIntf<IKvCertificate>>& ACertArray) override;
  bool VerifyDetachedMessageSignature(const TKvBytes& ASource, const TKvBytes& ASignature) override;
  bool VerifyDetachedMessageSignature(const TKvBytes& ASource, const TKvBytes& ASignature,
                                      std::vector<TIntf<IKvCertificate>>& ACertArray) override;
  TIntf<IKvCertificate> AddCertificate(const String& ACertData) override;
  TIntf<IKvCertificate> AddCertificate(const String& ACertData, const String& APrivKeyData,
                                       bool AExportableKey) override;
  TIntf<IKvCertificate> AddCertificate(const String& AFileName, Word Mode, bool AExportableKey) override;
  TIntf<IKvCertificate> AddCertificate(TStream* AStream, bool AExportableKey) override;
  TKvBytes CreateSignature(const TKvBytes& ASource, const TIntf<IKvCertificate>& ACert,
                           TKvCryptHashAlgorithm AHashAlgorithm) override;
  bool VerifySignature(const TKvBytes& ASource, const TKvBytes& ASignature, const TIntf<IKvCertificate>& ACert,
                       TKvCryptHashAlgorithm AHashAlgorithm) override;
  void ImportPFX(TStream* APFXData, const String& APassword) override;
  void ImportPFX(const String& APFXFileName, Word AMode, const String& APassword) override;
  void ExportToPFX(const String& AFilename, const String& APassword, bool AExportPrivateKeys) override;
  void ExportToPFX(TStream* AStream, const String& APassword, bool AExportPrivateKeys) override;
  TKvBytes EncryptMessage(const TKvBytes& ASource, TKvCryptAlgorithm AMsgEncryptAlg,
                          const std::vector<TIntf<IKvCertificate>>& ACertArray,
                          const AnsiString& AKeyEncryptAlg) override;
  TIntf<IKvCertificate> DecryptMessage(TStream* ASource, TStream* ADest) override;
  TDateTime VerifyMessageTimeStamp(const TKvBytes& ASource) override;
  TKvBytes SignMessageWithKey(const TKvBytes& ASource, const TIntf<IKvCertificate>& ACert,
                              TKvCryptHashAlgorithm AHashAlgorithm) override;
  TKvBytes SignAndEncryptMessage(const TKvBytes& ASource, const TIntf<IKvCertificate>& ASigningCert,
                                 TKvCryptHashAlgorithm AHashAlgorithm, TKvCryptCipherAlgorithm AEncryptAlg,
                                 const std::vector<TIntf<IKvCertificate>>& ACertArray) override;

 private:
  TIntf<IKvNCryptKey> NewKey(Integer AKeyBitLen);
  // Adds the context (the caller's reference is released) and binds AKey.
  TIntf<IKvCertificate> AddNew(PCCERT_CONTEXT AContext, const TIntf<IKvNCryptKey>& AKey, bool AImported);
  // Makes AKey the certificate's kept key and sets the binding properties.
  void Bind(TKvCertificate* ACert, const TIntf<IKvNCryptKey>& AKey, bool AImported);
  TIntf<IKvCertificate> BuildSigned(const TIntf<IKvNCryptKey>& ASigner, const TIntf<IKvCertificate>& AIssuer,
                                    Int64 ASerialNumber, const TKvDN& ASubjectDN, TDateTime ValidFrom,
                                    TDateTime ValidTo, const TIntf<IKvNCryptKey>& AKey, const String& ADNSNames);

  // The keys whose handles the certificates' key contexts (property 5)
  // name: they stay open while the store lives, not only while one
  // certificate object does.
  std::vector<TIntf<IKvNCryptKey>> FBoundKeys;
};

// The system's certificate store locations and their flags.
enum TKvCertStoreLocationID : uint8_t {
  cslidCurrentUser,
  cslidLocalMachine,
  cslidCurrentService,
  cslidServices,
  cslidUsers,
  cslidCurrentuserGrpPolicy,
  cslidLocalMachineGrpPolicy,
  cslidLocalMachineEnterprise
};
extern const Cardinal KvCertStoreLocationID[cslidLocalMachineEnterprise + 1];

// One location; its store names are read on first use.
struct TKvCertStoreLocation {
  String FName;
  std::vector<String> FStores;
  Cardinal FID = 0;
  TKvCertStoreLocation() = default;
  TKvCertStoreLocation(const String& AName, Cardinal AID) : FName(AName), FID(AID) {}
  static TKvCertStoreLocation Create(const String& AName, Cardinal AID) { return TKvCertStoreLocation(AName, AID); }
  Integer StoreCount();
  // "There is no location with the requested index!" out of range.
  String GetStore(Integer AIndex);
  HCERTSTORE OpenStore(const String& AStoreName);
};

// The locations, read on first use; one value serves one thread.
struct TKvCertStoreLocations {
  std::vector<TKvCertStoreLocation> FLocations;
  Integer Count();
  TKvCertStoreLocation GetItem(Integer AIndex);
  bool FindLocation(TKvCertStoreLocationID ALocationID, TKvCertStoreLocation& ALocation);
  // Without regard to case.
  bool FindLocation(const String& ALocationName, TKvCertStoreLocation& ALocation);
};

// An open CryptoAPI message; the object behind it closes the handle when
// the last reference goes.
class IKvCryptMsg : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2FF0D966-892F-41F5-8A84-AEDDF9A43EA3}");
  virtual HCRYPTMSG GetHandle() = 0;
};

class TKvCryptMessageHandle : public TInterfacedObject, public virtual IKvCryptMsg {
 public:
  KV_CLASS(TKvCryptMessageHandle, TInterfacedObject, u"uKvCNG")
  explicit TKvCryptMessageHandle(HCRYPTMSG AHandle) : FHandle(AHandle) {}
  ~TKvCryptMessageHandle() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  HCRYPTMSG GetHandle() override { return FHandle; }

 private:
  HCRYPTMSG FHandle;
};

// A decoded PKCS #7 message and its recipients.
struct TKvCryptMessage {
  TIntf<IKvCryptMsg> FCRYPTMSG;
  TKvCryptMessage() = default;
  // Decodes all of ASource (the typed CryptoAPI exceptions when it is no message).
  explicit TKvCryptMessage(const TKvBytes& ASource);
  static TKvCryptMessage Create(const TKvBytes& ASource) { return TKvCryptMessage(ASource); }
  // 1 data, 2 signed, 3 enveloped, 4 signed and enveloped, 5 hashed, 6 encrypted.
  Cardinal GetMessageType();
  Cardinal RecipientCount();
  // "Not an enveloped message" for another type.
  TIntf<IKvCertificateInfo> GetRecipientCertInfo(Cardinal AIndex);
};

// The factory of stores and key stores.
class TKvNCrypt {
 public:
  TKvNCrypt() = delete;
  // Opens ASource in CryptMessage; the number of its recipients.
  static Cardinal GetCryptMessage(const TKvBytes& ASource, TKvCryptMessage& CryptMessage);
  static TIntf<IKvNCryptKeyStore> OpenKeyStore(const String& AKeyStoreName, bool AIsMachineKeyStore);
  // A new, empty store in memory.
  static TIntf<IKvMemoryCertStore> OpenCertStore();
  // "There is no location %s!" / "There is no location %d!" for an unknown one.
  static TIntf<IKvCertStore> OpenCertStore(const String& ALocationName, const String& AStoreName);
  static TIntf<IKvCertStore> OpenCertStore(TKvCertStoreLocationID ALocationID, const String& AStoreName);
  static Integer GetCertStoreLocations(TKvCertStoreLocations& Locations);
  // Appends (never clears); the number added, 0 for an unknown location.
  static Integer GetCertStoreNames(const String& ALocationName, TStrings* AStoreNames);
  static Integer GetCertStoreNames(TKvCertStoreLocationID ALocationID, TStrings* AStoreNames);
  // The certificates and keys of a PKCS #12 file, from the stream's position
  // to its end; no data fails the assertion.
  static TIntf<IKvMemoryCertStore> OpenPFX(TStream* APFXData, const String& APassword);
  static TIntf<IKvMemoryCertStore> OpenPFX(const String& APFXFileName, Word AMode, const String& APassword);
};

class TKvCertificateInfo : public TInterfacedObject, public virtual IKvCertificateInfo {
 public:
  KV_CLASS(TKvCertificateInfo, TInterfacedObject, u"uKvNCrypt")
  // A complete certificate-information record whose pointers point into
  // the same bytes.
  explicit TKvCertificateInfo(const TKvBytes& ACertInfo) : FCERT_INFO(ACertInfo) {}

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  virtual PCERT_INFO CertInfo();

  TKvCertificateVersion GetVersion() override;
  TKvBytes GetSerialNumber() override;
  TKvDN GetIssuer() override;
  TKvDN GetSubject() override;
  TDateTime GetValidFrom() override;
  TDateTime GetValidTill() override;
  String GetSignatureAlgName() override;
  TKvBytes GetSignatureAlgParams() override;
  String GetSubjectPublicKeyAlgName() override;
  TKvBytes GetSubjectPublicKey() override;
  Integer GetPublicKeyByteLen() override;
  TKvBytes GetIssuerUniqueId() override;
  TKvBytes GetSubjectUniqueId() override;
  Integer GetExtensions(std::vector<TKvCertificateExtension>& AExtensions) override;

 protected:
  TKvBytes FCERT_INFO;
  TKvDN FSubject, FIssuer;
};

class TKvCertificate : public TKvCertificateInfo, public virtual IKvCertificate {
 public:
  KV_CLASS(TKvCertificate, TKvCertificateInfo, u"uKvNCrypt")
  // Takes over the context's reference; AStore may be nil.
  TKvCertificate(TKvCertStore* AStore, PCCERT_CONTEXT AContext);
  ~TKvCertificate() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  PCERT_INFO CertInfo() override;

  String GetFriendlyName() override;
  TKvBytes GetThumbPrint() override;
  TKvBytes GetSignature() override;
  void SetFriendlyName(const String& Value) override;
  bool HasAssociatedPrivateKey() override;
  TIntf<IKvNCryptKey> GetPrivKey(bool ARaiseWhenNotFound) override;
  TKvBytes GetFingerprint(TKvCryptHashAlgorithm AHashAlgorithm) override;
  String GetFingerprint(TKvCryptHashAlgorithm AHashAlgorithm, TKvBinEncoding AEncoding) override;
  const void* CertContext(bool ADuplicate) override;
  TKvBytes ToBytes(TKvCertificateExportType AExportType) override;
  String ToPEM(TKvCertificateExportType AExportType) override;
  void SaveToFile(const String& AFileName, TKvCertificateEncoding AEncoding) override;
  void SaveToStream(TStream* AStream, TKvCertificateEncoding AEncoding) override;
  Integer GetUsages(std::vector<TKvCertificateUsage>& AUsages) override;
  String Usages() override;

  PCCERT_CONTEXT Context() const { return FContext; }
  // The key this certificate keeps as its private key.
  void SetPrivKey(const TIntf<IKvNCryptKey>& AKey) { FPrivKey = AKey; }

 private:
  TKvBytes Encoded() const;
  TIntf<IKvNCryptKey> FindPrivKey();

  TKvCertStore* FStore;
  PCCERT_CONTEXT FContext;
  TIntf<IKvNCryptKey> FPrivKey;
};

// Walks the certificates of a store; a failing step ends the walk.
class TKvCertificatesEnumerator : public TInterfacedObject {
 public:
  KV_CLASS(TKvCertificatesEnumerator, TInterfacedObject, u"uKvNCrypt")
  explicit TKvCertificatesEnumerator(TKvCertStoreBase* AStore);
  ~TKvCertificatesEnumerator() override;

  TKvCertificate* Current() { return FCur1; }
  bool MoveNext();
  void Reset();

 protected:
  void TakeFirst();
  void SetCurrent(PCCERT_CONTEXT AContext);

  TKvCertStoreBase* FStore;
  TKvCertificate* FCur1 = nullptr;
  TIntf<IKvCertificate> FCur2;
  bool FInitialized = false;
};

class TKvCertificatesEnumeratorEx : public TKvCertificatesEnumerator, public virtual IKvCertificates {
 public:
  KV_CLASS(TKvCertificatesEnumeratorEx, TKvCertificatesEnumerator, u"uKvNCrypt")
  using TKvCertificatesEnumerator::TKvCertificatesEnumerator;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  TIntf<IKvCertificate> Current() override { return FCur2; }
  // EOF of the interface (a macro name in C): takes the first step when
  // none was taken; True when there is no current certificate.
  bool Eof() override;
  void First() override { TakeFirst(); }
  void Next() override { MoveNext(); }
};

}  // namespace Korvane
