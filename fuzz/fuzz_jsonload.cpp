// Random bytes loaded into a document from a UTF-8 memory stream, and through
// the event reader with the document handler: the tree, or the error, must be
// the same, and so must the same edits on either tree.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "uKvJSON.h"

using namespace Korvane;

namespace {

struct TFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

using TDoc = std::unique_ptr<TKvJSONDocument, TFree>;

String Outcome(const std::function<void(TKvJSONDocument*)>& ALoad, TDoc* AKeep = nullptr) {
  TDoc d(TKvJSONDocument::Create());
  try {
    ALoad(d.get());
  } catch (const Exception& E) {
    return u"error " + E.ClassName() + u" " + E.Message() + u" / " + d->GetAsJSON();
  }
  String r = d->GetAsJSON();
  if (AKeep) *AKeep = std::move(d);
  return r;
}

// The same edits on either tree, chosen by AHow: containers grown past
// their loaded lists, shortened, emptied, up to a few dozen of them.
void Edit(TKvJSONBase* ANode, unsigned AHow, int& ABudget) {
  if (ABudget <= 0) return;
  if (auto* m = dynamic_cast<TKvJSONMember*>(ANode)) {
    if (TKvJSONBase* v = m->GetValueObj()) Edit(v, AHow, ABudget);
    return;
  }
  const TKvJSONDataType t = ANode->JSONType();
  if (t != jsArray && t != jsObject) return;
  --ABudget;
  const std::vector<TKvJSONBase*> LChildren = ANode->Objects();
  for (TKvJSONBase* c : LChildren) Edit(c, AHow / 4 + 1, ABudget);
  switch (AHow % 4) {
    case 0:
      if (t == jsArray)
        ANode->AddValue(Variant(7));
      else
        ANode->AddMember(u"added", Variant(7));
      break;
    case 1:
      if (ANode->Count()) {
        if (t == jsArray)
          ANode->DeleteValue(0);
        else
          ANode->DeleteMember(0);
      }
      break;
    case 2:
      ANode->SetAsJSON(u"");
      break;
    default:
      break;
  }
}

// Edits the tree, then holds its root past the document.
String EditAndHold(TDoc ADoc, unsigned AHow) {
  TKvJSONBase* LRoot = ADoc->RootValue();
  if (!LRoot) return ADoc->GetAsJSON();
  int LBudget = 48;
  Edit(LRoot, AHow, LBudget);
  String r = ADoc->GetAsJSON();
  TIntf<IKvJSONBase> LHeld = ADoc->GetRootValueIntf();
  ADoc.reset();
  if (LHeld->GetJSONType() == jsArray)
    LHeld->GetAsArrayIntf()->AddValueIntf3(Variant(1));
  return r + u" / " + LHeld->GetAsJSON();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TDoc LDirectDoc;
  TDoc LReaderDoc;
  String LDirect = Outcome(
      [&](TKvJSONDocument* d) {
        std::unique_ptr<TKvMemoryStream, TFree> s(
            TKvMemoryStream::WrapBuffer(const_cast<uint8_t*>(AData), ASize));
        d->LoadFromStream(s.get(), 65001, false);
      },
      &LDirectDoc);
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
  }, &LReaderDoc);
  if (LDirect != LReader) std::abort();
  if (LDirectDoc && LReaderDoc) {
    const unsigned LHow = ASize ? AData[ASize - 1] : 0;
    if (EditAndHold(std::move(LDirectDoc), LHow) != EditAndHold(std::move(LReaderDoc), LHow)) std::abort();
  }
  return 0;
}
