// Load and unload of kvnetwork: the units' initializations in the order of
// their dependencies, their finalizations in reverse. Later units (the
// transports' bindings, the server) add their steps here.
#include "uKvHTTPClient.h"

namespace Korvane {

namespace {

__attribute__((constructor)) void KvNetworkLoad() {
  // Nothing to set up yet: the sign-in hook starts empty by itself.
}

__attribute__((destructor)) void KvNetworkUnload() {
  // A hook left by a library that unloads before us must not be called.
  KvOnGetOAuthAuthorizeForm = nullptr;
  KvSetTickCountSource(nullptr);
}

}  // namespace

} // namespace Korvane
