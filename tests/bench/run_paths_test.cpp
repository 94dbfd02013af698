// The run's own reading of a period against the plain paths it replaces: the problems it finds
// as it reads are those check_database() finds for the period, and worker processes give the
// rows, notices and posting of a run in one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../payroll/helpers.hpp"
#include "payroll/check.hpp"
#include "payroll/run.hpp"

namespace kuota::payroll::testing {
namespace {

std::vector<std::string> described(const std::vector<Problem>& problems) {
  std::vector<std::string> out;
  for (const Problem& p : problems) out.push_back(describe(p));
  std::sort(out.begin(), out.end());
  return out;
}

// Faults in and out of each period's scope, all at once, on the sample payroll.
const char* const kFaults =
    "INSERT INTO EMP VALUES ('E007 ', 'MEN'), ('E008', 'QUI ');"
    "INSERT INTO HSL (Empleado, Fecha, Salario) VALUES ('E007 ', '2026-1-1', 5),"
    " ('E008', 'nunca', 'mucho'), ('E001', '2026-02-30', 1);"
    "UPDATE HSL SET Dll = 'NOSUCH' WHERE Empleado = 'E002' AND Usa_Dll = 1;"
    "INSERT INTO CMP VALUES ('CUOTA1', 'CUOTA2'), ('LARGO', 'LARGA'), ('SOLA', 'SOLX');"
    "INSERT INTO MSP (Prestamo, Empleado, Concepto, F_Prestamo, Monto_T, Dias_Abono) VALUES"
    " ('X-1', 'E999', 'PRES', '2026-01-01', 100, 30),"
    " ('X-2', 'E001', 'NADA', '2026-13-01', 'mucho', 30.5),"
    " ('X-3', 'E008', 'LARGO', NULL, 100, 30),"
    " ('X-4', 'E007 ', 'CUOTA1', NULL, 100, 30);"
    "INSERT INTO PARAMETROS VALUES ('CUOTA1', 'PrcBen', '12%'), ('LARGO', 'FacPre', 'x'),"
    " ('SOLA', 'PrcPres', '1e2');"
    "UPDATE TNM SET Dias_Periodo = 0 WHERE Codigo = 'SEM';"
    "UPDATE CPR SET F_Final = '31/03/2026' WHERE Periodo = 'QUI-2026-03-2';";

class RunPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    pathdll_ = std::filesystem::canonical(modules_dir()).string() + "/";
    setup_.module_file = std::string(KUOTA_BIN_DIR) + "/KUOTA.DLL";
    setup_.pathdll = pathdll_;
  }
  TempDir tmp_;
  std::string pathdll_;
  RunSetup setup_;
};

TEST_F(RunPaths, TheRunFindsTheProblemsTheCheckFinds) {
  Db db = make_db(tmp_.path("faults.db"));
  exec(db, kFaults);
  for (const char* periodo : {"MEN-2026-02", "MEN-2026-03", "QUI-2026-03-1", "SEM-2026-10"}) {
    // 0 jobs: the rows are read and checked, and no module is called (kuota check --period).
    // Read in ranges, one process reads the loans chunk by chunk, as the workers do.
    for (auto [jobs, ranges] : {std::pair{0, 4}, {1, 1}, {1, 4}, {3, 4}}) {
      SCOPED_TRACE(std::string(periodo) + ", jobs " + std::to_string(jobs) + ", ranges " +
                   std::to_string(ranges));
      const CheckScope scope{periodo, pathdll_};
      auto want = check_database(db, scope);
      ASSERT_TRUE(want.ok()) << want.status().message();
      EXPECT_FALSE(want->empty());
      auto period = read_period(db, periodo);
      ASSERT_TRUE(period.ok());
      RunCheck check(db, periodo, pathdll_);
      RunSetup setup = setup_;
      setup.calls = jobs > 0;
      setup.plan.jobs = std::max(jobs, 1);
      setup.plan.read_ranges = static_cast<size_t>(ranges);
      Status ran = liquidate(
          db, *period, setup, [](const LoanResult&) { return Status::Ok(); }, &check);
      ASSERT_TRUE(ran.ok()) << ran.message();
      auto got = check.finish();
      ASSERT_TRUE(got.ok()) << got.status().message();
      EXPECT_EQ(described(*got), described(*want));
    }
  }
}

TEST_F(RunPaths, AMissingColumnIsTheOnlyProblemAndTheRunFails) {
  Db db = make_db(tmp_.path("column.db"));
  exec(db, "ALTER TABLE HSL DROP COLUMN Moneda");
  const CheckScope scope{"MEN-2026-03", pathdll_};
  auto want = check_database(db, scope);
  ASSERT_TRUE(want.ok());
  auto period = read_period(db, "MEN-2026-03");
  ASSERT_TRUE(period.ok());
  RunCheck check(db, "MEN-2026-03", pathdll_);
  EXPECT_FALSE(liquidate(
                   db, *period, setup_, [](const LoanResult&) { return Status::Ok(); }, &check)
                   .ok());
  auto got = check.finish();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(described(*got), described(*want));
  EXPECT_EQ(got->size(), 1u);
}

// A generated payroll of several chunks of loans for each worker, with traces on for one
// concept: the output, the notices and the posting do not depend on the number of jobs.
TEST_F(RunPaths, WorkersGiveTheRowsNoticesAndPostingOfOneProcess) {
  const std::string gen = std::string(KUOTA_BIN_DIR) + "/gen_payroll";
  std::vector<std::string> dbs;
  for (int jobs : {1, 2, 3}) {
    const std::string db = tmp_.path("g" + std::to_string(jobs) + ".db");
    ASSERT_EQ(std::system((gen + " " + db + " 3000 --seed 3").c_str()), 0);
    Db d = std::move(Db::open(db, Db::Mode::ReadWrite).value());
    exec(d, "UPDATE PARAMETROS SET Valor = '1' WHERE Concepto = 'PRES' AND Nombre = 'Debug'");
    dbs.push_back(db);
  }
  std::string csv1, notices1, posted1;
  for (int jobs : {1, 2, 3}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    const std::string& db = dbs[jobs - 1];
    const std::string notices = tmp_.path("n" + std::to_string(jobs) + ".txt");
    Outcome run = kuota({"run", db, "--period", "MEN-2026-03", "--format", "csv", "--notices",
                         notices, "--jobs", std::to_string(jobs)},
                        tmp_.dir());
    ASSERT_EQ(run.status, 0) << run.err;
    Outcome post = kuota({"run", db, "--period", "MEN-2026-03", "--post", "--format", "csv",
                          "--notices", "/dev/null", "--jobs", std::to_string(jobs)},
                         tmp_.dir());
    ASSERT_EQ(post.status, 0) << post.err;
    std::ifstream in(notices);
    const std::string notice_text((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    // The posting: every result row and every loan as it was left.
    Db d = std::move(Db::open(db, Db::Mode::ReadOnly).value());
    Stmt s = std::move(
        Stmt::prepare(d,
                      "SELECT (SELECT group_concat(r, ';') FROM (SELECT Prestamo || ',' ||"
                      " Orden || ',' || Concepto || ',' || quote(Valor) AS r FROM TAB_N"
                      " ORDER BY Prestamo, Orden)) || '|' || (SELECT group_concat(m, ';')"
                      " FROM (SELECT Prestamo || ',' || quote(Acum_Pag) || ',' ||"
                      " quote(F_Ult_Abono) AS m FROM MSP ORDER BY Prestamo))")
            .value());
    ASSERT_TRUE(s.step().value());
    const std::string posted(s.text(0));
    if (jobs == 1) {
      csv1 = run.out;
      notices1 = notice_text;
      posted1 = posted;
      EXPECT_GT(std::count(csv1.begin(), csv1.end(), '\n'), 1000);
      EXPECT_GT(std::count(notices1.begin(), notices1.end(), '\n'), 1000);
    } else {
      EXPECT_EQ(run.out, csv1);
      EXPECT_EQ(notice_text, notices1);
      EXPECT_EQ(posted, posted1);
    }
  }
}

// However the loans lie in MSP, the rows are those of one process: in the order of their numbers
// with rowids missing here and there (each worker reads its chunks by rowid), one loan out of
// that order (by Prestamo), or one whose Prestamo is not text, which cannot be shared out by
// ranges of Prestamo (one process makes every call, whatever the number of jobs asked for).
TEST_F(RunPaths, WorkersGiveTheRowsOfOneProcessHoweverTheLoansLie) {
  const std::string gen = std::string(KUOTA_BIN_DIR) + "/gen_payroll";
  const char* const kGaps = "DELETE FROM MSP WHERE rowid % 7 = 0 OR rowid BETWEEN 1000 AND 1300;";
  const std::string cases[] = {
      kGaps,
      std::string(kGaps) + "UPDATE MSP SET Prestamo = 'P0' WHERE rowid = 2000",
      "UPDATE MSP SET Prestamo = CAST(Prestamo AS BLOB) WHERE rowid = (SELECT min(M.rowid)"
      " FROM MSP M JOIN EMP E USING (Empleado) WHERE E.Tipo_Nomina = 'MEN' AND M.rowid > 700)",
  };
  for (const std::string& change : cases) {
    SCOPED_TRACE(change);
    const std::string db = tmp_.path("lie.db");
    std::filesystem::remove(db);
    ASSERT_EQ(std::system((gen + " " + db + " 3000 --seed 5").c_str()), 0);
    {
      Db d = std::move(Db::open(db, Db::Mode::ReadWrite).value());
      exec(d, change.c_str());
    }
    const bool blob = change.find("BLOB") != std::string::npos;
    std::string csv1;
    for (const char* jobs : {"1", "3"}) {
      SCOPED_TRACE(std::string("jobs ") + jobs);
      Outcome run = kuota({"run", db, "--period", "MEN-2026-03", "--format", "csv", "--notices",
                           "/dev/null", "--jobs", jobs},
                          tmp_.dir());
      ASSERT_EQ(run.status, 0) << run.err;
      if (blob) {
        EXPECT_NE(run.err.find("cannot be posted"), std::string::npos) << run.err;
      }
      if (csv1.empty())
        csv1 = run.out;
      else
        EXPECT_EQ(run.out, csv1);
    }
    EXPECT_GT(std::count(csv1.begin(), csv1.end(), '\n'), 2000);
  }
}

// Loans whose employees come in no order: the processes' searches by employee go all over, so
// the run makes the searches' hashes before it starts them; or loans in the order of their
// numbers with rowids missing, which one process read in ranges, as the workers, reads chunk by
// chunk by rowid. The rows are those of one process, every call is timed when asked, and the
// problems the workers' checks find in their loans come in the order of Prestamo, as one process
// finds them, however the workers took the chunks.
TEST_F(RunPaths, WorkersAndOneProcessOverLoansLyingInOrderOrNot) {
  const std::string gen = std::string(KUOTA_BIN_DIR) + "/gen_payroll";
  // 7919 and 12000 have no common factor: a new order of the same Prestamo texts.
  for (const char* lie : {"UPDATE MSP SET Prestamo = 'X' || Prestamo;"
                          "UPDATE MSP SET Prestamo = printf('P%08d', 1 + (rowid * 7919) % 12000)",
                          "DELETE FROM MSP WHERE rowid % 7 = 0"}) {
    SCOPED_TRACE(lie);
    const std::string path = tmp_.path("lying.db");
    std::filesystem::remove(path);
    ASSERT_EQ(std::system((gen + " " + path + " 12000 --seed 5").c_str()), 0);
    Db db = std::move(Db::open(path, Db::Mode::ReadWrite).value());
    exec(db, lie);
    auto period = read_period(db, "MEN-2026-03");
    ASSERT_TRUE(period.ok());
    std::vector<std::string> want, want_problems;
    // One worker as well: a posting's calls beside its own process, which writes.
    struct Way {
      int jobs, ranges;
      bool in_workers;
    };
    for (auto [jobs, ranges, in_workers] :
         {Way{1, 1, false}, Way{1, 6, false}, Way{1, 6, true}, Way{3, 6, false}}) {
      SCOPED_TRACE("jobs " + std::to_string(jobs) + ", ranges " + std::to_string(ranges) +
                   (in_workers ? ", in workers" : ""));
      RunSetup setup = setup_;
      setup.plan.jobs = jobs;
      setup.plan.in_workers = in_workers;
      setup.plan.read_ranges = static_cast<size_t>(ranges);
      CallTimes times;
      setup.call_times = &times;
      std::vector<std::string> got;
      RunCheck check(db, "MEN-2026-03", pathdll_);
      Status ran = liquidate(
          db, *period, setup,
          [&got](const LoanResult& r) {
            std::string line = r.prestamo + " " + r.empleado;
            for (const ResultRow& row : r.rows)
              line += " " + row.concepto + std::to_string(row.valor);
            got.push_back(line);
            return Status::Ok();
          },
          &check);
      ASSERT_TRUE(ran.ok()) << ran.message();
      auto problems = check.finish();
      ASSERT_TRUE(problems.ok()) << problems.status().message();
      std::vector<std::string> got_problems;
      for (const Problem& p : *problems) got_problems.push_back(describe(p));
      EXPECT_GT(got.size(), 9000u);
      EXPECT_GT(got_problems.size(), 400u);
      EXPECT_EQ(times.calls, got.size());
      EXPECT_GT(times.nanoseconds, 0u);
      if (want.empty()) {
        want = got;
        want_problems = got_problems;
      } else {
        EXPECT_EQ(got, want);
        EXPECT_EQ(got_problems, want_problems);
      }
    }
  }
}

}  // namespace
}  // namespace kuota::payroll::testing
