// Byte values whose content the maker writes in full, for the cipher and
// hash outputs of kvcrypt (built in the same tree): no zero-filling first.
#pragma once

#include "uKvClasses_Bytes.h"

namespace Korvane {

struct TKvBytesAccess {
  // ASize bytes that are not set: the caller writes every one of them.
  static TKvBytes Uninitialized(const Cardinal ASize);
};

}  // namespace Korvane
