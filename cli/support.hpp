// cli/support.hpp: what the commands share: their exit statuses, their messages on
// standard error, the salary-module folder as GLO:PATHDLL and the module beside the program.
// Single-threaded: called from main only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/status.hpp"
#include "payroll/run.hpp"
#include "payroll/sqlite.hpp"
#include "standin/standin.hpp"

namespace kuota::cli {

// The exit statuses of every command, one meaning each.
enum Exit : int {
  kDone = 0,        // done
  kFailed = 1,      // refused or failed (nothing was changed), or `kuota check` found problems
  kUnusable = 2,    // the command line or an input (a scenario, a database) could not be used
  kEnded = 3,       // ended by the operator
  kExportLost = 4,  // posted, but the export could not be written
};

// Writes "kuota COMMAND: message" to standard error; kFailed.
int fail(const char* command, const Status& s);

// Opens the payroll database at `path` as `mode` asks. On failure, tells why as `command` and
// leaves in `status` kUnusable when the file cannot be read at all, kFailed when it can be read
// but not opened as asked (written, for a posting).
Result<payroll::Db> open_database(const char* command, const std::string& path,
                                  payroll::Db::Mode mode, int& status);

// "1 loan", "2 loans".
std::string plural(size_t n, const char* one, const char* many);

// GLO:PATHDLL for the salary-module folder `dir` (empty: modules/ beside the program): the
// path relative to the current directory when the folder lies below it, the absolute path
// otherwise (the module cuts its module paths at 60 characters), with a trailing '/'.
std::string pathdll_for(const std::string& dir);

// KUOTA.DLL beside the program, or an error when it is missing.
Result<std::string> module_beside_program();

// The module's notices in a command that asks the operator nothing (a projection, a report):
// the first few written to standard error as they come, the rest counted. Every notice
// continues.
class NoticeLog {
 public:
  explicit NoticeLog(const char* command) : command_(command) {}
  standin::Answer show(const standin::Notice& n, std::string_view prestamo);
  // Says how many were not shown, if any.
  void finish();

 private:
  const char* command_;
  size_t count_ = 0;
};

// The setup of calls that write nothing and ask nothing (a projection, a report): the module
// beside the program, the salary modules of `modules` (empty: beside the program), the
// notices to `notices`, one process.
Result<payroll::RunSetup> quiet_setup(const std::string& modules, NoticeLog& notices);

}  // namespace kuota::cli
