#include "uKvHTTPClient_OAuth.h"

#include <time.h>

#include <mutex>

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvOAuth, u"uKvHTTPClient")

TKvHTTPOnGetOAuthAuthorizeForm KvOnGetOAuthAuthorizeForm;

namespace {

std::mutex GTickLock;
std::function<Cardinal()> GTickSource;

Cardinal SystemTickCount() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  const uint64_t LMs = static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
  return static_cast<Cardinal>(LMs & 0xFFFFFFFFu);
}

}  // namespace

Cardinal KvGetTickCount() {
  std::function<Cardinal()> LSource;
  {
    std::lock_guard<std::mutex> LGuard(GTickLock);
    LSource = GTickSource;
  }
  return LSource ? LSource() : SystemTickCount();
}

void KvSetTickCountSource(std::function<Cardinal()> ASource) {
  std::lock_guard<std::mutex> LGuard(GTickLock);
  GTickSource = std::move(ASource);
}

// ---------------------------------------------------------------------------

TKvOAuthAccessToken TKvOAuthAccessToken::Create(const String& AToken, Cardinal AExpiresIn) {
  TKvOAuthAccessToken LToken;
  LToken.FToken = AToken;
  LToken.FExpiresOn =
      static_cast<Cardinal>((uint64_t(KvGetTickCount()) + uint64_t(AExpiresIn) * 1000u) & 0xFFFFFFFFu);
  return LToken;
}

bool TKvOAuthAccessToken::GetExpired() const { return FToken.empty() || KvGetTickCount() > FExpiresOn; }

void TKvOAuthAccessToken::Wipe() {
  KvWipeString(FToken);
  FExpiresOn = 0;
}

// ---------------------------------------------------------------------------

TKvOAuth::TKvOAuth() : FSuccessMessage(New<TStringList>()), FParamNames(New<TStringList>()) {
  FSuccessMessage->Add(SKvOAuthDefaultSuccessMessage);
}

TKvOAuth::~TKvOAuth() {
  KvWipeString(FClientSecret);
  FAccessToken.Wipe();
  KvFree(FSuccessMessage);
  KvFree(FParamNames);
}

void TKvOAuth::SetClientSecret(const String& AValue) {
  if (&AValue == &FClientSecret) return;
  KvWipeString(FClientSecret);
  FClientSecret = AValue;
}

void TKvOAuth::SetSuccessMessage(TStrings* AValue) {
  if (AValue)
    FSuccessMessage->Assign(AValue);
  else
    FSuccessMessage->Clear();
}

void TKvOAuth::SetAccessToken(const String& AAccessToken, Cardinal AExpiresIn) {
  SetAccessToken(TKvOAuthAccessToken::Create(AAccessToken, AExpiresIn));
}

void TKvOAuth::SetAccessToken(const TKvOAuthAccessToken& AAccessToken) {
  if (&AAccessToken == &FAccessToken) return;
  FAccessToken.Wipe();
  FAccessToken = AAccessToken;
}

String TKvOAuth::GetParamAlias(const String& AName) const {
  Integer i = FParamNames->IndexOfName(AName);
  return i < 0 ? AName : FParamNames->ValueFromIndex(i);
}

void TKvOAuth::SetParamAlias(const String& AName, const String& AValue) { FParamNames->SetValues(AName, AValue); }

void TKvOAuth::Assign(TPersistent* ASource) {
  if (auto* L = dynamic_cast<TKvOAuth*>(ASource)) {
    if (L == this) return;
    FAppID = L->FAppID;
    SetClientSecret(L->FClientSecret);
    FRedirectURI = L->FRedirectURI;
    FAuthEndpoint = L->FAuthEndpoint;
    FTokenEndpoint = L->FTokenEndpoint;
    FGrantType = L->FGrantType;
    FScope = L->FScope;
    SetAccessToken(L->FAccessToken);
    FParamNames->Assign(L->FParamNames);
    FSuccessMessage->Assign(L->FSuccessMessage);
    return;
  }
  TPersistent::Assign(ASource);
}

}  // namespace Korvane
