// The HTTP server for the wrk comparison with nginx: serves the bodies of
// run.sh on the port given, until stdin closes: "/srv/13" (13 bytes of text)
// and "/srv/1m" (1 MiB) from memory, and with a folder given, "/srv/64k"
// as the file of that name in it (sent from its handle).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "uKvHTTPServer.h"

using namespace Korvane;

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: serve_http PORT [FOLDER]\n");
    return 2;
  }
  static std::string Small = "Hello, World!";
  static std::string Big(1 << 20, 'x');
  static AnsiString File;
  if (argc > 2) File = AnsiString(std::string(argv[2]) + "/64k");
  TKvHTTPServer* Server = New<TKvHTTPServer>(nullptr);
  Server->Bindings()->Clear();
  Server->Bindings()->Add(u"http://127.0.0.1:" + AsciiToString(argv[1]) + u"/srv/");
  Server->Settings().QueueLength = 1000;
  Server->SetOnResponse([](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
    R->ContentType = "text/plain";
    if (Req->UrlData.Document == u"64k" && !File.empty()) {
      R->SetResponseFileName(File);
      return;
    }
    const std::string& Body = Req->UrlData.Document == u"1m" ? Big : Small;
    R->SetResponseBuffer(const_cast<char*>(Body.data()));
    R->SetResponseBufSize(Body.size());
  });
  Server->SetActive(true);
  printf("ready\n");
  fflush(stdout);
  std::string Line;
  while (std::getline(std::cin, Line)) {
  }
  Server->SetActive(false);
  Server->Free();
  return 0;
}
