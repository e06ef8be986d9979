// Unit uKvHTTPClient, the OAuth 2.0 grants: direct token requests for the
// password and client-credentials grants, and the browser sign-in of the
// implicit and authorization-code grants, whose answer a loopback listener
// catches.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

#include "uKvBase64.h"
#include "uKvHTTPClient.h"
#include "uKvHTTPClient_Facades.h"
#include "uKvHTTPServer.h"
#include "uKvHTTPServer_Private.h"
#include "uKvJSON.h"
#include "uKvWindows.h"

namespace Korvane {

namespace {

// Handed to the event's WaitFor while the system browser is open. The path with an authorize form
// does not use it.
constexpr Cardinal SignInTimeOut = 30000;

// application/x-www-form-urlencoded over the UTF-8 bytes.
String FormEncode(const String& S) {
  // Works on bytes, not characters, so one character may give several escapes: "a b&é" becomes
  // "a+b%26%C3%A9". The loop variable is unsigned because isalnum and the shift below need bytes
  // from 0x80 up to be positive.
  static const char Hex[] = "0123456789ABCDEF";
  String R;
  for (unsigned char C : StringToUtf8(S)) {
    if (isalnum(C) || C == '-' || C == '.' || C == '_' || C == '*')
      R.push_back(char16_t(C));
    else if (C == ' ')
      R.push_back(u'+');
    else {
      R.push_back(u'%');
      R.push_back(char16_t(Hex[C >> 4]));
      R.push_back(char16_t(Hex[C & 15]));
    }
  }
  return R;
}

String QueryValue(const String& AQuery, const String& AName) { return KvOAuthQueryValue(AQuery, AName); }

// A value of the redirect answer, which the provider form-encoded.
String DecodedQueryValue(const String& AQuery, const String& AName) {
  // The pair is cut out before it is decoded, so an escaped "&" or "=" inside a value cannot be
  // taken for a separator.
  return KvURLDecode(AnsiString(StringToUtf8(QueryValue(AQuery, AName))));
}

// A PKCE code verifier: 64 characters of the unreserved ones, A-Z, a-z,
// 0-9, "-", ".", "_" and "~", from a cryptographically secure source.
String CodeVerifier() {
  static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  // The terminating NUL is left out of the count, or it could be picked as a character.
  constexpr unsigned N = sizeof Alphabet - 1;
  static_assert(N == 66);
  String R;
  unsigned char Buf[64];
  // One draw is seldom enough. About 198 of 256 bytes are kept, so 64 bytes give some 49
  // characters and the loop draws again. Without the cut at 198, the first 58 characters would
  // come up 4 times in 256 and the others 3 times.
  while (R.size() < 64) {
    if (RAND_bytes(Buf, sizeof Buf) != 1) throw Exception(u"The random source failed!");
    // Bytes from 198 (3 x 66) up are dropped so every character is equally likely.
    for (unsigned char B : Buf)
      if (B < 3 * N && R.size() < 64) R.push_back(char16_t(Alphabet[B % N]));
  }
  return R;
}

// The loopback addresses a redirect URI's host names (the redirect rules let
// only 127.0.0.1 and localhost through), for the listener's own listen list,
// so that no other host reaches it.
std::vector<String> LoopbackAddresses(const String& AURI) {
  if (LowerCase(KvDecodeURL(AURI).Hostname) == u"127.0.0.1") return {u"127.0.0.1"};
  return {u"127.0.0.1", u"::1"};
}

using TJSONDoc = std::unique_ptr<TKvJSONDocument, void (*)(TKvJSONDocument*)>;

TJSONDoc ParseJSON(const String& AText) {
  // The deleter calls Free, so the document is released on every way out, including an exception
  // while a value is being read.
  return TJSONDoc(TKvJSONDocument::CreateFromJSON(AText), [](TKvJSONDocument* D) { D->Free(); });
}

// The text at "$." + AName, empty when absent.
String JSONText(TKvJSONDocument* ADoc, const String& AName) {
  TKvJSONBase* Root = ADoc->RootValue();
  if (!Root) return String();
  TKvJSONBase* N = Root->SelectSingleNode(u"$." + AName, false);
  return N ? N->GetAsString() : String();
}

// base64url without padding of the SHA-256 of the verifier.
String CodeChallenge(const String& AVerifier) {
  // A SHA-256 digest has 32 bytes, which make 44 base64 characters with one "=" at the end; 43
  // remain once the padding is gone. The hash is taken over the verifier's text, the same text
  // that is later sent as code_verifier.
  const std::string V = StringToUtf8(AVerifier);
  unsigned char D[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(V.data()), V.size(), D);
  std::string R = KvEncodeBase64Url(D, sizeof D).Bytes();
  while (!R.empty() && R.back() == '=') R.pop_back();
  return Utf8ToString(R);
}

// The redirect URI rules, before any listener starts.
void CheckRedirectURI(const String& AURI, const String& AEmpty, const String& APrefix) {
  if (AURI.empty()) throw Exception(AEmpty);
  // Lower case is used for the comparison only, so the URI keeps its own spelling. The colon
  // belongs to the prefix, which makes a port mandatory and stops a longer host name that merely
  // begins with localhost.
  const String L = LowerCase(AURI);
  if (!L.starts_with(u"http://localhost:") && !L.starts_with(u"http://127.0.0.1:")) throw Exception(APrefix);
  if (AURI.ends_with(u"/")) throw Exception(u"The OAuth redirect may not end with \"/\"!");
}

// Keeps everything up to and including the last slash, since a listener is bound to a path prefix:
// a URI ending in ":8080/auth/cb" gives an address ending in ":8080/auth/".
String ListenerAddress(const String& AURI) { return AURI.substr(0, AURI.rfind(u'/') + 1); }

void RaiseRequestBufferSize() {
  // Raises the shared size to at least 8192 and never lowers it. When another thread changes the
  // value first, the failed exchange reloads Cur and the test is made again: 4096 becomes 8192,
  // while 16384 stays.
  Cardinal Cur = RequestBufferSize.load();
  while (Cur < 8192 && !RequestBufferSize.compare_exchange_weak(Cur, 8192)) {
  }
}

// A token endpoint's answer to a direct grant: the token, or the error.
void ReadTokenAnswer(TKvOAuth* AOAuth, const TIntf<IKvHTTPResponse>& AResponse, bool ACodeGrant) {
  const TKvHTTPStatus St = AResponse->GetStatus();
  const String Body = AResponse->GetResponse();
  // Failures are reported by kind of grant. A code grant throws EKvHTTPException with the status
  // code, a direct grant EKvHTTPInvalidArgument with the text alone.
  if (St.StatusCode != 200) {
    if (Body.empty()) AResponse->CheckError();
    String Msg;
    // A direct grant's body is always tried as JSON, a code grant's only if it starts with "{". If
    // parsing fails, the message is the whole body for a direct grant and the status text for a
    // code grant.
    if (!ACodeGrant || Body.starts_with(u"{")) {
      try {
        Msg = JSONText(ParseJSON(Body).get(), u"error_description");
      } catch (const Exception&) {
        Msg = ACodeGrant ? St.StatusMsg : Body;
      }
    } else
      Msg = Body;
    if (ACodeGrant) throw EKvHTTPException(Msg, St.StatusCode);
    throw EKvHTTPInvalidArgument(Msg);
  }
  TJSONDoc D = ParseJSON(Body);
  const String Token = JSONText(D.get(), u"access_token");
  Integer ExpiresIn = 0;
  TryStrToInt(JSONText(D.get(), u"expires_in"), ExpiresIn);
  AOAuth->SetAccessToken(Token, Cardinal(ExpiresIn));
}

// Answers every request "OK".
class TKvRedirectServer : public TKvHTTPServer {
 public:
  // Lets TestRedirectURL check an address without a sign-in: no state is read and no event is set,
  // unlike in TKvHTTPClientBase::HTTPServerOnResponse.
  explicit TKvRedirectServer(TComponent* AOwner) : TKvHTTPServer(AOwner) {
    SetOnResponse([](TKvCustomHTTPServer*, PKvHTTPServerRequest, TKvHTTPServerResponse* R) {
      R->StatusCode = 200;
      R->StatusDescription = "OK";
      R->ContentType = "text/html";
      R->SetResponseText(UTF8String("<html><body>OK</body></html>"));
    });
  }
};

}  // namespace

// Walks the pairs between "&" signs and returns the first whose name matches exactly, case
// included. The value is still encoded. For "a=1&b&c=x=y", "c" gives "x=y" because only the first
// "=" splits; "b" gives an empty string, just as an absent name does.
String KvOAuthQueryValue(const String& AQuery, const String& AName) {
  size_t S = 0;
  while (S <= AQuery.size()) {
    size_t Amp = AQuery.find(u'&', S);
    if (Amp == String::npos) Amp = AQuery.size();
    const String Pair = AQuery.substr(S, Amp - S);
    // At the last pair Amp equals the size, so S becomes size + 1 and ends the loop.
    S = Amp + 1;
    const size_t Eq = Pair.find(u'=');
    if (Pair.substr(0, Eq) == AName) return Eq == String::npos ? String() : Pair.substr(Eq + 1);
  }
  return String();
}

void TKvOAuth::RegisterLocalhost() {
  // The list belongs to the machine's HTTP configuration, so the elevation is tested before
  // anything is opened.
  if (KvGetElevationLevel() != TKvElevationLevel::elFull)
    throw Exception(u"127.0.0.1 can only be added to the \"IP Listen List\" from a process which has elevated access!");
  std::unique_ptr<TKvHTTPServerConfiguration, void (*)(TKvHTTPServerConfiguration*)> Config(
      New<TKvHTTPServerConfiguration>(nullptr), [](TKvHTTPServerConfiguration* C) { C->Free(); });
  // Added only when absent, so repeated calls leave a single entry.
  if (Config->IPListenList()->IndexOf(u"127.0.0.1") < 0) Config->IPListenList()->Add(u"127.0.0.1");
}

// Tries the address for real: it starts a listener on it, sends one request through a WinHTTP
// client and expects status 200. Failures are not thrown to the caller; they come back as false
// with the reason in AMessage.
bool TKvOAuth::TestRedirectURL(const String& AURL, String& AMessage) {
  AMessage.clear();
  bool Result = false;
  TKvRedirectServer* Server = New<TKvRedirectServer>(nullptr);
  RaiseRequestBufferSize();
  try {
    CheckRedirectURI(AURL, u"No URL Specified!",
                     u"The OAuth redirect URI must start with \"http://localhost:\"! or \"http://127.0.0.1:\"!");
    // The listen list and the bindings are set before SetActive, so the server comes up on the
    // loopback addresses and with this one binding only.
    Server->Settings().ListenAddresses = LoopbackAddresses(AURL);
    Server->Bindings()->Clear();
    Server->Bindings()->Add(ListenerAddress(AURL));
    Server->SetActive(true);
    TIntf<IKvHTTPClient> Client(New<TKvHTTPClient>(true));
    auto* Base = dynamic_cast<TKvHTTPClientBase*>(Client->GetAsComponent());
    TIntf<IKvHTTPResponse> R = Base->Request(httpGET, AURL + u"?test", false);
    if (R->GetStatus().StatusCode != 200) throw Exception(u"Failed to start the local redirect service!");
    AMessage = Format(u"\"%s\" can be used as an OAuth Redirect URI.", {AURL});
    Result = true;
  } catch (const Exception& E) {
    AMessage = E.Message();
    if (auto H = dynamic_cast<const EKvHTTPException*>(&E); H && H->ErrorCode() == 5)
      AMessage += u"\r\nTry a different port!";
  } catch (const std::exception& E) {
    AMessage = Utf8ToString(E.what());
  }
  Server->Free();
  return Result;
}

// Handles each request to the sign-in listener: the self-test, the provider's redirect, and the
// reload that the page's script may cause. It passes its result to GetOAuthAccessToken through
// FOAuthRedirectQuery and FOAuthEvent.
void TKvHTTPClientBase::HTTPServerOnResponse(TKvCustomHTTPServer*, TKvHTTPServerRequest* ARequest,
                                             TKvHTTPServerResponse* AResponse) {
  TIntf<IKvHTTPOAuthAutorizeForm> Form;
  String State;
  {
    // Form and state are copied under the lock, as the thread that runs the sign-in writes them.
    // The copies are used after it is released, so Close is never called with the lock held.
    std::lock_guard<std::mutex> G(FOAuthLock);
    Form = FOAuthForm;
    State = FOAuthState;
  }
  std::string Page = "<html><body>";
  for (Integer I = 0; I < FOAuth->SuccessMessage()->Count(); ++I)
    Page += StringToUtf8(FOAuth->SuccessMessage()->Strings(I));
  // An implicit grant returns its token after "#", a part that browsers do not send to a server.
  // The script loads the page again with "?" instead, so "cb#access_token=abc" arrives as
  // "cb?access_token=abc". Without a "#" it closes the window.
  if (!Form)
    Page +=
        "<script>if (window.location.href.indexOf('#') < 0) { window.close(); } else { "
        "window.location.replace(window.location.href.replace('#', '?')); }</script>";
  Page += "</body></html>";
  AResponse->StatusCode = 200;
  AResponse->StatusDescription = "OK";
  AResponse->ContentType = "text/html";
  AResponse->SetResponseText(UTF8String(Page));
  const String Query = ARequest->UrlData.QueryString;
  // The request that GetOAuthAccessToken sends to its own listener. It carries no state and so
  // must be answered before the state check.
  if (Query == u"test") {
    FOAuthEvent->SetEvent();
    if (Form) Form->Close();
    return;
  }
  // The first load of an implicit answer arrives like this, its data still behind the "#". The
  // page is served but nothing is signalled, so the sign-in goes on waiting for the reload.
  if (Query.empty()) return;
  // An answer to another sign-in than ours is refused, and the flow waits on.
  if (DecodedQueryValue(Query, u"state") != State) {
    AResponse->StatusCode = 400;
    AResponse->StatusDescription = "Bad Request";
    AResponse->SetResponseText(UTF8String("<html><body>Bad Request</body></html>"));
    return;
  }
  {
    // The query is stored before the event is set; a thread woken by the event would otherwise
    // find it empty.
    std::lock_guard<std::mutex> G(FOAuthLock);
    FOAuthRedirectQuery = Query;
  }
  FOAuthEvent->SetEvent();
  if (Form) Form->Close();
}

// Returns the held token while it is valid, else gets a new one by the configured grant. Password
// and client-credentials grants need one POST. The other two start a loopback listener, open the
// authorize page and wait for its redirect; the code grant then exchanges the code for a token.
String TKvHTTPClientBase::GetOAuthAccessToken() {
  // A call made while a token is being requested gets the token held so far, expired or not,
  // instead of starting another request inside the first.
  if (FRequestingToken) return FOAuth->AccessToken().FToken;
  struct TFlag {
    bool& F;
    ~TFlag() { F = false; }
  } Flag{FRequestingToken = true};
  if (!FOAuth->AccessToken().GetExpired()) return FOAuth->AccessToken().FToken;
  TKvOAuth* O = FOAuth;
  // Parameter names pass through the alias table, so a provider with other names can be served.
  // Names written out directly, such as username or state, cannot be renamed.
  auto A = [O](const char16_t* AName) { return O->GetParamAlias(AName); };
  if (O->AppID().empty()) throw EKvHTTPInvalidArgument(u"OAuth/OpenId Requires an AppID!");
  String P = A(u"client_id") + u"=" + FormEncode(O->AppID());
  // Kept apart from P because P also goes into the browser's address, while the secret belongs
  // only in the body of a token request.
  String SecretPair;
  if (!O->ClientSecret().empty()) SecretPair = u"&" + A(u"client_secret") + u"=" + FormEncode(O->ClientSecret());
  // Stays empty for the implicit and code grants; the test of Grant further down picks the path by
  // this.
  const String Grant = O->GrantType() == oagtPassword            ? u"password"
                       : O->GrantType() == oagtClientCredentials ? u"client_credentials"
                                                                 : String();
  String Tail;
  if (O->GrantType() == oagtPassword || O->GrantType() == oagtClientCredentials) {
    if (FCredentials->UserName().empty())
      throw EKvHTTPInvalidArgument(
          u"A username is required for the \"Password\" and \"ClientCredentials\" granttypes!");
    Tail += u"&username=" + FormEncode(FCredentials->UserName());
    if (!FCredentials->Password().empty()) Tail += u"&password=" + FormEncode(FCredentials->Password());
    Tail += u"&" + A(u"grant_type") + u"=" + Grant;
  } else if (O->GrantType() == oagtAuthorize)
    Tail += u"&grant_type=authorization_code&redirect_uri=" + FormEncode(O->RedirectURI());
  else
    Tail += u"&" + A(u"redirect_uri") + u"=" + FormEncode(O->RedirectURI());
  const String Scope = O->Scope().empty() ? String() : u"&" + A(u"scope") + u"=" + FormEncode(O->Scope());
  if (!Grant.empty()) {
    const String Body = P + SecretPair + Scope + Tail;
    ReadTokenAnswer(O, Request(httpPOST, O->TokenEndpoint(), Body, u"application/x-www-form-urlencoded", false),
                    false);
    return O->AccessToken().FToken;
  }
  // Implicit and authorization-code grants: the user signs in in the browser.
  const bool Implicit = O->GrantType() == oagtImplicit;
  CheckRedirectURI(O->RedirectURI(), u"The OAuth redirect is mandatory!",
                   u"The OAuth redirect URI must start with \"http://localhost:\"!");
  // Made anew for each sign-in. The authorize address carries only its hash, and the verifier
  // itself follows in the token request, which ties the two together.
  const String Verifier = Implicit ? String() : CodeVerifier();
  {
    // A new state makes late answers to an earlier sign-in fail the check in HTTPServerOnResponse,
    // and the cleared query keeps an old answer from being read as this one.
    std::lock_guard<std::mutex> G(FOAuthLock);
    FOAuthState = RandomTokenString(32);
    FOAuthRedirectQuery.clear();
  }
  std::unique_ptr<TKvHTTPServer, void (*)(TKvHTTPServer*)> Server(New<TKvHTTPServer>(nullptr),
                                                                  [](TKvHTTPServer* S) { S->Free(); });
  String Query;
  {
    Server->SetOnResponse([this](TKvCustomHTTPServer* S, PKvHTTPServerRequest R, TKvHTTPServerResponse* Resp) {
      HTTPServerOnResponse(S, R, Resp);
    });
    RaiseRequestBufferSize();
    Server->Settings().ListenAddresses = LoopbackAddresses(O->RedirectURI());
    Server->Bindings()->Clear();
    Server->Bindings()->Add(ListenerAddress(O->RedirectURI()));
    Server->SetActive(true);
    // Stops the listener on every way out of the block. Its destructor swallows errors, since an
    // exception leaving a destructor would end the program.
    struct TStop {
      TKvHTTPServer* S;
      ~TStop() {
        try {
          S->SetActive(false);
        } catch (...) {
        }
      }
    } Stop{Server.get()};
    if (Request(httpGET, O->RedirectURI() + u"?test", false)->GetStatus().StatusCode != 200)
      throw EKvHTTPAuthenticationFailure(authOAuth2, u"Failed to start the local redirect service!", 401);
    // The self-test just above has set this event through HTTPServerOnResponse. Without the reset,
    // the wait below would return at once, before the user has signed in.
    FOAuthEvent->ResetEvent();
    String Url = O->AuthEndpoint() + u"?" + P + Scope + Tail + u"&" + A(u"response_type") +
                 (Implicit ? u"=token" : u"=code");
    {
      std::lock_guard<std::mutex> G(FOAuthLock);
      Url += u"&state=" + FormEncode(FOAuthState);
    }
    if (!Implicit) Url += u"&code_challenge=" + CodeChallenge(Verifier) + u"&code_challenge_method=S256";
    TIntf<IKvHTTPOAuthAutorizeForm> Form = KvOnGetOAuthAuthorizeForm ? KvOnGetOAuthAuthorizeForm() : nullptr;
    if (!Form) {
      KvShellExecOpenWebSite(Url);
      if (FOAuthEvent->WaitFor(SignInTimeOut) != wrSignaled)
        throw EKvHTTPAuthenticationFailure(
            authOAuth2, u"Failed to get an access token withing the specified timeout!", 401);
    } else {
      {
        // Published before Navigate so that the handler can close the form as soon as the answer
        // is in.
        std::lock_guard<std::mutex> G(FOAuthLock);
        FOAuthForm = Form;
      }
      try {
        // An error in the form is not reported here. If no answer was caught, the query is still
        // empty and the check of Value below throws.
        Form->Navigate(Url);
      } catch (...) {
      }
      Form->Close();
      std::lock_guard<std::mutex> G(FOAuthLock);
      FOAuthForm = nullptr;
    }
    // Declared after Stop, so the lock is released before the listener is stopped.
    std::lock_guard<std::mutex> G(FOAuthLock);
    Query = FOAuthRedirectQuery;
  }
  Server.reset();
  const String Value = DecodedQueryValue(Query, A(Implicit ? u"access_token" : u"code"));
  // A refused sign-in carries no token or code. The provider's error_description becomes the
  // message when there is one.
  if (Value.empty()) {
    const String Description = DecodedQueryValue(Query, u"error_description");
    throw EKvHTTPAuthenticationFailure(authOAuth2, Description.empty() ? u"Failed to get an access token!" : Description,
                                       401);
  }
  if (Implicit) {
    String ExpiresIn = DecodedQueryValue(Query, A(u"expires_in"));
    // An answer that gives no lifetime is taken as valid for 3600 seconds.
    if (ExpiresIn.empty()) ExpiresIn = u"3600";
    Integer Seconds = 3600;
    TryStrToInt(ExpiresIn, Seconds);
    O->SetAccessToken(Value, Cardinal(Seconds));
    return O->AccessToken().FToken;
  }
  // Tail repeats the redirect_uri of the authorize request, which OAuth requires to be the same in
  // both. The client secret, if set, joins only here.
  const String Body = P + SecretPair + Scope + Tail + u"&" + A(u"code") + u"=" + FormEncode(Value) +
                      u"&code_verifier=" + FormEncode(Verifier);
  ReadTokenAnswer(O, Request(httpPOST, O->TokenEndpoint(), Body, u"application/x-www-form-urlencoded", false), true);
  return O->AccessToken().FToken;
}

}  // namespace Korvane
