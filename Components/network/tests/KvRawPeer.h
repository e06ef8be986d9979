// A loopback peer that answers with bytes the test gives, in pieces sent
// apart so that the client reads them apart: Debian's Python on 127.0.0.1,
// its port told by a ready line. Each answer is a case, asked for as
// "/c/<index>"; it is sent once, and a request for it again (a client that
// sends a request twice) is answered "again". "/warm" answers "warm" and
// keeps the connection; "/next" answers "fresh" or "reused" (whether it is
// the first request of its connection) and closes it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace KvNetTest {

inline const char* cRawPeerScript = R"PY(
import os, socket, sys, threading, time
cases = []
for line in open(sys.argv[1]):
    mode, pause, *pieces = line.split()
    cases.append((mode, float(pause) / 1000, [bytes.fromhex(p) for p in pieces]))
served = set()
lock = threading.Lock()

def send(c, data):
    c.sendall(data)

def serve(c):
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    buf, first = b"", True
    try:
        while True:
            while b"\r\n\r\n" not in buf:
                d = c.recv(65536)
                if not d: return
                buf += d
            head, buf = buf.split(b"\r\n\r\n", 1)
            path = head.split(b"\r\n")[0].split(b" ")[1].decode()
            was_first, first = first, False
            if path == "/warm":
                send(c, b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nwarm")
                continue
            if path == "/next":
                body = b"fresh" if was_first else b"reused"
                send(c, b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body))
                return
            n = int(path.split("/")[2])
            with lock:
                again = n in served
                served.add(n)
            if again:
                send(c, b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nagain")
                return
            mode, pause, pieces = cases[n]
            for i, p in enumerate(pieces):
                if i: time.sleep(pause)
                send(c, p)
            if mode == "close": return
    except OSError:
        pass
    finally:
        try: c.shutdown(socket.SHUT_RDWR)
        except OSError: pass
        c.close()

srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(64)
print("port", srv.getsockname()[1], flush=True)
def watch():
    # the test's end (or its death) closes our standard input; two minutes at most
    threading.Timer(120, lambda: os._exit(0)).start()
    sys.stdin.buffer.read()
    os._exit(0)
threading.Thread(target=watch, daemon=True).start()
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

// One answer of the peer: the pieces it sends (apart by APauseMs), and
// whether it then keeps the connection for further requests or closes it.
struct TRawAnswer {
  std::vector<std::string> Pieces;
  bool Keep = false;
  int PauseMs = 15;
};

class TRawPeer {
 public:
  explicit TRawPeer(const std::vector<TRawAnswer>& AAnswers) {
    char LDir[] = "/tmp/kvnet-rawXXXXXX";
    if (!mkdtemp(LDir)) return;
    FDir = LDir;
    const std::string LScript = FDir + "/peer.py", LCases = FDir + "/cases";
    std::ofstream(LScript) << cRawPeerScript;
    {
      std::ofstream LOut(LCases);
      static const char* cHex = "0123456789abcdef";
      for (const TRawAnswer& A : AAnswers) {
        LOut << (A.Keep ? "keep" : "close") << ' ' << A.PauseMs;
        for (const std::string& P : A.Pieces) {
          LOut << ' ';
          for (unsigned char Ch : P) LOut << cHex[Ch >> 4] << cHex[Ch & 15];
        }
        LOut << '\n';
      }
    }
    // Its standard output tells the port; its standard input stays open
    // while we live, so that it ends with us however we end.
    int LPipe[2], LLife[2];
    if (pipe2(LPipe, O_CLOEXEC) != 0) return;
    if (pipe2(LLife, O_CLOEXEC) != 0) {
      close(LPipe[0]);
      close(LPipe[1]);
      return;
    }
    posix_spawn_file_actions_t LActions;
    posix_spawn_file_actions_init(&LActions);
    posix_spawn_file_actions_adddup2(&LActions, LPipe[1], 1);
    posix_spawn_file_actions_adddup2(&LActions, LLife[0], 0);
    std::string A0 = "/usr/bin/python3", A1 = LScript, A2 = LCases;
    char* LArgs[] = {A0.data(), A1.data(), A2.data(), nullptr};
    if (posix_spawn(&FPid, A0.c_str(), &LActions, nullptr, LArgs, environ) != 0) FPid = 0;
    posix_spawn_file_actions_destroy(&LActions);
    close(LPipe[1]);
    close(LLife[0]);
    FLife = LLife[1];
    if (FILE* LIn = fdopen(LPipe[0], "r")) {
      if (FPid && fscanf(LIn, "port %d", &FPort) != 1) FPort = 0;
      fclose(LIn);
    } else {
      close(LPipe[0]);
    }
  }
  ~TRawPeer() {
    if (FLife >= 0) close(FLife);
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    if (!FDir.empty()) std::system(("rm -rf " + FDir).c_str());
  }
  TRawPeer(const TRawPeer&) = delete;
  TRawPeer& operator=(const TRawPeer&) = delete;
  int Port() const { return FPort; }

 private:
  pid_t FPid = 0;
  int FPort = 0;
  int FLife = -1;
  std::string FDir;
};

}  // namespace KvNetTest
