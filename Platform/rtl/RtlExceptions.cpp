/*
 * Gives exceptions their two message forms and class references, turns error codes into raised
 * exceptions, and deals with exceptions caught while an object is being released. Raising by code
 * starts from a per-thread error value: RaiseLastOSError reads it, SysErrorMessage supplies the
 * text and an EOSError carries both. Raising by class goes through a class reference, which
 * creates an instance that throws a copy of itself. On release paths KvHandleReleaseException ends
 * the exception's journey by passing it to an installable handler or writing a line to stderr.
 * That handler is shared by all threads behind a mutex.
 */
#include "RtlExceptions.h"

#include <cstdio>
#include <mutex>

namespace Korvane {

namespace {
// Each thread starts at 0 and sees only the value that it set itself.
thread_local DWORD GLastError = 0;
}

DWORD GetLastError() { return GLastError; }
void SetLastError(DWORD AErrorCode) { GLastError = AErrorCode; }

// The text is kept twice, so that what(), which is noexcept, can hand out a pointer to ready UTF-8
// without converting anything.
Exception::Exception(const String& AMsg) : FMessage(AMsg), FWhat(StringToUtf8(AMsg)) {}

Exception::Exception(StringView AFormat, TVarRecs AArgs) : Exception(Format(AFormat, AArgs)) {}

// Both forms must change together, or Message() and what() would disagree. A pointer obtained from
// what() earlier must not be used after this call.
void Exception::SetMessage(const String& AMsg) {
  FMessage = AMsg;
  FWhat = StringToUtf8(AMsg);
}

ExceptionClass Exception::StaticClass() {
  // Built on the first call, which also builds the parent's reference through the constructor
  // argument. No order of static initialization between units is therefore needed.
  static const TExceptionClassOf<Exception> LInfo(u"Exception", TObject::StaticClass(), u"System.SysUtils");
  return &LInfo;
}

// The texts are fixed English and don't depend on the system's language. A code without a case,
// such as ERROR_CANCELLED (1223), gives an empty string.
String SysErrorMessage(DWORD AErrorCode) {
  switch (AErrorCode) {
    case ERROR_SUCCESS: return u"The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return u"The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND: return u"The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED: return u"Access is denied.";
    case ERROR_INVALID_HANDLE: return u"The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return u"Not enough memory resources are available to process this command.";
    case ERROR_INVALID_DATA: return u"The data is invalid.";
    case ERROR_NOT_SUPPORTED: return u"The request is not supported.";
    case ERROR_INVALID_PARAMETER: return u"The parameter is incorrect.";
    case ERROR_INSUFFICIENT_BUFFER: return u"The data area passed to a system call is too small.";
    case ERROR_MOD_NOT_FOUND: return u"The specified module could not be found.";
    case ERROR_PROC_NOT_FOUND: return u"The specified procedure could not be found.";
    case ERROR_ALREADY_EXISTS: return u"Cannot create a file when that file already exists.";
    case ERROR_MORE_DATA: return u"More data is available.";
    case ERROR_NO_MORE_ITEMS: return u"No more data is available.";
    case ERROR_INVALID_FLAGS: return u"Invalid flags.";
    case ERROR_BADDB: return u"The configuration registry database is corrupt.";
    case ERROR_REGISTRY_IO_FAILED:
      return u"An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or "
             u"write out, or flush, one of the files that contain the system's image of the registry.";
    case ERROR_KEY_DELETED: return u"Illegal operation attempted on a registry key that has been marked for deletion.";
    case ERROR_NO_UNICODE_TRANSLATION:
      return u"No mapping for the Unicode character exists in the target multi-byte code page.";
    case 1: return u"Incorrect function.";
    case 29: return u"The system cannot write to the specified device.";
    case 38: return u"Reached the end of the file.";
    case 53: return u"The network path was not found.";
    case 64: return u"The specified network name is no longer available.";
    // Same value as ERROR_INVALID_PASSWORD; a further case under that name would be a duplicate
    // label and would not compile.
    case 86: return u"The specified network password is not correct.";
    case 109: return u"The pipe has been ended.";
    case 121: return u"The semaphore timeout period has expired.";
    case 123: return u"The filename, directory name, or volume label syntax is incorrect.";
    case 206: return u"The filename or extension is too long.";
    case 230: return u"The pipe state is invalid.";
    case 231: return u"All pipe instances are busy.";
    case 232: return u"The pipe is being closed.";
    case 233: return u"No process is on the other end of the pipe.";
    case 535: return u"There is a process on other end of the pipe.";
    case 995: return u"The I/O operation has been aborted because of either a thread exit or an application request.";
    case 996: return u"Overlapped I/O event is not in a signaled state.";
    case 997: return u"Overlapped I/O operation is in progress.";
    case 1326: return u"The user name or password is incorrect.";
    default: return String();
  }
}

// Reads the calling thread's value, so call it before anything else can overwrite that value.
void RaiseLastOSError() { RaiseLastOSError(GetLastError()); }

void RaiseLastOSError(DWORD AErrorCode) {
  String msg;
  // Code 5 gives "System Error.  Code: 5.", a line break and "Access is denied."; code 1223 has no
  // text, so nothing follows the break. Code 0 names no error and gets the general sentence
  // instead.
  if (AErrorCode != 0)
    msg = Format(u"System Error.  Code: %d.\n%s", {static_cast<int64_t>(AErrorCode), SysErrorMessage(AErrorCode)});
  else
    msg = u"A call to an OS function failed";
  throw EOSError(msg, static_cast<Integer>(AErrorCode));
}

static String LocationText(const TSourceLocation& ALocation) {
  return Format(u" (%s, line %d)", {Utf8ToString(ALocation.file_name()), static_cast<int64_t>(ALocation.line())});
}

// The Assert overloads pass their own ALocation on; relying on the default argument there would
// report the header's line instead of the caller's.
void AssertFail(const String& AMessage, TSourceLocation ALocation) {
  String msg = AMessage.empty() ? String(u"Assertion failure") : AMessage;
  throw EAssertionFailed(msg + LocationText(ALocation));
}

void AbstractError() { throw EAbstractError(u"Abstract Error"); }

// AClass is dereferenced unchecked and must not be null. Throw() is virtual and throws a copy as
// the most derived class, so handlers for that class match; the instance made by Create is freed
// as the stack unwinds.
void RaiseClass(ExceptionClass AClass, const String& AMsg) {
  AClass->Create(AMsg)->Throw();
  // Throw() is declared noreturn; an override that did return would run into undefined behaviour
  // here.
  __builtin_unreachable();
}

void RaiseClass(ExceptionClass AClass, const String& AMsg, Integer AErrorCode) {
  AClass->Create(AMsg, AErrorCode)->Throw();
  __builtin_unreachable();
}

// ---------------------------------------------------------------------------
// Exceptions on release paths

namespace {

// Lock guards Handler. An empty Handler selects WriteReleaseException.
struct TReleaseHandlerSlot {
  std::mutex Lock;
  TReleaseExceptionHandler Handler;
};

// A local static is constructed on first use, so the slot can also be reached while other units
// are still initializing.
TReleaseHandlerSlot& ReleaseHandlerSlot() {
  static TReleaseHandlerSlot LSlot;
  return LSlot;
}

void WriteReleaseException(std::exception_ptr AException) {
  std::string LLine = "Exception raised while releasing an object: ";
  try {
    // Rethrowing is the way to get at the type behind an exception_ptr. Exception must be caught
    // before std::exception, its base, or the class name would be lost from the line.
    std::rethrow_exception(AException);
  } catch (const Exception& E) {
    LLine += StringToUtf8(E.ClassName()) + ": " + E.what();
  } catch (const std::exception& E) {
    LLine += std::string("std::exception: ") + E.what();
  } catch (...) {
    LLine += "unknown exception";
  }
  // One line, whatever the message holds.
  for (char& c : LLine)
    if (c == '\n' || c == '\r') c = ' ';
  // Added after the replacement loop, which would otherwise turn this line end into a space too.
  LLine += '\n';
  std::fwrite(LLine.data(), 1, LLine.size(), stderr);
}

}  // namespace

// Returns the previous handler, so a caller can put it back later; an empty AHandler restores the
// line on stderr. The old handler may still be running in another thread when this returns,
// because it is called from a copy outside the lock.
TReleaseExceptionHandler KvSetReleaseExceptionHandler(TReleaseExceptionHandler AHandler) {
  TReleaseHandlerSlot& LSlot = ReleaseHandlerSlot();
  std::lock_guard LGuard(LSlot.Lock);
  return std::exchange(LSlot.Handler, std::move(AHandler));
}

// Meant to be called from within a catch block; with no exception being handled it does nothing.
// Being noexcept, it must swallow whatever the handler or the writer throws, or the program would
// terminate.
void KvHandleReleaseException() noexcept {
  std::exception_ptr LException = std::current_exception();
  if (!LException) return;
  try {
    TReleaseExceptionHandler LHandler;
    {
      // The handler is copied under the lock and called after it is released. It may therefore
      // call KvSetReleaseExceptionHandler itself, which would otherwise lock the same
      // non-recursive mutex twice.
      TReleaseHandlerSlot& LSlot = ReleaseHandlerSlot();
      std::lock_guard LGuard(LSlot.Lock);
      LHandler = LSlot.Handler;
    }
    if (LHandler)
      LHandler(LException);
    else
      WriteReleaseException(LException);
  } catch (...) {
    // A handler that raises, or no memory for the line: nothing more can be done here.
  }
}

// One line for each class declared out of line in the header. The order is free, because
// StaticClass() asks for its parent's reference on first use: EVariantTypeCastError leads to
// EVariantError, and that to Exception.
KV_EXCEPTION_DEFINITION(EAbort, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EConvertError, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EInvalidCast, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EIntfCastError, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EAssertionFailed, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EArgumentException, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EArgumentOutOfRangeException, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EArgumentNilException, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(ENotSupportedException, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(ENotImplemented, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EInvalidOperation, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EInvalidPointer, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EOutOfMemory, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EIntOverflow, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(ERangeError, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EDivByZero, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EMathError, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EInvalidOp, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EZeroDivide, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EOverflow, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EInvalidArgument, u"System.Math")
KV_EXCEPTION_DEFINITION(EEncodingError, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EVariantError, u"System.Variants")
KV_EXCEPTION_DEFINITION(EVariantTypeCastError, u"System.Variants")
KV_EXCEPTION_DEFINITION(EVariantOverflowError, u"System.Variants")
KV_EXCEPTION_DEFINITION(EVariantInvalidOpError, u"System.Variants")
KV_EXCEPTION_DEFINITION(EVariantInvalidArgError, u"System.Variants")
KV_EXCEPTION_DEFINITION(EVariantBadVarTypeError, u"System.Variants")
KV_EXCEPTION_DEFINITION(EVariantBadIndexError, u"System.Variants")
KV_EXCEPTION_DEFINITION(EVariantArrayCreateError, u"System.Variants")
KV_EXCEPTION_DEFINITION(EStreamError, u"System.Classes")
KV_EXCEPTION_DEFINITION(EFCreateError, u"System.Classes")
KV_EXCEPTION_DEFINITION(EFOpenError, u"System.Classes")
KV_EXCEPTION_DEFINITION(EFilerError, u"System.Classes")
KV_EXCEPTION_DEFINITION(EReadError, u"System.Classes")
KV_EXCEPTION_DEFINITION(EWriteError, u"System.Classes")
KV_EXCEPTION_DEFINITION(EClassNotFound, u"System.Classes")
KV_EXCEPTION_DEFINITION(EListError, u"System.Classes")
KV_EXCEPTION_DEFINITION(EPropReadOnly, u"System.Classes")
KV_EXCEPTION_DEFINITION(EStringListError, u"System.Classes")
KV_EXCEPTION_DEFINITION(EParserError, u"System.Classes")
KV_EXCEPTION_DEFINITION(EComponentError, u"System.Classes")
KV_EXCEPTION_DEFINITION(EThread, u"System.Classes")
KV_EXCEPTION_DEFINITION(EAbstractError, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EOSError, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EInOutError, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EFileNotFoundException, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EDirectoryNotFoundException, u"System.SysUtils")
KV_EXCEPTION_DEFINITION(EPathTooLongException, u"System.SysUtils")

}  // namespace Korvane
