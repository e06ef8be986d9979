// The registry's load and unload, called by the library's initialization, and
// what it holds, for the tests.
#pragma once

#include <cstddef>
#include <vector>

#include "uKvEWSProps.h"

namespace Korvane {

// Creates the maps and registers the static definitions in their load order.
void KvEWSPropsInitialization();
// Frees the maps (never a definition).
void KvEWSPropsFinalization();

size_t KvEWSRegisteredPropCount();
size_t KvEWSRegisteredFieldCount();
size_t KvEWSParentCount();
// The registered definitions in registration order (empty when unloaded).
std::vector<PKvEWSPropDef> KvEWSRegisteredProps();
std::vector<PKvEWSFieldDef> KvEWSRegisteredFields();

}  // namespace Korvane
