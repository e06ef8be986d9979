/*
 * Runs the registry calls and the TRegistry class against hives kept as SQLite files, user.db and
 * machine.db, in a temporary folder per test. A typical test writes through one layer, closes the
 * hive files with Reopen and reads back through the same or the other layer, so the answers come
 * from disk. The hive folders are state of the whole process, which is why the fixture sets them
 * before a test and clears them after it. Tests about several processes start this same program
 * again with a filter for one RegistryChild test and pass the folder and a tag through the
 * environment. Later tests kill a writer, watch the size of the write-ahead log and damage the
 * file on purpose.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdio>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "WinRegistry.h"

using namespace Korvane;

// The environment of this process, an array of pointers that ends with a null one; SpawnChild
// copies it for its children.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::literals;

// Each test gets its own user and machine hive folders.
class Registry : public ::testing::Test {
 protected:
  // mkdtemp writes the unique name over the X characters in place, so the template has to be a
  // writable array and not a pointer to a literal.
  void SetUp() override {
    char tmpl[] = "/tmp/kvreg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FRoot = tmpl;
    WinRegSetUserHiveFolder(Utf8ToString((FRoot / "user").string()));
    WinRegSetMachineHiveFolder(Utf8ToString((FRoot / "machine").string()));
  }
  // The folders are cleared first so that the hive files are closed before their folder is
  // deleted.
  void TearDown() override {
    WinRegSetUserHiveFolder(String());
    WinRegSetMachineHiveFolder(String());
    fs::remove_all(FRoot);
  }
  // Closes the hive files so that the next call reads them from disk.
  void Reopen() {
    WinRegSetUserHiveFolder(WinRegUserHiveFolder());
    WinRegSetMachineHiveFolder(WinRegMachineHiveFolder());
  }
  // The path is for tests that damage or replace the user hive behind the registry's back; they
  // have to call Reopen around that.
  fs::path UserFile() const { return FRoot / "user" / "user.db"; }

  // Root of the test's files. Tests that need a hive with another history, such as one written by
  // child processes, put it in a further subfolder here, so TearDown removes it too.
  fs::path FRoot;
};

// Takes the length explicitly, so zero bytes inside the data are kept and compared like the
// others.
std::string Bytes(const void* AData, size_t ASize) { return std::string(static_cast<const char*>(AData), ASize); }

// Two bytes for each UTF-16 unit and no terminator, so u"ab"sv gives 4 bytes. The tests store
// strings this way and expect the same size back.
std::string Utf16Bytes(StringView AText) { return Bytes(AText.data(), AText.size() * 2); }

// Reads a value through the registry calls: asks the size, then the data.
bool Query(HKEY AKey, const Char* AName, DWORD& AType, std::string& AData) {
  // With a null data pointer the call reports the size alone. A failure here, such as a missing
  // value, returns false; a failure of the second call is recorded as a test failure instead.
  DWORD size = 0;
  if (RegQueryValueExW(AKey, AName, nullptr, &AType, nullptr, &size) != ERROR_SUCCESS) return false;
  AData.assign(size, '\0');
  // A separate copy goes in as the room available, so the size reported with the data can be
  // compared with the one reported before.
  DWORD got = size;
  EXPECT_EQ(RegQueryValueExW(AKey, AName, nullptr, &AType, reinterpret_cast<BYTE*>(AData.data()), &got),
            ERROR_SUCCESS);
  EXPECT_EQ(got, size);
  return true;
}

TEST_F(Registry, ValuesOfEveryTypeReadBackAfterReopening) {
  // One value to store and the exact bytes expected back, without a terminator being added for the
  // string types.
  struct Row {
    const Char* Name;
    DWORD Type;
    std::string Data;
  };
  const uint32_t dword = 0xDEADBEEF;
  const uint64_t qword = 0x0123456789ABCDEFull;
  // The empty name is the key's default value. The sv suffix keeps the zeros inside the Multi
  // text, which is 5 units or 10 bytes, and the explicit 6 does the same for Binary, which would
  // otherwise end at its first zero and be empty. The last character of Text lies outside the
  // 16-bit range and takes two units.
  const Row rows[] = {
      {u"", REG_SZ, Utf16Bytes(u"default value"sv)},
      {u"Text", REG_SZ, Utf16Bytes(u"h\u00e9llo \u20ac\U0001F600"sv)},
      {u"Expand", REG_EXPAND_SZ, Utf16Bytes(u"%HOME%\\x"sv)},
      {u"Multi", REG_MULTI_SZ, Utf16Bytes(u"a\0b\0\0"sv)},
      {u"Dword", REG_DWORD, Bytes(&dword, 4)},
      {u"Qword", REG_QWORD, Bytes(&qword, 8)},
      {u"Binary", REG_BINARY, std::string("\x00\x01\xFF\x00zz", 6)},
      {u"EmptyBinary", REG_BINARY, std::string()},
      {u"None", REG_NONE, std::string("\x7F", 1)},
  };
  HKEY key;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Korvane\\Types", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  for (const Row& r : rows)
    ASSERT_EQ(RegSetValueExW(key, r.Name, 0, r.Type, reinterpret_cast<const BYTE*>(r.Data.data()),
                             static_cast<DWORD>(r.Data.size())),
              ERROR_SUCCESS);
  RegCloseKey(key);
  Reopen();

  // The same create call now finds the key in the file, so the disposition tells that the first
  // pass was really stored. KEY_READ is enough for the reads that follow.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Korvane\\Types", 0, nullptr, 0, KEY_READ, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  for (const Row& r : rows) {
    SCOPED_TRACE(StringToUtf8(r.Name));
    // None of the rows has type 99, so a match below shows that the call filled it in. Zero would
    // not do, because REG_NONE is 0.
    DWORD type = 99;
    std::string data;
    ASSERT_TRUE(Query(key, r.Name, type, data));
    EXPECT_EQ(type, r.Type);
    EXPECT_EQ(data, r.Data);
  }
  // A buffer one byte short asks for more and tells the size.
  BYTE small[5];
  // The size is the room on the way in and the length needed on the way out: 5 goes in, 8 comes
  // back.
  DWORD size = sizeof(small);
  EXPECT_EQ(RegQueryValueExW(key, u"Qword", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);

  // The same values through TRegistry.
  TRegistry* reg = New<TRegistry>(KEY_READ);
  ASSERT_TRUE(reg->OpenKey(u"\\Software\\Korvane\\Types", false));
  // The leading backslash means that the path starts at the root key; it is not kept in the
  // current path.
  EXPECT_EQ(reg->CurrentPath(), u"Software\\Korvane\\Types");
  EXPECT_EQ(reg->ReadString(u""), u"default value");
  EXPECT_EQ(reg->ReadString(u"Text"), u"h\u00e9llo \u20ac\U0001F600");
  EXPECT_EQ(reg->ReadExpandString(u"Expand"), u"%HOME%\\x");
  // ReadInteger is signed, so 0xDEADBEEF arrives as -559038737; the cast brings back the bits that
  // were stored.
  EXPECT_EQ(static_cast<uint32_t>(reg->ReadInteger(u"Dword")), dword);
  // A value other than 1 also reads as true.
  EXPECT_TRUE(reg->ReadBool(u"Dword"));
  uint8_t buf[16] = {};
  // The result is the number of bytes stored, 6, and not the 16 offered. A value that exists but
  // is empty gives 0.
  EXPECT_EQ(reg->ReadBinaryData(u"Binary", buf, sizeof(buf)), 6);
  EXPECT_EQ(Bytes(buf, 6), rows[6].Data);
  EXPECT_EQ(reg->ReadBinaryData(u"EmptyBinary", buf, sizeof(buf)), 0);
  // Multi and Qword exist and still report rdUnknown, as does the missing value. Code that must
  // tell a missing value from an unusual type cannot rely on GetDataType; GetDataSize gives -1 for
  // the missing one.
  const std::pair<const Char*, TRegDataType> types[] = {
      {u"Text", TRegDataType::rdString}, {u"Expand", TRegDataType::rdExpandString}, {u"Dword", TRegDataType::rdInteger}, {u"Binary", TRegDataType::rdBinary}, {u"Multi", TRegDataType::rdUnknown}, {u"Qword", TRegDataType::rdUnknown}, {u"Missing", TRegDataType::rdUnknown}};
  for (auto& [name, type] : types) EXPECT_EQ(reg->GetDataType(name), type) << StringToUtf8(name);
  EXPECT_EQ(reg->GetDataSize(u"Qword"), 8);
  EXPECT_EQ(reg->GetDataSize(u"Missing"), -1);
  reg->Free();
}

TEST_F(Registry, TRegistryWritesAndReportsBadReads) {
  TRegistry* reg = New<TRegistry>();
  ASSERT_TRUE(reg->OpenKey(u"Software\\Korvane\\Obj", true));
  reg->WriteString(u"S", u"text");
  reg->WriteString(u"Empty", u"");
  reg->WriteInteger(u"I", -42);
  reg->WriteBool(u"B", true);
  reg->WriteBool(u"F", false);
  const uint8_t blob[3] = {1, 0, 2};
  reg->WriteBinaryData(u"Bin", blob, 3);
  reg->WriteExpandString(u"E", u"%X%");
  // The key is closed before Reopen closes the hive file under it. The TRegistry object itself
  // outlives that and opens the key again below.
  reg->CloseKey();
  Reopen();

  ASSERT_TRUE(reg->OpenKeyReadOnly(u"Software\\Korvane\\Obj"));
  EXPECT_EQ(reg->ReadString(u"S"), u"text");
  EXPECT_EQ(reg->ReadString(u"Empty"), u"");
  EXPECT_EQ(reg->ReadString(u"Missing"), u"");  // a missing string reads as empty
  EXPECT_EQ(reg->ReadInteger(u"I"), -42);
  EXPECT_TRUE(reg->ReadBool(u"B"));
  EXPECT_FALSE(reg->ReadBool(u"F"));
  EXPECT_EQ(reg->ReadExpandString(u"E"), u"%X%");
  EXPECT_EQ(reg->GetDataType(u"E"), TRegDataType::rdExpandString);
  uint8_t buf[3];
  // Missing values are not treated alike: a string reads as empty and binary data as 0 bytes,
  // while ReadInteger raises, as the table below checks.
  EXPECT_EQ(reg->ReadBinaryData(u"Missing", buf, 3), 0);
  EXPECT_TRUE(reg->ValueExists(u"s"));
  EXPECT_FALSE(reg->ValueExists(u"Missing"));

  // A call that has to raise, with the full message it must carry.
  struct Bad {
    std::function<void()> Call;
    const char16_t* Message;
  };
  // The entries run in order on one object. The last one closes the key and must stay last, or the
  // calls after it would fail for want of a key and not for the reason they test. Reading the
  // 3-byte Bin into 2 bytes raises and does not cut the data short.
  const Bad bad[] = {
      {[&] { reg->ReadInteger(u"Missing"); }, u"Failed to get data for 'Missing'"},
      {[&] { reg->ReadInteger(u"S"); }, u"Invalid data type for 'S'"},
      {[&] { reg->ReadBool(u"Bin"); }, u"Invalid data type for 'Bin'"},
      {[&] { reg->ReadString(u"I"); }, u"Invalid data type for 'I'"},
      {[&] { reg->ReadBinaryData(u"Bin", buf, 2); }, u"Invalid data type for 'Bin'"},
      {[&] { reg->ReadBinaryData(u"S", buf, 3); }, u"Invalid data type for 'S'"},
      // opened read-only
      {[&] { reg->WriteString(u"S", u"x"); }, u"Failed to set data for 'S'"},
      {[&] {
         reg->CloseKey();
         reg->WriteInteger(u"NoKey", 1);
       },
       u"Failed to set data for 'NoKey'"},
  };
  // Other exception types are not caught here, so they fail the test as well.
  for (const Bad& b : bad) {
    try {
      b.Call();
      ADD_FAILURE() << "no exception for " << StringToUtf8(b.Message);
    } catch (const ERegistryException& e) {
      EXPECT_EQ(e.Message(), b.Message);
      EXPECT_EQ(e.ClassName(), u"ERegistryException");
    }
  }
  // The last table entry left the object without an open key, so it has to be opened again before
  // the check.
  ASSERT_TRUE(reg->OpenKeyReadOnly(u"Software\\Korvane\\Obj"));
  EXPECT_EQ(reg->ReadString(u"S"), u"text");  // the failed write changed nothing
  reg->Free();
}

// A transaction: its calls commit together, a failure inside undoes them
// all, a nested one is part of the outer, and another thread's call waits
// for its end.
TEST_F(Registry, ATransactionCommitsWholeOrNotAtAll) {
  // Returns "-" when the key or the value is missing. ReadString alone would give an empty string,
  // which could not be told from a value stored empty.
  auto Read = [](const char16_t* AName) {
    TRegistry* reg = New<TRegistry>();
    String r = u"-";
    if (reg->OpenKeyReadOnly(u"Software\\Korvane\\Tx") && reg->ValueExists(AName)) r = reg->ReadString(AName);
    reg->Free();
    return r;
  };
  // Each call uses a TRegistry of its own and is told nothing of a transaction, so the tests below
  // show that calls join the one open on their thread whichever object makes them.
  auto Write = [](const char16_t* AName, const String& AValue) {
    TRegistry* reg = New<TRegistry>();
    ASSERT_TRUE(reg->OpenKey(u"Software\\Korvane\\Tx", true));
    reg->WriteString(AName, AValue);
    reg->Free();
  };
  Write(u"A", u"old");
  try {
    // Both writes succeed before the throw, so there is something to undo. The exception must
    // still reach the caller once the undo is done.
    WinRegTransaction(HKEY_CURRENT_USER, true, [&] {
      Write(u"A", u"new");
      Write(u"B", u"new");
      throw Exception(u"stop");
    });
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"stop");
  }
  // A goes back from "new" to "old", and B, which the transaction had created, is missing again.
  EXPECT_EQ(Read(u"A"), u"old");
  EXPECT_EQ(Read(u"B"), u"-");
  std::thread LOther;
  String LSeenByOther;
  WinRegTransaction(HKEY_CURRENT_USER, true, [&] {
    Write(u"A", u"one");
    // The nested transaction sees the outer one's write of A although that is not committed yet.
    WinRegTransaction(HKEY_CURRENT_USER, false, [&] { EXPECT_EQ(Read(u"A"), u"one"); });
    // Starts while A is written and B is not. The pause gives the thread time to reach its read;
    // if that read did not wait for the commit it would return "-" and not "two".
    LOther = std::thread([&] { LSeenByOther = Read(u"B"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Write(u"B", u"two");
  });
  // The join stays outside the transaction. Inside it, this thread would wait for a reader that
  // itself waits for the transaction to end.
  LOther.join();
  EXPECT_EQ(LSeenByOther, u"two");
  Reopen();
  EXPECT_EQ(Read(u"A"), u"one");
  EXPECT_EQ(Read(u"B"), u"two");
}

TEST_F(Registry, EnumerationOrderCountsAndBuffers) {
  TRegistry* reg = New<TRegistry>();
  ASSERT_TRUE(reg->OpenKey(u"Software\\Enum", true));
  // The keys are created out of alphabetical order, so the sorted list below cannot come from the
  // order of creation. Each path starts with a backslash because the previous round moved the
  // current key.
  for (const Char* name : {u"beta", u"Alpha", u"gamma", u"\u00c4rger"}) {
    ASSERT_TRUE(reg->OpenKey(u"\\Software\\Enum\\" + String(name), true));
  }
  ASSERT_TRUE(reg->OpenKey(u"\\Software\\Enum", false));
  reg->WriteInteger(u"zeta", 1);
  reg->WriteInteger(u"Eta", 2);
  reg->WriteInteger(u"theta", 3);
  reg->WriteInteger(u"ZETA", 4);  // same value: keeps its place and its name

  std::vector<String> names;
  reg->GetKeyNames(names);
  // Keys come back sorted without regard to case, so Alpha stands before beta, with the accented
  // name last. Values come back in the order they were first written, and the second list shows
  // that the vector is replaced and not added to.
  EXPECT_EQ(names, (std::vector<String>{u"Alpha", u"beta", u"gamma", u"\u00c4rger"}));
  reg->GetValueNames(names);
  EXPECT_EQ(names, (std::vector<String>{u"zeta", u"Eta", u"theta"}));
  EXPECT_EQ(reg->ReadInteger(u"zeta"), 4);

  HKEY key = reg->CurrentKey();
  DWORD subkeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
  FILETIME written{};
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &values, &maxName,
                             &maxData, nullptr, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 4u);
  // Name lengths count characters without the terminator: 5 for Alpha and for theta. The data
  // length is in bytes, 4 for an integer.
  EXPECT_EQ(maxSub, 5u);
  EXPECT_EQ(values, 3u);
  EXPECT_EQ(maxName, 5u);
  EXPECT_EQ(maxData, 4u);
  // FILETIME counts 100 ns steps from the year 1601, and its high half grows by one about every
  // 429 seconds, so a present-day time cannot have a zero there.
  EXPECT_NE(written.dwHighDateTime, 0u);

  // Room for the 5 characters of the longest names and the terminator.
  Char name[6];
  DWORD len = 5;  // "Alpha" needs 6 with its terminator
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // The length includes the terminator on the way in and leaves it out on the way out: 6 goes in,
  // 5 comes back. That is why it is set again before each call.
  len = 6;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(String(name), u"Alpha");
  len = 6;
  // The indexes of the four keys are 0 to 3, so 4 is the first past the end.
  EXPECT_EQ(RegEnumKeyExW(key, 4, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  DWORD type = 0;
  BYTE data[4];
  // The name fits this time and the data does not: index 1 is Eta, whose 4 bytes do not go into 2,
  // and the size needed comes back.
  DWORD size = 2;
  len = 6;
  EXPECT_EQ(RegEnumValueW(key, 1, name, &len, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  len = 6;
  EXPECT_EQ(RegEnumValueW(key, 3, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  reg->Free();
}

TEST_F(Registry, KeyAndValueNamesIgnoreCaseAndKeepIt) {
  TRegistry* reg = New<TRegistry>();
  ASSERT_TRUE(reg->OpenKey(u"Software\\Korvane\\\u00c9t\u00e9", true));
  reg->WriteString(u"Name", u"first");
  // Besides the case of plain and accented letters, the spellings try a trailing backslash and a
  // doubled one. They all have to lead to the one key created above.
  const Char* spellings[] = {u"\\SOFTWARE\\korvane\\\u00c9T\u00c9", u"\\software\\KORVANE\\\u00e9t\u00e9\\",
                             u"\\Software\\\\Korvane\\\u00c9t\u00e9"};
  for (const Char* s : spellings) {
    EXPECT_TRUE(reg->KeyExists(s)) << StringToUtf8(s);
    ASSERT_TRUE(reg->OpenKey(s, false));
    EXPECT_EQ(reg->ReadString(u"NAME"), u"first");
  }
  // Writing under another spelling replaces the data but keeps the name as it was first written.
  reg->WriteString(u"nAmE", u"second");
  std::vector<String> names;
  reg->GetValueNames(names);
  EXPECT_EQ(names, std::vector<String>{u"Name"});
  EXPECT_EQ(reg->ReadString(u"name"), u"second");
  // Opening under another spelling does not create a second key.
  ASSERT_TRUE(reg->OpenKey(u"\\SOFTWARE\\KORVANE", true));
  // The key list still has the accented name in its first spelling, and the root below holds one
  // Software key, so no variant was added at either level.
  reg->GetKeyNames(names);
  EXPECT_EQ(names, std::vector<String>{u"\u00c9t\u00e9"});
  // A lone backslash opens the root of the hive.
  ASSERT_TRUE(reg->OpenKey(u"\\", false));
  reg->GetKeyNames(names);
  EXPECT_EQ(names, std::vector<String>{u"Software"});
  reg->Free();
}

TEST_F(Registry, DeletingKeysValuesAndTrees) {
  TRegistry* reg = New<TRegistry>();
  ASSERT_TRUE(reg->OpenKey(u"Software\\Del\\Tree\\A\\Deep", true));
  reg->WriteInteger(u"v", 1);
  ASSERT_TRUE(reg->OpenKey(u"\\Software\\Del\\Tree\\B", true));
  reg->WriteInteger(u"v", 2);
  ASSERT_TRUE(reg->OpenKey(u"\\Software\\Del\\Sibling", true));
  reg->WriteInteger(u"v", 3);

  HKEY deep;
  // This handle stays open while the key is deleted from above it, for the checks on deleted keys
  // further down.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Del\\Tree\\A\\Deep", 0, KEY_ALL_ACCESS, &deep),
            ERROR_SUCCESS);
  // The plain call refuses a key that has subkeys.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Del\\Tree"), ERROR_ACCESS_DENIED);
  // DeleteKey removes the whole tree that RegDeleteKeyW has just refused. The different case in
  // the path makes no difference.
  EXPECT_TRUE(reg->DeleteKey(u"\\software\\del\\TREE"));
  EXPECT_FALSE(reg->KeyExists(u"\\Software\\Del\\Tree"));
  EXPECT_FALSE(reg->KeyExists(u"\\Software\\Del\\Tree\\A\\Deep"));
  EXPECT_FALSE(reg->DeleteKey(u"\\Software\\Del\\Tree"));  // already gone
  // Sibling shares the parent of the deleted tree, so its value shows that the deletion went no
  // further than the tree.
  ASSERT_TRUE(reg->OpenKey(u"\\Software\\Del\\Sibling", false));
  EXPECT_EQ(reg->ReadInteger(u"v"), 3);

  // A handle to a deleted key says so.
  DWORD value = 7;
  EXPECT_EQ(RegSetValueExW(deep, u"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExW(deep, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  // A handle to a deleted key still has to be closed, and that succeeds once. Closing it again is
  // an error, as for other closed handles.
  EXPECT_EQ(RegCloseKey(deep), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(deep), ERROR_INVALID_HANDLE);

  // A re-created key of the same name starts empty.
  ASSERT_TRUE(reg->OpenKey(u"\\Software\\Del\\Tree\\A\\Deep", true));
  EXPECT_FALSE(reg->ValueExists(u"v"));

  ASSERT_TRUE(reg->OpenKey(u"\\Software\\Del\\Sibling", false));
  EXPECT_TRUE(reg->DeleteValue(u"V"));
  EXPECT_FALSE(reg->DeleteValue(u"V"));
  EXPECT_FALSE(reg->ValueExists(u"v"));
  // The key has no subkeys, so the plain call accepts it, even though the TRegistry object still
  // has it open.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Del\\Sibling"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Del\\Sibling"), ERROR_FILE_NOT_FOUND);
  reg->Free();
}

TEST_F(Registry, HandleRightsAreEnforced) {
  HKEY key;
  // The rights belong to the handle. Even the call that has just created the key gets no more than
  // it asked for, and the extra view flag adds no right to write. The null last argument shows
  // that the disposition may be left out.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Rights", 0, nullptr, 0, KEY_READ | KEY_WOW64_32KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  DWORD value = 1;
  EXPECT_EQ(RegSetValueExW(key, u"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4), ERROR_ACCESS_DENIED);
  HKEY sub;
  EXPECT_EQ(RegCreateKeyExW(key, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_ACCESS_DENIED);
  // A null subkey means the key of the handle itself.
  EXPECT_EQ(RegDeleteTreeW(key, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  // A handle that was closed and a null one give the same error.
  EXPECT_EQ(RegQueryValueExW(key, u"x", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(nullptr, u"x", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, UnsetMachineHiveReadsEmptyAndRefusesWrites) {
  WinRegUnsetMachineHive();
  EXPECT_EQ(WinRegMachineHiveFolder(), u"");
  HKEY key;
  // Without a machine hive, opening a key reports it as not found, while creating a key or setting
  // a value below is refused with access denied. Callers that only read thus see an empty registry
  // and not a failure.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  DWORD value = 1;
  EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, u"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4),
            ERROR_ACCESS_DENIED);
  // HKEY_CLASSES_ROOT is a view of the machine hive, so it is empty here too.
  EXPECT_EQ(RegQueryValueExW(HKEY_CLASSES_ROOT, u"x", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  Char name[8];
  DWORD len = 8;
  EXPECT_EQ(RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, name, &len, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);

  TRegistry* reg = New<TRegistry>();
  reg->SetRootKey(HKEY_LOCAL_MACHINE);
  // TRegistry reports the refused creation as false and does not raise.
  EXPECT_FALSE(reg->OpenKey(u"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\kv", true));
  EXPECT_FALSE(reg->KeyExists(u"SOFTWARE"));
  EXPECT_TRUE(reg->OpenKeyReadOnly(u""));  // the hive's root is there, empty
  // The old entry shows that the list is cleared even when there is nothing to put in it.
  std::vector<String> names{u"stale"};
  reg->GetKeyNames(names);
  EXPECT_TRUE(names.empty());
  reg->SetRootKey(HKEY_CLASSES_ROOT);
  EXPECT_FALSE(reg->OpenKeyReadOnly(u"\\MIME\\Database\\Content Type"));
  reg->Free();
  // Neither the reads nor the refused writes may have created the folder.
  EXPECT_FALSE(fs::exists(FRoot / "machine"));
}

TEST_F(Registry, MachineHiveAndTheClassesView) {
  TRegistry* reg = New<TRegistry>();
  reg->SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg->KeyExists(u"SOFTWARE"));
  EXPECT_FALSE(fs::exists(FRoot / "machine" / "machine.db"));  // reading creates nothing
  ASSERT_TRUE(reg->OpenKey(u"SOFTWARE\\Classes\\.pdf", true));
  reg->WriteString(u"Content Type", u"application/pdf");
  // The classes root shows SOFTWARE\Classes of the machine hive, so the key written above is found
  // here by its last part, again without regard to case.
  reg->SetRootKey(HKEY_CLASSES_ROOT);
  ASSERT_TRUE(reg->OpenKeyReadOnly(u".PDF"));
  EXPECT_EQ(reg->ReadString(u"Content Type"), u"application/pdf");
  // Writing through the view lands in the machine hive.
  ASSERT_TRUE(reg->OpenKey(u"\\MIME\\Database\\Content Type\\text/plain", true));
  reg->WriteString(u"Extension", u".txt");
  reg->SetRootKey(HKEY_LOCAL_MACHINE);
  // Reading through the full path shows where the write through the view was stored.
  ASSERT_TRUE(reg->OpenKeyReadOnly(u"SOFTWARE\\Classes\\MIME\\Database\\Content Type\\text/plain"));
  EXPECT_EQ(reg->ReadString(u"Extension"), u".txt");
  // The user hive is a different file.
  reg->SetRootKey(HKEY_CURRENT_USER);
  EXPECT_FALSE(reg->KeyExists(u"SOFTWARE\\Classes"));
  reg->Free();
  EXPECT_TRUE(fs::exists(FRoot / "machine" / "machine.db"));
}

// Every local user reads the machine hive, though only its owner may write
// into its folder; writes stay refused to the others.
TEST_F(Registry, OtherUsersReadTheMachineHive) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as nobody";
  {
    // The object lives in a block of its own, so it is gone before the hive is closed for the
    // fork.
    TRegistry R(KEY_ALL_ACCESS);
    R.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(R.OpenKey(u"SOFTWARE\\Shared", true));
    R.WriteString(u"Text", u"h\u00e9llo \U0001F600");
    R.WriteInteger(u"Number", 7);
  }
  const String LFolder = WinRegMachineHiveFolder();
  // An SQLite connection must not be carried across a fork, so the child and the parent each open
  // the file anew from the saved folder.
  WinRegSetMachineHiveFolder(String());  // closes the file before the fork
  // mkdtemp makes a folder that its owner alone can enter. Without these rights the child could
  // not reach the hive at all, whatever the rights of the file.
  fs::permissions(FRoot, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  const pid_t kid = ::fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    // Test assertions made in the child would not reach the parent, so it collects its failures as
    // bits in the exit code: 1 for the open, 2 for the values, 4 for a creation not refused, 8 for
    // an exception. An exit code of 6 would mean wrong values and a creation that was not refused.
    int rc = 0;
    // The group has to change first; after setuid the child no longer has the right to change it.
    // Exit code 100 cannot be confused with the bits below.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    try {
      WinRegSetUserHiveFolder(String());
      WinRegSetMachineHiveFolder(LFolder);
      TRegistry R(KEY_READ);
      R.SetRootKey(HKEY_LOCAL_MACHINE);
      if (!R.OpenKeyReadOnly(u"SOFTWARE\\Shared")) rc |= 1;
      if (R.ReadString(u"Text") != u"h\u00e9llo \U0001F600" || R.ReadInteger(u"Number") != 7) rc |= 2;
      HKEY k = nullptr;
      if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mine", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                          nullptr) != static_cast<LSTATUS>(ERROR_ACCESS_DENIED))
        rc |= 4;
    } catch (...) {
      rc |= 8;
    }
    ::_exit(rc);
  }
  int st = 0;
  ::waitpid(kid, &st, 0);
  // A child ended by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  // The owner goes on writing.
  WinRegSetMachineHiveFolder(LFolder);
  // The reader may have left files of its own or locks beside the hive; the owner must be able to
  // write all the same.
  TRegistry R(KEY_ALL_ACCESS);
  R.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(R.OpenKey(u"SOFTWARE\\Shared", false));
  R.WriteInteger(u"Number", 8);
  EXPECT_EQ(R.ReadInteger(u"Number"), 8);
}

TEST_F(Registry, EnvironmentNamesTheFoldersUnlessTheProcessDoes) {
  std::string user = (FRoot / "env-user").string(), machine = (FRoot / "env-machine").string();
  setenv("KV_REGISTRY_DIR", user.c_str(), 1);
  setenv("KV_REGISTRY_MACHINE_DIR", machine.c_str(), 1);
  // An empty folder drops the setting made by SetUp, so the environment decides.
  WinRegSetUserHiveFolder(String());
  WinRegSetMachineHiveFolder(String());
  EXPECT_EQ(WinRegUserHiveFolder(), Utf8ToString(user));
  EXPECT_EQ(WinRegMachineHiveFolder(), Utf8ToString(machine));
  TRegistry* reg = New<TRegistry>();
  ASSERT_TRUE(reg->OpenKey(u"Software\\Env", true));
  reg->SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg->OpenKey(u"Software\\Env", true));
  reg->Free();
  EXPECT_TRUE(fs::exists(FRoot / "env-user" / "user.db"));
  EXPECT_TRUE(fs::exists(FRoot / "env-machine" / "machine.db"));
  // The variable is still set at this point, so this shows that unsetting the hive in the process
  // outranks it.
  WinRegUnsetMachineHive();
  EXPECT_EQ(WinRegMachineHiveFolder(), u"");
  unsetenv("KV_REGISTRY_DIR");
  unsetenv("KV_REGISTRY_MACHINE_DIR");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A copy is needed because the pointer from getenv may stop being valid once setenv changes the
  // variable.
  std::string saved = xdg ? xdg : "";
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  WinRegSetUserHiveFolder(String());
  // With neither a folder set nor KV_REGISTRY_DIR, the user hive goes below the configuration
  // folder.
  EXPECT_EQ(WinRegUserHiveFolder(), u"/cfg/korvane/registry");
  if (xdg)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

// Writes KRaceCount values into a shared key and its own key; run as a child
// process by the test below.
constexpr int KRaceCount = 300;

// Does not use the Registry fixture, whose SetUp would set a folder and so hide the one passed in
// KV_REGISTRY_DIR.
TEST(RegistryChild, WriteValues) {
  const char* tag = std::getenv("KV_REG_CHILD");
  if (!tag) GTEST_SKIP() << "runs only as a child of ProcessesWritingAtOnceLoseNothing";
  String t = Utf8ToString(tag);
  for (int i = 0; i < KRaceCount; ++i) {
    // A new object and a new open in each round make the processes compete for opening and
    // creating keys as well as for writing values.
    TRegistry* reg = New<TRegistry>();
    ASSERT_TRUE(reg->OpenKey(u"Software\\Race", true));
    // The tag in front keeps the names apart: child A writes A0 to A299, child B writes B0 to
    // B299.
    reg->WriteInteger(t + IntToStr(i), i);
    // There is no leading backslash, so the path continues from the current key and gives
    // Software\Race\OwnA for tag A.
    ASSERT_TRUE(reg->OpenKey(u"Own" + t, true));
    reg->WriteString(u"v" + IntToStr(i), t);
    reg->Free();
  }
}

// Runs one test of this program in a child process with the user hive in AFolder.
pid_t SpawnChild(const char* ATest, const std::string& AFolder, const char* ATag) {
  // Old entries for the two variables are left out before the new ones are added, since with
  // duplicates a lookup could find the old one. Returns the child's process id for the caller to
  // wait on, or 0 if it could not be started.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KV_REGISTRY_DIR=", 16) != 0 && std::strncmp(*e, "KV_REG_CHILD=", 13) != 0)
      env.emplace_back(*e);
  env.push_back("KV_REGISTRY_DIR=" + AFolder);
  env.push_back(std::string("KV_REG_CHILD=") + ATag);
  std::vector<char*> envp;
  // These pointers lead into the strings of env, so env must not change from here until the spawn;
  // adding an entry could move them.
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  // The link leads to the running program, so the child is the same build whatever path the tests
  // were started from.
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = std::string("--gtest_filter=") + ATest;
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return 0;
  return pid;
}

TEST_F(Registry, ProcessesWritingAtOnceLoseNothing) {
  // No file yet: the children also race to create it.
  std::string folder = (FRoot / "race").string();
  const std::vector<String> tags{u"A", u"B", u"C", u"D"};
  std::vector<pid_t> children;
  for (const char* tag : {"A", "B", "C", "D"}) {
    // The children are not waited for in this loop, so the four run side by side.
    pid_t pid = SpawnChild("RegistryChild.WriteValues", folder, tag);
    ASSERT_NE(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }
  // The parent opens this hive after the children have ended, so what it reads is what they left
  // in the file.
  WinRegSetUserHiveFolder(Utf8ToString(folder));
  TRegistry* reg = New<TRegistry>(KEY_READ);
  ASSERT_TRUE(reg->OpenKey(u"Software\\Race", false));
  std::vector<String> names;
  reg->GetValueNames(names);
  // 4 children with 300 names each make 1200. One lost write would make the count too small.
  EXPECT_EQ(names.size(), tags.size() * KRaceCount);
  for (const String& tag : tags)
    for (int i = 0; i < KRaceCount; ++i) EXPECT_EQ(reg->ReadInteger(tag + IntToStr(i)), i);
  reg->GetKeyNames(names);
  // Each child created its own subkey once and reopened it in later rounds, so there must be
  // exactly one for each tag.
  EXPECT_EQ(names, (std::vector<String>{u"OwnA", u"OwnB", u"OwnC", u"OwnD"}));
  for (const String& tag : tags) {
    ASSERT_TRUE(reg->OpenKey(u"\\Software\\Race\\Own" + tag, false));
    reg->GetValueNames(names);
    EXPECT_EQ(names.size(), static_cast<size_t>(KRaceCount));
  }
  reg->Free();
}

// Writes long values until it is killed.
TEST(RegistryChild, WriteUntilKilled) {
  if (!std::getenv("KV_REG_CHILD")) GTEST_SKIP() << "runs only as a child of AKilledWriterLeavesWholeValues";
  TRegistry* reg = New<TRegistry>();
  // The loop goes round 500 names and fills each value with one repeated letter. v0 is first 3000
  // times 'a'; at i = 500 it becomes 3003 times 'g'. Length and letter change between rewrites, so
  // a mix of an old and a new value can be recognized.
  ASSERT_TRUE(reg->OpenKey(u"Software\\Crash", true));
  for (int i = 0; i < 1000000; ++i)
    reg->WriteString(u"v" + IntToStr(i % 500), String(3000 + i % 7, static_cast<Char>(u'a' + i % 26)));
  reg->Free();
}

TEST_F(Registry, AKilledWriterLeavesWholeValues) {
  std::string folder = (FRoot / "crash").string();
  pid_t pid = SpawnChild("RegistryChild.WriteUntilKilled", folder, "K");
  ASSERT_NE(pid, 0);
  WinRegSetUserHiveFolder(Utf8ToString(folder));
  TRegistry* reg = New<TRegistry>(KEY_READ);
  std::vector<String> names;
  // Waits for at least 200 names, for up to 500 rounds of 10 ms. At first the child may not have
  // created the key, and then the open returns false and the list stays empty.
  for (int tries = 0; tries < 500 && names.size() < 200; ++tries) {
    usleep(10000);
    if (reg->OpenKey(u"\\Software\\Crash", false)) reg->GetValueNames(names);
  }
  // A little more time, so that the kill is likely to land in the middle of further writes.
  usleep(20000);
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // If the child had finished or failed by itself, the rest of the test would prove nothing about
  // a killed writer.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed";
  reg->Free();
  // Closes the connection that was open during the kill, so the file is opened again in the state
  // the dead process left behind.
  Reopen();
  reg = New<TRegistry>(KEY_READ);
  ASSERT_TRUE(reg->OpenKey(u"\\Software\\Crash", false));
  reg->GetValueNames(names);
  EXPECT_GE(names.size(), 200u);
  for (const String& n : names) {
    String v = reg->ReadString(n);
    // Whole values have 3000 to 3006 characters, as i % 7 is added to 3000.
    ASSERT_GE(v.size(), 3000u) << StringToUtf8(n);
    ASSERT_LT(v.size(), 3007u);
    // A value has to be one letter throughout; a second letter would mean that two writes were
    // mixed.
    EXPECT_EQ(v.find_first_not_of(v[0]), String::npos) << StringToUtf8(n);
  }
  reg->Free();
}

// Writes values of a few KiB for KV_REG_SECONDS seconds: new names under its
// own key and rewrites of a shared one, then the count it wrote.
TEST(RegistryChild, WriteForAWhile) {
  const char* tag = std::getenv("KV_REG_CHILD");
  if (!tag) GTEST_SKIP() << "runs only as a child of TheLogStaysSmallUnderProcessesWritingAtOnce";
  const String t = Utf8ToString(tag);
  // Both variables come from the parent test: KV_REG_CHILD through SpawnChild and KV_REG_SECONDS
  // through the inherited environment. The steady clock keeps the running time right if the system
  // time is changed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(std::getenv("KV_REG_SECONDS")));
  TRegistry* reg = New<TRegistry>();
  int i = 0;
  for (; std::chrono::steady_clock::now() < until; ++i) {
    // The paths start at the root because each round switches between the child's own key and the
    // shared one.
    ASSERT_TRUE(reg->OpenKey(u"\\Software\\Log\\" + t, true));
    reg->WriteString(u"v" + IntToStr(i), String(2000 + i % 50, static_cast<Char>(u'a' + i % 26)));
    ASSERT_TRUE(reg->OpenKey(u"\\Software\\Log\\Shared", true));
    // Each child rewrites 20 slots of its own in the shared key, A0 to A19 for tag A. The round
    // number in front of the text lets the parent tell which rewrite was kept.
    reg->WriteString(t + IntToStr(i % 20), IntToStr(i) + String(3000, u'x'));
  }
  ASSERT_TRUE(reg->OpenKey(u"\\Software\\Log\\" + t, true));
  // After the loop, i is the number of finished rounds, so values v0 to v(i - 1) exist. The count
  // is written last and doubles as the sign that the child got to its end.
  reg->WriteInteger(u"Count", i);
  reg->Free();
}

TEST_F(Registry, TheLogStaysSmallUnderProcessesWritingAtOnce) {
  const std::string folder = (FRoot / "log").string();
  const fs::path wal = FRoot / "log" / "user.db-wal";
  // Set in this process because SpawnChild copies its environment; it can be removed again once
  // the children have started.
  setenv("KV_REG_SECONDS", "4", 1);
  std::vector<pid_t> children;
  for (const char* tag : {"A", "B", "C"}) {
    pid_t pid = SpawnChild("RegistryChild.WriteForAWhile", folder, tag);
    ASSERT_NE(pid, 0);
    children.push_back(pid);
  }
  unsetenv("KV_REG_SECONDS");
  // Sampled while the children write; the log only grows between checkpoints.
  uintmax_t largest = 0;
  // -1 marks a child that has not been collected yet, so that waitpid is not called again for one
  // that has ended.
  std::vector<int> statuses(children.size(), -1);
  for (size_t running = children.size(); running > 0; usleep(10000)) {
    // The log may not exist yet or may already be gone, so its size is asked for without raising
    // and a failed sample is skipped.
    std::error_code ec;
    uintmax_t size = fs::file_size(wal, ec);
    if (!ec) largest = std::max(largest, size);
    // WNOHANG returns at once for a child still running, so the sampling goes on every 10 ms or so
    // while the children work.
    for (size_t c = 0; c < children.size(); ++c)
      if (statuses[c] == -1 && waitpid(children[c], &statuses[c], WNOHANG) == children[c]) --running;
  }
  for (int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  std::error_code ec;
  const uintmax_t db = fs::file_size(FRoot / "log" / "user.db", ec);
  std::printf("largest log %ju bytes, hive %ju bytes\n", largest, db);
  // The log is started afresh at about 4 MiB; a checkpoint that has to wait
  // for another process may let it pass that a little.
  EXPECT_LT(largest, 16u << 20);

  WinRegSetUserHiveFolder(Utf8ToString(folder));
  TRegistry* reg = New<TRegistry>(KEY_READ);
  for (const String t : {u"A", u"B", u"C"}) {
    SCOPED_TRACE(StringToUtf8(t));
    ASSERT_TRUE(reg->OpenKey(u"\\Software\\Log\\" + t, false));
    ASSERT_TRUE(reg->ValueExists(u"Count")) << "the child did not finish";
    const int count = reg->ReadInteger(u"Count");
    // How many a child gets through depends on the machine's load.
    EXPECT_GT(count, 0);
    std::vector<String> names;
    reg->GetValueNames(names);
    // One name for each round, and Count itself.
    EXPECT_EQ(names.size(), static_cast<size_t>(count) + 1);
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(reg->ReadString(u"v" + IntToStr(i)), String(2000 + i % 50, static_cast<Char>(u'a' + i % 26)));
    ASSERT_TRUE(reg->OpenKey(u"\\Software\\Log\\Shared", false));
    for (int k = 0; k < 20; ++k) {
      // The last rewrite of each shared slot is the one kept.
      if (k >= count) continue;
      // Finds the highest round below count that used slot k. With count 47 and k 5, (46 - 5) / 20
      // * 20 + 5 is 45; with k 10 it is 30, as round 50 was not reached. Slots from count upwards
      // were not written and are skipped.
      int last = (count - 1 - k) / 20 * 20 + k;
      EXPECT_EQ(reg->ReadString(t + IntToStr(k)), IntToStr(last) + String(3000, u'x'));
    }
  }
  reg->Free();
}

TEST_F(Registry, ThreadsSharingTheHiveLoseNothing) {
  constexpr int KThreads = 4, KWrites = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < KThreads; ++t)
    threads.emplace_back([t] {
      // Each thread has a TRegistry of its own; what they share is the hive beneath.
      TRegistry* reg = New<TRegistry>();
      // A failed open is not reported here; it shows later as a missing key or a wrong number of
      // values.
      if (reg->OpenKey(u"Software\\Threads\\T" + IntToStr(t), true))
        for (int i = 0; i < KWrites; ++i) {
          reg->WriteInteger(u"v" + IntToStr(i), i);
          // The result is not needed. The read puts reads between the writes of the other threads.
          reg->ReadInteger(u"v" + IntToStr(i));
        }
      reg->Free();
    });
  for (auto& th : threads) th.join();
  TRegistry* reg = New<TRegistry>();
  std::vector<String> names;
  ASSERT_TRUE(reg->OpenKey(u"Software\\Threads", false));
  reg->GetKeyNames(names);
  EXPECT_EQ(names.size(), static_cast<size_t>(KThreads));
  for (int t = 0; t < KThreads; ++t) {
    ASSERT_TRUE(reg->OpenKey(u"\\Software\\Threads\\T" + IntToStr(t), false));
    reg->GetValueNames(names);
    EXPECT_EQ(names.size(), static_cast<size_t>(KWrites));
  }
  reg->Free();
}

// A hive file that SQLite cannot use raises with its name and SQLite's text,
// and a repaired file is picked up again.
TEST_F(Registry, UnusableHiveFileGivesAClearError) {
  const fs::path file = UserFile();
  // Checks both layers for one broken file: the plain call returns ERROR_BADDB and leaves its text
  // in WinRegLastErrorText, while TRegistry raises. Both texts must name the file. Reopen comes
  // first, so the file is examined again and not through a connection opened earlier.
  auto expectClearError = [&](const char* AWhat, const char16_t* AText) {
    SCOPED_TRACE(AWhat);
    Reopen();
    HKEY key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &key), ERROR_BADDB);
    EXPECT_NE(WinRegLastErrorText().find(Utf8ToString(file.string())), String::npos);
    TRegistry* reg = New<TRegistry>();
    try {
      reg->OpenKey(u"Software\\Korvane", true);
      ADD_FAILURE() << "no exception";
    } catch (const ERegistryException& e) {
      EXPECT_NE(e.Message().find(Utf8ToString(file.string())), String::npos) << e.what();
      EXPECT_NE(e.Message().find(AText), String::npos) << e.what();
    }
    reg->Free();
  };

  fs::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 512; ++i) out << "this is no database ";
  }
  expectClearError("garbage", u"file is not a database");

  // The -wal and -shm files go together with the main one; a log left behind would not belong to
  // the next file of that name.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
  {
    // A sound SQLite file that belongs to something else.
    TRegistry* reg = New<TRegistry>();
    ASSERT_TRUE(reg->OpenKey(u"Software\\Korvane", true));
    reg->Free();
    // Lets go of the hive before SQLite opens the same file directly.
    Reopen();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
    // application_id is a number in the file's header that says which application it belongs to.
    // Changing it leaves a database that SQLite reads well but the registry must refuse.
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA application_id=7", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  expectClearError("foreign", u"not a registry database");

  // A hive whose pages were overwritten in the middle.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
  {
    TRegistry* reg = New<TRegistry>();
    ASSERT_TRUE(reg->OpenKey(u"Software\\Korvane", true));
    for (int i = 0; i < 400; ++i) reg->WriteString(u"value" + IntToStr(i), String(40, u'x'));
    reg->Free();
    Reopen();  // last connection closed: the log is folded into the file
    // The overwrite covers bytes 4096 to 12287, so a file of this size has untouched parts on both
    // sides. The header at the start stays whole, so the file still looks like a database when it
    // is opened.
    ASSERT_GT(fs::file_size(file), 16384u);
    std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(4096);
    for (int i = 0; i < 8192; ++i) io.put(static_cast<char>(0xA5));
  }
  Reopen();
  TRegistry* reg = New<TRegistry>();
  // Where the damage is met depends on the pages each step reads, so opening, listing and reading
  // are all tried, and an exception from any one of them counts.
  bool raised = false;
  try {
    if (reg->OpenKey(u"Software\\Korvane", false)) {
      std::vector<String> names;
      reg->GetValueNames(names);
      for (const String& n : names) reg->ReadString(n);
    }
  } catch (const ERegistryException& e) {
    raised = true;
    EXPECT_NE(e.Message().find(Utf8ToString(file.string())), String::npos) << e.what();
  }
  EXPECT_TRUE(raised);
  reg->Free();

  // Once the file is gone, the hive starts afresh.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
  // There is no Reopen here, so the recovery has to happen on the next use of the hive.
  reg = New<TRegistry>();
  EXPECT_TRUE(reg->OpenKey(u"Software\\Korvane", true));
  reg->WriteInteger(u"ok", 1);
  EXPECT_EQ(reg->ReadInteger(u"ok"), 1);
  reg->Free();
}

}  // namespace
