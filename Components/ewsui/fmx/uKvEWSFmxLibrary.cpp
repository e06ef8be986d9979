// Load and unload of kvews_fmx.
#include "uKvEWSFmxLibrary.h"

#include <mutex>

#include "FMX.fKvEWSProperties.h"
#include "FMX.uKvEWSSession.h"
#include "uKvEWSBase.h"

namespace Korvane::Fmx {

namespace {

std::mutex GLoadLock;
int GLoadCount = 0;
// Set while the library unloads: the class reference may live in the
// program (an inline function's static) and be gone by then, so it is not
// touched; the registry goes with the process.
bool GUnloading = false;

// A static object rather than load and unload functions: it is destroyed
// before kvews's hooks themselves (kvews was initialized first), so the
// unload never writes to a hook that is gone.
struct TLoad {
  TLoad() { KvEWSFmxInitialization(); }
  ~TLoad() {
    GUnloading = true;
    KvEWSFmxFinalization();
  }
  TLoad(const TLoad&) = delete;
  TLoad& operator=(const TLoad&) = delete;
} GLoad;

}  // namespace

void KvEWSFmxInitialization() {
  std::lock_guard<std::mutex> LLock(GLoadLock);
  if (GLoadCount++ > 0) return;
  // Forms streamed with the session component create it by its name.
  RegisterClass(TKvEWSSession::StaticClass());
  ShowProperties = &ShowProps;
}

void KvEWSFmxFinalization() {
  std::lock_guard<std::mutex> LLock(GLoadLock);
  if (GLoadCount == 0 || --GLoadCount > 0) return;
  if (!GUnloading) UnRegisterClass(TKvEWSSession::StaticClass());
  ShowProperties = nullptr;
}

int KvEWSFmxInitializationCount() {
  std::lock_guard<std::mutex> LLock(GLoadLock);
  return GLoadCount;
}

}  // namespace Korvane::Fmx
