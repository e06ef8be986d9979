// Trees far deeper than a load allows, built through the API: cloning and
// freeing work at any depth, saving raises a DOM exception past the depth
// a load accepts, and none of them runs out of stack (ASan's frames are
// large, which makes any recursion per level show early).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "uKvSAX.h"
#include "uKvXMLDOMIntf.h"

using namespace Korvane;

namespace {

inline constexpr int cHuge = 1000000;
// Deep enough for any recursion per level to run out of stack.
inline constexpr int cDeep = 100000;

// Appends a chain of ADepth elements below AElement; answers the last.
TKvDOMElement* AddChain(TKvDOMElement* AElement, int ADepth) {
  for (int i = 0; i < ADepth; ++i) AElement = AElement->AddElement(u"d");
  return AElement;
}

// How many elements deep AElement goes, itself included.
int DepthOf(const TKvDOMElement* AElement) {
  int r = 0;
  for (; AElement; AElement = AElement->FirstElement()) ++r;
  return r;
}

const TKvDOMElement* Deepest(const TKvDOMElement* AElement) {
  while (const TKvDOMElement* e = AElement->FirstElement()) AElement = e;
  return AElement;
}

// A document whose element is r holding a chain of ADepth elements, the
// last with an attribute and a text beyond U+FFFF.
TKvDOMDocument* NewDeepDocument(int ADepth) {
  TKvDOMDocument* d = New<TKvDOMDocument>();
  TKvDOMElement* LLast = AddChain(d->CreateRootNode(u"r"), ADepth);
  LLast->SetAttribute(u"k", u"\u00e9");
  LLast->AddText(u"\U0001F600");
  return d;
}

// Large blocks: a stream grows by its block size, and the formatted text
// of a deep tree is long.
using TStreamPtr = std::unique_ptr<TKvStringStream, void (*)(TKvStringStream*)>;
TStreamPtr NewStream(Word ACodePage) {
  return TStreamPtr(TKvStringStream::Create(ACodePage, 1 << 16), [](TKvStringStream* s) { s->Free(); });
}

// Every way a node is written, each answering the text it wrote.
struct TSaveForm {
  const char* Name;
  std::function<String(TKvDOMNode*)> Save;
};

const std::vector<TSaveForm>& SaveForms() {
  static const std::vector<TSaveForm> r = {
      {"XML", [](TKvDOMNode* n) { return n->GetXML(); }},
      {"formatted XML", [](TKvDOMNode* n) { return n->GetFormattedXML(); }},
      {"UTF-8 stream",
       [](TKvDOMNode* n) {
         TStreamPtr s = NewStream(CP_UTF8);
         n->SaveToStream(s.get(), CP_UTF8, false);
         return Utf8ToString(s->StringData(CP_UTF8).Bytes());
       }},
      {"formatted UTF-16 stream",
       [](TKvDOMNode* n) {
         TStreamPtr s = NewStream(CP_UTF16LE);
         n->SaveToStream(s.get(), CP_UTF16LE, true);
         return s->AsWidestring();
       }},
      {"JSON",
       [](TKvDOMNode* n) {
         TStreamPtr s = NewStream(CP_UTF16LE);
         n->SaveToJSONStream(s.get(), CP_UTF16LE, false);
         return s->AsWidestring();
       }},
      {"formatted JSON",
       [](TKvDOMNode* n) {
         TStreamPtr s = NewStream(CP_UTF16LE);
         n->SaveToJSONStream(s.get(), CP_UTF16LE, true);
         return s->AsWidestring();
       }},
      {"serialized XML",
       [](TKvDOMNode* n) {
         return Utf8ToString(
             KvQueryIntf<IKvSerializable>(n)->Serialize(TKvDataSerializationFormatType::XML, nullptr).Bytes());
       }},
      {"serialized JSON",
       [](TKvDOMNode* n) {
         return Utf8ToString(
             KvQueryIntf<IKvSerializable>(n)->Serialize(TKvDataSerializationFormatType::JSON, nullptr).Bytes());
       }},
      {"class library's stream",
       [](TKvDOMNode* n) {
         TStreamPtr s = NewStream(CP_UTF8);
         KvQueryIntf<IDOMPersist>(n)->saveToStream(s.get());
         return Utf8ToString(s->StringData(CP_UTF8).Bytes());
       }},
  };
  return r;
}

}  // namespace

// A deep copy of a chain a million elements deep, and the frees of both,
// by pointer and through the last interface reference.
TEST(DOMDeepTree, CloneAndFreeAtAnyDepth) {
  TKvDOMDocument* d = NewDeepDocument(cHuge);
  TKvDOMElement* r = d->DocumentElement();
  TKvDOMNode* c = r->CloneNode(true);
  auto* LCopy = static_cast<TKvDOMElement*>(c);
  EXPECT_EQ(DepthOf(LCopy), cHuge + 1);
  EXPECT_EQ(c->ParentNode(), nullptr);
  EXPECT_EQ(Deepest(LCopy)->FindAttribute(u"k", TKvDOMSelectOptions())->NodeValue(), u"\u00e9");
  EXPECT_EQ(Deepest(LCopy)->NodeValue(), u"\U0001F600");
  EXPECT_EQ(Deepest(LCopy)->ParentElement()->NodeName(), u"d");
  c->Free();
  // A copy through the interface goes with its last reference.
  TIntf<IKvDOMNode> LByIntf = KvQueryIntf<IKvDOMNode>(r)->CloneNode(true);
  EXPECT_EQ(DepthOf(KvDOMNodeOf<TKvDOMElement>(LByIntf.get())), cHuge + 1);
  LByIntf = nullptr;
  // A subtree leaves its tree and goes.
  TKvDOMElement* LTop = r->FirstElement();
  r->RemoveChild(LTop);
  EXPECT_EQ(r->NodeCount(), 0);
  AddChain(r, 1000);
  d->Free();
}

// Within the depth a load accepts every form writes, and the text loads
// back; one level more, and far more, raises EKvDomException.
TEST(DOMDeepTree, SavePastTheLoadLimitRaises) {
  for (int LDepth : {cKvXMLMaxDepth, cKvXMLMaxDepth + 1, 100000}) {
    std::unique_ptr<TKvDOMDocument, void (*)(TKvDOMDocument*)> d(NewDeepDocument(LDepth - 1),
                                                                 [](TKvDOMDocument* p) { p->Free(); });
    TKvDOMElement* r = d->DocumentElement();
    for (const TSaveForm& f : SaveForms()) {
      SCOPED_TRACE(testing::Message() << f.Name << " at depth " << LDepth);
      if (LDepth <= cKvXMLMaxDepth) {
        String LText;
        ASSERT_NO_THROW(LText = f.Save(r));
        EXPECT_FALSE(LText.empty());
        continue;
      }
      EXPECT_THROW(f.Save(r), EKvDomException);
    }
    if (LDepth > cKvXMLMaxDepth) {
      // The document too, and with a byte-order mark; a subtree within
      // the limit still writes.
      TStreamPtr s = NewStream(CP_UTF8);
      EXPECT_THROW(d->SaveToStream(s.get(), false, true), EKvDomException);
      EXPECT_THROW(d->GetXML(), EKvDomException);
      TKvDOMElement* LWithin = r;
      for (int i = 0; i < LDepth - cKvXMLMaxDepth; ++i) LWithin = LWithin->FirstElement();
      EXPECT_NO_THROW(LWithin->GetXML());
      EXPECT_THROW(LWithin->ParentElement()->GetXML(), EKvDomException);
      // Inner XML leaves the element itself out.
      if (LDepth == cKvXMLMaxDepth + 1) {
        EXPECT_NO_THROW(r->GetInnerXML());
      } else {
        EXPECT_THROW(r->GetInnerXML(), EKvDomException);
        EXPECT_THROW(r->GetFormattedInnerXML(), EKvDomException);
      }
      continue;
    }
    // At the limit the text loads back as it was.
    const String LXML = d->GetXML();
    std::unique_ptr<TKvDOMDocument, void (*)(TKvDOMDocument*)> LBack(TKvDOMDocument::CreateFromXML(LXML),
                                                                     [](TKvDOMDocument* p) { p->Free(); });
    EXPECT_EQ(DepthOf(LBack->DocumentElement()), LDepth);
    EXPECT_EQ(LBack->GetXML(), LXML);
    EXPECT_EQ(Deepest(LBack->DocumentElement())->NodeValue(), u"\U0001F600");
  }
}

// An application that holds its nodes through interfaces: the document and
// a deep node held, then let go in either order; a held subtree taken out
// of its tree; a deep copy put into a document.
TEST(DOMDeepTree, FreeAsAnApplicationHoldsIt) {
  for (int LOrder = 0; LOrder < 2; ++LOrder) {
    TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(NewDeepDocument(cDeep));
    TIntf<IKvDOMElement> LDeep = KvDOMIntf<IKvDOMElement>(const_cast<TKvDOMElement*>(
        Deepest(KvDOMNodeOf<TKvDOMDocument>(d.get())->DocumentElement())));
    EXPECT_EQ(LDeep->GetAttrib(u"k"), u"\u00e9");
    if (LOrder == 0) {
      d = nullptr;
      EXPECT_EQ(LDeep->ParentElement()->GetQualifiedName(), u"d");
      LDeep = nullptr;
    } else {
      LDeep = nullptr;
      d = nullptr;
    }
  }
  TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(NewDeepDocument(cDeep));
  TIntf<IKvDOMElement> r = d->GetRootNode();
  TIntf<IKvDOMElement> LTop = r->FirstElement();
  r->RemoveElement(LTop.get());
  EXPECT_FALSE(LTop->ParentNode());
  EXPECT_FALSE(LTop->Document());
  TIntf<IKvDOMNode> LCopy = LTop->CloneNode(true);
  r->AppendChild(LCopy.get());
  EXPECT_EQ(LCopy->Document().get(), d.get());
  EXPECT_EQ(DepthOf(KvDOMNodeOf<TKvDOMElement>(r.get())), cDeep + 1);
  LTop = nullptr;
  LCopy = nullptr;
  r = nullptr;
  d = nullptr;
}

// Threads that each hold and drop deep trees of their own at once: what
// one thread's releases leave to do is its own.
TEST(DOMDeepTree, ThreadsEachFreeTheirOwn) {
  std::vector<std::thread> LThreads;
  std::atomic<int> LDone{0};
  for (int t = 0; t < 4; ++t)
    LThreads.emplace_back([&LDone, t] {
      for (int round = 0; round < 3; ++round) {
        TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(NewDeepDocument(20000 + t));
        TIntf<IKvDOMElement> LDeep = KvDOMIntf<IKvDOMElement>(const_cast<TKvDOMElement*>(
            Deepest(KvDOMNodeOf<TKvDOMDocument>(d.get())->DocumentElement())));
        TIntf<IKvDOMNode> LCopy = KvQueryIntf<IKvDOMNode>(d->GetRootNode())->CloneNode(true);
        if ((round + t) % 2) d = nullptr;
        if (LDeep->GetAttrib(u"k") != u"\u00e9") return;
        LDeep = nullptr;
        d = nullptr;
        if (DepthOf(KvDOMNodeOf<TKvDOMElement>(LCopy.get())) != 20000 + t + 1) return;
      }
      ++LDone;
    });
  for (std::thread& t : LThreads) t.join();
  EXPECT_EQ(LDone, 4);
}
