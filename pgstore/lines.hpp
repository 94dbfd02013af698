// pgstore/lines.hpp: rows received through COPY read as SQLite rows. A value of a COPY line
// becomes what the copy holds (value_of()), and LineTable lets one SQLite statement read a
// whole stream of lines as the rows of a table (INSERT INTO T SELECT ... FROM kuota_lines),
// with no statement per row or per batch of rows. Thread rule: a LineTable belongs to its
// connection, used by one thread at a time; value_of() is safe on any thread.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.hpp"
#include "pg.hpp"

namespace kuota::pgstore {

// Type oids of the server's built-in types, as pg_type holds them.
enum Oid : long {
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kFloat4 = 700,
  kFloat8 = 701,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082
};

// A field of a COPY line as the copy holds it, by the server's type of its column: a number
// of a numeric type as that number, anything else as its text. Texts point into the line.
struct Value {
  int type = SQLITE_NULL;  // SQLITE_NULL, SQLITE_TEXT, SQLITE_FLOAT or SQLITE_INTEGER
  std::string_view text;
  double real = 0;
  int64_t integer = 0;
};
Value value_of(const CopyLine& l, size_t i, long type);

// The eponymous virtual table kuota_lines on one connection, with columns c0 ... c31: while a
// statement over it runs, its rows are those that the source set last gives, column i holding
// field i of a line as value_of() makes it with the server's type `types[i]` (NULL beyond the
// line's fields). Every line must have exactly `types.size()` fields.
class LineTable {
 public:
  static constexpr size_t kColumns = 32;
  // The next lines into `lines`: true with lines (none is a valid answer), false at the end.
  using Source = std::function<Result<bool>(std::vector<CopyLine>& lines)>;

  // Defines the table on `db`, which must outlive the LineTable.
  static Result<std::unique_ptr<LineTable>> define(sqlite3* db);
  // Removes the table from its connection: every statement over it must be finalized first.
  ~LineTable();
  LineTable(const LineTable&) = delete;
  LineTable& operator=(const LineTable&) = delete;

  // The rows of the next statement over the table, read by it once; `what` names them in a
  // message about a row of the wrong shape (no more than kColumns types).
  void set_source(std::vector<long> types, Source source, std::string what);
  // Why the last statement over the table failed when its source failed, or Ok. The failure's
  // status is taken, so the next call gives Ok.
  Status take_failure();

  // "c0, c1, ...": the first `n` columns, for a statement's select list.
  static std::string columns(size_t n);

  struct State;  // what the table reads; lines.cpp's

 private:
  explicit LineTable(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
  sqlite3* db_ = nullptr;
};

}  // namespace kuota::pgstore
