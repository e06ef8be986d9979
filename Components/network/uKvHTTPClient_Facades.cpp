#include "uKvHTTPClient_Facades.h"

#include "uKvWinHTTP.h"
#include "uKvWinINet.h"

namespace Korvane {

TKvHTTPClient::TKvHTTPClient(bool ANTService) {
  if (ANTService) {
    auto* C = New<TKvWinHTTPClient>(nullptr);
    FObj = C;
    FIntf = TIntf<IKvHTTPClient>(C);
  } else {
    auto* C = New<TKvWinINetClient>(nullptr);
    FObj = C;
    FIntf = TIntf<IKvHTTPClient>(C);
  }
}

TKvHTTPClient::~TKvHTTPClient() {
  FIntf = nullptr;
  FObj->Free();
}

HRESULT TKvHTTPClient::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvHTTPClient>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

// A session facade hands its component to the client.
TKvHTTPSession::TKvHTTPSession(bool ANTService) {
  if (ANTService) {
    auto* S = New<TKvWinHTTPSession>(nullptr);
    FObj = S;
    FIntf = TIntf<IKvHTTPSession>(S);
  } else {
    auto* S = New<TKvWinINetSession>(nullptr);
    FObj = S;
    FIntf = TIntf<IKvHTTPSession>(S);
  }
}

TKvHTTPSession::~TKvHTTPSession() {
  FIntf = nullptr;
  FObj->Free();
}

HRESULT TKvHTTPSession::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvHTTPSession>(this, AIID, AObj)) return S_OK;
  // The object behind the facade is its component, so that a client given
  // this interface takes the component as its session.
  if (AIID == IKvObject::IID) return FIntf->QueryInterface(AIID, AObj);
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

}  // namespace Korvane
