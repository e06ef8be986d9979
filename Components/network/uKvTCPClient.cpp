/*
 * Sends a command over a blocking socket and, in SendCmd, polls for the first data and gathers the
 * reply until a read ends in the terminator. Both senders connect on demand and work through a
 * short-lived stream over the client itself. SendCmd disconnects on an exception raised once it is
 * connected, so the next call connects anew.
 */
#include "uKvTCPClient.h"

#include <chrono>
#include <memory>
#include <thread>

namespace Korvane {

namespace {

const char16_t SNoDataInTime[] =
    u"The server did not send data within the specified timeframe!\r\nThis can be caused by a low WaitForData value!";
const char16_t SConnectionDropped[] = u"The connection has dropped before the result could be fetched!";

struct TStreamFree {
  void operator()(TWinSocketStream* S) const { S->Free(); }
};

}  // namespace

TKvTCPClient::TKvTCPClient(TComponent* AOwner) : TClientSocket(AOwner) { SetClientType(ctBlocking); }

void TKvTCPClient::Send(const AnsiString& ACmd) {
  if (!Active()) Connect();
  std::unique_ptr<TWinSocketStream, TStreamFree> LStream(New<TWinSocketStream>(this, FTimeOut));
  LStream->Write(ACmd.data(), Int64(ACmd.size()));
}

AnsiString TKvTCPClient::SendCmd(const AnsiString& ACmd, AnsiChar ATerminator) {
  if (!Active()) Connect();
  try {
    std::unique_ptr<TWinSocketStream, TStreamFree> LStream(New<TWinSocketStream>(this, 1000));
    std::string LReply;
    LStream->Write(ACmd.data(), Int64(ACmd.size()));

    const auto LStart = std::chrono::steady_clock::now();
    bool LData = false;
    for (;;) {
      LData = LStream->WaitForData(100);
      if (LData) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Tested after a failed poll and the pause, so the wait may overrun TimeOut by about one
      // round, and a TimeOut of 0 still gets one poll.
      if (std::chrono::steady_clock::now() - LStart > std::chrono::milliseconds(FTimeOut)) break;
    }
    if (!LData) throw EKvSocketWaitForData(SNoDataInTime);

    char LBuf[1024];
    for (;;) {
      const Int64 N = LStream->Read(LBuf, sizeof LBuf);
      LReply.append(LBuf, size_t(N));
      if (!Active()) throw EKvSocketNotAllDataRetrieved(SConnectionDropped);
      // The zero test comes first, as an empty read has no last byte to compare.
      if (N == 0 || LBuf[N - 1] == ATerminator) break;
    }
    return AnsiString(std::move(LReply));
  } catch (...) {
    // The rest of an unfinished reply would otherwise be read as the answer to the next command.
    Disconnect();
    throw;
  }
}

}  // namespace Korvane
