// Streaming notifications against the stand-in: the Subscribe,
// GetStreamingEvents and Unsubscribe requests (every one validated), the
// listener's polls with the session's cookie, credentials or token, the
// waits it chooses after each kind of poll (read from a clock the test
// sets), its end by Terminate, and the session wrapper.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EWSItemStandIn.h"
#include "EWSNotificationsFixture.h"
#include "uKvHTTPClient_Facades.h"

namespace Korvane {

// A listener whose settings the test reads and whose failures it picks.
class TTestListener : public TKvEWSGetEvents {
 public:
  KV_CLASS(TTestListener, TKvEWSGetEvents, u"EWSNotificationsStandInTest")
  using TKvEWSGetEvents::TKvEWSGetEvents;

  void InitializeHTTPClient(IKvHTTPClient* AClient) override {
    TKvEWSGetEvents::InitializeHTTPClient(AClient);
    std::lock_guard L(Lock);
    TKvHTTPTimeOuts* T = AClient->GetTimeOuts();
    Settings = "HTTP version " + std::to_string(int(AClient->GetHTTPVersion())) + ", time-outs " +
               std::to_string(T->ConnectTimeOut()) + " " + std::to_string(T->SendTimeOut()) + " " +
               std::to_string(T->ReceiveTimeOut()) + ", cookies " + std::to_string(int(AClient->GetCookieHandling())) +
               ", authentication " + std::to_string(int(AClient->GetAuthentication())) + ", user " +
               KvTestN(AClient->GetCredentials()->UserName()) + ", accept " +
               KvTestN(AClient->GetRequestHeaders()->Accept());
    Flags = AClient->GetSecurityFlags();
    // A busy machine may take longer than a second to connect: only the
    // receive time-out is the test's to choose.
    T->SetConnectTimeOut(60000);
    T->SetSendTimeOut(60000);
    if (ReceiveTimeOut) T->SetReceiveTimeOut(ReceiveTimeOut);
  }
  void InitializeHTTPRequest(IKvHTTPRequestEx* ARequest) override {
    if (RaiseCode) throw EKvHTTPApiException(u"WinHttpReceiveResponse", u"raised by the test", RaiseCode);
    TKvEWSGetEvents::InitializeHTTPRequest(ARequest);
  }
  // Waits for the n-th wait the listener chooses, at most ASeconds.
  bool AwaitWaits(size_t ACount, int ASeconds = 30) {
    std::unique_lock L(Lock);
    return Changed.wait_for(L, std::chrono::seconds(ASeconds), [&] { return Waits.size() >= ACount; });
  }
  size_t WaitCount() {
    std::lock_guard L(Lock);
    return Waits.size();
  }
  void Record(Cardinal AWait) {
    std::lock_guard L(Lock);
    Waits.push_back(AWait);
    Changed.notify_all();
  }

  Cardinal ReceiveTimeOut = 0;
  Integer RaiseCode = 0;
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<Cardinal> Waits;
  std::string Settings;
  TKvHTTPSecurityFlags Flags;
};

}  // namespace Korvane

namespace {

using namespace Korvane;
using nlohmann::json;

std::string N(const String& AText) { return KvTestN(AText); }
String U(const std::string& AText) { return Utf8ToString(AText); }
bool Has(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

std::string Header(const json& AEntry, const std::string& AName) {
  std::string R;
  for (auto& h : AEntry["headers"])
    if (SameText(U(h[0].get<std::string>()), U(AName))) R += (R.empty() ? "" : "|") + h[1].get<std::string>();
  return R;
}

class EWSNotificationsStandIn : public TKvEwsStandInTest {
 protected:
  void SetUp() override {
    TKvEwsStandInTest::SetUp();
    TKvHTTPTransportSession::SetProcessCAFile(U(Server().CAFile()));
    Server().Command({{"op", "streaming"}});
  }
  void TearDown() override {
    for (TTestListener* L : Listeners) KvFree(L);
    Listeners.clear();
    KvFree(Owner);
    KvFree(S);
    TKvHTTPTransportSession::SetProcessCAFile(u"");
    TKvEwsStandInTest::TearDown();
  }
  void StartSession(TServerVersion AVersion = TServerVersion::Exchange2016, bool AToken = false) {
    S = New<TTestLogonSession>(nullptr);
    S->SetPasswordDialog(false);
    S->Credentials()->SetUserName(u"u");
    S->Credentials()->SetPassword(u"secret");
    S->SetSecurityFlags(TKvHTTPSecurityFlags{sfIgnoreRevocation});
    if (AToken) {
      S->OAuth()->SetAppID(u"app");
      S->SetAccessToken(TKvOAuthAccessToken::Create(u"preset-token", 3600));
    }
    S->SetServiceUrl(U(Server().URL(cKvEwsStandInPath)));
    S->FakeLogon(AVersion);
    S->SetExchangeCookie(u"cookie-1");
    Owner = New<TKvTestFolderEvents>(nullptr);
    Owner->UseSession(S);
  }
  TKvSessionWrapper* W() { return Owner->SessionWrapper(); }
  // A group Default of ACount subscriptions, two folders in the first.
  TKvEWSEventGroup* Group(int ACount) {
    for (int i = 1; i <= ACount; ++i) {
      Folders.push_back(KvTestEventFolder(U("F-" + std::to_string(i)), U("ck-" + std::to_string(i))));
      Owner->EventGroups()->AddFolder(u"Default", U("box" + std::to_string(i) + "@example.test"),
                                      Folders.back().get());
    }
    Folders.push_back(KvTestEventFolder(u"F-1b", u"ck-1b"));
    Owner->EventGroups()->AddFolder(u"Default", u"box1@example.test", Folders.back().get());
    TKvEWSEventGroup* G = Owner->EventGroups()->GetGroup(u"Default");
    for (int i = 0; i < ACount; ++i) G->Items(i)->SetSubscriptionId(U("SUB-" + std::to_string(i + 1)));
    return G;
  }
  // A listener of the group Default whose waits are recorded; a clock
  // that moves AMilliseconds at each reading makes every poll last that long.
  TTestListener* Listener(Int64 AMilliseconds = -1) {
    TTestListener* L = New<TTestListener>(Owner, Owner->EventGroups()->GetGroup(u"Default"));
    Listeners.push_back(L);
    L->OnWaitChosen = [L](Cardinal AWait) { L->Record(AWait); };
    if (AMilliseconds >= 0) L->TestClock = [n = std::make_shared<Int64>(0), AMilliseconds] { return ++*n * AMilliseconds; };
    return L;
  }
  void StreamAnswers(const json& AAnswers) {
    // The path's script: a new one replaces the last.
    Server().Script(cKvEwsStandInPath, AAnswers);
  }
  // The logged GetStreamingEvents requests, each checked valid.
  std::vector<json> Polls() {
    std::vector<json> R;
    for (auto& e : Server().Log(true)) {
      EXPECT_TRUE(e["valid"].get<bool>()) << e["body"].get<std::string>() << e["errors"].dump();
      if (e["operation"] == "GetStreamingEvents") R.push_back(e);
    }
    return R;
  }
  std::string BodyText(TKvEWSGetEvents* L) {
    std::string R(static_cast<size_t>(L->Body()->Size()), '\0');
    if (!R.empty()) std::memcpy(R.data(), L->Body()->Memory(), R.size());
    return R;
  }
  static void Finish(TTestListener* L) {
    L->Terminate();
    L->WaitFor();
    EXPECT_FALSE(L->FatalException());
  }

  TTestLogonSession* S = nullptr;
  TKvTestFolderEvents* Owner = nullptr;
  std::vector<TTestListener*> Listeners;
  std::vector<TIntf<IKvEWSFolder>> Folders;
};

TEST_F(EWSNotificationsStandIn, SubscribeAndUnsubscribeRequestsCarryTheFoldersAndKindsInOrder) {
  using K = TKvEWSNotificationEventType;
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    KvFree(Owner);
    KvFree(S);
    Folders.clear();
    Server().Command({{"op", "streaming"}});
    StartSession(v);
    TKvEWSEventSubscription* Sub = Group(1)->Items(0);
    struct TCase {
      TKvEWSNotificationEventTypes Kinds;
      const char* Types;
    };
    const TCase Cases[] = {
        {{K::etMovedEvent, K::etCopiedEvent, K::etNewMailEvent},
         "<t:EventType>NewMailEvent</t:EventType><t:EventType>CopiedEvent</t:EventType>"
         "<t:EventType>MovedEvent</t:EventType>"},
        {{K::etCopiedEvent, K::etCreatedEvent, K::etDeletedEvent, K::etModifiedEvent, K::etMovedEvent,
          K::etNewMailEvent},
         "<t:EventType>NewMailEvent</t:EventType><t:EventType>CopiedEvent</t:EventType>"
         "<t:EventType>CreatedEvent</t:EventType><t:EventType>DeletedEvent</t:EventType>"
         "<t:EventType>ModifiedEvent</t:EventType><t:EventType>MovedEvent</t:EventType>"},
        {{K::etModifiedEvent}, "<t:EventType>ModifiedEvent</t:EventType>"},
    };
    int LNumber = 0;
    for (const TCase& c : Cases) {
      TIntf<IKvSOAPRequest> R = KvEWSSubscribeRequest(W(), nullptr, Sub, c.Kinds);
      EXPECT_EQ(N(KvEWSSubscribe(W(), R.get())), "SUB-" + std::to_string(++LNumber));
      json L = Server().Log(true);
      ASSERT_EQ(L.size(), 1u);
      EXPECT_TRUE(L[0]["valid"].get<bool>()) << L[0]["errors"].dump();
      EXPECT_TRUE(Has(L[0]["body"], std::string("<m:Subscribe><m:StreamingSubscriptionRequest><t:FolderIds>") +
                                        "<t:FolderId Id=\"F-1\" ChangeKey=\"ck-1\" />"
                                        "<t:FolderId Id=\"F-1b\" ChangeKey=\"ck-1b\" /></t:FolderIds><t:EventTypes>" +
                                        c.Types + "</t:EventTypes></m:StreamingSubscriptionRequest></m:Subscribe>"))
          << L[0]["body"];
    }
    // Unsubscribe names the id; the server's refusal of an unknown one is
    // an EWS error.
    TIntf<IKvSOAPRequest> R = KvEWSUnsubscribeRequest(W(), u"SUB-2");
    W()->PostChecked(R.get());
    R = KvEWSUnsubscribeRequest(W(), u"SUB-2");
    try {
      W()->PostChecked(R.get());
      ADD_FAILURE() << "nothing raised";
    } catch (const EEWSException& E) {
      EXPECT_EQ(N(E.EWSErrorCode()), "ErrorSubscriptionNotFound");
    }
    for (auto& e : Server().Log(true)) {
      EXPECT_TRUE(e["valid"].get<bool>()) << e["errors"].dump();
      EXPECT_TRUE(Has(e["body"], "<m:Unsubscribe><m:SubscriptionId>SUB-2</m:SubscriptionId></m:Unsubscribe>"))
          << e["body"];
    }
    EXPECT_EQ(Server().Command({{"op", "streaming"}, {"list", true}})["active"], json::array({"SUB-1", "SUB-3"}));
    // A refused Subscribe raises with the server's code.
    Server().Command(
        {{"op", "streaming"},
         {"fail", json::array({json{{"operation", "Subscribe"}, {"at", 1}, {"code", "ErrorFolderNotFound"}}})}});
    R = KvEWSSubscribeRequest(W(), nullptr, Sub, {K::etNewMailEvent});
    try {
      KvEWSSubscribe(W(), R.get());
      ADD_FAILURE() << "nothing raised";
    } catch (const EEWSException& E) {
      EXPECT_EQ(N(E.EWSErrorCode()), "ErrorFolderNotFound");
    }
    Server().ExpectLoggedRequestsValid();
  }
}

TEST_F(EWSNotificationsStandIn, TheGetStreamingEventsBodyIsSavedOnceAndEveryPollSendsItWithTheSessionsSettings) {
  const std::string E1 = KvTestEventEnvelope("I-1"), E2 = KvTestEventEnvelope("I-\xC3\xBC\xF0\x9F\x98\x80");
  const std::string LBody = "\r\n" + E1 + "\r\n" + E2;
  // Chunks end inside a tag, inside a UTF-8 sequence and between the two.
  const size_t LSplit = LBody.find("\xF0\x9F") + 2;
  const json LStream = {{"stream",
                         {{"body", LBody},
                          {"cuts", {1, 40, E1.size() + 3, LSplit}},
                          {"delays", {0, 0.02, 0.02, 0.02, 0.02}},
                          {"hold", 0.05}}}};
  struct TCase {
    const char* Name;
    bool Token;
    const char* Authorization;
    const char* Bearer;
    int Authentication;
  };
  for (const TCase& c : {TCase{"Basic", false, "Basic u", nullptr, int(authBasic)},
                         TCase{"a preset token", true, "Bearer", "other", int(authOAuth2)}}) {
    SCOPED_TRACE(c.Name);
    KvFree(Owner);
    KvFree(S);
    Folders.clear();
    StartSession(TServerVersion::Exchange2016, c.Token);
    Group(2);
    StreamAnswers(json::array({LStream}));
    Server().Log(true);
    TTestListener* L = Listener(61000);
    const std::string LSaved = BodyText(L);
    // UTF-8 without a byte-order mark, not indented, the ids in list order.
    ASSERT_FALSE(LSaved.empty());
    EXPECT_EQ(LSaved[0], '<');
    EXPECT_FALSE(Has(LSaved, "\n"));
    EXPECT_TRUE(Has(LSaved, "<m:GetStreamingEvents><m:SubscriptionIds><t:SubscriptionId>SUB-1</t:SubscriptionId>"
                            "<t:SubscriptionId>SUB-2</t:SubscriptionId></m:SubscriptionIds>"
                            "<m:ConnectionTimeout>1</m:ConnectionTimeout></m:GetStreamingEvents>"))
        << LSaved;
    json V = Server().Validate(LSaved);
    EXPECT_TRUE(V["valid"].get<bool>()) << V["errors"].dump();
    // Nothing is sent before the start.
    EXPECT_TRUE(Polls().empty());
    L->StartListening();
    ASSERT_TRUE(L->AwaitWaits(2));
    Finish(L);
    // Both envelopes of each poll, in order.
    EXPECT_EQ(Owner->Ids().substr(0, 29), "I-1 I-\xC3\xBC\xF0\x9F\x98\x80 I-1 I-\xC3\xBC\xF0\x9F\x98\x80");
    auto P = Polls();
    ASSERT_GE(P.size(), 2u);
    for (auto& e : P) {
      EXPECT_EQ(e["body"].get<std::string>(), LSaved);
      EXPECT_EQ(e["http"], "HTTP/1.1");
      EXPECT_EQ(Header(e, "Accept"), "text/xml");
      EXPECT_EQ(Header(e, "Cookie"), "exchangecookie=cookie-1");
      EXPECT_EQ(Header(e, "Authorization"), c.Authorization);
      if (c.Bearer) {
        EXPECT_EQ(e["bearer"], c.Bearer);
      }
      EXPECT_TRUE(Has(Header(e, "Content-Type"), "text/xml")) << Header(e, "Content-Type");
    }
    EXPECT_EQ(L->Settings, "HTTP version " + std::to_string(int(HTTP1_1)) + ", time-outs 1000 5000 120000, cookies " +
                               std::to_string(int(chManual)) + ", authentication " +
                               std::to_string(c.Authentication) + ", user u, accept text/xml");
    EXPECT_TRUE(L->Flags == S->SecurityFlags());
  }
}

TEST_F(EWSNotificationsStandIn, TheWaitAfterAPollTable) {
  StartSession();
  Group(1);
  const std::string E1 = KvTestEventEnvelope("I-1");
  struct TCase {
    const char* Name;
    json Answer;
    Int64 Lasting;  // ms by the test's clock
    Cardinal ReceiveTimeOut;
    Integer RaiseCode;
    Cardinal Wait;
  };
  const json LStall = {{"stream", {{"stall", 30}, {"close", false}}}};
  const std::vector<TCase> Cases = {
      {"ended by the server after 10 s", {{"stream", {{"body", E1}}}}, 10000, 0, 0, 5000},
      {"61 s without a fault", {{"stream", {{"body", E1}}}}, 61000, 0, 0, 0},
      {"a minute with a fault", {{"stream", {{"body", KvTestFaultEnvelope() + E1}}}}, 60000, 0, 0, 2500},
      {"a fault in a shorter poll", {{"stream", {{"body", KvTestFaultEnvelope()}}}}, 59999, 0, 0, 5000},
      {"no data until the receive time-out", LStall, 61000, 300, 0, 500},
      {"an API failure with code 6", {{"stream", {{"body", E1}}}}, 61000, 0, 6, 0},
      {"an API failure with another code", {{"stream", {{"body", E1}}}}, 61000, 0, 12029, 5000},
      {"the connection dropped", {{"drop", true}}, 61000, 0, 0, 5000},
  };
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    StreamAnswers(json::array({c.Answer}));
    TTestListener* L = Listener(c.Lasting);
    L->ReceiveTimeOut = c.ReceiveTimeOut;
    L->RaiseCode = c.RaiseCode;
    L->StartListening();
    ASSERT_TRUE(L->AwaitWaits(1));
    Finish(L);
    EXPECT_EQ(L->Waits[0], c.Wait);
    Server().Log(true);
  }
}

TEST_F(EWSNotificationsStandIn, TerminateCancelsAPollAndEndsAListenerInEveryState) {
  StartSession();
  Group(1);
  StreamAnswers(json::array({{{"stream", {{"stall", 60}, {"close", false}}}}}));
  // During a poll: the request is cancelled, no wait follows.
  TTestListener* L = Listener();
  L->StartListening();
  for (int i = 0; i < 1000 && Polls().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto LStart = std::chrono::steady_clock::now();
  Finish(L);
  const double LSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - LStart).count();
  EXPECT_LT(LSeconds, 1.0);
  EXPECT_TRUE(L->Waits.empty());
  // Before StartListening: no poll at all.
  Server().Log(true);
  TTestListener* L2 = Listener();
  Finish(L2);
  EXPECT_TRUE(L2->Finished());
  EXPECT_TRUE(L2->Waits.empty());
  EXPECT_EQ(Server().Log(true).size(), 0u);
  // Freed in the middle of a poll without Terminate: freeing ends the thread first.
  TTestListener* L3 = Listener();
  L3->StartListening();
  for (int i = 0; i < 1000 && Polls().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Listeners.pop_back();
  KvFree(L3);
}

TEST_F(EWSNotificationsStandIn, TheWrapperReadsTheSessionLiveAndSharesItsHTTPSession) {
  StartSession(TServerVersion::Exchange2013);
  TIntf<IKvHTTPSession> LShared = W()->DefaultClient()->GetSession();
  EXPECT_EQ(LShared.get(), static_cast<IKvHTTPSession*>(S->HTTPSession()));
  EXPECT_EQ(W()->ServerVersion(), TServerVersion::Exchange2013);
  EXPECT_EQ(N(W()->ServiceURL()), Server().URL(cKvEwsStandInPath));
  EXPECT_EQ(N(W()->ExchangeCookie()), "cookie-1");
  S->SetServiceUrl(u"https://other.example.test/EWS/Exchange.asmx");
  S->SetExchangeCookie(u"cookie-2 \u00FC");
  S->SetAccessToken(TKvOAuthAccessToken::Create(u"tok \u00E9", 60));
  EXPECT_EQ(N(W()->ServiceURL()), "https://other.example.test/EWS/Exchange.asmx");
  EXPECT_EQ(W()->ExchangeCookie(), u"cookie-2 \u00FC");
  EXPECT_EQ(W()->AccessToken().FToken, u"tok \u00E9");
  // Its requests are the session's own, with nothing added.
  TIntf<IKvSOAPRequest> R = W()->CreateRequest(nullptr, u"m:Unsubscribe", u"m:UnsubscribeResponse");
  EXPECT_FALSE(Has(N(KvDOMIntf<IKvDOMElement>(R->GetEnvelope())->GetXML()), "ExchangeImpersonation"));
}

TEST_F(EWSNotificationsStandIn, ListenersPollWhileTheSessionsCookieChangesFromOtherRequests) {
  StartSession();
  Group(1);
  StreamAnswers(json::array({{{"stream", {{"body", KvTestEventEnvelope("I-1")}, {"cuts", {7}}}}}}));
  const int cChanges = 8;
  json LAnswers = json::array();
  for (int i = 1; i <= cChanges; ++i)
    LAnswers.push_back({{"status", 200},
                        {"headers",
                         {{"Content-Type", "text/xml; charset=utf-8"},
                          {"Set-Cookie", "exchangecookie=c" + std::to_string(i) + "; path=/"}}},
                        {"template", "servertimezones-answer.xml"},
                        {"vars", {{"zones", ""}}}});
  Server().Rules(cKvEwsStandInPath, json::array({{{"operation", "GetServerTimeZones"}, {"answers", LAnswers}}}));
  // Two listeners of two groups, polling without waits.
  TTestListener* A = Listener(61000);
  Folders.push_back(KvTestEventFolder(u"F-x"));
  Owner->EventGroups()->AddFolder(u"Second", u"x@example.test", Folders.back().get());
  Owner->EventGroups()->GetGroup(u"Second")->Items(0)->SetSubscriptionId(u"SUB-x");
  TTestListener* B = New<TTestListener>(Owner, Owner->EventGroups()->GetGroup(u"Second"));
  Listeners.push_back(B);
  B->OnWaitChosen = [B](Cardinal AWait) { B->Record(AWait); };
  B->TestClock = [n = std::make_shared<Int64>(0)] { return ++*n * 61000; };
  A->StartListening();
  B->StartListening();
  for (int i = 1; i <= cChanges; ++i) {
    TIntf<IKvSOAPRequest> R = S->CreateRequest(nullptr, u"m:GetServerTimeZones", u"m:GetServerTimeZonesResponse");
    R->GetRequest()->SetAttribute(u"ReturnFullTimeZoneData", u"false");
    R->Post(ctSync, nullptr);
    EXPECT_EQ(N(S->ExchangeCookie()), "c" + std::to_string(i));
  }
  // Polls of both listeners that begin after the last change carry its value.
  const std::string LLast = "exchangecookie=c" + std::to_string(cChanges);
  std::vector<json> P;
  bool LSeenA = false, LSeenB = false;
  for (int i = 0; i < 600 && !(LSeenA && LSeenB); ++i) {
    for (auto& e : Polls()) {
      P.push_back(e);
      if (Header(e, "Cookie") != LLast) continue;
      (Has(e["body"], ">SUB-x<") ? LSeenB : LSeenA) = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Finish(A);
  Finish(B);
  EXPECT_TRUE(LSeenA && LSeenB);
  for (auto& e : Polls()) P.push_back(e);
  for (auto& e : P) {
    const std::string C = Header(e, "Cookie");
    EXPECT_TRUE(C == "exchangecookie=cookie-1" || (C.size() == 17 && C.substr(0, 16) == "exchangecookie=c")) << C;
  }
}

}  // namespace
