// The evidence of a module call: the library that answers "Debug" as on, and the collector of
// notices and salary-module calls.
#include "standin/evidence.hpp"

#include <kuota/records.hpp>

namespace kuota::standin {

std::string_view EvidenceLibrary::parameter(std::string_view concept_code,
                                            std::string_view name) const {
  LibraryAnswer a;
  a.function = LibraryAnswer::Parameter;
  a.concept_code = concept_code;
  a.name = name;
  // The wrapped library is asked for "Debug" too, so that the text it holds can be kept in `held`
  // beside the answer that replaced it.
  const std::string_view held = inner_->parameter(concept_code, name);
  if (name == "Debug") {
    a.held = std::string(held);
    a.text = kDebugOn;
  } else {
    a.text = held;
  }
  answers_.push_back(std::move(a));
  // The kept answer outlives the next call of parameter(), as the contract asks.
  return answers_.back().held ? kDebugOn : std::string_view(answers_.back().text);
}

double EvidenceLibrary::balance(std::string_view concept_code, std::string_view loan) const {
  LibraryAnswer a;
  a.function = LibraryAnswer::Balance;
  a.concept_code = concept_code;
  a.name = loan;
  // One call of the wrapped library gives both the kept and the returned balance, so the two
  // cannot differ.
  a.balance = inner_->balance(concept_code, loan);
  answers_.push_back(a);
  return a.balance;
}

uint8_t EvidenceLibrary::applicable_salary(unsigned char* hsl) const {
  LibraryAnswer a;
  a.function = LibraryAnswer::ApplicableSalary;
  a.result = inner_->applicable_salary(hsl);
  // Copied after the wrapped library has answered, and whatever its result, so a refusal also
  // shows the buffer as it was left. With a null `hsl` the record stays empty.
  if (hsl) a.record.assign(hsl, hsl + rec::hsl::kSize);
  answers_.push_back(std::move(a));
  return answers_.back().result;
}

std::vector<LibraryAnswer> EvidenceLibrary::take_answers() const {
  // The exchange empties the list in the same step; `answers_` is mutable, which lets this const
  // method do it.
  return std::exchange(answers_, {});
}

Evidence::~Evidence() {
  // An object that was never installed must not remove handlers that belong to someone else.
  if (!installed_) return;
  set_notice_handler(nullptr);
  set_module_call_observer(nullptr);
}

void Evidence::install() {
  installed_ = true;
  // The handlers hold `this`, so the object has to stay alive and in place until the destructor
  // removes them.
  set_notice_handler([this](const Notice& n) {
    notices_.push_back(n);
    return Answer::Continue;
  });
  set_module_call_observer([this](const ModuleCall& c) { module_calls_.push_back(c); });
}

void Evidence::clear() {
  // Only the lists are emptied; the handlers stay installed and go on collecting.
  notices_.clear();
  module_calls_.clear();
}

}  // namespace kuota::standin
