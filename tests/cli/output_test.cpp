// What the commands write and where: a failed write to standard output or to the notices file
// ends the command with a message and status 1 (4 after a posting that went in without its
// export), and nothing is posted when the failure comes first; the summaries go to standard
// error with the command's prefix; a notice waits for the operator only when a concept of the
// period has Debug on; and `kuota run --summary` shows the totals without a line per loan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "helpers.hpp"

namespace kuota::payroll::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFull = "write error on standard output: No space left on device";

class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    // The salary modules by a short relative name, as the runs of the other tests have them.
    fs::create_directory_symlink(fs::canonical(modules_dir()), tmp_.path("modules"));
    make_db(db_);
  }
  Outcome kuota_here(const std::vector<std::string>& args) { return kuota(args, tmp_.dir()); }
  Db writable(const std::string& path) {
    auto d = Db::open(path, Db::Mode::ReadWrite);
    EXPECT_TRUE(d.ok()) << d.status().message();
    return std::move(*d);
  }
  Outcome to_full(const std::vector<std::string>& args) {
    return kuota_as(-1, args, tmp_.dir(), "/dev/full");
  }
  std::vector<std::string> run(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"run", db_, "--period", "MEN-2026-03", "--modules", "modules"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  TempDir tmp_;
  const std::string db_ = tmp_.path("payroll.db");
};

TEST_F(Output, AFailedWriteEndsTheCommandAndPostsNothingBeforeIt) {
  const std::string before = dump(db_);
  for (const char* format : {"table", "csv", "json"}) {
    SCOPED_TRACE(format);
    const Outcome r = to_full(run({"--format", format}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("kuota run: ") + kFull + "\n");
  }
  // Rows enough to fill the output's buffer: a posting's export is written once the posting
  // is committed, so the posting stands and the status says that its export was lost.
  {
    Db db = make_db(tmp_.path("big.db"));
    exec(db,
         "INSERT INTO MSP (Prestamo, Empleado, Concepto, F_Prestamo, Monto_T, Acum_Pag,"
         " Dias_Abono, F_Ult_Abono)"
         " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
         " SELECT printf('X-%04d', i), Empleado, Concepto, F_Prestamo, Monto_T, Acum_Pag,"
         " Dias_Abono, F_Ult_Abono FROM MSP, n WHERE Prestamo = 'P-0001'");
  }
  const std::string big_before = dump(tmp_.path("big.db"));
  const Outcome big = to_full({"run", tmp_.path("big.db"), "--period", "MEN-2026-03", "--post",
                               "--format", "csv", "--modules", "modules"});
  EXPECT_EQ(big.status, 4);
  EXPECT_NE(big.err.find(kFull), std::string::npos) << big.err;
  EXPECT_NE(big.err.find("period MEN-2026-03 is posted (1007 rows"), std::string::npos) << big.err;
  EXPECT_NE(dump(tmp_.path("big.db")), big_before);

  // The notices file on a full device: the run stops, and nothing is posted.
  Db db = writable(db_);
  exec(db, "UPDATE PARAMETROS SET Valor = '1' WHERE Concepto = 'PRES' AND Nombre = 'Debug'");
  const std::string traced = dump(db_);
  const Outcome notices = kuota_here(run({"--post", "--notices", "/dev/full"}));
  EXPECT_EQ(notices.status, 1);
  EXPECT_NE(notices.err.find("write error on /dev/full: No space left on device"),
            std::string::npos)
      << notices.err;
  EXPECT_EQ(dump(db_), traced);
  exec(db, "UPDATE PARAMETROS SET Valor = '0' WHERE Concepto = 'PRES' AND Nombre = 'Debug'");
  EXPECT_EQ(dump(db_), before);
}

TEST_F(Output, APostingWhoseExportIsLostSaysItIsPostedAndExitsFour) {
  const Outcome r = to_full(run({"--post", "--format", "csv"}));
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err,
            "kuota run: period MEN-2026-03 is posted (7 rows for 5 loans, 4 loans updated; TAB_N "
            "holds its rows), but its export was not written: " +
                std::string(kFull) + "\n");
  Db db = writable(db_);
  auto s = Stmt::prepare(db, "SELECT count(*) FROM TAB_N WHERE Periodo = 'MEN-2026-03'");
  ASSERT_TRUE(s.ok() && s->step().ok());
  EXPECT_EQ(s->integer(0), 7);
}

TEST_F(Output, CheckCallPeriodsHelpAndVersionFailOnAFullOutput) {
  Db db = writable(db_);
  exec(db, "UPDATE MSP SET F_Prestamo = '2026-02-30' WHERE Prestamo = 'P-0001'");
  const Outcome check = to_full({"check", db_, "--modules", "modules"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.err, std::string("kuota check: ") + kFull + "\n");

  const std::string scenario =
      (fs::path(KUOTA_SOURCE_DIR) / "examples" / "worked-example.json").string();
  const Outcome call = to_full({"call", scenario});
  EXPECT_EQ(call.status, 1);
  EXPECT_EQ(call.err, std::string("kuota call: ") + kFull + "\n");

  const Outcome periods = to_full({"periods", db_});
  EXPECT_EQ(periods.status, 1);
  EXPECT_EQ(periods.err, std::string("kuota periods: ") + kFull + "\n");

  EXPECT_EQ(to_full({"help", "run"}).err, std::string("kuota help: ") + kFull + "\n");
  EXPECT_EQ(to_full({"--version"}).err, std::string("kuota: ") + kFull + "\n");
}

// Results on standard output, and on standard error what was done, as "kuota COMMAND: ...".
TEST_F(Output, SummariesGoToStandardErrorWithTheCommandsPrefix) {
  const Outcome init = kuota_here({"init", tmp_.path("new.db"), "--sample"});
  EXPECT_EQ(init.status, 0);
  EXPECT_EQ(init.out, "");
  EXPECT_EQ(init.err.rfind("kuota init: created " + tmp_.path("new.db") +
                               " with the sample payroll: 3 payroll types, ",
                           0),
            0u)
      << init.err;

  // The sample's warnings are results (tests/trust/warnings_test.cpp has them all).
  const Outcome check = kuota_here({"check", db_, "--modules", "modules"});
  EXPECT_EQ(check.out.rfind("warning: ", 0), 0u) << check.out;
  EXPECT_EQ(check.err, "kuota check: " + db_ + ": no problems found (2 warnings)\n");

  // import writes nothing on standard output either.
  const std::string csv = tmp_.path("emp.csv");
  { std::ofstream(csv) << "Empleado,Tipo_Nomina\nE009,MEN\nE010,MEN\n"; }
  const Outcome imported = to_full({"import", db_, "EMP", csv});
  EXPECT_EQ(imported.status, 0);
  EXPECT_EQ(imported.err, "kuota import: imported 2 rows into EMP from " + csv + "\n");

  const Outcome posted = to_full(run({"--post", "--summary"}));  // the summary on a full output
  ASSERT_EQ(posted.status, 4) << posted.err;
  // void writes nothing on standard output, so a full one does not stop it.
  const Outcome voided = to_full({"void", db_, "--period", "MEN-2026-03"});
  EXPECT_EQ(voided.status, 0);
  EXPECT_EQ(voided.err,
            "kuota void: voided period MEN-2026-03: 7 rows removed, 4 loans restored\n");
}

TEST_F(Output, SummaryShowsTheTotalsOfEachConceptWithoutALinePerLoan) {
  const Outcome r = kuota_here(run({"--summary"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Period MEN-2026-03 (MEN, 2026-03-01 to 2026-03-31): 5 loans, 4 charged\n"
            "Concepto  Rows     Total\n"
            "--------  ----  --------\n"
            "ANTI         1   3000.00\n"
            "INTP         2   6600.00\n"
            "INTV         1   3800.00\n"
            "PRES         2   8329.50\n"
            "VIVI         1   1366.67\n"
            "--------  ----  --------\n"
            "Total        7  23096.17\n");
  EXPECT_EQ(r.err.rfind("kuota run: preview of period MEN-2026-03: 7 rows for 5 loans; nothing "
                        "was posted\nkuota run: warning: PARAMETROS \"VIVI\", \"FacPre\" ",
                        0),
            0u)
      << r.err;
  const Outcome csv = kuota_here(run({"--summary", "--format", "csv"}));
  EXPECT_EQ(csv.status, 2);
  EXPECT_EQ(csv.err.rfind("kuota run: --summary shows a table", 0), 0u) << csv.err;
}

// On a terminal, a notice waits only where one can: under a concept with Debug on. There an
// explicit --jobs above 1 is refused with the reason; elsewhere (a salary module that cannot
// be called, Debug off) the notice is written to standard error and the run goes on.
TEST_F(Output, OnlyNoticesUnderDebugWaitOnTheTerminal) {
  Db db = writable(db_);
  exec(db,
       "INSERT INTO EMP VALUES ('E007', 'MEN');"
       "INSERT INTO HSL VALUES ('E007', '2025-01-01', 2500000, 1, 'USD', 'NOPE');"
       "INSERT INTO MSP VALUES ('P-0010', 'E007', 'PRES', '2025-06-01', 1000000, 0, 30, NULL)");
  std::string screen;
  EXPECT_EQ(kuota_on_terminal(run({"--jobs", "2"}), tmp_.dir(), {}, screen), 0) << screen;
  EXPECT_NE(screen.find("P-0010: message: Error de Ejecuci"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("end the application"), std::string::npos) << screen;

  exec(db, "UPDATE PARAMETROS SET Valor = '1' WHERE Concepto = 'PRES' AND Nombre = 'Debug'");
  screen.clear();
  EXPECT_EQ(kuota_on_terminal(run({"--jobs", "2"}), tmp_.dir(), {}, screen), 2) << screen;
  EXPECT_NE(screen.find("kuota run: --jobs 2 cannot be honoured: concept PRES of period "
                        "MEN-2026-03 has Debug on"),
            std::string::npos)
      << screen;
  // Logged to a file, the notices wait for nobody, and two processes make the calls.
  screen.clear();
  EXPECT_EQ(
      kuota_on_terminal(run({"--jobs", "2", "--notices", "notices.txt"}), tmp_.dir(), {}, screen),
      0)
      << screen;
}

}  // namespace
}  // namespace kuota::payroll::testing
