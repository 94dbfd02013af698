// payroll/post.cpp: posting a period: the run, the check and the writing of its results in one
// transaction.
#include "post.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "posting_order.hpp"
#include "schema.hpp"

namespace kuota::payroll {
namespace {

std::string number_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

struct Stream {
  std::string path;
  PostingStream to;
};
Stream& stream() {
  static Stream s;
  return s;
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

// Finds the changes of a batch by the rowid of their MSP rows.
class RowidFinder {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // Ready for the rows whose rowids are `rowid(0)` ... `rowid(n - 1)`, each at most once.
  template <typename RowidOf>
  void reset(size_t n, RowidOf rowid) {
    sorted_.resize(n);
    for (size_t i = 0; i < n; ++i) sorted_[i] = {rowid(i), i};
    std::sort(sorted_.begin(), sorted_.end());
    at_ = 0;
  }
  // The index of the row `rowid`, or kNone. A statement visits its rows in the order of rowid,
  // so the row found last and the next one are looked at first.
  size_t find(int64_t rowid) {
    for (size_t i : {at_, at_ + 1})
      if (i < sorted_.size() && sorted_[i].first == rowid) {
        at_ = i;
        return sorted_[i].second;
      }
    auto it = std::lower_bound(sorted_.begin(), sorted_.end(), std::pair(rowid, size_t{0}));
    if (it == sorted_.end() || it->first != rowid) return kNone;
    at_ = static_cast<size_t>(it - sorted_.begin());
    return it->second;
  }

 private:
  std::vector<std::pair<int64_t, size_t>> sorted_;
  size_t at_ = 0;
};

// The changes of one batch of loans. The update of MSP finds each loan's row by its rowid and
// takes from it what the row held (Prestamo and the values replaced, each with its very
// storage type) for the record of the posting, which is then written from them.
struct Change {
  int64_t rowid;
  double acum_pag;
  std::string f_ult_abono;             // empty: NULL
  std::optional<double> cuota_modulo;  // the module's installment, when it was cut
  bool found;                          // the update found its row and took what it held:
  StoredValue prestamo, acum_pag_antes, f_ult_abono_antes;
};

struct Batch {
  std::vector<Change> changes = std::vector<Change>(kBatch);
  RowidFinder rows;  // of the changes in use
  size_t found = 0;  // rows the update found

  // Ready for the update of the first `n` changes.
  void start(size_t n) {
    rows.reset(n, [this](size_t i) { return changes[i].rowid; });
    for (size_t i = 0; i < n; ++i) changes[i].found = false;
    found = 0;
  }
  Change* find(sqlite3_context* c, sqlite3_value* rowid) {
    const size_t i = rows.find(sqlite3_value_int64(rowid));
    if (i != RowidFinder::kNone) return &changes[i];
    sqlite3_result_error(c, "a row that the posting did not change", -1);
    return nullptr;
  }

  // kuota_posted_acum(rowid, Prestamo, Acum_Pag, F_Ult_Abono): the row's Acum_Pag after the
  // posting; takes what the row holds.
  static void acum(sqlite3_context* c, int, sqlite3_value** v) {
    auto* b = static_cast<Batch*>(sqlite3_user_data(c));
    Change* ch = b->find(c, v[0]);
    if (!ch) return;
    if (!ch->found) {
      ch->found = true;
      ++b->found;
      ch->prestamo.assign(v[1]);
      ch->acum_pag_antes.assign(v[2]);
      ch->f_ult_abono_antes.assign(v[3]);
    }
    sqlite3_result_double(c, ch->acum_pag);
  }
  // kuota_posted_fecha(rowid): the row's F_Ult_Abono after the posting.
  static void fecha(sqlite3_context* c, int, sqlite3_value** v) {
    Change* ch = static_cast<Batch*>(sqlite3_user_data(c))->find(c, v[0]);
    if (!ch) return;
    if (ch->f_ult_abono.empty())
      sqlite3_result_null(c);
    else
      sqlite3_result_text64(c, ch->f_ult_abono.data(), ch->f_ult_abono.size(), SQLITE_STATIC,
                            SQLITE_UTF8);
  }
};

// The names of Batch::acum() and Batch::fecha() in SQL.
constexpr const char* kAcum = "kuota_posted_acum";
constexpr const char* kFecha = "kuota_posted_fecha";

// The statements of one batch size.
struct Statements {
  Stmt rows;     // TAB_N
  Stmt changes;  // MSP, by rowid
  Stmt record;   // POSTEO_MSP: what the rows held and hold now
  static Result<Statements> make(Db& db, size_t n) {
    auto rows = Stmt::prepare(
        db, ("INSERT INTO TAB_N (Periodo, Prestamo, Empleado, Orden, Concepto, Valor) VALUES " +
             values(n, true, 5))
                .c_str());
    std::string rowids;
    for (size_t i = 1; i <= n; ++i) rowids += (i > 1 ? ", ?" : "?") + std::to_string(i);
    auto changes = Stmt::prepare(
        db, ("UPDATE MSP SET Acum_Pag = kuota_posted_acum(rowid, Prestamo, Acum_Pag, F_Ult_Abono),"
             " F_Ult_Abono = kuota_posted_fecha(rowid) WHERE rowid IN (" +
             rowids + ")")
                .c_str());
    auto record = Stmt::prepare(
        db, ("INSERT INTO POSTEO_MSP (Periodo, Prestamo, Acum_Pag_Antes, F_Ult_Abono_Antes,"
             " Acum_Pag_Despues, F_Ult_Abono_Despues, Cuota_Modulo, Fila_MSP) VALUES " +
             values(n, true, 7))
                .c_str());
    for (auto* s : {&rows, &changes, &record})
      if (!s->ok()) return s->status();
    return Statements{std::move(*rows), std::move(*changes), std::move(*record)};
  }
};

// Writes the loans' rows and changes as their results come, inside the posting's transaction.
class PostingWriter {
 public:
  static Result<PostingWriter> make(Db& db, const std::string& periodo, const Period& period);
  PostingWriter(PostingWriter&&) = default;
  ~PostingWriter() {
    if (!batch_) return;
    // The statements that call the functions are finalized before the functions go.
    full_.reset();
    last_.reset();
    (void)db_->define_function(kAcum, 4, nullptr, nullptr);
    (void)db_->define_function(kFecha, 1, nullptr, nullptr);
  }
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
  PostingWriter(Db& db, std::string periodo, const Period& period, std::unique_ptr<Batch> batch)
      : db_(&db), periodo_(std::move(periodo)), period_(&period), batch_(std::move(batch)) {}
  Status write_rows(size_t n);
  Status write_changes(size_t n);
  Status stream_rows(size_t n);
  Status stream_changes(size_t n);
  Result<Statements*> statements(size_t n);

  Db* db_;
  std::string periodo_;
  const Period* period_;
  std::unique_ptr<Batch> batch_;    // where the functions of the update find it
  std::optional<Statements> full_;  // for kBatch rows
  std::optional<Statements> last_;  // for the rest
  std::vector<Row> rows_ = std::vector<Row>(kBatch);
  size_t pending_rows_ = 0, pending_changes_ = 0;
  const PostingStream* stream_ = nullptr;  // where each batch goes once written, if anywhere
  std::vector<PostedRow> posted_rows_;
  std::vector<PostedChange> posted_changes_;
  PostSummary sum_;
};

Result<PostingWriter> PostingWriter::make(Db& db, const std::string& periodo,
                                          const Period& period) {
  auto header = Stmt::prepare(
      db, "INSERT INTO POSTEO (Periodo, Fecha) VALUES (?1, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))");
  if (!header.ok()) return header.status();
  if (Status s = header->bind(1, periodo).run(); !s.ok()) return s;
  PostingWriter w(db, periodo, period, std::make_unique<Batch>());
  if (const Stream& to = stream(); to.to.rows && to.path == db.path()) w.stream_ = &to.to;
  if (Status s = db.define_function(kAcum, 4, w.batch_.get(), Batch::acum); !s.ok()) return s;
  if (Status s = db.define_function(kFecha, 1, w.batch_.get(), Batch::fecha); !s.ok()) return s;
  auto full = Statements::make(db, kBatch);
  if (!full.ok()) return full.status();
  w.full_.emplace(std::move(*full));
  return w;
}

Result<Statements*> PostingWriter::statements(size_t n) {
  if (n == kBatch) return &*full_;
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
  if (!ran.ok() || !stream_) return ran;
  return stream_rows(n);
}

Status PostingWriter::stream_rows(size_t n) {
  posted_rows_.clear();
  for (size_t i = 0; i < n; ++i) {
    const Row& r = rows_[i];
    posted_rows_.push_back({r.prestamo, r.empleado, r.concepto, r.orden, r.valor});
  }
  return stream_->rows(periodo_, posted_rows_);
}

Status PostingWriter::stream_changes(size_t n) {
  posted_changes_.clear();
  for (size_t i = 0; i < n; ++i) {
    const Change& c = batch_->changes[i];
    posted_changes_.push_back({c.prestamo.bytes, &c.acum_pag_antes, &c.f_ult_abono_antes,
                               c.acum_pag, c.f_ult_abono, c.cuota_modulo});
  }
  return stream_->changes(periodo_, posted_changes_);
}

Status PostingWriter::write_changes(size_t n) {
  auto st = statements(n);
  if (!st.ok()) return st.status();
  Batch& b = *batch_;
  b.start(n);
  Stmt& changes = (*st)->changes;
  for (size_t i = 0; i < n; ++i) changes.bind(static_cast<int>(i + 1), b.changes[i].rowid);
  if (Status s = changes.run(); !s.ok()) return s;
  if (b.found != n) return Status::Error(db_->path() + ": a loan vanished while posting");
  Stmt& record = (*st)->record;
  record.bind_static(1, periodo_);
  for (size_t i = 0; i < n; ++i) {
    const Change& c = b.changes[i];
    const int at = static_cast<int>(2 + 7 * i);
    record.bind_static(at, c.prestamo)
        .bind_static(at + 1, c.acum_pag_antes)
        .bind_static(at + 2, c.f_ult_abono_antes)
        .bind(at + 3, c.acum_pag);
    if (c.f_ult_abono.empty())
      record.bind_null(at + 4);
    else
      record.bind_static(at + 4, c.f_ult_abono);
    if (c.cuota_modulo)
      record.bind(at + 5, *c.cuota_modulo);
    else
      record.bind_null(at + 5);
    record.bind(at + 6, c.rowid);
  }
  Status ran = record.run();
  record.clear_bindings();
  if (!ran.ok() || !stream_) return ran;
  return stream_changes(n);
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
  Change& c = batch_->changes[pending_changes_];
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

void set_posting_stream(std::string path, PostingStream to) {
  stream() = {std::move(path), std::move(to)};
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
