// Placeholder until the payroll commands exist.
#include "commands.hpp"

namespace kuota::cli {
void add_payroll_commands(CLI::App&, int&) {}
}  // namespace kuota::cli
