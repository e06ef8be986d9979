// A long value with references is decoded once and kept: every change of
// the tree must show in the next read, and a copy must never read another
// node's kept text.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DOMTestTools.h"
#include "uKvXMLDOMIntf.h"
#include "uKvXMLUtils.h"

using namespace Korvane;
using namespace KvDOMTest;

namespace {

// AUnits decoded units of text with references (escaped "<", "&", a
// character reference beyond the first plane, non-ASCII), cut to length.
String Decoded(size_t AUnits) {
  String r;
  const String LPiece = u"Grüße <b> & 会议 \U0001F600 ";
  while (r.size() < AUnits) r += LPiece;
  r.resize(AUnits);
  // Never half a surrogate pair at the cut.
  if (!r.empty() && r.back() >= 0xD800 && r.back() < 0xDC00) r.back() = u'x';
  return r;
}

TKvDOMText* FirstText(const TKvDOMElement* AElement) {
  for (TKvDOMNode* n : AElement->Children())
    if (n->NodeType() == ntText) return static_cast<TKvDOMText*>(n);
  return nullptr;
}

std::string Utf8(const String& AText) { return TKvEncoding::ConvertW(AText, CP_UTF8).Bytes(); }

// The escaped form as a peer writes it (the emoji as a character reference).
std::string Escaped(const String& AText) {
  std::string r = Utf8(KvStrToXML(AText, true, true));
  const std::string LEmoji = Utf8(u"\U0001F600");
  for (size_t p; (p = r.find(LEmoji)) != std::string::npos;) r.replace(p, LEmoji.size(), "&#x1F600;");
  return r;
}

// <r><e a="VALUE">VALUE</e></r>, loaded from UTF-8 memory as a response is.
struct TLoaded {
  std::string Bytes;
  TOwned<TKvDOMDocument> Doc{nullptr};
  TKvDOMElement* E = nullptr;
  TKvDOMText* Text = nullptr;
  explicit TLoaded(const String& AValue) {
    Bytes = "<r><e a=\"" + Escaped(AValue) + "\">" + Escaped(AValue) + "</e></r>";
    TOwned<TKvMemoryStream> s(TKvMemoryStream::WrapBuffer(Bytes.data(), Bytes.size()));
    Doc.Obj = TKvDOMDocument::CreateFromStream(s.get(), CP_UTF8);
    E = Doc->DocumentElement()->FirstElement();
    Text = FirstText(E);
  }
  String Attr() const { return E->GetAttribute(u"a"); }
};

}  // namespace

TEST(DecodedText, EveryEditAfterAReadShowsInTheNextRead) {
  const String LValue = Decoded(5000);
  const String LShort = u"x & y";
  struct TCase {
    const char* Name;
    std::function<void(TLoaded&)> Edit;
    std::function<String()> Element;  // the element's value after the edit
    std::function<String()> Text;     // the first text node's, where it stays
  } LCases[] = {
      {"text set", [&](TLoaded& l) { l.Text->SetNodeValue(LShort); }, [&] { return LShort; }, [&] { return LShort; }},
      {"text set, same length, no reference",
       [&](TLoaded& l) { l.Text->SetNodeValue(String(LValue.size(), u'z')); },
       [&] { return String(LValue.size(), u'z'); }, [&] { return String(LValue.size(), u'z'); }},
      {"text set through its interface",
       [&](TLoaded& l) { KvDOMIntf<IKvDOMNode>(l.Text)->SetNodeValue(LShort); }, [&] { return LShort; },
       [&] { return LShort; }},
      {"appended", [&](TLoaded& l) { l.Text->AppendStr(u"&end"); }, [&] { return LValue + u"&end"; },
       [&] { return LValue + u"&end"; }},
      {"inserted", [&](TLoaded& l) { l.Text->InsertStr(3, u"<"); },
       [&] { return LValue.substr(0, 2) + u"<" + LValue.substr(2); },
       [&] { return LValue.substr(0, 2) + u"<" + LValue.substr(2); }},
      {"deleted", [&](TLoaded& l) { l.Text->DeleteStr(1, 4000); }, [&] { return LValue.substr(4000); },
       [&] { return LValue.substr(4000); }},
      {"replaced", [&](TLoaded& l) { l.Text->ReplaceStr(1, 1, u"&"); }, [&] { return u"&" + LValue.substr(1); },
       [&] { return u"&" + LValue.substr(1); }},
      {"split", [&](TLoaded& l) { l.Text->SplitText(4000); }, [&] { return LValue; },
       [&] { return LValue.substr(0, 4000); }},
      {"element set", [&](TLoaded& l) { l.E->SetNodeValue(LShort); }, [&] { return LShort; }, nullptr},
      {"text added after", [&](TLoaded& l) { l.E->AddText(u"<more>"); }, [&] { return LValue + u"<more>"; },
       [&] { return LValue; }},
      {"text removed", [&](TLoaded& l) { l.E->RemoveChild(l.Text); }, [&] { return String(); }, nullptr},
      {"element added beside it", [&](TLoaded& l) { l.E->AddElement(u"child")->SetNodeValue(u"&"); },
       [&] { return LValue; }, [&] { return LValue; }},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(c.Name);
    TLoaded l(LValue);
    // Read twice: the second read is the kept one.
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(l.E->GetNodeValue(), LValue);
      ASSERT_EQ(l.Text->NodeValue(), LValue);
      ASSERT_EQ(KvDOMIntf<IKvDOMElement>(l.E)->GetNodeValue(), LValue);
    }
    TKvDOMText* LText = l.Text;
    const bool LStays = static_cast<bool>(c.Text);
    c.Edit(l);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(l.E->GetNodeValue(), c.Element());
      if (LStays) {
        EXPECT_EQ(LText->NodeValue(), c.Text());
      }
    }
    // What is saved is what is read.
    TOwned<TKvDOMDocument> LBack(TKvDOMDocument::CreateFromXML(l.Doc->DocumentElement()->XML()));
    EXPECT_EQ(LBack->DocumentElement()->FirstElement()->GetNodeValue(), c.Element());
  }

  // An attribute as well.
  TLoaded l(LValue);
  EXPECT_EQ(l.Attr(), LValue);
  EXPECT_EQ(l.Attr(), LValue);
  l.E->SetAttribute(u"a", LShort);
  EXPECT_EQ(l.Attr(), LShort);
  l.E->FirstAttribute()->SetNodeValue(LValue + u"<");
  EXPECT_EQ(l.Attr(), LValue + u"<");
}

TEST(DecodedText, ACloneAndItsOriginalKeepTheirOwnValues) {
  const String LValue = Decoded(3000);
  for (const bool LReadFirst : {false, true}) {
    SCOPED_TRACE(LReadFirst ? "read before the clone" : "clone before any read");
    TLoaded l(LValue);
    if (LReadFirst) {
      ASSERT_EQ(l.E->GetNodeValue(), LValue);
    }
    // As a bound item keeps its server copy: in a document of its own.
    TOwned<TKvDOMDocument> LCopyDoc(New<TKvDOMDocument>());
    auto* LCopyElement = static_cast<TKvDOMElement*>(LCopyDoc->AppendChild(l.E->CloneNode(true)));
    EXPECT_EQ(LCopyElement->GetNodeValue(), LValue);
    EXPECT_EQ(LCopyElement->GetAttribute(u"a"), LValue);

    // The working copy changes; the copy (a server's copy) does not.
    l.Text->SetNodeValue(u"changed <");
    EXPECT_EQ(l.E->GetNodeValue(), u"changed <");
    EXPECT_EQ(LCopyElement->GetNodeValue(), LValue);
    // And the other way round.
    LCopyElement->SetNodeValue(u"copy &");
    EXPECT_EQ(LCopyElement->GetNodeValue(), u"copy &");
    EXPECT_EQ(l.E->GetNodeValue(), u"changed <");
    // The copy outlives its original's document.
    l.Doc.Obj->Free();
    l.Doc.Obj = nullptr;
    EXPECT_EQ(LCopyElement->GetAttribute(u"a"), LValue);
    EXPECT_EQ(LCopyElement->GetNodeValue(), u"copy &");
  }
}

// Around the length from which a value is kept, and the kinds of text that
// are never kept (nothing to decode, references left as they stand).
TEST(DecodedText, LengthsAndKindsReadTheSameEveryTime) {
  for (const size_t LUnits : {0, 1, 63, 64, 65, 255, 256, 257, 1000, 70000})
    for (int LKind = 0; LKind < 3; ++LKind) {
      SCOPED_TRACE(testing::Message() << LUnits << " units, kind " << LKind);
      String LExpected;
      std::string LStored;
      if (LKind == 0) {  // references
        LExpected = Decoded(LUnits);
        LStored = Escaped(LExpected);
      } else if (LKind == 1) {  // none
        LExpected = String(LUnits, u'a');
        LStored = Utf8(LExpected);
      } else {  // an unknown entity is kept as written (a text node made by code holds it)
        for (size_t i = 0; i < LUnits / 5; ++i) LExpected += u"&zz; ";
        LStored = Utf8(LExpected);
      }
      // Stored as it stands by an element made here; loaded from a text.
      TOwned<TKvDOMElement> LMade(NewElement(u"e"));
      LMade->SetNodeValueEx(Utf8ToString(LStored));
      TKvDOMText* LMadeText = FirstText(LMade.get());
      const std::string LXML = "<e>" + LStored + "</e>";
      TOwned<TKvMemoryStream> s(TKvMemoryStream::WrapBuffer(const_cast<char*>(LXML.data()), LXML.size()));
      TOwned<TKvDOMDocument> LDoc(LKind == 2 ? nullptr : TKvDOMDocument::CreateFromStream(s.get(), CP_UTF8));
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(LMadeText->NodeValue(), LExpected);
        if (LDoc.get()) {
          EXPECT_EQ(LDoc->DocumentElement()->GetNodeValue(), LExpected);
        }
      }
    }
}

TEST(DecodedText, ReadersOnSeveralThreadsReadOneTextAtOnce) {
  const String LValue = Decoded(20000);
  for (int LRound = 0; LRound < 20; ++LRound) {
    TLoaded l(LValue);
    std::atomic<int> LReady{0};
    std::atomic<int> LWrong{0};
    std::vector<std::thread> LThreads;
    for (int t = 0; t < 6; ++t)
      LThreads.emplace_back([&] {
        ++LReady;
        while (LReady.load() < 6) std::this_thread::yield();
        for (int i = 0; i < 4; ++i) {
          if (l.E->GetNodeValue() != LValue) ++LWrong;
          if (l.Attr() != LValue) ++LWrong;
        }
      });
    for (std::thread& t : LThreads) t.join();
    ASSERT_EQ(LWrong.load(), 0);
    // A change after the readers is read.
    l.Text->SetNodeValue(u"&");
    ASSERT_EQ(l.E->GetNodeValue(), u"&");
  }
}
