#include "WinRegistry.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>
#include <pwd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace Korvane {

namespace {

// "KVRG": marks a file as one of our hives.
constexpr int KApplicationId = 0x4B565247;
constexpr int KSchemaVersion = 1;
constexpr int KBusyTimeoutMs = 30000;
// The write-ahead log is copied into the file and started afresh once it
// holds this many pages (4 MiB of 4 KiB pages); a log left longer by a
// checkpoint that could not finish is cut back to KWalSizeLimit bytes when it
// is next started afresh.
constexpr int KWalCheckpointFrames = 1000;
constexpr int KWalSizeLimit = 8 << 20;
constexpr int KCheckpointWaitMs = 2000;
constexpr int64_t KRootKeyId = 1;
constexpr size_t KMaxKeyNameLength = 255;
constexpr size_t KMaxValueNameLength = 16383;

constexpr REGSAM KWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// A failed registry call: the code it returns and the text behind it.
struct TRegFailure {
  DWORD Code;
  String Text;
  int SqliteCode = SQLITE_OK;

  // Another process holds the file for a moment; worth trying again.
  bool Busy() const { return (SqliteCode & 0xFF) == SQLITE_BUSY || (SqliteCode & 0xFF) == SQLITE_LOCKED; }
};

// Runs AWork again while it fails only because another connection holds the
// file, for up to the busy timeout. SQLite waits by itself in most places, but
// not while a new file is being set up or its log recovered.
template <class F>
auto RetryWhileBusy(F&& AWork) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(KBusyTimeoutMs);
  for (int attempt = 1;; ++attempt) {
    try {
      return AWork();
    } catch (const TRegFailure& f) {
      if (!f.Busy() || std::chrono::steady_clock::now() >= deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 10 ? attempt : 10));
  }
}

[[noreturn]] void Fail(DWORD ACode) { throw TRegFailure{ACode, SysErrorMessage(ACode)}; }

thread_local String GLastErrorText;

// --- Names -----------------------------------------------------------------

// The comparison form of a name: each code point upper-cased (simple,
// length-keeping mapping), stored as big-endian UTF-16 so that byte order is
// code-unit order.
std::string Fold(StringView AName) {
  std::string r;
  r.reserve(AName.size() * 2);
  auto put = [&](char16_t u) {
    r += static_cast<char>(u >> 8);
    r += static_cast<char>(u & 0xFF);
  };
  for (size_t i = 0; i < AName.size(); ++i) {
    char16_t u = AName[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < AName.size() && AName[i + 1] >= 0xDC00 && AName[i + 1] <= 0xDFFF) {
      UChar32 c = 0x10000 + ((UChar32(u) - 0xD800) << 10) + (UChar32(AName[i + 1]) - 0xDC00);
      UChar32 up = u_toupper(c);
      if (up < 0x10000) up = c;  // keep the length
      put(static_cast<char16_t>(0xD800 + ((up - 0x10000) >> 10)));
      put(static_cast<char16_t>(0xDC00 + ((up - 0x10000) & 0x3FF)));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put(u);
    } else {
      UChar32 up = u_toupper(u);
      put(up < 0x10000 && !(up >= 0xD800 && up <= 0xDFFF) ? static_cast<char16_t>(up) : u);
    }
  }
  return r;
}

std::vector<String> SplitPath(const Char* APath) {
  std::vector<String> parts;
  if (!APath) return parts;
  String cur;
  for (const Char* p = APath; *p; ++p) {
    if (*p == u'\\') {
      if (!cur.empty()) parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  for (const String& s : parts)
    if (s.size() > KMaxKeyNameLength) Fail(ERROR_INVALID_PARAMETER);
  return parts;
}

String ValueName(const Char* AName) {
  String s(AName ? AName : u"");
  if (s.size() > KMaxValueNameLength) Fail(ERROR_INVALID_PARAMETER);
  return s;
}

int64_t NowFileTime() {
  using namespace std::chrono;
  int64_t ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return ns / 100 + 116444736000000000LL;
}

void PutFileTime(FILETIME* ADest, int64_t AValue) {
  if (!ADest) return;
  ADest->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(AValue) & 0xFFFFFFFFu);
  ADest->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(AValue) >> 32);
}

std::string ToUtf8Path(const String& APath) { return StringToUtf8(APath); }

// --- One hive file -----------------------------------------------------------

class THive;

// A cached prepared statement, reset when the query goes out of scope.
class TQuery {
 public:
  TQuery(THive& AHive, const char* ASql);
  ~TQuery() {
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
  }
  TQuery(const TQuery&) = delete;
  TQuery& operator=(const TQuery&) = delete;

  TQuery& Bind(int AIndex, int64_t AValue);
  TQuery& BindBlob(int AIndex, const void* AData, size_t ASize);
  TQuery& Bind(int AIndex, const std::string& ABytes) { return BindBlob(AIndex, ABytes.data(), ABytes.size()); }
  TQuery& Bind(int AIndex, StringView AText) { return BindBlob(AIndex, AText.data(), AText.size() * 2); }
  // True while a row is there.
  bool Step();
  void Run() {
    while (Step()) {
    }
  }
  int64_t Int(int ACol) { return sqlite3_column_int64(FStmt, ACol); }
  bool IsNull(int ACol) { return sqlite3_column_type(FStmt, ACol) == SQLITE_NULL; }
  std::string Blob(int ACol) {
    const void* p = sqlite3_column_blob(FStmt, ACol);
    int n = sqlite3_column_bytes(FStmt, ACol);
    return p && n > 0 ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }
  String Text16(int ACol) {
    std::string b = Blob(ACol);
    String s(b.size() / 2, u'\0');
    if (!s.empty()) std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
  }

 private:
  THive& FHive;
  sqlite3_stmt* FStmt;
};

class THive {
 public:
  // ASharedReaders: users other than the owner read the file.
  THive(String AFolder, String AFileName, mode_t AFolderMode, bool ASharedReaders)
      : FFolder(std::move(AFolder)), FFolderMode(AFolderMode), FSharedReaders(ASharedReaders) {
    if (!FFolder.empty()) FPath = FFolder + u"/" + AFileName;
  }
  ~THive() { Close(); }
  THive(const THive&) = delete;
  THive& operator=(const THive&) = delete;

  // Held by a thread for a whole transaction of its own (WinRegTransaction),
  // through which its registry calls pass again.
  std::recursive_mutex Lock;
  // The depth of such a transaction; its calls run inside it.
  int FOuter = 0;

  const String& Folder() const { return FFolder; }
  const String& Path() const { return FPath; }

  // Opens the file. For reading, a file that does not exist yet is no error:
  // the result is false and the hive reads as empty. For writing, the folder
  // and the file are created; a hive without a folder denies access.
  bool Ensure(bool AForWrite) {
    return RetryWhileBusy([&] { return EnsureOnce(AForWrite); });
  }

  bool EnsureOnce(bool AForWrite) {
    if (FBroken) Close();
    if (FDb) {
      if (AForWrite && !FWritable) Fail(ERROR_ACCESS_DENIED);
      return true;
    }
    if (FPath.empty()) {
      if (AForWrite) Fail(ERROR_ACCESS_DENIED);
      return false;
    }
    std::string path = ToUtf8Path(FPath);
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && !AForWrite) return false;
    if (!exists) MakeFolders(ToUtf8Path(FFolder));
    bool writable = !exists || ::access(path.c_str(), W_OK) == 0;
    if (AForWrite && !writable) Fail(ERROR_ACCESS_DENIED);
    int flags = (writable ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                SQLITE_OPEN_NOMUTEX;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
      String what = Utf8ToString(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
      sqlite3_close_v2(db);
      throw TRegFailure{ERROR_REGISTRY_IO_FAILED, Format(u"Registry file '%s' cannot be used: %s", {FPath, what})};
    }
    FDb = db;
    FWritable = writable;
    try {
      sqlite3_extended_result_codes(FDb, 1);
      sqlite3_busy_timeout(FDb, KBusyTimeoutMs);
      if (writable && FSharedReaders) {
        // Other users read this hive without write access to its folder,
        // which a write-ahead log would need: a rollback journal asks only
        // for read access. Converting a file that others hold open fails;
        // it is converted by a later writer then.
        sqlite3_exec(FDb, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
      } else if (writable) {
        Exec("PRAGMA journal_mode=WAL");
        Exec(("PRAGMA journal_size_limit=" + std::to_string(KWalSizeLimit)).c_str());
        sqlite3_wal_hook(FDb, &THive::NoteLogFrames, this);
      }
      Exec("PRAGMA synchronous=NORMAL");
      Initialize();
    } catch (...) {
      Close();
      throw;
    }
    return true;
  }

  // Whether changes can be made: the open file is writable, or the file
  // does not exist yet and would be created.
  bool MayWrite() const {
    if (FDb) return FWritable;
    if (FPath.empty()) return false;
    std::string path = ToUtf8Path(FPath);
    return ::access(path.c_str(), F_OK) != 0 || ::access(path.c_str(), W_OK) == 0;
  }

  int64_t LastInsertId() const { return sqlite3_last_insert_rowid(FDb); }
  int Changes() const { return sqlite3_changes(FDb); }

  void Exec(const char* ASql) {
    char* err = nullptr;
    int rc = sqlite3_exec(FDb, ASql, nullptr, nullptr, &err);
    sqlite3_free(err);
    if (rc != SQLITE_OK) Failed(rc);
  }

  sqlite3_stmt* Statement(const char* ASql) {
    auto it = FStatements.find(ASql);
    if (it != FStatements.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v3(FDb, ASql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) Failed(rc);
    FStatements.emplace(ASql, st);
    return st;
  }

  // Raises the failure for an SQLite result code. A file that is not a
  // usable hive is closed at the next call (statements may still be in use
  // now), which then tries it afresh.
  [[noreturn]] void Failed(int ARc) {
    DWORD code;
    switch (ARc & 0xFF) {
      case SQLITE_CORRUPT:
      case SQLITE_NOTADB:
      case SQLITE_FORMAT:
      case SQLITE_SCHEMA: code = ERROR_BADDB; break;
      case SQLITE_READONLY:
      case SQLITE_PERM:
      case SQLITE_AUTH: code = ERROR_ACCESS_DENIED; break;
      case SQLITE_NOMEM: code = ERROR_NOT_ENOUGH_MEMORY; break;
      default: code = ERROR_REGISTRY_IO_FAILED; break;
    }
    String what = Utf8ToString(FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(ARc));
    String text = Format(u"Registry file '%s' cannot be used: %s", {FPath, what});
    if (code == ERROR_BADDB) FBroken = true;
    throw TRegFailure{code, text, ARc};
  }

  [[noreturn]] void NotOurs(const char* AWhy) {
    String text = Format(u"Registry file '%s' cannot be used: %s", {FPath, Utf8ToString(AWhy)});
    FBroken = true;
    throw TRegFailure{ERROR_BADDB, text};
  }

  // Runs AWork in one transaction: IMMEDIATE for changes, so that writers
  // queue on the busy timeout instead of failing at commit.
  template <class F>
  auto Transaction(bool AWrite, F&& AWork) {
    // Inside a transaction of the caller's: part of it.
    if (FOuter > 0) return AWork();
    return RetryWhileBusy([&] { return TransactionOnce(AWrite, AWork); });
  }

  template <class F>
  auto TransactionOnce(bool AWrite, F& AWork) {
    Exec(AWrite ? "BEGIN IMMEDIATE" : "BEGIN");
    try {
      if constexpr (std::is_void_v<decltype(AWork())>) {
        AWork();
        Exec("COMMIT");
        CheckpointIfLong();
      } else {
        auto r = AWork();
        Exec("COMMIT");
        CheckpointIfLong();
        return r;
      }
    } catch (...) {
      if (FDb && !sqlite3_get_autocommit(FDb)) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

 private:
  // SQLite's own checkpoints after a commit are passive: while other
  // processes keep reading and writing, the log is never started afresh and
  // grows without end. Past a limit, the writer that committed waits a
  // moment for the others to step aside, copies the log into the file and
  // has the next writer start it from its beginning.
  static int NoteLogFrames(void* AHive, sqlite3*, const char*, int AFrames) {
    static_cast<THive*>(AHive)->FLogFrames = AFrames;
    return SQLITE_OK;
  }

  void CheckpointIfLong() {
    if (FLogFrames < KWalCheckpointFrames) return;
    FLogFrames = 0;
    sqlite3_busy_timeout(FDb, KCheckpointWaitMs);
    // Busy means the others did not step aside in time; a later commit tries again.
    sqlite3_wal_checkpoint_v2(FDb, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    sqlite3_busy_timeout(FDb, KBusyTimeoutMs);
  }

  void Close() {
    for (auto& [sql, st] : FStatements) sqlite3_finalize(st);
    FStatements.clear();
    if (FDb) sqlite3_close_v2(FDb);
    FDb = nullptr;
    FBroken = false;
  }

  void MakeFolders(const std::string& AFolder) {
    std::string cur;
    size_t pos = 0;
    while (pos <= AFolder.size()) {
      size_t next = AFolder.find('/', pos);
      if (next == std::string::npos) next = AFolder.size();
      cur = AFolder.substr(0, next);
      pos = next + 1;
      if (cur.empty()) continue;
      if (::mkdir(cur.c_str(), FFolderMode) != 0 && errno != EEXIST) {
        DWORD code = errno == EACCES || errno == EROFS || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
        throw TRegFailure{code, Format(u"Registry folder '%s' cannot be created: %s",
                                       {FFolder, Utf8ToString(std::strerror(errno))})};
      }
    }
  }

  int PragmaInt(const char* ASql) {
    TQuery q(*this, ASql);
    return q.Step() ? static_cast<int>(q.Int(0)) : 0;
  }

  void Check(int AAppId) {
    if (AAppId != KApplicationId) NotOurs("not a registry database");
    if (PragmaInt("PRAGMA user_version") > KSchemaVersion) NotOurs("written by a newer version");
  }

  void Initialize() {
    int appId = PragmaInt("PRAGMA application_id");
    if (appId != 0 || !FWritable) return Check(appId);
    Transaction(true, [&] {
      int again = PragmaInt("PRAGMA application_id");
      if (again != 0) return Check(again);
      if (PragmaInt("SELECT count(*) FROM sqlite_master") != 0) NotOurs("not a registry database");
      Exec(
          "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER, name BLOB NOT NULL,"
          " fold BLOB NOT NULL, class BLOB NOT NULL, modified INTEGER NOT NULL);"
          "CREATE UNIQUE INDEX keys_by_parent ON keys(parent, fold);"
          "CREATE TABLE vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name BLOB NOT NULL,"
          " fold BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);"
          "CREATE UNIQUE INDEX vals_by_key ON vals(key, fold);"
          "CREATE INDEX vals_in_order ON vals(key, id);"
          "INSERT INTO keys(id, parent, name, fold, class, modified) VALUES(1, NULL, x'', x'', x'', 0);"
          "PRAGMA user_version=1;"
          "PRAGMA application_id=1263948359;");
    });
  }

  String FFolder;
  mode_t FFolderMode;
  bool FSharedReaders;
  String FPath;
  sqlite3* FDb = nullptr;
  bool FWritable = false;
  bool FBroken = false;
  int FLogFrames = 0;
  std::unordered_map<const char*, sqlite3_stmt*> FStatements;
};

static_assert(KApplicationId == 1263948359);

TQuery::TQuery(THive& AHive, const char* ASql) : FHive(AHive), FStmt(AHive.Statement(ASql)) {}

TQuery& TQuery::Bind(int AIndex, int64_t AValue) {
  int rc = sqlite3_bind_int64(FStmt, AIndex, AValue);
  if (rc != SQLITE_OK) FHive.Failed(rc);
  return *this;
}

TQuery& TQuery::BindBlob(int AIndex, const void* AData, size_t ASize) {
  // A nil pointer would bind NULL; an empty blob needs a real one.
  static const char LEmpty = 0;
  int rc = sqlite3_bind_blob64(FStmt, AIndex, ASize ? AData : &LEmpty, ASize, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) FHive.Failed(rc);
  return *this;
}

bool TQuery::Step() {
  int rc = sqlite3_step(FStmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  FHive.Failed(rc);
}

// --- Hives of the process ----------------------------------------------------

enum THiveKind { hkUser,
                 hkMachine };

struct THiveSettings {
  std::mutex Lock;
  std::optional<String> UserFolder;     // set by the process
  std::optional<String> MachineFolder;  // set by the process; "" = unset on purpose
  std::shared_ptr<THive> Hives[2];
};

THiveSettings& Settings() {
  static THiveSettings* LSettings = new THiveSettings();  // lives to the end of the process
  return *LSettings;
}

String EnvFolder(const char* AName) {
  const char* v = std::getenv(AName);
  return v && *v ? Utf8ToString(v) : String();
}

String DefaultUserFolder() {
  String base = EnvFolder("XDG_CONFIG_HOME");
  if (base.empty() || base[0] != u'/') {
    String home = EnvFolder("HOME");
    if (home.empty()) {
      if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = Utf8ToString(pw->pw_dir);
    }
    if (home.empty()) return String();  // nowhere to keep it: the hive stays empty
    base = home + u"/.config";
  }
  return base + u"/korvane/registry";
}

String FolderOf(THiveSettings& S, THiveKind AKind) {
  if (AKind == hkUser) {
    if (S.UserFolder) return *S.UserFolder;
    String env = EnvFolder("KV_REGISTRY_DIR");
    return env.empty() ? DefaultUserFolder() : env;
  }
  if (S.MachineFolder) return *S.MachineFolder;
  return EnvFolder("KV_REGISTRY_MACHINE_DIR");
}

std::shared_ptr<THive> CurrentHive(THiveKind AKind) {
  THiveSettings& S = Settings();
  std::lock_guard<std::mutex> guard(S.Lock);
  String folder = FolderOf(S, AKind);
  std::shared_ptr<THive>& h = S.Hives[AKind];
  if (!h || h->Folder() != folder) h = AKind == hkUser ? std::make_shared<THive>(folder, u"user.db", 0700, false)
                                                       : std::make_shared<THive>(folder, u"machine.db", 0755, true);
  return h;
}

// --- Handles -----------------------------------------------------------------

struct TKeyHandle {
  std::shared_ptr<THive> Hive;
  int64_t KeyId;
  REGSAM Access;
};

struct THandleTable {
  std::mutex Lock;
  std::unordered_map<uintptr_t, TKeyHandle> Open;
  uintptr_t Next = 0x1000;
};

THandleTable& Handles() {
  static THandleTable* LTable = new THandleTable();
  return *LTable;
}

HKEY AddHandle(TKeyHandle AHandle) {
  THandleTable& t = Handles();
  std::lock_guard<std::mutex> guard(t.Lock);
  uintptr_t id = t.Next;
  t.Next += 8;
  t.Open.emplace(id, std::move(AHandle));
  return reinterpret_cast<HKEY>(id);
}

// What a handle stands for: a hive, the key below which Prefix leads (the
// handle's own key when Prefix is empty), and the rights granted.
struct TTarget {
  std::shared_ptr<THive> Hive;
  int64_t KeyId = KRootKeyId;
  std::vector<String> Prefix;
  REGSAM Access = KEY_ALL_ACCESS;
  bool Predefined = false;
};

TTarget Resolve(HKEY AKey) {
  TTarget t;
  if (AKey == HKEY_CURRENT_USER || AKey == HKEY_LOCAL_MACHINE || AKey == HKEY_CLASSES_ROOT) {
    t.Hive = CurrentHive(AKey == HKEY_CURRENT_USER ? hkUser : hkMachine);
    t.Predefined = true;
    if (AKey == HKEY_CLASSES_ROOT) t.Prefix = {u"SOFTWARE", u"Classes"};
    return t;
  }
  THandleTable& table = Handles();
  std::lock_guard<std::mutex> guard(table.Lock);
  auto it = table.Open.find(reinterpret_cast<uintptr_t>(AKey));
  if (it == table.Open.end()) Fail(ERROR_INVALID_HANDLE);
  t.Hive = it->second.Hive;
  t.KeyId = it->second.KeyId;
  t.Access = it->second.Access;
  return t;
}

void Require(const TTarget& T, REGSAM ARights) {
  if ((T.Access & ARights) == 0) Fail(ERROR_ACCESS_DENIED);
}

// --- Key lookups (hive locked, file open) -------------------------------------

int64_t FindChild(THive& H, int64_t AParent, const String& AName) {
  TQuery q(H, "SELECT id FROM keys WHERE parent=?1 AND fold=?2");
  q.Bind(1, AParent).Bind(2, Fold(AName));
  return q.Step() ? q.Int(0) : 0;
}

bool KeyAlive(THive& H, int64_t AId) {
  TQuery q(H, "SELECT 1 FROM keys WHERE id=?1");
  q.Bind(1, AId);
  return q.Step();
}

void Touch(THive& H, int64_t AId) {
  TQuery q(H, "UPDATE keys SET modified=?1 WHERE id=?2");
  q.Bind(1, NowFileTime()).Bind(2, AId);
  q.Run();
}

// Follows APath from AStart; 0 when a key on the way is missing.
int64_t Walk(THive& H, int64_t AStart, const std::vector<String>& APath) {
  int64_t id = AStart;
  for (const String& name : APath) {
    id = FindChild(H, id, name);
    if (!id) return 0;
  }
  return id;
}

// Follows APath from AStart, creating what is missing; ACreated tells whether the last key is new.
int64_t WalkCreate(THive& H, int64_t AStart, const std::vector<String>& APath, StringView AClass, bool& ACreated) {
  int64_t id = AStart;
  ACreated = false;
  for (size_t i = 0; i < APath.size(); ++i) {
    int64_t child = FindChild(H, id, APath[i]);
    if (!child) {
      int64_t now = NowFileTime();
      TQuery q(H, "INSERT INTO keys(parent, name, fold, class, modified) VALUES(?1, ?2, ?3, ?4, ?5)");
      q.Bind(1, id).Bind(2, StringView(APath[i])).Bind(3, Fold(APath[i]));
      q.Bind(4, i + 1 == APath.size() ? AClass : StringView()).Bind(5, now);
      q.Run();
      child = H.LastInsertId();
      Touch(H, id);
      ACreated = i + 1 == APath.size();
    } else {
      ACreated = false;
    }
    id = child;
  }
  return id;
}

// The key a target names, for reading: 0 when it does not exist (an empty
// hive, or a view whose key is missing). Raises ERROR_KEY_DELETED for a
// handle whose key is gone.
int64_t ReadKey(const TTarget& T, bool AOpen) {
  if (!AOpen) {
    if (T.Predefined) return T.Prefix.empty() ? KRootKeyId : 0;
    return T.KeyId;  // opened on a hive that has no file yet: its root
  }
  if (T.Predefined) return Walk(*T.Hive, KRootKeyId, T.Prefix);
  if (!KeyAlive(*T.Hive, T.KeyId)) Fail(ERROR_KEY_DELETED);
  return T.KeyId;
}

// The key a target names, for changing: created along the view's prefix when missing.
int64_t WriteKey(const TTarget& T) {
  if (T.Predefined) {
    bool created;
    return WalkCreate(*T.Hive, KRootKeyId, T.Prefix, StringView(), created);
  }
  if (!KeyAlive(*T.Hive, T.KeyId)) Fail(ERROR_KEY_DELETED);
  return T.KeyId;
}

void DeleteSubtree(THive& H, int64_t AId, bool AKeepRoot) {
  {
    TQuery q(H,
             "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent=sub.id)"
             " DELETE FROM vals WHERE key IN sub");
    q.Bind(1, AId);
    q.Run();
  }
  TQuery q(H,
           "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent=sub.id)"
           " DELETE FROM keys WHERE id IN sub AND (?2 = 0 OR id <> ?1)");
  q.Bind(1, AId).Bind(2, AKeepRoot ? 1 : 0);
  q.Run();
}

int64_t ParentOf(THive& H, int64_t AId) {
  TQuery q(H, "SELECT parent FROM keys WHERE id=?1");
  q.Bind(1, AId);
  return q.Step() && !q.IsNull(0) ? q.Int(0) : 0;
}

// Copies a name into a caller's buffer of *ALength characters (terminator included).
LSTATUS PutName(const String& AName, Char* ABuffer, DWORD* ALength) {
  if (!ABuffer || !ALength) return ERROR_INVALID_PARAMETER;
  if (*ALength <= AName.size()) return ERROR_MORE_DATA;
  std::memcpy(ABuffer, AName.data(), AName.size() * sizeof(Char));
  ABuffer[AName.size()] = 0;
  *ALength = static_cast<DWORD>(AName.size());
  return ERROR_SUCCESS;
}

LSTATUS PutData(const std::string& AData, BYTE* ABuffer, DWORD* ASize) {
  if (!ASize) return ABuffer ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD need = static_cast<DWORD>(AData.size());
  if (ABuffer) {
    if (*ASize < need) {
      *ASize = need;
      return ERROR_MORE_DATA;
    }
    if (need) std::memcpy(ABuffer, AData.data(), need);
  }
  *ASize = need;
  return ERROR_SUCCESS;
}

// Runs a registry call: failures become their code, with their text kept for
// WinRegLastErrorText.
template <class F>
LSTATUS Guard(F&& AWork) {
  LSTATUS rc;
  try {
    rc = AWork();
  } catch (const TRegFailure& f) {
    GLastErrorText = f.Text;
    return static_cast<LSTATUS>(f.Code);
  } catch (const std::bad_alloc&) {
    rc = ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::exception& e) {
    GLastErrorText = Utf8ToString(e.what());
    return static_cast<LSTATUS>(ERROR_REGISTRY_IO_FAILED);
  }
  if (rc != ERROR_SUCCESS) GLastErrorText = SysErrorMessage(static_cast<DWORD>(rc));
  return rc;
}

LSTATUS OpenOrCreate(HKEY AKey, const Char* ASubKey, const Char* AClass, REGSAM ADesired, PHKEY AResult,
                     DWORD* ADisposition, bool ACreate) {
  return Guard([&]() -> LSTATUS {
    if (!AResult) return ERROR_INVALID_PARAMETER;
    *AResult = nullptr;
    std::vector<String> path = SplitPath(ASubKey);
    TTarget t = Resolve(AKey);
    std::vector<String> full = t.Prefix;
    full.insert(full.end(), path.begin(), path.end());
    THive& h = *t.Hive;
    std::lock_guard<std::recursive_mutex> guard(h.Lock);
    int64_t start = t.Predefined ? KRootKeyId : t.KeyId;
    int64_t id = 0;
    bool created = false;
    bool open = h.Ensure(false);
    if (open) {
      id = h.Transaction(false, [&] {
        if (!t.Predefined && !KeyAlive(h, t.KeyId)) Fail(ERROR_KEY_DELETED);
        return Walk(h, start, full);
      });
    } else if (full.empty()) {
      id = start;
    }
    if (!id) {
      if (!ACreate) return ERROR_FILE_NOT_FOUND;
      Require(t, KEY_CREATE_SUB_KEY);
      h.Ensure(true);
      id = h.Transaction(true, [&] {
        if (!t.Predefined && !KeyAlive(h, t.KeyId)) Fail(ERROR_KEY_DELETED);
        return WalkCreate(h, start, full, AClass ? StringView(AClass) : StringView(), created);
      });
    }
    if ((ADesired & KWriteRights) && !h.MayWrite()) return ERROR_ACCESS_DENIED;
    if (ADisposition) *ADisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    REGSAM rights = ADesired & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    *AResult = AddHandle(TKeyHandle{t.Hive, id, rights});
    return ERROR_SUCCESS;
  });
}

}  // namespace

// --- The registry calls -------------------------------------------------------

LSTATUS RegOpenKeyExW(HKEY AKey, const Char* ASubKey, DWORD, REGSAM ADesired, PHKEY AResult) {
  return OpenOrCreate(AKey, ASubKey, nullptr, ADesired, AResult, nullptr, false);
}

LSTATUS RegCreateKeyExW(HKEY AKey, const Char* ASubKey, DWORD, const Char* AClass, DWORD, REGSAM ADesired,
                        const void*, PHKEY AResult, DWORD* ADisposition) {
  return OpenOrCreate(AKey, ASubKey, AClass, ADesired, AResult, ADisposition, true);
}

LSTATUS RegCloseKey(HKEY AKey) {
  if (AKey == HKEY_CURRENT_USER || AKey == HKEY_LOCAL_MACHINE || AKey == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  THandleTable& t = Handles();
  std::lock_guard<std::mutex> guard(t.Lock);
  if (t.Open.erase(reinterpret_cast<uintptr_t>(AKey)) == 0) {
    GLastErrorText = SysErrorMessage(ERROR_INVALID_HANDLE);
    return ERROR_INVALID_HANDLE;
  }
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY AKey, const Char* AValueName, DWORD*, DWORD* AType, BYTE* AData, DWORD* ADataSize) {
  return Guard([&]() -> LSTATUS {
    if (AData && !ADataSize) return ERROR_INVALID_PARAMETER;
    String name = ValueName(AValueName);
    TTarget t = Resolve(AKey);
    Require(t, KEY_QUERY_VALUE);
    THive& h = *t.Hive;
    std::lock_guard<std::recursive_mutex> guard(h.Lock);
    bool open = h.Ensure(false);
    int64_t id = ReadKey(t, open);
    if (!open || !id) return ERROR_FILE_NOT_FOUND;
    TQuery q(h, "SELECT type, data FROM vals WHERE key=?1 AND fold=?2");
    q.Bind(1, id).Bind(2, Fold(name));
    if (!q.Step()) return ERROR_FILE_NOT_FOUND;
    if (AType) *AType = static_cast<DWORD>(q.Int(0));
    return PutData(q.Blob(1), AData, ADataSize);
  });
}

LSTATUS RegSetValueExW(HKEY AKey, const Char* AValueName, DWORD, DWORD AType, const BYTE* AData, DWORD ADataSize) {
  return Guard([&]() -> LSTATUS {
    if (!AData && ADataSize) return ERROR_INVALID_PARAMETER;
    String name = ValueName(AValueName);
    TTarget t = Resolve(AKey);
    Require(t, KEY_SET_VALUE);
    THive& h = *t.Hive;
    std::lock_guard<std::recursive_mutex> guard(h.Lock);
    h.Ensure(true);
    h.Transaction(true, [&] {
      int64_t id = WriteKey(t);
      TQuery q(h,
               "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
               " ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
      q.Bind(1, id).Bind(2, StringView(name)).Bind(3, Fold(name)).Bind(4, static_cast<int64_t>(AType));
      q.BindBlob(5, AData, ADataSize);
      q.Run();
      Touch(h, id);
    });
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteValueW(HKEY AKey, const Char* AValueName) {
  return Guard([&]() -> LSTATUS {
    String name = ValueName(AValueName);
    TTarget t = Resolve(AKey);
    Require(t, KEY_SET_VALUE);
    THive& h = *t.Hive;
    std::lock_guard<std::recursive_mutex> guard(h.Lock);
    if (!h.Ensure(false) || (t.Predefined && !ReadKey(t, true))) return ERROR_FILE_NOT_FOUND;
    h.Ensure(true);
    return h.Transaction(true, [&]() -> LSTATUS {
      int64_t id = WriteKey(t);
      TQuery q(h, "DELETE FROM vals WHERE key=?1 AND fold=?2");
      q.Bind(1, id).Bind(2, Fold(name));
      q.Run();
      if (h.Changes() == 0) return ERROR_FILE_NOT_FOUND;
      Touch(h, id);
      return ERROR_SUCCESS;
    });
  });
}

namespace {

LSTATUS DeleteKey(HKEY AKey, const Char* ASubKey, bool ATree) {
  return Guard([&]() -> LSTATUS {
    std::vector<String> path = SplitPath(ASubKey);
    TTarget t = Resolve(AKey);
    if (!(t.Access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE))) return ERROR_ACCESS_DENIED;
    THive& h = *t.Hive;
    std::lock_guard<std::recursive_mutex> guard(h.Lock);
    if (!h.Ensure(false)) return ATree && path.empty() && !t.Prefix.size() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    if (!h.MayWrite()) return ERROR_ACCESS_DENIED;
    return h.Transaction(true, [&]() -> LSTATUS {
      int64_t base = ReadKey(t, true);
      if (!base) return ERROR_FILE_NOT_FOUND;
      int64_t id = Walk(h, base, path);
      if (!id) return ERROR_FILE_NOT_FOUND;
      if (ATree && path.empty()) {
        DeleteSubtree(h, id, true);
        Touch(h, id);
        return ERROR_SUCCESS;
      }
      if (id == KRootKeyId || (path.empty() && t.Predefined)) return ERROR_ACCESS_DENIED;
      if (!ATree) {
        TQuery q(h, "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1");
        q.Bind(1, id);
        if (q.Step()) return ERROR_ACCESS_DENIED;
      }
      int64_t parent = ParentOf(h, id);
      DeleteSubtree(h, id, false);
      if (parent) Touch(h, parent);
      return ERROR_SUCCESS;
    });
  });
}

}  // namespace

LSTATUS RegDeleteKeyW(HKEY AKey, const Char* ASubKey) { return DeleteKey(AKey, ASubKey, false); }

LSTATUS RegDeleteTreeW(HKEY AKey, const Char* ASubKey) { return DeleteKey(AKey, ASubKey, true); }

LSTATUS RegEnumKeyExW(HKEY AKey, DWORD AIndex, Char* AName, DWORD* ANameLength, DWORD*, Char* AClass,
                      DWORD* AClassLength, FILETIME* ALastWriteTime) {
  return Guard([&]() -> LSTATUS {
    if (!AName || !ANameLength) return ERROR_INVALID_PARAMETER;
    TTarget t = Resolve(AKey);
    Require(t, KEY_ENUMERATE_SUB_KEYS);
    THive& h = *t.Hive;
    std::lock_guard<std::recursive_mutex> guard(h.Lock);
    bool open = h.Ensure(false);
    int64_t id = ReadKey(t, open);
    if (!open || !id) return ERROR_NO_MORE_ITEMS;
    int64_t child;
    {
      // The index alone finds the n-th subkey; its row is read only then.
      TQuery q(h, "SELECT id FROM keys WHERE parent=?1 ORDER BY fold LIMIT 1 OFFSET ?2");
      q.Bind(1, id).Bind(2, static_cast<int64_t>(AIndex));
      if (!q.Step()) return ERROR_NO_MORE_ITEMS;
      child = q.Int(0);
    }
    TQuery q(h, "SELECT name, class, modified FROM keys WHERE id=?1");
    q.Bind(1, child);
    if (!q.Step()) return ERROR_NO_MORE_ITEMS;
    LSTATUS rc = PutName(q.Text16(0), AName, ANameLength);
    if (rc != ERROR_SUCCESS) return rc;
    if (AClass) {
      rc = PutName(q.Text16(1), AClass, AClassLength);
      if (rc != ERROR_SUCCESS) return rc;
    }
    PutFileTime(ALastWriteTime, q.Int(2));
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValueW(HKEY AKey, DWORD AIndex, Char* AValueName, DWORD* AValueNameLength, DWORD*, DWORD* AType,
                      BYTE* AData, DWORD* ADataSize) {
  return Guard([&]() -> LSTATUS {
    if (!AValueName || !AValueNameLength || (AData && !ADataSize)) return ERROR_INVALID_PARAMETER;
    TTarget t = Resolve(AKey);
    Require(t, KEY_QUERY_VALUE);
    THive& h = *t.Hive;
    std::lock_guard<std::recursive_mutex> guard(h.Lock);
    bool open = h.Ensure(false);
    int64_t id = ReadKey(t, open);
    if (!open || !id) return ERROR_NO_MORE_ITEMS;
    int64_t value;
    {
      // The index alone finds the n-th value; its data is read only when asked for.
      TQuery q(h, "SELECT id FROM vals WHERE key=?1 ORDER BY id LIMIT 1 OFFSET ?2");
      q.Bind(1, id).Bind(2, static_cast<int64_t>(AIndex));
      if (!q.Step()) return ERROR_NO_MORE_ITEMS;
      value = q.Int(0);
    }
    TQuery q(h, AData ? "SELECT name, type, data FROM vals WHERE id=?1"
                      : "SELECT name, type, length(data) FROM vals WHERE id=?1");
    q.Bind(1, value);
    if (!q.Step()) return ERROR_NO_MORE_ITEMS;
    LSTATUS rc = PutName(q.Text16(0), AValueName, AValueNameLength);
    if (rc != ERROR_SUCCESS) return rc;
    if (AType) *AType = static_cast<DWORD>(q.Int(1));
    if (!AData) {
      if (ADataSize) *ADataSize = static_cast<DWORD>(q.Int(2));
      return ERROR_SUCCESS;
    }
    return PutData(q.Blob(2), AData, ADataSize);
  });
}

LSTATUS RegQueryInfoKeyW(HKEY AKey, Char* AClass, DWORD* AClassLength, DWORD*, DWORD* ASubKeys,
                         DWORD* AMaxSubKeyLength, DWORD* AMaxClassLength, DWORD* AValues,
                         DWORD* AMaxValueNameLength, DWORD* AMaxValueLength, DWORD* ASecurityDescriptor,
                         FILETIME* ALastWriteTime) {
  return Guard([&]() -> LSTATUS {
    TTarget t = Resolve(AKey);
    Require(t, KEY_QUERY_VALUE);
    THive& h = *t.Hive;
    std::lock_guard<std::recursive_mutex> guard(h.Lock);
    bool open = h.Ensure(false);
    int64_t keys = 0, maxKey = 0, maxClass = 0, values = 0, maxName = 0, maxData = 0, modified = 0;
    String cls;
    auto read = [&] {
      int64_t id = ReadKey(t, open);
      if (!open || !id) return;
      {
        TQuery q(h, "SELECT class, modified FROM keys WHERE id=?1");
        q.Bind(1, id);
        if (q.Step()) {
          cls = q.Text16(0);
          modified = q.Int(1);
        }
      }
      {
        TQuery q(h,
                 "SELECT count(*), coalesce(max(length(name)), 0), coalesce(max(length(class)), 0)"
                 " FROM keys WHERE parent=?1");
        q.Bind(1, id);
        if (q.Step()) {
          keys = q.Int(0);
          maxKey = q.Int(1) / 2;
          maxClass = q.Int(2) / 2;
        }
      }
      TQuery q(h,
               "SELECT count(*), coalesce(max(length(name)), 0), coalesce(max(length(data)), 0)"
               " FROM vals WHERE key=?1");
      q.Bind(1, id);
      if (q.Step()) {
        values = q.Int(0);
        maxName = q.Int(1) / 2;
        maxData = q.Int(2);
      }
    };
    if (open)
      h.Transaction(false, read);
    else
      read();
    if (AClass) {
      LSTATUS rc = PutName(cls, AClass, AClassLength);
      if (rc != ERROR_SUCCESS) return rc;
    } else if (AClassLength) {
      *AClassLength = static_cast<DWORD>(cls.size());
    }
    if (ASubKeys) *ASubKeys = static_cast<DWORD>(keys);
    if (AMaxSubKeyLength) *AMaxSubKeyLength = static_cast<DWORD>(maxKey);
    if (AMaxClassLength) *AMaxClassLength = static_cast<DWORD>(maxClass);
    if (AValues) *AValues = static_cast<DWORD>(values);
    if (AMaxValueNameLength) *AMaxValueNameLength = static_cast<DWORD>(maxName);
    if (AMaxValueLength) *AMaxValueLength = static_cast<DWORD>(maxData);
    if (ASecurityDescriptor) *ASecurityDescriptor = 0;
    PutFileTime(ALastWriteTime, modified);
    return ERROR_SUCCESS;
  });
}

// --- Settings -------------------------------------------------------------------

void WinRegTransaction(HKEY AKey, bool AWrite, const std::function<void()>& AWork) {
  std::shared_ptr<THive> LHive;
  try {
    LHive = Resolve(AKey).Hive;
  } catch (const TRegFailure& f) {
    GLastErrorText = f.Text;
    throw ERegistryException(f.Text);
  }
  std::lock_guard<std::recursive_mutex> LGuard(LHive->Lock);
  if (LHive->FOuter > 0) return AWork();
  bool LOpen = false;
  try {
    LOpen = LHive->Ensure(AWrite);
  } catch (const TRegFailure&) {
    // A hive that cannot be opened so: the calls of AWork meet the failure
    // each in its own way, as without a transaction.
  }
  // No file yet: nothing another process could change under the reads.
  if (!LOpen) return AWork();
  THive& h = *LHive;
  try {
    h.Transaction(AWrite, [&] {
      ++h.FOuter;
      try {
        AWork();
      } catch (...) {
        --h.FOuter;
        throw;
      }
      --h.FOuter;
    });
  } catch (const TRegFailure& f) {
    GLastErrorText = f.Text;
    throw ERegistryException(f.Text);
  }
}

void WinRegSetUserHiveFolder(const String& AFolder) {
  THiveSettings& S = Settings();
  std::lock_guard<std::mutex> guard(S.Lock);
  if (AFolder.empty())
    S.UserFolder.reset();
  else
    S.UserFolder = AFolder;
  S.Hives[hkUser].reset();
}

void WinRegSetMachineHiveFolder(const String& AFolder) {
  THiveSettings& S = Settings();
  std::lock_guard<std::mutex> guard(S.Lock);
  if (AFolder.empty())
    S.MachineFolder.reset();
  else
    S.MachineFolder = AFolder;
  S.Hives[hkMachine].reset();
}

void WinRegUnsetMachineHive() {
  THiveSettings& S = Settings();
  std::lock_guard<std::mutex> guard(S.Lock);
  S.MachineFolder = String();
  S.Hives[hkMachine].reset();
}

String WinRegUserHiveFolder() {
  THiveSettings& S = Settings();
  std::lock_guard<std::mutex> guard(S.Lock);
  return FolderOf(S, hkUser);
}

String WinRegMachineHiveFolder() {
  THiveSettings& S = Settings();
  std::lock_guard<std::mutex> guard(S.Lock);
  return FolderOf(S, hkMachine);
}

String WinRegLastErrorText() { return GLastErrorText; }

KV_EXCEPTION_DEFINITION(ERegistryException, u"System.Win.Registry")

}  // namespace Korvane
