// The TCP client against socat and Python peers on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "KvPyPeer.h"
#include "KvTestNet.h"
#include "uKvTCPClient.h"

using namespace Korvane;

namespace {

bool CanConnect(int APort) {
  const int S = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(uint16_t(APort));
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool Ok = connect(S, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
  close(S);
  return Ok;
}

bool WaitListening(int APort) {
  for (int i = 0; i < 100; ++i) {
    if (CanConnect(APort)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

struct TClientOwner {
  TKvTCPClient* C = New<TKvTCPClient>(nullptr);
  explicit TClientOwner(int APort) {
    C->SetAddress(u"127.0.0.1");
    C->SetPort(APort);
  }
  ~TClientOwner() { C->Free(); }
};

// socat answers each line with "OK" and a line feed.
const char* cSocat = R"PY(
import os, sys
port = sys.argv[1]
print(port)
sys.stdout.flush()
os.execvp("socat", ["socat", "TCP-LISTEN:%s,bind=127.0.0.1,reuseaddr,fork" % port, "SYSTEM:read l; echo OK"])
)PY";

TEST(TCPClient, SocatAnswersOKWithALineFeed) {
  const int Port = KvTestNet::FreePort();
  KvNetTest::TPyPeer Peer(cSocat, {std::to_string(Port)});
  ASSERT_TRUE(Peer.Ready());
  ASSERT_TRUE(WaitListening(Port)) << "socat did not listen";
  TClientOwner T(Port);
  EXPECT_FALSE(T.C->Active());
  EXPECT_EQ(T.C->SendCmd("HELLO\n", '\n').Bytes(), "OK\n");
  EXPECT_TRUE(T.C->Active());
  // socat's child ends after one line: the next command on this connection
  // finds it closed, the one after that connects again.
  T.C->Disconnect();
  EXPECT_EQ(T.C->SendCmd("AGAIN\n", '\n').Bytes(), "OK\n");
}

// One peer, the behaviour chosen by the command.
const char* cPeer = R"PY(
import socket, sys, threading, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1])
def serve(c):
    with c:
        data = b""
        while not data.endswith(b"\n"):
            d = c.recv(4096)
            if not d: return
            data += d
        cmd = data.strip()
        if cmd == b"OK":
            c.sendall(b"OK\n")
        elif cmd == b"BIG":
            # pieces that do not end in the terminator, the last one does
            for i in range(6):
                c.sendall(b"%d" % i * 700); time.sleep(0.05)
            c.sendall(b"end\n")
        elif cmd == b"TWO":
            c.sendall(b"A\nB\n")
        elif cmd == b"DROP":
            c.sendall(b"partial"); time.sleep(0.1)
        elif cmd == b"SILENT":
            time.sleep(30)
threading.Timer(60, lambda: __import__("os")._exit(0)).start()
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

TEST(TCPClient, RepliesAreReadUpToTheTerminator) {
  KvNetTest::TPyPeer Peer(cPeer);
  ASSERT_TRUE(Peer.Ready());
  TClientOwner T(Peer.Port());
  EXPECT_EQ(T.C->TimeOut(), 10000);
  // Several reads, more than 1024 bytes, whole.
  std::string Want;
  for (int i = 0; i < 6; ++i) Want += std::string(700, char('0' + i));
  Want += "end\n";
  EXPECT_EQ(T.C->SendCmd("BIG\n", '\n').Bytes(), Want);
  T.C->Disconnect();
  // Bytes after a terminator in the same read stay in the reply.
  EXPECT_EQ(T.C->SendCmd("TWO\n", '\n').Bytes(), "A\nB\n");
}

TEST(TCPClient, FailuresRaiseAndDisconnectAndTheNextCommandConnectsAgain) {
  KvNetTest::TPyPeer Peer(cPeer);
  ASSERT_TRUE(Peer.Ready());
  TClientOwner T(Peer.Port());
  T.C->SetTimeOut(600);

  const auto Start = std::chrono::steady_clock::now();
  try {
    T.C->SendCmd("SILENT\n", '\n');
    ADD_FAILURE() << "no exception";
  } catch (const EKvSocketWaitForData& E) {
    EXPECT_EQ(StringToUtf8(E.Message()),
              "The server did not send data within the specified timeframe!\r\nThis can be caused by a low "
              "WaitForData value!");
  }
  const auto Took = std::chrono::steady_clock::now() - Start;
  EXPECT_GE(Took, std::chrono::milliseconds(600));
  EXPECT_LT(Took, std::chrono::seconds(20));
  EXPECT_FALSE(T.C->Active());

  EXPECT_EQ(T.C->SendCmd("OK\n", '\n').Bytes(), "OK\n");
  T.C->Disconnect();

  try {
    T.C->SendCmd("DROP\n", '\n');
    ADD_FAILURE() << "no exception";
  } catch (const EKvSocketNotAllDataRetrieved& E) {
    EXPECT_EQ(StringToUtf8(E.Message()), "The connection has dropped before the result could be fetched!");
  }
  EXPECT_FALSE(T.C->Active());
  EXPECT_EQ(T.C->SendCmd("OK\n", '\n').Bytes(), "OK\n");

  // Send writes and reads nothing.
  T.C->Disconnect();
  T.C->Send("OK\n");
  EXPECT_TRUE(T.C->Active());
}

TEST(TCPClient, ConnectionErrorsOfTheSocketPassThrough) {
  TClientOwner T(KvTestNet::FreePort());
  EXPECT_THROW(T.C->SendCmd("X\n", '\n'), ESocketError);
  EXPECT_FALSE(T.C->Active());
  T.C->SetHost(u"host.invalid");
  EXPECT_THROW(T.C->Connect(), ESocketError);
}

}  // namespace

// The servers of tests running side by side take their ports from FreePort;
// a port one process chose must not be chosen by another before it binds.
TEST(TestNetPorts, APortChosenByOneProcessIsNotChosenByAnotherOrAgain) {
  const uint16_t P = KvTestNet::FreePort();
  EXPECT_FALSE(KvTestNet::ClaimPort(P));
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // A fresh image would start with no claims of its own: only the lock
    // file can refuse it, which is what a second test process meets.
    execl("/bin/sh", "sh", "-c",
          ("exec 9>\"${TMPDIR:-/tmp}/kv-test-ports/" + std::to_string(P) + "\"; flock -n 9 && exit 3; exit 0").c_str(),
          static_cast<char*>(nullptr));
    _exit(4);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0) << "another process could lock port " << P;
  for (int I = 0; I < 50; ++I) EXPECT_NE(KvTestNet::FreePort(), P);
}
