// payroll/void.cpp: undoing the posting of a period.
#include "void.hpp"

#include <optional>
#include <utility>

#include "rules.hpp"

namespace kuota::payroll {
namespace {

// The first loan of the posting of `periodo` that was posted again by a later posting
// (Secuencia above `secuencia`), with that period; none when there is none.
Result<std::optional<std::pair<std::string, std::string>>> posted_later(Db& db,
                                                                        const std::string& periodo,
                                                                        int64_t secuencia) {
  auto later = Stmt::prepare(
      db,
      "SELECT P.Periodo, B.Prestamo FROM POSTEO P JOIN POSTEO_MSP B ON B.Periodo = P.Periodo"
      " WHERE P.Secuencia > ?2 AND EXISTS (SELECT 1 FROM POSTEO_MSP A"
      " WHERE A.Periodo = ?1 AND A.Prestamo = B.Prestamo)"
      " ORDER BY P.Secuencia DESC, B.Prestamo LIMIT 1");
  if (!later.ok()) return later.status();
  later->bind(1, periodo).bind(2, secuencia);
  auto l = later->step();
  if (!l.ok()) return l.status();
  if (!*l) return std::optional<std::pair<std::string, std::string>>();
  return std::optional(std::pair(std::string(later->text(0)), std::string(later->text(1))));
}

// The first loan of the posting of `periodo` whose Acum_Pag or F_Ult_Abono is no longer what
// the posting left, or that is gone.
Result<std::string> changed_since(Db& db, const std::string& periodo) {
  auto changed = Stmt::prepare(
      db,
      "SELECT P.Prestamo FROM POSTEO_MSP P LEFT JOIN MSP M ON M.Prestamo = P.Prestamo"
      " WHERE P.Periodo = ?1 AND (M.Prestamo IS NULL OR M.Acum_Pag IS NOT P.Acum_Pag_Despues"
      " OR M.F_Ult_Abono IS NOT P.F_Ult_Abono_Despues) ORDER BY P.Prestamo LIMIT 1");
  if (!changed.ok()) return changed.status();
  changed->bind(1, periodo);
  auto c = changed->step();
  if (!c.ok()) return c.status();
  return *c ? std::string(changed->text(0)) : std::string();
}

// Removes the rows of `periodo` from `table` (TAB_N or POSTEO_MSP, whose keys begin with
// Periodo; a name of this program's, never outside text) and counts them. When the table holds
// no other period's rows, it is emptied at once, which SQLite does without reading them.
Result<int64_t> remove_period(Db& db, const char* table, const std::string& periodo) {
  auto others = Stmt::prepare(
      db,
      (std::string("SELECT EXISTS (SELECT 1 FROM ") + table +
       " WHERE Periodo < ?1) OR EXISTS (SELECT 1 FROM " + table +
       " WHERE Periodo > ?1) OR EXISTS (SELECT 1 FROM " + table + " WHERE Periodo IS NULL)")
          .c_str());
  if (!others.ok()) return others.status();
  others->bind(1, periodo);
  auto found = others->step();
  if (!found.ok()) return found.status();
  const bool alone = *found && others->integer(0) == 0;
  others->reset();
  auto remove = Stmt::prepare(
      db, (std::string("DELETE FROM ") + table + (alone ? "" : " WHERE Periodo = ?1")).c_str());
  if (!remove.ok()) return remove.status();
  if (!alone) remove->bind(1, periodo);
  if (Status s = remove->run(); !s.ok()) return s;
  return db.changes();
}

Result<int64_t> count_of(Db& db, const char* sql, const std::string& periodo) {
  auto s = Stmt::prepare(db, sql);
  if (!s.ok()) return s.status();
  s->bind(1, periodo);
  auto row = s->step();
  if (!row.ok()) return row.status();
  return *row ? s->integer(0) : 0;
}

Status run_with(Db& db, const char* sql, const std::string& periodo) {
  auto s = Stmt::prepare(db, sql);
  if (!s.ok()) return s.status();
  return s->bind(1, periodo).run();
}

// Gives each loan of the posting of `periodo` what it had before, where it still holds what
// the posting left, and counts them. Loans are found first by the MSP rowid the posting
// recorded, which is the same loan while its Prestamo is; then, when that did not find all
// `loans`, by Prestamo alone those it did not (a posting recorded before Fila_MSP was, or MSP
// numbered anew, as a VACUUM may).
Result<int64_t> restore_loans(Db& db, const std::string& periodo, int64_t loans) {
  constexpr const char* kRestore =
      "UPDATE MSP SET Acum_Pag = P.Acum_Pag_Antes, F_Ult_Abono = P.F_Ult_Abono_Antes"
      " FROM POSTEO_MSP P WHERE P.Periodo = ?1 AND P.Prestamo = MSP.Prestamo"
      " AND MSP.Acum_Pag IS P.Acum_Pag_Despues AND MSP.F_Ult_Abono IS P.F_Ult_Abono_Despues";
  auto by_row = db.has_column("POSTEO_MSP", "Fila_MSP");
  if (!by_row.ok()) return by_row.status();
  if (!*by_row) {
    if (Status s = run_with(db, kRestore, periodo); !s.ok()) return s;
    return db.changes();
  }
  if (Status s = run_with(db, (std::string(kRestore) + " AND MSP.rowid = P.Fila_MSP").c_str(),
                          periodo);
      !s.ok())
    return s;
  int64_t restored = db.changes();
  if (restored == loans) return restored;
  if (Status s = run_with(
          db, (std::string(kRestore) + " AND P.Fila_MSP IS NOT MSP.rowid").c_str(), periodo);
      !s.ok())
    return s;
  return restored + db.changes();
}

// Refuses, naming it, the void of `periodo` (its posting numbered `secuencia`) while a later
// posting stands on it: a later period of its payroll type, or a later posting of one of its
// loans.
Status no_later_posting(Db& db, const std::string& periodo, int64_t secuencia) {
  // A later period of the payroll type that is posted was worked out on this posting's
  // balances and dates, whether or not it changed the same loans.
  auto after = Stmt::prepare(
      db,
      "SELECT P2.Periodo FROM POSTEO P2 JOIN CPR C2 ON C2.Periodo = P2.Periodo,"
      " CPR C WHERE C.Periodo = ?1 AND P2.Periodo <> ?1 AND C2.Tipo_Nomina = C.Tipo_Nomina"
      " AND (C2.F_Final > C.F_Final OR P2.Secuencia > ?2) ORDER BY P2.Secuencia DESC LIMIT 1");
  if (!after.ok()) return after.status();
  after->bind(1, periodo).bind(2, secuencia);
  auto a = after->step();
  if (!a.ok()) return a.status();
  if (*a)
    return Status::Error(db.path() + ": period \"" + periodo +
                         "\" was not voided: the later period \"" + printable(after->text(0)) +
                         "\" of its payroll type is posted, and was worked out on this one's "
                         "balances; void that period first");

  auto later = posted_later(db, periodo, secuencia);
  if (!later.ok()) return later.status();
  if (*later)
    return Status::Error(db.path() + ": period \"" + periodo + "\" was not voided: loan \"" +
                         (*later)->second + "\" was posted again by the later period \"" +
                         (*later)->first + "\"; void that period first");
  return Status::Ok();
}

// For as long as it lives, the pages that the connection frees go to the file's free list as
// they are. SQLite as some systems build it overwrites every freed page with zeros, which
// journals and writes each of them: most of the time of emptying TAB_N and POSTEO_MSP. The
// rows deleted inside pages that are written anyway are still zeroed ("fast"), and a later
// posting takes the free pages first.
class FreedPagesAsTheyAre {
 public:
  static Result<FreedPagesAsTheyAre> set(Db& db) {
    auto was = Stmt::prepare(db, "PRAGMA secure_delete");
    if (!was.ok()) return was.status();
    auto row = was->step();
    if (!row.ok()) return row.status();
    const int64_t before = *row ? was->integer(0) : 0;
    if (Status s = db.exec("PRAGMA secure_delete = FAST"); !s.ok()) return s;
    return FreedPagesAsTheyAre(db, before);
  }
  FreedPagesAsTheyAre(FreedPagesAsTheyAre&& o) noexcept : db_(o.db_), before_(o.before_) {
    o.db_ = nullptr;
  }
  FreedPagesAsTheyAre(const FreedPagesAsTheyAre&) = delete;
  FreedPagesAsTheyAre& operator=(const FreedPagesAsTheyAre&) = delete;
  FreedPagesAsTheyAre& operator=(FreedPagesAsTheyAre&&) = delete;
  ~FreedPagesAsTheyAre() {
    if (!db_) return;
    (void)db_->exec(before_ == 1   ? "PRAGMA secure_delete = ON"
                    : before_ == 2 ? "PRAGMA secure_delete = FAST"
                                   : "PRAGMA secure_delete = OFF");
  }

 private:
  FreedPagesAsTheyAre(Db& db, int64_t before) : db_(&db), before_(before) {}
  Db* db_;
  int64_t before_;
};

}  // namespace

Result<VoidSummary> void_period(Db& db, const std::string& periodo) {
  auto freed = FreedPagesAsTheyAre::set(db);
  if (!freed.ok()) return freed.status();
  auto tx = Transaction::begin(db);
  if (!tx.ok()) return tx.status();
  auto has = db.has_table("POSTEO");
  if (!has.ok()) return has.status();
  auto seq = Stmt::prepare(
      db, *has ? "SELECT Secuencia FROM POSTEO WHERE Periodo = ?1" : "SELECT 1 WHERE 0 AND ?1");
  if (!seq.ok()) return seq.status();
  seq->bind(1, periodo);
  auto found = seq->step();
  if (!found.ok()) return found.status();
  if (!*found)
    return Status::Error(db.path() + ": period \"" + periodo +
                         "\" was not posted by kuota run --post; there is nothing to void");
  const int64_t secuencia = seq->integer(0);
  seq->reset();

  if (Status s = no_later_posting(db, periodo, secuencia); !s.ok()) return s;

  // Each loan gets back what it had, where it still holds what the posting left; when that is
  // not every loan of the posting, nothing is voided.
  auto loans = count_of(db, "SELECT count(*) FROM POSTEO_MSP WHERE Periodo = ?1", periodo);
  if (!loans.ok()) return loans.status();
  auto restored = restore_loans(db, periodo, *loans);
  if (!restored.ok()) return restored.status();
  VoidSummary sum;
  sum.loans = static_cast<size_t>(*restored);
  if (*restored != *loans) {
    tx->rollback();
    auto which = changed_since(db, periodo);
    if (!which.ok()) return which.status();
    return Status::Error(db.path() + ": period \"" + periodo + "\" was not voided: loan \"" +
                         *which +
                         "\" was changed or removed after the posting, so its earlier Acum_Pag "
                         "and F_Ult_Abono can no longer be put back exactly");
  }
  auto rows = remove_period(db, "TAB_N", periodo);
  if (!rows.ok()) return rows.status();
  sum.rows = static_cast<size_t>(*rows);
  if (auto records = remove_period(db, "POSTEO_MSP", periodo); !records.ok())
    return records.status();
  if (Status s = run_with(db, "DELETE FROM POSTEO WHERE Periodo = ?1", periodo); !s.ok()) return s;
  if (Status s = tx->commit(); !s.ok()) return s;
  return sum;
}

}  // namespace kuota::payroll
