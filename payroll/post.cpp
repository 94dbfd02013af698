// payroll/post.cpp: posting a period: the run, the check and the writing of its results in one
// transaction.
#include "post.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "posting_order.hpp"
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

// Liquidates `period` on `reader`, each result handed to `sink` and then to `writer`, under
// the check of the period; gives the check's problems once every row is written, and leaves in
// `beyond` the count of its warnings past them. The operator ending the run rolls `tx` back
// first.
Result<std::vector<Problem>> liquidate_checked(Db& reader, const Period& period,
                                               const std::string& periodo, const RunSetup& setup,
                                               Transaction& tx,
                                               const std::function<Status(const LoanResult&)>& sink,
                                               PostingWriter& writer, size_t& beyond) {
  RunSetup calls = setup;
  // A problem found before the calls (the tables, the employees, the salary history and its
  // salary modules) refuses the posting before any module is called.
  calls.calls_only_if_clean = true;
  calls.on_end = [&tx, &setup] {
    tx.rollback();
    if (setup.on_end) setup.on_end();
  };
  RunCheck check(reader, periodo, setup.pathdll, setup.warnings_kept);
  Status ran = liquidate(
      reader, period, calls,
      [&](const LoanResult& r) -> Status {
        if (Status s = sink(r); !s.ok()) return s;
        return writer.write(r);
      },
      &check);
  if (ran.ok()) ran = writer.finish();
  if (!ran.ok()) return ran;
  auto problems = check.finish();
  beyond = check.warnings_beyond();
  return problems;
}

Status not_posted(const Status& s) {
  return Status::Error(s.message() + "; nothing was posted");
}

}  // namespace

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
  // connection of their own.
  std::vector<Problem> found;
  size_t beyond = 0;
  {
    auto reader = Db::open(db.path(), Db::Mode::ReadOnly);
    if (!reader.ok()) return reader.status();
    auto checked = liquidate_checked(*reader, *period, periodo, setup, *tx, sink, *writer, beyond);
    if (!checked.ok()) return not_posted(checked.status());
    found = std::move(*checked);
  }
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
  PostSummary summary = writer->summary();
  summary.warnings_beyond = beyond;
  return summary;
}

}  // namespace kuota::payroll
