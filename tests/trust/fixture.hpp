// tests/trust/fixture.hpp: a payroll database in a temporary folder (the sample, or a generated
// one), with the salary modules beside it under a short name, and the kuota commands run on
// it. Single-threaded test code.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../payroll/helpers.hpp"
#include "payroll/sqlite.hpp"

namespace kuota::payroll::testing {

using json = nlohmann::json;

class Payroll : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory_symlink(std::filesystem::canonical(modules_dir()),
                                              tmp_.path("modules"));
  }

  // The sample payroll, changed by `sql` (constant text of the test).
  void sample(const char* sql = "") {
    Db db = make_db(db_path_);
    if (*sql) exec(db, sql);
  }
  // A generated payroll of `loans` loans.
  void generate(int loans, int seed = 11) {
    const std::string cmd = std::string(KUOTA_BIN_DIR) + "/gen_payroll " + db_path_ + " " +
                            std::to_string(loans) + " --seed " + std::to_string(seed) +
                            " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void sql(const char* text) {
    auto db = Db::open(db_path_, Db::Mode::ReadWrite);
    ASSERT_TRUE(db.ok()) << db.status().message();
    exec(*db, text);
  }

  Outcome kuota_here(const std::vector<std::string>& args) { return kuota(args, tmp_.dir()); }
  Outcome run(const std::string& periodo, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"run", db_path_, "--period", periodo, "--modules", "modules"};
    args.insert(args.end(), more.begin(), more.end());
    return kuota_here(args);
  }
  Outcome explain(const std::string& periodo, const std::vector<std::string>& loans,
                  std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"explain", db_path_,    "--period",
                                     periodo,   "--modules", "modules"};
    for (const std::string& l : loans) args.insert(args.end(), {"--loan", l});
    args.insert(args.end(), more.begin(), more.end());
    return kuota_here(args);
  }
  Outcome check(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"check", db_path_, "--modules", "modules"};
    args.insert(args.end(), more.begin(), more.end());
    return kuota_here(args);
  }

  // The rows of a query as JSON objects named by column.
  json rows(const std::string& query) {
    auto db = Db::open(db_path_, Db::Mode::ReadOnly);
    EXPECT_TRUE(db.ok()) << db.status().message();
    return db.ok() ? table(*db, query.c_str()) : json::array();
  }

  std::string dump() { return testing::dump(db_path_); }

  TempDir tmp_;
  const std::string db_path_ = tmp_.path("payroll.db");
};

// One JSON value per line of `text`; the test fails on a line that is not JSON.
inline std::vector<json> json_lines(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    json j = json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << line;
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

inline bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace kuota::payroll::testing
