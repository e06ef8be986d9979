// The server's OpenID Connect logon: the provider's settings and signing
// keys, the ID-token verifier, and the logon token that redeems a code.
//
// ID tokens: only RS256, RS384 and RS512, with a key whose "kty" is "RSA"
// (and whose "use", when there is one, is "sig"). "exp" may lie up to 60 s
// in the past. A kid the key table lacks makes the table fetch the key set
// again before the token fails, so that a key rotation at the provider does
// not end every logon; such refetches are at most once in 300 s, however
// many unknown kids come in.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "Rtl.h"
#include "uKvHTTPServer.h"
#include "uKvHTTPServer_Auth.h"

namespace Korvane {

class TKvJSONDocument;
class TKvJSONBase;

// A refused OpenID Connect logon: a 401 of kind authOAuth2 whose message is
// the body shown to the browser, sent with ContentType.
class EKvHTTPServerAuthGetTokenFailure : public EKvHTTPAuthenticationFailure {
 public:
  using EKvHTTPAuthenticationFailure::EKvHTTPAuthenticationFailure;
  EKvHTTPServerAuthGetTokenFailure(const String& AContentType, const String& AMsg)
      : EKvHTTPAuthenticationFailure(authOAuth2, AMsg, 401), FContentType(AContentType) {}
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvHTTPServerAuthGetTokenFailure, EKvHTTPAuthenticationFailure)
  String ContentType() const { return FContentType; }

 protected:
  String FContentType;
};

// One key of the provider's key set; a missing member is empty.
class TKvHTTPServerOIDCKey {
 public:
  explicit TKvHTTPServerOIDCKey(TKvJSONBase* AKey);
  String FKid, FUse, FKty, FModulus, FExponent;
};

class TKvHTTPServerOIDC {
 public:
  explicit TKvHTTPServerOIDC(TKvCustomHTTPServer* AOwner);
  ~TKvHTTPServerOIDC();

  // The code flow (client id, token URL, client secret and a redirect URI)
  // or the ID-token flow (client id and authorize URL, no token URL).
  bool Configured() const { return FConfigured; }
  void CheckConfigured();
  String DiscoveryUrl;
  String AuthorizeUrl() const { return FAuthorizeUrl; }
  // Once configured, fetches the key set.
  void SetAuthorizeUrl(const String& AValue);
  String ClientId() const { return FClientId; }
  void SetClientId(const String& AValue);
  String ClientSecret() const { return FClientSecret; }
  void SetClientSecret(const String& AValue);
  String TokenUrl() const { return FTokenUrl; }
  void SetTokenUrl(const String& AValue);

  // Reads the discovery document and the key set into the key table; the
  // caller holds KeysLock. Answers other than 200 leave the table as it was.
  void GetKeys();
  std::recursive_mutex& KeysLock() { return FKeysLock; }
  // The issuer the discovery document named (under KeysLock).
  String Issuer() const { return FIssuer; }
  size_t KeyCount() const { return FKeys.size(); }
  // Under KeysLock: the key of AKid, fetching the set when the table is
  // empty, or again when the kid is not in it and no such refetch was made
  // in the last 300 s.
  const TKvHTTPServerOIDCKey* FindKey(const String& AKid);
  // Test hook: the clock the refetch interval is measured on (milliseconds;
  // the steady clock when empty).
  std::function<Int64()> TestClock;

  // A duplicate (origin and sub-path, in any case) raises the dictionary's error.
  void AddRedirectUri(const String& AUri);
  bool IsRedirectUri(const String& AOrigin, const String& APath, String& ARedirectUri);

  TKvCustomHTTPServer* Owner() const { return FOwner; }
  // Held for the whole of a code's redemption.
  std::mutex CodeLock;

 private:
  TKvCustomHTTPServer* FOwner;
  TKvCriticalSection* FLock;
  bool FConfigured = false;
  String FClientId, FClientSecret, FAuthorizeUrl, FTokenUrl;
  std::recursive_mutex FKeysLock;
  bool FKeysLocked = false;
  std::map<String, std::unique_ptr<TKvHTTPServerOIDCKey>> FKeys;
  String FIssuer;
  Int64 FLastRefetch = 0;
  bool FRefetched = false;
  std::map<String, String> FRedirectUris;
};

// One verified ID token.
class TKvJWT {
 public:
  // Parses and verifies a compact token; raises on any failure.
  TKvJWT(const String& AToken, TKvHTTPServerOIDC* AOIDC);
  ~TKvJWT();
  TKvJWT(const TKvJWT&) = delete;
  TKvJWT& operator=(const TKvJWT&) = delete;

  // True when the payload has the member; strings give their value, numbers
  // their text, Booleans "true" or "false", an array its first element's
  // text with AReturnFirstIfArray (else empty text).
  bool GetClaim(const String& AClaim, String& AValue, bool AReturnFirstIfArray);
  TKvJSONBase* Payload() const;

 private:
  TKvJSONDocument* FPayload = nullptr;
};

// The logon token of the code flow: redeems the code at the token endpoint
// and validates itself from the ID token's claims.
class TKvHTTPServerOAuthToken : public TKvHTTPServerAuthToken {
 public:
  TKvHTTPServerOAuthToken(TKvHTTPServerAuthTokenManager* ATokenManager, const String& ARedirectUri);
  static TKvHTTPServerAuthTokenRef Make(TKvHTTPServerAuthTokenManager* ATokenManager, const String& ARedirectUri);
  // Under the token manager's lock; True at once when a code was redeemed before.
  bool GetToken(const String& ACode);
  String AccessToken() const { return FToken; }

 private:
  TKvHTTPServerOIDC* FOIDC;
  String FCode;
  String FToken;
};

}  // namespace Korvane
