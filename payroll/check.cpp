// payroll/check.cpp: the checks of check_database(), table by table.
#include "check.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <kuota/records.hpp>
#include <kuota/text.hpp>
#include <limits>
#include <string_view>

#include "standin/standin.hpp"

namespace kuota::payroll {
namespace {

namespace si = kuota::standin;

// The longest salary-module path the module builds (RutaDll is STRING(60)).
constexpr size_t kRutaDllWidth = 60;

// Widths in characters, as the host's fields hold the values. Payroll-type codes reach
// TNM:Codigo, which holds 4, whichever field they come from.
constexpr size_t kEmpleado = rec::emp::Empleado.width - 1;
constexpr size_t kTipoNomina = rec::tnm::Codigo.width - 1;
constexpr size_t kPrestamo = rec::msp::Prestamo.width - 1;
constexpr size_t kConcepto = rec::cmp::Concepto.width - 1;
constexpr size_t kMoneda = rec::hsl::Moneda.width - 1;
constexpr size_t kDll = rec::hsl::Dll.width - 1;
constexpr size_t kEntryCode = rec::tab_n::Concepto.width - 1;

// Parameter values longer than this are refused: no number the module reads needs more.
constexpr size_t kParameterWidth = 64;
// Text is quoted in a message up to this many bytes.
constexpr size_t kShownWidth = 64;

// The length of the valid UTF-8 sequence at the start of `t`, 0 when there is none.
size_t utf8_length(std::string_view t) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(t[i]); };
  const auto cont = [&](size_t i) { return i < t.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F)) return 0;  // overlong, surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F)) return 0;
    return 4;
  }
  return 0;
}

bool is_utf8(std::string_view t) {
  unsigned char any = 0;
  for (char c : t) any |= static_cast<unsigned char>(c);
  if (any < 0x80) return true;  // ASCII
  for (size_t i = 0; i < t.size();) {
    const size_t n = utf8_length(t.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Text for a message: quoted, bytes that are not UTF-8 or are control characters as \xHH, cut
// after kShownWidth bytes with its length added.
std::string quoted(std::string_view t) {
  std::string q = "\"";
  size_t i = 0;
  while (i < t.size() && i < kShownWidth) {
    const size_t n = utf8_length(t.substr(i));
    const auto c = static_cast<unsigned char>(t[i]);
    if (n == 0 || c < 0x20 || c == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      q += "\\x";
      q += kHex[c >> 4];
      q += kHex[c & 15];
      ++i;
    } else {
      q.append(t.substr(i, n));
      i += n;
    }
  }
  q += "\"";
  if (i < t.size()) q += "... (" + std::to_string(t.size()) + " bytes)";
  return q;
}

// A value of a row as SQL shows it: text quoted, NULL, or the number.
std::string shown(const Stmt& s, int i) {
  switch (s.type(i)) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_TEXT:
      return quoted(s.text(i));
    case SQLITE_BLOB:
      return "a blob";
    default:
      return std::string(s.text(i));
  }
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Spaces around, an optional sign, digits with an optional decimal point (at least one digit)
// and, when `exponent`, an optional exponent.
bool plain_number(std::string_view t, bool exponent) {
  size_t i = 0, n = t.size();
  while (i < n && t[i] == ' ') ++i;
  while (n > i && t[n - 1] == ' ') --n;
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && is_digit(t[i])) ++i, ++digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && is_digit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (exponent && i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t e = 0;
    while (i < n && is_digit(t[i])) ++i, ++e;
    if (e == 0) return false;
  }
  return i == n;
}

std::string upper(std::string s) {
  text::upper_ascii(s.data(), s.size());
  return s;
}

bool exists(const std::string& path, bool want_file) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  return !want_file || S_ISREG(st.st_mode);
}

// The file the module call service would load for `name`: relative to the current directory,
// each path component that does not exist as given matched ignoring ASCII case.
bool module_file_exists(const std::string& name) {
  std::string base = name.starts_with('/') ? "/" : "";
  size_t pos = 0;
  while (pos <= name.size()) {
    size_t end = name.find('/', pos);
    if (end == std::string::npos) end = name.size();
    const std::string comp = name.substr(pos, end - pos);
    pos = end + 1;
    if (comp.empty()) continue;
    const bool last = end == name.size();
    std::string next = base + comp;
    if (!exists(next, false)) {
      DIR* dir = opendir(base.empty() ? "." : base.c_str());
      if (!dir) return false;
      const std::string want = upper(comp);
      bool found = false;
      while (const dirent* e = readdir(dir)) {
        if (upper(e->d_name) == want) {
          next = base + e->d_name;
          found = true;
          break;
        }
      }
      closedir(dir);
      if (!found) return false;
    }
    if (last) return exists(next, true);
    base = next + "/";
  }
  return false;
}

// Scope of the rows, for statements that bind the period as ?1 (NULL: every row).
#define PERIOD_TYPE "(SELECT Tipo_Nomina FROM CPR WHERE Periodo = ?1)"
#define PERIOD_EMPLOYEES "(SELECT Empleado FROM EMP WHERE Tipo_Nomina = " PERIOD_TYPE ")"
#define PERIOD_LOANS                                              \
  "(SELECT Prestamo FROM MSP WHERE Empleado IN " PERIOD_EMPLOYEES \
  " OR Empleado NOT IN (SELECT Empleado FROM EMP))"
#define PERIOD_CONCEPTS "(SELECT Concepto FROM MSP WHERE Prestamo IN " PERIOD_LOANS ")"

class Checker {
 public:
  Checker(Db& db, const CheckScope& scope) : db_(db), scope_(scope) {}

  Result<std::vector<Problem>> run() {
    if (Status s = structure(); !s.ok()) return s;
    if (!problems_.empty()) return std::move(problems_);
    for (Status (Checker::*table)() : {&Checker::emp, &Checker::tnm, &Checker::hsl, &Checker::cmp,
                                       &Checker::cpr, &Checker::msp, &Checker::parametros})
      if (Status s = (this->*table)(); !s.ok()) return s;
    return std::move(problems_);
  }

 private:
  // The current row: its table and the columns of its key (the second -1 for none), shown
  // only for a problem found in it.
  struct Row {
    const char* table;
    const Stmt& s;
    int key1, key2;
  };

  void add(const Row& r, const char* column, std::string what) {
    std::string key = shown(r.s, r.key1);
    if (r.key2 >= 0) key += ", " + shown(r.s, r.key2);
    problems_.push_back({r.table, std::move(key), column, std::move(what)});
    if (tagging_) tags_.emplace_back(tag_);
  }

  // Text of at most `width` characters that does not end in spaces.
  void code(const Row& r, const char* column, const Stmt& s, int i, size_t width) {
    if (s.type(i) != SQLITE_TEXT) return add(r, column, shown(s, i) + " is not text");
    const std::string_view t = s.text(i);
    if (!is_utf8(t)) return add(r, column, shown(s, i) + " is not UTF-8 text");
    if (t.size() > width)
      return add(r, column,
                 shown(s, i) + " is longer than the " + std::to_string(width) +
                     " characters that the host keeps of it");
    if (t != text::clip(t))
      add(r, column, shown(s, i) + " ends in spaces, which the host ignores when it compares");
  }
  void date(const Row& r, const char* column, const Stmt& s, int i, bool nullable) {
    if (s.is_null(i)) {
      if (!nullable) add(r, column, "is NULL; a date YYYY-MM-DD is needed");
      return;
    }
    if (s.type(i) != SQLITE_TEXT || !s.iso_day(i))
      add(r, column, shown(s, i) + " is not a valid date YYYY-MM-DD");
  }
  void number(const Row& r, const char* column, const Stmt& s, int i) {
    const int t = s.type(i);
    if (t != SQLITE_INTEGER && t != SQLITE_FLOAT)
      return add(r, column, shown(s, i) + " is not a number");
    if (!std::isfinite(s.real(i))) add(r, column, shown(s, i) + " is not a finite number");
  }
  void whole(const Row& r, const char* column, const Stmt& s, int i, int64_t lo, int64_t hi) {
    if (s.type(i) != SQLITE_INTEGER) return add(r, column, shown(s, i) + " is not a whole number");
    if (s.integer(i) < lo || s.integer(i) > hi)
      add(r, column,
          shown(s, i) + " is outside " + std::to_string(lo) + " to " + std::to_string(hi));
  }

  Result<Stmt> query(const char* sql) {
    auto s = Stmt::prepare(db_, sql);
    if (!s.ok()) return s.status();
    if (scope_.periodo)
      s->bind(1, *scope_.periodo);
    else
      s->bind_null(1);
    return s;
  }

  // Runs `sql` and hands each row to `each`.
  template <typename Each>
  Status rows(const char* sql, Each each) {
    auto s = query(sql);
    if (!s.ok()) return s.status();
    for (;;) {
      auto row = s->step();
      if (!row.ok()) return row.status();
      if (!*row) return Status::Ok();
      each(*s);
    }
  }

  Status structure() {
    struct Table {
      const char* name;
      std::initializer_list<const char*> columns;
    };
    const Table tables[] = {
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
    auto cols = Stmt::prepare(db_, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    if (!cols.ok()) return cols.status();
    for (const Table& t : tables) {
      auto has = db_.has_table(t.name);
      if (!has.ok()) return has.status();
      if (!*has) {
        problems_.push_back({t.name, "", "", "the table is missing"});
        continue;
      }
      for (const char* c : t.columns) {
        cols->bind(1, std::string_view(t.name)).bind(2, std::string_view(c));
        auto found = cols->step();
        if (!found.ok()) return found.status();
        cols->reset();
        if (!*found) problems_.push_back({t.name, "", c, "the column is missing"});
      }
    }
    return Status::Ok();
  }

  Status emp() {
    return rows(
        "SELECT Empleado, Tipo_Nomina FROM EMP"
        " WHERE ?1 IS NULL OR Tipo_Nomina = " PERIOD_TYPE " ORDER BY Empleado",
        [this](const Stmt& s) { emp_row(s); });
  }

  Status tnm() {
    return rows(
        "SELECT Codigo, Horas_Mes, Horas_Periodo, Dias_Periodo FROM TNM"
        " WHERE ?1 IS NULL OR Codigo = " PERIOD_TYPE " ORDER BY Codigo",
        [this](const Stmt& s) {
          const Row r{"TNM", s, 0, -1};
          code(r, "Codigo", s, 0, kTipoNomina);
          number(r, "Horas_Mes", s, 1);
          const char* per_period[] = {"Horas_Periodo", "Dias_Periodo"};
          for (int i = 2; i <= 3; ++i) {
            const size_t before = problems_.size();
            number(r, per_period[i - 2], s, i);
            if (problems_.size() == before && s.real(i) <= 0)
              add(r, per_period[i - 2],
                  s.real(i) == 0 ? "is 0, so no monthly salary can be worked out"
                                 : shown(s, i) + " is negative");
          }
        });
  }

  Status hsl() {
    return rows(
        "SELECT Empleado, Fecha, Salario, Usa_Dll, Moneda, Dll FROM HSL"
        " WHERE ?1 IS NULL OR Empleado IN " PERIOD_EMPLOYEES " ORDER BY Empleado, Fecha",
        [this](const Stmt& s) { hsl_row(s); });
  }

  // The salary module that a history row names, as the module would look for it.
  void salary_module(const Row& r, const Stmt& s, int i) {
    std::string_view name = s.text(i);
    name = text::clip(name.substr(0, std::min(name.size(), kDll)));
    if (name.empty()) return;
    if (name.find('/') != name.npos || name.find('\\') != name.npos || name.find("..") != name.npos)
      return add(r, "Dll",
                 shown(s, i) + " is not a usable salary-module name (it holds /, \\ or ..)");
    const std::string path = std::string(text::clip(scope_.pathdll)) + std::string(name) + ".DLL";
    if (path.size() > kRutaDllWidth)
      return add(r, "Dll",
                 "the salary module's path " + path + " is longer than the " +
                     std::to_string(kRutaDllWidth) +
                     " characters the module can use; choose a shorter modules folder");
    if (!module_file_exists(upper(path)))
      add(r, "Dll", "salary module " + shown(s, i) + " not found: no file " + path);
  }

  Status cmp() {
    return rows(
        "SELECT Concepto, Cpto_Interes FROM CMP"
        " WHERE ?1 IS NULL OR Concepto IN " PERIOD_CONCEPTS " ORDER BY Concepto",
        [this](const Stmt& s) { cmp_row(s); });
  }

  Status cpr() {
    return rows(
        "SELECT Periodo, Tipo_Nomina, F_Inicial, F_Final,"
        " EXISTS (SELECT 1 FROM TNM WHERE Codigo = CPR.Tipo_Nomina) FROM CPR"
        " WHERE ?1 IS NULL OR Periodo = ?1 ORDER BY Periodo",
        [this](const Stmt& s) {
          const Row r{"CPR", s, 0, -1};
          code(r, "Tipo_Nomina", s, 1, kTipoNomina);
          if (!s.integer(4))
            add(r, "Tipo_Nomina", "payroll type " + shown(s, 1) + " is not in TNM");
          date(r, "F_Inicial", s, 2, false);
          date(r, "F_Final", s, 3, false);
        });
  }

  Status msp() {
    return rows(
        "SELECT M.Prestamo, M.Empleado, M.Concepto, M.F_Prestamo, M.Monto_T, M.Acum_Pag,"
        " M.Dias_Abono, M.F_Ult_Abono, E.Empleado IS NOT NULL,"
        " EXISTS (SELECT 1 FROM CMP WHERE Concepto = M.Concepto), E.Tipo_Nomina,"
        " EXISTS (SELECT 1 FROM TNM WHERE Codigo = E.Tipo_Nomina)"
        " FROM MSP M LEFT JOIN EMP E ON E.Empleado = M.Empleado"
        " WHERE ?1 IS NULL OR E.Empleado IS NULL OR E.Tipo_Nomina = " PERIOD_TYPE
        " ORDER BY M.Prestamo",
        [this](const Stmt& s) {
          msp_row(s, s.integer(8) != 0, s.integer(9) != 0, s.integer(11) != 0,
                  [&s] { return shown(s, 10); });
        });
  }

  Status parametros() {
    return rows(
        "SELECT Concepto, Nombre, Valor FROM PARAMETROS WHERE Nombre IN"
        " ('ValorBen', 'PrcBen', 'PrcPres', 'PrcSlrB', 'PrcAplK', 'FacPre', 'Debug')"
        " AND (?1 IS NULL OR Concepto IN " PERIOD_CONCEPTS ") ORDER BY Concepto, Nombre",
        [this](const Stmt& s) { parametros_row(s); });
  }

 public:
  Status structure_only() { return structure(); }
  Status tnm_only() { return tnm(); }
  Status cpr_only() { return cpr(); }
  const std::vector<Problem>& problems() const { return problems_; }
  void add_problem(Problem p) { problems_.push_back(std::move(p)); }

  // An HSL row whose scope is decided later: its problems carry `tag` until keep_tagged().
  void hsl_row_tagged(const Stmt& s, std::string_view tag) {
    tagging_ = true;
    tag_ = tag;
    hsl_row(s);
  }
  // Keeps the problems whose tag `keep` accepts.
  void keep_tagged(const std::function<bool(std::string_view)>& keep) {
    std::vector<Problem> kept;
    for (size_t i = 0; i < problems_.size(); ++i)
      if (keep(tags_[i])) kept.push_back(std::move(problems_[i]));
    problems_ = std::move(kept);
    tags_.clear();
    tagging_ = false;
  }
  std::vector<Problem>&& take_problems() { return std::move(problems_); }

  // CMP and PARAMETROS rows of the concepts given (the whole table when the scope has no
  // period), in the order of their keys.
  Status cmp_of(const ConceptSet& concepts) {
    return rows("SELECT Concepto, Cpto_Interes FROM CMP ORDER BY Concepto", [&](const Stmt& s) {
      if (wanted(s, concepts)) cmp_row(s);
    });
  }
  Status parametros_of(const ConceptSet& concepts) {
    return rows(
        "SELECT Concepto, Nombre, Valor FROM PARAMETROS WHERE Nombre IN"
        " ('ValorBen', 'PrcBen', 'PrcPres', 'PrcSlrB', 'PrcAplK', 'FacPre', 'Debug')"
        " ORDER BY Concepto, Nombre",
        [&](const Stmt& s) {
          if (wanted(s, concepts)) parametros_row(s);
        });
  }

  // The checks of one row, with the columns of the queries above.
  void emp_row(const Stmt& s) {
    const Row r{"EMP", s, 0, -1};
    code(r, "Empleado", s, 0, kEmpleado);
    code(r, "Tipo_Nomina", s, 1, kTipoNomina);
  }
  void hsl_row(const Stmt& s) {
    const Row r{"HSL", s, 0, 1};
    code(r, "Empleado", s, 0, kEmpleado);
    date(r, "Fecha", s, 1, true);
    number(r, "Salario", s, 2);
    whole(r, "Usa_Dll", s, 3, std::numeric_limits<int16_t>::min(),
          std::numeric_limits<int16_t>::max());
    code(r, "Moneda", s, 4, kMoneda);
    code(r, "Dll", s, 5, kDll);
    if (s.type(3) == SQLITE_INTEGER && s.integer(3) != 0) salary_module(r, s, 5);
  }
  void cmp_row(const Stmt& s) {
    const Row r{"CMP", s, 0, -1};
    code(r, "Concepto", s, 0, kConcepto);
    code(r, "Cpto_Interes", s, 1, kConcepto);
    const std::string_view c = s.text(0), i = s.text(1);
    if (c.substr(0, std::min(c.size(), kEntryCode)) == i.substr(0, std::min(i.size(), kEntryCode)))
      add(r, "Cpto_Interes",
          shown(s, 1) + " and the concept " + shown(s, 0) + " are the same in the " +
              std::to_string(kEntryCode) +
              " characters that a result row keeps, so an installment could not be told "
              "from an interest");
  }
  // Columns 0-7 of the query above; the rest as the caller found them. `tipo_nomina` gives the
  // employee's Tipo_Nomina as shown(), asked for only when a problem names it.
  template <typename Shown>
  void msp_row(const Stmt& s, bool has_emp, bool has_cmp, bool has_tnm, Shown tipo_nomina) {
    const Row r{"MSP", s, 0, -1};
    code(r, "Prestamo", s, 0, kPrestamo);
    if (!has_emp)
      add(r, "Empleado", "employee " + shown(s, 1) + " is not in EMP");
    else if (!has_tnm)
      add(r, "Empleado",
          "payroll type " + tipo_nomina() + " of employee " + shown(s, 1) + " is not in TNM");
    if (!has_cmp) add(r, "Concepto", "concept " + shown(s, 2) + " is not in CMP");
    date(r, "F_Prestamo", s, 3, true);
    number(r, "Monto_T", s, 4);
    number(r, "Acum_Pag", s, 5);
    whole(r, "Dias_Abono", s, 6, std::numeric_limits<int32_t>::min(),
          std::numeric_limits<int32_t>::max());
    date(r, "F_Ult_Abono", s, 7, true);
  }
  void parametros_row(const Stmt& s) {
    const Row r{"PARAMETROS", s, 0, 1};
    // ValorBen and FacPre are read as REAL, which takes an exponent; the rates and Debug
    // as decimals, which do not.
    const std::string_view name = s.text(1);
    const bool exponent = name == "ValorBen" || name == "FacPre";
    if (s.type(2) != SQLITE_TEXT || !plain_number(s.text(2), exponent))
      add(r, "Valor", shown(s, 2) + " is not a plain number");
    else if (s.text(2).size() > kParameterWidth)
      add(r, "Valor",
          shown(s, 2) + " is longer than the " + std::to_string(kParameterWidth) +
              " characters a parameter may have");
  }

 private:
  bool wanted(const Stmt& s, const ConceptSet& concepts) const {
    return !scope_.periodo || (s.type(0) == SQLITE_TEXT && concepts.count(s.text(0)) != 0);
  }

  Db& db_;
  const CheckScope& scope_;
  std::vector<Problem> problems_;
  bool tagging_ = false;
  std::string_view tag_;           // valid while hsl_row_tagged() runs
  std::vector<std::string> tags_;  // one per problem while tagging_
};

}  // namespace

Result<std::vector<Problem>> check_database(Db& db, const CheckScope& scope) {
  return Checker(db, scope).run();
}

// One Checker per table, so that each keeps its own problems until they are put in order.
struct RunCheck::Parts {
  Parts(Db& d, const CheckScope& scope)
      : db(d),
        structure(d, scope),
        emp(d, scope),
        tnm(d, scope),
        hsl(d, scope),
        cmp(d, scope),
        cpr(d, scope),
        msp(d, scope),
        parametros(d, scope) {}
  Db& hsl_db() { return db; }
  Db& db;
  Checker structure, emp, tnm, hsl, cmp, cpr, msp, parametros;
  std::vector<std::unique_ptr<Checker>> hsl_parts;  // HSL rows read on other threads
};

RunCheck::RunCheck(Db& db, const CheckScope& scope)
    : scope_(scope), parts_(std::make_unique<Parts>(db, scope_)) {}
RunCheck::~RunCheck() = default;

Result<bool> RunCheck::begin() {
  if (Status s = parts_->structure.structure_only(); !s.ok()) return s;
  return parts_->structure.problems().empty();
}

void RunCheck::emp(const Stmt& s) {
  parts_->emp.emp_row(s);
}
void RunCheck::hsl(const Stmt& s) {
  parts_->hsl.hsl_row(s);
}
void RunCheck::hsl_parts(size_t n) {
  parts_->hsl_parts.clear();
  for (size_t i = 0; i < n; ++i)
    parts_->hsl_parts.push_back(std::make_unique<Checker>(parts_->hsl_db(), scope_));
}
void RunCheck::hsl(const Stmt& s, size_t part, std::string_view empleado) {
  parts_->hsl_parts[part]->hsl_row_tagged(s, empleado);
}
void RunCheck::keep_hsl_of(const std::function<bool(std::string_view)>& of_period) {
  for (auto& part : parts_->hsl_parts) part->keep_tagged(of_period);
}
void RunCheck::msp(const Stmt& s, bool has_emp, bool has_cmp, bool has_tnm,
                   const std::function<std::string()>& tipo_nomina) {
  parts_->msp.msp_row(s, has_emp, has_cmp, has_tnm, tipo_nomina);
  if (s.type(2) == SQLITE_TEXT) add_concept(s.text(2));
}

void RunCheck::add_msp_problem(Problem p) {
  parts_->msp.add_problem(std::move(p));
}
void RunCheck::add_concept(std::string_view concepto) {
  // Loans name a few concepts again and again: the last one added is at hand.
  if (last_concept_ && *last_concept_ == concepto) return;
  auto it = concepts_.find(concepto);
  if (it == concepts_.end()) it = concepts_.emplace(concepto).first;
  last_concept_ = &*it;
}
const std::vector<Problem>& RunCheck::msp_problems() const {
  return parts_->msp.problems();
}

Result<std::vector<Problem>> RunCheck::finish() {
  const ConceptSet& concepts = concepts_;
  if (!parts_->structure.problems().empty()) return parts_->structure.take_problems();
  Parts& p = *parts_;
  if (Status s = p.tnm.tnm_only(); !s.ok()) return s;
  if (Status s = p.cmp.cmp_of(concepts); !s.ok()) return s;
  if (Status s = p.cpr.cpr_only(); !s.ok()) return s;
  if (Status s = p.parametros.parametros_of(concepts); !s.ok()) return s;
  std::vector<Problem> all;
  std::vector<Checker*> order = {&p.emp, &p.tnm, &p.hsl};
  for (auto& part : p.hsl_parts) order.push_back(part.get());
  for (Checker* c : {&p.cmp, &p.cpr, &p.msp, &p.parametros}) order.push_back(c);
  for (Checker* c : order) {
    std::vector<Problem> part = c->take_problems();
    all.insert(all.end(), std::make_move_iterator(part.begin()),
               std::make_move_iterator(part.end()));
  }
  return all;
}

std::string describe(const Problem& p) {
  std::string s = p.table;
  if (!p.key.empty()) s += " " + p.key;
  if (!p.column.empty()) s += " " + p.column;
  return s + ": " + p.what;
}

}  // namespace kuota::payroll
