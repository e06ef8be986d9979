#include <gtest/gtest.h>

#include "WinUser.h"
#include "uKvSysUtils.h"

using namespace Korvane;

namespace {

class EAppError : public EKvException {
 public:
  using EKvException::EKvException;
  KV_EXCEPTION_MEMBERS(EAppError, EKvException, u"uApp")
};
class EOtherError : public EKvException {
 public:
  using EKvException::EKvException;
  KV_EXCEPTION_MEMBERS(EOtherError, EKvException, u"uApp")
};
class EThirdError : public EKvException {
 public:
  using EKvException::EKvException;
  KV_EXCEPTION_MEMBERS(EThirdError, EKvException, u"uApp")
};

// Each test starts from an empty registry, as after the library loads.
class ExceptionRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    KvSysUtilsFinalization();
    KvSysUtilsInitialization();
  }
  void TearDown() override {
    KvSysUtilsFinalization();
    KvSysUtilsInitialization();
  }
};

TEST_F(ExceptionRegistry, LookupsBeforeAnyRegistrationFindNothing) {
  Integer code = 77;
  EXPECT_EQ(KvGetExceptionClass(u"grp", 1), nullptr);
  EXPECT_EQ(KvGetExceptionClass(u"", 1), nullptr);
  EXPECT_EQ(KvGetExceptionClassByName(u"EAppError", &code), nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(KvGetExceptionClassByName(u"EAppError", nullptr), nullptr);
}

TEST_F(ExceptionRegistry, SameClassTwiceKeepsOneRowAndRaisesNothing) {
  KvRegisterExceptionClass(u"grp", 5, EAppError::StaticClass());
  EXPECT_NO_THROW(KvRegisterExceptionClass(u"grp", 5, EAppError::StaticClass()));
  EXPECT_EQ(KvGetExceptionClass(u"grp", 5), EAppError::StaticClass());
  // Another code for the same class finds the first row by name.
  KvRegisterExceptionClass(u"grp", 6, EAppError::StaticClass());
  Integer code = -1;
  EXPECT_EQ(KvGetExceptionClassByName(u"EAppError", &code), EAppError::StaticClass());
  EXPECT_EQ(code, 5);
}

TEST_F(ExceptionRegistry, DifferentClassUnderTakenCodeFailsTheAssertionAndKeepsTheFirst) {
  KvRegisterExceptionClass(u"grp", 5, EAppError::StaticClass());
  try {
    KvRegisterExceptionClass(u"grp", 5, EOtherError::StaticClass());
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"ErrorCode 5 is already in use by EAppError!;"), String::npos)
        << StringToUtf8(e.Message());
    EXPECT_EQ(e.ClassName(), u"EAssertionFailed");
  }
  EXPECT_EQ(KvGetExceptionClass(u"grp", 5), EAppError::StaticClass());
}

TEST_F(ExceptionRegistry, EmptyGroupMatchesAnyGroupForTheCode) {
  KvRegisterExceptionClass(u"first", 9, EAppError::StaticClass());
  EXPECT_EQ(KvGetExceptionClass(u"", 9), EAppError::StaticClass());
  // Registering under the empty group counts as taken.
  EXPECT_NO_THROW(KvRegisterExceptionClass(u"", 9, EAppError::StaticClass()));
  try {
    KvRegisterExceptionClass(u"", 9, EOtherError::StaticClass());
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"ErrorCode 9 is already in use by EAppError!;"), String::npos);
  }
  // A non-empty group whose only holder of the code is another group adds a row.
  KvRegisterExceptionClass(u"second", 9, EOtherError::StaticClass());
  EXPECT_EQ(KvGetExceptionClass(u"second", 9), EOtherError::StaticClass());
  EXPECT_EQ(KvGetExceptionClass(u"first", 9), EAppError::StaticClass());
  EXPECT_EQ(KvGetExceptionClass(u"", 9), EAppError::StaticClass());
}

TEST_F(ExceptionRegistry, GroupsAreCaseSensitiveNamesAreNot) {
  KvRegisterExceptionClass(u"Net", 1, EAppError::StaticClass());
  KvRegisterExceptionClass(u"net", 1, EOtherError::StaticClass());
  EXPECT_EQ(KvGetExceptionClass(u"Net", 1), EAppError::StaticClass());
  EXPECT_EQ(KvGetExceptionClass(u"net", 1), EOtherError::StaticClass());
  EXPECT_EQ(KvGetExceptionClass(u"NET", 1), nullptr);

  Integer code = 0;
  KvRegisterExceptionClass(u"Net", 42, EThirdError::StaticClass());
  EXPECT_EQ(KvGetExceptionClassByName(u"ethirderror", &code), EThirdError::StaticClass());
  EXPECT_EQ(code, 42);
  EXPECT_EQ(KvGetExceptionClassByName(u"ETHIRDERROR", nullptr), EThirdError::StaticClass());
  EXPECT_EQ(KvGetExceptionClassByName(u"EThirdErro", &code), nullptr);
  EXPECT_EQ(code, 0);
}

TEST_F(ExceptionRegistry, InsideTheDevelopmentEnvironmentTheFirstRegistrationStaysSilently) {
  KvRegisterExceptionClass(u"grp", 3, EAppError::StaticClass());
  HWND ide = WinRegisterTopLevelWindow(u"TAppBuilder", u"");
  EXPECT_TRUE(KvIsIDERunning());
  EXPECT_NO_THROW(KvRegisterExceptionClass(u"grp", 3, EOtherError::StaticClass()));
  WinUnregisterTopLevelWindow(ide);
  EXPECT_FALSE(KvIsIDERunning());
  EXPECT_EQ(KvGetExceptionClass(u"grp", 3), EAppError::StaticClass());
}

TEST_F(ExceptionRegistry, RegisteredClassRaisesAgainWithMessageAndCode) {
  KvRegisterExceptionClass(u"grp", 12, EOtherError::StaticClass());
  ExceptionClass cls = KvGetExceptionClass(u"grp", 12);
  ASSERT_NE(cls, nullptr);
  try {
    RaiseClass(cls, u"remote failure", 12);
  } catch (const EOtherError& e) {
    EXPECT_EQ(e.Message(), u"remote failure");
    EXPECT_EQ(e.ErrorCode(), 12);
    EXPECT_EQ(e.ClassName(), u"EOtherError");
    return;
  }
  FAIL() << "not raised as the registered class";
}

TEST(KvExceptions, CodesFormatsAndTheSilentFamily) {
  EKvException a(u"plain");
  EXPECT_EQ(a.ErrorCode(), 0);
  EKvException b(u"coded", 17);
  EXPECT_EQ(b.ErrorCode(), 17);
  EKvException c(u"%s #%d", {u"item", 4}, 99);
  EXPECT_EQ(c.Message(), u"item #4");
  EXPECT_EQ(c.ErrorCode(), 99);
  EXPECT_STREQ(c.what(), "item #4");

  EKvAbort ab(u"stop", 3);
  EXPECT_EQ(ab.ErrorCode(), 3);
  EXPECT_TRUE(ab.InheritsFrom(EAbort::StaticClass()));
  EXPECT_FALSE(ab.InheritsFrom(EKvException::StaticClass()));
  EXPECT_EQ(EKvAbort::StaticClass()->ClassParent(), EAbort::StaticClass());

  // An EKvException handler does not catch EKvAbort; an EAbort handler does.
  bool caughtAsKv = false, caughtAsAbort = false;
  try {
    try {
      throw EKvAbort(u"quiet", 1);
    } catch (const EKvException&) {
      caughtAsKv = true;
    }
  } catch (const EAbort& e) {
    caughtAsAbort = true;
    EXPECT_EQ(e.ClassName(), u"EKvAbort");
  }
  EXPECT_FALSE(caughtAsKv);
  EXPECT_TRUE(caughtAsAbort);

  // Class references create the derived class with message and code.
  std::unique_ptr<Exception> made = EKvAbort::StaticClass()->Create(u"m", 8);
  ASSERT_NE(dynamic_cast<EKvAbort*>(made.get()), nullptr);
  EXPECT_EQ(static_cast<EKvAbort*>(made.get())->ErrorCode(), 8);
  EXPECT_TRUE(EKvException::StaticClass()->HasCodeConstructor());
  EXPECT_FALSE(EConvertError::StaticClass()->HasCodeConstructor());
}

}  // namespace
