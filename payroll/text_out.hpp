// payroll/text_out.hpp: the pieces of the commands' text output: CSV fields and amounts for
// people. Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace kuota::payroll {

// Appends `s` as one CSV field (RFC 4180: quoted when it holds a comma, a quote or a line
// break).
void csv_field(std::string& out, std::string_view s);

// An amount for people: two decimals; an amount too small to show in two, with two
// significant digits instead (0.0006), so that no charge reads as 0.00.
std::string amount(double v);

// Appends `v` in its shortest form that reads back as the same double.
void append_shortest(std::string& out, double v);

}  // namespace kuota::payroll
