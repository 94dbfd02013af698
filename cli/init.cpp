// kuota init DB [--sample]: creates a payroll database, with the sample payroll on request.
#include <cstdio>
#include <memory>
#include <string>

#include "commands.hpp"
#include "payroll/schema.hpp"
#include "payroll/sqlite.hpp"
#include "support.hpp"
#include "usage.hpp"

namespace kuota::cli {
namespace {

using payroll::Db;
using payroll::Stmt;

// What `kuota init --sample` made, for the operator's first look.
void describe_sample(Db& db) {
  const char* counts =
      "SELECT (SELECT count(*) FROM TNM), (SELECT count(*) FROM EMP), (SELECT count(*) FROM MSP),"
      " (SELECT group_concat(Periodo, ', ') FROM (SELECT Periodo FROM CPR ORDER BY Periodo))";
  auto s = Stmt::prepare(db, counts);
  if (!s.ok() || !s->step().ok()) return;
  std::printf("  %s, %s, %s; periods %s\n",
              plural(static_cast<size_t>(s->integer(0)), "payroll type", "payroll types").c_str(),
              plural(static_cast<size_t>(s->integer(1)), "employee", "employees").c_str(),
              plural(static_cast<size_t>(s->integer(2)), "loan", "loans").c_str(),
              std::string(s->text(3)).c_str());
}

int init(const std::string& db, bool sample) {
  if (Status s = payroll::create_database(db, sample); !s.ok()) return fail("init", s);
  std::printf("created %s%s\n", db.c_str(), sample ? " with the sample payroll:" : "");
  if (sample) {
    if (auto d = Db::open(db, Db::Mode::ReadOnly); d.ok()) describe_sample(*d);
  }
  return 0;
}

}  // namespace

void add_init_command(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand("init",
                                 "Create an empty payroll database (with --sample: the "
                                 "sample payroll)");
  auto db = std::make_shared<std::string>();
  auto sample = std::make_shared<bool>(false);
  cmd->add_option("DB", *db, "The database file to create (it must not exist)")->required();
  cmd->add_flag("--sample", *sample, "Fill it with the sample payroll");
  cmd->footer(examples({"kuota init payroll.db --sample"}));
  cmd->callback([&status, db, sample] { status = init(*db, *sample); });
}

}  // namespace kuota::cli
