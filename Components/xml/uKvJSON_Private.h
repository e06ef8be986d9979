// Shared by the JSON units; not installed.
#pragma once

#include "Rtl.h"

namespace Korvane {

class TKvJSONDocument;
// Loads UTF-8 text into the document without the event reader; false, and
// the document as it was, when the text needs the reader (errors included).
bool KvJSONQuickLoad(TKvJSONDocument* ADocument, const void* AData, size_t ASize);

// A copy of the text in the pages of the load running on this thread; it
// lives as long as any node that load made.
const Char* KvJSONPageText(const Char* AText, size_t ACount);

// Room in those pages for a part of a node made by the load.
void* KvJSONPageBlock(size_t ASize);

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
