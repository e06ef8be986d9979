#include "uKvSysUtils.h"

#include <vector>

#include "WinUser.h"

namespace {

// One registration.
class TExceptionClass {
 public:
  TExceptionClass(const String& AErrorGroup, ExceptionClass AClass, Integer AErrorCode)
      : FErrorGroup(AErrorGroup), FExceptionClass(AClass), FErrorCode(AErrorCode) {}
  String FErrorGroup;
  ExceptionClass FExceptionClass;
  Integer FErrorCode;
};

// Registration order; created by the first registration. Registrations run
// at start-up before other threads read, so no lock is taken.
std::vector<TExceptionClass>* GExceptionClasses = nullptr;

}  // namespace

ExceptionClass KvGetExceptionClass(const String& AErrorGroup, Integer AErrorCode) {
  if (!GExceptionClasses) return nullptr;
  for (const auto& row : *GExceptionClasses)
    if (row.FErrorCode == AErrorCode && (AErrorGroup.empty() || AErrorGroup == row.FErrorGroup))
      return row.FExceptionClass;
  return nullptr;
}

void KvRegisterExceptionClass(const String& AErrorGroup, Integer AErrorCode, ExceptionClass AClass) {
  if (!GExceptionClasses) GExceptionClasses = new std::vector<TExceptionClass>();
  ExceptionClass LFound = KvGetExceptionClass(AErrorGroup, AErrorCode);
  if (!LFound) {
    GExceptionClasses->emplace_back(AErrorGroup, AClass, AErrorCode);
    return;
  }
  if (LFound == AClass || KvIsIDERunning()) return;
  AssertFail(Format(SErrorCodeInUse, {AErrorCode, LFound->ClassName()}));
}

ExceptionClass KvGetExceptionClassByName(const String& AClassName, Integer* AErrorCode) {
  if (AErrorCode) *AErrorCode = 0;
  if (!GExceptionClasses) return nullptr;
  for (const auto& row : *GExceptionClasses)
    if (SameText(row.FExceptionClass->ClassNamePtr(), AClassName)) {
      if (AErrorCode) *AErrorCode = row.FErrorCode;
      return row.FExceptionClass;
    }
  return nullptr;
}

// Window classes of the development environment's application window, main
// window, alignment palette and property inspector.
bool KvIsIDERunning() {
  return FindWindowW(u"TAppBuilder", nullptr) || FindWindowW(u"TAlignPalette", nullptr) ||
         FindWindowW(u"TPropertyInspector", nullptr) || FindWindowW(u"TIDEApplication", nullptr);
}

void KvSysUtilsInitialization() { GExceptionClasses = nullptr; }

void KvSysUtilsFinalization() {
  delete GExceptionClasses;
  GExceptionClasses = nullptr;
}
