// The ZIP reader over archives Python's zipfile writes, and the INI reader
// against the profile functions' rules.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "Rtl.h"
#include "RtlIniFiles.h"
#include "RtlZip.h"

using namespace Korvane;

namespace {

std::string TempDir() {
  // mkdtemp writes the final name over the X's, so the template must be a writable array. The
  // returned pointer aims into T and is copied into the std::string before T goes away.
  char T[] = "/tmp/kvziptestXXXXXX";
  return mkdtemp(T);
}

int Python(const std::string& AScript) {
  const std::string F = TempDir() + "/make.py";
  // The unnamed stream closes at the end of this statement, so the whole script is on disk before
  // the interpreter starts.
  std::ofstream(F) << AScript;
  return system(("/usr/bin/python3 " + F).c_str());
}

std::string Text(const TBytes& B) { return std::string(B.begin(), B.end()); }

// Lets unique_ptr release TObject descendants through Free instead of delete, also when a failed
// ASSERT leaves the test early.
struct TFree {
  void operator()(TObject* O) const { O->Free(); }
};

// Stored and deflated entries, folders, a "\" name, ZIP64, a UTF-8 name.
class ZipFile : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share these archives and must leave them unchanged. The
  // damaged copy relies on index.html being stored: its text then stands verbatim in the archive,
  // where find can locate it, and changing one byte leaves the recorded CRC as it was. force_zip64
  // brings in the ZIP64 fields with only 70000 bytes of data.
  static void SetUpTestSuite() {
    Dir = TempDir();
    ASSERT_EQ(Python("import zipfile\n"
                     "z = zipfile.ZipFile('" +
                     Dir + "/a.zip', 'w')\n"
                           "z.writestr('index.html', '<p>stored</p>', zipfile.ZIP_STORED)\n"
                           "z.writestr('css/site.css', 'body{}' * 1000, zipfile.ZIP_DEFLATED)\n"
                           "z.writestr(zipfile.ZipInfo('css/'), '')\n"
                           "z.writestr('win\\\\app.js', 'js', zipfile.ZIP_DEFLATED)\n"
                           "z.writestr('caf\\u00e9.txt', 'utf8', zipfile.ZIP_DEFLATED)\n"
                           "z.writestr('empty', '')\n"
                           "z.close()\n"
                           "z = zipfile.ZipFile('" +
                     Dir + "/z64.zip', 'w', allowZip64=True)\n"
                           "with z.open('big.bin', 'w', force_zip64=True) as f: f.write(b'x' * 70000)\n"
                           "z.close()\n"
                           "b = bytearray(open('" +
                     Dir + "/a.zip','rb').read())\n"
                           "i = b.find(b'<p>stored</p>'); b[i] = ord('X')\n"
                           "open('" +
                     Dir + "/crc.zip','wb').write(b)\n"),
              0);
  }
  static inline std::string Dir;
};

TEST_F(ZipFile, EntriesOfFileAndStreamReadAlike) {
  for (int LFromStream = 0; LFromStream < 2; ++LFromStream) {
    SCOPED_TRACE(LFromStream ? "stream" : "file");
    std::unique_ptr<TZipFile, TFree> Z(New<TZipFile>());
    // S keeps ownership of the stream, as Open gets only the bare pointer. It stays empty in the
    // file pass.
    std::unique_ptr<TStream, TFree> S;
    if (LFromStream) {
      S.reset(New<TFileStream>(Utf8ToString(Dir + "/a.zip"), fmOpenRead | fmShareDenyNone));
      Z->Open(S.get(), zmRead);
    } else {
      Z->Open(Utf8ToString(Dir + "/a.zip"), zmRead);
    }
    ASSERT_EQ(Z->Mode(), zmRead);
    // The folder entry "css/" counts too: five files and one folder.
    EXPECT_EQ(Z->FileCount(), 6);
    TBytes B;
    Z->Read(Z->IndexOf(u"index.html"), B);
    EXPECT_EQ(Text(B), "<p>stored</p>");
    Z->Read(Z->IndexOf(u"css/site.css"), B);
    // "body{}" has 6 characters, and 6 * 1000 = 6000.
    EXPECT_EQ(B.size(), 6000u);
    // "\" of a stored name and of a looked-up name read as "/".
    Z->Read(Z->IndexOf(u"win/app.js"), B);
    EXPECT_EQ(Text(B), "js");
    EXPECT_EQ(Z->IndexOf(u"win\\app.js"), Z->IndexOf(u"win/app.js"));
    EXPECT_GE(Z->IndexOf(u"caf\u00e9.txt"), 0);
    EXPECT_GE(Z->IndexOf(u"css/"), 0);
    // B still holds "js" here, so this also shows that Read replaces the buffer's old content.
    Z->Read(Z->IndexOf(u"empty"), B);
    EXPECT_TRUE(B.empty());
    // Names match exactly.
    EXPECT_EQ(Z->IndexOf(u"INDEX.HTML"), -1);
    // The folder is found only with its trailing slash.
    EXPECT_EQ(Z->IndexOf(u"css"), -1);
    EXPECT_EQ(Z->IndexOf(u""), -1);
    // Valid indexes run from 0 to 5, so 6 is the first one past the end.
    EXPECT_THROW(Z->FileName(6), EZipException);
    EXPECT_THROW(Z->Read(-1, B), EZipException);
  }
}

TEST_F(ZipFile, LimitsDamageAndZip64) {
  std::unique_ptr<TZipFile, TFree> Z(New<TZipFile>());
  Z->Open(Utf8ToString(Dir + "/z64.zip"), zmRead);
  TBytes B;
  Z->Read(Z->IndexOf(u"big.bin"), B);
  EXPECT_EQ(B.size(), 70000u);
  Z->Read(Z->IndexOf(u"big.bin"), B, 70000);  // at the limit
  // The limit is inclusive: 70000 bytes pass at 70000 and raise at 69999.
  EXPECT_THROW(Z->Read(Z->IndexOf(u"big.bin"), B, 69999), EZipException);
  // A changed byte fails the CRC.
  Z->Open(Utf8ToString(Dir + "/crc.zip"), zmRead);
  EXPECT_THROW(Z->Read(Z->IndexOf(u"index.html"), B), EZipException);
  // The damage stays with its own entry: after the exception the archive is still open and the
  // others read normally.
  Z->Read(Z->IndexOf(u"win/app.js"), B);
  EXPECT_EQ(Text(B), "js");
  // What is no archive.
  for (const std::string& LJunk : {std::string(), std::string("P"), std::string("PK\x03\x04 garbage")}) {
    // Each round truncates and rewrites the same file. The samples are an empty file, a single
    // byte, and a local header signature with no valid archive behind it.
    std::ofstream(Dir + "/junk.zip", std::ios::binary) << LJunk;
    EXPECT_THROW(Z->Open(Utf8ToString(Dir + "/junk.zip"), zmRead), EZipException) << LJunk.size();
    // In the first round crc.zip was still open, so a failed Open also gives up the archive opened
    // before it.
    EXPECT_EQ(Z->Mode(), zmClosed);
  }
  EXPECT_THROW(Z->Open(Utf8ToString(Dir + "/none.zip"), zmRead), EZipException);
}

class IniFile : public ::testing::Test {
 protected:
  String Write(const std::string& AText) {
    const std::string F = TempDir() + "/x.ini";
    // Binary mode and the string's own length keep line ends, byte order marks and zero bytes
    // exactly as the test gives them.
    std::ofstream(F, std::ios::binary) << AText;
    return Utf8ToString(F);
  }
};

TEST_F(IniFile, ReadsAsTheProfileFunctions) {
  std::unique_ptr<TIniFile, TFree> I(New<TIniFile>(Write(
      "\xEF\xBB\xBF"
      "top=ignored\r\n"
      "[Authentication]\r\n"
      "  Require = valid-user  \r\n"
      "require=list\r\n"
      "no equals sign\r\n"
      "; Comment=1\r\n"
      "Quoted=\"a b\"\r\n"
      "Half=\"a\r\n"
      "[ users ]\n"
      "alice=\n"
      "Bj\xC3\xB6rn=1\n"
      "[AUTHENTICATION]\n"
      "Later=1\n")));
  // The first of two equal keys wins, case is ignored, and blanks around key and value are
  // dropped.
  EXPECT_EQ(I->ReadString(u"authentication", u"REQUIRE", u"-"), u"valid-user");
  EXPECT_EQ(I->ReadString(u"Authentication", u"Quoted", u"-"), u"a b");
  // Quotes come off only as a pair, so a lone opening quote stays in the value.
  EXPECT_EQ(I->ReadString(u"Authentication", u"Half", u"-"), u"\"a");
  EXPECT_EQ(I->ReadString(u"Authentication", u"no equals sign", u"-"), u"-");
  EXPECT_EQ(I->ReadString(u"Authentication", u"; Comment", u"-"), u"-");
  EXPECT_EQ(I->ReadString(u"Authentication", u"top", u"-"), u"-");
  // The repeated section adds to the first.
  EXPECT_EQ(I->ReadString(u"Authentication", u"Later", u"-"), u"1");
  // A key with nothing after "=" still exists, and the blanks inside "[ users ]" are not part of
  // the name.
  EXPECT_TRUE(I->ValueExists(u"Users", u"ALICE"));
  // Case folding reaches beyond ASCII: the file has a small o with diaeresis, the lookup a capital
  // one.
  EXPECT_TRUE(I->ValueExists(u"Users", u"bj\u00d6rn"));
  EXPECT_FALSE(I->ValueExists(u"Users", u"bob"));
  EXPECT_FALSE(I->SectionExists(u"Other"));
  std::unique_ptr<TStringList, TFree> L(New<TStringList>());
  I->ReadSection(u"users", L.get());
  EXPECT_EQ(L->Count(), 2);
  I->ReadSections(L.get());
  // Two again, not four: ReadSections replaces the list's content, and the repeated section is
  // listed once.
  EXPECT_EQ(L->Count(), 2);
}

TEST_F(IniFile, MissingReadsEmptyUnreadableRaises) {
  std::unique_ptr<TIniFile, TFree> I(New<TIniFile>(u"/tmp/no/such/file.ini"));
  EXPECT_EQ(I->ReadString(u"a", u"b", u"d"), u"d");
  // The path exists but is a directory, which raises, whereas a missing file just yields defaults.
  EXPECT_THROW(New<TIniFile>(Utf8ToString(TempDir())), EIniFileException);
  // UTF-16 with its mark.
  std::string U16 = "\xFF\xFE";
  // The braces build a two-character string, the letter and a zero byte, which is little-endian
  // UTF-16 for ASCII text.
  for (char C : std::string("[s]\r\nk=v\r\n")) U16 += std::string{C, '\0'};
  I.reset(New<TIniFile>(Write(U16)));
  EXPECT_EQ(I->ReadString(u"S", u"K", u"-"), u"v");
  if (geteuid() != 0) {  // root reads any file
    const String F = Write("[a]\nb=c\n");
    // Mode 0 takes the read right from the owner too, so the file exists but can't be opened.
    chmod(StringToUtf8(F).c_str(), 0);
    EXPECT_THROW(New<TIniFile>(F), EIniFileException);
  }
}

}  // namespace
