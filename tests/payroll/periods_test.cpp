// kuota periods: every period with its loans and what was posted, the totals being those of
// the posted rows; the nearest names offered for a period that is not there, by every command
// that names one.
#include "payroll/periods.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "common/nearest.hpp"

namespace kuota::payroll::testing {
namespace {

using json = nlohmann::json;

// The expected lists are compared as vectors, so the order of the names offered counts as well as
// which ones they are.
TEST(PayrollPeriods, NearestNames) {
  const std::vector<std::string> names = {"MEN-2026-02", "MEN-2026-03", "QUI-2026-03-1",
                                          "QUI-2026-03-2", "SEM-2026-10"};
  struct Case {
    const char* wanted;
    std::vector<std::string> want;
  };
  // In the first case "MEN-2026-03" is one inserted digit away from "MEN-2026-3", while
  // "MEN-2026-02" also needs its last digit changed, so it comes second. For "QUI-2026-03" the two
  // names that only add a suffix come before "MEN-2026-03", which differs in three letters. Text
  // that resembles no name, and empty text, must give an empty list rather than the least bad
  // match.
  const Case cases[] = {
      {"MEN-2026-3", {"MEN-2026-03", "MEN-2026-02"}},
      {"men-2026-03", {"MEN-2026-03", "MEN-2026-02"}},
      {"MEN-2062-03", {"MEN-2026-03", "MEN-2026-02"}},  // two digits swapped
      {"QUI-2026-03", {"QUI-2026-03-1", "QUI-2026-03-2", "MEN-2026-03"}},
      {"2026-10", {"SEM-2026-10"}},  // held by the name
      {"ENERO", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(nearest_names(c.wanted, names), c.want) << c.wanted;
  // The third argument caps the list: the same search without it gives two names in the first case
  // above.
  EXPECT_EQ(nearest_names("MEN-2026-3", names, 1), std::vector<std::string>{"MEN-2026-03"});
  EXPECT_TRUE(nearest_names("X", {}).empty());
}

TEST(PayrollPeriods, NoPeriodNamesTheNearest) {
  TempDir tmp;
  Db db = make_db(tmp.path("p.db"));
  const Status s = no_period(db, "MEN-2026-3");
  // The text looked for stops after the command name, so what the message puts after it is not
  // checked here.
  EXPECT_NE(s.message().find("there is no period \"MEN-2026-3\" in CPR (the nearest: "
                             "\"MEN-2026-03\", \"MEN-2026-02\"); kuota periods "),
            std::string::npos)
      << s.message();
  // With no name near enough, the whole parenthesis has to be left out, not printed empty.
  EXPECT_EQ(no_period(db, "ENERO").message().find("nearest"), std::string::npos);
  // The run, the check of a period and a posting say so.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"run", tmp.path("p.db"), "--period", "MEN-2026-3"},
        std::vector<std::string>{"run", tmp.path("p.db"), "--period", "MEN-2026-3", "--post"},
        std::vector<std::string>{"check", tmp.path("p.db"), "--period", "MEN-2026-3"}}) {
    const Outcome o = kuota(args, tmp.dir());
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find("(the nearest: \"MEN-2026-03\", \"MEN-2026-02\")"), std::string::npos)
        << args[0] << ": " << o.err;
  }
}

TEST(PayrollPeriods, ListsEveryPeriodAndThePostedTotals) {
  TempDir tmp;
  const std::string path = tmp.path("p.db");
  // The returned Db is a temporary that ends with this statement, so the test keeps no handle of
  // its own while the command posts.
  make_db(path);
  const std::vector<std::string> mods = {"--modules", modules_dir()};
  const Outcome run = kuota({"run", path, "--period", "MEN-2026-03", "--format", "json",
                             "--modules", modules_dir(), "--post"},
                            tmp.dir());
  ASSERT_EQ(run.status, 0) << run.err;
  // The installments and the interest the posting wrote.
  Db db = std::move(*Db::open(path, Db::Mode::ReadOnly));
  double cuotas = 0, intereses = 0;
  // The second column is 1 where the row's concept is the loan's own, an installment, and 0
  // otherwise, which is counted as interest. No filter on the period is needed because only one
  // was posted.
  auto rows = Stmt::prepare(db,
                            "SELECT T.Valor, T.Concepto = M.Concepto FROM TAB_N T"
                            " JOIN MSP M ON M.Prestamo = T.Prestamo");
  ASSERT_TRUE(rows.ok());
  int n = 0;
  // The loop ends on an error as well as after the last row; the count checked below catches a
  // read cut short.
  for (auto r = rows->step(); r.ok() && *r; r = rows->step(), ++n)
    (rows->integer(1) ? cuotas : intereses) += rows->real(0);
  ASSERT_EQ(n, 7);

  const Outcome o = kuota({"periods", path, "--format", "json"}, tmp.dir());
  ASSERT_EQ(o.status, 0) << o.err;
  std::istringstream lines(o.out);
  std::vector<json> got;
  for (std::string line; std::getline(lines, line);) got.push_back(json::parse(line));
  ASSERT_EQ(got.size(), 5u);
  std::vector<std::string> order;
  for (const json& p : got) order.push_back(p["Periodo"]);
  // By payroll type, then end date.
  EXPECT_EQ(order, (std::vector<std::string>{"MEN-2026-02", "MEN-2026-03", "QUI-2026-03-1",
                                             "QUI-2026-03-2", "SEM-2026-10"}));
  // Index 1 is MEN-2026-03 only because the order was checked just above; the later indexes rely
  // on it too.
  const json& march = got[1];
  EXPECT_EQ(march["Tipo_Nomina"], "MEN");
  EXPECT_EQ(march["F_Inicial"], "2026-03-01");
  EXPECT_EQ(march["F_Final"], "2026-03-31");
  EXPECT_EQ(march["Loans"], 5);
  EXPECT_EQ(march["Posted"], true);
  EXPECT_TRUE(march["Posted_At"].is_string());
  EXPECT_EQ(march["Rows"], 7);
  // The totals are compared exactly, with no tolerance, so the printed JSON number must read back
  // as the very same double as the sum made here.
  EXPECT_EQ(march["Cuotas"].get<double>(), cuotas);
  EXPECT_EQ(march["Intereses"].get<double>(), intereses);
  EXPECT_EQ(got[0]["Posted"], false);
  EXPECT_EQ(got[0]["Rows"], 0);
  EXPECT_EQ(got[2]["Loans"], 3);
  EXPECT_EQ(got[4]["Loans"], 1);

  const Outcome table = kuota({"periods", path}, tmp.dir());
  ASSERT_EQ(table.status, 0);
  EXPECT_NE(table.out.find("Periodo        Tipo_Nomina  F_Inicial   F_Final     Loans"),
            std::string::npos)
      << table.out;
  // The table shows amounts with two decimals, unlike the JSON values compared in full above.
  EXPECT_NE(table.out.find("12696.17   10400.00"), std::string::npos) << table.out;
  const Outcome csv = kuota({"periods", path, "--format", "csv"}, tmp.dir());
  // The newlines at both ends pin the whole line. A period not yet posted still counts its 5
  // loans, but has "no", an empty posting time and zeros for its rows and totals.
  EXPECT_NE(csv.out.find("\nMEN-2026-02,MEN,2026-02-01,2026-02-28,5,no,,0,0,0\n"),
            std::string::npos)
      << csv.out;
}

}  // namespace
}  // namespace kuota::payroll::testing
