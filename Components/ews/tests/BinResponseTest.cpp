// The MIME export's response: the first prefixed MimeContent text cut out of
// the raw answer before the parse, and decoded into a file that replaces the
// target only when the whole text decoded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "uKvBase64.h"
#include "uKvEWSItem_BinResponse.h"

namespace {

using namespace Korvane;
namespace fs = std::filesystem;

const std::string cHead =
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
    "<m:GetItemResponse xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
    "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>"
    "<m:GetItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode><m:Items>"
    "<t:Message>";
const std::string cTail =
    "<t:ItemId Id=\"AAMk\" ChangeKey=\"CQAA\"/></t:Message></m:Items></m:GetItemResponseMessage>"
    "</m:ResponseMessages></m:GetItemResponse></s:Body></s:Envelope>";

std::string Answer(const std::string& AMime) { return cHead + AMime + cTail; }

std::string ReadFile(const fs::path& APath) {
  std::ifstream f(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const fs::path& APath, const std::string& AText) {
  std::ofstream f(APath, std::ios::binary);
  f << AText;
}

class BinResponse : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/kvbinresponseXXXXXX";
    ASSERT_NE(::mkdtemp(t), nullptr);
    FDir = t;
  }
  void TearDown() override { fs::remove_all(FDir); }

  // The answer through the response class, from a memory stream of the
  // house (filtered in place) or another stream, at a position.
  TIntf<IKvSOAPResponse> Load(const std::string& AText, bool AOtherStream = false, size_t ALead = 0) {
    TStream* s = AOtherStream ? static_cast<TStream*>(New<TMemoryStream>())
                              : static_cast<TStream*>(TKvMemoryStream::Create(4096));
    const std::string LText = std::string(ALead, 'x') + AText;
    if (!LText.empty()) s->WriteBuffer(LText.data(), static_cast<Int64>(LText.size()));
    s->SetPosition(static_cast<Int64>(ALead));
    try {
      TKvSOAPResponse* r =
          KvCreate<TKvSOAPResponse>(TKvBinResponse::StaticClass(), s, String(u"m:GetItemResponse"));
      FLeft = std::string(s->Size(), '\0');
      s->SetPosition(0);
      if (!FLeft.empty()) s->ReadBuffer(FLeft.data(), static_cast<Int64>(FLeft.size()));
      s->Free();
      return KvQueryIntf<IKvSOAPResponse>(r);
    } catch (...) {
      s->Free();
      throw;
    }
  }
  static TKvBinResponse* Bin(IKvSOAPResponse* AResponse) {
    return dynamic_cast<TKvBinResponse*>(KvQueryIntf<IKvObject>(AResponse)->Implementor());
  }
  static std::string XMLOf(IKvSOAPResponse* AResponse) {
    return StringToUtf8(AResponse->GetEnvelope()->GetXML());
  }
  static std::string PlainXML(const std::string& AText) {
    TKvMemoryStream* s = TKvMemoryStream::Create(4096);
    s->WriteBuffer(AText.data(), static_cast<Int64>(AText.size()));
    s->SetPosition(0);
    TKvSOAPResponse* r = KvCreate<TKvSOAPResponse>(TKvSOAPResponse::StaticClass(), static_cast<TStream*>(s),
                                                   String(u"m:GetItemResponse"));
    s->Free();
    TIntf<IKvSOAPResponse> i = KvQueryIntf<IKvSOAPResponse>(r);
    return XMLOf(i.get());
  }
  std::string Files() const {
    std::string r;
    for (auto& e : fs::directory_iterator(FDir)) r += e.path().filename().string() + ";";
    return r;
  }

  fs::path FDir;
  std::string FLeft;  // the stream after the filter
};

// Python's decoder on the same text.
std::string PythonDecode(const fs::path& ADir, const std::string& AText) {
  const fs::path in = ADir / "oracle.b64", out = ADir / "oracle.bin";
  WriteFile(in, AText);
  const std::string cmd = std::string(KV_PYTHON3) +
                          " -c \"import base64,sys; open(sys.argv[2],'wb').write(base64.b64decode(open(sys.argv[1],"
                          "'rb').read()))\" " +
                          in.string() + " " + out.string();
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::string r = ReadFile(out);
  fs::remove(in);
  fs::remove(out);
  return r;
}

TEST_F(BinResponse, TheFirstPrefixedTextIsCutAndDecodedAsPythonDoes) {
  // MIME with CR LF, bytes beyond U+007F and above U+FFFF in UTF-8, NUL and 0xFF.
  std::string LMime = "From: a@x.test\r\nSubject: =?utf-8?q?x?=\r\n\r\n\xC3\xA9 \xF0\x9F\x98\x80\r\n";
  LMime += std::string("\0\xFF\r\n.\r\n", 6);
  const std::string LB64 = KvEncodeBase64(AnsiString(LMime)).Bytes();
  struct TCase {
    const char* Name;
    std::string Element;    // as it stands in the answer
    std::string Remaining;  // what the parsed answer is parsed from
    std::string Text;       // the Base64 text decoded
  } cases[] = {
      {"with CharacterSet", "<t:MimeContent CharacterSet=\"UTF-8\">" + LB64 + "</t:MimeContent>",
       "<t:MimeContent CharacterSet=\"UTF-8\"></t:MimeContent>", LB64},
      {"without attribute", "<t:MimeContent>" + LB64 + "</t:MimeContent>", "<t:MimeContent></t:MimeContent>", LB64},
      {"line breaks in the text", "<t:MimeContent>" + LB64.substr(0, 8) + "\r\n" + LB64.substr(8) + "</t:MimeContent>",
       "<t:MimeContent></t:MimeContent>", LB64.substr(0, 8) + "\r\n" + LB64.substr(8)},
      {"empty", "<t:MimeContent CharacterSet=\"UTF-8\"></t:MimeContent>",
       "<t:MimeContent CharacterSet=\"UTF-8\"></t:MimeContent>", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (int LOther = 0; LOther < 2; ++LOther) {
      SCOPED_TRACE(LOther ? "another stream" : "memory stream");
      TIntf<IKvSOAPResponse> r;
      ASSERT_NO_THROW(r = Load(Answer(c.Element), LOther == 1, LOther ? 5 : 0));
      TKvBinResponse* b = Bin(r.get());
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(FLeft, Answer(c.Remaining));
      EXPECT_EQ(XMLOf(r.get()), PlainXML(Answer(c.Remaining)));
      TKvDOMElement* m = r->GetResponse()->SelectSingleElement(
          u"ResponseMessages/GetItemResponseMessage/Items/Message/MimeContent", {soRaise, soLocalName});
      EXPECT_EQ(m->GetNodeValue(), u"");
      EXPECT_EQ(b->MimeContent()->AsAnsiString().Bytes(), c.Text);
      const fs::path f = FDir / "out.eml";
      ASSERT_NO_THROW(b->SaveMimeContent(Utf8ToString(f.string())));
      EXPECT_EQ(ReadFile(f), c.Text.empty() ? std::string() : PythonDecode(FDir, c.Text));
      EXPECT_EQ(Files(), "out.eml;");
      fs::remove(f);
    }
  }
}

TEST_F(BinResponse, OnlyTheFirstMimeContentIsCut) {
  const std::string LText = cHead + "<t:MimeContent>QUJD</t:MimeContent>" +
                            "<t:Attachments><t:ItemAttachment><t:Message><t:MimeContent>REVG</t:MimeContent>"
                            "</t:Message></t:ItemAttachment></t:Attachments>" +
                            cTail;
  TIntf<IKvSOAPResponse> r = Load(LText);
  EXPECT_EQ(Bin(r.get())->MimeContent()->AsAnsiString().Bytes(), "QUJD");
  TKvDOMElement* m = r->GetResponse()->SelectSingleElement(
      u"ResponseMessages/GetItemResponseMessage/Items/Message/Attachments/ItemAttachment/Message/MimeContent",
      {soRaise, soLocalName});
  EXPECT_EQ(m->GetNodeValue(), u"REVG");
  const fs::path f = FDir / "a.eml";
  Bin(r.get())->SaveMimeContent(Utf8ToString(f.string()));
  EXPECT_EQ(ReadFile(f), "ABC");
}

TEST_F(BinResponse, AnAnswerWithoutMimeContentIsParsedUnchanged) {
  const std::string LError =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
      "<m:GetItemResponse xmlns:m=\"urn:m\"><m:ResponseMessages><m:GetItemResponseMessage ResponseClass=\"Error\">"
      "<m:MessageText>The specified object was not found in the store.</m:MessageText>"
      "<m:ResponseCode>ErrorItemNotFound</m:ResponseCode><m:Items/></m:GetItemResponseMessage>"
      "</m:ResponseMessages></m:GetItemResponse></s:Body></s:Envelope>";
  TIntf<IKvSOAPResponse> r = Load(LError);
  EXPECT_EQ(FLeft, LError);
  EXPECT_EQ(XMLOf(r.get()), PlainXML(LError));
  EXPECT_FALSE(Bin(r.get())->MimeContentCut());
  EXPECT_EQ(Bin(r.get())->MimeContent()->Size(), 0);
}

// The default namespace's element is cut as a prefixed one is; text that a
// comment or CDATA section breaks is left to the parse, which joins it.
TEST_F(BinResponse, UnprefixedAndBrokenTextsAreReadWhole) {
  const std::string cOpen = "<MimeContent xmlns=\"http://schemas.microsoft.com/exchange/services/2006/types\">";
  struct TCase {
    const char* Name;
    std::string Element;
    bool Cut;
  } cases[] = {
      {"unprefixed", cOpen + "SGVsbG8NCg==</MimeContent>", true},
      {"a comment inside", "<t:MimeContent>SGVs<!-- x -->bG8NCg==</t:MimeContent>", false},
      {"CDATA inside", cOpen + "SGVs<![CDATA[bG8N]]>Cg==</MimeContent>", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string LText = Answer(c.Element);
    TIntf<IKvSOAPResponse> r = Load(LText);
    EXPECT_EQ(Bin(r.get())->MimeContentCut(), c.Cut);
    EXPECT_EQ(FLeft, c.Cut ? Answer(cOpen + "</MimeContent>") : LText);
    const fs::path f = FDir / "u.eml";
    Bin(r.get())->SaveMimeContent(Utf8ToString(f.string()));
    EXPECT_EQ(ReadFile(f), "Hello\r\n");
  }
}

// A failed export leaves the old file as it was and no new file behind.
TEST_F(BinResponse, AFailedExportKeepsTheTargetAndLeavesNothing) {
  const fs::path f = FDir / "keep.eml";
  WriteFile(f, "old content");
  struct TCase {
    const char* Name;
    std::string Text;
  } cases[] = {
      {"one dangling character", "QUJDR"},
      {"dangling after a long text", std::string(400000, 'A') + "B"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIntf<IKvSOAPResponse> r = Load(Answer("<t:MimeContent>" + c.Text + "</t:MimeContent>"));
    try {
      Bin(r.get())->SaveMimeContent(Utf8ToString(f.string()));
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Invalid Base64 data!");
    }
    EXPECT_EQ(ReadFile(f), "old content");
    EXPECT_EQ(Files(), "keep.eml;");
  }
  // A target that cannot be created: the stream's error, naming the target.
  TIntf<IKvSOAPResponse> r = Load(Answer("<t:MimeContent>QUJD</t:MimeContent>"));
  const String LMissing = Utf8ToString((FDir / "no such folder" / "x.eml").string());
  try {
    Bin(r.get())->SaveMimeContent(LMissing);
    ADD_FAILURE() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), u"Cannot create file \"" + LMissing + u"\". No such file or directory");
  }
  fs::create_directory(FDir / "dir");
  EXPECT_THROW(Bin(r.get())->SaveMimeContent(Utf8ToString((FDir / "dir").string())), EFCreateError);
  EXPECT_EQ(Files().find(".~"), std::string::npos) << Files();
  // A good export replaces the old file.
  Bin(r.get())->SaveMimeContent(Utf8ToString(f.string()));
  EXPECT_EQ(ReadFile(f), "ABC");
  struct stat st;
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  const mode_t LMask = ::umask(0);
  ::umask(LMask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~LMask);
}

// Decoding goes piece by piece: the file equals the shared coder's result
// on the whole text, whatever stands around the pieces' ends.
TEST_F(BinResponse, PiecesDecodeAsTheWholeText) {
  std::mt19937 LRandom(7);
  const size_t cSizes[] = {0, 1, 2, 3, 4, 147455, 147456, 147457, 196607, 196608, 196609, 600001};
  for (size_t n : cSizes) {
    SCOPED_TRACE(n);
    std::string LBytes(n, '\0');
    for (char& ch : LBytes) ch = static_cast<char>(LRandom());
    std::string LB64 = KvEncodeBase64(AnsiString(LBytes)).Bytes();
    // Line breaks every 76 characters, as mail programs write them.
    std::string LText;
    for (size_t i = 0; i < LB64.size(); i += 76) LText += LB64.substr(i, 76) + "\r\n";
    TIntf<IKvSOAPResponse> r = Load(Answer("<t:MimeContent>" + LText + "</t:MimeContent>"));
    const fs::path f = FDir / "p.bin";
    Bin(r.get())->SaveMimeContent(Utf8ToString(f.string()));
    EXPECT_TRUE(ReadFile(f) == LBytes);
  }
}

}  // namespace
