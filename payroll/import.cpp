// payroll/import.cpp: import_csv(): the table named, its file read by a Loader (the header:
// import_header.cpp; the rows: import_rows.cpp), its problems counted, all in one transaction.
#include "import.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "common/nearest.hpp"
#include "import_loader.hpp"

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

}  // namespace

// Reads the file; gives the reason of a failure, with the problems left in `problems`.
Result<ImportSummary> Loader::run() {
  auto read = read_csv(csv_path_, [this](const CsvRecord& r) { return record(r); });
  if (!read.ok()) {
    problems_.unusable = true;
    return read.status();
  }
  // Tested before the CSV fault: record() stops with false both for a failure and for a refused
  // header, and only a failure has its own Status to return.
  if (!failure_.ok()) return failure_;
  if (const auto& fault = *read) {
    // The fault's field counts from 1, `fields_` from 0. The column stays blank when the header is
    // not yet read, the field lies past its end, or its entry is -1.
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

bool Loader::record(const CsvRecord& r) {
  if (!header_done_) {
    // Set before the header is judged, so that run() does not also report a refused header as an
    // empty file.
    header_done_ = true;
    failure_ = open();
    // Must come before header(), which reads each column's `required` to report the missing ones.
    if (failure_.ok()) failure_ = find_required();
    if (!failure_.ok()) return false;
    if (!header(r)) {
      header_refused_ = true;
      return false;
    }
    failure_ = prepare();
    return failure_.ok();
  }
  // A bad row only adds problems and leaves `failure_` ok, so the lines after it are still read
  // and judged.
  row(r);
  return failure_.ok();
}

void Loader::add(size_t line, size_t field, std::string column, std::string what) {
  ++found_count_;
  if (line != last_line_ || problems_.lines == 0) ++problems_.lines;
  last_line_ = line;
  // `found_count_` keeps growing once the list is full, so header() and add_row() can still tell
  // that they added a problem. 53 problems leave 50 kept and 3 in `more`.
  if (problems_.kept.size() < kImportProblemsKept)
    problems_.kept.push_back({line, field, std::move(column), std::move(what)});
  else
    ++problems_.more;
}

Result<ImportSummary> Loader::refused() {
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

Result<ImportSummary> import_csv(const std::string& db_path, const std::string& table,
                                 const std::string& csv_path, ImportProblems& problems) {
  problems = ImportProblems{};
  for (const auto& p : kPostingTables)
    if (same_name(table, p.name))
      return Status::Error(std::string("cannot import into ") + p.name + ": " + p.why);
  for (const char* name : kImportTables) {
    if (!same_name(name, table)) continue;
    // The Loader builds its SQL from the name in kTables, not from the caller's spelling.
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
