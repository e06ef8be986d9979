// Random Basic and Digest Authorization values through the server's check.
// A logon succeeds only for the one known user with the right credentials:
// Basic with jane's password, Digest only with the one nonce the server keeps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "uKvHTTPServer.h"
#include "uKvMD5.h"

using namespace Korvane;

namespace {

TKvHTTPServer* Server() {
  static TKvHTTPServer* S = [] {
    TKvHTTPServer* R = New<TKvHTTPServer>(nullptr);
    R->SetOnGetStoredPassword([](TKvCustomHTTPServer*, TKvHTTPAuthentication, const String& AUser, String& AHash,
                                 String& ARole, String&, TDateTime&) {
      if (AUser != u"jane") return false;
      AHash = MD5Hash(WideString(String(u"jane:Korvane:secret")));
      ARole = u"Users";
      return true;
    });
    R->DigestNonces().Add(u"n0nce");
    return R;
  }();
  return S;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1) return 0;
  const uint8_t Verb = AData[0];
  std::string Value(reinterpret_cast<const char*>(AData + 1), ASize - 1);
  static const char* const Prefix[] = {"Basic ", "Digest ", "basic ", ""};
  Value = Prefix[Verb & 3] + Value;
  TKvHTTPServerRequest Req;
  Req.HttpVerb = (Verb & 4) ? HttpVerbGET : HttpVerbHEAD;
  Server()->DoAuthenticate(nullptr, AnsiString(Value), &Req);
  if (Req.AuthenticationType == authBasic || Req.AuthenticationType == authDigest) {
    if (Req.LogonName != u"jane" || Req.RoleName != u"Users") abort();
    if (Req.AuthenticationType == authDigest && Value.find("n0nce") == std::string::npos) abort();
  } else if (Req.AuthenticationType != authNone || Req.RoleName != u"Anonymous")
    abort();
  return 0;
}
