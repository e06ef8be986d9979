// TRegistry over the registry calls.
#include <cstring>

#include "WinRegistry.h"

namespace Korvane {

namespace {

// The view bits that read-only opens carry over from FAccess; the other rights there are replaced
// by KEY_READ.
constexpr REGSAM KViewFlags = KEY_WOW64_32KEY | KEY_WOW64_64KEY;

// A failure of the store itself (not a missing key or value) raises with the
// file and SQLite's text, so that it is never mistaken for "not there".
void CheckStore(LSTATUS ACode) {
  // Other codes return normally, so each caller still has to handle its result. Call this before
  // any further registry call on the thread, because the text raised belongs to the thread's last
  // failed one.
  if (ACode == static_cast<LSTATUS>(ERROR_BADDB) || ACode == static_cast<LSTATUS>(ERROR_REGISTRY_IO_FAILED) ||
      ACode == static_cast<LSTATUS>(ERROR_NOT_ENOUGH_MEMORY))
    throw ERegistryException(WinRegLastErrorText());
}

[[noreturn]] void ReadError(const String& AName) { throw ERegistryException(u"Invalid data type for '%s'", {AName}); }

[[noreturn]] void GetDataFailed(const String& AName) {
  throw ERegistryException(u"Failed to get data for '%s'", {AName});
}

// Types without a case, such as REG_MULTI_SZ and REG_QWORD, become rdUnknown, which ReadBinaryData
// accepts, so their raw bytes stay readable.
TRegDataType DataTypeOf(DWORD AType) {
  switch (AType) {
    case REG_SZ: return TRegDataType::rdString;
    case REG_EXPAND_SZ: return TRegDataType::rdExpandString;
    case REG_DWORD: return TRegDataType::rdInteger;
    case REG_BINARY: return TRegDataType::rdBinary;
    default: return TRegDataType::rdUnknown;
  }
}

// Splits a key argument into the path and whether it is taken from the current key.
String KeyPath(const String& AKey, bool& ARelative) {
  // For example, "\Software\App\" gives "Software\App" with ARelative false, while "App" stays
  // relative. An empty name is relative and stands for the current key; "\" alone gives an empty
  // path that stands for the root key.
  String s = AKey;
  ARelative = s.empty() || s[0] != u'\\';
  if (!ARelative) s.erase(0, 1);
  while (!s.empty() && s.back() == u'\\') s.pop_back();
  return s;
}

}  // namespace

TRegistry::TRegistry() : TRegistry(KEY_ALL_ACCESS) {}

TRegistry::TRegistry(REGSAM AAccess) : FRootKey(HKEY_CURRENT_USER), FAccess(AAccess) {}

TRegistry::~TRegistry() { CloseKey(); }

void TRegistry::SetRootKey(HKEY AValue) {
  // Setting the same root again keeps the current key open.
  if (AValue == FRootKey) return;
  CloseKey();
  FRootKey = AValue;
}

// Clearing the handle makes a second call do nothing. The result of RegCloseKey is dropped, so a
// failed close raises nothing here or in the destructor.
void TRegistry::CloseKey() {
  if (FCurrentKey) RegCloseKey(FCurrentKey);
  FCurrentKey = nullptr;
  FCurrentPath.clear();
}

HKEY TRegistry::BaseKey(bool ARelative) const { return FCurrentKey && ARelative ? FCurrentKey : FRootKey; }

// The new handle stays in a local until the open succeeds, so after a failure the current key and
// path are unchanged.
bool TRegistry::ChangeKey(const String& AKey, bool ACanCreate, REGSAM AAccess) {
  bool relative;
  String path = KeyPath(AKey, relative);
  HKEY key = nullptr;
  LSTATUS rc = ACanCreate
                   ? RegCreateKeyExW(BaseKey(relative), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, AAccess,
                                     nullptr, &key, nullptr)
                   : RegOpenKeyExW(BaseKey(relative), path.c_str(), 0, AAccess, &key);
  if (rc != ERROR_SUCCESS) {
    CheckStore(rc);
    return false;
  }
  // With "Software" open, "App" gives "Software\App", "\App" gives "App", and an empty name
  // reopens the same key under the same path. FCurrentPath is empty while a key is open when that
  // key is the root itself; the new path then gets no leading "\".
  String full = relative && FCurrentKey && !path.empty()
                    ? (FCurrentPath.empty() ? path : FCurrentPath + u"\\" + path)
                    : (relative && FCurrentKey ? FCurrentPath : path);
  // This has to follow both steps above: the open may have used the current handle as its base,
  // and CloseKey clears the path that the new one is built from.
  CloseKey();
  FCurrentKey = key;
  FCurrentPath = full;
  return true;
}

bool TRegistry::OpenKey(const String& AKey, bool ACanCreate) { return ChangeKey(AKey, ACanCreate, FAccess); }

bool TRegistry::OpenKeyReadOnly(const String& AKey) {
  return ChangeKey(AKey, false, KEY_READ | (FAccess & KViewFlags));
}

bool TRegistry::DeleteKey(const String& AKey) {
  bool relative;
  String path = KeyPath(AKey, relative);
  // RegDeleteTreeW with an empty subkey would wipe the contents of the base key itself, so "" and
  // "\" are refused.
  if (path.empty()) return false;
  LSTATUS rc = RegDeleteTreeW(BaseKey(relative), path.c_str());
  CheckStore(rc);
  return rc == ERROR_SUCCESS;
}

// Probes through a temporary handle and leaves the current key alone. A failure outside the store,
// such as a missing key, reads as false.
bool TRegistry::KeyExists(const String& AKey) {
  bool relative;
  String path = KeyPath(AKey, relative);
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(BaseKey(relative), path.c_str(), 0, KEY_READ | (FAccess & KViewFlags), &key);
  if (rc != ERROR_SUCCESS) {
    CheckStore(rc);
    return false;
  }
  RegCloseKey(key);
  return true;
}

void TRegistry::GetKeyNames(std::vector<String>& AList) {
  AList.clear();
  if (!FCurrentKey) return;
  Char name[256];
  for (DWORD i = 0;; ++i) {
    // Reset on each round, because the call replaces the room available with the length found:
    // after "App" it would be 3, too small for the next name.
    DWORD len = 256;
    LSTATUS rc = RegEnumKeyExW(FCurrentKey, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    // The end of the list arrives as an error code too, so any failure that CheckStore lets pass
    // ends the loop with the names gathered so far.
    if (rc != ERROR_SUCCESS) {
      CheckStore(rc);
      return;
    }
    AList.emplace_back(name, len);
  }
}

void TRegistry::GetValueNames(std::vector<String>& AList) {
  AList.clear();
  if (!FCurrentKey) return;
  std::vector<Char> name(16384);
  for (DWORD i = 0;; ++i) {
    DWORD len = static_cast<DWORD>(name.size());
    LSTATUS rc = RegEnumValueW(FCurrentKey, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
      CheckStore(rc);
      return;
    }
    AList.emplace_back(name.data(), len);
  }
}

bool TRegistry::ValueExists(const String& AName) {
  TRegDataInfo info;
  return GetDataInfo(AName, info);
}

bool TRegistry::DeleteValue(const String& AName) {
  // Value calls use FCurrentKey alone and, unlike key names, never fall back to the root key.
  LSTATUS rc = RegDeleteValueW(FCurrentKey, AName.c_str());
  CheckStore(rc);
  return rc == ERROR_SUCCESS;
}

bool TRegistry::GetDataInfo(const String& AValueName, TRegDataInfo& AValue) {
  DWORD type = REG_NONE, size = 0;
  // Reset first, so a failed query leaves rdUnknown and size 0 instead of the caller's old
  // contents.
  AValue = TRegDataInfo();
  LSTATUS rc = RegQueryValueExW(FCurrentKey, AValueName.c_str(), nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) {
    CheckStore(rc);
    return false;
  }
  AValue.RegData = DataTypeOf(type);
  AValue.DataSize = static_cast<Integer>(size);
  return true;
}

// A missing value and a type without a mapping both give rdUnknown; GetDataInfo tells them apart.
TRegDataType TRegistry::GetDataType(const String& AValueName) {
  TRegDataInfo info;
  return GetDataInfo(AValueName, info) ? info.RegData : TRegDataType::rdUnknown;
}

Integer TRegistry::GetDataSize(const String& AValueName) {
  TRegDataInfo info;
  return GetDataInfo(AValueName, info) ? info.DataSize : -1;
}

void TRegistry::PutData(const String& AName, const void* ABuffer, DWORD ASize, DWORD AType) {
  LSTATUS rc = RegSetValueExW(FCurrentKey, AName.c_str(), 0, AType, static_cast<const BYTE*>(ABuffer), ASize);
  if (rc == ERROR_SUCCESS) return;
  CheckStore(rc);
  throw ERegistryException(u"Failed to set data for '%s'", {AName});
}

String TRegistry::GetString(const String& AName) {
  DWORD type = REG_NONE, size = 0;
  LSTATUS rc = RegQueryValueExW(FCurrentKey, AName.c_str(), nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) {
    CheckStore(rc);
    // Only a value that fails this first query reads as empty; one that vanishes before the second
    // query raises.
    return String();
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) ReadError(AName);
  // The value may change between the two calls; ask again while it grows.
  std::vector<BYTE> data;
  for (;;) {
    // After ERROR_MORE_DATA, size holds the bytes now needed, which sets the buffer for the next
    // round.
    data.resize(size);
    rc = RegQueryValueExW(FCurrentKey, AName.c_str(), nullptr, &type, data.data(), &size);
    if (rc != static_cast<LSTATUS>(ERROR_MORE_DATA)) break;
  }
  if (rc != ERROR_SUCCESS) {
    CheckStore(rc);
    GetDataFailed(AName);
  }
  // Checked again because the value may have been rewritten with another type since the first
  // query.
  if (type != REG_SZ && type != REG_EXPAND_SZ) ReadError(AName);
  // Halving drops an odd last byte: 7 bytes give 3 characters.
  String s(size / 2, u'\0');
  if (!s.empty()) std::memcpy(s.data(), data.data(), s.size() * 2);
  // Cuts at the first zero, which removes the stored terminator: "abc" is held as 8 bytes, read as
  // 4 characters and cut to 3. Data without a terminator is taken whole.
  size_t end = s.find(u'\0');
  if (end != String::npos) s.resize(end);
  return s;
}

String TRegistry::ReadString(const String& AName) { return GetString(AName); }

// Returns the stored text with its %NAME% references unexpanded. Both string readers accept both
// string types.
String TRegistry::ReadExpandString(const String& AName) { return GetString(AName); }

void TRegistry::WriteString(const String& AName, const String& AValue) {
  // The size is in bytes and counts the terminator, so "abc" is written as 8 bytes.
  PutData(AName, AValue.c_str(), static_cast<DWORD>((AValue.size() + 1) * 2), REG_SZ);
}

void TRegistry::WriteExpandString(const String& AName, const String& AValue) {
  PutData(AName, AValue.c_str(), static_cast<DWORD>((AValue.size() + 1) * 2), REG_EXPAND_SZ);
}

Integer TRegistry::ReadInteger(const String& AName) {
  DWORD type = REG_NONE, size = 0;
  LSTATUS rc = RegQueryValueExW(FCurrentKey, AName.c_str(), nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) {
    CheckStore(rc);
    GetDataFailed(AName);
  }
  if (type != REG_DWORD || size != sizeof(uint32_t)) ReadError(AName);
  uint32_t value = 0;
  size = sizeof(value);
  rc = RegQueryValueExW(FCurrentKey, AName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  if (rc != ERROR_SUCCESS) {
    CheckStore(rc);
    // The value grew past four bytes after the first query, so it is reported as a wrong type.
    if (rc == static_cast<LSTATUS>(ERROR_MORE_DATA)) ReadError(AName);
    GetDataFailed(AName);
  }
  if (type != REG_DWORD || size != sizeof(value)) ReadError(AName);
  return static_cast<Integer>(value);
}

void TRegistry::WriteInteger(const String& AName, Integer AValue) {
  // The bit pattern is kept: -1 is stored as 0xFFFFFFFF and ReadInteger returns -1 again.
  uint32_t value = static_cast<uint32_t>(AValue);
  PutData(AName, &value, sizeof(value), REG_DWORD);
}

// Any nonzero number is true; a missing value raises instead of reading as false.
bool TRegistry::ReadBool(const String& AName) { return ReadInteger(AName) != 0; }

void TRegistry::WriteBool(const String& AName, bool AValue) { WriteInteger(AName, AValue ? 1 : 0); }

Integer TRegistry::ReadBinaryData(const String& AName, void* ABuffer, Integer ABufSize) {
  TRegDataInfo info;
  if (!GetDataInfo(AName, info)) return 0;
  // A 10-byte value with room for 8 raises before anything is copied. The negative test must
  // precede the cast below, which would turn -1 into 4294967295.
  if ((info.RegData != TRegDataType::rdBinary && info.RegData != TRegDataType::rdUnknown) || ABufSize < 0 ||
      info.DataSize > ABufSize)
    ReadError(AName);
  DWORD type = REG_NONE, size = static_cast<DWORD>(ABufSize);
  LSTATUS rc = RegQueryValueExW(FCurrentKey, AName.c_str(), nullptr, &type, static_cast<BYTE*>(ABuffer), &size);
  if (rc != ERROR_SUCCESS) {
    CheckStore(rc);
    if (rc == static_cast<LSTATUS>(ERROR_MORE_DATA)) ReadError(AName);
    GetDataFailed(AName);
  }
  // By now the buffer has been filled, so a type that changed between the queries raises with
  // ABuffer already overwritten.
  if (DataTypeOf(type) != TRegDataType::rdBinary && DataTypeOf(type) != TRegDataType::rdUnknown) ReadError(AName);
  return static_cast<Integer>(size);
}

void TRegistry::WriteBinaryData(const String& AName, const void* ABuffer, Integer ABufSize) {
  // A null buffer is accepted with size 0, which writes an empty value.
  if (ABufSize < 0 || (!ABuffer && ABufSize > 0)) throw ERegistryException(u"Failed to set data for '%s'", {AName});
  PutData(AName, ABuffer, static_cast<DWORD>(ABufSize), REG_BINARY);
}

}  // namespace Korvane
