// Runs every scenario file through `kuota call` (current directory: the build's bin/) and
// matches the output against the file's "expect"; checks that unreadable scenarios are
// refused with exit status 2 and a message naming the file, the place and the fault.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Each scenario file becomes one parameterized test: the file is parsed for its "expect" part,
// kuota_call runs the program on it, and match compares the program's JSON output with that part
// and collects every difference. The malformed scenarios take the same route through kuota_call,
// but are written to a temporary file first and judged by exit status and error text. CallResult
// carries the exit status and both output streams from the run to the checks.
struct CallResult {
  // Stays -1 when the program could not be started or did not exit by itself, which matches
  // neither of the expected values 0 and 2.
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

CallResult kuota_call(const fs::path& scenario) {
  // The process id keeps test processes running at the same time from sharing one error file.
  const fs::path err =
      fs::temp_directory_path() / ("kuota-scenario-" + std::to_string(getpid()) + ".err");
  // popen hands back only standard output, so standard error goes to a file that is read after the
  // program ends. The quotes keep paths with spaces in one piece.
  const std::string cmd = std::string("'") + KUOTA_PROGRAM + "' call '" + scenario.string() +
                          "' 2>'" + err.string() + "'";
  CallResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose returns a wait status, not the exit code; a program ended by a signal has no exit code.
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = slurp(err);
  fs::remove(err);
  return r;
}

// Every key of `want` must be in `got` and match; arrays match element by element and in
// length; numbers compare as doubles.
void match(const json& want, const json& got, const std::string& place,
           std::vector<std::string>& problems) {
  // Walks the expected value, so keys that only the output has are ignored and a scenario may list
  // just the fields it cares about. The place grows with each level, as in "/buffers/MSP/Monto_T".
  if (want.is_object()) {
    if (!got.is_object()) {
      problems.push_back(place + ": expected an object, got " + got.dump());
      return;
    }
    for (const auto& [k, v] : want.items()) {
      if (!got.contains(k)) {
        problems.push_back(place + "/" + k + ": missing");
      } else {
        match(v, got.at(k), place + "/" + k, problems);
      }
    }
  } else if (want.is_array()) {
    // The lengths must agree before the loop below indexes both arrays with the same i.
    if (!got.is_array() || got.size() != want.size()) {
      problems.push_back(place + ": expected " + want.dump() + ", got " + got.dump());
      return;
    }
    for (size_t i = 0; i < want.size(); ++i)
      match(want[i], got[i], place + "/" + std::to_string(i), problems);
  } else if (want.is_number()) {
    // The comparison is exact, without a tolerance.
    if (!got.is_number() || want.get<double>() != got.get<double>())
      problems.push_back(place + ": expected " + want.dump() + ", got " + got.dump());
  } else if (want != got) {
    // Strings, booleans and null end up here, and so does a value of another type than expected.
    problems.push_back(place + ": expected " + want.dump() + ", got " + got.dump());
  }
}

std::vector<fs::path> scenario_files() {
  std::vector<fs::path> files;
  // Iterating over a folder that does not exist would throw while the tests are still being
  // registered.
  if (!fs::exists(KUOTA_SCENARIO_DIR)) return files;
  for (const auto& e : fs::recursive_directory_iterator(KUOTA_SCENARIO_DIR))
    if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path());
  // Directory order is unspecified; sorting keeps the order of the tests the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

class Scenario : public testing::TestWithParam<fs::path> {};

TEST_P(Scenario, MatchesExpect) {
  const fs::path& file = GetParam();
  const json doc = json::parse(slurp(file));
  ASSERT_TRUE(doc.contains("expect")) << file << " has no \"expect\"";
  const CallResult r = kuota_call(file);
  ASSERT_EQ(r.status, 0) << file << "\n" << r.err;
  json got;
  ASSERT_NO_THROW(got = json::parse(r.out)) << file << "\n" << r.out;
  std::vector<std::string> problems;
  // The empty starting place makes every reported path begin with a slash.
  match(doc["expect"], got, "", problems);
  std::string all;
  for (const auto& p : problems) all += "  " + p + "\n";
  EXPECT_TRUE(problems.empty()) << file << " (" << doc.value("about", "") << ")\n" << all;
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique. "loans/cap-1.json" becomes "loans_cap_1", so two files that differ only in punctuation,
// such as a-b.json and a_b.json, would collide.
std::string case_name(const testing::TestParamInfo<fs::path>& info) {
  std::string n = fs::relative(info.param, KUOTA_SCENARIO_DIR).replace_extension().string();
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Files, Scenario, testing::ValuesIn(scenario_files()), case_name);
// Without this, GoogleTest reports a failure when the folder yields no scenario files.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Scenario);

// A scenario that cannot be read: exit 2 and a message naming the file, the place and the
// fault, nothing on standard output.
TEST(BadScenario, RefusedWithPlaceAndReason) {
  // Each text has one fault, and its message parts give the place and the reason. Dias_Abono, for
  // instance, is tried with text that is a fraction and with 3000000000, which is above the signed
  // 32-bit maximum of 2147483647.
  struct Case {
    const char* text;
    std::vector<const char*> message;  // each must appear in the message
  } cases[] = {
      {"{\"files\": {", {"not JSON", ":1:"}},
      {"[1, 2]", {"at /:", "expected an object"}},
      {"{\"buffers\": {\"MSP\": {\"Monto_T\": \"mil\"}}}",
       {"/buffers/MSP/Monto_T", "expected a number"}},
      {"{\"buffers\": {\"MSP\": {\"Dias_Abono\": 1.5}}}",
       {"/buffers/MSP/Dias_Abono", "expected an integer"}},
      {"{\"buffers\": {\"MSP\": {\"Dias_Abono\": 3000000000}}}",
       {"/buffers/MSP/Dias_Abono", "out of range"}},
      {"{\"buffers\": {\"CPR\": {\"F_Final\": \"2026-02-30\"}}}",
       {"/buffers/CPR/F_Final", "not a valid date"}},
      {"{\"globals\": {\"F_FINAL\": \"31.03.2026\"}}", {"/globals/F_FINAL", "not a valid date"}},
      {"{\"files\": {\"XYZ\": []}}", {"/files/XYZ", "unknown file name"}},
      {"{\"files\": {\"EMP\": [{\"Nombre\": \"x\"}]}}", {"/files/EMP/0/Nombre", "unknown field"}},
      {"{\"files\": {\"HSL\": {}}}", {"/files/HSL", "expected an array"}},
      {"{\"library\": {\"parameters\": {\"PRES\": {\"PrcBen\": 12}}}}",
       {"/library/parameters/PRES/PrcBen", "expected text"}},
      {"{\"buffers\": {\"TAB_N\": {\"host_bytes\": \"0102\"}}}",
       {"/buffers/TAB_N/host_bytes", "hex digits"}},
      {"{\"operator\": {\"end_at_notice\": 0}}", {"/operator/end_at_notice", "out of range"}},
  };
  const fs::path file =
      fs::temp_directory_path() / ("kuota-bad-" + std::to_string(getpid()) + ".json");
  for (const Case& c : cases) {
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // program reads it. Opening it also discards the text of the case before.
    std::ofstream(file, std::ios::binary) << c.text;
    const CallResult r = kuota_call(file);
    EXPECT_EQ(r.status, 2) << c.text;
    EXPECT_TRUE(r.out.empty()) << c.text;
    EXPECT_NE(r.err.find(file.string()), std::string::npos) << c.text << "\n" << r.err;
    for (const char* m : c.message)
      EXPECT_NE(r.err.find(m), std::string::npos) << c.text << "\n" << r.err;
  }
  fs::remove(file);
  const CallResult missing = kuota_call("/nonexistent/scenario.json");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("/nonexistent/scenario.json"), std::string::npos);
}

}  // namespace
