// Load and unload of kvxml.
#pragma once

namespace Korvane {

// The library's one initialization and finalization: counted, so that only
// the first initialization and the last finalization do the work. The load
// constructor and unload destructor of the library call them; the units'
// registrations go here, in dependency order, and are withdrawn in reverse.
void KvXMLInitialization();
void KvXMLFinalization();

}  // namespace Korvane
