// Postings that do not end normally: a salary module that crashes or ends the process, a
// SIGKILL at random moments; and two postings of one period started together. The database is
// exactly as before whenever a posting did not finish, and a period is never posted twice.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "helpers.hpp"

namespace kuota::payroll::testing {
namespace {

// Run from the build tree, where the test salary modules are in faults-modules/.
const std::vector<std::string> kPost = {"--period", "MEN-2026-03", "--post", "--modules",
                                        "faults-modules"};

std::vector<std::string> post_args(const std::string& db) {
  std::vector<std::string> a = {"run", db};
  a.insert(a.end(), kPost.begin(), kPost.end());
  return a;
}

TEST(PostingKilled, SalaryModuleThatCrashesOrExitsLeavesTheDatabaseAsItWas) {
  TempDir tmp;
  for (const char* module : {"CRASH", "SALIR"}) {
    SCOPED_TRACE(module);
    const std::string path = payroll_with(tmp, std::string(module) + ".db", module, 0);
    const std::string before = dump(path);
    const int status = wait_for(start_kuota(post_args(path)));
    EXPECT_NE(status, 0);
    if (std::string(module) == "SALIR") {
      EXPECT_EQ(status, 7);  // the module's own exit status
    }
    EXPECT_EQ(dump(path), before);
    EXPECT_EQ(query(path, "PRAGMA integrity_check"), "ok|\n");
  }
}

// With workers, the one whose call crashes or exits takes its chunk with it: the run fails
// and posts nothing, whichever worker took which chunk.
TEST(PostingKilled, WorkerWhoseModuleCrashesOrExitsLeavesTheDatabaseAsItWas) {
  TempDir tmp;
  for (const char* module : {"CRASH", "SALIR"}) {
    for (const char* jobs : {"2", "3"}) {
      SCOPED_TRACE(std::string(module) + ", jobs " + jobs);
      const std::string path = payroll_with(tmp, std::string(module) + jobs + ".db", module, 1000);
      const std::string before = dump(path);
      std::vector<std::string> args = post_args(path);
      args.insert(args.end(), {"--jobs", jobs});
      const std::string err = tmp.path(std::string(module) + jobs + ".err");
      EXPECT_EQ(wait_for(start_kuota(args, err)), 1);
      std::ifstream in(err);
      const std::string said((std::istreambuf_iterator<char>(in)), {});
      EXPECT_NE(said.find("a worker of the run"), std::string::npos) << said;
      EXPECT_EQ(dump(path), before);
      EXPECT_EQ(query(path, "PRAGMA integrity_check"), "ok|\n");
    }
  }
}

// A writer that dies with its transaction half written to the file leaves a hot journal; the
// next read-only open (a preview, a check) rolls it back and finds the database as it was.
TEST(PostingKilled, JournalLeftByADeadWriterIsRolledBackOnAReadOnlyOpen) {
  TempDir tmp;
  const std::string path = payroll_with(tmp, "hot.db", "LENTO", 2000);
  const std::string before = dump(path);
  const pid_t pid = fork();
  if (pid == 0) {
    auto db = Db::open(path, Db::Mode::ReadWrite);
    if (!db.ok()) _exit(1);
    // A cache of one page spills every change to the file, the originals to the journal.
    sqlite3_exec(db->handle(),
                 "PRAGMA cache_size = 1; BEGIN IMMEDIATE;"
                 " UPDATE MSP SET Acum_Pag = Acum_Pag + 1;",
                 nullptr, nullptr, nullptr);
    _exit(0);  // without commit or rollback
  }
  ASSERT_EQ(wait_for(pid), 0);
  ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
  EXPECT_EQ(dump(path), before);
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  EXPECT_EQ(query(path, "PRAGMA integrity_check"), "ok|\n");
}

TEST(PostingKilled, SigkillAtRandomMomentsLeavesTheDatabaseAsItWas) {
  TempDir tmp;
  const std::string path = payroll_with(tmp, "kill.db", "LENTO", 600);
  const std::string pristine = payroll_with(tmp, "pristine.db", "LENTO", 600);
  const std::string before = dump(path);
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  // How long a whole posting takes, on a copy.
  const std::string copy = payroll_with(tmp, "whole.db", "LENTO", 600);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_for(start_kuota(post_args(copy))), 0);
  const auto whole = std::chrono::steady_clock::now() - t0;

  const char* kRows = "SELECT * FROM TAB_N ORDER BY Periodo, Prestamo, Orden";
  const char* kLoans = "SELECT * FROM MSP ORDER BY Prestamo";
  // A kill can land after the commit, while the process is ending: then the posting is whole.
  const auto posted_whole = [&] {
    return query(path, kRows) == query(copy, kRows) &&
           query(path, kLoans) == query(copy, kLoans) &&
           query(path, "SELECT count(*) FROM POSTEO") == "1|\n";
  };
  int interrupted = 0;
  for (int k = 0; k < 40 && interrupted < 8; ++k) {
    std::uniform_int_distribution<long> at(
        0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count());
    const long us = at(random);
    const pid_t pid = start_kuota(post_args(path));
    std::this_thread::sleep_for(std::chrono::microseconds(us));
    kill(pid, SIGKILL);
    const int status = wait_for(pid);
    EXPECT_TRUE(status == 0 || status == 128 + SIGKILL) << status;
    const std::string after = dump(path);
    EXPECT_EQ(query(path, "PRAGMA integrity_check"), "ok|\n");
    if (after != before) {  // it got to its commit first (a busy machine): whole; again
      EXPECT_TRUE(posted_whole()) << "killed after " << us << " us, status " << status;
      std::filesystem::copy_file(pristine, path, std::filesystem::copy_options::overwrite_existing);
      continue;
    }
    EXPECT_NE(status, 0) << "a posting that ended well changed nothing";
    ++interrupted;
  }
  EXPECT_GT(interrupted, 0);
  std::printf("%d postings killed at random moments, each left the database as it was\n",
              interrupted);
  // And the database still posts, exactly as an untouched one does.
  ASSERT_EQ(wait_for(start_kuota(post_args(path))), 0);
  EXPECT_TRUE(posted_whole());
}

TEST(PostingTwice, TwoPostingsStartedTogetherPostOnce) {
  TempDir tmp;
  const std::string reference = payroll_with(tmp, "ref.db", "LENTO", 100);
  ASSERT_EQ(wait_for(start_kuota(post_args(reference))), 0);
  const char* kRows = "SELECT * FROM TAB_N ORDER BY Periodo, Prestamo, Orden";
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const std::string path = payroll_with(tmp, "two" + std::to_string(k) + ".db", "LENTO", 100);
    const std::string err[2] = {tmp.path("err" + std::to_string(k) + "a"),
                                tmp.path("err" + std::to_string(k) + "b")};
    const pid_t a = start_kuota(post_args(path), err[0]);
    const pid_t b = start_kuota(post_args(path), err[1]);
    const int status[2] = {wait_for(a), wait_for(b)};
    ASSERT_TRUE((status[0] == 0) != (status[1] == 0)) << status[0] << " " << status[1];
    const int refused = status[0] == 0 ? 1 : 0;
    EXPECT_EQ(status[refused], 1);
    const std::string message = [&] {
      std::FILE* f = std::fopen(err[refused].c_str(), "r");
      std::string m;
      for (int c; f && (c = std::fgetc(f)) != EOF;) m += static_cast<char>(c);
      if (f) std::fclose(f);
      return m;
    }();
    EXPECT_TRUE(message.find("already posted") != std::string::npos ||
                message.find("locked") != std::string::npos)
        << message;
    EXPECT_EQ(query(path, "SELECT count(*) FROM POSTEO"), "1|\n");
    EXPECT_EQ(query(path, kRows), query(reference, kRows));
  }
}

}  // namespace
}  // namespace kuota::payroll::testing
