// html/text.cpp: escaping and amounts.
#include "text.hpp"

#include <cmath>
#include <cstdio>

namespace kuota::html {
namespace {

// Turns arbitrary bytes and numbers into text for an HTML page. The append functions add to the
// caller's string; the others start an empty one, fill it through them or through the shared digit
// grouping, and return it. Text is walked once: an ASCII byte is escaped, replaced or copied by
// itself, while a byte of 0x80 or above is first measured as a UTF-8 sequence, then copied whole
// or replaced.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Writes two or three bytes, so c must lie from U+0080 to U+FFFF. The control pictures passed here
// take three: U+2409, for a tab, becomes E2 90 89.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (c & 0x3F));
}

// The length of the well-formed UTF-8 sequence of two or more bytes that starts at s[i], or 0
// (overlong forms, surrogates and values above U+10FFFF are not well formed).
size_t sequence_length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  // The bound is tested before the byte is read, so a sequence cut off by the end of the text
  // gives 0.
  const auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Appends `digits` with a comma between thousands.
void append_grouped(std::string& out, std::string_view digits) {
  for (size_t i = 0; i < digits.size(); ++i) {
    out += digits[i];
    // Counts the digits still to come: in "10000" three are left after the first 0, which gives
    // "10,000".
    const size_t left = digits.size() - 1 - i;
    if (left > 0 && left % 3 == 0) out += ',';
  }
}

}  // namespace

void append_text(std::string& out, std::string_view s, bool keep_lines) {
  out.reserve(out.size() + s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t n = sequence_length(s, i);
      if (n == 0) {
        out += kReplacement;
        // Only the bad byte is passed over, so the next one is judged afresh: E2 82 41 gives two
        // replacements and then "A".
        ++i;
      } else {
        // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F.
        if (c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0)
          out += kReplacement;
        else
          out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // A carriage return is not kept even with keep_lines; it shows as U+240D.
        if ((c == '\n' || c == '\t') && keep_lines)
          out += static_cast<char>(c);
        else if (c < 0x20)
          append_utf8(out, 0x2400 + c);
        else if (c == 0x7F)
          append_utf8(out, 0x2421);
        else
          out += static_cast<char>(c);
    }
    ++i;
  }
}

std::string escaped(std::string_view s, bool keep_lines) {
  std::string out;
  append_text(out, s, keep_lines);
  return out;
}

void append_amount(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[400];  // the largest double has 309 digits before the point
  const int n = std::snprintf(buf, sizeof buf, "%.2f", std::fabs(v));
  const std::string_view digits(buf, static_cast<size_t>(n));
  const size_t point = digits.size() - 3;
  // The sign is decided on the rounded digits: -0.004 prints as "0.00", which holds no other
  // digit, so no minus is written.
  if (v < 0 && digits.find_first_not_of("0.") != std::string_view::npos) out += '-';
  append_grouped(out, digits.substr(0, point));
  out.append(digits.substr(point));
}

std::string amount(double v) {
  std::string out;
  append_amount(out, v);
  return out;
}

std::string whole(size_t n) {
  std::string out;
  append_grouped(out, std::to_string(n));
  return out;
}

}  // namespace kuota::html
