// SOAP responses from random bytes: read as the envelope itself, inside
// SOAP 1.1 and 1.2 envelopes, behind byte-order marks and in other code
// pages, as the fields of a fault, as the path of GetArgument, and as the
// status and body of a post over the canned transport. Nothing may crash,
// leak or raise anything but the suite's exceptions, and the outcome of a
// post must follow from its status and body.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../Components/network/tests/KvTestTransport.h"
#include "uKvSOAPClient.h"

using namespace Korvane;

namespace {

const std::string cSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
const std::string cSoap12 = "http://www.w3.org/2003/05/soap-envelope";

TIntf<IKvSOAPResponse> Parse(const std::string& ABytes, const String& AName) {
  TKvMemoryStream* s = TKvMemoryStream::Create(1024);
  if (!ABytes.empty()) s->WriteBuffer(ABytes.data(), static_cast<Int64>(ABytes.size()));
  s->SetPosition(0);
  try {
    TKvSOAPResponse* r = KvCreate<TKvSOAPResponse>(TKvSOAPResponse::StaticClass(), static_cast<TStream*>(s), AName);
    s->Free();
    return KvQueryIntf<IKvSOAPResponse>(r);
  } catch (...) {
    s->Free();
    throw;
  }
}

// Reads the response the ways a caller does; an exception of ours is fine.
void Walk(const std::string& ABytes, const String& AName, const String& APath) {
  try {
    TIntf<IKvSOAPResponse> r = Parse(ABytes, AName);
    if (!r->GetBody() || !r->GetResponse() || !r->GetEnvelope()) std::abort();
    if (r->HasHeader() != (r->GetHeader() != nullptr)) std::abort();
    bool LHas = false;
    try {
      LHas = r->HasArgument(APath);
    } catch (const Exception&) {
      return;  // a path the selector refuses
    }
    try {
      TKvDOMElement* e = r->GetArgument(APath);
      if (!LHas || !e) std::abort();
    } catch (const EKvDomNotFound&) {
      if (LHas) std::abort();
    }
  } catch (const Exception&) {
  }
}

std::string Utf16(const std::string& AUtf8, bool ABigEndian) {
  const String w = TKvEncoding::ConvertA(AUtf8.data(), static_cast<Integer>(AUtf8.size()), CP_UTF8);
  std::string r;
  for (char16_t c : w) {
    const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    r += ABigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return r;
}

void Post(Word AStatus, const String& AReason, const std::string& ABody) {
  TKvSOAPClient* c = New<TKvSOAPClient>(nullptr);
  auto* h = New<KvNetTest::TKvTestHTTPClient>(nullptr);
  c->SetHTTPClient(h);
  c->InitSOAPEnv(u"http://127.0.0.1/ews", u"soap", {u"xmlns:m=\"urn:m\""}, encNone);
  KvNetTest::TCannedAnswer a;
  a.Status = AStatus;
  a.StatusText = AReason;
  a.Body = ABody;
  h->Answers.push_back(a);
  TIntf<IKvSOAPRequest> q = c->CreateRequest(u"m:A", u"");
  try {
    TIntf<IKvSOAPResponse> r = q->Post(ctSync, nullptr);
    // A response only for a non-empty body, no 401 or 403, below 400 and no fault.
    if (ABody.empty() || AStatus == 401 || AStatus == 403 || AStatus >= 400 || r->GetIsFault()) std::abort();
  } catch (const EKvSOAPServerException&) {
    if (ABody.empty() || AStatus == 401 || AStatus == 403) std::abort();
  } catch (const EKvHTTPException& e) {
    if (e.ErrorCode() != AStatus) std::abort();
  } catch (const Exception& e) {
    if (ABody.empty() && !AReason.empty()) std::abort();
    if (AStatus == 401 || AStatus == 403) std::abort();
  }
  q = nullptr;
  c->Free();
  h->Free();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1) return 0;
  const uint8_t LMode = AData[0] % 8;
  const std::string LRest(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  // The first line of the rest names the answer element or the path.
  const size_t LNl = LRest.find('\n');
  const std::string LHead = LNl == std::string::npos ? std::string() : LRest.substr(0, LNl);
  const std::string LTail = LNl == std::string::npos ? LRest : LRest.substr(LNl + 1);
  const String LName = TKvEncoding::ConvertA(LHead.data(), static_cast<Integer>(LHead.size()), CP_UTF8);
  switch (LMode) {
    case 0:  // the bytes are the whole response
      Walk(LRest, u"m:AResponse", u"m:X");
      break;
    case 1:  // inside a SOAP 1.1 answer
      Walk("<s:Envelope xmlns:s=\"" + cSoap11 + "\"><s:Header>" + LHead +
               "</s:Header><s:Body><m:AResponse "
               "xmlns:m=\"urn:m\">" +
               LTail + "</m:AResponse></s:Body></s:Envelope>",
           u"p:AResponse", u"m:X");
      break;
    case 2:  // inside a SOAP 1.2 answer, the path from the input
      Walk("<e:Envelope xmlns:e=\"" + cSoap12 + "\"><e:Body><AResponse>" + LTail +
               "</AResponse></e:Body>"
               "</e:Envelope>",
           u"AResponse", LName);
      break;
    case 3:  // behind byte-order marks and in other code pages
      Walk("\xEF\xBB\xBF" + LRest, u"AResponse", u"X");
      Walk("\xFF\xFE" + Utf16(LRest, false), u"AResponse", u"X");
      Walk("\xFE\xFF" + Utf16(LRest, true), u"AResponse", u"X");
      Walk("<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + LRest, u"AResponse", u"X");
      Walk("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><s:Envelope xmlns:s=\"" + cSoap11 +
               "\"><s:Body><AResponse>" + LRest + "</AResponse></s:Body></s:Envelope>",
           u"AResponse", u"X");
      break;
    case 4:  // fault fields, read by a post
    case 5:
      Post(LMode == 4 ? 500 : 200, u"Internal Server Error",
           "<s:Envelope xmlns:s=\"" + (LMode == 4 ? cSoap11 : cSoap12) + "\"><s:Body><s:Fault>" + LRest +
               "</s:Fault></s:Body></s:Envelope>");
      break;
    default: {  // status and reason from the input, the rest as the body
      if (LRest.size() < 2) return 0;
      const Word LStatus = static_cast<Word>(100 + (uint8_t(LRest[0]) | uint8_t(LRest[1]) << 8) % 500);
      String LReason;
      for (char ch : LHead.substr(std::min<size_t>(2, LHead.size())))
        if (ch >= 0x20 && ch < 0x7F) LReason += static_cast<char16_t>(ch);
      Post(LStatus, LReason, LTail);
      break;
    }
  }
  return 0;
}
