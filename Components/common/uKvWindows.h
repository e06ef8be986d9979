// System, process and shell services in one call each (unit uKvWindows):
// the version code, the elevation of the process, processes, starting
// programs and capturing their output, environment variables, exported
// names of Windows images and DLL versions.
//
// On Linux the process list comes from /proc, programs start with
// posix_spawn and an argument vector, and "close" and "kill" are SIGTERM and
// SIGKILL. Services of the Windows desktop with no counterpart here (windows
// of other processes, WMI, elevation prompts, other shell verbs) raise
// ENotSupportedException.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Rtl.h"
#include "WinRegistry.h"
#include "uKvSysUtils.h"

// Resource strings.
inline constexpr char16_t SNoEnvironmentVar[] = u"There is no Environment Variable with the name %s";
inline constexpr char16_t SManifestUnsupportedEncoding[] = u"The manifest is encoded in an unsupported format!";
inline constexpr char16_t SRegReadFailure[] = u"Failed to read the registry value!";
inline constexpr char16_t SRegNotMultiString[] = u"The provided registry key is not a multivalued string!";

enum class TKvElevationLevel : uint8_t { elDefault, elFull, elLimited };
using enum TKvElevationLevel;


// The operating system's DLL version information layout.
struct TKvDllVersionInfo {
  Cardinal cbSize;
  Cardinal dwMajorVersion;
  Cardinal dwMinorVersion;
  Cardinal dwBuildNumber;
  Cardinal dwPlatformID;
};

// Receives each piece of a program's output as it arrives. One type serves
// for plain routines, lambdas and bound methods alike.
using TKvOnCmdOutputProc = std::function<void(const String& AOutput)>;
using TKvOnCmdOutputMethod = TKvOnCmdOutputProc;

// One entry of the process list. szExeFile is the full path of the
// process's executable where it can be read (processes of this user), else
// its command name as the kernel keeps it (at most 15 bytes).
struct TProcessEntry32 {
  DWORD dwSize = sizeof(TProcessEntry32);
  DWORD th32ProcessID = 0;
  DWORD th32ParentProcessID = 0;
  DWORD cntThreads = 0;
  String szExeFile;
};

// A window of the desktop (see WinUser.h); no routine here can reach one.
using HWND = void*;
// A registry key handle of the registry stand-in.

// ---------------------------------------------------------------------------
// Version, elevation and system

// The Windows version code callers compare with thresholds (601 and above:
// the Vista generation or later). On Linux it is a process-wide setting,
// 640 unless changed, so that the branches for current systems are taken.
Word KvGetWindowsVersion();
void KvSetWindowsVersion(Word AVersionCode);

// elFull for a process whose effective user is root, else elLimited.
TKvElevationLevel KvGetElevationLevel();

// True when the module loads (WinLibLoader.h), exports DllGetVersion and
// that call succeeds on AVersionInfo (zeroed first, cbSize 20). The module is
// released afterwards.
bool KvGetDllVersion(const String& ADllName, TKvDllVersionInfo& AVersionInfo);

// True when the file is a PE image (32 or 64 bit) with an export directory;
// its exported names, decoded from code page 0, are added to ATargetList in
// the order of the image's name table. Damaged or truncated files answer
// false or list what lies within the file; nothing outside it is read.
bool KvGetExportedFunctionNames(const String& AFileName, std::vector<String>& ATargetList);

// The application manifest as text. Linux programs carry none: "".
String KvGetManifest();

// Raises ENotSupportedException: there is no WMI on Linux.
std::vector<String> KvGetWMIprops(const String& AComputer, const String& ANameSpace, const String& AClassName,
                                  const std::vector<String>& APropNames);

// The value of an environment variable (names are case-sensitive on
// Linux); a missing one raises Exception "There is no Environment Variable
// with the name %s".
String KvGetEnvironmentVar(const String& AName);

// Expands $(NAME) references, each once, left to right (a missing variable
// raises as KvGetEnvironmentVar; values are not expanded again and a "$("
// without ")" stays as it is), then %NAME% references to set variables
// (others stay as they are).
String KvExpandEnvVarsAndStrings(const String& AText);

// Adds the strings of a multi-string value from the registry stand-in.
// Raises ENotSupportedException until that store is part of the build.
void KvReadMultiLineReg(HKEY ARootKey, TKvBitness ABitness, const String& ASubKey, const String& AValueName,
                        std::vector<String>& ATargetList);
void KvReadMultiLineReg(HKEY ARootKey, const String& ASubKey, const String& AValueName,
                        std::vector<String>& ATargetList);

// ---------------------------------------------------------------------------
// Processes and windows
//
// A process matches a name when its executable (szExeFile) or that path's
// file name equals the name without regard to ASCII case. Killing and
// closing by name only reach processes of this process's effective user.

bool KvProcessExists(const String& AExeFileName);
bool KvGetProcessID(const String& AExeFileName, TProcessEntry32& AProcessEntry);
// Sends SIGTERM to every matching process; failures are not reported.
void KvCloseProcess(const String& AExeFileName);
// Sends SIGKILL to the process; true when it was delivered.
bool KvKillProcess(const TProcessEntry32& AProcessEntry);
// Sends SIGKILL to every matching process (the file name of AExeFileName is
// compared as well); the result of the last one, false when none matched.
bool KvKillProcess(const String& AExeFileName);
// Raises ENotSupportedException: windows of other processes are out of reach.
bool KvKillProcess(HWND AWindow);
// Sends SIGKILL to every other process of this user that runs an
// executable of this program's file name; this process is spared.
void KvKillRunningInstances();
// Raises ENotSupportedException: there is no window stack to change.
bool KvBringToFront(HWND AWindow);

// ---------------------------------------------------------------------------
// Shell execution
//
// Programs get their parameters as an argument vector: each parameter,
// trimmed, is one argument exactly as given (blanks, quotes, a leading "-"
// or "/" and shell characters included); no shell sees them. "open" (or an
// empty verb) runs AFileName when it is an executable file or a program on
// PATH and hands anything else (documents, folders, URLs) to xdg-open,
// without the parameters. "runas" runs the program as it is when the
// process is elevated already; elevating raises ENotSupportedException, as
// does any other verb. The show command has no meaning here and is ignored.
// Start failures raise EOSError.

// Runs the file and waits for it: its exit code, or 128 + the signal number
// when a signal ended it.
Integer KvShellExec(const String& AVerb, const String& AFileName, const std::vector<String>& AParams);
Integer KvShellExecRun(const String& AFileName, const std::vector<String>& AParams);
// Starts the file without waiting for it.
void KvShellExecOpenFile(const String& AFileName, const std::vector<String>& AParams, Integer AShowCmd,
                         bool ARunAsAdmin);
void KvShellExecOpenFile(const String& AFileName, Integer AShowCmd, bool ARunAsAdmin);
// Starts the command line with "/bin/sh -c" (in place of the Windows
// command interpreter) without waiting for it.
void KvShellExecCmd(const String& ACommandLine, bool ARunAsAdmin);
// Open the mail program and the browser (through xdg-open); failures are
// not reported.
void KvShellExecOpenEMail(const String& AAddress);
void KvShellExecOpenWebSite(const String& AAddress);

// Runs a command line and returns what it writes to standard output and
// standard error, decoded from code page 0 (bytes the code page lacks become
// U+FFFD; zero bytes are kept). With AThroughInterpreter the command line
// runs with "/bin/sh -c" in place of the Windows command interpreter.
// Without it the line is split into arguments by the Windows command-line
// rules and the first one (searched on PATH when it has no "/") is started
// directly, no shell involved:
//  - arguments are separated by blanks and tabs outside double quotes;
//  - a double quote starts or ends a quoted part and is not kept; inside a
//    quoted part "" gives one double quote;
//  - 2n backslashes before a double quote give n backslashes and the quote
//    acts as above; 2n+1 give n backslashes and a literal double quote;
//    other backslashes are kept as they are;
//  - the first argument (the program) ends at the next blank, or, when it
//    starts with a double quote, at the next double quote; backslashes in
//    it are kept.
// The child's standard input is this process's; AWorkingFolder "" keeps
// this process's working folder, and a relative program path is taken from
// the working folder. Waits for the program to end.
String KvRunProcessAndCaptureOutput(const String& ACommandLine, const String& AWorkingFolder,
                                    bool AThroughInterpreter);
// The same, handing each piece of output (at most 255 bytes, decoded as
// above; for UTF-8 and double-byte code pages a character split between
// pieces is decoded whole in the later piece) to AOnOutput as it arrives.
// Note the order: the working folder comes first.
void KvRunProcessAndCaptureOutput(const String& AWorkingFolder, const String& ACommandLine,
                                  const TKvOnCmdOutputProc& AOnOutput, bool AThroughInterpreter);

// ---------------------------------------------------------------------------
// The yes/no message box that the control libraries hand kvcommon.

// The modal result of a dialog: a distinct 32-bit signed integer type.
enum class TKvModalResult : int32_t {};
using TKvMsgBoxYesNo = TKvModalResult (*)(const String& AMsgText, String ACaption);
// Only stored, replacing any earlier routine: no routine of the system reads it.
void SetKvMsgBoxYesNo(TKvMsgBoxYesNo AProc);
