// payroll/import_header.cpp: a CSV file's header matched to the table's columns, and how the
// database declares those columns.
#include <algorithm>

#include "common/nearest.hpp"
#include "import_loader.hpp"

namespace kuota::payroll {
namespace {

char fold(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return fold(x) == fold(y); });
}

std::string Loader::names() const {
  std::string s;
  for (const Column& c : columns_) s += (s.empty() ? "" : ", ") + std::string(c.name);
  return s;
}

// Opens the database and reads how it declares the table's columns; writes nothing. A
// database that cannot be read, or that lacks the table or a column, is unusable.
Status Loader::open() {
  Status s = describe_table();
  problems_.unusable = !s.ok();
  return s;
}

Status Loader::describe_table() {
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
Status Loader::find_required() {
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
bool Loader::header(const CsvRecord& r) {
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

}  // namespace kuota::payroll
