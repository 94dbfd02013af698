// The period page and the schedule page: hostile payroll text stays text, the parts a reader
// looks for are there, and a period of 10,000 loans makes a page of a few MB.
#include <gtest/gtest.h>

#include <string>

#include "html/period_page.hpp"
#include "html/schedule_page.hpp"
#include "schedules.hpp"

namespace kuota::html {
namespace {

// Each search restarts one character after the start of the last match, so overlapping matches
// count too: after a match at offset 10 the next search begins at 11. An empty `what` would match
// at every position and give the length plus one; no test passes one.
size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The counts assume one employee per loan and every loan charged, whatever slips a test adds
// later: head(3) says 3 employees though its test adds 2. The totals are fixed amounts that do not
// follow `loans`. Idle loans are left for the test to fill in before it builds the page.
PeriodHead head(size_t loans) {
  PeriodHead h;
  h.source = "payroll.db";
  h.periodo = "MEN-2026-03";
  h.tipo_nomina = "MEN";
  h.f_inicial = "2026-03-01";
  h.f_final = "2026-03-31";
  h.state = "preview: nothing is posted";
  h.loans = loans;
  h.charged = loans;
  h.employees = loans;
  h.shown_employees = loans;
  h.totals = {{"PRES", "installment", loans, 1234567.5}, {"INTP", "interest", loans, 700}};
  return h;
}

// The exact counts matter as much as the absent tags: a place that dropped the text or escaped it
// twice would hold no tag either, but would lower the count.
TEST(PeriodPage, HostileTextIsShownAsText) {
  // Holds a whole element, an attribute that runs script, both kinds of quote that could end an
  // attribute value, and an ampersand, which must be escaped exactly once.
  const std::string hostile = "<script>alert(1)</script><img src=x onerror=alert(2)>'\"&";
  PeriodHead h = head(1);
  h.periodo = hostile;
  h.idle = {{hostile, hostile, hostile}};
  PeriodPage page(h);
  page.employee(hostile);
  LoanSlip l;
  l.prestamo = l.concepto = hostile;
  l.warnings = {hostile};
  l.idle_reason = hostile;
  l.explanation = hostile + "\n" + hostile;
  // 1000 paid by 400 gives three rows of 400, 400 and 200. Only the first gets the hostile name
  // and end date, which keeps the count on the schedule page small and exact.
  Schedule s = paying(hostile, 1000, 400);
  s.rows[0].periodo = s.rows[0].f_final = hostile;
  l.projection = &s;
  page.loan(l);
  const std::string text = page.finish();

  EXPECT_EQ(text.find("<script"), std::string::npos);
  EXPECT_EQ(text.find("<img"), std::string::npos);
  // The word onerror may stay on the page as plain text; only the raw bracket after it would show
  // that escaping failed.
  EXPECT_EQ(text.find("onerror=alert(2)>"), std::string::npos);
  const std::string shown =
      "&lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=x onerror=alert(2)&gt;&#39;&quot;&amp;";
  // title, head, idle loan (3), slip, loan, concept, warning, reason, explanation (2)
  EXPECT_EQ(occurrences(text, shown), 12u);

  const std::string sched = schedule_page(s, hostile);
  EXPECT_EQ(sched.find("<script"), std::string::npos);
  EXPECT_EQ(sched.find("<img"), std::string::npos);
  // title, loan, source, chart label, the period's name and end date, and a chart date
  EXPECT_EQ(occurrences(sched, shown), 7u);
}

// A loan belongs to the employee named last, so P-1 and P-2 go on E1's slip and P-3 on E2's. The
// three cover a normal charge, an installment cut to the balance, and a loan that is not charged.
TEST(PeriodPage, SlipsNotesAndTotals) {
  PeriodHead h = head(3);
  h.idle = {{"P-3", "E2", "not due until 2026-04-30"}};
  PeriodPage page(h);
  // 4,000,000 by 200,000 takes 20 rows. The last has i = 19, so year 2027 + 19 / 12 = 2028 and
  // month 1 + 19 % 12 = 8, the payoff date expected below.
  Schedule s = paying("P-1", 4000000, 200000);
  page.employee("E1");
  LoanSlip a;
  a.prestamo = "P-1";
  a.concepto = "PRES";
  a.balance_before = 4000000;
  a.installment = 8300;
  a.interest = 700;
  a.balance_after = 3991700;
  a.projection = &s;
  page.loan(a);
  LoanSlip b;
  b.prestamo = "P-2";
  b.concepto = "ANTI";
  b.balance_before = 50;
  b.installment = 50;
  // The module asks for 539,000 on a loan that owes 50, so 50 is charged and the page has to show
  // both the mark and the module's amount.
  b.module_installment = 539000;
  b.balance_after = 0;
  b.warnings = {"Acum_Pag is above Monto_T"};
  page.loan(b);
  page.employee("E2");
  LoanSlip c;
  c.prestamo = "P-3";
  c.concepto = "PRES";
  c.balance_before = c.balance_after = 1000;
  c.idle_reason = "not due until 2026-04-30";
  c.explanation = "line 1\nline 2";
  page.loan(c);
  const std::string text = page.finish();

  // E2 gets a slip too, although its only loan is not charged.
  EXPECT_EQ(occurrences(text, "<tbody class=\"slip\">"), 2u);
  EXPECT_EQ(occurrences(text, "<svg"), 1u);  // only P-1 has a projection
  EXPECT_NE(text.find("<td>4,000,000.00<td>8,300.00<td>700.00<td>3,991,700.00"),
            std::string::npos);
  EXPECT_NE(text.find("<td class=\"cut\">50.00 *"), std::string::npos);
  EXPECT_NE(text.find("the module gave 539,000.00"), std::string::npos);
  EXPECT_NE(text.find("warning: Acum_Pag is above Monto_T"), std::string::npos);
  EXPECT_NE(text.find("nothing charged: not due until 2026-04-30"), std::string::npos);
  EXPECT_NE(text.find("<pre>line 1\nline 2</pre>"), std::string::npos);
  EXPECT_NE(text.find("</svg>paid off 2028-08-28</tr>"),
            std::string::npos);
  // E1's slip totals both of its loans.
  EXPECT_NE(text.find("<tr class=\"t\"><td>Total<td>2 loans<td><td>8,350.00<td>700.00"), std::string::npos);
  // This is the amount set in head(). The charged installments add up to only 8,350, so the page
  // must print the totals it is given and not sum the slips.
  EXPECT_NE(text.find("<td class=\"n\">1,234,567.50"), std::string::npos);
  EXPECT_NE(text.find("@media print"), std::string::npos);
  // Even a namespace attribute on an inline chart would fail this.
  EXPECT_EQ(text.find("http"), std::string::npos);  // nothing to fetch
}

TEST(PeriodPage, TenThousandLoansMakeAPageOfAFewMegabytes) {
  constexpr size_t kLoans = 10000;
  PeriodHead h = head(kLoans);
  for (size_t i = 0; i < kLoans / 10; ++i)
    h.idle.push_back({"P-" + std::to_string(i), "E" + std::to_string(i), "not due until 2026-04-30"});
  PeriodPage page(h);
  for (size_t i = 0; i < kLoans; ++i) {
    // The last loan has 10,969,003 to pay by 1000000 / 51, about 19,607.84, which takes 560 rows.
    // The schedule dies at the end of each pass while the slip only points to it, so page.loan()
    // must be done with it when it returns.
    const Schedule s = paying("P-" + std::to_string(i), 1000000 + 997.0 * i, 1000000 / (12.0 + i % 120));
    LoanSlip l;
    l.prestamo = s.prestamo;
    l.concepto = "PRES";
    l.balance_before = s.rows[0].balance_before;
    l.installment = s.rows[0].installment;
    l.interest = s.rows[0].interest;
    l.balance_after = s.rows[0].balance_after;
    if (i % 10 == 0) l.warnings = {"MSP P-x Dias_Abono: 0 or less; the loan is due every period"};
    if (i % 100 == 0) l.explanation = std::string(1500, 'x');
    l.projection = &s;
    // Two loans share an employee, as 9998 and 9999 share E4999, and the employee has to be opened
    // before the first of them.
    if (i % 2 == 0) page.employee("E" + std::to_string(i / 2));
    page.loan(l);
  }
  const std::string text = page.finish();
  EXPECT_EQ(occurrences(text, "<svg"), kLoans);
  // Each small chart stays three elements, its line at most 9 points, however long the loan.
  const size_t at = text.find("<svg class=\"s\">", text.find("<td>P-9999<"));
  const std::string chart = text.substr(at, text.find("</svg>", at) - at);
  EXPECT_EQ(occurrences(chart, "<path"), 2u) << chart;
  EXPECT_EQ(occurrences(chart, "<polyline"), 1u) << chart;
  // Nine points have eight spaces between them. The count runs to the end of the chart, so
  // anything with a space written after the points would also break it.
  EXPECT_EQ(occurrences(chart.substr(chart.find("points=")), " "), 8u) << chart;
  EXPECT_NE(text.find("10,000 loans, 10,000 charged"), std::string::npos);
  // The limit is 6,291,456 bytes, about 629 per loan, and it also has to cover the idle list,
  // 1,000 warnings and 150,000 characters of explanation.
  EXPECT_LT(text.size(), 6u << 20) << text.size() << " bytes";
  std::printf("a page of %zu loans: %zu bytes\n", kLoans, text.size());
}

}  // namespace
}  // namespace kuota::html
