// scenario/scenario.hpp: call scenarios, the contract of `kuota call`: reading one from JSON
// text, installing it in the stand-in host, and the report of what the call did. A Scenario
// and a Recorder are plain values owned by the caller. Thread rule: install() and report()
// work on the calling thread's buffers and the process-wide host state, while no module call
// runs on another thread.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "standin/standin.hpp"

namespace kuota::scenario {

struct Scenario {
  std::vector<std::vector<unsigned char>> files[3];  // EMP, HSL, TNM record images
  std::shared_ptr<standin::MemoryLibrary> library = std::make_shared<standin::MemoryLibrary>();
  std::vector<std::pair<standin::Rec, std::vector<unsigned char>>> buffers;
  std::vector<unsigned char> tab_n = std::vector<unsigned char>(rec::tab_n::kSize, 0);
  unsigned char f_inicial[4] = {}, f_final[4] = {};
  std::string moneda, pathdll;
  double salario = 0;
  int64_t end_at_notice = 0;  // 0: the operator lets every notice continue
};

// Reads a scenario. On failure the message names the place: "LINE:COL: not JSON: ..." or
// "at /buffers/CPR/F_Final: ..." (a JSON pointer), then what is wrong.
Result<Scenario> parse(std::string_view text);

// What a call showed and did, as the report lists it.
struct Recorder {
  nlohmann::ordered_json notices = nlohmann::ordered_json::array();
  nlohmann::ordered_json module_calls = nlohmann::ordered_json::array();
  int64_t end_at_notice = 0;
  int64_t seen = 0;  // notices so far
};

// Resets the stand-in host, installs the scenario's files, library, buffers (the calling
// thread's) and globals, and routes notices and module calls into `rec`, which must outlive
// the call. At notice number rec.end_at_notice the operator ends the application; the end
// handler is the caller's to set. Moves the scenario's files and library into the host.
void install(Scenario& s, Recorder& rec);

// The report of the call: entries, notices, module calls (each failed one with its reason),
// buffers, globals and `ended`.
nlohmann::ordered_json report(const Recorder& rec, bool ended);

}  // namespace kuota::scenario
