// run_bench: `kuota run DB --period P --format csv` against the set-based query of
// baseline.sql on the same database, for databases of several sizes, printing the time of
// each, their ratio, loans per second, the run's peak resident memory, how the time grows with
// the size, and on the largest database the run with each number of jobs asked for, the
// memory of its processes and the time of a module call inside a run.
//
//   run_bench [--dir D] [--sizes 100000,1000000] [--repeat R] [--period P] [--jobs 1,2]
//   run_bench --post [--dir D] [--sizes 1000000] [--repeat R] [--period P]
//
// With --post it times instead, in each round on each database, the preview (`kuota run
// --format csv`), the posting of a fresh copy (`kuota run --post --format csv`), `kuota check
// --period` and `kuota void` of that posting, and prints each one's median time and its
// ratio to the preview of its round (median, least-greatest).
//
// Databases are D/payroll-N.db (made with gen_payroll beside this program when missing; D
// defaults to the current directory). The sides are run R times (default 3) in rounds, each
// side once per round; a time is the median of its R runs, a ratio the median of its R
// ratios within a round (with the least and greatest). Both sides run in a child process of
// their own, timed from fork to exit, with the peak resident memory that wait4() reports; the
// run's rows go to a file and are counted against the query's, and every run of a database
// must give the same bytes. Before and after, it times a fixed loop on each CPU it may use,
// since the CPUs of a shared machine need not be equally fast: two jobs on CPUs of unequal
// speed cannot be twice as fast as one.
//
// After the rounds, on the largest database: for each number of jobs, one run whose processes'
// proportional and resident memory is sampled from /proc/PID/smaps_rollup every 10 ms (their
// sum, and the largest process); and R runs made in a child of this program through the
// run's own code with its module calls timed (from before kh_call_module() to after it
// returned), giving the time of one call inside a run, with one job and with the most.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "payroll/check.hpp"
#include "payroll/period.hpp"
#include "payroll/plan.hpp"
#include "payroll/run.hpp"
#include "payroll/sqlite.hpp"
#include "standin/standin.hpp"

namespace {

using namespace kuota;
using namespace kuota::payroll;
using Clock = std::chrono::steady_clock;

struct Measure {
  double seconds = 0;
  long peak_kib = 0;
  int64_t rows = -1;
  uint64_t hash = 0;  // of the run's output
  bool ok = false;
};

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Runs `child` in a forked process; its exit status is the result of child().
template <typename F>
Measure in_child(F child) {
  std::fflush(nullptr);  // nothing buffered is written twice
  Measure m;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return m;
  if (pid == 0) _exit(child());
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return m;
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  m.peak_kib = ru.ru_maxrss;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

// The lines of a file, and a hash of its bytes (FNV-1a).
int64_t count_lines(const std::string& path, uint64_t& hash) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  int64_t n = 0;
  hash = 14695981039346656037ull;
  char buf[1 << 16];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
    n += std::count(buf, buf + got, '\n');
    for (size_t i = 0; i < got; ++i)
      hash = (hash ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
  }
  std::fclose(f);
  return n;
}

// The memory of a run's processes: its own and its children's, sampled while it runs.
struct Memory {
  long sum_pss_kib = 0;      // the most the processes held at once, proportionally
  long largest_pss_kib = 0;  // the most one process held, proportionally
  long largest_rss_kib = 0;  // the most one process held, resident
  int processes = 0;         // the most processes seen at once
};

// "Pss:" and "Rss:" of /proc/PID/smaps_rollup, in KiB; false when it cannot be read.
bool rollup(pid_t pid, long& pss, long& rss) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/smaps_rollup").c_str(), "r");
  if (!f) return false;
  char line[256];
  pss = rss = -1;
  while (std::fgets(line, sizeof line, f)) {
    long v;
    if (std::sscanf(line, "Pss: %ld kB", &v) == 1) pss = v;
    if (std::sscanf(line, "Rss: %ld kB", &v) == 1) rss = v;
  }
  std::fclose(f);
  return pss >= 0 && rss >= 0;
}

// The children of `pid`, from /proc/PID/task/*/children.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(tasks.c_str());
  if (!d) return out;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::FILE* f = std::fopen((tasks + "/" + e->d_name + "/children").c_str(), "r");
    if (!f) continue;
    long c;
    while (std::fscanf(f, "%ld", &c) == 1) out.push_back(static_cast<pid_t>(c));
    std::fclose(f);
  }
  closedir(d);
  return out;
}

// Whether `pid` runs and is not ending: neither a zombie nor PF_EXITING in its flags.
bool running(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return false;
  char line[1024];
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  const char* end = got ? std::strrchr(line, ')') : nullptr;  // the name may hold anything
  char state = 0;
  unsigned long flags = 0;
  // After the name: state, ppid, pgrp, session, tty, tpgid, flags.
  if (!end || std::sscanf(end + 1, " %c %*d %*d %*d %*d %*d %lu", &state, &flags) != 2)
    return false;
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  return state != 'Z' && state != 'X' && !(flags & kExiting);
}

// One sample of the run `pid` and its children. A sample across a fork or an exit would add
// a process's memory from before the fork to its children's share of it after: the children
// are listed before and after, and a sample in which they changed, or one of them was ending,
// is dropped.
void sample(pid_t pid, Memory& m) {
  std::vector<pid_t> all = children_of(pid);
  all.push_back(pid);
  long sum = 0, largest_pss = 0, largest_rss = 0;
  int seen = 0;
  for (pid_t p : all) {
    long pss, rss;
    if (!rollup(p, pss, rss)) continue;
    ++seen;
    sum += pss;
    largest_pss = std::max(largest_pss, pss);
    largest_rss = std::max(largest_rss, rss);
  }
  std::vector<pid_t> after = children_of(pid);
  after.push_back(pid);
  if (after != all || !std::all_of(all.begin(), all.end(), running)) return;
  m.largest_pss_kib = std::max(m.largest_pss_kib, largest_pss);
  m.largest_rss_kib = std::max(m.largest_rss_kib, largest_rss);
  m.sum_pss_kib = std::max(m.sum_pss_kib, sum);
  m.processes = std::max(m.processes, seen);
}

Measure run_kuota(const std::string& kuota, const std::string& db, const std::string& period,
                  int jobs, const std::string& out, Memory* memory = nullptr) {
  const auto child = [&] {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_WRONLY);
    if (fd < 0 || null < 0) return 127;
    dup2(fd, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    const std::string j = std::to_string(jobs);
    std::vector<const char*> argv = {kuota.c_str(),  "run",      db.c_str(), "--period",
                                     period.c_str(), "--format", "csv"};
    if (jobs > 0) {
      argv.push_back("--jobs");
      argv.push_back(j.c_str());
    }
    argv.push_back(nullptr);
    execv(kuota.c_str(), const_cast<char* const*>(argv.data()));
    return 127;
  };
  Measure m;
  if (!memory) {
    m = in_child(child);
  } else {  // not timed: the sampling takes time of its own
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return m;
    if (pid == 0) _exit(child());
    int status = 0;
    for (;;) {
      sample(pid, *memory);
      const pid_t got = waitpid(pid, &status, WNOHANG);
      if (got == pid) break;
      if (got < 0) return m;
      usleep(10000);
    }
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const int64_t lines = count_lines(out, m.hash);
  m.rows = lines > 0 ? lines - 1 : -1;  // without the header
  std::remove(out.c_str());
  return m;
}

Measure run_baseline(const std::string& sql, const std::string& db, const std::string& period) {
  // The rows are counted through a pipe, one number at the end.
  int fds[2];
  if (pipe(fds) != 0) return {};
  Measure m = in_child([&]() -> int {
    close(fds[0]);
    auto d = Db::open(db, Db::Mode::ReadOnly);
    if (!d.ok()) return 1;
    auto s = Stmt::prepare(*d, sql.c_str());
    if (!s.ok()) return 1;
    s->bind(1, period);
    int64_t rows = 0;
    double sink = 0;
    size_t chars = 0;
    for (;;) {
      auto row = s->step();
      if (!row.ok()) return 1;
      if (!*row) break;
      // Every column read, as a program that prints them would.
      chars += s->text(0).size() + s->text(1).size() + s->text(2).size() + s->text(4).size();
      sink += static_cast<double>(s->integer(3)) + s->real(5);
      ++rows;
    }
    const std::string msg = std::to_string(rows) + " " + std::to_string(chars + (sink != 0));
    return write(fds[1], msg.data(), msg.size()) > 0 ? 0 : 1;
  });
  close(fds[1]);
  char buf[64] = {};
  const ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  if (n > 0) m.rows = std::strtoll(buf, nullptr, 10);
  return m;
}

// The median of some measures by time; peak memory is the largest seen.
Measure median(std::vector<Measure> all) {
  long peak = 0;
  for (const Measure& m : all) peak = std::max(peak, m.peak_kib);
  std::sort(all.begin(), all.end(),
            [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
  Measure m = all[all.size() / 2];
  m.peak_kib = peak;
  return m;
}

// The median, least and greatest of some ratios.
struct Spread {
  double median = 0, low = 0, high = 0;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

int64_t loans_of(const std::string& db, const std::string& period) {
  auto d = Db::open(db, Db::Mode::ReadOnly);
  if (!d.ok()) return -1;
  auto s = Stmt::prepare(*d,
                         "SELECT count(*) FROM MSP M JOIN EMP E ON E.Empleado = M.Empleado"
                         " JOIN CPR C ON C.Tipo_Nomina = E.Tipo_Nomina WHERE C.Periodo = ?1");
  if (!s.ok()) return -1;
  s->bind(1, period);
  auto row = s->step();
  return row.ok() && *row ? s->integer(0) : -1;
}

bool kuota_has_jobs(const std::string& kuota) {
  const std::string cmd = "'" + kuota + "' run --help 2>/dev/null";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  std::string text;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, got);
  pclose(p);
  return text.find("--jobs") != std::string::npos;
}

// One run of `period` with `jobs` processes, made in a child process through the run's own
// code (as kuota run makes it, with its check), its module calls timed: the calls and the
// seconds they took, or calls 0 when the run failed.
CallTimes timed_calls(const std::string& bin, const std::string& db, const std::string& period,
                      int jobs) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const Measure m = in_child([&]() -> int {
    close(fds[0]);
    auto d = Db::open(db, Db::Mode::ReadOnly);
    if (!d.ok()) return 1;
    auto p = read_period(*d, period);
    if (!p.ok()) return 1;
    CallTimes times;
    RunSetup setup;
    setup.module_file = bin + "KUOTA.DLL";
    setup.pathdll = bin + "modules/";
    setup.plan = make_plan(*d, jobs, false);
    setup.call_times = &times;
    RunCheck check(*d, period, setup.pathdll);
    const Status s = liquidate(
        *d, *p, setup, [](const LoanResult&) { return Status::Ok(); }, &check);
    if (!s.ok() || !check.finish().ok()) return 1;
    return write(fds[1], &times, sizeof times) == sizeof times ? 0 : 1;
  });
  close(fds[1]);
  CallTimes t;
  if (read(fds[0], &t, sizeof t) != sizeof t || !m.ok) t = {};
  close(fds[0]);
  return t;
}

// The milliseconds a fixed loop takes on each CPU this process may use (at most 8), each timed
// in a child process kept to that CPU.
std::string cpu_speeds() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return "unknown";
  std::string out;
  int shown = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && shown < 8; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    ++shown;
    const Measure m = in_child([cpu] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      if (sched_setaffinity(0, sizeof one, &one) != 0) return 1;
      volatile uint64_t x = 0;
      for (uint64_t i = 0; i < 200'000'000; ++i) x = x + i;
      return 0;
    });
    char part[48];
    std::snprintf(part, sizeof part, "%scpu%d %.0f ms", out.empty() ? "" : ", ", cpu,
                  m.ok ? m.seconds * 1000 : -1.0);
    out += part;
  }
  return out;
}

double mib(long kib) {
  return static_cast<double>(kib) / 1024.0;
}

// Runs `kuota ARGS...`, its output to /dev/null; ok when it exits with 0.
Measure run_args(const std::string& kuota, const std::vector<std::string>& args) {
  return in_child([&] {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0) return 127;
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<const char*> argv = {kuota.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    execv(kuota.c_str(), const_cast<char* const*>(argv.data()));
    return 127;
  });
}

bool copy_file(const std::string& from, const std::string& to) {
  const std::string cmd = "cp '" + from + "' '" + to + "'";
  return std::system(cmd.c_str()) == 0;
}

// The --post rounds on database `db`.
int post_rounds(const std::string& kuota, const std::string& db, const std::string& dir,
                const std::string& period, int repeat, long n) {
  const std::string copy = dir + "/run_bench-post.db", out = dir + "/run_bench.out";
  std::vector<Measure> preview, post, check, undo;
  std::vector<double> r_post, r_check, r_void;
  for (int r = 0; r < repeat; ++r) {
    if (!copy_file(db, copy)) return 1;
    preview.push_back(run_kuota(kuota, db, period, 0, out));
    post.push_back(run_args(kuota, {"run", copy, "--period", period, "--format", "csv", "--post"}));
    check.push_back(run_args(kuota, {"check", db, "--period", period}));
    undo.push_back(run_args(kuota, {"void", copy, "--period", period}));
    for (const Measure* m : {&preview.back(), &post.back(), &check.back(), &undo.back()})
      if (!m->ok) {
        std::fprintf(stderr, "run_bench: a command failed on %s\n", db.c_str());
        return 1;
      }
    const double p = preview.back().seconds;
    r_post.push_back(post.back().seconds / p);
    r_check.push_back(check.back().seconds / p);
    r_void.push_back(undo.back().seconds / p);
  }
  std::remove(copy.c_str());
  const auto line = [n](const char* what, const std::vector<Measure>& m,
                        const std::vector<double>* ratios) {
    const Measure med = median(m);
    char r[64] = "";
    if (ratios) {
      const Spread s = spread(*ratios);
      std::snprintf(r, sizeof r, "%.2f %.2f-%.2f", s.median, s.low, s.high);
    }
    std::printf("%10ld %-22s %10.3f %19s %10.1f\n", n, what, med.seconds, r, mib(med.peak_kib));
  };
  line("kuota run (preview)", preview, nullptr);
  line("kuota run --post", post, &r_post);
  line("kuota check --period", check, &r_check);
  line("kuota void", undo, &r_void);
  std::fflush(stdout);
  return 0;
}

int usage(std::FILE* to = stderr) {
  std::fprintf(to,
               "usage: run_bench [--post] [--dir D] [--sizes N,N...] [--repeat R] [--period P]"
               " [--jobs J,J...]\n"
               "  --post       time the posting, check and void against the preview instead\n"
               "  --dir D      where the databases payroll-N.db are (made when missing); .\n"
               "  --sizes      loans of each database; 100000,1000000\n"
               "  --repeat R   rounds, each side once per round; 3\n"
               "  --period P   the period run; MEN-2026-03\n"
               "  --jobs       the numbers of jobs tried on the largest database, each once per\n"
               "               round, then sampled for memory and timed call by call; 1,2\n");
  return to == stderr ? 2 : 0;
}

std::vector<long> numbers(const std::string& v) {
  std::vector<long> out;
  std::stringstream ss(v);
  std::string part;
  while (std::getline(ss, part, ',')) out.push_back(std::atol(part.c_str()));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = ".", period = "MEN-2026-03";
  std::vector<long> sizes = {100000, 1000000}, job_counts = {1, 2};
  int repeat = 3;
  bool posting = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return usage(stdout);
    if (a == "--post") {
      posting = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const std::string v = argv[++i];
    if (a == "--dir") {
      dir = v;
    } else if (a == "--period") {
      period = v;
    } else if (a == "--repeat") {
      repeat = std::max(1, std::atoi(v.c_str()));
    } else if (a == "--sizes") {
      sizes = numbers(v);
      if (sizes.empty()) return usage();
    } else if (a == "--jobs") {
      job_counts = numbers(v);
      if (job_counts.empty() ||
          std::any_of(job_counts.begin(), job_counts.end(), [](long j) { return j < 1; }))
        return usage();
    } else {
      return usage();
    }
  }

  const std::string bin = kuota::standin::program_dir();
  const std::string kuota = bin + "kuota", gen = bin + "gen_payroll";
  std::ifstream sql_file(std::string(KUOTA_BASELINE_SQL));
  std::stringstream sql;
  sql << sql_file.rdbuf();
  if (sql.str().empty()) {
    std::fprintf(stderr, "run_bench: cannot read %s\n", KUOTA_BASELINE_SQL);
    return 1;
  }

  const auto database = [&](long n) -> std::string {
    const std::string db = dir + "/payroll-" + std::to_string(n) + ".db";
    if (exists(db)) return db;
    std::fprintf(stderr, "run_bench: generating %s\n", db.c_str());
    const std::string cmd = "'" + gen + "' '" + db + "' " + std::to_string(n);
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "run_bench: could not generate %s\n", db.c_str());
      return "";
    }
    return db;
  };
  if (posting) {
    std::printf("a fixed loop on each CPU, before: %s\n", cpu_speeds().c_str());
    std::printf("posting, check and void against the preview, period %s, %d rounds: medians"
                " (ratios to the preview of each round: median, least-greatest)\n",
                period.c_str(), repeat);
    std::printf("%10s %-22s %10s %19s %10s\n", "loans", "command", "seconds", "ratio", "MiB");
    for (long n : sizes) {
      const std::string db = database(n);
      if (db.empty()) return 1;
      if (int rc = post_rounds(kuota, db, dir, period, repeat, n); rc != 0) return rc;
    }
    std::printf("a fixed loop on each CPU, after: %s\n", cpu_speeds().c_str());
    return 0;
  }

  // Each round runs every side once, one after the other, so that a machine whose speed
  // drifts slows both sides of a ratio alike; a ratio is taken within a round.
  struct Figures {
    long n;
    int64_t loans;
    Measure run, base;
    Spread ratio;
  };
  struct Jobs {
    long jobs;
    std::vector<Measure> runs;
    std::vector<double> ratios, speedups;  // to the query; against the jobs before it
  };
  std::vector<Figures> all;
  std::vector<Jobs> by_jobs;
  std::printf("a fixed loop on each CPU, before: %s\n", cpu_speeds().c_str());
  std::printf(
      "kuota run --format csv against the set-based query, period %s, %d rounds: medians"
      " (ratios: median, least-greatest)\n",
      period.c_str(), repeat);
  std::printf("%10s %10s %10s %10s %19s %12s %10s %10s\n", "loans", "db loans", "run s", "query s",
              "ratio", "loans/s", "run MiB", "query MiB");
  const bool jobs = kuota_has_jobs(kuota);
  std::string largest_db;
  for (size_t si = 0; si < sizes.size(); ++si) {
    const long n = sizes[si];
    const bool largest = si + 1 == sizes.size();
    const std::string db = database(n);
    if (db.empty()) return 1;
    if (largest) largest_db = db;
    Figures f{n, loans_of(db, period), {}, {}, {}};
    const std::string out = dir + "/run_bench.out";
    std::vector<Measure> base, run;
    std::vector<double> ratios;
    if (largest && jobs)
      for (long j : job_counts) by_jobs.push_back({j, {}, {}, {}});
    // Every run of one database gives the same bytes, whatever its number of jobs.
    const auto same_output = [&](const Measure& m, const Measure& first) {
      if (m.ok && m.rows == base.back().rows && m.hash == first.hash) return true;
      std::fprintf(stderr, "run_bench: kuota run failed or gave other output on %s\n", db.c_str());
      return false;
    };
    for (int r = 0; r < repeat; ++r) {
      base.push_back(run_baseline(sql.str(), db, period));
      run.push_back(run_kuota(kuota, db, period, 0, out));
      if (!run.back().ok || !base.back().ok) {
        std::fprintf(stderr, "run_bench: %s failed on %s\n",
                     run.back().ok ? "the query" : "kuota run", db.c_str());
        return 1;
      }
      if (run.back().rows != base.back().rows) {
        std::fprintf(stderr, "run_bench: kuota run gave %lld rows, the query %lld, on %s\n",
                     static_cast<long long>(run.back().rows),
                     static_cast<long long>(base.back().rows), db.c_str());
        return 1;
      }
      if (!same_output(run.back(), run.front())) return 1;
      ratios.push_back(run.back().seconds / base.back().seconds);
      for (size_t k = 0; k < by_jobs.size(); ++k) {
        Jobs& j = by_jobs[k];
        j.runs.push_back(run_kuota(kuota, db, period, static_cast<int>(j.jobs), out));
        if (!same_output(j.runs.back(), run.front())) return 1;
        j.ratios.push_back(j.runs.back().seconds / base.back().seconds);
        if (k > 0)
          j.speedups.push_back(by_jobs[k - 1].runs.back().seconds / j.runs.back().seconds);
      }
    }
    f.base = median(base);
    f.run = median(run);
    f.ratio = spread(ratios);
    char r[64];
    std::snprintf(r, sizeof r, "%.3f %.3f-%.3f", f.ratio.median, f.ratio.low, f.ratio.high);
    std::printf("%10ld %10lld %10.3f %10.3f %19s %12.0f %10.1f %10.1f\n", n,
                static_cast<long long>(f.loans), f.run.seconds, f.base.seconds, r,
                static_cast<double>(f.loans) / f.run.seconds, mib(f.run.peak_kib),
                mib(f.base.peak_kib));
    std::fflush(stdout);
    all.push_back(f);
  }
  if (all.size() >= 2) {
    const Figures &a = all.front(), &b = all.back();
    std::printf(
        "growth %ld -> %ld loans: time x%.2f (size x%.1f); peak memory %+.1f MiB, %.1f "
        "bytes per further loan\n",
        a.n, b.n, b.run.seconds / a.run.seconds,
        static_cast<double>(b.n) / static_cast<double>(a.n), mib(b.run.peak_kib - a.run.peak_kib),
        1024.0 * static_cast<double>(b.run.peak_kib - a.run.peak_kib) /
            static_cast<double>(b.loans - a.loans));
  }
  if (all.empty()) return 0;
  const Figures& b = all.back();
  if (!jobs) {
    std::printf("jobs: kuota run has no --jobs option\n");
  } else {
    std::printf("on %ld loans, by jobs (the same output each time):\n", b.n);
    for (size_t k = 0; k < by_jobs.size(); ++k) {
      const Jobs& j = by_jobs[k];
      const Measure m = median(j.runs);
      const Spread ratio = spread(j.ratios);
      std::printf("  --jobs %-2ld %7.3f s, ratio %.3f (%.3f-%.3f) to the query, %.0f loans/s",
                  j.jobs, m.seconds, ratio.median, ratio.low, ratio.high,
                  static_cast<double>(b.loans) / m.seconds);
      if (k > 0) {
        const Spread up = spread(j.speedups);
        std::printf(", x%.2f (x%.2f-x%.2f) as fast as %ld", up.median, up.low, up.high,
                    by_jobs[k - 1].jobs);
      }
      std::printf("\n");
    }
    const std::string out = dir + "/run_bench.out";
    std::printf("memory of the run's processes, sampled every 10 ms (one run each):\n");
    for (const Jobs& j : by_jobs) {
      Memory mem;
      const Measure m = run_kuota(kuota, largest_db, period, static_cast<int>(j.jobs), out, &mem);
      if (!m.ok || m.hash != j.runs.front().hash) {
        std::fprintf(stderr, "run_bench: kuota run failed or gave other output\n");
        return 1;
      }
      std::printf(
          "  --jobs %-2ld summed PSS %.1f MiB over %d processes; largest process PSS %.1f MiB,"
          " RSS %.1f MiB\n",
          j.jobs, mib(mem.sum_pss_kib), mem.processes, mib(mem.largest_pss_kib),
          mib(mem.largest_rss_kib));
    }
    std::fflush(stdout);
  }
  // One call inside a run: with one job, and with the most asked for.
  std::vector<long> timed = {1};
  const long most = *std::max_element(job_counts.begin(), job_counts.end());
  if (jobs && most > 1) timed.push_back(most);
  std::printf("module calls inside a run, timed one by one (%d runs each):\n", repeat);
  for (long j : timed) {
    std::vector<double> us;
    uint64_t calls = 0;
    for (int r = 0; r < repeat; ++r) {
      const CallTimes t = timed_calls(bin, largest_db, period, static_cast<int>(j));
      if (t.calls == 0) {
        std::fprintf(stderr, "run_bench: the timed run failed\n");
        return 1;
      }
      calls = t.calls;
      us.push_back(static_cast<double>(t.nanoseconds) / 1000.0 / static_cast<double>(t.calls));
    }
    const Spread s = spread(us);
    std::printf("  --jobs %-2ld %" PRIu64 " calls: %.3f us a call (%.3f-%.3f)\n", j, calls, s.median,
                s.low, s.high);
  }
  std::printf("a fixed loop on each CPU, after: %s\n", cpu_speeds().c_str());
  return 0;
}
