// payroll/commands.cpp: init, run, check and void.
#include "commands.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "check.hpp"
#include "operator.hpp"
#include "post.hpp"
#include "report.hpp"
#include "run.hpp"
#include "schema.hpp"
#include "sqlite.hpp"

namespace kuota::payroll {
namespace {

namespace fs = std::filesystem;

// Problems listed with a refused posting; kuota check lists them all.
constexpr size_t kProblemsShown = 10;

int fail(const char* command, const Status& s) {
  std::fprintf(stderr, "kuota %s: %s\n", command, s.message().c_str());
  return kFailed;
}

std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What `kuota init --sample` made, for the operator's first look.
void describe_sample(Db& db) {
  const char* counts =
      "SELECT (SELECT count(*) FROM TNM), (SELECT count(*) FROM EMP), (SELECT count(*) FROM MSP),"
      " (SELECT group_concat(Periodo, ', ') FROM (SELECT Periodo FROM CPR ORDER BY Periodo))";
  auto s = Stmt::prepare(db, counts);
  if (!s.ok() || !s->step().ok()) return;
  std::printf("  %s, %s, %s; periods %s\n",
              plural(static_cast<size_t>(s->integer(0)), "payroll type", "payroll types").c_str(),
              plural(static_cast<size_t>(s->integer(1)), "employee", "employees").c_str(),
              plural(static_cast<size_t>(s->integer(2)), "loan", "loans").c_str(),
              std::string(s->text(3)).c_str());
}

}  // namespace

std::string pathdll_for(const std::string& dir) {
  std::error_code ec;
  fs::path abs =
      fs::absolute(dir.empty() ? standin::program_dir() + "modules" : dir, ec).lexically_normal();
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();  // "a/b/"
  std::string s = abs.string();
  const fs::path cwd = fs::current_path(ec);
  if (!ec) {
    const fs::path rel = abs.lexically_relative(cwd);
    if (!rel.empty() && *rel.begin() != "..") s = rel.string();
  }
  if (s == ".") return "./";
  if (s.back() != '/') s += '/';
  return s;
}

int init_command(const std::string& db, bool sample) {
  if (Status s = create_database(db, sample); !s.ok()) return fail("init", s);
  std::printf("created %s%s\n", db.c_str(), sample ? " with the sample payroll:" : "");
  if (sample) {
    if (auto d = Db::open(db, Db::Mode::ReadOnly); d.ok()) describe_sample(*d);
  }
  return 0;
}

// The workers of a run that leaves their number to the program: one per CPU this process may
// run on, but one alone for a small payroll, where starting them costs more than they save.
int auto_jobs(Db& db) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int n = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  if (n <= 1) return 1;
  // The largest rowid bounds the number of loans, and costs one step down the table's tree.
  auto s = Stmt::prepare(db, "SELECT max(rowid) FROM MSP");
  if (!s.ok()) return 1;
  auto row = s->step();
  if (!row.ok() || !*row || s->integer(0) < kSmallPayroll) return 1;
  return std::min(n, kMaxAutoJobs);
}

int run_command(const RunRequest& q) {
  const auto format = parse_format(q.format);
  if (!format) return fail("run", Status::Error("unknown format \"" + q.format + "\""));
  auto db = Db::open(q.db, q.post ? Db::Mode::ReadWrite : Db::Mode::ReadOnly);
  if (!db.ok()) return fail("run", db.status());
  auto period = read_period(*db, q.periodo);
  if (!period.ok()) return fail("run", period.status());

  const std::string module = standin::program_dir() + "KUOTA.DLL";
  if (std::error_code ec; !fs::exists(module, ec))
    return fail("run", Status::Error("the module " + module + " is missing (build it first)"));

  Progress progress;
  auto notices = Notices::open(q.notices, progress);
  if (!notices.ok()) return fail("run", notices.status());
  // Results wait for the end of the run when they would share the terminal with the progress
  // line or the notices, and whenever the operator could still end the run.
  const bool hold = isatty(STDOUT_FILENO) || notices->interactive();
  Report report(*format, *period, stdout, hold);
  std::string last_loan;
  size_t rows = 0, loans = 0;

  RunSetup setup;
  setup.module_file = module;
  setup.pathdll = pathdll_for(q.modules);
  // A worker cannot wait for the operator's answer to a notice.
  setup.jobs = notices->interactive() ? 1 : q.jobs > 0 ? q.jobs : auto_jobs(*db);
  setup.on_notice = [&](const standin::Notice& n, std::string_view prestamo) {
    last_loan.assign(prestamo);
    return notices->show(n, prestamo);
  };
  setup.on_end = [&] {
    progress.clear();
    report.discard();
    std::fprintf(stderr, "kuota run: ended by the operator at a notice for loan %s; %s\n",
                 last_loan.c_str(), q.post ? "nothing was posted" : "the preview was not shown");
  };
  // Counting the loans for the line costs a pass over them: only when it is shown.
  if (progress.enabled())
    setup.on_progress = [&](size_t done, size_t total) { progress.update(done, total); };
  auto sink = [&](const LoanResult& r) {
    report.add(r);
    rows += r.entries.size();
    ++loans;
    return Status::Ok();
  };

  if (q.post) {
    std::vector<Problem> problems;
    auto posted = post_period(*db, q.periodo, setup, sink, problems);
    progress.clear();
    if (!posted.ok()) {
      report.discard();
      fail("run", posted.status());
      for (size_t i = 0; i < problems.size() && i < kProblemsShown; ++i)
        std::fprintf(stderr, "  %s\n", describe(problems[i]).c_str());
      if (problems.size() > kProblemsShown)
        std::fprintf(stderr, "  ... and %zu more\n", problems.size() - kProblemsShown);
      return kFailed;
    }
    report.finish();
    std::fflush(stdout);  // the rows before the summary on a shared terminal
    std::fprintf(stderr, "kuota run: posted period %s: %s for %s, %s updated\n", q.periodo.c_str(),
                 plural(posted->rows, "row", "rows").c_str(),
                 plural(posted->loans, "loan", "loans").c_str(),
                 plural(posted->changed, "loan", "loans").c_str());
    return 0;
  }

  // The period's data is checked as the run reads it.
  RunCheck check(*db, CheckScope{q.periodo, setup.pathdll});
  if (Status s = liquidate(*db, *period, setup, sink, &check); !s.ok()) {
    progress.clear();
    report.discard();
    return fail("run", s);
  }
  auto problems = check.finish();
  if (!problems.ok()) {
    progress.clear();
    report.discard();
    return fail("run", problems.status());
  }
  progress.clear();
  report.finish();
  std::fflush(stdout);  // the rows before the summary on a shared terminal
  std::fprintf(stderr, "kuota run: preview of period %s: %s for %s; nothing was posted\n",
               q.periodo.c_str(), plural(rows, "row", "rows").c_str(),
               plural(loans, "loan", "loans").c_str());
  if (!problems->empty())
    std::fprintf(stderr,
                 "kuota run: the period's data has %s, so it cannot be posted; "
                 "kuota check %s --period %s lists them\n",
                 plural(problems->size(), "problem", "problems").c_str(), q.db.c_str(),
                 q.periodo.c_str());
  return 0;
}

int check_command(const std::string& db, const std::optional<std::string>& periodo,
                  const std::string& modules) {
  auto d = Db::open(db, Db::Mode::ReadOnly);
  if (!d.ok()) {
    fail("check", d.status());
    return kUnusable;
  }
  if (periodo) {
    if (auto p = read_period(*d, *periodo); !p.ok()) {
      fail("check", p.status());
      return kUnusable;
    }
  }
  auto problems = check_database(*d, CheckScope{periodo, pathdll_for(modules)});
  if (!problems.ok()) {
    fail("check", problems.status());
    return kUnusable;
  }
  for (const Problem& p : *problems) std::printf("%s\n", describe(p).c_str());
  if (problems->empty()) {
    std::printf("%s: no problems found\n", db.c_str());
    return 0;
  }
  std::printf("%s: %s\n", db.c_str(), plural(problems->size(), "problem", "problems").c_str());
  return kFailed;
}

int void_command(const std::string& db, const std::string& periodo) {
  auto d = Db::open(db, Db::Mode::ReadWrite);
  if (!d.ok()) return fail("void", d.status());
  auto done = void_period(*d, periodo);
  if (!done.ok()) return fail("void", done.status());
  std::printf("voided period %s: %s removed, %s restored\n", periodo.c_str(),
              plural(done->rows, "row", "rows").c_str(),
              plural(done->loans, "loan", "loans").c_str());
  return 0;
}

}  // namespace kuota::payroll
