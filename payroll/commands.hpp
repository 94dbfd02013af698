// payroll/commands.hpp: the payroll commands of the `kuota` program (init, run, check, void) as
// functions that print their results on standard output, their errors on standard error, and
// return the exit status. Single-threaded: called from main only.
#pragma once

#include <optional>
#include <string>

namespace kuota::payroll {

// Exit statuses besides 0 (success) and kEndedStatus (ended by the operator, run.hpp).
inline constexpr int kFailed = 1;    // refused or failed; nothing was changed
inline constexpr int kUnusable = 2;  // kuota check: the database cannot be examined

struct RunRequest {
  std::string db, periodo;
  bool post = false;
  std::string format = "table";
  std::string modules;  // salary-module folder; empty: modules/ beside the program
  std::string notices;  // file for the notices; empty: the terminal, or standard error
  // Worker processes making the calls; 0: one per CPU the run may use, up to kMaxAutoJobs,
  // and 1 for a payroll of fewer than kSmallPayroll loans. Always 1 when notices wait for an
  // answer.
  int jobs = 0;
};
inline constexpr int kMaxAutoJobs = 8;
inline constexpr int64_t kSmallPayroll = 20000;

int init_command(const std::string& db, bool sample);
int run_command(const RunRequest& request);
// Exit status 0 when no problem is found, kFailed when some are (each listed on standard
// output), kUnusable when the database cannot be read.
int check_command(const std::string& db, const std::optional<std::string>& periodo,
                  const std::string& modules);
int void_command(const std::string& db, const std::string& periodo);

// GLO:PATHDLL for the salary-module folder `dir` (empty: modules/ beside the program): the
// path relative to the current directory when the folder lies below it, the absolute path
// otherwise (the module cuts its module paths at 60 characters), with a trailing '/'.
std::string pathdll_for(const std::string& dir);

}  // namespace kuota::payroll
