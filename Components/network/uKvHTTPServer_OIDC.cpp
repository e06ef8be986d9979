/*
 * Verifies OpenID Connect ID tokens against the provider's published RSA keys and turns an
 * authorization code into a logon. TKvHTTPServerOIDC keeps the settings, the key table and the
 * redirect URIs. TKvJWT asks it for the key of a token's kid, then checks signature, expiry,
 * audience and issuer. TKvHTTPServerOAuthToken posts the code to the token endpoint and takes name
 * and role from the verified ID token. A redemption holds CodeLock and takes KeysLock inside it,
 * so code that holds KeysLock must not wait for CodeLock.
 */
#include "uKvHTTPServer_OIDC.h"

#include <algorithm>
#include <memory>

#include "uKvCNG.h"
#include "uKvHTTPBase.h"
#include "uKvJSON.h"
#include "uKvNetEncoding.h"
#include "uKvSysUtils.h"
#include "uKvWinHTTP.h"

namespace Korvane {

KV_EXCEPTION_DEFINITION(EKvHTTPServerAuthGetTokenFailure, u"uKvHTTPServer")

namespace {

const Char* const NotAToken = u"The provided JWT token is not a valid token!";
const Char* const TextHtml = u"text/html";
const Char* const UnsupportedAlgorithm =
    u"<html><body>Invalid id-token!<br/>The TokenAlgorithm is not supported!</body></html>";
const Char* const KeyNotFound = u"<html><body>Invalid id-token!<br/>Key not found in keytable!</body></html>";
const Char* const VerificationFailed = u"<html><body>Invalid id-token!<br/>Token verification failed!</body></html>";
const Char* const NoToken =
    u"<html><body>Invalid id-token!<br/>The token endpoint returned no token!</body></html>";
const Char* const NoName =
    u"<html><body>Invalid id-token!<br/>There is no member with the name \"name\".</body></html>";

constexpr Int64 ExpiryLeewaySeconds = 60;
constexpr Int64 RefetchIntervalMs = 300000;

// unique_ptr does not call its deleter for nil, so an empty TDoc never reaches Free.
struct TDocFree {
  void operator()(TKvJSONDocument* D) const { D->Free(); }
};
using TDoc = std::unique_ptr<TKvJSONDocument, TDocFree>;
struct TFreeObject {
  void operator()(TObject* O) const { O->Free(); }
};

// The text as a JSON document whose root is an object; nil otherwise.
TDoc ObjectDocument(const String& AText) {
  TDoc doc;
  // Text that does not parse and JSON with another root, such as an array, both end as nil, so the
  // token checks can refuse them with one test.
  try {
    doc.reset(TKvJSONDocument::CreateFromJSON(AText));
  } catch (const Exception&) {
    return TDoc();
  }
  if (!doc->RootValue() || doc->RootValue()->JSONType() != jsObject) return TDoc();
  return doc;
}

// The member's value node, or nil.
TKvJSONBase* ValueOf(TKvJSONBase* AObject, const String& AName) {
  TKvJSONMember* m = AObject ? AObject->FindMember(AName) : nullptr;
  return m ? m->GetValueObj() : nullptr;
}

// A missing member and one that is not a string both read as empty text: "kid": 7 gives the same
// result as no kid at all. Callers therefore treat empty as absent.
String StringMember(TKvJSONBase* AObject, const String& AName) {
  TKvJSONBase* v = ValueOf(AObject, AName);
  return v && v->JSONType() == jsString ? v->GetAsString() : String();
}

// A base64url part of a token as text (UTF-8).
String DecodePart(const String& APart) {
  const TBytes b = TKvNetEncoding::GetBase64ExEncoding()->DecodeStringToBytes(APart);
  return Utf8ToString(std::string(b.begin(), b.end()));
}

// Keys and signatures are binary and stay bytes; the UTF-8 conversion of DecodePart would not
// preserve them.
TKvBytes DecodeBytes(const String& APart) {
  return TKvBytes(TKvNetEncoding::GetBase64ExEncoding()->DecodeStringToBytes(APart));
}

// A GET with a client of its own: the body when the answer is 200, else nothing.
bool Fetch(const String& AURL, String& ABody) {
  // ABody is written only on a 200, so after a false result it still holds whatever the caller had
  // in it.
  std::unique_ptr<TKvWinHTTPClient, TFreeObject> client(New<TKvWinHTTPClient>(nullptr));
  client->SetAuthentication(authNone);
  client->SetAccessType(atDefault);
  TIntf<IKvHTTPResponse> r = client->Request(httpGET, AURL, false);
  if (r->GetStatus().StatusCode != 200) return false;
  ABody = r->GetResponse();
  return true;
}

String ValueText(TKvJSONBase* AValue) {
  switch (AValue->JSONType()) {
    case jsString: return AValue->GetAsString();
    case jsBool: return AValue->GetAsBoolean() ? u"true" : u"false";
    default: return AValue->GetAsJSON();
  }
}

// Wall-clock seconds, because "exp" counts from the Unix epoch. The refetch interval uses the
// steady clock instead, which a change of the system time does not move.
Int64 NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---------------------------------------------------------------------------
// Keys and settings

TKvHTTPServerOIDCKey::TKvHTTPServerOIDCKey(TKvJSONBase* AKey) {
  // An entry that is not an object raises, which ends GetKeys before it replaces the table.
  if (!AKey || AKey->JSONType() != jsObject) throw EConvertError(u"Invalid class typecast");
  FKid = StringMember(AKey, u"kid");
  FUse = StringMember(AKey, u"use");
  FKty = StringMember(AKey, u"kty");
  FModulus = StringMember(AKey, u"n");
  FExponent = StringMember(AKey, u"e");
}

TKvHTTPServerOIDC::TKvHTTPServerOIDC(TKvCustomHTTPServer* AOwner) : FOwner(AOwner), FLock(New<TKvCriticalSection>()) {}

TKvHTTPServerOIDC::~TKvHTTPServerOIDC() { FreeAndNil(FLock); }

// Runs after each change of a setting it reads, apart from the authorize URL's own fetch, which
// follows it. Setting a token URL switches the test to the code flow: a server configured with
// client id and authorize URL alone stops being configured until it also has a secret and a
// redirect URI.
void TKvHTTPServerOIDC::CheckConfigured() {
  FConfigured = (!FClientId.empty() && !FTokenUrl.empty() && !FClientSecret.empty() && !FRedirectUris.empty()) ||
                (!FClientId.empty() && !FAuthorizeUrl.empty() && FTokenUrl.empty());
}

void TKvHTTPServerOIDC::SetAuthorizeUrl(const String& AValue) {
  FAuthorizeUrl = AValue;
  CheckConfigured();
  // This is the only setter that fetches keys, and GetKeys returns at once without a DiscoveryUrl,
  // so the client id and DiscoveryUrl have to be set earlier for the fetch to happen here.
  // Otherwise FindKey fetches when the first token finds the table empty.
  if (FConfigured) {
    std::lock_guard<std::recursive_mutex> lock(FKeysLock);
    FKeysLocked = true;
    try {
      GetKeys();
    } catch (...) {
      FKeysLocked = false;
      throw;
    }
    FKeysLocked = false;
  }
}
void TKvHTTPServerOIDC::SetClientId(const String& AValue) {
  FClientId = AValue;
  CheckConfigured();
}
void TKvHTTPServerOIDC::SetClientSecret(const String& AValue) {
  FClientSecret = AValue;
  CheckConfigured();
}
void TKvHTTPServerOIDC::SetTokenUrl(const String& AValue) {
  FTokenUrl = AValue;
  CheckConfigured();
}

void TKvHTTPServerOIDC::GetKeys() {
  // FKeysLocked is only a marker that the caller sets while it owns the mutex; it locks nothing
  // itself.
  Assert(FKeysLocked, u"The key table must be locked");
  if (!FConfigured || DiscoveryUrl.empty()) return;
  String body;
  String jwksUri, issuer;
  if (Fetch(DiscoveryUrl, body)) {
    TDoc doc(TKvJSONDocument::CreateFromJSON(body));
    jwksUri = StringMember(doc->RootValue(), u"jwks_uri");
    issuer = StringMember(doc->RootValue(), u"issuer");
  }
  // Without a key set address there is nothing to read, so a failed discovery request also ends
  // here, with the old keys and issuer kept.
  if (jwksUri.empty() || !Fetch(jwksUri, body)) return;
  TDoc doc(TKvJSONDocument::CreateFromJSON(body));
  TKvJSONBase* keys = ValueOf(doc->RootValue(), u"keys");
  // The new set is built aside, so an exception from a bad entry or a repeated kid leaves FKeys
  // and FIssuer as they were.
  std::map<String, std::unique_ptr<TKvHTTPServerOIDCKey>> table;
  if (keys && keys->JSONType() == jsArray)
    for (Integer i = 0; i < keys->Count(); ++i) {
      auto key = std::make_unique<TKvHTTPServerOIDCKey>(keys->Item(i));
      const String kid = key->FKid;
      if (!table.emplace(kid, std::move(key)).second) throw EListError(u"Duplicates not allowed");
    }
  // A set read whole replaces the old one: keys the provider dropped go.
  FKeys = std::move(table);
  FIssuer = issuer;
}

// Does not take the mutex itself. The returned pointer belongs to the table, and a later GetKeys
// may destroy the key, so it is valid only while the caller keeps KeysLock.
const TKvHTTPServerOIDCKey* TKvHTTPServerOIDC::FindKey(const String& AKid) {
  FKeysLocked = true;
  struct TUnmark {
    bool& F;
    ~TUnmark() { F = false; }
  } unmark{FKeysLocked};
  // A table filled in this very call is already fresh, so a kid it lacks does not cause a second
  // fetch. This first fill does not start the refetch interval.
  const bool justFilled = FKeys.empty();
  if (justFilled) GetKeys();
  auto it = FKeys.find(AKid);
  if (it == FKeys.end() && !justFilled) {
    const Int64 now = TestClock ? TestClock()
                                : std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count();
    // Counted before the fetch, so a provider that fails is not asked again
    // for every token either.
    if (!FRefetched || now - FLastRefetch >= RefetchIntervalMs) {
      // FRefetched lets the first refetch through even when the clock still reads less than the
      // interval, which the zero in FLastRefetch would otherwise block. After a refetch at 1000000
      // ms, an unknown kid at 1299999 gets nil without a fetch, and one at 1300000 fetches again.
      FRefetched = true;
      FLastRefetch = now;
      GetKeys();
      it = FKeys.find(AKid);
    }
  }
  return it == FKeys.end() ? nullptr : it->second.get();
}

void TKvHTTPServerOIDC::AddRedirectUri(const String& AUri) {
  const TKvURLData url = KvDecodeURL(AUri);
  // IsRedirectUri must build its key in the same way. Origin "Host" and sub-path "Cb" are stored
  // under "host/cb", while the value keeps the URI as it was given.
  const String key = LowerCase(url.Origin + u"/" + url.SubPath);
  if (!FRedirectUris.emplace(key, AUri).second) throw EListError(u"Duplicates not allowed");
  CheckConfigured();
}

bool TKvHTTPServerOIDC::IsRedirectUri(const String& AOrigin, const String& APath, String& ARedirectUri) {
  FLock->Enter();
  try {
    const auto it = FRedirectUris.find(LowerCase(AOrigin + u"/" + APath));
    const bool found = it != FRedirectUris.end();
    ARedirectUri = found ? it->second : String();
    FLock->Leave();
    return found;
  } catch (...) {
    FLock->Leave();
    throw;
  }
}

// ---------------------------------------------------------------------------
// ID tokens

TKvJWT::TKvJWT(const String& AToken, TKvHTTPServerOIDC* AOIDC) {
  std::vector<String> parts;
  // Empty parts count, so "a..c" gives three parts and "a.b." gives a third, empty one. Only the
  // number of parts is judged here.
  for (size_t at = 0;;) {
    const size_t dot = AToken.find(u'.', at);
    parts.push_back(AToken.substr(at, dot == String::npos ? String::npos : dot - at));
    if (dot == String::npos) break;
    at = dot + 1;
  }
  if (parts.size() != 3) throw EArgumentException(NotAToken);
  TDoc header = ObjectDocument(DecodePart(parts[0]));
  if (!header) throw EArgumentException(NotAToken);
  TKvJSONBase* h = header->RootValue();
  // The algorithm is settled before the key lookup, so a token with any other "alg" cannot set off
  // a refetch.
  const String alg = h->GetMember(u"alg", {jsoRaise})->GetValueObj()->GetAsString();
  TKvCryptHashAlgorithm hash = calgSHA256;
  if (alg == u"RS256")
    hash = calgSHA256;
  else if (alg == u"RS384")
    hash = calgSHA384;
  else if (alg == u"RS512")
    hash = calgSHA512;
  else
    throw EKvHTTPServerAuthGetTokenFailure(TextHtml, UnsupportedAlgorithm);
  const String kid = h->GetMember(u"kid", {jsoRaise})->GetValueObj()->GetAsString();

  TKvBytes modulus, exponent;
  String issuer;
  {
    // The key's bytes and the issuer are copied out under one lock, so they come from the same
    // table and outlive a later replacement. A fetch inside FindKey runs with the lock held, and
    // other tokens wait for it; the hashing and verifying below do not need it.
    std::lock_guard<std::recursive_mutex> lock(AOIDC->KeysLock());
    const TKvHTTPServerOIDCKey* key = AOIDC->FindKey(kid);
    if (!key) throw EKvHTTPServerAuthGetTokenFailure(TextHtml, KeyNotFound);
    if (key->FKty != u"RSA" || (!key->FUse.empty() && key->FUse != u"sig"))
      throw EKvHTTPServerAuthGetTokenFailure(TextHtml, VerificationFailed);
    modulus = DecodeBytes(key->FModulus);
    exponent = DecodeBytes(key->FExponent);
    issuer = AOIDC->Issuer();
  }

  TDoc payload = ObjectDocument(DecodePart(parts[1]));
  if (!payload) throw EArgumentException(NotAToken);

  // The signature covers the two encoded parts and their dot exactly as received, so the hash must
  // not be taken from decoded or rewritten JSON.
  const TKvBytes digest = TKvBCrypt::Hash().Hash(hash, u"")->HashString(parts[0] + u"." + parts[1], true);
  // The exponent as sent may carry zero bytes at its end.
  Cardinal e = exponent.GetSize();
  while (e > 0 && exponent.GetByte(static_cast<Integer>(e - 1)) == 0) --e;
  const Cardinal m = modulus.GetSize();
  if (e == 0 || m == 0 || e > 8) throw EKvHTTPServerAuthGetTokenFailure(TextHtml, VerificationFailed);
  // The head is six 32-bit words, 24 bytes, followed by the exponent and then the modulus. For a
  // 256-byte modulus and the exponent bytes 01 00 01, it carries 2048 bits and the lengths 3 and
  // 256, and the blob is 24 + 3 + 256 = 283 bytes long.
  TBytes blob(24);
  const Cardinal head[6] = {0x31415352, m * 8, e, m, 0, 0};
  std::memcpy(blob.data(), head, sizeof(head));
  blob.insert(blob.end(), exponent.GetBuffer(), exponent.GetBuffer() + e);
  blob.insert(blob.end(), modulus.GetBuffer(), modulus.GetBuffer() + m);
  const TKvBytes signature = DecodeBytes(parts[2]);
  if (signature.GetSize() == 0) throw EKvHTTPServerAuthGetTokenFailure(TextHtml, VerificationFailed);
  TIntf<IKvBCryptVerifyPubKey> pub = TKvBCrypt::Signature().RSA_SIGN()->ImportPublicKey(TKvBytes(blob), cakfCNG);
  if (!pub->VerifySignature(digest, signature, hash, 0))
    throw EKvHTTPServerAuthGetTokenFailure(TextHtml, VerificationFailed);

  // The claims an ID token must carry.
  TKvJSONBase* p = payload->RootValue();
  TKvJSONBase* exp = ValueOf(p, u"exp");
  // With "exp" at 1000 the token passes until 1059 and fails from 1060 on. An "exp" that is
  // missing or not a number fails too.
  const bool fresh = exp && exp->JSONType() == jsNumber && exp->GetAsDouble() + ExpiryLeewaySeconds > NowUnix();
  bool audience = false;
  if (TKvJSONBase* aud = ValueOf(p, u"aud")) {
    // "aud" may be one string or an array; in an array one exact match is enough, and elements
    // that are not strings are passed over.
    if (aud->JSONType() == jsString)
      audience = aud->GetAsString() == AOIDC->ClientId();
    else if (aud->JSONType() == jsArray)
      for (Integer i = 0; i < aud->Count() && !audience; ++i)
        audience = aud->Item(i)->JSONType() == jsString && aud->Item(i)->GetAsString() == AOIDC->ClientId();
  }
  // A missing "iss" reads as empty, so without the second test it would match an issuer that was
  // never discovered.
  const bool issued = StringMember(p, u"iss") == issuer && !issuer.empty();
  if (!fresh || !audience || !issued) throw EKvHTTPServerAuthGetTokenFailure(TextHtml, VerificationFailed);
  // Ownership passes to the object only after the last check. A constructor that throws runs no
  // destructor, so until here the local TDoc has to free the document.
  FPayload = payload.release();
}

TKvJWT::~TKvJWT() {
  if (FPayload) FPayload->Free();
}

TKvJSONBase* TKvJWT::Payload() const { return FPayload ? FPayload->RootValue() : nullptr; }

bool TKvJWT::GetClaim(const String& AClaim, String& AValue, bool AReturnFirstIfArray) {
  AValue.clear();
  TKvJSONMember* m = Payload() ? Payload()->FindMember(AClaim) : nullptr;
  if (!m) return false;
  TKvJSONBase* v = m->GetValueObj();
  // The result tells only that the member exists: an empty array gives True with empty text, so
  // callers that need a value must test AValue as well.
  if (!v) return true;
  if (v->JSONType() == jsArray) {
    if (AReturnFirstIfArray && v->Count() > 0) AValue = ValueText(v->Item(0));
    return true;
  }
  AValue = ValueText(v);
  return true;
}

// ---------------------------------------------------------------------------
// The code flow's logon token

TKvHTTPServerOAuthToken::TKvHTTPServerOAuthToken(TKvHTTPServerAuthTokenManager* ATokenManager,
                                                 const String& ARedirectUri)
    : TKvHTTPServerAuthToken(ATokenManager, ARedirectUri),
      FOIDC(ATokenManager && ATokenManager->Owner() ? ATokenManager->Owner()->OIDC() : nullptr) {}

TKvHTTPServerAuthTokenRef TKvHTTPServerOAuthToken::Make(TKvHTTPServerAuthTokenManager* ATokenManager,
                                                        const String& ARedirectUri) {
  return std::make_shared<TKvHTTPServerOAuthToken>(ATokenManager, ARedirectUri);
}

// Uses FOIDC without a test, so the token must have been made with a manager whose owner has an
// OIDC object.
bool TKvHTTPServerOAuthToken::GetToken(const String& ACode) {
  // Redemptions of one server run one at a time; a second callback for the
  // same state waits, then finds the code set.
  std::lock_guard<std::mutex> lock(FOIDC->CodeLock);
  if (!FCode.empty()) return true;
  FCode = ACode;
  std::unique_ptr<TKvWinHTTPClient, TFreeObject> client(New<TKvWinHTTPClient>(nullptr));
  client->SetAuthentication(authNone);
  client->SetAccessType(atDefault);
  // Each value is encoded by itself, since a secret or code containing "&" or "=" would otherwise
  // split into further form fields.
  const String body = Format(
      u"grant_type=authorization_code&client_id=%s&client_secret=%s&scope=%s&code=%s&redirect_uri=%s",
      {KvURLEncode(FOIDC->ClientId()), KvURLEncode(FOIDC->ClientSecret()), KvURLEncode(u"openid email profile"),
       KvURLEncode(ACode), KvURLEncode(RedirectUri())});
  TIntf<IKvHTTPResponse> r =
      client->Request(httpPOST, FOIDC->TokenUrl(), UTF8String(StringToUtf8(body)), u"application/x-www-form-urlencoded",
                      false);
  const Integer status = r->GetStatus().StatusCode;
  const String contentType = r->GetHeader(u"Content-Type");
  // An HTML answer is refused even with status 200. The endpoint's own body and content type go
  // into the exception, so the browser shows that page.
  if (status < 200 || status >= 300 || contentType.find(u"html") != String::npos)
    throw EKvHTTPServerAuthGetTokenFailure(contentType, r->GetResponse());
  TDoc answer = ObjectDocument(r->GetResponse());
  TKvJSONBase* a = answer ? answer->RootValue() : nullptr;
  TKvJSONBase* access = ValueOf(a, u"access_token");
  TKvJSONBase* id = ValueOf(a, u"id_token");
  if (!access || access->JSONType() != jsString || !id || id->JSONType() != jsString)
    throw EKvHTTPServerAuthGetTokenFailure(TextHtml, NoToken);
  FToken = access->GetAsString();
  TKvJWT jwt(id->GetAsString(), FOIDC);
  String nonce, name, role;
  // The nonce ties the ID token to this logon: a correctly signed token issued for another one
  // carries a different nonce and is refused.
  if (!jwt.GetClaim(u"nonce", nonce, true) || nonce != TokenId())
    throw EKvHTTPServerAuthGetTokenFailure(TextHtml, VerificationFailed);
  if (!jwt.GetClaim(u"name", name, true)) throw EKvHTTPServerAuthGetTokenFailure(TextHtml, NoName);
  // A missing name ends the logon, but a missing role only lowers it to "Guest". Of several roles
  // the first one counts.
  if (!jwt.GetClaim(u"roles", role, true)) role = u"Guest";
  Integer lifetime = 3600;
  String expires;
  // Text that is not an integer puts the lifetime back to 3600, the same value as when the claim
  // is missing.
  if (jwt.GetClaim(u"expires_in", expires, true) && !TryStrToInt(expires, lifetime)) lifetime = 3600;
  Validate(name, role, TDateTime(0), lifetime);
  return true;
}

}  // namespace Korvane
