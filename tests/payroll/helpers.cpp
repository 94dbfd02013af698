// tests/payroll/helpers.cpp: temporary folders, databases, dumps and runs of kuota.
#include "helpers.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "payroll/schema.hpp"

namespace kuota::payroll::testing {
namespace {

namespace fs = std::filesystem;

// Gives the payroll tests their temporary folders, databases, text dumps and child processes. The
// database helpers work through Db and Stmt and turn an error into a test failure or into the
// returned text. Each launch of the program builds its argument list with argv_of(), forks and
// execs; kuota(), kuota_within() and kuota_as() meet in run_kuota(), which sends output to files
// and reads them back once the child has ended. start_kuota() leaves its child running, so the
// caller owes it a wait_for(). The list from argv_of() points into both of its arguments, so these
// must live until the exec.
std::vector<char*> argv_of(const std::vector<std::string>& args, std::string& program) {
  program = KUOTA_PROGRAM;
  std::vector<char*> argv{program.data()};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// kuota_as() and kuota_within(): as `uid` (-1: as this user), ended after `seconds` (0: never),
// standard output into `out_file` when one is given.
Outcome run_kuota(int uid, int seconds, const std::vector<std::string>& args,
                  const std::string& cwd, const std::string& out_file);

}  // namespace

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "kuota-payroll-XXXXXX").string();
  // mkdtemp() writes the folder's final name over the X's, which is why it gets the string's own
  // writable buffer. A constructor cannot use ASSERT_*, so a failure here ends the whole test
  // program.
  if (!mkdtemp(tmpl.data())) std::abort();
  dir_ = tmpl;
}

TempDir::~TempDir() {
  // With the error_code overload a removal that fails is ignored instead of throwing out of a
  // destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

Db make_db(const std::string& path, bool sample) {
  Status s = create_database(path, sample);
  // A failed creation is recorded but does not stop here; only a database that cannot be opened
  // ends the program, since there is then no Db to return.
  EXPECT_TRUE(s.ok()) << s.message();
  auto db = Db::open(path, Db::Mode::ReadWrite);
  if (!db.ok()) {
    ADD_FAILURE() << db.status().message();
    std::abort();
  }
  return std::move(*db);
}

void exec(Db& db, const char* sql) {
  Status s = db.exec(sql);
  // ASSERT_* returns from this function alone: the test is marked failed, but its caller goes on
  // with the next statement.
  ASSERT_TRUE(s.ok()) << sql << ": " << s.message();
}

nlohmann::json table(Db& db, const char* sql, const std::string& arg) {
  using json = nlohmann::json;
  auto s = Stmt::prepare(db, sql);
  EXPECT_TRUE(s.ok()) << sql;
  if (!s.ok()) return json::array();
  // Without an argument nothing is bound, and SQLite reads an unbound ?1 as NULL.
  if (!arg.empty()) s->bind(1, arg);
  json rows = json::array();
  for (;;) {
    auto r = s->step();
    EXPECT_TRUE(r.ok()) << r.status().message();
    if (!r.ok() || !*r) break;
    json o = json::object();
    for (int i = 0; i < s->columns(); ++i) {
      // Values are keyed by column name, so two result columns of the same name leave only the
      // last one; give them aliases in the SQL.
      const std::string name(s->name(i));
      switch (s->type(i)) {
        case SQLITE_NULL:
          o[name] = nullptr;
          break;
        case SQLITE_INTEGER:
          o[name] = s->integer(i);
          break;
        case SQLITE_FLOAT:
          o[name] = s->real(i);
          break;
        // Blobs land here along with text and become JSON strings.
        default:
          o[name] = std::string(s->text(i));
      }
    }
    rows.push_back(std::move(o));
  }
  return rows;
}

std::string dump(const std::string& db_path) {
  auto db = Db::open(db_path, Db::Mode::ReadOnly);
  if (!db.ok()) return "cannot open: " + db.status().message();
  // Every table a payroll database can hold, by name, so that no name becomes SQL text.
  const std::pair<const char*, const char*> tables[] = {
      {"EMP", "SELECT rowid, * FROM EMP ORDER BY rowid"},
      {"TNM", "SELECT rowid, * FROM TNM ORDER BY rowid"},
      {"HSL", "SELECT rowid, * FROM HSL ORDER BY rowid"},
      {"CMP", "SELECT rowid, * FROM CMP ORDER BY rowid"},
      {"CPR", "SELECT rowid, * FROM CPR ORDER BY rowid"},
      {"MSP", "SELECT rowid, * FROM MSP ORDER BY rowid"},
      {"PARAMETROS", "SELECT rowid, * FROM PARAMETROS ORDER BY rowid"},
      // By its key: a TAB_N of a new database has no rowid.
      {"TAB_N", "SELECT * FROM TAB_N ORDER BY Periodo, Prestamo, Orden"},
      {"POSTEO", "SELECT rowid, * FROM POSTEO ORDER BY rowid"},
      {"POSTEO_MSP", "SELECT * FROM POSTEO_MSP ORDER BY Periodo, Prestamo"},
  };
  std::string out;
  for (const auto& [name, sql] : tables) {
    auto has = db->has_table(name);
    // A table that is not there leaves no heading, while an empty one leaves its heading alone, so
    // the two cases give different dumps.
    if (!has.ok() || !*has) continue;
    out += std::string("# ") + name + "\n";
    // A dump that cannot be made fails the test: two alike would otherwise compare equal.
    auto s = Stmt::prepare(*db, sql);
    if (!s.ok()) {
      ADD_FAILURE() << "cannot dump " << name << ": " << s.status().message();
      return s.status().message();
    }
    const int n = s->columns();
    for (;;) {
      auto row = s->step();
      if (!row.ok()) {
        ADD_FAILURE() << "cannot dump " << name << ": " << row.status().message();
        return row.status().message();
      }
      if (!*row) break;
      for (int i = 0; i < n; ++i) {
        char buf[64];
        switch (s->type(i)) {
          case SQLITE_NULL:
            out += "null";
            break;
          case SQLITE_INTEGER:
            out += "i" + std::to_string(s->integer(i));
            break;
          case SQLITE_FLOAT: {
            const double d = s->real(i);
            uint64_t bits;
            // The double's bits are printed instead of decimals, so no rounding hides a
            // difference: 1.0 gives r3ff0000000000000, and 0.0 and -0.0 differ.
            std::memcpy(&bits, &d, sizeof bits);
            std::snprintf(buf, sizeof buf, "r%016llx", static_cast<unsigned long long>(bits));
            out += buf;
            break;
          }
          default:  // text and blobs, byte for byte
            // The length comes first, as in t3:MEN, so a '|' or a line end inside a value cannot
            // pass for a separator.
            out += "t" + std::to_string(s->text(i).size()) + ":" + std::string(s->text(i));
        }
        out += i + 1 < n ? "|" : "\n";
      }
    }
  }
  return out;
}

std::string query(const std::string& db_path, const char* sql) {
  auto db = Db::open(db_path, Db::Mode::ReadOnly);
  if (!db.ok()) return db.status().message();
  auto s = Stmt::prepare(*db, sql);
  if (!s.ok()) return s.status().message();
  std::string out;
  for (;;) {
    auto row = s->step();
    // An error midway drops the rows gathered so far and returns the message alone.
    if (!row.ok()) return row.status().message();
    if (!*row) return out;
    for (int i = 0; i < s->columns(); ++i) out += std::string(s->text(i)) + "|";
    out += "\n";
  }
}

std::string payroll_with(TempDir& tmp, const std::string& name, const std::string& module,
                         int loans) {
  const std::string path = tmp.path(name);
  Db db = make_db(path);
  // The module name is pasted into the SQL as it stands, so it must hold no single quote.
  exec(db, ("UPDATE HSL SET Dll = '" + module + "' WHERE Empleado = 'E002' AND Usa_Dll = 1")
               .c_str());
  // The recursion counts i up to the limit: 3 loans give Q-000001 to Q-000003. Row 1 is made
  // before the limit is tested, so loans must be at least 1.
  exec(db, ("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(loans) +
            ") INSERT INTO MSP (Prestamo, Empleado, Concepto, F_Prestamo, Monto_T, Acum_Pag,"
            " Dias_Abono, F_Ult_Abono) SELECT printf('Q-%06d', i), 'E002', 'VIVI', '2024-05-01',"
            " 40000000, 8000000, 30, '2026-02-28' FROM n")
               .c_str());
  return path;
}

pid_t start_kuota(const std::vector<std::string>& args, const std::string& err_file,
                  int out_fd) {
  std::string program;
  std::vector<char*> argv = argv_of(args, program);
  const pid_t pid = fork();
  if (pid == 0) {
    // Opened for reading and writing, because the one descriptor can serve as input, output and
    // error.
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out_fd >= 0 ? out_fd : null, 1);
    const int err =
        err_file.empty() ? null : open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    execv(argv[0], argv.data());
    // Reached only when execv() fails. _exit() skips the exit handlers and the buffered output
    // that the child copied from the test program.
    _exit(127);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  // Exit status 3 gives 3, and an end by SIGKILL (9) gives 137. The wait also reaps the child, so
  // a pid can be waited for once.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

Outcome kuota(const std::vector<std::string>& args, const std::string& cwd) {
  return kuota_as(-1, args, cwd);
}

Outcome kuota_within(int seconds, const std::vector<std::string>& args, const std::string& cwd) {
  return run_kuota(-1, seconds, args, cwd, "");
}

Outcome kuota_as(int uid, const std::vector<std::string>& args, const std::string& cwd,
                 const std::string& out_file) {
  return run_kuota(uid, 0, args, cwd, out_file);
}

namespace {

Outcome run_kuota(int uid, int seconds, const std::vector<std::string>& args,
                  const std::string& cwd, const std::string& out_file) {
  // Named for this process: tests running at once in the same folder do not share them.
  static int runs = 0;
  // The counter keeps successive runs of one process apart, as in 4711-0 and 4711-1.
  const std::string tag = std::to_string(getpid()) + "-" + std::to_string(runs++);
  const std::string out_path =
      out_file.empty() ? ::testing::TempDir() + "kuota-out-" + tag : out_file;
  const std::string err_path = ::testing::TempDir() + "kuota-err-" + tag;
  std::string program;
  std::vector<char*> argv = argv_of(args, program);
  Outcome r;
  const pid_t pid = fork();
  if (pid == 0) {
    // The folder changes before the files are opened, so a relative out_file is taken from cwd.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    // Output goes to files and not pipes, so the child can write any amount while the parent only
    // waits. They are opened before the user changes, so that user needs no right to create them.
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The order matters: once setuid() has given up root, the process may no longer change its
    // groups. The uid serves as the group id too.
    if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 ||
                     setuid(static_cast<uid_t>(uid)) != 0))
      _exit(125);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (seconds > 0) {
    // Polled, so that a program that hangs is ended while this one still waits for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int st = 0;
    pid_t got;
    // With WNOHANG, waitpid() gives 0 while the child still runs, so got is 0 after the loop only
    // when the deadline has passed.
    while ((got = waitpid(pid, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      usleep(10000);
    if (got == 0) {
      kill(pid, SIGKILL);
      // The killed child still has to be reaped; this wait also fills st, which makes the status
      // 137.
      waitpid(pid, &st, 0);
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  } else {
    r.status = wait_for(pid);
  }
  r.err = slurp(err_path);
  // A file named by the caller is neither read nor removed, and r.out stays empty.
  if (out_file.empty()) {
    r.out = slurp(out_path);
    std::remove(out_path.c_str());
  }
  std::remove(err_path.c_str());
  return r;
}

}  // namespace

int kuota_on_terminal(const std::vector<std::string>& args, const std::string& cwd,
                      const std::vector<std::string>& answers, std::string& screen) {
  std::string program;
  std::vector<char*> argv = argv_of(args, program);
  int master = -1;
  // The child gets the new terminal as its input, output and error; the parent keeps the master
  // side, where it reads the screen and types.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return -1;
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  static const std::string kPrompt = "end the application: ";
  size_t answered = 0, asked_at = 0;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // The 20 seconds limit each silence, not the whole run: any output starts them again.
    if (poll(&p, 1, 20000) <= 0) {  // a program that hangs fails the test instead
      kill(pid, SIGKILL);
      break;
    }
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    // On Linux, reading the master fails with EIO once the other side is closed, so an error is a
    // normal end here, as 0 is.
    if (n <= 0) break;  // the program has closed the terminal
    screen.append(buf, static_cast<size_t>(n));
    const size_t at = screen.rfind(kPrompt);
    // The search covers the whole screen, so a prompt split over two reads is still found. It must
    // end the screen and start at or after asked_at, so one prompt is answered once: the prompt
    // has 21 characters, so on a screen of 100 it starts at 79; asked_at then becomes 100, and
    // only a later prompt counts.
    if (at != std::string::npos && at >= asked_at && at + kPrompt.size() == screen.size()) {
      // When the answers run out, an empty line is typed.
      const std::string line = (answered < answers.size() ? answers[answered] : "") + "\n";
      ++answered;
      asked_at = screen.size();
      if (write(master, line.data(), line.size()) < 0) break;
    }
  }
  // Closing the master hangs up the terminal before the wait, so a program still attached to it is
  // not left waiting for input.
  close(master);
  return wait_for(pid);
}

}  // namespace kuota::payroll::testing
