// File, folder and drive routines of uKvWindows over POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <magic.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <mutex>
#include <string>

#include "uKvSysUtils.h"
#include "uKvWindows.h"
#include "uKvWindows_PEImage.h"

namespace Korvane {

// Maps Windows-style file, folder and drive services onto POSIX calls. Paths pass through Sys into
// UTF-8, where an empty result stands for "names no file", and the outcomes come back as
// Windows-like values: date-times, clamped sizes, drive records or exceptions. Small helpers in
// the unnamed namespaces do the system work, and the public routines below combine them. Drive
// data flows from the mount table through DriveRoots and KvGetDriveInfo into TKvDriveInfoList,
// which owns its records. Two pieces of process-wide state, the common documents folder and the
// libmagic handle, each have their own mutex, which must be held around any use of them.
DWORD KvErrnoToWinError(int AErrno);

namespace {

// KvSetFileCreated writes this attribute and ReadCreationAttr parses it, so the name and the text
// format have to change in both together. Linux lets ordinary processes set attributes of the
// "user." namespace on files they may write.
constexpr char KCreationTimeAttr[] = "user.kv.creationtime";
constexpr double KUnixEpochDays = 25569.0;        // 1970-01-01 as a date-time
constexpr double KFileTimeEpochDays = -109205.0;  // 1601-01-01 as a date-time
constexpr int64_t KMSecPerDay = 86400000;
constexpr int64_t KTicksPerMSec = 10000;  // file times count 100 ns
constexpr double KMaxDays = 2958466.0;    // 10000-01-01, the end of date-times

// Takes the error number as an argument, so it is captured before further calls can overwrite
// errno. The translated code has to be stored first, because RaiseLastOSError gets no argument and
// works from the stored last error.
[[noreturn]] void RaiseErrno(int AErrno) {
  SetLastError(KvErrnoToWinError(AErrno));
  RaiseLastOSError();
}

// The path for the system; empty (which names no file) for a path with a
// zero character, which the system would cut short at that character.
std::string Sys(const String& APath) {
  if (APath.find(u'\0') != String::npos) return std::string();
  return StringToUtf8(APath);
}

// Describes a symbolic link itself, where Stat below describes the link's target. Both answer
// false for an empty converted path without calling the system, so errno says nothing in that
// case.
bool LStat(const String& APath, struct stat& AStat) {
  const std::string p = Sys(APath);
  return !p.empty() && lstat(p.c_str(), &AStat) == 0;
}

bool Stat(const String& APath, struct stat& AStat) {
  const std::string p = Sys(APath);
  return !p.empty() && stat(p.c_str(), &AStat) == 0;
}

// Follows links, so a symbolic link to a folder counts as a folder here. Tree removal must not use
// this test for that reason.
bool IsFolder(const std::string& APath) {
  struct stat st;
  return !APath.empty() && stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Without trailing "/", except for the root itself.
std::string StripSlashes(std::string APath) {
  while (APath.size() > 1 && APath.back() == '/') APath.pop_back();
  return APath;
}

// A date-time's value as a plain count of days: the fraction of a negative
// date-time counts forward from its whole day (-1.25 is 1899-12-29 06:00).
double DateTimeToDays(TDateTime AValue) {
  const double v = AValue.Value;
  if (v >= 0) return v;
  const double whole = std::trunc(v);
  // Traced for -1.25: whole is -1, whole - v is 0.25, and the result is -0.75, a quarter of a day
  // after day -1. Without this step, arithmetic on dates before 1899-12-30 would run the time of
  // day backwards.
  return whole + (whole - v);
}

TDateTime DaysToDateTime(double ADays) {
  if (ADays >= 0) return TDateTime(ADays);
  // The inverse of DateTimeToDays: -0.75 has the floor -1 and the fraction 0.25, which gives
  // -1.25. Floor is needed, not truncation, so that the fraction is counted forward from the
  // earlier whole day.
  const double whole = std::floor(ADays);
  const double fraction = ADays - whole;
  return TDateTime(fraction == 0 ? whole : whole - fraction);
}

// The date-time of a local Unix time at the 2-second resolution of DOS
// date-times; 0 outside the DOS years.
TDateTime UnixToLocalDosDateTime(time_t ASeconds) {
  struct tm t;
  // localtime_r fills the caller's own struct, so threads do not share a result. It returns null
  // when the year does not fit, which becomes the zero date-time.
  if (!localtime_r(&ASeconds, &t)) return TDateTime();
  const int year = t.tm_year + 1900;
  if (year < 1980 || year > 2107) return TDateTime();
  TDateTime date, time;
  if (!TryEncodeDate(static_cast<Word>(year), static_cast<Word>(t.tm_mon + 1), static_cast<Word>(t.tm_mday), date))
    return TDateTime();
  // Clearing the lowest bit rounds down to an even second: 37 becomes 36. A leap second (60)
  // becomes 58, since TryEncodeTime is given ordinary seconds of a minute.
  const int sec = t.tm_sec > 59 ? 58 : (t.tm_sec & ~1);
  if (!TryEncodeTime(static_cast<Word>(t.tm_hour), static_cast<Word>(t.tm_min), static_cast<Word>(sec), 0, time))
    return TDateTime();
  // A plain sum is correct because dates from 1980 on are positive; a negative date would need its
  // time subtracted.
  return TDateTime(date.Value + time.Value);
}

bool ReadCreationAttr(const std::string& APath, time_t& ASeconds) {
  char buf[64];
  // getxattr adds no terminator, so one byte is held back for it. A value longer than 63 bytes
  // makes the call fail, and the caller then falls back to the times that statx reports.
  const ssize_t len = getxattr(APath.c_str(), KCreationTimeAttr, buf, sizeof buf - 1);
  if (len <= 0) return false;
  buf[len] = '\0';
  char* end = nullptr;
  errno = 0;
  const long long sec = strtoll(buf, &end, 10);
  // Accepts whole seconds alone or followed by a fraction, which is ignored. KvSetFileCreated
  // stores floored seconds, so dropping the fraction rounds down for times before 1970 as well.
  // Overflow, text without a number and any other trailing character count as no stored time.
  if (errno != 0 || end == buf || (*end != '\0' && *end != '.')) return false;
  ASeconds = static_cast<time_t>(sec);
  return true;
}

// The creation time as the header describes it, in UTC Unix seconds.
bool CreationTime(const std::string& APath, time_t& ASeconds) {
  if (ReadCreationAttr(APath, ASeconds)) return true;
  struct statx sx;
  if (statx(AT_FDCWD, APath.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return false;
  // Asking for the birth time does not guarantee it: stx_mask tells which fields the file system
  // really filled in. Without that bit stx_btime must not be used, so the last-write time takes
  // its place.
  ASeconds = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
  return true;
}

String AnsiField(const AnsiString& AText) { return RtlDecodeBytes(AText); }

AnsiString ToAnsi(StringView AText, size_t AMaxBytes) {
  // Encodes first and cuts afterwards, because the limit counts bytes of the encoded text, not
  // characters.
  AnsiString result(RtlEncodeString(AText, CP_ACP));
  if (result.size() > AMaxBytes) result.SetLength(AMaxBytes);
  return result;
}

// ---------------------------------------------------------------------------
// Paths

String ExeFolder() {
  char buf[4096];
  const ssize_t len = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink neither terminates its result nor reports truncation, so a completely filled buffer
  // is treated as a path that may have been cut. KvExpandFileName takes the empty answer to mean
  // that the folder is unknown.
  if (len <= 0 || static_cast<size_t>(len) >= sizeof buf) return String();
  std::string p(buf, static_cast<size_t>(len));
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return String();
  // "/opt/kv/bin/app" gives "/opt/kv/bin". For a program directly in the root, slash is 0 and one
  // character is kept, so the result is "/" and not an empty string.
  p.resize(slash == 0 ? 1 : slash);
  return Utf8ToString(p);
}

// An absolute path with "." and ".." resolved by text and single delimiters.
String NormalizeAbsolute(const String& APath) {
  std::vector<String> parts;
  size_t at = 0;
  // Runs once more when at equals the size, which handles an empty last part; next then equals the
  // size and at moves past it, ending the loop. For "/a/./b/../c/" the parts become a, then a and
  // b, then a again, then a and c, and the result is "/a/c/".
  while (at <= APath.size()) {
    size_t next = APath.find(u'/', at);
    if (next == String::npos) next = APath.size();
    const String part = APath.substr(at, next - at);
    if (part == u"..") {
      // A ".." at the root has nothing to drop and is ignored, so "/../x" gives "/x". The work is
      // on text alone: a symbolic link before ".." is not resolved.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    at = next + 1;
  }
  String result;
  for (const String& part : parts) result += u"/" + part;
  if (result.empty())
    result = u"/";
  else if (APath.size() > 1 && APath.back() == u'/')
    result += u'/';
  return result;
}

// ---------------------------------------------------------------------------
// Tree removal, relative to open folders so that no link is ever followed.

bool RemoveTreeAt(int AParent, const char* AName);

// Empties the open folder; false at the first subfolder that stays.
bool EmptyFolder(int AFolder) {
  // Takes over AFolder and closes it on each way out: fdopendir hands the descriptor to the
  // stream, which closedir releases, and it is closed directly when no stream could be made. The
  // caller must not close it again.
  DIR* dir = fdopendir(AFolder);
  if (!dir) {
    close(AFolder);
    return false;
  }
  bool ok = true;
  // Subfolders are collected during the listing and entered after it, so the recursion does not
  // run in the middle of a readdir loop. Files that cannot be deleted are not reported here; they
  // make the later removal of the folder itself fail.
  std::vector<std::string> subfolders;
  while (dirent* e = readdir(dir)) {
    // Following ".." would climb out of the tree being removed.
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    // AT_SYMLINK_NOFOLLOW makes a link to a folder appear as a link, so it is unlinked like a file
    // and its target is left untouched.
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode))
      subfolders.emplace_back(e->d_name);
    else
      unlinkat(dirfd(dir), e->d_name, 0);
  }
  for (const std::string& name : subfolders)
    if (!RemoveTreeAt(dirfd(dir), name.c_str())) {
      ok = false;
      break;
    }
  closedir(dir);
  return ok;
}

bool RemoveTreeAt(int AParent, const char* AName) {
  // Opening relative to the parent's descriptor keeps the walk in the folder already opened, even
  // when a path above it is renamed meanwhile. O_NOFOLLOW and O_DIRECTORY refuse links and files,
  // which the error branch then unlinks.
  const int fd = openat(AParent, AName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Replaced by something that is not a folder meanwhile: remove that.
    if (errno == ENOTDIR || errno == ELOOP) return unlinkat(AParent, AName, 0) == 0;
    return false;
  }
  // EmptyFolder has closed fd by the time it returns, whatever its answer. The emptied folder is
  // then removed by name from its parent; ENOENT counts as success, because the aim is that the
  // name is gone.
  if (!EmptyFolder(fd)) return false;
  return unlinkat(AParent, AName, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// ---------------------------------------------------------------------------
// Special folders

std::mutex GCommonDocumentsLock;
// Guarded by GCommonDocumentsLock. An empty string means that the default folder applies, which is
// how KvSetCommonDocumentsFolder restores it.
String GCommonDocuments;

constexpr char16_t KDefaultCommonDocuments[] = u"/var/tmp/korvane/Documents";

// An unset variable and an empty one look the same to callers. The value is copied at once, since
// a later change of the environment can invalidate the pointer from getenv.
std::string EnvOrEmpty(const char* AName) {
  const char* v = getenv(AName);
  return v ? std::string(v) : std::string();
}

std::string HomeFolder() {
  std::string home = EnvOrEmpty("HOME");
  if (!home.empty()) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  // getpwuid_r also returns 0 when the user has no entry, so found has to be tested as well.
  // pw_dir points into buf; the conversion to std::string copies it before buf goes out of scope.
  // An entry too large for buf gives the empty result.
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return std::string();
}

// An XDG base folder: the variable when it holds an absolute path, else
// the default below the home folder.
std::string XdgBase(const char* AVariable, const char* ADefault, const std::string& AHome) {
  const std::string v = EnvOrEmpty(AVariable);
  if (!v.empty() && v[0] == '/') return v;
  return AHome + "/" + ADefault;
}

// The value of XDG_<AName>_DIR in user-dirs.dirs: a quoted absolute path or
// "$HOME/..." (the format xdg-user-dirs writes).
std::string UserDirFromFile(const std::string& AConfigHome, const std::string& AVariable, const std::string& AHome) {
  FILE* f = fopen((AConfigHome + "/user-dirs.dirs").c_str(), "re");
  if (!f) return std::string();
  std::string result;
  char line[4096];
  // The loop goes on after a match, so the last valid assignment in the file wins, as it would if
  // a shell read the file.
  while (fgets(line, sizeof line, f)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    size_t at = s.find_first_not_of(" \t");
    if (at == std::string::npos || s[at] == '#') continue;
    // The "=" is part of the comparison, so a longer variable name that merely starts with
    // AVariable does not match.
    if (s.compare(at, AVariable.size() + 1, AVariable + "=") != 0) continue;
    std::string value = s.substr(at + AVariable.size() + 1);
    // The size test comes first because a value of a single quote character would pass both quote
    // tests and leave substr with a length below zero.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unescaped += value[i];
    }
    // "$HOME" has five characters, so substr(5) keeps the rest: with the home folder "/home/u",
    // "$HOME/Musik" gives "/home/u/Musik". "$HOMEX" is not taken for it, and a relative path
    // leaves the result as it was.
    if (unescaped == "$HOME" || unescaped.starts_with("$HOME/"))
      result = AHome + unescaped.substr(5);
    else if (!unescaped.empty() && unescaped[0] == '/')
      result = unescaped;
  }
  fclose(f);
  return StripSlashes(result);
}

// Looks in three places in turn: the environment variable, user-dirs.dirs below the configuration
// folder, then ADefault below the home folder. AName "MUSIC" stands for XDG_MUSIC_DIR in the first
// two. A relative path in the variable is passed over.
std::string UserDir(const char* AName, const char* ADefault, const std::string& AHome) {
  const std::string variable = std::string("XDG_") + AName + "_DIR";
  std::string v = EnvOrEmpty(variable.c_str());
  if (!v.empty() && v[0] == '/') return StripSlashes(v);
  v = UserDirFromFile(XdgBase("XDG_CONFIG_HOME", ".config", AHome), variable, AHome);
  if (!v.empty()) return v;
  return AHome + "/" + ADefault;
}

// Creates the folder and its missing parents with AMode (before the umask).
bool ForceFolders(const std::string& APath, mode_t AMode) {
  if (APath.empty()) return false;
  if (IsFolder(APath)) return true;
  const size_t slash = APath.find_last_of('/');
  // Parents are created first. The recursion stops at a folder that exists, at a leading "/"
  // (slash is 0) or at a name without "/".
  if (slash != std::string::npos && slash > 0 && !ForceFolders(APath.substr(0, slash), AMode)) return false;
  // EEXIST is accepted when a folder is there now, because another process may have created it
  // between the test above and mkdir. A file of that name still fails.
  return mkdir(APath.c_str(), AMode) == 0 || (errno == EEXIST && IsFolder(APath));
}

// ---------------------------------------------------------------------------
// Drives

struct TMountEntry {
  std::string Device;
  std::string MountPoint;
  std::string FileSystem;
};

// Undoes the octal escapes of the mount table ("\040" for a blank).
std::string UnescapeMountField(const std::string& AField) {
  std::string result;
  for (size_t i = 0; i < AField.size(); ++i) {
    // The first digit may be 0 to 3, which keeps the value within one byte (at most 255). For
    // "\040" the sum is 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three such digits is
    // kept as it is.
    if (AField[i] == '\\' && i + 3 < AField.size() && AField[i + 1] >= '0' && AField[i + 1] <= '3' &&
        AField[i + 2] >= '0' && AField[i + 2] <= '7' && AField[i + 3] >= '0' && AField[i + 3] <= '7') {
      result += static_cast<char>((AField[i + 1] - '0') * 64 + (AField[i + 2] - '0') * 8 + (AField[i + 3] - '0'));
      i += 3;
    } else {
      result += AField[i];
    }
  }
  return result;
}

std::vector<TMountEntry> ReadMounts() {
  std::vector<TMountEntry> result;
  FILE* f = fopen("/proc/self/mounts", "re");
  if (!f) return result;
  char line[8192];
  while (fgets(line, sizeof line, f)) {
    char device[4096], point[4096], type[256];
    // The widths are one below the buffer sizes to leave room for the terminator. Splitting at
    // blanks works because blanks inside a field are escaped in the table, so the escapes may be
    // undone only after the split.
    if (sscanf(line, "%4095s %4095s %255s", device, point, type) != 3) continue;
    result.push_back({UnescapeMountField(device), UnescapeMountField(point), UnescapeMountField(type)});
  }
  fclose(f);
  return result;
}

// The mount entry that holds APath: the longest mount point that is a
// prefix of it, the last one mounted when several share it.
bool FindMount(const std::vector<TMountEntry>& AMounts, const std::string& APath, TMountEntry& AEntry) {
  size_t best = 0;
  bool found = false;
  for (const TMountEntry& m : AMounts) {
    const std::string& p = m.MountPoint;
    // The character after the prefix must be "/", so "/mnt/a" covers "/mnt/a/x" but not "/mnt/ab".
    // The root needs its own test, since the character after its "/" belongs to a name.
    const bool covers = p == "/" || APath == p || (APath.starts_with(p) && APath[p.size()] == '/');
    // With ">=" a later entry of the same length replaces an earlier one: a file system mounted
    // over another at the same point hides it.
    if (covers && p.size() >= best) {
      best = p.size();
      AEntry = m;
      found = true;
    }
  }
  return found;
}

bool IsOneOf(const std::string& AValue, std::initializer_list<const char*> AList) {
  for (const char* s : AList)
    if (AValue == s) return true;
  return false;
}

// The file system's name decides first, so network and memory file systems are recognized without
// looking at a device. Whatever matches no test ends as driveFixed, also when its device node
// cannot be examined.
TKvDriveType DriveTypeOf(const TMountEntry& AEntry) {
  const std::string& t = AEntry.FileSystem;
  if (IsOneOf(t, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph", "glusterfs", "fuse.sshfs",
                  "sshfs", "davfs", "fuse.davfs2"}))
    return driveRemote;
  if (IsOneOf(t, {"tmpfs", "ramfs"})) return driveRamDisk;
  if (IsOneOf(t, {"iso9660", "udf"})) return driveCDROM;
  if (AEntry.Device.starts_with("/dev/")) {
    // A block device the kernel marks removable (USB sticks, card readers).
    struct stat st;
    if (stat(AEntry.Device.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      char path[128];
      snprintf(path, sizeof path, "/sys/dev/block/%u:%u/removable", major(st.st_rdev), minor(st.st_rdev));
      FILE* f = fopen(path, "re");
      if (!f) {
        // A partition has no "removable" file of its own. The /sys/dev/block entry is a link to
        // the partition's folder, which lies inside the folder of the whole disk, so ".." reaches
        // the disk's file.
        snprintf(path, sizeof path, "/sys/dev/block/%u:%u/../removable", major(st.st_rdev), minor(st.st_rdev));
        f = fopen(path, "re");
      }
      if (f) {
        const int c = fgetc(f);
        fclose(f);
        if (c == '1') return driveRemovable;
      }
    }
  }
  return driveFixed;
}

// The label of the file system that holds the mount point, from the links
// of /dev/disk/by-label; empty when it has none.
std::string VolumeLabel(const std::string& AMountPoint) {
  struct stat mounted;
  if (stat(AMountPoint.c_str(), &mounted) != 0) return std::string();
  DIR* dir = opendir("/dev/disk/by-label");
  if (!dir) return std::string();
  std::string result;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    struct stat dev;
    // Flags of 0 follow the link to the device node. The node's own number (st_rdev) is compared
    // with the number of the device that holds the mounted files (st_dev), which works whatever
    // name the mount table uses.
    if (fstatat(dirfd(dir), e->d_name, &dev, 0) != 0 || !S_ISBLK(dev.st_mode) || dev.st_rdev != mounted.st_dev)
      continue;
    // udev escapes blanks and other bytes as \xHH.
    const std::string name = e->d_name;
    for (size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && isxdigit(name[i + 2]) &&
          isxdigit(name[i + 3])) {
        // Both digits were checked above, so stoi cannot throw here: "\x20" gives 32, a blank.
        result += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
        i += 3;
      } else {
        result += name[i];
      }
    }
    break;
  }
  closedir(dir);
  return result;
}

// The mount points that hold storage, each once, in the order of the table.
std::vector<std::string> DriveRoots() {
  std::vector<std::string> result;
  for (const TMountEntry& m : ReadMounts()) {
    bool seen = false;
    for (const std::string& r : result) seen = seen || r == m.MountPoint;
    if (seen) continue;
    struct statvfs vfs;
    // File systems without storage, such as proc and sysfs, report zero blocks and are left out.
    // So is a mount point that cannot be queried.
    if (statvfs(m.MountPoint.c_str(), &vfs) != 0 || vfs.f_blocks == 0) continue;
    result.push_back(m.MountPoint);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Version resources of PE images.

class TVersionReader {
 public:
  // Passes on the address and size of AData's bytes. KvFileVersionInfo keeps the string unchanged
  // for the whole life of the reader; keep it that way when changing either.
  explicit TVersionReader(const std::string& AData) : FImage(AData.data(), AData.size()) {}

  bool U16(uint64_t AOffset, uint32_t& AValue) const { return FImage.U16(AOffset, AValue); }
  bool U32(uint64_t AOffset, uint32_t& AValue) const { return FImage.U32(AOffset, AValue); }

  // The version resource's bytes (the first name and language of RT_VERSION).
  bool FindVersionResource(uint64_t& AOffset, uint64_t& ASize) {
    uint32_t rsrcRva, rsrcSize;
    // Data directory 2 of a PE image is the resource section. Its start is the base for the
    // offsets inside the resource directories.
    if (!FImage.Open() || !FImage.DataDirectory(2, rsrcRva, rsrcSize) || rsrcRva == 0) return false;
    uint64_t root, available;
    if (!FImage.RvaToOffset(rsrcRva, root, available)) return false;
    // Type RT_VERSION, then the first name, then the first language.
    uint32_t entry;
    // The high bit of an entry's target marks a further directory, and the low 31 bits are its
    // offset from the section start. The tree has three levels: type and name must lead to a
    // directory, language must lead to a data entry.
    if (!FindEntry(root, available, root, 16, entry) || !(entry & 0x80000000u)) return false;
    for (int level = 0; level < 2; ++level) {
      if (!FindEntry(root, available, root + (entry & 0x7FFFFFFFu), UINT32_MAX, entry)) return false;
      if (level == 0 && !(entry & 0x80000000u)) return false;
    }
    if (entry & 0x80000000u) return false;
    uint32_t dataRva, dataSize;
    // The data entry starts with an image address and a size. Unlike the directory offsets, this
    // address is relative to the image, so it goes through RvaToOffset again; available now counts
    // the bytes from the data on, and the size is cut to it.
    if (!U32(root + entry, dataRva) || !U32(root + entry + 4, dataSize)) return false;
    if (!FImage.RvaToOffset(dataRva, AOffset, available)) return false;
    ASize = std::min<uint64_t>(dataSize, available);
    return true;
  }

  // A block of the version resource: key, value and where its children lie.
  struct TBlock {
    String Key;
    uint64_t Value = 0, ValueSize = 0;  // ValueSize in bytes
    bool Text = false;
    // Value, Children and End are offsets into the image, and End lies just past the block.
    // ReadBlock keeps Value <= Children <= End, so walking children cannot leave the parent.
    uint64_t Children = 0, End = 0;
  };

  bool ReadBlock(uint64_t AOffset, uint64_t AEnd, TBlock& ABlock) const {
    uint32_t length, valueLength, type;
    if (AEnd > FImage.Size() || !U16(AOffset, length) || !U16(AOffset + 2, valueLength) || !U16(AOffset + 4, type))
      return false;
    // Six bytes are the three header words. Refusing shorter lengths also guarantees that each
    // sibling starts after the previous one, so the loop in FindChild ends even with a length of
    // zero in the data.
    if (length < 6 || AOffset + length > AEnd) return false;
    ABlock.End = AOffset + length;
    ABlock.Key.clear();
    uint64_t at = AOffset + 6;
    for (uint32_t c; at + 2 <= ABlock.End && U16(at, c); at += 2) {
      if (c == 0) break;
      ABlock.Key += Char(c);
    }
    // Skips the key's zero terminator and the padding. A block at 1000 with the key "Translation"
    // has its key from 1006 to 1027 and the terminator at 1028; 1030 is then rounded up to 1032,
    // where the value starts.
    at = Align4(at + 2);
    ABlock.Text = type == 1;
    ABlock.Value = std::min(at, ABlock.End);
    // The stored length counts 16-bit characters for text and bytes for binary values, hence the
    // factor 2. It is cut to what remains of the block.
    ABlock.ValueSize = std::min<uint64_t>(uint64_t(valueLength) * (ABlock.Text ? 2 : 1), ABlock.End - ABlock.Value);
    ABlock.Children = std::min(Align4(ABlock.Value + ABlock.ValueSize), ABlock.End);
    return true;
  }

  // The child of AParent with the key (ASCII case ignored).
  bool FindChild(const TBlock& AParent, StringView AKey, TBlock& AChild) const {
    // Reads each candidate into AChild, so after a false answer AChild may hold the last sibling
    // examined and must not be used. A block that cannot be read ends the search.
    for (uint64_t at = AParent.Children; at < AParent.End; at = Align4(AChild.End)) {
      if (!ReadBlock(at, AParent.End, AChild)) return false;
      if (SameText(AChild.Key, AKey)) return true;
    }
    return false;
  }

  String Text(const TBlock& ABlock) const {
    String result;
    for (uint64_t at = ABlock.Value; at + 2 <= ABlock.Value + ABlock.ValueSize; at += 2) {
      uint32_t c;
      if (!U16(at, c) || c == 0) break;
      result += Char(c);
    }
    return result;
  }

 private:
  static uint64_t Align4(uint64_t AOffset) { return (AOffset + 3) & ~uint64_t(3); }

  // The entry of the resource directory at ADir with the id (UINT32_MAX: the
  // first entry); its target relative to the resource section.
  bool FindEntry(uint64_t ARoot, uint64_t AAvailable, uint64_t ADir, uint32_t AId, uint32_t& ATarget) const {
    uint32_t named, ids;
    // A directory is a 16-byte header, with the counts of named and numbered entries at 12 and 14,
    // followed by entries of 8 bytes. The bounds are those of the resource section, not merely of
    // the file.
    if (ADir < ARoot || ADir + 16 > ARoot + AAvailable || !U16(ADir + 12, named) || !U16(ADir + 14, ids))
      return false;
    for (uint32_t i = 0; i < named + ids; ++i) {
      const uint64_t e = ADir + 16 + 8ull * i;
      uint32_t name, target;
      if (e + 8 > ARoot + AAvailable || !U32(e, name) || !U32(e + 4, target)) return false;
      // A name with the high bit set refers to a string, so it cannot match a numeric id.
      if (AId == UINT32_MAX || (!(name & 0x80000000u) && name == AId)) {
        // Both things a target can lead to, a directory header and a data entry, take 16 bytes, so
        // one check covers either.
        if (uint64_t(target & 0x7FFFFFFFu) + 16 > AAvailable) return false;
        ATarget = target;
        return true;
      }
    }
    return false;
  }

  TKvPEImage FImage;
};

// Serializes libmagic, whose handle is not thread-safe.
std::mutex GMagicLock;
// Opened at the first request and kept for the process. GMagicFailed remembers a failed attempt,
// so that the database is not looked for again at each call. Both are touched only under
// GMagicLock.
magic_t GMagic = nullptr;
bool GMagicFailed = false;

}  // namespace

// ---------------------------------------------------------------------------
// Files

TKvFileVersionInfo KvFileVersionInfo(const String& AFileName) {
  TKvFileVersionInfo info;
  // Version resources sit in the image itself; larger files are no images of ours.
  constexpr off_t KMaxImage = off_t(1) << 30;
  const std::string p = Sys(AFileName);
  struct stat st;
  // Folders, devices and pipes are refused before fopen, since opening or reading those could
  // block or never end. The limit of 1 GiB bounds the memory used, as the file is read whole.
  if (p.empty() || stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > KMaxImage) return info;
  std::string data;
  {
    FILE* f = fopen(p.c_str(), "rbe");
    if (!f) return info;
    data.resize(static_cast<size_t>(st.st_size));
    // Shrinks the buffer to what was really read, in case the file became shorter after stat; the
    // reader's limits then match real data.
    data.resize(fread(data.data(), 1, data.size(), f));
    fclose(f);
  }
  TVersionReader reader(data);
  uint64_t offset, size;
  TVersionReader::TBlock root, fileInfo, table, item;
  if (!reader.FindVersionResource(offset, size) || !reader.ReadBlock(offset, offset + size, root)) return info;

  String language;
  // The first language and code page pair names the string table to read. Language 0x0409 with
  // code page 1200 (0x04B0) gives the key "040904B0".
  if (reader.FindChild(root, u"VarFileInfo", fileInfo) && reader.FindChild(fileInfo, u"Translation", item) &&
      item.ValueSize >= 4) {
    uint32_t lang, codePage;
    if (reader.U16(item.Value, lang) && reader.U16(item.Value + 2, codePage))
      language = IntToHex(lang, 4) + IntToHex(codePage, 4);
  }
  if (!language.empty() && reader.FindChild(root, u"StringFileInfo", fileInfo) &&
      reader.FindChild(fileInfo, language, table)) {
    const std::pair<StringView, String*> fields[] = {
        {u"FileDescription", &info.FileDescription}, {u"FileVersion", &info.FileVersion}, {u"ProductVersion", &info.ProductVersion}, {u"CompanyName", &info.CompanyName}, {u"OriginalFilename", &info.OriginalFilename}};
    for (const auto& [key, field] : fields)
      if (reader.FindChild(table, key, item)) *field = reader.Text(item);
  }
  uint32_t signature, ms, ls;
  if (root.ValueSize >= 52 && reader.U32(root.Value, signature) && signature == 0xFEEF04BD &&
      reader.U32(root.Value + 8, ms) && reader.U32(root.Value + 12, ls))
    info.FileVersion = Format(u"%d.%d.%d.%d", {Integer(ms >> 16), Integer(ms & 0xFFFF), Integer(ls >> 16),
                                               Integer(ls & 0xFFFF)});
  return info;
}

bool KvFileIsReadOnly(const String& AFileName) {
  struct stat st;
  // Looks at the mode bits and not at what this process may do, so the answer is the same for
  // root. A missing file answers false.
  return Stat(AFileName, st) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool KvFileIsHidden(const String& AFileName) {
  struct stat st;
  // LStat lets a link with a missing target be judged by its own name. Trailing slashes are then
  // removed, so that "/home/u/.config/" is judged by ".config" and not by an empty name.
  if (!LStat(AFileName, st)) return false;
  const std::string p = StripSlashes(Sys(AFileName));
  const size_t slash = p.rfind('/');
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  return name.size() > 1 && name[0] == '.' && name != "..";
}

bool KvFileIsInUse(const String& AFileName) {
  struct stat st;
  if (!Stat(AFileName, st) || S_ISDIR(st.st_mode)) return false;
  // O_NONBLOCK keeps the open from waiting on a pipe or a special file. Any failure to open,
  // missing permission included, counts as in use.
  const int fd = open(Sys(AFileName).c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return true;
  // LOCK_NB answers at once instead of waiting for the holder. An exclusive request conflicts with
  // shared locks too. When it succeeds, closing the descriptor gives the lock back.
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return locked;
}

bool KvIsAliasedFilename(const String& AFileName) {
  const String s = Trim(AFileName);
  if (s.empty()) return false;
  return s[0] == u'.' || (s.find(u'\\') != String::npos && s.find(u':') == String::npos);
}

String KvGetShortFileName(const String&) {
  throw ENotSupportedException(u"Short (8.3) file names do not exist on this system");
}

String KvExpandFileName(const String& AFileName) {
  const String expanded = KvExpandEnvVarsAndStrings(AFileName);
  if (!expanded.empty() && expanded[0] == u'/') return NormalizeAbsolute(expanded);
  const String folder = ExeFolder();
  // Where the current folder could not have been changed to, the name stays as it is.
  if (folder.empty() || !IsFolder(Sys(folder)) || access(Sys(folder).c_str(), X_OK) != 0) return expanded;
  if (expanded.empty()) return expanded;
  // With the program in "/opt/kv/bin", "../share/x" becomes "/opt/kv/bin/../share/x" and then
  // "/opt/kv/share/x".
  return NormalizeAbsolute(folder + u"/" + expanded);
}

String KvCleanupFileName(const String& AFileName, const TSysCharSet& AExtraChars) {
  static constexpr TSysCharSet KInvalid =
      TSysCharSet::Range(0, 31) + TSysCharSet{'"', '*', '/', ':', '<', '>', '?', '\\', '|'};
  String result;
  result.reserve(AFileName.size());
  // The sets hold byte values, so characters above 255 are kept without a lookup. That test has to
  // come first: cast to a byte, U+012F would turn into 0x2F, the "/", and be dropped.
  for (Char c : AFileName)
    if (c > 255 || (!KInvalid.Contains(static_cast<unsigned char>(c)) &&
                    !AExtraChars.Contains(static_cast<unsigned char>(c))))
      result += c;
  return result;
}

TDateTime KvGetFileCreated(const String& AFileName) {
  struct stat st;
  if (!Stat(AFileName, st) || S_ISDIR(st.st_mode)) return TDateTime();
  time_t seconds;
  if (!CreationTime(Sys(AFileName), seconds)) return TDateTime();
  return UnixToLocalDosDateTime(seconds);
}

TDateTime KvGetFileLastModified(const String& AFileName) {
  struct stat st;
  if (!Stat(AFileName, st) || S_ISDIR(st.st_mode)) return TDateTime();
  return UnixToLocalDosDateTime(st.st_mtim.tv_sec);
}

void KvSetFileCreated(const String& AFileName, TDateTime ADateTime) {
  const std::string p = Sys(AFileName);
  struct stat st;
  // An empty path never reaches stat, so errno would be stale; ENOENT is supplied for it.
  if (p.empty() || stat(p.c_str(), &st) != 0) RaiseErrno(p.empty() ? ENOENT : errno);
  const double days = DateTimeToDays(ADateTime);
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // too. It also keeps the multiplication below within the range of llround.
  if (!(std::fabs(days) < KMaxDays)) throw EConvertError(u"The date-time is outside the range of file times");
  const int64_t ms = std::llround((days - KUnixEpochDays) * KMSecPerDay);
  int64_t sec = ms / 1000, rest = ms % 1000;
  // Division truncates toward zero, while the format wants a fraction that counts forward. For
  // -1250 ms, sec is -1 and rest is -250, which become -2 and 750, stored as "-2.750000000".
  if (rest < 0) {
    rest += 1000;
    --sec;
  }
  char text[64];
  const int len = snprintf(text, sizeof text, "%lld.%09lld", static_cast<long long>(sec),
                           static_cast<long long>(rest * 1000000));
  if (setxattr(p.c_str(), KCreationTimeAttr, text, static_cast<size_t>(len), 0) != 0) RaiseErrno(errno);
}

Integer KvGetFileSize(const String& AFileName) {
  struct stat st;
  if (!Stat(AFileName, st) || S_ISDIR(st.st_mode)) return -1;
  return st.st_size > INT32_MAX ? INT32_MAX : static_cast<Integer>(st.st_size);
}

TDateTime KvFileTimeToDateTime(const FILETIME& AFileTime) {
  const uint64_t ticks = (static_cast<uint64_t>(AFileTime.dwHighDateTime) << 32) | AFileTime.dwLowDateTime;
  const int64_t ms = static_cast<int64_t>(ticks / KTicksPerMSec);
  const int64_t days = ms / KMSecPerDay;
  const double fraction = static_cast<double>(ms % KMSecPerDay) / KMSecPerDay;
  // The sum is a plain count of days and is negative for times before 1899-12-30, so it needs
  // DaysToDateTime. A zero file time gives -109205, the start of 1601.
  return DaysToDateTime(KFileTimeEpochDays + static_cast<double>(days) + fraction);
}

FILETIME KvDateTimeToFileTime(TDateTime ADateTime) {
  const double date = DateTimeToDays(ADateTime);
  const double days = date - KFileTimeEpochDays;
  // The check must precede the conversion to unsigned, which a negative count would turn into a
  // huge one. The negated forms refuse NaN as well.
  if (!(days >= 0) || !(date < KMaxDays))
    throw EConvertError(u"The date-time is outside the range of file times");
  // For 1970-01-01, days is 25569 + 109205 = 134774, which gives 116444736000000000 ticks.
  // Rounding to whole milliseconds hides the small errors of the floating-point fraction.
  const uint64_t ticks = static_cast<uint64_t>(std::llround(days * KMSecPerDay)) * KTicksPerMSec;
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

String KvGetMimeType(const void* ABuffer, Integer ASize) {
  if (!ABuffer || ASize <= 0) return String();
  // Held until the result is converted, because the text magic_buffer returns belongs to the
  // handle and the next call on it may overwrite it.
  std::lock_guard<std::mutex> lock(GMagicLock);
  if (!GMagic && !GMagicFailed) {
    GMagic = magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR);
    if (GMagic && magic_load(GMagic, nullptr) != 0) {
      magic_close(GMagic);
      GMagic = nullptr;
    }
    GMagicFailed = GMagic == nullptr;
  }
  if (!GMagic) return String();
  const char* type = magic_buffer(GMagic, ABuffer, static_cast<size_t>(ASize));
  return type ? Utf8ToString(type) : String();
}

String KvGetFileMimeType(const String& AFileName) {
  TFileStream stream(AFileName, fmOpenRead | fmShareDenyNone);
  char buf[1024];
  const Int64 got = stream.Read(buf, sizeof buf);
  return KvGetMimeType(buf, static_cast<Integer>(got));
}

// ---------------------------------------------------------------------------
// Folders

String KvIncludeTrailingBackslash(const String& APath) {
  String result = Trim(APath);
  if (!result.empty() && result.back() == u'\\') return result;
  // A colon or a leading backslash marks text that already names a root and lacks just the final
  // "\": "C:" gives "C:\". Other text is taken as a drive letter, so "C" also gives "C:\".
  if ((!result.empty() && result[0] == u'\\') || result.find(u':') != String::npos)
    result += u'\\';
  else
    result += u":\\";
  return result;
}

String KvCheckDirSlash(const String& APath, bool AWithBackslash) {
  String result = Trim(APath);
  if (result.empty()) return result;
  const bool has = result.back() == u'\\';
  if (AWithBackslash && !has) result += u'\\';
  if (!AWithBackslash && has) result.pop_back();
  return result;
}

String KvCheckDirectory(const String& APath) {
  const String result = Trim(APath);
  if (result.empty()) return result;
  std::string p = Sys(result);
  bool exists = IsFolder(p);
  // The name is tried as given first, because "\" is an ordinary character in a POSIX name. The
  // result keeps its trailing delimiter; it is left off just for this test.
  if (!exists && p.size() > 1 && (p.back() == '\\' || p.back() == '/')) exists = IsFolder(p.substr(0, p.size() - 1));
  if (!exists) throw Exception(SFailedToCreateDir, {result});
  return result;
}

String KvCheckDirectory(const String& APath, bool AWithBackslash, bool) {
  return KvCheckDirectory(KvCheckDirSlash(APath, AWithBackslash));
}

bool KvRenameFolder(const String& AOldPath, const String& ANewPath) {
  const std::string from = Sys(Trim(AOldPath)), to = Sys(Trim(ANewPath));
  if (from.empty() || to.empty()) return false;
  // The kernel tests for the target and renames in one step, so nothing created in between can be
  // replaced.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These two codes can mean that the flag is not supported. EINVAL also stands for moving a
  // folder into itself, which the plain rename below refuses again.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace flag: check first.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0 || errno != ENOENT) return false;
  return rename(from.c_str(), to.c_str()) == 0;
}

bool KvRemoveDir(const String& APath, bool AToRecycleBin) {
  if (AToRecycleBin) throw ENotSupportedException(u"There is no recycle bin on this system");
  try {
    // Trailing slashes have to go before lstat: with "link/" the system would follow the link and
    // examine its target instead.
    std::string p = StripSlashes(Sys(KvCheckDirSlash(APath, false)));
    if (p.empty() || p == "/") return false;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISLNK(st.st_mode)) return unlink(p.c_str()) == 0 || errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return false;
    size_t slash = p.rfind('/');
    const std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    // A folder cannot be removed under the name "." or "..", so its real path supplies a name that
    // its parent knows.
    if (last == "." || last == "..") {
      // Name the folder itself, so that it can be removed from its parent.
      char* real = realpath(p.c_str(), nullptr);
      if (!real) return false;
      p = real;
      free(real);
      if (p == "/") return false;
      slash = p.rfind('/');
    }
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    const int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return false;
    // The result is not needed, since the lstat below decides: the answer is true when the path is
    // gone, even if another process removed part of it.
    RemoveTreeAt(parentFd, name.c_str());
    close(parentFd);
    return lstat(p.c_str(), &st) != 0 && errno == ENOENT;
  } catch (const Exception&) {
    return false;
  }
}

String KvGetShellFolder(Integer ACSIDL) {
  const std::string home = HomeFolder();
  std::string path;
  // Keeps the folder number and drops the flag bits: 0x8005 gives 5, the documents folder.
  const int csidl = ACSIDL & 0xFF;
  // Handled before the home folder is looked at, so the common folder works for a process without
  // one. In the other cases an unknown number leaves path empty, which raises below.
  if (csidl == 46) {
    path = Sys(KvGetCommonDocumentsFolder());
  } else if (!home.empty() && home[0] == '/') {
    switch (csidl) {
      case 0:
      case 16: path = UserDir("DESKTOP", "Desktop", home); break;
      case 5: path = UserDir("DOCUMENTS", "Documents", home); break;
      case 13: path = UserDir("MUSIC", "Music", home); break;
      case 14: path = UserDir("VIDEOS", "Videos", home); break;
      case 21: path = UserDir("TEMPLATES", "Templates", home); break;
      case 39: path = UserDir("PICTURES", "Pictures", home); break;
      case 26: path = XdgBase("XDG_CONFIG_HOME", ".config", home); break;
      case 28: path = XdgBase("XDG_DATA_HOME", ".local/share", home); break;
      case 32: path = XdgBase("XDG_CACHE_HOME", ".cache", home); break;
      case 40: path = home; break;
      default: break;
    }
  }
  path = StripSlashes(path);
  // A user's folders are private to the user (as XDG asks); the common one is not.
  if (path.empty() || !ForceFolders(path, csidl == 46 ? 0777 : 0700)) throw Exception(SInvalidPidl);
  return Utf8ToString(path);
}

String KvGetMyDocumentsFolder() { return KvGetShellFolder(5); }

void KvSetCommonDocumentsFolder(const String& APath) {
  std::lock_guard<std::mutex> lock(GCommonDocumentsLock);
  GCommonDocuments = APath;
}

String KvGetCommonDocumentsFolder() {
  std::lock_guard<std::mutex> lock(GCommonDocumentsLock);
  // The copy is made while the lock is held, so a change by another thread cannot touch what the
  // caller gets.
  return GCommonDocuments.empty() ? String(KDefaultCommonDocuments) : GCommonDocuments;
}

String KvGetTempDirectory() {
  std::string dir = EnvOrEmpty("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  if (dir.back() != '/') dir += '/';
  return Utf8ToString(dir);
}

String KvGetTempFilename(const String& AFolder, const String& APrefix) {
  if (APrefix.find(u'/') != String::npos)
    throw EArgumentException(u"The prefix of a temporary file name must not contain \"/\"");
  if (APrefix.find(u'\0') != String::npos || AFolder.find(u'\0') != String::npos)
    throw EArgumentException(u"A file name must not contain a zero character");
  String folder = AFolder.empty() ? String(u".") : AFolder;
  if (folder.back() != u'/') folder += u'/';
  // The checks for zero characters above matter here: Sys would return an empty string for such a
  // name, and the file would land in the current folder.
  std::string name = Sys(folder + APrefix) + "XXXXXX";
  // Writes the final name over the six X characters and creates the file in the same step, so the
  // name is taken from then on. The file stays after close, and deleting it is up to the caller.
  const int fd = mkstemp(name.data());
  if (fd < 0) RaiseErrno(errno);
  close(fd);
  return Utf8ToString(name);
}

String KvCreateTempDirectory() {
  const String folder = KvGetTempDirectory();
  // Room for the name below it within the system's path limit.
  if (Sys(folder).size() > PATH_MAX - 16) throw Exception(SCantDetermineTempDir);
  // These nine characters and the terminator fit into the 16 bytes kept free by the check above.
  std::string name = Sys(folder) + "AstXXXXXX";
  if (!mkdtemp(name.data())) throw Exception(SFailedToCreateTempDir);
  return Utf8ToString(name);
}

void KvCreateShortcut(const String&, const String&, const String&, const String&) {
  throw ENotSupportedException(u"Shell links are not available on this system");
}

String KvGetTargetFromShortcut(const String&) {
  throw ENotSupportedException(u"Shell links are not available on this system");
}

// ---------------------------------------------------------------------------
// Drives

Integer KvGetDriveStrings(TStrings* ATargetList) {
  if (!ATargetList) throw EArgumentNilException(u"KvGetDriveStrings needs a target list");
  Integer count = 0;
  for (const std::string& root : DriveRoots()) {
    ATargetList->Add(Utf8ToString(root == "/" ? root : root + "/"));
    ++count;
  }
  return count;
}

TKvDriveInfo KvGetDriveInfo(const String& ADriveName) {
  TKvDriveInfo info;
  info.DriveLetter = ToAnsi(StringView(ADriveName).substr(0, 2), 2);
  const String root = !ADriveName.empty() && ADriveName[0] == u'/' ? ADriveName : KvIncludeTrailingBackslash(ADriveName);
  const std::string p = Sys(root);
  struct statvfs vfs;
  const std::vector<TMountEntry> mounts = ReadMounts();
  TMountEntry mount;
  // The mount table lists real paths, so links in the name must be resolved before FindMount
  // compares prefixes. A name that does not start with "/" skips this and ends as driveNoRoot.
  char* real = p.empty() || p[0] != '/' ? nullptr : realpath(p.c_str(), nullptr);
  const std::string resolved = real ? real : "";
  free(real);
  if (resolved.empty() || statvfs(resolved.c_str(), &vfs) != 0 || !FindMount(mounts, resolved, mount)) {
    info.DriveType = driveNoRoot;
    return info;
  }
  // The file system's fragment size is the sector; clusters are blocks of it.
  const uint64_t fragment = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  info.SectorsPerCluster = 1;
  info.BytesPerSector = static_cast<Cardinal>(fragment);
  // The cluster counts stop at the largest Cardinal, while the sizes below use the full counts.
  // Multiplying the clamped fields would therefore give too little for very large file systems.
  info.FreeClusters = static_cast<Cardinal>(vfs.f_bavail > UINT32_MAX ? UINT32_MAX : vfs.f_bavail);
  info.Clusters = static_cast<Cardinal>(vfs.f_blocks > UINT32_MAX ? UINT32_MAX : vfs.f_blocks);
  const double k = static_cast<double>(fragment) / 1024.0;
  const double blocks = static_cast<double>(vfs.f_blocks), avail = static_cast<double>(vfs.f_bavail);
  // With fragments of 4096 bytes k is 4, so 1000 blocks with 250 available give 4000 KB in total,
  // 1000 free and 3000 used. f_bavail leaves out blocks reserved for root, so those count as used.
  info.DiskUsedSpace = static_cast<Int64>(std::trunc((blocks - avail) * k));
  info.DiskFreeSpace = static_cast<Int64>(std::trunc(avail * k));
  info.TotalDiskSpace = static_cast<Int64>(std::trunc(blocks * k));
  info.DriveType = DriveTypeOf(mount);
  info.VolumeName = ToAnsi(Utf8ToString(VolumeLabel(mount.MountPoint)), 255);
  info.SerialNumber = ToAnsi(IntToHex(static_cast<int64_t>(vfs.f_fsid & 0xFFFFFFFFu), 8), 255);
  info.FileSystemType = ToAnsi(Utf8ToString(mount.FileSystem), 255);
  return info;
}

String KvGetDriveSpace(Int64 ASizeInKB) {
  Int64 divisor = 1;
  int unit = 0;
  // The strict ">" keeps exactly 1024 in the smaller unit: 1024 gives "1024.0 KB", while 1536
  // moves up one unit and gives "1.5 MB".
  while (unit < 3 && ASizeInKB / divisor > 1024) {
    divisor *= 1024;
    ++unit;
  }
  // Cuts after the first decimal instead of rounding, so 1.99 is shown as 1.9 and a size is not
  // overstated.
  const Extended number = std::trunc(static_cast<Extended>(ASizeInKB) / divisor * 10) / 10;
  static constexpr const char16_t* KUnits[] = {u" KB", u" MB", u" GB", u" TB"};
  return FloatToStrF(number, TFloatFormat::ffFixed, 18, 1) + KUnits[unit];
}

TKvDriveInfoList::TKvDriveInfoList() {
  // The destructor does not run for an object whose constructor throws, so the records made so far
  // are freed here before the exception goes on.
  try {
    for (const std::string& root : DriveRoots())
      FList.push_back(new TKvDriveInfo(KvGetDriveInfo(Utf8ToString(root == "/" ? root : root + "/"))));
  } catch (...) {
    for (PKvDriveInfo d : FList) delete d;
    throw;
  }
}

TKvDriveInfoList::~TKvDriveInfoList() {
  for (PKvDriveInfo d : FList) delete d;
}

// The record still belongs to the list: callers must not delete it or use it after Delete or after
// the list is gone.
PKvDriveInfo TKvDriveInfoList::GetDriveInfo(Integer idx) const {
  if (idx < 0 || idx >= Count()) throw EListError(u"List index out of bounds (%d)", {idx});
  return FList[static_cast<size_t>(idx)];
}

namespace {
String WithoutTrailingBackslash(const String& AText) {
  return !AText.empty() && AText.back() == u'\\' ? AText.substr(0, AText.size() - 1) : AText;
}
}  // namespace

Integer TKvDriveInfoList::IndexOf(const String& ADriveLetter) const {
  // DriveLetter holds at most two characters, so "C:\" has to lose its backslash before it can
  // equal "C:".
  const String letter = WithoutTrailingBackslash(ADriveLetter);
  for (size_t i = 0; i < FList.size(); ++i)
    if (SameText(AnsiField(FList[i]->DriveLetter), letter)) return static_cast<Integer>(i);
  return -1;
}

PKvDriveInfo TKvDriveInfoList::FindDriveByLetter(const String& ADriveLetter) const {
  const Integer i = IndexOf(ADriveLetter);
  return i < 0 ? nullptr : FList[static_cast<size_t>(i)];
}

PKvDriveInfo TKvDriveInfoList::FindDriveByName(const String& AVolumeName) const {
  for (PKvDriveInfo d : FList)
    if (SameText(AnsiField(d->VolumeName), AVolumeName)) return d;
  return nullptr;
}

PKvDriveInfo TKvDriveInfoList::FindDriveBySerial(const String& ASerialNo) const {
  for (PKvDriveInfo d : FList)
    if (SameText(AnsiField(d->SerialNumber), ASerialNo)) return d;
  return nullptr;
}

void TKvDriveInfoList::Delete(Integer AIndex) {
  // The index is checked here, so a bad one raises before anything changes. Later records move
  // down by one, which makes indexes saved earlier stale.
  PKvDriveInfo d = GetDriveInfo(AIndex);
  FList.erase(FList.begin() + AIndex);
  delete d;
}

}  // namespace Korvane
