// payroll/rules.cpp: the rules of a payroll database's values, row by row.
#include "rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <kuota/parametros.hpp>
#include <kuota/records.hpp>
#include <kuota/salary_module.hpp>
#include <kuota/text.hpp>
#include <limits>
#include <vector>

#include "common/dates.hpp"
#include "common/nearest.hpp"
#include "standin/standin.hpp"

namespace kuota::payroll {
namespace {

// Widths in characters, as the host's fields hold the values. Payroll-type codes reach
// TNM:Codigo, which holds 4, whichever field they come from.
constexpr size_t kEmpleado = rec::emp::Empleado.width - 1;
// The width here is 4, which KUOTA_PAYROLL_TYPE_SQL in rules.hpp spells out as a literal; the two
// must change together.
constexpr size_t kTipoNomina = rec::tnm::Codigo.width - 1;
constexpr size_t kPrestamo = rec::msp::Prestamo.width - 1;
constexpr size_t kConcepto = rec::cmp::Concepto.width - 1;
constexpr size_t kMoneda = rec::hsl::Moneda.width - 1;
constexpr size_t kDll = rec::hsl::Dll.width - 1;
// Not a limit on a code's length: cmp_rules() uses it to compare two codes as a result row would
// hold them.
constexpr size_t kEntryCode = rec::tab_n::Concepto.width - 1;

// Parameter values longer than this are refused: no number the module reads needs more.
constexpr size_t kParameterWidth = 64;

// A number as the module's notices show it: "9099", "0.24".
std::string number_text(double v) {
  char buf[400];
  // The returned length is capped at the buffer's, so a larger count cannot make the string read
  // past it.
  const size_t n = kh_real_text(v, buf, sizeof buf);
  return std::string(buf, std::min(n, sizeof buf - 1));
}

// The current row: its table and the columns of its key (the second -1 for none), shown
// only for a problem found in it.
struct Row {
  const char* table;
  // A reference to the live statement: a Row serves only until the statement steps on.
  const Stmt& s;
  int key1, key2;
  std::vector<Problem>& out;
  WarningTally* tally = nullptr;  // none: every warning is kept
};

// The key's text is made here, so a row without problems costs none.
void add(const Row& r, const char* column, std::string what) {
  std::string key = shown(r.s, r.key1);
  if (r.key2 >= 0) key += ", " + shown(r.s, r.key2);
  r.out.push_back({r.table, std::move(key), column, std::move(what)});
}

// A warning whose text `what()` gives, made only when the row's tally keeps it.
template <typename Text>
void warn(const Row& r, const char* column, Text what) {
  // The tally is asked before the text is made, so a warning past the limit is counted but never
  // formatted.
  if (r.tally && !r.tally->take()) return;
  add(r, column, what());
  r.out.back().warning = true;
}

bool finite_number(const Stmt& s, int i) {
  // The type is tested first because SQLite would turn a text into a number when asked for a real.
  // A REAL column can hold an infinity, which is refused here.
  return (s.type(i) == SQLITE_INTEGER || s.type(i) == SQLITE_FLOAT) && std::isfinite(s.real(i));
}

// A loan's amounts and interval that the module takes as they are, though they are likely
// wrong (columns Monto_T 4, Acum_Pag 5, Dias_Abono 6).
void loan_warnings(const Row& r, const Stmt& s) {
  // Both amounts must be usable. Otherwise number() has already reported the bad one, and the
  // zeros set below are not judged.
  const bool amounts = finite_number(s, 4) && finite_number(s, 5);
  const double monto = amounts ? s.real(4) : 0, acum = amounts ? s.real(5) : 0;
  // At most one of the two amount warnings is given. Monto_T 1000 with Acum_Pag 1200 is overpaid
  // by 200; equal amounts give none.
  if (amounts && monto <= 0)
    warn(r, "Monto_T", [&] {
      return number_text(monto) +
             " is 0 or less: the loan has nothing to pay, so nothing is ever charged; set the "
             "loan's total amount";
    });
  else if (amounts && acum > monto)
    warn(r, "Acum_Pag", [&] {
      return number_text(acum) + " is above Monto_T " + number_text(monto) +
             ": the loan is overpaid by " + number_text(acum - monto) +
             ", so nothing is charged; correct Acum_Pag or Monto_T";
    });
  // A value that is not an integer is skipped, since whole() has reported it in msp_rules().
  if (s.type(6) == SQLITE_INTEGER && s.integer(6) <= 0)
    warn(r, "Dias_Abono", [&] {
      return std::to_string(s.integer(6)) +
             " is 0 or less: unless it equals the payroll type's Dias_Periodo, the next "
             "installment is never due after the last one, so one is charged in every period; "
             "set the days between installments";
    });
}

// What the empty text of a missing parameter means to the module.
std::string missing_means(std::string_view name) {
  if (name == parametros::FacPre.nombre) return "which is 0 or less, so the default 12 applies";
  if (name == parametros::Debug.nombre) return "i.e. 0: traces are off";
  if (name == parametros::ValorBen.nombre)
    return "i.e. 0: no part of the balance bears the benefit rate";
  // Reached by the names not tested above, which are taken as rates: "2400" / 100 / 100 = 0.24.
  return "i.e. 0, so the rate is 0 (a rate's text is divided by 100 twice: \"2400\" is 24 %)";
}

// For warnings found without a row at hand, such as a missing row; the caller gives the key
// already quoted.
Problem warning(std::string table, std::string key, std::string column, std::string what) {
  Problem p{std::move(table), std::move(key), std::move(column), std::move(what)};
  p.warning = true;
  return p;
}

// Text of 1 to `width` characters, without control characters, that does not end in spaces
// (`empty_ok`: or the empty text). A code that a spreadsheet would take for a formula is a
// warning.
void code(const Row& r, const char* column, const Stmt& s, int i, size_t width,
          bool empty_ok = false) {
  // Each blocking test returns, so a code gets at most one blocking problem. A NULL stops here as
  // not text, and the UTF-8 test comes before those that look at the characters.
  if (s.type(i) != SQLITE_TEXT) return add(r, column, shown(s, i) + " is not text");
  const std::string_view t = s.text(i);
  const bool plain = is_printable_ascii(t);  // most codes: neither test below can fail
  if (!plain && !is_utf8(t)) return add(r, column, shown(s, i) + " is not UTF-8 text");
  if (t.empty()) {
    if (!empty_ok) add(r, column, "is empty; a code is needed");
    return;
  }
  if (!plain && has_control(t))
    return add(r, column,
               shown(s, i) +
                   " holds a control character, which the host and the reports "
                   "cannot show as it is (a NUL ends the code the module sees)");
  // Indexing is possible because the empty text returned above. A warning does not return, so the
  // same code may still be reported for its length or its trailing spaces.
  if (t[0] == '=' || t[0] == '+' || t[0] == '-' || t[0] == '@')
    warn(r, column, [&] {
      return shown(s, i) + " begins with '" + t[0] +
             "', so a spreadsheet that opens the CSV export would take it for a formula";
    });
  if (t.size() > width)
    return add(r, column,
               shown(s, i) + " is longer than the " + std::to_string(width) +
                   " characters that the host keeps of it");
  // Clipping changes the text only when it ends in spaces, so a code made of nothing but spaces is
  // caught here as well.
  if (t != text::clip(t))
    add(r, column, shown(s, i) + " ends in spaces, which the host ignores when it compares");
}
// NULL is judged by `nullable` alone; any other value must be stored as text and parse as a day.
void date(const Row& r, const char* column, const Stmt& s, int i, bool nullable) {
  if (s.is_null(i)) {
    if (!nullable) add(r, column, "is NULL; a date YYYY-MM-DD is needed");
    return;
  }
  if (s.type(i) != SQLITE_TEXT || !s.iso_day(i))
    add(r, column, shown(s, i) + " is not a valid date YYYY-MM-DD");
}
void number(const Row& r, const char* column, const Stmt& s, int i) {
  // The stored type counts, so the text "12" is refused although SQLite could convert it, and so
  // is NULL.
  const int t = s.type(i);
  if (t != SQLITE_INTEGER && t != SQLITE_FLOAT)
    return add(r, column, shown(s, i) + " is not a number");
  if (!std::isfinite(s.real(i))) add(r, column, shown(s, i) + " is not a finite number");
}
void whole(const Row& r, const char* column, const Stmt& s, int i, int64_t lo, int64_t hi) {
  // A REAL such as 5.0 is refused too: only the integer type passes. Both bounds are allowed
  // values.
  if (s.type(i) != SQLITE_INTEGER) return add(r, column, shown(s, i) + " is not a whole number");
  if (s.integer(i) < lo || s.integer(i) > hi)
    add(r, column, shown(s, i) + " is outside " + std::to_string(lo) + " to " + std::to_string(hi));
}

// The salary module that a history row names, as the module would look for it.
void salary_module(const Row& r, const Stmt& s, int i, const SalaryModules& modules) {
  std::string_view name = s.text(i);
  // Cut first, then clipped, so that spaces left at the end by the cut go as well. A name that
  // comes out empty asks for no module.
  name = text::clip(name.substr(0, std::min(name.size(), kDll)));  // as HSL:Dll holds it
  if (name.empty()) return;
  // Comes before the path is built, so a name with a separator or .. never becomes part of a file
  // name.
  if (!salary_module::acceptable(name))
    return add(r, "Dll",
               shown(s, i) + " is not a usable salary-module name (it holds /, \\ or ..)");
  const salary_module::Path path = salary_module::path(modules.pathdll, name);
  // The uncut path, used only in messages; the probe below is given the path as the module cuts
  // it.
  const std::string whole = std::string(text::clip(modules.pathdll)) + std::string(name) + ".DLL";
  if (path.too_long())
    return add(r, "Dll",
               "the salary module's path " + whole + " is longer than the " +
                   std::to_string(salary_module::kPathWidth) +
                   " characters the module can use; choose a shorter modules folder");
  // Past this point the answer depends on the probe, so a caller that has none gets the name and
  // length rules only.
  if (!modules.probe) return;
  char file[salary_module::kPathWidth + 1];
  char entry[kDll + 3];
  salary_module::file(path.cut.view(), file);
  salary_module::entry(name, entry);
  // The probe gets the file and the entry in the module's own spelling, so its answer holds for
  // the call the module would make.
  const standin::ModuleLookup found = modules.probe(file, entry);
  // A missing file is told apart because its full path is what helps the user; other failures show
  // the file, the entry and the reason found.
  if (found.result == KH_CALL_NO_FILE)
    add(r, "Dll", "salary module " + shown(s, i) + " not found: no file " + whole);
  else if (found.result != KH_CALL_OK)
    add(r, "Dll",
        "salary module " + shown(s, i) + " cannot be called (" + file + ", " + entry +
            "): " + found.reason);
}

}  // namespace

// The column order agrees with the indexes the row rules use: MSP's Dias_Abono is the seventh here
// and column 6 in msp_rules(). Reordering one side alone would make a rule judge the wrong value.
const std::initializer_list<TableColumns> kTables = {
    {"EMP", {"Empleado", "Tipo_Nomina"}},
    {"TNM", {"Codigo", "Horas_Mes", "Horas_Periodo", "Dias_Periodo"}},
    {"HSL", {"Empleado", "Fecha", "Salario", "Usa_Dll", "Moneda", "Dll"}},
    {"CMP", {"Concepto", "Cpto_Interes"}},
    {"CPR", {"Periodo", "Tipo_Nomina", "F_Inicial", "F_Final"}},
    {"MSP",
     {"Prestamo", "Empleado", "Concepto", "F_Prestamo", "Monto_T", "Acum_Pag", "Dias_Abono",
      "F_Ult_Abono"}},
    {"PARAMETROS", {"Concepto", "Nombre", "Valor"}},
    {"TAB_N", {"Periodo", "Prestamo", "Empleado", "Orden", "Concepto", "Valor"}},
};

void emp_rules(const Stmt& s, bool has_tnm, std::vector<Problem>& out) {
  const Row r{"EMP", s, 0, -1, out};
  code(r, "Empleado", s, 0, kEmpleado);
  code(r, "Tipo_Nomina", s, 1, kTipoNomina);
  // The caller does the lookup and passes its result. This comes on top of what code() finds, so
  // one payroll type may give two problems.
  if (!has_tnm)
    add(r, "Tipo_Nomina",
        "payroll type " + shown(s, 1) + " is in no TNM row, so no period takes the employee");
}

void tnm_rules(const Stmt& s, std::vector<Problem>& out) {
  const Row r{"TNM", s, 0, -1, out};
  code(r, "Codigo", s, 0, kTipoNomina);
  number(r, "Horas_Mes", s, 1);
  const char* per_period[] = {"Horas_Periodo", "Dias_Periodo"};
  for (int i = 2; i <= 3; ++i) {
    // The count before number() shows whether it found something. The sign is judged only when it
    // did not, so a text such as "abc" is reported once and not again as 0.
    const size_t before = out.size();
    number(r, per_period[i - 2], s, i);
    if (out.size() == before && s.real(i) <= 0)
      add(r, per_period[i - 2],
          s.real(i) == 0 ? "is 0, so no monthly salary can be worked out"
                         : shown(s, i) + " is negative");
  }
}

void hsl_rules(const Stmt& s, const SalaryModules& modules, std::vector<Problem>& out) {
  // Employee and date together make the key, since one employee has many history rows; a NULL date
  // is shown as part of it.
  const Row r{"HSL", s, 0, 1, out};
  code(r, "Empleado", s, 0, kEmpleado);
  date(r, "Fecha", s, 1, true);
  number(r, "Salario", s, 2);
  // Usa_Dll must fit a 16-bit signed integer, -32768 to 32767.
  whole(r, "Usa_Dll", s, 3, std::numeric_limits<int16_t>::min(),
        std::numeric_limits<int16_t>::max());
  code(r, "Moneda", s, 4, kMoneda, true);
  code(r, "Dll", s, 5, kDll, true);
  // A module is looked for only when Usa_Dll is a nonzero integer. With 0 the name in Dll is still
  // checked as a code, but no file is sought.
  if (s.type(3) == SQLITE_INTEGER && s.integer(3) != 0) salary_module(r, s, 5, modules);
}

void cmp_rules(const Stmt& s, std::vector<Problem>& out) {
  const Row r{"CMP", s, 0, -1, out};
  code(r, "Concepto", s, 0, kConcepto);
  code(r, "Cpto_Interes", s, 1, kConcepto);
  const std::string_view c = s.text(0), i = s.text(1);
  // Both codes are cut to what a result row keeps, so two that differ only past that point count
  // as the same. The lengths are capped separately because either may be shorter.
  if (c.substr(0, std::min(c.size(), kEntryCode)) == i.substr(0, std::min(i.size(), kEntryCode)))
    add(r, "Cpto_Interes",
        shown(s, 1) + " and the concept " + shown(s, 0) + " are the same in the " +
            std::to_string(kEntryCode) +
            " characters that a result row keeps, so an installment could not be told "
            "from an interest");
}

void cpr_rules(const Stmt& s, bool has_tnm, std::vector<Problem>& out) {
  const Row r{"CPR", s, 0, -1, out};
  code(r, "Tipo_Nomina", s, 1, kTipoNomina);
  if (!has_tnm) add(r, "Tipo_Nomina", "payroll type " + shown(s, 1) + " is not in TNM");
  date(r, "F_Inicial", s, 2, false);
  date(r, "F_Final", s, 3, false);
  // Compared only when both are valid days, so a bad date is reported by date() alone and neither
  // empty result is dereferenced. Equal dates pass: a period may last one day.
  if (s.type(2) == SQLITE_TEXT && s.type(3) == SQLITE_TEXT && s.iso_day(2) && s.iso_day(3) &&
      *s.iso_day(2) > *s.iso_day(3))
    add(r, "F_Inicial", shown(s, 2) + " is after F_Final " + shown(s, 3));
}

void msp_rules(const Stmt& s, bool has_emp, bool has_cmp, bool has_tnm,
               const std::function<std::string()>& tipo_nomina, std::vector<Problem>& out,
               WarningTally* tally) {
  // The tally reaches only the warnings of this row; blocking problems go to `out` whatever its
  // count.
  const Row r{"MSP", s, 0, -1, out, tally};
  code(r, "Prestamo", s, 0, kPrestamo);
  // An employee missing from EMP has no payroll type to look up, so that case comes first and
  // tipo_nomina() is not called in it.
  if (!has_emp)
    add(r, "Empleado", "employee " + shown(s, 1) + " is not in EMP");
  else if (!has_tnm)
    add(r, "Empleado",
        "payroll type " + tipo_nomina() + " of employee " + shown(s, 1) + " is not in TNM");
  if (!has_cmp) add(r, "Concepto", "concept " + shown(s, 2) + " is not in CMP");
  date(r, "F_Prestamo", s, 3, true);
  number(r, "Monto_T", s, 4);
  number(r, "Acum_Pag", s, 5);
  // Dias_Abono may use the whole 32-bit range here; 0 or less is left to loan_warnings() as a
  // warning.
  whole(r, "Dias_Abono", s, 6, std::numeric_limits<int32_t>::min(),
        std::numeric_limits<int32_t>::max());
  date(r, "F_Ult_Abono", s, 7, true);
  // Comes last because it leaves out values that the number and whole-number rules above have
  // reported.
  loan_warnings(r, s);
}

void parametros_rules(const Stmt& s, std::vector<Problem>& out) {
  const Row r{"PARAMETROS", s, 0, 1, out};
  // A REAL takes an exponent; a decimal does not.
  const parametros::Parametro* p = parametros::find(s.text(1));
  if (!p) return;  // a name the module does not read
  // The length is looked at only for text that reads as a number, so a long text that is no number
  // gets the first message.
  if (s.type(2) != SQLITE_TEXT || !standin::reads_as_number(s.text(2), p->real))
    add(r, "Valor", shown(s, 2) + " is not a plain number");
  else if (s.text(2).size() > kParameterWidth)
    add(r, "Valor",
        shown(s, 2) + " is longer than the " + std::to_string(kParameterWidth) +
            " characters a parameter may have");
}

size_t blocking(const std::vector<Problem>& problems) {
  return static_cast<size_t>(
      std::count_if(problems.begin(), problems.end(), [](const Problem& p) { return !p.warning; }));
}

bool same_payroll_type(std::string_view a, std::string_view b) {
  const auto form = [](std::string_view t) {
    // The cut comes before the clip, so "ABCD5" and "ABCD9" are one type, as are "AB" and "AB  X".
    // In the other order, the last would keep its spaces and differ.
    return text::clip(t.substr(0, std::min(t.size(), kTipoNomina)));
  };
  return form(a) == form(b);
}

// A folder of 55 characters passes (55 + 5 = 60) and one of 56 is refused. The result is a Status,
// not a Problem, because it concerns the run's setting and no row.
Status module_folder_rule(const std::string& pathdll) {
  // The shortest module path is the folder, a one-character name and ".DLL".
  if (text::clip(pathdll).size() + 5 <= salary_module::kPathWidth) return Status::Ok();
  return Status::Error("the salary-module folder " + printable(pathdll) + " is " +
                       std::to_string(text::clip(pathdll).size()) +
                       " characters long: the module cuts its module paths at " +
                       std::to_string(salary_module::kPathWidth) +
                       " characters, so a module path could end inside the folder's name and "
                       "name a file of another folder; choose a shorter modules folder (at most " +
                       std::to_string(salary_module::kPathWidth - 5) + " characters)");
}

void concept_parameters_rules(std::string_view concepto, const std::vector<std::string>& names,
                              std::vector<Problem>& out) {
  const auto key = [&](std::string_view name) { return quoted(concepto) + ", " + quoted(name); };
  for (const parametros::Parametro& p : parametros::kTodos) {
    // Names are compared exactly, so a misspelt parameter can give two warnings: the right name is
    // missing here, and the wrong one is unknown in the second loop.
    if (std::find(names.begin(), names.end(), p.nombre) != names.end()) continue;
    out.push_back(warning("PARAMETROS", key(p.nombre), "Valor",
                          "no row: the module reads the empty text, " + missing_means(p.nombre) +
                              "; add the row to say what the concept needs"));
  }
  // Made on the first call and shared by later ones; C++ makes the initialization of a local
  // static thread-safe.
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> v;
    for (const parametros::Parametro& p : parametros::kTodos) v.emplace_back(p.nombre);
    return v;
  }();
  for (const std::string& n : names) {
    if (parametros::find(n)) continue;
    // Asks for one suggestion at most. When none is near enough the message lists the names, and
    // that list must be kept in step with kTodos.
    const std::vector<std::string> near = kuota::nearest_names(n, kNames, 1);
    out.push_back(warning("PARAMETROS", key(n), "Nombre",
                          "not a parameter the module reads, so it has no effect; " +
                              (near.empty() ? std::string("the names are ValorBen, PrcBen, "
                                                          "PrcPres, PrcSlrB, PrcAplK, FacPre "
                                                          "and Debug")
                                            : "did you mean " + quoted(near[0]) + "?")));
  }
}

// A day number above 0 names the period's end in the text; 0 or less means no period, so the text
// says there is no history at all. The caller has already found that the history is missing.
void salary_history_rule(std::string_view empleado, int32_t f_final, std::vector<Problem>& out) {
  const std::string none = f_final > 0 ? "no salary history dated on or before " +
                                             kuota::iso_date(f_final) + ", the period's end"
                                       : std::string("loans and no salary history");
  out.push_back(warning("HSL", quoted(empleado), "Salario",
                        "employee " + quoted(empleado) + " has " + none +
                            ": its monthly base salary and so the cap are 0, and an installment "
                            "is only PrcAplK of the interest; add the employee's salary to HSL"));
}

void cut_rule(const LoanResult& r, double posted, std::vector<Problem>& out, WarningTally* tally) {
  // The index is used without a test, so the caller must pass a loan that has an installment, that
  // is r.cuota of 0 or more.
  const double cuota = r.rows[static_cast<size_t>(r.cuota)].valor;
  // The tally is asked only after a cut is certain, so uncut loans use up none of it. With Monto_T
  // 1000, Acum_Pag 900 and an installment of 150, 100 is posted and the warning is due.
  if (!(posted < cuota) || (tally && !tally->take())) return;
  Problem p{"MSP", quoted(r.prestamo), "Acum_Pag",
            "the installment " + number_text(cuota) + " is more than the balance Monto_T " +
                number_text(r.monto_t) + " - Acum_Pag " + number_text(r.acum_pag) + ": " +
                number_text(posted) +
                " is posted, which pays the loan off; if it should not be paid off, correct "
                "Monto_T or Acum_Pag"};
  p.warning = true;
  out.push_back(std::move(p));
}

std::string describe(const Problem& p) {
  // Empty parts are left out with their space, so a problem of a whole table reads as the table, a
  // colon and the text.
  std::string s = p.warning ? "warning: " + p.table : p.table;
  if (!p.key.empty()) s += " " + p.key;
  if (!p.column.empty()) s += " " + p.column;
  return s + ": " + p.what;
}

}  // namespace kuota::payroll
