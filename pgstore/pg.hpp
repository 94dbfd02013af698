// pgstore/pg.hpp: a thin layer over libpq: a connection (Conn), its results, and COPY in both
// directions in PostgreSQL's text format (rows out received ahead on a thread, CopyReader).
// Statement texts are constants of this program; every value is bound (query()) or sent
// through COPY with its escapes. Messages name the database by its masked URI. Thread rule: a
// Conn is used by one thread at a time (a CopyReader's thread while it lasts).
#pragma once

#include <libpq-fe.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.hpp"

namespace kuota::pgstore {

// One result; freed with it.
using Res = std::unique_ptr<PGresult, decltype(&PQclear)>;

// The fields of one COPY line as sent by the server (text format): each field's bytes
// unescaped, and whether it is NULL. A field's bytes are followed by a NUL byte, not part of
// it (a C string when the field holds no NUL of its own).
struct CopyLine {
  std::vector<std::string_view> fields;
  std::vector<bool> null;
};

// Builds the lines of a COPY ... FROM STDIN in text format, escaping each field.
class CopyWriter {
 public:
  void null() { sep(); buf_ += "\\N"; }
  void text(std::string_view s);
  void real(double v);
  void integer(long long v);
  void end_line() { buf_ += '\n'; first_ = true; }
  std::string& buffer() { return buf_; }

 private:
  void sep() {
    if (!first_) buf_ += '\t';
    first_ = false;
  }
  std::string buf_;
  bool first_ = true;
};

class Conn;

// Rows of a COPY ... TO STDOUT as received (text format), each ending with its line end.
struct CopyRows {
  std::string rows;
  size_t count = 0;
};

// Splits received rows into their fields, unescaped; the lines are valid until the next split.
class CopySplitter {
 public:
  CopySplitter();
  ~CopySplitter();
  void split(const CopyRows& raw, std::vector<CopyLine>& lines);

 private:
  struct Batch;
  static void split_row(std::string_view row, Batch& b);
  std::unique_ptr<Batch> b_;
};

// The rows of a COPY ... TO STDOUT, received on a thread of its own ahead of the one that reads
// them (and split as they are read): up to about `ahead` bytes of rows wait to be read. The
// connection is the reader's alone until it is destroyed; next() and rest() are called from
// one thread.
class CopyReader {
 public:
  // Starts the COPY `sql` on `conn`; fails when the server refuses it.
  static Result<std::unique_ptr<CopyReader>> start(Conn& conn, const char* sql, size_t ahead);
  // Stops the COPY when it is not done (the server is asked to cancel it) and waits for the
  // thread.
  ~CopyReader();
  CopyReader(const CopyReader&) = delete;
  CopyReader& operator=(const CopyReader&) = delete;

  // The next rows, a few thousand (valid until the next call): true with rows, false at the
  // end; fails when the server's COPY failed (the rows before it were all given).
  Result<bool> next(std::vector<CopyLine>& lines);
  // Waits until every row has been received or as many as may wait are: then those not read
  // yet, as received, when they are all (nothing when some are still to come); fails when the
  // server's COPY failed.
  Result<std::optional<std::vector<CopyRows>>> rest();

 private:
  struct State;
  explicit CopyReader(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

class Conn {
 public:
  // Connects with the URI (PG* variables and the password file apply, as for psql) and sets the
  // session up: UTF-8, ISO dates, floating-point text that reads back exactly.
  static Result<Conn> connect(const std::string& uri);

  Conn(Conn&&) noexcept = default;
  Conn& operator=(Conn&&) noexcept = default;

  // The URI with its password masked, as messages show it.
  const std::string& shown() const { return shown_; }
  PGconn* handle() const { return conn_.get(); }

  // Runs constant SQL without values (several statements allowed).
  Status exec(const char* sql);
  // Runs one statement with its values bound as text; the result of a command or of rows.
  Result<Res> query(const char* sql, const std::vector<std::string>& values = {});
  // COPY ... FROM STDIN: `fill` writes rows into the writer and returns false when no rows are
  // left; the buffer is sent whenever it grows large.
  Status copy_in(const char* sql, const std::function<Result<bool>(CopyWriter&)>& fill);

  // "URI: what: the server's message" for the last failure.
  Status error(std::string_view what, const PGresult* r = nullptr) const;

 private:
  Conn(PGconn* c, std::string shown) : conn_(c, &PQfinish), shown_(std::move(shown)) {}
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
  std::string shown_;
};

// "the" ident in double quotes, its quotes doubled: for the program's own table and column
// names only.
std::string quoted_name(std::string_view name);

}  // namespace kuota::pgstore
