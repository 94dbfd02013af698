// Fuzz target: any bytes as a scenario file, as `kuota call` reads it. Text that is not a
// scenario must be refused with a message that names the place; a scenario must install and
// make one call of KUOTA@F that returns, and its report must be writable as JSON.
// The operator never ends the application here: ending exits the process, which the scenario
// tests cover.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scenario/scenario.hpp"

namespace {

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kuota;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<scenario::Scenario> s = scenario::parse(text);
  if (!s.ok()) {
    const std::string& m = s.status().message();
    // "LINE:COL: not JSON: ..." or "at /pointer: what".
    const bool placed = m.rfind("at /", 0) == 0 || (!m.empty() && m[0] >= '1' && m[0] <= '9' &&
                                                    m.find(": ") != std::string::npos);
    if (!placed) fail("refusal without a place", m);
    return 0;
  }
  s->end_at_notice = 0;
  scenario::Recorder rec;
  scenario::install(*s, rec);
  const int32_t rc = kh_call_module(KUOTA_MODULE, "KUOTA@F");
  if (rc != KH_CALL_OK) fail("KUOTA@F not called", std::to_string(rc));
  const std::string out =
      scenario::report(rec, false)
          .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (out.empty() || out.front() != '{') fail("report is not an object", out);
  if (rec.module_calls.size() > 1) fail("more than one salary-module call", out);
  return 0;
}
