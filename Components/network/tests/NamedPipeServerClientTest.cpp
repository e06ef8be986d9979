// The named-pipe server and client as an application holds them: limits,
// addressing connections, stopping, connecting and reconnecting, status
// reports and power events, a server on another machine and its password.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "KvLogTestTools.h"
#include "KvPipeTestTools.h"
#include "WinIpHlp.h"
#include "uKvNamedPipes.h"

using namespace Korvane;
using namespace Korvane::PipeTest;
using namespace std::chrono;

namespace {

TOwned<TKvNamedPipeServer> MakeServer(const String& APipe, Integer AMax = 5) {
  TOwned<TKvNamedPipeServer> s(New<TKvNamedPipeServer>(nullptr));
  s->SetPipeName(APipe);
  s->SetMaxConnections(AMax);
  return s;
}

TOwned<TKvNamedPipeClient> MakeClient(const String& APipe) {
  TOwned<TKvNamedPipeClient> c(New<TKvNamedPipeClient>(nullptr));
  c->SetPipeName(APipe);
  c->MinWaitBeforeReconnect = 50;
  return c;
}

template <class E, class F>
void ExpectRaise(F ACall, const String& AMessage, DWORD ACode = 0xFFFFFFFF) {
  try {
    ACall();
    ADD_FAILURE() << "nothing raised";
  } catch (const E& e) {
    EXPECT_EQ(e.Message(), AMessage);
    if constexpr (std::is_base_of_v<EKvNamedPipe, E>) {
      if (ACode != 0xFFFFFFFF) {
        EXPECT_EQ(e.ErrorCode(), ACode);
      }
    }
  }
}

// This machine under its loopback address stands for another one, and the
// echo requests are recorded, while the object lives.
struct TLoopbackHost {
  struct TEcho {
    std::string To;
    DWORD TimeOut;
    size_t Mapped;  // network connections at the time of the request
  };
  std::mutex Lock;
  std::vector<TEcho> Echoes;
  explicit TLoopbackHost(bool ARegister = true) {
    if (ARegister) WinPipeRegisterHost(u"127.0.0.1");
    WinSetEchoRequestHook([this](const sockaddr* ATo, DWORD ATimeOut) {
      char LText[INET6_ADDRSTRLEN] = "IPv6";
      if (ATo->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(ATo)->sin_addr, LText, sizeof LText);
      const size_t LMapped = WinPipeNetConnections().size();
      std::lock_guard LGuard(Lock);
      Echoes.push_back({LText, ATimeOut, LMapped});
    });
  }
  ~TLoopbackHost() {
    WinSetEchoRequestHook(nullptr);
    WinSetEchoReplyHook(nullptr);
    WinPipeUnregisterHost(u"127.0.0.1");
  }
  std::vector<TEcho> Seen() {
    std::lock_guard LGuard(Lock);
    return Echoes;
  }
};

}  // namespace

TEST(NamedPipeServer, OneConnectionAtATimeThenTheNextInstanceWaits) {
  String LPipe = UniquePipe("max1");
  auto LServer = MakeServer(LPipe, 1);
  LServer->Start();
  auto LFirst = MakeClient(LPipe);
  LFirst->Connect(5000);
  ASSERT_TRUE(PumpUntil([&] { return LServer->Connections().Count() == 1; }));
  auto LSecond = MakeClient(LPipe);
  LSecond->AutoReconnect = false;
  ExpectRaise<EKvNamedPipeConnectError>([&] { LSecond->Connect(5000); },
                                        u"Failed to connect to the given pipe!\r\nCheck if the server is running.", 231);
  EXPECT_EQ(LSecond->LastConnectErrCode(), 231u);
  EXPECT_EQ(LSecond->Status(), npcsDisconnected);
  LFirst->Disconnect(true);
  ASSERT_TRUE(PumpUntil([&] { return WaitNamedPipeW(FullName(LPipe).c_str(), 10); }));
  LSecond->Connect(5000);
  EXPECT_TRUE(PumpUntil([&] { return LServer->Connections().Count() == 1 && LSecond->Status() == npcsConnected; }));
  LServer->Stop();
}

TEST(NamedPipeServer, NoLimitSendToAllAndUnknownIDs) {
  String LPipe = UniquePipe("nolimit");
  auto LServer = MakeServer(LPipe, 0);
  LServer->Start();
  std::vector<TOwned<TKvNamedPipeClient>> LClients;
  std::vector<int> LGot(4, 0);
  for (int i = 0; i < 4; ++i) {
    LClients.push_back(MakeClient(LPipe));
    LClients.back()->OnDataReceivedS = [&LGot, i](TKvNamedPipeConnectionID, const String& s) {
      if (s == u"all") ++LGot[i];
    };
    // Connect waits without handling messages: the server's thread takes
    // each client (and sets up the next instance) before the next comes.
    LClients.back()->Connect(5000);
    ASSERT_TRUE(PumpUntil([&] { return LServer->Connections().Count() == i + 1; }));
  }
  LServer->SendMsg(0, String(u"all"));
  EXPECT_TRUE(PumpUntil([&] { return LGot == std::vector<int>(4, 1); }));
  // An unknown ID: nothing sent, nil, or the error.
  const TKvNamedPipeConnectionID LUnknown = 12345;
  LServer->SendMsg(LUnknown, String(u"all"));
  LServer->SendRaw(LUnknown, "x", 1);
  EXPECT_EQ(LServer->SendCmd(LUnknown, "x", 1, 100, btBinary), nullptr);
  const String LNoId = u"There is no connection for the given ID!";
  ExpectRaise<EKvNamedPipe>([&] { LServer->SendCmd(LUnknown, String(u"x"), 100); }, LNoId, 6);
  ExpectRaise<EKvNamedPipe>([&] { LServer->SendCmd(LUnknown, AnsiString("x"), 100); }, LNoId, 6);
  ExpectRaise<EKvNamedPipe>([&] { LServer->CloseConnection(LUnknown); }, LNoId, 6);
  PumpFor(50);
  EXPECT_EQ(LGot, std::vector<int>(4, 1));
  // Closing one by its ID.
  LServer->CloseConnection(LServer->Connections().GetConnection(0)->ID());
  EXPECT_EQ(LServer->Connections().Count(), 3);
  LServer->Stop();
  EXPECT_EQ(LServer->Connections().Count(), 0);
}

TEST(NamedPipeServer, PropertiesRefuseBadValues) {
  auto LServer = MakeServer(UniquePipe("props"), 3);
  ExpectRaise<EInvalidArgument>([&] { LServer->SetMaxConnections(-1); }, u"You must specify a value of 0 or greater!");
  EXPECT_EQ(LServer->MaxConnections(), 3);
  ExpectRaise<EPropReadOnly>([&] { LServer->SetServerName(u"elsewhere"); }, u"This property is read-only!");
  EXPECT_EQ(LServer->ServerName(), u".");
  EXPECT_EQ(LServer->GetPipeName(), u"\\\\.\\pipe\\" + LServer->PipeName());
  TOwned<TKvNamedPipeServer> LDefault(New<TKvNamedPipeServer>(nullptr));
  EXPECT_EQ(LDefault->MaxConnections(), 5);
  EXPECT_EQ(LDefault->ReceiveSyncType, rsSynchronized);
  EXPECT_TRUE(LDefault->DisconnectOnStandBy);
}

TEST(NamedPipeServer, NoExceptionEventsWhileStopping) {
  String LPipe = UniquePipe("stop");
  auto LServer = MakeServer(LPipe);
  LServer->ReceiveSyncType = rsThreaded;
  // The handler outlives the stop: its answer can no longer be written.
  std::atomic<bool> LInHandler{false};
  LServer->OnCmdReceivedS = [&](TKvNamedPipeConnectionID, const String&) {
    LInHandler = true;
    std::this_thread::sleep_for(milliseconds(300));
    return String(u"late");
  };
  int LEvents = 0;
  LServer->OnNamedPipeException = [&](TKvNamedPipeConnectionID, const Exception&, bool&) { ++LEvents; };
  LServer->Start();
  auto LClient = MakeClient(LPipe);
  LClient->AutoReconnect = false;
  LClient->Connect(5000);
  std::thread t([&] {
    try {
      LClient->SendCmd(String(u"q"), 1000);
    } catch (const Exception&) {
    }
  });
  ASSERT_TRUE(PumpUntil([&] { return LInHandler.load(); }));
  LServer->Stop();
  t.join();
  PumpFor(100);
  EXPECT_EQ(LEvents, 0);
  EXPECT_FALSE(LServer->Active());
}

TEST(NamedPipeClient, ConnectWithoutAServer) {
  auto LClient = MakeClient(UniquePipe("noserver"));
  int LReports = 0;
  LClient->OnAutoConnectException = [&](TKvNamedPipeConnectionID, const Exception&, bool&) { ++LReports; };
  try {
    LClient->Connect(5000);
    ADD_FAILURE() << "connected";
  } catch (const EKvNamedPipeConnectError& E) {
    EXPECT_EQ(E.ErrorCode(), 2u);
    EXPECT_TRUE(E.Message().starts_with(u"Failed to connect to the specified named pipe!\r\n"));
    EXPECT_TRUE(E.Message().ends_with(u"Check if the server is running."));
  }
  EXPECT_EQ(LClient->LastConnectErrCode(), 2u);
  PumpFor(150);
  EXPECT_EQ(LReports, 1);
  EXPECT_EQ(LClient->Status(), npcsDisconnected);
  // Sends need a connection.
  ExpectRaise<EKvNamedPipe>([&] { LClient->SendMsg(String(u"x")); }, u"Not connected!", 21);
  ExpectRaise<EKvNamedPipe>([&] { LClient->SendPing(10); }, u"Not connected!", 21);
}

TEST(NamedPipeClient, ConnectWithoutWaitingKeepsTrying) {
  auto LClient = MakeClient(UniquePipe("retry"));
  int LReports = 0;
  LClient->OnAutoConnectException = [&](TKvNamedPipeConnectionID, const Exception&, bool&) { ++LReports; };
  auto LStart = steady_clock::now();
  LClient->Connect(-1);
  EXPECT_LT(steady_clock::now() - LStart, milliseconds(500));
  EXPECT_TRUE(PumpUntil([&] { return LReports >= 3; }));
  EXPECT_EQ(LClient->Status(), npcsConnecting);
  EXPECT_TRUE(LClient->Active());
  // Connect while active does nothing.
  LClient->Connect(-1);
  LClient->Disconnect(true);
  EXPECT_EQ(LClient->Status(), npcsDisconnected);
}

TEST(NamedPipeClient, DeferredDisconnectAndStatusReports) {
  String LPipe = UniquePipe("defer");
  auto LServer = MakeServer(LPipe);
  LServer->Start();
  auto LClient = MakeClient(LPipe);
  std::vector<TKvNamedPipeClientStatus> LReports;
  LClient->OnStatusChanged = [&](TObject*) { LReports.push_back(LClient->Status()); };
  LClient->Connect(5000);
  ASSERT_TRUE(PumpUntil([&] { return LClient->Status() == npcsConnected && LReports.back() == npcsConnected; }));
  LReports.clear();
  LClient->Disconnect(false);
  EXPECT_EQ(LClient->Status(), npcsDisconnecting);
  EXPECT_TRUE(PumpUntil([&] { return LClient->Status() == npcsDisconnected; }));
  EXPECT_EQ(LReports, (std::vector<TKvNamedPipeClientStatus>{npcsDisconnecting, npcsDisconnected}));
  LServer->Stop();
}

TEST(NamedPipeClient, ReconnectsAfterTheServerRestarts) {
  String LPipe = UniquePipe("restart");
  auto LServer = MakeServer(LPipe);
  LServer->Start();
  auto LClient = MakeClient(LPipe);
  int LConnected = 0, LDisconnected = 0;
  LClient->OnConnected = [&](TKvNamedPipeConnectionID) { ++LConnected; };
  LClient->OnDisconnected = [&](TKvNamedPipeConnectionID) { ++LDisconnected; };
  LClient->Connect(5000);
  ASSERT_TRUE(PumpUntil([&] { return LConnected == 1; }));
  LServer->Stop();
  EXPECT_TRUE(PumpUntil([&] { return LDisconnected == 1; }));
  EXPECT_EQ(LClient->Status(), npcsConnecting);
  LServer->Start();
  EXPECT_TRUE(PumpUntil([&] { return LConnected == 2 && LClient->Status() == npcsConnected; }));
  LClient->SendMsg(String(u"again"));
  LClient->Disconnect(true);
  LServer->Stop();
}

TEST(NamedPipeComponents, SuspendAndResumeRestartActiveComponents) {
  String LPipe = UniquePipe("power");
  auto LServer = MakeServer(LPipe);
  int LStarted = 0, LStopped = 0;
  LServer->OnStarted = [&](TObject*) { ++LStarted; };
  LServer->OnStopped = [&](TObject*) { ++LStopped; };
  LServer->Start();
  auto LClient = MakeClient(LPipe);
  int LConnected = 0;
  LClient->OnConnected = [&](TKvNamedPipeConnectionID) { ++LConnected; };
  LClient->Connect(5000);
  ASSERT_TRUE(PumpUntil([&] { return LConnected == 1; }));
  for (TKvNamedPipe* p : {static_cast<TKvNamedPipe*>(LServer.get()), static_cast<TKvNamedPipe*>(LClient.get())}) {
    PostMessageW(p->Handle(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    PostMessageW(p->Handle(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  }
  EXPECT_TRUE(PumpUntil([&] { return LStarted == 2 && LConnected >= 2 && LClient->Status() == npcsConnected; }));
  EXPECT_EQ(LStopped, 1);
  EXPECT_TRUE(LServer->Active());
  // Not active before the suspend: nothing is started.
  LClient->Disconnect(true);
  PostMessageW(LClient->Handle(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  PostMessageW(LClient->Handle(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  PumpFor(100);
  EXPECT_FALSE(LClient->Active());
  LServer->Stop();
}

TEST(NamedPipeComponents, StopAndDisconnectWhileThreadsReport) {
  // Connection threads send their notices and synchronized failure reports
  // while the component's thread stops: nothing may wait for ever.
  for (int LRound = 0; LRound < 4; ++LRound) {
    String LPipe = UniquePipe("race");
    auto LServer = MakeServer(LPipe, 0);
    LServer->ReceiveSyncType = rsThreaded;
    LServer->OnDataReceivedS = [](TKvNamedPipeConnectionID, const String&) { throw Exception(u"refused"); };
    LServer->Start();
    std::vector<TOwned<TKvNamedPipeClient>> LClients;
    for (int i = 0; i < 4; ++i) {
      LClients.push_back(MakeClient(LPipe));
      LClients.back()->Connect(5000);
      ASSERT_TRUE(PumpUntil([&] { return LServer->Connections().Count() == i + 1; }));
    }
    for (auto& c : LClients) {
      try {
        c->SendMsg(String(u"x"));
      } catch (const EKvNamedPipe&) {
      }
    }
    if (LRound % 2) PumpFor(5);
    LServer->Stop();
    for (auto& c : LClients) c->Disconnect(LRound % 2 == 0);
    PumpFor(20);
    for (auto& c : LClients) EXPECT_EQ(c->Status(), npcsDisconnected);
  }
}

TEST(NamedPipeServer, PipesAreTheOwnersUnlessAllLocalUsersAreLetIn) {
  struct TCase {
    bool AllowAll;
    mode_t Mode;
    bool NullDacl;
  };
  for (const TCase& c : {TCase{false, 0600, false}, TCase{true, 0666, true}}) {
    SCOPED_TRACE(c.AllowAll);
    KvNamedPipeAllowAllLocalUsers = c.AllowAll;
    WinPipeClearSecurityLog();
    String LPipe = UniquePipe("modes");
    auto LServer = MakeServer(LPipe);
    LServer->Start();
    auto LClient = MakeClient(LPipe);
    LClient->Connect(5000);
    ASSERT_TRUE(PumpUntil([&] { return LServer->Connections().Count() == 1; }));
    struct stat LStat{};
    ASSERT_EQ(::stat(WinPipePath(FullName(LPipe)).c_str(), &LStat), 0);
    EXPECT_EQ(LStat.st_mode & 0777, c.Mode);
    // The server knows its client's user.
    auto* LConn = dynamic_cast<TKvNamedPipeServerConnection*>(LServer->Connections().GetConnection(0));
    ASSERT_NE(LConn, nullptr);
    EXPECT_EQ(LConn->ClientUid(), ::getuid());
    std::vector<std::string> LLog = WinPipeSecurityLog();
    auto LHas = [&](const std::string& ALine) { return std::find(LLog.begin(), LLog.end(), ALine) != LLog.end(); };
    EXPECT_TRUE(LHas("InitializeSecurityDescriptor 1"));
    EXPECT_EQ(LHas("SetSecurityDescriptorDacl present null"), c.NullDacl);
    // The integrity label of the platform is asked for and recorded.
    EXPECT_TRUE(LHas("ConvertStringSidToSidA S-1-16-0"));
    EXPECT_TRUE(LHas("AddMandatoryAce 2 0 1 S-1-16-0"));
    EXPECT_TRUE(LHas("SetSecurityDescriptorSacl present acl"));
    LClient->Disconnect(true);
    LServer->Stop();
  }
  KvNamedPipeAllowAllLocalUsers = false;
}

TEST(NamedPipeClient, MappingAServerSendsOneEchoFirst) {
  String LPipe = UniquePipe("mapped");
  auto LServer = MakeServer(LPipe);
  LServer->Start();
  std::vector<String> LReceived;
  LServer->OnDataReceivedS = [&](TKvNamedPipeConnectionID, const String& s) { LReceived.push_back(s); };
  TLoopbackHost LHost;
  // The echo's outcome is not used: an unanswered one does not stop the mapping.
  WinSetEchoReplyHook([](uint32_t& AStatus) { AStatus = 11010; });
  auto LClient = MakeClient(LPipe);
  LClient->SetServerName(u"127.0.0.1");
  LClient->UserName = u"alice";
  LClient->SetPassword(u"pw");
  LClient->Connect(5000);
  ASSERT_TRUE(PumpUntil([&] { return LClient->Status() == npcsConnected; }));
  const auto LEchoes = LHost.Seen();
  ASSERT_EQ(LEchoes.size(), 1u);
  EXPECT_EQ(LEchoes[0].To, "127.0.0.1");
  EXPECT_EQ(LEchoes[0].TimeOut, 1000u);
  EXPECT_EQ(LEchoes[0].Mapped, 0u) << "the echo goes before the mapping";
  const auto LNet = WinPipeNetConnections();
  ASSERT_EQ(LNet.size(), 1u);
  EXPECT_EQ(LNet[0].first, u"\\\\127.0.0.1");
  EXPECT_EQ(LNet[0].second, u"alice");
  LClient->SendMsg(String(u"over the mapping"));
  EXPECT_TRUE(PumpUntil([&] { return LReceived.size() == 1; }));
  LClient->Disconnect(true);
  EXPECT_TRUE(PumpUntil([&] { return WinPipeNetConnections().empty(); }));

  // A local server is neither mapped nor sent an echo, even with a user name.
  auto LLocal = MakeClient(LPipe);
  LLocal->UserName = u"alice";
  LLocal->Connect(5000);
  ASSERT_TRUE(PumpUntil([&] { return LLocal->Status() == npcsConnected; }));
  EXPECT_EQ(LHost.Seen().size(), 1u);
  EXPECT_TRUE(WinPipeNetConnections().empty());
  LLocal->Disconnect(true);
  LServer->Stop();
}

TEST(NamedPipeClient, ThePasswordReachesNoLogAndNoErrorText) {
  const std::string cSecret = "pw-7Qx2-not-for-logs";
  KvLogTest::TLogCapture LCapture;
  std::vector<String> LTexts;
  auto LCheckTexts = [&] {
    for (const String& t : LTexts) EXPECT_EQ(StringToUtf8(t).find(cSecret), std::string::npos) << StringToUtf8(t);
  };
  String LPipe = UniquePipe("secret");
  auto LServer = MakeServer(LPipe);
  LServer->OnNamedPipeException = [&](TKvNamedPipeConnectionID, const Exception& E, bool&) {
    LTexts.push_back(E.Message());
  };
  LServer->Start();
  auto LClient = MakeClient(LPipe);
  LClient->SetServerName(u"127.0.0.1");
  LClient->UserName = u"alice";
  LClient->SetPassword(Utf8ToString(cSecret));
  LClient->AutoReconnect = false;
  LClient->OnAutoConnectException = [&](TKvNamedPipeConnectionID, const Exception& E, bool&) {
    LTexts.push_back(E.Message());
  };
  {
    // The host is unknown: the mapping fails.
    TLoopbackHost LHost(false);
    try {
      LClient->Connect(5000);
      ADD_FAILURE() << "connected";
    } catch (const EKvNamedPipeConnectError& E) {
      EXPECT_EQ(E.ErrorCode(), 53u);
      EXPECT_TRUE(E.Message().starts_with(u"Failed to connect to the specified server!\r\n"));
      LTexts.push_back(E.Message());
    }
    PumpFor(150);
    LTexts.push_back(LClient->LastConnectErrMsg());
  }
  {
    // Mapped, connected, used, and the server stopped under it.
    TLoopbackHost LHost;
    LClient->Connect(5000);
    ASSERT_TRUE(PumpUntil([&] { return LClient->Status() == npcsConnected; }));
    int LGot = 0;
    LServer->OnDataReceivedS = [&](TKvNamedPipeConnectionID, const String&) { ++LGot; };
    LClient->SendMsg(String(u"hello"));
    // Once the server has handled it, its thread is free to answer a ping
    // while this thread waits without pumping.
    EXPECT_TRUE(PumpUntil([&] { return LGot == 1; }));
    EXPECT_GE(LClient->SendPing(10000), 0);
    LServer->Stop();
    EXPECT_TRUE(PumpUntil([&] { return LClient->Status() == npcsDisconnected; }));
    LTexts.push_back(LClient->LastConnectErrMsg());
    try {
      LClient->SendMsg(String(u"late"));
    } catch (const Exception& E) {
      LTexts.push_back(E.Message());
    }
  }
  EXPECT_GE(LTexts.size(), 3u);
  LCheckTexts();
  LCapture.ExpectNone({cSecret});
}
