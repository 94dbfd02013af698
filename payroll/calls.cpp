// payroll/calls.cpp: the calls of one share of a run's loans.
#include "calls.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <kuota/records.hpp>
#include <kuota/text.hpp>
#include <limits>

#include "library.hpp"

namespace kuota::payroll {
namespace {

namespace si = kuota::standin;

// Walks the MSP rows of a share and turns each loan of the period into one call of the payroll
// module. A row goes to the check first, if there is one, then is filtered by its employee; what
// remains is copied into a loan state, from which the host's buffers and globals are filled before
// the call. The queue entries the module leaves become the result handed to the loan event. Those
// buffers are process-wide and rewritten for each call, so a result must be gathered before the
// next call starts.
int32_t day_of(const Stmt& s, int col) {
  return s.iso_day(col).value_or(0);  // NULL and text that is not a date: 0
}

// Limits a 64-bit count to what a 32-bit field holds: 3000000000 becomes 2147483647 instead of
// wrapping to a negative number.
int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Cuts a code to the field's width less the byte of its terminating null, so that a long code
// still compares equal to the shortened one in a queue entry.
std::string_view entry_code(std::string_view code) {
  return code.substr(0, std::min<size_t>(code.size(), rec::tab_n::Concepto.width - 1));
}

// The installment is the row under the loan's concept, the interest the one under its
// interest concept, as the entry field holds them. When both codes hold the same there, a lone
// row cannot be told apart; it is taken as the installment.
void classify(LoanResult& r, std::string_view concepto, std::string_view cpto_interes) {
  const std::string_view c = entry_code(concepto), i = entry_code(cpto_interes);
  for (int n = 0; n < static_cast<int>(r.rows.size()); ++n) {
    // The first match of each kind wins, and both indexes must be -1 on entry. When both codes are
    // equal, the first such row becomes the installment and the second the interest.
    if (r.cuota < 0 && r.rows[n].concepto == c)
      r.cuota = n;
    else if (r.interes < 0 && r.rows[n].concepto == i)
      r.interes = n;
  }
}

// The columns before rowid are those the check examines.
constexpr const char* kLoanColumns =
    "SELECT Prestamo, Empleado, Concepto, F_Prestamo, Monto_T, Acum_Pag, Dias_Abono,"
    " F_Ult_Abono, rowid FROM MSP";

}  // namespace

// Only references are kept, so all three arguments must outlive this object. No call may be made
// before set_up() has succeeded.
LoanCalls::LoanCalls(Db& db, const RunData& run, const Events& events)
    : db_(db), run_(run), events_(events) {}

// The handlers given to the host capture this object, so they must not outlast it.
LoanCalls::~LoanCalls() {
  si::reset();
}

Status LoanCalls::set_up() {
  // Made before the host is touched: a failure here leaves the host as it was.
  auto library = DbLibrary::create(db_);
  if (!library.ok()) return library.status();
  library_ = std::move(*library);
  const RunFiles& f = run_.files;
  // Must come before the settings below, since it would discard them.
  si::reset();
  si::set_file(si::FileId::EMP, f.emp);
  si::set_file(si::FileId::HSL, f.hsl);
  si::set_file(si::FileId::TNM, f.tnm);
  si::set_library(library_);
  hand_notices_on();
  si::set_end_handler([this] {
    // Autocommit is off while a transaction is open; that one is rolled back before the process
    // ends.
    if (!sqlite3_get_autocommit(db_.handle()))
      sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    if (run_.setup.on_end) run_.setup.on_end();
    std::abort();  // on_end ends the process
  });

  // TNM:RECORD: the period's payroll type, or cleared when TNM has none.
  std::memset(tnm_image_, 0, sizeof tnm_image_);
  // The image serves first as the key of the lookup and then as the place the record is read into.
  text::put_cstring(tnm_image_, rec::tnm::Codigo, run_.period.tipo_nomina);
  // Without a match the key must be wiped too, or the module would see a payroll type that TNM
  // lacks.
  if (!f.tnm->fetch(tnm_image_)) std::memset(tnm_image_, 0, sizeof tnm_image_);
  set_period(run_.period);
  text::put_cstring(DICNOM_GLO_PATHDLL, run_.setup.pathdll);
  // Salary modules are loaded from that folder and nowhere else.
  si::set_module_folder(run_.setup.pathdll);
  return Status::Ok();
}

// Changes only the stored image. The host's record and globals take the new dates when the next
// call fills its buffers.
void LoanCalls::set_period(const Period& period) {
  // Its dates are also those of GLO:F_INICIAL and GLO:F_FINAL.
  std::memset(cpr_image_, 0, sizeof cpr_image_);
  kh_day_to_date(period.f_inicial, rec::date_at(cpr_image_, rec::cpr::F_Inicial));
  kh_day_to_date(period.f_final, rec::date_at(cpr_image_, rec::cpr::F_Final));
}

Status LoanCalls::call(const LoanState& loan, LoanResult& r) {
  const auto found = run_.concepts.find(loan.concepto);
  return call(loan, found != run_.concepts.end() ? &found->second : nullptr, r);
}

// The record buffers and globals of one loan's call, as the payroll database contract sets
// them.
void LoanCalls::fill_buffers(const LoanState& loan, const std::string* cpto_interes) {
  unsigned char* msp = si::buffer(si::Rec::MSP).data();
  // Each record is rebuilt from zeros, so nothing the module wrote during the previous loan's call
  // reaches this one.
  std::memset(msp, 0, rec::msp::kSize);
  text::put_cstring(msp, rec::msp::Empleado, loan.empleado);
  text::put_cstring(msp, rec::msp::Prestamo, loan.prestamo);
  kh_day_to_date(loan.f_prestamo, rec::date_at(msp, rec::msp::F_Prestamo));
  rec::put_real(msp, rec::msp::Monto_T, loan.monto_t);
  rec::put_real(msp, rec::msp::Acum_Pag, loan.acum_pag);
  rec::put_long(msp, rec::msp::Dias_Abono, clamp32(loan.dias_abono));
  kh_day_to_date(loan.f_ult_abono, rec::date_at(msp, rec::msp::F_Ult_Abono));

  std::memcpy(si::buffer(si::Rec::CPR).data(), cpr_image_, rec::cpr::kSize);

  unsigned char* cmp = si::buffer(si::Rec::CMP).data();
  std::memset(cmp, 0, rec::cmp::kSize);
  // A concept absent from CMP leaves the whole record zeroed, its own code included.
  if (cpto_interes) {
    text::put_cstring(cmp, rec::cmp::Concepto, loan.concepto);
    text::put_cstring(cmp, rec::cmp::Cpto_Interes, *cpto_interes);
  }

  std::memcpy(si::buffer(si::Rec::TNM).data(), tnm_image_, rec::tnm::kSize);
  std::memset(si::buffer(si::Rec::EMP).data(), 0, rec::emp::kSize);
  std::memset(si::buffer(si::Rec::HSL).data(), 0, rec::hsl::kSize);
  std::memset(si::tab_n_buffer().data(), 0, rec::tab_n::kSize);

  // The globals are copied from the same image as CPR:RECORD, so the two cannot disagree at the
  // start of a call.
  std::memcpy(DICNOM_GLO_F_INICIAL, rec::date_at(cpr_image_, rec::cpr::F_Inicial), 4);
  std::memcpy(DICNOM_GLO_F_FINAL, rec::date_at(cpr_image_, rec::cpr::F_Final), 4);
  text::put_cstring(DICNOM_GLO_MONEDA, "");
  DICNOM_GLO_SALARIO = 0;
  library_->set_current(loan.prestamo, loan.concepto, loan.monto_t, loan.acum_pag);
}

// `cpto_interes`: the loan's concept's, or null when CMP has no such concept.
Status LoanCalls::call(const LoanState& loan, const std::string* cpto_interes, LoanResult& r) {
  // The loan's values are stored before anything can fail, so even a failed call's result tells
  // which loan it was.
  r.rowid = loan.rowid;
  r.prestamo.assign(loan.prestamo);
  r.empleado.assign(loan.empleado);
  r.monto_t = loan.monto_t;
  r.acum_pag = loan.acum_pag;
  r.f_ult_abono = loan.f_ult_abono;
  r.rows.clear();
  // -1 means that no such row was found; classify() relies on this start, because the result
  // object is reused from loan to loan.
  r.cuota = r.interes = -1;
  fill_buffers(loan, cpto_interes);
  // Otherwise the entries of the previous loan would be gathered again as this one's.
  si::clear_queue();
  current_.assign(loan.prestamo);
  const std::string& module = run_.setup.module_file;
  int32_t rc;
  // The clock is read only when times are wanted, and it spans just the module call, not the
  // filling of buffers or the gathering of rows.
  if (CallTimes* t = run_.setup.call_times) {
    const auto start = std::chrono::steady_clock::now();
    rc = kh_call_module(module.c_str(), "KUOTA@F");
    t->nanoseconds += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                             start)
            .count());
    ++t->calls;
  } else {
    rc = kh_call_module(module.c_str(), "KUOTA@F");
  }
  if (rc != KH_CALL_OK)
    return Status::Error("cannot call KUOTA@F in " + module + ": " + si::call_result_text(rc) +
                         " (code " + std::to_string(rc) + ")");
  // The return code tells only whether the module could be called. A failure of the library during
  // the call is asked for separately, before any row is gathered.
  if (Status f = library_->take_failure(); !f.ok()) return f;
  for (const si::Entry& e : si::queue_entries())
    r.rows.push_back({std::string(text::cstring(e.data(), rec::tab_n::Concepto)),
                      rec::get_real(e.data(), rec::tab_n::Valor)});
  const unsigned char* msp = si::buffer(si::Rec::MSP).data();
  // Read from the record buffer after the call, so it shows a date the module changed; f_ult_abono
  // keeps the one from before.
  r.f_ult_abono_after = kh_date_to_day(rec::date_at(msp, rec::msp::F_Ult_Abono));
  classify(r, cpto_interes ? std::string_view(loan.concepto) : std::string_view(),
           cpto_interes ? std::string_view(*cpto_interes) : std::string_view());
  return Status::Ok();
}

Status LoanCalls::call_witnessed(const LoanState& loan, LoanResult& r, Witnessed& w) {
  // The wrapper stands in front of the normal library for this one call and collects the answers
  // given through it.
  auto library = std::make_shared<si::EvidenceLibrary>(library_);
  si::set_library(library);
  Status s = Status::Ok();
  {
    si::Evidence evidence;
    evidence.install();
    s = call(loan, r);
    w.notices = evidence.notices();
    w.salary_modules.clear();
    // Depth 0 is the call of KUOTA@F itself; only those made from within it are kept.
    for (const si::ModuleCall& m : evidence.module_calls())
      if (m.depth > 0) w.salary_modules.push_back(m);
  }
  w.answers = library->take_answers();
  // Taken from the stored image, which the module cannot have altered through its record buffer.
  w.dias_periodo = rec::get_real(tnm_image_, rec::tnm::Dias_Periodo);
  // The normal library and notice handler are put back whether or not the call succeeded, so later
  // calls run as usual.
  si::set_library(library_);
  hand_notices_on();
  return s;
}

void LoanCalls::hand_notices_on() {
  si::set_notice_handler([this](const si::Notice& n) {
    // The loan is looked up when the notice arrives, so one handler serves every call. With no
    // notice event set, the module is told to continue.
    return events_.notice ? events_.notice(n, current_) : si::Answer::Continue;
  });
}

// The calls of a share: each MSP row examined and, when it is a loan of the period, called.
class ShareCalls {
 public:
  ShareCalls(Db& db, const RunData& run, RunCheck* check, const Events& events)
      : calls_(db, run, events), run_(run), check_(check), events_(events) {}
  Status set_up() {
    // The check gets the salary history and the period's end before it sees the first MSP row.
    if (check_) check_->history(run_.files.hsl.get(), run_.period.f_final);
    return calls_.set_up();
  }
  Status row(const Stmt& s);

 private:
  LoanCalls calls_;
  const RunData& run_;
  RunCheck* check_;
  const Events& events_;
  LoanState loan_;  // one for every loan, so that its text keeps its room
  LoanResult r_;
};

Status ShareCalls::row(const Stmt& s) {
  const Employees& employees = *run_.files.employees;
  // Only a text value can match; a number or NULL in the column counts as no employee found.
  const Employees::Found employee =
      s.type(1) == SQLITE_TEXT ? employees.find(s.text(1)) : Employees::Found::No;
  loan_.concepto.assign(s.text(2));
  // The concept follows the same rule: a value that is not text has no CMP record, whatever it
  // looks like when read as text.
  const auto found =
      s.type(2) == SQLITE_TEXT ? run_.concepts.find(loan_.concepto) : run_.concepts.end();
  const bool has_cmp = found != run_.concepts.end();
  // A loan whose employee has another payroll type is outside the check's scope, but one whose
  // employee does not exist is still examined.
  if (check_ && employee != Employees::Found::OtherType)
    check_->msp(s, employee != Employees::Found::No, has_cmp, run_.has_tnm,
                [this] { return "\"" + run_.period.tipo_nomina + "\""; });
  // Comes after the check, so a run with calls switched off still examines its rows.
  if (employee != Employees::Found::OfPeriod || !run_.setup.calls) return Status::Ok();
  loan_.rowid = s.integer(8);
  loan_.prestamo.assign(s.text(0));
  loan_.empleado.assign(s.text(1));
  loan_.f_prestamo = day_of(s, 3);
  loan_.monto_t = s.real(4);
  loan_.acum_pag = s.real(5);
  loan_.dias_abono = s.integer(6);
  loan_.f_ult_abono = day_of(s, 7);
  // Passes on the concept already found above, which spares a second lookup.
  if (Status st = calls_.call(loan_, has_cmp ? &found->second : nullptr, r_); !st.ok()) return st;
  // The result object is overwritten by the next loan, so a handler must copy what it wants to
  // keep.
  return events_.loan(r_);
}

namespace {

// Steps through the rows of `q`, each handed to `calls`.
Status each_loan(Stmt& q, ShareCalls& calls) {
  for (;;) {
    auto row = q.step();
    if (!row.ok()) return row.status();
    if (!*row) return Status::Ok();
    if (Status st = calls.row(q); !st.ok()) return st;
  }
}

}  // namespace

Status call_share(Db& db, const RunData& run, const Share& share, RunCheck* check,
                  const Events& events) {
  // Its destructor resets the host on every return path below, early failures included.
  ShareCalls calls(db, run, check, events);
  if (Status s = calls.set_up(); !s.ok()) return s;
  if (!share.firsts) {  // every loan, in the order of Prestamo
    auto loans = Stmt::prepare(db, (std::string(kLoanColumns) + " ORDER BY Prestamo").c_str());
    if (!loans.ok()) return loans.status();
    return each_loan(*loans, calls);
  }
  // Each chunk taken read by itself (the last one has no end), then chunk_done.
  const bool by_rowid = share.rowids != nullptr;
  // Ranges are half open, so neighbours neither overlap nor leave a gap: with firsts A, F and M,
  // chunk 0 reads from A up to but not including F, and chunk 2 reads everything from M on.
  const std::string key = by_rowid ? "rowid" : "Prestamo";
  auto middle = Stmt::prepare(db, (std::string(kLoanColumns) + " WHERE " + key + " >= ?1 AND " +
                                   key + " < ?2 ORDER BY " + key)
                                      .c_str());
  if (!middle.ok()) return middle.status();
  auto last = Stmt::prepare(
      db, (std::string(kLoanColumns) + " WHERE " + key + " >= ?1 ORDER BY " + key).c_str());
  if (!last.ok()) return last.status();
  const std::vector<std::string>& firsts = *share.firsts;
  // Chunks are handed out by index and need not be consecutive, so both bounds are looked up anew
  // for each one.
  while (const std::optional<size_t> taken = share.take()) {
    const size_t c = *taken;
    const bool middle_chunk = c + 1 < firsts.size();
    Stmt& q = middle_chunk ? *middle : *last;
    if (by_rowid) {
      q.bind(1, (*share.rowids)[c]);
      if (middle_chunk) q.bind(2, (*share.rowids)[c + 1]);
    } else {
      q.bind(1, std::string_view(firsts[c]));
      if (middle_chunk) q.bind(2, std::string_view(firsts[c + 1]));
    }
    if (Status st = each_loan(q, calls); !st.ok()) return st;
    // Reached only when every row of the chunk succeeded; a failed loan ends the share without
    // this event.
    if (events.chunk_done) {
      if (Status st = events.chunk_done(); !st.ok()) return st;
    }
  }
  return Status::Ok();
}

}  // namespace kuota::payroll
