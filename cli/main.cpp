// The `kuota` program: parses the command line and dispatches to a subcommand (one file each
// in cli/).
#include <cstdio>
#include <exception>

#include "commands.hpp"

int main(int argc, char** argv) {
  CLI::App app{"kuota: loan installment module and its stand-in payroll host"};
  app.require_subcommand(1);
  int status = 0;
  kuota::cli::add_call_command(app, status);
  kuota::cli::add_init_command(app, status);
  kuota::cli::add_run_command(app, status);
  kuota::cli::add_check_command(app, status);
  kuota::cli::add_void_command(app, status);
  kuota::cli::add_import_command(app, status);
  kuota::cli::add_periods_command(app, status);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kuota: %s\n", e.what());
    return 1;
  }
  return status;
}
