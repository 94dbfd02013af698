// cli/usage.hpp: how the `kuota` program speaks of its command line: the layout of the help
// pages, and the messages for a command line it cannot use (status kUnusable). Only main and
// the command files use it; single-threaded.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support.hpp"

namespace kuota::cli {

// Help pages: the usage line with each argument's placeholder, the description, the arguments,
// the options, the commands, the page's footer (its examples) and the exit statuses, wrapped to
// 80 columns.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;
  std::string make_usage(const CLI::App* app, std::string name) const override;
};

// The help of a command's DB argument: what may name the payroll database.
inline constexpr const char* kDatabaseHelp =
    "The payroll database: a SQLite file, or a PostgreSQL database named by a URI "
    "(postgresql://...)";

// "kuota" for the program, "kuota run" for a command.
std::string full_name(const CLI::App& cmd);

// The help page of the program or of one command.
std::string help_text(const CLI::App& cmd);

// An examples footer for a help page, one command line each.
std::string examples(std::initializer_list<std::string_view> lines);

// "; did you mean 'run'?" for the name of `names` nearest to `word` (common/nearest.hpp; an
// option's dashes aside), or "" when none is near.
std::string did_you_mean(std::string_view word, const std::vector<std::string>& names);

// Tells a usage error on standard error as "kuota COMMAND: message" with a pointer to the help,
// and returns kUnusable.
int usage_error(const CLI::App& cmd, std::string_view message);

// A whole number from lo to hi, for options such as --jobs N: "'abc' is not a whole number from
// 1 to 64".
CLI::Validator whole_number(int lo, int hi);

// One of `words`, for options such as --format FORMAT: "'xml' is not table, csv or json".
CLI::Validator one_of(std::vector<std::string> words);

// Sets up the program's own options (--help, --version) and help layout; call before the
// commands are added, so that they inherit the layout and --help.
void prepare_program(CLI::App& app);

// Adds `kuota help [COMMAND]` and the program's footer; call after the other commands.
void finish_program(CLI::App& app, int& status);

// Parses the command line and runs the command it names. Returns the exit status: the
// command's `status`, 0 after a help page or the version, kUnusable for a usage error.
int run_program(CLI::App& app, int argc, char** argv, const int& status);

}  // namespace kuota::cli
