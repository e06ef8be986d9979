// Helpers of the network tests: Debian's Python as an oracle, and text
// conversions for readable assertions.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Rtl.h"

namespace KvNetTest {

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

}  // namespace KvNetTest
