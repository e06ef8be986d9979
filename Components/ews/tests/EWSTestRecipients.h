// The session's recipient services as the tests answer them until the
// session builds its own: a plain list of recipients, and a name resolution
// that asks the server with m:ResolveNames and copies the first match.
#pragma once

#include <vector>

#include "uKvEWS.h"
#include "uKvXMLDOM.h"

namespace Korvane {

class TTestRecipient : public TInterfacedObject, public virtual IKvEWSRecipient {
 public:
  KV_CLASS(TTestRecipient, TInterfacedObject, u"EWSTestRecipients")
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvEWSRecipient>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  String GetEmailAddress() override { return FEmailAddress; }
  TItemId GetItemId() override { return FItemId; }
  TMailboxType GetMailboxType() override { return FMailboxType; }
  String GetName() override { return FName; }
  String GetOriginalDisplayName() override { return FOriginalDisplayName; }
  String GetRoutingType() override { return FRoutingType; }
  void SetEmailAddress(const String& A) override { FEmailAddress = A; }
  void SetItemId(const TItemId& A) override { FItemId = A; }
  void SetMailboxType(TMailboxType A) override { FMailboxType = A; }
  void SetName(const String& A) override { FName = A; }
  void SetOriginalDisplayName(const String& A) override { FOriginalDisplayName = A; }
  void SetRoutingType(const String& A) override { FRoutingType = A; }

 private:
  String FEmailAddress, FName, FOriginalDisplayName, FRoutingType;
  TItemId FItemId;
  TMailboxType FMailboxType{};
};

class TTestRecipients : public TInterfacedObject, public virtual IKvEWSRecipients {
 public:
  KV_CLASS(TTestRecipients, TInterfacedObject, u"EWSTestRecipients")
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvEWSRecipients>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  TIntf<IKvEWSRecipient> GetRecipient(Integer i) override { return FItems.at(static_cast<size_t>(i)); }
  String GetAsString() override {
    String s;
    for (auto& r : FItems) s += (s.empty() ? u"" : u"; ") + r->GetEmailAddress();
    return s;
  }
  void SetAsString(const String&) override {}
  Integer Count() override { return static_cast<Integer>(FItems.size()); }
  void _Add(const String& AAddress) override {
    TIntf<IKvEWSRecipient> r(New<TTestRecipient>());
    r->SetEmailAddress(AAddress);
    FItems.push_back(r);
  }
  void Remove(const String&) override {}
  void Delete(Integer i) override { FItems.erase(FItems.begin() + i); }
  void Clear() override { FItems.clear(); }

 private:
  std::vector<TIntf<IKvEWSRecipient>> FItems;
};

// ResolveNames of the recipient's address; the first resolution's mailbox
// fills it.
inline bool KvTestResolveName(TKvEWSBaseSession* ASession, IKvEWSRecipient* ARecipient, bool ARaise) {
  TIntf<IKvSOAPRequest> R = ASession->CreateRequest(nullptr, u"m:ResolveNames", String());
  R->GetRequest()->SetAttribute(u"ReturnFullContactData", u"false");
  R->GetRequest()->AddElement(u"m:UnresolvedEntry")->SetNodeValue(ARecipient->GetEmailAddress());
  TIntf<IKvSOAPResponse> A = R->Post(ctSync, nullptr);
  const TKvDOMSelectOptions o{soRaise, soCaseInsensitive, soLocalName};
  TIntf<IKvDOMElement> M = KvQueryIntf<IKvDOMDocument>(A)->SelectSingleElement(
      u"/Envelope/Body/ResolveNamesResponse/ResponseMessages/ResolveNamesResponseMessage", o);
  try {
    ASession->CheckResponseError(M.get());
  } catch (const EEWSException&) {
    if (ARaise) throw;
    return false;
  }
  TIntf<IKvDOMElement> B = M->SelectSingleElement(u"ResolutionSet/Resolution/Mailbox", o);
  ARecipient->SetName(B->SelectSingleElement(u"Name", o)->GetText());
  ARecipient->SetEmailAddress(B->SelectSingleElement(u"EmailAddress", o)->GetText());
  ARecipient->SetRoutingType(B->SelectSingleElement(u"RoutingType", o)->GetText());
  return true;
}

}  // namespace Korvane
