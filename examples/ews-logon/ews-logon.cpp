// ews-logon: logs an EWS session on and off, as an application does.
//
// With KV_EWS_URL or KV_EWS_EMAIL in the environment it talks to a real
// server:
//   KV_EWS_URL       the EWS service URL (else Autodiscover for KV_EWS_EMAIL)
//   KV_EWS_EMAIL     the mailbox's address (Autodiscover, anchor mailbox)
//   KV_EWS_USER, KV_EWS_PASSWORD   Basic credentials, or
//   KV_EWS_APPID, KV_EWS_TOKEN     an OAuth application and its access token
// Secrets are read from the environment only, never from the command line.
//
// Without them it runs a demonstration on loopback: it makes a CA and a
// server certificate with openssl, starts the EWS stand-in server
// (tools/testpeers/ews_standin.py) with them, maps the names of the example
// domain to it, and logs on by Autodiscover for user@example.test.
//
// Either way it prints the server version, the time zone chosen and the
// service URL, logs off, and ends with one verdict line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "WinDns.h"
#include "WinNet.h"
#include "uKvEWS.h"

using namespace Korvane;

namespace {

std::string U8(const String& AText) { return StringToUtf8(AText); }
String U16(const std::string& AText) { return Utf8ToString(AText); }

std::string Env(const char* AName) {
  const char* V = std::getenv(AName);
  return V ? V : "";
}

int GChecks = 0, GFailures = 0;
void Check(bool AOk, const std::string& AWhat) {
  ++GChecks;
  if (!AOk) ++GFailures;
  std::cout << (AOk ? "  ok: " : "  FAILED: ") << AWhat << "\n";
}

// --- the demonstration's server -------------------------------------------

std::string JsonText(const std::string& AText) {
  std::string R = "\"";
  for (unsigned char C : AText) {
    if (C == '"' || C == '\\') {
      R += '\\';
      R += static_cast<char>(C);
    } else if (C < 0x20) {
      char B[8];
      std::snprintf(B, sizeof B, "\\u%04x", C);
      R += B;
    } else {
      R += static_cast<char>(C);
    }
  }
  return R + "\"";
}

class TDemoServer {
 public:
  ~TDemoServer() { Stop(); }

  // Throws std::runtime_error with the reason when the server does not come up.
  void Start(const std::string& AScript, const std::string& ASchemas) {
    char LTemplate[] = "/tmp/ews-logon-XXXXXX";
    if (!mkdtemp(LTemplate)) throw std::runtime_error("mkdtemp failed");
    FDir = LTemplate;
    MakeCertificates();
    int In[2], Out[2];
    if (pipe2(In, O_CLOEXEC) != 0 || pipe2(Out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    FPid = fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
      dup2(In[0], 0);
      dup2(Out[1], 1);
      const std::string Cert = FDir + "/server.pem", Key = FDir + "/server.key";
      execl("/usr/bin/python3", "python3", AScript.c_str(), "--cert", Cert.c_str(), "--key", Key.c_str(),
            "--schemas", ASchemas.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(In[0]);
    close(Out[1]);
    FStdin = In[1];  // closing it ends the server
    std::string Line;
    const bool LGot = ReadLine(Out[0], Line, 60);
    close(Out[0]);
    if (!LGot || std::sscanf(Line.c_str(), "READY https=%d control=%d", &FHttps, &FControlPort) != 2)
      throw std::runtime_error("the stand-in server did not start (" + Line + ")");
    if (const size_t p = Line.find(" dns="); p != std::string::npos) FDns = std::atoi(Line.c_str() + p + 5);
    FControl = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(static_cast<uint16_t>(FControlPort));
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (FControl < 0 || connect(FControl, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0)
      throw std::runtime_error("cannot reach the stand-in's control port");
  }

  void Stop() {
    if (FControl >= 0) close(FControl);
    FControl = -1;
    if (FStdin >= 0) close(FStdin);
    FStdin = -1;
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    FPid = -1;
    if (!FDir.empty()) {
      std::error_code E;
      std::filesystem::remove_all(FDir, E);
    }
    FDir.clear();
  }

  // One command; the answer line.
  std::string Command(const std::string& AJson) {
    const std::string LText = AJson + "\n";
    for (size_t Done = 0; Done < LText.size();) {
      const ssize_t N = send(FControl, LText.data() + Done, LText.size() - Done, MSG_NOSIGNAL);
      if (N <= 0) throw std::runtime_error("the stand-in's control channel is broken");
      Done += static_cast<size_t>(N);
    }
    std::string Line;
    if (!ReadLine(FControl, Line, 30)) throw std::runtime_error("the stand-in did not answer");
    if (Line.find("\"ok\": true") == std::string::npos) throw std::runtime_error("stand-in: " + Line);
    return Line;
  }
  // Answers for a path, each {status, content type, body}.
  void Script(const std::string& APath, const std::vector<std::pair<int, std::string>>& AAnswers, bool AValidate) {
    std::string L = "[";
    for (auto& [LStatus, LBody] : AAnswers) {
      if (L.size() > 1) L += ",";
      L += "{\"status\":" + std::to_string(LStatus) +
           ",\"headers\":[[\"Content-Type\",\"text/xml; charset=utf-8\"]],\"body\":" + JsonText(LBody) +
           ",\"validate\":" + (AValidate ? "true" : "false") + "}";
    }
    Command("{\"op\":\"script\",\"path\":" + JsonText(APath) + ",\"answers\":" + L + "]}");
  }

  const std::string& CAFile() const { return FCA; }
  int HttpsPort() const { return FHttps; }
  int DnsPort() const { return FDns; }

 private:
  void Run(const std::string& ACommand) {
    if (std::system((ACommand + " >>" + FDir + "/openssl.log 2>&1").c_str()) != 0)
      throw std::runtime_error("failed: " + ACommand + " (see " + FDir + "/openssl.log)");
  }
  // A CA of the demonstration's own, and the server's certificate for the
  // example domain's hosts, signed by it.
  void MakeCertificates() {
    FCA = FDir + "/ca.pem";
    const std::string D = FDir + "/";
    const std::string EC = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    Run("openssl req -x509" + EC + " -keyout " + D + "ca.key -out " + FCA +
        " -days 1 -subj '/CN=ews-logon demonstration CA'"
        " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'");
    Run("openssl req" + EC + " -keyout " + D + "server.key -out " + D + "server.csr -subj '/CN=mail.example.test'");
    FILE* F = std::fopen((D + "server.ext").c_str(), "w");
    if (!F) throw std::runtime_error("cannot write the certificate's extensions");
    std::fputs(
        "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
        "subjectAltName=DNS:example.test,DNS:*.example.test\n",
        F);
    std::fclose(F);
    Run("openssl x509 -req -in " + D + "server.csr -CA " + FCA + " -CAkey " + D + "ca.key -CAcreateserial -days 1 -out " +
        D + "server.pem -extfile " + D + "server.ext");
  }
  bool ReadLine(int AFd, std::string& ALine, int ASeconds) {
    for (int LWaited = 0;;) {
      const size_t E = FPending.find('\n');
      if (E != std::string::npos) {
        ALine = FPending.substr(0, E);
        FPending.erase(0, E + 1);
        return true;
      }
      pollfd P{AFd, POLLIN, 0};
      const int N = poll(&P, 1, 1000);
      if (N < 0 && errno == EINTR) continue;
      if (N == 0 && ++LWaited < ASeconds) continue;
      if (N <= 0) return false;
      char B[4096];
      const ssize_t Got = read(AFd, B, sizeof B);
      if (Got <= 0) return false;
      FPending.append(B, static_cast<size_t>(Got));
    }
  }

  std::string FDir, FCA, FPending;
  pid_t FPid = -1;
  int FStdin = -1, FControl = -1, FHttps = 0, FControlPort = 0, FDns = 0;
};

const char* cTypes = "http://schemas.microsoft.com/exchange/services/2006/types";
const char* cMessages = "http://schemas.microsoft.com/exchange/services/2006/messages";

// What an Exchange 2016 server answers to the logon's requests.
void ScriptExchange(TDemoServer& AServer, const std::string& AEwsUrl) {
  const std::string LPox =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Autodiscover "
      "xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/responseschema/2006\"><Response "
      "xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a\"><User>"
      "<DisplayName>Demo User</DisplayName><AutoDiscoverSMTPAddress>user@example.test</AutoDiscoverSMTPAddress>"
      "</User><Account><AccountType>email</AccountType><Action>settings</Action><Protocol><Type>EXPR</Type>"
      "<EwsUrl>" +
      AEwsUrl + "</EwsUrl></Protocol></Account></Response></Autodiscover>";
  AServer.Script("/autodiscover/autodiscover.xml", {{200, ""}, {200, LPox}}, false);
  const std::string LHead =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
      "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Header><h:ServerVersionInfo "
      "MajorVersion=\"15\" MinorVersion=\"1\" MajorBuildNumber=\"2507\" MinorBuildNumber=\"6\" "
      "Version=\"V2017_07_11\" xmlns:h=\"" +
      std::string(cTypes) + "\"/></s:Header><s:Body>";
  const std::string LProbe = LHead + "<m:ConvertIdResponse xmlns:m=\"" + cMessages +
                             "\"><m:ResponseMessages>"
                             "<m:ConvertIdResponseMessage ResponseClass=\"Error\"><m:MessageText>Id is malformed."
                             "</m:MessageText><m:ResponseCode>ErrorInvalidIdMalformed</m:ResponseCode>"
                             "</m:ConvertIdResponseMessage></m:ResponseMessages></m:ConvertIdResponse></s:Body>"
                             "</s:Envelope>";
  std::string LZones;
  for (const char* Z : {"Dateline Standard Time|(UTC-12:00) International Date Line West",
                        "Pacific Standard Time|(UTC-08:00) Pacific Time (US &amp; Canada)",
                        "Eastern Standard Time|(UTC-05:00) Eastern Time (US &amp; Canada)",
                        "UTC|(UTC) Coordinated Universal Time",
                        "GMT Standard Time|(UTC+00:00) Dublin, Edinburgh, Lisbon, London",
                        "Romance Standard Time|(UTC+01:00) Brussels, Copenhagen, Madrid, Paris",
                        "W. Europe Standard Time|(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna",
                        "FLE Standard Time|(UTC+02:00) Helsinki, Kyiv, Riga, Sofia, Tallinn, Vilnius",
                        "India Standard Time|(UTC+05:30) Chennai, Kolkata, Mumbai, New Delhi",
                        "Tokyo Standard Time|(UTC+09:00) Osaka, Sapporo, Tokyo"}) {
    const std::string S = Z;
    const size_t p = S.find('|');
    LZones += "<t:TimeZoneDefinition Id=\"" + S.substr(0, p) + "\" Name=\"" + S.substr(p + 1) + "\"/>";
  }
  const std::string LTimeZones = LHead + "<m:GetServerTimeZonesResponse xmlns:m=\"" + cMessages + "\" xmlns:t=\"" +
                                 cTypes +
                                 "\"><m:ResponseMessages><m:GetServerTimeZonesResponseMessage "
                                 "ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
                                 "<m:TimeZoneDefinitions>" +
                                 LZones +
                                 "</m:TimeZoneDefinitions>"
                                 "</m:GetServerTimeZonesResponseMessage></m:ResponseMessages>"
                                 "</m:GetServerTimeZonesResponse></s:Body></s:Envelope>";
  AServer.Script("/EWS/Exchange.asmx", {{200, LProbe}, {200, LTimeZones}}, true);
}

// --- the application's part ------------------------------------------------

// Logs on, prints what the logon learnt, logs off.
bool LogonAndOff(TKvEWSCustomSession* S) {
  try {
    S->SetActive(true);
  } catch (const Exception& E) {
    std::cout << "logon failed: " << U8(E.ClassName()) << ": " << U8(E.Message()) << "\n";
    return false;
  }
  std::cout << "server version: " << U8(S->ServerDescription()) << "\n"
            << "time zone:      " << U8(S->CurrentTimeZoneContext()) << "\n"
            << "service URL:    " << U8(S->ServiceUrl()) << "\n";
  S->SetActive(false);
  return true;
}

TKvEWSCustomSession* NewSession() {
  auto* S = New<TKvEWSCustomSession>(nullptr);
  S->SetName(u"EWSSession");
  // No window to show dialogs in.
  S->SetPasswordDialog(false);
  S->SetLogonDialog(false);
  return S;
}

int RealServer() {
  TKvEWSCustomSession* S = NewSession();
  if (!Env("KV_EWS_EMAIL").empty()) S->SetAutodiscoverEMail(U16(Env("KV_EWS_EMAIL")));
  if (!Env("KV_EWS_URL").empty()) S->SetServiceUrl(U16(Env("KV_EWS_URL")));
  S->Credentials()->SetUserName(U16(Env("KV_EWS_USER")));
  S->Credentials()->SetPassword(U16(Env("KV_EWS_PASSWORD")));
  if (!Env("KV_EWS_APPID").empty()) {
    S->OAuth()->SetAppID(U16(Env("KV_EWS_APPID")));
    S->OAuth()->SetGrantType(oagtPassword);
    if (!Env("KV_EWS_TOKEN").empty()) S->OAuth()->SetAccessToken(U16(Env("KV_EWS_TOKEN")), 3600);
  }
  const bool LOk = LogonAndOff(S);
  Check(LOk, "logged on and off");
  KvFree(S);
  return LOk ? 0 : 1;
}

int Demonstration(const std::string& AScript, const std::string& ASchemas) {
  TDemoServer LServer;
  try {
    LServer.Start(AScript, ASchemas);
  } catch (const std::exception& E) {
    std::cout << "the demonstration server did not start: " << E.what() << "\n";
    return 1;
  }
  const std::string LEws = "https://mail.example.test/EWS/Exchange.asmx";
  ScriptExchange(LServer, LEws);
  // The example domain lives on loopback: its names go to the server's port,
  // its CA is trusted beside the system's, its SRV records come from the
  // server's DNS (or no query is made at all).
  const int p = LServer.HttpsPort();
  WinNetSetTestNames({{"example.test", p}, {"autodiscover.example.test", p}, {"www.example.test", p}, {"mail.example.test", p}});
  TKvHTTPTransportSession::SetProcessCAFile(U16(LServer.CAFile()));
  WinDnsSetRequireServer(true);
  if (LServer.DnsPort()) WinDnsSetServer(u"127.0.0.1", static_cast<uint16_t>(LServer.DnsPort()));

  TKvEWSCustomSession* S = NewSession();
  S->SetAutodiscoverEMail(u"user@example.test");
  S->Credentials()->SetUserName(u"user@example.test");
  S->Credentials()->SetPassword(u"demo password");
  std::cout << "logging on as user@example.test by Autodiscover\n";
  const bool LOk = LogonAndOff(S);
  Check(LOk, "logged on and off");
  if (LOk) {
    Check(S->ServiceUrl() == U16(LEws), "the service URL came from Autodiscover and survived the logoff");
    Check(!S->Active() && !S->HTTPClient() && !S->SOAPClient(), "logged off: no HTTP or SOAP client left");
  }
  // Every EWS request the server saw passed its schema checks.
  const std::string LLog = LServer.Command("{\"op\":\"log\"}");
  size_t LPosts = 0, LValid = 0;
  for (size_t i = 0; (i = LLog.find("\"validated\": true", i)) != std::string::npos; ++i) ++LPosts;
  for (size_t i = 0; (i = LLog.find("\"valid\": true", i)) != std::string::npos; ++i) ++LValid;
  Check(LPosts == 2, "the server saw the version probe and the time-zone request (" + std::to_string(LPosts) + ")");
  Check(LLog.find("\"valid\": false") == std::string::npos, "every request the server saw was valid EWS");
  KvFree(S);
  WinNetClearTestNames();
  TKvHTTPTransportSession::SetProcessCAFile(u"");
  return GFailures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string LScript = KV_EWS_STANDIN_SCRIPT, LSchemas = Env("KV_EWS_SCHEMAS");
  for (int i = 1; i < argc; ++i) {
    const std::string A = argv[i];
    if (A == "--standin" && i + 1 < argc) {
      LScript = argv[++i];
    } else if (A == "--schemas" && i + 1 < argc) {
      LSchemas = argv[++i];
    } else {
      std::cerr << "usage: ews-logon [--standin SCRIPT] [--schemas DIR]\n"
                   "  a real server: KV_EWS_URL or KV_EWS_EMAIL, and KV_EWS_USER and KV_EWS_PASSWORD\n"
                   "  (or KV_EWS_APPID and KV_EWS_TOKEN) in the environment\n";
      return 2;
    }
  }
  if (LSchemas.empty()) LSchemas = KV_EWS_SCHEMAS;
  const bool LReal = !Env("KV_EWS_URL").empty() || !Env("KV_EWS_EMAIL").empty();
  const int LRc = LReal ? RealServer() : Demonstration(LScript, LSchemas);
  if (GFailures == 0 && LRc == 0)
    std::cout << "ews-logon: all " << GChecks << " checks passed\n";
  else
    std::cout << "ews-logon: " << GFailures << " of " << GChecks << " checks FAILED\n";
  return LRc;
}
