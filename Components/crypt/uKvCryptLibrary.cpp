// Load and unload of kvcrypt: the stand-ins' modules are registered first,
// then the units' initializations run; finalizations in reverse.
#include "WinBCrypt.h"
#include "WinCryptApi.h"
#include "uKvBCryptH.h"
#include "uKvNCryptH.h"
#include "uKvWinCrypt.h"

namespace Korvane {

namespace {

__attribute__((constructor)) void KvCryptLoad() {
  WinCryptRegisterModules();
  WinBCryptRegisterModules();
  KvWinCryptInitialization();
  KvBCryptHInitialization();
}

__attribute__((destructor)) void KvCryptUnload() {
  KvNCryptHFinalization();
  KvBCryptHFinalization();
  KvWinCryptFinalization();
}

}  // namespace

}  // namespace Korvane
