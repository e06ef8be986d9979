// Reads the test-vector files of Debian's python3-cryptography-vectors: the
// CAVP response files and the RFC lists in the same "Name = value" form.
// A record is a run of such lines up to a blank line; "[...]" lines name the
// section the following records belong to, and a bare "FAIL" line marks the
// record as one that must fail.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace kvcavp {

inline const std::string VectorRoot = "/usr/lib/python3/dist-packages/cryptography_vectors/";

struct TRecord {
  std::string Section;  // the last "[...]" line, brackets dropped
  std::map<std::string, std::string> Values;
  bool Fail = false;
  bool Has(const std::string& AName) const { return Values.count(AName) != 0; }
  const std::string& operator[](const std::string& AName) const { return Values.at(AName); }
};

inline std::string Trim(const std::string& S) {
  size_t b = S.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = S.find_last_not_of(" \t\r\n");
  return S.substr(b, e - b + 1);
}

// The records of a file below VectorRoot; fails the test when it is missing.
inline std::vector<TRecord> ReadRecords(const std::string& ARelativePath) {
  std::vector<TRecord> out;
  std::ifstream in(VectorRoot + ARelativePath);
  EXPECT_TRUE(in.good()) << "missing vector file " << ARelativePath << " (install python3-cryptography-vectors)";
  std::string section, line;
  TRecord cur;
  auto flush = [&] {
    if (!cur.Values.empty()) {
      cur.Section = section;
      out.push_back(cur);
    }
    cur = TRecord();
  };
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') continue;
    if (line[0] == '[') {
      flush();
      section = line.substr(1, line.size() - 2);
      continue;
    }
    if (line == "FAIL") {
      cur.Fail = true;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    cur.Values[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
  }
  flush();
  return out;
}

inline std::vector<uint8_t> Hex(const std::string& AHex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < AHex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(AHex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const uint8_t* AData, size_t ASize) {
  static const char* Digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < ASize; ++i) out += Digits[AData[i] >> 4], out += Digits[AData[i] & 15];
  return out;
}
inline std::string ToHex(const std::vector<uint8_t>& A) { return ToHex(A.data(), A.size()); }

// The message of a hash record: "Len" counts bits, so "Len = 0, Msg = 00" is empty.
inline std::vector<uint8_t> Message(const TRecord& ARecord) {
  std::vector<uint8_t> msg = Hex(ARecord["Msg"]);
  if (ARecord.Has("Len")) msg.resize(std::stoul(ARecord["Len"]) / 8);
  return msg;
}

}  // namespace kvcavp
