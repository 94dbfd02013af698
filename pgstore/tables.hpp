// pgstore/tables.hpp: the payroll tables as PostgreSQL holds them, described from the
// program's own SQLite schema (payroll/schema.hpp) so that both stores have the same tables and
// columns from one place. Stateless; safe on any thread.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "common/status.hpp"

namespace kuota::pgstore {

enum class Kind { Text, Date, Real, Integer };

struct Column {
  std::string name;
  Kind kind = Kind::Text;
  bool not_null = false;
  std::string default_sql;  // as SQLite holds it ('' or 0), empty for none
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::string> key;  // the primary key's columns, in order
  bool rowid = true;             // false: a WITHOUT ROWID table, in its key's order alone
  bool key_may_be_null = false;  // a key column without NOT NULL among several: UNIQUE
  std::vector<std::vector<std::string>> unique;   // other UNIQUE constraints
  std::vector<std::pair<std::string, std::vector<std::string>>> indexes;  // name, columns
  // "Col1","Col2": the columns in order, quoted.
  std::string column_list() const;
  // "Key1","Key2", or the column list when there is no key.
  std::string key_list() const;
};

// Every table of the payroll schema, in the order of the schema.
const std::vector<Table>& payroll_tables();
const Table* find_table(const std::string& name);
// The tables of the postings (POSTEO, POSTEO_MSP), which a server may lack until the first.
const std::set<std::string>& posting_tables();

// CREATE TABLE and CREATE INDEX statements for PostgreSQL: dates as date, amounts as double
// precision, whole numbers as integer, texts as text in the "C" collation (ordered and
// compared byte by byte, as SQLite does); the same names, keys and defaults.
std::string postgres_schema();
// The statements of one table; with `if_missing`, each made only when it is not there.
std::string postgres_table(const Table& t, bool if_missing);

}  // namespace kuota::pgstore
