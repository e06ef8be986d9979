// Named-pipe frames byte for byte against an independent Python peer that
// implements the frame table and the record layer, and the payload buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

#include "KvPipeTestTools.h"
#include "uKvNamedPipes.h"

using namespace Korvane;
using namespace Korvane::PipeTest;

namespace {

std::string Hex(const std::string& ABytes) {
  static const char* LDigits = "0123456789abcdef";
  std::string LOut;
  for (unsigned char c : ABytes) {
    LOut += LDigits[c >> 4];
    LOut += LDigits[c & 15];
  }
  return LOut;
}

std::string Hex(const String& AText) { return Hex(StringToUtf8(AText)); }

bool ZeroTail(PKvDataBuffer ABuffer) {
  const Byte* p = ABuffer->Data() + ABuffer->Size;
  return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
}

}  // namespace

TEST(NamedPipeFrames, DataBuffers) {
  struct TCase {
    PKvDataBuffer Buffer;
    TKvDataBufType Type;
    std::string Bytes;
  };
  const TCase LCases[] = {
      {KvGetDataBuffer(0, btBinary), btBinary, ""},
      {KvGetDataBuffer(3, btUTF8), btUTF8, std::string(3, '\0')},
      {KvGetDataBuffer(AnsiString()), btAString, ""},
      {KvGetDataBuffer(String()), btUTF8, ""},
      {KvGetDataBuffer(AnsiString("caf\xe9")), btAString, "caf\xe9"},
      // UTF-8 without a byte-order mark, above U+FFFF too.
      {KvGetDataBuffer(String(u"\u00e9\U0001F600")), btUTF8, "\xc3\xa9\xf0\x9f\x98\x80"},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(Hex(c.Bytes));
    PKvDataBuffer b = c.Buffer;
    EXPECT_EQ(TKvDataBufType(b->DataType), c.Type);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->Data()), b->Size), c.Bytes);
    EXPECT_TRUE(ZeroTail(b));
    PKvDataBuffer LClone = KvCloneDataBuffer(b);
    EXPECT_EQ(TKvDataBufType(LClone->DataType), c.Type);
    EXPECT_EQ(uint32_t(LClone->Size), uint32_t(b->Size));
    EXPECT_EQ(std::memcmp(LClone->Data(), b->Data(), b->Size + 4), 0);
    KvFreeDataBuffer(LClone);
    KvFreeDataBuffer(b);
    EXPECT_EQ(b, nullptr);
  }
  // Growing keeps the type and the first bytes; the tail stays zero.
  PKvDataBuffer b = KvGetDataBuffer(AnsiString("ab"));
  KvReallocDataBuffer(b, 40000);
  EXPECT_EQ(uint32_t(b->Size), 40000u);
  EXPECT_EQ(TKvDataBufType(b->DataType), btAString);
  EXPECT_EQ(std::memcmp(b->Data(), "ab", 2), 0);
  EXPECT_TRUE(ZeroTail(b));
  KvReallocDataBuffer(b, 1);
  EXPECT_EQ(b->Data()[0], 'a');
  EXPECT_TRUE(ZeroTail(b));
  KvFreeDataBuffer(b);
  // Text of another encoding's mark is refused; an 8-bit string is taken as it is.
  PKvDataBuffer LBom = KvGetDataBuffer(AnsiString(std::string("\xff\xfex\x00", 4)));
  EXPECT_THROW(KvDataBufferToString(LBom), EConvertError);
  EXPECT_EQ(KvDataBufferToAnsiString(LBom).Bytes(), std::string("\xff\xfex\x00", 4));
  KvFreeDataBuffer(LBom);
  EXPECT_EQ(KvNamedPipeFrameMark, 0x00FFFF00u);
}

TEST(NamedPipeFrames, AgainstAnIndependentPeer) {
  String LPipe = UniquePipe("frames");
  TOwned<TKvNamedPipeServer> LServer(New<TKvNamedPipeServer>(nullptr));
  LServer->SetPipeName(LPipe);
  LServer->DisableNetworkCheck = true;
  LServer->ReceiveSyncType = rsThreaded;
  std::mutex LLock;
  std::vector<std::string> LEvents;
  LServer->OnDataReceivedS = [&](TKvNamedPipeConnectionID, const String& s) {
    std::lock_guard g(LLock);
    LEvents.push_back("S:" + Hex(s));
  };
  LServer->OnDataReceivedB = [&](TKvNamedPipeConnectionID, PKvMemoryBuffer b) {
    std::lock_guard g(LLock);
    LEvents.push_back("B:" + Hex(std::string(reinterpret_cast<const char*>(b->Data()), b->Size)));
  };
  LServer->OnCmdReceivedS = [](TKvNamedPipeConnectionID, const String& s) { return u"re:" + s; };
  LServer->OnCmdReceivedB = [](TKvNamedPipeConnectionID, PKvMemoryBuffer b) {
    PKvMemoryBuffer LAnswer = KvGetMem(Cardinal(b->Size));
    for (size_t i = 0; i < b->Size; ++i) LAnswer->Data()[i] = b->Data()[b->Size - 1 - i];
    return LAnswer;
  };
  std::vector<TKvNamedPipeConnectionID> LIds;
  LServer->OnConnected = [&](TKvNamedPipeConnectionID id) { LIds.push_back(id); };
  LServer->Start();

  std::string LOutput;
  std::thread LPeer([&] {
    std::string LCmd = "/usr/bin/python3 " KV_NETWORK_TEST_DIR "/named_pipe_peer.py '" +
                       WinPipePath(FullName(LPipe)) + "'";
    if (FILE* p = popen(LCmd.c_str(), "r")) {
      char LBuf[4096];
      size_t n;
      while ((n = fread(LBuf, 1, sizeof LBuf, p)) > 0) LOutput.append(LBuf, n);
      pclose(p);
    }
  });
  auto LHas = [&](const std::string& AEvent) {
    std::lock_guard g(LLock);
    return std::find(LEvents.begin(), LEvents.end(), AEvent) != LEvents.end();
  };
  const std::string LDone = "S:" + Hex(std::string("phase1-done"));
  bool LPhase1 = PumpUntil([&] { return LHas(LDone); }, 20000);
  EXPECT_TRUE(LPhase1);
  if (LPhase1) {
    ASSERT_EQ(LIds.size(), 1u);
    TKvNamedPipeConnectionID LId = LIds[0];
    const std::vector<std::string> LExpected = {
        "S:" + Hex(std::string("h\xc3\xa9 \xf0\x9f\x98\x80")),
        "S:" + Hex(std::string("caf\xc3\xa9")),  // code page 0 (1252) decoded
        "B:0001",
        "S:",
        "B:00ffff000500000000",
        "B:0000ffff050002000000787900000000",
        // the 13-byte network check is dropped without an event
        "B:00ffff0000" + std::string(16, '0') + "21",
        "B:00ffff0001" + std::string(30, '0'),
        "B:00ffff0001" + std::string(34, '0'),
        "B:00ffff0006" + std::string(40, '0'),
        "B:00ffff00050064000000" + Hex(std::string("abcde")),
        LDone,
    };
    {
      std::lock_guard g(LLock);
      ASSERT_EQ(LEvents.size(), LExpected.size());
      for (size_t i = 0; i < LExpected.size(); ++i) {
        if (i == 6) {
          // The 14-byte check carries a date: its bytes are the peer's; only the shape is fixed.
          EXPECT_EQ(LEvents[i].substr(0, 12), "B:00ffff0000");
          EXPECT_EQ(LEvents[i].size(), 2 + 28u);
          continue;
        }
        EXPECT_EQ(LEvents[i], LExpected[i]) << i;
      }
    }
    // Phase 2: what we send, read by the peer.
    LServer->SendMsg(LId, AnsiString("caf\xe9"));
    LServer->SendMsg(LId, String(u"\u00e9\U0001F600"));
    LServer->SendMsg(LId, nullptr, 0, btBinary);
    LServer->SendMsg(LId, String());
    LServer->SendRaw(LId, "raw!", 4);
    String LText;
    PKvDataBuffer LBin = nullptr;
    AnsiString LAnsi;
    std::string LWrongType;
    Integer LPing1 = 0, LPing2 = 0;
    std::atomic<bool> LSent{false};
    std::thread LSender([&] {
      LText = LServer->SendCmd(LId, String(u"utf8"), 10000);
      LBin = LServer->SendCmd(LId, "bin", 3, 10000, btBinary);
      LAnsi = LServer->SendCmd(LId, AnsiString("ansi"), 10000);
      try {
        LServer->SendCmd(LId, String(u"wrongtype"), 10000);
      } catch (const Exception& E) {
        LWrongType = StringToUtf8(E.Message());
      }
      // The list lock keeps the connection from being freed meanwhile.
      LServer->Connections().Lock();
      TKvNamedPipeConnection* LConn = LServer->Connections().FindConnection(LId);
      LPing1 = LConn->SendPing(10000);
      LPing2 = LConn->SendPing(10000);
      LServer->Connections().Unlock();
      LSent = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return LSent.load(); }, 30000));
    LSender.join();
    EXPECT_EQ(LText, u"ok:utf8");
    ASSERT_NE(LBin, nullptr);
    EXPECT_EQ(TKvDataBufType(LBin->DataType), btBinary);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(LBin->Data()), LBin->Size), "\x01\x02");
    KvFreeDataBuffer(LBin);
    EXPECT_EQ(LAnsi.Bytes(), "x\xe9");
    EXPECT_EQ(LWrongType, "The command result is not in the correct format!");
    EXPECT_EQ(LPing1, 1500);
    EXPECT_EQ(LPing2, -1500);
  }
  LPeer.join();
  const std::string LExpectedOutput =
      "ping-reply ok=1 receivedon-local=1\n"
      // an empty text command answered as UTF-8, in a 22-byte frame with its id
      "reply cmdresp len=25 id=7 type=2 size=3 payload=" + Hex(std::string("re:")) + " pad=00000000\n"
      "reply cmdresp len=24 id=8 type=0 size=2 payload=6261 pad=00000000\n"
      "reply cmdresp len=27 id=9 type=2 size=5 payload=" + Hex(std::string("re:\xc3\xa9")) + " pad=00000000\n"
      "got data len=18 type=1 size=4 payload=636166e9 pad=00000000\n"
      "got data len=20 type=2 size=6 payload=c3a9f09f9880 pad=00000000\n"
      "got data len=14 type=0 size=0 payload= pad=00000000\n"
      "got data len=14 type=2 size=0 payload= pad=00000000\n"
      "got raw len=4 hex=" + Hex(std::string("raw!")) + "\n"
      "got cmdreq len=26 id=1 type=2 size=4 payload=" + Hex(std::string("utf8")) + " pad=00000000\n"
      "got cmdreq len=25 id=2 type=0 size=3 payload=" + Hex(std::string("bin")) + " pad=00000000\n"
      "got cmdreq len=26 id=3 type=1 size=4 payload=" + Hex(std::string("ansi")) + " pad=00000000\n"
      "got cmdreq len=31 id=4 type=2 size=9 payload=" + Hex(std::string("wrongtype")) + " pad=00000000\n"
      // pings take the next numbers (they do not travel) and carry the local time
      "got pingreq len=21 sendon-local=1 receivedon=0.0\n"
      "got pingreq len=21 sendon-local=1 receivedon=0.0\n"
      "done\n";
  EXPECT_EQ(LOutput, LExpectedOutput);
  LServer->Stop();
}
