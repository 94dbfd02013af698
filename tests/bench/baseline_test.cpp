// The set-based query of bench/baseline.sql against `kuota run --format csv` on a generated
// payroll database: the same rows, value for value, in the same order; and the same database
// from the same seed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "payroll/sqlite.hpp"

namespace {

using namespace kuota;
using namespace kuota::payroll;

// Reads in binary mode, so the text comes back byte for byte; a file that cannot be opened gives
// an empty string.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string temp_dir() {
  // mkdtemp() writes the chosen name over the six X's, so this has to be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/kuota-bench-XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

class Baseline : public ::testing::Test {
 protected:
  // Runs once for the whole suite: both tests read this one database, so neither may change it.
  static void SetUpTestSuite() {
    dir_ = temp_dir();
    db_ = dir_ + "/payroll.db";
    const std::string cmd = std::string(KUOTA_GEN_PAYROLL) + " " + db_ + " 3000 --seed 7";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  // The query's rows as `kuota run --format csv` writes them.
  static std::string query_csv(const std::string& period) {
    // Read-only, because the seed test compares this same file byte for byte with a fresh one.
    auto db = Db::open(db_, Db::Mode::ReadOnly);
    EXPECT_TRUE(db.ok()) << db.status().message();
    const std::string sql = read_all(KUOTA_BASELINE_SQL);
    auto s = Stmt::prepare(*db, sql.c_str());
    EXPECT_TRUE(s.ok()) << s.status().message();
    // Parameters are numbered from 1 but columns from 0, as in SQLite itself.
    s->bind(1, period);
    std::string out = "Periodo,Prestamo,Empleado,Orden,Concepto,Valor\n";
    for (;;) {
      // Two layers of answer: a failed step is reported and ends the loop, while a good step
      // holding false means there are no more rows.
      auto row = s->step();
      EXPECT_TRUE(row.ok()) << row.status().message();
      if (!row.ok() || !*row) break;
      char num[64];
      // The shortest digits that read back as the same double, so 0.1 gives "0.1"; to_chars()
      // writes no terminating zero, hence r.ptr as the end.
      const auto r = std::to_chars(num, num + sizeof num, s->real(5));
      out += std::string(s->text(0)) + "," + std::string(s->text(1)) + "," +
             std::string(s->text(2)) + "," + std::to_string(s->integer(3)) + "," +
             std::string(s->text(4)) + "," + std::string(num, r.ptr) + "\n";
    }
    return out;
  }

  // Goes through the shell for the redirections; each period overwrites run.csv and run.err, and
  // run.err is shown only when the program fails.
  static std::string run_csv(const std::string& period) {
    const std::string out = dir_ + "/run.csv";
    const std::string cmd = std::string(KUOTA_PROGRAM) + " run " + db_ + " --period " + period +
                            " --format csv > " + out + " 2> " + dir_ + "/run.err";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_all(dir_ + "/run.err");
    return read_all(out);
  }

  static inline std::string dir_, db_;
};

TEST_F(Baseline, GivesTheRowsOfTheRunForEveryPeriod) {
  for (const char* period : {"MEN-2026-03", "QUI-2026-03-2", "SEM-2026-10"}) {
    SCOPED_TRACE(period);
    const std::string run = run_csv(period), query = query_csv(period);
    // Enough rows that every way through the calculation is taken.
    EXPECT_GT(std::count(run.begin(), run.end(), '\n'), 50);
    // Compares the whole texts, so a difference in row order or in a single digit fails as well.
    EXPECT_EQ(run, query);
  }
}

TEST_F(Baseline, TheGeneratorRepeatsItselfFromASeed) {
  const std::string again = dir_ + "/again.db", other = dir_ + "/other.db";
  // The size and seed must stay those of SetUpTestSuite(), since the result is compared with db_;
  // the second database changes the seed alone, which shows that the seed has an effect.
  ASSERT_EQ(std::system((std::string(KUOTA_GEN_PAYROLL) + " " + again + " 3000 --seed 7").c_str()),
            0);
  ASSERT_EQ(std::system((std::string(KUOTA_GEN_PAYROLL) + " " + other + " 3000 --seed 8").c_str()),
            0);
  EXPECT_EQ(read_all(again), read_all(db_));
  EXPECT_NE(read_all(other), read_all(db_));
}

}  // namespace
