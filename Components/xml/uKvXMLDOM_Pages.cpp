// Where DOM nodes live: in the pages of the load that made them, or in a
// heap block of their own.
#include <utility>

#include "uKvXMLDOM.h"
#include "uKvXMLDOM_Private.h"

namespace Korvane {

namespace {
// Initial-exec: every node of a load reads it, and the general model's
// lookup call cost more than the rest of the allocation.
constinit thread_local TKvNodePages* tlsPages __attribute__((tls_model("initial-exec"))) = nullptr;
}  // namespace

static_assert(alignof(TKvDOMElement) <= TKvNodePages::cAlign && alignof(TKvDOMAttribute) <= TKvNodePages::cAlign &&
              alignof(TKvDOMText) <= TKvNodePages::cAlign && alignof(TKvDOMDocument) <= TKvNodePages::cAlign);

TKvDOMLoadPages::TKvDOMLoadPages() : FOuter(tlsPages == nullptr) {
  if (FOuter) tlsPages = new TKvNodePages();
}

TKvDOMLoadPages::~TKvDOMLoadPages() {
  if (!FOuter) return;
  TKvNodePages* LPages = std::exchange(tlsPages, nullptr);
  LPages->EndLoad();
}

TKvNodePages* TKvDOMLoadPages::Current() { return tlsPages; }

void* TKvDOMNode::operator new(size_t ASize) {
  if (TKvNodePages* LPages = tlsPages) return LPages->Allocate(ASize);
  return TKvNodePages::AllocateOwn(ASize);
}

void TKvDOMNode::operator delete(void* APtr, size_t ASize) { TKvNodePages::Free(APtr, ASize); }

void TKvDOMNode::AfterConstruction() {
  // No other thread can reach a node that a load is making: its count
  // leaves construction without the interlocked step.
  if (tlsPages)
    DropConstructionCount();
  else
    TKvDOMObject::AfterConstruction();
}

void* KvDOMAllocate(size_t ASize) { return TKvDOMNode::operator new(ASize); }

void KvDOMFree(void* APtr, size_t ASize) { TKvNodePages::Free(APtr, ASize); }

} // namespace Korvane
