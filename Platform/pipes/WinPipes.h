// Named pipes, events and overlapped I/O over AF_UNIX stream sockets.
//
// A pipe "\\.\pipe\NAME" is the socket $XDG_RUNTIME_DIR/korvane/pipes/NAME
// (else /tmp/korvane-<uid>/pipes/NAME): the folder 0700, the socket 0600, or
// 0666 when the security descriptor carries a present null DACL. Every pipe
// message travels as a 4-byte little-endian length and the bytes, so a
// message keeps its bounds whatever its size; one above the maximum size is
// refused by the writer (87) and closes the connection at the reader.
//
// The instances of one name in a process share one listening socket and a
// thread that hands each client to a waiting instance, or tells it that all
// are busy (231). Events are eventfds; an overlapped operation signals its
// event when it completes, and a read completes in GetOverlappedResult, so a
// signal from elsewhere (SetEvent) ends that wait with 996.
//
// Remote names ("\\server\pipe\x") and the WNet calls are simulated: 53
// unless a test registered the host, whose pipes are then the local ones.
// The security descriptor and label calls are accepted and recorded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "RtlString.h"

namespace Korvane {

using HANDLE = void*;
using BOOL = int;
using LPVOID = void*;
using ULONG_PTR = uintptr_t;

inline HANDLE const INVALID_PIPE_HANDLE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NETNAME_DELETED = 64;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_BAD_PIPE = 230;
constexpr DWORD ERROR_PIPE_BUSY = 231;
constexpr DWORD ERROR_NO_DATA = 232;
constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
constexpr DWORD ERROR_PIPE_CONNECTED = 535;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_LOGON_FAILURE = 1326;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;

constexpr DWORD PIPE_ACCESS_DUPLEX = 0x00000003;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD PIPE_TYPE_MESSAGE = 0x00000004;
constexpr DWORD PIPE_READMODE_MESSAGE = 0x00000002;
constexpr DWORD PIPE_WAIT = 0x00000000;
constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD NMPWAIT_USE_DEFAULT_WAIT = 0;

struct OVERLAPPED {
  ULONG_PTR Internal = 0;  // the status: ERROR_IO_PENDING while running, else its error code
  ULONG_PTR InternalHigh = 0;  // bytes transferred
  DWORD Offset = 0;
  DWORD OffsetHigh = 0;
  HANDLE hEvent = nullptr;
};
using LPOVERLAPPED = OVERLAPPED*;

// Security: recorded, and only the present null DACL means anything here.
struct ACL {
  uint8_t AclRevision = 0;
  uint8_t Sbz1 = 0;
  uint16_t AclSize = 0;
  uint16_t AceCount = 0;
  uint16_t Sbz2 = 0;
  uint32_t Labels = 0;  // mandatory-label ACEs added (the policy bits of the last in the high half)
  uint32_t Reserved = 0;
  uint32_t Reserved2 = 0;
};
static_assert(sizeof(ACL) <= 28);
using PACL = ACL*;
using PSID = void*;
struct SECURITY_DESCRIPTOR {
  uint8_t Revision = 0;
  bool DaclPresent = false;
  PACL Dacl = nullptr;
  bool SaclPresent = false;
  PACL Sacl = nullptr;
};
using PSECURITY_DESCRIPTOR = void*;
struct SECURITY_ATTRIBUTES {
  DWORD nLength = 0;
  LPVOID lpSecurityDescriptor = nullptr;
  BOOL bInheritHandle = 0;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
constexpr DWORD ACL_REVISION = 2;
constexpr DWORD SYSTEM_MANDATORY_LABEL_NO_WRITE_UP = 1;

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR ADescriptor, DWORD ARevision);
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR ADescriptor, BOOL ADaclPresent, PACL ADacl, BOOL ADefaulted);
BOOL SetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR ADescriptor, BOOL ASaclPresent, PACL ASacl, BOOL ADefaulted);
BOOL InitializeAcl(PACL AAcl, DWORD ALength, DWORD ARevision);
// Exported by the built-in module "Advapi32.dll" (found with GetProcAddress).
BOOL AddMandatoryAceModel(PACL AAcl, DWORD ARevision, DWORD AFlags, DWORD APolicy, PSID ALabelSid);
BOOL ConvertStringSidToSidAModel(const char* AText, PSID* ASid);
// Frees a SID that ConvertStringSidToSidA made.
void* FreeSid(PSID ASid);

// Events.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES AAttributes, BOOL AManualReset, BOOL AInitialState, const Char* AName);
BOOL SetEvent(HANDLE AEvent);
BOOL ResetEvent(HANDLE AEvent);
// WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED; INFINITE (0xFFFFFFFF) waits for ever.
DWORD WaitForSingleObject(HANDLE AHandle, DWORD AMilliseconds);

// Pipes.
HANDLE CreateNamedPipeW(const Char* AName, DWORD AOpenMode, DWORD APipeMode, DWORD AMaxInstances,
                        DWORD AOutBufferSize, DWORD AInBufferSize, DWORD ADefaultTimeOut,
                        LPSECURITY_ATTRIBUTES AAttributes);
BOOL ConnectNamedPipe(HANDLE APipe, LPOVERLAPPED AOverlapped);
BOOL DisconnectNamedPipe(HANDLE APipe);
BOOL WaitNamedPipeW(const Char* AName, DWORD ATimeOut);
HANDLE CreateFileW(const Char* AName, DWORD AAccess, DWORD AShareMode, LPSECURITY_ATTRIBUTES AAttributes,
                   DWORD ACreation, DWORD AFlags, HANDLE ATemplate);
BOOL SetNamedPipeHandleState(HANDLE APipe, DWORD* AMode, DWORD* AMaxCollection, DWORD* ACollectTimeout);
BOOL ReadFile(HANDLE AFile, void* ABuffer, DWORD AToRead, DWORD* ARead, LPOVERLAPPED AOverlapped);
BOOL WriteFile(HANDLE AFile, const void* ABuffer, DWORD AToWrite, DWORD* AWritten, LPOVERLAPPED AOverlapped);
BOOL GetOverlappedResult(HANDLE AFile, LPOVERLAPPED AOverlapped, DWORD* ATransferred, BOOL AWait);
BOOL CancelIo(HANDLE AFile);
BOOL CloseHandle(HANDLE AHandle);
BOOL GetNamedPipeClientProcessId(HANDLE APipe, DWORD* AProcessId);
// The user id of the client of a server instance (from SO_PEERCRED).
BOOL WinGetNamedPipeClientUid(HANDLE APipe, uid_t* AUid);

// Network connections (WNet).
constexpr DWORD RESOURCE_GLOBALNET = 2;
constexpr DWORD RESOURCETYPE_ANY = 0;
constexpr DWORD CONNECT_UPDATE_PROFILE = 1;
struct NETRESOURCEW {
  DWORD dwScope = 0;
  DWORD dwType = 0;
  DWORD dwDisplayType = 0;
  DWORD dwUsage = 0;
  const Char* lpLocalName = nullptr;
  const Char* lpRemoteName = nullptr;
  const Char* lpComment = nullptr;
  const Char* lpProvider = nullptr;
};
DWORD WNetAddConnection2W(NETRESOURCEW* AResource, const Char* APassword, const Char* AUserName, DWORD AFlags);
DWORD WNetCancelConnection2W(const Char* AName, DWORD AFlags, BOOL AForce);

// Test hooks and the model's settings.
// The socket file of a pipe name ("\\.\pipe\x"); empty for a malformed name.
std::string WinPipePath(const String& APipeName);
// A host whose pipes and WNet connections resolve to this machine.
void WinPipeRegisterHost(const String& AHost);
void WinPipeUnregisterHost(const String& AHost);
// The remote names connected with WNetAddConnection2W and not cancelled, with the user names.
std::vector<std::pair<String, String>> WinPipeNetConnections();
// The largest message a write sends and a read accepts (64 MiB at start).
void WinPipeSetMaxMessageSize(DWORD ABytes);
DWORD WinPipeMaxMessageSize();
// What the security calls were asked, one line each ("InitializeSecurityDescriptor 1" ...), and clearing it.
std::vector<std::string> WinPipeSecurityLog();
void WinPipeClearSecurityLog();
// A connected pair of raw pipe ends without a name (for tests and fuzzing):
// both are client-style handles with the record layer.
BOOL WinCreatePipePair(HANDLE* AFirst, HANDLE* ASecond);
// The socket under a pipe handle, -1 for others (for tests that write bytes the record layer did not frame).
int WinPipeSocket(HANDLE APipe);

}  // namespace Korvane
