// payroll/import_loader.hpp: the loader of one CSV file into one table (import.cpp drives it:
// the file read, the problems counted, the commit; import_header.cpp matches the header to the
// table's columns; import_rows.cpp adds and judges each record). Internal to payroll/. A Loader
// owns its connection, transaction and statements, and refers to the paths and the problems
// its caller owns. Thread rule: the caller's thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csv_reader.hpp"
#include "import.hpp"
#include "rules.hpp"
#include "sqlite.hpp"

namespace kuota::payroll {

// Names as SQL compares them: ignoring ASCII case.
bool same_name(std::string_view a, std::string_view b);

// A column of the table as the database declares it.
struct Column {
  const char* name;       // as rules.hpp names it
  bool required = false;  // an empty field is refused (see open())
  bool fallback = false;  // it has a default
  int key = 0;            // its place in the primary key, from 1; 0: not in it
};

// The rules of one row, with the columns in the order of `kTables`; references to other
// tables are for kuota check once every table is loaded, and so are the salary modules' files.
void row_rules(std::string_view table, const Stmt& s, std::vector<Problem>& out);

// The loader of one file: the header's columns, then each record into the table.
class Loader {
 public:
  Loader(const TableColumns& table, const std::string& db_path, const std::string& csv_path,
         ImportProblems& problems)
      : table_(table.table), db_path_(db_path), csv_path_(csv_path), problems_(problems) {
    for (const char* c : table.columns) columns_.push_back({c});
  }

  // Reads the file; gives the reason of a failure, with the problems left in `problems`.
  Result<ImportSummary> run();

 private:
  bool record(const CsvRecord& r);

  void add(size_t line, size_t field, std::string column, std::string what);

  std::string names() const;

  // Opens the database and reads how it declares the table's columns; writes nothing. A
  // database that cannot be read, or that lacks the table or a column, is unusable.
  Status open();

  Status describe_table();  // for open()

  // A column needs a value when the table refuses NULL there, when the rules do, or when it is
  // the whole key: what the rules say of a row of NULLs.
  Status find_required();

  // Matches the header's names to the table's columns; false when it is refused.
  bool header(const CsvRecord& r);

  // Begins the transaction and readies the statements. Their texts hold only the table's own
  // names, from kTables.
  Status prepare();

  // The insert of the header's columns but those of `omitted` (a bit for each field), which
  // take the database's defaults.
  Result<Stmt*> insert_for(uint64_t omitted);

  size_t field_of(std::string_view column) const;

  void row(const CsvRecord& r);

  void add_row(const CsvRecord& r);

  // The rules of the row `s` holds (the row of line `r`); for a row `alone`, but for the
  // columns that `r` leaves empty or out.
  void judge(const CsvRecord& r, Stmt& s, bool alone);

  // A table of the same columns and types as the table, without their constraints, in the
  // temporary database: for judging rows the table would not take. Writes nothing to the
  // database itself.
  Status make_scratch();

  // Puts the fields of `r` (all NULL when null) in the scratch table and reads them back;
  // false on a failure, left in failure_.
  bool scratch_row(const CsvRecord* r);

  // The rules of a row that cannot be added (a required field is empty), for its other
  // fields.
  void judge_alone(const CsvRecord& r);

  void refused_row(const CsvRecord& r, const Status& error);

  // A row whose key the table holds already: from an earlier line of the file, or from
  // before.
  void duplicate(const CsvRecord& r);

  Result<ImportSummary> refused();

  const std::string table_;
  std::vector<Column> columns_;  // in the order of kTables
  const std::string& db_path_;
  const std::string& csv_path_;
  ImportProblems& problems_;
  size_t last_line_ = 0;
  size_t found_count_ = 0;    // problems found so far
  bool header_done_ = false;  // the first record was read
  bool header_refused_ = false;
  std::vector<int> fields_;  // each field's column, -1 for none
  std::vector<Problem> found_;
  Status failure_ = Status::Ok();
  // Declared in this order so that the statements go before the transaction, and the
  // transaction before the database.
  std::optional<Db> db_;
  std::optional<Transaction> tx_;
  std::optional<Stmt> stored_, owner_;
  std::optional<std::pair<Stmt, Stmt>> scratch_;  // make_scratch()'s insert and select
  std::map<uint64_t, Stmt> inserts_;
  std::vector<std::pair<int64_t, size_t>> lines_;  // rowid and line of each row added
  size_t rows_ = 0;
};

}  // namespace kuota::payroll
