// Warnings before a posting: data the module takes as it is but a payroll office should look
// at. kuota check and the preview list them with table, key and column and what to do; they
// never block a posting.
#include <algorithm>
#include <set>
#include <sstream>
#include <vector>

#include "fixture.hpp"

namespace kuota::payroll::testing {
namespace {

using Warnings = Payroll;

// "TABLE KEY COLUMN" of every "warning: " line, with the whole lines.
struct Listed {
  std::multiset<std::string> where;
  std::string text;
};
Listed warnings_in(const std::string& out) {
  Listed l;
  std::istringstream in(out);
  static const std::string kLead = "warning: ";
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(kLead);
    if (at == std::string::npos) continue;
    const std::string rest = line.substr(at + kLead.size());
    l.where.insert(rest.substr(0, rest.find(": ")));
    l.text += rest + "\n";
  }
  return l;
}

// What the sample itself is warned about: VIVI leaves FacPre to its default, and E005 has no
// salary history yet.
const std::vector<std::string> kSampleWarnings = {R"(PARAMETROS "VIVI", "FacPre" Valor)",
                                                  R"(HSL "E005" Salario)"};
// Those of the sample within MEN-2026-03 (E005 is fortnightly).
const std::vector<std::string> kMarchWarnings = {kSampleWarnings[0]};

struct Case {
  const char* name;
  const char* sql;
  const char* periodo;  // nullptr: kuota check of the whole database
  std::vector<std::string> base;
  std::vector<std::string> added;  // the case's own warnings
  const char* says;                // in the case's warnings: the default, the fix, the name
};

const Case kCases[] = {
    {"the sample as it ships", "", nullptr, kSampleWarnings, {}, "12 applies"},
    {"Acum_Pag above Monto_T",
     "UPDATE MSP SET Acum_Pag = 2500000 WHERE Prestamo = 'P-0003'",
     nullptr,
     kSampleWarnings,
     {R"(MSP "P-0003" Acum_Pag)"},
     "above Monto_T"},
    {"Monto_T of 0",
     "UPDATE MSP SET Monto_T = 0 WHERE Prestamo = 'P-0002'",
     nullptr,
     kSampleWarnings,
     {R"(MSP "P-0002" Monto_T)"},
     "0 or less"},
    {"Monto_T below 0 (no second warning for Acum_Pag)",
     "UPDATE MSP SET Monto_T = -5 WHERE Prestamo = 'P-0002'",
     nullptr,
     kSampleWarnings,
     {R"(MSP "P-0002" Monto_T)"},
     "-5"},
    {"Dias_Abono of 0",
     "UPDATE MSP SET Dias_Abono = 0 WHERE Prestamo = 'P-0002'",
     nullptr,
     kSampleWarnings,
     {R"(MSP "P-0002" Dias_Abono)"},
     "every period"},
    {"Dias_Abono below 0",
     "UPDATE MSP SET Dias_Abono = -30 WHERE Prestamo = 'P-0002'",
     nullptr,
     kSampleWarnings,
     {R"(MSP "P-0002" Dias_Abono)"},
     "-30"},
    {"Debug left out",
     "DELETE FROM PARAMETROS WHERE Concepto = 'ANTI' AND Nombre = 'Debug'",
     nullptr,
     kSampleWarnings,
     {R"(PARAMETROS "ANTI", "Debug" Valor)"},
     "traces are off"},
    {"a rate left out",
     "DELETE FROM PARAMETROS WHERE Concepto = 'PRES' AND Nombre = 'PrcSlrB'",
     nullptr,
     kSampleWarnings,
     {R"(PARAMETROS "PRES", "PrcSlrB" Valor)"},
     "the empty text, i.e. 0"},
    {"a misspelt name",
     "INSERT INTO PARAMETROS VALUES ('PRES', 'PrcPress', '24')",
     nullptr,
     kSampleWarnings,
     {R"(PARAMETROS "PRES", "PrcPress" Nombre)"},
     "\"PrcPres\""},
    {"a name in the wrong case",
     "INSERT INTO PARAMETROS VALUES ('ANTI', 'prcben', '5')",
     nullptr,
     kSampleWarnings,
     {R"(PARAMETROS "ANTI", "prcben" Nombre)"},
     "\"PrcBen\""},
    {"an employee of the period with no salary history",
     "DELETE FROM HSL WHERE Empleado = 'E003'",
     "MEN-2026-03",
     kMarchWarnings,
     {R"(HSL "E003" Salario)"},
     "cap"},
    {"an employee whose salary history starts after the period",
     "UPDATE HSL SET Fecha = '2026-03-10' WHERE Empleado = 'E003'",
     "MEN-2026-02",
     kMarchWarnings,
     {R"(HSL "E003" Salario)"},
     "2026-02-28"},
};

TEST_F(Warnings, EachIsListedWithItsPlaceAndNeverBlocksThePosting) {
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(db_path_);
    sample(c.sql);
    std::multiset<std::string> want(c.base.begin(), c.base.end());
    want.insert(c.added.begin(), c.added.end());

    const Outcome r = c.periodo ? check({"--period", c.periodo}) : check();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const Listed got = warnings_in(r.out);
    EXPECT_EQ(got.where, want) << r.out;
    EXPECT_TRUE(has(got.text, c.says)) << got.text;
    EXPECT_TRUE(has(r.err, std::to_string(want.size()) + " warning")) << r.err;

    // The preview of the period says the same, and the posting goes on.
    const std::string periodo = c.periodo ? c.periodo : "MEN-2026-03";
    const Outcome preview = run(periodo);
    EXPECT_EQ(preview.status, 0) << preview.err;
    for (const std::string& w : c.added) {
      if (c.periodo || w.find("E005") == std::string::npos) {  // E005 is not of March's type
        EXPECT_TRUE(warnings_in(preview.err).where.count(w)) << w << "\n" << preview.err;
      }
    }
    const Outcome post = run(periodo, {"--post"});
    EXPECT_EQ(post.status, 0) << post.err << " (" << n++ << ")";
  }
}

TEST_F(Warnings, AnInstallmentCutToTheBalanceIsWarnedOfInThePreview) {
  sample("UPDATE MSP SET Acum_Pag = Monto_T - 5000 WHERE Prestamo = 'P-0001'");
  const Outcome r = run("MEN-2026-03");
  ASSERT_EQ(r.status, 0) << r.err;
  const Listed got = warnings_in(r.err);
  EXPECT_EQ(got.where.count(R"(MSP "P-0001" Acum_Pag)"), 1u) << r.err;
  EXPECT_TRUE(has(got.text, "9099")) << got.text;
  EXPECT_TRUE(has(got.text, "5000")) << got.text;
  // kuota check makes no call of the module, so it cannot tell.
  EXPECT_EQ(warnings_in(check().out).where.count(R"(MSP "P-0001" Acum_Pag)"), 0u);
}

// The lines of `text` that begin with `lead`, without it.
std::vector<std::string> lines_after(const std::string& text, const std::string& lead) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(lead, 0) == 0) found.push_back(line.substr(lead.size()));
  return found;
}

// A run lists the first 20 warnings, in the order kuota check --period lists them, however
// many processes make its calls, and counts every other one once: here a few hundred loans
// overpaid, installments cut to the balance, and one employee without salary history whose
// loans lie in chunks of every worker.
TEST_F(Warnings, ARunListsTheFirstTwentyAndCountsEveryOtherOnce) {
  generate(3000);
  sql("INSERT INTO EMP (Empleado, Tipo_Nomina) VALUES ('NOHIST', 'MEN');"
      "UPDATE MSP SET Empleado = 'NOHIST' WHERE rowid % 400 = 7");
  const Outcome checked = check({"--period", "MEN-2026-03"});
  ASSERT_EQ(checked.status, 0) << checked.err;
  const std::vector<std::string> all = lines_after(checked.out, "");
  ASSERT_GT(all.size(), 100u);
  ASSERT_EQ(std::count(all.begin(), all.end(),
                       std::string(R"(warning: HSL "NOHIST" Salario: employee "NOHIST" has no )"
                                   "salary history dated on or before 2026-03-31, the period's "
                                   "end: its monthly base salary and so the cap are 0, and an "
                                   "installment is only PrcAplK of the interest; add the "
                                   "employee's salary to HSL")),
            1);
  const std::vector<std::string> first(all.begin(), all.begin() + 20);

  // The warnings past the first 20: the check's others and every installment cut.
  const auto more = [&](size_t cuts) {
    return std::to_string(all.size() + cuts - 20) + " more warnings (kuota check " + db_path_ +
           " --period MEN-2026-03 lists the check's)";
  };
  std::vector<Outcome> runs;
  for (const char* jobs : {"1", "3"}) runs.push_back(run("MEN-2026-03", {"--jobs", jobs}));
  runs.push_back(run("MEN-2026-03", {"--jobs", "3", "--post"}));
  const json cut = rows("SELECT count(*) AS n FROM POSTEO_MSP WHERE Cuota_Modulo IS NOT NULL");
  const size_t cuts = cut[0]["n"].get<size_t>();
  EXPECT_GT(cuts, 0u);
  for (const Outcome& r : runs) {
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> listed = lines_after(r.err, "kuota run: warning: ");
    for (std::string& l : listed) l = "warning: " + l;
    EXPECT_EQ(listed, first) << r.err;
    EXPECT_EQ(lines_after(r.err, "kuota run: ... and "), std::vector<std::string>{more(cuts)})
        << r.err;
  }
}

}  // namespace
}  // namespace kuota::payroll::testing
