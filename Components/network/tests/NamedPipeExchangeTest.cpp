// Our named-pipe server and client exchanging data, commands and pings, with
// handlers on the component's thread (rsSynchronized) or on the connection
// threads (rsThreaded).
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "KvPipeTestTools.h"
#include "uKvNamedPipes.h"
#include "uKvTypes.h"

using namespace Korvane;
using namespace Korvane::PipeTest;

namespace {

struct TSeen {
  std::mutex Lock;
  std::vector<String> Texts;
  std::vector<std::string> Binaries;
  std::vector<bool> OnMainThread;
  size_t Count() {
    std::lock_guard g(Lock);
    return Texts.size() + Binaries.size();
  }
};

void Watch(TKvNamedPipe* APipe, TSeen& ASeen) {
  APipe->OnDataReceivedS = [&ASeen](TKvNamedPipeConnectionID, const String& s) {
    std::lock_guard g(ASeen.Lock);
    ASeen.Texts.push_back(s);
    ASeen.OnMainThread.push_back(GetCurrentThreadId() == MainThreadID);
  };
  APipe->OnDataReceivedB = [&ASeen](TKvNamedPipeConnectionID, PKvMemoryBuffer b) {
    std::lock_guard g(ASeen.Lock);
    ASeen.Binaries.emplace_back(reinterpret_cast<const char*>(b->Data()), b->Size);
    ASeen.OnMainThread.push_back(GetCurrentThreadId() == MainThreadID);
  };
  APipe->OnCmdReceivedS = [&ASeen](TKvNamedPipeConnectionID, const String& s) {
    std::lock_guard g(ASeen.Lock);
    ASeen.OnMainThread.push_back(GetCurrentThreadId() == MainThreadID);
    return u"re:" + s;
  };
  APipe->OnCmdReceivedB = [&ASeen](TKvNamedPipeConnectionID, PKvMemoryBuffer b) {
    std::lock_guard g(ASeen.Lock);
    ASeen.OnMainThread.push_back(GetCurrentThreadId() == MainThreadID);
    PKvMemoryBuffer LAnswer = KvGetMem(Cardinal(b->Size + 1));
    LAnswer->Data()[0] = 0xAA;
    std::memcpy(LAnswer->Data() + 1, b->Data(), b->Size);
    return LAnswer;
  };
}

// Runs ACall on another thread while the component's thread pumps: a send
// that waits for an answer must not block the thread that handles it.
template <class F>
void OffThread(F ACall) {
  std::atomic<bool> LDone{false};
  std::exception_ptr LError;
  std::thread t([&] {
    try {
      ACall();
    } catch (...) {
      LError = std::current_exception();
    }
    LDone = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return LDone.load(); }, 20000));
  t.join();
  if (LError) std::rethrow_exception(LError);
}

class NamedPipeExchange : public ::testing::TestWithParam<TKvNamedPipeReceiveSyncType> {};

}  // namespace

TEST_P(NamedPipeExchange, DataCommandsAndPingsBothWays) {
  const TKvNamedPipeReceiveSyncType LSync = GetParam();
  const bool LExpectMain = LSync == rsSynchronized;
  String LPipe = UniquePipe("exchange");
  TOwned<TKvNamedPipeServer> LServer(New<TKvNamedPipeServer>(nullptr));
  TOwned<TKvNamedPipeClient> LClient(New<TKvNamedPipeClient>(nullptr));
  LServer->SetPipeName(LPipe);
  LClient->SetPipeName(LPipe);
  LServer->ReceiveSyncType = LSync;
  LClient->ReceiveSyncType = LSync;
  TSeen LAtServer, LAtClient;
  Watch(LServer.get(), LAtServer);
  Watch(LClient.get(), LAtClient);
  std::vector<TKvNamedPipeConnectionID> LConnected;
  LServer->OnConnected = [&](TKvNamedPipeConnectionID id) { LConnected.push_back(id); };
  LServer->Start();
  LClient->Connect(5000);
  ASSERT_TRUE(PumpUntil([&] { return LConnected.size() == 1; }));
  EXPECT_EQ(LClient->Status(), npcsConnected);
  const TKvNamedPipeConnectionID LId = LConnected[0];

  // Data: text above U+FFFF, 8-bit text, bytes, empty payloads.
  const String LText = u"h\u00e9llo \U0001F600";
  LClient->SendMsg(LText);
  LClient->SendMsg(AnsiString("plain"));
  const std::string LBytes("\x00\x01\xFF", 3);
  LClient->SendMsg(LBytes.data(), 3, btBinary);
  LClient->SendMsg(String());
  LClient->SendMsg(nullptr, 0, btBinary);
  ASSERT_TRUE(PumpUntil([&] { return LAtServer.Count() == 5; }));
  EXPECT_EQ(LAtServer.Texts, (std::vector<String>{LText, u"plain", u""}));
  EXPECT_EQ(LAtServer.Binaries, (std::vector<std::string>{LBytes, ""}));
  for (bool m : LAtServer.OnMainThread) EXPECT_EQ(m, LExpectMain);

  LServer->SendMsg(0, String(u"to all"));
  LServer->SendMsg(LId, AnsiString("to one"));
  ASSERT_TRUE(PumpUntil([&] { return LAtClient.Count() == 2; }));
  EXPECT_EQ(LAtClient.Texts, (std::vector<String>{u"to all", u"to one"}));

  // Commands from the client, text and binary.
  String LAnswer;
  OffThread([&] { LAnswer = LClient->SendCmd(String(u"q\u00fc"), 5000); });
  EXPECT_EQ(LAnswer, u"re:q\u00fc");
  PKvDataBuffer LBin = nullptr;
  OffThread([&] { LBin = LClient->SendCmd("\x01\x02", 2, 5000, btBinary); });
  ASSERT_NE(LBin, nullptr);
  EXPECT_EQ(TKvDataBufType(LBin->DataType), btBinary);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(LBin->Data()), LBin->Size), std::string("\xAA\x01\x02"));
  KvFreeDataBuffer(LBin);
  // And from the server, to its client.
  OffThread([&] { LAnswer = LServer->SendCmd(LId, String(u"srv"), 5000); });
  EXPECT_EQ(LAnswer, u"re:srv");
  // The 8-bit form takes our ends' UTF-8 answer.
  AnsiString LAnsi;
  OffThread([&] { LAnsi = LServer->SendCmd(LId, AnsiString("abc"), 5000); });
  EXPECT_EQ(LAnsi.Bytes(), "re:abc");
  {
    std::lock_guard g(LAtServer.Lock);
    for (bool m : LAtServer.OnMainThread) EXPECT_EQ(m, LExpectMain);
  }
  {
    std::lock_guard g(LAtClient.Lock);
    for (bool m : LAtClient.OnMainThread) EXPECT_EQ(m, LExpectMain);
  }
  // Pings are answered on the connection thread, whatever the sync type.
  Integer LPing = -2;
  OffThread([&] { LPing = LClient->SendPing(5000); });
  EXPECT_GE(LPing, 0);
  EXPECT_LT(LPing, 5000);

  LClient->Disconnect(true);
  EXPECT_EQ(LClient->Status(), npcsDisconnected);
  ASSERT_TRUE(PumpUntil([&] { return LServer->Connections().Count() == 0; }));
  LServer->Stop();
}

INSTANTIATE_TEST_SUITE_P(SyncTypes, NamedPipeExchange, ::testing::Values(rsSynchronized, rsThreaded),
                         [](const auto& AInfo) {
                           return std::string(AInfo.param == rsSynchronized ? "Synchronized" : "Threaded");
                         });
