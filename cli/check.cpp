// kuota check DB [--period P]: lists every problem of a payroll database's data, or of the
// data a run of one period reads.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "commands.hpp"
#include "common/output.hpp"
#include "payroll/check.hpp"
#include "payroll/run.hpp"
#include "support.hpp"
#include "usage.hpp"

namespace kuota::cli {
namespace {

namespace pr = kuota::payroll;

// The period's problems as a run finds them, reading its rows once and calling no module.
Result<std::vector<pr::Problem>> period_problems(pr::Db& db, const pr::Period& period,
                                                 const std::string& pathdll) {
  pr::RunCheck check(db, period.periodo, pathdll);
  pr::RunSetup setup;
  setup.pathdll = pathdll;
  setup.plan = pr::make_plan(db, 0, false);
  setup.calls = false;
  if (Status s = pr::liquidate(db, period, setup, [](const pr::LoanResult&) { return Status::Ok(); },
                               &check);
      !s.ok())
    return s;
  return check.finish();
}

int check(const std::string& db, const std::optional<std::string>& periodo,
          const std::string& modules) {
  int status = kDone;
  auto d = open_database("check", db, pr::Db::Mode::ReadOnly, status);
  if (!d.ok()) return status;
  const std::string pathdll = pathdll_for(modules);
  if (Status s = pr::module_folder_rule(pathdll); !s.ok()) return fail("check", s);
  Result<std::vector<pr::Problem>> problems = std::vector<pr::Problem>();
  if (periodo) {
    auto p = pr::read_period(*d, *periodo);
    if (!p.ok()) {
      fail("check", p.status());
      return kUnusable;
    }
    problems = period_problems(*d, *p, pathdll);
  } else {
    problems = pr::check_database(*d, pr::CheckScope{std::nullopt, pathdll});
  }
  if (!problems.ok()) {
    fail("check", problems.status());
    return kUnusable;
  }
  // The problems are the output; what was found, the summary.
  Output out(stdout, "standard output");
  for (const pr::Problem& p : *problems) out.write(describe(p) + "\n");
  if (Status s = out.flush(); !s.ok()) return fail("check", s);
  // Warnings are listed with the problems; they do not block a posting.
  const size_t blocking = pr::blocking(*problems), warnings = problems->size() - blocking;
  const std::string warned =
      warnings ? " (" + plural(warnings, "warning", "warnings") + ")" : std::string();
  if (blocking == 0) {
    std::fprintf(stderr, "kuota check: %s: no problems found%s\n", db.c_str(), warned.c_str());
    return kDone;
  }
  std::fprintf(stderr, "kuota check: %s: %s%s\n", db.c_str(),
               plural(blocking, "problem", "problems").c_str(), warned.c_str());
  return kFailed;
}

}  // namespace

void add_check_command(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand("check", "List every problem in a payroll database's data");
  auto db = std::make_shared<std::string>();
  auto period = std::make_shared<std::string>();
  auto modules = std::make_shared<std::string>();
  cmd->add_option("DB", *db, kDatabaseHelp)->required();
  cmd->add_option("--period", *period, "Only the data that a run of this period reads")
      ->option_text("PERIOD");
  cmd->add_option("--modules", *modules,
                  "Folder of the salary modules (default: modules/ beside kuota)")
      ->option_text("DIR");
  cmd->footer(examples({"kuota check payroll.db", "kuota check payroll.db --period MEN-2026-03"}));
  cmd->callback([&status, db, period, modules, cmd] {
    std::optional<std::string> p;
    if (cmd->count("--period")) p = *period;
    status = check(*db, p, *modules);
  });
}

}  // namespace kuota::cli
