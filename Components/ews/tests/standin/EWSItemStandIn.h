// Items against the EWS stand-in server: a session logged on to it at any
// server version, and the scripted GetItem answers of the item fixtures
// (tools/testpeers/tests/data/items), chosen by the requested id.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "EWSTestSession.h"
#include "KvEwsStandIn.h"
#include "uKvEWSItem.h"
#include "uKvHTTPClient.h"

namespace Korvane {

inline constexpr const char* cKvEwsStandInPath = "/EWS/Exchange.asmx";

// The stand-in's requests since the last call, each checked valid by the
// server: operation and body.
using TKvStandInRequests = std::vector<std::pair<std::string, std::string>>;
inline TKvStandInRequests KvStandInRequests() {
  TKvStandInRequests r;
  for (auto& e : TKvEwsStandIn::Get().Log(true)) {
    EXPECT_TRUE(e["valid"].get<bool>()) << e["body"].get<std::string>() << e["errors"].dump();
    r.emplace_back(e["operation"].is_null() ? "" : e["operation"].get<std::string>(), e["body"].get<std::string>());
  }
  return r;
}
// Their operations, space-separated.
inline std::string KvStandInOperations(const TKvStandInRequests& ARequests) {
  std::string r;
  for (auto& e : ARequests) r += (r.empty() ? "" : " ") + e.first;
  return r;
}

// A session logged on to the stand-in by the logon itself: the version
// probe is answered with a header naming AVersion, then the time zones. The
// logon's requests are taken from the log.
class TKvEwsStandInSession {
 public:
  explicit TKvEwsStandInSession(TServerVersion AVersion = TServerVersion::Exchange2016) { Logon(AVersion); }
  ~TKvEwsStandInSession() {
    KvFree(FSession);
    TKvHTTPTransportSession::SetProcessCAFile(u"");
  }
  TKvEwsStandInSession(const TKvEwsStandInSession&) = delete;
  TKvEwsStandInSession& operator=(const TKvEwsStandInSession&) = delete;

  void Logon(TServerVersion AVersion) {
    TKvEwsStandIn& Server = TKvEwsStandIn::Get();
    KvFree(FSession);
    TKvHTTPTransportSession::SetProcessCAFile(Utf8ToString(Server.CAFile()));
    FSession = New<TTestLogonSession>(nullptr);
    FSession->SetPasswordDialog(false);
    FSession->Credentials()->SetUserName(u"u");
    FSession->Credentials()->SetPassword(u"secret");
    FSession->SetServiceUrl(Utf8ToString(Server.URL(cKvEwsStandInPath)));
    const std::string LVersion = TKvEncoding::ConvertW(KvEWSValueToText(AVersion), CP_UTF8).Bytes();
    const nlohmann::json LText = {{"Content-Type", "text/xml; charset=utf-8"}};
    Server.Script(cKvEwsStandInPath,
                  {{{"status", 200},
                    {"headers", LText},
                    {"template", "convertid-answer.xml"},
                    {"vars",
                     {{"header", "<s:Header><h:ServerVersionInfo MajorVersion=\"15\" MinorVersion=\"2\" Version=\"" +
                                     LVersion +
                                     "\" xmlns:h=\"http://schemas.microsoft.com/exchange/services/2006/types\"/>"
                                     "</s:Header>"}}}},
                   {{"status", 200},
                    {"headers", LText},
                    {"template", "servertimezones-answer.xml"},
                    {"vars",
                     {{"zones",
                       "<t:TimeZoneDefinition Id=\"W. Europe Standard Time\" "
                       "Name=\"(UTC+01:00) Amsterdam, Berlin\"/>"}}}}});
    FSession->SetActive(true);
    for (auto& e : Server.Log(true))
      EXPECT_TRUE(e["valid"].get<bool>()) << e["body"].get<std::string>() << e["errors"].dump();
    // The logon maps every version above Exchange2016 to it: the two dated
    // ones are set as the logon would leave them.
    if (AVersion > TServerVersion::Exchange2016) FSession->FakeLogon(AVersion);
    EXPECT_EQ(FSession->ServerVersion(), AVersion);
  }
  TTestLogonSession* operator->() const { return FSession; }
  TTestLogonSession* get() const { return FSession; }

 private:
  TTestLogonSession* FSession = nullptr;
};

// A GetItem answer holding the fixture AKind ("Message", "MessageNoSubject",
// "PostItem", ...) under Items; the ids echo the request's. AItems: several
// fixtures one after the other ("" for none).
inline nlohmann::json KvItemAnswer(const std::string& AKind, const nlohmann::json& AVars = nlohmann::json::object()) {
  nlohmann::json v = {{"Subject", "Subject"}, {"Sensitivity", "Normal"}};
  for (auto& [k, x] : AVars.items()) v[k] = x;
  nlohmann::json a = {{"status", 200},
                      {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
                      {"template", "items/GetItemResponse.xml"},
                      {"vars", v}};
  if (AKind.empty())
    a["vars"]["Items"] = "";
  else
    a["parts"] = {{"Items", "items/" + AKind + ".xml"}};
  return a;
}

// A GetItem answer whose Items element holds AItems as they are.
inline nlohmann::json KvItemsAnswer(const std::string& AItems) {
  return {{"status", 200},
          {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
          {"template", "items/GetItemResponse.xml"},
          {"vars", {{"Items", AItems}}}};
}

// A GetItem answer of ResponseClass Error.
inline nlohmann::json KvItemErrorAnswer(const std::string& ACode, const std::string& AText) {
  return {{"status", 200},
          {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
          {"template", "items/GetItemError.xml"},
          {"vars", {{"Code", ACode}, {"Text", AText}}}};
}

// A rule answering the GetItem requests of the id AId.
inline nlohmann::json KvGetItemRule(const std::string& AId, const nlohmann::json& AAnswers) {
  return {{"operation", "GetItem"}, {"when", "//m:ItemIds/t:ItemId[@Id='" + AId + "']"}, {"answers", AAnswers}};
}

}  // namespace Korvane
