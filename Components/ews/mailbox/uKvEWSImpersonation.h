// EWS objects whose every request, and every request of the objects below
// them, acts as another mailbox user.
#pragma once

#include "uKvEWSBase.h"
#include "uKvEWSMsgStore.h"

namespace Korvane {

class TKvEWSImpersonatedObject : public TKvEWSObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSImpersonatedObject, TKvEWSObject)
  TKvEWSImpersonatedObject(TComponent* ACreator, bool AKeepCreatorAlive) : TKvEWSObject(ACreator, AKeepCreatorAlive) {}

  // The request of the chain, with one t:ExchangeImpersonation naming
  // ImpersonatedUser in place when that is not empty.
  TIntf<IKvSOAPRequest> CreateRequest(TKvSOAPClient* ASOAPClient, const String& AQualifiedRequestName,
                                      const String& AQualifiedResponseName) override;

  // The SMTP address to act as; empty: no impersonation of its own.
  const String& ImpersonatedUser() const { return FSmtpAddress; }
  void SetImpersonatedUser(const String& AValue) { FSmtpAddress = AValue; }

 private:
  String FSmtpAddress;
};

// The store of another mailbox, which every request below it acts as.
class TKvEWSImpersonatedMsgStore : public TKvEWSMsgStore, public virtual IKvEWSImpersonatedMsgStore {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSImpersonatedMsgStore, TKvEWSMsgStore)
  // ASmtpAddress is the store's display name and the user acted as.
  TKvEWSImpersonatedMsgStore(TComponent* ASession, const String& ASmtpAddress)
      : TKvEWSMsgStore(ASession, ASmtpAddress), FSmtpAddress(ASmtpAddress) {}
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvEWSMsgStore::_AddRef(); }
  int32_t _Release() override { return TKvEWSMsgStore::_Release(); }

  TIntf<IKvSOAPRequest> CreateRequest(TKvSOAPClient* ASOAPClient, const String& AQualifiedRequestName,
                                      const String& AQualifiedResponseName) override;
  const String& ImpersonatedUser() const { return FSmtpAddress; }

 private:
  String FSmtpAddress;
};

// Puts one t:ExchangeImpersonation naming ASmtpAddress into the request's
// SOAP header, refilling one that is there already.
void KvEWSSetImpersonation(IKvSOAPRequest* ARequest, const String& ASmtpAddress);

}  // namespace Korvane
