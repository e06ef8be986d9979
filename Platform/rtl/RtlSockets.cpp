/*
 * Opens a TCP connection for TClientSocket and moves bytes over it for TWinSocketStream, waiting
 * in poll before each transfer so that a silent peer cannot block it forever unless the time-out
 * is negative. FHandle holds the connection state: -1 is inactive, and Connect stores a descriptor
 * only once connect has succeeded. The stream keeps a plain pointer to the socket, so the socket
 * must outlive it. A lost connection closes the socket itself, which every stream on it then sees
 * through Active.
 */
#include "RtlSockets.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "RtlFormat.h"

namespace Korvane {

KV_EXCEPTION_DEFINITION(ESocketError, u"System.Win.ScktComp")

namespace {

[[noreturn]] void RaiseSocketError(int AErr, const char16_t* AApi) {
  throw ESocketError(Format(u"Socket error: %s (%d), on API '%s'",
                            {Utf8ToString(std::strerror(AErr)), Integer(AErr), String(AApi)}));
}

// Waits for AEvents until the descriptor has one or ATimeOut ms passed.
bool PollFor(int AHandle, short AEvents, Integer ATimeOut) {
  pollfd P{AHandle, AEvents, 0};
  for (;;) {
    // Any negative time-out becomes -1, poll's endless wait. A hang-up or error also counts as
    // ready, so the recv or send that follows reports it.
    const int R = poll(&P, 1, ATimeOut < 0 ? -1 : ATimeOut);
    if (R >= 0) return R > 0;
    if (errno != EINTR) RaiseSocketError(errno, u"poll");
  }
}

}  // namespace

TClientSocket::TClientSocket(TComponent* AOwner) : TComponent(AOwner) {}

TClientSocket::~TClientSocket() { SetActive(false); }

void TClientSocket::CheckInactive(const char16_t* AWhat) const {
  if (Active()) throw ESocketError(Format(u"Cannot change %s while the socket is active", {String(AWhat)}));
}

void TClientSocket::SetHost(const String& AValue) {
  CheckInactive(u"Host");
  FHost = AValue;
}
void TClientSocket::SetAddress(const String& AValue) {
  CheckInactive(u"Address");
  FAddress = AValue;
}
void TClientSocket::SetPort(Integer AValue) {
  CheckInactive(u"Port");
  FPort = AValue;
}
void TClientSocket::SetClientType(TClientType AValue) {
  CheckInactive(u"ClientType");
  FClientType = AValue;
}

void TClientSocket::SetActive(bool AValue) {
  // Doing nothing when the state already matches lets Close be called repeatedly, as the
  // destructor may do after a failed transfer.
  if (AValue == Active()) return;
  if (AValue) {
    Connect();
  } else {
    close(FHandle);
    FHandle = -1;
  }
}

void TClientSocket::Connect() {
  const String LName = FHost.empty() ? FAddress : FHost;
  if (FPort <= 0 || FPort > 65535) throw ESocketError(Format(u"Invalid port %d", {FPort}));
  addrinfo Hints{};
  Hints.ai_family = AF_UNSPEC;
  Hints.ai_socktype = SOCK_STREAM;
  // Address must be numeric, so no name lookup is made for it. With Host and Address both empty
  // the node is null, which getaddrinfo resolves to the loopback address.
  if (FHost.empty()) Hints.ai_flags = AI_NUMERICHOST;
  addrinfo* List = nullptr;
  const std::string LPort = std::to_string(FPort);
  const int G = getaddrinfo(LName.empty() ? nullptr : StringToUtf8(LName).c_str(), LPort.c_str(), &Hints, &List);
  if (G != 0)
    throw ESocketError(Format(u"Socket error: %s, on API 'getaddrinfo'", {Utf8ToString(gai_strerror(G))}));
  // Each failed address overwrites this, so the error raised is that of the last address tried.
  int LErr = ECONNREFUSED;
  for (addrinfo* A = List; A; A = A->ai_next) {
    const int S = socket(A->ai_family, A->ai_socktype | SOCK_CLOEXEC, A->ai_protocol);
    if (S < 0) {
      LErr = errno;
      continue;
    }
    int R;
    do R = connect(S, A->ai_addr, A->ai_addrlen);
    while (R != 0 && errno == EINTR);
    if (R == 0) {
      FHandle = S;
      break;
    }
    LErr = errno;
    close(S);
  }
  freeaddrinfo(List);
  if (FHandle < 0) RaiseSocketError(LErr, u"connect");
}

// ---------------------------------------------------------------------------

TWinSocketStream::TWinSocketStream(TClientSocket* ASocket, Integer ATimeOut) : FSocket(ASocket), FTimeOut(ATimeOut) {
  if (!ASocket || !ASocket->Active()) throw ESocketError(u"Socket is not connected");
}

bool TWinSocketStream::WaitForData(Integer ATimeOut) {
  if (!FSocket->Active()) return false;
  return PollFor(FSocket->SocketHandle(), POLLIN, ATimeOut);
}

Int64 TWinSocketStream::Read(void* ABuffer, Int64 ACount) {
  if (ACount <= 0 || !FSocket->Active()) return 0;
  // A time-out leaves the socket open, so after a 0 the caller can check Active to tell it from a
  // closed connection.
  if (!PollFor(FSocket->SocketHandle(), POLLIN, FTimeOut)) return 0;
  ssize_t N;
  do N = recv(FSocket->SocketHandle(), ABuffer, size_t(ACount), 0);
  while (N < 0 && errno == EINTR);
  if (N <= 0) {
    // The peer closed the connection, or it broke.
    FSocket->Close();
    return 0;
  }
  return N;
}

Int64 TWinSocketStream::Write(const void* ABuffer, Int64 ACount) {
  const char* P = static_cast<const char*>(ABuffer);
  Int64 LDone = 0;
  while (LDone < ACount) {
    if (!FSocket->Active()) throw ESocketError(u"Socket is not connected");
    if (!PollFor(FSocket->SocketHandle(), POLLOUT, FTimeOut)) {
      FSocket->Close();
      RaiseSocketError(ETIMEDOUT, u"send");
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that could end the process. send may take only part: of 10000 bytes it might accept 6000,
    // and the next pass sends 4000 from offset 6000.
    const ssize_t N = send(FSocket->SocketHandle(), P + LDone, size_t(ACount - LDone), MSG_NOSIGNAL);
    if (N < 0) {
      if (errno == EINTR) continue;
      // Saved first, because closing the descriptor may change errno.
      const int E = errno;
      FSocket->Close();
      RaiseSocketError(E, u"send");
    }
    LDone += N;
  }
  return LDone;
}

// A socket has no position, so seeking moves nothing.
Int64 TWinSocketStream::Seek(Int64, TSeekOrigin) { return 0; }

}  // namespace Korvane
