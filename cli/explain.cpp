// kuota explain DB --period P --loan L...: how the module worked out each loan's figures in the
// period, step by step from its own traces, as text for people or one JSON object a line for
// tools. The database is only read.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"
#include "common/output.hpp"
#include "payroll/explain_call.hpp"
#include "support.hpp"
#include "usage.hpp"

namespace kuota::cli {
namespace {

namespace pr = kuota::payroll;

// Explains one or more loans of one period and prints the result to standard output. The option
// parser fills a shared ExplainRequest, and the callback then hands it to explain(), which opens
// the database, reads the period, finds the module and salary folder, and only then asks for the
// explanations. The steps run in that order and each one stops the command with its own exit
// status. Output starts only once every requested loan has been worked out, so a failed request
// prints no partial result.
struct ExplainRequest {
  std::string db, periodo, format = "text", modules;
  std::vector<std::string> loans;
};

int explain(const ExplainRequest& q) {
  int status = kDone;
  // On failure open_database leaves the exit status to use in `status`, which is why it is
  // returned as it stands.
  auto db = open_database("explain", q.db, pr::Db::Mode::ReadOnly, status);
  if (!db.ok()) return status;
  auto period = pr::read_period(*db, q.periodo);
  // A period that cannot be read gives kUnusable, the status for input that cannot be used,
  // instead of the value fail() returns for the later errors.
  if (!period.ok()) {
    fail("explain", period.status());
    return kUnusable;
  }
  auto module = module_beside_program();
  if (!module.ok()) return fail("explain", module.status());
  pr::ExplainSetup setup;
  setup.module_file = *module;
  setup.pathdll = pathdll_for(q.modules);
  auto done = pr::explain_loans(*db, *period, q.loans, setup);
  if (!done.ok()) return fail("explain", done.status());
  Output out(stdout, "standard output");
  for (size_t i = 0; i < done->size(); ++i) {
    if (q.format == "json") {
      out.write(pr::explanation_json((*done)[i]) + "\n");
      continue;
    }
    // Text explanations are parted by a blank line, with none before the first: three loans give
    // two blank lines. The JSON branch continues before this point, so its output stays one object
    // a line.
    if (i > 0) out.write("\n");
    out.write(pr::explanation_text((*done)[i]));
  }
  if (Status s = out.flush(); !s.ok()) return fail("explain", s);
  return kDone;
}

}  // namespace

void add_explain_command(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand(
      "explain", "Show how the module worked out a loan's figures in a period, step by step");
  auto q = std::make_shared<ExplainRequest>();
  cmd->add_option("DB", q->db, kDatabaseHelp)->required();
  cmd->add_option("--period", q->periodo, "The period (CPR.Periodo)")
      ->required()
      ->option_text("PERIOD");
  cmd->add_option("--loan", q->loans, "The loan (MSP.Prestamo); give it again for more loans")
      ->required()
      ->option_text("LOAN");
  cmd->add_option("--format", q->format, "text (for people) or json (one object a line)")
      ->check(one_of({"text", "json"}))
      ->capture_default_str()
      ->option_text("FORMAT");
  cmd->add_option("--modules", q->modules,
                  "Folder of the salary modules (default: modules/ beside kuota)")
      ->option_text("DIR");
  cmd->footer(examples(
      {"kuota explain payroll.db --period MEN-2026-03 --loan P-0001",
       "kuota explain payroll.db --period MEN-2026-03 --loan P-0001 --loan P-0002 --format json"}));
  cmd->callback([&status, q] { status = explain(*q); });
}

}  // namespace kuota::cli
