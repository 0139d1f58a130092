#include "history/version_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

namespace pw::history {
namespace {

// The layout this program writes, in PRAGMA user_version; a later layout migrates from it.
constexpr int kSchemaVersion = 1;
// How long a write waits while another process writes.
constexpr int kBusyTimeoutMs = 5000;
// No text is ever expanded past this, whatever a damaged row claims.
constexpr std::int64_t kMaxTextSize = 1LL << 30;
constexpr int kCompressionLevel = 3;

// The space row is kept by the triggers in the same transactions as the versions, so the
// total never needs a pass over every row.
constexpr const char* kSchema = R"sql(
CREATE TABLE versions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  url TEXT NOT NULL,
  fetched_at INTEGER NOT NULL,
  status_line TEXT NOT NULL,
  content_type TEXT NOT NULL,
  size INTEGER NOT NULL,
  stored_size INTEGER NOT NULL,
  words_added INTEGER NOT NULL,
  words_removed INTEGER NOT NULL,
  first_added_words TEXT NOT NULL,
  body BLOB NOT NULL);
CREATE INDEX versions_by_url ON versions(url, id);
CREATE TABLE rules(url TEXT PRIMARY KEY, rules TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE space(bytes INTEGER NOT NULL);
INSERT INTO space VALUES(0);
CREATE TRIGGER version_added AFTER INSERT ON versions BEGIN
  UPDATE space SET bytes = bytes + NEW.stored_size;
END;
CREATE TRIGGER version_removed AFTER DELETE ON versions BEGIN
  UPDATE space SET bytes = bytes - OLD.stored_size;
END;
)sql";

// A prepared statement, finalized on destruction. Every value from outside is bound.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) statement_ = nullptr;
  }
  // A statement prepared once and kept by its owner (may be null): reset, not finalized.
  explicit Statement(sqlite3_stmt* kept) : statement_(kept), kept_(true) {}
  ~Statement() {
    if (kept_) {
      Reset();
    } else {
      sqlite3_finalize(statement_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return statement_ != nullptr; }
  // Binding copies the bytes, so the values need not outlive the call.
  bool Bind(int index, std::string_view text) {
    return ok() && sqlite3_bind_text64(statement_, index, text.data(), text.size(),
                                       SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
  }
  bool BindBlob(int index, std::string_view bytes) {
    return ok() && sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(),
                                       SQLITE_TRANSIENT) == SQLITE_OK;
  }
  bool Bind(int index, std::int64_t value) {
    return ok() && sqlite3_bind_int64(statement_, index, value) == SQLITE_OK;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return ok() ? sqlite3_step(statement_) : SQLITE_ERROR; }
  // Runs a statement that returns no rows to its end.
  bool Run() { return Step() == SQLITE_DONE; }
  void Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  std::int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
  // Valid until the next step.
  std::string_view View(int column) const {
    const auto* text = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return text == nullptr ? std::string_view()
                           : std::string_view(text, static_cast<std::size_t>(size));
  }
  std::string Text(int column) const {
    const auto* text = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(size));
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
  bool kept_ = false;
};

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The reason for a failure with this result code and system error, in the few words the
// window's status bar and the cli show.
std::string ReasonFor(int code, int system_error, const char* message) {
  switch (system_error) {
    case ENOSPC:
    case EDQUOT:
      return "disk full";
    case EFBIG:
      return "file too large";
    case EROFS:
    case EACCES:
    case EPERM:
      return "read-only folder";
    default:
      break;
  }
  switch (code & 0xff) {
    case SQLITE_FULL:
      return "disk full";
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return "read-only folder";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "locked by another program";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return "damaged";
    case SQLITE_NOMEM:
      return "out of memory";
    default:
      break;
  }
  if (system_error != 0) return std::strerror(system_error);
  return message != nullptr && *message != '\0' ? message : sqlite3_errstr(code);
}

// `failed_errno` is errno right after the failed call: SQLite keeps the system's error of a
// failed write only until its rollback, which makes calls of its own.
std::string ReasonFor(sqlite3* db, int failed_errno = 0) {
  const int code = sqlite3_extended_errcode(db);
  int system_error = sqlite3_system_errno(db);
  const int primary = code & 0xff;
  if (system_error == 0 && (primary == SQLITE_IOERR || primary == SQLITE_FULL)) {
    system_error = failed_errno;
  }
  return ReasonFor(code, system_error, sqlite3_errmsg(db));
}

void Close(sqlite3* db) { sqlite3_close_v2(db); }

// Opens one connection with the settings every connection of the store has. Null, with the
// reason in `reason`, when the file cannot be opened at all.
sqlite3* Connect(const std::string& path, std::string* reason) {
  sqlite3* db = nullptr;
  // The store's own mutexes serialize the use of each connection.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    *reason = db != nullptr ? ReasonFor(db) : "out of memory";
    Close(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return db;
}

constexpr const char* kInsertVersion =
    "INSERT INTO versions(url, fetched_at, status_line, content_type, size, stored_size, "
    "words_added, words_removed, first_added_words, body) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// Runs `insert` (kInsertVersion) for one version whose text compressed to `stored`.
bool InsertVersion(Statement& insert, std::string_view url, const Version& version,
                   const Summary& summary, std::string_view stored) {
  return insert.Bind(1, url) && insert.Bind(2, version.fetched_at) &&
         insert.Bind(3, version.status_line) && insert.Bind(4, version.content_type) &&
         insert.Bind(5, static_cast<std::int64_t>(version.body.size())) &&
         insert.Bind(6, static_cast<std::int64_t>(stored.size())) &&
         insert.Bind(7, std::int64_t{summary.words_added}) &&
         insert.Bind(8, std::int64_t{summary.words_removed}) &&
         insert.Bind(9, summary.first_added_words) && insert.BindBlob(10, stored) && insert.Run();
}

enum class Check { kOk, kDamaged, kFailed };

Check RunCheck(sqlite3* db, std::string* reason);

// Reads the schema alone: a file that is not a database, or whose first pages are not, is
// damaged; a database that cannot be read now (locked, unreadable) failed. Damage further in
// shows at the read that meets it.
Check ReadSchema(sqlite3* db, std::string* reason) {
  Statement schema(db, "SELECT count(*) FROM sqlite_master");
  const int step = schema.ok() ? schema.Step() : sqlite3_extended_errcode(db);
  if (step == SQLITE_ROW) return Check::kOk;
  const int code = sqlite3_extended_errcode(db) & 0xff;
  if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) return Check::kDamaged;
  *reason = ReasonFor(db);
  return Check::kFailed;
}

// Reads the whole database once: a file that is not a database, or whose pages do not fit
// together, is damaged; a database that cannot be read now (locked, unreadable) failed.
Check CheckDatabase(sqlite3* db, std::string* reason) {
  // A damaged database's log is moved aside with it, so closing this connection must not
  // delete it; once the check passes, the last connection to close deletes it again.
  int persist = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  const Check result = RunCheck(db, reason);
  if (result == Check::kOk) {
    persist = 0;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  }
  return result;
}

Check RunCheck(sqlite3* db, std::string* reason) {
  Statement check(db, "PRAGMA quick_check");
  int step = check.ok() ? check.Step() : sqlite3_extended_errcode(db);
  if (step == SQLITE_ROW) {
    if (check.Text(0) == "ok") return Check::kOk;
    return Check::kDamaged;
  }
  if (step == SQLITE_DONE) return Check::kDamaged;
  const int code = sqlite3_extended_errcode(db) & 0xff;
  if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) return Check::kDamaged;
  *reason = ReasonFor(db);
  return Check::kFailed;
}

// The users' lock beside the database, an open file description lock (so that two stores
// of one process see each other too): every store holds it shared while it is open, and the
// one that opens the database alone holds it whole until it has checked it, so that no
// other opens a file that may yet be moved aside.
class UseLock {
 public:
  // How long an Open waits for another program's check of the database.
  static constexpr std::chrono::seconds kCheckWait{60};
  enum class State {
    kAlone,     // no other store has the database open
    kShared,    // another has it open, checked
    kNone,      // no lock file to be had (a folder that cannot be written)
    kTimedOut,  // another's check of it did not end in time
  };

  explicit UseLock(const std::string& path) {
    fd_ = ::open((path + "-users").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    if (Lock(F_WRLCK)) {
      state_ = State::kAlone;
      return;
    }
    // Another store has it open, or is checking it: it is whole once that check is done.
    const auto until = std::chrono::steady_clock::now() + kCheckWait;
    while (!Lock(F_RDLCK)) {
      if ((errno != EAGAIN && errno != EACCES) || std::chrono::steady_clock::now() > until) {
        state_ = errno == EAGAIN || errno == EACCES ? State::kTimedOut : State::kNone;
        ::close(std::exchange(fd_, -1));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    state_ = State::kShared;
  }
  ~UseLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  UseLock(const UseLock&) = delete;
  UseLock& operator=(const UseLock&) = delete;

  State state() const { return state_; }
  // Held shared from now on (a change that no other store can slip into), the descriptor
  // handed to the caller to close; -1 without a lock.
  int Share() {
    if (state_ == State::kAlone) Lock(F_RDLCK);
    return std::exchange(fd_, -1);
  }

 private:
  bool Lock(short type) {
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    return ::fcntl(fd_, F_OFD_SETLK, &region) == 0;
  }

  int fd_ = -1;
  State state_ = State::kNone;
};

// Whether the last program to use the database ended without closing it: SQLite removes
// the log (or, without the write-ahead log, the journal) when the last connection closes.
bool EndedUncleanly(const std::string& path) {
  std::error_code error;
  for (const char* suffix : {"-wal", "-journal"}) {
    if (std::filesystem::symlink_status(path + suffix, error).type() !=
        std::filesystem::file_type::not_found) {
      return true;
    }
  }
  return false;
}

// "history.sqlite.damaged-20261219-203000", made unique with "-2", "-3"... beside it.
std::string DamagedName(const std::string& path) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = path + ".damaged-" + stamp;
  std::string name = base;
  std::error_code error;
  for (int n = 2;
       std::filesystem::symlink_status(name, error).type() != std::filesystem::file_type::not_found;
       ++n) {
    name = base + "-" + std::to_string(n);
  }
  return name;
}

// Renames the damaged database and its log files out of the way, so that nothing of them is
// ever overwritten. False, with the reason, when the database itself could not be moved.
bool MoveDamagedAside(const std::string& path, std::string* moved_to, std::string* reason) {
  *moved_to = DamagedName(path);
  if (std::rename(path.c_str(), moved_to->c_str()) != 0) {
    *reason = ReasonFor(SQLITE_CANTOPEN, errno, nullptr);
    return false;
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string from = path + suffix;
    const std::string to = *moved_to + suffix;
    // A missing log file is the usual case; a log that cannot be moved would be applied to
    // the new database, so it is removed instead.
    if (std::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) ::unlink(from.c_str());
  }
  return true;
}

// The layout version of the connection's database, or -1 (with the reason) when unreadable.
std::int64_t SchemaVersion(sqlite3* db, std::string* reason) {
  Statement version(db, "PRAGMA user_version");
  if (version.Step() != SQLITE_ROW) {
    *reason = ReasonFor(db);
    return -1;
  }
  return version.Int(0);
}

// Brings a connection's database to this program's layout, creating it when it is new. A
// database of a newer layout is refused before anything is written to it.
bool Prepare(sqlite3* db, std::string* reason) {
  auto fail = [&] {
    *reason = ReasonFor(db);
    if (sqlite3_get_autocommit(db) == 0) Exec(db, "ROLLBACK");
    return false;
  };
  std::int64_t found = SchemaVersion(db, reason);
  if (found < 0) return false;
  if (found > kSchemaVersion) {
    *reason = "made by a newer version of Pagewarden";
    return false;
  }
  // In write-ahead mode NORMAL loses no consistency on a crash, only the last commits on a
  // power cut. A new database is made without waiting for the disk (its vacuum mode, the
  // switch to the log and its tables took three synced transactions, 12 to 24 ms of a
  // cli's first scan): a power cut meanwhile can only damage a history that holds nothing
  // yet, which the next opening moves aside.
  if (!Exec(db, found == 0 ? "PRAGMA synchronous = OFF" : "PRAGMA synchronous = NORMAL")) {
    return fail();
  }
  // Free pages are given back to the file system when history is forgotten; this can only
  // be chosen before the first table is made.
  if (found == 0 && !Exec(db, "PRAGMA auto_vacuum = INCREMENTAL")) return fail();
  {
    Statement journal(db, "PRAGMA journal_mode = WAL");
    if (journal.Step() != SQLITE_ROW) return fail();
    // A file system without shared memory keeps the rollback journal: one writer at a time,
    // but just as safe.
  }
  if (found == kSchemaVersion) return true;
  // Another program may be making the same new database: the layout is made once, in one
  // transaction that both wait for.
  if (!Exec(db, "BEGIN IMMEDIATE")) return fail();
  found = SchemaVersion(db, reason);
  if (found < 0) return fail();
  if (found == 0) {
    if (!Exec(db, kSchema)) return fail();
    if (!Exec(db, "PRAGMA user_version = 1")) return fail();
  }
  if (!Exec(db, "COMMIT")) return fail();
  return Exec(db, "PRAGMA synchronous = NORMAL") || fail();
}

// One compression context per thread, made at its first text and kept: making one for
// every text costs more than compressing a small page.
class ThreadCompressor {
 public:
  ThreadCompressor() = default;
  ~ThreadCompressor() { ZSTD_freeCCtx(context_); }
  ThreadCompressor(const ThreadCompressor&) = delete;
  ThreadCompressor& operator=(const ThreadCompressor&) = delete;
  ZSTD_CCtx* context() {
    if (context_ == nullptr) context_ = ZSTD_createCCtx();
    return context_;
  }

 private:
  ZSTD_CCtx* context_ = nullptr;
};

std::string Compress(std::string_view text, bool* ok) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  thread_local ThreadCompressor compressor;
  ZSTD_CCtx* context = compressor.context();
  std::size_t size = 0;
  // The frame keeps the text's size and a checksum, so damage shows when it is read back.
  // The parameters are set anew each time: a failed compression may leave others.
  *ok =
      context != nullptr &&
      !ZSTD_isError(ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters)) &&
      !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kCompressionLevel)) &&
      !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1)) &&
      !ZSTD_isError(size =
                        ZSTD_compress2(context, out.data(), out.size(), text.data(), text.size()));
  out.resize(*ok ? size : 0);
  return out;
}

// The text of a stored version, or nothing when the bytes do not expand to exactly the
// `size` recorded beside them with a matching checksum.
std::optional<std::string> Expand(const std::string& stored, std::int64_t size) {
  if (size < 0 || size > kMaxTextSize) return std::nullopt;
  const unsigned long long claimed = ZSTD_getFrameContentSize(stored.data(), stored.size());
  if (claimed != static_cast<unsigned long long>(size)) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  const std::size_t got = ZSTD_decompress(text.data(), text.size(), stored.data(), stored.size());
  if (ZSTD_isError(got) || got != text.size()) return std::nullopt;
  return text;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') return home;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/tmp";
}

}  // namespace

std::string DefaultPath() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const std::string folder = data_home != nullptr && *data_home == '/'
                                 ? std::string(data_home)
                                 : HomeFolder() + "/.local/share";
  return folder + "/pagewarden/history.sqlite";
}

OpenResult VersionStore::Open(const std::string& path, Limits limits) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  OpenResult result = OpenIn(path, parent, limits);
  // SQLite falls back to opening a file it may not write for reading, and then names
  // whatever failed next (a missing -shm file); the folder is the cause to report.
  const std::string folder = parent.empty() ? "." : parent.string();
  if (result.store == nullptr && ::access(folder.c_str(), W_OK) != 0 &&
      (errno == EROFS || errno == EACCES || errno == EPERM)) {
    result.reason = "read-only folder";
  }
  return result;
}

OpenResult VersionStore::OpenIn(const std::string& path, const std::filesystem::path& parent,
                                Limits limits) {
  OpenResult result;
  std::error_code error;
  if (!parent.empty() && !std::filesystem::is_directory(parent, error)) {
    std::filesystem::create_directories(parent, error);
    if (error) {
      result.reason = ReasonFor(SQLITE_CANTOPEN, error.value(), nullptr);
      return result;
    }
  }
  UseLock users(path);
  if (users.state() == UseLock::State::kTimedOut) {
    result.reason = "locked by another program";
    return result;
  }
  // Pages written whole stay whole at any end; a full read is for the damage (a disk's
  // fault, a power cut mid-write, a bad copy) that comes with an end that was not clean,
  // and only the first to open the database after one makes it.
  const bool check_all = users.state() != UseLock::State::kShared && EndedUncleanly(path);
  sqlite3* writer = Connect(path, &result.reason);
  if (writer == nullptr) return result;
  switch (check_all ? CheckDatabase(writer, &result.reason) : ReadSchema(writer, &result.reason)) {
    case Check::kOk:
      break;
    case Check::kFailed:
      Close(writer);
      return result;
    case Check::kDamaged: {
      Close(writer);
      std::string moved_to;
      if (!MoveDamagedAside(path, &moved_to, &result.reason)) {
        result.reason = "damaged, and could not be moved aside: " + result.reason;
        return result;
      }
      result.reason = "damaged; kept as " + std::filesystem::path(moved_to).filename().string();
      std::string failure;
      writer = Connect(path, &failure);
      if (writer == nullptr) {
        result.reason += "; " + failure;
        return result;
      }
      break;
    }
  }
  // A failure after a damaged database was moved aside still says where it went.
  auto failed = [&](const std::string& failure) {
    result.reason = result.reason.empty() ? failure : result.reason + "; " + failure;
    return std::move(result);
  };
  std::string failure;
  if (!Prepare(writer, &failure)) {
    Close(writer);
    return failed(failure);
  }
  sqlite3* reader = Connect(path, &failure);
  if (reader == nullptr || !Exec(reader, "PRAGMA query_only = 1")) {
    if (reader != nullptr) failure = ReasonFor(reader);
    Close(reader);
    Close(writer);
    return failed(failure);
  }
  if (!result.reason.empty()) result.reason += ", a new history was started";
  result.store.reset(new VersionStore(path, writer, reader, users.Share(), limits));
  // Limits lowered since the last run apply at once.
  result.store->Write([&] { return result.store->Prune(nullptr, 0); });
  return result;
}

VersionStore::VersionStore(std::string path, sqlite3* writer, sqlite3* reader, int users_fd,
                           Limits limits)
    : path_(std::move(path)), writer_(writer), reader_(reader), users_fd_(users_fd) {
  limits.versions_per_page = std::max(limits.versions_per_page, 1);
  limits.total_bytes = std::max<std::int64_t>(limits.total_bytes, 0);
  limits_ = limits;
}

VersionStore::~VersionStore() {
  sqlite3_finalize(latest_);
  Close(reader_);
  Close(writer_);
  // Let go once the log is gone: the next to open alone finds a clean end.
  if (users_fd_ >= 0) ::close(users_fd_);
}

void VersionStore::NoteFailure(const std::string& reason, std::string* out) {
  if (out != nullptr) *out = reason;
  std::lock_guard lock(state_mutex_);
  last_error_ = reason;
}

bool VersionStore::Write(const std::function<bool()>& body, std::string* reason) {
  std::lock_guard lock(write_mutex_);
  if (!Exec(writer_, "BEGIN IMMEDIATE")) {
    NoteFailure(ReasonFor(writer_), reason);
    return false;
  }
  errno = 0;
  if (body() && Exec(writer_, "COMMIT")) return true;
  // The reason first: the rollback sets an error of its own.
  NoteFailure(ReasonFor(writer_, errno), reason);
  if (sqlite3_get_autocommit(writer_) == 0) Exec(writer_, "ROLLBACK");
  return false;
}

bool VersionStore::Prune(const std::string_view* url, std::int64_t keep) {
  const Limits limits = CurrentLimits();
  // Everything up to the newest one past the count.
  Statement remove(writer_,
                   "DELETE FROM versions WHERE url = ?1 AND id <= (SELECT id FROM versions "
                   "WHERE url = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2)");
  std::vector<std::string> over;
  if (url != nullptr) {
    over.emplace_back(*url);
  } else {
    // Every open asks this, and nearly always no page is over: the counts come from the
    // index alone, where numbering every version of every page took 20 ms at each start
    // with 10,000 versions.
    Statement counts(writer_, "SELECT url FROM versions GROUP BY url HAVING count(*) > ?1");
    if (!counts.Bind(1, std::int64_t{limits.versions_per_page})) return false;
    int step = SQLITE_DONE;
    while ((step = counts.Step()) == SQLITE_ROW) over.push_back(counts.Text(0));
    if (step != SQLITE_DONE) return false;
  }
  for (const std::string& page : over) {
    if (!remove.Bind(1, page) || !remove.Bind(2, std::int64_t{limits.versions_per_page}) ||
        !remove.Run()) {
      return false;
    }
    remove.Reset();
  }
  return PruneTotal(keep);
}

bool VersionStore::PruneTotal(std::int64_t keep) {
  const Limits limits = CurrentLimits();
  Statement space(writer_, "SELECT bytes FROM space");
  if (space.Step() != SQLITE_ROW) return false;
  std::int64_t over = space.Int(0) - limits.total_bytes;
  if (over <= 0) return true;
  std::vector<std::int64_t> oldest;
  {
    Statement list(writer_, "SELECT id, stored_size FROM versions WHERE id <> ?1 ORDER BY id");
    if (!list.Bind(1, keep)) return false;
    int step = SQLITE_DONE;
    while (over > 0 && (step = list.Step()) == SQLITE_ROW) {
      oldest.push_back(list.Int(0));
      over -= list.Int(1);
    }
    if (step != SQLITE_ROW && step != SQLITE_DONE) return false;
  }
  Statement remove(writer_, "DELETE FROM versions WHERE id = ?1");
  for (const std::int64_t id : oldest) {
    if (!remove.Bind(1, id) || !remove.Run()) return false;
    remove.Reset();
  }
  return true;
}

bool VersionStore::Add(std::string_view url, const Version& version, const Summary& summary,
                       std::string* reason) {
  bool compressed = false;
  const std::string stored = Compress(version.body, &compressed);
  if (!compressed) {
    NoteFailure("out of memory", reason);
    return false;
  }
  return Write(
      [&] {
        Statement insert(writer_, kInsertVersion);
        if (!InsertVersion(insert, url, version, summary, stored)) return false;
        return Prune(&url, sqlite3_last_insert_rowid(writer_));
      },
      reason);
}

bool VersionStore::AddAll(std::span<const NewVersion> versions, std::string* reason) {
  if (versions.empty()) return true;
  std::vector<std::string> stored(versions.size());
  for (std::size_t i = 0; i < versions.size(); ++i) {
    bool compressed = false;
    stored[i] = Compress(versions[i].version.body, &compressed);
    if (!compressed) {
      NoteFailure("out of memory", reason);
      return false;
    }
  }
  const int per_page = CurrentLimits().versions_per_page;
  return Write(
      [&] {
        Statement insert(writer_, kInsertVersion);
        Statement remove(writer_,
                         "DELETE FROM versions WHERE url = ?1 AND id <= (SELECT id FROM versions "
                         "WHERE url = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2)");
        for (std::size_t i = 0; i < versions.size(); ++i) {
          const NewVersion& added = versions[i];
          if (!InsertVersion(insert, added.url, added.version, added.summary, stored[i])) {
            return false;
          }
          insert.Reset();
          if (!remove.Bind(1, added.url) || !remove.Bind(2, std::int64_t{per_page}) ||
              !remove.Run()) {
            return false;
          }
          remove.Reset();
        }
        return PruneTotal(sqlite3_last_insert_rowid(writer_));
      },
      reason);
}

std::vector<VersionInfo> VersionStore::Versions(std::string_view url) {
  std::vector<VersionInfo> versions;
  std::lock_guard lock(read_mutex_);
  Statement list(reader_,
                 "SELECT id, fetched_at, status_line, content_type, size, words_added, "
                 "words_removed, first_added_words FROM versions WHERE url = ?1 ORDER BY id");
  if (!list.Bind(1, url)) {
    NoteFailure(ReasonFor(reader_), nullptr);
    return versions;
  }
  int step = SQLITE_DONE;
  while ((step = list.Step()) == SQLITE_ROW) {
    VersionInfo& info = versions.emplace_back();
    info.id = list.Int(0);
    info.fetched_at = list.Int(1);
    info.status_line = list.Text(2);
    info.content_type = list.Text(3);
    info.size = list.Int(4);
    info.summary.words_added = static_cast<int>(list.Int(5));
    info.summary.words_removed = static_cast<int>(list.Int(6));
    info.summary.first_added_words = list.Text(7);
  }
  if (step != SQLITE_DONE) {
    NoteFailure(ReasonFor(reader_), nullptr);
    versions.clear();
  }
  return versions;
}

namespace {

// The version in the row that `select` (fetched_at, status_line, content_type, size, body)
// stands on; its text still compressed in `stored`.
void TakeRow(const Statement& select, Version* version, std::int64_t* size, std::string* stored) {
  version->fetched_at = select.Int(0);
  version->status_line = select.Text(1);
  version->content_type = select.Text(2);
  *size = select.Int(3);
  *stored = select.Text(4);
}

}  // namespace

std::optional<Version> VersionStore::Load(std::int64_t id) {
  Version version;
  std::int64_t size = 0;
  std::string stored;
  {
    std::lock_guard lock(read_mutex_);
    Statement select(reader_,
                     "SELECT fetched_at, status_line, content_type, size, body FROM versions "
                     "WHERE id = ?1");
    if (!select.Bind(1, id)) return std::nullopt;
    const int step = select.Step();
    if (step != SQLITE_ROW) {
      if (step != SQLITE_DONE) NoteFailure(ReasonFor(reader_), nullptr);
      return std::nullopt;
    }
    TakeRow(select, &version, &size, &stored);
  }
  // Expanded outside the lock: another thread's read need not wait for it.
  std::optional<std::string> text = Expand(stored, size);
  if (!text) {
    NoteFailure("damaged", nullptr);
    return std::nullopt;
  }
  version.body = std::move(*text);
  return version;
}

std::optional<Version> VersionStore::Latest(std::string_view url) {
  Version version;
  std::int64_t size = 0;
  std::string stored;
  {
    std::lock_guard lock(read_mutex_);
    // Asked for every page a scan finds changed: prepared once and kept.
    if (latest_ == nullptr) {
      sqlite3_prepare_v3(reader_,
                         "SELECT fetched_at, status_line, content_type, size, body FROM versions "
                         "WHERE url = ?1 ORDER BY id DESC LIMIT 1",
                         -1, SQLITE_PREPARE_PERSISTENT, &latest_, nullptr);
    }
    Statement select(latest_);
    if (!select.Bind(1, url)) return std::nullopt;
    const int step = select.Step();
    if (step != SQLITE_ROW) {
      if (step != SQLITE_DONE) NoteFailure(ReasonFor(reader_), nullptr);
      return std::nullopt;
    }
    TakeRow(select, &version, &size, &stored);
  }
  std::optional<std::string> text = Expand(stored, size);
  if (!text) {
    NoteFailure("damaged", nullptr);
    return std::nullopt;
  }
  version.body = std::move(*text);
  return version;
}

bool VersionStore::Rename(std::string_view old_url, std::string_view new_url) {
  if (old_url == new_url) return true;
  return Write([&] {
    Statement versions(writer_, "UPDATE versions SET url = ?2 WHERE url = ?1");
    Statement copy_rules(writer_,
                         "INSERT OR REPLACE INTO rules(url, rules) SELECT ?2, rules FROM rules "
                         "WHERE url = ?1");
    Statement drop_rules(writer_, "DELETE FROM rules WHERE url = ?1");
    return versions.Bind(1, old_url) && versions.Bind(2, new_url) && versions.Run() &&
           copy_rules.Bind(1, old_url) && copy_rules.Bind(2, new_url) && copy_rules.Run() &&
           drop_rules.Bind(1, old_url) && drop_rules.Run() && Prune(&new_url, 0);
  });
}

bool VersionStore::ForgetAllBut(const std::vector<std::string>& kept_urls) {
  const std::unordered_set<std::string_view> kept(kept_urls.begin(), kept_urls.end());
  bool removed_any = false;
  const bool forgotten = Write([&] {
    // The URLs with anything kept come from the index alone, and are few beside the list's
    // pages: a pass over them beats sending the whole list into the database.
    std::vector<std::string> gone;
    for (const char* sql : {"SELECT DISTINCT url FROM versions", "SELECT url FROM rules"}) {
      Statement urls(writer_, sql);
      int step = SQLITE_DONE;
      while ((step = urls.Step()) == SQLITE_ROW) {
        const std::string_view url = urls.View(0);
        if (kept.count(url) == 0) gone.emplace_back(url);
      }
      if (step != SQLITE_DONE) return false;
    }
    Statement versions(writer_, "DELETE FROM versions WHERE url = ?1");
    Statement rules(writer_, "DELETE FROM rules WHERE url = ?1");
    for (const std::string& url : gone) {
      if (!versions.Bind(1, url) || !versions.Run() || !rules.Bind(1, url) || !rules.Run()) {
        return false;
      }
      versions.Reset();
      rules.Reset();
    }
    removed_any = !gone.empty();
    return true;
  });
  if (forgotten && removed_any) {
    std::lock_guard lock(write_mutex_);
    Exec(writer_, "PRAGMA incremental_vacuum");
  }
  return forgotten;
}

bool VersionStore::Forget(const std::vector<std::string>& urls) {
  const bool forgotten = Write([&] {
    Statement versions(writer_, "DELETE FROM versions WHERE url = ?1");
    Statement rules(writer_, "DELETE FROM rules WHERE url = ?1");
    for (const std::string& url : urls) {
      if (!versions.Bind(1, url) || !versions.Run() || !rules.Bind(1, url) || !rules.Run())
        return false;
      versions.Reset();
      rules.Reset();
    }
    return true;
  });
  if (forgotten) {
    std::lock_guard lock(write_mutex_);
    Exec(writer_, "PRAGMA incremental_vacuum");
  }
  return forgotten;
}

bool VersionStore::ForgetAll() {
  const bool forgotten = Write(
      [&] { return Exec(writer_, "DELETE FROM versions") && Exec(writer_, "DELETE FROM rules"); });
  if (forgotten) {
    std::lock_guard lock(write_mutex_);
    Exec(writer_, "PRAGMA incremental_vacuum");
  }
  return forgotten;
}

std::int64_t VersionStore::SpaceUsed() {
  std::lock_guard lock(read_mutex_);
  Statement space(reader_, "SELECT bytes FROM space");
  if (space.Step() != SQLITE_ROW) {
    NoteFailure(ReasonFor(reader_), nullptr);
    return -1;
  }
  return space.Int(0);
}

bool VersionStore::SetLimits(Limits limits) {
  limits.versions_per_page = std::max(limits.versions_per_page, 1);
  limits.total_bytes = std::max<std::int64_t>(limits.total_bytes, 0);
  {
    std::lock_guard lock(state_mutex_);
    limits_ = limits;
  }
  return Write([&] { return Prune(nullptr, 0); });
}

Limits VersionStore::CurrentLimits() const {
  std::lock_guard lock(state_mutex_);
  return limits_;
}

std::optional<std::string> VersionStore::Rules(std::string_view url) {
  std::lock_guard lock(read_mutex_);
  Statement select(reader_, "SELECT rules FROM rules WHERE url = ?1");
  if (!select.Bind(1, url)) return std::nullopt;
  const int step = select.Step();
  if (step == SQLITE_ROW) return select.Text(0);
  if (step != SQLITE_DONE) NoteFailure(ReasonFor(reader_), nullptr);
  return std::nullopt;
}

std::optional<std::vector<std::pair<std::string, std::string>>> VersionStore::AllRules() {
  std::lock_guard lock(read_mutex_);
  Statement select(reader_, "SELECT url, rules FROM rules");
  std::vector<std::pair<std::string, std::string>> all;
  for (;;) {
    const int step = select.Step();
    if (step == SQLITE_DONE) return all;
    if (step != SQLITE_ROW) {
      NoteFailure(ReasonFor(reader_), nullptr);
      return std::nullopt;
    }
    all.emplace_back(select.Text(0), select.Text(1));
  }
}

bool VersionStore::SetRules(std::string_view url, std::string_view rules) {
  return Write([&] {
    if (rules.empty()) {
      Statement clear(writer_, "DELETE FROM rules WHERE url = ?1");
      return clear.Bind(1, url) && clear.Run();
    }
    Statement set(writer_, "INSERT OR REPLACE INTO rules(url, rules) VALUES(?1, ?2)");
    return set.Bind(1, url) && set.Bind(2, rules) && set.Run();
  });
}

bool VersionStore::Checkpoint() {
  std::lock_guard lock(write_mutex_);
  // Passive: a reader of another program is never waited for; what it holds back is left
  // to the close.
  if (sqlite3_wal_checkpoint_v2(writer_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) ==
      SQLITE_OK) {
    return true;
  }
  NoteFailure(ReasonFor(writer_), nullptr);
  return false;
}

std::string VersionStore::LastError() const {
  std::lock_guard lock(state_mutex_);
  return last_error_;
}

}  // namespace pw::history
