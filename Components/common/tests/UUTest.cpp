#include <gtest/gtest.h>

#include <memory>

#include "ZLibDigestTestTools.h"
#include "uKvBase64.h"
#include "uKvClasses.h"
#include "uKvUUCode.h"

using namespace Korvane;

using namespace kvtest;

namespace {

struct TFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};
template <class T>
using TOwned = std::unique_ptr<T, TFree>;

std::vector<std::string> SplitCrLf(const std::string& S) {
  std::vector<std::string> r;
  size_t LStart = 0;
  for (size_t p; (p = S.find("\r\n", LStart)) != std::string::npos; LStart = p + 2) r.push_back(S.substr(LStart, p - LStart));
  r.push_back(S.substr(LStart));
  return r;
}

std::string Decode(const std::string& AText, TKvUUData* AData = nullptr, const String& AMarker = String()) {
  TMemoryStream LOut;
  TKvUUData LData = KvUUDecode(AnsiString(AText), AMarker, &LOut);
  if (AData) *AData = LData;
  return GetBytes(LOut);
}

std::string ErrorOf(const std::string& AText) {
  try {
    Decode(AText);
  } catch (const Exception& e) {
    return StringToUtf8(e.ClassName()) + ": " + StringToUtf8(e.Message());
  }
  return "no exception";
}

}  // namespace

TEST(UUCode, LineLayout) {
  auto LLines = SplitCrLf(KvUUEncode(AnsiString(std::string(45, 'a')), u"f.bin", 644).Bytes());
  ASSERT_EQ(LLines.size(), 5u);
  EXPECT_EQ(LLines[0], "begin 644 f.bin");
  EXPECT_EQ(LLines[1].size(), 61u);
  EXPECT_EQ(LLines[1][0], 'M');
  EXPECT_EQ(LLines[2], "`");
  EXPECT_EQ(LLines[3], "end");
  EXPECT_EQ(LLines[4], "");

  LLines = SplitCrLf(KvUUEncode(AnsiString(std::string(46, 'a')), u"f", 1).Bytes());
  ASSERT_EQ(LLines.size(), 6u);
  EXPECT_EQ(LLines[1][0], 'M');
  EXPECT_EQ(LLines[2], "!80  ");  // 'a' padded with two zero bytes; 0 is a blank
  const std::pair<std::string, std::string> kShort[] = {
      {std::string("\0", 1), "!    "},
      {"ab", "\"86( "},
      {"abc", "#86)C"},
  };
  for (const auto& [LIn, LLine] : kShort) {
    auto L = SplitCrLf(KvUUEncode(AnsiString(LIn), u"x", 600).Bytes());
    ASSERT_EQ(L.size(), 5u);
    EXPECT_EQ(L[1], LLine) << LIn.size();
  }
  // Nothing in: header, grave accent, end.
  EXPECT_EQ(KvUUEncode(AnsiString(), u"e", 644).Bytes(), "begin 644 e\r\n`\r\nend\r\n");
}

TEST(UUCode, RoundTripKeepsBytesNameAndMode) {
  for (size_t LSize : {1, 2, 3, 44, 45, 46, 90, 91, 1000}) {
    for (Word LMode : {Word(1), Word(644), Word(65535)}) {
      std::string LBytes = MixedBytes(LSize, uint32_t(LSize));
      TMemoryStream LIn;
      SetBytes(LIn, "skip" + LBytes);
      LIn.SetPosition(4);
      TMemoryStream LText;
      KvUUEncode(&LIn, &LText, u"name with blanks.bin", LMode);
      TKvUUData LData;
      EXPECT_EQ(Decode(GetBytes(LText), &LData), LBytes) << LSize;
      EXPECT_EQ(LData.FileName, u"name with blanks.bin");
      EXPECT_EQ(LData.Mode, LMode);

      LText.SetPosition(0);
      TMemoryStream LOut;
      EXPECT_EQ(KvUUDecode(&LText, &LOut).Mode, LMode);
      EXPECT_EQ(GetBytes(LOut), LBytes);
    }
  }
}

TEST(UUCode, BlankAndGraveAccentBothReadAsZero) {
  EXPECT_EQ(Decode("begin 644 z\r\n#    \r\n`\r\nend"), std::string(3, '\0'));
  EXPECT_EQ(Decode("begin 644 z\r\n#````\r\n`\r\nend"), std::string(3, '\0'));
  // Blanks lost at the end of a line count as 0.
  EXPECT_EQ(Decode("begin 644 z\r\n!86\r\n`\r\nEND\r\n"), "a");
}

TEST(UUCode, MarkerSkipsLeadingLines) {
  const std::string LMail = "From: someone\r\nSubject: file\r\n\r\nBEGIN 755 run.sh\r\n#86)C\r\n`\r\nend\r\n";
  TKvUUData LData;
  EXPECT_EQ(Decode(LMail, &LData, u"begin"), "abc");
  EXPECT_EQ(LData.FileName, u"run.sh");
  EXPECT_EQ(LData.Mode, 755);
  EXPECT_EQ(ErrorOf(LMail), "Exception: Invalid UUData");
  EXPECT_THROW(Decode(LMail, nullptr, u"no such marker"), Exception);
}

TEST(UUCode, MalformedText) {
  const std::pair<const char*, const char*> kCases[] = {
      {"", "Exception: Unexpected EOF"},
      {"begin 644 e\r\n`\r\nend", "Exception: Unexpected EOF"},
      {"begin 644 e\r\n`\r\nend\r\n", "Exception: Unexpected EOF"},
      {"begin 644 x\r\n#86)C\r\n`", "Exception: Unexpected EOF"},
      {"begin 644 x\r\n#86)C", "Exception: Unexpected EOF"},
      {"begin 644 x", "Exception: Unexpected EOF"},
      {"begi 644 x\r\n#86)C\r\n`\r\nend", "Exception: Invalid UUData"},
      {"begin 0 x\r\n#86)C\r\n`\r\nend", "Exception: Invalid UUData"},
      {"begin 644\r\n#86)C\r\n`\r\nend", "Exception: Invalid UUData"},
      {"begin  x\r\n#86)C\r\n`\r\nend", "Exception: Invalid UUData"},
      {"begin 6x4 x\r\n#86)C\r\n`\r\nend", "Exception: Invalid UUData"},
      {"begin 65536 x\r\n#86)C\r\n`\r\nend", "Exception: Invalid UUData"},
      {"begin 644 x\r\n\r\n#86)C\r\n`\r\nend", "Exception: Invalid UUData"},
      {"begin 644 x\r\n#86)C\r\n#86)C\r\n`\r\nend", "no exception"},
  };
  for (const auto& [LText, LError] : kCases) EXPECT_EQ(ErrorOf(LText), LError) << LText;
}

// GNU sharutils as the oracle, both ways.
TEST(UUCode, AgreesWithGnuUuencodeAndUudecode) {
  TTempDir LDir;
  for (size_t LSize : {1, 45, 46, 4096, 100000}) {
    SCOPED_TRACE(LSize);
    std::string LBytes = MixedBytes(LSize, uint32_t(LSize) + 7);
    std::string LOurs = KvUUEncode(AnsiString(LBytes), u"payload.bin", 644).Bytes();
    WriteFileBytes(LDir.File("ours.uu"), LOurs);
    RunCommand("uudecode -o " + LDir.File("ours.out") + " " + LDir.File("ours.uu"));
    EXPECT_EQ(ReadFileBytes(LDir.File("ours.out")), LBytes);

    WriteFileBytes(LDir.File("in.bin"), LBytes);
    std::string LTheirs = RunCommand("uuencode gnu.bin < " + LDir.File("in.bin"));
    TKvUUData LData;
    EXPECT_EQ(Decode(LTheirs, &LData), LBytes);
    EXPECT_EQ(LData.FileName, u"gnu.bin");
    EXPECT_EQ(LData.Mode, 644);
  }
}

TEST(Base64Routines, OneCallForms) {
  EXPECT_EQ(KvEncodeBase64(AnsiString("\xFB\xEF\xBE\x01")).Bytes(), "++++AQ==");
  EXPECT_EQ(KvEncodeBase64Url(AnsiString("\xFB\xEF\xBE\x01")).Bytes(), "----AQ");
  EXPECT_EQ(KvEncodeBase64(String(u"é")).Bytes(), "w6k=");
  EXPECT_EQ(KvEncodeBase64Url(String(u"é")).Bytes(), "w6k");
  EXPECT_EQ(KvEncodeBase64(TBytes{'f', 'o'}).Bytes(), "Zm8=");
  EXPECT_EQ(KvEncodeBase64Url(TBytes{'f', 'o'}).Bytes(), "Zm8");
  EXPECT_EQ(KvEncodeBase64(static_cast<const void*>("foob"), 4).Bytes(), "Zm9vYg==");
  EXPECT_EQ(KvEncodeBase64Url(static_cast<const void*>("foob"), 4).Bytes(), "Zm9vYg");

  TMemoryStream LIn;
  SetBytes(LIn, "--foobar");
  LIn.SetPosition(2);
  EXPECT_EQ(KvEncodeBase64(&LIn).Bytes(), "Zm9vYmFy");
  EXPECT_EQ(KvEncodeBase64(&LIn).Bytes(), "Zm9vYmFy");  // read in place, position kept
  TMemoryStream LOut;
  EXPECT_EQ(KvEncodeBase64Url(&LIn, &LOut), 8);
  EXPECT_EQ(GetBytes(LOut), "Zm9vYmFy");

  EXPECT_EQ(std::string(KvDecodeBase64(RawByteString("----AQ", 6, CP_ACP)).size(), 'x'), "xxxx");
  TBytes LWide = KvDecodeBase64(WideString(u"Zm9v\r\nYmFy"));
  EXPECT_EQ(std::string(LWide.begin(), LWide.end()), "foobar");
  Cardinal LSize = 7;
  EXPECT_EQ(KvDecodeBase64(AnsiString("=="), LSize), nullptr);
  EXPECT_EQ(LSize, 0u);
  void* LBlock = KvDecodeBase64(AnsiString("Zm9v"), LSize);
  EXPECT_EQ(std::string(static_cast<char*>(LBlock), LSize), "foo");
  FreeMem(LBlock);

  TMemoryStream LDecoded;
  KvDecodeBase64(AnsiString("Zm9v"), &LDecoded);
  SetBytes(LIn, "YmFy");
  KvDecodeBase64(&LIn, &LDecoded);
  EXPECT_EQ(GetBytes(LDecoded), "foobar");
  for (const char* LBad : {"Zm9vY", "Z"}) {
    EXPECT_THROW(KvDecodeBase64(AnsiString(LBad)), Exception);
    EXPECT_THROW(KvDecodeBase64(AnsiString(LBad), &LDecoded), Exception);
  }
  EXPECT_EQ(GetBytes(LDecoded), "foobar");
}
