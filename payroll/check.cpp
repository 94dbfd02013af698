// payroll/check.cpp: the whole-database check and the check of a run's rows.
#include "check.hpp"

#include <kuota/parametros.hpp>
#include <map>
#include <mutex>
#include <utility>
#include <kuota/text.hpp>

namespace kuota::payroll {
namespace {

// Runs `sql` (with ?1 bound to `periodo`, NULL when there is none) and hands each row to
// `each`.
template <typename Each>
Status each_row(Db& db, const char* sql, const std::string* periodo, Each each) {
  auto s = Stmt::prepare(db, sql);
  if (!s.ok()) return s.status();
  if (periodo)
    s->bind(1, *periodo);
  else
    s->bind_null(1);
  for (;;) {
    auto row = s->step();
    if (!row.ok()) return row.status();
    if (!*row) return Status::Ok();
    each(*s);
  }
}

// Missing tables and columns.
Status check_structure(Db& db, std::vector<Problem>& out) {
  auto cols = Stmt::prepare(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  if (!cols.ok()) return cols.status();
  for (const TableColumns& t : kTables) {
    auto has = db.has_table(t.table);
    if (!has.ok()) return has.status();
    if (!*has) {
      out.push_back({t.table, "", "", "the table is missing"});
      continue;
    }
    for (const char* c : t.columns) {
      cols->bind(1, std::string_view(t.table)).bind(2, std::string_view(c));
      auto found = cols->step();
      if (!found.ok()) return found.status();
      cols->reset();
      if (!*found) out.push_back({t.table, "", c, "the column is missing"});
    }
  }
  return Status::Ok();
}

// The salary modules of a check, each probed once: the module call service confined to
// `pathdll` as during a run, a module loaded and its entry found without calling it. Probes
// may come from several threads at once.
SalaryModules probed(const std::string& pathdll) {
  struct Probes {
    std::mutex m;
    std::map<std::pair<std::string, std::string>, standin::ModuleLookup> seen;
  };
  auto probes = std::make_shared<Probes>();
  standin::set_module_folder(pathdll);
  return {pathdll, [probes](const std::string& file, const std::string& entry) {
            const std::lock_guard lock(probes->m);
            auto [it, fresh] = probes->seen.try_emplace({file, entry});
            if (fresh) it->second = standin::load_module(file, entry);
            return it->second;
          }};
}

// The PARAMETROS rows that the module reads (`scope`: more of the WHERE clause, or empty), in
// the order of their key.
std::string parametros_read(const char* scope) {
  std::string sql = "SELECT Concepto, Nombre, Valor FROM PARAMETROS WHERE Nombre IN (";
  for (const parametros::Parametro& p : parametros::kTodos)
    sql += std::string(&p == &parametros::kTodos[0] ? "'" : ", '") + p.nombre + "'";
  return sql + ")" + scope + " ORDER BY Concepto, Nombre";
}

}  // namespace

// Scope of the rows, for statements that bind the period as ?1 (NULL: every row).
#define PERIOD_TYPE "(SELECT Tipo_Nomina FROM CPR WHERE Periodo = ?1)"
#define PERIOD_EMPLOYEES "(SELECT Empleado FROM EMP WHERE Tipo_Nomina = " PERIOD_TYPE ")"
#define PERIOD_LOANS                                              \
  "(SELECT Prestamo FROM MSP WHERE Empleado IN " PERIOD_EMPLOYEES \
  " OR Empleado NOT IN (SELECT Empleado FROM EMP))"
#define PERIOD_CONCEPTS "(SELECT Concepto FROM MSP WHERE Prestamo IN " PERIOD_LOANS ")"

Result<std::vector<Problem>> check_database(Db& db, const CheckScope& scope) {
  std::vector<Problem> out;
  if (Status s = check_structure(db, out); !s.ok()) return s;
  if (!out.empty()) return out;
  const SalaryModules modules = probed(scope.pathdll);
  const std::string* periodo = scope.periodo ? &*scope.periodo : nullptr;
  const auto rows = [&](const char* sql, auto each) { return each_row(db, sql, periodo, each); };
  const Status steps[] = {
      rows("SELECT Empleado, Tipo_Nomina FROM EMP"
           " WHERE ?1 IS NULL OR Tipo_Nomina = " PERIOD_TYPE " ORDER BY Empleado",
           [&](const Stmt& s) { emp_rules(s, out); }),
      rows("SELECT Codigo, Horas_Mes, Horas_Periodo, Dias_Periodo FROM TNM"
           " WHERE ?1 IS NULL OR Codigo = " PERIOD_TYPE " ORDER BY Codigo",
           [&](const Stmt& s) { tnm_rules(s, out); }),
      rows("SELECT Empleado, Fecha, Salario, Usa_Dll, Moneda, Dll FROM HSL"
           " WHERE ?1 IS NULL OR Empleado IN " PERIOD_EMPLOYEES " ORDER BY Empleado, Fecha",
           [&](const Stmt& s) { hsl_rules(s, modules, out); }),
      rows("SELECT Concepto, Cpto_Interes FROM CMP"
           " WHERE ?1 IS NULL OR Concepto IN " PERIOD_CONCEPTS " ORDER BY Concepto",
           [&](const Stmt& s) { cmp_rules(s, out); }),
      rows("SELECT Periodo, Tipo_Nomina, F_Inicial, F_Final,"
           " EXISTS (SELECT 1 FROM TNM WHERE Codigo = CPR.Tipo_Nomina) FROM CPR"
           " WHERE ?1 IS NULL OR Periodo = ?1 ORDER BY Periodo",
           [&](const Stmt& s) { cpr_rules(s, s.integer(4) != 0, out); }),
      rows("SELECT M.Prestamo, M.Empleado, M.Concepto, M.F_Prestamo, M.Monto_T, M.Acum_Pag,"
           " M.Dias_Abono, M.F_Ult_Abono, E.Empleado IS NOT NULL,"
           " EXISTS (SELECT 1 FROM CMP WHERE Concepto = M.Concepto), E.Tipo_Nomina,"
           " EXISTS (SELECT 1 FROM TNM WHERE Codigo = E.Tipo_Nomina)"
           " FROM MSP M LEFT JOIN EMP E ON E.Empleado = M.Empleado"
           " WHERE ?1 IS NULL OR E.Empleado IS NULL OR E.Tipo_Nomina = " PERIOD_TYPE
           " ORDER BY M.Prestamo",
           [&](const Stmt& s) {
             msp_rules(s, s.integer(8) != 0, s.integer(9) != 0, s.integer(11) != 0,
                       [&s] { return shown(s, 10); }, out);
           }),
      rows(parametros_read(" AND (?1 IS NULL OR Concepto IN " PERIOD_CONCEPTS ")").c_str(),
           [&](const Stmt& s) { parametros_rules(s, out); }),
  };
  for (const Status& s : steps)
    if (!s.ok()) return s;
  return out;
}

RunCheck::RunCheck(Db& db, std::string periodo, std::string pathdll)
    : db_(db), periodo_(std::move(periodo)), modules_(probed(pathdll)) {}
RunCheck::~RunCheck() = default;

Result<bool> RunCheck::begin() {
  if (Status s = check_structure(db_, structure_); !s.ok()) return s;
  examine_ = structure_.empty();
  return examine_;
}

void RunCheck::emp(const Stmt& s) {
  emp_rules(s, emp_);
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
  t.tags.resize(t.problems.size(), std::string(empleado));
}
void RunCheck::keep_hsl_of(const std::function<bool(std::string_view)>& of_period) {
  for (Tagged& t : streams_) {
    std::vector<Problem> kept;
    for (size_t i = 0; i < t.problems.size(); ++i)
      if (of_period(t.tags[i])) kept.push_back(std::move(t.problems[i]));
    t.problems = std::move(kept);
    t.tags.clear();
  }
}
void RunCheck::msp(const Stmt& s, bool has_emp, bool has_cmp, bool has_tnm,
                   const std::function<std::string()>& tipo_nomina) {
  msp_rules(s, has_emp, has_cmp, has_tnm, tipo_nomina, msp_);
  if (s.type(2) == SQLITE_TEXT) add_concept(s.text(2));
}

void RunCheck::add_msp_problem(Problem p) {
  msp_.push_back(std::move(p));
}
void RunCheck::add_concept(std::string_view concepto) {
  // Loans name a few concepts again and again: the last one added is at hand.
  if (last_concept_ && *last_concept_ == concepto) return;
  auto it = concepts_.find(concepto);
  if (it == concepts_.end()) it = concepts_.emplace(concepto).first;
  last_concept_ = &*it;
}

Result<std::vector<Problem>> RunCheck::finish() {
  if (!examine_) return std::move(structure_);
  std::vector<Problem> tnm, cmp, cpr, parametros;
  const auto wanted = [this](const Stmt& s) {
    return s.type(0) == SQLITE_TEXT && concepts_.count(s.text(0)) != 0;
  };
  const Status steps[] = {
      each_row(db_,
               "SELECT Codigo, Horas_Mes, Horas_Periodo, Dias_Periodo FROM TNM"
               " WHERE Codigo = (SELECT Tipo_Nomina FROM CPR WHERE Periodo = ?1) ORDER BY Codigo",
               &periodo_, [&](const Stmt& s) { tnm_rules(s, tnm); }),
      each_row(db_, "SELECT Concepto, Cpto_Interes FROM CMP ORDER BY Concepto", nullptr,
               [&](const Stmt& s) {
                 if (wanted(s)) cmp_rules(s, cmp);
               }),
      each_row(db_,
               "SELECT Periodo, Tipo_Nomina, F_Inicial, F_Final,"
               " EXISTS (SELECT 1 FROM TNM WHERE Codigo = CPR.Tipo_Nomina) FROM CPR"
               " WHERE Periodo = ?1 ORDER BY Periodo",
               &periodo_, [&](const Stmt& s) { cpr_rules(s, s.integer(4) != 0, cpr); }),
      each_row(db_, parametros_read("").c_str(), nullptr,
               [&](const Stmt& s) {
                 if (wanted(s)) parametros_rules(s, parametros);
               }),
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
  return all;
}

}  // namespace kuota::payroll
