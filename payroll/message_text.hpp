// payroll/message_text.hpp: text as the messages of the check and of the commands show it:
// quoted, cut, its control characters and bytes that are not UTF-8 escaped. Stateless; safe
// on any thread.
#pragma once

#include <string>
#include <string_view>

#include "sqlite.hpp"

namespace kuota::payroll {

// Whether `t` is valid UTF-8 throughout.
bool is_utf8(std::string_view t);
// Whether `t` holds a control character (below 0x20, or 0x7F).
bool has_control(std::string_view t);
// Whether every byte of `t` is printable ASCII (0x20 to 0x7E): then it is UTF-8 and holds no
// control character, which one pass tells.
inline bool is_printable_ascii(std::string_view t) {
  unsigned char outside = 0;
  for (char c : t)
    outside |= static_cast<unsigned char>(static_cast<unsigned char>(c) - 0x20) >= 0x5F;
  return outside == 0;
}

// Text as a terminal may show it: control characters (and bytes that are not UTF-8) as \xHH,
// the rest as it stands.
std::string printable(std::string_view text);

// A value of a row as a message shows it: text quoted (at most 64 bytes of it, other bytes
// escaped), NULL, or the number.
std::string shown(const Stmt& s, int column);
// Text as a message shows it: quoted, at most 64 bytes of it, other bytes escaped.
std::string quoted(std::string_view text);

}  // namespace kuota::payroll
