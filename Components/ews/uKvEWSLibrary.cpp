// Load and unload of kvews. Nothing may depend on the order of C++ static
// initialisation.
#include "uKvEWSLibrary.h"

#include <mutex>

#include "uKvEWSProps_Private.h"
#include "uKvEWSTypes.h"
#include "uKvXMLLibrary.h"
#include "uKvXMLSchema.h"

namespace Korvane {

namespace {

std::mutex GLoadLock;
int GLoadCount = 0;

__attribute__((constructor)) void KvEWSLoad() { KvEWSInitialization(); }
__attribute__((destructor)) void KvEWSUnload() { KvEWSFinalization(); }

}  // namespace

void KvEWSInitialization() {
  std::lock_guard<std::mutex> LLock(GLoadLock);
  if (GLoadCount++ > 0) return;
  // The serializer registry that the enumeration texts go through.
  KvXMLInitialization();
  // The generated units' tables: types found by name, classes by short name.
  KvEWSRegisterEnumerations();
  // The schema classes name their children "t:" and "m:": an answer may bind
  // those namespaces to other prefixes, or print them as its default.
  KvXMLSchemaBindPrefix(u"t", u"http://schemas.microsoft.com/exchange/services/2006/types");
  KvXMLSchemaBindPrefix(u"m", u"http://schemas.microsoft.com/exchange/services/2006/messages");
  KvEWSRegisterClasses();
  KvEWSPropsInitialization();
}

void KvEWSFinalization() {
  std::lock_guard<std::mutex> LLock(GLoadLock);
  if (GLoadCount == 0 || --GLoadCount > 0) return;
  KvEWSPropsFinalization();
  KvXMLFinalization();
}

int KvEWSInitializationCount() {
  std::lock_guard<std::mutex> LLock(GLoadLock);
  return GLoadCount;
}

}  // namespace Korvane
