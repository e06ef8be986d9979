// Random Set-Cookie values (with dates) into a jar, then matching against a
// URL taken from the input. Nothing may crash; a stored cookie always has a
// value.
#include <cstdint>
#include <cstdlib>

#include "uKvHTTPClient_Cookies.h"

using namespace Korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static const double cFirstDay = EncodeDate(1601, 1, 1).Value - 1, cLastDay = EncodeDate(9999, 12, 31).Value + 2;
  if (ASize > 4096) return 0;
  const String LText = Utf8ToString(std::string_view(reinterpret_cast<const char*>(AData), ASize));
  // Line 1: the request URL; every further line: one Set-Cookie value.
  std::vector<String> LLines;
  size_t s = 0;
  for (size_t p; (p = LText.find(u'\n', s)) != String::npos; s = p + 1) LLines.push_back(LText.substr(s, p - s));
  LLines.push_back(LText.substr(s));
  TKvURLData LURL;
  try {
    LURL = TKvURLData::Create(LLines[0]);
  } catch (const EArgumentException&) {
    LURL = KvDecodeURL(u"https://h.example/a/b");
  }
  TKvHTTPCookieList* LList = TKvHTTPCookieList::Create();
  for (size_t i = 1; i < LLines.size(); ++i) {
    TKvHTTPCookie* c = TKvHTTPCookie::Create(LURL, LLines[i]);
    // No expiry, or a date of the years a cookie date may name (in local
    // time, so a day's margin at the first).
    if (c->Expires().Value != 0 && (c->Expires().Value < cFirstDay || c->Expires().Value > cLastDay)) abort();
    c->Free();
    LList->Add(LURL, LLines[i]);
    TDateTime d;
    KvParseCookieDate(LLines[i], d);
  }
  LList->GetCookies(LURL, [](const String&, const String& AValue) {
    if (AValue.empty()) abort();
  });
  LList->GetCookies(TKvURLData(), [](const String&, const String&) {});
  LList->Free();
  return 0;
}
