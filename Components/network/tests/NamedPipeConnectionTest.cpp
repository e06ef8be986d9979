// One named-pipe connection against a raw peer over an unnamed pair:
// command and ping waits, late answers, shared numbering, write failures,
// network checks and handler failures.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "KvPipeTestTools.h"
#include "uKvNamedPipes.h"

using namespace Korvane;
using namespace Korvane::PipeTest;
using namespace std::chrono;

namespace {

struct TRawPair {
  TOwned<TPairPipe> Pipe{New<TPairPipe>()};
  HANDLE Raw = INVALID_PIPE_HANDLE;
  explicit TRawPair(bool ADisableCheck = true, TKvNamedPipeReceiveSyncType ASync = rsThreaded) {
    Pipe->DisableNetworkCheck = ADisableCheck;
    Pipe->ReceiveSyncType = ASync;
    Raw = Pipe->Open();
  }
  ~TRawPair() {
    Pipe->SetActive(false);
    if (Raw != INVALID_PIPE_HANDLE) CloseHandle(Raw);
  }
  TKvNamedPipeConnection* Conn() { return Pipe->Connection(); }
  // The id of the next command frame the peer reads.
  int64_t ReadCommandId() {
    DWORD LError;
    std::vector<uint8_t> m = ReadRaw(Raw, LError);
    EXPECT_EQ(LError, 0u);
    EXPECT_GE(m.size(), 22u);
    EXPECT_EQ(m.size() >= 5 ? m[4] : 255, dtCmdRequest);
    return m.size() >= 13 ? ReadLe64(m, 5) : -1;
  }
  std::vector<uint8_t> ReadPing() {
    DWORD LError;
    std::vector<uint8_t> m = ReadRaw(Raw, LError);
    EXPECT_EQ(m.size(), 21u);
    EXPECT_EQ(m.size() >= 5 ? m[4] : 255, dtPingRequest);
    return m;
  }
  void Answer(int64_t AId, const std::string& APayload) {
    std::vector<uint8_t> LRest = Le64(AId);
    std::vector<uint8_t> LBuffer = Buffer(btUTF8, APayload);
    LRest.insert(LRest.end(), LBuffer.begin(), LBuffer.end());
    ASSERT_TRUE(WriteRaw(Raw, Frame(dtCmdResponse, LRest)));
  }
  void AnswerPing(const std::vector<uint8_t>& ARequest) {
    std::vector<uint8_t> r = ARequest;
    r[4] = dtPingResponse;
    std::copy(r.begin() + 5, r.begin() + 13, r.begin() + 13);  // answered "at once"
    ASSERT_TRUE(WriteRaw(Raw, r));
  }
};

template <class F>
void ExpectTimeOut(F ACall) {
  try {
    ACall();
    ADD_FAILURE() << "no time-out";
  } catch (const EKvNamedPipeReadTimeOut& E) {
    EXPECT_EQ(E.ErrorCode(), 232u);
    EXPECT_EQ(E.Message(), u"The server has not responded within the specified timeout!");
  }
}

}  // namespace

TEST(NamedPipeConnection, CommandTimeOutsLateAnswersAndSharedNumbers) {
  TRawPair p;
  TKvNamedPipeConnection* c = p.Conn();
  // A silent peer: the time-out, also with 0.
  ExpectTimeOut([&] { c->SendCmd(AnsiString("a"), 50); });
  EXPECT_EQ(p.ReadCommandId(), 1);
  ExpectTimeOut([&] { c->SendCmd(String(u"b"), 0); });
  EXPECT_EQ(p.ReadCommandId(), 2);
  EXPECT_EQ(c->SendPing(50), -1);
  std::vector<uint8_t> LLatePing = p.ReadPing();
  // Late answers to both, then a command: it takes number 4 and its own answer.
  p.Answer(1, "late");
  p.AnswerPing(LLatePing);
  String LAnswer;
  std::thread t([&] { LAnswer = c->SendCmd(String(u"c"), 10000); });
  int64_t LId = p.ReadCommandId();
  EXPECT_EQ(LId, 4);
  p.Answer(LId, "fresh");
  t.join();
  EXPECT_EQ(LAnswer, u"fresh");
  // A ping answered in time; then the numbers go on after it.
  Integer LPing = -2;
  std::thread tp([&] { LPing = c->SendPing(10000); });
  p.AnswerPing(p.ReadPing());
  tp.join();
  EXPECT_GE(LPing, 0);
  std::thread t2([&] { LAnswer = c->SendCmd(String(u"d"), 10000); });
  LId = p.ReadCommandId();
  EXPECT_EQ(LId, 6);
  // While one waits, a second command or ping fails at once.
  auto LStart = steady_clock::now();
  EXPECT_THROW(c->SendCmd(String(u"e"), 10000), EKvNamedPipe);
  EXPECT_THROW(c->SendPing(10000), EKvNamedPipe);
  EXPECT_LT(steady_clock::now() - LStart, milliseconds(2000));
  p.Answer(LId, "ok");
  t2.join();
  EXPECT_EQ(LAnswer, u"ok");
  EXPECT_TRUE(c->Connected());
}

TEST(NamedPipeConnection, FailedWritesDisconnectAndWakeAWaitingCommand) {
  {
    // The peer stops reading: our write fails, the connection is no longer
    // connected, and a command waiting on it returns at once.
    TRawPair p;
    TKvNamedPipeConnection* c = p.Conn();
    std::atomic<bool> LTimedOut{false};
    steady_clock::time_point LReturned;
    std::thread t([&] {
      try {
        c->SendCmd(String(u"wait"), 20000);
      } catch (const EKvNamedPipeReadTimeOut&) {
        LTimedOut = true;
      }
      LReturned = steady_clock::now();
    });
    p.ReadCommandId();
    ASSERT_EQ(::shutdown(WinPipeSocket(p.Raw), SHUT_RD), 0);
    auto LStart = steady_clock::now();
    EXPECT_THROW(c->SendMsg(String(u"x")), EKvNamedPipeWriteError);
    t.join();
    EXPECT_TRUE(LTimedOut.load());
    EXPECT_LT(LReturned - LStart, milliseconds(5000));
    EXPECT_FALSE(c->Connected());
  }
  {
    // The peer is gone.
    // The pump may deliver the end of the connection, which frees it: ask
    // the pipe for it every round.
    TRawPair p;
    CloseHandle(std::exchange(p.Raw, INVALID_PIPE_HANDLE));
    bool LWriteFailed = false;
    EXPECT_TRUE(PumpUntil([&] {
      TKvNamedPipeConnection* c = p.Conn();
      if (!c) return true;
      try {
        c->SendMsg(AnsiString("x"));
      } catch (const EKvNamedPipeWriteError&) {
        LWriteFailed = true;
        return true;
      }
      return false;
    }));
    TKvNamedPipeConnection* c = p.Conn();
    EXPECT_TRUE(LWriteFailed || !c);
    if (c) {
      EXPECT_FALSE(c->Connected());
    }
  }
}

TEST(NamedPipeConnection, NetworkChecksOnlyWhileReadingAndNeverWhenDisabled) {
  TRawPair LChecked(false), LQuiet(true);
  // The check runs every 5 seconds; one round is enough.
  DWORD LError = 0, LQuietError = 0;
  std::vector<uint8_t> LQuietGot;
  std::thread t([&] { LQuietGot = ReadRaw(LQuiet.Raw, LQuietError, 6500); });
  std::vector<uint8_t> m = ReadRaw(LChecked.Raw, LError, 8000);
  t.join();
  ASSERT_EQ(LError, 0u);
  ASSERT_EQ(m.size(), 13u);
  EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.begin() + 5), (std::vector<uint8_t>{0x00, 0xFF, 0xFF, 0x00, 0}));
  EXPECT_NEAR(ReadDouble(m, 5), Now().Value, 10.0 / 86400);
  EXPECT_EQ(LQuietError, WAIT_TIMEOUT);
  EXPECT_TRUE(LQuietGot.empty());
}

TEST(NamedPipeConnection, NoNetworkCheckIsWrittenWhileAWriteRuns) {
  // The check thread is off: the test makes the check itself, while a
  // message larger than the socket's buffers waits for the peer to read.
  TRawPair p;
  TKvNamedPipeConnection* c = p.Conn();
  const std::string LBig(8 << 20, 'x');
  std::thread LWriter([&] { c->SendMsg(AnsiString(LBig.c_str())); });
  int LQueued = 0;
  while (LQueued == 0) {
    ASSERT_EQ(::ioctl(WinPipeSocket(p.Raw), FIONREAD, &LQueued), 0);
    if (LQueued == 0) std::this_thread::sleep_for(milliseconds(1));
  }
  // The write cannot end before the peer reads, so a check that waited
  // behind it would never return here.
  std::atomic<bool> LChecked{false};
  std::thread LCheck([&] {
    c->CheckConnectionState();
    LChecked = true;
  });
  const auto LGiveUp = steady_clock::now() + seconds(60);
  while (!LChecked.load() && steady_clock::now() < LGiveUp) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_TRUE(LChecked.load()) << "the check waited behind the write";
  DWORD LError = 0;
  std::vector<uint8_t> m = ReadRaw(p.Raw, LError);
  LWriter.join();
  LCheck.join();
  ASSERT_EQ(LError, 0u);
  ASSERT_GT(m.size(), LBig.size());
  EXPECT_EQ(m[4], dtData);
  // Nothing followed the message; once the write is over, the check writes.
  std::vector<uint8_t> LAfter = ReadRaw(p.Raw, LError, 300);
  EXPECT_EQ(LError, WAIT_TIMEOUT);
  EXPECT_TRUE(LAfter.empty());
  c->CheckConnectionState();
  std::vector<uint8_t> LCheckFrame = ReadRaw(p.Raw, LError);
  ASSERT_EQ(LError, 0u);
  ASSERT_EQ(LCheckFrame.size(), 13u);
  EXPECT_EQ(LCheckFrame[4], dtNetworkCheck);
}

TEST(NamedPipeConnection, NoNetworkCheckIsWrittenWhileNoReadIsPending) {
  // The test runs the check thread's rounds itself. A threaded handler holds
  // the connection's thread, so no read is pending while it runs.
  TRawPair p(false, rsThreaded);
  std::atomic<bool> LInHandler{false}, LRelease{false};
  p.Pipe->OnDataReceivedS = [&](TKvNamedPipeConnectionID, const String&) {
    LInHandler = true;
    while (!LRelease.load()) std::this_thread::sleep_for(milliseconds(1));
  };
  auto* LConn = static_cast<TPairConnection*>(p.Conn());
  TKvNamedPipeNetworkCheck* LCheck = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (LCheck = LConn->NetworkCheck()) != nullptr; }, 60000));
  auto LQueued = [&] {
    int n = -1;
    EXPECT_EQ(::ioctl(WinPipeSocket(p.Raw), FIONREAD, &n), 0);
    return n;
  };
  // Reads what is queued; the thread's own rounds may have added checks.
  auto LDrainChecks = [&] {
    while (LQueued() > 0) {
      DWORD LError = 0;
      std::vector<uint8_t> m = ReadRaw(p.Raw, LError);
      ASSERT_EQ(LError, 0u);
      ASSERT_EQ(m.size(), 13u);
      EXPECT_EQ(m[4], dtNetworkCheck);
    }
  };
  // A round writes a check once the connection reads.
  auto LCheckWhileReading = [&] {
    LDrainChecks();
    EXPECT_TRUE(PumpUntil(
        [&] {
          LCheck->CheckOnce();
          return LQueued() > 0;
        },
        60000));
    LDrainChecks();
  };
  LCheckWhileReading();

  ASSERT_TRUE(WriteRaw(p.Raw, Frame(dtData, Buffer(btUTF8, "hold"))));
  ASSERT_TRUE(PumpUntil([&] { return LInHandler.load(); }, 60000));
  LDrainChecks();
  // A round's write is in the socket before it returns, so nothing queued means nothing written.
  for (int i = 0; i < 3; ++i) LCheck->CheckOnce();
  EXPECT_EQ(LQueued(), 0) << "a check was written while no read was pending";
  LRelease = true;

  // Reading again, the rounds write again.
  LCheckWhileReading();
  EXPECT_TRUE(p.Conn()->Connected());
}

TEST(NamedPipeConnection, HandlerFailures) {
  {
    // On the connection thread: the connection ends and the failure is reported; an EAbort is not.
    for (bool LAbort : {false, true}) {
      TRawPair p(true, rsThreaded);
      p.Pipe->OnDataReceivedS = [LAbort](TKvNamedPipeConnectionID, const String&) {
        if (LAbort) throw EAbort(u"quiet");
        throw Exception(u"handler failed");
      };
      std::vector<String> LReported;
      p.Pipe->OnNamedPipeException = [&](TKvNamedPipeConnectionID, const Exception& E, bool&) {
        LReported.push_back(E.Message());
      };
      std::vector<uint8_t> LFrame = Frame(dtData, Buffer(btUTF8, "x"));
      ASSERT_TRUE(WriteRaw(p.Raw, LFrame));
      EXPECT_TRUE(PumpUntil([&] { return p.Pipe->Destroyed.load() == 1; }));
      EXPECT_EQ(LReported, LAbort ? std::vector<String>{} : std::vector<String>{u"handler failed"});
    }
  }
  {
    // On the component's thread: it reaches the message loop, and the connection goes on.
    TRawPair p(true, rsSynchronized);
    int LCalls = 0;
    p.Pipe->OnDataReceivedS = [&](TKvNamedPipeConnectionID, const String&) {
      if (++LCalls == 1) throw Exception(u"in the loop");
    };
    ASSERT_TRUE(WriteRaw(p.Raw, Frame(dtData, Buffer(btUTF8, "x"))));
    bool LCaught = false;
    try {
      PumpUntil([&] { return LCalls == 1; });
    } catch (const Exception& E) {
      LCaught = E.Message() == u"in the loop";
    }
    EXPECT_TRUE(LCaught);
    ASSERT_TRUE(WriteRaw(p.Raw, Frame(dtData, Buffer(btUTF8, "y"))));
    EXPECT_TRUE(PumpUntil([&] { return LCalls == 2; }));
    EXPECT_TRUE(p.Conn()->Connected());
  }
}
