// payroll/files.cpp: EMP, HSL and TNM as compact sorted rows; the database function library.
#include "files.hpp"

#include <algorithm>
#include <cstring>
#include <kuota/records.hpp>
#include <kuota/text.hpp>
#include <limits>
#include <unordered_map>
#include <utility>

namespace kuota::payroll {
namespace {

namespace si = kuota::standin;

// Text of many rows in one allocation. A Str is an offset and a length into it; views are
// valid while nothing is added.
struct Str {
  uint32_t off = 0, len = 0;
};
class Arena {
 public:
  Str add(std::string_view s) {
    Str r{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(s.size())};
    bytes_.append(s);
    return r;
  }
  std::string_view view(Str s) const { return {bytes_.data() + s.off, s.len}; }
  void shrink() { bytes_.shrink_to_fit(); }

 private:
  std::string bytes_;
};

// What a CSTRING field of that width holds of `s`.
std::string_view cut(std::string_view s, const rec::Field& f) {
  return s.substr(0, std::min<size_t>(s.size(), f.width - 1));
}

int32_t day_of(std::string_view iso) {
  if (iso.empty()) return 0;
  return si::parse_iso_date(iso).value_or(0);
}

int compare_day(int32_t a, int32_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// A file of rows held in key order. Derived provides size(), compare(i, rec) (row i against
// the key fields of the record image rec: <0, 0, >0) and write(i, rec) (the whole record image).
template <typename Derived>
class SortedFile : public si::FileSource {
 public:
  bool fetch(unsigned char* rec) const override {
    const size_t i = lower_bound(rec);
    if (i >= self().size() || self().compare(i, rec) != 0) return false;
    self().write(i, rec);
    return true;
  }
  uint64_t position(const unsigned char* rec) const override { return lower_bound(rec); }
  bool read(uint64_t place, unsigned char* rec) const override {
    if (place >= self().size()) return false;
    self().write(static_cast<size_t>(place), rec);
    return true;
  }

 private:
  const Derived& self() const { return static_cast<const Derived&>(*this); }
  // The first row whose key is not below the record's.
  size_t lower_bound(const unsigned char* rec) const {
    size_t lo = 0, hi = self().size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (self().compare(mid, rec) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }
};

class EmpFile final : public SortedFile<EmpFile> {
 public:
  struct Row {
    Str empleado, tipo_nomina;
  };
  Arena text;
  std::vector<Row> rows;

  size_t size() const { return rows.size(); }
  int compare(size_t i, const unsigned char* rec) const {
    return text::compare(text.view(rows[i].empleado), text::cstring(rec, rec::emp::Empleado));
  }
  void write(size_t i, unsigned char* rec) const {
    std::memset(rec, 0, rec::emp::kSize);
    text::put_cstring(rec, rec::emp::Empleado, text.view(rows[i].empleado));
    text::put_cstring(rec, rec::emp::Tipo_Nomina, text.view(rows[i].tipo_nomina));
  }
  void sort() {
    std::stable_sort(rows.begin(), rows.end(), [this](const Row& a, const Row& b) {
      return text::compare(text.view(a.empleado), text.view(b.empleado)) < 0;
    });
  }
};

class TnmFile final : public SortedFile<TnmFile> {
 public:
  struct Row {
    Str codigo;
    double horas_mes, horas_periodo, dias_periodo;
  };
  Arena text;
  std::vector<Row> rows;

  size_t size() const { return rows.size(); }
  int compare(size_t i, const unsigned char* rec) const {
    return text::compare(text.view(rows[i].codigo), text::cstring(rec, rec::tnm::Codigo));
  }
  void write(size_t i, unsigned char* rec) const {
    const Row& r = rows[i];
    std::memset(rec, 0, rec::tnm::kSize);
    text::put_cstring(rec, rec::tnm::Codigo, text.view(r.codigo));
    rec::put_real(rec, rec::tnm::Horas_Mes, r.horas_mes);
    rec::put_real(rec, rec::tnm::Horas_Periodo, r.horas_periodo);
    rec::put_real(rec, rec::tnm::Dias_Periodo, r.dias_periodo);
  }
  void sort() {
    std::stable_sort(rows.begin(), rows.end(), [this](const Row& a, const Row& b) {
      return text::compare(text.view(a.codigo), text.view(b.codigo)) < 0;
    });
  }
};

class HslFile final : public SortedFile<HslFile> {
 public:
  struct Row {
    Str empleado, moneda, dll;
    double salario;
    int32_t fecha;  // day number, 0: no date
    int16_t usa_dll;
  };
  Arena text;
  std::vector<Row> rows;

  size_t size() const { return rows.size(); }
  int compare(size_t i, const unsigned char* rec) const {
    const int c =
        text::compare(text.view(rows[i].empleado), text::cstring(rec, rec::hsl::Empleado));
    if (c != 0) return c;
    return compare_day(rows[i].fecha, kh_date_to_day(rec::date_at(rec, rec::hsl::Fecha)));
  }
  void write(size_t i, unsigned char* rec) const {
    const Row& r = rows[i];
    std::memset(rec, 0, rec::hsl::kSize);
    text::put_cstring(rec, rec::hsl::Empleado, text.view(r.empleado));
    kh_day_to_date(r.fecha, rec::date_at(rec, rec::hsl::Fecha));
    rec::put_real(rec, rec::hsl::Salario, r.salario);
    rec::put_short(rec, rec::hsl::Usa_Dll, r.usa_dll);
    text::put_cstring(rec, rec::hsl::Moneda, text.view(r.moneda));
    text::put_cstring(rec, rec::hsl::Dll, text.view(r.dll));
  }
  void sort() {
    std::stable_sort(rows.begin(), rows.end(), [this](const Row& a, const Row& b) {
      const int c = text::compare(text.view(a.empleado), text.view(b.empleado));
      return c != 0 ? c < 0 : a.fecha < b.fecha;
    });
  }
};

int16_t clamp16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

// Reads every row of `sql` into `file` through `add`, then sorts it by the host's key.
template <typename File, typename Add>
Result<std::shared_ptr<si::FileSource>> read_rows(Db& db, const char* sql, Add add) {
  auto s = Stmt::prepare(db, sql);
  if (!s.ok()) return s.status();
  auto file = std::make_shared<File>();
  for (;;) {
    auto row = s->step();
    if (!row.ok()) return row.status();
    if (!*row) break;
    add(*s, *file);
  }
  file->sort();
  file->rows.shrink_to_fit();
  file->text.shrink();
  return std::shared_ptr<si::FileSource>(std::move(file));
}

}  // namespace

Result<std::shared_ptr<standin::FileSource>> load_file(Db& db, standin::FileId file) {
  switch (file) {
    case si::FileId::EMP:
      return read_rows<EmpFile>(
          db, "SELECT Empleado, Tipo_Nomina FROM EMP ORDER BY Empleado", [](Stmt& s, EmpFile& f) {
            f.rows.push_back({f.text.add(cut(s.text(0), rec::emp::Empleado)),
                              f.text.add(cut(s.text(1), rec::emp::Tipo_Nomina))});
          });
    case si::FileId::TNM:
      return read_rows<TnmFile>(
          db, "SELECT Codigo, Horas_Mes, Horas_Periodo, Dias_Periodo FROM TNM ORDER BY Codigo",
          [](Stmt& s, TnmFile& f) {
            f.rows.push_back(
                {f.text.add(cut(s.text(0), rec::tnm::Codigo)), s.real(1), s.real(2), s.real(3)});
          });
    case si::FileId::HSL: {
      // Consecutive rows of one employee share its text; currencies and module names repeat
      // across employees and are kept once each.
      struct State {
        std::string last_empleado;
        Str last;
        std::unordered_map<std::string, Str> seen;
        Str intern(Arena& a, std::string_view s) {
          auto [it, fresh] = seen.try_emplace(std::string(s));
          if (fresh) it->second = a.add(s);
          return it->second;
        }
      };
      auto st = std::make_shared<State>();
      return read_rows<HslFile>(
          db,
          "SELECT Empleado, Fecha, Salario, Usa_Dll, Moneda, Dll FROM HSL "
          "ORDER BY Empleado, Fecha",
          [st](Stmt& s, HslFile& f) {
            const std::string_view emp = cut(s.text(0), rec::hsl::Empleado);
            if (f.rows.empty() || emp != st->last_empleado) {
              st->last = f.text.add(emp);
              st->last_empleado.assign(emp);
            }
            f.rows.push_back({st->last, st->intern(f.text, cut(s.text(4), rec::hsl::Moneda)),
                              st->intern(f.text, cut(s.text(5), rec::hsl::Dll)), s.real(2),
                              day_of(s.text(1)), clamp16(s.integer(3))});
          });
    }
  }
  return Status::Error("unknown file");
}

Result<std::shared_ptr<DbLibrary>> DbLibrary::create(Db& db) {
  auto params = Stmt::prepare(db, "SELECT Nombre, Valor FROM PARAMETROS WHERE Concepto = ?1");
  if (!params.ok()) return params.status();
  auto balance =
      Stmt::prepare(db, "SELECT Monto_T, Acum_Pag FROM MSP WHERE Prestamo = ?1 AND Concepto = ?2");
  if (!balance.ok()) return balance.status();
  return std::shared_ptr<DbLibrary>(new DbLibrary(std::move(*params), std::move(*balance)));
}

void DbLibrary::set_current(std::string_view prestamo, std::string_view concepto, double monto_t,
                            double acum_pag) {
  cur_prestamo_.assign(prestamo);
  cur_concepto_.assign(concepto);
  cur_balance_ = monto_t - acum_pag;
}

std::string_view DbLibrary::parameter(std::string_view concepto, std::string_view name) const {
  auto it = memo_.find(concepto);
  if (it == memo_.end()) {
    std::map<std::string, std::string, std::less<>> values;
    params_.bind(1, concepto);
    for (;;) {
      auto row = params_.step();
      if (!row.ok()) {
        fail(row.status());
        break;
      }
      if (!*row) break;
      values.emplace(std::string(params_.text(0)), std::string(params_.text(1)));
    }
    params_.reset();
    it = memo_.emplace(std::string(concepto), std::move(values)).first;
  }
  auto v = it->second.find(name);
  return v == it->second.end() ? std::string_view() : std::string_view(v->second);
}

double DbLibrary::balance(std::string_view concepto, std::string_view loan) const {
  if (loan == cur_prestamo_ && concepto == cur_concepto_) return cur_balance_;
  balance_.bind(1, loan).bind(2, concepto);
  auto row = balance_.step();
  double result = 0;
  if (!row.ok())
    fail(row.status());
  else if (*row)
    result = balance_.real(0) - balance_.real(1);
  balance_.reset();
  return result;
}

Status DbLibrary::take_failure() {
  return std::exchange(failure_, Status::Ok());
}

}  // namespace kuota::payroll
