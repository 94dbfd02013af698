// html/period_page.cpp: the period page. A cell's closing tag, which HTML lets go, is left out
// of the slips' rows, the bulk of a large page; a row's is kept, so that the line break after it
// is no part of its last cell.
#include "period_page.hpp"

#include "chart.hpp"
#include "document.hpp"
#include "text.hpp"

namespace kuota::html {
namespace {

// Builds the period page as one growing string, in the order the browser will read it. The
// constructor writes everything known in advance and leaves the slips' table open; employee and
// loan then add to that table, and finish closes it and gives the text away. in_slip_ tells
// whether an employee's tbody is open, and the slip's sums gather in members until end_slip writes
// them as a total row. Calls must therefore come in page order, with each employee followed by
// that employee's loans and finish last.
void amount_cell(std::string& out, const std::optional<double>& v) {
  out += "<td>";
  if (v) append_amount(out, *v);
}

// Joins the number to the word that agrees with it; the words may include a verb, as in "1 warning
// asks" and "2 warnings ask".
std::string count(size_t n, const char* one, const char* many) {
  return whole(n) + " " + (n == 1 ? one : many);
}

// A heading, `opening` (markup that ends by opening a list) and the list of `items`.
void list_section(std::string& out, const char* heading, const std::string& opening,
                  const std::vector<std::string>& items) {
  // The opening is markup and goes out unescaped, so it must be built from fixed text and counts;
  // the items are data and pass through append_text. The closing tag below matches the ul that the
  // opening leaves open.
  out += std::string("<h2>") + heading + "</h2>\n" + opening;
  for (const std::string& item : items) {
    out += "<li>";
    append_text(out, item);
    out += "</li>";
  }
  out += "</ul>\n";
}

}  // namespace

PeriodPage::PeriodPage(const PeriodHead& h) {
  // A starting capacity that saves early reallocations; the string still grows as loans are added.
  out_.reserve(64 * 1024);
  append_document_start(out_, "Period " + h.periodo + " - kuota report");
  out_ += "<header><h1>Period <span class=\"c\" id=\"period\">";
  append_text(out_, h.periodo);
  out_ += "</span></h1><p class=\"sub\">Payroll type <span class=\"c\">";
  append_text(out_, h.tipo_nomina);
  out_ += "</span>, ";
  append_text(out_, h.f_inicial);
  out_ += " to ";
  append_text(out_, h.f_final);
  out_ += "; ";
  append_text(out_, h.state);
  out_ += ". Database <span class=\"c\">";
  append_text(out_, h.source);
  out_ += "</span>.</p><p id=\"counts\">" + count(h.loans, "loan", "loans") + ", " +
          whole(h.charged) + " charged, " +
          count(h.employees, "employee", "employees") + ".";
  // The counts above cover the whole period, so a page limited to some employees says how many
  // slips it really shows.
  if (!h.filter.empty()) {
    out_ += " This page shows ";
    append_text(out_, h.filter);
    out_ += ": " + count(h.shown_employees, "slip", "slips") + ".";
  }
  out_ += "</p>";
  if (!h.note.empty()) {
    out_ += "<p id=\"note\">";
    append_text(out_, h.note);
    out_ += "</p>";
  }
  out_ += "</header>\n";

  // Problems and warnings get a section only when there are some. The idle loans below always have
  // a heading, with a sentence in place of an empty table.
  if (!h.problems.empty())
    list_section(out_, "Problems",
                 "<p class=\"w\">The period's data has " +
                     count(h.problems.size(), "problem", "problems") +
                     ", so it cannot be posted (kuota check lists them):</p><ul id=\"problems\">",
                 h.problems);
  if (!h.warnings.empty())
    list_section(out_, "Warnings",
                 "<p>The period can be posted; " +
                     count(h.warnings.size(), "warning asks", "warnings ask") +
                     " for a look first:</p><ul id=\"warnings\" class=\"w\">",
                 h.warnings);
  out_ += "<h2>Totals by concept</h2>\n<table id=\"totals\"><thead><tr><th>Concept<th>Kind"
          "<th class=\"n\">Entries<th class=\"n\">Amount</thead><tbody>\n";
  for (const ConceptTotal& t : h.totals) {
    out_ += "<tr><td class=\"c\">";
    append_text(out_, t.concepto);
    out_ += "<td>";
    append_text(out_, t.kind);
    out_ += "<td class=\"n\">" + whole(t.entries) + "<td class=\"n\">";
    append_amount(out_, t.total);
    out_ += "</tr>\n";
  }
  out_ += "</tbody></table>\n";

  out_ += "<h2>Loans with nothing charged</h2>\n";
  if (h.idle.empty()) {
    out_ += "<p id=\"idle\">Every loan of the period has an entry.</p>\n";
  } else {
    out_ += "<table id=\"idle\"><thead><tr><th>Loan<th>Employee<th>Why</thead><tbody>\n";
    for (const IdleLoan& l : h.idle) {
      out_ += "<tr><td class=\"c\">";
      append_text(out_, l.prestamo);
      out_ += "<td class=\"c\">";
      append_text(out_, l.empleado);
      out_ += "<td>";
      append_text(out_, l.why);
      out_ += "</tr>\n";
    }
    out_ += "</tbody></table>\n";
  }
  // One table for every slip, so that its column heads are written once (and repeated by the
  // browser on every printed page); each employee's slip is a tbody of its own.
  out_ +=
      "<h2>Slips</h2>\n<table id=\"slips\"><colgroup><col class=\"k\"><col class=\"k\"><col>"
      "<col><col><col><col class=\"p\"></colgroup><thead><tr><th>Loan<th>Concept"
      "<th>Balance before<th>Installment<th>Interest<th>Balance after<th>Projected balance"
      "</thead>\n";
}

// Closes the slip before it, if one is open, so callers need not end slips themselves. The header
// cell spans the table's 7 columns.
void PeriodPage::employee(std::string_view empleado) {
  end_slip();
  out_ += "<tbody class=\"slip\"><tr class=\"h\"><th colspan=\"7\">Employee <span class=\"c\">";
  append_text(out_, empleado);
  out_ += "</span></tr>\n";
  in_slip_ = true;
}

void PeriodPage::loan(const LoanSlip& l) {
  // A loan fed before any employee opens a slip with a blank name, so that its row still falls
  // inside a tbody and is counted in a total.
  if (!in_slip_) employee("");
  out_ += "<tr><td>";
  append_text(out_, l.prestamo);
  out_ += "<td>";
  append_text(out_, l.concepto);
  // The plain balance converts to a filled optional, so a balance of 0 is written as an amount,
  // while a missing installment or interest leaves its cell empty.
  amount_cell(out_, l.balance_before);
  // The module's own figure is present only when the installment was cut. The star marks the
  // posted amount and refers to the note in the row below.
  if (l.module_installment) {
    out_ += "<td class=\"cut\">";
    if (l.installment) append_amount(out_, *l.installment);
    out_ += " *";
  } else {
    amount_cell(out_, l.installment);
  }
  amount_cell(out_, l.interest);
  amount_cell(out_, l.balance_after);
  out_ += "<td>";
  // The pointer is followed only during this call, so the schedule may be destroyed or reused once
  // it returns.
  if (l.projection) {
    append_small_chart(out_, *l.projection);
    append_schedule_end(out_, *l.projection, true);
  }
  out_ += "</tr>\n";

  const bool notes = l.module_installment || !l.warnings.empty() || !l.idle_reason.empty() ||
                     !l.explanation.empty();
  if (notes) {
    // The notes take a second row: an empty first cell and one spanning 6 fill the 7 columns. The
    // class x keeps the style sheet's rules for loan and projection cells off this row.
    out_ += "<tr class=\"x\"><td><td colspan=\"6\">";
    if (l.module_installment) {
      out_ += "<p class=\"cut\">* installment cut to the balance: the module gave ";
      append_amount(out_, *l.module_installment);
      out_ += "</p>";
    }
    for (const std::string& w : l.warnings) {
      out_ += "<p class=\"w\">warning: ";
      append_text(out_, w);
      out_ += "</p>";
    }
    if (!l.idle_reason.empty()) {
      out_ += "<p>nothing charged: ";
      append_text(out_, l.idle_reason);
      out_ += "</p>";
    }
    if (!l.explanation.empty()) {
      out_ += "<details><summary>Explanation</summary><pre>";
      append_text(out_, l.explanation, true);
      out_ += "</pre></details>";
    }
    out_ += "</tr>\n";
  }
  // Sums the amounts as posted, not the module's uncut figures. A missing entry adds nothing, but
  // the loan is still counted.
  if (l.installment) slip_installments_ += *l.installment;
  if (l.interest) slip_interest_ += *l.interest;
  ++slip_loans_;
}

void PeriodPage::end_slip() {
  // Makes the call harmless when no slip is open, as at the first employee or when finishing a
  // page without slips.
  if (!in_slip_) return;
  // The empty cells keep the sums under their columns: installments in the fourth and interest in
  // the fifth.
  out_ += "<tr class=\"t\"><td>Total<td>" + count(slip_loans_, "loan", "loans") + "<td><td>";
  append_amount(out_, slip_installments_);
  out_ += "<td>";
  append_amount(out_, slip_interest_);
  out_ += "<td><td></tr>\n</tbody>\n";
  in_slip_ = false;
  // The sums start again from zero here, or the next employee's total would include this one's.
  slip_installments_ = slip_interest_ = 0;
  slip_loans_ = 0;
}

std::string PeriodPage::finish() {
  // The last slip has no following employee to close it, so its total row must be written before
  // the table ends.
  end_slip();
  out_ += "</table>\n";
  append_document_end(out_);
  // Returning a member would copy it, so the text is moved out. Nothing may be fed to the writer
  // afterwards, as its document start has gone with the text.
  return std::move(out_);
}

}  // namespace kuota::html
