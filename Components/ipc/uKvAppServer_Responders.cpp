// The JSON, SOAP and REST responders of the application server: from the
// path to a module and a member, through the module's call, to the answer.
#include <algorithm>
#include <memory>

#include "uKvAppServer.h"
#include "uKvAppServer_Modules.h"
#include "uKvAppServerRtti.h"
#include "uKvAppServer_SOAP_Private.h"
#include "uKvAppServer_Session.h"
#include "uKvJSON.h"
#include "uKvAppServer_Resources.h"
#include "uKvWSDLGenerator.h"
#include "uKvXMLDOM.h"
#include "uKvXMLUtils.h"

namespace Korvane {

namespace {

// Lets a unique_ptr release TObject descendants through Free, the counterpart of New and the
// Create functions here.
struct TFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};
using TStringStreamPtr = std::unique_ptr<TKvStringStream, TFree>;

constexpr char16_t SModuleNotFound[] = u"The requested module \"%s\" does not exist or is not loaded!";

String TextOf(const AnsiString& A) { return RtlDecodeBytes(A.data(), A.size(), 0); }
AnsiString AnsiOf(const String& S) { return AnsiString(RtlEncodeString(S, 0).Bytes()); }

String Header(PKvHTTPServerRequest ARequest, const String& AName) {
  // The getter is a callable that may be unset; the header then reads as empty, just like one that
  // was not sent.
  return ARequest->GetUnknownHeaderValue ? TextOf(ARequest->GetUnknownHeaderValue(AName)) : String();
}

String Field(TKvAppServerQueryParams* AParams, const String& AName) {
  return AParams ? AParams->ValueOfField(AName, false) : String();
}

// The listener hands PATCH over as an unknown verb; this server carries it as PROPPATCH.
THTTP_VERB VerbOf(PKvHTTPServerRequest ARequest) {
  const PHTTP_REQUEST R = ARequest->HTTP_REQUEST;
  // The comparison is case-sensitive and bounded by the given length: "PATCH" is mapped, "patch"
  // stays an unknown verb.
  if (ARequest->HttpVerb == HttpVerbUnknown && R && R->pUnknownVerb &&
      std::string(R->pUnknownVerb, R->UnknownVerbLength) == "PATCH")
    return HttpVerbPROPPATCH;
  return ARequest->HttpVerb;
}

// A JavaScript identifier path: a callback name of any other form would run
// as script in the caller's page.
bool IsCallbackName(const String& AName) {
  // The loop accepts dots at any place, so a leading one needs its own test. "app.onData" and
  // "$cb" pass; ".x" and "f(x)" do not.
  if (AName.empty() || AName[0] == u'.') return false;
  for (const Char C : AName)
    if (!((C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') || C == u'_' ||
          C == u'$' || C == u'.'))
      return false;
  return true;
}

void SetUTF8Text(TKvHTTPServerResponse* AResponse, const std::string& AText) {
  AResponse->SetResponseType(rtText);
  AResponse->SetResponseText(UTF8String(AText));
}

// Hands AStream over to the response: callers release their pointer first and do not free the
// stream afterwards. The rewind makes the answer start at the first byte, wherever the writer left
// the position.
void SetStream(TKvHTTPServerResponse* AResponse, TStream* AStream) {
  AResponse->SetResponseType(rtStream);
  AResponse->SetResponseStream(AStream);
  AResponse->ReleaseContent = true;
  AStream->SetPosition(0);
}

// The stream's bytes from its position on, as they are.
std::string RawBytesOf(TStream* AStream) {
  // A position past the end counts as nothing left instead of wrapping to a huge size: size 10 at
  // position 4 reads 6 bytes, at position 12 none. Reading moves the position, so callers that
  // pass the stream on rewind it.
  std::string R(size_t(std::max<Int64>(AStream->Size() - AStream->Position(), 0)), '\0');
  if (!R.empty()) AStream->ReadBuffer(R.data(), Int64(R.size()));
  return R;
}

// A text stream's text in UTF-8, other streams' bytes from their position on.
std::string BytesOf(TStream* AStream) {
  if (auto* S = dynamic_cast<TKvStringStream*>(AStream)) return S->AsUTF8().Bytes();
  return RawBytesOf(AStream);
}

// The path after the protocol segment below the service root (which the
// dispatcher has checked): /Root/json/M/X, /Root/jsonp/M/X and /Root/ajax/M/X
// all give M/X, also when the root itself holds "/json".
String BelowProtocol(PKvHTTPServerRequest ARequest, const String& ARoot) {
  // ARoot has to end with "/". With "/Root/" the path "/Root/json/M/X" leaves "json/M/X", and the
  // cut after the first slash gives "M/X"; "/Root/json" has no slash left and gives an empty
  // string. Without the closing slash the cut would fall in front of "json".
  const String& LPath = ARequest->UrlData.FilePath;
  const String LRest = LPath.starts_with(ARoot) ? LPath.substr(ARoot.size()) : LPath;
  const size_t LSlash = LRest.find(u'/');
  return LSlash == String::npos ? String() : LRest.substr(LSlash + 1);
}

TKvAppServerCustomModule* FindModuleOrRaise(String& AName) {
  TKvAppServerCustomModule* M = nullptr;
  if (!RegisteredModules()->FindModule(AName, M)) throw EKvHTTPNotFound(SModuleNotFound, {AName}, 404);
  return M;
}

// The reason travels in the status description alone; the body stays empty.
void EmptyAnswer(TKvHTTPServerResponse* AResponse, Integer AStatus, const String& ADescription) {
  AResponse->StatusCode = AStatus;
  AResponse->StatusDescription = AnsiOf(ADescription);
  SetUTF8Text(AResponse, std::string());
}

// The registry as the description builder reads it: one snapshot, so that
// modules that come and go meanwhile leave nothing dangling.
class TModuleSnapshot final : public IKvASRModuleRegistry {
 public:
  // The list is copied once, so Count and GetModule agree for as long as the object lives.
  TModuleSnapshot() : FInfos(RegisteredModules()->ModuleInfos()) {}
  Integer Count() const override { return Integer(FInfos.size()); }
  bool GetModule(Integer AIndex, TKvASRModuleEntry& AEntry) const override {
    if (AIndex < 0 || size_t(AIndex) >= FInfos.size()) return false;
    AEntry.ModuleName = FInfos[size_t(AIndex)].ModuleName;
    AEntry.InstanceClass = FInfos[size_t(AIndex)].InstanceClass;
    return true;
  }

 private:
  std::vector<TKvAppServerModuleInfo> FInfos;
};

// Body is the first and sole child of the envelope, which HTTPServerSOAPResponse relies on to
// reach it. The prefix "soap" is bound to the namespace passed in, so names such as "soap:Fault"
// fit both SOAP versions.
String EnvelopeSkeleton(const String& ANamespace) {
  return u"<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
         u"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         u"xmlns:soap=\"" +
         ANamespace + u"\"><soap:Body/></soap:Envelope>";
}

}  // namespace

// Finds the namespace bound to the root element's prefix by scanning text, without a parser, so a
// malformed body gives an empty string instead of an error. For <s:Envelope xmlns:s="urn:x"> the
// prefix is "s", the attribute looked for is "xmlns:s" and the result is "urn:x"; a root without a
// prefix is looked up by plain "xmlns". The element's local name is not checked.
String KvSOAPEnvelopeNamespaceOf(const std::string& AXML) {
  size_t P = 0;
  for (;;) {
    P = AXML.find('<', P);
    if (P == std::string::npos || P + 1 >= AXML.size()) return String();
    if (AXML[P + 1] != '?' && AXML[P + 1] != '!') break;
    P = AXML.find('>', P);
    if (P == std::string::npos) return String();
  }
  size_t E = P + 1;
  // LQuote holds the quote character that is open, or 0. A ">" inside an attribute value therefore
  // does not end the tag, and a ' within "..." is plain content.
  char LQuote = 0;
  for (; E < AXML.size(); ++E) {
    const char C = AXML[E];
    if (LQuote) {
      if (C == LQuote) LQuote = 0;
    } else if (C == '"' || C == '\'') {
      LQuote = C;
    } else if (C == '>') {
      break;
    }
  }
  const std::string LTag = AXML.substr(P + 1, E - P - 1);
  const size_t LNameEnd = LTag.find_first_of(" \t\r\n/");
  const std::string LName = LTag.substr(0, LNameEnd);
  const size_t LColon = LName.find(':');
  const std::string LDecl = LColon == std::string::npos ? "xmlns" : "xmlns:" + LName.substr(0, LColon);
  for (size_t A = LTag.find(LDecl); A != std::string::npos; A = LTag.find(LDecl, A + 1)) {
    // A match counts when white space stands before it and "=" follows, with optional space
    // between. So "xmlns" is not taken from "xmlns:xsd=", nor "xmlns:s" from "xmlns:soap="; the
    // search then goes on one character further.
    if (A == 0 || !isspace(static_cast<unsigned char>(LTag[A - 1]))) continue;
    size_t V = A + LDecl.size();
    while (V < LTag.size() && isspace(static_cast<unsigned char>(LTag[V]))) ++V;
    if (V >= LTag.size() || LTag[V] != '=') continue;
    ++V;
    while (V < LTag.size() && isspace(static_cast<unsigned char>(LTag[V]))) ++V;
    if (V >= LTag.size() || (LTag[V] != '"' && LTag[V] != '\'')) continue;
    // The value ends at the same quote character that opened it and is returned as written, with
    // no entities decoded.
    const size_t LEnd = LTag.find(LTag[V], V + 1);
    if (LEnd == std::string::npos) return String();
    return Utf8ToString(LTag.substr(V + 1, LEnd - V - 1));
  }
  return String();
}

// ---------------------------------------------------------------------------

void TKvAppServer::HTTPServerJSONResponse(TKvCustomHTTPServer*, IKvAppServerSession*,
                                          PKvHTTPServerRequest ARequest, TKvAppServerQueryParams* AQueryParams,
                                          TKvHTTPServerResponse* AResponse) {
  if (AResponse->ContentType.empty()) throw Exception(u"AResponse.ContentType must be set by caller");
  AResponse->StatusCode = 200;
  AResponse->StatusDescription = "OK";
  SetUTF8Text(AResponse, std::string());
  // The content type preset by the caller selects JSONP, and by exact comparison: a type with a
  // charset appended is served as plain JSON.
  bool LJSONP = AResponse->ContentType.Bytes() == "application/javascript";
  String C;
  if (LJSONP) {
    // "success" wins when both parameters are given; "callback" is read when it is missing or
    // empty.
    C = Field(AQueryParams, u"success");
    if (C.empty()) C = Field(AQueryParams, u"callback");
    if (C.empty())
      throw EKvHTTPInvalidArgument(
          u"A \"success\" parameter with the name of the callback method is required for JSONP calls!");
    if (!IsCallbackName(C)) throw EKvHTTPException(u"Invalid callback name!", 400);
  }
  // "Orders/Add/5/x" gives module "Orders", member "Add" and path parameters "5/x". "Orders/Add"
  // leaves LPathParams null, which the module's method then receives. "Add" alone addresses the
  // server's own module.
  String T = BelowProtocol(ARequest, FServiceRootPath);
  String N, X;
  TStringStreamPtr LPathParams;
  const size_t LSlash = T.find(u'/');
  if (LSlash == String::npos) {
    N = ModuleName();
    X = T;
  } else {
    N = T.substr(0, LSlash);
    const String LRest = T.substr(LSlash + 1);
    const size_t LNext = LRest.find(u'/');
    if (LNext != String::npos) {
      LPathParams.reset(TKvStringStream::CreateEx(UTF8String(StringToUtf8(LRest.substr(LNext + 1)))));
      X = LRest.substr(0, LNext);
    } else {
      X = LRest;
    }
  }
  TKvAppServerCustomModule* M;
  // "*" and event polls go to the server's own module without a registry lookup, so a poll under
  // an unknown module name does not end in a 404. N is set to the real name because Advise and the
  // error texts use it.
  if (N == u"*" || X == u"GetEvent") {
    M = FAppServerModule;
    N = ModuleName();
  } else {
    M = FindModuleOrRaise(N);
  }
  const THTTP_VERB LVerb = VerbOf(ARequest);
  if (LVerb == HttpVerbPOST || LVerb == HttpVerbPUT || LVerb == HttpVerbPROPPATCH) LJSONP = false;
  // Subscriptions are handled here instead of in the module's own member, but after the module
  // lookup, so an unknown module still raises. For "SessionManager", or on a server without
  // sessions, the call goes through to the module.
  if (X == u"Advise" && N != u"SessionManager" && ServesSessionEvents()) {
    TKvAppServerSession* S = Session();
    // The permission check runs first, with "unauthorized" as its input when there is no session.
    // S is tested again afterwards because the code below dereferences it.
    DoCheckPermission(reqJSON, S ? permOK : permUnauthorized, ARequest, AResponse);
    if (!S) throw EKvHTTPException(u"The RegisterEvents requires a valid session (module %s)!!", {N}, 401);
    const String B = Field(AQueryParams, u"eventCallBack");
    TKvJSONMember* E = AQueryParams ? AQueryParams->FindMember(u"events") : nullptr;
    // An Advise without an "events" parameter cancels the session's subscriptions. Otherwise the
    // parameter is a JSON array, which the query reader has already parsed because its text begins
    // with "[".
    if (!E) {
      S->ClearEvents();
    } else if (TKvJSONBase* LList = E->GetValueObj()) {
      auto Text = [](TKvJSONBase* AElement, const char16_t* AName) {
        TKvJSONMember* M = AElement->FindMember(KvJSONString(AName));
        return M && M->GetValueObj() ? M->GetValueObj()->GetAsString() : String();
      };
      // For [{"event":"Tick","all":false}] this registers "Tick" of module N with LQueue false. A
      // missing "all" counts as true, and a missing "event" or "format" is passed on as empty
      // text.
      for (TKvJSONBase* LElement : LList->Objects()) {
        TKvJSONMember* LAll = LElement->FindMember(KvJSONString(u"all"));
        const bool LQueue = LAll && LAll->GetValueObj() ? LAll->GetValueObj()->GetAsBoolean() : true;
        S->Advise(N, Text(LElement, u"event"), LQueue, GetDataSerializationFormat(Text(LElement, u"format")), B);
      }
    }
    SetUTF8Text(AResponse, LJSONP ? StringToUtf8(C) + "({\"success\": true, \"timeOut\": false});"
                                  : std::string("{\"success\": true, \"timeOut\": false}"));
    return;
  }
  if (X == u"GetEvent" && ServesSessionEvents()) {
    HTTPServerJSONResponse_Event(this, reqJSON, ARequest, AQueryParams, AResponse, AnsiString(StringToUtf8(C)));
    return;
  }
  // Most types are ASCII and come back as they went: no transcoding then.
  const std::string& LAsked = AResponse->ContentType.Bytes();
  const bool LAscii = std::all_of(LAsked.begin(), LAsked.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  String CT = LAscii ? String(LAsked.begin(), LAsked.end()) : Utf8ToString(LAsked);
  // CT goes to the module by reference and may come back changed. This copy lets the code below
  // see that, so that an unchanged ASCII type is not encoded again.
  const String LAskedText = CT;
  std::unique_ptr<TStream, TFree> R(
      M->ExecuteJSONMethod(this, ARequest, X, AQueryParams, LPathParams.get(), CT));
  if (LJSONP) {
    // The result goes in unescaped after "value", so it has to be JSON text itself: callback "cb"
    // and result [1,2] give cb({"success": true, "value": [1,2]}); and an empty result becomes {}.
    // A type the module put into CT is dropped here, as the answer stays a script.
    std::string V = R ? BytesOf(R.get()) : std::string();
    if (V.empty()) V = "{}";
    SetUTF8Text(AResponse, StringToUtf8(C) + "({\"success\": true, \"value\": " + V + "});");
    return;
  }
  if (!LAscii || CT != LAskedText) AResponse->ContentType = AnsiString(StringToUtf8(CT));
  // An empty body is no JSON text, so a JSON answer without content becomes "{}". An empty stream
  // of another type goes out as it is; no stream at all gives "{}" for whichever type.
  if (!R || (R->Size() == 0 && LowerCase(CT).find(u"json") != String::npos)) {
    SetUTF8Text(AResponse, "{}");
    return;
  }
  SetStream(AResponse, R.release());
}

// Without a session manager, "Advise" and "GetEvent" are treated as ordinary member names by
// HTTPServerJSONResponse.
bool TKvAppServer::ServesSessionEvents() { return SessionManager() != nullptr; }

// Answers one event poll for the JSON and the REST responder: reads the time-out, waits on the
// session for an event, and writes an object with "success", "timeOut", the names and, if there is
// one, the value. No session, too many polls and a time-out are normal answers, not errors.
// ACallback must have been checked by the caller, since it is written into the script unchanged.
void TKvAppServer::HTTPServerJSONResponse_Event(TKvCustomHTTPServer*, TKvAppServerRequestEntry,
                                                PKvHTTPServerRequest ARequest, TKvAppServerQueryParams* AQueryParams,
                                                TKvHTTPServerResponse* AResponse, const AnsiString& ACallback) {
  // A missing or non-numeric query value gives 30000, and a "timeOut" member in the body overrides
  // either. The result is clamped before the wait; without that, -1 would turn into 4294967295 in
  // the cast to Cardinal.
  Int64 T = StrToInt64Def(Field(AQueryParams, u"timeOut"), 30000);
  TIntf<IKvBodyContent> LBody;
  if (ARequest && ARequest->GetBody && ARequest->GetBody(LBody) && LBody && !LBody->IsEmpty()) {
    TStream* LStream = LBody->AsStream(true);
    const std::string LText = RawBytesOf(LStream);
    LStream->SetPosition(0);
    // The first character after white space decides how the reader is told to take the body: "{"
    // or "[" means JSON text. The stream was rewound above because looking at the bytes moved it
    // to its end.
    const size_t LFirst = LText.find_first_not_of(" \t\r\n");
    const bool LJSON = LFirst != std::string::npos && (LText[LFirst] == '{' || LText[LFirst] == '[');
    try {
      std::unique_ptr<TKvJSONDocument, TFree> LDoc(TKvJSONDocument::Create());
      LDoc->LoadFromStream(LStream, CP_UTF8, !LJSON);
      if (TKvJSONBase* LRoot = LDoc->RootValue())
        if (TKvJSONMember* M = LRoot->FindMember(KvJSONString(u"timeOut")); M && M->GetValueObj())
          T = M->GetValueObj()->GetAsLargeInt();
    } catch (const EKvHTTPException&) {
      // An HTTP exception keeps its own status; other failures to read the body become a 400.
      throw;
    } catch (const Exception& E) {
      throw EKvHTTPException(u"The body of the event poll could not be read: " + E.Message(), 400);
    }
    LStream->SetPosition(0);
  }
  // A client must not hold a worker with its session's timer paused for days.
  T = std::clamp<Int64>(T, 0, Int64(MaxEventWaitTimeOut()));
  TKvAppServerSession* S = Session();
  // A temporary or inactive session counts as none. The client then gets "success" and "timeOut"
  // both false, which differs from a time-out.
  const bool LActive = S && !S->GetTempSession() && S->GetActive();
  bool LSuccess = false, LTimedOut = false;
  String LModule, LEvent;
  TKvSerializedData LValue;
  TKvSerializeFormat LFormat = TKvSerializeFormat::XML;
  // The second branch reserves a slot as it tests, because fetch_add returns the count before the
  // increment. With 8 workers the limit is 4: the fifth poll sees 4, gives its slot back and is
  // answered as timed out. With a single worker 8 / 2 becomes 1 / 2 = 0, which is raised to 1, so
  // one poll may still wait.
  if (!LActive) {
    FSrvLogger->Warn(u"A \"GetEvent\" was triggered, however there is no active session!");
  } else if (FEventPolls.fetch_add(1) >= std::max<Integer>(1, Settings().MaxWorkerThreadCnt / 2)) {
    // Half of the workers wait already: the rest stay free for other requests.
    FEventPolls.fetch_sub(1);
    FSrvLogger->Warn(u"Too many event polls are waiting; a \"GetEvent\" is answered as a time-out.");
    LTimedOut = true;
  } else {
    // Gives back the slot reserved in the condition above on leaving this branch, also when the
    // wait throws. Without it, failed polls would use up the limit for good.
    struct TPollCount {
      std::atomic<Integer>& Count;
      ~TPollCount() { Count.fetch_sub(1); }
    } LCount{FEventPolls};
    // Keeps a reference to the session for the length of the wait, during which S is still used by
    // this thread.
    const TIntf<IKvAppServerSession> LHold(static_cast<IKvAppServerSession*>(S));
    TIntf<IKvLogger> L = S->SessionManager() ? S->SessionManager()->EventLogger() : TIntf<IKvLogger>();
    if (L) L->EnterMethod(u"GetEvent", llTrace);
    // Stopping the timer has to be paired with a start on both ways out, the exception handler and
    // the normal path, or the session would go on without its timer.
    S->StopSessionTimer();
    try {
      LValue = S->WaitForEvent(this, Cardinal(T), ARequest ? ARequest->WaitForEvents : TKvAppServerModuleWaitForEvent(),
                               LModule, LEvent, LTimedOut, LFormat);
    } catch (...) {
      S->StartSessionTimer();
      if (L) L->ExitMethod(u"GetEvent", llTrace);
      throw;
    }
    S->StartSessionTimer();
    if (L) L->ExitMethod(u"GetEvent", llTrace);
    LSuccess = !LTimedOut;
  }
  const std::string B = StringToUtf8(KvBoolToXML(LSuccess)), BT = StringToUtf8(KvBoolToXML(LTimedOut));
  const std::string LNames = "\"moduleName\": \"" + StringToUtf8(LModule) + "\", \"eventName\": \"" +
                             StringToUtf8(LEvent) + "\"";
  std::string LObject;
  // Three shapes: no value, for an empty result, a time-out or a missing session; an XML value,
  // escaped into a JSON string; and a value of another format, inserted as it is, which must
  // therefore be valid JSON already.
  if (LValue.Bytes().empty() || LTimedOut || !LActive)
    LObject = "{\"success\": " + B + ", \"timeOut\": " + BT + ", " + LNames + "}";
  else if (LFormat == TKvSerializeFormat::XML)
    LObject = "{\"success\": true, \"timeOut\": " + BT + ", " + LNames + ", \"value\": \"" +
              StringToUtf8(KvStrToJSON(Utf8ToString(LValue.Bytes()))) + "\"}";
  else
    LObject = "{\"success\": true, \"timeOut\": " + BT + ", " + LNames + ", \"value\": " + LValue.Bytes() + "}";
  if (ACallback.empty()) {
    SetUTF8Text(AResponse, LObject);
  } else {
    AResponse->ContentType = "application/javascript";
    SetUTF8Text(AResponse, ACallback.Bytes() + "(" + LObject + ");");
  }
}

// ---------------------------------------------------------------------------

void TKvAppServer::HTTPServerSOAPResponse(TKvCustomHTTPServer*, IKvAppServerSession*, PKvHTTPServerRequest ARequest,
                                          TKvAppServerQueryParams*, TKvHTTPServerResponse* AResponse) {
  // The module name ends at the first dot, else at the first slash, else at "?". "Orders.xsd" and
  // "Orders/x" both give "Orders"; with none of the three LCut is npos and the whole text is the
  // name.
  const String T = BelowProtocol(ARequest, FServiceRootPath);
  size_t LCut = T.find(u'.');
  if (LCut == String::npos) LCut = T.find(u'/');
  if (LCut == String::npos) LCut = T.find(u'?');
  String N = T.substr(0, LCut);
  AResponse->StatusCode = 200;
  AResponse->ContentType = "text/xml";
  const String& LQuery = ARequest->UrlData.QueryString;
  const String& LDocument = ARequest->UrlData.Document;
  // Compares four characters without regard to case, so "wsdl" is served and "WSDLx" also gets to
  // WSDLResponse, which answers it with a 404.
  if (SameText(LQuery.substr(0, 4), u"WSDL")) {
    WSDLResponse(ARequest, AResponse, N);
    return;
  }
  // The length is tested first because size() - 4 would wrap around for a shorter name.
  if (LDocument.size() >= 4 && SameText(LDocument.substr(LDocument.size() - 4), u".xsd")) {
    SchemaResponse(AResponse, N);
    return;
  }

  std::string LBody;
  TIntf<IKvBodyContent> LContent;
  if (ARequest->GetBody && ARequest->GetBody(LContent) && LContent) {
    TStream* S = LContent->AsStream(true);
    LBody = BytesOf(S);
    S->SetPosition(0);
  }
  // A request in the SOAP 1.2 envelope is answered in it.
  const bool LSoap12 = KvSOAPEnvelopeNamespaceOf(LBody) == SKvSOAP12EnvelopeNamespace;
  // The answer document exists before the module is looked up, so that a failure at a later step
  // has a Body to put its fault into.
  std::unique_ptr<TKvDOMDocument, TFree> LDoc(
      TKvDOMDocument::CreateFromXML(EnvelopeSkeleton(LSoap12 ? SKvSOAP12EnvelopeNamespace : SKvSOAP11EnvelopeNamespace)));
  TKvDOMElement* B = LDoc->DocumentElement()->FirstElement();
  try {
    TKvAppServerCustomModule* M = FindModuleOrRaise(N);
    if (ARequest->HttpVerb != HttpVerbPOST)
      throw EKvHTTPException(u"SOAP Calls must be executed via a HTTP POST command!!", 405);
    const String CT = TextOf(ARequest->GetKnownHeaderValue ? ARequest->GetKnownHeaderValue(HttpHeaderContentType)
                                                           : AnsiString());
    if (CT.find(u"text/xml") == String::npos && CT.find(u"soap+xml") == String::npos)
      throw EKvHTTPException(u"The contenttype of a SOAP call must either be \"text/xml\" or contain \"soap+xml\"!",
                             400);
    String A;
    // SOAP 1.2 carries the action in the content type. With application/soap+xml;
    // action="Orders/Add" the value starts 8 characters after the match, the length of action=",
    // and gives Orders/Add. If the closing quote is missing, the rest of the header is taken.
    const size_t LAction = CT.find(u"action=\"");
    if (LAction != String::npos) {
      const size_t LStart = LAction + 8;
      const size_t LEnd = CT.find(u'"', LStart);
      A = CT.substr(LStart, LEnd == String::npos ? String::npos : LEnd - LStart);
    } else {
      A = Header(ARequest, u"SOAPAction");
      // SOAP 1.1 clients quote the action.
      if (A.size() >= 2 && A.front() == u'"' && A.back() == u'"') A = A.substr(1, A.size() - 2);
    }
    // "Orders/Add" switches to module "Orders" if that is registered and calls "Add". If it is
    // not, the module from the path stays, yet the part before the slash is dropped all the same.
    const size_t LSlash = A.find(u'/');
    if (LSlash != String::npos) {
      String LName = A.substr(0, LSlash);
      TKvAppServerCustomModule* LOther = nullptr;
      if (RegisteredModules()->FindModule(LName, LOther)) {
        M = LOther;
        N = LName;
      }
      A = A.substr(LSlash + 1);
    }
    if (A.empty()) throw EKvHTTPException(u"No SOAPAction provided", 400);
    // Built from N after a possible switch of module, so the name matches the module that runs:
    // "Orders_AddResponse".
    const String LResponseName = N + u"_" + A + u"Response";
    TKvDOMElement* LResponse = B->FindElement(String(), LResponseName);
    if (!LResponse) LResponse = B->AddElement(LResponseName);
    LResponse->SetAttribute(u"xmlns", FTargetNameSpace);
    TStringStreamPtr LRequest(TKvStringStream::CreateEx(AnsiString(LBody), CP_UTF8));
    M->ExecuteSOAPMethod(this, ARequest, A, LRequest.get(), LResponse);
  } catch (const EKvHTTPException&) {
    throw;
  } catch (const Exception& E) {
    // The member's failure is the SOAP fault of a normal answer.
    while (TKvDOMElement* LChild = B->FirstElement()) B->RemoveElement(LChild);
    // Body has just been emptied, so a half-filled response element does not go out beside the
    // fault. The two SOAP versions need different children: Code and Reason for 1.2, faultcode and
    // faultstring for 1.1.
    TKvDOMElement* F = B->AddElement(u"soap:Fault");
    if (LSoap12) {
      TKvDOMElement* LCode = F->AddElement(u"soap:Code");
      LCode->AddElement(u"soap:Value")->SetNodeValue(u"soap:Receiver");
      // The class name, as 1.1 clients get it in faultcode.
      LCode->AddElement(u"soap:Subcode")->AddElement(u"soap:Value")->SetNodeValue(E.ClassName());
      TKvDOMElement* LText = F->AddElement(u"soap:Reason")->AddElement(u"soap:Text");
      LText->SetAttribute(u"xml:lang", u"en");
      LText->SetNodeValue(E.Message());
    } else {
      F->AddElement(u"faultcode")->SetNodeValue(E.ClassName());
      F->AddElement(u"faultstring")->SetNodeValue(E.Message());
    }
  }
  AResponse->StatusCode = 200;
  AResponse->StatusDescription = "OK";
  if (LSoap12) AResponse->ContentType = SKvSOAP12ContentType;
  // Until SetStream takes the stream over it has no owner but this pointer, hence the handler that
  // frees it when saving fails.
  auto* S = New<TMemoryStream>();
  try {
    LDoc->SaveToStream(S, CP_UTF8, false, false);
  } catch (...) {
    S->Free();
    throw;
  }
  SetStream(AResponse, S);
}

// ---------------------------------------------------------------------------

void TKvAppServer::HTTPServerRESTResponse(TKvCustomHTTPServer* ASender, IKvAppServerSession*,
                                          PKvHTTPServerRequest ARequest, TKvAppServerQueryParams* AQueryParams,
                                          TKvHTTPServerResponse* AResponse) {
  if (AResponse->ContentType.empty()) throw Exception(u"The contenttype of the response must be set by the caller!");
  THTTP_VERB V = VerbOf(ARequest);
  for (const char16_t* LName : {u"X-HTTP-Method", u"X-HTTP-Method-Override", u"X-METHOD-OVERRIDE"}) {
    const String LValue = Header(ARequest, LName);
    if (LValue.empty()) continue;
    if (LValue == u"PUT")
      V = HttpVerbPUT;
    else if (LValue == u"PATCH")
      V = HttpVerbPROPPATCH;
    else if (LValue == u"DELETE")
      V = HttpVerbDELETE;
    // The first header that is not empty decides and the others are not looked at. If its value is
    // none of the three above, for example "GET", the verb of the request itself stays.
    break;
  }
  AResponse->StatusCode = 200;
  AResponse->StatusDescription = "OK";
  SetUTF8Text(AResponse, std::string());
  // Unlike the JSON responder, this one passes an empty stream rather than null when the path has
  // no further parameters.
  TStringStreamPtr S(TKvStringStream::CreateEx(UTF8String()));
  const String T = BelowProtocol(ARequest, FServiceRootPath);
  String N, R;
  const size_t LSlash = T.find(u'/');
  if (LSlash == String::npos) {
    if (T.empty()) throw EKvHTTPException(u"The module and/or methodname are missing!", 400);
    N = ModuleName();
    R = T;
  } else {
    // "Orders/Item/5/lines" gives module "Orders", resource "Item" and parameters "5/lines". The
    // parameters are copied out before R is shortened, since they are cut from R itself.
    N = T.substr(0, LSlash);
    R = T.substr(LSlash + 1);
    const size_t LNext = R.find(u'/');
    if (LNext != String::npos) {
      S->SetAsUTF8(UTF8String(StringToUtf8(R.substr(LNext + 1))));
      R = R.substr(0, LNext);
    }
  }
  // The REST form of the event poll shares the JSON implementation; the empty callback makes it
  // answer with the bare object.
  if (V == HttpVerbGET && N == u"SessionManager" && R == u"Event") {
    HTTPServerJSONResponse_Event(ASender, reqREST, ARequest, AQueryParams, AResponse, AnsiString());
    return;
  }
  TKvAppServerCustomModule* M = FindModuleOrRaise(N);
  String CT = Utf8ToString(AResponse->ContentType.Bytes());
  TStream* LResult = M->ExecuteRESTMethod(this, ARequest, V, R, AQueryParams, S.get(), CT);
  AResponse->ContentType = AnsiOf(CT);
  // Without a result the empty text set above remains, and the answer is a 200 with no body.
  if (LResult) SetStream(AResponse, LResult);
}

// ---------------------------------------------------------------------------
// The descriptions: WSDL, a module's own schema, the description document

void TKvAppServer::WSDLResponse(PKvHTTPServerRequest ARequest, TKvHTTPServerResponse* AResponse, String N) {
  const String& LQuery = ARequest->UrlData.QueryString;
  if (!SameText(LQuery, u"WSDL")) {
    EmptyAnswer(AResponse, 404, Format(u"The requested file \"%s\" does not exist!", {LQuery}));
    return;
  }
  DoCheckPermission(reqWSDL, HasCurrentSession() ? permOK : permUnauthorized, ARequest, AResponse);
  TKvResourceModule LInstance{};
  // LModule will point into this vector, so the copy must stay unchanged and alive until the
  // description is written.
  const std::vector<TKvAppServerModuleInfo> LModules = RegisteredModules()->ModuleInfos();
  const TKvAppServerModuleInfo* LModule = nullptr;
  if (FindModule(N, LInstance))
    for (const TKvAppServerModuleInfo& I : LModules)
      if (I.ModuleName == N && I.InstanceClass) {
        LModule = &I;
        break;
      }
  // Reached for an unknown module and also for a known one without an instance class, as there is
  // no class to describe.
  if (!LModule) {
    EmptyAnswer(AResponse, 404, Format(SModuleNotFound, {N}));
    SrvLogger()->Error(Format(u"Module \"%s\" not found!", {N}));
    return;
  }
  std::unique_ptr<TKvDOMDocument, TFree> LDoc(TKvDOMDocument::CreateFromXML(KvWSDLSkeleton(FTargetNameSpace)));
  const String& LURL = ARequest->UrlData.URL;
  if (N == ModuleName()) {
    // The server's own module describes every module at its own address.
    const size_t LSoap = LURL.find(u"/soap/");
    // Cuts the request's address at "/soap/", dropping module name and query, so that the address
    // of any module can be built from it by adding name and extension.
    const String LBase = LURL.substr(0, LSoap) + u"/soap/";
    for (const TKvAppServerModuleInfo& I : LModules) {
      if (!I.InstanceClass) continue;
      GenerateWSDL(LDoc.get(), I.InstanceClass, I.ModuleName, FTargetNameSpace, LBase + I.ModuleName + Extension());
      String LName = I.ModuleName;
      // A resource named after the module plus "WSDL", such as "OrdersWSDL", means that the module
      // has a schema of its own. It is imported as "Orders.xsd", the name under which
      // SchemaResponse serves that same resource.
      TKvResourceModule LOwn = LInstance;
      if (!FindModule(LName, LOwn) || !HasStringResource(LOwn, I.ModuleName + u"WSDL")) continue;
      TKvDOMElement* LSchema = LDoc->DocumentElement()->SelectSingleElement(
          u"/definitions/types/schema", TKvDOMSelectOptions{soLocalName, soCaseInsensitive});
      if (!LSchema) throw EKvAppServerException(u"The WSDL document has no schema");
      // Adds the slash if the namespace lacks it: "urn:x" and "urn:x/" both give "urn:x/Orders".
      const String NS =
          FTargetNameSpace + (FTargetNameSpace.ends_with(u"/") ? String() : String(u"/")) + I.ModuleName;
      // XML Schema requires imports ahead of the type definitions, so the element goes in first,
      // before what GenerateWSDL has written.
      TKvDOMElement* LImport = LSchema->InsertElement(u"s:import", rdpFirst, nullptr);
      LImport->SetAttribute(u"namespace", NS);
      LImport->SetAttribute(u"schemaLocation", I.ModuleName + u".xsd");
      LDoc->DocumentElement()->SetAttribute(u"xmlns:" + I.ModuleName, NS);
    }
  } else {
    GenerateWSDL(LDoc.get(), LModule->InstanceClass, N, FTargetNameSpace, LURL.substr(0, LURL.find(u'?')));
  }
  AResponse->StatusCode = 200;
  AResponse->StatusDescription = "OK";
  AResponse->ContentType = "text/xml";
  auto* S = New<TMemoryStream>();
  try {
    LDoc->SaveToStream(S, CP_UTF8, false, false);
  } catch (...) {
    S->Free();
    throw;
  }
  SetStream(AResponse, S);
}

// Serves a module's own schema from its text resource. Failures are raised as HTTP errors here,
// whereas WSDLResponse writes its 404 answers itself.
void TKvAppServer::SchemaResponse(TKvHTTPServerResponse* AResponse, String N) {
  TKvResourceModule LInstance{};
  if (!FindModule(N, LInstance)) throw EKvHTTPNotFound(SModuleNotFound, {N}, 404);
  const String LResource = N + u"WSDL";
  if (!HasStringResource(LInstance, LResource))
    throw EKvHTTPNotFound(u"The requested file \"%s\" does not exist!", {N + u".xsd"}, 404);
  const String LText = GetStringResource(LInstance, LResource, CP_UTF8);
  // A resource that is no XML would go out as a valid-looking schema.
  try {
    // The parsed document is thrown away; it serves as the check, and the text goes out as stored.
    // A parse error becomes a 500, because the resource belongs to the server and the request is
    // not to blame.
    std::unique_ptr<TKvDOMDocument, TFree> LCheck(TKvDOMDocument::CreateFromXML(LText));
  } catch (const EKvHTTPException&) {
    throw;
  } catch (const Exception& E) {
    throw EKvHTTPException(E.Message(), 500);
  }
  AResponse->StatusCode = 200;
  AResponse->StatusDescription = "OK";
  AResponse->ContentType = "text/xml";
  SetUTF8Text(AResponse, StringToUtf8(LText));
}

TKvAppServerRtti TKvAppServer::GetRtti(const String& AModuleName) const {
  // The snapshot is a temporary that ends with this statement, so it can be read during the
  // constructor call but not through a reference kept after it.
  return TKvAppServerRtti(this, AModuleName, TModuleSnapshot());
}

String TKvAppServer::GetRttiText(const String& AModuleName) const {
  // The description is built anew for this call, and its text is taken before the temporary that
  // holds the document goes away.
  return GetRtti(AModuleName).FDocument->GetXML();
}

TValue TKvAppServer::GetRttiDocument(const String& AModuleName) const {
  String LText = GetRttiText(AModuleName);
  return TValue::Make(&LText, KvXMLStringTypeInfo());
}

}  // namespace Korvane
