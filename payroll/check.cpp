// payroll/check.cpp: the check of a whole database, or of one period's rows, by queries of its
// own; and the pieces of check_parts.hpp that are not about the tables themselves.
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

#include "check_parts.hpp"

namespace kuota::payroll {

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
// on `f_final`: some record of the employee is dated no later. Read from the records' keys.
bool has_history(const standin::FileSource& hsl, std::string_view empleado, int32_t f_final) {
  unsigned char key[rec::hsl::kSize] = {};
  text::put_cstring(key, rec::hsl::Empleado, empleado);  // cut as the module's key is
  return hsl.last_dated(hsl.position(key), text::cstring(key, rec::hsl::Empleado), f_final)
      .has_value();
}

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

}  // namespace kuota::payroll
