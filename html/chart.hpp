// html/chart.hpp: a loan's projected schedule drawn as inline SVG: the balance as a line, the
// installments and the interest as bars (installments and interest share their own scale).
// Appends to a caller's string; safe on any thread.
#pragma once

#include <string>

#include "model.hpp"

namespace kuota::html {

// A chart small enough for every loan of a large period: at most 8 bars of each kind (the
// periods taken in as many groups, each bar the group's sum), one line of at most 9 points,
// three elements in all. Appends nothing for a schedule with no rows.
void append_small_chart(std::string& out, const Schedule& s);

// One schedule's chart at full size: every period, axes with amounts, a few dates, a legend.
void append_large_chart(std::string& out, const Schedule& s);

}  // namespace kuota::html
