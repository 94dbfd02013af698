// The host files and the function library over a payroll database: key order, fetch, position
// and read next as the module relies on them, and the library's answers.
#include <gtest/gtest.h>

#include <kuota/records.hpp>
#include <kuota/text.hpp>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "payroll/library.hpp"
#include "payroll/read_files.hpp"

namespace kuota::payroll::testing {
namespace {

namespace si = kuota::standin;

std::string hsl_key(const unsigned char* rec) {
  const int32_t day = kh_date_to_day(rec::date_at(rec, rec::hsl::Fecha));
  return std::string(text::cstring(rec, rec::hsl::Empleado)) + "@" +
         (day > 0 ? kuota::iso_date(day) : "none");
}

TEST(PayrollFiles, SalaryHistoryInKeyOrderWithTheEmptyDateFirst) {
  TempDir tmp;
  Db db = make_db(tmp.path("h.db"), false);
  // Inserted out of order; "E1" sorts before "E10", a missing date before every date.
  exec(db,
       "INSERT INTO HSL (Empleado, Fecha, Salario, Usa_Dll, Moneda, Dll) VALUES"
       " ('E2', '2026-01-01', 20, 0, 'COP', ''), ('E1', '2026-03-01', 13, 1, 'USD', 'PROMEDIO'),"
       " ('E1', NULL, 10, 0, '', ''), ('E1', '2025-12-31', 12, 0, 'COP', ''),"
       " ('E10', '2020-01-01', 100, 0, 'COP', '')");
  auto file = load_file(db, si::FileId::HSL);
  ASSERT_TRUE(file.ok()) << file.status().message();

  std::vector<unsigned char> rec(rec::hsl::kSize, 0);
  auto scan = [&](const char* empleado, int32_t from_day) {
    std::fill(rec.begin(), rec.end(), 0);
    text::put_cstring(rec.data(), rec::hsl::Empleado, empleado);
    kh_day_to_date(from_day, rec::date_at(rec.data(), rec::hsl::Fecha));
    std::vector<std::string> keys;
    for (uint64_t place = (*file)->position(rec.data()); (*file)->read(place, rec.data()); ++place)
      keys.push_back(hsl_key(rec.data()));
    return keys;
  };
  EXPECT_EQ(scan("E1", 0), (std::vector<std::string>{"E1@none", "E1@2025-12-31", "E1@2026-03-01",
                                                     "E10@2020-01-01", "E2@2026-01-01"}));
  EXPECT_EQ(scan("E1", *kuota::parse_iso_date("2026-01-01")),
            (std::vector<std::string>{"E1@2026-03-01", "E10@2020-01-01", "E2@2026-01-01"}));
  EXPECT_TRUE(scan("E3", 0).empty());

  // The last record of an employee dated on or before a day, from the employee's first.
  const auto last_dated = [&](const char* empleado, const char* iso) -> std::string {
    std::fill(rec.begin(), rec.end(), 0);
    text::put_cstring(rec.data(), rec::hsl::Empleado, empleado);
    const auto found = (*file)->last_dated((*file)->position(rec.data()), empleado,
                                           *iso ? *kuota::parse_iso_date(iso) : 0);
    if (!found) return "none";
    (*file)->read(*found, rec.data());
    return hsl_key(rec.data());
  };
  EXPECT_EQ(last_dated("E1", "2026-02-28"), "E1@2025-12-31");
  EXPECT_EQ(last_dated("E1 ", "2026-03-01"), "E1@2026-03-01");
  EXPECT_EQ(last_dated("E1", ""), "E1@none");
  EXPECT_EQ(last_dated("E10", "2019-12-31"), "none");
  EXPECT_EQ(last_dated("E2", "2030-01-01"), "E2@2026-01-01");
  EXPECT_EQ(last_dated("E3", "2030-01-01"), "none");

  // A record read is the whole record: every field as the row holds it.
  std::fill(rec.begin(), rec.end(), 0xee);
  text::put_cstring(rec.data(), rec::hsl::Empleado, "E1");
  kh_day_to_date(*kuota::parse_iso_date("2026-03-01"), rec::date_at(rec.data(), rec::hsl::Fecha));
  ASSERT_TRUE((*file)->fetch(rec.data()));
  EXPECT_EQ(rec::get_real(rec.data(), rec::hsl::Salario), 13);
  EXPECT_EQ(rec::get_short(rec.data(), rec::hsl::Usa_Dll), 1);
  EXPECT_EQ(text::cstring(rec.data(), rec::hsl::Moneda), "USD");
  EXPECT_EQ(text::cstring(rec.data(), rec::hsl::Dll), "PROMEDIO");
  EXPECT_EQ(rec[0], 0);  // the host's bytes too
}

TEST(PayrollFiles, FetchByKeyFindsTheCodeAsTheFieldHoldsIt) {
  TempDir tmp;
  Db db = make_db(tmp.path("f.db"), false);
  exec(db,
       "INSERT INTO EMP VALUES ('E001', 'MEN'), ('E002', 'QUINCENAL');"
       "INSERT INTO TNM VALUES ('QUINCENAL', 240, 8, 15), ('MEN', 240, 8, 30)");
  auto emp = load_file(db, si::FileId::EMP);
  auto tnm = load_file(db, si::FileId::TNM);
  ASSERT_TRUE(emp.ok() && tnm.ok());

  std::vector<unsigned char> e(rec::emp::kSize, 0);
  text::put_cstring(e.data(), rec::emp::Empleado, "E002");
  ASSERT_TRUE((*emp)->fetch(e.data()));
  EXPECT_EQ(text::cstring(e.data(), rec::emp::Tipo_Nomina), "QUINCENAL");
  text::put_cstring(e.data(), rec::emp::Empleado, "E003");
  EXPECT_FALSE((*emp)->fetch(e.data()));
  EXPECT_EQ(text::cstring(e.data(), rec::emp::Empleado), "E003");  // left as it was

  // TNM:Codigo holds 4 characters: the code is stored, and found, as its first 4.
  std::vector<unsigned char> t(rec::tnm::kSize, 0);
  text::put_cstring(t.data(), rec::tnm::Codigo, "QUINCENAL");
  ASSERT_TRUE((*tnm)->fetch(t.data()));
  EXPECT_EQ(text::cstring(t.data(), rec::tnm::Codigo), "QUIN");
  EXPECT_EQ(rec::get_real(t.data(), rec::tnm::Dias_Periodo), 15);
}

// Read in parts on several threads, the salary history is the file read in one: with every
// rowid there, in key order or not, and when rowids are missing here and there, far apart, or
// out of key order.
TEST(PayrollFiles, SalaryHistoryReadInPartsIsTheHistoryReadWhole) {
  for (const char* change :
       {"",
        // rows below the one before: in three parts, the first of the second and the third;
        // in two, inside each
        "UPDATE HSL SET Empleado = 'E0000', Fecha = printf('1999-01-%02d', rowid % 28 + 1)"
        " WHERE rowid IN (401, 801)",
        "DELETE FROM HSL WHERE rowid % 7 = 0 OR rowid BETWEEN 300 AND 520;"
        "INSERT INTO HSL (rowid, Empleado, Fecha, Salario) VALUES (90000, 'E0002', NULL, 1),"
        " (5000, 'E0399', '2027-01-01', 2);"}) {
    SCOPED_TRACE(change);
    TempDir tmp;
    Db db = make_db(tmp.path("p.db"), false);
    exec(db,
         "CREATE TEMP TABLE n AS WITH RECURSIVE c(value) AS (SELECT 1 UNION ALL"
         " SELECT value + 1 FROM c WHERE value < 1202) SELECT value FROM c;"
         "INSERT INTO EMP SELECT printf('E%04d', value), 'MEN' FROM n WHERE value <= 400;"
         "INSERT INTO HSL (Empleado, Fecha, Salario, Usa_Dll, Moneda, Dll)"
         " SELECT printf('E%04d', value / 3), printf('2026-%02d-01', 1 + value % 3), value,"
         "        value % 5 = 0, CASE WHEN value % 2 THEN 'COP' ELSE 'USD' END,"
         "        CASE WHEN value % 5 = 0 THEN 'PROMEDIO' ELSE '' END"
         " FROM n WHERE value >= 3;");
    exec(db, change);
    auto whole = load_file(db, si::FileId::HSL);
    ASSERT_TRUE(whole.ok()) << whole.status().message();
    for (size_t threads : {2, 3}) {
      SCOPED_TRACE(threads);
      auto run = load_run_files(db, "MEN", nullptr, threads);
      ASSERT_TRUE(run.ok()) << run.status().message();
      std::vector<unsigned char> a(rec::hsl::kSize), b(rec::hsl::kSize);
      uint64_t place = 0;
      for (;; ++place) {
        const bool in_whole = (*whole)->read(place, a.data());
        ASSERT_EQ(run->hsl->read(place, b.data()), in_whole) << place;
        if (!in_whole) break;
        ASSERT_EQ(a, b) << place;
      }
      EXPECT_GT(place, 800u);
      // Fetched by key as the whole file fetches.
      for (const char* e : {"E0001", "E0002", "E0200", "E0399", "E0400"}) {
        std::fill(a.begin(), a.end(), 0);
        text::put_cstring(a.data(), rec::hsl::Empleado, e);
        b = a;
        ASSERT_EQ((*whole)->fetch(a.data()), run->hsl->fetch(b.data())) << e;
        EXPECT_EQ(a, b) << e;
      }
    }
  }
}

// Read in parts on several threads, EMP and the employees are what one read gives: with rowids
// missing or out of key order, and with keys the host cannot tell apart (trailing
// spaces), which send the file to be read again in key order.
TEST(PayrollFiles, EmployeesReadInPartsAreTheFileReadWhole) {
  for (const char* alike : {"",
                            "INSERT INTO EMP (rowid, Empleado, Tipo_Nomina)"
                            " VALUES (3800, 'E0010 ', 'QUI'), (3, 'E0500 ', 'MEN');"}) {
    TempDir tmp;
    Db db = make_db(tmp.path("e.db"), false);
    exec(db,
         "CREATE TEMP TABLE n AS WITH RECURSIVE c(value) AS (SELECT 1 UNION ALL"
         " SELECT value + 1 FROM c WHERE value < 1200) SELECT value FROM c;"
         "INSERT INTO EMP (rowid, Empleado, Tipo_Nomina) SELECT 3 * value + 10,"
         " printf('E%04d', value),"
         " CASE (value / 40) % 3 WHEN 0 THEN 'MEN' WHEN 1 THEN 'QUINCENAL' ELSE 'SEM' END FROM n;"
         "DELETE FROM EMP WHERE rowid % 7 = 0 OR rowid BETWEEN 300 AND 520;"
         "INSERT INTO EMP (rowid, Empleado, Tipo_Nomina) VALUES (3700, 'E0000', 'MEN'),"
         " (1500, 'E9999', 'QUI');");
    exec(db, alike);
    auto whole = load_run_files(db, "MEN", nullptr, 1);
    ASSERT_TRUE(whole.ok()) << whole.status().message();
    for (size_t threads : {2, 3}) {
      SCOPED_TRACE(std::string(alike) + ", threads " + std::to_string(threads));
      auto run = load_run_files(db, "MEN", nullptr, threads);
      ASSERT_TRUE(run.ok()) << run.status().message();
      std::vector<unsigned char> a(rec::emp::kSize), b(rec::emp::kSize);
      uint64_t place = 0;
      for (;; ++place) {
        const bool in_whole = whole->emp->read(place, a.data());
        ASSERT_EQ(run->emp->read(place, b.data()), in_whole) << place;
        if (!in_whole) break;
        ASSERT_EQ(a, b) << place;
        const std::string empleado(text::cstring(a.data(), rec::emp::Empleado));
        ASSERT_EQ(run->employees->find(empleado), whole->employees->find(empleado)) << empleado;
      }
      EXPECT_GT(place, 800u);
      for (const char* e : {"E0000", "E0003", "E0002", "E9999", "E0010 ", "E1201", ""})
        EXPECT_EQ(run->employees->find(e), whole->employees->find(e)) << e;
    }
  }
}

TEST(PayrollFiles, LibraryAnswersFromTheDatabase) {
  TempDir tmp;
  Db db = make_db(tmp.path("l.db"));
  auto lib = DbLibrary::create(db);
  ASSERT_TRUE(lib.ok());
  EXPECT_EQ((*lib)->parameter("PRES", "PrcPres"), "24");
  EXPECT_EQ((*lib)->parameter("PRES", "prcpres"), "");  // names are exact
  EXPECT_EQ((*lib)->parameter("VIVI", "FacPre"), "");
  EXPECT_EQ((*lib)->parameter("NADA", "PrcPres"), "");
  // Monto_T - Acum_Pag of the loan with that number and concept; 0 for any other.
  EXPECT_EQ((*lib)->balance("PRES", "P-0001"), 4000000);
  EXPECT_EQ((*lib)->balance("VIVI", "P-0001"), 0);
  EXPECT_EQ((*lib)->balance("PRES", "P-9999"), 0);
  EXPECT_TRUE((*lib)->take_failure().ok());
}

}  // namespace
}  // namespace kuota::payroll::testing
