// A TZ setting for the life of one object, for tests of local time.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

class TZoneSetting {
 public:
  explicit TZoneSetting(const char* AZone) {
    if (const char* old = getenv("TZ")) FOld = old, FHad = true;
    setenv("TZ", AZone, 1);
    tzset();
  }
  ~TZoneSetting() {
    if (FHad)
      setenv("TZ", FOld.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  TZoneSetting(const TZoneSetting&) = delete;
  TZoneSetting& operator=(const TZoneSetting&) = delete;

 private:
  std::string FOld;
  bool FHad = false;
};
