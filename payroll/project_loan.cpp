// payroll/project_loan.cpp: one loan's projection, and its text.
#include "project_loan.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "common/dates.hpp"
#include "projector.hpp"
#include "text_out.hpp"

namespace kuota::payroll {

// Goes from the loan to its employee and from there to the payroll type, opens a projector for
// that type, turns the requested start into an index into the type's periods, and only then reads
// the loan and projects it from that index.
Result<LoanProjection> project_loan(Db& db, const ProjectRequest& q, const RunSetup& setup) {
  // The loan's payroll type first, which the projector is made for.
  auto s = Stmt::prepare(db, "SELECT Empleado FROM MSP WHERE Prestamo = ?1");
  if (!s.ok()) return s.status();
  s->bind(1, std::string_view(q.prestamo));
  auto row = s->step();
  if (!row.ok()) return row.status();
  if (!*row)
    return Status::Error(db.path() + ": there is no loan \"" + q.prestamo + "\" in MSP");
  auto tipo = employee_type(db, s->text(0));
  if (!tipo.ok()) return tipo.status();
  // Reset only once employee_type() has used text(0): the text of an SQLite column does not
  // outlive the reset of its statement.
  s->reset();

  auto projector = Projector::open(db, setup, *tipo);
  if (!projector.ok()) return projector.status();
  const std::vector<Period>& periods = (*projector)->periods();
  LoanProjection out;
  out.tipo_nomina = *tipo;
  size_t first = 0;
  if (q.after) {
    const auto at = std::find_if(periods.begin(), periods.end(),
                                 [&](const Period& p) { return p.periodo == *q.after; });
    // The period is not in this type's list. read_period() is asked for it so that the message can
    // name the type it does have; if that read fails, its own error is returned instead.
    if (at == periods.end()) {
      auto other = read_period(db, *q.after);
      if (!other.ok()) return other.status();
      return Status::Error(db.path() + ": period \"" + *q.after + "\" is of payroll type \"" +
                           other->tipo_nomina + "\", not of the loan's \"" + *tipo +
                           "\" (or has no valid dates)");
    }
    // The index after the named period: one found at index 2 gives 3. Naming the last of the list
    // gives periods.size(), which is no element, so `first` must not be used to index the list
    // directly.
    first = static_cast<size_t>(at - periods.begin()) + 1;
  } else {
    auto f = first_after_posted(db, periods);
    if (!f.ok()) return f.status();
    first = *f;
  }
  // `first - 1` is a valid index here, since `first` is at most periods.size(). At 0 `after` stays
  // empty, which table() prints as starting from the type's first period.
  if (first > 0) out.after = periods[first - 1].periodo;
  auto loan = (*projector)->loan(q.prestamo);
  if (!loan.ok()) return loan.status();
  auto p = (*projector)->project(*loan, first, q.periods);
  if (!p.ok()) return p.status();
  out.projection = std::move(*p);
  return out;
}

std::string projection_end(const LoanProjection& lp) {
  const Projection& p = lp.projection;
  const std::string sums = "interest " + amount(p.total_interest) + ", installments " +
                           amount(p.total_installments);
  const size_t n = p.rows.size();
  const std::string periods = std::to_string(n) + (n == 1 ? " period" : " periods");
  switch (p.end) {
    case ProjectionEnd::PaidOff:
      // Nothing was owed at the start, so project() made no row and rows.back() would be
      // undefined; the reason is printed instead.
      if (n == 0) return "paid off already: " + p.reason;
      return "paid off on " + iso_date(p.rows.back().period.f_final) + " (" +
             p.rows.back().period.periodo + ") after " + periods + ": " + sums;
    case ProjectionEnd::Never:
      return "never paid off at this pace: " + p.reason + " (" + periods + " shown: " + sums +
             ")";
    case ProjectionEnd::Limit:
      break;
  }
  return "not paid off within " + periods + ": " +
         amount(n ? p.rows.back().balance_after : 0) + " still owed (" + sums + ")";
}

namespace {

const char* end_word(ProjectionEnd e) {
  return e == ProjectionEnd::PaidOff ? "paid_off" : e == ProjectionEnd::Never ? "never" : "limit";
}

// Formats the cells first, since a column's width is known only when its heading and its values
// are text, then writes headings, rule and rows through `line`. projection_end() supplies the
// closing line.
std::string table(const LoanProjection& lp) {
  const Projection& p = lp.projection;
  const LoanState& l = p.loan;
  std::string s = "Loan " + l.prestamo + " (employee " + l.empleado + ", concept " + l.concepto +
                  ", payroll type " + lp.tipo_nomina + "): balance " +
                  amount(l.monto_t - l.acum_pag) + ", " +
                  (lp.after.empty() ? "from the type's first period"
                                    : "from the period after " + lp.after) +
                  "\n";
  constexpr size_t kCols = 7;
  const std::array<std::string, kCols> heads = {"Periodo", "F_Inicial", "F_Final", "Balance before",
                                                "Interes", "Cuota", "Balance after"};
  std::vector<std::array<std::string, kCols>> cells;
  bool continued = false, cut = false;
  for (const ProjectedRow& r : p.rows) {
    std::string name = r.period.periodo;
    if (!r.in_cpr) name += '*';
    // An entry of 0 and no entry differ: the first prints as an amount, the second as "not due".
    std::string cuota = r.due ? amount(r.installment) : "not due";
    // With a module figure of 500 and a balance of 120, the cell reads 120.00 (cut); the 500
    // appears in the CSV and JSON only.
    if (r.module_installment) cuota += " (cut)";
    cells.push_back({name, iso_date(r.period.f_inicial), iso_date(r.period.f_final),
                     amount(r.balance_before), r.interest > 0 ? amount(r.interest) : "", cuota,
                     amount(r.balance_after)});
    continued |= !r.in_cpr;
    cut |= r.module_installment.has_value();
  }
  size_t w[kCols];
  for (size_t c = 0; c < kCols; ++c) {
    w[c] = heads[c].size();
    for (const auto& row : cells) w[c] = std::max(w[c], row[c].size());
  }
  // Each column takes `w[c]` characters plus two spaces. "120.00" under "Balance before", if that
  // heading is the widest cell, has a pad of 8 and so gets 10 spaces before it.
  auto line = [&](const std::array<std::string, kCols>& row) {
    for (size_t c = 0; c < kCols; ++c) {
      const size_t pad = w[c] - row[c].size();
      if (c >= 3) s.append(pad + 2, ' ');  // amounts right-aligned
      s += row[c];
      if (c < 3) s.append(pad + 2, ' ');
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    s += '\n';
  };
  line(heads);
  std::array<std::string, kCols> rule;
  for (size_t c = 0; c < kCols; ++c) rule[c] = std::string(w[c], '-');
  line(rule);
  for (const auto& row : cells) line(row);
  if (!cells.empty()) line(rule);
  if (continued) s += "* not in CPR: continued at the payroll type's length\n";
  if (cut) s += "(cut): the installment is cut to the balance\n";
  s += projection_end(lp) + "\n";
  return s;
}

std::string csv(const LoanProjection& lp) {
  std::string s =
      "Periodo,F_Inicial,F_Final,in_cpr,balance_before,interest,installment,module_installment,"
      "balance_after\n";
  for (const ProjectedRow& r : lp.projection.rows) {
    csv_field(s, r.period.periodo);
    s += ',' + iso_date(r.period.f_inicial) + ',' + iso_date(r.period.f_final) + ',';
    s += r.in_cpr ? "1," : "0,";
    append_shortest(s, r.balance_before);
    s += ',';
    append_shortest(s, r.interest);
    s += ',';
    // Left empty when the module made no installment entry, so that a reader can tell it from an
    // installment of 0.
    if (r.due) append_shortest(s, r.installment);
    s += ',';
    if (r.module_installment) append_shortest(s, *r.module_installment);
    s += ',';
    append_shortest(s, r.balance_after);
    s += '\n';
  }
  return s;
}

std::string json_lines(const LoanProjection& lp) {
  const Projection& p = lp.projection;
  std::string s;
  const auto add = [&s](const nlohmann::ordered_json& o) {
    // Indent -1 keeps the object on one line, which the line-by-line format depends on. With the
    // replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler would
    // throw.
    s += o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    s += '\n';
  };
  for (const ProjectedRow& r : p.rows) {
    // A default-constructed ordered_json is null: that is the installment of a period that was not
    // due. The ordered type keeps the keys in the order written here.
    nlohmann::ordered_json o = {{"Prestamo", p.loan.prestamo},
                                {"Periodo", r.period.periodo},
                                {"F_Inicial", iso_date(r.period.f_inicial)},
                                {"F_Final", iso_date(r.period.f_final)},
                                {"in_cpr", r.in_cpr},
                                {"balance_before", r.balance_before},
                                {"interest", r.interest},
                                {"installment", r.due ? nlohmann::ordered_json(r.installment)
                                                      : nlohmann::ordered_json()},
                                {"balance_after", r.balance_after}};
    if (r.module_installment) o["module_installment"] = *r.module_installment;
    add(o);
  }
  nlohmann::ordered_json end = {{"Prestamo", p.loan.prestamo},
                                {"end", end_word(p.end)},
                                {"periods", p.rows.size()},
                                {"total_interest", p.total_interest},
                                {"total_installments", p.total_installments}};
  if (p.end == ProjectionEnd::PaidOff && !p.rows.empty()) {
    end["paid_off"] = iso_date(p.rows.back().period.f_final);
    end["Periodo"] = p.rows.back().period.periodo;
  }
  if (!p.reason.empty()) end["reason"] = p.reason;
  add(end);
  return s;
}

}  // namespace

std::string projection_text(const LoanProjection& p, Format format) {
  switch (format) {
    case Format::Table:
      return table(p);
    case Format::Csv:
      return csv(p);
    case Format::Json:
      return json_lines(p);
  }
  // For a value outside the enumerators; without a default label, compilers can warn when a new
  // format is not handled above.
  return {};
}

}  // namespace kuota::payroll
