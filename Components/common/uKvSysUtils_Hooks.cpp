#include "uKvSysUtils_Hooks.h"

namespace Korvane {

namespace {

// Written while the upper libraries load, read without a lock afterwards.
TKvCreateStructuredDocument GCreateXMLDoc = nullptr;
TKvGetStructuredDocumentValue GGetXMLDocValue = nullptr;
TKvCreateStructuredDocument GCreateJSONDoc = nullptr;
TKvGetStructuredDocumentValue GGetJSONDocValue = nullptr;

template <class TProc>
TProc Required(TProc AProc) {
  if (!AProc) throw Exception(SZeltoXMLRequired);
  return AProc;
}

}  // namespace

void SetCreateXMLDoc(TKvCreateStructuredDocument AProc) { GCreateXMLDoc = AProc; }
void SetGetXMLDocValue(TKvGetStructuredDocumentValue AProc) { GGetXMLDocValue = AProc; }
void SetCreateJSONDoc(TKvCreateStructuredDocument AProc) { GCreateJSONDoc = AProc; }
void SetGetJSONDocValue(TKvGetStructuredDocumentValue AProc) { GGetJSONDocValue = AProc; }

TIntf<IInterface> KvCreateXMLDoc(const String& AValue) { return Required(GCreateXMLDoc)(AValue); }
Variant KvGetXMLDocValue(IInterface* ADoc, const String& APath) { return Required(GGetXMLDocValue)(ADoc, APath); }
TIntf<IInterface> KvCreateJSONDoc(const String& AValue) { return Required(GCreateJSONDoc)(AValue); }
Variant KvGetJSONDocValue(IInterface* ADoc, const String& APath) { return Required(GGetJSONDocValue)(ADoc, APath); }

}  // namespace Korvane
