// payroll/check.cpp: the whole-database check and the check of a run's rows.
#include "check.hpp"

#include <algorithm>
#include <kuota/parametros.hpp>
#include <kuota/records.hpp>
#include <kuota/text.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "period.hpp"
#include "standin/standin.hpp"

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

// The key of each payroll table, for a table made without it (whose rows may repeat a key).
struct TableKey {
  const char* table;
  const char* columns;   // as pragma_index_info lists them, comma-separated
  const char* repeated;  // the rows whose key is repeated, each key once
};
constexpr TableKey kKeys[] = {
    {"EMP", "Empleado",
     "SELECT Empleado FROM EMP GROUP BY Empleado HAVING count(*) > 1 ORDER BY Empleado"},
    {"TNM", "Codigo", "SELECT Codigo FROM TNM GROUP BY Codigo HAVING count(*) > 1 ORDER BY Codigo"},
    {"HSL", "Empleado,Fecha",
     "SELECT Empleado, Fecha FROM HSL GROUP BY Empleado, Fecha HAVING count(*) > 1"
     " ORDER BY Empleado, Fecha"},
    {"CMP", "Concepto",
     "SELECT Concepto FROM CMP GROUP BY Concepto HAVING count(*) > 1 ORDER BY Concepto"},
    {"CPR", "Periodo",
     "SELECT Periodo FROM CPR GROUP BY Periodo HAVING count(*) > 1 ORDER BY Periodo"},
    {"MSP", "Prestamo",
     "SELECT Prestamo FROM MSP GROUP BY Prestamo HAVING count(*) > 1 ORDER BY Prestamo"},
    {"PARAMETROS", "Concepto,Nombre",
     "SELECT Concepto, Nombre FROM PARAMETROS GROUP BY Concepto, Nombre HAVING count(*) > 1"
     " ORDER BY Concepto, Nombre"},
};

// Keys that a table without its key repeats: the host would take one of the rows and ignore
// the others.
Status check_keys(Db& db, std::vector<Problem>& out) {
  auto unique =
      Stmt::prepare(db,
                    "SELECT 1 FROM pragma_index_list(?1) L WHERE L.\"unique\" = 1 AND"
                    " (SELECT group_concat(name) FROM (SELECT name FROM pragma_index_info(L.name)"
                    " ORDER BY seqno)) = ?2");
  if (!unique.ok()) return unique.status();
  for (const TableKey& k : kKeys) {
    unique->bind(1, std::string_view(k.table)).bind(2, std::string_view(k.columns));
    auto has = unique->step();
    if (!has.ok()) return has.status();
    unique->reset();
    if (*has) continue;
    const bool two = std::string_view(k.columns).find(',') != std::string_view::npos;
    const std::string first(
        std::string_view(k.columns).substr(0, std::string_view(k.columns).find(',')));
    if (Status s = each_row(db, k.repeated, nullptr,
                            [&](const Stmt& s) {
                              std::string key = shown(s, 0);
                              if (two) key += ", " + shown(s, 1);
                              out.push_back({k.table, std::move(key), first,
                                             "the key is in more than one row (the table has no "
                                             "key of its own), so the host would take one of "
                                             "them and ignore the others"});
                            });
        !s.ok())
      return s;
  }
  return Status::Ok();
}

// Triggers and views: code of the database's own, which a posting does not run (triggers are
// off on kuota's connections) and which a database a payroll host reads must not hold.
Status check_code(Db& db, std::vector<Problem>& out) {
  return each_row(db,
                  "SELECT type, name, tbl_name FROM sqlite_schema"
                  " WHERE type IN ('trigger', 'view') ORDER BY type, name",
                  nullptr, [&](const Stmt& s) {
                    const bool trigger = s.text(0) == "trigger";
                    out.push_back({std::string(s.text(2)), "", "",
                                   std::string(trigger ? "trigger " : "view ") + shown(s, 1) +
                                       (trigger ? ": the database's triggers do not run in a "
                                                  "posting or a void, so the database must "
                                                  "hold none"
                                                : ": a payroll database holds tables only; "
                                                  "drop the view")});
                  });
}

// Missing tables and columns, code of the database's own, repeated keys.
Status check_structure(Db& db, std::vector<Problem>& out) {
  if (Status s = check_code(db, out); !s.ok()) return s;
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
  if (!out.empty()) return Status::Ok();
  return check_keys(db, out);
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

// The warnings of the parameters of the concepts of CMP that `in_scope` takes.
Status parameter_warnings(Db& db, const std::function<bool(std::string_view)>& in_scope,
                          std::vector<Problem>& out) {
  std::map<std::string, std::vector<std::string>, std::less<>> names;
  Status read = each_row(db, "SELECT Concepto, Nombre FROM PARAMETROS ORDER BY Concepto, Nombre",
                         nullptr, [&](const Stmt& s) {
                           if (s.type(0) == SQLITE_TEXT && s.type(1) == SQLITE_TEXT)
                             names[std::string(s.text(0))].emplace_back(s.text(1));
                         });
  if (!read.ok()) return read;
  static const std::vector<std::string> kNone;
  return each_row(db, "SELECT Concepto FROM CMP ORDER BY Concepto", nullptr, [&](const Stmt& s) {
    if (s.type(0) != SQLITE_TEXT || !in_scope(s.text(0))) return;
    const auto it = names.find(s.text(0));
    concept_parameters_rules(s.text(0), it == names.end() ? kNone : it->second, out);
  });
}

// Whether the module would take a salary-history record of `empleado` for a period ending
// on `f_final`: the first record of the employee in key order is dated no later.
bool has_history(const standin::FileSource& hsl, std::string_view empleado, int32_t f_final) {
  unsigned char key[rec::hsl::kSize] = {}, record[rec::hsl::kSize];
  text::put_cstring(key, rec::hsl::Empleado, empleado);
  if (!hsl.read(hsl.position(key), record)) return false;
  return text::same(text::cstring(record, rec::hsl::Empleado),
                    text::cstring(key, rec::hsl::Empleado)) &&
         kh_date_to_day(rec::date_at(record, rec::hsl::Fecha)) <= f_final;
}

// A warning found in more than one process (an employee's loans in chunks of different
// workers) is listed once.
void drop_repeated_warnings(std::vector<Problem>& all) {
  std::set<std::string> seen;
  std::vector<Problem> kept;
  for (Problem& p : all)
    if (!p.warning || seen.insert(describe(p)).second) kept.push_back(std::move(p));
  all = std::move(kept);
}

}  // namespace

// Scope of the rows, for statements that bind the period as ?1 (NULL: every row).
// Payroll types are compared as the host compares them (see same_payroll_type()).
#define TYPE_OF(x) KUOTA_PAYROLL_TYPE_SQL(x)
#define PERIOD_TYPE TYPE_OF("(SELECT Tipo_Nomina FROM CPR WHERE Periodo = ?1)")
#define TNM_TYPES "(SELECT " TYPE_OF("Codigo") " FROM TNM)"
#define PERIOD_EMPLOYEES \
  "(SELECT Empleado FROM EMP WHERE " TYPE_OF("Tipo_Nomina") " = " PERIOD_TYPE ")"
#define PERIOD_LOANS                                              \
  "(SELECT Prestamo FROM MSP WHERE Empleado IN " PERIOD_EMPLOYEES \
  " OR Empleado NOT IN (SELECT Empleado FROM EMP))"
#define PERIOD_CONCEPTS "(SELECT Concepto FROM MSP WHERE Prestamo IN " PERIOD_LOANS ")"

namespace {

// The warnings of check_database() that are not of one row: employees without salary history,
// and the concepts' parameters.
Result<std::vector<Problem>> database_warnings(Db& db, const std::string* periodo,
                                               std::vector<Problem>& out) {
  int32_t f_final = 0;
  bool dated = true;  // a period's end to compare with; none: any record counts
  if (periodo) {
    auto p = read_period(db, *periodo);
    if (!p.ok()) return p.status();
    f_final = p->f_final;
    dated = f_final > 0;  // a period whose end is no date has an error of its own
  }
  if (dated) {
    Status s = each_row(
        db,
        "SELECT E.Empleado FROM EMP E WHERE (?1 IS NULL OR E.Tipo_Nomina = " PERIOD_TYPE
        ") AND EXISTS (SELECT 1 FROM MSP M WHERE M.Empleado = E.Empleado)"
        " AND NOT EXISTS (SELECT 1 FROM HSL H WHERE H.Empleado = E.Empleado AND (?1 IS NULL"
        " OR H.Fecha IS NULL OR typeof(H.Fecha) <> 'text' OR date(H.Fecha) IS NOT H.Fecha"
        " OR H.Fecha <= (SELECT F_Final FROM CPR WHERE Periodo = ?1)))"
        " AND typeof(E.Empleado) = 'text' ORDER BY E.Empleado",
        periodo, [&](const Stmt& s) { salary_history_rule(s.text(0), f_final, out); });
    if (!s.ok()) return s;
  }
  ConceptSet in_scope;
  Status s = each_row(
      db, "SELECT DISTINCT Concepto FROM MSP WHERE ?1 IS NOT NULL AND Prestamo IN " PERIOD_LOANS,
      periodo, [&](const Stmt& s) {
        if (s.type(0) == SQLITE_TEXT) in_scope.emplace(s.text(0));
      });
  if (!s.ok()) return s;
  if (Status w = parameter_warnings(
          db, [&](std::string_view c) { return !periodo || in_scope.count(c) != 0; }, out);
      !w.ok())
    return w;
  return std::move(out);
}

}  // namespace

Result<std::vector<Problem>> check_database(Db& db, const CheckScope& scope) {
  std::vector<Problem> out;
  if (Status s = check_structure(db, out); !s.ok()) return s;
  if (!out.empty()) return out;
  const SalaryModules modules = probed(scope.pathdll);
  const std::string* periodo = scope.periodo ? &*scope.periodo : nullptr;
  const auto rows = [&](const char* sql, auto each) { return each_row(db, sql, periodo, each); };
  const Status steps[] = {
      rows("SELECT Empleado, Tipo_Nomina, " TYPE_OF(
               "Tipo_Nomina") " IN " TNM_TYPES " FROM EMP"
                              " WHERE ?1 IS NULL OR " TYPE_OF(
                                  "Tipo_Nomina") " = " PERIOD_TYPE
                                                 " OR " TYPE_OF("Tipo_Nomina") " NOT IN " TNM_TYPES
                                                                               " ORDER BY Empleado",
           [&](const Stmt& s) { emp_rules(s, s.integer(2) != 0, out); }),
      rows("SELECT Codigo, Horas_Mes, Horas_Periodo, Dias_Periodo FROM TNM"
           " WHERE ?1 IS NULL OR " TYPE_OF("Codigo") " = " PERIOD_TYPE " ORDER BY Codigo",
           [&](const Stmt& s) { tnm_rules(s, out); }),
      rows("SELECT Empleado, Fecha, Salario, Usa_Dll, Moneda, Dll FROM HSL"
           " WHERE ?1 IS NULL OR Empleado IN " PERIOD_EMPLOYEES " ORDER BY Empleado, Fecha",
           [&](const Stmt& s) { hsl_rules(s, modules, out); }),
      rows("SELECT Concepto, Cpto_Interes FROM CMP"
           " WHERE ?1 IS NULL OR Concepto IN " PERIOD_CONCEPTS " ORDER BY Concepto",
           [&](const Stmt& s) { cmp_rules(s, out); }),
      rows("SELECT Periodo, Tipo_Nomina, F_Inicial, F_Final,"
           " " TYPE_OF("Tipo_Nomina") " IN " TNM_TYPES " FROM CPR"
                                      " WHERE ?1 IS NULL OR Periodo = ?1 ORDER BY Periodo",
           [&](const Stmt& s) { cpr_rules(s, s.integer(4) != 0, out); }),
      rows("SELECT M.Prestamo, M.Empleado, M.Concepto, M.F_Prestamo, M.Monto_T, M.Acum_Pag,"
           " M.Dias_Abono, M.F_Ult_Abono, E.Empleado IS NOT NULL,"
           " EXISTS (SELECT 1 FROM CMP WHERE Concepto = M.Concepto), E.Tipo_Nomina,"
           " " TYPE_OF("E.Tipo_Nomina") " IN " TNM_TYPES
                                        " FROM MSP M LEFT JOIN EMP E ON E.Empleado = M.Empleado"
                                        " WHERE ?1 IS NULL OR E.Empleado IS NULL OR " TYPE_OF(
                                            "E.Tipo_Nomina") " = " PERIOD_TYPE
                                                             " ORDER BY M.Prestamo",
           [&](const Stmt& s) {
             msp_rules(
                 s, s.integer(8) != 0, s.integer(9) != 0, s.integer(11) != 0,
                 [&s] { return shown(s, 10); }, out);
           }),
      rows(parametros_read(" AND (?1 IS NULL OR Concepto IN " PERIOD_CONCEPTS ")").c_str(),
           [&](const Stmt& s) { parametros_rules(s, out); }),
  };
  for (const Status& s : steps)
    if (!s.ok()) return s;
  return database_warnings(db, periodo, out);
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
  emp_rules(s, true, emp_);  // those whose type is in no TNM row: finish()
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
void RunCheck::history(const standin::FileSource* hsl, int32_t f_final) {
  history_ = f_final > 0 ? hsl : nullptr;  // a period whose end is no date has an error of its own
  f_final_ = f_final;
}
void RunCheck::msp(const Stmt& s, bool has_emp, bool has_cmp, bool has_tnm,
                   const std::function<std::string()>& tipo_nomina) {
  msp_rules(s, has_emp, has_cmp, has_tnm, tipo_nomina, msp_);
  if (history_ && has_emp && s.type(1) == SQLITE_TEXT && !no_history_.count(s.text(1)) &&
      !has_history(*history_, s.text(1), f_final_)) {
    no_history_.emplace(s.text(1));
    salary_history_rule(s.text(1), f_final_, msp_);
  }
  if (s.type(2) == SQLITE_TEXT) add_concept(s.text(2));
}

void RunCheck::emp_type(std::string_view tipo_nomina) {
  // Employees come a type after another: the last one is at hand.
  if (last_type_ && *last_type_ == tipo_nomina) return;
  auto it = other_types_.find(tipo_nomina);
  if (it == other_types_.end()) it = other_types_.emplace(tipo_nomina).first;
  last_type_ = &*it;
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

bool RunCheck::blocked_before_calls() const {
  if (!examine_ || blocking(emp_) != 0 || blocking(hsl_) != 0) return true;
  return std::any_of(streams_.begin(), streams_.end(),
                     [](const Tagged& t) { return blocking(t.problems) != 0; });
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
  drop_repeated_warnings(all);
  return all;
}

}  // namespace kuota::payroll
