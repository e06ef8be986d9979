#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DOMTestTools.h"

using namespace Korvane;
using namespace KvDOMTest;

namespace {

// Saves ANode into a stream of ACodePage that already holds APrefix.
std::string Save(TKvDOMNode* ANode, Word ACodePage, bool AFormatted, const std::string& APrefix = "") {
  TOwned<TKvStringStream> s(TKvStringStream::Create(ACodePage, 16));
  if (!APrefix.empty()) s->WriteBuffer(APrefix.data(), static_cast<Int64>(APrefix.size()));
  ANode->SaveToStream(s.get(), ACodePage, AFormatted);
  return Bytes(s.get());
}

std::string Utf8(const String& AText) { return StringToUtf8(AText); }

}  // namespace

TEST(Writer, CompactShapes) {
  TDocFixture f(u"e");
  EXPECT_EQ(f.Root->XML(), u"<e />");
  TKvDOMElement* LEmptyText = f.Root->AddElement(u"t");
  LEmptyText->AddText(u"");
  EXPECT_EQ(LEmptyText->XML(), u"<t></t>");
  // Processing instructions alone open the element too: none is lost.
  TKvDOMElement* LOnlyPI = f.Root->AddElement(u"pi");
  LOnlyPI->AddChild(TKvDOMProcessingInstruction::StaticClass(), nullptr, rdpLast)->SetQualifiedName(u"x");
  EXPECT_EQ(LOnlyPI->XML(), u"<pi><?x?></pi>");
  LOnlyPI->SetAttribute(u"a", u"1");
  LOnlyPI->Clear();
  EXPECT_EQ(LOnlyPI->XML(), u"<pi />");
  TKvDOMElement* LValues = f.Root->AddElement(u"v");
  LValues->SetAttribute(u"a", u"\"&'");
  LValues->AddText(u"\"&'");
  EXPECT_EQ(LValues->XML(), u"<v a=\"&quot;&amp;'\">&quot;&amp;&apos;</v>");
}

TEST(Writer, FormattedLayout) {
  TDocFixture f;
  f.Root->AddElement(u"a")->AddText(u"text");
  TKvDOMElement* b = f.Root->AddElement(u"b");
  b->SetAttribute(u"k", u"1");
  b->AddElement(u"c");
  f.Root->AddComment(u"note");
  f.Root->AddElement(u"d");
  const std::string LExpected =
      "<root>\r\n  <a>text</a>\r\n  <b k=\"1\">\r\n    <c />\r\n  </b>\r\n  <!--note-->\r\n  <d />\r\n</root>";
  EXPECT_EQ(Save(f.Root, CP_UTF8, true), LExpected);
  EXPECT_EQ(Utf8(f.Root->FormattedXML()), LExpected);
  // Saving starts at level -1: a child on its own is not indented.
  EXPECT_EQ(Utf8(b->FormattedXML()), "<b k=\"1\">\r\n  <c />\r\n</b>");
  // Compact output holds nothing but markup and values.
  EXPECT_EQ(Save(f.Root, CP_UTF8, false), "<root><a>text</a><b k=\"1\"><c /></b><!--note--><d /></root>");
}

TEST(Writer, LineBreakAtStreamStart) {
  TOwned<TKvDOMElement> LTwoChildren(NewElement(u"root"));
  LTwoChildren->AddElement(u"a");
  const String LBody = u"<root>\r\n  <a />\r\n</root>";
  struct TCase {
    const char* Name;
    Word CodePage;
    std::string Prefix;
    std::string Expected;
  } LCases[] = {
      {"empty UTF-16 stream", CP_UTF16LE, "", Utf16LE(LBody)},
      {"after FF FE", CP_UTF16LE, "\xFF\xFE", "\xFF\xFE" + Utf16LE(LBody)},
      {"two other bytes", CP_UTF16LE, std::string("\x3C\x00", 2), std::string("\x3C\x00", 2) + Utf16LE(u"\r\n" + LBody)},
      {"after EF BB BF", CP_UTF8, "\xEF\xBB\xBF", "\xEF\xBB\xBF\r\n" + Utf8(LBody)},
      {"empty UTF-8 stream", CP_UTF8, "", Utf8(LBody)},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Save(LTwoChildren.get(), c.CodePage, true, c.Prefix), c.Expected);
  }
}

TEST(Writer, ProcessingInstructions) {
  TKvDOMDocument* LDoc = New<TKvDOMDocument>();
  TOwned<TKvDOMDocument> LOwner(LDoc);
  auto* LDecl = static_cast<TKvDOMProcessingInstruction*>(
      LDoc->AddChild(TKvDOMProcessingInstruction::StaticClass(), nullptr, rdpLast));
  LDecl->SetQualifiedName(u"xml");
  LDecl->SetData(u"version=\"1.0\"");
  TKvDOMElement* LRoot = NewElement(u"root");
  LDoc->AppendChild(LRoot);
  auto* LInner = static_cast<TKvDOMProcessingInstruction*>(
      LRoot->AddChild(TKvDOMProcessingInstruction::StaticClass(), nullptr, rdpLast));
  LInner->SetQualifiedName(u"app");
  LRoot->AddElement(u"a");
  // No break before a declaration at the start, one after it; an inner PI
  // goes on its own indented line.
  EXPECT_EQ(Save(LDoc, CP_UTF8, true), "<?xml version=\"1.0\"?>\r\n<root>\r\n  <?app?>\r\n  <a />\r\n</root>");
  EXPECT_EQ(Save(LDoc, CP_UTF8, false), "<?xml version=\"1.0\"?><root><?app?><a /></root>");
}

TEST(Writer, PreserveSpaceSuppressesBreaksInside) {
  TDocFixture f;
  TKvDOMElement* p = f.Root->AddElement(u"p");
  p->SetPreserveSpace(true);
  p->AddElement(u"a")->AddElement(u"b");
  p->AddComment(u"c");
  f.Root->AddElement(u"after");
  EXPECT_EQ(Utf8(f.Root->FormattedXML()),
            "<root><p xml:space=\"preserve\"><a><b /></a><!--c--></p>\r\n  <after />\r\n</root>");
}

TEST(Writer, CodePages) {
  TDocFixture f(u"r\u00E9");
  f.Root->SetAttribute(u"\u20AC", u"\U0001F600");
  f.Root->AddText(u"\u00E9");
  const String LXML = u"<r\u00E9 \u20AC=\"\U0001F600\">\u00E9</r\u00E9>";
  EXPECT_EQ(Save(f.Root, CP_UTF16LE, false), Utf16LE(LXML));
  EXPECT_EQ(Save(f.Root, CP_UTF8, false), Utf8(LXML));
  TKvDOMElement* LLatin = f.Root->AddElement(u"\u00E9");
  EXPECT_EQ(Save(LLatin, 1252, false), "<\xE9 />");
}

// A UTF-8 save larger than the writer's buffer, with characters beyond
// ASCII in names, values and text at every offset, reads the same as the
// UTF-16 text converted.
TEST(Writer, LargeUTF8SaveMatchesTheUTF16Text) {
  TDocFixture f(u"r");
  for (int i = 0; i < 6000; ++i) {
    TKvDOMElement* e = f.Root->AddElement(i % 3 ? u"item" : u"\u00e9l\u00e9ment");
    e->SetAttribute(u"k", String(static_cast<size_t>(i % 17), u'a') + u"\u20ac\U0001F600");
    e->AddText(String(static_cast<size_t>(i % 29), u'x') + u"caf\u00e9 & <" + String(static_cast<size_t>(i % 5), u'y'));
  }
  const std::string LUtf8 = Save(f.Root, CP_UTF8, false);
  ASSERT_GT(LUtf8.size(), 256u * 1024);
  EXPECT_EQ(LUtf8, Utf8(f.Root->XML()));
}

namespace {

// A target that saves another node into a stream of its own on each of its
// first writes: a save inside a save, each with its own bytes.
class TSavingTarget final : public TStream {
 public:
  TSavingTarget(TKvDOMNode* AInner, int ATimes) : FInner(AInner), FTimes(ATimes) {}
  using TStream::Seek;
  Int64 Read(void*, Int64) override { return 0; }
  Int64 Write(const void* ABuffer, Int64 ACount) override {
    if (FTimes > 0) {
      --FTimes;
      Inner.push_back(Save(FInner, CP_UTF8, false));
    }
    Bytes.append(static_cast<const char*>(ABuffer), static_cast<size_t>(ACount));
    return ACount;
  }
  Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) override {
    return AOrigin == soBeginning ? AOffset : static_cast<Int64>(Bytes.size()) + AOffset;
  }
  std::string Bytes;
  std::vector<std::string> Inner;

 private:
  TKvDOMNode* FInner;
  int FTimes;
};

// Saves its document when its thread's other thread-locals are going: made
// before the thread's first save, it goes after what that save left kept.
struct TLateSaver {
  TKvDOMElement* Root = nullptr;
  std::string* Out = nullptr;
  ~TLateSaver() {
    if (Root) *Out = Save(Root, CP_UTF8, false);
  }
};
thread_local TLateSaver tlsLateSaver;

}  // namespace

TEST(Writer, SavesWithinSavesAndOnSeveralThreadsKeepTheirOwnBytes) {
  // The save's buffer is taken again by the next save on its thread: a save
  // the target makes while the outer one flushes, saves larger than the
  // buffer, and saves on several threads at once (each of its own
  // documents) each write their own bytes, non-ASCII included.
  auto LLargeDoc = [](TDocFixture& AFixture) {
    for (int i = 0; i < 6000; ++i)
      AFixture.Root->AddElement(u"\u00E9l\u00E9ment")->SetAttribute(u"n", IntToStr(i) + u"\u20AC");
  };
  auto LSmallDoc = [](TDocFixture& AFixture) {
    AFixture.Root->AddElement(u"\u4E2D")->SetNodeValue(u"\U0001F600 & <");
  };
  TDocFixture f(u"r");
  LLargeDoc(f);
  const std::string LLarge = Save(f.Root, CP_UTF8, false);
  ASSERT_GT(LLarge.size(), 128u * 1024u);
  TDocFixture g(u"s");
  LSmallDoc(g);
  const std::string LSmall = Save(g.Root, CP_UTF8, false);
  EXPECT_EQ(LSmall, "<s><\xE4\xB8\xAD>\xF0\x9F\x98\x80 &amp; &lt;</\xE4\xB8\xAD></s>");
  for (auto [LOuter, LInner] : {std::pair{f.Root, g.Root}, std::pair{g.Root, f.Root}}) {
    TSavingTarget LTarget(LInner, 3);
    LOuter->SaveToStream(&LTarget, CP_UTF8, false);
    EXPECT_EQ(LTarget.Bytes, LOuter == f.Root ? LLarge : LSmall);
    ASSERT_FALSE(LTarget.Inner.empty());
    for (const std::string& LText : LTarget.Inner) EXPECT_EQ(LText, LInner == f.Root ? LLarge : LSmall);
  }
  std::vector<std::thread> LThreads;
  std::atomic<int> LWrong{0};
  for (int t = 0; t < 4; ++t)
    LThreads.emplace_back([&, t] {
      TDocFixture LOwnLarge(u"r"), LOwnSmall(u"s");
      LLargeDoc(LOwnLarge);
      LSmallDoc(LOwnSmall);
      for (int i = 0; i < 20; ++i) {
        const bool LBig = (i + t) % 5 == 0;
        if (Save(LBig ? LOwnLarge.Root : LOwnSmall.Root, CP_UTF8, false) != (LBig ? LLarge : LSmall)) ++LWrong;
      }
    });
  for (std::thread& t : LThreads) t.join();
  EXPECT_EQ(LWrong.load(), 0);
  // A save as the thread ends, after its kept block went: its own block is
  // freed, not kept where no one frees it (the leak checker would tell).
  std::string LLate;
  std::thread([&] {
    tlsLateSaver.Root = g.Root;
    tlsLateSaver.Out = &LLate;
    EXPECT_EQ(Save(g.Root, CP_UTF8, false), LSmall);
  }).join();
  EXPECT_EQ(LLate, LSmall);
  EXPECT_EQ(Save(g.Root, CP_UTF8, false), LSmall);
}

TEST(Writer, UTF8SaveOfNamesAndValuesAroundTheBufferEndIsTheUTF16Text) {
  // The UTF-8 save narrows ASCII pieces into its buffer and converts the
  // rest: the same document saved as UTF-16 and converted gives the same
  // bytes. Prefixes, names and values beyond ASCII in each place, empty
  // ones, and tags that meet the end of the buffer (the filler's length
  // moves them over it), compact and formatted.
  const String cNames[] = {u"a", u"p:a", u"\u00E9", u"p:\u00E9", u"\u00E9:a", u"pr\u00E9fixe:local", u"Very.Long-Name_0123456789"};
  const String cValues[] = {u"", u"v", u"caf\u00E9", u"\U0001F600", u"0123456789abcdef0123", u"a&b<c\"d"};
  for (size_t LFiller : {0u, 1u, 7u, 13u}) {
    TDocFixture f(u"r");
    f.Root->SetAttribute(u"xmlns:p", u"urn:p");
    f.Root->SetAttribute(u"xmlns:\u00E9", u"urn:e");
    f.Root->SetAttribute(u"xmlns:pr\u00E9fixe", u"urn:f");
    for (int i = 0; i < 6000; ++i) {
      const String& LName = cNames[static_cast<size_t>(i) % std::size(cNames)];
      TKvDOMElement* e = f.Root->AddElement(LName);
      e->SetAttribute(cNames[static_cast<size_t>(i / 3) % std::size(cNames)].starts_with(u"p:") ? u"p:x" : u"x",
                      cValues[static_cast<size_t>(i) % std::size(cValues)]);
      if (i % 4 == 0) e->SetAttribute(u"y" + String(LFiller, u'f'), cValues[static_cast<size_t>(i / 2) % std::size(cValues)]);
      if (i % 3 == 0) e->AddElement(u"c")->SetNodeValue(String(LFiller + static_cast<size_t>(i % 5), u't'));
    }
    for (bool LFormatted : {false, true}) {
      const std::string LUtf8 = Save(f.Root, CP_UTF8, LFormatted);
      ASSERT_GT(LUtf8.size(), 2u * 64u * 1024u);
      TOwned<TKvStringStream> s(TKvStringStream::Create(CP_UTF16LE, 16));
      f.Root->SaveToStream(s.get(), CP_UTF16LE, LFormatted);
      EXPECT_TRUE(LUtf8 == Utf8(s->AsWidestring())) << LFiller << " " << LFormatted;
    }
  }
  // A small one byte for byte.
  TDocFixture g(u"p:r");
  g.Root->SetAttribute(u"xmlns:p", u"urn:p");
  g.Root->AddElement(u"p:\u00E9")->SetAttribute(u"p:a", u"caf\u00E9");
  g.Root->AddElement(u"b")->SetAttribute(u"c", u"");
  EXPECT_EQ(Save(g.Root, CP_UTF8, false),
            "<p:r xmlns:p=\"urn:p\"><p:\xC3\xA9 p:a=\"caf\xC3\xA9\" /><b c=\"\" /></p:r>");
}
