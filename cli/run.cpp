// kuota run DB --period P [--post]: liquidates every loan of a period, as a preview or posted,
// with a progress line and the module's notices on the terminal.
#include "payroll/run.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"
#include "payroll/post.hpp"
#include "payroll/posting_order.hpp"
#include "payroll/report.hpp"
#include "payroll/rules.hpp"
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
  bool summary = false;  // the totals by concept, no line per loan
  std::string format = "table";
  std::string modules;  // salary-module folder; empty: modules/ beside the program
  std::string notices;  // file for the notices; empty: the terminal, or standard error
  int jobs = 0;         // worker processes; 0: as the plan chooses
  double wait = 5;      // seconds a posting waits in all for a database that others hold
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

// Warnings listed after a run's summary; the others are counted.
constexpr size_t kWarningsShown = 20;

// The warnings of a run, after its summary: those of the check of its data (among its
// problems, `checked_beyond` more past them), then the installments it cut to the balance.
void list_warnings(const RunRequest& q, const std::vector<pr::Problem>& checked,
                   size_t checked_beyond, const std::vector<pr::Problem>& cuts,
                   size_t cuts_beyond) {
  size_t shown = 0;
  for (const auto* list : {&checked, &cuts}) {
    for (const pr::Problem& p : *list)
      if (p.warning && shown++ < kWarningsShown)
        std::fprintf(stderr, "kuota run: %s\n", pr::printable(describe(p)).c_str());
    shown += list == &checked ? checked_beyond : cuts_beyond;
  }
  if (shown > kWarningsShown)
    std::fprintf(stderr,
                 "kuota run: ... and %zu more warnings (kuota check %s --period %s lists the "
                 "check's)\n",
                 shown - kWarningsShown, q.db.c_str(), q.periodo.c_str());
}

// What a run shows while it goes, and its summary.
struct Screen {
  Output out{stdout, "standard output"};
  Progress progress;
  Result<Notices> notices;
  pr::Report report;
  std::string last_loan;
  size_t rows = 0, loans = 0;
  std::vector<pr::Problem> cuts;  // installments cut to the balance, as many as are listed
  pr::WarningTally cut_tally{kWarningsShown};
  // `may_wait`: a call can show a notice that waits for the operator.
  Screen(const RunRequest& q, pr::Format format, const pr::Period& period, bool may_wait)
      : notices(Notices::open(q.notices, q.db, progress, may_wait)),
        // Results wait for the end of the run when they would share the terminal with the
        // progress line or the notices, whenever the operator could still end the run, and in
        // a posting until it is committed (no export of rows that were never posted).
        report(format, period, out,
               q.post || isatty(STDOUT_FILENO) || (notices.ok() && notices->interactive()),
               q.summary) {}
  void abandon() {
    progress.clear();
    report.discard();
  }
  // Writes the results (before the summary, on a shared terminal) and closes the log of the
  // notices; the first failure to write either.
  Status finish() {
    progress.clear();
    Status written = report.finish();
    Status logged = notices->close();
    return written.ok() ? logged : written;
  }
};

pr::RunSetup make_setup(const RunRequest& q, pr::Db& db, const std::string& module, Screen& sc) {
  pr::RunSetup setup;
  setup.module_file = module;
  setup.pathdll = pathdll_for(q.modules);
  setup.warnings_kept = kWarningsShown;
  setup.plan = pr::make_plan(db, q.jobs, sc.notices->interactive(), q.post);
  setup.on_notice = [&sc](const standin::Notice& n, std::string_view prestamo) {
    sc.last_loan.assign(prestamo);
    return sc.notices->show(n, prestamo);
  };
  setup.on_end = [&sc, post = q.post] {
    sc.abandon();
    std::fprintf(stderr, "kuota run: ended by the operator at a notice for loan %s; %s\n",
                 pr::printable(sc.last_loan).c_str(),
                 post ? "nothing was posted" : "the preview was not shown");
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
  db.wait_at_most(q.wait);  // a reader or another writer delays the posting this long at most
  auto posted = pr::post_period(db, q.periodo, setup, sink, problems);
  if (!posted.ok()) {
    sc.abandon();
    fail("run", posted.status());
    list_problems(problems);
    return kFailed;
  }
  const std::string what = plural(posted->rows, "row", "rows") + " for " +
                           plural(posted->loans, "loan", "loans") + ", " +
                           plural(posted->changed, "loan", "loans") + " updated";
  if (Status s = sc.finish(); !s.ok()) {
    std::fprintf(stderr,
                 "kuota run: period %s is posted (%s; TAB_N holds its rows), but its export was "
                 "not written: %s\n",
                 q.periodo.c_str(), what.c_str(), s.message().c_str());
    return kExportLost;
  }
  std::fprintf(stderr, "kuota run: posted period %s: %s\n", q.periodo.c_str(), what.c_str());
  list_warnings(q, problems, posted->warnings_beyond, sc.cuts, sc.cut_tally.beyond);
  return kDone;
}

int preview(const RunRequest& q, pr::Db& db, const pr::Period& period, const pr::RunSetup& setup,
            Screen& sc, const std::function<Status(const pr::LoanResult&)>& sink) {
  // The period's data is checked as the run reads it.
  pr::RunCheck check(db, q.periodo, setup.pathdll, setup.warnings_kept);
  Status ran = pr::liquidate(db, period, setup, sink, &check);
  auto problems = ran.ok() ? check.finish() : Result<std::vector<pr::Problem>>(ran);
  if (!problems.ok()) {
    sc.abandon();
    return fail("run", problems.status());
  }
  auto posted = pr::is_posted(db, q.periodo);
  if (Status s = sc.finish(); !s.ok()) return fail("run", s);
  std::fprintf(stderr, "kuota run: preview of period %s: %s for %s; %snothing was posted\n",
               q.periodo.c_str(), plural(sc.rows, "row", "rows").c_str(),
               plural(sc.loans, "loan", "loans").c_str(),
               posted.ok() && *posted ? "the period is already posted, and " : "");
  if (pr::blocking(*problems) != 0)
    std::fprintf(stderr,
                 "kuota run: the period's data has %s, so it cannot be posted; "
                 "kuota check %s --period %s lists them\n",
                 plural(pr::blocking(*problems), "problem", "problems").c_str(), q.db.c_str(),
                 q.periodo.c_str());
  list_warnings(q, *problems, check.warnings_beyond(), sc.cuts, sc.cut_tally.beyond);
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
  if (!period.ok()) {
    fail("run", period.status());
    return kUnusable;
  }
  auto module = module_beside_program();
  if (!module.ok()) return fail("run", module.status());
  if (Status s = pr::module_folder_rule(pathdll_for(q.modules)); !s.ok()) return fail("run", s);
  // A closed pipe is a write error of the results, not the end of the process.
  std::signal(SIGPIPE, SIG_IGN);

  // A notice waits for the operator only on a terminal, and only a call under a concept with
  // Debug on can show one without a failure to report; then the run's own process makes every
  // call, since only it can ask.
  std::string traced;
  if (q.notices.empty() && isatty(STDIN_FILENO)) {
    auto c = pr::traced_concept(*db, *period);
    if (!c.ok()) return fail("run", c.status());
    traced = *c;
  }
  Screen sc(q, *format, *period, !traced.empty());
  if (!sc.notices.ok()) return fail("run", sc.notices.status());
  if (sc.notices->interactive() && q.jobs > 1) {
    std::fprintf(stderr,
                 "kuota run: --jobs %d cannot be honoured: concept %s of period %s has Debug on, "
                 "so its notices wait for the operator on this terminal, which only one process "
                 "can ask; give --notices FILE to log them instead, or leave out --jobs\n",
                 q.jobs, traced.c_str(), q.periodo.c_str());
    return kUnusable;
  }
  // A posting whose notices wait for the operator goes to a database kept elsewhere at its
  // commit, not as it runs: the writers' lock there is not held while the operator answers.
  if (sc.notices->interactive()) pr::set_posting_stream("", {});
  const pr::RunSetup setup = make_setup(q, *db, *module, sc);
  // A failure to write the results or the notices stops the run before anything is posted.
  auto sink = [&sc](const pr::LoanResult& r) {
    if (r.cuota >= 0) pr::cut_rule(r, pr::posted_installment(r).valor, sc.cuts, &sc.cut_tally);
    sc.rows += r.rows.size();
    ++sc.loans;
    if (Status s = sc.notices->status(); !s.ok()) return s;
    return sc.report.add(r);
  };
  return q.post ? post(q, *db, setup, sc, sink) : preview(q, *db, *period, setup, sc, sink);
}

}  // namespace

void add_run_command(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand(
      "run", "Liquidate every loan of a payroll period: preview it, or post it with --post");
  auto q = std::make_shared<RunRequest>();
  cmd->add_option("DB", q->db, kDatabaseHelp)->required();
  cmd->add_option("--period", q->periodo, "The period (CPR.Periodo)")
      ->required()
      ->option_text("PERIOD");
  cmd->add_flag("--post", q->post,
                "Write the results into TAB_N and update the loans, in one transaction");
  cmd->add_flag("--summary", q->summary,
                "Show the heading, the rows and total of each concept and the counts, without a "
                "line per loan (a table only)");
  cmd->add_option("--format", q->format, "table (for people), csv or json (one object a line)")
      ->check(one_of({"table", "csv", "json"}))
      ->capture_default_str()
      ->option_text("FORMAT");
  cmd->add_option("--modules", q->modules,
                  "Folder of the salary modules (default: modules/ beside kuota)")
      ->option_text("DIR");
  cmd->add_option("--notices", q->notices,
                  "Write the module's notices to this file and go on (default: when a concept "
                  "of the period has Debug on and input is a terminal, ask on the terminal; "
                  "otherwise write them to standard error)")
      ->option_text("FILE");
  cmd->add_option("--jobs", q->jobs,
                  "Worker processes that make the module calls, each for a share of the "
                  "loans (default: one per CPU the run may use, up to " +
                      std::to_string(pr::kMaxAutoJobs) + ", and 1 for fewer than " +
                      std::to_string(pr::kSmallPayroll) +
                      " loans; with notices that ask on the terminal: 1, and no other number)")
      ->check(whole_number(1, 64))
      ->option_text("N");
  cmd->add_option("--wait", q->wait,
                  "Seconds a posting waits in all while other programs hold the database "
                  "(a reader, another posting); then it fails and posts nothing")
      ->check(CLI::Range(0.0, 86400.0))
      ->capture_default_str()
      ->option_text("SECONDS");
  cmd->footer(examples(
      {"kuota run payroll.db --period MEN-2026-03",
       "kuota run payroll.db --period MEN-2026-03 --post --format csv > MEN-2026-03.csv"}));
  cmd->callback([&status, q, cmd] {
    if (q->summary && q->format != "table") {
      status =
          usage_error(*cmd, "--summary shows a table; it does not go with --format " + q->format);
      return;
    }
    status = run(*q);
  });
}

}  // namespace kuota::cli
