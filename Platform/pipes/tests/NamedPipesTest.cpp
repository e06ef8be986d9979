// Named pipes over AF_UNIX sockets: names, instances, message bounds, the
// size limit, events and cancellation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "RtlExceptions.h"
#include "WinPipes.h"

using namespace Korvane;

namespace {

String UniqueName(const char* ATag) {
  return Utf8ToString("\\\\.\\pipe\\kvpipes-" + std::string(ATag) + "-" + std::to_string(::getpid()));
}

struct TOverlappedIO {
  OVERLAPPED Ov{};
  TOverlappedIO() { Ov.hEvent = CreateEventW(nullptr, 1, 0, nullptr); }
  ~TOverlappedIO() { CloseHandle(Ov.hEvent); }
};

HANDLE MakeServer(const String& AName) {
  return CreateNamedPipeW(AName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 255, 16384, 16384, 5000, nullptr);
}

HANDLE OpenClient(const String& AName) {
  return CreateFileW(AName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
}

// One whole message, read in chunks of AChunk as the connection reads.
std::vector<uint8_t> ReadMessage(HANDLE APipe, DWORD AChunk, DWORD& AError) {
  std::vector<uint8_t> LData;
  TOverlappedIO LIo;
  for (;;) {
    size_t LAt = LData.size();
    LData.resize(LAt + AChunk);
    DWORD LRead = 0;
    BOOL r = ReadFile(APipe, LData.data() + LAt, AChunk, &LRead, &LIo.Ov);
    DWORD LErr = r ? 0 : GetLastError();
    if (!r && (LErr == ERROR_IO_PENDING || LErr == ERROR_MORE_DATA)) {
      r = GetOverlappedResult(APipe, &LIo.Ov, &LRead, 1);
      LErr = r ? 0 : GetLastError();
    }
    LData.resize(LAt + LRead);
    if (LErr == ERROR_MORE_DATA) continue;
    AError = LErr;
    return LData;
  }
}

bool WriteMessage(HANDLE APipe, const std::vector<uint8_t>& AData) {
  TOverlappedIO LIo;
  DWORD LWritten = 0;
  return WriteFile(APipe, AData.data(), DWORD(AData.size()), &LWritten, &LIo.Ov) && LWritten == AData.size();
}

}  // namespace

TEST(NamedPipes, SocketLivesInAPrivateFolderWithOwnerOnlyModes) {
  String LName = UniqueName("modes");
  HANDLE LServer = MakeServer(LName);
  ASSERT_NE(LServer, INVALID_PIPE_HANDLE);
  std::string LPath = WinPipePath(LName);
  const char* LRuntime = std::getenv("XDG_RUNTIME_DIR");
  std::string LBase = (LRuntime && *LRuntime) ? std::string(LRuntime) + "/korvane"
                                              : "/tmp/korvane-" + std::to_string(::getuid());
  EXPECT_EQ(LPath, LBase + "/pipes/kvpipes-modes-" + std::to_string(::getpid()));
  struct stat LStat{};
  ASSERT_EQ(::stat(LPath.c_str(), &LStat), 0);
  EXPECT_TRUE(S_ISSOCK(LStat.st_mode));
  EXPECT_EQ(LStat.st_mode & 0777, 0600u);
  // Nobody else may list or add names (a server open to all users lets them pass through).
  ASSERT_EQ(::stat((LBase + "/pipes").c_str(), &LStat), 0);
  EXPECT_EQ(LStat.st_mode & 0066, 0u);
  CloseHandle(LServer);
  // The last instance takes the socket file with it.
  EXPECT_NE(::stat(LPath.c_str(), &LStat), 0);
}

TEST(NamedPipes, MalformedAndUnknownNames) {
  struct TCase {
    const char16_t* Name;
    DWORD Error;
  };
  const TCase LCases[] = {
      {u"pipe", ERROR_INVALID_NAME},
      {u"\\\\.\\pipe\\", ERROR_INVALID_NAME},
      {u"\\\\.\\pipe\\a/b", ERROR_INVALID_NAME},
      {u"\\\\.\\pipe\\..", ERROR_INVALID_NAME},
      {u"\\\\.\\files\\x", ERROR_INVALID_NAME},
      {u"\\\\.\\pipe\\kvpipes-nobody-here", ERROR_FILE_NOT_FOUND},
      {u"\\\\farhost\\pipe\\x", ERROR_BAD_NETPATH},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(StringToUtf8(c.Name));
    EXPECT_EQ(OpenClient(c.Name), INVALID_PIPE_HANDLE);
    EXPECT_EQ(GetLastError(), c.Error);
    EXPECT_FALSE(WaitNamedPipeW(c.Name, 10));
    EXPECT_EQ(GetLastError(), c.Error);
  }
  // A server exists only on this machine.
  EXPECT_EQ(MakeServer(u"\\\\farhost\\pipe\\x"), INVALID_PIPE_HANDLE);
}

TEST(NamedPipes, InstancesConnectedBusyAndWaiting) {
  String LName = UniqueName("busy");
  HANDLE LServer = MakeServer(LName);
  ASSERT_NE(LServer, INVALID_PIPE_HANDLE);
  EXPECT_TRUE(WaitNamedPipeW(LName.c_str(), 1000));
  // A client that comes before ConnectNamedPipe: 535.
  HANDLE LClient = OpenClient(LName);
  ASSERT_NE(LClient, INVALID_PIPE_HANDLE);
  TOverlappedIO LConnect;
  EXPECT_FALSE(ConnectNamedPipe(LServer, &LConnect.Ov));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  // No instance waits now: busy, and the wait ends with 231.
  EXPECT_EQ(OpenClient(LName), INVALID_PIPE_HANDLE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  EXPECT_FALSE(WaitNamedPipeW(LName.c_str(), 50));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  // A second instance takes the next client, through a pending connect.
  HANDLE LServer2 = MakeServer(LName);
  ASSERT_NE(LServer2, INVALID_PIPE_HANDLE);
  TOverlappedIO LConnect2;
  EXPECT_FALSE(ConnectNamedPipe(LServer2, &LConnect2.Ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  HANDLE LClient2 = OpenClient(LName);
  ASSERT_NE(LClient2, INVALID_PIPE_HANDLE);
  EXPECT_EQ(WaitForSingleObject(LConnect2.Ov.hEvent, 5000), WAIT_OBJECT_0);
  DWORD LCount = 0;
  EXPECT_TRUE(GetOverlappedResult(LServer2, &LConnect2.Ov, &LCount, 1));
  uid_t LUid = 0;
  ASSERT_TRUE(WinGetNamedPipeClientUid(LServer2, &LUid));
  EXPECT_EQ(LUid, ::getuid());
  DWORD LPid = 0;
  ASSERT_TRUE(GetNamedPipeClientProcessId(LServer2, &LPid));
  EXPECT_EQ(LPid, DWORD(::getpid()));
  for (HANDLE h : {LClient, LClient2, LServer, LServer2}) EXPECT_TRUE(CloseHandle(h));
}

TEST(NamedPipes, MessagesKeepTheirBoundsAndMoreDataSplitsThem) {
  HANDLE a, b;
  ASSERT_TRUE(WinCreatePipePair(&a, &b));
  const size_t LSizes[] = {0, 1, 16383, 16384, 16385, 212992, 1 << 20};
  for (size_t LSize : LSizes) {
    std::vector<uint8_t> LData(LSize);
    for (size_t i = 0; i < LSize; ++i) LData[i] = uint8_t(i * 7 + LSize);
    std::thread LWriter([&] { EXPECT_TRUE(WriteMessage(a, LData)); });
    DWORD LError = 1;
    std::vector<uint8_t> LGot = ReadMessage(b, 16384, LError);
    LWriter.join();
    EXPECT_EQ(LError, 0u) << LSize;
    EXPECT_EQ(LGot, LData) << LSize;
  }
  // Two messages written back to back stay two.
  ASSERT_TRUE(WriteMessage(a, {1, 2, 3}));
  ASSERT_TRUE(WriteMessage(a, {4}));
  DWORD LError = 1;
  EXPECT_EQ(ReadMessage(b, 2, LError), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(ReadMessage(b, 2, LError), (std::vector<uint8_t>{4}));
  CloseHandle(a);
  CloseHandle(b);
}

TEST(NamedPipes, OversizeIsRefusedByTheWriterAndClosesTheReader) {
  DWORD LOld = WinPipeMaxMessageSize();
  EXPECT_EQ(LOld, 64u * 1024 * 1024);
  WinPipeSetMaxMessageSize(100);
  HANDLE a, b;
  ASSERT_TRUE(WinCreatePipePair(&a, &b));
  EXPECT_TRUE(WriteMessage(a, std::vector<uint8_t>(100, 1)));
  EXPECT_FALSE(WriteMessage(a, std::vector<uint8_t>(101, 1)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DWORD LError = 1;
  EXPECT_EQ(ReadMessage(b, 4096, LError).size(), 100u);
  // A peer that sends a header above the limit anyway loses the connection.
  uint8_t LHeader[4] = {101, 0, 0, 0};
  ASSERT_EQ(::write(WinPipeSocket(a), LHeader, 4), 4);
  ReadMessage(b, 4096, LError);
  EXPECT_EQ(LError, ERROR_INVALID_DATA);
  WinPipeSetMaxMessageSize(LOld);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(NamedPipes, PeerGoneAndWakeUps) {
  HANDLE a, b;
  ASSERT_TRUE(WinCreatePipePair(&a, &b));
  // A pending read ends with 996 when someone sets its event, and with 995 on CancelIo.
  TOverlappedIO LIo;
  uint8_t LBuf[16];
  DWORD LRead = 0;
  EXPECT_FALSE(ReadFile(b, LBuf, sizeof LBuf, &LRead, &LIo.Ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  std::thread LSetter([&] { SetEvent(LIo.Ov.hEvent); });
  EXPECT_FALSE(GetOverlappedResult(b, &LIo.Ov, &LRead, 1));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  LSetter.join();
  ResetEvent(LIo.Ov.hEvent);
  std::thread LCanceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CancelIo(b);
  });
  EXPECT_FALSE(GetOverlappedResult(b, &LIo.Ov, &LRead, 1));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  LCanceller.join();
  // The peer is gone: reads see 109, writes 232.
  CloseHandle(a);
  DWORD LError = 0;
  ReadMessage(b, 16, LError);
  EXPECT_EQ(LError, ERROR_BROKEN_PIPE);
  EXPECT_FALSE(WriteMessage(b, {1}));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  CloseHandle(b);
}

TEST(NamedPipes, EventsManualAndAutomatic) {
  HANDLE LManual = CreateEventW(nullptr, 1, 0, nullptr);
  HANDLE LAuto = CreateEventW(nullptr, 0, 1, nullptr);
  EXPECT_EQ(WaitForSingleObject(LManual, 0), WAIT_TIMEOUT);
  SetEvent(LManual);
  EXPECT_EQ(WaitForSingleObject(LManual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(LManual, 0), WAIT_OBJECT_0);
  ResetEvent(LManual);
  EXPECT_EQ(WaitForSingleObject(LManual, 10), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(LAuto, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(LAuto, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  CloseHandle(LManual);
  CloseHandle(LAuto);
}

TEST(NamedPipes, RegisteredRemoteHostsAndNetConnections) {
  String LName = UniqueName("remote");
  HANDLE LServer = MakeServer(LName);
  ASSERT_NE(LServer, INVALID_PIPE_HANDLE);
  String LRemote = Utf8ToString("\\\\pipehost\\pipe\\kvpipes-remote-" + std::to_string(::getpid()));
  NETRESOURCEW LRes;
  LRes.dwScope = RESOURCE_GLOBALNET;
  LRes.lpRemoteName = u"\\\\pipehost";
  EXPECT_EQ(WNetAddConnection2W(&LRes, u"secret", u"alice", 0), ERROR_BAD_NETPATH);
  EXPECT_EQ(OpenClient(LRemote), INVALID_PIPE_HANDLE);
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
  WinPipeRegisterHost(u"PipeHost");
  EXPECT_EQ(WNetAddConnection2W(&LRes, u"secret", u"alice", 0), NO_ERROR);
  ASSERT_EQ(WinPipeNetConnections().size(), 1u);
  EXPECT_EQ(WinPipeNetConnections()[0].second, u"alice");
  HANDLE LClient = OpenClient(LRemote);
  EXPECT_NE(LClient, INVALID_PIPE_HANDLE);
  EXPECT_EQ(WNetCancelConnection2W(u"\\\\PIPEHOST", CONNECT_UPDATE_PROFILE, 0), NO_ERROR);
  EXPECT_TRUE(WinPipeNetConnections().empty());
  WinPipeUnregisterHost(u"pipehost");
  CloseHandle(LClient);
  CloseHandle(LServer);
}
