// Random logon form bodies: the user name and password come out whole, and
// encoding them again as a form gives the same two texts back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "uKvHTTPServer_Private.h"

using namespace Korvane;

namespace {

std::string Encode(const String& S) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string R;
  for (unsigned char C : StringToUtf8(S)) {
    R.push_back('%');
    R.push_back(Hex[C >> 4]);
    R.push_back(Hex[C & 15]);
  }
  return R;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string Body(reinterpret_cast<const char*>(AData), ASize);
  String User, Password;
  KvParseLogonForm(Body, User, Password);
  String User2, Password2;
  KvParseLogonForm("x=1&userName=" + Encode(User) + "&password=" + Encode(Password), User2, Password2);
  if (User2 != User || Password2 != Password) abort();
  // Valid UTF-8 decodes as UTF-8.
  const String Text = Utf8ToString(Body);
  if (StringToUtf8(Text) == Body && KvDecodeCredentials(Body) != Text) abort();
  return 0;
}
