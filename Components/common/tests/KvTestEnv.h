// Environment variables and the local time zone for one scope.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace KvTest {

// Sets or unsets an environment variable for one scope, restoring it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* AName, const char* AValue) : FName(AName) {
    if (const char* old = getenv(AName)) FOld = old;
    if (AValue)
      setenv(AName, AValue, 1);
    else
      unsetenv(AName);
  }
  ~ScopedEnv() {
    if (FOld)
      setenv(FName, FOld->c_str(), 1);
    else
      unsetenv(FName);
  }

 private:
  const char* FName;
  std::optional<std::string> FOld;
};

// The local time zone for one scope.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* AZone) : FEnv(std::in_place, "TZ", AZone) { tzset(); }
  ~ScopedTimeZone() {
    FEnv.reset();
    tzset();
  }

 private:
  std::optional<ScopedEnv> FEnv;
};

}  // namespace KvTest
