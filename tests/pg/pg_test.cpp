// The payroll commands on a PostgreSQL server (the throwaway cluster of tests/pg/cluster): the
// same cases on a SQLite file and on the server give the same output, messages and data;
// passwords never show; two runs at once post a period once, and a void racing a posting
// leaves one whole outcome; a kill part-way, or a server that goes away, changes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "helpers.hpp"
#include "payroll/sqlite.hpp"
#include "pgstore/pg.hpp"
#include "pgstore/store.hpp"
#include "pgstore/tables.hpp"
#include "pgstore/uri.hpp"

extern char** environ;

namespace kuota::payroll::testing {
namespace {

namespace fs = std::filesystem;
using pgstore::Conn;

// The cluster's folder, from the state file its fixture wrote; empty without a server.
std::string cluster() {
  std::string dir = slurp(KUOTA_PG_STATE);
  while (!dir.empty() && dir.back() == '\n') dir.pop_back();
  return dir;
}

#define NEED_SERVER()                                                                   \
  do {                                                                                  \
    if (cluster().empty()) {                                                            \
      const char* req = std::getenv("KUOTA_REQUIRE_PG");                                \
      if (req && std::string(req) == "1") FAIL() << "KUOTA_REQUIRE_PG=1 but no server"; \
      GTEST_SKIP() << "postgresql is not installed: no server to test against";         \
    }                                                                                   \
  } while (0)

std::string uri_of(const std::string& database) {
  return "postgresql://kuota@/" + database + "?host=" + cluster() + "/sock";
}

// A new empty database of that name (the names are the tests' own constants).
std::string fresh_database(const std::string& name) {
  auto c = Conn::connect(uri_of("kuota"));
  EXPECT_TRUE(c.ok()) << c.status().message();
  if (!c.ok()) return "";
  const std::string drop = "DROP DATABASE IF EXISTS " + pgstore::quoted_name(name) + " WITH (FORCE)";
  const std::string create = "CREATE DATABASE " + pgstore::quoted_name(name);
  EXPECT_TRUE(c->exec(drop.c_str()).ok());
  Status made = c->exec(create.c_str());
  EXPECT_TRUE(made.ok()) << made.message();
  return uri_of(name);
}

long long scalar(const std::string& uri, const char* sql) {
  auto c = Conn::connect(uri);
  if (!c.ok()) return -1;
  auto r = c->query(sql);
  if (!r.ok() || PQntuples(r->get()) == 0) return -1;
  return std::atoll(PQgetvalue(r->get(), 0, 0));
}

// Every row of every payroll table in key order, each value with its type and exact bytes; the
// time a posting was made left out.
std::string keyed_dump(const std::string& path) {
  auto db = Db::open(path, Db::Mode::ReadOnly);
  if (!db.ok()) return db.status().message();
  std::string out;
  for (const pgstore::Table& t : pgstore::payroll_tables()) {
    out += "# " + t.name + "\n";
    auto s = Stmt::prepare(*db, ("SELECT " + t.column_list() + " FROM " + t.name + " ORDER BY " +
                                 t.key_list())
                                    .c_str());
    if (!s.ok()) return s.status().message();
    while (true) {
      auto r = s->step();
      if (!r.ok()) return r.status().message();
      if (!*r) break;
      for (int i = 0; i < s->columns(); ++i) {
        if (t.name == "POSTEO" && t.columns[i].name == "Fecha") continue;
        char buf[64];
        switch (s->type(i)) {
          case SQLITE_NULL: out += "null"; break;
          case SQLITE_INTEGER: out += "i" + std::to_string(s->integer(i)); break;
          case SQLITE_FLOAT:
            std::snprintf(buf, sizeof buf, "r%a", s->real(i));
            out += buf;
            break;
          default: out += "t'" + std::string(s->text(i)) + "'";
        }
        out += '|';
      }
      out += '\n';
    }
  }
  return out;
}

std::string server_dump(const std::string& uri) {
  TempDir t;
  auto s = pgstore::Session::open(uri, t.path("copy.db"));
  if (!s.ok()) return s.status().message();
  return keyed_dump(t.path("copy.db"));
}

// Output with the database's name as DB and posting times as T.
std::string normalized(std::string s, const std::string& db) {
  for (size_t p; (p = s.find(db)) != std::string::npos;) s.replace(p, db.size(), "DB");
  static const std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
  return std::regex_replace(s, stamp, "T");
}

// The step's arguments with DB and OUT (an output file) given.
std::vector<std::string> with_db(std::vector<std::string> args, const std::string& db,
                                 const std::string& out) {
  for (std::string& a : args) {
    if (a == "DB") a = db;
    if (a == "OUT") a = out;
  }
  return args;
}

// Runs each step on both stores: status, output and messages the same, and the same data
// after it.
void same_on_both(const std::string& sqlite, const std::string& uri,
                  const std::vector<std::vector<std::string>>& steps, const std::string& cwd) {
  const std::string shown = pgstore::masked(uri);
  for (const auto& step : steps) {
    std::string what;
    for (const std::string& a : step) what += a + " ";
    SCOPED_TRACE(what);
    const std::string out = cwd + "/step.out";
    const Outcome a = kuota(with_db(step, sqlite, out), cwd);
    const std::string written_a = slurp(out);
    std::remove(out.c_str());
    const Outcome b = kuota(with_db(step, uri, out), cwd);
    const std::string written_b = slurp(out);
    std::remove(out.c_str());
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(normalized(written_a, sqlite), normalized(written_b, shown));
    EXPECT_EQ(normalized(a.out, sqlite), normalized(b.out, shown));
    EXPECT_EQ(normalized(a.err, sqlite), normalized(b.err, shown));
    EXPECT_EQ(keyed_dump(sqlite), server_dump(uri));
  }
}

const char* const kPeriods[] = {"MEN-2026-02", "MEN-2026-03", "QUI-2026-03-1", "QUI-2026-03-2",
                                "SEM-2026-10"};

TEST(BothStores, SamplePreviewPostAndVoid) {
  NEED_SERVER();
  TempDir t;
  const std::string sqlite = t.path("sample.db");
  ASSERT_EQ(kuota({"init", sqlite, "--sample"}, t.dir()).status, 0);
  const std::string uri = fresh_database("kt_sample");
  const Outcome made = kuota({"init", uri, "--sample"}, t.dir());
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string before = keyed_dump(sqlite);
  EXPECT_EQ(before, server_dump(uri));

  std::vector<std::vector<std::string>> steps = {{"periods", "DB", "--format", "csv"},
                                                 {"periods", "DB"},
                                                 {"check", "DB"}};
  for (const char* p : kPeriods) {
    steps.push_back({"run", "DB", "--period", p, "--format", "csv"});
    steps.push_back({"run", "DB", "--period", p, "--format", "json"});
    steps.push_back({"run", "DB", "--period", p});
    steps.push_back({"check", "DB", "--period", p});
    steps.push_back({"report", "DB", "--period", p, "--output", "OUT"});
  }
  for (const char* loan : {"P-0001", "P-0004", "P-0005"}) {
    steps.push_back({"project", "DB", "--loan", loan, "--format", "csv"});
    steps.push_back({"project", "DB", "--loan", loan, "--output", "OUT"});
  }
  const std::vector<std::vector<std::string>> postings = {
      {"run", "DB", "--period", "MEN-2026-02", "--post", "--format", "csv"},
      {"run", "DB", "--period", "MEN-2026-02", "--post"},
      {"run", "DB", "--period", "MEN-2026-03", "--post", "--format", "csv"},
      {"run", "DB", "--period", "QUI-2026-03-1", "--post"},
      {"project", "DB", "--loan", "P-0001", "--format", "json"},
      {"report", "DB", "--period", "MEN-2026-03", "--employee", "E001", "--output", "OUT"},
      {"periods", "DB", "--format", "json"},
      {"run", "DB", "--period", "MEN-2026-03", "--format", "csv"},
      {"void", "DB", "--period", "MEN-2026-02"},
      {"void", "DB", "--period", "MEN-2026-03"},
      {"void", "DB", "--period", "MEN-2026-03"},
      {"run", "DB", "--period", "MEN-2026-3"},
      {"void", "DB", "--period", "QUI-2026-03-1"},
      {"void", "DB", "--period", "MEN-2026-02"},
  };
  steps.insert(steps.end(), postings.begin(), postings.end());
  same_on_both(sqlite, uri, steps, t.dir());
  EXPECT_EQ(before, server_dump(uri));
}

TEST(BothStores, RowsThatTheRulesRefuse) {
  NEED_SERVER();
  TempDir t;
  const std::string sqlite = t.path("bad.db");
  {
    Db db = make_db(sqlite);
    exec(db,
         "INSERT INTO EMP VALUES ('E0000000000000000000099', 'MEN'), ('E050 ', 'MEN');"
         "INSERT INTO MSP VALUES ('P-0901', 'E404', 'PRES', '2025-06-01', 1000, 0, 30, NULL),"
         " ('P-0902', 'E001', 'PRES', 'infinity', 1000, 0, 30, NULL),"
         " ('P-0903', 'E002', 'PRES', '2025-06-01', 9e999, 0, 30, NULL),"
         " ('P-0904', 'E050 ', 'NADA', '2025-06-01', 1000, -5, 0, '2026-01-01'),"
         " ('P-0905', 'E001', 'PRES', '20000-01-01', 'NaN', 0, 30, '0044-03-15 BC');"
         "INSERT INTO HSL VALUES ('E050 ', '2026-02-01', 2500000, 40000, 'USDX', 'ABC');"
         "UPDATE PARAMETROS SET Valor = '1,5' WHERE Nombre = 'PrcPres';"
         "INSERT INTO CMP VALUES ('PRESTAMOLARGO', 'PRESTAMOLARGO');");
  }
  const std::string uri = fresh_database("kt_bad");
  {
    auto db = Db::open(sqlite, Db::Mode::ReadOnly);
    ASSERT_TRUE(db.ok());
    Status loaded = pgstore::create_database_from(uri, &*db);
    ASSERT_TRUE(loaded.ok()) << loaded.message();
  }
  same_on_both(sqlite, uri,
               {{"check", "DB"},
                {"check", "DB", "--period", "MEN-2026-03"},
                {"run", "DB", "--period", "MEN-2026-03", "--format", "csv"},
                {"run", "DB", "--period", "MEN-2026-03", "--post"},
                {"periods", "DB", "--format", "csv"}},
               t.dir());
}

// The server's database `uri` made from the file's rows.
void load(Db& db, const std::string& uri) {
  Status loaded = pgstore::create_database_from(uri, &db);
  ASSERT_TRUE(loaded.ok()) << loaded.message();
}

// The same SQL on the SQLite file and on the server (texts of this test only).
void on_both(Db& db, const std::string& uri, const char* sql) {
  exec(db, sql);
  auto c = Conn::connect(uri);
  ASSERT_TRUE(c.ok()) << c.status().message();
  Status s = c->exec(sql);
  ASSERT_TRUE(s.ok()) << s.message();
}

// EMP and HSL without their keys, each repeating one: the run's check finds them as in a file
// without the keys, rather than the copy refusing the rows.
TEST(BothStores, TablesWithoutTheirKeysRepeatingOne) {
  NEED_SERVER();
  TempDir t;
  const std::string sqlite = t.path("nokey.db");
  const std::string uri = fresh_database("kt_nokey");
  Db db = make_db(sqlite);
  ASSERT_NO_FATAL_FAILURE(load(db, uri));
  exec(db,
       "CREATE TABLE EMP_ (Empleado TEXT, Tipo_Nomina TEXT NOT NULL);"
       " INSERT INTO EMP_ SELECT * FROM EMP; DROP TABLE EMP; ALTER TABLE EMP_ RENAME TO EMP;"
       " CREATE INDEX EMP_Tipo_Nomina ON EMP (Tipo_Nomina);"
       "CREATE TABLE HSL_ (Empleado TEXT NOT NULL, Fecha TEXT, Salario REAL NOT NULL,"
       " Usa_Dll INTEGER NOT NULL DEFAULT 0, Moneda TEXT NOT NULL DEFAULT '',"
       " Dll TEXT NOT NULL DEFAULT '');"
       " INSERT INTO HSL_ SELECT * FROM HSL; DROP TABLE HSL; ALTER TABLE HSL_ RENAME TO HSL;");
  {
    auto c = Conn::connect(uri);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->exec("ALTER TABLE \"EMP\" DROP CONSTRAINT \"EMP_pkey\";"
                        " ALTER TABLE \"HSL\" DROP CONSTRAINT \"HSL_Empleado_Fecha_key\"")
                    .ok());
  }
  on_both(db, uri,
          "INSERT INTO \"EMP\" VALUES ('E002', 'MEN');"
          " INSERT INTO \"HSL\" VALUES ('E001', '2026-01-01', 3100000, 0, 'COP', '')");
  same_on_both(sqlite, uri,
               {{"run", "DB", "--period", "MEN-2026-03", "--format", "csv"},
                {"run", "DB", "--period", "MEN-2026-03", "--post"},
                {"check", "DB", "--period", "MEN-2026-03"}},
               t.dir());
}

// A run reads the server's HSL as the server keeps it: rows out of key order, keys the host
// cannot tell apart (texts alike up to the field's width) and rows the check refuses give the
// same results as the file.
TEST(BothStores, SalaryHistoryOutOfKeyOrder) {
  NEED_SERVER();
  TempDir t;
  const std::string sqlite = t.path("order.db");
  const std::string uri = fresh_database("kt_order");
  Db db = make_db(sqlite);
  ASSERT_NO_FATAL_FAILURE(load(db, uri));
  const std::vector<std::pair<std::string, const char*>> cases = {
      // Out of key order only: the same file once sorted.
      {"later rows of the first employee",
       "INSERT INTO \"HSL\" VALUES ('E001', '2024-01-01', 2700000, 0, 'COP', ''),"
       " ('E001', NULL, 2600000, 0, 'COP', '')"},
      // A row the check refuses, out of order: its problem where the file gives it.
      {"a refused row", "INSERT INTO \"HSL\" VALUES ('E002', '2026-02-01', 2500000, 40000, 'USDX', 'ABC')"},
      // Two employees alike up to the field's width: they keep the key's order.
      {"keys alike",
       "INSERT INTO \"EMP\" VALUES ('E0000000000000000000099', 'MEN'), ('E0000000000000000000098', 'MEN');"
       " INSERT INTO \"MSP\" VALUES ('P-0990', 'E0000000000000000000099', 'PRES', '2025-06-01',"
       " 1000000, 0, 30, NULL), ('P-0991', 'E0000000000000000000098', 'PRES', '2025-06-01',"
       " 1000000, 0, 30, NULL);"
       " INSERT INTO \"HSL\" VALUES ('E0000000000000000000099', '2026-01-01', 4000000, 0, 'COP', ''),"
       " ('E0000000000000000000098', '2026-01-01', 1000000, 0, 'COP', '')"},
  };
  for (const auto& [what, sql] : cases) {
    SCOPED_TRACE(what);
    on_both(db, uri, sql);
    // The file as a copy of the server holds it (in key order); the server's rows stay as they
    // were added.
    exec(db,
         "CREATE TEMP TABLE E AS SELECT * FROM EMP; DELETE FROM EMP;"
         " INSERT INTO EMP SELECT * FROM E ORDER BY Empleado; DROP TABLE E;"
         "CREATE TEMP TABLE H AS SELECT * FROM HSL; DELETE FROM HSL;"
         " INSERT INTO HSL SELECT * FROM H ORDER BY Empleado, Fecha; DROP TABLE H;");
    same_on_both(sqlite, uri,
                 {{"run", "DB", "--period", "MEN-2026-03", "--format", "csv"},
                  {"run", "DB", "--period", "MEN-2026-03"}},
                 t.dir());
  }
  same_on_both(sqlite, uri, {{"run", "DB", "--period", "MEN-2026-03", "--post"}}, t.dir());
}

TEST(Secrets, APasswordIsNeverShown) {
  NEED_SERVER();
  TempDir t;
  const std::string secret = "Pa55-w0rd-Zq9";
  const std::string sock = cluster() + "/sock";
  fresh_database("kt_secret");
  const std::string in_user = "postgresql://kuota:" + secret + "@/kt_secret?host=" + sock;
  const std::string in_query =
      "postgres:///kt_secret?host=" + sock + "&user=kuota&password=" + secret;
  const std::string missing = "postgresql://kuota:" + secret + "@/kt_missing?host=" + sock;
  const std::string notices = t.path("notices.txt");
  const Outcome made = kuota({"init", in_user, "--sample"}, t.dir());
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err.find(secret), std::string::npos) << made.err;
  // Traces on, so that the preview writes notices.
  ASSERT_GE(scalar(uri_of("kt_secret"),
                   "WITH u AS (UPDATE \"PARAMETROS\" SET \"Valor\" = '1' WHERE \"Concepto\" = 'PRES'"
                   " AND \"Nombre\" = 'Debug' RETURNING 1) SELECT count(*) FROM u"),
            1);
  const std::vector<std::vector<std::string>> runs = {
      {"init", in_query, "--sample"},
      {"run", in_query, "--period", "MEN-2026-03", "--notices", notices},
      {"run", in_user, "--period", "MEN-2026-03", "--post"},
      {"run", in_user, "--period", "MEN-2026-03", "--post"},
      {"periods", in_query},
      {"report", in_user, "--period", "MEN-2026-03", "--output", t.path("report.html")},
      {"project", in_query, "--loan", "P-0001", "--output", t.path("project.html")},
      {"check", in_user},
      {"void", in_query, "--period", "MEN-2026-03"},
      {"void", in_query, "--period", "MEN-2026-03"},
      {"run", in_user, "--period", "MEN-2026-3"},
      {"check", missing},
      // libpq quotes what it cannot read of a URI.
      {"check", "postgresql://kuota:" + secret + "%zz@/kt_secret?host=" + sock},
      {"check", "postgresql://kuota@/kt_secret?host=" + sock + "&password=" + secret + "%zz"},
      {"check", "postgresql://kuota:" + secret + "@[::1/kt_secret"},
      {"init", missing},
      {"run", in_user},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const Outcome r = kuota(args, t.dir());
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    if (r.status != 0 && r.err.find("postgres") != std::string::npos) {
      EXPECT_NE(r.err.find("***"), std::string::npos) << r.err;
    }
  }
  for (const char* written : {"notices.txt", "report.html", "project.html"}) {
    EXPECT_FALSE(slurp(t.path(written)).empty()) << written;
    EXPECT_EQ(slurp(t.path(written)).find(secret), std::string::npos) << written;
  }
  EXPECT_EQ(pgstore::masked(in_user), "postgresql://kuota:***@/kt_secret?host=" + sock);
  EXPECT_EQ(pgstore::masked(in_query),
            "postgres:///kt_secret?host=" + sock + "&user=kuota&password=***");
}

// A kuota run started in its own process group, its output in files.
struct Started {
  pid_t pid = -1;
  std::string out, err;
};

Started start(const std::vector<std::string>& args, const std::string& dir, const std::string& tag,
              const std::vector<std::string>& env = {}) {
  Started s;
  s.out = dir + "/" + tag + ".out";
  s.err = dir + "/" + tag + ".err";
  std::vector<std::string> all = {"/usr/bin/env"};
  all.insert(all.end(), env.begin(), env.end());
  all.push_back(KUOTA_PROGRAM);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&at, 0);
  if (posix_spawn(&s.pid, argv[0], &fa, &at, argv.data(), environ) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  return s;
}

int finish(const Started& s) {
  int st = 0;
  if (waitpid(s.pid, &st, 0) != s.pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Waits until no other connection of kuota is left on the database (a killed run's backend
// goes away when it notices).
void wait_for_quiet(const std::string& uri) {
  for (int i = 0; i < 500; ++i) {
    if (scalar(uri,
               "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'kuota'"
               " AND datname = current_database() AND pid <> pg_backend_pid()") == 0)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "a connection of kuota stayed on the server";
}

TEST(Concurrency, TwoPostingsOfOnePeriodPostItOnce) {
  NEED_SERVER();
  TempDir t;
  const std::string uri = fresh_database("kt_race");
  ASSERT_EQ(kuota({"init", uri, "--sample"}, t.dir()).status, 0);
  const std::string before = server_dump(uri);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<std::string> post = {"run", uri, "--period", "MEN-2026-03", "--post",
                                           "--jobs", "1"};
    Started a = start(post, t.dir(), "a"), b = start(post, t.dir(), "b");
    const int sa = finish(a), sb = finish(b);
    EXPECT_TRUE((sa == 0 && sb == 1) || (sa == 1 && sb == 0)) << sa << " " << sb;
    const std::string loser = slurp(sa == 0 ? b.err : a.err);
    EXPECT_TRUE(loser.find("is already posted") != std::string::npos ||
                loser.find("was posted by another run while this one ran; nothing was posted") !=
                    std::string::npos)
        << loser;
    EXPECT_EQ(scalar(uri, "SELECT count(*) FROM \"POSTEO\" WHERE \"Periodo\" = 'MEN-2026-03'"), 1);
    EXPECT_EQ(scalar(uri, "SELECT count(*) FROM \"TAB_N\" WHERE \"Periodo\" = 'MEN-2026-03'"), 7);
    const Outcome v = kuota({"void", uri, "--period", "MEN-2026-03"}, t.dir());
    ASSERT_EQ(v.status, 0) << v.err;
    ASSERT_EQ(before, server_dump(uri));
  }
}

TEST(Concurrency, AVoidRacingAPostingLeavesOneWholeOutcome) {
  NEED_SERVER();
  TempDir t;
  // The three outcomes on a SQLite file: the void alone, the posting alone, both.
  const std::string ref = t.path("ref.db");
  std::string only_void, only_post, both;
  {
    ASSERT_EQ(kuota({"init", ref, "--sample"}, t.dir()).status, 0);
    ASSERT_EQ(kuota({"run", ref, "--period", "MEN-2026-02", "--post"}, t.dir()).status, 0);
    const std::string posted = t.path("posted.db");
    fs::copy_file(ref, posted);
    ASSERT_EQ(kuota({"void", ref, "--period", "MEN-2026-02"}, t.dir()).status, 0);
    only_void = keyed_dump(ref);
    ASSERT_EQ(kuota({"run", ref, "--period", "MEN-2026-03", "--post"}, t.dir()).status, 0);
    both = keyed_dump(ref);
    ASSERT_EQ(kuota({"run", posted, "--period", "MEN-2026-03", "--post"}, t.dir()).status, 0);
    only_post = keyed_dump(posted);
  }
  int outcomes[3] = {0, 0, 0};
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string uri = fresh_database("kt_void_race");
    ASSERT_EQ(kuota({"init", uri, "--sample"}, t.dir()).status, 0);
    ASSERT_EQ(kuota({"run", uri, "--period", "MEN-2026-02", "--post"}, t.dir()).status, 0);
    Started v = start({"void", uri, "--period", "MEN-2026-02"}, t.dir(), "v");
    Started p = start({"run", uri, "--period", "MEN-2026-03", "--post"}, t.dir(), "p");
    const int sv = finish(v), sp = finish(p);
    const std::string now = server_dump(uri);
    if (sv == 0 && sp == 0) {
      EXPECT_EQ(now, both);
      ++outcomes[2];
    } else if (sv == 0) {
      EXPECT_EQ(sp, 1);
      EXPECT_EQ(now, only_void) << slurp(p.err);
      ++outcomes[0];
    } else {
      EXPECT_EQ(sv, 1);
      EXPECT_EQ(sp, 0) << slurp(p.err);
      EXPECT_EQ(now, only_post) << slurp(v.err);
      ++outcomes[1];
    }
  }
  std::printf("void alone %d, posting alone %d, both in turn %d\n", outcomes[0], outcomes[1],
              outcomes[2]);
}

// A generated payroll of `loans` loans, on a SQLite file and loaded into database `name`.
std::string generated(TempDir& t, const std::string& name, int loans) {
  const std::string sqlite = t.path(name + ".db");
  const std::string gen = std::string(KUOTA_BIN_DIR) + "/gen_payroll " + sqlite + " " +
                          std::to_string(loans) + " > /dev/null";
  EXPECT_EQ(std::system(gen.c_str()), 0);
  const std::string uri = fresh_database(name);
  auto db = Db::open(sqlite, Db::Mode::ReadOnly);
  EXPECT_TRUE(db.ok());
  Status loaded = pgstore::create_database_from(uri, &*db);
  EXPECT_TRUE(loaded.ok()) << loaded.message();
  return uri;
}

// A user the server lets have one connection at a time: a run copies HSL as every other table
// instead of reading it on a second connection, with the same results.
TEST(BothStores, OneConnectionAtATime) {
  NEED_SERVER();
  TempDir t;
  fresh_database("kt_one");
  {
    auto c = Conn::connect(uri_of("kuota"));
    ASSERT_TRUE(c.ok());
    c->exec("DROP ROLE IF EXISTS kt_one");
    ASSERT_TRUE(c->exec("CREATE ROLE kt_one LOGIN CONNECTION LIMIT 1;"
                        " ALTER DATABASE kt_one OWNER TO kt_one")
                    .ok());
  }
  const std::string uri = "postgresql://kt_one@/kt_one?host=" + cluster() + "/sock";
  const std::string sqlite = t.path("one.db");
  ASSERT_EQ(kuota({"init", sqlite, "--sample"}, t.dir()).status, 0);
  const Outcome made = kuota({"init", uri, "--sample"}, t.dir());
  ASSERT_EQ(made.status, 0) << made.err;
  same_on_both(sqlite, uri,
               {{"run", "DB", "--period", "MEN-2026-03", "--format", "csv"},
                {"run", "DB", "--period", "MEN-2026-03", "--post"}},
               t.dir());
}

// A payroll large enough for its salary history to be read in several streams at once, and
// for its large tables to be copied each on a connection of its own (a check's HSL and MSP):
// the same results, in key order or not, with rows the check refuses or not.
TEST(BothStores, SalaryHistoryReadInStreams) {
  NEED_SERVER();
  TempDir t;
  const std::string uri = generated(t, "kt_streams", 20000);
  const std::string sqlite = t.path("kt_streams.db");
  Db db = [&] {
    auto d = Db::open(sqlite, Db::Mode::ReadWrite);
    EXPECT_TRUE(d.ok());
    return std::move(*d);
  }();
  const std::vector<std::vector<std::string>> steps = {
      {"run", "DB", "--period", "MEN-2026-03", "--jobs", "2", "--format", "csv"},
      {"run", "DB", "--period", "MEN-2026-03", "--jobs", "2"},
      {"check", "DB", "--period", "MEN-2026-03"}};
  same_on_both(sqlite, uri, steps, t.dir());
  for (const char* sql :
       {"INSERT INTO \"HSL\" VALUES ('E00000001', '2020-01-01', 4000000, 0, '', '')",
        "INSERT INTO \"HSL\" VALUES ('E00019999', '2020-01-01', 4000000, 40000, '', '')"}) {
    SCOPED_TRACE(sql);
    on_both(db, uri, sql);
    exec(db,
         "CREATE TEMP TABLE H AS SELECT * FROM HSL; DELETE FROM HSL;"
         " INSERT INTO HSL SELECT * FROM H ORDER BY Empleado, Fecha; DROP TABLE H;");
    same_on_both(sqlite, uri, steps, t.dir());
  }
}

TEST(Failures, AKilledPostingChangesNothing) {
  NEED_SERVER();
  TempDir t;
  const std::string uri = generated(t, "kt_kill", 30000);
  const std::string before = server_dump(uri);
  const std::string tmp = t.path("tmp");
  fs::create_directory(tmp);
  int unchanged = 0, posted = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Started r = start({"run", uri, "--period", "MEN-2026-03", "--post", "--format", "csv"},
                      t.dir(), "kill", {"TMPDIR=" + tmp});
    std::this_thread::sleep_for(std::chrono::milliseconds(40 * round));
    // The run's own process, or its whole group (with its workers).
    ::kill(round % 2 ? -r.pid : r.pid, SIGKILL);
    finish(r);
    wait_for_quiet(uri);
    // The copy goes with it.
    for (int i = 0; i < 500 && !fs::is_empty(tmp); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::is_empty(tmp)) << "the copy was left behind";
    if (scalar(uri, "SELECT count(*) FROM \"POSTEO\"") == 0) {
      EXPECT_EQ(scalar(uri, "SELECT count(*) FROM \"TAB_N\""), 0);
      EXPECT_EQ(server_dump(uri), before);
      ++unchanged;
    } else {
      // Killed after the commit: the posting is whole, and its void restores everything.
      EXPECT_GT(scalar(uri, "SELECT count(*) FROM \"TAB_N\" WHERE \"Periodo\" = 'MEN-2026-03'"), 0);
      const Outcome v = kuota({"void", uri, "--period", "MEN-2026-03"}, t.dir());
      EXPECT_EQ(v.status, 0) << v.err;
      EXPECT_EQ(server_dump(uri), before);
      ++posted;
    }
  }
  EXPECT_GT(unchanged, 0);
  std::printf("killed before the commit %d times, after it %d times\n", unchanged, posted);
}

// The server stops a posting part-way, once its first rows are there: a constraint of the
// office's own refuses the rows of the later loans, or a trigger changes later loans before the
// posting updates them. The posting is refused whole, saying why, and the server is as it was;
// once they are gone, the period posts.
TEST(Failures, APostingTheServerStopsPartWayChangesNothing) {
  NEED_SERVER();
  TempDir t;
  const std::string uri = generated(t, "kt_part", 30000);
  const std::string before = server_dump(uri);
  struct Case {
    const char* add;
    const char* drop;
    const char* message;
  };
  const Case cases[] = {
      {"ALTER TABLE \"TAB_N\" ADD CONSTRAINT kt_early CHECK (\"Prestamo\" < 'P00025000')",
       "ALTER TABLE \"TAB_N\" DROP CONSTRAINT kt_early", "violates check constraint \"kt_early\""},
      {"CREATE FUNCTION kt_change() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
       " UPDATE \"MSP\" SET \"Acum_Pag\" = \"Acum_Pag\" + 1 WHERE \"Prestamo\" > 'P00020000';"
       " RETURN NULL; END $$;"
       " CREATE TRIGGER kt_change AFTER INSERT ON \"TAB_N\" EXECUTE FUNCTION kt_change()",
       "DROP TRIGGER kt_change ON \"TAB_N\"; DROP FUNCTION kt_change()",
       "period \"MEN-2026-03\": loans of the period were changed on the server while this run ran"},
  };
  const std::vector<std::string> post = {"run", uri, "--period", "MEN-2026-03", "--post",
                                         "--format", "csv"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.add);
    auto conn = Conn::connect(uri);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec(c.add).ok());
    const Outcome o = kuota(post, t.dir());
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("; nothing was posted"), std::string::npos) << o.err;
    EXPECT_TRUE(o.out.empty());
    ASSERT_TRUE(conn->exec(c.drop).ok());
    EXPECT_TRUE(server_dump(uri) == before) << "the server was changed";
  }
  const Outcome o = kuota(post, t.dir());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_GT(scalar(uri, "SELECT count(*) FROM \"MSP\" m JOIN \"POSTEO_MSP\" p USING (\"Prestamo\")"
                        " WHERE m.\"Acum_Pag\" = p.\"Acum_Pag_Despues\" AND m.\"Prestamo\" > 'P00020000'"),
            0);
}

TEST(Concurrency, AnImportDuringAPostingIsNeverLost) {
  NEED_SERVER();
  TempDir t;
  const std::string uri = generated(t, "kt_import_race", 30000);
  const std::string csv = t.path("loan.csv");
  FILE* f = std::fopen(csv.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("Prestamo,Empleado,Concepto,F_Prestamo,Monto_T,Acum_Pag,Dias_Abono,F_Ult_Abono\n"
             "P99999999,E00000001,PRES,2025-01-01,1000000,0,30,2026-01-31\n",
             f);
  std::fclose(f);
  Started p = start({"run", uri, "--period", "MEN-2026-03", "--post"}, t.dir(), "post");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const Outcome i = kuota({"import", uri, "MSP", csv}, t.dir());
  const int sp = finish(p);
  const std::string err = slurp(p.err);
  const long long loans = scalar(uri,
                                 "SELECT count(*) FROM \"MSP\" JOIN \"EMP\" USING (\"Empleado\")"
                                 " WHERE \"Tipo_Nomina\" = 'MEN'");
  std::smatch m;
  const long long posted =
      std::regex_search(err, m, std::regex("for ([0-9]+) loans")) ? std::stoll(m[1]) : -1;
  const long long new_loan_rows =
      scalar(uri, "SELECT count(*) FROM \"TAB_N\" WHERE \"Prestamo\" = 'P99999999'");
  // The import starts while the posting of 30,000 loans still reads (that takes far longer
  // than the pause): either the posting read after the import and posts the loan too, or the
  // one that writes second is refused because the other changed what it read. A posting
  // without the loan, both going through, is a loan lost to the period.
  if (sp == 0 && i.status == 0) {
    EXPECT_EQ(posted, loans) << err;
    EXPECT_GT(new_loan_rows, 0);
    std::printf("both went through, the posting with the loan\n");
  } else if (sp == 0) {
    EXPECT_EQ(i.status, 1);
    EXPECT_NE(i.err.find("changed while this command ran"), std::string::npos) << i.err;
    EXPECT_EQ(posted, loans) << err;  // the refused loan is not in MSP
    EXPECT_EQ(scalar(uri, "SELECT count(*) FROM \"MSP\" WHERE \"Prestamo\" = 'P99999999'"), 0);
    std::printf("the import was refused\n");
  } else {
    EXPECT_EQ(i.status, 0) << i.err;
    EXPECT_NE(err.find("gained or lost rows while this command ran; run it again"),
              std::string::npos)
        << err;
    EXPECT_EQ(scalar(uri, "SELECT count(*) FROM \"POSTEO\""), 0);
    std::printf("the posting was refused\n");
  }
}

TEST(Failures, AServerThatGoesAwayDuringAPreview) {
  NEED_SERVER();
  TempDir t;
  const std::string uri = generated(t, "kt_gone", 100000);
  const std::string tmp = t.path("tmp");
  fs::create_directory(tmp);
  const std::vector<std::string> preview = {"run", uri, "--period", "MEN-2026-03", "--format",
                                            "csv"};
  Started whole = start(preview, t.dir(), "whole", {"TMPDIR=" + tmp});
  ASSERT_EQ(finish(whole), 0) << slurp(whole.err);
  const std::string expected = slurp(whole.out);
  int cut = 0;
  for (int round = 0; round < 10 && cut == 0; ++round) {
    Started r = start(preview, t.dir(), "gone", {"TMPDIR=" + tmp});
    // Every connection of the run is ended by the server once one of them is reading. A run
    // that had read all it needs by then, or whose lost connection it could do without (a
    // second one, whose rows its own copies again in the same snapshot), gives what a run
    // undisturbed gives; any other fails, saying so, and writes no rows.
    bool ended = false;
    for (int i = 0; i < 2000 && !ended; ++i) {
      ended = scalar(uri,
                     "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity"
                     " WHERE application_name = 'kuota' AND datname = current_database()"
                     " AND pid <> pg_backend_pid() AND EXISTS (SELECT 1 FROM pg_stat_activity"
                     " WHERE application_name = 'kuota' AND datname = current_database()"
                     " AND state = 'active' AND query LIKE 'COPY%')") > 0;
      if (!ended && waitpid(r.pid, nullptr, WNOHANG) == r.pid) {
        r.pid = -1;
        break;
      }
    }
    if (r.pid < 0) continue;
    const int status = finish(r);
    const std::string err = slurp(r.err);
    if (status == 0) {
      EXPECT_EQ(slurp(r.out), expected) << err;
      continue;
    }
    cut = ended;
    EXPECT_EQ(status, 2) << err;
    EXPECT_NE(err.find("kuota run: " + pgstore::masked(uri) + ": cannot read"), std::string::npos)
        << err;
    EXPECT_TRUE(slurp(r.out).empty());
  }
  EXPECT_EQ(cut, 1) << "the preview was never caught reading";
  EXPECT_TRUE(fs::is_empty(tmp)) << "the copy was left behind";
  wait_for_quiet(uri);
  EXPECT_EQ(scalar(uri, "SELECT count(*) FROM \"TAB_N\""), 0);
  EXPECT_EQ(scalar(uri, "SELECT count(*) FROM \"POSTEO\""), 0);
}

}  // namespace
}  // namespace kuota::payroll::testing
