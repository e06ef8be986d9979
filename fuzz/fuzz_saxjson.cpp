// Random bytes through the JSON-fed SAX reader: a parse either fails after
// one FatalError or closes every element it opened, each with a valid XML
// name; what loads into a DOM document saves as XML that reloads stably.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "uKvSAX.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

class TChecker : public TObject, public virtual IKvSAXContentHandler, public virtual IKvSAXErrorHandler {
 public:
  long Open = 0, Fatal = 0;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvSAXContentHandler, IKvSAXErrorHandler>(this, AIID, AObj)) return S_OK;
    *AObj = nullptr;
    return E_NOINTERFACE;
  }
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  void SetDocumentLocator(IKvSAXLocator*) override { std::abort(); }
  void Characters(const KvXMLString& AText) override {
    if (AText.find(u'<') != String::npos) std::abort();
  }
  void EndDocument() override {}
  void EndElement(const KvXMLString&, const KvXMLString&, const KvXMLString&) override { --Open; }
  void EndPrefixMapping(const KvXMLString&) override { std::abort(); }
  void IgnorableWhitespace(const KvXMLString&) override { std::abort(); }
  void ProcessingInstruction(const KvXMLString&, const KvXMLString&) override { std::abort(); }
  void SkippedEntity(const KvXMLString&) override { std::abort(); }
  void StartDocument() override {}
  void StartElement(const KvXMLString&, const KvXMLString& ALocal, const KvXMLString&, IKvSAXAttributes*) override {
    if (ALocal.empty() || !IsXMLNameStartChar(&ALocal[0])) std::abort();
    for (size_t i = 0; i < ALocal.size(); ++i) {
      if (!IsXMLNameChar(&ALocal[i])) std::abort();
      if (ALocal[i] >= 0xD800 && ALocal[i] <= 0xDBFF) ++i;  // the pair's low half
    }
    ++Open;
  }
  void StartPrefixMapping(const KvXMLString&, const KvXMLString&) override { std::abort(); }
  void Warning(IKvSAXLocator*, const KvXMLString&) override { std::abort(); }
  void Error(IKvSAXLocator*, const KvXMLString&) override { std::abort(); }
  void FatalError(IKvSAXLocator*, const KvXMLString&) override { ++Fatal; }
};

struct TFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0 || ASize > 65536) return 0;
  for (Word cp : {Word(65001), Word(1200)}) {
    TChecker h;
    std::unique_ptr<TKvSAXJSONReader, TFree> r(TKvSAXJSONReader::Create());
    r->SetContentHandler(&h);
    r->SetErrorHandler(&h);
    bool LFailed = false;
    try {
      r->ParseBuffer(AData, static_cast<Cardinal>(ASize), cp, String());
    } catch (const Exception&) {
      LFailed = true;
    }
    if (LFailed ? h.Fatal > 1 : (h.Fatal != 0 || h.Open != 0)) std::abort();
    r->SetContentHandler(nullptr);
    r->SetErrorHandler(nullptr);
  }
  // Only JSON text: a "<" first goes to the XML reader, fuzzed elsewhere.
  size_t i = 0;
  while (i < ASize && AData[i] <= 0x20) ++i;
  if (i < ASize && AData[i] == '<') return 0;
  std::unique_ptr<TKvDOMDocument, TFree> d;
  try {
    std::unique_ptr<TKvMemoryStream, TFree> s(TKvMemoryStream::WrapBuffer(const_cast<uint8_t*>(AData), ASize));
    if (!s->Size()) return 0;
    d.reset(TKvDOMDocument::CreateFromStream(s.get(), 65001));
  } catch (const Exception&) {
    return 0;
  }
  // Written and read as XML the tree is stable from the first reload on
  // (an empty JSON string gives an empty text node, which XML cannot show).
  std::unique_ptr<TKvDOMDocument, TFree> e(TKvDOMDocument::CreateFromXML(d->XML()));
  String LXML = e->XML();
  std::unique_ptr<TKvDOMDocument, TFree> f(TKvDOMDocument::CreateFromXML(LXML));
  if (f->XML() != LXML) std::abort();
  return 0;
}
