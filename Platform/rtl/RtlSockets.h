// The class library's blocking client socket: a component that connects to
// a host (or an address) and port when it is made active, and a socket
// stream that reads and writes it with a time-out.
#pragma once

#include "RtlComponents.h"
#include "RtlExceptions.h"
#include "RtlStreams.h"

namespace Korvane {

// A failed socket call: the system's text, its code and the call's name.
class ESocketError : public Exception {
 public:
  using Exception::Exception;
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(ESocketError, Exception)
};

enum TClientType { ctNonBlocking, ctBlocking };

class TClientSocket : public TComponent {
 public:
  KV_CLASS(TClientSocket, TComponent, u"System.Win.ScktComp")
  explicit TClientSocket(TComponent* AOwner);
  ~TClientSocket() override;

  const String& Host() const { return FHost; }
  void SetHost(const String& AValue);
  // A numeric address; used when Host is empty.
  const String& Address() const { return FAddress; }
  void SetAddress(const String& AValue);
  Integer Port() const { return FPort; }
  void SetPort(Integer AValue);
  TClientType ClientType() const { return FClientType; }
  void SetClientType(TClientType AValue);

  // Connects (raising ESocketError when the host cannot be reached) or
  // closes the connection.
  bool Active() const { return FHandle >= 0; }
  void SetActive(bool AValue);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // The connected socket's descriptor, -1 when not active.
  int SocketHandle() const { return FHandle; }

 private:
  void Connect();
  void CheckInactive(const char16_t* AWhat) const;
  String FHost;
  String FAddress;
  Integer FPort = 0;
  TClientType FClientType = ctNonBlocking;
  int FHandle = -1;
};

// Reads and writes an active client socket; each call waits up to TimeOut ms.
class TWinSocketStream : public TStream {
 public:
  KV_CLASS(TWinSocketStream, TStream, u"System.Win.ScktComp")
  TWinSocketStream(TClientSocket* ASocket, Integer ATimeOut);

  // Whether data (or the peer's close) can be read within ATimeOut ms.
  bool WaitForData(Integer ATimeOut);
  // Up to ACount bytes, or 0: nothing within TimeOut, or the peer closed
  // the connection (which makes the socket inactive).
  Int64 Read(void* ABuffer, Int64 ACount) override;
  // All bytes, each part within TimeOut; a failure closes the socket and
  // raises ESocketError.
  Int64 Write(const void* ABuffer, Int64 ACount) override;
  using TStream::Seek;
  Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) override;
  Integer TimeOut() const { return FTimeOut; }
  void SetTimeOut(Integer AValue) { FTimeOut = AValue; }

 private:
  TClientSocket* FSocket;
  Integer FTimeOut;
};

}  // namespace Korvane
