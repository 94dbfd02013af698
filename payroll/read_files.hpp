// payroll/read_files.hpp: the host files EMP, HSL and TNM read from a payroll database. Each
// table is read once, in storage order, and held in memory in key order (host_files.hpp).
// Thread rule: called from the thread that owns the Db; the files it gives may then be read
// from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "employees.hpp"
#include "sqlite.hpp"
#include "standin/standin.hpp"

namespace kuota::payroll {

class RunCheck;

// The rows of EMP, HSL or TNM as the host file of the same name: records in key order
// (EMP:EMPLLAVE, HSL:HSLLLAVE, TNM:TNMLLAVE), text cut to its field's width, dates as DATEs (NULL
// and text that is not a valid YYYY-MM-DD: the empty DATE). Fails only when the table cannot
// be read.
Result<std::shared_ptr<standin::FileSource>> load_file(Db& db, standin::FileId file);

// What a run of a period reads: the three host files, as load_file() gives them, and the
// employees, with EMP read once for both. With `check`, every row of EMP and HSL in the
// period's scope is handed to it as it is read. With `ranges` > 1, EMP and HSL are each read
// in that many ranges of rowid at once, both tables together, each range on a thread and a
// connection of its own.
struct RunFiles {
  std::shared_ptr<standin::FileSource> emp, hsl, tnm;
  std::shared_ptr<Employees> employees;
  // Before processes are forked to read them: the hashes of the employee searches (EMP, HSL,
  // the employees) made now when `hash`, on threads of their own, and none made afterwards.
  std::function<void(bool hash)> settle;
};
Result<RunFiles> load_run_files(Db& db, std::string_view tipo_nomina, RunCheck* check,
                                size_t ranges = 1);

// Where load_run_files() takes HSL's rows from when the database at a path keeps them elsewhere
// (a server, whose copy holds HSL without its rows): `feed(columns, streams, row)` hands every
// row of HSL, with `columns` (comma-separated names), to `row(statement, stream)` as a
// statement positioned on that row, each value as the Db would hold it; it may call `row` from
// up to `streams` threads at once, one a stream, every row of stream k coming after those of
// the streams before it. It tells whether the rows came in the order of the table's key
// (Empleado, then Fecha, NULL first, texts byte by byte); when they did not, a second call
// hands them again in that order. Fails when the rows cannot be read. Set by the command
// before it reads; an empty feed reads the Db again.
using RowFeed = std::function<Result<bool>(
    const char* columns, size_t streams, const std::function<void(Stmt&, size_t)>& row)>;
void set_hsl_feed(std::string path, RowFeed feed);

}  // namespace kuota::payroll
