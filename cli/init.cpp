// kuota init DB [--sample]: creates a payroll database, with the sample payroll on request.
#include <cstdio>
#include <memory>
#include <string>

#include "commands.hpp"
#include "payroll/schema.hpp"
#include "payroll/sqlite.hpp"
#include "pgstore/uri.hpp"
#include "store.hpp"
#include "support.hpp"
#include "usage.hpp"

namespace kuota::cli {
namespace {

using payroll::Db;
using payroll::Stmt;

// What `kuota init --sample` made, for the operator's first look: "3 payroll types, ...", or ""
// when it cannot be read.
std::string describe_sample(Db& db) {
  // All four figures come back as columns of a single row, so one step() reads them. The inner
  // SELECT sorts the periods before group_concat joins them into one text.
  const char* counts =
      "SELECT (SELECT count(*) FROM TNM), (SELECT count(*) FROM EMP), (SELECT count(*) FROM MSP),"
      " (SELECT group_concat(Periodo, ', ') FROM (SELECT Periodo FROM CPR ORDER BY Periodo))";
  auto s = Stmt::prepare(db, counts);
  // An empty text stands for any failure here, and init() then leaves the details out of its
  // message.
  if (!s.ok() || !s->step().ok()) return {};
  return plural(static_cast<size_t>(s->integer(0)), "payroll type", "payroll types") + ", " +
         plural(static_cast<size_t>(s->integer(1)), "employee", "employees") + ", " +
         plural(static_cast<size_t>(s->integer(2)), "loan", "loans") + "; periods " +
         std::string(s->text(3));
}

int init(const std::string& db, bool sample) {
  // A server database takes its own path and must be told apart first, since create_database below
  // is given the text as a file to create.
  if (pgstore::is_uri(db)) return init_server(db, sample);
  if (Status s = payroll::create_database(db, sample); !s.ok()) return fail("init", s);
  std::string what;
  if (sample) {
    // The new database is opened again read-only just to describe it. It already exists by now, so
    // a failure to open or read it does not fail the command: the message then ends after "with
    // the sample payroll", without the colon and counts.
    if (auto d = Db::open(db, Db::Mode::ReadOnly); d.ok()) what = describe_sample(*d);
    what = " with the sample payroll" + (what.empty() ? "" : ": " + what);
  }
  std::fprintf(stderr, "kuota init: created %s%s\n", db.c_str(), what.c_str());
  return kDone;
}

}  // namespace

void add_init_command(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand("init",
                                 "Create an empty payroll database (with --sample: the "
                                 "sample payroll)");
  // The parser writes to these values after this function has returned, so they live on the heap
  // and the callback shares their ownership.
  auto db = std::make_shared<std::string>();
  auto sample = std::make_shared<bool>(false);
  cmd->add_option("DB", *db, "The database file to create (it must not exist), or the URI of a PostgreSQL database "
                 "without payroll tables")->required();
  cmd->add_flag("--sample", *sample, "Fill it with the sample payroll");
  cmd->footer(examples({"kuota init payroll.db --sample"}));
  // `status` is captured by reference and must outlive the parse, while the two pointers are
  // copied to keep the values alive.
  cmd->callback([&status, db, sample] { status = init(*db, *sample); });
}

}  // namespace kuota::cli
