// payroll/posting_order.cpp: whether a period is posted, and the order periods are posted in.
#include "posting_order.hpp"

#include <utility>

#include "common/dates.hpp"

namespace kuota::payroll {

Result<bool> is_posted(Db& db, const std::string& periodo) {
  const std::pair<const char*, const char*> records[] = {
      {"TAB_N", "SELECT 1 FROM TAB_N WHERE Periodo = ?1 LIMIT 1"},
      {"POSTEO", "SELECT 1 FROM POSTEO WHERE Periodo = ?1 LIMIT 1"},
      {"POSTEO_MSP", "SELECT 1 FROM POSTEO_MSP WHERE Periodo = ?1 LIMIT 1"},
  };
  for (const auto& [table, sql] : records) {
    auto has = db.has_table(table);
    if (!has.ok()) return has.status();
    if (!*has) continue;
    auto s = Stmt::prepare(db, sql);
    if (!s.ok()) return s.status();
    s->bind(1, periodo);
    auto row = s->step();
    if (!row.ok()) return row.status();
    if (*row) return true;
  }
  return false;
}

// Periods of one payroll type are posted in the order of their end dates: refused, naming it,
// when one of the type that ends on or after this one's end is posted already.
Status posted_in_order(Db& db, const Period& period) {
  if (period.f_final <= 0) return Status::Ok();  // the check refuses such a period
  auto later = Stmt::prepare(
      db,
      "SELECT C.Periodo, C.F_Final FROM POSTEO P JOIN CPR C ON C.Periodo = P.Periodo"
      " WHERE C.Tipo_Nomina = ?1 AND C.Periodo <> ?2 AND C.F_Final >= ?3"
      " ORDER BY C.F_Final DESC, C.Periodo LIMIT 1");
  if (!later.ok()) return later.status();
  const std::string end = kuota::iso_date(period.f_final);
  later->bind(1, period.tipo_nomina).bind(2, period.periodo).bind(3, end);
  auto found = later->step();
  if (!found.ok()) return found.status();
  if (!*found) return Status::Ok();
  return Status::Error(db.path() + ": period \"" + period.periodo + "\" (ending " + end +
                       ") was not posted: period \"" + std::string(later->text(0)) +
                       "\" of payroll type " + period.tipo_nomina + ", ending " +
                       std::string(later->text(1)) +
                       ", is posted already, and the periods of a type are posted in the "
                       "order of their end dates; void \"" + std::string(later->text(0)) +
                       "\" first to post this one; nothing was changed");
}

}  // namespace kuota::payroll
