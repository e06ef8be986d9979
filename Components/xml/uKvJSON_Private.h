// Shared by the JSON units; not installed.
#pragma once

#include "Rtl.h"

namespace Korvane {

class TKvJSONDocument;
// Loads UTF-8 text into the document without the event reader; false, and
// the document as it was, when the text needs the reader (errors included).
bool KvJSONQuickLoad(TKvJSONDocument* ADocument, const void* AData, size_t ASize);

class TKvJSONNodePages;
// For the node constructor: whether operator new just placed ANode in the
// pages of a load (asked once per node).
bool KvJSONTakePagedNode(const void* ANode);
// For the end of the node destructor: the node's delete gives its slot
// back to its pages.
void KvJSONReleasingPagedNode(const void* ANode);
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
