// kuota call SCENARIO.json: builds the host state a scenario describes, makes one call of the
// module's entry and prints everything the call did that a host can see, as one JSON object.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "commands.hpp"
#include "common/output.hpp"
#include "scenario/scenario.hpp"
#include "support.hpp"
#include "usage.hpp"

namespace kuota::cli {
namespace {

using ojson = nlohmann::ordered_json;

// Writes the report of the call; kFailed, after saying so, when it cannot be written.
int print(const ojson& o) {
  Output out(stdout, "standard output");
  out.write(o.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n");
  if (Status s = out.flush(); !s.ok()) return fail("call", s);
  return kDone;
}

const scenario::Recorder* g_recorder = nullptr;  // what the end handler reports, during the call

int run_call(const std::string& path, const std::string& module) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kuota call: %s: cannot read: %s\n", path.c_str(), std::strerror(errno));
    return kUnusable;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  Result<scenario::Scenario> s = scenario::parse(ss.str());
  if (!s.ok()) {
    const std::string& m = s.status().message();
    // A place in the text reads "file:LINE:COL: ...", a place in the document "file: at /...".
    std::fprintf(stderr, "kuota call: %s%s%s\n", path.c_str(), m.rfind("at ", 0) == 0 ? ": " : ":",
                 m.c_str());
    return kUnusable;
  }
  scenario::Recorder rec;
  scenario::install(*s, rec);
  g_recorder = &rec;
  standin::set_end_handler([] { std::_Exit(print(scenario::report(*g_recorder, true))); });
  const int32_t rc = kh_call_module(module.c_str(), "KUOTA@F");
  g_recorder = nullptr;
  if (rc != KH_CALL_OK) {
    std::fprintf(stderr, "kuota call: cannot call KUOTA@F in %s: %s (code %d)\n", module.c_str(),
                 standin::call_result_text(rc), rc);
    return kFailed;
  }
  return print(scenario::report(rec, false));
}

}  // namespace

void add_call_command(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand(
      "call", "Make one call of the module on the host state a scenario file describes");
  auto path = std::make_shared<std::string>();
  auto module = std::make_shared<std::string>(standin::program_dir() + "KUOTA.DLL");
  cmd->add_option("SCENARIO", *path, "The scenario file (JSON)")->required();
  cmd->add_option("--module", *module, "The module to call (default: KUOTA.DLL beside kuota)")
      ->option_text("FILE");
  cmd->footer(examples({"kuota call examples/worked-example.json"}));
  cmd->callback([&status, path, module] { status = run_call(*path, *module); });
}

}  // namespace kuota::cli
