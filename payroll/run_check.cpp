// payroll/run_check.cpp: the check of the rows a run of one period reads (RunCheck).
#include <algorithm>
#include <kuota/parametros.hpp>
#include <utility>

#include "check_parts.hpp"
#include "period.hpp"

namespace kuota::payroll {
namespace {

// Adds a payroll type to `types`; employees come a type after another, so the last one added
// (`last`, in `types`) is at hand.
void note_type(ConceptSet& types, const std::string*& last, std::string_view tipo_nomina) {
  // Employees arrive grouped by type, so most calls end here without a search. `last` stays good
  // as `types` grows, since the set's elements do not move when others are added.
  if (last && *last == tipo_nomina) return;
  auto it = types.find(tipo_nomina);
  if (it == types.end()) it = types.emplace(tipo_nomina).first;
  last = &*it;
}

}  // namespace

// The folder of modules is probed once here, and both hsl() overloads judge their rows by the
// result. The MSP tally starts with the full allowance of warnings, the same number finish()
// applies again to the whole list.
RunCheck::RunCheck(Db& db, std::string periodo, std::string pathdll, size_t warnings_kept)
    : db_(db),
      periodo_(std::move(periodo)),
      modules_(probed(pathdll)),
      warnings_kept_(warnings_kept),
      msp_tally_{warnings_kept} {}
RunCheck::~RunCheck() = default;

// True means the caller should go on and hand over rows. With a structural problem it is false,
// and finish() then returns those problems alone.
Result<bool> RunCheck::begin() {
  if (Status s = check_structure(db_, structure_); !s.ok()) return s;
  examine_ = structure_.empty();
  return examine_;
}

void RunCheck::emp(const Stmt& s) {
  emp_rules(s, true, emp_);  // those whose type is in no TNM row: finish()
}
// Must come before the first emp() or emp_type() that names a stream, as these index the vector
// unchecked. Each stream writes only to its own slot; a second call discards what the slots held.
void RunCheck::emp_streams(size_t n) {
  emp_streams_.assign(n, {});
}
void RunCheck::emp(const Stmt& s, size_t stream) {
  emp_rules(s, true, emp_streams_[stream].problems);
}
void RunCheck::emp_type(std::string_view tipo_nomina, size_t stream) {
  EmpStream& e = emp_streams_[stream];
  note_type(e.types, e.last, tipo_nomina);
}
// Runs before blocked_before_calls() and finish(), which look at emp_ and not at the streams.
// Problems are appended in stream order, so the report does not depend on which stream ended
// first.
void RunCheck::join_emp_streams() {
  for (EmpStream& e : emp_streams_) {
    emp_.insert(emp_.end(), std::make_move_iterator(e.problems.begin()),
                std::make_move_iterator(e.problems.end()));
    // A type that other_types_ already has stays behind in e.types and goes with the clear()
    // below.
    other_types_.merge(e.types);
  }
  emp_streams_.clear();
}
void RunCheck::hsl(const Stmt& s) {
  hsl_rules(s, modules_, hsl_);
}
void RunCheck::hsl_streams(size_t n) {
  streams_.assign(n, {});
}
void RunCheck::hsl(const Stmt& s, size_t stream, std::string_view empleado) {
  Tagged& t = streams_[stream];
  hsl_rules(s, modules_, t.problems);
  // A row may add no problem or several, and each needs its employee as a tag. With 2 problems and
  // 2 tags before, a row that adds 3 brings the tags to 5, the last three being this employee.
  if (t.tags.size() < t.problems.size()) t.tags.resize(t.problems.size(), std::string(empleado));
}
// Stream rows are checked whether or not their employee is of the period; this drops the problems
// of the others. Call it once, after the streams' last row: the tags are gone afterwards, and
// another pass would index an empty vector.
void RunCheck::keep_hsl_of(const std::function<bool(std::string_view)>& of_period) {
  for (Tagged& t : streams_) {
    std::vector<Problem> kept;
    for (size_t i = 0; i < t.problems.size(); ++i)
      if (of_period(t.tags[i])) kept.push_back(std::move(t.problems[i]));
    t.problems = std::move(kept);
    t.tags.clear();
  }
}
bool RunCheck::hsl_streams_found() const {
  return std::any_of(streams_.begin(), streams_.end(),
                     [](const Tagged& t) { return !t.problems.empty(); });
}
// Only the pointer is kept, so `hsl` must outlive the msp() calls. Forgetting the last employee
// makes the first loan look at the new source.
void RunCheck::history(const standin::FileSource* hsl, int32_t f_final) {
  history_ = f_final > 0 ? hsl : nullptr;  // a period whose end is no date has an error of its own
  f_final_ = f_final;
  last_probed_.clear();
}
void RunCheck::msp(const Stmt& s, bool has_emp, bool has_cmp, bool has_tnm,
                   const std::function<std::string()>& tipo_nomina) {
  msp_rules(s, has_emp, has_cmp, has_tnm, tipo_nomina, msp_, &msp_tally_);
  // An employee's loans mostly come one after another: its history is looked at once.
  if (history_ && has_emp && s.type(1) == SQLITE_TEXT && s.text(1) != last_probed_) {
    // Copied, because the statement's text lasts only until its next step. For loans of A, A, B, A
    // the history is looked at for A, B and A again; no_history() stops a second warning for A.
    last_probed_.assign(s.text(1));
    if (!has_history(*history_, last_probed_, f_final_)) no_history(last_probed_);
  }
  if (s.type(2) == SQLITE_TEXT) add_concept(s.text(2));
}

void RunCheck::no_history(std::string_view empleado) {
  std::string key = quoted(empleado);  // as the warning names the employee
  // One warning per employee, however its loans are spread. The key has the same form as
  // Problem::key, so that add_msp_problem() recognizes an employee already reported here.
  if (!history_keys_.insert(key).second) return;
  if (msp_tally_.take())
    salary_history_rule(empleado, f_final_, msp_);
  else
    beyond_history_.push_back(std::move(key));
}

void RunCheck::emp_type(std::string_view tipo_nomina) {
  note_type(other_types_, last_type_, tipo_nomina);
}

Status RunCheck::other_types_in_no_tnm() {
  std::vector<std::string> codes;
  if (Status s = each_row(db_, "SELECT Codigo FROM TNM", nullptr,
                          [&](const Stmt& s) {
                            if (s.type(0) == SQLITE_TEXT) codes.emplace_back(s.text(0));
                          });
      !s.ok())
    return s;
  auto of_type = Stmt::prepare(
      db_, "SELECT Empleado, Tipo_Nomina FROM EMP WHERE Tipo_Nomina = ?1 ORDER BY Empleado");
  if (!of_type.ok()) return of_type.status();
  // Codes are compared with same_payroll_type(), not byte by byte, while the query takes the
  // type's exact text. The inner loop runs until no row is left, which resets the statement;
  // without that the next bind would be refused.
  for (const std::string& t : other_types_) {
    if (std::any_of(codes.begin(), codes.end(),
                    [&t](const std::string& c) { return same_payroll_type(t, c); }))
      continue;
    of_type->bind(1, std::string_view(t));
    for (;;) {
      auto row = of_type->step();
      if (!row.ok()) return row.status();
      if (!*row) break;
      emp_rules(*of_type, false, emp_);
    }
  }
  return Status::Ok();
}

// Only a salary-history warning can come from more than one process: those of the other rows
// are each of one MSP row, which one process reads.
namespace {
bool of_salary_history(const Problem& p) {
  return p.warning && p.table == "HSL";
}
}  // namespace

// Takes in a problem found by another process. An error is kept without using up the allowance; a
// warning past it is counted and dropped.
void RunCheck::add_msp_problem(Problem p) {
  if (of_salary_history(p) && !history_keys_.insert(p.key).second) return;
  if (!p.warning || msp_tally_.take()) msp_.push_back(std::move(p));
}
// With a count of 5 and two keys, one of them already known, beyond grows by 5 - 1 = 4. New keys
// are remembered, so a later report of the same employee is taken off too.
void RunCheck::add_msp_beyond(size_t count, const std::vector<std::string>& history_keys) {
  msp_tally_.beyond += count;
  for (const std::string& k : history_keys)
    if (!history_keys_.insert(k).second) --msp_tally_.beyond;  // counted by another process
}
void RunCheck::add_concept(std::string_view concepto) {
  for (const std::string* c : recent_concepts_)
    if (c && *c == concepto) return;
  auto it = concepts_.find(concepto);
  if (it == concepts_.end()) it = concepts_.emplace(concepto).first;
  // Shifts the recent concepts one place and drops the oldest: A, B, C becomes D, A, B when D
  // comes. Copying backward keeps the overlapping ranges from overwriting what is still to be
  // moved. A hit above changes no order.
  std::copy_backward(recent_concepts_.begin(), recent_concepts_.end() - 1, recent_concepts_.end());
  recent_concepts_[0] = &*it;
}

// Covers what is known before the loans are read: structure, EMP and HSL, the HSL streams
// included. MSP problems are left out.
bool RunCheck::blocked_before_calls() const {
  if (!examine_ || blocking(emp_) != 0 || blocking(hsl_) != 0) return true;
  return std::any_of(streams_.begin(), streams_.end(),
                     [](const Tagged& t) { return blocking(t.problems) != 0; });
}

// Call it once, after the last MSP row: the concepts those rows named select the CMP and
// PARAMETROS rows, and the gathered problems are moved out.
Result<std::vector<Problem>> RunCheck::finish() {
  if (!examine_) return std::move(structure_);
  std::vector<Problem> tnm, cmp, cpr, parametros;
  const auto wanted = [this](const Stmt& s) {
    return s.type(0) == SQLITE_TEXT && concepts_.count(s.text(0)) != 0;
  };
  // The list is evaluated from first to last, and each query runs even if an earlier one failed;
  // the loop below returns the first failure. other_types_in_no_tnm() adds to emp_, so it has to
  // run before emp_ is appended.
  const Status steps[] = {
      each_row(db_,
               "SELECT Codigo, Horas_Mes, Horas_Periodo, Dias_Periodo FROM TNM"
               " WHERE " TYPE_OF("Codigo") " = " PERIOD_TYPE " ORDER BY Codigo",
               &periodo_, [&](const Stmt& s) { tnm_rules(s, tnm); }),
      // Employees whose payroll type is in no TNM row may be meant for any period.
      other_types_in_no_tnm(),
      each_row(db_, "SELECT Concepto, Cpto_Interes FROM CMP ORDER BY Concepto", nullptr,
               [&](const Stmt& s) {
                 if (wanted(s)) cmp_rules(s, cmp);
               }),
      each_row(db_,
               "SELECT Periodo, Tipo_Nomina, F_Inicial, F_Final,"
               " " TYPE_OF("Tipo_Nomina") " IN " TNM_TYPES " FROM CPR"
                                          " WHERE Periodo = ?1 ORDER BY Periodo",
               &periodo_, [&](const Stmt& s) { cpr_rules(s, s.integer(4) != 0, cpr); }),
      each_row(db_, parametros_read("").c_str(), nullptr,
               [&](const Stmt& s) {
                 if (wanted(s)) parametros_rules(s, parametros);
               }),
      parameter_warnings(
          db_, [this](std::string_view c) { return concepts_.count(c) != 0; }, parametros),
  };
  for (const Status& s : steps)
    if (!s.ok()) return s;
  std::vector<Problem> all;
  const auto append = [&all](std::vector<Problem>& part) {
    all.insert(all.end(), std::make_move_iterator(part.begin()),
               std::make_move_iterator(part.end()));
  };
  append(emp_);
  append(tnm);
  append(hsl_);
  for (Tagged& t : streams_) append(t.problems);
  for (auto* part : {&cmp, &cpr, &msp_, &parametros}) append(*part);
  // The MSP warnings past those kept come after every one kept: before the other warnings
  // past the first warnings_kept_.
  WarningTally tally{warnings_kept_};
  // Errors stay and use none of the allowance. With 10 warnings kept, 14 in the list and 3 MSP
  // warnings already counted beyond, 4 are erased here and beyond_ becomes 7. The tally is
  // captured by reference because the algorithm may copy the predicate.
  std::erase_if(all, [&tally](const Problem& p) { return p.warning && !tally.take(); });
  beyond_ = tally.beyond + msp_tally_.beyond;
  return all;
}

}  // namespace kuota::payroll
