// payroll/message_text.cpp: text for messages.
#include "message_text.hpp"

#include <algorithm>

namespace kuota::payroll {
namespace {

// Text is quoted in a message up to this many bytes.
constexpr size_t kShownWidth = 64;

// The length of the valid UTF-8 sequence at the start of `t`, 0 when there is none.
size_t utf8_length(std::string_view t) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(t[i]); };
  const auto cont = [&](size_t i) { return i < t.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F)) return 0;  // overlong, surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F)) return 0;
    return 4;
  }
  return 0;
}

// Appends to `q` the bytes of `t` up to `limit`, control characters and bytes that are not
// UTF-8 as \xHH; the bytes taken.
size_t append_printable(std::string& q, std::string_view t, size_t limit) {
  size_t i = 0;
  while (i < t.size() && i < limit) {
    const size_t n = utf8_length(t.substr(i));
    const auto c = static_cast<unsigned char>(t[i]);
    if (n == 0 || c < 0x20 || c == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      q += "\\x";
      q += kHex[c >> 4];
      q += kHex[c & 15];
      ++i;
    } else {
      q.append(t.substr(i, n));
      i += n;
    }
  }
  return i;
}

}  // namespace

bool is_utf8(std::string_view t) {
  unsigned char any = 0;
  for (char c : t) any |= static_cast<unsigned char>(c);
  if (any < 0x80) return true;  // ASCII
  for (size_t i = 0; i < t.size();) {
    const size_t n = utf8_length(t.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool has_control(std::string_view t) {
  return std::any_of(t.begin(), t.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

// Text for a message: quoted, bytes that are not UTF-8 or are control characters as \xHH, cut
// after kShownWidth bytes with its length added.
std::string quoted(std::string_view t) {
  std::string q = "\"";
  const size_t i = append_printable(q, t, kShownWidth);
  q += "\"";
  if (i < t.size()) q += "... (" + std::to_string(t.size()) + " bytes)";
  return q;
}

std::string shown(const Stmt& s, int i) {
  switch (s.type(i)) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_TEXT:
      return quoted(s.text(i));
    case SQLITE_BLOB:
      return "a blob";
    default:
      return std::string(s.text(i));
  }
}

std::string printable(std::string_view text) {
  std::string out;
  if (!has_control(text) && is_utf8(text)) return out.assign(text);
  append_printable(out, text, text.size());
  return out;
}

}  // namespace kuota::payroll
