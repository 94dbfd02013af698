// payroll/sqlite.cpp: the SQLite connection, statements and write transaction.
#include "sqlite.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "gather_vfs.hpp"
#include "standin/standin.hpp"

namespace kuota::payroll {

namespace {
// A static inside a function exists from its first use, whatever the order in which other files'
// globals are built. An empty path means that no scratch database is set.
std::string& scratch_database() {
  static std::string path;
  return path;
}
}  // namespace

// Applies to later calls of Db::open() with exactly this text as path; connections already open
// keep their settings. Nothing guards the string, so set it before other threads open databases.
void set_scratch_database(std::string path) { scratch_database() = std::move(path); }

// Opens, hardens and then reads once, since SQLite does not look into the file until then. The
// loop makes at most two passes: the second only after a leftover journal was rolled back for a
// read-only caller.
Result<Db> Db::open(const std::string& path, Mode mode) {
  // SQLite counts every allocation under a global mutex unless told not to, before it is
  // first used; this program never reads the counts. Once SQLite is in use the call is refused,
  // which changes nothing.
  static const int unused = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)unused;
  // SQLite takes no lock of its own on the connection, so two threads must not use one Db at the
  // same time.
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case Mode::ReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
    case Mode::ReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case Mode::Create:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
  }
  // Gives a missing file a message of its own, where SQLite would only say that it cannot open it.
  if (struct stat st; mode != Mode::Create && stat(path.c_str(), &st) != 0)
    return Status::Error(path + ": no such database file");
  for (bool recovered = false;; recovered = true) {
    sqlite3* db = nullptr;
    // A connection that writes gathers its page writes (gather_vfs.hpp).
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags,
                                   mode == Mode::ReadOnly ? nullptr : gather_vfs());
    if (rc != SQLITE_OK) {
      // A failed open usually still yields a handle, which must be closed. The message lives in
      // that handle, so it is copied first; without a handle the code's general text serves.
      std::string msg =
          path + ": cannot open the database: " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
      sqlite3_close(db);
      return Status::Error(std::move(msg));
    }
    sqlite3_extended_result_codes(db, 1);
    // Waits up to 1000 ms for a lock. wait_at_most() replaces this, as a connection has one busy
    // handler.
    sqlite3_busy_timeout(db, 1000);
    // The database is not trusted: none of its triggers runs inside kuota's own statements,
    // its views and schema may call no function with side effects, and the schema cannot be
    // corrupted through the connection.
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // From here `out` owns the handle: the returns below and the `continue` close it.
    Db out(db, path);
    // A file that is not a database shows up only on the first read.
    if (out.exec("SELECT count(*) FROM sqlite_schema").ok()) {
      // Without syncs and with the journal in memory, writes are faster, but a crash in the middle
      // can leave the file corrupt. Hence only the path named as scratch gets this.
      if (!scratch_database().empty() && path == scratch_database())
        if (Status s = out.exec("PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY"); !s.ok())
          return s;
      return out;
    }
    // The low byte is the primary code: SQLITE_BUSY_RECOVERY is 261, and 261 & 0xff gives 5,
    // SQLITE_BUSY.
    if ((sqlite3_extended_errcode(out.handle()) & 0xff) == SQLITE_BUSY) return locked_error(path);
    // A posting that was cut short left its journal, which only a connection that may write
    // can roll back: SQLite does so on its first read, and the file is again as it was
    // before that posting. Then the database is opened as asked, once more.
    if (!recovered && mode == Mode::ReadOnly &&
        sqlite3_extended_errcode(out.handle()) == SQLITE_READONLY_ROLLBACK) {
      // The writer's own test read, inside this inner open(), does the rollback, and the writer is
      // closed before the next pass. A ReadWrite open cannot reach this branch, so the recursion
      // is one level deep.
      if (auto writer = open(path, Mode::ReadWrite); !writer.ok())
        return Status::Error(path +
                             ": an interrupted posting left its journal, which cannot be rolled "
                             "back here: " +
                             writer.status().message());
      continue;
    }
    return Status::Error(path + ": not a usable SQLite database: " + sqlite3_errmsg(out.handle()));
  }
}

Status locked_error(const std::string& path) {
  std::string who = "another process";
  // SQLite locks bytes of the file with POSIX locks from its pending byte on: a process that
  // holds one of them is named.
  if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    // F_GETLK takes no lock; it tells which one would stand in the way. Asking as a writer makes
    // readers' shared locks count too. The 512 bytes are the pending byte, the reserved byte and
    // 510 shared ones. Locks of this process are not reported, and the general wording then stays.
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x40000000;  // SQLite's pending byte, then the reserved and shared ones
    fl.l_len = 512;
    if (::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK && fl.l_pid > 0)
      who += " (process " + std::to_string(fl.l_pid) + ")";
    ::close(fd);
  }
  return Status::Error(path + ": the database is locked by " + who +
                       "; try again when it is done");
}

// Sets one deadline for the connection, not a limit for each wait: time spent on one lock is gone
// for the next, and once it has passed a locked database fails at once.
void Db::wait_at_most(double seconds) {
  using namespace std::chrono;
  const auto now_ns = [] {
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
  };
  // On the heap, because SQLite keeps this address and a moved Db must not change it. 2.5 seconds
  // become 2,500,000,000 ns, on a clock that changes of the system's time do not touch.
  deadline_ns_ = std::make_unique<int64_t>(now_ns() + static_cast<int64_t>(seconds * 1e9));
  sqlite3_busy_handler(
      db_,
      [](void* deadline, int) -> int {
        const int64_t left = *static_cast<int64_t*>(deadline) -
                             duration_cast<nanoseconds>(steady_clock::now().time_since_epoch())
                                 .count();
        // Zero tells SQLite to give up and report the database as busy; one makes it try again.
        if (left <= 0) return 0;
        // Sleeps 10 ms at most and never past the deadline: with 3 ms left it sleeps 3.
        std::this_thread::sleep_for(nanoseconds(std::min<int64_t>(left, 10'000'000)));
        return 1;
      },
      deadline_ns_.get());
}

Db::Db(Db&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      path_(other.path_),
      deadline_ns_(std::move(other.deadline_ns_)) {}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    // Closed before the old deadline is freed, as the busy handler of this connection points to
    // it. With close_v2 a connection that still has statements lasts until the last of them is
    // finalized.
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    path_ = other.path_;
    deadline_ns_ = std::move(other.deadline_ns_);
  }
  return *this;
}

Db::~Db() {
  sqlite3_close_v2(db_);
}

Status Db::exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return Status::Ok();
  // SQLite may leave no message of its own, so the connection's last error stands in. The text is
  // copied before it is freed.
  std::string what = msg ? msg : sqlite3_errmsg(db_);
  sqlite3_free(msg);
  return Status::Error(path_ + ": " + what);
}

// Reads the connection's latest error, so call it before any other SQLite call on the connection
// can replace it.
Status Db::error(std::string_view what) const {
  return Status::Error(path_ + ": " + std::string(what) + ": " + sqlite3_errmsg(db_));
}

Status Db::define_function(const char* name, int args, void* data,
                           void (*fn)(sqlite3_context*, int, sqlite3_value**)) {
  // DIRECTONLY keeps the function out of views, triggers and the schema: only SQL run directly may
  // call it. `data` is handed on without a destructor, so the caller keeps it alive as long as the
  // connection.
  if (sqlite3_create_function_v2(db_, name, args, SQLITE_UTF8 | SQLITE_DIRECTONLY, data, fn,
                                 nullptr, nullptr, nullptr) != SQLITE_OK)
    return error(std::string("cannot define the function ") + name);
  return Status::Ok();
}

// Copies the value, whose memory belongs to SQLite. Only the field that `type` names is written;
// the others keep what an earlier assign() left, so read `type` first.
void StoredValue::assign(sqlite3_value* v) {
  type = sqlite3_value_type(v);
  switch (type) {
    case SQLITE_INTEGER:
      integer = sqlite3_value_int64(v);
      break;
    case SQLITE_FLOAT:
      real = sqlite3_value_double(v);
      break;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      // The pointer is fetched before the size, since fetching text may convert the value and
      // change its length.
      bytes.assign(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
      break;
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
      bytes.assign(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
      break;
    }
    default:
      type = SQLITE_NULL;
  }
}

Result<bool> Db::has_table(std::string_view table) {
  auto s = Stmt::prepare(*this, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  if (!s.ok()) return s.status();
  s->bind(1, table);
  return s->step();
}

Result<bool> Db::has_column(std::string_view table, std::string_view column) {
  auto s = Stmt::prepare(*this, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  if (!s.ok()) return s.status();
  s->bind(1, table).bind(2, column);
  return s->step();
}

Result<Stmt> Stmt::prepare(Db& db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db.handle(), sql, -1, &s, nullptr) != SQLITE_OK)
    return db.error("cannot prepare a statement");
  // The statement keeps the address of the Db for its errors, so the Db must neither move nor end
  // before it.
  return Stmt(&db, s);
}

Stmt::Stmt(Stmt&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    forget();
  }
  return *this;
}

Stmt::~Stmt() {
  sqlite3_finalize(stmt_);
}

// SQLite copies the text, so it may go right after the call. A view with a null pointer binds
// NULL, not an empty text.
Stmt& Stmt::bind(int i, std::string_view text) {
  sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}
// A reset keeps the bound values; this sets them all to NULL.
Stmt& Stmt::clear_bindings() {
  sqlite3_clear_bindings(stmt_);
  return *this;
}
// Nothing is copied: the bytes must stay in place, unchanged, until the parameter is bound again
// or the statement is finalized.
Stmt& Stmt::bind_static(int i, std::string_view text) {
  sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  return *this;
}
Stmt& Stmt::bind(int i, double value) {
  sqlite3_bind_double(stmt_, i, value);
  return *this;
}
Stmt& Stmt::bind(int i, int64_t value) {
  sqlite3_bind_int64(stmt_, i, value);
  return *this;
}
Stmt& Stmt::bind_null(int i) {
  sqlite3_bind_null(stmt_, i);
  return *this;
}
// Binds the value with the type it was stored with. Text and blobs are not copied, so `v` must
// outlive their use.
Stmt& Stmt::bind_static(int i, const StoredValue& v) {
  switch (v.type) {
    case SQLITE_INTEGER:
      return bind(i, v.integer);
    case SQLITE_FLOAT:
      return bind(i, v.real);
    case SQLITE_TEXT:
      return bind_static(i, std::string_view(v.bytes));
    case SQLITE_BLOB:
      sqlite3_bind_blob64(stmt_, i, v.bytes.data(), v.bytes.size(), SQLITE_STATIC);
      return *this;
    default:
      return bind_null(i);
  }
}
// Empty text is stored as NULL, unlike with bind().
Stmt& Stmt::bind_text_or_null(int i, std::string_view text) {
  return text.empty() ? bind_null(i) : bind(i, text);
}

Result<bool> Stmt::step() {
  // The texts kept from the current row point into memory that the next step invalidates.
  forget();
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    // Ends the statement's hold on the database and lets it be bound and stepped again; the
    // bindings stay.
    sqlite3_reset(stmt_);
    return false;
  }
  Status err = db_->error("statement failed");
  sqlite3_reset(stmt_);
  return err;
}

Status Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r.ok()) return r.status();
    if (!*r) return Status::Ok();
  }
}

// For a statement left before its last row, which would otherwise stay active and keep its read
// lock.
void Stmt::reset() {
  forget();
  sqlite3_reset(stmt_);
}

std::optional<int32_t> Stmt::iso_day(int i) const {
  return cached(i, dayed_, days_, [this](int c) { return kuota::parse_iso_date(text(c)); });
}

// The view points into SQLite's memory and lasts until the next step or reset. NULL gives an empty
// view, so type() is needed to tell it from empty text.
std::string_view Stmt::fetch_text(int i) const {
  const bool cacheable = i >= 0 && i < kCachedTexts;
  sqlite3_value* x = value(i);
  const unsigned char* p = sqlite3_value_text(x);
  const std::string_view v = p ? std::string_view(reinterpret_cast<const char*>(p),
                                                  static_cast<size_t>(sqlite3_value_bytes(x)))
                               : std::string_view();
  if (cacheable) {
    texts_[i] = v;
    // One bit for each column: column 3 sets 1 << 3 = 8. The mask has 32 bits, which bounds
    // kCachedTexts.
    cached_ |= uint32_t{1} << i;
  }
  return v;
}

Result<Transaction> Transaction::begin(Db& db) {
  // IMMEDIATE takes the write lock now, so another writer is met here, before any work is done,
  // and not at the first write.
  if (sqlite3_exec(db.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const int rc = sqlite3_extended_errcode(db.handle());
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) return locked_error(db.path());
    return db.error("cannot begin a transaction");
  }
  return Transaction(&db);
}

namespace {
std::function<Status(Db&)>& before_commit() {
  static std::function<Status(Db&)> hook;
  return hook;
}
}  // namespace

void set_before_commit(std::function<Status(Db&)> hook) {
  before_commit() = std::move(hook);
}

Status Transaction::commit() {
  if (!db_) return Status::Error("no transaction");
  // The hook runs inside the transaction: what it writes is committed with the rest, and its
  // failure undoes everything.
  if (const auto& hook = before_commit()) {
    if (Status s = hook(*db_); !s.ok()) {
      rollback();
      return s;
    }
  }
  if (sqlite3_exec(db_->handle(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // The error is read before the rollback, which would replace it. A commit refused because the
    // database is busy leaves the transaction open, so it has to be ended here.
    Status err = db_->error("cannot commit");
    rollback();
    return err;
  }
  // Marks the transaction as over: a later rollback() does nothing and a second commit() is an
  // error.
  db_ = nullptr;
  return Status::Ok();
}

void Transaction::rollback() {
  if (!db_) return;
  // After some failures, such as a full disk, SQLite has already rolled back by itself; autocommit
  // is then on again and a ROLLBACK would only fail.
  if (!sqlite3_get_autocommit(db_->handle()))
    sqlite3_exec(db_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  db_ = nullptr;
}

}  // namespace kuota::payroll
