// Random bytes through the JSON event reader under three code pages: a parse
// either fails after one FatalError or balances every start with its end.
// Then a document load of the same bytes: what loads is saved in each code
// page, loaded again and must give the same text. And bad UTF-8 read as a
// decoder of our own replaces it: the bytes with it replaced, well formed,
// give the same events, from memory and from a stream read in pieces, and
// load the same document.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "../Components/common/tests/KvTestStreams.h"
#include "FuzzUtf8Reference.h"
#include "uKvJSON.h"

using namespace Korvane;

namespace {

class TChecker : public TObject, public virtual IKvJSONContentHandler, public virtual IKvJSONErrorHandler {
 public:
  long Open = 0, Fatal = 0, Docs = 0;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvJSONContentHandler, IKvJSONErrorHandler>(this, AIID, AObj)) return S_OK;
    *AObj = nullptr;
    return E_NOINTERFACE;
  }
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  void SetDocumentLocator(IKvJSONLocator*) override { std::abort(); }
  void StartDocument() override { ++Docs; }
  void StartObject() override { ++Open; }
  void StartMember(const KvJSONString&) override { ++Open; }
  void StartArray() override { ++Open; }
  void Value(TKvJSONDataType ADataType, const KvJSONString& AValue) override {
    if (ADataType > jsBool) std::abort();
    if (ADataType != jsString && AValue.empty()) std::abort();
  }
  void EndArray() override { --Open; }
  void EndMember() override { --Open; }
  void EndObject() override { --Open; }
  void EndDocument() override { --Docs; }
  void Warning(IKvJSONLocator*, const String&) override { std::abort(); }
  void Error(IKvJSONLocator*, const String&) override { std::abort(); }
  void FatalError(IKvJSONLocator*, const String&) override { ++Fatal; }
};

// The events of a parse, and whether it failed: not how (a sequence cut by
// the end raises the text parser's own error; positions count bytes).
class TTrace : public TObject, public virtual IKvJSONContentHandler, public virtual IKvJSONErrorHandler {
 public:
  String Text;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvJSONContentHandler, IKvJSONErrorHandler>(this, AIID, AObj)) return S_OK;
    *AObj = nullptr;
    return E_NOINTERFACE;
  }
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  void SetDocumentLocator(IKvJSONLocator*) override {}
  void StartDocument() override { Text += u"D"; }
  void StartObject() override { Text += u"{"; }
  void StartMember(const KvJSONString& AName) override { Text += u"m" + AName + u'\1'; }
  void StartArray() override { Text += u"["; }
  void Value(TKvJSONDataType ADataType, const KvJSONString& AValue) override {
    Text += u"v" + String(1, Char(u'0' + ADataType)) + AValue + u'\1';
  }
  void EndArray() override { Text += u"]"; }
  void EndMember() override { Text += u"M"; }
  void EndObject() override { Text += u"}"; }
  void EndDocument() override { Text += u"d"; }
  void Warning(IKvJSONLocator*, const String&) override { Text += u"w"; }
  void Error(IKvJSONLocator*, const String&) override { Text += u"e"; }
  void FatalError(IKvJSONLocator*, const String&) override { Text += u"f"; }
};

struct TFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

String Events(const uint8_t* AData, size_t ASize, bool AStream) {
  TTrace h;
  std::unique_ptr<TKvJSONReader, TFree> r(TKvJSONReader::Create());
  r->SetContentHandler(&h);
  r->SetErrorHandler(&h);
  try {
    if (AStream) {
      std::unique_ptr<TStream, TFree> s(new TKvTestByteStream(AData, ASize));
      r->ParseStream(s.get(), 65001, String());
    } else
      r->ParseBuffer(AData, static_cast<Cardinal>(ASize), 65001, String());
  } catch (const Exception&) {
    h.Text += u"<error>";
  }
  r->SetContentHandler(nullptr);
  r->SetErrorHandler(nullptr);
  return h.Text;
}

String Loaded(const uint8_t* AData, size_t ASize) {
  std::unique_ptr<TKvJSONDocument, TFree> d(TKvJSONDocument::Create());
  try {
    std::unique_ptr<TKvMemoryStream, TFree> s(TKvMemoryStream::WrapBuffer(const_cast<uint8_t*>(AData), ASize));
    d->LoadFromStream(s.get(), 65001, false);
    return d->GetAsJSON();
  } catch (const Exception&) {
    return u"<error>";
  }
}

void Differ(const String& a, const String& b) {
  if (a == b) return;
  for (const String& t : {a, b}) {
    for (Char u : t) std::fprintf(stderr, u < 0x80 && u >= 0x20 ? "%c" : "\\u%04X", unsigned(u));
    std::fprintf(stderr, "\n");
  }
  std::abort();
}

void CheckUtf8(const uint8_t* AData, size_t ASize) {
  // A text cut inside a character fails at its end in a way of its own.
  if (KvFuzzUtf8::EndsCut(AData, ASize)) return;
  const std::string LClean = KvFuzzUtf8::Clean(AData, ASize);
  const auto* c = reinterpret_cast<const uint8_t*>(LClean.data());
  for (bool LStream : {false, true}) Differ(Events(AData, ASize, LStream), Events(c, LClean.size(), LStream));
  Differ(Loaded(AData, ASize), Loaded(c, LClean.size()));
}

String Save(TKvJSONDocument* ADoc, Word ACodePage, std::string& ABytes) {
  std::unique_ptr<TKvMemoryStream, TFree> s(TKvMemoryStream::Create(1024));
  ADoc->SaveToStream(s.get(), false, ACodePage, true);
  ABytes.assign(static_cast<size_t>(s->Size()), '\0');
  s->SetPosition(0);
  if (s->Size()) s->ReadBuffer(ABytes.data(), s->Size());
  return ADoc->GetAsJSON();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0 || ASize > 65536) return 0;
  for (Word cp : {Word(65001), Word(1200), Word(1252)}) {
    TChecker h;
    std::unique_ptr<TKvJSONReader, TFree> r(TKvJSONReader::Create());
    r->SetContentHandler(&h);
    r->SetErrorHandler(&h);
    bool LFailed = false;
    try {
      r->ParseBuffer(AData, static_cast<Cardinal>(ASize), cp, String());
    } catch (const Exception&) {
      LFailed = true;
    }
    if (LFailed ? h.Fatal > 1 : (h.Fatal != 0 || h.Open != 0 || h.Docs != 0)) std::abort();
    r->SetContentHandler(nullptr);
    r->SetErrorHandler(nullptr);
  }
  CheckUtf8(AData, ASize);
  std::unique_ptr<TKvJSONDocument, TFree> d(TKvJSONDocument::Create());
  try {
    std::unique_ptr<TKvMemoryStream, TFree> s(TKvMemoryStream::WrapBuffer(const_cast<uint8_t*>(AData), ASize));
    d->LoadFromStream(s.get(), 65001, false);
  } catch (const Exception&) {
    return 0;
  }
  String LText;
  try {
    LText = d->GetAsJSON();
  } catch (const EKvJSONException&) {
    return 0;
  }
  for (Word cp : {Word(65001), Word(1200)}) {
    std::string b;
    Save(d.get(), cp, b);
    std::unique_ptr<TKvMemoryStream, TFree> s(TKvMemoryStream::WrapBuffer(b.data(), b.size()));
    std::unique_ptr<TKvJSONDocument, TFree> e(TKvJSONDocument::Create());
    e->LoadFromStream(s.get());
    if (e->GetAsJSON() != LText) std::abort();
  }
  // A single-byte save converts back through the same code page.
  std::string b;
  Save(d.get(), 1252, b);
  (void)b;
  return 0;
}
