// kuota project on every sample loan, its refusals, and the periods a projection continues
// past CPR.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/dates.hpp"
#include "helpers.hpp"
#include "payroll/periods_ahead.hpp"

namespace kuota::payroll::testing {
namespace {

using json = nlohmann::json;

// The tests run kuota as a command on a sample database and read its JSON output, in which each
// projected period is one line and the last line sums up how the projection ended. So a schedule
// of n periods is n + 1 lines, and the last period's row is the last but one. Other tests look at
// the table, the HTML pages, the error messages and the exit status. PeriodsAhead is called
// directly, without a database, to check the names and dates of periods it makes up itself.
std::vector<json> json_lines(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

class Project : public ::testing::Test {
 protected:
  // Each test gets a new database, because several of them post periods or insert rows.
  void SetUp() override { make_db(tmp.path("p.db")); }
  // Puts the subcommand and the database before the given arguments. The command works relative to
  // the test's folder, so "s.html" is found again at tmp.path("s.html") and "p.db" names the
  // database itself.
  Outcome project(std::vector<std::string> args) {
    args.insert(args.begin(), {"project", tmp.path("p.db")});
    return kuota(args, tmp.dir());
  }
  TempDir tmp;
};

// Each sample loan's schedule: its first row and how it ends, as the module's calls give them.
TEST_F(Project, EverySampleLoanHasItsSchedule) {
  // A nullptr installment means that the first row must hold JSON null, which differs from an
  // amount of 0. An empty paid_off or reason is not compared, so it does not demand that the field
  // be absent.
  struct Case {
    std::string loan;
    std::string first_period;  // empty: no row
    json first_installment, first_interest;
    std::string end, paid_off;
    size_t periods;
    std::string reason;  // a part of it
  } cases[] = {
      {"P-0001", "MEN-2026-02", 8300.0, 700.0, "paid_off", "2060-11-30", 418, ""},
      {"P-0002", "MEN-2026-02", nullptr, 0.0, "paid_off", "2056-06-30", 365, ""},
      {"P-0003", "", nullptr, nullptr, "paid_off", "", 0, "nothing is owed"},
      {"P-0004", "MEN-2026-02", 1200.0, 3800.0, "limit", "", 600, ""},
      {"P-0005", "MEN-2026-02", 29.5, 5900.0, "never", "", 600, "exceeds the cap (3900.00)"},
      {"P-0006", "QUI-2026-03-1", 8400.0, 600.0, "paid_off", "2042-11-15", 401, ""},
      {"P-0007", "QUI-2026-03-1", nullptr, 0.0, "paid_off", "2034-06-30", 200, ""},
      {"P-0008", "QUI-2026-03-1", 1.0, 200.0, "never", "", 600, "there is no base salary"},
      {"P-0009", "SEM-2026-10", 8960.0, 40.0, "paid_off", "2027-08-29", 78, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loan);
    const Outcome o = project({"--loan", c.loan, "--format", "json"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<json> lines = json_lines(o.out);
    // P-0009, for example, has 78 periods and so 79 lines; P-0003 has only its closing line.
    ASSERT_EQ(lines.size(), c.periods + 1);
    const json& end = lines.back();
    EXPECT_EQ(end["end"], c.end);
    EXPECT_EQ(end["periods"], c.periods);
    if (!c.paid_off.empty()) {
      EXPECT_EQ(end["paid_off"], c.paid_off);
    }
    if (!c.reason.empty()) {
      EXPECT_NE(end.value("reason", "").find(c.reason), std::string::npos) << end.dump();
    }
    if (c.first_period.empty()) continue;
    EXPECT_EQ(lines[0]["Periodo"], c.first_period);
    for (const auto& [got, want] : {std::pair{lines[0]["installment"], c.first_installment},
                                    std::pair{lines[0]["interest"], c.first_interest}}) {
      // Null is tested first because get<double>() throws on a JSON null.
      if (want.is_null())
        EXPECT_TRUE(got.is_null()) << got;
      else
        EXPECT_NEAR(got.get<double>(), want.get<double>(), 1e-6);
    }
    // Every row starts from where the one before left the balance, and a paid-off loan ends
    // at 0 exactly.
    for (size_t i = 1; i + 1 < lines.size(); ++i)
      EXPECT_EQ(lines[i]["balance_before"], lines[i - 1]["balance_after"]) << i;
    if (c.end == "paid_off") {
      EXPECT_EQ(lines[lines.size() - 2]["balance_after"], 0.0);
    }
  }
}

TEST_F(Project, StartsAfterTheLastPostedPeriodOrTheOneNamed) {
  // The period given to --from counts as already done, so the first row is the one after it.
  Outcome o = project({"--loan", "P-0001", "--from", "MEN-2026-02", "--format", "json"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(json_lines(o.out)[0]["Periodo"], "MEN-2026-03");

  ASSERT_EQ(kuota({"run", tmp.path("p.db"), "--period", "MEN-2026-02", "--post"}, tmp.dir()).status,
            0);
  // Taken after the posting, which does change the database, so that the comparison at the end
  // concerns the projection alone.
  const std::string before = dump(tmp.path("p.db"));
  o = project({"--loan", "P-0001", "--periods", "3", "--format", "json"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<json> lines = json_lines(o.out);
  // Three periods and the closing line.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["Periodo"], "MEN-2026-03");
  // 4000000.00 less the installment of 8300.00; the interest of 700.00 does not reduce the
  // balance.
  EXPECT_EQ(lines[0]["balance_before"], 3991700.0);  // after February's posting
  EXPECT_EQ(lines[1]["Periodo"], "MEN-2026-04");
  // The projection has run past the periods stored in CPR and made this one up.
  EXPECT_EQ(lines[1]["in_cpr"], false);
  EXPECT_EQ(lines[3]["end"], "limit");
  EXPECT_EQ(dump(tmp.path("p.db")), before);  // nothing written
}

TEST_F(Project, TableAndPageOfTheSchedule) {
  const Outcome o = project({"--loan", "P-0001", "--periods", "2", "--output", "s.html"});
  ASSERT_EQ(o.status, 0) << o.err;
  // The columns are the period, its two dates, the balance before, the interest, the installment
  // and the balance after.
  EXPECT_NE(o.out.find("MEN-2026-02  2026-02-01  2026-02-28        4000000.00   700.00  8300.00     3991700.00"), std::string::npos) << o.out;
  // The second installment is 8301.66, from 3991700.00 - 3983398.34.
  EXPECT_NE(o.out.find("not paid off within 2 periods: 3983398.34 still owed"),
            std::string::npos)
      << o.out;
  std::ifstream page(tmp.path("s.html"));
  std::stringstream text;
  text << page.rdbuf();
  EXPECT_NE(text.str().find("<svg class=\"l\""), std::string::npos);
  // The page groups thousands with commas, while the table on standard output does not, so the
  // same amount is searched for in two spellings.
  EXPECT_NE(text.str().find("3,983,398.34"), std::string::npos);
}

// Every refusal in the list must give exit status 1, name its cause on standard error and leave
// the database as it was. The unchanged dump is checked before the test adds rows of its own.
TEST_F(Project, RefusesWhatItCannotProject) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--loan", "P-9999"}, "there is no loan \"P-9999\" in MSP"},
      {{"--loan", "P-0001", "--from", "QUI-2026-03-1"},
       "period \"QUI-2026-03-1\" is of payroll type \"QUI\", not of the loan's \"MEN\""},
      {{"--loan", "P-0001", "--from", "MEN-2030-01"}, "there is no period \"MEN-2030-01\""},
      {{"--loan", "P-0001", "--output", "p.db"}, "is the database"},
      {{"--loan", "P-0001", "--output", "."}, "is not a regular file"},
  };
  const std::string before = dump(tmp.path("p.db"));
  for (const Case& c : cases) {
    const Outcome o = project(c.args);
    EXPECT_EQ(o.status, 1) << c.message;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
  EXPECT_EQ(dump(tmp.path("p.db")), before);
  // A loan whose employee has gone, and a payroll type with no period.
  Db db = std::move(Db::open(tmp.path("p.db"), Db::Mode::ReadWrite).value());
  // P-0098 names an employee that is not inserted, while P-0099 has one whose payroll type XXX is
  // unknown elsewhere. Each loan therefore fails at a different lookup.
  exec(db,
       "INSERT INTO EMP VALUES ('E099', 'XXX');"
       "INSERT INTO MSP VALUES ('P-0098', 'E098', 'PRES', '2025-06-01', 1000, 0, 30, NULL),"
       " ('P-0099', 'E099', 'PRES', '2025-06-01', 1000, 0, 30, NULL);");
  EXPECT_NE(project({"--loan", "P-0098"}).err.find("employee \"E098\" is not in EMP"),
            std::string::npos);
  EXPECT_NE(project({"--loan", "P-0099"}).err.find("CPR has no period of payroll type \"XXX\""),
            std::string::npos);
  // With a period in place the same loan gets past the CPR check and fails at the next one, the
  // payroll type's entry in TNM.
  exec(db, "INSERT INTO CPR VALUES ('XXX-1', 'XXX', '2026-03-01', '2026-03-31');");
  const Outcome o = project({"--loan", "P-0099"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("payroll type \"XXX\" is not in TNM"), std::string::npos) << o.err;
}

TEST_F(Project, NeverPaidOffWhenNothingIsChargedAnyMore) {
  // No salary history and no interest: the cap is 0 and so is the installment, every period.
  Db db = std::move(Db::open(tmp.path("p.db"), Db::Mode::ReadWrite).value());
  exec(db, "INSERT INTO MSP VALUES ('P-0097', 'E005', 'ANTI', '2026-01-01', 5000, 0, 30, NULL);");
  const Outcome o = project({"--loan", "P-0097", "--format", "json"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<json> lines = json_lines(o.out);
  const json& end = lines.back();
  // The projection gives up early here instead of running to the 600 periods at which P-0005 and
  // P-0008 end as "never". With 15-day periods the count is 2 * 30 / 15 + 1 = 5.
  EXPECT_EQ(end["end"], "never");
  // Twice the 30-day interval in fortnights, and one more, the last of them past CPR's two.
  EXPECT_EQ(end["periods"], 5);
  EXPECT_EQ(end["reason"], "nothing is charged in 5 periods in a row");
  EXPECT_EQ(end["total_installments"], 0.0);
}

TEST_F(Project, ReportOfOneEmployee) {
  Outcome o = kuota({"report", tmp.path("p.db"), "--period", "MEN-2026-03", "--employee", "E001",
                     "--output", "e.html"},
                    tmp.dir());
  ASSERT_EQ(o.status, 0) << o.err;
  std::ifstream page(tmp.path("e.html"));
  std::stringstream text;
  text << page.rdbuf();
  const std::string html = text.str();
  size_t slips = 0;
  // Counts the slips by their opening tag; searching on from at + 1 keeps the same tag from being
  // found again.
  for (size_t at = html.find("<tbody class=\"slip\">"); at != std::string::npos;
       at = html.find("<tbody class=\"slip\">", at + 1))
    ++slips;
  EXPECT_EQ(slips, 1u);
  EXPECT_NE(html.find("This page shows employee E001: 1 slip."), std::string::npos);
  // Filtering by employee limits the slips but not the totals: 8,329.50 is 8300.00 + 29.50, the
  // amounts P-0001 and P-0005 have as first installments in the schedule test.
  EXPECT_NE(html.find("<td class=\"n\">2<td class=\"n\">8,329.50"), std::string::npos)
      << "the period's total of PRES, E003's included";

  o = kuota({"report", tmp.path("p.db"), "--period", "MEN-2026-03", "--employee", "E999",
             "--output", "x.html"},
            tmp.dir());
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("employee \"E999\" has no loan in period \"MEN-2026-03\""),
            std::string::npos)
      << o.err;
  // A refused report must not leave a page behind, not even an empty one.
  EXPECT_FALSE(std::ifstream(tmp.path("x.html")).good());
}

// Uses the name as period name and as payroll type alike, which is how the type gets into the
// names of the periods that follow. The dates are dereferenced unchecked, so they must be valid
// ISO dates.
Period known(const char* name, const char* from, const char* to) {
  return {name, name, *parse_iso_date(from), *parse_iso_date(to)};
}

TEST(PeriodsAhead, ContinueAtThePayrollTypesLength) {
  struct Case {
    // A length of 30 gives whole calendar months and 15 gives half months, whatever their real
    // number of days. Other lengths count days from the day after the last period and put that
    // first day in the name: 10 days after 2026-03-10 run from 2026-03-11 to 2026-03-20.
    Period last;
    double dias;
    std::vector<std::string> next;  // name, from, to of each following period
  } cases[] = {
      {known("MEN", "2026-12-01", "2026-12-31"), 30,
       {"MEN-2027-01", "2027-01-01", "2027-01-31", "MEN-2027-02", "2027-02-01", "2027-02-28"}},
      {known("MEN", "2028-01-01", "2028-01-31"), 30,
       {"MEN-2028-02", "2028-02-01", "2028-02-29"}},  // leap year
      {known("QUI", "2026-01-16", "2026-01-31"), 15,
       {"QUI-2026-02-1", "2026-02-01", "2026-02-15", "QUI-2026-02-2", "2026-02-16", "2026-02-28"}},
      {known("SEM", "2026-12-28", "2027-01-03"), 7,
       {"SEM-2027-01-04", "2027-01-04", "2027-01-10"}},
      {known("DEC", "2026-03-01", "2026-03-10"), 10,
       {"DEC-2026-03-11", "2026-03-11", "2026-03-20"}},
      {known("MED", "2026-03-01", "2026-03-31"), 30.4,  // not 30: that many days, rounded
       {"MED-2026-04-01", "2026-04-01", "2026-04-30"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last.periodo);
    // Index 1 is just past the only known period, so the first call to next already has to make
    // one up.
    PeriodsAhead ahead({c.last}, 1, c.dias);
    for (size_t i = 0; i < c.next.size(); i += 3) {
      // Set to the opposite of what is expected, so that the check fails if next does not write
      // it.
      bool in_cpr = true;
      auto p = ahead.next(in_cpr);
      ASSERT_TRUE(p.ok()) << p.status().message();
      EXPECT_FALSE(in_cpr);
      EXPECT_EQ(p->periodo, c.next[i]);
      EXPECT_EQ(iso_date(p->f_inicial), c.next[i + 1]);
      EXPECT_EQ(iso_date(p->f_final), c.next[i + 2]);
      EXPECT_EQ(p->tipo_nomina, c.last.tipo_nomina);
    }
  }
  // The known periods first, then on from the last of them.
  PeriodsAhead ahead({known("MEN", "2026-02-01", "2026-02-28"), known("MEN", "2026-03-01", "2026-03-31")},
                     0, 30);
  bool in_cpr = false;
  EXPECT_EQ(ahead.next(in_cpr)->f_final, *parse_iso_date("2026-02-28"));
  EXPECT_TRUE(in_cpr);
  // Passes over March, the second known period; the call after it has to derive April.
  ahead.next(in_cpr);
  EXPECT_EQ(iso_date(ahead.next(in_cpr)->f_final), "2026-04-30");
  EXPECT_FALSE(in_cpr);

  // A length that is zero, negative or rounds to zero would never move forward, so next must
  // return an error.
  for (double dias : {0.0, -7.0, 0.4}) {
    PeriodsAhead none({known("X", "2026-03-01", "2026-03-31")}, 1, dias);
    EXPECT_FALSE(none.next(in_cpr).ok()) << dias;
  }
  // The following month would fall in the year 10000, beyond the last date that can be
  // represented.
  PeriodsAhead last_year({known("MEN", "9999-12-01", "9999-12-31")}, 1, 30);
  EXPECT_FALSE(last_year.next(in_cpr).ok());
}

}  // namespace
}  // namespace kuota::payroll::testing
