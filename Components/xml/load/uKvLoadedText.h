// Text that a load left in the pages of the node keeping it: a detail of
// uKvXMLDOM.h and uKvJSON.h, which include this header; include one of
// those, not this.
#pragma once

#if !defined(KV_XML_LOADED_TEXT)
#error "include uKvJSON.h"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace Korvane {

// One block: a 32-bit size, then the UTF-16 units. The field that keeps it
// lets go of it once, with Let.
struct TKvLoadedText {
  static std::u16string_view View(const std::byte* ABlock) {
    uint32_t LSize;
    std::memcpy(&LSize, ABlock, sizeof LSize);
    return std::u16string_view(reinterpret_cast<const char16_t*>(ABlock + sizeof LSize), LSize);
  }
  // AHolder: the address of the field that kept it.
  static void Let(const void* AHolder, const std::byte* ABlock);
};

}  // namespace Korvane
