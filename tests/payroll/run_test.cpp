// kuota run, check and void end to end on temporary databases: each loan's rows are what
// `kuota call` gives on a scenario built from that loan's data; posting writes them and updates
// the loans; a second posting, a failure part-way and the operator ending the run change
// nothing; void puts back the data exactly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "payroll/sqlite.hpp"

namespace kuota::payroll::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Loans beside the sample's: a salary module that cannot be called (after one that can, in
// the same period), a loan number holding a comma, concept codes longer than a result row
// keeps, a concept missing from CMP; and traces on for PRES.
const char* const kMoreLoans =
    "INSERT INTO EMP VALUES ('E007', 'MEN');"
    "INSERT INTO HSL VALUES ('E007', '2025-01-01', 2500000, 1, 'USD', 'NOPE');"
    "INSERT INTO CMP VALUES ('PRESTAMO', 'INTERESES');"
    "INSERT INTO PARAMETROS SELECT 'PRESTAMO', Nombre, Valor FROM PARAMETROS"
    " WHERE Concepto = 'PRES';"
    "INSERT INTO MSP VALUES ('P-0010', 'E007', 'PRES', '2025-06-01', 1000000, 0, 30, NULL),"
    " ('P,0011', 'E001', 'PRES', '2025-06-01', 1000000, 0, 30, '2026-02-28'),"
    " ('P-0012', 'E003', 'PRESTAMO', '2025-06-01', 9000000, 10, 45, '2026-01-15'),"
    " ('P-0013', 'E001', 'NADA', '2025-06-01', 1000000, 0, 30, '2026-02-28');"
    "UPDATE PARAMETROS SET Valor = '1' WHERE Concepto = 'PRES' AND Nombre = 'Debug';";

std::vector<std::string> column(Db& db, const char* sql, const std::string& arg = "") {
  std::vector<std::string> out;
  for (const json& row : table(db, sql, arg)) out.push_back(row.begin()->get<std::string>());
  return out;
}

std::vector<std::string> periods(Db& db) {
  return column(db, "SELECT Periodo FROM CPR ORDER BY Periodo");
}
std::vector<std::string> loans_of(Db& db, const std::string& periodo) {
  return column(db,
                "SELECT M.Prestamo FROM MSP M JOIN EMP E ON E.Empleado = M.Empleado"
                " JOIN CPR C ON C.Tipo_Nomina = E.Tipo_Nomina WHERE C.Periodo = ?1"
                " ORDER BY M.Prestamo",
                periodo);
}

// The scenario of the call for loan `prestamo` in period `periodo`, built from the database
// as the host sets up each call.
json scenario(Db& db, const std::string& periodo, const std::string& prestamo) {
  json s;
  s["files"]["EMP"] = table(db, "SELECT Empleado, Tipo_Nomina FROM EMP");
  s["files"]["TNM"] = table(db, "SELECT Codigo, Horas_Mes, Horas_Periodo, Dias_Periodo FROM TNM");
  s["files"]["HSL"] = table(db, "SELECT Empleado, Fecha, Salario, Usa_Dll, Moneda, Dll FROM HSL");
  json& lib = s["library"];
  lib["parameters"] = json::object();
  for (const json& p : table(db, "SELECT Concepto, Nombre, Valor FROM PARAMETROS"))
    lib["parameters"][p["Concepto"].get<std::string>()][p["Nombre"].get<std::string>()] =
        p["Valor"];
  lib["balances"] = json::object();
  for (const json& m : table(db, "SELECT Concepto, Prestamo, Monto_T, Acum_Pag FROM MSP"))
    lib["balances"][m["Concepto"].get<std::string>()][m["Prestamo"].get<std::string>()] =
        m["Monto_T"].get<double>() - m["Acum_Pag"].get<double>();
  json& buf = s["buffers"];
  buf["MSP"] = table(db,
                     "SELECT Empleado, Prestamo, F_Prestamo, Monto_T, Acum_Pag, Dias_Abono,"
                     " F_Ult_Abono FROM MSP WHERE Prestamo = ?1",
                     prestamo)
                   .at(0);
  const json cpr =
      table(db, "SELECT F_Inicial, F_Final FROM CPR WHERE Periodo = ?1", periodo).at(0);
  buf["CPR"] = cpr;
  const json cmp = table(db,
                         "SELECT C.Concepto, C.Cpto_Interes FROM CMP C"
                         " JOIN MSP M ON M.Concepto = C.Concepto WHERE M.Prestamo = ?1",
                         prestamo);
  if (!cmp.empty()) buf["CMP"] = cmp[0];
  const json tnm = table(db,
                         "SELECT T.Codigo, T.Horas_Mes, T.Horas_Periodo, T.Dias_Periodo FROM TNM T"
                         " JOIN CPR C ON C.Tipo_Nomina = T.Codigo WHERE C.Periodo = ?1",
                         periodo);
  if (!tnm.empty()) buf["TNM"] = tnm[0];
  s["globals"] = {{"F_INICIAL", cpr["F_Inicial"]},
                  {"F_FINAL", cpr["F_Final"]},
                  {"MONEDA", ""},
                  {"PATHDLL", "modules/"},
                  {"SALARIO", 0}};
  return s;
}

// A result row: concept and amount.
struct Row {
  std::string concepto;
  double valor;
  bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << r.concepto << "=" << r.valor;
}
struct Notice {
  std::string kind, text;
  bool operator==(const Notice&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Notice& n) {
  return os << n.kind << ": " << n.text;
}

struct Called {
  std::vector<Row> rows;
  std::vector<Notice> notices;
  json msp;  // MSP:RECORD after the call
};

class PayrollRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The salary modules, by a short relative name that the runs and the scenarios share.
    fs::create_directory_symlink(fs::canonical(modules_dir()), tmp_.path("modules"));
  }

  Outcome kuota_here(const std::vector<std::string>& args) { return kuota(args, tmp_.dir()); }

  Outcome run(const std::string& periodo, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"run", db_path_, "--period", periodo, "--modules", "modules"};
    args.insert(args.end(), more.begin(), more.end());
    return kuota_here(args);
  }

  Called call(const json& scenario) {
    const std::string path = tmp_.path("scenario.json");
    std::ofstream(path) << scenario.dump(2);
    const Outcome r = kuota_here({"call", path});
    EXPECT_EQ(r.status, 0) << r.err;
    Called c;
    const json out = json::parse(r.out, nullptr, false);
    if (out.is_discarded()) {
      ADD_FAILURE() << "kuota call printed no JSON: " << r.out << r.err;
      return c;
    }
    for (const json& e : out["entries"]) c.rows.push_back({e["concept"], e["value"]});
    // A run shows a message beside the reason of the module call that failed before it.
    std::string failure;
    for (const json& m : out["module_calls"])
      if (m.contains("reason")) failure = " (" + m["reason"].get<std::string>() + ")";
    for (const json& n : out["notices"])
      c.notices.push_back(
          {n["kind"], n["text"].get<std::string>() + (n["kind"] == "message" ? failure : "")});
    c.msp = out["buffers"]["MSP"];
    return c;
  }

  // kuota call for every loan of the period, on the database as it is now.
  std::map<std::string, Called> calls(Db& db, const std::string& periodo) {
    std::map<std::string, Called> out;
    for (const std::string& loan : loans_of(db, periodo))
      out[loan] = call(scenario(db, periodo, loan));
    return out;
  }

  TempDir tmp_;
  const std::string db_path_ = tmp_.path("payroll.db");
};

TEST_F(PayrollRun, EveryLoanGetsWhatKuotaCallGivesForItsData) {
  Db db = make_db(db_path_);
  exec(db, kMoreLoans);
  size_t rows = 0, traces = 0, messages = 0;
  for (const std::string& periodo : periods(db)) {
    SCOPED_TRACE(periodo);
    // Standard input is not a terminal: the notices go to standard error and the run goes on.
    const Outcome r = run(periodo, {"--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::vector<Row>> got;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) {
      const json j = json::parse(line);
      EXPECT_EQ(j["Periodo"], periodo);
      std::vector<Row>& loan = got[j["Prestamo"].get<std::string>()];
      EXPECT_EQ(j["Orden"], loan.size() + 1);
      loan.push_back({j["Concepto"], j["Valor"]});
    }
    std::map<std::string, std::vector<Notice>> told;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) {
      if (line.starts_with("kuota run:")) continue;
      for (const char* kind : {"trace", "message"}) {
        const size_t at = line.find(std::string(": ") + kind + ": ");
        if (at != std::string::npos) {
          told[line.substr(0, at)].push_back({kind, line.substr(at + std::strlen(kind) + 4)});
          break;
        }
      }
    }
    for (auto& [loan, c] : calls(db, periodo)) {
      SCOPED_TRACE(loan);
      EXPECT_EQ(got[loan], c.rows);
      EXPECT_EQ(told[loan], c.notices);
      rows += c.rows.size();
      for (const Notice& n : c.notices) (n.kind == "trace" ? traces : messages)++;
      got.erase(loan);
    }
    EXPECT_TRUE(got.empty()) << "rows of loans outside the period";
  }
  // The data took the ways it was made for.
  EXPECT_GT(rows, 10u);
  EXPECT_GT(traces, 0u);
  EXPECT_GT(messages, 0u);
}

// Splits a CSV line (RFC 4180 quoting).
std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> f(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      f.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      f.emplace_back();
    } else {
      f.back() += c;
    }
  }
  return f;
}

TEST_F(PayrollRun, CsvHoldsTheSameRowsAsJsonAndItsAmountsReadBackExactly) {
  Db db = make_db(db_path_);
  exec(db, kMoreLoans);
  const Outcome csv = run("MEN-2026-03", {"--format", "csv"});
  const Outcome js = run("MEN-2026-03", {"--format", "json"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  ASSERT_EQ(js.status, 0) << js.err;
  std::istringstream c(csv.out), j(js.out);
  std::string line;
  ASSERT_TRUE(std::getline(c, line));
  EXPECT_EQ(line, "Periodo,Prestamo,Empleado,Orden,Concepto,Valor");
  size_t n = 0;
  bool comma = false;
  for (std::string jl; std::getline(j, jl); ++n) {
    ASSERT_TRUE(std::getline(c, line)) << "CSV has fewer rows";
    const json o = json::parse(jl);
    const std::vector<std::string> f = csv_fields(line);
    ASSERT_EQ(f.size(), 6u) << line;
    EXPECT_EQ(f[0], o["Periodo"]);
    EXPECT_EQ(f[1], o["Prestamo"]);
    EXPECT_EQ(f[2], o["Empleado"]);
    EXPECT_EQ(std::stoi(f[3]), o["Orden"]);
    EXPECT_EQ(f[4], o["Concepto"]);
    EXPECT_EQ(std::strtod(f[5].c_str(), nullptr), o["Valor"].get<double>()) << line;
    comma = comma || f[1].find(',') != std::string::npos;
  }
  EXPECT_FALSE(std::getline(c, line)) << "CSV has more rows";
  EXPECT_GT(n, 0u);
  EXPECT_TRUE(comma) << "no loan number with a comma came through";
}

TEST_F(PayrollRun, PostingWritesTheRowsAndUpdatesEachLoan) {
  Db db = make_db(db_path_);
  // One period after another, each on the loans as the postings before it left them.
  for (const std::string& periodo : periods(db)) {
    SCOPED_TRACE(periodo);
    const std::map<std::string, Called> want = calls(db, periodo);
    const json before = table(db, "SELECT * FROM MSP ORDER BY Prestamo");
    const std::string f_final =
        column(db, "SELECT F_Final FROM CPR WHERE Periodo = ?1", periodo).at(0);
    const Outcome r = run(periodo, {"--post", "--format", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::map<std::string, std::vector<Row>> posted;
    for (const json& t : table(db,
                               "SELECT Prestamo, Empleado, Orden, Concepto, Valor FROM TAB_N"
                               " WHERE Periodo = ?1 ORDER BY Prestamo, Orden",
                               periodo)) {
      auto& loan = posted[t["Prestamo"].get<std::string>()];
      EXPECT_EQ(t["Orden"], loan.size() + 1);
      loan.push_back({t["Concepto"], t["Valor"]});
    }
    const json after = table(db, "SELECT * FROM MSP ORDER BY Prestamo");
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
      const json& b = before[i];
      const json& a = after[i];
      const std::string loan = b["Prestamo"];
      SCOPED_TRACE(loan);
      const auto it = want.find(loan);
      if (it == want.end()) {
        EXPECT_EQ(a, b) << "a loan of another period changed";
        continue;
      }
      const Called& c = it->second;
      EXPECT_EQ(posted[loan], c.rows);
      // The installment is the row under the loan's own concept.
      const std::string code = b["Concepto"].get<std::string>().substr(0, 4);
      const Row* cuota = nullptr;
      for (const Row& row : c.rows)
        if (row.concepto == code && !cuota) cuota = &row;
      EXPECT_EQ(a["Acum_Pag"].get<double>(),
                b["Acum_Pag"].get<double>() + (cuota ? cuota->valor : 0));
      EXPECT_EQ(a["F_Ult_Abono"], cuota ? json(f_final) : c.msp["F_Ult_Abono"]);
      for (const char* same : {"Empleado", "Concepto", "F_Prestamo", "Monto_T", "Dias_Abono"})
        EXPECT_EQ(a[same], b[same]) << same;
    }
  }
  // Not due in February, the loan still takes its loan date as the date of its last
  // installment; due in March, it is charged then.
  EXPECT_EQ(table(db,
                  "SELECT F_Ult_Abono_Despues FROM POSTEO_MSP WHERE Periodo = 'MEN-2026-02'"
                  " AND Prestamo = 'P-0002'"),
            json::parse(R"([{"F_Ult_Abono_Despues": "2026-01-20"}])"));
  EXPECT_EQ(table(db, "SELECT Acum_Pag, F_Ult_Abono FROM MSP WHERE Prestamo = 'P-0002'"),
            json::parse(R"([{"Acum_Pag": 3000.0, "F_Ult_Abono": "2026-03-31"}])"));
}

TEST_F(PayrollRun, PostingAPeriodTwiceIsRefusedAndChangesNothing) {
  Db db = make_db(db_path_);
  ASSERT_EQ(run("MEN-2026-03", {"--post"}).status, 0);
  // Rows of a period that came from elsewhere count as posted as well.
  exec(db, "INSERT INTO TAB_N VALUES ('QUI-2026-03-1', 'P-0006', 'E004', 1, 'PRES', 1)");
  for (const char* periodo : {"MEN-2026-03", "QUI-2026-03-1"}) {
    SCOPED_TRACE(periodo);
    const std::string before = dump(db_path_);
    const Outcome r = run(periodo, {"--post"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is already posted"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(dump(db_path_), before);
  }
}

TEST_F(PayrollRun, VoidPutsTheDataBackExactly) {
  // A database made now (TAB_N without a rowid), and one made before: TAB_N with a rowid and an
  // index on its key, POSTEO_MSP with a rowid and an index on Prestamo, made by its first
  // posting.
  const char* made_before =
      "DROP TABLE TAB_N; DROP TABLE POSTEO_MSP; DROP TABLE POSTEO;"
      "CREATE TABLE TAB_N (Periodo TEXT NOT NULL, Prestamo TEXT NOT NULL, Empleado TEXT NOT NULL,"
      "  Orden INTEGER NOT NULL, Concepto TEXT NOT NULL, Valor REAL NOT NULL,"
      "  PRIMARY KEY (Periodo, Prestamo, Orden));"
      "CREATE TABLE POSTEO (Secuencia INTEGER PRIMARY KEY, Periodo TEXT NOT NULL UNIQUE,"
      "  Fecha TEXT NOT NULL);"
      "CREATE TABLE POSTEO_MSP (Periodo TEXT NOT NULL, Prestamo TEXT NOT NULL,"
      "  Acum_Pag_Antes, F_Ult_Abono_Antes, Acum_Pag_Despues, F_Ult_Abono_Despues,"
      "  PRIMARY KEY (Periodo, Prestamo));"
      "CREATE INDEX POSTEO_MSP_Prestamo ON POSTEO_MSP (Prestamo);";
  std::map<std::string, std::string> csv_now;
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "a database made before" : "a database made now");
    const std::string path = tmp_.path(before ? "before.db" : "now.db");
    {
      Db db = make_db(path);
      if (before) exec(db, made_before);
      EXPECT_EQ(column(db, "SELECT CASE wr WHEN 1 THEN 'no rowid' ELSE 'rowid' END"
                           " FROM pragma_table_list('TAB_N')")
                    .at(0),
                before ? "rowid" : "no rowid");
    }
    const std::string pristine = dump(path);
    for (const char* periodo : {"MEN-2026-02", "MEN-2026-03", "QUI-2026-03-1"}) {
      const Outcome r = kuota_here(
          {"run", path, "--period", periodo, "--post", "--format", "csv", "--modules", "modules"});
      ASSERT_EQ(r.status, 0) << periodo << ": " << r.err;
      // Both post the same rows.
      if (before)
        EXPECT_EQ(r.out, csv_now[periodo]) << periodo;
      else
        csv_now[periodo] = r.out;
    }
    ASSERT_NE(dump(path), pristine);
    for (const char* periodo : {"QUI-2026-03-1", "MEN-2026-03", "MEN-2026-02"}) {
      const Outcome r = kuota_here({"void", path, "--period", periodo});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(dump(path), pristine);
    // A voided period can be posted again, and gives the same rows.
    const Outcome again = kuota_here(
        {"run", path, "--period", "MEN-2026-02", "--post", "--format", "csv", "--modules",
         "modules"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, csv_now["MEN-2026-02"]);
  }
}

// A void finds each loan by the MSP row its posting recorded, and by Prestamo the loans that
// row no longer holds.
TEST_F(PayrollRun, VoidFindsEachLoanWhereverMspHoldsItNow) {
  // MSP's rowids backwards: twice gives them back.
  const char* renumber = "UPDATE MSP SET rowid = -rowid; UPDATE MSP SET rowid = 1000000 + rowid";
  struct Case {
    const char* name;
    const char* after_posting;
    const char* after_void;
  };
  const Case cases[] = {
      {"records made before MSP's rows were", "UPDATE POSTEO_MSP SET Fila_MSP = NULL", ""},
      {"MSP numbered anew", renumber, renumber},
      {"only the last period's loans numbered anew",
       "UPDATE POSTEO_MSP SET Fila_MSP = -Fila_MSP WHERE Periodo = 'MEN-2026-03'", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp_.path("f" + std::to_string(n++) + ".db");
    Db db = make_db(path);
    const std::string pristine = dump(path);
    for (const char* periodo : {"MEN-2026-02", "MEN-2026-03", "QUI-2026-03-1"})
      ASSERT_EQ(kuota_here({"run", path, "--period", periodo, "--post", "--modules", "modules"})
                    .status,
                0);
    exec(db, c.after_posting);
    for (const char* periodo : {"QUI-2026-03-1", "MEN-2026-03", "MEN-2026-02"}) {
      const Outcome r = kuota_here({"void", path, "--period", periodo});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    exec(db, c.after_void);
    EXPECT_EQ(dump(path), pristine);
  }
}

// Whatever the order and the spacing of MSP's rows, and whatever the type each value is stored
// with, the posting records the values it replaces as MSP held them and the void puts them
// back so.
TEST_F(PayrollRun, VoidPutsBackEveryValueAsItWasStoredWhereverTheRowsLie) {
  struct Case {
    const char* name;
    const char* before_posting;
  };
  const Case cases[] = {
      {"rows in the reverse order of Prestamo, Acum_Pag without a type holding integers",
       "CREATE TABLE M2 (Prestamo TEXT PRIMARY KEY, Empleado TEXT NOT NULL,"
       " Concepto TEXT NOT NULL, F_Prestamo TEXT, Monto_T REAL NOT NULL,"
       " Acum_Pag NOT NULL DEFAULT 0, Dias_Abono INTEGER NOT NULL, F_Ult_Abono);"
       "INSERT INTO M2 SELECT Prestamo, Empleado, Concepto, F_Prestamo, Monto_T,"
       " CAST(Acum_Pag AS INTEGER), Dias_Abono, F_Ult_Abono FROM MSP ORDER BY Prestamo DESC;"
       "DROP TABLE MSP; ALTER TABLE M2 RENAME TO MSP"},
      {"rows far apart", "UPDATE MSP SET rowid = -rowid; UPDATE MSP SET rowid = -1000 * rowid"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp_.path("t" + std::to_string(n++) + ".db");
    Db db = make_db(path);
    exec(db, c.before_posting);
    const std::string pristine = dump(path);
    for (const char* periodo : {"MEN-2026-02", "MEN-2026-03", "QUI-2026-03-1"})
      ASSERT_EQ(
          kuota_here({"run", path, "--period", periodo, "--post", "--modules", "modules"}).status,
          0);
    if (n == 1) {
      EXPECT_EQ(column(db,
                       "SELECT DISTINCT typeof(Acum_Pag_Antes) FROM POSTEO_MSP"
                       " WHERE Periodo = 'MEN-2026-02'"),
                std::vector<std::string>{"integer"});
    }
    // A period with others before and after it, one with others before it, then the last:
    // each void removes its own rows and no other period's.
    const char* counts = "SELECT Periodo || ' ' || count(*) FROM TAB_N GROUP BY Periodo";
    for (const char* periodo : {"MEN-2026-03", "QUI-2026-03-1", "MEN-2026-02"}) {
      std::vector<std::string> others = column(db, counts);
      std::erase_if(others, [&](const std::string& c) { return c.starts_with(periodo); });
      const Outcome r = kuota_here({"void", path, "--period", periodo});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(column(db, counts), others) << periodo;
    }
    EXPECT_EQ(dump(path), pristine);
  }
}

TEST_F(PayrollRun, VoidRefusesWhatItCannotUndoExactly) {
  struct Case {
    const char* name;
    std::vector<const char*> posted;
    const char* then;  // SQL after the postings
    const char* periodo;
    const char* says;
  };
  const Case cases[] = {
      {"never posted", {"MEN-2026-02"}, "", "MEN-2026-03", "was not posted"},
      {"rows that kuota did not post",
       {},
       "INSERT INTO TAB_N VALUES ('MEN-2026-03', 'P-0001', 'E001', 1, 'PRES', 1)",
       "MEN-2026-03",
       "was not posted"},
      {"posted again by a later period",
       {"MEN-2026-02", "MEN-2026-03"},
       "",
       "MEN-2026-02",
       "the later period \"MEN-2026-03\""},
      {"changed by hand",
       {"MEN-2026-03"},
       "UPDATE MSP SET Acum_Pag = Acum_Pag + 1 WHERE Prestamo = 'P-0001'",
       "MEN-2026-03",
       "\"P-0001\" was changed or removed"},
      {"removed",
       {"MEN-2026-03"},
       "DELETE FROM MSP WHERE Prestamo = 'P-0005'",
       "MEN-2026-03",
       "\"P-0005\" was changed or removed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp_.path("v" + std::to_string(n++) + ".db");
    Db db = make_db(path);
    for (const char* p : c.posted)
      ASSERT_EQ(kuota_here({"run", path, "--period", p, "--post", "--modules", "modules"}).status,
                0);
    exec(db, c.then);
    const std::string before = dump(path);
    const Outcome r = kuota_here({"void", path, "--period", c.periodo});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(dump(path), before);
  }
}

TEST_F(PayrollRun, PostingStoppedPartWayLeavesTheDatabaseAsItWas) {
  struct Case {
    const char* name;
    const char* sql;   // before the posting
    const char* says;  // on standard error (or the terminal)
    bool locked = false;
    bool operator_ends = false;
  };
  const Case cases[] = {
      // Constraints of the database's own make a write fail part-way (triggers never run).
      {"a write fails after some rows",
       "DROP TABLE TAB_N; CREATE TABLE TAB_N (Periodo TEXT NOT NULL, Prestamo TEXT NOT NULL,"
       " Empleado TEXT NOT NULL, Orden INTEGER NOT NULL, Concepto TEXT NOT NULL,"
       " Valor REAL NOT NULL, PRIMARY KEY (Periodo, Prestamo, Orden),"
       " CHECK (Prestamo <> 'P-0004'))",
       "CHECK constraint failed"},
      {"an update fails after some loans",
       "ALTER TABLE MSP RENAME TO M_OLD; CREATE TABLE MSP (Prestamo TEXT PRIMARY KEY,"
       " Empleado TEXT NOT NULL, Concepto TEXT NOT NULL, F_Prestamo TEXT, Monto_T REAL NOT NULL,"
       " Acum_Pag REAL NOT NULL, Dias_Abono INTEGER NOT NULL, F_Ult_Abono TEXT,"
       " CHECK (Prestamo <> 'P-0004' OR Acum_Pag < 8001000));"
       " INSERT INTO MSP SELECT * FROM M_OLD; DROP TABLE M_OLD",
       "CHECK constraint failed"},
      {"another program holds the database", "", "locked", true},
      {"the period's data has a problem",
       "UPDATE MSP SET F_Ult_Abono = '2026-02-31' WHERE Prestamo = 'P-0004'",
       "MSP \"P-0004\" F_Ult_Abono: \"2026-02-31\" is not a valid date"},
      {"the operator ends the application at the second notice",
       "UPDATE PARAMETROS SET Valor = '1' WHERE Concepto = 'PRES' AND Nombre = 'Debug'",
       "nothing was posted", false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp_.path("i" + std::to_string(n++) + ".db");
    Db db = make_db(path);
    exec(db, c.sql);
    const std::string before = dump(path);
    const std::vector<std::string> args = {"run",    path,        "--period", "MEN-2026-03",
                                           "--post", "--modules", "modules"};
    int status;
    std::string said;
    if (c.operator_ends) {
      status = kuota_on_terminal(args, tmp_.dir(), {"", "q"}, said);
      EXPECT_EQ(status, 3) << said;
      EXPECT_EQ(said.find("Total"), std::string::npos) << "results shown: " << said;
    } else {
      std::optional<Transaction> other;
      if (c.locked) {
        auto t = Transaction::begin(db);
        ASSERT_TRUE(t.ok());
        other.emplace(std::move(*t));
      }
      const Outcome r = kuota_here(args);
      status = r.status;
      said = r.err;
      EXPECT_EQ(status, 1) << said;
    }
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(dump(path), before);
  }
}

TEST_F(PayrollRun, OnATerminalEachNoticeWaitsForTheOperator) {
  Db db = make_db(db_path_);
  exec(db, "UPDATE PARAMETROS SET Valor = '1' WHERE Concepto = 'PRES' AND Nombre = 'Debug'");
  std::string screen;
  const int status = kuota_on_terminal(
      {"run", db_path_, "--period", "MEN-2026-03", "--modules", "modules"}, tmp_.dir(), {}, screen);
  EXPECT_EQ(status, 0) << screen;
  EXPECT_NE(screen.find("Loan P-0001, trace:\r\n   Empleado E001 nro Prestamo P-0001"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("P-0005"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Total"), std::string::npos) << screen;
  // With --notices the run asks nothing, on a terminal too.
  screen.clear();
  EXPECT_EQ(kuota_on_terminal({"run", db_path_, "--period", "MEN-2026-03", "--modules", "modules",
                               "--notices", "notices.txt"},
                              tmp_.dir(), {"q", "q", "q"}, screen),
            0)
      << screen;
  EXPECT_EQ(screen.find("end the application"), std::string::npos) << screen;
  std::ifstream log(tmp_.path("notices.txt"));
  std::string first;
  std::getline(log, first);
  EXPECT_TRUE(first.starts_with("P-0001: trace:  Empleado E001")) << first;
}

TEST_F(PayrollRun, CheckListsEachProblemAndInitKeepsAnExistingFile) {
  Db db = make_db(db_path_);
  Outcome r = kuota_here({"check", db_path_, "--modules", "modules"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  exec(db,
       "UPDATE MSP SET F_Prestamo = '2026-02-30' WHERE Prestamo = 'P-0001';"
       "UPDATE TNM SET Dias_Periodo = 0 WHERE Codigo = 'SEM'");
  r = kuota_here({"check", db_path_, "--modules", "modules"});
  EXPECT_EQ(r.status, 1);
  // The problems, then the sample's own warnings (tests/trust/warnings_test.cpp lists them).
  EXPECT_TRUE(r.out.starts_with(
      "TNM \"SEM\" Dias_Periodo: is 0, so no monthly salary can be worked out\n"
      "MSP \"P-0001\" F_Prestamo: \"2026-02-30\" is not a valid date YYYY-MM-DD\nwarning: "))
      << r.out;
  EXPECT_EQ(r.err, "kuota check: " + db_path_ + ": 2 problems (2 warnings)\n");
  r = kuota_here({"check", db_path_, "--period", "SEM-2026-10", "--modules", "modules"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("P-0001"), std::string::npos) << r.out;
  EXPECT_EQ(kuota_here({"check", tmp_.path("none.db")}).status, 2);

  const std::string before = dump(db_path_);
  r = kuota_here({"init", db_path_, "--sample"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
  EXPECT_EQ(dump(db_path_), before);
}

// A run folder whose salary-module folder has a namesake in another case, empty: the check
// looks for the module as the module call service does, so that either both find it (and the
// posting carries the salary module's figure) or the check says so and nothing is posted.
TEST(SalaryModuleFolder, TheCheckAndTheRunAgreeOnAFolderWithANamesake) {
  for (const char* empty : {"Modules", "MODULES", "MoDuLeS"}) {
    SCOPED_TRACE(empty);
    TempDir tmp;
    fs::create_directory(tmp.path(empty));
    fs::create_directory(tmp.path("modules"));
    fs::copy_file(fs::path(modules_dir()) / "PROMEDIO.DLL", tmp.path("modules/PROMEDIO.DLL"));
    const std::string db = tmp.path("payroll.db");
    { make_db(db); }
    const std::string before = dump(db);
    std::vector<int> checked;
    for (std::vector<std::string> scope :
         {std::vector<std::string>{}, std::vector<std::string>{"--period", "MEN-2026-03"}}) {
      std::vector<std::string> args = {"check", db, "--modules", "modules"};
      args.insert(args.end(), scope.begin(), scope.end());
      const Outcome r = kuota(args, tmp.dir());
      checked.push_back(r.status);
      if (r.status != 0) {
        EXPECT_NE(r.out.find("salary module \"PROMEDIO\""), std::string::npos) << r.out;
      }
    }
    EXPECT_EQ(checked[0], checked[1]);
    const Outcome r = kuota(
        {"run", db, "--period", "MEN-2026-03", "--modules", "modules", "--post", "--format", "csv"},
        tmp.dir());
    if (checked[1] != 0) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(dump(db), before);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find("Error de Ejecuci"), std::string::npos) << r.err;
      // P-0004's installment comes from PROMEDIO's average salary.
      EXPECT_NE(r.out.find("MEN-2026-03,P-0004,E002,1,VIVI,1366.666666666667"), std::string::npos)
          << r.out;
    }
  }
}

// A salary module that is there but cannot be called (not a shared object) is a problem of the
// check, as the module call service would refuse it, and the posting is refused.
TEST(SalaryModuleFolder, AModuleThatCannotBeLoadedIsAProblem) {
  TempDir tmp;
  fs::create_directory(tmp.path("modules"));
  std::ofstream(tmp.path("modules/ROTO.DLL")) << "not a shared object\n";
  const std::string db = tmp.path("payroll.db");
  {
    Db d = make_db(db);
    exec(d, "UPDATE HSL SET Dll = 'ROTO' WHERE Dll = 'PROMEDIO'");
  }
  const std::string before = dump(db);
  const Outcome c = kuota({"check", db, "--modules", "modules"}, tmp.dir());
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.out.find("salary module \"ROTO\" cannot be called"), std::string::npos) << c.out;
  const Outcome r =
      kuota({"run", db, "--period", "MEN-2026-03", "--modules", "modules", "--post"}, tmp.dir());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(dump(db), before);
}

}  // namespace
}  // namespace kuota::payroll::testing
