// The master category list on random t:XmlData texts. The first byte picks
// the form: the rest as the text itself, or a category document sent as its
// Base64 (as UTF-8, or as UTF-16LE with its mark). Only the coder's
// "Invalid Base64 data!", the parser's and the DOM's errors (the parser
// refuses an empty document with its empty-stream assertion) and the
// integer conversion's EConvertError may come out; a built list must hold entries
// with a preset or white color and a Ctrl+F2..F12 or no shortcut.
#include <cstdlib>
#include <set>
#include <string>

#include "KvTestBase64.h"
#include "uKvEWSMsgStore.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

const std::set<Integer>& Colors() {
  static const std::set<Integer> s = [] {
    const int t[][3] = {{214, 37, 46}, {240, 108, 21}, {255, 202, 76}, {255, 254, 61}, {74, 182, 63}, {64, 189, 149}, {133, 154, 82}, {50, 103, 184}, {97, 61, 180}, {163, 78, 120}, {196, 204, 221}, {140, 156, 189}, {196, 196, 196}, {165, 165, 165}, {28, 28, 28}, {175, 30, 37}, {177, 79, 13}, {171, 123, 5}, {153, 148, 0}, {53, 121, 43}, {46, 125, 100}, {95, 108, 58}, {42, 81, 145}, {80, 50, 143}, {130, 55, 95}, {255, 255, 255}};
    std::set<Integer> r;
    for (auto& c : t) r.insert(c[0] + c[1] * 256 + c[2] * 65536);
    return r;
  }();
  return s;
}

bool Allowed(const Exception& E) {
  if (dynamic_cast<const EKvDomException*>(&E) || dynamic_cast<const EConvertError*>(&E)) return true;
  // The parser's refusals of a declared encoding it lacks and of a document
  // with no text to parse (an XmlData text without one Base64 character).
  return E.Message() == u"Invalid Base64 data!" || E.Message() == u"The specified encoding is not supported!" ||
         (dynamic_cast<const EAssertionFailed*>(&E) && E.Message().rfind(u"It is not possible to parse empty streams!", 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0) return 0;
  const std::string LRest(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  String LText;
  switch (AData[0] % 3) {
    case 0:
      LText = Utf8ToString(LRest);
      break;
    case 1:
      LText = Utf8ToString(KvTestBase64(LRest));
      break;
    default: {
      std::string w("\xFF\xFE", 2);
      for (char16_t c : Utf8ToString(LRest)) w += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
      LText = Utf8ToString(KvTestBase64(w));
    }
  }
  TIntf<IKvDOMDocument> LDoc = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(u"<XmlData/>"));
  TIntf<IKvDOMElement> LElm = LDoc->GetRootNode();
  LElm->SetNodeValue(LText);
  try {
    TIntf<IKvEWSCategories> L(New<TKvEWSCategories>(LElm.get()));
    for (Integer i = 0; i < L->Count(); ++i) {
      TKvEWSCategory* C = L->GetCategory(i);
      if (!Colors().count(C->Color())) abort();
      if (C->ShortCut() != 0 && (C->ShortCut() < 16497 || C->ShortCut() > 16507)) abort();
      (void)C->Name();
    }
    (void)L->GetDefaultCategory();
  } catch (const Exception& E) {
    if (!Allowed(E)) {
      fprintf(stderr, "unexpected %s: %s\n", StringToUtf8(E.ClassName()).c_str(), StringToUtf8(E.Message()).c_str());
      abort();
    }
  }
  return 0;
}
