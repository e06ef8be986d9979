/*
 * Implements the NCrypt key storage calls on POSIX files and the WinBCrypt primitives. A handle is
 * the address of a heap object listed in GObjects, and a named key is kept as a .key and a .meta
 * file in a user or machine folder. The handle functions run their bodies through Guarded, so one
 * lock covers the tables, the algorithm cache and the files. A new key is created empty, given its
 * properties and then finalized, which generates the material and writes the files; opened keys
 * arrive finalized. Signing, blobs and derivation are passed on to WinBCrypt.
 */
#include "WinNCrypt.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "WinBCrypt_Private.h"
#include "WinLibLoader.h"

namespace Korvane {

namespace {

using TBytesV = std::vector<UCHAR>;
// The only name the open call accepts besides null. The comparison is exact, including case.
const char16_t* const ProviderName = u"Microsoft Software Key Storage Provider";

// ---------------------------------------------------------------------------
// Folders and files.

std::string Env(const char* AName) {
  const char* v = std::getenv(AName);
  // An unset variable and an empty one both come back as an empty string, so callers need one test
  // only.
  return v && *v ? std::string(v) : std::string();
}

// Finds the folder of the user's or the machine's keys without creating it. With HOME=/home/u and
// no XDG_CONFIG_HOME the user's folder is /home/u/.config/korvane/keys. An empty result means that
// no home folder was found, and Persist refuses to write then.
std::string KeyDir(bool AMachine) {
  if (AMachine) {
    std::string d = Env("KV_KEYSTORE_MACHINE_DIR");
    return d.empty() ? std::string("/var/lib/korvane/keys") : d;
  }
  std::string config = Env("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored like a missing one; otherwise the place of the keys
  // would change with the working directory.
  if (config.empty() || config[0] != '/') {
    std::string home = Env("HOME");
    if (home.empty()) {
      struct passwd pw, *res = nullptr;
      char buf[4096];
      // getpwuid_r returns 0 with a null res when the user has no entry, so both are tested.
      // pw_dir points into buf and has to be copied before buf goes out of scope.
      if (getpwuid_r(geteuid(), &pw, buf, sizeof(buf), &res) == 0 && res && res->pw_dir) home = res->pw_dir;
    }
    if (home.empty()) return std::string();
    config = home + "/.config";
  }
  return config + "/korvane/keys";
}

// Creates the folder and its missing parents, parents first by recursion. Only folders made here
// get AMode; one that exists keeps its own mode, and a file in its place is a failure.
bool MakeDirs(const std::string& APath, mode_t AMode) {
  struct stat st;
  if (stat(APath.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT) return false;
  size_t slash = APath.find_last_of('/');
  // The slash > 0 test ends the recursion below the root: for "/a" the slash is at 0 and nothing
  // is left to create above it.
  if (slash != std::string::npos && slash > 0 && !MakeDirs(APath.substr(0, slash), AMode)) return false;
  // EEXIST means that another process made the folder between stat and mkdir, which serves just as
  // well.
  if (mkdir(APath.c_str(), AMode) != 0) return errno == EEXIST;
  // mkdir masks the mode with the umask, so chmod sets it in full.
  return chmod(APath.c_str(), AMode) == 0;
}

// Writes a temporary file beside the target and then gives it the final name in one step, so a
// reader finds the complete content or none of the new. Being in the same folder keeps both names
// on one file system, which link and rename need.
bool WriteFile(const std::string& APath, const TBytesV& AData, bool AExclusive) {
  const std::string tmp = APath + ".tmp" + std::to_string(getpid());
  // The process id keeps processes apart; within one process the callers hold GLock, so the name
  // is not used twice at once. O_TRUNC empties a leftover of an earlier run, and O_NOFOLLOW makes
  // open fail if the name is a symbolic link.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The mode given to open counts only when the file is created, so a leftover file would keep its
  // old one.
  fchmod(fd, 0600);
  size_t done = 0;
  bool ok = true;
  while (done < AData.size()) {
    // write may take fewer bytes than offered, so the loop goes on from done; an interrupted call
    // is simply repeated.
    ssize_t n = write(fd, AData.data() + done, AData.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // close can report a write error that came late, so it is checked before the file gets its final
  // name.
  if (close(fd) != 0) ok = false;
  // link() refuses a name that exists, so two creators of one key name cannot both win.
  if (ok) ok = AExclusive ? link(tmp.c_str(), APath.c_str()) == 0 : rename(tmp.c_str(), APath.c_str()) == 0;
  // After link the temporary name is a second name of the same file and must go. After rename it
  // no longer exists and the call does nothing; after an error it removes the partial file.
  unlink(tmp.c_str());
  return ok;
}

// Replaces AData with the whole file. An empty file is a success with no bytes, and only a failed
// open or read gives false.
bool ReadFile(const std::string& APath, TBytesV& AData) {
  int fd = open(APath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  AData.clear();
  UCHAR buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    AData.insert(AData.end(), buf, buf + n);
  }
  close(fd);
  return true;
}

std::string Utf8(const std::u16string& AText) { return StringToUtf8(StringView(AText.data(), AText.size())); }
std::u16string FromUtf8(const std::string& AText) {
  String s = Utf8ToString(AText);
  return std::u16string(s.c_str(), s.size());
}

// Turns a key name into a file name: ASCII letters are lowered, then each UTF-8 byte becomes two
// hex digits, so "Ab" gives "6162". Names that differ only in ASCII case share one file, while
// other letters keep their case. Since the result holds hex digits only, a slash or dots in a name
// cannot lead out of the folder.
std::string FileBase(const std::u16string& AName) {
  std::u16string lower = AName;
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : Utf8(lower)) s += d[c >> 4], s += d[c & 15];
  return s;
}

// ---------------------------------------------------------------------------
// Objects.

constexpr uint32_t ProvMagic = 0x4B535031, KeyMagic = 0x4B534B31;

// A provider has no state of its own; the object exists so that its address can serve as a handle.
struct TProv {
  uint32_t Magic = ProvMagic;
};

struct TNKey {
  // First in both structs, so that ProvOf and KeyOf can read it at the same place before the kind
  // of object is known.
  uint32_t Magic = KeyMagic;
  std::u16string Alg;
  std::u16string Name;  // empty: in memory only
  bool Machine = false;
  // Starts at 0, which forbids plaintext export until the property is set.
  ULONG ExportPolicy = 0;
  ULONG LegacySpec = 0;
  // Creation stores only the overwrite flag here; finalizing reads it to decide whether existing
  // files may be replaced.
  ULONG Flags = 0;
  ULONG Length = 0;  // asked for, until finalized
  // Signing, verifying, exporting and deriving are refused until this is true, and the length
  // cannot be changed afterwards.
  bool Finalized = false;
  // Owned by this object. It stays null for key-derivation keys and, until finalized, for a pair
  // still to be generated.
  BCRYPT_KEY_HANDLE Pair = nullptr;
  TBytesV Secret;  // a key-derivation key's
  // Leaves GObjects alone: whoever deletes a registered key must take it out of the set first.
  ~TNKey() {
    if (Pair) WinBCryptDestroyKey(Pair);
    OPENSSL_cleanse(Secret.data(), Secret.size());
  }
};

// The names found by the first enumeration call and the position of the next one. It lives in a
// NewBuffer block, so the caller releases it through WinNCryptFreeBuffer.
struct TEnumState {
  std::vector<std::u16string> Names;
  size_t At = 0;
};

// Not recursive, so code that runs under Guarded must not call one of the WinNCrypt functions that
// use Guarded.
std::mutex GLock;
std::unordered_set<const void*> GObjects;              // guarded by GLock
// Maps each buffer handed out to the function that releases it, because an enumeration state needs
// its destructor while a key name block needs only free.
std::unordered_map<void*, void (*)(void*)> GBuffers;  // guarded by GLock

// Looks the address up in GObjects before reading through it, so a value that is not listed is
// never dereferenced. Magic then tells a provider from a key. GLock must be held.
TProv* ProvOf(NCRYPT_HANDLE AHandle) {
  auto* p = reinterpret_cast<TProv*>(AHandle);
  return p && GObjects.count(p) && p->Magic == ProvMagic ? p : nullptr;
}
TNKey* KeyOf(NCRYPT_HANDLE AHandle) {
  auto* k = reinterpret_cast<TNKey*>(AHandle);
  return k && GObjects.count(k) && k->Magic == KeyMagic ? k : nullptr;
}

// Splits the keys into two kinds: these use Secret and never have a Pair, all others use Pair.
bool IsKdf(const std::u16string& AAlg) { return AAlg == u"PBKDF2" || AAlg == u"CAPI_KDF"; }

bool KnownPairAlg(const std::u16string& AAlg) {
  for (const char16_t* a : {u"RSA", u"RSA_SIGN", u"DH", u"DSA", u"ECDH", u"ECDH_P256", u"ECDH_P384", u"ECDH_P521",
                            u"ECDSA", u"ECDSA_P256", u"ECDSA_P384", u"ECDSA_P521"})
    if (AAlg == a) return true;
  return false;
}

// Opens each algorithm once and hands out the same handle from then on, so callers must not close
// it. The map has no lock of its own and relies on GLock. A failed open is not remembered, so the
// next call tries again.
BCRYPT_ALG_HANDLE AlgHandle(const std::u16string& AAlg) {
  static auto* LAlgs = new std::map<std::u16string, BCRYPT_ALG_HANDLE>;  // kept for the process
  auto it = LAlgs->find(AAlg);
  if (it != LAlgs->end()) return it->second;
  BCRYPT_ALG_HANDLE h = nullptr;
  if (WinBCryptOpenAlgorithmProvider(&h, AAlg.c_str(), nullptr, 0) != 0) return nullptr;
  (*LAlgs)[AAlg] = h;
  return h;
}

SECURITY_STATUS FromStatus(NTSTATUS AStatus) {
  switch (AStatus) {
    case STATUS_SUCCESS:
      return 0;
    case STATUS_INVALID_SIGNATURE:
      return NTE_BAD_SIGNATURE_;
    case STATUS_BUFFER_TOO_SMALL:
      return NTE_BUFFER_TOO_SMALL;
    case STATUS_NOT_SUPPORTED:
      return NTE_NOT_SUPPORTED;
    case STATUS_INVALID_HANDLE:
      return NTE_INVALID_HANDLE;
    case STATUS_NO_MEMORY:
      return NTE_NO_MEMORY_;
    // Statuses without an entry above are all reported as an invalid parameter.
    default:
      return NTE_INVALID_PARAMETER;
  }
}

// The .key file's bytes: PKCS #8 of a pair, the secret of a KDF key.
TBytesV KeyBytes(const TNKey& AKey) {
  if (IsKdf(AKey.Alg)) return AKey.Secret;
  bool priv = false;
  EVP_PKEY* p = WinBCryptPairOf(AKey.Pair, &priv);
  TBytesV out;
  // A pair without its private half gives no bytes, which Persist reports as a bad key state; so a
  // public key cannot be stored under a name.
  if (p && priv) {
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(p);
    // The first call only measures. The second one writes and moves its pointer forward, hence the
    // separate w.
    int n = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8, nullptr) : 0;
    if (n > 0) {
      out.resize(static_cast<size_t>(n));
      UCHAR* w = out.data();
      i2d_PKCS8_PRIV_KEY_INFO(p8, &w);
    }
    PKCS8_PRIV_KEY_INFO_free(p8);
  }
  // WinBCryptPairOf handed over a reference, which is given back here; a null pointer is accepted.
  EVP_PKEY_free(p);
  return out;
}

// The reverse of KeyBytes. AKey.Alg must be set beforehand, since it decides whether the bytes are
// a plain secret or PKCS #8. On failure the key is left without material.
SECURITY_STATUS KeyFromBytes(TNKey& AKey, const UCHAR* AData, size_t ASize) {
  if (IsKdf(AKey.Alg)) {
    if (ASize == 0) return NTE_BAD_DATA_;
    AKey.Secret.assign(AData, AData + ASize);
    return 0;
  }
  const unsigned char* p = AData;
  PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(ASize));
  EVP_PKEY* pair = p8 ? EVP_PKCS82PKEY(p8) : nullptr;
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (!pair) return NTE_BAD_DATA_;
  BCRYPT_KEY_HANDLE h = nullptr;
  // The pair now belongs to WinBCryptKeyFromPair, even if that fails, so it must not be freed
  // here.
  const NTSTATUS s = WinBCryptKeyFromPair(AKey.Alg.c_str(), pair, true, &h);
  if (s) return FromStatus(s);
  AKey.Pair = h;
  return 0;
}

// One "key=value" per line with nothing escaped. This works because SafeName refuses control
// characters, so a name cannot contain a line break.
std::string Meta(const TNKey& AKey) {
  return "name=" + Utf8(AKey.Name) + "\nalg=" + Utf8(AKey.Alg) +
         "\nexport=" + std::to_string(AKey.ExportPolicy) + "\nlegacy=" + std::to_string(AKey.LegacySpec) +
         "\nflags=" + std::to_string(AKey.Flags) + "\n";
}

// Reads what Meta wrote. Unknown keys and lines without "=" are skipped, and missing numbers leave
// the fields as they were; a name and an algorithm are required.
bool ParseMeta(const std::string& AText, TNKey& AKey) {
  size_t at = 0;
  bool haveAlg = false;
  while (at < AText.size()) {
    size_t nl = AText.find('\n', at);
    if (nl == std::string::npos) nl = AText.size();
    const std::string line = AText.substr(at, nl - at);
    at = nl + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Only the first "=" separates, so "name=a=b" gives the name "a=b".
    const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "name")
      AKey.Name = FromUtf8(v);
    else if (k == "alg") {
      AKey.Alg = FromUtf8(v);
      haveAlg = true;
    } else if (k == "export")
      AKey.ExportPolicy = static_cast<ULONG>(std::strtoul(v.c_str(), nullptr, 10));
    else if (k == "legacy")
      AKey.LegacySpec = static_cast<ULONG>(std::strtoul(v.c_str(), nullptr, 10));
    else if (k == "flags")
      AKey.Flags = static_cast<ULONG>(std::strtoul(v.c_str(), nullptr, 10));
  }
  return haveAlg && !AKey.Name.empty();
}

// An early answer for the caller only. Another process can still take the name afterwards, which
// the exclusive write in Persist detects.
bool NameTaken(const std::u16string& AName, bool AMachine) {
  struct stat st;
  return stat((KeyDir(AMachine) + "/" + FileBase(AName) + ".key").c_str(), &st) == 0;
}

// Writes a finalized named key; a name taken meanwhile answers NTE_EXISTS.
SECURITY_STATUS Persist(const TNKey& AKey, bool AOverwrite) {
  const std::string dir = KeyDir(AKey.Machine);
  if (dir.empty() || !MakeDirs(dir, 0700)) return NTE_PERM_;
  const std::string base = dir + "/" + FileBase(AKey.Name);
  TBytesV key = KeyBytes(AKey);
  if (key.empty()) return NTE_BAD_KEY_STATE_;
  const std::string meta = Meta(AKey);
  // The .key file goes first because it decides who owns the name; if that fails, the .meta file
  // is not touched. The .meta write may replace an old file, since by then the name has been won.
  const bool ok = WriteFile(base + ".key", key, !AOverwrite) &&
                  WriteFile(base + ".meta", TBytesV(meta.begin(), meta.end()), false);
  // The bytes are a private key or a secret, so the copy is wiped whether or not the writing
  // succeeded.
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) {
    struct stat st;
    return stat((base + ".key").c_str(), &st) == 0 ? NTE_EXISTS_ : NTE_PERM_;
  }
  return 0;
}

// From here on the object belongs to its handle, and WinNCryptFreeObject or WinNCryptDeleteKey
// deletes it.
NCRYPT_KEY_HANDLE AddKey(std::unique_ptr<TNKey> AKey) {
  TNKey* k = AKey.release();
  GObjects.insert(k);
  return reinterpret_cast<NCRYPT_KEY_HANDLE>(k);
}

// Runs ABody with GLock held and turns exceptions into a status, since callers reach these
// functions through plain function pointers and expect codes. The lock is released before the
// handlers run.
template <class F>
SECURITY_STATUS Guarded(F ABody) {
  try {
    std::lock_guard<std::mutex> guard(GLock);
    return ABody();
  } catch (const std::bad_alloc&) {
    return NTE_NO_MEMORY_;
  } catch (...) {
    return NTE_FAIL_;
  }
}

void* NewBuffer(size_t ASize, void (*AFree)(void*)) {
  // A size of 0 is raised to 1, because calloc may answer null for 0 and null has to mean out of
  // memory.
  void* p = std::calloc(1, ASize ? ASize : 1);
  if (p) GBuffers[p] = AFree;
  return p;
}

// Serves the usual two calls: with no buffer it reports the size and succeeds, then the caller
// returns with room for it. With 4 bytes to give and room for 2, AResult is 4, the status is
// NTE_BUFFER_TOO_SMALL and nothing is copied.
SECURITY_STATUS PutOut(const void* AData, size_t ASize, PUCHAR AOut, ULONG ACap, ULONG* AResult) {
  if (!AResult) return NTE_INVALID_PARAMETER;
  *AResult = static_cast<ULONG>(ASize);
  if (!AOut) return 0;
  if (ACap < ASize) return NTE_BUFFER_TOO_SMALL;
  if (ASize) std::memcpy(AOut, AData, ASize);
  return 0;
}

// Returns the first entry of the type, pointing into the caller's memory. ASize is set only when
// an entry is found.
const void* FindBuffer(const NCryptBufferDesc* AList, ULONG AType, ULONG* ASize) {
  if (!AList || !AList->pBuffers) return nullptr;
  for (ULONG i = 0; i < AList->cBuffers; ++i)
    if (AList->pBuffers[i].BufferType == AType) {
      *ASize = AList->pBuffers[i].cbBuffer;
      return AList->pBuffers[i].pvBuffer;
    }
  return nullptr;
}

// ASize counts bytes, with or without the terminator: "SHA1" sent as 8 or as 10 bytes gives the
// same four characters. Zeros inside the text remain.
std::u16string TextOf(const void* AData, ULONG ASize) {
  std::u16string s(static_cast<const char16_t*>(AData), ASize / 2);
  while (!s.empty() && s.back() == 0) s.pop_back();
  return s;
}

// Allows 1 to 512 UTF-16 units, none below 0x20. The .meta format depends on this, so every name
// must pass here before it is stored.
bool SafeName(const std::u16string& AName) {
  return !AName.empty() && AName.size() <= 512 &&
         std::none_of(AName.begin(), AName.end(), [](char16_t c) { return c < 0x20; });
}

}  // namespace

SECURITY_STATUS WinNCryptOpenStorageProvider(NCRYPT_PROV_HANDLE* phProvider, LPCWSTR pszProviderName, ULONG dwFlags) {
  return Guarded([&]() -> SECURITY_STATUS {
    if (!phProvider) return NTE_INVALID_PARAMETER;
    *phProvider = 0;
    if (dwFlags) return NTE_BAD_FLAGS_;
    if (pszProviderName && std::u16string(pszProviderName) != ProviderName) return NTE_BAD_PROVIDER_;
    auto* p = new TProv;
    GObjects.insert(p);
    *phProvider = reinterpret_cast<NCRYPT_PROV_HANDLE>(p);
    return 0;
  });
}

// Takes providers and keys alike. Freeing a provider leaves its keys open, and freeing a stored
// key leaves its files in place; a key not yet finalized is lost.
SECURITY_STATUS WinNCryptFreeObject(NCRYPT_HANDLE hObject) {
  return Guarded([&]() -> SECURITY_STATUS {
    if (TProv* p = ProvOf(hObject)) {
      GObjects.erase(p);
      delete p;
      return 0;
    }
    if (TNKey* k = KeyOf(hObject)) {
      GObjects.erase(k);
      delete k;
      return 0;
    }
    return NTE_INVALID_HANDLE;
  });
}

SECURITY_STATUS WinNCryptFreeBuffer(void* pvInput) {
  return Guarded([&]() -> SECURITY_STATUS {
    auto it = GBuffers.find(pvInput);
    if (it == GBuffers.end()) return NTE_INVALID_PARAMETER;
    // The function is copied out first because erase makes the iterator invalid.
    void (*f)(void*) = it->second;
    GBuffers.erase(it);
    f(pvInput);
    return 0;
  });
}

// The first call, with a null state, collects the names; each call then returns one key. The
// caller frees every name block and finally the state with WinNCryptFreeBuffer, and must pass the
// same machine flag each time, because the folder is worked out anew.
SECURITY_STATUS WinNCryptEnumKeys(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszScope, NCryptKeyName** ppKeyName,
                                  void** ppEnumState, ULONG dwFlags) {
  return Guarded([&]() -> SECURITY_STATUS {
    if (!ProvOf(hProvider)) return NTE_INVALID_HANDLE;
    if (pszScope || !ppKeyName || !ppEnumState) return NTE_INVALID_PARAMETER;
    *ppKeyName = nullptr;
    const bool machine = (dwFlags & NCRYPT_MACHINE_KEY_FLAG) != 0;
    auto* state = static_cast<TEnumState*>(*ppEnumState);
    if (state && !GBuffers.count(state)) return NTE_INVALID_PARAMETER;
    if (!state) {
      // The memory comes from calloc and the object is placed into it, so its destructor has to be
      // called by hand before free.
      void* mem = NewBuffer(sizeof(TEnumState), [](void* p) {
        static_cast<TEnumState*>(p)->~TEnumState();
        std::free(p);
      });
      if (!mem) return NTE_NO_MEMORY_;
      state = new (mem) TEnumState;
      // A folder that cannot be opened, for instance because no key was stored yet, simply gives
      // an empty list.
      if (DIR* d = opendir(KeyDir(machine).c_str())) {
        std::vector<std::string> metas;
        while (dirent* e = readdir(d)) {
          const std::string n = e->d_name;
          // "6162.meta" gives the base "6162"; a file named just ".meta" has no base and is
          // skipped.
          if (n.size() > 5 && n.compare(n.size() - 5, 5, ".meta") == 0) metas.push_back(n.substr(0, n.size() - 5));
        }
        closedir(d);
        // readdir promises no order; sorting the bases makes the listing repeatable.
        std::sort(metas.begin(), metas.end());
        for (const std::string& base : metas) {
          TBytesV meta;
          TNKey k;
          struct stat st;
          if (stat((KeyDir(machine) + "/" + base + ".key").c_str(), &st) == 0 &&
              ReadFile(KeyDir(machine) + "/" + base + ".meta", meta) &&
              ParseMeta(std::string(meta.begin(), meta.end()), k))
            state->Names.push_back(k.Name);
        }
      }
      *ppEnumState = state;
    }
    // The .meta file is read again for each name, as the key may have changed or gone since the
    // names were collected.
    while (state->At < state->Names.size()) {
      const std::u16string name = state->Names[state->At++];
      TBytesV meta;
      TNKey k;
      if (!ReadFile(KeyDir(machine) + "/" + FileBase(name) + ".meta", meta) ||
          !ParseMeta(std::string(meta.begin(), meta.end()), k))
        continue;  // deleted meanwhile
      // Structure and both texts share one block, so a single free releases them. For the name
      // "ab" and the algorithm "RSA" the texts take 6 and 8 bytes, terminators included.
      const size_t nameBytes = (k.Name.size() + 1) * 2, algBytes = (k.Alg.size() + 1) * 2;
      void* block = NewBuffer(sizeof(NCryptKeyName) + nameBytes + algBytes, std::free);
      if (!block) return NTE_NO_MEMORY_;
      auto* r = static_cast<NCryptKeyName*>(block);
      auto* text = reinterpret_cast<Char*>(r + 1);
      std::memcpy(text, k.Name.c_str(), nameBytes);
      std::memcpy(text + k.Name.size() + 1, k.Alg.c_str(), algBytes);
      r->pszName = text;
      r->pszAlgid = text + k.Name.size() + 1;
      r->dwLegacyKeySpec = k.LegacySpec;
      r->dwFlags = machine ? NCRYPT_MACHINE_KEY_FLAG : 0;
      *ppKeyName = r;
      return 0;
    }
    return NTE_NO_MORE_ITEMS;
  });
}

SECURITY_STATUS WinNCryptOpenKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey, LPCWSTR pszKeyName,
                                 ULONG dwLegacyKeySpec, ULONG dwFlags) {
  return Guarded([&]() -> SECURITY_STATUS {
    if (!ProvOf(hProvider)) return NTE_INVALID_HANDLE;
    if (!phKey || !pszKeyName) return NTE_INVALID_PARAMETER;
    *phKey = 0;
    const std::u16string name(pszKeyName);
    if (!SafeName(name)) return NTE_BAD_KEYSET_;
    const bool machine = (dwFlags & NCRYPT_MACHINE_KEY_FLAG) != 0;
    const std::string base = KeyDir(machine) + "/" + FileBase(name);
    TBytesV meta, bytes;
    auto k = std::make_unique<TNKey>();
    // The .meta file comes first because KeyFromBytes needs the algorithm it names.
    if (!ReadFile(base + ".meta", meta) || !ParseMeta(std::string(meta.begin(), meta.end()), *k))
      return errno == EACCES ? NTE_PERM_ : NTE_BAD_KEYSET_;
    if (!ReadFile(base + ".key", bytes)) return errno == EACCES ? NTE_PERM_ : NTE_BAD_KEYSET_;
    k->Machine = machine;
    // A nonzero value from the caller wins over the stored one, for this handle only; the file
    // keeps its own.
    k->LegacySpec = dwLegacyKeySpec ? dwLegacyKeySpec : k->LegacySpec;
    const SECURITY_STATUS s = KeyFromBytes(*k, bytes.data(), bytes.size());
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (s) return s;
    k->Finalized = true;
    *phKey = AddKey(std::move(k));
    return 0;
  });
}

// Only sets up the object in memory: no material is generated and no file written before
// WinNCryptFinalizeKey. Without a name the key is never stored.
SECURITY_STATUS WinNCryptCreatePersistedKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey, LPCWSTR pszAlgId,
                                            LPCWSTR pszKeyName, ULONG dwLegacyKeySpec, ULONG dwFlags) {
  return Guarded([&]() -> SECURITY_STATUS {
    if (!ProvOf(hProvider)) return NTE_INVALID_HANDLE;
    if (!phKey || !pszAlgId) return NTE_INVALID_PARAMETER;
    *phKey = 0;
    if (dwFlags & ~(NCRYPT_MACHINE_KEY_FLAG | NCRYPT_OVERWRITE_KEY_FLAG | NCRYPT_SILENT_FLAG)) return NTE_BAD_FLAGS_;
    auto k = std::make_unique<TNKey>();
    k->Alg = pszAlgId;
    if (!KnownPairAlg(k->Alg) && !IsKdf(k->Alg)) return NTE_BAD_ALGID_;
    k->Machine = (dwFlags & NCRYPT_MACHINE_KEY_FLAG) != 0;
    k->LegacySpec = dwLegacyKeySpec;
    k->Flags = dwFlags & NCRYPT_OVERWRITE_KEY_FLAG;
    if (pszKeyName) {
      k->Name = pszKeyName;
      if (!SafeName(k->Name)) return NTE_INVALID_PARAMETER;
      if (!(dwFlags & NCRYPT_OVERWRITE_KEY_FLAG) && NameTaken(k->Name, k->Machine)) return NTE_EXISTS_;
    }
    *phKey = AddKey(std::move(k));
    return 0;
  });
}

SECURITY_STATUS WinNCryptFinalizeKey(NCRYPT_KEY_HANDLE hKey, ULONG dwFlags) {
  return Guarded([&]() -> SECURITY_STATUS {
    TNKey* k = KeyOf(hKey);
    if (!k) return NTE_INVALID_HANDLE;
    if (k->Finalized) return NTE_BAD_KEY_STATE_;
    if (dwFlags & ~NCRYPT_SILENT_FLAG) return NTE_BAD_FLAGS_;
    // Material is already there if the key was imported without finalizing, or if an earlier
    // attempt failed while writing the files; it is then kept.
    if (!k->Pair && k->Secret.empty()) {  // made by NCryptCreatePersistedKey: generate it now
      if (IsKdf(k->Alg)) {
        // Length is in bits and rounded up to whole bytes: 100 bits give (100 + 7) / 8 = 13 bytes.
        // Without a length the secret has 32 bytes.
        k->Secret.resize(k->Length ? (k->Length + 7) / 8 : 32);
        if (RAND_bytes(k->Secret.data(), static_cast<int>(k->Secret.size())) != 1) return NTE_FAIL_;
      } else {
        BCRYPT_ALG_HANDLE a = AlgHandle(k->Alg);
        if (!a) return NTE_BAD_ALGID_;
        // Fixed curves have their own size; the others take "Length", 2048 bits by default.
        ULONG bits = k->Length ? k->Length : 2048;
        const size_t n = k->Alg.size();
        // Tests the last five characters: "ECDSA_P256" has ten, so the comparison starts at 5. A
        // length set by the caller is overridden here.
        if (n > 5 && k->Alg.compare(n - 5, 5, u"_P256") == 0) bits = 256;
        if (n > 5 && k->Alg.compare(n - 5, 5, u"_P384") == 0) bits = 384;
        if (n > 5 && k->Alg.compare(n - 5, 5, u"_P521") == 0) bits = 521;
        BCRYPT_KEY_HANDLE h = nullptr;
        NTSTATUS s = WinBCryptGenerateKeyPair(a, &h, bits, 0);
        if (s == 0) s = WinBCryptFinalizeKeyPair(h, 0);
        if (s) {
          if (h) WinBCryptDestroyKey(h);
          return FromStatus(s);
        }
        k->Pair = h;
      }
    }
    if (!k->Name.empty())
      if (SECURITY_STATUS s = Persist(*k, (k->Flags & NCRYPT_OVERWRITE_KEY_FLAG) != 0)) return s;
    // Set only after the files are written, so a failed Persist leaves the key open for another
    // attempt.
    k->Finalized = true;
    return 0;
  });
}

SECURITY_STATUS WinNCryptDeleteKey(NCRYPT_KEY_HANDLE hKey, ULONG dwFlags) {
  (void)dwFlags;
  return Guarded([&]() -> SECURITY_STATUS {
    TNKey* k = KeyOf(hKey);
    if (!k) return NTE_INVALID_HANDLE;
    if (!k->Name.empty()) {
      const std::string base = KeyDir(k->Machine) + "/" + FileBase(k->Name);
      // The .key file goes first: enumeration skips a .meta file without one, so a deletion cut
      // short does not leave a listed key.
      unlink((base + ".key").c_str());
      unlink((base + ".meta").c_str());
    }
    GObjects.erase(k);
    delete k;  // the handle is freed, as the system does
    return 0;
  });
}

SECURITY_STATUS WinNCryptGetProperty(NCRYPT_HANDLE hObject, LPCWSTR pszProperty, PUCHAR pbOutput, ULONG cbOutput,
                                     ULONG* pcbResult, ULONG dwFlags) {
  (void)dwFlags;
  return Guarded([&]() -> SECURITY_STATUS {
    if (!pszProperty || !pcbResult) return NTE_INVALID_PARAMETER;
    const std::u16string prop(pszProperty);
    // The size includes the terminator, so "RSA" is reported as 8 bytes.
    auto text = [&](const std::u16string& s) { return PutOut(s.c_str(), (s.size() + 1) * 2, pbOutput, cbOutput, pcbResult); };
    auto dword = [&](ULONG v) { return PutOut(&v, 4, pbOutput, cbOutput, pcbResult); };
    if (ProvOf(hObject)) {
      if (prop == u"Name") return text(ProviderName);
      return NTE_NOT_SUPPORTED;
    }
    TNKey* k = KeyOf(hObject);
    if (!k) return NTE_INVALID_HANDLE;
    if (prop == u"Algorithm Name") return text(k->Alg);
    if (prop == u"Name") return k->Name.empty() ? NTE_NOT_FOUND_ : text(k->Name);
    if (prop == u"Export Policy") return dword(k->ExportPolicy);
    if (prop == u"Key Type") return dword(k->Machine ? NCRYPT_MACHINE_KEY_FLAG : 0);
    if (prop == u"Provider Handle") return NTE_NOT_SUPPORTED;
    if (prop == u"Length") {
      // Before finalizing this is the length asked for, 0 if none was set; afterwards it is taken
      // from the material. A secret asked for with 100 bits then reports 13 * 8 = 104.
      if (!k->Finalized) return dword(k->Length);
      if (IsKdf(k->Alg)) return dword(static_cast<ULONG>(k->Secret.size() * 8));
      bool priv = false;
      EVP_PKEY* p = WinBCryptPairOf(k->Pair, &priv);
      const ULONG bits = p ? static_cast<ULONG>(EVP_PKEY_get_bits(p)) : 0;
      EVP_PKEY_free(p);
      return dword(bits);
    }
    return NTE_NOT_SUPPORTED;
  });
}

SECURITY_STATUS WinNCryptSetProperty(NCRYPT_HANDLE hObject, LPCWSTR pszProperty, PUCHAR pbInput, ULONG cbInput,
                                     ULONG dwFlags) {
  (void)dwFlags;
  return Guarded([&]() -> SECURITY_STATUS {
    TNKey* k = KeyOf(hObject);
    if (!k) return ProvOf(hObject) ? NTE_NOT_SUPPORTED : NTE_INVALID_HANDLE;
    if (!pszProperty || (cbInput && !pbInput)) return NTE_INVALID_PARAMETER;
    const std::u16string prop(pszProperty);
    if (prop == u"Length" || prop == u"Export Policy") {
      if (cbInput != 4) return NTE_INVALID_PARAMETER;
      ULONG v;
      // Copied bytewise because the caller's buffer need not be aligned for a ULONG.
      std::memcpy(&v, pbInput, 4);
      // Once finalized a persisted key keeps its policy; a key in memory may
      // still be opened up by its only holder.
      if (k->Finalized && (prop == u"Length" || !k->Name.empty())) return NTE_PERM_;
      (prop == u"Length" ? k->Length : k->ExportPolicy) = v;
      return 0;
    }
    return NTE_NOT_SUPPORTED;
  });
}

SECURITY_STATUS WinNCryptImportKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hImportKey, LPCWSTR pszBlobType,
                                   NCryptBufferDesc* pParameterList, NCRYPT_KEY_HANDLE* phKey, PUCHAR pbData,
                                   ULONG cbData, ULONG dwFlags) {
  return Guarded([&]() -> SECURITY_STATUS {
    if (!ProvOf(hProvider)) return NTE_INVALID_HANDLE;
    if (hImportKey) return NTE_NOT_SUPPORTED;
    if (!phKey || !pszBlobType || !pbData || cbData == 0) return NTE_INVALID_PARAMETER;
    *phKey = 0;
    auto k = std::make_unique<TNKey>();
    k->Machine = (dwFlags & NCRYPT_MACHINE_KEY_FLAG) != 0;
    ULONG size = 0;
    // The name in the parameter list decides whether the key is stored; without one it stays in
    // memory.
    if (const void* n = FindBuffer(pParameterList, NCRYPTBUFFER_PKCS_KEY_NAME, &size)) {
      k->Name = TextOf(n, size);
      if (!SafeName(k->Name)) return NTE_INVALID_PARAMETER;
      if (NameTaken(k->Name, k->Machine)) return NTE_EXISTS_;
    }
    std::u16string alg;
    // Used for the ordinary blob types only, since an OpaqueTransport blob carries its own
    // algorithm.
    if (const void* a = FindBuffer(pParameterList, NCRYPTBUFFER_PKCS_ALG_ID, &size)) alg = TextOf(a, size);
    const std::u16string type(pszBlobType);
    if (type == u"OpaqueTransport") {
      if (cbData < 8 || std::memcmp(pbData, "KVKEY1", 6) != 0) return NTE_BAD_DATA_;
      size_t at = 6;
      std::u16string a;
      // Reads the algorithm name, low byte first, up to its zero character; at + 1 < cbData keeps
      // both bytes inside the blob. For "RSA" the loop stops with at = 6 + 6 + 2 = 14, where the
      // key bytes begin.
      while (at + 1 < cbData) {
        const char16_t c = static_cast<char16_t>(pbData[at] | (pbData[at + 1] << 8));
        at += 2;
        if (!c) break;
        a += c;
      }
      if (!KnownPairAlg(a) && !IsKdf(a)) return NTE_BAD_DATA_;
      k->Alg = a;
      if (SECURITY_STATUS s = KeyFromBytes(*k, pbData + at, cbData - at)) return s;
    } else {
      // The algorithm from the blob type, unless the caller named it.
      if (alg.empty()) {
        if (type.rfind(u"RSA", 0) == 0 || type.rfind(u"CAPIPRIVATE", 0) == 0 || type == u"CAPIPUBLICBLOB")
          alg = u"RSA";
        else if (type.rfind(u"DH", 0) == 0)
          alg = u"DH";
        else if (type.rfind(u"DSA", 0) == 0)
          alg = u"DSA";
        else if (type.rfind(u"ECC", 0) == 0 && cbData >= 8) {
          ULONG magic;
          std::memcpy(&magic, pbData, 4);
          // The six listed values choose ECDSA, any other one ECDH. The length in the next four
          // bytes then picks the curve: a listed value with 48 gives "ECDSA_P384", while an
          // unknown length gives the name without a suffix.
          const bool sign = magic == 0x31534345 || magic == 0x32534345 || magic == 0x33534345 || magic == 0x34534345 ||
                            magic == 0x35534345 || magic == 0x36534345;
          ULONG len;
          std::memcpy(&len, pbData + 4, 4);
          const char16_t* suffix = len == 32 ? u"_P256" : len == 48 ? u"_P384" : len == 66 ? u"_P521" : u"";
          alg = std::u16string(sign ? u"ECDSA" : u"ECDH") + suffix;
        }
      }
      // Also catches a blob type that matched nothing above, as alg is still empty then.
      // Key-derivation keys can come in only as OpaqueTransport.
      if (!KnownPairAlg(alg)) return NTE_BAD_ALGID_;
      BCRYPT_ALG_HANDLE a = AlgHandle(alg);
      if (!a) return NTE_BAD_ALGID_;
      BCRYPT_KEY_HANDLE h = nullptr;
      const NTSTATUS s = WinBCryptImportKeyPair(a, nullptr, pszBlobType, &h, pbData, cbData, 0);
      if (s) return s == STATUS_NOT_SUPPORTED ? NTE_NOT_SUPPORTED : NTE_BAD_DATA_;
      k->Alg = alg;
      k->Pair = h;
    }
    // A named key finalized here is stored with export policy 0, which can no longer be changed.
    // To set a policy, the caller passes the flag, sets the property and finalizes afterwards.
    if (!(dwFlags & NCRYPT_DO_NOT_FINALIZE_FLAG)) {
      if (!k->Name.empty())
        if (SECURITY_STATUS s = Persist(*k, false)) return s;
      k->Finalized = true;
    }
    *phKey = AddKey(std::move(k));
    return 0;
  });
}

SECURITY_STATUS WinNCryptExportKey(NCRYPT_KEY_HANDLE hKey, NCRYPT_KEY_HANDLE hExportKey, LPCWSTR pszBlobType,
                                   NCryptBufferDesc* pParameterList, PUCHAR pbOutput, ULONG cbOutput,
                                   ULONG* pcbResult, ULONG dwFlags) {
  (void)pParameterList;
  (void)dwFlags;
  return Guarded([&]() -> SECURITY_STATUS {
    TNKey* k = KeyOf(hKey);
    if (!k) return NTE_INVALID_HANDLE;
    if (hExportKey) return NTE_NOT_SUPPORTED;
    if (!pszBlobType || !pcbResult) return NTE_INVALID_PARAMETER;
    if (!k->Finalized) return NTE_BAD_KEY_STATE_;
    const std::u16string type(pszBlobType);
    const bool plaintext = (k->ExportPolicy & NCRYPT_ALLOW_PLAINTEXT_EXPORT_FLAG) != 0;
    if (type == u"OpaqueKeyBlob") {
      if (!plaintext) return NTE_PERM_;
      // Builds the layout that the OpaqueTransport import reads: the mark, the algorithm name low
      // byte first, a zero character, then the bytes of KeyBytes.
      TBytesV out{'K', 'V', 'K', 'E', 'Y', '1'};
      for (char16_t c : k->Alg) out.push_back(static_cast<UCHAR>(c)), out.push_back(static_cast<UCHAR>(c >> 8));
      out.push_back(0), out.push_back(0);
      TBytesV bytes = KeyBytes(*k);
      out.insert(out.end(), bytes.begin(), bytes.end());
      const SECURITY_STATUS s = PutOut(out.data(), out.size(), pbOutput, cbOutput, pcbResult);
      OPENSSL_cleanse(bytes.data(), bytes.size());
      OPENSSL_cleanse(out.data(), out.size());
      return s;
    }
    // Key-derivation keys end here, as everything below needs a pair.
    if (!k->Pair) return NTE_NOT_SUPPORTED;
    // In-process only: the key pair itself (a counted reference the caller
    // frees), so that the certificate stand-in can sign and decrypt with a
    // key that never leaves as bytes; its export policy does not apply.
    if (type == u"KVEVPKEY") {
      bool priv = false;
      EVP_PKEY* p = WinBCryptPairOf(k->Pair, &priv);
      if (!p || !priv) {
        EVP_PKEY_free(p);
        return NTE_NOT_SUPPORTED;
      }
      *pcbResult = sizeof(p);
      if (!pbOutput) {
        // On a size query the reference is not handed out, so it has to be given back; the short
        // buffer below is treated the same way.
        EVP_PKEY_free(p);
        return 0;
      }
      if (cbOutput < sizeof(p)) {
        EVP_PKEY_free(p);
        return NTE_BUFFER_TOO_SMALL;
      }
      // The pointer itself is copied, and with it the reference passes to the caller, who must
      // call EVP_PKEY_free.
      std::memcpy(pbOutput, &p, sizeof(p));
      return 0;
    }
    if (type == u"KVSPKI") {
      // The encoding holds the public half only, so neither the private flag nor the export policy
      // is asked for.
      EVP_PKEY* p = WinBCryptPairOf(k->Pair, nullptr);
      int n = p ? i2d_PUBKEY(p, nullptr) : 0;
      TBytesV out(n > 0 ? static_cast<size_t>(n) : 0);
      UCHAR* w = out.data();
      if (n > 0) i2d_PUBKEY(p, &w);
      EVP_PKEY_free(p);
      if (out.empty()) return NTE_NOT_SUPPORTED;
      return PutOut(out.data(), out.size(), pbOutput, cbOutput, pcbResult);
    }
    // Private blob types are recognised by the word in their name, as in "RSAPRIVATEBLOB"; public
    // ones pass whatever the policy.
    if (type.find(u"PRIVATE") != std::u16string::npos && !plaintext) return NTE_PERM_;
    ULONG n = 0;
    // Asks for the size first, so that pcbResult is right even when the buffer is missing or too
    // small.
    NTSTATUS s = WinBCryptExportKey(k->Pair, nullptr, pszBlobType, nullptr, 0, &n, 0);
    if (s) return FromStatus(s);
    *pcbResult = n;
    if (!pbOutput) return 0;
    if (cbOutput < n) return NTE_BUFFER_TOO_SMALL;
    s = WinBCryptExportKey(k->Pair, nullptr, pszBlobType, pbOutput, cbOutput, pcbResult, 0);
    return FromStatus(s);
  });
}

SECURITY_STATUS WinNCryptSignHash(NCRYPT_KEY_HANDLE hKey, void* pPaddingInfo, PUCHAR pbHashValue, ULONG cbHashValue,
                                  PUCHAR pbSignature, ULONG cbSignature, ULONG* pcbResult, ULONG dwFlags) {
  return Guarded([&]() -> SECURITY_STATUS {
    TNKey* k = KeyOf(hKey);
    if (!k) return NTE_INVALID_HANDLE;
    if (!k->Pair || !k->Finalized) return NTE_BAD_KEY_STATE_;
    // The silent flag belongs to this interface and is taken out; the other flags, such as the
    // padding choice, go through unchanged.
    return FromStatus(WinBCryptSignHash(k->Pair, pPaddingInfo, pbHashValue, cbHashValue, pbSignature, cbSignature,
                                        pcbResult, dwFlags & ~NCRYPT_SILENT_FLAG));
  });
}

SECURITY_STATUS WinNCryptVerifySignature(NCRYPT_KEY_HANDLE hKey, void* pPaddingInfo, PUCHAR pbHashValue,
                                         ULONG cbHashValue, PUCHAR pbSignature, ULONG cbSignature, ULONG dwFlags) {
  return Guarded([&]() -> SECURITY_STATUS {
    TNKey* k = KeyOf(hKey);
    if (!k) return NTE_INVALID_HANDLE;
    if (!k->Pair || !k->Finalized) return NTE_BAD_KEY_STATE_;
    // A signature that does not match arrives as STATUS_INVALID_SIGNATURE and leaves as
    // NTE_BAD_SIGNATURE_.
    return FromStatus(WinBCryptVerifySignature(k->Pair, pPaddingInfo, pbHashValue, cbHashValue, pbSignature,
                                               cbSignature, dwFlags & ~NCRYPT_SILENT_FLAG));
  });
}

SECURITY_STATUS WinNCryptKeyDerivation(NCRYPT_KEY_HANDLE hKey, NCryptBufferDesc* pParameterList, PUCHAR pbDerivedKey,
                                       ULONG cbDerivedKey, ULONG* pcbResult, ULONG dwFlags) {
  return Guarded([&]() -> SECURITY_STATUS {
    TNKey* k = KeyOf(hKey);
    if (!k) return NTE_INVALID_HANDLE;
    if (!pcbResult) return NTE_INVALID_PARAMETER;
    if (dwFlags & ~(NCRYPT_SILENT_FLAG | BCRYPT_CAPI_AES_FLAG)) return NTE_BAD_FLAGS_;
    if (!IsKdf(k->Alg) || !k->Finalized) return NTE_NOT_SUPPORTED;
    ULONG size = 0;
    const void* h = FindBuffer(pParameterList, KDF_HASH_ALGORITHM, &size);
    const std::u16string hash = h ? TextOf(h, size) : std::u16string(u"SHA1");
    // The digest serves only to work out the size here; the derivation below gets the parameter
    // list itself.
    const EVP_MD* md = EVP_get_digestbyname(Utf8(hash).c_str());
    if (!md) return NTE_BAD_ALGID_;
    // One digest for PBKDF2 and two for CAPI_KDF: SHA1 with its 20 bytes gives 20 or 40.
    const ULONG need = static_cast<ULONG>(EVP_MD_get_size(md)) * (k->Alg == u"CAPI_KDF" ? 2 : 1);
    *pcbResult = need;
    if (!pbDerivedKey) return 0;
    if (cbDerivedKey < need) return NTE_BUFFER_TOO_SMALL;
    BCRYPT_ALG_HANDLE a = AlgHandle(k->Alg);
    if (!a) return NTE_BAD_ALGID_;
    BCRYPT_KEY_HANDLE kdf = nullptr;
    // WinBCrypt derives from a key handle, so the secret is wrapped in a temporary one that is
    // destroyed before the status is looked at.
    NTSTATUS s = WinBCryptGenerateSymmetricKey(a, &kdf, nullptr, 0, k->Secret.data(),
                                               static_cast<ULONG>(k->Secret.size()), 0);
    ULONG got = 0;
    // The limit passed is need and not cbDerivedKey, so a larger buffer is not filled beyond it.
    if (s == 0) s = WinBCryptKeyDerivation(kdf, pParameterList, pbDerivedKey, need, &got, 0);
    if (kdf) WinBCryptDestroyKey(kdf);
    if (s) return FromStatus(s);
    *pcbResult = got;
    return 0;
  });
}

// Makes one table entry from a name: NCryptOpenKey gives the text "NCryptOpenKey" and the address
// of WinNCryptOpenKey. The cast drops the signature, so each function must keep the parameters its
// callers expect.
#define KV_EXPORT(Name) {#Name, reinterpret_cast<FARPROC>(&Win##Name)}

void WinNCryptRegisterModule() {
  WinRegisterModule(u"Ncrypt.dll",
                    {KV_EXPORT(NCryptOpenStorageProvider), KV_EXPORT(NCryptFreeObject), KV_EXPORT(NCryptFreeBuffer),
                     KV_EXPORT(NCryptEnumKeys), KV_EXPORT(NCryptOpenKey), KV_EXPORT(NCryptCreatePersistedKey),
                     KV_EXPORT(NCryptGetProperty), KV_EXPORT(NCryptSetProperty), KV_EXPORT(NCryptFinalizeKey),
                     KV_EXPORT(NCryptDeleteKey), KV_EXPORT(NCryptImportKey), KV_EXPORT(NCryptExportKey),
                     KV_EXPORT(NCryptSignHash), KV_EXPORT(NCryptVerifySignature), KV_EXPORT(NCryptKeyDerivation)});
}

#undef KV_EXPORT

}  // namespace Korvane
