// Random answers to the OAuth redirect listener: a value found for a name is
// the text after "name=" up to the next "&", and a description decodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "uKvHTTPBase.h"
#include "uKvHTTPServer_Private.h"

using namespace Korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const String Query = Utf8ToString(std::string(reinterpret_cast<const char*>(AData), ASize));
  for (const char16_t* Name : {u"access_token", u"code", u"state", u"expires_in", u"error_description", u""}) {
    const String V = KvOAuthQueryValue(Query, Name);
    if (V.find(u'&') != String::npos) abort();
    if (!V.empty() && Query.find(String(Name) + u"=" + V) == String::npos) abort();
    (void)KvURLDecode(AnsiString(StringToUtf8(V)));
  }
  return 0;
}
