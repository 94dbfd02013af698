// pgstore/posting.cpp: a posting's rows sent to the server as the posting makes them.
#include "posting.hpp"

#include <string_view>

namespace kuota::pgstore {

namespace {

constexpr const char* kCopyRows =
    "COPY \"TAB_N\" (\"Periodo\", \"Prestamo\", \"Empleado\", \"Orden\", \"Concepto\", \"Valor\")"
    " FROM STDIN";
constexpr const char* kCopyRecords =
    "COPY \"POSTEO_MSP\" (\"Periodo\", \"Prestamo\", \"Acum_Pag_Antes\", \"F_Ult_Abono_Antes\","
    " \"Acum_Pag_Despues\", \"F_Ult_Abono_Despues\", \"Cuota_Modulo\") FROM STDIN";

// A batch of TAB_N's rows goes to the server once it holds this many bytes; the loans' records
// and their update once this many loans wait. The server works on one while the next is made;
// every batch of loans ends the COPY into TAB_N, which the next batch of rows starts again.
constexpr size_t kRowBytes = size_t{1} << 20;
constexpr size_t kChanges = 8192;
// Batches made and not yet sent wait up to this many bytes; then the posting waits for the
// server.
constexpr size_t kQueued = size_t{64} << 20;

void write_stored(CopyWriter& w, const payroll::StoredValue& v) {
  switch (v.type) {
    case SQLITE_NULL: w.null(); break;
    case SQLITE_INTEGER: w.integer(v.integer); break;
    case SQLITE_FLOAT: w.real(v.real); break;
    default: w.text(v.bytes);
  }
}

}  // namespace

Result<int64_t> move_loans(Conn& conn, const std::string& periodo, bool to_before,
                           const std::pair<std::string, std::string>* range) {
  const std::string to = to_before ? "Antes" : "Despues", from = to_before ? "Despues" : "Antes";
  std::vector<std::string> values = {periodo};
  if (range) {
    values.push_back(range->first);
    values.push_back(range->second);
  }
  auto r = conn.query(("UPDATE \"MSP\" SET \"Acum_Pag\" = P.\"Acum_Pag_" + to +
                       "\", \"F_Ult_Abono\" = P.\"F_Ult_Abono_" + to +
                       "\" FROM \"POSTEO_MSP\" P WHERE P.\"Periodo\" = $1" +
                       (range ? " AND P.\"Prestamo\" COLLATE \"C\" BETWEEN $2 AND $3" : "") +
                       " AND \"MSP\".\"Prestamo\" = P.\"Prestamo\""
                       " AND \"MSP\".\"Acum_Pag\" = P.\"Acum_Pag_" + from +
                       "\" AND \"MSP\".\"F_Ult_Abono\" IS NOT DISTINCT FROM P.\"F_Ult_Abono_" +
                       from + "\"")
                          .c_str(),
                      values);
  if (!r.ok()) return r.status();
  const char* n = PQcmdTuples(r->get());
  return std::stoll(n && *n ? n : "0");
}

PostingSender::PostingSender(Conn& conn, std::string periodo, std::function<Status(Conn&)> open)
    : conn_(conn), periodo_(std::move(periodo)), open_(std::move(open)) {
  changes_.changes = true;
  thread_ = std::thread([this] { send_all(); });
}

PostingSender::~PostingSender() {
  bool running;
  {
    std::lock_guard<std::mutex> lock(m_);
    running = !ended_;
    ended_ = true;
    if (!failed_) {
      failed_ = true;
      status_ = Status::Error("the posting was abandoned");
    }
    queue_.clear();
    queued_bytes_ = 0;
    changed_.notify_all();
  }
  // The statement the server is working on (a lock waited for, an update) is not waited for.
  if (running)
    if (PGcancel* c = PQgetCancel(conn_.handle())) {
      char message[256];
      PQcancel(c, message, sizeof message);
      PQfreeCancel(c);
    }
  if (thread_.joinable()) thread_.join();
  if (began_ && !finished_) {
    if (copying_) {
      PQputCopyEnd(conn_.handle(), "abandoned by kuota");
      while (Res r{PQgetResult(conn_.handle()), &PQclear}) {
      }
    }
    conn_.exec("ROLLBACK");
  }
}

Status PostingSender::failure() {
  std::lock_guard<std::mutex> lock(m_);
  return failed_ ? status_ : Status::Ok();
}

void PostingSender::push(Chunk&& c) {
  std::unique_lock<std::mutex> lock(m_);
  changed_.wait(lock, [&] { return failed_ || queued_bytes_ < kQueued; });
  if (failed_) return;
  queued_bytes_ += c.lines.size();
  queue_.push_back(std::move(c));
  changed_.notify_all();
}

Status PostingSender::rows(std::span<const payroll::PostedRow> rows) {
  if (Status s = failure(); !s.ok()) return s;
  CopyWriter& w = writer_;
  w.buffer().swap(rows_.lines);
  for (const payroll::PostedRow& r : rows) {
    w.text(periodo_);
    w.text(r.prestamo);
    w.text(r.empleado);
    w.integer(r.orden);
    w.text(r.concepto);
    // TAB_N.Valor holds a real: a file gives back a negative zero as zero.
    w.real(r.valor == 0 ? 0.0 : r.valor);
    w.end_line();
  }
  w.buffer().swap(rows_.lines);
  rows_.count += rows.size();
  if (rows_.lines.size() >= kRowBytes) {
    push(std::move(rows_));
    rows_ = Chunk();
  }
  return failure();
}

Status PostingSender::changes(std::span<const payroll::PostedChange> changes) {
  if (Status s = failure(); !s.ok()) return s;
  CopyWriter& w = writer_;
  w.buffer().swap(changes_.lines);
  for (const payroll::PostedChange& c : changes) {
    w.text(periodo_);
    w.text(c.prestamo);
    write_stored(w, *c.acum_pag_antes);
    write_stored(w, *c.f_ult_abono_antes);
    w.real(c.acum_pag);
    if (c.f_ult_abono.empty())
      w.null();
    else
      w.text(c.f_ult_abono);
    if (c.cuota_modulo)
      w.real(*c.cuota_modulo);
    else
      w.null();
    w.end_line();
    if (changes_.count++ == 0) changes_.range.first = c.prestamo;
  }
  w.buffer().swap(changes_.lines);
  if (!changes.empty()) changes_.range.second = changes.back().prestamo;
  if (changes_.count >= kChanges) {
    push(std::move(changes_));
    changes_ = Chunk();
    changes_.changes = true;
  }
  return failure();
}

Status PostingSender::finish() {
  if (rows_.count) push(std::move(rows_));
  if (changes_.count) push(std::move(changes_));
  {
    std::lock_guard<std::mutex> lock(m_);
    ended_ = true;
    changed_.notify_all();
  }
  thread_.join();
  std::lock_guard<std::mutex> lock(m_);
  finished_ = !failed_;
  return failed_ ? status_ : Status::Ok();
}

Status PostingSender::end_copy() {
  if (!copying_) return Status::Ok();
  copying_ = false;
  if (PQputCopyEnd(conn_.handle(), nullptr) != 1) return conn_.error("cannot write");
  Res end(PQgetResult(conn_.handle()), &PQclear);
  Status s = PQresultStatus(end.get()) == PGRES_COMMAND_OK ? Status::Ok()
                                                           : conn_.error("cannot write", end.get());
  while (Res more{PQgetResult(conn_.handle()), &PQclear}) {
  }
  return s;
}

Status PostingSender::send(Chunk& c) {
  if (c.changes)
    if (Status s = end_copy(); !s.ok()) return s;
  if (!copying_) {
    Res start(PQexec(conn_.handle(), c.changes ? kCopyRecords : kCopyRows), &PQclear);
    if (PQresultStatus(start.get()) != PGRES_COPY_IN) return conn_.error("cannot write", start.get());
    copying_ = true;
  }
  if (PQputCopyData(conn_.handle(), c.lines.data(), static_cast<int>(c.lines.size())) != 1)
    return conn_.error("cannot write");
  if (!c.changes) return Status::Ok();
  if (Status s = end_copy(); !s.ok()) return s;
  // The loans of the batch, where each still holds what the posting read: the batch's records
  // are those of its range, as the loans come in the order of Prestamo.
  auto moved = move_loans(conn_, periodo_, false, &c.range);
  if (!moved.ok()) return moved.status();
  if (*moved != static_cast<int64_t>(c.count))
    return Status::Error(conn_.shown() + ": period \"" + periodo_ +
                         "\": loans of the period were changed on the server while this run ran");
  return Status::Ok();
}

void PostingSender::send_all() {
  Status s = conn_.exec("BEGIN ISOLATION LEVEL READ COMMITTED");
  began_ = s.ok();
  if (s.ok()) s = open_(conn_);
  for (;;) {
    Chunk c;
    {
      std::unique_lock<std::mutex> lock(m_);
      if (!s.ok() && !failed_) {
        failed_ = true;
        status_ = s;
        queue_.clear();
        queued_bytes_ = 0;
        changed_.notify_all();
      }
      changed_.wait(lock, [&] { return ended_ || !queue_.empty(); });
      if (queue_.empty()) break;
      c = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= c.lines.size();
      changed_.notify_all();
    }
    if (s.ok()) s = send(c);
  }
  if (s.ok()) s = end_copy();
  std::lock_guard<std::mutex> lock(m_);
  if (!s.ok() && !failed_) {
    failed_ = true;
    status_ = s;
  }
}

}  // namespace kuota::pgstore
