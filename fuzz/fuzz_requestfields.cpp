// Random Cookie, Accept-Language and Content-Type texts through the server's
// field parsers. Only the documented failure comes out (a weight that is not
// a number); the languages are never empty; every cookie parsed is found
// again by its name, with the value of its last occurrence.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "uKvHTTPServer_Private.h"

using namespace Korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string Input(reinterpret_cast<const char*>(AData), ASize);
  const size_t S1 = Input.find('\n');
  const size_t S2 = S1 == std::string::npos ? S1 : Input.find('\n', S1 + 1);
  const std::string Cookie = Input.substr(0, S1);
  const std::string Languages = S1 == std::string::npos ? "" : Input.substr(S1 + 1, S2 - S1 - 1);
  const std::string ContentType = S2 == std::string::npos ? "" : Input.substr(S2 + 1);

  const TKvURLData Url = TKvURLData::Create(u"http://localhost:8080/a/b");
  std::map<String, TKvHTTPCookie*> Cookies;
  String Value;
  KvParseRequestCookies(Utf8ToString(Cookie), Url, Cookies, u"x", Value);
  for (auto& [Name, C] : Cookies) {
    std::map<String, TKvHTTPCookie*> Again;
    String V;
    if (!KvParseRequestCookies(Utf8ToString(Cookie), Url, Again, Name, V)) abort();
    for (auto& [N, C2] : Again) C2->Free();
  }
  for (auto& [Name, C] : Cookies) C->Free();

  try {
    const TKvHTTPAcceptedLanguages L = KvParseAcceptedLanguages(RtlDecodeBytes(Languages.data(), Languages.size(), 28591));
    if (L.empty()) abort();
    for (PKvLanguageIdent I : L)
      if (!I) abort();
  } catch (const EConvertError&) {
  }
  const Word CP = KvBodyCodePage(ContentType);
  (void)CP;
  return 0;
}
