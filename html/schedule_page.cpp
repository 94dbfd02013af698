// html/schedule_page.cpp: the schedule page.
#include "schedule_page.hpp"

#include "chart.hpp"
#include "document.hpp"
#include "text.hpp"

namespace kuota::html {

// Writes one loan's page in a single pass over a finished schedule: a header with how it ends and
// the sums, then the large chart, then a table with one row per period. The sums are taken from
// the schedule as given and not added up again here. A schedule without rows still yields a
// complete page, with no chart and an empty table body.
std::string schedule_page(const Schedule& s, std::string_view source) {
  std::string out;
  // An estimate that grows with the rows, 200 bytes for each; 13 rows reserve 6696. A longer page
  // only costs a reallocation.
  out.reserve(4096 + s.rows.size() * 200);
  append_document_start(out, "Loan " + s.prestamo + " - projected schedule - kuota");
  out += "<header><h1>Loan <span class=\"c\" id=\"loan\">";
  append_text(out, s.prestamo);
  out += "</span>: projected schedule</h1><p class=\"sub\">Employee <span class=\"c\">";
  append_text(out, s.empleado);
  out += "</span>, concept <span class=\"c\">";
  append_text(out, s.concepto);
  out += "</span>. Database <span class=\"c\">";
  append_text(out, source);
  out += "</span>. Every figure is the module's, period after period, with each installment "
         "posted before the next; nothing was written.</p>";
  out += "<p class=\"end\" id=\"end\">";
  // The brief argument is left at its default of false, which gives the full wording.
  append_schedule_end(out, s);
  out += "</p><p id=\"sums\">Interest ";
  append_amount(out, s.total_interest);
  out += ", installments ";
  append_amount(out, s.total_installments);
  out += "</p></header>\n";
  append_large_chart(out, s);
  out += "\n<table class=\"sched\"><thead><tr><th>Period<th>Dates<th>Balance before<th>Interest"
         "<th>Installment<th>Balance after</thead><tbody>\n";
  for (const ScheduleRow& r : s.rows) {
    out += "<tr><td>";
    append_text(out, r.periodo);
    out += "<td>";
    append_text(out, r.f_inicial);
    out += " to ";
    append_text(out, r.f_final);
    out += "<td>";
    append_amount(out, r.balance_before);
    out += "<td>";
    append_amount(out, r.interest);
    out += r.module_installment ? "<td class=\"cut\">" : "<td>";
    // The due flag decides, not the amount, so an installment posted as 0 is told apart from a
    // period without one.
    if (r.due) append_amount(out, r.installment);
    else out += "not due";
    if (r.module_installment) out += " *";
    out += "<td>";
    append_amount(out, r.balance_after);
    out += "</tr>\n";
  }
  out += "</tbody></table>\n";
  // The footnote explains every star in the table, so it is written once, at the first cut row
  // found, and not at all when nothing was cut.
  for (const ScheduleRow& r : s.rows)
    if (r.module_installment) {
      out += "<p class=\"cut\">* installment cut to the balance.</p>\n";
      break;
    }
  append_document_end(out);
  return out;
}

}  // namespace kuota::html
