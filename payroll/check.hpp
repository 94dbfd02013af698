// payroll/check.hpp: the rules of rules.hpp applied in two scopes: a whole database, read by
// queries of its own (check_database), or the rows a run of one period reads, handed over as
// the run reads them (RunCheck). Reads only. Thread rule: the thread that owns the Db, except
// where a member says otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules.hpp"
#include "sqlite.hpp"
#include "standin/standin.hpp"

namespace kuota::payroll {

struct CheckScope {
  // Only the rows a run of this period reads (see RunCheck), found by queries; every row when
  // unset.
  std::optional<std::string> periodo;
  // GLO:PATHDLL of the run, to look for the salary modules that the salary history names.
  std::string pathdll;
};

// The problems of the rows in `scope`, in table order, each table in the order of its key.
// Fails only when the database cannot be read; a missing table or column is a problem, after
// which the rows are not examined.
Result<std::vector<Problem>> check_database(Db& db, const CheckScope& scope);

// Concept codes, exact as SQL compares them.
using ConceptSet = std::set<std::string, std::less<>>;

// The check of the rows a run of `periodo` reads: its CPR row, its payroll type, its employees,
// their salary history, its loans and any loan whose employee is missing, their concepts and
// parameters. EMP, HSL and MSP rows are handed over as the run reads them, so that those
// tables are read once; finish() reads the rest. Problems come in table order (within EMP,
// HSL and MSP in the order the rows were handed over). Every problem that blocks is kept, and
// the first `warnings_kept` warnings; the others are only counted (warnings_beyond()).
class RunCheck {
 public:
  static constexpr size_t kEveryWarning = SIZE_MAX;
  RunCheck(Db& db, std::string periodo, std::string pathdll, size_t warnings_kept = kEveryWarning);
  ~RunCheck();
  RunCheck(const RunCheck&) = delete;
  RunCheck& operator=(const RunCheck&) = delete;

  // Checks the tables and columns: false when some are missing, and then no row is examined
  // (rows handed over are ignored and finish() gives those problems).
  Result<bool> begin();
  void emp(const Stmt& s);  // columns Empleado, Tipo_Nomina
  // The Tipo_Nomina of an EMP row of another payroll type: finish() reports the employees of a
  // type that is in no TNM row.
  void emp_type(std::string_view tipo_nomina);
  // EMP rows handed over on `n` threads at once: emp(s, stream) and emp_type(t, stream) may be
  // called from one thread per stream; join_emp_streams() then puts the streams' problems, in
  // stream order, after those of the rows handed over before.
  void emp_streams(size_t n);
  void emp(const Stmt& s, size_t stream);
  void emp_type(std::string_view tipo_nomina, size_t stream);
  void join_emp_streams();
  void hsl(const Stmt& s);  // columns Empleado, Fecha, Salario, Usa_Dll, Moneda, Dll
  // HSL rows handed over on `n` threads at once, before it is known which are the period's:
  // hsl(s, stream, empleado) may be called from one thread per stream; keep_hsl_of() then
  // keeps the problems of the rows whose Empleado (exact text) is of the period.
  void hsl_streams(size_t n);
  void hsl(const Stmt& s, size_t stream, std::string_view empleado);
  void keep_hsl_of(const std::function<bool(std::string_view)>& of_period);
  // Whether the streams' rows have given any problem so far.
  bool hsl_streams_found() const;
  // The salary history the run reads (in key order) and the period's end: each loan's employee
  // with no record the module would take is then warned of, once. Before the loans.
  void history(const standin::FileSource* hsl, int32_t f_final);
  // A loan's row, with the facts of msp_rules().
  void msp(const Stmt& s, bool has_emp, bool has_cmp, bool has_tnm,
           const std::function<std::string()>& tipo_nomina);
  // Whether the tables, or the EMP and HSL rows handed over so far, have a problem that blocks
  // a posting.
  bool blocked_before_calls() const;
  // Checks TNM and CPR, and CMP and PARAMETROS for the concepts of the loans handed over, and
  // gives every problem that blocks and the first warnings_kept() warnings, in order.
  Result<std::vector<Problem>> finish();
  size_t warnings_kept() const { return warnings_kept_; }
  // After finish(): how many warnings it found past those it gave.
  size_t warnings_beyond() const { return beyond_; }

  // For a run whose MSP rows are checked in other processes: what they found and saw, and
  // what this one did. Their problems in the order of the rows (each process's of a chunk of
  // loans as that chunk is merged: take_msp_problems() gives those found since it was last
  // called); then each one's count of the warnings past them and the keys (HSL) of the
  // salary-history warnings among those, as msp_beyond() and msp_beyond_history() give them.
  // A salary-history warning that another process gave already is not counted again.
  void add_msp_problem(Problem p);
  void add_msp_beyond(size_t count, const std::vector<std::string>& history_keys);
  void add_concept(std::string_view concepto);
  std::vector<Problem> take_msp_problems() { return std::exchange(msp_, {}); }
  size_t msp_beyond() const { return msp_tally_.beyond; }
  const std::vector<std::string>& msp_beyond_history() const { return beyond_history_; }
  const ConceptSet& concepts() const { return concepts_; }

 private:
  struct Tagged {  // an HSL stream's problems, each with its row's Empleado
    std::vector<Problem> problems;
    std::vector<std::string> tags;
  };
  Status other_types_in_no_tnm();  // for finish()
  // An employee of a loan with no salary history the module would take, warned of once.
  void no_history(std::string_view empleado);
  Db& db_;
  std::string periodo_;
  SalaryModules modules_;
  size_t warnings_kept_;
  bool examine_ = true;
  std::vector<Problem> structure_, emp_, hsl_, msp_;
  WarningTally msp_tally_;  // of msp_
  size_t beyond_ = 0;       // finish()'s
  std::vector<Tagged> streams_;
  struct EmpStream {
    std::vector<Problem> problems;
    ConceptSet types;                   // emp_type()'s
    const std::string* last = nullptr;  // in types
  };
  std::vector<EmpStream> emp_streams_;
  ConceptSet concepts_;
  // The concepts added last, in concepts_: loans name a few again and again.
  std::array<const std::string*, 4> recent_concepts_{};
  ConceptSet other_types_;                     // emp_type()'s, exact
  const std::string* last_type_ = nullptr;     // in other_types_
  const standin::FileSource* history_ = nullptr;  // the salary history, in key order
  int32_t f_final_ = 0;
  std::string last_probed_;  // the employee of the last loan whose history was looked at
  // The keys of the employees warned of no salary history, by any process.
  std::set<std::string, std::less<>> history_keys_;
  std::vector<std::string> beyond_history_;  // keys of the msp_tally_.beyond warnings
};

}  // namespace kuota::payroll
