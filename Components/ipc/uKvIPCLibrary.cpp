// Load and unload of kvipc. Nothing may depend on the order of C++ static
// initialisation.
#include "uKvIPCLibrary.h"

#include <mutex>

#include "uKvAppServer_Modules.h"
#include "uKvGlobalVars.h"
#include "uKvIPCLogAppenders.h"
#include "uKvInvoker.h"
#include "uKvSOAPClient.h"
#include "uKvSOAPTypes.h"

namespace Korvane {

namespace {

std::mutex GLoadLock;
Integer GLoadCount = 0;

__attribute__((constructor)) void KvIPCLoad() { KvIPCInitialization(); }
__attribute__((destructor)) void KvIPCUnload() { KvIPCFinalization(); }

}  // namespace

void KvIPCInitialization() {
  std::lock_guard<std::mutex> LLock(GLoadLock);
  if (GLoadCount++ > 0) return;
  KvGlobalVarsInitialization();
  KvIPCLogAppendersInitialization();
  KvSOAPTypesInitialization();
  RegisterClass(TKvSessionHeader::StaticClass());
  if (!DefSessionHeaderClass) DefSessionHeaderClass = TKvSessionHeader::StaticClass();
}

void KvIPCFinalization() {
  std::lock_guard<std::mutex> LLock(GLoadLock);
  if (GLoadCount == 0 || --GLoadCount > 0) return;
  // The serializer helpers stay registered for the life of the process;
  // the seams a test may have left are let go.
  KvSetSOAPClock(nullptr);
  KvSetSOAPGUIDSource(nullptr);
  KvAppServerModulesFinalization();
  KvGlobalVarsFinalization();
}

Integer KvIPCLoadCount() {
  std::lock_guard<std::mutex> LLock(GLoadLock);
  return GLoadCount;
}

}  // namespace Korvane
