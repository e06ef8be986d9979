// Helpers of the network tests: Debian's Python as an oracle, and text
// conversions for readable assertions.
#pragma once

#include "KvTestZone.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include "Rtl.h"

namespace KvNetTest {

using ::TZoneSetting;

// Runs a Python script with Debian's interpreter, the input in a file named
// by argv[1]; the script's standard output.
inline std::string RunPython(const std::string& AScript, const std::string& AInput) {
  char LDir[] = "/tmp/kvnet-pyXXXXXX";
  if (!mkdtemp(LDir)) return std::string();
  const std::string LScript = std::string(LDir) + "/s.py", LInput = std::string(LDir) + "/in.txt";
  std::ofstream(LScript, std::ios::binary) << AScript;
  std::ofstream(LInput, std::ios::binary) << AInput;
  const std::string LCmd = "/usr/bin/python3 " + LScript + " " + LInput;
  std::string LOut;
  if (FILE* p = popen(LCmd.c_str(), "r")) {
    char LBuf[65536];
    size_t n;
    while ((n = fread(LBuf, 1, sizeof LBuf, p)) > 0) LOut.append(LBuf, n);
    pclose(p);
  }
  unlink(LScript.c_str());
  unlink(LInput.c_str());
  rmdir(LDir);
  return LOut;
}

inline std::string U8(const Korvane::String& S) { return Korvane::StringToUtf8(S); }
inline Korvane::String U16(const std::string& S) { return Korvane::Utf8ToString(S); }

// Splits at "\n", keeping empty fields of a line apart by "\t".
inline std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> L;
  size_t s = 0;
  for (size_t p; (p = AText.find('\n', s)) != std::string::npos; s = p + 1) L.push_back(AText.substr(s, p - s));
  if (s < AText.size()) L.push_back(AText.substr(s));
  return L;
}
inline std::vector<std::string> Fields(const std::string& ALine) {
  std::vector<std::string> L;
  size_t s = 0;
  for (size_t p; (p = ALine.find('\t', s)) != std::string::npos; s = p + 1) L.push_back(ALine.substr(s, p - s));
  L.push_back(ALine.substr(s));
  return L;
}

// Set-Cookie lines with unique names "k0", "k1" ..., a Path, a Domain from
// ADomains (always, or at random), Secure and HttpOnly at random in varied
// case, and an Expires date between 2030 and 2065 in either form.
inline std::vector<std::string> RandomSetCookieLines(unsigned ASeed, int ACount,
                                                     std::initializer_list<const char*> ADomains,
                                                     bool AAlwaysDomain) {
  std::mt19937 LRandom(ASeed);
  const char* CMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto LPick = [&](std::initializer_list<const char*> A) {
    auto it = A.begin();
    std::advance(it, LRandom() % A.size());
    return std::string(*it);
  };
  std::vector<std::string> LLines;
  for (int i = 0; i < ACount; ++i) {
    std::vector<std::string> LAttrs{"k" + std::to_string(i) + "=" + LPick({"1", "abc", "x.y-z_", "%41B", "a=b"})};
    LAttrs.push_back(LPick({"Path", "path", "PATH"}) + "=" + LPick({"/", "/a", "/a/b", "/x"}));
    if (AAlwaysDomain || LRandom() % 2) LAttrs.push_back(LPick({"Domain", "domain"}) + "=" + LPick(ADomains));
    if (LRandom() % 2) LAttrs.push_back(LPick({"Secure", "secure", "SECURE"}));
    if (LRandom() % 2) LAttrs.push_back(LPick({"HttpOnly", "httponly", "HTTPONLY"}));
    if (LRandom() % 3) {
      char b[80];
      const int y = 2030 + static_cast<int>(LRandom() % 36), d = 1 + static_cast<int>(LRandom() % 28);
      const char* m = CMonths[LRandom() % 12];
      const int hh = static_cast<int>(LRandom() % 24), mm = static_cast<int>(LRandom() % 60),
                ss = static_cast<int>(LRandom() % 60);
      if (LRandom() % 2)
        snprintf(b, sizeof b, "Expires=Tue, %02d %s %04d %02d:%02d:%02d GMT", d, m, y, hh, mm, ss);
      else
        snprintf(b, sizeof b, "expires=Tue, %02d-%s-%02d %02d:%02d:%02d GMT", d, m, y % 100, hh, mm, ss);
      LAttrs.push_back(b);
    }
    std::shuffle(LAttrs.begin() + 1, LAttrs.end(), LRandom);
    std::string LLine;
    for (const auto& a : LAttrs) LLine += (LLine.empty() ? "" : "; ") + a;
    LLines.push_back(LLine);
  }
  return LLines;
}

}  // namespace KvNetTest
