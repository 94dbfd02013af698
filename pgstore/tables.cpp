// pgstore/tables.cpp: the payroll tables read from the SQLite schema, and their PostgreSQL DDL.
#include "tables.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstdio>

#include "payroll/schema.hpp"
#include "payroll/sqlite.hpp"
#include "pg.hpp"

namespace kuota::pgstore {

namespace {

using payroll::Db;
using payroll::Stmt;

// The kind of a column from its declared SQLite type and its name: dates are the columns named
// F_... and HSL.Fecha (POSTEO.Fecha is a time stamp, text); columns without a type (the values
// POSTEO_MSP keeps) are dates when named F_..., amounts otherwise.
Kind kind_of(const std::string& table, const std::string& column, const std::string& decl) {
  const bool date = column.starts_with("F_") || (table == "HSL" && column == "Fecha");
  if (decl == "REAL") return Kind::Real;
  if (decl == "INTEGER") return Kind::Integer;
  if (decl.empty()) return date ? Kind::Date : Kind::Real;
  return date ? Kind::Date : Kind::Text;
}

std::string names(const std::vector<std::string>& cols) {
  std::string out;
  for (const std::string& c : cols) out += (out.empty() ? "" : ", ") + quoted_name(c);
  return out;
}

std::vector<std::string> index_columns(Db& db, const std::string& index) {
  std::vector<std::string> cols;
  auto s = Stmt::prepare(db, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
  if (!s.ok()) return cols;
  s->bind(1, index);
  while (true) {
    auto r = s->step();
    if (!r.ok() || !*r) break;
    cols.emplace_back(s->text(0));
  }
  return cols;
}

std::vector<Table> read_tables() {
  auto db = Db::open(":memory:", Db::Mode::Create);
  if (!db.ok() || !db->exec(payroll::kSchema).ok()) {
    std::fprintf(stderr, "kuota: the program's own schema cannot be read\n");
    std::abort();
  }
  std::vector<Table> tables;
  auto t = Stmt::prepare(*db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY rowid");
  auto c = Stmt::prepare(*db,
                         "SELECT name, type, \"notnull\", coalesce(dflt_value, ''), pk"
                         " FROM pragma_table_info(?1) ORDER BY cid");
  auto x = Stmt::prepare(*db,
                         "SELECT name, origin FROM pragma_index_list(?1)"
                         " WHERE origin IN ('u', 'c') ORDER BY name");
  while (t.ok() && c.ok() && x.ok()) {
    auto r = t->step();
    if (!r.ok() || !*r) break;
    Table table;
    table.name = t->text(0);
    c->bind(1, table.name);
    std::vector<std::pair<int, std::string>> key;
    while (true) {
      auto cr = c->step();
      if (!cr.ok() || !*cr) break;
      Column col;
      col.name = c->text(0);
      col.kind = kind_of(table.name, col.name, std::string(c->text(1)));
      col.not_null = c->integer(2) != 0;
      col.default_sql = c->text(3);
      if (c->integer(4) > 0) key.emplace_back(static_cast<int>(c->integer(4)), col.name);
      table.columns.push_back(col);
    }
    std::sort(key.begin(), key.end());
    for (auto& [n, name] : key) {
      table.key.push_back(name);
      for (const Column& col : table.columns)
        if (col.name == name && !col.not_null && key.size() > 1) table.key_may_be_null = true;
    }
    if (auto w = Stmt::prepare(*db, "SELECT wr FROM pragma_table_list(?1)"); w.ok()) {
      w->bind(1, table.name);
      if (auto wr = w->step(); wr.ok() && *wr) table.rowid = w->integer(0) == 0;
    }
    x->bind(1, table.name);
    while (true) {
      auto xr = x->step();
      if (!xr.ok() || !*xr) break;
      const std::string index(x->text(0));
      if (x->text(1) == "u")
        table.unique.push_back(index_columns(*db, index));
      else
        table.indexes.emplace_back(index, index_columns(*db, index));
    }
    tables.push_back(std::move(table));
  }
  return tables;
}

}  // namespace

std::string Table::column_list() const {
  std::vector<std::string> cols;
  for (const Column& c : columns) cols.push_back(c.name);
  return names(cols);
}

std::string Table::key_list() const {
  return key.empty() ? column_list() : names(key);
}

const std::vector<Table>& payroll_tables() {
  static const std::vector<Table> tables = read_tables();
  return tables;
}

const std::set<std::string>& posting_tables() {
  static const std::set<std::string> t = {"POSTEO", "POSTEO_MSP"};
  return t;
}

const Table* find_table(const std::string& name) {
  for (const Table& t : payroll_tables())
    if (t.name == name) return &t;
  return nullptr;
}

std::string postgres_table(const Table& t, bool if_missing) {
  const std::string missing = if_missing ? "IF NOT EXISTS " : "";
  std::string sql = "CREATE TABLE " + missing + quoted_name(t.name) + " (";
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const Column& c = t.columns[i];
    static const char* const kTypes[] = {"text COLLATE \"C\"", "date", "double precision",
                                         "integer"};
    sql += (i ? ", " : "") + quoted_name(c.name) + " " + kTypes[static_cast<int>(c.kind)];
    if (c.not_null) sql += " NOT NULL";
    if (!c.default_sql.empty()) sql += " DEFAULT " + c.default_sql;
  }
  // A key with a column that may be empty (HSL's undated salary) is a UNIQUE constraint, as
  // SQLite holds it: empty values never clash.
  if (!t.key.empty())
    sql += std::string(t.key_may_be_null ? ", UNIQUE (" : ", PRIMARY KEY (") + names(t.key) + ")";
  for (const auto& u : t.unique) sql += ", UNIQUE (" + names(u) + ")";
  // Every posting rewrites most loans' Acum_Pag and F_Ult_Abono, which no index holds: with
  // room left on each page, the new row stays beside the old one and no index is touched
  // (PostgreSQL's heap-only update), which makes the posting's update several times faster.
  sql += t.name == "MSP" ? ") WITH (fillfactor = 50);\n" : ");\n";
  for (const auto& [name, cols] : t.indexes)
    sql += "CREATE INDEX " + missing + quoted_name(name) + " ON " + quoted_name(t.name) + " (" +
           names(cols) + ");\n";
  return sql;
}

std::string postgres_schema() {
  std::string sql;
  for (const Table& t : payroll_tables()) sql += postgres_table(t, false);
  return sql;
}

}  // namespace kuota::pgstore
