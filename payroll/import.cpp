// payroll/import.cpp: import_csv(): the header matched to the table's columns, each record
// added as text that the columns' types convert, the stored row judged by the rules of
// kuota check, all in one transaction.
#include "import.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "common/nearest.hpp"
#include "csv_reader.hpp"
#include "rules.hpp"
#include "sqlite.hpp"

namespace kuota::payroll {
namespace {

// The tables that only a posting writes.
constexpr struct {
  const char* name;
  const char* why;
} kPostingTables[] = {
    {"TAB_N", "it holds the results of posted periods, which only kuota run --post writes"},
    {"POSTEO", "it is the record of the postings, which only kuota run --post writes"},
    {"POSTEO_MSP", "it is the record of the postings, which only kuota run --post writes"},
};

char fold(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Names as SQL compares them: ignoring ASCII case.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return fold(x) == fold(y); });
}

// A column of the table as the database declares it.
struct Column {
  const char* name;       // as rules.hpp names it
  bool required = false;  // an empty field is refused (see open())
  bool fallback = false;  // it has a default
  int key = 0;            // its place in the primary key, from 1; 0: not in it
};

// The rules of one row, with the columns in the order of `kTables`; references to other
// tables are for kuota check once every table is loaded, and so are the salary modules' files.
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

// The loader of one file: the header's columns, then each record into the table.
class Loader {
 public:
  Loader(const TableColumns& table, const std::string& db_path, const std::string& csv_path,
         ImportProblems& problems)
      : table_(table.table), db_path_(db_path), csv_path_(csv_path), problems_(problems) {
    for (const char* c : table.columns) columns_.push_back({c});
  }

  // Reads the file; gives the reason of a failure, with the problems left in `problems`.
  Result<ImportSummary> run() {
    auto read = read_csv(csv_path_, [this](const CsvRecord& r) { return record(r); });
    if (!read.ok()) {
      problems_.unusable = true;
      return read.status();
    }
    if (!failure_.ok()) return failure_;
    if (const auto& fault = *read) {
      const size_t f = fault->field;
      const std::string column =
          header_done_ && f >= 1 && f <= fields_.size() && fields_[f - 1] >= 0
              ? columns_[static_cast<size_t>(fields_[f - 1])].name
              : "";
      add(fault->line, f, column, fault->what);
      return refused();
    }
    if (!header_done_)
      add(0, 0, "", "the file is empty; its first line must name the columns (" + names() + ")");
    if (problems_.lines > 0) return refused();
    if (Status s = tx_->commit(); !s.ok()) return s;
    return ImportSummary{table_, rows_};
  }

 private:
  bool record(const CsvRecord& r) {
    if (!header_done_) {
      header_done_ = true;
      failure_ = open();
      if (failure_.ok()) failure_ = find_required();
      if (!failure_.ok()) return false;
      if (!header(r)) {
        header_refused_ = true;
        return false;
      }
      failure_ = prepare();
      return failure_.ok();
    }
    row(r);
    return failure_.ok();
  }

  void add(size_t line, size_t field, std::string column, std::string what) {
    ++found_count_;
    if (line != last_line_ || problems_.lines == 0) ++problems_.lines;
    last_line_ = line;
    if (problems_.kept.size() < kImportProblemsKept)
      problems_.kept.push_back({line, field, std::move(column), std::move(what)});
    else
      ++problems_.more;
  }

  std::string names() const {
    std::string s;
    for (const Column& c : columns_) s += (s.empty() ? "" : ", ") + std::string(c.name);
    return s;
  }

  // Opens the database and reads how it declares the table's columns; writes nothing. A
  // database that cannot be read, or that lacks the table or a column, is unusable.
  Status open() {
    Status s = describe_table();
    problems_.unusable = !s.ok();
    return s;
  }

  Status describe_table() {  // for open()
    auto db = Db::open(db_path_, Db::Mode::ReadWrite);
    if (!db.ok()) return db.status();
    db_.emplace(std::move(*db));
    auto has = db_->has_table(table_);
    if (!has.ok()) return has.status();
    if (!*has)
      return Status::Error(db_path_ + ": no table " + table_ +
                           "; is it a payroll database? (kuota init makes one)");
    auto info =
        Stmt::prepare(*db_,
                      "SELECT \"notnull\", dflt_value IS NOT NULL, pk FROM pragma_table_info(?1)"
                      " WHERE name = ?2");
    if (!info.ok()) return info.status();
    for (Column& c : columns_) {
      info->bind(1, std::string_view(table_)).bind(2, std::string_view(c.name));
      auto found = info->step();
      if (!found.ok()) return found.status();
      if (!*found)
        return Status::Error(db_path_ + ": table " + table_ + " has no column " + c.name +
                             "; is it a payroll database? (kuota init makes one)");
      c.required = info->integer(0) != 0;
      c.fallback = info->integer(1) != 0;
      c.key = static_cast<int>(info->integer(2));
      info->reset();
    }
    return Status::Ok();
  }

  // A column needs a value when the table refuses NULL there, when the rules do, or when it is
  // the whole key: what the rules say of a row of NULLs.
  Status find_required() {
    if (Status st = make_scratch(); !st.ok()) return st;
    if (!scratch_row(nullptr)) return failure_;
    std::vector<Problem> found;
    row_rules(table_, scratch_->second, found);
    scratch_->second.reset();
    const int keys = static_cast<int>(
        std::count_if(columns_.begin(), columns_.end(), [](const Column& c) { return c.key > 0; }));
    for (Column& c : columns_) {
      if (c.fallback) continue;
      if (c.key && keys == 1) c.required = true;
      for (const Problem& p : found)
        if (p.column == c.name) c.required = true;
    }
    return Status::Ok();
  }

  // Matches the header's names to the table's columns; false when it is refused.
  bool header(const CsvRecord& r) {
    std::vector<std::string> known;
    for (const Column& c : columns_) known.emplace_back(c.name);
    std::vector<bool> given(columns_.size());
    const size_t before = found_count_;
    for (size_t i = 0; i < r.fields.size(); ++i) {
      const std::string_view name = r.fields[i].text;
      fields_.push_back(-1);
      if (name.empty()) {
        add(r.line, i + 1, "", "the header names no column here");
        continue;
      }
      const auto it = std::find_if(known.begin(), known.end(),
                                   [&](const std::string& k) { return same_name(k, name); });
      if (it == known.end()) {
        const auto near = nearest_names(name, known, 1);
        add(r.line, i + 1, "",
            "unknown column " + quoted(name) +
                (near.empty() ? "" : " (did you mean " + near.front() + "?)") + "; " + table_ +
                " has " + names());
        continue;
      }
      const size_t c = static_cast<size_t>(it - known.begin());
      if (given[c]) {
        add(r.line, i + 1, known[c], "the column is named twice");
        continue;
      }
      given[c] = true;
      fields_.back() = static_cast<int>(c);
    }
    for (size_t c = 0; c < columns_.size(); ++c)
      if (!given[c] && columns_[c].required && !columns_[c].fallback)
        add(r.line, 0, columns_[c].name, "the column is missing, and it has no default");
    return found_count_ == before;
  }

  // Begins the transaction and readies the statements. Their texts hold only the table's own
  // names, from kTables.
  Status prepare() {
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
  Result<Stmt*> insert_for(uint64_t omitted) {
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

  size_t field_of(std::string_view column) const {
    for (size_t i = 0; i < fields_.size(); ++i)
      if (columns_[static_cast<size_t>(fields_[i])].name == column) return i + 1;
    return 0;
  }

  void row(const CsvRecord& r) {
    const size_t first = problems_.kept.size();
    add_row(r);
    // A line's problems in the order of its fields.
    std::stable_sort(
        problems_.kept.begin() + static_cast<std::ptrdiff_t>(first), problems_.kept.end(),
        [](const ImportProblem& a, const ImportProblem& b) { return a.field < b.field; });
  }

  void add_row(const CsvRecord& r) {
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
  void judge(const CsvRecord& r, Stmt& s, bool alone) {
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
  Status make_scratch() {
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
  bool scratch_row(const CsvRecord* r) {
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
  void judge_alone(const CsvRecord& r) {
    if (scratch_row(&r)) judge(r, scratch_->second, true);
  }

  void refused_row(const CsvRecord& r, const Status& error) {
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
  void duplicate(const CsvRecord& r) {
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

  Result<ImportSummary> refused() {
    std::string what = csv_path_ + ": ";
    if (problems_.lines == 1 && !problems_.kept.empty() && problems_.kept.front().line == 0)
      what += problems_.kept.front().what;
    else if (header_refused_)
      what += "its first line does not name the columns of " + table_;
    else
      what += std::to_string(problems_.lines) + (problems_.lines == 1 ? " line" : " lines") +
              " refused";
    return Status::Error(what + "; nothing was imported into " + table_);
  }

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

}  // namespace

Result<ImportSummary> import_csv(const std::string& db_path, const std::string& table,
                                 const std::string& csv_path, ImportProblems& problems) {
  problems = ImportProblems{};
  for (const auto& p : kPostingTables)
    if (same_name(table, p.name))
      return Status::Error(std::string("cannot import into ") + p.name + ": " + p.why);
  for (const char* name : kImportTables) {
    if (!same_name(name, table)) continue;
    for (const TableColumns& t : kTables)
      if (std::string_view(t.table) == name) return Loader(t, db_path, csv_path, problems).run();
  }
  std::vector<std::string> names;
  std::string list;
  for (const char* t : kImportTables) {
    names.emplace_back(t);
    list += (list.empty() ? "" : ", ") + names.back();
  }
  const auto near = nearest_names(table, names, 1);
  problems.unusable = true;
  return Status::Error("unknown table " + quoted(table) +
                       (near.empty() ? "" : " (did you mean " + near.front() + "?)") +
                       "; the tables are " + list);
}

std::string describe(const std::string& csv_path, const ImportProblem& p) {
  std::string s = csv_path;
  if (p.line) s += ":" + std::to_string(p.line);
  if (p.line && p.field) s += ":" + std::to_string(p.field);
  s += ": ";
  if (!p.column.empty()) s += p.column + ": ";
  return s + p.what;
}

}  // namespace kuota::payroll
