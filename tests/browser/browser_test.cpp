// Pages in a real browser: each page is loaded by page_check (headless Chromium), which tells
// what the browser saw; the tests compare it with what the page was made from.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "html/period_page.hpp"
#include "html/schedule_page.hpp"
#include "html/schedules.hpp"

namespace kuota {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kHostile = "<script>alert(1)</script><img src=x onerror=alert(2)>&'\"";

struct Ran {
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
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  ::close(fds[1]);
  Ran r;
  char buf[4096];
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
    if (!screenshot.empty()) args.insert(args.end(), {"--screenshot", screenshot.string()});
    const Ran r = run(args);
    if (r.status == 77) {
      if (std::getenv("KUOTA_BROWSER_REQUIRED")) {
        ADD_FAILURE() << "no Chromium, and KUOTA_BROWSER_REQUIRED is set";
        return json();
      }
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
    const double share = shot["inked"].get<double>() /
                         (shot["width"].get<double>() * shot["height"].get<double>());
    EXPECT_GT(share, 0.01) << "the screenshot is nearly blank: " << shot.dump();
    EXPECT_GT(shot["colours"].get<int>(), 20) << shot.dump();
  }

  void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }

  fs::path dir_;
};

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
  const html::Schedule s1 = html::paying("P-1", 4000000, 300000, 0.02),
                       s2 = html::paying(kHostile, 900, 100, 0.02);
  page.employee("E001");
  html::LoanSlip a;
  a.prestamo = "P-1";
  a.concepto = "PRES";
  a.balance_before = 4000000;
  a.installment = 1234467.891;
  a.interest = 700;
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
  EXPECT_EQ(v["idle"], json::parse(R"([["P-3",)" + json(kHostile).dump() +
                                   R"(,"not due until 2026-04-30"]])"));
  ASSERT_EQ(v["slips"].size(), 2u);
  EXPECT_EQ(v["slips"][0]["employee"], "E001");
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
  EXPECT_EQ(v["schedule"].size(), 24u);
  EXPECT_EQ(v["charts"], 1);
  EXPECT_EQ(v["schedule"][23][5], "0.00");
}

}  // namespace
}  // namespace kuota
