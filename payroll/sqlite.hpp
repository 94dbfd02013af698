// payroll/sqlite.hpp: a thin layer over SQLite: a connection (Db), its prepared statements
// (Stmt) and a write transaction (Transaction). Statement texts are constants of this program;
// every value reaches SQL through bind(). Thread rule: a Db and its statements are used by one
// thread at a time.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.hpp"

namespace kuota::payroll {

class Db {
 public:
  enum class Mode { ReadOnly, ReadWrite, Create };
  // Opens the database at `path`. ReadOnly and ReadWrite need an existing file; Create makes
  // one. A locked database is waited for up to about a second before a statement fails. The
  // database's own code never runs on the connection: its triggers are off, its schema is not
  // trusted to call functions with side effects, and it cannot change its own schema by hand
  // (defensive mode). A database that another process holds locked is an error that says so.
  static Result<Db> open(const std::string& path, Mode mode);

  // From now on, a statement that finds the database locked waits at most until `seconds`
  // after this call in all, however many times it is locked again, and then fails with
  // SQLITE_BUSY. Clears the per-statement wait of open().
  void wait_at_most(double seconds);

  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  sqlite3* handle() const { return db_; }
  const std::string& path() const { return path_; }
  // Runs constant SQL (no values; several statements allowed).
  Status exec(const char* sql);
  // "PATH: " + what + ": " + SQLite's message for the last failure.
  Status error(std::string_view what) const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t changes() const { return sqlite3_changes64(db_); }
  // Defines (or, with `fn` null, removes) an application function of `args` arguments on this
  // connection, with `data` as its user data; only SQL that this program runs may call it (not
  // the database's views or defaults). The caller keeps `data` alive while it is defined.
  Status define_function(const char* name, int args, void* data,
                         void (*fn)(sqlite3_context*, int, sqlite3_value**));
  // Whether the table exists.
  Result<bool> has_table(std::string_view table);
  // Whether the table exists and has the column.
  Result<bool> has_column(std::string_view table, std::string_view column);

 private:
  Db(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  sqlite3* db_ = nullptr;
  std::string path_;
  // The end of wait_at_most()'s wait on the steady clock, where the busy handler finds it
  // however the Db is moved.
  std::unique_ptr<int64_t> deadline_ns_;
};

// One value as the database held it, with its storage type: bound again it is that value (an
// integer stays an integer, a text its very bytes).
struct StoredValue {
  int type = SQLITE_NULL;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;  // of a text (UTF-8) or a blob
  void assign(sqlite3_value* v);
};

class Stmt {
 public:
  static Result<Stmt> prepare(Db& db, const char* sql);

  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Parameters are numbered from 1. Text is copied by SQLite.
  Stmt& bind(int i, std::string_view text);
  // Binds text that the caller keeps unchanged until the statement is next reset or bound.
  Stmt& bind_static(int i, std::string_view text);
  Stmt& bind(int i, double value);
  Stmt& bind(int i, int64_t value);
  Stmt& bind_null(int i);
  // Binds the value as it was stored; its bytes stay put until the statement is next reset or
  // bound.
  Stmt& bind_static(int i, const StoredValue& v);
  // Every parameter NULL.
  Stmt& clear_bindings();
  // Binds text, or NULL when empty.
  Stmt& bind_text_or_null(int i, std::string_view text);

  // Steps once: true with a row, false when done; an error otherwise. After done or an
  // error the statement is reset (its bindings stay).
  Result<bool> step();
  // Steps to the end, for statements that return no row.
  Status run();
  void reset();

  int columns() const { return sqlite3_column_count(stmt_); }
  std::string_view name(int i) const { return sqlite3_column_name(stmt_, i); }
  // Columns are numbered from 0. A text view is valid until the next step or reset.
  std::string_view text(int i) const {
    if (i >= 0 && i < kCachedTexts && (cached_ >> i & 1)) return texts_[i];
    return fetch_text(i);
  }
  // The day number of the column's text as a date YYYY-MM-DD, or nullopt (of any type: a
  // number's or a blob's text is parsed as it stands).
  std::optional<int32_t> iso_day(int i) const;
  double real(int i) const {
    return cached(i, realed_, reals_, [this](int c) { return sqlite3_value_double(value(c)); });
  }
  int64_t integer(int i) const {
    return cached(i, inted_, ints_, [this](int c) { return sqlite3_value_int64(value(c)); });
  }
  bool is_null(int i) const { return type(i) == SQLITE_NULL; }
  // The column's type as it was when first asked for on this row.
  int type(int i) const {
    return cached(i, typed_, types_,
                  [this](int c) { return static_cast<signed char>(sqlite3_value_type(value(c))); });
  }

 private:
  Stmt(Db* db, sqlite3_stmt* s) : db_(db), stmt_(s) {}
  std::string_view fetch_text(int i) const;
  Db* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  // The values of the current row asked for so far (a column's text stays put until the next
  // step or reset), so that a column read twice is converted once.
  static constexpr int kCachedTexts = 16;
  template <typename T, typename Get>
  T cached(int i, uint32_t& known, T* values, Get get) const {
    if (i < 0 || i >= kCachedTexts) return get(i);
    if (!(known >> i & 1)) {
      values[i] = get(i);
      known |= uint32_t{1} << i;
    }
    return values[i];
  }
  // The column's value object, got once per row: reading through it costs less than a
  // sqlite3_column_*() call for each read. It is unprotected, which is safe here because a
  // statement is used by one thread at a time.
  sqlite3_value* value(int i) const {
    return cached(i, valued_, values_, [this](int c) { return sqlite3_column_value(stmt_, c); });
  }
  void forget() { cached_ = typed_ = inted_ = realed_ = dayed_ = valued_ = 0; }
  mutable uint32_t cached_ = 0, typed_ = 0, inted_ = 0, realed_ = 0, dayed_ = 0, valued_ = 0;
  mutable sqlite3_value* values_[kCachedTexts];
  mutable std::optional<int32_t> days_[kCachedTexts];
  mutable std::string_view texts_[kCachedTexts];
  mutable signed char types_[kCachedTexts];
  mutable int64_t ints_[kCachedTexts];
  mutable double reals_[kCachedTexts];
};

// "PATH: the database is locked by another process" with its process id when the file's locks
// tell it: for a statement that failed with SQLITE_BUSY.
Status locked_error(const std::string& path);

// What every commit of this process does first (none unless set): a store that keeps the
// database elsewhere writes the transaction's changes there. A failure is what commit()
// returns, and the transaction is rolled back. Set by the command before it opens a database.
void set_before_commit(std::function<Status(Db&)> hook);
// The file at `path` (none when empty) is a scratch copy of a database kept elsewhere, which
// is lost with the command: its connections commit without waiting for the disk and keep their
// rollback journal in memory. Set by the command before it opens the file.
void set_scratch_database(std::string path);

// A write transaction begun with BEGIN IMMEDIATE, so that a second writer is refused at once
// (after the busy wait) rather than part-way. Rolled back on destruction unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Db& db);
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() { rollback(); }

  // Runs the hook of set_before_commit(), then commits. On failure the transaction is rolled
  // back and the database is as before begin().
  Status commit();
  void rollback();

 private:
  explicit Transaction(Db* db) : db_(db) {}
  Db* db_;
};

}  // namespace kuota::payroll
