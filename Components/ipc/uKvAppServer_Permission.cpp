// The permission decision of the application server and the password check
// against the application's stored verifiers.
#include <cstdio>

#include "uKvAppServer.h"
#include "uKvAppServer_Modules.h"
#include "uKvSha1.h"

namespace Korvane {

namespace {

Char AsciiLower(Char C) { return C >= u'A' && C <= u'Z' ? Char(C + 32) : C; }

// Equal texts, in a time that depends on their lengths only.
bool SameInConstantTime(const String& A, const String& B, bool AIgnoreCase) {
  if (A.size() != B.size()) return false;
  unsigned LDiff = 0;
  for (size_t I = 0; I < A.size(); ++I)
    LDiff |= unsigned(AIgnoreCase ? AsciiLower(A[I]) ^ AsciiLower(B[I]) : A[I] ^ B[I]);
  return LDiff == 0;
}

String UpperHexSHA1(const String& AText) {
  const std::string LBytes = StringToUtf8(AText);
  const TSHA1Digest LDigest = KvHashBuffer(LBytes.data(), Integer(LBytes.size()));
  static const char16_t CHex[] = u"0123456789ABCDEF";
  String R;
  R.reserve(40);
  for (const Byte B : LDigest) {
    R += CHex[B >> 4];
    R += CHex[B & 15];
  }
  return R;
}

}  // namespace

String TKvAppServer::ModuleName() const { return FAppServerModule ? FAppServerModule->ModuleName() : String(); }

void TKvAppServer::SetModuleName(const String& AValue) {
  if (FAppServerModule) FAppServerModule->SetModuleName(AValue);
}

void TKvAppServer::DoCheckPermission(TKvAppServerRequestEntry ARequestEntry, TKvAppServerPermission APermission,
                                     PKvHTTPServerRequest ARequest, TKvHTTPServerResponse*) {
  TKvAppServerPermission W = APermission;
  if (FOnCheckPermission) FOnCheckPermission(this, ARequestEntry, ARequest, W);
  switch (W) {
    case permUnauthorized:
      throw EKvHTTPAuthenticationFailure(ARequest ? ARequest->AuthenticationType : authNone, u"401 Unauthorized.",
                                         401);
    case permForbidden: throw EKvHTTPForbidden(u"Forbidden", 403);
    case permOK: break;
  }
}

bool TKvAppServer::Authenticate(const String& AUserName, const String& APassword, String& ARoleName) {
  ARoleName.clear();
  String LHash, LSalt;
  TDateTime LExpires{};
  bool LResult = false;
  if (GetStoredPassword(this, authOther, AUserName, LHash, ARoleName, LSalt, LExpires) && !LHash.empty()) {
    const String LHA1 = RtlDecodeBytes(CalculatePasswordHash(AUserName, APassword, LSalt));
    // Both compared, so the time does not tell which form matched.
    const bool LByHA1 = SameInConstantTime(LHash, LHA1, true);
    const bool LBySHA1 = !APassword.empty() && SameInConstantTime(LHash, UpperHexSHA1(APassword), false);
    LResult = LByHA1 || LBySHA1;
  }
  if (LResult)
    if (PKvHTTPServerRequest R = HTTPRequest()) {
      R->LogonName = AUserName;
      R->RoleName = ARoleName;
      R->AuthenticationType = authOther;
    }
  DoOnAuthenticate(AUserName, LResult);
  return LResult;
}

}  // namespace Korvane
