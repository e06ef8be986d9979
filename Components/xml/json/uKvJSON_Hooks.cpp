// The JSON document hooks of kvcommon.
#include <memory>

#include "uKvJSON.h"
#include "uKvSysUtils_Hooks.h"

namespace Korvane {

namespace {

TIntf<IInterface> CreateJSONDoc(const String& AValue) {
  TIntf<IKvJSONDocument> d(TKvJSONDocument::CreateFromJSON(AValue));
  return TIntf<IInterface>(d);
}

// Only the first match counts: a path that selects three nodes gives the value of item 0, and one
// that selects none gives an unassigned Variant, not an error.
Variant GetJSONDocValue(IInterface* ADoc, const String& APath) {
  TIntf<IKvJSONDocument> d = KvQueryIntf<IKvJSONDocument>(ADoc);
  // Stops here, before the path is looked at, when ADoc yields no IKvJSONDocument.
  if (!d) throw EInvalidCast(String(u"Invalid class typecast"));
  TIntf<IKvJSONArray> r = d->Select(APath, {});
  if (r->Count() == 0) return Variant::Unassigned();
  return r->GetItem(0)->GetAsVariant();
}

}  // namespace

void KvJSONInitialization() {
  SetCreateJSONDoc(CreateJSONDoc);
  SetGetJSONDocValue(GetJSONDocValue);
}

// Clears both hooks that KvJSONInitialization set, so neither still points at the functions above.
void KvJSONFinalization() {
  SetCreateJSONDoc(nullptr);
  SetGetJSONDocValue(nullptr);
}

}  // namespace Korvane
