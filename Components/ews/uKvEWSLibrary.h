// Load and unload of kvews.
#pragma once

namespace Korvane {

// The library's one initialization and finalization: counted, so that only
// the first initialization and the last finalization do the work. The load
// constructor and unload destructor call them; the units' registrations go
// here in dependency order and are withdrawn in reverse.
void KvEWSInitialization();
void KvEWSFinalization();
// How many initializations are in force (0 after the last finalization).
int KvEWSInitializationCount();

}  // namespace Korvane
