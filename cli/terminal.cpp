// cli/terminal.cpp: progress line and notices.
#include "terminal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "payroll/rules.hpp"

namespace kuota::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kQuiet = std::chrono::seconds(1);           // no line for shorter runs
constexpr auto kRefresh = std::chrono::milliseconds(200);  // at most this often, and not
                                                           // before the loans have run so long

std::string clock_text(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

const char* kind_name(const standin::Notice& n) {
  return n.kind == standin::Notice::Trace ? "trace" : "message";
}

}  // namespace

Progress::Progress()
    : enabled_(isatty(STDERR_FILENO)), start_(Clock::now()), loans_start_(start_), last_(start_) {}

void Progress::update(const char* what, size_t done, size_t total) {
  if (!enabled_) return;
  const auto now = Clock::now();
  if (done <= 1 || what != what_) {
    what_ = what;
    loans_start_ = now;
    loans_counted_from_ = done;
    return;
  }
  if (now - start_ < kQuiet || now - loans_start_ < kRefresh) return;
  if (shown_ && now - last_ < kRefresh && done < total) return;
  last_ = now;
  const double elapsed = std::chrono::duration<double>(now - loans_start_).count();
  const double rate = static_cast<double>(done - loans_counted_from_) / elapsed;
  const double left = rate > 0 ? (total - done) / rate : 0;
  std::fprintf(stderr, "\r\033[K%s: %zu of %zu loans, %.0f a second, %s left", what, done, total,
               rate, clock_text(left).c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

namespace {

// Whether `st` is the file `db` (the same device and inode, whatever name reached it).
bool same_file(const struct stat& st, const std::string& db) {
  struct stat d;
  return ::stat(db.c_str(), &d) == 0 && d.st_dev == st.st_dev && d.st_ino == st.st_ino;
}

// A notices file may be a regular file or a character device such as /dev/null or a terminal,
// and never the database: a FIFO would block the run, a disk or a folder is not a log.
bool may_log_to(const struct stat& st, const std::string& db) {
  return (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) && !same_file(st, db);
}

Status usable_log(const std::string& log_file, const std::string& db) {
  struct stat st;
  if (::stat(log_file.c_str(), &st) != 0) return Status::Ok();  // made when first written
  if (same_file(st, db))
    return Status::Error(log_file + ": is the database " + db +
                         "; give another file for the notices");
  if (!may_log_to(st, db))
    return Status::Error(log_file + ": is not a regular file; give another file for the notices");
  return Status::Ok();
}

}  // namespace

Result<Notices> Notices::open(const std::string& log_file, const std::string& db,
                              Progress& progress, bool may_wait) {
  if (!log_file.empty()) {
    if (Status s = usable_log(log_file, db); !s.ok()) return s;
    Notices n(progress, nullptr, nullptr, true, log_file);
    n.pending_ = log_file;
    n.db_ = db;
    return n;
  }
  if (may_wait && isatty(STDIN_FILENO)) {
    std::FILE* in = std::fopen("/dev/tty", "r");
    std::FILE* out = in ? std::fopen("/dev/tty", "w") : nullptr;
    if (out) return Notices(progress, in, out, true, "the terminal");
    if (in) std::fclose(in);
  }
  return Notices(progress, nullptr, stderr, false, "standard error");
}

Notices::Notices(Notices&& other) noexcept
    : progress_(other.progress_),
      in_(std::exchange(other.in_, nullptr)),
      out_(std::exchange(other.out_, nullptr)),
      own_out_(std::exchange(other.own_out_, false)),
      log_(other.log_),
      pending_(std::move(other.pending_)),
      db_(std::move(other.db_)) {}

void Notices::open_log() {
  // Opened when the first notice comes, so that a run refused before its calls leaves an
  // earlier log as it was; checked again once open, so that no file put in its place since
  // is taken.
  const int fd =
      ::open(pending_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  struct stat st;
  std::FILE* f = nullptr;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && may_log_to(st, db_)) f = ::fdopen(fd, "w");
  if (f) {
    out_ = f;
    log_ = Output(f, pending_);
  } else {
    if (fd >= 0) ::close(fd);
    std::fprintf(stderr, "kuota run: %s: cannot write the notices there; they go here\n",
                 pending_.c_str());
    out_ = stderr;
    own_out_ = false;
    log_ = Output(stderr, "standard error");
  }
  pending_.clear();
}

Notices::~Notices() {
  if (in_) std::fclose(in_);
  if (own_out_ && out_) std::fclose(out_);
}

Status Notices::status() const {
  return in_ || !own_out_ || !out_ ? Status::Ok() : log_.status();
}

Status Notices::close() {
  if (in_ || !own_out_ || !out_) return Status::Ok();
  out_ = nullptr;
  own_out_ = false;
  return log_.close();
}

standin::Answer Notices::show(const standin::Notice& n, std::string_view prestamo) {
  // Control characters of the database or the module reach the terminal or the log escaped.
  const std::string loan = payroll::printable(prestamo);
  // What the module call service found, beside a module's message about a failed call.
  const std::string text = payroll::printable(
      n.call_failure.empty() ? n.text : n.text + " (" + n.call_failure + ")");
  if (!in_) {
    if (!pending_.empty()) open_log();
    if (out_ == stderr) progress_->clear();
    log_.write(loan + ": " + kind_name(n) + ": " + text + "\n");
    log_.flush();
    return standin::Answer::Continue;
  }
  progress_->clear();
  std::fprintf(out_,
               "\nLoan %s, %s:\n  %s\n%s, q then Enter to end the application: ", loan.c_str(),
               kind_name(n), text.c_str(),
               n.kind == standin::Notice::Trace ? "Enter to continue" : "Enter for OK");
  std::fflush(out_);
  // The whole answer line; its first character that is not a blank decides. End of input
  // ends the application: nobody is there to let the run go on.
  std::string answer;
  for (int c; (c = std::fgetc(in_)) != '\n';) {
    if (c == EOF) return standin::Answer::End;
    answer += static_cast<char>(c);
  }
  const size_t first = answer.find_first_not_of(" \t");
  const bool end = first != answer.npos && (answer[first] == 'q' || answer[first] == 'Q');
  return end ? standin::Answer::End : standin::Answer::Continue;
}

}  // namespace kuota::cli
