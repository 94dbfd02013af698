// cli/terminal.hpp: what the operator sees of a run besides its results: the progress line on
// a terminal and the module's notices, which wait for an answer on a terminal and are logged
// otherwise. Owns the files it opens. Thread rule: the thread of the run.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/output.hpp"
#include "common/status.hpp"
#include "standin/standin.hpp"

namespace kuota::cli {

// "what: done of total loans, rate, time left" on one line of standard error, rewritten in
// place. Shown only when standard error is a terminal and the run has lasted about a second.
class Progress {
 public:
  Progress();
  // Loans done, of total, in the stage `what` ("calling"); 0 done when the stage begins. The
  // rate counts from the end of the stage's first loan, which bears its start-up.
  void update(const char* what, size_t done, size_t total);
  // Removes the line, so that other text can go to the terminal.
  void clear();
  // Whether the line is shown at all (standard error is a terminal).
  bool enabled() const { return enabled_; }

 private:
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_, loans_start_, last_;
  size_t loans_counted_from_ = 0;
  const char* what_ = nullptr;
};

class Notices {
 public:
  // Interactive when `log_file` is empty, `may_wait` (a call of the run can show a notice that
  // waits) and standard input is a terminal: each notice is shown on the terminal and waits
  // for the operator. Otherwise each one is written as a line to `log_file` (or to standard
  // error when it is empty) and the run goes on. `log_file` is refused when it is the database
  // `db` (by any name) or an existing file that is neither a regular file nor a character
  // device; it is created or emptied only when the first notice comes.
  static Result<Notices> open(const std::string& log_file, const std::string& db,
                              Progress& progress, bool may_wait);
  Notices(Notices&& other) noexcept;
  Notices(const Notices&) = delete;
  Notices& operator=(const Notices&) = delete;
  Notices& operator=(Notices&&) = delete;
  ~Notices();

  bool interactive() const { return in_ != nullptr; }
  // Shows or logs a notice of the call for loan `prestamo`; the operator's answer.
  standin::Answer show(const standin::Notice& n, std::string_view prestamo);
  // The first failure to write the log file, if any (standard error is not checked).
  Status status() const;
  // Closes the log file; the first failure to write it, if any.
  Status close();

 private:
  Notices(Progress& p, std::FILE* in, std::FILE* out, bool own_out, const std::string& name)
      : progress_(&p), in_(in), out_(out), own_out_(own_out), log_(out, name) {}
  Progress* progress_;
  std::FILE* in_;   // the terminal's answers; null when not interactive
  std::FILE* out_;  // the terminal, the log file or standard error
  bool own_out_;
  Output log_;  // out_ when it is the log
  // The log file until the first notice opens it (open_log()), and the database it must not be.
  void open_log();
  std::string pending_, db_;
};

}  // namespace kuota::cli
