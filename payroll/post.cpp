// payroll/post.cpp: posting and voiding.
#include "post.hpp"

#include <algorithm>
#include <cstring>

#include "schema.hpp"

namespace kuota::payroll {
namespace {

namespace si = kuota::standin;

// One result row as it waits to be written.
struct PendingRow {
  char concepto[5];  // as TAB_N:Concepto holds it
  double valor;
};
// One loan as it waits to be written: its rows are rows[first, first + count).
struct PendingLoan {
  int64_t rowid;
  double acum_pag;  // before
  int32_t f_ult_abono, f_ult_abono_new;
  uint32_t first;
  uint8_t count;
  int8_t cuota;  // index of the installment among its rows, -1 for none
};

Result<bool> exists(Db& db, const char* sql, const std::string& periodo) {
  auto s = Stmt::prepare(db, sql);
  if (!s.ok()) return s.status();
  s->bind(1, periodo);
  return s->step();
}

Status write_posting(Db& db, const std::string& periodo, const Period& period,
                     const std::vector<PendingLoan>& loans, const std::vector<PendingRow>& rows,
                     PostSummary& sum) {
  auto header = Stmt::prepare(
      db, "INSERT INTO POSTEO (Periodo, Fecha) VALUES (?1, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))");
  auto record = Stmt::prepare(
      db,
      "INSERT INTO POSTEO_MSP (Periodo, Prestamo, Acum_Pag_Antes, F_Ult_Abono_Antes,"
      " Acum_Pag_Despues, F_Ult_Abono_Despues)"
      " SELECT ?1, Prestamo, Acum_Pag, F_Ult_Abono, ?2, ?3 FROM MSP WHERE rowid = ?4");
  auto update =
      Stmt::prepare(db, "UPDATE MSP SET Acum_Pag = ?1, F_Ult_Abono = ?2 WHERE rowid = ?3");
  auto insert =
      Stmt::prepare(db,
                    "INSERT INTO TAB_N (Periodo, Prestamo, Empleado, Orden, Concepto, Valor)"
                    " SELECT ?1, Prestamo, Empleado, ?2, ?3, ?4 FROM MSP WHERE rowid = ?5");
  for (auto* s : {&header, &record, &update, &insert})
    if (!s->ok()) return s->status();
  if (Status s = header->bind(1, periodo).run(); !s.ok()) return s;
  record->bind(1, periodo);
  insert->bind(1, periodo);

  for (const PendingLoan& l : loans) {
    for (uint8_t n = 0; n < l.count; ++n) {
      const PendingRow& r = rows[l.first + n];
      insert->bind(2, int64_t{n + 1})
          .bind(3, std::string_view(r.concepto))
          .bind(4, r.valor)
          .bind(5, l.rowid);
      if (Status s = insert->run(); !s.ok()) return s;
      if (db.changes() != 1) return Status::Error(db.path() + ": a loan vanished while posting");
      ++sum.rows;
    }
    // F_Ult_Abono: the period's end when an installment was charged, else what the call left.
    const int32_t f_new = l.cuota >= 0 ? period.f_final : l.f_ult_abono_new;
    const double acum_new = l.cuota >= 0 ? l.acum_pag + rows[l.first + l.cuota].valor : l.acum_pag;
    if (l.cuota < 0 && f_new == l.f_ult_abono) continue;
    const std::string f_text = kuota::iso_date(f_new);
    record->bind(2, acum_new).bind_text_or_null(3, f_text).bind(4, l.rowid);
    if (Status s = record->run(); !s.ok()) return s;
    update->bind(1, acum_new).bind_text_or_null(2, f_text).bind(3, l.rowid);
    if (Status s = update->run(); !s.ok()) return s;
    ++sum.changed;
  }
  return Status::Ok();
}

}  // namespace

Result<PostSummary> post_period(Db& db, const std::string& periodo, const RunSetup& setup,
                                const std::function<Status(const LoanResult&)>& sink,
                                std::vector<Problem>& problems) {
  auto tx = Transaction::begin(db);
  if (!tx.ok()) return tx.status();
  if (Status s = db.exec(kPostingSchema); !s.ok()) return s;

  auto posted = exists(db,
                       "SELECT 1 WHERE EXISTS (SELECT 1 FROM TAB_N WHERE Periodo = ?1)"
                       " OR EXISTS (SELECT 1 FROM POSTEO WHERE Periodo = ?1)",
                       periodo);
  if (!posted.ok()) return posted.status();
  if (*posted)
    return Status::Error(db.path() + ": period \"" + periodo +
                         "\" is already posted (TAB_N holds its rows); nothing was changed");

  auto period = read_period(db, periodo);
  if (!period.ok()) return period.status();

  // The period's data is checked as the run reads it, and nothing is written unless it passes.
  RunCheck check(db, periodo, setup.pathdll);
  std::vector<PendingLoan> loans;
  std::vector<PendingRow> rows;
  PostSummary sum;
  Status ran = liquidate(db, *period, setup, [&](const LoanResult& r) -> Status {
    PendingLoan l{r.rowid,
                  r.acum_pag,
                  r.f_ult_abono,
                  r.f_ult_abono_after,
                  static_cast<uint32_t>(rows.size()),
                  static_cast<uint8_t>(std::min<size_t>(r.rows.size(), 255)),
                  static_cast<int8_t>(r.cuota)};
    for (size_t n = 0; n < l.count; ++n) {
      PendingRow row{};
      const std::string& c = r.rows[n].concepto;
      std::memcpy(row.concepto, c.data(), std::min(c.size(), sizeof row.concepto - 1));
      row.valor = r.rows[n].valor;
      rows.push_back(row);
    }
    loans.push_back(l);
    ++sum.loans;
    return sink(r);
  }, &check);
  if (!ran.ok()) return Status::Error(ran.message() + "; nothing was posted");
  auto found = check.finish();
  if (!found.ok()) return Status::Error(found.status().message() + "; nothing was posted");
  if (!found->empty()) {
    problems = std::move(*found);
    return Status::Error(db.path() + ": period \"" + periodo + "\" was not posted: its data has " +
                         std::to_string(problems.size()) +
                         (problems.size() == 1 ? " problem" : " problems") +
                         " (see kuota check); nothing was changed");
  }
  if (Status s = write_posting(db, periodo, *period, loans, rows, sum); !s.ok())
    return Status::Error(s.message() + "; nothing was posted");
  if (Status s = tx->commit(); !s.ok()) return Status::Error(s.message() + "; nothing was posted");
  return sum;
}

Result<VoidSummary> void_period(Db& db, const std::string& periodo) {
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

  auto later = Stmt::prepare(
      db,
      "SELECT B.Periodo, A.Prestamo FROM POSTEO_MSP A"
      " JOIN POSTEO_MSP B ON B.Prestamo = A.Prestamo JOIN POSTEO P ON P.Periodo = B.Periodo"
      " WHERE A.Periodo = ?1 AND P.Secuencia > ?2 ORDER BY P.Secuencia DESC LIMIT 1");
  if (!later.ok()) return later.status();
  later->bind(1, periodo).bind(2, secuencia);
  auto l = later->step();
  if (!l.ok()) return l.status();
  if (*l)
    return Status::Error(db.path() + ": period \"" + periodo + "\" was not voided: loan \"" +
                         std::string(later->text(1)) +
                         "\" was posted again by the later period \"" +
                         std::string(later->text(0)) + "\"; void that period first");

  auto changed = Stmt::prepare(
      db,
      "SELECT P.Prestamo FROM POSTEO_MSP P LEFT JOIN MSP M ON M.Prestamo = P.Prestamo"
      " WHERE P.Periodo = ?1 AND (M.Prestamo IS NULL OR M.Acum_Pag IS NOT P.Acum_Pag_Despues"
      " OR M.F_Ult_Abono IS NOT P.F_Ult_Abono_Despues) ORDER BY P.Prestamo LIMIT 1");
  if (!changed.ok()) return changed.status();
  changed->bind(1, periodo);
  auto c = changed->step();
  if (!c.ok()) return c.status();
  if (*c)
    return Status::Error(db.path() + ": period \"" + periodo + "\" was not voided: loan \"" +
                         std::string(changed->text(0)) +
                         "\" was changed or removed after the posting, so its earlier Acum_Pag "
                         "and F_Ult_Abono can no longer be put back exactly");

  VoidSummary sum;
  const char* steps[] = {
      "UPDATE MSP SET"
      " Acum_Pag = (SELECT Acum_Pag_Antes FROM POSTEO_MSP P"
      " WHERE P.Periodo = ?1 AND P.Prestamo = MSP.Prestamo),"
      " F_Ult_Abono = (SELECT F_Ult_Abono_Antes FROM POSTEO_MSP P"
      " WHERE P.Periodo = ?1 AND P.Prestamo = MSP.Prestamo)"
      " WHERE Prestamo IN (SELECT Prestamo FROM POSTEO_MSP WHERE Periodo = ?1)",
      "DELETE FROM TAB_N WHERE Periodo = ?1",
      "DELETE FROM POSTEO_MSP WHERE Periodo = ?1",
      "DELETE FROM POSTEO WHERE Periodo = ?1",
  };
  for (int i = 0; i < 4; ++i) {
    auto s = Stmt::prepare(db, steps[i]);
    if (!s.ok()) return s.status();
    if (Status r = s->bind(1, periodo).run(); !r.ok()) return r;
    if (i == 0) sum.loans = static_cast<size_t>(db.changes());
    if (i == 1) sum.rows = static_cast<size_t>(db.changes());
  }
  if (Status s = tx->commit(); !s.ok()) return s;
  return sum;
}

}  // namespace kuota::payroll
