// The EWS stand-in server (ews_standin.py) as a GoogleTest environment: it
// makes a CA and a server certificate for 127.0.0.1 (and the hosts of
// example.test, which tests map to it) with openssl, starts the
// server on free ports, reads its ready line and ends it by its pid. Tests
// script answers and read the request log through its control channel.
//
//   ::testing::AddGlobalTestEnvironment(new Korvane::TKvEwsStandInEnvironment(DataDir));
//   auto& S = Korvane::TKvEwsStandIn::Get();
//   S.Script("/EWS/Exchange.asmx", {{{"status", 200}, {"body", "..."}}});
//
// The script and the schema folder come from the build (KV_EWS_STANDIN_SCRIPT,
// KV_EWS_SCHEMAS); the environment variables of the same names override them.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace Korvane {

class TKvEwsStandIn {
 public:
  // The running server; fails the calling test when none runs.
  static TKvEwsStandIn& Get();
  static bool Running();
  // The server's script, as the build or KV_EWS_STANDIN_SCRIPT gives it.
  static std::string ScriptPath();

  // "https://127.0.0.1:<port>" and the PEM file of the CA that signed it.
  std::string BaseURL() const { return "https://127.0.0.1:" + std::to_string(FHttpsPort); }
  std::string URL(const std::string& APath) const { return BaseURL() + APath; }
  const std::string& CAFile() const { return FCAFile; }
  int HttpsPort() const { return FHttpsPort; }
  // The UDP port of its DNS server (0: none, python3-dnslib missing).
  int DnsPort() const { return FDnsPort; }
  // Sets the SRV records of a name (each {"priority","weight","port","target"}).
  void SetSrv(const std::string& AName, const nlohmann::json& ARecords) {
    Command({{"op", "dns"}, {"name", AName}, {"srv", ARecords}});
  }
  // The names its DNS server was asked for, in order (ATake empties the list).
  nlohmann::json DnsLog(bool ATake = false) { return Command({{"op", "dnslog"}, {"take", ATake}})["names"]; }
  pid_t Pid() const { return FPid; }

  // Answers for a path, in order; the last one stays.
  void Script(const std::string& APath, const nlohmann::json& AAnswers);
  // Answer rules for a path, tried before its script in the order added:
  // each {"operation": "GetItem", "when": XPath (optional, over the request
  // with the prefixes soap, t and m), "answers": [...]}; a matching request
  // takes the rule's next answer, the last one stays.
  void Rules(const std::string& APath, const nlohmann::json& ARules);
  // The log's entries (ATake empties it).
  nlohmann::json Log(bool ATake = false);
  // No scripts, empty log.
  void Reset();
  // The checks of an EWS request on a body: {"valid", "errors", "version"}.
  nlohmann::json Validate(const std::string& ABody);
  // Fails the calling test for each logged request that was invalid, and
  // empties the log.
  void ExpectLoggedRequestsValid();

  // One command over the control channel; raises std::runtime_error on a
  // broken channel or an answer with "ok" false.
  nlohmann::json Command(const nlohmann::json& ACommand);

 private:
  friend class TKvEwsStandInEnvironment;
  void Start(const std::string& ADataDir);
  void Stop();
  std::string FDir, FCAFile;
  int FHttpsPort = 0, FControlPort = 0, FDnsPort = 0;
  pid_t FPid = -1;
  int FStdin = -1;
  int FControl = -1;
  std::mutex FControlLock;  // one command at a time, from any thread
  std::string FPending;     // control bytes read past a line
};

class TKvEwsStandInEnvironment : public ::testing::Environment {
 public:
  // ADataDir: the folder of the answers' templates (the tests' data).
  explicit TKvEwsStandInEnvironment(std::string ADataDir) : FDataDir(std::move(ADataDir)) {}
  void SetUp() override;
  void TearDown() override;

 private:
  std::string FDataDir;
};

// A fixture that resets the server before each test and fails a test whose
// requests the server found invalid (unless the test took the log itself).
class TKvEwsStandInTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  TKvEwsStandIn& Server() { return TKvEwsStandIn::Get(); }
};

}  // namespace Korvane
