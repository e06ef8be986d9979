// Load and unload of kvews_vcl.
#include "uKvEWSVclLibrary.h"

#include <mutex>

#include "VCL.fKvEWSAddressbookDialog.h"
#include "VCL.fKvEWSFolderDialog.h"
#include "VCL.fKvEWSProperties.h"
#include "VCL.uKvEWSSession.h"
#include "uKvEWSAddressbook.h"
#include "uKvEWSBase.h"
#include "uKvEWSFolderDialog.h"

namespace Korvane::Vcl {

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
  TLoad() { KvEWSVclInitialization(); }
  ~TLoad() {
    GUnloading = true;
    KvEWSVclFinalization();
  }
  TLoad(const TLoad&) = delete;
  TLoad& operator=(const TLoad&) = delete;
} GLoad;

}  // namespace

void KvEWSVclInitialization() {
  std::lock_guard<std::mutex> LLock(GLoadLock);
  if (GLoadCount++ > 0) return;
  // Forms streamed with the session component create it by its name.
  RegisterClass(TKvEWSSession::StaticClass());
  ShowProperties = &ShowProps;
  CreateAddressBookDialog = [](TComponent* AOwner, TKvEWSBaseSession* ASession) {
    return KvCreateAddressBookDialog(AOwner, ASession);
  };
  CreateFolderDialog = [](TKvEWSBaseSession* ASession) { return KvCreateFolderDialog(ASession); };
}

void KvEWSVclFinalization() {
  std::lock_guard<std::mutex> LLock(GLoadLock);
  if (GLoadCount == 0 || --GLoadCount > 0) return;
  if (!GUnloading) UnRegisterClass(TKvEWSSession::StaticClass());
  ShowProperties = nullptr;
  CreateAddressBookDialog = nullptr;
  CreateFolderDialog = nullptr;
}

int KvEWSVclInitializationCount() {
  std::lock_guard<std::mutex> LLock(GLoadLock);
  return GLoadCount;
}

}  // namespace Korvane::Vcl
