// The host's posting rules: an installment above the loan's balance is posted as the balance
// (the preview shows the cut, the module's own figure stays where tools and voiding look for
// it), and periods of one payroll type are posted in the order of their end dates.
#include <algorithm>
#include <cmath>
#include <map>

#include "fixture.hpp"

namespace kuota::payroll::testing {
namespace {

using PostingCut = Payroll;

// P-0001 with 5,000 left to pay: the module asks 9,099 (its interest is below zero, as the
// benefit value exceeds the balance, so the whole cap goes to the installment).
const char* const kNearlyPaid =
    "UPDATE MSP SET Acum_Pag = Monto_T - 5000 WHERE Prestamo = 'P-0001'";

// Follows one cut loan through every output, then posts and voids it. The figures are 9099 asked
// by the module and 5000 posted, and each format must show the right one of the two.
TEST_F(PostingCut, ThePreviewShowsTheCutAndThePostingKeepsTheModulesFigure) {
  sample(kNearlyPaid);

  const Outcome table = run("MEN-2026-03");
  ASSERT_EQ(table.status, 0) << table.err;
  std::istringstream lines(table.out);
  std::string line, p0001, footnote;
  // Keeps the row of P-0001 and the last line that begins with an asterisk for the checks below.
  // P-0004 serves as the counterexample: its row must carry no mark.
  while (std::getline(lines, line)) {
    if (line.starts_with("P-0001")) p0001 = line;
    if (line.starts_with("*")) footnote = line;
    EXPECT_FALSE(line.starts_with("P-0004") && has(line, "*")) << "an uncut installment marked";
  }
  EXPECT_TRUE(has(p0001, "5000.00*")) << table.out;
  EXPECT_TRUE(has(footnote, "9099.00")) << table.out;
  EXPECT_TRUE(has(table.err, "P-0001")) << "no warning of the cut: " << table.err;

  // The newline in the expected text pins 5000 as the whole last column, so a longer number or a
  // further column would fail.
  const Outcome csv = run("MEN-2026-03", {"--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_TRUE(has(csv.out, "MEN-2026-03,P-0001,E001,1,PRES,5000\n")) << csv.out;

  const Outcome js = run("MEN-2026-03", {"--format", "json"});
  ASSERT_EQ(js.status, 0) << js.err;
  int seen = 0;
  for (const json& o : json_lines(js.out)) {
    // Every object needs Valor_Modulo, cut or not. The check has to stop the test, since reading a
    // missing key of a const object is undefined.
    ASSERT_TRUE(o.contains("Valor_Modulo")) << o;
    if (o["Prestamo"] == "P-0001") {
      ++seen;
      EXPECT_EQ(o["Valor"], 5000.0);
      EXPECT_EQ(o["Valor_Modulo"], 9099.0);
    } else {
      EXPECT_EQ(o["Valor"], o["Valor_Modulo"]) << o;
    }
  }
  EXPECT_EQ(seen, 1) << "P-0001 has no interest row: its interest is below zero";

  // Taken just before the posting, so the comparison at the end covers the posting and its
  // voiding, not the previews above.
  const std::string before = dump();
  const Outcome post = run("MEN-2026-03", {"--post"});
  ASSERT_EQ(post.status, 0) << post.err;
  EXPECT_EQ(rows("SELECT Valor FROM TAB_N WHERE Prestamo = 'P-0001'"),
            json::parse(R"([{"Valor": 5000.0}])"));
  // 5000 left minus 5000 posted is 0; adding the module's 9099 to Acum_Pag would give -4099.
  EXPECT_EQ(rows("SELECT Monto_T - Acum_Pag AS Saldo FROM MSP WHERE Prestamo = 'P-0001'"),
            json::parse(R"([{"Saldo": 0.0}])"));
  // The query filters on the period and not on the loan, so a Cuota_Modulo recorded for an uncut
  // loan would show up as an extra row.
  EXPECT_EQ(rows("SELECT Prestamo, Cuota_Modulo FROM POSTEO_MSP WHERE Periodo = 'MEN-2026-03'"
                 " AND Cuota_Modulo IS NOT NULL"),
            json::parse(R"([{"Prestamo": "P-0001", "Cuota_Modulo": 9099.0}])"));
  ASSERT_EQ(kuota_here({"void", db_path_, "--period", "MEN-2026-03"}).status, 0);
  EXPECT_EQ(dump(), before);
}

TEST_F(PostingCut, LoansNearTheEndOfTheirBalanceNeverGoBelowZeroAndVoidingRestoresEveryRow) {
  // In the update below, rowid / 20 keeps loans spaced 20 apart from sharing a few balances: rowid
  // % 8 alone would give them two remainders, while the sum moves by 21 from one to the next and
  // so reaches all eight. Loans already overpaid are left as they are.
  generate(3000);
  // Balances of 0 to 11,901.75, about one installment: some are cut, some are not (in every
  // payroll type: the loans of the smaller ones are every 20th).
  sql("UPDATE MSP SET Acum_Pag = Monto_T - ((rowid + rowid / 20) % 8) * 1700.25"
      " WHERE Acum_Pag <= Monto_T");
  const json loans = rows("SELECT Prestamo, Monto_T, Acum_Pag, Concepto FROM MSP");
  // Holds each loan as it was before any posting. The loop compares every period with it, which
  // works only while no loan is posted by two of the three periods; they are of different payroll
  // types.
  std::map<std::string, json> before_of;
  for (const json& l : loans) before_of[l["Prestamo"]] = l;
  const std::string pristine = dump();
  const std::vector<std::string> periods = {"MEN-2026-03", "QUI-2026-03-2", "SEM-2026-10"};

  size_t cuts = 0;
  for (const std::string& p : periods) {
    SCOPED_TRACE(p);
    const Outcome js = run(p, {"--format", "json"});
    ASSERT_EQ(js.status, 0) << js.err;
    size_t cut_here = 0;
    for (const json& o : json_lines(js.out)) {
      const json& l = before_of.at(o["Prestamo"].get<std::string>());
      if (o["Concepto"] != l["Concepto"]) {  // interest: posted as the module gave it
        EXPECT_EQ(o["Valor"], o["Valor_Modulo"]) << o;
        continue;
      }
      const double balance = l["Monto_T"].get<double>() - l["Acum_Pag"].get<double>();
      const double module = o["Valor_Modulo"];
      EXPECT_EQ(o["Valor"].get<double>(), std::min(module, balance)) << o;
      // Adds 1 only when the module asks more than is left. With 9099 asked, a balance of 8501.25
      // is a cut and one of 10201.50 is not; an equal balance is not a cut either.
      cut_here += module > balance;
    }
    // Each payroll type must have a cut of its own, or its comparisons would pass without testing
    // the rule.
    EXPECT_GT(cut_here, 0u);
    cuts += cut_here;
    // The table marks exactly those amounts.
    const Outcome table = run(p);
    ASSERT_EQ(table.status, 0) << table.err;
    size_t marked = 0;
    std::istringstream in(table.out);
    for (std::string line; std::getline(in, line);)
      marked += line.starts_with("P") && has(line, "*");
    // Counts only rows that start with P, so the footnote, which starts with the asterisk itself,
    // is left out.
    EXPECT_EQ(marked, cut_here);

    const Outcome post = run(p, {"--post"});
    ASSERT_EQ(post.status, 0) << post.err;
  }
  EXPECT_GT(cuts, 100u);

  // Orden 1 with the loan's own Concepto picks the installment and leaves out interest. Both
  // subqueries give null when no row matches, and the loop below tells its three outcomes apart by
  // that.
  const json posted = rows(
      "SELECT M.Prestamo, M.Monto_T, M.Acum_Pag, (SELECT sum(T.Valor) FROM TAB_N T"
      " WHERE T.Prestamo = M.Prestamo AND T.Orden = 1 AND T.Concepto = M.Concepto) AS Cuota,"
      " (SELECT P.Cuota_Modulo FROM POSTEO_MSP P WHERE P.Prestamo = M.Prestamo) AS Modulo"
      " FROM MSP M");
  size_t recorded = 0;
  for (const json& a : posted) {
    const json& b = before_of.at(a["Prestamo"].get<std::string>());
    SCOPED_TRACE(a.dump());
    const double monto = a["Monto_T"], acum = a["Acum_Pag"], was = b["Acum_Pag"];
    // Loans overpaid from the start had a negative balance before any posting, so they are exempt.
    if (was <= monto) {
      EXPECT_GE(monto - acum, 0.0) << "a balance below zero";
    }
    if (a["Cuota"].is_null()) {
      EXPECT_EQ(acum, was);
    } else if (!a["Modulo"].is_null()) {  // cut: paid off exactly
      ++recorded;
      EXPECT_GT(a["Modulo"].get<double>(), a["Cuota"].get<double>());
      EXPECT_EQ(acum, monto);
    } else {
      // An uncut installment is no more than the balance, so the minimum matters only if the
      // floating-point sum rounds to just above Monto_T.
      EXPECT_EQ(acum, std::min(was + a["Cuota"].get<double>(), monto));
    }
  }
  // Ties the postings to the previews: each cut foreseen in the loop left exactly one recorded
  // module figure.
  EXPECT_EQ(recorded, cuts);
  for (auto p = periods.rbegin(); p != periods.rend(); ++p) {
    const Outcome v = kuota_here({"void", db_path_, "--period", *p});
    ASSERT_EQ(v.status, 0) << v.err;
  }
  EXPECT_EQ(dump(), pristine);
}

using PostingOrder = Payroll;

// Each case starts from a fresh sample and runs its steps on the same database, so a step sees
// what the earlier ones posted or voided.
TEST_F(PostingOrder, PeriodsOfATypeArePostedInOrderAndVoidedFromTheLastBack) {
  struct Step {
    const char* verb;  // "post" or "void"
    const char* periodo;
    const char* refused_by;  // the posted period the refusal names; nullptr: done
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // Must not be null: the loop reads its first character to see whether there is anything to
    // run.
    const char* sql = "";  // run on the sample first
  };
  // End dates decide, and a tie is refused too: MEN-2026-03-B ends on 2026-03-31 like MEN-2026-03.
  // With February and March both posted, the refusal names March, the later one.
  const Case cases[] = {
      {"an earlier period after a later one",
       {{"post", "MEN-2026-03", nullptr}, {"post", "MEN-2026-02", "MEN-2026-03"}}},
      {"a period ending on the same day",
       {{"post", "MEN-2026-03", nullptr}, {"post", "MEN-2026-03-B", "MEN-2026-03"}}},
      {"one ending before the last of two posted",
       {{"post", "MEN-2026-02", nullptr},
        {"post", "MEN-2026-03", nullptr},
        {"post", "MEN-2026-03-B", "MEN-2026-03"}}},
      {"another payroll type is no obstacle",
       {{"post", "MEN-2026-03", nullptr}, {"post", "QUI-2026-03-1", nullptr}}},
      {"in order",
       {{"post", "MEN-2026-02", nullptr},
        {"post", "MEN-2026-03", nullptr},
        {"post", "MEN-2026-04", nullptr}}},
      {"voiding an earlier period while a later one is posted",
       {{"post", "MEN-2026-02", nullptr},
        {"post", "MEN-2026-03", nullptr},
        {"void", "MEN-2026-02", "MEN-2026-03"},
        {"void", "MEN-2026-03", nullptr},
        {"void", "MEN-2026-02", nullptr}}},
      {"voiding an earlier period that the later one left alone",
       {{"post", "MEN-2026-02", nullptr},
        {"post", "MEN-2026-03", nullptr},
        {"void", "MEN-2026-02", "MEN-2026-03"}},
       // Not due before 2027: neither posting changes a loan.
       "UPDATE MSP SET Dias_Abono = 400, F_Ult_Abono = '2026-01-31'"},
      {"voiding is not held up by another payroll type",
       {{"post", "MEN-2026-03", nullptr},
        {"post", "QUI-2026-03-1", nullptr},
        {"void", "MEN-2026-03", nullptr}}},
      {"after the later one is voided",
       {{"post", "MEN-2026-03", nullptr},
        {"void", "MEN-2026-03", nullptr},
        {"post", "MEN-2026-02", nullptr}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, periods posted by the previous case could still be there and cause refusals of
    // their own.
    std::filesystem::remove(db_path_);
    sample(
        "INSERT INTO CPR VALUES ('MEN-2026-03-B', 'MEN', '2026-03-16', '2026-03-31'),"
        " ('MEN-2026-04', 'MEN', '2026-04-01', '2026-04-30')");
    if (*c.sql) sql(c.sql);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(std::string(s.verb) + " " + s.periodo + " (" + std::to_string(n++) + ")");
      const std::string before = dump();
      // Comparing with a std::string compares the text, not the pointers. Any verb other than
      // "post" runs as a void.
      const Outcome r = s.verb == std::string("post")
                            ? run(s.periodo, {"--post"})
                            : kuota_here({"void", db_path_, "--period", s.periodo});
      if (!s.refused_by) {
        EXPECT_EQ(r.status, 0) << r.err;
        continue;
      }
      EXPECT_EQ(r.status, 1);
      // The quotes matter: a bare MEN-2026-03 would also be found inside MEN-2026-03-B, the period
      // being refused.
      EXPECT_TRUE(has(r.err, std::string("\"") + s.refused_by + "\"")) << r.err;
      EXPECT_TRUE(has(r.err, "void")) << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
      // A refusal must come before any write, or be undone in full.
      EXPECT_EQ(dump(), before);
    }
  }
}

}  // namespace
}  // namespace kuota::payroll::testing
