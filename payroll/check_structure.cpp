// payroll/check_structure.cpp: the check of the tables themselves: missing tables and columns,
// triggers and views, keys that repeat.
#include <utility>

#include "check_parts.hpp"

namespace kuota::payroll {
namespace {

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

}  // namespace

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

}  // namespace kuota::payroll
