// Items against the EWS stand-in server: a session logged on to it at any
// server version, and the scripted GetItem answers of the item fixtures
// (tools/testpeers/tests/data/items), chosen by the requested id.
#pragma once

#include <string>

#include "EWSTestSession.h"
#include "KvEwsStandIn.h"
#include "uKvEWSItem.h"

namespace Korvane {

inline constexpr const char* cKvEwsStandInPath = "/EWS/Exchange.asmx";

// A session of the stand-in's service URL, logged on at AVersion.
class TKvEwsStandInSession {
 public:
  explicit TKvEwsStandInSession(TServerVersion AVersion = TServerVersion::Exchange2016) { Logon(AVersion); }
  ~TKvEwsStandInSession() { KvFree(FSession); }
  TKvEwsStandInSession(const TKvEwsStandInSession&) = delete;
  TKvEwsStandInSession& operator=(const TKvEwsStandInSession&) = delete;

  void Logon(TServerVersion AVersion) {
    KvFree(FSession);
    FSession = New<TTestLogonSession>(nullptr);
    FSession->SetServiceUrl(Utf8ToString(TKvEwsStandIn::Get().URL(cKvEwsStandInPath)));
    FSession->FakeLogon(AVersion, Utf8ToString(TKvEwsStandIn::Get().CAFile()));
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
