// payroll/post.cpp: posting and voiding.
#include "post.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "schema.hpp"

namespace kuota::payroll {
namespace {

std::string number_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Rows are written this many at a time, by one statement each: a statement's own cost then
// falls on many rows.
constexpr size_t kBatch = 256;

// "(?1, ?2, ?3), (?1, ?4, ?5), ...": `rows` groups, each of ?1 when `shared` and then `each`
// parameters of its own.
std::string values(size_t rows, bool shared, size_t each) {
  std::string v;
  int next = 2;
  for (size_t r = 0; r < rows; ++r) {
    v += r ? ", (" : "(";
    if (shared) v += "?1";
    for (size_t k = 0; k < each; ++k) {
      if (shared || k) v += ", ";
      v += "?" + std::to_string(next++);
    }
    v += ")";
  }
  return v;
}

// The statements of one batch size.
struct Statements {
  Stmt rows;     // TAB_N
  Stmt record;   // POSTEO_MSP: the values replaced, copied as MSP holds them (their very type)
  Stmt changes;  // MSP
  static Result<Statements> make(Db& db, size_t n) {
    auto rows = Stmt::prepare(
        db, ("INSERT INTO TAB_N (Periodo, Prestamo, Empleado, Orden, Concepto, Valor) VALUES " +
             values(n, true, 5))
                .c_str());
    auto record = Stmt::prepare(
        db, ("INSERT INTO POSTEO_MSP (Periodo, Prestamo, Acum_Pag_Antes, F_Ult_Abono_Antes,"
             " Acum_Pag_Despues, F_Ult_Abono_Despues, Cuota_Modulo, Fila_MSP)"
             " SELECT ?1, M.Prestamo, M.Acum_Pag, M.F_Ult_Abono, V.column2, V.column3, V.column4,"
             " M.rowid"
             " FROM (VALUES " +
             values(n, false, 4) + ") V JOIN MSP M ON M.rowid = V.column1")
                .c_str());
    auto changes = Stmt::prepare(
        db, ("UPDATE MSP SET Acum_Pag = V.column2, F_Ult_Abono = V.column3 FROM (VALUES " +
             values(n, false, 3) + ") V WHERE MSP.rowid = V.column1")
                .c_str());
    for (auto* s : {&rows, &record, &changes})
      if (!s->ok()) return s->status();
    return Statements{std::move(*rows), std::move(*record), std::move(*changes)};
  }
};

// Writes the loans' rows and changes as their results come, inside the posting's transaction.
class PostingWriter {
 public:
  static Result<PostingWriter> make(Db& db, const std::string& periodo, const Period& period);
  Status write(const LoanResult& r);
  // Writes what waits.
  Status finish();
  const PostSummary& summary() const { return sum_; }

 private:
  struct Row {
    std::string prestamo, empleado, concepto;
    int64_t orden;
    double valor;
  };
  struct Change {
    int64_t rowid;
    double acum_pag;
    std::string f_ult_abono;             // empty: NULL
    std::optional<double> cuota_modulo;  // the module's installment, when it was cut
  };
  PostingWriter(Db& db, std::string periodo, const Period& period, Statements full)
      : db_(&db), periodo_(std::move(periodo)), period_(&period), full_(std::move(full)) {}
  Status write_rows(size_t n);
  Status write_changes(size_t n);
  Result<Statements*> statements(size_t n);

  Db* db_;
  std::string periodo_;
  const Period* period_;
  Statements full_;                 // for kBatch rows
  std::optional<Statements> last_;  // for the rest
  std::vector<Row> rows_ = std::vector<Row>(kBatch);
  std::vector<Change> changes_ = std::vector<Change>(kBatch);
  size_t pending_rows_ = 0, pending_changes_ = 0;
  PostSummary sum_;
};

Result<PostingWriter> PostingWriter::make(Db& db, const std::string& periodo,
                                          const Period& period) {
  auto header = Stmt::prepare(
      db, "INSERT INTO POSTEO (Periodo, Fecha) VALUES (?1, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))");
  if (!header.ok()) return header.status();
  if (Status s = header->bind(1, periodo).run(); !s.ok()) return s;
  auto full = Statements::make(db, kBatch);
  if (!full.ok()) return full.status();
  return PostingWriter(db, periodo, period, std::move(*full));
}

Result<Statements*> PostingWriter::statements(size_t n) {
  if (n == kBatch) return &full_;
  auto s = Statements::make(*db_, n);
  if (!s.ok()) return s.status();
  last_.emplace(std::move(*s));
  return &*last_;
}

Status PostingWriter::write_rows(size_t n) {
  auto st = statements(n);
  if (!st.ok()) return st.status();
  Stmt& q = (*st)->rows;
  // The texts stay put until the statement has run, so SQLite reads them without a copy; the
  // bindings are let go after it.
  q.bind_static(1, periodo_);
  for (size_t i = 0; i < n; ++i) {
    const Row& r = rows_[i];
    const int at = static_cast<int>(2 + 5 * i);
    q.bind_static(at, r.prestamo)
        .bind_static(at + 1, r.empleado)
        .bind(at + 2, r.orden)
        .bind_static(at + 3, r.concepto)
        .bind(at + 4, r.valor);
  }
  Status ran = q.run();
  q.clear_bindings();
  return ran;
}

Status PostingWriter::write_changes(size_t n) {
  auto st = statements(n);
  if (!st.ok()) return st.status();
  Stmt& record = (*st)->record;
  Stmt& changes = (*st)->changes;
  record.bind(1, std::string_view(periodo_));
  for (size_t i = 0; i < n; ++i) {
    const Change& c = changes_[i];
    const int at = static_cast<int>(2 + 4 * i);
    record.bind(at, c.rowid).bind(at + 1, c.acum_pag).bind_text_or_null(at + 2, c.f_ult_abono);
    if (c.cuota_modulo)
      record.bind(at + 3, *c.cuota_modulo);
    else
      record.bind_null(at + 3);
    const int to = static_cast<int>(2 + 3 * i);
    changes.bind(to, c.rowid).bind(to + 1, c.acum_pag).bind_text_or_null(to + 2, c.f_ult_abono);
  }
  if (Status s = record.run(); !s.ok()) return s;
  if (db_->changes() != static_cast<int64_t>(n))
    return Status::Error(db_->path() + ": a loan vanished while posting");
  return changes.run();
}

Status PostingWriter::write(const LoanResult& r) {
  // A balance that kuota check would then reject is never written.
  if (r.cuota >= 0 && !std::isfinite(r.acum_pag + r.rows[static_cast<size_t>(r.cuota)].valor))
    return Status::Error(db_->path() + ": loan \"" + printable(r.prestamo) + "\": its Acum_Pag " +
                         number_text(r.acum_pag) + " plus the installment " +
                         number_text(r.rows[static_cast<size_t>(r.cuota)].valor) +
                         " is not a finite number, which MSP cannot hold");
  ++sum_.loans;
  const bool charged = r.cuota >= 0;
  const PostedInstallment cuota =
      charged ? posted_installment(r) : PostedInstallment{0, r.acum_pag, false};
  for (size_t n = 0; n < r.rows.size(); ++n) {
    Row& row = rows_[pending_rows_];
    row.prestamo.assign(r.prestamo);
    row.empleado.assign(r.empleado);
    row.concepto.assign(r.rows[n].concepto);
    row.orden = static_cast<int64_t>(n + 1);
    row.valor = static_cast<int>(n) == r.cuota ? cuota.valor : r.rows[n].valor;
    ++sum_.rows;
    if (++pending_rows_ == kBatch) {
      if (Status s = write_rows(kBatch); !s.ok()) return s;
      pending_rows_ = 0;
    }
  }
  // F_Ult_Abono: the period's end when an installment was charged, else what the call left.
  const int32_t f_new = charged ? period_->f_final : r.f_ult_abono_after;
  if (!charged && f_new == r.f_ult_abono) return Status::Ok();
  Change& c = changes_[pending_changes_];
  c.rowid = r.rowid;
  c.acum_pag = cuota.acum_pag;
  c.f_ult_abono = iso_date(f_new);
  c.cuota_modulo.reset();
  if (cuota.cut) c.cuota_modulo = r.rows[static_cast<size_t>(r.cuota)].valor;
  ++sum_.changed;
  if (++pending_changes_ == kBatch) {
    if (Status s = write_changes(kBatch); !s.ok()) return s;
    pending_changes_ = 0;
  }
  return Status::Ok();
}

Status PostingWriter::finish() {
  if (pending_rows_ > 0) {
    if (Status s = write_rows(pending_rows_); !s.ok()) return s;
    pending_rows_ = 0;
  }
  if (pending_changes_ > 0) {
    if (Status s = write_changes(pending_changes_); !s.ok()) return s;
    pending_changes_ = 0;
  }
  return Status::Ok();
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

Status not_posted(const Status& s) {
  return Status::Error(s.message() + "; nothing was posted");
}

}  // namespace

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

Result<PostSummary> post_period(Db& db, const std::string& periodo, const RunSetup& setup,
                                const std::function<Status(const LoanResult&)>& sink,
                                std::vector<Problem>& problems) {
  // Every change stays in memory until the commit (set outside a transaction, where SQLite
  // takes it): the calls read the database beside it, and a posting that does not end leaves
  // the file as it was.
  // The cache may hold them all: a full one searches its pages on every read.
  if (Status s = db.exec("PRAGMA cache_spill = OFF; PRAGMA cache_size = -4000000"); !s.ok())
    return s;
  struct SpillAgain {  // once the transaction is over
    Db& db;
    ~SpillAgain() { (void)db.exec("PRAGMA cache_spill = ON; PRAGMA cache_size = -2000"); }
  } spill_again{db};
  auto tx = Transaction::begin(db);
  if (!tx.ok()) return tx.status();
  if (Status s = add_posting_tables(db); !s.ok()) return s;

  // Any record of the period, even one left without the others, makes it posted: a void
  // would otherwise restore loans from records that this posting did not make.
  auto posted = is_posted(db, periodo);
  if (!posted.ok()) return posted.status();
  if (*posted)
    return Status::Error(db.path() + ": period \"" + periodo +
                         "\" is already posted (TAB_N, POSTEO or POSTEO_MSP holds its records); "
                         "nothing was changed");

  auto period = read_period(db, periodo);
  if (!period.ok()) return period.status();
  if (Status s = posted_in_order(db, *period); !s.ok()) return s;
  auto writer = PostingWriter::make(db, periodo, *period);
  if (!writer.ok()) return writer.status();

  // The calls and the check read the database as it was before the posting, through a
  // connection of their own; the operator ending the run rolls the posting back first.
  Status ran = Status::Ok();
  std::vector<Problem> found;
  {
    auto reader = Db::open(db.path(), Db::Mode::ReadOnly);
    if (!reader.ok()) return reader.status();
    RunSetup calls = setup;
    // A problem found before the calls (the tables, the employees, the salary history and its
    // salary modules) refuses the posting before any module is called.
    calls.calls_only_if_clean = true;
    calls.on_end = [&tx, &setup] {
      tx->rollback();
      if (setup.on_end) setup.on_end();
    };
    RunCheck check(*reader, periodo, setup.pathdll);
    ran = liquidate(
        *reader, *period, calls,
        [&](const LoanResult& r) -> Status {
          if (Status s = sink(r); !s.ok()) return s;
          return writer->write(r);
        },
        &check);
    if (ran.ok()) ran = writer->finish();
    if (ran.ok()) {
      auto all = check.finish();
      if (!all.ok())
        ran = all.status();
      else
        found = std::move(*all);
    }
  }
  if (!ran.ok()) return not_posted(ran);
  if (blocking(found) != 0) {
    problems = std::move(found);
    std::erase_if(problems, [](const Problem& p) { return p.warning; });
    return Status::Error(db.path() + ": period \"" + periodo + "\" was not posted: its data has " +
                         std::to_string(problems.size()) +
                         (problems.size() == 1 ? " problem" : " problems") +
                         " (see kuota check); nothing was changed");
  }
  if (setup.on_progress) setup.on_progress(Phase::Writing, 0, 0);
  if (Status s = tx->commit(); !s.ok()) return not_posted(s);
  problems = std::move(found);  // warnings alone, which block nothing
  return writer->summary();
}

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

}  // namespace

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
  after->reset();

  auto later = posted_later(db, periodo, secuencia);
  if (!later.ok()) return later.status();
  if (*later)
    return Status::Error(db.path() + ": period \"" + periodo + "\" was not voided: loan \"" +
                         (*later)->second + "\" was posted again by the later period \"" +
                         (*later)->first + "\"; void that period first");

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
  if (Status s = run_with(db, "DELETE FROM TAB_N WHERE Periodo = ?1", periodo); !s.ok()) return s;
  sum.rows = static_cast<size_t>(db.changes());
  for (const char* sql :
       {"DELETE FROM POSTEO_MSP WHERE Periodo = ?1", "DELETE FROM POSTEO WHERE Periodo = ?1"})
    if (Status s = run_with(db, sql, periodo); !s.ok()) return s;
  if (Status s = tx->commit(); !s.ok()) return s;
  return sum;
}

}  // namespace kuota::payroll
