// Load and unload of kvews_fmx.
#pragma once

namespace Korvane::Fmx {

// Counted as kvews's are: the first initialization registers the session
// component's class and fills kvews's ShowProperties hook with this
// library's viewer; the last finalization undoes both. The library has no
// address-book or folder dialog, so it leaves those hooks alone.
void KvEWSFmxInitialization();
void KvEWSFmxFinalization();
int KvEWSFmxInitializationCount();

}  // namespace Korvane::Fmx
