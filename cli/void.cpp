// kuota void DB --period P: undoes the posting of a period exactly.
#include <cstdio>
#include <memory>
#include <string>

#include "commands.hpp"
#include "payroll/void.hpp"
#include "support.hpp"
#include "usage.hpp"

namespace kuota::cli {
namespace {

int void_posting(const std::string& db, const std::string& periodo, double wait) {
  int status = kDone;
  auto d = open_database("void", db, payroll::Db::Mode::ReadWrite, status);
  if (!d.ok()) return status;
  d->wait_at_most(wait);
  auto done = payroll::void_period(*d, periodo);
  if (!done.ok()) return fail("void", done.status());
  std::fprintf(stderr, "kuota void: voided period %s: %s removed, %s restored\n", periodo.c_str(),
               plural(done->rows, "row", "rows").c_str(),
               plural(done->loans, "loan", "loans").c_str());
  return 0;
}

}  // namespace

void add_void_command(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand("void", "Undo the posting of a period exactly");
  auto db = std::make_shared<std::string>();
  auto period = std::make_shared<std::string>();
  auto wait = std::make_shared<double>(5);
  cmd->add_option("DB", *db, kDatabaseHelp)->required();
  cmd->add_option("--period", *period, "The posted period")->required()->option_text("PERIOD");
  cmd->add_option("--wait", *wait,
                  "Seconds the void waits in all while other programs hold the database; then "
                  "it fails and changes nothing")
      ->check(CLI::Range(0.0, 86400.0))
      ->option_text("SECONDS")
      ->capture_default_str();
  cmd->footer(examples({"kuota void payroll.db --period MEN-2026-03"}));
  cmd->callback([&status, db, period, wait] { status = void_posting(*db, *period, *wait); });
}

}  // namespace kuota::cli
