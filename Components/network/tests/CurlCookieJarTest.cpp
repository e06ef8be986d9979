// curl's cookie jar as an oracle: the same Set-Cookie lines, served by a
// loopback Python server that answers one request and stops, are stored by
// curl (-c) as they are parsed here.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <unistd.h>

#include "KvNetTestTools.h"
#include "uKvDateTimeUtils.h"
#include "uKvHTTPClient_Cookies.h"

using namespace Korvane;
using KvNetTest::U16;
using KvNetTest::U8;

namespace {

const char CServeAndFetch[] = R"(
import sys, os, threading, subprocess, tempfile, http.server
lines = open(sys.argv[1]).read().split('\n')[:-1]
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        for l in lines:
            self.send_header('Set-Cookie', l)
        self.send_header('Content-Length', '0')
        self.end_headers()
    def log_message(self, *a):
        pass
srv = http.server.HTTPServer(('127.0.0.1', 0), H)
srv.timeout = 10
port = srv.server_address[1]
t = threading.Thread(target=srv.handle_request)
t.start()
jar = tempfile.mktemp(prefix='kvnet-jar-')
try:
    subprocess.run(['curl', '-s', '--max-time', '10', '--noproxy', '*', '-c', jar, '-o', os.devnull,
                    '--resolve', 'localhost:%d:127.0.0.1' % port, 'http://localhost:%d/a/b' % port],
                   timeout=20, check=False)
finally:
    t.join(15)
    srv.server_close()
if os.path.exists(jar):
    print(open(jar).read())
    os.unlink(jar)
)";

}  // namespace

TEST(CurlCookieJar, AgreesOnEveryStoredField) {
  if (access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl is not installed";
  KvNetTest::TZoneSetting LZone("America/New_York");
  // curl keeps at most 50 cookies of one domain.
  const auto LLines = KvNetTest::RandomSetCookieLines(99, 45, {"localhost"}, false);
  std::string LInput;
  for (const auto& l : LLines) LInput += l + "\n";
  // name -> domain, path, secure, httponly, expiry
  std::map<std::string, std::vector<std::string>> LJar;
  for (const auto& l : KvNetTest::Lines(KvNetTest::RunPython(CServeAndFetch, LInput))) {
    std::string LLine = l;
    bool LHttpOnly = false;
    if (LLine.rfind("#HttpOnly_", 0) == 0) {
      LHttpOnly = true;
      LLine = LLine.substr(10);
    }
    if (LLine.empty() || LLine[0] == '#') continue;
    const auto f = KvNetTest::Fields(LLine);
    if (f.size() != 7) continue;
    std::string LDomain = f[0][0] == '.' ? f[0].substr(1) : f[0];
    LJar[f[5]] = {LDomain, f[2], f[3], LHttpOnly ? "TRUE" : "FALSE", f[4], f[6]};
  }
  for (const auto& l : LLines)
    if (!LJar.count(l.substr(0, l.find('=')))) ADD_FAILURE() << "not in curl's jar: " << l;
  ASSERT_EQ(LJar.size(), LLines.size());
  for (const auto& l : LLines) {
    SCOPED_TRACE(l);
    TKvHTTPCookie* c = TKvHTTPCookie::Create(KvDecodeURL(u"http://localhost/a/b"), U16(l));
    auto it = LJar.find(U8(c->Name()));
    ASSERT_NE(it, LJar.end());
    const auto& j = it->second;
    EXPECT_EQ(U8(c->Value()), j[5]);
    EXPECT_EQ(c->Domain().empty() ? "localhost" : U8(c->Domain()), j[0]);
    EXPECT_EQ(U8(c->Path()), j[1]);
    EXPECT_EQ(c->Secure() ? "TRUE" : "FALSE", j[2]);
    EXPECT_EQ(c->HttpOnly() ? "TRUE" : "FALSE", j[3]);
    const double LExpiry =
        c->Expires().Value == 0 ? 0 : std::round((KvLocalToUTC(c->Expires()).Value - 25569.0) * 86400.0);
    EXPECT_EQ(LExpiry, std::stod(j[4]));
    c->Free();
  }
}
