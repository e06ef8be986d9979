// Shared by the JSON units; not installed.
#pragma once

#include "Rtl.h"

namespace Korvane {

class TKvJSONDocument;
// Loads UTF-8 text into the document without the event reader; false, and
// the document as it was, when the text needs the reader (errors included).
bool KvJSONQuickLoad(TKvJSONDocument* ADocument, const void* AData, size_t ASize);

}  // namespace Korvane
