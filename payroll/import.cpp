// payroll/import.cpp: import_csv(): the payroll tables' columns as a CSV file fills them, the
// reading of each field into its column's value, and the one transaction.
#include "import.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <kuota/records.hpp>
#include <kuota/text.hpp>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "csv_reader.hpp"
#include "nearest.hpp"
#include "sqlite.hpp"
#include "common/dates.hpp"

namespace kuota::payroll {
namespace {

// Widths in bytes, as the host's fields hold the values. Payroll-type codes reach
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

enum class Kind {
  Code,   // text the host keeps in a fixed-width field: UTF-8, at most `width` bytes, no
          // trailing spaces
  Text,   // UTF-8 text
  Real,   // a finite number
  Whole,  // a whole number from `lo` to `hi`
  Date,   // YYYY-MM-DD, a real date
};

struct Column {
  const char* name;
  Kind kind;
  bool required;         // NOT NULL
  const char* fallback;  // the column's default as a field would give it; nullptr: none
  size_t width = 0;
  int64_t lo = 0, hi = 0;
  bool positive = false;  // Real: more than 0
};

Column code(const char* name, size_t width, const char* fallback = nullptr) {
  return {name, Kind::Code, true, fallback, width};
}
Column text(const char* name) {
  return {name, Kind::Text, true, nullptr};
}
Column real(const char* name, const char* fallback = nullptr, bool positive = false) {
  return {name, Kind::Real, true, fallback, 0, 0, 0, positive};
}
template <typename T>
Column whole(const char* name, const char* fallback = nullptr) {
  return {name,
          Kind::Whole,
          true,
          fallback,
          0,
          std::numeric_limits<T>::min(),
          std::numeric_limits<T>::max()};
}
Column date(const char* name, bool required) {
  return {name, Kind::Date, required, nullptr};
}

struct Table {
  const char* name;
  std::vector<Column> columns;
  std::vector<const char*> key;
};

// The payroll tables as kuota init creates them, and what kuota check asks of each value.
const std::vector<Table>& tables() {
  static const std::vector<Table> kTables = {
      {"EMP", {code("Empleado", kEmpleado), code("Tipo_Nomina", kTipoNomina)}, {"Empleado"}},
      {"TNM",
       {code("Codigo", kTipoNomina), real("Horas_Mes"), real("Horas_Periodo", nullptr, true),
        real("Dias_Periodo", nullptr, true)},
       {"Codigo"}},
      {"HSL",
       {code("Empleado", kEmpleado), date("Fecha", false), real("Salario"),
        whole<int16_t>("Usa_Dll", "0"), code("Moneda", kMoneda, ""), code("Dll", kDll, "")},
       {"Empleado", "Fecha"}},
      {"CMP", {code("Concepto", kConcepto), code("Cpto_Interes", kConcepto)}, {"Concepto"}},
      {"CPR",
       {text("Periodo"), code("Tipo_Nomina", kTipoNomina), date("F_Inicial", true),
        date("F_Final", true)},
       {"Periodo"}},
      {"MSP",
       {code("Prestamo", kPrestamo), text("Empleado"), text("Concepto"), date("F_Prestamo", false),
        real("Monto_T"), real("Acum_Pag", "0"), whole<int32_t>("Dias_Abono"),
        date("F_Ult_Abono", false)},
       {"Prestamo"}},
      {"PARAMETROS", {text("Concepto"), text("Nombre"), text("Valor")}, {"Concepto", "Nombre"}},
  };
  return kTables;
}

// The tables that only a posting writes.
constexpr struct {
  const char* name;
  const char* why;
} kPostingTables[] = {
    {"TAB_N", "it holds the results of posted periods, which only kuota run --post writes"},
    {"POSTEO", "it is the record of the postings, which only kuota run --post writes"},
    {"POSTEO_MSP", "it is the record of the postings, which only kuota run --post writes"},
};

char fold(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Names as SQL compares them: ignoring ASCII case.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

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

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// An optional sign, digits with an optional decimal point (at least one digit) and, when
// `exponent`, an optional exponent; spaces around.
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

// A value as it is bound.
struct Value {
  enum class Type { Null, Text, Real, Integer } type = Type::Null;
  std::string_view text;  // Text
  double real = 0;
  int64_t integer = 0;
};

enum class Parsed { Ok, Not, TooLarge };

// The whole of `t` as a number of type T: an optional sign, then what std::from_chars reads
// (digits; for a double also a decimal point and an exponent, or inf and nan).
template <typename T>
Parsed parse(std::string_view t, T& out) {
  if (t.size() > 1 && t[0] == '+' && t[1] != '-') t.remove_prefix(1);
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  if (t.empty() || end != t.data() + t.size()) return Parsed::Not;
  if (ec == std::errc::result_out_of_range) return Parsed::TooLarge;
  return ec == std::errc() ? Parsed::Ok : Parsed::Not;
}

// Reads `field` (`empty`: an empty field that was not quoted) into `c`'s value; the problem,
// if any, as kuota check words it.
std::optional<std::string> read_value(const Column& c, std::string_view field, bool empty,
                                      Value& v) {
  v = Value{};
  const bool texts = c.kind == Kind::Code || c.kind == Kind::Text;
  // A quoted "" is the empty text, and nothing else: for other columns it is an empty field.
  if (empty || (field.empty() && !texts)) {
    if (c.fallback) return read_value(c, c.fallback, false, v);
    if (!c.required) return std::nullopt;
    return std::string(c.kind == Kind::Date ? "is empty; a date YYYY-MM-DD is needed"
                                            : "is empty; a value is needed");
  }
  switch (c.kind) {
    case Kind::Code:
    case Kind::Text:
      if (!is_utf8(field)) return quoted(field) + " is not UTF-8 text";
      if (c.kind == Kind::Code) {
        if (field.size() > c.width)
          return quoted(field) + " is longer than the " + std::to_string(c.width) +
                 " characters that the host keeps of it";
        if (field != text::clip(field))
          return quoted(field) + " ends in spaces, which the host ignores when it compares";
      }
      v.type = Value::Type::Text;
      v.text = field;
      return std::nullopt;
    case Kind::Real: {
      double d = 0;
      const Parsed got = parse(field, d);
      if (got == Parsed::Not) return quoted(field) + " is not a number";
      if (got == Parsed::TooLarge || !std::isfinite(d))
        return quoted(field) + " is not a finite number";
      if (c.positive && d <= 0)
        return d == 0 ? std::string("is 0, so no monthly salary can be worked out")
                      : quoted(field) + " is negative";
      v.type = Value::Type::Real;
      v.real = d;
      return std::nullopt;
    }
    case Kind::Whole: {
      int64_t n = 0;
      const Parsed got = parse(field, n);
      if (got == Parsed::Not) return quoted(field) + " is not a whole number";
      if (got == Parsed::TooLarge || n < c.lo || n > c.hi)
        return quoted(field) + " is outside " + std::to_string(c.lo) + " to " +
               std::to_string(c.hi);
      v.type = Value::Type::Integer;
      v.integer = n;
      return std::nullopt;
    }
    case Kind::Date:
      if (!parse_iso_date(field))
        return quoted(field) + " is not a valid date YYYY-MM-DD";
      v.type = Value::Type::Text;
      v.text = field;
      return std::nullopt;
  }
  return std::nullopt;
}

// The loader of one file: the header's columns, then each record into the table.
class Loader {
 public:
  Loader(const Table& table, const std::string& db_path, const std::string& csv_path,
         ImportProblems& problems)
      : table_(table), db_path_(db_path), csv_path_(csv_path), problems_(problems) {}

  // Reads the file; gives the reason of a failure, with the problems left in `problems`.
  Result<ImportSummary> run() {
    auto read = read_csv(csv_path_, [this](const CsvRecord& r) { return record(r); });
    if (!read.ok()) return read.status();
    if (!failure_.ok()) return failure_;
    if (const auto& fault = *read) {
      const size_t f = fault->field;
      const std::string column = header_done_ && f >= 1 && f <= fields_.size() && fields_[f - 1] >= 0
                                     ? table_.columns[static_cast<size_t>(fields_[f - 1])].name
                                     : "";
      add(fault->line, f, column, fault->what);
      return refused();
    }
    if (!header_done_)
      add(0, 0, "", "the file is empty; its first line must name the columns (" + names() + ")");
    if (problems_.lines > 0) return refused();
    if (Status s = tx_->commit(); !s.ok()) return s;
    return ImportSummary{table_.name, rows_};
  }

 private:
  bool record(const CsvRecord& r) {
    if (!header_done_) {
      header_done_ = true;
      if (!header(r)) {
        header_refused_ = true;
        return false;
      }
      failure_ = open();
      return failure_.ok();
    }
    row(r);
    return failure_.ok();
  }

  void add(size_t line, size_t field, std::string column, std::string what) {
    if (line != last_line_ || problems_.lines == 0) ++problems_.lines;
    last_line_ = line;
    if (problems_.kept.size() < kImportProblemsKept)
      problems_.kept.push_back({line, field, std::move(column), std::move(what)});
    else
      ++problems_.more;
  }

  std::string names() const {
    std::string s;
    for (const Column& c : table_.columns) s += (s.empty() ? "" : ", ") + std::string(c.name);
    return s;
  }

  // Matches the header's names to the table's columns; false when it is refused.
  bool header(const CsvRecord& r) {
    std::vector<std::string> known;
    for (const Column& c : table_.columns) known.emplace_back(c.name);
    std::vector<bool> given(table_.columns.size());
    const size_t before = problems_.lines;
    for (size_t i = 0; i < r.fields.size(); ++i) {
      const std::string_view name = r.fields[i].text;
      fields_.push_back(-1);
      if (name.empty()) {
        add(r.line, i + 1, "", "the header names no column here");
        continue;
      }
      const auto it = std::find_if(known.begin(), known.end(),
                                   [&](const std::string& k) { return same_name(k, name); });
      if (it == known.end()) {
        const auto near = nearest_names(name, known, 1);
        add(r.line, i + 1, "",
            "unknown column " + quoted(name) +
                (near.empty() ? "" : " (did you mean " + near.front() + "?)") + "; " +
                table_.name + " has " + names());
        continue;
      }
      const size_t c = static_cast<size_t>(it - known.begin());
      if (given[c]) {
        add(r.line, i + 1, known[c], "the column is named twice");
        continue;
      }
      given[c] = true;
      fields_.back() = static_cast<int>(c);
    }
    for (size_t c = 0; c < table_.columns.size(); ++c) {
      const Column& col = table_.columns[c];
      if (!given[c] && col.required && !col.fallback)
        add(r.line, 0, col.name, "the column is missing, and it has no default");
    }
    return problems_.lines == before;
  }

  // Opens the database and readies the insert; a failure leaves the database as it was.
  Status open() {
    auto db = Db::open(db_path_, Db::Mode::ReadWrite);
    if (!db.ok()) return db.status();
    db_.emplace(std::move(*db));
    auto has = db_->has_table(table_.name);
    if (!has.ok()) return has.status();
    if (!*has)
      return Status::Error(db_path_ + ": no table " + table_.name +
                           "; is it a payroll database? (kuota init makes one)");
    auto col = Stmt::prepare(*db_, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    if (!col.ok()) return col.status();
    for (const Column& c : table_.columns) {
      col->bind(1, std::string_view(table_.name)).bind(2, std::string_view(c.name));
      auto found = col->step();
      if (!found.ok()) return found.status();
      col->reset();
      if (!*found)
        return Status::Error(db_path_ + ": table " + table_.name + " has no column " + c.name +
                             "; is it a payroll database? (kuota init makes one)");
    }
    auto tx = Transaction::begin(*db_);
    if (!tx.ok()) return tx.status();
    tx_.emplace(std::move(*tx));

    // The statement's text holds only the table's own names, in the header's order.
    std::string sql = std::string("INSERT INTO ") + table_.name + " (";
    std::string values;
    for (int f : fields_) {
      if (f < 0) continue;
      sql += (values.empty() ? "" : ", ") + std::string(table_.columns[static_cast<size_t>(f)].name);
      values += values.empty() ? "?" : ", ?";
    }
    sql += ") VALUES (" + values + ")";
    auto insert = Stmt::prepare(*db_, sql.c_str());
    if (!insert.ok()) return insert.status();
    insert_.emplace(std::move(*insert));
    std::string find = std::string("SELECT rowid FROM ") + table_.name + " WHERE ";
    for (size_t k = 0; k < table_.key.size(); ++k)
      find += (k ? " AND " : "") + std::string(table_.key[k]) + " = ?" + std::to_string(k + 1);
    auto owner = Stmt::prepare(*db_, find.c_str());
    if (!owner.ok()) return owner.status();
    owner_.emplace(std::move(*owner));
    values_.resize(table_.columns.size());
    return Status::Ok();
  }

  const Value* value_of(const char* column) const {
    for (size_t c = 0; c < table_.columns.size(); ++c)
      if (std::string_view(table_.columns[c].name) == column) return &values_[c];
    return nullptr;
  }

  // The checks that take two values of a row.
  void row_rules(size_t line) {
    const auto col = [&](const char* name) {
      for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i] >= 0 && std::string_view(table_.columns[static_cast<size_t>(fields_[i])].name) == name)
          return i + 1;
      return size_t{0};
    };
    const std::string_view t = table_.name;
    if (t == "CMP") {
      const std::string_view c = value_of("Concepto")->text, i = value_of("Cpto_Interes")->text;
      if (c.substr(0, std::min(c.size(), kEntryCode)) == i.substr(0, std::min(i.size(), kEntryCode)))
        add(line, col("Cpto_Interes"), "Cpto_Interes",
            quoted(i) + " and the concept " + quoted(c) + " are the same in the " +
                std::to_string(kEntryCode) +
                " characters that a result row keeps, so an installment could not be told "
                "from an interest");
    } else if (t == "PARAMETROS") {
      static constexpr std::string_view kNames[] = {"ValorBen", "PrcBen",  "PrcPres", "PrcSlrB",
                                                    "PrcAplK",  "FacPre", "Debug"};
      const std::string_view name = value_of("Nombre")->text, valor = value_of("Valor")->text;
      if (std::find(std::begin(kNames), std::end(kNames), name) == std::end(kNames)) return;
      // ValorBen and FacPre are read as REAL, which takes an exponent; the rates and Debug
      // as decimals, which do not.
      const bool exponent = name == "ValorBen" || name == "FacPre";
      if (!plain_number(valor, exponent))
        add(line, col("Valor"), "Valor", quoted(valor) + " is not a plain number");
      else if (valor.size() > kParameterWidth)
        add(line, col("Valor"), "Valor",
            quoted(valor) + " is longer than the " + std::to_string(kParameterWidth) +
                " characters a parameter may have");
    }
  }

  void row(const CsvRecord& r) {
    if (r.fields.size() != fields_.size()) {
      add(r.line, 0, "",
          std::to_string(r.fields.size()) + (r.fields.size() == 1 ? " field" : " fields") +
              " where the header has " + std::to_string(fields_.size()));
      return;
    }
    const size_t before = problems_.lines;
    // Columns the file leaves out take their defaults.
    for (size_t c = 0; c < table_.columns.size(); ++c) {
      const Column& col = table_.columns[c];
      values_[c] = Value{};
      if (col.fallback) read_value(col, col.fallback, false, values_[c]);
    }
    for (size_t i = 0; i < fields_.size(); ++i) {
      const size_t c = static_cast<size_t>(fields_[i]);
      const Column& col = table_.columns[c];
      if (auto what = read_value(col, r.fields[i].text, r.fields[i].empty, values_[c]))
        add(r.line, i + 1, col.name, std::move(*what));
    }
    if (problems_.lines != before) return;
    row_rules(r.line);
    if (problems_.lines != before) return;
    insert(r);
  }

  static void bind(Stmt& s, int i, const Value& v) {
    switch (v.type) {
      case Value::Type::Null:
        s.bind_null(i);
        break;
      case Value::Type::Text:
        s.bind(i, v.text);
        break;
      case Value::Type::Real:
        s.bind(i, v.real);
        break;
      case Value::Type::Integer:
        s.bind(i, v.integer);
        break;
    }
  }

  void insert(const CsvRecord& r) {
    int n = 0;
    for (int f : fields_) bind(*insert_, ++n, values_[static_cast<size_t>(f)]);
    auto done = insert_->step();
    if (done.ok()) {
      lines_.emplace_back(sqlite3_last_insert_rowid(db_->handle()), r.line);
      ++rows_;
      return;
    }
    const int rc = sqlite3_extended_errcode(db_->handle());
    if (rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE) return duplicate(r);
    if ((rc & 0xff) == SQLITE_CONSTRAINT)
      return add(r.line, 0, "", "refused by the database: " + std::string(sqlite3_errmsg(db_->handle())));
    failure_ = Status::Error(done.status().message() + " (line " + std::to_string(r.line) + " of " +
                             csv_path_ + ")");
  }

  // A row whose key the table holds already: from an earlier line of the file, or from
  // before.
  void duplicate(const CsvRecord& r) {
    std::string columns, key;
    for (size_t k = 0; k < table_.key.size(); ++k) {
      const Value& v = *value_of(table_.key[k]);
      columns += (k ? ", " : "") + std::string(table_.key[k]);
      key += (k ? ", " : "") + (v.type == Value::Type::Null ? std::string("NULL") : quoted(v.text));
      bind(*owner_, static_cast<int>(k + 1), v);
    }
    // Only a problem that is kept needs the earlier line.
    size_t earlier = 0;
    if (problems_.kept.size() < kImportProblemsKept) {
      if (auto found = owner_->step(); found.ok() && *found) {
        const int64_t rowid = owner_->integer(0);
        owner_->reset();
        const auto it = std::find_if(lines_.begin(), lines_.end(),
                                     [&](const auto& l) { return l.first == rowid; });
        if (it != lines_.end()) earlier = it->second;
      }
    }
    add(r.line, 0, columns,
        "the key " + key + " is already " +
            (earlier ? "on line " + std::to_string(earlier) + " of the file"
                     : std::string("in ") + table_.name));
  }

  Result<ImportSummary> refused() {
    std::string what = csv_path_ + ": ";
    if (problems_.lines == 1 && !problems_.kept.empty() && problems_.kept.front().line == 0)
      what += problems_.kept.front().what;
    else if (header_refused_)
      what += std::string("its first line does not name the columns of ") + table_.name;
    else
      what += std::to_string(problems_.lines) + (problems_.lines == 1 ? " line" : " lines") +
              " refused";
    return Status::Error(what + "; nothing was imported into " + table_.name);
  }

  const Table& table_;
  const std::string& db_path_;
  const std::string& csv_path_;
  ImportProblems& problems_;
  size_t last_line_ = 0;
  bool header_done_ = false;  // the first record was read
  bool header_refused_ = false;
  std::vector<int> fields_;  // each field's column, -1 for none
  std::vector<Value> values_;  // the current row's, by column
  Status failure_ = Status::Ok();
  // Declared in this order so that the statements go before the transaction, and the
  // transaction before the database.
  std::optional<Db> db_;
  std::optional<Transaction> tx_;
  std::optional<Stmt> insert_, owner_;
  std::vector<std::pair<int64_t, size_t>> lines_;  // rowid and line of each row added
  size_t rows_ = 0;
};

}  // namespace

Result<ImportSummary> import_csv(const std::string& db_path, const std::string& table,
                                 const std::string& csv_path, ImportProblems& problems) {
  problems = ImportProblems{};
  for (const auto& p : kPostingTables)
    if (same_name(table, p.name))
      return Status::Error(std::string("cannot import into ") + p.name + ": " + p.why);
  const auto& all = tables();
  const auto it = std::find_if(all.begin(), all.end(),
                               [&](const Table& t) { return same_name(t.name, table); });
  if (it == all.end()) {
    std::vector<std::string> names;
    std::string list;
    for (const char* t : kImportTables) {
      names.emplace_back(t);
      list += (list.empty() ? "" : ", ") + names.back();
    }
    const auto near = nearest_names(table, names, 1);
    return Status::Error("unknown table " + quoted(table) +
                         (near.empty() ? "" : " (did you mean " + near.front() + "?)") +
                         "; the tables are " + list);
  }
  return Loader(*it, db_path, csv_path, problems).run();
}

std::string describe(const std::string& csv_path, const ImportProblem& p) {
  std::string s = csv_path;
  if (p.line) s += ":" + std::to_string(p.line);
  if (p.line && p.field) s += ":" + std::to_string(p.field);
  s += ": ";
  if (!p.column.empty()) s += p.column + ": ";
  return s + p.what;
}

}  // namespace kuota::payroll
