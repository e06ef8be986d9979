// Unit uKvHTTPClient: the OAuth 2.0 settings of a client and its current
// token, the millisecond tick counter the token's expiry is measured on, and
// the process-wide hook for an interactive sign-in form.
#pragma once

#include <functional>

#include "uKvHTTPBase.h"

namespace Korvane {

// The system's millisecond tick counter: CLOCK_MONOTONIC in milliseconds,
// modulo 2^32 (it wraps after 49.7 days).
Cardinal KvGetTickCount();
// Replaces the tick source (tests drive a clock of their own); an empty
// function restores the system's counter.
void KvSetTickCountSource(std::function<Cardinal()> ASource);

enum TKvOAuthGrantType : uint8_t { oagtImplicit,
                                   oagtAuthorize,
                                   oagtPassword,
                                   oagtClientCredentials };

struct TKvOAuthAccessToken {
  String FToken;
  Cardinal FExpiresOn = 0;

  // Expires AExpiresIn seconds from now, the tick computed modulo 2^32: a
  // lifetime that spans the counter's wrap ends early.
  static TKvOAuthAccessToken Create(const String& AToken, Cardinal AExpiresIn);
  // Empty, or the current tick is past the expiry tick (no margin).
  bool GetExpired() const;
  // Overwrites the token text and clears it.
  void Wipe();
};

// An interactive sign-in form of a user-interface library.
class IKvHTTPOAuthAutorizeForm : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4CC65C79-D517-4F6D-8332-0A26DA67D452}");
  // Shows the form on the address; returns when it has closed.
  virtual void Navigate(const String& AURL) = 0;
  // Ends the form; may be called from another thread and after it closed.
  virtual void Close() = 0;
};

using TKvHTTPOnGetOAuthAuthorizeForm = std::function<TIntf<IKvHTTPOAuthAutorizeForm>()>;

// The process-wide hook, empty at load; every client's
// OnGetOAuthAuthorizeForm reads and writes it.
extern TKvHTTPOnGetOAuthAuthorizeForm KvOnGetOAuthAuthorizeForm;

inline constexpr char16_t SKvOAuthDefaultSuccessMessage[] =
    u"Successfully authenticated.<br/>You can close this window.";

class TKvOAuth : public TPersistent {
 public:
  KV_CLASS_OUT_OF_LINE(TKvOAuth, TPersistent)
  TKvOAuth();
  ~TKvOAuth() override;
  static TKvOAuth* Create() { return New<TKvOAuth>(); }

  const String& AppID() const { return FAppID; }
  void SetAppID(const String& AValue) { FAppID = AValue; }
  const String& ClientSecret() const { return FClientSecret; }
  // The previous secret is wiped.
  void SetClientSecret(const String& AValue);
  const String& RedirectURI() const { return FRedirectURI; }
  void SetRedirectURI(const String& AValue) { FRedirectURI = AValue; }
  const String& AuthEndpoint() const { return FAuthEndpoint; }
  void SetAuthEndpoint(const String& AValue) { FAuthEndpoint = AValue; }
  const String& TokenEndpoint() const { return FTokenEndpoint; }
  void SetTokenEndpoint(const String& AValue) { FTokenEndpoint = AValue; }
  TKvOAuthGrantType GrantType() const { return FGrantType; }
  void SetGrantType(TKvOAuthGrantType AValue) { FGrantType = AValue; }
  const String& Scope() const { return FScope; }
  void SetScope(const String& AValue) { FScope = AValue; }
  TStrings* SuccessMessage() const { return FSuccessMessage; }
  // Copies the lines.
  void SetSuccessMessage(TStrings* AValue);

  // A copy of the stored token.
  TKvOAuthAccessToken AccessToken() const { return FAccessToken; }
  // The previous token is wiped.
  void SetAccessToken(const String& AAccessToken, Cardinal AExpiresIn);
  void SetAccessToken(const TKvOAuthAccessToken& AAccessToken);

  // The alias listed for AName, else AName.
  String GetParamAlias(const String& AName) const;
  // An empty value removes the alias.
  void SetParamAlias(const String& AName, const String& AValue);

  void Assign(TPersistent* ASource) override;

  // Starts a loopback listener on AURL and asks it "?test"; never raises.
  static bool TestRedirectURL(const String& AURL, String& AMessage);
  // Adds 127.0.0.1 to the HTTP Server API's IP listen list unless it is
  // there; needs an elevated process.
  static void RegisterLocalhost();

 private:
  String FAppID;
  String FClientSecret;
  String FRedirectURI;
  String FAuthEndpoint;
  String FTokenEndpoint;
  TKvOAuthGrantType FGrantType = oagtAuthorize;
  String FScope;
  TStringList* FSuccessMessage;
  TKvOAuthAccessToken FAccessToken;
  TStringList* FParamNames;
};

}  // namespace Korvane
