// Pages in a real browser: each page is loaded by page_check (headless Chromium), which tells
// what the browser saw; the tests compare it with what the page was made from.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "html/period_page.hpp"
#include "html/schedule_page.hpp"
#include "html/text.hpp"
#include "html/schedules.hpp"

namespace kuota {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Holds both kinds of quote, an ampersand and two ways to run a script. Left unescaped in a page,
// it would turn into elements and a handler, which expect_sound() counts, and would no longer read
// back as this same text.
const std::string kHostile = "<script>alert(1)</script><img src=x onerror=alert(2)>&'\"";

struct Ran {
  // Stays -1 when the pipe cannot be made; run() also gives -1 for a program ended by a signal, so
  // 0 means a normal, successful exit.
  int status = -1;
  std::string out;
};

// Runs `args` and collects its standard output (standard error is left to the test's).
Ran run(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    // execv() wants a null-terminated array of char*. It searches no PATH, so args[0] must be a
    // full path, and no shell sees the arguments, so quotes and markup in them arrive unchanged.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Reached only when execv() fails. _Exit() leaves without running the exit handlers or
    // flushing the stdio buffers that the child copied from the test process; 127 is the shell's
    // own code for a command not found.
    std::_Exit(127);
  }
  ::close(fds[1]);
  // The parent's write end had to be closed first: while it is open, read() would never report the
  // end of the output.
  Ran r;
  char buf[4096];
  // Drains the pipe before waiting for the child. The other way round, a child with more output
  // than the pipe holds would block on its write while the parent waited for it to exit.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A folder of its own for each test, removed after it.
class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests running side by side apart: GeneratedPeriod in
    // process 4242 uses kuota-browser-4242-GeneratedPeriod.
    dir_ = fs::temp_directory_path() /
           ("kuota-browser-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // What the browser saw of `page`; skips the test when there is no Chromium, unless one is
  // required.
  json look(const fs::path& page, const fs::path& screenshot = {}) {
    std::vector<std::string> args = {KUOTA_PAGE_CHECK, page.string(), "--eval-file",
                                     KUOTA_PAGE_FACTS};
    // The option only asks for the image to be kept in a file: expect_sound() reads the
    // screenshot's measurements also for pages looked at without it.
    if (!screenshot.empty()) args.insert(args.end(), {"--screenshot", screenshot.string()});
    const Ran r = run(args);
    // Exit status 77 is how page_check says that it found no browser; another non-zero status is a
    // failure of the test.
    if (r.status == 77) {
      if (std::getenv("KUOTA_BROWSER_REQUIRED")) {
        ADD_FAILURE() << "no Chromium, and KUOTA_BROWSER_REQUIRED is set";
        return json();
      }
      // GTEST_SKIP() returns only from the function it stands in, so look() can just leave a mark
      // for the test's body to act on.
      skipped_ = true;
      return json();
    }
    EXPECT_EQ(r.status, 0) << "page_check " << page;
    return r.status == 0 ? json::parse(r.out) : json();
  }
  bool skipped_ = false;

  // Every page: loaded with no errors, nothing fetched, nothing that runs or embeds, and a
  // screenshot that is a drawn page.
  static void expect_sound(const json& seen) {
    EXPECT_EQ(seen["errors"], json::array()) << seen["errors"].dump(2);
    EXPECT_EQ(seen["requests"], json::array()) << seen["requests"].dump(2);
    const json& v = seen["value"];
    EXPECT_EQ(v["scripts"], 0);
    EXPECT_EQ(v["embedded"], 0);
    EXPECT_EQ(v["handlers"], 0);
    EXPECT_EQ(v["drawn_charts"], v["charts"]);
    const json& shot = seen["screenshot"];
    EXPECT_EQ(shot["width"], 1100);
    EXPECT_GT(shot["height"].get<int>(), 300);
    // The part of the picture that is not background: at 1100 by 400, that is 440,000 pixels, more
    // than 4,400 must be inked.
    const double share = shot["inked"].get<double>() /
                         (shot["width"].get<double>() * shot["height"].get<double>());
    EXPECT_GT(share, 0.01) << "the screenshot is nearly blank: " << shot.dump();
    EXPECT_GT(shot["colours"].get<int>(), 20) << shot.dump();
  }

  void write(const fs::path& file, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the browser opens it.
    std::ofstream(file, std::ios::binary) << text;
  }

  fs::path dir_;
};

// A macro and not a function, so that the return inside GTEST_SKIP() leaves the test itself. It
// belongs right after look(), before anything reads the result, which is null when skipped.
#define SKIP_WITHOUT_CHROMIUM() \
  if (skipped_) GTEST_SKIP() << "no Chromium here (Debian's chromium; see tools/install-deps)"

TEST_F(Browser, PeriodPageShowsItsModelAndHostileTextAsText) {
  html::PeriodHead h;
  h.source = kHostile;
  h.periodo = "MEN-2026-03";
  h.tipo_nomina = "MEN";
  h.f_inicial = "2026-03-01";
  h.f_final = "2026-03-31";
  h.state = "preview: nothing is posted";
  h.loans = 3;
  h.charged = 2;
  h.employees = h.shown_employees = 2;
  h.totals = {{"PRES", "installment", 2, 1234567.891}, {"INTP", "interest", 2, 700}};
  h.idle = {{"P-3", kHostile, "not due until 2026-04-30"}};
  html::PeriodPage page(h);
  // The slips point to these schedules and do not own them, so both must outlive the calls of
  // page.loan().
  const html::Schedule s1 = html::paying("P-1", 4000000, 300000, 0.02),
                       s2 = html::paying(kHostile, 900, 100, 0.02);
  // Loans go to the employee named last: a falls under E001, b and c under the hostile code.
  page.employee("E001");
  html::LoanSlip a;
  a.prestamo = "P-1";
  a.concepto = "PRES";
  a.balance_before = 4000000;
  a.installment = 1234467.891;
  a.interest = 700;
  // 4,000,000 - 1,234,467.891 = 2,765,532.109, which the page must show rounded, as 2,765,532.11.
  a.balance_after = 4000000 - 1234467.891;
  a.explanation = kHostile + "\nsecond line";
  a.projection = &s1;
  page.loan(a);
  page.employee(kHostile);
  html::LoanSlip b;
  b.prestamo = kHostile;
  b.concepto = "ANTI";
  b.balance_before = 100;
  b.installment = 100;
  // Differs from the 100 charged; the installment's cell is expected as "100.00 *", with a mark,
  // while the slip's total stays a bare 100.00.
  b.module_installment = 539000;
  b.warnings = {kHostile};
  b.projection = &s2;
  page.loan(b);
  html::LoanSlip c;
  c.prestamo = "P-3";
  c.concepto = "PRES";
  c.balance_before = c.balance_after = 1000;
  c.idle_reason = "not due until 2026-04-30";
  page.loan(c);
  write(dir_ / "page.html", page.finish());

  const json seen = look(dir_ / "page.html");
  SKIP_WITHOUT_CHROMIUM();
  expect_sound(seen);
  const json& v = seen["value"];
  EXPECT_EQ(v["period"], "MEN-2026-03");
  EXPECT_EQ(v["totals"], json::parse(R"([["PRES","installment","2","1,234,567.89"],
                                         ["INTP","interest","2","700.00"]])"));
  // dump() gives the text as a quoted and escaped JSON string, so it can be set between the two
  // raw pieces.
  EXPECT_EQ(v["idle"], json::parse(R"([["P-3",)" + json(kHostile).dump() +
                                   R"(,"not due until 2026-04-30"]])"));
  ASSERT_EQ(v["slips"].size(), 2u);
  EXPECT_EQ(v["slips"][0]["employee"], "E001");
  // The browser has already decoded the page, so equality shows that the code was escaped exactly
  // once: neither read as markup nor shown with its entities.
  EXPECT_EQ(v["slips"][1]["employee"], kHostile);
  const json& first = v["slips"][0]["loans"][0];
  EXPECT_EQ(first[0], "P-1");
  EXPECT_EQ(first[2], "4,000,000.00");
  EXPECT_EQ(first[3], "1,234,467.89");
  EXPECT_EQ(first[5], "2,765,532.11");
  EXPECT_EQ(first[6], "paid off 2028-02-28");
  EXPECT_NE(v["slips"][0]["notes"][0].get<std::string>().find(kHostile + "\nsecond line"),
            std::string::npos);
  const json& hostile = v["slips"][1]["loans"][0];
  EXPECT_EQ(hostile[0], kHostile);
  EXPECT_EQ(hostile[3], "100.00 *");
  EXPECT_EQ(v["slips"][1]["total"][3], "100.00");
  // One chart for each loan with a projection: a and b have one, c has none.
  EXPECT_EQ(v["charts"], 2);
}

TEST_F(Browser, SchedulePageDrawsEveryPeriod) {
  const html::Schedule s = html::paying("P-0001", 3000000, 125000);
  write(dir_ / "schedule.html", html::schedule_page(s, "payroll.db"));
  const json seen = look(dir_ / "schedule.html");
  SKIP_WITHOUT_CHROMIUM();
  expect_sound(seen);
  const json& v = seen["value"];
  EXPECT_EQ(v["loan"], "P-0001");
  // 3,000,000 repaid at 125,000 a period takes 24 periods, so row 23 is the last and must leave a
  // balance of 0.00.
  EXPECT_EQ(v["schedule"].size(), 24u);
  EXPECT_EQ(v["charts"], 1);
  EXPECT_EQ(v["schedule"][23][5], "0.00");
}

// What `kuota run` previews for a period, as its CSV gives what would be posted: the total of
// each concept. (No concept code here holds a comma or a quote, so a line splits from its end.)
std::map<std::string, double> run_totals(const std::string& db, const std::string& periodo) {
  const Ran r = run({std::string(KUOTA_BIN) + "/kuota", "run", db, "--period", periodo,
                     "--format", "csv"});
  EXPECT_EQ(r.status, 0);
  std::map<std::string, double> totals;
  std::istringstream in(r.out);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    // In "MEN-2026-03,P-1,E001,1,PRES,8300" the last two commas are at 27 and 22, so the concept
    // is the 27 - 22 - 1 = 4 characters from 23, "PRES". Rows of the same concept add up.
    const size_t valor = line.rfind(','), concepto = line.rfind(',', valor - 1);
    totals[line.substr(concepto + 1, valor - concepto - 1)] += std::stod(line.substr(valor + 1));
  }
  return totals;
}

// The sample payroll with an employee, a loan and a concept whose codes are markup.
void make_hostile_sample(const fs::path& db) {
  ASSERT_EQ(run({std::string(KUOTA_BIN) + "/kuota", "init", db.string(), "--sample"}).status, 0);
  const std::string sql =
      "INSERT INTO EMP VALUES ('<b>E9</b>', 'MEN');"
      "INSERT INTO HSL VALUES ('<b>E9</b>', '2025-01-01', 2500000, 0, 'COP', '');"
      "INSERT INTO MSP VALUES ('<i>P-9</i>', '<b>E9</b>', 'PRES', '2025-06-01', 900000, 0, 30,"
      " '2026-02-28');";
  ASSERT_EQ(run({"/usr/bin/sqlite3", db.string(), sql}).status, 0);
}

class Report : public Browser {
 protected:
  // Writes the page of `periodo` and checks it against kuota run's preview and the database:
  // the totals, a slip for every employee of the period with every loan, nothing hostile run.
  json check_report(const fs::path& db, const std::string& periodo, const fs::path& shot = {}) {
    const fs::path page = dir_ / "report.html";
    const Ran made = run({std::string(KUOTA_BIN) + "/kuota", "report", db.string(), "--period",
                          periodo, "--output", page.string()});
    EXPECT_EQ(made.status, 0);
    const json seen = look(page, shot);
    // Without a browser, or after page_check failed, there is nothing to compare; the caller then
    // skips or has its failure already recorded.
    if (skipped_ || seen.is_null()) return seen;
    expect_sound(seen);
    const json& v = seen["value"];

    std::map<std::string, std::string> shown;
    for (const json& t : v["totals"]) shown[t[0]] = t[3];
    std::map<std::string, std::string> want;
    // Formats the preview's sums as the page does, so the comparison is between rounded texts and
    // not between doubles.
    for (const auto& [concepto, total] : run_totals(db.string(), periodo))
      want[concepto] = html::amount(total);
    EXPECT_EQ(shown, want);

    // The period's employees and their loans, as the database holds them.
    const Ran loans = run({"/usr/bin/sqlite3", "-separator", "\x1f", db.string(),
                           "SELECT M.Empleado, M.Prestamo FROM MSP M JOIN EMP E USING (Empleado)"
                           " JOIN CPR C ON C.Tipo_Nomina = E.Tipo_Nomina WHERE C.Periodo = '" +
                               periodo + "' ORDER BY M.Empleado, M.Prestamo"});
    std::map<std::string, std::vector<std::string>> expected;
    std::istringstream in(loans.out);
    for (std::string line; std::getline(in, line);) {
      const size_t cut = line.find('\x1f');
      expected[line.substr(0, cut)].push_back(line.substr(cut + 1));
    }
    std::map<std::string, std::vector<std::string>> slips;
    // Gathers the loans by employee in page order, which must match the query's order by Prestamo.
    for (const json& slip : v["slips"])
      for (const json& loan : slip["loans"]) slips[slip["employee"]].push_back(loan[0]);
    EXPECT_EQ(slips, expected);
    // The map would merge two slips of one employee and miss a slip without loans; the count
    // catches both.
    EXPECT_EQ(v["slips"].size(), expected.size());
    return seen;
  }
};

TEST_F(Report, SamplePeriodWithHostileCodes) {
  make_hostile_sample(dir_ / "sample.db");
  const json seen = check_report(dir_ / "sample.db", "MEN-2026-03", dir_ / "report.png");
  SKIP_WITHOUT_CHROMIUM();
  const json& v = seen["value"];
  EXPECT_EQ(v["counts"], "6 loans, 5 charged, 4 employees.");
  // The loop checks nothing if the employee is absent, so the flag makes a missing slip fail.
  bool hostile = false;
  for (const json& slip : v["slips"])
    if (slip["employee"] == "<b>E9</b>") {
      hostile = true;
      EXPECT_EQ(slip["loans"][0][0], "<i>P-9</i>");
    }
  EXPECT_TRUE(hostile);
  EXPECT_EQ(v["idle"][0][0], "P-0003");
  // kuota explain's derivation folded under each loan.
  for (const json& slip : v["slips"])
    if (slip["employee"] == "E001") {
      const std::string notes = slip["notes"][0];  // P-0001's
      // The cap of 9000 less the interest of 700 leaves 8300, worded as the derivation gives it.
      EXPECT_NE(notes.find("Cuota = Tope 9000 - Interes 700 = 8300"), std::string::npos) << notes;
    }
  EXPECT_TRUE(fs::file_size(dir_ / "report.png") > 20000);
}

TEST_F(Report, GeneratedPeriod) {
  ASSERT_EQ(run({std::string(KUOTA_BIN) + "/gen_payroll", (dir_ / "gen.db").string(), "1000"})
                .status,
            0);
  const json seen = check_report(dir_ / "gen.db", "MEN-2026-03");
  SKIP_WITHOUT_CHROMIUM();
  EXPECT_EQ(seen["value"]["charts"].get<int>() + 0, seen["value"]["drawn_charts"].get<int>());
  // check_report() would also accept a page and a database that agree on very few employees; this
  // makes sure the period is a large one.
  EXPECT_GT(seen["value"]["slips"].size(), 900u);
}

}  // namespace
}  // namespace kuota
