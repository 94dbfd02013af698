// standin/evidence.hpp: what one module call showed and was told, kept as data for a host
// program that explains the call instead of waiting on the operator: a function library that
// answers as another one does, except that it answers the concept's "Debug" as on, and that
// keeps every answer it gave; and a collector of the call's notices and salary-module calls.
// Neither touches what the wrapped library reads. Thread rule: one module call at a time;
// install, read and clear while no module call runs (the library's answers are kept for any
// thread, in the order given).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/standin.hpp"

namespace kuota::standin {

// The text the evidence library answers for "Debug": on.
inline constexpr std::string_view kDebugOn = "1";

// One answer of the library, as the module received it.
struct LibraryAnswer {
  enum Function { Parameter, Balance, ApplicableSalary };
  Function function = Parameter;
  std::string concept_code;  // Parameter, Balance: the concept asked about
  std::string name;          // Parameter: the parameter's name; Balance: the loan
  std::string text;          // Parameter: the text answered
  // Parameter "Debug": the text the wrapped library holds, which was not answered.
  std::optional<std::string> held;
  double balance = 0;   // Balance: the balance answered
  uint8_t result = 0;   // ApplicableSalary: the result answered (0: a record was loaded)
  std::vector<unsigned char> record;  // ApplicableSalary: HSL:RECORD as the answer left it
};

// Answers as `inner` does, but "Debug" (by that exact name) as kDebugOn, and keeps each
// answer. `inner` must not be null; it is shared, not copied.
class EvidenceLibrary final : public Library {
 public:
  explicit EvidenceLibrary(std::shared_ptr<const Library> inner) : inner_(std::move(inner)) {}

  std::string_view parameter(std::string_view concept_code, std::string_view name) const override;
  double balance(std::string_view concept_code, std::string_view loan) const override;
  uint8_t applicable_salary(unsigned char* hsl) const override;

  // The answers since the last take_answers(), oldest first; the list is left empty.
  std::vector<LibraryAnswer> take_answers() const;

 private:
  std::shared_ptr<const Library> inner_;
  mutable std::vector<LibraryAnswer> answers_;
};

// The notices and salary-module calls of the module calls made while it is installed, in the
// order they came: every notice is let go on (none waits for the operator), and the module
// calls include the host program's own (depth 0). Installing replaces the notice handler and
// the module-call observer; destroying it, or reset(), puts back the defaults.
class Evidence {
 public:
  Evidence() = default;
  Evidence(const Evidence&) = delete;
  Evidence& operator=(const Evidence&) = delete;
  ~Evidence();

  void install();
  void clear();
  const std::vector<Notice>& notices() const { return notices_; }
  const std::vector<ModuleCall>& module_calls() const { return module_calls_; }

 private:
  bool installed_ = false;
  std::vector<Notice> notices_;
  std::vector<ModuleCall> module_calls_;
};

}  // namespace kuota::standin
