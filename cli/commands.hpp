// cli/commands.hpp: the subcommands of the `kuota` program, one file each. Each add_* registers
// its subcommand on `app`; its callback does the work and leaves the process exit status in
// `status` (0 success). Single-threaded: called from main only.
#pragma once

#include <CLI/CLI.hpp>

namespace kuota::cli {

void add_call_command(CLI::App& app, int& status);     // kuota call SCENARIO.json
void add_init_command(CLI::App& app, int& status);     // kuota init DB [--sample]
void add_run_command(CLI::App& app, int& status);      // kuota run DB --period P [--post]
void add_check_command(CLI::App& app, int& status);    // kuota check DB [--period P]
void add_void_command(CLI::App& app, int& status);     // kuota void DB --period P
void add_import_command(CLI::App& app, int& status);   // kuota import DB TABLE FILE.csv
void add_periods_command(CLI::App& app, int& status);  // kuota periods DB
void add_project_command(CLI::App& app, int& status);  // kuota project DB --loan L
void add_report_command(CLI::App& app, int& status);   // kuota report DB --period P --output F
void add_explain_command(CLI::App& app, int& status);  // kuota explain DB --period P --loan L

}  // namespace kuota::cli
