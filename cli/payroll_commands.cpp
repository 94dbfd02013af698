// kuota init / run / check / void: the payroll commands over a SQLite database. Parses the
// command line and hands over to payroll/commands.hpp, which does the work.
#include <memory>
#include <optional>
#include <string>

#include "commands.hpp"
#include "payroll/commands.hpp"

namespace kuota::cli {

// Registers four payroll subcommands on one parser, each in its own block so that the local names
// can repeat. Option values land in shared objects that the callbacks hold on to, because parsing
// happens after this function has returned. When a subcommand is chosen, its callback passes the
// values to the matching function in payroll and stores the returned exit status in `status`. That
// reference must therefore stay valid for as long as `app` can be parsed.
void add_payroll_commands(CLI::App& app, int& status) {
  namespace pr = kuota::payroll;

  {
    auto* cmd = app.add_subcommand("init",
                                   "Create an empty payroll database (with --sample: the "
                                   "sample payroll)");
    auto db = std::make_shared<std::string>();
    auto sample = std::make_shared<bool>(false);
    cmd->add_option("db", *db, "The database file to create (it must not exist)")->required();
    cmd->add_flag("--sample", *sample, "Fill it with the sample payroll");
    cmd->callback([&status, db, sample] { status = pr::init_command(*db, *sample); });
  }
  {
    auto* cmd = app.add_subcommand(
        "run", "Liquidate every loan of a payroll period: preview it, or post it with --post");
    // The options below write straight into the fields of this one request, so an option left out
    // keeps the value RunRequest starts with.
    auto q = std::make_shared<pr::RunRequest>();
    cmd->add_option("db", q->db, "The payroll database")->required();
    cmd->add_option("--period", q->periodo, "The period (CPR.Periodo)")->required();
    cmd->add_flag("--post", q->post,
                  "Write the results into TAB_N and update the loans, in one transaction");
    // Another word is refused while parsing, before run_command is called. capture_default_str
    // puts the request's initial format into the help text, so the two cannot drift apart.
    cmd->add_option("--format", q->format, "table (for people), csv or json (one object a line)")
        ->check(CLI::IsMember({"table", "csv", "json"}))
        ->capture_default_str();
    cmd->add_option("--modules", q->modules,
                    "Folder of the salary modules (default: modules/ beside kuota)");
    cmd->add_option("--notices", q->notices,
                    "Write the module's notices to this file and go on (default: ask on the "
                    "terminal, or write them to standard error when input is not a terminal)");
    // The range of 1 to 64 is tested only on a value that was typed. `--jobs 0` is therefore
    // refused and cannot be used to ask for the automatic choice; leaving the option out does
    // that. The limits quoted in the help come from the payroll constants, so changing those
    // changes the text too.
    cmd->add_option("--jobs", q->jobs,
                    "Worker processes that make the module calls, each for a share of the "
                    "loans (default: one per CPU the run may use, up to " +
                        std::to_string(pr::kMaxAutoJobs) + ", and 1 for fewer than " +
                        std::to_string(pr::kSmallPayroll) +
                        " loans; with notices on the terminal: 1)")
        ->check(CLI::Range(1, 64));
    cmd->callback([&status, q] { status = pr::run_command(*q); });
  }
  {
    auto* cmd = app.add_subcommand("check", "List every problem in a payroll database's data");
    auto db = std::make_shared<std::string>();
    auto period = std::make_shared<std::string>();
    auto modules = std::make_shared<std::string>();
    cmd->add_option("db", *db, "The payroll database")->required();
    cmd->add_option("--period", *period, "Only the data that a run of this period reads");
    cmd->add_option("--modules", *modules,
                    "Folder of the salary modules (default: modules/ beside kuota)");
    // `cmd` is captured as a plain pointer: the parser owns the subcommand, which lives as long as
    // `app`.
    cmd->callback([&status, db, period, modules, cmd] {
      std::optional<std::string> p;
      // Whether the option was given decides the scope, not whether its text is empty. Without it
      // `p` stays nullopt and the whole database is checked.
      if (cmd->count("--period")) p = *period;
      status = pr::check_command(*db, p, *modules);
    });
  }
  {
    auto* cmd = app.add_subcommand("void", "Undo the posting of a period exactly");
    auto db = std::make_shared<std::string>();
    auto period = std::make_shared<std::string>();
    cmd->add_option("db", *db, "The payroll database")->required();
    // The period is required here, unlike in check, so an undo has to name what it undoes.
    cmd->add_option("--period", *period, "The posted period")->required();
    cmd->callback([&status, db, period] { status = pr::void_command(*db, *period); });
  }
}

}  // namespace kuota::cli
