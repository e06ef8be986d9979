// The legacy providers: containers of RSA key pairs kept as files, hashes,
// derived and imported symmetric keys, signatures and key blobs.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "WinCryptCert_Private.h"
#include "WinLibLoader.h"

namespace Korvane {

using namespace wincrypt;

namespace {

struct TProvName {
  const char16_t* Name;
  DWORD Type;
};
// The order is part of the behaviour: the row number is the index of WinCryptEnumProvidersW, and
// rows 2 and 3 are the default names for PROV_RSA_FULL and PROV_RSA_AES. A row inserted above them
// changes the defaults.
const TProvName ProvNames[] = {
    {u"Microsoft Base Cryptographic Provider v1.0", PROV_RSA_FULL},
    {u"Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL},
    {u"Microsoft Strong Cryptographic Provider", PROV_RSA_FULL},
    {u"Microsoft Enhanced RSA and AES Cryptographic Provider", PROV_RSA_AES},
};
struct TProvType {
  DWORD Type;
  const char16_t* Name;
};
// The row number is the index callers count up in WinCryptEnumProviderTypesW, which stops at the
// table's size, so a new row needs no other change there.
const TProvType ProvTypes[] = {
    {PROV_RSA_FULL, u"RSA Full (Signature and Key Exchange)"},
    {PROV_RSA_AES, u"RSA Full and AES"},
};

// Owns one RSA key pair. It is shared between a provider's slot and the key handles opened on it,
// so a pair outlives a released provider or a replaced slot while a handle still uses it. Copying
// is disabled because the destructor frees Key, and two copies would free it twice.
struct TPKey {
  EVP_PKEY* Key = nullptr;
  // Stored with the container, so that a pair loaded later keeps the permission it was created
  // with.
  bool Exportable = false;
  TPKey() = default;
  TPKey(const TPKey&) = delete;
  TPKey& operator=(const TPKey&) = delete;
  ~TPKey() { EVP_PKEY_free(Key); }
};

// One acquired context. Each acquisition loads its own pairs from the container file, so a pair
// created through one handle is seen through another only when that one is acquired afterwards.
struct TProv {
  std::string Container;  // UTF-8
  std::string Path;       // empty for a verify context
  std::u16string ProvName;
  DWORD Type = 0;
  bool Machine = false;
  std::shared_ptr<TPKey> Exchange, Signature;
  // The enumeration's position belongs to the handle, and so two handles can enumerate containers
  // independently.
  size_t EnumAt = 0;
  std::vector<std::string> EnumNames;
};

// Either an RSA key, with Pair set and Secret empty, or a symmetric key, with Pair null. The
// operations below choose their path by testing Pair.
struct TKey {
  HCRYPTPROV Prov = 0;
  ALG_ID Alg = 0;
  std::shared_ptr<TPKey> Pair;  // RSA keys
  TBytesV Secret;               // symmetric keys
  bool Exportable = false;
  EVP_CIPHER_CTX* Stream = nullptr;  // a message in progress
  bool Encrypting = false;
  ~TKey() {
    EVP_CIPHER_CTX_free(Stream);
    // The bytes are wiped while the vector still owns them; its own destructor would release them
    // with the key still in memory.
    OPENSSL_cleanse(Secret.data(), Secret.size());
  }
};

// A hash object. Alg has passed DigestOf when the object was created, so later lookups of its
// digest don't return null.
struct THash {
  HCRYPTPROV Prov = 0;
  ALG_ID Alg = 0;
  EVP_MD_CTX* Ctx = nullptr;
  // The digest, kept once computed, since a digest context can be finalized only once while
  // callers may read, sign and verify the same hash repeatedly.
  TBytesV Value;
  bool Finished = false;
  ~THash() { EVP_MD_CTX_free(Ctx); }
};

// Guards the handle tables, the counter and the objects behind them, including their streams and
// digest contexts.
std::mutex GLock;
// One counter serves all three tables, so a key handle passed where a hash is expected finds
// nothing instead of an unrelated object. The first handle is 0x1010.
uint64_t GNextHandle = 0x1000;  // guarded by GLock
std::map<uint64_t, std::unique_ptr<TProv>> GProvs;
std::map<uint64_t, std::unique_ptr<TKey>> GKeys;
std::map<uint64_t, std::unique_ptr<THash>> GHashes;

// Runs the body of an API call under GLock and turns its result into the system's convention: 0
// becomes TRUE, and another code goes to Fail. The mutex isn't recursive, so a body must not call
// another guarded function or ProviderUserKey, or it deadlocks. Slow work in a body, such as
// generating an RSA key, holds up the other guarded calls.
template <class F>
BOOL Guarded(F ABody) {
  try {
    std::lock_guard<std::mutex> guard(GLock);
    DWORD e = ABody();
    if (e) return Fail(e);
    return 1;
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  } catch (...) {
    // No exception may leave through an API whose callers know only BOOL and the last error.
    return Fail(NTE_FAIL);
  }
}

// The pointer is valid only while GLock is held; once it is released another thread may erase the
// entry. The same goes for KeyOf and HashOf.
TProv* ProvOf(HCRYPTPROV AProv) {
  auto it = GProvs.find(AProv);
  return it == GProvs.end() ? nullptr : it->second.get();
}
TKey* KeyOf(HCRYPTKEY AKey) {
  auto it = GKeys.find(AKey);
  return it == GKeys.end() ? nullptr : it->second.get();
}
THash* HashOf(HCRYPTHASH AHash) {
  auto it = GHashes.find(AHash);
  return it == GHashes.end() ? nullptr : it->second.get();
}

// The list of supported hashes. Null means unsupported, which WinCryptCreateHash reports as
// NTE_BAD_ALGID.
const EVP_MD* DigestOf(ALG_ID AAlg) {
  switch (AAlg) {
    case CALG_MD5:
      return EVP_md5();
    case CALG_SHA1:
      return EVP_sha1();
    case CALG_SHA_256:
      return EVP_sha256();
    case CALG_SHA_384:
      return EVP_sha384();
    case CALG_SHA_512:
      return EVP_sha512();
    default:
      return nullptr;
  }
}

// The list of supported symmetric algorithms, in CBC mode. SymLength takes the key sizes from
// here, so adding a cipher here also opens it to generating, deriving and importing keys.
const EVP_CIPHER* CipherOf(ALG_ID AAlg) {
  switch (AAlg) {
    case CALG_AES_128:
      return EVP_aes_128_cbc();
    case CALG_AES_192:
      return EVP_aes_192_cbc();
    case CALG_AES_256:
      return EVP_aes_256_cbc();
    case CALG_3DES:
      return EVP_des_ede3_cbc();
    default:
      return nullptr;
  }
}

// Makes a container name usable as a file name whatever characters it has, such as a slash: "ab"
// becomes "6162". The digits must stay lower case, because UnHex reads only those.
std::string HexOf(const std::string& AText) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : AText) s += d[c >> 4], s += d[c & 15];
  return s;
}

// The inverse of HexOf, used to list containers by their real names. A last digit without a
// partner is dropped.
std::string UnHex(const std::string& AHex) {
  std::string s;
  auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = 0; i + 1 < AHex.size(); i += 2) s += static_cast<char>(v(AHex[i]) * 16 + v(AHex[i + 1]));
  return s;
}

std::string ContainerDir(bool AMachine) {
  return AMachine ? MachineDir("KV_CSP_MACHINE_DIR", "csp") : UserDir("csp");
}

// A container file: "KVCSP1", then per key (exchange, signature) a byte
// that tells whether it is there and exportable, its blob length (4 bytes)
// and its PRIVATEKEYBLOB.
bool SaveContainer(const TProv& AProv) {
  // A verify context has no file, so its keys live only in memory and saving counts as done.
  if (AProv.Path.empty()) return true;
  TBytesV out{'K', 'V', 'C', 'S', 'P', '1'};
  // The order of the slots is the file's order, and LoadContainer reads them back by position
  // alone.
  for (const auto& k : {AProv.Exchange, AProv.Signature}) {
    TBytesV blob = k ? RsaToCapiBlob(k->Key, true, k == AProv.Exchange ? CALG_RSA_KEYX : CALG_RSA_SIGN) : TBytesV();
    // Gives 0 for an empty slot, 1 for a key that can't be exported and 3 for one that can. An
    // empty slot still writes a length of 0, so a new container is 6 + 2 * 5 = 16 bytes.
    out.push_back(k ? static_cast<BYTE>(1 | (k->Exportable ? 2 : 0)) : 0);
    const DWORD n = static_cast<DWORD>(blob.size());
    // Lowest byte first, independent of the machine: a length of 1172 is written as 94 04 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(n >> (8 * i)));
    out.insert(out.end(), blob.begin(), blob.end());
    // The blob contains the private key in plain form, as does the assembled file below, and both
    // are wiped before their memory is returned.
    OPENSSL_cleanse(blob.data(), blob.size());
  }
  // Mode 0600 leaves the file to its owner, also for a machine container whose directory others
  // may enter.
  const bool ok = WriteFileAtomic(AProv.Path, out, 0600);
  OPENSSL_cleanse(out.data(), out.size());
  return ok;
}

// Fills both slots from the file and returns false when the header, a length or a key is wrong.
// The slots may then be partly filled, so the caller has to drop the object, as
// WinCryptAcquireContextW does.
bool LoadContainer(TProv& AProv) {
  TBytesV in;
  if (!ReadWholeFile(AProv.Path, in)) return false;
  bool ok = in.size() >= 6 && std::memcmp(in.data(), "KVCSP1", 6) == 0;
  size_t at = 6;
  for (std::shared_ptr<TPKey>* slot : {&AProv.Exchange, &AProv.Signature}) {
    // A slot needs its flag byte and four length bytes. The loop is left with break, not return,
    // so that the wipe after it also runs for a damaged file.
    if (!ok || at + 5 > in.size()) {
      ok = false;
      break;
    }
    const BYTE flags = in[at];
    const DWORD n = in[at + 1] | (in[at + 2] << 8) | (in[at + 3] << 16) | (static_cast<DWORD>(in[at + 4]) << 24);
    at += 5;
    // Compared with what remains instead of computing at + n, which avoids relying on a sum with a
    // length taken from the file. at can't exceed the size here, so the subtraction doesn't wrap.
    if (n > in.size() - at) {
      ok = false;
      break;
    }
    if (flags & 1) {
      bool priv = false;
      auto k = std::make_shared<TPKey>();
      k->Key = RsaFromCapiBlob(in.data() + at, n, priv);
      k->Exportable = (flags & 2) != 0;
      // A container holds key pairs, so a blob with only the public half makes the file invalid.
      if (!k->Key || !priv) ok = false;
      *slot = k;
    }
    at += n;
  }
  OPENSSL_cleanse(in.data(), in.size());
  return ok;
}

// Must be called with GLock held. Handles rise in steps of 0x10 and aren't reused, so a stale
// handle doesn't come to name a newer object.
uint64_t NewHandle() { return GNextHandle += 0x10; }

// Returns a key that the caller owns, or null if any step fails.
EVP_PKEY* NewRsa(unsigned ABits) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(ABits)) == 1)
    EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  return key;
}

void Reverse(BYTE* AData, size_t ASize) { std::reverse(AData, AData + ASize); }

// Closes the hash on first use and returns the stored digest afterwards. From then on
// WinCryptHashData refuses more input, so reading, signing, verifying and deriving a key all end
// the hash.
TBytesV HashValue(THash& AHash) {
  if (!AHash.Finished) {
    AHash.Value.resize(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EVP_DigestFinal_ex(AHash.Ctx, AHash.Value.data(), &n);
    AHash.Value.resize(n);
    AHash.Finished = true;
  }
  return AHash.Value;
}

}  // namespace

namespace wincrypt {

// Gives the certificate and message code a provider's key. It takes GLock itself, so it must be
// called without the lock held.
EVP_PKEY* ProviderUserKey(HCRYPTPROV AProv, DWORD AKeySpec) {
  std::lock_guard<std::mutex> guard(GLock);
  TProv* p = ProvOf(AProv);
  if (!p) return nullptr;
  // Any key spec other than AT_SIGNATURE selects the exchange pair.
  const auto& k = AKeySpec == AT_SIGNATURE ? p->Signature : p->Exchange;
  if (!k || !k->Key) return nullptr;
  // The caller gets its own reference and has to free it. The key therefore stays valid even if
  // the provider is released right after the lock is dropped.
  EVP_PKEY_up_ref(k->Key);
  return k->Key;
}

}  // namespace wincrypt

// Opens, creates or deletes a container, or opens a context without one. The flags are checked in
// the order verify, delete, new: a verify context ignores the other two, and delete wins over new.
BOOL WinCryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                             DWORD dwFlags) {
  // Cleared before anything can fail, so a caller that ignores the result holds 0 and not an old
  // handle.
  if (phProv) *phProv = 0;
  return Guarded([&]() -> DWORD {
    if (!phProv) return ERROR_INVALID_PARAMETER;
    if (dwFlags & ~(CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT))
      return NTE_BAD_FLAGS;
    if (dwProvType != PROV_RSA_FULL && dwProvType != PROV_RSA_AES) return NTE_PROV_TYPE_NOT_DEF;
    std::u16string provName;
    if (szProvider && *szProvider) {
      const TProvName* found = nullptr;
      for (const TProvName& n : ProvNames)
        if (std::u16string(n.Name) == std::u16string(szProvider)) found = &n;
      if (!found) return 0x80090019;  // NTE_KEYSET_NOT_DEF: no such provider
      // The name and the type have to agree: the AES provider's name with PROV_RSA_FULL is
      // refused, though each is valid by itself.
      if (found->Type != dwProvType) return 0x8009001B;  // NTE_PROV_TYPE_NO_MATCH
      provName = found->Name;
    } else
      provName = dwProvType == PROV_RSA_AES ? ProvNames[3].Name : ProvNames[2].Name;
    auto p = std::make_unique<TProv>();
    p->ProvName = provName;
    p->Type = dwProvType;
    p->Machine = (dwFlags & CRYPT_MACHINE_KEYSET) != 0;
    // CRYPT_VERIFYCONTEXT is several bits, so all of them have to be set; a plain test for nonzero
    // would accept a part of them.
    const bool verify = (dwFlags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT;
    if (!verify) {
      std::string name = Narrow(szContainer);
      // An empty container name means the user's default container, named after USER or, without
      // it, the numeric user ID. A program run with another USER value thus gets another default
      // container.
      if (name.empty()) {
        const char* user = std::getenv("USER");
        name = user && *user ? user : std::to_string(geteuid());
      }
      const std::string dir = ContainerDir(p->Machine);
      if (dir.empty()) return NTE_BAD_KEYSET;
      p->Container = name;
      p->Path = dir + "/" + HexOf(name) + ".key";
      struct stat st;
      const bool exists = stat(p->Path.c_str(), &st) == 0;
      // Deleting removes the file and returns success without a handle, so *phProv stays 0.
      // Contexts already open keep the pairs they have loaded.
      if (dwFlags & CRYPT_DELETEKEYSET) {
        if (!exists) return NTE_BAD_KEYSET;
        unlink(p->Path.c_str());
        return 0;
      }
      // The empty container is written at once, so that it exists for later calls before any key
      // is generated, and a directory that can't be written shows up here.
      if (dwFlags & CRYPT_NEWKEYSET) {
        if (exists) return NTE_EXISTS;
        if (!MakeDirs(dir, p->Machine ? 0755 : 0700) || !SaveContainer(*p)) return NTE_PERM;
      } else {
        if (!exists) return NTE_BAD_KEYSET;
        if (!LoadContainer(*p)) return NTE_BAD_KEYSET;
      }
    }
    const uint64_t h = NewHandle();
    GProvs[h] = std::move(p);
    *phProv = h;
    return 0;
  });
}

// Only the provider goes. Key handles made from it stay valid until they are destroyed, since they
// share their pairs; a hash remains readable but can't sign any more, because signing looks its
// provider up again.
BOOL WinCryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
  return Guarded([&]() -> DWORD {
    if (!ProvOf(hProv)) return NTE_BAD_UID;
    if (dwFlags) return NTE_BAD_FLAGS;
    GProvs.erase(hProv);
    return 0;
  });
}

namespace {
// Lengths are counted in bytes with the terminator: "RSA Full and AES" has 16 characters and needs
// (16 + 1) * 2 = 34 bytes.
BOOL WideOut(const std::u16string& AText, LPWSTR ABuffer, DWORD* ABytes) {
  return CopyOut(AText.c_str(), (AText.size() + 1) * sizeof(Char), ABuffer, ABytes);
}
}  // namespace

BOOL WinCryptGetDefaultProviderW(DWORD dwProvType, DWORD* pdwReserved, DWORD dwFlags, LPWSTR pszProvName,
                                 DWORD* pcbProvName) {
  (void)dwFlags;
  if (pdwReserved) return Fail(ERROR_INVALID_PARAMETER);
  // The indexes refer to rows of ProvNames and must match the defaults chosen in
  // WinCryptAcquireContextW.
  if (dwProvType == PROV_RSA_AES) return WideOut(ProvNames[3].Name, pszProvName, pcbProvName);
  if (dwProvType == PROV_RSA_FULL) return WideOut(ProvNames[2].Name, pszProvName, pcbProvName);
  return Fail(NTE_PROV_TYPE_NOT_DEF);
}

BOOL WinCryptEnumProviderTypesW(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags, DWORD* pdwProvType,
                                LPWSTR szTypeName, DWORD* pcbTypeName) {
  if (pdwReserved || dwFlags || !pdwProvType) return Fail(ERROR_INVALID_PARAMETER);
  // Callers count dwIndex up from 0 until they get this code, so it is the normal end of the
  // enumeration.
  if (dwIndex >= std::size(ProvTypes)) return Fail(ERROR_NO_MORE_ITEMS);
  *pdwProvType = ProvTypes[dwIndex].Type;
  return WideOut(ProvTypes[dwIndex].Name, szTypeName, pcbTypeName);
}

BOOL WinCryptEnumProvidersW(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags, DWORD* pdwProvType, LPWSTR szProvName,
                            DWORD* pcbProvName) {
  if (pdwReserved || dwFlags || !pdwProvType) return Fail(ERROR_INVALID_PARAMETER);
  if (dwIndex >= std::size(ProvNames)) return Fail(ERROR_NO_MORE_ITEMS);
  *pdwProvType = ProvNames[dwIndex].Type;
  return WideOut(ProvNames[dwIndex].Name, szProvName, pcbProvName);
}

// Values are returned as narrow text with the terminator counted. Enumeration gives one container
// per call and keeps its place in the provider.
BOOL WinCryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
  return Guarded([&]() -> DWORD {
    TProv* p = ProvOf(hProv);
    if (!p) return NTE_BAD_UID;
    if (!pdwDataLen) return ERROR_INVALID_PARAMETER;
    std::string value;
    switch (dwParam) {
      case PP_ENUMCONTAINERS: {
        // The directory is read on CRYPT_FIRST or when the list is empty; the calls after that
        // work on this snapshot, so containers created or deleted meanwhile don't shift the
        // position. After the last name the list isn't empty, so ERROR_NO_MORE_ITEMS repeats until
        // CRYPT_FIRST is given.
        if (dwFlags & CRYPT_FIRST || p->EnumNames.empty()) {
          p->EnumNames.clear();
          p->EnumAt = 0;
          if (DIR* d = opendir(ContainerDir(p->Machine).c_str())) {
            while (dirent* e = readdir(d)) {
              std::string n = e->d_name;
              if (n.size() > 4 && n.compare(n.size() - 4, 4, ".key") == 0) p->EnumNames.push_back(UnHex(n.substr(0, n.size() - 4)));
            }
            closedir(d);
          }
          // readdir gives names in no defined order; sorting makes the enumeration repeatable.
          std::sort(p->EnumNames.begin(), p->EnumNames.end());
        }
        if (p->EnumAt >= p->EnumNames.size()) return ERROR_NO_MORE_ITEMS;
        value = p->EnumNames[p->EnumAt];
        // A call that only asks for the size doesn't advance, so the next call with a buffer gets
        // the same name.
        if (pbData) ++p->EnumAt;
        break;
      }
      case PP_NAME:
        value = Narrow(p->ProvName.c_str());
        break;
      case PP_CONTAINER:
        value = p->Container;
        break;
      default:
        return NTE_BAD_TYPE;
    }
    // Undoes the step when the buffer was too small. For "keys" with a 3-byte buffer, 5 bytes are
    // needed: the position went from 0 to 1 and returns to 0, and the retry gets "keys" again.
    if (pbData && *pdwDataLen < value.size() + 1 && dwParam == PP_ENUMCONTAINERS) --p->EnumAt;
    // CopyOut leaves its error in the last-error value; it is passed on because Guarded expects
    // the code as a result.
    return CopyOut(value.c_str(), value.size() + 1, pbData, pdwDataLen) ? 0 : GetLastError();
  });
}

namespace {

// Takes over the key and publishes it under a new handle. It runs under GLock and is the last step
// of its callers, so a key that failed halfway never gets a handle.
DWORD AddKey(HCRYPTPROV AProv, std::unique_ptr<TKey> AKey, HCRYPTKEY* AResult) {
  AKey->Prov = AProv;
  const uint64_t h = NewHandle();
  GKeys[h] = std::move(AKey);
  *AResult = h;
  return 0;
}

// The key length in bytes, or 0 if the algorithm is unsupported or the length in the upper 16 bits
// of the flags doesn't fit it. For AES-256, 0 or 256 in those bits gives 32, and 128 gives 0.
size_t SymLength(ALG_ID AAlg, DWORD AFlags) {
  const DWORD bits = AFlags >> 16;
  const EVP_CIPHER* c = CipherOf(AAlg);
  if (!c) return 0;
  const size_t native = static_cast<size_t>(EVP_CIPHER_get_key_length(c));
  if (bits && bits / 8 != native) return 0;
  return native;
}

}  // namespace

// An RSA pair goes into the provider's slot, replacing the one there, and is saved to the
// container; a symmetric key lives only as long as its handle.
BOOL WinCryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey) {
  if (phKey) *phKey = 0;
  return Guarded([&]() -> DWORD {
    TProv* p = ProvOf(hProv);
    if (!p) return NTE_BAD_UID;
    if (!phKey) return ERROR_INVALID_PARAMETER;
    auto k = std::make_unique<TKey>();
    k->Exportable = (dwFlags & CRYPT_EXPORTABLE) != 0;
    if (Algid == AT_KEYEXCHANGE || Algid == AT_SIGNATURE || Algid == CALG_RSA_KEYX || Algid == CALG_RSA_SIGN) {
      const bool sign = Algid == AT_SIGNATURE || Algid == CALG_RSA_SIGN;
      // The upper half of the flags is the length in bits, the lower half holds the options:
      // 0x10000001 asks for an exportable 4096-bit key, and an upper half of 0 gives 2048.
      unsigned bits = dwFlags >> 16;
      if (bits == 0) bits = 2048;
      if (bits < 512 || bits > 16384 || bits % 64) return NTE_BAD_FLAGS;
      auto pair = std::make_shared<TPKey>();
      pair->Key = NewRsa(bits);
      // Set on both objects: the handle's flag governs exports through this handle, the pair's
      // flag is what the container stores and later handles inherit.
      pair->Exportable = k->Exportable;
      if (!pair->Key) return NTE_FAIL;
      k->Alg = sign ? CALG_RSA_SIGN : CALG_RSA_KEYX;
      k->Pair = pair;
      (sign ? p->Signature : p->Exchange) = pair;  // a verify context keeps it for its lifetime
      if (!SaveContainer(*p)) return NTE_PERM;
    } else {
      const size_t len = SymLength(Algid, dwFlags);
      if (!len) return NTE_BAD_ALGID;
      k->Alg = Algid;
      k->Secret.resize(len);
      if (RAND_bytes(k->Secret.data(), static_cast<int>(len)) != 1) return NTE_FAIL;
    }
    return AddKey(hProv, std::move(k), phKey);
  });
}

// Each call makes a new handle to the same pair, to be destroyed separately. Destroying it doesn't
// touch the key in the container.
BOOL WinCryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
  if (phUserKey) *phUserKey = 0;
  return Guarded([&]() -> DWORD {
    TProv* p = ProvOf(hProv);
    if (!p) return NTE_BAD_UID;
    if (!phUserKey) return ERROR_INVALID_PARAMETER;
    if (dwKeySpec != AT_KEYEXCHANGE && dwKeySpec != AT_SIGNATURE) return NTE_BAD_KEY;
    const auto& pair = dwKeySpec == AT_SIGNATURE ? p->Signature : p->Exchange;
    if (!pair) return NTE_NO_KEY;
    auto k = std::make_unique<TKey>();
    k->Alg = dwKeySpec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX;
    k->Pair = pair;
    k->Exportable = pair->Exportable;
    return AddKey(hProv, std::move(k), phUserKey);
  });
}

BOOL WinCryptDestroyKey(HCRYPTKEY hKey) {
  // Erasing the entry also ends a message in progress and wipes a symmetric key. An unknown
  // handle, or one already destroyed, erases nothing and fails.
  return Guarded([&]() -> DWORD { return GKeys.erase(hKey) ? 0 : static_cast<DWORD>(ERROR_INVALID_HANDLE); });
}

// The blob is built completely even when only its size is asked for. Public halves can always be
// exported; private and symmetric keys need the Exportable flag of this handle.
BOOL WinCryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
                       DWORD* pdwDataLen) {
  (void)dwFlags;
  return Guarded([&]() -> DWORD {
    TKey* k = KeyOf(hKey);
    if (!k) return ERROR_INVALID_HANDLE;
    if (!pdwDataLen) return ERROR_INVALID_PARAMETER;
    // A valid wrapping key and an unknown handle are refused with different codes, so the caller
    // can tell an unsupported request from a wrong argument.
    if (hExpKey) return KeyOf(hExpKey) ? NTE_BAD_KEY : ERROR_INVALID_HANDLE;  // no wrapped exports here
    TBytesV blob;
    if (k->Pair) {
      if (dwBlobType == PUBLICKEYBLOB)
        blob = RsaToCapiBlob(k->Pair->Key, false, k->Alg);
      else if (dwBlobType == PRIVATEKEYBLOB) {
        if (!k->Exportable) return NTE_BAD_KEY_STATE;
        blob = RsaToCapiBlob(k->Pair->Key, true, k->Alg);
      } else
        return NTE_BAD_TYPE;
    } else {
      if (dwBlobType != PLAINTEXTKEYBLOB) return NTE_BAD_TYPE;
      if (!k->Exportable) return NTE_BAD_KEY_STATE;
      // The plain blob is this 8-byte header, a 4-byte key length and the key: 8 + 4 + 32 = 44
      // bytes for AES-256. WinCryptImportKey expects the same layout.
      PUBLICKEYSTRUC h{static_cast<BYTE>(PLAINTEXTKEYBLOB), CUR_BLOB_VERSION, 0, k->Alg};
      const DWORD n = static_cast<DWORD>(k->Secret.size());
      blob.insert(blob.end(), reinterpret_cast<BYTE*>(&h), reinterpret_cast<BYTE*>(&h) + sizeof(h));
      blob.insert(blob.end(), reinterpret_cast<const BYTE*>(&n), reinterpret_cast<const BYTE*>(&n) + 4);
      blob.insert(blob.end(), k->Secret.begin(), k->Secret.end());
    }
    if (blob.empty()) return NTE_FAIL;
    // The copy comes before the wipe, and its result is kept, so the key bytes are cleared whether
    // or not the caller's buffer was large enough.
    const BOOL ok = CopyOut(blob.data(), blob.size(), pbData, pdwDataLen);
    OPENSSL_cleanse(blob.data(), blob.size());
    return ok ? 0 : GetLastError();
  });
}

// A private key blob replaces the provider's pair of its kind and is saved, as if generated here.
// A public key blob gives only a handle, for verifying or encrypting, and leaves the container
// alone.
BOOL WinCryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                       HCRYPTKEY* phKey) {
  if (phKey) *phKey = 0;
  return Guarded([&]() -> DWORD {
    TProv* p = ProvOf(hProv);
    if (!p) return NTE_BAD_UID;
    if (!phKey || !pbData) return ERROR_INVALID_PARAMETER;
    if (hPubKey) return NTE_BAD_KEY;
    if (dwDataLen < sizeof(PUBLICKEYSTRUC)) return NTE_BAD_DATA;
    PUBLICKEYSTRUC h;
    // Copied out because the caller's bytes needn't be aligned for the structure.
    std::memcpy(&h, pbData, sizeof(h));
    auto k = std::make_unique<TKey>();
    k->Exportable = (dwFlags & CRYPT_EXPORTABLE) != 0;
    if (h.bType == PUBLICKEYBLOB || h.bType == PRIVATEKEYBLOB) {
      bool priv = false;
      auto pair = std::make_shared<TPKey>();
      pair->Key = RsaFromCapiBlob(pbData, dwDataLen, priv);
      if (!pair->Key) return NTE_BAD_DATA;
      pair->Exportable = k->Exportable;
      // Algorithms other than CALG_RSA_SIGN are treated as exchange keys, and this choice decides
      // which slot a private key goes to.
      k->Alg = h.aiKeyAlg == CALG_RSA_SIGN ? CALG_RSA_SIGN : CALG_RSA_KEYX;
      k->Pair = pair;
      if (priv) {
        (k->Alg == CALG_RSA_SIGN ? p->Signature : p->Exchange) = pair;
        if (!SaveContainer(*p)) return NTE_PERM;
      }
    } else if (h.bType == PLAINTEXTKEYBLOB) {
      // Has to come before the subtraction below, which is unsigned and would wrap for a shorter
      // blob.
      if (dwDataLen < sizeof(h) + 4) return NTE_BAD_DATA;
      DWORD n;
      std::memcpy(&n, pbData + sizeof(h), 4);
      // The stated length must equal both the bytes that follow and the algorithm's key size. An
      // AES-128 blob is thus 8 + 4 + 16 = 28 bytes, with nothing after the key.
      if (n != dwDataLen - sizeof(h) - 4 || n != SymLength(h.aiKeyAlg, 0)) return NTE_BAD_DATA;
      k->Alg = h.aiKeyAlg;
      k->Secret.assign(pbData + sizeof(h) + 4, pbData + dwDataLen);
    } else
      return NTE_BAD_TYPE;
    return AddKey(hProv, std::move(k), phKey);
  });
}

BOOL WinCryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
  (void)dwFlags;
  return Guarded([&]() -> DWORD {
    TKey* k = KeyOf(hKey);
    if (!k) return ERROR_INVALID_HANDLE;
    DWORD v;
    if (dwParam == KP_ALGID)
      v = k->Alg;
    else if (dwParam == KP_KEYLEN)
      v = k->Pair ? static_cast<DWORD>(EVP_PKEY_get_bits(k->Pair->Key)) : static_cast<DWORD>(k->Secret.size() * 8);
    else
      return NTE_BAD_TYPE;
    return CopyOut(&v, 4, pbData, pdwDataLen) ? 0 : GetLastError();
  });
}

// The hash remembers its provider because WinCryptSignHashW gets no provider argument and finds
// the signing key through it.
BOOL WinCryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash) {
  if (phHash) *phHash = 0;
  return Guarded([&]() -> DWORD {
    if (!ProvOf(hProv)) return NTE_BAD_UID;
    if (!phHash) return ERROR_INVALID_PARAMETER;
    if (dwFlags) return NTE_BAD_FLAGS;
    if (hKey) return NTE_BAD_KEY;  // no keyed hashes here
    const EVP_MD* md = DigestOf(Algid);
    if (!md) return NTE_BAD_ALGID;
    auto h = std::make_unique<THash>();
    h->Prov = hProv;
    h->Alg = Algid;
    h->Ctx = EVP_MD_CTX_new();
    if (!h->Ctx || EVP_DigestInit_ex(h->Ctx, md, nullptr) != 1) return NTE_FAIL;
    const uint64_t id = NewHandle();
    GHashes[id] = std::move(h);
    *phHash = id;
    return 0;
  });
}

// May be called any number of times before the value is first read; how the data is split doesn't
// change the digest.
BOOL WinCryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
  return Guarded([&]() -> DWORD {
    THash* h = HashOf(hHash);
    if (!h) return NTE_BAD_HASH;
    if (dwFlags) return NTE_BAD_FLAGS;
    if (h->Finished) return 0x8009000C;  // NTE_BAD_HASH_STATE
    if (dwDataLen && !pbData) return ERROR_INVALID_PARAMETER;
    return EVP_DigestUpdate(h->Ctx, pbData, dwDataLen) == 1 ? 0 : NTE_FAIL;
  });
}

BOOL WinCryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
  return Guarded([&]() -> DWORD {
    THash* h = HashOf(hHash);
    if (!h) return NTE_BAD_HASH;
    if (dwFlags) return NTE_BAD_FLAGS;
    if (!pdwDataLen) return ERROR_INVALID_PARAMETER;
    if (dwParam == HP_ALGID) return CopyOut(&h->Alg, 4, pbData, pdwDataLen) ? 0 : GetLastError();
    if (dwParam == HP_HASHSIZE) {
      // Taken from the digest context, so asking for the size doesn't end the hash.
      const DWORD n = static_cast<DWORD>(EVP_MD_CTX_get_size(h->Ctx));
      return CopyOut(&n, 4, pbData, pdwDataLen) ? 0 : GetLastError();
    }
    if (dwParam != HP_HASHVAL) return NTE_BAD_TYPE;
    // The size query answers without calling HashValue; otherwise a caller that asks for the size
    // first could add no more data.
    if (!pbData) {
      *pdwDataLen = static_cast<DWORD>(EVP_MD_CTX_get_size(h->Ctx));
      return 0;
    }
    // Even if the buffer turns out too small the hash is now finished, but the value is kept, so a
    // second call with enough room succeeds.
    const TBytesV v = HashValue(*h);
    return CopyOut(v.data(), v.size(), pbData, pdwDataLen) ? 0 : GetLastError();
  });
}

BOOL WinCryptDestroyHash(HCRYPTHASH hHash) {
  return Guarded([&]() -> DWORD { return GHashes.erase(hHash) ? 0 : NTE_BAD_HASH; });
}

// Copies the running state, so that a common beginning can be hashed once and continued in two
// ways. The copy is independent of the original's handle.
BOOL WinCryptDuplicateHash(HCRYPTHASH hHash, DWORD* pdwReserved, DWORD dwFlags, HCRYPTHASH* phHash) {
  if (phHash) *phHash = 0;
  return Guarded([&]() -> DWORD {
    THash* h = HashOf(hHash);
    if (!h) return NTE_BAD_HASH;
    if (pdwReserved || dwFlags || !phHash) return ERROR_INVALID_PARAMETER;
    auto d = std::make_unique<THash>();
    d->Prov = h->Prov;
    d->Alg = h->Alg;
    // A finished hash gives a finished copy, which answers from the copied Value and takes no more
    // data.
    d->Finished = h->Finished;
    d->Value = h->Value;
    d->Ctx = EVP_MD_CTX_new();
    if (!d->Ctx || EVP_MD_CTX_copy_ex(d->Ctx, h->Ctx) != 1) return NTE_FAIL;
    const uint64_t id = NewHandle();
    GHashes[id] = std::move(d);
    *phHash = id;
    return 0;
  });
}

namespace {

// PKCS #1 v1.5 over the hash (with its DigestInfo unless asked not to); the
// system's byte order, little-endian.
DWORD RsaSign(EVP_PKEY* AKey, THash& AHash, DWORD AFlags, TBytesV& AOut) {
  // Ends the hash, so nothing can be added once it has been signed.
  const TBytesV v = HashValue(AHash);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(AKey, nullptr);
  size_t n = 0;
  DWORD e = NTE_FAIL;
  // Setting the digest makes OpenSSL put the DigestInfo around the value; with CRYPT_NOHASHOID the
  // bare digest is padded. Signer and verifier have to use the same flag, or the signature doesn't
  // match.
  if (ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
      ((AFlags & CRYPT_NOHASHOID) || EVP_PKEY_CTX_set_signature_md(ctx, DigestOf(AHash.Alg)) == 1) &&
      EVP_PKEY_sign(ctx, nullptr, &n, v.data(), v.size()) == 1) {
    AOut.resize(n);
    if (EVP_PKEY_sign(ctx, AOut.data(), &n, v.data(), v.size()) == 1) {
      AOut.resize(n);
      // OpenSSL writes the signature with the highest byte first. WinCryptVerifySignatureW
      // reverses it back before checking.
      Reverse(AOut.data(), AOut.size());
      e = 0;
    }
  }
  EVP_PKEY_CTX_free(ctx);
  return e;
}

}  // namespace

BOOL WinCryptSignHashW(HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags, BYTE* pbSignature,
                       DWORD* pdwSigLen) {
  (void)szDescription;
  return Guarded([&]() -> DWORD {
    THash* h = HashOf(hHash);
    if (!h) return NTE_BAD_HASH;
    if (!pdwSigLen) return ERROR_INVALID_PARAMETER;
    TProv* p = ProvOf(h->Prov);
    if (!p) return NTE_BAD_UID;
    const auto& pair = dwKeySpec == AT_SIGNATURE ? p->Signature : p->Exchange;
    if (dwKeySpec != AT_SIGNATURE && dwKeySpec != AT_KEYEXCHANGE) return NTE_BAD_KEY;
    if (!pair) return NTE_NO_KEY;
    // Answers the size from the key, 256 bytes for 2048 bits, without ending the hash.
    if (!pbSignature) {
      *pdwSigLen = static_cast<DWORD>(EVP_PKEY_get_size(pair->Key));
      return 0;
    }
    TBytesV sig;
    if (DWORD e = RsaSign(pair->Key, *h, dwFlags, sig)) return e;
    // A buffer that is too small costs only the computation: the hash value is kept, and a
    // repeated call can sign it again.
    return CopyOut(sig.data(), sig.size(), pbSignature, pdwSigLen) ? 0 : GetLastError();
  });
}

// The public key comes from the handle, so a key imported from a PUBLICKEYBLOB works; the
// provider's own pairs aren't used.
BOOL WinCryptVerifySignatureW(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen, HCRYPTKEY hPubKey,
                              LPCWSTR szDescription, DWORD dwFlags) {
  (void)szDescription;
  return Guarded([&]() -> DWORD {
    THash* h = HashOf(hHash);
    if (!h) return NTE_BAD_HASH;
    TKey* k = KeyOf(hPubKey);
    if (!k || !k->Pair) return NTE_BAD_KEY;
    if (!pbSignature) return ERROR_INVALID_PARAMETER;
    // Reversed in a copy, since the caller's signature is const and must remain as it was.
    TBytesV sig(pbSignature, pbSignature + dwSigLen);
    Reverse(sig.data(), sig.size());
    const TBytesV v = HashValue(*h);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k->Pair->Key, nullptr);
    int r = -1;
    if (ctx && EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        ((dwFlags & CRYPT_NOHASHOID) || EVP_PKEY_CTX_set_signature_md(ctx, DigestOf(h->Alg)) == 1))
      r = EVP_PKEY_verify(ctx, sig.data(), sig.size(), v.data(), v.size());
    EVP_PKEY_CTX_free(ctx);
    // OpenSSL returns 1 only for a match, 0 for a mismatch and a negative value for an error, so a
    // test for nonzero would take errors for valid signatures.
    return r == 1 ? 0 : NTE_BAD_SIGNATURE;
  });
}

// The same hash value, algorithm and length give the same key. It ends the hash, so all data has
// to be added before.
BOOL WinCryptDeriveKey(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags, HCRYPTKEY* phKey) {
  if (phKey) *phKey = 0;
  return Guarded([&]() -> DWORD {
    if (!ProvOf(hProv)) return NTE_BAD_UID;
    THash* h = HashOf(hBaseData);
    if (!h) return NTE_BAD_HASH;
    if (!phKey) return ERROR_INVALID_PARAMETER;
    const size_t len = SymLength(Algid, dwFlags & 0xFFFF0000);
    if (!len) return NTE_BAD_ALGID;
    const TBytesV v = HashValue(*h);
    TBytesV key;
    // A digest that is long enough is simply cut: AES-128 from SHA-256 takes the first 16 of its
    // 32 bytes.
    if (len <= v.size())
      key.assign(v.begin(), v.begin() + static_cast<ptrdiff_t>(len));
    else {  // the system's derivation for keys longer than the hash
      BYTE b1[64], b2[64];
      std::memset(b1, 0x36, 64);
      std::memset(b2, 0x5C, 64);
      // The digest is XORed into the start of two 64-byte blocks, one filled with 0x36 and one
      // with 0x5C, and the hashes of the two blocks are joined. AES-256 from SHA-1 gets 20 + 20 =
      // 40 bytes, cut to 32.
      for (size_t i = 0; i < v.size() && i < 64; ++i) b1[i] ^= v[i], b2[i] ^= v[i];
      const EVP_MD* md = DigestOf(h->Alg);
      BYTE d1[EVP_MAX_MD_SIZE], d2[EVP_MAX_MD_SIZE];
      unsigned n1 = 0, n2 = 0;
      EVP_Digest(b1, 64, d1, &n1, md, nullptr);
      EVP_Digest(b2, 64, d2, &n2, md, nullptr);
      key.assign(d1, d1 + n1);
      key.insert(key.end(), d2, d2 + n2);
      // With the present algorithms this holds: the shortest digest, MD5, gives 16 + 16 = 32
      // bytes, and the longest key is 32. It guards against a longer key added to CipherOf.
      if (key.size() < len) return NTE_BAD_ALGID;
      key.resize(len);
      OPENSSL_cleanse(d1, sizeof(d1));
      OPENSSL_cleanse(d2, sizeof(d2));
    }
    auto k = std::make_unique<TKey>();
    k->Alg = Algid;
    k->Secret = key;
    k->Exportable = (dwFlags & CRYPT_EXPORTABLE) != 0;
    OPENSSL_cleanse(key.data(), key.size());
    return AddKey(hProv, std::move(k), phKey);
  });
}

namespace {

// Symmetric keys: CBC with the zero IV, PKCS #7 padding on the final block.
DWORD SymCrypt(TKey& AKey, bool AEncrypt, bool AFinal, BYTE* AData, DWORD* ALen, DWORD ABufLen) {
  const EVP_CIPHER* c = CipherOf(AKey.Alg);
  if (!c) return NTE_BAD_KEY;
  // The context stays in the key between calls, so a long message can be passed in parts and the
  // chaining continues. Changing the direction drops the unfinished message and starts again.
  if (!AKey.Stream || AKey.Encrypting != AEncrypt) {
    EVP_CIPHER_CTX_free(AKey.Stream);
    AKey.Stream = EVP_CIPHER_CTX_new();
    BYTE iv[16] = {0};
    if (!AKey.Stream || EVP_CipherInit_ex(AKey.Stream, c, nullptr, AKey.Secret.data(), iv, AEncrypt ? 1 : 0) != 1)
      return NTE_FAIL;
    AKey.Encrypting = AEncrypt;
  }
  const size_t block = static_cast<size_t>(EVP_CIPHER_get_block_size(c));
  const size_t in = *ALen;
  // Without padding, a part that isn't the last must consist of whole blocks: 32 bytes pass for
  // AES, 20 don't.
  if (!AFinal && in % block) return NTE_BAD_LEN;
  if (!AEncrypt && in % block) return NTE_BAD_DATA;
  // Padding is added even when the input already fills its blocks: 16 bytes become (16 / 16 + 1) *
  // 16 = 32 for AES, and 20 bytes also become 32.
  const size_t need = AEncrypt && AFinal ? (in / block + 1) * block : in;
  // Returns before any data reaches the stream, so after a size query or a buffer that was too
  // small the same part can be sent again and the chain is intact.
  if (AEncrypt && (!AData || ABufLen < need)) {
    *ALen = static_cast<DWORD>(need);
    return AData ? static_cast<DWORD>(ERROR_MORE_DATA) : 0;
  }
  // While decrypting with padding on, OpenSSL holds back the last block in case it is the padding.
  // Turning it off for the earlier parts makes each return as many bytes as it was given.
  EVP_CIPHER_CTX_set_padding(AKey.Stream, AFinal ? 1 : 0);
  // The work is done in a separate buffer with one block to spare, so the caller's data is
  // overwritten only after success.
  TBytesV out(in + block);
  int n1 = 0, n2 = 0;
  DWORD e = 0;
  if (EVP_CipherUpdate(AKey.Stream, out.data(), &n1, AData, static_cast<int>(in)) != 1)
    e = NTE_BAD_DATA;
  else if (AFinal && EVP_CipherFinal_ex(AKey.Stream, out.data() + n1, &n2) != 1)
    e = NTE_BAD_DATA;
  // The end of a message or an error discards the stream, and the next call begins a new message
  // with the same key.
  if (AFinal || e) {
    EVP_CIPHER_CTX_free(AKey.Stream);
    AKey.Stream = nullptr;
  }
  if (!e) {
    std::memcpy(AData, out.data(), static_cast<size_t>(n1 + n2));
    *ALen = static_cast<DWORD>(n1 + n2);
  }
  OPENSSL_cleanse(out.data(), out.size());
  return e;
}

// Handles a single block; there is no state between calls, and the Final argument of the callers
// has no effect here.
DWORD RsaCrypt(TKey& AKey, bool AEncrypt, DWORD AFlags, BYTE* AData, DWORD* ALen, DWORD ABufLen) {
  const size_t size = static_cast<size_t>(EVP_PKEY_get_size(AKey.Pair->Key));
  // The ciphertext is as long as the modulus whatever the input's length: 5 bytes under a 2048-bit
  // key need a buffer of 256.
  if (AEncrypt && (!AData || ABufLen < size)) {
    *ALen = static_cast<DWORD>(size);
    return AData ? static_cast<DWORD>(ERROR_MORE_DATA) : 0;
  }
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(AKey.Pair->Key, nullptr);
  TBytesV in(AData, AData + *ALen);
  // Only the ciphertext is turned around, here and after encrypting, between the system's
  // little-endian order and OpenSSL's big-endian one. The plaintext keeps the caller's order.
  if (!AEncrypt) Reverse(in.data(), in.size());
  TBytesV out(size);
  size_t n = size;
  // The code for a failure of any later step: when encrypting, the usual cause is input too long
  // for the padding, at most 256 - 11 = 245 bytes for PKCS #1 v1.5 with 2048 bits.
  DWORD e = AEncrypt ? NTE_BAD_LEN : NTE_BAD_DATA;
  const int pad = (AFlags & CRYPT_OAEP) ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING;
  if (ctx && (AEncrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx, pad) == 1 &&
      (AEncrypt ? EVP_PKEY_encrypt(ctx, out.data(), &n, in.data(), in.size())
                : EVP_PKEY_decrypt(ctx, out.data(), &n, in.data(), in.size())) == 1) {
    out.resize(n);
    if (AEncrypt) Reverse(out.data(), out.size());
    std::memcpy(AData, out.data(), out.size());
    *ALen = static_cast<DWORD>(out.size());
    e = 0;
  }
  EVP_PKEY_CTX_free(ctx);
  OPENSSL_cleanse(out.data(), out.size());
  return e;
}

}  // namespace

// Encrypts in place: pdwDataLen is the input length on entry and the output length on return, and
// dwBufLen is the whole buffer, which needs room for the padding. Hashing the data along the way
// isn't supported, so a hash handle is refused.
BOOL WinCryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen,
                     DWORD dwBufLen) {
  return Guarded([&]() -> DWORD {
    TKey* k = KeyOf(hKey);
    if (!k) return NTE_BAD_KEY;
    if (hHash) return NTE_BAD_HASH;
    if (!pdwDataLen) return ERROR_INVALID_PARAMETER;
    if (k->Pair) return RsaCrypt(*k, true, dwFlags, pbData, pdwDataLen, dwBufLen);
    return SymCrypt(*k, true, Final != 0, pbData, pdwDataLen, dwBufLen);
  });
}

BOOL WinCryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen) {
  return Guarded([&]() -> DWORD {
    TKey* k = KeyOf(hKey);
    if (!k) return NTE_BAD_KEY;
    if (hHash) return NTE_BAD_HASH;
    if (!pdwDataLen || (*pdwDataLen && !pbData)) return ERROR_INVALID_PARAMETER;
    if (k->Pair) return RsaCrypt(*k, false, dwFlags, pbData, pdwDataLen, *pdwDataLen);
    // There is no separate buffer length, as the plaintext is never longer than the ciphertext it
    // replaces.
    return SymCrypt(*k, false, Final != 0, pbData, pdwDataLen, *pdwDataLen);
  });
}

BOOL WinCryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer) {
  return Guarded([&]() -> DWORD {
    if (!ProvOf(hProv)) return NTE_BAD_UID;
    if (dwLen && !pbBuffer) return ERROR_INVALID_PARAMETER;
    // A length of 0 succeeds without calling OpenSSL, also when the buffer is null.
    return dwLen == 0 || RAND_bytes(pbBuffer, static_cast<int>(dwLen)) == 1 ? 0 : NTE_FAIL;
  });
}

// ---------------------------------------------------------------------------
// Public-key information of a provider's key or of a CNG key.

namespace {

// Returns the DER SubjectPublicKeyInfo, or an empty vector for a null key or a failed encoding.
TBytesV SpkiOfKey(EVP_PKEY* AKey) {
  int n = AKey ? i2d_PUBKEY(AKey, nullptr) : 0;
  if (n <= 0) return TBytesV();
  TBytesV out(static_cast<size_t>(n));
  // i2d_PUBKEY advances the pointer it writes through, so it gets a copy and the vector's own
  // start stays untouched.
  BYTE* p = out.data();
  i2d_PUBKEY(AKey, &p);
  return out;
}

// A CNG key's public key, through the key storage stand-in's export.
EVP_PKEY* CngPublicKey(uint64_t AKey) {
  HMODULE m = LoadLibraryW(u"Ncrypt.dll");
  using TExport = int32_t (*)(uint64_t, uint64_t, LPCWSTR, BCryptBufferDesc*, BYTE*, DWORD, DWORD*, DWORD);
  auto exp = m ? reinterpret_cast<TExport>(GetProcAddress(m, "NCryptExportKey")) : nullptr;
  if (m) FreeLibrary(m);
  if (!exp) return nullptr;
  // The stand-in's "KVSPKI" blob type gives the SubjectPublicKeyInfo itself.
  DWORD n = 0;
  // The first call asks only for the length, the second fills the buffer. n is passed again as the
  // output, so the parsing below uses the length really written.
  if (exp(AKey, 0, u"KVSPKI", nullptr, nullptr, 0, &n, 0) != 0 || n == 0) return nullptr;
  TBytesV der(n);
  if (exp(AKey, 0, u"KVSPKI", nullptr, der.data(), n, &n, 0) != 0) return nullptr;
  const unsigned char* p = der.data();
  // The result is a new key owned by the caller, or null if the bytes can't be parsed.
  return d2i_PUBKEY(nullptr, &p, static_cast<long>(n));
}

}  // namespace

// Isn't wrapped in Guarded, because ProviderUserKey takes GLock itself and a second lock on the
// same thread would hang.
BOOL WinCryptExportPublicKeyInfoEx(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey, DWORD dwKeySpec,
                                   DWORD dwCertEncodingType, LPSTR pszPublicKeyObjId, DWORD dwFlags,
                                   void* pvAuxInfo, CERT_PUBLIC_KEY_INFO* pInfo, DWORD* pcbInfo) {
  (void)dwCertEncodingType;
  (void)pszPublicKeyObjId;
  (void)dwFlags;
  (void)pvAuxInfo;
  if (!pcbInfo) return Fail(ERROR_INVALID_PARAMETER);
  // A CNG key handle may come with key spec 0, as the system accepts.
  const bool cng = dwKeySpec == CERT_NCRYPT_KEY_SPEC || dwKeySpec == 0;
  // Both ways return a reference that belongs to this function, so a single free after the
  // encoding fits either. Legacy handles therefore need an explicit key spec, since 0 is read as a
  // CNG key.
  EVP_PKEY* key = cng ? CngPublicKey(hCryptProvOrNCryptKey) : ProviderUserKey(hCryptProvOrNCryptKey, dwKeySpec);
  if (!key) return Fail(cng ? NTE_BAD_KEY : NTE_NO_KEY);
  const TBytesV spki = SpkiOfKey(key);
  EVP_PKEY_free(key);
  if (spki.empty()) return Fail(NTE_BAD_KEY);
  return PublicKeyInfoOut(spki, pInfo, pcbInfo);
}

BOOL WinCryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey, DWORD dwKeySpec,
                                 DWORD dwCertEncodingType, CERT_PUBLIC_KEY_INFO* pInfo, DWORD* pcbInfo) {
  return WinCryptExportPublicKeyInfoEx(hCryptProvOrNCryptKey, dwKeySpec, dwCertEncodingType, nullptr, 0, nullptr,
                                       pInfo, pcbInfo);
}

}  // namespace Korvane
