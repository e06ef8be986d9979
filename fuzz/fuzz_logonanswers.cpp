// The logon's readers on random answers posted over the canned transport:
// ServerVersionInfo headers through the version reader and the mapping,
// GetServerTimeZones answers through the zone choice. The first byte picks
// the reader; the first line of the rest is the time-zone context. Only the
// documented errors may come out: the SOAP client's, the DOM's not-found and
// parser errors, the integer conversion error. Anything else aborts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../Components/network/tests/KvTestTransport.h"
#include "uKvEWS_Logon_Private.h"
#include "uKvSOAPClient.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

const std::string cEnvelope = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">";
const std::string cTypes = "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"";

TIntf<IKvSOAPResponse> Post(const std::string& ABody) {
  TKvSOAPClient* c = New<TKvSOAPClient>(nullptr);
  auto* h = New<KvNetTest::TKvTestHTTPClient>(nullptr);
  c->SetHTTPClient(h);
  c->InitSOAPEnv(u"https://127.0.0.1/ews", u"soap", KvEWSEnvelopeNamespaces(), encNone);
  KvNetTest::TCannedAnswer a;
  a.Body = ABody;
  h->Answers.push_back(a);
  TIntf<IKvSOAPResponse> r;
  try {
    r = c->CreateRequest(u"m:ConvertId", u"")->Post(ctSync, nullptr);
  } catch (...) {
    c->Free();
    h->Free();
    throw;
  }
  c->Free();
  h->Free();
  return r;
}

void Versions(const std::string& AHeader) {
  TServerVersionInfo I;
  I.MajorVersion = 7;
  try {
    TIntf<IKvSOAPResponse> r = Post(cEnvelope + "<s:Header>" + AHeader +
                                    "</s:Header><s:Body><m:ConvertIdResponse "
                                    "xmlns:m=\"urn:m\"/></s:Body></s:Envelope>");
    KvEWSReadServerVersionInfo(r.get(), I);
  } catch (const EKvDomNotFound&) {
  } catch (const EConvertError&) {
  } catch (const Exception&) {
    // The SOAP client's and the parser's own errors: the header broke the envelope.
  }
  const TServerVersion V = KvEWSMapServerVersion(I);
  if (V > TServerVersion::Exchange2016) std::abort();
  // Below 8 and no text naming a value: Exchange2007.
  if (I.MajorVersion < 8 && I.Version.Length() == 0 && V != TServerVersion::Exchange2007) std::abort();
}

void Zones(const String& ACurrent, const std::string& AZones) {
  TIntf<IKvSOAPResponse> r;
  try {
    r = Post(cEnvelope + "<s:Body><m:GetServerTimeZonesResponse xmlns:m=\"urn:m\" " + cTypes +
             "><m:ResponseMessages><m:GetServerTimeZonesResponseMessage ResponseClass=\"Success\">"
             "<m:TimeZoneDefinitions>" +
             AZones +
             "</m:TimeZoneDefinitions></m:GetServerTimeZonesResponseMessage></m:ResponseMessages>"
             "</m:GetServerTimeZonesResponse></s:Body></s:Envelope>");
  } catch (const Exception&) {
    return;  // the zones broke the envelope
  }
  String LChosen;
  try {
    LChosen = KvEWSChooseTimeZone(r->GetResponse(), ACurrent, u"(UTC+01:00)");
  } catch (const EKvDomException&) {
    return;  // a context the path selection refuses (a quote in it)
  }
  if (LChosen == ACurrent) return;
  // Else the Id of a listed zone whose name begins with the offset.
  TKvDOMNode* N = r->GetResponse()->SelectSingleNode(
      u"ResponseMessages/GetServerTimeZonesResponseMessage/TimeZoneDefinitions", {soCaseInsensitive, soLocalName});
  auto* D = dynamic_cast<TKvDOMElement*>(N);
  if (!D) std::abort();
  for (TKvDOMElement* E = D->FirstElement(); E; E = E->NextElement()) {
    TKvDOMAttribute* LName = E->FindAttribute(u"Name", TKvDOMSelectOptions{soCaseSensitive, soQualifiedName});
    if (LName && LName->GetNodeValue().starts_with(u"(UTC+01:00)")) {
      TKvDOMAttribute* LId = E->FindAttribute(u"Id", TKvDOMSelectOptions{soCaseSensitive, soQualifiedName});
      if ((LId ? LId->GetNodeValue() : String()) != LChosen) std::abort();
      return;
    }
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1) return 0;
  const std::string LRest(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  if (AData[0] % 2 == 0) {
    Versions(LRest);
    return 0;
  }
  const size_t LNl = LRest.find('\n');
  const std::string LHead = LNl == std::string::npos ? std::string() : LRest.substr(0, LNl);
  const std::string LTail = LNl == std::string::npos ? LRest : LRest.substr(LNl + 1);
  Zones(TKvEncoding::ConvertA(LHead.data(), static_cast<Integer>(LHead.size()), CP_UTF8), LTail);
  return 0;
}
