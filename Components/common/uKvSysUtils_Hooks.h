// Unit uKvSysUtils: the document hooks, through which the XML toolkit hands
// kvcommon the parsing of XML or JSON text into a document and the reading
// of a value from it. The toolkit fills them when it loads; nil empties a hook.
#pragma once

#include "Rtl.h"

namespace Korvane {

inline constexpr char16_t SZeltoXMLRequired[] = u"Zelto XML is required for this functionality!";

// The document parsed from AValue.
using TKvCreateStructuredDocument = TIntf<IInterface> (*)(const String& AValue);
// The value at APath in ADoc, Unassigned when the path selects nothing.
using TKvGetStructuredDocumentValue = Variant (*)(IInterface* ADoc, const String& APath);

void SetCreateXMLDoc(TKvCreateStructuredDocument AProc);
void SetGetXMLDocValue(TKvGetStructuredDocumentValue AProc);
void SetCreateJSONDoc(TKvCreateStructuredDocument AProc);
void SetGetJSONDocValue(TKvGetStructuredDocumentValue AProc);

// Each raises Exception SZeltoXMLRequired while its hook is empty; errors of
// the routine behind the hook pass through unchanged.
TIntf<IInterface> KvCreateXMLDoc(const String& AValue);
Variant KvGetXMLDocValue(IInterface* ADoc, const String& APath);
TIntf<IInterface> KvCreateJSONDoc(const String& AValue);
Variant KvGetJSONDocValue(IInterface* ADoc, const String& APath);

}  // namespace Korvane
