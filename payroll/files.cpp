// payroll/files.cpp: EMP, HSL and TNM as compact sorted rows; the database function library.
#include "files.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <kuota/records.hpp>
#include <kuota/text.hpp>
#include <limits>
#include <new>
#include <thread>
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
  std::string_view all() const { return bytes_; }
  void reserve(size_t bytes) { bytes_.reserve(bytes); }
  void shrink() { bytes_.shrink_to_fit(); }

 private:
  std::string bytes_;
};

// An allocator whose value-less construction leaves plain data as it is, so that a vector of
// rows can be sized before threads fill in its parts.
template <typename T>
struct Uninitialized : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = Uninitialized<U>;
  };
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// What a CSTRING field of that width holds of `s`.
std::string_view cut(std::string_view s, const rec::Field& f) {
  return s.substr(0, std::min<size_t>(s.size(), f.width - 1));
}

int compare_day(int32_t a, int32_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The first row of each employee of a file held in key order, by the employee's text as the
// host compares it (trailing spaces ignored): a fetch or a position by employee then touches
// a few rows instead of searching them all.
class KeyIndex {
 public:
  // `key(i)` is row i's employee text; rows are in the order text::compare() gives.
  // `shared(i)` may tell, more cheaply, that row i has row i-1's very text.
  template <typename Key, typename Shared>
  void build(size_t rows, Key key, Shared shared) {
    starts_.clear();
    for (size_t i = 0; i < rows; ++i)
      if (i == 0 || (!shared(i) && text::clip(key(i)) != text::clip(key(i - 1))))
        starts_.push_back(static_cast<uint32_t>(i));
    starts_.shrink_to_fit();
    near_.reset(starts_.size());
  }
  // The first row of `k` (clipped), or kNone.
  template <typename Key>
  uint32_t find(std::string_view k, Key key) const {
    const uint32_t g = near_.find(k, [&](uint32_t g) { return text::clip(key(starts_[g])); });
    return g == kNone ? kNone : starts_[g];
  }
  static constexpr uint32_t kNone = NearIndex::kNone;

 private:
  std::vector<uint32_t> starts_;  // the first row of each employee, in key order
  NearIndex near_;
};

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
  // Puts Derived::rows in key order (Derived::order), keeping rows with equal keys in order.
  void sort() {
    Derived& d = static_cast<Derived&>(*this);
    std::stable_sort(d.rows.begin(), d.rows.end(),
                     [&d](const auto& a, const auto& b) { return d.order(a, b) < 0; });
  }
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
  KeyIndex index;

  bool fetch(unsigned char* r) const override {
    const uint32_t i = index.find(text::clip(text::cstring(r, rec::emp::Empleado)),
                                  [this](size_t i) { return text.view(rows[i].empleado); });
    if (i == KeyIndex::kNone) return false;
    write(i, r);
    return true;
  }

  size_t size() const { return rows.size(); }
  int compare(size_t i, const unsigned char* rec) const {
    return text::compare(text.view(rows[i].empleado), text::cstring(rec, rec::emp::Empleado));
  }
  void write(size_t i, unsigned char* rec) const {
    std::memset(rec, 0, rec::emp::kSize);
    text::put_cstring(rec, rec::emp::Empleado, text.view(rows[i].empleado));
    text::put_cstring(rec, rec::emp::Tipo_Nomina, text.view(rows[i].tipo_nomina));
  }
  int order(const Row& a, const Row& b) const {
    return text::compare(text.view(a.empleado), text.view(b.empleado));
  }
  void shrink() {
    rows.shrink_to_fit();
    text.shrink();
    index.build(
        rows.size(), [this](size_t i) { return text.view(rows[i].empleado); },
        [](size_t) { return false; });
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
  int order(const Row& a, const Row& b) const {
    return text::compare(text.view(a.codigo), text.view(b.codigo));
  }
  void shrink() {
    rows.shrink_to_fit();
    text.shrink();
  }
};

class HslFile final : public SortedFile<HslFile> {
 public:
  // What rows share: the employee (consecutive rows of one employee) and the currency,
  // salary module and switch (which repeat across employees).
  struct Extra {
    Str moneda, dll;
    int16_t usa_dll;
  };
  struct Row {
    uint32_t empleado;  // in employees
    int32_t fecha;      // day number, 0: no date
    double salario;
    uint32_t extra;              // in extras
    unsigned char fecha_dia[4];  // fecha as the DATE field holds it
  };
  Arena text;
  std::vector<Str> employees;
  std::vector<Extra> extras;
  std::vector<Row, Uninitialized<Row>> rows;
  KeyIndex index;
  // The record of each extra with every other field zero, which a row's write starts from.
  std::vector<std::array<unsigned char, rec::hsl::kSize>> images;

  uint64_t position(const unsigned char* r) const override {
    const std::string_view emp = text::clip(text::cstring(r, rec::hsl::Empleado));
    uint32_t i = index.find(emp, [this](size_t i) { return empleado(rows[i]); });
    if (i == KeyIndex::kNone) return SortedFile<HslFile>::position(r);
    // Every row before the employee's first is below the record's key; the first not below
    // it is among the employee's rows, or the row after them.
    while (i < rows.size() && compare(i, r) < 0) ++i;
    return i;
  }
  bool fetch(unsigned char* r) const override {
    const uint64_t i = position(r);
    if (i >= rows.size() || compare(static_cast<size_t>(i), r) != 0) return false;
    write(static_cast<size_t>(i), r);
    return true;
  }

  size_t size() const { return rows.size(); }
  std::string_view empleado(const Row& r) const { return text.view(employees[r.empleado]); }
  int compare(size_t i, const unsigned char* rec) const {
    const int c = text::compare(empleado(rows[i]), text::cstring(rec, rec::hsl::Empleado));
    if (c != 0) return c;
    return compare_day(rows[i].fecha, kh_date_to_day(rec::date_at(rec, rec::hsl::Fecha)));
  }
  void write(size_t i, unsigned char* rec) const {
    const Row& r = rows[i];
    std::memcpy(rec, images[r.extra].data(), rec::hsl::kSize);
    const std::string_view e = empleado(r);  // the image's Empleado is all zero bytes
    std::memcpy(rec + rec::hsl::Empleado.offset, e.data(),
                std::min<size_t>(e.size(), rec::hsl::Empleado.width - 1));
    std::memcpy(rec::date_at(rec, rec::hsl::Fecha), r.fecha_dia, sizeof r.fecha_dia);
    rec::put_real(rec, rec::hsl::Salario, r.salario);
  }
  // <0, 0, >0 as the host's key orders the rows.
  int order(const Row& a, const Row& b) const {
    if (a.empleado != b.empleado) {
      const int c = text::compare(empleado(a), empleado(b));
      if (c != 0) return c;
    }
    return compare_day(a.fecha, b.fecha);
  }
  void shrink() {
    rows.shrink_to_fit();
    employees.shrink_to_fit();
    extras.shrink_to_fit();
    text.shrink();
    images.assign(extras.size(), {});
    for (size_t k = 0; k < extras.size(); ++k) {
      unsigned char* im = images[k].data();
      rec::put_short(im, rec::hsl::Usa_Dll, extras[k].usa_dll);
      text::put_cstring(im, rec::hsl::Moneda, text.view(extras[k].moneda));
      text::put_cstring(im, rec::hsl::Dll, text.view(extras[k].dll));
    }
    index.build(
        rows.size(), [this](size_t i) { return empleado(rows[i]); },
        [this](size_t i) { return rows[i].empleado == rows[i - 1].empleado; });
  }
};

int16_t clamp16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

// Steps through every row of `s`, handing each to `add`.
template <typename Add>
Status each_row(Stmt& s, Add add) {
  for (;;) {
    auto row = s.step();
    if (!row.ok()) return row.status();
    if (!*row) return Status::Ok();
    add(s);
  }
}

// Fills `file` through `add` with every row of `table`, selecting `columns`, in the host's key
// order; rows whose keys the host cannot tell apart keep the order of `sql_order` (the
// table's own key order). The table is read in storage order, which is fast, and sorted here;
// only when some keys are alike is it read again in `sql_order`. `seen` sees each row once.
template <typename File, typename Add, typename Seen>
Status read_sorted(Db& db, File& file, const std::string& columns, const char* table,
                   const char* sql_order, Add add, Seen seen) {
  {
    auto count = Stmt::prepare(db, (std::string("SELECT count(*) FROM ") + table).c_str());
    if (!count.ok()) return count.status();
    auto row = count->step();
    if (!row.ok()) return row.status();
    if (*row) file.rows.reserve(static_cast<size_t>(std::max<int64_t>(0, count->integer(0))));
  }
  const std::string scan = "SELECT " + columns + " FROM " + table;
  auto s = Stmt::prepare(db, scan.c_str());
  if (!s.ok()) return s.status();
  if (Status st = each_row(*s,
                           [&](Stmt& r) {
                             add(r, file);
                             seen(r);
                           });
      !st.ok())
    return st;
  const auto before = [&file](const auto& x, const auto& y) { return file.order(x, y) < 0; };
  if (!std::is_sorted(file.rows.begin(), file.rows.end(), before)) file.sort();
  const bool alike =
      std::adjacent_find(file.rows.begin(), file.rows.end(), [&file](const auto& x, const auto& y) {
        return file.order(x, y) == 0;
      }) != file.rows.end();
  if (alike) {
    file = File();
    auto ordered = Stmt::prepare(db, (scan + " ORDER BY " + sql_order).c_str());
    if (!ordered.ok()) return ordered.status();
    if (Status st = each_row(*ordered, [&](Stmt& r) { add(r, file); }); !st.ok()) return st;
    file.sort();
  }
  file.shrink();
  return Status::Ok();
}

const auto kNothing = [](const Stmt&) {};

template <typename Seen>
Status read_emp(Db& db, EmpFile& f, Seen seen) {
  return read_sorted(
      db, f, "Empleado, Tipo_Nomina", "EMP", "Empleado",
      [](Stmt& s, EmpFile& file) {
        file.rows.push_back({file.text.add(cut(s.text(0), rec::emp::Empleado)),
                             file.text.add(cut(s.text(1), rec::emp::Tipo_Nomina))});
      },
      seen);
}

Status read_tnm(Db& db, TnmFile& f) {
  return read_sorted(
      db, f, "Codigo, Horas_Mes, Horas_Periodo, Dias_Periodo", "TNM", "Codigo",
      [](Stmt& s, TnmFile& file) {
        file.rows.push_back(
            {file.text.add(cut(s.text(0), rec::tnm::Codigo)), s.real(1), s.real(2), s.real(3)});
      },
      kNothing);
}

// Adds rows of HSL to a file: consecutive rows of one employee share its text, rows with the
// same currency, module and switch share those.
class HslAdder {
 public:
  void operator()(Stmt& s, HslFile& file) {
    if (file.employees.empty()) extras_.clear();  // a new start: read again in key order
    const std::string_view emp = cut(s.text(0), rec::hsl::Empleado);
    if (file.employees.empty() || emp != file.text.view(file.employees.back()))
      file.employees.push_back(file.text.add(emp));
    const std::string_view moneda = cut(s.text(4), rec::hsl::Moneda);
    const std::string_view dll = cut(s.text(5), rec::hsl::Dll);
    const int16_t usa_dll = clamp16(s.integer(3));
    if (file.extras.empty() || !same_extra(file, file.extras[last_extra_], moneda, dll, usa_dll)) {
      key_.assign(moneda).push_back('\0');
      key_.append(dll).push_back('\0');
      key_.append(reinterpret_cast<const char*>(&usa_dll), sizeof usa_dll);
      auto [it, fresh] = extras_.try_emplace(key_, static_cast<uint32_t>(file.extras.size()));
      if (fresh) file.extras.push_back({file.text.add(moneda), file.text.add(dll), usa_dll});
      last_extra_ = it->second;
    }
    HslFile::Row row{static_cast<uint32_t>(file.employees.size() - 1),
                     s.iso_day(1).value_or(0),
                     s.real(2),
                     last_extra_,
                     {}};
    kh_day_to_date(row.fecha, row.fecha_dia);
    file.rows.push_back(row);
  }

 private:
  static bool same_extra(const HslFile& file, const HslFile::Extra& x, std::string_view moneda,
                         std::string_view dll, int16_t usa_dll) {
    return x.usa_dll == usa_dll && file.text.view(x.moneda) == moneda &&
           file.text.view(x.dll) == dll;
  }
  std::unordered_map<std::string, uint32_t> extras_;
  std::string key_;
  uint32_t last_extra_ = 0;
};

constexpr const char* kHslColumns = "Empleado, Fecha, Salario, Usa_Dll, Moneda, Dll";

template <typename Seen>
Status read_hsl(Db& db, HslFile& f, Seen seen) {
  HslAdder add;
  return read_sorted(db, f, kHslColumns, "HSL", "Empleado, Fecha", std::ref(add), seen);
}

// How a read of HSL in parts went.
enum class Split {
  Done,      // read, sorted and indexed
  NotSplit,  // nothing read: the table gives no rowid ranges to split
  Alike,     // every row was seen, but some keys are alike: read it again in key order
};

// Reads HSL in `parts` ranges of rowid at once, each on a thread and a connection of its own,
// then joins them in rowid order. `seen(row, part)` sees each row once, on part's thread.
template <typename Seen>
Result<Split> read_hsl_in_parts(Db& db, HslFile& f, size_t parts, Seen seen) {
  int64_t lo = 0, hi = -1;
  {
    // Apart, each is one seek to an end of the table; together, SQLite scans the table.
    auto range =
        Stmt::prepare(db, "SELECT (SELECT min(rowid) FROM HSL), (SELECT max(rowid) FROM HSL)");
    if (!range.ok()) return Split::NotSplit;  // a table without rowid
    auto row = range->step();
    if (!row.ok()) return row.status();
    if (!*row || range->is_null(0)) return Split::NotSplit;
    lo = range->integer(0);
    hi = range->integer(1);
  }
  if (hi < lo || static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) >= (uint64_t{1} << 40))
    return Split::NotSplit;  // rowids too far apart to share out
  const int64_t span = hi - lo + 1;
  constexpr int64_t kMostRows = int64_t{1} << 27;  // rowids of a table read in parts
  std::vector<int64_t> bounds(parts + 1);
  for (size_t k = 0; k <= parts; ++k)
    bounds[k] =
        k == parts ? hi + 1 : lo + static_cast<int64_t>(k) * (span / static_cast<int64_t>(parts));
  std::vector<Status> status(parts, Status::Ok());
  const auto on_threads = [&](auto each) {
    std::vector<std::thread> threads;
    for (size_t k = 0; k < parts; ++k)
      threads.emplace_back([&, k] {
        status[k] = [&]() -> Status {
          auto conn = Db::open(db.path(), Db::Mode::ReadOnly);
          if (!conn.ok()) return conn.status();
          return each(*conn, k);
        }();
      });
    for (std::thread& t : threads) t.join();
    for (const Status& st : status)
      if (!st.ok()) return st;
    return Status::Ok();
  };
  // Each part's rows land in f.rows from its first rowid's place on (a part has at most as
  // many rows as its range has rowids; the room takes memory only as rows come), pointing
  // into the part's own employees, extras and text until they join f's.
  if (span > kMostRows) return Split::NotSplit;
  try {
    f.rows.resize(static_cast<size_t>(span));
  } catch (const std::bad_alloc&) {
    return Split::NotSplit;
  }
  std::vector<HslFile> part(parts);
  std::vector<size_t> counts(parts, 0);
  if (Status st = on_threads([&](Db& conn, size_t k) -> Status {
        auto s = Stmt::prepare(conn, (std::string("SELECT ") + kHslColumns +
                                      " FROM HSL WHERE rowid >= ?1 AND rowid < ?2")
                                         .c_str());
        if (!s.ok()) return s.status();
        s->bind(1, bounds[k]).bind(2, bounds[k + 1]);
        HslAdder add;
        HslFile& p = part[k];
        HslFile::Row* out = f.rows.data() + (bounds[k] - lo);
        const auto room = static_cast<size_t>(bounds[k + 1] - bounds[k]);
        size_t& n = counts[k];
        Status read = each_row(*s, [&](Stmt& r) {
          add(r, p);  // the row lands in p.rows[0], then moves to its place
          if (n < room) out[n] = p.rows.back();
          ++n;
          p.rows.clear();
          seen(r, k);
        });
        if (!read.ok()) return read;
        if (n > room) return Status::Error(db.path() + ": HSL changed while it was read");
        return Status::Ok();
      });
      !st.ok())
    return st;

  size_t text_bytes = 0, employees = 0;
  for (const HslFile& p : part) {
    text_bytes += p.text.all().size();
    employees += p.employees.size();
  }
  f.text.reserve(text_bytes);
  f.employees.reserve(employees);
  size_t at = 0;  // where part k's rows go, once the parts before it are in place
  for (size_t k = 0; k < parts; ++k) {
    const HslFile& p = part[k];
    const uint32_t text_base = f.text.add(p.text.all()).off;
    const auto base_employee = static_cast<uint32_t>(f.employees.size());
    const auto base_extra = static_cast<uint32_t>(f.extras.size());
    for (Str e : p.employees) f.employees.push_back({e.off + text_base, e.len});
    for (HslFile::Extra x : p.extras)
      f.extras.push_back({{x.moneda.off + text_base, x.moneda.len},
                          {x.dll.off + text_base, x.dll.len},
                          x.usa_dll});
    HslFile::Row* rows = f.rows.data() + at;
    const HslFile::Row* from = f.rows.data() + (bounds[k] - lo);
    if (rows != from) std::memmove(rows, from, counts[k] * sizeof *rows);  // rowids were missing
    if (base_employee != 0 || base_extra != 0)
      for (size_t i = 0; i < counts[k]; ++i) {
        rows[i].empleado += base_employee;
        rows[i].extra += base_extra;
      }
    at += counts[k];
  }
  f.rows.resize(at);
  part.clear();
  // Rows in strictly rising key order, as a table read by rowid mostly gives them, need one
  // pass; otherwise they are sorted, and equal keys send the table to be read whole.
  const auto not_before = [&f](const auto& x, const auto& y) { return f.order(x, y) >= 0; };
  if (std::adjacent_find(f.rows.begin(), f.rows.end(), not_before) != f.rows.end()) {
    const auto before = [&f](const auto& x, const auto& y) { return f.order(x, y) < 0; };
    if (!std::is_sorted(f.rows.begin(), f.rows.end(), before)) f.sort();
    if (std::adjacent_find(f.rows.begin(), f.rows.end(), [&f](const auto& x, const auto& y) {
          return f.order(x, y) == 0;
        }) != f.rows.end()) {
      f = HslFile();
      return Split::Alike;
    }
  }
  f.shrink();
  return Split::Done;
}

template <typename File, typename Read>
Result<std::shared_ptr<si::FileSource>> make(Read read) {
  auto file = std::make_shared<File>();
  if (Status s = read(*file); !s.ok()) return s;
  return std::shared_ptr<si::FileSource>(std::move(file));
}

}  // namespace

void Employees::add(std::string_view empleado, bool of_period) {
  names_.push_back(
      {static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(empleado.size()), of_period});
  text_.append(empleado);
}

void Employees::finish() {
  const auto before = [this](const Name& a, const Name& b) { return view(a) < view(b); };
  if (std::adjacent_find(names_.begin(), names_.end(), [&](const Name& a, const Name& b) {
        return !before(a, b);
      }) != names_.end()) {
    std::stable_sort(names_.begin(), names_.end(), before);
    // EMP's key is unique; should a text come twice, the first added counts.
    names_.erase(std::unique(names_.begin(), names_.end(),
                             [this](const Name& a, const Name& b) { return view(a) == view(b); }),
                 names_.end());
  }
  names_.shrink_to_fit();
  text_.shrink_to_fit();
  index_.reset(names_.size());
}

Employees::Found Employees::find(std::string_view empleado) const {
  const uint32_t g = index_.find(empleado, [this](uint32_t g) { return view(names_[g]); });
  if (g == NearIndex::kNone) return Found::No;
  return names_[g].of_period ? Found::OfPeriod : Found::OtherType;
}

Result<std::shared_ptr<standin::FileSource>> load_file(Db& db, standin::FileId file) {
  switch (file) {
    case si::FileId::EMP:
      return make<EmpFile>([&db](EmpFile& f) { return read_emp(db, f, kNothing); });
    case si::FileId::TNM:
      return make<TnmFile>([&db](TnmFile& f) { return read_tnm(db, f); });
    case si::FileId::HSL:
      return make<HslFile>([&db](HslFile& f) { return read_hsl(db, f, kNothing); });
  }
  return Status::Error("unknown file");
}

Result<RunFiles> load_run_files(Db& db, std::string_view tipo_nomina, RunCheck* check,
                                size_t threads) {
  RunFiles r;
  r.employees = std::make_shared<Employees>();
  Employees& employees = *r.employees;
  // EMP rows and SQL text compare: a value that is not text equals no text.
  const auto read_employees = [&](Db& conn) {
    return make<EmpFile>([&](EmpFile& f) {
      return read_emp(conn, f, [&](const Stmt& s) {
        if (s.type(0) != SQLITE_TEXT) return;
        const bool of_period = s.type(1) == SQLITE_TEXT && s.text(1) == tipo_nomina;
        employees.add(s.text(0), of_period);
        if (check && of_period) check->emp(s);
      });
    });
  };
  const auto of_period = [&employees](std::string_view empleado) {
    return employees.find(empleado) == Employees::Found::OfPeriod;
  };

  // With threads, EMP is read on one while HSL is read in parts on the others; the HSL rows'
  // problems wait for the employees to know which are the period's.
  Result<std::shared_ptr<si::FileSource>> emp = Status::Error("EMP was not read");
  auto parted = std::make_shared<HslFile>();
  Split split = Split::NotSplit;
  if (threads > 1) {
    std::thread emp_reader([&] {
      auto conn = Db::open(db.path(), Db::Mode::ReadOnly);
      emp = conn.ok() ? read_employees(*conn)
                      : Result<std::shared_ptr<si::FileSource>>(conn.status());
      if (emp.ok()) employees.finish();
    });
    // Twice as many parts as CPUs in use, so that a faster CPU reads more of them.
    const size_t parts = 2 * threads;
    if (check) check->hsl_parts(parts);
    auto got = read_hsl_in_parts(db, *parted, parts, [&](const Stmt& s, size_t part) {
      if (check && s.type(0) == SQLITE_TEXT) check->hsl(s, part, s.text(0));
    });
    emp_reader.join();
    if (!got.ok()) return got.status();
    split = *got;
    if (check) check->keep_hsl_of(of_period);
  } else {
    emp = read_employees(db);
    if (emp.ok()) employees.finish();
  }
  if (!emp.ok()) return emp.status();

  // Whether each HSL row is the period's; consecutive rows are mostly of one employee, so the
  // last answer is kept.
  struct Last {
    std::string empleado;
    bool of_period = false, any = false;
    bool of(const Employees& employees, std::string_view empleado_) {
      if (!any || empleado_ != empleado) {
        empleado.assign(empleado_);
        of_period = employees.find(empleado) == Employees::Found::OfPeriod;
        any = true;
      }
      return of_period;
    }
  };
  Result<std::shared_ptr<si::FileSource>> hsl = std::shared_ptr<si::FileSource>(parted);
  if (split != Split::Done) {
    const bool checked = split == Split::Alike;  // every row was seen already
    hsl = make<HslFile>([&](HslFile& f) -> Status {
      Last last;
      return read_hsl(db, f, [&](const Stmt& s) {
        if (check && !checked && s.type(0) == SQLITE_TEXT && last.of(employees, s.text(0)))
          check->hsl(s);
      });
    });
  }
  if (!hsl.ok()) return hsl.status();
  auto tnm = load_file(db, si::FileId::TNM);
  if (!tnm.ok()) return tnm.status();
  r.emp = std::move(*emp);
  r.hsl = std::move(*hsl);
  r.tnm = std::move(*tnm);
  return r;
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
  // A call asks for a concept's parameters one after another: the last concept is at hand.
  if (!last_ || last_->first != concepto) {
    auto it = memo_.find(concepto);
    if (it == memo_.end()) {
      Values values;
      params_.bind(1, concepto);
      for (;;) {
        auto row = params_.step();
        if (!row.ok()) {
          fail(row.status());
          break;
        }
        if (!*row) break;
        values.emplace_back(std::string(params_.text(0)), std::string(params_.text(1)));
      }
      params_.reset();
      it = memo_.emplace(std::string(concepto), std::move(values)).first;
    }
    last_ = &*it;
  }
  for (const auto& [n, v] : last_->second)
    if (n == name) return v;
  return {};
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
