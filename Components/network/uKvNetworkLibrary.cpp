// Load and unload of kvnetwork: the units' initializations in the order of
// their dependencies, their finalizations in reverse. Later units (the
// transports' bindings, the server) add their steps here.
namespace {

__attribute__((constructor)) void KvNetworkLoad() {}

__attribute__((destructor)) void KvNetworkUnload() {}

}  // namespace
