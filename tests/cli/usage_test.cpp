// The kuota program's command line, run as a user runs it: every usage error, unknown command
// and bad option ends with status 2 and one message on standard error that names the program
// or the command; help pages and the version go to standard output with status 0.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.hpp"

namespace kuota::payroll::testing {
namespace {

// Runs the built program through kuota() in temporary folders and compares its status, output and
// error text with what a user should see. A Misuse pairs arguments with the full first line
// expected back, and the hint on the second line is worked out from that text, so a new case needs
// no more than the pair. Tests on unreadable inputs match just the start of a message, leaving the
// stated cause free. The help test takes its list of commands from the main help page, so a newly
// listed command is checked without an edit here. No state passes from one test to another.
struct Misuse {
  // The words after the program's name; empty stands for a bare `kuota`.
  std::vector<std::string> args;
  std::string message;  // the first line of standard error, exactly
};

TEST(Usage, EveryMisuseIsStatusTwoWithTheCommandsPrefixOnStandardError) {
  TempDir dir;
  // No x.db or a.json exists in the folder, so a message about usage instead of a file shows that
  // the arguments are judged before any input is opened. The pairs also fix when a suggestion
  // appears: 'RUN' gets one, 'xyzzy' gets none.
  const std::vector<Misuse> cases = {
      {{}, "kuota: no command given"},
      {{"rnu", "x.db", "--period", "P"}, "kuota: unknown command 'rnu'; did you mean 'run'?"},
      {{"RUN"}, "kuota: unknown command 'RUN'; did you mean 'run'?"},
      {{"chekc", "x.db"}, "kuota: unknown command 'chekc'; did you mean 'check'?"},
      {{"xyzzy"}, "kuota: unknown command 'xyzzy'"},
      {{"--frob"}, "kuota: unknown option '--frob'"},
      {{"--frob", "run", "x.db", "--period", "P"}, "kuota: unknown option '--frob'"},
      {{"help", "rnu"}, "kuota help: unknown command 'rnu'; did you mean 'run'?"},
      {{"help", "run", "void"}, "kuota help: unexpected argument 'void'"},
      {{"run"}, "kuota run: DB is required"},
      {{"run", "x.db"}, "kuota run: --period is required"},
      {{"run", "x.db", "--period"}, "kuota run: --period needs a value"},
      {{"run", "x.db", "--perid", "P"},
       "kuota run: unknown option '--perid'; did you mean '--period'?"},
      {{"run", "x.db", "--period", "P", "--frob"}, "kuota run: unknown option '--frob'"},
      {{"run", "x.db", "y.db", "--period", "P"}, "kuota run: unexpected argument 'y.db'"},
      {{"run", "x.db", "--period", "P", "--jobs", "abc"},
       "kuota run: --jobs: 'abc' is not a whole number from 1 to 64"},
      {{"run", "x.db", "--period", "P", "--jobs", "0"},
       "kuota run: --jobs: '0' is not a whole number from 1 to 64"},
      {{"run", "x.db", "--period", "P", "--jobs", "2x"},
       "kuota run: --jobs: '2x' is not a whole number from 1 to 64"},
      {{"run", "x.db", "--period", "P", "--format", "xml"},
       "kuota run: --format: 'xml' is not table, csv or json"},
      {{"check"}, "kuota check: DB is required"},
      {{"check", "x.db", "--period"}, "kuota check: --period needs a value"},
      {{"void", "x.db"}, "kuota void: --period is required"},
      {{"init"}, "kuota init: DB is required"},
      {{"init", "x.db", "--smaple"},
       "kuota init: unknown option '--smaple'; did you mean '--sample'?"},
      {{"call"}, "kuota call: SCENARIO is required"},
      {{"call", "a.json", "--modul", "M"},
       "kuota call: unknown option '--modul'; did you mean '--module'?"},
      {{"imprt", "x.db"}, "kuota: unknown command 'imprt'; did you mean 'import'?"},
      {{"import", "x.db", "EMP"}, "kuota import: FILE is required"},
      {{"periods"}, "kuota periods: DB is required"},
      {{"periods", "x.db", "--format", "xml"},
       "kuota periods: --format: 'xml' is not table, csv or json"},
  };
  for (const Misuse& c : cases) {
    std::string line = "kuota";
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    const Outcome r = kuota(c.args, dir.dir());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const std::string first = r.err.substr(0, r.err.find('\n'));
    EXPECT_EQ(first, c.message);
    // Then where to read more, and nothing else.
    const std::string command = c.message.substr(0, c.message.find(':'));
    // The hint follows from the message's prefix: "kuota run: DB is required" gives "kuota run",
    // and dropping the 6 characters of "kuota " leaves "run", hence "kuota help run". The two
    // prefixes named here need their own branch: a bare "kuota" has 5 characters, so substr(6)
    // would throw, and "kuota help" would become "kuota help help".
    const std::string help = command == "kuota" || command == "kuota help"
                                 ? "kuota help"
                                 : "kuota help " + command.substr(6);
    // The remainder starts at the newline that ended the first line; comparing it whole makes any
    // extra output fail.
    EXPECT_EQ(r.err.substr(first.size()), "\nTry '" + help + "' for more information.\n");
  }
}

// A database or a scenario that cannot be read: status 2 as well, the message naming the file.
TEST(Usage, InputsThatCannotBeReadAreStatusTwo) {
  TempDir dir;
  {
    // The inner block closes the stream, so the text is on disk before the program reads it.
    std::ofstream junk(dir.path("junk.db"));
    junk << "not a database\n";
  }
  for (const std::string db : {"missing.db", "junk.db"}) {
    // emp.csv does not exist yet either, so the import case also fixes that the database is the
    // input complained of first.
    const std::vector<std::vector<std::string>> cases = {
        {"run", db, "--period", "MEN-2026-03"},
        {"run", db, "--period", "MEN-2026-03", "--post"},
        {"check", db},
        {"check", db, "--period", "MEN-2026-03"},
        {"void", db, "--period", "MEN-2026-03"},
        {"periods", db},
        {"import", db, "EMP", "emp.csv"},
    };
    for (const auto& args : cases) {
      SCOPED_TRACE(args[0] + " " + db + (args.size() > 3 ? " " + args.back() : ""));
      const Outcome r = kuota(args, dir.dir());
      EXPECT_EQ(r.status, 2);
      // rfind with position 0 can match at the start alone, so this is a prefix test.
      EXPECT_EQ(r.err.rfind("kuota " + args[0] + ": " + db + ": ", 0), 0u) << r.err;
    }
  }
  const Outcome call = kuota({"call", "missing.json"}, dir.dir());
  EXPECT_EQ(call.status, 2);
  EXPECT_EQ(call.err.rfind("kuota call: missing.json: cannot read", 0), 0u) << call.err;
  // With a good database in place, the CSV file is the one input left to fail.
  make_db(dir.path("payroll.db"));
  const Outcome import = kuota({"import", "payroll.db", "EMP", "missing.csv"}, dir.dir());
  EXPECT_EQ(import.status, 2);
  EXPECT_EQ(import.err.rfind("kuota import: missing.csv: cannot read", 0), 0u) << import.err;
  // So is a table that is not there to load, or a database that lacks it.
  { std::ofstream(dir.path("emp.csv")) << "Empleado,Tipo_Nomina\nE001,MEN\n"; }
  const Outcome table = kuota({"import", "payroll.db", "EMPS", "emp.csv"}, dir.dir());
  EXPECT_EQ(table.status, 2);
  EXPECT_EQ(table.err.rfind("kuota import: unknown table \"EMPS\" (did you mean EMP?)", 0), 0u)
      << table.err;
  { std::ofstream(dir.path("empty.db")) << ""; }
  // SQLite opens a zero-length file as a database without tables, so this case gets past the
  // opening that stops junk.db and fails on the table.
  const Outcome lacking = kuota({"import", "empty.db", "EMP", "emp.csv"}, dir.dir());
  EXPECT_EQ(lacking.status, 2);
  EXPECT_EQ(lacking.err.rfind("kuota import: empty.db: no table EMP", 0), 0u) << lacking.err;
}

TEST(Usage, HelpAndVersionGoToStandardOutput) {
  TempDir dir;
  const Outcome version = kuota({"--version"}, dir.dir());
  EXPECT_EQ(version.status, 0);
  // libpq packs its version in one number: 160004 gives 16 and 4, shown as 16.4. The numbers come
  // from the libraries this test loads, so the program must load the same ones.
  EXPECT_EQ(version.out,
            std::string("kuota ") + KUOTA_VERSION + "\nSQLite " + sqlite3_libversion() +
                "\nlibpq " + std::to_string(PQlibVersion() / 10000) + "." +
                std::to_string(PQlibVersion() % 10000) + "\n");
  EXPECT_EQ(version.err, "");

  const Outcome top = kuota({"help"}, dir.dir());
  EXPECT_EQ(top.status, 0);
  EXPECT_EQ(top.err, "");
  EXPECT_EQ(top.out.rfind("Usage: kuota [OPTIONS] COMMAND [ARGUMENTS]\n", 0), 0u) << top.out;
  for (const char* args : {"-h", "--help"}) {
    EXPECT_EQ(kuota({args}, dir.dir()).out, top.out);
  }
  // Every command it lists has a page, the same through `kuota help COMMAND` and --help.
  const size_t from = top.out.find("\nCommands:\n");
  // Without this stop, npos + 11 would wrap round to 10 and the listing would be cut from the
  // wrong place.
  ASSERT_NE(from, std::string::npos);
  // 11 is the length of "\nCommands:\n"; the listing runs from there to the next blank line.
  std::istringstream listing(top.out.substr(from + 11, top.out.find("\n\n", from) - from - 11));
  size_t commands = 0;
  for (std::string line; std::getline(listing, line);) {
    if (line.size() < 3 || line[2] == ' ') continue;  // a description's second line
    // Names start at column 2: in "  run  ..." the next space is at 5, so 3 characters are taken.
    const std::string name = line.substr(2, line.find(' ', 2) - 2);
    SCOPED_TRACE(name);
    ++commands;
    const Outcome page = kuota({"help", name}, dir.dir());
    EXPECT_EQ(page.status, 0);
    EXPECT_EQ(page.out.rfind("Usage: kuota " + name, 0), 0u) << page.out;
    EXPECT_NE(page.out.find("\nExamples:\n  kuota " + name), std::string::npos) << page.out;
    EXPECT_NE(page.out.find("\nExit status:\n  0  done\n"), std::string::npos) << page.out;
    // Each argument and option value by a placeholder that says what it is (DB, PERIOD), not
    // by its type (TEXT, INT) or a list of values.
    std::istringstream usage(page.out.substr(0, page.out.find('\n')));
    for (std::string word; usage >> word;) {
      // Options are skipped by their leading dashes, so "[OPTIONS]" and "DB" pass below, but a
      // bracketed "[--post]" would fail for its small letters.
      if (word == "Usage:" || word == "kuota" || word == name || word.starts_with("--")) continue;
      EXPECT_TRUE(std::none_of(word.begin(), word.end(), [](char c) { return std::islower(c); }))
          << word;
    }
    // These are searched for in the whole page, not just its usage line.
    for (const char* type : {" TEXT", " INT", ":{"})
      EXPECT_EQ(page.out.find(type), std::string::npos) << page.out;
    // No DB or other required argument is given here: --help must win over the complaint about
    // them.
    EXPECT_EQ(kuota({name, "--help"}, dir.dir()).out, page.out);
  }
  // Guards the loop itself: had the listing yielded no names, none of the checks above would have
  // run.
  EXPECT_GE(commands, 6u);
}

}  // namespace
}  // namespace kuota::payroll::testing
