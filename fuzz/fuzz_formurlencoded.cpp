// Random bytes read as form-urlencoded text: a parse either fails after one
// FatalError or balances every start with its end; what loads into a
// document is written as JSON that loads again to the same text.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "uKvJSON.h"

using namespace Korvane;

namespace {

class TChecker : public TObject, public virtual IKvJSONContentHandler, public virtual IKvJSONErrorHandler {
 public:
  // Open counts objects, members and arrays together, so zero at the end shows that starts and
  // ends match in number, not that they nest in order.
  long Open = 0, Fatal = 0;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvJSONContentHandler, IKvJSONErrorHandler>(this, AIID, AObj)) return S_OK;
    *AObj = nullptr;
    return E_NOINTERFACE;
  }
  // The checker lives on the stack and is not counted: the fixed -1 means that a release by the
  // reader cannot free it.
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  // Callbacks this reader is not expected to make abort: a locator, a warning, a plain error, or a
  // value of a type other than jsString.
  void SetDocumentLocator(IKvJSONLocator*) override { std::abort(); }
  void StartDocument() override {}
  void StartObject() override { ++Open; }
  void StartMember(const KvJSONString&) override { ++Open; }
  void StartArray() override { ++Open; }
  void Value(TKvJSONDataType ADataType, const KvJSONString&) override {
    if (ADataType != jsString) std::abort();
  }
  void EndArray() override { --Open; }
  void EndMember() override { --Open; }
  void EndObject() override { --Open; }
  void EndDocument() override {}
  void Warning(IKvJSONLocator*, const String&) override { std::abort(); }
  void Error(IKvJSONLocator*, const String&) override { std::abort(); }
  void FatalError(IKvJSONLocator*, const String&) override { ++Fatal; }
};

struct TFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0 || ASize > 65536) return 0;
  {
    TChecker h;
    std::unique_ptr<TKvFormURLEncodedJSONReader, TFree> r(TKvFormURLEncodedJSONReader::Create());
    r->SetContentHandler(&h);
    r->SetErrorHandler(&h);
    bool LFailed = false;
    try {
      r->ParseBuffer(AData, static_cast<Cardinal>(ASize), 65001, String());
    } catch (const Exception&) {
      LFailed = true;
    }
    // A failed parse has to report exactly one FatalError, and Open is not looked at because
    // starts may be left unended. A parse that succeeds needs both counters at zero.
    if (LFailed ? h.Fatal != 1 : (h.Fatal != 0 || h.Open != 0)) std::abort();
    r->SetContentHandler(nullptr);
    r->SetErrorHandler(nullptr);
  }
  std::unique_ptr<TKvJSONDocument, TFree> d(TKvJSONDocument::Create());
  try {
    std::unique_ptr<TKvMemoryStream, TFree> s(TKvMemoryStream::WrapBuffer(const_cast<uint8_t*>(AData), ASize));
    d->LoadFromStream(s.get(), 65001, true);
  } catch (const Exception&) {
    return 0;
  }
  String LText = d->GetAsJSON();
  std::unique_ptr<TKvJSONDocument, TFree> e(TKvJSONDocument::Create());
  // Outside any try block: text that GetAsJSON wrote and SetAsJSON refuses ends the run with an
  // uncaught exception.
  e->SetAsJSON(LText);
  if (e->GetAsJSON() != LText) std::abort();
  return 0;
}
