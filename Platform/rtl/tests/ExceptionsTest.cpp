/*
 * Checks the library's exception classes: names, parents, creation through class references,
 * throwing from a base pointer, Assert, and errors raised from the system's last error code. Each
 * test sets up its own state and inspects the object it created or caught.
 */
#include <gtest/gtest.h>

#include "Rtl.h"

using namespace Korvane;

namespace {

TEST(RtlExceptions, ClassNamesParentsAndClassReferences) {
  struct Row {
    ExceptionClass Class;
    const char16_t* Name;
    TClass Parent;
  };
  const Row rows[] = {
      {Exception::StaticClass(), u"Exception", TObject::StaticClass()},
      {EAbort::StaticClass(), u"EAbort", Exception::StaticClass()},
      {EConvertError::StaticClass(), u"EConvertError", Exception::StaticClass()},
      {EOSError::StaticClass(), u"EOSError", Exception::StaticClass()},
      {EFOpenError::StaticClass(), u"EFOpenError", EStreamError::StaticClass()},
      {EArgumentOutOfRangeException::StaticClass(), u"EArgumentOutOfRangeException",
       EArgumentException::StaticClass()},
      {EFileNotFoundException::StaticClass(), u"EFileNotFoundException", EInOutError::StaticClass()},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.Class->ClassName(), r.Name);
    EXPECT_EQ(r.Class->ClassParent(), r.Parent);
    // Created through a base-typed reference, yet the object must be of the row's class.
    std::unique_ptr<Exception> e = r.Class->Create(u"msg");
    EXPECT_EQ(e->ClassName(), r.Name);
    EXPECT_EQ(e->ClassType(), r.Class);
    EXPECT_EQ(e->Message(), u"msg");
  }
  EXPECT_EQ(EConvertError::StaticClass()->QualifiedClassName(), u"System.SysUtils.EConvertError");
}

TEST(RtlExceptions, ThrowKeepsTheMostDerivedClassAndCodes) {
  std::unique_ptr<Exception> e = EOSError::StaticClass()->Create(u"os", 5);
  try {
    // e is typed as Exception; the handler below is reached only if Throw raises the object's own
    // class.
    e->Throw();
  } catch (const EOSError& os) {
    EXPECT_EQ(os.ErrorCode, 5u);
    EXPECT_STREQ(os.what(), "os");
    return;
  }
  FAIL();
}

TEST(RtlExceptions, AssertionsRaiseWithTextAndLocation) {
  try {
    Assert(false, u"broken invariant");
    FAIL();
  } catch (const EAssertionFailed& e) {
    // rfind with start 0 can match only at the beginning, so this tests how the message starts.
    EXPECT_EQ(e.Message().rfind(u"broken invariant (", 0), 0u);
    EXPECT_NE(e.Message().find(u"ExceptionsTest.cpp, line "), String::npos);
  }
  EXPECT_NO_THROW(Assert(true, u"fine"));
  try {
    Assert(false);
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message().rfind(u"Assertion failure (", 0), 0u);
  }
}

TEST(RtlExceptions, LastOSErrorTextAndCode) {
  // Must come directly before the raise: another system call in between could replace the thread's
  // last error.
  SetLastError(ERROR_INVALID_PARAMETER);
  try {
    RaiseLastOSError();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(e.Message(), u"System Error.  Code: 87.\nThe parameter is incorrect.");
  }
}

}  // namespace
