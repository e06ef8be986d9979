// Load and unload of kvxml. Nothing may depend on the order of C++ static
// initialisation.
#include "uKvXMLLibrary.h"

#include "uKvJSONSerializer.h"
#include "uKvSerializerHelpers.h"
#include "uKvXPath.h"

#include <mutex>

namespace Korvane {

namespace {

std::mutex GLoadLock;
int GLoadCount = 0;

__attribute__((constructor)) void KvXMLLoad() { KvXMLInitialization(); }
__attribute__((destructor)) void KvXMLUnload() { KvXMLFinalization(); }

}  // namespace

void KvXMLInitialization() {
  std::lock_guard<std::mutex> LLock(GLoadLock);
  if (GLoadCount++ > 0) return;
  // Registrations of the units, in their order.
  KvXPathInitialization();
  KvRegisterStandardSerializerHelpers();
  KvRegisterJSONSerializers();
}

void KvXMLFinalization() {
  std::lock_guard<std::mutex> LLock(GLoadLock);
  if (GLoadCount == 0 || --GLoadCount > 0) return;
  // Withdrawals, in reverse order of the registrations.
  KvXPathFinalization();
}

} // namespace Korvane
