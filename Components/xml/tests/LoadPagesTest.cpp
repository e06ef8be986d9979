// The pages loads make their nodes in: what goes there, and when a page goes
// back.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../../benchmarks/BenchSupport.h"
#include "DOMLoadOutcome.h"
#include "DOMTestTools.h"
#include "KvTestStreams.h"
#include "uKvJSON.h"
#include "uKvLoadAccess_Private.h"
#include "uKvXMLDOMIntf.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator (its header does not come with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace Korvane;
using namespace KvDOMTest;

namespace {

// A stream an application reads its text from: Read calls back while the
// load runs.
class TCallbackStream : public TKvTestByteStream {
 public:
  TCallbackStream(std::string AData, std::function<void()> ACallback)
      : TKvTestByteStream(std::move(AData)), FCallback(std::move(ACallback)) {}
  Int64 Read(void* ABuffer, Int64 ACount) override {
    if (FCallback) std::exchange(FCallback, nullptr)();
    return TKvTestByteStream::Read(ABuffer, ACount);
  }

 private:
  std::function<void()> FCallback;
};

// The same over memory, which the direct loads take.
class TCallbackMemoryStream : public TKvMemoryStream {
 public:
  TCallbackMemoryStream(std::string AData, std::function<void()> ACallback)
      : TCallbackMemoryStream(new std::string(std::move(AData)), std::move(ACallback)) {}
  ~TCallbackMemoryStream() override { delete FData; }
  using TStream::Seek;
  Int64 Read(void* ABuffer, Int64 ACount) override {
    if (FCallback) std::exchange(FCallback, nullptr)();
    return TKvMemoryStream::Read(ABuffer, ACount);
  }

 private:
  TCallbackMemoryStream(std::string* AData, std::function<void()> ACallback)
      : TKvMemoryStream(AData->data(), AData->size()), FData(AData), FCallback(std::move(ACallback)) {}
  std::string* FData;
  std::function<void()> FCallback;
};

// A document whose end of load is an application's callback.
class TCallbackDocument : public TKvDOMDocument {
 public:
  std::function<void()> OnLoaded;

 protected:
  void DoXMLLoaded() override {
    if (OnLoaded) OnLoaded();
  }
};

// What an application makes for itself: an element with enough children
// that its list grows, each with a value longer than a string keeps inline.
TKvDOMElement* MakeOwnElement() {
  TKvDOMElement* r = NewElement(u"own");
  for (int i = 0; i < 40; ++i) {
    TKvDOMElement* c = NewElement(u"c");
    r->AppendChild(c);
    c->SetAttribute(u"a", u"attribute value é 𝄞 " + IntToStr(i));
    c->SetNodeValue(u"a value longer than inline é 𝄞 " + IntToStr(i));
  }
  return r;
}

void ExpectOwnElement(TKvDOMElement* AElement) {
  ASSERT_EQ(AElement->ElementCount(), 40);
  EXPECT_FALSE(TKvLoadAccess::InPages(AElement));
  EXPECT_FALSE(TKvLoadAccess::InPages(AElement->Children()));
  for (TKvDOMNode* c : AElement->Children()) {
    EXPECT_FALSE(TKvLoadAccess::InPages(c));
    EXPECT_FALSE(TKvLoadAccess::InPages(c->Children()));
    for (TKvDOMNode* g : c->Children()) EXPECT_FALSE(TKvLoadAccess::InPages(g));
  }
  EXPECT_EQ(AElement->FirstElement()->GetAttribute(u"a"), u"attribute value é 𝄞 0");
  EXPECT_EQ(AElement->LastElement()->Text(), u"a value longer than inline é 𝄞 39");
}

TKvJSONObject* MakeOwnObject() {
  TKvJSONObject* r = TKvJSONObject::Create(nullptr);
  for (int i = 0; i < 40; ++i) r->AddMember(u"member é 𝄞 " + IntToStr(i), u"a value longer than inline é 𝄞");
  r->AddMember(u"list", jsArray)->GetValueObj()->AddValue(u"x");
  return r;
}

void ExpectOwnObject(TKvJSONObject* AObject) {
  ASSERT_EQ(AObject->Count(), 41);
  EXPECT_FALSE(TKvLoadAccess::InPages(AObject));
  for (TKvJSONBase* m : AObject->Objects()) {
    EXPECT_FALSE(TKvLoadAccess::InPages(m));
    EXPECT_FALSE(TKvLoadAccess::InPages(m->GetValueObj()));
  }
  EXPECT_EQ(AObject->FindMember(u"member é 𝄞 39")->GetValueObj()->GetAsString(), u"a value longer than inline é 𝄞");
}

std::string SmallXML() {
  std::string r = "<r>";
  for (int i = 0; i < 300; ++i) r += "<e a=\"value number " + std::to_string(i) + "\">text of element " + std::to_string(i) + "</e>";
  return r + "</r>";
}

std::string SmallJSON() {
  std::string r = "{\"items\": [";
  for (int i = 0; i < 300; ++i) r += (i ? "," : "") + std::string("{\"name\": \"item number ") + std::to_string(i) + "\", \"n\": " + std::to_string(i) + "}";
  return r + "]}";
}

// The memory the process holds in heap blocks.
// What this thread's loads keep for its next ones is not counted.
size_t HeapInUseNow() {
  TKvLoadAccess::DropKeptPages();
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

}  // namespace

// Objects made in a callback while a load runs on the thread are the
// application's own heap objects: they outlive the document and hold none of
// its pages.
TEST(LoadPages, WhatACallbackMakesDuringALoadIsItsOwn) {
  const size_t LBefore = TKvLoadAccess::LivePages();
  // DOM: the callback of the stream the reader reads, of the memory the
  // direct load takes (its code page read first), and the document's end
  // of load.
  for (int LWay = 0; LWay < 3; ++LWay) {
    SCOPED_TRACE(LWay);
    TKvDOMElement* LOwn = nullptr;
    auto LMake = [&] { LOwn = MakeOwnElement(); };
    auto* LDoc = New<TCallbackDocument>();
    if (LWay == 0) {
      TOwned<TCallbackStream> LStream(new TCallbackStream(SmallXML(), LMake));
      LDoc->LoadFromStream(LStream.get());
    } else if (LWay == 1) {
      TOwned<TCallbackMemoryStream> LStream(new TCallbackMemoryStream(SmallXML(), LMake));
      LDoc->LoadFromStream(LStream.get());
    } else {
      LDoc->OnLoaded = LMake;
      TOwned<TCallbackStream> LStream(new TCallbackStream(SmallXML(), nullptr));
      LDoc->LoadFromStream(LStream.get());
    }
    ASSERT_NE(LOwn, nullptr);
    EXPECT_EQ(LDoc->DocumentElement()->ElementCount(), 300);
    LDoc->Free();
    EXPECT_EQ(TKvLoadAccess::LivePages(), LBefore);
    ExpectOwnElement(LOwn);
    LOwn->AppendChild(NewElement(u"later"));
    LOwn->Free();
  }
  // JSON: the stream's callback (direct load and reader).
  for (bool LDirect : {true, false}) {
    SCOPED_TRACE(LDirect);
    TKvJSONObject* LOwn = nullptr;
    TKvJSONDocument* LDoc = TKvJSONDocument::Create();
    auto LMake = [&] { LOwn = MakeOwnObject(); };
    if (LDirect) {
      TOwned<TCallbackMemoryStream> LStream(new TCallbackMemoryStream(SmallJSON(), LMake));
      LDoc->LoadFromStream(LStream.get());
    } else {
      TOwned<TCallbackStream> LStream(new TCallbackStream(SmallJSON(), LMake));
      LDoc->LoadFromStream(LStream.get(), 65001, false);
    }
    ASSERT_NE(LOwn, nullptr);
    EXPECT_EQ(LDoc->RootValue()->Item(0)->GetValueObj()->Count(), 300);
    LDoc->Free();
    EXPECT_EQ(TKvLoadAccess::LivePages(), LBefore);
    ExpectOwnObject(LOwn);
    LOwn->AddMember(u"later", u"after the document");
    LOwn->Free();
  }
}

// A node kept from a large load holds its own page, not the load's: the
// benchmark's SOAP text (4 MiB here) and a JSON text of the same build.
TEST(LoadPages, AKeptNodeHoldsItsOwnPagesOnly) {
  constexpr size_t cPage = TKvNodePages::cPage;
  const std::string LXML = KvBenchSoapDocument(4u * 1024 * 1024);
  std::string LJSON = "{\"orders\": [";
  for (int i = 0; LJSON.size() < 4u * 1024 * 1024; ++i)
    LJSON += (i ? ",{\"id\": " : "{\"id\": ") + std::to_string(i) + ", \"customer\": {\"name\": \"Ann Example " +
             std::to_string(i) + "\", \"note\": \"line one\\nline two caf\\u00e9\"}, \"paid\": true, \"lines\": [1, 2.5e0]}";
  LJSON += "]}";
  for (int LCase = 1; LCase < 4; ++LCase) {
    SCOPED_TRACE(LCase);
    const size_t LPagesBefore = TKvLoadAccess::LivePages();
    const size_t LHeapBefore = HeapInUseNow();
    String LExpected;
    std::function<String()> LNow;
    TKvDOMElement* LOther = NewElement(u"other");
    TIntf<IKvJSONBase> LJSONRef;
    if (LCase < 2) {
      TOwned<TKvMemoryStream> LStream(TKvMemoryStream::WrapBuffer(const_cast<char*>(LXML.data()), LXML.size()));
      TKvDOMDocument* LDoc = TKvDOMDocument::CreateFromStream(LStream.get(), 65001);
      EXPECT_GT(TKvLoadAccess::LivePages() - LPagesBefore, LXML.size() / cPage);
      // A message from the middle of the text, moved to a tree of the
      // application's (an interface to a node holds its tree).
      TKvDOMElement* LMessages = LDoc->DocumentElement()->FirstElement()->NextElement()->FirstElement()->FirstElement();
      TKvDOMElement* LKept = LMessages->FirstElement();
      for (Integer i = 0; i < LMessages->ElementCount() / 2; ++i) LKept = LKept->NextElement();
      LOther->AppendChild(LKept);
      LExpected = LKept->XML();
      LNow = [LKept] { return LKept->XML(); };
      LDoc->Free();
      EXPECT_EQ(LNow(), LExpected);
      // The message's nodes lie in one page or across the edge of two.
      EXPECT_LE(TKvLoadAccess::LivePages() - LPagesBefore, 2u);
      EXPECT_LT(HeapInUseNow() - std::min(HeapInUseNow(), LHeapBefore), 4 * cPage);
    } else {
      TOwned<TKvMemoryStream> LStream(TKvMemoryStream::WrapBuffer(LJSON.data(), LJSON.size()));
      TKvJSONDocument* LDoc = TKvJSONDocument::CreateFromStream(LStream.get(), 65001, false);
      EXPECT_GT(TKvLoadAccess::LivePages() - LPagesBefore, LJSON.size() / cPage);
      TKvJSONBase* LOrders = LDoc->RootValue()->Item(0)->GetValueObj();
      TKvJSONBase* LKept = LOrders->Item(LOrders->Count() / 2);
      if (LCase == 3) LKept = LKept->Item(1);  // the member "customer"
      LExpected = LKept->GetAsJSON();
      LNow = [LKept] { return LKept->GetAsJSON(); };
      LJSONRef = TIntf<IKvJSONBase>(LKept);
      LDoc->Free();
      EXPECT_EQ(LNow(), LExpected);
      EXPECT_LE(TKvLoadAccess::LivePages() - LPagesBefore, 2u);
      EXPECT_LT(HeapInUseNow() - std::min(HeapInUseNow(), LHeapBefore), 4 * cPage);
      LJSONRef = nullptr;
    }
    LOther->Free();
    EXPECT_EQ(TKvLoadAccess::LivePages(), LPagesBefore);
  }
}

// Values and names at the sizes where a load keeps them differently (inline
// in a string, in a page, past the largest block a page gives, across the
// edge of a page) read the same through the direct load, which keeps them in
// its pages, and through the reader.
TEST(LoadPages, TextOfEverySizeReadsTheSameDirectlyAndThroughTheReader) {
  constexpr size_t cMaxUnits = TKvLoadAccess::cMaxTextUnits;
  const size_t LSizes[] = {0, 1, 7, 8, 15, 16, cMaxUnits - 1, cMaxUnits, cMaxUnits + 1, 4096};
  // Plain ASCII, two-byte and four-byte characters, and (JSON) escapes.
  const std::string LUnits[] = {"a", "\xC3\xA9", "\xF0\x9D\x84\x9E", "\\n"};
  for (size_t LSize : LSizes)
    for (int LKind = 0; LKind < 4; ++LKind) {
      SCOPED_TRACE(testing::Message() << LSize << " " << LKind);
      std::string LText;
      for (size_t i = 0; i < LSize; ++i) LText += LUnits[LKind == 3 ? (i % 2 ? 0 : 3) : (i % 7 ? 0 : LKind)];
      if (LKind < 3) {
        // Many elements, so that some values begin near the end of a page.
        std::string LXML = "<r>";
        for (int i = 0; i < 12; ++i) LXML += "<e v=\"" + LText + "\">" + LText + "</e><f/>";
        LXML += "</r>";
        TOwned<TKvMemoryStream> LMemory(TKvMemoryStream::WrapBuffer(LXML.data(), LXML.size()));
        TOwned<TKvDOMDocument> LDirect(TKvDOMDocument::CreateFromStream(LMemory.get(), 65001));
        TOwned<TKvTestByteStream> LBytes(new TKvTestByteStream(LXML));
        TOwned<TKvDOMDocument> LRead(TKvDOMDocument::CreateFromStream(LBytes.get(), 65001));
        EXPECT_EQ(LDirect->DocumentElement()->XML(), LRead->DocumentElement()->XML());
        EXPECT_TRUE(TKvLoadAccess::InPages(LDirect->DocumentElement()->FirstElement()));
        EXPECT_EQ(LDirect->DocumentElement()->LastElement()->PreviousElement()->GetAttribute(u"v").size(),
                  LRead->DocumentElement()->FirstElement()->GetAttribute(u"v").size());
        // An edit of a kept value leaves its neighbours as they were.
        for (TKvDOMDocument* d : {LDirect.get(), LRead.get()}) {
          TKvDOMElement* e = d->DocumentElement()->FirstElement();
          e->SetNodeValue(e->Text() + u"\u00FC");
          e->SetAttribute(u"v", u"\U0001D11E" + e->GetAttribute(u"v"));
        }
        EXPECT_EQ(LDirect->DocumentElement()->XML(), LRead->DocumentElement()->XML());
      }
      std::string LJSON = "[";
      for (int i = 0; i < 12; ++i)
        LJSON += std::string(i ? "," : "") + "{\"" + LText + "\": \"" + LText + "\", \"n\": " + (LKind == 0 && LSize ? "1" + std::string(LSize, '0') : "0") + "}";
      LJSON += "]";
      TOwned<TKvMemoryStream> LMemory(TKvMemoryStream::WrapBuffer(LJSON.data(), LJSON.size()));
      TOwned<TKvJSONDocument> LDirect(TKvJSONDocument::CreateFromStream(LMemory.get(), 65001, false));
      TOwned<TKvTestByteStream> LBytes(new TKvTestByteStream(LJSON));
      TOwned<TKvJSONDocument> LRead(TKvJSONDocument::CreateFromStream(LBytes.get(), 65001, false));
      // Node by node (the writer is slow on long text beyond the first plane).
      ASSERT_EQ(LDirect->RootValue()->Count(), LRead->RootValue()->Count());
      for (Integer i = 0; i < LDirect->RootValue()->Count(); ++i) {
        TKvJSONBase* d = LDirect->RootValue()->Item(i);
        TKvJSONBase* r = LRead->RootValue()->Item(i);
        ASSERT_EQ(d->Count(), r->Count());
        for (Integer k = 0; k < d->Count(); ++k) {
          EXPECT_EQ(d->Item(k)->GetName(), r->Item(k)->GetName());
          EXPECT_EQ(d->Item(k)->GetValueObj()->GetAsString(), r->Item(k)->GetValueObj()->GetAsString());
        }
      }
      EXPECT_TRUE(TKvLoadAccess::InPages(LDirect->RootValue()->Item(0)));
      EXPECT_FALSE(TKvLoadAccess::InPages(LRead->RootValue()->Item(0)));
    }
}

// Values and texts beyond ASCII, well formed or not, mixed with references
// and markup, load directly (which keeps their decoded units in its pages)
// as the reader loads them: the same tree, or the same error, in every code
// page the direct load takes.
TEST(LoadPages, TextBeyondASCIILoadsAsTheReaderLoadsIt) {
  const std::string LPieces[] = {
      "a", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E", "&amp;", "&#233;", "&#x1D11E;",
      "\xEF\xBF\xBD",  // U+FFFD as written
      "\xC3",            // cut short
      "\xED\xA0\x80",    // a surrogate
      "\xC0\xAF",        // overlong
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "<![CDATA[\xC3\xBC]]>", "<b/>", std::string(300, 'x'), std::string(400, '\xC3') + "\xA9"};
  auto Outcome = [](const std::string& AXML, Word ACodePage, bool APlain) {
    return KvDOMTest::LoadOutcome(AXML.data(), AXML.size(), ACodePage, APlain);
  };
  std::mt19937 LRandom(20261230);
  for (int LCase = 0; LCase < 400; ++LCase) {
    auto Text = [&] {
      std::string t;
      for (int n = std::uniform_int_distribution<int>(0, 6)(LRandom); n > 0; --n)
        t += LPieces[std::uniform_int_distribution<size_t>(0, std::size(LPieces) - 1)(LRandom)];
      return t;
    };
    std::string LAttr = Text();
    for (size_t i; (i = LAttr.find_first_of("<")) != std::string::npos;) LAttr.erase(i, LAttr.find('>', i) - i + 1);
    const std::string LXML = "<r v=\"" + LAttr + "\"><e>" + Text() + "</e>" + Text() + "<f w=\"" + LAttr + "\">" +
                             Text() + "</f></r>";
    SCOPED_TRACE(LXML);
    for (Word LCodePage : {Word(65001), Word(0)}) {
      const std::vector<std::string> LDirect = Outcome(LXML, LCodePage, false);
      ASSERT_EQ(LDirect, Outcome(LXML, LCodePage, true)) << LCodePage;
    }
  }
}

// A loaded tree that nothing changed since its load goes with its pages at
// once; after any change (an edit, a node moved, freed, held through an
// interface or read as a Variant) its free walks the nodes as before. Every
// case ends with the pages and the heap as they were, and what was held
// past the document reads as it did.
TEST(LoadPages, AWholeLoadGoesWithItsPagesUnlessSomethingInItChanged) {
  // Lists of several sizes, texts kept in the pages, shared names and texts
  // past the largest block (heap blocks of their own), plain and escaped.
  const std::string LLong(TKvLoadAccess::cMaxTextUnits + 5, 'x');
  std::string LJSON = "{\"orders\": [";
  for (int i = 0; i < 400; ++i)
    LJSON += std::string(i ? "," : "") + "{\"id\": " + std::to_string(i) + ", \"name\": \"order " + std::to_string(i) +
             "\", \"note\": \"caf\\u00e9 " + (i % 50 ? std::string("short") : LLong) + "\", \"plain\": \"" +
             (i % 70 ? std::string("p") : LLong) + "\", \"lines\": [1, 2, [], {}, {\"" + (i % 90 ? "k" : LLong) +
             "\": null}]}";
  LJSON += "], \"empty\": {}, \"last\": [true, false]}";
  auto Load = [&](TKvJSONDocument* ADoc) {
    TOwned<TKvMemoryStream> LStream(TKvMemoryStream::WrapBuffer(LJSON.data(), LJSON.size()));
    ADoc->LoadFromStream(LStream.get(), 65001, false);
  };
  auto Orders = [](TKvJSONDocument* ADoc) { return ADoc->RootValue()->Item(0)->GetValueObj(); };
  auto Order = [&](TKvJSONDocument* ADoc, Integer i) { return Orders(ADoc)->Item(i); };
  struct TCase {
    const char* Name;
    // The change; it may keep an interface past the document, and gives
    // back what that node's text is to be.
    std::function<String(TKvJSONDocument*, TIntf<IKvJSONBase>&)> Change;
  };
  const TCase LCases[] = {
      {"nothing", [](TKvJSONDocument*, TIntf<IKvJSONBase>&) { return String(); }},
      {"reloaded over itself",
       [&](TKvJSONDocument* d, TIntf<IKvJSONBase>&) {
         Load(d);
         return String();
       }},
      {"a root of a new kind",
       [](TKvJSONDocument* d, TIntf<IKvJSONBase>&) {
         d->CreateRootValue(jsArray)->AddValue(u"new");
         return String();
       }},
      {"a node held through an interface",
       [&](TKvJSONDocument* d, TIntf<IKvJSONBase>& AHeld) {
         AHeld = TIntf<IKvJSONBase>(Order(d, 7)->Item(4)->GetValueObj());
         return AHeld->GetAsJSON();
       }},
      {"an interface taken and let go",
       [&](TKvJSONDocument* d, TIntf<IKvJSONBase>&) {
         TIntf<IKvJSONBase>(Order(d, 0)->Item(1));
         return String();
       }},
      {"values read as Variants",
       [&](TKvJSONDocument* d, TIntf<IKvJSONBase>&) {
         // A text in the pages and one in a heap block of its own.
         for (Integer i = 0; i < 400; ++i) {
           auto* v = static_cast<TKvJSONSimpleType*>(Order(d, i)->Item(1)->GetValueObj());
           EXPECT_EQ(VarToStr(v->Value()), u"order " + IntToStr(i));
         }
         auto* v = static_cast<TKvJSONSimpleType*>(Order(d, 0)->Item(2)->GetValueObj());
         EXPECT_EQ(VarToStr(v->Value()).size(), LLong.size() + 5);
         return String();
       }},
      {"a value and a name set",
       [&](TKvJSONDocument* d, TIntf<IKvJSONBase>&) {
         Order(d, 5)->Item(2)->SetAsString(String(3000, u'\u00e9'));
         Order(d, 6)->Item(2)->SetName(String(3000, u'n'));
         return String();
       }},
      {"members and values added",
       [&](TKvJSONDocument* d, TIntf<IKvJSONBase>&) {
         Order(d, 8)->AddMember(u"added", String(3000, u'a').c_str());
         Order(d, 8)->Item(4)->GetValueObj()->AddValue(jsObject)->AddMember(u"x", jsArray);
         return String();
       }},
      {"members and values deleted",
       [&](TKvJSONDocument* d, TIntf<IKvJSONBase>&) {
         Order(d, 9)->DeleteMember(0);
         Order(d, 9)->Item(3)->GetValueObj()->DeleteValue(4);
         Orders(d)->DeleteValue(50);
         return String();
       }},
      {"values exchanged",
       [&](TKvJSONDocument* d, TIntf<IKvJSONBase>&) {
         static_cast<TKvJSONArray*>(Orders(d))->Exchange(0, 399);
         return String();
       }},
      {"a member removed while an interface holds it",
       [&](TKvJSONDocument* d, TIntf<IKvJSONBase>& AHeld) {
         TKvJSONBase* m = Order(d, 70)->Item(3);
         AHeld = TIntf<IKvJSONBase>(m);
         const String LText = m->GetAsJSON();
         static_cast<TKvJSONObject*>(Order(d, 70))->RemoveMember(static_cast<TKvJSONMember*>(m));
         return LText;
       }},
      {"a value's text replaced by a document's",
       [&](TKvJSONDocument* d, TIntf<IKvJSONBase>&) {
         Order(d, 11)->Item(4)->GetValueObj()->SetAsJSON(u"[\"replaced\", {\"a\": 1}]");
         return String();
       }},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(c.Name);
    const size_t LPagesBefore = TKvLoadAccess::LivePages();
    const size_t LHeapBefore = HeapInUseNow();
    TIntf<IKvJSONBase> LHeld;
    String LExpected;
    {
      TOwned<TKvJSONDocument> LDoc(TKvJSONDocument::Create());
      Load(LDoc.get());
      EXPECT_TRUE(TKvLoadAccess::InPages(LDoc->RootValue()));
      LExpected = c.Change(LDoc.get(), LHeld);
    }
    if (LHeld) {
      // Held past its document, then let go of on another thread.
      EXPECT_EQ(LHeld->GetAsJSON(), LExpected);
      std::thread([&] {
        EXPECT_EQ(LHeld->GetAsJSON(), LExpected);
        LHeld = nullptr;
      }).join();
    }
    String().swap(LExpected);
    EXPECT_EQ(TKvLoadAccess::LivePages(), LPagesBefore);
    // Nothing of the heap kept (the process's other threads may allocate
    // meanwhile: a margin far below what a leaked text or list takes).
    EXPECT_LT(HeapInUseNow() - std::min(HeapInUseNow(), LHeapBefore), 2048u);
  }
  // Loaded on one thread and freed whole on another.
  const size_t LPagesBefore = TKvLoadAccess::LivePages();
  TKvJSONDocument* LDoc = TKvJSONDocument::Create();
  Load(LDoc);
  std::thread([LDoc] { LDoc->Free(); }).join();
  EXPECT_EQ(TKvLoadAccess::LivePages(), LPagesBefore);
}

namespace {

// An application's element class with fields of its own: a block of a size
// the suite's classes do not have.
class TPaddedElement : public TKvDOMElement {
 public:
  KV_CLASS(TPaddedElement, TKvDOMElement, u"LoadPagesTest")
  char Pad[200] = {};
};

// A tree made through the API, as a request is: elements of two classes,
// attributes, text, and child lists of many lengths (so of many sizes of
// block). ASeed varies the shape; the same seed makes the same tree.
TKvDOMElement* MakeVariedTree(unsigned ASeed) {
  std::mt19937 LRandom(ASeed);
  TKvDOMElement* r = NewElement(u"t:root");
  r->SetAttribute(u"xmlns:t", u"urn:t");
  const int LRows = 1 + static_cast<int>(LRandom() % 40);
  for (int i = 0; i < LRows; ++i) {
    TKvDOMElement* c = LRandom() % 3 ? NewElement(u"t:row") : New<TPaddedElement>();
    if (c->LocalName().empty()) c->SetQualifiedName(u"padded");
    r->AppendChild(c);
    const int LAttributes = static_cast<int>(LRandom() % 5);
    for (int a = 0; a < LAttributes; ++a) c->SetAttribute(u"a" + IntToStr(a), u"välue 𝄞 " + IntToStr(i));
    const int LChildren = static_cast<int>(LRandom() % 14);
    for (int k = 0; k < LChildren; ++k) c->AddElement(u"t:cell")->SetNodeValue(IntToStr(k) + u" é");
  }
  return r;
}

}  // namespace

// Nodes and lists made through the API are heap blocks that a thread keeps a
// few of when they are freed, for the nodes it makes next: trees freed on
// another thread than the one that made them, while both make and free
// others, come out whole, and what the threads kept goes back to the
// allocator when they end (or when asked).
TEST(LoadPages, HeapNodesFreedOnAnyThreadAreMadeAgainWhole) {
  constexpr int cThreads = 4;
  constexpr int cRounds = 6;
  constexpr unsigned cTrees = 30;
  std::vector<std::string> LExpected(cThreads * cTrees);
  for (unsigned i = 0; i < LExpected.size(); ++i) {
    TKvDOMElement* e = MakeVariedTree(i);
    LExpected[i] = StringToUtf8(e->XML());
    e->Free();
  }
  const size_t LHeapBefore = HeapInUseNow();
  // Each round a thread makes its trees, checks them, frees half and hands
  // the rest to the next thread, which frees them in the next round.
  std::vector<std::vector<TKvDOMElement*>> LHanded(cThreads);
  std::vector<std::string> LFailures(cThreads);
  for (int LRound = 0; LRound < cRounds; ++LRound) {
    std::vector<std::vector<TKvDOMElement*>> LNext(cThreads);
    std::vector<std::thread> LThreads;
    for (int t = 0; t < cThreads; ++t)
      LThreads.emplace_back([&, t] {
        for (TKvDOMElement* e : LHanded[t]) e->Free();
        for (unsigned k = 0; k < cTrees; ++k) {
          const unsigned LSeed = static_cast<unsigned>(t) * cTrees + (k + static_cast<unsigned>(LRound)) % cTrees;
          TKvDOMElement* e = MakeVariedTree(LSeed);
          if (StringToUtf8(e->XML()) != LExpected[LSeed]) LFailures[t] = "tree " + std::to_string(LSeed);
          if (k % 2)
            e->Free();
          else
            LNext[(t + 1) % cThreads].push_back(e);
        }
      });
    for (std::thread& t : LThreads) t.join();
    LHanded = std::move(LNext);
  }
  for (auto& h : LHanded)
    for (TKvDOMElement* e : h) e->Free();
  for (const std::string& f : LFailures) EXPECT_EQ(f, "");
  // This thread too keeps what it freed until asked.
  for (unsigned i = 0; i < 8; ++i) MakeVariedTree(i)->Free();
  EXPECT_LT(HeapInUseNow() - std::min(HeapInUseNow(), LHeapBefore), size_t(16 * 1024));

  // A thread's blocks go when it ends, and what it frees after that (here
  // from a thread-local made before any node) goes straight back.
  std::thread([] {
    struct THolder {
      TKvDOMElement* Tree = nullptr;
      ~THolder() {
        if (Tree) Tree->Free();
      }
    };
    static thread_local THolder LHolder;
    LHolder.Tree = MakeVariedTree(1);
    MakeVariedTree(2)->Free();
  }).join();
  EXPECT_LT(HeapInUseNow() - std::min(HeapInUseNow(), LHeapBefore), size_t(16 * 1024));
}

namespace {

// A loaded document whose elements declare namespaces (non-ASCII ones too),
// carry prefixed attributes, text and children of varied counts.
String VariedNamespacedXML(unsigned ASeed) {
  std::mt19937 LRandom(ASeed);
  String s = u"<p:root xmlns:p=\"urn:p\" xmlns:q=\"urn:q:ü\">";
  std::function<void(int)> Add = [&](int ADepth) {
    const int LChildren = ADepth == 0 ? 1 + static_cast<int>(LRandom() % 6) : static_cast<int>(LRandom() % 4);
    for (int i = 0; i < LChildren; ++i) {
      const bool LDeclares = LRandom() % 3 == 0;
      s += ADepth == 0 ? u"<q:row" : u"<p:cell";
      if (LDeclares) s += u" xmlns:r=\"urn:r:𝄞" + IntToStr(i) + u"\"";
      const int LAttributes = static_cast<int>(LRandom() % 4);
      for (int a = 0; a < LAttributes; ++a)
        s += (LDeclares && a == 0 ? u" r:a" : a % 2 ? u" q:a" : u" a") + IntToStr(a) + u"=\"é" + IntToStr(a) + u"\"";
      s += u">";
      if (LRandom() % 2) s += u"tëxt " + IntToStr(i);
      if (ADepth < 2) Add(ADepth + 1);
      s += ADepth == 0 ? u"</q:row>" : u"</p:cell>";
    }
  };
  Add(0);
  return s + u"</p:root>";
}

// Walks every element through its typed lists, its child list and its
// scope (each made on first use, in the element's side data) and writes
// down what they hold.
std::string ListsOf(TKvDOMElement* AElement) {
  std::string s = StringToUtf8(AElement->LocalName() + u"{" + AElement->NamespaceURI() + u"}");
  s += " n" + std::to_string(AElement->ChildNodes()->Count()) + " c" + std::to_string(AElement->CharNodes()->Count());
  for (TKvDOMNode* a : *AElement->Attributes()) s += StringToUtf8(u" " + a->NodeName() + u"{" + a->NamespaceURI() + u"}");
  for (TKvDOMNode* d : *AElement->Namespaces()) s += StringToUtf8(u" " + d->NodeName());
  s += "[";
  for (TKvDOMNode* e : *AElement->Elements()) s += ListsOf(static_cast<TKvDOMElement*>(e));
  return s + "]";
}

}  // namespace

// An element's side data and lists, and the lists an application selects,
// are kept blocks too when freed: documents whose lists were made on one
// thread and freed on another, and lists the application keeps past their
// tree and drops on yet another thread, come out whole and leave nothing.
TEST(LoadPages, SideDataAndListsFreedOnAnyThreadAreMadeAgainWhole) {
  constexpr int cThreads = 4;
  constexpr int cRounds = 5;
  constexpr unsigned cDocs = 12;
  std::vector<std::string> LExpected(cThreads * cDocs);
  for (unsigned i = 0; i < LExpected.size(); ++i) {
    TKvDOMDocument* d = TKvDOMDocument::CreateFromXML(VariedNamespacedXML(i));
    LExpected[i] = ListsOf(d->DocumentElement());
    d->Free();
  }
  // A document, and lists of it kept past it: its rows selected, and the
  // attribute list of its last row, with the XML their first items had.
  struct TKept {
    TIntf<IKvDOMNodeList> Rows;
    TIntf<IKvDOMAttrList> Attributes;
    String RowXML, AttributeXML;
  };
  struct THanded {
    TKvDOMDocument* Document = nullptr;
    std::vector<TKept> Lists;
  };
  const size_t LHeapBefore = HeapInUseNow();
  std::vector<THanded> LHanded(cThreads);
  std::vector<std::string> LFailures(cThreads);
  for (int LRound = 0; LRound < cRounds; ++LRound) {
    std::vector<THanded> LNext(cThreads);
    std::vector<std::thread> LThreads;
    for (int t = 0; t < cThreads; ++t)
      LThreads.emplace_back([&, t] {
        THanded& LMine = LHanded[t];
        for (TKept& k : LMine.Lists) {
          if (k.Rows->GetItem(0)->GetXML() != k.RowXML || (k.Attributes && k.Attributes->Count() &&
                                                           k.Attributes->GetItem(0)->GetXML() != k.AttributeXML))
            LFailures[t] = "a kept list";
        }
        LMine.Lists.clear();
        if (LMine.Document) LMine.Document->Free();
        THanded& LOut = LNext[(t + 1) % cThreads];
        for (unsigned k = 0; k < cDocs; ++k) {
          const unsigned LSeed = static_cast<unsigned>(t) * cDocs + (k + static_cast<unsigned>(LRound)) % cDocs;
          TKvDOMDocument* d = TKvDOMDocument::CreateFromXML(VariedNamespacedXML(LSeed));
          TKvDOMElement* r = d->DocumentElement();
          if (ListsOf(r) != LExpected[LSeed]) LFailures[t] = "document " + std::to_string(LSeed);
          if (k % 3 == 0) {
            TKept LKept;
            LKept.Rows = KvDOMIntf<IKvDOMNode>(r)->CreateNodeList(u"q:row", {});
            LKept.RowXML = LKept.Rows->GetItem(0)->GetXML();
            auto* LRow = static_cast<TKvDOMElement*>(r->Elements()->Last());
            LKept.Attributes = KvDOMIntf<IKvDOMAttrList>(LRow->Attributes());
            if (LRow->Attributes()->Count()) LKept.AttributeXML = LRow->Attributes()->GetItem(0)->XML();
            d->Free();
            LOut.Lists.push_back(std::move(LKept));
          } else if (k % 3 == 1 && !LOut.Document) {
            LOut.Document = d;
          } else {
            d->Free();
          }
        }
      });
    for (std::thread& t : LThreads) t.join();
    LHanded = std::move(LNext);
  }
  for (THanded& h : LHanded) {
    h.Lists.clear();
    if (h.Document) h.Document->Free();
  }
  for (const std::string& f : LFailures) EXPECT_EQ(f, "");
  EXPECT_LT(HeapInUseNow() - std::min(HeapInUseNow(), LHeapBefore), size_t(16 * 1024));
}
