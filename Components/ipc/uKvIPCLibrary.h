// Load and unload of kvipc.
#pragma once

#include "Rtl.h"

namespace Korvane {

// Counted: only the first initialization and the last finalization do the
// work. The library's load constructor and unload destructor call them.
void KvIPCInitialization();
void KvIPCFinalization();
// How many initializations are not yet finalized.
Integer KvIPCLoadCount();

}  // namespace Korvane
