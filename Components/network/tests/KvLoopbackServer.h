// A loopback HTTP(S) peer for the transport tests: Debian's Python serving
// fixed routes on 127.0.0.1. It stops by itself after 60 seconds, or when
// the test ends.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace KvNetTest {

inline const char* cLoopbackScript = R"PY(
import http.server, socketserver, ssl, sys, threading, time, zlib, base64, itertools
portfile, certfile, keyfile, clientca = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
conn_ids = itertools.count(1)

class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def setup(self):
        super().setup()
        self.conn_id = next(conn_ids)
    def send(self, status, body=b"", headers=(), length=True):
        self.send_response_only(status)
        for k, v in headers: self.send_header(k, v)
        if length: self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""
    def do_POST(self): self.do_GET()
    def do_GET(self):
        p = self.path
        data = self.body()
        if p == "/head":
            self.send(200, (self.requestline + "\r\n" + str(self.headers)).encode())
        elif p == "/echo":
            self.send(200, data)
        elif p == "/conn":
            self.send(200, ("conn=%d" % self.conn_id).encode())
        elif p == "/dup":
            self.send(200, b"d", [("X-Dup", "a"), ("X-Dup", "b")])
        elif p == "/basic":
            if self.headers.get("Authorization") == "Basic " + base64.b64encode(b"user:pass").decode():
                self.send(200, b"welcome")
            else:
                self.send(401, b"denied", [("WWW-Authenticate", 'Basic realm="r"')])
        elif p in ("/ntlm10", "/ntlm11"):
            if p == "/ntlm10": self.protocol_version = "HTTP/1.0"
            self.send(401, b"ntlm", [("WWW-Authenticate", "NTLM"), ("Connection", "close")])
            self.close_connection = True
        elif p == "/slow":
            time.sleep(3)
            self.send(200, b"late")
        elif p == "/chunked":
            self.send_response_only(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for part in (b"hello ", b"chunked ", b"world"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
        elif p == "/500":
            self.send(500, b"broken")
        elif p == "/deflate":
            self.send(200, zlib.compress(b"x" * 100000), [("Content-Encoding", "deflate")])
        elif p == "/close":
            self.send(200, b"until close", [("Connection", "close")], length=False)
            self.close_connection = True
        else:
            self.send(404, b"none")

class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

srv = S(("127.0.0.1", 0), H)
if certfile:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(certfile, keyfile)
    if clientca:
        ctx.verify_mode = ssl.CERT_REQUIRED
        ctx.load_verify_locations(clientca)
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
threading.Thread(target=srv.serve_forever, daemon=True).start()
with open(portfile + ".tmp", "w") as f: f.write(str(srv.server_address[1]))
import os; os.rename(portfile + ".tmp", portfile)
time.sleep(60)
)PY";

// Certificates in ADir: ca.pem (the CA a test trusts), and for 127.0.0.1 with
// the key srv.key: ok.pem, cn.pem (another name), old.pem (expired) and
// self.pem (self-signed).
inline bool MakeTestCertificates(const std::string& ADir) {
    const std::string D = ADir;
    const std::string Script =
        "cd " + D + " && exec >/dev/null 2>&1 && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=KvTestCA && "
        "openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 && "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > ok.ext && printf 'subjectAltName=DNS:other.example\\n' > cn.ext && "
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ok.ext -out ok.pem && "
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile cn.ext -out cn.pem && "
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days -1 -extfile ok.ext -out old.pem && "
        "openssl req -x509 -key srv.key -out self.pem -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1";
  return std::system(Script.c_str()) == 0;
}

class TLoopbackServer {
 public:
  // With AClientCA the peer requires a client certificate of that CA.
  explicit TLoopbackServer(const std::string& ACert = std::string(), const std::string& AKey = std::string(),
                           const std::string& AClientCA = std::string()) {
    char LDir[] = "/tmp/kvnet-srvXXXXXX";
    if (!mkdtemp(LDir)) return;
    FDir = LDir;
    const std::string LScript = FDir + "/srv.py", LPort = FDir + "/port";
    std::ofstream(LScript) << cLoopbackScript;
    std::string A0 = "/usr/bin/python3", A1 = LScript, A2 = LPort, A3 = ACert, A4 = AKey, A5 = AClientCA;
    char* LArgs[] = {A0.data(), A1.data(), A2.data(), A3.data(), A4.data(), A5.data(), nullptr};
    if (posix_spawn(&FPid, A0.c_str(), nullptr, nullptr, LArgs, environ) != 0) FPid = 0;
    for (int I = 0; I < 200 && FPid; ++I) {
      std::ifstream LIn(LPort);
      if (LIn >> FPort) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~TLoopbackServer() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    if (!FDir.empty()) std::system(("rm -rf " + FDir).c_str());
  }
  TLoopbackServer(const TLoopbackServer&) = delete;
  TLoopbackServer& operator=(const TLoopbackServer&) = delete;
  int Port() const { return FPort; }

 private:
  pid_t FPid = 0;
  int FPort = 0;
  std::string FDir;
};

} // namespace KvNetTest
