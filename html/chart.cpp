// html/chart.cpp: the two charts of a schedule.
#include "chart.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "text.hpp"

namespace kuota::html {
namespace {

// Turns a schedule's rows into inline SVG in two sizes: a compact drawing that merges the rows
// into a few groups, and a full one that draws each row between two labelled axes. Both first find
// the largest balance and the largest bar, derive from them the functions that map an amount to a
// y coordinate, and then append markup. The bars go out before the balance line, because SVG
// paints later elements over earlier ones. Amounts are read from the rows through finite, so a NaN
// or an infinity in a row is drawn as 0.
double finite(double v) { return std::isfinite(v) ? v : 0; }

// Appends a coordinate with at most one decimal.
void coord(std::string& out, double v) {
  char buf[32];
  // Rounding comes first, so that the test for a whole number sees the value that will be printed:
  // 12.04 becomes 12 and is written without a decimal, 12.06 becomes 12.1.
  const double r = std::round(v * 10) / 10;
  const int n = r == std::floor(r) ? std::snprintf(buf, sizeof buf, "%.0f", r)
                                   : std::snprintf(buf, sizeof buf, "%.1f", r);
  // snprintf returns the length of the full text, which equals what is in buf only while it fits
  // in 31 characters. Callers must pass coordinates of a drawing, not raw amounts.
  out.append(buf, static_cast<size_t>(n));
}

// The largest of the schedule's balances, at least 1 so that a scale never divides by 0.
double top_balance(const Schedule& s) {
  double top = 1;
  for (const ScheduleRow& r : s.rows)
    top = std::max({top, finite(r.balance_before), finite(r.balance_after)});
  return top;
}

// An amount in a few characters for an axis: 1.5M, 250k, 75.
std::string short_amount(double v) {
  char buf[32];
  const double a = std::fabs(v);
  if (a >= 1e9) std::snprintf(buf, sizeof buf, "%.3gG", v / 1e9);
  else if (a >= 1e6) std::snprintf(buf, sizeof buf, "%.3gM", v / 1e6);
  else if (a >= 1e3) std::snprintf(buf, sizeof buf, "%.3gk", v / 1e3);
  else std::snprintf(buf, sizeof buf, "%.3g", v);
  return buf;
}

// A round step for about `ticks` steps up to `top`.
double nice_step(double top, int ticks) {
  const double raw = top / ticks;
  // The power of ten at or below the raw step. For top 1234 and 4 ticks, raw is 308.5 and p is
  // 100; 100, 200 and 250 are too small, so the step is 500. The logarithm needs top above 0,
  // which callers ensure.
  const double p = std::pow(10, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 2.5, 5.0})
    if (raw <= m * p) return m * p;
  return 10 * p;
}

}  // namespace

void append_small_chart(std::string& out, const Schedule& s) {
  const size_t n = s.rows.size();
  if (n == 0) return;
  constexpr size_t kGroups = 8;
  // 120 by 30 CSS pixels (the style sheet sizes it), so whole units are exact. Bars reach 40% of the
  // height.
  constexpr double kWidth = 120, kHeight = 30, kBars = 12;
  const size_t groups = std::min(n, kGroups);
  struct Group {
    double installment = 0, interest = 0, balance = 0;
  };
  std::array<Group, kGroups> g{};
  for (size_t i = 0; i < n; ++i) {
    // Spreads the rows evenly and in order. With 13 rows and 8 groups, rows 0 and 1 go to group 0,
    // row 4 alone to group 2 and row 12 to group 7. As groups never exceeds n, no group stays
    // empty.
    Group& k = g[i * groups / n];
    k.installment += finite(s.rows[i].installment);
    k.interest += finite(s.rows[i].interest);
    // Overwritten rather than summed, so the group keeps the balance after its last row.
    k.balance = finite(s.rows[i].balance_after);
  }
  const double top = top_balance(s);
  double bar_top = 0;
  for (size_t k = 0; k < groups; ++k)
    bar_top = std::max({bar_top, std::fabs(g[k].installment), std::fabs(g[k].interest)});
  const double w = kWidth / static_cast<double>(groups);
  const auto y_of = [&](double balance) {
    // A balance of 0 lands at y 29 and the top one at y 1, which leaves a unit at each edge for
    // the line's thickness. The clamp keeps a negative balance on the bottom line.
    return std::clamp(kHeight - 1 - (kHeight - 2) * balance / top, 1.0, kHeight - 1);
  };

  out += "<svg class=\"s\">";  // no viewBox: a unit is a CSS pixel
  // With no bar to draw, both paths are left out, which also avoids dividing by a bar_top of 0.
  if (bar_top > 0) {
    // Each kind is a single path with one vertical stroke per group, so the element count does not
    // grow with the bars.
    for (int kind = 0; kind < 2; ++kind) {
      out += kind == 0 ? "<path class=\"q\" d=\"" : "<path class=\"r\" d=\"";
      for (size_t k = 0; k < groups; ++k) {
        const double v = std::fabs(kind == 0 ? g[k].installment : g[k].interest);
        const double h = std::round(kBars * v / bar_top);
        // Only a zero amount is skipped. A small amount whose height rounds to 0 is still drawn
        // one unit high.
        if (h < 1 && v <= 0) continue;
        out += 'M';
        // The two bars stand at 30% and 70% of the group's width: with 4 groups w is 30, so the
        // first group's are at x 9 and 21.
        coord(out, std::round(w * (static_cast<double>(k) + (kind == 0 ? 0.3 : 0.7))));
        out += " 30V";
        coord(out, kHeight - std::max(h, 1.0));
      }
      out += "\"/>";
    }
  }
  // The line starts at the balance before the first row, then takes one point at each group's
  // right edge.
  out += "<polyline points=\"0,";
  coord(out, std::round(y_of(finite(s.rows[0].balance_before))));
  for (size_t k = 0; k < groups; ++k) {
    out += ' ';
    coord(out, std::round(w * static_cast<double>(k + 1)));
    out += ',';
    coord(out, std::round(y_of(g[k].balance)));
  }
  out += "\"/></svg>";
}

void append_large_chart(std::string& out, const Schedule& s) {
  const size_t n = s.rows.size();
  if (n == 0) return;
  // The markup below repeats these numbers as text (80, 820, 270) and places labels around them,
  // so a change here must be made there too.
  constexpr double kLeft = 80, kRight = 820, kTop = 30, kBottom = 270;  // the plot's box
  const double top = top_balance(s);
  double bar_top = 0;
  for (const ScheduleRow& r : s.rows)
    bar_top = std::max({bar_top, std::fabs(finite(r.installment)), std::fabs(finite(r.interest))});
  // Rounding up to whole steps keeps the top balance inside the plot: 1234 with a step of 500
  // gives an axis up to 1500.
  const double step = nice_step(top, 4), axis_top = std::ceil(top / step) * step;
  const double bar_step = bar_top > 0 ? nice_step(bar_top, 4) : 1;
  // Without bars the right axis runs from 0 to 4, which keeps y_bar's divisor above 0 and the
  // labels whole.
  const double bar_axis = bar_top > 0 ? std::ceil(bar_top / bar_step) * bar_step : 4;
  const double span = (kRight - kLeft) / static_cast<double>(n);
  const auto x_at = [&](double i) { return kLeft + span * i; };
  const auto y_bal = [&](double v) {
    return std::clamp(kBottom - (kBottom - kTop) * v / axis_top, kTop, kBottom);
  };
  const auto y_bar = [&](double v) { return kBottom - (kBottom - kTop) * v / bar_axis; };

  out += "<svg class=\"l\" viewBox=\"0 0 900 310\" role=\"img\" aria-label=\"Projected balance of "
         "loan ";
  append_text(out, s.prestamo);
  out += "\">";
  // Grid and both axes' amounts.
  out += "<g class=\"ax\">";
  // Five lines at quarters of the height serve both scales, so a label is a quarter of its axis
  // and not a multiple of the step: an axis up to 1500 reads 0, 375, 750 and so on.
  for (int t = 0; t <= 4; ++t) {
    const double y = kBottom - (kBottom - kTop) * t / 4.0;
    out += "<line x1=\"80\" x2=\"820\" y1=\"";
    coord(out, y);
    out += "\" y2=\"";
    coord(out, y);
    out += "\"/><text x=\"74\" y=\"";
    coord(out, y + 4);
    out += "\" text-anchor=\"end\">";
    append_text(out, short_amount(axis_top * t / 4.0));
    out += "</text><text x=\"826\" y=\"";
    coord(out, y + 4);
    out += "\">";
    append_text(out, short_amount(bar_axis * t / 4.0));
    out += "</text>";
  }
  // A few period end dates along the bottom.
  const size_t labels = std::min<size_t>(n, 6);
  for (size_t k = 0; k < labels; ++k) {
    // Picks rows evenly, with the first and the last among them: 13 rows give 0, 2, 4, 7, 9 and
    // 12. A single label is handled apart because labels - 1 would be 0.
    const size_t i = labels == 1 ? 0 : k * (n - 1) / (labels - 1);
    out += "<text x=\"";
    coord(out, x_at(static_cast<double>(i) + 0.5));
    out += "\" y=\"288\" text-anchor=\"middle\">";
    append_text(out, s.rows[i].f_final);
    out += "</text>";
  }
  out += "</g>";
  // Bars: the installment left of each period's middle, the interest right of it.
  const double bar_w = std::max(0.6, std::min(12.0, span * 0.38));
  for (int kind = 0; kind < 2; ++kind) {
    out += kind == 0 ? "<path class=\"q\" stroke-width=\"" : "<path class=\"r\" stroke-width=\"";
    coord(out, bar_w);
    out += "\" d=\"";
    for (size_t i = 0; i < n; ++i) {
      const double v = std::fabs(finite(kind == 0 ? s.rows[i].installment : s.rows[i].interest));
      if (v <= 0) continue;
      out += 'M';
      coord(out, x_at(static_cast<double>(i) + (kind == 0 ? 0.5 - 0.22 : 0.5 + 0.22)));
      out += " 270V";
      // Keeps at least half a unit of height, so that a tiny amount still shows.
      coord(out, std::min(kBottom - 0.5, y_bar(v)));
    }
    out += "\"/>";
  }
  out += "<polyline points=\"80,";
  coord(out, y_bal(finite(s.rows[0].balance_before)));
  for (size_t i = 0; i < n; ++i) {
    out += ' ';
    // Balances belong to the boundaries between periods, so n rows give n + 1 points, while the
    // bars stand inside the periods.
    coord(out, x_at(static_cast<double>(i + 1)));
    out += ',';
    coord(out, y_bal(finite(s.rows[i].balance_after)));
  }
  out += "\"/>";
  out +=
      "<g class=\"lg\"><line class=\"b\" x1=\"80\" x2=\"100\" y1=\"14\" y2=\"14\"/>"
      "<text x=\"106\" y=\"18\">balance (left scale)</text>"
      "<rect class=\"q\" x=\"260\" y=\"8\" width=\"12\" height=\"10\"/>"
      "<text x=\"278\" y=\"18\">installment (right scale)</text>"
      "<rect class=\"r\" x=\"460\" y=\"8\" width=\"12\" height=\"10\"/>"
      "<text x=\"478\" y=\"18\">interest (right scale)</text></g></svg>";
}

}  // namespace kuota::html
