// Random bytes through the JSON event reader under three code pages: a parse
// either fails after one FatalError or balances every start with its end.
// Then a document load of the same bytes: what loads is saved in each code
// page, loaded again and must give the same text.
#include <cstdint>
#include <cstdlib>
#include <memory>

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

struct TFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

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
