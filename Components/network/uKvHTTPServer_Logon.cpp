// Unit uKvHTTPServer, logons: Basic and Digest Authorization values, form
// logons through the logon-token cookie, challenges and throttling.
#include <cstring>

#include "uKvBase64.h"
#include "uKvMD5.h"
#include "uKvHTTPServer.h"
#include "uKvHTTPServer_OIDC.h"
#include "uKvHTTPServer_Private.h"

namespace Korvane {

namespace {

// Decides who sends a request and answers those who are not logged on. AuthenticationStage tries
// the Authorization header, then the logon-token cookie, then an OpenID Connect callback, and
// records a success in the request's AuthenticationType, LogonName and RoleName. Header and form
// logons both end in DoAuthenticate, which asks the throttle, fetches the stored hash and reports
// the outcome through DoOnAuthenticate. AuthenticationReaction turns a refusal into a redirect or
// a challenge. The two share the token manager, the Digest nonces and a thread-local stale flag,
// so for one request the stage must run before the reaction on the same thread.
AnsiString AnsiOf(const String& S) { return AnsiString(RtlEncodeString(S, 0)); }

// UTF-8 where the bytes are valid UTF-8; a byte that is not is read in the
// ANSI code page, so both kinds of client log on.
}  // namespace

// Judges one sequence at a time, so a single text may mix both encodings. The bytes 4A C3 A9 give
// "Jé"; in 4A E9 73 the E9 announces three bytes that do not follow, so it alone is read in the
// ANSI code page, and 73 is then read as "s".
String KvDecodeCredentials(const std::string& B) {
  String R;
  size_t I = 0;
  while (I < B.size()) {
    const unsigned char C = static_cast<unsigned char>(B[I]);
    // The lead byte gives the length of the sequence. 0 marks a byte that cannot start one: a
    // continuation byte (80 to BF) or F8 and above.
    size_t Len = C < 0x80 ? 1 : (C & 0xE0) == 0xC0 ? 2
                            : (C & 0xF0) == 0xE0   ? 3
                            : (C & 0xF8) == 0xF0   ? 4
                                                   : 0;
    // The length test comes first, so a sequence cut off at the end of the input is refused before
    // the loop would read past it.
    bool Ok = Len != 0 && I + Len <= B.size();
    for (size_t K = 1; Ok && K < Len; ++K) Ok = (static_cast<unsigned char>(B[I + K]) & 0xC0) == 0x80;
    if (Ok && Len > 1) {
      // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
      const String U = Utf8ToString(std::string_view(B.data() + I, Len));
      // Joins the payload bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9. Masking with 0x3F also removes
      // the sign extension of a negative char.
      const char32_t Cp = Len == 2   ? ((C & 0x1F) << 6) | (B[I + 1] & 0x3F)
                          : Len == 3 ? ((C & 0x0F) << 12) | ((B[I + 1] & 0x3F) << 6) | (B[I + 2] & 0x3F)
                                     : ((C & 0x07) << 18) | ((B[I + 1] & 0x3F) << 12) | ((B[I + 2] & 0x3F) << 6) |
                                           (B[I + 3] & 0x3F);
      // The smallest code point that needs this length. C0 AF would give 0x2F, which is below
      // 0x80, and is refused.
      const char32_t Min = Len == 2 ? 0x80 : Len == 3 ? 0x800
                                                      : 0x10000;
      Ok = Cp >= Min && Cp <= 0x10FFFF && !(Cp >= 0xD800 && Cp <= 0xDFFF);
      if (Ok) R += U;
    } else if (Ok)
      R.push_back(char16_t(C));
    if (Ok)
      I += Len;
    else {
      // Only one byte is consumed, so the bytes after it are judged afresh and a valid sequence
      // among them is still found.
      R += RtlDecodeBytes(B.data() + I, 1, 0);
      ++I;
    }
  }
  return R;
}

namespace {

// "+" as a blank and %XX as its byte.
std::string FormDecode(const std::string& S) {
  // Works on bytes, not characters: "%C3%A9" becomes two bytes that the caller decodes as one
  // character. "a%2Bb+c" gives "a+b c". A "%" without two hex digits after it, as in "5%" or
  // "%zz", stays as it is.
  std::string R;
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '+')
      R.push_back(' ');
    else if (S[I] == '%' && I + 2 < S.size() + 0 && isxdigit(static_cast<unsigned char>(S[I + 1])) &&
             isxdigit(static_cast<unsigned char>(S[I + 2]))) {
      // Both digits were checked above, so stoi cannot throw here.
      R.push_back(char(std::stoi(S.substr(I + 1, 2), nullptr, 16)));
      I += 2;
    } else
      R.push_back(S[I]);
  }
  return R;
}

// The URL-decoded value of AName in a form body; False when it is absent.
bool FormValue(const std::string& ABody, const std::string& AName, String& AValue) {
  // The first pair with the name wins, and the name is compared as sent, without decoding. A pair
  // without "=" counts as present with an empty value, since substr up to npos takes the whole
  // pair.
  size_t at = 0;
  while (at <= ABody.size()) {
    size_t amp = ABody.find('&', at);
    if (amp == std::string::npos) amp = ABody.size();
    const std::string pair = ABody.substr(at, amp - at);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == AName) {
      AValue = Utf8ToString(FormDecode(eq == std::string::npos ? std::string() : pair.substr(eq + 1)));
      return true;
    }
    // When no "&" was left, amp equals the size, so this goes one past it and ends the loop.
    at = amp + 1;
  }
  return false;
}

std::string BodyBytes(const TIntf<IKvBodyContent>& B) {
  TStream* S = B->AsStream(true);
  std::string R(size_t(S->Size()), '\0');
  if (!R.empty()) S->ReadBuffer(R.data(), Int64(R.size()));
  // Rewound so that a later reader of the same body finds it from the start.
  S->SetPosition(0);
  return R;
}

// Digest hashes the method's name, so DoAuthenticate refuses a Digest response for a verb that
// yields nullptr here.
const char16_t* VerbName(THTTP_VERB V) {
  switch (V) {
    case HttpVerbGET: return u"GET";
    case HttpVerbPOST: return u"POST";
    case HttpVerbPUT: return u"PUT";
    case HttpVerbDELETE: return u"DELETE";
    case HttpVerbPROPPATCH: return u"PROPPATCH";
    default: return nullptr;
  }
}

String MetaRefresh(const String& AURL) {
  return u"<head>  <meta http-equiv=\"Refresh\" content=\"0; URL=" + AURL + u"\"></head>";
}

// No CR or LF may reach a header.
String NoLineBreaks(const String& S) {
  String R;
  for (char16_t C : S)
    if (C != u'\r' && C != u'\n') R.push_back(C);
  return R;
}

// An expiry date in the past makes the browser drop the cookie. The path must equal the one the
// cookie was set with, or the browser would treat it as a different cookie.
const char16_t* const DeletedCookie = u"deleted; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT";

// The worker's current request came with a Digest response that was right
// for a nonce no longer kept: its challenge says stale=true.
thread_local bool DigestNonceStale = false;

}  // namespace

// Splits before it decodes, so an encoded separator stays in its value:
// "userName=ann&password=a%26b" gives "ann" and "a&b". Names are case-sensitive, the last of
// several equal names wins, and a missing field comes back empty.
void KvParseLogonForm(const std::string& Form, String& AUserName, String& APassword) {
  std::string User, Password;
  size_t S = 0;
  while (S <= Form.size()) {
    size_t Amp = Form.find('&', S);
    if (Amp == std::string::npos) Amp = Form.size();
    const std::string Pair = Form.substr(S, Amp - S);
    S = Amp + 1;
    const size_t Eq = Pair.find('=');
    const std::string Name = Pair.substr(0, Eq);
    const std::string Value = Eq == std::string::npos ? std::string() : FormDecode(Pair.substr(Eq + 1));
    if (Name == "userName")
      User = Value;
    else if (Name == "password")
      Password = Value;
  }
  // Decoded only now, when each value is complete, so a character spread over several %XX groups
  // is seen as a whole.
  AUserName = KvDecodeCredentials(User);
  APassword = KvDecodeCredentials(Password);
}

void RedirectTo(TKvHTTPServerResponse* AResponse, const String& AURL, bool AIsError, const String& AMessage) {
  // Both texts go into headers, the message also into the status line, where a line break would
  // start a new header.
  const String Url = NoLineBreaks(AURL);
  const String Msg = NoLineBreaks(AMessage);
  AResponse->Handled = true;
  AResponse->StatusCode = 302;
  // Lets the page that is loaded next show the reason; after 5 seconds the browser forgets it.
  if (AIsError) AResponse->AddCookie(u"X-Auth-Error", Msg + u";Path=/; Max-Age=5");
  AResponse->StatusDescription = AnsiOf(Msg);
  AResponse->AddUnknownHeader("Location", AnsiOf(Url));
  AResponse->SetResponseType(rtText);
  AResponse->SetResponseText(UTF8String(StringToUtf8(MetaRefresh(Url))));
}

void TKvCustomHTTPServer::SetLogonUrl(const String& AValue) {
  // "logon" becomes "/logon", the form in which AuthenticationStage compares it with the request
  // path. An empty or blank value gets no slash, because an empty URL means there that no logon
  // page is set.
  FAuthTokenManager->SetLogonUrl(AValue.starts_with(u"/") || Trim(AValue).empty() ? AValue : u"/" + AValue);
}

void TKvCustomHTTPServer::SetLogoffUrl(const String& AValue) {
  FAuthTokenManager->SetLogoffUrl(AValue.starts_with(u"/") ? AValue : u"/" + AValue);
}

void TKvCustomHTTPServer::DoOnAuthenticate(const String& AUserName, bool AAuthenticated) {
  // Without a current request there is no remote address to count for, and only the event runs. A
  // result of 7 or more raises the 429 before the event handler is called.
  if (PKvHTTPServerRequest R = HTTPRequest()) {
    // A success ends the count of failures.
    if (FAuthMonitor->ProcessAuthAttempt(R->RemoteIp, AUserName, AAuthenticated) > 6)
      throw EKvHTTPException(u"Too many authentication failures!", 429);
  }
  if (FOnAuthenticate) FOnAuthenticate(this, AUserName, AAuthenticated);
}

void TKvCustomHTTPServer::RefuseWhileThrottled(const String& AUserName) {
  // Checked before the password, so that a right one is not told by its answer.
  if (PKvHTTPServerRequest R = HTTPRequest()) {
    // The limit is the same as in DoOnAuthenticate and has to change together with it. The
    // exception leaves DoAuthenticate before DoOnAuthenticate is reached, so a refused attempt is
    // not reported to the monitor again.
    Integer Cnt = 0;
    FAuthMonitor->GetLastAuthAttempt(R->RemoteIp, AUserName, Cnt);
    if (Cnt > 6) throw EKvHTTPException(u"Too many authentication failures!", 429);
  }
}

AnsiString TKvCustomHTTPServer::CalculatePasswordHash(const String& AUserName, const String& APassword,
                                                      const String&) {
  // This is the HA1 value of Digest authentication, so one stored hash serves both schemes. It
  // includes the realm: after a change of FAuthenticationRealm, hashes stored under the old one no
  // longer match.
  return AnsiOf(MD5Hash(WideString(AUserName + u":" + FAuthenticationRealm + u":" + APassword)));
}

bool TKvCustomHTTPServer::GetStoredPassword(TKvCustomHTTPServer* ASender, TKvHTTPAuthentication AAuthType,
                                            const String& AUserName, String& APasswordHash, String& ARoleName,
                                            String& ASalt, TDateTime& AExpiresOn) {
  // Cleared first, so a handler that sets only some of them leaves no values from an earlier call.
  APasswordHash.clear();
  ARoleName.clear();
  ASalt.clear();
  AExpiresOn = TDateTime(0.0);
  // Filled in before the event, so the handler can already read the last attempt and the count
  // from the request.
  if (PKvHTTPServerRequest R = HTTPRequest())
    R->AuthAttempt.LastAttempt = FAuthMonitor->GetLastAuthAttempt(R->RemoteIp, AUserName, R->AuthAttempt.Cnt);
  if (FOnGetStoredPassword)
    return FOnGetStoredPassword(ASender, AAuthType, AUserName, APasswordHash, ARoleName, ASalt, AExpiresOn);
  // Without a handler no account is known, and every logon that needs a stored password fails.
  return false;
}

void TKvCustomHTTPServer::DoAuthenticate(TKvHTTPServerResponseThread* AWorker, const AnsiString& AAuthorization,
                                         PKvHTTPServerRequest ARequest) {
  const std::string& H = AAuthorization.Bytes();
  const size_t Sp = H.find(' ');
  // A value without a blank has no scheme and parameters to tell apart; the request stays
  // anonymous and no attempt is counted.
  if (Sp == std::string::npos) return;
  ARequest->AuthenticationType = authNone;
  const std::string Scheme = H.substr(0, Sp);
  const std::string Params = H.substr(Sp + 1);
  String Hash, Role, Salt;
  TDateTime Exp{};
  if (Scheme == "Basic") {
    TBytes Raw;
    try {
      Raw = KvDecodeBase64(AnsiString(Params));
    } catch (const Exception&) {
      return;  // not base64: no credentials, the request stays anonymous
    }
    const String Text = Trim(KvDecodeCredentials(std::string(Raw.begin(), Raw.end())));
    if (Text.empty()) return;
    // The first colon separates, so a password may contain more of them: "ann:a:b" is user "ann"
    // with password "a:b". Without a colon the password is empty.
    const size_t Colon = Text.find(u':');
    const String User = Text.substr(0, Colon);
    const String Password = Colon == String::npos ? String() : Text.substr(Colon + 1);
    RefuseWhileThrottled(User);
    // The hash is calculated only when an account was found. SameText ignores case, so the stored
    // hex digits may be upper or lower case.
    bool Ok = GetStoredPassword(this, authBasic, User, Hash, Role, Salt, Exp) &&
              SameText(RtlDecodeBytes(CalculatePasswordHash(User, Password, Salt)), Hash);
    if (Ok) {
      ARequest->AuthenticationType = authBasic;
      ARequest->LogonName = User;
      ARequest->RoleName = Role;
      ARequest->PasswordExp = Exp;
    }
    // Called for success and failure alike, after the request has been filled in; it may throw
    // when there were too many failures.
    DoOnAuthenticate(User, Ok);
  } else if (Scheme == "Digest") {
    String User, Nonce, Uri, CNonce, Nc, Response, Qop, Opaque;
    const String P = RtlDecodeBytes(Params.data(), Params.size(), 0);
    size_t Start = 0;
    while (Start <= P.size()) {
      size_t Comma = P.find(u',', Start);
      if (Comma == String::npos) Comma = P.size();
      const String Part = P.substr(Start, Comma - Start);
      Start = Comma + 1;
      // Split at the first "=", so uri="/a?x=1" yields the name uri and, once the quotes are
      // removed, the value /a?x=1. Parts without "=" are skipped.
      const size_t Eq = Part.find(u'=');
      if (Eq == String::npos) continue;
      const String Name = Trim(Part.substr(0, Eq));
      String Value = Trim(Part.substr(Eq + 1));
      if (Value.starts_with(u"\"")) {
        Value.erase(0, 1);
        if (Value.ends_with(u"\"")) Value.pop_back();
      }
      if (Name == u"username")
        User = Value;
      else if (Name == u"nonce")
        Nonce = Value;
      else if (Name == u"uri")
        Uri = Value;
      else if (Name == u"cnonce")
        CNonce = Value;
      else if (Name == u"nc")
        Nc = Value;
      else if (Name == u"response")
        Response = Value;
      else if (Name == u"qop")
        Qop = Value;
      else if (Name == u"opaque")
        Opaque = Value;
    }
    if (User.empty()) return;
    // Clients escape a backslash inside the quoted name, so DOMAIN\\ann becomes DOMAIN\ann. The
    // search goes on behind the backslash that was kept, so four in a row become two, not one.
    for (size_t I = User.find(u"\\\\"); I != String::npos; I = User.find(u"\\\\", I + 1)) User.replace(I, 2, u"\\");
    RefuseWhileThrottled(User);
    bool Ok = false;
    if (GetStoredPassword(this, authDigest, User, Hash, Role, Salt, Exp)) {
      const char16_t* Verb = VerbName(ARequest->HttpVerb);
      // The hash over method and uri. It stays empty for a verb without a name, and Right is then
      // false.
      const String HA2 = Verb ? LowerCase(MD5Hash(WideString(String(Verb) + u":" + Uri))) : String();
      // The response is a hash over the text of other hashes, so the case of their hex digits
      // matters; that is why the stored hash is lowered first. Only the final comparison ignores
      // case.
      const String Expected = MD5Hash(WideString(LowerCase(Hash) + u":" + Nonce + u":" + Nc + u":" + CNonce + u":" +
                                                 Qop + u":" + HA2));
      // The uri must be what was asked for, so a response cannot be replayed elsewhere.
      PHTTP_REQUEST Raw = AWorker ? AWorker->Request() : nullptr;
      const String Target = Raw && Raw->pRawUrl ? RtlDecodeBytes(Raw->pRawUrl, Raw->RawUrlLength, 0) : Uri;
      const bool Right = Verb && !HA2.empty() && Uri == Target && SameText(Expected, Response);
      bool Held = true;
      // Evaluated only for a right response, so a wrong one cannot use up a count of the nonce.
      // After nc 00000001 was accepted, the same value fails and 00000002 passes.
      Ok = Right && FDigestNonces.Use(Nonce, Nc, &Held);
      // Held starts as true and is asked only for a right response, so the flag means that the
      // password was right and only the nonce had gone. The client can then retry without asking
      // its user.
      if (Right && !Held) DigestNonceStale = true;
    }
    if (Ok) {
      ARequest->AuthenticationType = authDigest;
      ARequest->LogonName = User;
      ARequest->RoleName = Role;
      ARequest->PasswordExp = Exp;
    }
    DoOnAuthenticate(User, Ok);
  }
}

String TKvCustomHTTPServer::TokenCookieAttributes(const TKvHTTPServerRequest& ARequest) const {
  // Browsers do not send a Secure cookie over plain http, so the attribute is added only when one
  // of these signs points to https; otherwise the token would not come back.
  return FDefaultSSL || ARequest.Secure || ARequest.UrlData.Port == 443 ? u"; Secure; SameSite=Strict; Path=/"
                                                                        : u"; SameSite=Strict; Path=/";
}

void TKvCustomHTTPServer::AuthenticationStage(TKvHTTPServerResponseThread* AWorker, TKvHTTPServerRequest& ARequest,
                                              TKvHTTPServerResponse* AResponse) {
  // A worker thread may serve many requests. Without the reset, a flag left by an earlier one
  // would put stale=true into another client's challenge.
  DigestNonceStale = false;
  if (!KvKnownHeaderView(AWorker, HttpHeaderAuthorization).empty()) {
    const AnsiString Authorization = AWorker->GetHeaderValue(HttpHeaderAuthorization);
    const std::string& A = Authorization.Bytes();
    if (A.size() >= 6 && (strncasecmp(A.c_str(), "Basic ", 6) == 0 || strncasecmp(A.c_str(), "Digest ", 7) == 0))
      DoAuthenticate(AWorker, Authorization, &ARequest);
  }
  // A successful header logon takes precedence; the token cookie is then not looked at.
  if (ARequest.AuthenticationType != authNone) return;
  TKvHTTPServerAuthTokenManager* M = FAuthTokenManager.get();
  const String& Path = ARequest.UrlData.Resource;
  String TokenId;
  // Read from the header here: the handler's first GetCookie keeps its own behaviour.
  bool HasCookie = false;
  if (const std::string_view CookieText = KvKnownHeaderView(AWorker, HttpHeaderCookie); !CookieText.empty()) {
    std::map<String, TKvHTTPCookie*> Cookies;
    HasCookie = KvParseRequestCookies(Utf8ToString(CookieText), ARequest.UrlData, Cookies, ARequest.AuthTokenName,
                                      TokenId) &&
                !TokenId.empty();
    // The parser hands out allocated cookies and the map does not free them. TokenId was filled
    // separately and stays valid.
    for (auto& C : Cookies) C.second->Free();
  }
  if (HasCookie) {
    TKvHTTPServerAuthTokenRef T;
    if (!M->Tokens()->TryGetValue(TokenId, T)) {
      M->FindToken(TokenId);  // logs the miss
      // The id is unknown or has ended, so the browser is told to drop it, and the request goes on
      // anonymously.
      AResponse->AddCookie(ARequest.AuthTokenName, DeletedCookie);
      return;
    }
    if (T->Validated()) {
      // Somebody already logged on has no use for the logon page and is sent to the page the token
      // remembers.
      if (!M->LogonUrl().empty() && SameText(Path, M->LogonUrl()))
        RedirectTo(AResponse, T->RedirectUri(), false, u"Already Logged On");
      else if (const String Off = M->LogoffUrl(); !Off.empty() && SameText(Path, Off)) {
        // The request itself stays anonymous; only the token ends and its cookie goes.
        T->Terminate();
        AResponse->AddCookie(ARequest.AuthTokenName, DeletedCookie);
      } else {
        // Marks the token as used, which lets it outlast the end of its current period.
        T->Touch();
        ARequest.AuthenticationType = FOIDC->Configured() ? authOAuth2 : authOther;
        ARequest.LogonName = T->UserName();
        ARequest.RoleName = T->RoleName();
        ARequest.PasswordExp = T->PasswordExpiresOn();
        ARequest.AuthTokenId = T->TokenId();
        ARequest.AuthTokenExp = T->ExpiresOn();
      }
    } else if (T->Terminated())
      AResponse->AddCookie(ARequest.AuthTokenName, DeletedCookie);
    else if (SameText(Path, M->LogonUrl()) && ARequest.HttpVerb == HttpVerbPOST) {
      // An unvalidated token together with a POST to the logon URL is a submitted logon form.
      // Other requests with such a token fall through to the return below and stay anonymous.
      TIntf<IKvBodyContent> Body;
      if (!ARequest.GetBody(Body) || !Body) return;
      // From here on the stage gives the answer itself, on success, on a wrong password and on an
      // exception.
      AResponse->Handled = true;
      try {
        String UserText, PasswordText;
        KvParseLogonForm(BodyBytes(Body), UserText, PasswordText);
        // The form's values are packed as a Basic value, so they pass the same throttle, hash
        // check and events as a header logon.
        const AnsiString Basic("Basic " + KvEncodeBase64(WideString(UserText + u":" + PasswordText)).Bytes());
        DoAuthenticate(AWorker, Basic, &ARequest);
        if (ARequest.AuthenticationType == authBasic) {
          // authBasic was only the sign that DoAuthenticate succeeded. The type is changed because
          // the client logged on by form and not by header.
          ARequest.AuthenticationType = authOther;
          RedirectTo(AResponse, T->RedirectUri(), false, u"Logged On");
          T->Validate(ARequest.LogonName, ARequest.RoleName, ARequest.PasswordExp, 3600);
        } else {
          // The new token takes over the redirect target, so a later success still leads to the
          // page first asked for. The old one ends, so each token is good for one wrong password.
          const String NewId = M->GenerateTokenRequest(T->RedirectUri(), ARequest.RemoteIp);
          T->Terminate();
          AResponse->AddCookie(ARequest.AuthTokenName, NewId + TokenCookieAttributes(ARequest));
          RedirectTo(AResponse, M->LogonUrl(), true, u"Invalid Username and/or Password");
        }
      } catch (const Exception& E) {
        // An exception is answered like a wrong password, with its text in the X-Auth-Error
        // cookie, instead of leaving the stage.
        RedirectTo(AResponse, M->LogonUrl(), true, E.Message());
      }
    }
    return;
  }
  // Reached only without a token cookie. The provider's form post comes from another site, and
  // browsers do not send a SameSite=Strict cookie with it, so a callback arrives here even from a
  // browser that holds one.
  if (OpenIDCallback(AWorker, ARequest, AResponse)) return;
  // Without a token there is no page to return to after a logon, so the visitor is sent to the
  // default page if one is set. Otherwise the request goes on unchanged.
  if (const String Logon = M->LogonUrl(); !Logon.empty() && SameText(Path, Logon))
    if (const String Default = M->DefaultUrl(); !Default.empty()) RedirectTo(AResponse, Default, false, u"Ok");
}

// The provider's form post to a registered redirect URI: an ID token or a
// code, with the pending token's id as state. True when the request was one.
bool TKvCustomHTTPServer::OpenIDCallback(TKvHTTPServerResponseThread* AWorker, TKvHTTPServerRequest& ARequest,
                                         TKvHTTPServerResponse* AResponse) {
  TKvHTTPServerOIDC* O = FOIDC.get();
  // These tests all return False, so an ordinary POST goes on to its normal handling; the body is
  // fetched only after they have passed.
  if (ARequest.HttpVerb != HttpVerbPOST || !O->Configured()) return false;
  if (!SameText(Utf8ToString(std::string(KvKnownHeaderView(AWorker, HttpHeaderContentType))),
                u"application/x-www-form-urlencoded"))
    return false;
  Integer Length = 0;
  if (!TryStrToInt(Utf8ToString(std::string(KvKnownHeaderView(AWorker, HttpHeaderContentLength))), Length) ||
      Length <= 0)
    return false;
  const String Doc = ARequest.UrlData.Document;
  if (!Doc.empty() && Doc.find(u".htm") == String::npos) return false;
  String RedirectUri;
  if (!O->IsRedirectUri(ARequest.UrlData.Origin, ARequest.UrlData.SubPath, RedirectUri)) return false;
  TIntf<IKvBodyContent> Body;
  if (!ARequest.GetBody(Body) || !Body) return false;
  TKvHTTPServerAuthTokenManager* M = FAuthTokenManager.get();
  try {
    const std::string Form = BodyBytes(Body);
    String IdToken, Code, State;
    const bool HasId = FormValue(Form, "id_token", IdToken), HasCode = FormValue(Form, "code", Code),
               HasState = FormValue(Form, "state", State);
    TKvHTTPServerAuthTokenRef T;
    // State must be the id of a token still in the list. If it is not, neither branch below runs,
    // the request stays anonymous and the result is still True.
    const bool Known = HasState && M->Tokens()->TryGetValue(State, T);
    if (HasId && Known) {
      TKvJWT Jwt(IdToken, O);
      String Nonce, User, Roles;
      // AuthenticationReaction sends the token's id both as state and as nonce. Comparing the two
      // ties the ID token to the logon that was started here.
      if (!Jwt.GetClaim(u"nonce", Nonce, true) || Nonce != State)
        throw EKvHTTPServerAuthGetTokenFailure(
            u"text/html", u"<html><body>Invalid id-token!<br/>Token verification failed!</body></html>");
      // The verified address is preferred and "email" is the fallback; with neither, there is no
      // name to log on.
      if (!Jwt.GetClaim(u"verified_primary_email", User, true) && !Jwt.GetClaim(u"email", User, true))
        throw EKvHTTPServerAuthGetTokenFailure(u"text/html",
                                               u"<html><body>Invalid id-token!<br/>Failed to exract a username or "
                                               u"email from the returned token.</body></html>");
      Jwt.GetClaim(u"roles", Roles, true);
      // Roles in the ID token win, and no local account is needed then. Without them the local
      // account decides: none ends in the 403 below, and one without a role makes the user a
      // "Guest".
      if (Roles.empty()) {
        String Hash, Salt;
        TDateTime Expires{};
        if (!GetStoredPassword(this, authOAuth2, User, Hash, Roles, Salt, Expires))
          throw EKvHTTPServerAuthGetTokenFailure(u"text/html", u"No local useraccount found for " + User + u"!");
        if (Roles.empty()) Roles = u"Guest";
      }
      ARequest.AuthenticationType = authOAuth2;
      ARequest.LogonName = User;
      ARequest.RoleName = Roles;
      // TDateTime counts days, so this is 365 days from now.
      ARequest.PasswordExp = TDateTime(static_cast<double>(Now()) + 365);
      ARequest.AuthTokenId = State;
      ARequest.AuthTokenExp = TDateTime(2147483647.0);
      AResponse->AddCookie(ARequest.AuthTokenName, State + TokenCookieAttributes(ARequest));
      // Runs before Validate, so an exception from it, such as the 429, leaves the token
      // unvalidated.
      DoOnAuthenticate(User, true);
      T->Validate(User, Roles, ARequest.PasswordExp, 2147483647);
    } else if (HasCode && Known) {
      // Only a token made for OpenID Connect can exchange a code. One from a form logon gives
      // nullptr here and the same failure as a rejected code.
      auto* OT = dynamic_cast<TKvHTTPServerOAuthToken*>(T.get());
      if (!OT || !OT->GetToken(Code))
        throw EKvHTTPServerAuthGetTokenFailure(u"text/html", u"Invalid OpenID Code");
      ARequest.AuthenticationType = authOAuth2;
      // Name, role and expiry are read after GetToken has succeeded, not before.
      ARequest.LogonName = OT->UserName();
      ARequest.RoleName = OT->RoleName();
      ARequest.PasswordExp = TDateTime(0);
      ARequest.AuthTokenId = State;
      ARequest.AuthTokenExp = OT->ExpiresOn();
      AResponse->AddCookie(ARequest.AuthTokenName, State + TokenCookieAttributes(ARequest));
      DoOnAuthenticate(OT->UserName(), true);
    }
  } catch (const EKvHTTPServerAuthGetTokenFailure& E) {
    // This failure carries its own content type and text for the browser, so it is caught ahead of
    // the general case, which sets neither status nor body.
    AResponse->AddCookie(ARequest.AuthTokenName, DeletedCookie);
    AResponse->Handled = true;
    AResponse->StatusCode = 403;
    AResponse->StatusDescription = "Forbidden";
    AResponse->ContentType = AnsiOf(NoLineBreaks(E.ContentType()));
    AResponse->SetResponseType(rtText);
    AResponse->SetResponseText(UTF8String(StringToUtf8(E.Message())));
  } catch (const Exception&) {
    AResponse->AddCookie(ARequest.AuthTokenName, DeletedCookie);
  }
  return true;
}

void TKvCustomHTTPServer::AuthenticationReaction(const EKvHTTPAuthenticationFailure& AError,
                                                 TKvHTTPServerRequest& ARequest, TKvHTTPServerResponse* AResponse) {
  if (dynamic_cast<const EKvHTTPLogoff*>(&AError)) {
    // A logoff must not produce a challenge, or the browser would ask for a password or send the
    // remembered one again.
    AResponse->WwwAuthenticate = AnsiString();
    return;
  }
  TKvHTTPServerAuthTokenManager* M = FAuthTokenManager.get();
  const String Doc = ARequest.UrlData.Document;
  // Only anonymous page requests, those with no document name or one containing ".htm", are led to
  // a logon page. A request for "data.json", or one whose user is known but refused, gets the
  // header challenge at the end, which a program can answer.
  if ((ARequest.HttpVerb == HttpVerbGET || ARequest.HttpVerb == HttpVerbPOST) &&
      ARequest.AuthenticationType == authNone && M->Configured() &&
      (Doc.empty() || Doc.find(u".htm") != String::npos)) {
    if (TKvHTTPServerOIDC* O = FOIDC.get(); O->Configured()) {
      String RedirectUri;
      // The provider returns only to a registered address, so other requests leave with the
      // response as it is.
      if (ARequest.HttpVerb != HttpVerbGET ||
          !O->IsRedirectUri(ARequest.UrlData.Origin, ARequest.UrlData.SubPath, RedirectUri))
        return;
      // The pending token is created first because its id travels as state, by which
      // OpenIDCallback finds it again.
      const String Id = M->GenerateTokenRequest(&TKvHTTPServerOAuthToken::Make, RedirectUri, ARequest.RemoteIp);
      // Without a token URL there is nowhere to exchange a code, so the ID token is requested
      // directly; with one, a code is requested and GetToken redeems it. Both formats take the
      // same six values in the same order.
      const String Format1 = O->TokenUrl().empty()
                                 ? u"%s?client_id=%s&response_type=id_token&redirect_uri=%s&response_mode=form_post"
                                   u"&scope=openid&state=%s&nonce=%s"
                                 : u"%s?client_id=%s&response_type=code&redirect_uri=%s&response_mode=form_post"
                                   u"&scope=openid&state=%s&nonce=%s";
      // The values percent-encoded: a token id may hold "+", which a query reads as a blank.
      const String State = KvURLEncode(Id);
      const String Url = Format(Format1, {O->AuthorizeUrl(), KvURLEncode(O->ClientId()), KvURLEncode(RedirectUri),
                                          State, State});
      AResponse->StatusCode = 302;
      AResponse->StatusDescription = "OpenId Connect Authentication Redirect";
      AResponse->AddUnknownHeader("Location", AnsiOf(NoLineBreaks(Url)));
      AResponse->ContentType = "text/html";
      AResponse->SetResponseType(rtText);
      AResponse->SetResponseText(UTF8String(StringToUtf8(MetaRefresh(Url))));
      return;
    }
    if (ARequest.HttpVerb == HttpVerbGET) {
      // The token remembers the requested URL, and the cookie carries its id through the logon
      // page, so the browser can be sent back after the logon.
      const String Id = M->GenerateTokenRequest(ARequest.UrlData.URL, ARequest.RemoteIp);
      AResponse->AddCookie(ARequest.AuthTokenName, Id + TokenCookieAttributes(ARequest));
      AResponse->StatusCode = 302;
      AResponse->StatusDescription = "Form Authentication Redirect";
      AResponse->AddUnknownHeader("Location", AnsiOf(NoLineBreaks(M->LogonUrl())));
      AResponse->ContentType = "text/html";
      AResponse->SetResponseType(rtText);
      AResponse->SetResponseText(UTF8String(StringToUtf8(MetaRefresh(ARequest.UrlData.Origin + M->LogonUrl()))));
    } else {
      // Browsers usually follow a 302 after a POST with a GET, which would lose the posted data,
      // so a POST is refused outright.
      AResponse->AddCookie(ARequest.AuthTokenName, DeletedCookie);
      AResponse->StatusCode = 403;
      AResponse->StatusDescription = "Forbidden";
      AResponse->ContentType = "text/html";
      AResponse->SetResponseType(rtText);
      AResponse->SetResponseText(UTF8String("Forbidden"));
    }
    return;
  }
  const String Realm = FAuthenticationRealm;
  // An error of any type but Basic gets a Digest challenge. Its nonce is remembered by Issue,
  // because Use later accepts only nonces that are kept. With stale=true the client may repeat the
  // request with the password it already has.
  if (AError.AuthenticationType() == authBasic)
    AResponse->WwwAuthenticate = AnsiOf(u"Basic realm=\"" + Realm + u"\"");
  else
    AResponse->WwwAuthenticate = AnsiOf(u"Digest realm=\"" + Realm + u"\",qop=\"auth,auth-int\",nonce=\"" +
                                        FDigestNonces.Issue() + u"\",opaque=\"" + RandomTokenString(50) + u"\"" +
                                        (DigestNonceStale ? u",stale=true" : u""));
}

}  // namespace Korvane
