// payroll/run.cpp: a run of a period: its files read, then its calls in this process or in
// workers, as the plan says.
#include "run.hpp"

#include <malloc.h>

#include <map>
#include <thread>

#include "calls.hpp"
#include "near_index.hpp"
#include "read_files.hpp"
#include "workers.hpp"

namespace kuota::payroll {
namespace {

// CMP as the run reads it: each Concepto (its exact text) with its Cpto_Interes.
Result<std::map<std::string, std::string, std::less<>>> read_concepts(Db& db) {
  auto s = Stmt::prepare(db, "SELECT Concepto, Cpto_Interes FROM CMP");
  if (!s.ok()) return s.status();
  std::map<std::string, std::string, std::less<>> concepts;
  for (;;) {
    auto row = s->step();
    if (!row.ok()) return row.status();
    if (!*row) return concepts;
    if (s->type(0) == SQLITE_TEXT) concepts.emplace(s->text(0), s->text(1));
  }
}

// The number of loans of the period's employees.
Result<size_t> count_loans(Db& db, const Employees& employees) {
  auto s = Stmt::prepare(db, "SELECT Empleado FROM MSP");
  if (!s.ok()) return s.status();
  size_t n = 0;
  for (;;) {
    auto row = s->step();
    if (!row.ok()) return row.status();
    if (!*row) return n;
    n += s->type(0) == SQLITE_TEXT && employees.find(s->text(0)) == Employees::Found::OfPeriod;
  }
}

Result<bool> type_in_tnm(Db& db, std::string_view tipo_nomina) {
  auto s = Stmt::prepare(db, "SELECT EXISTS (SELECT 1 FROM TNM WHERE " KUOTA_PAYROLL_TYPE_SQL("Codigo")
                             " = " KUOTA_PAYROLL_TYPE_SQL("?1") ")");
  if (!s.ok()) return s.status();
  s->bind(1, tipo_nomina);
  auto row = s->step();
  if (!row.ok()) return row.status();
  return *row && s->integer(0) != 0;
}

// The loans in the order of Prestamo, as the processes of a run take them: the first Prestamo
// of every chunk of `chunk` loans, so that each process reads only its own chunks (none when
// some Prestamo is not text: a range of text would miss it), and how often a loan's Empleado
// comes before the one of the loan before it, which tells whether the processes' searches by
// employee will go back and forth.
struct Chunks {
  std::vector<std::string> firsts;
  // The rowid of each chunk's first loan, when MSP's own order is Prestamo's: a chunk is then
  // read by rowid, without lookups from the key's index into the table. Empty otherwise.
  std::vector<int64_t> rowids;
  size_t descents = 0;
};

// The chunks of the rows of `s` (columns Prestamo, Empleado, and rowid where `in_order` is
// asked), in the order of Prestamo; none when the rows do not come in it (each Prestamo above
// the one before, as the column's binary order has it) where `in_order` is asked.
Result<std::optional<Chunks>> chunks_of(Stmt& s, size_t chunk, bool in_order) {
  Chunks c;
  std::string last, last_prestamo;
  for (size_t i = 0;; ++i) {
    auto row = s.step();
    if (!row.ok()) return row.status();
    if (!*row) return std::optional<Chunks>(std::move(c));
    if (s.type(0) != SQLITE_TEXT) return std::optional<Chunks>(Chunks());
    const std::string_view prestamo = s.text(0);
    if (in_order) {
      if (i > 0 && !(last_prestamo < prestamo)) return std::optional<Chunks>();
      last_prestamo.assign(prestamo);
    }
    if (i % chunk == 0) {
      c.firsts.emplace_back(prestamo);
      if (in_order) c.rowids.push_back(s.integer(2));
    }
    if (s.type(1) == SQLITE_TEXT) {
      const std::string_view e = s.text(1);
      c.descents += e < last;
      last.assign(e);
    }
  }
}

// Whether MSP.Prestamo orders by its bytes, as std::string_view does.
bool binary_prestamo(Db& db) {
  const char* collation = nullptr;
  return sqlite3_table_column_metadata(db.handle(), "main", "MSP", "Prestamo", nullptr, &collation,
                                       nullptr, nullptr, nullptr) == SQLITE_OK &&
         collation && sqlite3_stricmp(collation, "BINARY") == 0;
}

// Loans mostly lie in the order of their numbers: the table is read in its own order first,
// which takes no lookups from the key's index into the table, and only when it is not the
// order of Prestamo, in that order.
Result<Chunks> read_chunks(Db& db, size_t chunk) {
  if (binary_prestamo(db)) {
    auto s = Stmt::prepare(db, "SELECT Prestamo, Empleado, rowid FROM MSP");
    if (s.ok()) {  // a table without rowid is read in the order of Prestamo below
      auto c = chunks_of(*s, chunk, true);
      if (!c.ok()) return c.status();
      if (*c) return std::move(**c);
    }
  }
  auto s = Stmt::prepare(db, "SELECT Prestamo, Empleado FROM MSP ORDER BY Prestamo");
  if (!s.ok()) return s.status();
  auto c = chunks_of(*s, chunk, false);
  if (!c.ok()) return c.status();
  return std::move(**c);
}

// The chunks, read on a thread of their own while the files are read.
class ChunksReader {
 public:
  ChunksReader(const std::string& path, size_t chunk)
      : thread_([this, path, chunk] {
          auto conn = Db::open(path, Db::Mode::ReadOnly);
          chunks_ = conn.ok() ? read_chunks(*conn, chunk) : Result<Chunks>(conn.status());
        }) {}
  ~ChunksReader() { join(); }
  Result<Chunks>& get() {
    join();
    return chunks_;
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  Result<Chunks> chunks_ = Chunks();
  std::thread thread_;
};

}  // namespace

Result<RunData> read_run(Db& db, const Period& period, const RunSetup& setup, RunCheck* check) {
  auto files = load_run_files(db, period.tipo_nomina, check, setup.plan.read_ranges);
  if (!files.ok()) return files.status();
  auto concepts = read_concepts(db);
  if (!concepts.ok()) return concepts.status();
  RunData run{period, setup, std::move(*files), std::move(*concepts), false};
  if (check) {
    auto t = type_in_tnm(db, period.tipo_nomina);
    if (!t.ok()) return t.status();
    run.has_tnm = *t;
  }
  return run;
}

Status liquidate(Db& db, const Period& period, const RunSetup& setup,
                 const std::function<Status(const LoanResult&)>& sink, RunCheck* check) {
  if (check) {
    auto rows_wanted = check->begin();
    if (!rows_wanted.ok()) return rows_wanted.status();
    if (!*rows_wanted) {
      if (setup.calls_only_if_clean) return Status::Ok();
      check = nullptr;  // the tables' problems are all it reports
    }
  }
  if (setup.on_progress) setup.on_progress(Phase::Reading, 0, 0);
  const bool in_workers = setup.calls && (setup.plan.jobs > 1 || setup.plan.in_workers);
  // The chunks are read beside the files for the workers, and for one process on a payroll
  // large enough to be read on threads, to read the loans by rowid when they lie in the order
  // of Prestamo.
  std::optional<ChunksReader> chunks;
  if (in_workers || setup.plan.read_ranges > 1) chunks.emplace(db.path(), setup.plan.chunk);
  auto run = read_run(db, period, setup, check);
  if (!run.ok()) return run.status();
  if (setup.calls_only_if_clean && check && check->blocked_before_calls()) return Status::Ok();
  // What the reading freed on its threads goes back to the system rather than staying with
  // the run (and with the workers' share of it).
  malloc_trim(0);
  size_t total = 0;
  if (setup.on_progress && setup.calls) {
    auto n = count_loans(db, *run->files.employees);
    if (!n.ok()) return n.status();
    total = *n;
  }
  Share share;  // every loan, in the order of Prestamo
  size_t next = 0;
  if (chunks) {
    auto& c = chunks->get();
    if (!c.ok()) return c.status();
    // Loans whose Prestamo is not text cannot be shared out by range: one process makes the
    // calls.
    if (in_workers && !c->firsts.empty()) {
      // The workers share the searches' hashes, made here when they will be needed, and make
      // none of their own.
      run->files.settle(c->descents >= NearIndex::kFarSearches);
      return call_in_workers(db, *run, check, sink, total, c->firsts, c->rowids);
    }
    if (!c->rowids.empty())  // every chunk in turn, each read by rowid
      share = Share{&c->firsts, &c->rowids, [&next, n = c->firsts.size()] {
                      return next < n ? std::optional<size_t>(next++) : std::nullopt;
                    }};
  }

  size_t done = 0;
  if (setup.on_progress && setup.calls) setup.on_progress(Phase::Calling, 0, total);
  Events events;
  events.notice = setup.on_notice;
  events.loan = [&](const LoanResult& r) {
    if (Status s = sink(r); !s.ok()) return s;
    ++done;
    if (setup.on_progress) setup.on_progress(Phase::Calling, done, total);
    return Status::Ok();
  };
  return call_share(db, *run, share, check, events);
}

}  // namespace kuota::payroll
