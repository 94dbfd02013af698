// payroll/wire.cpp: the records between a worker and the run, written and read side by side.
#include "wire.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kuota::payroll {

// The byte after the record's kind is the notice's own kind. Decoder::notice reads the fields in
// this same order, so a change to one needs the same change in the other.
void Encoder::notice(const standin::Notice& n, std::string_view prestamo) {
  kind(Kind::Notice);
  buf_.push_back(static_cast<char>(n.kind));
  str(n.text);
  str(n.call_failure);
  str(prestamo);
}
bool Decoder::notice(standin::Notice& n, std::string& prestamo) {
  char k;
  if (!take(&k, 1) || !str(n.text) || !str(n.call_failure) || !str(prestamo)) return false;
  n.kind = static_cast<standin::Notice::Kind>(k);
  return true;
}

void Encoder::loan(const LoanResult& r) {
  kind(Kind::Loan);
  pod(r.rowid);
  str(r.prestamo);
  str(r.empleado);
  pod(r.monto_t);
  pod(r.acum_pag);
  pod(r.f_ult_abono);
  pod(r.f_ult_abono_after);
  // The row count goes ahead of the rows because nothing marks their end: two rows are sent as 2,
  // concepto, valor, concepto, valor, and cuota follows directly.
  pod(static_cast<uint32_t>(r.rows.size()));
  for (const ResultRow& e : r.rows) {
    str(e.concepto);
    pod(e.valor);
  }
  pod(r.cuota);
  pod(r.interes);
}
bool Decoder::loan(LoanResult& r) {
  uint32_t count = 0;
  if (!pod(r.rowid) || !str(r.prestamo) || !str(r.empleado) || !pod(r.monto_t) || !pod(r.acum_pag) ||
      !pod(r.f_ult_abono) || !pod(r.f_ult_abono_after) || !pod(count))
    return false;
  // The merge passes the same LoanResult for each loan, so this also drops rows left from a longer
  // one: after five rows, a count of 2 leaves two, both overwritten below.
  r.rows.resize(count);
  for (ResultRow& e : r.rows)
    if (!str(e.concepto) || !pod(e.valor)) return false;
  return pod(r.cuota) && pod(r.interes);
}

void Encoder::problem(const Problem& p) {
  kind(Kind::Problem);
  // Pointers, because a list of the strings themselves would copy each one.
  for (const std::string* f : {&p.table, &p.key, &p.column, &p.what}) str(*f);
  pod(static_cast<uint8_t>(p.warning));
}
bool Decoder::problem(Problem& p) {
  uint8_t warning = 0;
  if (!str(p.table) || !str(p.key) || !str(p.column) || !str(p.what) || !pod(warning))
    return false;
  p.warning = warning != 0;
  return true;
}

// The count and the number of keys travel separately, since not every warning counted has to have
// a key.
void Encoder::beyond(size_t count, const std::vector<std::string>& history_keys) {
  kind(Kind::Beyond);
  pod(static_cast<uint64_t>(count));
  pod(static_cast<uint64_t>(history_keys.size()));
  for (const std::string& k : history_keys) str(k);
}
bool Decoder::beyond(size_t& count, std::vector<std::string>& history_keys) {
  uint64_t c = 0, n = 0;
  if (!pod(c) || !pod(n)) return false;
  count = static_cast<size_t>(c);
  history_keys.resize(static_cast<size_t>(n));
  for (std::string& k : history_keys)
    if (!str(k)) return false;
  return true;
}

void Encoder::times(const CallTimes& t) {
  kind(Kind::Times);
  pod(t.calls);
  pod(t.nanoseconds);
}

void Encoder::concept_code(std::string_view concepto) {
  kind(Kind::Concept);
  str(concepto);
}

void Encoder::failed(std::string_view message) {
  kind(Kind::Failed);
  str(message);
}

// One write may take only part of the buffer: if 65536 of 100000 bytes go, the next starts there
// with 34464 left. A full pipe makes it wait until the merge reads.
bool Encoder::flush() {
  size_t done = 0;
  while (done < buf_.size()) {
    const ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  buf_.clear();
  return true;
}

// Uses up what is buffered before it refills: with 3 bytes left and 8 wanted, it copies 3, reads,
// then copies 5.
bool Decoder::take_reading(void* out, size_t n) {
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    if (at_ == end_) {
      ssize_t got;
      do got = ::read(fd_, buf_, sizeof buf_);
      while (got < 0 && errno == EINTR);
      // Zero means that every write end is closed; out may already be partly filled.
      if (got <= 0) return false;
      at_ = 0;
      end_ = static_cast<size_t>(got);
    }
    const size_t k = std::min(n, end_ - at_);
    std::memcpy(p, buf_ + at_, k);
    at_ += k;
    p += k;
    n -= k;
  }
  return true;
}

}  // namespace kuota::payroll
