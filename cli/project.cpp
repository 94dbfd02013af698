// kuota project DB --loan L: a loan's future installments, period after period, worked out by
// the module in memory with each installment posted before the next; the database is only
// read.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "commands.hpp"
#include "common/output.hpp"
#include "payroll/output_file.hpp"
#include "payroll/pages.hpp"
#include "payroll/project_loan.hpp"
#include "store.hpp"
#include "support.hpp"
#include "usage.hpp"

namespace kuota::cli {
namespace {

namespace pr = kuota::payroll;

// Projects one loan's coming installments and shows them as text, with an HTML page on request.
// The parser fills a shared ProjectOptions, whose `q` part is the request handed to the payroll
// code; the rest steers the input and output. project() checks the format, opens the database
// read-only, prepares a setup tied to a NoticeLog, runs the projection and then writes the
// results. The page is written before the text, so if it fails nothing reaches standard output.
struct ProjectOptions {
  std::string db;
  pr::ProjectRequest q;
  std::string after, format = "table", output, modules;
};

int project(const ProjectOptions& o) {
  // Checked before the database is opened, so a bad format costs no work.
  const auto format = pr::parse_format(o.format);
  if (!format) return fail("project", Status::Error("unknown format \"" + o.format + "\""));
  int status = kDone;
  auto db = open_database("project", o.db, pr::Db::Mode::ReadOnly, status);
  if (!db.ok()) return status;
  // Declared before the setup that is given a reference to it, so it outlives every use during the
  // projection.
  NoticeLog notices("project");
  auto setup = quiet_setup(o.modules, notices);
  if (!setup.ok()) return fail("project", setup.status());
  auto p = pr::project_loan(*db, o.q, *setup);
  // Called before the result is tested, so the log is finished whether or not the projection
  // succeeded.
  notices.finish();
  if (!p.ok()) return fail("project", p.status());
  if (!o.output.empty()) {
    if (Status s = pr::write_output_file(o.output, pr::schedule_page(*p, shown_database(o.db)), o.db); !s.ok())
      return fail("project", s);
    std::fprintf(stderr, "kuota project: wrote %s\n", o.output.c_str());
  }
  Output out{stdout, "standard output"};
  out.write(pr::projection_text(*p, *format));
  if (Status s = out.flush(); !s.ok()) return fail("project", s);
  // How the projection ended goes to standard error for CSV and JSON, so that standard output
  // holds nothing but data a tool can parse.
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
  cmd->add_option("DB", o->db, kDatabaseHelp)->required();
  cmd->add_option("--loan", o->q.prestamo, "The loan (MSP.Prestamo)")
      ->required()
      ->option_text("LOAN");
  // Bound to a separate string and not to q.after, so that the callback can tell an option left
  // out from one that was given.
  cmd->add_option("--from", o->after,
                  "Start after this period of the loan's payroll type (default: after the last "
                  "posted one, or from the first when none is)")
      ->option_text("PERIOD");
  // The bounds apply to a typed value; without the option, the number that ProjectRequest starts
  // with is used and shown in the help.
  cmd->add_option("--periods", o->q.periods, "At most this many periods")
      ->check(whole_number(1, 100000))
      ->capture_default_str()
      ->option_text("N");
  cmd->add_option("--format", o->format, "table (for people), csv or json (one object a line)")
      ->check(one_of({"table", "csv", "json"}))
      ->capture_default_str()
      ->option_text("FORMAT");
  cmd->add_option("--output", o->output, "Also write the schedule as a page to this HTML file")
      ->option_text("FILE");
  cmd->add_option("--modules", o->modules,
                  "Folder of the salary modules (default: modules/ beside kuota)")
      ->option_text("DIR");
  cmd->footer(examples({"kuota project payroll.db --loan P-0001",
                        "kuota project payroll.db --loan P-0001 --from MEN-2026-03 --periods 24 "
                        "--output P-0001.html"}));
  cmd->callback([&status, o, cmd] {
    // Copied only when --from was typed. Otherwise q.after keeps its initial state, which leaves
    // the starting period to the projection.
    if (cmd->count("--from")) o->q.after = o->after;
    status = project(*o);
  });
}

}  // namespace kuota::cli
