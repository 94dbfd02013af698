// payroll/import.hpp: loading a CSV file into one table of a payroll database, all of it or
// nothing. Thread rule: one import at a time per database; the caller's thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/status.hpp"

namespace kuota::payroll {

// The tables a CSV file may be loaded into, in the order their rows are best loaded.
// clang-format off
inline constexpr const char* kImportTables[] = {"TNM", "CPR", "EMP", "HSL", "CMP", "PARAMETROS",
                                                "MSP"};
// clang-format on

struct ImportProblem {
  size_t line = 0;     // line of the file, from 1; 0: the file as a whole
  size_t field = 0;    // field of the line, from 1; 0: the line as a whole
  std::string column;  // the table's column (or columns) the problem is in; may be empty
  std::string what;
};

// The problems of an import that was refused, in the order of the file's lines.
struct ImportProblems {
  std::vector<ImportProblem> kept;  // the first kImportProblemsKept
  size_t more = 0;                  // further problems found, not kept
  size_t lines = 0;                 // lines with at least one problem
  // The table, the database or the file could not be used at all: not a refused file.
  bool unusable = false;
};
inline constexpr size_t kImportProblemsKept = 50;

struct ImportSummary {
  std::string table;  // as the database names it
  size_t rows = 0;    // rows added
};

// Adds the records of the CSV file `csv_path` to the payroll table `table` (one of
// kImportTables, any case) of the existing payroll database `db_path`, in one transaction.
// The first line names the columns, in any order; an empty field is NULL, or the column's
// default when it has one, and a missing column takes its default (or NULL); a quoted empty
// field is the empty text. Each field reaches its column as text, which the column's type
// converts as SQLite does (a number's text to a number), and each row as stored is judged by
// the rules of kuota check (rules.hpp), but for those that look at other tables or files. On
// any failure the database is as it was: the reason is the Status, and the problems of the
// file's lines are in `problems`. Nothing is written before the table and the file's header
// are known to be right.
Result<ImportSummary> import_csv(const std::string& db_path, const std::string& table,
                                 const std::string& csv_path, ImportProblems& problems);

// "FILE:LINE:FIELD: COLUMN: what", leaving out what the problem does not have.
std::string describe(const std::string& csv_path, const ImportProblem& p);

}  // namespace kuota::payroll
