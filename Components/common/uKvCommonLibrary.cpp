// Load and unload of kvcommon: the units' initializations in dependency
// order, their finalizations in reverse. Nothing else may depend on the
// order of C++ static initialisation.
#include "uKvCOMObj.h"
#include "uKvDateTimeUtils.h"
#include "uKvLogAppenders.h"
#include "uKvLogLayouts.h"
#include "uKvLogger.h"
#include "uKvNetEncoding.h"
#include "uKvSysUtils.h"
#include "uKvThreads.h"
#include "uKvTypes.h"

namespace Korvane {

namespace {

__attribute__((constructor)) void KvCommonLoad() {
  KvSysUtilsInitialization();
  KvThreadsInitialization();
  KvTypesInitialization();
  TKvTimeZones::ClassCreate();
  KvLogLayoutsInitialization();
  KvLogAppendersInitialization();
  KvCOMObjInitialization();
}

__attribute__((destructor)) void KvCommonUnload() {
  KvCOMObjFinalization();
  KvLoggerFinalization();
  TKvTimeZones::ClassDestroy();
  TKvNetEncoding::ClassDestroy();
  KvTypesFinalization();
  KvSysUtilsFinalization();
}

}  // namespace

}  // namespace Korvane
