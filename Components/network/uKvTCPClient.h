// Unit uKvTCPClient: a command-and-reply client over a plain TCP
// connection; a command is sent as given and the reply read up to a
// terminator character.
#pragma once

#include "RtlSockets.h"
#include "uKvIPHelper.h"

namespace Korvane {

class TKvTCPClient : public TClientSocket {
 public:
  KV_CLASS(TKvTCPClient, TClientSocket, u"uKvTCPClient")
  explicit TKvTCPClient(TComponent* AOwner);

  void Connect() { SetActive(true); }
  void Disconnect() { SetActive(false); }
  // Connects when needed and writes every byte of ACmd; reads nothing.
  void Send(const AnsiString& ACmd);
  // Sends ACmd and returns the reply up to and including the terminator
  // (tested on the last byte of each read). No data within TimeOut raises
  // EKvSocketWaitForData, a connection lost while reading
  // EKvSocketNotAllDataRetrieved; any failure leaves the client
  // disconnected.
  AnsiString SendCmd(const AnsiString& ACmd, AnsiChar ATerminator);

  // Milliseconds.
  Integer TimeOut() const { return FTimeOut; }
  void SetTimeOut(Integer AValue) { FTimeOut = AValue; }

 private:
  Integer FTimeOut = 10000;
};

}  // namespace Korvane
