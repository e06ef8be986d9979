// One session shared by clients on many threads at once (false WinINet,
// true WinHTTP): each thread makes its clients, joins them to the session,
// sends and frees them, while the others do the same.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KvLoopbackServer.h"
#include "KvNetTestTools.h"
#include "uKvHTTPClient_Facades.h"
#include "uKvWinHTTP.h"
#include "uKvWinINet.h"

using namespace Korvane;
using KvNetTest::U16;
using KvNetTest::U8;

namespace {

class SharedSession : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Stacks, SharedSession, ::testing::Values(false, true),
                         [](const auto& AInfo) { return std::string(AInfo.param ? "WinHTTP" : "WinINet"); });

}  // namespace

TEST_P(SharedSession, ClientsOnManyThreadsJoinUseAndLeaveOneSession) {
  KvNetTest::TLoopbackServer A, B;
  ASSERT_NE(A.Port(), 0);
  ASSERT_NE(B.Port(), 0);
  const int Ports[2] = {A.Port(), B.Port()};
  TIntf<IKvHTTPSession> Session(New<TKvHTTPSession>(GetParam()));
  Session->SetAccessType(atDirect);
  constexpr int cThreads = 8, cRounds = 6;
  std::atomic<int> Good{0};
  std::vector<std::string> Faults(cThreads);
  std::vector<std::thread> Threads;
  for (int T = 0; T < cThreads; ++T)
    Threads.emplace_back([&, T] {
      try {
        for (int Round = 0; Round < cRounds; ++Round) {
          // Two clients a round: one leaves the session before it is freed,
          // the other is freed still joined.
          TIntf<IKvHTTPClient> First(New<TKvHTTPClient>(GetParam())), Second(New<TKvHTTPClient>(GetParam()));
          First->SetSession(Session.get());
          Second->SetSession(Session.get());
          // The session's cookie jar takes the answers of all of them.
          Second->Request(httpGET, U16("http://127.0.0.1:" + std::to_string(Ports[T % 2]) + "/setcookie"), true);
          for (IKvHTTPClient* C : {First.get(), Second.get()}) {
            const int Port = Ports[(T + Round + (C == Second.get())) % 2];
            const std::string Url = "http://127.0.0.1:" + std::to_string(Port) + "/port";
            std::string Got = U8(C->Request(httpGET, U16(Url), true)->GetResponse());
            if (Got == std::to_string(Port))
              ++Good;
            else
              Faults[T] += "got " + Got + " from " + Url + "\n";
          }
          First->SetSession(nullptr);
        }
      } catch (const Exception& E) {
        Faults[T] += "raised " + U8(E.Message()) + "\n";
      }
    });
  for (auto& Th : Threads) Th.join();
  for (int T = 0; T < cThreads; ++T) EXPECT_EQ(Faults[T], "") << "thread " << T;
  EXPECT_EQ(Good.load(), cThreads * cRounds * 2);
  EXPECT_GE(Session->GetCookies()->Count(), 1);
  // The session is whole afterwards: it serves a client of this thread.
  TIntf<IKvHTTPClient> Last(New<TKvHTTPClient>(GetParam()));
  Last->SetSession(Session.get());
  EXPECT_EQ(U8(Last->Request(httpGET, U16("http://127.0.0.1:" + std::to_string(A.Port()) + "/port"), true)
                   ->GetResponse()),
            std::to_string(A.Port()));
}

// Closing the session may come from another thread while its clients send:
// each request then ends in an answer from its peer or an exception, and
// the session serves again once opened.
TEST_P(SharedSession, ClosedByAnotherThreadWhileItsClientsSend) {
  KvNetTest::TLoopbackServer A;
  ASSERT_NE(A.Port(), 0);
  const std::string Url = "http://127.0.0.1:" + std::to_string(A.Port()) + "/port", Port = std::to_string(A.Port());
  TIntf<IKvHTTPSession> Session(New<TKvHTTPSession>(GetParam()));
  Session->SetAccessType(atDirect);
  std::atomic<bool> Stop{false};
  std::atomic<int> Answered{0}, Raised{0};
  std::vector<std::string> Faults(6);
  std::vector<std::thread> Threads;
  for (int T = 0; T < 6; ++T)
    Threads.emplace_back([&, T] {
      for (int I = 0; I < 10; ++I) {
        TIntf<IKvHTTPClient> C(New<TKvHTTPClient>(GetParam()));
        C->SetSession(Session.get());
        try {
          const std::string Got = U8(C->Request(httpGET, U16(Url), true)->GetResponse());
          if (Got == Port)
            ++Answered;
          else
            Faults[T] += "got " + Got + "\n";
        } catch (const Exception&) {
          ++Raised;
        }
      }
    });
  std::thread Closer([&] {
    while (!Stop) {
      Session->SetActive(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  for (auto& Th : Threads) Th.join();
  Stop = true;
  Closer.join();
  for (int T = 0; T < 6; ++T) EXPECT_EQ(Faults[T], "") << "thread " << T;
  EXPECT_EQ(Answered + Raised, 60);
  TIntf<IKvHTTPClient> Last(New<TKvHTTPClient>(GetParam()));
  Last->SetSession(Session.get());
  EXPECT_EQ(U8(Last->Request(httpGET, U16(Url), true)->GetResponse()), Port);
}
