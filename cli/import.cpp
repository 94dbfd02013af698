// kuota import DB TABLE FILE.csv: loads a CSV file into one payroll table (payroll/import.hpp)
// and reports what it added or every problem it found.
#include "payroll/import.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include "commands.hpp"
#include "support.hpp"

namespace kuota::cli {
namespace {

struct ImportArgs {
  std::string db, table, file;
};

int import_command(const ImportArgs& a) {
  namespace pr = kuota::payroll;
  pr::ImportProblems problems;
  auto done = pr::import_csv(a.db, a.table, a.file, problems);
  if (!done.ok()) {
    fail("import", done.status());
    for (const pr::ImportProblem& p : problems.kept)
      if (p.line != 0) std::fprintf(stderr, "  %s\n", pr::describe(a.file, p).c_str());
    if (problems.more > 0)
      std::fprintf(stderr, "  ... and %zu more %s\n", problems.more,
                   problems.more == 1 ? "problem" : "problems");
    return kFailed;
  }
  std::printf("imported %zu %s into %s from %s\n", done->rows, done->rows == 1 ? "row" : "rows",
              done->table.c_str(), a.file.c_str());
  return 0;
}

}  // namespace

void add_import_command(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand(
      "import", "Add the rows of a CSV file to one table of a payroll database, all or nothing");
  auto a = std::make_shared<ImportArgs>();
  std::string tables;
  for (const char* t : kuota::payroll::kImportTables)
    tables += (tables.empty() ? "" : ", ") + std::string(t);
  cmd->add_option("db", a->db, "The payroll database (made by kuota init)")->required();
  cmd->add_option("table", a->table, "The table: " + tables)->required();
  cmd->add_option("file", a->file,
                  "The CSV file: a first line naming the columns, then one line per row")
      ->required();
  cmd->callback([&status, a] { status = import_command(*a); });
}

}  // namespace kuota::cli
