// The run among other processes: its workers when the run is stopped, a reader that holds the
// database while a posting waits, an export whose reader goes away, a database another
// connection has locked, and two inits of one file at once.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers.hpp"

namespace kuota::payroll::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kPeriod = "MEN-2026-03";

std::string build_dir() {
  return fs::path(KUOTA_FAULTS_MODULES).parent_path().string();
}

// The processes that hold `path` open.
std::vector<pid_t> holders(const std::string& path) {
  std::vector<pid_t> found;
  std::error_code ec;
  const fs::path want = fs::canonical(path, ec);
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (const dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const fs::path fd_dir = fs::path("/proc") / e->d_name / "fd";
    for (fs::directory_iterator it(fd_dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code lec;
      if (fs::read_symlink(it->path(), lec) == want) {
        found.push_back(pid);
        break;
      }
    }
  }
  closedir(proc);
  return found;
}

// A run stopped while its workers are inside a salary module that never returns: no process
// is left holding the database, whichever way the run was stopped.
TEST(RunStopped, NoWorkerOutlivesTheRun) {
  TempDir tmp;
  for (const int sig : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string path = payroll_with(tmp, "stuck" + std::to_string(sig) + ".db", "COLGADO",
                                          2000);
    const pid_t run = start_kuota({"run", path, "--period", kPeriod, "--modules", "faults-modules",
                             "--jobs", "3"},
                            tmp.path("err"));
    // Until every worker is stuck in its call (each holds the database open).
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (holders(path).size() < 4 && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_GE(holders(path).size(), 3u) << "the workers did not start";
    kill(run, sig);
    EXPECT_NE(wait_for(run), 0);
    std::vector<pid_t> left;
    for (const auto end = Clock::now() + std::chrono::seconds(5); Clock::now() < end;) {
      left = holders(path);
      if (left.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(left.empty()) << left.size() << " processes still hold the database";
    for (const pid_t p : left) kill(p, SIGKILL);  // what this test started, so that it ends
  }
}

// A posting behind a reader that holds a read transaction waits a bounded time (--wait, or
// its default of a few seconds), then fails and writes no export of the rows it did not post.
TEST(PostingBlocked, AReaderMakesThePostingFailWithinItsWait) {
  TempDir tmp;
  // Enough rows that the posting's changes spill from its cache before the commit; no salary
  // module, so that the calls take no time.
  const std::string path = payroll_with(tmp, "busy.db", "LENTO", 50000);
  {
    auto db = Db::open(path, Db::Mode::ReadWrite);
    ASSERT_TRUE(db.ok());
    exec(*db, "UPDATE HSL SET Usa_Dll = 0");
  }
  const std::string before = dump(path);
  for (const bool given : {true, false}) {
    SCOPED_TRACE(given ? "--wait 1" : "the default wait");
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t reader = fork();
    if (reader == 0) {
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) _exit(1);
      sqlite3_stmt* s = nullptr;
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      sqlite3_prepare_v2(db, "SELECT count(*) FROM MSP", -1, &s, nullptr);
      sqlite3_step(s);
      if (write(ready[1], "r", 1) != 1) _exit(1);
      char c;
      // Held until told, or for 60 seconds at most.
      pollfd p{go[0], POLLIN, 0};
      poll(&p, 1, 60000);
      (void)!read(go[0], &c, 1);
      sqlite3_finalize(s);
      sqlite3_close(db);
      _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    const std::string out = tmp.path("out.csv"), err = tmp.path("err");
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {"run",  path,  "--period", kPeriod, "--modules",
                                     "faults-modules", "--format", "csv", "--post"};
    if (given) args.insert(args.end(), {"--wait", "1"});
    const auto t0 = Clock::now();
    const int status = wait_for(start_kuota(args, err, out_fd));
    const auto took = Clock::now() - t0;
    close(out_fd);
    (void)!write(go[1], "g", 1);
    wait_for(reader);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
    EXPECT_EQ(status, 1) << slurp(err);
    EXPECT_LT(took, std::chrono::seconds(30)) << "the posting waited for the reader";
    const std::string said = slurp(err);
    EXPECT_NE(said.find("locked"), std::string::npos) << said;
    EXPECT_TRUE(said.ends_with("nothing was posted\n")) << said;
    EXPECT_EQ(slurp(out), "") << "rows that were never posted were exported";
    EXPECT_EQ(dump(path), before);
  }
}

// An export whose reader has gone: the posting is committed, it is still reported on standard
// error, and the status tells that the export could not be written.
TEST(PostingExport, BrokenPipeAfterTheCommitStillReportsThePosting) {
  TempDir tmp;
  const std::string path = payroll_with(tmp, "pipe.db", "LENTO", 3000);
  for (const char* format : {"csv", "json"}) {
    SCOPED_TRACE(format);
    std::filesystem::copy_file(path, tmp.path(std::string("p-") + format + ".db"));
    const std::string db = tmp.path(std::string("p-") + format + ".db");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);  // nobody reads the export
    const std::string err = tmp.path("err");
    const int status = wait_for(start_kuota({"run", db, "--period", kPeriod, "--modules",
                                       "faults-modules", "--format", format, "--post"},
                                      err, fds[1]));
    close(fds[1]);
    const std::string said = slurp(err);
    EXPECT_EQ(status, 4) << said;
    EXPECT_NE(said.find("period MEN-2026-03 is posted"), std::string::npos) << said;
    EXPECT_NE(said.find("Broken pipe"), std::string::npos) << said;
    auto d = Db::open(db, Db::Mode::ReadOnly);
    ASSERT_TRUE(d.ok());
    auto s = Stmt::prepare(*d, "SELECT count(*) FROM POSTEO WHERE Periodo = 'MEN-2026-03'");
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s->step().ok());
    EXPECT_EQ(s->integer(0), 1);
  }
}

// A database that another connection holds locked is reported as locked, by check, a preview
// and a posting alike, not as a file that is not a database.
TEST(LockedDatabase, IsReportedAsLocked) {
  TempDir tmp;
  const std::string path = tmp.path("locked.db");
  make_db(path);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::vector<std::vector<std::string>> commands = {
      {"check", path, "--period", kPeriod},
      {"run", path, "--period", kPeriod},
      {"run", path, "--period", kPeriod, "--post", "--wait", "1"},
      {"void", path, "--period", kPeriod, "--wait", "1"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + (args.size() > 4 ? " " + args[4] : ""));
    const Outcome r = kuota_within(30, args, build_dir());
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("locked by another process"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("not a usable"), std::string::npos) << r.err;
  }
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
}

// Two inits of one new file at once: one makes it, the other is refused and removes nothing;
// an init never touches a file that was there before.
TEST(InitTwice, OneInitMakesTheFileAndTheOtherLeavesIt) {
  TempDir tmp;
  for (int k = 0; k < 20; ++k) {
    SCOPED_TRACE(k);
    const std::string path = tmp.path("x" + std::to_string(k) + ".db");
    const pid_t a = start_kuota({"init", path, "--sample"}, tmp.path("a"));
    const pid_t b = start_kuota({"init", path, "--sample"}, tmp.path("b"));
    const int sa = wait_for(a), sb = wait_for(b);
    EXPECT_TRUE((sa == 0) != (sb == 0)) << sa << " " << sb << slurp(tmp.path("a"))
                                        << slurp(tmp.path("b"));
    ASSERT_TRUE(fs::exists(path)) << "the winner's database was removed";
    auto d = Db::open(path, Db::Mode::ReadOnly);
    ASSERT_TRUE(d.ok()) << d.status().message();
    auto s = Stmt::prepare(*d, "SELECT count(*) FROM MSP");
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s->step().ok());
    EXPECT_EQ(s->integer(0), 9);
  }
  // An empty file that is there already is not the init's to take or to remove.
  const std::string empty = tmp.path("empty.db");
  std::ofstream(empty).close();
  const Outcome r = kuota({"init", empty, "--sample"}, build_dir());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(empty));
  EXPECT_EQ(fs::file_size(empty), 0u);
}

}  // namespace
}  // namespace kuota::payroll::testing
