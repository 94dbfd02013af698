// kuota import: the sample's CSV files load into a new database that holds exactly the sample
// payroll; what a CSV file leaves out or empty takes the column's default; every bad line of
// a file is reported with its line, field and column, and a refused import leaves the database
// file byte for byte as it was; what the import refuses, kuota check refuses too.
#include "payroll/import.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "payroll/check.hpp"

namespace kuota::payroll::testing {
namespace {

namespace fs = std::filesystem;

// Feeds CSV text and files to the import and looks at what reaches the database. Most tests call
// import_csv() directly, to see the exact problem records; some run the kuota program, for its
// exit status and printed messages. write() lays down the input bytes, and value() reads back one
// stored value with its type in front. kBadFiles pairs each faulty file with the problems it must
// give, in order, and the refusal tests compare the database file's bytes before and after. The
// last test puts the same bad values to both check_database() and import_csv().
void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The first value of the first row of `sql`, as dump-like text: NULL, i<integer>,
// r<real>, t<text>.
std::string value(Db& db, const char* sql) {
  auto s = Stmt::prepare(db, sql);
  EXPECT_TRUE(s.ok()) << sql;
  if (!s.ok()) return "";
  auto row = s->step();
  // A failed step and an empty result give the same text, which matches none of the typed forms,
  // so a test that expects a value fails either way.
  if (!row.ok() || !*row) return "no row";
  switch (s->type(0)) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_INTEGER:
      return "i" + std::to_string(s->integer(0));
    case SQLITE_FLOAT:
      // std::to_string() prints six decimals, so 2500000.5 reads r2500000.500000. The letter tells
      // a real from an integer of the same value: 30 stored as an integer reads i30.
      return "r" + std::to_string(s->real(0));
    default:
      return "t" + std::string(s->text(0));
  }
}

TEST(PayrollImport, TheSampleCsvFilesMakeTheSamplePayroll) {
  TempDir tmp;
  const std::string db = tmp.path("new.db"), sample = tmp.path("sample.db");
  // The returned connection is dropped at once; only the file is wanted here.
  make_db(sample, true);
  ASSERT_EQ(kuota({"init", db}, tmp.dir()).status, 0);
  for (const char* table : kImportTables) {
    const std::string file = std::string(KUOTA_SAMPLE_CSV_DIR) + "/" + table + ".csv";
    // Goes through the command line, one table at a time in the order of kImportTables, as a user
    // would load a new database.
    const Outcome o = kuota({"import", db, table, file}, tmp.dir());
    EXPECT_EQ(o.status, 0) << table << ": " << o.err;
  }
  // The same rows, in the same order, with the same types and bytes.
  EXPECT_EQ(dump(db), dump(sample));
  const Outcome check = kuota({"check", db, "--modules", modules_dir()}, tmp.dir());
  EXPECT_EQ(check.status, 0) << check.out;
  for (const char* period :
       {"MEN-2026-02", "MEN-2026-03", "QUI-2026-03-1", "QUI-2026-03-2", "SEM-2026-10"}) {
    // Both databases get the very same options, so a difference in output can only come from their
    // data.
    const std::vector<std::string> run = {"--period", period,      "--format",
                                          "csv",      "--modules", modules_dir()};
    std::vector<std::string> mine = {"run", db}, theirs = {"run", sample};
    mine.insert(mine.end(), run.begin(), run.end());
    theirs.insert(theirs.end(), run.begin(), run.end());
    const Outcome a = kuota(mine, tmp.dir()), b = kuota(theirs, tmp.dir());
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, b.out) << period;
    // Two empty results would also be equal. The first and the last line end must differ, which
    // takes at least two lines: the header and one row. Output without a line end fails too, since
    // both searches then give npos.
    EXPECT_NE(a.out.find('\n'), a.out.rfind('\n')) << period << ": no rows";
  }
}

TEST(PayrollImport, MissingAndEmptyFieldsTakeTheColumnsDefaults) {
  TempDir tmp;
  const std::string path = tmp.path("p.db");
  // This connection stays open while import_csv() opens the same path itself, so the checks below
  // read what the import has committed.
  Db db = make_db(path, false);
  ImportProblems problems;
  // Writes the text over the same in.csv each time and returns the number of rows added. A refused
  // import also gives 0, but the EXPECT_TRUE inside has then already failed the test.
  const auto load = [&](const char* table, const std::string& text) {
    write(tmp.path("in.csv"), text);
    auto done = import_csv(path, table, tmp.path("in.csv"), problems);
    EXPECT_TRUE(done.ok()) << done.status().message() << "\n"
                           << (problems.kept.empty() ? "" : describe("in.csv", problems.kept[0]));
    return done.ok() ? done->rows : 0;
  };
  // A salary export of three columns; a byte-order mark and CRLF line ends.
  EXPECT_EQ(load("HSL",
                 "\xEF\xBB\xBF"
                 "Empleado,Fecha,Salario\r\nE001,2026-01-01,3000000\r\n"
                 "E002,,2500000.50\r\n"),
            2u);
  // Usa_Dll is not in the header at all, so the 0 comes from the column's default.
  EXPECT_EQ(value(db, "SELECT Usa_Dll FROM HSL WHERE Empleado = 'E001'"), "i0");
  // In SQL, joining with NULL gives NULL, so getting the bare separator shows that both Moneda and
  // Dll hold the empty text.
  EXPECT_EQ(value(db, "SELECT Moneda || '|' || Dll FROM HSL WHERE Empleado = 'E001'"), "t|");
  // The field is there but empty, and the column has no default to take, so NULL is stored.
  EXPECT_EQ(value(db, "SELECT Fecha FROM HSL WHERE Empleado = 'E002'"), "NULL");
  EXPECT_EQ(value(db, "SELECT Salario FROM HSL WHERE Empleado = 'E002'"), "r2500000.500000");
  // Columns in any order and any case; an empty field of a column with a default takes it;
  // numbers are stored as numbers (as SQLite reads them: 30.0 is the whole number 30), codes as
  // text.
  EXPECT_EQ(load("msp",
                 "dias_abono,Monto_T,Prestamo,Empleado,Concepto,Acum_Pag,F_Ult_Abono\n"
                 "30.0,1e6,0042,E001,PRES,,\n"
                 "+15,\"5000\",\"P,43\",E001,PRES,100,2026-02-28\n"),
            2u);
  // The loan is found by the text '0042', so its leading zeros were kept, while 30.0 in the same
  // row became the integer 30.
  EXPECT_EQ(value(db, "SELECT Dias_Abono FROM MSP WHERE Prestamo = '0042'"), "i30");
  // The header names Acum_Pag but the field is empty: the default is stored, as a real 0.
  EXPECT_EQ(value(db, "SELECT Acum_Pag FROM MSP WHERE Prestamo = '0042'"), "r0.000000");
  // NULL is reached in two ways in this row: F_Ult_Abono has an empty field, and F_Prestamo is
  // missing from the header.
  EXPECT_EQ(value(db, "SELECT F_Ult_Abono FROM MSP WHERE Prestamo = '0042'"), "NULL");
  EXPECT_EQ(value(db, "SELECT F_Prestamo FROM MSP WHERE Prestamo = '0042'"), "NULL");
  EXPECT_EQ(value(db, "SELECT Monto_T FROM MSP WHERE Prestamo = '0042'"), "r1000000.000000");
  // The quotes keep the comma inside the code P,43, and +15 is read as the whole number 15.
  EXPECT_EQ(value(db, "SELECT Dias_Abono FROM MSP WHERE Prestamo = 'P,43'"), "i15");
  // A quoted field may hold a line end; a quoted "" is the empty text.
  EXPECT_EQ(load("CPR",
                 "Periodo,Tipo_Nomina,F_Inicial,F_Final\n\"MEN\n2026\",MEN,2026-03-01,"
                 "2026-03-31\n"),
            1u);
  EXPECT_EQ(load("PARAMETROS", "Concepto,Nombre,Valor\nPRES,Nota,\"\"\n"), 1u);
  // typeof gives text and the value adds nothing to it, so with the type letter in front the
  // result is ttext. A stored NULL would make the whole expression NULL.
  EXPECT_EQ(value(db, "SELECT typeof(Valor) || Valor FROM PARAMETROS"), "ttext");
  // A header alone adds nothing, and is no error.
  EXPECT_EQ(load("EMP", "Empleado,Tipo_Nomina\n"), 0u);
}

struct Fault {
  size_t line, field;
  std::string column, what;  // `what`: a part of the message
};

// One faulty file with all its problems. The text is a std::string because one case is put
// together at run time: a 1 and 70 zeros make 71 characters, past the limit of 64. A case must
// list each problem its file gives, since the test compares the counts as well as the entries.
struct BadFile {
  const char* name;
  const char* table;
  std::string csv;
  std::vector<Fault> want;  // every problem, in order
};

// Each against the sample payroll (which holds E001's salary of 2026-01-01 already).
const BadFile kBadFiles[] = {
    {"unknown columns, with the nearest name",
     "HSL",
     "Empleado,Fecha,Salary,Extra\nE009,2026-01-01,100,1\n",
     {{1, 3, "", "unknown column \"Salary\" (did you mean Salario?)"},
      {1, 4, "", "unknown column \"Extra\"; HSL has Empleado, Fecha, Salario"},
      {1, 0, "Salario", "the column is missing, and it has no default"}}},
    {"a column named twice, a column without a name",
     "EMP",
     "Empleado,Tipo_Nomina,EMPLEADO,\nE009,MEN,E010,\n",
     {{1, 3, "Empleado", "named twice"}, {1, 4, "", "names no column"}}},
    {"missing required column",
     "EMP",
     "Empleado\nE009\n",
     {{1, 0, "Tipo_Nomina", "the column is missing"}}},
    {"a key is required even where SQL would take NULL",
     "CPR",
     "Tipo_Nomina,F_Inicial,F_Final\nMEN,2026-04-01,2026-04-30\n",
     {{1, 0, "Periodo", "the column is missing"}}},
    {"an empty code, where the rules take no NULL",
     "EMP",
     "Tipo_Nomina,Empleado\nMEN,\n",
     {{2, 2, "Empleado", "is empty; a value is needed"}}},
    {"dates: not a date, a day that does not exist, another form, empty where needed, the "
     "empty text",
     "CPR",
     "Periodo,Tipo_Nomina,F_Inicial,F_Final\nA,MEN,2026-13-01,2026-02-30\nB,MEN,1/3/2026,\n"
     "C,MEN,2026-03-01,\"\"\n",
     {{2, 3, "F_Inicial", "\"2026-13-01\" is not a valid date YYYY-MM-DD"},
      {2, 4, "F_Final", "\"2026-02-30\" is not a valid date"},
      {3, 3, "F_Inicial", "\"1/3/2026\" is not a valid date"},
      {3, 4, "F_Final", "is empty; a value is needed"},
      {4, 4, "F_Final", "\"\" is not a valid date"}}},
    {"numbers: text, a decimal comma, hexadecimal, infinite, too large, 0 and negative",
     "TNM",
     "Codigo,Horas_Mes,Horas_Periodo,Dias_Periodo\nX,abc,\"8,5\",0x1E\nY,inf,1e999,0\n"
     "Z,240,8,-7\n",
     {{2, 2, "Horas_Mes", "\"abc\" is not a number"},
      {2, 3, "Horas_Periodo", "\"8,5\" is not a number"},
      {2, 4, "Dias_Periodo", "\"0x1E\" is not a number"},
      {3, 2, "Horas_Mes", "\"inf\" is not a number"},
      {3, 3, "Horas_Periodo", "Inf is not a finite number"},
      {3, 4, "Dias_Periodo", "is 0"},
      {4, 4, "Dias_Periodo", "-7.0 is negative"}}},
    {"whole numbers: 1.5, out of the field's range, empty where needed",
     "MSP",
     "Prestamo,Empleado,Concepto,Monto_T,Dias_Abono\nL1,E001,PRES,100,1.5\n"
     "L2,E001,PRES,100,9999999999\nL3,E001,PRES,100,\n",
     {{2, 5, "Dias_Abono", "1.5 is not a whole number"},
      {3, 5, "Dias_Abono", "9999999999 is outside -2147483648 to 2147483647"},
      {4, 5, "Dias_Abono", "is empty; a value is needed"}}},
    {"codes: not UTF-8, longer than the host keeps, trailing spaces",
     "EMP",
     "Empleado,Tipo_Nomina\nE\xFF,MEN\nE0123456789012345678901,MEN\n\"E010 \",MEN\nE011,MENSUAL\n",
     {{2, 1, "Empleado", "\"E\\xFF\" is not UTF-8 text"},
      {3, 1, "Empleado", "is longer than the 20 characters"},
      {4, 1, "Empleado", "\"E010 \" ends in spaces"},
      {5, 2, "Tipo_Nomina", "is longer than the 4 characters"}}},
    {"an installment and an interest concept alike in a result row",
     "CMP",
     "Concepto,Cpto_Interes\nCUOTA1,CUOTA2\n",
     {{2, 2, "Cpto_Interes", "are the same in the 4 characters"}}},
    {"parameters: not a plain number, too long; other names are not numbers",
     "PARAMETROS",
     "Concepto,Nombre,Valor\nNEW,PrcPres,\"2,4\"\nNEW,FacPre,1" + std::string(70, '0') +
         "\nNEW,Nota,texto\n",
     {{2, 3, "Valor", "\"2,4\" is not a plain number"},
      {3, 3, "Valor", "is longer than the 64 characters"}}},
    {"keys already in the table, and twice in the file",
     "HSL",
     "Empleado,Fecha,Salario\nE001,2026-01-01,1\nE009,2026-01-01,1\nE009,2026-01-01,2\n",
     {{2, 0, "Empleado, Fecha", "the key \"E001\", \"2026-01-01\" is already in HSL"},
      {4, 0, "Empleado, Fecha", "is already on line 3 of the file"}}},
    {"too many and too few fields; blank lines are skipped",
     "EMP",
     "Empleado,Tipo_Nomina\nE009,MEN,X\n\nE010\n",
     {{2, 0, "", "3 fields where the header has 2"}, {4, 0, "", "1 field where the header has 2"}}},
    {"a quote inside a field",
     "EMP",
     "Empleado,Tipo_Nomina\nE009,MEN\nE\"10,MEN\n",
     {{3, 1, "Empleado", "a quote inside a field that does not begin with one"}}},
    {"text after a closing quote",
     "EMP",
     "Empleado,Tipo_Nomina\nE009,\"MEN\"X\n",
     {{2, 2, "Tipo_Nomina", "text after the closing quote"}}},
    {"a quote never closed, after a line that spans two",
     "EMP",
     "Empleado,Tipo_Nomina\n\"E\n009\",MENSUAL\nE010,\"MEN\nE011,MEN\n",
     {{2, 1, "Empleado", "control character"},
      {2, 2, "Tipo_Nomina", "is longer"},
      {4, 2, "Tipo_Nomina", "is never closed"}}},
    {"a CR alone ends a record within a line, each judged for itself",
     "EMP",
     "Empleado,Tipo_Nomina\nE\xFF,MEN\rE010,\n",
     {{2, 1, "Empleado", "is not UTF-8 text"},
      {2, 2, "Tipo_Nomina", "is empty; a value is needed"}}},
    {"an empty file", "EMP", "", {{0, 0, "", "the file is empty"}}},
    {"a byte-order mark alone", "EMP", "\xEF\xBB\xBF", {{0, 0, "", "the file is empty"}}},
};

TEST(PayrollImport, EveryBadLineIsReportedAndTheDatabaseIsUntouched) {
  TempDir tmp;
  const std::string path = tmp.path("p.db"), csv = tmp.path("bad.csv");
  make_db(path, true);
  // Taken after make_db() has dropped its connection, so these are the bytes of a database at
  // rest.
  const std::string before = slurp(path);
  // One database serves all the cases: each refusal has to leave it as it was, which the end of
  // the loop checks before the next case starts.
  for (const BadFile& b : kBadFiles) {
    SCOPED_TRACE(b.name);
    write(csv, b.csv);
    // A new record for each case, so that problems of the previous file are not counted again.
    ImportProblems problems;
    auto done = import_csv(path, b.table, csv, problems);
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.status().message().find("nothing was imported"), std::string::npos)
        << done.status().message();
    // The counts must agree before the loop below walks both lists by one index.
    ASSERT_EQ(problems.kept.size(), b.want.size()) << describe(csv, problems.kept.front());
    for (size_t i = 0; i < b.want.size(); ++i) {
      const ImportProblem& got = problems.kept[i];
      const Fault& want = b.want[i];
      EXPECT_EQ(got.line, want.line) << describe(csv, got);
      EXPECT_EQ(got.field, want.field) << describe(csv, got);
      EXPECT_EQ(got.column, want.column) << describe(csv, got);
      // Only a part of the message is compared, so its wording around that part may change. Line,
      // field and column must match exactly.
      EXPECT_NE(got.what.find(want.what), std::string::npos) << describe(csv, got);
    }
    EXPECT_EQ(slurp(path), before);
    // SQLite's rollback journal lies beside the database during a write; one left behind would
    // mean a transaction that was never finished.
    EXPECT_FALSE(fs::exists(path + "-journal"));
  }
}

TEST(PayrollImport, RefusedTablesAndArgumentsLeaveTheFilesAlone) {
  TempDir tmp;
  const std::string path = tmp.path("p.db"), csv = tmp.path("in.csv");
  make_db(path, true);
  write(csv, "Periodo,Prestamo,Empleado,Orden,Concepto,Valor\nX,P-0001,E001,1,PRES,1\n");
  const std::string before = slurp(path);
  ImportProblems problems;
  // These tables are refused by name, whatever the CSV holds; posteo in small letters shows that
  // case makes no difference.
  for (const char* table : {"TAB_N", "posteo", "POSTEO_MSP"}) {
    auto done = import_csv(path, table, csv, problems);
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.status().message().find("only kuota run --post writes"), std::string::npos);
  }
  auto unknown = import_csv(path, "MPS", csv, problems);
  // MPS is MSP with two letters swapped, near enough for the message to suggest the right table.
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.status().message().find("did you mean MSP?"), std::string::npos);
  // A database that does not exist is not made; a file that is no database is not written.
  write(csv, "Empleado,Tipo_Nomina\nE009,MEN\n");
  // The import must open the file without creating it; the next check would find a none.db made by
  // the failed attempt.
  EXPECT_FALSE(import_csv(tmp.path("none.db"), "EMP", csv, problems).ok());
  EXPECT_FALSE(fs::exists(tmp.path("none.db")));
  const std::string not_db = tmp.path("notes.txt");
  write(not_db, "these are not payroll data\n");
  EXPECT_FALSE(import_csv(not_db, "EMP", csv, problems).ok());
  EXPECT_EQ(slurp(not_db), "these are not payroll data\n");
  const std::string empty_db = tmp.path("empty.db");
  // SQLite takes a file of no bytes for a valid database without tables. Unlike notes.txt it can
  // be opened, and the refusal comes from the missing table.
  write(empty_db, "");
  auto none = import_csv(empty_db, "EMP", csv, problems);
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.status().message().find("no table EMP"), std::string::npos);
  // Still no bytes: not even a database header was written while looking for the table.
  EXPECT_EQ(fs::file_size(empty_db), 0u);
  EXPECT_EQ(slurp(path), before);
}

TEST(PayrollImport, ManyBadLinesAreCountedAndTheFirstKept) {
  TempDir tmp;
  const std::string path = tmp.path("p.db"), csv = tmp.path("in.csv");
  make_db(path, false);
  std::string text = "Empleado,Fecha,Salario\n";
  // Row i stands on line i + 2, after the header. Each tenth salary is x, from i = 0 to 990, which
  // makes 100 bad lines and 900 good ones.
  for (int i = 0; i < 1000; ++i)
    text += "E" + std::to_string(i) + ",2026-01-01," + (i % 10 == 0 ? "x" : "1") + "\n";
  write(csv, text);
  ImportProblems problems;
  ASSERT_FALSE(import_csv(path, "HSL", csv, problems).ok());
  // Every refused line is counted, but only the first kImportProblemsKept problems are stored.
  // Each bad line here has one problem, so kept and more add up to 100.
  EXPECT_EQ(problems.lines, 100u);
  EXPECT_EQ(problems.kept.size(), kImportProblemsKept);
  EXPECT_EQ(problems.more, 100u - kImportProblemsKept);
  EXPECT_EQ(problems.kept.back().line, 2u + 10 * (kImportProblemsKept - 1));
  // The 900 good rows are not stored either: one bad line refuses the whole file.
  EXPECT_EQ(value(*Db::open(path, Db::Mode::ReadOnly), "SELECT count(*) FROM HSL"), "i0");

  // The command lists the kept problems and counts the rest.
  const Outcome o = kuota({"import", path, "HSL", csv}, tmp.dir());
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("100 lines refused; nothing was imported into HSL"), std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find(csv + ":2:3: Salario: \"x\" is not a number"), std::string::npos) << o.err;
  // This number is fixed in the text, so changing kImportProblemsKept from 50 means changing it
  // here too.
  EXPECT_NE(o.err.find("... and 50 more problems"), std::string::npos) << o.err;
}

// A value the import refuses, written into the sample payroll by SQL as text, is a problem to
// kuota check too: the two ask the same of a value.
TEST(PayrollImport, WhatTheImportRefusesKuotaCheckRefuses) {
  // One bad value and where to put it. The condition in row must find a row of the sample payroll,
  // or the UPDATE changes nothing and the check has nothing to report.
  struct Value {
    const char* table;
    const char* column;
    const char* text;
    const char* row;  // the sample row's key condition
  };
  const Value kValues[] = {
      {"CPR", "F_Final", "2026-02-30", "Periodo = 'MEN-2026-03'"},
      {"CPR", "F_Inicial", "2026-3-01", "Periodo = 'MEN-2026-03'"},
      {"MSP", "Monto_T", "abc", "Prestamo = 'P-0001'"},
      {"MSP", "Dias_Abono", "1.5", "Prestamo = 'P-0001'"},
      {"MSP", "Dias_Abono", "9999999999", "Prestamo = 'P-0001'"},
      {"HSL", "Usa_Dll", "70000", "Empleado = 'E001' AND Fecha = '2025-01-01'"},
      {"HSL", "Moneda", "PESO", "Empleado = 'E001' AND Fecha = '2025-01-01'"},
      {"EMP", "Tipo_Nomina", "MEN ", "Empleado = 'E006'"},
      {"EMP", "Empleado", "E\xFF", "Empleado = 'E006'"},
      {"TNM", "Dias_Periodo", "0", "Codigo = 'SEM'"},
      {"PARAMETROS", "Valor", "2,4", "Concepto = 'PRES' AND Nombre = 'PrcPres'"},
  };
  TempDir tmp;
  int n = 0;
  for (const Value& v : kValues) {
    SCOPED_TRACE(std::string(v.table) + "." + v.column + " = " + v.text);
    // Each value gets a database of its own, so that a bad value from an earlier round cannot be
    // what the check reports.
    const std::string path = tmp.path("c" + std::to_string(n++) + ".db");
    Db db = make_db(path, true);
    // The names come from the table above; the value is bound.
    const std::string sql =
        std::string("UPDATE ") + v.table + " SET " + v.column + " = ?1 WHERE " + v.row;
    auto s = Stmt::prepare(db, sql.c_str());
    ASSERT_TRUE(s.ok());
    // The value is bound as text, as a CSV field would bring it; SQLite then applies the column's
    // affinity when it stores it.
    ASSERT_TRUE(s->bind(1, std::string_view(v.text)).run().ok());
    auto found = check_database(db, CheckScope{std::nullopt, modules_dir() + "/"});
    ASSERT_TRUE(found.ok());
    bool flagged = false;
    // The check may report more than one problem for a changed row, so one that names this table
    // and column is enough.
    for (const Problem& p : *found) flagged |= p.table == v.table && p.column == v.column;
    EXPECT_TRUE(flagged);

    // The same value in a CSV row of that table is refused at that column.
    std::string header, row;
    // Any row of the table will do as a pattern, since the bad text is put in its column below.
    // SELECT * gives the header and the fields in the same order.
    auto cols = Stmt::prepare(db, (std::string("SELECT * FROM ") + v.table + " LIMIT 1").c_str());
    ASSERT_TRUE(cols.ok());
    ASSERT_TRUE(cols->step().ok());
    for (int i = 0; i < cols->columns(); ++i) {
      const std::string name(cols->name(i));
      header += (i ? "," : "") + name;
      // The bad text replaces the column under test, a NULL becomes an empty field, and the other
      // values are copied as they stand.
      std::string field = name == v.column   ? v.text
                          : cols->is_null(i) ? ""
                                             : std::string(cols->text(i));
      // Reals are written as whole numbers, with any fraction cut off: 1500.0 becomes 1500.
      if (name != v.column && cols->type(i) == SQLITE_FLOAT)
        field = std::to_string(static_cast<int64_t>(cols->real(i)));
      // Without the quotes 2,4 would split into two fields, and the row would be refused for its
      // number of fields instead of its value.
      if (field.find(',') != std::string::npos) field = "\"" + field + "\"";
      row += (i ? "," : "") + field;
    }
    cols->reset();
    const std::string csv = tmp.path("v.csv");
    write(csv, header + "\n" + row + "\n");
    ImportProblems problems;
    // The copied row goes into a database without payroll rows, where its key cannot already be
    // taken. n has gone up by now, so c0.db goes with f1.db.
    const std::string fresh = tmp.path("f" + std::to_string(n) + ".db");
    make_db(fresh, false);
    ASSERT_FALSE(import_csv(fresh, v.table, csv, problems).ok());
    // Exactly one problem: the rest of the copied row has to pass, so the refusal comes from the
    // bad value alone.
    ASSERT_EQ(problems.kept.size(), 1u);
    EXPECT_EQ(problems.kept[0].column, v.column) << describe(csv, problems.kept[0]);
  }
}

}  // namespace
}  // namespace kuota::payroll::testing
