// The servers of run_appserver.sh: on the first port the application server
// with a module Calc whose Add takes two integers (GET
// /AppServer/json/Calc/Add?A=2&B=3 answers "5"), on the second a hand-written
// handler of the HTTP server answering the same bytes with the same content
// type; until stdin closes.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "uKvAppServer.h"
#include "uKvAppServer_Modules.h"

using namespace Korvane;

class TCalc : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TCalc, TComponent, u"serve_appserver")
  using TComponent::TComponent;
  Integer Add(Integer A, Integer B) { return A + B; }
};
void KvDescribeType(TKvTypeTag<TCalc>, TRttiBuilder<TCalc>& B) { B.Method<&TCalc::Add>(u"Add", {u"A", u"B"}, mvPublished); }

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: serve_appserver APPSERVER_PORT HANDLER_PORT\n");
    return 2;
  }
  RegisterClass(TCalc::StaticClass());
  (void)TKvTypes::GetTypeInfo(TCalc::StaticClass());
  TCalc* Calc = New<TCalc>(nullptr);
  Calc->SetName(u"Calc");
  auto* Module = New<TKvAppServerCustomModule>(Calc);
  Module->SetModuleName(u"Calc");
  TKvAppServer* App = New<TKvAppServer>(nullptr);
  App->Bindings()->Clear();
  App->Bindings()->Add(u"http://127.0.0.1:" + AsciiToString(argv[1]) + u"/AppServer/");
  App->Settings().QueueLength = 1000;
  static const std::string Five = "5";
  TKvHTTPServer* Plain = New<TKvHTTPServer>(nullptr);
  Plain->Bindings()->Clear();
  Plain->Bindings()->Add(u"http://127.0.0.1:" + AsciiToString(argv[2]) + u"/srv/");
  Plain->Settings().QueueLength = 1000;
  Plain->SetOnResponse([](TKvCustomHTTPServer*, PKvHTTPServerRequest, TKvHTTPServerResponse* R) {
    R->ContentType = "application/json; charset=utf-8";
    R->SetResponseBuffer(const_cast<char*>(Five.data()));
    R->SetResponseBufSize(Five.size());
  });
  // Under valgrind a worker is slow to take a request: no 503 for that.
  if (getenv("KV_SERVE_PATIENT"))
    for (TKvCustomHTTPServer* S : {static_cast<TKvCustomHTTPServer*>(App), static_cast<TKvCustomHTTPServer*>(Plain)}) {
      S->Settings().HandOverTimeOut = 60000;
      S->Settings().BusyWaitTimeOut = 60000;
    }
  App->SetActive(true);
  Plain->SetActive(true);
  printf("ready\n");
  fflush(stdout);
  std::string Line;
  while (std::getline(std::cin, Line)) {
  }
  Plain->SetActive(false);
  App->SetActive(false);
  Plain->Free();
  App->Free();
  Calc->Free();
  return 0;
}
