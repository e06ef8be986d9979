// Shared by the certificate tests: fixtures that openssl makes, the oracle's
// description of them, and small process helpers.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "KvCryptTestTools.h"
#include "uKvCryptUtils.h"
#include "uKvNCrypt.h"

namespace kvcrypttest {

// The output of a shell command, and whether it exited 0.
inline bool Shell(const std::string& ACommand, std::string* AOutput = nullptr) {
  FILE* p = popen((ACommand + " 2>/dev/null").c_str(), "r");
  if (!p) return false;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (AOutput) *AOutput = out;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::vector<Byte> ReadBytes(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  return std::vector<Byte>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::string Hex(const Byte* AData, size_t ASize) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < ASize; ++i) s += d[AData[i] >> 4], s += d[AData[i] & 15];
  return s;
}
inline std::string Hex(const TKvBytes& AValue) { return Hex(AValue.GetBuffer(), AValue.GetSize()); }

inline std::vector<std::string> Split(const std::string& AText, char ASep) {
  std::vector<std::string> out;
  if (AText.empty()) return out;
  size_t at = 0;
  for (;;) {
    size_t n = AText.find(ASep, at);
    out.push_back(AText.substr(at, n == std::string::npos ? std::string::npos : n - at));
    if (n == std::string::npos) return out;
    at = n + 1;
  }
}

// The fixtures, made once per process: rsa, ec and noeku (.der, .key) and
// the oracle's "name.field" values.
struct TCertFixtures {
  std::string Dir;
  std::map<std::string, std::string> Oracle;
  bool Ok = false;

  std::vector<Byte> Der(const std::string& AName) const { return ReadBytes(Dir + "/" + AName + ".der"); }
  const std::string& Get(const std::string& AKey) const {
    static const std::string LEmpty;
    auto it = Oracle.find(AKey);
    return it == Oracle.end() ? LEmpty : it->second;
  }
};

inline const TCertFixtures& CertFixtures() {
  static const TCertFixtures* LFix = [] {
    auto* f = new TCertFixtures;
    f->Dir = TestRoot() + "/certs";
    Shell("mkdir -p " + f->Dir);
    f->Ok = Shell("/usr/bin/python3 " KV_CRYPT_TESTS_DIR "/make_test_certs.py " + f->Dir);
    std::ifstream in(f->Dir + "/oracle.txt");
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) f->Oracle[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return f;
  }();
  return *LFix;
}

// A context over the fixture's DER, for the caller to free.
inline PCCERT_CONTEXT ContextOf(const std::vector<Byte>& ADer) {
  return CertCreateCertificateContext(X509_ASN_ENCODING, ADer.data(), static_cast<Cardinal>(ADer.size()));
}

// A certificate object over a new context of the DER, outside any store.
inline TIntf<IKvCertificate> CertificateOf(const std::vector<Byte>& ADer) {
  return TIntf<IKvCertificate>(New<TKvCertificate>(nullptr, ContextOf(ADer)));
}

}  // namespace kvcrypttest
