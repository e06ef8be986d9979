// The facades pick the transport by one Boolean.
#include <gtest/gtest.h>

#include "KvLoopbackServer.h"
#include "KvNetTestTools.h"
#include "uKvHTTPClient_Facades.h"
#include "uKvWinHTTP.h"
#include "uKvWinINet.h"

using namespace Korvane;
using KvNetTest::U16;
using KvNetTest::U8;

TEST(HTTPFacades, EachTransportGoesOutWithItsUserAgent) {
  KvNetTest::TLoopbackServer Srv;
  const String Url = U16("http://127.0.0.1:" + std::to_string(Srv.Port()) + "/head");
  struct TCase {
    bool Service;
    const char* Agent;
  } Cases[] = {{false, "Korvane WinINet Client"}, {true, "Korvane WinHTTP Client"}};
  for (auto& C : Cases) {
    TIntf<IKvHTTPClient> Client(New<TKvHTTPClient>(C.Service));
    TComponent* Obj = Client->GetAsComponent();
    EXPECT_EQ(dynamic_cast<TKvWinHTTPClient*>(Obj) != nullptr, C.Service);
    EXPECT_EQ(dynamic_cast<TKvWinINetClient*>(Obj) != nullptr, !C.Service);
    Client->SetAccessType(atDirect);
    EXPECT_EQ(U8(Client->GetSession()->GetUserAgent()), C.Agent);
    std::string Seen = U8(Client->Request(httpGET, Url, true)->GetResponse());
    EXPECT_NE(Seen.find(std::string("User-Agent: ") + C.Agent + "\n"), std::string::npos) << Seen;

    TIntf<IKvHTTPSession> Session(New<TKvHTTPSession>(C.Service));
    EXPECT_EQ(U8(Session->GetUserAgent()), C.Agent);
    EXPECT_FALSE(Session->GetActive());
  }
}
