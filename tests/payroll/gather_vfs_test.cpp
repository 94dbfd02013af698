// A connection that writes through the gathering VFS leaves the file byte for byte as SQLite's
// own VFS does, after commits, a rollback and a cache small enough to spill mid-transaction.
#include "payroll/sqlite.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "helpers.hpp"

namespace kuota::payroll::testing {
namespace {

constexpr const char* kWork =
    "PRAGMA cache_size = 8;"
    "CREATE TABLE T (k INTEGER PRIMARY KEY, v BLOB);"
    "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
    " INSERT INTO T SELECT i, printf('%0700d', i) FROM n; COMMIT;"
    "BEGIN; UPDATE T SET v = zeroblob(900) WHERE k % 3 = 0; ROLLBACK;"
    "BEGIN; UPDATE T SET v = zeroblob(300) WHERE k % 5 = 0; DELETE FROM T WHERE k % 7 = 0;"
    " COMMIT;";

std::string bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every row of T and the file's integrity, read by SQLite's own VFS.
std::string contents(const std::string& path) {
  sqlite3* db = nullptr;
  std::string out;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_exec(
      db, "SELECT k, hex(v) FROM T ORDER BY k; PRAGMA integrity_check",
      [](void* o, int n, char** v, char**) {
        for (int i = 0; i < n; ++i) *static_cast<std::string*>(o) += std::string(v[i]) + ",";
        return 0;
      },
      &out, nullptr);
  sqlite3_close(db);
  return out;
}

TEST(GatherVfs, TheFileIsTheBytesSQLiteItselfWrites) {
  TempDir tmp;
  const std::string gathered = tmp.path("gathered.db"), plain = tmp.path("plain.db");
  {
    auto db = Db::open(gathered, Db::Mode::Create);
    ASSERT_TRUE(db.ok()) << db.status().message();
    ASSERT_TRUE(db->exec(kWork).ok());
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(plain.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, kWork, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string a = contents(gathered), b = contents(plain);
  EXPECT_GT(a.size(), size_t{2} << 20);
  EXPECT_EQ(a.substr(a.size() - 3), "ok,");
  EXPECT_TRUE(a == b) << a.size() << " bytes of rows against " << b.size();
  EXPECT_TRUE(bytes(gathered) == bytes(plain));
}

}  // namespace
}  // namespace kuota::payroll::testing
