// A loopback HTTP(S) peer for the transport tests: Debian's Python serving
// fixed routes on 127.0.0.1. It stops by itself after 60 seconds, or when
// the test ends.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace KvNetTest {

// Runs real network peers as child processes, so that transport tests talk to independent
// implementations over loopback. Each peer class makes a temporary directory, writes its
// configuration or script there, spawns the program and polls for up to about five seconds until
// it is reachable; the destructor stops the child, reaps it and deletes the directory.
// MakeTestCertificates prepares the files whose paths a test hands to TLoopbackServer for TLS.
// TKerberosRealm works through environment variables, so it must be built before the server that
// is to accept its tickets and must outlive its use. Constructors do not throw on a failed start.
inline const char* cLoopbackScript = R"PY(
import http.server, socketserver, ssl, sys, threading, time, zlib, base64, itertools, hashlib, hmac, os, struct
import urllib.parse, urllib.request
portfile, certfile, keyfile, clientca = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
conn_ids = itertools.count(1)
NONCE = base64.b64encode(os.urandom(12)).decode()

def digest_ok(auth, method, alg):
    # RFC 7616 with qop=auth; user "user", password "pass", realm "kv"
    if not auth or not auth.startswith("Digest "): return False
    f = dict(urllib.request.parse_keqv_list(urllib.request.parse_http_list(auth[7:])))
    H = (lambda s: hashlib.new(alg, s.encode()).hexdigest())
    if f.get("username") != "user" or f.get("nonce") != NONCE or f.get("opaque") != "op": return False
    ha1, ha2 = H("user:kv:pass"), H(method + ":" + f.get("uri", ""))
    want = H(":".join([ha1, NONCE, f.get("nc", ""), f.get("cnonce", ""), "auth", ha2]))
    return f.get("qop") == "auth" and hmac.compare_digest(want, f.get("response", ""))

def ntlm_type2(chal):
    def av(i, v): return struct.pack("<HH", i, len(v)) + v
    dom, srv = "DOM".encode("utf-16le"), "SRV".encode("utf-16le")
    info = av(2, dom) + av(1, srv) + av(0, b"")
    flags = 0x00000001 | 0x00000004 | 0x00000200 | 0x00008000 | 0x00010000 | 0x00080000 | 0x00800000
    return (b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", len(dom), len(dom), 48) + struct.pack("<I", flags)
            + chal + b"\0" * 8 + struct.pack("<HHI", len(info), len(info), 48 + len(dom)) + dom + info)

def ntlm_user(msg, chal):
    # the peer's NTLM library reads the message and computes the password hash
    from impacket import ntlm
    a = ntlm.NTLMAuthChallengeResponse()
    a.fromString(msg)
    user, dom = a["user_name"].decode("utf-16le"), a["domain_name"].decode("utf-16le")
    key = hmac.new(ntlm.compute_nthash("pass"), (user.upper() + dom).encode("utf-16le"), "md5").digest()
    nt = a["ntlm"]
    ok = len(nt) > 16 and hmac.compare_digest(hmac.new(key, chal + nt[16:], "md5").digest(), nt[:16])
    return dom + "\\" + user if ok else None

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
        q = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(p).query))
        p = urllib.parse.urlsplit(p).path if p.startswith("/") else p
        if p == "/to":
            self.send(int(q["c"]), b"moved", [("Location", q["u"])])
        elif p == "/hops":
            n = int(q["n"])
            if n: self.send(302, b"", [("Location", "/hops?n=%d" % (n - 1))])
            else: self.send(200, b"landed")
        elif p == "/loop":
            self.send(302, b"", [("Location", "/loop")])
        elif p == "/digest":
            alg = q.get("alg", "MD5")
            if digest_ok(self.headers.get("Authorization"), self.command, alg.replace("-", "").lower()):
                self.send(200, b"digest ok")
            else:
                self.send(401, b"denied", [("WWW-Authenticate", 'Digest realm="kv", qop="auth", nonce="%s", opaque="op", algorithm=%s' % (NONCE, alg))])
        elif p == "/ntlm":
            a = self.headers.get("Authorization") or ""
            tok = base64.b64decode(a[5:]) if a.startswith("NTLM ") else b""
            if tok[8:12] == struct.pack("<I", 1):
                self.chal = os.urandom(8)
                self.send(401, b"", [("WWW-Authenticate", "NTLM " + base64.b64encode(ntlm_type2(self.chal)).decode())])
            elif tok[8:12] == struct.pack("<I", 3) and getattr(self, "chal", None) and ntlm_user(tok, self.chal):
                self.send(200, ("ntlm " + ntlm_user(tok, self.chal)).encode())
            else:
                self.send(401, b"denied", [("WWW-Authenticate", "NTLM"), ("WWW-Authenticate", 'Basic realm="r"')])
        elif p == "/negotiate":
            a = self.headers.get("Authorization") or ""
            if a.startswith("Negotiate "):
                import gssapi
                try:
                    ctx = gssapi.SecurityContext(creds=gssapi.Credentials(usage="accept"), usage="accept")
                    out = ctx.step(base64.b64decode(a[10:]))
                except gssapi.exceptions.GSSError:
                    ctx = None
                if ctx is not None and ctx.complete:
                    hdr = [("WWW-Authenticate", "Negotiate " + base64.b64encode(out).decode())] if out else []
                    self.send(200, ("negotiate " + str(ctx.initiator_name)).encode(), hdr)
                    return
            self.send(401, b"denied", [("WWW-Authenticate", "Negotiate")])
        elif p == "/setcookie":
            self.send(200, b"set", [("Set-Cookie", "a=1; Path=/"), ("Set-Cookie", "b=2; Path=/other"),
                                    ("Set-Cookie", "c=3; Max-Age=0"), ("Set-Cookie", "d=4; Domain=example.com")])
        elif p == "/head":
            self.send(200, (self.requestline + "\r\n" + str(self.headers)).encode())
        elif p == "/echo":
            self.send(200, data)
        elif p == "/conn":
            self.send(200, ("conn=%d" % self.conn_id).encode())
        elif p == "/port":
            self.send(200, str(self.server.server_address[1]).encode())
        elif p == "/dup":
            self.send(200, b"d", [("X-Dup", "a"), ("X-Dup", "b"), ("X-" + "z" * 198, "long")])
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
    def handle_error(self, request, addr):
        # a proxy or a client dropping its connection is no fault of the test
        if not isinstance(sys.exc_info()[1], ConnectionError): super().handle_error(request, addr)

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
// the key srv.key: ok.pem, cn.pem (another name), old.pem (expired),
// self.pem (self-signed) and revoked.pem; client.pem with client.key; the
// stores ca-crl.pem (the CA and its list revoking revoked.pem) and
// ca-stale.pem (the CA and an expired list).
inline bool MakeTestCertificates(const std::string& ADir) {
  // The path goes into the shell command without quotes, so it must name an existing directory and
  // contain no spaces or shell characters.
  const std::string D = ADir;
  // The steps are joined by &&, so the first failure ends the run. The order matters: the CA comes
  // before the certificates it signs, and revoked.pem is revoked before the lists are generated.
  // The CA-signed server certificates come from the same srv.csr and therefore share srv.key.
  // "-days -1" puts the end date of old.pem a day in the past, and the final sleep of 1.2 seconds
  // outlasts the one-second life of stale.pem.
  const std::string Script =
      "cd " + D +
      " && exec >/dev/null 2>&1 && "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=KvTestCA && "
      "openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 && "
      "printf 'subjectAltName=IP:127.0.0.1\\n' > ok.ext && printf 'subjectAltName=DNS:other.example\\n' > cn.ext && "
      "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ok.ext -out ok.pem && "
      "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile cn.ext -out cn.pem && "
      "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days -1 -extfile ok.ext -out old.pem && "
      "openssl req -x509 -key srv.key -out self.pem -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 && "
      // a client certificate of the CA, a revoked server certificate, the
      // CA's list with it, and a list that expires a second after it is made
      "openssl req -newkey rsa:2048 -nodes -keyout client.key -out client.csr -subj /CN=kvclient && "
      "openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out client.pem && "
      "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ok.ext -out revoked.pem && "
      "printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index.txt\\ncrlnumber=crlnumber\\ndefault_md=sha256\\n' > ca.cnf && "
      "touch index.txt && echo 01 > crlnumber && "
      "openssl ca -config ca.cnf -keyfile ca.key -cert ca.pem -revoke revoked.pem && "
      "openssl ca -config ca.cnf -keyfile ca.key -cert ca.pem -gencrl -crldays 2 -out crl.pem && "
      "openssl ca -config ca.cnf -keyfile ca.key -cert ca.pem -gencrl -crlsec 1 -out stale.pem && "
      "cat ca.pem crl.pem > ca-crl.pem && cat ca.pem stale.pem > ca-stale.pem && sleep 1.2";
  // True means that every step succeeded. After false, the directory may hold some of the files,
  // so a test should not go on with them.
  return std::system(Script.c_str()) == 0;
}

// Owns one Python child and its directory. Without ACert the peer speaks plain HTTP; with it, AKey
// must be the matching key. AClientCA has an effect only together with ACert, because the script
// reads it inside the TLS branch. A failed start shows as Port() returning 0.
class TLoopbackServer {
 public:
  // With AClientCA the peer requires a client certificate of that CA.
  explicit TLoopbackServer(const std::string& ACert = std::string(), const std::string& AKey = std::string(),
                           const std::string& AClientCA = std::string()) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char LDir[] = "/tmp/kvnet-srvXXXXXX";
    // FPid is still 0 and FDir empty here, so the destructor has nothing to stop or delete.
    if (!mkdtemp(LDir)) return;
    FDir = LDir;
    const std::string LScript = FDir + "/srv.py", LPort = FDir + "/port";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Python opens it. Its /ntlm route keeps the challenge in the handler object, which
    // lives as long as one connection: the type 3 message must arrive on the connection that
    // carried type 1. The /conn route returns the connection's number, which lets a test see
    // whether a connection was reused. /hops?n=2 answers two redirects and then "landed", three
    // requests in all.
    std::ofstream(LScript) << cLoopbackScript;
    // posix_spawn wants mutable char pointers, so the arguments live in named strings that outlast
    // the call. Empty strings are still passed on, which keeps the script's sys.argv[1] to
    // sys.argv[4] in place even for plain HTTP.
    std::string A0 = "/usr/bin/python3", A1 = LScript, A2 = LPort, A3 = ACert, A4 = AKey, A5 = AClientCA;
    char* LArgs[] = {A0.data(), A1.data(), A2.data(), A3.data(), A4.data(), A5.data(), nullptr};
    // On failure the pid is not to be relied on, so it is set to 0, the value that the wait loop
    // and destructor take as "no child". Passing environ on lets the peer see the Kerberos
    // variables of a realm created earlier.
    if (posix_spawn(&FPid, A0.c_str(), nullptr, nullptr, LArgs, environ) != 0) FPid = 0;
    // At most 200 tries of 25 ms, about 5 seconds, and none without a child. The script writes the
    // number to port.tmp and renames it only once the socket is listening, so a port that can be
    // read here is complete and accepts connections.
    for (int I = 0; I < 200 && FPid; ++I) {
      std::ifstream LIn(LPort);
      if (LIn >> FPort) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~TLoopbackServer() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      // Reaps the child so that no zombie stays behind. This also holds when the script has
      // already ended after its 60 seconds: until this wait the pid still belongs to that child,
      // so the signal above cannot hit another process.
      waitpid(FPid, nullptr, 0);
    }
    // The guard keeps rm from running when no directory was made.
    if (!FDir.empty()) std::system(("rm -rf " + FDir).c_str());
  }
  // A copy would make two destructors signal the same pid and delete the same directory.
  TLoopbackServer(const TLoopbackServer&) = delete;
  TLoopbackServer& operator=(const TLoopbackServer&) = delete;
  int Port() const { return FPort; }

 private:
  pid_t FPid = 0;
  // Stays 0 until the script has reported its port.
  int FPort = 0;
  std::string FDir;
};

// A Kerberos realm KV.TEST of its own: a KDC on a loopback port, the user
// "user" with the password "pass", and the service HTTP/127.0.0.1 whose key
// the loopback peers (started later, they inherit the environment) accept
// with. The process's Kerberos settings point at it while it lives.
class TKerberosRealm {
 public:
  // Builds the realm in a fixed order: pick a port, write both configuration files, export the
  // variables, create the database and keytab, then start the KDC and wait for it. Each step uses
  // what the one before it left, and an early return leaves Ready() false.
  TKerberosRealm() {
    char LDir[] = "/tmp/kvnet-krbXXXXXX";
    if (!mkdtemp(LDir)) return;
    FDir = LDir;
    int LSock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t LLen = sizeof LAddr;
    int LPort = 0;
    // Binding to port 0 lets the system choose a free port, and getsockname writes it back into
    // LAddr. LAddr keeps that port and is used again below to probe the KDC.
    if (bind(LSock, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) == 0 &&
        getsockname(LSock, reinterpret_cast<sockaddr*>(&LAddr), &LLen) == 0)
      LPort = ntohs(LAddr.sin_port);
    // The port must be released before the KDC can bind it. Until then another process could take
    // it, in which case the KDC cannot listen there.
    close(LSock);
    const std::string P = std::to_string(LPort);
    std::ofstream(FDir + "/krb5.conf")
        << "[libdefaults]\n default_realm = KV.TEST\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
        << " rdns = false\n dns_canonicalize_hostname = false\n udp_preference_limit = 1\n"
        << "[realms]\n KV.TEST = {\n  kdc = 127.0.0.1:" << P << "\n }\n";
    std::ofstream(FDir + "/kdc.conf") << "[kdcdefaults]\n kdc_ports = " << P << "\n kdc_tcp_ports = " << P
                                      << "\n[realms]\n KV.TEST = {\n  database_name = " << FDir
                                      << "/principal\n  key_stash_file = " << FDir << "/stash\n }\n";
    // These must be set before the shell commands and the KDC start, because both read their
    // configuration through them. The last argument 1 replaces a value that was already set.
    setenv("KRB5_CONFIG", (FDir + "/krb5.conf").c_str(), 1);
    setenv("KRB5_KDC_PROFILE", (FDir + "/kdc.conf").c_str(), 1);
    setenv("KRB5_KTNAME", (FDir + "/http.keytab").c_str(), 1);
    // A MEMORY cache lives inside the process, so tickets obtained by a test do not touch the
    // user's own cache file.
    setenv("KRB5CCNAME", "MEMORY:kvtest", 1);
    setenv("KRB5RCACHETYPE", "none", 1);
    // The database comes first, then the principals, then the export of the service key, since
    // ktadd needs an existing principal. The -s option stashes the master key, so that the KDC can
    // start without asking for a password.
    const std::string LScript =
        "exec >/dev/null 2>&1 && kdb5_util create -s -r KV.TEST -P masterpw && "
        "kadmin.local -q 'addprinc -pw pass user' && "
        "kadmin.local -q 'addprinc -randkey HTTP/127.0.0.1' && "
        "kadmin.local -q 'ktadd -k " +
        FDir + "/http.keytab HTTP/127.0.0.1'";
    // The variables and the directory already exist at this point; the destructor still clears
    // both, although no KDC was started.
    if (std::system(LScript.c_str()) != 0) return;
    // With -n the KDC stays in the foreground, so FPid is the serving process itself and the
    // destructor's signal reaches it.
    std::string A0 = "/usr/sbin/krb5kdc", A1 = "-n";
    char* LArgs[] = {A0.data(), A1.data(), nullptr};
    if (posix_spawn(&FPid, A0.c_str(), nullptr, nullptr, LArgs, environ) != 0) FPid = 0;
    for (int I = 0; I < 200 && FPid && !FReady; ++I) {
      // Each try takes a new socket, because a socket whose connect failed cannot portably be used
      // for another attempt.
      int LTry = socket(AF_INET, SOCK_STREAM, 0);
      FReady = connect(LTry, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) == 0;
      close(LTry);
      if (!FReady) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~TKerberosRealm() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    // The same five names that the constructor sets. They are removed, not put back to earlier
    // values, so two realms should not be alive at once: the end of one would strip the settings
    // of the other.
    for (const char* V : {"KRB5_CONFIG", "KRB5_KDC_PROFILE", "KRB5_KTNAME", "KRB5CCNAME", "KRB5RCACHETYPE"}) unsetenv(V);
    if (!FDir.empty()) std::system(("rm -rf " + FDir).c_str());
  }
  TKerberosRealm(const TKerberosRealm&) = delete;
  TKerberosRealm& operator=(const TKerberosRealm&) = delete;
  // False if the directory, the database setup or the KDC start failed, or if the KDC did not
  // accept within about 5 seconds. Tests need to ask before they rely on the realm.
  bool Ready() const { return FReady; }

 private:
  pid_t FPid = 0;
  bool FReady = false;
  std::string FDir;
};

// A loopback tinyproxy asking for Basic credentials (when AUser is given).
class TProxyPeer {
 public:
  // With an empty AUser no BasicAuth line is written, so the proxy asks for no credentials and
  // APassword is ignored.
  explicit TProxyPeer(const std::string& AUser = std::string(), const std::string& APassword = std::string()) {
    char LDir[] = "/tmp/kvnet-pxyXXXXXX";
    if (!mkdtemp(LDir)) return;
    FDir = LDir;
    // A free port: bound by us, released, then taken by the proxy.
    int LSock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t LLen = sizeof LAddr;
    if (bind(LSock, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) == 0 &&
        getsockname(LSock, reinterpret_cast<sockaddr*>(&LAddr), &LLen) == 0)
      FPort = ntohs(LAddr.sin_port);
    close(LSock);
    const std::string LConf = FDir + "/tinyproxy.conf";
    // The User and Group lines are written only for root, who can switch to another account. The
    // temporary stream is closed at the end of the statement, before tinyproxy reads the file.
    std::ofstream(LConf) << "Port " << FPort << "\nListen 127.0.0.1\nTimeout 20\nMaxClients 20\n"
                         << "LogLevel Critical\nDisableViaHeader Yes\n"
                         << (getuid() == 0 ? "User nobody\nGroup nogroup\n" : "")
                         << (AUser.empty() ? std::string() : "BasicAuth " + AUser + " " + APassword + "\n");
    // The -d option keeps tinyproxy in the foreground, so the spawned pid is the one to stop
    // later.
    std::string A0 = "/usr/bin/tinyproxy", A1 = "-d", A2 = "-c", A3 = LConf;
    char* LArgs[] = {A0.data(), A1.data(), A2.data(), A3.data(), nullptr};
    if (posix_spawn(&FPid, A0.c_str(), nullptr, nullptr, LArgs, environ) != 0) FPid = 0;
    // Ready once it accepts.
    for (int I = 0; I < 200 && FPid; ++I) {
      int LTry = socket(AF_INET, SOCK_STREAM, 0);
      bool LUp = connect(LTry, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) == 0;
      close(LTry);
      if (LUp) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~TProxyPeer() {
    // The pid is 0 if nothing was started. The check matters because kill with pid 0 would signal
    // the test's whole process group.
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    if (!FDir.empty()) std::system(("rm -rf " + FDir).c_str());
  }
  TProxyPeer(const TProxyPeer&) = delete;
  TProxyPeer& operator=(const TProxyPeer&) = delete;
  std::string Address() const { return "127.0.0.1:" + std::to_string(FPort); }

 private:
  pid_t FPid = 0;
  int FPort = 0;
  std::string FDir;
};

}  // namespace KvNetTest
