// Hostile payroll databases and folders, run through the kuota program itself: whatever kuota
// check lets through is posted exactly as the preview showed it, for the loans the preview
// showed; whatever the host cannot guarantee is a problem that blocks the posting before any
// module call, and the database is left exactly as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.hpp"

namespace kuota::payroll::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPeriod = "MEN-2026-03";

// The build folder, where the test salary modules are in faults-modules/.
std::string build_dir() {
  return fs::path(KUOTA_FAULTS_MODULES).parent_path().string();
}

// The posted rows of the period as the CSV of a preview writes them, without its header.
std::string posted_csv(const std::string& db_path) {
  auto db = Db::open(db_path, Db::Mode::ReadOnly);
  if (!db.ok()) return db.status().message();
  auto s = Stmt::prepare(*db,
                         "SELECT Periodo, Prestamo, Empleado, Orden, Concepto, Valor FROM TAB_N"
                         " ORDER BY Prestamo, Orden");
  if (!s.ok()) return s.status().message();
  std::string out;
  for (;;) {
    auto row = s->step();
    if (!row.ok()) return row.status().message();
    if (!*row) return out;
    char num[64];
    std::snprintf(num, sizeof num, "%.17g", s->real(5));
    out += std::string(s->text(0)) + "," + std::string(s->text(1)) + "," + std::string(s->text(2)) +
           "," + std::to_string(s->integer(3)) + "," + std::string(s->text(4)) + "," + num + "\n";
  }
}

// A preview's CSV rows without the header, each Valor as %.17g (as posted_csv() writes it).
std::string preview_csv(const std::string& csv) {
  std::istringstream in(csv);
  std::string line, out;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    const size_t comma = line.rfind(',');
    char num[64];
    std::snprintf(num, sizeof num, "%.17g", std::stod(line.substr(comma + 1)));
    out += line.substr(0, comma + 1) + num + "\n";
  }
  return out;
}

// A folder of salary modules made for one case, from the modules the build made.
void copy_module(const std::string& name, const std::string& dir, const std::string& as) {
  fs::create_directories(dir);
  fs::copy_file(std::string(KUOTA_FAULTS_MODULES) + "/" + name, dir + "/" + as,
                fs::copy_options::overwrite_existing);
}

// Each database is the sample payroll changed by `sql`, its salary modules in a folder of the
// case's own (LENTO for E002 unless the case says otherwise). kuota check of the period names
// the fault (status 1) and a posting is refused with status 1, leaving the file as it was.
TEST(HostileDatabase, CheckNamesEachFaultAndThePostingIsRefusedUnchanged) {
  struct Case {
    const char* name;
    std::string sql;
    std::string check_says;
    std::function<void(const std::string& modules)> folder = nullptr;
  };
  const std::string lento = "UPDATE HSL SET Dll = 'LENTO' WHERE Empleado = 'E002' AND Usa_Dll = 1;";
  const auto module = [](const char* name, const char* as) {
    return [=](const std::string& dir) { copy_module(name, dir, as); };
  };
  const Case cases[] = {
      // Triggers and views run code of the database's own inside a posting or a void.
      {"a trigger on MSP",
       lento + "CREATE TRIGGER keep AFTER UPDATE ON MSP BEGIN"
               " UPDATE MSP SET Acum_Pag = 0 WHERE rowid = NEW.rowid; END",
       "trigger \"keep\""},
      {"a trigger on TAB_N",
       lento + "CREATE TRIGGER copy AFTER INSERT ON TAB_N BEGIN"
               " INSERT INTO CMP VALUES ('X' || NEW.Orden, 'Y'); END",
       "trigger \"copy\""},
      {"a view", lento + "CREATE VIEW loans AS SELECT * FROM MSP", "view \"loans\""},
      // Control characters in codes: terminal escapes, a line break, a NUL that cuts the
      // loan number the module sees.
      {"escape sequence in a loan number",
       lento + "UPDATE MSP SET Prestamo = 'P-0001' || char(13) || char(27) || '[2J'"
               " WHERE Prestamo = 'P-0001'",
       "control character"},
      {"NUL in a loan number",
       lento + "UPDATE MSP SET Prestamo = CAST(X'502D303030310058' AS TEXT)"
               " WHERE Prestamo = 'P-0004'",
       "control character"},
      {"line break in an employee code",
       lento + "UPDATE EMP SET Empleado = 'E0' || char(10) || '03' WHERE Empleado = 'E003';"
               "UPDATE MSP SET Empleado = 'E0' || char(10) || '03' WHERE Empleado = 'E003';"
               "UPDATE HSL SET Empleado = 'E0' || char(10) || '03' WHERE Empleado = 'E003'",
       "control character"},
      // A payroll type the host compares without its trailing space: the employee's loans
      // are the period's, so its row is the period's problem.
      {"payroll type with a trailing space",
       lento + "UPDATE EMP SET Tipo_Nomina = 'MEN ' WHERE Empleado = 'E002'",
       "EMP \"E002\" Tipo_Nomina"},
      {"payroll type that is in no TNM row",
       lento + "INSERT INTO EMP VALUES ('E009', 'MNE');"
               "INSERT INTO MSP VALUES ('P-0010', 'E009', 'PRES', '2026-01-01', 1000, 0, 30, NULL)",
       "EMP \"E009\" Tipo_Nomina"},
      // Salary modules that cannot be called.
      {"salary module that is not a shared object",
       "UPDATE HSL SET Dll = 'TEXTO' WHERE Empleado = 'E002' AND Usa_Dll = 1",
       "HSL \"E002\", \"2026-03-02\" Dll", module("TEXTO.DLL", "TEXTO.DLL")},
      {"salary module without its entry",
       "UPDATE HSL SET Dll = 'SINENTRADA' WHERE Empleado = 'E002' AND Usa_Dll = 1",
       "HSL \"E002\", \"2026-03-02\" Dll", module("SINENTRADA.DLL", "SINENTRADA.DLL")},
      {"salary module name that two files match",
       "UPDATE HSL SET Dll = 'Lento' WHERE Empleado = 'E002' AND Usa_Dll = 1",
       "HSL \"E002\", \"2026-03-02\" Dll",
       [](const std::string& dir) {
         copy_module("LENTO.DLL", dir, "LENTO.DLL");
         copy_module("LENTO.DLL", dir, "lento.dll");
       }},
      // Dates, empty codes, and keys that a table without its key lets repeat.
      {"period that ends before it begins",
       lento + "UPDATE CPR SET F_Inicial = '2026-04-01' WHERE Periodo = 'MEN-2026-03'",
       "CPR \"MEN-2026-03\" F_Inicial"},
      {"empty employee code",
       lento + "UPDATE EMP SET Empleado = '' WHERE Empleado = 'E003';"
               "UPDATE MSP SET Empleado = '' WHERE Empleado = 'E003';"
               "UPDATE HSL SET Empleado = '' WHERE Empleado = 'E003'",
       "EMP \"\" Empleado"},
      {"empty loan number", lento + "UPDATE MSP SET Prestamo = '' WHERE Prestamo = 'P-0005'",
       "MSP \"\" Prestamo"},
      {"a parameter given twice",
       lento + "ALTER TABLE PARAMETROS RENAME TO P_OLD;"
               "CREATE TABLE PARAMETROS (Concepto TEXT, Nombre TEXT, Valor TEXT);"
               "INSERT INTO PARAMETROS SELECT * FROM P_OLD; DROP TABLE P_OLD;"
               "INSERT INTO PARAMETROS VALUES ('VIVI', 'PrcPres', '99')",
       "PARAMETROS \"VIVI\", \"PrcPres\""},
      {"a loan number given twice",
       lento + "ALTER TABLE MSP RENAME TO M_OLD;"
               "CREATE TABLE MSP (Prestamo TEXT, Empleado TEXT, Concepto TEXT, F_Prestamo TEXT,"
               " Monto_T REAL, Acum_Pag REAL, Dias_Abono INTEGER, F_Ult_Abono TEXT);"
               "INSERT INTO MSP SELECT * FROM M_OLD; DROP TABLE M_OLD;"
               "INSERT INTO MSP VALUES ('P-0004', 'E003', 'PRES', NULL, 100, 0, 30, NULL)",
       "MSP \"P-0004\" Prestamo"},
      {"an employee given twice",
       lento + "ALTER TABLE EMP RENAME TO E_OLD;"
               "CREATE TABLE EMP (Empleado TEXT, Tipo_Nomina TEXT);"
               "INSERT INTO EMP SELECT * FROM E_OLD; DROP TABLE E_OLD;"
               "INSERT INTO EMP VALUES ('E002', 'MEN')",
       "EMP \"E002\" Empleado"},
  };
  TempDir tmp;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::to_string(n++);
    const std::string path = tmp.path("h" + id + ".db");
    const std::string modules = tmp.path("m" + id);
    {
      Db db = make_db(path);
      exec(db, c.sql.c_str());
    }
    if (c.folder)
      c.folder(modules);
    else
      copy_module("LENTO.DLL", modules, "LENTO.DLL");
    const std::string before = dump(path);

    const Outcome check =
        kuota({"check", path, "--period", kPeriod, "--modules", modules}, build_dir());
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    EXPECT_NE(check.out.find(c.check_says), std::string::npos) << check.out << check.err;
    // No control character of the database reaches the terminal raw.
    for (char ch : check.out + check.err)
      EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 && ch != '\n') << check.out;

    const Outcome post =
        kuota({"run", path, "--period", kPeriod, "--post", "--modules", modules}, build_dir());
    EXPECT_EQ(post.status, 1) << post.out << post.err;
    EXPECT_NE(post.err.find("not posted"), std::string::npos) << post.err;
    EXPECT_EQ(dump(path), before);
  }
}

// A problem found before the calls (the database's triggers, an employee's code, another
// salary module that cannot be called) refuses a posting before any module is called: E002's
// salary module SALIR would end the process with status 7.
TEST(HostileDatabase, APostingWithAProblemFoundBeforeTheCallsCallsNoModule) {
  const char* faults[] = {
      "CREATE TRIGGER keep AFTER UPDATE ON MSP BEGIN SELECT 1; END",
      "UPDATE EMP SET Empleado = 'E0' || char(27) || '03' WHERE Empleado = 'E003'",
      "INSERT INTO HSL VALUES ('E001', '2026-03-01', 1, 1, 'COP', 'TEXTO')",
  };
  TempDir tmp;
  const std::string modules = tmp.path("m");
  copy_module("SALIR.DLL", modules, "SALIR.DLL");
  copy_module("TEXTO.DLL", modules, "TEXTO.DLL");
  int n = 0;
  for (const char* sql : faults) {
    SCOPED_TRACE(sql);
    const std::string path = tmp.path("b" + std::to_string(n++) + ".db");
    {
      Db db = make_db(path);
      exec(db, "UPDATE HSL SET Dll = 'SALIR' WHERE Empleado = 'E002' AND Usa_Dll = 1");
      exec(db, sql);
    }
    const std::string before = dump(path);
    const Outcome post =
        kuota({"run", path, "--period", kPeriod, "--post", "--modules", modules}, build_dir());
    EXPECT_EQ(post.status, 1) << post.err;
    EXPECT_NE(post.err.find("not posted"), std::string::npos) << post.err;
    EXPECT_EQ(dump(path), before);
  }
}

// The loan whose number holds a NUL is liquidated with its own balance, as it would be under a
// plain number, not with the balance of the loan the cut number names; and an employee whose
// payroll type has a trailing space is of the period in the preview as in the check.
TEST(HostileDatabase, PreviewLiquidatesTheLoansTheHostSees) {
  TempDir tmp;
  const std::string modules = tmp.path("m");
  copy_module("LENTO.DLL", modules, "LENTO.DLL");
  const std::string lento = "UPDATE HSL SET Dll = 'LENTO' WHERE Empleado = 'E002' AND Usa_Dll = 1;";
  const auto preview = [&](const std::string& sql) {
    const std::string path = tmp.path("p" + std::to_string(sql.size()) + ".db");
    Db db = make_db(path);
    exec(db, (lento + sql).c_str());
    return kuota({"run", path, "--period", kPeriod, "--format", "csv", "--modules", modules},
                 build_dir());
  };
  // P-0004 renamed to "P-0001\0X" next to the real P-0001, and again to a plain "P-0001X".
  const Outcome nul = preview(
      "UPDATE MSP SET Prestamo = CAST(X'502D303030310058' AS TEXT) WHERE Prestamo = 'P-0004'");
  const Outcome plain = preview("UPDATE MSP SET Prestamo = 'P-0001X' WHERE Prestamo = 'P-0004'");
  ASSERT_EQ(nul.status, 0) << nul.err;
  ASSERT_EQ(plain.status, 0) << plain.err;
  const auto rows_of = [](const std::string& csv, const std::string& loan) {
    std::string out;
    std::istringstream in(csv);
    for (std::string line; std::getline(in, line);)
      if (line.find("," + loan + ",") != std::string::npos)
        out += line.substr(line.find(",E0")) + "\n";
    return out;
  };
  EXPECT_FALSE(rows_of(plain.out, "P-0001X").empty()) << plain.out;
  EXPECT_EQ(rows_of(nul.out, std::string("P-0001\0X", 8)), rows_of(plain.out, "P-0001X"))
      << nul.out;

  const Outcome spaced = preview("UPDATE EMP SET Tipo_Nomina = 'MEN ' WHERE Empleado = 'E002'");
  EXPECT_EQ(spaced.status, 0) << spaced.err;
  EXPECT_NE(spaced.out.find(",P-0004,E002,"), std::string::npos) << spaced.out;
  EXPECT_NE(spaced.err.find("cannot be posted"), std::string::npos) << spaced.err;
}

// Codes that would mislead a terminal are shown escaped in the table and the notices; the CSV
// and JSON keep them byte for byte. A code that a spreadsheet would take for a formula is a
// warning of kuota check, not a problem: the period posts.
TEST(HostileDatabase, ControlCharactersAreEscapedOnTheTerminalAndFormulasWarned) {
  TempDir tmp;
  const std::string modules = tmp.path("m");
  copy_module("LENTO.DLL", modules, "LENTO.DLL");
  const std::string path = tmp.path("esc.db");
  const std::string loan = "P-0001\r\x1b[2J";
  {
    Db db = make_db(path);
    exec(db,
         "UPDATE HSL SET Dll = 'LENTO' WHERE Empleado = 'E002' AND Usa_Dll = 1;"
         "UPDATE MSP SET Prestamo = 'P-0001' || char(13) || char(27) || '[2J'"
         " WHERE Prestamo = 'P-0001';"
         "UPDATE PARAMETROS SET Valor = '1' WHERE Concepto = 'PRES' AND Nombre = 'Debug'");
  }
  const std::string notices = tmp.path("notices.txt");
  const Outcome table = kuota(
      {"run", path, "--period", kPeriod, "--modules", modules, "--notices", notices}, build_dir());
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out.find('\x1b'), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find('\r'), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("P-0001\\x0D\\x1B[2J"), std::string::npos) << table.out;
  const std::string logged = slurp(notices);
  EXPECT_FALSE(logged.empty());
  EXPECT_EQ(logged.find('\x1b'), std::string::npos) << logged;
  EXPECT_EQ(logged.find('\r'), std::string::npos) << logged;
  EXPECT_NE(logged.find("P-0001\\x0D\\x1B[2J"), std::string::npos) << logged;

  const Outcome csv = kuota(
      {"run", path, "--period", kPeriod, "--modules", modules, "--format", "csv"}, build_dir());
  EXPECT_NE(csv.out.find("MEN-2026-03,\"" + loan + "\",E001,1,PRES,"), std::string::npos)
      << csv.out;
  const Outcome json = kuota(
      {"run", path, "--period", kPeriod, "--modules", modules, "--format", "json"}, build_dir());
  EXPECT_NE(json.out.find("\"Prestamo\":\"P-0001\\r\\u001b[2J\""), std::string::npos) << json.out;

  const std::string formula = tmp.path("formula.db");
  {
    Db db = make_db(formula);
    exec(db,
         "UPDATE HSL SET Dll = 'LENTO' WHERE Empleado = 'E002' AND Usa_Dll = 1;"
         "UPDATE MSP SET Prestamo = '=HYPERLINK(\"x\")' WHERE Prestamo = 'P-0001';"
         "UPDATE MSP SET Prestamo = '@SUM(A1)' WHERE Prestamo = 'P-0002'");
  }
  const Outcome check =
      kuota({"check", formula, "--period", kPeriod, "--modules", modules}, build_dir());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE((check.out + check.err).find("spreadsheet"), std::string::npos) << check.out;
  EXPECT_NE((check.out + check.err).find("=HYPERLINK"), std::string::npos) << check.out;
  EXPECT_NE((check.out + check.err).find("@SUM(A1)"), std::string::npos) << check.out;
  const Outcome post = kuota(
      {"run", formula, "--period", kPeriod, "--modules", modules, "--format", "csv", "--post"},
      build_dir());
  EXPECT_EQ(post.status, 0) << post.err;
  EXPECT_NE(post.out.find(",\"=HYPERLINK(\"\"x\"\")\",E001,"), std::string::npos) << post.out;
  EXPECT_NE(post.out.find(",@SUM(A1),E001,"), std::string::npos) << post.out;
}

// A module folder so long that the module's cut of a module path ends inside it would make
// the module call a file of the parent folder: the run is refused before any call, the
// preview too.
TEST(HostileFolder, ModuleFolderLongerThanTheModulesCutIsRefusedBeforeAnyCall) {
  TempDir tmp;
  std::string folder = tmp.dir() + "/";
  folder += std::string(64 - folder.size(), 'm');  // the cut at 60 ends in this name
  const std::string cut = folder.substr(0, 60);
  copy_module("LENTO.DLL", folder, "LENTO.DLL");
  // What the cut names, in the parent folder: it ends the process with status 7.
  copy_module("SALIR.DLL", tmp.dir(), fs::path(cut).filename().string());
  const std::string path = tmp.path("long.db");
  {
    Db db = make_db(path);
    exec(db, "UPDATE HSL SET Dll = 'LENTO' WHERE Empleado = 'E002' AND Usa_Dll = 1");
  }
  const std::string before = dump(path);
  for (const bool post : {false, true}) {
    SCOPED_TRACE(post ? "posting" : "preview");
    std::vector<std::string> a = {"run", path, "--period", kPeriod, "--modules", folder};
    if (post) a.push_back("--post");
    const Outcome r = kuota(a, build_dir());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("60 characters"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const Outcome check =
      kuota({"check", path, "--period", kPeriod, "--modules", folder}, build_dir());
  EXPECT_EQ(check.status, 1) << check.out << check.err;
  EXPECT_EQ(dump(path), before);
}

// --notices never opens an output over the database or over a file that is not a regular
// file, and opens it only once the run's inputs are known to be good.
TEST(HostileFolder, NoticesFileNeverReplacesTheDatabaseOrAnotherFile) {
  TempDir tmp;
  const std::string path = tmp.path("pay.db");
  {
    Db db = make_db(path);
    exec(db,
         "UPDATE HSL SET Dll = 'LENTO' WHERE Empleado = 'E002' AND Usa_Dll = 1;"
         "UPDATE PARAMETROS SET Valor = '1' WHERE Concepto = 'PRES' AND Nombre = 'Debug'");
  }
  const std::string modules = tmp.path("m");
  copy_module("LENTO.DLL", modules, "LENTO.DLL");
  const std::string before = slurp(path);
  ASSERT_EQ(symlink(path.c_str(), tmp.path("sym.db").c_str()), 0);
  ASSERT_EQ(link(path.c_str(), tmp.path("hard.db").c_str()), 0);
  ASSERT_EQ(mkfifo(tmp.path("fifo").c_str(), 0600), 0);
  for (const std::string& target :
       {path, tmp.path("sym.db"), tmp.path("hard.db"), tmp.path("fifo")}) {
    for (const bool post : {false, true}) {
      SCOPED_TRACE(target + (post ? ", posting" : ", preview"));
      std::vector<std::string> a = {"run",       path,    "--period",  kPeriod,
                                    "--modules", modules, "--notices", target};
      if (post) a.push_back("--post");
      const Outcome r = kuota_within(20, a, build_dir());
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(target), std::string::npos) << r.err;
      EXPECT_TRUE(slurp(path) == before) << "the database changed";
    }
  }
  // A refused posting (the period is already posted) leaves an earlier log as it was.
  const std::string log = tmp.path("notices.log");
  std::ofstream(log) << "the notices of yesterday\n";
  ASSERT_EQ(
      kuota({"run", path, "--period", kPeriod, "--modules", modules, "--post"}, build_dir()).status,
      0);
  const Outcome again =
      kuota({"run", path, "--period", kPeriod, "--modules", modules, "--post", "--notices", log},
            build_dir());
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(slurp(log), "the notices of yesterday\n");
  const Outcome no_period =
      kuota({"run", path, "--period", "NONE", "--modules", modules, "--notices", log}, build_dir());
  EXPECT_NE(no_period.status, 0);
  EXPECT_EQ(slurp(log), "the notices of yesterday\n");
}

// A database trigger never runs inside kuota's own writes: a void (which kuota check does not
// guard) puts back exactly what the posting replaced, and the trigger's table is untouched.
TEST(HostileDatabase, TriggersDoNotRunInAPostingOrAVoid) {
  TempDir tmp;
  const std::string modules = tmp.path("m");
  copy_module("LENTO.DLL", modules, "LENTO.DLL");
  const std::string path = tmp.path("trig.db");
  {
    Db db = make_db(path);
    exec(db, "UPDATE HSL SET Dll = 'LENTO' WHERE Empleado = 'E002' AND Usa_Dll = 1");
  }
  const std::string before = dump(path);
  ASSERT_EQ(
      kuota({"run", path, "--period", kPeriod, "--modules", modules, "--post"}, build_dir()).status,
      0);
  {
    auto db = Db::open(path, Db::Mode::ReadWrite);
    ASSERT_TRUE(db.ok());
    exec(*db,
         "CREATE TABLE seen (what TEXT);"
         "CREATE TRIGGER t1 AFTER UPDATE ON MSP BEGIN INSERT INTO seen VALUES ('MSP');"
         " UPDATE MSP SET Acum_Pag = 0 WHERE rowid = NEW.rowid; END;"
         "CREATE TRIGGER t2 BEFORE DELETE ON TAB_N BEGIN INSERT INTO seen VALUES ('TAB_N'); END");
  }
  const Outcome v = kuota({"void", path, "--period", kPeriod}, build_dir());
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(query(path, "SELECT count(*) FROM seen"), "0|\n");
  {
    auto db = Db::open(path, Db::Mode::ReadWrite);
    ASSERT_TRUE(db.ok());
    exec(*db, "DROP TRIGGER t1; DROP TRIGGER t2; DROP TABLE seen");
  }
  EXPECT_EQ(dump(path), before);
}

// A salary module that appends 300 entries: every row is posted as the preview showed it, and
// the loan's balance grows by its own installment.
TEST(HostileModule, EveryEntryOfACallIsPostedAsPreviewed) {
  TempDir tmp;
  const std::string modules = tmp.path("m");
  copy_module("MUCHAS.DLL", modules, "MUCHAS.DLL");
  const std::string path = tmp.path("many.db");
  {
    Db db = make_db(path);
    exec(db, "UPDATE HSL SET Dll = 'MUCHAS' WHERE Empleado = 'E002' AND Usa_Dll = 1");
  }
  const Outcome preview = kuota(
      {"run", path, "--period", kPeriod, "--modules", modules, "--format", "csv"}, build_dir());
  ASSERT_EQ(preview.status, 0) << preview.err;
  const Outcome post =
      kuota({"run", path, "--period", kPeriod, "--modules", modules, "--format", "csv", "--post"},
            build_dir());
  ASSERT_EQ(post.status, 0) << post.err;
  EXPECT_EQ(post.out, preview.out);
  EXPECT_EQ(posted_csv(path), preview_csv(preview.out));
  EXPECT_EQ(query(path, "SELECT count(*) FROM TAB_N WHERE Prestamo = 'P-0004'"), "302|\n");
  EXPECT_EQ(
      query(path,
            "SELECT M.Acum_Pag = 8000000 + T.Valor FROM MSP M JOIN TAB_N T"
            " ON T.Prestamo = M.Prestamo AND T.Concepto = 'VIVI' WHERE M.Prestamo = 'P-0004'"),
      "1|\n");
}

// A balance near the largest REAL: a posting never writes an Acum_Pag that kuota check would
// then reject; it refuses the period instead, naming the loan.
TEST(HostileDatabase, PostingNeverWritesABalanceTheCheckRejects) {
  TempDir tmp;
  const std::string modules = tmp.path("m");
  copy_module("LENTO.DLL", modules, "LENTO.DLL");
  const std::string path = tmp.path("huge.db");
  {
    Db db = make_db(path);
    exec(db,
         "UPDATE HSL SET Dll = 'LENTO' WHERE Empleado = 'E002' AND Usa_Dll = 1;"
         "UPDATE MSP SET Monto_T = 1.7976931348623157e308, Acum_Pag = 1.797e308"
         " WHERE Prestamo = 'P-0002';"
         "UPDATE HSL SET Salario = 1.7e308 WHERE Empleado = 'E001'");
  }
  ASSERT_EQ(kuota({"check", path, "--period", kPeriod, "--modules", modules}, build_dir()).status,
            0);
  const std::string before = dump(path);
  const Outcome post =
      kuota({"run", path, "--period", kPeriod, "--modules", modules, "--post"}, build_dir());
  if (post.status == 0) {
    const Outcome check = kuota({"check", path, "--modules", modules}, build_dir());
    EXPECT_EQ(check.status, 0) << check.out;
  } else {
    EXPECT_EQ(post.status, 1);
    EXPECT_NE(post.err.find("\"P-0002\""), std::string::npos) << post.err;
    EXPECT_NE(post.err.find("nothing was posted"), std::string::npos) << post.err;
    EXPECT_EQ(dump(path), before);
  }
}

// Records of a period left in TAB_N, POSTEO or POSTEO_MSP (a hand edit, a copy of another
// database) block its posting: a later void would otherwise restore loans from them.
TEST(HostileDatabase, AnyRecordOfAPeriodBlocksItsPosting) {
  const char* leftovers[] = {
      "INSERT INTO TAB_N VALUES ('MEN-2026-03', 'P-0009', 'E006', 1, 'PRES', 1)",
      "INSERT INTO POSTEO (Periodo, Fecha) VALUES ('MEN-2026-03', '2026-03-31T00:00:00Z')",
      "INSERT INTO POSTEO_MSP (Periodo, Prestamo, Acum_Pag_Antes, F_Ult_Abono_Antes,"
      " Acum_Pag_Despues, F_Ult_Abono_Despues) VALUES ('MEN-2026-03', 'P-0009', 0, NULL, 100000, "
      "'2026-02-23')",
  };
  TempDir tmp;
  const std::string modules = tmp.path("m");
  copy_module("LENTO.DLL", modules, "LENTO.DLL");
  int n = 0;
  for (const char* sql : leftovers) {
    SCOPED_TRACE(sql);
    const std::string path = tmp.path("left" + std::to_string(n++) + ".db");
    {
      Db db = make_db(path);
      exec(db, "UPDATE HSL SET Dll = 'LENTO' WHERE Empleado = 'E002' AND Usa_Dll = 1");
      exec(db, sql);
    }
    const std::string before = dump(path);
    const Outcome post =
        kuota({"run", path, "--period", kPeriod, "--modules", modules, "--post"}, build_dir());
    EXPECT_EQ(post.status, 1) << post.err;
    EXPECT_NE(post.err.find("already posted"), std::string::npos) << post.err;
    EXPECT_EQ(dump(path), before);
  }
}

// Voiding a period while a later period of its payroll type is posted is refused, even when
// the later posting changed none of its loans; a preview of a posted period says that it is
// posted.
TEST(HostileDatabase, VoidKeepsThePostingOrderAndPreviewTellsAPostedPeriod) {
  TempDir tmp;
  const std::string modules = tmp.path("m");
  copy_module("LENTO.DLL", modules, "LENTO.DLL");
  const std::string path = tmp.path("order.db");
  {
    Db db = make_db(path);
    // P-0004 is charged in February and then not due in March; P-0002 is due in March only.
    // So the March posting changes no loan that February changed, but it was worked out on
    // February's balances and dates.
    exec(db,
         "DELETE FROM MSP WHERE Prestamo NOT IN ('P-0002', 'P-0004');"
         "UPDATE MSP SET Dias_Abono = 60, F_Ult_Abono = '2025-12-31' WHERE Prestamo = 'P-0004';"
         "UPDATE MSP SET F_Ult_Abono = F_Prestamo WHERE Prestamo = 'P-0002';"
         "UPDATE HSL SET Usa_Dll = 0 WHERE Empleado = 'E002'");
  }
  const auto post = [&](const char* period) {
    return kuota({"run", path, "--period", period, "--modules", modules, "--post"}, build_dir());
  };
  ASSERT_EQ(post("MEN-2026-02").status, 0);
  const Outcome march = post("MEN-2026-03");
  ASSERT_EQ(march.status, 0) << march.err;
  ASSERT_EQ(query(path,
                  "SELECT group_concat(Prestamo) FROM POSTEO_MSP GROUP BY Periodo"
                  " ORDER BY Periodo"),
            "P-0004|\nP-0002|\n");
  ASSERT_NE(query(path, "SELECT count(*) FROM TAB_N WHERE Periodo = 'MEN-2026-03'"), "0|\n");
  const std::string before = dump(path);
  const Outcome v = kuota({"void", path, "--period", "MEN-2026-02"}, build_dir());
  EXPECT_EQ(v.status, 1) << v.out;
  EXPECT_NE(v.err.find("MEN-2026-03"), std::string::npos) << v.err;
  EXPECT_EQ(dump(path), before);

  const Outcome preview =
      kuota({"run", path, "--period", "MEN-2026-03", "--modules", modules}, build_dir());
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_NE(preview.err.find("already posted"), std::string::npos) << preview.err;
  EXPECT_NE(preview.err.find("nothing was posted"), std::string::npos) << preview.err;
}

}  // namespace
}  // namespace kuota::payroll::testing
