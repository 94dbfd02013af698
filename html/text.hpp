// html/text.hpp: the text of a page: untrusted text escaped for HTML, and amounts as a payroll
// office reads them. Pure functions that append to a caller's string; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace kuota::html {

// Appends `s` as HTML text that is safe inside an element and inside a quoted attribute
// value: & < > " ' become entities; control characters (C0, DEL, C1) are shown as visible
// stand-ins (U+2400 + c for C0, U+2421 for DEL, U+FFFD for C1), except a line feed and a tab
// when `keep_lines`; bytes that are not valid UTF-8 become U+FFFD. Nothing the text holds can
// open an element, end an attribute or reach a script.
void append_text(std::string& out, std::string_view s, bool keep_lines = false);
std::string escaped(std::string_view s, bool keep_lines = false);

// Appends an amount with two decimals, a comma between thousands and "-" for a negative one:
// 1234567.891 -> "1,234,567.89"; an amount that rounds to 0.00 has no sign; NaN, infinities:
// "NaN", "inf", "-inf".
void append_amount(std::string& out, double v);
std::string amount(double v);

// A count with a comma between thousands: 10000 -> "10,000".
std::string whole(size_t n);

}  // namespace kuota::html
