// cli/support.hpp: what the payroll commands share: their exit statuses, their messages on
// standard error, the salary-module folder as GLO:PATHDLL and the module beside the program.
// Single-threaded: called from main only.
#pragma once

#include <cstddef>
#include <string>

#include "common/status.hpp"

namespace kuota::cli {

// Exit statuses besides 0 (success).
inline constexpr int kFailed = 1;    // refused or failed; nothing was changed
inline constexpr int kUnusable = 2;  // kuota check: the database cannot be examined
inline constexpr int kEnded = 3;     // ended by the operator

// Writes "kuota COMMAND: message" to standard error; kFailed.
int fail(const char* command, const Status& s);

// "1 loan", "2 loans".
std::string plural(size_t n, const char* one, const char* many);

// GLO:PATHDLL for the salary-module folder `dir` (empty: modules/ beside the program): the
// path relative to the current directory when the folder lies below it, the absolute path
// otherwise (the module cuts its module paths at 60 characters), with a trailing '/'.
std::string pathdll_for(const std::string& dir);

// KUOTA.DLL beside the program, or an error when it is missing.
Result<std::string> module_beside_program();

}  // namespace kuota::cli
