/*
 * Implements certificates, certificate stores, names, structure coding and private-key lookup of
 * the CryptoAPI on top of OpenSSL, and registers the exports of the built-in modules. A
 * certificate's DER is parsed once into an X509 and a flat CERT_INFO block, both owned by its
 * context. Stores list contexts in memory; system stores also mirror them as files named by SHA-1.
 * Contexts, stores and chains share one lock and three sets of live handles, and a handed-out
 * context of a store also keeps that store alive. Results of variable size go out by a size query
 * followed by a filling call.
 */
#include "WinCryptCert.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <unordered_set>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "WinCryptCert_Private.h"
#include "WinCryptMsg.h"
#include "WinLibLoader.h"

namespace Korvane {

using namespace wincrypt;

namespace wincrypt {

// Carries the two-call size protocol for flat values. A nil buffer only reports the size and
// succeeds; a short one reports the size and fails with ERROR_MORE_DATA, copying nothing. A
// 20-byte value with *ALength at 16 leaves *ALength at 20 and the buffer as it was. An empty value
// succeeds with length 0.
BOOL CopyOut(const void* AData, size_t ASize, void* ABuffer, DWORD* ALength) {
  if (!ALength) return Fail(ERROR_INVALID_PARAMETER);
  // The size is reported in 32 bits, so a larger value has to fail before the casts below would
  // cut it.
  if (ASize > 0xFFFFFFFFu) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  if (!ABuffer) {
    *ALength = static_cast<DWORD>(ASize);
    return 1;
  }
  if (*ALength < ASize) {
    *ALength = static_cast<DWORD>(ASize);
    return Fail(ERROR_MORE_DATA);
  }
  // An empty vector may hand over a nil data pointer, which memcpy must not get even for zero
  // bytes.
  if (ASize) std::memcpy(ABuffer, AData, ASize);
  *ALength = static_cast<DWORD>(ASize);
  return 1;
}

// A nil text gives an empty string, so a caller that must tell the two apart has to test before
// the call. The text has to be terminated.
std::string Narrow(LPCWSTR AText) {
  if (!AText) return std::string();
  size_t n = 0;
  while (AText[n]) ++n;
  return StringToUtf8(StringView(AText, n));
}

// The length is passed on explicitly, so a zero character inside the text does not end the result.
std::u16string Widen(const std::string& AUtf8) {
  String s = Utf8ToString(AUtf8);
  return std::u16string(s.c_str(), s.size());
}

namespace {

// A variable that is set but empty counts as unset, so callers need only the empty() test.
std::string Env(const char* AName) {
  const char* v = std::getenv(AName);
  return v && *v ? std::string(v) : std::string();
}

std::string Home() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  // Without HOME the user database is asked for the effective user, not the real one. The folder
  // text points into buf and is copied into the result before buf goes away.
  struct passwd pw, *res = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof(buf), &res) == 0 && res && res->pw_dir) return res->pw_dir;
  return std::string();
}

}  // namespace

// Creates missing parents first by recursing on the part before the last slash: for /a/b/c with
// only /a there, it makes /a/b and then /a/b/c. A folder that already exists keeps its mode, and
// an existing path that is not a folder answers false.
bool MakeDirs(const std::string& APath, unsigned AMode) {
  struct stat st;
  if (stat(APath.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT) return false;
  size_t slash = APath.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(APath.substr(0, slash), AMode)) return false;
  // Another process may create the folder between stat and mkdir; that counts as success.
  if (mkdir(APath.c_str(), AMode) != 0) return errno == EEXIST;
  // mkdir cuts its mode by the umask, so the exact bits are set afterwards. Under umask 077 a
  // folder asked for as 0755 would otherwise stay at 0700.
  return chmod(APath.c_str(), AMode) == 0;
}

// A relative XDG_CONFIG_HOME is passed over. With HOME=/home/u and no usable variable, "certstore"
// gives /home/u/.config/korvane/certstore. An empty answer means no home folder is known, and
// callers have to stop there, since appending to it would name a path under the root.
std::string UserDir(const std::string& ASub) {
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty() || config[0] != '/') {
    std::string home = Home();
    if (home.empty()) return std::string();
    config = home + "/.config";
  }
  return config + "/korvane/" + ASub;
}

// The environment value replaces the whole path; ASub is appended only to the built-in base.
std::string MachineDir(const char* AEnvName, const std::string& ASub) {
  std::string dir = Env(AEnvName);
  return dir.empty() ? "/var/lib/korvane/" + ASub : dir;
}

// Writes a temporary file beside the target and renames it over the target, so a reader opens
// either the old content or the complete new one. The temporary must lie in the same folder
// because rename does not cross file systems. Its name holds the process id, which keeps processes
// apart; threads of one process must not write the same path at the same time.
bool WriteFileAtomic(const std::string& APath, const TBytesV& AData, unsigned AMode) {
  const std::string tmp = APath + ".tmp" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, AMode);
  if (fd < 0) return false;
  // The mode given to open is cut by the umask and has no effect on a temporary left over from an
  // earlier run, so the bits are set here again.
  fchmod(fd, AMode);
  size_t done = 0;
  bool ok = true;
  while (done < AData.size()) {
    // write may take fewer bytes than asked, so the loop goes on from done. A signal that arrives
    // before any byte was taken just repeats the call.
    ssize_t n = write(fd, AData.data() + done, AData.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its answer has to be known before
  // the rename replaces the old file.
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp.c_str(), APath.c_str()) != 0) ok = false;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

// AData is untouched when the file cannot be opened, but holds the part read so far when a later
// read fails, so use it only after a true answer. O_NOFOLLOW refuses a symbolic link as the last
// part of the path.
bool ReadWholeFile(const std::string& APath, TBytesV& AData) {
  int fd = open(APath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  AData.clear();
  BYTE buf[4096];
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

}  // namespace wincrypt

namespace {

// ---------------------------------------------------------------------------
// Small DER writers.

void DerLen(TBytesV& AOut, size_t ALen) {
  // Lengths below 128 take one byte, longer ones a count byte and the big-endian digits. For 300,
  // tmp collects 2C and 01, and the output is 82 01 2C in hex. The loop stops at the last non-zero
  // digit, which gives the shortest form DER demands.
  if (ALen < 0x80) {
    AOut.push_back(static_cast<BYTE>(ALen));
    return;
  }
  BYTE tmp[8];
  int n = 0;
  while (ALen) {
    tmp[n++] = static_cast<BYTE>(ALen & 0xFF);
    ALen >>= 8;
  }
  AOut.push_back(static_cast<BYTE>(0x80 | n));
  while (n) AOut.push_back(tmp[--n]);
}

// The content is taken as it is and not checked. Tag 04 with the bytes AA BB gives 04 02 AA BB;
// empty content gives the tag and a zero length.
TBytesV DerTlv(BYTE ATag, const TBytesV& AContent) {
  TBytesV out{ATag};
  DerLen(out, AContent.size());
  out.insert(out.end(), AContent.begin(), AContent.end());
  return out;
}

// The order of the list is the field order of the SEQUENCE being built. An empty vector adds
// nothing, which is how absent optional fields are left out.
TBytesV Cat(std::initializer_list<TBytesV> AParts) {
  TBytesV out;
  for (const TBytesV& p : AParts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TBytesV OidDer(const char* AOid) {
  ASN1_OBJECT* o = AOid ? OBJ_txt2obj(AOid, 1) : nullptr;
  if (!o) return TBytesV();
  int n = i2d_ASN1_OBJECT(o, nullptr);
  TBytesV out(n > 0 ? static_cast<size_t>(n) : 0);
  // The i2d call moves the pointer it is given past the written bytes, so it gets this copy.
  BYTE* p = out.data();
  if (n > 0) i2d_ASN1_OBJECT(o, &p);
  ASN1_OBJECT_free(o);
  return out;
}

std::string OidText(const ASN1_OBJECT* AObj) {
  char buf[256];
  int n = OBJ_obj2txt(buf, sizeof(buf), AObj, 1);
  if (n <= 0) return std::string();
  // OBJ_obj2txt answers the full length even when the buffer was too small, so an identifier of
  // 256 or more characters is written a second time into a string of the right size.
  if (static_cast<size_t>(n) < sizeof(buf)) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  OBJ_obj2txt(big.data(), n + 1, AObj, 1);
  big.resize(static_cast<size_t>(n));
  return big;
}

// Runs an OpenSSL i2d function twice, first with nil for the length and then into a buffer of that
// size. A length of zero or less gives an empty vector, so callers read empty as failure.
template <class T, class F>
TBytesV I2d(T* AObj, F AFn) {
  int n = AFn(AObj, nullptr);
  if (n <= 0) return TBytesV();
  TBytesV out(static_cast<size_t>(n));
  BYTE* p = out.data();
  AFn(AObj, &p);
  return out;
}

// ---------------------------------------------------------------------------
// One block that holds a record and what its pointers point at.

class TLayout {
 public:
  // Reserves ASize bytes at an 8-byte boundary; answers the offset.
  size_t Reserve(size_t ASize) {
    // Rounds the current end up to a multiple of 8, so pointers and 64-bit fields are aligned as
    // long as the block itself is. After Reserve(5) the next piece starts at 8, not at 5.
    size_t at = (FSize + 7) & ~size_t(7);
    FSize = at + ASize;
    return at;
  }
  size_t Size() const { return FSize; }

 private:
  size_t FSize = 0;
};

// Writes pieces into a block laid out by the same sequence of calls.
class TBlockWriter {
 public:
  explicit TBlockWriter(BYTE* ABase) : FBase(ABase) {}
  // Has no bounds check. The offset has to come from a TLayout that went through the same calls as
  // the sizing pass, or the write lands outside the block.
  BYTE* Put(size_t AOffset, const void* AData, size_t ASize) {
    BYTE* p = FBase + AOffset;
    if (ASize) std::memcpy(p, AData, ASize);
    return p;
  }
  BYTE* At(size_t AOffset) { return FBase + AOffset; }

 private:
  BYTE* FBase;
};

// A record built in two passes: Fill(ALayout, nullptr) sizes it, then
// Fill(ALayout, AWriter) writes it; the caller's buffer receives it.
template <class F>
BOOL RecordOut(F AFill, void* ABuffer, DWORD* ALength) {
  // AFill runs once to measure and, if the buffer is large enough, once more to write. It
  // therefore has to make the same calls with the same sizes both times and must not use up what
  // it reads. Size queries and short buffers are answered as in CopyOut.
  if (!ALength) return Fail(ERROR_INVALID_PARAMETER);
  TLayout sizing;
  // With a nil writer TPut answers nil pointers, so a fill has to test its record pointer before
  // it stores into a field.
  AFill(sizing, static_cast<TBlockWriter*>(nullptr));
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
  // Fields a fill does not set, and the padding between pieces, reach the caller as zero.
  std::memset(ABuffer, 0, need);
  TLayout layout;
  TBlockWriter w(static_cast<BYTE*>(ABuffer));
  AFill(layout, &w);
  *ALength = static_cast<DWORD>(need);
  return 1;
}

// Copies bytes into the block and points a blob at them.
struct TPut {
  TLayout& L;
  TBlockWriter* W;
  // Reserves in both passes but copies only in the second. Skipping the call in one pass would
  // shift the offsets of everything after it.
  BYTE* Bytes(const void* AData, size_t ASize) {
    size_t at = L.Reserve(ASize);
    return W ? W->Put(at, AData, ASize) : nullptr;
  }
  // ABlob is nil in the sizing pass, yet the bytes are reserved all the same. Empty data gives a
  // zero size and a nil pointer, not a pointer to a place that holds nothing.
  void Blob(CRYPTOAPI_BLOB* ABlob, const TBytesV& AData) {
    BYTE* p = Bytes(AData.data(), AData.size());
    if (ABlob) {
      ABlob->cbData = static_cast<DWORD>(AData.size());
      ABlob->pbData = AData.empty() ? nullptr : p;
    }
  }
  // The extra character is the terminator, which c_str() supplies; WStr counts it in the same way.
  char* Str(const std::string& AText) {
    return reinterpret_cast<char*>(Bytes(AText.c_str(), AText.size() + 1));
  }
  Char* WStr(const std::u16string& AText) {
    return reinterpret_cast<Char*>(Bytes(AText.c_str(), (AText.size() + 1) * sizeof(Char)));
  }
  // Lays the record over memory that RecordOut or NewCert has already zeroed. No constructor runs,
  // so T has to be a plain record.
  template <class T>
  T* Rec(size_t ACount = 1) {
    size_t at = L.Reserve(sizeof(T) * ACount);
    return W ? reinterpret_cast<T*>(W->At(at)) : nullptr;
  }
};

// ---------------------------------------------------------------------------
// Time.

FILETIME ToFileTime(const ASN1_TIME* ATime) {
  // A FILETIME counts steps of 100 ns from 1601, so Unix seconds are shifted by 11644473600 and
  // multiplied by ten million. The start of 1970 becomes 116444736000000000, stored as high
  // 019DB1DE and low D53E8000 in hex. A time that cannot be read or lies before 1601 gives zero in
  // both halves.
  FILETIME ft{0, 0};
  struct tm tm;
  std::memset(&tm, 0, sizeof(tm));
  if (!ATime || ASN1_TIME_to_tm(ATime, &tm) != 1) return ft;
  const int64_t secs = static_cast<int64_t>(timegm(&tm));
  const int64_t ticks = (secs + 11644473600LL) * 10000000LL;
  if (ticks < 0) return ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return ft;
}

// Drops everything below one second. A zero FILETIME gives -11644473600, so an end date that
// ToFileTime could not read compares as long past.
int64_t FileTimeSeconds(const FILETIME& AFt) {
  const uint64_t ticks = (static_cast<uint64_t>(AFt.dwHighDateTime) << 32) | AFt.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

// ---------------------------------------------------------------------------
// The certificate-information record.

struct TBits {
  // The bytes without the leading count byte of the encoding; Unused tells how many low bits of
  // the last byte do not count.
  TBytesV Data;
  DWORD Unused = 0;
};

// Copies of a certificate's parts without any OpenSSL pointer, so FillInfo can walk them twice and
// the X509 may be freed before that, as DecodeCertInfo does. Names and algorithm parameters are
// whole DER elements with their tags; SerialLE starts with the least significant byte.
struct TCertFields {
  DWORD Version = 0;
  TBytesV SerialLE;
  std::string SigOid;
  TBytesV SigParams;
  TBytesV Issuer, Subject;
  FILETIME NotBefore{}, NotAfter{};
  std::string KeyOid;
  TBytesV KeyParams;
  TBits KeyBits;
  // An identifier that is present but empty has no bytes, just like an absent one; the flags keep
  // the two apart.
  bool HasIssuerUid = false, HasSubjectUid = false;
  TBits IssuerUid, SubjectUid;
  struct TExt {
    std::string Oid;
    bool Critical;
    TBytesV Value;
  };
  std::vector<TExt> Exts;
};

// Answers the parameters as DER with their tag. Absent parameters give an empty vector and an
// explicit NULL gives 05 00; the two must stay distinct because they encode differently.
TBytesV AlgParams(const X509_ALGOR* AAlg) {
  const ASN1_OBJECT* obj = nullptr;
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(&obj, &ptype, &pval, AAlg);
  if (ptype == V_ASN1_UNDEF) return TBytesV();
  ASN1_TYPE* t = ASN1_TYPE_new();
  if (!t) return TBytesV();
  TBytesV out;
  if (ptype == V_ASN1_NULL)
    out = {0x05, 0x00};
  else if (ASN1_TYPE_set1(t, ptype, pval) == 1)
    out = I2d(t, i2d_ASN1_TYPE);
  ASN1_TYPE_free(t);
  return out;
}

TBits BitsOf(const ASN1_BIT_STRING* AStr) {
  TBits b;
  if (!AStr) return b;
  const BYTE* d = ASN1_STRING_get0_data(AStr);
  b.Data.assign(d, d + ASN1_STRING_length(AStr));
  // OpenSSL keeps the count of unused bits in the low three bits of flags, and it holds only while
  // the BITS_LEFT flag is set; otherwise 0 is reported.
  if (AStr->flags & ASN1_STRING_FLAG_BITS_LEFT) b.Unused = static_cast<DWORD>(AStr->flags & 7);
  return b;
}

// Gathers what a CERT_INFO needs. On false F is only partly filled and must not be used. The
// certificate stays the caller's, and what OpenSSL lends out is copied before the return.
bool ReadFields(X509* AX, TCertFields& F) {
  F.Version = static_cast<DWORD>(X509_get_version(AX));
  const ASN1_INTEGER* serial = X509_get0_serialNumber(AX);
  TBytesV ser = I2d(const_cast<ASN1_INTEGER*>(serial), i2d_ASN1_INTEGER);
  if (ser.size() < 2) return false;
  {  // the content octets, after tag and length
    // Moves past the tag, the length byte and any long-form length bytes, then copies the rest
    // backwards, since CERT_INFO holds integers with the least significant byte first. Serial
    // number 256 is 02 02 01 00; at becomes 2 and SerialLE is 00 01.
    size_t at = 1;
    size_t len = ser[at++];
    if (len & 0x80) at += len & 0x7F;
    if (at > ser.size()) return false;
    F.SerialLE.assign(ser.rbegin(), ser.rend() - static_cast<ptrdiff_t>(at));
  }
  // This is the algorithm named inside the signed part, not the copy that stands beside the
  // signature.
  const X509_ALGOR* sig = X509_get0_tbs_sigalg(AX);
  const ASN1_OBJECT* sigObj = nullptr;
  X509_ALGOR_get0(&sigObj, nullptr, nullptr, sig);
  F.SigOid = OidText(sigObj);
  F.SigParams = AlgParams(sig);
  F.Issuer = I2d(X509_get_issuer_name(AX), i2d_X509_NAME);
  F.Subject = I2d(X509_get_subject_name(AX), i2d_X509_NAME);
  F.NotBefore = ToFileTime(X509_get0_notBefore(AX));
  F.NotAfter = ToFileTime(X509_get0_notAfter(AX));
  X509_PUBKEY* pub = X509_get_X509_PUBKEY(AX);
  ASN1_OBJECT* keyObj = nullptr;
  const unsigned char* pk = nullptr;
  int pklen = 0;
  X509_ALGOR* palg = nullptr;
  if (!pub || X509_PUBKEY_get0_param(&keyObj, &pk, &pklen, &palg, pub) != 1) return false;
  F.KeyOid = OidText(keyObj);
  F.KeyParams = palg ? AlgParams(palg) : TBytesV();
  F.KeyBits.Data.assign(pk, pk + pklen);
  const ASN1_BIT_STRING *iuid = nullptr, *suid = nullptr;
  X509_get0_uids(AX, &iuid, &suid);
  F.HasIssuerUid = iuid != nullptr;
  F.HasSubjectUid = suid != nullptr;
  F.IssuerUid = BitsOf(iuid);
  F.SubjectUid = BitsOf(suid);
  const int n = X509_get_ext_count(AX);
  for (int i = 0; i < n; ++i) {
    X509_EXTENSION* e = X509_get_ext(AX, i);
    const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(e);
    const BYTE* d = ASN1_STRING_get0_data(v);
    F.Exts.push_back({OidText(X509_EXTENSION_get_object(e)), X509_EXTENSION_get_critical(e) > 0,
                      TBytesV(d, d + ASN1_STRING_length(v))});
  }
  return true;
}

// Lays out the CERT_INFO, then the extension array, then the texts and bytes they point at. It
// follows the two-pass rule of RecordOut: the calls on p are made even when ci is nil, and only
// the stores into the records depend on it.
void FillInfo(const TCertFields& F, TLayout& L, TBlockWriter* W) {
  TPut p{L, W};
  CERT_INFO* ci = p.Rec<CERT_INFO>();
  // The array is reserved in one piece before the loop below, so its entries lie side by side; the
  // text and value of each entry follow later in the block.
  CERT_EXTENSION* exts = F.Exts.empty() ? nullptr : p.Rec<CERT_EXTENSION>(F.Exts.size());
  if (ci) {
    ci->dwVersion = F.Version;
    ci->NotBefore = F.NotBefore;
    ci->NotAfter = F.NotAfter;
    ci->cExtension = static_cast<DWORD>(F.Exts.size());
    ci->rgExtension = exts;
  }
  p.Blob(ci ? &ci->SerialNumber : nullptr, F.SerialLE);
  char* sigOid = p.Str(F.SigOid);
  p.Blob(ci ? &ci->SignatureAlgorithm.Parameters : nullptr, F.SigParams);
  p.Blob(ci ? &ci->Issuer : nullptr, F.Issuer);
  p.Blob(ci ? &ci->Subject : nullptr, F.Subject);
  char* keyOid = p.Str(F.KeyOid);
  p.Blob(ci ? &ci->SubjectPublicKeyInfo.Algorithm.Parameters : nullptr, F.KeyParams);
  BYTE* bits = p.Bytes(F.KeyBits.Data.data(), F.KeyBits.Data.size());
  BYTE* iuid = p.Bytes(F.IssuerUid.Data.data(), F.IssuerUid.Data.size());
  BYTE* suid = p.Bytes(F.SubjectUid.Data.data(), F.SubjectUid.Data.size());
  if (ci) {
    ci->SignatureAlgorithm.pszObjId = sigOid;
    ci->SubjectPublicKeyInfo.Algorithm.pszObjId = keyOid;
    ci->SubjectPublicKeyInfo.PublicKey = {static_cast<DWORD>(F.KeyBits.Data.size()), bits, F.KeyBits.Unused};
    // The pointer, not the size, tells whether an identifier is there: one that is present but
    // empty has size 0 and a pointer that is not nil.
    ci->IssuerUniqueId = {static_cast<DWORD>(F.IssuerUid.Data.size()), F.HasIssuerUid ? iuid : nullptr,
                          F.IssuerUid.Unused};
    ci->SubjectUniqueId = {static_cast<DWORD>(F.SubjectUid.Data.size()), F.HasSubjectUid ? suid : nullptr,
                           F.SubjectUid.Unused};
  }
  for (size_t i = 0; i < F.Exts.size(); ++i) {
    char* oid = p.Str(F.Exts[i].Oid);
    CERT_EXTENSION* e = exts ? &exts[i] : nullptr;
    p.Blob(e ? &e->Value : nullptr, F.Exts[i].Value);
    if (e) {
      e->pszObjId = oid;
      e->fCritical = F.Exts[i].Critical ? 1 : 0;
    }
  }
}

// Parses exactly ASize bytes of certificate DER.
X509* ParseCert(const BYTE* AData, DWORD ASize) {
  if (!AData || ASize == 0) return nullptr;
  const unsigned char* p = AData;
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(ASize));
  // d2i leaves p at the end of what it read. Stopping short of ASize means trailing bytes;
  // refusing them makes the stored DER and its SHA-1 cover the certificate alone.
  if (x && p != AData + ASize) {
    X509_free(x);
    return nullptr;
  }
  return x;
}

// ---------------------------------------------------------------------------
// Contexts and stores. One lock guards them all; handles are checked
// against the live sets, so a stale or foreign pointer answers
// ERROR_INVALID_HANDLE instead of being followed.

struct TStore;

// Ctx points into Der and Info, so neither may change once NewCert has set them up. Refs counts
// the store's own reference, if the context is in a store, plus one for each handle a caller
// holds.
struct TCert {
  CERT_CONTEXT Ctx;  // first: the handle is its address
  int Refs = 1;
  TBytesV Der;
  std::unique_ptr<uint64_t[]> Info;  // the CERT_INFO block, 8-byte aligned
  X509* X = nullptr;
  // Property values as raw bytes by id. The SHA-1 and MD5 properties are not kept here but
  // computed when asked for.
  std::map<DWORD, TBytesV> Props;
  // The store that lists this context, or nil. The pointer holds no count of its own; Hand raises
  // the store's count for each handle given out.
  TStore* Store = nullptr;
  std::string Thumb;  // upper-case hex SHA-1
  // A CNG key the context owns: set in its key context (property 5)
  // without CERT_STORE_NO_CRYPT_RELEASE_FLAG, freed with the context.
  uint64_t OwnedKey = 0;
  void FreeOwnedKey();
  ~TCert() {
    FreeOwnedKey();
    X509_free(X);
  }
};

// The release function is looked up by name. When the module or the export is not found, the
// handle is merely forgotten. Clearing OwnedKey makes a second call, such as the one from the
// destructor, do nothing.
void TCert::FreeOwnedKey() {
  if (!OwnedKey) return;
  HMODULE m = LoadLibraryW(u"Ncrypt.dll");
  using TFree = int32_t (*)(uint64_t);
  if (auto f = m ? reinterpret_cast<TFree>(GetProcAddress(m, "NCryptFreeObject")) : nullptr) f(OwnedKey);
  if (m) FreeLibrary(m);
  OwnedKey = 0;
}

// Refs counts the open store handles plus one for each of its contexts in a caller's hands. The
// contexts in Certs do not count by themselves, or a store that holds any could never end. Dir is
// empty for a memory store, which turns off the file work in AddToStore and SaveProp.
struct TStore {
  int Refs = 1;
  std::vector<TCert*> Certs;  // each holds one reference of its own
  std::string Dir;            // a system store's folder
  bool ReadOnly = false;
  unsigned FileMode = 0600;
};

// Taken once by an export that touches handles, through Guarded or directly. It is not recursive,
// so code that runs under it has to use the internal helpers and must not call another export that
// locks.
std::mutex GLock;
std::unordered_set<const void*> GCerts;   // guarded by GLock
std::unordered_set<const void*> GStores;  // guarded by GLock

// Looks only at the address until the set has confirmed it. The cast back works because Ctx is the
// first member of TCert. The caller has to hold GLock.
TCert* CertOf(PCCERT_CONTEXT ACtx) {
  if (!ACtx || !GCerts.count(ACtx)) return nullptr;
  return reinterpret_cast<TCert*>(const_cast<CERT_CONTEXT*>(ACtx));
}
TStore* StoreOf(HCERTSTORE AStore) {
  if (!AStore || !GStores.count(AStore)) return nullptr;
  return static_cast<TStore*>(AStore);
}

// Thumbprints are compared as text and serve as file names, so the upper case is part of the
// format on disk.
std::string HexUpper(const BYTE* AData, size_t ASize) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < ASize; ++i) s += d[AData[i] >> 4], s += d[AData[i] & 15];
  return s;
}

// A new context (one reference) over the DER, or nil.
TCert* NewCert(const BYTE* AData, DWORD ASize, DWORD AEncoding) {
  X509* x = ParseCert(AData, ASize);
  if (!x) return nullptr;
  TCertFields f;
  if (!ReadFields(x, f)) {
    X509_free(x);
    return nullptr;
  }
  auto* c = new TCert;
  // The context owns x from here on, and its destructor frees it.
  c->X = x;
  c->Der.assign(AData, AData + ASize);
  TLayout sizing;
  FillInfo(f, sizing, nullptr);
  // Allocated as 64-bit words to give the block the alignment the layout counts on, and zeroed by
  // the trailing parentheses. A layout of 41 bytes takes (41 + 7) / 8 + 1 = 7 words, one of them
  // spare.
  c->Info.reset(new uint64_t[(sizing.Size() + 7) / 8 + 1]());
  TLayout layout;
  TBlockWriter w(reinterpret_cast<BYTE*>(c->Info.get()));
  FillInfo(f, layout, &w);
  BYTE sha[SHA_DIGEST_LENGTH];
  // The hash covers the DER exactly as it was passed in. It is the certificate's identity when
  // stores look for duplicates, and its file name.
  SHA1(c->Der.data(), c->Der.size(), sha);
  c->Thumb = HexUpper(sha, sizeof(sha));
  c->Ctx.dwCertEncodingType = AEncoding ? AEncoding : X509_ASN_ENCODING;
  // Points at the context's own copy, not at AData, which the caller is free to release.
  c->Ctx.pbCertEncoded = c->Der.data();
  c->Ctx.cbCertEncoded = ASize;
  c->Ctx.pCertInfo = reinterpret_cast<CERT_INFO*>(c->Info.get());
  c->Ctx.hCertStore = nullptr;
  // Entered into the set last, so a handle can be found only once the context is complete.
  GCerts.insert(c);
  return c;
}

void ReleaseStore(TStore* AStore);

// Drops one reference on the context and leaves the store's count alone, unlike FreeHanded. The
// address leaves the live set before the memory goes, so a later lookup of the old handle does not
// find it.
void ReleaseCert(TCert* ACert) {
  if (--ACert->Refs > 0) return;
  GCerts.erase(ACert);
  delete ACert;
}

// A reference handed to the caller: it also keeps the store alive.
PCCERT_CONTEXT Hand(TCert* ACert) {
  ++ACert->Refs;
  // FreeHanded takes back both counts by looking at Store. Code that detaches a context from its
  // store therefore has to settle the store's count for the handles still out, as the replace and
  // delete paths do.
  if (ACert->Store) ++ACert->Store->Refs;
  return &ACert->Ctx;
}

// Store is read first because ReleaseCert may delete the context. The store comes last because
// dropping its final reference releases its own contexts in turn.
void FreeHanded(TCert* ACert) {
  TStore* s = ACert->Store;
  ReleaseCert(ACert);
  if (s) ReleaseStore(s);
}

// Reaching zero means that no handle and no handed-out context counts on the store any more. Only
// the memory goes; the files of a system store stay.
void ReleaseStore(TStore* AStore) {
  if (--AStore->Refs > 0) return;
  GStores.erase(AStore);
  std::vector<TCert*> certs;
  // The list is taken out first, since the store is deleted before its contexts are released. A
  // context that outlives it is left without a store, not with a stale pointer.
  certs.swap(AStore->Certs);
  delete AStore;
  for (TCert* c : certs) {
    c->Store = nullptr;
    c->Ctx.hCertStore = nullptr;
    ReleaseCert(c);
  }
}

// The properties that are kept in files beside the certificate. Key handles are not among them, as
// a handle means nothing to another process. The test in Persisted names the same ids, so the two
// lines have to change together.
const DWORD PersistedProps[] = {CERT_KEY_PROV_INFO_PROP_ID, CERT_FRIENDLY_NAME_PROP_ID};
bool Persisted(DWORD AId) { return AId == CERT_KEY_PROV_INFO_PROP_ID || AId == CERT_FRIENDLY_NAME_PROP_ID; }

// Key provider information is kept as its strings and numbers, since its
// pointers mean nothing in a file: container, provider (UTF-16 with
// terminators), type, flags, key spec (4 bytes each, little-endian).
TBytesV FlattenProvInfo(const CRYPT_KEY_PROV_INFO& AInfo) {
  // Each string is written as a 4-byte count of UTF-16 units followed by the units, low byte
  // first: "ab" becomes 02 00 00 00 61 00 62 00. A nil string is written like an empty one and
  // comes back as an empty one.
  TBytesV out;
  auto putW = [&](LPCWSTR s) {
    size_t n = 0;
    if (s)
      while (s[n]) ++n;
    const DWORD len = static_cast<DWORD>(n);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(len >> (8 * i)));
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<BYTE>(s[i])), out.push_back(static_cast<BYTE>(s[i] >> 8));
  };
  auto put32 = [&](DWORD v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
  };
  putW(AInfo.pwszContainerName);
  putW(AInfo.pwszProvName);
  put32(AInfo.dwProvType);
  put32(AInfo.dwFlags);
  put32(AInfo.dwKeySpec);
  return out;
}

struct TProvInfo {
  std::u16string Container, Provider;
  DWORD Type = 0, Flags = 0, KeySpec = 0;
};

// Reads the fields in the order FlattenProvInfo writes them and fails unless the data ends right
// after the key spec. With two empty strings that is 4 + 4 + 12 = 20 bytes. The chain of && stops
// at the first field that is too short, so the later ones keep their defaults.
bool UnflattenProvInfo(const TBytesV& AData, TProvInfo& AInfo) {
  size_t at = 0;
  auto get32 = [&](DWORD& v) {
    if (at + 4 > AData.size()) return false;
    v = AData[at] | (AData[at + 1] << 8) | (AData[at + 2] << 16) | (static_cast<DWORD>(AData[at + 3]) << 24);
    at += 4;
    return true;
  };
  auto getW = [&](std::u16string& s) {
    DWORD n;
    // Compared by division, so a huge count cannot overflow: with 6 bytes left, at most 3 units
    // are accepted.
    if (!get32(n) || n > (AData.size() - at) / 2) return false;
    s.clear();
    for (DWORD i = 0; i < n; ++i, at += 2) s += static_cast<char16_t>(AData[at] | (AData[at + 1] << 8));
    return true;
  };
  return getW(AInfo.Container) && getW(AInfo.Provider) && get32(AInfo.Type) && get32(AInfo.Flags) &&
         get32(AInfo.KeySpec) && at == AData.size();
}

// Mirrors one property into the store's folder, in a file named by thumbprint, a dot and the
// property id. A property that is no longer in the map has its file removed. Memory stores,
// contexts without a store and ids that are not persistent are passed over.
void SaveProp(TCert* ACert, DWORD AId) {
  TStore* s = ACert->Store;
  if (!s || s->Dir.empty() || !Persisted(AId)) return;
  const std::string path = s->Dir + "/" + ACert->Thumb + "." + std::to_string(AId);
  auto it = ACert->Props.find(AId);
  if (it == ACert->Props.end())
    unlink(path.c_str());
  else
    WriteFileAtomic(path, it->second, s->FileMode);
}

// Adds a context of the DER to the store (or answers the one there).
DWORD AddToStore(TStore* AStore, const BYTE* AData, DWORD ASize, DWORD AEncoding, DWORD ADisposition,
                 const std::map<DWORD, TBytesV>* AProps, TCert** AResult) {
  // Answers 0 or an error code and expects GLock to be held. *AResult carries no reference for the
  // caller, so it has to go through Hand before the lock is released. The read-only test comes
  // before any parsing.
  if (AStore->ReadOnly) return ERROR_ACCESS_DENIED;
  if (ADisposition < CERT_STORE_ADD_NEW || ADisposition > 7) return ERROR_INVALID_PARAMETER;
  TCert* fresh = NewCert(AData, ASize, AEncoding);
  if (!fresh) return CRYPT_E_ASN1_BADTAG;
  TCert* existing = nullptr;
  // Two certificates are the same when the SHA-1 of their DER is the same. If
  // CERT_STORE_ADD_ALWAYS has put in duplicates, the last one is taken.
  for (TCert* c : AStore->Certs)
    if (c->Thumb == fresh->Thumb) existing = c;
  if (existing && ADisposition != CERT_STORE_ADD_ALWAYS) {
    if (ADisposition == CERT_STORE_ADD_NEW) {
      ReleaseCert(fresh);
      return CRYPT_E_EXISTS;
    }
    if (ADisposition != CERT_STORE_ADD_REPLACE_EXISTING) {  // use or update the one there
      ReleaseCert(fresh);
      *AResult = existing;
      return 0;
    }
    AStore->Certs.erase(std::find(AStore->Certs.begin(), AStore->Certs.end(), existing));
    // Its handed references held the store; out of it, they no longer do.
    const auto handed = existing->Refs - 1;
    existing->Store = nullptr;
    existing->Ctx.hCertStore = nullptr;
    // Drops the store's own reference. Handles still out live on without a store, and the loop
    // below gives back the store counts they had taken: with two handles out Refs was 3, handed is
    // 2, and the store is released twice.
    ReleaseCert(existing);
    for (auto i = handed; i > 0; --i) ReleaseStore(AStore);
  }
  if (AProps) fresh->Props = *AProps;
  fresh->Store = AStore;
  fresh->Ctx.hCertStore = AStore;
  AStore->Certs.push_back(fresh);
  if (!AStore->Dir.empty()) {
    // When the file cannot be written the new list entry is undone, so memory does not show a
    // certificate that the folder does not hold.
    if (!WriteFileAtomic(AStore->Dir + "/" + fresh->Thumb + ".cer", fresh->Der, AStore->FileMode)) {
      AStore->Certs.pop_back();
      fresh->Store = nullptr;
      ReleaseCert(fresh);
      return ERROR_ACCESS_DENIED;
    }
    // This clears old files too: a persistent property that the new context lacks has its file
    // removed.
    for (DWORD id : PersistedProps) SaveProp(fresh, id);
  }
  *AResult = fresh;
  return 0;
}

// One row for each system store location: the flag for lookups, the name for enumeration
// callbacks, the folder for the path, and Machine, which picks the base folder and the wider
// access modes.
struct TLocation {
  DWORD Flag;
  const char16_t* Name;
  const char* Folder;
  bool Machine;
};
const TLocation Locations[] = {
    {CERT_SYSTEM_STORE_CURRENT_USER, u"CurrentUser", "CurrentUser", false},
    {CERT_SYSTEM_STORE_LOCAL_MACHINE, u"LocalMachine", "LocalMachine", true},
    {CERT_SYSTEM_STORE_CURRENT_SERVICE, u"CurrentService", "CurrentService", true},
    {CERT_SYSTEM_STORE_SERVICES, u"Services", "Services", true},
    {CERT_SYSTEM_STORE_USERS, u"Users", "Users", true},
    {CERT_SYSTEM_STORE_CURRENT_USER_GROUP_POLICY, u"CurrentUserGroupPolicy", "CurrentUserGroupPolicy", false},
    {CERT_SYSTEM_STORE_LOCAL_MACHINE_GROUP_POLICY, u"LocalMachineGroupPolicy", "LocalMachineGroupPolicy", true},
    {CERT_SYSTEM_STORE_LOCAL_MACHINE_ENTERPRISE, u"LocalMachineEnterprise", "LocalMachineEnterprise", true},
};

// Only the location bits count, so other open flags may be set as well. A location that is not in
// the table gives nil, which callers report as ERROR_INVALID_PARAMETER.
const TLocation* LocationOf(DWORD AFlags) {
  const DWORD loc = AFlags & CERT_SYSTEM_STORE_LOCATION_MASK;
  for (const TLocation& l : Locations)
    if (l.Flag == loc) return &l;
  return nullptr;
}

std::string LocationDir(const TLocation& ALoc) {
  const std::string base =
      ALoc.Machine ? MachineDir("KV_CERTSTORE_MACHINE_DIR", "certstore") : UserDir("certstore");
  // An unknown home folder stays empty and does not turn into a folder directly under the root;
  // callers test for that.
  return base.empty() ? base : base + "/" + ALoc.Folder;
}

// A store name becomes a single folder name below the location, so it may hold neither a slash nor
// a zero byte and may not be empty, "." or "..". "My" passes, "a/b" does not.
bool SafeStoreName(const std::string& AName) {
  return !AName.empty() && AName != "." && AName != ".." && AName.find('/') == std::string::npos &&
         AName.find('\0') == std::string::npos;
}

// Opens, creates or deletes the folder of a store and, on opening, loads its content into memory.
// Files that other processes add later are seen only by a new open. GLock has to be held. The new
// store has one reference, which is the caller's; a deletion succeeds with a nil handle.
DWORD OpenSystemStore(const std::string& AName, DWORD AFlags, HCERTSTORE& AResult) {
  // Only a flag word of zero falls back to the current user. Any other flags have to name a
  // location from the table.
  const TLocation* loc = LocationOf(AFlags ? AFlags : CERT_SYSTEM_STORE_CURRENT_USER);
  if (!loc || !SafeStoreName(AName)) return ERROR_INVALID_PARAMETER;
  const std::string base = LocationDir(*loc);
  if (base.empty()) return ERROR_FILE_NOT_FOUND;
  const std::string dir = base + "/" + AName;
  const unsigned dirMode = loc->Machine ? 0755 : 0700;
  if (AFlags & CERT_STORE_DELETE_FLAG) {
    DIR* d = opendir(dir.c_str());
    if (!d) return ERROR_FILE_NOT_FOUND;
    // rmdir works only on an empty folder, so the entries go first.
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) unlinkat(dirfd(d), e->d_name, 0);
    closedir(d);
    rmdir(dir.c_str());
    AResult = nullptr;
    return 0;
  }
  struct stat st;
  const bool exists = stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!exists && (AFlags & CERT_STORE_OPEN_EXISTING_FLAG)) return ERROR_FILE_NOT_FOUND;
  if (exists && (AFlags & CERT_STORE_CREATE_NEW_FLAG)) return ERROR_ALREADY_EXISTS;
  // A missing store that is opened read-only and need not exist is no error: it comes back empty,
  // and no folder is made for it.
  if (!exists && !(AFlags & CERT_STORE_READONLY_FLAG) && !MakeDirs(dir, dirMode)) return ERROR_ACCESS_DENIED;
  auto* s = new TStore;
  s->Dir = dir;
  s->ReadOnly = (AFlags & CERT_STORE_READONLY_FLAG) != 0;
  s->FileMode = loc->Machine ? 0644 : 0600;
  GStores.insert(s);
  if (DIR* d = opendir(dir.c_str())) {
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // 44 characters are the 40 hex digits of a SHA-1 and ".cer". The test passes over property
      // files, which end in a number, and temporaries, whose names are longer.
      if (n.size() == 44 && n.compare(40, 4, ".cer") == 0) names.push_back(n.substr(0, 40));
    }
    closedir(d);
    // readdir promises no order; sorting by thumbprint keeps the enumeration order the same from
    // one open to the next.
    std::sort(names.begin(), names.end());
    for (const std::string& thumb : names) {
      TBytesV der;
      // A file that cannot be read or parsed is passed over, so one bad entry does not keep the
      // rest of the store from opening.
      if (!ReadWholeFile(dir + "/" + thumb + ".cer", der) || der.empty()) continue;
      TCert* c = NewCert(der.data(), static_cast<DWORD>(der.size()), X509_ASN_ENCODING);
      if (!c) continue;
      for (DWORD id : PersistedProps) {
        TBytesV v;
        if (ReadWholeFile(dir + "/" + thumb + "." + std::to_string(id), v)) c->Props[id] = v;
      }
      c->Store = s;
      c->Ctx.hCertStore = s;
      s->Certs.push_back(c);
    }
  }
  AResult = s;
  return 0;
}

// Runs the body under GLock and turns its answer into the form of the API: 0 gives 1, and any
// other value becomes the last error and gives 0. C++ exceptions end here, so none of them reaches
// the caller of an export.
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
    return Fail(NTE_FAIL);
  }
}

// ---------------------------------------------------------------------------
// Object identifiers.

struct TOidRow {
  const char* Oid;
  const char16_t* Name;
  DWORD Group;
  // A signature row carries the id of its hash, not one for the whole scheme. 0 means the row has
  // no id to be found by.
  ALG_ID AlgId;
};

const TOidRow OidRows[] = {
    {"1.3.14.3.2.26", u"sha1", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA1},
    {"2.16.840.1.101.3.4.2.1", u"sha256", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA_256},
    {"2.16.840.1.101.3.4.2.2", u"sha384", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA_384},
    {"2.16.840.1.101.3.4.2.3", u"sha512", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA_512},
    {"1.2.840.113549.2.5", u"md5", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_MD5},
    {"2.16.840.1.101.3.4.1.2", u"aes128", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, CALG_AES_128},
    {"2.16.840.1.101.3.4.1.22", u"aes192", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, CALG_AES_192},
    {"2.16.840.1.101.3.4.1.42", u"aes256", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, CALG_AES_256},
    {"1.2.840.113549.3.7", u"3des", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, CALG_3DES},
    {"1.2.840.113549.1.1.1", u"RSA", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_RSA_KEYX},
    {"1.2.840.10040.4.1", u"DSA", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_DSS_SIGN},
    {"1.2.840.10045.2.1", u"ECC", CRYPT_PUBKEY_ALG_OID_GROUP_ID, 0},
    {"1.2.840.10046.2.1", u"DH", CRYPT_PUBKEY_ALG_OID_GROUP_ID, 0},
    {"1.2.840.113549.1.1.4", u"md5RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_MD5},
    {"1.2.840.113549.1.1.5", u"sha1RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA1},
    {"1.2.840.113549.1.1.11", u"sha256RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA_256},
    {"1.2.840.113549.1.1.12", u"sha384RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA_384},
    {"1.2.840.113549.1.1.13", u"sha512RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA_512},
    {"1.2.840.113549.1.1.10", u"RSASSA-PSS", CRYPT_SIGN_ALG_OID_GROUP_ID, 0},
    {"1.2.840.10045.4.1", u"sha1ECDSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA1},
    {"1.2.840.10045.4.3.2", u"sha256ECDSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA_256},
    {"1.2.840.10045.4.3.3", u"sha384ECDSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA_384},
    {"1.2.840.10045.4.3.4", u"sha512ECDSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA_512},
    {"1.2.840.10040.4.3", u"sha1DSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA1},
    {"2.5.4.3", u"CN", CRYPT_RDN_ATTR_OID_GROUP_ID, 0},
    {"2.5.4.7", u"L", CRYPT_RDN_ATTR_OID_GROUP_ID, 0},
    {"2.5.4.10", u"O", CRYPT_RDN_ATTR_OID_GROUP_ID, 0},
    {"2.5.4.11", u"OU", CRYPT_RDN_ATTR_OID_GROUP_ID, 0},
    {"1.2.840.113549.1.9.1", u"E", CRYPT_RDN_ATTR_OID_GROUP_ID, 0},
    {"2.5.4.6", u"C", CRYPT_RDN_ATTR_OID_GROUP_ID, 0},
    {"2.5.4.8", u"S", CRYPT_RDN_ATTR_OID_GROUP_ID, 0},
    {"2.5.4.9", u"STREET", CRYPT_RDN_ATTR_OID_GROUP_ID, 0},
    {"2.5.4.12", u"T", CRYPT_RDN_ATTR_OID_GROUP_ID, 0},
    {"2.5.4.42", u"G", CRYPT_RDN_ATTR_OID_GROUP_ID, 0},
    {"2.5.4.43", u"I", CRYPT_RDN_ATTR_OID_GROUP_ID, 0},
    {"2.5.4.4", u"SN", CRYPT_RDN_ATTR_OID_GROUP_ID, 0},
    {"0.9.2342.19200300.100.1.25", u"DC", CRYPT_RDN_ATTR_OID_GROUP_ID, 0},
    {"2.5.4.5", u"SERIALNUMBER", CRYPT_RDN_ATTR_OID_GROUP_ID, 0},
    {"2.5.4.17", u"PostalCode", CRYPT_RDN_ATTR_OID_GROUP_ID, 0},
    {"2.5.4.13", u"Description", CRYPT_RDN_ATTR_OID_GROUP_ID, 0},
    {"0.9.2342.19200300.100.1.1", u"UID", CRYPT_RDN_ATTR_OID_GROUP_ID, 0},
    {"2.5.29.14", u"Subject Key Identifier", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0},
    {"2.5.29.35", u"Authority Key Identifier", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0},
    {"2.5.29.1", u"Authority Key Identifier", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0},
    {"2.5.29.15", u"Key Usage", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0},
    {"2.5.29.17", u"Subject Alternative Name", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0},
    {"2.5.29.18", u"Issuer Alternative Name", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0},
    {"2.5.29.19", u"Basic Constraints", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0},
    {"2.5.29.37", u"Enhanced Key Usage", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0},
    {"2.5.29.31", u"CRL Distribution Points", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0},
    {"2.5.29.32", u"Certificate Policies", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0},
    {"2.5.29.30", u"Name Constraints", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0},
    {"1.3.6.1.5.5.7.1.1", u"Authority Information Access", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0},
    {"1.2.840.113549.1.9.3", u"Content Type", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0},
    {"1.2.840.113549.1.9.4", u"Message Digest", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0},
    {"1.2.840.113549.1.9.5", u"Signing Time", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0},
    {"1.3.6.1.5.5.7.3.1", u"Server Authentication", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, 0},
    {"1.3.6.1.5.5.7.3.2", u"Client Authentication", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, 0},
    {"1.3.6.1.5.5.7.3.3", u"Code Signing", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, 0},
    {"1.3.6.1.5.5.7.3.4", u"Secure Email", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, 0},
    {"1.3.6.1.5.5.7.3.8", u"Time Stamping", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, 0},
    {"1.3.6.1.5.5.7.3.9", u"OCSP Signing", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, 0},
    {"1.3.6.1.4.1.311.10.3.4", u"Encrypting File System", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, 0},
    {"1.3.6.1.4.1.311.20.2.2", u"Smart Card Logon", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, 0},
    {"2.5.29.37.0", u"Any Purpose", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, 0},
};

// The records CryptFindOIDInfo hands out, made once and kept.
const std::vector<CRYPT_OID_INFO>& OidInfos() {
  // The vector is complete before anyone sees it and does not change or go away afterwards, so
  // record pointers in callers' hands stay valid. The initializer of a local static runs once even
  // when several threads arrive together.
  static const std::vector<CRYPT_OID_INFO>* LInfos = [] {
    auto* v = new std::vector<CRYPT_OID_INFO>;
    for (const TOidRow& r : OidRows) {
      CRYPT_OID_INFO i{};
      i.cbSize = sizeof(CRYPT_OID_INFO);
      i.pszOID = r.Oid;
      i.pwszName = reinterpret_cast<LPCWSTR>(r.Name);
      i.dwGroupId = r.Group;
      i.Algid = r.AlgId;
      v->push_back(i);
    }
    return v;
  }();
  return *LInfos;
}

// Folds only the letters a to z; other characters have to match exactly. The strings are equal
// only when both end at the same place, so "CN" does not match "CNX".
bool SameNoCase(const char16_t* A, const Char* B) {
  for (;; ++A, ++B) {
    Char a = *A, b = *B;
    if (a >= 'a' && a <= 'z') a = static_cast<Char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<Char>(b - 32);
    if (a != b) return false;
    if (!a) return true;
  }
}

// The RDN key of an identifier, or empty.
std::u16string RdnKey(const std::string& AOid) {
  for (const TOidRow& r : OidRows)
    if (r.Group == CRYPT_RDN_ATTR_OID_GROUP_ID && AOid == r.Oid) return r.Name;
  return std::u16string();
}

std::string RdnOid(const std::u16string& AKey) {
  // An unknown key gives an empty string, which TextToName reports as a fault at the position of
  // that key.
  for (const TOidRow& r : OidRows)
    if (r.Group == CRYPT_RDN_ATTR_OID_GROUP_ID && SameNoCase(r.Name, reinterpret_cast<const Char*>(AKey.c_str())))
      return r.Oid;
  return std::string();
}

// ---------------------------------------------------------------------------
// Names as text.

std::u16string ValueText(const ASN1_STRING* AValue) {
  // Reads the bytes by the encoding that the ASN.1 type stands for. An incomplete character at the
  // end of a two-byte or four-byte type is dropped.
  const BYTE* d = ASN1_STRING_get0_data(AValue);
  const int n = ASN1_STRING_length(AValue);
  std::u16string out;
  switch (ASN1_STRING_type(AValue)) {
    case V_ASN1_UTF8STRING:
      return Widen(std::string(reinterpret_cast<const char*>(d), static_cast<size_t>(n)));
    case V_ASN1_BMPSTRING:
      for (int i = 0; i + 1 < n; i += 2) out += static_cast<char16_t>((d[i] << 8) | d[i + 1]);
      return out;
    case V_ASN1_UNIVERSALSTRING:
      for (int i = 0; i + 3 < n; i += 4) {
        uint32_t c = (static_cast<uint32_t>(d[i]) << 24) | (d[i + 1] << 16) | (d[i + 2] << 8) | d[i + 3];
        // Numbers that are no character become the replacement character, so a lone surrogate
        // cannot get into the text from here.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        // Characters beyond 16 bits take a surrogate pair. U+1F600 leaves F600 after the
        // subtraction, which gives D83D and DE00.
        if (c >= 0x10000) {
          c -= 0x10000;
          out += static_cast<char16_t>(0xD800 + (c >> 10));
          out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else
          out += static_cast<char16_t>(c);
      }
      return out;
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_T61STRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_VIDEOTEXSTRING:
    case V_ASN1_GENERALSTRING:
      // One byte is one character here, so bytes from 80 hex up are read as Latin-1.
      for (int i = 0; i < n; ++i) out += static_cast<char16_t>(d[i]);
      return out;
    default: {  // not text: the content in hex after "#"
      static const char* hex = "0123456789ABCDEF";
      out = u"#";
      for (int i = 0; i < n; ++i) out += static_cast<char16_t>(hex[d[i] >> 4]), out += static_cast<char16_t>(hex[d[i] & 15]);
      return out;
    }
  }
}

bool NeedsQuotes(const std::u16string& AValue) {
  // Has to come first, because front() and back() of an empty string are undefined. An empty value
  // is thus written as a pair of quotes.
  if (AValue.empty()) return true;
  // Blanks at either end would be trimmed away when the text is read back.
  for (char16_t c : {AValue.front(), AValue.back()})
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') return true;
  return AValue.find_first_of(u",+=\"\r\n<>#;") != std::u16string::npos;
}

X509_NAME* ParseName(const CERT_NAME_BLOB* AName) {
  // An empty blob may come with a nil pointer, but nil with a size is refused. Bytes left over
  // after the name make it invalid as well. The caller frees the result.
  if (!AName || (AName->cbData && !AName->pbData)) return nullptr;
  const unsigned char* p = AName->pbData;
  X509_NAME* n = d2i_X509_NAME(nullptr, &p, static_cast<long>(AName->cbData));
  if (n && p != AName->pbData + AName->cbData) {
    X509_NAME_free(n);
    return nullptr;
  }
  return n;
}

// The system's string forms of a name.
bool NameToText(X509_NAME* AName, DWORD AStrType, std::u16string& AOut) {
  const DWORD type = AStrType & 0xFFFF;
  if (type < CERT_SIMPLE_NAME_STR || type > CERT_X500_NAME_STR) return false;
  const bool quote = !(AStrType & CERT_NAME_STR_NO_QUOTING_FLAG);
  const char16_t* rdnSep = (AStrType & CERT_NAME_STR_SEMICOLON_FLAG) ? u"; "
                           : (AStrType & CERT_NAME_STR_CRLF_FLAG)    ? u"\r\n"
                                                                     : u", ";
  const char16_t* attrSep = (AStrType & CERT_NAME_STR_NO_PLUS_FLAG) ? u" " : u" + ";
  // Entries grouped by their RDN, in encoded order.
  std::vector<std::vector<X509_NAME_ENTRY*>> rdns;
  const int n = X509_NAME_entry_count(AName);
  int last = -1;
  for (int i = 0; i < n; ++i) {
    X509_NAME_ENTRY* e = X509_NAME_get_entry(AName, i);
    // Entries with the same set number belong to one RDN: the numbers 0, 1, 1, 2 make three
    // groups, the middle one with two entries.
    const int set = X509_NAME_ENTRY_set(e);
    if (rdns.empty() || set != last) rdns.emplace_back();
    last = set;
    rdns.back().push_back(e);
  }
  // Turns round whole RDNs after the grouping, so the attributes within one RDN keep their order.
  if (AStrType & CERT_NAME_STR_REVERSE_FLAG) std::reverse(rdns.begin(), rdns.end());
  AOut.clear();
  for (size_t r = 0; r < rdns.size(); ++r) {
    if (r) AOut += rdnSep;
    for (size_t a = 0; a < rdns[r].size(); ++a) {
      if (a) AOut += attrSep;
      X509_NAME_ENTRY* e = rdns[r][a];
      const std::string oid = OidText(X509_NAME_ENTRY_get_object(e));
      if (type != CERT_SIMPLE_NAME_STR) {
        std::u16string key = type == CERT_X500_NAME_STR ? RdnKey(oid) : std::u16string();
        // A type that the table does not know is written with its digits, in the X.500 form as
        // OID.1.2.3=, which TextToName can read back.
        if (key.empty()) key = (type == CERT_X500_NAME_STR ? u"OID." : u"") + Widen(oid);
        AOut += key + u"=";
      }
      std::u16string v = ValueText(X509_NAME_ENTRY_get_data(e));
      if (quote && NeedsQuotes(v)) {
        std::u16string q = u"\"";
        // A quote within a quoted value is doubled, so a"b becomes "a""b".
        for (char16_t c : v) q += c == u'"' ? std::u16string(u"\"\"") : std::u16string(1, c);
        v = q + u"\"";
      }
      AOut += v;
    }
  }
  return true;
}

// The answer counts the terminator. A short buffer gets a cut but terminated text: "hello" into 4
// characters writes "hel" and answers 4, while a call without a buffer answers 6.
DWORD TextOut(const std::u16string& AText, LPWSTR ABuffer, DWORD ACount) {
  const size_t need = AText.size() + 1;
  if (!ABuffer || ACount == 0) return static_cast<DWORD>(need);
  const size_t n = std::min<size_t>(AText.size(), ACount - 1);
  std::memcpy(ABuffer, AText.data(), n * sizeof(Char));
  ABuffer[n] = 0;
  return static_cast<DWORD>(n + 1);
}

bool IsPrintableChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
         std::u16string_view(u" '()+,-./:=?").find(c) != std::u16string_view::npos;
}

// PrintableString where it fits; IA5String for e-mail addresses and domain
// components of 7-bit text; UTF8String otherwise.
int ValueTypeFor(const std::string& AOid, const std::u16string& AValue) {
  // An empty value counts as printable. "a@b" does not, because of the @, so it becomes an
  // IA5String under the e-mail identifier and a UTF8String under CN.
  if (std::all_of(AValue.begin(), AValue.end(), IsPrintableChar)) return V_ASN1_PRINTABLESTRING;
  const bool ascii = std::all_of(AValue.begin(), AValue.end(), [](char16_t c) { return c < 0x80; });
  if (ascii && (AOid == "1.2.840.113549.1.9.1" || AOid == "0.9.2342.19200300.100.1.25")) return V_ASN1_IA5STRING;
  return V_ASN1_UTF8STRING;
}

// Parses the system's X.500 text into name DER; AErrorAt is the offset of
// the fault.
DWORD TextToName(const std::u16string& AText, DWORD AStrType, TBytesV& AOut, size_t& AErrorAt) {
  // Works in three steps: scan the text into attributes, group them into RDNs, then build an
  // X509_NAME and encode it. Empty text passes the scan and gives the empty name, 30 00. AErrorAt
  // is set only for faults found during the scan.
  const DWORD type = AStrType & 0xFFFF;
  if (type != 0 && (type < CERT_SIMPLE_NAME_STR || type > CERT_X500_NAME_STR)) return ERROR_INVALID_PARAMETER;
  // A separator flag narrows the choice to its own characters, the comma flag before the others.
  // Without one of these flags both comma and semicolon separate RDNs.
  auto isRdnSep = [&](char16_t c) {
    if (AStrType & CERT_NAME_STR_COMMA_FLAG) return c == u',';
    if (AStrType & CERT_NAME_STR_SEMICOLON_FLAG) return c == u';';
    if (AStrType & CERT_NAME_STR_CRLF_FLAG) return c == u'\r' || c == u'\n';
    return c == u',' || c == u';';
  };
  auto isAttrSep = [&](char16_t c) { return !(AStrType & CERT_NAME_STR_NO_PLUS_FLAG) && c == u'+'; };
  // CR and LF are blanks around keys and values too, so that a CR LF pair
  // (or any run of them) is one separator under CERT_NAME_STR_CRLF_FLAG.
  auto isBlank = [&](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  struct TAttr {
    std::string Oid;
    std::u16string Value;
    bool NewRdn;
  };
  std::vector<TAttr> attrs;
  size_t i = 0;
  const size_t n = AText.size();
  auto skip = [&] {
    while (i < n && isBlank(AText[i])) ++i;
  };
  skip();
  bool newRdn = true;
  while (i < n) {
    // The key runs up to the equals sign. Meeting a separator or the end first means an attribute
    // without a value, such as the CN in "CN, O=x", and the fault is placed at the start of that
    // key.
    const size_t keyAt = i;
    while (i < n && AText[i] != u'=' && !isRdnSep(AText[i]) && !isAttrSep(AText[i])) ++i;
    if (i >= n || AText[i] != u'=') {
      AErrorAt = keyAt;
      return CRYPT_E_INVALID_X500_STRING;
    }
    std::u16string key = AText.substr(keyAt, i - keyAt);
    while (!key.empty() && isBlank(key.back())) key.pop_back();
    ++i;  // '='
    std::string oid;
    if (key.size() > 4 && (key.compare(0, 4, u"OID.") == 0 || key.compare(0, 4, u"oid.") == 0)) key = key.substr(4);
    if (!key.empty() && key[0] >= u'0' && key[0] <= u'9') {
      oid = Narrow(reinterpret_cast<const Char*>(key.c_str()));
      // This object only checks that the digits form an identifier. The text is kept and converted
      // again when the name is built.
      ASN1_OBJECT* o = OBJ_txt2obj(oid.c_str(), 1);
      if (!o) oid.clear();
      ASN1_OBJECT_free(o);
    } else
      oid = RdnOid(key);
    if (oid.empty()) {
      AErrorAt = keyAt;
      return CRYPT_E_INVALID_X500_STRING;
    }
    skip();
    std::u16string value;
    // Between quotes, separators and blanks belong to the value, and two quotes in a row stand for
    // one: "a ""b"", c" is read as a "b", c. Under the no-quoting flag a quote is an ordinary
    // character.
    if (i < n && AText[i] == u'"' && !(AStrType & CERT_NAME_STR_NO_QUOTING_FLAG)) {
      const size_t quoteAt = i++;
      bool closed = false;
      while (i < n) {
        if (AText[i] == u'"') {
          if (i + 1 < n && AText[i + 1] == u'"') {
            value += u'"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        value += AText[i++];
      }
      if (!closed) {
        AErrorAt = quoteAt;
        return CRYPT_E_INVALID_X500_STRING;
      }
      while (i < n && isBlank(AText[i]) && !isRdnSep(AText[i])) ++i;  // up to the separator
      // After the closing quote only blanks may stand before the next separator or the end of the
      // text.
      if (i < n && !isRdnSep(AText[i]) && !isAttrSep(AText[i])) {
        AErrorAt = i;
        return CRYPT_E_INVALID_X500_STRING;
      }
    } else {
      while (i < n && !isRdnSep(AText[i]) && !isAttrSep(AText[i])) value += AText[i++];
      while (!value.empty() && isBlank(value.back())) value.pop_back();
    }
    attrs.push_back({oid, value, newRdn});
    if (i < n) {
      // A plus sign leaves newRdn false, which puts the next attribute into the same RDN as this
      // one.
      newRdn = isRdnSep(AText[i]);
      ++i;
      skip();
      if (i >= n) {  // a separator at the end
        AErrorAt = i;
        return CRYPT_E_INVALID_X500_STRING;
      }
    }
  }
  // RDNs in text order; reversed on request.
  std::vector<std::vector<TAttr>> rdns;
  for (const TAttr& a : attrs) {
    if (a.NewRdn || rdns.empty()) rdns.emplace_back();
    rdns.back().push_back(a);
  }
  if (AStrType & CERT_NAME_STR_REVERSE_FLAG) std::reverse(rdns.begin(), rdns.end());
  X509_NAME* name = X509_NAME_new();
  if (!name) return ERROR_NOT_ENOUGH_MEMORY;
  DWORD e = 0;
  int set = -1;
  for (const auto& rdn : rdns) {
    ++set;
    for (const TAttr& a : rdn) {
      const int vt = ValueTypeFor(a.Oid, a.Value);
      std::string bytes;
      if (vt == V_ASN1_UTF8STRING)
        bytes = StringToUtf8(StringView(reinterpret_cast<const Char*>(a.Value.data()), a.Value.size()));
      else
        for (char16_t c : a.Value) bytes += static_cast<char>(c);
      ASN1_OBJECT* o = OBJ_txt2obj(a.Oid.c_str(), 1);
      // A set argument of 0 opens a new RDN, and -1 puts the entry into the RDN of the entry
      // before it. The first attribute is told by its address, so the loop variable has to stay a
      // reference into rdn.
      const bool ok = o && X509_NAME_add_entry_by_OBJ(name, o, vt, reinterpret_cast<const unsigned char*>(bytes.data()),
                                                      static_cast<int>(bytes.size()), -1, &a == &rdn.front() ? 0 : -1) == 1;
      ASN1_OBJECT_free(o);
      if (!ok) e = CRYPT_E_INVALID_X500_STRING;
    }
  }
  (void)set;
  if (!e) {
    AOut = I2d(name, i2d_X509_NAME);
    if (AOut.empty()) e = CRYPT_E_INVALID_X500_STRING;
  }
  X509_NAME_free(name);
  return e;
}

// ---------------------------------------------------------------------------
// Public keys through the CNG stand-in.

// Bound by name from "Bcrypt.dll", as an application would; providers are
// opened once per algorithm and kept.
constexpr uint32_t BCRYPT_RSAPUBLIC_MAGIC = 0x31415352;
constexpr uint32_t BCRYPT_ECDSA_PUBLIC_P256_MAGIC = 0x31534345;
constexpr uint32_t BCRYPT_ECDSA_PUBLIC_P384_MAGIC = 0x33534345;
constexpr uint32_t BCRYPT_ECDSA_PUBLIC_P521_MAGIC = 0x35534345;
// Head of the CNG blob of an RSA key, six 32-bit fields without padding. For a public key the
// exponent and then the modulus follow, both big-endian.
struct TRsaBlobHeader {
  uint32_t Magic, BitLength, cbPublicExp, cbModulus, cbPrime1, cbPrime2;
};
// Head of the CNG blob of an EC key. X and Y of the public point follow, each exactly cbKey bytes
// long.
struct TEccBlobHeader {
  uint32_t Magic, cbKey;
};
using TOpenAlg = int32_t (*)(void**, LPCWSTR, LPCWSTR, uint32_t);
using TImportKeyPair = int32_t (*)(void*, void*, LPCWSTR, void**, BYTE*, uint32_t, uint32_t);

FARPROC CngExport(const char* AName) {
  HMODULE m = LoadLibraryW(u"Bcrypt.dll");
  if (!m) return nullptr;
  FARPROC p = GetProcAddress(m, AName);
  FreeLibrary(m);
  return p;
}

// Uses a lock of its own, so it does not matter whether GLock is held. Only a provider that opened
// is kept; after a failure the next call tries again. The handle is shared by later callers, so
// nobody may close it.
void* CngAlgorithm(const Char* AName) {
  static std::mutex LLock;
  static auto* LAlgs = new std::map<std::u16string, void*>;
  std::lock_guard<std::mutex> guard(LLock);
  auto it = LAlgs->find(AName);
  if (it != LAlgs->end()) return it->second;
  auto open = reinterpret_cast<TOpenAlg>(CngExport("BCryptOpenAlgorithmProvider"));
  void* h = nullptr;
  if (!open || open(&h, AName, nullptr, 0) != 0) return nullptr;
  (*LAlgs)[AName] = h;
  return h;
}

// Pads on the left to exactly ALength bytes: 3 in four bytes is 00 00 00 03. A value that does not
// fit gives an empty vector. EC coordinates need the fixed width, since their leading bytes may
// happen to be zero.
TBytesV BigEndian(const BIGNUM* AValue, size_t ALength) {
  TBytesV out(ALength);
  if (BN_bn2binpad(AValue, out.data(), static_cast<int>(ALength)) < 0) return TBytesV();
  return out;
}

}  // namespace

namespace wincrypt {

// Builds the SubjectPublicKeyInfo: a SEQUENCE of the algorithm (identifier and parameters) and a
// bit string with the key. The parameters go in as ready-made DER, so a missing parameter field
// simply adds nothing. An identifier that cannot be encoded gives an empty vector.
TBytesV SpkiDer(const CERT_PUBLIC_KEY_INFO& AInfo) {
  TBytesV oid = OidDer(AInfo.Algorithm.pszObjId);
  if (oid.empty()) return oid;
  TBytesV params(AInfo.Algorithm.Parameters.pbData, AInfo.Algorithm.Parameters.pbData + AInfo.Algorithm.Parameters.cbData);
  // The content of a bit string starts with a byte that counts its unused bits, 0 to 7.
  TBytesV bits{static_cast<BYTE>(AInfo.PublicKey.cUnusedBits & 7)};
  if (AInfo.PublicKey.cbData) bits.insert(bits.end(), AInfo.PublicKey.pbData, AInfo.PublicKey.pbData + AInfo.PublicKey.cbData);
  return DerTlv(0x30, Cat({DerTlv(0x30, Cat({oid, params})), DerTlv(0x03, bits)}));
}

// Goes back to DER and lets OpenSSL decode it, so the key types OpenSSL can read need no code
// here. The pointers are tested first because SpkiDer follows them. nil means failure; otherwise
// the caller frees the key.
EVP_PKEY* PublicKeyOf(const CERT_PUBLIC_KEY_INFO& AInfo) {
  if (!AInfo.Algorithm.pszObjId || (AInfo.PublicKey.cbData && !AInfo.PublicKey.pbData) ||
      (AInfo.Algorithm.Parameters.cbData && !AInfo.Algorithm.Parameters.pbData))
    return nullptr;
  TBytesV der = SpkiDer(AInfo);
  const unsigned char* p = der.data();
  return der.empty() ? nullptr : d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
}

// Turns SubjectPublicKeyInfo DER into the record form under the size protocol of RecordOut. It is
// the counterpart of SpkiDer.
BOOL PublicKeyInfoOut(const TBytesV& ASpki, CERT_PUBLIC_KEY_INFO* AInfo, DWORD* ALength) {
  const unsigned char* p = ASpki.data();
  X509_PUBKEY* pub = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(ASpki.size()));
  if (!pub) return Fail(CRYPT_E_ASN1_BADTAG);
  ASN1_OBJECT* obj = nullptr;
  const unsigned char* pk = nullptr;
  int pklen = 0;
  X509_ALGOR* palg = nullptr;
  X509_PUBKEY_get0_param(&obj, &pk, &pklen, &palg, pub);
  // obj, pk and palg point into pub, so everything is copied before pub is freed and before the
  // fill below reads it, which may happen twice.
  const std::string oid = OidText(obj);
  const TBytesV params = palg ? AlgParams(palg) : TBytesV();
  const TBytesV bits(pk, pk + pklen);
  X509_PUBKEY_free(pub);
  return RecordOut(
      [&](TLayout& L, TBlockWriter* W) {
        TPut put{L, W};
        auto* info = put.Rec<CERT_PUBLIC_KEY_INFO>();
        char* o = put.Str(oid);
        put.Blob(info ? &info->Algorithm.Parameters : nullptr, params);
        BYTE* b = put.Bytes(bits.data(), bits.size());
        if (info) {
          info->Algorithm.pszObjId = o;
          info->PublicKey = {static_cast<DWORD>(bits.size()), bits.empty() ? nullptr : b, 0};
        }
      },
      AInfo, ALength);
}

}  // namespace wincrypt

// ---------------------------------------------------------------------------
// Exports.

PCCERT_CONTEXT WinCertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                               DWORD cbCertEncoded) {
  PCCERT_CONTEXT result = nullptr;
  Guarded([&]() -> DWORD {
    // The low 16 bits hold the certificate encoding and the high ones the message encoding, so
    // X509_ASN_ENCODING combined with PKCS_7_ASN_ENCODING passes.
    if ((dwCertEncodingType & 0xFFFF) != X509_ASN_ENCODING) return ERROR_INVALID_PARAMETER;
    TCert* c = NewCert(pbCertEncoded, cbCertEncoded, dwCertEncodingType);
    if (!c) return CRYPT_E_ASN1_BADTAG;
    // The one reference that NewCert made becomes the caller's. The context is in no store, so
    // there is no store count to raise.
    result = &c->Ctx;
    return 0;
  });
  return result;
}

PCCERT_CONTEXT WinCertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
  PCCERT_CONTEXT result = nullptr;
  Guarded([&]() -> DWORD {
    TCert* c = CertOf(pCertContext);
    // nil answers nil without an error; only a handle that is not in the live set fails.
    if (!c) return pCertContext ? ERROR_INVALID_HANDLE : 0;
    result = Hand(c);
    return 0;
  });
  return result;
}

BOOL WinCertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
  return Guarded([&]() -> DWORD {
    if (!pCertContext) return 0;
    TCert* c = CertOf(pCertContext);
    if (!c) return ERROR_INVALID_HANDLE;
    // Also gives back the count on the context's store. If the store was already closed by its
    // owner, this may be what ends it.
    FreeHanded(c);
    return 0;
  });
}

HCERTSTORE WinCertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV hCryptProv, DWORD dwFlags,
                            const void* pvPara) {
  (void)dwEncodingType;
  (void)hCryptProv;
  HCERTSTORE result = nullptr;
  const BOOL ok = Guarded([&]() -> DWORD {
    // Built-in providers are small integers cast to a pointer. Only from 10000 hex up is the value
    // the address of a text that may be read.
    const uintptr_t id = reinterpret_cast<uintptr_t>(lpszStoreProvider);
    bool memory = false, systemW = false, systemA = false;
    if (id < 0x10000) {
      memory = id == CERT_STORE_PROV_MEMORY;
      systemW = id == CERT_STORE_PROV_SYSTEM_W;
      systemA = id == 9;
    } else {
      const std::string name = lpszStoreProvider;
      memory = strcasecmp(name.c_str(), "Memory") == 0;
      systemW = strcasecmp(name.c_str(), "System") == 0;
    }
    if (memory) {
      auto* s = new TStore;
      s->ReadOnly = (dwFlags & CERT_STORE_READONLY_FLAG) != 0;
      GStores.insert(s);
      result = s;
      return 0;
    }
    if (systemW || systemA) {
      if (!pvPara) return ERROR_INVALID_PARAMETER;
      // The wide name is turned into UTF-8; a narrow name is used byte for byte.
      const std::string name = systemW ? Narrow(static_cast<LPCWSTR>(pvPara)) : std::string(static_cast<const char*>(pvPara));
      return OpenSystemStore(name, dwFlags, result);
    }
    return ERROR_FILE_NOT_FOUND;  // no such store provider here
  });
  // A deleted store answers nil with no error, as the system does.
  if (ok && !result) SetLastError(0);
  return result;
}

// Opens without the flag for existing stores only, so a store that is missing is created.
HCERTSTORE WinCertOpenSystemStoreW(HCRYPTPROV hProv, LPCWSTR szSubsystemProtocol) {
  return WinCertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_SYSTEM_W), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                          hProv, CERT_SYSTEM_STORE_CURRENT_USER, szSubsystemProtocol);
}

BOOL WinCertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
  (void)dwFlags;
  return Guarded([&]() -> DWORD {
    if (!hCertStore) return 0;
    TStore* s = StoreOf(hCertStore);
    if (!s) return ERROR_INVALID_HANDLE;
    // The store lives on while contexts taken from it are in callers' hands, whatever dwFlags asks
    // for.
    ReleaseStore(s);
    return 0;
  });
}

// A callback that answers 0 ends the walk, which still counts as success. No lock is held, so the
// callback may call other exports.
BOOL WinCertEnumSystemStoreLocation(DWORD dwFlags, void* pvArg, PFN_CERT_ENUM_SYSTEM_STORE_LOCATION pfnEnum) {
  if (dwFlags || !pfnEnum) return Fail(ERROR_INVALID_PARAMETER);
  for (const TLocation& l : Locations)
    if (!pfnEnum(reinterpret_cast<LPCWSTR>(l.Name), l.Flag, nullptr, pvArg)) return 1;
  return 1;
}

// Lists the folders of one location, so an empty store shows up as well. The names are collected
// and the folder is closed before the first callback; a callback may therefore open, create or
// delete stores without disturbing the walk.
BOOL WinCertEnumSystemStore(DWORD dwFlags, void* pvSystemStoreLocationPara, void* pvArg,
                            PFN_CERT_ENUM_SYSTEM_STORE pfnEnum) {
  (void)pvSystemStoreLocationPara;
  const TLocation* loc = LocationOf(dwFlags);
  if (!loc || !pfnEnum) return Fail(ERROR_INVALID_PARAMETER);
  const std::string base = LocationDir(*loc);
  DIR* d = base.empty() ? nullptr : opendir(base.c_str());
  if (!d) return Fail(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    struct stat st;
    // The entry itself is examined, not what it links to, so a symbolic link to a folder is not
    // listed as a store.
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..") &&
        fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::u16string w = Widen(n);
    CERT_SYSTEM_STORE_INFO info{sizeof(CERT_SYSTEM_STORE_INFO)};
    if (!pfnEnum(w.c_str(), dwFlags & CERT_SYSTEM_STORE_LOCATION_MASK, &info, nullptr, pvArg)) break;
  }
  return 1;
}

// Goes on from the position of the context passed in and takes over the caller's reference to it.
// A loop that feeds each result back frees nothing by itself; one that stops early has to free its
// last context. The end answers nil with CRYPT_E_NOT_FOUND.
PCCERT_CONTEXT WinCertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
  PCCERT_CONTEXT result = nullptr;
  Guarded([&]() -> DWORD {
    TStore* s = StoreOf(hCertStore);
    if (!s) return ERROR_INVALID_HANDLE;
    size_t next = 0;
    if (pPrevCertContext) {
      TCert* prev = CertOf(pPrevCertContext);
      if (!prev) return ERROR_INVALID_HANDLE;
      auto it = std::find(s->Certs.begin(), s->Certs.end(), prev);
      // A context that is no longer in this store has no position to go on from, so the walk ends.
      next = it == s->Certs.end() ? s->Certs.size() : static_cast<size_t>(it - s->Certs.begin()) + 1;
      // The position is worked out before this call, because the context may be gone afterwards.
      FreeHanded(prev);  // the system frees the one it is given
    }
    if (next >= s->Certs.size()) return CRYPT_E_NOT_FOUND;
    result = Hand(s->Certs[next]);
    return 0;
  });
  return result;
}

BOOL WinCertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                         DWORD cbCertEncoded, DWORD dwAddDisposition,
                                         PCCERT_CONTEXT* ppCertContext) {
  if (ppCertContext) *ppCertContext = nullptr;
  return Guarded([&]() -> DWORD {
    TStore* s = StoreOf(hCertStore);
    if (!s) return ERROR_INVALID_HANDLE;
    TCert* c = nullptr;
    DWORD e = AddToStore(s, pbCertEncoded, cbCertEncoded, dwCertEncodingType, dwAddDisposition, nullptr, &c);
    // The caller's reference comes on top of the store's own. Without ppCertContext only the store
    // holds the new context.
    if (!e && ppCertContext) *ppCertContext = Hand(c);
    return e;
  });
}

BOOL WinCertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext, DWORD dwAddDisposition,
                                         PCCERT_CONTEXT* ppStoreContext) {
  if (ppStoreContext) *ppStoreContext = nullptr;
  return Guarded([&]() -> DWORD {
    TStore* s = StoreOf(hCertStore);
    TCert* src = CertOf(pCertContext);
    if (!s || !src) return ERROR_INVALID_HANDLE;
    TCert* c = nullptr;
    const std::map<DWORD, TBytesV> props = src->Props;
    // A context added this way is parsed anew from the DER and gets copies of the properties, so
    // later property changes on the source do not reach the store.
    DWORD e = AddToStore(s, src->Der.data(), static_cast<DWORD>(src->Der.size()), src->Ctx.dwCertEncodingType,
                         dwAddDisposition, &props, &c);
    if (!e && ppStoreContext) *ppStoreContext = Hand(c);
    return e;
  });
}

// Goes on behind pPrevCertContext and takes over its reference as WinCertEnumCertificatesInStore
// does, even when nothing more is found. The first match in store order is handed out.
PCCERT_CONTEXT WinCertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
                                             DWORD dwFindType, const void* pvFindPara,
                                             PCCERT_CONTEXT pPrevCertContext) {
  (void)dwCertEncodingType;
  (void)dwFindFlags;
  PCCERT_CONTEXT result = nullptr;
  Guarded([&]() -> DWORD {
    TStore* s = StoreOf(hCertStore);
    if (!s) return ERROR_INVALID_HANDLE;
    size_t next = 0;
    if (pPrevCertContext) {
      TCert* prev = CertOf(pPrevCertContext);
      if (!prev) return ERROR_INVALID_HANDLE;
      auto it = std::find(s->Certs.begin(), s->Certs.end(), prev);
      next = it == s->Certs.end() ? s->Certs.size() : static_cast<size_t>(it - s->Certs.begin()) + 1;
      FreeHanded(prev);
    }
    for (; next < s->Certs.size(); ++next) {
      TCert* c = s->Certs[next];
      bool match = false;
      switch (dwFindType) {
        case CERT_FIND_ANY:
          match = true;
          break;
        case CERT_FIND_SHA1_HASH: {
          const auto* blob = static_cast<const CRYPT_HASH_BLOB*>(pvFindPara);
          if (!blob) return ERROR_INVALID_PARAMETER;
          // The hash has to be exactly 20 bytes. Its hex form is compared with the stored
          // thumbprint, so no certificate is hashed again.
          match = blob->cbData == 20 && blob->pbData && HexUpper(blob->pbData, 20) == c->Thumb;
          break;
        }
        case CERT_FIND_EXISTING: {
          TCert* other = CertOf(static_cast<PCCERT_CONTEXT>(pvFindPara));
          if (!other) return ERROR_INVALID_PARAMETER;
          match = other->Thumb == c->Thumb;
          break;
        }
        case CERT_FIND_SUBJECT_STR_W:
        case CERT_FIND_ISSUER_STR_W: {
          if (!pvFindPara) return ERROR_INVALID_PARAMETER;
          std::u16string text;
          CERT_NAME_BLOB& blob = dwFindType == CERT_FIND_SUBJECT_STR_W ? c->Ctx.pCertInfo->Subject
                                                                       : c->Ctx.pCertInfo->Issuer;
          if (X509_NAME* nm = ParseName(&blob)) {
            // The search runs over the values alone, as in "US, Example", so the text to look for
            // should not carry keys such as CN=.
            NameToText(nm, CERT_SIMPLE_NAME_STR, text);
            X509_NAME_free(nm);
          }
          // the system's search: a case-insensitive substring of the name
          String hay(reinterpret_cast<const Char*>(text.c_str()), text.size());
          String needle(static_cast<LPCWSTR>(pvFindPara));
          match = UpperCase(hay).find(UpperCase(needle)) != String::npos;
          break;
        }
        default:
          return ERROR_INVALID_PARAMETER;
      }
      if (match) {
        result = Hand(c);
        return 0;
      }
    }
    return CRYPT_E_NOT_FOUND;
  });
  return result;
}

// Takes over the caller's reference on success and on failure alike, unless the handle is not
// live. In a system store the certificate file and its property files are removed too.
BOOL WinCertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext) {
  return Guarded([&]() -> DWORD {
    TCert* c = CertOf(pCertContext);
    if (!c) return ERROR_INVALID_HANDLE;
    TStore* s = c->Store;
    if (!s) {
      FreeHanded(c);
      return 0;
    }
    if (s->ReadOnly) {
      FreeHanded(c);  // freed also on failure
      return ERROR_ACCESS_DENIED;
    }
    auto it = std::find(s->Certs.begin(), s->Certs.end(), c);
    if (it != s->Certs.end()) {
      s->Certs.erase(it);
      if (!s->Dir.empty()) {
        unlink((s->Dir + "/" + c->Thumb + ".cer").c_str());
        for (DWORD id : PersistedProps) unlink((s->Dir + "/" + c->Thumb + "." + std::to_string(id)).c_str());
      }
      // Every handed reference holds the store; once the context leaves it,
      // they no longer do.
      const auto handed = c->Refs - 1;
      // The count is taken before the releases below, which may delete the context. With the
      // store's reference and two handles out, Refs is 3 and handed is 2: the two releases leave 1
      // for the other handle, and the store gives back both counts.
      c->Store = nullptr;
      c->Ctx.hCertStore = nullptr;
      ReleaseCert(c);  // the store's reference
      ReleaseCert(c);  // the caller's
      for (auto i = handed; i > 0; --i) ReleaseStore(s);
      return 0;
    }
    FreeHanded(c);
    return 0;
  });
}

// Issuer and serial number together pick the certificate. Names are compared as DER bytes and not
// as text, so an equal name in another string type does not match. The serial number has to be in
// the little-endian form of CERT_INFO.
PCCERT_CONTEXT WinCertGetSubjectCertificateFromStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                     CERT_INFO* pCertId) {
  (void)dwCertEncodingType;
  PCCERT_CONTEXT result = nullptr;
  Guarded([&]() -> DWORD {
    TStore* s = StoreOf(hCertStore);
    if (!s) return ERROR_INVALID_HANDLE;
    if (!pCertId) return ERROR_INVALID_PARAMETER;
    for (TCert* c : s->Certs) {
      const CERT_INFO* ci = c->Ctx.pCertInfo;
      auto same = [](const CRYPTOAPI_BLOB& a, const CRYPTOAPI_BLOB& b) {
        // An empty blob may have a nil pointer, which memcmp must not get, so the size decides
        // first.
        return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
      };
      if (same(ci->Issuer, pCertId->Issuer) && same(ci->SerialNumber, pCertId->SerialNumber)) {
        result = Hand(c);
        return 0;
      }
    }
    return CRYPT_E_NOT_FOUND;
  });
  return result;
}

// Serves two kinds of value: hashes, computed from the DER on request, and properties that were
// set earlier. CopyOut and RecordOut set the last error themselves; the body reads it back and
// returns it, so Guarded reports the same code.
BOOL WinCertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData,
                                          DWORD* pcbData) {
  return Guarded([&]() -> DWORD {
    TCert* c = CertOf(pCertContext);
    if (!c) return ERROR_INVALID_HANDLE;
    if (!pcbData) return ERROR_INVALID_PARAMETER;
    TBytesV value;
    if (dwPropId == CERT_SHA1_HASH_PROP_ID || dwPropId == CERT_MD5_HASH_PROP_ID) {
      value.resize(dwPropId == CERT_SHA1_HASH_PROP_ID ? 20 : 16);
      unsigned len = 0;
      EVP_Digest(c->Der.data(), c->Der.size(), value.data(), &len,
                 dwPropId == CERT_SHA1_HASH_PROP_ID ? EVP_sha1() : EVP_md5(), nullptr);
    } else {
      auto it = c->Props.find(dwPropId);
      if (it == c->Props.end()) return CRYPT_E_NOT_FOUND;
      value = it->second;
    }
    if (dwPropId == CERT_KEY_PROV_INFO_PROP_ID) {
      TProvInfo pi;
      // The stored form has no pointers, so the record is rebuilt here with its two strings placed
      // in the caller's buffer behind it.
      if (!UnflattenProvInfo(value, pi)) return CRYPT_E_NOT_FOUND;
      return RecordOut(
                 [&](TLayout& L, TBlockWriter* W) {
                   TPut put{L, W};
                   auto* r = put.Rec<CRYPT_KEY_PROV_INFO>();
                   Char* cn = put.WStr(pi.Container);
                   Char* pn = put.WStr(pi.Provider);
                   if (r) *r = {cn, pn, pi.Type, pi.Flags, 0, nullptr, pi.KeySpec};
                 },
                 pvData, pcbData)
                 ? 0
                 : GetLastError();
    }
    return CopyOut(value.data(), value.size(), pvData, pcbData) ? 0 : GetLastError();
  });
}

// nil data removes the property. Otherwise the type behind pvData depends on the id, and ids
// without a branch of their own take a CRYPTOAPI_BLOB. The hash properties are refused because
// they follow from the certificate itself.
BOOL WinCertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags,
                                          const void* pvData) {
  (void)dwFlags;
  return Guarded([&]() -> DWORD {
    TCert* c = CertOf(pCertContext);
    if (!c) return ERROR_INVALID_HANDLE;
    if (dwPropId == 0 || dwPropId == CERT_SHA1_HASH_PROP_ID || dwPropId == CERT_MD5_HASH_PROP_ID)
      return ERROR_INVALID_PARAMETER;
    if (dwPropId == CERT_KEY_CONTEXT_PROP_ID) c->FreeOwnedKey();
    if (!pvData) {
      c->Props.erase(dwPropId);
    } else if (dwPropId == CERT_KEY_PROV_HANDLE_PROP_ID || dwPropId == CERT_NCRYPT_KEY_HANDLE_PROP_ID) {
      const auto* h = static_cast<const uint64_t*>(pvData);
      c->Props[dwPropId] = TBytesV(reinterpret_cast<const BYTE*>(h), reinterpret_cast<const BYTE*>(h) + 8);
    } else if (dwPropId == CERT_KEY_CONTEXT_PROP_ID) {
      const auto* k = static_cast<const CERT_KEY_CONTEXT*>(pvData);
      if (k->cbSize != sizeof(CERT_KEY_CONTEXT)) return ERROR_INVALID_PARAMETER;
      c->Props[dwPropId] = TBytesV(reinterpret_cast<const BYTE*>(k), reinterpret_cast<const BYTE*>(k) + sizeof(*k));
      // Unless the flag says that the key stays with the caller, the context takes it over and
      // frees it with itself or when the key context is set again.
      if (!(dwFlags & 1) && k->dwKeySpec == CERT_NCRYPT_KEY_SPEC) c->OwnedKey = k->hCryptProv;
    } else if (dwPropId == CERT_KEY_PROV_INFO_PROP_ID) {
      c->Props[dwPropId] = FlattenProvInfo(*static_cast<const CRYPT_KEY_PROV_INFO*>(pvData));
    } else {
      const auto* b = static_cast<const CRYPTOAPI_BLOB*>(pvData);
      if (b->cbData && !b->pbData) return ERROR_INVALID_PARAMETER;
      c->Props[dwPropId] = TBytesV(b->pbData, b->pbData + b->cbData);
    }
    // Also runs after a removal, so that the file goes together with the property.
    SaveProp(c, dwPropId);
    return 0;
  });
}

// Answers the usages that all the certificates have in common. One without the extension allows
// everything and does not narrow the result; if none has it, the count is -1 and the size 0. Lists
// of A, B and of B, C leave only B.
BOOL WinCertGetValidUsages(DWORD cCerts, PCCERT_CONTEXT* rghCerts, int* cNumOIDs, LPSTR* rghOIDs, DWORD* pcbOIDs) {
  return Guarded([&]() -> DWORD {
    if (!cNumOIDs || !pcbOIDs || (cCerts && !rghCerts)) return ERROR_INVALID_PARAMETER;
    bool all = true;
    std::vector<std::string> usages;
    for (DWORD i = 0; i < cCerts; ++i) {
      TCert* c = CertOf(rghCerts[i]);
      if (!c) return ERROR_INVALID_HANDLE;
      int crit = 0;
      // When the result is nil, crit tells why: -1 means the extension is absent, any other value
      // that it is there but could not be used.
      auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(c->X, NID_ext_key_usage, &crit, nullptr));
      if (!eku) {
        if (crit == -1) continue;  // none: every usage
        return CRYPT_E_ASN1_BADTAG;
      }
      std::vector<std::string> mine;
      for (int k = 0; k < sk_ASN1_OBJECT_num(eku); ++k) mine.push_back(OidText(sk_ASN1_OBJECT_value(eku, k)));
      sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
      // all means that no list has been seen yet. An empty usages cannot stand for that, because
      // an empty intersection means that no usage is left.
      if (all) {
        usages = mine;
        all = false;
      } else {
        std::vector<std::string> both;
        for (const std::string& u : usages)
          if (std::find(mine.begin(), mine.end(), u) != mine.end()) both.push_back(u);
        usages = both;
      }
    }
    if (all) {
      *cNumOIDs = -1;
      *pcbOIDs = 0;
      return 0;
    }
    *cNumOIDs = static_cast<int>(usages.size());
    const BOOL ok = RecordOut(
        [&](TLayout& L, TBlockWriter* W) {
          TPut put{L, W};
          LPSTR* arr = usages.empty() ? nullptr : put.Rec<LPSTR>(usages.size());
          for (size_t k = 0; k < usages.size(); ++k) {
            char* s = put.Str(usages[k]);
            if (arr) arr[k] = s;
          }
        },
        rghOIDs, pcbOIDs);
    return ok ? 0 : GetLastError();
  });
}

// The flags are request and answer in one: a bit is cleared when its check passes and stays set
// when it fails, and the call succeeds either way. Asking for signature and time on an expired but
// correctly signed certificate leaves just the time bit, so callers have to look at *pdwFlags.
BOOL WinCertVerifySubjectCertificateContext(PCCERT_CONTEXT pSubject, PCCERT_CONTEXT pIssuer, DWORD* pdwFlags) {
  return Guarded([&]() -> DWORD {
    TCert* s = CertOf(pSubject);
    if (!s || !pdwFlags) return ERROR_INVALID_PARAMETER;
    // The revocation flag (4) stays set: no revocation list is consulted.
    if (*pdwFlags & ~(CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG | 4u)) return ERROR_INVALID_PARAMETER;
    if (*pdwFlags & CERT_STORE_SIGNATURE_FLAG) {
      // Only the signature check needs the issuer, so a caller that does not ask for it may pass
      // nil.
      TCert* i = CertOf(pIssuer);
      if (!i) return ERROR_INVALID_PARAMETER;
      EVP_PKEY* key = X509_get0_pubkey(i->X);
      if (key && X509_verify(s->X, key) == 1) *pdwFlags &= ~CERT_STORE_SIGNATURE_FLAG;
    }
    if (*pdwFlags & CERT_STORE_TIME_VALIDITY_FLAG) {
      const int64_t now = static_cast<int64_t>(time(nullptr));
      if (FileTimeSeconds(s->Ctx.pCertInfo->NotBefore) <= now && now <= FileTimeSeconds(s->Ctx.pCertInfo->NotAfter))
        *pdwFlags &= ~CERT_STORE_TIME_VALIDITY_FLAG;
    }
    return 0;
  });
}

namespace {

// A chain context and everything it points at.
struct TChain {
  // Has to stay the first member: the handle is its address, and WinCertFreeCertificateChain casts
  // it back.
  CERT_CHAIN_CONTEXT Ctx;
  CERT_SIMPLE_CHAIN Simple;
  CERT_SIMPLE_CHAIN* SimplePtr;
  // ElementPtrs holds the addresses of these entries, so the vector must not grow once they have
  // been taken.
  std::vector<CERT_CHAIN_ELEMENT> Elements;
  std::vector<CERT_CHAIN_ELEMENT*> ElementPtrs;
};
std::unordered_set<const void*> GChains;  // guarded by GLock

constexpr DWORD CERT_TRUST_IS_NOT_TIME_VALID = 0x1;
constexpr DWORD CERT_TRUST_IS_NOT_SIGNATURE_VALID = 0x8;
constexpr DWORD CERT_TRUST_IS_UNTRUSTED_ROOT = 0x20;
constexpr DWORD CERT_TRUST_IS_PARTIAL_CHAIN = 0x10000;
// Has the same value as the signature error above. The two do not clash because they go into
// different fields, dwInfoStatus and dwErrorStatus.
constexpr DWORD CERT_TRUST_IS_SELF_SIGNED = 0x8;  // an info status

}  // namespace

// Lets OpenSSL build the path and reports it as one simple chain, from the leaf up. A path that is
// broken or not trusted still makes the call succeed; the fault is in TrustStatus.dwErrorStatus,
// and callers have to look there.
BOOL WinCertGetCertificateChain(void* hChainEngine, PCCERT_CONTEXT pCertContext, FILETIME* pTime,
                                HCERTSTORE hAdditionalStore, CERT_CHAIN_PARA* pChainPara, DWORD dwFlags,
                                void* pvReserved, PCCERT_CHAIN_CONTEXT* ppChainContext) {
  (void)hChainEngine;
  (void)pChainPara;
  (void)dwFlags;
  if (ppChainContext) *ppChainContext = nullptr;
  return Guarded([&]() -> DWORD {
    TCert* leaf = CertOf(pCertContext);
    if (!leaf || !ppChainContext || pvReserved) return ERROR_INVALID_PARAMETER;
    // Candidates: the additional store, the leaf's store, and the
    // "Root" and "CA" stores of the user and the machine.
    std::vector<TCert*> pool;
    std::vector<TStore*> opened;
    auto addStore = [&](TStore* s) {
      if (s)
        for (TCert* c : s->Certs) pool.push_back(c);
    };
    addStore(StoreOf(hAdditionalStore));
    addStore(leaf->Store);
    std::vector<TCert*> roots;
    for (const char* name : {"Root", "CA"})
      for (DWORD loc : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
        HCERTSTORE h = nullptr;
        // Opened read-only and only if present, so building a chain creates no folders. The
        // internal function is called because GLock is already held here.
        if (OpenSystemStore(name, loc | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, h) == 0 && h) {
          auto* s = static_cast<TStore*>(h);
          opened.push_back(s);
          addStore(s);
          // Only certificates from "Root" become trust anchors. Those from "CA" and the other
          // stores can merely link the leaf to one.
          if (!std::strcmp(name, "Root"))
            for (TCert* c : s->Certs) roots.push_back(c);
        }
      }
    X509_STORE* store = X509_STORE_new();
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    for (TCert* c : roots) X509_STORE_add_cert(store, c->X);
    // The stack holds bare pointers without references of its own. The stores therefore have to
    // stay open until it is freed, and it is freed without freeing its certificates.
    for (TCert* c : pool) sk_X509_push(untrusted, c->X);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, leaf->X, untrusted);
    // The first flag lets the path end at a "Root" certificate that is not self-signed. The second
    // also checks the signature of a self-signed root, which OpenSSL skips otherwise.
    X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_CHECK_SS_SIGNATURE);
    // Without pTime the validity periods are held against the current time.
    if (pTime) X509_STORE_CTX_set_time(ctx, 0, static_cast<time_t>(FileTimeSeconds(*pTime)));
    const int ok = X509_verify_cert(ctx);
    const int err = X509_STORE_CTX_get_error(ctx);
    STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx);
    std::vector<X509*> path;
    if (built)
      for (int i = 0; i < sk_X509_num(built); ++i) path.push_back(sk_X509_value(built, i));
    // Keeps at least the leaf in the chain when OpenSSL built no path, so the element list is not
    // empty.
    if (path.empty()) path.push_back(leaf->X);
    auto* chain = new TChain{};
    for (X509* x : path) {
      TCert* found = nullptr;
      // Compared by address: a path member that came from the pool is the very same X509 object,
      // so its own context goes out, with its store and properties.
      for (TCert* c : pool)
        if (c->X == x) found = c;
      if (x == leaf->X) found = leaf;
      CERT_CHAIN_ELEMENT el{};
      el.cbSize = sizeof(el);
      if (found)
        el.pCertContext = Hand(found);
      else {
        TBytesV der = I2d(x, i2d_X509);
        // A path member without a context gets a new one. Its only reference belongs to the chain
        // and is given back by WinCertFreeCertificateChain.
        TCert* c = NewCert(der.data(), static_cast<DWORD>(der.size()), X509_ASN_ENCODING);
        el.pCertContext = c ? &c->Ctx : nullptr;
      }
      chain->Elements.push_back(el);
    }
    DWORD status = 0;
    if (ok != 1) {
      // OpenSSL reports one error, so one bit is set. Errors without a bit of their own in this
      // list count as a partial chain.
      if (err == X509_V_ERR_CERT_HAS_EXPIRED || err == X509_V_ERR_CERT_NOT_YET_VALID)
        status |= CERT_TRUST_IS_NOT_TIME_VALID;
      else if (err == X509_V_ERR_CERT_SIGNATURE_FAILURE)
        status |= CERT_TRUST_IS_NOT_SIGNATURE_VALID;
      else if (err == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || err == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN)
        status |= CERT_TRUST_IS_UNTRUSTED_ROOT;
      else
        status |= CERT_TRUST_IS_PARTIAL_CHAIN;
    }
    // These can go only now: path points at certificates that ctx keeps, and the stack borrows
    // those of the opened stores. Contexts put into the chain hold counts on their stores, so
    // releasing the opened stores does not take them away.
    X509_STORE_CTX_free(ctx);
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    for (TStore* s : opened) ReleaseStore(s);
    // The addresses are taken only after the last element has been added, since growth would have
    // moved the earlier ones.
    for (auto& el : chain->Elements) chain->ElementPtrs.push_back(&el);
    if (!chain->Elements.empty()) {
      TCert* top = CertOf(chain->Elements.back().pCertContext);
      // Asks whether the last certificate names itself as its issuer.
      if (top && X509_check_issued(top->X, top->X) == X509_V_OK)
        chain->Elements.back().TrustStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
    }
    chain->Simple.cbSize = sizeof(CERT_SIMPLE_CHAIN);
    chain->Simple.TrustStatus.dwErrorStatus = status;
    chain->Simple.cElement = static_cast<DWORD>(chain->ElementPtrs.size());
    chain->Simple.rgpElement = chain->ElementPtrs.data();
    chain->SimplePtr = &chain->Simple;
    chain->Ctx.cbSize = sizeof(CERT_CHAIN_CONTEXT);
    chain->Ctx.TrustStatus.dwErrorStatus = status;
    chain->Ctx.cChain = 1;
    chain->Ctx.rgpChain = &chain->SimplePtr;
    GChains.insert(chain);
    *ppChainContext = &chain->Ctx;
    return 0;
  });
}

// A nil or unknown handle is passed over without an error. Each element gives back its context and
// the count on that context's store.
void WinCertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
  std::lock_guard<std::mutex> guard(GLock);
  if (!pChainContext || !GChains.count(pChainContext)) return;
  GChains.erase(pChainContext);
  auto* chain = reinterpret_cast<TChain*>(const_cast<CERT_CHAIN_CONTEXT*>(pChainContext));
  for (auto& el : chain->Elements)
    if (TCert* c = CertOf(el.pCertContext)) FreeHanded(c);
  delete chain;
}

DWORD WinCertNameToStrW(DWORD dwCertEncodingType, const CERT_NAME_BLOB* pName, DWORD dwStrType, LPWSTR psz,
                        DWORD csz) {
  (void)dwCertEncodingType;
  X509_NAME* name = ParseName(pName);
  std::u16string text;
  const bool ok = name && NameToText(name, dwStrType, text);
  X509_NAME_free(name);
  // A failure answers 0 and leaves an empty string in the buffer. A success answers at least 1,
  // for the terminator, so the two cannot be mixed up.
  if (!ok) {
    SetLastError(name ? ERROR_INVALID_PARAMETER : CRYPT_E_ASN1_BADTAG);
    if (psz && csz) psz[0] = 0;
    return 0;
  }
  return TextOut(text, psz, csz);
}

BOOL WinCertStrToNameW(DWORD dwCertEncodingType, LPCWSTR pszX500, DWORD dwStrType, void* pvReserved, BYTE* pbEncoded,
                       DWORD* pcbEncoded, LPCWSTR* ppszError) {
  (void)dwCertEncodingType;
  if (ppszError) *ppszError = nullptr;
  if (!pszX500 || !pcbEncoded || pvReserved) return Fail(ERROR_INVALID_PARAMETER);
  size_t n = 0;
  while (pszX500[n]) ++n;
  const std::u16string text(pszX500, n);
  TBytesV der;
  size_t errAt = 0;
  try {
    // A type of 0 means the X.500 form. For a bad string *ppszError points into the caller's own
    // text, at the key, quote or separator where the scan gave up.
    if (DWORD e = TextToName(text, dwStrType ? dwStrType : CERT_X500_NAME_STR, der, errAt)) {
      if (ppszError && e == CRYPT_E_INVALID_X500_STRING) *ppszError = pszX500 + errAt;
      return Fail(e);
    }
  } catch (...) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  return CopyOut(der.data(), der.size(), pbEncoded, pcbEncoded);
}

// A context that is not live and a name that is not there both give an empty text, so the answer
// is then 1, for the terminator alone. The lock is released before the text is copied out.
DWORD WinCertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                            LPWSTR pszNameString, DWORD cchNameString) {
  std::u16string text;
  {
    std::lock_guard<std::mutex> guard(GLock);
    TCert* c = CertOf(pCertContext);
    if (c) {
      const bool issuer = (dwFlags & CERT_NAME_ISSUER_FLAG) != 0;
      X509_NAME* name = issuer ? X509_get_issuer_name(c->X) : X509_get_subject_name(c->X);
      auto attr = [&](int ANid) -> std::u16string {
        // The search starts in front of the first entry, so when an attribute occurs several times
        // the first one in encoded order is taken.
        int at = X509_NAME_get_index_by_NID(name, ANid, -1);
        return at < 0 ? std::u16string() : ValueText(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
      };
      auto altName = [&](int AType) -> std::u16string {
        auto* gens = static_cast<GENERAL_NAMES*>(
            X509_get_ext_d2i(c->X, issuer ? NID_issuer_alt_name : NID_subject_alt_name, nullptr, nullptr));
        std::u16string r;
        for (int i = 0; gens && i < sk_GENERAL_NAME_num(gens) && r.empty(); ++i) {
          GENERAL_NAME* g = sk_GENERAL_NAME_value(gens, i);
          // E-mail, DNS and URI names are all IA5 strings, so one member of the union serves the
          // types asked for below.
          if (g->type == AType) r = ValueText(g->d.ia5);
        }
        GENERAL_NAMES_free(gens);
        return r;
      };
      switch (dwType) {
        case CERT_NAME_FRIENDLY_DISPLAY_TYPE: {
          auto it = c->Props.find(CERT_FRIENDLY_NAME_PROP_ID);
          if (it != c->Props.end()) {
            // The property holds UTF-16 with the low byte first. Terminators stored with it are
            // cut off; if nothing remains, the simple display name is used instead.
            for (size_t i = 0; i + 1 < it->second.size(); i += 2)
              text += static_cast<char16_t>(it->second[i] | (it->second[i + 1] << 8));
            while (!text.empty() && text.back() == 0) text.pop_back();
            if (!text.empty()) break;
          }
          [[fallthrough]];
        }
        case CERT_NAME_SIMPLE_DISPLAY_TYPE:
          // The first text that is not empty wins: common name, organizational unit, organization,
          // then an e-mail address from the alternative name and at last one from the name itself.
          for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName})
            if (text.empty()) text = attr(nid);
          if (text.empty()) text = altName(GEN_EMAIL);
          if (text.empty()) text = attr(NID_pkcs9_emailAddress);
          break;
        case CERT_NAME_EMAIL_TYPE:
          text = altName(GEN_EMAIL);
          if (text.empty()) text = attr(NID_pkcs9_emailAddress);
          break;
        case CERT_NAME_DNS_TYPE:
          text = altName(GEN_DNS);
          if (text.empty()) text = attr(NID_commonName);
          break;
        case CERT_NAME_URL_TYPE:
          text = altName(GEN_URI);
          break;
        case CERT_NAME_RDN_TYPE:
          NameToText(name, pvTypePara ? *static_cast<DWORD*>(pvTypePara) : CERT_SIMPLE_NAME_STR, text);
          break;
        case CERT_NAME_ATTR_TYPE: {
          const char* oid = static_cast<const char*>(pvTypePara);
          int nid = oid ? OBJ_txt2nid(oid) : NID_commonName;
          if (nid != NID_undef) text = attr(nid);
          break;
        }
        default:
          break;
      }
    }
  }
  return TextOut(text, pszNameString, cchNameString);
}

// The type of pvKey follows from dwKeyType: narrow text, wide text or a pointer to an ALG_ID.
// Group 0 searches all rows. The record belongs to the table and must not be freed; nil means not
// found, and the last error is not set here.
const CRYPT_OID_INFO* WinCryptFindOIDInfo(DWORD dwKeyType, const void* pvKey, DWORD dwGroupId) {
  if (!pvKey) return nullptr;
  for (const CRYPT_OID_INFO& i : OidInfos()) {
    if (dwGroupId && i.dwGroupId != dwGroupId) continue;
    switch (dwKeyType) {
      case CRYPT_OID_INFO_OID_KEY:
        if (std::strcmp(i.pszOID, static_cast<const char*>(pvKey)) == 0) return &i;
        break;
      case CRYPT_OID_INFO_NAME_KEY:
        if (SameNoCase(reinterpret_cast<const char16_t*>(i.pwszName), static_cast<LPCWSTR>(pvKey))) return &i;
        break;
      case CRYPT_OID_INFO_ALGID_KEY:
        // An id of 0 means that the row has none, so a search for 0 must not hit the first such
        // row.
        if (i.Algid && i.Algid == *static_cast<const ALG_ID*>(pvKey)) return &i;
        break;
      default:
        return nullptr;
    }
  }
  return nullptr;
}

LPCSTR WinCertAlgIdToOID(DWORD dwAlgId) {
  // The groups are tried in this order, and signature rows are left out. CALG_SHA1 therefore gives
  // 1.3.14.3.2.26 and not the identifier of sha1RSA.
  for (DWORD group : {CRYPT_HASH_ALG_OID_GROUP_ID, CRYPT_PUBKEY_ALG_OID_GROUP_ID, CRYPT_ENCRYPT_ALG_OID_GROUP_ID})
    for (const CRYPT_OID_INFO& i : OidInfos())
      if (i.dwGroupId == group && i.Algid && i.Algid == dwAlgId) return i.pszOID;
  SetLastError(CRYPT_E_UNKNOWN_ALGO);
  return nullptr;
}

// Decodes the key with OpenSSL, rewrites it as a CNG blob and imports that through the exports of
// "Bcrypt.dll". The key handle belongs to the caller. alg stays nil for a key type or curve
// without a branch here, which ends as NTE_BAD_ALGID.
BOOL WinCryptImportPublicKeyInfoEx2(DWORD dwCertEncodingType, CERT_PUBLIC_KEY_INFO* pInfo, DWORD dwFlags,
                                    void* pvAuxInfo, void** phKey) {
  (void)dwCertEncodingType;
  (void)dwFlags;
  (void)pvAuxInfo;
  if (!pInfo || !phKey) return Fail(ERROR_INVALID_PARAMETER);
  *phKey = nullptr;
  EVP_PKEY* key = PublicKeyOf(*pInfo);
  if (!key) return Fail(CRYPT_E_ASN1_BADTAG);
  TBytesV blob;
  const Char* alg = nullptr;
  const Char* type = nullptr;
  if (EVP_PKEY_base_id(key) == EVP_PKEY_RSA) {
    BIGNUM *n = nullptr, *e = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
    if (n && e) {
      const size_t nl = static_cast<size_t>(BN_num_bytes(n)), el = static_cast<size_t>(BN_num_bytes(e));
      // The blob is the header, the exponent and the modulus. A 2048-bit key with exponent 65537
      // takes 24 + 3 + 256 = 283 bytes.
      TRsaBlobHeader h{BCRYPT_RSAPUBLIC_MAGIC, static_cast<uint32_t>(BN_num_bits(n)), static_cast<uint32_t>(el),
                       static_cast<uint32_t>(nl), 0, 0};
      blob.assign(reinterpret_cast<BYTE*>(&h), reinterpret_cast<BYTE*>(&h) + sizeof(h));
      TBytesV eb = BigEndian(e, el), nb = BigEndian(n, nl);
      blob.insert(blob.end(), eb.begin(), eb.end());
      blob.insert(blob.end(), nb.begin(), nb.end());
      alg = u"RSA";
      type = u"RSAPUBLICBLOB";
    }
    BN_free(n);
    BN_free(e);
  } else if (EVP_PKEY_base_id(key) == EVP_PKEY_EC) {
    char curve[64] = {0};
    size_t cl = 0;
    EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof(curve), &cl);
    const std::string c = curve;
    uint32_t magic = 0, size = 0;
    // A curve may be reported under either of two names. size is the width of one coordinate in
    // bytes: 521 bits need 66.
    if (c == "prime256v1" || c == "P-256") magic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC, size = 32, alg = u"ECDSA_P256";
    if (c == "secp384r1" || c == "P-384") magic = BCRYPT_ECDSA_PUBLIC_P384_MAGIC, size = 48, alg = u"ECDSA_P384";
    if (c == "secp521r1" || c == "P-521") magic = BCRYPT_ECDSA_PUBLIC_P521_MAGIC, size = 66, alg = u"ECDSA_P521";
    BIGNUM *x = nullptr, *y = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y);
    // When the curve is known but a coordinate could not be read, the else branch clears alg
    // again, so the test after the cleanup reports the failure.
    if (magic && x && y) {
      TEccBlobHeader h{magic, size};
      blob.assign(reinterpret_cast<BYTE*>(&h), reinterpret_cast<BYTE*>(&h) + sizeof(h));
      TBytesV xb = BigEndian(x, size), yb = BigEndian(y, size);
      blob.insert(blob.end(), xb.begin(), xb.end());
      blob.insert(blob.end(), yb.begin(), yb.end());
      type = u"ECCPUBLICBLOB";
    } else
      alg = nullptr;
    BN_free(x);
    BN_free(y);
  }
  EVP_PKEY_free(key);
  if (!alg || blob.empty()) return Fail(NTE_BAD_ALGID);
  void* h = CngAlgorithm(alg);
  auto import = reinterpret_cast<TImportKeyPair>(CngExport("BCryptImportKeyPair"));
  if (!h || !import) return Fail(NTE_BAD_ALGID);
  void* k = nullptr;
  if (import(h, nullptr, type, &k, blob.data(), static_cast<uint32_t>(blob.size()), 0) != 0)
    return Fail(NTE_BAD_PUBLIC_KEY);
  *phKey = k;
  return 1;
}

// The answer is an HRESULT and does not go through the last error. The context is set to nil,
// which WinSignerFreeSignerContext accepts without complaint.
int32_t WinSignerSignEx(DWORD, void*, void*, void*, void*, LPCWSTR, void*, void*, void** ppSignerContext) {
  if (ppSignerContext) *ppSignerContext = nullptr;
  return static_cast<int32_t>(E_NOTIMPL);
}
int32_t WinSignerTimeStampEx(DWORD, void*, LPCWSTR, void*, void*, void** ppSignerContext) {
  if (ppSignerContext) *ppSignerContext = nullptr;
  return static_cast<int32_t>(E_NOTIMPL);
}
int32_t WinSignerFreeSignerContext(void* pSignerContext) { return pSignerContext ? static_cast<int32_t>(E_NOTIMPL) : 0; }

}  // namespace Korvane

// ---------------------------------------------------------------------------
// Encoding and decoding.

namespace Korvane {

namespace {

// One TLV of DER within [AAt, AEnd): its tag, content and end.
struct TTlv {
  // The pointers aim into the input and nothing is copied, so the buffer has to outlive the
  // record.
  BYTE Tag = 0;
  const BYTE* Start = nullptr;  // the tag
  const BYTE* Content = nullptr;
  size_t Length = 0;
  const BYTE* End() const { return Content + Length; }
  // Includes tag and length, for parts that are signed over or parsed again; Body gives the
  // content alone.
  TBytesV Whole() const { return TBytesV(Start, End()); }
  TBytesV Body() const { return TBytesV(Content, End()); }
};

// Reads one element and moves AAt behind it, so repeated calls walk through the fields of a
// SEQUENCE. On failure AAt may have moved part of the way, and the walk cannot go on from there.
bool ReadTlv(const BYTE*& AAt, const BYTE* AEnd, TTlv& AOut) {
  if (AAt >= AEnd || AEnd - AAt < 2) return false;
  AOut.Start = AAt;
  AOut.Tag = *AAt++;
  if ((AOut.Tag & 0x1F) == 0x1F) return false;  // no high tag numbers here
  size_t len = *AAt++;
  if (len & 0x80) {
    const size_t n = len & 0x7F;
    // The length 82 01 2C has n = 2 and reads as 300. The open-ended form 80 and lengths of more
    // than four bytes are refused.
    if (n == 0 || n > 4 || static_cast<size_t>(AEnd - AAt) < n) return false;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | *AAt++;
  }
  // Compared with the bytes that are left and not by adding to the pointer, which could run past
  // the end of the address range.
  if (len > static_cast<size_t>(AEnd - AAt)) return false;
  AOut.Content = AAt;
  AOut.Length = len;
  AAt += len;
  return true;
}

// The only TLV of the input, of the tag wanted.
bool ReadOnly(const BYTE* AData, size_t ASize, BYTE ATag, TTlv& AOut) {
  const BYTE* p = AData;
  return ReadTlv(p, AData + ASize, AOut) && AOut.Tag == ATag && p == AData + ASize;
}

std::string OidFromDer(const TTlv& AOid) {
  if (AOid.Tag != 0x06) return std::string();
  // OpenSSL wants the whole element, so it gets the range from the tag on and not just the
  // content.
  const unsigned char* p = AOid.Start;
  ASN1_OBJECT* o = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(AOid.End() - AOid.Start));
  if (!o) return std::string();
  std::string s = OidText(o);
  ASN1_OBJECT_free(o);
  return s;
}

struct TAlg {
  std::string Oid;
  TBytesV Params;
};

// What follows the identifier is kept as DER with its tag and has to be exactly one element or
// nothing. An sha256RSA algorithm with NULL leaves 05 00 in Params; one without parameters leaves
// it empty.
bool ReadAlg(const TTlv& ASeq, TAlg& AAlg) {
  if (ASeq.Tag != 0x30) return false;
  const BYTE* p = ASeq.Content;
  TTlv oid;
  if (!ReadTlv(p, ASeq.End(), oid)) return false;
  AAlg.Oid = OidFromDer(oid);
  if (AAlg.Oid.empty()) return false;
  AAlg.Params.assign(p, ASeq.End());
  if (!AAlg.Params.empty()) {
    TTlv par;
    const BYTE* q = p;
    if (!ReadTlv(q, ASeq.End(), par) || q != ASeq.End()) return false;
  }
  return true;
}

// Both pieces are reserved even when AAlg is nil, which keeps the sizing pass in step with the
// writing pass.
void PutAlg(TPut& APut, CRYPT_ALGORITHM_IDENTIFIER* AAlg, const TAlg& AValue) {
  char* o = APut.Str(AValue.Oid);
  APut.Blob(AAlg ? &AAlg->Parameters : nullptr, AValue.Params);
  if (AAlg) AAlg->pszObjId = o;
}

TBytesV AlgDer(const CRYPT_ALGORITHM_IDENTIFIER& AAlg) {
  TBytesV oid = OidDer(AAlg.pszObjId);
  if (oid.empty()) return oid;
  return DerTlv(0x30, Cat({oid, TBytesV(AAlg.Parameters.pbData, AAlg.Parameters.pbData + AAlg.Parameters.cbData)}));
}


// Years from 1950 to 2049 are written as UTCTime with two year digits, others as GeneralizedTime
// with four. 2 January 2024, 03:04:05 becomes 240102030405Z under tag 17 hex; the same moment in
// 2050 becomes 20500102030405Z under tag 18 hex.
TBytesV TimeDer(const FILETIME& ATime) {
  const time_t t = static_cast<time_t>(FileTimeSeconds(ATime));
  struct tm tm;
  if (!gmtime_r(&t, &tm)) return TBytesV();
  char buf[32];
  const int year = tm.tm_year + 1900;
  const bool utc = year >= 1950 && year < 2050;
  if (utc)
    std::snprintf(buf, sizeof(buf), "%02d%02d%02d%02d%02d%02dZ", year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
  else
    std::snprintf(buf, sizeof(buf), "%04d%02d%02d%02d%02d%02dZ", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
  return DerTlv(utc ? 0x17 : 0x18, TBytesV(buf, buf + std::strlen(buf)));
}

bool ReadTime(const TTlv& ATime, FILETIME& AOut) {
  if (ATime.Tag != 0x17 && ATime.Tag != 0x18) return false;
  ASN1_TIME* t = ASN1_TIME_new();
  if (!t) return false;
  const std::string text(reinterpret_cast<const char*>(ATime.Content), ATime.Length);
  bool ok = ASN1_STRING_set(t, text.data(), static_cast<int>(text.size())) == 1;
  if (ok) {
    // ASN1_STRING_set fills in only the bytes. The type has to be set by hand before
    // ASN1_TIME_check can judge the text by the right format.
    t->type = ATime.Tag == 0x17 ? V_ASN1_UTCTIME : V_ASN1_GENERALIZEDTIME;
    ok = ASN1_TIME_check(t) == 1;
  }
  if (ok) AOut = ToFileTime(t);
  ASN1_TIME_free(t);
  return ok;
}

TBytesV IntegerFromLE(const CRYPT_INTEGER_BLOB& ABlob) {
  // The blob 01 00 00 turns into 00 00 01, loses its leading zeros and is written as 02 01 01. The
  // blob 80 gets a zero in front and is written as 02 02 00 80, since a set top bit would make it
  // negative. An empty blob is written as the number 0.
  TBytesV be(ABlob.pbData, ABlob.pbData + ABlob.cbData);
  std::reverse(be.begin(), be.end());
  // The blob holds the value's bytes; DER wants it positive and minimal.
  while (be.size() > 1 && be[0] == 0 && !(be[1] & 0x80)) be.erase(be.begin());
  if (be.empty() || (be[0] & 0x80)) be.insert(be.begin(), 0);
  return DerTlv(0x02, be);
}


// RSA keys of the CryptoAPI blob form.
constexpr DWORD RSA1 = 0x31415352, RSA2 = 0x32415352;

// Writes a fixed width with zeros at the high end: 0102 hex in four bytes becomes 02 01 00 00.
void LittleEndianPut(TBytesV& AOut, const BIGNUM* AValue, size_t ALength) {
  TBytesV be(ALength);
  if (AValue) BN_bn2binpad(AValue, be.data(), static_cast<int>(ALength));
  AOut.insert(AOut.end(), be.rbegin(), be.rend());
}

// Moves AAt behind the number, so the calls have to follow the field order of the blob, and the
// caller has to check the total length beforehand. The caller frees the result.
BIGNUM* LittleEndianGet(const BYTE*& AAt, size_t ALength) {
  TBytesV be(AAt, AAt + ALength);
  std::reverse(be.begin(), be.end());
  AAt += ALength;
  return BN_bin2bn(be.data(), static_cast<int>(be.size()), nullptr);
}

}  // namespace

namespace wincrypt {

// The layout is header, RSAPUBKEY and modulus, and for a private key then p, q, dp, dq and qi at
// half width and d at full width. A 2048-bit private key takes 8 + 12 + 256 + 5 * 128 + 256 = 1172
// bytes. An empty vector means that the key is not RSA or does not fit this form.
TBytesV RsaToCapiBlob(EVP_PKEY* AKey, bool APrivate, ALG_ID AAlgId) {
  if (!AKey || EVP_PKEY_base_id(AKey) != EVP_PKEY_RSA) return TBytesV();
  BIGNUM *n = nullptr, *e = nullptr, *d = nullptr, *p = nullptr, *q = nullptr, *dp = nullptr, *dq = nullptr,
         *qi = nullptr;
  EVP_PKEY_get_bn_param(AKey, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(AKey, OSSL_PKEY_PARAM_RSA_E, &e);
  TBytesV out;
  const int bits = n ? BN_num_bits(n) : 0;
  // The exponent field has 32 bits. The modulus has to be a multiple of 16 bits long, so that half
  // of it is a whole number of bytes.
  const bool ok = n && e && BN_num_bits(e) <= 32 && bits % 16 == 0 &&
                  (!APrivate || (EVP_PKEY_get_bn_param(AKey, OSSL_PKEY_PARAM_RSA_D, &d) &&
                                 EVP_PKEY_get_bn_param(AKey, OSSL_PKEY_PARAM_RSA_FACTOR1, &p) &&
                                 EVP_PKEY_get_bn_param(AKey, OSSL_PKEY_PARAM_RSA_FACTOR2, &q) &&
                                 EVP_PKEY_get_bn_param(AKey, OSSL_PKEY_PARAM_RSA_EXPONENT1, &dp) &&
                                 EVP_PKEY_get_bn_param(AKey, OSSL_PKEY_PARAM_RSA_EXPONENT2, &dq) &&
                                 EVP_PKEY_get_bn_param(AKey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &qi)));
  if (ok) {
    PUBLICKEYSTRUC h{static_cast<BYTE>(APrivate ? PRIVATEKEYBLOB : PUBLICKEYBLOB), CUR_BLOB_VERSION, 0, AAlgId};
    RSAPUBKEY r{APrivate ? RSA2 : RSA1, static_cast<DWORD>(bits), static_cast<DWORD>(BN_get_word(e))};
    out.insert(out.end(), reinterpret_cast<BYTE*>(&h), reinterpret_cast<BYTE*>(&h) + sizeof(h));
    out.insert(out.end(), reinterpret_cast<BYTE*>(&r), reinterpret_cast<BYTE*>(&r) + sizeof(r));
    const size_t m = static_cast<size_t>(bits) / 8, half = m / 2;
    LittleEndianPut(out, n, m);
    if (APrivate) {
      LittleEndianPut(out, p, half);
      LittleEndianPut(out, q, half);
      LittleEndianPut(out, dp, half);
      LittleEndianPut(out, dq, half);
      LittleEndianPut(out, qi, half);
      LittleEndianPut(out, d, m);
    }
  }
  BN_free(n);
  BN_free(e);
  // The private numbers are wiped as they are freed; the public ones above need no wiping.
  BN_clear_free(d);
  BN_clear_free(p);
  BN_clear_free(q);
  BN_clear_free(dp);
  BN_clear_free(dq);
  BN_clear_free(qi);
  return out;
}

// Reads the layout that RsaToCapiBlob writes; bytes after the last field are ignored. APrivate
// comes from the type in the header, so it says what the blob claims to be even when the answer is
// nil. The caller frees the key.
EVP_PKEY* RsaFromCapiBlob(const BYTE* AData, size_t ASize, bool& APrivate) {
  if (!AData || ASize < sizeof(PUBLICKEYSTRUC) + sizeof(RSAPUBKEY)) return nullptr;
  PUBLICKEYSTRUC h;
  RSAPUBKEY r;
  // The headers are copied out because AData need not be aligned for them.
  std::memcpy(&h, AData, sizeof(h));
  std::memcpy(&r, AData + sizeof(h), sizeof(r));
  APrivate = h.bType == PRIVATEKEYBLOB;
  // Type and magic have to agree on public or private. The upper limit on bitlen bounds the sizes
  // computed from it below.
  if ((h.bType != PRIVATEKEYBLOB && h.bType != PUBLICKEYBLOB) || r.magic != (APrivate ? RSA2 : RSA1) ||
      r.bitlen == 0 || r.bitlen % 16 || r.bitlen > 16384 || r.pubexp == 0)
    return nullptr;
  const size_t m = r.bitlen / 8, half = m / 2;
  const size_t need = sizeof(h) + sizeof(r) + m + (APrivate ? 5 * half + m : 0);
  // Has to come before the first number is read, since LittleEndianGet has no bound of its own.
  if (ASize < need) return nullptr;
  const BYTE* at = AData + sizeof(h) + sizeof(r);
  BIGNUM* n = LittleEndianGet(at, m);
  BIGNUM* e = BN_new();
  if (e) BN_set_word(e, r.pubexp);
  BIGNUM *p = nullptr, *q = nullptr, *dp = nullptr, *dq = nullptr, *qi = nullptr, *d = nullptr;
  if (APrivate) {
    p = LittleEndianGet(at, half);
    q = LittleEndianGet(at, half);
    dp = LittleEndianGet(at, half);
    dq = LittleEndianGet(at, half);
    qi = LittleEndianGet(at, half);
    d = LittleEndianGet(at, m);
  }
  EVP_PKEY* key = nullptr;
  OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
  if (b && n && e && OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_N, n) &&
      OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_E, e) &&
      (!APrivate || (d && p && q && dp && dq && qi && OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_D, d) &&
                     OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_FACTOR1, p) &&
                     OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_FACTOR2, q) &&
                     OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp) &&
                     OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq) &&
                     OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qi)))) {
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(b);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    if (params && ctx && EVP_PKEY_fromdata_init(ctx) == 1)
      EVP_PKEY_fromdata(ctx, &key, APrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
  }
  OSSL_PARAM_BLD_free(b);
  // The builder only points at the numbers until OSSL_PARAM_BLD_to_param has copied them, so they
  // may not be freed any earlier.
  BN_free(n);
  BN_free(e);
  BN_clear_free(p);
  BN_clear_free(q);
  BN_clear_free(dp);
  BN_clear_free(dq);
  BN_clear_free(qi);
  BN_clear_free(d);
  return key;
}

}  // namespace wincrypt

namespace {

// A structure type is either a small integer cast to a pointer or the address of an identifier
// text; this test compares the number and follows nothing.
bool IsStructType(LPCSTR AType, uintptr_t AValue) { return reinterpret_cast<uintptr_t>(AType) == AValue; }
bool IsStructOid(LPCSTR AType, const char* AOid) {
  // Values below 10000 hex are numbers and must not reach strcmp.
  return reinterpret_cast<uintptr_t>(AType) >= 0x10000 && std::strcmp(AType, AOid) == 0;
}

// Decoders: each answers 0 and fills the record through RecordOut, or an error.
DWORD DecodeSigned(const BYTE* AData, DWORD ASize, void* AOut, DWORD* ALen) {
  // Splits a signed object into its three parts without looking into the first, so it serves
  // certificates and requests alike. ToBeSigned keeps its tag and length because the signature
  // covers them too.
  TTlv outer, tbs, alg, sig;
  if (!ReadOnly(AData, ASize, 0x30, outer)) return CRYPT_E_ASN1_BADTAG;
  const BYTE* p = outer.Content;
  TAlg a;
  if (!ReadTlv(p, outer.End(), tbs) || !ReadTlv(p, outer.End(), alg) || !ReadTlv(p, outer.End(), sig) ||
      p != outer.End() || !ReadAlg(alg, a) || sig.Tag != 0x03 || sig.Length < 1 || sig.Content[0] > 7)
    return CRYPT_E_ASN1_BADTAG;
  const TBytesV tbsBytes = tbs.Whole();
  // The first content byte counts the unused bits and is not part of the signature.
  const TBytesV sigBytes(sig.Content + 1, sig.End());
  const DWORD unused = sig.Content[0];
  return RecordOut(
             [&](TLayout& L, TBlockWriter* W) {
               TPut put{L, W};
               auto* r = put.Rec<CERT_SIGNED_CONTENT_INFO>();
               put.Blob(r ? &r->ToBeSigned : nullptr, tbsBytes);
               PutAlg(put, r ? &r->SignatureAlgorithm : nullptr, a);
               BYTE* s = put.Bytes(sigBytes.data(), sigBytes.size());
               if (r) r->Signature = {static_cast<DWORD>(sigBytes.size()), sigBytes.empty() ? nullptr : s, unused};
             },
             AOut, ALen)
             ? 0
             : GetLastError();
}

DWORD DecodeCertInfo(const BYTE* AData, DWORD ASize, void* AOut, DWORD* ALen) {
  TTlv tbs;
  if (!ReadOnly(AData, ASize, 0x30, tbs)) return CRYPT_E_ASN1_BADTAG;
  // A certificate around the part, so that the certificate parser reads it.
  const TBytesV fake = DerTlv(0x30, Cat({tbs.Whole(), TBytesV{0x30, 0x03, 0x06, 0x01, 0x00}, TBytesV{0x03, 0x01, 0x00}}));
  // The added algorithm and the empty bit string only complete the outer shape. ReadFields takes
  // everything from the inner part, so neither shows up in the result.
  const unsigned char* p = fake.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(fake.size()));
  TCertFields f;
  const bool ok = x && p == fake.data() + fake.size() && ReadFields(x, f);
  X509_free(x);
  if (!ok) return CRYPT_E_ASN1_BADTAG;
  return RecordOut([&](TLayout& L, TBlockWriter* W) { FillInfo(f, L, W); }, AOut, ALen) ? 0 : GetLastError();
}

DWORD DecodeRequestInfo(const BYTE* AData, DWORD ASize, void* AOut, DWORD* ALen) {
  TTlv info;
  if (!ReadOnly(AData, ASize, 0x30, info)) return CRYPT_E_ASN1_BADTAG;
  const BYTE* p = info.Content;
  TTlv ver, subject, spki;
  // The outer shape is checked by hand: a version of one byte, then subject and key as SEQUENCEs.
  // What is inside the key is left to OpenSSL below.
  if (!ReadTlv(p, info.End(), ver) || ver.Tag != 0x02 || ver.Length != 1 || !ReadTlv(p, info.End(), subject) ||
      subject.Tag != 0x30 || !ReadTlv(p, info.End(), spki) || spki.Tag != 0x30)
    return CRYPT_E_ASN1_BADTAG;
  const TBytesV subj = subject.Whole();
  const TBytesV key = spki.Whole();
  const unsigned char* kp = key.data();
  X509_PUBKEY* pub = d2i_X509_PUBKEY(nullptr, &kp, static_cast<long>(key.size()));
  if (!pub) return CRYPT_E_ASN1_BADTAG;
  ASN1_OBJECT* obj = nullptr;
  const unsigned char* pk = nullptr;
  int pklen = 0;
  X509_ALGOR* palg = nullptr;
  X509_PUBKEY_get0_param(&obj, &pk, &pklen, &palg, pub);
  const TAlg a{OidText(obj), palg ? AlgParams(palg) : TBytesV()};
  const TBytesV bits(pk, pk + pklen);
  X509_PUBKEY_free(pub);
  const DWORD version = ver.Content[0];
  return RecordOut(
             [&](TLayout& L, TBlockWriter* W) {
               TPut put{L, W};
               auto* r = put.Rec<CERT_REQUEST_INFO>();
               if (r) r->dwVersion = version;
               put.Blob(r ? &r->Subject : nullptr, subj);
               PutAlg(put, r ? &r->SubjectPublicKeyInfo.Algorithm : nullptr, a);
               BYTE* b = put.Bytes(bits.data(), bits.size());
               if (r) r->SubjectPublicKeyInfo.PublicKey = {static_cast<DWORD>(bits.size()), b, 0};
             },
             AOut, ALen)
             ? 0
             : GetLastError();
}

DWORD DecodeAltName(const BYTE* AData, DWORD ASize, void* AOut, DWORD* ALen) {
  TTlv seq;
  if (!ReadOnly(AData, ASize, 0x30, seq)) return CRYPT_E_ASN1_BADTAG;
  struct TEntry {
    DWORD Choice;
    std::u16string Text;
    std::string Oid;
    TBytesV Bytes;
  };
  std::vector<TEntry> entries;
  const BYTE* p = seq.Content;
  while (p < seq.End()) {
    TTlv e;
    if (!ReadTlv(p, seq.End(), e)) return CRYPT_E_ASN1_BADTAG;
    // The record counts choices from 1 while the tags count from 0: a DNS name has tag 82, num is
    // 2 and its choice 3.
    const BYTE num = e.Tag & 0x1F;
    TEntry t{static_cast<DWORD>(num) + 1, {}, {}, {}};
    switch (num) {
      case 1:
      case 2:
      case 6: {
        if (e.Tag != (0x80 | num)) return CRYPT_E_ASN1_BADTAG;
        for (size_t i = 0; i < e.Length; ++i) t.Text += static_cast<char16_t>(e.Content[i]);
        break;
      }
      case 4: {
        // A directory name is wrapped in a tag of its own, hence the constructed form A4. Its body
        // is therefore a complete Name element.
        if (e.Tag != 0xA4) return CRYPT_E_ASN1_BADTAG;
        t.Bytes = e.Body();
        break;
      }
      case 7:
        if (e.Tag != 0x87) return CRYPT_E_ASN1_BADTAG;
        t.Bytes = e.Body();
        break;
      case 8: {
        TTlv oid{0x06, e.Start, e.Content, e.Length};
        // A registered identifier carries tag 88 in place of 06, so its content is wrapped again
        // as an ordinary OBJECT IDENTIFIER before it is decoded.
        TBytesV der = DerTlv(0x06, e.Body());
        const BYTE* q = der.data();
        TTlv o2;
        ReadTlv(q, der.data() + der.size(), o2);
        t.Oid = OidFromDer(o2);
        (void)oid;
        if (t.Oid.empty()) return CRYPT_E_ASN1_BADTAG;
        break;
      }
      default:  // other names, X.400 and EDI names: kept as their encoding
        t.Bytes = e.Whole();
        break;
    }
    entries.push_back(t);
  }
  return RecordOut(
             [&](TLayout& L, TBlockWriter* W) {
               TPut put{L, W};
               auto* r = put.Rec<CERT_ALT_NAME_INFO>();
               auto* arr = entries.empty() ? nullptr : put.Rec<CERT_ALT_NAME_ENTRY>(entries.size());
               if (r) *r = {static_cast<DWORD>(entries.size()), arr};
               for (size_t i = 0; i < entries.size(); ++i) {
                 const TEntry& t = entries[i];
                 CERT_ALT_NAME_ENTRY* a = arr ? &arr[i] : nullptr;
                 if (a) a->dwAltNameChoice = t.Choice;
                 switch (t.Choice) {
                   case CERT_ALT_NAME_RFC822_NAME:
                   case CERT_ALT_NAME_DNS_NAME:
                   case CERT_ALT_NAME_URL: {
                     Char* s = put.WStr(t.Text);
                     // The three text choices share one pointer in the record's union, so storing
                     // through this member serves them all.
                     if (a) a->pwszDNSName = s;
                     break;
                   }
                   case CERT_ALT_NAME_REGISTERED_ID: {
                     char* s = put.Str(t.Oid);
                     if (a) a->pszRegisteredID = s;
                     break;
                   }
                   default:
                     // Address and directory name are blobs at the same place in the union, so one
                     // store serves both.
                     put.Blob(a ? &a->IPAddress : nullptr, t.Bytes);
                     break;
                 }
               }
             },
             AOut, ALen)
             ? 0
             : GetLastError();
}

DWORD DecodeUsage(const BYTE* AData, DWORD ASize, void* AOut, DWORD* ALen) {
  TTlv seq;
  if (!ReadOnly(AData, ASize, 0x30, seq)) return CRYPT_E_ASN1_BADTAG;
  std::vector<std::string> oids;
  const BYTE* p = seq.Content;
  while (p < seq.End()) {
    TTlv o;
    if (!ReadTlv(p, seq.End(), o)) return CRYPT_E_ASN1_BADTAG;
    oids.push_back(OidFromDer(o));
    // One bad identifier fails the whole list. An empty SEQUENCE is accepted and gives a count of
    // 0 with a nil array.
    if (oids.back().empty()) return CRYPT_E_ASN1_BADTAG;
  }
  return RecordOut(
             [&](TLayout& L, TBlockWriter* W) {
               TPut put{L, W};
               auto* r = put.Rec<CERT_ENHKEY_USAGE>();
               LPSTR* arr = oids.empty() ? nullptr : put.Rec<LPSTR>(oids.size());
               if (r) *r = {static_cast<DWORD>(oids.size()), arr};
               for (size_t i = 0; i < oids.size(); ++i) {
                 char* s = put.Str(oids[i]);
                 if (arr) arr[i] = s;
               }
             },
             AOut, ALen)
             ? 0
             : GetLastError();
}

DWORD DecodeRsa(const BYTE* AData, DWORD ASize, bool APrivate, void* AOut, DWORD* ALen) {
  TTlv seq;
  if (!ReadOnly(AData, ASize, 0x30, seq)) return CRYPT_E_ASN1_BADTAG;
  const unsigned char* p = AData;
  EVP_PKEY* key = APrivate ? d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(ASize))
                           : d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(ASize));
  // key is nil when the DER could not be decoded. RsaToCapiBlob then answers an empty blob, so the
  // single test below covers both failures.
  TBytesV blob = RsaToCapiBlob(key, APrivate, CALG_RSA_KEYX);
  EVP_PKEY_free(key);
  if (blob.empty()) return CRYPT_E_ASN1_BADTAG;
  const BOOL ok = CopyOut(blob.data(), blob.size(), AOut, ALen);
  // The blob may hold a private key, so it is wiped before its memory is given back.
  OPENSSL_cleanse(blob.data(), blob.size());
  return ok ? 0 : GetLastError();
}

DWORD DecodeAuthorityKeyId(const BYTE* AData, DWORD ASize, void* AOut, DWORD* ALen) {
  TTlv seq;
  if (!ReadOnly(AData, ASize, 0x30, seq)) return CRYPT_E_ASN1_BADTAG;
  // The parts arrive under the context tags 80 for the key id, A1 for the issuer and 82 for the
  // serial number. Each is optional, and one that is absent ends up as a zero size with a nil
  // pointer.
  TBytesV keyId, issuer, serialLE;
  const BYTE* p = seq.Content;
  while (p < seq.End()) {
    TTlv e;
    if (!ReadTlv(p, seq.End(), e)) return CRYPT_E_ASN1_BADTAG;
    if (e.Tag == 0x80)
      keyId = e.Body();
    else if (e.Tag == 0xA1) {
      // A Name, or (2.5.29.35) GeneralNames whose first directoryName counts.
      issuer = e.Body();
      const BYTE* q = issuer.data();
      TTlv g;
      if (ReadTlv(q, issuer.data() + issuer.size(), g) && g.Tag == 0xA4) issuer = g.Body();
    }
    else if (e.Tag == 0x82) {
      serialLE = e.Body();
      std::reverse(serialLE.begin(), serialLE.end());
    } else
      return CRYPT_E_ASN1_BADTAG;
  }
  return RecordOut(
             [&](TLayout& L, TBlockWriter* W) {
               TPut put{L, W};
               auto* r = put.Rec<CERT_AUTHORITY_KEY_ID_INFO>();
               put.Blob(r ? &r->KeyId : nullptr, keyId);
               put.Blob(r ? &r->CertIssuer : nullptr, issuer);
               put.Blob(r ? &r->CertSerialNumber : nullptr, serialLE);
             },
             AOut, ALen)
             ? 0
             : GetLastError();
}

DWORD Decode(LPCSTR AType, const BYTE* AData, DWORD ASize, void* AOut, DWORD* ALen) {
  if (IsStructType(AType, X509_CERT)) return DecodeSigned(AData, ASize, AOut, ALen);
  if (IsStructType(AType, X509_CERT_TO_BE_SIGNED)) return DecodeCertInfo(AData, ASize, AOut, ALen);
  if (IsStructType(AType, X509_CERT_REQUEST_TO_BE_SIGNED)) return DecodeRequestInfo(AData, ASize, AOut, ALen);
  if (IsStructType(AType, X509_ALTERNATE_NAME) || IsStructOid(AType, "2.5.29.17") || IsStructOid(AType, "2.5.29.18"))
    return DecodeAltName(AData, ASize, AOut, ALen);
  if (IsStructType(AType, X509_ENHANCED_KEY_USAGE) || IsStructOid(AType, "2.5.29.37"))
    return DecodeUsage(AData, ASize, AOut, ALen);
  if (IsStructType(AType, RSA_CSP_PUBLICKEYBLOB)) return DecodeRsa(AData, ASize, false, AOut, ALen);
  if (IsStructType(AType, PKCS_RSA_PRIVATE_KEY)) return DecodeRsa(AData, ASize, true, AOut, ALen);
  if (IsStructType(AType, X509_OBJECT_IDENTIFIER)) {
    TTlv o;
    if (!ReadOnly(AData, ASize, 0x06, o)) return CRYPT_E_ASN1_BADTAG;
    const std::string oid = OidFromDer(o);
    if (oid.empty()) return CRYPT_E_ASN1_BADTAG;
    return RecordOut(
               [&](TLayout& L, TBlockWriter* W) {
                 TPut put{L, W};
                 LPSTR* r = put.Rec<LPSTR>();
                 char* s = put.Str(oid);
                 if (r) *r = s;
               },
               AOut, ALen)
               ? 0
               : GetLastError();
  }
  if (IsStructType(AType, X509_ALGORITHM_IDENTIFIER)) {
    TTlv seq;
    TAlg a;
    if (!ReadOnly(AData, ASize, 0x30, seq) || !ReadAlg(seq, a)) return CRYPT_E_ASN1_BADTAG;
    return RecordOut(
               [&](TLayout& L, TBlockWriter* W) {
                 TPut put{L, W};
                 auto* r = put.Rec<CRYPT_ALGORITHM_IDENTIFIER>();
                 PutAlg(put, r, a);
               },
               AOut, ALen)
               ? 0
               : GetLastError();
  }
  if (IsStructOid(AType, szOID_SUBJECT_KEY_IDENTIFIER)) {
    TTlv o;
    if (!ReadOnly(AData, ASize, 0x04, o)) return CRYPT_E_ASN1_BADTAG;
    const TBytesV v = o.Body();
    return RecordOut(
               [&](TLayout& L, TBlockWriter* W) {
                 TPut put{L, W};
                 auto* r = put.Rec<CRYPT_DATA_BLOB>();
                 put.Blob(r, v);
               },
               AOut, ALen)
               ? 0
               : GetLastError();
  }
  if (IsStructOid(AType, szOID_AUTHORITY_KEY_IDENTIFIER) || IsStructOid(AType, "2.5.29.35"))
    return DecodeAuthorityKeyId(AData, ASize, AOut, ALen);
  if (IsStructOid(AType, szOID_RSA_signingTime)) {
    TTlv t;
    FILETIME ft;
    const BYTE* p = AData;
    if (!ReadTlv(p, AData + ASize, t) || p != AData + ASize || !ReadTime(t, ft)) return CRYPT_E_ASN1_BADTAG;
    return CopyOut(&ft, sizeof(ft), AOut, ALen) ? 0 : GetLastError();
  }
  return ERROR_FILE_NOT_FOUND;  // the system's answer for a structure it has no decoder for
}

// Takes the same selectors as Decode and goes the other way. AInfo has to point at the record that
// belongs to the selector, since nothing in the data tells one record from another. Where the
// input cannot be expressed, the answer is CRYPT_E_BAD_ENCODE.
DWORD Encode(LPCSTR AType, const void* AInfo, TBytesV& AOut) {
  if (IsStructType(AType, PKCS_RSA_PRIVATE_KEY) || IsStructType(AType, RSA_CSP_PUBLICKEYBLOB)) {
    const bool priv = IsStructType(AType, PKCS_RSA_PRIVATE_KEY);
    const auto* h = static_cast<const PUBLICKEYSTRUC*>(AInfo);
    // The blob's length is not passed: it follows from its header.
    RSAPUBKEY r;
    std::memcpy(&r, reinterpret_cast<const BYTE*>(h) + sizeof(PUBLICKEYSTRUC), sizeof(r));
    // The size below is computed from bitlen, so an impossible value has to be refused first.
    if (r.bitlen == 0 || r.bitlen % 16 || r.bitlen > 16384) return CRYPT_E_BAD_ENCODE;
    const size_t m = r.bitlen / 8;
    const size_t size = sizeof(PUBLICKEYSTRUC) + sizeof(RSAPUBKEY) + m + (priv ? 5 * (m / 2) + m : 0);
    bool isPriv = false;
    EVP_PKEY* key = RsaFromCapiBlob(reinterpret_cast<const BYTE*>(h), size, isPriv);
    // The blob has to be of the kind the selector names: a private blob under the public selector
    // is refused, not cut down.
    if (!key || isPriv != priv) {
      EVP_PKEY_free(key);
      return CRYPT_E_BAD_ENCODE;
    }
    AOut = priv ? I2d(key, i2d_PrivateKey) : I2d(key, i2d_PublicKey);
    EVP_PKEY_free(key);
    return AOut.empty() ? CRYPT_E_BAD_ENCODE : 0;
  }
  if (IsStructType(AType, X509_OBJECT_IDENTIFIER)) {
    AOut = OidDer(*static_cast<const LPSTR*>(AInfo));
    return AOut.empty() ? CRYPT_E_BAD_ENCODE : 0;
  }
  if (IsStructType(AType, X509_ALGORITHM_IDENTIFIER)) {
    AOut = AlgDer(*static_cast<const CRYPT_ALGORITHM_IDENTIFIER*>(AInfo));
    return AOut.empty() ? CRYPT_E_BAD_ENCODE : 0;
  }
  if (IsStructOid(AType, szOID_SUBJECT_KEY_IDENTIFIER)) {
    const auto* b = static_cast<const CRYPT_DATA_BLOB*>(AInfo);
    AOut = DerTlv(0x04, TBytesV(b->pbData, b->pbData + b->cbData));
    return 0;
  }
  if (IsStructOid(AType, szOID_AUTHORITY_KEY_IDENTIFIER) || IsStructOid(AType, "2.5.29.35")) {
    const bool generalNames = IsStructOid(AType, "2.5.29.35");
    const auto* a = static_cast<const CERT_AUTHORITY_KEY_ID_INFO*>(AInfo);
    TBytesV body;
    // The parts that have bytes are written in the order of their tags, 80, A1, 82, and empty ones
    // are left out.
    if (a->KeyId.cbData) body = Cat({body, DerTlv(0x80, TBytesV(a->KeyId.pbData, a->KeyId.pbData + a->KeyId.cbData))});
    if (a->CertIssuer.cbData) {
      // The newer form (2.5.29.35): GeneralNames holding one directoryName.
      const TBytesV name(a->CertIssuer.pbData, a->CertIssuer.pbData + a->CertIssuer.cbData);
      body = Cat({body, DerTlv(0xA1, generalNames ? DerTlv(0xA4, name) : name)});
    }
    if (a->CertSerialNumber.cbData) {
      TBytesV be(a->CertSerialNumber.pbData, a->CertSerialNumber.pbData + a->CertSerialNumber.cbData);
      std::reverse(be.begin(), be.end());
      body = Cat({body, DerTlv(0x82, be)});
    }
    AOut = DerTlv(0x30, body);
    return 0;
  }
  if (IsStructOid(AType, szOID_RSA_signingTime)) {
    AOut = TimeDer(*static_cast<const FILETIME*>(AInfo));
    return AOut.empty() ? CRYPT_E_BAD_ENCODE : 0;
  }
  if (IsStructType(AType, X509_ENHANCED_KEY_USAGE) || IsStructOid(AType, "2.5.29.37")) {
    const auto* u = static_cast<const CERT_ENHKEY_USAGE*>(AInfo);
    TBytesV body;
    for (DWORD i = 0; i < u->cUsageIdentifier; ++i) {
      TBytesV o = OidDer(u->rgpszUsageIdentifier[i]);
      if (o.empty()) return CRYPT_E_BAD_ENCODE;
      body = Cat({body, o});
    }
    AOut = DerTlv(0x30, body);
    return 0;
  }
  if (IsStructType(AType, X509_ALTERNATE_NAME) || IsStructOid(AType, "2.5.29.17") || IsStructOid(AType, "2.5.29.18")) {
    const auto* a = static_cast<const CERT_ALT_NAME_INFO*>(AInfo);
    TBytesV body;
    for (DWORD i = 0; i < a->cAltEntry; ++i) {
      const CERT_ALT_NAME_ENTRY& e = a->rgAltEntry[i];
      switch (e.dwAltNameChoice) {
        case CERT_ALT_NAME_RFC822_NAME:
        case CERT_ALT_NAME_DNS_NAME:
        case CERT_ALT_NAME_URL: {
          TBytesV t;
          for (LPCWSTR s = e.pwszDNSName; s && *s; ++s) {
            if (*s > 0x7F) return CRYPT_E_BAD_ENCODE;  // IA5 text only
            t.push_back(static_cast<BYTE>(*s));
          }
          // The tag is the choice less one with the context bit set: a DNS name, choice 3, is
          // written under 82, just as DecodeAltName reads it.
          body = Cat({body, DerTlv(static_cast<BYTE>(0x80 | (e.dwAltNameChoice - 1)), t)});
          break;
        }
        case CERT_ALT_NAME_IP_ADDRESS:
          body = Cat({body, DerTlv(0x87, TBytesV(e.IPAddress.pbData, e.IPAddress.pbData + e.IPAddress.cbData))});
          break;
        case CERT_ALT_NAME_DIRECTORY_NAME:
          body = Cat({body, DerTlv(0xA4, TBytesV(e.DirectoryName.pbData, e.DirectoryName.pbData + e.DirectoryName.cbData))});
          break;
        case CERT_ALT_NAME_REGISTERED_ID: {
          TBytesV o = OidDer(e.pszRegisteredID);
          if (o.size() < 2) return CRYPT_E_BAD_ENCODE;
          // The context tag takes the place of 06; length and content stay as they are.
          o[0] = 0x88;
          body = Cat({body, o});
          break;
        }
        default:
          return CRYPT_E_BAD_ENCODE;
      }
    }
    AOut = DerTlv(0x30, body);
    return 0;
  }
  if (IsStructType(AType, X509_CERT)) {
    const auto* s = static_cast<const CERT_SIGNED_CONTENT_INFO*>(AInfo);
    TBytesV alg = AlgDer(s->SignatureAlgorithm);
    if (alg.empty()) return CRYPT_E_BAD_ENCODE;
    TBytesV bits{static_cast<BYTE>(s->Signature.cUnusedBits & 7)};
    bits.insert(bits.end(), s->Signature.pbData, s->Signature.pbData + s->Signature.cbData);
    // The signed part goes in byte for byte. Encoding it anew could change bytes that the
    // signature covers.
    AOut = DerTlv(0x30, Cat({TBytesV(s->ToBeSigned.pbData, s->ToBeSigned.pbData + s->ToBeSigned.cbData), alg,
                             DerTlv(0x03, bits)}));
    return 0;
  }
  if (IsStructType(AType, X509_CERT_REQUEST_TO_BE_SIGNED)) {
    const auto* ri = static_cast<const CERT_REQUEST_INFO*>(AInfo);
    if (ri->cAttribute) return CRYPT_E_BAD_ENCODE;  // no request attributes are written
    TBytesV spki = SpkiDer(ri->SubjectPublicKeyInfo);
    if (spki.empty() || !ri->Subject.pbData) return CRYPT_E_BAD_ENCODE;
    // The attributes are a mandatory field of a request, so an empty set is written as A0 00.
    AOut = DerTlv(0x30, Cat({DerTlv(0x02, TBytesV{static_cast<BYTE>(ri->dwVersion)}),
                             TBytesV(ri->Subject.pbData, ri->Subject.pbData + ri->Subject.cbData), spki,
                             TBytesV{0xA0, 0x00}}));
    return 0;
  }
  if (IsStructType(AType, X509_CERT_TO_BE_SIGNED)) {
    const auto* ci = static_cast<const CERT_INFO*>(AInfo);
    TBytesV body;
    // Version 0 is the default, and DER leaves defaults out. A version 3 certificate has the value
    // 2 here and gets A0 03 02 01 02.
    if (ci->dwVersion) body = DerTlv(0xA0, DerTlv(0x02, TBytesV{static_cast<BYTE>(ci->dwVersion)}));
    TBytesV alg = AlgDer(ci->SignatureAlgorithm);
    TBytesV spki = SpkiDer(ci->SubjectPublicKeyInfo);
    TBytesV nb = TimeDer(ci->NotBefore), na = TimeDer(ci->NotAfter);
    if (alg.empty() || spki.empty() || nb.empty() || na.empty()) return CRYPT_E_BAD_ENCODE;
    // The order is fixed by the certificate format: serial number, algorithm, issuer, validity,
    // subject and key, with the optional identifiers and extensions after them. Issuer and subject
    // are already DER and go in unchanged.
    body = Cat({body, IntegerFromLE(ci->SerialNumber), alg,
                TBytesV(ci->Issuer.pbData, ci->Issuer.pbData + ci->Issuer.cbData), DerTlv(0x30, Cat({nb, na})),
                TBytesV(ci->Subject.pbData, ci->Subject.pbData + ci->Subject.cbData), spki});
    auto uid = [&](const CRYPT_BIT_BLOB& AUid, BYTE ATag) {
      // nil means that there is no identifier; FillInfo marks an absent one the same way, so a
      // decoded record encodes back alike.
      if (!AUid.pbData) return;
      TBytesV b{static_cast<BYTE>(AUid.cUnusedBits & 7)};
      b.insert(b.end(), AUid.pbData, AUid.pbData + AUid.cbData);
      body = Cat({body, DerTlv(ATag, b)});
    };
    uid(ci->IssuerUniqueId, 0x81);
    uid(ci->SubjectUniqueId, 0x82);
    if (ci->cExtension) {
      TBytesV exts;
      for (DWORD i = 0; i < ci->cExtension; ++i) {
        const CERT_EXTENSION& e = ci->rgExtension[i];
        TBytesV oid = OidDer(e.pszObjId);
        if (oid.empty()) return CRYPT_E_BAD_ENCODE;
        TBytesV one = oid;
        // Written only when set: false is the default, which DER leaves out.
        if (e.fCritical) one = Cat({one, TBytesV{0x01, 0x01, 0xFF}});
        one = Cat({one, DerTlv(0x04, TBytesV(e.Value.pbData, e.Value.pbData + e.Value.cbData))});
        exts = Cat({exts, DerTlv(0x30, one)});
      }
      body = Cat({body, DerTlv(0xA3, DerTlv(0x30, exts))});
    }
    AOut = DerTlv(0x30, body);
    return 0;
  }
  return ERROR_FILE_NOT_FOUND;
}

}  // namespace

BOOL WinCryptEncodeObjectEx(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo, DWORD dwFlags,
                            void* pEncodePara, void* pvEncoded, DWORD* pcbEncoded) {
  (void)pEncodePara;
  // The caller has to bring the buffer, as allocation by the callee is refused. A nil pvEncoded
  // asks for the size.
  if (!lpszStructType || !pvStructInfo || !pcbEncoded || (dwFlags & CRYPT_ENCODE_ALLOC_FLAG))
    return Fail(ERROR_INVALID_PARAMETER);
  if ((dwCertEncodingType & 0xFFFF) != X509_ASN_ENCODING) return Fail(CRYPT_E_BAD_ENCODE);
  TBytesV out;
  try {
    if (DWORD e = Encode(lpszStructType, pvStructInfo, out)) return Fail(e);
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  const BOOL ok = CopyOut(out.data(), out.size(), pvEncoded, pcbEncoded);
  // The encoding may be that of a private key, so it is wiped after copying, whether or not the
  // copy succeeded.
  OPENSSL_cleanse(out.data(), out.size());
  return ok;
}

BOOL WinCryptDecodeObjectEx(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded,
                            DWORD cbEncoded, DWORD dwFlags, void* pDecodePara, void* pvStructInfo,
                            DWORD* pcbStructInfo) {
  (void)pDecodePara;
  // pvStructInfo may be nil, which asks for the size. The pointers in a filled record aim into the
  // same buffer, so a caller must not move the bytes elsewhere.
  if (!lpszStructType || !pcbStructInfo || (cbEncoded && !pbEncoded) || (dwFlags & CRYPT_DECODE_ALLOC_FLAG))
    return Fail(ERROR_INVALID_PARAMETER);
  if ((dwCertEncodingType & 0xFFFF) != X509_ASN_ENCODING) return Fail(CRYPT_E_BAD_ENCODE);
  if (cbEncoded == 0) return Fail(CRYPT_E_ASN1_EOD);
  try {
    if (DWORD e = Decode(lpszStructType, pbEncoded, cbEncoded, pvStructInfo, pcbStructInfo)) return Fail(e);
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  return 1;
}

// Looks first for a key handle kept as a property and then for provider information, from which
// the key is opened anew. Only a key opened here is the caller's to free, and
// *pfCallerFreeProvOrNCryptKey tells which case it was. The outputs are zeroed first, so a failure
// leaves no stale handle.
BOOL WinCryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                          HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                          DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey) {
  (void)pvParameters;
  if (!phCryptProvOrNCryptKey) return Fail(ERROR_INVALID_PARAMETER);
  *phCryptProvOrNCryptKey = 0;
  if (pdwKeySpec) *pdwKeySpec = 0;
  if (pfCallerFreeProvOrNCryptKey) *pfCallerFreeProvOrNCryptKey = 0;
  TProvInfo info;
  bool haveInfo = false;
  uint64_t handle = 0;
  DWORD spec = 0;
  {
    // The lock covers only the reading of the properties. Their values are copied into locals, and
    // the providers are opened after it has been released.
    std::lock_guard<std::mutex> guard(GLock);
    TCert* c = CertOf(pCert);
    if (!c) return Fail(ERROR_INVALID_PARAMETER);
    auto get = [&](DWORD AId) -> const TBytesV* {
      auto it = c->Props.find(AId);
      return it == c->Props.end() ? nullptr : &it->second;
    };
    if (const TBytesV* v = get(CERT_NCRYPT_KEY_HANDLE_PROP_ID); v && v->size() == 8 && !(dwFlags & 0)) {
      std::memcpy(&handle, v->data(), 8);
      spec = CERT_NCRYPT_KEY_SPEC;
    } else if (const TBytesV* k = get(CERT_KEY_CONTEXT_PROP_ID); k && k->size() == sizeof(CERT_KEY_CONTEXT)) {
      CERT_KEY_CONTEXT kc;
      std::memcpy(&kc, k->data(), sizeof(kc));
      handle = kc.hCryptProv;
      spec = kc.dwKeySpec;
    }
    // A bare provider handle (property 1) is not followed: its key is the
    // caller's to take out, as the key context (property 5) is not there.
    if (const TBytesV* pi = get(CERT_KEY_PROV_INFO_PROP_ID)) haveInfo = UnflattenProvInfo(*pi, info);
  }
  if (handle && spec == CERT_NCRYPT_KEY_SPEC && (dwFlags & (CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG |
                                                            CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG |
                                                            CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG)) == 0)
    handle = 0;  // a CNG key only for a caller who takes one
  // A handle found on the certificate stays with its owner, so the free flag keeps its 0.
  if (handle) {
    *phCryptProvOrNCryptKey = handle;
    if (pdwKeySpec) *pdwKeySpec = spec;
    return 1;
  }
  if (!haveInfo) return Fail(CRYPT_E_NO_KEY_PROPERTY);
  const bool cng = info.Type == 0;  // key storage providers have no legacy type
  if (cng) {
    // A caller that names none of these flags expects a legacy provider handle and could not use a
    // CNG key.
    if (!(dwFlags & (CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG |
                     CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG)))
      return Fail(NTE_BAD_PROV_TYPE);
    HMODULE m = LoadLibraryW(u"Ncrypt.dll");
    using TOpenProv = int32_t (*)(uint64_t*, LPCWSTR, DWORD);
    using TOpenKey = int32_t (*)(uint64_t, uint64_t*, LPCWSTR, DWORD, DWORD);
    using TFree = int32_t (*)(uint64_t);
    auto openProv = m ? reinterpret_cast<TOpenProv>(GetProcAddress(m, "NCryptOpenStorageProvider")) : nullptr;
    auto openKey = m ? reinterpret_cast<TOpenKey>(GetProcAddress(m, "NCryptOpenKey")) : nullptr;
    auto freeObj = m ? reinterpret_cast<TFree>(GetProcAddress(m, "NCryptFreeObject")) : nullptr;
    if (m) FreeLibrary(m);
    if (!openProv || !openKey || !freeObj) return Fail(NTE_BAD_PROV_TYPE);
    uint64_t prov = 0, key = 0;
    int32_t st = openProv(&prov, info.Provider.c_str(), 0);
    if (st == 0) st = openKey(prov, &key, info.Container.c_str(), 0, info.Flags & CRYPT_MACHINE_KEYSET);
    // The provider is needed only to open the key, so it is released whether or not that worked.
    if (prov) freeObj(prov);
    if (st != 0) return Fail(static_cast<DWORD>(st));
    *phCryptProvOrNCryptKey = key;
    if (pdwKeySpec) *pdwKeySpec = CERT_NCRYPT_KEY_SPEC;
    if (pfCallerFreeProvOrNCryptKey) *pfCallerFreeProvOrNCryptKey = 1;
    return 1;
  }
  if (dwFlags & CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG) return Fail(NTE_BAD_PROV_TYPE);
  HCRYPTPROV prov = 0;
  // Of the stored flags only the choice of the machine key set is passed on. CRYPT_SILENT is added
  // so that opening the key shows no user interface.
  if (!WinCryptAcquireContextW(&prov, info.Container.c_str(), info.Provider.empty() ? nullptr : info.Provider.c_str(),
                               info.Type, (info.Flags & CRYPT_MACHINE_KEYSET) | CRYPT_SILENT))
    return 0;
  *phCryptProvOrNCryptKey = prov;
  if (pdwKeySpec) *pdwKeySpec = info.KeySpec;
  if (pfCallerFreeProvOrNCryptKey) *pfCallerFreeProvOrNCryptKey = 1;
  return 1;
}

}  // namespace Korvane

namespace Korvane {

// Makes a table row from a bare name: CertOpenStore becomes the text "CertOpenStore" with the
// address of WinCertOpenStore. The cast drops the signature, so the compiler does not check it
// against what callers of the export expect.
#define KV_EXPORT(Name) {#Name, reinterpret_cast<FARPROC>(&Win##Name)}

// Groups the exports by module. A new function in this file needs a row here before GetProcAddress
// can find it; the message functions are registered by the call between the module lists.
void WinCryptRegisterCertExports() {
  WinRegisterModule(u"Crypt32.dll",
                    {KV_EXPORT(CertCreateCertificateContext), KV_EXPORT(CertDuplicateCertificateContext),
                     KV_EXPORT(CertFreeCertificateContext), KV_EXPORT(CertOpenStore), KV_EXPORT(CertOpenSystemStoreW),
                     KV_EXPORT(CertCloseStore), KV_EXPORT(CertEnumSystemStoreLocation), KV_EXPORT(CertEnumSystemStore),
                     KV_EXPORT(CertEnumCertificatesInStore), KV_EXPORT(CertAddCertificateContextToStore),
                     KV_EXPORT(CertAddEncodedCertificateToStore), KV_EXPORT(CertFindCertificateInStore),
                     KV_EXPORT(CertDeleteCertificateFromStore), KV_EXPORT(CertGetSubjectCertificateFromStore),
                     KV_EXPORT(CertGetCertificateContextProperty), KV_EXPORT(CertSetCertificateContextProperty),
                     KV_EXPORT(CertGetValidUsages), KV_EXPORT(CertVerifySubjectCertificateContext),
                     KV_EXPORT(CertGetCertificateChain), KV_EXPORT(CertFreeCertificateChain),
                     KV_EXPORT(CertNameToStrW), KV_EXPORT(CertStrToNameW), KV_EXPORT(CertGetNameStringW),
                     KV_EXPORT(CryptFindOIDInfo), KV_EXPORT(CertAlgIdToOID), KV_EXPORT(CryptEncodeObjectEx),
                     KV_EXPORT(CryptDecodeObjectEx), KV_EXPORT(CryptImportPublicKeyInfoEx2),
                     KV_EXPORT(CryptExportPublicKeyInfo), KV_EXPORT(CryptExportPublicKeyInfoEx),
                     KV_EXPORT(CryptAcquireCertificatePrivateKey)});
  WinRegisterModule(u"Advapi32.dll",
                    {KV_EXPORT(CryptAcquireContextW), KV_EXPORT(CryptReleaseContext),
                     KV_EXPORT(CryptGetDefaultProviderW), KV_EXPORT(CryptEnumProviderTypesW),
                     KV_EXPORT(CryptEnumProvidersW), KV_EXPORT(CryptGetProvParam), KV_EXPORT(CryptGenKey),
                     KV_EXPORT(CryptGetUserKey), KV_EXPORT(CryptDestroyKey), KV_EXPORT(CryptExportKey),
                     KV_EXPORT(CryptImportKey), KV_EXPORT(CryptGetKeyParam), KV_EXPORT(CryptCreateHash),
                     KV_EXPORT(CryptHashData), KV_EXPORT(CryptGetHashParam), KV_EXPORT(CryptDestroyHash),
                     KV_EXPORT(CryptDuplicateHash), KV_EXPORT(CryptSignHashW), KV_EXPORT(CryptVerifySignatureW),
                     KV_EXPORT(CryptDeriveKey), KV_EXPORT(CryptEncrypt), KV_EXPORT(CryptDecrypt),
                     KV_EXPORT(CryptGenRandom)});
  WinCryptRegisterMessageExports();
  WinRegisterModule(u"MsSign32.dll",
                    {KV_EXPORT(SignerSignEx), KV_EXPORT(SignerTimeStampEx), KV_EXPORT(SignerFreeSignerContext)});
}

#undef KV_EXPORT

}  // namespace Korvane
