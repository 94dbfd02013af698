// The `kuota` program: parses the command line and dispatches to a command (one file each in
// cli/).
#include "commands.hpp"
#include "store.hpp"
#include "usage.hpp"

// Builds the command-line parser, lets each command register itself and then runs the chosen one.
// The callbacks keep a reference to the one `status` declared here, so it must stay alive until
// run_program has finished.
int main(int argc, char** argv) {
  CLI::App app{
      "kuota: the loan installment module KUOTA.DLL, its stand-in payroll host, and "
      "payroll runs over a SQLite file or a PostgreSQL database (DB: a file name, or a "
      "postgresql:// URI)",
      "kuota"};
  int status = kuota::cli::kDone;
  kuota::cli::prepare_program(app);
  kuota::cli::add_call_command(app, status);
  kuota::cli::add_init_command(app, status);
  kuota::cli::add_run_command(app, status);
  kuota::cli::add_check_command(app, status);
  kuota::cli::add_void_command(app, status);
  kuota::cli::add_import_command(app, status);
  kuota::cli::add_periods_command(app, status);
  kuota::cli::add_project_command(app, status);
  kuota::cli::add_report_command(app, status);
  kuota::cli::add_explain_command(app, status);
  kuota::cli::finish_program(app, status);
  // The lambda parses the arguments it is handed, `n` and `args`, and not main's own argc and
  // argv.
  return kuota::cli::run_with_store(argc, argv, [&](int n, char** args) {
    return kuota::cli::run_program(app, n, args, status);
  });
}
