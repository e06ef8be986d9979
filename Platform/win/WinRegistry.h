// The registry: a hierarchical key/value store kept in SQLite files, one per
// hive, behind the platform's registry calls and the class library's TRegistry.
//
// HKEY_CURRENT_USER lives in "user.db" under the user hive folder: the
// process-wide setting, else $KV_REGISTRY_DIR, else $XDG_CONFIG_HOME (or
// ~/.config) + "/korvane/registry" (without a home folder the user hive is
// empty and refuses writes). HKEY_LOCAL_MACHINE lives in "machine.db"
// under the machine hive folder: the process-wide setting, else
// $KV_REGISTRY_MACHINE_DIR, else none; without a folder the machine hive is
// empty and every write to it fails with ERROR_ACCESS_DENIED.
// HKEY_CLASSES_ROOT is a view of HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
//
// Key and value names compare without regard to case and keep the case they
// were created with; "\" separates key names. Subkeys enumerate in
// case-insensitive name order, values in the order they were first written.
// Every change is one SQLite transaction, so a crash leaves each value either
// old or new; other processes see a change as soon as it returns. A hive file
// that SQLite cannot use gives ERROR_BADDB (corrupt) or ERROR_REGISTRY_IO_FAILED;
// WinRegLastErrorText() then tells the file and SQLite's text, and TRegistry
// raises ERegistryException with it. All calls may run on any thread.
#pragma once

#include <functional>
#include <vector>

#include "Rtl.h"

namespace Korvane {

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using LONG = int32_t;
using LSTATUS = LONG;
using REGSAM = DWORD;
using BYTE = uint8_t;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// Predefined keys (sign-extended, as the platform defines them).
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(0x80000000u)));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(0x80000001u)));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(0x80000002u)));

// Access rights. The 32-/64-bit view flags are accepted and ignored: there is one view.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM WRITE_DAC = 0x00040000;
constexpr REGSAM WRITE_OWNER = 0x00080000;
constexpr REGSAM KEY_READ = READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
constexpr REGSAM KEY_WRITE = READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// RegCreateKeyExW options (accepted; every key is kept) and dispositions.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// The registry calls. Names are zero-terminated UTF-16; a nil or empty value
// name is the key's default value. Sizes of data are in bytes, sizes of names
// in characters (on input including room for the terminator, on output
// without it). A buffer that is too small gives ERROR_MORE_DATA with the size
// needed. Handles that were never opened or are closed give ERROR_INVALID_HANDLE;
// a handle whose key was deleted gives ERROR_KEY_DELETED.
LSTATUS RegOpenKeyExW(HKEY AKey, const Char* ASubKey, DWORD AOptions, REGSAM ADesired, PHKEY AResult);
LSTATUS RegCreateKeyExW(HKEY AKey, const Char* ASubKey, DWORD AReserved, const Char* AClass, DWORD AOptions,
                        REGSAM ADesired, const void* ASecurityAttributes, PHKEY AResult, DWORD* ADisposition);
LSTATUS RegCloseKey(HKEY AKey);
LSTATUS RegQueryValueExW(HKEY AKey, const Char* AValueName, DWORD* AReserved, DWORD* AType, BYTE* AData,
                         DWORD* ADataSize);
LSTATUS RegSetValueExW(HKEY AKey, const Char* AValueName, DWORD AReserved, DWORD AType, const BYTE* AData,
                       DWORD ADataSize);
LSTATUS RegDeleteValueW(HKEY AKey, const Char* AValueName);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise), with its values.
LSTATUS RegDeleteKeyW(HKEY AKey, const Char* ASubKey);
// Deletes the subkey with everything below it; with a nil or empty subkey,
// deletes the subkeys and values of AKey itself. One transaction.
LSTATUS RegDeleteTreeW(HKEY AKey, const Char* ASubKey);
LSTATUS RegEnumKeyExW(HKEY AKey, DWORD AIndex, Char* AName, DWORD* ANameLength, DWORD* AReserved, Char* AClass,
                      DWORD* AClassLength, FILETIME* ALastWriteTime);
LSTATUS RegEnumValueW(HKEY AKey, DWORD AIndex, Char* AValueName, DWORD* AValueNameLength, DWORD* AReserved,
                      DWORD* AType, BYTE* AData, DWORD* ADataSize);
LSTATUS RegQueryInfoKeyW(HKEY AKey, Char* AClass, DWORD* AClassLength, DWORD* AReserved, DWORD* ASubKeys,
                         DWORD* AMaxSubKeyLength, DWORD* AMaxClassLength, DWORD* AValues,
                         DWORD* AMaxValueNameLength, DWORD* AMaxValueLength, DWORD* ASecurityDescriptor,
                         FILETIME* ALastWriteTime);

// Runs AWork as one transaction of the hive that AKey (a predefined key or
// an open handle) belongs to: other processes see all of its changes or
// none, and its reads see no change another process commits meanwhile. The
// registry calls AWork makes on that hive from this thread are part of it;
// calls of other threads of this process wait until it ends. AWrite: it
// changes the hive (the file is then taken for writing at once, so that
// writers queue instead of failing). When another process holds the file
// AWork may run again from its start; an exception from AWork undoes its
// changes and passes on. A hive that cannot be opened as asked runs AWork
// without a transaction, whose calls then fail as they would alone; a
// failure to begin or commit raises ERegistryException. Nested calls run
// inside the outer one.
void WinRegTransaction(HKEY AKey, bool AWrite, const std::function<void()>& AWork);

// Process-wide hive folders. An empty folder restores the default: for the
// user hive the environment or the configuration folder, for the machine hive
// the environment or none. WinRegUnsetMachineHive makes the machine hive empty
// whatever the environment says. Setting a folder closes the files opened so
// far (open handles keep working on the file they were opened on).
void WinRegSetUserHiveFolder(const String& AFolder);
void WinRegSetMachineHiveFolder(const String& AFolder);
void WinRegUnsetMachineHive();
// The folders in use now ("" for an unset machine hive).
String WinRegUserHiveFolder();
String WinRegMachineHiveFolder();
// What went wrong in this thread's last failed registry call: for a hive
// file that cannot be used, its name and SQLite's text; else the system text.
String WinRegLastErrorText();

// ---------------------------------------------------------------------------
// The class library's registry object.

KV_DECLARE_EXCEPTION_OUT_OF_LINE(ERegistryException, Exception)

enum class TRegDataType { rdUnknown,
                          rdString,
                          rdExpandString,
                          rdInteger,
                          rdBinary };

struct TRegDataInfo {
  TRegDataType RegData = TRegDataType::rdUnknown;
  Integer DataSize = 0;
};

class TRegistry : public TObject {
 public:
  // Root HKEY_CURRENT_USER, access KEY_ALL_ACCESS unless given.
  TRegistry();
  explicit TRegistry(REGSAM AAccess);
  ~TRegistry() override;
  KV_CLASS(TRegistry, TObject, u"System.Win.Registry")

  HKEY RootKey() const { return FRootKey; }
  // Closes the current key.
  void SetRootKey(HKEY AValue);
  HKEY CurrentKey() const { return FCurrentKey; }
  const String& CurrentPath() const { return FCurrentPath; }
  REGSAM Access() const { return FAccess; }
  void SetAccess(REGSAM AValue) { FAccess = AValue; }

  // A key name that starts with "\" is taken from the root key, any other
  // from the current key (or the root key when none is open).
  bool OpenKey(const String& AKey, bool ACanCreate);
  bool OpenKeyReadOnly(const String& AKey);
  void CloseKey();
  // Deletes the key with everything below it.
  bool DeleteKey(const String& AKey);
  bool KeyExists(const String& AKey);
  void GetKeyNames(std::vector<String>& AList);

  bool ValueExists(const String& AName);
  bool DeleteValue(const String& AName);
  void GetValueNames(std::vector<String>& AList);
  bool GetDataInfo(const String& AValueName, TRegDataInfo& AValue);
  TRegDataType GetDataType(const String& AValueName);
  // -1 when the value does not exist.
  Integer GetDataSize(const String& AValueName);

  // A missing value reads as "".
  String ReadString(const String& AName);
  void WriteString(const String& AName, const String& AValue);
  String ReadExpandString(const String& AName);
  void WriteExpandString(const String& AName, const String& AValue);
  // A missing value raises "Failed to get data for '%s'".
  Integer ReadInteger(const String& AName);
  void WriteInteger(const String& AName, Integer AValue);
  bool ReadBool(const String& AName);
  void WriteBool(const String& AName, bool AValue);
  // Copies the value into ABuffer and returns its size; 0 for a missing value.
  Integer ReadBinaryData(const String& AName, void* ABuffer, Integer ABufSize);
  void WriteBinaryData(const String& AName, const void* ABuffer, Integer ABufSize);

 private:
  HKEY BaseKey(bool ARelative) const;
  bool ChangeKey(const String& AKey, bool ACanCreate, REGSAM AAccess);
  void PutData(const String& AName, const void* ABuffer, DWORD ASize, DWORD AType);
  String GetString(const String& AName);

  HKEY FRootKey;
  HKEY FCurrentKey = nullptr;
  String FCurrentPath;
  REGSAM FAccess;
};

}  // namespace Korvane
