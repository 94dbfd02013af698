// payroll/run.cpp: the run loop over the loans of a period.
#include "run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <kuota/records.hpp>
#include <kuota/text.hpp>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "files.hpp"

namespace kuota::payroll {
namespace {

namespace si = kuota::standin;

int32_t day_of(const Stmt& s, int col) {
  return s.iso_day(col).value_or(0);  // NULL and text that is not a date: 0
}

int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

std::string_view entry_code(std::string_view code) {
  return code.substr(0, std::min<size_t>(code.size(), rec::tab_n::Concepto.width - 1));
}

// The installment is the entry under the loan's concept, the interest the one under its
// interest concept, as the entry field holds them. When both codes hold the same there, a lone
// entry cannot be told apart; it is taken as the installment.
void classify(LoanResult& r, std::string_view concepto, std::string_view cpto_interes) {
  const std::string_view c = entry_code(concepto), i = entry_code(cpto_interes);
  for (int n = 0; n < static_cast<int>(r.entries.size()); ++n) {
    if (r.cuota < 0 && r.entries[n].concepto == c)
      r.cuota = n;
    else if (r.interes < 0 && r.entries[n].concepto == i)
      r.interes = n;
  }
}

// Fills the calling thread's TNM:RECORD with the payroll type `codigo` of `tnm`, or clears it.
void load_tnm(const si::FileSource& tnm, std::string_view codigo, unsigned char* rec) {
  std::memset(rec, 0, rec::tnm::kSize);
  text::put_cstring(rec, rec::tnm::Codigo, codigo);
  if (!tnm.fetch(rec)) std::memset(rec, 0, rec::tnm::kSize);
}

}  // namespace

Result<Period> read_period(Db& db, std::string_view periodo) {
  auto s = Stmt::prepare(db,
                         "SELECT Periodo, Tipo_Nomina, F_Inicial, F_Final FROM CPR "
                         "WHERE Periodo = ?1");
  if (!s.ok()) return s.status();
  s->bind(1, periodo);
  auto row = s->step();
  if (!row.ok()) return row.status();
  if (!*row)
    return Status::Error(db.path() + ": there is no period \"" + std::string(periodo) +
                         "\" in CPR");
  Period p;
  p.periodo = s->text(0);
  p.tipo_nomina = s->text(1);
  p.f_inicial = day_of(*s, 2);
  p.f_final = day_of(*s, 3);
  return p;
}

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
  auto s = Stmt::prepare(db, "SELECT EXISTS (SELECT 1 FROM TNM WHERE Codigo = ?1)");
  if (!s.ok()) return s.status();
  s->bind(1, tipo_nomina);
  auto row = s->step();
  if (!row.ok()) return row.status();
  return *row && s->integer(0) != 0;
}

// The MSP rows of a run (the loans among them, and the rows the check examines) are shared
// out to its processes in chunks of this many.
constexpr size_t kChunk = 256;

// The chunks of a run whose processes read only their own: each process takes the next chunk
// not yet taken when it is done with one, so that one on a faster CPU makes more of the calls.
// The counters live in memory that the processes share (made before they are started), and
// are lock-free atomics, which work across processes.
class Claims {
 public:
  static_assert(std::atomic<uint32_t>::is_always_lock_free &&
                std::atomic<int32_t>::is_always_lock_free);
  // Fails only when the shared memory cannot be had.
  static std::unique_ptr<Claims> make(size_t chunks) {
    const size_t bytes = sizeof(std::atomic<uint32_t>) * (1 + chunks);
    void* m = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    return std::unique_ptr<Claims>(new Claims(m, bytes, chunks));
  }
  ~Claims() { ::munmap(memory_, bytes_); }
  Claims(const Claims&) = delete;
  Claims& operator=(const Claims&) = delete;

  // The next chunk for process `index`, or none when all are taken.
  std::optional<size_t> take(size_t index) {
    const uint32_t c = next_->fetch_add(1, std::memory_order_relaxed);
    if (c >= chunks_) return std::nullopt;
    owner_[c].store(static_cast<int32_t>(index), std::memory_order_release);
    return c;
  }
  // The process that took chunk c; -1 while none has.
  int32_t owner(size_t c) const { return owner_[c].load(std::memory_order_acquire); }

 private:
  Claims(void* m, size_t bytes, size_t chunks) : memory_(m), bytes_(bytes), chunks_(chunks) {
    next_ = new (m) std::atomic<uint32_t>(0);
    owner_ = static_cast<std::atomic<int32_t>*>(static_cast<void*>(next_ + 1));
    for (size_t c = 0; c < chunks; ++c) new (owner_ + c) std::atomic<int32_t>(-1);
  }
  void* memory_;
  size_t bytes_, chunks_;
  std::atomic<uint32_t>* next_;
  std::atomic<int32_t>* owner_;  // one per chunk
};

// This process's share: with `firsts` and `claims`, the chunks it takes; otherwise chunk c is
// its own when c % count == index.
struct Share {
  size_t index = 0, count = 1;
  // The Prestamo of the first row of each chunk, when every Prestamo is text: the share then
  // reads only the chunks it takes. Empty: it steps over the others' rows.
  const std::vector<std::string>* firsts = nullptr;
  Claims* claims = nullptr;
  bool owns(size_t ordinal) const { return (ordinal / kChunk) % count == index; }
};

// What every process of a run shares, read once before the calls.
struct Loaded {
  const Period& period;
  const RunSetup& setup;
  RunFiles files;
  std::map<std::string, std::string, std::less<>> concepts;
  bool has_tnm = false;
};

// Called in a process for each event of its share, in the order of Prestamo.
struct Events {
  std::function<si::Answer(const si::Notice&, std::string_view prestamo)> notice;
  std::function<Status(const LoanResult&)> loan;
  std::function<Status()> chunk_done;  // after the last row of each of its chunks
};

// Makes the calls of this process's share over `db`, with the host set up for them.
Status run_share(Db& db, const Loaded& run, Share share, RunCheck* check, const Events& events) {
  const RunSetup& setup = run.setup;
  const Period& period = run.period;
  const Employees& employees = *run.files.employees;
  // Every loan in the order of Prestamo; those of other employees are passed over. The
  // columns before rowid are those the check examines.
  const bool by_chunk = share.firsts && !share.firsts->empty() && share.claims;
  constexpr const char* kColumns =
      "SELECT Prestamo, Empleado, Concepto, F_Prestamo, Monto_T, Acum_Pag, Dias_Abono,"
      " F_Ult_Abono, rowid FROM MSP";
  auto loans = Stmt::prepare(
      db, (std::string(kColumns) + (by_chunk ? " WHERE Prestamo >= ?1 AND Prestamo < ?2" : "") +
           " ORDER BY Prestamo")
              .c_str());
  if (!loans.ok()) return loans.status();
  // The last chunk, which has no end.
  auto last_loans = Stmt::prepare(
      db, (std::string(kColumns) + " WHERE Prestamo >= ?1 ORDER BY Prestamo").c_str());
  if (!last_loans.ok()) return last_loans.status();
  auto library = DbLibrary::create(db);
  if (!library.ok()) return library.status();

  const si::FileId ids[] = {si::FileId::EMP, si::FileId::HSL, si::FileId::TNM};
  std::shared_ptr<si::FileSource> files[3] = {run.files.emp, run.files.hsl, run.files.tnm};
  si::reset();
  for (int i = 0; i < 3; ++i) si::set_file(ids[i], files[i]);
  si::set_library(*library);

  std::string current;  // the loan of the call in progress, for the notice handler
  si::set_notice_handler([&events, &current](const si::Notice& n) {
    return events.notice ? events.notice(n, current) : si::Answer::Continue;
  });
  si::set_end_handler([&db, &setup] {
    if (!sqlite3_get_autocommit(db.handle()))
      sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    if (setup.on_end) setup.on_end();
    std::_Exit(kEndedStatus);
  });
  // The host forgets this run's files, library and handlers however the run ends.
  struct Restore {
    ~Restore() { si::reset(); }
  } restore;

  unsigned char tnm_image[rec::tnm::kSize];
  load_tnm(*files[2], period.tipo_nomina, tnm_image);
  // CPR:RECORD as every call gets it; its dates are also those of GLO:F_INICIAL and F_FINAL.
  unsigned char cpr_image[rec::cpr::kSize] = {};
  kh_day_to_date(period.f_inicial, rec::date_at(cpr_image, rec::cpr::F_Inicial));
  kh_day_to_date(period.f_final, rec::date_at(cpr_image, rec::cpr::F_Final));
  text::put_cstring(DICNOM_GLO_PATHDLL, setup.pathdll);

  LoanResult r;  // one for every loan, so that its text keeps its room
  std::string concepto, cpto_interes;
  // Examines one MSP row of this share and, when it is a loan of the period, liquidates it.
  const auto liquidate_row = [&](const Stmt& s) -> Status {
    const Employees::Found employee =
        s.type(1) == SQLITE_TEXT ? employees.find(s.text(1)) : Employees::Found::No;
    concepto.assign(s.text(2));
    const auto found = s.type(2) == SQLITE_TEXT ? run.concepts.find(concepto) : run.concepts.end();
    const bool has_cmp = found != run.concepts.end();
    if (check && employee != Employees::Found::OtherType)
      check->msp(s, employee != Employees::Found::No, has_cmp, run.has_tnm,
                 [&period] { return "\"" + period.tipo_nomina + "\""; });
    if (employee != Employees::Found::OfPeriod) return Status::Ok();
    r.rowid = s.integer(8);
    r.prestamo.assign(s.text(0));
    r.empleado.assign(s.text(1));
    if (has_cmp)
      cpto_interes.assign(found->second);
    else
      cpto_interes.clear();
    r.acum_pag = s.real(5);
    r.f_ult_abono = day_of(s, 7);
    r.entries.clear();
    r.cuota = r.interes = -1;

    unsigned char* msp = si::buffer(si::Rec::MSP).data();
    std::memset(msp, 0, rec::msp::kSize);
    text::put_cstring(msp, rec::msp::Empleado, r.empleado);
    text::put_cstring(msp, rec::msp::Prestamo, r.prestamo);
    kh_day_to_date(day_of(s, 3), rec::date_at(msp, rec::msp::F_Prestamo));
    rec::put_real(msp, rec::msp::Monto_T, s.real(4));
    rec::put_real(msp, rec::msp::Acum_Pag, r.acum_pag);
    rec::put_long(msp, rec::msp::Dias_Abono, clamp32(s.integer(6)));
    kh_day_to_date(r.f_ult_abono, rec::date_at(msp, rec::msp::F_Ult_Abono));

    std::memcpy(si::buffer(si::Rec::CPR).data(), cpr_image, rec::cpr::kSize);

    unsigned char* cmp = si::buffer(si::Rec::CMP).data();
    std::memset(cmp, 0, rec::cmp::kSize);
    if (has_cmp) {
      text::put_cstring(cmp, rec::cmp::Concepto, concepto);
      text::put_cstring(cmp, rec::cmp::Cpto_Interes, cpto_interes);
    }

    std::memcpy(si::buffer(si::Rec::TNM).data(), tnm_image, rec::tnm::kSize);
    std::memset(si::buffer(si::Rec::EMP).data(), 0, rec::emp::kSize);
    std::memset(si::buffer(si::Rec::HSL).data(), 0, rec::hsl::kSize);
    std::memset(si::tab_n_buffer().data(), 0, rec::tab_n::kSize);

    std::memcpy(DICNOM_GLO_F_INICIAL, rec::date_at(cpr_image, rec::cpr::F_Inicial), 4);
    std::memcpy(DICNOM_GLO_F_FINAL, rec::date_at(cpr_image, rec::cpr::F_Final), 4);
    text::put_cstring(DICNOM_GLO_MONEDA, "");
    DICNOM_GLO_SALARIO = 0;

    si::clear_queue();
    (*library)->set_current(r.prestamo, concepto, s.real(4), r.acum_pag);
    current.assign(r.prestamo);
    const int32_t rc = kh_call_module(setup.module_file.c_str(), "KUOTA@F");
    if (rc != KH_CALL_OK)
      return Status::Error("cannot call KUOTA@F in " + setup.module_file + ": " +
                           si::call_result_text(rc) + " (code " + std::to_string(rc) + ")");
    if (Status f = (*library)->take_failure(); !f.ok()) return f;

    for (const si::Entry& e : si::queue_entries())
      r.entries.push_back({std::string(text::cstring(e.data(), rec::tab_n::Concepto)),
                           rec::get_real(e.data(), rec::tab_n::Valor)});
    r.f_ult_abono_after = kh_date_to_day(rec::date_at(msp, rec::msp::F_Ult_Abono));
    classify(r, has_cmp ? std::string_view(concepto) : std::string_view(), cpto_interes);

    return events.loan(r);
  };

  if (by_chunk) {  // each chunk taken read by itself, then chunk_done
    const std::vector<std::string>& firsts = *share.firsts;
    while (const std::optional<size_t> taken = share.claims->take(share.index)) {
      const size_t c = *taken;
      Stmt& q = c + 1 < firsts.size() ? *loans : *last_loans;
      q.bind(1, std::string_view(firsts[c]));
      if (c + 1 < firsts.size()) q.bind(2, std::string_view(firsts[c + 1]));
      for (;;) {
        auto row = q.step();
        if (!row.ok()) return row.status();
        if (!*row) break;
        if (Status st = liquidate_row(q); !st.ok()) return st;
      }
      if (events.chunk_done) {
        if (Status st = events.chunk_done(); !st.ok()) return st;
      }
    }
    return Status::Ok();
  }
  // The rows of this share, each chunk of them ended by chunk_done; the others' rows are only
  // stepped over.
  size_t rows = 0;
  for (;; ++rows) {
    auto row = loans->step();
    if (!row.ok()) return row.status();
    if (!*row) break;
    if (!share.owns(rows)) continue;
    if (Status st = liquidate_row(*loans); !st.ok()) return st;
    if ((rows + 1) % kChunk == 0 && events.chunk_done) {
      if (Status st = events.chunk_done(); !st.ok()) return st;
    }
  }
  if (rows % kChunk != 0 && share.owns(rows - 1) && events.chunk_done) return events.chunk_done();
  return Status::Ok();
}

// ---- Worker processes --------------------------------------------------------------------
// A worker writes records to its pipe: 'N' a notice (kind, text, loan), 'L' a loan's result,
// 'C' the end of one of its chunks, then 'P' each problem the check found in its MSP rows,
// 'K' each concept of those rows, and last 'Z' (done) or 'E' (failed, with the message).

class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  void byte(char c) { buf_.push_back(c); }
  template <typename T>
  void pod(const T& v) {
    buf_.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void str(std::string_view s) {
    pod(static_cast<uint32_t>(s.size()));
    buf_.append(s);
  }
  bool flush() {
    size_t done = 0;
    while (done < buf_.size()) {
      const ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    buf_.clear();
    return true;
  }

 private:
  int fd_;
  std::string buf_;
};

class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  bool byte(char& c) { return take(&c, 1); }
  template <typename T>
  bool pod(T& v) {
    return take(&v, sizeof v);
  }
  bool str(std::string& s) {
    uint32_t n = 0;
    if (!pod(n)) return false;
    s.resize(n);
    return take(s.data(), n);
  }

 private:
  bool take(void* out, size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      if (at_ == end_) {
        ssize_t got;
        do got = ::read(fd_, buf_, sizeof buf_);
        while (got < 0 && errno == EINTR);
        if (got <= 0) return false;
        at_ = 0;
        end_ = static_cast<size_t>(got);
      }
      const size_t k = std::min(n, end_ - at_);
      std::memcpy(p, buf_ + at_, k);
      at_ += k;
      p += k;
      n -= k;
    }
    return true;
  }
  int fd_;
  char buf_[1 << 16];
  size_t at_ = 0, end_ = 0;
};

// The worker's side: its share over a connection of its own; never returns.
[[noreturn]] void work(const std::string& path, const Loaded& run, Share share, bool checking,
                       int fd) {
  Writer w(fd);
  const auto fail = [&w](const Status& s) {
    w.byte('E');
    w.str(s.message());
    w.flush();
    std::_Exit(1);
  };
  auto db = Db::open(path, Db::Mode::ReadOnly);
  if (!db.ok()) fail(db.status());
  CheckScope scope{run.period.periodo, run.setup.pathdll};
  RunCheck check(*db, scope);
  Events events;
  events.notice = [&w](const si::Notice& n, std::string_view prestamo) {
    w.byte('N');
    w.byte(static_cast<char>(n.kind));
    w.str(n.text);
    w.str(prestamo);
    return si::Answer::Continue;
  };
  events.loan = [&w](const LoanResult& r) {
    w.byte('L');
    w.pod(r.rowid);
    w.str(r.prestamo);
    w.str(r.empleado);
    w.pod(r.acum_pag);
    w.pod(r.f_ult_abono);
    w.pod(r.f_ult_abono_after);
    w.pod(static_cast<uint32_t>(r.entries.size()));
    for (const Entry& e : r.entries) {
      w.str(e.concepto);
      w.pod(e.valor);
    }
    w.pod(r.cuota);
    w.pod(r.interes);
    return Status::Ok();
  };
  events.chunk_done = [&w] {
    w.byte('C');
    return w.flush() ? Status::Ok() : Status::Error("the run's merge went away");
  };
  if (Status s = run_share(*db, run, share, checking ? &check : nullptr, events); !s.ok()) fail(s);
  if (checking) {
    for (const Problem& p : check.msp_problems()) {
      w.byte('P');
      for (const std::string* f : {&p.table, &p.key, &p.column, &p.what}) w.str(*f);
    }
    for (const std::string& c : check.concepts()) {
      w.byte('K');
      w.str(c);
    }
  }
  w.byte('Z');
  w.flush();
  std::_Exit(0);
}

struct WorkerProc {
  pid_t pid = -1;
  int fd = -1;
  std::unique_ptr<Reader> in;
  bool done = false;
};

// Ends and reaps every worker still there.
void stop(std::vector<WorkerProc>& workers) {
  for (WorkerProc& w : workers) {
    if (w.fd >= 0) ::close(w.fd);
    w.fd = -1;
    if (w.pid > 0) {
      ::kill(w.pid, SIGKILL);
      ::waitpid(w.pid, nullptr, 0);
      w.pid = -1;
    }
  }
}

// Reads worker `w`'s records up to the end of a chunk ('C'), handing them on; `ended` when the
// worker has nothing more ('Z').
Status read_chunk(WorkerProc& w, const RunSetup& setup, RunCheck* check,
                  const std::function<Status(const LoanResult&)>& sink, LoanResult& r, size_t& done,
                  size_t total, bool& ended) {
  const Status lost = Status::Error("a worker of the run ended without its results");
  ended = false;
  for (;;) {
    char kind;
    if (!w.in->byte(kind)) return lost;
    switch (kind) {
      case 'N': {
        char k;
        si::Notice n;
        std::string prestamo;
        if (!w.in->byte(k) || !w.in->str(n.text) || !w.in->str(prestamo)) return lost;
        n.kind = static_cast<si::Notice::Kind>(k);
        if (setup.on_notice) setup.on_notice(n, prestamo);
        break;
      }
      case 'L': {
        uint32_t count = 0;
        if (!w.in->pod(r.rowid) || !w.in->str(r.prestamo) || !w.in->str(r.empleado) ||
            !w.in->pod(r.acum_pag) || !w.in->pod(r.f_ult_abono) ||
            !w.in->pod(r.f_ult_abono_after) || !w.in->pod(count))
          return lost;
        r.entries.resize(count);
        for (Entry& e : r.entries)
          if (!w.in->str(e.concepto) || !w.in->pod(e.valor)) return lost;
        if (!w.in->pod(r.cuota) || !w.in->pod(r.interes)) return lost;
        if (Status s = sink(r); !s.ok()) return s;
        ++done;
        if (setup.on_progress) setup.on_progress(done, total);
        break;
      }
      case 'C':
        return Status::Ok();
      case 'P': {
        Problem p;
        if (!w.in->str(p.table) || !w.in->str(p.key) || !w.in->str(p.column) || !w.in->str(p.what))
          return lost;
        if (check) check->add_msp_problem(std::move(p));
        break;
      }
      case 'K': {
        std::string c;
        if (!w.in->str(c)) return lost;
        if (check) check->add_concept(c);
        break;
      }
      case 'Z':
        ended = true;
        w.done = true;
        return Status::Ok();
      case 'E': {
        std::string message;
        if (!w.in->str(message)) return lost;
        return Status::Error(message);
      }
      default:
        return lost;
    }
  }
}

// The first Prestamo of every chunk, so that each worker reads only its own chunks; none
// when some Prestamo is not text (a range of text would miss it).
Result<std::vector<std::string>> chunk_firsts(Db& db) {
  std::vector<std::string> firsts;
  auto s = Stmt::prepare(db, "SELECT Prestamo FROM MSP ORDER BY Prestamo");
  if (!s.ok()) return s.status();
  for (size_t i = 0;; ++i) {
    auto row = s->step();
    if (!row.ok()) return row.status();
    if (!*row) return firsts;
    if (s->type(0) != SQLITE_TEXT) {
      s->reset();
      return std::vector<std::string>();
    }
    if (i % kChunk == 0) firsts.emplace_back(s->text(0));
  }
}

// The worker that took chunk c, once one has; -1 when every worker is gone and none took it.
// A chunk is taken a moment before its rows are read, so this waits little.
int32_t wait_owner(const Claims& claims, size_t c, const std::vector<WorkerProc>& workers) {
  std::vector<pollfd> fds;
  for (;;) {
    if (const int32_t w = claims.owner(c); w >= 0) return w;
    fds.clear();
    for (const WorkerProc& w : workers) fds.push_back({w.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 1) < 0 && errno != EINTR) return claims.owner(c);
    // Every pipe closed means every worker has ended: whatever they took is known by now.
    if (std::all_of(fds.begin(), fds.end(), [](const pollfd& f) { return f.revents & POLLHUP; }))
      return claims.owner(c);
  }
}

Status run_workers(Db& db, const Loaded& run, RunCheck* check,
                   const std::function<Status(const LoanResult&)>& sink, size_t total,
                   const std::vector<std::string>& firsts) {
  const RunSetup& setup = run.setup;
  const size_t n = static_cast<size_t>(setup.jobs);
  std::unique_ptr<Claims> claims;
  if (!firsts.empty()) {
    claims = Claims::make(firsts.size());
    if (!claims)
      return Status::Error(std::string("cannot start the run's workers: ") + std::strerror(errno));
  }
  std::vector<WorkerProc> workers(n);
  std::fflush(nullptr);  // nothing buffered is written twice
  for (size_t i = 0; i < n; ++i) {
    int fds[2];
    if (::pipe(fds) != 0) {
      stop(workers);
      return Status::Error(std::string("cannot start the run's workers: ") + std::strerror(errno));
    }
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);  // room to work ahead of the merge; best effort
    const pid_t pid = ::fork();
    if (pid < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      stop(workers);
      return Status::Error(std::string("cannot start the run's workers: ") + std::strerror(errno));
    }
    if (pid == 0) {
      ::close(fds[0]);
      for (size_t j = 0; j < i; ++j) ::close(workers[j].fd);
      work(db.path(), run, Share{i, n, &firsts, claims.get()}, check != nullptr, fds[1]);
    }
    ::close(fds[1]);
    workers[i].pid = pid;
    workers[i].fd = fds[0];
    workers[i].in = std::make_unique<Reader>(fds[0]);
  }

  LoanResult r;
  size_t done = 0;
  if (setup.on_progress) setup.on_progress(0, total);
  const Status lost = Status::Error("a worker of the run ended without its results");
  if (claims) {
    // Chunk c comes from the worker that took it.
    for (size_t c = 0; c < firsts.size(); ++c) {
      const int32_t w = wait_owner(*claims, c, workers);
      bool ended = false;
      Status s = w < 0 ? lost
                       : read_chunk(workers[static_cast<size_t>(w)], setup, check, sink, r, done,
                                    total, ended);
      if (s.ok() && ended) s = lost;
      if (!s.ok()) {
        stop(workers);
        return s;
      }
    }
  } else {
    // Chunk c comes from worker c % n; the first worker with no more chunks ends the loans.
    for (size_t c = 0;; ++c) {
      bool ended = false;
      if (Status s = read_chunk(workers[c % n], setup, check, sink, r, done, total, ended);
          !s.ok()) {
        stop(workers);
        return s;
      }
      if (ended) break;
    }
  }
  // The others' problems and concepts, then their exit.
  for (WorkerProc& w : workers) {
    while (!w.done) {
      bool ended = false;
      if (Status s = read_chunk(w, setup, check, sink, r, done, total, ended); !s.ok()) {
        stop(workers);
        return s;
      }
    }
    ::close(w.fd);
    w.fd = -1;
    int status = 0;
    ::waitpid(w.pid, &status, 0);
    w.pid = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      stop(workers);
      return Status::Error("a worker of the run failed");
    }
  }
  return Status::Ok();
}

}  // namespace

Status liquidate(Db& db, const Period& period, const RunSetup& setup,
                 const std::function<Status(const LoanResult&)>& sink, RunCheck* check) {
  if (check) {
    auto rows_wanted = check->begin();
    if (!rows_wanted.ok()) return rows_wanted.status();
    if (!*rows_wanted) check = nullptr;  // the tables' problems are all it reports
  }
  // With workers, the chunks' first loans are found while the files are read.
  Result<std::vector<std::string>> firsts = std::vector<std::string>();
  std::thread firsts_reader;
  if (setup.jobs > 1)
    firsts_reader = std::thread([&] {
      auto conn = Db::open(db.path(), Db::Mode::ReadOnly);
      firsts = conn.ok() ? chunk_firsts(*conn) : Result<std::vector<std::string>>(conn.status());
    });
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } join{firsts_reader};
  auto files = load_run_files(db, period.tipo_nomina, check, static_cast<size_t>(setup.jobs));
  if (!files.ok()) return files.status();
  auto concepts = read_concepts(db);
  if (!concepts.ok()) return concepts.status();
  Loaded run{period, setup, std::move(*files), std::move(*concepts), false};
  if (check) {
    auto t = type_in_tnm(db, period.tipo_nomina);
    if (!t.ok()) return t.status();
    run.has_tnm = *t;
  }
  size_t total = 0;
  if (setup.on_progress) {
    auto n = count_loans(db, *run.files.employees);
    if (!n.ok()) return n.status();
    total = *n;
  }
  if (setup.jobs > 1) {
    firsts_reader.join();
    if (!firsts.ok()) return firsts.status();
    return run_workers(db, run, check, sink, total, *firsts);
  }

  size_t done = 0;
  if (setup.on_progress) setup.on_progress(0, total);
  Events events;
  events.notice = setup.on_notice;
  events.loan = [&](const LoanResult& r) {
    if (Status s = sink(r); !s.ok()) return s;
    ++done;
    if (setup.on_progress) setup.on_progress(done, total);
    return Status::Ok();
  };
  return run_share(db, run, Share{}, check, events);
}

}  // namespace kuota::payroll
