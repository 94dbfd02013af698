// cli/store.cpp: running a command on a PostgreSQL database through its private copy.
#include "store.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "payroll/post.hpp"
#include "payroll/read_files.hpp"
#include "payroll/sqlite.hpp"
#include "pgstore/store.hpp"
#include "pgstore/uri.hpp"
#include "support.hpp"

namespace kuota::cli {

namespace {

// A stream onto a file descriptor that writes `to` wherever `from` was written. A write that
// ends with the start of `from` keeps that start until the next write shows what follows.
struct Alias {
  int fd;
  std::string from, to, pending;

  bool send(std::string_view s) {
    while (!s.empty()) {
      const ssize_t n = ::write(fd, s.data(), s.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  bool emit(bool all) {
    for (size_t p; (p = pending.find(from)) != std::string::npos;) pending.replace(p, from.size(), to);
    size_t keep = 0;
    if (!all)
      for (size_t k = std::min(pending.size(), from.size() - 1); k > 0; --k)
        if (std::string_view(pending).substr(pending.size() - k) == std::string_view(from).substr(0, k)) {
          keep = k;
          break;
        }
    const bool ok = send(std::string_view(pending).substr(0, pending.size() - keep));
    pending.erase(0, pending.size() - keep);
    return ok;
  }
  static ssize_t write(void* self, const char* buf, size_t size) {
    auto* a = static_cast<Alias*>(self);
    a->pending.append(buf, size);
    if (!a->emit(false)) {
      errno = errno ? errno : EIO;
      return -1;
    }
    return static_cast<ssize_t>(size);
  }
  static int close(void* self) {
    auto* a = static_cast<Alias*>(self);
    const bool ok = a->emit(true);
    delete a;
    return ok ? 0 : -1;
  }
};

FILE* aliased(FILE* stream, int fd, const std::string& from, const std::string& to) {
  std::fflush(stream);
  cookie_io_functions_t io{nullptr, &Alias::write, nullptr, &Alias::close};
  FILE* f = fopencookie(new Alias{fd, from, to, {}}, "w", io);
  if (!f) return stream;
  if (fd == STDERR_FILENO)
    setvbuf(f, nullptr, _IONBF, 0);
  else
    setvbuf(f, nullptr, isatty(fd) ? _IOLBF : _IOFBF, 1 << 16);
  return f;
}

// The copy's path and the URI as shown, while a command runs on a copy.
std::string g_copy, g_shown;

// The command in the child: the copy made, its commits written back, its messages aliased.
int on_copy(const std::string& command, const std::string& uri, int argc, char** argv, int at,
            const std::string& dir, const std::function<int(int, char**)>& run) {
  const std::string path = dir + "/payroll.db";
  // A run reads HSL's rows only into its files: they come straight from the server.
  auto session = pgstore::Session::open(uri, path, command == "run");
  if (!session.ok()) {
    std::fprintf(stderr, "kuota %s: %s\n", command.c_str(), session.status().message().c_str());
    return kUnusable;
  }
  const std::string shown = (*session)->shown();
  g_copy = path;
  g_shown = shown;
  stdout = aliased(stdout, STDOUT_FILENO, path, shown);
  stderr = aliased(stderr, STDERR_FILENO, path, shown);
  payroll::set_before_commit(
      [s = session->get()](payroll::Db& copy) { return s->write_back(copy); });
  payroll::set_scratch_database(path);
  // A posting's rows go to the server as it makes them.
  payroll::set_posting_stream(
      path, {[s = session->get()](const std::string& periodo, auto rows) {
               return s->posted_rows(periodo, rows);
             },
             [s = session->get()](const std::string& periodo, auto changes) {
               return s->posted_changes(periodo, changes);
             }});
  if ((*session)->hsl_apart())
    payroll::set_hsl_feed(path, [s = session->get()](const char* columns, size_t streams,
                                                     const auto& row) {
      return s->feed_hsl(columns, streams, row);
    });
  std::string arg = path;
  argv[at] = arg.data();
  const int status = run(argc, argv);
  payroll::set_before_commit(nullptr);
  payroll::set_posting_stream("", {});
  payroll::set_scratch_database("");
  payroll::set_hsl_feed("", nullptr);
  if (std::fclose(stdout) != 0 && status == kDone) return kFailed;
  std::fclose(stderr);
  return status;
}

}  // namespace

int run_with_store(int argc, char** argv, const std::function<int(int, char**)>& run) {
  if (argc < 3) return run(argc, argv);
  const std::string command = argv[1];
  if (command == "init" || command == "call" || command == "help" || command.starts_with("-"))
    return run(argc, argv);
  int at = -1;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") return run(argc, argv);
    if (at < 0 && pgstore::is_uri(a)) at = i;
  }
  if (at < 0) return run(argc, argv);
  const std::string uri = argv[at];
  // The argument as others see it (ps, /proc) loses its password too, where it fits.
  if (const std::string shown = pgstore::masked(uri); shown.size() <= uri.size()) {
    std::memset(argv[at], 0, uri.size());
    std::memcpy(argv[at], shown.data(), shown.size());
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kuota-XXXXXX";
  if (!mkdtemp(dir.data())) {
    std::fprintf(stderr, "kuota %s: cannot make a folder for the copy of %s in %s: %s\n",
                 command.c_str(), pgstore::masked(uri).c_str(), tmp && *tmp ? tmp : "/tmp",
                 std::strerror(errno));
    return kFailed;
  }
  // A process of its own, in its own session (no signal meant for the command reaches it),
  // removes the folder when the command ends however it ends, killed included: it waits for
  // the end of a pipe that only the command's processes hold.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "kuota %s: cannot start: %s\n", command.c_str(), std::strerror(errno));
    std::filesystem::remove_all(dir);
    return kFailed;
  }
  std::fflush(nullptr);
  const pid_t janitor = fork();
  if (janitor == 0) {
    setsid();
    ::close(ends[1]);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    char c;
    while (::read(ends[0], &c, 1) < 0 && errno == EINTR) {
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    _exit(0);
  }
  ::close(ends[0]);
  if (janitor < 0) {
    std::fprintf(stderr, "kuota %s: cannot start: %s\n", command.c_str(), std::strerror(errno));
    std::filesystem::remove_all(dir);
    return kFailed;
  }
  const int status = on_copy(command, uri, argc, argv, at, dir, run);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  ::close(ends[1]);
  return status;
}

std::string shown_database(const std::string& db) {
  return !g_copy.empty() && db == g_copy ? g_shown : db;
}

int init_server(const std::string& uri, bool sample) {
  if (Status s = pgstore::create_database(uri, sample); !s.ok()) return fail("init", s);
  std::fprintf(stderr, "kuota init: made the payroll tables in %s%s\n",
               pgstore::masked(uri).c_str(), sample ? " with the sample payroll" : "");
  return kDone;
}

}  // namespace kuota::cli
