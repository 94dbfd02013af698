// pg_load DB URI: makes the payroll tables in the PostgreSQL database URI and fills them with
// every row of the SQLite payroll database DB, for the tests and benchmarks that need the same
// rows on both stores.
#include <cstdio>

#include "payroll/sqlite.hpp"
#include "pgstore/store.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pg_load DB URI\n");
    return 2;
  }
  auto db = kuota::payroll::Db::open(argv[1], kuota::payroll::Db::Mode::ReadOnly);
  if (!db.ok()) {
    std::fprintf(stderr, "pg_load: %s\n", db.status().message().c_str());
    return 1;
  }
  if (auto s = kuota::pgstore::create_database_from(argv[2], &*db); !s.ok()) {
    std::fprintf(stderr, "pg_load: %s\n", s.message().c_str());
    return 1;
  }
  return 0;
}
