// Load and unload of kvcrypt: the stand-in's modules are registered first,
// then the units' initializations run; finalizations in reverse.
#include "WinCryptApi.h"
#include "uKvWinCrypt.h"

namespace Korvane {

namespace {

__attribute__((constructor)) void KvCryptLoad() {
  WinCryptRegisterModules();
  KvWinCryptInitialization();
}

__attribute__((destructor)) void KvCryptUnload() { KvWinCryptFinalization(); }

}  // namespace

}  // namespace Korvane
