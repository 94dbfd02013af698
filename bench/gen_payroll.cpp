// gen_payroll: writes a payroll database of N loans for benchmarks and for comparing `kuota
// run` with the set-based query. The same N and seed always give the same file.
//
//   gen_payroll DB N [--seed S]
//
// Three payroll types (MEN monthly, QUI fortnightly, SEM weekly) with one period each in March
// 2026; one employee per loan, nineteen of twenty on MEN; three salary-history records per
// employee (one of them after the period end, some with no date); three concepts with their
// parameters; loans that fall due and loans that do not, balances above, at and below zero.
// No salary modules are named. Percentages are whole numbers, so a query that reads them as
// REAL gets the same rates as the module.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "payroll/schema.hpp"
#include "payroll/sqlite.hpp"

namespace {

using namespace kuota;
using namespace kuota::payroll;

int usage() {
  std::fprintf(stderr, "usage: gen_payroll DB N [--seed S]\n");
  return 2;
}

// The day number of a date as YYYY-MM-DD text, from day 0 = 2024-01-01, through 2027.
std::string iso(int day) {
  static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int y = 2024;
  for (;;) {
    const int len = (y % 4 == 0) ? 366 : 365;
    if (day < len) break;
    day -= len;
    ++y;
  }
  int m = 0;
  for (;; ++m) {
    const int len = month_days[m] + (m == 1 && y % 4 == 0);
    if (day < len) break;
    day -= len;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m + 1, day + 1);
  return buf;
}

Status generate(Db& db, int64_t n, uint64_t seed) {
  if (Status s = db.exec(
          "INSERT INTO TNM VALUES ('MEN', 240, 8, 30), ('QUI', 240, 8, 15), ('SEM', 240, 8, 7);"
          "INSERT INTO CPR VALUES ('MEN-2026-03', 'MEN', '2026-03-01', '2026-03-31'),"
          " ('QUI-2026-03-2', 'QUI', '2026-03-16', '2026-03-31'),"
          " ('SEM-2026-10', 'SEM', '2026-03-02', '2026-03-08');"
          "INSERT INTO CMP VALUES ('PRES', 'INTP'), ('VIVI', 'INTV'), ('ANTI', 'INTA');"
          "INSERT INTO PARAMETROS VALUES"
          " ('PRES', 'ValorBen', '1000000'), ('PRES', 'PrcBen', '12'), ('PRES', 'PrcPres', '24'),"
          " ('PRES', 'PrcSlrB', '30'), ('PRES', 'PrcAplK', '50'), ('PRES', 'FacPre', '12'),"
          " ('PRES', 'Debug', '0'),"
          " ('VIVI', 'ValorBen', '10000000'), ('VIVI', 'PrcBen', '6'), ('VIVI', 'PrcPres', '18'),"
          " ('VIVI', 'PrcSlrB', '25'), ('VIVI', 'PrcAplK', '40'),"
          " ('ANTI', 'ValorBen', '0'), ('ANTI', 'PrcBen', '0'), ('ANTI', 'PrcPres', '0'),"
          " ('ANTI', 'PrcSlrB', '10'), ('ANTI', 'PrcAplK', '0'), ('ANTI', 'FacPre', '12');");
      !s.ok())
    return s;

  auto emp = Stmt::prepare(db, "INSERT INTO EMP VALUES (?1, ?2)");
  auto hsl = Stmt::prepare(db, "INSERT INTO HSL (Empleado, Fecha, Salario) VALUES (?1, ?2, ?3)");
  auto msp = Stmt::prepare(db, "INSERT INTO MSP VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  for (auto* s : {&emp, &hsl, &msp})
    if (!s->ok()) return s->status();

  std::mt19937_64 rng(seed);
  auto below = [&rng](uint64_t k) { return static_cast<int>(rng() % k); };
  const char* types[] = {"QUI", "SEM"};
  const char* concepts[] = {"PRES", "PRES", "VIVI", "ANTI"};
  const int intervals[] = {30, 30, 30, 15, 60, 90, 7};
  const int kMar1 = 790;  // 2026-03-01
  char key[32];
  for (int64_t i = 1; i <= n; ++i) {
    std::snprintf(key, sizeof key, "E%08" PRId64, i);
    const std::string empleado = key;
    emp->bind(1, empleado).bind(2, std::string_view(i % 20 == 0 ? types[i / 20 % 2] : "MEN"));
    if (Status s = emp->run(); !s.ok()) return s;

    // Two records before the period (the older one sometimes undated), one after it.
    const double salario = 1000000 + 10000 * below(400);
    const int fechas[] = {kMar1 - 400 - below(300), kMar1 - 1 - below(300), kMar1 + 31 + below(90)};
    for (int h = 0; h < 3; ++h) {
      hsl->bind(1, empleado).bind(3, salario + 50000 * h);
      if (h == 0 && below(10) == 0)
        hsl->bind_null(2);
      else
        hsl->bind(2, iso(fechas[h]));
      if (Status s = hsl->run(); !s.ok()) return s;
    }

    std::snprintf(key, sizeof key, "P%08" PRId64, i);
    const double monto = 100000 * (1 + below(300));
    // One loan in ten is paid off or overpaid.
    const double acum = below(10) == 0 ? monto + 10000 * below(3) : 10000 * below(monto / 10000);
    const int f_prestamo = kMar1 - 30 - below(700);
    msp->bind(1, std::string_view(key))
        .bind(2, empleado)
        .bind(3, std::string_view(concepts[below(4)]))
        .bind(4, iso(f_prestamo))
        .bind(5, monto)
        .bind(6, acum)
        .bind(7, int64_t{intervals[below(7)]});
    if (below(5) == 0)
      msp->bind_null(8);  // never paid
    else
      msp->bind(8, iso(f_prestamo + below(kMar1 + 30 - f_prestamo)));
    if (Status s = msp->run(); !s.ok()) return s;
  }
  return Status::Ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) return usage();
  if (argc == 5 && std::strcmp(argv[3], "--seed") != 0) return usage();
  char* end = nullptr;
  const long long n = std::strtoll(argv[2], &end, 10);
  if (*end != '\0' || n < 0 || n > 99999999) {
    std::fprintf(stderr, "gen_payroll: N must be a whole number from 0 to 99999999\n");
    return 2;
  }
  const uint64_t seed = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 1;

  const std::string path = argv[1];
  if (Status s = create_database(path, false); !s.ok()) {
    std::fprintf(stderr, "gen_payroll: %s\n", s.message().c_str());
    return 1;
  }
  Status result = [&]() -> Status {
    auto db = Db::open(path, Db::Mode::ReadWrite);
    if (!db.ok()) return db.status();
    if (Status s = db->exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF"); !s.ok())
      return s;
    auto tx = Transaction::begin(*db);
    if (!tx.ok()) return tx.status();
    if (Status s = generate(*db, n, seed); !s.ok()) return s;
    return tx->commit();
  }();
  if (!result.ok()) {
    std::remove(path.c_str());
    std::fprintf(stderr, "gen_payroll: %s\n", result.message().c_str());
    return 1;
  }
  return 0;
}
