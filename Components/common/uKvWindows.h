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

namespace Korvane {

// Resource strings.
inline constexpr char16_t SNoEnvironmentVar[] = u"There is no Environment Variable with the name %s";
inline constexpr char16_t SManifestUnsupportedEncoding[] = u"The manifest is encoded in an unsupported format!";
inline constexpr char16_t SRegReadFailure[] = u"Failed to read the registry value!";
inline constexpr char16_t SRegNotMultiString[] = u"The provided registry key is not a multivalued string!";

enum class TKvElevationLevel : uint8_t { elDefault,
                                         elFull,
                                         elLimited };
using enum TKvElevationLevel;

// TKvBitness (which registry view a read goes to) is uKvSysUtils'.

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
bool KvGetExportedFunctionNames(const String& AFileName, TStrings* ATargetList);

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

// Adds the strings of a multi-string value, empty ones too, in order. A key
// that cannot be opened adds nothing; a value that cannot be read, or is not
// a multi-string, raises ERegistryException.
void KvReadMultiLineReg(HKEY ARootKey, TKvBitness ABitness, const String& ASubKey, const String& AValueName,
                        TStrings* ATargetList);
void KvReadMultiLineReg(HKEY ARootKey, const String& ASubKey, const String& AValueName,
                        TStrings* ATargetList);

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
// While set, KvShellExecOpenWebSite hands the address to AHook in place of
// the browser (tests play the user with it); an empty function restores it.
void KvSetOpenWebSiteHook(std::function<void(const String& AAddress)> AHook);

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
// The stored routine, for tests; nil when none.
TKvMsgBoxYesNo KvGetMsgBoxYesNo();

// ---------------------------------------------------------------------------
// Files, folders and drives
//
// How the Windows notions map onto POSIX here:
//  - read-only: no write permission bit (owner, group or others) is set;
//  - hidden: the file name starts with "." (other than "." and "..");
//  - there is no archive attribute; no routine reports one;
//  - creation time: the extended attribute "user.kv.creationtime" (UTC Unix
//    time as "<seconds>.<nanoseconds>") once KvSetFileCreated has stored
//    one, since Linux cannot set a birth time; else the birth time statx
//    reports; else the last-write time;
//  - the text routines (KvIncludeTrailingBackslash, KvCheckDirSlash,
//    KvIsAliasedFilename, KvCleanupFileName) work on Windows-style text with
//    "\" and drive letters, exactly as on Windows; the routines that touch
//    the file system take POSIX paths, and the folders they return end in
//    "/" where a trailing delimiter is promised;
//  - drives are the mount points of /proc/self/mounts that have storage
//    (statvfs reports blocks), each listed once;
//  - shell links, short names and the recycle bin do not exist here: their
//    routines raise ENotSupportedException;
//  - a path with a zero character names no file (the system would see a
//    shorter path).

inline constexpr char16_t SFailedToDetermineShortFilename[] = u"Failed to determine the short filename!";
inline constexpr char16_t SInvalidPidl[] = u"Invalid pidl";
inline constexpr char16_t SFailedToAllocTempDirName[] = u"Failed to allocate memory for temp directory name!";
inline constexpr char16_t SCantDetermineTempDir[] = u"Can't determine name temp directory";
inline constexpr char16_t SFailedToAllocTempFileName[] = u"Failed to allocate memory for temporary filename!";
inline constexpr char16_t SFailedToCreateTempDir[] = u"Failed to create a temporary directory!";


struct TKvFileVersionInfo {
  String CompanyName;
  String OriginalFilename;
  String FileDescription;
  String FileVersion;
  String ProductVersion;
};
void KvDescribeType(TKvTypeTag<TKvFileVersionInfo>, TRttiBuilder<TKvFileVersionInfo>& B);

enum class TKvDriveType : uint8_t {
  driveUnknown,
  driveNoRoot,
  driveRemovable,
  driveFixed,
  driveRemote,
  driveCDROM,
  driveRamDisk
};
using enum TKvDriveType;

// At most 2 single-byte characters.
using TKvDriveLetter = AnsiString;

struct TKvDriveInfo {
  TKvDriveLetter DriveLetter;
  Cardinal SectorsPerCluster = 0;
  Cardinal BytesPerSector = 0;
  Cardinal FreeClusters = 0;
  Cardinal Clusters = 0;
  // In kilobytes (1024 bytes).
  Int64 DiskUsedSpace = 0;
  Int64 DiskFreeSpace = 0;
  Int64 TotalDiskSpace = 0;
  TKvDriveType DriveType = driveUnknown;
  // At most 255 bytes each, in code page 0. On Linux the volume name is the
  // file system's label (/dev/disk/by-label), the serial number the low 32
  // bits of its file-system id and the type the mount table's.
  AnsiString VolumeName;
  AnsiString SerialNumber;
  AnsiString FileSystemType;
};
using PKvDriveInfo = TKvDriveInfo*;

// Files.

// The version resource of a PE image (32 or 64 bit); five empty fields for
// any other file (Linux executables carry none) and for a damaged image.
TKvFileVersionInfo KvFileVersionInfo(const String& AFileName);
bool KvFileIsReadOnly(const String& AFileName);
bool KvFileIsHidden(const String& AFileName);
// The file exists (a folder is not a file) and cannot be opened for reading
// and writing, or another open holds a lock on it (flock).
bool KvFileIsInUse(const String& AFileName);
// After trimming: not empty, and starts with "." or has "\" but no ":".
bool KvIsAliasedFilename(const String& AFileName);
// Raises ENotSupportedException: there are no short names.
String KvGetShortFileName(const String& AFileName);
// KvExpandEnvVarsAndStrings of the name, made absolute relative to the
// folder of this program's executable, "." and ".." resolved by text. The
// current folder of the process is neither used nor changed. When the
// executable's folder cannot be entered the expanded name is returned as it is.
String KvExpandFileName(const String& AFileName);
// Without the characters 0 to 31, " * / : < > ? \ | and AExtraChars.
String KvCleanupFileName(const String& AFileName, const TSysCharSet& AExtraChars = {});
// Local time at the 2-second resolution of DOS date-times; 0 when the file
// does not exist, is a folder, or its time lies outside the DOS years 1980 to 2107.
TDateTime KvGetFileCreated(const String& AFileName);
TDateTime KvGetFileLastModified(const String& AFileName);
// Stores ADateTime, taken as UTC, as the creation time. EOSError when the
// file is missing or the file system keeps no extended attributes,
// EConvertError for a value beyond the years 1 to 9999.
void KvSetFileCreated(const String& AFileName, TDateTime ADateTime);
// -1 when the file is not found (or is a folder); sizes beyond the Integer
// range give 2147483647.
Integer KvGetFileSize(const String& AFileName);
// Without time-zone conversion, to the millisecond.
TDateTime KvFileTimeToDateTime(const FILETIME& AFileTime);
// EConvertError for a date before 1601-01-01 or after 9999-12-31.
FILETIME KvDateTimeToFileTime(TDateTime ADateTime);
// The media type libmagic finds in the data; empty when it finds none or
// there is no data.
String KvGetMimeType(const void* ABuffer, Integer ASize);
// KvGetMimeType of the file's first 1024 bytes; EFOpenError when it cannot be opened.
String KvGetFileMimeType(const String& AFileName);

// Folders.

String KvIncludeTrailingBackslash(const String& APath);
String KvCheckDirSlash(const String& APath, bool AWithBackslash);
// The trimmed path; SFailedToCreateDir when it is not empty and no folder
// of that name (ignoring one trailing "\" or "/") exists.
String KvCheckDirectory(const String& APath);
String KvCheckDirectory(const String& APath, bool AWithBackslash, bool ACreate);
// Renames the trimmed old path to the trimmed new path; never replaces an
// existing target. False on any failure.
bool KvRenameFolder(const String& AOldPath, const String& ANewPath);
// Removes the folder and everything in it, never following symbolic links
// (a link inside is removed, its target left alone; a path that is itself a
// link loses the link only). True when the path no longer exists; false
// for a file that is not a folder and for "/". AToRecycleBin raises
// ENotSupportedException: there is no recycle bin to move the folder to.
bool KvRemoveDir(const String& APath, bool AToRecycleBin);

// Special folders by CSIDL (the flag bits from 0x100 up are ignored), created
// when missing (a user's with mode 0700), without a trailing delimiter:
//   0, 16 desktop; 5 documents; 13 music; 14 videos; 39 pictures; 21
//   templates: the XDG user folders (XDG_..._DIR of the environment, else
//   of $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Desktop and so on);
//   26 $XDG_CONFIG_HOME (~/.config); 28 $XDG_DATA_HOME (~/.local/share);
//   32 $XDG_CACHE_HOME (~/.cache); 40 $HOME;
//   46 the common documents folder (KvSetCommonDocumentsFolder).
// Any other CSIDL, no home folder or a folder that cannot be created raise "Invalid pidl".
String KvGetShellFolder(Integer ACSIDL);
String KvGetMyDocumentsFolder();
// The folder shared by all users for CSIDL 46, process-wide; by default
// "/var/tmp/korvane/Documents". An empty path restores the default.
void KvSetCommonDocumentsFolder(const String& APath);
String KvGetCommonDocumentsFolder();
// $TMPDIR, else "/tmp", with a trailing "/".
String KvGetTempDirectory();
// Creates a new empty file AFolder + "/" + APrefix + six random characters
// (mkstemp) and returns its name; an empty folder is ".". EArgumentException
// for a prefix with "/" or a zero character in either argument, EOSError
// when the file cannot be created.
String KvGetTempFilename(const String& AFolder, const String& APrefix);
// A new folder "Ast" + six random characters (mode 0700) in the temporary
// folder, without a trailing delimiter; "Failed to create a temporary
// directory!" when none can be created, "Can't determine name temp
// directory" when the folder's path leaves no room within PATH_MAX.
String KvCreateTempDirectory();
// Raise ENotSupportedException: there are no shell links.
void KvCreateShortcut(const String& ATargetPath, const String& AShortcutFileName, const String& ADescription,
                      const String& AArguments);
String KvGetTargetFromShortcut(const String& AShortcutFileName);

// Drives.

// Adds the mount points with storage, each ending in "/", in the order of
// the mount table; returns their number.
Integer KvGetDriveStrings(TStrings* ATargetList);
// A drive name that starts with "/" is a path on the drive; any other goes
// through KvIncludeTrailingBackslash first. A path that is not on a drive
// gives the zeroed record with driveNoRoot.
TKvDriveInfo KvGetDriveInfo(const String& ADriveName);
// "1.5 MB", "1024.0 KB" (the decimal separator of FormatSettings); sizes
// from 1024 TB up stay in TB.
String KvGetDriveSpace(Int64 ASizeInKB);

class TKvDriveInfoList : public TObject {
 public:
  KV_CLASS(TKvDriveInfoList, TObject, u"uKvWindows")
  TKvDriveInfoList();
  ~TKvDriveInfoList() override;

  Integer Count() const { return static_cast<Integer>(FList.size()); }
  // EListError for an index out of range.
  PKvDriveInfo GetDriveInfo(Integer idx) const;
  PKvDriveInfo Drives(Integer idx) const { return GetDriveInfo(idx); }
  Integer IndexOf(const String& ADriveLetter) const;
  PKvDriveInfo FindDriveByLetter(const String& ADriveLetter) const;
  PKvDriveInfo FindDriveByName(const String& AVolumeName) const;
  PKvDriveInfo FindDriveBySerial(const String& ASerialNo) const;
  void Delete(Integer AIndex);

  std::vector<PKvDriveInfo> FList;
};

}  // namespace Korvane
