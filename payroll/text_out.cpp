// payroll/text_out.cpp: CSV fields and amounts.
#include "text_out.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace kuota::payroll {

void csv_field(std::string& out, std::string_view s) {
  if (std::none_of(s.begin(), s.end(),
                   [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; })) {
    out += s;
    return;
  }
  out += '"';
  for (char c : s) {
    // An inner quote is doubled, so a"b goes out as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string amount(double v) {
  char buf[64];
  // 0.004 would round to 0.00, so it takes the %.2g form; 0.005 already prints as 0.01, and an
  // exact zero stays 0.00.
  if (v != 0 && std::fabs(v) < 0.005)
    std::snprintf(buf, sizeof buf, "%.2g", v);
  else
    std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

void append_shortest(std::string& out, double v) {
  char num[64];
  // to_chars writes no terminating null, so the returned end pointer bounds the append.
  out.append(num, std::to_chars(num, num + sizeof num, v).ptr);
}

}  // namespace kuota::payroll
