// payroll/periods.cpp: list_periods() and no_period().
#include "periods.hpp"

#include "common/nearest.hpp"
#include "rules.hpp"

namespace kuota::payroll {
namespace {

// Reads what CPR says of the periods and reports it in two ways. One query joins each CPR period
// to loan counts by payroll type, TAB_N sums and, where the table exists, its POSTEO row; each
// result row becomes one summary. For a name that was not found, the names in CPR are instead
// compared with it to build an error message with suggestions.
std::string text_of(const Stmt& s, int i) {
  return s.is_null(i) ? std::string() : std::string(s.text(i));
}

}  // namespace

// A TAB_N row whose loan is not in MSP meets a NULL M.Concepto, so its amount falls to the ELSE
// branch and counts in Intereses.
Result<std::vector<PeriodSummary>> list_periods(Db& db) {
  // Without POSTEO its join is left out and NULL takes the place of Fecha, so the column numbers
  // read below hold either way.
  auto has_posteo = db.has_table("POSTEO");
  if (!has_posteo.ok()) return has_posteo.status();
  // Each table is read once: the loans counted by payroll type, TAB_N summed by period.
  const std::string sql =
      std::string(
          "WITH L AS (SELECT E.Tipo_Nomina AS Tipo, count(*) AS N FROM MSP M"
          "   JOIN EMP E ON E.Empleado = M.Empleado GROUP BY E.Tipo_Nomina),"
          " R AS (SELECT T.Periodo AS Periodo, count(*) AS N,"
          "   total(CASE WHEN T.Concepto = substr(M.Concepto, 1, 4) THEN T.Valor END) AS Cuotas,"
          "   total(CASE WHEN T.Concepto = substr(M.Concepto, 1, 4) THEN NULL ELSE T.Valor END)"
          "     AS Intereses"
          "   FROM TAB_N T LEFT JOIN MSP M ON M.Prestamo = T.Prestamo GROUP BY T.Periodo)"
          " SELECT C.Periodo, C.Tipo_Nomina, C.F_Inicial, C.F_Final, coalesce(L.N, 0), ") +
      (*has_posteo ? "P.Fecha" : "NULL") +
      ", coalesce(R.N, 0), coalesce(R.Cuotas, 0), coalesce(R.Intereses, 0) FROM CPR C"
      " LEFT JOIN L ON L.Tipo = C.Tipo_Nomina LEFT JOIN R ON R.Periodo = C.Periodo" +
      (*has_posteo ? " LEFT JOIN POSTEO P ON P.Periodo = C.Periodo" : "") +
      " ORDER BY C.Tipo_Nomina, C.F_Final, C.Periodo";
  auto s = Stmt::prepare(db, sql.c_str());
  if (!s.ok()) return s.status();
  std::vector<PeriodSummary> out;
  for (;;) {
    auto row = s->step();
    if (!row.ok()) return row.status();
    if (!*row) return out;
    PeriodSummary p;
    p.periodo = text_of(*s, 0);
    p.tipo_nomina = text_of(*s, 1);
    p.f_inicial = text_of(*s, 2);
    p.f_final = text_of(*s, 3);
    p.loans = s->integer(4);
    p.posted_at = text_of(*s, 5);
    p.rows = s->integer(6);
    // Column 5 is tested for NULL itself, because in posted_at a NULL and an empty Fecha look
    // alike.
    p.posted = p.rows > 0 || !s->is_null(5);
    p.cuotas = s->real(7);
    p.intereses = s->real(8);
    out.push_back(std::move(p));
  }
}

Status no_period(Db& db, std::string_view periodo) {
  std::string message = db.path() + ": there is no period " + quoted(periodo) + " in CPR";
  auto s =
      Stmt::prepare(db, "SELECT Periodo FROM CPR WHERE typeof(Periodo) = 'text' ORDER BY Periodo");
  // A failure here or while stepping costs only suggestions; the caller still gets the message
  // about the missing period.
  if (!s.ok()) return Status::Error(message);
  std::vector<std::string> names;
  for (;;) {
    auto row = s->step();
    if (!row.ok() || !*row) break;
    names.emplace_back(s->text(0));
  }
  const auto near = nearest_names(periodo, names);
  for (size_t i = 0; i < near.size(); ++i)
    message += (i == 0 ? " (the nearest: " : ", ") + quoted(near[i]);
  if (!near.empty()) message += ")";
  return Status::Error(message + "; kuota periods " + db.path() + " lists them");
}

}  // namespace kuota::payroll
