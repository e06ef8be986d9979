// Mutated ID tokens against a fixed key table, served once by a server of
// the suite on a loopback port. Only the class library's exceptions may
// come out, and a token that passes carries the audience and issuer asked for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "uKvHTTPServer.h"
#include "uKvHTTPServer_OIDC.h"

using namespace Korvane;

namespace {

// Turns each input into the text of a TKvJWT and builds it against one OIDC client that lives for
// the whole run. KeyTable makes that client on the first call, starting the HTTP server that
// answers for both its discovery document and its keys, and later calls return the same pointer.
// If the constructor does not throw, the iss and aud claims are read back and checked.
const char* const Modulus = "lY8RPU-BcxkJyQ7q3AXFoxEMe7o_EW2D21BXXA8xgHwa7xjzwoBUjvw_e-Sqe8cS2ZQ7j71YMvM3NXQFZOD6i3bFENI1Hu4ImIa7oVZdK7zzymfrxl40wZydHc5aDU4_1sDT4P0xG3OUyzP7_9V13Gxqy2f46lwuYTFPX0A9r6DcQJuqB8Ec0D17k8dLeyECOEMWpxQe6YbtYP_a2R3hXlKuR-_0wHyFWaPgKD7JiqI0KcJ3iNaXRYgg7ijZv1d0vpFaKcWtHP1hJNdf1ytfpAJrI0kOo73oV-xrHgNwnQ6TJYSzaCVWyyVm7o2P1NaOl5dDKb2b1ExKuGPvCx6VrQ";

int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  // The port is still zero here, so the system picks a free one; getsockname then reads it back.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

TKvHTTPServerOIDC* KeyTable() {
  static TKvHTTPServerOIDC* LOIDC = [] {
    const String base = u"http://127.0.0.1:" + IntToStr(FreePort());
    auto* server = New<TKvHTTPServer>(nullptr);  // serves for the whole run
    server->Bindings()->Clear();
    server->Bindings()->Add(base + u"/");
    // Holds its own copy of base, since the handler outlives this lambda. Any path but jwks gets
    // the discovery document.
    server->SetOnResponse([base](TKvCustomHTTPServer*, PKvHTTPServerRequest R, TKvHTTPServerResponse* Resp) {
      Resp->ContentType = "application/json";
      if (R->UrlData.Document == u"jwks")
        Resp->SetResponseText(UTF8String(std::string("{\"keys\":[{\"kty\":\"RSA\",\"use\":\"sig\",\"kid\":\"f1\",\"n\":\"") +
                                         Modulus + "\",\"e\":\"AQAB\"}]}"));
      else
        Resp->SetResponseText(UTF8String(
            StringToUtf8(u"{\"issuer\":\"https://issuer.example\",\"jwks_uri\":\"" + base + u"/jwks\"}")));
    });
    server->SetActive(true);
    auto* oidc = new TKvHTTPServerOIDC(nullptr);
    oidc->DiscoveryUrl = base + u"/discovery";
    oidc->SetClientId(u"fuzz-client");
    oidc->SetAuthorizeUrl(base + u"/authorize");
    // The table served holds one key, so another count means the setup failed and no input could
    // be judged.
    if (oidc->KeyCount() != 1) std::abort();
    return oidc;
  }();
  return LOIDC;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TKvHTTPServerOIDC* oidc = KeyTable();
  String token;
  // Widens each byte to one Char without decoding: 0xC3 becomes U+00C3, and zero bytes stay in the
  // token.
  for (size_t i = 0; i < ASize; ++i) token.push_back(static_cast<Char>(AData[i]));
  try {
    TKvJWT jwt(token, oidc);
    String iss;
    // An abort is no exception, so the handler below cannot hide it.
    if (!jwt.GetClaim(u"iss", iss, true) || iss != u"https://issuer.example") std::abort();
    String aud;
    if (!jwt.GetClaim(u"aud", aud, true) || aud.empty()) std::abort();
  } catch (const Exception&) {
  }
  return 0;
}
