// tests/payroll/helpers.hpp: what the payroll tests share: temporary folders, sample databases,
// an exact dump of a database's data, and running the kuota program (plainly or on a
// terminal). Single-threaded test code.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "payroll/sqlite.hpp"

namespace kuota::payroll::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// The bytes of the file at `path` (empty when it cannot be read).
std::string slurp(const std::string& path);

// Creates a payroll database at `path` (the sample payroll when `sample`) and opens it.
Db make_db(const std::string& path, bool sample = true);
// Runs constant SQL; the test fails when it does not run.
void exec(Db& db, const char* sql);
// The rows of a query (its ?1 bound to `arg` when that is not empty) as JSON objects named by
// column: NULL, numbers and text as they are. The test fails when the query does not run.
nlohmann::json table(Db& db, const char* sql, const std::string& arg = "");

// Every row of every table (rowid included) with every value's type and exact bytes: equal
// dumps mean equal data.
std::string dump(const std::string& db_path);

// The rows of constant SQL `sql` on the database, each value followed by '|', a row a line; or
// the error's message.
std::string query(const std::string& db_path, const char* sql);
// The sample payroll at tmp/name with `loans` more loans of E002 (Q-000001, ...), whose salary
// comes from the salary module `module`.
std::string payroll_with(TempDir& tmp, const std::string& name, const std::string& module,
                         int loans);

struct Outcome {
  int status = -1;
  std::string out, err;
};
// Runs the kuota program with `args` in folder `cwd`, standard input from /dev/null.
Outcome kuota(const std::vector<std::string>& args, const std::string& cwd);
// The same, ended with SIGKILL after `seconds` (its status is then 128 + SIGKILL).
Outcome kuota_within(int seconds, const std::vector<std::string>& args, const std::string& cwd);
// The same as the user `uid` (the caller must be allowed to become it); status 125 when it
// cannot, 127 when that user cannot run the program. `out_file`: standard output goes there
// (such as /dev/full) instead of into Outcome::out.
Outcome kuota_as(int uid, const std::vector<std::string>& args, const std::string& cwd,
                 const std::string& out_file = "");

// Starts the kuota program with `args` in the current folder, standard input from /dev/null,
// standard output to `out_fd` (/dev/null when -1), standard error to `err_file` (/dev/null when
// empty). wait_for() gives its exit status, or 128 + the signal that ended it.
pid_t start_kuota(const std::vector<std::string>& args, const std::string& err_file = "",
                  int out_fd = -1);
int wait_for(pid_t pid);

// Runs the kuota program on a new terminal (standard input, output and error). Each time the
// program asks the operator (its output ends in "end the application: "), the next of
// `answers` is typed. `screen` gets everything the terminal showed.
int kuota_on_terminal(const std::vector<std::string>& args, const std::string& cwd,
                      const std::vector<std::string>& answers, std::string& screen);

// The folder of the salary modules the build made.
inline std::string modules_dir() {
  return KUOTA_MODULE_DIR;
}

}  // namespace kuota::payroll::testing
