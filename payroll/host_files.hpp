// payroll/host_files.hpp: the host files EMP, TNM and HSL as they are held in memory: compact
// rows in key order (text in one arena per file, the salary history's shared fields once),
// answering the host's fetches, positions and reads. Filled by read_files.cpp. Thread rule: a
// file is filled on one thread; once filled (shrink() called) it may be read from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <kuota/records.hpp>
#include <kuota/text.hpp>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "huge_pages.hpp"
#include "near_index.hpp"
#include "standin/standin.hpp"

namespace kuota::payroll {

// Text of many rows in one allocation. A Str is an offset and a length into it; views are
// valid while nothing is added.
struct Str {
  uint32_t off = 0, len = 0;
};
class Arena {
 public:
  Str add(std::string_view s) {
    Str r{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(s.size())};
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return r;
  }
  std::string_view view(Str s) const { return {bytes_.data() + s.off, s.len}; }
  std::string_view all() const { return {bytes_.data(), bytes_.size()}; }
  void reserve(size_t bytes) { bytes_.reserve(bytes); }
  void shrink() { bytes_.shrink_to_fit(); }
  // Room for `bytes` more, not cleared, to be filled from any thread through data() before the
  // arena is read: the offset where it starts.
  uint32_t extend(size_t bytes) {
    const auto at = static_cast<uint32_t>(bytes_.size());
    bytes_.resize(bytes_.size() + bytes);
    return at;
  }
  char* data() { return bytes_.data(); }

 private:
  std::vector<char, Uninitialized<char>> bytes_;
};

// What a CSTRING field of that width holds of `s`.
inline std::string_view cut(std::string_view s, const rec::Field& f) {
  return s.substr(0, std::min<size_t>(s.size(), f.width - 1));
}

inline int compare_day(int32_t a, int32_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The first row of each employee of a file held in key order, by the employee's text as the
// host compares it (trailing spaces ignored): a fetch or a position by employee then touches
// a few rows instead of searching them all.
class KeyIndex {
 public:
  // `key(i)` is row i's employee text; rows are in the order text::compare() gives.
  // `shared(i)` may tell, more cheaply, that row i has row i-1's very text. With `threads` > 1,
  // the rows are looked at in that many parts at once, each on a thread of its own.
  template <typename Key, typename Shared>
  void build(size_t rows, Key key, Shared shared, size_t threads = 1) {
    const auto starts = [&](size_t from, size_t to, auto& out) {
      for (size_t i = from; i < to; ++i)
        if (i == 0 || (!shared(i) && text::clip(key(i)) != text::clip(key(i - 1))))
          out.push_back(static_cast<uint32_t>(i));
    };
    starts_.clear();
    if (threads <= 1 || rows < threads) {
      starts(0, rows, starts_);
    } else {
      std::vector<std::vector<uint32_t>> parts(threads);
      std::vector<std::thread> running;
      for (size_t k = 0; k < threads; ++k)
        running.emplace_back(
            [&, k] { starts(rows * k / threads, rows * (k + 1) / threads, parts[k]); });
      for (std::thread& t : running) t.join();
      size_t count = 0;
      for (const auto& part : parts) count += part.size();
      starts_.reserve(count);
      for (const auto& part : parts) starts_.insert(starts_.end(), part.begin(), part.end());
    }
    starts_.shrink_to_fit();
    near_.reset(starts_.size());
  }
  // The first row of `k` (clipped), or kNone.
  template <typename Key>
  uint32_t find(std::string_view k, Key key) const {
    const uint32_t g = near_.find(k, [&](uint32_t g) { return text::clip(key(starts_[g])); });
    return g == kNone ? kNone : starts_[g];
  }
  // As NearIndex::settle(), with `key` as for find().
  template <typename Key>
  void settle(bool hash, Key key) {
    near_.settle(hash, [&](uint32_t g) { return text::clip(key(starts_[g])); });
  }
  static constexpr uint32_t kNone = NearIndex::kNone;

 private:
  std::vector<uint32_t, HugeAllocator<uint32_t>>
      starts_;  // each employee's first row, in key order
  NearIndex near_;
};

// A file of rows held in key order. Derived provides size(), compare(i, rec) (row i against
// the key fields of the record image rec: <0, 0, >0) and write(i, rec) (the whole record image).
template <typename Derived>
class SortedFile : public standin::FileSource {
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
  std::vector<Row, Uninitialized<Row>> rows;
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
  void settle(bool hash) {
    index.settle(hash, [this](size_t i) { return text.view(rows[i].empleado); });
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
  std::vector<Str, Uninitialized<Str>> employees;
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
  // From the rows' own days; rows of one employee mostly share its text.
  std::optional<uint64_t> last_dated(uint64_t place, std::string_view emp,
                                     int32_t last) const override {
    emp = text::clip(emp);
    std::optional<uint64_t> found;
    for (size_t i = static_cast<size_t>(place); i < rows.size(); ++i) {
      if ((i == place || rows[i].empleado != rows[i - 1].empleado) &&
          text::clip(empleado(rows[i])) != emp)
        break;
      if (rows[i].fecha <= last) found = i;
    }
    return found;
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
  // `threads`: as for KeyIndex::build().
  void shrink(size_t threads = 1) {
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
        [this](size_t i) { return rows[i].empleado == rows[i - 1].empleado; }, threads);
  }
  void settle(bool hash) {
    index.settle(hash, [this](size_t i) { return empleado(rows[i]); });
  }
};

}  // namespace kuota::payroll
