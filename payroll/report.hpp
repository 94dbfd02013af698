// payroll/report.hpp: the output of a run: a readable table with totals, CSV, or one JSON object
// per line. Owns the text it has not written yet. Thread rule: one thread.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run.hpp"

namespace kuota::payroll {

enum class Format { Table, Csv, Json };
std::optional<Format> parse_format(std::string_view name);

class Report {
 public:
  // `hold`: keep every line until finish() (the table is always kept, for its widths and
  // totals). Otherwise CSV and JSON lines go to `out` as each loan comes.
  Report(Format format, const Period& period, std::FILE* out, bool hold);

  void add(const LoanResult& r);
  // Writes what is kept and flushes.
  void finish();
  // Drops what is kept: nothing more is written.
  void discard();

 private:
  struct Line {
    std::string prestamo, empleado;
    std::optional<double> cuota, interes;
  };
  void table();

  Format format_;
  const Period& period_;
  std::FILE* out_;
  bool hold_;
  std::string text_;         // CSV or JSON not written yet
  std::string csv_lead_;     // CSV: the current loan's Periodo,Prestamo,Empleado,
  std::vector<Line> lines_;  // the table's
};

}  // namespace kuota::payroll
