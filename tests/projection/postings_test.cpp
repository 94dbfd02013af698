// A projection against the real thing: every loan of a generated payroll projected over 24
// periods of its payroll type, and the same periods posted one after another on a copy of the
// database with kuota run --post; each period's installment, interest and balance, and the
// period a loan is paid off in, must be the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "common/dates.hpp"
#include "payroll/projector.hpp"

namespace kuota::payroll::testing {
namespace {

namespace fs = std::filesystem;

constexpr size_t kLoans = 500, kPeriods = 24;

struct Posted {
  std::optional<double> installment, interest;
};

// TAB_N's rows of `periodo`, by loan: the row under the loan's own concept is the installment.
std::map<std::string, Posted> posted_rows(Db& db, const std::string& periodo) {
  auto s = Stmt::prepare(db,
                         "SELECT T.Prestamo, T.Concepto = substr(M.Concepto, 1, 4), T.Valor"
                         " FROM TAB_N T JOIN MSP M ON M.Prestamo = T.Prestamo"
                         " WHERE T.Periodo = ?1");
  std::map<std::string, Posted> rows;
  s->bind(1, std::string_view(periodo));
  while (*s->step()) {
    Posted& p = rows[std::string(s->text(0))];
    (s->integer(1) ? p.installment : p.interest) = s->real(2);
  }
  return rows;
}

std::map<std::string, double> balances(Db& db) {
  auto s = Stmt::prepare(db, "SELECT Prestamo, Monto_T - Acum_Pag FROM MSP");
  std::map<std::string, double> out;
  while (*s->step()) out[std::string(s->text(0))] = s->real(1);
  return out;
}

TEST(Postings, AProjectionIsWhatPostingTheSamePeriodsGives) {
  TempDir tmp;
  const std::string gen = tmp.path("gen.db"), real = tmp.path("real.db");
  ASSERT_EQ(std::system((std::string(KUOTA_GEN_PAYROLL) + " " + gen + " " +
                         std::to_string(kLoans) + " --seed 7")
                            .c_str()),
            0);
  fs::copy_file(gen, real);

  RunSetup setup;
  setup.module_file = KUOTA_MODULE_FILE;
  setup.pathdll = std::string(KUOTA_MODULE_DIR) + "/";
  Db db = std::move(Db::open(gen, Db::Mode::ReadOnly).value());
  std::map<std::string, Projection> projected;
  std::map<std::string, std::vector<Period>> periods_of;  // each type's 24 periods
  for (const char* type : {"MEN", "QUI", "SEM"}) {
    auto projector = Projector::open(db, setup, type);
    ASSERT_TRUE(projector.ok()) << projector.status().message();
    Stmt loans = std::move(Stmt::prepare(db,
                                         "SELECT M.Prestamo FROM MSP M JOIN EMP E USING (Empleado)"
                                         " WHERE E.Tipo_Nomina = ?1 ORDER BY M.Prestamo")
                               .value());
    loans.bind(1, std::string_view(type));
    std::vector<std::string> names;
    while (*loans.step()) names.emplace_back(loans.text(0));
    ASSERT_FALSE(names.empty()) << type;
    for (const std::string& name : names) {
      auto loan = (*projector)->loan(name);
      ASSERT_TRUE(loan.ok());
      auto p = (*projector)->project(*loan, 0, kPeriods);
      ASSERT_TRUE(p.ok()) << p.status().message();
      projected[name] = std::move(*p);
    }
    // The periods themselves: those of the loan that went furthest.
    for (const std::string& name : names)
      if (projected[name].rows.size() == kPeriods) {
        for (const ProjectedRow& r : projected[name].rows) periods_of[type].push_back(r.period);
        break;
      }
    ASSERT_EQ(periods_of[type].size(), kPeriods) << type;
  }

  // The same periods posted for real, CPR given the ones it lacks.
  Db out = std::move(Db::open(real, Db::Mode::ReadWrite).value());
  Stmt add = std::move(Stmt::prepare(out, "INSERT OR IGNORE INTO CPR VALUES (?1, ?2, ?3, ?4)").value());
  for (const auto& [type, periods] : periods_of)
    for (const Period& p : periods) {
      add.bind(1, std::string_view(p.periodo))
          .bind(2, std::string_view(p.tipo_nomina))
          .bind(3, std::string_view(iso_date(p.f_inicial)))
          .bind(4, std::string_view(iso_date(p.f_final)));
      ASSERT_TRUE(add.run().ok());
    }

  size_t compared = 0, paid_off = 0, cut = 0;
  std::map<std::string, std::optional<size_t>> paid_in;  // the period a loan reached 0 in
  for (const auto& [type, periods] : periods_of) {
    for (size_t k = 0; k < kPeriods; ++k) {
      const Outcome o = kuota({"run", real, "--period", periods[k].periodo, "--post"}, tmp.dir());
      ASSERT_EQ(o.status, 0) << periods[k].periodo << ": " << o.err;
      const auto rows = posted_rows(out, periods[k].periodo);
      const auto balance = balances(out);
      for (const auto& [name, p] : projected) {
        if (p.rows.empty() || p.rows[0].period.tipo_nomina != type) continue;
        SCOPED_TRACE(name + " in " + periods[k].periodo);
        const auto got = rows.find(name);
        const Posted none;
        const Posted& real_rows = got == rows.end() ? none : got->second;
        if (k < p.rows.size()) {
          const ProjectedRow& r = p.rows[k];
          EXPECT_EQ(real_rows.installment, r.due ? std::optional<double>(r.installment)
                                                 : std::nullopt);
          EXPECT_EQ(real_rows.interest, r.interest > 0 ? std::optional<double>(r.interest)
                                                       : std::nullopt);
          EXPECT_EQ(balance.at(name), r.balance_after);
          cut += r.module_installment.has_value();
          ++compared;
        } else {
          // Past a projection's end nothing more is paid.
          EXPECT_FALSE(real_rows.installment) << "projection ended: " << p.reason;
          EXPECT_EQ(balance.at(name), p.rows.back().balance_after);
        }
        if (balance.at(name) <= 0 && !paid_in[name]) paid_in[name] = k;
      }
    }
  }
  for (const auto& [name, p] : projected) {
    if (p.rows.empty()) continue;
    SCOPED_TRACE(name);
    if (p.end == ProjectionEnd::PaidOff) {
      ++paid_off;
      EXPECT_EQ(paid_in[name], p.rows.size() - 1);
    } else {
      EXPECT_FALSE(paid_in[name]);
    }
  }
  // The data takes the paths that matter.
  EXPECT_GT(compared, kLoans * kPeriods / 2);
  EXPECT_GE(paid_off, 5u);
  EXPECT_GE(cut, 5u);
}

}  // namespace
}  // namespace kuota::payroll::testing
