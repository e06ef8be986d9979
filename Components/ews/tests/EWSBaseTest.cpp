// The base session and the EWS object: finding the session, keeping creators
// alive, outliving the session or a creator, headers added on the way, the
// abstract operations and the properties hook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uKvEWSBase.h"
#include "uKvSOAPClient.h"

using namespace Korvane;

namespace {

std::string N(const String& AText) { return TKvEncoding::ConvertW(AText, CP_UTF8).Bytes(); }

const std::vector<String> cNamespaces = {
    u"xmlns:m=http://schemas.microsoft.com/exchange/services/2006/messages",
    u"xmlns:t=http://schemas.microsoft.com/exchange/services/2006/types"};
constexpr char16_t cTypesNS[] = u"http://schemas.microsoft.com/exchange/services/2006/types";

// A session that serves requests without a server and logs what is asked of it.
class TTestSession : public TKvEWSBaseSession {
 public:
  KV_CLASS(TTestSession, TKvEWSBaseSession, u"EWSBaseTest")
  using TKvEWSBaseSession::TKvEWSBaseSession;
  std::vector<std::string> Log;

  TKvCredentials* GetCredentials() override {
    Log.push_back("GetCredentials");
    return nullptr;
  }
  String GetServiceURL() override {
    Log.push_back("GetServiceURL");
    return u"https://127.0.0.1/EWS/Exchange.asmx";
  }
  TServerVersion GetServerVersion() override {
    Log.push_back("GetServerVersion");
    return TServerVersion::Exchange2013_SP1;
  }
  TIntf<IKvHTTPClient> CreateHTTPClient(bool) override {
    Log.push_back("CreateHTTPClient");
    return nullptr;
  }
  TKvSOAPClient* CreateSOAPClient(IKvHTTPClient*) override {
    Log.push_back("CreateSOAPClient");
    auto* c = New<TKvSOAPClient>(this);
    c->InitSOAPEnv(GetServiceURL(), u"soap", cNamespaces, encNone);
    return c;
  }
  TIntf<IKvSOAPRequest> CreateRequest(TKvSOAPClient* ASOAPClient, const String& AQualifiedRequestName,
                                      const String& AQualifiedResponseName) override {
    Log.push_back("CreateRequest");
    TIntf<IKvSOAPRequest> r = ASOAPClient->CreateRequest(AQualifiedRequestName, AQualifiedResponseName);
    r->AddHeader(u"t:RequestServerVersion", cTypesNS)->SetAttribute(u"Version", u"Exchange2013_SP1");
    return r;
  }
  void CheckResponseError(IKvDOMElement*) override { Log.push_back("CheckResponseError"); }
};

// A session class that implements none of the abstract operations.
class TPartialSession : public TKvEWSBaseSession {
 public:
  KV_CLASS(TPartialSession, TKvEWSBaseSession, u"EWSBaseTest")
  using TKvEWSBaseSession::TKvEWSBaseSession;
};

int GFreed = 0;

class TTestObject : public TKvEWSObject {
 public:
  KV_CLASS(TTestObject, TKvEWSObject, u"EWSBaseTest")
  using TKvEWSObject::TKvEWSObject;
  ~TTestObject() override { ++GFreed; }
};

std::vector<std::string> GReached;

// An object that adds a header of its own to every request made below it,
// as an impersonated object does.
class THeaderObject : public TTestObject {
 public:
  KV_CLASS(THeaderObject, TTestObject, u"EWSBaseTest")
  using TTestObject::TTestObject;
  TIntf<IKvSOAPRequest> CreateRequest(TKvSOAPClient* ASOAPClient, const String& AQualifiedRequestName,
                                      const String& AQualifiedResponseName) override {
    GReached.push_back(N(Name()));
    TIntf<IKvSOAPRequest> r = TKvEWSObject::CreateRequest(ASOAPClient, AQualifiedRequestName, AQualifiedResponseName);
    r->AddHeader(u"t:" + Name(), cTypesNS);
    return r;
  }
};

struct TObj {
  TIntf<IKvEWSObject> Ref;
  TKvEWSObject* Obj() const { return dynamic_cast<TKvEWSObject*>(Ref.get()); }
  TKvEWSObject* operator->() const { return Obj(); }
};

// Made through the virtual constructor, held as an application holds it.
TObj Make(TClass AClass, TComponent* ACreator, bool AKeepCreatorAlive, const String& AName = String()) {
  TKvEWSObject* o = KvCreate<TKvEWSObject>(AClass, ACreator, AKeepCreatorAlive);
  TObj r{TIntf<IKvEWSObject>(o)};
  if (!AName.empty()) o->SetName(AName);
  return r;
}

// The class and message of what F raises.
template <class F>
std::string Raised(F AFunc) {
  try {
    AFunc();
  } catch (const Exception& E) {
    return N(E.ClassName()) + ": " + N(E.Message());
  }
  return "nothing";
}

std::vector<String> HeaderNames(const TIntf<IKvSOAPRequest>& ARequest) {
  std::vector<String> r;
  TKvDOMElement* h = ARequest->GetHeader();
  for (Integer i = 0; h && i < h->ElementCount(); ++i) r.push_back(h->Elements()->GetElement(i)->QualifiedName());
  return r;
}

class EWSObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    GFreed = 0;
    GReached.clear();
  }
  void TearDown() override { KvFree(Session); }
  TTestSession* Session = New<TTestSession>(nullptr);
};

TEST_F(EWSObjects, EveryObjectFindsTheSessionUpItsCreators) {
  TObj a = Make(TTestObject::StaticClass(), Session, false);
  TObj b = Make(TTestObject::StaticClass(), a.Obj(), false);
  TObj c = Make(TKvEWSObject::StaticClass(), b.Obj(), true);
  for (const TObj* o : {&a, &b, &c}) EXPECT_EQ((*o)->Session(), Session);
  EXPECT_EQ(a.Ref->GetCreatedBy(), Session);
  EXPECT_EQ(b.Ref->GetCreatedBy(), a.Obj());
  EXPECT_EQ(c.Ref->GetCreatedBy(), b.Obj());
  EXPECT_EQ(c->ClassName(), u"TKvEWSObject");
  EXPECT_EQ(b->ClassName(), u"TTestObject");
  EXPECT_EQ(b->Owner(), nullptr);

  // The id is a copy both ways.
  EXPECT_EQ(b.Ref->GetID(), TItemId::Create(u"", u""));
  TItemId id = TItemId::Create(u"AAMkAD𝄞=", u"CQAAAB");
  b->SetID(id);
  id.Id = u"changed";
  EXPECT_EQ(b->ID(), TItemId::Create(u"AAMkAD𝄞=", u"CQAAAB"));
  EXPECT_EQ(b.Ref->GetID(), b->GetID());

  // The interfaces answer by their identities.
  EXPECT_EQ(IKvEWSSession::IID.ToString(), u"{207F0B11-F6E1-4597-A766-1F2C5A2270B9}");
  EXPECT_EQ(IKvEWSObject::IID.ToString(), u"{8EE94D55-6E60-4BB4-9E56-DA7208CAE004}");
  TIntf<IKvEWSSession> s = KvQueryIntf<IKvEWSSession>(static_cast<TComponent*>(Session));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GetServiceURL(), u"https://127.0.0.1/EWS/Exchange.asmx");
  EXPECT_EQ(KvQueryIntf<IKvEWSObject>(static_cast<TComponent*>(b.Obj())).get(), b.Ref.get());
  EXPECT_FALSE(KvQueryIntf<IKvEWSSession>(static_cast<TComponent*>(b.Obj())));
}

TEST_F(EWSObjects, NoSessionUpTheChainFreesTheHalfBuiltObject) {
  TComponent* plain = New<TComponent>(nullptr);
  TKvComponent* kvplain = New<TKvComponent>(nullptr);
  kvplain->SetAutoDestroy(false);
  for (TComponent* creator : {static_cast<TComponent*>(nullptr), plain, static_cast<TComponent*>(kvplain)}) {
    for (bool keep : {false, true}) {
      EXPECT_EQ(Raised([&] { Make(TTestObject::StaticClass(), creator, keep); }),
                "Exception: Failed to find the EWS Session!");
    }
  }

  // A chain whose session is gone ends in nothing: the keep-alive reference
  // taken on the creator is given back.
  TObj a = Make(TTestObject::StaticClass(), Session, false);
  FreeAndNil(Session);
  EXPECT_EQ(a.Ref->GetCreatedBy(), nullptr);
  EXPECT_EQ(Raised([&] { Make(TTestObject::StaticClass(), a.Obj(), true); }),
            "Exception: Failed to find the EWS Session!");
  EXPECT_EQ(a->RefCount(), 1);
  a.Ref = nullptr;
  EXPECT_EQ(GFreed, 1);
  plain->Free();
  kvplain->Free();
}

TEST_F(EWSObjects, AKeptCreatorLivesAsLongAsItsObject) {
  TObj a = Make(TTestObject::StaticClass(), Session, false);
  TKvEWSObject* creator = a.Obj();
  TObj b = Make(TTestObject::StaticClass(), creator, true);
  EXPECT_EQ(creator->RefCount(), 2);
  a.Ref = nullptr;
  EXPECT_EQ(GFreed, 0);
  EXPECT_EQ(b.Ref->GetCreatedBy(), creator);
  EXPECT_EQ(creator->Session(), Session);
  b.Ref = nullptr;
  EXPECT_EQ(GFreed, 2);
}

// A creator that is not kept alive and goes first leaves its object safe:
// the object no longer reaches it, and its requests are refused rather than
// sent without the creator's headers.
TEST_F(EWSObjects, ACreatorNotKeptAliveThatGoesFirst) {
  TObj a = Make(THeaderObject::StaticClass(), Session, false, u"Impersonation");
  TObj b = Make(TTestObject::StaticClass(), a.Obj(), false);
  TKvSOAPClient* client = b->CreateSOAPClient(nullptr);
  EXPECT_EQ(HeaderNames(b->CreateRequest(client, u"m:GetItem", u"")),
            (std::vector<String>{u"t:RequestServerVersion", u"t:Impersonation"}));
  a.Ref = nullptr;
  EXPECT_EQ(GFreed, 1);
  EXPECT_EQ(b.Ref->GetCreatedBy(), nullptr);
  EXPECT_EQ(b->Session(), Session);
  GReached.clear();
  EXPECT_EQ(Raised([&] { b->CreateRequest(client, u"m:GetItem", u""); }),
            "Exception: There is no active EWS Session!");
  EXPECT_TRUE(GReached.empty());
  // The session itself is still there for the other calls.
  EXPECT_NE(b->CreateSOAPClient(nullptr), nullptr);
  EXPECT_NO_THROW(b->CheckResponseError(nullptr));
  b.Ref = nullptr;
  EXPECT_EQ(GFreed, 2);
}

TEST_F(EWSObjects, AfterTheSessionIsFreed) {
  TObj a = Make(THeaderObject::StaticClass(), Session, false, u"A");
  TObj b = Make(TTestObject::StaticClass(), a.Obj(), true);
  TKvSOAPClient* client = New<TKvSOAPClient>(nullptr);
  client->InitSOAPEnv(u"https://127.0.0.1/EWS/Exchange.asmx", u"soap", cNamespaces, encNone);
  FreeAndNil(Session);
  for (const TObj* o : {&a, &b}) {
    EXPECT_EQ((*o)->Session(), nullptr);
    EXPECT_EQ(Raised([&] { (*o)->CreateHTTPClient(false); }), "Exception: There is no active EWS Session!");
    EXPECT_EQ(Raised([&] { (*o)->CreateSOAPClient(nullptr); }), "Exception: There is no active EWS Session!");
    EXPECT_EQ(Raised([&] { (*o)->CheckResponseError(nullptr); }), "Exception: There is no active EWS Session!");
  }
  // The request still goes to the live creator first, which then has no
  // session to make it.
  EXPECT_EQ(Raised([&] { b->CreateRequest(client, u"m:GetItem", u""); }),
            "Exception: There is no active EWS Session!");
  EXPECT_EQ(GReached, std::vector<std::string>{"A"});
  client->Free();
}

TEST_F(EWSObjects, EachCreatorOnTheWayAddsItsHeader) {
  TObj h1 = Make(THeaderObject::StaticClass(), Session, false, u"Outer");
  TObj h2 = Make(THeaderObject::StaticClass(), h1.Obj(), true, u"Inner");
  TObj leaf = Make(TTestObject::StaticClass(), h2.Obj(), false);
  TObj kept = Make(TTestObject::StaticClass(), leaf.Obj(), true);
  TKvSOAPClient* client = Session->CreateSOAPClient(nullptr);
  const std::vector<String> all = {u"t:RequestServerVersion", u"t:Outer", u"t:Inner"};
  for (const TObj* o : {&h2, &leaf, &kept}) {
    TIntf<IKvSOAPRequest> r = (*o)->CreateRequest(client, u"m:GetItem", u"");
    EXPECT_EQ(HeaderNames(r), all);
    EXPECT_EQ(r->GetRequest()->QualifiedName(), u"m:GetItem");
    EXPECT_EQ(r->GetResponseElmName(), u"m:GetItemResponse");
  }
  EXPECT_EQ(HeaderNames(h1->CreateRequest(client, u"m:FindItem", u"")),
            (std::vector<String>{u"t:RequestServerVersion", u"t:Outer"}));
}

TEST(EWSSession, TheTimezoneTableAndTheSessionState) {
  TTestSession* s = New<TTestSession>(nullptr);
  EXPECT_EQ(s->ExchangeCookie(), u"");
  EXPECT_EQ(s->AccessToken().FToken, u"");
  s->SetExchangeCookie(u"X-BackEndCookie=ann@example.com=𝄞");
  EXPECT_EQ(s->ExchangeCookie(), u"X-BackEndCookie=ann@example.com=𝄞");
  TKvOAuthAccessToken t = TKvOAuthAccessToken::Create(u"eyJ0eXAi", 3600);
  s->SetAccessToken(t);
  EXPECT_EQ(s->AccessToken().FToken, u"eyJ0eXAi");
  EXPECT_EQ(s->AccessToken().FExpiresOn, t.FExpiresOn);
  EXPECT_EQ(s->ServiceURL(), u"https://127.0.0.1/EWS/Exchange.asmx");
  EXPECT_EQ(s->ServerVersion(), TServerVersion::Exchange2013_SP1);
  EXPECT_EQ(s->Timezones()->Count(), 134);
  s->Free();
}

// Through the interface, each slot reaches the session's operation of its
// name, in the interface's order.
TEST(EWSSession, TheInterfaceReachesTheSessionsOperations) {
  TTestSession* s = New<TTestSession>(nullptr);
  TIntf<IKvEWSSession> i = KvQueryIntf<IKvEWSSession>(static_cast<TComponent*>(s));
  ASSERT_TRUE(i);
  i->GetServiceURL();
  i->GetCredentials();
  i->GetServerVersion();
  i->CreateHTTPClient(true);
  TKvSOAPClient* c = i->CreateSOAPClient(nullptr);
  i->CreateRequest(c, u"m:GetItem", u"");
  i->CheckResponseError(nullptr);
  // CreateSOAPClient asks for the URL itself.
  EXPECT_EQ(s->Log, (std::vector<std::string>{"GetServiceURL", "GetCredentials", "GetServerVersion",
                                              "CreateHTTPClient", "CreateSOAPClient", "GetServiceURL",
                                              "CreateRequest", "CheckResponseError"}));
  i = nullptr;
  s->Free();
}

TEST(EWSSession, AnOperationASessionClassLeavesAbstractRaises) {
  TPartialSession* s = New<TPartialSession>(nullptr);
  TIntf<IKvEWSSession> i = KvQueryIntf<IKvEWSSession>(static_cast<TComponent*>(s));
  ASSERT_TRUE(i);
  const std::string e = "EAbstractError: Abstract Error";
  EXPECT_EQ(Raised([&] { i->GetServiceURL(); }), e);
  EXPECT_EQ(Raised([&] { i->GetCredentials(); }), e);
  EXPECT_EQ(Raised([&] { i->GetServerVersion(); }), e);
  EXPECT_EQ(Raised([&] { i->CreateHTTPClient(false); }), e);
  EXPECT_EQ(Raised([&] { i->CreateSOAPClient(nullptr); }), e);
  EXPECT_EQ(Raised([&] { i->CreateRequest(nullptr, u"m:GetItem", u""); }), e);
  EXPECT_EQ(Raised([&] { i->CheckResponseError(nullptr); }), e);
  EXPECT_EQ(Raised([&] { s->Credentials(); }), e);
  // The object forwards to it; the error is the session's.
  TObj o = Make(TTestObject::StaticClass(), s, false);
  EXPECT_EQ(Raised([&] { o->CreateSOAPClient(nullptr); }), e);
  EXPECT_EQ(Raised([&] { o->CreateRequest(nullptr, u"m:GetItem", u""); }), e);
  // The concrete parts work.
  s->SetExchangeCookie(u"c");
  EXPECT_EQ(s->ExchangeCookie(), u"c");
  EXPECT_EQ(s->GetTimezoneOffset(u"UTC-11"), -660);
  i = nullptr;
  s->Free();
  o.Ref = nullptr;
}

TEST(EWSObject, TheVirtualConstructorRefusesOtherClasses) {
  TTestSession* s = New<TTestSession>(nullptr);
  EXPECT_EQ(Raised([&] { KvCreate<TKvEWSObject>(TTestSession::StaticClass(), s, false); }),
            "EInvalidOperation: TTestSession is not a descendant of TKvEWSObject");
  s->Free();
}

void TestShowProperties(IKvEWSPropObject*) {}

TEST(EWSProperties, TheHookIsEmptyUntilADialogLibraryAssignsIt) {
  EXPECT_EQ(ShowProperties, nullptr);
  ShowProperties = &TestShowProperties;
  EXPECT_EQ(ShowProperties, &TestShowProperties);
  ShowProperties = nullptr;
}

}  // namespace
