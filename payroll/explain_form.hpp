// payroll/explain_form.hpp: pieces the text and JSON forms of an explanation share. Internal to
// payroll/explain*.cpp. Plain functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "explain.hpp"

namespace kuota::payroll::form {

// A number as the module's notices show it ("8300", "0.24", "1366.66666666667").
std::string num(double v);
// A day number as YYYY-MM-DD ("no date" for 0 or less).
std::string date(int64_t day);
// The first entry of that kind, or nullptr.
const ExplainedEntry* entry(const Explanation& e, ExplainedEntry::Kind k);
// The library's answer for the parameter `name`, or nullptr when the module did not ask.
const standin::LibraryAnswer* parameter(const Explanation& e, std::string_view name);
// The library's O_CNSHSL answer, or nullptr when the module did not ask.
const standin::LibraryAnswer* applicable(const Explanation& e);
// Whether a "Debug" text switches traces on (the lowest 8 bits of its whole number).
bool debug_on(std::string_view text);

}  // namespace kuota::payroll::form
