// Load and unload of kvxml. Nothing may depend on the order of C++ static
// initialisation.
#include "uKvXMLLibrary.h"

#include <mutex>

#include "uKvJSON.h"
#include "uKvJSONSerializer.h"
#include "uKvSerializer.h"
#include "uKvSerializerHelpers.h"
#include "uKvXMLDOMSerializers.h"
#include "uKvXMLSerializer.h"
#include "uKvXPath.h"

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
  KvSerializerInitialization();
  KvJSONInitialization();
  KvRegisterStandardSerializerHelpers();
  KvXMLSerializerInitialization();
  KvRegisterJSONSerializers();
  KvXMLDOMInitialization();
}

void KvXMLFinalization() {
  std::lock_guard<std::mutex> LLock(GLoadLock);
  if (GLoadCount == 0 || --GLoadCount > 0) return;
  // Withdrawals, in reverse order of the registrations.
  KvXMLDOMFinalization();
  KvFreeSerializerHelpers();
  KvJSONFinalization();
  KvXPathFinalization();
}

}  // namespace Korvane
