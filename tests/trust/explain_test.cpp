// kuota explain: one loan's figures as the module worked them out, from its own traces, with
// the inputs the host fed it; never a figure of its own, and never a change to the database.
#include <cmath>
#include <map>

#include "fixture.hpp"

namespace kuota::payroll::testing {
namespace {

using Explain = Payroll;

// Every line of `text` fits `width` columns (UTF-8 characters).
void expect_fits(const std::string& text, size_t width = 100) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t cols = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so "ó", two bytes long,
    // takes one column.
    for (unsigned char c : line) cols += (c & 0xC0) != 0x80;
    EXPECT_LE(cols, width) << line;
  }
}

// The installment and interest rows of `kuota run --format json`, by loan.
std::map<std::string, std::vector<json>> run_rows(const std::string& out) {
  // Rows keep the order of the output within each loan, which the comparison by index relies on. A
  // loan without rows gets no key here.
  std::map<std::string, std::vector<json>> by_loan;
  for (const json& o : json_lines(out)) by_loan[o["Prestamo"]].push_back(o);
  return by_loan;
}

// The explanation's entries against the run's rows of the same loan.
void expect_same_entries(const json& e, const std::vector<json>& rows) {
  // Stops before the loop could index past the shorter list. An ASSERT in a helper leaves the
  // helper only; the calling test goes on.
  ASSERT_EQ(e["entries"].size(), rows.size()) << e["entries"];
  for (size_t i = 0; i < rows.size(); ++i) {
    const json& x = e["entries"][i];
    EXPECT_EQ(x["Orden"], rows[i]["Orden"]);
    EXPECT_EQ(x["Concepto"], rows[i]["Concepto"]);
    EXPECT_EQ(x["Valor"], rows[i]["Valor"]);
    EXPECT_EQ(x["Valor_Modulo"], rows[i]["Valor_Modulo"]);
  }
}

// A figure the module traced (15 significant digits) against the exact amount it appended.
void expect_traced(const json& traced, const json& exact) {
  ASSERT_TRUE(traced.is_number()) << traced;
  const double t = traced, x = exact;
  // Rounding to 15 significant digits can move a value by up to 5e-15 of its size, so 1e-14 leaves
  // a small margin: for 9099 about 9e-11. The tiny constant keeps the limit above zero when the
  // exact amount is 0.
  EXPECT_LE(std::fabs(t - x), 1e-14 * std::fabs(x) + 1e-300) << t << " traced, " << x;
}

// `says` lists fragments that must appear somewhere in the text output, in any order; `status` is
// compared with the JSON output alone.
struct Sample {
  const char* periodo;
  const char* prestamo;
  const char* status;
  std::vector<std::string> says;  // in the text
};
// The same loan can appear under two periods with different results: P-0002 is not due in February
// and charged in March. A new row needs a loan that the sample database holds.
const Sample kSample[] = {
    {"MEN-2026-03", "P-0001", "charged",
     {R"(PrcPres "24" -> 0.24 %)", "Monto_T 5000000 - Acum_Pag 1000000", "history",
      "2026-01-01", "3000000", "covers the interest", "8300", "3991700"}},
    {"MEN-2026-02", "P-0002", "not_due", {"2026-03-21", "2026-03-02", "MEN-2026-03", "60"}},
    {"MEN-2026-03", "P-0002", "charged", {"2026-03-21", "3000"}},
    {"MEN-2026-03", "P-0003", "paid_off", {"paid off", "Acum_Pag 2000000"}},
    {"MEN-2026-03", "P-0004", "charged", {"PROMEDIO", "FacPre", "12"}},
    {"MEN-2026-03", "P-0005", "charged", {"exceeds the cap", "29.5"}},
    {"MEN-2026-03", "P-0006", "other_payroll_type", {"QUI", "QUI-2026-03-1"}},
    {"QUI-2026-03-1", "P-0007", "not_due", {"QUI-2026-03-2", "2026-03-22"}},
    {"QUI-2026-03-1", "P-0008", "charged", {"no salary history", "exceeds the cap"}},
    {"SEM-2026-10", "P-0009", "charged", {"SEM"}},
};

TEST_F(Explain, EachSampleLoanInEachPeriodIsExplainedWithTheRunsFigures) {
  sample();
  // Taken before any command and compared after the loop, so neither `explain` nor the `run` used
  // for comparison may change the database.
  const std::string pristine = dump();
  for (const Sample& c : kSample) {
    SCOPED_TRACE(std::string(c.periodo) + " " + c.prestamo);
    const Outcome text = explain(c.periodo, {c.prestamo});
    ASSERT_EQ(text.status, 0) << text.err;
    expect_fits(text.out);
    for (const std::string& s : c.says) EXPECT_TRUE(has(text.out, s)) << s << "\n" << text.out;

    const Outcome js = explain(c.periodo, {c.prestamo}, {"--format", "json"});
    ASSERT_EQ(js.status, 0) << js.err;
    const std::vector<json> got = json_lines(js.out);
    ASSERT_EQ(got.size(), 1u) << js.out;
    const json& e = got[0];
    EXPECT_EQ(e["Prestamo"], c.prestamo);
    EXPECT_EQ(e["status"], c.status) << e.dump(2);
    EXPECT_TRUE(e["summary"].is_string());
    const Outcome r = run(c.periodo, {"--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A loan the run did not charge has no key in the map, and the index operator then supplies an
    // empty list. The explanation must have no entries in that case.
    expect_same_entries(e, run_rows(r.out)[c.prestamo]);
  }
  EXPECT_EQ(dump(), pristine);
}

TEST_F(Explain, TheDerivationComesFromTheModulesTraces) {
  sample();
  // The results are read by position below, so the output must follow the order of the loans on
  // the command line.
  const Outcome js = explain("MEN-2026-03", {"P-0001", "P-0004", "P-0005"}, {"--format", "json"});
  ASSERT_EQ(js.status, 0) << js.err;
  const std::vector<json> got = json_lines(js.out);
  ASSERT_EQ(got.size(), 3u);
  const json& p1 = got[0];
  // The module's traces are collected whatever the Debug parameter says. The rest of the
  // explanation is built on them, so a missing one would leave figures out.
  EXPECT_EQ(p1["notices"].size(), 8u) << "T1 to T5 and S1 to S3, though Debug is 0";
  EXPECT_EQ(p1["balance"]["Saldo"], 4000000.0);
  EXPECT_EQ(p1["balance"]["Monto_T"], 5000000.0);
  EXPECT_EQ(p1["balance"]["Acum_Pag"], 1000000.0);
  EXPECT_EQ(p1["interest"]["Interes"], 700.0);
  EXPECT_EQ(p1["salary"]["applicable"]["Fecha"], "2026-01-01");
  EXPECT_EQ(p1["salary"]["SalarioBase"], 3000000.0);
  // The figures fit together: the cap of 9000 less the interest of 700 leaves an installment of
  // 8300, and the balance of 4000000 less 8300 is the 3991700 expected below.
  EXPECT_EQ(p1["cap"]["Tope"], 9000.0);
  EXPECT_EQ(p1["installment"]["branch"], "cap_covers_interest");
  EXPECT_EQ(p1["balance_after"], 3991700.0);
  // Parameters are found by name, as their order is not fixed here. The flag is needed because the
  // loop would pass silently if Debug were absent.
  bool debug_seen = false;
  for (const json& p : p1["parameters"]) {
    if (p["Nombre"] == "PrcPres") {
      EXPECT_EQ(p["Valor"], "24");
      // The parameter is stored as the text "24" and applied as its hundredth; the explanation
      // shows both forms.
      EXPECT_EQ(p["applied"], 0.24);
    }
    if (p["Nombre"] == "Debug") {
      debug_seen = true;
      EXPECT_EQ(p["Valor"], "0");
    }
  }
  EXPECT_TRUE(debug_seen);
  EXPECT_EQ(p1["parameters"].size(), 7u);

  const json& p4 = got[1];
  // Checked first because the members read next exist only if a salary module was called for this
  // loan.
  ASSERT_TRUE(p4["salary"]["module"].is_object()) << p4["salary"];
  EXPECT_EQ(p4["salary"]["module"]["entry"], "PROMEDIO@F");
  EXPECT_EQ(p4["salary"]["module"]["result"], 0);
  EXPECT_EQ(p4["salary"]["applicable"]["Dll"], "PROMEDIO");

  EXPECT_EQ(got[2]["installment"]["branch"], "interest_exceeds_cap");
}

TEST_F(Explain, AnInstallmentCutToTheBalanceShowsBothFigures) {
  // Leaves 5000 to pay, less than the installment the module works out. `Valor_Modulo` keeps the
  // module's 9099, `Valor` is cut to 5000, and the balance afterwards is exactly 0.
  sample("UPDATE MSP SET Acum_Pag = Monto_T - 5000 WHERE Prestamo = 'P-0001'");
  const Outcome js = explain("MEN-2026-03", {"P-0001"}, {"--format", "json"});
  ASSERT_EQ(js.status, 0) << js.err;
  const json e = json_lines(js.out).at(0);
  ASSERT_EQ(e["entries"].size(), 1u);
  EXPECT_EQ(e["entries"][0]["Valor_Modulo"], 9099.0);
  EXPECT_EQ(e["entries"][0]["Valor"], 5000.0);
  EXPECT_EQ(e["entries"][0]["cut"], true);
  EXPECT_EQ(e["balance_after"], 0.0);
  const Outcome text = explain("MEN-2026-03", {"P-0001"});
  EXPECT_TRUE(has(text.out, "cut to the balance")) << text.out;
}

TEST_F(Explain, AnUnknownLoanIsRefusedAndLongCodesStillFit) {
  // Must be the same code as the literal in the INSERT below, or the loan would be refused as
  // unknown.
  const std::string long_loan(56, 'L');
  // The loan uses a concept of its own, so that concept also needs its CMP row and a copy of the
  // parameters of PRES.
  sample(
      "INSERT INTO MSP VALUES ('LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL', 'E001',"
      " 'PRESTAMO', '2025-10-15', 1000000, 0, 30, NULL);"
      "INSERT INTO CMP VALUES ('PRESTAMO', 'INTERESES');"
      "INSERT INTO PARAMETROS SELECT 'PRESTAMO', Nombre, Valor FROM PARAMETROS"
      " WHERE Concepto = 'PRES'");
  const Outcome unknown = explain("MEN-2026-03", {"P-9999"});
  // The two refusals have different exit codes: 1 for a loan that is not in the database, 2 for a
  // period that is not valid. Both messages quote the value given, so the user can see which
  // argument was wrong.
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(has(unknown.err, "\"P-9999\"")) << unknown.err;
  EXPECT_TRUE(has(unknown.err, "MSP")) << unknown.err;
  const Outcome period = explain("MEN-2026-13", {"P-0001"});
  EXPECT_EQ(period.status, 2);
  EXPECT_TRUE(has(period.err, "\"MEN-2026-13\"")) << period.err;

  const Outcome text = explain("MEN-2026-03", {long_loan});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(has(text.out, long_loan)) << text.out;
  EXPECT_TRUE(has(text.out, "INTERESES")) << text.out;
  expect_fits(text.out);
}

TEST_F(Explain, EveryLoanOfAGeneratedPayrollHasTheModulesFigures) {
  // The generator's seed has a fixed default, so the same payroll is built each time and a failing
  // loan can be looked up again.
  generate(3000);
  // Sorted so that the order is fixed; the same list is passed to `explain` and then matched to
  // its output by index.
  const json all = rows("SELECT Prestamo FROM MSP ORDER BY Prestamo");
  std::vector<std::string> loans;
  for (const json& l : all) loans.push_back(l["Prestamo"]);
  std::map<std::string, size_t> statuses;
  // One period of each payroll type, so a loan is seen both under its own type and under others.
  for (const char* periodo : {"MEN-2026-03", "QUI-2026-03-2", "SEM-2026-10"}) {
    SCOPED_TRACE(periodo);
    const Outcome r = run(periodo, {"--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::vector<json>> want = run_rows(r.out);
    const Outcome js = explain(periodo, loans, {"--format", "json"});
    ASSERT_EQ(js.status, 0) << js.err;
    const std::vector<json> got = json_lines(js.out);
    ASSERT_EQ(got.size(), loans.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const json& e = got[i];
      SCOPED_TRACE(loans[i]);
      ASSERT_EQ(e["Prestamo"], loans[i]);
      const std::string status = e["status"];
      ++statuses[status];
      // The run must have no rows for a loan of another type. The remaining checks need a balance
      // and an installment, so the loop moves on.
      if (status == "other_payroll_type") {
        EXPECT_TRUE(want[loans[i]].empty());
        continue;
      }
      // Placed before the status checks so that loans not due and loans paid off are compared with
      // the run as well.
      expect_same_entries(e, want[loans[i]]);
      if (status == "not_due") {
        EXPECT_EQ(e["due"]["due"], false) << e["due"];
        // A loan that is not due has no traces at all, so there are no module figures to check.
        EXPECT_TRUE(e["notices"].empty());
        continue;
      }
      ASSERT_TRUE(e["balance"].is_object()) << e.dump(2);
      // A paid-off loan has a traced balance, zero or below, but the installment checks that
      // follow do not apply to it.
      if (status == "paid_off") {
        EXPECT_LE(e["balance"]["Saldo"].get<double>(), 0.0);
        continue;
      }
      // The traced figures are those of the rows the module appended.
      for (const json& x : e["entries"]) {
        // Compared with `Valor_Modulo` and not `Valor`, because the trace shows the figure before
        // any cut to the balance.
        if (x["kind"] == "installment") expect_traced(e["installment"]["Cuota"], x["Valor_Modulo"]);
        if (x["kind"] == "interest") expect_traced(e["interest"]["Interes"], x["Valor_Modulo"]);
      }
      const std::string branch = e["installment"]["branch"];
      EXPECT_TRUE(branch == "cap_covers_interest" || branch == "interest_exceeds_cap") << branch;
    }
  }
  // Guards the test itself: if the generated data stopped producing one of these outcomes, its
  // branch above would never run and the test would still pass. The counts cover all three periods
  // together.
  for (const char* s : {"charged", "not_due", "paid_off", "other_payroll_type"})
    EXPECT_GT(statuses[s], 0u) << s;
}

}  // namespace
}  // namespace kuota::payroll::testing
