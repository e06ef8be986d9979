// Random requests handed to the application server's dispatcher in-process:
// the first three bytes choose the verb, what the responder does, the
// logging mode, the Accept and Origin headers and a status; the rest, split
// at line feeds, gives the path and query, the message a responder raises,
// the header texts, an error code and a body. Only the connection and
// authentication failures of a responder come out; every answer carries the
// headers of every answer, a status line that needs no escaping, and a body
// well-formed for its content type that gives back the responder's message.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "RtlHTTPApp.h"
#include "uKvAppServer.h"
#include "uKvClasses_StringStream.h"

namespace Korvane {
// Writes the server's root path field directly, so a run can address paths under a fixed root
// without the server being opened.
struct TKvAppServerTestAccess {
  static void SetRoot(TKvAppServer* AServer, const String& ARoot) { AServer->FServiceRootPath = ARoot; }
};
}  // namespace Korvane

using namespace Korvane;

namespace {

// Deleter for unique_ptr: class library objects here are ended through Free, not by a plain
// delete.
struct TFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

// Aborts instead of throwing, because an exception raised inside one of the try blocks below could
// be caught there and the finding lost.
[[noreturn]] void Fault() { std::abort(); }

// Eight values, so the top three bits of the first input byte always name a valid one. The numeric
// order is therefore part of the input format: reordering changes what stored inputs do.
enum TAct : uint8_t { actNone, actAnswer, actHTTP, actAppHTTP, actPlain, actStd, actConnection, actAuth };

// Carries one run's instructions to the responder and brings back Reached, which tells the checks
// whether a reply stems from the responder or from the dispatcher alone.
struct TPlan {
  TAct Act = actNone;
  int Status = 0;
  String Message, Code;
  bool Reached = false;
};

// Each responder runs Act first. Act either throws, fills in the answer, or (actNone) returns
// without doing anything; only in that last case does the override go on to the base class's
// responder, or to a 501 for HTML.
class TFuzzServer : public TKvAppServer {
 public:
  using TKvAppServer::TKvAppServer;
  // Borrowed pointer to a local of the current run; it has to be set again before every dispatch,
  // since the server outlives the plan.
  TPlan* Plan = nullptr;

 protected:
  void Act(TKvHTTPServerResponse* R, TKvAppServerQueryParams* AParams) {
    Plan->Reached = true;
    const String& M = Plan->Message;
    switch (Plan->Act) {
      case actNone: break;
      case actAnswer:
        // The value is dropped; the call is there to run the parameter lookup on random queries.
        // Responders may be handed no parameters, hence the test.
        if (AParams) AParams->ValueOfField(u"x", false);
        R->SetResponseText(UTF8String("{\"ok\":true}"));
        return;
      case actHTTP: throw EKvHTTPException(M, Plan->Status);
      case actAppHTTP: throw EKvAppServerHTTPException(Plan->Code, M, Plan->Status);
      case actPlain: throw EArgumentException(M);
      case actStd: throw std::runtime_error(StringToUtf8(M));
      case actConnection: throw EKvHTTPConnection(M);
      case actAuth: throw EKvHTTPAuthenticationFailure(authBasic, M, 401);
    }
  }
  void HTTPServerHTMLResponse(TKvCustomHTTPServer* S, IKvAppServerSession* X, PKvHTTPServerRequest Q,
                              TKvAppServerQueryParams* P, TKvHTTPServerResponse* R) override {
    Act(R, P);
    // The file responder has a target of its own: here it stands for a responder that is not there.
    if (Plan->Act != actAnswer) throw EKvHTTPException(u"Not implemented", 501);
    (void)S, (void)X, (void)Q;
  }
  void HTTPServerJSONResponse(TKvCustomHTTPServer* S, IKvAppServerSession* X, PKvHTTPServerRequest Q,
                              TKvAppServerQueryParams* P, TKvHTTPServerResponse* R) override {
    Act(R, P);
    if (Plan->Act != actAnswer) TKvAppServer::HTTPServerJSONResponse(S, X, Q, P, R);
  }
  void HTTPServerRESTResponse(TKvCustomHTTPServer* S, IKvAppServerSession* X, PKvHTTPServerRequest Q,
                              TKvAppServerQueryParams* P, TKvHTTPServerResponse* R) override {
    Act(R, P);
    if (Plan->Act != actAnswer) TKvAppServer::HTTPServerRESTResponse(S, X, Q, P, R);
  }
  void HTTPServerSOAPResponse(TKvCustomHTTPServer* S, IKvAppServerSession* X, PKvHTTPServerRequest Q,
                              TKvAppServerQueryParams* P, TKvHTTPServerResponse* R) override {
    Act(R, P);
    if (Plan->Act != actAnswer) TKvAppServer::HTTPServerSOAPResponse(S, X, Q, P, R);
  }
};

// One server is built on the first call and kept for the whole process. What varies by run, the
// plan and both log levels, must be set each time, or a run would depend on the one before and not
// reproduce alone. The allowed origin is in mixed case so that matching has to ignore case.
TFuzzServer* Server() {
  static TFuzzServer* S = [] {
    auto* R = New<TFuzzServer>(nullptr);
    R->SetName(u"FuzzDispatch");
    R->AllowedOrigins()->Add(u"https://Good.Example");
    TKvAppServerTestAccess::SetRoot(R, u"/AppServer/");
    return R;
  }();
  return S;
}

std::string Header(const TKvHTTPServerResponse* R, const std::string& AName) {
  std::string V = "<none>";
  for (const auto& H : R->UnknownHeaders())
    if (H.Name.Bytes() == AName) V = H.Value.Bytes();
  return V;
}

// Owns the parsed tree and frees it on destruction, so it is used in place and not copied. Doc
// stays null when the text is not well-formed, which the callers test before they ask for text.
struct TXmlDoc {
  xmlDocPtr Doc = nullptr;
  explicit TXmlDoc(const std::string& AText) {
    Doc = xmlReadMemory(AText.data(), int(AText.size()), nullptr, "UTF-8",
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  }
  ~TXmlDoc() { xmlFreeDoc(Doc); }
  // The text of the first element of the name, or "<none>".
  std::string Text(const char* AName) const { return Text(xmlDocGetRootElement(Doc), AName); }
  // Searches depth first in document order: an element, then its children, then its next sibling.
  // libxml2 keeps the prefix apart from the name, so a prefixed element is found by its local
  // name.
  static std::string Text(xmlNodePtr N, const char* AName) {
    for (; N; N = N->next) {
      if (N->type != XML_ELEMENT_NODE) continue;
      if (xmlStrcmp(N->name, BAD_CAST AName) == 0) {
        // libxml2 returns an allocated copy with the text of all descendants and entities
        // resolved; it must be released with xmlFree.
        xmlChar* C = xmlNodeGetContent(N);
        std::string R = C ? reinterpret_cast<const char*>(C) : "";
        xmlFree(C);
        return R;
      }
      const std::string R = Text(N->children, AName);
      if (R != "<none>") return R;
    }
    return "<none>";
  }
};

// Accepts ASCII-style identifiers with dots, such as "a.b$1"; refuses "", ".a" and "a(b". The cast
// matters, because isalnum is undefined for negative char values.
bool IsCallbackName(const std::string& S) {
  if (S.empty() || S[0] == '.') return false;
  for (const char C : S)
    if (!isalnum(static_cast<unsigned char>(C)) && C != '_' && C != '$' && C != '.') return false;
  return true;
}

// An error body in JSON: its three members, the message as sent.
void CheckJSONError(const std::string& ABody, const String* AMessage) {
  std::unique_ptr<TKvJSONDocument, TFree> D;
  try {
    D.reset(TKvJSONDocument::CreateFromJSON(Utf8ToString(ABody)));
  } catch (const Exception&) {
    Fault();
  }
  TKvJSONMember* LClass = D->FindMember(u"className");
  TKvJSONMember* LCode = D->FindMember(u"errorCode");
  TKvJSONMember* LMessage = D->FindMember(u"errorMessage");
  // The class name must have text; code and message need only be present, since a responder may
  // raise empty ones.
  if (!LClass || !LCode || !LMessage || LClass->GetAsString().empty()) Fault();
  // A null AMessage means the expected text is not known, so only the structure is checked.
  if (AMessage && LMessage->GetAsString() != *AMessage) Fault();
}

// Undoes the escaping of an HTML reply and faults on any markup character left raw or any "&" that
// does not start one of the four known entities.
String UnescapedHTML(const String& AText) {
  String R;
  for (size_t I = 0; I < AText.size(); ++I) {
    if (AText[I] == u'<' || AText[I] == u'>' || AText[I] == u'"') Fault();
    if (AText[I] != u'&') {
      R += AText[I];
      continue;
    }
    static const char16_t* const CEntities[][2] = {{u"&lt;", u"<"}, {u"&gt;", u">"}, {u"&amp;", u"&"}, {u"&quot;", u"\""}};
    bool LKnown = false;
    for (const auto& E : CEntities)
      if (AText.compare(I, std::char_traits<char16_t>::length(E[0]), E[0]) == 0) {
        R += E[1];
        // Moves to the entity's last character; the loop's own increment steps past it. So
        // "&amp;lt;" gives "&lt;" and is not decoded twice.
        I += std::char_traits<char16_t>::length(E[0]) - 1;
        LKnown = true;
        break;
      }
    if (!LKnown) Fault();
  }
  return R;
}

// What XML 1.0 carries of a text: the C0 controls other than tab, LF and CR
// as U+FFFD, U+0000 not at all.
std::string XmlCarried(const String& AText) {
  // U+FFFE and U+FFFF are replaced too, as XML 1.0 excludes them. For example, "a", U+0000,
  // U+0001, "b" becomes "a", U+FFFD, "b". CR is kept, so the reply must write it as a character
  // reference: a raw CR would be read back as LF.
  String R;
  for (const Char C : AText)
    if (C == 0)
      continue;
    else if ((C < 0x20 && C != u'\t' && C != u'\n' && C != u'\r') || C == 0xFFFE || C == 0xFFFF)
      R += u'\uFFFD';
    else
      R += C;
  return StringToUtf8(R);
}

// Splits at the first five line feeds only, so the sixth field, the body, may contain line feeds
// itself.
std::vector<std::string> Fields(const uint8_t* AData, size_t ASize) {
  std::vector<std::string> R(1);
  for (size_t I = 0; I < ASize; ++I)
    if (AData[I] == '\n' && R.size() < 6)
      R.emplace_back();
    else
      R.back() += char(AData[I]);
  // Pads short input with empty fields: "a\nb" gives "a", "b" and four empty ones, so indexes 0 to
  // 5 are always valid.
  R.resize(6);
  return R;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // The three control bytes are required; everything after them may be empty.
  if (ASize < 3 || ASize > 8192) return 0;
  static const THTTP_VERB CVerbs[] = {HttpVerbGET,    HttpVerbPOST,  HttpVerbHEAD, HttpVerbOPTIONS,
                                      HttpVerbPUT,    HttpVerbDELETE, HttpVerbGET,  HttpVerbUnknown};
  // Null stands for no header. The last entry only fills the table, as choice 7 takes the text
  // from the input instead.
  static const char* const CAccepts[] = {nullptr,        "application/json", "TEXT/HTML", "text/plain",
                                         "text/xml",     "application/javascript", "text/xml; charset=utf-8", ""};
  // 0 and -1 test the fallback to 500; 200 and 299 test that an exception with a success status
  // still gives an error reply.
  static const int CStatus[] = {0, 400, 401, 404, 409, 422, 500, 501, 503, 299, -1, 200};
  const THTTP_VERB LVerb = CVerbs[AData[0] & 7];
  TPlan LPlan;
  // The first byte holds the verb in bits 0 to 2, logging in 3 and 4, the act in 5 to 7. For
  // example, 0xB1 gives verb 1 (POST), logging 2 and act 5 (actStd).
  LPlan.Act = TAct(AData[0] >> 5);
  const int LLogging = AData[0] >> 3 & 3;
  const int LAcceptChoice = AData[1] & 7;
  const int LOriginChoice = AData[1] >> 3 & 3;
  const int LBodyType = AData[1] >> 5 & 3;
  LPlan.Status = CStatus[AData[2] % (sizeof CStatus / sizeof CStatus[0])];
  const std::vector<std::string> F = Fields(AData + 3, ASize - 3);
  // The checks below compare with this decoded text, the one the responder raises, not with the
  // raw input bytes.
  LPlan.Message = Utf8ToString(F[1]);
  LPlan.Code = Utf8ToString(F[4]);
  // A standard exception's text ends at its first zero.
  if (LPlan.Act == actStd) LPlan.Message = LPlan.Message.substr(0, LPlan.Message.find(u'\0'));
  std::string LUrl = F[0];
  // Puts relative paths under the root, "JSON/x" becoming "/AppServer/JSON/x", so that more inputs
  // get to a responder. A leading slash is left alone, which also lets paths outside the root
  // occur.
  if (LUrl.empty() || LUrl[0] != '/') LUrl = "/AppServer/" + LUrl;

  THTTP_REQUEST LRaw{};
  LRaw.RequestId = 0x2A;
  LRaw.Verb = LVerb;
  TKvHTTPServerRequest Q;
  Q.HTTP_REQUEST = &LRaw;
  Q.HttpVerb = LVerb;
  try {
    Q.UrlData = KvDecodeURL(Utf8ToString("http://127.0.0.1:1" + LUrl));
  } catch (const Exception&) {
    // A URL the decoder refuses leaves nothing to dispatch.
    return 0;
  }
  std::string LAccept = LAcceptChoice == 7 ? F[2] : CAccepts[LAcceptChoice] ? CAccepts[LAcceptChoice] : "";
  // In turn: no origin, the allowed one in other letter case, one not on the list, and text from
  // the input.
  std::string LOrigin = LOriginChoice == 0 ? "" : LOriginChoice == 1 ? "HTTPS://good.example" : LOriginChoice == 2 ? "https://evil.example" : F[3];
  for (std::string* S : {&LAccept, &LOrigin})
    for (char& C : *S)
      if (C == '\r' || C == '\0') C = ' ';  // the listener never hands these over
  // The callbacks capture locals by reference, so those must live until the dispatch and the
  // checks are done.
  Q.GetKnownHeaderValue = [&](THTTP_HEADER_ID H) { return H == HttpHeaderAccept ? AnsiString(LAccept) : AnsiString(); };
  Q.GetUnknownHeaderValue = [&](const String& H) {
    return LowerCase(H) == u"origin" ? AnsiString(LOrigin) : AnsiString();
  };
  static const char* const CBodyTypes[] = {"application/json", "application/x-www-form-urlencoded",
                                           "application/octet-stream", "text/plain"};
  const std::string& LBody = F[5];
  Q.GetBody = [&](TIntf<IKvBodyContent>& B) {
    if (LBody.empty()) return false;
    B = TIntf<IKvBodyContent>(
        New<TKvBodyContent>(TKvStringStream::CreateEx(UTF8String(LBody)), Utf8ToString(CBodyTypes[LBodyType])));
    return true;
  };

  TFuzzServer* S = Server();
  S->Plan = &LPlan;
  // Mode 0 logs responses only, 1 traces both, 2 logs requests only, and 3 traces requests and
  // logs all of the responses.
  S->RequestLogger()->SetLevel(LLogging == 0 ? llDoNotLog : llTrace);
  S->ResponseLogger()->SetLevel(LLogging == 1 ? llTrace : LLogging == 2 ? llDoNotLog : llAll);
  std::unique_ptr<TKvHTTPServerResponse, TFree> R(New<TKvAppServerResponse>(S, &Q));
  try {
    // Just the two exceptions a responder may let through are caught. Any other one leaves this
    // function uncaught and ends the process, so it counts as a finding.
    S->HTTPServerResponse(S, &Q, R.get());
  } catch (const EKvHTTPConnection&) {
    // The exception must be the one planned and must come from the responder; the dispatcher
    // raising it by itself is a fault.
    if (LPlan.Act != actConnection || !LPlan.Reached) Fault();
    return 0;
  } catch (const EKvHTTPAuthenticationFailure&) {
    if (LPlan.Act != actAuth || !LPlan.Reached) Fault();
    return 0;
  }
  // The reverse check: such an exception must not have been turned into an ordinary reply.
  if (LPlan.Reached && (LPlan.Act == actConnection || LPlan.Act == actAuth)) Fault();

  // The headers of every answer.
  if (Header(R.get(), "X-UA-Compatible") != "IE=edge" || Header(R.get(), "Cache-Control") != "no-cache, no-store" ||
      Header(R.get(), "Access-Control-Allow-Credentials") != "true" ||
      Header(R.get(), "Access-Control-Allow-Headers") == "<none>")
    Fault();
  const std::string LAllowOrigin = Header(R.get(), "Access-Control-Allow-Origin");
  if (LOrigin.empty() ? LAllowOrigin != "*"
                      : SameText(Utf8ToString(LOrigin), u"https://good.example") ? LAllowOrigin != LOrigin
                                                                                 : LAllowOrigin != "<none>")
    Fault();

  const std::string LBodyText = R->ResponseText().Bytes();
  const std::string LType = R->ContentType.Bytes();
  if (LVerb == HttpVerbOPTIONS) {
    // OPTIONS is answered by the dispatcher alone: status 200, no body, and the responder never
    // run.
    if (R->StatusCode != 200 || !LBodyText.empty() || LPlan.Reached || Header(R.get(), "Access-Control-Max-Age") != "1000")
      Fault();
    return 0;
  }
  // A status line of three digits and a text that needs no escaping.
  if (R->StatusCode < 100 || R->StatusCode > 599) Fault();
  for (const char C : R->StatusDescription.Bytes())
    if (!isalnum(static_cast<unsigned char>(C)) && !strchr("*-._@/+%", C)) Fault();

  if (LPlan.Reached && LPlan.Act == actAnswer) return 0;
  if (!LPlan.Reached && R->StatusCode == 200) {
    // Only the policy documents answer without a responder.
    if (LType != "text/xml" || !TXmlDoc(LBodyText).Doc) Fault();
    return 0;
  }
  // An error reply. What a responder raised is known; a refused callback
  // name answers with its own message.
  const bool LOwn = LPlan.Reached && LPlan.Act != actNone;
  const String LRefused = u"Invalid callback name!";
  // Recognised by the encoded reason, where spaces are "+" and "!" is "%21". A responder that
  // happens to raise the same text in a JSON reply also matches, and the message check still holds
  // for it.
  const bool LRefusal = R->StatusDescription.Bytes() == "Invalid+callback+name%21" && LType.starts_with("application/json");
  const String* LMessage = LRefusal ? &LRefused : LOwn ? &LPlan.Message : nullptr;
  if (LOwn && !LRefusal) {
    const bool LHTTP = LPlan.Act == actHTTP || LPlan.Act == actAppHTTP;
    // Statuses of zero or less become 500 and others pass unchanged, so -1 gives 500 and 299 stays
    // 299. Exceptions that carry no status always give 500.
    const int LStatus = LHTTP ? (LPlan.Status <= 0 ? 500 : LPlan.Status) : 500;
    if (R->StatusCode != LStatus) Fault();
    // HTTP exceptions show their message as the reason. Others show just a class name, and a
    // standard exception appears as "Exception".
    const String LReason =
        LHTTP ? LPlan.Message
              : String(u"Internal Server Error (") + (LPlan.Act == actPlain ? u"EArgumentException" : u"Exception") + u")";
    if (R->StatusDescription.Bytes() != StringToUtf8(HTTPEncode(LReason))) Fault();
  }
  // Takes the segment after the root, whose length is 11, and only if a further slash follows:
  // "/AppServer/SOAP/x" gives "SOAP", "/AppServer/SOAP" gives nothing.
  const String LProtocol = [&] {
    const String& P = Q.UrlData.FilePath;
    if (!P.starts_with(u"/AppServer/")) return String();
    const String LRest = P.substr(11);
    const size_t LSlash = LRest.find(u'/');
    return LSlash == String::npos ? String() : LRest.substr(0, LSlash);
  }();
  const std::string LMessageUtf8 = LMessage ? StringToUtf8(*LMessage) : std::string();
  const std::string LMessageXml = LMessage ? XmlCarried(*LMessage) : std::string();
  // The order of these branches matters. A refused callback is JSON whatever the path, so JSON
  // comes first; SOAP comes before plain XML because its message is in faultstring, not
  // ErrorMessage.
  if (LType.starts_with("application/json")) {
    CheckJSONError(LBodyText, LMessage);
  } else if (SameText(LProtocol, u"SOAP")) {
    const TXmlDoc D(LBodyText);
    if (!D.Doc || (LMessage && D.Text("faultstring") != LMessageXml)) Fault();
  } else if (LType.starts_with("text/xml")) {
    const TXmlDoc D(LBodyText);
    if (!D.Doc || (LMessage && D.Text("ErrorMessage") != LMessageXml)) Fault();
  } else if (LType.starts_with("text/html")) {
    const String B = Utf8ToString(LBodyText);
    const String LOpen = u"<html><body><h2>Error: ", LClose = u"</div></body></html>";
    const size_t LDiv = B.find(u"</h2><div>");
    if (!B.starts_with(LOpen) || !B.ends_with(LClose) || LDiv == String::npos) Fault();
    // Called only for its checks on the heading; the text itself is not compared.
    UnescapedHTML(B.substr(LOpen.size(), LDiv - LOpen.size()));
    // 10 is the length of the "</h2><div>" separator. An escaped message cannot contain that
    // separator, so the first one found is the real one.
    const String LText = UnescapedHTML(B.substr(LDiv + 10, B.size() - LDiv - 10 - LClose.size()));
    if (LMessage && LText != *LMessage) Fault();
  } else if (LType.starts_with("application/javascript")) {
    const size_t LParen = LBodyText.find('(');
    if (LParen == std::string::npos || !IsCallbackName(LBodyText.substr(0, LParen)) || !LBodyText.ends_with(")"))
      Fault();
    // Strips the name and both parentheses: for "cb({})" the size is 6 and LParen is 2, so two
    // characters from index 3 are left, "{}".
    CheckJSONError(LBodyText.substr(LParen + 1, LBodyText.size() - LParen - 2), LMessage);
  } else if (LMessage && LBodyText != LMessageUtf8) {
    // Any other content type must carry the message bare, byte for byte in UTF-8.
    Fault();
  }
  return 0;
}
