/*
 * Carries messages, commands with answers, and pings over named pipes, for a server with many
 * connections and a client with one. Each connection is a thread that opens its end, reads whole
 * messages in ReadLoop and sorts them by a small frame header; bytes without a valid frame are
 * passed on raw. Events reach the component through its message window in the owner thread, though
 * data and commands can also be handled directly in the connection's thread. Received records are
 * registered in the connection until someone takes them over, so that a late notice can be
 * recognised. A connection is freed in the owner thread after its thread has ended, either by
 * FreeConnection or by the notice its thread posts last.
 */
#include "uKvNamedPipes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "RtlStreams.h"
#include "WinLibLoader.h"
#include "uKvClasses_StringStream.h"
#include "uKvIPHelper.h"
#include "uKvTypes.h"
#include "uKvWindows.h"

namespace Korvane {

// Read when a server connection is constructed, so a change affects later instances and not those
// already waiting or connected.
std::atomic<bool> KvNamedPipeAllowAllLocalUsers{false};

namespace {

const char16_t SNotConnected[] = u"Not connected!";
const char16_t SNoConnectionForID[] = u"There is no connection for the given ID!";
const char16_t SCmdTimeOut[] = u"The server has not responded within the specified timeout!";
const char16_t SCmdResultFormat[] = u"The command result is not in the correct format!";
const char16_t SConnectPipe[] = u"Failed to connect to the specified named pipe!\r\n";
const char16_t SConnectGivenPipe[] = u"Failed to connect to the given pipe!\r\nCheck if the server is running.";
const char16_t SConnectServer[] = u"Failed to connect to the specified server!\r\n";
const char16_t SCheckServer[] = u"\r\nCheck if the server is running.";
const char16_t SWriteTerminated[] = u"Failed to write data!\r\nThe connection has been terminated.";
const char16_t SWriteNotConnected[] = u"Failed to write data!\r\nThe named pipe is not connected.";
const char16_t SNotAllWritten[] =
    u"Not all data was written successfully to the pipe! This errorcode should not have occurred!";
const char16_t SWriteEntire[] = u"Failed to write the entire buffer!";
const char16_t SDisconnectThread[] =
    u"The thread may only be disconnected in the thread that created the connection!";
const char16_t SMainThreadOnly[] =
    u"This method must be executed in the main thread! Use Synchronize(HandleException).";
const char16_t SCommandPending[] = u"A command or ping is already pending on this connection!";
const char16_t SNoPayload[] = u"The command received has no payload!";
const char16_t SNotPendingConnection[] = u"The connected instance is not the waiting instance!";
const char16_t SConnectionIDZero[] = u"A command needs the ID of one connection!";
const char16_t SReadOnly[] = u"This property is read-only!";
const char16_t SMaxConnections[] = u"You must specify a value of 0 or greater!";

constexpr uint32_t cMark = KvNamedPipeFrameMark;
constexpr DWORD ERROR_NOT_READY_PIPE = 21;  // ERROR_NOT_READY

enum class TKind { Nothing, Raw, Check, PingRequest, PingResponse, CmdRequest, CmdResponse, Data };

// Classification of one received message; a data or command frame whose
// Size claims more than the message holds counts as raw.
TKind Classify(const Byte* AData, size_t ALen) {
  // An empty message must be told apart first, since it is dropped and not delivered as raw data.
  if (ALen == 0) return TKind::Nothing;
  uint32_t LMark;
  // Below four bytes nothing is copied and LMark stays unset, so the length test on the next line
  // must come before the comparison.
  std::memcpy(&LMark, AData, 4 <= ALen ? 4 : 0);
  if (ALen <= 9 || LMark != cMark) return TKind::Raw;
  uint32_t LSize = 0;
  switch (AData[4]) {
    // The fixed frames must match to the byte: mark 4, type 1 and one time of 8 make 13, and a
    // ping with two times makes 21.
    case dtNetworkCheck: return ALen == 13 ? TKind::Check : TKind::Raw;
    case dtPingRequest: return ALen == 21 ? TKind::PingRequest : TKind::Raw;
    case dtPingResponse: return ALen == 21 ? TKind::PingResponse : TKind::Raw;
    case dtCmdRequest:
    case dtCmdResponse:
      // The least command frame is header 5, ID 8, data type 1, size 4 and four closing zeros, 22
      // bytes. This test also keeps the subtraction below from wrapping.
      if (ALen < 22) return TKind::Raw;
      std::memcpy(&LSize, AData + 14, 4);
      // The payload starts at offset 18, so a frame of 30 bytes may claim up to 12. A larger claim
      // would let readers run past the message.
      if (LSize > ALen - 18) return TKind::Raw;
      return AData[4] == dtCmdRequest ? TKind::CmdRequest : TKind::CmdResponse;
    case dtData:
      // As for commands but without the ID: at least 5 + 1 + 4 + 4 = 14 bytes, with the payload at
      // offset 10.
      if (ALen < 14) return TKind::Raw;
      std::memcpy(&LSize, AData + 6, 4);
      if (LSize > ALen - 10) return TKind::Raw;
      return TKind::Data;
    default: return TKind::Raw;
  }
}

// The time is a count of days as a double. It travels as 8 bytes, and a difference times 86400000
// gives milliseconds.
double NowOle() { return Now().Value; }

// Fills the first five bytes; the rest is left to the caller.
void PutHeader(Byte* AFrame, TKvNamedPipeMsgType AType) {
  std::memcpy(AFrame, &cMark, 4);
  AFrame[4] = AType;
}

// A data (offset 5) or command (offset 13) frame around a payload.
std::vector<Byte> BufferFrame(TKvNamedPipeMsgType AType, Int64 ACommandID, const void* AData, uint32_t ALen,
                              TKvDataBufType ADataType) {
  // From LAt on the frame has the layout of a TKvDataBuffer, which lets ReadLoop lay a
  // PKvDataBuffer over the received bytes. The 9 extra bytes are type 1, size 4 and four closing
  // zeros. A data frame with 4 bytes of payload takes 5 + 9 + 4 = 18, with the payload at 10 to
  // 13.
  const size_t LAt = AType == dtData ? 5 : 13;
  std::vector<Byte> LFrame(LAt + 9 + size_t(ALen), 0);
  PutHeader(LFrame.data(), AType);
  // A data frame has no room for an ID, so ACommandID is ignored there.
  if (AType != dtData) std::memcpy(LFrame.data() + 5, &ACommandID, 8);
  LFrame[LAt] = ADataType;
  std::memcpy(LFrame.data() + LAt + 1, &ALen, 4);
  if (ALen) std::memcpy(LFrame.data() + LAt + 5, AData, ALen);
  return LFrame;
}

bool IsOwnerThread(TThreadID AId) { return GetCurrentThreadId() == AId; }

std::string Utf8Of(const String& AText) { return StringToUtf8(AText); }

// The volatile pointer keeps the compiler from dropping the writes as useless. They must come
// before clear, which would set the size to 0 and leave the characters in memory.
void Wipe(String& AText) {
  volatile char16_t* p = AText.data();
  for (size_t i = 0; i < AText.size(); ++i) p[i] = 0;
  AText.clear();
}

}  // namespace

// ---------------------------------------------------------------------------
// Payload buffers

PKvDataBuffer KvGetDataBuffer(uint32_t ASize, TKvDataBufType ADataType) {
  // Nine bytes more than the payload: type, size and four zeros behind the data. The sum is formed
  // in size_t so that a size near the 32-bit limit does not wrap. The block comes from calloc, so
  // it must go back through KvFreeDataBuffer.
  void* LBlock = std::calloc(size_t(ASize) + 9, 1);
  if (!LBlock) throw EOutOfMemory(u"Out of memory");
  auto* LBuffer = static_cast<PKvDataBuffer>(LBlock);
  LBuffer->DataType = ADataType;
  LBuffer->Size = ASize;
  return LBuffer;
}

PKvDataBuffer KvGetDataBuffer(const AnsiString& AText) {
  const std::string& LBytes = AText.Bytes();
  PKvDataBuffer LBuffer = KvGetDataBuffer(RangeChecked<uint32_t>(LBytes.size()), btAString);
  if (!LBytes.empty()) std::memcpy(LBuffer->Data(), LBytes.data(), LBytes.size());
  return LBuffer;
}

PKvDataBuffer KvGetDataBuffer(const String& AText) {
  std::string LBytes = Utf8Of(AText);
  // The size counts UTF-8 bytes and not characters, so "é" takes two.
  PKvDataBuffer LBuffer = KvGetDataBuffer(RangeChecked<uint32_t>(LBytes.size()), btUTF8);
  if (!LBytes.empty()) std::memcpy(LBuffer->Data(), LBytes.data(), LBytes.size());
  return LBuffer;
}

void KvReallocDataBuffer(PKvDataBuffer& ABuffer, uint32_t ANewSize) {
  // If this fails, the old block is still valid and still belongs to the caller. If it succeeds,
  // ABuffer is replaced and other copies of the old pointer are invalid.
  void* LBlock = std::realloc(ABuffer, size_t(ANewSize) + 9);
  if (!LBlock) throw EOutOfMemory(u"Out of memory");
  ABuffer = static_cast<PKvDataBuffer>(LBlock);
  ABuffer->Size = ANewSize;
  // The four bytes behind the payload stay zero.
  std::memset(ABuffer->Data() + ANewSize, 0, 4);
}

// Null is accepted, and the pointer is cleared, so a second call does nothing.
void KvFreeDataBuffer(PKvDataBuffer& ABuffer) {
  std::free(ABuffer);
  ABuffer = nullptr;
}

// Makes a payload independent of the record it lies in; SendCmd needs that, as it frees the record
// before it returns. The caller frees the copy.
PKvDataBuffer KvCloneDataBuffer(PKvDataBuffer ABuffer) {
  if (!ABuffer) return nullptr;
  PKvDataBuffer LCopy = KvGetDataBuffer(ABuffer->Size, ABuffer->DataType);
  if (ABuffer->Size) std::memcpy(LCopy->Data(), ABuffer->Data(), ABuffer->Size);
  return LCopy;
}

// Takes the length from Size, so zero bytes inside the text are kept. Null and empty give the same
// empty text.
AnsiString KvDataBufferToAnsiString(PKvDataBuffer ABuffer) {
  if (!ABuffer || !ABuffer->Size) return AnsiString();
  return AnsiString(std::string(reinterpret_cast<const char*>(ABuffer->Data()), ABuffer->Size));
}

String KvDataBufferToString(PKvDataBuffer ABuffer) {
  if (!ABuffer || !ABuffer->Size) return String();
  TMemoryStream LStream;
  LStream.Write(ABuffer->Data(), ABuffer->Size);
  // Writing leaves the position at the end, so without the seek there would be nothing to decode.
  LStream.Seek(0, soBeginning);
  return KvUTF8Decode(&LStream);
}

// ---------------------------------------------------------------------------
// Network check

TKvNamedPipeNetworkCheck::TKvNamedPipeNetworkCheck(TKvNamedPipeConnection* AConnection)
    : TThread(false), FConnection(AConnection) {}

TKvNamedPipeNetworkCheck::~TKvNamedPipeNetworkCheck() = default;

// The flag is set before the event, so that the woken thread finds it.
void TKvNamedPipeNetworkCheck::Terminate() {
  TThread::Terminate();
  FSleepEvent.SetEvent();
}

void TKvNamedPipeNetworkCheck::Execute() {
  while (!Terminated()) {
    FSleepEvent.ResetEvent();
    // A Terminate between the loop test and the reset would have its event wiped and the thread
    // would sleep the full time; this second look catches it.
    if (Terminated()) break;
    // Five seconds between checks, cut short by Terminate. CheckOnce then sends nothing, as it
    // tests the flag again.
    FSleepEvent.WaitFor(5000);
    CheckOnce();
  }
}

void TKvNamedPipeNetworkCheck::CheckOnce() {
  if (FActive.load() && !Terminated()) FConnection->CheckConnectionState();
}

// ---------------------------------------------------------------------------
// Connection

TKvNamedPipeConnection::TKvNamedPipeConnection(TKvNamedPipe* AOwner)
    : TThread(false),
      FOwner(AOwner),
      FOwnerThreadID(GetCurrentThreadId()),
      FOwnerWnd(AOwner->FHWND),
      FPipeName(AOwner->GetPipeName()),
      FConnectionID(static_cast<Int64>(reinterpret_cast<intptr_t>(this))),
      FDisableNetworkCheck(AOwner->DisableNetworkCheck),
      FChunk(AOwner->FOutputBufferSize ? AOwner->FOutputBufferSize : 16384) {
  // All four events are manual-reset and start unset. Once set they stay set, so a shutdown is
  // also seen by a wait that begins later, and an operation has to reset its own event before it
  // starts.
  FConnectEvent = CreateEventW(nullptr, 1, 0, nullptr);
  FReadEvent = CreateEventW(nullptr, 1, 0, nullptr);
  FWriteEvent = CreateEventW(nullptr, 1, 0, nullptr);
  FCommandEvent = CreateEventW(nullptr, 1, 0, nullptr);
  FReadOverlapped.hEvent = FReadEvent;
  FWriteOverlapped.hEvent = FWriteEvent;
  FConnectOverlapped.hEvent = FConnectEvent;
}

// The order matters: the check thread uses this object and must end first, the pipe is closed
// before the owner is told, and the events go last because the overlapped structures refer to
// them.
TKvNamedPipeConnection::~TKvNamedPipeConnection() {
  FConnected.store(false);
  // Takes the pointer out in one step, so that Terminate and ReadData no longer find the check
  // thread while it is being freed.
  if (TKvNamedPipeNetworkCheck* LCheck = FNetworkCheck.exchange(nullptr)) {
    LCheck->Terminate();
    LCheck->WaitFor();
    LCheck->Free();
  }
  FreeReceivedData();
  {
    std::lock_guard LGuard(FCommandProtect);
    FCommandResult = nullptr;  // freed with the received data
  }
  HANDLE LPipe = FPipeHandle.exchange(INVALID_PIPE_HANDLE);
  if (LPipe != INVALID_PIPE_HANDLE) CloseHandle(LPipe);
  // The owner's lists belong to its own thread. From any other thread the notice goes through the
  // window, and SendMessageW returns after it has been handled, while this object still exists.
  if (IsOwnerThread(FOwnerThreadID)) {
    try {
      FOwner->DoConnDestroyed(this);
    } catch (...) {
      KvHandleReleaseException();
    }
  } else {
    SendMessageW(FOwnerWnd, KV_NP_CONNDESTROYED, reinterpret_cast<WPARAM>(this), 0);
  }
  for (HANDLE h : {FConnectEvent, FReadEvent, FWriteEvent, FCommandEvent}) CloseHandle(h);
}

void TKvNamedPipeConnection::FreeReceivedData() {
  std::set<PKvNamedPipeData> LRecords;
  {
    std::lock_guard LGuard(FReceivedLock);
    // Takes the whole set under the lock and frees the records outside it, so the lock is held
    // briefly.
    LRecords.swap(FReceivedData);
  }
  for (PKvNamedPipeData r : LRecords) {
    KvFreeDataBuffer(r->Response);
    KvFreeMem(r->BufData);
    delete r;
  }
}

// The record takes over ABuffer. Registering it lets WndProc tell a live record from a stale
// address and lets the destructor free what nobody fetched.
PKvNamedPipeData TKvNamedPipeConnection::MakeRecord(PKvMemoryBuffer ABuffer) {
  auto* LRecord = new TKvNamedPipeData;
  LRecord->BufData = ABuffer;
  std::lock_guard LGuard(FReceivedLock);
  FReceivedData.insert(LRecord);
  return LRecord;
}

// Accepts null. The record leaves the register before it is freed, so that a late notice does not
// find it there. It must not be used for a record that DoDataReceived has already taken over.
void TKvNamedPipeConnection::FreeRecord(PKvNamedPipeData ARecord) {
  if (!ARecord) return;
  {
    std::lock_guard LGuard(FReceivedLock);
    FReceivedData.erase(ARecord);
  }
  KvFreeDataBuffer(ARecord->Response);
  KvFreeMem(ARecord->BufData);
  delete ARecord;
}

// Marks the connection as lost and wakes all waits, but leaves the handle open for the reading
// thread to close. The flag comes first, so that a woken thread sees it.
void TKvNamedPipeConnection::DisconnectEvents() {
  FConnected.store(false);
  for (HANDLE h : {FReadEvent, FWriteEvent, FConnectEvent, FCommandEvent}) SetEvent(h);
}

// Ends the thread from outside: the flags and events release waits on events, and closing the pipe
// ends a read, write or accept in progress. It does not wait for the thread; FreeConnection does
// that.
void TKvNamedPipeConnection::Terminate() {
  if (TKvNamedPipeNetworkCheck* LCheck = FNetworkCheck.load()) LCheck->Stop();
  TThread::Terminate();
  for (HANDLE h : {FReadEvent, FWriteEvent, FConnectEvent, FCommandEvent}) SetEvent(h);
  FConnected.store(false);
  // Terminate, CloseGracefully and the destructor all fetch the handle by exchange, so exactly one
  // of them gets it and closes it.
  HANDLE LPipe = FPipeHandle.exchange(INVALID_PIPE_HANDLE);
  if (LPipe != INVALID_PIPE_HANDLE) {
    CancelIo(LPipe);
    DisconnectNamedPipe(LPipe);
    CloseHandle(LPipe);
  }
}

// The thread's own way of closing. After Terminate there is nothing to do here, since that call
// takes the handle itself.
void TKvNamedPipeConnection::CloseGracefully() {
  if (!Terminated()) {
    HANDLE LPipe = FPipeHandle.exchange(INVALID_PIPE_HANDLE);
    if (LPipe != INVALID_PIPE_HANDLE) {
      CancelIo(LPipe);
      DisconnectNamedPipe(LPipe);
      CloseHandle(LPipe);
    }
  }
  FConnected.store(false);
}

// Frees this object through its owner, so the caller must not touch the connection afterwards.
void TKvNamedPipeConnection::Disconnect() {
  if (!IsOwnerThread(FOwnerThreadID)) throw EKvNamedPipe(0, SDisconnectThread);
  FOwner->FreeConnection(this);
}

// Waits until WndProc has left the handler it is running for this connection.
void TKvNamedPipeConnection::WaitLock() { FLock.WaitFor(INFINITE); }

void TKvNamedPipeConnection::NotifyEnded() {
  // The notice is posted and not sent, because its receiver waits for this thread to finish. If
  // FTakenOver is set, whoever set it frees the connection and no notice is needed.
  FEnded.store(true);
  if (!FTakenOver.load()) PostMessageW(FOwnerWnd, KV_NP_CONNDESTROYED, reinterpret_cast<WPARAM>(this), 0);
}

// Runs in the owner thread, reached through Synchronize from ReportException. An exception thrown
// by the application's handler ends here, as nobody could take it.
void TKvNamedPipeConnection::HandleException() {
  if (!IsOwnerThread(FOwnerThreadID)) throw EKvNamedPipe(0, SMainThreadOnly);
  bool LHandled = false;
  try {
    if (FException) FOwner->DoHandlePipeException(this, *FException, LHandled);
  } catch (...) {
  }
  FException.reset();
}

void TKvNamedPipeConnection::ReportException(const std::exception_ptr& AException) {
  try {
    std::rethrow_exception(AException);
  } catch (const EAbort&) {
    // EAbort stands for an ordinary end, such as a peer that hung up, and is not reported.
    return;
  } catch (const Exception& E) {
    // The caught object ends with this block, so a copy is kept for the owner thread.
    FException = E.Clone();
  } catch (const std::exception& E) {
    FException = std::make_unique<Exception>(Utf8ToString(E.what()));
  } catch (...) {
    FException = std::make_unique<Exception>(String(u"Unknown exception"));
  }
  try {
    // Synchronize returns after the handler has run, so FException stays valid for as long as it
    // is used there.
    TThread::Synchronize(this, [this] { HandleException(); });
  } catch (...) {
  }
  // Also clears the copy if HandleException was not reached or refused to run.
  FException.reset();
}

// Reads one whole message of any length and returns it as a record. The result is null if the
// connection was ended meanwhile, and a failing pipe throws.
PKvNamedPipeData TKvNamedPipeConnection::ReadData() {
  ResetEvent(FReadEvent);
  PKvMemoryBuffer LBuffer = KvGetMem(FChunk);
  size_t LGot = 0;
  // True after a wait that left the read incomplete. The next round then waits again for the same
  // read and does not start a second one into the same buffer.
  bool LPending = false;
  try {
    while (!Terminated() && FConnected.load()) {
      HANDLE LPipe = FPipeHandle.load();
      // Keeps a full chunk free behind the bytes read so far. With a chunk of 16384, a message of
      // 40000 bytes is read as 16384, 16384 and 7232, and the buffer grows before the second and
      // third read.
      if (LBuffer->Size - LGot < FChunk) KvReallocateMem(LBuffer, Cardinal(LGot + FChunk));
      TKvNamedPipeNetworkCheck* LCheck = FNetworkCheck.load();
      // The check thread is let loose just for the time of this wait and is stopped again as soon
      // as the read returns.
      if (LCheck) LCheck->Start();
      DWORD LRead = 0;
      BOOL LOk;
      DWORD LError;
      if (!LPending) {
        LOk = ReadFile(LPipe, LBuffer->Data() + LGot, FChunk, &LRead, &FReadOverlapped);
        LError = LOk ? 0 : GetLastError();
      } else {
        LOk = 0;
        LError = ERROR_IO_PENDING;
      }
      if (!LOk && (LError == ERROR_IO_PENDING || LError == ERROR_MORE_DATA)) {
        LOk = GetOverlappedResult(LPipe, &FReadOverlapped, &LRead, 1);
        LError = LOk ? 0 : GetLastError();
      }
      if (LCheck) LCheck->Stop();
      LPending = !LOk && LError == ERROR_IO_INCOMPLETE;
      // Counted on errors as well: with ERROR_MORE_DATA part of the message has already been
      // stored.
      LGot += LRead;
      FErrorCode.store(LError);
      // Comes before the error is judged. A local shutdown breaks the read with an error that is
      // not worth reporting, so it ends in a null result.
      if (Terminated() || !FConnected.load()) break;
      if (LOk || LError == ERROR_HANDLE_EOF) {
        // Cuts the buffer to the bytes received, because Classify takes the message length from
        // its size.
        KvReallocateMem(LBuffer, Cardinal(LGot));
        return MakeRecord(LBuffer);
      }
      switch (LError) {
        case 0:
        case ERROR_MORE_DATA:
        case ERROR_IO_PENDING:
        case ERROR_IO_INCOMPLETE:
          continue;
        case ERROR_INVALID_HANDLE:
        case ERROR_NETNAME_DELETED:
        case ERROR_BROKEN_PIPE:
        case ERROR_PIPE_NOT_CONNECTED:
        case ERROR_OPERATION_ABORTED:
          // The peer has gone or the handle was closed. EAbort makes ReportException pass over it
          // silently, while the errors below reach the application.
          FConnected.store(false);
          throw EAbort(SysErrorMessage(LError));
        default:
          FConnected.store(false);
          throw EKvNamedPipeReadError(LError, SysErrorMessage(LError));
      }
    }
  } catch (...) {
    // The exception may come from between Start and Stop, so the check is stopped here too.
    if (TKvNamedPipeNetworkCheck* LCheck = FNetworkCheck.load()) LCheck->Stop();
    KvFreeMem(LBuffer);
    throw;
  }
  KvFreeMem(LBuffer);
  return nullptr;
}

// Sends the request back with the type changed: bytes 5 to 12 keep the sender's time and 13 to 20
// receive the time here. Classify has made sure that the request has 21 bytes.
void TKvNamedPipeConnection::WritePingReply(PKvMemoryBuffer ARequest) {
  Byte LFrame[21];
  std::memcpy(LFrame, ARequest->Data(), 21);
  LFrame[4] = dtPingResponse;
  double LNow = NowOle();
  std::memcpy(LFrame + 13, &LNow, 8);
  WriteToPipe(LFrame, 21);
}

void TKvNamedPipeConnection::ReadLoop() {
  // Made on the first run and kept, since a client that reconnects comes through here again with
  // the same object.
  if (!FNetworkCheck.load() && !FDisableNetworkCheck) FNetworkCheck.store(New<TKvNamedPipeNetworkCheck>(this));
  try {
    do {
      PKvNamedPipeData LRecord = ReadData();
      // In a do-while loop continue goes to the condition at the end, so a null from a closed
      // connection leaves the loop.
      if (!LRecord) continue;
      if (Terminated()) {
        FreeRecord(LRecord);
        continue;
      }
      const Byte* p = LRecord->BufData->Data();
      const size_t n = LRecord->BufData->Size;
      switch (Classify(p, n)) {
        case TKind::Nothing:
        // A check has done its work by being written without error on the other side, so its
        // content is dropped.
        case TKind::Check: FreeRecord(LRecord); break;
        case TKind::PingRequest:
          try {
            WritePingReply(LRecord->BufData);
          } catch (...) {
            FreeRecord(LRecord);
            throw;
          }
          FreeRecord(LRecord);
          break;
        case TKind::PingResponse: {
          // Taken only while a ping waits: a late one would pass for a command's answer.
          std::lock_guard LGuard(FCommandProtect);
          if (FCommandID > 0 && FPendingPing && !FCommandResult) {
            // The waiting sender takes the record over and frees it.
            FCommandResult = LRecord;
            SetEvent(FCommandEvent);
          } else {
            FreeRecord(LRecord);
          }
          break;
        }
        case TKind::CmdResponse: {
          Int64 LId;
          std::memcpy(&LId, p + 5, 8);
          std::lock_guard LGuard(FCommandProtect);
          // The ID has to match. If command 4 timed out and 5 is waiting, a late answer to 4 is
          // freed here and not taken for the answer to 5.
          if (FCommandID > 0 && !FPendingPing && LId == FCommandID && !FCommandResult) {
            // Data points into BufData at the payload block and is valid just as long as the
            // record.
            LRecord->Data = reinterpret_cast<PKvDataBuffer>(LRecord->BufData->Data() + 13);
            FCommandResult = LRecord;
            SetEvent(FCommandEvent);
          } else {
            FreeRecord(LRecord);
          }
          break;
        }
        case TKind::Data:
        case TKind::Raw:
          // For raw bytes Data stays null, by which DoDataReceived knows to deliver the whole
          // buffer.
          if (Classify(p, n) == TKind::Data) LRecord->Data = reinterpret_cast<PKvDataBuffer>(LRecord->BufData->Data() + 5);
          if (FOwner->ReceiveSyncType == rsSynchronized) {
            // The notice is posted, so reading goes on without waiting for the handler. If the
            // queue refuses it, nobody else will free the record.
            if (!PostMessageW(FOwnerWnd, KV_NP_DATARECEIVED, reinterpret_cast<WPARAM>(this),
                              reinterpret_cast<LPARAM>(LRecord)))
              FreeRecord(LRecord);
          } else {
            // The handler runs in this thread, and DoDataReceived frees the record.
            FOwner->DoDataReceived(this, LRecord);
          }
          break;
        case TKind::CmdRequest: {
          Int64 LId;
          std::memcpy(&LId, p + 5, 8);
          LRecord->Data = reinterpret_cast<PKvDataBuffer>(LRecord->BufData->Data() + 13);
          try {
            // Unlike data, a command is sent and waited for, because the answer in Response has to
            // be there before the reply is built. The record is still owned here and is freed
            // below.
            if (FOwner->ReceiveSyncType == rsSynchronized)
              SendMessageW(FOwnerWnd, KV_NP_CMDRECEIVED, reinterpret_cast<WPARAM>(this),
                           reinterpret_cast<LPARAM>(LRecord));
            else
              FOwner->DoCmdReceived(this, LRecord);
            PKvDataBuffer LAnswer = LRecord->Response;
            if (LAnswer) {
              std::vector<Byte> LFrame = BufferFrame(dtCmdResponse, LId, LAnswer->Data(), LAnswer->Size, LAnswer->DataType);
              WriteToPipe(LFrame.data(), uint32_t(LFrame.size()));
            } else {
              // Without a response an empty binary answer goes back, so that the other side need
              // not wait for its timeout.
              std::vector<Byte> LFrame = BufferFrame(dtCmdResponse, LId, nullptr, 0, btBinary);
              WriteToPipe(LFrame.data(), uint32_t(LFrame.size()));
            }
          } catch (...) {
            FreeRecord(LRecord);
            throw;
          }
          FreeRecord(LRecord);
          break;
        }
      }
    } while (!Terminated() && FConnected.load());
    CloseGracefully();
  } catch (...) {
    // Reported before closing, so the handler learns of the error ahead of the disconnect notice.
    ReportException(std::current_exception());
    CloseGracefully();
  }
  // Sent after a normal end and after a failure alike. The window may already be gone, as the
  // component destroys it first when it is freed.
  if (IsWindow(FOwnerWnd)) SendMessageW(FOwnerWnd, KV_NP_DISCONNECTED, reinterpret_cast<WPARAM>(this), 0);
}

namespace {

// Counts a write as running while it lives.
struct TWriting {
  std::atomic<int>& Count;
  explicit TWriting(std::atomic<int>& ACount) : Count(ACount) { ++Count; }
  ~TWriting() { --Count; }
};

}  // namespace

// Writes one frame as one message, and either everything is written or an exception is thrown.
// FWriteEvent and FWriteOverlapped serve all writers, so the lock lets one write through at a
// time.
void TKvNamedPipeConnection::WriteToPipe(const void* AData, uint32_t ALen) {
  std::lock_guard LGuard(FWriteLock);
  TWriting LWriting(FWriting);
  if (Terminated()) throw EKvNamedPipeWriteError(ERROR_PIPE_NOT_CONNECTED, SWriteTerminated);
  if (!FConnected.load()) throw EKvNamedPipeWriteError(ERROR_PIPE_NOT_CONNECTED, SWriteNotConnected);
  HANDLE LPipe = FPipeHandle.load();
  ResetEvent(FWriteEvent);
  DWORD LWritten = 0;
  BOOL LOk = WriteFile(LPipe, AData, ALen, &LWritten, &FWriteOverlapped);
  DWORD LError = LOk ? 0 : GetLastError();
  if (!LOk && (LError == ERROR_IO_PENDING || LError == ERROR_MORE_DATA)) {
    // The last argument makes the call wait until the write is complete.
    LOk = GetOverlappedResult(LPipe, &FWriteOverlapped, &LWritten, 1);
    LError = LOk ? 0 : GetLastError();
  }
  if (!LOk || (LWritten == 0 && LError != 0)) {
    switch (LError) {
      case 0:
      case ERROR_HANDLE_EOF: break;
      // A busy pipe leaves the connection up, and the caller may try again. The default below also
      // ends the connection.
      case ERROR_PIPE_BUSY: throw EKvNamedPipeWriteError(LError, SysErrorMessage(LError));
      case ERROR_MORE_DATA: DisconnectEvents(); throw EKvNamedPipe(LError, SNotAllWritten);
      default: DisconnectEvents(); throw EKvNamedPipeWriteError(LError, SysErrorMessage(LError));
    }
  }
  // A partly written message would reach the peer as a broken frame, so the connection is given
  // up.
  if (ALen > 0 && LWritten != ALen) {
    DisconnectEvents();
    throw EKvNamedPipeWriteError(ERROR_WRITE_FAULT, SWriteEntire);
  }
}

// Writes a small frame to find out whether the peer is still there. A dead link shows up as a
// failed write, which sets the events and ends the reading.
void TKvNamedPipeConnection::CheckConnectionState() {
  if (!FConnected.load() || Terminated()) return;
  // Nothing while another write runs: the check must not wait behind it.
  std::unique_lock LGuard(FWriteLock, std::try_to_lock);
  // WriteToPipe takes FWriteLock again in the same thread, so the lock has to be recursive. A
  // recursive lock would also admit a thread that is already inside a write, and the count catches
  // that case.
  if (!LGuard.owns_lock() || FWriting.load() != 0) return;
  Byte LFrame[13];
  PutHeader(LFrame, dtNetworkCheck);
  double LNow = NowOle();
  std::memcpy(LFrame + 5, &LNow, 8);
  try {
    WriteToPipe(LFrame, 13);
  } catch (...) {
    // A failed write has disconnected the connection, which ends the read.
  }
}

void TKvNamedPipeConnection::SendMsg(const AnsiString& AText) {
  const std::string& LBytes = AText.Bytes();
  SendMsg(LBytes.data(), RangeChecked<uint32_t>(LBytes.size()), btAString);
}

void TKvNamedPipeConnection::SendMsg(const String& AText) {
  std::string LBytes = Utf8Of(AText);
  SendMsg(LBytes.data(), RangeChecked<uint32_t>(LBytes.size()), btUTF8);
}

// The other text variants end here. The bytes are copied into a new frame, so AData need not
// outlive the call.
void TKvNamedPipeConnection::SendMsg(const void* AData, uint32_t ALen, TKvDataBufType ADataType) {
  std::vector<Byte> LFrame = BufferFrame(dtData, 0, AData, ALen, ADataType);
  WriteToPipe(LFrame.data(), RangeChecked<uint32_t>(LFrame.size()));
}

// Opens the wait for a command or ping and returns its ID. It must run before the request is
// written, or a quick answer would find nobody waiting.
Int64 TKvNamedPipeConnection::BeginWait(bool APing) {
  ResetEvent(FCommandEvent);
  std::lock_guard LGuard(FCommandProtect);
  // One request at a time for each connection, because there is a single slot for the result.
  if (FCommandID != 0 || FCommandResult) throw EKvNamedPipe(0, SCommandPending);
  // IDs count upwards and are not used twice by a connection, so an old answer cannot match a new
  // request. 0 means that nobody waits.
  FCommandID = ++FLastCommandID;
  FPendingPing = APing;
  return FCommandID;
}

// Sends a command, waits for its answer and returns a copy of the payload that the caller frees
// with KvFreeDataBuffer. If no answer comes, it throws.
PKvDataBuffer TKvNamedPipeConnection::SendCmd(const void* AData, uint32_t ALen, Cardinal ATimeOut,
                                              TKvDataBufType ADataType) {
  // A second sender is turned away at once and does not queue behind a wait that may be long.
  std::unique_lock LSend(FSendLock, std::try_to_lock);
  if (!LSend.owns_lock()) throw EKvNamedPipe(0, SCommandPending);
  Int64 LId = BeginWait(false);
  PKvNamedPipeData LResult = nullptr;
  try {
    std::vector<Byte> LFrame = BufferFrame(dtCmdRequest, LId, AData, ALen, ADataType);
    WriteToPipe(LFrame.data(), RangeChecked<uint32_t>(LFrame.size()));
    // The outcome of the wait is not looked at. The slot decides, so an answer that slips in just
    // after the timeout still counts, and a disconnect that sets the event counts as no answer.
    WaitForSingleObject(FCommandEvent, ATimeOut);
    std::lock_guard LGuard(FCommandProtect);
    // Closing the wait and taking the result happen under one lock, so ReadLoop cannot leave a
    // record in the slot afterwards.
    FCommandID = 0;
    LResult = std::exchange(FCommandResult, nullptr);
    if (!LResult) throw EKvNamedPipeReadTimeOut(ERROR_NO_DATA, SCmdTimeOut);
  } catch (...) {
    // The guard taken in the try block has been released by the time this runs, so the lock is
    // free to take.
    std::lock_guard LGuard(FCommandProtect);
    FCommandID = 0;
    throw;
  }
  PKvDataBuffer LCopy = nullptr;
  try {
    // The payload lies inside the record, which is freed next, so it has to be copied first.
    LCopy = KvCloneDataBuffer(LResult->Data);
  } catch (...) {
    FreeRecord(LResult);
    throw;
  }
  FreeRecord(LResult);
  return LCopy;
}

AnsiString TKvNamedPipeConnection::SendCmd(const AnsiString& AText, Cardinal ATimeOut) {
  const std::string& LBytes = AText.Bytes();
  PKvDataBuffer LAnswer = SendCmd(LBytes.data(), RangeChecked<uint32_t>(LBytes.size()), ATimeOut, btAString);
  AnsiString LResult = KvDataBufferToAnsiString(LAnswer);
  KvFreeDataBuffer(LAnswer);
  return LResult;
}

String TKvNamedPipeConnection::SendCmd(const String& AText, Cardinal ATimeOut) {
  std::string LBytes = Utf8Of(AText);
  PKvDataBuffer LAnswer = SendCmd(LBytes.data(), RangeChecked<uint32_t>(LBytes.size()), ATimeOut, btUTF8);
  String LResult;
  try {
    LResult = KvDataBufferToString(LAnswer);
  } catch (...) {
    // Decoding may throw, and the answer must be freed on that path too.
    KvFreeDataBuffer(LAnswer);
    throw;
  }
  KvFreeDataBuffer(LAnswer);
  return LResult;
}

// Returns the milliseconds from sending to the time the peer wrote into its reply, or -1 without a
// reply. The second time comes from the peer's clock, so the difference between the two clocks is
// part of the result.
Integer TKvNamedPipeConnection::SendPing(Cardinal ATimeOut) {
  std::unique_lock LSend(FSendLock, std::try_to_lock);
  if (!LSend.owns_lock()) throw EKvNamedPipe(0, SCommandPending);
  BeginWait(true);
  double LSendOn = NowOle();
  PKvNamedPipeData LResult = nullptr;
  try {
    Byte LFrame[21] = {};
    PutHeader(LFrame, dtPingRequest);
    std::memcpy(LFrame + 5, &LSendOn, 8);
    WriteToPipe(LFrame, 21);
    WaitForSingleObject(FCommandEvent, ATimeOut);
  } catch (...) {
    std::lock_guard LGuard(FCommandProtect);
    FCommandID = 0;
    throw;
  }
  {
    std::lock_guard LGuard(FCommandProtect);
    FCommandID = 0;
    LResult = std::exchange(FCommandResult, nullptr);
  }
  if (!LResult) return -1;
  double LReceivedOn;
  std::memcpy(&LReceivedOn, LResult->BufData->Data() + 13, 8);
  FreeRecord(LResult);
  // A difference of 0.000001 days gives 86.4 and is cut to 86.
  double LMs = std::trunc((LReceivedOn - LSendOn) * 86400000.0);
  // The test is written as a negated range because NaN fails every comparison and so ends up here
  // as well. The bytes come from the peer and can form any double, and converting one outside the
  // range is undefined.
  if (!(LMs >= double(std::numeric_limits<Integer>::min()) && LMs <= double(std::numeric_limits<Integer>::max())))
    throw ERangeError(u"Range check error");
  return Integer(LMs);
}

// ---------------------------------------------------------------------------
// Component base

LRESULT KvNamedPipeWndProc(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam) {
  auto* LPipe = reinterpret_cast<TKvNamedPipe*>(GetWindowLongPtrW(AWnd, GWLP_USERDATA));
  // A message that arrives before the window knows its component is ignored.
  if (!LPipe) return 0;
  return LPipe->WndProc(AMsg, AWParam, ALParam);
}

TKvNamedPipe::TKvNamedPipe(TComponent* AOwner) : TComponent(AOwner) {
  // The window belongs to the thread that creates the component, and its messages are handled
  // there. The component is stored before the window procedure is set, so that the procedure finds
  // it.
  FHWND = WinCreateMessageWindow(nullptr);
  SetWindowLongPtrW(FHWND, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  WinSetWindowProc(FHWND, &KvNamedPipeWndProc);
  // Power broadcasts reach the windows registered for session notices.
  WTSRegisterSessionNotificationModel(FHWND, NOTIFY_FOR_THIS_SESSION);
}

// Normally BeforeDestruction has already destroyed the window; this covers an object that did not
// get that far.
TKvNamedPipe::~TKvNamedPipe() {
  if (FHWND) DestroyWindow(std::exchange(FHWND, nullptr));
}

// The closing is done here and not in the destructor, because GetActive and SetActive still reach
// the derived class at this point.
void TKvNamedPipe::BeforeDestruction() {
  // Nothing is delivered while the component goes away.
  if (FHWND) DestroyWindow(std::exchange(FHWND, nullptr));
  try {
    if (GetActive()) SetActive(false);
  } catch (...) {
    // Connections are threads that use this object, so they must be gone even if deactivating
    // failed.
    FreeAllConnections();
    throw;
  }
  FreeAllConnections();
  TComponent::BeforeDestruction();
}

// The dot names the local machine. The full name of a pipe "Demo" is then \\.\pipe\Demo.
String TKvNamedPipe::GetServerName() { return u"."; }

void TKvNamedPipe::SetServerName(const String&) { throw EPropReadOnly(SReadOnly); }

String TKvNamedPipe::GetPipeName() { return u"\\\\" + GetServerName() + u"\\pipe\\" + FPipeName; }

// The ending thread may be inside SendMessageW to this window. A plain wait would leave both
// waiting for each other, so sent messages are still handled here.
void TKvNamedPipe::WaitForConnection(TKvNamedPipeConnection* AConnection) {
  WinWaitHandlingSent([AConnection] { return AConnection->Finished(); }, INFINITE);
}

// Ends and frees a connection in the owner thread. Null and a connection that is already gone are
// ignored, so it may be called twice for the same pointer.
void TKvNamedPipe::FreeConnection(TKvNamedPipeConnection* AConnection) {
  if (!AConnection || !IsLive(AConnection)) return;
  // Set before Terminate, so that the thread's last notice does not lead to a second release in
  // WndProc.
  AConnection->FTakenOver.store(true);
  AConnection->Terminate();
  WaitForConnection(AConnection);
  // Removed from the set before it is freed, so that a late notice or a nested call finds it gone.
  FLive.erase(AConnection);
  AConnection->Free();
}

void TKvNamedPipe::FreeAllConnections() {
  while (!FLive.empty()) FreeConnection(*FLive.begin());
}

LRESULT TKvNamedPipe::WndProc(UINT AMsg, WPARAM AWParam, LPARAM ALParam) {
  auto* LConn = reinterpret_cast<TKvNamedPipeConnection*>(AWParam);
  auto* LRecord = reinterpret_cast<PKvNamedPipeData>(ALParam);
  switch (AMsg) {
    case KV_NP_CONNECTED:
    case KV_NP_DISCONNECTED:
    case KV_NP_DATARECEIVED:
    case KV_NP_CMDRECEIVED: {
      // A posted notice may outlive its connection.
      if (!IsLive(LConn)) return 0;
      if (AMsg == KV_NP_DATARECEIVED || AMsg == KV_NP_CMDRECEIVED) {
        // The register is asked by address alone, and the record is not touched unless it is found
        // there. A posted record may have been freed in the meantime.
        std::lock_guard LGuard(LConn->FReceivedLock);
        if (!LConn->FReceivedData.count(LRecord)) return 0;
      }
      // While the event is reset, the connection's thread stays in WaitLock and cannot finish
      // under a running handler. It must be set again on both ways out, or that thread would wait
      // without end.
      LConn->FLock.ResetEvent();
      try {
        if (AMsg == KV_NP_CONNECTED)
          DoConnected(LConn);
        else if (AMsg == KV_NP_DISCONNECTED)
          DoDisconnected(LConn);
        else if (AMsg == KV_NP_DATARECEIVED)
          DoDataReceived(LConn, LRecord);
        else
          DoCmdReceived(LConn, LRecord);
      } catch (...) {
        LConn->FLock.SetEvent();
        throw;
      }
      LConn->FLock.SetEvent();
      return 0;
    }
    case KV_NP_CONNDESTROYED:
      // The connection's thread has ended: it is freed here.
      if (IsLive(LConn) && !LConn->FTakenOver.load()) {
        // The notice was posted by the thread itself shortly before its end, so it may still be
        // running for a moment.
        WaitForConnection(LConn);
        FLive.erase(LConn);
        LConn->Free();
      }
      return 0;
    case WM_POWERBROADCAST: WMPowerBroadcast(AWParam); return 1;
    default: return 0;
  }
}

void TKvNamedPipe::WMPowerBroadcast(WPARAM AEvent) {
  if (!DisconnectOnStandBy) return;
  if (AEvent == PBT_APMSUSPEND)
    BeforeSuspend();
  else if (AEvent == PBT_APMRESUMEAUTOMATIC)
    AfterResume();
}

// Just notes whether the component was active; the closing and reopening happen in AfterResume.
void TKvNamedPipe::BeforeSuspend() {
  try {
    FActiveBeforeSuspend = GetActive();
  } catch (...) {
  }
}

void TKvNamedPipe::AfterResume() {
  if (!FActiveBeforeSuspend) return;
  try {
    // Errors are dropped so that a failed stop does not prevent the restart below.
    SetActive(false);
  } catch (...) {
  }
  try {
    SetActive(true);
  } catch (...) {
  }
}

// Nothing to do in the base; server and client override it to forget their pointers.
void TKvNamedPipe::DoConnDestroyed(TKvNamedPipeConnection*) {}

void TKvNamedPipe::DoConnected(TKvNamedPipeConnection* AConnection) {
  if (OnConnected) OnConnected(AConnection->ID());
}

void TKvNamedPipe::DoDisconnected(TKvNamedPipeConnection* AConnection) {
  if (OnDisconnected) OnDisconnected(AConnection->ID());
}

void TKvNamedPipe::DoHandlePipeException(TKvNamedPipeConnection* AConnection, const Exception& E, bool& AHandled) {
  if (OnNamedPipeException) OnNamedPipeException(AConnection->ID(), E, AHandled);
}

// AData belongs to the caller and is freed after the handler returns, so a handler has to copy
// what it wants to keep. Without rsSynchronized the handler runs in the connection's thread.
void TKvNamedPipe::DoDataReceivedB(TKvNamedPipeConnection* AConnection, PKvMemoryBuffer AData) {
  if (OnDataReceivedB) OnDataReceivedB(AConnection->ID(), AData);
}

void TKvNamedPipe::DoDataReceivedS(TKvNamedPipeConnection* AConnection, const String& AData) {
  if (OnDataReceivedS) OnDataReceivedS(AConnection->ID(), AData);
}

void TKvNamedPipe::DoCmdReceivedB(TKvNamedPipeConnection* AConnection, PKvMemoryBuffer AData,
                                  PKvMemoryBuffer& AAnswer) {
  // The buffer returned by the handler passes to DoCmdReceived, which frees it with KvFreeMem.
  // Null counts as an empty answer.
  if (OnCmdReceivedB) AAnswer = OnCmdReceivedB(AConnection->ID(), AData);
}

void TKvNamedPipe::DoCmdReceivedS(TKvNamedPipeConnection* AConnection, const String& AData, String& AAnswer) {
  if (OnCmdReceivedS) AAnswer = OnCmdReceivedS(AConnection->ID(), AData);
}

namespace {

// Gives handlers the payload without type and size. The caller frees the copy with KvFreeMem.
PKvMemoryBuffer PayloadCopy(PKvDataBuffer AData) {
  PKvMemoryBuffer LBuffer = KvGetMem(AData->Size);
  if (AData->Size) std::memcpy(LBuffer->Data(), AData->Data(), AData->Size);
  return LBuffer;
}

}  // namespace

void TKvNamedPipe::DoDataReceived(TKvNamedPipeConnection* AConnection, PKvNamedPipeData ARecord) {
  // A connection that is no longer active delivers nothing. The record stays registered and is
  // freed together with the connection.
  if (ReceiveSyncType == rsSynchronized && !IsActiveConnection(AConnection)) return;
  {
    std::lock_guard LGuard(AConnection->FReceivedLock);
    // From here on the record belongs to this method. Otherwise a handler that closes the
    // connection would have the record freed while it is still in use.
    AConnection->FReceivedData.erase(ARecord);
  }
  // Freed afterwards, also when the handler fails.
  struct TFree {
    PKvNamedPipeData R;
    ~TFree() {
      KvFreeDataBuffer(R->Response);
      KvFreeMem(R->BufData);
      delete R;
    }
  } LFree{ARecord};
  // A message without a frame goes to the binary handler exactly as it came.
  if (!ARecord->Data) {
    DoDataReceivedB(AConnection, ARecord->BufData);
    return;
  }
  switch (ARecord->Data->DataType) {
    case btBinary: {
      PKvMemoryBuffer LBuffer = PayloadCopy(ARecord->Data);
      try {
        DoDataReceivedB(AConnection, LBuffer);
      } catch (...) {
        KvFreeMem(LBuffer);
        throw;
      }
      KvFreeMem(LBuffer);
      break;
    }
    case btAString: DoDataReceivedS(AConnection, TKvEncoding::ConvertA(KvDataBufferToAnsiString(ARecord->Data))); break;
    case btUTF8: DoDataReceivedS(AConnection, KvDataBufferToString(ARecord->Data)); break;
    default: break;
  }
}

// Fills Response and leaves the record to ReadLoop, which sends the answer and frees both.
void TKvNamedPipe::DoCmdReceived(TKvNamedPipeConnection* AConnection, PKvNamedPipeData ARecord) {
  if (!ARecord->Data) throw EKvNamedPipe(0, SNoPayload);
  switch (ARecord->Data->DataType) {
    case btBinary: {
      PKvMemoryBuffer LAnswer = nullptr;
      PKvMemoryBuffer LBuffer = PayloadCopy(ARecord->Data);
      try {
        DoCmdReceivedB(AConnection, LBuffer, LAnswer);
      } catch (...) {
        KvFreeMem(LBuffer);
        // The handler's answer may have been assigned before the exception, so it is released as
        // well; it starts as null.
        KvFreeMem(LAnswer);
        throw;
      }
      KvFreeMem(LBuffer);
      uint32_t LSize = LAnswer ? RangeChecked<uint32_t>(LAnswer->Size) : 0;
      KvFreeDataBuffer(ARecord->Response);
      ARecord->Response = KvGetDataBuffer(LSize, btBinary);
      if (LSize) std::memcpy(ARecord->Response->Data(), LAnswer->Data(), LSize);
      KvFreeMem(LAnswer);
      break;
    }
    case btAString:
    case btUTF8: {
      String LText = ARecord->Data->DataType == btAString
                         ? TKvEncoding::ConvertA(KvDataBufferToAnsiString(ARecord->Data))
                         : KvDataBufferToString(ARecord->Data);
      String LAnswer;
      DoCmdReceivedS(AConnection, LText, LAnswer);
      KvFreeDataBuffer(ARecord->Response);
      // Text is answered as UTF-8 even if the command came as ANSI, which is why the server's ANSI
      // SendCmd accepts both types.
      ARecord->Response = KvGetDataBuffer(LAnswer);
      break;
    }
    // An unknown type leaves Response null, and ReadLoop then sends the empty answer.
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Server

Integer TKvNamedPipeConnectionList::Count() {
  std::lock_guard LGuard(FLock);
  return Integer(FItems.size());
}

TKvNamedPipeConnection* TKvNamedPipeConnectionList::GetConnection(Integer AIndex) {
  std::lock_guard LGuard(FLock);
  if (AIndex < 0 || size_t(AIndex) >= FItems.size()) throw EListError(u"List index out of bounds (%d)", {AIndex});
  return FItems[size_t(AIndex)];
}

// Compares addresses without touching the object, so it may be asked about a connection that has
// already been freed.
bool TKvNamedPipeConnectionList::HasConnection(TKvNamedPipeConnection* AConnection) {
  std::lock_guard LGuard(FLock);
  return std::find(FItems.begin(), FItems.end(), AConnection) != FItems.end();
}

// Searches from the newest backwards and returns null if nothing fits. An ID is the address of its
// connection object, so it is not 0, and 0 can stand for "all" in ForEachTarget.
TKvNamedPipeConnection* TKvNamedPipeConnectionList::FindConnection(TKvNamedPipeConnectionID AID) {
  std::lock_guard LGuard(FLock);
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
    if ((*it)->ID() == AID) return *it;
  return nullptr;
}

// The strict form of FindConnection, for callers that need an unknown ID to be an error.
TKvNamedPipeConnection* TKvNamedPipeConnectionList::ConnectionByID(TKvNamedPipeConnectionID AID) {
  TKvNamedPipeConnection* LConn = FindConnection(AID);
  if (!LConn) throw EKvNamedPipe(ERROR_INVALID_HANDLE, SNoConnectionForID);
  return LConn;
}

void TKvNamedPipeConnectionList::Add(TKvNamedPipeConnection* AConnection) {
  std::lock_guard LGuard(FLock);
  FItems.push_back(AConnection);
}

void TKvNamedPipeConnectionList::Remove(TKvNamedPipeConnection* AConnection) {
  std::lock_guard LGuard(FLock);
  std::erase(FItems, AConnection);
}

// Forgets the connections without freeing them.
void TKvNamedPipeConnectionList::Clear() {
  std::lock_guard LGuard(FLock);
  FItems.clear();
}

TKvNamedPipeServer::TKvNamedPipeServer(TComponent* AOwner) : TKvNamedPipe(AOwner) {}

TKvNamedPipeServer::~TKvNamedPipeServer() = default;

// 0 means no limit. Negative values are refused here because the server uses -1 itself to stop
// making instances after a failed creation. The new value counts from the next
// CheckConnectionCount and closes nothing.
void TKvNamedPipeServer::SetMaxConnections(Integer AValue) {
  if (AValue < 0) throw EInvalidArgument(SMaxConnections);
  FMaxConnections.store(AValue);
}

void TKvNamedPipeServer::SetActive(bool AValue) {
  if (AValue && !FActive)
    Start();
  else if (!AValue && FActive)
    Stop();
}

bool TKvNamedPipeServer::IsActiveConnection(TKvNamedPipeConnection* AConnection) {
  // The list is asked first, so that Connected is not called on a connection that is no longer
  // there.
  return FActive && FConnections.HasConnection(AConnection) && AConnection->Connected();
}

void TKvNamedPipeServer::Start() {
  if (FActive) return;
  FAcceptNewConnections = true;
  // Lets CheckConnectionCount work although FActive is still false.
  FStarting.store(true);
  try {
    CheckConnectionCount();
    // A client that comes right after Start finds the pipe.
    if (FPendingConnection) FPendingConnection->FCreated.WaitFor(5000);
    // Set after the first instance exists or the wait has run out. If creating it throws, the
    // server stays inactive.
    FActive = true;
  } catch (...) {
    FStarting.store(false);
    throw;
  }
  FStarting.store(false);
  if (OnStarted) OnStarted(this);
}

void TKvNamedPipeServer::Stop() {
  if (!FActive) return;
  // Keeps CleanUp from opening a new waiting instance for every connection freed below, and
  // silences the errors that the closing causes.
  FStopping.store(true);
  FConnections.Lock();
  try {
    if (FPendingConnection) {
      // A local copy, since freeing the connection leads to CleanUp, which clears
      // FPendingConnection.
      TKvNamedPipeServerConnection* LPending = FPendingConnection;
      FreeConnection(LPending);
      FPendingConnection = nullptr;
    }
    while (Integer LCount = FConnections.Count()) FreeConnection(FConnections.GetConnection(LCount - 1));
    // The loop above ends because each release removes its connection from the list through
    // DoConnDestroyed.
    FConnections.Clear();
  } catch (...) {
    FConnections.Unlock();
    FStopping.store(false);
    throw;
  }
  FConnections.Unlock();
  FStopping.store(false);
  FActive = false;
  if (OnStopped) OnStopped(this);
}

void TKvNamedPipeServer::StopAcceptingNewConnections() {
  // Cleared first, as freeing the waiting instance calls CheckConnectionCount, which would
  // otherwise make a new one at once. Clients already connected stay.
  FAcceptNewConnections = false;
  if (FPendingConnection) {
    TKvNamedPipeServerConnection* LPending = FPendingConnection;
    FreeConnection(LPending);
    FPendingConnection = nullptr;
  }
}

void TKvNamedPipeServer::StartAcceptingNewConnections() {
  FAcceptNewConnections = true;
  CheckConnectionCount();
}

// Keeps one instance waiting for the next client as long as the limit allows. It is called after
// each change that may free a place and does nothing while an instance already waits.
void TKvNamedPipeServer::CheckConnectionCount() {
  if (!FActive && !FStarting.load()) return;
  if (FPendingConnection || FStopping.load() || !FAcceptNewConnections) return;
  FConnections.Lock();
  try {
    Integer LMax = FMaxConnections.load();
    // With a limit of 3 and two clients connected, a third instance is opened; with three
    // connected, none is. 0 is unlimited, and -1 fits neither condition.
    if (LMax == 0 || (LMax > 0 && FConnections.Count() < LMax)) {
      FPendingConnection = New<TKvNamedPipeServerConnection>(this);
      Adopt(FPendingConnection);
    }
  } catch (...) {
    FConnections.Unlock();
    throw;
  }
  FConnections.Unlock();
}

void TKvNamedPipeServer::CloseConnection(TKvNamedPipeConnectionID AID) {
  FConnections.Lock();
  try {
    FConnections.ConnectionByID(AID)->Disconnect();
  } catch (...) {
    FConnections.Unlock();
    throw;
  }
  FConnections.Unlock();
}

// Runs the action for one connection, or for all if the ID is 0. An unknown ID is passed over
// silently, and an exception from one connection ends the round for the rest.
template <class F>
void TKvNamedPipeServer::ForEachTarget(TKvNamedPipeConnectionID AID, F AAction) {
  FConnections.Lock();
  try {
    if (AID == 0) {
      // Goes backwards, so that a connection removed during its own action does not make the loop
      // skip another.
      for (Integer i = FConnections.Count() - 1; i >= 0; --i) AAction(FConnections.GetConnection(i));
    } else if (TKvNamedPipeConnection* LConn = FConnections.FindConnection(AID)) {
      AAction(LConn);
    }
  } catch (...) {
    FConnections.Unlock();
    throw;
  }
  FConnections.Unlock();
}

// Sends the bytes without a frame, so the receiver gets them as raw data unless they happen to
// form a valid frame.
void TKvNamedPipeServer::SendRaw(TKvNamedPipeConnectionID AID, const void* AData, uint32_t ALen) {
  ForEachTarget(AID, [&](TKvNamedPipeConnection* c) { c->WriteToPipe(AData, ALen); });
}

void TKvNamedPipeServer::SendMsg(TKvNamedPipeConnectionID AID, const AnsiString& AText) {
  ForEachTarget(AID, [&](TKvNamedPipeConnection* c) { c->SendMsg(AText); });
}

void TKvNamedPipeServer::SendMsg(TKvNamedPipeConnectionID AID, const String& AText) {
  ForEachTarget(AID, [&](TKvNamedPipeConnection* c) { c->SendMsg(AText); });
}

void TKvNamedPipeServer::SendMsg(TKvNamedPipeConnectionID AID, const void* AData, uint32_t ALen,
                                 TKvDataBufType ADataType) {
  ForEachTarget(AID, [&](TKvNamedPipeConnection* c) { c->SendMsg(AData, ALen, ADataType); });
}

PKvDataBuffer TKvNamedPipeServer::SendCmd(TKvNamedPipeConnectionID AID, const void* AData, uint32_t ALen,
                                          Cardinal ATimeOut, TKvDataBufType ADataType) {
  // An answer can come from one connection only, so 0 for all is refused here.
  if (AID <= 0) throw EKvNamedPipe(0, SConnectionIDZero);
  FConnections.Lock();
  PKvDataBuffer LResult = nullptr;
  try {
    // An unknown ID gives null without an error; the text variants check the ID beforehand and
    // throw.
    if (TKvNamedPipeConnection* LConn = FConnections.FindConnection(AID))
      LResult = LConn->SendCmd(AData, ALen, ATimeOut, ADataType);
  } catch (...) {
    FConnections.Unlock();
    throw;
  }
  FConnections.Unlock();
  return LResult;
}

String TKvNamedPipeServer::SendCmd(TKvNamedPipeConnectionID AID, const String& AText, Cardinal ATimeOut) {
  FConnections.Lock();
  PKvDataBuffer LAnswer = nullptr;
  try {
    // Called just for its exception, as the binary SendCmd would answer an unknown ID with null.
    FConnections.ConnectionByID(AID);
    std::string LBytes = Utf8Of(AText);
    LAnswer = SendCmd(AID, LBytes.data(), RangeChecked<uint32_t>(LBytes.size()), ATimeOut, btUTF8);
  } catch (...) {
    FConnections.Unlock();
    throw;
  }
  FConnections.Unlock();
  // Decoding happens after the list is unlocked, and the answer is freed on both ways out.
  String LResult;
  try {
    if (!LAnswer || LAnswer->DataType != btUTF8) throw Exception(SCmdResultFormat);
    LResult = KvDataBufferToString(LAnswer);
  } catch (...) {
    KvFreeDataBuffer(LAnswer);
    throw;
  }
  KvFreeDataBuffer(LAnswer);
  return LResult;
}

AnsiString TKvNamedPipeServer::SendCmd(TKvNamedPipeConnectionID AID, const AnsiString& AText, Cardinal ATimeOut) {
  FConnections.Lock();
  PKvDataBuffer LAnswer = nullptr;
  try {
    FConnections.ConnectionByID(AID);
    const std::string& LBytes = AText.Bytes();
    LAnswer = SendCmd(AID, LBytes.data(), RangeChecked<uint32_t>(LBytes.size()), ATimeOut, btAString);
  } catch (...) {
    FConnections.Unlock();
    throw;
  }
  FConnections.Unlock();
  AnsiString LResult;
  try {
    if (!LAnswer) throw Exception(SCmdResultFormat);
    if (LAnswer->DataType == btAString)
      LResult = KvDataBufferToAnsiString(LAnswer);
    else if (LAnswer->DataType == btUTF8)
      // This system's own ends answer text as UTF-8.
      LResult = AnsiString(TKvEncoding::ConvertW(KvDataBufferToString(LAnswer), CP_ACP));
    else
      throw Exception(SCmdResultFormat);
  } catch (...) {
    KvFreeDataBuffer(LAnswer);
    throw;
  }
  KvFreeDataBuffer(LAnswer);
  return LResult;
}

// The waiting instance becomes a listed connection. It must be in the list before
// CheckConnectionCount counts, and FPendingConnection must be null or no successor would be
// opened. The event comes last, so its handler can already send to the new ID.
void TKvNamedPipeServer::DoConnected(TKvNamedPipeConnection* AConnection) {
  if (AConnection != FPendingConnection) throw EKvNamedPipe(0, SNotPendingConnection);
  FConnections.Add(AConnection);
  FPendingConnection = nullptr;
  CheckConnectionCount();
  TKvNamedPipe::DoConnected(AConnection);
}

void TKvNamedPipeServer::DoDisconnected(TKvNamedPipeConnection* AConnection) {
  // The connection leaves the list before the event, so a message to all from the handler no
  // longer goes to it.
  CleanUp(AConnection);
  TKvNamedPipe::DoDisconnected(AConnection);
}

void TKvNamedPipeServer::DoConnDestroyed(TKvNamedPipeConnection* AConnection) { CleanUp(AConnection); }

// Runs at the disconnect and again when the object is destroyed; the second time there is nothing
// left to remove. The pointer is compared and not followed.
void TKvNamedPipeServer::CleanUp(TKvNamedPipeConnection* AConnection) {
  bool LWasPending = AConnection == FPendingConnection;
  FConnections.Remove(AConnection);
  if (LWasPending) FPendingConnection = nullptr;
  if (!FStopping.load()) CheckConnectionCount();
}

void TKvNamedPipeServer::DoHandlePipeException(TKvNamedPipeConnection* AConnection, const Exception& E,
                                               bool& AHandled) {
  // Errors while stopping come from the closing itself and are marked as handled.
  if (FStopping.load()) {
    AHandled = true;
    return;
  }
  TKvNamedPipe::DoHandlePipeException(AConnection, E, AHandled);
}

TKvNamedPipeServerConnection::TKvNamedPipeServerConnection(TKvNamedPipeServer* AOwner)
    : TKvNamedPipeConnection(AOwner), FServer(AOwner) {
  InitializeSecurityDescriptor(&FSecDescr, SECURITY_DESCRIPTOR_REVISION);
  // A null DACL would let every user in: only when the process asks for it.
  if (KvNamedPipeAllowAllLocalUsers.load()) SetSecurityDescriptorDacl(&FSecDescr, 1, nullptr, 0);
  if (KvGetWindowsVersion() >= 601 && InitializeAcl(&FSacl, 28, ACL_REVISION)) {
    if (HMODULE LLib = LoadLibraryW(u"Advapi32.dll")) {
      // Both functions are looked up at run time. If one is missing, the pipe is created without
      // the label.
      auto LConvert = reinterpret_cast<BOOL (*)(const char*, PSID*)>(GetProcAddress(LLib, "ConvertStringSidToSidA"));
      auto LAdd = reinterpret_cast<BOOL (*)(PACL, DWORD, DWORD, DWORD, PSID)>(GetProcAddress(LLib, "AddMandatoryAce"));
      PSID LSid = nullptr;
      // S-1-16-0 is the lowest integrity level. With this label, processes of low integrity are
      // not kept from writing to the pipe.
      if (LConvert && LAdd && LConvert("S-1-16-0", &LSid)) {
        if (LAdd(&FSacl, ACL_REVISION, 0, SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, LSid))
          SetSecurityDescriptorSacl(&FSecDescr, 1, &FSacl, 0);
        FreeSid(LSid);
      }
      FreeLibrary(LLib);
    }
  }
  FSecAttrib.nLength = 24;
  // The attributes point to FSecDescr, and that may point to FSacl. All three are members, so they
  // last until the thread creates the pipe.
  FSecAttrib.lpSecurityDescriptor = &FSecDescr;
  FSecAttrib.bInheritHandle = 1;
}

TKvNamedPipeServerConnection::~TKvNamedPipeServerConnection() = default;

void TKvNamedPipeServerConnection::WaitForConnection() {
  // Overlapped mode lets a wait be broken off from another thread. Message mode in both directions
  // keeps each frame a unit, which Classify depends on.
  HANDLE LPipe = CreateNamedPipeW(FPipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                  FOwner->FOutputBufferSize, FOwner->FInputBufferSize, 5000, &FSecAttrib);
  // Set whether or not the pipe was created, so that Start does not sit out its full five seconds
  // after a failure.
  FCreated.SetEvent();
  if (LPipe == INVALID_PIPE_HANDLE) {
    DWORD LError = GetLastError();
    FErrorCode.store(LError);
    // During a shutdown the failure is expected and is not reported.
    if (!Terminated() && !FServer->FStopping.load()) {
      // No further instances until the application sets a limit again.
      FServer->FMaxConnections.store(-1);
      throw EKvNamedPipeConnectError(LError, SysErrorMessage(LError));
    }
    return;
  }
  FPipeHandle.store(LPipe);
  if (Terminated()) {
    // Terminate came before the handle was stored.
    HANDLE LLate = FPipeHandle.exchange(INVALID_PIPE_HANDLE);
    if (LLate != INVALID_PIPE_HANDLE) CloseHandle(LLate);
    return;
  }
  BOOL LOk = ConnectNamedPipe(LPipe, &FConnectOverlapped);
  DWORD LError = LOk ? 0 : GetLastError();
  bool LConnected = LOk != 0;
  // The usual case: no client yet, so the thread waits here until one comes or the pipe is closed.
  if (!LOk && (LError == ERROR_IO_PENDING || LError == ERROR_IO_INCOMPLETE)) {
    DWORD LCount = 0;
    LConnected = GetOverlappedResult(LPipe, &FConnectOverlapped, &LCount, 1) != 0;
    LError = LConnected ? 0 : GetLastError();
  } else if (!LOk && LError == ERROR_PIPE_CONNECTED) {
    // A client that connects between creating the pipe and this call is reported as an error code,
    // yet it is connected.
    LConnected = true;
  }
  FErrorCode.store(LError);
  if (!LConnected && !Terminated() && !FServer->FStopping.load())
    throw EKvNamedPipeConnectError(LError, SysErrorMessage(LError));
  if (LConnected) {
    uid_t LUid;
    if (WinGetNamedPipeClientUid(LPipe, &LUid)) FClientUid.store(LUid);
  }
  // A Terminate during the wait takes precedence over a client that has just come.
  FConnected.store(LConnected && !Terminated());
}

void TKvNamedPipeServerConnection::Execute() {
  try {
    WaitForConnection();
  } catch (...) {
    // Covers an exception from before the pipe was created, when Start may still be waiting.
    FCreated.SetEvent();
    FConnected.store(false);
    ReportException(std::current_exception());
  }
  FCreated.SetEvent();
  if (FConnected.load() && !Terminated()) {
    // Sent and not posted, so the server has listed the connection before its first message is
    // read.
    SendMessageW(FOwnerWnd, KV_NP_CONNECTED, reinterpret_cast<WPARAM>(this), 0);
    ReadLoop();
  } else if (!Terminated()) {
    CloseGracefully();
  }
  // A handler may still be running for this connection. The end is announced after it has
  // returned.
  WaitLock();
  NotifyEnded();
}

// ---------------------------------------------------------------------------
// Client

void WNetAddConnection2(const String& AServer, const String& AUserName, const String& APassword) {
  String LRemote = u"\\\\" + AServer;
  NETRESOURCEW LResource;
  LResource.dwScope = RESOURCE_GLOBALNET;
  LResource.dwType = RESOURCETYPE_ANY;
  LResource.lpRemoteName = LRemote.c_str();
  // The password comes before the user name in this call. The flags of 0 make the connection a
  // temporary one.
  DWORD LResult = WNetAddConnection2W(&LResource, APassword.c_str(), AUserName.c_str(), 0);
  if (LResult != NO_ERROR) throw EKvNamedPipe(LResult, SysErrorMessage(LResult));
}

// Does not force the end, and the outcome is ignored, as there is nothing the caller could do
// about it.
void WNetCancelConnection2(const String& AServer) {
  String LRemote = u"\\\\" + AServer;
  WNetCancelConnection2W(LRemote.c_str(), CONNECT_UPDATE_PROFILE, 0);
}

TKvNamedPipeClient::TKvNamedPipeClient(TComponent* AOwner) : TKvNamedPipe(AOwner) {}

TKvNamedPipeClient::~TKvNamedPipeClient() { Wipe(FPassword); }

void TKvNamedPipeClient::BeforeDestruction() {
  // While a disconnect is still queued, GetActive is already false and the base would not
  // deactivate. It is completed here, before the base destroys the window that the queued request
  // needs.
  if (FDisconnecting) {
    try {
      Disconnect(true);
    } catch (...) {
    }
  }
  TKvNamedPipe::BeforeDestruction();
}

void TKvNamedPipeClient::SetPassword(const String& AValue) {
  // The old characters are overwritten first, as an assignment could release their memory
  // unchanged.
  Wipe(FPassword);
  FPassword = AValue;
}

TKvNamedPipeClientStatus TKvNamedPipeClient::Status() {
  // A running disconnect outweighs the state of the connection object, which may still be
  // connected.
  if (FDisconnecting) return npcsDisconnecting;
  if (!FConnection) return npcsDisconnected;
  if (FConnection->Terminated()) return npcsDisconnecting;
  if (FConnection->Connected()) return npcsConnected;
  return npcsConnecting;
}

bool TKvNamedPipeClient::Connecting() { return FConnection && FConnection->Connecting(); }

// True from the moment Connect has made the connection, so also while it is still trying.
bool TKvNamedPipeClient::GetActive() { return !FDisconnecting && FConnection; }

void TKvNamedPipeClient::SetActive(bool AValue) {
  if (AValue && !GetActive())
    Connect(-1);
  else if (!AValue && GetActive())
    Disconnect(true);
}

bool TKvNamedPipeClient::IsActiveConnection(TKvNamedPipeConnection* AConnection) {
  // The pointer is compared first, so a connection that is no longer the current one is not
  // touched.
  return !FDisconnecting && AConnection == FConnection && AConnection->Connected();
}

// Compares with the status reported last, so calling it after a step that changed nothing raises
// no event.
void TKvNamedPipeClient::DoStatusChanged() {
  TKvNamedPipeClientStatus LStatus = Status();
  if (LStatus == FStatus) return;
  if (OnStatusChanged) OnStatusChanged(this);
  FStatus = LStatus;
}

void TKvNamedPipeClient::EndConnection() {
  try {
    FreeConnection(FConnection);
  } catch (...) {
    // The fields are cleared on failure too, or the client would stay in the disconnecting state
    // and refuse a new start.
    FConnection = nullptr;
    FDisconnecting = false;
    DoStatusChanged();
    throw;
  }
  FConnection = nullptr;
  FDisconnecting = false;
  DoStatusChanged();
}

// With a positive time it waits for the result and throws if there is no connection by then.
// Otherwise it returns at once and the thread goes on trying. It does nothing if the client is
// already active.
void TKvNamedPipeClient::Connect(Integer ATimeOut) {
  if (GetActive()) return;
  if (FDisconnecting && FConnection) {
    // A disconnect without waiting is still queued. It is completed now and its message removed,
    // so that the message does not hit the connection made below.
    WinRemoveQueuedMessage(FHWND, KV_NP_DISCONNECT, KV_NP_DISCONNECT);
    EndConnection();
  }
  FLastConnectErrMsg.clear();
  FLastConnectErrCode = 0;
  FConnection = New<TKvNamedPipeClientConnection>(this);
  Adopt(FConnection);
  DoStatusChanged();
  if (ATimeOut > 0) {
    // The event is set on success, on failure and on termination, so Connected has to be asked
    // afterwards.
    WaitForSingleObject(FConnection->FConnectEvent, Cardinal(ATimeOut));
    if (!FConnection->Connected()) {
      try {
        Disconnect(true);
      } catch (...) {
        DoStatusChanged();
        throw;
      }
      // The thread may have recorded no error, for example if the time simply ran out. Both fields
      // are then filled to match the exception.
      DWORD LCode = FLastConnectErrCode ? FLastConnectErrCode : ERROR_PIPE_NOT_CONNECTED;
      String LMsg = FLastConnectErrMsg.empty() ? SysErrorMessage(LCode) : FLastConnectErrMsg;
      FLastConnectErrCode = LCode;
      FLastConnectErrMsg = LMsg;
      DoStatusChanged();
      throw EKvNamedPipeConnectError(LCode, LMsg);
    }
  }
  DoStatusChanged();
}

// With AWait the connection is freed before the call returns; without it a queued message does so
// later. A second call with AWait completes a disconnect that is still queued.
void TKvNamedPipeClient::Disconnect(bool AWait) {
  if (!(AWait && FDisconnecting) && !GetActive()) return;
  if (!FConnection) {
    FDisconnecting = false;
    DoStatusChanged();
    return;
  }
  // From here on the client frees the connection itself, so its thread posts no closing notice.
  FConnection->FTakenOver.store(true);
  // Takes the notices still waiting in this range out of the queue, an earlier disconnect request
  // included.
  if (FHWND) WinRemoveQueuedMessage(FHWND, KV_NP_CONNECTED - 1, KV_NP_DISCONNECT);
  if (!FDisconnecting) {
    FDisconnecting = true;
    DoStatusChanged();
  }
  if (AWait)
    EndConnection();
  else
    PostMessageW(FHWND, KV_NP_DISCONNECT, 0, 0);
}

LRESULT TKvNamedPipeClient::WndProc(UINT AMsg, WPARAM AWParam, LPARAM ALParam) {
  if (AMsg == KV_NP_DISCONNECT) {
    // The request may be out of date if Connect or a waiting Disconnect has been faster.
    if (FDisconnecting && FConnection) EndConnection();
    return 0;
  }
  return TKvNamedPipe::WndProc(AMsg, AWParam, ALParam);
}

void TKvNamedPipeClient::DoConnDestroyed(TKvNamedPipeConnection* AConnection) {
  // An older connection that ends must not clear the fields of its successor.
  if (AConnection == FConnection) {
    FConnection = nullptr;
    FDisconnecting = false;
  }
  DoStatusChanged();
}

void TKvNamedPipeClient::DoConnected(TKvNamedPipeConnection* AConnection) {
  TKvNamedPipe::DoConnected(AConnection);
  DoStatusChanged();
}

void TKvNamedPipeClient::DoDisconnected(TKvNamedPipeConnection* AConnection) {
  TKvNamedPipe::DoDisconnected(AConnection);
  DoStatusChanged();
}

void TKvNamedPipeClient::DoHandlePipeException(TKvNamedPipeConnection* AConnection, const Exception& E,
                                               bool& AHandled) {
  auto* LConn = dynamic_cast<TKvNamedPipeClientConnection*>(AConnection);
  // Errors while connecting are kept for Connect, which may be waiting to throw them, and go to
  // OnAutoConnectException. Errors after that take the general way.
  if (LConn && LConn->Connecting()) {
    AHandled = true;
    auto* LConnectError = dynamic_cast<const EKvNamedPipeConnectError*>(&E);
    // Other exceptions carry no connect error, so a general code stands in for it.
    FLastConnectErrCode = LConnectError ? LConnectError->ErrorCode() : ERROR_PIPE_NOT_CONNECTED;
    FLastConnectErrMsg = E.Message();
    if (OnAutoConnectException) OnAutoConnectException(AConnection->ID(), E, AHandled);
    return;
  }
  TKvNamedPipe::DoHandlePipeException(AConnection, E, AHandled);
}

// Accepts a connection that is still being made; WriteToPipe then throws because it is not
// connected.
TKvNamedPipeClientConnection* TKvNamedPipeClient::CheckConnection() {
  if (FDisconnecting || !FConnection) throw EKvNamedPipe(ERROR_NOT_READY_PIPE, SNotConnected);
  return FConnection;
}

void TKvNamedPipeClient::SendMsg(const AnsiString& AText) { CheckConnection()->SendMsg(AText); }
void TKvNamedPipeClient::SendMsg(const String& AText) { CheckConnection()->SendMsg(AText); }
void TKvNamedPipeClient::SendMsg(const void* AData, uint32_t ALen, TKvDataBufType ADataType) {
  CheckConnection()->SendMsg(AData, ALen, ADataType);
}
AnsiString TKvNamedPipeClient::SendCmd(const AnsiString& AText, Cardinal ATimeOut) {
  return CheckConnection()->SendCmd(AText, ATimeOut);
}
String TKvNamedPipeClient::SendCmd(const String& AText, Cardinal ATimeOut) {
  return CheckConnection()->SendCmd(AText, ATimeOut);
}
// The caller owns the answer and frees it with KvFreeDataBuffer.
PKvDataBuffer TKvNamedPipeClient::SendCmd(const void* AData, uint32_t ALen, Cardinal ATimeOut,
                                          TKvDataBufType ADataType) {
  return CheckConnection()->SendCmd(AData, ALen, ATimeOut, ADataType);
}
Integer TKvNamedPipeClient::SendPing(Cardinal ATimeOut) { return CheckConnection()->SendPing(ATimeOut); }

// Copies the settings, so that the thread does not read properties the application may be
// changing. A change to them takes effect with the next connection object.
TKvNamedPipeClientConnection::TKvNamedPipeClientConnection(TKvNamedPipeClient* AOwner)
    : TKvNamedPipeConnection(AOwner),
      FServerName(AOwner->FServerName.empty() ? String(u".") : AOwner->FServerName),
      FUserName(AOwner->UserName),
      FPassword(AOwner->FPassword),
      FAutoReconnect(AOwner->AutoReconnect),
      FMinWaitBeforeReconnect(AOwner->MinWaitBeforeReconnect) {}

TKvNamedPipeClientConnection::~TKvNamedPipeClientConnection() { Wipe(FPassword); }

void TKvNamedPipeClientConnection::MapServer(bool& AMapped) {
  // One echo first, to wake the path to the server; whether it answers does not matter.
  Ping(FServerName, 1000, ipV4);
  try {
    WNetAddConnection2(FServerName, FUserName, FPassword);
  } catch (const EKvNamedPipe& E) {
    // Turned into a connect error, because DoHandlePipeException takes the code from that type.
    throw EKvNamedPipeConnectError(E.ErrorCode(), SConnectServer + SysErrorMessage(E.ErrorCode()) + SCheckServer);
  }
  // Set after success alone, so that the callers cancel just what was really added.
  AMapped = true;
}

// Opens the pipe, logging on to the server first if a user name is given for a remote one. On
// return AMapped tells Execute whether there is a logon to undo.
void TKvNamedPipeClientConnection::ConnectToServer(bool& AMapped) {
  AMapped = false;
  try {
    if (FServerName != u"." && !FUserName.empty()) MapServer(AMapped);
    // Waits up to a second for a free instance. A missing pipe or one of the codes 50 to 60 ends
    // the attempt; after other failures, such as a timeout, the open below decides.
    if (!WaitNamedPipeW(FPipeName.c_str(), 1000)) {
      DWORD LError = GetLastError();
      if (LError == ERROR_FILE_NOT_FOUND || (LError >= 50 && LError <= 60))
        throw EKvNamedPipeConnectError(LError, SConnectPipe + SysErrorMessage(LError) + SCheckServer);
    }
    auto LOpen = [this]() {
      HANDLE h = CreateFileW(FPipeName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
      return h;
    };
    HANDLE LPipe = LOpen();
    DWORD LError = LPipe == INVALID_PIPE_HANDLE ? GetLastError() : 0;
    // Access was refused and no logon has been made yet, so it is done now and the open is tried
    // once more. Logged on already or on the local machine, a second try would change nothing.
    if ((LError == ERROR_LOGON_FAILURE || LError == ERROR_ACCESS_DENIED || LError == ERROR_INVALID_PASSWORD) &&
        !AMapped && FServerName != u".") {
      MapServer(AMapped);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      LPipe = LOpen();
      LError = LPipe == INVALID_PIPE_HANDLE ? GetLastError() : 0;
    }
    FErrorCode.store(LError);
    if (LError == ERROR_PIPE_BUSY) throw EKvNamedPipeConnectError(LError, SConnectGivenPipe);
    if (LError != 0) throw EKvNamedPipeConnectError(LError, SConnectPipe + SysErrorMessage(LError) + SCheckServer);
    FPipeHandle.store(LPipe);
    // Terminate may have come before the handle was stored and so missed it. The exchange makes
    // sure that one side closes it.
    if (Terminated()) {
      HANDLE LLate = FPipeHandle.exchange(INVALID_PIPE_HANDLE);
      if (LLate != INVALID_PIPE_HANDLE) CloseHandle(LLate);
      return;
    }
    FConnected.store(true);
    // A client handle starts in byte mode, where several frames could run together in one read.
    // ReadData and Classify need one message for each read.
    DWORD LMode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(LPipe, &LMode, nullptr, nullptr)) {
      FConnected.store(false);
      throw EKvNamedPipeConnectError(FErrorCode.load(), SConnectGivenPipe);
    }
    if (!Terminated() && !FConnected.load()) throw EKvNamedPipeConnectError(ERROR_PIPE_NOT_CONNECTED, SConnectGivenPipe);
  } catch (...) {
    // Undone here, and the mark is cleared so that Execute does not cancel a second time.
    if (AMapped) {
      WNetCancelConnection2(FServerName);
      AMapped = false;
    }
    throw;
  }
}

// Each round makes one connection and reads until it ends. With FAutoReconnect the rounds go on
// until Terminate, after failed attempts as well as lost connections.
void TKvNamedPipeClientConnection::Execute() {
  do {
    FConnecting.store(true);
    FConnected.store(false);
    bool LMapped = false;
    ResetEvent(FConnectEvent);
    try {
      try {
        ConnectToServer(LMapped);
        // Wakes a Connect that waits for the result.
        SetEvent(FConnectEvent);
        // Cleared before the notice below, so that errors from reading are not taken for connect
        // errors.
        FConnecting.store(!FConnected.load());
        if (FConnected.load() && !Terminated()) {
          SendMessageW(FOwnerWnd, KV_NP_CONNECTED, reinterpret_cast<WPARAM>(this), 0);
          ReadLoop();
        } else if (!Terminated()) {
          CloseGracefully();
        }
      } catch (...) {
        if (LMapped) WNetCancelConnection2(FServerName);
        throw;
      }
      // The logon is kept for as long as the pipe is read and is undone afterwards.
      if (LMapped) WNetCancelConnection2(FServerName);
    } catch (...) {
      // A failed attempt must wake Connect too, or it would wait for its full time.
      SetEvent(FConnectEvent);
      ReportException(std::current_exception());
    }
    if (!Terminated() && FAutoReconnect) {
      ResetEvent(FConnectEvent);
      // The event now serves as a pause that Terminate can cut short. The flag is tested after the
      // reset because a Terminate just before would have had its event wiped.
      if (!Terminated()) WaitForSingleObject(FConnectEvent, FMinWaitBeforeReconnect);
    }
  } while (!Terminated() && FAutoReconnect);
  FConnecting.store(false);
  WaitLock();
  NotifyEnded();
}

}  // namespace Korvane
