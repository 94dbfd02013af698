// payroll/projector.cpp: a payroll type's loans projected over the database.
#include "projector.hpp"

#include <cmath>
#include <limits>

namespace kuota::payroll {
namespace {

// read_loan() reads these columns by position, 0 to 8, so a change to the list or its order must
// be made there too. open() appends a WHERE for each way of finding a loan.
constexpr const char* kLoanColumns =
    "SELECT rowid, Prestamo, Empleado, Concepto, F_Prestamo, Monto_T, Acum_Pag, Dias_Abono,"
    " F_Ult_Abono FROM MSP";

}  // namespace

// Fills the object in the order its parts need each other: the periods, then the run read for the
// first of them, then the calls made over that run. A failure returns before `p` is handed out.
Result<std::unique_ptr<Projector>> Projector::open(Db& db, const RunSetup& setup,
                                                   std::string_view tipo_nomina) {
  std::unique_ptr<Projector> p(new Projector(db, setup));
  auto periods = read_type_periods(db, tipo_nomina);
  if (!periods.ok()) return periods.status();
  if (periods->empty())
    return Status::Error(db.path() + ": CPR has no period of payroll type \"" +
                         std::string(tipo_nomina) + "\" with valid dates");
  p->periods_ = std::move(*periods);

  auto tnm = Stmt::prepare(db, "SELECT Dias_Periodo FROM TNM WHERE Codigo = ?1");
  if (!tnm.ok()) return tnm.status();
  tnm->bind(1, tipo_nomina);
  auto found = tnm->step();
  if (!found.ok()) return found.status();
  p->dias_periodo_ = *found ? tnm->real(0) : std::numeric_limits<double>::quiet_NaN();
  tnm->reset();

  for (auto [stmt, sql] :
       {std::pair{&p->by_prestamo_, std::string(kLoanColumns) + " WHERE Prestamo = ?1"},
        std::pair{&p->by_rowid_, std::string(kLoanColumns) + " WHERE rowid = ?1"},
        std::pair{&p->last_salary_,
                  std::string("SELECT max(Fecha) FROM HSL WHERE Empleado = ?1")}}) {
    auto s = Stmt::prepare(db, sql.c_str());
    if (!s.ok()) return s.status();
    stmt->emplace(std::move(*s));
  }

  auto run = read_run(db, p->periods_.front(), p->setup_, nullptr);
  if (!run.ok()) return run.status();
  p->run_.emplace(std::move(*run));
  // The handler keeps the raw pointer because `p` is a local that is moved from on return, while
  // the object it owns stays at the same address.
  Projector* self = p.get();
  p->events_.notice = [self](const standin::Notice& n, std::string_view prestamo) {
    return self->setup_.on_notice ? self->setup_.on_notice(n, prestamo)
                                  : standin::Answer::Continue;
  };
  p->calls_ = std::make_unique<LoanCalls>(db, *p->run_, p->events_);
  if (Status s = p->calls_->set_up(); !s.ok()) return s;
  return p;
}

Projector::~Projector() = default;

// Needs a statement that has just stepped onto a row. The columns are read into the loan before
// the reset, and a date that iso_day() cannot give becomes 0.
Result<LoanState> Projector::read_loan(Stmt& s) {
  LoanState l;
  l.rowid = s.integer(0);
  l.prestamo = s.text(1);
  l.empleado = s.text(2);
  l.concepto = s.text(3);
  l.f_prestamo = s.iso_day(4).value_or(0);
  l.monto_t = s.real(5);
  l.acum_pag = s.real(6);
  l.dias_abono = s.integer(7);
  l.f_ult_abono = s.iso_day(8).value_or(0);
  s.reset();
  return l;
}

Result<LoanState> Projector::loan(std::string_view prestamo) {
  Stmt& s = *by_prestamo_;
  s.bind(1, prestamo);
  auto row = s.step();
  if (!row.ok()) return row.status();
  if (!*row)
    return Status::Error(db_.path() + ": there is no loan \"" + std::string(prestamo) +
                         "\" in MSP");
  return read_loan(s);
}

Result<LoanState> Projector::loan_at(int64_t rowid) {
  Stmt& s = *by_rowid_;
  s.bind(1, rowid);
  auto row = s.step();
  if (!row.ok()) return row.status();
  if (!*row) return Status::Error(db_.path() + ": a loan of MSP vanished");
  return read_loan(s);
}

Result<Projection> Projector::project(const LoanState& loan, size_t first, size_t max_rows) {
  ProjectionLimits limits;
  limits.max_rows = max_rows;
  Stmt& s = *last_salary_;
  s.bind(1, std::string_view(loan.empleado));
  auto row = s.step();
  if (!row.ok()) return row.status();
  // max() without GROUP BY yields a row even over no records, holding NULL, so a row found here
  // does not mean that there is a date.
  limits.settled_after = *row ? s.iso_day(0).value_or(0) : 0;
  s.reset();
  PeriodsAhead ahead(periods_, first, dias_periodo_);
  // Qualified because the plain name would find this member function and not the free project()
  // with the projection loop.
  return payroll::project(*calls_, loan, ahead, limits);
}

// Searches from the last period back: with periods 0 and 1 of five posted, it tests 4, 3, 2 and 1
// and returns 2. An unposted period before a posted one is passed over. The result is 0 when none
// is posted.
Result<size_t> first_after_posted(Db& db, const std::vector<Period>& periods) {
  auto has = db.has_table("POSTEO");
  if (!has.ok()) return has.status();
  // SQLite refuses to prepare a statement that names a missing table, so POSTEO is mentioned only
  // when it exists.
  auto s = Stmt::prepare(db, *has ? "SELECT EXISTS (SELECT 1 FROM TAB_N WHERE Periodo = ?1)"
                                    " OR EXISTS (SELECT 1 FROM POSTEO WHERE Periodo = ?1)"
                                  : "SELECT EXISTS (SELECT 1 FROM TAB_N WHERE Periodo = ?1)");
  if (!s.ok()) return s.status();
  for (size_t i = periods.size(); i-- > 0;) {
    s->bind(1, std::string_view(periods[i].periodo));
    auto row = s->step();
    if (!row.ok()) return row.status();
    const bool posted = *row && s->integer(0) != 0;
    s->reset();
    if (posted) return i + 1;
  }
  return size_t{0};
}

Result<std::string> employee_type(Db& db, std::string_view empleado) {
  auto s = Stmt::prepare(db, "SELECT Tipo_Nomina FROM EMP WHERE Empleado = ?1");
  if (!s.ok()) return s.status();
  s->bind(1, empleado);
  auto row = s->step();
  if (!row.ok()) return row.status();
  if (!*row)
    return Status::Error(db.path() + ": the loan's employee \"" + std::string(empleado) +
                         "\" is not in EMP");
  // Copied, as the statement that holds the text ends with this function.
  return std::string(s->text(0));
}

}  // namespace kuota::payroll
