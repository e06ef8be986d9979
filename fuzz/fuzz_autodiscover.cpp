// Autodiscover's readers on random input: POX answers (with a random
// status), JSON answers (with a random content type), Location headers
// through the redirect rule, and DNS answers through the SRV reader. Only
// the documented errors may come out: EEWSException with the Autodiscover
// code and HTTP code 0, the DOM's and the JSON reader's own errors, the
// URL reader's argument error. Anything else aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "WinDns.h"
#include "uKvEWSAutodiscover.h"
#include "uKvJSONInterfaces.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

// The readers' own errors: the text is no XML or no JSON.
bool IsReaderError(const Exception& E) {
  if (dynamic_cast<const EKvDomException*>(&E) || dynamic_cast<const EKvJSONException*>(&E)) return true;
  const String C = E.ClassName();
  return C.find(u"Parser") != String::npos || C.find(u"XML") != String::npos || C.find(u"Xml") != String::npos;
}

void Pox(FuzzedDataProvider& D) {
  const Word LStatus = D.PickValueInArray<Word>({200, 200, 200, 401, 407, 500, 302});
  const String LBody = Utf8ToString(D.ConsumeRemainingBytesAsString());
  try {
    TIntf<IKvDOMDocument> Doc = KvEWSReadPoxAnswer(TKvHTTPStatus{LStatus, u"Reason"}, LBody);
    if (LStatus != 200 || !Doc || Doc->GetRootNode()->GetLocalName() != u"Autodiscover") abort();
    // An answer naming no URL or address raises our own error, never the DOM's.
    try {
      (void)KvEWSPoxEwsUrl(Doc.get());
    } catch (const EEWSException& E) {
      if (E.EWSErrorCode() != _cKvEWSADErrorCode || E.HTTPErrorCode() != 0) abort();
    }
    try {
      const TKvEWSPoxAccount A = KvEWSReadPoxAccount(Doc.get());
      if (A.Action != TKvEWSPoxAction::Settings && A.Value.empty()) abort();
      (void)KvEWSIsHttpsUrl(A.Value);
    } catch (const EEWSException& E) {
      if (E.EWSErrorCode() != _cKvEWSADErrorCode || E.HTTPErrorCode() != 0) abort();
    }
  } catch (const EEWSException& E) {
    if (E.EWSErrorCode() != _cKvEWSADErrorCode || E.HTTPErrorCode() != 0) abort();
  } catch (const Exception& E) {
    if (!IsReaderError(E)) abort();
  }
}

void Json(FuzzedDataProvider& D) {
  const String LType = D.ConsumeBool() ? String(u"application/json") : String(u"text/html");
  const String LBody = Utf8ToString(D.ConsumeRemainingBytesAsString());
  try {
    (void)KvEWSReadJsonAnswer(200, LType, LBody);
  } catch (const Exception& E) {
    if (LType != u"application/json" || !IsReaderError(E)) abort();
  }
}

void Location(FuzzedDataProvider& D) {
  const String LMail = Utf8ToString(D.ConsumeRandomLengthString(40));
  const String LText = Utf8ToString(D.ConsumeRemainingBytesAsString());
  if (LText.empty()) return;  // no Location: no redirect
  TKvURLData L;
  try {
    L = KvDecodeURL(LText);
  } catch (const EArgumentException&) {
    return;
  }
  bool LHost = false;
  const bool LAllowed = KvEWSRedirectAllowed(LMail, L, LHost);
  if (LAllowed && LHost) abort();
  // Never over plain HTTP.
  if (LAllowed && L.Scheme.size() != 5) abort();
}

void Srv(FuzzedDataProvider& D) {
  const std::string LBytes = D.ConsumeRemainingBytesAsString();
  DNS_RECORDA* L = reinterpret_cast<DNS_RECORDA*>(1);
  const DNS_STATUS R =
      WinDnsParseAnswer(reinterpret_cast<const unsigned char*>(LBytes.data()), static_cast<int>(LBytes.size()), &L);
  if ((R == 0) != (L != nullptr)) abort();
  for (DNS_RECORDA* P = L; P; P = P->pNext)
    if (P->wType != DNS_TYPE_SRV || !P->pName || !P->Data.SRV.pNameTarget) abort();
  DnsRecordListFree(L, DnsFreeRecordList);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  FuzzedDataProvider D(AData, ASize);
  switch (D.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: Pox(D); break;
    case 1: Json(D); break;
    case 2: Location(D); break;
    default: Srv(D); break;
  }
  return 0;
}
