// Shared by the DOM units; not for applications.
#pragma once

#include "uKvNodePages.h"

namespace Korvane {

// Initial-exec: every node of a load reads it, and the general model's
// lookup call cost more than the rest of the allocation.
extern constinit thread_local TKvNodePages* tlsKvDOMPages __attribute__((tls_model("initial-exec")));
// Whether the node being deleted is in a load's pages, from the end of its
// destructor to its delete.
extern constinit thread_local bool tlsKvDOMReleasing __attribute__((tls_model("initial-exec")));

// While the outermost scope lives, the DOM nodes made on this thread go
// into pages of that load, freed when the last of those nodes is. A scope
// inside another joins it.
class TKvDOMLoadPages {
 public:
  TKvDOMLoadPages();
  ~TKvDOMLoadPages();
  TKvDOMLoadPages(const TKvDOMLoadPages&) = delete;
  TKvDOMLoadPages& operator=(const TKvDOMLoadPages&) = delete;
  // The pages of the load running on this thread; nil outside one.
  static TKvNodePages* Current() { return tlsKvDOMPages; }

 private:
  bool FOuter;
};

} // namespace Korvane
