/*
 * Exercises the file, folder, special-folder and drive routines of the library against the real
 * file system and checks their results, error classes and messages. Pure text and conversion
 * checks run without a fixture. Tests that need files share a fixture that makes a private
 * temporary folder, turns relative names into paths below it and clears it afterwards; two derived
 * fixtures add a tree with outward links and a private home folder. Derived SetUp methods call the
 * base one first, because they build on the folder it creates. Environment, time zone and global
 * settings belong to the whole process, so changes to them are undone before a test ends.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

#include "KvTestEnv.h"
#include "uKvWindows.h"

using namespace Korvane;

namespace fs = std::filesystem;

namespace {

using KvTest::ScopedEnv;
using KvTest::ScopedTimeZone;

// `U` and `S` convert between the UTF-8 strings of the standard library and the library's
// `String`. Expected values and failure messages pass through them, so non-ASCII text survives
// both ways.
String U(const std::string& AUtf8) { return Utf8ToString(AUtf8); }
std::string S(const String& AText) { return StringToUtf8(AText); }

// Replaces any earlier content. Binary mode writes the bytes unchanged, and the stream closes on
// return, so the next call in a test sees the whole file.
void WriteFile(const fs::path& APath, const std::string& AContent) {
  std::ofstream out(APath, std::ios::binary);
  out << AContent;
}

// A fresh folder per test; nothing outside it is touched.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` overwrites the six X characters in place, which is why the name is kept in a
    // modifiable string and read again afterwards.
    std::string tmpl = (fs::temp_directory_path() / "kvfiles-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // With links in the temporary path resolved, results that hold a resolved path can still be
    // compared with `FDir` as text.
    FDir = fs::canonical(tmpl);
  }
  void TearDown() override {
    std::error_code ec;
    // Make anything a test locked down removable again.
    for (auto it = fs::recursive_directory_iterator(FDir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      // Changing permissions follows links, so a link left in the tree would otherwise alter its
      // target, which may lie elsewhere.
      if (it->is_symlink()) continue;
      const int fd = open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        int flags = 0;
        // The immutable flag has to go before the permissions are widened: while it is set, the
        // system refuses both a mode change and deletion. File systems without such flags fail the
        // first `ioctl` and skip this step.
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
          flags &= ~FS_IMMUTABLE_FL;
          ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        close(fd);
      }
      // Runs even if the entry could not be opened above. A folder gets its owner bits here,
      // before the iterator steps into it.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(FDir, ec);
  }

  // The argument must be relative: `/` on paths drops the left side when the right side is
  // absolute. A trailing slash is kept, and several tests depend on that.
  String P(const fs::path& ARelative) const { return U((FDir / ARelative).string()); }

  fs::path FDir;
};

// ---------------------------------------------------------------------------
// Path text

TEST(FilesText, IncludeTrailingBackslash) {
  // Blanks are trimmed first. A name without a colon or backslash is taken as a drive, so `C`
  // becomes `C:\` and even `data` becomes `data:\`. A text that already ends in a backslash gets
  // no second one.
  const std::pair<String, String> cases[] = {
      {u"C", u"C:\\"},
      {u"C:", u"C:\\"},
      {u"C:\\data", u"C:\\data\\"},
      {u"C:\\data\\", u"C:\\data\\"},
      {u"  C:\\data  ", u"C:\\data\\"},
      {u"\\\\server\\share", u"\\\\server\\share\\"},
      {u"\\", u"\\"},
      {u"data", u"data:\\"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(KvIncludeTrailingBackslash(path), expected) << S(path);
}

TEST(FilesText, CheckDirSlash) {
  struct Case {
    String Path;
    bool With;
    String Expected;
  };
  // The flag chooses whether the result ends in a backslash. Removal takes off one character at
  // most: `C:\data` with two trailing backslashes keeps one. Blank input stays empty even with the
  // flag set, so it cannot turn into a bare `\`.
  const Case cases[] = {
      {u"C:\\data\\", false, u"C:\\data"},
      {u"C:\\data\\", true, u"C:\\data\\"},
      {u"C:\\data", true, u"C:\\data\\"},
      {u"C:\\data", false, u"C:\\data"},
      {u" C:\\data\\ ", false, u"C:\\data"},
      {u"", true, u""},
      {u"   ", true, u""},
      {u"C:\\data\\\\", false, u"C:\\data\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(KvCheckDirSlash(c.Path, c.With), c.Expected) << S(c.Path) << " " << c.With;
}

TEST(FilesText, IsAliasedFilename) {
  // True needs a backslash and no drive at the start: `data\a.txt` counts, `a.txt` has no folder
  // part, and `C:data\a` names a drive although its path is relative.
  const std::pair<String, bool> cases[] = {
      {u".\\a.txt", true},
      {u"data\\a.txt", true},
      {u"  ..\\a", true},
      {u"C:\\a.txt", false},
      {u"a.txt", false},
      {u"", false},
      {u"   ", false},
      {u"C:data\\a", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(KvIsAliasedFilename(name), expected) << S(name);
}

// U+0141 is chosen because its low byte is 0x41, the code of `A`. A comparison cut down to one
// byte would wrongly remove it.
TEST(FilesText, CleanupFileName) {
  // Holds the nine reserved punctuation characters, each between two letters, and then the control
  // characters 1 and 31. The letters must close up while the blank and the non-ASCII characters
  // stay.
  String dirty = u"a\"b*c/d:e<f>g?h\\i|j";
  dirty += Char(1);
  dirty += Char(31);
  dirty += u"k l\u00e9\u20ac";
  EXPECT_EQ(KvCleanupFileName(dirty), u"abcdefghijk l\u00e9\u20ac");
  EXPECT_EQ(KvCleanupFileName(u"report 2024.txt", {' ', '.'}), u"report2024txt");
  // Extra characters are single bytes: a character from 256 up is never one.
  EXPECT_EQ(KvCleanupFileName(u"x\u0141y", {'A'}), u"x\u0141y");
}

TEST(FilesText, DriveSpace) {
  // Sizes are given in KB, and the unit changes only above 1024 of the smaller one: 1024 stays
  // `1024.0 KB`, while 1025 / 1024 = 1.0009 gives `1.0 MB`. The decimal is cut, not rounded: one
  // KB below 1024 GB is 1023.99 and prints as `1023.9 GB`.
  const std::pair<Int64, String> cases[] = {
      {0, u"0.0 KB"},
      {1, u"1.0 KB"},
      {1024, u"1024.0 KB"},
      {1025, u"1.0 MB"},
      {1536, u"1.5 MB"},
      {1024 * 1024, u"1024.0 MB"},
      {5LL * 1024 * 1024, u"5.0 GB"},
      {1024LL * 1024 * 1024 - 1, u"1023.9 GB"},
      {3LL * 1024 * 1024 * 1024, u"3.0 TB"},
      // Beyond the routine's range the unit stays TB rather than falling back to KB.
      {2048LL * 1024 * 1024 * 1024, u"2048.0 TB"},
  };
  for (const auto& [size, expected] : cases) EXPECT_EQ(KvGetDriveSpace(size), expected) << size;

  // The separator is a global setting, so the old one is put back before the result is checked;
  // later tests then format with it again.
  const Char old = FormatSettings.DecimalSeparator;
  FormatSettings.DecimalSeparator = u',';
  const String withComma = KvGetDriveSpace(1536);
  FormatSettings.DecimalSeparator = old;
  EXPECT_EQ(withComma, u"1,5 MB");
}

TEST(FilesText, FileTimeConversions) {
  // The file-time epoch, the Unix epoch and a time with milliseconds.
  EXPECT_DOUBLE_EQ(KvFileTimeToDateTime(FILETIME{0, 0}).Value, -109205.0);
  // File times count 100 ns ticks from 1601-01-01. Day 0 of `TDateTime` is 1899-12-30, so the Unix
  // epoch lies 109205 + 25569 = 134774 days later, and 134774 * 86400 * 10000000 gives this
  // number.
  const uint64_t unixEpoch = 116444736000000000ULL;
  // The low half comes first in `FILETIME`.
  EXPECT_DOUBLE_EQ(KvFileTimeToDateTime(FILETIME{DWORD(unixEpoch), DWORD(unixEpoch >> 32)}).Value, 25569.0);

  const TDateTime samples[] = {
      TDateTime(EncodeDate(2024, 2, 29).Value + EncodeTime(13, 14, 15, 678).Value),
      TDateTime(-1.25),  // 1899-12-29 06:00
      EncodeDate(1601, 1, 1),
  };
  for (TDateTime d : samples) {
    // The tolerance of 1e-9 days is about 86 microseconds. It absorbs the rounding of a double but
    // would still show a lost millisecond.
    const FILETIME ft = KvDateTimeToFileTime(d);
    EXPECT_NEAR(KvFileTimeToDateTime(ft).Value, d.Value, 1e-9) << d.Value;
  }
  // 1899-12-29 06:00 lies 18 hours before 1899-12-30.
  const FILETIME ft = KvDateTimeToFileTime(TDateTime(-1.25));
  // In a negative `TDateTime` the whole part counts days backwards while the fraction still runs
  // forwards from midnight. So -1.25 is one day back plus 6 hours, 18 hours before day 0, and not
  // the 30 hours that plain arithmetic would give.
  const uint64_t ticks = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  EXPECT_EQ(ticks, (109205ULL * 86400 - 18 * 3600) * 10000000ULL);

  // Noon on the last day of year 9999 is still accepted. The values below start just outside the
  // range on either side: the day before 1601-01-01, and 2958466, which is the day after
  // 9999-12-31.
  EXPECT_NO_THROW(KvDateTimeToFileTime(TDateTime(EncodeDate(9999, 12, 31).Value + 0.5)));
  for (double bad : {EncodeDate(1600, 12, 31).Value, 2958466.0, 1e300, std::nan("")})
    EXPECT_THROW(KvDateTimeToFileTime(TDateTime(bad)), EConvertError) << bad;
}

// ---------------------------------------------------------------------------
// Files

TEST_F(Files, FileSize) {
  WriteFile(FDir / "five", "12345");
  WriteFile(FDir / "empty", "");
  // -1 marks what has no file size, a folder included, and keeps it apart from an empty file,
  // whose size is 0.
  EXPECT_EQ(KvGetFileSize(P("five")), 5);
  EXPECT_EQ(KvGetFileSize(P("empty")), 0);
  EXPECT_EQ(KvGetFileSize(P("missing")), -1);
  EXPECT_EQ(KvGetFileSize(u""), -1);
  EXPECT_EQ(KvGetFileSize(U(FDir.string())), -1);

  // A sparse file beyond the Integer range does not wrap to a negative size.
  const int fd = open((FDir / "big").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const bool grown = ftruncate(fd, 3LL << 30) == 0;
  close(fd);
  // 3 * 2^30 is 3221225472, which would wrap to -1073741824 in 32 bits; the result stops at the
  // largest `Integer` instead. A file system that refuses such a length leaves this check out.
  if (grown) {
    EXPECT_EQ(KvGetFileSize(P("big")), 2147483647);
  }
}

TEST_F(Files, Attributes) {
  WriteFile(FDir / "plain", "x");
  WriteFile(FDir / ".hidden", "x");
  fs::create_directory(FDir / ".hiddendir");
  // Mode 0444 has no write bit and counts as read-only. Mode 0200 grants no reading at all but has
  // the owner's write bit, so it does not.
  chmod((FDir / "plain").c_str(), 0444);
  EXPECT_TRUE(KvFileIsReadOnly(P("plain")));
  chmod((FDir / "plain").c_str(), 0200);
  EXPECT_FALSE(KvFileIsReadOnly(P("plain")));
  chmod((FDir / "plain").c_str(), 0644);
  EXPECT_FALSE(KvFileIsReadOnly(P("plain")));
  EXPECT_FALSE(KvFileIsReadOnly(P("missing")));

  EXPECT_TRUE(KvFileIsHidden(P(".hidden")));
  // The trailing slash must not hide the folder's own name. In the last case below, `..` leads to
  // the test folder, whose name has no leading dot, although the text contains one.
  EXPECT_TRUE(KvFileIsHidden(P(".hiddendir/")));
  EXPECT_FALSE(KvFileIsHidden(P("plain")));
  EXPECT_FALSE(KvFileIsHidden(P(".missing")));
  EXPECT_FALSE(KvFileIsHidden(P(".hiddendir/..")));
}

TEST_F(Files, FileInUse) {
  WriteFile(FDir / "data", "x");
  EXPECT_FALSE(KvFileIsInUse(P("data")));
  EXPECT_FALSE(KvFileIsInUse(P("missing")));
  EXPECT_FALSE(KvFileIsInUse(U(FDir.string())));
  {
    // An exclusive open elsewhere (the lock TFileStream takes for fmShareExclusive).
    TFileStream holder(P("data"), fmOpenReadWrite | fmShareExclusive);
    EXPECT_TRUE(KvFileIsInUse(P("data")));
  }
  // The holder was destroyed at the end of the block, which closed the file and released its lock.
  EXPECT_FALSE(KvFileIsInUse(P("data")));
}

TEST_F(Files, ExpandFileName) {
  // Relative names are resolved against the folder of the running program, not the current folder,
  // so the expected paths are built from the link to the test binary.
  const fs::path exeFolder = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path before = fs::current_path();
  // One variable serves both spellings in the table, `$(NAME)` and `%NAME%`.
  ScopedEnv env("KV_FILES_TEST_SUB", "sub");
  const std::pair<String, std::string> cases[] = {
      {u"/a/b/../c/./d", "/a/c/d"},
      {u"/a//b/", "/a/b/"},
      {u"/..", "/"},
      {u"data/x.txt", (exeFolder / "data/x.txt").string()},
      {u"./data/../y", (exeFolder / "y").string()},
      {u"$(KV_FILES_TEST_SUB)/z", (exeFolder / "sub/z").string()},
      {u"%KV_FILES_TEST_SUB%/z", (exeFolder / "sub/z").string()},
      {u"", ""},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(S(KvExpandFileName(name)), expected) << S(name);
  // The expansion must not get its result by changing the current folder, which all threads of the
  // process share.
  EXPECT_EQ(fs::current_path(), before);
}

TEST_F(Files, CreationAndModificationTimes) {
  // In UTC the local times returned below equal the stored ones, so the expected values need no
  // offset.
  ScopedTimeZone zone("UTC");
  WriteFile(FDir / "f", "x");
  const String f = P("f");

  // Before any creation time is stored: the file system's, close to now.
  const double now = 25569.0 + double(time(nullptr)) / 86400.0;
  // 25569 is the day number of 1970-01-01, which turns Unix seconds into a `TDateTime`. The ten
  // seconds allowed cover the two-second steps of DOS times as well as the time that passes
  // between the calls.
  EXPECT_NEAR(KvGetFileCreated(f).Value, now, 10.0 / 86400);

  // Stored as given (UTC), read back at DOS resolution (odd seconds drop).
  KvSetFileCreated(f, TDateTime(EncodeDate(2001, 2, 3).Value + EncodeTime(4, 5, 7, 250).Value));
  // DOS times store seconds divided by two, so 04:05:07.250 comes back as 04:05:06.
  EXPECT_DOUBLE_EQ(KvGetFileCreated(f).Value, EncodeDate(2001, 2, 3).Value + EncodeTime(4, 5, 6, 0).Value);
  {
    // One hour east of UTC the local time is an hour later.
    ScopedTimeZone east("XYZ-1");
    // Zone strings of this form count hours west of UTC, so `-1` means one hour east. The stored
    // moment is unchanged; only its local reading moves from 4 to 5 o'clock.
    EXPECT_DOUBLE_EQ(KvGetFileCreated(f).Value, EncodeDate(2001, 2, 3).Value + EncodeTime(5, 5, 6, 0).Value);
  }

  // The write time, set with utimensat to 2010-06-15 12:30:45 UTC.
  const timespec times[2] = {{0, UTIME_OMIT}, {1276605045, 0}};
  // `UTIME_OMIT` in the first entry leaves the access time as it is; the second entry sets the
  // write time.
  ASSERT_EQ(utimensat(AT_FDCWD, (FDir / "f").c_str(), times, 0), 0);
  EXPECT_DOUBLE_EQ(KvGetFileLastModified(f).Value, EncodeDate(2010, 6, 15).Value + EncodeTime(12, 30, 44, 0).Value);
  // Setting the write time leaves the stored creation time alone.
  EXPECT_DOUBLE_EQ(KvGetFileCreated(f).Value, EncodeDate(2001, 2, 3).Value + EncodeTime(4, 5, 6, 0).Value);

  // Folders and missing files give 0; a date before the DOS years too.
  EXPECT_EQ(KvGetFileCreated(U(FDir.string())).Value, 0.0);
  EXPECT_EQ(KvGetFileLastModified(U(FDir.string())).Value, 0.0);
  EXPECT_EQ(KvGetFileCreated(P("missing")).Value, 0.0);
  EXPECT_EQ(KvGetFileLastModified(P("missing")).Value, 0.0);
  EXPECT_THROW(KvSetFileCreated(f, TDateTime(1e300)), EConvertError);
  // Storing 1975 succeeds because a file time can hold it. Reading goes through a DOS date, which
  // starts in 1980, and so gives 0.
  KvSetFileCreated(f, EncodeDate(1975, 1, 1));
  EXPECT_EQ(KvGetFileCreated(f).Value, 0.0);

  // The exception is caught by hand because its error code matters, not just its class. `FAIL`
  // leaves the test if nothing is thrown.
  try {
    KvSetFileCreated(P("missing"), EncodeDate(2001, 1, 1));
    FAIL() << "no error for a missing file";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, ERROR_FILE_NOT_FOUND);
  }
}

TEST_F(Files, MediaTypes) {
  // The length is passed because the data contains zero bytes, at the first of which a plain
  // literal would end. It covers the 8-byte signature, 8 bytes of chunk length and name, and 13
  // bytes of header data: 29.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 29);
  const std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n";
  const std::string text = "Hello, world.\nA line of plain text.\n";
  EXPECT_EQ(KvGetMimeType(png.data(), Integer(png.size())), u"image/png");
  EXPECT_EQ(KvGetMimeType(pdf.data(), Integer(pdf.size())), u"application/pdf");
  EXPECT_EQ(KvGetMimeType(text.data(), Integer(text.size())), u"text/plain");
  EXPECT_EQ(KvGetMimeType(text.data(), 0), u"");
  EXPECT_EQ(KvGetMimeType(nullptr, 10), u"");

  // Only the first 1024 bytes are read: what follows them does not count.
  WriteFile(FDir / "picture.txt", png + std::string(5000, '\0'));
  // The image signature starts at offset 1024, the first byte that is no longer read. In the other
  // file the content has to win over the `.txt` extension.
  WriteFile(FDir / "late.bin", std::string(1024, ' ') + png);
  EXPECT_EQ(KvGetFileMimeType(P("picture.txt")), u"image/png");
  EXPECT_NE(KvGetFileMimeType(P("late.bin")), u"image/png");
  EXPECT_THROW(KvGetFileMimeType(P("missing")), EFOpenError);
}

TEST_F(Files, VersionInfoIsEmptyWithoutResource) {
  WriteFile(FDir / "f", "not an image");
  // Three ways to have no version data: a file that is no image, a file that does not exist, and
  // the running test program, a Linux executable. None may raise an error.
  for (const String& name : {P("f"), P("missing"), U(fs::read_symlink("/proc/self/exe").string())}) {
    const TKvFileVersionInfo info = KvFileVersionInfo(name);
    // Joining the fields lets one comparison prove that each of them is empty.
    EXPECT_EQ(info.CompanyName + info.OriginalFilename + info.FileDescription + info.FileVersion +
                  info.ProductVersion,
              u"");
  }
}

// `KV_TEST_DATA_DIR` is joined to the file name as adjacent literals, so the build must define it
// as a quoted string.
TEST_F(Files, VersionInfoOfAnImage) {
  // The translation list names the German table first; the fixed file
  // information's numbers replace the FileVersion text.
  const TKvFileVersionInfo info = KvFileVersionInfo(U(KV_TEST_DATA_DIR "/version.exe"));
  EXPECT_EQ(info.CompanyName, u"Beispiel GmbH");
  EXPECT_EQ(info.OriginalFilename, u"pruef.exe");
  EXPECT_EQ(info.FileDescription, u"Pr\u00fcfprogramm");
  EXPECT_EQ(info.FileVersion, u"1.2.3.4");
  // Unlike the file version, the product version keeps its text form; `2024.1` does not have the
  // four-part shape of the fixed numbers.
  EXPECT_EQ(info.ProductVersion, u"2024.1");
}

TEST_F(Files, VersionInfoOfDamagedImages) {
  std::ifstream in(KV_TEST_DATA_DIR "/version.exe", std::ios::binary);
  // The extra parentheses around the first iterator keep this line from being parsed as a function
  // declaration.
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Without this check an unreadable data file would give an empty image, and both loops below
  // would pass without running once.
  ASSERT_GT(image.size(), 1000u);
  // Every cut and a few flipped bytes: no read outside the file, no crash.
  for (size_t cut = 0; cut < image.size(); cut += 5) {
    WriteFile(FDir / "cut.exe", image.substr(0, cut));
    const TKvFileVersionInfo info = KvFileVersionInfo(P("cut.exe"));
    // A cut file may lose the name or keep it, but must not yield part of it.
    EXPECT_TRUE(info.CompanyName.empty() || info.CompanyName == u"Beispiel GmbH") << cut;
  }
  // Inverts one byte at a time, always starting from a fresh copy, so damage does not add up. The
  // result is ignored because a changed byte may legitimately change the text; the call only has
  // to return without an exception.
  for (size_t at = 0x200; at < image.size(); at += 3) {
    std::string damaged = image;
    damaged[at] = char(damaged[at] ^ 0xFF);
    WriteFile(FDir / "damaged.exe", damaged);
    KvFileVersionInfo(P("damaged.exe"));
  }
}

TEST_F(Files, WindowsOnlyServicesAreNotSupported) {
  EXPECT_THROW(KvGetShortFileName(P("x")), ENotSupportedException);
  EXPECT_THROW(KvCreateShortcut(P("x"), P("x.lnk"), u"", u""), ENotSupportedException);
  EXPECT_THROW(KvGetTargetFromShortcut(P("x.lnk")), ENotSupportedException);
  // The refused call must not leave a half-made shortcut behind.
  EXPECT_FALSE(fs::exists(FDir / "x.lnk"));
  fs::create_directory(FDir / "keep");
  // With `true` as the second argument the call has to refuse before it deletes anything, so a
  // caller cannot lose the folder by asking for an unsupported mode.
  EXPECT_THROW(KvRemoveDir(P("keep"), true), ENotSupportedException);
  EXPECT_TRUE(fs::exists(FDir / "keep"));
}

// ---------------------------------------------------------------------------
// Folders

TEST_F(Files, CheckDirectory) {
  const String dir = U(FDir.string());
  // Blanks around the name go, but without flags the ending stays as given. The second argument
  // adds a backslash and the third removes one; the backslash is used even on a path written with
  // `/`.
  EXPECT_EQ(KvCheckDirectory(u"  " + dir + u"  "), dir);
  EXPECT_EQ(KvCheckDirectory(dir + u"/"), dir + u"/");
  EXPECT_EQ(KvCheckDirectory(dir, true, false), dir + u"\\");
  EXPECT_EQ(KvCheckDirectory(dir + u"\\", false, true), dir);
  EXPECT_EQ(KvCheckDirectory(u"  "), u"");
  try {
    KvCheckDirectory(P("missing"));
    FAIL() << "no error for a missing folder";
  } catch (const Exception& e) {
    // The class name is compared as text because a `catch` of `Exception` also accepts derived
    // classes.
    EXPECT_EQ(e.ClassName(), u"Exception");
    EXPECT_EQ(e.Message(), u"The directory '" + P("missing") + u"' could not be created!");
  }
  WriteFile(FDir / "file", "x");
  EXPECT_THROW(KvCheckDirectory(P("file")), Exception);
  // The message speaks of creating the folder, but the call only checks: nothing exists there
  // afterwards.
  EXPECT_FALSE(fs::exists(FDir / "missing"));
}

TEST_F(Files, RenameFolder) {
  fs::create_directories(FDir / "old/inner");
  // Left empty on purpose. The system's `rename` replaces an empty target folder, so a bare call
  // would succeed here.
  fs::create_directory(FDir / "taken");
  EXPECT_TRUE(KvRenameFolder(u" " + P("old") + u" ", P("new")));
  EXPECT_TRUE(fs::exists(FDir / "new/inner"));
  EXPECT_FALSE(fs::exists(FDir / "old"));
  // An existing target is never replaced, even an empty folder.
  EXPECT_FALSE(KvRenameFolder(P("new"), P("taken")));
  EXPECT_TRUE(fs::exists(FDir / "new/inner"));
  EXPECT_FALSE(KvRenameFolder(P("missing"), P("other")));
  EXPECT_FALSE(KvRenameFolder(u"", P("other")));
}

// A folder tree with links that lead out of it.
class RemoveDir : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    fs::create_directories(FDir / "outside/folder");
    WriteFile(FDir / "outside/folder/precious", "keep me");
    WriteFile(FDir / "outside/file", "keep me too");
    fs::create_directories(FDir / "tree/a/b/c");
    fs::create_directories(FDir / "tree/empty");
    WriteFile(FDir / "tree/top.txt", "1");
    WriteFile(FDir / "tree/.hidden", "1");
    WriteFile(FDir / "tree/a/b/c/deep.txt", "1");
    // Three kinds of link: to a folder with content, to a file, and to nothing. Following the
    // first during removal would delete `precious`.
    fs::create_directory_symlink(FDir / "outside/folder", FDir / "tree/a/folderlink");
    fs::create_symlink(FDir / "outside/file", FDir / "tree/a/b/filelink");
    fs::create_symlink(FDir / "nowhere", FDir / "tree/dangling");
  }

  // Run after each removal that could pass through a link. The files checked are exactly the
  // targets reachable from the tree.
  void ExpectOutsideIntact() {
    EXPECT_TRUE(fs::exists(FDir / "outside/folder/precious"));
    EXPECT_TRUE(fs::exists(FDir / "outside/file"));
  }
};

TEST_F(RemoveDir, RemovesTreeAndOnlyTheLinks) {
  EXPECT_TRUE(KvRemoveDir(P("tree"), false));
  // `symlink_status` looks at the entry itself. A plain `exists` follows links and would also
  // report false for a dangling one that is still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(FDir / "tree")));
  ExpectOutsideIntact();
}

// The steps take one tree apart from the inside out, so their order matters: each path must still
// exist when its turn comes.
TEST_F(RemoveDir, PathForms) {
  // A trailing "\" is dropped first; a trailing "/" must not lead through a link.
  EXPECT_TRUE(KvRemoveDir(P("tree/a/b\\"), false));
  EXPECT_FALSE(fs::exists(FDir / "tree/a/b"));
  EXPECT_TRUE(KvRemoveDir(P("tree/a/folderlink/"), false));
  // The link's target still exists, so the entry itself has to be examined.
  EXPECT_FALSE(fs::exists(fs::symlink_status(FDir / "tree/a/folderlink")));
  ExpectOutsideIntact();
  EXPECT_TRUE(KvRemoveDir(P("tree/") + u"  ", false));
  EXPECT_FALSE(fs::exists(FDir / "tree"));
  // Gone already: nothing left to remove.
  EXPECT_TRUE(KvRemoveDir(P("tree"), false));
}

TEST_F(RemoveDir, PathEndingInDotDotNamesItsFolder) {
  // The name leads through `a`, which is deleted on the way. After that the text no longer
  // resolves, yet `tree` itself must still be removed.
  EXPECT_TRUE(KvRemoveDir(P("tree/a/.."), false));
  EXPECT_FALSE(fs::exists(FDir / "tree"));
  ExpectOutsideIntact();
}

TEST_F(RemoveDir, ZeroCharacterNamesNoFolder) {
  // The system would see only the part before the zero: "tree".
  String name = P("tree");
  // The zero is appended as a single character because a string built from a literal would end at
  // it.
  name += Char(0);
  name += u"/whatever";
  // Every routine rejects the name in its own manner: false, -1 or an exception. Had the name been
  // cut at the zero, this call would have deleted the whole tree.
  EXPECT_FALSE(KvRemoveDir(name, false));
  EXPECT_TRUE(fs::exists(FDir / "tree/top.txt"));
  EXPECT_EQ(KvGetFileSize(name), -1);
  EXPECT_THROW(KvGetTempFilename(name, u"pre"), EArgumentException);
  EXPECT_THROW(KvSetFileCreated(name, EncodeDate(2001, 1, 1)), EOSError);
}

TEST_F(RemoveDir, RefusesWhatIsNotAFolder) {
  EXPECT_FALSE(KvRemoveDir(P("outside/file"), false));
  EXPECT_TRUE(fs::exists(FDir / "outside/file"));
  EXPECT_FALSE(KvRemoveDir(u"", false));
  // The root is refused outright rather than emptied as far as permissions allow.
  EXPECT_FALSE(KvRemoveDir(u"/", false));
}

TEST_F(RemoveDir, FolderThatCannotBeRemoved) {
  // Lock a file deep in the tree: its folder cannot be emptied.
  const fs::path stuck = FDir / "tree/a/b/c/deep.txt";
  bool locked = false;
  // Root ignores permission bits, so the two cases need different locks. An ordinary user is
  // stopped by a folder without write permission, since deleting an entry writes to its folder;
  // root is stopped by the immutable flag. TearDown undoes both.
  if (geteuid() != 0) {
    locked = chmod((FDir / "tree/a/b/c").c_str(), 0500) == 0;
  } else {
    const int fd = open(stuck.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      locked = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) close(fd);
  }
  // Some file systems have no immutable flag. Without a lock the removal would succeed and the
  // expectations below would be wrong, so the test is skipped.
  if (!locked) GTEST_SKIP() << "no way to make a file undeletable here";
  EXPECT_FALSE(KvRemoveDir(P("tree"), false));
  EXPECT_TRUE(fs::exists(stuck));
  ExpectOutsideIntact();
}

TEST_F(Files, TemporaryFolders) {
  {
    // Each block holds its own setting of `TMPDIR`, which ends with the block, so the cases do not
    // affect one another.
    ScopedEnv tmp("TMPDIR", FDir.c_str());
    EXPECT_EQ(KvGetTempDirectory(), U(FDir.string()) + u"/");
    const String a = KvCreateTempDirectory(), b = KvCreateTempDirectory();
    EXPECT_NE(a, b);
    for (const String& d : {a, b}) {
      // The 4 extra characters are `/Ast`; the rest of the name differs from call to call.
      EXPECT_EQ(d.substr(0, FDir.string().size() + 4), U(FDir.string()) + u"/Ast");
      struct stat st;
      ASSERT_EQ(stat(S(d).c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      // The mask removes the file type bits. What remains must give access to the owner alone, as
      // the parent folder is normally shared.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
  }
  {
    ScopedEnv tmp("TMPDIR", (FDir / "missing").c_str());
    try {
      KvCreateTempDirectory();
      FAIL() << "no error for a missing temporary folder";
    } catch (const Exception& e) {
      EXPECT_EQ(e.ClassName(), u"Exception");
      EXPECT_EQ(e.Message(), u"Failed to create a temporary directory!");
    }
  }
  {
    // At 5001 characters the name exceeds the system's path limit of 4096. It fails while the name
    // is being determined, hence a different message from that for a missing folder.
    const std::string tooLong = "/" + std::string(5000, 'x');
    ScopedEnv tmp("TMPDIR", tooLong.c_str());
    try {
      KvCreateTempDirectory();
      FAIL() << "no error for an overlong temporary folder";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Can't determine name temp directory");
    }
  }
  // The cast gives both list elements the type `const char*`; without it the loop's element type
  // could not be deduced.
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv tmp("TMPDIR", unset);
    EXPECT_EQ(KvGetTempDirectory(), u"/tmp/");
  }
}

TEST_F(Files, TemporaryFiles) {
  // The folder is accepted with and without its trailing slash, and both forms must give a path
  // with exactly one.
  const String a = KvGetTempFilename(U(FDir.string()), u"pre"), b = KvGetTempFilename(U(FDir.string()) + u"/", u"pre");
  EXPECT_NE(a, b);
  for (const String& f : {a, b}) {
    EXPECT_EQ(f.substr(0, FDir.string().size() + 4), U(FDir.string()) + u"/pre");
    // A size of 0 and not -1 shows that the file has already been created, which reserves the name
    // for the caller.
    EXPECT_EQ(KvGetFileSize(f), 0);
  }
  // A prefix with a separator in it could place the file outside the given folder.
  EXPECT_THROW(KvGetTempFilename(U(FDir.string()), u"../escape"), EArgumentException);
  EXPECT_THROW(KvGetTempFilename(P("missing"), u"pre"), EOSError);
}

// Special folders under a home folder of the test's own.
class SpecialFolders : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    // Built here and not as a plain member, because the home path is known only once the base
    // SetUp has run.
    FHome.emplace("HOME", FDir.c_str());
    // These variables take precedence over the defaults below the home folder. A value from the
    // user's session would lead the tests into real folders.
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR",
                          "XDG_DESKTOP_DIR", "XDG_MUSIC_DIR"})
      FVars.emplace_back(std::make_unique<ScopedEnv>(v, nullptr));
  }
  void TearDown() override {
    // This setting lives in the library and would outlast the fixture. The environment is restored
    // next, and the folder it pointed to is deleted last.
    KvSetCommonDocumentsFolder(u"");
    FVars.clear();
    FHome.reset();
    Files::TearDown();
  }

  std::optional<ScopedEnv> FHome;
  // Holding the guards by pointer keeps each at its address when the vector grows, so none is
  // copied and restores its variable early.
  std::vector<std::unique_ptr<ScopedEnv>> FVars;
};

TEST_F(SpecialFolders, DefaultsBelowHomeAreCreated) {
  // Several numbers may share a folder: 0 and 16 both give `Desktop`, and 5 gives the same folder
  // with the 0x8000 bit set.
  const std::pair<Integer, std::string> cases[] = {
      {5, "Documents"},
      {0, "Desktop"},
      {16, "Desktop"},
      {13, "Music"},
      {14, "Videos"},
      {39, "Pictures"},
      {21, "Templates"},
      {26, ".config"},
      {32, ".cache"},
      {28, ".local/share"},
      {0x8000 | 5, "Documents"},
  };
  for (const auto& [csidl, relative] : cases) {
    EXPECT_EQ(KvGetShellFolder(csidl), P(relative)) << csidl;
    // The home folder starts out empty, so the folder can exist only because the query created it,
    // parents included for `.local/share`.
    EXPECT_TRUE(fs::is_directory(FDir / relative)) << csidl;
  }
  // Number 40 stands for the home folder itself, returned without a trailing slash.
  EXPECT_EQ(KvGetShellFolder(40), U(FDir.string()));
  EXPECT_EQ(KvGetMyDocumentsFolder(), P("Documents"));
  EXPECT_EQ(fs::status(FDir / "Documents").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(SpecialFolders, UserDirsFileAndEnvironment) {
  fs::create_directory(FDir / ".config");
  // Covers a comment line, `$HOME` at the start of a value, a blank inside a name and an absolute
  // path that is used as it stands.
  WriteFile(FDir / ".config/user-dirs.dirs",
            "# written by xdg-user-dirs-update\n"
            "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
            "XDG_DOCUMENTS_DIR=\"$HOME/My Docs\"\n"
            "XDG_MUSIC_DIR=\"" +
                (FDir / "abs/music").string() + "\"\n");
  EXPECT_EQ(KvGetMyDocumentsFolder(), P("My Docs"));
  EXPECT_EQ(KvGetShellFolder(0), P("Schreibtisch"));
  EXPECT_EQ(KvGetShellFolder(13), P("abs/music"));
  EXPECT_TRUE(fs::is_directory(FDir / "abs/music"));
  {
    // The environment goes before the file.
    ScopedEnv docs("XDG_DOCUMENTS_DIR", (FDir / "from-env").c_str());
    EXPECT_EQ(KvGetMyDocumentsFolder(), P("from-env"));
  }
  {
    ScopedEnv config("XDG_CONFIG_HOME", (FDir / "cfg").c_str());
    // The configured folder replaces `.config` and is created on request, like the defaults.
    EXPECT_EQ(KvGetShellFolder(26), P("cfg"));
    // user-dirs.dirs is read from the configured folder, which has none.
    EXPECT_EQ(KvGetMyDocumentsFolder(), P("Documents"));
  }
}

TEST_F(SpecialFolders, CommonDocumentsAndFailures) {
  EXPECT_EQ(KvGetCommonDocumentsFolder(), u"/var/tmp/korvane/Documents");
  KvSetCommonDocumentsFolder(P("shared/Documents"));
  EXPECT_EQ(KvGetShellFolder(46), P("shared/Documents"));
  EXPECT_TRUE(fs::is_directory(FDir / "shared/Documents"));

  // A plain file stands where a parent folder is needed, so the folder below it cannot be created,
  // even by root.
  WriteFile(FDir / "blocker", "x");
  KvSetCommonDocumentsFolder(P("blocker/Documents"));
  // 46 fails because its folder is blocked, the other two because they have no folder here.
  // Callers get the same message for both causes.
  for (Integer csidl : {46, 999, 36}) {
    try {
      KvGetShellFolder(csidl);
      FAIL() << csidl;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Invalid pidl") << csidl;
    }
  }
  // Brings the default path back after the failed setting; TearDown relies on the same call.
  KvSetCommonDocumentsFolder(u"");
  EXPECT_EQ(KvGetCommonDocumentsFolder(), u"/var/tmp/korvane/Documents");
}

// ---------------------------------------------------------------------------
// Drives

TEST(FilesDrives, DriveStringsAndInfoOfRoot) {
  // The caller owns the list and passes it in to be filled; the returned count must match its
  // length.
  TStringList* list = New<TStringList>();
  const Integer count = KvGetDriveStrings(list);
  ASSERT_EQ(count, list->Count());
  ASSERT_GT(count, 0);
  bool hasRoot = false;
  for (Integer i = 0; i < count; ++i) {
    const String d = list->Strings(i);
    EXPECT_EQ(d.back(), u'/') << S(d);
    hasRoot = hasRoot || d == u"/";
  }
  list->Free();
  EXPECT_TRUE(hasRoot);

  const TKvDriveInfo info = KvGetDriveInfo(u"/");
  // The letter field holds bytes, so it is decoded before it is compared with a `String`.
  EXPECT_EQ(RtlDecodeBytes(info.DriveLetter), u"/");
  EXPECT_NE(info.DriveType, driveNoRoot);
  EXPECT_NE(info.DriveType, driveUnknown);
  EXPECT_FALSE(info.FileSystemType.empty());
  ASSERT_EQ(info.SerialNumber.size(), 8u);
  for (char c : info.SerialNumber.Bytes()) EXPECT_TRUE(isdigit(c) || (c >= 'A' && c <= 'F')) << c;

  // The sizes against the file system's own report.
  const fs::space_info space = fs::space("/");
  // Sizes are in KB, so the bytes are divided by 1024. The tolerance of 1024 * 1024 KB is 1 GB,
  // because other programs may write to the disk between the two queries.
  EXPECT_NEAR(double(info.TotalDiskSpace), double(space.capacity / 1024), 1024.0 * 1024);
  EXPECT_NEAR(double(info.DiskFreeSpace), double(space.available / 1024), 1024.0 * 1024);
  // Free space is measured as what ordinary users may take. Since used and free add up to the
  // total, blocks reserved by the file system count as used.
  EXPECT_NEAR(double(info.DiskUsedSpace + info.DiskFreeSpace), double(info.TotalDiskSpace), 1.0);
  // Widening the first factor makes the whole product 64-bit; cluster count times cluster size
  // soon exceeds 32 bits.
  EXPECT_EQ(Int64(info.Clusters) * info.BytesPerSector * info.SectorsPerCluster / 1024, info.TotalDiskSpace);
}

TEST_F(Files, DriveInfoOfAPathOnADrive) {
  // A folder below a mount point answers for the drive that holds it.
  const TKvDriveInfo info = KvGetDriveInfo(U(FDir.string()) + u"/../" + U(FDir.filename().string()));
  EXPECT_NE(info.DriveType, driveNoRoot);
  EXPECT_GT(info.TotalDiskSpace, 0);
  // A path that does not exist is reported through the drive type, not by an exception.
  EXPECT_EQ(KvGetDriveInfo(P("missing")).DriveType, driveNoRoot);
  EXPECT_THROW(KvGetDriveStrings(nullptr), EArgumentNilException);
}

TEST(FilesDrives, InfoOfAWindowsDrive) {
  const TKvDriveInfo info = KvGetDriveInfo(u"C:\\");
  // The letter is filled in even though no such drive exists; the sizes stay 0 and the texts
  // empty.
  EXPECT_EQ(RtlDecodeBytes(info.DriveLetter), u"C:");
  EXPECT_EQ(info.DriveType, driveNoRoot);
  EXPECT_EQ(info.TotalDiskSpace, 0);
  EXPECT_EQ(info.Clusters, 0u);
  EXPECT_TRUE(info.VolumeName.empty());
  EXPECT_TRUE(info.SerialNumber.empty());
  EXPECT_TRUE(info.FileSystemType.empty());
}

TEST(FilesDrives, DriveInfoList) {
  TStringList* roots = New<TStringList>();
  KvGetDriveStrings(roots);
  TKvDriveInfoList* list = New<TKvDriveInfoList>();
  ASSERT_EQ(list->Count(), roots->Count());
  // The new list fills itself, in the order of the drive strings. Its letter field keeps two
  // characters at most: `/home/` would give `/h`, and the root gives `/`.
  for (Integer i = 0; i < list->Count(); ++i)
    EXPECT_EQ(RtlDecodeBytes(list->Drives(i)->DriveLetter), roots->Strings(i).substr(0, 2));
  roots->Free();

  const Integer root = list->IndexOf(u"/");
  ASSERT_GE(root, 0);
  EXPECT_EQ(list->FindDriveByLetter(u"/"), list->Drives(root));
  EXPECT_EQ(list->IndexOf(u"Q:\\"), -1);
  EXPECT_EQ(list->FindDriveByLetter(u"Q:"), nullptr);
  EXPECT_EQ(list->FindDriveByName(u"no such volume label"), nullptr);
  const String serial = RtlDecodeBytes(list->Drives(root)->SerialNumber);
  // The lower-case form must find the upper-case entry. The serial is compared afterwards, not the
  // pointer, because two mounts may report the same one.
  const PKvDriveInfo bySerial = list->FindDriveBySerial(LowerCase(serial));
  ASSERT_NE(bySerial, nullptr);
  EXPECT_EQ(RtlDecodeBytes(bySerial->SerialNumber), serial);
  EXPECT_EQ(list->FindDriveBySerial(u"not-hex"), nullptr);

  const Integer before = list->Count();
  // Kept to show that deleting entry 0 moves the next one down without copying it: the same
  // pointer must turn up at index 0. With a single drive there is nothing to compare.
  const PKvDriveInfo second = before > 1 ? list->Drives(1) : nullptr;
  list->Delete(0);
  EXPECT_EQ(list->Count(), before - 1);
  if (second) {
    EXPECT_EQ(list->Drives(0), second);
  }
  // Valid indexes run from 0 to Count - 1, so both neighbours of that range must raise an error,
  // for reading and for deleting.
  EXPECT_THROW(list->Drives(-1), EListError);
  EXPECT_THROW(list->Drives(list->Count()), EListError);
  EXPECT_THROW(list->Delete(list->Count()), EListError);
  list->Free();
}

}  // namespace
