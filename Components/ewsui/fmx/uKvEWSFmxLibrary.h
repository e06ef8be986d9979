// Load and unload of kvews_fmx.
#pragma once

namespace Korvane::Fmx {

// Counted as kvews's are: the first initialization fills kvews's
// ShowProperties hook with this library's viewer, the last finalization
// empties it again. The library has no address-book or folder dialog.
void KvEWSFmxInitialization();
void KvEWSFmxFinalization();
int KvEWSFmxInitializationCount();

}  // namespace Korvane::Fmx
