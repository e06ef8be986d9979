// A direct load that an allocation failure stops: the load finishes, or the
// allocation's exception comes out and the document is as it was. Every
// allocation a load makes is made to fail once, in turn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "KvTestAllocator.h"
#include "uKvJSON.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

struct TFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

// Loads AText into a document that holds something already, once for each
// allocation the load makes, that allocation failing. ALoad loads, AText
// gives the document's content as text.
template <class TDoc>
void EveryAllocationFailsOnce(const std::string& AText, const std::function<TDoc*()>& AMake,
                              const std::function<void(TDoc*, TStream*)>& ALoad,
                              const std::function<String(TDoc*)>& AContent) {
  String LWant;
  {
    std::unique_ptr<TDoc, TFree> d(AMake());
    std::unique_ptr<TKvMemoryStream, TFree> s(
        TKvMemoryStream::WrapBuffer(const_cast<char*>(AText.data()), AText.size()));
    ALoad(d.get(), s.get());
    LWant = AContent(d.get());
  }
  long LFailed = 0;
  for (long n = 1;; ++n) {
    std::unique_ptr<TDoc, TFree> d(AMake());
    const String LBefore = AContent(d.get());
    std::unique_ptr<TKvMemoryStream, TFree> s(
        TKvMemoryStream::WrapBuffer(const_cast<char*>(AText.data()), AText.size()));
    bool LOutOfMemory = false;
    KvTestAlloc::Seen = 0;
    KvTestAlloc::FailAt = n;
    try {
      ALoad(d.get(), s.get());
    } catch (const std::bad_alloc&) {
      LOutOfMemory = true;
    } catch (...) {
      KvTestAlloc::FailAt = 0;
      throw;
    }
    KvTestAlloc::FailAt = 0;
    const String LAfter = AContent(d.get());
    if (LOutOfMemory) {
      ++LFailed;
      ASSERT_EQ(StringToUtf8(LAfter), StringToUtf8(LBefore)) << "allocation " << n << " failed";
    } else {
      ASSERT_EQ(StringToUtf8(LAfter), StringToUtf8(LWant)) << "allocation " << n << " failed, the load went on";
      if (KvTestAlloc::Seen < n) break;  // no allocation was refused: all have been
    }
  }
  // The text makes the load allocate often enough to reach its inner steps.
  EXPECT_GT(LFailed, 50);
}

// Members and items of several depths, with escapes, text beyond U+FFFF,
// repeated names and one text longer than a page.
std::string JSONText() {
  std::string t = "{\"orders\": [";
  for (int i = 0; i < 120; ++i) {
    if (i) t += ", ";
    t += "{\"id\": " + std::to_string(i) + ", \"name\": \"caf\xC3\xA9 \xF0\x9D\x84\x9E \\u00e9\\n" +
         std::string(static_cast<size_t>(i % 40), 'x') + "\", \"lines\": [1, 2.5e0, true, null, {\"k\": [[]]}]}";
  }
  t += "], \"long\": \"" + std::string(70000, 'y') + "\"}";
  return t;
}

std::string XMLText() {
  std::string t = "<orders>";
  for (int i = 0; i < 120; ++i)
    t += "<order id=\"" + std::to_string(i) + "\" note=\"caf\xC3\xA9 \xF0\x9D\x84\x9E\"><name>" +
         std::string(static_cast<size_t>(i % 40), 'x') + "</name><!--c--><line q=\"1\"/>text &amp; more</order>";
  t += "<long>" + std::string(70000, 'y') + "</long></orders>";
  return t;
}

TEST(LoadFault, AFailedAllocationLeavesTheJSONDocumentAsItWas) {
  EveryAllocationFailsOnce<TKvJSONDocument>(
      JSONText(), [] { return TKvJSONDocument::CreateFromJSON(String(u"{\"kept\": [1, \"\u00e9\U0001D11E\"]}")); },
      [](TKvJSONDocument* d, TStream* s) { d->LoadFromStream(s, 65001, false); },
      [](TKvJSONDocument* d) { return d->GetAsJSON(); });
}

TEST(LoadFault, AFailedAllocationLeavesTheDOMDocumentAsItWas) {
  EveryAllocationFailsOnce<TKvDOMDocument>(
      XMLText(),
      [] {
        TKvDOMDocument* d = New<TKvDOMDocument>();
        d->AddComment(String(u"kept \u00e9\U0001D11E"));
        return d;
      },
      [](TKvDOMDocument* d, TStream* s) { d->LoadFromStream(s, 65001); },
      [](TKvDOMDocument* d) { return d->GetXML(); });
}

}  // namespace
