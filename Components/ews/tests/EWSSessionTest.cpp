// The session component without a server: defaults, its HTTP and SOAP
// objects, the setters, the service variant, the handlers, profiles over a
// container, the request headers, the response check, the impersonated
// object and the local time-zone context.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "EWSTestSession.h"
#include "uKvEWSImpersonation.h"
#include "uKvSOAPClient.h"
#include "uKvSysUtils.h"
#include "uKvXMLDOMVendor.h"

using namespace Korvane;

namespace {

std::string N(const String& AText) { return KvTestN(AText); }

// Runs AFunc and folds its outcome into one string that a single EXPECT_EQ can check: "nothing"
// when it returns, "Class: message" when it raises. Whatever does not derive from Exception passes
// through and fails the test in the usual way.
template <class F>
std::string Raised(F AFunc) {
  try {
    AFunc();
  } catch (const Exception& E) {
    // The catch is by reference, so ClassName gives the class that was thrown, for example
    // EEWSException. An exception with an empty message yields "Exception: " with the trailing
    // blank, and the service session test relies on that.
    return N(E.ClassName()) + ": " + N(E.Message());
  }
  return "nothing";
}

// Ties a session component to a C++ scope. It is made without an owner, so nothing else frees it,
// and the destructor also runs when an ASSERT leaves a test early. Objects created with S as owner
// must not be used after the holder is gone.
struct Session {
  TTestLogonSession* S = New<TTestLogonSession>(nullptr);
  ~Session() { KvFree(S); }
  TTestLogonSession* operator->() const { return S; }
};

TEST(EWSSession, DefaultsAfterConstruction) {
  Session s;
  EXPECT_EQ(N(s->UserAgent()), "Korvane EWS Client");
  EXPECT_EQ(s->TimeOuts()->ConnectTimeOut(), 15000u);
  EXPECT_EQ(s->TimeOuts()->SendTimeOut(), 15000u);
  EXPECT_EQ(s->TimeOuts()->ReceiveTimeOut(), 15000u);
  EXPECT_EQ(s->ConnectingSIDType(), TConnectingSIDType::csSmtpAddress);
  EXPECT_TRUE(s->LogonDialog());
  EXPECT_TRUE(s->PasswordDialog());
  EXPECT_FALSE(s->NTService());
  EXPECT_FALSE(s->Active());
  EXPECT_EQ(s->AccessType(), atDefault);
  EXPECT_TRUE(s->SecurityFlags().IsEmpty());
  EXPECT_EQ(s->OAuth()->GrantType(), oagtAuthorize);
  EXPECT_FALSE(s->AdditionalMailboxes()->CaseSensitive());
  EXPECT_EQ(s->ProfileContainer(), nullptr);
  EXPECT_EQ(s->HTTPSession(), nullptr);
  EXPECT_EQ(s->HTTPClient(), nullptr);
  EXPECT_EQ(s->SOAPClient(), nullptr);
  // One text serves the three getters: it names ServerVersion even when the version info or the
  // description was asked for.
  const std::string cNotYet = "Exception: You must logon first before you can get the ServerVersion!";
  EXPECT_EQ(Raised([&] { s->ServerVersion(); }), cNotYet);
  EXPECT_EQ(Raised([&] { s->ServerVersionInfo(); }), cNotYet);
  EXPECT_EQ(Raised([&] { s->ServerDescription(); }), cNotYet);
  // Through the interface too.
  EXPECT_EQ(Raised([&] { static_cast<IKvEWSSession*>(s.S)->GetServerVersion(); }), cNotYet);
}

TEST(EWSSession, ServerDescriptionOfEveryVersion) {
  // The product name follows the enumeration value alone. Exchange2007, Exchange2009 and
  // Exchange2012 give the bare "Exchange Server", while the two dated values are reported as 2016
  // like Exchange2016 itself.
  const std::pair<TServerVersion, const char*> cases[] = {
      {TServerVersion::Exchange2007, "Exchange Server (15.1.2507.6)"},
      {TServerVersion::Exchange2007_SP1, "Exchange Server 2007 SP1 (15.1.2507.6)"},
      {TServerVersion::Exchange2009, "Exchange Server (15.1.2507.6)"},
      {TServerVersion::Exchange2010, "Exchange Server 2010 (15.1.2507.6)"},
      {TServerVersion::Exchange2010_SP1, "Exchange Server 2010 SP1 (15.1.2507.6)"},
      {TServerVersion::Exchange2010_SP2, "Exchange Server 2010 SP2 (15.1.2507.6)"},
      {TServerVersion::Exchange2012, "Exchange Server (15.1.2507.6)"},
      {TServerVersion::Exchange2013, "Exchange Server 2013 (15.1.2507.6)"},
      {TServerVersion::Exchange2013_SP1, "Exchange Server 2013 SP1 (15.1.2507.6)"},
      {TServerVersion::Exchange2015, "Exchange Server 2015 (15.1.2507.6)"},
      {TServerVersion::Exchange2016, "Exchange Server 2016 (15.1.2507.6)"},
      {TServerVersion::V2015_10_05, "Exchange Server 2016 (15.1.2507.6)"},
      {TServerVersion::V2016_01_06, "Exchange Server 2016 (15.1.2507.6)"},
  };
  // A new session per row, so no version or client of the row before can make the next one pass.
  for (auto [v, text] : cases) {
    Session s;
    s->FakeLogon(v);
    // Set after the logon and the same for every row. With Exchange2010 the text is "Exchange
    // Server 2010 (15.1.2507.6)", which shows that neither the build numbers nor the version
    // string "V2016_01_06" picks the name.
    s->SetServerVersionInfo(TServerVersionInfo{15, 1, 2507, 6, "V2016_01_06"});
    EXPECT_EQ(N(s->ServerDescription()), text);
    EXPECT_EQ(s->ServerVersion(), v);
    EXPECT_EQ(s->ServerVersionInfo().MinorBuildNumber, 6);
    // The logoff forgets the version.
    s->FakeLogoff();
    // The first ten characters are exactly "Exception:", enough to tell a refusal from a
    // description without repeating the message.
    EXPECT_EQ(Raised([&] { s->ServerDescription(); }).substr(0, 10), "Exception:");
    EXPECT_EQ(s->HTTPClient(), nullptr);
    EXPECT_EQ(s->SOAPClient(), nullptr);
  }
}

TEST(EWSSession, AutodiscoverServiceUrlAndDefaultStore) {
  Session s;
  // The getter does not simply return the stored flag. Without a service URL it gives true, with a
  // URL but no Autodiscover address it gives false, and with both present it gives what was
  // stored. The calls below walk through these three cases, so their order matters.
  EXPECT_TRUE(s->UseAutoDiscover());
  s->SetUseAutoDiscover(false);
  EXPECT_TRUE(s->UseAutoDiscover()) << "no service URL";
  s->SetServiceUrl(u"https://127.0.0.1/EWS/Exchange.asmx");
  EXPECT_FALSE(s->UseAutoDiscover()) << "no Autodiscover address";
  s->SetUseAutoDiscover(true);
  EXPECT_FALSE(s->UseAutoDiscover()) << "no Autodiscover address";

  // The store: the user running us, then the credentials, then the address.
  EXPECT_EQ(N(s->DefaultMsgStore()), N(KvGetUserName()));
  EXPECT_FALSE(s->DefaultMsgStore().empty());
  // The credentials object is freed right after it is handed over, and the user name is still
  // found afterwards: the setter has to copy the values, not keep the pointer.
  TKvCredentials* c = New<TKvCredentials>();
  c->SetUserName(u"j\u00fcrgen\U0001D11E");
  s->SetCredentials(c);
  KvFree(c);
  EXPECT_EQ(N(s->DefaultMsgStore()), "j\xC3\xBCrgen\xF0\x9D\x84\x9E");

  // The address setter has a side effect on the URL. An empty address leaves it alone, a real one
  // clears it, because a new address makes the old URL doubtful only once there is something to
  // discover with.
  s->SetAutodiscoverEMail(u"");
  EXPECT_EQ(N(s->ServiceUrl()), "https://127.0.0.1/EWS/Exchange.asmx") << "an empty address keeps the URL";
  s->SetAutodiscoverEMail(u"a@x.test");
  EXPECT_TRUE(s->ServiceUrl().empty());
  EXPECT_EQ(N(s->DefaultMsgStore()), "a@x.test");
  // The URL has to be set again here, since the address just cleared it. Setting the URL does not
  // clear the address in turn, so this order is the way to hold both.
  s->SetServiceUrl(u"https://127.0.0.1/EWS/Exchange.asmx");
  EXPECT_EQ(N(s->AutodiscoverEMail()), "a@x.test");
  EXPECT_TRUE(s->UseAutoDiscover()) << "both set: the stored value";
  // With both addresses present the flag takes effect at once, unlike the first call with false at
  // the top of the test.
  s->SetUseAutoDiscover(false);
  EXPECT_FALSE(s->UseAutoDiscover());

  // The list is composed of the default store at index 0 followed by the additional mailboxes in
  // the order they were added.
  EXPECT_EQ(s->MsgStores()->Count(), 1);
  EXPECT_EQ(N(s->MsgStores()->GetName(0)), "a@x.test");
  s->AdditionalMailboxes()->Add(u"b@x.test");
  EXPECT_EQ(s->MsgStores()->Count(), 2);
  EXPECT_EQ(N(s->MsgStores()->GetName(1)), "b@x.test");
  // With two entries the valid indexes are 0 and 1, so 2 is the first one past the end and must
  // raise rather than give an empty name.
  EXPECT_EQ(Raised([&] { s->MsgStores()->GetName(2); }).substr(0, 17), "EStringListError:");
}

// What a client of either stack was given.
struct TClientView {
  TKvHTTPClientBase* Client;
  TKvHTTPTransportSession* Session;
};

// The parameter is passed to SetNTService and so picks the stack: false gives the WinINet classes,
// true the WinHTTP ones. The same expectations run for both, with LWinHTTP as the expected value
// where they differ.
class EWSSessionHTTP : public ::testing::TestWithParam<bool> {};

TEST_P(EWSSessionHTTP, CheckHTTPClientAppliesTheSettings) {
  const bool LWinHTTP = GetParam();
  Session s;
  s->SetNTService(LWinHTTP);
  s->SetUserAgent(u"Agent \u00e4");
  s->SetProxyServer(u"127.0.0.1:3128");
  s->SetProxyServerBypass(u"<local>");
  s->SetAccessType(atProxy);
  s->SetSecurityFlags({sfIgnoreUnknownCA, sfIgnoreWrongUsage});
  s->SetParentWnd(reinterpret_cast<HWND>(0x1234));
  s->TimeOuts()->SetReceiveTimeOut(777);
  TKvCredentials* c = New<TKvCredentials>();
  c->SetUserName(u"user");
  c->SetPassword(u"secret");
  s->SetCredentials(c);
  // The same object is reused with another name. If SetCredentials had kept the pointer, the
  // session's user would now read "proxy" too; the checks for "user" and "proxy" further down
  // would catch that.
  c->SetUserName(u"proxy");
  s->SetProxyCredentials(c);
  KvFree(c);
  EXPECT_EQ(s->HTTPClient(), nullptr) << "made only when asked";
  s->CheckHTTPClient();
  TKvHTTPTransportSession* hs = s->HTTPSession();
  TKvHTTPStackClient* hc = s->HTTPClient();
  ASSERT_TRUE(hs && hc);
  // Comparing the result of the cast with LWinHTTP checks both directions: the right class when it
  // is wanted, and not that class when it is not.
  EXPECT_EQ(dynamic_cast<TKvWinHTTPClient*>(hc) != nullptr, LWinHTTP);
  EXPECT_EQ(dynamic_cast<TKvWinHTTPSession*>(hs) != nullptr, LWinHTTP);
  EXPECT_EQ(hs->Owner(), s.S);
  EXPECT_EQ(hc->Owner(), s.S);
  EXPECT_EQ(N(hs->GetUserAgent()), "Agent \xC3\xA4");
  EXPECT_EQ(N(hs->GetProxyServer()), "127.0.0.1:3128");
  EXPECT_EQ(N(hs->GetProxyServerBypass()), "<local>");
  EXPECT_EQ(hs->GetAccessType(), atProxy);
  EXPECT_TRUE(hs->GetActive());
  EXPECT_EQ(hc->TransportSession(), hs);
  EXPECT_EQ(hc->HTTPVersion(), HTTP1_1);
  EXPECT_TRUE(hc->SecurityFlags().Contains(sfIgnoreUnknownCA));
  // This flag reaches the client under WinHTTP but is filtered out under WinINet. The filter works
  // on the way to the client, and the session's own property stays complete, so a later change of
  // stack can still use it.
  EXPECT_EQ(hc->SecurityFlags().Contains(sfIgnoreWrongUsage), LWinHTTP);
  EXPECT_TRUE(s->SecurityFlags().Contains(sfIgnoreWrongUsage)) << "the property keeps it";
  EXPECT_EQ(N(hc->Credentials()->UserName()), "user");
  EXPECT_EQ(N(hc->Credentials()->Password()), "secret");
  EXPECT_NE(hc->Credentials(), s->Credentials()) << "a copy";
  EXPECT_EQ(N(hc->ProxyCredentials()->UserName()), "proxy");
  EXPECT_EQ(N(hc->RequestHeaders()->Accept()), "text/xml");
  EXPECT_TRUE(hc->OnRequest && hc->OnResponse);
  EXPECT_EQ(hc->TimeOuts()->ReceiveTimeOut(), 777u);
  EXPECT_EQ(hc->TimeOuts()->ConnectTimeOut(), 15000u);
  // No OAuth application ID is set yet, and that is what leaves the scheme at basic. After
  // SetAppID(u"app") the second call below picks authOAuth2.
  EXPECT_EQ(hc->Authentication(), authBasic);
  // The parent window and the error event exist on the WinINet client alone. Under WinHTTP the
  // cast gives null and these checks are skipped.
  if (auto* w = dynamic_cast<TKvWinINetClient*>(hc)) {
    EXPECT_EQ(w->ErrorDlgParent, reinterpret_cast<HWND>(0x1234));
    EXPECT_TRUE(static_cast<bool>(w->OnError));
  }

  // A second call after changes brings the same objects up to date; the
  // access type set after the proxy decides.
  s->TimeOuts()->SetReceiveTimeOut(888);
  s->OAuth()->SetAppID(u"app");
  s->SetAccessType(atDefault);
  s->CheckHTTPClient();
  // The pointers must be the same as before: CheckHTTPClient updates live objects in place, so a
  // caller that holds one of them keeps a valid pointer across calls.
  EXPECT_EQ(s->HTTPSession(), hs);
  EXPECT_EQ(s->HTTPClient(), hc);
  EXPECT_EQ(hs->GetAccessType(), atDefault);
  EXPECT_TRUE(hs->GetProxyServer().empty()) << "atDefault after the proxy leaves none";
  EXPECT_EQ(hc->TimeOuts()->ReceiveTimeOut(), 888u);
  EXPECT_EQ(hc->Authentication(), authOAuth2);
  EXPECT_EQ(N(hc->OAuth()->AppID()), "app");

  // The setters reach the live objects.
  s->SetUserAgent(u"Other");
  // No CheckHTTPClient follows these setters before the values are read back, so they must pass
  // their value on themselves. The new set replaces the old one, hence sfIgnoreUnknownCA is gone,
  // and the filter for sfIgnoreWrongUsage applies on this path too.
  s->SetSecurityFlags({sfIgnoreWrongUsage});
  s->SetParentWnd(nullptr);
  EXPECT_EQ(N(hs->GetUserAgent()), "Other");
  EXPECT_EQ(hc->SecurityFlags().Contains(sfIgnoreWrongUsage), LWinHTTP);
  EXPECT_FALSE(hc->SecurityFlags().Contains(sfIgnoreUnknownCA));
  if (auto* w = dynamic_cast<TKvWinINetClient*>(hc)) {
    EXPECT_EQ(w->ErrorDlgParent, nullptr);
  }
  // The scheme is chosen anew at the next CheckHTTPClient: an empty application ID leads back from
  // authOAuth2 to authBasic.
  s->OAuth()->SetAppID(u"");
  s->CheckHTTPClient();
  EXPECT_EQ(hc->Authentication(), authBasic);
}

TEST_P(EWSSessionHTTP, CreateHTTPClientSharedAndNot) {
  const bool LWinHTTP = GetParam();
  // Four combinations: sharing asked for or not, with the session's own client already made or
  // not. The trace line names the combination in a failure message.
  for (bool LShared : {false, true}) {
    for (bool LOwnClient : {false, true}) {
      SCOPED_TRACE(std::string(LShared ? "shared" : "own session") + (LOwnClient ? ", after logon" : ", before"));
      Session s;
      s->SetNTService(LWinHTTP);
      s->SetSecurityFlags({sfIgnoreWrongUsage, sfIgnoreRevocation});
      s->SetParentWnd(reinterpret_cast<HWND>(0x55));
      s->OAuth()->SetAppID(u"app");
      s->OAuth()->SetScope(u"scope");
      TKvCredentials* c = New<TKvCredentials>();
      c->SetUserName(u"user");
      s->SetCredentials(c);
      KvFree(c);
      if (LOwnClient) s->CheckHTTPClient();
      // The qualified name calls the base class's setter directly, without virtual dispatch. NTLM
      // is chosen because the application ID set above would give authOAuth2, so the scheme found
      // on the new client tells whether it was taken from the own client or worked out afresh.
      if (LOwnClient) s->HTTPClient()->TKvHTTPClientBase::SetAuthentication(authNTLM);
      // Set after the own client may already exist. The new client must carry the token in either
      // case.
      s->SetAccessToken(TKvOAuthAccessToken::Create(u"tok", 3600));
      TIntf<IKvHTTPClient> r = s->CreateHTTPClient(LShared);
      ASSERT_TRUE(r);
      auto* hc = dynamic_cast<TKvHTTPStackClient*>(r->GetAsComponent());
      ASSERT_TRUE(hc);
      EXPECT_EQ(dynamic_cast<TKvWinHTTPClient*>(hc) != nullptr, LWinHTTP);
      EXPECT_NE(hc, s->HTTPClient());
      // Sharing takes both conditions. When it is asked for before the session has a transport
      // session of its own, there is nothing to share and the new client must come with a
      // different one.
      if (LShared && LOwnClient)
        EXPECT_EQ(hc->TransportSession(), s->HTTPSession());
      else
        EXPECT_NE(hc->TransportSession(), s->HTTPSession());
      EXPECT_EQ(hc->HTTPVersion(), HTTP1_1);
      EXPECT_TRUE(hc->SecurityFlags().Contains(sfIgnoreRevocation));
      EXPECT_EQ(hc->SecurityFlags().Contains(sfIgnoreWrongUsage), LWinHTTP);
      // The scheme of the session's own client, else the rule of CheckHTTPClient.
      EXPECT_EQ(hc->Authentication(), LOwnClient ? authNTLM : authOAuth2);
      EXPECT_EQ(N(hc->Credentials()->UserName()), "user");
      EXPECT_EQ(N(hc->OAuth()->Scope()), "scope");
      EXPECT_EQ(N(hc->RequestHeaders()->Accept()), "text/xml");
      EXPECT_EQ(N(hc->OAuth()->AccessToken().FToken), "tok");
      // No time-outs, no events of the session.
      EXPECT_EQ(hc->TimeOuts()->ConnectTimeOut(), 30000u);
      // Requests sent through this client do not run the session's request and response handlers.
      // The 30000 above likewise differs from the session's own 15000, which shows that its
      // time-outs were not handed on.
      EXPECT_FALSE(hc->OnRequest);
      EXPECT_FALSE(hc->OnResponse);
      if (auto* w = dynamic_cast<TKvWinINetClient*>(hc)) {
        EXPECT_EQ(w->ErrorDlgParent, reinterpret_cast<HWND>(0x55));
        EXPECT_TRUE(static_cast<bool>(w->OnError));
      }
    }
  }
  // An expired token is not stored.
  Session s;
  s->SetNTService(LWinHTTP);
  // Built member by member with 0 in the place where Create was given 3600, so that the token
  // counts as expired from the start. The client made next must then have an empty token instead
  // of "old".
  s->SetAccessToken(TKvOAuthAccessToken{u"old", 0});
  TIntf<IKvHTTPClient> r = s->CreateHTTPClient(false);
  EXPECT_TRUE(r->GetOAuth()->AccessToken().FToken.empty());
}

TEST_P(EWSSessionHTTP, CreateSOAPClientAddressesTheService) {
  Session s;
  s->SetNTService(GetParam());
  s->SetServiceUrl(u"https://127.0.0.1:1/EWS/Exchange.asmx");
  TIntf<IKvHTTPClient> h = s->CreateHTTPClient(false);
  TKvSOAPClient* c = s->CreateSOAPClient(h.get());
  EXPECT_EQ(c->Owner(), s.S);
  // The SOAP client works over the very HTTP client it was given and does not create another.
  EXPECT_EQ(c->HTTPClient(), h->GetAsComponent());
  EXPECT_EQ(N(c->ServiceLocation()), "https://127.0.0.1:1/EWS/Exchange.asmx");
  EXPECT_EQ(N(c->SOAPAlias()), "soap");
  EXPECT_EQ(c->SOAPEncoding(), encNone);
  // The envelope's own declaration is kept apart, the others in order.
  EXPECT_EQ(N(c->SOAPNamespace()), "http://schemas.xmlsoap.org/soap/envelope/");
  std::string LAll;
  // Joining the entries into one string checks the content, the order and the number of
  // declarations in a single comparison. An extra or a swapped entry changes it.
  for (Integer i = 0; i < c->Namespaces()->Count(); ++i) LAll += N(c->Namespaces()->Strings(i)) + "\n";
  EXPECT_EQ(LAll,
            "xsi=http://www.w3.org/2001/XMLSchema-instance\n"
            "m=http://schemas.microsoft.com/exchange/services/2006/messages\n"
            "t=http://schemas.microsoft.com/exchange/services/2006/types\n");
  // As written on the envelope.
  s->FakeLogon(TServerVersion::Exchange2010);
  // CreateRequest refuses to work before a logon, hence the faked one just above; nothing is sent,
  // the envelope is merely built and read back.
  const std::string LXML = N(s->CreateRequest(c, u"m:GetFolder", u"")->GetEnvelope()->XML());
  // Cuts after the first '>', which ends the Envelope start tag, as none of the namespace
  // addresses contains that character. The header and the body are left out of the comparison.
  EXPECT_EQ(LXML.substr(0, LXML.find('>') + 1),
            "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
            "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\">");
  // Freed by hand although the session owns it, so that it goes while both the HTTP client held by
  // h and the session still exist.
  KvFree(c);
}

// The name function makes the stack readable in test names, for example
// BothStacks/EWSSessionHTTP.CreateSOAPClientAddressesTheService/WinHTTP, which also serves as a
// filter.
INSTANTIATE_TEST_SUITE_P(BothStacks, EWSSessionHTTP, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "WinHTTP" : "WinINet"; });

TEST(EWSSession, SetNTServiceSwapsTheLivePair) {
  Session s;
  s->SetServiceUrl(u"https://127.0.0.1:1/EWS/Exchange.asmx");
  s->FakeLogon(TServerVersion::Exchange2016);
  ASSERT_TRUE(dynamic_cast<TKvWinINetClient*>(s->HTTPClient()));
  // Setting the value that already holds must not disturb the live objects or the dialogs.
  s->SetNTService(false);
  EXPECT_TRUE(dynamic_cast<TKvWinINetClient*>(s->HTTPClient())) << "the same kind stays";
  EXPECT_TRUE(s->LogonDialog());
  s->SetNTService(true);
  EXPECT_TRUE(dynamic_cast<TKvWinHTTPClient*>(s->HTTPClient()));
  EXPECT_TRUE(dynamic_cast<TKvWinHTTPSession*>(s->HTTPSession()));
  // Client and transport session have to be exchanged together. A new client still tied to the old
  // session would mix the two stacks.
  EXPECT_EQ(s->HTTPClient()->TransportSession(), s->HTTPSession());
  // Switching to service mode turns both dialogs off. The way back does not restore them, so a
  // caller who wants dialogs again must set them after the switch.
  EXPECT_FALSE(s->LogonDialog());
  EXPECT_FALSE(s->PasswordDialog());
  s->SetNTService(false);
  EXPECT_TRUE(dynamic_cast<TKvWinINetClient*>(s->HTTPClient()));
  EXPECT_FALSE(s->LogonDialog()) << "turning it off turns no dialog on";
}

TEST(EWSSession, ServiceSessionStaysAService) {
  // Held by a plain pointer, since the Session holder creates the test's logon class and not this
  // one. The last line of the test frees it.
  auto* s = New<TKvEWSServiceSession>(nullptr);
  EXPECT_TRUE(s->NTService());
  EXPECT_FALSE(s->LogonDialog());
  EXPECT_FALSE(s->PasswordDialog());
  // The refusal is an exception with an empty message, hence nothing after the colon and blank.
  EXPECT_EQ(Raised([&] { s->SetNTService(false); }), "Exception: ");
  EXPECT_TRUE(s->NTService());
  s->CheckHTTPClient();
  EXPECT_TRUE(dynamic_cast<TKvWinHTTPClient*>(s->HTTPClient()));
  // The same call through a pointer to the base class: the method is virtual, so the refusal
  // cannot be bypassed that way. It must also come before anything is swapped, as the next check
  // still finds the WinHTTP client.
  EXPECT_EQ(Raised([&] { static_cast<TKvEWSCustomSession*>(s)->SetNTService(false); }), "Exception: ");
  EXPECT_TRUE(dynamic_cast<TKvWinHTTPClient*>(s->HTTPClient()));
  KvFree(s);
}

TEST(EWSSession, WinINetErrorHandlerHidesOnlyThePasswordDialog) {
  const HWND P = reinterpret_cast<HWND>(0x99);
  for (bool LDialog : {true, false}) {
    // 12012 and 12016 lie just outside the range 12013 to 12015 and check its two ends; 0 and
    // 12044 are further away.
    for (Cardinal LCode : {12012u, 12013u, 12014u, 12015u, 12016u, 0u, 12044u}) {
      Session s;
      s->SetPasswordDialog(LDialog);
      HWND h = P;
      bool LContinue = true;
      s->OnWinINetClientError(nullptr, LCode, h, LContinue);
      // The handler clears the window handle when password dialogs are off and the code is in the
      // range. With LDialog false, 12014 turns h into nullptr and 12016 leaves it at P; with
      // LDialog true, h stays P for every code.
      const bool LCleared = !LDialog && LCode >= 12013 && LCode <= 12015;
      EXPECT_EQ(h, LCleared ? nullptr : P) << LCode << " " << LDialog;
      EXPECT_TRUE(LContinue);
      // Called again with false, because the first pass alone could not tell a handler that leaves
      // the flag alone from one that sets it to true.
      LContinue = false;
      s->OnWinINetClientError(nullptr, LCode, h, LContinue);
      EXPECT_FALSE(LContinue);
    }
  }
}

// A container that lists, loads and saves as it is told.
class TFakeContainer : public TKvEWSProfileCustomContainer {
 public:
  KV_CLASS(TFakeContainer, TKvEWSProfileCustomContainer, u"EWSSessionTest")
  using TKvEWSProfileCustomContainer::TKvEWSProfileCustomContainer;
  // The names handed out by GetProfileNames; their number is also its result.
  std::vector<String> Names;
  bool LoadRaises = false;
  bool LoadResult = true;
  // Calls in the order they arrive, with names in UTF-8. The tests read it to see which operations
  // the session passed on and with what. DeleteProfile is not overridden and leaves no entry.
  std::vector<std::string> Log;
  Integer GetProfileNames(TStrings* AStrings) override {
    // A null list gets an entry of its own, so the test can tell whether the session passes its
    // caller's null on.
    Log.push_back(AStrings ? "names" : "names(nil)");
    if (AStrings) {
      AStrings->Clear();
      for (const String& n : Names) AStrings->Add(n);
    }
    return static_cast<Integer>(Names.size());
  }
  void SaveProfile(TKvEWSCustomSession* ASession, const String& AName) override {
    // Records the service URL as it is at the moment of saving, which shows whether an edit was
    // already in the session by then.
    Log.push_back("save " + N(AName) + " " + N(ASession->ServiceUrl()));
  }
  bool LoadProfile(TKvEWSCustomSession*, const String& AName) override {
    // Logged before the possible exception, so a failed load still leaves one entry. The expected
    // log sizes of 1 and 2 in the profile test count on it.
    Log.push_back("load " + N(AName));
    if (LoadRaises) throw EEWSException(String(u"broken profile"));
    return LoadResult;
  }
};

// Plays the user in front of the profile dialog. Confirm decides the answer: true accepts, false
// cancels, and with no value the inherited EditProfile runs.
class TEditingSession : public TTestLogonSession {
 public:
  KV_CLASS(TEditingSession, TTestLogonSession, u"EWSSessionTest")
  using TTestLogonSession::TTestLogonSession;
  std::optional<bool> Confirm;
  bool EditProfile(const String& AName) override {
    if (!Confirm) return TTestLogonSession::EditProfile(AName);
    // The URL changes even when the answer will be false, as with a user who edits and then
    // cancels. A wrongly made save would therefore show up in the container's log.
    SetServiceUrl(u"https://edited/" + AName);
    return *Confirm;
  }
};

TEST(EWSSession, ProfilesThroughTheContainer) {
  auto* s = New<TEditingSession>(nullptr);
  TStringList* l = New<TStringList>();
  l->Add(u"untouched");
  // Without a container the session reports no profiles and leaves the caller's list as it was,
  // loading gives false, and saving returns without an exception.
  EXPECT_EQ(s->GetProfileNames(l), 0);
  EXPECT_EQ(l->Count(), 1);
  EXPECT_FALSE(s->LoadProfile(u"p"));
  s->SaveProfile(u"p");

  auto* c = New<TFakeContainer>(nullptr);
  c->Names = {u"One", u"Zw\u00f6i\U0001F600"};
  s->SetProfileContainer(c);
  // The caller passes null, yet the first log entry checked below is "names" and not "names(nil)".
  // A container thus gets a real list from the session even when the caller wants just the count.
  EXPECT_EQ(s->GetProfileNames(nullptr), 2);
  EXPECT_EQ(s->GetProfileNames(l), 2);
  ASSERT_EQ(l->Count(), 2);
  EXPECT_EQ(N(l->Strings(1)), "Zw\xC3\xB6i\xF0\x9F\x98\x80");
  EXPECT_EQ(c->Log[0], "names");  // the session hands a list of its own
  EXPECT_TRUE(s->LoadProfile(u"p"));
  // A plain false from the container is passed on as the result. It does not lead into the editing
  // path, which is for a load that raises.
  c->LoadResult = false;
  EXPECT_FALSE(s->LoadProfile(u"p"));

  // A profile that fails to load: edited and saved when the user confirms.
  c->LoadRaises = true;
  struct TCase {
    bool LogonDialog;
    std::optional<bool> Confirm;
    const char* Outcome;
  } cases[] = {
      {true, true, "true"},
      {true, false, "EEWSException: broken profile"},
      {true, std::nullopt, "EEWSException: broken profile"},
      {false, true, "EEWSException: broken profile"},
  };
  for (const TCase& k : cases) {
    // Emptied per row, as the sizes and the index 1 below refer to this one load.
    c->Log.clear();
    s->SetLogonDialog(k.LogonDialog);
    s->Confirm = k.Confirm;
    std::string r = Raised([&] { EXPECT_TRUE(s->LoadProfile(u"p")); });
    // The lambda itself checks that LoadProfile returned true, so "nothing" raised stands for the
    // outcome "true" of the table.
    EXPECT_EQ(r == "nothing" ? "true" : r, k.Outcome);
    const bool LSaved = std::string(k.Outcome) == "true";
    ASSERT_EQ(c->Log.size(), LSaved ? 2u : 1u);
    if (LSaved) {
      EXPECT_EQ(c->Log[1], "save p https://edited/p");
    }
  }
  s->SaveProfile(u"q");
  EXPECT_EQ(c->Log.back(), "save q https://edited/p");

  // The container's removal clears the property.
  KvFree(c);
  // The session must notice the removal. With a stale pointer the next GetProfileNames would reach
  // a freed object instead of giving 0.
  EXPECT_EQ(s->ProfileContainer(), nullptr);
  EXPECT_EQ(s->GetProfileNames(nullptr), 0);
  KvFree(l);
  KvFree(s);
}

TEST(EWSSession, PlainInteractiveOperations) {
  Session s;
  EXPECT_EQ(Raised([&] { s->CreateProfile(u"x"); }), "EEWSException: Failed to create a profile!");
  // Raised gives back text alone. The call is repeated here to reach the exception object, whose
  // two error codes must be empty and 0 because no server answer is involved.
  try {
    s->CreateProfile(u"x");
  } catch (const EEWSException& e) {
    EXPECT_TRUE(e.EWSErrorCode().empty());
    EXPECT_EQ(e.HTTPErrorCode(), 0u);
  }
  EXPECT_TRUE(s->SelectProfile().empty());
  EXPECT_FALSE(s->EditProfile(u"x"));
  s->SetWaitCursor(true);
  s->SetWaitCursor(false);
  int LShown = 0;
  // Without a handler the call must do nothing. The counter then grows by 1 only if the handler
  // runs with the session as sender, so 1 means one call with the right argument.
  s->DoOnShowProfileDialog(nullptr);
  s->OnShowProfileDialog = [&](TObject* Sender) { LShown += Sender == s.S; };
  s->DoOnShowProfileDialog(s.S);
  EXPECT_EQ(LShown, 1);
  // EAbort is the class library's silent exception: by convention it ends the operation without a
  // message box. The error code stays readable in the text.
  EXPECT_EQ(Raised([&] { s->OnAutodiscoverError(nullptr, nullptr, 12029); }), "EAbort: Error: 12029");

  // The sign-in form hook is the process's, shared with every HTTP client.
  ASSERT_FALSE(KvOnGetOAuthAuthorizeForm);
  // The assertion before this line matters because the hook is global: one left behind by another
  // test would make the checks that follow meaningless. The property is set on the session, but
  // the effect is read from the global variable.
  s->SetOnGetOAuthAuthorizeForm([] { return TIntf<IKvHTTPOAuthAutorizeForm>(); });
  EXPECT_TRUE(static_cast<bool>(KvOnGetOAuthAuthorizeForm));
  EXPECT_TRUE(static_cast<bool>(s->OnGetOAuthAuthorizeForm()));
  // Must be reset before the test ends, or the hook would stay in place for the tests that run
  // later in the same process.
  s->SetOnGetOAuthAuthorizeForm(nullptr);
  EXPECT_FALSE(KvOnGetOAuthAuthorizeForm);
}

TEST(EWSSession, AssignToCopiesTheSettingsThenActive) {
  Session a, b;
  a->SetUserAgent(u"UA");
  a->SetProxyServer(u"127.0.0.1:3128");
  a->SetProxyServerBypass(u"<local>");
  a->SetAccessType(atProxy);
  a->SetSecurityFlags({sfIgnoreInvalidCommonName});
  a->SetProfileName(u"prof");
  a->SetProfileRequired(true);
  a->SetServiceUrl(u"https://127.0.0.1/EWS/Exchange.asmx");
  a->SetAutodiscoverEMail(u"a@x.test");
  // Set a second time on purpose. The Autodiscover address in the line before clears the URL, and
  // the copy is to be tested with both present, where the flag set next decides.
  a->SetServiceUrl(u"https://127.0.0.1/EWS/Exchange.asmx");
  a->SetUseAutoDiscover(false);
  a->SetConnectingSIDType(TConnectingSIDType::csSID);
  a->SetConnectingSID(u"sid");
  a->SetNTService(true);
  // Must follow SetNTService, which turns the dialogs off. A service session with the logon dialog
  // on can be copied correctly only if the copy sets the service switch first and the dialogs
  // after it; the other way round b would end up with false.
  a->SetLogonDialog(true);
  a->SetParentWnd(reinterpret_cast<HWND>(7));
  a->Credentials()->SetUserName(u"u");
  a->ProxyCredentials()->SetUserName(u"pu");
  a->OAuth()->SetAppID(u"app");
  // The time-out and the time zone below get values that differ from those of a new session, so
  // the checks can tell "not copied" from "copied".
  a->TimeOuts()->SetSendTimeOut(1);
  a->SetCurrentTimeZoneContext(u"UTC+13");
  b->Assign(a.S);
  EXPECT_EQ(N(b->UserAgent()), "UA");
  EXPECT_EQ(N(b->ProxyServer()), "127.0.0.1:3128");
  EXPECT_EQ(N(b->ProxyServerBypass()), "<local>");
  EXPECT_EQ(b->AccessType(), atProxy);
  EXPECT_TRUE(b->SecurityFlags().Contains(sfIgnoreInvalidCommonName));
  EXPECT_EQ(N(b->ProfileName()), "prof");
  EXPECT_TRUE(b->ProfileRequired());
  EXPECT_FALSE(b->UseAutoDiscover());
  EXPECT_EQ(N(b->ServiceUrl()), "https://127.0.0.1/EWS/Exchange.asmx");
  EXPECT_EQ(N(b->AutodiscoverEMail()), "a@x.test");
  EXPECT_EQ(b->ConnectingSIDType(), TConnectingSIDType::csSID);
  EXPECT_EQ(N(b->ConnectingSID()), "sid");
  EXPECT_TRUE(b->NTService());
  EXPECT_TRUE(b->LogonDialog()) << "copied after the service switch";
  EXPECT_FALSE(b->PasswordDialog());
  EXPECT_EQ(b->ParentWnd(), reinterpret_cast<HWND>(7));
  EXPECT_EQ(N(b->Credentials()->UserName()), "u");
  EXPECT_EQ(N(b->ProxyCredentials()->UserName()), "pu");
  EXPECT_EQ(N(b->OAuth()->AppID()), "app");
  EXPECT_EQ(b->TimeOuts()->SendTimeOut(), 15000u) << "not copied";
  EXPECT_NE(N(b->CurrentTimeZoneContext()), "UTC+13") << "not copied";
  EXPECT_FALSE(b->Active());

  // From an active session the destination logs on last, with the settings
  // already copied: the copied OAuth application without a token runs its
  // grant, which stops for want of a redirect before anything is sent, and
  // the failed probe clears the copied service URL.
  a->FakeLogon(TServerVersion::Exchange2013);
  Session c;
  EXPECT_EQ(Raised([&] { c->Assign(a.S); }), "Exception: The OAuth redirect is mandatory!");
  // The failed logon does not undo the copy: the settings stay with the destination, while the
  // session itself remains inactive.
  EXPECT_EQ(N(c->UserAgent()), "UA");
  EXPECT_EQ(N(c->OAuth()->AppID()), "app");
  EXPECT_FALSE(c->Active());
  EXPECT_EQ(c->ServiceUrl(), u"");

  // Another destination: the class library's refusal.
  TKvCredentials* LOther = New<TKvCredentials>();
  EXPECT_EQ(Raised([&] { LOther->Assign(a.S); }).substr(0, 13), "EConvertError");
  KvFree(LOther);
}

TEST(EWSSession, ResponsesOfTheClassBehaveAsTheBase) {
  EXPECT_TRUE(TKvEWSResponse::StaticClass()->InheritsFrom(TKvSOAPResponse::StaticClass()));
}

// ---------------------------------------------------------------------------
// The response check

TIntf<IKvDOMElement> Message(const std::string& AXML) {
  // Holds the parsed documents until the process ends. The caller receives just the root element,
  // which therefore stays usable however long the element itself would keep its document.
  static std::vector<TIntf<IKvDOMDocument>> LKeep;
  LKeep.push_back(KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(Utf8ToString(AXML))));
  return LKeep.back()->GetRootNode();
}

TEST(EWSResponseCheck, FailedMessagesRaiseByTheRule) {
  const std::string M = "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\"";
  struct TCase {
    std::string XML;
    // The expected text is the message less one trailing dot, then the code in brackets and a dot:
    // "Partly.." becomes "Partly. (ErrorBatchProcessingStopped).". With no message the text begins
    // with the blank, hence two blanks after the colon in "EEWSException:  (C).". The code with
    // %s%d{0} must come out unchanged, so neither part may be treated as a format string.
    std::string Raised;
    std::string Code;
  } cases[] = {
      {"<m:GetItemResponseMessage " + M + " ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
                                          "</m:GetItemResponseMessage>",
       "nothing", ""},
      // Success needs no code.
      {"<m:X " + M + " ResponseClass=\"Success\"/>", "nothing", ""},
      {"<m:X " + M + " ResponseClass=\"Error\"><m:MessageText>The item was not found.</m:MessageText>"
                     "<m:ResponseCode>ErrorItemNotFound</m:ResponseCode></m:X>",
       "EEWSException: The item was not found (ErrorItemNotFound).", "ErrorItemNotFound"},
      {"<m:X " + M + " ResponseClass=\"Warning\"><m:MessageText>Partly..</m:MessageText>"
                     "<m:ResponseCode>ErrorBatchProcessingStopped</m:ResponseCode></m:X>",
       "EEWSException: Partly. (ErrorBatchProcessingStopped).", "ErrorBatchProcessingStopped"},
      {"<m:X " + M + " ResponseClass=\"Error\"><m:ResponseCode>ErrorAccessDenied</m:ResponseCode></m:X>",
       "EEWSException:  (ErrorAccessDenied).", "ErrorAccessDenied"},
      // Case matters; a missing class is a failure.
      {"<m:X " + M + " ResponseClass=\"success\"><m:ResponseCode>C</m:ResponseCode></m:X>", "EEWSException:  (C).",
       "C"},
      {"<m:X " + M + "><m:ResponseCode>C</m:ResponseCode></m:X>", "EEWSException:  (C).", "C"},
      // Names by their local part; entities decoded; text beyond ASCII.
      {"<X ResponseClass=\"Error\"><MessageText>J\xC3\xBCrgen &amp; \xF0\x9F\x98\x80!</MessageText>"
       "<q:ResponseCode xmlns:q=\"urn:q\">Error&lt;%s%d{0}&gt;</q:ResponseCode></X>",
       "EEWSException: J\xC3\xBCrgen & \xF0\x9F\x98\x80! (Error<%s%d{0}>).", "Error<%s%d{0}>"},
      {"<m:X " + M + " ResponseClass=\"Error\"><m:MessageText>No code.</m:MessageText></m:X>",
       "EKvDomNotFound", ""},
      {"<m:X " + M + " ResponseClass=\"\"/>", "EKvDomNotFound", ""},
  };
  Session s;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.XML);
    TIntf<IKvDOMElement> e = Message(c.XML);
    std::string r;
    try {
      // A failed message without a response code ends in EKvDomNotFound, raised by the lookup of
      // the missing element, even when a message text is present.
      s->CheckResponseError(e.get());
      r = "nothing";
    } catch (const EEWSException& x) {
      r = "EEWSException: " + N(x.Message());
      EXPECT_EQ(N(x.EWSErrorCode()), c.Code);
      EXPECT_EQ(x.HTTPErrorCode(), 0u);
    } catch (const Exception& x) {
      // For other classes the name alone is compared, so the table says "EKvDomNotFound" without a
      // message.
      r = N(x.ClassName());
    }
    EXPECT_EQ(r, c.Raised);
  }
  // Through an EWS object too.
  TIntf<IKvEWSObject> o(KvCreate<TKvEWSObject>(TKvEWSObject::StaticClass(), s.S, false));
  // Index 4, counted from 0, is the row with ErrorAccessDenied and no message text. A row inserted
  // before it shifts the index, and the expected text below would no longer fit.
  EXPECT_EQ(Raised([&] { dynamic_cast<TKvEWSObject*>(o.get())->CheckResponseError(Message(cases[4].XML).get()); }),
            "EEWSException:  (ErrorAccessDenied).");
}

// ---------------------------------------------------------------------------
// Request headers, read back from the envelope

// Through the virtual constructor, as every EWS object is made.
TKvEWSImpersonatedObject* Impersonated(TComponent* ACreator, bool AKeepCreatorAlive) {
  // KvCreate returns the base type, while the class reference in the first argument decides what
  // is built. That is why the static cast is valid here.
  return static_cast<TKvEWSImpersonatedObject*>(
      KvCreate<TKvEWSObject>(TKvEWSImpersonatedObject::StaticClass(), ACreator, AKeepCreatorAlive));
}

// Gives just the SOAP header. The tests compare it as a whole string, so an additional or
// misplaced element is noticed as well as a missing one.
std::string HeaderXML(const TIntf<IKvSOAPRequest>& R) { return N(R->GetHeader()->XML()); }

std::string HttpHeaders(const TIntf<IKvSOAPRequest>& R) {
  // The HTTP headers are not read through the request interface but from the implementation behind
  // it, hence the cast. They are joined in the order they were set.
  auto* LImpl = dynamic_cast<TKvSOAPClientRequestImpl*>(R.get());
  std::string r;
  for (const TKvHTTPHeader& h : LImpl->Req()->RequestHTTPHeaders()) r += N(h.Name) + ": " + N(h.Value) + "\n";
  return r;
}

TEST(EWSRequest, NoRequestBeforeLogon) {
  Session s;
  s->SetServiceUrl(u"https://127.0.0.1:1/EWS/Exchange.asmx");
  // Creating a client is possible before the logon; it is the request that needs one. The checks
  // below try it with this client, with null and through an EWS object, and all are refused alike.
  TKvSOAPClient* c = s->CreateSOAPClient(nullptr);
  EXPECT_EQ(Raised([&] { s->CreateRequest(c, u"m:GetFolder", u""); }), "Exception: You must logon first!");
  EXPECT_EQ(Raised([&] { s->CreateRequest(nullptr, u"m:GetFolder", u""); }), "Exception: You must logon first!");
  EXPECT_EQ(Raised([&] { s->CheckActive(); }), "Exception: You must logon first!");
  TIntf<IKvEWSObject> o(Impersonated(s.S, false));
  EXPECT_EQ(Raised([&] { dynamic_cast<TKvEWSObject*>(o.get())->CreateRequest(c, u"m:GetFolder", u""); }),
            "Exception: You must logon first!");
  s->FakeLogon(TServerVersion::Exchange2013);
  EXPECT_EQ(Raised([&] { s->CheckActive(); }), "nothing");
  // An explicit client addresses its own service.
  TIntf<IKvSOAPRequest> r = s->CreateRequest(c, u"m:GetFolder", u"");
  // An explicit client is used as given, while null stands for the session's own SOAP client,
  // which exists once the logon is done.
  EXPECT_EQ(r->GetClient(), c);
  EXPECT_EQ(s->CreateRequest(nullptr, u"m:GetFolder", u"")->GetClient(), s->SOAPClient());
}

TEST(EWSRequest, ImpersonatedObjectHeaders) {
  const std::string cTZ = "<t:TimeZoneContext><t:TimeZoneDefinition Id=\"UTC\" /></t:TimeZoneContext>";
  for (bool LClientCredentials : {false, true}) {
    Session s;
    s->SetServiceUrl(u"https://127.0.0.1:1/EWS/Exchange.asmx");
    // Fixed, because a session otherwise takes its zone from the host and the expected header
    // would differ between machines.
    s->SetCurrentTimeZoneContext(u"UTC");
    if (LClientCredentials) {
      // With this grant the session itself impersonates the connecting SID in its requests. The
      // default SID type is the SMTP address, which is why the element is PrimarySmtpAddress.
      s->OAuth()->SetGrantType(oagtClientCredentials);
      s->SetConnectingSID(u"own@x.test");
    }
    s->FakeLogon(TServerVersion::Exchange2016);
    const std::string LSession =
        "<soap:Header><t:RequestServerVersion Version=\"Exchange2016\" />" + cTZ +
        (LClientCredentials ? "<t:ExchangeImpersonation><t:ConnectingSID><t:PrimarySmtpAddress>own@x.test"
                              "</t:PrimarySmtpAddress></t:ConnectingSID></t:ExchangeImpersonation>"
                            : "") +
        "</soap:Header>";
    // Builds a chain: the inner object has the outer one as its creator, and the outer one has the
    // session. A request made by the inner object passes through both. The interface variables
    // hold the references and are released in reverse order, inner, outer, then session.
    auto* LOuter = Impersonated(s.S, false);
    TIntf<IKvEWSObject> LOuterRef(LOuter);
    auto* LInner = Impersonated(LOuter, true);
    TIntf<IKvEWSObject> LInnerRef(LInner);
    // Empty: the chain's request as it is.
    EXPECT_EQ(HeaderXML(LInner->CreateRequest(nullptr, u"m:GetFolder", u"")), LSession);
    // The session's own HTTP headers are the yardstick; impersonation must show in the SOAP header
    // alone.
    const std::string LHttp = HttpHeaders(s->CreateRequest(nullptr, u"m:GetFolder", u""));
    EXPECT_EQ(HttpHeaders(LInner->CreateRequest(nullptr, u"m:GetFolder", u"")), LHttp);

    auto Expect = [&](const std::string& AUser) {
      return "<soap:Header><t:RequestServerVersion Version=\"Exchange2016\" />" + cTZ +
             "<t:ExchangeImpersonation><t:ConnectingSID><t:PrimarySmtpAddress>" + AUser +
             "</t:PrimarySmtpAddress></t:ConnectingSID></t:ExchangeImpersonation></soap:Header>";
    };
    LOuter->SetImpersonatedUser(u"a&b@x.test");
    EXPECT_EQ(HeaderXML(LOuter->CreateRequest(nullptr, u"m:GetFolder", u"")), Expect("a&amp;b@x.test"));
    EXPECT_EQ(HeaderXML(LInner->CreateRequest(nullptr, u"m:GetFolder", u"")), Expect("a&amp;b@x.test"));
    // The lower object's user wins.
    LInner->SetImpersonatedUser(u"j\u00fcrgen\U0001D11E@x.test");
    EXPECT_EQ(HeaderXML(LInner->CreateRequest(nullptr, u"m:GetFolder", u"")),
              Expect("j\xC3\xBCrgen\xF0\x9D\x84\x9E@x.test"));
    EXPECT_EQ(HttpHeaders(LInner->CreateRequest(nullptr, u"m:GetFolder", u"")), LHttp) << "HTTP headers untouched";
    // The inner object's user affects its own requests and not those of its creator.
    EXPECT_EQ(HeaderXML(LOuter->CreateRequest(nullptr, u"m:GetFolder", u"")), Expect("a&amp;b@x.test"));
    LOuter->SetImpersonatedUser(u"");
    LInner->SetImpersonatedUser(u"");
    EXPECT_EQ(HeaderXML(LInner->CreateRequest(nullptr, u"m:GetFolder", u"")), LSession);
  }
}

// ---------------------------------------------------------------------------
// The local time zone

class TZFixture : public ::testing::Test {
 protected:
  // TZ belongs to the whole process, so it is saved before a test changes it. The value is copied
  // at once, because a later setenv may invalidate the pointer that getenv returned.
  void SetUp() override {
    const char* v = std::getenv("TZ");
    if (v) FOld = v;
  }
  // An unset variable and an empty one mean different things to the C library. An empty FOld
  // therefore leads to unsetenv and not to an empty value.
  void TearDown() override {
    if (FOld)
      setenv("TZ", FOld->c_str(), 1);
    else
      unsetenv("TZ");
  }
  // Sets the zone first and creates the session afterwards, one per call, so the result cannot
  // come from a zone that an earlier call had set.
  std::string ContextUnder(const char* ATZ) {
    setenv("TZ", ATZ, 1);
    Session s;
    return N(s->CurrentTimeZoneContext());
  }
  std::optional<std::string> FOld;
};

using EWSLocalTimeZone = TZFixture;

TEST_F(EWSLocalTimeZone, HostZoneMappedToItsWindowsId) {
  // UTC and Europe/London share the standard offset 0 but differ in daylight saving, and so must
  // get different names: "Greenwich Standard Time" and "GMT Standard Time". A match by offset
  // alone would fail one of them.
  const std::pair<const char*, const char*> cases[] = {
      {"Europe/Berlin", "W. Europe Standard Time"},
      {"America/New_York", "Eastern Standard Time"},
      {"Asia/Kathmandu", "Nepal Standard Time"},
      {"Pacific/Chatham", "Chatham Islands Standard Time"},
      // Not in the table: the first entry of the same standard offset that
      // keeps daylight saving as the zone does.
      {"UTC", "Greenwich Standard Time"},
      {"Etc/UTC", "Greenwich Standard Time"},
      {"Europe/Volgograd", "Turkey Standard Time"},
      {"Europe/London", "GMT Standard Time"},
  };
  for (auto [tz, id] : cases) EXPECT_EQ(ContextUnder(tz), id) << tz;
}
// ---------------------------------------------------------------------------
// Slot order: the session's operations behind the base session's, the
// container's behind the component's (Itanium member-function pointers hold
// 1 + the byte offset in the vtable).

template <class M>
ptrdiff_t Slot(M AMember) {
  // Stops the build where a member-function pointer is not two words wide, since the arithmetic
  // below would then read something else.
  static_assert(sizeof(M) == 2 * sizeof(ptrdiff_t), "an Itanium member-function pointer");
  ptrdiff_t LRaw[2];
  // Copying the bytes is the permitted way to look at the representation; C++ offers no cast from
  // a member-function pointer to an integer.
  std::memcpy(LRaw, &AMember, sizeof LRaw);
  EXPECT_EQ(LRaw[0] & 1, 1) << "not a virtual function";
  // Takes off the marker bit and divides by the pointer size. With 8-byte pointers a raw value of
  // 41 gives (41 - 1) / 8 = slot 5.
  return (LRaw[0] - 1) / static_cast<ptrdiff_t>(sizeof(void*));
}

TEST(EWSSessionSlots, InTheOrderOfTheirDeclaration) {
  using C = TKvEWSCustomSession;
  const std::vector<std::pair<const char*, ptrdiff_t>> s = {
      {"GetCredentials", Slot(&C::GetCredentials)}, {"GetServiceURL", Slot(&C::GetServiceURL)}, {"GetServerVersion", Slot(&C::GetServerVersion)}, {"CreateHTTPClient", Slot(&C::CreateHTTPClient)}, {"CreateSOAPClient", Slot(&C::CreateSOAPClient)}, {"CreateRequest", Slot(&C::CreateRequest)}, {"SetExchangeCookie", Slot(&C::SetExchangeCookie)}, {"SetAccessToken", Slot(&C::SetAccessToken)}, {"CheckResponseError", Slot(&C::CheckResponseError)}, {"SetNTService", Slot(&C::SetNTService)}, {"SetWaitCursor", Slot(&C::SetWaitCursor)}, {"CreateProfile", Slot(&C::CreateProfile)}, {"SelectProfile", Slot(&C::SelectProfile)}, {"EditProfile", Slot(&C::EditProfile)}};
  // Starts at 1 because each entry is compared with its predecessor. A virtual method inserted,
  // removed or moved between two of these breaks the run, and the message names the first method
  // behind the gap.
  for (size_t i = 1; i < s.size(); ++i) EXPECT_EQ(s[i].second, s[i - 1].second + 1) << s[i].first;
  // The override must sit in the slot that the base class gave it, which anchors the whole run to
  // the base session's table.
  EXPECT_EQ(s[0].second, Slot(&TKvEWSBaseSession::GetCredentials));

  using P = TKvEWSProfileCustomContainer;
  const std::vector<std::pair<const char*, ptrdiff_t>> p = {
      {"GetDefaultProfileName", Slot(&P::GetDefaultProfileName)}, {"GetPromptForProfile", Slot(&P::GetPromptForProfile)}, {"SetPromptForProfile", Slot(&P::SetPromptForProfile)}, {"SetDefaultProfileName", Slot(&P::SetDefaultProfileName)}, {"GetProfileNames", Slot(&P::GetProfileNames)}, {"SaveProfile", Slot(&P::SaveProfile)}, {"DeleteProfile", Slot(&P::DeleteProfile)}, {"LoadProfile", Slot(&P::LoadProfile)}};
  for (size_t i = 1; i < p.size(); ++i) EXPECT_EQ(p[i].second, p[i - 1].second + 1) << p[i].first;
  // Asks just that the container's methods come after Loaded, not at which distance, so further
  // component methods in between do not matter.
  EXPECT_GT(p[0].second, Slot(&TComponent::Loaded));
  // The contract's abstract operations raise until a store implements them.
  auto* c = New<P>(nullptr);
  EXPECT_EQ(Raised([&] { c->GetProfileNames(nullptr); }), "EAbstractError: Abstract Error");
  // LoadProfile has a body in the contract class, so unlike GetProfileNames it returns normally
  // here.
  EXPECT_EQ(Raised([&] { c->LoadProfile(nullptr, u"x"); }), "nothing");
  KvFree(c);
}
}  // namespace
