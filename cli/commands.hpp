// cli/commands.hpp: the subcommands of the `kuota` program. Each add_* registers its
// subcommands on `app`; their callbacks do the work and leave the process exit status in
// `status` (0 success). Single-threaded: called from main only.
#pragma once

#include <CLI/CLI.hpp>

namespace kuota::cli {

// kuota call SCENARIO.json
void add_call_command(CLI::App& app, int& status);
// kuota init / run / check / void over a payroll database
void add_payroll_commands(CLI::App& app, int& status);

}  // namespace kuota::cli
