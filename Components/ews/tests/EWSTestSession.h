// A session that is logged on as the logon will leave it: the active flag,
// the versions, the HTTP objects and the session's own SOAP client.
#pragma once

#include <string>

#include "uKvEWS.h"

namespace Korvane {

class TTestLogonSession : public TKvEWSCustomSession {
 public:
  KV_CLASS(TTestLogonSession, TKvEWSCustomSession, u"EWSTestSession")
  using TKvEWSCustomSession::TKvEWSCustomSession;

  // ACAFile: the CA the HTTP session trusts (empty: the system's).
  void FakeLogon(TServerVersion AVersion, const String& ACAFile = String()) {
    CheckHTTPClient();
    if (!ACAFile.empty()) FHTTPSession->SetCAFile(ACAFile);
    FServerVersion = AVersion;
    FRequestVersion = AVersion;
    if (!FSOAPClient) FSOAPClient = CreateSOAPClient(FHTTPClient);
    FActive = true;
  }
  void FakeLogoff() { SetActive(false); }
  void SetDefaultStoreEmail(const String& AValue) { FDefaultStoreEmail = AValue; }
  void SetServerVersionInfo(const TServerVersionInfo& AValue) { FServerVersionInfo = AValue; }
};

inline std::string KvTestN(const String& AText) { return TKvEncoding::ConvertW(AText, CP_UTF8).Bytes(); }

}  // namespace Korvane
