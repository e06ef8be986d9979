/*
 * Encrypts and decrypts data blobs under a master key kept in a file per user or per machine,
 * behind the signatures of CryptProtectData and CryptUnprotectData. Both exports go through one
 * frame that clears the output and turns error codes and exceptions into the last error. Inside it
 * the arguments are checked, the master key is loaded, a blob key is derived from it with the
 * caller's entropy, and AES-256-GCM runs with the header as authenticated data. Protecting may
 * create the master key; unprotecting does not. Returned blocks are listed in a locked table, and
 * callers must release them with LocalFree.
 */
#include "WinCryptApi.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "WinCryptCert.h"
#include "WinLibLoader.h"

namespace Korvane {

namespace {

// ---------------------------------------------------------------------------
// Blocks handed out by the stand-in, with their sizes, so that LocalFree can
// wipe them and refuse pointers it never gave.

struct TLocalBlocks {
  // Guards Sizes, which allocating and freeing threads share.
  std::mutex Lock;
  // Holds the size as requested, so an empty block is listed with 0 although one byte was
  // allocated for it.
  std::unordered_map<void*, size_t> Sizes;
};

TLocalBlocks& LocalBlocks() {
  // The table is deliberately not destroyed, so blocks can still be freed from static destructors
  // at exit.
  static TLocalBlocks* LBlocks = new TLocalBlocks;  // used until the process ends
  return *LBlocks;
}

// Returns null on failure and does not throw. A size of zero still gives a distinct non-null
// pointer, which lets callers tell an empty result from a lack of memory.
BYTE* LocalAllocBlock(size_t ASize) {
  void* p = std::malloc(ASize ? ASize : 1);
  if (!p) return nullptr;
  TLocalBlocks& b = LocalBlocks();
  try {
    std::lock_guard<std::mutex> guard(b.Lock);
    b.Sizes.emplace(p, ASize);
  } catch (...) {
    // A block without a table entry would be refused by LocalFree, so it is given back here when
    // the insertion throws.
    std::free(p);
    return nullptr;
  }
  return static_cast<BYTE*>(p);
}

// ---------------------------------------------------------------------------
// The prompt hook.

std::mutex GPromptLock;
TWinCryptPromptHook GPromptHook;  // guarded by GPromptLock

// Copies the hook under the lock and calls it after releasing it. The hook may therefore set
// another hook without a deadlock, and a long prompt does not block other threads.
DWORD Prompt(const CRYPTPROTECT_PROMPTSTRUCT& APrompt, bool AProtecting, const String& ADescription) {
  TWinCryptPromptHook hook;
  {
    std::lock_guard<std::mutex> guard(GPromptLock);
    hook = GPromptHook;
  }
  // With no hook set the call goes on as if the user had agreed.
  if (!hook) return ERROR_SUCCESS;
  try {
    return hook(APrompt, AProtecting, ADescription) ? ERROR_SUCCESS : ERROR_CANCELLED;
  } catch (...) {
    return NTE_FAIL;
  }
}

// ---------------------------------------------------------------------------
// Master keys.

constexpr size_t KeySize = 32;
// The key id, nonce and tag sizes are part of the stored blob layout, so changing one makes
// existing blobs unreadable.
constexpr size_t KeyIdSize = 8;
// Twelve bytes is the default GCM nonce length in OpenSSL, so the cipher set-up needs no extra
// call for it.
constexpr size_t NonceSize = 12;
constexpr size_t TagSize = 16;

// These values are stored in byte 5 of each blob and must keep their numbers.
enum TScope : BYTE { scUser = 0,
                     scMachine = 1 };

// Wiped when it goes out of scope.
struct TSecret {
  // Left uninitialised by the constructor; ReadKey, RAND_bytes or BlobKey fills it before use.
  BYTE Bytes[KeySize];
  TSecret() = default;
  TSecret(const TSecret&) = delete;
  TSecret& operator=(const TSecret&) = delete;
  ~TSecret() { OPENSSL_cleanse(Bytes, sizeof(Bytes)); }
};

// Owns a file descriptor, with a negative value meaning none. Copying is disabled because two
// owners would close the same number twice.
class TFd {
 public:
  explicit TFd(int AFd = -1) : FFd(AFd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() {
    if (FFd >= 0) close(FFd);
  }
  int Get() const { return FFd; }
  explicit operator bool() const { return FFd >= 0; }

 private:
  int FFd;
};

// An unset variable and an empty one both come back as an empty string, so callers have one case
// to test.
std::string EnvDir(const char* AName) {
  const char* v = std::getenv(AName);
  return v && *v ? std::string(v) : std::string();
}

std::string HomeDir() {
  std::string home = EnvDir("HOME");
  if (!home.empty()) return home;
  struct passwd pw, *res = nullptr;
  char buf[4096];
  // getpwuid_r returns 0 with a null result when the user has no entry, hence both tests. The name
  // points into buf and is copied into the returned string before buf goes away.
  if (getpwuid_r(geteuid(), &pw, buf, sizeof(buf), &res) == 0 && res && res->pw_dir) return res->pw_dir;
  return std::string();
}

// Picks the folder by precedence. For the user: KV_DPAPI_DIR as given, then XDG_CONFIG_HOME, then
// .config in the home folder, the last two with "/korvane/dpapi" added. An empty result means that
// no folder could be found, and LoadKey fails on it.
std::string ScopeDir(TScope AScope) {
  if (AScope == scMachine) {
    std::string dir = EnvDir("KV_DPAPI_MACHINE_DIR");
    return dir.empty() ? std::string("/var/lib/korvane/dpapi") : dir;
  }
  std::string dir = EnvDir("KV_DPAPI_DIR");
  if (!dir.empty()) return dir;
  std::string config = EnvDir("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, since it would make the key's place depend on the
  // current directory.
  if (config.empty() || config[0] != '/') {
    std::string home = HomeDir();
    if (home.empty()) return std::string();
    config = home + "/.config";
  }
  return config + "/korvane/dpapi";
}

// The machine key is readable by all accounts, so each of them can open machine blobs, and
// writable by its owner alone. The user's key and folder are closed to others.
const char* KeyFileName(TScope AScope) { return AScope == scMachine ? "machine.key" : "user.key"; }
mode_t FolderMode(TScope AScope) { return AScope == scMachine ? 0755 : 0700; }
mode_t FileMode(TScope AScope) { return AScope == scMachine ? 0644 : 0600; }

// A folder others may not write into; the user's must be the user's own.
bool TrustedFolder(int ADirFd, TScope AScope) {
  struct stat st;
  // Mask 022 is write access for group and others: 0755 passes, 0775 does not. The check uses the
  // open descriptor, so it concerns the very folder the key is then read from.
  if (fstat(ADirFd, &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 022)) return false;
  return AScope == scMachine || st.st_uid == geteuid();
}

// Makes the folder and its missing parents with the scope's mode.
bool MakeFolders(const std::string& ADir, TScope AScope) {
  struct stat st;
  // An existing folder keeps its mode; LoadKey checks it through TrustedFolder afterwards.
  if (stat(ADir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT) return false;
  size_t slash = ADir.find_last_of('/');
  // Parents are made first: for /a/b/c the calls go down to /a, whose slash at position 0 ends the
  // recursion.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(ADir.substr(0, slash), AScope)) return false;
  // EEXIST means that another process made the folder since the stat, which is as good as making
  // it here.
  if (mkdir(ADir.c_str(), FolderMode(AScope)) != 0) return errno == EEXIST;
  // The umask may have taken bits away; the modes are exact.
  return chmod(ADir.c_str(), FolderMode(AScope)) == 0;
}

// Missing is the one result on which LoadKey may create a key; Unusable ends the call, so a file
// that is present but unsuitable is left as it is.
enum class TKeyRead { Ok,
                      Missing,
                      Unusable };

// Reads the key file of the open folder: a regular 32-byte file that others
// cannot write (and, for the user, cannot read), owned by the user.
TKeyRead ReadKey(int ADirFd, TScope AScope, TSecret& AKey) {
  // O_NOFOLLOW makes a symbolic link in place of the key file fail to open, which counts as
  // Unusable and not as Missing.
  TFd fd(openat(ADirFd, KeyFileName(AScope), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? TKeyRead::Missing : TKeyRead::Unusable;
  struct stat st;
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(KeySize))
    return TKeyRead::Unusable;
  // For the user 0600 passes and 0640 fails; for the machine 0644 passes and 0664 fails. Ownership
  // of the file is checked in the user scope.
  if (AScope == scUser ? (st.st_uid != geteuid() || (st.st_mode & 077)) : (st.st_mode & 022) != 0)
    return TKeyRead::Unusable;
  size_t done = 0;
  while (done < KeySize) {
    ssize_t n = read(fd.Get(), AKey.Bytes + done, KeySize - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero means that the file became shorter after the size check, and a partial key must not be
    // used.
    if (n <= 0) return TKeyRead::Unusable;
    done += static_cast<size_t>(n);
  }
  return TKeyRead::Ok;
}

// Writes a new key beside the final name and links it there, so that two
// processes making the key at once end up with the same one and an existing
// key is never replaced. False when the name was taken meanwhile or on error
// (AExists tells which).
bool WriteNewKey(int ADirFd, TScope AScope, bool& AExists) {
  // Set first, so that a failure before the link step is reported as an error and not as a name
  // already taken.
  AExists = false;
  TSecret key;
  if (RAND_bytes(key.Bytes, KeySize) != 1) return false;
  BYTE suffix[8];
  if (RAND_bytes(suffix, sizeof(suffix)) != 1) return false;
  std::string tmp = std::string(".") + KeyFileName(AScope) + ".";
  for (BYTE b : suffix) tmp += "0123456789abcdef"[b >> 4], tmp += "0123456789abcdef"[b & 15];
  // O_EXCL refuses an existing name, so two writers cannot share a temporary file even if their
  // suffixes were equal.
  int raw = openat(ADirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FileMode(AScope));
  if (raw < 0) return false;
  bool ok;
  {
    TFd fd(raw);
    // The umask may have cut the mode given to openat, so it is set again exactly.
    ok = fchmod(fd.Get(), FileMode(AScope)) == 0;
    size_t done = 0;
    while (ok && done < KeySize) {
      ssize_t n = write(fd.Get(), key.Bytes + done, KeySize - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        ok = false;
      else
        done += static_cast<size_t>(n);
    }
    // The contents must be on disk before the final name exists; otherwise a crash could leave an
    // incomplete key under that name.
    ok = ok && fsync(fd.Get()) == 0;
  }
  // A hard link fails with EEXIST when the name is taken, where a rename would replace the key and
  // make blobs made with it unreadable.
  if (ok && linkat(ADirFd, tmp.c_str(), ADirFd, KeyFileName(AScope), 0) != 0) {
    AExists = errno == EEXIST;
    ok = false;
  }
  // Runs on success as well: the key then lives on under its final name and the temporary one is
  // dropped.
  unlinkat(ADirFd, tmp.c_str(), 0);
  return ok;
}

// The scope's master key: 0, or the error of the call. Protecting makes the
// key when there is none (ERROR_ACCESS_DENIED when it cannot); unprotecting
// never does, and a key it cannot have means the blob is not for this user.
DWORD LoadKey(TScope AScope, bool AMake, TSecret& AKey) {
  const DWORD fail = AMake ? ERROR_ACCESS_DENIED : NTE_BAD_KEY_STATE;
  std::string dir = ScopeDir(AScope);
  if (dir.empty()) return fail;
  if (AMake && !MakeFolders(dir, AScope)) return fail;
  // All later steps go through this descriptor, so replacing the path meanwhile does not change
  // the folder in use.
  TFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd || !TrustedFolder(dirFd.Get(), AScope)) return fail;
  // The first round may find no key and write one; the second reads the file back. The key
  // returned is thus the one on disk, also when another process created it first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    switch (ReadKey(dirFd.Get(), AScope, AKey)) {
      case TKeyRead::Ok: return ERROR_SUCCESS;
      case TKeyRead::Unusable: return fail;
      case TKeyRead::Missing: break;
    }
    if (!AMake) return fail;
    bool exists;
    if (!WriteNewKey(dirFd.Get(), AScope, exists) && !exists) return fail;
  }
  return fail;
}

// The first 8 bytes of the key's SHA-256. They are stored in the blob so that Unprotect can tell a
// different master key from damaged data.
void KeyId(const TSecret& AKey, BYTE* AId) {
  BYTE digest[SHA256_DIGEST_LENGTH];
  SHA256(AKey.Bytes, KeySize, digest);
  std::memcpy(AId, digest, KeyIdSize);
}

// HKDF-SHA256 of the master key, the entropy as salt.
bool BlobKey(const TSecret& AMaster, const DATA_BLOB* AEntropy, TSecret& AKey) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference, so the fetched algorithm can be released at once.
  EVP_KDF_free(kdf);
  if (!ctx) return false;
  static char LDigest[] = "SHA256";
  static char LInfo[] = "korvane dpapi blob key v1";
  // Room for digest, key, salt, info and the end marker.
  OSSL_PARAM params[5];
  size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, LDigest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<BYTE*>(AMaster.Bytes), KeySize);
  // Absent and empty entropy both leave the salt out, so they give the same key and can open each
  // other's blobs.
  if (AEntropy && AEntropy->cbData)
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, AEntropy->pbData, AEntropy->cbData);
  // The size leaves out the string's terminating zero. The label goes into the derivation, so a
  // changed label gives other keys and old blobs no longer open.
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, LInfo, sizeof(LInfo) - 1);
  params[n] = OSSL_PARAM_construct_end();
  bool ok = EVP_KDF_derive(ctx, AKey.Bytes, KeySize, params) == 1;
  EVP_KDF_CTX_free(ctx);
  return ok;
}

// ---------------------------------------------------------------------------
// The blob: "KVDP", version, scope, key id, nonce, description length (32
// bits, little-endian, in bytes) and the description in UTF-16LE, then the
// ciphertext and the tag. Everything before the ciphertext is authenticated.

constexpr BYTE Magic[4] = {'K', 'V', 'D', 'P'};
constexpr BYTE Version = 1;
// 4 + 1 + 1 + 8 + 12 + 4 = 30 bytes, with the key id at 6, the nonce at 14 and the description
// length at 26. The smallest blob is 30 + 16 = 46 bytes.
constexpr size_t HeaderSize = 4 + 1 + 1 + KeyIdSize + NonceSize + 4;
constexpr size_t OffKeyId = 6;
constexpr size_t OffNonce = OffKeyId + KeyIdSize;
constexpr size_t OffDescrLen = OffNonce + NonceSize;

// Owns the cipher context. Get() is null when the allocation failed, so callers test it before the
// first use.
class TCipher {
 public:
  TCipher() : FCtx(EVP_CIPHER_CTX_new()) {}
  TCipher(const TCipher&) = delete;
  TCipher& operator=(const TCipher&) = delete;
  ~TCipher() { EVP_CIPHER_CTX_free(FCtx); }  // cleanses the key schedule
  EVP_CIPHER_CTX* Get() const { return FCtx; }

 private:
  EVP_CIPHER_CTX* FCtx;
};

// Runs the cipher over ASize bytes in pieces that fit its int lengths.
bool CipherUpdate(EVP_CIPHER_CTX* ACtx, bool AEncrypt, BYTE* AOut, const BYTE* AIn, size_t ASize) {
  // The lengths of the EVP calls are int, while a blob may hold nearly 4 GiB; 3 GiB, for example,
  // go through in three pieces.
  constexpr size_t Piece = 1 << 30;
  while (ASize) {
    int chunk = static_cast<int>(ASize < Piece ? ASize : Piece), outl = 0;
    int ok = AEncrypt ? EVP_EncryptUpdate(ACtx, AOut, &outl, AIn, chunk) : EVP_DecryptUpdate(ACtx, AOut, &outl, AIn, chunk);
    // GCM gives out as many bytes as it takes in, so another count is an error. With a size of 0
    // the loop does not run and a null input is not touched.
    if (ok != 1 || outl != chunk) return false;
    AOut += chunk;
    AIn += chunk;
    ASize -= static_cast<size_t>(chunk);
  }
  return true;
}

// The authenticated header, in pieces as above.
bool AadUpdate(EVP_CIPHER_CTX* ACtx, bool AEncrypt, const BYTE* AIn, size_t ASize) {
  constexpr size_t Piece = 1 << 30;
  while (ASize) {
    int chunk = static_cast<int>(ASize < Piece ? ASize : Piece), outl = 0;
    // A null output tells OpenSSL that the bytes are authenticated data. They must all be passed
    // before the first data byte.
    int ok = AEncrypt ? EVP_EncryptUpdate(ACtx, nullptr, &outl, AIn, chunk) : EVP_DecryptUpdate(ACtx, nullptr, &outl, AIn, chunk);
    if (ok != 1) return false;
    AIn += chunk;
    ASize -= static_cast<size_t>(chunk);
  }
  return true;
}

// A null pointer is accepted for an empty blob, but the structure itself must be there.
bool ValidBlob(const DATA_BLOB* ABlob) { return ABlob && (ABlob->cbData == 0 || ABlob->pbData); }

// Counts UTF-16 units without the terminator; a null description counts as empty.
size_t DescrLength(LPCWSTR ADescr) {
  size_t n = 0;
  if (ADescr)
    while (ADescr[n]) ++n;
  return n;
}

// Builds each unit from two bytes, so neither the host's byte order nor the blob's alignment
// matters: 41 00 becomes "A".
String DescrText(const BYTE* AData, size_t ABytes) {
  String s(ABytes / 2, u'\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<Char>(AData[2 * i] | (AData[2 * i + 1] << 8));
  return s;
}

// Validates the prompt structure; AAsk says whether this call must prompt.
DWORD CheckPrompt(const CRYPTPROTECT_PROMPTSTRUCT* APrompt, DWORD AFlags, DWORD APromptFlag, bool& AAsk) {
  AAsk = false;
  if (!APrompt) return ERROR_SUCCESS;
  if (APrompt->cbSize != sizeof(CRYPTPROTECT_PROMPTSTRUCT) ||
      (APrompt->dwPromptFlags & ~(CRYPTPROTECT_PROMPT_ON_PROTECT | CRYPTPROTECT_PROMPT_ON_UNPROTECT)))
    return ERROR_INVALID_PARAMETER;
  AAsk = (APrompt->dwPromptFlags & APromptFlag) != 0;
  // A prompt is wanted but the caller forbids any user interface.
  if (AAsk && (AFlags & CRYPTPROTECT_UI_FORBIDDEN)) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// Builds the whole blob in one block and sets AOut once everything has succeeded. The prompt comes
// before the key is loaded, so a refusal does not leave a newly created key file behind.
DWORD Protect(const DATA_BLOB* AIn, LPCWSTR ADescr, const DATA_BLOB* AEntropy,
              const CRYPTPROTECT_PROMPTSTRUCT* APrompt, DWORD AFlags, DATA_BLOB* AOut) {
  if ((AFlags & ~(CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE)) || !ValidBlob(AIn) ||
      (AEntropy && !ValidBlob(AEntropy)))
    return ERROR_INVALID_PARAMETER;
  bool ask;
  if (DWORD e = CheckPrompt(APrompt, AFlags, CRYPTPROTECT_PROMPT_ON_PROTECT, ask)) return e;
  const size_t descrBytes = 2 * DescrLength(ADescr);
  const size_t total = HeaderSize + descrBytes + size_t(AIn->cbData) + TagSize;
  // The size is returned in a 32-bit field. A description of 2 characters with 5 bytes of data
  // takes 30 + 4 + 5 + 16 = 55.
  if (total > 0xFFFFFFFFu) return ERROR_INVALID_PARAMETER;
  if (ask)
    if (DWORD e = Prompt(*APrompt, true, String(ADescr ? ADescr : u""))) return e;

  const TScope scope = (AFlags & CRYPTPROTECT_LOCAL_MACHINE) ? scMachine : scUser;
  TSecret master, key;
  if (DWORD e = LoadKey(scope, true, master)) return e;
  if (!BlobKey(master, AEntropy, key)) return NTE_FAIL;

  BYTE* blob = LocalAllocBlock(total);
  if (!blob) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(blob, Magic, 4);
  blob[4] = Version;
  blob[5] = scope;
  KeyId(master, blob + OffKeyId);
  // Calls with the same scope and entropy share one blob key, and GCM must not use a nonce twice
  // under one key, so each blob draws a new one.
  bool ok = RAND_bytes(blob + OffNonce, NonceSize) == 1;
  // Lowest byte first: a description of 4 bytes is stored as 04 00 00 00. The check of total
  // ensures that the value fits.
  for (int i = 0; i < 4; ++i) blob[OffDescrLen + i] = static_cast<BYTE>(descrBytes >> (8 * i));
  for (size_t i = 0; i < descrBytes / 2; ++i) {
    blob[HeaderSize + 2 * i] = static_cast<BYTE>(ADescr[i]);
    blob[HeaderSize + 2 * i + 1] = static_cast<BYTE>(ADescr[i] >> 8);
  }
  const size_t aadSize = HeaderSize + descrBytes;
  BYTE* cipher = blob + aadSize;
  TCipher c;
  int outl = 0;
  // The order is fixed: key and nonce, header, data, final step, and then the tag, which exists
  // only after the final step. The header already holds the nonce and the description, so a change
  // to either breaks the tag.
  ok = ok && c.Get() && EVP_EncryptInit_ex(c.Get(), EVP_aes_256_gcm(), nullptr, key.Bytes, blob + OffNonce) == 1 &&
       AadUpdate(c.Get(), true, blob, aadSize) &&
       CipherUpdate(c.Get(), true, cipher, AIn->pbData, AIn->cbData) &&
       EVP_EncryptFinal_ex(c.Get(), cipher + AIn->cbData, &outl) == 1 &&
       EVP_CIPHER_CTX_ctrl(c.Get(), EVP_CTRL_GCM_GET_TAG, TagSize, cipher + AIn->cbData) == 1;
  if (!ok) {
    // The block is in the table, so it must go back through LocalFree, not through free.
    LocalFree(blob);
    return NTE_FAIL;
  }
  AOut->cbData = static_cast<DWORD>(total);
  AOut->pbData = blob;
  return ERROR_SUCCESS;
}

// Takes the scope from the blob itself; the machine flag is accepted but has no effect on which
// key is loaded.
DWORD Unprotect(const DATA_BLOB* AIn, LPWSTR* ADescr, const DATA_BLOB* AEntropy,
                const CRYPTPROTECT_PROMPTSTRUCT* APrompt, DWORD AFlags, DATA_BLOB* AOut) {
  if ((AFlags & ~(CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE)) || !ValidBlob(AIn) ||
      (AEntropy && !ValidBlob(AEntropy)))
    return ERROR_INVALID_PARAMETER;
  bool ask;
  if (DWORD e = CheckPrompt(APrompt, AFlags, CRYPTPROTECT_PROMPT_ON_UNPROTECT, ask)) return e;

  const BYTE* blob = AIn->pbData;
  const size_t size = AIn->cbData;
  // The size test comes first and stops the evaluation, so the bytes of an empty or null input are
  // not read.
  if (size < HeaderSize + TagSize || std::memcmp(blob, Magic, 4) != 0 || blob[4] != Version ||
      (blob[5] != scUser && blob[5] != scMachine))
    return ERROR_INVALID_DATA;
  size_t descrBytes = 0;
  for (int i = 0; i < 4; ++i) descrBytes |= size_t(blob[OffDescrLen + i]) << (8 * i);
  // An odd length cannot be UTF-16, and the subtraction cannot wrap after the size check above.
  // For a blob of 55 bytes the limit is 55 - 30 - 16 = 9; a description of 4 leaves 5 bytes of
  // data.
  if ((descrBytes & 1) || descrBytes > size - HeaderSize - TagSize) return ERROR_INVALID_DATA;
  const size_t aadSize = HeaderSize + descrBytes;
  const size_t plainSize = size - aadSize - TagSize;

  TSecret master, key;
  if (DWORD e = LoadKey(static_cast<TScope>(blob[5]), false, master)) return e;
  BYTE id[KeyIdSize];
  KeyId(master, id);
  // Catches a blob made under another master key before any decryption. Wrong entropy passes here
  // and shows up later as a failed tag.
  if (std::memcmp(id, blob + OffKeyId, KeyIdSize) != 0) return NTE_BAD_KEY_STATE;
  if (!BlobKey(master, AEntropy, key)) return NTE_FAIL;

  BYTE* plain = LocalAllocBlock(plainSize);
  if (!plain) return ERROR_NOT_ENOUGH_MEMORY;
  TCipher c;
  int outl = 0;
  BYTE tag[TagSize];
  // The control call takes a non-const pointer, so the tag is copied out of the const input.
  std::memcpy(tag, blob + size - TagSize, TagSize);
  DWORD e = ERROR_SUCCESS;
  if (!c.Get() || EVP_DecryptInit_ex(c.Get(), EVP_aes_256_gcm(), nullptr, key.Bytes, blob + OffNonce) != 1 ||
      !AadUpdate(c.Get(), false, blob, aadSize) ||
      !CipherUpdate(c.Get(), false, plain, blob + aadSize, plainSize) ||
      EVP_CIPHER_CTX_ctrl(c.Get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag) != 1)
    e = NTE_FAIL;
  else if (EVP_DecryptFinal_ex(c.Get(), plain + plainSize, &outl) != 1)
    e = ERROR_INVALID_DATA;  // a changed byte or another entropy
  const String descr = DescrText(blob + HeaderSize, descrBytes);
  // The prompt follows the tag check, so the description shown to the user has been authenticated.
  if (!e && ask) e = Prompt(*APrompt, false, descr);
  LPWSTR descrOut = nullptr;
  if (!e && ADescr) {
    // One unit more than the text, for the terminator that c_str() supplies.
    descrOut = reinterpret_cast<LPWSTR>(LocalAllocBlock((descr.size() + 1) * sizeof(Char)));
    if (!descrOut)
      e = ERROR_NOT_ENOUGH_MEMORY;
    else
      std::memcpy(descrOut, descr.c_str(), (descr.size() + 1) * sizeof(Char));
  }
  // The description block is the last thing that can fail, so descrOut is null here and the
  // plaintext is all there is to release.
  if (e) {
    LocalFree(plain);  // wipes what was decrypted before the tag failed
    return e;
  }
  if (ADescr) *ADescr = descrOut;
  AOut->cbData = static_cast<DWORD>(plainSize);
  AOut->pbData = plain;
  return ERROR_SUCCESS;
}

// The exports' common frame: no exception leaves, every failure sets the
// last error and leaves the output empty.
template <class F>
BOOL Run(DATA_BLOB* AOut, void* AReserved, F ABody) {
  // Without an output structure there is nothing to clear, so this case is handled apart from the
  // other errors.
  if (!AOut) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  AOut->cbData = 0;
  AOut->pbData = nullptr;
  DWORD e;
  if (AReserved)
    e = ERROR_INVALID_PARAMETER;
  else {
    try {
      e = ABody();
    } catch (const std::bad_alloc&) {
      e = ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
      e = NTE_FAIL;
    }
  }
  // The last error is written on failure only; after a success the caller still sees the earlier
  // value.
  if (e) {
    SetLastError(e);
    return 0;
  }
  return 1;
}

}  // namespace

BOOL WinCryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy, void* pvReserved,
                         CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut) {
  return Run(pDataOut, pvReserved,
             [&] { return Protect(pDataIn, szDataDescr, pOptionalEntropy, pPromptStruct, dwFlags, pDataOut); });
}

// ppszDataDescr may be null when the description is not wanted. If given, it is written on success
// alone and holds a second block that the caller must release with LocalFree.
BOOL WinCryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy,
                           void* pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                           DATA_BLOB* pDataOut) {
  return Run(pDataOut, pvReserved,
             [&] { return Unprotect(pDataIn, ppszDataDescr, pOptionalEntropy, pPromptStruct, dwFlags, pDataOut); });
}

// Follows the Windows convention: null on success or for a null argument, and the handle itself on
// failure.
HLOCAL LocalFree(HLOCAL hMem) {
  if (!hMem) return nullptr;
  TLocalBlocks& b = LocalBlocks();
  size_t size;
  {
    std::lock_guard<std::mutex> guard(b.Lock);
    auto it = b.Sizes.find(hMem);
    // A pointer that is not listed, including one already freed, is returned without its memory
    // being touched.
    if (it == b.Sizes.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return hMem;
    }
    size = it->second;
    // The entry goes before the memory does. If the block were freed first, malloc could give its
    // address to another thread, whose emplace would then keep the old entry and size.
    b.Sizes.erase(it);
  }
  OPENSSL_cleanse(hMem, size);
  std::free(hMem);
  return nullptr;
}

// An empty hook removes the current one. A prompt already running keeps the copy it took.
void WinCryptSetPromptHook(TWinCryptPromptHook AHook) {
  std::lock_guard<std::mutex> guard(GPromptLock);
  GPromptHook = std::move(AHook);
}

// Makes the functions available by module and export name. The cast drops the type check, so the
// signatures must stay exactly those that callers expect of the Windows functions.
void WinCryptRegisterModules() {
  WinRegisterModule(u"Crypt32.dll", {{"CryptProtectData", reinterpret_cast<FARPROC>(&WinCryptProtectData)},
                                     {"CryptUnprotectData", reinterpret_cast<FARPROC>(&WinCryptUnprotectData)}});
  WinRegisterModule(u"Advapi32.dll", {});
  WinRegisterModule(u"MsSign32.dll", {});
  WinCryptRegisterCertExports();
}

}  // namespace Korvane
