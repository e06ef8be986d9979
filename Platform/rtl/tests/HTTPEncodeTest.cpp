// HTTPEncode: the characters it keeps, the blank, and the UTF-8 escapes of
// everything else, beside what Python's quote_plus makes of the same texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "RtlHTTPApp.h"

using namespace Korvane;

namespace {

TEST(RtlHTTPEncode, KeptCharactersBlankAndUtf8Escapes) {
  struct TCase {
    String Text;
    const char* Encoded;
  } Cases[] = {
      {u"", ""},
      {u"AZaz09*-._@/", "AZaz09*-._@/"},
      {u" ", "+"},
      {u"a b  c", "a+b++c"},
      {u"+", "%2B"},
      {u"%", "%25"},
      {u"~", "%7E"},  // unlike RFC 3986, "~" is not kept
      {u"!\"#$&'()", "%21%22%23%24%26%27%28%29"},
      {u",:;<=>?[\\]^`{|}", "%2C%3A%3B%3C%3D%3E%3F%5B%5C%5D%5E%60%7B%7C%7D"},
      {String(1, u'\0') + u"\t\r\n\x7F", "%00%09%0D%0A%7F"},
      {u"\u00E9", "%C3%A9"},
      {u"\u00E9t\u00E9 \u20AC", "%C3%A9t%C3%A9+%E2%82%AC"},
      {u"\U0001F600", "%F0%9F%98%80"},
      {u"\u65E5\u672C", "%E6%97%A5%E6%9C%AC"},
      {String(1, Char(0xD800)), "%EF%BF%BD"},  // a lone surrogate is no character
  };
  for (const TCase& C : Cases) EXPECT_EQ(StringToUtf8(HTTPEncode(C.Text)), C.Encoded) << StringToUtf8(C.Text);
}

// Each ASCII character alone and some texts of several scripts, through
// quote_plus with the same kept set. Python always keeps "~" as well, which
// HTTPEncode escapes: the oracle escapes it after quoting.
TEST(RtlHTTPEncode, AgreesWithPythonQuotePlus) {
  std::vector<String> Texts;
  for (Char C = 0; C < 128; ++C) Texts.push_back(String(1, C));
  for (const char16_t* T : {u"Only HTTP GET is supported for JSONP calls", u"The specified protocol \"doc\" is not valid!",
                            u"Internal Server Error (EFoo)", u"<b>&amp;</b> a+b=c; d/e@f.g_h-i*j~k",
                            u"\u00C4rger \u00FCber \u00DF \u0416 \u05D0 \u4E2D\u6587 \U0001F389\U0001D11E"})
    Texts.push_back(T);

  char LDir[] = "/tmp/kvrtl-encXXXXXX";
  ASSERT_NE(mkdtemp(LDir), nullptr);
  const std::string LInput = std::string(LDir) + "/in.txt";
  {
    // The UTF-8 bytes of each text in hexadecimal, a line each.
    std::ofstream LOut(LInput, std::ios::binary);
    for (const String& T : Texts) {
      static const char Hex[] = "0123456789abcdef";
      for (const unsigned char B : StringToUtf8(T)) LOut << Hex[B >> 4] << Hex[B & 15];
      LOut << '\n';
    }
  }
  const std::string LCmd =
      "/usr/bin/python3 -c 'import sys, urllib.parse as u\n"
      "for l in open(sys.argv[1]):\n"
      "    print(u.quote_plus(bytes.fromhex(l.strip()).decode(\"utf-8\"), safe=\"*-._@/\").replace(\"~\", \"%7E\"))' " +
      LInput;
  std::string Out;
  if (FILE* P = popen(LCmd.c_str(), "r")) {
    char B[4096];
    size_t N;
    while ((N = fread(B, 1, sizeof B, P)) > 0) Out.append(B, N);
    pclose(P);
  }
  unlink(LInput.c_str());
  rmdir(LDir);

  std::vector<std::string> Lines;
  size_t S = 0;
  for (size_t E; (E = Out.find('\n', S)) != std::string::npos; S = E + 1) Lines.push_back(Out.substr(S, E - S));
  ASSERT_EQ(Lines.size(), Texts.size()) << Out;
  for (size_t I = 0; I < Texts.size(); ++I)
    EXPECT_EQ(StringToUtf8(HTTPEncode(Texts[I])), Lines[I]) << "#" << I << " " << StringToUtf8(Texts[I]);
}

}  // namespace
