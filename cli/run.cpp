// kuota run DB --period P [--post]: liquidates every loan of a period, as a preview or posted,
// with a progress line and the module's notices on the terminal.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"
#include "payroll/post.hpp"
#include "payroll/report.hpp"
#include "payroll/run.hpp"
#include "support.hpp"
#include "terminal.hpp"
#include "usage.hpp"

namespace kuota::cli {
namespace {

namespace pr = kuota::payroll;

// Problems listed with a refused posting; kuota check lists them all.
constexpr size_t kProblemsShown = 10;

struct RunRequest {
  std::string db, periodo;
  bool post = false;
  std::string format = "table";
  std::string modules;  // salary-module folder; empty: modules/ beside the program
  std::string notices;  // file for the notices; empty: the terminal, or standard error
  int jobs = 0;         // worker processes; 0: as the plan chooses
};

const char* phase_name(pr::Phase p) {
  return p == pr::Phase::Writing ? "writing" : "calling";
}

void list_problems(const std::vector<pr::Problem>& problems) {
  for (size_t i = 0; i < problems.size() && i < kProblemsShown; ++i)
    std::fprintf(stderr, "  %s\n", describe(problems[i]).c_str());
  if (problems.size() > kProblemsShown)
    std::fprintf(stderr, "  ... and %zu more\n", problems.size() - kProblemsShown);
}

// What a run shows while it goes, and its summary.
struct Screen {
  Progress progress;
  Result<Notices> notices;
  pr::Report report;
  std::string last_loan;
  size_t rows = 0, loans = 0;
  Screen(const RunRequest& q, pr::Format format, const pr::Period& period)
      : notices(Notices::open(q.notices, progress)),
        // Results wait for the end of the run when they would share the terminal with the
        // progress line or the notices, and whenever the operator could still end the run.
        report(format, period, stdout,
               isatty(STDOUT_FILENO) || (notices.ok() && notices->interactive())) {}
  void abandon() {
    progress.clear();
    report.discard();
  }
  void finish() {
    progress.clear();
    report.finish();
    std::fflush(stdout);  // the rows before the summary on a shared terminal
  }
};

pr::RunSetup make_setup(const RunRequest& q, pr::Db& db, const std::string& module, Screen& sc) {
  pr::RunSetup setup;
  setup.module_file = module;
  setup.pathdll = pathdll_for(q.modules);
  setup.plan = pr::make_plan(db, q.jobs, sc.notices->interactive());
  setup.on_notice = [&sc](const standin::Notice& n, std::string_view prestamo) {
    sc.last_loan.assign(prestamo);
    return sc.notices->show(n, prestamo);
  };
  setup.on_end = [&sc, post = q.post] {
    sc.abandon();
    std::fprintf(stderr, "kuota run: ended by the operator at a notice for loan %s; %s\n",
                 sc.last_loan.c_str(), post ? "nothing was posted" : "the preview was not shown");
    std::fflush(nullptr);
    std::_Exit(kEnded);
  };
  // Counting the loans for the line costs a pass over them: only when it is shown.
  if (sc.progress.enabled())
    setup.on_progress = [&sc](pr::Phase p, size_t done, size_t total) {
      if (p != pr::Phase::Reading) sc.progress.update(phase_name(p), done, total);
    };
  return setup;
}

int post(const RunRequest& q, pr::Db& db, const pr::RunSetup& setup, Screen& sc,
         const std::function<Status(const pr::LoanResult&)>& sink) {
  std::vector<pr::Problem> problems;
  auto posted = pr::post_period(db, q.periodo, setup, sink, problems);
  if (!posted.ok()) {
    sc.abandon();
    fail("run", posted.status());
    list_problems(problems);
    return kFailed;
  }
  sc.finish();
  std::fprintf(stderr, "kuota run: posted period %s: %s for %s, %s updated\n", q.periodo.c_str(),
               plural(posted->rows, "row", "rows").c_str(),
               plural(posted->loans, "loan", "loans").c_str(),
               plural(posted->changed, "loan", "loans").c_str());
  return 0;
}

int preview(const RunRequest& q, pr::Db& db, const pr::Period& period, const pr::RunSetup& setup,
            Screen& sc, const std::function<Status(const pr::LoanResult&)>& sink) {
  // The period's data is checked as the run reads it.
  pr::RunCheck check(db, q.periodo, setup.pathdll);
  Status ran = pr::liquidate(db, period, setup, sink, &check);
  auto problems = ran.ok() ? check.finish() : Result<std::vector<pr::Problem>>(ran);
  if (!problems.ok()) {
    sc.abandon();
    return fail("run", problems.status());
  }
  sc.finish();
  std::fprintf(stderr, "kuota run: preview of period %s: %s for %s; nothing was posted\n",
               q.periodo.c_str(), plural(sc.rows, "row", "rows").c_str(),
               plural(sc.loans, "loan", "loans").c_str());
  if (!problems->empty())
    std::fprintf(stderr,
                 "kuota run: the period's data has %s, so it cannot be posted; "
                 "kuota check %s --period %s lists them\n",
                 plural(problems->size(), "problem", "problems").c_str(), q.db.c_str(),
                 q.periodo.c_str());
  return 0;
}

int run(const RunRequest& q) {
  const auto format = pr::parse_format(q.format);
  if (!format) return fail("run", Status::Error("unknown format \"" + q.format + "\""));
  int status = kDone;
  auto db =
      open_database("run", q.db, q.post ? pr::Db::Mode::ReadWrite : pr::Db::Mode::ReadOnly, status);
  if (!db.ok()) return status;
  auto period = pr::read_period(*db, q.periodo);
  if (!period.ok()) return fail("run", period.status());
  auto module = module_beside_program();
  if (!module.ok()) return fail("run", module.status());

  Screen sc(q, *format, *period);
  if (!sc.notices.ok()) return fail("run", sc.notices.status());
  const pr::RunSetup setup = make_setup(q, *db, *module, sc);
  auto sink = [&sc](const pr::LoanResult& r) {
    sc.report.add(r);
    sc.rows += r.rows.size();
    ++sc.loans;
    return Status::Ok();
  };
  return q.post ? post(q, *db, setup, sc, sink) : preview(q, *db, *period, setup, sc, sink);
}

}  // namespace

void add_run_command(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand(
      "run", "Liquidate every loan of a payroll period: preview it, or post it with --post");
  auto q = std::make_shared<RunRequest>();
  cmd->add_option("DB", q->db, "The payroll database")->required();
  cmd->add_option("--period", q->periodo, "The period (CPR.Periodo)")
      ->required()
      ->option_text("PERIOD");
  cmd->add_flag("--post", q->post,
                "Write the results into TAB_N and update the loans, in one transaction");
  cmd->add_option("--format", q->format, "table (for people), csv or json (one object a line)")
      ->check(one_of({"table", "csv", "json"}))
      ->capture_default_str()
      ->option_text("FORMAT");
  cmd->add_option("--modules", q->modules,
                  "Folder of the salary modules (default: modules/ beside kuota)")
      ->option_text("DIR");
  cmd->add_option("--notices", q->notices,
                  "Write the module's notices to this file and go on (default: ask on the "
                  "terminal, or write them to standard error when input is not a terminal)")
      ->option_text("FILE");
  cmd->add_option("--jobs", q->jobs,
                  "Worker processes that make the module calls, each for a share of the "
                  "loans (default: one per CPU the run may use, up to " +
                      std::to_string(pr::kMaxAutoJobs) + ", and 1 for fewer than " +
                      std::to_string(pr::kSmallPayroll) +
                      " loans; with notices on the terminal: 1)")
      ->check(whole_number(1, 64))
      ->option_text("N");
  cmd->footer(examples(
      {"kuota run payroll.db --period MEN-2026-03",
       "kuota run payroll.db --period MEN-2026-03 --post --format csv > MEN-2026-03.csv"}));
  cmd->callback([&status, q] { status = run(*q); });
}

}  // namespace kuota::cli
