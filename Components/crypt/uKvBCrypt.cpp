// The CNG objects behind the facade's interfaces: providers, hashes and
// HMACs, symmetric ciphers and their keys; and the facade's factories.
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "uKvBCryptH.h"
#include "uKvCNG.h"
#include "uKvClasses_Bytes_Private.h"
#include "uKvCryptUtils.h"
#include "uKvNetEncoding.h"

namespace Korvane {

// Indexed by TKvCryptAlgorithm, so the order must follow the enum exactly; a name put in the wrong
// place opens another algorithm. The four AES entries share one name because CNG knows a single
// AES algorithm: calgAES128, calgAES192 and calgAES256 differ here through the key length the
// factories pass (16, 24 or 32 bytes).
const Char* const KvCryptAlgorithm[calgHKDF + 1] = {
    u"DES",        u"DESX",       u"3DES",       u"3DES_112",  u"RC2",           u"RC4",
    u"AES",        u"AES",        u"AES",        u"AES",       u"XTS_AES",       u"RSA",
    u"SHA1",       u"SHA256",     u"SHA384",     u"SHA512",    u"MD2",           u"MD4",
    u"MD5",        u"AES-GMAC",   u"AES-CMAC",   u"DH",        u"ECDH",          u"ECDH_P256",
    u"ECDH_P384",  u"ECDH_P521",  u"RSA_SIGN",   u"DSA",       u"ECDSA",         u"ECDSA_P256",
    u"ECDSA_P384", u"ECDSA_P521", u"RNG",        u"FIPS186DSARNG", u"DUALECRNG", u"SP800_108_CTR_HMAC",
    u"SP800_56A_CONCAT", u"PBKDF2", u"CAPI_KDF", u"TLS1_1_KDF", u"TLS1_2_KDF",   u"HKDF"};

// Indexed by TKvBCryptChainingMode. The entry for bccmNA fills its place in the table; the
// cipher's constructor does not set a mode for that value.
const Char* const KvBCryptChainingMode[bccmGCM + 1] = {u"ChainingModeN/A", u"ChainingModeECB", u"ChainingModeCBC",
                                                       u"ChainingModeCFB", u"ChainingModeGCM"};

namespace {

// The text of the assertions on empty input. Callers and the release test compare against it, so a
// change of wording is a change of behaviour.
const Char* const NoDataSupplied = u"No data supplied!";
// Raised by GetKeyHandle once InvalidateKey has run, which is how a second operation with a used
// key is stopped before it reaches CNG.
const Char* const KeyInvalidated =
    u"The key has been invalidated! You must import/derive the key again for another operation.";
const Char* const AuthFailure =
    u"Authentication Failure!\r\nThe specified auhtentication tag does not mach the calculated value.";
// The most that is read from a stream in one step. TransformStream rounds it down to whole cipher
// blocks; with 16-byte blocks it is exactly 65536 blocks, so nothing is lost.
constexpr ULONG StreamChunk = 1048576;

// Room for output the system writes; the value is cut to the count written.
TKvBytes OutputBytes(ULONG ASize) { return TKvBytesAccess::Uninitialized(ASize); }

// Uses explicit_bzero because the compiler may drop a plain memset on memory that is about to be
// freed. Null or a size of 0 does nothing, so empty buffers can be passed without a check.
void Wipe(void* AData, size_t ASize) {
  if (AData && ASize) explicit_bzero(AData, ASize);
}
void Wipe(TKvBytes& ABytes) { Wipe(ABytes.GetBuffer(), ABytes.GetSize()); }
void Wipe(TBytes& ABytes) { Wipe(ABytes.data(), ABytes.size()); }

// Memory of a CNG hash or key object, aligned for any object; wiped when freed.
class TObjectMemory {
 public:
  // Allocates in 8-byte words to get the alignment, rounds up, and adds one word. 100 bytes give
  // 107 / 8 = 13, plus 1, so 14 words or 112 bytes; a size of 0 still gives one word and so a
  // pointer that is not null. The memory starts uninitialized.
  explicit TObjectMemory(ULONG ASize) : FSize(ASize), FData(new uint64_t[(ASize + 7) / 8 + 1]) {}
  TObjectMemory(const TObjectMemory&) = delete;
  TObjectMemory& operator=(const TObjectMemory&) = delete;
  ~TObjectMemory() { Wipe(FData.get(), FSize); }
  void* Data() const { return FData.get(); }
  // The size asked for, not the rounded one: CNG is told this number, and a duplicate of a hash is
  // given memory of the same size.
  ULONG Size() const { return FSize; }

 private:
  ULONG FSize;
  std::unique_ptr<uint64_t[]> FData;
};

// Reads one 32-bit property of a provider or key handle. The value starts at 0, so a call that
// writes nothing yields 0 and not a random number.
ULONG ULongProperty(BCRYPT_HANDLE AObject, const String& AName) {
  ULONG v = 0;
  BCryptGetProperty(AObject, AName, &v, sizeof(v), 0);
  return v;
}

// Reads a range of lengths (minimum, maximum, increment). It serves both the key sizes, which are
// in bits, and the GCM tag sizes, which are in bytes, so the caller must know the unit.
BCRYPT_KEY_LENGTHS_STRUCT LengthsProperty(BCRYPT_HANDLE AObject, const String& AName) {
  BCRYPT_KEY_LENGTHS_STRUCT v{};
  BCryptGetProperty(AObject, AName, &v, sizeof(v), 0);
  return v;
}

// Depends on the AES members standing together in the enum, from calgAES to calgAES256. A new
// algorithm put between them would count as AES and be let into GCM mode.
bool IsAES(TKvCryptAlgorithm A) { return A >= calgAES && A <= calgAES256; }

}  // namespace

// A CNG parameter list; a hash name is UTF-16 with its terminating null,
// counted (two bytes a character: "SHA256" is 14).
class TKvBCryptParameters {
 public:
  // Keeps the pointer and copies nothing, so the data must stay alive and in place until CNG has
  // used the list. The const_cast is there because the CNG structure has a plain void pointer for
  // input as well.
  void Add(ULONG AType, const void* AData, ULONG ASize) {
    FBuffers.push_back(TBCryptBuffer{ASize, AType, const_cast<void*>(AData)});
  }
  void AddHashName(TKvCryptAlgorithm AHash) {
    // The name comes from the static table, so its pointer stays valid however long the list
    // lives. "SHA1" is passed as (4 + 1) * 2 = 10 bytes.
    const Char* name = KvCryptAlgorithm[AHash];
    Add(KDF_HASH_ALGORITHM, name, static_cast<ULONG>((std::char_traits<Char>::length(name) + 1) * sizeof(Char)));
  }
  void AddInt64(ULONG AType, Int64 AValue) {
    // Each number gets a heap cell of its own. The buffer entry points at that cell, and the cell
    // does not move when a later call makes the vector grow.
    FNumbers.push_back(std::make_unique<Int64>(AValue));  // little-endian, as stored
    Add(AType, FNumbers.back().get(), sizeof(Int64));
  }
  // Call this after the last Add: the description points into FBuffers, and another Add may move
  // that array. Each call builds the description again, and the pointer returned belongs to this
  // object.
  TBCryptBufferDesc* Desc() {
    FDesc = TBCryptBufferDesc{0, static_cast<ULONG>(FBuffers.size()), FBuffers.data()};
    return &FDesc;
  }

 private:
  std::vector<TBCryptBuffer> FBuffers;
  std::vector<std::unique_ptr<Int64>> FNumbers;
  TBCryptBufferDesc FDesc{};
};

namespace {

}  // namespace

// Internal: a key is marked used through this.
class IKvBCryptBaseKeyEx : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F8DE44D8-40BB-4CE2-88DE-D4B188037F85}");
  // Marks the key as used. There is no way back through this interface; the caller has to make,
  // import or derive a new key.
  virtual void InvalidateKey() = 0;
};

// ---------------------------------------------------------------------------
// Providers, hashes and HMACs.

class TKvBCryptProvider : public TInterfacedObject, public virtual IKvBCryptProvider, public virtual IKvObject {
 public:
  KV_CLASS(TKvBCryptProvider, TInterfacedObject, u"uKvBCrypt")
  TKvBCryptProvider(const String& AProvider, TKvCryptAlgorithm ACryptAlgorithm, ULONG AFlags)
      : FProviderName(AProvider.empty() ? TKvBCrypt::PrimitiveProvider() : AProvider), FAlgorithm(ACryptAlgorithm) {
    // Opened last in the constructor. If this raises, the destructor does not run, and there is no
    // handle to close. AFlags is how the HMAC variant of a hash algorithm is asked for.
    FProvider = BCryptOpenAlgorithmProvider(KvCryptAlgorithm[ACryptAlgorithm], FProviderName, AFlags);
  }
  ~TKvBCryptProvider() override {
    if (FProvider) {
      // An exception leaving a destructor would end the program, so a failed close is swallowed.
      // Derived classes destroy their hash handles in their own destructors, which run before this
      // one, while the provider is still open.
      try {
        BCryptCloseAlgorithmProvider(FProvider, 0);
      } catch (...) {
      }
    }
  }
  // Each class answers for its own interfaces first and passes the rest to its base class, so an
  // interface added to a class must also be added to the list in that class.
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvBCryptProvider, IKvObject>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  // The reference count is in TInterfacedObject, while the interfaces declare the same methods
  // through virtual bases. These overrides bring both to the one count.
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  TObject* Implementor() override { return this; }
  // The handle is lent, not given: it is closed when this object is destroyed, so the caller must
  // hold a reference while using it.
  void* GetHandle() override { return FProvider; }
  TKvCryptAlgorithm GetAlgorithm() override { return FAlgorithm; }

 protected:
  String FProviderName;
  TKvCryptAlgorithm FAlgorithm;
  BCRYPT_ALG_HANDLE FProvider = nullptr;
};

// Hashes or HMACs with one provider handle for many digests. StartHash keeps a template hash that
// is never fed and hands out duplicates; Digest feeds such a duplicate through a callback,
// finishes it and destroys it. The public methods check their input and differ in how they supply
// the bytes to Digest.
class TKvBCryptHash : public TKvBCryptProvider, public virtual IKvBCryptHash {
 public:
  KV_CLASS(TKvBCryptHash, TKvBCryptProvider, u"uKvBCrypt")
  // Called with the open hash and a cancel flag; a set flag leaves the hash unfinished.
  using THashProc = std::function<void(BCRYPT_HASH_HANDLE AHash, bool& ACancel)>;

  TKvBCryptHash(const String& AProvider, TKvCryptHashAlgorithm AHashAlgorithm)
      : TKvBCryptHash(AProvider, AHashAlgorithm, false) {}
  ~TKvBCryptHash() override {
    // The template's handle goes before its memory: FKeyedObject is a member, and members are
    // freed after this body has run. The base class closes the provider after that.
    if (FKeyed) {
      try {
        BCryptDestroyHash(FKeyed);
      } catch (...) {
      }
    }
    Wipe(FKey);
  }

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvBCryptHash, IKvBCryptProvider>(this, AIID, AObj)) return S_OK;
    return TKvBCryptProvider::QueryInterface(AIID, AObj);
  }

  // Every digest starts as a copy of a hash made once and never fed, so
  // that an HMAC's key is not worked in again for each one.
  BCRYPT_HASH_HANDLE StartHash(TObjectMemory& AObject) {
    // Made at the first digest and not in the constructor, because the HMAC class sets FKey in its
    // constructor body, after this part of the object has been built. A template made earlier
    // would have no key.
    if (!FKeyed) {
      auto memory = std::make_unique<TObjectMemory>(AObject.Size());
      FKeyed = BCryptCreateHash(FProvider, memory->Data(), memory->Size(), FKey.GetBuffer(), FKey.GetSize(), 0);
      // The memory moves into the member after the creation has succeeded. If BCryptCreateHash
      // raises, FKeyed is still null, the local pointer frees the memory, and the next digest
      // tries again.
      FKeyedObject = std::move(memory);
    }
    return BCryptDuplicateHash(FKeyed, AObject.Data(), AObject.Size(), 0);
  }

  // The provider's sizes are read once; the hash object's memory is the
  // object's own, used by one digest at a time (a digest begun inside
  // another, from a callback, gets memory of its own).
  TKvBytes Hash(const THashProc& AProc) { return Digest(AProc); }

  template <class F>
  TKvBytes Digest(const F& AProc) {
    // Stays empty when the callback cancels; otherwise it receives the digest.
    TKvBytes result;
    if (!FObject) {
      FObject = std::make_unique<TObjectMemory>(ULongProperty(FProvider, u"ObjectLength"));
      FDigestLength = ULongProperty(FProvider, u"HashDigestLength");
    }
    // Declared before the guard below, so it is freed after the guard has destroyed the hash that
    // lives in this memory.
    std::unique_ptr<TObjectMemory> nested;
    TObjectMemory* object = FObject.get();
    // FHashing is true when a callback of a running digest starts another one on the same object.
    // FObject then holds the outer hash state, and sharing it would overwrite that state.
    if (FHashing) object = (nested = std::make_unique<TObjectMemory>(FObject->Size())).get();
    BCRYPT_HASH_HANDLE hash = StartHash(*object);
    // Runs on every way out, also when the callback raises. It puts FHashing back to the value
    // found on entry: false after an outer digest, true after a nested one, so that the outer
    // digest still counts as running.
    struct TDestroy {
      BCRYPT_HASH_HANDLE H;
      bool& Hashing;
      bool Was;
      ~TDestroy() {
        Hashing = Was;
        try {
          BCryptDestroyHash(H);
        } catch (...) {
        }
      }
    } destroy{hash, FHashing, FHashing};
    // Set after the guard has stored the old value. The other way round, the guard would restore
    // true, and each later digest would allocate memory as if it were nested.
    FHashing = true;
    bool cancel = false;
    AProc(hash, cancel);
    // A callback that has handed the hash to a function which finishes it must set the flag, as
    // DoDeriveCSP does; finishing the same hash twice is an error in CNG.
    if (!cancel) {
      result = OutputBytes(FDigestLength);
      BCryptFinishHash(hash, result.GetBuffer(), result.GetSize(), 0);
    }
    return result;
  }

  TKvBytes HashBuffer(const void* ABuffer, NativeUInt ABufSize) override {
    // A null pointer and a size of 0 fail with the same message. HashBytes and the raw string
    // overload come through here and rely on this check.
    Assert(ABuffer && ABufSize > 0, NoDataSupplied);
    // CNG takes 32-bit sizes. The checked conversion keeps a larger buffer from being hashed in
    // part with a size cut to its low bits.
    const ULONG size = RangeChecked<ULONG>(ABufSize);
    return Digest([&](BCRYPT_HASH_HANDLE h, bool&) { BCryptHashData(h, ABuffer, size, 0); });
  }
  TKvBytes HashBytes(const TKvBytes& b) override { return HashBuffer(b.GetBuffer(), b.GetSize()); }
  // The flag decides which bytes are hashed, UTF-8 or UTF-16, so the same text has two different
  // digests. "ab" is 2 bytes in the one and 4 in the other.
  TKvBytes HashString(const String& s, bool AUTF8Encode) override {
    Assert(!s.empty(), NoDataSupplied);
    return HashBytes(TKvBytes::FromString(s, AUTF8Encode));
  }
  // Hashes the bytes as they stand, without any conversion of the encoding.
  TKvBytes HashString(const RawByteString& s) override { return HashBuffer(s.data(), s.size()); }
  TKvBytes HashStream(TStream* s, bool AResetStreamPos) override {
    Assert(s != nullptr, NoDataSupplied);
    if (AResetStreamPos) s->SetPosition(0);
    const Int64 size = s->Size();
    // What counts is the data after the current position. A stream that is not empty but stands at
    // its end fails here unless AResetStreamPos moved it back first.
    Assert(size - s->Position() > 0, NoDataSupplied);
    auto* memory = dynamic_cast<TKvMemoryStream*>(s);
    // A memory stream at its start is hashed straight from its buffer in one call, without
    // copying. At any other position the loop below reads from where the stream stands.
    if (memory && s->Position() == 0)
      return HashBuffer(memory->Buffer(), static_cast<NativeUInt>(size));
    return Hash([&](BCRYPT_HASH_HANDLE h, bool&) {
      // No larger than the stream: 300 bytes get a 300-byte buffer, and a long stream gets one of
      // 1 MiB that is filled again and again.
      TBytes buffer(static_cast<size_t>(std::min<Int64>(size, StreamChunk)));
      for (;;) {
        const Int64 n = s->Read(buffer.data(), static_cast<Int64>(buffer.size()));
        // Reading goes on until a read yields nothing, so short reads are fine; each call hashes
        // exactly the n bytes that were read.
        if (n <= 0) break;
        BCryptHashData(h, buffer.data(), static_cast<ULONG>(n), 0);
      }
    });
  }

 protected:
  TKvBCryptHash(const String& AProvider, TKvCryptHashAlgorithm AHashAlgorithm, bool AHmac)
      : TKvBCryptProvider(AProvider, AHashAlgorithm, AHmac ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0) {}
  TKvBytes FKey;  // the HMAC secret, a copy of its own
  std::unique_ptr<TObjectMemory> FObject;
  BCRYPT_HASH_HANDLE FKeyed = nullptr;  // the hash every digest starts from (keyed for an HMAC)
  std::unique_ptr<TObjectMemory> FKeyedObject;
  ULONG FDigestLength = 0;
  // True while a digest uses FObject. It is a plain flag that handles nesting within one thread;
  // nothing here locks it, so one object must not compute digests on two threads at once.
  bool FHashing = false;
};

// Differs from the plain hash in two things: the provider is opened with the HMAC flag, and FKey
// is set, which StartHash works into the template. All digests of one object thus use the same
// key.
class TKvBCryptHMAC : public TKvBCryptHash {
 public:
  KV_CLASS(TKvBCryptHMAC, TKvBCryptHash, u"uKvBCrypt")
  TKvBCryptHMAC(const String& AProvider, TKvCryptHashAlgorithm AHashAlgorithm, const TKvBytes& AKey)
      : TKvBCryptHash(AProvider, AHashAlgorithm, true) {
    // The provider is already open at this point. When the assertion fails, the base class
    // destructors still run and close it.
    Assert(AKey.GetSize() > 0, NoDataSupplied);
    FKey = TKvBytes::FromBuffer(AKey.GetBuffer(), static_cast<Integer>(AKey.GetSize()));
  }
  TKvBCryptHMAC(const String& AProvider, TKvCryptHashAlgorithm AHashAlgorithm, const String& APassword)
      : TKvBCryptHash(AProvider, AHashAlgorithm, true) {
    Assert(!APassword.empty(), NoDataSupplied);
    // The UTF-8 bytes of the password are the HMAC key as they are; no salt or iteration is
    // involved.
    FKey = TKvBytes::FromString(APassword, true);
  }
};

// ---------------------------------------------------------------------------
// Ciphers and keys.

class TKvBCryptBaseCipher;

// The common part of all keys: the CNG handle, a counted reference to the cipher or provider that
// made it, and the mark that it has been used. The operations themselves are in the cipher, which
// fetches the handle through GetKeyHandle; the handle passes into the key's ownership with the
// constructor.
class TKvBCryptBaseKey : public TInterfacedObject,
                         public virtual IKvBCryptBaseKeyEx,
                         public virtual IKvBCryptBaseKey,
                         public virtual IKvObject {
 public:
  KV_CLASS(TKvBCryptBaseKey, TInterfacedObject, u"uKvBCrypt")
  TKvBCryptBaseKey(TKvBCryptBaseCipher* AProvider, BCRYPT_KEY_HANDLE AKeyHandle);
  ~TKvBCryptBaseKey() override {
    try {
      BCryptDestroyKey(FKeyHandle);
    } catch (...) {
    }
  }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvBCryptBaseKey, IKvBCryptBaseKeyEx, IKvObject>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  TObject* Implementor() override { return this; }
  void InvalidateKey() override { FInvalidated = true; }
  TKvCryptAlgorithm GetAlgorithm() override;
  void* GetKeyHandle() override {
    // The one place where a used key is refused. Code that works with FKeyHandle directly, such as
    // the exports, does not pass this check and so still works after the key has been used.
    if (FInvalidated) throw Exception(KeyInvalidated);
    return FKeyHandle;
  }

  TKvBytes ExportKey() {
    // The first call, without a buffer, yields the size; the second writes the blob and yields the
    // count written, to which the value is then cut. ImportKey of a cipher takes this same blob
    // type back.
    const ULONG size = BCryptExportKey(FKeyHandle, nullptr, u"KeyDataBlob", nullptr, 0, 0);
    TKvBytes blob = TKvBytes::Create(size);
    blob.SetSize(BCryptExportKey(FKeyHandle, nullptr, u"KeyDataBlob", blob.GetBuffer(), size, 0));
    return blob;
  }

 protected:
  // Without this reference the cipher, and with it the provider handle, could be freed while the
  // key is still in use. It points one way, from key to cipher, so no cycle arises.
  TIntf<IInterface> FProvider;  // keeps the cipher alive
  // The same object as FProvider, as a class pointer for calls to methods that are not in its
  // interface. It holds no reference of its own.
  TKvBCryptBaseCipher* FCipher;
  BCRYPT_KEY_HANDLE FKeyHandle;
  bool FInvalidated = false;
};

// Holds the memory its CNG key lives in; freed after the key handle.
class TKvBCryptSymKey : public TKvBCryptBaseKey {
 public:
  KV_CLASS(TKvBCryptSymKey, TKvBCryptBaseKey, u"uKvBCrypt")
  TKvBCryptSymKey(TKvBCryptBaseCipher* AProvider, BCRYPT_KEY_HANDLE AKeyHandle, std::unique_ptr<TObjectMemory> AKeyObj)
      : TKvBCryptBaseKey(AProvider, AKeyHandle), FKeyObj(std::move(AKeyObj)) {}
  ~TKvBCryptSymKey() override {
    try {
      BCryptDestroyKey(FKeyHandle);
    } catch (...) {
    }
  }

 protected:
  std::unique_ptr<TObjectMemory> FKeyObj;
};

// Encryption and decryption for symmetric and RSA keys alike. A call fetches the key's handle,
// marks the key as used and runs CNG twice, once for the size and once for the data; streams go
// through TransformStream in chunks. GCM takes a path of its own with TGcm, and its tag passes
// through FAuthTag, which belongs to the cipher and not to a key.
class TKvBCryptBaseCipher : public TKvBCryptProvider, public virtual IKvBCryptBaseCipher {
 public:
  KV_CLASS(TKvBCryptBaseCipher, TKvBCryptProvider, u"uKvBCrypt")
  TKvBCryptBaseCipher(const String& AProvider, TKvCryptCipherAlgorithm ACryptAlgorithm,
                      TKvBCryptChainingMode AChainingMode)
      : TKvBCryptProvider(AProvider, ACryptAlgorithm, 0), FChainingMode(AChainingMode) {
    if (AChainingMode == bccmGCM) {
      // GCM is defined for ciphers with 128-bit blocks, and of the algorithms here AES is the one
      // accepted. The provider opened by the base class is closed again when this raises.
      if (!IsAES(ACryptAlgorithm)) throw EInvalidOperation(u"GCM Chaining is only supported by AES!");
      // GCM uses a 12-byte nonce whatever the block length, and TGcm insists on this length.
      FIVSize = 12;
    } else if (ACryptAlgorithm == calgRSA) {
      FIVSize = 0;
    } else {
      // For the other modes the IV is one block: 16 bytes for AES, 8 for DES.
      FIVSize = static_cast<Integer>(ULongProperty(FProvider, u"BlockLength"));
    }
    // The mode is set on the provider, and keys take it over when they are made, so this has to
    // happen in the constructor, before any key exists. With bccmNA the provider keeps the mode it
    // was opened with.
    if (AChainingMode != bccmNA) {
      const String mode = KvBCryptChainingMode[AChainingMode];
      BCryptSetProperty(FProvider, u"ChainingMode", mode.data(), static_cast<ULONG>(mode.size() * 2), 0);
    }
  }
  // An asymmetric key provider: no chaining mode, and no IV until a key is made.
  TKvBCryptBaseCipher(const String& AProvider, TKvCryptAlgorithm AAsymmetricAlgorithm)
      : TKvBCryptProvider(AProvider, AAsymmetricAlgorithm, 0), FChainingMode(bccmNA) {}
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvBCryptBaseCipher, IKvBCryptProvider>(this, AIID, AObj)) return S_OK;
    return TKvBCryptProvider::QueryInterface(AIID, AObj);
  }

  TKvBytes EncryptBuffer(const TIntf<IKvBCryptBaseKey>& AKey, const void* ABuffer, NativeUInt ABufSize,
                         const TBytes& AIV) override {
    Assert(ABuffer && ABufSize > 0, NoDataSupplied);
    // Checked before the key is touched: input that is empty or too large raises without using the
    // key up.
    const ULONG size = RangeChecked<ULONG>(ABufSize);
    // Must come before Invalidate, since GetKeyHandle raises once the key is marked. The plain
    // handle stays valid afterwards, because the mark does not destroy it.
    BCRYPT_KEY_HANDLE key = AKey->GetKeyHandle();
    TKvBytes result;
    if (FChainingMode != bccmGCM) {
      // A copy, because CNG writes the next chaining value into the IV buffer while it encrypts;
      // the caller's IV stays as it was. ECB has no chaining, so an IV given for it is ignored.
      TBytes iv = FChainingMode == bccmECB ? TBytes() : AIV;
      void* ivp = iv.empty() ? nullptr : iv.data();
      const ULONG flags = Flags();
      // Marked before the encryption, so a key counts as used even if CNG then fails.
      Invalidate(AKey);
      // Asks for the size alone. With block padding the output is longer than the input: 16 bytes
      // in AES-CBC need 32, because a full block of padding is added.
      const ULONG needed = BCryptEncrypt(key, ABuffer, size, nullptr, ivp, static_cast<ULONG>(iv.size()), nullptr,
                                         0, flags);
      result = OutputBytes(needed);
      result.SetSize(BCryptEncrypt(key, ABuffer, size, nullptr, ivp, static_cast<ULONG>(iv.size()),
                                   result.GetBuffer(), needed, flags));
      return result;
    }
    // Built before the key is marked, so a nonce of the wrong length raises and leaves the key
    // usable.
    TGcm gcm(*this, AIV, true, TKvBytes());
    Invalidate(AKey);
    const ULONG needed = BCryptEncrypt(key, ABuffer, size, &gcm.Info, nullptr, 0, nullptr, 0, 0);
    result = OutputBytes(needed);
    result.SetSize(BCryptEncrypt(key, ABuffer, size, &gcm.Info, nullptr, 0, result.GetBuffer(), needed, 0));
    // CNG has written the tag into the buffer that Info points to. It is kept in the cipher, where
    // GetAuthTag and the overloads with an AuthTag parameter read it; the next GCM encryption
    // replaces it.
    FAuthTag = TKvBytes(gcm.Tag);
    return result;
  }

  TKvBytes EncryptBytes(const TIntf<IKvBCryptBaseKey>& AKey, const TKvBytes& b, const TBytes& AIV) override {
    return EncryptBuffer(AKey, b.GetBuffer(), b.GetSize(), AIV);
  }
  TKvBytes EncryptString(const TIntf<IKvBCryptBaseKey>& AKey, const String& s, bool AUTF8Encode,
                         const TBytes& AIV) override {
    // Checked here so that an empty string fails before anything is encoded.
    Assert(!s.empty(), NoDataSupplied);
    TKvBytes plain = TKvBytes::FromString(s, AUTF8Encode);
    TKvBytes result = EncryptBytes(AKey, plain, AIV);
    Wipe(plain);
    return result;
  }

  TKvBytes DecryptBytes(const TIntf<IKvBCryptBaseKey>& AKey, const TKvBytes& b, const TBytes& AIV) override {
    Assert(b.GetSize() > 0, NoDataSupplied);
    BCRYPT_KEY_HANDLE key = AKey->GetKeyHandle();
    TKvBytes result;
    if (FChainingMode != bccmGCM) {
      // An empty IV stands for FIVSize zero bytes, for AES in CBC mode 16 of them. As in
      // EncryptBuffer this is a copy, since CNG changes the buffer.
      TBytes iv = FChainingMode == bccmECB ? TBytes() : AIV.empty() ? TBytes(static_cast<size_t>(FIVSize)) : AIV;
      void* ivp = iv.empty() ? nullptr : iv.data();
      const ULONG flags = Flags();
      Invalidate(AKey);
      const ULONG needed = BCryptDecrypt(key, b.GetBuffer(), b.GetSize(), nullptr, ivp,
                                         static_cast<ULONG>(iv.size()), nullptr, 0, flags);
      result = OutputBytes(needed);
      // The size found first still includes the padding; the second call yields the count without
      // it. 32 bytes of AES-CBC that hold 20 bytes of text end up as 20.
      result.SetSize(BCryptDecrypt(key, b.GetBuffer(), b.GetSize(), nullptr, ivp, static_cast<ULONG>(iv.size()),
                                   result.GetBuffer(), needed, flags));
      return result;
    }
    // The expected tag is whatever FAuthTag holds at this moment, so it has to be set before the
    // call, through SetAuthTag or an overload that takes the tag.
    TGcm gcm(*this, AIV, false, FAuthTag);
    TBytes iv(BlockLength());
    Invalidate(AKey);
    const ULONG needed = BCryptDecrypt(key, b.GetBuffer(), b.GetSize(), &gcm.Info, iv.data(),
                                       static_cast<ULONG>(iv.size()), nullptr, 0, 0);
    result = OutputBytes(needed);
    NTSTATUS status = 0;
    // This overload hands the status back instead of raising, so that the output can be wiped
    // before the error goes out.
    const ULONG written = BCryptDecrypt(key, b.GetBuffer(), b.GetSize(), &gcm.Info, iv.data(),
                                        static_cast<ULONG>(iv.size()), result.GetBuffer(), needed, 0, status);
    if (status != 0) {
      // Plain text whose tag did not match must not be used, so it is overwritten before
      // CheckGcmStatus raises.
      Wipe(result);
      CheckGcmStatus(status);
    }
    result.SetSize(written);
    return result;
  }

  String DecryptString(const TIntf<IKvBCryptBaseKey>& AKey, const TKvBytes& s, bool AUTF8Decode,
                       const TBytes& AIV) override {
    // Decrypts to bytes first and then reads them as UTF-8 or UTF-16. AUTF8Decode must match the
    // flag used for encrypting, or the text comes out wrong without any error. The bytes in
    // between are wiped; the returned string is the caller's to protect.
    TKvBytes plain = DecryptBytes(AKey, s, AIV);
    String result = plain.ToString(AUTF8Decode);
    Wipe(plain);
    return result;
  }
  String DecryptString(const TIntf<IKvBCryptBaseKey>& AKey, const String& s, TKvBinEncoding AStringEncoding,
                       bool AUTF8Decode, const TBytes& AIV) override {
    // Turns the text, for example hex or Base64, into bytes and goes on as above. A string that
    // cannot be decoded raises before the key is touched.
    return DecryptString(AKey, TKvBytes::Decode(s, AStringEncoding), AUTF8Decode, AIV);
  }

  void EncryptStream(const TIntf<IKvBCryptBaseKey>& AKey, TStream* ASource, TStream* ADest,
                     const TBytes& AIV) override {
    TransformStream(AKey, ASource, ADest, AIV, true);
  }
  void DecryptStream(const TIntf<IKvBCryptBaseKey>& AKey, TStream* ASource, TStream* ADest,
                     const TBytes& AIV) override {
    TransformStream(AKey, ASource, ADest, AIV, false);
  }

  TKvBCryptChainingMode ChainingMode() const { return FChainingMode; }

 protected:
  // The authenticated-cipher mode information with its buffers.
  struct TGcm {
    // Info holds plain pointers into these vectors, so they must not be resized while it is in
    // use, and a copy of the struct would still point at the buffers of the first.
    TBytes Nonce, Aad, Tag, Mac;
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO Info{};
    TGcm(TKvBCryptBaseCipher& ACipher, const TBytes& ANonce, bool AEncrypt, const TKvBytes& ATag) : Nonce(ANonce) {
      // Applies to decryption alone. An empty nonce for encryption goes on to the length check
      // below and raises, so a caller cannot encrypt with the zero nonce by leaving the argument
      // out.
      if (Nonce.empty() && !AEncrypt) Nonce.assign(12, 0);  // data made with the zero nonce stays readable
      if (Nonce.size() != 12) throw EArgumentException(u"GCM Chaining requires a Nonce of 12 bytes!");
      // The longest tag the provider offers, 16 bytes for AES-GCM. It also sets the length of the
      // MAC buffer, which CNG needs to carry its state from one chained call to the next.
      const size_t t = LengthsProperty(ACipher.FProvider, u"AuthTagLength").dwMaxLength;
      // The additional data is a run of zero bytes as long as the tag. It enters the tag's
      // computation, so another program must supply the same bytes to verify or produce data for
      // this code, and a change here makes existing data fail.
      Aad.assign(t, 0);
      // For encryption this is room for the tag to be written. For decryption it is the expected
      // tag, or zeros when none was set, which then go through the ordinary comparison.
      Tag = ATag.GetSize() ? TBytes(ATag) : TBytes(t);
      Mac.assign(t, 0);
      Info.cbSize = sizeof(Info);
      Info.dwInfoVersion = BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO_VERSION;
      Info.pbNonce = Nonce.data();
      Info.cbNonce = static_cast<ULONG>(Nonce.size());
      Info.pbAuthData = Aad.data();
      Info.cbAuthData = static_cast<ULONG>(Aad.size());
      Info.pbTag = Tag.data();
      Info.cbTag = static_cast<ULONG>(Tag.size());
      Info.pbMacContext = Mac.data();
      Info.cbMacContext = static_cast<ULONG>(Mac.size());
    }
  };

  // RSA takes PKCS #1 padding, the block ciphers CNG's block padding. The GCM calls pass 0
  // instead, since GCM output is as long as its input.
  ULONG Flags() const { return FAlgorithm == calgRSA ? BCRYPT_PAD_PKCS1 : BCRYPT_BLOCK_PADDING; }
  ULONG BlockLength() { return ULongProperty(FProvider, u"BlockLength"); }

  static void Invalidate(const TIntf<IKvBCryptBaseKey>& AKey) {
    // Asks for the internal interface instead of casting, so a key object that does not offer it
    // is left alone. The keys in this code answer through TKvBCryptBaseKey.
    if (TIntf<IKvBCryptBaseKeyEx> ex = KvQueryIntf<IKvBCryptBaseKeyEx>(AKey)) ex->InvalidateKey();
  }

  // Every failed check is the authentication failure, also without a tag set.
  static void CheckGcmStatus(NTSTATUS AStatus) {
    if (AStatus == STATUS_AUTH_TAG_MISMATCH) throw EKvBCryptException(AuthFailure, AStatus);
    CheckBCryptError(u"BCryptDecrypt", AStatus);
  }

  // Reads the source from its current position to its end and appends to the destination at its
  // position. Chunks that are followed by more data are processed without padding, and the last
  // one closes the operation. A failed GCM decryption wipes what it has written.
  void TransformStream(const TIntf<IKvBCryptBaseKey>& AKey, TStream* ASource, TStream* ADest, const TBytes& AIV,
                       bool AEncrypt) {
    Assert(ASource && ADest, NoDataSupplied);
    Int64 remaining = ASource->Size() - ASource->Position();
    Assert(remaining > 0, NoDataSupplied);
    // A mode must have been chosen, because chunks can be joined correctly only by a defined
    // chaining. RSA providers have bccmNA, so streams with RSA keys are refused here too.
    Assert(FChainingMode != bccmNA);
    BCRYPT_KEY_HANDLE key = AKey->GetKeyHandle();
    // At least 1, because the next line divides by it.
    const ULONG block = std::max<ULONG>(BlockLength(), 1);
    const ULONG chunk = (StreamChunk / block) * block;
    // The output has one block to spare: a last chunk that fills the input buffer completely grows
    // by a whole block of padding.
    TBytes in(chunk), out(chunk + block);
    // Both buffers held plain text or its encryption, and one of them surely held plain text. The
    // guard wipes them on each way out, also after an exception.
    struct TWipeBuffers {
      TBytes &A, &B;
      ~TWipeBuffers() {
        Wipe(A);
        Wipe(B);
      }
    } wipeBuffers{in, out};
    // Hides the direction from the loops below. AStatus matters for decryption alone: when it is
    // given, a failure is returned through it, otherwise the call raises.
    auto transform = [&](ULONG ASize, void* APadding, void* AIVp, ULONG AIVSize, ULONG AFlags, NTSTATUS* AStatus) {
      if (AEncrypt) return BCryptEncrypt(key, in.data(), ASize, APadding, AIVp, AIVSize, out.data(),
                                         static_cast<ULONG>(out.size()), AFlags);
      if (AStatus)
        return BCryptDecrypt(key, in.data(), ASize, APadding, AIVp, AIVSize, out.data(),
                             static_cast<ULONG>(out.size()), AFlags, *AStatus);
      return BCryptDecrypt(key, in.data(), ASize, APadding, AIVp, AIVSize, out.data(), static_cast<ULONG>(out.size()),
                           AFlags);
    };
    if (FChainingMode != bccmGCM) {
      // One IV buffer for the whole stream. CNG leaves the next chaining value in it after each
      // call, which is what ties a chunk to the one before; a fresh copy for each chunk would
      // break CBC and CFB at every chunk's start.
      TBytes iv = FChainingMode == bccmECB ? TBytes() : AIV.empty() ? TBytes(static_cast<size_t>(FIVSize)) : AIV;
      void* ivp = iv.empty() ? nullptr : iv.data();
      const ULONG ivSize = static_cast<ULONG>(iv.size());
      // Greater, not greater or equal, so that the last chunk is never empty and can carry the
      // padding. 2500000 bytes with 16-byte blocks go as 1048576, 1048576 and 402848; the last is
      // 25178 whole blocks, so encryption writes 402864.
      while (remaining > chunk) {
        ASource->ReadBuffer(in.data(), chunk);
        // No padding flag here. The chunk is a whole number of blocks, so exactly as many bytes
        // come out as went in.
        transform(chunk, nullptr, ivp, ivSize, 0, nullptr);
        ADest->WriteBuffer(out.data(), chunk);
        remaining -= chunk;
      }
      const ULONG last = static_cast<ULONG>(remaining);
      ASource->ReadBuffer(in.data(), last);
      // The padding is added or removed in this call, so the count written differs from the count
      // read and has to be taken from the result.
      const ULONG written = transform(last, nullptr, ivp, ivSize, Flags(), nullptr);
      ADest->WriteBuffer(out.data(), written);
      if (AEncrypt) Invalidate(AKey);
      return;
    }
    TGcm gcm(*this, AIV, AEncrypt, AEncrypt ? TKvBytes() : FAuthTag);
    TBytes iv(block);
    // Remembered so that a failed decryption can go back and overwrite exactly its own output, not
    // what the destination held before.
    const Int64 start = ADest->Position();
    Int64 total = 0;
    NTSTATUS status = 0;
    try {
      while (remaining > chunk) {
        ASource->ReadBuffer(in.data(), chunk);
        // Tells CNG that more data follows: it keeps the running state in the MAC buffer and the
        // IV and neither writes nor checks the tag yet.
        gcm.Info.dwFlags |= BCRYPT_AUTH_MODE_CHAIN_CALLS_FLAG;
        transform(chunk, &gcm.Info, iv.data(), block, 0, nullptr);
        // When decrypting, this is plain text whose tag has not been checked yet. Readers of the
        // destination must wait until the whole call has returned.
        ADest->WriteBuffer(out.data(), chunk);
        total += chunk;
        remaining -= chunk;
      }
      const ULONG last = static_cast<ULONG>(remaining);
      ASource->ReadBuffer(in.data(), last);
      // Without the flag CNG closes the computation. This call writes the tag when encrypting and
      // compares it when decrypting, so it has to be made exactly once, at the end.
      gcm.Info.dwFlags &= ~BCRYPT_AUTH_MODE_CHAIN_CALLS_FLAG;
      const ULONG written = transform(last, &gcm.Info, iv.data(), block, 0, AEncrypt ? nullptr : &status);
      // After a failed check the last chunk is not written at all; the chunks before it are what
      // WipeWritten has to remove.
      if (status == 0) {
        ADest->WriteBuffer(out.data(), written);
        total += written;
      }
    } catch (...) {
      // Reached when reading, writing or CNG raises. Decrypted text that was never authenticated
      // is wiped; encrypted output is left where it is. The first exception goes on to the caller.
      if (!AEncrypt) WipeWritten(ADest, start, total);
      throw;
    }
    if (status != 0) {
      WipeWritten(ADest, start, total);
      CheckGcmStatus(status);
    }
    if (AEncrypt) {
      // Stored after the last chunk has been written, so a failed encryption leaves the earlier
      // tag in place.
      FAuthTag = TKvBytes(gcm.Tag);
      Invalidate(AKey);
    }
  }

  // Overwrites what a failed decryption wrote and goes back to where it began.
  static void WipeWritten(TStream* ADest, Int64 AStart, Int64 ACount) {
    // Nothing written, nothing to do; the destination is then not even repositioned, so a short
    // input with a wrong tag never needs a stream that can seek.
    if (ACount <= 0) return;
    try {
      ADest->SetPosition(AStart);
      // At most 1 MiB of zeros, written as often as needed. 2.5 MiB take three writes, the last of
      // half a MiB. The destination keeps its length, so the zeros stay in it.
      TBytes zeros(static_cast<size_t>(std::min<Int64>(ACount, StreamChunk)));
      for (Int64 left = ACount; left > 0;) {
        const Int64 n = std::min<Int64>(left, static_cast<Int64>(zeros.size()));
        ADest->WriteBuffer(zeros.data(), n);
        left -= n;
      }
      ADest->SetPosition(AStart);
    } catch (...) {
    }
  }

  friend class TKvBCryptBaseKey;
  // The tag of the last GCM encryption, or the one set for the next decryption. Keys of the same
  // cipher share it, so operations that depend on it must not overlap.
  TKvBytes FAuthTag;
  // The length of the zero IV that stands in for an empty one.
  Integer FIVSize = 0;
  TKvBCryptChainingMode FChainingMode;
};

// Takes the counted reference and the class pointer from the same argument. The cast names one
// interface, because the cipher converts to IInterface along more than one path.
TKvBCryptBaseKey::TKvBCryptBaseKey(TKvBCryptBaseCipher* AProvider, BCRYPT_KEY_HANDLE AKeyHandle)
    : FProvider(static_cast<IKvBCryptBaseCipher*>(AProvider)), FCipher(AProvider), FKeyHandle(AKeyHandle) {}

// Defined here because it needs the complete cipher class, which is declared after the key.
TKvCryptAlgorithm TKvBCryptBaseKey::GetAlgorithm() { return FCipher->GetAlgorithm(); }

// Makes keys from random bytes, passwords, blobs and derivation functions. Most ways fill a secret
// of FKeyByteLen bytes and pass it through KeyFromSecret; a blob is imported directly. NewKey,
// supplied by the two derived ciphers, decides the class of the key, so the derivation code is
// shared between GCM and the other modes.
class TKvBCryptSymmetricCipher : public TKvBCryptBaseCipher {
 public:
  KV_CLASS(TKvBCryptSymmetricCipher, TKvBCryptBaseCipher, u"uKvBCrypt")
  TKvBCryptSymmetricCipher(const String& AProvider, TKvCryptSymmetricEncryptionAlgorithm ACryptAlgorithm,
                           TKvBCryptChainingMode AChainingMode, Cardinal AKeyByteLen)
      : TKvBCryptBaseCipher(AProvider, static_cast<TKvCryptAlgorithm>(ACryptAlgorithm), AChainingMode) {
    const BCRYPT_KEY_LENGTHS_STRUCT l = LengthsProperty(FProvider, u"KeyLengths");
    FKeySize = TKvBCryptKeySize{l.dwMinLength, l.dwMaxLength, l.dwIncrement};
    // The lengths in FKeySize are bits, this one is bytes. A caller that passes 0 gets the longest
    // key: calgAES reports at most 256 bits, so 32 bytes.
    FKeyByteLen = AKeyByteLen ? AKeyByteLen : FKeySize.MaxLength / 8;
  }

 protected:
  // Makes the cipher's kind of key over a handle and its memory.
  virtual TKvBCryptSymKey* NewKey(BCRYPT_KEY_HANDLE AHandle, std::unique_ptr<TObjectMemory> AMemory) = 0;

  // AKeyBytes must hold at least FKeyByteLen bytes, since that count is passed on without a look
  // at the vector's size. The callers here allocate exactly that many. The key object lives in the
  // memory made here, which therefore goes along to the key.
  TKvBCryptSymKey* KeyFromBytes(const TBytes& AKeyBytes) {
    auto memory = std::make_unique<TObjectMemory>(ULongProperty(FProvider, u"ObjectLength"));
    BCRYPT_KEY_HANDLE h =
        BCryptGenerateSymmetricKey(FProvider, memory->Data(), memory->Size(), AKeyBytes.data(), FKeyByteLen, 0);
    return Adopt(h, std::move(memory));
  }
  TKvBCryptSymKey* Adopt(BCRYPT_KEY_HANDLE AHandle, std::unique_ptr<TObjectMemory> AMemory) {
    try {
      return NewKey(AHandle, std::move(AMemory));
    } catch (...) {
      BCryptDestroyKey(AHandle);
      throw;
    }
  }
  // Wipes the bytes after making the key.
  TKvBCryptSymKey* KeyFromSecret(TBytes& ASecret) {
    // A guard and not a call at the end, so that the secret is wiped when making the key raises as
    // well.
    struct TWipe {
      TBytes& B;
      ~TWipe() { Wipe(B); }
    } wipe{ASecret};
    return KeyFromBytes(ASecret);
  }

  TKvBCryptSymKey* DoGenerateKey() {
    TBytes secret(FKeyByteLen);
    // Without a provider handle, CNG is told by the flag to use the system's preferred generator.
    BCryptGenRandom(nullptr, secret.data(), FKeyByteLen, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return KeyFromSecret(secret);
  }
  // The password's bytes become the key directly, without hashing. With a 16-byte key, "abc" gives
  // those 3 bytes and 13 zeros; a password of 40 bytes is cut to the first 16. Lengths are counted
  // in UTF-8, where a character may take several bytes. The DeriveKey methods are the ones that
  // stretch a password.
  TKvBCryptSymKey* DoImportPassword(const String& APassword) {
    Assert(!APassword.empty(), NoDataSupplied);
    TKvBytes utf8 = TKvBytes::FromString(APassword, true);
    // Starts as zeros, which are the filling after a short password.
    TBytes secret(FKeyByteLen);
    std::copy_n(utf8.GetBuffer(), std::min<size_t>(utf8.GetSize(), FKeyByteLen), secret.begin());
    Wipe(utf8);
    return KeyFromSecret(secret);
  }
  TKvBCryptSymKey* DoImportBlob(const TKvBytes& AKey) {
    Assert(AKey.GetSize() > 0, NoDataSupplied);
    // The key's length comes from the blob here, not from FKeyByteLen, so the cipher accepts what
    // ExportKey of another key length of the same algorithm has written, as far as CNG does.
    auto memory = std::make_unique<TObjectMemory>(ULongProperty(FProvider, u"ObjectLength"));
    BCRYPT_KEY_HANDLE h = BCryptImportKey(FProvider, nullptr, u"KeyDataBlob", memory->Data(), memory->Size(),
                                          AKey.GetBuffer(), AKey.GetSize(), 0);
    return Adopt(h, std::move(memory));
  }
  // Derives the key the way CryptoAPI's CryptDeriveKey does. BCryptDeriveKeyCapi wants a hash that
  // has been fed but not finished, which is why this goes through the callback of TKvBCryptHash.
  TKvBCryptSymKey* DoDeriveCSP(const TKvBytes& AInput, TKvCryptHashAlgorithm AHashAlgorithm) {
    Assert(AInput.GetSize() > 0, NoDataSupplied);
    TIntf<TKvBCryptHash> hash(New<TKvBCryptHash>(FProviderName, AHashAlgorithm));
    TBytes secret(FKeyByteLen);
    hash->Hash([&](BCRYPT_HASH_HANDLE h, bool& ACancel) {
      BCryptHashData(h, AInput.GetBuffer(), AInput.GetSize(), 0);
      BCryptDeriveKeyCapi(h, FProvider, secret.data(), FKeyByteLen, 0);
      // The derivation has finished the hash itself. The flag keeps Digest from finishing it
      // again; its empty result is ignored.
      ACancel = true;
    });
    return KeyFromSecret(secret);
  }
  // Through a key of the derivation function's own provider, closed again also on failure.
  TKvBCryptSymKey* DoDeriveKdf(TKvCryptAlgorithm AKdf, const TKvBytes& AInput, const TKvBytes* ASalt,
                               Integer AIterationCount, TKvCryptHashAlgorithm AHashAlgorithm) {
    Assert(AInput.GetSize() > 0, NoDataSupplied);
    // ASalt also tells the two functions apart: with a pointer the list gets salt and iteration
    // count, as PBKDF2 needs; with null it holds the hash name alone, for CAPI_KDF, and
    // AIterationCount is not used.
    TKvBCryptParameters params;
    params.AddHashName(AHashAlgorithm);
    if (ASalt) {
      // An empty salt is still listed, as null with length 0, so PBKDF2 runs without a salt and
      // does not fall into the other case.
      params.Add(KDF_SALT, ASalt->GetSize() ? ASalt->GetBuffer() : nullptr, ASalt->GetSize());
      params.AddInt64(KDF_ITERATION_COUNT, AIterationCount);
    }
    TBytes secret(FKeyByteLen);
    BCRYPT_ALG_HANDLE kdf = BCryptOpenAlgorithmProvider(KvCryptAlgorithm[AKdf], FProviderName, 0);
    BCRYPT_KEY_HANDLE input = nullptr;
    try {
      // The input material is wrapped as a key of the derivation algorithm. Null and 0 for the
      // object memory let CNG allocate it itself.
      input = BCryptGenerateSymmetricKey(kdf, nullptr, 0, AInput.GetBuffer(), AInput.GetSize(), 0);
      BCryptKeyDerivation(input, params.Desc(), secret.data(), FKeyByteLen, 0);
    } catch (...) {
      Wipe(secret);
      // Null when making the input key was what failed. A key has to go before the provider it
      // came from.
      if (input) BCryptDestroyKey(input);
      BCryptCloseAlgorithmProvider(kdf, 0);
      throw;
    }
    BCryptDestroyKey(input);
    BCryptCloseAlgorithmProvider(kdf, 0);
    return KeyFromSecret(secret);
  }
  TKvBCryptSymKey* DoDerivePBKDF2(const TKvBytes& AInput, const TKvBytes& ASalt, Integer AIterationCount,
                                  TKvCryptHashAlgorithm AHashAlgorithm) {
    return DoDeriveKdf(calgPBKDF2, AInput, &ASalt, AIterationCount, AHashAlgorithm);
  }
  TKvBCryptSymKey* DoDeriveCAPI(const TKvBytes& AInput, TKvCryptHashAlgorithm AHashAlgorithm) {
    return DoDeriveKdf(calgCAPI_KDF, AInput, nullptr, 0, AHashAlgorithm);
  }
  // AUTF8 false gives the UTF-16 bytes. Both sides must use the same choice: the same password
  // leads to a different key under the other one.
  static TKvBytes Utf16OrUtf8(const String& APassword, bool AUTF8) {
    Assert(!APassword.empty(), NoDataSupplied);
    return TKvBytes::FromString(APassword, AUTF8);
  }

  friend class TKvBCryptCipherProvider;
  // What the provider supports, in bits, as reported through GetKeySize; the length actually used
  // is FKeyByteLen.
  TKvBCryptKeySize FKeySize;
  Cardinal FKeyByteLen = 0;
};

// A key for the modes without a tag. Its methods hold no cryptography: each passes the key itself
// to the cipher that made it, which checks the used mark, so one object is enough for the caller
// to work with.
class TKvBCryptKey : public TKvBCryptSymKey, public virtual IKvBCryptKey {
 public:
  KV_CLASS(TKvBCryptKey, TKvBCryptSymKey, u"uKvBCrypt")
  using TKvBCryptSymKey::TKvBCryptSymKey;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvBCryptKey, IKvBCryptBaseKey>(this, AIID, AObj)) return S_OK;
    return TKvBCryptSymKey::QueryInterface(AIID, AObj);
  }
  // Needed because the interface declares the method and the base class has it as a plain one;
  // without this override the interface's method would stay abstract.
  TKvBytes ExportKey() override { return TKvBCryptBaseKey::ExportKey(); }
  TKvBytes EncryptBuffer(const void* ABuffer, NativeUInt ABufSize, const TBytes& AIV) override {
    return FCipher->EncryptBuffer(Self(), ABuffer, ABufSize, AIV);
  }
  TKvBytes EncryptBytes(const TKvBytes& b, const TBytes& AIV) override { return FCipher->EncryptBytes(Self(), b, AIV); }
  void EncryptStream(TStream* ASource, TStream* ADest, const TBytes& AIV) override {
    FCipher->EncryptStream(Self(), ASource, ADest, AIV);
  }
  TKvBytes EncryptString(const String& s, bool AUTF8Encode, const TBytes& AIV) override {
    return FCipher->EncryptString(Self(), s, AUTF8Encode, AIV);
  }
  TKvBytes DecryptBytes(const TKvBytes& b, const TBytes& AIV) override { return FCipher->DecryptBytes(Self(), b, AIV); }
  void DecryptStream(TStream* ASource, TStream* ADest, const TBytes& AIV) override {
    FCipher->DecryptStream(Self(), ASource, ADest, AIV);
  }
  String DecryptString(const TKvBytes& s, bool AUTF8Decode, const TBytes& AIV) override {
    return FCipher->DecryptString(Self(), s, AUTF8Decode, AIV);
  }
  String DecryptString(const String& s, TKvBinEncoding AStringEncoding, bool AUTF8Decode,
                       const TBytes& AIV) override {
    return FCipher->DecryptString(Self(), s, AStringEncoding, AUTF8Decode, AIV);
  }

 private:
  // A counted reference, which also keeps the key alive while the cipher works with it.
  TIntf<IKvBCryptBaseKey> Self() { return TIntf<IKvBCryptBaseKey>(static_cast<IKvBCryptKey*>(this)); }
};

// The cipher for the modes without a tag. It adds the public interface to the shared derivation
// code and wraps the results; the overloads with a password encode it first, those with bytes use
// them as given.
class TKvBCryptSymmetricCipherXXX : public TKvBCryptSymmetricCipher, public virtual IKvBCryptSymmetricCipher {
 public:
  KV_CLASS(TKvBCryptSymmetricCipherXXX, TKvBCryptSymmetricCipher, u"uKvBCrypt")
  using TKvBCryptSymmetricCipher::TKvBCryptSymmetricCipher;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvBCryptSymmetricCipher, IKvBCryptBaseCipher>(this, AIID, AObj)) return S_OK;
    return TKvBCryptSymmetricCipher::QueryInterface(AIID, AObj);
  }
  TKvBCryptKeySize GetKeySize() override { return FKeySize; }
  TIntf<IKvBCryptKey> GenerateKey() override { return Wrap(DoGenerateKey()); }
  TIntf<IKvBCryptKey> ImportKey(const String& APassword) override { return Wrap(DoImportPassword(APassword)); }
  TIntf<IKvBCryptKey> ImportKey(const TKvBytes& AKey) override { return Wrap(DoImportBlob(AKey)); }
  TIntf<IKvBCryptKey> DeriveKey_CSP(const String& APassword, bool AUTF8Password,
                                    TKvCryptHashAlgorithm AHashAlgorithm) override {
    TKvBytes input = Utf16OrUtf8(APassword, AUTF8Password);
    TIntf<IKvBCryptKey> key = Wrap(DoDeriveCSP(input, AHashAlgorithm));
    Wipe(input);
    return key;
  }
  TIntf<IKvBCryptKey> DeriveKey_CSP(const TKvBytes& AInput, TKvCryptHashAlgorithm AHashAlgorithm) override {
    return Wrap(DoDeriveCSP(AInput, AHashAlgorithm));
  }
  // Without a salt the same password, count and hash give the same key each time. Use the overload
  // with ASalt where that must not happen.
  TIntf<IKvBCryptKey> DeriveKey_PBKDF2(const String& APassword, Integer AIterationCount,
                                       TKvCryptHashAlgorithm AHashAlgorithm) override {
    return DeriveKey_PBKDF2(APassword, TKvBytes(), AIterationCount, AHashAlgorithm);
  }
  TIntf<IKvBCryptKey> DeriveKey_PBKDF2(const TKvBytes& AInput, Integer AIterationCount,
                                       TKvCryptHashAlgorithm AHashAlgorithm) override {
    return Wrap(DoDerivePBKDF2(AInput, TKvBytes(), AIterationCount, AHashAlgorithm));
  }
  TIntf<IKvBCryptKey> DeriveKey_PBKDF2(const String& APassword, const TKvBytes& ASalt, Integer AIterationCount,
                                       TKvCryptHashAlgorithm AHashAlgorithm) override {
    TKvBytes input = Utf16OrUtf8(APassword, true);
    TIntf<IKvBCryptKey> key = Wrap(DoDerivePBKDF2(input, ASalt, AIterationCount, AHashAlgorithm));
    Wipe(input);
    return key;
  }
  TIntf<IKvBCryptKey> DeriveKey_PBKDF2(const TKvBytes& AInput, const TKvBytes& ASalt, Integer AIterationCount,
                                       TKvCryptHashAlgorithm AHashAlgorithm) override {
    return Wrap(DoDerivePBKDF2(AInput, ASalt, AIterationCount, AHashAlgorithm));
  }
  // The password is taken as UTF-8 here without a choice, unlike DeriveKey_CSP, so the two are not
  // interchangeable for the same password.
  TIntf<IKvBCryptKey> DeriveKey_CAPI(const String& APassword, TKvCryptHashAlgorithm AHashAlgorithm) override {
    TKvBytes input = Utf16OrUtf8(APassword, true);
    TIntf<IKvBCryptKey> key = Wrap(DoDeriveCAPI(input, AHashAlgorithm));
    Wipe(input);
    return key;
  }
  TIntf<IKvBCryptKey> DeriveKey_CAPI(const TKvBytes& AInput, TKvCryptHashAlgorithm AHashAlgorithm) override {
    return Wrap(DoDeriveCAPI(AInput, AHashAlgorithm));
  }

 protected:
  // Every key of this cipher is made here, and that is what makes the cast in Wrap valid. Change
  // both together.
  TKvBCryptSymKey* NewKey(BCRYPT_KEY_HANDLE AHandle, std::unique_ptr<TObjectMemory> AMemory) override {
    return New<TKvBCryptKey>(this, AHandle, std::move(AMemory));
  }
  // Casts without a check and takes the first reference to the new key, so a key must be wrapped
  // once and directly after it has been made.
  static TIntf<IKvBCryptKey> Wrap(TKvBCryptSymKey* AKey) {
    return TIntf<IKvBCryptKey>(static_cast<IKvBCryptKey*>(static_cast<TKvBCryptKey*>(AKey)));
  }
};

class TKvBCryptSymmetricCipherGCM;

// Like TKvBCryptKey, but encryption hands out the tag and decryption demands it. The methods are
// defined further down, because they need the complete cipher class.
class TKvBCryptGCMKey : public TKvBCryptSymKey, public virtual IKvBCryptGCMKey {
 public:
  KV_CLASS(TKvBCryptGCMKey, TKvBCryptSymKey, u"uKvBCrypt")
  TKvBCryptGCMKey(TKvBCryptSymmetricCipherGCM* AProvider, BCRYPT_KEY_HANDLE AKeyHandle,
                  std::unique_ptr<TObjectMemory> AKeyObj);
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvBCryptGCMKey, IKvBCryptBaseKey>(this, AIID, AObj)) return S_OK;
    return TKvBCryptSymKey::QueryInterface(AIID, AObj);
  }
  TKvBytes ExportKey() override { return TKvBCryptBaseKey::ExportKey(); }
  TKvBytes EncryptBuffer(const void* ABuffer, NativeUInt ABufSize, const TBytes& ANonce, TKvBytes& AuthTag) override;
  TKvBytes EncryptBytes(const TKvBytes& b, const TBytes& ANonce, TKvBytes& AuthTag) override;
  void EncryptStream(TStream* ASource, TStream* ADest, const TBytes& ANonce, TKvBytes& AuthTag) override;
  TKvBytes EncryptString(const String& s, bool AUTF8Encode, const TBytes& ANonce, TKvBytes& AuthTag) override;
  TKvBytes DecryptBytes(const TKvBytes& AAuthTag, const TKvBytes& b, const TBytes& ANonce) override;
  void DecryptStream(const TKvBytes& AAuthTag, TStream* ASource, TStream* ADest, const TBytes& ANonce) override;
  String DecryptString(const TKvBytes& AAuthTag, const TKvBytes& s, bool AUTF8Decode, const TBytes& ANonce) override;
  String DecryptString(const TKvBytes& AAuthTag, const String& s, TKvBinEncoding AStringEncoding, bool AUTF8Decode,
                       const TBytes& ANonce) override;

 private:
  TKvBCryptSymmetricCipherGCM* Gcm();
  TIntf<IKvBCryptBaseKey> Self() { return TIntf<IKvBCryptBaseKey>(static_cast<IKvBCryptGCMKey*>(this)); }
};

// Adds the tag to the operations of the base cipher. Encryption runs the base method and then
// copies FAuthTag to the caller; decryption stores the caller's tag in FAuthTag first and then
// runs the base method. The using declarations keep the overloads without a tag visible, which the
// ones declared here would otherwise hide.
class TKvBCryptSymmetricCipherGCM : public TKvBCryptSymmetricCipher, public virtual IKvBCryptSymmetricCipherGCM {
 public:
  KV_CLASS(TKvBCryptSymmetricCipherGCM, TKvBCryptSymmetricCipher, u"uKvBCrypt")
  using TKvBCryptSymmetricCipher::TKvBCryptSymmetricCipher;
  using TKvBCryptBaseCipher::DecryptBytes;
  using TKvBCryptBaseCipher::DecryptStream;
  using TKvBCryptBaseCipher::DecryptString;
  using TKvBCryptBaseCipher::EncryptBuffer;
  using TKvBCryptBaseCipher::EncryptBytes;
  using TKvBCryptBaseCipher::EncryptStream;
  using TKvBCryptBaseCipher::EncryptString;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvBCryptSymmetricCipherGCM, IKvBCryptProvider>(this, AIID, AObj)) return S_OK;
    return TKvBCryptSymmetricCipher::QueryInterface(AIID, AObj);
  }
  TKvBytes GetAuthTag() override {
    RequireTag();
    return FAuthTag;
  }
  // For the decrypt overloads without a tag parameter: set the tag, then decrypt. An encryption in
  // between replaces it.
  void SetAuthTag(const TKvBytes& AValue) override {
    RequireTag();
    FAuthTag = AValue;
  }
  TKvBCryptKeySize GetKeySize() override { return FKeySize; }
  TIntf<IKvBCryptGCMKey> GenerateKey() override { return Wrap(DoGenerateKey()); }
  TIntf<IKvBCryptGCMKey> ImportKey(const String& APassword) override { return Wrap(DoImportPassword(APassword)); }
  TIntf<IKvBCryptGCMKey> ImportKey(const TKvBytes& AKey) override { return Wrap(DoImportBlob(AKey)); }
  TIntf<IKvBCryptGCMKey> DeriveKey_CSP(const String& APassword, bool AUTF8Password,
                                       TKvCryptHashAlgorithm AHashAlgorithm) override {
    TKvBytes input = Utf16OrUtf8(APassword, AUTF8Password);
    TIntf<IKvBCryptGCMKey> key = Wrap(DoDeriveCSP(input, AHashAlgorithm));
    Wipe(input);
    return key;
  }
  TIntf<IKvBCryptGCMKey> DeriveKey_CSP(const TKvBytes& AInput, TKvCryptHashAlgorithm AHashAlgorithm) override {
    return Wrap(DoDeriveCSP(AInput, AHashAlgorithm));
  }
  TIntf<IKvBCryptGCMKey> DeriveKey_PBKDF2(const String& APassword, Integer AIterationCount,
                                          TKvCryptHashAlgorithm AHashAlgorithm) override {
    return DeriveKey_PBKDF2(APassword, TKvBytes(), AIterationCount, AHashAlgorithm);
  }
  TIntf<IKvBCryptGCMKey> DeriveKey_PBKDF2(const TKvBytes& AInput, Integer AIterationCount,
                                          TKvCryptHashAlgorithm AHashAlgorithm) override {
    return Wrap(DoDerivePBKDF2(AInput, TKvBytes(), AIterationCount, AHashAlgorithm));
  }
  TIntf<IKvBCryptGCMKey> DeriveKey_PBKDF2(const String& APassword, const TKvBytes& ASalt, Integer AIterationCount,
                                          TKvCryptHashAlgorithm AHashAlgorithm) override {
    TKvBytes input = Utf16OrUtf8(APassword, true);
    TIntf<IKvBCryptGCMKey> key = Wrap(DoDerivePBKDF2(input, ASalt, AIterationCount, AHashAlgorithm));
    Wipe(input);
    return key;
  }
  TIntf<IKvBCryptGCMKey> DeriveKey_PBKDF2(const TKvBytes& AInput, const TKvBytes& ASalt, Integer AIterationCount,
                                          TKvCryptHashAlgorithm AHashAlgorithm) override {
    return Wrap(DoDerivePBKDF2(AInput, ASalt, AIterationCount, AHashAlgorithm));
  }
  TIntf<IKvBCryptGCMKey> DeriveKey_CAPI(const String& APassword, TKvCryptHashAlgorithm AHashAlgorithm) override {
    TKvBytes input = Utf16OrUtf8(APassword, true);
    TIntf<IKvBCryptGCMKey> key = Wrap(DoDeriveCAPI(input, AHashAlgorithm));
    Wipe(input);
    return key;
  }
  TIntf<IKvBCryptGCMKey> DeriveKey_CAPI(const TKvBytes& AInput, TKvCryptHashAlgorithm AHashAlgorithm) override {
    return Wrap(DoDeriveCAPI(AInput, AHashAlgorithm));
  }

  TKvBytes EncryptBuffer(const TIntf<IKvBCryptBaseKey>& AKey, const void* ABuffer, NativeUInt ABufSize,
                         const TBytes& ANonce, TKvBytes& AuthTag) override {
    // Checked first, since in another mode the base method would succeed and leave the caller with
    // a tag that has nothing to do with the data.
    RequireGcm();
    TKvBytes result = TKvBCryptBaseCipher::EncryptBuffer(AKey, ABuffer, ABufSize, ANonce);
    // Read directly after the encryption, before another operation of this cipher can replace the
    // value.
    AuthTag = FAuthTag;
    return result;
  }
  TKvBytes EncryptBytes(const TIntf<IKvBCryptBaseKey>& AKey, const TKvBytes& b, const TBytes& ANonce,
                        TKvBytes& AuthTag) override {
    return EncryptBuffer(AKey, b.GetBuffer(), b.GetSize(), ANonce, AuthTag);
  }
  void EncryptStream(const TIntf<IKvBCryptBaseKey>& AKey, TStream* ASource, TStream* ADest, const TBytes& ANonce,
                     TKvBytes& AuthTag) override {
    RequireGcm();
    TKvBCryptBaseCipher::EncryptStream(AKey, ASource, ADest, ANonce);
    AuthTag = FAuthTag;
  }
  TKvBytes EncryptString(const TIntf<IKvBCryptBaseKey>& AKey, const String& s, bool AUTF8Encode, const TBytes& ANonce,
                         TKvBytes& AuthTag) override {
    RequireGcm();
    TKvBytes result = TKvBCryptBaseCipher::EncryptString(AKey, s, AUTF8Encode, ANonce);
    AuthTag = FAuthTag;
    return result;
  }
  TKvBytes DecryptBytes(const TIntf<IKvBCryptBaseKey>& AKey, const TKvBytes& AAuthTag, const TKvBytes& b,
                        const TBytes& ANonce) override {
    // The tag must be in place before the base method runs, because that one builds its GCM
    // parameters from FAuthTag. It stays set afterwards.
    UseTag(AAuthTag);
    return TKvBCryptBaseCipher::DecryptBytes(AKey, b, ANonce);
  }
  void DecryptStream(const TIntf<IKvBCryptBaseKey>& AKey, const TKvBytes& AAuthTag, TStream* ASource, TStream* ADest,
                     const TBytes& ANonce) override {
    UseTag(AAuthTag);
    TKvBCryptBaseCipher::DecryptStream(AKey, ASource, ADest, ANonce);
  }
  String DecryptString(const TIntf<IKvBCryptBaseKey>& AKey, const TKvBytes& AAuthTag, const TKvBytes& s,
                       bool AUTF8Decode, const TBytes& ANonce) override {
    UseTag(AAuthTag);
    return TKvBCryptBaseCipher::DecryptString(AKey, s, AUTF8Decode, ANonce);
  }
  String DecryptString(const TIntf<IKvBCryptBaseKey>& AKey, const TKvBytes& AAuthTag, const String& s,
                       TKvBinEncoding AStringEncoding, bool AUTF8Decode, const TBytes& ANonce) override {
    UseTag(AAuthTag);
    return TKvBCryptBaseCipher::DecryptString(AKey, s, AStringEncoding, AUTF8Decode, ANonce);
  }

 protected:
  // The GCM counterpart of the other cipher's NewKey; Wrap below casts to exactly this class.
  TKvBCryptSymKey* NewKey(BCRYPT_KEY_HANDLE AHandle, std::unique_ptr<TObjectMemory> AMemory) override {
    return New<TKvBCryptGCMKey>(this, AHandle, std::move(AMemory));
  }
  static TIntf<IKvBCryptGCMKey> Wrap(TKvBCryptSymKey* AKey) {
    return TIntf<IKvBCryptGCMKey>(static_cast<IKvBCryptGCMKey*>(static_cast<TKvBCryptGCMKey*>(AKey)));
  }
  void RequireGcm() const {
    // The constructors are inherited and take any mode, so the class alone does not prove that GCM
    // is set. NewGcm always passes bccmGCM.
    if (FChainingMode != bccmGCM) throw EArgumentException(u"GCM Encryption requires the GCM Chaining Mode!");
  }
  void RequireTag() const {
    if (FChainingMode != bccmGCM) throw Exception(u"The AuthTag is only supported by the GCM Chaining Mode");
  }
  void UseTag(const TKvBytes& AAuthTag) {
    RequireGcm();
    // An empty tag is a mistake of the caller and is stopped here; further down it would be
    // replaced by zeros and show up as an authentication failure. The release test expects this
    // assertion.
    Assert(AAuthTag.GetSize() > 0);
    FAuthTag = AAuthTag;
  }
};

TKvBCryptGCMKey::TKvBCryptGCMKey(TKvBCryptSymmetricCipherGCM* AProvider, BCRYPT_KEY_HANDLE AKeyHandle,
                                 std::unique_ptr<TObjectMemory> AKeyObj)
    : TKvBCryptSymKey(AProvider, AKeyHandle, std::move(AKeyObj)) {}

// The constructor takes a TKvBCryptSymmetricCipherGCM and nothing else, so the cipher behind
// FCipher has this class.
TKvBCryptSymmetricCipherGCM* TKvBCryptGCMKey::Gcm() { return static_cast<TKvBCryptSymmetricCipherGCM*>(FCipher); }

TKvBytes TKvBCryptGCMKey::EncryptBuffer(const void* ABuffer, NativeUInt ABufSize, const TBytes& ANonce,
                                        TKvBytes& AuthTag) {
  return Gcm()->EncryptBuffer(Self(), ABuffer, ABufSize, ANonce, AuthTag);
}
TKvBytes TKvBCryptGCMKey::EncryptBytes(const TKvBytes& b, const TBytes& ANonce, TKvBytes& AuthTag) {
  return Gcm()->EncryptBytes(Self(), b, ANonce, AuthTag);
}
void TKvBCryptGCMKey::EncryptStream(TStream* ASource, TStream* ADest, const TBytes& ANonce, TKvBytes& AuthTag) {
  Gcm()->EncryptStream(Self(), ASource, ADest, ANonce, AuthTag);
}
TKvBytes TKvBCryptGCMKey::EncryptString(const String& s, bool AUTF8Encode, const TBytes& ANonce, TKvBytes& AuthTag) {
  return Gcm()->EncryptString(Self(), s, AUTF8Encode, ANonce, AuthTag);
}
TKvBytes TKvBCryptGCMKey::DecryptBytes(const TKvBytes& AAuthTag, const TKvBytes& b, const TBytes& ANonce) {
  return Gcm()->DecryptBytes(Self(), AAuthTag, b, ANonce);
}
void TKvBCryptGCMKey::DecryptStream(const TKvBytes& AAuthTag, TStream* ASource, TStream* ADest, const TBytes& ANonce) {
  Gcm()->DecryptStream(Self(), AAuthTag, ASource, ADest, ANonce);
}
String TKvBCryptGCMKey::DecryptString(const TKvBytes& AAuthTag, const TKvBytes& s, bool AUTF8Decode,
                                      const TBytes& ANonce) {
  return Gcm()->DecryptString(Self(), AAuthTag, s, AUTF8Decode, ANonce);
}
String TKvBCryptGCMKey::DecryptString(const TKvBytes& AAuthTag, const String& s, TKvBinEncoding AStringEncoding,
                                      bool AUTF8Decode, const TBytes& ANonce) {
  return Gcm()->DecryptString(Self(), AAuthTag, s, AStringEncoding, AUTF8Decode, ANonce);
}

// ---------------------------------------------------------------------------
// Key pairs: secret agreement, the RSA cipher and signatures.

namespace {

// These two ranges depend on the order of the enum: the general algorithm first, then its P256,
// P384 and P521 forms, with nothing between.
bool IsEllipticAgreement(TKvCryptAlgorithm A) { return A >= calgECDH && A <= calgECDH_P521; }
bool IsEllipticSignature(TKvCryptAlgorithm A) { return A >= calgECDSA && A <= calgECDSA_P521; }
// Encryption and signing use the same RSA key blobs, so exports, imports and size rules treat both
// alike.
bool IsRSAKey(TKvCryptAlgorithm A) { return A == calgRSA || A == calgRSA_SIGN; }

String TextOfUtf8(const TKvBytes& ABytes) { return ABytes.ToString(true); }

// A CryptoAPI RSA blob (8-byte blob header, magic, bit length, exponent,
// then the numbers least significant byte first) as a CNG RSA blob.
TKvBytes CapiToCngRsa(const TBytes& ABlob, bool APrivate) {
  // The fixed part is 20 bytes: the header, then the magic at 8, the bit length at 12 and the
  // exponent at 16. Shorter input must not be read any further.
  if (ABlob.size() < 20) throw Exception(u"Invalid KeyLength");
  Cardinal bits;
  // Copied and not read through a cast pointer, because the byte buffer need not be aligned for a
  // 32-bit value.
  std::memcpy(&bits, ABlob.data() + 12, 4);
  // The sizes in bytes of the modulus and of each prime: 2048 bits give 256 and 128.
  const size_t n8 = bits / 8, n16 = bits / 16;
  // The length is checked against the bit length the blob itself claims. A private key of 2048
  // bits needs 20 + 256 + 2 * 128 = 532 bytes. What follows the primes in the blob is not used, as
  // the CNG blob written here ends with them.
  if (ABlob.size() < 20 + n8 + (APrivate ? 2 * n16 : 0)) throw Exception(u"Invalid KeyLength");
  TBytes e(ABlob.begin() + 16, ABlob.begin() + 20);
  while (!e.empty() && e.back() == 0) e.pop_back();
  // CNG wants the most significant byte first and no leading zeros, so the zeros at the end were
  // dropped before turning. An exponent of 3 is stored as 03 00 00 00 and becomes the single byte
  // 03; 65537 becomes 01 00 01.
  std::reverse(e.begin(), e.end());
  TBytes out(24);
  // Six 32-bit fields, 24 bytes: magic, bit length, then the lengths of exponent, modulus and the
  // two primes. A private 2048-bit key with exponent 65537 has 3, 256, 128 and 128, so the whole
  // blob is 539 bytes; a public key has 0 for both primes.
  const Cardinal head[6] = {APrivate ? 0x32415352u : 0x31415352u, bits, static_cast<Cardinal>(e.size()),
                            static_cast<Cardinal>(n8), APrivate ? static_cast<Cardinal>(n16) : 0,
                            APrivate ? static_cast<Cardinal>(n16) : 0};
  std::memcpy(out.data(), head, sizeof(head));
  out.insert(out.end(), e.begin(), e.end());
  // Copies one number from the source backwards, from its last byte to its first, which turns it
  // into CNG's byte order.
  auto appendReversed = [&](size_t AAt, size_t ASize) {
    for (size_t i = ASize; i > 0; --i) out.push_back(ABlob[AAt + i - 1]);
  };
  appendReversed(20, n8);
  if (APrivate) {
    // The primes follow the modulus in both formats in the same order, so they are only turned,
    // not exchanged.
    appendReversed(20 + n8, n16);
    appendReversed(20 + n8 + n16, n16);
  }
  TKvBytes result(out);
  Wipe(out);
  return result;
}

String PemText(const TKvBytes& ADer, const String& ALabel) {
  const String body = TKvNetEncoding::GetBase64ExEncoding()->EncodeBytesToString(ADer.GetBuffer(), ADer.GetSize());
  String text = u"-----BEGIN " + ALabel + u"-----\r\n";
  // Lines of 64 characters, the last one shorter: 100 characters give lines of 64 and 36. An empty
  // body leaves just the two marker lines.
  for (size_t at = 0; at < body.size(); at += 64) text += body.substr(at, 64) + u"\r\n";
  text += u"-----END " + ALabel + u"-----\r\n";
  return text;
}

}  // namespace

class TKvBCryptASymmetricKeyProvider;

// A public key or a pair from an asymmetric provider, with the exports in each format. The named
// export methods come down to ToBytes and ToPEM, which ask the provider for the blob type that
// fits the algorithm.
class TKvBCryptKeyPair : public TKvBCryptBaseKey, public virtual IKvBCryptKeyPair {
 public:
  KV_CLASS(TKvBCryptKeyPair, TKvBCryptBaseKey, u"uKvBCrypt")
  using TKvBCryptBaseKey::TKvBCryptBaseKey;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvBCryptKeyPair, IKvBCryptBaseKey>(this, AIID, AObj)) return S_OK;
    return TKvBCryptBaseKey::QueryInterface(AIID, AObj);
  }
  Cardinal GetKeyStrength() override { return ULongProperty(FKeyHandle, u"KeyStrength"); }
  // The same as ExportPrivateKey: a private blob contains the public numbers as well, so it stands
  // for the pair.
  TKvBytes ExportKeyPair(TKvCryptASymKeyFormat AFormat) override { return ToBytes(caktPrivate, AFormat); }
  TKvBytes ExportPublicKey(TKvCryptASymKeyFormat AFormat) override { return ToBytes(caktPublic, AFormat); }
  TKvBytes ExportPrivateKey(TKvCryptASymKeyFormat AFormat) override { return ToBytes(caktPrivate, AFormat); }
  String ExportPublicKeyToPEM() override { return ToPEM(caktPublic); }
  String ExportPrivateKeyToPEM() override { return ToPEM(caktPrivate); }
  TKvBytes ToBytes(TKvCryptASymKeyType AExportType, TKvCryptASymKeyFormat AFormat) override;
  String ToPEM(TKvCryptASymKeyType AExportType) override;

 protected:
  // Uses the handle directly, so a key that has been used for an operation can still be exported.
  // The first call asks for the size, the second fills the blob.
  TKvBytes Export(const String& ABlobType) {
    const ULONG size = BCryptExportKey(FKeyHandle, nullptr, ABlobType, nullptr, 0, 0);
    TKvBytes blob = TKvBytes::Create(size);
    blob.SetSize(BCryptExportKey(FKeyHandle, nullptr, ABlobType, blob.GetBuffer(), size, 0));
    return blob;
  }
};

// The key provider of the asymmetric algorithms: no chaining mode, no IV.
class TKvBCryptASymmetricKeyProvider : public TKvBCryptBaseCipher {
 public:
  KV_CLASS(TKvBCryptASymmetricKeyProvider, TKvBCryptBaseCipher, u"uKvBCrypt")
  TKvBCryptASymmetricKeyProvider(const String& AProvider, TKvCryptAlgorithm AAlgorithm)
      : TKvBCryptBaseCipher(AProvider, AAlgorithm) {}

  // The blob type of a key half in the CNG or CryptoAPI format (cakfOpaque:
  // "OpaqueKeyBlob"), or the failure of the format.
  String BlobType(TKvCryptASymKeyType AType, TKvCryptASymKeyFormat AFormat, bool AImport) const {
    const bool pub = AType == caktPublic;
    if (IsRSAKey(FAlgorithm)) {
      if (AFormat == cakfCNG) return pub ? u"RSAPUBLICBLOB" : u"RSAPRIVATEBLOB";
      if (AFormat == cakfOpaque && !AImport) return u"OpaqueKeyBlob";
      // The CryptoAPI names also cover DER, since ImportHandle turns DER into a CryptoAPI blob on
      // its way in.
      return pub ? u"CAPIPUBLICBLOB" : u"CAPIPRIVATEBLOB";
    }
    if (FAlgorithm == calgDH || FAlgorithm == calgDSA) {
      const bool dh = FAlgorithm == calgDH;
      if (AFormat == cakfCNG) return dh ? (pub ? u"DHPUBLICBLOB" : u"DHPRIVATEBLOB") : (pub ? u"DSAPUBLICBLOB" : u"DSAPRIVATEBLOB");
      if (AFormat == cakfCSP)
        return dh ? (pub ? u"CAPIDHPUBLICBLOB" : u"CAPIDHPRIVATEBLOB")
                  : (pub ? u"CAPIDSAPUBLICBLOB" : u"CAPIDSAPRIVATEBLOB");
      if (AFormat == cakfOpaque && !AImport) return u"OpaqueKeyBlob";
      // For DH and DSA this is reached by the formats DER, PEM and, on import, the opaque one.
      if (AImport) throw Exception(u"Only RSA keys can be imported from DER or PEM!");
      throw Exception(u"Unsupported Algorithm!");
    }
    if (IsEllipticAgreement(FAlgorithm) || IsEllipticSignature(FAlgorithm)) {
      if (AFormat == cakfCNG) return pub ? u"ECCPUBLICBLOB" : u"ECCPRIVATEBLOB";
      if (AFormat == cakfOpaque && !AImport) return u"OpaqueKeyBlob";
      // Elliptic keys have no CryptoAPI blob, so the CNG format is the way in. An export as DER
      // falls through to the general failure at the end.
      if (AImport) throw Exception(u"Eliptic Key Keys can only be imported in the BCrypt format!");
      if (AFormat == cakfCSP) throw Exception(u"Eliptic Key Keys can only be exported in the BCrypt format!");
    }
    throw Exception(u"Unsupported Algorithm!");
  }

  BCRYPT_KEY_HANDLE GenerateHandle(Word AKeyBitLen) {
    // Checked first, so that a bad length fails with a clear assertion and not with a status from
    // CNG. A length of 0 is replaced by the algorithm's default.
    const Cardinal bits = CheckedKeyBits(AKeyBitLen);
    BCRYPT_KEY_HANDLE h = BCryptGenerateKeyPair(FProvider, bits, 0);
    try {
      // CNG allows a key pair to be used or exported only after this step. Until the caller has
      // wrapped the handle nobody owns it, so it is destroyed here on failure.
      BCryptFinalizeKeyPair(h, 0);
    } catch (...) {
      BCryptDestroyKey(h);
      throw;
    }
    if (FIVSize == 0) FIVSize = static_cast<Integer>(bits / 8);
    return h;
  }

  BCRYPT_KEY_HANDLE ImportHandle(const TKvBytes& AKey, TKvCryptASymKeyType AType, TKvCryptASymKeyFormat AFormat) {
    Assert(AKey.GetSize() > 0, NoDataSupplied);
    // Goes to ImportPEMHandle, which decodes the text and comes back to this method with the DER
    // bytes. The second pass has another format, so this ends after one round.
    if (AFormat == cakfPEM) return ImportPEMHandle(TextOfUtf8(AKey), AType);
    const bool pub = AType == caktPublic;
    // Also the check of the format: a combination the algorithm does not support raises here,
    // before the key data is looked at.
    const String type = BlobType(AType, AFormat, true);
    if (!IsRSAKey(FAlgorithm) || AFormat == cakfCNG)
      return BCryptImportKeyPair(FProvider, nullptr, type, AKey.GetBuffer(), AKey.GetSize(), 0);
    if (AFormat == cakfOpaque)
      return BCryptImportKeyPair(FProvider, nullptr, type, AKey.GetBuffer(), AKey.GetSize(), 0);
    TBytes capi;
    if (AFormat == cakfDER)
      capi = pub ? DERToPUBBlob(TBytes(AKey), true) : DERToPrivKey(TBytes(AKey), pfkPrivateKeyBlob);
    else
      capi = TBytes(AKey);
    // DER and CryptoAPI input meet here: both are now a CryptoAPI blob, which is rewritten as a
    // CNG blob so that CNG gets its own format. The copy in between may hold private numbers and
    // is wiped.
    const TKvBytes cng = CapiToCngRsa(capi, !pub);
    Wipe(capi);
    return BCryptImportKeyPair(FProvider, nullptr, pub ? u"RSAPUBLICBLOB" : u"RSAPRIVATEBLOB", cng.GetBuffer(),
                               cng.GetSize(), 0);
  }

  BCRYPT_KEY_HANDLE ImportPEMHandle(const String& APEMData, TKvCryptASymKeyType AType) {
    BlobType(AType, cakfDER, true);  // the algorithm's refusal of DER comes first
    TBytes der = DecodePEMData(APEMData, AType == caktPublic ? pemPublicKey : pemPrivateKey);
    const TKvBytes bytes(der);
    Wipe(der);
    return ImportHandle(bytes, AType, cakfDER);
  }

  TIntf<IKvBCryptKeyPair> GenerateKeyPair(Word AKeyBitLen) { return Adopt(GenerateHandle(AKeyBitLen)); }
  TIntf<IKvBCryptKeyPair> ImportKey(const TKvBytes& AKey, TKvCryptASymKeyType AType, TKvCryptASymKeyFormat AFormat) {
    return Adopt(ImportHandle(AKey, AType, AFormat));
  }

 protected:
  // The size rules of key generation; each broken rule fails its assertion.
  Cardinal CheckedKeyBits(Cardinal ABits) const {
    // The rule for algorithms with a range of sizes. 0 takes the default without further checks.
    // 2048 passes; 256 fails the minimum; 1000 fails the last rule, as 1000 % 64 is 40.
    auto stepped = [ABits](Cardinal ADefault, Cardinal AMax, const Char* AMaxText) {
      if (ABits == 0) return ADefault;
      Assert(ABits >= 512, u"512 bits is the minimum length!");
      Assert(ABits <= AMax, AMaxText);
      Assert(ABits % 64 == 0, u"The provided keybit length must be a multiple of 64!");
      return ABits;
    };
    switch (FAlgorithm) {
      case calgRSA:
      case calgRSA_SIGN: return stepped(1024, 16384, u"16384 bits is the maximum length!");
      case calgDH: return stepped(512, 4096, u"4096 bits is the maximum length!");
      case calgDSA: return stepped(1024, 3072, u"3072 bits is the maximum length!");
      case calgECDH:
      case calgECDSA:
        if (ABits == 0) return 256;
        // The curves have fixed sizes, so the rule of 64 does not fit: 521 is a valid size and no
        // multiple of 64.
        Assert(ABits == 256 || ABits == 384 || ABits == 521, u"Only 256, 384, 521 bitlengts are supported!");
        return ABits;
      case calgECDH_P256:
      case calgECDSA_P256:
        // The curve is part of the algorithm's name here. The length can be left at 0 or must
        // agree with it, and the result is the same.
        Assert(ABits == 0 || ABits == 256, u"The key bitlength for ECDSA_P256 is 256");
        return 256;
      case calgECDH_P384:
      case calgECDSA_P384:
        Assert(ABits == 0 || ABits == 384, u"The key bitlength for ECDSA_P384 is 384");
        return 384;
      case calgECDH_P521:
      case calgECDSA_P521:
        Assert(ABits == 0 || ABits == 521, u"The key bitlength for ECDSA_P521 is 521");
        return 521;
      default: throw Exception(u"Unsupported Algorithm!");
    }
  }

  // Puts a handle into a key object of class TKey and returns its interface I. The signature, the
  // RSA cipher and the plain key pairs share it, so ownership of the handle is settled in one
  // place.
  template <class TKey, class I>
  TIntf<I> AdoptAs(BCRYPT_KEY_HANDLE AHandle) {
    try {
      return TIntf<I>(static_cast<I*>(New<TKey>(this, AHandle)));
    } catch (...) {
      // The object was not made, so nobody else would destroy the handle. After success it belongs
      // to the key.
      BCryptDestroyKey(AHandle);
      throw;
    }
  }
  TIntf<IKvBCryptKeyPair> Adopt(BCRYPT_KEY_HANDLE AHandle) { return AdoptAs<TKvBCryptKeyPair, IKvBCryptKeyPair>(AHandle); }
};

TKvBytes TKvBCryptKeyPair::ToBytes(TKvCryptASymKeyType AExportType, TKvCryptASymKeyFormat AFormat) {
  // The cast holds because key pairs are made by AdoptAs, which passes the asymmetric provider
  // itself.
  auto* provider = static_cast<TKvBCryptASymmetricKeyProvider*>(FCipher);
  const TKvCryptAlgorithm alg = provider->GetAlgorithm();
  // ToPEM calls back with cakfDER, so the two methods call each other once and no more.
  if (AFormat == cakfPEM) return TKvBytes::FromString(ToPEM(AExportType), true);
  if (AFormat == cakfDER) {
    if (!IsRSAKey(alg)) throw Exception(u"Unsupported Algorithm!");
    const bool pub = AExportType == caktPublic;
    // CNG gives no DER here, so the key goes out as a CryptoAPI blob and is then encoded. Each
    // copy on the way is wiped as soon as the next one exists, because with a private key they all
    // hold the secret numbers.
    TKvBytes capi = Export(pub ? u"CAPIPUBLICBLOB" : u"CAPIPRIVATEBLOB");
    TBytes blob(capi);
    Wipe(capi);
    std::unique_ptr<TKvMemoryStream> der(pub ? PUBBlobToDER(blob) : PrivKeyToDER(blob));
    Wipe(blob);
    // The stream's content is copied before it is wiped in the next step; the result must not
    // refer to the stream's memory.
    TKvBytes result = TKvBytes::FromBuffer(der->Buffer(), static_cast<Integer>(der->Size()));
    Wipe(der->Buffer(), static_cast<size_t>(der->Size()));
    return result;
  }
  return Export(provider->BlobType(AExportType, AFormat, false));
}

String TKvBCryptKeyPair::ToPEM(TKvCryptASymKeyType AExportType) {
  const TKvCryptAlgorithm alg = FCipher->GetAlgorithm();
  // For algorithms other than RSA this raises, so no PEM text is ever begun for them.
  TKvBytes der = ToBytes(AExportType, cakfDER);
  // The label names the structure inside: "PUBLIC KEY", or "RSA PRIVATE KEY". RSA_SIGN is mapped
  // to RSA first, as its table name would otherwise give "RSA_SIGN PRIVATE KEY", which PEM readers
  // do not know.
  const String label =
      AExportType == caktPublic ? String(u"PUBLIC KEY") : String(KvCryptAlgorithm[IsRSAKey(alg) ? calgRSA : alg]) + u" PRIVATE KEY";
  String text = PemText(der, label);
  Wipe(der);
  return text;
}

// RSA keys of the cipher: one encryption or decryption each.
class TKvBCryptASymKey : public TKvBCryptKeyPair,
                         public virtual IKvBCryptASymKey,
                         public virtual IKvBCryptASymPrivKey,
                         public virtual IKvBCryptASymPubKey {
 public:
  KV_CLASS(TKvBCryptASymKey, TKvBCryptKeyPair, u"uKvBCrypt")
  using TKvBCryptKeyPair::TKvBCryptKeyPair;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvBCryptASymKey, IKvBCryptASymPrivKey, IKvBCryptASymPubKey>(this, AIID, AObj)) return S_OK;
    return TKvBCryptKeyPair::QueryInterface(AIID, AObj);
  }
  TKvBytes EncryptBuffer(const void* ABuffer, NativeUInt ABufSize) override {
    return FCipher->EncryptBuffer(Self(), ABuffer, ABufSize, FEmptyIV);
  }
  TKvBytes EncryptBytes(const TKvBytes& b) override { return FCipher->EncryptBytes(Self(), b, FEmptyIV); }
  void EncryptStream(TStream* ASource, TStream* ADest) override { FCipher->EncryptStream(Self(), ASource, ADest, FEmptyIV); }
  TKvBytes EncryptString(const String& s, bool AUTF8Encode) override {
    return FCipher->EncryptString(Self(), s, AUTF8Encode, FEmptyIV);
  }
  TKvBytes DecryptBytes(const TKvBytes& b) override { return FCipher->DecryptBytes(Self(), b, FEmptyIV); }
  void DecryptStream(TStream* ASource, TStream* ADest) override { FCipher->DecryptStream(Self(), ASource, ADest, FEmptyIV); }
  String DecryptString(const TKvBytes& s, bool AUTF8Decode) override {
    return FCipher->DecryptString(Self(), s, AUTF8Decode, FEmptyIV);
  }
  String DecryptString(const String& s, TKvBinEncoding AStringEncoding, bool AUTF8Decode) override {
    return FCipher->DecryptString(Self(), s, AStringEncoding, AUTF8Decode, FEmptyIV);
  }

 private:
  TIntf<IKvBCryptBaseKey> Self() { return TIntf<IKvBCryptBaseKey>(static_cast<IKvBCryptBaseKey*>(this)); }
  // Stays empty. RSA has no IV, but the shared cipher methods take one.
  TBytes FEmptyIV;
};

// RSA encryption. One class of key, TKvBCryptASymKey, is behind the pair, the private and the
// public interface; the methods here choose which of them the caller sees. Making and reading the
// handles is left to the provider class.
class TKvBCryptASymmetricCipher : public TKvBCryptASymmetricKeyProvider, public virtual IKvBCryptASymmetricCipher {
 public:
  KV_CLASS(TKvBCryptASymmetricCipher, TKvBCryptASymmetricKeyProvider, u"uKvBCrypt")
  TKvBCryptASymmetricCipher(const String& AProvider, TKvCryptAlgorithm AAlgorithm)
      : TKvBCryptASymmetricKeyProvider(AProvider, CheckedRSA(AAlgorithm)) {}
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvBCryptASymmetricCipher>(this, AIID, AObj)) return S_OK;
    return TKvBCryptASymmetricKeyProvider::QueryInterface(AIID, AObj);
  }
  TIntf<IKvBCryptASymKey> GenerateKeyPair(Word AKeyBitLen) override {
    return AdoptAs<TKvBCryptASymKey, IKvBCryptASymKey>(GenerateHandle(AKeyBitLen));
  }
  TIntf<IKvBCryptASymPrivKey> ImportPrivateKey(const TKvBytes& AKey, TKvCryptASymKeyFormat AFormat) override {
    return AdoptAs<TKvBCryptASymKey, IKvBCryptASymPrivKey>(ImportHandle(AKey, caktPrivate, AFormat));
  }
  TIntf<IKvBCryptASymPrivKey> ImportPrivateKey(const String& APEMData) override {
    return AdoptAs<TKvBCryptASymKey, IKvBCryptASymPrivKey>(ImportPEMHandle(APEMData, caktPrivate));
  }
  TIntf<IKvBCryptASymPubKey> ImportPublicKey(const TKvBytes& AKey, TKvCryptASymKeyFormat AFormat) override {
    return AdoptAs<TKvBCryptASymKey, IKvBCryptASymPubKey>(ImportHandle(AKey, caktPublic, AFormat));
  }
  TIntf<IKvBCryptASymPubKey> ImportPublicKey(const String& APEMData) override {
    return AdoptAs<TKvBCryptASymKey, IKvBCryptASymPubKey>(ImportPEMHandle(APEMData, caktPublic));
  }

 private:
  // Runs while the arguments of the base constructor are evaluated, so a wrong algorithm fails
  // before a provider is opened.
  static TKvCryptAlgorithm CheckedRSA(TKvCryptAlgorithm A) {
    Assert(A == calgRSA, u"RSA is the only supported asymmetric cipher!");
    return A;
  }
};

// Signs and verifies hashes that the caller has already computed. The overloads without padding
// information pass no hash name, the others one from the algorithm table; MakePadding turns this
// into CNG's record for RSA, and the other algorithms work without one. The keys call back into
// this object.
class TKvBCryptSignature : public TKvBCryptASymmetricKeyProvider, public virtual IKvBCryptSignature {
 public:
  KV_CLASS(TKvBCryptSignature, TKvBCryptASymmetricKeyProvider, u"uKvBCrypt")
  TKvBCryptSignature(const String& AProvider, TKvCryptAlgorithm AAlgorithm)
      : TKvBCryptASymmetricKeyProvider(AProvider, AAlgorithm) {}
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvBCryptSignature>(this, AIID, AObj)) return S_OK;
    return TKvBCryptASymmetricKeyProvider::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TKvBCryptASymmetricKeyProvider::_AddRef(); }
  int32_t _Release() override { return TKvBCryptASymmetricKeyProvider::_Release(); }

  String GetECCurveName() override { return FCurveName; }
  void SetECCurveName(const String& AValue) override {
    // The size is in bytes and includes the terminating null: a name of 9 characters is passed as
    // 20 bytes. Set the curve before making or importing a key.
    BCryptSetProperty(FProvider, u"ECCCurveName", AValue.c_str(), static_cast<ULONG>((AValue.size() + 1) * sizeof(Char)),
                      0);
    // Stored after CNG has accepted the name, so after a failure the getter still reports the
    // earlier one.
    FCurveName = AValue;
  }
  TIntf<IKvBCryptSignVerifyKey> GenerateKeyPair(Word AKeyBitLen) override;
  TIntf<IKvBCryptSignPrivKey> ImportPrivateKey(const TKvBytes& AKey, TKvCryptASymKeyFormat AFormat) override;
  TIntf<IKvBCryptSignPrivKey> ImportPrivateKey(const String& APEMData) override;
  TIntf<IKvBCryptVerifyPubKey> ImportPublicKey(const TKvBytes& AKey, TKvCryptASymKeyFormat AFormat) override;
  TIntf<IKvBCryptVerifyPubKey> ImportPublicKey(const String& APEMData) override;

  TKvBytes SignHash(const TIntf<IKvBCryptKeyPair>& AKey, const TKvBytes& AHash) override {
    return Sign(AKey, AHash, nullptr, 0);
  }
  TKvBytes SignHash(const TIntf<IKvBCryptKeyPair>& AKey, const TKvBytes& AHash, TKvCryptHashAlgorithm APaddingInfo,
                    Cardinal ASaltLength) override {
    return Sign(AKey, AHash, KvCryptAlgorithm[APaddingInfo], ASaltLength);
  }
  bool VerifySignature(const TIntf<IKvBCryptKeyPair>& AKey, const TKvBytes& AHash,
                       const TKvBytes& ASignature) override {
    return Verify(AKey, AHash, ASignature, nullptr, 0);
  }
  bool VerifySignature(const TIntf<IKvBCryptKeyPair>& AKey, const TKvBytes& AHash, const TKvBytes& ASignature,
                       TKvCryptHashAlgorithm APaddingInfo, Cardinal ASaltLength) override {
    return Verify(AKey, AHash, ASignature, KvCryptAlgorithm[APaddingInfo], ASaltLength);
  }

 private:
  // The padding record of RSA_SIGN and its flag; none for the others.
  struct TPadding {
    BCRYPT_PKCS1_PADDING_INFO Pkcs1{};
    BCRYPT_PSS_PADDING_INFO Pss{};
    // Points to one of the two records in the same struct or is null. The struct is filled through
    // a reference and must not be copied before the CNG call, or the pointer would still lead to
    // the first one.
    void* Info = nullptr;
    ULONG Flags = 0;
  };
  void MakePadding(const Char* AHashName, Cardinal ASaltLength, bool AVerify, TPadding& APadding) const {
    if (FAlgorithm != calgRSA_SIGN) {
      // DSA and ECDSA signatures have no padding, so a hash name for them is a mistake of the
      // caller and not silently dropped.
      if (AHashName) throw EArgumentException(u"Padding info is only supported by RSA_SIGN!");
      return;
    }
    // The salt length selects the scheme for RSA: more than 0 means PSS with that salt, 0 means
    // PKCS #1. In this code a salt comes together with a hash name.
    if (ASaltLength > 0) {
      APadding.Pss = {AHashName, ASaltLength};
      APadding.Info = &APadding.Pss;
      APadding.Flags = BCRYPT_PAD_PSS;
      return;
    }
    if (AHashName) {
      const std::u16string_view name(AHashName);
      // With PKCS #1, signing takes SHA1 alone, while verifying takes each name that begins with
      // "SHA". "SHA256" without a salt is therefore accepted for checking a signature but refused
      // for making one; "MD5" is refused in both.
      const bool allowed = AVerify ? name.substr(0, 3) == u"SHA" : name == u"SHA1";
      if (!allowed) throw EArgumentException(u"A \"salt\" must be greater than 0 for hash algorithms other than SHA1");
    }
    // The name may be null here, when the caller gave no padding information; the flag for PKCS #1
    // is set all the same.
    APadding.Pkcs1 = {AHashName};
    APadding.Info = &APadding.Pkcs1;
    APadding.Flags = BCRYPT_PAD_PKCS1;
  }
  TKvBytes Sign(const TIntf<IKvBCryptKeyPair>& AKey, const TKvBytes& AHash, const Char* AHashName,
                Cardinal ASaltLength) {
    Assert(AHash.GetSize() > 0, NoDataSupplied);
    TPadding padding;
    MakePadding(AHashName, ASaltLength, false, padding);
    // The key is not marked as used by signing or verifying, so one key can serve for many
    // signatures.
    BCRYPT_KEY_HANDLE key = AKey->GetKeyHandle();
    // Asks for the length of the signature; nothing is signed until the second call, which passes
    // the same padding record and flag.
    const ULONG size = BCryptSignHash(key, padding.Info, AHash.GetBuffer(), AHash.GetSize(), nullptr, 0, padding.Flags);
    TKvBytes result = OutputBytes(size);
    result.SetSize(
        BCryptSignHash(key, padding.Info, AHash.GetBuffer(), AHash.GetSize(), result.GetBuffer(), size, padding.Flags));
    return result;
  }
  bool Verify(const TIntf<IKvBCryptKeyPair>& AKey, const TKvBytes& AHash, const TKvBytes& ASignature,
              const Char* AHashName, Cardinal ASaltLength) {
    // An empty hash and an empty signature raise; they do not count as a failed verification.
    Assert(AHash.GetSize() > 0 && ASignature.GetSize() > 0, NoDataSupplied);
    TPadding padding;
    MakePadding(AHashName, ASaltLength, true, padding);
    return BCryptVerifySignature(AKey->GetKeyHandle(), padding.Info, AHash.GetBuffer(), AHash.GetSize(),
                                 ASignature.GetBuffer(), ASignature.GetSize(), padding.Flags);
  }
  void CheckPEM(bool APrivate) const {
    if (FAlgorithm == calgRSA_SIGN) return;
    throw EArgumentException(APrivate ? u"PEM Encoded private keys are only supported by the RSA_SIGN algorithm!"
                                      : u"PEM Encoded public keys are only supported by the RSA_SIGN algorithm!");
  }

  // What the getter reports until a curve has been set.
  String FCurveName = u"Default";
};

// Signature keys: sign and verify through the signature object that made them.
class TKvBCryptSignVerifyKey : public TKvBCryptKeyPair,
                               public virtual IKvBCryptSignVerifyKey,
                               public virtual IKvBCryptVerifyPubKey,
                               public virtual IKvBCryptSignPrivKey {
 public:
  KV_CLASS(TKvBCryptSignVerifyKey, TKvBCryptKeyPair, u"uKvBCrypt")
  using TKvBCryptKeyPair::TKvBCryptKeyPair;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvBCryptSignVerifyKey, IKvBCryptVerifyPubKey, IKvBCryptSignPrivKey>(this, AIID, AObj))
      return S_OK;
    return TKvBCryptKeyPair::QueryInterface(AIID, AObj);
  }
  TKvBytes SignHash(const TKvBytes& AHash) override { return Signer()->SignHash(Self(), AHash); }
  TKvBytes SignHash(const TKvBytes& AHash, TKvCryptHashAlgorithm APaddingInfo, Cardinal ASaltLength) override {
    return Signer()->SignHash(Self(), AHash, APaddingInfo, ASaltLength);
  }
  bool VerifySignature(const TKvBytes& AHash, const TKvBytes& ASignature) override {
    return Signer()->VerifySignature(Self(), AHash, ASignature);
  }
  bool VerifySignature(const TKvBytes& AHash, const TKvBytes& ASignature, TKvCryptHashAlgorithm APaddingInfo,
                       Cardinal ASaltLength) override {
    return Signer()->VerifySignature(Self(), AHash, ASignature, APaddingInfo, ASaltLength);
  }

 private:
  // Valid because keys of this class are made by TKvBCryptSignature alone, in the methods that
  // follow.
  TKvBCryptSignature* Signer() { return static_cast<TKvBCryptSignature*>(FCipher); }
  TIntf<IKvBCryptKeyPair> Self() { return TIntf<IKvBCryptKeyPair>(static_cast<IKvBCryptKeyPair*>(this)); }
};

TIntf<IKvBCryptSignVerifyKey> TKvBCryptSignature::GenerateKeyPair(Word AKeyBitLen) {
  return AdoptAs<TKvBCryptSignVerifyKey, IKvBCryptSignVerifyKey>(GenerateHandle(AKeyBitLen));
}
TIntf<IKvBCryptSignPrivKey> TKvBCryptSignature::ImportPrivateKey(const TKvBytes& AKey, TKvCryptASymKeyFormat AFormat) {
  return AdoptAs<TKvBCryptSignVerifyKey, IKvBCryptSignPrivKey>(ImportHandle(AKey, caktPrivate, AFormat));
}
TIntf<IKvBCryptSignPrivKey> TKvBCryptSignature::ImportPrivateKey(const String& APEMData) {
  // Comes before the decoding, so with another algorithm the caller learns that PEM is not
  // supported, whatever the text contains.
  CheckPEM(true);
  return AdoptAs<TKvBCryptSignVerifyKey, IKvBCryptSignPrivKey>(ImportPEMHandle(APEMData, caktPrivate));
}
TIntf<IKvBCryptVerifyPubKey> TKvBCryptSignature::ImportPublicKey(const TKvBytes& AKey, TKvCryptASymKeyFormat AFormat) {
  return AdoptAs<TKvBCryptSignVerifyKey, IKvBCryptVerifyPubKey>(ImportHandle(AKey, caktPublic, AFormat));
}
TIntf<IKvBCryptVerifyPubKey> TKvBCryptSignature::ImportPublicKey(const String& APEMData) {
  CheckPEM(false);
  return AdoptAs<TKvBCryptSignVerifyKey, IKvBCryptVerifyPubKey>(ImportPEMHandle(APEMData, caktPublic));
}

TIntf<IKvBCryptASymmetricCipher> TKvBCryptCipherProvider::RSA() const {
  return TIntf<IKvBCryptASymmetricCipher>(New<TKvBCryptASymmetricCipher>(FProvider, calgRSA));
}

TIntf<IKvBCryptSignature> TKvBCryptSignatureProvider::Signature(TKvCryptSignatureAlgorithm ASignatureAlgorithm,
                                                                const String& AProvider) {
  const String provider = AProvider.empty() ? TKvBCrypt::PrimitiveProvider() : AProvider;
  return TIntf<IKvBCryptSignature>(New<TKvBCryptSignature>(provider, ASignatureAlgorithm));
}

namespace {

TIntf<TKvBCryptASymmetricKeyProvider> AgreementProvider(String& AProvider, TKvCryptAlgorithm AAlgorithm) {
  // The argument is a reference to the caller's field, so the default name stays there and later
  // calls find it filled in.
  if (AProvider.empty()) AProvider = TKvBCrypt::PrimitiveProvider();
  return TIntf<TKvBCryptASymmetricKeyProvider>(New<TKvBCryptASymmetricKeyProvider>(AProvider, AAlgorithm));
}

// Agrees on a secret between the two keys and derives from it with AKdf;
// the secret, the keys and the provider are freed also on failure.
TKvBytes Agree(String& AProvider, TKvCryptAlgorithm AAlgorithm, const TKvBytes& APrivKey, const TKvBytes& APubKey,
               TKvCryptASymKeyFormat AKeyFormat, const Char* AKdf, TKvBCryptParameters* AParams) {
  TIntf<TKvBCryptASymmetricKeyProvider> provider = AgreementProvider(AProvider, AAlgorithm);
  // Both keys must come from the same provider object and algorithm, or CNG cannot combine them.
  // The public key is read first, so when both are bad its error is the one reported.
  TIntf<IKvBCryptKeyPair> pub = provider->ImportKey(APubKey, caktPublic, AKeyFormat);
  TIntf<IKvBCryptKeyPair> priv = provider->ImportKey(APrivKey, caktPrivate, AKeyFormat);
  // Declared after the keys, so it is destroyed before them; the provider, declared first, goes
  // last.
  struct TSecret {
    BCRYPT_SECRET_HANDLE H;
    ~TSecret() {
      try {
        BCryptDestroySecret(H);
      } catch (...) {
      }
    }
  } secret{BCryptSecretAgreement(priv->GetKeyHandle(), pub->GetKeyHandle(), 0)};
  // Null when the function takes no parameters. The list belongs to the caller and must outlive
  // both derivation calls.
  TBCryptBufferDesc* params = AParams ? AParams->Desc() : nullptr;
  // The size depends on the function: the digest length for HASH and HMAC, the length of the
  // secret itself for TRUNCATE.
  const ULONG size = BCryptDeriveKey(secret.H, AKdf, params, nullptr, 0, 0);
  TKvBytes result = TKvBytes::Create(size);
  result.SetSize(BCryptDeriveKey(secret.H, AKdf, params, result.GetBuffer(), size, 0));
  return result;
}

}  // namespace

TIntf<IKvBCryptKeyPair> TKvBCryptKeyDerivationProvider::GenerateKeyPair(TKvCryptSecretAgreementAlgorithm AAlgorithm,
                                                                        Word AKeyBitLen,
                                                                        TKvCryptASymKeyFormat /*AFormat*/) {
  // The temporary provider may go at the end of this statement, because the returned key holds a
  // reference to it.
  return AgreementProvider(FProvider, AAlgorithm)->GenerateKeyPair(AKeyBitLen);
}

TKvBytes TKvBCryptKeyDerivationProvider::Raw(TKvCryptSecretAgreementAlgorithm AAlgorithm, const TKvBytes& APrivKey,
                                             const TKvBytes& APubKey, TKvCryptASymKeyFormat AKeyFormat) {
  // Yields the agreed secret without hashing. It is not evenly distributed like a key, so it
  // should go through a derivation function before it is used as one.
  return Agree(FProvider, AAlgorithm, APrivKey, APubKey, AKeyFormat, u"TRUNCATE", nullptr);
}

TKvBytes TKvBCryptKeyDerivationProvider::Hash(TKvCryptSecretAgreementAlgorithm AAlgorithm,
                                              TKvCryptHashAlgorithm AHashAlgorithm, const TKvBytes& APrivKey,
                                              const TKvBytes& APubKey, TKvCryptASymKeyFormat AKeyFormat) {
  TKvBCryptParameters params;
  // Both sides must use the same hash, since the derived bytes depend on it; SHA256 gives 32 of
  // them.
  params.AddHashName(AHashAlgorithm);
  return Agree(FProvider, AAlgorithm, APrivKey, APubKey, AKeyFormat, u"HASH", &params);
}

TKvBytes TKvBCryptKeyDerivationProvider::HMAC(TKvCryptSecretAgreementAlgorithm AAlgorithm,
                                              TKvCryptHashAlgorithm AHashAlgorithm, const TKvBytes& AHMACKey,
                                              const TKvBytes& APrivKey, const TKvBytes& APubKey,
                                              TKvCryptASymKeyFormat AKeyFormat) {
  TKvBCryptParameters params;
  params.AddHashName(AHashAlgorithm);
  // The list keeps a pointer to the caller's key, which stays valid because Agree has finished
  // before this method returns.
  params.Add(KDF_HMAC_KEY, AHMACKey.GetSize() ? AHMACKey.GetBuffer() : nullptr, AHMACKey.GetSize());
  return Agree(FProvider, AAlgorithm, APrivKey, APubKey, AKeyFormat, u"HMAC", &params);
}

// ---------------------------------------------------------------------------
// Factories.

TIntf<IKvBCryptHash> TKvBCryptHashProvider::Hash(TKvCryptHashAlgorithm AHashAlgorithm, const String& AProvider) {
  // An empty provider name is resolved in the constructor of the base class, so it can be passed
  // on as it is.
  return TIntf<IKvBCryptHash>(New<TKvBCryptHash>(AProvider, AHashAlgorithm));
}

TIntf<IKvBCryptHash> TKvBCryptHashProvider::HMAC(TKvCryptHashAlgorithm AHashAlgorithm, const TKvBytes& AKey) const {
  return TIntf<IKvBCryptHash>(New<TKvBCryptHMAC>(FProvider, AHashAlgorithm, AKey));
}

TIntf<IKvBCryptHash> TKvBCryptHashProvider::HMAC(TKvCryptHashAlgorithm AHashAlgorithm, const String& APassword) const {
  return TIntf<IKvBCryptHash>(New<TKvBCryptHMAC>(FProvider, AHashAlgorithm, APassword));
}

TKvBytes TKvBCryptKeyDerivationProvider::PBKDF2(const String& APassword, const TKvBytes& ASalt, Word AKeyLen,
                                                Int64 AIterationCount, TKvCryptHashAlgorithm AHashAlgorithm) {
  // The length is in bytes. 0 is refused here and not left to CNG, and the release test depends on
  // this assertion.
  Assert(AKeyLen != 0);
  if (FProvider.empty()) FProvider = TKvBCrypt::PrimitiveProvider();
  // PBKDF2 applies an HMAC in each round, so CNG requires the hash algorithm to be opened with the
  // HMAC flag.
  BCRYPT_ALG_HANDLE prf =
      BCryptOpenAlgorithmProvider(KvCryptAlgorithm[AHashAlgorithm], FProvider, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  TKvBytes password = TKvBytes::FromString(APassword, true);
  TKvBytes result = TKvBytes::Create(AKeyLen);
  try {
    BCryptDeriveKeyPBKDF2(prf, password.GetBuffer(), password.GetSize(), ASalt.GetSize() ? ASalt.GetBuffer() : nullptr,
                          ASalt.GetSize(), static_cast<ULONGLONG>(AIterationCount), result.GetBuffer(), AKeyLen, 0);
  } catch (...) {
    // The password copy and the provider are released here and again after the block: once for
    // failure, once for success. Something new that is acquired above must be added in both
    // places.
    Wipe(password);
    BCryptCloseAlgorithmProvider(prf, 0);
    throw;
  }
  Wipe(password);
  BCryptCloseAlgorithmProvider(prf, 0);
  return result;
}

namespace {

TIntf<IKvBCryptSymmetricCipher> NewCipher(const String& AProvider, TKvCryptAlgorithm AAlgorithm,
                                          TKvBCryptChainingMode AMode, Cardinal AKeyByteLen) {
  // A key length of 0 makes the cipher use the longest key its provider reports. The factories
  // pass a number where the algorithm's name alone does not settle the length, as with AES.
  return TIntf<IKvBCryptSymmetricCipher>(New<TKvBCryptSymmetricCipherXXX>(AProvider, AAlgorithm, AMode, AKeyByteLen));
}

TIntf<IKvBCryptSymmetricCipherGCM> NewGcm(const String& AProvider, TKvCryptAlgorithm AAlgorithm, Cardinal AKeyByteLen) {
  // The mode is fixed to GCM, which the tag methods of this class require.
  return TIntf<IKvBCryptSymmetricCipherGCM>(
      New<TKvBCryptSymmetricCipherGCM>(AProvider, AAlgorithm, bccmGCM, AKeyByteLen));
}

}  // namespace

TIntf<IKvBCryptSymmetricCipher> TKvBCryptCipherProvider::Cipher(TKvCryptSymmetricEncryptionAlgorithm ACipherAlgorithm,
                                                                TKvBCryptChainingMode AChainingMode,
                                                                const String& AProvider) {
  // With calgAES this gives 32-byte keys, and the same holds for calgAES128 here, because the
  // length passed is 0. AES128, AES192 and AES256 below fix the length.
  return NewCipher(AProvider, ACipherAlgorithm, AChainingMode, 0);
}
TIntf<IKvBCryptSymmetricCipher> TKvBCryptCipherProvider::DES(TKvBCryptSimpleChainingMode AChainingMode) const {
  return NewCipher(FProvider, calgDES, AChainingMode, 0);
}
TIntf<IKvBCryptSymmetricCipher> TKvBCryptCipherProvider::DESX(TKvBCryptSimpleChainingMode AChainingMode) const {
  return NewCipher(FProvider, calgDESX, AChainingMode, 0);
}
TIntf<IKvBCryptSymmetricCipher> TKvBCryptCipherProvider::TDES(TKvBCryptSimpleChainingMode AChainingMode) const {
  return NewCipher(FProvider, calg3DES, AChainingMode, 0);
}
TIntf<IKvBCryptSymmetricCipher> TKvBCryptCipherProvider::TDES_112(TKvBCryptSimpleChainingMode AChainingMode) const {
  return NewCipher(FProvider, calg3DES_112, AChainingMode, 0);
}
TIntf<IKvBCryptSymmetricCipher> TKvBCryptCipherProvider::RC2(TKvBCryptSimpleChainingMode AChainingMode) const {
  return NewCipher(FProvider, calcRC2, AChainingMode, 0);
}
TIntf<IKvBCryptSymmetricCipher> TKvBCryptCipherProvider::RC4(TKvBCryptSimpleChainingMode AChainingMode) const {
  return NewCipher(FProvider, calcRC4, AChainingMode, 0);
}
TIntf<IKvBCryptSymmetricCipher> TKvBCryptCipherProvider::AES128(TKvBCryptChainingMode AChainingMode) const {
  // The key length is what makes this AES-128, as the algorithm opened is plain "AES"; the same
  // goes for the two that follow.
  return NewCipher(FProvider, calgAES128, AChainingMode, 16);
}
TIntf<IKvBCryptSymmetricCipher> TKvBCryptCipherProvider::AES192(TKvBCryptChainingMode AChainingMode) const {
  return NewCipher(FProvider, calgAES192, AChainingMode, 24);
}
TIntf<IKvBCryptSymmetricCipher> TKvBCryptCipherProvider::AES256(TKvBCryptChainingMode AChainingMode) const {
  return NewCipher(FProvider, calgAES256, AChainingMode, 32);
}
TIntf<IKvBCryptSymmetricCipherGCM> TKvBCryptCipherProvider::AES128_GMAC() const {
  // Opens AES with the GCM chaining mode, so it encrypts and authenticates; the separate
  // "AES-GMAC" entry of the algorithm table is not used.
  return NewGcm(FProvider, calgAES128, 16);
}
TIntf<IKvBCryptSymmetricCipherGCM> TKvBCryptCipherProvider::AES192_GMAC() const {
  return NewGcm(FProvider, calgAES192, 24);
}
TIntf<IKvBCryptSymmetricCipherGCM> TKvBCryptCipherProvider::AES256_GMAC() const {
  return NewGcm(FProvider, calgAES256, 32);
}

bool TKvBCrypt::Supports(TKvCryptAlgorithm AAlgorithm) {
  try {
    ULONG count = 0;
    BCRYPT_PROVIDER_NAME* list = nullptr;
    // The result and the count are both needed: a successful call with an empty list means that no
    // provider offers the algorithm.
    const bool found = BCryptEnumProviders(KvCryptAlgorithm[AAlgorithm], count, list);
    if (list) BCryptFreeBuffer(list);
    return found && count > 0;
  } catch (...) {
    // An error counts as not supported, so callers can use this as a plain question without
    // handling exceptions.
    return false;
  }
}

TKvBytes TKvBCrypt::Random(Integer ALength) {
  // Negative lengths are caught together with 0, before the cast below would make a huge unsigned
  // number of them.
  Assert(ALength >= 1, NoDataSupplied);
  TKvBytes result = TKvBytes::Create(static_cast<Cardinal>(ALength));
  BCryptGenRandom(nullptr, result.GetBuffer(), result.GetSize(), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  return result;
}

void TKvBCrypt::Random(TKvBytes& ABytes) {
  // Overwrites the caller's bytes in place and keeps their count, so the value must have its size
  // before the call.
  Assert(ABytes.GetSize() > 0, NoDataSupplied);
  BCryptGenRandom(nullptr, ABytes.GetBuffer(), ABytes.GetSize(), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
}

namespace {

// Copies the system's names and frees its buffer, also when copying fails.
template <class T>
struct TFreeBuffer {
  // May be null, in which case nothing is freed.
  T* P;
  ~TFreeBuffer() {
    if (P) BCryptFreeBuffer(P);
  }
};

}  // namespace

std::vector<String> TKvBCrypt::Providers() {
  std::vector<String> result;
  CRYPT_PROVIDERS* providers = nullptr;
  if (!BCryptEnumRegisteredProviders(providers)) return result;
  TFreeBuffer<CRYPT_PROVIDERS> guard{providers};
  // Each name is copied into a String, since the system's buffer is freed by the guard when the
  // method returns.
  for (ULONG i = 0; i < providers->cProviders; ++i) result.emplace_back(providers->rgpszProviders[i]);
  return result;
}

std::vector<TKvCryptAlgorithmInfo> TKvBCrypt::Algorithms() {
  std::vector<TKvCryptAlgorithmInfo> result;
  ULONG count = 0;
  BCRYPT_ALGORITHM_IDENTIFIER* list = nullptr;
  if (!BCryptEnumAlgorithms(127, count, list)) return result;
  TFreeBuffer<BCRYPT_ALGORITHM_IDENTIFIER> guard{list};
  for (ULONG i = 0; i < count; ++i) {
    TKvCryptAlgorithmInfo info;
    info.Name = list[i].pszName;
    info.Identifier = static_cast<Byte>(list[i].dwClass);
    ULONG n = 0;
    BCRYPT_PROVIDER_NAME* names = nullptr;
    // Asks for the providers of each algorithm separately. If the call yields nothing the
    // algorithm is still listed, with an empty list of providers.
    if (BCryptEnumProviders(info.Name, n, names)) {
      // A guard for each round, so the names of one algorithm are freed before the next one is
      // asked for.
      TFreeBuffer<BCRYPT_PROVIDER_NAME> g{names};
      for (ULONG j = 0; j < n; ++j) info.Providers.emplace_back(names[j].pszProviderName);
    }
    result.push_back(std::move(info));
  }
  return result;
}

std::vector<String> TKvBCrypt::Contexts() {
  std::vector<String> result;
  CRYPT_CONTEXTS* contexts = nullptr;
  // A result of false gives an empty list and not an error, as in Providers and Algorithms.
  if (!BCryptEnumContexts(contexts)) return result;
  TFreeBuffer<CRYPT_CONTEXTS> guard{contexts};
  for (ULONG i = 0; i < contexts->cContexts; ++i) result.emplace_back(contexts->rgpszContexts[i]);
  return result;
}

}  // namespace Korvane
