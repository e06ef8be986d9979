// The exception classes of the class library.
//
// Exceptions are thrown by value and caught by reference. ClassName() answers
// the Pascal-style name ("EConvertError"), which appears in messages, HTTP
// replies and SOAP faults. Each class has a class reference (ExceptionClass)
// that can create an instance from a message, and, for classes with a code
// constructor, from a message and a code, so that registries can raise by class.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "RtlClasses.h"
#include "RtlFormat.h"
#include "RtlString.h"

namespace Korvane {

class Exception;

// Where a call was written (file and line), filled in at the call site. Our
// own type because clang 14 has no std::source_location over libstdc++ 12.
struct TSourceLocation {
  const char* FileName = "";
  unsigned Line = 0;
  static constexpr TSourceLocation current(const char* AFileName = __builtin_FILE(),
                                           unsigned ALine = __builtin_LINE()) {
    return TSourceLocation{AFileName, ALine};
  }
  const char* file_name() const { return FileName; }
  unsigned line() const { return Line; }
};

// The class reference of an exception class.
class TExceptionClassInfo : public TClassInfo {
 public:
  using TClassInfo::TClassInfo;
  virtual std::unique_ptr<Exception> Create(const String& AMsg) const = 0;
  // For a class with a (message, code) constructor the code is kept;
  // otherwise it is ignored.
  virtual std::unique_ptr<Exception> Create(const String& AMsg, Integer AErrorCode) const = 0;
  virtual bool HasCodeConstructor() const = 0;
};

using ExceptionClass = const TExceptionClassInfo*;

// Exceptions are made through the constructors that Exception declares for
// its hierarchy (KV_CONSTRUCTORS): (message) and (message, code).
template <class E>
class TExceptionClassOf final : public TExceptionClassInfo {
 public:
  using TExceptionClassInfo::TExceptionClassInfo;
  std::unique_ptr<Exception> Create(const String& AMsg) const override;
  std::unique_ptr<Exception> Create(const String& AMsg, Integer AErrorCode) const override;
  bool HasCodeConstructor() const override;
  TKvConstructorFn FindConstructor(const std::type_info& AKey) const override {
    return KvRtti::FindConstructorOf<E>(AKey);
  }
};

// Declares the class-reference members of an exception class. Use in the
// public section: KV_EXCEPTION(EMyError, Exception, u"uMyUnit")
#define KV_EXCEPTION_MEMBERS(ClassT, ParentT, UnitName)                                                     \
  using TKvInheritedClass = ParentT;                                                                        \
  static ::Korvane::ExceptionClass StaticClass() {                                                          \
    static const ::Korvane::TExceptionClassOf<ClassT> LInfo(u"" #ClassT, ParentT::StaticClass(), UnitName); \
    return &LInfo;                                                                                          \
  }                                                                                                         \
  ::Korvane::TClass ClassType() const override { return ClassT::StaticClass(); }                            \
  [[noreturn]] void Throw() const override { throw *this; }                                                 \
  std::unique_ptr<::Korvane::Exception> Clone() const override { return std::make_unique<ClassT>(*this); }

// As KV_EXCEPTION_MEMBERS, but the members are only declared here and
// defined once, in the class's .cpp, by
//   KV_EXCEPTION_DEFINITION(EMyError, u"uMyUnit")
// so that the class reference (and the class record with its constructors
// that it instantiates) is compiled in that one unit instead of in every
// unit that includes the header.
#define KV_EXCEPTION_MEMBERS_OUT_OF_LINE(ClassT, ParentT) \
  using TKvInheritedClass = ParentT;                      \
  static ::Korvane::ExceptionClass StaticClass();         \
  ::Korvane::TClass ClassType() const override;           \
  [[noreturn]] void Throw() const override;               \
  std::unique_ptr<::Korvane::Exception> Clone() const override;
#define KV_EXCEPTION_DEFINITION(ClassT, UnitName)                                                                  \
  ::Korvane::ExceptionClass ClassT::StaticClass() {                                                                \
    static const ::Korvane::TExceptionClassOf<ClassT> LInfo(u"" #ClassT, ClassT::TKvInheritedClass::StaticClass(), \
                                                            UnitName);                                             \
    return &LInfo;                                                                                                 \
  }                                                                                                                \
  ::Korvane::TClass ClassT::ClassType() const { return ClassT::StaticClass(); }                                    \
  void ClassT::Throw() const { throw *this; }                                                                      \
  std::unique_ptr<::Korvane::Exception> ClassT::Clone() const { return std::make_unique<ClassT>(*this); }

// Declares an exception class that adds nothing but its name.
#define KV_DECLARE_EXCEPTION(ClassT, ParentT, UnitName) \
  class ClassT : public ParentT {                       \
   public:                                              \
    using ParentT::ParentT;                             \
    KV_EXCEPTION_MEMBERS(ClassT, ParentT, UnitName)     \
  };
// The same with its members defined by KV_EXCEPTION_DEFINITION.
#define KV_DECLARE_EXCEPTION_OUT_OF_LINE(ClassT, ParentT) \
  class ClassT : public ParentT {                         \
   public:                                                \
    using ParentT::ParentT;                               \
    KV_EXCEPTION_MEMBERS_OUT_OF_LINE(ClassT, ParentT)     \
  };

class Exception : public std::exception {
 public:
  KV_CONSTRUCTORS(Exception, void(const String&), void(const String&, Integer))
  explicit Exception(const String& AMsg);
  Exception(StringView AFormat, TVarRecs AArgs);
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  ~Exception() override = default;

  static ExceptionClass StaticClass();
  virtual TClass ClassType() const { return StaticClass(); }
  String ClassName() const { return ClassType()->ClassName(); }
  bool InheritsFrom(TClass AClass) const { return ClassType()->InheritsFrom(AClass); }

  const String& Message() const { return FMessage; }
  void SetMessage(const String& AMsg);

  // Throws a copy of this exception as its most derived class.
  [[noreturn]] virtual void Throw() const { throw *this; }
  virtual std::unique_ptr<Exception> Clone() const { return std::make_unique<Exception>(*this); }

  // UTF-8 of the message.
  const char* what() const noexcept override { return FWhat.c_str(); }

 private:
  String FMessage;
  std::string FWhat;
};

template <class E>
std::unique_ptr<Exception> TExceptionClassOf<E>::Create(const String& AMsg) const {
  if (HasCodeConstructor()) return Create(AMsg, 0);
  return std::unique_ptr<Exception>(KvCreate<Exception>(this, AMsg));
}

template <class E>
std::unique_ptr<Exception> TExceptionClassOf<E>::Create(const String& AMsg, Integer AErrorCode) const {
  // A class without a code constructor ignores the code.
  if (!HasCodeConstructor()) return std::unique_ptr<Exception>(KvCreate<Exception>(this, AMsg));
  return std::unique_ptr<Exception>(KvCreate<Exception>(this, AMsg, AErrorCode));
}

template <class E>
bool TExceptionClassOf<E>::HasCodeConstructor() const {
  return FindConstructor(typeid(Exception * (const String&, Integer))) != nullptr;
}

// The silent exception: default handlers show no message for it.
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EAbort, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EConvertError, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EInvalidCast, Exception)
// An interface that the object does not answer (an "as" cast).
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EIntfCastError, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EAssertionFailed, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EArgumentException, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EArgumentOutOfRangeException, EArgumentException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EArgumentNilException, EArgumentException)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(ENotSupportedException, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(ENotImplemented, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EInvalidOperation, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EInvalidPointer, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EOutOfMemory, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EIntOverflow, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(ERangeError, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EDivByZero, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EMathError, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EInvalidOp, EMathError)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EZeroDivide, EMathError)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EOverflow, EMathError)
// The argument error of the mathematics unit.
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EInvalidArgument, EMathError)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EEncodingError, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EVariantError, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EVariantTypeCastError, EVariantError)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EVariantOverflowError, EVariantError)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EVariantInvalidOpError, EVariantError)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EVariantInvalidArgError, EVariantError)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EVariantBadVarTypeError, EVariantError)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EVariantBadIndexError, EVariantError)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EVariantArrayCreateError, EVariantError)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EStreamError, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EFCreateError, EStreamError)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EFOpenError, EStreamError)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EFilerError, EStreamError)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EReadError, EFilerError)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EWriteError, EFilerError)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EClassNotFound, EFilerError)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EListError, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EPropReadOnly, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EStringListError, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EParserError, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EComponentError, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EThread, Exception)
// A call of an operation that its class leaves abstract.
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EAbstractError, Exception)

// An operating-system error with the platform's error code.
class EOSError : public Exception {
 public:
  using Exception::Exception;
  EOSError(const String& AMsg, Integer AErrorCode) : Exception(AMsg), ErrorCode(static_cast<DWORD>(AErrorCode)) {}
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EOSError, Exception)
  DWORD ErrorCode = 0;
};

// A file input/output error with its code.
class EInOutError : public Exception {
 public:
  using Exception::Exception;
  EInOutError(const String& AMsg, Integer AErrorCode) : Exception(AMsg), ErrorCode(AErrorCode) {}
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EInOutError, Exception)
  Integer ErrorCode = 0;
};
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EFileNotFoundException, EInOutError)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EDirectoryNotFoundException, EInOutError)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EPathTooLongException, EInOutError)

// The text the platform gives for an error code ("" when it has none).
String SysErrorMessage(DWORD AErrorCode);
// Raises EOSError for the given code, or for the platform's last error:
// "System Error.  Code: %d.\n%s" (the class library's text).
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(DWORD AErrorCode);

// Assertions raise EAssertionFailed in every build type; they never abort.
// Message: "<text> (<file>, line <n>)", or "Assertion failure (...)" for no text.
[[noreturn]] void AssertFail(const String& AMessage,
                             TSourceLocation ALocation = TSourceLocation::current());
// Inline: the check costs next to nothing where it holds. A literal message
// becomes a String only when the check fails.
inline void Assert(bool ACondition, TSourceLocation ALocation = TSourceLocation::current()) {
  if (!ACondition) [[unlikely]]
    AssertFail(String(), ALocation);
}
inline void Assert(bool ACondition, const char16_t* AMessage,
                   TSourceLocation ALocation = TSourceLocation::current()) {
  if (!ACondition) [[unlikely]]
    AssertFail(String(AMessage ? AMessage : u""), ALocation);
}
inline void Assert(bool ACondition, const String& AMessage,
                   TSourceLocation ALocation = TSourceLocation::current()) {
  if (!ACondition) [[unlikely]]
    AssertFail(AMessage, ALocation);
}

// A size or count taken into a narrower integer type, as range-checked code
// takes it: ERangeError "Range check error" when it does not fit, never a
// silently cut value.
template <class T, class V>
T RangeChecked(V AValue) {
  if (!std::in_range<T>(AValue)) throw ERangeError(u"Range check error");
  return static_cast<T>(AValue);
}

// Raises EAbstractError "Abstract Error": the body of an abstract operation
// that a class declares so that partial descendants can still be made.
[[noreturn]] void AbstractError();

// Raises a new instance of AClass with AMsg (and code, where the class takes one).
[[noreturn]] void RaiseClass(ExceptionClass AClass, const String& AMsg);
[[noreturn]] void RaiseClass(ExceptionClass AClass, const String& AMsg, Integer AErrorCode);

// ---------------------------------------------------------------------------
// The platform's per-thread last error, in the Windows numbering that the
// stand-ins under Platform/ report.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PASSWORD = 86;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;
constexpr DWORD ERROR_BADDB = 1009;
constexpr DWORD ERROR_REGISTRY_IO_FAILED = 1016;
constexpr DWORD ERROR_KEY_DELETED = 1018;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_CANCELLED = 1223;

DWORD GetLastError();
void SetLastError(DWORD AErrorCode);

}  // namespace Korvane
