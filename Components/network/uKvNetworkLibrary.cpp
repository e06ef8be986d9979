// Load and unload of kvnetwork: the units' initializations in the order of
// their dependencies, their finalizations in reverse. Later units (the
// transports' bindings, the server) add their steps here.
#include "WinHttpApiModule.h"
#include "WinNetModules.h"
#include "uKvHTTPClient.h"
#include "uKvWLAN.h"

namespace Korvane {

namespace {

__attribute__((constructor)) void KvNetworkLoad() {
  // The platform's HTTP stacks, found by name by the transports' bindings.
  WinNetRegisterModules();
  // The HTTP Server API, found by name by the server's binding.
  HttpApiRegisterModule();
}

__attribute__((destructor)) void KvNetworkUnload() {
  // A hook left by a library that unloads before us must not be called.
  KvOnGetOAuthAuthorizeForm = nullptr;
  KvSetTickCountSource(nullptr);
  KvWlanUnload();
}

}  // namespace

}  // namespace Korvane
