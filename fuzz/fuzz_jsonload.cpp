// Random bytes loaded into a document from a UTF-8 memory stream, and through
// the event reader with the document handler: the tree, or the error, must be
// the same.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "uKvJSON.h"

using namespace Korvane;

namespace {

struct TFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

String Outcome(const std::function<void(TKvJSONDocument*)>& ALoad) {
  std::unique_ptr<TKvJSONDocument, TFree> d(TKvJSONDocument::Create());
  try {
    ALoad(d.get());
  } catch (const Exception& E) {
    return u"error " + E.ClassName() + u" " + E.Message() + u" / " + d->GetAsJSON();
  }
  return d->GetAsJSON();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  String LDirect = Outcome([&](TKvJSONDocument* d) {
    std::unique_ptr<TKvMemoryStream, TFree> s(TKvMemoryStream::WrapBuffer(const_cast<uint8_t*>(AData), ASize));
    d->LoadFromStream(s.get(), 65001, false);
  });
  String LReader = Outcome([&](TKvJSONDocument* d) {
    std::unique_ptr<TKvJSONReader, TFree> r(TKvJSONReader::Create());
    std::unique_ptr<TKvJSONHandler, TFree> h(TKvJSONHandler::Create(r.get(), d));
    r->SetContentHandler(h.get());
    r->SetErrorHandler(h.get());
    try {
      if (ASize) r->ParseBuffer(AData, static_cast<Cardinal>(ASize), 65001, String());
    } catch (...) {
      r->SetContentHandler(nullptr);
      r->SetErrorHandler(nullptr);
      throw;
    }
    r->SetContentHandler(nullptr);
    r->SetErrorHandler(nullptr);
  });
  if (LDirect != LReader) std::abort();
  return 0;
}
