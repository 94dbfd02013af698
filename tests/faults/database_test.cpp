// kuota check and kuota run --post on bad databases: each kind of fault gets a message that
// names the file or the table, key and column, a non-zero exit without a crash, and leaves the
// file exactly as it was.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "helpers.hpp"

namespace kuota::payroll::testing {
namespace {

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string bin_dir() {
  return std::filesystem::path(KUOTA_PROGRAM).parent_path().string();
}

// Takes the NOT NULL and type constraints off TNM, as a database not made by kuota init may.
constexpr const char* kLooseTnm =
    "ALTER TABLE TNM RENAME TO TNM_OLD;"
    "CREATE TABLE TNM (Codigo TEXT PRIMARY KEY, Horas_Mes, Horas_Periodo, Dias_Periodo);"
    "INSERT INTO TNM SELECT * FROM TNM_OLD; DROP TABLE TNM_OLD;";

TEST(BadDatabase, EachFaultIsNamedAndLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    std::string sql;         // applied to the sample payroll
    std::string check_says;  // in what kuota check prints
    std::string run_says;    // in what kuota run --post prints on standard error
    std::function<void(const std::string&)> make = nullptr;  // replaces the file instead
  };
  const std::string big(10 * 1024 * 1024, '7');
  const Case cases[] = {
      {"missing table", "DROP TABLE HSL", "HSL", "HSL"},
      {"missing column", "ALTER TABLE MSP DROP COLUMN F_Ult_Abono", "F_Ult_Abono", "F_Ult_Abono"},
      {"text where a REAL is due", "UPDATE TNM SET Horas_Mes = 'muchas' WHERE Codigo = 'MEN'",
       "TNM \"MEN\" Horas_Mes", "TNM \"MEN\" Horas_Mes"},
      {"NULL where a value is due",
       std::string(kLooseTnm) + "UPDATE TNM SET Horas_Periodo = NULL WHERE Codigo = 'MEN'",
       "TNM \"MEN\" Horas_Periodo", "TNM \"MEN\" Horas_Periodo"},
      {"a 10 MB number",
       "UPDATE PARAMETROS SET Valor = '" + big + "' WHERE Concepto = 'PRES' AND Nombre = 'PrcBen'",
       "PARAMETROS \"PRES\", \"PrcBen\" Valor", "PARAMETROS \"PRES\", \"PrcBen\" Valor"},
      {"a 10 MB loan number", "UPDATE MSP SET Prestamo = '" + big + "' WHERE Prestamo = 'P-0001'",
       "MSP \"7777777", "MSP \"7777777"},
      {"invalid date", "UPDATE CPR SET F_Inicial = '2026-13-01' WHERE Periodo = 'MEN-2026-03'",
       "CPR \"MEN-2026-03\" F_Inicial", "CPR \"MEN-2026-03\" F_Inicial"},
      {"text that is not UTF-8",
       "UPDATE EMP SET Empleado = CAST(X'45FF3031' AS TEXT) WHERE Empleado = 'E001';"
       "UPDATE MSP SET Empleado = CAST(X'45FF3031' AS TEXT) WHERE Empleado = 'E001';"
       "UPDATE HSL SET Empleado = CAST(X'45FF3031' AS TEXT) WHERE Empleado = 'E001'",
       "Empleado", "Empleado"},
      {"not a database", "", "not a database", "not a database",
       [](const std::string& p) { std::ofstream(p) << "Empleado,Tipo_Nomina\nE001,MEN\n"; }},
  };
  TempDir tmp;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp.path("b" + std::to_string(n++) + ".db");
    if (c.make) {
      c.make(path);
    } else {
      Db db = make_db(path);
      exec(db, c.sql.c_str());
    }
    const std::string before = bytes_of(path);

    const Outcome check =
        kuota({"check", path, "--period", "MEN-2026-03", "--modules", "modules"}, bin_dir());
    EXPECT_TRUE(check.status == 1 || check.status == 2) << check.status << check.err;
    EXPECT_NE((check.out + check.err).find(c.check_says), std::string::npos)
        << check.out.substr(0, 2000) << check.err.substr(0, 2000);

    const Outcome run = kuota(
        {"run", path, "--period", "MEN-2026-03", "--post", "--modules", "modules"}, bin_dir());
    // A file that is not a database cannot be read (2); faults in the data are refused (1).
    EXPECT_EQ(run.status, c.make ? 2 : 1) << run.err.substr(0, 2000);
    EXPECT_NE(run.err.find(c.run_says), std::string::npos) << run.err.substr(0, 2000);
    EXPECT_LT(run.err.size() + check.out.size() + check.err.size(), 64u * 1024)
        << "messages quote a whole value";

    EXPECT_TRUE(bytes_of(path) == before) << "the file changed";
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  }
}

// A database another connection holds locked, and one the user may not write: check and run
// --post say so and exit non-zero, and the file stays as it was.
TEST(BadDatabase, LockedOrReadOnlyFileIsRefusedUnchanged) {
  TempDir tmp;
  const std::string path = tmp.path("locked.db");
  make_db(path);
  const std::string before = bytes_of(path);
  {
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const Outcome check = kuota({"check", path, "--period", "MEN-2026-03"}, bin_dir());
    EXPECT_NE(check.status, 0);
    EXPECT_NE((check.out + check.err).find("locked"), std::string::npos) << check.out << check.err;
    const Outcome run = kuota({"run", path, "--period", "MEN-2026-03", "--post"}, bin_dir());
    EXPECT_EQ(run.status, 2);  // it cannot be read while it is held
    EXPECT_NE(run.err.find("locked"), std::string::npos) << run.err;
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
  }
  EXPECT_TRUE(bytes_of(path) == before) << "the locked file changed";

  // The read-only file, in a folder the user may not write either (no journal can be made).
  // As the superuser, whom permissions do not bind, the program runs as nobody.
  const int user = geteuid() == 0 ? 65534 : -1;
  const std::string ro = tmp.path("readonly.db");
  make_db(ro);
  const std::string ro_before = bytes_of(ro);
  ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
  ASSERT_EQ(chmod(tmp.dir().c_str(), 0555), 0);
  const Outcome run = kuota_as(user, {"run", ro, "--period", "MEN-2026-03", "--post"}, bin_dir());
  if (run.status == 125 || run.status == 127)
    GTEST_SKIP() << "cannot run the program as another user here (status " << run.status << ")";
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(ro), std::string::npos) << run.err;
  const Outcome check = kuota_as(user, {"check", ro, "--period", "MEN-2026-03"}, bin_dir());
  EXPECT_EQ(check.status, 0) << check.out << check.err;  // checking needs no writing
  chmod(tmp.dir().c_str(), 0700);
  EXPECT_TRUE(bytes_of(ro) == ro_before) << "the read-only file changed";
}

}  // namespace
}  // namespace kuota::payroll::testing
