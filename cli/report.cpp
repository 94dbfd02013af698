// kuota report DB --period P --output FILE.html: the period on one page, as its preview gives
// it, with each loan's projected balance; the database is only read.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "commands.hpp"
#include "payroll/output_file.hpp"
#include "payroll/period_page.hpp"
#include "store.hpp"
#include "support.hpp"
#include "usage.hpp"

namespace kuota::cli {
namespace {

namespace pr = kuota::payroll;

// Binds the command line to a ReportOptions and turns it into one HTML file. The callback runs
// report() after parsing, which opens the database, reads the period, prepares the module calls,
// builds the page and writes it, in that order. The first step that fails ends the command with
// its exit status. The page is built whole in memory before the output is written, so a failed
// projection leaves the output file alone.
struct ReportOptions {
  std::string db, periodo, output, employee, modules;
  size_t periods = 600;
  // Kept apart from `employee`, so that --employee with an empty value still asks for one employee
  // instead of the whole period.
  bool one_employee = false;
};

int report(const ReportOptions& o) {
  int status = kDone;
  auto db = open_database("report", o.db, pr::Db::Mode::ReadOnly, status);
  // open_database has already printed the reason and set `status`.
  if (!db.ok()) return status;
  auto period = pr::read_period(*db, o.periodo);
  if (!period.ok()) {
    fail("report", period.status());
    // A period that cannot be read counts as unusable input (2); failures further down return 1.
    return kUnusable;
  }
  NoticeLog notices("report");
  auto setup = quiet_setup(o.modules, notices);
  if (!setup.ok()) return fail("report", setup.status());
  pr::PeriodPageRequest q;
  // On a server's payroll o.db is the path of a temporary copy, so the page gets the masked URI
  // instead.
  q.source = shown_database(o.db);
  if (o.one_employee) q.employee = o.employee;
  q.periods = o.periods;
  auto page = pr::period_page(*db, *period, *setup, q);
  // Comes before the check of the page, so the count of unshown notices is printed even when
  // building it failed.
  notices.finish();
  if (!page.ok()) return fail("report", page.status());
  if (Status s = pr::write_output_file(o.output, page->html, o.db); !s.ok())
    return fail("report", s);
  std::fprintf(stderr, "kuota report: wrote %s: period %s, %s on %s\n", o.output.c_str(),
               o.periodo.c_str(), plural(page->loans, "loan", "loans").c_str(),
               plural(page->slips, "slip", "slips").c_str());
  return 0;
}

}  // namespace

void add_report_command(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand(
      "report",
      "The period on one HTML page: totals, a slip per employee, each loan's projected balance "
      "(nothing is written to the database)");
  // The options write into these fields during parsing, after this function has returned. The
  // callback's copy of the pointer keeps them alive until then; `status` is held by reference and
  // must outlive the parsing too.
  auto o = std::make_shared<ReportOptions>();
  cmd->add_option("DB", o->db, kDatabaseHelp)->required();
  cmd->add_option("--period", o->periodo, "The period (CPR.Periodo)")
      ->required()
      ->option_text("PERIOD");
  cmd->add_option("--output", o->output, "The HTML file to write")->required()->option_text("FILE");
  cmd->add_option("--employee", o->employee,
                  "Only this employee's slip (the totals stay the period's)")
      ->option_text("EMPLOYEE");
  cmd->add_option("--periods", o->periods, "At most this many periods in each projection")
      ->check(whole_number(1, 100000))
      ->capture_default_str()
      ->option_text("N");
  cmd->add_option("--modules", o->modules,
                  "Folder of the salary modules (default: modules/ beside kuota)")
      ->option_text("DIR");
  cmd->footer(examples({"kuota report payroll.db --period MEN-2026-03 --output MEN-2026-03.html",
                        "kuota report payroll.db --period MEN-2026-03 --employee E001 --output "
                        "E001.html"}));
  cmd->callback([&status, o, cmd] {
    o->one_employee = cmd->count("--employee") > 0;
    status = report(*o);
  });
}

}  // namespace kuota::cli
