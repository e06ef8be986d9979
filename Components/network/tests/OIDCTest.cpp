// The server's OpenID Connect logon against a stand-in provider
// (oidc_provider.py): the ID-token check, the key table, the settings and
// the code flow's token.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "KvOIDCProvider.h"
#include "uKvHTTPServer_OIDC.h"
#include "uKvJSON.h"

using namespace Korvane;
using namespace kvoidctest;

namespace {

struct TFailure {
  std::string Class, Message, ContentType;
  int Status = 0;
};
template <class F>
TFailure FailureOf(F AFn) {
  try {
    AFn();
  } catch (const EKvHTTPServerAuthGetTokenFailure& e) {
    return {StringToUtf8(e.ClassName()), StringToUtf8(e.Message()), StringToUtf8(e.ContentType()), e.ErrorCode()};
  } catch (const Exception& e) {
    return {StringToUtf8(e.ClassName()), StringToUtf8(e.Message()), "", 0};
  }
  return {"(none)", "", "", 0};
}

std::string Claims(const std::string& AIss, const std::string& AAud, long AExpIn, const std::string& AMore = "") {
  const long now = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
  return "{\"iss\":\"" + AIss + "\",\"aud\":" + AAud + ",\"exp\":" + std::to_string(now + AExpIn) + AMore + "}";
}

const char* const Unsupported =
    "<html><body>Invalid id-token!<br/>The TokenAlgorithm is not supported!</body></html>";
const char* const KeyNotFound = "<html><body>Invalid id-token!<br/>Key not found in keytable!</body></html>";
const char* const Failed = "<html><body>Invalid id-token!<br/>Token verification failed!</body></html>";

// RFC 7515's example A.2: its payload, and the token as published (without a
// kid). The provider holds its key as "rfc7515".
const char* const A2Payload = "{\"iss\":\"joe\",\r\n \"exp\":1300819380,\r\n \"http://example.com/is_root\":true}";
const char16_t* const A2Token =
    u"eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVl"
    u"fQ.cC4hiUPoj9Eetdgtv3hF80EGrhuB__dzERat0XF9g2VtQgr9PJbu3XOiZj5RZmh7AAuHIm4Bh-0Qc_lF5YKt_O8W2Fp5jujGbds9uJdbF9CUAr7t"
    u"1dnZcAcQjbKBYNX4BAynRFdiuB--f_nZLgrnbyTyWzO75vRK5h6xBArLIARNPvkSjtQBMHlb1L07Qe7K0GarZRmB_eSN9383LcOLn6_dO--xi12jzD"
    u"wusC-eOkHWEsqtFZESc6BfI7noOPqvhJ1phCnvWh6IeYI2w9QOYEUipUTI8np6LbgGY9Fs98rqVt5AXLIhWkWywlVmtVrBp0igcN_IoypGlUPQGe77R"
    u"w";
const char* const A2HeaderWithKid = "{\"alg\":\"RS256\",\"kid\":\"rfc7515\"}";

class OIDC : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Provider = new TProvider(); }
  static void TearDownTestSuite() {
    delete Provider;
    Provider = nullptr;
  }
  void SetUp() override { ASSERT_GT(Provider->Port(), 0) << "the provider did not start"; }
  static TProvider* Provider;
};
TProvider* OIDC::Provider = nullptr;

}  // namespace

TEST_F(OIDC, IdTokensAreVerifiedAgainstTheProvidersKeys) {
  TKvHTTPServerOIDC oidc(nullptr);
  oidc.DiscoveryUrl = Provider->BaseW() + u"/.well-known/openid-configuration";
  oidc.SetClientId(u"client-1");
  const int before = Provider->Count("/jwks");
  oidc.SetAuthorizeUrl(Provider->BaseW() + u"/authorize");
  ASSERT_TRUE(oidc.Configured());
  EXPECT_EQ(Provider->Count("/jwks"), before + 1);
  EXPECT_EQ(oidc.Issuer(), Provider->BaseW());
  EXPECT_EQ(oidc.KeyCount(), 7u);
  // The provider's key is the published one: it signs A.2's texts into the published token.
  EXPECT_EQ(Provider->MintRaw("{\"alg\":\"RS256\"}", A2Payload, "rfc7515"), A2Token);

  const std::string iss = Provider->Base(), aud = "\"client-1\"";
  const std::string good = Claims(iss, aud, 600, ",\"roles\":[\"admin\",\"user\"],\"name\":\"Jane\",\"n\":5,\"ok\":true");
  const struct {
    const char* Name;
    String Token;
    const char* Class;  // "(none)": accepted
    const char* Message;
  } cases[] = {
      {"RS256", Provider->Mint("RS256", "k256", good), "(none)", ""},
      {"RS384", Provider->Mint("RS384", "k384", good), "(none)", ""},
      {"RS512", Provider->Mint("RS512", "k512", good), "(none)", ""},
      {"exponent 01 00 01 00", Provider->Mint("RS256", "kpad", good), "(none)", ""},
      {"aud an array holding the client", Provider->Mint("RS256", "k256", Claims(iss, "[\"x\",\"client-1\"]", 600)),
       "(none)", ""},
      {"exp within the leeway", Provider->Mint("RS256", "k256", Claims(iss, aud, -30)), "(none)", ""},
      {"two parts", u"eyJhbGciOiJSUzI1NiJ9.eyJhIjoxfQ", "EArgumentException",
       "The provided JWT token is not a valid token!"},
      {"header not an object", u"WzFd.eyJhIjoxfQ.AAAA", "EArgumentException",
       "The provided JWT token is not a valid token!"},
      {"alg none", Provider->Mint("none", "k256", good), "EKvHTTPServerAuthGetTokenFailure", Unsupported},
      {"HS256 over the public key", Provider->Mint("HS256", "k256", good), "EKvHTTPServerAuthGetTokenFailure",
       Unsupported},
      {"ES256", Provider->Mint("ES256", "ec1", good), "EKvHTTPServerAuthGetTokenFailure", Unsupported},
      // A.2 needs a kid to reach the key table; with one, the same key and
      // signing pass on good claims and fail on A.2's (iss "joe", no aud,
      // exp in 2011).
      {"A.2's signing, good claims", Provider->MintRaw(A2HeaderWithKid, good, "rfc7515"), "(none)", ""},
      {"A.2's claims", Provider->MintRaw(A2HeaderWithKid, A2Payload, "rfc7515"), "EKvHTTPServerAuthGetTokenFailure",
       Failed},
      {"RFC 7519's HS256 example",
       u"eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9.eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ.dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
       "EKvHTTPServerAuthGetTokenFailure", Unsupported},
      {"unknown kid", Provider->Mint("RS256", "nokey", good), "EKvHTTPServerAuthGetTokenFailure", KeyNotFound},
      {"encryption key", Provider->Mint("RS256", "kenc", good), "EKvHTTPServerAuthGetTokenFailure", Failed},
      {"signed by another key", Provider->Mint("RS256", "k256", good, "k384"), "EKvHTTPServerAuthGetTokenFailure", Failed},
      {"another aud", Provider->Mint("RS256", "k256", Claims(iss, "\"client-2\"", 600)),
       "EKvHTTPServerAuthGetTokenFailure", Failed},
      {"another iss", Provider->Mint("RS256", "k256", Claims("http://elsewhere", aud, 600)),
       "EKvHTTPServerAuthGetTokenFailure", Failed},
      {"exp past the leeway", Provider->Mint("RS256", "k256", Claims(iss, aud, -120)),
       "EKvHTTPServerAuthGetTokenFailure", Failed},
      {"no exp", Provider->Mint("RS256", "k256", "{\"iss\":\"" + iss + "\",\"aud\":" + aud + "}"),
       "EKvHTTPServerAuthGetTokenFailure", Failed},
  };
  for (const auto& c : cases) {
    const TFailure f = FailureOf([&] { TKvJWT jwt(c.Token, &oidc); });
    EXPECT_EQ(f.Class, c.Class) << c.Name;
    EXPECT_EQ(f.Message, c.Message) << c.Name;
    if (f.Class == "EKvHTTPServerAuthGetTokenFailure") {
      EXPECT_EQ(f.ContentType, "text/html") << c.Name;
      EXPECT_EQ(f.Status, 401) << c.Name;
    }
  }
  // A payload changed after signing.
  String token = Provider->Mint("RS256", "k256", good);
  const size_t dot = token.find(u'.');
  token[dot + 5] = token[dot + 5] == u'A' ? u'B' : u'A';
  EXPECT_EQ(FailureOf([&] { TKvJWT jwt(token, &oidc); }).Message, Failed);
  // A header without kid fails with the JSON library's own error, before any key is looked at.
  for (const String& t : {String(u"eyJhbGciOiJSUzI1NiJ9.eyJhIjoxfQ.AAAA"), String(A2Token)})
    EXPECT_EQ(FailureOf([&] { TKvJWT jwt(t, &oidc); }).Class, "EKvJSONException") << StringToUtf8(t);
  // Known kids used the one key set; the unknown kid fetched it once more.
  EXPECT_EQ(Provider->Count("/jwks"), before + 2);
}

// A key rotated in at the provider: an unknown kid fetches the key set again
// before it fails, and such refetches are at least 300 s apart.
TEST_F(OIDC, AnUnknownKidFetchesTheKeySetAgainAtMostOnceIn300Seconds) {
  auto withhold = [](const std::string& AKids) { Provider->Post("/configure", "{\"withheld\":[" + AKids + "]}"); };
  struct TServeAll {
    std::function<void(const std::string&)> F;
    ~TServeAll() { F(""); }
  } serveAll{withhold};
  withhold("\"k384\",\"k512\"");

  Int64 now = 5000000;
  TKvHTTPServerOIDC oidc(nullptr);
  oidc.TestClock = [&] { return now; };
  oidc.DiscoveryUrl = Provider->BaseW() + u"/.well-known/openid-configuration";
  oidc.SetClientId(u"client-1");
  const int before = Provider->Count("/jwks");
  oidc.SetAuthorizeUrl(Provider->BaseW() + u"/authorize");
  ASSERT_EQ(oidc.KeyCount(), 5u);
  auto fetches = [&] { return Provider->Count("/jwks") - before; };
  const std::string good = Claims(Provider->Base(), "\"client-1\"", 600);
  auto verify = [&](const char* AKid) {
    const TFailure f = FailureOf([&] { TKvJWT jwt(Provider->Mint("RS256", AKid, good), &oidc); });
    return f.Class == "(none)" ? std::string("accepted") : f.Message;
  };
  EXPECT_EQ(fetches(), 1);

  const struct {
    const char* Step;
    Int64 Advance;         // ms, before the token
    const char* Withheld;  // from now on at the provider
    const char* Kid;
    std::string Result;
    int Fetches;  // so far, the first one included
  } steps[] = {
      {"rotated in just after the first fetch", 1000, "\"k512\"", "k384", "accepted", 2},
      {"a known kid", 0, "\"k512\"", "k256", "accepted", 2},
      {"rotated in 299.999 s after the refetch", 299999, "", "k512", KeyNotFound, 2},
      {"another unknown kid, as soon", 0, "", "nokey", KeyNotFound, 2},
      {"300 s after the refetch", 1, "", "k512", "accepted", 3},
      {"unknown just after that", 1, "", "nokey", KeyNotFound, 3},
      {"unknown 300 s later", 300000, "", "nokey", KeyNotFound, 4},
      {"a kid the last fetch brought", 0, "", "k384", "accepted", 4},
  };
  for (const auto& st : steps) {
    now += st.Advance;
    withhold(st.Withheld);
    EXPECT_EQ(verify(st.Kid), st.Result) << st.Step;
    EXPECT_EQ(fetches(), st.Fetches) << st.Step;
  }
  EXPECT_EQ(oidc.KeyCount(), 7u);
}

TEST_F(OIDC, ClaimsReadAsText) {
  TKvHTTPServerOIDC oidc(nullptr);
  oidc.DiscoveryUrl = Provider->BaseW() + u"/.well-known/openid-configuration";
  oidc.SetClientId(u"client-1");
  oidc.SetAuthorizeUrl(Provider->BaseW() + u"/authorize");
  TKvJWT jwt(Provider->Mint("RS256", "k256",
                            Claims(Provider->Base(), "\"client-1\"", 600,
                                   ",\"roles\":[\"admin\",\"user\"],\"name\":\"Jane\",\"n\":5,\"ok\":true,\"e\":[]")),
             &oidc);
  const struct {
    const char16_t* Claim;
    bool First;
    bool Found;
    const char16_t* Value;
  } cases[] = {{u"roles", true, true, u"admin"}, {u"roles", false, true, u""}, {u"name", false, true, u"Jane"},
               {u"n", false, true, u"5"},         {u"ok", true, true, u"true"},  {u"e", true, true, u""},
               {u"absent", true, false, u""}};
  for (const auto& c : cases) {
    String v = u"old";
    EXPECT_EQ(jwt.GetClaim(c.Claim, v, c.First), c.Found) << StringToUtf8(c.Claim);
    EXPECT_EQ(v, c.Value) << StringToUtf8(c.Claim);
  }
}

TEST_F(OIDC, SettingsAndRedirectUris) {
  TKvHTTPServerOIDC oidc(nullptr);
  EXPECT_FALSE(oidc.Configured());
  oidc.SetClientId(u"client-1");
  oidc.SetAuthorizeUrl(u"http://127.0.0.1:1/authorize");  // no discovery URL: nothing fetched
  EXPECT_TRUE(oidc.Configured());                           // the ID-token flow
  oidc.SetTokenUrl(u"http://127.0.0.1:1/token");
  EXPECT_FALSE(oidc.Configured());
  oidc.SetClientSecret(u"secret");
  EXPECT_FALSE(oidc.Configured());
  oidc.AddRedirectUri(u"https://App.Example.com:8443/Logon/Callback.htm");
  EXPECT_TRUE(oidc.Configured());  // the code flow
  String uri;
  // origin and directory, as the request's URL gives them
  EXPECT_TRUE(oidc.IsRedirectUri(u"HTTPS://app.example.COM:8443", u"LOGON", uri));
  EXPECT_EQ(uri, u"https://App.Example.com:8443/Logon/Callback.htm");
  EXPECT_FALSE(oidc.IsRedirectUri(u"https://app.example.com:8443", u"other", uri));
  EXPECT_TRUE(uri.empty());
  EXPECT_EQ(FailureOf([&] { oidc.AddRedirectUri(u"https://app.example.com:8443/logon/CALLBACK.htm"); }).Class,
            "EListError");
}

// The code flow's token endpoint: the request it receives, and what it may answer.
TEST_F(OIDC, ACodeIsRedeemedAtTheTokenEndpoint) {
  TKvCustomHTTPServer server(nullptr);
  TKvHTTPServerOIDC& oidc = *server.OIDC();
  oidc.DiscoveryUrl = Provider->BaseW() + u"/.well-known/openid-configuration";
  oidc.SetClientId(u"client 1");
  oidc.SetClientSecret(u"s&cret");
  oidc.AddRedirectUri(u"http://127.0.0.1:9/cb.htm");
  oidc.SetTokenUrl(Provider->BaseW() + u"/token");
  ASSERT_TRUE(oidc.Configured());
  TKvHTTPServerAuthTokenManager* manager = server.AuthTokenManager();
  auto token = [&](TKvHTTPServerAuthTokenRef& ARef) {
    const String id = manager->GenerateTokenRequest(&TKvHTTPServerOAuthToken::Make, u"http://127.0.0.1:9/cb.htm");
    ARef = manager->FindToken(id);
    return std::static_pointer_cast<TKvHTTPServerOAuthToken>(ARef);
  };
  const std::string iss = Provider->Base(), aud = "\"client 1\"";
  auto answerWith = [&](int AStatus, const std::string& AType, const std::string& ABody) {
    std::string body;
    for (char ch : ABody) body += ch == '"' ? std::string("\\\"") : std::string(1, ch);
    Provider->Post("/configure", "{\"token_answer\":{\"status\":" + std::to_string(AStatus) + ",\"content_type\":\"" +
                                     AType + "\",\"body\":\"" + body + "\"}}");
  };
  auto idToken = [&](const String& ANonce, const std::string& AMore) {
    return StringToUtf8(
        Provider->Mint("RS256", "k256", Claims(iss, aud, 600, ",\"nonce\":\"" + StringToUtf8(ANonce) + "\"" + AMore)));
  };

  // 600 seconds from expires_in, the role from roles.
  TKvHTTPServerAuthTokenRef ref;
  auto t = token(ref);
  answerWith(200, "application/json",
             "{\"access_token\":\"at1\",\"id_token\":\"" +
                 idToken(t->TokenId(), ",\"name\":\"Jane\",\"roles\":[\"admin\"],\"expires_in\":600") + "\"}");
  ASSERT_TRUE(t->GetToken(u"the code/1"));
  EXPECT_TRUE(t->Validated());
  EXPECT_EQ(t->UserName(), u"Jane");
  EXPECT_EQ(t->RoleName(), u"admin");
  EXPECT_EQ(t->TimeOut(), 600000u);
  EXPECT_EQ(t->AccessToken(), u"at1");
  const std::string stats = Provider->Get("/stats");
  EXPECT_NE(stats.find("\"last_token_body\": \"grant_type=authorization_code&client_id=client%201&client_secret=s%26cret"
                       "&scope=openid%20email%20profile&code=the%20code%2F1&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcb.htm\""),
            std::string::npos)
      << stats;
  EXPECT_TRUE(t->GetToken(u"again"));  // redeemed once

  // 3600 by default, "Guest" without roles.
  auto t2 = token(ref);
  answerWith(200, "application/json",
             "{\"access_token\":\"at2\",\"id_token\":\"" + idToken(t2->TokenId(), ",\"name\":\"Joe\"") + "\"}");
  ASSERT_TRUE(t2->GetToken(u"c2"));
  EXPECT_EQ(t2->TimeOut(), 3600000u);
  EXPECT_EQ(t2->RoleName(), u"Guest");

  const struct {
    const char* Name;
    int Status;
    std::string Type, Body;
    const char* Message;
    const char* ContentType;
  } failures[] = {
      {"an html page", 200, "text/html; charset=utf-8", "<html>provider says no</html>", "<html>provider says no</html>",
       "text/html; charset=utf-8"},
      {"an error status", 403, "application/problem+json", "{\"error\":\"denied\"}", "{\"error\":\"denied\"}",
       "application/problem+json"},
      {"no JSON", 200, "text/plain", "nothing", "<html><body>Invalid id-token!<br/>The token endpoint returned no token!</body></html>",
       "text/html"},
      {"no id_token", 200, "application/json", "{\"access_token\":\"x\"}",
       "<html><body>Invalid id-token!<br/>The token endpoint returned no token!</body></html>", "text/html"},
  };
  for (const auto& f : failures) {
    auto tf = token(ref);
    answerWith(f.Status, f.Type, f.Body);
    const TFailure r = FailureOf([&] { tf->GetToken(u"c"); });
    EXPECT_EQ(r.Message, f.Message) << f.Name;
    EXPECT_EQ(r.ContentType, f.ContentType) << f.Name;
    EXPECT_FALSE(tf->Validated()) << f.Name;
  }
  auto tn = token(ref);
  answerWith(200, "application/json", "{\"access_token\":\"x\",\"id_token\":\"" + idToken(tn->TokenId(), "") + "\"}");
  EXPECT_EQ(FailureOf([&] { tn->GetToken(u"c"); }).Message,
            "<html><body>Invalid id-token!<br/>There is no member with the name \"name\".</body></html>");
  auto to = token(ref);
  answerWith(200, "application/json",
             "{\"access_token\":\"x\",\"id_token\":\"" + idToken(u"another state", ",\"name\":\"Jane\"") + "\"}");
  EXPECT_EQ(FailureOf([&] { to->GetToken(u"c"); }).Message, Failed);
  Provider->Post("/configure", "{\"token_answer\":null}");
}
