// payroll/report.hpp: the output of a run: a readable table with totals, CSV, or one JSON object
// per line; or its summary alone, the totals by concept. Owns the text it has not written yet,
// not the output. Thread rule: one thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "balance_cut.hpp"
#include "common/output.hpp"
#include "run.hpp"

namespace kuota::payroll {

enum class Format { Table, Csv, Json };
std::optional<Format> parse_format(std::string_view name);

class Report {
 public:
  // `hold`: keep every line until finish() (the table is always kept, for its widths and
  // totals). Otherwise CSV and JSON lines go to `out` as each loan comes. `summary`: the table's
  // heading, then the rows and total of each concept, and no line per loan (a table only).
  Report(Format format, const Period& period, Output& out, bool hold, bool summary = false);

  // Takes one loan's result; the first failure to write, if any.
  Status add(const LoanResult& r);
  // Writes what is kept and flushes; the first failure to write, if any.
  Status finish();
  // Drops what is kept: nothing more is written.
  void discard();

 private:
  struct Line {
    std::string prestamo, empleado;
    std::optional<double> cuota, interes;  // as posted
    std::optional<double> modulo;          // the module's installment, when it was cut
  };
  struct Total {
    size_t rows = 0;
    double sum = 0;
  };
  std::string heading() const;
  void table();
  static void footnote(std::string& s, const std::vector<const Line*>& cut);
  void summary();

  Format format_;
  const Period& period_;
  Output& out_;
  bool hold_, summary_;
  size_t loans_ = 0, charged_ = 0;           // the heading's counts
  std::map<std::string, Total> by_concept_;  // summary
  // CSV or JSON not written yet: the pieces held, then the text that grows. Held text is kept
  // in pieces of about kPiece bytes, so that it is never copied to grow and its memory is
  // taken once.
  static constexpr size_t kPiece = size_t{1} << 20;
  std::vector<std::string> held_;
  std::string text_;
  std::string csv_lead_;                     // CSV: the current loan's Periodo,Prestamo,Empleado,
  std::vector<Line> lines_;                  // the table's
};

}  // namespace kuota::payroll
