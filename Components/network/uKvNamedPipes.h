// Unit uKvNamedPipes: framed messages over named pipes. Payload buffers and
// frames, the connection thread and the component base, the server and the
// client. A message that carries no valid frame is delivered as raw binary
// data, so peers that write unframed messages are served as well.
//
// Components belong to the thread that created them (normally the main
// thread): their events run there while it pumps its messages
// (WinPumpMessages) and synchronized calls (CheckSynchronize), or on the
// connection threads with rsThreaded. Sends may come from any thread; a
// connection is freed on the component's thread when it ends, so a send
// from another thread must not outlast it: the server's sends hold its
// connection list for their whole length.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "Rtl.h"
#include "WinMessages.h"
#include "WinPipes.h"
#include "uKvClasses_Memory.h"

namespace Korvane {

// ---------------------------------------------------------------------------
// Payload buffers and frames

enum TKvDataBufType : uint8_t { btBinary = 0,
                                btAString = 1,
                                btUTF8 = 2 };

#pragma pack(push, 1)
// A payload with its type and length, the same in memory and on the wire:
// type, 4-byte size, the bytes, four zero bytes.
struct TKvDataBuffer {
  TKvDataBufType DataType;
  uint32_t Size;
  Byte* Data() { return reinterpret_cast<Byte*>(this) + 5; }
  const Byte* Data() const { return reinterpret_cast<const Byte*>(this) + 5; }
};
#pragma pack(pop)
static_assert(sizeof(TKvDataBuffer) == 5);
using PKvDataBuffer = TKvDataBuffer*;

enum TKvNamedPipeMsgType : uint8_t { dtNetworkCheck = 0,
                                     dtPingRequest = 1,
                                     dtPingResponse = 2,
                                     dtCmdRequest = 3,
                                     dtCmdResponse = 4,
                                     dtData = 5 };

// The frame mark at offset 0, little-endian.
constexpr uint32_t KvNamedPipeFrameMark = 0x00FFFF00;

// One received message handed from the connection thread to the handlers.
struct TKvNamedPipeData {
  PKvMemoryBuffer BufData = nullptr;  // the whole message; owned
  PKvDataBuffer Data = nullptr;  // the payload inside BufData; nil for raw messages and ping replies
  PKvDataBuffer Response = nullptr;  // the answer to a command; owned
};
using PKvNamedPipeData = TKvNamedPipeData*;

using TKvNamedPipeConnectionID = Int64;

// A zero-filled buffer of ASize payload bytes.
PKvDataBuffer KvGetDataBuffer(uint32_t ASize, TKvDataBufType ADataType);
// The string's bytes unchanged, btAString.
PKvDataBuffer KvGetDataBuffer(const AnsiString& AText);
// The text as UTF-8 without a byte-order mark, btUTF8.
PKvDataBuffer KvGetDataBuffer(const String& AText);
// Keeps the type and the first bytes; bytes past the old end are undefined.
void KvReallocDataBuffer(PKvDataBuffer& ABuffer, uint32_t ANewSize);
void KvFreeDataBuffer(PKvDataBuffer& ABuffer);
PKvDataBuffer KvCloneDataBuffer(PKvDataBuffer ABuffer);
// The payload as an 8-bit string (bytes unchanged) and as UTF-8 text
// (another encoding's byte-order mark raises EConvertError).
AnsiString KvDataBufferToAnsiString(PKvDataBuffer ABuffer);
String KvDataBufferToString(PKvDataBuffer ABuffer);

// ---------------------------------------------------------------------------
// Exceptions and events

class EKvNamedPipe : public Exception {
 public:
  using Exception::Exception;
  EKvNamedPipe(DWORD AErrorCode, const String& AMsg) : Exception(AMsg), FErrorCode(AErrorCode) {}
  KV_EXCEPTION_MEMBERS(EKvNamedPipe, Exception, u"uKvNamedPipes")
  DWORD ErrorCode() const { return FErrorCode; }

 private:
  DWORD FErrorCode = 0;
};
KV_DECLARE_EXCEPTION(EKvNamedPipeConnectError, EKvNamedPipe, u"uKvNamedPipes")
KV_DECLARE_EXCEPTION(EKvNamedPipeWriteError, EKvNamedPipe, u"uKvNamedPipes")
KV_DECLARE_EXCEPTION(EKvNamedPipeReadError, EKvNamedPipe, u"uKvNamedPipes")
KV_DECLARE_EXCEPTION(EKvNamedPipeReadTimeOut, EKvNamedPipe, u"uKvNamedPipes")

// A pipe's server lets in only its own user unless this is set before the
// server starts: then every local user may open its pipes.
extern std::atomic<bool> KvNamedPipeAllowAllLocalUsers;

enum TKvNamedPipeReceiveSyncType : uint8_t { rsSynchronized,
                                             rsThreaded };

using TKvOnNamedPipeEvent = std::function<void(TKvNamedPipeConnectionID AConnectionID)>;
using TKvOnNamedPipeDataReceivedB = std::function<void(TKvNamedPipeConnectionID AConnectionID, PKvMemoryBuffer AData)>;
using TKvOnNamedPipeDataReceivedS = std::function<void(TKvNamedPipeConnectionID AConnectionID, const String& AData)>;
// The answer is allocated with KvGetMem and freed by the pipe; nil: an empty answer.
using TKvOnNamedPipeCmdReceivedB =
    std::function<PKvMemoryBuffer(TKvNamedPipeConnectionID AConnectionID, PKvMemoryBuffer AData)>;
using TKvOnNamedPipeCmdReceivedS =
    std::function<String(TKvNamedPipeConnectionID AConnectionID, const String& AData)>;
using TKvOnNamedPipeException =
    std::function<void(TKvNamedPipeConnectionID AConnectionID, const Exception& E, bool& AHandled)>;

// Window messages of the component's hidden window.
constexpr UINT KV_NP_CONNECTED = WM_USER + 1;
constexpr UINT KV_NP_DISCONNECTED = WM_USER + 2;
constexpr UINT KV_NP_DATARECEIVED = WM_USER + 3;
constexpr UINT KV_NP_CMDRECEIVED = WM_USER + 4;
constexpr UINT KV_NP_CONNDESTROYED = WM_USER + 5;
constexpr UINT KV_NP_DISCONNECT = WM_USER + 6;

class TKvNamedPipe;

// ---------------------------------------------------------------------------
// The connection

class TKvNamedPipeConnection;

// Writes a network-check frame every 5 seconds while the connection reads.
class TKvNamedPipeNetworkCheck : public TThread {
 public:
  KV_CLASS(TKvNamedPipeNetworkCheck, TThread, u"uKvNamedPipes")
  explicit TKvNamedPipeNetworkCheck(TKvNamedPipeConnection* AConnection);
  ~TKvNamedPipeNetworkCheck() override;
  void Start() { FActive.store(true); }
  void Stop() { FActive.store(false); }
  void Terminate();
  // One round of the thread: a check frame, but only while the connection reads.
  void CheckOnce();

 protected:
  void Execute() override;

 private:
  std::atomic<bool> FActive{false};
  TEvent FSleepEvent{true, false};
  TKvNamedPipeConnection* FConnection;
};

// One end of one pipe instance: a thread that reads whole messages, answers
// pings, completes its own side's commands and pings, and hands data and
// commands to the owner. The owner frees it (after Disconnect, or when the
// thread has ended and said so).
class TKvNamedPipeConnection : public TThread {
 public:
  KV_CLASS(TKvNamedPipeConnection, TThread, u"uKvNamedPipes")
  explicit TKvNamedPipeConnection(TKvNamedPipe* AOwner);
  ~TKvNamedPipeConnection() override;

  TKvNamedPipeConnectionID ID() const { return FConnectionID; }
  bool Connected() const { return FConnected.load(); }
  DWORD ErrorCode() const { return FErrorCode.load(); }

  void SendMsg(const AnsiString& AText);
  void SendMsg(const String& AText);
  void SendMsg(const void* AData, uint32_t ALen, TKvDataBufType ADataType);
  // A copy of the answer, freed by the caller with KvFreeDataBuffer.
  PKvDataBuffer SendCmd(const void* AData, uint32_t ALen, Cardinal ATimeOut, TKvDataBufType ADataType);
  AnsiString SendCmd(const AnsiString& AText, Cardinal ATimeOut);
  String SendCmd(const String& AText, Cardinal ATimeOut);
  // The peer's answer time minus ours in whole milliseconds; -1 without an answer.
  Integer SendPing(Cardinal ATimeOut);
  void WriteToPipe(const void* AData, uint32_t ALen);
  // Ends and frees the connection; on the owner's thread only.
  void Disconnect();
  void CheckConnectionState();
  // Stops the thread and closes the pipe at once.
  virtual void Terminate();
  // Whether the read loop has ended and the thread is about to finish.
  bool Ended() const { return FEnded.load(); }

 protected:
  friend class TKvNamedPipe;
  friend class TKvNamedPipeServer;
  friend class TKvNamedPipeClient;
  // The common read loop, run by the derived classes' Execute once the pipe is open.
  void ReadLoop();
  void CloseGracefully();
  // Reports FException through the owner on the owner's thread.
  void HandleException();
  void ReportException(const std::exception_ptr& AException);
  void FreeReceivedData();
  // Tells the owner that the thread has ended (the owner frees it).
  void NotifyEnded();
  void WaitLock();
  bool IsTerminated() const { return Terminated(); }

  TKvNamedPipe* FOwner;
  TThreadID FOwnerThreadID;
  HWND FOwnerWnd;
  std::unique_ptr<Exception> FException;
  std::mutex FReceivedLock;
  std::set<PKvNamedPipeData> FReceivedData;
  TEvent FLock{true, true};
  std::atomic<DWORD> FErrorCode{0};
  std::atomic<HANDLE> FPipeHandle{INVALID_PIPE_HANDLE};
  String FPipeName;
  TKvNamedPipeConnectionID FConnectionID;
  std::atomic<bool> FConnected{false};
  std::atomic<TKvNamedPipeNetworkCheck*> FNetworkCheck{nullptr};  // made by the connection thread
  bool FDisableNetworkCheck = false;
  Int64 FLastCommandID = 0;
  Int64 FCommandID = 0;
  PKvNamedPipeData FCommandResult = nullptr;
  bool FPendingPing = false;  // the wait is for a ping, not a command
  std::mutex FCommandProtect;
  std::mutex FSendLock;  // one command or ping at a time
  std::recursive_mutex FWriteLock;
  std::atomic<int> FWriting{0};  // writes in progress
  HANDLE FConnectEvent, FReadEvent, FWriteEvent, FCommandEvent;
  OVERLAPPED FReadOverlapped{}, FWriteOverlapped{}, FConnectOverlapped{};
  DWORD FChunk;
  std::atomic<bool> FEnded{false};
  std::atomic<bool> FTakenOver{false};

 private:
  PKvNamedPipeData ReadData();
  PKvNamedPipeData MakeRecord(PKvMemoryBuffer ABuffer);
  void FreeRecord(PKvNamedPipeData ARecord);
  void WritePingReply(PKvMemoryBuffer ARequest);
  void DisconnectEvents();
  Int64 BeginWait(bool APing);
};

// ---------------------------------------------------------------------------
// The component base

class TKvNamedPipe : public TComponent {
 public:
  KV_CLASS(TKvNamedPipe, TComponent, u"uKvNamedPipes")
  explicit TKvNamedPipe(TComponent* AOwner);
  ~TKvNamedPipe() override;
  void BeforeDestruction() override;

  virtual String GetServerName();
  virtual void SetServerName(const String& AValue);
  String ServerName() { return GetServerName(); }
  const String& PipeName() const { return FPipeName; }
  void SetPipeName(const String& AValue) { FPipeName = AValue; }
  // "\\server\pipe\name".
  String GetPipeName();
  bool DisconnectOnStandBy = true;
  TKvNamedPipeReceiveSyncType ReceiveSyncType = rsSynchronized;
  bool DisableNetworkCheck = false;
  HWND Handle() const { return FHWND; }

  TKvOnNamedPipeEvent OnConnected, OnDisconnected;
  TKvOnNamedPipeException OnNamedPipeException;
  TKvOnNamedPipeDataReceivedB OnDataReceivedB;
  TKvOnNamedPipeDataReceivedS OnDataReceivedS;
  TKvOnNamedPipeCmdReceivedB OnCmdReceivedB;
  TKvOnNamedPipeCmdReceivedS OnCmdReceivedS;

  virtual bool GetActive() = 0;
  virtual void SetActive(bool AValue) = 0;
  bool Active() { return GetActive(); }

 protected:
  friend class TKvNamedPipeConnection;
  friend class TKvNamedPipeServerConnection;
  friend class TKvNamedPipeClientConnection;
  friend LRESULT KvNamedPipeWndProc(HWND, UINT, WPARAM, LPARAM);
  virtual bool IsActiveConnection(TKvNamedPipeConnection* AConnection) = 0;
  virtual LRESULT WndProc(UINT AMsg, WPARAM AWParam, LPARAM ALParam);
  virtual void BeforeSuspend();
  virtual void AfterResume();
  virtual void DoConnDestroyed(TKvNamedPipeConnection* AConnection);
  virtual void DoConnected(TKvNamedPipeConnection* AConnection);
  virtual void DoDisconnected(TKvNamedPipeConnection* AConnection);
  virtual void DoHandlePipeException(TKvNamedPipeConnection* AConnection, const Exception& E, bool& AHandled);
  virtual void DoDataReceivedB(TKvNamedPipeConnection* AConnection, PKvMemoryBuffer AData);
  virtual void DoDataReceivedS(TKvNamedPipeConnection* AConnection, const String& AData);
  virtual void DoCmdReceivedB(TKvNamedPipeConnection* AConnection, PKvMemoryBuffer AData, PKvMemoryBuffer& AAnswer);
  virtual void DoCmdReceivedS(TKvNamedPipeConnection* AConnection, const String& AData, String& AAnswer);
  void DoDataReceived(TKvNamedPipeConnection* AConnection, PKvNamedPipeData ARecord);
  void DoCmdReceived(TKvNamedPipeConnection* AConnection, PKvNamedPipeData ARecord);
  void WMPowerBroadcast(WPARAM AEvent);

  // The connections this component made and has not freed yet (owner's thread).
  void Adopt(TKvNamedPipeConnection* AConnection) { FLive.insert(AConnection); }
  bool IsLive(TKvNamedPipeConnection* AConnection) const { return FLive.count(AConnection) != 0; }
  // Terminates, waits for (handling sent messages and synchronized calls) and frees a connection.
  void FreeConnection(TKvNamedPipeConnection* AConnection);
  void FreeAllConnections();
  // Waits for a connection's thread while handling what it sends.
  static void WaitForConnection(TKvNamedPipeConnection* AConnection);

  HWND FHWND = nullptr;
  String FPipeName;
  Cardinal FOutputBufferSize = 16384;
  Cardinal FInputBufferSize = 16384;
  bool FActiveBeforeSuspend = false;

 private:
  std::set<TKvNamedPipeConnection*> FLive;
};

LRESULT KvNamedPipeWndProc(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam);

// ---------------------------------------------------------------------------
// The server

class TKvNamedPipeServerConnection;

// A thread-safe list of the connected clients; its lock is re-entrant.
class TKvNamedPipeConnectionList {
 public:
  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  Integer Count();
  TKvNamedPipeConnection* GetConnection(Integer AIndex);
  bool HasConnection(TKvNamedPipeConnection* AConnection);
  // Searched from the last entry to the first; nil when absent.
  TKvNamedPipeConnection* FindConnection(TKvNamedPipeConnectionID AID);
  // EKvNamedPipe 6 "There is no connection for the given ID!" when absent.
  TKvNamedPipeConnection* ConnectionByID(TKvNamedPipeConnectionID AID);
  void Add(TKvNamedPipeConnection* AConnection);
  void Remove(TKvNamedPipeConnection* AConnection);
  void Clear();

 private:
  std::recursive_mutex FLock;
  std::vector<TKvNamedPipeConnection*> FItems;
};

class TKvNamedPipeServer : public TKvNamedPipe {
 public:
  KV_CLASS(TKvNamedPipeServer, TKvNamedPipe, u"uKvNamedPipes")
  explicit TKvNamedPipeServer(TComponent* AOwner);
  ~TKvNamedPipeServer() override;

  bool GetActive() override { return FActive; }
  void SetActive(bool AValue) override;
  TKvNamedPipeConnectionList& Connections() { return FConnections; }
  Integer MaxConnections() const { return FMaxConnections.load(); }
  // EInvalidArgument "You must specify a value of 0 or greater!" below 0.
  void SetMaxConnections(Integer AValue);
  TNotifyEvent OnStarted, OnStopped;

  void Start();
  void Stop();
  void StopAcceptingNewConnections();
  void StartAcceptingNewConnections();
  void CloseConnection(TKvNamedPipeConnectionID AID);
  // To the connection with that ID, or to every connection for ID 0.
  void SendRaw(TKvNamedPipeConnectionID AID, const void* AData, uint32_t ALen);
  void SendMsg(TKvNamedPipeConnectionID AID, const AnsiString& AText);
  void SendMsg(TKvNamedPipeConnectionID AID, const String& AText);
  void SendMsg(TKvNamedPipeConnectionID AID, const void* AData, uint32_t ALen, TKvDataBufType ADataType);
  // Nil when no connection has the ID.
  PKvDataBuffer SendCmd(TKvNamedPipeConnectionID AID, const void* AData, uint32_t ALen, Cardinal ATimeOut,
                        TKvDataBufType ADataType);
  String SendCmd(TKvNamedPipeConnectionID AID, const String& AText, Cardinal ATimeOut);
  AnsiString SendCmd(TKvNamedPipeConnectionID AID, const AnsiString& AText, Cardinal ATimeOut);

 protected:
  friend class TKvNamedPipeServerConnection;
  bool IsActiveConnection(TKvNamedPipeConnection* AConnection) override;
  void DoConnected(TKvNamedPipeConnection* AConnection) override;
  void DoDisconnected(TKvNamedPipeConnection* AConnection) override;
  void DoConnDestroyed(TKvNamedPipeConnection* AConnection) override;
  void DoHandlePipeException(TKvNamedPipeConnection* AConnection, const Exception& E, bool& AHandled) override;
  void CheckConnectionCount();
  void CleanUp(TKvNamedPipeConnection* AConnection);
  template <class F>
  void ForEachTarget(TKvNamedPipeConnectionID AID, F AAction);

  std::atomic<Integer> FMaxConnections{5};
  bool FActive = false;
  std::atomic<bool> FStarting{false}, FStopping{false};
  bool FAcceptNewConnections = true;
  TKvNamedPipeServerConnection* FPendingConnection = nullptr;
  TKvNamedPipeConnectionList FConnections;
};

class TKvNamedPipeServerConnection : public TKvNamedPipeConnection {
 public:
  KV_CLASS(TKvNamedPipeServerConnection, TKvNamedPipeConnection, u"uKvNamedPipes")
  explicit TKvNamedPipeServerConnection(TKvNamedPipeServer* AOwner);
  ~TKvNamedPipeServerConnection() override;
  // The client's user (from the socket's peer credentials); -1 before a client came.
  uid_t ClientUid() const { return FClientUid.load(); }

 protected:
  friend class TKvNamedPipeServer;
  void Execute() override;
  void WaitForConnection();

  SECURITY_DESCRIPTOR FSecDescr{};
  SECURITY_ATTRIBUTES FSecAttrib{};
  ACL FSacl{};
  std::atomic<uid_t> FClientUid{static_cast<uid_t>(-1)};
  TKvNamedPipeServer* FServer;
  TEvent FCreated{true, false};  // set once the instance exists (or could not be made)
};

// ---------------------------------------------------------------------------
// The client

enum TKvNamedPipeClientStatus : uint8_t { npcsDisconnected,
                                          npcsConnecting,
                                          npcsConnected,
                                          npcsDisconnecting };

class TKvNamedPipeClientConnection;

class TKvNamedPipeClient : public TKvNamedPipe {
 public:
  KV_CLASS(TKvNamedPipeClient, TKvNamedPipe, u"uKvNamedPipes")
  explicit TKvNamedPipeClient(TComponent* AOwner);
  ~TKvNamedPipeClient() override;
  void BeforeDestruction() override;

  String GetServerName() override { return FServerName; }
  void SetServerName(const String& AValue) override { FServerName = AValue; }
  String UserName;
  // Held in memory only; wiped when replaced and when the client goes.
  void SetPassword(const String& AValue);
  const String& Password() const { return FPassword; }
  bool AutoReconnect = true;
  Cardinal MinWaitBeforeReconnect = 2000;
  TKvNamedPipeClientStatus Status();
  TNotifyEvent OnStatusChanged;
  TKvOnNamedPipeException OnAutoConnectException;
  const String& LastConnectErrMsg() const { return FLastConnectErrMsg; }
  DWORD LastConnectErrCode() const { return FLastConnectErrCode; }
  bool Connecting();

  void Connect(Integer ATimeOut);
  void Disconnect(bool AWait);
  bool GetActive() override;
  void SetActive(bool AValue) override;

  void SendMsg(const AnsiString& AText);
  void SendMsg(const String& AText);
  void SendMsg(const void* AData, uint32_t ALen, TKvDataBufType ADataType);
  AnsiString SendCmd(const AnsiString& AText, Cardinal ATimeOut);
  String SendCmd(const String& AText, Cardinal ATimeOut);
  PKvDataBuffer SendCmd(const void* AData, uint32_t ALen, Cardinal ATimeOut, TKvDataBufType ADataType);
  Integer SendPing(Cardinal ATimeOut);

 protected:
  friend class TKvNamedPipeClientConnection;
  bool IsActiveConnection(TKvNamedPipeConnection* AConnection) override;
  LRESULT WndProc(UINT AMsg, WPARAM AWParam, LPARAM ALParam) override;
  void DoConnDestroyed(TKvNamedPipeConnection* AConnection) override;
  void DoConnected(TKvNamedPipeConnection* AConnection) override;
  void DoDisconnected(TKvNamedPipeConnection* AConnection) override;
  void DoHandlePipeException(TKvNamedPipeConnection* AConnection, const Exception& E, bool& AHandled) override;
  void DoStatusChanged();
  TKvNamedPipeClientConnection* CheckConnection();
  void EndConnection();

  String FServerName = u".";
  String FPassword;
  String FLastConnectErrMsg;
  DWORD FLastConnectErrCode = 0;
  TKvNamedPipeClientConnection* FConnection = nullptr;
  bool FDisconnecting = false;
  TKvNamedPipeClientStatus FStatus = npcsDisconnected;
};

class TKvNamedPipeClientConnection : public TKvNamedPipeConnection {
 public:
  KV_CLASS(TKvNamedPipeClientConnection, TKvNamedPipeConnection, u"uKvNamedPipes")
  explicit TKvNamedPipeClientConnection(TKvNamedPipeClient* AOwner);
  ~TKvNamedPipeClientConnection() override;
  bool Connecting() const { return FConnecting.load(); }

 protected:
  void Execute() override;
  void ConnectToServer(bool& AMapped);
  void MapServer(bool& AMapped);

  String FServerName, FUserName, FPassword;
  bool FAutoReconnect;
  Cardinal FMinWaitBeforeReconnect;
  std::atomic<bool> FConnecting{false};
};

// The network connection to "\\server" with the credentials; a failure
// raises EKvNamedPipe with the code and the system message.
void WNetAddConnection2(const String& AServer, const String& AUserName, const String& APassword);
void WNetCancelConnection2(const String& AServer);

}  // namespace Korvane
