// payroll/read_files.cpp: reading EMP, HSL and TNM from the database into the host files.
#include "read_files.hpp"

#include <malloc.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <thread>
#include <unordered_map>

#include "check.hpp"
#include "host_files.hpp"

namespace kuota::payroll {
namespace {

namespace si = kuota::standin;

int16_t clamp16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

// A connection of its own for a thread that reads a table straight through: each page is read
// once, so it keeps a small page cache (the default 2 MiB a connection, with a connection for
// each range of a table, stayed behind in the run's memory after the reading).
Result<Db> open_for_scan(const std::string& path) {
  auto conn = Db::open(path, Db::Mode::ReadOnly);
  if (conn.ok()) conn->exec("PRAGMA cache_size = -64");  // KiB; a smaller cache is no failure
  return conn;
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

// Sorts the rows of `file` into the host's key order, keeping the order they came in among
// equal keys; true when some keys are alike (the host cannot tell those rows apart).
template <typename File>
bool put_in_key_order(File& file) {
  const auto before = [&file](const auto& x, const auto& y) { return file.order(x, y) < 0; };
  if (!std::is_sorted(file.rows.begin(), file.rows.end(), before)) file.sort();
  return std::adjacent_find(file.rows.begin(), file.rows.end(),
                            [&file](const auto& x, const auto& y) {
                              return file.order(x, y) == 0;
                            }) != file.rows.end();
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
  if (put_in_key_order(file)) {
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

// Adds rows of EMP to a file. Employees mostly come a payroll type after another, so a row
// whose Tipo_Nomina is the row before's shares its text.
class EmpAdder {
 public:
  void operator()(Stmt& s, EmpFile& file) {
    const Str empleado = file.text.add(cut(s.text(0), rec::emp::Empleado));
    const std::string_view t = cut(s.text(1), rec::emp::Tipo_Nomina);
    if (!any_ || file.text.view(tipo_) != t) tipo_ = file.text.add(t);
    any_ = true;
    file.rows.push_back({empleado, tipo_});
  }
  // A new start (the file read again in key order, or emptied) has no last row.
  void reset() { any_ = false; }

 private:
  Str tipo_;
  bool any_ = false;
};

constexpr const char* kEmpColumns = "Empleado, Tipo_Nomina";

template <typename Seen>
Status read_emp(Db& db, EmpFile& f, Seen seen) {
  EmpAdder add;
  return read_sorted(
      db, f, kEmpColumns, "EMP", "Empleado",
      [&add](Stmt& s, EmpFile& file) {
        if (file.rows.empty()) add.reset();
        add(s, file);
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

// Joins the text, employees and extras of a part of HSL, read apart, to those of `f`, and
// points the part's `n` rows, now at `rows`, at them.
void join_part(HslFile& f, const HslFile& p, HslFile::Row* rows, size_t n) {
  const uint32_t text_base = f.text.add(p.text.all()).off;
  const auto base_employee = static_cast<uint32_t>(f.employees.size());
  const auto base_extra = static_cast<uint32_t>(f.extras.size());
  for (Str e : p.employees) f.employees.push_back({e.off + text_base, e.len});
  for (HslFile::Extra x : p.extras)
    f.extras.push_back({{x.moneda.off + text_base, x.moneda.len},
                        {x.dll.off + text_base, x.dll.len},
                        x.usa_dll});
  if (base_employee != 0 || base_extra != 0)
    for (size_t i = 0; i < n; ++i) {
      rows[i].empleado += base_employee;
      rows[i].extra += base_extra;
    }
}

// HSL from a feed (set_hsl_feed()) in `n` streams, each into a part of its own, then joined in
// stream order; `seen(row, stream)` sees each row on its stream's thread. Whether the rows
// came in the table's key order.
template <typename Seen>
Result<bool> read_fed_hsl(const RowFeed& feed, HslFile& f, size_t n, Seen seen) {
  std::vector<HslFile> parts(n);
  std::vector<HslAdder> adders(n);
  auto in_order = feed(kHslColumns, n, [&](Stmt& r, size_t k) {
    adders[k](r, parts[k]);
    seen(r, k);
  });
  if (!in_order.ok()) return in_order;
  if (n == 1) {
    f = std::move(parts[0]);
    return *in_order;
  }
  size_t rows = 0, text_bytes = 0, employees = 0;
  for (const HslFile& p : parts) {
    rows += p.rows.size();
    text_bytes += p.text.all().size();
    employees += p.employees.size();
  }
  f = HslFile();
  f.rows.reserve(rows);
  f.text.reserve(text_bytes);
  f.employees.reserve(employees);
  for (HslFile& p : parts) {
    const size_t at = f.rows.size();
    f.rows.insert(f.rows.end(), p.rows.begin(), p.rows.end());
    join_part(f, p, f.rows.data() + at, p.rows.size());
    p = HslFile();
  }
  return *in_order;
}

struct Feed {
  std::string path;
  RowFeed feed;
};
Feed& hsl_feed() {
  static Feed f;
  return f;
}

// How a read of a table in ranges went.
enum class Split {
  Done,      // read, sorted and indexed
  NotSplit,  // nothing read: the table gives no rowid ranges to split
  Alike,     // every row was seen, but some keys are alike: read it again in key order
};

// A table's rowids shared out in ranges, range k from bounds[k] up to bounds[k + 1].
struct Ranges {
  int64_t lo = 0;
  std::vector<int64_t> bounds;
  size_t count() const { return bounds.size() - 1; }
  size_t span() const { return static_cast<size_t>(bounds.back() - lo); }
  // Where range k's rows land in an array with room for one row per rowid.
  size_t place(size_t k) const { return static_cast<size_t>(bounds[k] - lo); }
  size_t room(size_t k) const { return static_cast<size_t>(bounds[k + 1] - bounds[k]); }
};

// `table` in `n` ranges of rowid; none when it has no rowid, no row, or rowids too many or too
// far apart to share out.
Result<std::optional<Ranges>> rowid_ranges(Db& db, const char* table, size_t n) {
  int64_t lo = 0, hi = -1;
  {
    // Apart, each is one seek to an end of the table; together, SQLite scans the table.
    const std::string t = table;
    auto range = Stmt::prepare(
        db,
        ("SELECT (SELECT min(rowid) FROM " + t + "), (SELECT max(rowid) FROM " + t + ")").c_str());
    if (!range.ok()) return std::optional<Ranges>();  // a table without rowid
    auto row = range->step();
    if (!row.ok()) return row.status();
    if (!*row || range->is_null(0)) return std::optional<Ranges>();
    lo = range->integer(0);
    hi = range->integer(1);
  }
  constexpr int64_t kMostRows = int64_t{1} << 27;  // rowids of a table read in ranges
  if (hi < lo || static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) >= kMostRows)
    return std::optional<Ranges>();
  const int64_t span = hi - lo + 1;
  Ranges r{lo, std::vector<int64_t>(n + 1)};
  for (size_t k = 0; k <= n; ++k)
    r.bounds[k] = k == n ? hi + 1 : lo + static_cast<int64_t>(k) * (span / static_cast<int64_t>(n));
  return std::optional<Ranges>(std::move(r));
}

// A file read in ranges: range k's rows (counts[k] of them) in the file's rows from
// ranges.place(k) on, pointing into files[k]'s own text (and shared fields) until they join
// the file's.
template <typename File>
struct Parts {
  Ranges ranges;
  std::vector<File> files;
  std::vector<size_t> counts;
};

// Reads `table` (selecting `columns`) into `f` in `n` ranges of rowid at once, each on a thread
// and a connection of its own, its rows added by an Adder of its own; `seen(row, range)` sees
// each row once, on that range's thread. None when the table gives no ranges to split or the
// room for its rows cannot be had: then nothing is read.
template <typename Adder, typename File, typename Seen>
Result<std::optional<Parts<File>>> read_parts(Db& db, const char* table, const char* columns,
                                              size_t n, File& f, Seen seen) {
  auto ranges = rowid_ranges(db, table, n);
  if (!ranges.ok()) return ranges.status();
  if (!*ranges) return std::optional<Parts<File>>();
  // Each range's rows land in f.rows from its first rowid's place on: a range has at most as
  // many rows as it has rowids, and the room takes memory only as rows come.
  try {
    f.rows.resize((*ranges)->span());
  } catch (const std::bad_alloc&) {
    return std::optional<Parts<File>>();
  }
  Parts<File> parts{std::move(**ranges), std::vector<File>(n), std::vector<size_t>(n, 0)};
  const Ranges& r = parts.ranges;
  const std::string sql =
      std::string("SELECT ") + columns + " FROM " + table + " WHERE rowid >= ?1 AND rowid < ?2";
  std::vector<Status> status(n, Status::Ok());
  std::vector<std::thread> threads;
  for (size_t k = 0; k < n; ++k)
    threads.emplace_back([&, k] {
      status[k] = [&]() -> Status {
        auto conn = open_for_scan(db.path());
        if (!conn.ok()) return conn.status();
        auto scan = Stmt::prepare(*conn, sql.c_str());
        if (!scan.ok()) return scan.status();
        scan->bind(1, r.bounds[k]).bind(2, r.bounds[k + 1]);
        // What the thread changes row by row is its own until the range ends: counters and
        // files side by side in `parts` would share cache lines with the other threads'.
        Adder add;
        File part;
        auto* out = f.rows.data() + r.place(k);
        const size_t room = r.room(k);
        size_t got = 0;
        Status read = each_row(*scan, [&](Stmt& row) {
          add(row, part);  // the row lands in part.rows[0], then moves to its place
          if (got < room) out[got] = part.rows.back();
          ++got;
          part.rows.clear();
          seen(row, k);
        });
        parts.files[k] = std::move(part);
        parts.counts[k] = got;
        if (!read.ok()) return read;
        if (got > room)
          return Status::Error(db.path() + ": " + table + " changed while it was read");
        return Status::Ok();
      }();
    });
  for (std::thread& t : threads) t.join();
  for (const Status& st : status)
    if (!st.ok()) return st;
  return std::optional<Parts<File>>(std::move(parts));
}

// The rows of range k moved down to `at`, the end of the ranges before it (rowids were
// missing), each changed by `rebase`.
template <typename Rows, typename Rebase>
void settle_range(Rows& rows, const Ranges& ranges, size_t k, size_t count, size_t at,
                  Rebase rebase) {
  auto* to = rows.data() + at;
  const auto* from = rows.data() + ranges.place(k);
  if (to != from) std::memmove(to, from, count * sizeof *to);
  for (size_t i = 0; i < count; ++i) rebase(to[i]);
}

// Whether a file whose rows were read in ranges is in key order: rows in strictly rising key
// order, as a table read by rowid mostly gives them, need one pass; otherwise they are sorted.
// Alike when some keys are alike (the file is then emptied to be read again in key order).
template <typename File>
Split put_in_order(File& f) {
  const auto not_before = [&f](const auto& x, const auto& y) { return f.order(x, y) >= 0; };
  if (std::adjacent_find(f.rows.begin(), f.rows.end(), not_before) != f.rows.end() &&
      put_in_key_order(f)) {
    f = File();
    return Split::Alike;
  }
  f.shrink();
  return Split::Done;
}

// Runs each(k) for k < n at once, each on a thread of its own.
template <typename Each>
void at_once(size_t n, Each each) {
  std::vector<std::thread> threads;
  for (size_t k = 0; k < n; ++k) threads.emplace_back([&each, k] { each(k); });
  for (std::thread& t : threads) t.join();
}

// Reads HSL in ranges of rowid at once, each on a thread and a connection of its own, then
// joins them in rowid order. `seen(row, range)` sees each row once, on that range's thread.
template <typename Seen>
Result<Split> read_hsl_in_ranges(Db& db, HslFile& f, size_t n, Seen seen) {
  auto read = read_parts<HslAdder>(db, "HSL", kHslColumns, n, f, seen);
  if (!read.ok()) return read.status();
  if (!*read) return Split::NotSplit;
  const Ranges& r = (*read)->ranges;
  std::vector<HslFile>& range = (*read)->files;
  const std::vector<size_t>& counts = (*read)->counts;
  // Where each range's text, employees, extras and rows go in f's, once the ranges before it
  // are in place; the rows stay where they are when no rowid was missing before their range's
  // last.
  struct Base {
    uint32_t text = 0, employee = 0, extra = 0;
    size_t at = 0;
  };
  std::vector<Base> base(n + 1);
  bool dense = true;
  for (size_t k = 0; k < n; ++k) {
    dense = dense && base[k].at == r.place(k);
    base[k + 1] = {static_cast<uint32_t>(base[k].text + range[k].text.all().size()),
                   static_cast<uint32_t>(base[k].employee + range[k].employees.size()),
                   static_cast<uint32_t>(base[k].extra + range[k].extras.size()),
                   base[k].at + counts[k]};
  }
  f.text.extend(base[n].text);
  f.employees.resize(base[n].employee);
  for (size_t k = 0; k < n; ++k)
    for (HslFile::Extra x : range[k].extras)
      f.extras.push_back({{x.moneda.off + base[k].text, x.moneda.len},
                          {x.dll.off + base[k].text, x.dll.len},
                          x.usa_dll});
  // The ranges join f's text, employees and rows each on a thread of its own (the memory they
  // fill is faulted in on all of them), and each tells whether its rows rise in key order.
  const auto rebase = [&](size_t k) {
    return [b = base[k]](HslFile::Row& row) {
      row.empleado += b.employee;
      row.extra += b.extra;
    };
  };
  std::vector<char> rising(n, 0);
  at_once(n, [&](size_t k) {
    const HslFile& p = range[k];
    const std::string_view text = p.text.all();
    if (!text.empty()) std::memcpy(f.text.data() + base[k].text, text.data(), text.size());
    Str* employees = f.employees.data() + base[k].employee;
    for (size_t e = 0; e < p.employees.size(); ++e)
      employees[e] = {p.employees[e].off + base[k].text, p.employees[e].len};
    range[k].text = Arena();  // the part's text and employees are in f's now
    range[k].employees = {};
    if (!dense) return;
    HslFile::Row* rows = f.rows.data() + base[k].at;
    if (k > 0) std::for_each(rows, rows + counts[k], rebase(k));
    const auto not_before = [&f](const auto& x, const auto& y) { return f.order(x, y) >= 0; };
    rising[k] = std::adjacent_find(rows, rows + counts[k], not_before) == rows + counts[k];
  });
  if (!dense)  // the rows move down in order, over the places of the rowids missing before them
    for (size_t k = 0; k < n; ++k) settle_range(f.rows, r, k, counts[k], base[k].at, rebase(k));
  f.rows.resize(base[n].at);
  range.clear();
  // Rising within every range and across their joins: in key order.
  bool in_order = dense && std::all_of(rising.begin(), rising.end(), [](char c) { return c; });
  for (size_t k = 1; in_order && k < n; ++k)
    if (counts[k] > 0 && base[k].at > 0)
      in_order = f.order(f.rows[base[k].at - 1], f.rows[base[k].at]) < 0;
  if (in_order) {
    f.shrink(n);
    return Split::Done;
  }
  return put_in_order(f);
}

// Reads EMP in ranges of rowid at once, as HSL, while the employees of each range are added
// to a part of their own, joined in rowid order. `seen(row, range)` sees each row once, on
// that range's thread.
template <typename Seen>
Result<Split> read_emp_in_ranges(Db& db, EmpFile& f, Employees& employees, size_t n, Seen seen) {
  // Each range's employees on cache lines of their own, as they grow row by row.
  struct alignas(64) Part {
    Employees employees;
  };
  std::vector<Part> own(n);
  auto read = read_parts<EmpAdder>(db, "EMP", kEmpColumns, n, f, [&](const Stmt& row, size_t k) {
    seen(row, k, own[k].employees);
  });
  if (!read.ok()) return read.status();
  std::vector<Employees> parts;
  for (Part& p : own) parts.push_back(std::move(p.employees));
  if (!*read) return Split::NotSplit;
  const Ranges& r = (*read)->ranges;
  std::vector<EmpFile>& range = (*read)->files;
  const std::vector<size_t>& counts = (*read)->counts;
  size_t text_bytes = 0;
  for (const EmpFile& p : range) text_bytes += p.text.all().size();
  f.text.reserve(text_bytes);
  size_t at = 0;
  for (size_t k = 0; k < n; ++k) {
    const uint32_t base = f.text.add(range[k].text.all()).off;
    range[k] = EmpFile();
    settle_range(f.rows, r, k, counts[k], at, [base](EmpFile::Row& row) {
      row.empleado.off += base;
      row.tipo_nomina.off += base;
    });
    at += counts[k];
  }
  employees.add_all(parts);
  f.rows.resize(at);
  range.clear();
  return put_in_order(f);
}

// What the reading threads free goes back to the system as they free it, not to the workers
// forked after them: glibc keeps the free top of a thread's heap up to its trim threshold,
// which it raises (up to 64 MiB) as large blocks are freed, and malloc_trim() does not give
// those tops back. Fixed thresholds keep them small (blocks of 2 MiB and more are mapped on
// their own, as the files' large arrays are). Process-wide.
void keep_thread_heaps_small() {
  mallopt(M_MMAP_THRESHOLD, 2 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 10);
}

template <typename File, typename Read>
Result<std::shared_ptr<si::FileSource>> make(Read read) {
  auto file = std::make_shared<File>();
  if (Status s = read(*file); !s.ok()) return s;
  return std::shared_ptr<si::FileSource>(std::move(file));
}

}  // namespace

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
                                size_t ranges) {
  RunFiles r;
  r.employees = std::make_shared<Employees>();
  Employees& employees = *r.employees;
  // Each EMP row is checked and its employee added to `to` (from the range's thread when
  // `range` is set). EMP rows and SQL text compare: a value that is not text equals no text.
  const auto emp_row = [&](const Stmt& s, std::optional<size_t> range, Employees& to) {
    const bool of_period = s.type(1) == SQLITE_TEXT && same_payroll_type(s.text(1), tipo_nomina);
    if (check && of_period) range ? check->emp(s, *range) : check->emp(s);
    if (check && !of_period && s.type(1) == SQLITE_TEXT)
      range ? check->emp_type(s.text(1), *range) : check->emp_type(s.text(1));
    if (s.type(0) == SQLITE_TEXT) to.add(s.text(0), of_period);
  };
  // EMP in `n` ranges when it can be, else whole; the employees finished either way.
  const auto read_emp_file = [&](Db& conn, size_t n) {
    auto file = make<EmpFile>([&](EmpFile& f) -> Status {
      Split split = Split::NotSplit;
      if (n > 1) {
        if (check) check->emp_streams(n);
        auto got = read_emp_in_ranges(
            conn, f, employees, n,
            [&](const Stmt& s, size_t k, Employees& part) { emp_row(s, k, part); });
        if (check) check->join_emp_streams();
        if (!got.ok()) return got.status();
        split = *got;
      }
      if (split == Split::Alike) return read_emp(conn, f, kNothing);  // every row was seen
      if (split == Split::NotSplit)
        return read_emp(conn, f, [&](const Stmt& s) { emp_row(s, std::nullopt, employees); });
      return Status::Ok();
    });
    if (file.ok()) employees.finish();
    return file;
  };
  const auto of_period = [&employees](std::string_view empleado) {
    return employees.find(empleado) == Employees::Found::OfPeriod;
  };

  // With ranges, EMP and HSL are read in ranges at once, EMP's from a thread of its own; the
  // HSL rows' problems wait for the employees to know which are the period's.
  Result<std::shared_ptr<si::FileSource>> emp = Status::Error("EMP was not read");
  auto ranged = std::make_shared<HslFile>();
  Split split = Split::NotSplit;
  if (ranges > 1) keep_thread_heaps_small();
  const auto read_emp_apart = [&] {
    return std::thread([&] {
      auto conn = open_for_scan(db.path());
      emp = conn.ok() ? read_emp_file(*conn, ranges)
                      : Result<std::shared_ptr<si::FileSource>>(conn.status());
    });
  };
  if (const Feed& fed = hsl_feed(); fed.feed && fed.path == db.path()) {
    // HSL comes from the feed, in as many streams as ranges, while EMP is read on a thread of
    // its own.
    std::thread emp_reader = read_emp_apart();
    const auto check_row = [&](const Stmt& s, size_t stream) {
      if (check && s.type(0) == SQLITE_TEXT) check->hsl(s, stream, s.text(0));
    };
    const size_t streams = std::max<size_t>(ranges, 1);
    if (check) check->hsl_streams(streams);
    auto in_order = read_fed_hsl(fed.feed, *ranged, streams, check_row);
    // Rows that came out of key order give the same file once sorted, unless the host cannot
    // tell some keys apart (they keep the table's key order) or the check found problems (they
    // come in that order): then they are read again in that order.
    if (in_order.ok() && (put_in_key_order(*ranged) || (check && check->hsl_streams_found())) &&
        !*in_order) {
      *ranged = HslFile();
      if (check) check->hsl_streams(streams);
      in_order = read_fed_hsl(fed.feed, *ranged, streams, check_row);
      if (in_order.ok()) put_in_key_order(*ranged);
    }
    emp_reader.join();
    if (!in_order.ok()) return in_order.status();
    ranged->shrink();
    split = Split::Done;
    if (check) check->keep_hsl_of(of_period);
  } else if (ranges > 1) {
    std::thread emp_reader = read_emp_apart();
    if (check) check->hsl_streams(ranges);
    auto got = read_hsl_in_ranges(db, *ranged, ranges, [&](const Stmt& s, size_t range) {
      if (check && s.type(0) == SQLITE_TEXT) check->hsl(s, range, s.text(0));
    });
    emp_reader.join();
    if (!got.ok()) return got.status();
    split = *got;
    if (emp.ok() && check) check->keep_hsl_of(of_period);
  } else {
    emp = read_emp_file(db, 1);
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
  Result<std::shared_ptr<si::FileSource>> hsl = std::shared_ptr<si::FileSource>(ranged);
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
  r.settle = [emp_file = std::static_pointer_cast<EmpFile>(r.emp),
              hsl_file = std::static_pointer_cast<HslFile>(r.hsl),
              employees = r.employees](bool hash) {
    std::thread emp_hash([&] { emp_file->settle(hash); });
    std::thread hsl_hash([&] { hsl_file->settle(hash); });
    employees->settle(hash);
    emp_hash.join();
    hsl_hash.join();
  };
  return r;
}

void set_hsl_feed(std::string path, RowFeed feed) {
  hsl_feed() = {std::move(path), std::move(feed)};
}

}  // namespace kuota::payroll
