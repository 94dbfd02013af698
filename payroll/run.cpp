// payroll/run.cpp: the run loop over the loans of a period.
#include "run.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <kuota/records.hpp>
#include <kuota/text.hpp>
#include <limits>

#include "files.hpp"

namespace kuota::payroll {
namespace {

namespace si = kuota::standin;

int32_t day_of(const Stmt& s, int col) {
  if (s.is_null(col)) return 0;
  return si::parse_iso_date(s.text(col)).value_or(0);
}

int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

std::string_view entry_code(std::string_view code) {
  return code.substr(0, std::min<size_t>(code.size(), rec::tab_n::Concepto.width - 1));
}

// The installment is the entry under the loan's concept, the interest the one under its
// interest concept, as the entry field holds them. When both codes hold the same there, a lone
// entry cannot be told apart; it is taken as the installment.
void classify(LoanResult& r, std::string_view concepto, std::string_view cpto_interes) {
  const std::string_view c = entry_code(concepto), i = entry_code(cpto_interes);
  for (int n = 0; n < static_cast<int>(r.entries.size()); ++n) {
    if (r.cuota < 0 && r.entries[n].concepto == c)
      r.cuota = n;
    else if (r.interes < 0 && r.entries[n].concepto == i)
      r.interes = n;
  }
}

// Fills the calling thread's TNM:RECORD with the payroll type `codigo` of `tnm`, or clears it.
void load_tnm(const si::FileSource& tnm, std::string_view codigo, unsigned char* rec) {
  std::memset(rec, 0, rec::tnm::kSize);
  text::put_cstring(rec, rec::tnm::Codigo, codigo);
  if (!tnm.fetch(rec)) std::memset(rec, 0, rec::tnm::kSize);
}

}  // namespace

Result<Period> read_period(Db& db, std::string_view periodo) {
  auto s = Stmt::prepare(db,
                         "SELECT Periodo, Tipo_Nomina, F_Inicial, F_Final FROM CPR "
                         "WHERE Periodo = ?1");
  if (!s.ok()) return s.status();
  s->bind(1, periodo);
  auto row = s->step();
  if (!row.ok()) return row.status();
  if (!*row)
    return Status::Error(db.path() + ": there is no period \"" + std::string(periodo) +
                         "\" in CPR");
  Period p;
  p.periodo = s->text(0);
  p.tipo_nomina = s->text(1);
  p.f_inicial = day_of(*s, 2);
  p.f_final = day_of(*s, 3);
  return p;
}

Status liquidate(Db& db, const Period& period, const RunSetup& setup,
                 const std::function<Status(const LoanResult&)>& sink) {
  auto count = Stmt::prepare(db,
                             "SELECT count(*) FROM MSP M JOIN EMP E ON E.Empleado = M.Empleado "
                             "WHERE E.Tipo_Nomina = ?1");
  if (!count.ok()) return count.status();
  count->bind(1, period.tipo_nomina);
  auto counted = count->step();
  if (!counted.ok()) return counted.status();
  const size_t total = static_cast<size_t>(count->integer(0));
  count->reset();

  auto loans = Stmt::prepare(
      db,
      "SELECT M.rowid, M.Prestamo, M.Empleado, M.Concepto, M.F_Prestamo, M.Monto_T, M.Acum_Pag,"
      " M.Dias_Abono, M.F_Ult_Abono, C.Concepto IS NOT NULL, C.Cpto_Interes"
      " FROM MSP M JOIN EMP E ON E.Empleado = M.Empleado"
      " LEFT JOIN CMP C ON C.Concepto = M.Concepto"
      " WHERE E.Tipo_Nomina = ?1 ORDER BY M.Prestamo");
  if (!loans.ok()) return loans.status();
  loans->bind(1, period.tipo_nomina);

  const si::FileId ids[] = {si::FileId::EMP, si::FileId::HSL, si::FileId::TNM};
  std::shared_ptr<si::FileSource> files[3];
  for (int i = 0; i < 3; ++i) {
    auto f = load_file(db, ids[i]);
    if (!f.ok()) return f.status();
    files[i] = std::move(*f);
  }
  auto library = DbLibrary::create(db);
  if (!library.ok()) return library.status();

  si::reset();
  for (int i = 0; i < 3; ++i) si::set_file(ids[i], files[i]);
  si::set_library(*library);

  std::string current;  // the loan of the call in progress, for the notice handler
  si::set_notice_handler([&setup, &current](const si::Notice& n) {
    return setup.on_notice ? setup.on_notice(n, current) : si::Answer::Continue;
  });
  si::set_end_handler([&db, &setup] {
    if (!sqlite3_get_autocommit(db.handle()))
      sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    if (setup.on_end) setup.on_end();
    std::_Exit(kEndedStatus);
  });
  // The host forgets this run's files, library and handlers however the run ends.
  struct Restore {
    ~Restore() { si::reset(); }
  } restore;

  unsigned char tnm_image[rec::tnm::kSize];
  load_tnm(*files[2], period.tipo_nomina, tnm_image);
  text::put_cstring(DICNOM_GLO_PATHDLL, setup.pathdll);

  size_t done = 0;
  if (setup.on_progress) setup.on_progress(0, total);
  for (;;) {
    auto row = loans->step();
    if (!row.ok()) return row.status();
    if (!*row) break;
    const Stmt& s = *loans;
    LoanResult r;
    r.rowid = s.integer(0);
    r.prestamo = s.text(1);
    r.empleado = s.text(2);
    const std::string concepto(s.text(3));
    const std::string cpto_interes = s.integer(9) ? std::string(s.text(10)) : std::string();
    r.acum_pag = s.real(6);
    r.f_ult_abono = day_of(s, 8);

    unsigned char* msp = si::buffer(si::Rec::MSP).data();
    std::memset(msp, 0, rec::msp::kSize);
    text::put_cstring(msp, rec::msp::Empleado, r.empleado);
    text::put_cstring(msp, rec::msp::Prestamo, r.prestamo);
    kh_day_to_date(day_of(s, 4), rec::date_at(msp, rec::msp::F_Prestamo));
    rec::put_real(msp, rec::msp::Monto_T, s.real(5));
    rec::put_real(msp, rec::msp::Acum_Pag, r.acum_pag);
    rec::put_long(msp, rec::msp::Dias_Abono, clamp32(s.integer(7)));
    kh_day_to_date(r.f_ult_abono, rec::date_at(msp, rec::msp::F_Ult_Abono));

    unsigned char* cpr = si::buffer(si::Rec::CPR).data();
    std::memset(cpr, 0, rec::cpr::kSize);
    kh_day_to_date(period.f_inicial, rec::date_at(cpr, rec::cpr::F_Inicial));
    kh_day_to_date(period.f_final, rec::date_at(cpr, rec::cpr::F_Final));

    unsigned char* cmp = si::buffer(si::Rec::CMP).data();
    std::memset(cmp, 0, rec::cmp::kSize);
    if (s.integer(9)) {
      text::put_cstring(cmp, rec::cmp::Concepto, concepto);
      text::put_cstring(cmp, rec::cmp::Cpto_Interes, cpto_interes);
    }

    std::memcpy(si::buffer(si::Rec::TNM).data(), tnm_image, rec::tnm::kSize);
    std::memset(si::buffer(si::Rec::EMP).data(), 0, rec::emp::kSize);
    std::memset(si::buffer(si::Rec::HSL).data(), 0, rec::hsl::kSize);
    std::memset(si::tab_n_buffer().data(), 0, rec::tab_n::kSize);

    kh_day_to_date(period.f_inicial, DICNOM_GLO_F_INICIAL);
    kh_day_to_date(period.f_final, DICNOM_GLO_F_FINAL);
    text::put_cstring(DICNOM_GLO_MONEDA, "");
    DICNOM_GLO_SALARIO = 0;

    si::clear_queue();
    (*library)->set_current(r.prestamo, concepto, s.real(5), r.acum_pag);
    current = r.prestamo;
    const int32_t rc = kh_call_module(setup.module_file.c_str(), "KUOTA@F");
    if (rc != KH_CALL_OK)
      return Status::Error("cannot call KUOTA@F in " + setup.module_file + ": " +
                           si::call_result_text(rc) + " (code " + std::to_string(rc) + ")");
    if (Status f = (*library)->take_failure(); !f.ok()) return f;

    for (const si::Entry& e : si::queue_entries())
      r.entries.push_back({std::string(text::cstring(e.data(), rec::tab_n::Concepto)),
                           rec::get_real(e.data(), rec::tab_n::Valor)});
    r.f_ult_abono_after = kh_date_to_day(rec::date_at(msp, rec::msp::F_Ult_Abono));
    classify(r, s.integer(9) ? concepto : std::string(), cpto_interes);

    if (Status st = sink(r); !st.ok()) return st;
    ++done;
    if (setup.on_progress) setup.on_progress(done, total);
  }
  return Status::Ok();
}

}  // namespace kuota::payroll
