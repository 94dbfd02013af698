// payroll/workers.cpp: the worker processes of a run, their claims on the chunks and the merge.
#include "workers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

#include "wire.hpp"

namespace kuota::payroll {
namespace {

namespace si = kuota::standin;

// Which worker takes which chunk: each takes the next chunk not yet taken. The counters live
// in memory that the processes share (made before they are started), and are lock-free
// atomics, which work across processes.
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

  // The next chunk for worker `index`, or none when all are taken.
  std::optional<size_t> take(size_t index) {
    const uint32_t c = next_->fetch_add(1, std::memory_order_relaxed);
    if (c >= chunks_) return std::nullopt;
    owner_[c].store(static_cast<int32_t>(index), std::memory_order_release);
    return c;
  }
  // The worker that took chunk c; -1 while none has.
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

// The worker's side: its chunks over a connection of its own, checked when the run has a
// check (`checking`, whose warnings_kept() its own keeps); never returns.
[[noreturn]] void work(const std::string& path, const RunData& run, const Share& share,
                       const RunCheck* checking, int fd) {
  Encoder out(fd);
  // The worker's own calls are timed in its own copy, and told at the end.
  CallTimes times;
  RunSetup setup = run.setup;
  if (setup.call_times) setup.call_times = &times;
  const RunData timed{run.period, setup, run.files, run.concepts, run.has_tnm};
  const auto fail = [&out](const Status& s) {
    out.failed(s.message());
    out.flush();
    std::_Exit(1);
  };
  auto db = Db::open(path, Db::Mode::ReadOnly);
  if (!db.ok()) fail(db.status());
  RunCheck check(*db, run.period.periodo, run.setup.pathdll,
                 checking ? checking->warnings_kept() : 0);
  Events events;
  events.notice = [&out](const si::Notice& n, std::string_view prestamo) {
    out.notice(n, prestamo);
    return si::Answer::Continue;
  };
  events.loan = [&out](const LoanResult& r) {
    out.loan(r);
    return Status::Ok();
  };
  events.chunk_done = [&out, &check] {
    // The chunk's problems with it, so that the merge has them in the order of the loans.
    for (const Problem& p : check.take_msp_problems()) out.problem(p);
    out.chunk_end();
    return out.flush() ? Status::Ok() : Status::Error("the run's merge went away");
  };
  if (Status s = call_share(*db, timed, share, checking ? &check : nullptr, events); !s.ok())
    fail(s);
  if (checking) {
    for (const Problem& p : check.take_msp_problems()) out.problem(p);
    out.beyond(check.msp_beyond(), check.msp_beyond_history());
    for (const std::string& c : check.concepts()) out.concept_code(c);
  }
  if (setup.call_times) out.times(times);
  out.done();
  out.flush();
  std::_Exit(0);
}

// The workers of the run in progress, for the handler of the signals that stop the run: it
// ends them and reaps them, then lets the signal end the process as it would have.
constexpr size_t kMostWorkers = 64;
std::atomic<pid_t> g_workers[kMostWorkers];
static_assert(std::atomic<pid_t>::is_always_lock_free);
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void stop_workers_on_signal(int sig) {
  for (auto& w : g_workers)
    if (const pid_t pid = w.load(); pid > 0) ::kill(pid, SIGKILL);
  for (auto& w : g_workers)
    if (const pid_t pid = w.exchange(0); pid > 0) ::waitpid(pid, nullptr, 0);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Installs the handler for as long as it lives, and puts the earlier ones back after.
class StopHandler {
 public:
  StopHandler() {
    struct sigaction sa = {};
    sa.sa_handler = stop_workers_on_signal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
      ::sigaction(kStopSignals[i], &sa, &old_[i]);
  }
  ~StopHandler() {
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
      ::sigaction(kStopSignals[i], &old_[i], nullptr);
    for (auto& w : g_workers) w.store(0);
  }
  StopHandler(const StopHandler&) = delete;
  StopHandler& operator=(const StopHandler&) = delete;

 private:
  struct sigaction old_[std::size(kStopSignals)];
};

// In a new worker: it dies with the run, even when the run is killed outright.
void die_with(pid_t parent) {
  for (int sig : kStopSignals) ::signal(sig, SIG_DFL);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) std::_Exit(1);  // the run ended before the line above
}

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  std::unique_ptr<Decoder> in;
  bool done = false;
};

// Ends and reaps every worker still there.
void stop(std::vector<Worker>& workers) {
  for (auto& w : g_workers) w.store(0);  // a worker a signal finds here dies with the run
  for (Worker& w : workers) {
    if (w.fd >= 0) ::close(w.fd);
    w.fd = -1;
    if (w.pid > 0) {
      ::kill(w.pid, SIGKILL);
      ::waitpid(w.pid, nullptr, 0);
      w.pid = -1;
    }
  }
}

Status cannot_start() {
  return Status::Error(std::string("cannot start the run's workers: ") + std::strerror(errno));
}

// Forks the workers, each over the chunks it claims.
Status start(Db& db, const RunData& run, const RunCheck* checking,
             const std::vector<std::string>& firsts, const std::vector<int64_t>& rowids,
             Claims& claims, std::vector<Worker>& workers) {
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t parent = ::getpid();
  for (size_t i = 0; i < workers.size(); ++i) {
    int fds[2];
    if (::pipe(fds) != 0) return cannot_start();
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);  // room to work ahead of the merge; best effort
    const pid_t pid = ::fork();
    if (pid < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return cannot_start();
    }
    if (pid == 0) {
      die_with(parent);
      ::close(fds[0]);
      for (size_t j = 0; j < i; ++j) ::close(workers[j].fd);
      work(db.path(), run,
           Share{&firsts, rowids.empty() ? nullptr : &rowids,
                 [&claims, i] { return claims.take(i); }},
           checking, fds[1]);
    }
    ::close(fds[1]);
    workers[i].pid = pid;
    if (i < kMostWorkers) g_workers[i].store(pid);
    workers[i].fd = fds[0];
    workers[i].in = std::make_unique<Decoder>(fds[0]);
  }
  return Status::Ok();
}

// The merge's side of the workers.
class Merge {
 public:
  Merge(const RunSetup& setup, RunCheck* check,
        const std::function<Status(const LoanResult&)>& sink, size_t total)
      : setup_(setup), check_(check), sink_(sink), total_(total) {}
  // Reads worker `w`'s records up to the end of a chunk; `ended` when it has nothing more.
  Status read_chunk(Worker& w, bool& ended);

 private:
  Status lost() const { return Status::Error("a worker of the run ended without its results"); }
  const RunSetup& setup_;
  RunCheck* check_;
  const std::function<Status(const LoanResult&)>& sink_;
  size_t total_, done_ = 0;
  LoanResult r_;
  si::Notice notice_;
  std::string text_;
  Problem problem_;
  size_t count_ = 0;
  std::vector<std::string> keys_;
};

Status Merge::read_chunk(Worker& w, bool& ended) {
  ended = false;
  for (;;) {
    Kind kind;
    if (!w.in->kind(kind)) return lost();
    switch (kind) {
      case Kind::Notice:
        if (!w.in->notice(notice_, text_)) return lost();
        if (setup_.on_notice) setup_.on_notice(notice_, text_);
        break;
      case Kind::Loan:
        if (!w.in->loan(r_)) return lost();
        if (Status s = sink_(r_); !s.ok()) return s;
        ++done_;
        if (setup_.on_progress) setup_.on_progress(Phase::Calling, done_, total_);
        break;
      case Kind::ChunkEnd:
        return Status::Ok();
      case Kind::Problem:
        if (!w.in->problem(problem_)) return lost();
        if (check_) check_->add_msp_problem(std::move(problem_));
        break;
      case Kind::Beyond:
        if (!w.in->beyond(count_, keys_)) return lost();
        if (check_) check_->add_msp_beyond(count_, keys_);
        break;
      case Kind::Concept:
        if (!w.in->concept_code(text_)) return lost();
        if (check_) check_->add_concept(text_);
        break;
      case Kind::Times: {
        CallTimes t;
        if (!w.in->times(t)) return lost();
        if (CallTimes* all = setup_.call_times) {
          all->calls += t.calls;
          all->nanoseconds += t.nanoseconds;
        }
        break;
      }
      case Kind::Done:
        ended = true;
        w.done = true;
        return Status::Ok();
      case Kind::Failed:
        if (!w.in->failed(text_)) return lost();
        return Status::Error(text_);
      default:
        return lost();
    }
  }
}

// The worker that took chunk c, once one has; -1 when every worker is gone and none took it.
// A chunk is taken a moment before its rows are read, so this waits little.
int32_t wait_owner(const Claims& claims, size_t c, const std::vector<Worker>& workers) {
  std::vector<pollfd> fds;
  for (;;) {
    if (const int32_t w = claims.owner(c); w >= 0) return w;
    fds.clear();
    for (const Worker& w : workers) fds.push_back({w.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 1) < 0 && errno != EINTR) return claims.owner(c);
    // Every pipe closed means every worker has ended: whatever they took is known by now.
    if (std::all_of(fds.begin(), fds.end(), [](const pollfd& f) { return f.revents & POLLHUP; }))
      return claims.owner(c);
  }
}

// Chunk c comes from the worker that took it; then the workers' problems and concepts, and
// their exit.
Status merge(const Claims& claims, size_t chunks, std::vector<Worker>& workers, Merge& m) {
  const Status lost = Status::Error("a worker of the run ended without its results");
  for (size_t c = 0; c < chunks; ++c) {
    const int32_t w = wait_owner(claims, c, workers);
    if (w < 0) return lost;
    bool ended = false;
    if (Status s = m.read_chunk(workers[static_cast<size_t>(w)], ended); !s.ok()) return s;
    if (ended) return lost;
  }
  for (Worker& w : workers) {
    while (!w.done) {
      bool ended = false;
      if (Status s = m.read_chunk(w, ended); !s.ok()) return s;
    }
    ::close(w.fd);
    w.fd = -1;
    int status = 0;
    for (auto& g : g_workers) {  // the handler no longer kills it: it is ending by itself
      pid_t mine = w.pid;
      g.compare_exchange_strong(mine, 0);
    }
    ::waitpid(w.pid, &status, 0);
    w.pid = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return Status::Error("a worker of the run failed");
  }
  return Status::Ok();
}

}  // namespace

Status call_in_workers(Db& db, const RunData& run, RunCheck* check,
                       const std::function<Status(const LoanResult&)>& sink, size_t total,
                       const std::vector<std::string>& firsts, const std::vector<int64_t>& rowids) {
  const RunSetup& setup = run.setup;
  std::unique_ptr<Claims> claims = Claims::make(firsts.size());
  if (!claims) return cannot_start();
  std::vector<Worker> workers(static_cast<size_t>(setup.plan.jobs));
  const StopHandler stopping;  // a SIGINT or SIGTERM of the run ends its workers first
  Status s = start(db, run, check, firsts, rowids, *claims, workers);
  if (s.ok()) {
    if (setup.on_progress) setup.on_progress(Phase::Calling, 0, total);
    Merge m(setup, check, sink, total);
    s = merge(*claims, firsts.size(), workers, m);
  }
  stop(workers);
  return s;
}

}  // namespace kuota::payroll
