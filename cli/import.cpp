// kuota import DB TABLE FILE.csv: loads a CSV file into one payroll table (payroll/import.hpp)
// and reports what it added or every problem it found.
#include "payroll/import.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "commands.hpp"
#include "support.hpp"
#include "usage.hpp"

namespace kuota::cli {
namespace {

struct ImportArgs {
  std::string db, table, file;
};

int import_command(const ImportArgs& a) {
  namespace pr = kuota::payroll;
  // Inputs that cannot be read at all: status 2, as for every command.
  int status = kDone;
  if (!open_database("import", a.db, pr::Db::Mode::ReadOnly, status).ok()) return status;
  if (std::FILE* f = std::fopen(a.file.c_str(), "rb"); f != nullptr) {
    std::fclose(f);
  } else {
    std::fprintf(stderr, "kuota import: %s: cannot read: %s\n", a.file.c_str(),
                 std::strerror(errno));
    return kUnusable;
  }
  pr::ImportProblems problems;
  auto done = pr::import_csv(a.db, a.table, a.file, problems);
  if (!done.ok()) {
    fail("import", done.status());
    for (const pr::ImportProblem& p : problems.kept)
      if (p.line != 0) std::fprintf(stderr, "  %s\n", pr::describe(a.file, p).c_str());
    if (problems.more > 0)
      std::fprintf(stderr, "  ... and %s\n",
                   plural(problems.more, "more problem", "more problems").c_str());
    // A table that is not there to load, or a database without it: unusable, as above.
    return problems.unusable ? kUnusable : kFailed;
  }
  std::fprintf(stderr, "kuota import: imported %zu %s into %s from %s\n", done->rows,
               done->rows == 1 ? "row" : "rows", done->table.c_str(), a.file.c_str());
  return kDone;
}

}  // namespace

void add_import_command(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand(
      "import", "Add the rows of a CSV file to one table of a payroll database, all or nothing");
  auto a = std::make_shared<ImportArgs>();
  std::string tables;
  for (const char* t : kuota::payroll::kImportTables)
    tables += (tables.empty() ? "" : ", ") + std::string(t);
  cmd->add_option("DB", a->db, "The payroll database (made by kuota init): a SQLite file, or a PostgreSQL "
                  "database named by a URI (postgresql://...)")->required();
  cmd->add_option("TABLE", a->table, "The table: " + tables)->required();
  cmd->add_option("FILE", a->file,
                  "The CSV file: a first line naming the columns, then one line per row")
      ->required();
  cmd->footer(examples({"kuota import payroll.db EMP employees.csv"}));
  cmd->callback([&status, a] { status = import_command(*a); });
}

}  // namespace kuota::cli
