// Media types from file names: the registry stand-in first, then the
// built-in table, then a type made up from the extension.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "WinRegistry.h"
#include "uKvSysUtils.h"

using namespace Korvane;

namespace {

class MimeTypeByName : public ::testing::Test {
 protected:
  void SetUp() override { WinRegUnsetMachineHive(); }
  void TearDown() override {
    WinRegSetMachineHiveFolder(String());
    if (!FRoot.empty()) std::filesystem::remove_all(FRoot);
  }
  // A machine hive of our own, so HKEY_CLASSES_ROOT can hold registrations.
  void SeedRegistry() {
    char tmpl[] = "/tmp/kv-mime-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FRoot = tmpl;
    WinRegSetMachineHiveFolder(Utf8ToString(FRoot.string()));
    TRegistry* reg = New<TRegistry>();
    reg->SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(reg->OpenKey(u"\\.pdf", true));
    reg->WriteString(u"Content Type", u"application/x-registered-pdf");
    // An extension key without a type falls through to the database.
    ASSERT_TRUE(reg->OpenKey(u"\\.jpeg", true));
    // An entry without an extension must not answer for names without one.
    ASSERT_TRUE(reg->OpenKey(u"\\MIME\\Database\\Content Type\\application/x-no-extension", true));
    ASSERT_TRUE(reg->OpenKey(u"\\MIME\\Database\\Content Type\\audio/x-first", true));
    reg->WriteString(u"Extension", u".other");
    ASSERT_TRUE(reg->OpenKey(u"\\MIME\\Database\\Content Type\\image/x-from-database", true));
    reg->WriteString(u"Extension", u".JPEG");
    reg->Free();
  }
  std::filesystem::path FRoot;
};

}  // namespace

TEST_F(MimeTypeByName, EmptyRegistryUsesTheTableThenMakesATypeUp) {
  struct Case {
    const char16_t* Name;
    const char16_t* Type;
  };
  const Case cases[] = {
      {u"report.PDF", u"application/pdf"},
      {u"photo.jpeg", u"application/jpeg"},
      {u"README", u"application/"},
      {u"ends.with.dot.", u"application/"},
      {u"data.xyz", u"chemical/x-pdb"},
      {u"archive.zip", u"application/x-compressed"},
      {u"dir.d/file.tar", u"application/x-tar"},
      // Entries that were wrong for attachments carry the standard types.
      {u"style.css", u"text/css"},
      {u"film.mpg", u"video/mpeg"},
      {u"clip.AVI", u"video/x-msvideo"},
      {u"page.html", u"text/html"},
      {u"page.htm", u"text/html"},
      // Kept as the table always had them.
      {u"song.mp3", u"audio/mpeg3"},
      {u"sheet.xls", u"application/excel"},
      {u"tool.exe", u"application/octet-stream"},
      {u"a.bin", u"application/mac-binary"},
      {u"mail.mht", u"message/rfc822"},
      {u"sig.p7s", u"application/pkcs7-signature"},
      // Filled from the system's type lists where the table said nothing.
      {u"x.bz2", u"application/x-bzip"},
      {u"x.latex", u"application/x-latex"},
      {u"odd.mc$", u"application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(KvGetFileMimeTypeByName(c.Name), String(c.Type)) << StringToUtf8(c.Name);
}

TEST_F(MimeTypeByName, RegisteredTypesAnswerFirst) {
  SeedRegistry();
  EXPECT_EQ(KvGetFileMimeTypeByName(u"report.PDF"), u"application/x-registered-pdf");
  EXPECT_EQ(KvGetFileMimeTypeByName(u"photo.jpeg"), u"image/x-from-database");
  EXPECT_EQ(KvGetFileMimeTypeByName(u"README"), u"application/");
  EXPECT_EQ(KvGetFileMimeTypeByName(u"archive.zip"), u"application/x-compressed");
}
