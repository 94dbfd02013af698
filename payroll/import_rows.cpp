// payroll/import_rows.cpp: each record of a CSV file added to the table as text that the
// columns' types convert, and the stored row judged by the rules of kuota check.
#include <algorithm>

#include "import_loader.hpp"

namespace kuota::payroll {

void row_rules(std::string_view table, const Stmt& s, std::vector<Problem>& out) {
  static const SalaryModules kAnyModule{"", nullptr};
  if (table == "EMP") return emp_rules(s, true, out);
  if (table == "TNM") return tnm_rules(s, out);
  if (table == "HSL") return hsl_rules(s, kAnyModule, out);
  if (table == "CMP") return cmp_rules(s, out);
  if (table == "CPR") return cpr_rules(s, true, out);
  if (table == "MSP")
    return msp_rules(
        s, true, true, true, [] { return std::string(); }, out);
  if (table == "PARAMETROS") return parametros_rules(s, out);
}

// Begins the transaction and readies the statements. Their texts hold only the table's own
// names, from kTables.
Status Loader::prepare() {
  auto tx = Transaction::begin(*db_);
  if (!tx.ok()) return tx.status();
  tx_.emplace(std::move(*tx));
  std::string cols;
  for (const Column& c : columns_) cols += (cols.empty() ? "" : ", ") + std::string(c.name);
  auto stored =
      Stmt::prepare(*db_, ("SELECT " + cols + " FROM " + table_ + " WHERE rowid = ?1").c_str());
  if (!stored.ok()) return stored.status();
  stored_.emplace(std::move(*stored));
  std::string find;
  for (size_t c = 0; c < columns_.size(); ++c)
    if (columns_[c].key)
      find += (find.empty() ? "" : " AND ") + std::string(columns_[c].name) + " = ?" +
              std::to_string(columns_[c].key);
  auto owner = Stmt::prepare(
      *db_,
      ("SELECT rowid FROM " + table_ + (find.empty() ? " WHERE 0" : " WHERE " + find)).c_str());
  if (!owner.ok()) return owner.status();
  owner_.emplace(std::move(*owner));
  return Status::Ok();
}

// The insert of the header's columns but those of `omitted` (a bit for each field), which
// take the database's defaults.
Result<Stmt*> Loader::insert_for(uint64_t omitted) {
  auto it = inserts_.find(omitted);
  if (it != inserts_.end()) return &it->second;
  std::string sql = "INSERT INTO " + table_ + " (", values;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (omitted >> i & 1) continue;
    sql += (values.empty() ? "" : ", ") +
           std::string(columns_[static_cast<size_t>(fields_[i])].name);
    values += values.empty() ? "?" : ", ?";
  }
  sql = values.empty() ? "INSERT INTO " + table_ + " DEFAULT VALUES"
                       : sql + ") VALUES (" + values + ")";
  auto s = Stmt::prepare(*db_, sql.c_str());
  if (!s.ok()) return s.status();
  return &inserts_.emplace(omitted, std::move(*s)).first->second;
}

size_t Loader::field_of(std::string_view column) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (columns_[static_cast<size_t>(fields_[i])].name == column) return i + 1;
  return 0;
}

void Loader::row(const CsvRecord& r) {
  const size_t first = problems_.kept.size();
  add_row(r);
  // A line's problems in the order of its fields.
  std::stable_sort(
      problems_.kept.begin() + static_cast<std::ptrdiff_t>(first), problems_.kept.end(),
      [](const ImportProblem& a, const ImportProblem& b) { return a.field < b.field; });
}

void Loader::add_row(const CsvRecord& r) {
  if (r.fields.size() != fields_.size()) {
    add(r.line, 0, "",
        std::to_string(r.fields.size()) + (r.fields.size() == 1 ? " field" : " fields") +
            " where the header has " + std::to_string(fields_.size()));
    return;
  }
  // An empty field is NULL, or the column's default: its column is left out of the insert.
  const size_t before = found_count_;
  uint64_t omitted = 0;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const Column& c = columns_[static_cast<size_t>(fields_[i])];
    if (!r.fields[i].empty) continue;
    if (c.fallback)
      omitted |= uint64_t{1} << i;
    else if (c.required)
      add(r.line, i + 1, c.name, "is empty; a value is needed");
  }
  if (found_count_ != before) return judge_alone(r);
  auto insert = insert_for(omitted);
  if (!insert.ok()) {
    failure_ = insert.status();
    return;
  }
  Stmt& s = **insert;
  int n = 0;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (omitted >> i & 1) continue;
    if (r.fields[i].empty)
      s.bind_null(++n);
    else
      s.bind(++n, std::string_view(r.fields[i].text));
  }
  auto done = s.step();
  if (!done.ok()) return refused_row(r, done.status());
  const int64_t rowid = sqlite3_last_insert_rowid(db_->handle());
  lines_.emplace_back(rowid, r.line);
  ++rows_;
  // The row as the table holds it, under the rules of kuota check.
  stored_->bind(1, rowid);
  auto got = stored_->step();
  if (!got.ok() || !*got) {
    failure_ = got.ok() ? Status::Error(db_path_ + ": a row just added is gone") : got.status();
    return;
  }
  judge(r, *stored_, false);
}

// The rules of the row `s` holds (the row of line `r`); for a row `alone`, but for the
// columns that `r` leaves empty or out.
void Loader::judge(const CsvRecord& r, Stmt& s, bool alone) {
  found_.clear();
  row_rules(table_, s, found_);
  s.reset();
  std::erase_if(found_, [](const Problem& p) { return p.warning; });  // for kuota check
  for (Problem& p : found_) {
    const size_t f = field_of(p.column);
    if (!alone || (f > 0 && !r.fields[f - 1].empty)) add(r.line, f, p.column, std::move(p.what));
  }
}

// A table of the same columns and types as the table, without their constraints, in the
// temporary database: for judging rows the table would not take. Writes nothing to the
// database itself.
Status Loader::make_scratch() {
  std::string cols, values;
  for (const Column& c : columns_) {
    cols += (cols.empty() ? "" : ", ") + std::string(c.name);
    values += values.empty() ? "?" : ", ?";
  }
  const std::string create =
      "DROP TABLE IF EXISTS temp.kuota_import;"
      "CREATE TEMP TABLE kuota_import AS SELECT " +
      cols + " FROM main." + table_ + " WHERE 0";
  if (Status st = db_->exec(create.c_str()); !st.ok()) return st;
  auto ins = Stmt::prepare(*db_, ("INSERT INTO temp.kuota_import (" + cols + ") VALUES (" +
                                  values + ") RETURNING rowid")
                                     .c_str());
  if (!ins.ok()) return ins.status();
  auto get = Stmt::prepare(
      *db_, ("SELECT " + cols + " FROM temp.kuota_import WHERE rowid = ?1").c_str());
  if (!get.ok()) return get.status();
  scratch_.emplace(std::move(*ins), std::move(*get));
  return Status::Ok();
}

// Puts the fields of `r` (all NULL when null) in the scratch table and reads them back;
// false on a failure, left in failure_.
bool Loader::scratch_row(const CsvRecord* r) {
  auto& [ins, get] = *scratch_;
  for (size_t c = 0; c < columns_.size(); ++c) ins.bind_null(static_cast<int>(c + 1));
  if (r)
    for (size_t i = 0; i < fields_.size(); ++i)
      if (!r->fields[i].empty) ins.bind(fields_[i] + 1, std::string_view(r->fields[i].text));
  auto added = ins.step();
  if (!added.ok() || !*added) {
    failure_ =
        added.ok() ? Status::Error(db_path_ + ": a scratch row was not added") : added.status();
    return false;
  }
  const int64_t rowid = ins.integer(0);
  ins.reset();
  get.bind(1, rowid);
  auto got = get.step();
  if (!got.ok() || !*got) {
    failure_ = got.ok() ? Status::Error(db_path_ + ": a scratch row is gone") : got.status();
    return false;
  }
  return true;
}

// The rules of a row that cannot be added (a required field is empty), for its other
// fields.
void Loader::judge_alone(const CsvRecord& r) {
  if (scratch_row(&r)) judge(r, scratch_->second, true);
}

void Loader::refused_row(const CsvRecord& r, const Status& error) {
  const int rc = sqlite3_extended_errcode(db_->handle());
  if (rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE) return duplicate(r);
  if ((rc & 0xff) == SQLITE_CONSTRAINT)
    return add(r.line, 0, "",
               "refused by the database: " + std::string(sqlite3_errmsg(db_->handle())));
  failure_ = Status::Error(error.message() + " (line " + std::to_string(r.line) + " of " +
                           csv_path_ + ")");
}

// A row whose key the table holds already: from an earlier line of the file, or from
// before.
void Loader::duplicate(const CsvRecord& r) {
  std::string columns, key;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const Column& c = columns_[static_cast<size_t>(fields_[i])];
    if (!c.key) continue;
    columns += (columns.empty() ? "" : ", ") + std::string(c.name);
    key += (key.empty() ? "" : ", ") +
           (r.fields[i].empty ? std::string("NULL") : quoted(r.fields[i].text));
    if (r.fields[i].empty)
      owner_->bind_null(c.key);
    else
      owner_->bind(c.key, std::string_view(r.fields[i].text));
  }
  // Only a problem that is kept needs the earlier line.
  size_t earlier = 0;
  if (problems_.kept.size() < kImportProblemsKept) {
    if (auto found = owner_->step(); found.ok() && *found) {
      const int64_t rowid = owner_->integer(0);
      owner_->reset();
      const auto it = std::find_if(lines_.begin(), lines_.end(),
                                   [&](const auto& l) { return l.first == rowid; });
      if (it != lines_.end()) earlier = it->second;
    }
  }
  add(r.line, 0, columns,
      "the key " + key + " is already " +
          (earlier ? "on line " + std::to_string(earlier) + " of the file" : "in " + table_));
}

}  // namespace kuota::payroll
