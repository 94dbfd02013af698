// kuota project DB --loan L: a loan's future installments, period after period, worked out by
// the module in memory with each installment posted before the next; the database is only
// read.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "commands.hpp"
#include "payroll/output_file.hpp"
#include "payroll/pages.hpp"
#include "payroll/project_loan.hpp"
#include "support.hpp"

namespace kuota::cli {
namespace {

namespace pr = kuota::payroll;

struct ProjectOptions {
  std::string db;
  pr::ProjectRequest q;
  std::string after, format = "table", output, modules;
};

int project(const ProjectOptions& o) {
  const auto format = pr::parse_format(o.format);
  if (!format) return fail("project", Status::Error("unknown format \"" + o.format + "\""));
  auto db = pr::Db::open(o.db, pr::Db::Mode::ReadOnly);
  if (!db.ok()) return fail("project", db.status());
  NoticeLog notices("project");
  auto setup = quiet_setup(o.modules, notices);
  if (!setup.ok()) return fail("project", setup.status());
  auto p = pr::project_loan(*db, o.q, *setup);
  notices.finish();
  if (!p.ok()) return fail("project", p.status());
  if (!o.output.empty()) {
    if (Status s = pr::write_output_file(o.output, pr::schedule_page(*p, o.db), o.db); !s.ok())
      return fail("project", s);
    std::fprintf(stderr, "kuota project: wrote %s\n", o.output.c_str());
  }
  const std::string text = pr::projection_text(*p, *format);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    return fail("project", Status::Error("cannot write the projection to standard output"));
  if (*format != pr::Format::Table)
    std::fprintf(stderr, "kuota project: %s: %s\n", o.q.prestamo.c_str(),
                 pr::projection_end(*p).c_str());
  return 0;
}

}  // namespace

void add_project_command(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand(
      "project",
      "A loan's future installments, period after period, until it is paid off (nothing is "
      "written)");
  auto o = std::make_shared<ProjectOptions>();
  cmd->add_option("db", o->db, "The payroll database")->required();
  cmd->add_option("--loan", o->q.prestamo, "The loan (MSP.Prestamo)")->required();
  cmd->add_option("--from", o->after,
                  "Start after this period of the loan's payroll type (default: after the last "
                  "posted one, or from the first when none is)");
  cmd->add_option("--periods", o->q.periods, "At most this many periods")
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  cmd->add_option("--format", o->format, "table (for people), csv or json (one object a line)")
      ->check(CLI::IsMember({"table", "csv", "json"}))
      ->capture_default_str();
  cmd->add_option("--output", o->output, "Also write the schedule as a page to this HTML file");
  cmd->add_option("--modules", o->modules,
                  "Folder of the salary modules (default: modules/ beside kuota)");
  cmd->callback([&status, o, cmd] {
    if (cmd->count("--from")) o->q.after = o->after;
    status = project(*o);
  });
}

}  // namespace kuota::cli
