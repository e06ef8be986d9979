#include "uKvEWSImpersonation.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvEWSImpersonatedObject, u"uKvEWSImpersonation")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSImpersonatedMsgStore, u"uKvEWSImpersonation")

void KvEWSSetImpersonation(IKvSOAPRequest* ARequest, const String& ASmtpAddress) {
  TKvDOMElement* LHeader = ARequest->GetHeader();
  TKvDOMElement* LImpersonation =
      LHeader->FindElement(u"ExchangeImpersonation", TKvDOMSelectOptions{soCaseInsensitive, soLocalName});
  if (LImpersonation)
    LImpersonation->Clear();
  else
    LImpersonation = ARequest->AddHeader(u"t:ExchangeImpersonation", String());
  LImpersonation->AddElement(u"t:ConnectingSID")->AddElement(u"t:PrimarySmtpAddress")->SetNodeValue(ASmtpAddress);
}

TIntf<IKvSOAPRequest> TKvEWSImpersonatedObject::CreateRequest(TKvSOAPClient* ASOAPClient,
                                                              const String& AQualifiedRequestName,
                                                              const String& AQualifiedResponseName) {
  TIntf<IKvSOAPRequest> R = TKvEWSObject::CreateRequest(ASOAPClient, AQualifiedRequestName, AQualifiedResponseName);
  if (!FSmtpAddress.empty()) KvEWSSetImpersonation(R.get(), FSmtpAddress);
  return R;
}

HRESULT TKvEWSImpersonatedMsgStore::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSImpersonatedMsgStore>(this, AIID, AObj)) return S_OK;
  return TKvEWSMsgStore::QueryInterface(AIID, AObj);
}

TIntf<IKvSOAPRequest> TKvEWSImpersonatedMsgStore::CreateRequest(TKvSOAPClient* ASOAPClient,
                                                                const String& AQualifiedRequestName,
                                                                const String& AQualifiedResponseName) {
  TIntf<IKvSOAPRequest> R =
      TKvEWSMsgStore::CreateRequest(ASOAPClient, AQualifiedRequestName, AQualifiedResponseName);
  if (!FSmtpAddress.empty()) KvEWSSetImpersonation(R.get(), FSmtpAddress);
  return R;
}

}  // namespace Korvane
