// The system's exception classes, the exception-class registry and the
// system queries every library uses.
#pragma once

#include "Rtl.h"

// Resource strings.
inline constexpr char16_t SErrorCodeInUse[] = u"ErrorCode %d is already in use by %s!;";

// Base class of the system's own errors: a message and a numeric code.
class EKvException : public Exception {
 public:
  using Exception::Exception;
  EKvException(const String& AMsg, Integer AErrorCode) : Exception(AMsg), FErrorCode(AErrorCode) {}
  EKvException(StringView AMsg, TVarRecs AArgs, Integer AErrorCode)
      : Exception(AMsg, AArgs), FErrorCode(AErrorCode) {}
  KV_EXCEPTION_MEMBERS(EKvException, Exception, u"uKvSysUtils")

  Integer ErrorCode() const { return FErrorCode; }

 protected:
  Integer FErrorCode = 0;
};

// The silent exception with a code: ends an operation without an error
// message. It is not an EKvException.
class EKvAbort : public EAbort {
 public:
  using EAbort::EAbort;
  EKvAbort(const String& AMsg, Integer AErrorCode) : EAbort(AMsg), FErrorCode(AErrorCode) {}
  EKvAbort(StringView AMsg, TVarRecs AArgs, Integer AErrorCode) : EAbort(AMsg, AArgs), FErrorCode(AErrorCode) {}
  KV_EXCEPTION_MEMBERS(EKvAbort, EAbort, u"uKvSysUtils")

  Integer ErrorCode() const { return FErrorCode; }

 protected:
  Integer FErrorCode = 0;
};

// Class references of the two families. They are all exception class
// references; the registry takes any of them.
using EKvExceptionClass = ExceptionClass;
using EKvAbortClass = ExceptionClass;

// Registers AClass under AErrorGroup (case-sensitive) and AErrorCode, so that
// an error that crosses a process or COM boundary is raised again as the
// same class. The same class twice is ignored; a different class under a
// taken group and code fails an assertion (outside the development environment).
void KvRegisterExceptionClass(const String& AErrorGroup, Integer AErrorCode, ExceptionClass AClass);
// The class registered for the group and code, or nil. An empty group
// matches the first row with the code.
ExceptionClass KvGetExceptionClass(const String& AErrorGroup, Integer AErrorCode);
// The registered class whose name equals AClassName without regard to ASCII
// case, or nil; AErrorCode (when given) receives its code, or 0.
ExceptionClass KvGetExceptionClassByName(const String& AClassName, Integer* AErrorCode);

// True when a top-level window of the development environment exists.
bool KvIsIDERunning();

// Unit initialization and finalization, run by the library in order.
void KvSysUtilsInitialization();
void KvSysUtilsFinalization();
