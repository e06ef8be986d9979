// A test CA and a certificate for localhost it signed, made with Debian's
// openssl in a fresh folder.
#pragma once

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace KvHttpApiTest {

// The paths are usable only after Make has returned true and while the object lives. Do not copy
// it: each copy's destructor removes the same folder.
struct TTestCerts {
  std::string Dir;
  std::string CA() const { return Dir + "/ca.pem"; }
  std::string Cert() const { return Dir + "/server.pem"; }
  std::string Key() const { return Dir + "/server.key"; }
  bool Make() {
    char T[] = "/tmp/kvcertsXXXXXX";
    if (!mkdtemp(T)) return false;
    // Set only once the folder exists, so the destructor has nothing to remove after a failed
    // mkdtemp.
    Dir = T;
    const std::string D = Dir;
    const std::string Cmd =
        "cd " + D +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj '/CN=Korvane Test CA' >/dev/null 2>&1 && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=localhost' >/dev/null 2>&1 && "
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf >/dev/null 2>&1";
    // The steps are joined by &&, so zero means that each of them succeeded.
    return system(Cmd.c_str()) == 0;
  }
  ~TTestCerts() {
    if (!Dir.empty()) system(("rm -rf " + Dir).c_str());
  }
};

}  // namespace KvHttpApiTest
