// Bad UTF-8 at its edges, and what Debian's Python makes of it with
// bytes.decode("utf-8", "replace"): the text every standard reader sees.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "Rtl.h"

namespace KvUtf8Oracle {

using namespace Korvane;

// Every byte beyond ASCII as a lead, alone and with second, third and
// fourth bytes at the edges of the ranges that leads take, each followed by
// a byte that gives a document its structure (or by nothing); and the
// classic cases: overlong forms, surrogates, beyond U+10FFFF, five- and
// six-byte leads. No NUL, which readers treat apart.
// AFew: fewer second bytes, for tests that load a document for each.
inline std::vector<std::string> EdgeCases(bool AFew = false) {
  static const char* const kAfter[] = {"\"", ",", "<", ">", "a", ""};
  static const unsigned kSecond[] = {0x22, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC3, 0xE2, 0xF0, 0xFF};
  static const unsigned kSecondFew[] = {0x41, 0x80, 0x90, 0xA0, 0xBF, 0xC3};
  static const unsigned kCont[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF};
  static const unsigned kContFew[] = {0x80, 0x90, 0xA0};
  std::vector<std::string> r;
  auto B = [](unsigned b) { return std::string(1, static_cast<char>(b)); };
  for (unsigned l = 0x80; l <= 0xFF; ++l) {
    for (const char* a : kAfter) r.push_back(B(l) + a);
    for (unsigned s : AFew ? std::vector<unsigned>(std::begin(kSecondFew), std::end(kSecondFew))
                           : std::vector<unsigned>(std::begin(kSecond), std::end(kSecond)))
      for (const char* a : {"\"", "<", ""}) r.push_back(B(l) + B(s) + a);
    for (unsigned s : AFew ? std::vector<unsigned>(std::begin(kContFew), std::end(kContFew))
                           : std::vector<unsigned>(std::begin(kCont), std::end(kCont)))
      for (const char* a : {",", ""}) {
        r.push_back(B(l) + B(s) + B(0x80) + a);
        if (!AFew || s == 0x90) r.push_back(B(l) + B(s) + B(0xBF) + B(0x80) + a);
      }
  }
  for (const char* s : {"\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF",
                        "\xED\xA0\x80", "\xED\xAD\xBF", "\xED\xAE\x80", "\xED\xBF\xBF", "\xED\xA0\xBD\xED\xB8\x80",
                        "\xF4\x90\x80\x80", "\xF7\xBF\xBF\xBF", "\xF8\x88\x80\x80\x80", "\xFB\xBF\xBF\xBF\xBF",
                        "\xFC\x84\x80\x80\x80\x80", "\xFD\xBF\xBF\xBF\xBF\xBF", "\xFE\xFF", "\xC2\x80", "\xDF\xBF",
                        "\xE0\xA0\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80",
                        "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", "\xE2\x82\xC3\xA9", "\xF0\x9F\x98\xE2\x82\xAC"})
    for (const char* a : {"\"", "<", ""}) r.push_back(std::string(s) + a);
  return r;
}

inline std::string Hex(const std::string& ABytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string r;
  for (unsigned char c : ABytes) {
    r += kDigits[c >> 4];
    r += kDigits[c & 15];
  }
  return r;
}

// Python's text for each byte string, as UTF-16; empty when Python fails
// (the caller asserts on the size).
inline std::vector<String> PythonDecode(const std::vector<std::string>& ACases) {
  namespace fs = std::filesystem;
  const fs::path LIn = fs::temp_directory_path() / ("kv_utf8_oracle_" + std::to_string(getpid()) + ".txt");
  {
    std::ofstream f(LIn);
    for (const std::string& s : ACases) f << Hex(s) << "\n";
  }
  const std::string LCmd =
      "/usr/bin/python3 -c 'import sys\n"
      "for l in open(sys.argv[1]):\n"
      "    print(bytes.fromhex(l.strip()).decode(\"utf-8\", \"replace\").encode(\"utf-16-le\").hex())' " +
      LIn.string();
  std::vector<String> r;
  FILE* p = popen(LCmd.c_str(), "r");
  if (!p) return r;
  std::string LOut;
  char LBuf[65536];
  while (size_t n = fread(LBuf, 1, sizeof LBuf, p)) LOut.append(LBuf, n);
  const int LStatus = pclose(p);
  fs::remove(LIn);
  if (LStatus != 0) return r;
  size_t i = 0;
  while (i < LOut.size()) {
    size_t e = LOut.find('\n', i);
    if (e == std::string::npos) e = LOut.size();
    String s;
    for (size_t k = i; k + 4 <= e; k += 4) {
      const unsigned lo = static_cast<unsigned>(std::stoul(LOut.substr(k, 2), nullptr, 16));
      const unsigned hi = static_cast<unsigned>(std::stoul(LOut.substr(k + 2, 2), nullptr, 16));
      s += static_cast<Char>(lo | hi << 8);
    }
    r.push_back(s);
    i = e + 1;
  }
  return r;
}

}  // namespace KvUtf8Oracle
