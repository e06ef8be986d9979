/*
 * Answers the Windows CNG (BCrypt) calls with OpenSSL: hashes and HMACs, symmetric and RSA
 * encryption, key derivation, key pairs, signatures and secret agreement. A caller opens an
 * algorithm handle, makes a hash or key from it, and later calls turn each opaque handle back into
 * its object by the magic number in its first field. A static table gives each algorithm id its
 * class, OpenSSL name, provider and key lengths, and the calls branch on that row. A hash borrows
 * its algorithm handle, which therefore has to stay open as long as the hash is used, while keys
 * and agreed secrets stand on their own. Failures come back as NTSTATUS codes with the half-made
 * objects released. The last function enters the calls in the module table under their DLL names.
 */
#include "WinBCrypt.h"
#include "WinBCrypt_Private.h"
#include "WinNCrypt.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include "WinLibLoader.h"

namespace Korvane {

namespace {

// ---------------------------------------------------------------------------
// OpenSSL providers: both stay loaded until the process ends.

OSSL_PROVIDER* GDefault = nullptr;
// Null until LoadLegacyProvider has run. The table rows marked Legacy (MD4, DES, DESX, RC2 and
// RC4) are fetched after that call.
OSSL_PROVIDER* GLegacy = nullptr;

// May be called from any thread and any number of times: call_once lets the first caller load
// while the others wait for it.
void LoadDefaultProvider() {
  static std::once_flag LOnce;
  std::call_once(LOnce, [] {
    GDefault = OSSL_PROVIDER_load(nullptr, "default");
    // The unload is registered right after the load, so it runs at process exit and not when some
    // handle is closed.
    std::atexit([] { OSSL_PROVIDER_unload(GDefault); });
  });
}

void LoadLegacyProvider() {
  static std::once_flag LOnce;
  // The default provider has to be loaded explicitly too: once a program loads any provider
  // itself, OpenSSL no longer loads the default one on its own, and AES or SHA256 could not be
  // fetched.
  LoadDefaultProvider();
  std::call_once(LOnce, [] {
    GLegacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Exit handlers run in reverse order of registration, so the legacy provider, loaded second,
    // is unloaded first.
    std::atexit([] { OSSL_PROVIDER_unload(GLegacy); });
  });
}

// ---------------------------------------------------------------------------
// Algorithms.

enum TClass { clHash,
              clCipher,
              clRng,
              // Keys of this class hold input bytes of any length instead of a cipher key;
              // MakeKdfKey builds them and KdfDerive uses them.
              clKdf,
              // The DH and ECDH pairs that WinBCryptSecretAgreement accepts.
              clAgreement,
              clRsa,    // RSA: encryption (and signatures)
              clSign };  // RSA_SIGN, DSA, ECDSA

// How a cipher chains its blocks. mdNone goes with RC4, which has no blocks to chain, and with
// every algorithm that is no cipher.
enum TMode : uint8_t { mdNone,
                       mdECB,
                       mdCBC,
                       mdCFB,
                       mdGCM };

// One row of the algorithm table. Rows are static, so handles and keys keep plain pointers to them
// and nobody frees them.
struct TAlgInfo {
  const Char* Id;
  TClass Class;
  // For key pairs this is the key type (DH, RSA, DSA, EC) or, with a fixed curve, OpenSSL's group
  // name such as P-256, which FixedCurve looks up in Curves.
  const char* Evp;  // digest name, or the cipher family
  // The algorithm lives in OpenSSL's legacy provider, which must be loaded before the fetch or the
  // fetch finds nothing.
  bool Legacy;
  // Bytes of one input block of a hash or cipher. 1 marks the stream cipher RC4, which gets no
  // padding and no chaining mode; 0 stands for algorithms without blocks.
  ULONG BlockLength;
  // Minimum, maximum and increment. An increment of 0 makes ValidKeyLength take the maximum alone,
  // so the DES row {64, 64, 0} admits 8 bytes and nothing else.
  BCRYPT_KEY_LENGTHS_STRUCT KeyLengths;  // bits
};

// Ids are looked up without regard to ASCII case, and the enumeration calls report the rows in
// this order. DES lengths include the parity bits, so a three-key 3DES key counts 192 bits and a
// two-key one 128. A new row also needs a branch in FetchCipher when it is a cipher.
const TAlgInfo Algorithms[] = {
    {u"SHA1", clHash, "SHA1", false, 64, {0, 0, 0}},
    {u"SHA256", clHash, "SHA256", false, 64, {0, 0, 0}},
    {u"SHA384", clHash, "SHA384", false, 128, {0, 0, 0}},
    {u"SHA512", clHash, "SHA512", false, 128, {0, 0, 0}},
    {u"MD4", clHash, "MD4", true, 64, {0, 0, 0}},
    {u"MD5", clHash, "MD5", false, 64, {0, 0, 0}},
    {u"AES", clCipher, "AES", false, 16, {128, 256, 64}},
    {u"DES", clCipher, "DES", true, 8, {64, 64, 0}},
    {u"DESX", clCipher, "DESX", true, 8, {192, 192, 0}},
    {u"3DES", clCipher, "3DES", false, 8, {192, 192, 0}},
    {u"3DES_112", clCipher, "3DES_112", false, 8, {128, 128, 0}},
    {u"RC2", clCipher, "RC2", true, 8, {16, 128, 8}},
    {u"RC4", clCipher, "RC4", true, 1, {8, 512, 8}},
    {u"RNG", clRng, nullptr, false, 0, {0, 0, 0}},
    {u"PBKDF2", clKdf, "PBKDF2", false, 0, {0, 0, 0}},
    {u"CAPI_KDF", clKdf, "CAPI_KDF", false, 0, {0, 0, 0}},
    {u"DH", clAgreement, "DH", false, 0, {512, 4096, 64}},
    {u"ECDH", clAgreement, "EC", false, 0, {256, 521, 0}},
    {u"ECDH_P256", clAgreement, "P-256", false, 0, {256, 256, 0}},
    {u"ECDH_P384", clAgreement, "P-384", false, 0, {384, 384, 0}},
    {u"ECDH_P521", clAgreement, "P-521", false, 0, {521, 521, 0}},
    {u"RSA", clRsa, "RSA", false, 0, {512, 16384, 64}},
    {u"RSA_SIGN", clSign, "RSA", false, 0, {512, 16384, 64}},
    {u"DSA", clSign, "DSA", false, 0, {512, 3072, 64}},
    {u"ECDSA", clSign, "EC", false, 0, {256, 521, 0}},
    {u"ECDSA_P256", clSign, "P-256", false, 0, {256, 256, 0}},
    {u"ECDSA_P384", clSign, "P-384", false, 0, {384, 384, 0}},
    {u"ECDSA_P521", clSign, "P-521", false, 0, {521, 521, 0}},
};

// The one implementation name that opening a provider accepts and that the enumeration calls
// report.
const Char* const PrimitiveProvider = u"Microsoft Primitive Provider";

// Equality that folds only a to z, independent of any locale. A null text equals nothing, not even
// another null.
bool SameText(LPCWSTR A, LPCWSTR B) {
  if (!A || !B) return false;
  for (; *A && *B; ++A, ++B) {
    Char a = *A, b = *B;
    if (a >= u'a' && a <= u'z') a = static_cast<Char>(a - 32);
    if (b >= u'a' && b <= u'z') b = static_cast<Char>(b - 32);
    if (a != b) return false;
  }
  // The loop stops at the first terminator of either text, so they are equal only if both ended
  // there: "AES" against "AESX" stops at null against X and answers false.
  return *A == *B;
}

// Linear search of the table; an unknown or null id answers null, which callers turn into
// STATUS_NOT_FOUND or a parameter error.
const TAlgInfo* FindAlgorithm(LPCWSTR AId) {
  for (const TAlgInfo& a : Algorithms)
    if (SameText(a.Id, AId)) return &a;
  return nullptr;
}

// No name or an empty one asks for the default implementation, which here is the same one.
bool IsProvider(LPCWSTR AName) { return !AName || !*AName || SameText(AName, PrimitiveProvider); }

// ---------------------------------------------------------------------------
// Objects. Every handle points at one of these; the first field tells which.
// Live handles are also kept in a set, so that a second destroy is answered
// with STATUS_INVALID_HANDLE instead of touching freed memory. Hashes are not:
// their memory stays readable after a destroy (the caller's, or the
// stand-in's pool), and destroying wipes the field that tells the kind.

constexpr uint32_t AlgMagic = 0x31474c41;   // "ALG1"
constexpr uint32_t HashMagic = 0x31485348;  // "HSH1"
constexpr uint32_t KeyMagic = 0x3159454b;   // "KEY1"
constexpr uint32_t SecretMagic = 0x31434553;  // "SEC1"

// Handles is touched only by AddLive and RemoveLive, each of which holds Lock while it does so.
struct TLive {
  std::mutex Lock;
  std::unordered_set<void*> Handles;
};

// The set is made at the first use and has no destructor run at exit, so code that closes handles
// from its own static destructors still finds it.
TLive& Live() {
  static TLive* LLive = new TLive;  // used until the process ends
  return *LLive;
}

// Called when an object is complete, just before its handle is given to the caller, so the set
// holds no half-made objects.
void AddLive(void* AHandle) {
  TLive& l = Live();
  std::lock_guard<std::mutex> guard(l.Lock);
  l.Handles.insert(AHandle);
}

// Looks up and erases in one locked step: if two threads close the same handle, one gets true and
// frees it, the other gets false. The address is compared as a value and not followed, so it may
// belong to an object already freed.
bool RemoveLive(void* AHandle) {
  TLive& l = Live();
  std::lock_guard<std::mutex> guard(l.Lock);
  return l.Handles.erase(AHandle) == 1;
}

// An open algorithm handle. It owns Md and Mac, which closing frees, while Info and Curve point
// into static tables.
struct TAlg {
  // Has to stay the first field, as in the other three object types: the handle functions read it
  // through an opaque pointer before they know which type it points at.
  uint32_t Magic = AlgMagic;
  const TAlgInfo* Info = nullptr;
  // Hashes made from this handle are keyed, and PBKDF2 by handle asks for it too.
  bool Hmac = false;
  // Copied into a key when the key is made, so a later change of the chaining mode touches new
  // keys but not existing ones.
  TMode Mode = mdNone;
  // Fetched once when the handle is opened, and shared by every hash made from it.
  EVP_MD* Md = nullptr;
  EVP_MAC* Mac = nullptr;
  // Null until SetCurveName sets it; the generic ECDSA uses it as well. Algorithms with a fixed
  // curve leave it null.
  const struct TCurve* Curve = nullptr;  // "ECCCurveName" of the generic ECDH
};

// The digest context of the thread's last destroyed hash, reset (which
// wipes what it held), for the thread's next hash to take; a second one is
// freed, and the spare goes with its thread. The two variables are plain
// and in static TLS (a few bytes, which fit the room glibc keeps for
// libraries opened later too), so that a hash finds them without a call;
// only the object that frees the spare at the thread's end has a
// destructor, and it is made once per thread, off the path of every hash.
thread_local EVP_MD_CTX* GSpareDigest __attribute__((tls_model("initial-exec"))) = nullptr;
// Unowned: this thread has no TSpareOwner yet. Owned: one exists and will free the spare. Ending:
// it has already run, so nothing would free a context stored from now on.
enum class TSpareState : unsigned char { Unowned, Owned, Ending };
thread_local TSpareState GSpareState __attribute__((tls_model("initial-exec"))) = TSpareState::Unowned;

struct TSpareOwner {
  ~TSpareOwner() {
    EVP_MD_CTX_free(GSpareDigest);
    GSpareDigest = nullptr;
    // Other thread-local destructors may still destroy hashes after this one. The state tells
    // ReturnDigestContext to free their contexts at once instead of storing them.
    GSpareState = TSpareState::Ending;
  }
};

// Gives the thread its owner object. A thread_local inside a function is constructed when control
// first reaches it, and that construction is what registers the destructor for the thread's end.
void OwnSpareDigest() {
  thread_local TSpareOwner LOwner;
  (void)&LOwner;
  GSpareState = TSpareState::Owned;
}

// Hands out the thread's spare context or a new one. The result is null when OpenSSL cannot
// allocate, and callers check for that.
EVP_MD_CTX* TakeDigestContext() {
  EVP_MD_CTX* c = GSpareDigest;
  // Cleared at once so that the context has a single owner; two hashes of one thread must not end
  // up sharing it.
  GSpareDigest = nullptr;
  return c ? c : EVP_MD_CTX_new();
}

// Counterpart of TakeDigestContext: takes over the context and either keeps it as the spare or
// frees it. Keyed hashes have no digest context and pass null.
void ReturnDigestContext(EVP_MD_CTX* AContext) {
  if (!AContext) return;
  if (GSpareDigest || GSpareState == TSpareState::Ending) {
    EVP_MD_CTX_free(AContext);
    return;
  }
  // The owner must exist before the first spare is stored, otherwise the context would outlive its
  // thread.
  if (GSpareState == TSpareState::Unowned) OwnSpareDigest();
  EVP_MD_CTX_reset(AContext);
  GSpareDigest = AContext;
}

// A hash or HMAC in progress. A live one has either Md or Mac set, and the calls choose their path
// by testing Mac.
struct THash {
  uint32_t Magic = HashMagic;
  // The memory came from the pool and goes back there; false means that it belongs to the caller.
  bool OwnsMemory = false;
  // Set once the digest has been taken. After that more data, a second finish, a duplicate and a
  // CAPI derivation are refused, and destroying is what is left.
  bool Finished = false;
  // Borrowed, not counted: finishing, duplicating and property queries read the digest through it,
  // so the algorithm handle must outlive the hash.
  TAlg* Alg = nullptr;
  EVP_MD_CTX* Md = nullptr;
  EVP_MAC_CTX* Mac = nullptr;
};

// One type for three kinds of key, told apart by Info->Class: a cipher key uses Cipher, Mode and
// Key, a key-derivation key uses Secret, and a key pair uses Pair, HasPrivate, PairBits and Curve.
// KeyLen serves the first two.
struct TKey {
  uint32_t Magic = KeyMagic;
  bool OwnsMemory = false;
  TMode Mode = mdNone;
  const TAlgInfo* Info = nullptr;
  // Owned by the key. It fits KeyLen, Mode and FullBlockCfb together, so changing one of them
  // means fetching another cipher.
  EVP_CIPHER* Cipher = nullptr;
  EVP_CIPHER_CTX* Gcm = nullptr;  // while chained calls are in progress
  // Bytes used in Key or, for a key-derivation key, the length of Secret. Key pairs leave it 0.
  ULONG KeyLen = 0;
  // The longest cipher key in the table, the 512 bits of RC4, fills it exactly. FreeObject wipes
  // it with the rest of the object.
  UCHAR Key[64] = {};
  // A block of its own because the input can have any length; it holds KeyLen bytes and is wiped
  // before it is freed.
  UCHAR* Secret = nullptr;  // the input of a key-derivation key
  bool FullBlockCfb = false;  // "MessageBlockLength" set to the block length
  // A key pair: made by BCryptFinalizeKeyPair or imported.
  EVP_PKEY* Pair = nullptr;
  // Checked before a private blob is exported and before decrypting, signing or agreeing on a
  // secret.
  bool HasPrivate = false;
  ULONG PairBits = 0;               // asked for, until finalized
  // Set for ECDSA keys too; it gives the coordinate length for exports and signatures and tells
  // WinBCryptFinalizeKeyPair to make an EC key.
  const struct TCurve* Curve = nullptr;  // of an ECDH key
};

// The result of a secret agreement. It keeps no link to the two keys, which may be destroyed
// before it.
struct TSecret {
  uint32_t Magic = SecretMagic;
  // Kept in OpenSSL's byte order; the TRUNCATE derivation turns it round.
  std::vector<UCHAR> Value;  // big-endian, of the group's length
};

// Null for a null handle and for an object of another kind, so an export refuses both with one
// test. The functions for hashes, keys and secrets work the same way.
TAlg* AlgOf(void* AHandle) {
  TAlg* a = static_cast<TAlg*>(AHandle);
  return a && a->Magic == AlgMagic ? a : nullptr;
}
THash* HashOf(void* AHandle) {
  THash* h = static_cast<THash*>(AHandle);
  return h && h->Magic == HashMagic ? h : nullptr;
}
TKey* KeyOf(void* AHandle) {
  TKey* k = static_cast<TKey*>(AHandle);
  return k && k->Magic == KeyMagic ? k : nullptr;
}
TSecret* SecretOf(void* AHandle) {
  TSecret* s = static_cast<TSecret*>(AHandle);
  return s && s->Magic == SecretMagic ? s : nullptr;
}

// Places an object in the caller's memory, or in memory of its own when the
// caller gives none. Nil when the caller's memory is too small or misaligned.
template <class T>
T* PlaceObject(PUCHAR AMemory, ULONG ASize) {
  // Null memory together with size 0 asks for memory of our own. Null with a size falls through to
  // the test below and is refused.
  if (!AMemory && ASize == 0) {
    void* p = std::malloc(sizeof(T));
    if (!p) return nullptr;
    T* t = new (p) T;
    t->OwnsMemory = true;
    return t;
  }
  // The size a caller needs is what the ObjectLength property reports. Alignment is tested because
  // the object is built in place and its pointers and lengths are then used directly.
  if (!AMemory || ASize < sizeof(T) || reinterpret_cast<uintptr_t>(AMemory) % alignof(T) != 0) return nullptr;
  return new (AMemory) T;
}

template <class T>
void FreeObject(T* AObject) {
  // Read first, because the wipe two lines on clears the flag along with everything else.
  const bool owns = AObject->OwnsMemory;
  AObject->~T();
  // Clears key bytes and the magic number. In caller memory, which is not freed here, the old
  // handle then no longer reads as a key.
  OPENSSL_cleanse(static_cast<void*>(AObject), sizeof(T));
  if (owns) std::free(AObject);
}

// Memory for hashes the caller gives none for; it goes back to the pool
// and is never freed, so that a destroyed handle reads as no hash.
struct THashPool {
  std::mutex Lock;
  // Blocks of sizeof(THash) bytes, already zeroed by FreeHash.
  std::vector<void*> Free;
};

THashPool& HashPool() {
  static THashPool* LPool = new THashPool;  // used until the process ends
  return *LPool;
}

// Caller memory goes through the checks of PlaceObject. Otherwise the block returned last is
// reused, and malloc serves an empty pool. Null means unsuitable caller memory or no memory left.
THash* PlaceHash(PUCHAR AMemory, ULONG ASize) {
  if (AMemory || ASize) return PlaceObject<THash>(AMemory, ASize);
  void* p = nullptr;
  {
    THashPool& pool = HashPool();
    // The lock covers just the look into the pool; allocation and construction run outside it.
    std::lock_guard<std::mutex> guard(pool.Lock);
    if (!pool.Free.empty()) {
      p = pool.Free.back();
      pool.Free.pop_back();
    }
  }
  if (!p && !(p = std::malloc(sizeof(THash)))) return nullptr;
  // Constructing anew restores the magic number and resets Finished and the context pointers,
  // which a recycled block has as zeros.
  THash* h = new (p) THash;
  h->OwnsMemory = true;
  return h;
}

// A hash holds no secret of its own (its contexts wipe theirs): clearing
// the kind is enough for the handle to read as no hash.
void FreeHash(THash* AHash) {
  // Read before the wipe below clears it.
  const bool owns = AHash->OwnsMemory;
  AHash->~THash();
  std::memset(static_cast<void*>(AHash), 0, sizeof(THash));
  if (!owns) return;
  THashPool& pool = HashPool();
  // The block enters the pool after it has been wiped: from that moment another thread may take it
  // and build a new hash there.
  std::lock_guard<std::mutex> guard(pool.Lock);
  pool.Free.push_back(AHash);
}

// ---------------------------------------------------------------------------
// Algorithm providers.

TMode ModeOf(const TAlgInfo& AInfo) { return AInfo.Class == clCipher && AInfo.BlockLength > 1 ? mdCBC : mdNone; }

// The strings serve both ways: WinBCryptGetProperty reports them and WinBCryptSetProperty compares
// its input with them.
const Char* ModeName(TMode AMode) {
  switch (AMode) {
    case mdECB: return u"ChainingModeECB";
    case mdCBC: return u"ChainingModeCBC";
    case mdCFB: return u"ChainingModeCFB";
    case mdGCM: return u"ChainingModeGCM";
    default: return u"ChainingModeN/A";
  }
}

// The reply rule of the property calls. The size is reported first in any case; a null buffer asks
// for that size alone, and a short one gets STATUS_BUFFER_TOO_SMALL with the size set and nothing
// copied.
NTSTATUS PutProperty(const void* AValue, ULONG ASize, PUCHAR pbOutput, ULONG cbOutput, ULONG* pcbResult) {
  if (!pcbResult) return STATUS_INVALID_PARAMETER;
  *pcbResult = ASize;
  if (!pbOutput) return STATUS_SUCCESS;
  if (cbOutput < ASize) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(pbOutput, AValue, ASize);
  return STATUS_SUCCESS;
}

NTSTATUS PutULong(ULONG AValue, PUCHAR pbOutput, ULONG cbOutput, ULONG* pcbResult) {
  return PutProperty(&AValue, sizeof(AValue), pbOutput, cbOutput, pcbResult);
}

// The size is in bytes and counts the terminator: "AES" is four UTF-16 units, so 8 bytes.
NTSTATUS PutText(const Char* AText, PUCHAR pbOutput, ULONG cbOutput, ULONG* pcbResult) {
  return PutProperty(AText, static_cast<ULONG>((std::char_traits<Char>::length(AText) + 1) * sizeof(Char)), pbOutput,
                     cbOutput, pcbResult);
}

// ---------------------------------------------------------------------------
// Ciphers.

// The OpenSSL cipher for an algorithm, key length and mode; nil when there
// is none. 3DES_112 runs as three-key DES with the first key again.
EVP_CIPHER* FetchCipher(const TAlgInfo& AInfo, ULONG AKeyLen, TMode AMode, bool AFullBlockCfb = false) {
  // Builds OpenSSL's cipher name from family, key length and mode. The name stays empty where a
  // family lacks the mode.
  std::string name;
  const std::string family = AInfo.Evp;
  // CFB runs with 8-bit feedback unless the full block was asked for, so the same key and mode
  // lead to two different ciphers.
  const char* suffix = AMode == mdECB   ? "-ecb"
                       : AMode == mdCBC ? "-cbc"
                       : AMode == mdCFB ? (AFullBlockCfb ? "-cfb" : "-cfb8")
                                        : "-gcm";
  // With a 32-byte key and CBC this gives aes-256-cbc. AES is the one family whose name carries
  // the key length; the variable lengths of RC2 and RC4 are set on the context in InitCipher.
  if (family == "AES")
    name = "aes-" + std::to_string(AKeyLen * 8) + suffix;
  else if (family == "DES")
    name = std::string("des") + suffix;
  else if (family == "3DES" || family == "3DES_112")
    name = AMode == mdECB ? "des-ede3-ecb" : std::string("des-ede3") + suffix;
  else if (family == "DESX")
    name = AMode == mdCBC ? "desx-cbc" : "";
  else if (family == "RC2")
    name = AMode == mdECB ? "rc2-ecb" : AMode == mdCBC ? "rc2-cbc" : "";
  else if (family == "RC4")
    name = "rc4";
  // An empty name means DESX outside CBC, or RC2 outside ECB and CBC. GCM exists here for AES
  // alone, though the suffix rule would also build a name for DES.
  if (name.empty() || (AMode == mdGCM && family != "AES")) return nullptr;
  if (AInfo.Legacy)
    LoadLegacyProvider();
  else
    LoadDefaultProvider();
  // The caller owns the returned cipher and frees it with EVP_CIPHER_free.
  return EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
}

// Tests a key length given in bytes against the table's range in bits.
bool ValidKeyLength(const TAlgInfo& AInfo, ULONG ABytes) {
  const ULONG bits = ABytes * 8;
  const BCRYPT_KEY_LENGTHS_STRUCT& l = AInfo.KeyLengths;
  if (bits < l.dwMinLength || bits > l.dwMaxLength) return false;
  // AES has {128, 256, 64}: 24 bytes are 192 bits, 64 above the minimum and so valid; 20 bytes are
  // 160 bits, 32 above it, and refused.
  return l.dwIncrement == 0 ? bits == l.dwMaxLength : (bits - l.dwMinLength) % l.dwIncrement == 0;
}

// A key of a key-derivation function holds its input, of any length.
NTSTATUS MakeKdfKey(TAlg* AAlg, BCRYPT_KEY_HANDLE* phKey, PUCHAR pbKeyObject, ULONG cbKeyObject, const UCHAR* ASecret,
                    ULONG ASecretLen) {
  // Empty input is refused here, so a key-derivation key has a non-null Secret and a KeyLen above
  // 0.
  if (!phKey || !ASecret || ASecretLen == 0) return STATUS_INVALID_PARAMETER;
  // Allocated before the object is placed, so a failure leaves the caller's memory untouched.
  UCHAR* secret = static_cast<UCHAR*>(std::malloc(ASecretLen));
  if (!secret) return STATUS_NO_MEMORY;
  TKey* key = PlaceObject<TKey>(pbKeyObject, cbKeyObject);
  if (!key) {
    // Nothing has been copied into the block yet, so it needs no wipe.
    std::free(secret);
    return STATUS_INVALID_PARAMETER;
  }
  std::memcpy(secret, ASecret, ASecretLen);
  key->Info = AAlg->Info;
  key->Secret = secret;
  key->KeyLen = ASecretLen;
  AddLive(key);
  *phKey = key;
  return STATUS_SUCCESS;
}

// Makes a cipher or key-derivation key from raw bytes, for both WinBCryptGenerateSymmetricKey and
// WinBCryptImportKey. They pass the result of AlgOf unchecked, so a null AAlg is answered here
// with STATUS_INVALID_HANDLE.
NTSTATUS MakeKey(TAlg* AAlg, BCRYPT_KEY_HANDLE* phKey, PUCHAR pbKeyObject, ULONG cbKeyObject, const UCHAR* ASecret,
                 ULONG ASecretLen) {
  // Comes before the cipher checks because these algorithms have no cipher and no length limits in
  // the table.
  if (AAlg && AAlg->Info->Class == clKdf) return MakeKdfKey(AAlg, phKey, pbKeyObject, cbKeyObject, ASecret, ASecretLen);
  if (!AAlg || AAlg->Info->Class != clCipher) return STATUS_INVALID_HANDLE;
  // A null secret with length 0 passes the middle test but fails the length check, since the
  // shortest cipher key in the table has 16 bits.
  if (!phKey || (!ASecret && ASecretLen) || !ValidKeyLength(*AAlg->Info, ASecretLen))
    return STATUS_INVALID_PARAMETER;
  // The mode is the one the algorithm handle has at this moment. A mode that the algorithm lacks
  // is noticed here and not when the property is set.
  EVP_CIPHER* cipher = FetchCipher(*AAlg->Info, ASecretLen, AAlg->Mode);
  if (!cipher) return STATUS_NOT_SUPPORTED;
  TKey* key = PlaceObject<TKey>(pbKeyObject, cbKeyObject);
  if (!key) {
    // The key that would own the cipher was not made, so it is released here.
    EVP_CIPHER_free(cipher);
    return STATUS_INVALID_PARAMETER;
  }
  key->Info = AAlg->Info;
  key->Mode = AAlg->Mode;
  key->Cipher = cipher;
  key->KeyLen = ASecretLen;
  std::memcpy(key->Key, ASecret, ASecretLen);
  AddLive(key);
  *phKey = key;
  return STATUS_SUCCESS;
}

// Ends a chained GCM message. Works without one too, since freeing a null context does nothing.
void DropGcm(TKey* AKey) {
  EVP_CIPHER_CTX_free(AKey->Gcm);
  AKey->Gcm = nullptr;
}

// The key bytes OpenSSL takes: 3DES_112 repeats its first key.
int InitCipher(EVP_CIPHER_CTX* ACtx, TKey* AKey, const UCHAR* AIV, bool AEncrypt) {
  // A copy on the stack, because 3DES_112 needs a longer key than the one stored. It is wiped
  // before the return, on failure as well.
  UCHAR key[64];
  ULONG len = AKey->KeyLen;
  std::memcpy(key, AKey->Key, len);
  // Two-key DES stored as K1 K2 (16 bytes) becomes K1 K2 K1 (24 bytes), which three-key DES turns
  // into the same cipher.
  if (std::strcmp(AKey->Info->Evp, "3DES_112") == 0) {
    std::memcpy(key + 16, AKey->Key, 8);
    len = 24;
  }
  // First pass sets the cipher and direction without a key: the key length has to be settled on
  // the context before the key is given.
  int ok = EVP_CipherInit_ex2(ACtx, AKey->Cipher, nullptr, nullptr, AEncrypt ? 1 : 0, nullptr);
  // Matters for RC2 and RC4, whose keys vary in length; for the others the cipher's own length
  // already matches.
  if (ok && static_cast<ULONG>(EVP_CIPHER_CTX_get_key_length(ACtx)) != len)
    ok = EVP_CIPHER_CTX_set_key_length(ACtx, static_cast<int>(len));
  // RC2 has an effective key size apart from the byte length. Setting it to the full length keeps,
  // say, a 5-byte key at 40 effective bits.
  if (ok && std::strcmp(AKey->Info->Evp, "RC2") == 0)
    ok = EVP_CIPHER_CTX_ctrl(ACtx, EVP_CTRL_SET_RC2_KEY_BITS, static_cast<int>(len * 8), nullptr) > 0;
  // Second pass gives key and IV; -1 keeps the direction set before. A null IV is passed for modes
  // that have none.
  if (ok) ok = EVP_CipherInit_ex2(ACtx, nullptr, key, AIV, -1, nullptr);
  // OpenSSL's own padding is turned off, because the callers add and check it themselves.
  if (ok) ok = EVP_CIPHER_CTX_set_padding(ACtx, 0);
  OPENSSL_cleanse(key, sizeof(key));
  return ok;
}

// Straight between the caller's buffers, which hold the whole result; the
// padding block of an encryption is made apart.
NTSTATUS DirectCrypt(TKey* AKey, bool AEncrypt, const UCHAR* pbInput, ULONG cbInput, PUCHAR pbIV, ULONG cbIV,
                     PUCHAR pbOutput, ULONG* pcbResult, bool APad, ULONG ANeeded) {
  const ULONG block = AKey->Info->BlockLength;
  const bool needsIV = AKey->Mode == mdCBC || AKey->Mode == mdCFB;
  // Bytes that go straight from input to output. Encrypting 20 bytes with padding and 16-byte
  // blocks: direct is 16, ANeeded 32 and tail 16.
  const ULONG direct = AEncrypt && APad ? cbInput - cbInput % block : cbInput;
  const ULONG tail = ANeeded - direct;
  // The last block of a padded encryption: the rest of the message, then padding bytes that each
  // hold their own count. In the example above that is 4 message bytes and 12 bytes of 0x0C. A
  // message of whole blocks gets a full block of padding.
  UCHAR last[32] = {};
  if (AEncrypt && APad) {
    std::memcpy(last, pbInput + direct, cbInput - direct);
    std::memset(last + (cbInput - direct), static_cast<int>(tail - (cbInput - direct)), tail - (cbInput - direct));
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int outl = 0, finl = 0;
  // EVP_CipherFinal_ex needs somewhere to write, though with padding off it has nothing left to
  // give.
  UCHAR scratch[32];
  bool ok = ctx && InitCipher(ctx, AKey, needsIV ? pbIV : nullptr, AEncrypt) &&
            (direct == 0 || EVP_CipherUpdate(ctx, pbOutput, &outl, pbInput, static_cast<int>(direct))) &&
            (!(AEncrypt && APad) || EVP_CipherUpdate(ctx, pbOutput + direct, &outl, last, static_cast<int>(tail))) &&
            EVP_CipherFinal_ex(ctx, scratch, &finl);
  // The caller's IV becomes the chaining value after this data, so the next call can go on where
  // this one ended.
  if (ok && needsIV) ok = EVP_CIPHER_CTX_get_updated_iv(ctx, pbIV, cbIV);
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(last, sizeof(last));
  if (!ok) {
    // The output may hold part of a result; it is cleared so that a failed call hands out no data.
    OPENSSL_cleanse(pbOutput, ANeeded);
    return STATUS_INVALID_PARAMETER;
  }
  ULONG result = ANeeded;
  if (!AEncrypt && APad) {
    // The last plaintext byte tells how long the padding is. SimpleCrypt has made sure that there
    // is at least one block, so the index is valid.
    const ULONG n = pbOutput[ANeeded - 1];
    bool good = n >= 1 && n <= block;
    // The last n bytes must each equal n: a final byte of 4 needs four bytes of 4. Values of 0 or
    // above the block length fail before the loop.
    for (ULONG i = 0; good && i < n; ++i) good = pbOutput[ANeeded - 1 - i] == n;
    if (!good) {
      OPENSSL_cleanse(pbOutput, ANeeded);
      return STATUS_INVALID_PARAMETER;
    }
    // The caller is told the length without the padding, though the padding bytes themselves are
    // in the buffer.
    result = ANeeded - n;
  }
  *pcbResult = result;
  return STATUS_SUCCESS;
}

// One call of the simple modes, padding done here so that every mode pads alike.
NTSTATUS SimpleCrypt(TKey* AKey, bool AEncrypt, const UCHAR* pbInput, ULONG cbInput, PUCHAR pbIV, ULONG cbIV,
                     PUCHAR pbOutput, ULONG cbOutput, ULONG* pcbResult, ULONG dwFlags) {
  // Decides lengths, IV and padding, then lets DirectCrypt work in the caller's buffers or, for a
  // short output buffer, decrypts into a block of its own.
  const ULONG block = AKey->Info->BlockLength;
  // The padding flag has no effect on RC4, whose block length is 1.
  const bool pad = (dwFlags & BCRYPT_BLOCK_PADDING) && block > 1;
  const bool needsIV = AKey->Mode == mdCBC || AKey->Mode == mdCFB;
  // An IV that is given must be exactly one block long.
  if (needsIV && pbIV && cbIV != block) return STATUS_INVALID_PARAMETER;
  UCHAR zeroIV[16] = {};  // no IV is the zero IV, handed back to nobody
  if (needsIV && !pbIV) {
    // The local buffer also receives the updated IV, so the code below need not tell the two cases
    // apart.
    pbIV = zeroIV;
    cbIV = block;
  }
  // Modes that take whole blocks only. CFB with 8-bit feedback and RC4 accept any number of bytes.
  const bool whole = AKey->Mode == mdECB || AKey->Mode == mdCBC || AKey->FullBlockCfb;
  if (!pad && whole && cbInput % block) return STATUS_INVALID_BUFFER_SIZE;
  // Padded ciphertext has at least one block, even for an empty message.
  if (!AEncrypt && pad && (cbInput == 0 || cbInput % block)) return STATUS_INVALID_BUFFER_SIZE;
  // Padding adds 1 to block bytes: with 16-byte blocks 0 becomes 16, 16 becomes 32 and 20 becomes
  // 32. Without padding, and when decrypting, it is the input length.
  const ULONG needed = AEncrypt && pad ? (cbInput / block + 1) * block : cbInput;
  // Smaller than the input means that the sum wrapped round.
  if (needed < cbInput) return STATUS_INVALID_BUFFER_SIZE;
  // The size query. For a padded decryption it reports the ciphertext length, an upper bound,
  // since the padding has not been read.
  if (!pbOutput) {
    *pcbResult = needed;
    return STATUS_SUCCESS;
  }
  if (!AEncrypt && pad) {
    // The plaintext is known only after the padding is read.
  } else if (cbOutput < needed) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  // Direct work needs room for everything the cipher writes, and a decryption writes its padding
  // as well.
  if (AEncrypt || cbOutput >= cbInput) return DirectCrypt(AKey, AEncrypt, pbInput, cbInput, pbIV, cbIV, pbOutput,
                                                           pcbResult, pad, needed);
  // Reached when a padded decryption has less room than ciphertext, which is allowed as long as
  // the plaintext fits: 32 bytes that decrypt to 20 go into a 20-byte buffer by way of this block.
  UCHAR* work = static_cast<UCHAR*>(std::malloc(needed ? needed : 1));
  if (!work) return STATUS_NO_MEMORY;
  if (cbInput) std::memcpy(work, pbInput, cbInput);
  if (AEncrypt && pad) std::memset(work + cbInput, static_cast<int>(needed - cbInput), needed - cbInput);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int outl = 0, finl = 0;
  bool ok = ctx && InitCipher(ctx, AKey, needsIV ? pbIV : nullptr, AEncrypt) &&
            EVP_CipherUpdate(ctx, work, &outl, work, static_cast<int>(needed)) &&
            EVP_CipherFinal_ex(ctx, work + outl, &finl);
  if (ok && needsIV) ok = EVP_CIPHER_CTX_get_updated_iv(ctx, pbIV, cbIV);
  EVP_CIPHER_CTX_free(ctx);
  NTSTATUS status = ok ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  ULONG result = needed;
  // Same padding rule as in DirectCrypt, with one more outcome: correct padding whose plaintext is
  // too long for the caller's buffer.
  if (ok && !AEncrypt && pad) {
    const ULONG n = work[needed - 1];
    bool good = n >= 1 && n <= block;
    for (ULONG i = 0; good && i < n; ++i) good = work[needed - 1 - i] == n;
    if (!good)
      status = STATUS_INVALID_PARAMETER;
    else if (cbOutput < needed - n)
      status = STATUS_BUFFER_TOO_SMALL;
    result = needed - n;
  }
  // The output buffer and the length are written only after padding and room have been checked.
  if (status == STATUS_SUCCESS) {
    std::memcpy(pbOutput, work, result);
    *pcbResult = result;
  }
  // Holds plaintext, so it is wiped before it goes back to the heap.
  OPENSSL_cleanse(work, needed);
  std::free(work);
  return status;
}

// One call of AES-GCM, either a whole message or one piece of a chain. The context of a chain
// lives in AKey->Gcm between calls, so one key carries one chained message at a time, and the
// calls of that chain must come in order.
NTSTATUS GcmCrypt(TKey* AKey, bool AEncrypt, const UCHAR* pbInput, ULONG cbInput, void* pPaddingInfo,
                  PUCHAR pbOutput, ULONG cbOutput, ULONG* pcbResult) {
  auto* info = static_cast<BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO*>(pPaddingInfo);
  // The size and version fields guard against a structure of another layout before its pointers
  // are used.
  if (!info || info->cbSize != sizeof(*info) || info->dwInfoVersion != BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO_VERSION)
    return STATUS_INVALID_PARAMETER;
  // The nonce has exactly 12 bytes and the tag 12 to 16, the range that the AuthTagLength property
  // reports. The tag is required on every call of a chain, not just the last.
  if (!info->pbNonce || info->cbNonce != 12 || !info->pbTag || info->cbTag < 12 || info->cbTag > 16 ||
      (!info->pbAuthData && info->cbAuthData))
    return STATUS_INVALID_PARAMETER;
  if (!pbOutput && cbInput) {  // an empty message still has a tag
    *pcbResult = cbInput;
    return STATUS_SUCCESS;
  }
  if (cbOutput < cbInput) return STATUS_BUFFER_TOO_SMALL;
  // Set by the caller on each call that more data will follow; the last call comes without it.
  const bool chained = info->dwFlags & BCRYPT_AUTH_MODE_CHAIN_CALLS_FLAG;
  // A call goes on with a message only when the caller's flag and the key's context agree.
  // Otherwise a new message starts.
  const bool continuing = (info->dwFlags & BCRYPT_AUTH_MODE_IN_PROGRESS_FLAG) && AKey->Gcm;
  if (!continuing) {
    // Drops what an abandoned chain may have left behind.
    DropGcm(AKey);
    AKey->Gcm = EVP_CIPHER_CTX_new();
    int outl = 0;
    // Cipher and direction first, then key and nonce. The stored key is used as it is, since GCM
    // is limited to AES and needs no expansion. The authenticated data goes in before the message,
    // as GCM requires, and is therefore read on the first call only.
    if (!AKey->Gcm || !EVP_CipherInit_ex2(AKey->Gcm, AKey->Cipher, nullptr, nullptr, AEncrypt ? 1 : 0, nullptr) ||
        !EVP_CipherInit_ex2(AKey->Gcm, nullptr, AKey->Key, info->pbNonce, -1, nullptr) ||
        (info->cbAuthData &&
         !EVP_CipherUpdate(AKey->Gcm, nullptr, &outl, info->pbAuthData, static_cast<int>(info->cbAuthData)))) {
      DropGcm(AKey);
      return STATUS_INVALID_PARAMETER;
    }
  }
  int outl = 0;
  if (cbInput && !EVP_CipherUpdate(AKey->Gcm, pbOutput, &outl, pbInput, static_cast<int>(cbInput))) {
    // After an error the chain cannot continue: the context goes and the flag is cleared, so the
    // next call starts a new message.
    DropGcm(AKey);
    info->dwFlags &= ~BCRYPT_AUTH_MODE_IN_PROGRESS_FLAG;
    return STATUS_INVALID_PARAMETER;
  }
  *pcbResult = cbInput;
  if (chained) {
    // Tells the next call, made with the same structure, that it continues this message.
    info->dwFlags |= BCRYPT_AUTH_MODE_IN_PROGRESS_FLAG;
    return STATUS_SUCCESS;
  }
  info->dwFlags &= ~BCRYPT_AUTH_MODE_IN_PROGRESS_FLAG;
  int finl = 0;
  // Final writes no data in GCM; the buffer is there for its parameter.
  UCHAR rest[16];
  NTSTATUS status = STATUS_SUCCESS;
  if (AEncrypt) {
    // The tag exists only once the message is finished, so Final comes before it is read.
    if (!EVP_CipherFinal_ex(AKey->Gcm, rest, &finl) ||
        !EVP_CIPHER_CTX_ctrl(AKey->Gcm, EVP_CTRL_GCM_GET_TAG, static_cast<int>(info->cbTag), info->pbTag))
      status = STATUS_INVALID_PARAMETER;
  } else {
    // Decryption goes the other way round: the expected tag is set first, because Final is the
    // step that compares it.
    if (!EVP_CIPHER_CTX_ctrl(AKey->Gcm, EVP_CTRL_GCM_SET_TAG, static_cast<int>(info->cbTag), info->pbTag) ||
        EVP_CipherFinal_ex(AKey->Gcm, rest, &finl) <= 0) {
      status = STATUS_AUTH_TAG_MISMATCH;
      OPENSSL_cleanse(pbOutput, cbInput);  // what was not verified is not handed out
    }
  }
  // The message is over with either outcome, and the key is ready for the next.
  DropGcm(AKey);
  return status;
}

// Declared ahead for Crypt; the body stands with the other RSA code further down.
NTSTATUS RsaCrypt(TKey* AKey, bool AEncrypt, const UCHAR* pbInput, ULONG cbInput, void* pPaddingInfo, PUCHAR pbOutput,
                  ULONG cbOutput, ULONG* pcbResult, ULONG dwFlags);

// Common entry of encryption and decryption. It checks what every mode shares and hands on by
// class and mode: RSA keys to RsaCrypt, GCM to GcmCrypt, the rest to SimpleCrypt.
NTSTATUS Crypt(bool AEncrypt, BCRYPT_KEY_HANDLE hKey, PUCHAR pbInput, ULONG cbInput, void* pPaddingInfo, PUCHAR pbIV,
               ULONG cbIV, PUCHAR pbOutput, ULONG cbOutput, ULONG* pcbResult, ULONG dwFlags) {
  TKey* key = KeyOf(hKey);
  if (!key || (key->Info->Class != clCipher && key->Info->Class != clRsa)) return STATUS_INVALID_HANDLE;
  // OpenSSL takes lengths as int. The margin of 64 leaves room for the padding block that an
  // encryption adds.
  if (!pcbResult || (!pbInput && cbInput) || cbInput > static_cast<ULONG>(INT_MAX - 64))
    return STATUS_INVALID_PARAMETER;
  if (key->Info->Class == clRsa)
    return RsaCrypt(key, AEncrypt, pbInput, cbInput, pPaddingInfo, pbOutput, cbOutput, pcbResult, dwFlags);
  if (key->Mode == mdGCM) return GcmCrypt(key, AEncrypt, pbInput, cbInput, pPaddingInfo, pbOutput, cbOutput, pcbResult);
  // In the remaining modes there is nothing a padding structure could describe, so one that is
  // given is an error.
  if (pPaddingInfo) return STATUS_INVALID_PARAMETER;
  if (dwFlags & ~BCRYPT_BLOCK_PADDING) return STATUS_INVALID_PARAMETER;
  return SimpleCrypt(key, AEncrypt, pbInput, cbInput, pbIV, cbIV, pbOutput, cbOutput, pcbResult, dwFlags);
}

// CryptDeriveKey's rule: the digest when it is long enough, else the digests
// of 64 bytes of 0x36 and of 0x5C, each xored with the digest, one after the other.
bool CapiExpand(const EVP_MD* AMd, const UCHAR* ADigest, ULONG ADigestLen, PUCHAR AOut, ULONG AOutLen) {
  // Two digests are the most that the rule yields: SHA1 gives up to 40 bytes, SHA256 up to 64.
  if (AOutLen > 2 * ADigestLen) return false;
  // A 16-byte key from a 20-byte SHA1 digest is just its first 16 bytes.
  if (AOutLen <= ADigestLen) {
    std::memcpy(AOut, ADigest, AOutLen);
    return true;
  }
  UCHAR out[2 * EVP_MAX_MD_SIZE];
  bool ok = true;
  // Each round fills one half of out. A 32-byte key from SHA1 takes all 20 bytes of the first half
  // and 12 of the second.
  for (ULONG half = 0; half < 2 && ok; ++half) {
    UCHAR pad[64];
    std::memset(pad, half == 0 ? 0x36 : 0x5C, sizeof(pad));
    // The digest is xored over the start of the 64 bytes; the rest keeps the fill value.
    for (ULONG i = 0; i < ADigestLen && i < sizeof(pad); ++i) pad[i] ^= ADigest[i];
    ok = EVP_Digest(pad, sizeof(pad), out + half * ADigestLen, nullptr, AMd, nullptr);
  }
  if (ok) std::memcpy(AOut, out, AOutLen);
  // The buffer holds key material beyond what was copied, so all of it is wiped.
  OPENSSL_cleanse(out, sizeof(out));
  return ok;
}

// The hash a parameter list names: UTF-16 with its terminating null, counted.
const TAlgInfo* HashNamed(const BCryptBuffer& ABuffer) {
  // The shortest valid name is one character and its terminator, 4 bytes. An odd count cannot be
  // UTF-16.
  if (!ABuffer.pvBuffer || ABuffer.cbBuffer < 4 || ABuffer.cbBuffer % 2) return nullptr;
  const size_t chars = ABuffer.cbBuffer / 2;
  std::u16string name(chars, u'\0');
  // Copied rather than read in place, since a parameter buffer comes as plain bytes and need not
  // be aligned for 16-bit units.
  std::memcpy(name.data(), ABuffer.pvBuffer, ABuffer.cbBuffer);
  // The terminator has to be inside the counted bytes; it is then dropped so that the name alone
  // is looked up.
  if (name.back() != u'\0') return nullptr;
  name.pop_back();
  const TAlgInfo* info = FindAlgorithm(name.c_str());
  // Other known ids do not count: "AES" is in the table but gives null here.
  return info && info->Class == clHash ? info : nullptr;
}

// Collects hash, salt and iteration count from the parameter list, then runs PBKDF2 or, for
// CAPI_KDF, the expansion of CapiExpand. Both need a hash named in the list; there is no default
// as in DeriveHash.
NTSTATUS KdfDerive(TKey* AKey, const BCryptBufferDesc* AParams, PUCHAR AOut, ULONG AOutLen) {
  if (!AParams || AParams->ulVersion != 0 || (!AParams->pBuffers && AParams->cBuffers)) return STATUS_INVALID_PARAMETER;
  const TAlgInfo* hash = nullptr;
  const UCHAR* salt = nullptr;
  ULONG saltLen = 0;
  ULONGLONG iterations = 0;
  // Order does not matter, and when a type appears twice the later entry counts. Any unknown type
  // fails the call instead of being passed over.
  for (ULONG i = 0; i < AParams->cBuffers; ++i) {
    const BCryptBuffer& b = AParams->pBuffers[i];
    if (b.BufferType == KDF_HASH_ALGORITHM) {
      if (!(hash = HashNamed(b))) return STATUS_INVALID_PARAMETER;
    } else if (b.BufferType == KDF_SALT) {
      if (!b.pvBuffer && b.cbBuffer) return STATUS_INVALID_PARAMETER;
      salt = static_cast<const UCHAR*>(b.pvBuffer);
      saltLen = b.cbBuffer;
    } else if (b.BufferType == KDF_ITERATION_COUNT) {
      // The count is a 64-bit number, copied out because the buffer may be unaligned.
      if (!b.pvBuffer || b.cbBuffer != 8) return STATUS_INVALID_PARAMETER;
      std::memcpy(&iterations, b.pvBuffer, 8);
    } else {
      return STATUS_NOT_SUPPORTED;
    }
  }
  if (!hash) return STATUS_INVALID_PARAMETER;
  if (hash->Legacy) LoadLegacyProvider();
  EVP_MD* md = EVP_MD_fetch(nullptr, hash->Evp, nullptr);
  if (!md) return STATUS_NOT_FOUND;
  bool ok;
  if (std::strcmp(AKey->Info->Evp, "PBKDF2") == 0) {
    // Something to point at when the list has no salt.
    static const UCHAR LNone = 0;
    // A missing count is still 0 and fails here. The limits come before the casts, because OpenSSL
    // takes these lengths and the count as int.
    ok = iterations > 0 && iterations <= INT_MAX && saltLen <= INT_MAX && AKey->KeyLen <= INT_MAX &&
         PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(AKey->Secret), static_cast<int>(AKey->KeyLen),
                           salt ? salt : &LNone, static_cast<int>(saltLen), static_cast<int>(iterations), md,
                           static_cast<int>(AOutLen), AOut) == 1;
  } else {
    UCHAR digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // CAPI_KDF hashes the input once and then stretches or cuts the digest. Salt and iteration
    // count play no part in it.
    ok = EVP_Digest(AKey->Secret, AKey->KeyLen, digest, &n, md, nullptr) && CapiExpand(md, digest, n, AOut, AOutLen);
    OPENSSL_cleanse(digest, sizeof(digest));
  }
  EVP_MD_free(md);
  return ok ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// One block for BCryptFreeBuffer: a record of AHead bytes, then pointers to
// the names, then the names.
void* NameBlock(size_t AHead, const std::vector<const Char*>& ANames, Char*** APointers) {
  // Measures all names first, so that one allocation holds everything.
  size_t text = 0;
  for (const Char* n : ANames) text += (std::char_traits<Char>::length(n) + 1) * sizeof(Char);
  // Rounds the record up to a multiple of 8 so that the pointers after it are aligned: 12 becomes
  // 16, and 16 stays 16.
  const size_t head = (AHead + 7) / 8 * 8;
  // Being one block, it is released by a single free. The zero fill covers the gap from rounding
  // and the fields callers leave unset.
  void* block = std::calloc(1, head + ANames.size() * sizeof(Char*) + text);
  if (!block) return nullptr;
  auto** ptrs = reinterpret_cast<Char**>(static_cast<UCHAR*>(block) + head);
  // The text starts behind the last pointer, and each name is copied with its terminator, so the
  // block refers to nothing outside itself.
  auto* at = reinterpret_cast<Char*>(ptrs + ANames.size());
  for (size_t i = 0; i < ANames.size(); ++i) {
    const size_t len = std::char_traits<Char>::length(ANames[i]) + 1;
    std::memcpy(at, ANames[i], len * sizeof(Char));
    ptrs[i] = at;
    at += len;
  }
  *APointers = ptrs;
  return block;
}

// The operation bit under which a class is enumerated. The default branch stands for clKdf, the
// one class not listed.
ULONG ClassBit(TClass AClass) {
  switch (AClass) {
    case clHash: return BCRYPT_HASH_OPERATION;
    case clCipher: return BCRYPT_CIPHER_OPERATION;
    case clRng: return BCRYPT_RNG_OPERATION;
    case clAgreement: return BCRYPT_SECRET_AGREEMENT_OPERATION;
    case clRsa: return BCRYPT_ASYMMETRIC_ENCRYPTION_OPERATION;
    case clSign: return BCRYPT_SIGNATURE_OPERATION;
    default: return BCRYPT_KEY_DERIVATION_OPERATION;
  }
}

// ---------------------------------------------------------------------------
// Secret agreement.

struct TCurve {
  const Char* CngName;
  const char* Group;  // OpenSSL's name
  ULONG Bits;
  // Length of one coordinate, and of r and s in a signature: the bits rounded up, so 521 bits take
  // 66 bytes.
  ULONG Bytes;
  // The first pair of magic numbers marks ECDH blobs, the pair after it ECDSA blobs. The layouts
  // are alike, so the number is what tells the two apart.
  ULONG PublicMagic;
  ULONG PrivateMagic;
  ULONG SignPublicMagic;
  ULONG SignPrivateMagic;
};

// Rows are compared by address elsewhere, so a curve pointer must always come from this table.
// Bits and Bytes differ in every row, which lets either one identify a curve.
const TCurve Curves[] = {
    {u"nistP256", "P-256", 256, 32, BCRYPT_ECDH_PUBLIC_P256_MAGIC, BCRYPT_ECDH_PRIVATE_P256_MAGIC,
     BCRYPT_ECDSA_PUBLIC_P256_MAGIC, BCRYPT_ECDSA_PRIVATE_P256_MAGIC},
    {u"nistP384", "P-384", 384, 48, BCRYPT_ECDH_PUBLIC_P384_MAGIC, BCRYPT_ECDH_PRIVATE_P384_MAGIC,
     BCRYPT_ECDSA_PUBLIC_P384_MAGIC, BCRYPT_ECDSA_PRIVATE_P384_MAGIC},
    {u"nistP521", "P-521", 521, 66, BCRYPT_ECDH_PUBLIC_P521_MAGIC, BCRYPT_ECDH_PRIVATE_P521_MAGIC,
     BCRYPT_ECDSA_PUBLIC_P521_MAGIC, BCRYPT_ECDSA_PRIVATE_P521_MAGIC},
};

// These tests go by the OpenSSL name and not by the id, so RSA and RSA_SIGN both count as RSA.
bool IsDH(const TAlgInfo& AInfo) { return std::strcmp(AInfo.Evp, "DH") == 0; }
bool IsRSA(const TAlgInfo& AInfo) { return std::strcmp(AInfo.Evp, "RSA") == 0; }
bool IsDSA(const TAlgInfo& AInfo) { return std::strcmp(AInfo.Evp, "DSA") == 0; }
// The classes whose keys are key pairs: made by generating and finalizing, or by importing a blob.
bool IsPairClass(TClass AClass) { return AClass == clAgreement || AClass == clRsa || AClass == clSign; }
// Found by exclusion, since the Evp field of an EC row may be "EC" or a group name like P-384.
bool IsEC(const TAlgInfo& AInfo) { return IsPairClass(AInfo.Class) && !IsDH(AInfo) && !IsRSA(AInfo) && !IsDSA(AInfo); }

// The fixed curve of an algorithm, or nil for DH and the generic ECDH.
const TCurve* FixedCurve(const TAlgInfo& AInfo) {
  // ECDSA_P256 carries "P-256" and matches the first row; the generic rows carry "EC", which is no
  // group name, and get null.
  for (const TCurve& c : Curves)
    if (std::strcmp(AInfo.Evp, c.Group) == 0) return &c;
  return nullptr;
}

// For the generic algorithms, where the requested key length picks the curve: 384 gives P-384, and
// a length such as 400 gives null.
const TCurve* CurveOfBits(ULONG ABits) {
  for (const TCurve& c : Curves)
    if (c.Bits == ABits) return &c;
  return nullptr;
}

// A blob header tells just the byte length, and 32, 48 and 66 each belong to one curve.
const TCurve* CurveOfBytes(ULONG ABytes) {
  for (const TCurve& c : Curves)
    if (c.Bytes == ABytes) return &c;
  return nullptr;
}

// Answers for all key-pair classes, RSA and DSA included. The caller passes either an algorithm
// handle or a key and null for the other.
NTSTATUS AgreementProperty(const std::u16string& AName, TAlg* AAlg, TKey* AKey, PUCHAR pbOutput, ULONG cbOutput,
                           ULONG* pcbResult) {
  const TAlgInfo* info = AAlg ? AAlg->Info : AKey->Info;
  if (AName == u"KeyLengths")
    return PutProperty(&info->KeyLengths, sizeof(info->KeyLengths), pbOutput, cbOutput, pcbResult);
  if (AName == u"AlgorithmName") return PutText(info->Id, pbOutput, cbOutput, pcbResult);
  // The real size of the finished pair. Before the pair is finalized, and on an algorithm handle,
  // this property is not supported.
  if (AName == u"KeyStrength" && AKey && AKey->Pair)
    return PutULong(static_cast<ULONG>(EVP_PKEY_get_bits(AKey->Pair)), pbOutput, cbOutput, pcbResult);
  const TCurve* curve = FixedCurve(*info);
  // For the generic EC algorithms the curve is what was set on the handle or what the key was made
  // with. A handle without one yet reports STATUS_NOT_SUPPORTED.
  if (!curve) curve = AAlg ? AAlg->Curve : AKey ? AKey->Curve : nullptr;
  if (AName == u"ECCCurveName" && IsEC(*info) && curve) return PutText(curve->CngName, pbOutput, cbOutput, pcbResult);
  return STATUS_NOT_SUPPORTED;
}

// The generic ECDH takes its curve by name; the others have theirs.
NTSTATUS SetCurveName(TAlg* AAlg, LPCWSTR pszProperty, PUCHAR pbInput, ULONG cbInput) {
  if (!pszProperty || std::u16string(pszProperty) != u"ECCCurveName") return STATUS_NOT_SUPPORTED;
  if (!IsEC(*AAlg->Info)) return STATUS_NOT_SUPPORTED;
  if (!pbInput || cbInput < 2 || cbInput % 2) return STATUS_INVALID_PARAMETER;
  // The value is copied out of the byte buffer, and trailing nulls are dropped, so a text with or
  // without its terminator is accepted.
  std::u16string value(cbInput / 2, u'\0');
  std::memcpy(value.data(), pbInput, cbInput);
  while (!value.empty() && value.back() == u'\0') value.pop_back();
  for (const TCurve& c : Curves)
    if (SameText(value.c_str(), c.CngName)) {
      const TCurve* fixed = FixedCurve(*AAlg->Info);
      // An algorithm with a curve of its own accepts that curve's name and changes nothing; any
      // other name is an error.
      if (fixed && fixed != &c) return STATUS_INVALID_PARAMETER;
      // Takes effect for pairs generated or imported through this handle from now on.
      if (!fixed) AAlg->Curve = &c;
      return STATUS_SUCCESS;
    }
  return STATUS_NOT_SUPPORTED;
}

// Frees the context on every way out, which lets the functions below return early. A null pointer
// is fine.
struct TPkeyCtx {
  EVP_PKEY_CTX* P;
  ~TPkeyCtx() { EVP_PKEY_CTX_free(P); }
};

// Like TPkeyCtx for big numbers. It wipes while freeing, because some of them are private
// exponents or primes.
struct TBn {
  BIGNUM* P = nullptr;
  ~TBn() { BN_clear_free(P); }
};

// The RFC 3526 groups where there is one, else safe-prime parameters of the size.
EVP_PKEY* GenerateDH(ULONG ABits) {
  // These sizes use fixed, published groups, so just the key has to be generated.
  const char* group = ABits == 1536   ? "modp_1536"
                      : ABits == 2048 ? "modp_2048"
                      : ABits == 3072 ? "modp_3072"
                      : ABits == 4096 ? "modp_4096"
                                      : nullptr;
  EVP_PKEY* params = nullptr;
  // Other sizes need parameters of their own first. Searching for a safe prime can take long, and
  // longer the larger it is.
  if (!group) {
    TPkeyCtx pc{EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr)};
    size_t bits = ABits;
    int generator = 2;
    OSSL_PARAM p[] = {OSSL_PARAM_construct_size_t(OSSL_PKEY_PARAM_FFC_PBITS, &bits),
                      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_FFC_TYPE, const_cast<char*>("generator"), 0),
                      OSSL_PARAM_construct_int(OSSL_PKEY_PARAM_DH_GENERATOR, &generator), OSSL_PARAM_construct_end()};
    if (!pc.P || EVP_PKEY_paramgen_init(pc.P) <= 0 || !EVP_PKEY_CTX_set_params(pc.P, p) ||
        EVP_PKEY_generate(pc.P, &params) <= 0)
      return nullptr;
  }
  // The key context comes either from the new parameters or from the bare type, which then gets
  // its group by name.
  TPkeyCtx kc{params ? EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr)
                     : EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr)};
  // The context keeps its own reference, so ours can go. It is null when a named group is used.
  EVP_PKEY_free(params);
  EVP_PKEY* key = nullptr;
  // Built in both cases, but passed on only when there is a group name.
  OSSL_PARAM p[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
                    OSSL_PARAM_construct_end()};
  if (!kc.P || EVP_PKEY_keygen_init(kc.P) <= 0 || (group && !EVP_PKEY_CTX_set_params(kc.P, p)) ||
      EVP_PKEY_generate(kc.P, &key) <= 0)
    return nullptr;
  return key;
}

// Key pairs live in memory of their own, as their calls have no parameter for caller memory. The
// caller of this function adds the handle to the live set once the fields are filled.
TKey* NewPair(const TAlgInfo* AInfo) {
  TKey* key = PlaceObject<TKey>(nullptr, 0);
  if (key) key->Info = AInfo;
  return key;
}

// A key made from parameters; checked so that a public value outside its
// group (or a private key that does not match its public value) is refused.
EVP_PKEY* PairFromData(const char* AType, OSSL_PARAM_BLD* ABuild, bool APrivate) {
  // Turns the builder's numbers into a parameter array. The builder stays with the caller, who
  // frees it afterwards.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(ABuild);
  if (!params) return nullptr;
  EVP_PKEY* key = nullptr;
  TPkeyCtx c{EVP_PKEY_CTX_new_from_name(nullptr, AType, nullptr)};
  const bool made = c.P && EVP_PKEY_fromdata_init(c.P) > 0 &&
                    EVP_PKEY_fromdata(c.P, &key, APrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) > 0;
  OSSL_PARAM_free(params);
  if (!made) return nullptr;
  // The checks run on the finished key and need a new context made from it; the first one knew
  // only the type.
  TPkeyCtx check{EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr)};
  // The public value is checked for every key, the match of both halves only when there is a
  // private one.
  if (!check.P || EVP_PKEY_public_check(check.P) <= 0 || (APrivate && EVP_PKEY_pairwise_check(check.P) <= 0)) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

// The blob is a header followed by p, g, the public value and, if private, the exponent, each
// cbKey bytes and big-endian. A public 2048-bit blob has 8 + 3 * 256 = 776 bytes.
NTSTATUS ImportDH(const UCHAR* AInput, ULONG ASize, bool APrivate, EVP_PKEY** AKey) {
  BCRYPT_DH_KEY_BLOB head;
  if (ASize < sizeof(head)) return STATUS_INVALID_PARAMETER;
  std::memcpy(&head, AInput, sizeof(head));
  const ULONG n = head.cbKey, parts = APrivate ? 4 : 3;
  // 64 to 512 bytes in steps of 8 are the 512 to 4096 bits in steps of 64 of the DH row. The range
  // is tested before the size, which keeps parts * n small.
  if (head.dwMagic != (APrivate ? BCRYPT_DH_PRIVATE_MAGIC : BCRYPT_DH_PUBLIC_MAGIC) || n < 64 || n > 512 || n % 8 ||
      ASize != sizeof(head) + parts * n)
    return STATUS_INVALID_PARAMETER;
  const UCHAR* at = AInput + sizeof(head);
  TBn p{BN_bin2bn(at, static_cast<int>(n), nullptr)}, g{BN_bin2bn(at + n, static_cast<int>(n), nullptr)},
      y{BN_bin2bn(at + 2 * n, static_cast<int>(n), nullptr)};
  TBn x{APrivate ? BN_bin2bn(at + 3 * n, static_cast<int>(n), nullptr) : nullptr};
  if (!p.P || !g.P || !y.P || (APrivate && !x.P)) return STATUS_NO_MEMORY;
  // The prime must fill its field: a leading zero byte would make the key shorter than its header
  // says.
  if (static_cast<ULONG>(BN_num_bytes(p.P)) != n) return STATUS_INVALID_PARAMETER;
  OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
  const bool built = b && OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_FFC_P, p.P) &&
                     OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_FFC_G, g.P) &&
                     OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_PUB_KEY, y.P) &&
                     (!APrivate || OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_PRIV_KEY, x.P));
  *AKey = built ? PairFromData("DH", b, APrivate) : nullptr;
  OSSL_PARAM_BLD_free(b);
  return *AKey ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS ImportEC(const UCHAR* AInput, ULONG ASize, bool APrivate, const TCurve* AFixed, EVP_PKEY** AKey,
                  const TCurve** ACurve, bool ASign) {
  BCRYPT_ECCKEY_BLOB head;
  if (ASize < sizeof(head)) return STATUS_INVALID_PARAMETER;
  std::memcpy(&head, AInput, sizeof(head));
  // The header has no curve name, so the coordinate length picks the curve and the magic number
  // has to agree with it.
  const TCurve* curve = CurveOfBytes(head.cbKey);
  // AFixed is the curve that the algorithm handle prescribes, or null when any curve will do.
  // ASign chooses the ECDSA numbers, so a blob of an ECDH key is refused for a signing algorithm.
  if (!curve || (AFixed && AFixed != curve) ||
      head.dwMagic != (APrivate ? (ASign ? curve->SignPrivateMagic : curve->PrivateMagic)
                                : (ASign ? curve->SignPublicMagic : curve->PublicMagic)) ||
      ASize != sizeof(head) + (APrivate ? 3 : 2) * head.cbKey)
    return STATUS_INVALID_PARAMETER;
  const ULONG n = head.cbKey;
  // OpenSSL takes the public point as one string, a leading type byte and both coordinates: 65
  // bytes for P-256.
  std::vector<UCHAR> point(1 + 2 * n);
  point[0] = 0x04;  // uncompressed: X then Y
  std::memcpy(point.data() + 1, AInput + sizeof(head), 2 * n);
  // The private number follows the two coordinates and has the same length.
  TBn d{APrivate ? BN_bin2bn(AInput + sizeof(head) + 2 * n, static_cast<int>(n), nullptr) : nullptr};
  if (APrivate && !d.P) return STATUS_NO_MEMORY;
  OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
  const bool built = b && OSSL_PARAM_BLD_push_utf8_string(b, OSSL_PKEY_PARAM_GROUP_NAME, curve->Group, 0) &&
                     OSSL_PARAM_BLD_push_octet_string(b, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) &&
                     (!APrivate || OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_PRIV_KEY, d.P));
  *AKey = built ? PairFromData("EC", b, APrivate) : nullptr;
  OSSL_PARAM_BLD_free(b);
  *ACurve = curve;
  return *AKey ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// Appends a number of the key as ALength bytes big-endian.
bool PutNumber(EVP_PKEY* AKey, const char* AName, ULONG ALength, std::vector<UCHAR>& AOut) {
  // Filled by EVP_PKEY_get_bn_param, which allocates the number when given a null pointer.
  TBn n;
  if (!EVP_PKEY_get_bn_param(AKey, AName, &n.P)) return false;
  const size_t at = AOut.size();
  AOut.resize(at + ALength);
  // Shorter numbers get zeros in front, so the field length holds. A number too long for the field
  // makes the call answer -1 and this function false.
  return BN_bn2binpad(n.P, AOut.data() + at, static_cast<int>(ALength)) == static_cast<int>(ALength);
}

// The hash of a parameter list of BCryptDeriveKey; SHA1 when none is named.
EVP_MD* DeriveHash(const TAlgInfo* AHash) {
  // The caller frees the returned digest; null means that it could not be fetched.
  if (!AHash) AHash = FindAlgorithm(u"SHA1");
  if (AHash->Legacy) LoadLegacyProvider();
  return EVP_MD_fetch(nullptr, AHash->Evp, nullptr);
}

// Derives key bytes from an agreed secret: TRUNCATE gives the secret itself, HASH the digest and
// HMAC the keyed digest of the secret between two optional texts. The whole result goes to AOut;
// cutting it to the caller's buffer is left to WinBCryptDeriveKey.
NTSTATUS DeriveFromSecret(const TSecret& ASecret, LPCWSTR pwszKDF, const BCryptBufferDesc* AParams,
                          std::vector<UCHAR>& AOut, ULONG AFlags) {
  if (!pwszKDF) return STATUS_INVALID_PARAMETER;
  if (AParams && (AParams->ulVersion != 0 || (!AParams->pBuffers && AParams->cBuffers)))
    return STATUS_INVALID_PARAMETER;
  const bool truncate = SameText(pwszKDF, u"TRUNCATE"), hash = SameText(pwszKDF, u"HASH"),
             hmac = SameText(pwszKDF, u"HMAC");
  if (!truncate && !hash && !hmac) return STATUS_NOT_SUPPORTED;
  // The one flag belongs to HMAC; with the other two functions any flag is an error.
  if (AFlags & ~(hmac ? KDF_USE_SECRET_AS_HMAC_KEY_FLAG : 0u)) return STATUS_INVALID_PARAMETER;
  const TAlgInfo* hashInfo = nullptr;
  const BCryptBuffer *prepend = nullptr, *append = nullptr, *hmacKey = nullptr;
  for (ULONG i = 0; AParams && i < AParams->cBuffers; ++i) {
    // References into the caller's list are enough, as they are used only during this call. Of two
    // entries of the same type the later one counts.
    const BCryptBuffer& b = AParams->pBuffers[i];
    if (!b.pvBuffer && b.cbBuffer) return STATUS_INVALID_PARAMETER;
    if (truncate) return STATUS_NOT_SUPPORTED;  // the raw secret takes no parameters
    if (b.BufferType == KDF_HASH_ALGORITHM) {
      if (!(hashInfo = HashNamed(b))) return STATUS_INVALID_PARAMETER;
    } else if (b.BufferType == KDF_SECRET_PREPEND) {
      prepend = &b;
    } else if (b.BufferType == KDF_SECRET_APPEND) {
      append = &b;
    } else if (b.BufferType == KDF_HMAC_KEY && hmac) {
      // Only with HMAC; a key given to HASH falls through to the unsupported branch.
      hmacKey = &b;
    } else {
      return STATUS_NOT_SUPPORTED;
    }
  }
  if (truncate) {
    // Copied back to front, since the derived bytes are little-endian here: a secret 01 02 03
    // becomes 03 02 01.
    AOut.assign(ASecret.Value.rbegin(), ASecret.Value.rend());
    return STATUS_SUCCESS;
  }
  EVP_MD* md = DeriveHash(hashInfo);
  if (!md) return STATUS_NOT_FOUND;
  // Sized to the full digest, which the final calls below write directly.
  AOut.assign(static_cast<size_t>(EVP_MD_get_size(md)), 0);
  bool ok;
  // Feeds prefix, secret and suffix in that order to whichever update function it is given, so
  // HASH and HMAC cannot drift apart. It stops at the first failure.
  auto feed = [&](auto AUpdate) {
    return (!prepend || !prepend->cbBuffer || AUpdate(prepend->pvBuffer, prepend->cbBuffer)) &&
           AUpdate(ASecret.Value.data(), ASecret.Value.size()) &&
           (!append || !append->cbBuffer || AUpdate(append->pvBuffer, append->cbBuffer));
  };
  if (hash) {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    ok = c && EVP_DigestInit_ex2(c, md, nullptr) &&
         feed([&](const void* A, size_t N) { return EVP_DigestUpdate(c, A, N) == 1; }) &&
         EVP_DigestFinal_ex(c, AOut.data(), nullptr);
    EVP_MD_CTX_free(c);
  } else {
    // HMAC without a key runs with an empty one, and OpenSSL still wants a pointer for it.
    static const UCHAR LNone = 0;
    const UCHAR* key = &LNone;
    size_t keyLen = 0;
    // With the flag the secret is both key and message, and a key in the parameter list is passed
    // over.
    if (AFlags & KDF_USE_SECRET_AS_HMAC_KEY_FLAG) {
      key = ASecret.Value.data();
      keyLen = ASecret.Value.size();
    } else if (hmacKey && hmacKey->cbBuffer) {
      key = static_cast<const UCHAR*>(hmacKey->pvBuffer);
      keyLen = hmacKey->cbBuffer;
    }
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* c = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    // The name belongs to md, which therefore is freed only after the MAC has finished.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0),
        OSSL_PARAM_construct_end()};
    size_t len = 0;
    ok = c && EVP_MAC_init(c, key, keyLen, params) &&
         feed([&](const void* A, size_t N) { return EVP_MAC_update(c, static_cast<const UCHAR*>(A), N) == 1; }) &&
         EVP_MAC_final(c, AOut.data(), &len, AOut.size());
    EVP_MAC_CTX_free(c);
    EVP_MAC_free(mac);
  }
  EVP_MD_free(md);
  return ok ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}


// ---------------------------------------------------------------------------
// RSA, DSA and ECDSA key pairs, signatures and RSA encryption.

// A number of the key, ASize bytes little-endian (CryptoAPI blobs).
bool PutNumberLE(EVP_PKEY* AKey, const char* AName, ULONG ALength, std::vector<UCHAR>& AOut) {
  // Same steps as PutNumber, with the zero padding at the end, where a little-endian number has
  // its high bytes.
  TBn n;
  if (!EVP_PKEY_get_bn_param(AKey, AName, &n.P)) return false;
  const size_t at = AOut.size();
  AOut.resize(at + ALength);
  return BN_bn2lebinpad(n.P, AOut.data() + at, static_cast<int>(ALength)) == static_cast<int>(ALength);
}

// Appends the four bytes in the machine's own order, which on a little-endian machine is the order
// that CryptoAPI blobs use.
void PutULongTo(std::vector<UCHAR>& AOut, ULONG AValue) {
  const size_t at = AOut.size();
  AOut.resize(at + 4);
  std::memcpy(AOut.data() + at, &AValue, 4);
}

// Bytes without leading zeros, or 0 when the key lacks the number.
ULONG BytesOf(EVP_PKEY* AKey, const char* AName) {
  TBn n;
  if (!EVP_PKEY_get_bn_param(AKey, AName, &n.P)) return 0;
  return static_cast<ULONG>(BN_num_bytes(n.P));
}

// d (modulo (p-1)(q-1), as OpenSSL's and the system's key generation make
// it), d mod (p-1), d mod (q-1) and q^-1 mod p for an RSA key given by n, e, p and q.
EVP_PKEY* RsaFromFactors(BIGNUM* AN, BIGNUM* AE, BIGNUM* AP, BIGNUM* AQ) {
  BN_CTX* ctx = BN_CTX_new();
  TBn p1{BN_new()}, q1{BN_new()}, l{BN_new()}, d{BN_new()}, dp{BN_new()}, dq{BN_new()}, qi{BN_new()},
      pq{BN_new()};
  // A chain that stops at the first failure. With p = 11, q = 3 and e = 3: n is 33, (p-1)(q-1) is
  // 20, d is 7, then 7 mod 10 = 7, 7 mod 2 = 1 and the inverse of 3 modulo 11 is 4. A product
  // other than n fails, as does an exponent that has no inverse.
  bool ok = ctx && p1.P && q1.P && l.P && d.P && dp.P && dq.P && qi.P && pq.P && BN_sub(p1.P, AP, BN_value_one()) &&
            BN_sub(q1.P, AQ, BN_value_one()) && BN_mul(pq.P, AP, AQ, ctx) && BN_cmp(pq.P, AN) == 0 &&
            BN_mul(l.P, p1.P, q1.P, ctx) && BN_mod_inverse(d.P, AE, l.P, ctx) && BN_mod(dp.P, d.P, p1.P, ctx) && BN_mod(dq.P, d.P, q1.P, ctx) &&
            BN_mod_inverse(qi.P, AQ, AP, ctx);
  BN_CTX_free(ctx);
  if (!ok) return nullptr;
  // The builder refers to the numbers, so they have to live until the key is made; the holders
  // above see to that.
  OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
  ok = b && OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_N, AN) && OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_E, AE) &&
       OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_D, d.P) &&
       OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_FACTOR1, AP) &&
       OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_FACTOR2, AQ) &&
       OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.P) &&
       OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.P) &&
       OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qi.P);
  // Made as a private key, so PairFromData also checks that the two halves belong together.
  EVP_PKEY* key = ok ? PairFromData("RSA", b, true) : nullptr;
  OSSL_PARAM_BLD_free(b);
  return key;
}

// Builds a public key from modulus and exponent. It does not go through PairFromData but applies
// its own tests to the numbers at the end.
EVP_PKEY* RsaPublic(BIGNUM* AN, BIGNUM* AE) {
  OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
  const bool ok = b && OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_N, AN) &&
                  OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_E, AE);
  EVP_PKEY* key = nullptr;
  if (ok) {
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(b);
    TPkeyCtx c{EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)};
    if (!params || !c.P || EVP_PKEY_fromdata_init(c.P) <= 0 ||
        EVP_PKEY_fromdata(c.P, &key, EVP_PKEY_PUBLIC_KEY, params) <= 0)
      key = nullptr;
    OSSL_PARAM_free(params);
  }
  OSSL_PARAM_BLD_free(b);
  // An even modulus or exponent, or one of 1, is no RSA key.
  if (key && (!BN_is_odd(AN) || !BN_is_odd(AE) || BN_is_one(AE) || BN_num_bits(AN) < 256)) {
    // The key has already been built at this point and must be released before null is answered.
    EVP_PKEY_free(key);
    key = nullptr;
  }
  return key;
}

// Reads both families of RSA blobs: the CryptoAPI ones, little-endian with fields at fixed
// offsets, and the CNG ones, big-endian behind a header of lengths. In each case a private key is
// rebuilt from n, e, p and q alone.
NTSTATUS ImportRSA(const UCHAR* AInput, ULONG ASize, const std::u16string& AType, EVP_PKEY** AKey, bool* APrivate) {
  *AKey = nullptr;
  if (AType == u"CAPIPUBLICBLOB" || AType == u"CAPIPRIVATEBLOB" || AType == u"OpaqueKeyBlob") {
    // Up to here reach the fixed fields: 8 bytes of blob header, then magic number, bit length and
    // exponent.
    if (ASize < 20) return STATUS_INVALID_PARAMETER;
    // A private blob also gives its public half.
    const bool blobPrivate = AInput[0] == 7;
    // What the caller asked for, as opposed to what the blob holds. Asking for a private key needs
    // a private blob, but a public one can be had from either.
    const bool priv = AType != u"CAPIPUBLICBLOB";
    if (priv && !blobPrivate) return STATUS_INVALID_PARAMETER;
    ULONG magic, bits, exponent;
    std::memcpy(&magic, AInput + 8, 4);
    std::memcpy(&bits, AInput + 12, 4);
    std::memcpy(&exponent, AInput + 16, 4);
    // Byte lengths of the modulus and of each prime-sized part: 256 and 128 for 2048 bits.
    const ULONG n8 = bits / 8, n16 = bits / 16;
    // The size must match exactly: for 2048 bits 20 + 256 = 276 bytes public, and 20 + 2 * 256 + 5
    // * 128 = 1172 private. A multiple of 16 bits makes both divisions exact.
    if ((AInput[0] != 6 && AInput[0] != 7) ||
        magic != (blobPrivate ? BCRYPT_RSAPRIVATE_MAGIC : BCRYPT_RSAPUBLIC_MAGIC) || bits % 16 || n8 < 32 ||
        n8 > 2048 || ASize != 20 + (blobPrivate ? 2 * n8 + 5 * n16 : n8))
      return STATUS_INVALID_PARAMETER;
    const UCHAR* at = AInput + 20;
    TBn n{BN_lebin2bn(at, static_cast<int>(n8), nullptr)}, e{BN_new()};
    if (!n.P || !e.P || !BN_set_word(e.P, exponent)) return STATUS_NO_MEMORY;
    if (!priv) {
      *AKey = RsaPublic(n.P, e.P);
    } else {
      // The primes follow the modulus. The other private numbers of the blob count towards its
      // size but are not read, because RsaFromFactors computes them again.
      TBn p{BN_lebin2bn(at + n8, static_cast<int>(n16), nullptr)},
          q{BN_lebin2bn(at + n8 + n16, static_cast<int>(n16), nullptr)};
      if (!p.P || !q.P) return STATUS_NO_MEMORY;
      *AKey = RsaFromFactors(n.P, e.P, p.P, q.P);
    }
    *APrivate = priv;
    return *AKey ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  }
  bool priv;
  ULONG magic;
  if (AType == u"RSAPUBLICBLOB")
    priv = false, magic = BCRYPT_RSAPUBLIC_MAGIC;
  else if (AType == u"RSAPRIVATEBLOB")
    priv = true, magic = BCRYPT_RSAPRIVATE_MAGIC;
  else if (AType == u"RSAFULLPRIVATEBLOB")
    priv = true, magic = BCRYPT_RSAFULLPRIVATE_MAGIC;
  else
    return STATUS_NOT_SUPPORTED;
  BCRYPT_RSAKEY_BLOB head;
  if (ASize < sizeof(head)) return STATUS_INVALID_PARAMETER;
  std::memcpy(&head, AInput, sizeof(head));
  // The system takes a full private blob where a private one is asked for.
  if (head.Magic == BCRYPT_RSAFULLPRIVATE_MAGIC && magic == BCRYPT_RSAPRIVATE_MAGIC) magic = head.Magic;
  // Widened to 64 bits, so the sums below cannot wrap round whatever the header claims.
  const uint64_t e = head.cbPublicExp, m = head.cbModulus, p1 = head.cbPrime1, p2 = head.cbPrime2;
  // A 2048-bit private blob with a 3-byte exponent has 24 + 3 + 256 + 2 * 128 = 539 bytes. The
  // full form adds 3 * 128 + 256 and comes to 1179.
  uint64_t expected = sizeof(head) + e + m;
  if (priv) expected += p1 + p2;
  if (magic == BCRYPT_RSAFULLPRIVATE_MAGIC) expected += 3 * p1 + m;
  // The lengths have to lie in range and add up to the given size before any of them is used as an
  // offset. The bit length, rounded up to bytes, must give the modulus length.
  if (head.Magic != magic || e == 0 || e > 8 || m < 32 || m > 2048 || (priv && (p1 == 0 || p2 == 0 || p1 > m || p2 > m)) ||
      ASize != expected || (head.BitLength + 7) / 8 != m)
    return STATUS_INVALID_PARAMETER;
  const UCHAR* at = AInput + sizeof(head);
  // In this form the exponent comes before the modulus.
  TBn be{BN_bin2bn(at, static_cast<int>(e), nullptr)}, bn{BN_bin2bn(at + e, static_cast<int>(m), nullptr)};
  if (!be.P || !bn.P) return STATUS_NO_MEMORY;
  if (!priv) {
    *AKey = RsaPublic(bn.P, be.P);
  } else {
    // The primes come right after the modulus. Further numbers of a full blob are not read.
    TBn p{BN_bin2bn(at + e + m, static_cast<int>(p1), nullptr)},
        q{BN_bin2bn(at + e + m + p1, static_cast<int>(p2), nullptr)};
    if (!p.P || !q.P) return STATUS_NO_MEMORY;
    *AKey = RsaFromFactors(bn.P, be.P, p.P, q.P);
  }
  *APrivate = priv;
  return *AKey ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// Writes the blob forms that ImportRSA reads. On failure AOut may hold part of a key; ExportPair
// wipes it in any case.
NTSTATUS ExportRSA(EVP_PKEY* AKey, bool AHasPrivate, const std::u16string& AType, std::vector<UCHAR>& AOut) {
  const ULONG m = static_cast<ULONG>(EVP_PKEY_get_size(AKey)), bits = static_cast<ULONG>(EVP_PKEY_get_bits(AKey));
  if (AType == u"CAPIPUBLICBLOB" || AType == u"CAPIPRIVATEBLOB" || AType == u"OpaqueKeyBlob") {
    // OpaqueKeyBlob follows the key: private if it has a private half, else public. The two CAPI
    // names ask for one form outright.
    const bool priv = AType == u"CAPIPRIVATEBLOB" || (AType == u"OpaqueKeyBlob" && AHasPrivate);
    if (priv && !AHasPrivate) return STATUS_INVALID_PARAMETER;
    TBn e;
    // The exponent has a field of 32 bits in this header, so a longer one cannot be written.
    if (!EVP_PKEY_get_bn_param(AKey, OSSL_PKEY_PARAM_RSA_E, &e.P) || BN_num_bytes(e.P) > 4) return STATUS_NOT_SUPPORTED;
    const ULONG n8 = bits / 8, n16 = bits / 16;
    // The first byte tells private (7) from public (6), which is what ImportRSA looks at.
    AOut = {static_cast<UCHAR>(priv ? 7 : 6), 2, 0, 0};
    PutULongTo(AOut, 0xA400);
    PutULongTo(AOut, priv ? BCRYPT_RSAPRIVATE_MAGIC : BCRYPT_RSAPUBLIC_MAGIC);
    PutULongTo(AOut, bits);
    PutULongTo(AOut, static_cast<ULONG>(BN_get_word(e.P)));
    // The modulus comes first, then for a private key p, q, the two reduced exponents, the
    // coefficient and last d, which has the full modulus length and not half of it.
    bool ok = PutNumberLE(AKey, OSSL_PKEY_PARAM_RSA_N, n8, AOut);
    if (priv)
      ok = ok && PutNumberLE(AKey, OSSL_PKEY_PARAM_RSA_FACTOR1, n16, AOut) &&
           PutNumberLE(AKey, OSSL_PKEY_PARAM_RSA_FACTOR2, n16, AOut) &&
           PutNumberLE(AKey, OSSL_PKEY_PARAM_RSA_EXPONENT1, n16, AOut) &&
           PutNumberLE(AKey, OSSL_PKEY_PARAM_RSA_EXPONENT2, n16, AOut) &&
           PutNumberLE(AKey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, n16, AOut) &&
           PutNumberLE(AKey, OSSL_PKEY_PARAM_RSA_D, n8, AOut);
    return ok ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  }
  ULONG magic;
  if (AType == u"RSAPUBLICBLOB")
    magic = BCRYPT_RSAPUBLIC_MAGIC;
  else if (AType == u"RSAPRIVATEBLOB")
    magic = BCRYPT_RSAPRIVATE_MAGIC;
  else if (AType == u"RSAFULLPRIVATEBLOB")
    magic = BCRYPT_RSAFULLPRIVATE_MAGIC;
  else
    return STATUS_NOT_SUPPORTED;
  const bool priv = magic != BCRYPT_RSAPUBLIC_MAGIC;
  if (priv && !AHasPrivate) return STATUS_INVALID_PARAMETER;
  // The exponent and the primes get their real byte lengths, which the header then states for the
  // reader.
  const ULONG e = BytesOf(AKey, OSSL_PKEY_PARAM_RSA_E);
  const ULONG p1 = priv ? BytesOf(AKey, OSSL_PKEY_PARAM_RSA_FACTOR1) : 0;
  const ULONG p2 = priv ? BytesOf(AKey, OSSL_PKEY_PARAM_RSA_FACTOR2) : 0;
  const BCRYPT_RSAKEY_BLOB head{magic, bits, e, m, p1, p2};
  AOut.resize(sizeof(head));
  std::memcpy(AOut.data(), &head, sizeof(head));
  // Exponent, then modulus, then the primes; the full form adds the reduced exponents, the
  // coefficient and d. The import relies on this order.
  bool ok = PutNumber(AKey, OSSL_PKEY_PARAM_RSA_E, e, AOut) && PutNumber(AKey, OSSL_PKEY_PARAM_RSA_N, m, AOut);
  if (priv)
    ok = ok && PutNumber(AKey, OSSL_PKEY_PARAM_RSA_FACTOR1, p1, AOut) &&
         PutNumber(AKey, OSSL_PKEY_PARAM_RSA_FACTOR2, p2, AOut);
  if (magic == BCRYPT_RSAFULLPRIVATE_MAGIC)
    ok = ok && PutNumber(AKey, OSSL_PKEY_PARAM_RSA_EXPONENT1, p1, AOut) &&
         PutNumber(AKey, OSSL_PKEY_PARAM_RSA_EXPONENT2, p2, AOut) &&
         PutNumber(AKey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, p1, AOut) &&
         PutNumber(AKey, OSSL_PKEY_PARAM_RSA_D, m, AOut);
  return ok ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// Makes the group parameters first and a key in that group second.
EVP_PKEY* GenerateDSA(ULONG ABits) {
  TPkeyCtx pc{EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr)};
  // Up to 1024 bits q has 160 bits, the 20 bytes that the older blob has room for; above that it
  // has 256. ExportDSA therefore writes the older form for the smaller keys and the second form
  // for the larger.
  size_t pbits = ABits, qbits = ABits <= 1024 ? 160 : 256;
  OSSL_PARAM p[] = {OSSL_PARAM_construct_size_t(OSSL_PKEY_PARAM_FFC_PBITS, &pbits),
                    OSSL_PARAM_construct_size_t(OSSL_PKEY_PARAM_FFC_QBITS, &qbits),
                    OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_FFC_TYPE, const_cast<char*>("fips186_2"), 0),
                    OSSL_PARAM_construct_end()};
  EVP_PKEY* params = nullptr;
  if (!pc.P || EVP_PKEY_paramgen_init(pc.P) <= 0 || !EVP_PKEY_CTX_set_params(pc.P, p) ||
      EVP_PKEY_generate(pc.P, &params) <= 0)
    return nullptr;
  TPkeyCtx kc{EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr)};
  // The key context holds its own reference to the parameters.
  EVP_PKEY_free(params);
  EVP_PKEY* key = nullptr;
  if (!kc.P || EVP_PKEY_keygen_init(kc.P) <= 0 || EVP_PKEY_generate(kc.P, &key) <= 0) return nullptr;
  return key;
}

NTSTATUS ImportDSA(const UCHAR* AInput, ULONG ASize, bool APrivate, EVP_PKEY** AKey) {
  *AKey = nullptr;
  // Both versions begin with the magic number and the length of p, so these 8 bytes are enough to
  // tell which layout follows.
  if (ASize < 8) return STATUS_INVALID_PARAMETER;
  ULONG magic, n;
  std::memcpy(&magic, AInput, 4);
  std::memcpy(&n, AInput + 4, 4);
  const UCHAR *q, *pgy;
  ULONG qLen;
  if (magic == (APrivate ? BCRYPT_DSA_PRIVATE_MAGIC : BCRYPT_DSA_PUBLIC_MAGIC)) {
    // The older form keeps q inside the header. Behind it come p, g and the public value, n bytes
    // each, and 20 bytes of private key.
    if (n < 64 || n > 128 || ASize != sizeof(BCRYPT_DSA_KEY_BLOB) + 3 * n + (APrivate ? 20 : 0))
      return STATUS_INVALID_PARAMETER;
    q = AInput + offsetof(BCRYPT_DSA_KEY_BLOB, q);
    qLen = 20;
    pgy = AInput + sizeof(BCRYPT_DSA_KEY_BLOB);
  } else if (magic == (APrivate ? BCRYPT_DSA_PRIVATE_MAGIC_V2 : BCRYPT_DSA_PUBLIC_MAGIC_V2)) {
    BCRYPT_DSA_KEY_BLOB_V2 head;
    if (ASize < sizeof(head)) return STATUS_INVALID_PARAMETER;
    std::memcpy(&head, AInput, sizeof(head));
    // The second form states the length of q, which is also the length of the private key.
    qLen = head.cbGroupSize;
    if (n < 128 || n > 384 || qLen < 20 || qLen > 32 || head.cbSeedLength > 64 ||
        ASize != sizeof(head) + head.cbSeedLength + qLen + 3 * n + (APrivate ? qLen : 0))
      return STATUS_INVALID_PARAMETER;
    // Layout: header, seed, q, p, g, public value, private key. The seed is stepped over and not
    // used to check the group.
    q = AInput + sizeof(head) + head.cbSeedLength;
    pgy = q + qLen;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  // From here on both forms look alike: q on its own, and p, g and the public value side by side.
  TBn bq{BN_bin2bn(q, static_cast<int>(qLen), nullptr)}, bp{BN_bin2bn(pgy, static_cast<int>(n), nullptr)},
      bg{BN_bin2bn(pgy + n, static_cast<int>(n), nullptr)}, by{BN_bin2bn(pgy + 2 * n, static_cast<int>(n), nullptr)};
  TBn bx{APrivate ? BN_bin2bn(pgy + 3 * n, static_cast<int>(qLen), nullptr) : nullptr};
  if (!bq.P || !bp.P || !bg.P || !by.P || (APrivate && !bx.P)) return STATUS_NO_MEMORY;
  OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
  const bool built = b && OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_FFC_P, bp.P) &&
                     OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_FFC_Q, bq.P) &&
                     OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_FFC_G, bg.P) &&
                     OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_PUB_KEY, by.P) &&
                     (!APrivate || OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_PRIV_KEY, bx.P));
  *AKey = built ? PairFromData("DSA", b, APrivate) : nullptr;
  OSSL_PARAM_BLD_free(b);
  return *AKey ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// Writes the form that ImportDSA reads, choosing the version by the sizes of p and q and not by
// the caller's wish.
NTSTATUS ExportDSA(EVP_PKEY* AKey, bool APrivate, std::vector<UCHAR>& AOut) {
  const ULONG n = (static_cast<ULONG>(EVP_PKEY_get_bits(AKey)) + 7) / 8;
  const ULONG qLen = BytesOf(AKey, OSSL_PKEY_PARAM_FFC_Q);
  bool ok;
  // The older form fits when p has at most 1024 bits and q exactly 20 bytes.
  if (n <= 128 && qLen == 20) {
    BCRYPT_DSA_KEY_BLOB head{APrivate ? BCRYPT_DSA_PRIVATE_MAGIC : BCRYPT_DSA_PUBLIC_MAGIC, n, {}, {}, {}};
    std::memset(head.Count, 0xFF, sizeof(head.Count));  // no seed to verify the group by
    std::memset(head.Seed, 0xFF, sizeof(head.Seed));
    std::vector<UCHAR> q;
    // In this form q sits in the middle of the header, so it is written to a buffer of its own
    // first and then copied in.
    ok = PutNumber(AKey, OSSL_PKEY_PARAM_FFC_Q, 20, q);
    if (ok) std::memcpy(head.q, q.data(), 20);
    AOut.resize(sizeof(head));
    std::memcpy(AOut.data(), &head, sizeof(head));
  } else {
    // The seed is given the length of q, and ImportDSA skips just as many bytes by this header
    // field.
    const BCRYPT_DSA_KEY_BLOB_V2 head{APrivate ? BCRYPT_DSA_PRIVATE_MAGIC_V2 : BCRYPT_DSA_PUBLIC_MAGIC_V2,
                                      n,
                                      1,
                                      1,
                                      qLen,
                                      qLen,
                                      {0xFF, 0xFF, 0xFF, 0xFF}};
    AOut.resize(sizeof(head));
    std::memcpy(AOut.data(), &head, sizeof(head));
    AOut.resize(AOut.size() + qLen, 0xFF);  // the seed: none
    ok = PutNumber(AKey, OSSL_PKEY_PARAM_FFC_Q, qLen, AOut);
  }
  // The part common to both versions; the private key has the length of q, not of p.
  ok = ok && PutNumber(AKey, OSSL_PKEY_PARAM_FFC_P, n, AOut) && PutNumber(AKey, OSSL_PKEY_PARAM_FFC_G, n, AOut) &&
       PutNumber(AKey, OSSL_PKEY_PARAM_PUB_KEY, n, AOut) &&
       (!APrivate || PutNumber(AKey, OSSL_PKEY_PARAM_PRIV_KEY, qLen, AOut));
  return ok ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// The length of r and of s in the system's signature form.
ULONG GroupBytes(TKey* AKey) {
  // For DSA it is the length of q, for ECDSA the coordinate length of the curve: 32 gives 64-byte
  // signatures with P-256, and 66 gives 132 with P-521.
  if (IsDSA(*AKey->Info)) return BytesOf(AKey->Pair, OSSL_PKEY_PARAM_FFC_Q);
  return AKey->Curve ? AKey->Curve->Bytes : 0;
}

// Returns the digest that a padding structure names, or null for a missing, unknown or non-hash
// name. AFetched receives the reference the caller must free; it is the same pointer.
const EVP_MD* PaddingHash(LPCWSTR AName, EVP_MD** AFetched) {
  *AFetched = nullptr;
  if (!AName) return nullptr;
  const TAlgInfo* info = FindAlgorithm(AName);
  if (!info || info->Class != clHash) return nullptr;
  if (info->Legacy) LoadLegacyProvider();
  *AFetched = EVP_MD_fetch(nullptr, info->Evp, nullptr);
  return *AFetched;
}

// Keeps the fetched digest until the signature call is over and frees it on every return path.
struct TMdHolder {
  EVP_MD* P = nullptr;
  ~TMdHolder() { EVP_MD_free(P); }
};

// The RSA padding of a signature: its hash (none for PKCS #1 without a
// name) and, for PSS, the salt length.
NTSTATUS SetRsaPadding(EVP_PKEY_CTX* ACtx, void* pPaddingInfo, ULONG dwFlags, TMdHolder& AMd) {
  // The flag must be exactly this value; a combination with other bits ends in the error at the
  // bottom.
  if (dwFlags == BCRYPT_PAD_PKCS1) {
    if (!pPaddingInfo) return STATUS_INVALID_PARAMETER;
    const auto* info = static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(pPaddingInfo);
    if (EVP_PKEY_CTX_set_rsa_padding(ACtx, RSA_PKCS1_PADDING) <= 0) return STATUS_INVALID_PARAMETER;
    // Without a name the input is padded and signed as it is, with no digest identifier in front,
    // so its length is not tied to a hash either.
    if (!info->pszAlgId) return STATUS_SUCCESS;
    if (!PaddingHash(info->pszAlgId, &AMd.P)) return STATUS_NOT_SUPPORTED;
    return EVP_PKEY_CTX_set_signature_md(ACtx, AMd.P) > 0 ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  }
  if (dwFlags == BCRYPT_PAD_PSS) {
    if (!pPaddingInfo) return STATUS_INVALID_PARAMETER;
    const auto* info = static_cast<const BCRYPT_PSS_PADDING_INFO*>(pPaddingInfo);
    // PSS cannot do without a hash, so a missing name is an error here, unlike above.
    if (!PaddingHash(info->pszAlgId, &AMd.P)) return STATUS_NOT_SUPPORTED;
    // Bounds the salt before it is cast to int. Whether salt and digest really fit the modulus is
    // for OpenSSL to decide.
    if (info->cbSalt > static_cast<ULONG>(EVP_PKEY_get_size(EVP_PKEY_CTX_get0_pkey(ACtx)))) return STATUS_INVALID_PARAMETER;
    // The hash that made the digest also drives the mask function.
    return EVP_PKEY_CTX_set_rsa_padding(ACtx, RSA_PKCS1_PSS_PADDING) > 0 &&
                   EVP_PKEY_CTX_set_signature_md(ACtx, AMd.P) > 0 && EVP_PKEY_CTX_set_rsa_mgf1_md(ACtx, AMd.P) > 0 &&
                   EVP_PKEY_CTX_set_rsa_pss_saltlen(ACtx, static_cast<int>(info->cbSalt)) > 0
               ? STATUS_SUCCESS
               : STATUS_INVALID_PARAMETER;
  }
  return STATUS_INVALID_PARAMETER;
}

// Signs a finished digest. RSA signatures go out as OpenSSL makes them; DSA and ECDSA ones are
// converted from DER to r and s of fixed length.
NTSTATUS SignPair(TKey* AKey, void* pPaddingInfo, const UCHAR* AHash, ULONG AHashLen, PUCHAR pbOutput, ULONG cbOutput,
                  ULONG* pcbResult, ULONG dwFlags) {
  const bool rsa = IsRSA(*AKey->Info);
  // The size is known beforehand because of the fixed form: the modulus length, or r and s of
  // equal length.
  const ULONG size = rsa ? static_cast<ULONG>(EVP_PKEY_get_size(AKey->Pair)) : 2 * GroupBytes(AKey);
  *pcbResult = size;
  if (!pbOutput) return STATUS_SUCCESS;
  if (cbOutput < size) return STATUS_BUFFER_TOO_SMALL;
  TPkeyCtx c{EVP_PKEY_CTX_new_from_pkey(nullptr, AKey->Pair, nullptr)};
  TMdHolder md;
  if (!c.P || EVP_PKEY_sign_init(c.P) <= 0) return STATUS_INVALID_PARAMETER;
  if (rsa) {
    const NTSTATUS s = SetRsaPadding(c.P, pPaddingInfo, dwFlags, md);
    if (s != STATUS_SUCCESS) return s;
    // With a named hash the input has to be a digest of just that length: 32 bytes for SHA256.
    if (md.P && AHashLen != static_cast<ULONG>(EVP_MD_get_size(md.P))) return STATUS_INVALID_PARAMETER;
  } else if (pPaddingInfo || dwFlags) {
    return STATUS_INVALID_PARAMETER;
  }
  size_t len = 0;
  // The first call asks for the largest size; the second signs and sets the real length, which for
  // DER varies with the values of r and s.
  if (EVP_PKEY_sign(c.P, nullptr, &len, AHash, AHashLen) <= 0) return STATUS_INVALID_PARAMETER;
  std::vector<UCHAR> sig(len);
  if (EVP_PKEY_sign(c.P, sig.data(), &len, AHash, AHashLen) <= 0) return STATUS_INVALID_PARAMETER;
  sig.resize(len);
  if (rsa) {
    std::memcpy(pbOutput, sig.data(), len);
    *pcbResult = static_cast<ULONG>(len);
    return STATUS_SUCCESS;
  }
  // DER SEQUENCE { r, s } to r and s side by side.
  const UCHAR* at = sig.data();
  // DSA signatures are read with the ECDSA function too, as both are a sequence of two integers.
  ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(len));
  if (!es) return STATUS_INVALID_PARAMETER;
  const ULONG half = size / 2;
  // Each number is filled up with zeros in front. An r that happens to have 31 bytes still takes
  // 32 with P-256, and s starts at the same place.
  const bool ok = BN_bn2binpad(ECDSA_SIG_get0_r(es), pbOutput, static_cast<int>(half)) == static_cast<int>(half) &&
                  BN_bn2binpad(ECDSA_SIG_get0_s(es), pbOutput + half, static_cast<int>(half)) == static_cast<int>(half);
  ECDSA_SIG_free(es);
  return ok ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// The reverse of SignPair: r and s are turned back into DER, which OpenSSL verifies. The public
// half of the key is enough.
NTSTATUS VerifyPair(TKey* AKey, void* pPaddingInfo, const UCHAR* AHash, ULONG AHashLen, const UCHAR* ASig,
                    ULONG ASigLen, ULONG dwFlags) {
  const bool rsa = IsRSA(*AKey->Info);
  TPkeyCtx c{EVP_PKEY_CTX_new_from_pkey(nullptr, AKey->Pair, nullptr)};
  TMdHolder md;
  if (!c.P || EVP_PKEY_verify_init(c.P) <= 0) return STATUS_INVALID_PARAMETER;
  // The signature in the form OpenSSL wants; for RSA it is the caller's bytes unchanged.
  std::vector<UCHAR> der;
  if (rsa) {
    const NTSTATUS s = SetRsaPadding(c.P, pPaddingInfo, dwFlags, md);
    if (s != STATUS_SUCCESS) return s;
    if (md.P && AHashLen != static_cast<ULONG>(EVP_MD_get_size(md.P))) return STATUS_INVALID_PARAMETER;
    der.assign(ASig, ASig + ASigLen);
  } else {
    if (pPaddingInfo || dwFlags) return STATUS_INVALID_PARAMETER;
    const ULONG half = GroupBytes(AKey);
    // A wrong length is answered as a bad signature, not as a bad parameter.
    if (ASigLen != 2 * half) return STATUS_INVALID_SIGNATURE;
    ECDSA_SIG* es = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(ASig, static_cast<int>(half), nullptr);
    BIGNUM* s = BN_bin2bn(ASig + half, static_cast<int>(half), nullptr);
    // ECDSA_SIG_set0 takes over r and s when it succeeds. Up to that point they are ours, so the
    // failure branch frees them one by one, and later ECDSA_SIG_free does it for all.
    if (!es || !r || !s || !ECDSA_SIG_set0(es, r, s)) {
      BN_free(r);
      BN_free(s);
      ECDSA_SIG_free(es);
      return STATUS_NO_MEMORY;
    }
    // With a null pointer i2d_ECDSA_SIG allocates the buffer, which has to go back through
    // OPENSSL_free.
    unsigned char* out = nullptr;
    const int n = i2d_ECDSA_SIG(es, &out);
    ECDSA_SIG_free(es);
    if (n <= 0) return STATUS_NO_MEMORY;
    der.assign(out, out + n);
    OPENSSL_free(out);
  }
  const int r = EVP_PKEY_verify(c.P, der.data(), der.size(), AHash, AHashLen);
  // OpenSSL answers 0 for a mismatch and a negative number for an error; the caller sees both as
  // an invalid signature.
  return r == 1 ? STATUS_SUCCESS : STATUS_INVALID_SIGNATURE;
}

// PKCS #1 v1.5 encryption of RSA keys.
NTSTATUS RsaCrypt(TKey* AKey, bool AEncrypt, const UCHAR* pbInput, ULONG cbInput, void* pPaddingInfo, PUCHAR pbOutput,
                  ULONG cbOutput, ULONG* pcbResult, ULONG dwFlags) {
  // A generated pair has no key until WinBCryptFinalizeKeyPair has run.
  if (!AKey->Pair) return STATUS_INVALID_HANDLE;
  if (pPaddingInfo || dwFlags != BCRYPT_PAD_PKCS1) return STATUS_NOT_SUPPORTED;
  if (!AEncrypt && !AKey->HasPrivate) return STATUS_INVALID_PARAMETER;
  const ULONG size = static_cast<ULONG>(EVP_PKEY_get_size(AKey->Pair));
  // The padding takes at least 11 bytes, so a 2048-bit key encrypts up to 245 bytes. A ciphertext
  // is exactly as long as the modulus, 256 bytes here.
  if (AEncrypt ? cbInput > size - 11 : cbInput != size) return STATUS_INVALID_PARAMETER;
  // For a decryption this size is an upper bound, as the length of the message shows only
  // afterwards.
  if (!pbOutput) {
    *pcbResult = size;
    return STATUS_SUCCESS;
  }
  TPkeyCtx c{EVP_PKEY_CTX_new_from_pkey(nullptr, AKey->Pair, nullptr)};
  if (!c.P || (AEncrypt ? EVP_PKEY_encrypt_init(c.P) : EVP_PKEY_decrypt_init(c.P)) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(c.P, RSA_PKCS1_PADDING) <= 0)
    return STATUS_INVALID_PARAMETER;
  // No implicit rejection: a bad padding fails, as the system's does.
  unsigned int implicit = 0;
  OSSL_PARAM p[] = {OSSL_PARAM_construct_uint("implicit-rejection", &implicit), OSSL_PARAM_construct_end()};
  if (!AEncrypt) EVP_PKEY_CTX_set_params(c.P, p);
  // A buffer of full modulus size, so that the real length is known before anything is copied to a
  // possibly shorter caller buffer.
  std::vector<UCHAR> out(size);
  size_t len = size;
  const int r = AEncrypt ? EVP_PKEY_encrypt(c.P, out.data(), &len, pbInput, cbInput)
                         : EVP_PKEY_decrypt(c.P, out.data(), &len, pbInput, cbInput);
  if (r <= 0) {
    OPENSSL_cleanse(out.data(), out.size());
    return STATUS_INVALID_PARAMETER;
  }
  if (cbOutput < len) {
    // The decrypted message is wiped even though the call fails just for lack of room.
    OPENSSL_cleanse(out.data(), out.size());
    return STATUS_BUFFER_TOO_SMALL;
  }
  std::memcpy(pbOutput, out.data(), len);
  OPENSSL_cleanse(out.data(), out.size());
  *pcbResult = static_cast<ULONG>(len);
  return STATUS_SUCCESS;
}

// Builds the whole blob first and then applies the size rules, so a size query does the same work
// as an export. It serves every key-pair class.
NTSTATUS ExportPair(TKey* AKey, LPCWSTR pszBlobType, PUCHAR pbOutput, ULONG cbOutput, ULONG* pcbResult) {
  if (!AKey->Pair) return STATUS_INVALID_HANDLE;  // not finalized
  if (!pszBlobType || !pcbResult) return STATUS_INVALID_PARAMETER;
  const std::u16string type(pszBlobType);
  std::vector<UCHAR> blob;
  NTSTATUS status = STATUS_SUCCESS;
  if (IsRSA(*AKey->Info)) {
    status = ExportRSA(AKey->Pair, AKey->HasPrivate, type, blob);
  } else {
    const bool dh = IsDH(*AKey->Info), dsa = IsDSA(*AKey->Info);
    // Names of the public and private form for this kind of key; any other name is not supported.
    const char16_t* pub = dh ? u"DHPUBLICBLOB" : dsa ? u"DSAPUBLICBLOB" : u"ECCPUBLICBLOB";
    const char16_t* prv = dh ? u"DHPRIVATEBLOB" : dsa ? u"DSAPRIVATEBLOB" : u"ECCPRIVATEBLOB";
    bool priv;
    if (type == pub)
      priv = false;
    else if (type == prv)
      priv = true;
    else
      return STATUS_NOT_SUPPORTED;
    if (priv && !AKey->HasPrivate) return STATUS_INVALID_PARAMETER;
    bool ok;
    if (dsa) {
      ok = ExportDSA(AKey->Pair, priv, blob) == STATUS_SUCCESS;
    } else if (dh) {
      // Each field is as long as the prime, so 2048 bits give 256 bytes and shorter numbers get
      // leading zeros, just as ImportDH expects them.
      const ULONG n = static_cast<ULONG>((EVP_PKEY_get_bits(AKey->Pair) + 7) / 8);
      const BCRYPT_DH_KEY_BLOB head{priv ? BCRYPT_DH_PRIVATE_MAGIC : BCRYPT_DH_PUBLIC_MAGIC, n};
      blob.resize(sizeof(head));
      std::memcpy(blob.data(), &head, sizeof(head));
      ok = PutNumber(AKey->Pair, OSSL_PKEY_PARAM_FFC_P, n, blob) &&
           PutNumber(AKey->Pair, OSSL_PKEY_PARAM_FFC_G, n, blob) &&
           PutNumber(AKey->Pair, OSSL_PKEY_PARAM_PUB_KEY, n, blob) &&
           (!priv || PutNumber(AKey->Pair, OSSL_PKEY_PARAM_PRIV_KEY, n, blob));
    } else {
      const TCurve& c = *AKey->Curve;
      // Signing keys and agreement keys on the same curve carry different magic numbers.
      const bool sign = AKey->Info->Class == clSign;
      const BCRYPT_ECCKEY_BLOB head{priv ? (sign ? c.SignPrivateMagic : c.PrivateMagic)
                                         : (sign ? c.SignPublicMagic : c.PublicMagic),
                                    c.Bytes};
      blob.resize(sizeof(head));
      std::memcpy(blob.data(), &head, sizeof(head));
      // The coordinates are read one by one, which yields the header-X-Y form without the point's
      // type byte.
      ok = PutNumber(AKey->Pair, OSSL_PKEY_PARAM_EC_PUB_X, c.Bytes, blob) &&
           PutNumber(AKey->Pair, OSSL_PKEY_PARAM_EC_PUB_Y, c.Bytes, blob) &&
           (!priv || PutNumber(AKey->Pair, OSSL_PKEY_PARAM_PRIV_KEY, c.Bytes, blob));
    }
    status = ok ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  }
  // The length is set even when the buffer turns out too small, so the caller learns how much to
  // allocate.
  if (status == STATUS_SUCCESS) {
    *pcbResult = static_cast<ULONG>(blob.size());
    if (pbOutput && cbOutput < blob.size())
      status = STATUS_BUFFER_TOO_SMALL;
    else if (pbOutput)
      std::memcpy(pbOutput, blob.data(), blob.size());
  }
  // May contain private numbers, so it is wiped on success and failure alike.
  OPENSSL_cleanse(blob.data(), blob.size());
  return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Exports.

NTSTATUS WinBCryptKeyDerivation(BCRYPT_KEY_HANDLE hKey, BCryptBufferDesc* pParameterList, PUCHAR pbDerivedKey,
                                ULONG cbDerivedKey, ULONG* pcbResult, ULONG dwFlags) {
  TKey* key = KeyOf(hKey);
  if (!key || key->Info->Class != clKdf) return STATUS_INVALID_HANDLE;
  // This call has no size query: a buffer is required, and the derived key always fills it
  // completely.
  if (dwFlags || !pcbResult || !pbDerivedKey || cbDerivedKey == 0 || cbDerivedKey > INT_MAX)
    return STATUS_INVALID_PARAMETER;
  const NTSTATUS s = KdfDerive(key, pParameterList, pbDerivedKey, cbDerivedKey);
  *pcbResult = s == STATUS_SUCCESS ? cbDerivedKey : 0;
  return s;
}

// Reports the single provider in a block that the caller releases with WinBCryptFreeBuffer. The
// record comes first, and its name pointers lead into the same block.
NTSTATUS WinBCryptEnumRegisteredProviders(ULONG* pcbBuffer, CRYPT_PROVIDERS** ppBuffer) {
  if (!pcbBuffer || !ppBuffer) return STATUS_INVALID_PARAMETER;
  if (*ppBuffer) return STATUS_NOT_SUPPORTED;  // only blocks of the stand-in's own
  Char** names = nullptr;
  void* block = NameBlock(sizeof(CRYPT_PROVIDERS), {PrimitiveProvider}, &names);
  if (!block) return STATUS_NO_MEMORY;
  auto* p = static_cast<CRYPT_PROVIDERS*>(block);
  p->cProviders = 1;
  p->rgpszProviders = names;
  *pcbBuffer = sizeof(CRYPT_PROVIDERS);
  *ppBuffer = p;
  return STATUS_SUCCESS;
}

// There is one configuration context, named Default, in the local table; other tables are a
// parameter error. The block is built and released as in the provider list.
NTSTATUS WinBCryptEnumContexts(ULONG dwTable, ULONG* pcbBuffer, CRYPT_CONTEXTS** ppBuffer) {
  if (dwTable != CRYPT_LOCAL || !pcbBuffer || !ppBuffer) return STATUS_INVALID_PARAMETER;
  if (*ppBuffer) return STATUS_NOT_SUPPORTED;
  Char** names = nullptr;
  void* block = NameBlock(sizeof(CRYPT_CONTEXTS), {u"Default"}, &names);
  if (!block) return STATUS_NO_MEMORY;
  auto* c = static_cast<CRYPT_CONTEXTS*>(block);
  c->cContexts = 1;
  c->rgpszContexts = names;
  *pcbBuffer = sizeof(CRYPT_CONTEXTS);
  *ppBuffer = c;
  return STATUS_SUCCESS;
}

// Lists the ids of all algorithms of one interface. An interface with no algorithm in the table
// answers STATUS_NOT_FOUND.
NTSTATUS WinBCryptEnumContextFunctions(ULONG dwTable, LPCWSTR pszContext, ULONG dwInterface, ULONG* pcbBuffer,
                                       CRYPT_CONTEXT_FUNCTIONS** ppBuffer) {
  if (dwTable != CRYPT_LOCAL || !pszContext || !pcbBuffer || !ppBuffer || dwInterface < 1 || dwInterface > 7)
    return STATUS_INVALID_PARAMETER;
  if (*ppBuffer) return STATUS_NOT_SUPPORTED;
  if (!SameText(pszContext, u"Default")) return STATUS_NOT_FOUND;
  // The interfaces count 1 .. 7 in the order of the operation class bits.
  const ULONG bit = 1u << (dwInterface - 1);
  // Interface 2, for example, gives 1 << 1 = 2, the hash operation bit, and so collects the hash
  // rows.
  std::vector<const Char*> names;
  for (const TAlgInfo& a : Algorithms)
    if (ClassBit(a.Class) == bit) names.push_back(a.Id);
  if (names.empty()) return STATUS_NOT_FOUND;
  Char** ptrs = nullptr;
  void* block = NameBlock(sizeof(CRYPT_CONTEXT_FUNCTIONS), names, &ptrs);
  if (!block) return STATUS_NO_MEMORY;
  auto* f = static_cast<CRYPT_CONTEXT_FUNCTIONS*>(block);
  f->cFunctions = static_cast<ULONG>(names.size());
  f->rgpszFunctions = ptrs;
  *pcbBuffer = sizeof(CRYPT_CONTEXT_FUNCTIONS);
  *ppBuffer = f;
  return STATUS_SUCCESS;
}

// Lists the algorithms whose class bit is among the seven operation bits asked for; 0 asks for
// every algorithm.
NTSTATUS WinBCryptEnumAlgorithms(ULONG dwAlgOperations, ULONG* pAlgCount, BCRYPT_ALGORITHM_IDENTIFIER** ppAlgList,
                                 ULONG dwFlags) {
  if (!pAlgCount || !ppAlgList || dwFlags || (dwAlgOperations & ~0x7Fu)) return STATUS_INVALID_PARAMETER;
  *pAlgCount = 0;
  *ppAlgList = nullptr;
  // Chosen first, because NameBlock must know how many records and names there will be.
  std::vector<const TAlgInfo*> chosen;
  for (const TAlgInfo& a : Algorithms)
    if (dwAlgOperations == 0 || (ClassBit(a.Class) & dwAlgOperations)) chosen.push_back(&a);
  std::vector<const Char*> names;
  for (const TAlgInfo* a : chosen) names.push_back(a->Id);
  Char** ptrs = nullptr;
  void* block = NameBlock(chosen.size() * sizeof(BCRYPT_ALGORITHM_IDENTIFIER), names, &ptrs);
  if (!block) return STATUS_NO_MEMORY;
  auto* list = static_cast<BCRYPT_ALGORITHM_IDENTIFIER*>(block);
  // The records form an array at the start of the block and point at the copied names behind them,
  // so one free releases everything.
  for (size_t i = 0; i < chosen.size(); ++i) list[i] = {ptrs[i], ClassBit(chosen[i]->Class), 0};
  *pAlgCount = static_cast<ULONG>(chosen.size());
  *ppAlgList = list;
  return STATUS_SUCCESS;
}

NTSTATUS WinBCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm, LPCWSTR pszAlgId, LPCWSTR pszImplementation,
                                        ULONG dwFlags) {
  if (!phAlgorithm || !pszAlgId) return STATUS_INVALID_PARAMETER;
  *phAlgorithm = nullptr;
  if (!IsProvider(pszImplementation)) return STATUS_NOT_FOUND;
  const TAlgInfo* info = FindAlgorithm(pszAlgId);
  if (!info) return STATUS_NOT_FOUND;
  if (dwFlags & ~BCRYPT_ALG_HANDLE_HMAC_FLAG) return STATUS_INVALID_PARAMETER;
  const bool hmac = dwFlags & BCRYPT_ALG_HANDLE_HMAC_FLAG;
  // Keyed operation makes sense for hashes alone.
  if (hmac && info->Class != clHash) return STATUS_NOT_SUPPORTED;
  if (info->Legacy)
    LoadLegacyProvider();
  else
    LoadDefaultProvider();
  // An allocation failure has to become a status code and not an exception, since the call stands
  // for a C interface.
  TAlg* alg = new (std::nothrow) TAlg;
  if (!alg) return STATUS_NO_MEMORY;
  alg->Info = info;
  alg->Hmac = hmac;
  // Block ciphers start out in CBC; the ChainingMode property can change that before a key is
  // made.
  alg->Mode = ModeOf(*info);
  // The digest is looked up once here, so making a hash later costs no search by name.
  if (info->Class == clHash) {
    alg->Md = EVP_MD_fetch(nullptr, info->Evp, nullptr);
    if (hmac) alg->Mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!alg->Md || (hmac && !alg->Mac)) {
      // Whichever of the two was fetched is released; freeing null does nothing.
      EVP_MD_free(alg->Md);
      EVP_MAC_free(alg->Mac);
      delete alg;
      return STATUS_NOT_FOUND;
    }
  }
  AddLive(alg);
  *phAlgorithm = alg;
  return STATUS_SUCCESS;
}

// The handle must not have hashes still in use, since they read their digest through it. Keys are
// not affected.
NTSTATUS WinBCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, ULONG /*dwFlags*/) {
  TAlg* alg = static_cast<TAlg*>(hAlgorithm);
  // The live set is asked before the object is read, so a second close with the same pointer gets
  // STATUS_INVALID_HANDLE.
  if (!alg || !RemoveLive(alg)) return STATUS_INVALID_HANDLE;
  EVP_MD_free(alg->Md);
  EVP_MAC_free(alg->Mac);
  alg->Magic = 0;
  delete alg;
  return STATUS_SUCCESS;
}

NTSTATUS WinBCryptGetProperty(BCRYPT_HANDLE hObject, LPCWSTR pszProperty, PUCHAR pbOutput, ULONG cbOutput,
                              ULONG* pcbResult, ULONG /*dwFlags*/) {
  if (!pszProperty) return STATUS_INVALID_PARAMETER;
  const TAlgInfo* info = nullptr;
  TMode mode = mdNone;
  // Tries the three kinds in turn by their magic number. At most one of the pointers ends up set,
  // and an object of none of these kinds, such as an agreed secret, leaves info null.
  TAlg* alg = AlgOf(hObject);
  TKey* key = alg ? nullptr : KeyOf(hObject);
  THash* hash = alg || key ? nullptr : HashOf(hObject);
  if (alg) info = alg->Info, mode = alg->Mode;
  if (key) info = key->Info, mode = key->Mode;
  if (hash) info = hash->Alg->Info;
  if (!info) return STATUS_INVALID_HANDLE;
  const std::u16string name(pszProperty);
  // The memory that a caller must provide for a hash or key object; PlaceObject refuses anything
  // smaller.
  if (name == u"ObjectLength" && alg && info->Class != clRng)
    return PutULong(static_cast<ULONG>(info->Class == clHash ? sizeof(THash) : sizeof(TKey)), pbOutput, cbOutput,
                    pcbResult);
  if (name == u"HashDigestLength" && info->Class == clHash) {
    // Info was found through either the algorithm handle or the hash, and both lead to the same
    // digest.
    EVP_MD* md = alg ? alg->Md : hash->Alg->Md;
    return PutULong(static_cast<ULONG>(EVP_MD_get_size(md)), pbOutput, cbOutput, pcbResult);
  }
  // Comes before the key-pair branch, so key pairs report the 0 from their table row.
  if (name == u"BlockLength" && info->Class != clRng) return PutULong(info->BlockLength, pbOutput, cbOutput, pcbResult);
  if (IsPairClass(info->Class)) return AgreementProperty(name, alg, key, pbOutput, cbOutput, pcbResult);
  if (name == u"KeyLengths" && info->Class == clCipher)
    return PutProperty(&info->KeyLengths, sizeof(info->KeyLengths), pbOutput, cbOutput, pcbResult);
  if (name == u"ChainingMode" && info->Class == clCipher) return PutText(ModeName(mode), pbOutput, cbOutput, pcbResult);
  if (name == u"AuthTagLength" && mode == mdGCM) {
    // Tags of 12 to 16 bytes in steps of 1, the range that GcmCrypt checks.
    const BCRYPT_AUTH_TAG_LENGTHS_STRUCT tags{12, 16, 1};
    return PutProperty(&tags, sizeof(tags), pbOutput, cbOutput, pcbResult);
  }
  // Key length in bits for keys that are no pairs; for 3DES_112 that is the 128 bits given, not
  // the 192 used inside.
  if (name == u"KeyStrength" && key) return PutULong(key->KeyLen * 8, pbOutput, cbOutput, pcbResult);
  if (name == u"MessageBlockLength" && key && key->Mode == mdCFB)
    return PutULong(key->FullBlockCfb ? info->BlockLength : 1, pbOutput, cbOutput, pcbResult);
  if (name == u"AlgorithmName") return PutText(info->Id, pbOutput, cbOutput, pcbResult);
  return STATUS_NOT_SUPPORTED;
}

// Three settings exist: the message block length of a CFB key, the curve of an EC algorithm handle
// and the chaining mode of a cipher handle.
NTSTATUS WinBCryptSetProperty(BCRYPT_HANDLE hObject, LPCWSTR pszProperty, PUCHAR pbInput, ULONG cbInput,
                              ULONG /*dwFlags*/) {
  // A CFB key runs 8-bit CFB, or full-block CFB with the block length here.
  if (TKey* key = KeyOf(hObject); key && pszProperty && std::u16string(pszProperty) == u"MessageBlockLength") {
    ULONG length = 0;
    if (!pbInput || cbInput != sizeof(length)) return STATUS_INVALID_PARAMETER;
    std::memcpy(&length, pbInput, sizeof(length));
    if (key->Mode != mdCFB) return STATUS_NOT_SUPPORTED;
    // 1 stands for 8-bit feedback; the other valid value is the full block, 16 for AES.
    if (length != 1 && length != key->Info->BlockLength) return STATUS_INVALID_PARAMETER;
    // The new cipher is fetched before the old one is freed, so a failure leaves the key as it
    // was.
    EVP_CIPHER* cipher = FetchCipher(*key->Info, key->KeyLen, mdCFB, length != 1);
    if (!cipher) return STATUS_NOT_SUPPORTED;
    EVP_CIPHER_free(key->Cipher);
    key->Cipher = cipher;
    key->FullBlockCfb = length != 1;
    return STATUS_SUCCESS;
  }
  TAlg* alg = AlgOf(hObject);
  // A valid key or hash without this property is told apart from a handle that is nothing at all.
  if (!alg) return KeyOf(hObject) || HashOf(hObject) ? STATUS_NOT_SUPPORTED : STATUS_INVALID_HANDLE;
  if (IsPairClass(alg->Info->Class)) return SetCurveName(alg, pszProperty, pbInput, cbInput);
  if (!pszProperty || std::u16string(pszProperty) != u"ChainingMode") return STATUS_NOT_SUPPORTED;
  if (alg->Info->Class != clCipher) return STATUS_NOT_SUPPORTED;
  if (!pbInput || cbInput % 2) return STATUS_INVALID_PARAMETER;
  // Copied from bytes to UTF-16 units; trailing nulls are dropped, so the terminator may be there
  // or not.
  std::u16string value(cbInput / 2, u'\0');
  std::memcpy(value.data(), pbInput, cbInput);
  while (!value.empty() && value.back() == u'\0') value.pop_back();
  for (TMode m : {mdECB, mdCBC, mdCFB, mdGCM})
    if (value == ModeName(m)) {
      // Refused already here. Other missing combinations, such as DESX with ECB, are accepted at
      // this point and fail with STATUS_NOT_SUPPORTED when a key is made.
      if (m == mdGCM && std::strcmp(alg->Info->Evp, "AES") != 0) return STATUS_NOT_SUPPORTED;
      if (alg->Info->BlockLength == 1) return STATUS_SUCCESS;  // a stream cipher has no chaining to set
      // Changes the handle only: keys made before keep their own mode and cipher.
      alg->Mode = m;
      return STATUS_SUCCESS;
    }
  return STATUS_NOT_SUPPORTED;
}

NTSTATUS WinBCryptCreateHash(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_HASH_HANDLE* phHash, PUCHAR pbHashObject,
                             ULONG cbHashObject, PUCHAR pbSecret, ULONG cbSecret, ULONG dwFlags) {
  TAlg* alg = AlgOf(hAlgorithm);
  if (!alg || alg->Info->Class != clHash) return STATUS_INVALID_HANDLE;
  // A secret is accepted only when the handle was opened for HMAC. A keyed hash without one is
  // allowed and uses the empty key.
  if (!phHash || dwFlags || (!pbSecret && cbSecret) || (cbSecret && !alg->Hmac)) return STATUS_INVALID_PARAMETER;
  THash* hash = PlaceHash(pbHashObject, cbHashObject);
  if (!hash) return STATUS_INVALID_PARAMETER;
  hash->Alg = alg;
  bool ok;
  if (alg->Hmac) {
    // The MAC context gets its digest by name below, whereas a plain hash uses the digest object
    // fetched at opening.
    hash->Mac = EVP_MAC_CTX_new(alg->Mac);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(alg->Info->Evp), 0),
        OSSL_PARAM_construct_end()};
    static const UCHAR LNone = 0;  // HMAC takes an empty key, OpenSSL wants a pointer
    ok = hash->Mac && EVP_MAC_init(hash->Mac, cbSecret ? pbSecret : &LNone, cbSecret, params);
  } else {
    // Usually the context of the hash this thread destroyed last, which saves an allocation.
    // EVP_DigestInit_ex2 prepares it for the new digest whatever it was used for before.
    hash->Md = TakeDigestContext();
    ok = hash->Md && EVP_DigestInit_ex2(hash->Md, alg->Md, nullptr);
  }
  if (!ok) {
    // One of the two is null, depending on the branch taken, and freeing null does nothing.
    EVP_MAC_CTX_free(hash->Mac);
    EVP_MD_CTX_free(hash->Md);
    FreeHash(hash);
    return STATUS_INVALID_PARAMETER;
  }
  *phHash = hash;
  return STATUS_SUCCESS;
}

// Adds data; may be called any number of times until the hash is finished.
NTSTATUS WinBCryptHashData(BCRYPT_HASH_HANDLE hHash, PUCHAR pbInput, ULONG cbInput, ULONG dwFlags) {
  THash* hash = HashOf(hHash);
  if (!hash) return STATUS_INVALID_HANDLE;
  if (hash->Finished || dwFlags || (!pbInput && cbInput)) return STATUS_INVALID_PARAMETER;
  // Answered before OpenSSL is called, so a null pointer with length 0 does not reach it.
  if (cbInput == 0) return STATUS_SUCCESS;
  const bool ok = hash->Mac ? EVP_MAC_update(hash->Mac, pbInput, cbInput) : EVP_DigestUpdate(hash->Md, pbInput, cbInput);
  return ok ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// Writes the digest and closes the hash for further data.
NTSTATUS WinBCryptFinishHash(BCRYPT_HASH_HANDLE hHash, PUCHAR pbOutput, ULONG cbOutput, ULONG dwFlags) {
  THash* hash = HashOf(hHash);
  if (!hash) return STATUS_INVALID_HANDLE;
  // The length must match exactly; neither a longer buffer nor a size query is accepted.
  // HashDigestLength tells the size.
  if (hash->Finished || dwFlags || !pbOutput || cbOutput != static_cast<ULONG>(EVP_MD_get_size(hash->Alg->Md)))
    return STATUS_INVALID_PARAMETER;
  bool ok;
  if (hash->Mac) {
    size_t len = 0;
    ok = EVP_MAC_final(hash->Mac, pbOutput, &len, cbOutput);
  } else {
    ok = EVP_DigestFinal_ex(hash->Md, pbOutput, nullptr);
  }
  // Set even after an error, since the context's state can no longer be relied on.
  hash->Finished = true;
  return ok ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// Copies a hash in mid-course: both go on independently from the data seen so far, for instance to
// get the digest of a prefix without ending the original.
NTSTATUS WinBCryptDuplicateHash(BCRYPT_HASH_HANDLE hHash, BCRYPT_HASH_HANDLE* phNewHash, PUCHAR pbHashObject,
                                ULONG cbHashObject, ULONG dwFlags) {
  THash* hash = HashOf(hHash);
  if (!hash) return STATUS_INVALID_HANDLE;
  if (!phNewHash || dwFlags || hash->Finished) return STATUS_INVALID_PARAMETER;
  THash* copy = PlaceHash(pbHashObject, cbHashObject);
  if (!copy) return STATUS_INVALID_PARAMETER;
  // Both share the algorithm handle, so it has to outlive the copy too.
  copy->Alg = hash->Alg;
  bool ok;
  if (hash->Mac) {
    // A MAC context can be duplicated in one step, while a digest is copied into a context that
    // may be recycled.
    copy->Mac = EVP_MAC_CTX_dup(hash->Mac);
    ok = copy->Mac;
  } else {
    copy->Md = TakeDigestContext();
    ok = copy->Md && EVP_MD_CTX_copy_ex(copy->Md, hash->Md);
  }
  if (!ok) {
    EVP_MAC_CTX_free(copy->Mac);
    EVP_MD_CTX_free(copy->Md);
    FreeHash(copy);
    return STATUS_NO_MEMORY;
  }
  *phNewHash = copy;
  return STATUS_SUCCESS;
}

// Needs no entry in the live set: FreeHash clears the magic number and keeps the memory, so HashOf
// refuses a second destroy.
NTSTATUS WinBCryptDestroyHash(BCRYPT_HASH_HANDLE hHash) {
  THash* hash = HashOf(hHash);
  if (!hash) return STATUS_INVALID_HANDLE;
  EVP_MAC_CTX_free(hash->Mac);
  // The digest context may become this thread's spare. For a keyed hash it is null and nothing
  // happens.
  ReturnDigestContext(hash->Md);
  FreeHash(hash);
  return STATUS_SUCCESS;
}

NTSTATUS WinBCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, PUCHAR pbBuffer, ULONG cbBuffer, ULONG dwFlags) {
  // With the system generator flag the handle must be null; without it, the handle must be one
  // opened for RNG.
  if (dwFlags & BCRYPT_USE_SYSTEM_PREFERRED_RNG) {
    if (hAlgorithm) return STATUS_INVALID_PARAMETER;
  } else {
    TAlg* alg = AlgOf(hAlgorithm);
    if (!alg || alg->Info->Class != clRng) return STATUS_INVALID_HANDLE;
  }
  if (dwFlags & ~BCRYPT_USE_SYSTEM_PREFERRED_RNG) return STATUS_INVALID_PARAMETER;
  if (!pbBuffer && cbBuffer) return STATUS_INVALID_PARAMETER;
  // Nothing to fill is a success, also with a null buffer.
  if (cbBuffer == 0) return STATUS_SUCCESS;
  LoadDefaultProvider();
  return RAND_bytes(pbBuffer, static_cast<int>(cbBuffer > INT_MAX ? INT_MAX : cbBuffer)) == 1 && cbBuffer <= INT_MAX
             ? STATUS_SUCCESS
             : STATUS_INVALID_PARAMETER;
}

NTSTATUS WinBCryptDeriveKeyPBKDF2(BCRYPT_ALG_HANDLE hPrf, PUCHAR pbPassword, ULONG cbPassword, PUCHAR pbSalt,
                                  ULONG cbSalt, ULONGLONG cIterations, PUCHAR pbDerivedKey, ULONG cbDerivedKey,
                                  ULONG dwFlags) {
  TAlg* alg = AlgOf(hPrf);
  // The pseudorandom function is HMAC, so the handle must have been opened for it; a plain hash
  // handle is refused.
  if (!alg || !alg->Hmac) return STATUS_INVALID_HANDLE;
  // The limits are those of OpenSSL's int parameters. A null password or salt is fine if its
  // length is 0.
  if (dwFlags || (!pbPassword && cbPassword) || (!pbSalt && cbSalt) || !pbDerivedKey || cbDerivedKey == 0 ||
      cIterations == 0 || cIterations > INT_MAX || cbPassword > INT_MAX || cbSalt > INT_MAX || cbDerivedKey > INT_MAX)
    return STATUS_INVALID_PARAMETER;
  static const UCHAR LNone = 0;
  return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pbPassword ? pbPassword : &LNone),
                           static_cast<int>(cbPassword), pbSalt ? pbSalt : &LNone, static_cast<int>(cbSalt),
                           static_cast<int>(cIterations), alg->Md, static_cast<int>(cbDerivedKey), pbDerivedKey) == 1
             ? STATUS_SUCCESS
             : STATUS_INVALID_PARAMETER;
}

// Derives a key by CryptDeriveKey's rule from the data hashed so far. It ends the hash, which can
// then only be destroyed.
NTSTATUS WinBCryptDeriveKeyCapi(BCRYPT_HASH_HANDLE hHash, BCRYPT_ALG_HANDLE hTargetAlg, PUCHAR pbDerivedKey,
                                ULONG cbDerivedKey, ULONG dwFlags) {
  THash* hash = HashOf(hHash);
  if (!hash || hash->Mac) return STATUS_INVALID_HANDLE;
  if (hTargetAlg && !AlgOf(hTargetAlg)) return STATUS_INVALID_HANDLE;
  const ULONG n = static_cast<ULONG>(EVP_MD_get_size(hash->Alg->Md));
  // At most two digests can be derived: 40 bytes with SHA1, 64 with SHA256.
  if (hash->Finished || dwFlags || !pbDerivedKey || cbDerivedKey == 0 || cbDerivedKey > 2 * n)
    return STATUS_INVALID_PARAMETER;
  UCHAR digest[EVP_MAX_MD_SIZE];
  // The digest goes to a local buffer and not to the caller, because the key may be shorter than
  // it or need expanding.
  if (!EVP_DigestFinal_ex(hash->Md, digest, nullptr)) return STATUS_INVALID_PARAMETER;
  hash->Finished = true;
  const bool ok = CapiExpand(hash->Alg->Md, digest, n, pbDerivedKey, cbDerivedKey);
  OPENSSL_cleanse(digest, sizeof(digest));
  return ok ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS WinBCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_KEY_HANDLE* phKey, PUCHAR pbKeyObject,
                                       ULONG cbKeyObject, PUCHAR pbSecret, ULONG cbSecret, ULONG dwFlags) {
  if (dwFlags) return STATUS_INVALID_PARAMETER;
  return MakeKey(AlgOf(hAlgorithm), phKey, pbKeyObject, cbKeyObject, pbSecret, cbSecret);
}

NTSTATUS WinBCryptImportKey(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_KEY_HANDLE hImportKey, LPCWSTR pszBlobType,
                            BCRYPT_KEY_HANDLE* phKey, PUCHAR pbKeyObject, ULONG cbKeyObject, PUCHAR pbInput,
                            ULONG cbInput, ULONG dwFlags) {
  if (hImportKey || dwFlags) return STATUS_NOT_SUPPORTED;
  if (!pszBlobType || std::u16string(pszBlobType) != u"KeyDataBlob") return STATUS_NOT_SUPPORTED;
  BCRYPT_KEY_DATA_BLOB_HEADER header;
  if (!pbInput || cbInput < sizeof(header)) return STATUS_INVALID_PARAMETER;
  std::memcpy(&header, pbInput, sizeof(header));
  // Compared by subtraction, as adding the two lengths could wrap round. Bytes beyond the key data
  // are ignored.
  if (header.dwMagic != BCRYPT_KEY_DATA_BLOB_MAGIC || header.dwVersion != BCRYPT_KEY_DATA_BLOB_VERSION1 ||
      header.cbKeyData > cbInput - sizeof(header))
    return STATUS_INVALID_PARAMETER;
  // From here an imported key is treated like a generated one, with the same length check and the
  // mode of the algorithm handle.
  return MakeKey(AlgOf(hAlgorithm), phKey, pbKeyObject, cbKeyObject, pbInput + sizeof(header), header.cbKeyData);
}

NTSTATUS WinBCryptExportKey(BCRYPT_KEY_HANDLE hKey, BCRYPT_KEY_HANDLE hExportKey, LPCWSTR pszBlobType,
                            PUCHAR pbOutput, ULONG cbOutput, ULONG* pcbResult, ULONG dwFlags) {
  TKey* key = KeyOf(hKey);
  if (!key) return STATUS_INVALID_HANDLE;
  if (hExportKey || dwFlags) return STATUS_NOT_SUPPORTED;
  // Key pairs have blob types and size rules of their own.
  if (IsPairClass(key->Info->Class)) return ExportPair(key, pszBlobType, pbOutput, cbOutput, pcbResult);
  if (!pszBlobType || std::u16string(pszBlobType) != u"KeyDataBlob") return STATUS_NOT_SUPPORTED;
  if (!pcbResult) return STATUS_INVALID_PARAMETER;
  // Header and key bytes: 12 + 32 = 44 for an AES-256 key.
  const ULONG size = sizeof(BCRYPT_KEY_DATA_BLOB_HEADER) + key->KeyLen;
  *pcbResult = size;
  if (!pbOutput) return STATUS_SUCCESS;
  if (cbOutput < size) return STATUS_BUFFER_TOO_SMALL;
  const BCRYPT_KEY_DATA_BLOB_HEADER header{BCRYPT_KEY_DATA_BLOB_MAGIC, BCRYPT_KEY_DATA_BLOB_VERSION1, key->KeyLen};
  std::memcpy(pbOutput, &header, sizeof(header));
  std::memcpy(pbOutput + sizeof(header), key->Key, key->KeyLen);
  return STATUS_SUCCESS;
}

// Releases everything that any kind of key may own; the fields a kind does not use are null, which
// the free functions accept.
NTSTATUS WinBCryptDestroyKey(BCRYPT_KEY_HANDLE hKey) {
  TKey* key = static_cast<TKey*>(hKey);
  // Taking the handle out of the live set first makes sure that one caller alone goes on to free
  // it.
  if (!key || !RemoveLive(key)) return STATUS_INVALID_HANDLE;
  DropGcm(key);
  EVP_PKEY_free(key->Pair);
  if (key->Secret) {
    OPENSSL_cleanse(key->Secret, key->KeyLen);
    std::free(key->Secret);
  }
  EVP_CIPHER_free(key->Cipher);
  // Last, since it wipes the pointers used above along with the stored key bytes.
  FreeObject(key);
  return STATUS_SUCCESS;
}

NTSTATUS WinBCryptEncrypt(BCRYPT_KEY_HANDLE hKey, PUCHAR pbInput, ULONG cbInput, void* pPaddingInfo, PUCHAR pbIV,
                          ULONG cbIV, PUCHAR pbOutput, ULONG cbOutput, ULONG* pcbResult, ULONG dwFlags) {
  return Crypt(true, hKey, pbInput, cbInput, pPaddingInfo, pbIV, cbIV, pbOutput, cbOutput, pcbResult, dwFlags);
}

NTSTATUS WinBCryptDecrypt(BCRYPT_KEY_HANDLE hKey, PUCHAR pbInput, ULONG cbInput, void* pPaddingInfo, PUCHAR pbIV,
                          ULONG cbIV, PUCHAR pbOutput, ULONG cbOutput, ULONG* pcbResult, ULONG dwFlags) {
  return Crypt(false, hKey, pbInput, cbInput, pPaddingInfo, pbIV, cbIV, pbOutput, cbOutput, pcbResult, dwFlags);
}

NTSTATUS WinBCryptEnumProviders(LPCWSTR pszAlgId, ULONG* pImplCount, BCRYPT_PROVIDER_NAME** ppImplList,
                                ULONG dwFlags) {
  if (!pszAlgId || !pImplCount || !ppImplList || dwFlags) return STATUS_INVALID_PARAMETER;
  *pImplCount = 0;
  *ppImplList = nullptr;
  if (!FindAlgorithm(pszAlgId)) return STATUS_NOT_FOUND;
  const size_t textBytes = (std::char_traits<Char>::length(PrimitiveProvider) + 1) * sizeof(Char);
  // Record and name in one block, so that WinBCryptFreeBuffer releases both.
  void* block = std::malloc(sizeof(BCRYPT_PROVIDER_NAME) + textBytes);
  if (!block) return STATUS_NO_MEMORY;
  auto* list = static_cast<BCRYPT_PROVIDER_NAME*>(block);
  auto* text = reinterpret_cast<Char*>(list + 1);
  std::memcpy(text, PrimitiveProvider, textBytes);
  list->pszProviderName = text;
  *pImplCount = 1;
  *ppImplList = list;
  return STATUS_SUCCESS;
}

// Reserves a key pair and notes its size and curve. No key exists until WinBCryptFinalizeKeyPair
// makes it, and calls that need one refuse the handle until then.
NTSTATUS WinBCryptGenerateKeyPair(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_KEY_HANDLE* phKey, ULONG dwLength,
                                  ULONG dwFlags) {
  TAlg* alg = AlgOf(hAlgorithm);
  if (!alg || !IsPairClass(alg->Info->Class)) return STATUS_INVALID_HANDLE;
  if (!phKey || dwFlags) return STATUS_INVALID_PARAMETER;
  const TCurve* curve = nullptr;
  if (!IsEC(*alg->Info)) {
    const BCRYPT_KEY_LENGTHS_STRUCT& l = alg->Info->KeyLengths;
    // The length must be a multiple of the increment, 64 bits for RSA, DH and DSA: 2048 passes,
    // 2000 does not.
    if (dwLength < l.dwMinLength || dwLength > l.dwMaxLength || dwLength % l.dwIncrement) return STATUS_INVALID_PARAMETER;
  } else {
    curve = FixedCurve(*alg->Info);
    // A generic algorithm uses the curve set by name or else the one that the length identifies.
    if (!curve) curve = alg->Curve ? alg->Curve : CurveOfBits(dwLength);
    // The length has to match the curve. 0 is accepted only when the curve was set by name on the
    // handle, because then the size is already known.
    if (!curve || (dwLength != curve->Bits && !(alg->Curve && dwLength == 0))) return STATUS_INVALID_PARAMETER;
    dwLength = curve->Bits;
  }
  TKey* key = NewPair(alg->Info);
  if (!key) return STATUS_NO_MEMORY;
  key->PairBits = dwLength;
  key->Curve = curve;
  AddLive(key);
  *phKey = key;
  return STATUS_SUCCESS;
}

// Generates the key itself, which for RSA, DSA and DH can take a while. It works once per handle.
NTSTATUS WinBCryptFinalizeKeyPair(BCRYPT_KEY_HANDLE hKey, ULONG dwFlags) {
  TKey* key = KeyOf(hKey);
  if (!key || !IsPairClass(key->Info->Class)) return STATUS_INVALID_HANDLE;
  if (dwFlags || key->Pair) return STATUS_INVALID_PARAMETER;
  LoadDefaultProvider();
  // Curve is set for the EC algorithms and null for the others, so it decides first.
  if (key->Curve)
    key->Pair = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", key->Curve->Group);
  else if (IsRSA(*key->Info))
    key->Pair = EVP_RSA_gen(key->PairBits);
  else if (IsDSA(*key->Info))
    key->Pair = GenerateDSA(key->PairBits);
  else
    key->Pair = GenerateDH(key->PairBits);
  // Pair stays null after a failure, so the handle is still unfinished and the call may be
  // repeated.
  if (!key->Pair) return STATUS_INVALID_PARAMETER;
  key->HasPrivate = true;
  return STATUS_SUCCESS;
}

// Makes a finished key pair straight from a blob; no finalizing follows, and a call to do so is
// refused.
NTSTATUS WinBCryptImportKeyPair(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_KEY_HANDLE hImportKey, LPCWSTR pszBlobType,
                                BCRYPT_KEY_HANDLE* phKey, PUCHAR pbInput, ULONG cbInput, ULONG dwFlags) {
  TAlg* alg = AlgOf(hAlgorithm);
  if (!alg || !IsPairClass(alg->Info->Class)) return STATUS_INVALID_HANDLE;
  if (hImportKey || dwFlags) return STATUS_NOT_SUPPORTED;
  if (!phKey || !pszBlobType || !pbInput) return STATUS_INVALID_PARAMETER;
  const std::u16string type(pszBlobType);
  LoadDefaultProvider();
  EVP_PKEY* pair = nullptr;
  const TCurve* curve = nullptr;
  bool priv = false;
  NTSTATUS s;
  // ImportRSA judges the blob type itself, as it knows six of them and must find out which half
  // the key has.
  if (IsRSA(*alg->Info)) {
    s = ImportRSA(pbInput, cbInput, type, &pair, &priv);
  } else {
    const bool dh = IsDH(*alg->Info), dsa = IsDSA(*alg->Info);
    if (type == (dh ? u"DHPUBLICBLOB" : dsa ? u"DSAPUBLICBLOB" : u"ECCPUBLICBLOB"))
      priv = false;
    else if (type == (dh ? u"DHPRIVATEBLOB" : dsa ? u"DSAPRIVATEBLOB" : u"ECCPRIVATEBLOB"))
      priv = true;
    else
      return STATUS_NOT_SUPPORTED;
    if (dh)
      s = ImportDH(pbInput, cbInput, priv, &pair);
    else if (dsa)
      s = ImportDSA(pbInput, cbInput, priv, &pair);
    else
      s = ImportEC(pbInput, cbInput, priv, FixedCurve(*alg->Info) ? FixedCurve(*alg->Info) : alg->Curve, &pair, &curve,
                   alg->Info->Class == clSign);
  }
  // No key object exists yet, and the import functions leave no pair behind when they fail.
  if (s != STATUS_SUCCESS) return s;
  TKey* key = NewPair(alg->Info);
  if (!key) {
    EVP_PKEY_free(pair);
    return STATUS_NO_MEMORY;
  }
  // The key object takes over the reference and releases it when it is destroyed.
  key->Pair = pair;
  key->HasPrivate = priv;
  key->Curve = curve;
  AddLive(key);
  *phKey = key;
  return STATUS_SUCCESS;
}

NTSTATUS WinBCryptSignHash(BCRYPT_KEY_HANDLE hKey, void* pPaddingInfo, PUCHAR pbInput, ULONG cbInput,
                           PUCHAR pbOutput, ULONG cbOutput, ULONG* pcbResult, ULONG dwFlags) {
  TKey* key = KeyOf(hKey);
  // Keys of the RSA class count as signing keys too, since RSA both encrypts and signs. Pair is
  // null until the key is finalized.
  if (!key || (key->Info->Class != clSign && key->Info->Class != clRsa) || !key->Pair) return STATUS_INVALID_HANDLE;
  if (!pcbResult || !pbInput || cbInput == 0) return STATUS_INVALID_PARAMETER;
  if (!key->HasPrivate) return STATUS_INVALID_PARAMETER;
  return SignPair(key, pPaddingInfo, pbInput, cbInput, pbOutput, cbOutput, pcbResult, dwFlags);
}

NTSTATUS WinBCryptVerifySignature(BCRYPT_KEY_HANDLE hKey, void* pPaddingInfo, PUCHAR pbHash, ULONG cbHash,
                                  PUCHAR pbSignature, ULONG cbSignature, ULONG dwFlags) {
  TKey* key = KeyOf(hKey);
  if (!key || (key->Info->Class != clSign && key->Info->Class != clRsa) || !key->Pair) return STATUS_INVALID_HANDLE;
  // An empty digest or signature is a parameter error here and does not reach the verification.
  if (!pbHash || cbHash == 0 || !pbSignature || cbSignature == 0) return STATUS_INVALID_PARAMETER;
  return VerifyPair(key, pPaddingInfo, pbHash, cbHash, pbSignature, cbSignature, dwFlags);
}

// Combines one side's private key with the other side's public key. The result is a secret handle,
// whose bytes are reached through WinBCryptDeriveKey.
NTSTATUS WinBCryptSecretAgreement(BCRYPT_KEY_HANDLE hPrivKey, BCRYPT_KEY_HANDLE hPubKey,
                                  BCRYPT_SECRET_HANDLE* phAgreedSecret, ULONG dwFlags) {
  TKey* priv = KeyOf(hPrivKey);
  TKey* pub = KeyOf(hPubKey);
  if (!priv || !pub || priv->Info->Class != clAgreement || pub->Info->Class != clAgreement || !priv->Pair ||
      !pub->Pair)
    return STATUS_INVALID_HANDLE;
  // Both keys must be DH or both EC; a mixed pair could not agree on anything.
  if (!phAgreedSecret || dwFlags || !priv->HasPrivate || IsDH(*priv->Info) != IsDH(*pub->Info))
    return STATUS_INVALID_PARAMETER;
  TPkeyCtx c{EVP_PKEY_CTX_new_from_pkey(nullptr, priv->Pair, nullptr)};
  size_t len = 0;
  // DH pads the secret to the length of the prime, as the system does.
  unsigned int pad = 1;
  OSSL_PARAM padding[] = {OSSL_PARAM_construct_uint(OSSL_EXCHANGE_PARAM_PAD, &pad), OSSL_PARAM_construct_end()};
  // Padding is set for DH only, because elliptic curve secrets have the fixed length of a
  // coordinate. The final derive call with a null buffer asks for the size.
  if (!c.P || EVP_PKEY_derive_init(c.P) <= 0 || (IsDH(*priv->Info) && !EVP_PKEY_CTX_set_params(c.P, padding)) ||
      EVP_PKEY_derive_set_peer(c.P, pub->Pair) <= 0 || EVP_PKEY_derive(c.P, nullptr, &len) <= 0)
    return STATUS_INVALID_PARAMETER;
  TSecret* secret = new (std::nothrow) TSecret;
  if (!secret) return STATUS_NO_MEMORY;
  secret->Value.resize(len);
  if (EVP_PKEY_derive(c.P, secret->Value.data(), &len) <= 0) {
    delete secret;
    return STATUS_INVALID_PARAMETER;
  }
  // The second derive call reports the length really written, which may be less than the size
  // announced.
  secret->Value.resize(len);
  AddLive(secret);
  *phAgreedSecret = secret;
  return STATUS_SUCCESS;
}

NTSTATUS WinBCryptDestroySecret(BCRYPT_SECRET_HANDLE hSecret) {
  TSecret* secret = static_cast<TSecret*>(hSecret);
  if (!secret || !RemoveLive(secret)) return STATUS_INVALID_HANDLE;
  // Wiped by hand, as the vector's destructor frees its memory without clearing it.
  OPENSSL_cleanse(secret->Value.data(), secret->Value.size());
  secret->Magic = 0;
  delete secret;
  return STATUS_SUCCESS;
}

NTSTATUS WinBCryptDeriveKey(BCRYPT_SECRET_HANDLE hSharedSecret, LPCWSTR pwszKDF, BCryptBufferDesc* pParameterList,
                            PUCHAR pbDerivedKey, ULONG cbDerivedKey, ULONG* pcbResult, ULONG dwFlags) {
  TSecret* secret = SecretOf(hSharedSecret);
  if (!secret) return STATUS_INVALID_HANDLE;
  if (!pcbResult) return STATUS_INVALID_PARAMETER;
  std::vector<UCHAR> out;
  const NTSTATUS s = DeriveFromSecret(*secret, pwszKDF, pParameterList, out, dwFlags);
  if (s == STATUS_SUCCESS) {
    // A short buffer is no error: a SHA256 result of 32 bytes fills a 16-byte buffer with its
    // first 16. A 64-byte buffer gets 32, and pcbResult tells how many are valid. A null buffer
    // asks for the full length.
    const ULONG n = pbDerivedKey ? std::min<ULONG>(cbDerivedKey, static_cast<ULONG>(out.size()))
                                 : static_cast<ULONG>(out.size());
    if (pbDerivedKey) std::memcpy(pbDerivedKey, out.data(), n);
    *pcbResult = n;
  }
  // Holds the derived key, or the plain secret for TRUNCATE, whatever the caller's buffer took of
  // it.
  OPENSSL_cleanse(out.data(), out.size());
  return s;
}

// Each list that the enumeration calls return is one malloc or calloc block, so a plain free
// releases it with its names.
void WinBCryptFreeBuffer(void* pvBuffer) { std::free(pvBuffer); }

// Gives other code in the library the OpenSSL key behind a handle. Null for anything but a
// finished key pair.
EVP_PKEY* WinBCryptPairOf(BCRYPT_KEY_HANDLE hKey, bool* AHasPrivate) {
  TKey* key = KeyOf(hKey);
  if (!key || !key->Pair) return nullptr;
  if (AHasPrivate) *AHasPrivate = key->HasPrivate;
  // The caller gets a reference of its own and must free it; the key handle may be destroyed in
  // the meantime.
  EVP_PKEY_up_ref(key->Pair);
  return key->Pair;
}

// Wraps an existing OpenSSL key in a key handle. APair is taken over in every case: a failing call
// frees it, so the caller must not.
NTSTATUS WinBCryptKeyFromPair(LPCWSTR pszAlgId, EVP_PKEY* APair, bool AHasPrivate, BCRYPT_KEY_HANDLE* phKey) {
  const TAlgInfo* info = pszAlgId ? FindAlgorithm(pszAlgId) : nullptr;
  if (!info || !IsPairClass(info->Class) || !APair || !phKey) {
    EVP_PKEY_free(APair);
    return STATUS_INVALID_PARAMETER;
  }
  const TCurve* curve = nullptr;
  if (IsEC(*info)) {
    char group[64] = {0};
    size_t len = 0;
    // OpenSSL reports the curve by name, and the name may be the NIST one or its own short name.
    EVP_PKEY_get_utf8_string_param(APair, "group", group, sizeof(group), &len);
    for (const TCurve& c : Curves) {
      // Compares both forms: P-256 is also known as prime256v1.
      int nid = EC_curve_nist2nid(c.Group);
      if (std::strcmp(group, c.Group) == 0 || (nid != NID_undef && std::strcmp(group, OBJ_nid2sn(nid)) == 0))
        curve = &c;
    }
    // A curve outside the table has no blob magic and no length here, so the key cannot be
    // represented.
    if (!curve) {
      EVP_PKEY_free(APair);
      return STATUS_NOT_SUPPORTED;
    }
  }
  TKey* key = NewPair(info);
  if (!key) {
    EVP_PKEY_free(APair);
    return STATUS_NO_MEMORY;
  }
  key->Pair = APair;
  key->HasPrivate = AHasPrivate;
  key->Curve = curve;
  AddLive(key);
  *phKey = key;
  return STATUS_SUCCESS;
}

// Enters each call under its DLL export name, so code that looks functions up by name finds these.
// The pointers are stored as FARPROC and have to be cast back to their true signature before use.
void WinBCryptRegisterModules() {
  WinRegisterModule(
      u"Bcrypt.dll",
      {{"BCryptOpenAlgorithmProvider", reinterpret_cast<FARPROC>(&WinBCryptOpenAlgorithmProvider)},
       {"BCryptCloseAlgorithmProvider", reinterpret_cast<FARPROC>(&WinBCryptCloseAlgorithmProvider)},
       {"BCryptGetProperty", reinterpret_cast<FARPROC>(&WinBCryptGetProperty)},
       {"BCryptSetProperty", reinterpret_cast<FARPROC>(&WinBCryptSetProperty)},
       {"BCryptCreateHash", reinterpret_cast<FARPROC>(&WinBCryptCreateHash)},
       {"BCryptHashData", reinterpret_cast<FARPROC>(&WinBCryptHashData)},
       {"BCryptFinishHash", reinterpret_cast<FARPROC>(&WinBCryptFinishHash)},
       {"BCryptDuplicateHash", reinterpret_cast<FARPROC>(&WinBCryptDuplicateHash)},
       {"BCryptDestroyHash", reinterpret_cast<FARPROC>(&WinBCryptDestroyHash)},
       {"BCryptGenRandom", reinterpret_cast<FARPROC>(&WinBCryptGenRandom)},
       {"BCryptDeriveKeyPBKDF2", reinterpret_cast<FARPROC>(&WinBCryptDeriveKeyPBKDF2)},
       {"BCryptDeriveKeyCapi", reinterpret_cast<FARPROC>(&WinBCryptDeriveKeyCapi)},
       {"BCryptGenerateSymmetricKey", reinterpret_cast<FARPROC>(&WinBCryptGenerateSymmetricKey)},
       {"BCryptImportKey", reinterpret_cast<FARPROC>(&WinBCryptImportKey)},
       {"BCryptExportKey", reinterpret_cast<FARPROC>(&WinBCryptExportKey)},
       {"BCryptDestroyKey", reinterpret_cast<FARPROC>(&WinBCryptDestroyKey)},
       {"BCryptEncrypt", reinterpret_cast<FARPROC>(&WinBCryptEncrypt)},
       {"BCryptDecrypt", reinterpret_cast<FARPROC>(&WinBCryptDecrypt)},
       {"BCryptEnumProviders", reinterpret_cast<FARPROC>(&WinBCryptEnumProviders)},
       {"BCryptFreeBuffer", reinterpret_cast<FARPROC>(&WinBCryptFreeBuffer)},
       {"BCryptKeyDerivation", reinterpret_cast<FARPROC>(&WinBCryptKeyDerivation)},
       {"BCryptEnumRegisteredProviders", reinterpret_cast<FARPROC>(&WinBCryptEnumRegisteredProviders)},
       {"BCryptEnumContexts", reinterpret_cast<FARPROC>(&WinBCryptEnumContexts)},
       {"BCryptEnumContextFunctions", reinterpret_cast<FARPROC>(&WinBCryptEnumContextFunctions)},
       {"BCryptEnumAlgorithms", reinterpret_cast<FARPROC>(&WinBCryptEnumAlgorithms)},
       {"BCryptGenerateKeyPair", reinterpret_cast<FARPROC>(&WinBCryptGenerateKeyPair)},
       {"BCryptFinalizeKeyPair", reinterpret_cast<FARPROC>(&WinBCryptFinalizeKeyPair)},
       {"BCryptImportKeyPair", reinterpret_cast<FARPROC>(&WinBCryptImportKeyPair)},
       {"BCryptSecretAgreement", reinterpret_cast<FARPROC>(&WinBCryptSecretAgreement)},
       {"BCryptSignHash", reinterpret_cast<FARPROC>(&WinBCryptSignHash)},
       {"BCryptVerifySignature", reinterpret_cast<FARPROC>(&WinBCryptVerifySignature)},
       {"BCryptDestroySecret", reinterpret_cast<FARPROC>(&WinBCryptDestroySecret)},
       {"BCryptDeriveKey", reinterpret_cast<FARPROC>(&WinBCryptDeriveKey)}});
  // The NCrypt calls belong to another module and register themselves.
  WinNCryptRegisterModule();
}

}  // namespace Korvane
