// Shared by the JSON units; not installed.
#pragma once

#include "Rtl.h"

namespace Korvane {

class TKvJSONDocument;
// Loads UTF-8 text into the document without the event reader; false, and
// the document as it was, when the text needs the reader (errors included).
bool KvJSONQuickLoad(TKvJSONDocument* ADocument, const void* AData, size_t ASize);

class TKvJSONNodePages;
// While it lives, the nodes made on this thread go into pages of their own,
// freed when the last of them is.
class TKvJSONLoadPages {
 public:
  TKvJSONLoadPages();
  ~TKvJSONLoadPages();
  TKvJSONLoadPages(const TKvJSONLoadPages&) = delete;
  TKvJSONLoadPages& operator=(const TKvJSONLoadPages&) = delete;

 private:
  TKvJSONNodePages* FPrevious;
};

} // namespace Korvane
