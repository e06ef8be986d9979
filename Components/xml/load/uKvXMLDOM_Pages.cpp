// Where DOM and JSON nodes live: in the pages of the load that made them,
// or in a heap block of their own.
#include <cstring>
#include <stdexcept>
#include <utility>

#include "uKvXMLDOM.h"
#include "uKvXMLDOM_Private.h"

namespace Korvane {

constinit thread_local bool tlsKvReleasingPaged __attribute__((tls_model("initial-exec"))) = false;

static_assert(sizeof(TKvDOMElement) <= TKvNodePages::cMaxBlock && sizeof(TKvDOMAttribute) <= TKvNodePages::cMaxBlock &&
              sizeof(TKvDOMText) <= TKvNodePages::cMaxBlock);
static_assert(alignof(TKvDOMElement) <= TKvNodePages::cAlign && alignof(TKvDOMAttribute) <= TKvNodePages::cAlign &&
              alignof(TKvDOMText) <= TKvNodePages::cAlign && alignof(TKvDOMDocument) <= TKvNodePages::cAlign);
static_assert(alignof(TKvJSONSimpleType) <= TKvNodePages::cAlign && alignof(TKvJSONMember) <= TKvNodePages::cAlign &&
              alignof(TKvJSONObject) <= TKvNodePages::cAlign && alignof(TKvJSONArray) <= TKvNodePages::cAlign);

void TKvLoadedText::Let(const void* AHolder, const std::byte* ABlock) { TKvNodePages::Let(AHolder, ABlock); }

// Only a loader puts nodes into pages (TKvLoadAccess); any other node has a
// heap block of its own.
void* TKvDOMNode::operator new(size_t ASize) { return ::operator new(ASize); }

void TKvDOMNode::operator delete(void* APtr, size_t ASize) { TKvLoadAccess::Delete(APtr, ASize); }

TKvDOMNodes::TKvDOMNodes(const TKvDOMNodes& AOther) {
  if (AOther.empty()) return;
  Grow(AOther.size());
  std::memcpy(FBlock->Items(), AOther.data(), AOther.size() * sizeof(TKvDOMNode*));
  FBlock->Size = static_cast<uint32_t>(AOther.size());
}

void TKvDOMNodes::Grow(size_t ACapacity) {
  // The room is a 31-bit field (the last bit tells pages from the heap).
  if (ACapacity > (uint32_t(1) << 31) - 1) throw std::length_error("TKvDOMNodes");
  const size_t LBytes = BlockBytes(ACapacity);
  auto* LBlock = static_cast<TBlock*>(::operator new(LBytes));
  const uint32_t LSize = static_cast<uint32_t>(size());
  LBlock->Size = LSize;
  LBlock->Capacity = static_cast<uint32_t>(ACapacity);
  LBlock->Paged = 0;
  TBlock* LOld = std::exchange(FBlock, LBlock);
  if (!LOld) return;
  if (LSize) std::memcpy(LBlock->Items(), LOld->Items(), LSize * sizeof(TKvDOMNode*));
  FreeBlock(LOld);
}

void TKvDOMNodes::FreeBlockOf(TBlock* ABlock) {
  if (ABlock->Paged)
    TKvNodePages::Free(ABlock, BlockBytes(ABlock->Capacity));
  else
    ::operator delete(ABlock);
}

TKvDOMNodes::iterator TKvDOMNodes::insert(const_iterator APos, TKvDOMNode* ANode) {
  const size_t i = static_cast<size_t>(APos - begin());
  if (size() == capacity()) Grow(NextCapacity());
  TKvDOMNode** LItems = FBlock->Items();
  std::memmove(LItems + i + 1, LItems + i, (FBlock->Size - i) * sizeof(TKvDOMNode*));
  LItems[i] = ANode;
  ++FBlock->Size;
  return LItems + i;
}

TKvDOMNodes::iterator TKvDOMNodes::erase(const_iterator APos) {
  const size_t i = static_cast<size_t>(APos - begin());
  TKvDOMNodes::iterator LItems = FBlock->Items();
  std::memmove(LItems + i, LItems + i + 1, (FBlock->Size - i - 1) * sizeof(TKvDOMNode*));
  --FBlock->Size;
  return LItems + i;
}

}  // namespace Korvane
