// The dispatcher of the application server: request and response logging,
// cross-origin headers, preflight, the protocol of the first path segment,
// the policy documents and the error reply of each protocol.
#include <algorithm>
#include <chrono>
#include <memory>

#include "RtlHTTPApp.h"
#include "uKvAppServer.h"
#include "uKvAppServer_Modules.h"
#include "uKvAppServer_SessionManager.h"
#include "uKvAppServer_SOAP_Private.h"
#include "uKvXMLUtils.h"

namespace Korvane {

namespace {

struct TFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

constexpr char CClientAccessPolicy[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>  <access-policy>    <cross-domain-access>      <policy>        "
    "<allow-from http-request-headers=\"*\">          <domain uri=\"*\" />        </allow-from>        <grant-to>  "
    "        <resource path=\"/\" include-subpaths=\"true\"/>        </grant-to>      </policy>    "
    "</cross-domain-access>  </access-policy>";
constexpr char CCrossDomain[] =
    "<?xml version=\"1.0\"?>"
    "<!DOCTYPE cross-domain-policy SYSTEM \"http://www.adobe.com/xml/dtds/cross-domain-policy.dtd\">"
    "<cross-domain-policy>  <allow-http-request-headers-from domain=\"*\" headers=\"SOAPAction,Content-Type\"/>"
    "</cross-domain-policy>";
constexpr char CJSONContentType[] = "application/json; charset=utf-8";
constexpr Integer CMaxLoggedBody = 1021;

AnsiString AnsiOf(const String& S) { return AnsiString(RtlEncodeString(S, 0).Bytes()); }

// The header names and values every answer (or every answer of a protocol)
// carries, made once rather than for each request.
struct TFixedHeaders {
  const AnsiString UACompatible{"X-UA-Compatible"}, IEEdge{"IE=edge"};
  const AnsiString AllowOrigin{"Access-Control-Allow-Origin"}, AnyOrigin{"*"};
  const AnsiString AllowHeaders{"Access-Control-Allow-Headers"},
      AllowedHeaders{"Authorization, Origin, x-csrftoken, x-requested-with, Content-Type, Accept"};
  const AnsiString AllowCredentials{"Access-Control-Allow-Credentials"}, True{"true"};
  const AnsiString CacheControl{"Cache-Control"}, NoCache{"no-cache, no-store"};
  const AnsiString MaxAge{"Access-Control-Max-Age"}, MaxAgeValue{"1000"};
  const AnsiString AllowMethods{"Access-Control-Allow-Methods"};
  const AnsiString GetPostOptions{"GET, POST, OPTIONS"}, GetOptions{"GET, OPTIONS"}, GetOptionsHead{"GET, OPTIONS, HEAD"};
  const AnsiString AllVerbs{"POST, GET, PUT, DELETE, PATCH, OPTIONS"};
  const AnsiString AllVerbsHead{"POST, GET, PUT, DELETE, PATCH, OPTIONS, HEAD"};
  const AnsiString JSONContentType{CJSONContentType};
};

const TFixedHeaders& Fixed() {
  static const TFixedHeaders LHeaders;
  return LHeaders;
}
String TextOf(const AnsiString& A) { return RtlDecodeBytes(A.data(), A.size(), 0); }

String Header(PKvHTTPServerRequest ARequest, const String& AHeader) {
  return ARequest->GetUnknownHeaderValue ? TextOf(ARequest->GetUnknownHeaderValue(AHeader)) : String();
}

// The file path without its first character, each character a file or
// thread name cannot hold as "-".
String LogPathOf(const String& AFilePath) {
  String R = AFilePath.empty() ? String() : AFilePath.substr(1);
  for (Char& C : R)
    if (C < 32 || C == u'"' || C == u'*' || C == u'/' || C == u':' || C == u'<' || C == u'>' || C == u'?' ||
        C == u'\\' || C == u'|')
      C = u'-';
  return R;
}

bool IsSecretName(const String& AName) {
  return LowerCase(AName).find(u"password") != String::npos || AName == u"sessionId" || AName == u"sessionHeader";
}

// The text with every occurrence of the session's id replaced by its hash.
String WithoutSessionId(String AText, TKvAppServerSession* ASession) {
  if (!ASession) return AText;
  const String LId = ASession->GetSessionId();
  if (LId.empty()) return AText;
  const String LHash = ASession->SessionHash();
  for (size_t P = AText.find(LId); P != String::npos; P = AText.find(LId, P + LHash.size()))
    AText.replace(P, LId.size(), LHash);
  return AText;
}

// name=value pieces with the values of secret names as "***".
String MaskedForm(const String& AText) {
  String R;
  size_t LStart = 0;
  while (LStart <= AText.size()) {
    size_t LEnd = AText.find(u'&', LStart);
    if (LEnd == String::npos) LEnd = AText.size();
    const String LPiece = AText.substr(LStart, LEnd - LStart);
    const size_t LEq = LPiece.find(u'=');
    if (LEq != String::npos && IsSecretName(KvURLDecode(RawByteString(StringToUtf8(LPiece.substr(0, LEq)), CP_UTF8))))
      R += LPiece.substr(0, LEq + 1) + u"***";
    else
      R += LPiece;
    if (LEnd < AText.size()) R += u'&';
    LStart = LEnd + 1;
  }
  return R;
}

// XML text with the content of each element of a secret name (local name,
// without its prefix) as "***".
String MaskedXML(const String& AText) {
  String R;
  size_t LPos = 0;
  for (;;) {
    const size_t LOpen = AText.find(u'<', LPos);
    if (LOpen == String::npos || LOpen + 1 >= AText.size()) break;
    const Char C = AText[LOpen + 1];
    const size_t LClose = AText.find(u'>', LOpen);
    if (LClose == String::npos) break;
    if (C == u'/' || C == u'?' || C == u'!' || AText[LClose - 1] == u'/') {
      R += AText.substr(LPos, LClose + 1 - LPos);
      LPos = LClose + 1;
      continue;
    }
    size_t LEnd = LOpen + 1;
    while (LEnd < LClose && AText[LEnd] != u' ' && AText[LEnd] != u'\t' && AText[LEnd] != u'\r' &&
           AText[LEnd] != u'\n')
      ++LEnd;
    const String LName = AText.substr(LOpen + 1, LEnd - LOpen - 1);
    const size_t LColon = LName.find(u':');
    R += AText.substr(LPos, LClose + 1 - LPos);
    LPos = LClose + 1;
    if (IsSecretName(LColon == String::npos ? LName : LName.substr(LColon + 1))) {
      const size_t LNext = AText.find(u'<', LPos);
      R += u"***";
      LPos = LNext == String::npos ? AText.size() : LNext;
    }
  }
  return R + AText.substr(std::min(LPos, AText.size()));
}

// Whether a secret was masked.
bool MaskJSON(TKvJSONBase* ANode) {
  if (!ANode) return false;
  if (auto* LMember = dynamic_cast<TKvJSONMember*>(ANode)) {
    if (!IsSecretName(LMember->GetName())) return MaskJSON(LMember->GetValueObj());
    LMember->CreateValue(jsString)->SetAsString(u"***");
    return true;
  }
  bool LMasked = false;
  for (TKvJSONBase* LChild : ANode->Objects()) LMasked = MaskJSON(LChild) || LMasked;
  return LMasked;
}

// The JSON text formatted with its secrets masked; raises on text that is no JSON.
String FormattedJSON(const String& AText) {
  std::unique_ptr<TKvJSONDocument, TFree> LDoc(TKvJSONDocument::CreateFromJSON(KvJSONString(AText)));
  MaskJSON(LDoc.get());
  return LDoc->GetFormattedJSON();
}

// JSON logged as it came: formatted only when that masks a secret, so that
// an array body ("[{"password": ...}]") keeps it out of the log too.
String UnformattedJSON(const String& AText) {
  try {
    std::unique_ptr<TKvJSONDocument, TFree> LDoc(TKvJSONDocument::CreateFromJSON(KvJSONString(AText)));
    if (MaskJSON(LDoc.get())) return LDoc->GetFormattedJSON();
  } catch (const Exception&) {
    // no JSON: nothing to mask
  }
  return AText;
}

String HTMLEscaped(const String& AText) {
  String R;
  R.reserve(AText.size());
  for (const Char C : AText) switch (C) {
      case u'<': R += u"&lt;"; break;
      case u'>': R += u"&gt;"; break;
      case u'&': R += u"&amp;"; break;
      case u'"': R += u"&quot;"; break;
      default: R += C;
    }
  return R;
}

// A JavaScript identifier path: letters, digits, "_", "$" and "." (not first).
bool IsCallbackName(const String& AName) {
  if (AName.empty() || AName[0] == u'.') return false;
  for (const Char C : AName)
    if (!((C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') || C == u'_' ||
          C == u'$' || C == u'.'))
      return false;
  return true;
}

String ParamText(TKvAppServerQueryParams* AParams, const String& AName) {
  if (!AParams) return String();
  try {
    return AParams->ValueOfField(AName, false);
  } catch (const Exception&) {
    return String();
  }
}

// Whether the request's body is a SOAP 1.2 envelope.
bool IsSOAP12Request(PKvHTTPServerRequest ARequest) {
  TIntf<IKvBodyContent> LBody;
  try {
    if (!ARequest->GetBody || !ARequest->GetBody(LBody) || !LBody) return false;
    return KvSOAPEnvelopeNamespaceOf(StringToUtf8(LBody->AsString())) == SKvSOAP12EnvelopeNamespace;
  } catch (const Exception&) {
    return false;  // an unreadable body gets the 1.1 fault
  }
}

// "a:b:c:ID-x:y" gives ID: three pieces dropped, the fourth up to its "-".
String IdOfSessionIdHeader(const String& AValue) {
  String T = AValue;
  for (int I = 0; I < 3; ++I) {
    const size_t P = T.find(u':');
    if (P == String::npos) return String();
    T = T.substr(P + 1);
  }
  const size_t LEnd = T.find(u':');
  if (LEnd == String::npos) return String();
  T.resize(LEnd);
  const size_t LDash = T.find(u'-');
  if (LDash != String::npos) T.resize(LDash);
  return T;
}

// The quoted value of the first "opaque" of a Digest Authorization header.
String DigestOpaque(const String& AAuthorization) {
  const size_t P = AAuthorization.find(u"opaque");
  if (P == String::npos) return String();
  const size_t Q1 = AAuthorization.find(u'"', P);
  if (Q1 == String::npos) return String();
  const size_t Q2 = AAuthorization.find(u'"', Q1 + 1);
  if (Q2 == String::npos) return String();
  return AAuthorization.substr(Q1 + 1, Q2 - Q1 - 1);
}

void SetText(TKvHTTPServerResponse* AResponse, const String& AText) {
  AResponse->SetResponseType(rtText);
  AResponse->SetResponseText(UTF8String(StringToUtf8(AText)));
}

}  // namespace

struct TKvAppServer::TDispatch {
  TDispatch(TKvCustomHTTPServer* ASender, PKvHTTPServerRequest ARequest, TKvHTTPServerResponse* AResponse)
      : Sender(ASender), Request(ARequest), Response(AResponse) {}
  TKvCustomHTTPServer* Sender;
  PKvHTTPServerRequest Request;
  TKvHTTPServerResponse* Response;
  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
  String Verb, LogPath, RequestId;
  bool Detailed = false;
  bool Entered = false;  // the request's EnterMethod was written: its ExitMethod follows
  String Protocol, SubPath;
  std::unique_ptr<TKvAppServerQueryParams, TFree> Params;
  TIntf<IKvAppServerSession> SessionRef;  // keeps the found or temporary session for the request
};

bool TKvAppServer::DetailedMode() const {
  const TKvLogLevel L = FReqLogger->GetLevel();
  return L == FResLogger->GetLevel() && (L == llAll || L == llTrace);
}

void TKvAppServer::LogRequest(TDispatch& D) {
  // The texts are built only for a logger that writes them.
  if (!FReqLogger->WillLog(llTrace)) return;
  const String& LQuery = D.Request->UrlData.QueryString;
  if (!D.Detailed) {
    FReqLogger->Log(llTrace,
                    Format(u"REQ: %s; %s %s", {D.RequestId, D.Verb, D.LogPath + u"?" + MaskedForm(LQuery)}));
    return;
  }
  D.Entered = true;
  FReqLogger->EnterMethod(D.Verb + D.LogPath + (LQuery.empty() ? String() : u"?" + MaskedForm(LQuery)), llTrace);
  TIntf<IKvBodyContent> LBody;
  if (!D.Request->GetBody || !D.Request->GetBody(LBody) || !LBody) return;
  const String LType = LBody->GetContentType();
  const Int64 LSize = LBody->GetSize();
  const String LCaption = u"Body (" + LType + u")";
  if (LType.starts_with(u"application/json")) {
    String LText = LBody->AsString();
    if (LText.starts_with(u'{')) try {
        LText = FormattedJSON(LText);
      } catch (const Exception&) {
        // logged as it came
      }
    else
      LText = UnformattedJSON(LText);
    FReqLogger->LogValue(llTrace, LCaption, TValue::From(LText));
  } else if (LType.starts_with(u"application/octet-stream")) {
    FReqLogger->Log(llTrace, u"Binary Body (Size= " + IntToStr(LSize) + u")");
  } else if (LType.starts_with(u"application/x-www-form-urlencoded")) {
    FReqLogger->LogValue(llTrace, LCaption, TValue::From(MaskedForm(LBody->AsString())));
  } else if (LSize <= CMaxLoggedBody) {
    FReqLogger->LogValue(llTrace, LCaption, TValue::From(MaskedXML(LBody->AsString())));
  } else {
    // Masked before the cut, so that a cut tag cannot let a secret through.
    FReqLogger->LogValue(llTrace, u"Body (" + LType + u"; Size: " + IntToStr(LSize) + u")",
                         TValue::From(MaskedXML(LBody->AsString()).substr(0, CMaxLoggedBody) + u"..."));
  }
}

void TKvAppServer::LogResponse(TDispatch& D) {
  if (!(D.Detailed ? FReqLogger : FResLogger)->WillLog(llTrace)) return;
  const TKvLogLevel LLevel = FResLogger->GetLevel();
  if (LLevel != llAll && LLevel != llTrace) return;
  try {
    TKvHTTPServerResponse* R = D.Response;
    const String LType = TextOf(R->ContentType);
    String T;
    if (LType.starts_with(u"application/json")) {
      // A stream is read from its position to its end, and put back.
      bool LIsStream = false;
      std::string LBytes;
      if (R->ResponseType() == rtStream && R->ResponseStream() && R->ResponseStream()->Size() > 0) {
        LIsStream = true;
        TStream* S = R->ResponseStream();
        const Int64 LPos = S->Position();
        LBytes.resize(size_t(std::max<Int64>(S->Size() - LPos, 0)));
        try {
          if (!LBytes.empty()) S->ReadBuffer(LBytes.data(), Int64(LBytes.size()));
        } catch (...) {
          S->SetPosition(LPos);
          throw;
        }
        S->SetPosition(LPos);
      }
      // An answer's secrets (a logon's sessionId) are masked as a request's are.
      try {
        if (R->ResponseType() == rtText)
          T = FormattedJSON(Utf8ToString(R->ResponseText().Bytes()));
        else if (LIsStream)
          T = !LBytes.empty() && LBytes[0] == '{' ? FormattedJSON(Utf8ToString(LBytes))
                                                  : UnformattedJSON(Utf8ToString(LBytes));
      } catch (const Exception&) {
        T = Utf8ToString(R->ResponseText().Bytes());
      }
    } else if (R->ResponseType() == rtText) {
      T = Utf8ToString(R->ResponseText().Bytes());
      if (LType.starts_with(u"application/x-www-form-urlencoded")) T = MaskedForm(T);
    }
    // A logon's answer holds the id: the log shows its hash.
    TKvAppServerSession* const LSession = Session();
    T = WithoutSessionId(T, LSession);
    if (D.Detailed) {
      if (!T.empty() && LSession)
        T = u"SessionId: " + LSession->SessionHash() + u"\r\nLogonName: " + LSession->GetLogonName() + u"\r\n\r\n" + T;
      if (!T.empty()) FReqLogger->LogValue(llTrace, u"Response", TValue::From(T));
    } else {
      const auto LMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - D.Start).count();
      FResLogger->Log(llTrace, Format(u"RES: %s (%d msec); %s", {D.RequestId, Integer(LMs), D.LogPath}), Variant(T));
    }
  } catch (const Exception& E) {
    FResLogger->Error(u"HTTPServerResponse " + E.ClassName() + u": " + E.Message());
  }
}

void TKvAppServer::ErrorReply(TDispatch& D, const Exception& E) {
  TKvHTTPServerResponse* R = D.Response;
  const String LClass = E.ClassName();
  const String M = E.Message();
  if (const auto* H = dynamic_cast<const EKvHTTPException*>(&E)) {
    FSrvLogger->Warn(M);
    R->StatusCode = H->HTTPStatus().StatusCode;
    R->StatusDescription = AnsiOf(HTTPEncode(M));
  } else {
    FSrvLogger->Fatal(E);
    R->StatusCode = 500;
    R->StatusDescription = AnsiOf(HTTPEncode(Format(u"Internal Server Error (%s)", {LClass})));
  }
  String C;
  if (const auto* A = dynamic_cast<const EKvAppServerHTTPException*>(&E))
    C = A->ErrorCodeText();
  else if (const auto* K = dynamic_cast<const EKvException*>(&E))
    C = IntToStr(K->ErrorCode());
  else
    C = IntToStr(R->StatusCode);
  auto JSONBody = [](const String& AClass, const String& ACode, const String& AMessage) {
    return Format(u"{\"className\":\"%s\",\"errorCode\":\"%s\",\"errorMessage\":\"%s\"}",
                  {AClass, KvStrToJSON(ACode), KvStrToJSON(AMessage)});  // an application's code may hold request text
  };
  const String LType = TextOf(R->ContentType);
  String LBody;
  if (LType.starts_with(u"application/json")) {
    LBody = JSONBody(LClass, C, M);
  } else if (SameText(D.Protocol, u"SOAP") && IsSOAP12Request(D.Request)) {
    // A SOAP 1.2 client cannot read a 1.1 fault.
    const String X = KvStrToXML(M, false, false);
    R->ContentType = SKvSOAP12ContentType;
    LBody = Format(
        u"<soap:Envelope xmlns:soap=\"%s\"><soap:Body><soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value>"
        u"</soap:Code><soap:Reason><soap:Text xml:lang=\"en\">%s</soap:Text></soap:Reason><soap:Detail><faultdetails>"
        u"<errorcode>%s</errorcode><message>%s</message></faultdetails></soap:Detail></soap:Fault></soap:Body>"
        u"</soap:Envelope>",
        {String(SKvSOAP12EnvelopeNamespace), X, KvStrToXML(LClass, false, false), X});
  } else if (SameText(D.Protocol, u"SOAP")) {
    const String X = KvStrToXML(M, false, false);
    LBody = u"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">" +
            Format(
                u"<soap:Body><soap:Fault><faultcode>soap:Server</faultcode><faultstring>%s</faultstring>"
                u"<faultActor>%s</faultActor><detail><faultdetails><errorcode>%s</errorcode><message>%s</message>"
                u"</faultdetails></detail></soap:Fault></soap:Body></soap:Envelope>",
                {X, KvStrToXML(D.SubPath, false, false), KvStrToXML(LClass, false, false), X});
  } else if (LType.starts_with(u"text/xml")) {
    LBody = Format(u"<Error><ClassName>%s</ClassName><ErrorCode>%s</ErrorCode><ErrorMessage>%s</ErrorMessage></Error>",
                   {KvStrToXML(LClass, false, false), KvStrToXML(C, false, false), KvStrToXML(M, false, false)});
  } else if (LType.starts_with(u"text/html")) {
    const String N = LClass.size() >= 3 && LClass.substr(1, 2) == u"Kv" ? LClass.substr(3) : LClass.substr(1);
    LBody = u"<html><body><h2>Error: " + HTMLEscaped(N) + u"</h2><div>" + HTMLEscaped(M) + u"</div></body></html>";
  } else if (LType.starts_with(u"application/javascript")) {
    String LCallback = ParamText(D.Params.get(), u"error");
    if (LCallback.empty()) {
      const String LSuccess = ParamText(D.Params.get(), u"success");
      LCallback = LSuccess.empty() ? String(u"onError") : LSuccess + u"Error";
    }
    if (IsCallbackName(LCallback)) {
      LBody = LCallback + u"(" + JSONBody(LClass, C, M) + u")";
    } else {
      // A name that is no identifier would run as script in the caller's page.
      const EKvHTTPException LRefusal(u"Invalid callback name!", 400);
      FSrvLogger->Warn(LRefusal.Message());
      R->StatusCode = 400;
      R->StatusDescription = AnsiOf(HTTPEncode(LRefusal.Message()));
      R->ContentType = CJSONContentType;
      LBody = JSONBody(LRefusal.ClassName(), u"400", LRefusal.Message());
    }
  } else {
    LBody = M;
  }
  SetText(R, LBody);
  if (FOnException) FOnException(E, R);
}

void TKvAppServer::ResolveSession(TDispatch& D) {
  TKvAppServerSessionManager* M = SessionManager();
  PKvHTTPServerRequest Q = D.Request;
  const String& P = D.Protocol;
  // The query is left out of the holder's text: it may carry a password.
  const String& LFull = Q->UrlData.URL.empty() ? Q->UrlData.FilePath : Q->UrlData.URL;
  const String LUrl = LFull.substr(0, LFull.find(u'?'));
  M->Lock(u"Request: " + LUrl, 5000);
  struct TUnlock {
    TKvAppServerSessionManager* M;
    ~TUnlock() { M->Unlock(); }
  } LUnlock{M};
  std::vector<String> LCandidates;
  try {
    if (TKvJSONBase* N = D.Params->SelectNode(u"$.sessionHeader.sessionId", false)) {
      const String V = N->GetAsString();
      if (!V.empty()) LCandidates.push_back(V);
    }
  } catch (const Exception&) {
    // an id that is no text names no session
  }
  const String LHeader = Header(Q, u"X-Session-Id");
  if (!LHeader.empty() && !LHeader.starts_with(u'!')) LCandidates.push_back(LHeader);
  const String LSessionId = Header(Q, u"Session-Id");
  if (!LSessionId.empty() && !LSessionId.starts_with(u'!')) {
    const String V = IdOfSessionIdHeader(LSessionId);
    if (!V.empty() && !V.starts_with(u'!')) LCandidates.push_back(V);
  }
  if (Q->AuthenticationType == authDigest && Q->GetKnownHeaderValue)
    LCandidates.push_back(DigestOpaque(TextOf(Q->GetKnownHeaderValue(HttpHeaderAuthorization))));
  for (const String& C : LCandidates)
    if (TIntf<IKvAppServerSession> S = M->FindSessionById(C)) {
      D.SessionRef = S;
      SetSession(S->Implementor());
      return;
    }
  if (Q->AuthenticationType == authNone || P == u"doc") return;
  D.SessionRef = M->CreateSession(Q->LogonName, Q->RoleName, true);
  TKvAppServerSession* S = D.SessionRef->Implementor();
  S->SetHttpAuthSessionId(AnsiString(StringToUtf8(GenerateSessionId())));
  if (UseSessionCookies()) {
    const bool LSecure = (AuthTokenManager() && AuthTokenManager()->DefaultSSL) || Q->Secure;
    D.Response->AddCookie(u"X-Session-Id", S->GetSessionId() + (LSecure ? u"; Secure; Path=/" : u"; Path=/"));
  }
}

void TKvAppServer::Dispatch(TDispatch& D) {
  const TFixedHeaders& H = Fixed();
  PKvHTTPServerRequest Q = D.Request;
  TKvHTTPServerResponse* R = D.Response;
  const String& LPath = Q->UrlData.FilePath;
  if (!LPath.starts_with(FServiceRootPath) || FServiceRootPath.empty())
    throw EKvHTTPException(u"The request cannot be fulfilled due to bad syntax!", 400);
  const String LRest = LPath.substr(FServiceRootPath.size());
  const size_t LSlash = LRest.find(u'/');
  if (LSlash != String::npos) {
    D.Protocol = LRest.substr(0, LSlash);
    D.SubPath = LRest.substr(LSlash + 1);
  }
  D.Params.reset(New<TKvAppServerQueryParams>(Q->UrlData.QueryString));
  const String& P = D.Protocol;
  if (SessionManager() && (P == u"soap" || P == u"json" || P == u"jsonp" || P == u"rest" || P == u"doc"))
    ResolveSession(D);
  if (P.empty()) throw EKvHTTPException(u"The specified request url does not contain a valid protocol!", 400);
  auto AcceptRule = [&] {
    const AnsiString LAccept = Q->GetKnownHeaderValue ? Q->GetKnownHeaderValue(HttpHeaderAccept) : AnsiString();
    const String LText = TextOf(LAccept);
    R->ContentType = LText.empty() || LText == u"application/json" || LowerCase(LText).find(u"html") != String::npos
                         ? H.JSONContentType
                         : LAccept;
  };
  IKvAppServerSession* const LSession = Session();
  TKvAppServerQueryParams* const LParams = D.Params.get();
  const Char LFirst = P[0];
  if (LFirst == u'j' || LFirst == u'a') {
    if (P.size() == 4) {
      R->AddUnknownHeader(H.AllowMethods, H.GetPostOptions);
      AcceptRule();
    } else {
      R->AddUnknownHeader(H.AllowMethods, H.GetOptions);
      if (Q->HttpVerb != HttpVerbGET) throw EKvHTTPException(u"Only HTTP GET is supported for JSONP calls", 400);
      R->ContentType = "application/javascript";
    }
    HTTPServerJSONResponse(D.Sender, LSession, Q, LParams, R);
  } else if (LFirst == u'h') {
    R->AddUnknownHeader(H.AllowMethods, H.GetOptionsHead);
    HTTPServerHTMLResponse(D.Sender, LSession, Q, LParams, R);
  } else if (LFirst == u'r') {
    R->AddUnknownHeader(H.AllowMethods, H.AllVerbs);
    AcceptRule();
    HTTPServerRESTResponse(D.Sender, LSession, Q, LParams, R);
  } else if (LFirst == u's' && P.size() > 1 && P[1] == u'o') {
    R->AddUnknownHeader(H.AllowMethods, H.GetPostOptions);
    HTTPServerSOAPResponse(D.Sender, LSession, Q, LParams, R);
  } else {
    const String& LDocument = Q->UrlData.Document;
    const bool LClientAccess = SameText(LDocument, u"clientaccesspolicy.xml");
    if (!LClientAccess && !SameText(LDocument, u"crossdomain.xml"))
      throw EKvHTTPException(u"The specified protocol \"%s\" is not valid!", {P}, 400);
    R->StatusCode = 200;
    R->AddUnknownHeader(H.AllowMethods, H.AllVerbs);
    R->ContentType = "text/xml";
    R->SetResponseType(rtText);
    R->SetResponseText(UTF8String(LClientAccess ? CClientAccessPolicy : CCrossDomain));
  }
}

void TKvAppServer::HTTPServerResponse(TKvCustomHTTPServer* ASender, PKvHTTPServerRequest ARequest,
                                      TKvHTTPServerResponse* AResponse) {
  TDispatch D(ASender, ARequest, AResponse);
  const TFixedHeaders& H = Fixed();
  D.Verb = KvHTTPVerbName(ARequest->HttpVerb);
  D.LogPath = LogPathOf(ARequest->UrlData.FilePath);
  D.RequestId = IntToHex(Int64(ARequest->HTTP_REQUEST ? ARequest->HTTP_REQUEST->RequestId : 0), 1);
  {
    // "<thread id>_<path>_<request id>"; the id's text is made once per thread.
    thread_local const String LThreadPrefix = IntToStr(Int64(KvGetCurrentThreadId())) + u"_";
    String LName;
    LName.reserve(LThreadPrefix.size() + D.LogPath.size() + 1 + D.RequestId.size());
    LName.append(LThreadPrefix).append(D.LogPath).append(1, u'_').append(D.RequestId);
    KvSetThreadName(LName);
  }
  // Only the logs read it: their levels are not looked up while neither logger writes.
  D.Detailed = (FReqLogger->WillLog(llTrace) || FResLogger->WillLog(llTrace)) && DetailedMode();
  // What an earlier request of this worker left is not this request's.
  KvSetCurrentResource(nullptr, String());
  KvAppServerClearThreadSession();
  auto Finish = [&] {
    KvSetCurrentResource(nullptr, String());
    D.Params.reset();
    if (TKvAppServerSession* S = Session()) S->ResetSessionTimer();
    KvAppServerClearThreadSession();
    KvAppServerReleaseRequestSessions();
    D.SessionRef = nullptr;
    if (D.Entered) FReqLogger->ExitMethod(D.Verb + D.LogPath, llTrace);
  };
  try {
    LogRequest(D);
    if (FOnPrepareResponse) FOnPrepareResponse(ASender, ARequest, AResponse);
    AResponse->AddUnknownHeader(H.UACompatible, H.IEEdge);
    const String LOrigin = Header(ARequest, String(u"Origin"));
    if (LOrigin.empty())
      AResponse->AddUnknownHeader(H.AllowOrigin, H.AnyOrigin);
    else if (FAllowedOrigins->IndexOf(LOrigin) >= 0)
      AResponse->AddUnknownHeader(H.AllowOrigin, AnsiOf(LOrigin));
    AResponse->AddUnknownHeader(H.AllowHeaders, H.AllowedHeaders);
    AResponse->AddUnknownHeader(H.AllowCredentials, H.True);
    AResponse->AddUnknownHeader(H.CacheControl, H.NoCache);
    if (ARequest->HttpVerb == HttpVerbOPTIONS) {
      AResponse->StatusCode = 200;
      AResponse->ContentType = "text/html";
      SetText(AResponse, String());
      AResponse->AddUnknownHeader(H.MaxAge, H.MaxAgeValue);
      AResponse->AddUnknownHeader(H.AllowMethods, H.AllVerbsHead);
    } else if (AResponse->StatusCode == 200) {
      try {
        Dispatch(D);
      } catch (const EKvHTTPConnection&) {
        throw;
      } catch (const EKvHTTPAuthenticationFailure&) {
        throw;
      } catch (const Exception& E) {
        ErrorReply(D, E);
      } catch (const std::exception& E) {
        ErrorReply(D, Exception(Utf8ToString(E.what())));
      }
    }
    LogResponse(D);
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
}

}  // namespace Korvane
